// The XMPP signalling connection: the one stream an XMPP service keeps
// with its server, as a client (jabber:client: STARTTLS when offered, SASL,
// resource binding, session) or as a component (jabber:component:accept
// with the XEP-0114 handshake), over the remote entity of the server in the
// signalling stack's protocol stack (TCP, TLS or WebSocket framing).
//
// Encryption. A client stream whose transport connection is in the clear
// but can be secured in place (the TLS transport's STARTTLS connections)
// goes on only encrypted: it asks for STARTTLS, and a server that does not
// offer it (or a relay that took the offer out) or answers "failure" ends
// the attempt with code 11 before any credentials are sent; a TLS
// handshake that fails after "proceed" ends it with code 11 too. A stream
// over a transport that is secure already (wss, TLS from the first byte)
// passes an offered STARTTLS over, and one over a transport that cannot be
// secured (a plain TCP or "ws" transport its owner chose) ends with code
// 11 when the server offers STARTTLS rather than asking for what cannot
// follow.
//
// States: idle -> negotiating (Connect) -> established (bound, or the
// handshake accepted) -> closing (Disconnect) / closed by peer (the server
// ended the stream) -> ended -> idle. Disconnect while negotiating is
// cancelling. Every attempt ends with one report: listener slot 0 with a
// result code while it had not succeeded, slot 1 with a reason once it had;
// the clean-up then returns the state to idle and the connection may be
// connected again.
//
// Negotiation: one set of features per stream, one authentication per
// stream and none after a success (RFC 6120 6.4.6), one bind per session;
// features that ask for anything else end the stream with a logged reason
// (code 11 while negotiating, reason 4 once established).
//
// Stream management (XEP-0198). A client whose server offers it enables
// it with resumption right after the bind: stanzas are counted both ways,
// the server's <r/> answered with <a h=.../>, an ack asked for after a
// stanza while none is out, and the stanzas not yet acked kept (bounded,
// jexxmppstreammanagement.h). When the transport connection of an
// established, resumable stream goes away (its local address left the
// machine, the peer reset it) the connection does not report it: it opens
// a new transport connection at once (whichever interface now reaches the
// server), signs in on it, resumes the stream with <resume/> and writes
// again what the server had not handled, then is established again with
// nothing told to the listener. Meanwhile (state negotiating, "resuming")
// messages and presences are taken and held to leave after the resumption
// and iqs are refused. A resumption that fails (the server forgot the
// session, offers no stream management on the new stream, the new
// connection fails or 20 s pass) is reported as the lost connection it
// was: listener slot 1 with reason 1, the new stream closed first, so
// that the owner signs in afresh and enters its rooms again.
//
// Interface changes. While established the connection hears of every
// change of the machine's running addresses; its transport connection's
// local address is then checked (and every 200 ms while it stays on no
// running interface, up to a minute): when the address has left the
// machine altogether, the connection is dropped at once (a stream bound to
// an address that is gone only stalls), rather than waiting for its
// pings to go unanswered. A link that goes down while its address stays
// and still reaches the server over another is left alone.
//
// Timers: connect 60 s (the attempt ends with code 4), and, once
// established, keep-alive 300 s (one space), ping 14 s (an XMPP ping to the
// domain) and watchdog 60 s (listener slot 3 when no ping was answered
// since the last tick; the listener decides what to do); close 10 s after a
// stream close is sent (the transport connection is dropped); resume (the
// new stream of a resumption opened off the thread that lost the old one)
// and path (the local address checks).
//
// Threads: the processing operations run on the socket-loop thread of the
// connection (inside the stream protocol), timers on the timer manager's
// threads, the interface changes on the interface manager's, the public
// calls on the caller's. The send lock is held while a stanza is written
// and counted, and is taken before the state lock (a request that fails
// inside its send runs its callback under it; that callback may send
// again, the lock being recursive).
// The state lock guards the state, the bound JID and the flags; the
// listener lock is held around
// every listener call and is taken after the state lock is left. A
// listener may call Connect or Disconnect but not Destruct. The owner
// stops the timers and the signalling stack (so that no socket callback
// still runs) before it destructs the connection.
#ifndef JEX_XMPP_PLUGIN_JEXXMPPSIGNALINGCONNECTION_H
#define JEX_XMPP_PLUGIN_JEXXMPPSIGNALINGCONNECTION_H

#include "jex/os/jexmutex.h"
#include "jex/os/jextimer.h"
#include "jex/protocolstack/jexremoteentity.h"
#include "jex/transport/jexnetworkinterfacemanager.h"
#include "jex/signaling/jexlogincredentials.h"
#include "jex/utils/jexmediaformat.h"
#include "jex/xmpp/plugin/jexxmppcallgate.h"
#include "jex/xmpp/plugin/jexxmppprotocol.h"
#include "jex/xmpp/plugin/jexxmppsaslclient.h"
#include "jex/xmpp/plugin/jexxmppstanzaerror_gen.h"
#include "jex/xmpp/plugin/jexxmppstreammanagement.h"

// Set to a file path, the signed-in user's vCard is published from it.
#define JEX_XMPP_MYVCARD "JEX_XMPP_MYVCARD"

typedef enum JexXmppSignalingConnectionState {
  JEX_XMPPCONNECTIONSTATE_Idle = 0,
  JEX_XMPPCONNECTIONSTATE_Discovering = 1,
  JEX_XMPPCONNECTIONSTATE_Negotiating = 2,
  JEX_XMPPCONNECTIONSTATE_Established = 3,
  JEX_XMPPCONNECTIONSTATE_Cancelling = 4,
  JEX_XMPPCONNECTIONSTATE_Closing = 5,
  JEX_XMPPCONNECTIONSTATE_ClosedByPeer = 6,
  JEX_XMPPCONNECTIONSTATE_Ended = 7
} JexXmppSignalingConnectionState;

// Where the attempt's SASL exchange stands.
#define JEX_XMPPSASLPHASE_None 0
#define JEX_XMPPSASLPHASE_Sent 1
#define JEX_XMPPSASLPHASE_Succeeded 2

// Connect result codes (listener slot 0).
#define JEX_XMPPCONNECT_Success 0
#define JEX_XMPPCONNECT_ConnectionFailed 1
#define JEX_XMPPCONNECT_ConnectionLost 2
#define JEX_XMPPCONNECT_ConnectionTimeout 3
#define JEX_XMPPCONNECT_NoResponse 4
#define JEX_XMPPCONNECT_Terminated 5
#define JEX_XMPPCONNECT_InvalidUser 6
#define JEX_XMPPCONNECT_InvalidPassword 7
#define JEX_XMPPCONNECT_AuthenticationFailed 8
#define JEX_XMPPCONNECT_Conflict 9
#define JEX_XMPPCONNECT_Cancelled 10
#define JEX_XMPPCONNECT_OtherFailure 11
// Disconnect reasons (listener slot 1).
#define JEX_XMPPDISCONNECT_LoggedOut 0
#define JEX_XMPPDISCONNECT_ConnectionLost 1
#define JEX_XMPPDISCONNECT_Terminated 4

struct JexXmppSignalingConnection;
struct JexXmppSignalingConnectionListener;
struct JexXmppSignalingConnectionListenerOps {
  void (*onConnectResult)(JexXmppSignalingConnectionListener* l, JexXmppSignalingConnection* c,
                          int32_t code);
  void (*onDisconnected)(JexXmppSignalingConnectionListener* l, JexXmppSignalingConnection* c,
                         int32_t reason);
  // Tokens the server issued (access then refresh), valid for the call.
  void (*onTokens)(JexXmppSignalingConnectionListener* l, JexXmppSignalingConnection* c,
                   const JexLoginCredentials* tokens, JexSizeT count);
  void (*onWatchdogExpired)(JexXmppSignalingConnectionListener* l, JexXmppSignalingConnection* c);
};
struct JexXmppSignalingConnectionListener {
  const JexXmppSignalingConnectionListenerOps* ops;
};

// What the owning service is told (any slot may be null).
struct JexXmppSignalingConnectionOwnerOps {
  void (*connected)(void* owner);
  void (*presenceReceived)(void* owner, const JexSharedPtr* presence);
  void (*messageReceived)(void* owner, const JexSharedPtr* message);
  // A received get or set iq: fill the result reply or set an error on it.
  void (*iqRequest)(void* owner, const JexSharedPtr* request, JexSharedPtr* reply);
};

#define JEX_XMPPCONNECTION_TIMER_COUNT 8

struct JexXmppSignalingConnection {
  JexXmppProtocolOwner protocolOwner;  // first: the remote entity's ownerData
  // Lock order: sendLock, then stateLock, then the remote entity's lock.
  // sendLock is held while a stanza is written and counted (so that the
  // count follows the order on the wire) and guards sm, resuming and
  // lostOnClose.
  JexCriticalSection sendLock;
  JexCriticalSection stateLock;
  JexCriticalSection listenerLock;
  JexXmppCallGate listenerCalls;  // listener calls are made outside listenerLock
  JexLoginCredentials credentials;  // user rewritten to the normalised bare JID
  JexXmppSaslClient sasl;           // the sign-in's SASL exchange
  bool saslBuilt;
  JexString domain;         // the stream's "to"
  bool component;           // the user JID has no node
  JexString resource;       // asked for in the bind request; empty: the server's choice
  JexString boundJid;       // the full JID bound, or the component JID
  JexRemoteEntity* remote;  // one reference
  bool framing;             // WebSocket framing ("open"/"close")
  // connect, keep-alive, ping, watchdog, close, resume (opens the new
  // stream of a resumption off the thread that lost the old one), path
  // (checks the stream's local address after an interface change), lost
  // (tells a loss the remote entity reported inside one of our sends)
  JexTimer timers[JEX_XMPPCONNECTION_TIMER_COUNT];
  // Writes under way (under sendLock): the remote entity makes a new
  // transport connection inside a send, under its own lock, and reports
  // one that cannot be made at once; such a loss is told from the lost
  // timer, so that the owner never hears of it under the entity's lock.
  uint32_t sending;
  bool lostInSend;
  bool traffic;                                     // a ping was answered since the last ping tick
  bool tlsStarting;  // "proceed" read: TLS is being started in place, no features since
  // Negotiation steps of the attempt (under the state lock): features are
  // taken once per stream, SASL once per stream and never after its
  // success, the bind and session requests once per session; a server
  // that offers anything else has the stream ended with a reason.
  bool featuresSeen;  // on the current stream (a restart clears it)
  uint8_t saslPhase;  // JEX_XMPPSASLPHASE_*
  bool bindSent;
  bool sessionSent;
  bool smOffered;    // the current stream's features offer urn:xmpp:sm:3
  bool resuming;     // negotiating a new stream to resume the session on
  bool lostOnClose;  // a stream closed after a failed resumption: its end is reason 1
  JexXmppStreamManagement sm;
  // Interface changes while established: the stream's local address is
  // checked at once and then every 200 ms while it is on no running
  // interface (its link down); once it has left the machine the
  // connection is dropped, which a resumable stream rides out.
  JexNetworkInterfaceManagerClient pathClient;
  bool pathClientBuilt;
  bool pathWatching;    // pathClient started (under stateLock)
  uint32_t pathChecks;  // checks since the last change (under stateLock)
  JexXmppSignalingConnectionState state;
  JexXmppSignalingConnectionListener* listener;
  const JexXmppSignalingConnectionOwnerOps* ownerOps;
  void* owner;
  JexAllocator* allocator;
};

// A connection over the server's remote entity (one reference taken; its
// ownerData is set to the connection) with the credentials: a user JID
// without a node makes a component of that JID whose domain is the JID
// after its first full stop; an empty user signs in to serverDomain. Does
// not connect. Null, nothing left built, for a JID that does not
// normalise, an empty domain, or no memory.
JexXmppSignalingConnection* JexXmppSignalingConnectionConstruct(
    JexXmppSignalingConnection* c, const JexXmppSignalingConnectionOwnerOps* ownerOps, void* owner,
    JexRemoteEntity* remote, bool framing, const char* serverDomain,
    const JexLoginCredentials* credentials, JexTimerManager* timerManager, JexAllocator* allocator);
void JexXmppSignalingConnectionDestruct(JexXmppSignalingConnection* c);
void JexXmppSignalingConnectionStopTimers(JexXmppSignalingConnection* c);

void JexXmppSignalingConnectionSetListener(JexXmppSignalingConnection* c,
                                           JexXmppSignalingConnectionListener* listener);
// Sets the resource asked for in the bind request (before Connect).
bool JexXmppSignalingConnectionSetResource(JexXmppSignalingConnection* c, const char* resource);
// 0 started, 1 not idle (nothing done), 4 the stream could not be opened.
int32_t JexXmppSignalingConnectionConnect(JexXmppSignalingConnection* c);
// 1 the attempt is being cancelled, 0 the stream is being closed, 2 nothing
// to do.
int32_t JexXmppSignalingConnectionDisconnect(JexXmppSignalingConnection* c);
// A copy of the bound JID while established (false otherwise).
bool JexXmppSignalingConnectionGetBoundJid(JexXmppSignalingConnection* c, JexString* jid);
JexXmppSignalingConnectionState JexXmppSignalingConnectionGetState(JexXmppSignalingConnection* c);

// Sending, only while established; a stanza without "from" gets the bound
// JID. SendIq numbers the iq with its transaction id; the callback gets the
// JexXmppResponse, or null when none came.
JexTransaction* JexXmppSignalingConnectionSendIq(JexXmppSignalingConnection* c, JexSharedPtr* iq,
                                                 JexRemoteEntityCallback callback, void* data);
// Answers a received request: while established the reply (which keeps the
// id the caller gave it) is sent for the transaction; otherwise the
// transaction is completed without an answer. False when nothing was sent.
bool JexXmppSignalingConnectionSendIqReply(JexXmppSignalingConnection* c, const JexSharedPtr* reply,
                                           JexTransaction* transaction);
// An iq of the type to the JID (none for null or empty: the user's own
// account) holding one payload (shared), sent as SendIq sends; null, no callback to come, when it
// could not be built or sent.
JexTransaction* JexXmppSignalingConnectionSendIqPayload(JexXmppSignalingConnection* c,
                                                        JexXmppIqAttrsType type, const char* to,
                                                        const JexSharedPtr* payload,
                                                        JexRemoteEntityCallback callback,
                                                        void* data);
// As SendIqPayload for a caller that keys its own records by the iq's id:
// true with *id = the id the iq went out with, false (no callback to come)
// as SendIqPayload's null. The id is read from the sent message: the
// transaction is not the caller's to read once the send returns, since an
// answer on another thread may already have completed and freed it.
bool JexXmppSignalingConnectionSendIqPayloadForId(JexXmppSignalingConnection* c,
                                                  JexXmppIqAttrsType type, const char* to,
                                                  const JexSharedPtr* payload,
                                                  JexRemoteEntityCallback callback, void* data,
                                                  uint32_t* id);

// What an answer to SendIq holds, read from the response the callback got.
struct JexXmppIqAnswer {
  const JexXmppIqAttrs* attributes;        // null when the iq has none
  const JexXmppIqPayloadRecord* payload;   // the first payload that is not the error, or null
  const JexXmppStanzaErrorElement* error;  // the error's element, or null
};
// False (out cleared) when no answer came.
bool JexXmppIqAnswerRead(const void* response, JexXmppIqAnswer* out);
// The error condition's number (1 bad-request ... 24 unexpected-request in
// RFC 6120's order); 0 without one.
uint32_t JexXmppIqAnswerGetCondition(const JexXmppIqAnswer* answer);

bool JexXmppSignalingConnectionSendMessage(JexXmppSignalingConnection* c, JexSharedPtr* message);
bool JexXmppSignalingConnectionSendPresence(JexXmppSignalingConnection* c, JexSharedPtr* presence);

// Messages of one child to a JID (from: the given JID, or the bound one
// when null or empty), refused (false) unless established or without a
// "to". The element, fecc, capture and photo messages are of type normal;
// the direct room invitation (jabber:x:conference) and the muc#user "x"
// have no type. Each child is shared, not copied.
bool JexXmppSignalingConnectionSendMessageElement(JexXmppSignalingConnection* c,
                                                  const JexXmppMessageItem* element,
                                                  const char* from, const char* to);
bool JexXmppSignalingConnectionSendFecc(JexXmppSignalingConnection* c, const JexSharedPtr* fecc,
                                        const char* from, const char* to);
bool JexXmppSignalingConnectionSendCapture(JexXmppSignalingConnection* c,
                                           const JexSharedPtr* capture, const char* from,
                                           const char* to);
bool JexXmppSignalingConnectionSendConferenceInvite(JexXmppSignalingConnection* c,
                                                    const JexSharedPtr* invitation,
                                                    const char* from, const char* to);
bool JexXmppSignalingConnectionSendMucUser(JexXmppSignalingConnection* c,
                                           const JexSharedPtr* mucUser, const char* from,
                                           const char* to);

// What a capture request produced: status 0 with the frame's encoded image,
// or why there is none (1 invalid, 2 rejected, any other failed).
struct JexXmppPhotoResult {
  int32_t status;
  const void* data;  // the encoded image
  JexSizeT size;
  uint32_t width, height;
  JexMediaFormat format;
  int32_t rotation;  // degrees; written when not 0
  bool mirrored;
  bool hasTime;
  int64_t time;  // nanoseconds since 1970-01-01 UTC; written only with hasTime
};
// A photo message (type normal) answering the request of that id (none
// when null or empty): the image as base64 with its size, format, rotation,
// mirroring and UTC time, or the error text "invalid", "rejected" or
// "failed". False when not established, or a status-0 result has no image.
bool JexXmppSignalingConnectionSendPhoto(JexXmppSignalingConnection* c, const char* to,
                                         const JexString* requestId,
                                         const JexXmppPhotoResult* result);

// Whether the stream's transport connection is secure (TLS or wss): the
// yes-or-no question the client layer asks of a signalling connection.
// False for a tunnel, before a connection exists, and for transports that
// cannot tell.
bool JexXmppSignalingConnectionQueryTransport(JexXmppSignalingConnection* c);

// A peer handle: the two JIDs, as they were when it was made, and the road
// to send conference-control commands to the peer. Reference counted; its
// last release frees it. The connection outlives its handles.
struct JexXmppPeer;
// The end of a command transaction: the CMCP replies the peer gave (null
// when none), whether it failed (no answer, or an error answer) and the
// answer read (null when none came, so an error answer, with its error,
// is told apart from silence; valid during the call).
typedef void (*JexXmppPeerCommandsCallback)(JexXmppPeer* peer, const JexSharedPtr* replies,
                                            JexTransaction* transaction, bool failed,
                                            const JexXmppIqAnswer* answer, void* data);
struct JexXmppPeerOps {
  const char* (*getLocalJid)(JexXmppPeer* peer);  // 0
  const char* (*getPeerJid)(JexXmppPeer* peer);   // 1
  void* reserved;                                 // 2
  JexTransaction* (*sendCommands)(JexXmppPeer* peer, const JexSharedPtr* commands,
                                  JexXmppPeerCommandsCallback callback, void* data);  // 3
};
struct JexXmppPeer {
  JexRefCount ref;
  const JexXmppPeerOps* ops;
  JexString localJid;
  JexString peerJid;
  JexXmppSignalingConnection* connection;
  JexAllocator* allocator;
};
// A handle with one reference for the peer JID; null when out of memory or
// for an empty JID.
JexXmppPeer* JexXmppSignalingConnectionGetPeer(JexXmppSignalingConnection* c, const char* peerJid);
// Sends the CMCP commands element (shared) to the peer in a set iq; the
// handle is kept until the callback has run. A component sends it from the
// handle's local JID (a component answers for every JID of its domain, and
// a peer takes commands only from the JID it talks to). The transaction, or null (no
// callback to come) when it could not be sent.
JexTransaction* JexXmppPeerSendCommands(JexXmppPeer* peer, const JexSharedPtr* commands,
                                        JexXmppPeerCommandsCallback callback, void* data);

// The stream protocol's operations (the owner table the remote entity's
// ownerData leads to).
void JexXmppSignalingConnectionProcessStreamHeader(void* c, const JexXmppStreamHeader* header);
void JexXmppSignalingConnectionProcessOpen(void* c, const JexXmppStreamHeader* open);
void JexXmppSignalingConnectionProcessFeatures(void* c, const JexSharedPtr* features);
void JexXmppSignalingConnectionProcessTlsProceed(void* c);
void JexXmppSignalingConnectionProcessTlsFailure(void* c);
void JexXmppSignalingConnectionProcessSaslChallenge(void* c, const JexSharedPtr* challenge);
void JexXmppSignalingConnectionProcessSaslSuccess(void* c, const JexSharedPtr* success);
void JexXmppSignalingConnectionProcessSaslFailure(void* c, const JexSharedPtr* failure);
void JexXmppSignalingConnectionProcessHandshake(void* c);
void JexXmppSignalingConnectionProcessMessage(void* c, const JexSharedPtr* message);
void JexXmppSignalingConnectionProcessPresence(void* c, const JexSharedPtr* presence);
void JexXmppSignalingConnectionOnStreamClosed(void* c, const JexSharedPtr* error);
void JexXmppSignalingConnectionOnConnectionLost(void* c);
void JexXmppSignalingConnectionProcessIqRequest(void* c, const JexSharedPtr* request,
                                                JexSharedPtr* reply);
void JexXmppSignalingConnectionStanzaReceived(void* c);
void JexXmppSignalingConnectionProcessStreamManagement(void* c, const char* name,
                                                       const JexSharedPtr* element);

// The XEP-0114 handshake text: 40 lower-case hex digits of SHA-1(stream id
// followed by the secret).
void JexXmppComponentHandshake(const char* streamId, const char* secret, char output[41]);

#endif
