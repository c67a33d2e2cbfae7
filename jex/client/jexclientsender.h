// The client sender: encodes and sends one local source of a media session.
//
// Model. The session builds one sender per registered local source
// (JexClientSenderConstruct) and hands it every captured frame
// (JexClientSenderEncode). The sender owns the encoder instance a codec
// plug-in builds for it (JexClientSenderSelectCodec) and one runnel per
// stream of the source: a simulcast source has several streams, each with
// its own SSRC, RTP numbering, packet cache and counters; the last runnel
// carries layer 0. The encoder hands its payloads back through
// JexClientSenderDeliverEncodedFrame; the sender numbers them, adds the
// audio-level element, caches them for retransmission and sends them
// through the session (directly, or through the pacer for video). The
// session hands the sender the RTCP feedback for its SSRCs (FIR, PLI,
// NACK, report blocks) and the pacer's bookkeeping (queued, sent, dropped).
//
// Threads. Encode runs on the source's capture thread, payload delivery on
// the encoder's thread, feedback on the socket threads, the pacer's
// bookkeeping on its timer thread, the controls on the owner's threads.
//
// Locks. The sender's lock (recursive) guards its fields and the runnels.
// It is held only around the sender's own bookkeeping, the encoder
// instance's use-count lock and the pacer's queueing: never while another
// sender's lock, the session's local-source lock or the connection lock is
// taken, and never around encoding, the session send or listeners. So the
// bit-rate announcement reads the other senders one at a time with its own
// lock released, and no order between a sender and the registry arises.
//
// Encoder uses. Whoever calls the encoder takes a use of the instance under
// the sender's lock (JexClientSenderGetEncoder), calls without the lock and
// gives it back (JexClientSenderReleaseEncoder); the last use destroys the
// instance, so a codec switch never waits for an encode in flight.
#ifndef JEX_CLIENT_JEXCLIENTSENDER_H
#define JEX_CLIENT_JEXCLIENTSENDER_H

#include "jex/client/jexclientmediasession.h"
#include "jex/client/jexclientsenderintra.h"
#include "jex/mediapayload/jexulpfecrtp.h"
#include "jex/packetcache/jexrtppacketcache.h"
#include "jex/packetcache/jexrtpresendbudget.h"
#include "jex/rateshaper/jexframetracker.h"
#include "jex/rateshaper/jexratetracker.h"
#include "jex/rtp/jexrtcppacket.h"
#include "jex/utils/jexvector.h"

#include <utility>
#include <vector>

struct JexEncodedFrameStats;

// Sender status codes (the session's send-frame results share the values).
typedef uint32_t JexClientSenderResult;
#define JEX_CLIENTSENDERRESULT_Ok 0u
#define JEX_CLIENTSENDERRESULT_NotRegistered 1u
#define JEX_CLIENTSENDERRESULT_NotConnected 2u
#define JEX_CLIENTSENDERRESULT_Disabled 3u
#define JEX_CLIENTSENDERRESULT_Paused 4u
#define JEX_CLIENTSENDERRESULT_NoEncoder 5u
#define JEX_CLIENTSENDERRESULT_EncodeFailed 6u
#define JEX_CLIENTSENDERRESULT_NoConnectionFound 7u
#define JEX_CLIENTSENDERRESULT_NotShared 8u

// A buffer reference: a data buffer shares its block.
typedef JexDataBuffer JexBufferRef;
// Counts the distinct RTP timestamps sent during the last second.
typedef JexFrameTracker JexFrameCounter;
// What an encoder hands over with a payload: isIntra is intra, intraStart
// is clear (the first packet of an intra frame starts a new cache stream),
// the shaper's class and flag are layerPriority and sendClass, the capture
// time is the wall-clock time; the two FEC bytes are not read here.
typedef JexEncodedFrameInfo JexEncodedPacketInfo;

// How long a sent packet stays worth retransmitting, ns: the longest a
// receiver waits for a repair.
#define JEX_CLIENTSENDER_CACHE_TIME JEX_RTP_PACKET_CACHE_HORIZON

// The counters of one runnel, in their reporting order.
struct JexClientSenderRunnelCounters {
  uint32_t frameRate;  // filled only in statistics: frames sent in the last second
  uint32_t packetsSent;
  int32_t cumulativeLost;  // from the last report block
  uint32_t packetsCached;
  uint32_t bytesSent;         // payload bytes
  uint32_t bytesTransmitted;  // on the wire, less 28 bytes of IP and UDP per packet
  uint32_t bitRate;           // filled only in statistics: bit/s sent in the last second
  uint32_t intraRequestsAccepted;
  uint32_t nacksReceived;
  uint32_t packetsNacked;  // distinct packets that received a NACK
  uint32_t retransmitted;  // packets retransmitted at least once
  uint32_t intraStartsSent;
  int64_t lastRtt;  // ns; INT64_MAX until the first report block
  uint32_t fractionLost;
  uint32_t encoderFigure1, encoderFigure2;
  // The interarrival jitter the last report block gave, RTP units and ns
  // (ns 0 while the encoder's clock rate is unknown).
  uint32_t reportedJitter;
  uint64_t reportedJitterNs;
  // NACKed packets not resent because the resend budget of the last second
  // was spent (a NACK storm).
  uint32_t resendsRefused;
  uint32_t fecPacketsSent;  // ULPFEC packets on the secondary SSRC
};

// A burst of NACKs is a fall of the path's capacity, known a report or
// more before any report says so: when a queue on the path overflows,
// the receiver asks for most of what was sent in the round trip before
// at once, where ordinary loss names a few packets of each. The window
// holds the last second's primary packets in 50 ms slots of the time
// they were handed on, how many went out and how many of those a NACK
// has named since. A NACK judges the packets of two round trips (200 ms
// .. 1 s) up to its own packet's slot, not up to now: the NACKs of a
// queue that overflowed come the queue's delay after the packets it
// lost, a delay the round trip measured before it does not hold, while
// the packets sent since are still on their way. The slot being filled
// is not judged. A share of a half or more, at least
// JEX_CLIENTSENDER_BURST_LEAST packets, is a burst: it is reported at
// most once per JEX_CLIENTSENDER_BURST_HOLD. The resends keep to the
// budget of the target as before: VP8 pictures whose lost packets went
// unrepaired held the stream until the next key picture.
#define JEX_CLIENTSENDER_LOSS_SLOTS 20
#define JEX_CLIENTSENDER_LOSS_SLOT_NS 50000000LL
#define JEX_CLIENTSENDER_BURST_LEAST 8u
#define JEX_CLIENTSENDER_BURST_HOLD 1000000000LL
struct JexClientSenderLossWindow {
  int64_t interval[JEX_CLIENTSENDER_LOSS_SLOTS];  // time / slot length; -1 none
  uint32_t sent[JEX_CLIENTSENDER_LOSS_SLOTS];
  uint32_t nacked[JEX_CLIENTSENDER_LOSS_SLOTS];
  int64_t burstAt;  // when the last burst was reported; INT64_MIN none
};

// One stream of the source.
struct JexClientSenderRunnel {
  JexRtpPacket primaryHeader;    // the stream's numbering on its primary SSRC
  JexRtpPacket secondaryHeader;  // the RTX numbering; used only with a secondary SSRC
  JexClientSenderRunnelCounters counters;
  JexFrameCounter frameCounter;
  JexRateTracker sentBitRate;  // bits, 1-second window
  JexRtpPacketCache packetCache;  // size 0 (disabled) until an encoder asks for one
  JexRtpResendBudget resendBudget;  // what NACKs may have resent over a sliding second
  JexClientSenderLossWindow lossWindow;  // the share of recent packets NACKed
  JexDataBufferKeeper extensions;   // the block of the packets' header extensions
  // ULPFEC over the packets the encoder marks for protection: the FEC
  // packet being built, the protected packets in it, the loss it is sized
  // for (x/256: the worst report, decaying), the FEC bits sent (1 s).
  // fecLock guards the generator, fecGroupCount and the FEC packets'
  // contents: the adds on the encoder's thread and the header updates as
  // the pacer sends a protected packet. Nothing but that send is done
  // inside it; fecLoss and fecBitRate are under the sender's lock.
  JexUlpFecGenerator fecGenerator;
  uint32_t fecGroupCount;
  uint32_t fecLoss;
  JexRateTracker fecBitRate;
  JexCriticalSection fecLock;
  // {timestamp, packets} of the primary packets now waiting in the pacer;
  // grows to the largest backlog seen and is reused.
  std::vector<std::pair<uint32_t, uint32_t>> queuedTimestamps;
  JexClientIntraRequestState intra;  // firSeen, lastFirSeq, lastIntraTime
  uint64_t queuedIntraSlices;  // intra slices now waiting in the pacer
  const JexSourceStream* stream;  // inside the sender's source copy
};

// One runnel's statistics.
struct JexClientSenderStats {
  uint64_t frameWidth, frameHeight;
  uint32_t inputFrameRate;
  JexSourceStream stream;  // a copy (its rid is not copied)
  JexClientSenderRunnelCounters runnel;
  // Spatial and temporal layers the encoder sends (0 until a layered
  // encoder named them).
  uint32_t spatialLayers, temporalLayers;
  // The operating point the encoder runs at: the size of its last frame
  // (0 until one was reported) and the resource manager's shed level for
  // the source (0 at the source's own format), with its changes so far.
  uint32_t encodedWidth, encodedHeight;
  uint32_t shedLevel, shedChanges;
};

// The intra-request record handed to the encoder's FIR slot.
#define JEX_CLIENTSENDER_INTRA_ALL_LAYERS {0xFF, 0xFF, 0xFF}

extern "C" {

// ---- Lifecycle

// Builds the sender's own part into sender (which the caller allocated and
// zeroed): the lock, a copy of source, a use of the connection, one runnel
// per stream. Null, everything undone, when something cannot be built.
JexClientSender* JexClientSenderConstruct(JexClientSender* sender, const JexSource* source,
                                          JexClientMediaSession* session,
                                          JexMediaConnection* connection, void* ownerData,
                                          JexAllocator* allocator);
// Stops and releases the encoders, calls the owner's release slot, frees
// the runnels and the copies (not the record).
void JexClientSenderDestruct(JexClientSender* sender);
// The status text; "?" for an unknown code.
const char* JexClientSenderStatusText(JexClientSenderResult result);

// ---- Encoder handling

// Installs an encoder for codec unless the present one serves it already;
// stores the payload type and looks up the retransmission codec. False
// (logged, old encoder kept) when no plug-in serves the codec or it cannot
// build an encoder.
bool JexClientSenderSelectCodec(JexClientSender* sender, const JexSharedPtr* codec,
                                uint8_t payloadType);
// Selects the default codec: the first media format of the source's own
// connection line, in the order it is offered, that is neither a repair
// format ("ulpfec", "rtx", "red") nor of another media kind (the source
// type's; for a type of neither audio nor video the line's) and for which
// an encoder plug-in is registered. False (logged) when there is none.
bool JexClientSenderUseDefaultCodec(JexClientSender* sender);
// The encoder with a use taken, or null.
void* JexClientSenderGetEncoder(JexClientSender* sender);
void JexClientSenderReleaseEncoder(JexClientSender* sender, void* encoder);
// Takes the encoder away (unless a switch is in progress) and stops it.
void JexClientSenderDropEncoder(JexClientSender* sender);
// The encoder's codec in *out; false without encoder.
bool JexClientSenderGetCodec(JexClientSender* sender, JexSharedPtr* out);
// The encoder plug-in registered for codec (its context in *context), or null.
const JexEncoderRecord* JexClientSenderFindEncoderPlugIn(JexClientSender* sender,
                                                         const JexSharedPtr* codec,
                                                         void** context);

// ---- Encoding

// Hands a frame (an audio or video frame handle) to the encoder.
JexClientSenderResult JexClientSenderEncode(JexClientSender* sender, const JexSharedPtr* frame);

// ---- Encoder statistics

// What a video encoder reports after each frame it handled (called on its
// encoding thread, with none of its locks held): when encoder is the one
// installed and the session's resource manager is enabled, the frame's
// figures (its encode time among them) go to the manager under the
// source's id. Returns the complexity level (0 low, 1 medium, 2 high) the
// manager's operating mode now asks of the source's encoder, -1 when there
// is none (no manager, another encoder, or a sender without its own part).
int32_t JexClientSenderReportEncodedFrame(JexClientSender* sender, const void* encoder,
                                          const JexEncodedFrameStats* stats);
// The shed level the resource manager holds the sender's source at (0 at
// its own format; see JexResourceManagerShedStep), as answered to the
// encoder's last frame report.
uint32_t JexClientSenderGetShedLevel(JexClientSender* sender);

// ---- Controls

void JexClientSenderResetEncoder(JexClientSender* sender);
void JexClientSenderSetEncoderParameters(JexClientSender* sender,
                                         const JexCodecSourceParameters* parameters);
// Stores bps unclamped; the encoder gets it clamped into its range (not
// called for 0).
void JexClientSenderSetTargetBitRate(JexClientSender* sender, uint32_t bps);
bool JexClientSenderSetHighFrameRate(JexClientSender* sender, bool on);
void JexClientSenderSetMediaConnection(JexClientSender* sender, JexMediaConnection* connection);
// A use of the connection in *out; false without one.
bool JexClientSenderGetMediaConnection(JexClientSender* sender, JexMediaConnection** out);
// The connection's media kind; -1 without connection.
int32_t JexClientSenderGetConnectionKind(JexClientSender* sender);

// ---- Figures (the value without encoder in brackets)

uint32_t JexClientSenderGetNominalBitRate(JexClientSender* sender);    // 0
uint32_t JexClientSenderGetPreferredBitRate(JexClientSender* sender);  // 0xFFFFFFFF
void JexClientSenderGetBitRateRange(JexClientSender* sender, uint32_t* lower,
                                    uint32_t* upper);  // both 0
uint32_t JexClientSenderGetEncodeCost(JexClientSender* sender);   // 0
uint32_t JexClientSenderGetEncoderLevel(JexClientSender* sender);  // 0
// Calls the encoder's configure (properties) slot; false without encoder.
bool JexClientSenderConfigureEncoder(JexClientSender* sender, JexProperties* properties);
// bit/s over all runnels in the last second.
uint32_t JexClientSenderGetSentBitRate(JexClientSender* sender);
// What each of the sender's packets carries on the wire beyond its payload
// (its connection's datagram overhead, RTP header and extension block with
// the stream's name elements); 0 without a connection.
uint32_t JexClientSenderGetPacketOverhead(JexClientSender* sender);
// Frames sent over all runnels in the second before now.
uint32_t JexClientSenderGetFrameRate(JexClientSender* sender, int64_t now);

// ---- Statistics

// The first runnel's figures (a warning for a simulcast source).
void JexClientSenderGetStats(JexClientSender* sender, JexClientSenderStats* stats);
// The encoders' view of runnel's figures (its frame and bit rates, the
// sender's frame size); false for a runnel the sender does not have.
bool JexClientSenderRunnelStatsOp_(JexClientSender* sender, uint32_t runnel,
                                   JexCodecStreamStats* out);
// One record per runnel, in runnel order; a record that cannot be stored
// is skipped.
void JexClientSenderGetStatsPerRunnel(JexClientSender* sender,
                                      std::vector<JexClientSenderStats>* out);

// ---- Sending

// Sends one RTP packet of a runnel through the session and keeps it in the
// packet cache when it is a primary packet: bytes sent or queued, 0 on
// failure.
uint32_t JexClientSenderSend(JexClientSender* sender, JexClientSenderRunnel* runnel,
                             const JexRtpPacket* packet, const JexBufferRef* extensions,
                             const JexBufferRef* payload, int64_t wallClockTime,
                             bool retransmission, bool cache, bool isIntra, bool intraStart,
                             int32_t shapingClass, uint8_t shapingFlag, uint16_t sequenceNumber,
                             bool frameStart);
// How many protected packets one ULPFEC packet covers for a reported loss
// of fractionLost/256: 0 (no FEC) below 3/256, then about 0.2 / loss,
// from 16 down to 2 (at most one FEC packet per two media packets). A
// group also ends with its frame, so that its FEC goes out with it.
uint32_t JexClientSenderFecGroupSize(uint32_t fractionLost);
// The runnel whose primary or secondary SSRC is ssrc; null (logged) when none.
JexClientSenderRunnel* GetRunnelBySsrc(JexClientSender* sender, uint32_t ssrc);

// Probe packets for the session's probe cluster: RTP packets of padding
// alone (no payload, no original number: no receiver takes one for media)
// on the RTX stream of the stream sent most, numbered on it, in the
// pacer's filler queue (behind every media packet), until at least bytes
// are queued (at most 256 packets a call). Nothing without RTX: the
// padding must go on a stream the receiver knows carries no media of its
// own. Returns the bytes queued (on the wire), 0 for none.
uint64_t JexClientSenderSendProbe(JexClientSender* sender, uint64_t bytes);

// ---- Feedback

void JexClientSenderProcessFir(JexClientSender* sender, uint32_t ssrc, uint8_t sequence);
void JexClientSenderProcessPli(JexClientSender* sender, uint32_t ssrc);
// The same for a request whose sender SSRC (requester) is known: a FIR of
// another receiver shortly after an accepted request is answered by the
// key frame already asked for.
void JexClientSenderProcessFirFrom(JexClientSender* sender, uint32_t ssrc, uint32_t requester,
                                   uint8_t sequence);
void JexClientSenderProcessPliFrom(JexClientSender* sender, uint32_t ssrc, uint32_t requester);
// Resends a NACKed packet from the runnel's cache: never again within one
// round trip of its last resend (handed to the pacer or sent), and only
// while the resend budget of the last second allows (refusals counted in
// resendsRefused).
void JexClientSenderProcessNack(JexClientSender* sender, uint32_t ssrc, uint16_t sequenceNumber);
void JexClientSenderProcessNack_(JexClientSender* sender, JexClientSenderRunnel* runnel,
                                 void* encoder, uint16_t sequenceNumber);
void JexClientSenderProcessReportBlock(JexClientSender* sender, uint32_t ssrc, uint32_t reporter,
                                       const JexRtcpReportBlock* block);

// ---- Pacer bookkeeping

void JexClientSenderOnPacketQueued(JexClientSender* sender, uint32_t ssrc, uint16_t sequenceNumber,
                                   uint32_t timestamp, bool queued, bool intraSlice);
bool JexClientSenderSetIntraSentTime(JexClientSender* sender, uint32_t ssrc, int64_t time);
// False when the cache has no entry for the number.
bool JexClientSenderSetRetransmitTime(JexClientSender* sender, uint32_t ssrc,
                                      uint16_t sequenceNumber, int64_t time);
// A media packet of the primary SSRC whose send failed after it left the
// pacer's queue: its cache entry is marked as never sent, so that a NACK
// for it asks the encoder for a key picture instead of resending it (a
// packet that never left is part of an outage, not of a loss to repair).
// False when the cache has no entry for the number.
bool JexClientSenderNoteSendFailed(JexClientSender* sender, uint32_t ssrc, uint16_t sequenceNumber);
void JexClientSenderAddTransmittedBytes(JexClientSender* sender, uint32_t ssrc, uint32_t bytes);

// The loss window (JexClientSenderLossWindow): empty; a primary packet
// handed on at now; the first NACK at now of a packet handed on at
// handedOn, with rtt the round trip the sender's rules use. The NACK
// returns the share (of 256, at most 255) of the judged packets NACKed
// when they make a burst that is to be reported now, else 0.
void JexClientSenderLossWindowConstruct(JexClientSenderLossWindow* window);
void JexClientSenderLossWindowAddSent(JexClientSenderLossWindow* window, int64_t now);
uint32_t JexClientSenderLossWindowAddNacked(JexClientSenderLossWindow* window, int64_t handedOn,
                                            int64_t now, int64_t rtt);

// The measured round-trip time (ns): the bandwidth estimator's while it
// knows one, else the smoothed value from the RTCP report blocks of the
// session's connections; INT64_MAX when neither knows one.
int64_t JexClientSenderMeasuredRoundTripTime(JexClientSender* sender);
// The round-trip time the sender's rules use: the measured one clamped to
// 50 ms .. 1 s (1 s when none is known).
int64_t JexClientSenderRoundTripTime(JexClientSender* sender);
// How long after a resend a NACK of the same packet counts as the same
// loss (its ask crossed the resend) and is ignored: the measured round
// trip within 10 ms .. 1 s, and as JexClientSenderRoundTripTime while none
// is known. A short path's repeats come well within the intra rules'
// 50 ms floor (a relay asks again after its own round trip), and each one
// ignored there is a try of its repair lost.
int64_t JexClientSenderResendRepeatTime(JexClientSender* sender);

}  // extern "C"

#endif  // JEX_CLIENT_JEXCLIENTSENDER_H
