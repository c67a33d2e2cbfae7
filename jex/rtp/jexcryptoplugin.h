// The crypto plug-in interface of the RTP session: the plug-in table that
// makes crypto sessions, the operation table of a crypto session, and the
// callback table through which a crypto session reaches its RTP session.
//
// Model. A crypto plug-in (SDES-keyed SRTP, DTLS-SRTP, or a test plug-in)
// is an object whose first member points to its JexCryptoPlugIn table. The
// RTP session asks it whether a media description calls for it and, if so,
// has it construct one crypto session, which the RTP session owns until its
// own destruct. A crypto session is any record whose first member points to
// its JexCryptoSessionOps table. It protects what the RTP session sends and
// hands protected bytes back through the callback table's send entry; it
// unprotects what the RTP session receives and delivers the clear packets
// through the deliver entries. Component numbers: 1 RTP, 2 RTCP.
//
// Threads. Operations are called from the RTP session's owner thread, its
// sending thread (with the session's main lock held) and its receive
// threads (with no session lock held). Callbacks may come from any thread;
// the RTP session takes its own locks inside them.
#ifndef JEX_RTP_JEXCRYPTOPLUGIN_H
#define JEX_RTP_JEXCRYPTOPLUGIN_H

#include "jex/os/jexdatabuffer.h"
#include "jex/rtp/jexarrivaltracker.h"
#include "jex/transport/jextransport.h"

struct JexConnection;
struct JexTransportAddress;
struct JexCryptoCallbacks;
struct JexCryptoSessionOps;

// A crypto session: its first member points to its operation table.
struct JexCryptoSession {
  const JexCryptoSessionOps* ops;
};

// Why a crypto session's keys failed or were lost, as keysLost hands it to
// the owner: the kind an application can tell apart (a dead peer from a
// wrong certificate), the code that comes with it and what went wrong in
// words (OpenSSL's reason, the alert's name, the bound passed).
typedef int32_t JexCryptoFailureKind;
#define JEX_CRYPTOFAILURE_Unknown 0              // no reason given
#define JEX_CRYPTOFAILURE_HandshakeTimeout 1     // not complete in time: a silent or dead peer
#define JEX_CRYPTOFAILURE_CookieExchange 2       // the server asked for cookies without end
#define JEX_CRYPTOFAILURE_FingerprintMismatch 3  // the peer's certificate is not the one announced
#define JEX_CRYPTOFAILURE_PeerAlert 4            // the peer ended it with an alert (code: the alert)
#define JEX_CRYPTOFAILURE_HandshakeError 5       // it failed here (code: OpenSSL's packed error)
#define JEX_CRYPTOFAILURE_KeySetup 6             // no SRTP keys from it (profile, export, libsrtp status)
#define JEX_CRYPTOFAILURE_NotStarted 7           // keying could not begin (no agreed role or method)
#define JEX_CRYPTOFAILURE_TEXT 160
struct JexCryptoFailure {
  JexCryptoFailureKind kind;
  uint32_t code;                      // the alert, OpenSSL's packed error or a libsrtp status; 0 none
  char text[JEX_CRYPTOFAILURE_TEXT];  // NUL-terminated, cut at the size
};
extern "C" {
// "handshake-timeout", "cookie-exchange", "fingerprint-mismatch",
// "peer-alert", "handshake-error", "key-setup", "not-started"; "unknown"
// for any other kind.
const char* JexCryptoFailureKindGetName(JexCryptoFailureKind kind);
// Fills a failure record: the kind, the code and the formatted text.
void JexCryptoFailureSet(JexCryptoFailure* failure, JexCryptoFailureKind kind, uint32_t code,
                         const char* format, ...) __attribute__((format(printf, 4, 5)));
}  // extern "C"

// The callback table that an RTP session hands to its crypto session. The
// crypto session passes back the pointer it was given (the RTP session's
// member that holds the table).
typedef void (*JexCryptoKeysFunc)(JexCryptoCallbacks* const* callbacks);
// Keys failed or lost, and why (never null).
typedef void (*JexCryptoKeysLostFunc)(JexCryptoCallbacks* const* callbacks,
                                      const JexCryptoFailure* failure);
typedef void (*JexCryptoSendPacketFunc)(JexCryptoCallbacks* const* callbacks,
                                        const JexDataBuffer* buffer, uint32_t component);
typedef void (*JexCryptoDeliverFunc)(JexCryptoCallbacks* const* callbacks,
                                     const JexDataBuffer* buffer, const JexTransportAddress* source,
                                     const JexTransportReceiveTime* receiveTime);
typedef void (*JexCryptoEventFunc)(JexCryptoCallbacks* const* callbacks, int32_t value);

struct JexCryptoCallbacks {
  JexCryptoKeysFunc keysEstablished;   // 0
  JexCryptoKeysLostFunc keysLost;      // 1: lost or failed, with the reason
  JexCryptoSendPacketFunc sendPacket;  // 2: a protected packet for the wire
  JexCryptoDeliverFunc deliverRtp;     // 3: a clear RTP packet
  JexCryptoDeliverFunc deliverRtcp;    // 4: a clear RTCP compound
  JexCryptoKeysFunc reserved;          // 5: no operation
  JexCryptoEventFunc event;            // 6: relayed to the owner
};

// Operations of a crypto session, in slot order.
struct JexCryptoSessionOps {
  // 0: begins key agreement (a pre-keyed session reports keysEstablished at once).
  bool (*start)(JexCryptoSession* session);
  // 1-3: descriptions; false when the description does not fit the session.
  bool (*setLocalConnection)(JexCryptoSession* session, const JexConnection* local);
  bool (*fillLocalCryptoDescription)(JexCryptoSession* session, JexConnection* description);
  bool (*setRemoteConnection)(JexCryptoSession* session, const JexConnection* remote);
  // 4-6: sources.
  bool (*newLocalSource)(JexCryptoSession* session, uint32_t ssrc);
  void (*removeLocalSource)(JexCryptoSession* session, uint32_t ssrc);
  void (*removeRemoteSource)(JexCryptoSession* session, uint32_t ssrc);
  // 7, 8: protect and hand to sendPacket; false when nothing was sent.
  bool (*protectRtp)(JexCryptoSession* session, const JexSocketBuffer* buffers, JexSizeT count);
  bool (*protectRtcp)(JexCryptoSession* session, const uint8_t* data, JexSizeT length);
  // 9: classifies (component 2, or its own mux rule), unprotects and
  // delivers; false when the packet was dropped.
  bool (*receive)(JexCryptoSession* session, const JexDataBuffer* buffer, uint32_t component,
                  const JexTransportAddress* source, const JexTransportReceiveTime* receiveTime);
  // 10
  void (*stop)(JexCryptoSession* session);
};

// The plug-in table; the RTP session uses slots 3 to 5, the media session
// that starts it slots 1 and 2 (the shared-data handle it makes is the
// token every session of that media session is constructed with).
typedef void (*JexCryptoPlugInReservedFunc)(void);
struct JexCryptoPlugIn {
  // 0: releases what the plug-in object owns.
  void (*destruct)(JexCryptoPlugIn* const* plugIn);
  // 1: an opaque handle shared by the sessions of one media session, or
  // null on failure (callers pass 0).
  void* (*createSharedData)(JexCryptoPlugIn* const* plugIn, int32_t unused);
  // 2
  void (*releaseSharedData)(JexCryptoPlugIn* const* plugIn, void* handle);
  // 3: null when the token is not the plug-in's or memory runs out.
  JexCryptoSession* (*constructSession)(JexCryptoPlugIn* const* plugIn,
                                        JexCryptoCallbacks* const* callbacks, const char* name,
                                        void* token);
  // 4
  void (*destructSession)(JexCryptoPlugIn* const* plugIn, JexCryptoSession* session);
  // 5: whether the description's RTP or RTCP component carries crypto descriptions.
  bool (*applies)(JexCryptoPlugIn* const* plugIn, const JexConnection* description);
  // 6: no operation.
  JexCryptoPlugInReservedFunc reserved6;
};

// The callback table of a crypto session, under its other name.
typedef JexCryptoCallbacks JexCryptoSessionCallbacks;

#endif
