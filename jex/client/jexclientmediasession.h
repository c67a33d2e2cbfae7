// The client media session: the media half of one call or room membership.
//
// Model. The owner (a call or a room) embeds the record by value, builds it
// with JexClientMediaSessionConstruct, fills the owner callback slots and
// listener lists, and adds one media connection per negotiated media line.
// Local sources get a JexClientSender each, every stream of a remote source
// a JexClientReceiver; four maps index them by source id and by SSRC.
// Senders and receivers are counted: a lookup hands out a use, which the
// caller gives back with JexClientSenderRelease or JexClientReceiverRelease;
// the last release destroys the object, never under a registry lock.
//
// Locks, in the one order every path follows:
//   local-source lock  before  connection lock  before  a connection's own lock.
// The remote-source lock is taken with no other session lock held. No
// session lock is taken while a sender's lock is held (under it only a
// connection's own lock, the pacer's and an encoder's use count): the
// bit-rate announcement leaves its sender's lock before it walks the
// registry, and the paced send queues and accounts a packet under the
// sender's lock alone, so sender and registry are never taken in both
// orders. Owner callbacks and listener lists run with no session lock held.
// The estimator's lock comes after all of these: nothing is taken under it,
// and its feedback function, which takes the connection and remote-source
// locks, runs with it released.
//
// Stop ends the media and keeps the registrations; Close empties the
// registries and closes the callback guard for good (guarded callbacks are
// skipped from then on); Destruct closes and frees everything.
#ifndef JEX_CLIENT_JEXCLIENTMEDIASESSION_H
#define JEX_CLIENT_JEXCLIENTMEDIASESSION_H

#include <atomic>

#include "jex/client/jexclientavsync.h"
#include "jex/client/jexclientprobe.h"
#include "jex/client/jexcodecplugin.h"
#include "jex/mediapayload/jexmediaconnection.h"
#include "jex/mediapayload/jexrtpsendrequest.h"
#include "jex/os/jexallocator.h"
#include "jex/os/jexcallbackguard.h"
#include "jex/utils/jexavl.h"
#include "jex/rtp/jexmediadescription.h"
#include "jex/os/jexmutex.h"
#include "jex/mediapayload/jexenergyranker.h"
#include "jex/rateshaper/jexleakybucket.h"
#include "jex/signaling/jexsource.h"
#include "jex/utils/jexstring.h"

struct JexClientSourceRegistry;  // the four maps; defined by the registry
struct JexResourceManager;
struct JexVideoSourceConstraints;
struct JexVideoSourceShowRecord;

// Media kinds of a connection.
#define JEX_CLIENT_MEDIAKIND_Audio 0
#define JEX_CLIENT_MEDIAKIND_Video 1
#define JEX_CLIENT_MEDIAKIND_Application 2

// Delay classes of the pacer; 3 = none.
#define JEX_CLIENT_DELAYCLASS_COUNT 3
// onMediaPath's event beside JEX_RTPSESSION_PATH_*: media flows again on a
// connection whose path was lost.
#define JEX_CLIENT_MEDIAPATH_Restored 4
#define JEX_CLIENT_DELAYCLASS_None 3

// Send-frame results.
#define JEX_CLIENT_SENDFRAME_Ok 0u
#define JEX_CLIENT_SENDFRAME_NotRegistered 1u
#define JEX_CLIENT_SENDFRAME_NotConnected 2u
#define JEX_CLIENT_SENDFRAME_Disabled 3u
#define JEX_CLIENT_SENDFRAME_Paused 4u
#define JEX_CLIENT_SENDFRAME_NoEncoder 5u
#define JEX_CLIENT_SENDFRAME_EncodeFailed 6u
#define JEX_CLIENT_SENDFRAME_NoConnection 7u
#define JEX_CLIENT_SENDFRAME_NotShared 8u

// The show parameters a peer asks of a shown source.
typedef JexShowParameters JexShowParams;

// The pacer's delay thresholds, ns: "Normal, Low Delay" then "Normal, High
// Delay". A constant shared by every session.
extern const int64_t JexClientMediaSessionShaperDelays[2][JEX_LEAKY_BUCKET_PRIORITIES];

// One media connection of the session.
struct JexClientMediaConnectionEntry {
  JexMediaConnection* connection;  // one use held
  int64_t shownSenders;            // shown local senders on it; enabled while above 0
  // Connect sequence (connection lock).
  bool startupPending;       // its start has not completed yet
  bool connectivityPending;  // its connectivity checks have not completed yet
  bool destinationSet;       // its destination is set (buffers raised)
  bool pathLost;             // its media path was lost; cleared by the first RTP after it
  bool restarted;  // its ICE restarted on its own; the new generation not yet taken to signal
};

struct JexClientQosMarking {
  int32_t values[4];  // -1 = unset
};

// A listener: {function, user data}.
struct JexClientListener {
  void* function;
  void* userData;
};

struct JexClientMediaSession;

typedef void (*JexClientSourceShowListener)(JexClientMediaSession* session,
                                            const JexString* sourceId,
                                            const JexShowParams* params, void* userData);
typedef void (*JexClientSourceHideListener)(JexClientMediaSession* session,
                                            const JexString* sourceId, void* userData);

// An SSRC of received RTP that no receiver takes, and its packets.
struct JexClientUnknownSource {
  uint32_t ssrc;
  uint32_t packets;
};
// Feedback (NACK, PLI, FIR) naming an SSRC the session does not send, of
// one kind ("RTP FB NACK", a literal) and SSRC: how many came.
struct JexClientUnknownFeedback {
  const char* kind;
  uint32_t ssrc;
  uint32_t count;
};
// Unknown SSRCs logged one by one; past them packets are only counted.
#define JEX_CLIENT_UNKNOWN_SOURCES 32

struct JexClientMediaSession {
  JexAllocator* allocator;
  JexClientQosMarking qosMarkings[3];  // audio, video, application
  JexLeakyBucket shaper;
  JexRtpSendRequestPool requestPool;  // the shaper's packet records, kept for reuse
  uint32_t targetBitRate[JEX_CLIENT_DELAYCLASS_COUNT];  // bit/s
  // bit/s; read without a lock (the call's local sources announce them
  // while its connect sets them)
  std::atomic<uint32_t> maxSendBandwidth, maxReceiveBandwidth, remoteBandwidth;
  JexCriticalSection localSourceLock;
  JexCriticalSection remoteSourceLock;
  JexCriticalSection connectionLock;
  // The four maps, the connection entries (connection lock) and the
  // listener lists.
  JexClientSourceRegistry* registry;
  JexString localParticipantId;  // fewer than 256 characters
  JexString localDisplayName;    // fewer than 256 characters
  JexCallbackGuard callbackGuard;
  JexTimerManager* timerManager;
  // Owner callbacks; a null slot is skipped.
  void (*onEncoderPausedChanged)(JexClientMediaSession* session, const char* sourceId,
                                 bool paused, void* userData);
  void (*onSenderRelease)(JexClientMediaSession* session, void* ownerData, void* userData);
  void (*onRemoteSourceRelease)(JexClientMediaSession* session, void* ownerHandle,
                                void* userData);
  int64_t decoderExpiry;  // ns a video stream may stay silent before its decoder goes
  bool routeBySourceExtension;  // received RTP finds its receiver by MID and RID
  bool transportFeedbackSkipped;  // transport-wide feedback came while not used (told once)
  // The send estimate of this side's own leg when the feedback the peer's
  // description negotiated for it (ABAFB, ALBR or REMB) does not come
  // while its transport-wide feedback for this side's packets does: a
  // receiver that does not speak the negotiated kind (a browser behind a
  // router) left the session with no estimate of its path at all
  // (jexclientmediasessionreceive.cpp; under ownLegLock, taken before the estimator's).
  JexCriticalSection ownLegLock;
  int64_t negotiatedFeedbackAt;   // ns: the negotiated kind's last; 0 = none yet
  int64_t transportFeedbackFrom;  // ns: the first transport-wide since (and since its last
                                  //   pause); 0 = none
  int64_t transportFeedbackAt;    // ns: the last transport-wide; 0 = none
  uint16_t transportFeedbackSequence;  // the latest transport-wide number sent then
  int32_t ownLegNegotiated;       // the negotiated type while the estimate works from the
                                  //   transport-wide feedback instead; -1 = it does not
  // A REMB from the party that answers this side's transport-wide numbers
  // and gives no estimate of the service's own kind (a router estimating
  // its path on to a receiver that gives none) is its estimate of a leg
  // beyond it, not the far end's of the whole path: it limits the send
  // estimate while fresh and replaces nothing (atomics;
  // jexclientmediasessionreceive.cpp).
  uint32_t transportFeedbackSender;  // the sender SSRC of the last transport-wide feedback
  bool transportFeedbackSenderKnown;
  uint32_t peerEstimateSender;  // the sender SSRC of the last ABAFB or ALBR
  bool peerEstimateSenderKnown;
  uint32_t pathLimit;      // bit/s, the total that REMB stands for
  int64_t pathLimitAt;     // ns of its last; 0 = none
  bool pathLimitLogged;    // its first said once
  // The own leg as the next hop's answers to the transport-wide numbers
  // measure it while the estimate works from the peer's feedback: the
  // window being measured, the least one-way delay the leg has shown, and
  // the limit a full window set, nine tenths of what arrived (bit/s), with
  // its time (all under ownLegLock; jexbandwidthreallocation.cpp).
  JexAbaHopMeasure legWindow;
  int64_t legLeastDelay;  // ns, with the clocks' offset in it
  bool legDelayKnown;
  uint32_t legLimit;
  int64_t legLimitAt;
  bool legLimitLogged;  // its first said once
  // The REMB line: logged at a change of more than a tenth since the last
  // one, at most once a second (atomics; jexbandwidthreallocation.cpp).
  uint32_t rembLogged;
  int64_t rembLoggedAt;
  bool closed;
  // Whether the application is in the background (atomic; jexclientbackground.cpp).
  bool background;
  void* userData;
  uint32_t audioPacketInterval, audioPacketLossPercentage, audioBitrateMultiplier;

  // ---- Connections, the connect sequence and the receive path
  // The RTP sessions' callbacks of every connection the session creates:
  // they lead back to the session through the connection's owner pointer.
  JexMediaConnectionConfig connectionConfig;
  // What the sessions of this media session share with the crypto plug-in
  // of connectionConfig (its certificate, for DTLS); null without one.
  void* cryptoToken;
  JexCodecRegistry* codecRegistry;  // the owner's: receivers' decoders come from it
  // Told once the session is destructed (its last timer stopped, its
  // registry no longer read), so that whoever lent the timer manager and
  // the registry lets them go only then; null when nobody asked.
  void (*onDestructed)(void* data);
  void* onDestructedData;
  // The bandwidth estimator the connections share: the session's own
  // (ownedAba, built with the session, its feedback sent on the preferred
  // connection) unless the owner put another in its place before the
  // connections were created.
  JexAba* aba;
  JexAba* ownedAba;
  // Set once the peer's congestion feedback reached the estimator (atomic).
  bool estimatorFed;
  // Startup and connectivity bookkeeping (connection lock).
  bool startupPending, connectPending;
  int32_t startupTotal, startupDone, connectTotal, connectDone;
  JexVector<JexTransportAddress>* pendingLocalAddresses;  // held back during ICE; or null
  // Connections whose path is lost (entries with pathLost; atomic, read
  // first on every received packet so that the common case takes no lock).
  int32_t lostPaths;
  // ICE: the multimedia session every connection's stream is made in (a
  // handle, valid when useIce); its offerer flag is the role at connect.
  bool useIce;
  JexSharedPtr ice;
  uint64_t minRtpReceiveBuffer, minRtpSendBuffer;         // bytes; 65,536 each
  JexRateTracker receiveRate[JEX_CLIENT_DELAYCLASS_COUNT];  // received RTP bits, 1 s
  // The map of a received packet's payload and extensions, refilled for
  // each packet so that its nodes are reused; one packet at a time takes it
  // (receiveMapBusy, atomic), a packet meanwhile gets a map of its own.
  JexMediaPayload receiveMap;
  uint8_t receiveMapBusy;
  // Received RTP no receiver takes: the first packet of each SSRC is logged
  // and the rest counted, so that a peer's unannounced streams cost a line
  // each, not one per packet (unknownLock, taken alone).
  JexCriticalSection unknownLock;
  JexClientUnknownSource unknownSources[JEX_CLIENT_UNKNOWN_SOURCES];
  uint32_t unknownSourceCount;
  uint64_t unknownOverflowPackets;  // of SSRCs past the table
  // Feedback for SSRCs the session does not send (a NACK names each lost
  // number; a stream stopped or removed still gets its receivers' NACKs
  // for a while): the first of each kind and SSRC is logged and the rest
  // counted, the counts logged when the session goes (unknownLock).
  JexClientUnknownFeedback unknownFeedback[JEX_CLIENT_UNKNOWN_SOURCES];
  uint32_t unknownFeedbackCount;
  uint64_t unknownFeedbackOverflow;      // of kinds and SSRCs past the table
  JexEnergyRanker receiverEnergyRanker;  // every receiver is a candidate
  JexClientAvSync avSync;                // the remote participants' lip-sync groups
  int32_t loudestSpeaker;                // the last SSRC reported loudest, -1 none
  // Owner callbacks of the receive path and the connect sequence; null slots
  // are skipped. onProcessMedia's frame is a JexAudioFrame or JexVideoFrame;
  // an owner that clears it while media flows does so atomically.
  void (*onProcessMedia)(JexClientMediaSession* session, const JexSource* source, uint32_t ssrc,
                         void* userData, void* ownerHandle, uint32_t payloadType,
                         JexSharedPtr* frame);
  bool (*onRtpPacket)(JexClientMediaSession* session, const JexRtpPacket* packet,
                      const JexDataBuffer* payload, uint8_t flag, void* userData);
  bool (*onUnknownSource)(JexClientMediaSession* session, uint32_t ssrc,
                          JexMediaConnection* connection, uint32_t payloadType, void* userData);
  void (*onStartupComplete)(JexClientMediaSession* session, void* userData);
  void (*onConnectComplete)(JexClientMediaSession* session, bool success, void* userData);
  void (*onReceiverSendFir)(JexClientMediaSession* session, const JexSource* source,
                            uint32_t ssrc);
  bool (*onNack)(JexClientMediaSession* session, const JexString* sourceId, uint32_t ssrc,
                 uint16_t sequenceNumber, void* userData);
  bool (*onIntraRequest)(JexClientMediaSession* session, const JexString* sourceId,
                         uint32_t ssrc, void* userData);
  void (*onSocketError)(JexClientMediaSession* session, const char* errorName, bool isRtcp,
                        bool isSend, void* userData);
  // A connection's ICE path went silent, answers again, or was lost
  // (JEX_RTPSESSION_PATH_*); on a loss its ICE has restarted already and
  // onStartupComplete follows once the new generation has gathered. After
  // a loss, the connection's next successful checks or the first RTP packet
  // it receives again is JEX_CLIENT_MEDIAPATH_Restored.
  void (*onMediaPath)(JexClientMediaSession* session, const char* connectionName, int32_t event,
                      void* userData);
  // A connection's keys failed (or were lost), and why: called before the
  // failure reaches onConnectComplete.
  void (*onKeysFailed)(JexClientMediaSession* session, const char* connectionName,
                       const JexCryptoFailure* failure, void* userData);
  void (*onLoudestSpeakerChanged)(JexClientMediaSession* session, uint32_t ssrc,
                                  void* ownerHandle, void* userData);
  void* loudestSpeakerUserData;

  // The send side's part.
  // (codecRegistry also serves the senders' encoders; aba their round-trip
  // time and local rate.)
  // Called for every packet a sender sends (inside the callback guard); a
  // null slot is skipped.
  void (*onSenderSend)(JexClientMediaSession* session, int32_t sourceType,
                       const JexRtpPacket* packet, const JexDataBuffer* extensions,
                       const JexDataBuffer* payload, int64_t wallClockTime, bool cache,
                       bool isIntra, bool intraStart, uint8_t shapingFlag);
  JexTimer reallocationTimer;  // every 100 ms while started
  bool reallocationTimerStarted;
  // One reallocation runs at a time (the timer's, a feedback's on the
  // socket thread, a setting's on the application's): a call while one
  // runs leaves reallocateAgain for it, and it runs once more before it
  // ends (jexbandwidthreallocation.cpp).
  std::atomic<bool> reallocating, reallocateAgain;
  uint64_t previousNonInteractiveDelay;  // ms
  JexClientProbe probe;                  // the probe clusters after a fall (the reallocation's)
  int64_t probeLossAt;                   // atomic: the last report of loss, ns; INT64_MIN none
  uint32_t sendEstimate;  // bit/s, from the peer's feedback; valid with sendEstimateSet
  bool sendEstimateSet;
  // When the session first sent with no feedback from the peer yet, ns
  // (atomic; 0 = not yet): the start rate grows from then on.
  int64_t startRateFrom;
  // When the session first saw the peer's feedback, ns (atomic; 0 = not
  // yet): what it sends climbs from the start rate for a while after.
  int64_t fedFrom;

  // The owner's resource manager, which the video-source forwards reach;
  // null until the owner sets it (they then answer false).
  JexResourceManager* resourceManager;
  // The dynamic sources the owner chose, and how many it wants (local-source
  // lock).
  uint32_t dynamicSourceCount;
  JexVector<JexString> dynamicSources;
};

extern "C" {

// ---- Enumerations

// Negative types and 3, 4, 5 are application; 0 and 1 audio; 2 video.
int32_t JexClientMediaSessionGetMediaKind(int32_t sourceType);
// 0 -> 0, 2 -> 1, 3 -> 2, every other type 3.
int32_t JexClientMediaSessionGetDelayClass(int32_t sourceType);
// The log text of a send-frame result; "?" for an unknown one.
const char* JexClientMediaSessionSendFrameResultText(uint32_t result);

// ---- Construction

// Null (everything undone) when a name has 256 characters or more or a part
// cannot be built.
JexClientMediaSession* JexClientMediaSessionConstruct(JexClientMediaSession* session,
                                                      const char* localParticipantId,
                                                      const char* localDisplayName,
                                                      JexTimerManager* timerManager,
                                                      JexAllocator* allocator, void* userData);
void JexClientMediaSessionDestruct(JexClientMediaSession* session);
// Stops every connection and drops every sender's encoder; keeps the sources.
bool JexClientMediaSessionStop(JexClientMediaSession* session);
// Closes the callback guard, stops the connections, unregisters every
// source and empties the pacer's queue.
void JexClientMediaSessionClose(JexClientMediaSession* session);
// The application went to the background (or came back): recorded for the
// session's owners to read; false once the session is closed.
bool JexClientMediaSessionSetBackground(JexClientMediaSession* session, bool background);
bool JexClientMediaSessionIsBackground(const JexClientMediaSession* session);
// kind 0..2; values copied and handed to the kind's connections (marking 3
// to their sockets when not -1); false for another kind.
bool JexClientMediaSessionSetQosMarkings(JexClientMediaSession* session, int32_t kind,
                                         const int32_t values[4]);

// Adds a connection (a use taken); false when its media kind is already
// present or memory runs out.
bool JexClientMediaSessionAddConnection(JexClientMediaSession* session,
                                        JexMediaConnection* connection);
// The connection for a source type with a use taken, or null.
JexMediaConnection* JexClientMediaSessionFindConnection(JexClientMediaSession* session,
                                                        int32_t sourceType);

// Appends a listener; false when memory runs out.
bool JexClientMediaSessionAddSourceShowListener(JexClientMediaSession* session,
                                                JexClientSourceShowListener function,
                                                void* userData);
bool JexClientMediaSessionAddSourceHideListener(JexClientMediaSession* session,
                                                JexClientSourceHideListener function,
                                                void* userData);
// The shown-sender count of the connection's entry; -1 when it has none.
int64_t JexClientMediaSessionGetShownSenders(JexClientMediaSession* session,
                                             JexMediaConnection* connection);

// ---- Bandwidth limits (plain copies)

uint32_t JexClientMediaSessionGetMaxSendBandwidth(JexClientMediaSession* session);
uint32_t JexClientMediaSessionGetMaxReceiveBandwidth(JexClientMediaSession* session);
void JexClientMediaSessionSetMaxReceiveBandwidth(JexClientMediaSession* session, uint32_t bps);
uint32_t JexClientMediaSessionGetRemoteBandwidth(JexClientMediaSession* session);
void JexClientMediaSessionSetRemoteBandwidth(JexClientMediaSession* session, uint32_t bps);

// ---- Bandwidth allocation

// Stores a changed limit and logs it.
void JexClientMediaSessionSetMaxSendBandwidth(JexClientMediaSession* session, uint32_t bps);
// The total send bandwidth a REMB value stands for: the value with the
// video packet overhead (48 bit/s per 1,100) and the audio that REMB does
// not count; 0xFFFFFFFF when it does not fit 32 bits.
uint32_t JexClientMediaSessionCalcTotalBandwidthFromRemb(JexClientMediaSession* session,
                                                         float rembBitRate);
// The share (percent) of the non-interactive video bandwidth a queuing
// delay of delayMs takes away: 5 up to 10 ms, 100 from 1 s.
uint32_t JexClientMediaSessionDelayPenaltyPercent(uint64_t delayMs);
// Splits the video bandwidth rate between interactive (*interactive) and
// non-interactive video (*nonInteractive). sumMinInteractive: the
// interactive encoders' minimums; quality: the best non-interactive encoder
// level; delayMs: the non-interactive queue's delay (INT64_MAX unknown, 0
// none: half the previous one is used); *previousDelay keeps the delay.
void JexClientMediaSessionSplitVideoBandwidth(uint32_t rate, uint32_t sumMinInteractive,
                                              bool hasInteractive, bool hasNonInteractive,
                                              uint32_t quality, int64_t delayMs,
                                              uint64_t* previousDelay, uint32_t* interactive,
                                              uint32_t* nonInteractive);
// A sender's maximum bit rate: its maximum encode bit rate when set, else
// percent of the encoder's preferred rate; 0 when the preferred rate is
// 0xFFFFFFFF (no encoder).
uint32_t JexClientMediaSessionSenderMaxBitRate(uint32_t maxEncodeBitRate, uint32_t percent,
                                               uint32_t preferredBitRate);

// One shown sender of a delay class in the split of its class's total.
struct JexClientBitRateShare {
  uint32_t minBr, maxBr;  // the encoder's minimum, the sender's maximum (bit/s)
  uint32_t actBr, targBr; // the actual rate and the current target
  bool encodingActive;
  uint32_t percent;       // the class share kept for the source (50 when none)
  uint32_t alloc;         // out: the sender's new target
};
// Divides total among count shown senders of one class: by utilisation-
// weighted maxima, limited to each maximum with the surplus handed on,
// minimums borrowed from the others when the total covers them; with more
// than one sender each gets total x percent / 100. False when the maxima
// sum to 0 (nothing written).
bool JexClientMediaSessionSplitClassBitRate(JexClientBitRateShare* shares, JexSizeT count,
                                            uint32_t total);
// Whether an encoder's pause state changes for an allocation: 1 pause,
// -1 resume, 0 unchanged.
int JexClientMediaSessionPauseChange(uint32_t alloc, uint32_t minBr, bool paused);

// Divides a delay class's total among its shown senders, pausing the
// encoders it leaves below their minimum and resuming those it lifts to it;
// every change reaches the owner through onEncoderPausedChanged, a pause
// for a total of 0 included.
void JexClientMediaSessionSetTargetEncodeBitRate(JexClientMediaSession* session, int delayClass,
                                                 uint32_t totalBitRate);
void JexClientSenderPause(JexClientSender* sender);
void JexClientSenderResume(JexClientSender* sender);

// ---- Local sources

// result: 0 success; 1 no connection for the type; 2 insertion failed; 3
// the sender could not be built. The sender stays the registry's.
JexClientSender* JexClientMediaSessionRegisterLocalSource(JexClientMediaSession* session,
                                                          const JexSource* source,
                                                          void* ownerData, unsigned* result);
void JexClientMediaSessionUnregisterLocalSource(JexClientMediaSession* session,
                                                const JexString* sourceId);
void JexClientMediaSessionUnregisterAllLocalSources(JexClientMediaSession* session);
// A use taken; null when unknown.
JexClientSender* JexClientMediaSessionFindSender(JexClientMediaSession* session,
                                                 const JexString* sourceId);
JexClientSender* JexClientMediaSessionFindSenderBySsrc(JexClientMediaSession* session,
                                                       uint32_t ssrc);
// 6 / 3 when no sender has that id.
int JexClientMediaSessionGetSourceType(JexClientMediaSession* session, const JexString* sourceId);
int JexClientMediaSessionGetSourceDelayClass(JexClientMediaSession* session,
                                             const JexString* sourceId);
void JexClientMediaSessionEnableEncoder(JexClientMediaSession* session, const JexString* sourceId,
                                        const JexShowParams* params);
void JexClientMediaSessionDisableEncoder(JexClientMediaSession* session,
                                         const JexString* sourceId);
void JexClientMediaSessionDisableAllEncoders(JexClientMediaSession* session);
uint32_t JexClientMediaSessionSendFrameEx(JexClientMediaSession* session,
                                          const JexString* sourceId, const void* frame);
void JexClientMediaSessionSetMaxEncodeBitRateSource(JexClientMediaSession* session,
                                                    const JexString* sourceId,
                                                    uint32_t bitsPerSecond);
void JexClientMediaSessionSetAudioPacketInterval(JexClientMediaSession* session, uint32_t value);
// The Opus packet time (ms) for the configured one (0 = the encoder's) and
// the peer's "ptime" and "maxptime" (0 = not given): the configured one when
// the peer gave neither and is of this library (ownPeer) or the
// application set one, 20 ms for another peer that gave neither, else the
// peer's wish bounded by its maximum, rounded down to 10, 20, 40 or 60 ms.
uint32_t JexClientOpusPacketInterval(uint32_t configured, uint32_t ptime, uint32_t maxptime,
                                     bool ownPeer);
void JexClientMediaSessionSetAudioPacketLossPercentage(JexClientMediaSession* session,
                                                       uint32_t value);
void JexClientMediaSessionSetAudioBitrateMultiplier(JexClientMediaSession* session,
                                                    uint32_t value);

// Reads the items of a show/hide feedback message: items is count pairs
// {type, value}. False (logged) without an enable item.
bool JexClientMediaSessionProcessShowHideLocalSource(JexClientMediaSession* session,
                                                     const JexString* sourceId, uint32_t ssrc,
                                                     const uint32_t (*items)[2], uint32_t count);

// ---- Remote sources

// text names the participant the source belongs to (its id): the audio and
// video of one participant are played in sync. A video stream whose packets
// came before the registration (dropped as of an unknown source) has lost
// the key picture it began with: its receiver asks for one at once.
bool JexClientMediaSessionRegisterRemoteSource(JexClientMediaSession* session,
                                               const JexSource* source, const char* text,
                                               void* ownerHandle);
void JexClientMediaSessionUnregisterRemoteSource(JexClientMediaSession* session,
                                                 const JexString* sourceId);
void JexClientMediaSessionUnregisterAllRemoteSources(JexClientMediaSession* session);
// Null also for a secondary SSRC.
JexClientReceiver* JexClientMediaSessionFindReceiver(JexClientMediaSession* session,
                                                     uint32_t ssrc);
JexClientReceiver* JexClientMediaSessionFindReceiverAnySsrc(JexClientMediaSession* session,
                                                            uint32_t ssrc);
// Null without a source id; with several streams the stream name picks one.
JexClientReceiver* JexClientMediaSessionFindReceiverBySourceExtension(
    JexClientMediaSession* session, const char* sourceIdExtension,
    const char* streamNameExtension);

// ---- Receive routing

// The receiver of a received packet (a use taken), or null: by the MID
// ("#SDM") and RTP stream id ("#SDR", else the repaired one "#SDr")
// elements of its extension map when the session routes by source
// extension, else by its SSRC (secondary SSRCs included). An element of
// more than 255 bytes, or one holding a NUL, names no source.
JexClientReceiver* JexClientMediaSessionRouteRtp(JexClientMediaSession* session, uint32_t ssrc,
                                                 const JexMediaPayload* map);
// The audio energy of an "#ENG" element: energy -(first byte & 0x7F) dB and
// the speech flag in the second byte. False (outputs untouched) when the
// map has no such element or it does not hold exactly two bytes.
bool JexClientReceiverReadEnergy(const JexMediaPayload* map, int32_t* energyDb, bool* speech);

// ---- Decoder cache

// Records a packet of a video receiver at now (ns) and clears the decoders
// of the receivers whose last packet is more than decoderExpiry older.
// Receivers of other source types are left out.
void JexClientMediaSessionUpdateDecoderLruCache(JexClientMediaSession* session,
                                                JexClientReceiver* receiver, int64_t now);
// The number of receivers in the decoder cache.
JexSizeT JexClientMediaSessionGetDecoderCacheCount(JexClientMediaSession* session);
// Frees the receiver's decoder; it comes back with the next packet.
void JexClientReceiverClearDecoder(JexClientReceiver* receiver);

// ---- Counted senders and receivers

void JexClientSenderAcquire(JexClientSender* sender);
void JexClientSenderRelease(JexClientSender* sender);
void JexClientReceiverAcquire(JexClientReceiver* receiver);
void JexClientReceiverRelease(JexClientReceiver* receiver);
// True when ssrc is a set secondary SSRC of the source (and no stream's
// primary SSRC before it).
bool JexSourceIsSecondarySsrc(const JexSource* source, uint32_t ssrc);

// ---- Connections and the connect sequence

// The RTP sessions' callbacks that lead every created connection back to
// the session; construction fills them.
void JexClientMediaSessionFillConnectionConfig(JexClientMediaSession* session);
// The crypto plug-in that protects the connections of every media session
// made from now on (each makes its own shared data with it); null: none.
// The plug-in must outlive those sessions.
void JexClientMediaSessionSetDefaultCryptoPlugIn(JexCryptoPlugIn* const* plugIn);
JexCryptoPlugIn* const* JexClientMediaSessionGetDefaultCryptoPlugIn(void);
// One connection per local description ("<participant> conn <media id>"),
// replacing the ones there; false (every connection dropped) when one
// cannot be built.
bool JexClientMediaSessionCreateConnections(JexClientMediaSession* session,
                                            const JexVector<JexConnection>* descriptions);
// Stops every connection, then drops them from the last to the first.
bool JexClientMediaSessionDeleteConnections(JexClientMediaSession* session);
// The connection for session-wide RTCP (a use taken): the only one, else
// the last video, audio or application connection. False when none.
bool JexClientMediaSessionGetPreferredConnection(JexClientMediaSession* session,
                                                 JexMediaConnection** out);
// Appends each connection's current local description.
bool JexClientMediaSessionGetLocalDescriptions(JexClientMediaSession* session,
                                               JexVector<JexConnection>* out);
// Starts the pacer and every connection; onStartupComplete fires once every
// connection that did not start at once has reported. False (the started
// ones stopped again) without connections or when one fails.
bool JexClientMediaSessionStart(JexClientMediaSession* session);
// Connects the connections to the remote descriptions of the same media
// id; lines missing from a non-empty list are dropped. onConnectComplete
// fires once: at once when every connection connected during the call,
// else after the last connectivity check, or with false at the first that
// fails. connectMode non-zero: payload types are taken from the remote side.
// Whether a connect's connectivity checks (and the key agreement that
// follows them) are still under way: its onConnectComplete is yet to come.
bool JexClientMediaSessionConnectPending(JexClientMediaSession* session);
void JexClientMediaSessionConnect(JexClientMediaSession* session,
                                  const JexVector<JexConnection>* remote, int32_t connectMode,
                                  bool routeBySourceExtension);
// New local addresses for every connection (a restart with this side as
// offerer); held back while a start or connectivity check is pending.
bool JexClientMediaSessionSetLocalTransportAddresses(JexClientMediaSession* session,
                                                     const JexVector<JexTransportAddress>* addresses);
// The machine's usable addresses changed: a connection whose path is on
// an address that went away moves to the addresses left within its ICE
// generation (no new generation, nothing signalled), where every
// connection can; otherwise every connection restarts on them as above.
// Paths on addresses still there are left as they are (an address that
// comes back, or a new one, moves nothing).
bool JexClientMediaSessionFollowLocalAddresses(JexClientMediaSession* session,
                                               const JexVector<JexTransportAddress>* addresses);
// Connections created after this run ICE in one multimedia session of the
// media session's own (named by the participant id), with the STUN server
// when given. False, ICE unchanged, when it is on already, connections
// exist, or the session or server cannot be made ("Bad stun server name").
// The offerer flag starts true.
bool JexClientMediaSessionEnableIce(JexClientMediaSession* session, const char* stunServer);
// The ICE role this side takes at the next connect (offerer controls).
void JexClientMediaSessionSetIceOfferer(JexClientMediaSession* session, bool offerer);
bool JexClientMediaSessionIsIceActive(JexClientMediaSession* session);
// The connection that carries a source type (a use taken in *out, also
// returned): the only one; else the first of its media kind; else audio
// takes video, video takes audio, application takes video, else audio.
JexMediaConnection* JexClientMediaSessionFindConnectionForSourceType(JexClientMediaSession* session,
                                                                     int32_t sourceType,
                                                                     JexMediaConnection** out);
// Sets every connection's receive codecs anew: its codecs without "rtx",
// and an "rtx" codec after every codec whose encoder plug-in retransmits.
void JexClientMediaSessionRefreshReceiveCodecs(JexClientMediaSession* session);
// Appends each connection's path records (RTP and RTCP); false at the first
// connection that fails, keeping what was appended.
bool JexClientMediaSessionGetTransportStats(JexClientMediaSession* session,
                                            JexVector<JexMediaConnectionPathInfo>* out);
// Events of a connection; nothing when the connection is gone.
void JexClientMediaSessionOnStartupProgress(JexMediaConnection* connection, bool complete,
                                            bool success);
void JexClientMediaSessionOnSetDestinationComplete(JexMediaConnection* connection, bool success);
// The peer's descriptions of some connections (its new ICE credentials and
// candidates): those connections connect to them; the others are left.
void JexClientMediaSessionConnectListed(JexClientMediaSession* session,
                                        const JexVector<JexConnection>* remote);
// Up to max ids of connections whose ICE restarted on its own (a lost path)
// and whose new generation has gathered: the owner signals their new local
// descriptions. Each is handed out once; returns how many.
uint32_t JexClientMediaSessionTakeRestarted(JexClientMediaSession* session, uint32_t* ids,
                                            uint32_t max);
// Media received on a connection, or its checks succeeded: when its path
// was lost, the owner hears JEX_CLIENT_MEDIAPATH_Restored once. Costs one
// atomic load otherwise.
void JexClientMediaSessionNoteMediaFlowing(JexMediaConnection* connection);

// ---- Receive path

// Told of a decoder a receiver created or dropped: the remote source, its
// SSRC, the decoder object, the listener's user data and the owner handle
// of the remote source's registration.
typedef void (*JexClientDecoderListener)(JexClientMediaSession* session, const JexSource* source,
                                         uint32_t ssrc, void* decoder, void* userData,
                                         void* ownerHandle);
// Appends a listener; false when memory runs out.
bool JexClientMediaSessionAddDecoderCreatedListener(JexClientMediaSession* session,
                                                    JexClientDecoderListener function,
                                                    void* userData);
bool JexClientMediaSessionAddDecoderDestroyedListener(JexClientMediaSession* session,
                                                      JexClientDecoderListener function,
                                                      void* userData);

// The receive path's own members (energy ranker, receive rates); false when
// they cannot be built. Construction and destruction call these.
bool JexClientMediaSessionReceiveConstruct(JexClientMediaSession* session);
void JexClientMediaSessionReceiveDestruct(JexClientMediaSession* session);
// Whether packets of ssrc were dropped as of an unknown source; the SSRC
// leaves the table (its count logged), as it has a receiver now.
bool JexClientMediaSessionTakeUnknownSource(JexClientMediaSession* session, uint32_t ssrc);
// A received RTP packet of a connection: the estimator, the owner's
// onRtpPacket, then the receiver the routing names (onUnknownSource asked
// once when there is none).
void JexClientMediaSessionOnRtpReceived(JexMediaConnection* connection, const JexRtpPacket* packet,
                                        const JexDataBuffer* payload, uint8_t flag,
                                        const JexTransportReceiveTime* receiveTime);
// One received RTCP sub-packet: sender reports to receivers; report blocks,
// NACK, PLI, FIR and show/hide to the local senders; link-rate and REMB
// feedback to the bandwidth allocation. Feedback for unknown SSRCs is
// logged and left.
void JexClientMediaSessionOnRtcpReceived(JexMediaConnection* connection,
                                         const JexRtcpPacket* packet);
// The estimator works in the feedback type the peer's description
// negotiates (set at every connect): the estimate of the own leg from
// transport-wide feedback in its place, if it was on, is over with it.
void JexClientMediaSessionSetNegotiatedFeedback(JexClientMediaSession* session, int32_t type);
// The fresh limit of a REMB from the party that answers this side's
// transport-wide numbers (bit/s, the total it stands for); 0xFFFFFFFF when
// none came in the last 2 s.
uint32_t JexClientMediaSessionGetPathLimit(JexClientMediaSession* session);
// One transport-wide feedback of the next hop's while the estimate works
// from another kind: its packets' arrivals measure the session's own leg.
// A window of at least 150 ms of arrivals that came at less than 95 % of
// the rate they were sent at, the lost ones counted, while their least
// delay stood 30 ms over the least the leg has shown (its queue grew or
// stood full and dropped), limits the send estimate and the pacer to nine
// tenths of what arrived, while the session starts (before the peer's
// feedback and for 3 s after it) or while a limit set so holds.
void JexClientMediaSessionMeasureLeg(JexClientMediaSession* session,
                                     const JexRtcpRtpfbTransportCc* feedback);
// That limit (bit/s), grown 8 % a second since it was last set; 0xFFFFFFFF
// when there is none or it was set 4 s ago and more.
uint32_t JexClientMediaSessionGetLegLimit(JexClientMediaSession* session);
// The media's path changed (the checks of a new ICE pair or generation
// succeeded, or media moves to the addresses left): the least delay the
// leg has shown, and the window measured against it, are the old path's
// and start again from the packets sent from now on, so that a longer
// path's delays do not stand for a queue over the old one's (nor a
// shorter one's hide one). A limit already set holds until it lapses.
void JexClientMediaSessionRestartLegMeasure(JexClientMediaSession* session);
// Builds map with the payload as "#PKT" and the packet's header-extension
// elements; false (logged, map not constructed) when memory runs out.
// As JexMediaPayloadConstructFromPayload, into a constructed map (cleared
// first). False (logged) when memory runs out.
bool JexMediaPayloadFillFromPayload(JexMediaPayload* map, const JexRtpPacket* packet,
                                    const JexDataBuffer* payload, JexMediaConnection* connection);
bool JexMediaPayloadConstructFromPayload(JexMediaPayload* map, const JexRtpPacket* packet,
                                         const JexDataBuffer* payload,
                                         JexMediaConnection* connection, JexAllocator* allocator);
// ns; the smoothed round-trip time of the connection with the most shown
// senders that knows one; INT64_MAX when none does.
int64_t JexClientMediaSessionGetRoundTripTime(JexClientMediaSession* session);

// Served by the senders' half: feedback for a local sender's stream.
void JexClientSenderProcessNack(JexClientSender* sender, uint32_t ssrc, uint16_t sequenceNumber);
void JexClientSenderProcessPli(JexClientSender* sender, uint32_t ssrc);
void JexClientSenderProcessFir(JexClientSender* sender, uint32_t ssrc,
                               uint8_t commandSequenceNumber);
void JexClientSenderProcessFirFrom(JexClientSender* sender, uint32_t ssrc, uint32_t requester,
                                   uint8_t commandSequenceNumber);
void JexClientSenderProcessPliFrom(JexClientSender* sender, uint32_t ssrc, uint32_t requester);
void JexClientSenderProcessReportBlock(JexClientSender* sender, uint32_t ssrc,
                                       uint32_t reporterSsrc, const JexRtcpReportBlock* block);
// Served by the senders' half: the sender sends on connection from now on.
void JexClientSenderSetMediaConnection(JexClientSender* sender, JexMediaConnection* connection);
// Served by the bandwidth allocation: a send-side estimate from feedback.
void JexClientMediaSessionOnSendEstimate(JexClientMediaSession* session, uint32_t bitRate,
                                         bool reallocate);

// ---- Sending (the send side's part)

// What a sender tells the session about a packet it sends.
struct JexClientSendAttributes {
  int64_t wallClockTime;  // ns since 1970 of the capture; INT64_MAX unknown or a retransmission
  bool retransmission;
  bool intra;            // the packet belongs to an intra frame
  int32_t shapingClass;  // the pacer's priority index (0..7)
  uint8_t shapingFlag;
  uint16_t realSequenceNumber;  // the sequence number the encoder's packet has
  // The ULPFEC packets protecting a media packet, or the one a FEC packet
  // carries (its payload is written again as it leaves the pacer); null
  // for neither.
  const JexVector<JexSharedPtr>* fecPackets;
  // A probe packet: it goes in the pacer's filler queue, behind every
  // media packet, and is no repair of a loss.
  bool probe;
};

// A packet waiting in the pacer.
typedef JexRtpSendRequest JexShapedPacket;

// Told when a sender creates or drops its encoder: the source, the SSRC of
// its first stream, the encoder object, the listener's user data and the
// sender's owner data. Called inside the callback guard.
typedef void (*JexClientEncoderListener)(JexClientMediaSession* session, const JexSource* source,
                                         uint32_t ssrc, void* encoder, void* userData,
                                         void* ownerData);
// Told the send-side bandwidth estimate (bit/s) after feedback brought one.
typedef void (*JexClientSendBandwidthListener)(JexClientMediaSession* session, uint32_t bandwidth,
                                               void* userData);
bool JexClientMediaSessionAddSendBandwidthListener(JexClientMediaSession* session,
                                                   JexClientSendBandwidthListener function,
                                                   void* userData);
// Calls every send-bandwidth listener with the estimate.
void NotifySendBandwidth_(JexClientMediaSession* session, uint32_t estimate);
// The receive rate (bit/s, last second) of a source type's delay class (0
// without class), and of every connection together.
uint32_t JexClientMediaSessionGetReceiveRate(JexClientMediaSession* session, int32_t sourceType);
uint32_t JexClientMediaSessionGetSessionReceiveRate(JexClientMediaSession* session);

// ---- Encoders by source id (the send side's part)

// Makes codec, sent with payloadType, the source's send codec; an Opus
// encoder then gets the session's audio options that were set. False
// without sender, for a payload type above 127 or when the sender refuses.
bool JexClientMediaSessionSelectSendCodec(JexClientMediaSession* session,
                                          const JexString* sourceId, const JexSharedPtr* codec,
                                          uint32_t payloadType);
// Selects codecs[index] for the source's sender with the payload type its
// connection gives it (JexClientMediaSessionSelectSendCodec). False for a
// bad index too.
bool JexClientMediaSessionSelectCodec(JexClientMediaSession* session, const JexString* sourceId,
                                      const JexVector<JexSharedPtr>* codecs, int index);
// The source's sender falls back to its default codec
// (JexClientSenderUseDefaultCodec), with the audio options for Opus.
// Nothing (a warning) without sender or without a default codec.
void JexClientMediaSessionUseDefaultCodec(JexClientMediaSession* session,
                                          const JexString* sourceId);
// Remembers codec as the FEC codec of the media connection connectionId,
// replacing an earlier one (a null or empty codec forgets it); true.
bool JexClientMediaSessionSetFecCodec(JexClientMediaSession* session, uint32_t connectionId,
                                      const JexSharedPtr* codec);
// The FEC codec remembered for connectionId in *out; false when none.
bool JexClientMediaSessionGetFecCodec(JexClientMediaSession* session, uint32_t connectionId,
                                      JexSharedPtr* out);
// The source's encoder with a use taken, or null.
void* JexClientMediaSessionAcquireEncoder(JexClientMediaSession* session,
                                          const JexString* sourceId);
// Gives a use back, also when the sender is gone.
void JexClientMediaSessionReleaseEncoder(JexClientMediaSession* session,
                                         const JexString* sourceId, void* encoder);
void JexClientMediaSessionDropEncoder(JexClientMediaSession* session, const JexString* sourceId);
// Hands the properties to an active sender's encoder; false when there is
// no such sender.
bool JexClientMediaSessionConfigureEncoder(JexClientMediaSession* session,
                                           const JexString* sourceId, JexProperties* properties);
// Hands a shown source's parameters to its encoder (at the start of the
// parameter block); nothing without sender or parameters.
void JexClientMediaSessionApplyShowParams(JexClientMediaSession* session,
                                          const JexString* sourceId, const JexShowParams* params);

// Appends a listener; false when memory runs out.
bool JexClientMediaSessionAddEncoderCreatedListener(JexClientMediaSession* session,
                                                    JexClientEncoderListener function,
                                                    void* userData);
bool JexClientMediaSessionAddEncoderDestroyedListener(JexClientMediaSession* session,
                                                      JexClientEncoderListener function,
                                                      void* userData);

// Sends a packet of a local sender: through the pacer when paced (video),
// else at once. Bytes sent or queued (28 bytes of IP and UDP counted); 0
// when the SSRC has no sender, the pacer refuses the packet or nothing
// went.
uint32_t JexClientMediaSessionSendRtp(JexClientMediaSession* session,
                                      JexMediaConnection* connection, bool paced,
                                      const JexRtpPacket* packet, const JexDataBuffer* extensions,
                                      const JexDataBuffer* payload,
                                      const JexClientSendAttributes* attributes);
// The pacer's send and drop: each frees the packet. Send is false when the
// packet's sender or connection is gone, the connection is disabled or the
// send fails.
bool JexClientMediaSessionSendShaped(JexClientMediaSession* session, JexShapedPacket* packet);
void JexClientMediaSessionDropShaped(JexClientMediaSession* session, JexShapedPacket* packet);
// Tells the owner's onSocketError of media datagrams the kernel refused
// (status: the socket status, rtcp false, a send), as a refused send of the
// RTP session is told; the batched sends learn of a refusal only when their
// batch goes out.
void JexClientMediaSessionReportSendError(JexClientMediaSession* session, int32_t status);
// The estimator's feedback function (context: the session): sends the
// estimate on the connection with the most shown senders, by type: 0 the
// older ABA feedback, 1 ABAFB, 2 the available link bit rate, 3 REMB for the
// session's remote streams.
void JexClientMediaSessionSendFeedback(void* context, uint32_t timestamp, uint32_t holdTime,
                                       uint32_t receivedRate, uint32_t lossEventRate,
                                       uint32_t bitRate, int32_t averageDelayDifferenceUs,
                                       uint32_t averageArrivalDifferenceUs, int32_t type);

// ---- Reallocation (the send side's part)

// The estimator's send-side (local) and receive-side (remote) estimates;
// 0xFFFFFFFF when not valid or without estimator. The send-side one is the
// lower of what the peer's feedback gives and the loss-based rate the
// receivers' reports move.
uint32_t JexClientMediaSessionGetSendBandwidthEstimate(JexClientMediaSession* session);
// The pacer's rate: the session's limits, the peer's (or delay-based)
// estimate, and twice the loss-based rate while that limits the senders.
uint64_t JexClientMediaSessionPacingRate(JexClientMediaSession* session);
// The receivers reported fractionLost (of 256) of the session's streams at
// time: the loss-based estimate moves, and when the send estimate changes
// the bandwidth is reallocated at once and the listeners are told.
void JexClientMediaSessionOnReportedLoss(JexClientMediaSession* session, uint32_t fractionLost,
                                         int64_t time);
uint32_t JexClientMediaSessionGetReceiveBandwidthEstimate(JexClientMediaSession* session);
// The best encoder level among the non-interactive video senders; 0 when none.
uint32_t JexClientMediaSessionGetMaxEncoderQuality(JexClientMediaSession* session);
// Frames sent in the last second by the first shown interactive-video sender.
uint32_t JexClientMediaSessionGetInteractiveFrameRate(JexClientMediaSession* session);
// Divides the send bandwidth (the least of the maximum, the remote limit and
// the estimate) among audio, interactive and non-interactive video, sets the
// pacer's rate and the senders' targets and the RTCP bandwidth of every
// connection. Nothing changes when that bandwidth is 0.
void JexClientMediaSessionReallocateBandwidth(JexClientMediaSession* session);
// Runs the reallocation every 100 ms on the session's timer manager until
// stopped (Close stops it). False when the timer cannot be started.
bool JexClientMediaSessionStartBandwidthReallocation(JexClientMediaSession* session);
void JexClientMediaSessionStopBandwidthReallocation(JexClientMediaSession* session);

// ---- Sender sums (the resource manager's and the owner's figures)

// Shown senders of a delay class, and the sum of their maximum bit rates;
// 0 for a class out of range.
uint32_t JexClientMediaSessionCountShownSenders(JexClientMediaSession* session, int delayClass);
uint32_t JexClientMediaSessionSumMaxBitRate(JexClientMediaSession* session, int delayClass);
// Adds the encoder minimum and maximum bit rates of every sender of the
// class to *min and *max.
void JexClientMediaSessionSumEncoderBitRateRange(JexClientMediaSession* session, int delayClass,
                                                 uint32_t* min, uint32_t* max);
// Sums over the active senders of a source type of their encoders' nominal
// and preferred bit rates (a sender without encoder adds 0xFFFFFFFF to the
// preferred sum).
uint32_t JexClientMediaSessionSumNominalBitRate(JexClientMediaSession* session, int32_t sourceType);
uint32_t JexClientMediaSessionSumPreferredBitRate(JexClientMediaSession* session,
                                                  int32_t sourceType);
// The average non-zero encode cost of the video senders; 0 when none.
uint32_t JexClientMediaSessionGetAverageEncoderLoad(JexClientMediaSession* session);

// ---- Send statistics (at the current time; 0 for a type without delay class)

// For the type's delay class: reserved 0, the class's target, the pacer's
// normal and retransmission rates, its total for the class and the largest
// queuing delay (ns) of the class's normal queue. Nothing written for a
// type without class.
void JexClientMediaSessionGetSendStatistics(JexClientMediaSession* session, int32_t sourceType,
                                            uint32_t* reserved, uint32_t* target,
                                            uint32_t* normalRate, uint32_t* retransmissionRate,
                                            uint32_t* classRate, int64_t* maxQueueDelay);
uint32_t JexClientMediaSessionGetSendRate(JexClientMediaSession* session, int32_t sourceType);
uint32_t JexClientMediaSessionGetTotalSendRate(JexClientMediaSession* session);

// ---- Media descriptions (the signalled form of the connections)

// Builds *out (constructed) from a signalled description: transports become
// components, SDES keys master keys, codec bindings payloads; false, nothing
// left to release, when out of memory.
bool JexClientMediaSessionConnectionFromDescription(JexConnection* out,
                                                    const JexMediaDescription* description,
                                                    JexAllocator* allocator);
// The other way; false (nothing left) when out of memory or a key or
// fingerprint has a length the description cannot hold.
bool JexClientMediaSessionDescriptionFromConnection(JexMediaDescription* out,
                                                    const JexConnection* connection,
                                                    JexAllocator* allocator);
// Replaces the connections by one per description; false (none left) when
// one cannot be converted or built.
bool JexClientMediaSessionConfigureConnections(JexClientMediaSession* session,
                                               const JexVector<JexMediaDescription>* descriptions);
// Gives every connection the receive codecs the codec registry allows.
void JexClientMediaSessionRegisterCodecs(JexClientMediaSession* session);
// Starts every connection (gathering); false, the started ones stopped
// again, when one fails or there is none.
bool JexClientMediaSessionStartConnections(JexClientMediaSession* session);
// Connects the connections to the peer's descriptions of the same media id
// (JexClientMediaSessionConnect); false, nothing connected, when they
// cannot be converted.
bool JexClientMediaSessionApplyMediaDescriptions(JexClientMediaSession* session,
                                                 const JexVector<JexMediaDescription>* remote,
                                                 int32_t connectMode, bool routeBySourceExtension);
// The peer's new transports for the connections they name
// (JexClientMediaSessionConnectListed); false when they cannot be converted.
bool JexClientMediaSessionApplyRemoteTransports(JexClientMediaSession* session,
                                                const JexVector<JexMediaDescription>* remote);
// Appends the current local description of every connection in signalled
// form; false when one cannot be converted (those before it kept).
bool JexClientMediaSessionGetConnections(JexClientMediaSession* session,
                                         JexVector<JexMediaDescription>* out);
// The receive bandwidth the owner's local capabilities announce.
uint32_t JexClientMediaSessionGetSessionBandwidth(JexClientMediaSession* session);
void JexClientMediaSessionSetSessionBandwidth(JexClientMediaSession* session, uint32_t bps);
// The estimator's local and remote available-bandwidth rates; 0xFFFFFFFF
// without estimator or while unset.
uint32_t JexClientMediaSessionGetLocalAbaRate(JexClientMediaSession* session);
uint32_t JexClientMediaSessionGetRemoteAbaRate(JexClientMediaSession* session);
// The receive rate of every connection together (bit/s, last second).
uint32_t JexClientMediaSessionGetTotalReceiveRate(JexClientMediaSession* session);
// Forwards to the owner's resource manager; false without one.
bool JexClientMediaSessionAddVideoSourceConstraints(JexClientMediaSession* session,
                                                    const JexVideoSourceConstraints* constraints,
                                                    const JexVideoSourceShowRecord* record);
bool JexClientMediaSessionRemoveVideoSourceConstraints(JexClientMediaSession* session,
                                                       const JexString* sourceId);
bool JexClientMediaSessionUpdateVideoSourceConstraints(JexClientMediaSession* session,
                                                       const JexVideoSourceConstraints* constraints,
                                                       const JexString* sourceId);
// Drops the resource manager's working configuration of a local source;
// false without manager or when it has none.
bool JexClientMediaSessionRemoveVideoSourceConfig(JexClientMediaSession* session,
                                                  const JexString* sourceId);
// Stores the owner's kind in the resource manager's settings (a call sets
// true, a room false); false without manager.
bool JexClientMediaSessionSetResourceManagerOption(JexClientMediaSession* session, bool value);
// Connects to the descriptions of a capabilities' connection set, in set
// (connection id) order.
void JexClientMediaSessionConnectDescriptionSet(JexClientMediaSession* session,
                                                const JexSet<JexMediaDescription>* set,
                                                int32_t connectMode, bool routeBySourceExtension);
// Appends to out the stream names (RTP stream ids) the local description of
// the source type's connection names for that type, each once, in order of
// first appearance; false without connection or when out of memory.
bool JexClientMediaSessionGetStreamNames(JexClientMediaSession* session, int32_t sourceType,
                                         JexVector<JexString>* out);
// The dynamic sources (ids) and their count, kept under the local-source
// lock; Set is false, the old list kept, when out of memory.
void JexClientMediaSessionSetDynamicSourceCount(JexClientMediaSession* session, uint32_t count);
uint32_t JexClientMediaSessionGetDynamicSourceCount(JexClientMediaSession* session);
bool JexClientMediaSessionSetDynamicSources(JexClientMediaSession* session,
                                            const JexVector<JexString>* sources);
bool JexClientMediaSessionGetDynamicSources(JexClientMediaSession* session,
                                            JexVector<JexString>* out);

}  // extern "C"

#endif  // JEX_CLIENT_JEXCLIENTMEDIASESSION_H
