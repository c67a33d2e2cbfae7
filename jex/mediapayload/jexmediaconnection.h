// Media connection: what the client engine holds for one media stream (one
// m-line) of a media session. It owns the stream's RTP session (with its
// RTCP session), private copies of the local and (once connected) remote
// media descriptions, the payload types it handed out, the header-extension
// readers and the negotiated send-side extension ids, a send and a receive
// rate tracker and the precedence values of its sockets. It shares the
// media session's bandwidth estimator, which it does not own.
//
// Lifecycle: constructed (RTP session built, sockets prepared) -> Start
// (local addresses, SDES keys) -> Connect (destinations, extension ids,
// payload types, feedback tracking; may be repeated for a re-offer) ->
// Enable / Disable any number of times -> Stop (can be started again) ->
// the last reference dropped (release). Handles are reference counted with
// interlocked operations; a callback holding only the object pointer takes
// a reference with JexMediaConnectionTryAcquire and gives up on null. The
// owner stops the connection before it drops its own reference: Stop waits
// for the callbacks in flight, so a callback's reference is never the last
// one (a release inside a session callback would stop the session from
// within its own callback).
//
// Locks, in this order: the connection lock (recursive; descriptions,
// flags, payload-type state), then the RTP session's lock, then the
// estimator's lock. The connection lock is not held while the RTP session
// starts, connects or stops, nor around the RTCP forwarding operations.
// Enabled and the send-side ids are read without a lock on the send path.
#ifndef JEX_MEDIAPAYLOAD_JEXMEDIACONNECTION_H
#define JEX_MEDIAPAYLOAD_JEXMEDIACONNECTION_H

#include "jex/mediapayload/jexaba.h"
#include "jex/mediapayload/jexpayloadtypemanager.h"
#include "jex/mediapayload/jexrtpextensionheader.h"
#include "jex/rateshaper/jexratetracker.h"
#include "jex/rtp/jexrtpsession.h"

#define JEX_MEDIA_CONNECTION_SEND_IDS 11
#define JEX_MEDIA_CONNECTION_ID_UNSET 15
#define JEX_MEDIA_CONNECTION_MAX_NAME 255

// Positions of the send-side id table.
enum JexMediaConnectionSendId {
  JEX_MCID_Tfrc = 0,
  JEX_MCID_AbsSendTime,
  JEX_MCID_SessionSequence,
  JEX_MCID_AudioLevel,
  JEX_MCID_SelectedSourceIdentifier,
  JEX_MCID_SelectedSourceGeneration,
  JEX_MCID_FrameMarking,
  JEX_MCID_Mid,
  JEX_MCID_StreamId,
  JEX_MCID_RepairedStreamId,
  JEX_MCID_TransportWideSequence,
};

// The RTP session's construction values that the engine chooses.
struct JexMediaConnectionConfig {
  uint32_t rtcpMode;  // 1
  JexRtpSessionReceiveHookFunc receiveHook;
  JexRtpSessionRtpReceivedFunc rtpReceived;
  JexRtpSessionRtcpEventFunc rtcpEvent;
  JexRtpSessionTransportErrorFunc transportError;
  JexRtpSessionCryptoEventFunc cryptoEvent;
  JexRtpSessionGatheringProgressFunc gatheringProgress;
  JexRtpSessionConnectivityFunc connectivity;
  JexRtpSessionMediaPathFunc mediaPath;  // optional
  JexRtpSessionKeysFailedFunc keysFailed;  // optional
  JexTimerManager* timerManager;
  JexTime feedbackInterval;
  uint8_t reducedSize;  // the feedback-profile flag
  JexCryptoPlugIn* const* cryptoPlugIn;
  JexAllocator* allocator;  // the RTP session's
};

// Precedence of traffic classes 0, 1, 2 and of RTCP; -1 leaves a socket as
// it is.
struct JexMediaConnectionPrecedence {
  int32_t rtp[3];
  int32_t rtcp;
};

// One component's path, for statistics.
struct JexMediaConnectionPathInfo {
  int32_t mediaIndex;
  int32_t component;  // 0 RTP, 1 RTCP
  int32_t mediaKind;
  uint8_t active;   // filled from the active pair
  uint8_t pending;  // gathering or ICE pending
  uint8_t localPresent;
  uint8_t secondRemotePresent;
  uint8_t secondLocalPresent;
  uint8_t remotePresent;
  JexSocketAddress local;
  JexSocketAddress secondRemote;
  JexSocketAddress secondLocal;
  JexSocketAddress remote;
  JexString localText;
  JexString secondRemoteText;
  JexString secondLocalText;
  JexString remoteText;
  int32_t interfaceType;  // 6 when unknown
  JexString interfaceName;
  JexString kindName;    // the local address plug-in's type name
  JexString detailName;  // the plug-in's name
};

struct JexMediaConnection {
  JexConnection localDescription;
  JexConnection* remoteDescription;  // null until the first connect
  // Whether the remote description takes generic NACKs (atomic: the
  // receivers read it without the connection's lock); true until one is set.
  bool nackTaken;
  // Per payload type of the local description, one bit each: whether the
  // remote description takes generic NACKs for its codec (each word
  // atomic, as above); all set until a remote description is set.
  uint64_t nackPayloadTypes[2];
  JexRtpSession session;
  JexRtpExtensionHeaderReaderTable readers;
  JexRateTracker sendRate;
  JexRateTracker receiveRate;
  JexAba* aba;  // not owned
  uint64_t minimumReceiveBufferSize;
  uint64_t minimumSendBufferSize;
  bool started;
  bool connected;
  JexAllocator* allocator;
  uint32_t localSourceId;
  JexString cname;
  JexString displayName;
  JexString name;
  JexMap<JexSharedPtr, uint32_t> payloadTypes;  // codec -> payload type handed out
  JexPayloadTypeManager payloadTypeManager;
  void* owner;
  bool enabled;
  uint16_t idsInUse;  // bit id - 1
  uint8_t sendIds[JEX_MEDIA_CONNECTION_SEND_IDS];
  JexString remoteAddressText;
  JexMediaConnectionPrecedence precedence;
  int32_t mediaIndex;
  int32_t mediaKind;
  uint32_t receivedPackets;
  uint32_t sentPackets;
  // The block the send path writes the wire extension into, kept for the
  // next send once no sent header holds it.
  JexDataBufferKeeper sendExtension;
  int32_t referenceCount;
  bool removed;
  bool gathering;
  bool icePending;
  JexSharedPtr iceHandle;
  JexSampleWindow sendDelay;
  JexCriticalSection lock;
};

extern "C" {

// ---- Handles
// Null (nothing left) when something cannot be built: no RTP component, a
// CNAME or display name of 256 bytes or more, a failed copy, RTP session or
// allocation, a matched extension entry with an id outside 1..14.
JexMediaConnection** JexMediaConnectionConstruct(
    JexMediaConnection** handle, const JexMediaConnectionConfig* config,
    const JexConnection* localDescription, const JexConnection* remoteDescription,
    const char* cname, const char* displayName, const char* name, uint32_t localSourceId,
    const JexSharedPtr* iceSession, JexAba* aba, JexRateTracker* receiveRateTracker,
    void* owner, JexAllocator* allocator);
JexMediaConnection* JexMediaConnectionImplConstruct(
    JexMediaConnection* connection, const JexMediaConnectionConfig* config,
    const JexConnection* localDescription, const JexConnection* remoteDescription,
    const char* cname, const char* displayName, const char* name, uint32_t localSourceId,
    const JexSharedPtr* iceSession, JexAba* aba, JexRateTracker* receiveRateTracker,
    void* owner, JexAllocator* allocator);
JexMediaConnection** JexMediaConnectionConstructDefault(JexMediaConnection** handle);
JexMediaConnection** JexMediaConnectionConstructCopy(JexMediaConnection** handle,
                                                     JexMediaConnection* const* other);
JexMediaConnection** JexMediaConnectionAssign(JexMediaConnection** handle,
                                              JexMediaConnection* const* other);
// A reference only while the object is alive (count above zero); else null.
JexMediaConnection** JexMediaConnectionTryAcquire(JexMediaConnection** handle,
                                                  JexMediaConnection* object);
bool JexMediaConnectionEquals(JexMediaConnection* const* a, JexMediaConnection* const* b);
void JexMediaConnectionDestruct(JexMediaConnection** handle);
// The last reference's work: stops and frees everything.
void JexMediaConnectionRelease(JexMediaConnection* connection);
// Waits, at most bound nanoseconds, until every connection whose last
// release a callback held back on another thread has gone (its RTP
// session's timers stopped, its sockets closed); false when the bound
// passed first. An owner calls it before it destructs what its connections
// use (their timer manager). What the calling thread itself holds back
// goes only once its own callback returns, and is not waited for.
bool JexMediaConnectionWaitForHeldReleases(JexTime bound);

// ---- Operations (the handle's object first)
// cryptoToken: the shared data of the crypto plug-in of the configuration
// (null: none).
bool JexMediaConnectionStart(JexMediaConnection* connection, void* cryptoToken, bool* ready);
bool JexMediaConnectionConnect(JexMediaConnection* connection, const JexConnection* remote,
                               bool assignPayloadTypes, bool offerer, bool* connected);
void JexMediaConnectionEnable(JexMediaConnection* connection);
void JexMediaConnectionDisable(JexMediaConnection* connection);
void JexMediaConnectionStop(JexMediaConnection* connection);
bool JexMediaConnectionSetLocalReceiveMedia(JexMediaConnection* connection,
                                            const JexVector<JexSharedPtr>* codecs);
// Caller holds the connection lock.
void JexMediaConnectionAssignPayloadTypes(JexMediaConnection* connection,
                                          const JexConnection* remote);
// Caller holds the connection lock.
void JexMediaConnectionUpdateConnection_(JexMediaConnection* connection);
bool JexMediaConnectionParseExtensionHeader(JexMediaConnection* connection,
                                            const JexRtpPacket* packet, JexMediaPayload* payload);
bool JexMediaConnectionSetQosMarkings(JexMediaConnection* connection,
                                      const JexMediaConnectionPrecedence* precedence);
// The round trip (ns) of the path media takes, as ICE's checks and
// keep-alives on the selected pair measured it; INT64_MAX without ICE or
// before an answer. What repairs are timed by before RTCP measures one.
int64_t JexMediaConnectionGetPathRoundTrip(JexMediaConnection* connection);
bool JexMediaConnectionGetTransportStats(JexMediaConnection* connection,
                                         JexVector<JexMediaConnectionPathInfo>* records);
const char* JexMediaConnectionGetRemoteAddressText(JexMediaConnection* connection);
uint32_t JexMediaConnectionGetProfile(JexMediaConnection* connection);
void JexMediaConnectionCountReceivedPacket(JexMediaConnection* connection,
                                           const JexRtpPacket* packet);
bool JexMediaConnectionRemoveLocalSource(JexMediaConnection* connection, uint32_t ssrc,
                                         const char* reason);
// The goodbye of a local SSRC that stops sending: RemoveLocalSource with
// the reason text, none when reason is null.
bool JexMediaConnectionByeLocalSsrc(JexMediaConnection* connection, uint32_t ssrc,
                                    const char* reason);

// ---- RTCP requests
bool JexMediaConnectionSendFir(JexMediaConnection* connection, uint32_t ssrc);
bool JexMediaConnectionClearFir(JexMediaConnection* connection, uint32_t ssrc);
bool JexMediaConnectionIsFirPending(JexMediaConnection* connection, uint32_t ssrc);
bool JexMediaConnectionSendNack(JexMediaConnection* connection, uint32_t ssrc, uint16_t sequence);
bool JexMediaConnectionClearNack(JexMediaConnection* connection, uint32_t ssrc,
                                 uint16_t sequence);
bool JexMediaConnectionIsPacketNacked(JexMediaConnection* connection, uint32_t ssrc,
                                      uint16_t sequence);
// Whether the remote description takes generic NACKs for the packets
// that arrive with `payloadType` (the local description's numbers); read
// without the connection's lock.
bool JexMediaConnectionTakesNackFor(const JexMediaConnection* connection, uint32_t payloadType);
bool JexMediaConnectionSetNackTracking(JexMediaConnection* connection, uint32_t ssrc,
                                       uint64_t window);
bool JexMediaConnectionClearSourceRequests(JexMediaConnection* connection, uint32_t ssrc);
uint32_t JexMediaConnectionGetNackCount(JexMediaConnection* connection, uint32_t ssrc);
uint64_t JexMediaConnectionGetNackTotal(JexMediaConnection* connection, uint32_t ssrc);

// ---- Send path
// Sends one RTP packet with the extensions its feedback type needs; the
// bytes it took on the wire (JexMediaConnectionGetWireSize's figure: the
// datagram's headers and SRTP trailer included), or 0 when nothing went.
uint64_t JexMediaConnectionSendRtp(JexMediaConnection* connection, const JexRtpPacket* header,
                                   const JexDataBuffer* extension, const JexDataBuffer* payload,
                                   uint64_t sendArgument, int32_t trafficClass,
                                   const JexVector<JexSharedPtr>* fecPackets);
// The same send; when the packet went, *rtpBytes (if given) receives what
// of the figure is the RTP packet (headers, extension, payload, padding),
// taken from the same wire form, so that no second read of the form can
// see another path's.
uint64_t JexMediaConnectionSendRtpCounted(JexMediaConnection* connection,
                                          const JexRtpPacket* header,
                                          const JexDataBuffer* extension,
                                          const JexDataBuffer* payload, uint64_t sendArgument,
                                          int32_t trafficClass,
                                          const JexVector<JexSharedPtr>* fecPackets,
                                          uint32_t* rtpBytes);
// Writes the same extensions with zero values into the header itself.
bool JexMediaConnectionAddDummyExtensionHeaders(JexMediaConnection* connection,
                                                JexRtpPacket* header,
                                                const JexDataBuffer* extension);
// What the send path's rates count, from the connection's wire form (its
// RTP session's: address family and relay of the path, SRTP trailer) and
// the elements the connection adds for its feedback type and the peer's
// negotiated extensions. Read without the connection's lock; never fail.
// The bytes the packet (its CSRCs and padding, `extension`'s elements or
// none) with payloadLength bytes of payload takes on the wire when sent:
// what JexMediaConnectionSendRtp reports for it.
uint64_t JexMediaConnectionGetWireSize(JexMediaConnection* connection, const JexRtpPacket* header,
                                       const JexDataBuffer* extension, JexSizeT payloadLength);
// What every packet carries beyond its payload when its sender writes
// elementBytes of elements of its own: the datagram's overhead, the fixed
// RTP header and the extension block.
uint32_t JexMediaConnectionGetPacketOverhead(JexMediaConnection* connection, JexSizeT elementBytes);
// The datagram's part alone: IP, UDP, a relay's channel header, the SRTP
// trailer (what a sent packet's bytes hold beyond the RTP packet).
uint32_t JexMediaConnectionGetDatagramOverhead(JexMediaConnection* connection);

// ---- Path records
void JexMediaConnectionPathInfoDestruct(JexMediaConnectionPathInfo* info);
void JexMediaConnectionPathInfoVectorDestruct(JexVector<JexMediaConnectionPathInfo>* records);

// The random source of the SDES keys (tests replace it); null restores it.
typedef bool (*JexMediaConnectionRandomFunc)(void* buffer, JexSizeT count);
void JexMediaConnectionSetRandomSource(JexMediaConnectionRandomFunc random);

}  // extern "C"

#endif
