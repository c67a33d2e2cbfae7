// JexRtpSession: one media stream's RTP and RTCP between this endpoint and
// one remote endpoint, over an ICE media stream (component 1 RTP, 2 RTCP)
// or a transport plug-in's sockets (an RTP socket and an RTCP socket, or
// one socket when RTCP is multiplexed), optionally protected by a crypto
// session.
//
// Lifecycle. The owner (the media connection) constructs the session in its
// own storage (the sockets are created, not started), starts it (sockets
// start, the callback guard opens), gives it the remote destinations (or a
// remote peer connects first), sends RTP through it and receives every RTP
// packet and RTCP event through its callbacks; RTCP starts once
// connectivity (and, with crypto, key agreement) is reached. Stop sends a
// goodbye for every local source, closes the callback guard (waiting for
// callbacks in flight on other threads), closes the connections and stops
// the sockets; the session may be started again. Destruct stops it and
// frees everything.
//
// Threads. The owner's thread calls construct, start, stop, destinations and
// interfaces. Socket-timer loop threads deliver socket, connection and
// receive events; the RTCP session runs on the given timer manager; crypto
// callbacks come from the crypto session's threads. The sending thread
// calls JexRtpSessionSendRtp.
//
// Locks, in this order: the RTP callback guard (read, never blocking), then
// the main lock (recursive; shared with the
// RTCP session). The RTCP session has a guard of its own, so stopping RTCP
// (bandwidth 0, lost keys, a closed RTCP path) never stops RTP reception.
// A received packet is parsed into the session's scratch record, or, while
// another thread's packet holds that record, into a record of its own, so
// the owner's callback never sees its record overwritten. No lock of the
// session is held while an owner callback runs; the callback guard is, so that Stop returns only
// after every callback has returned. The owner must therefore never call Stop or Destruct while
// holding a lock that its own callbacks take, and never from inside a callback. The RTCP session is
// started and stopped only with the main lock released, because stopping RTCP waits for RTCP timer
// callbacks that take the main lock.
#ifndef JEX_RTP_JEXRTPSESSION_H
#define JEX_RTP_JEXRTPSESSION_H

#include "jex/ice/jexicemediastream.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexrwlock.h"
#include "jex/os/jexsharedptr.h"
#include "jex/os/jextimer.h"
#include "jex/rtp/jexconnection.h"
#include "jex/rtp/jexcryptoplugin.h"
#include "jex/rtp/jexrtcpsession.h"
#include "jex/rtp/jexrtppacket.h"
#include "jex/rtp/jexwireform.h"
#include "jex/transport/jexrtpstreamframer.h"
#include "jex/transport/jextransport.h"
#include "jex/transport/jextransportaddress.h"

struct JexRtpSession;

// The send header buffer: 15 CSRCs and a header extension of up to 1024
// bytes. A longer header is refused with a logged reason.
#define JEX_RTPSESSION_MAX_EXTENSION_LENGTH 1024
#define JEX_RTPSESSION_MAX_HEADER_LENGTH                          \
  (JEX_RTP_FIXED_HEADER_LENGTH + 4 * JEX_RTP_MAX_CSRC_COUNT + 4 + \
   JEX_RTPSESSION_MAX_EXTENSION_LENGTH)
// The socket layer's catch-all status reported to the transport-error callback.
#define JEX_RTPSESSION_TRANSPORT_ERROR_STATUS 28
#define JEX_RTPSESSION_SEND_DELAY_SAMPLES 60
#define JEX_RTPSESSION_PAYLOAD_TYPES 128

// Socket start states.
#define JEX_RTPSESSION_SOCKET_STOPPED 0
#define JEX_RTPSESSION_SOCKET_STARTED 1
#define JEX_RTPSESSION_SOCKET_PENDING 2

// A locked window of the last N signed 64-bit samples.
struct JexSampleWindow {
  JexCriticalSection lock;
  JexAllocator* allocator;
  JexSizeT capacity;
  JexSizeT next;
  JexSizeT count;
  int64_t maximum;  // since the last reset; starts at 0
  int64_t sum;      // of the samples held
  int64_t* samples;
};

// Null for a capacity of 0 or on allocation failure.
JexSampleWindow* JexSampleWindowConstruct(JexSampleWindow* window, JexSizeT capacity,
                                          JexAllocator* allocator);
void JexSampleWindowDestruct(JexSampleWindow* window);
void JexSampleWindowAdd(JexSampleWindow* window, int64_t sample);
void JexSampleWindowReset(JexSampleWindow* window);
// Count, sum and maximum read together under the lock.
void JexSampleWindowGet(JexSampleWindow* window, JexSizeT* count, int64_t* sum, int64_t* maximum);

// The receive rate meter (the owner's rate tracker): update(tracker, bits, time).
struct JexRtpSessionRateMeter {
  void* tracker;
  uint64_t (*update)(void* tracker, uint64_t bits, JexTime time);
};

// Owner callbacks. Each gets the session; JexRtpSessionGetOwner gives the owner.
// Called first for every datagram or stream segment, before any parsing.
typedef void (*JexRtpSessionReceiveHookFunc)(JexRtpSession* session,
                                             const JexTransportReceiveTime* receiveTime,
                                             const uint8_t* data, JexSizeT length);
// A parsed RTP packet. The packet and the payload are the callback's alone
// while it runs and are invalid after it returns.
typedef void (*JexRtpSessionRtpReceivedFunc)(JexRtpSession* session, const JexRtpPacket* packet,
                                             const JexDataBuffer* payload, bool rtcpVerdict,
                                             const JexTransportAddress* source,
                                             const JexTransportReceiveTime* receiveTime);
// One received RTCP sub-packet, relayed from the RTCP session.
typedef void (*JexRtpSessionRtcpEventFunc)(JexRtpSession* session, const JexRtcpPacket* packet);
// A send failed: status 28, rtcp set for the RTCP path, then 1.
typedef void (*JexRtpSessionTransportErrorFunc)(JexRtpSession* session, int32_t status, bool rtcp,
                                                int32_t one);
typedef void (*JexRtpSessionCryptoEventFunc)(JexRtpSession* session, int32_t value);
// ICE gathering progress with the instance handle; without ICE the end of
// the asynchronous socket starts (handle null).
typedef void (*JexRtpSessionGatheringProgressFunc)(JexRtpSession* session,
                                                   const JexSharedPtr* handle, bool complete,
                                                   bool success);
typedef void (*JexRtpSessionConnectivityFunc)(JexRtpSession* session, void* reserved, bool success);
// The ICE path of the media: silent (nothing from the peer for a few
// seconds; media still goes out), answering again, or lost (the peer's
// consent lapsed on the RTP component and sends stop): the owner restarts
// ICE (JexRtpSessionRestartIce) and signals the new generation.
#define JEX_RTPSESSION_PATH_SILENT 1
#define JEX_RTPSESSION_PATH_ANSWERING 2
#define JEX_RTPSESSION_PATH_LOST 3
typedef void (*JexRtpSessionMediaPathFunc)(JexRtpSession* session, int32_t event);
// The crypto session's keys failed or were lost, and why; called before
// the loss is reported (connectivity, or RTCP stopped).
typedef void (*JexRtpSessionKeysFailedFunc)(JexRtpSession* session, const JexCryptoFailure* failure);

// Per plain-transport connection.
struct JexRtpSessionPath {
  JexTransportConnection connection;  // null when none
  JexDataBuffer* buffer;              // reassembly buffer, the connection's context
  JexRtpStreamFramer* framer;         // stream transports only
};

struct JexRtpSession {
  JexRtcpSession rtcp;  // first member; shares lock with the session
  JexCriticalSection lock;
  JexRwLock guard;
  bool guardClosed;            // guard held for writing since the last stop
  JexRtpPacket receivePacket;  // scratch record of the receive path
  uint8_t receiveBusy;         // set while receivePacket is in use (atomic)
  // Receive blocks of the RTP (0) and RTCP (1) sockets, reused while no one
  // else holds a reference to them; busy flags set while in use (atomic).
  JexDataBuffer socketBuffers[2];
  uint8_t socketBufferBusy[2];
  bool started;
  bool usesIce;  // fixed at construction
  bool rtcpMuxAllowed;
  bool rtcpMuxInUse;
  JexIceMediaStream ice;  // with ICE only
  // Plain transport.
  JexTransportPlugIn** transport;
  JexTransportSocket* rtpSocket;
  JexTransportSocket* rtcpSocket;  // null when multiplexed
  int32_t rtpSocketState;
  int32_t rtcpSocketState;
  JexRtpSessionPath rtpPath;
  JexRtpSessionPath rtcpPath;
  JexTransportReceiverPlugIn* listener;  // the receiver record given to the sockets
  bool streamFraming;
  bool hasConnection;
  bool iceSuccess;
  // Owner callbacks.
  JexRtpSessionReceiveHookFunc receiveHook;
  JexRtpSessionRtpReceivedFunc rtpReceived;
  JexRtpSessionRtcpEventFunc rtcpEvent;
  JexRtpSessionTransportErrorFunc transportError;
  JexRtpSessionCryptoEventFunc cryptoEvent;
  JexRtpSessionGatheringProgressFunc gatheringProgress;
  JexRtpSessionConnectivityFunc connectivity;
  JexRtpSessionMediaPathFunc mediaPath;  // optional, JexRtpSessionSetMediaPathCallback
  JexRtpSessionKeysFailedFunc keysFailed;  // optional, JexRtpSessionSetKeysFailedCallback
  // Crypto.
  JexCryptoCallbacks* cryptoCallbacks;  // the table handed to the crypto session
  JexCryptoPlugIn* const* cryptoPlugIn;
  JexCryptoSession* cryptoSession;
  bool cryptoEstablished;
  // Why the crypto session's keys last failed or were lost since the start
  // (lock); hasCryptoFailure false when they have not.
  JexCryptoFailure cryptoFailure;
  bool hasCryptoFailure;
  JexConnection localDescription;
  // Payload type -> clock rate in Hz (0 = absent).
  uint32_t receiveClockRates[JEX_RTPSESSION_PAYLOAD_TYPES];
  uint32_t sendClockRates[JEX_RTPSESSION_PAYLOAD_TYPES];
  JexSampleWindow sendDelay;
  // The form of the datagrams media leaves in: its fields are written under
  // the lock and read without it (atomic). wireSocket: the ICE socket the
  // form was last taken from (lock); wirePathChanges the ICE stream's count
  // of path changes when it was, valid while wireFollowed (lock), so that
  // a send looks at the selected pair only after the path moved.
  // protecting: the clear length of the RTP packet the crypto session
  // protects on this thread, 0 otherwise (lock); what the protected packet
  // has beyond it is the SRTP trailer.
  JexWireForm wire;
  JexTransportSocket* wireSocket;
  uint32_t wirePathChanges;
  bool wireFollowed;
  JexSizeT protecting;
  JexRtpSessionRateMeter receiveRate;  // tracker null when none
  // RTCP send failures noticed with the main lock held, reported to the
  // owner from errorTimer with no lock held.
  JexTimer errorTimer;
  uint32_t pendingRtcpErrors;
  JexTimerManager* timerManager;
  JexAllocator* allocator;
  void* owner;
};

extern "C" {

// Null, with every step undone, on failure. profile 1 or 2; mode 1. With an
// ICE multimedia session (its handle) the session's ICE media stream is
// made in it and gathers from localAddresses; without one the sockets are
// opened on localAddresses (the first flagged default, else the first) and
// localRtcpAddresses.
JexRtpSession* JexRtpSessionConstructFull(
    JexRtpSession* session, uint32_t profile, uint32_t mode,
    JexRtpSessionReceiveHookFunc receiveHook, JexRtpSessionRtpReceivedFunc rtpReceived,
    JexRtpSessionRtcpEventFunc rtcpEvent, JexRtpSessionTransportErrorFunc transportError,
    JexRtpSessionCryptoEventFunc cryptoEvent, JexRtpSessionGatheringProgressFunc gatheringProgress,
    JexRtpSessionConnectivityFunc connectivity, JexTimerManager* timerManager,
    JexTime feedbackInterval, uint8_t reducedSize, JexCryptoPlugIn* const* cryptoPlugIn,
    const JexString* name, uint64_t sessionBandwidth,
    const JexVector<JexTransportAddress>* localAddresses,
    const JexVector<JexTransportAddress>* localRtcpAddresses, const JexSharedPtr* iceSession,
    const JexConnection* localDescription, const JexConnection* remoteDescription,
    const JexRtpSessionRateMeter* receiveRate, void* owner, JexAllocator* allocator);
void JexRtpSessionDestruct(JexRtpSession* session);
// For an owner whose last release comes inside one of the session's own
// callbacks (a connectivity failure that tears the connection down): when
// the calling thread is inside a callback of the session, run(argument) is
// kept and called once that callback has returned and the session has
// given back its guard, so that the session's storage may go in it; true.
// False (nothing kept) outside the session's callbacks, or when something
// is kept already: the caller then runs it itself.
bool JexRtpSessionDeferUntilCallbacksReturn(JexRtpSession* session, void (*run)(void*),
                                            void* argument);
// Sets the optional media-path callback (NULL: none), before the start.
void JexRtpSessionSetMediaPathCallback(JexRtpSession* session, JexRtpSessionMediaPathFunc f);
// Sets the optional callback told why keys failed (NULL: none), before the start.
void JexRtpSessionSetKeysFailedCallback(JexRtpSession* session, JexRtpSessionKeysFailedFunc f);
// Why the crypto session's keys last failed or were lost since the start,
// into out; false (out as it was) when they have not.
bool JexRtpSessionGetCryptoFailure(JexRtpSession* session, JexCryptoFailure* out);
// A started ICE session's local restart on the interfaces it has: a new
// generation (its handle into *iceHandle when given) gathers while the
// one in use, if any, carries media until the new one connects. *ready
// when gathering completed inside the call. False (logged) without ICE,
// before the start, or when the restart fails.
bool JexRtpSessionRestartIce(JexRtpSession* session, JexSharedPtr* iceHandle, bool* ready);

// Starts the sockets (or a new ICE generation, whose handle is stored in
// *iceHandle when given, and its gathering) and opens the callback guard; a
// failed socket start leaves its state 0 without failing. False when the
// description cannot be taken or the crypto session cannot be made (the
// session stays started), or when ICE cannot start (then not started).
bool JexRtpSessionStart(JexRtpSession* session, const JexConnection* localDescription,
                        const JexConnection* remoteDescription, void* cryptoToken,
                        JexSharedPtr* iceHandle, bool* ready);
// Goodbye for every local source, guard closed, connections closed,
// sockets stopped. reason may be null.
void JexRtpSessionStop(JexRtpSession* session, const char* reason);
// Connects to the remote side. False (logged) when stopped, on a mux
// mismatch, without RTCP addresses when RTCP is not multiplexed, or when a
// connection cannot be made (the previous connections are then kept).
bool JexRtpSessionSetDestinations(JexRtpSession* session,
                                  const JexVector<JexTransportAddress>* remoteAddresses,
                                  const JexVector<JexTransportAddress>* remoteRtcpAddresses,
                                  const JexConnection* remoteDescription, int32_t iceRole,
                                  JexSharedPtr* iceHandle, bool* gatheringComplete,
                                  bool* connected);
// Re-opens the sockets on new local addresses; false with the old ones kept.
// With ICE: false (logged), the stream's interfaces are fixed.
bool JexRtpSessionSetInterfaces(JexRtpSession* session,
                                const JexVector<JexTransportAddress>* localAddresses,
                                const JexVector<JexTransportAddress>* localRtcpAddresses,
                                JexSharedPtr* iceHandle, bool* ready);
// With ICE, once started: moves the media off local addresses that went
// away onto the ones left within the ICE generation in use
// (JexIceMediaStreamFailOver; *outcome one of its JEX_ICE_FAILOVER_*).
// Without ICE or before the start, *outcome is JEX_ICE_FAILOVER_NONE.
// False when the addresses cannot be taken.
bool JexRtpSessionFailOver(JexRtpSession* session,
                           const JexVector<JexTransportAddress>* localAddresses,
                           int32_t* outcome);
bool JexRtpSessionUpdateLocalDescription(JexRtpSession* session, const JexConnection* description);
bool JexRtpSessionFillCryptoDescription(JexRtpSession* session, JexConnection* description);
bool JexRtpSessionGetReceiveBufferSize(JexRtpSession* session, uint32_t* size);
bool JexRtpSessionGetSendBufferSize(JexRtpSession* session, uint32_t* size);
bool JexRtpSessionSetReceiveBufferSize(JexRtpSession* session, uint32_t size);
bool JexRtpSessionSetSendBufferSize(JexRtpSession* session, uint32_t size);
bool JexRtpSessionSetRtpPrecedence(JexRtpSession* session, int32_t value);
bool JexRtpSessionSetRtcpPrecedence(JexRtpSession* session, int32_t value);
// The local address of the RTP (component 1) or RTCP (2) socket, with ICE
// of the component's selected pair; false without one.
// The form media leaves in (address family and relay of the path it takes,
// the SRTP trailer), read without the lock; never fails.
void JexRtpSessionGetWireForm(const JexRtpSession* session, JexWireForm* out);
bool JexRtpSessionGetLocalAddress(JexRtpSession* session, uint32_t component,
                                  JexTransportAddress* address);
void* JexRtpSessionGetOwner(const JexRtpSession* session);
JexRtcpSession* JexRtpSessionGetRtcpSession(JexRtpSession* session);

// Data path. Sends one RTP packet: header, payload and the packet's padding.
// sampleTime: wall-clock ns since 1970, INT64_MAX when unknown. False when
// the header is longer than the send header buffer (logged, nothing sent),
// without a connection, or when the send fails (transport-error callback).
bool JexRtpSessionSendRtp(JexRtpSession* session, const JexRtpPacket* packet, const void* payload,
                          JexSizeT payloadLength, JexTime sampleTime);

// Transport receiver entries (the listener table given to every socket).
void* JexRtpSessionOnNewConnection(JexTransportReceiver receiver, JexTransportSocket* socket,
                                   JexTransportConnection connection, JexTransportPlugIn** plugIn);
void JexRtpSessionOnSocketStarted(JexTransportReceiver receiver, JexTransportSocket* socket,
                                  bool success, JexSocketStatus status);
void JexRtpSessionOnConnectionConnected(JexTransportReceiver receiver,
                                        JexTransportConnection connection, void* userData,
                                        bool success, JexSocketStatus status);
void JexRtpSessionOnConnectionClosed(JexTransportReceiver receiver,
                                     JexTransportConnection connection, void* userData,
                                     JexSocketStatus status);
void JexRtpSessionProcessData(JexTransportReceiver receiver, JexTransportConnection connection,
                              void* userData, const uint8_t* data, JexSizeT length, bool complete,
                              const JexSocketPacketInfo* packetInfo);
void JexRtpSessionProcessPacket(JexTransportReceiver receiver, JexTransportSocket* socket,
                                const uint8_t* data, JexSizeT length, JexTransportPlugIn** plugIn,
                                const JexTransportAddress* source,
                                const JexSocketPacketInfo* packetInfo);

// ICE stream callbacks (user data: the session).
void JexRtpSessionOnIcePacketReceived(JexIceMediaStream* stream, uint32_t component,
                                      const uint8_t* data, JexSizeT length,
                                      const JexTransportAddress* source,
                                      const JexSocketPacketInfo* packetInfo);
void JexRtpSessionOnIceComponentClosed(JexIceMediaStream* stream, uint32_t component);
void JexRtpSessionOnIcePathState(JexIceMediaStream* stream, uint32_t component, bool answering);
void JexRtpSessionOnIceAddressGatheringProgress(JexIceMediaStream* stream, bool complete,
                                                bool success, const JexSharedPtr* handle,
                                                void* session);
void JexRtpSessionOnIceConnectivityCheckingComplete(JexIceMediaStream* stream, bool success,
                                                    const JexSharedPtr* handle, void* session);

// Crypto callback entries (the table given to the crypto session).
void JexRtpSessionOnCryptoUp(JexCryptoCallbacks* const* callbacks);
void JexRtpSessionOnCryptoDown(JexCryptoCallbacks* const* callbacks, const JexCryptoFailure* failure);
void JexRtpSessionCryptoSendPacket(JexCryptoCallbacks* const* callbacks,
                                   const JexDataBuffer* buffer, uint32_t component);
void JexRtpSessionOnCryptoEvent(JexCryptoCallbacks* const* callbacks, int32_t value);

}  // extern "C"

#endif
