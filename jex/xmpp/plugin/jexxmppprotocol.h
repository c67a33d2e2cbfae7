// The XMPP stream protocol of the signalling stack: the message format the
// protocol stack reads each XMPP connection with. One stream per transport
// connection reads the bytes as one XML stream (a TCP stream's
// "stream:stream" or the WebSocket framing's "open" and "close", in
// jabber:client or jabber:component:accept) and hands each element on: iq
// stanzas to the remote entity's request and response machinery, the rest
// to the owner of the connection's remote entity.
//
// Model. The owner (the signalling connection) sets the remote entity's
// ownerData to a record whose first member points to its
// JexXmppProtocolOwnerOps; every handler takes a reference on the entity
// for the call, so the owner may not release it from inside. Streams are
// created by the stack (JexStackProtocol slot 1) and used only from the
// socket-loop thread of their connection; owner operations run there,
// inside ProcessData, one element at a time. When the stream is destroyed
// (the connection went away) while it still has a remote entity, the
// owner's onConnectionLost runs.
//
// After TLS "proceed" the connection must become secure: the transport's
// setSecure operation upgrades it, and a transport that cannot (no such
// operation, or it fails) has the connection closed rather than continuing
// in the clear. After SASL "success" and TLS "proceed" the reader starts a
// new stream.
//
// An accepting stream (a connection a listener took) answers the peer's
// stream header or "open" with its own and a "features" offering PLAIN,
// and answers STARTTLS and "auth", which it cannot perform, with a failure
// element.
//
// A get or set iq that the bindings cannot read (the reader skipped it) is
// answered with the error bad-request, never left without an answer.
//
// Bounds: those of the stream reader (jexxmppstreamparser.h). A stream that
// is no longer XML is logged once and closed with a stream error.
#ifndef JEX_XMPP_PLUGIN_JEXXMPPPROTOCOL_H
#define JEX_XMPP_PLUGIN_JEXXMPPPROTOCOL_H

#include "jex/protocolstack/jexprotocolstack.h"
#include "jex/protocolstack/jexremoteentity.h"
#include "jex/xmpp/plugin/jexxmpplogredaction.h"
#include "jex/xmpp/plugin/jexxmppstanza_gen.h"
#include "jex/xmpp/plugin/jexxmppstreamparser.h"

// What the owner of a connection's remote entity is told. Element handles
// are valid for the call (take a reference to keep one). Any slot may be
// null.
struct JexXmppProtocolOwnerOps {
  // A TCP stream's header, or the framing "open" (its attributes in the
  // same record, ns the framing namespace).
  void (*processStreamHeader)(void* owner, const JexXmppStreamHeader* header);
  void (*processOpen)(void* owner, const JexXmppStreamHeader* open);
  void (*processFeatures)(void* owner, const JexSharedPtr* features);
  // The connection is secure now; the owner sends a new stream header.
  void (*processTlsProceed)(void* owner);
  void (*processTlsFailure)(void* owner);
  void (*processSaslChallenge)(void* owner, const JexSharedPtr* challenge);
  // The reader has started a new stream; the owner checks and opens it.
  void (*processSaslSuccess)(void* owner, const JexSharedPtr* success);
  void (*processSaslFailure)(void* owner, const JexSharedPtr* failure);
  void (*processHandshake)(void* owner);
  void (*processMessage)(void* owner, const JexSharedPtr* message);
  void (*processPresence)(void* owner, const JexSharedPtr* presence);
  // The stream ended: a stream error element, or null for an end tag or
  // "close".
  void (*onStreamClosed)(void* owner, const JexSharedPtr* error);
  void (*onConnectionLost)(void* owner);
  // A received get or set iq and the result reply the stack made for it;
  // the owner may fill the reply's payload or set an error on it.
  void (*processIqRequest)(void* owner, const JexSharedPtr* request, JexSharedPtr* reply);
  // Every stanza read (message, presence, iq, one the bindings skipped
  // too), before it is handled: stream management counts them.
  void (*stanzaReceived)(void* owner);
  // A stream management element (urn:xmpp:sm:3): "enabled", "resumed",
  // "failed", "r" or "a".
  void (*processStreamManagement)(void* owner, const char* name, const JexSharedPtr* element);
  // Writes the stack's answer to a received request (sendResponse) or a
  // stanza the stream writes itself (sendStanza: the answer to a request
  // it could not read), so that the owner counts them with its own;
  // without them the stack and the stream write these unseen.
  bool (*sendResponse)(void* owner, JexStackMessage** message, JexTransaction* transaction);
  bool (*sendStanza)(void* owner, const JexString* text);
};

// The record a remote entity's ownerData points to.
struct JexXmppProtocolOwner {
  const JexXmppProtocolOwnerOps* ops;
  bool component;  // a component stream: iqs are written in jabber:component:accept
};

// The request counter the stream numbers received requests with.
typedef uint32_t (*JexXmppProtocolNextRequestFunc)(void* context);

// The protocol record (one per signalling stack).
struct JexXmppProtocol {
  JexStackProtocol* table;
  JexXmppProtocolNextRequestFunc nextRequest;  // may be null: numbers count from 1
  void* context;
  uint32_t requestCount;  // used without nextRequest (atomic)
  JexAllocator* allocator;
};

// One stream per transport connection.
struct JexXmppProtocolStream {
  JexStackStream* table;
  JexXmppStreamParser reader;
  JexString receiveLog;  // received text not yet logged, while RECEIVED is on
  JexXmppLogRedaction receiveRedaction;  // where the receive log stands in secrets
  JexStackConnection* connection;
  JexXmppProtocol* protocol;
  bool initiating;            // this side opened the connection
  bool closed;                // the stream failed or was closed; later bytes are dropped
  JexRemoteEntity* accepted;  // an accepting stream's peer entity, one reference
  JexAllocator* allocator;
};

// An iq handed to the remote entity: a request carries the local sequence
// number (received) or gets the transaction id as its "id" (sent); a
// response gives its transaction id read from the "id" and keeps its "id"
// when sent.
struct JexXmppRequest {
  JexStackMessage* table;
  const JexSharedPtr* iq;
  uint32_t sequence;
  bool component;  // written in jabber:component:accept (false when constructed)
};
struct JexXmppResponse {
  JexStackMessage* table;
  const JexSharedPtr* iq;
  bool component;
};

// Fills the protocol record; cannot fail.
JexXmppProtocol* JexXmppProtocolPlugInInit(JexXmppProtocol* protocol,
                                           JexXmppProtocolNextRequestFunc nextRequest,
                                           void* context, JexAllocator* allocator);
inline JexStackProtocol** JexXmppProtocolGetStackProtocol(JexXmppProtocol* protocol) {
  return &protocol->table;
}

// The stack's operations (JexStackProtocol slot 1 and the stream's table).
// Create gives null when memory runs out (the stack fails the connection).
JexStackStream** JexXmppProtocolCreate(JexStackProtocol** protocol, JexStackConnection* connection,
                                       JexRemoteEntity* remote);
void JexXmppProtocolDestroy(JexStackStream** stream);
// Builds a stream in caller storage (Create's work); null, nothing left
// built, when memory runs out.
JexXmppProtocolStream* JexXmppProtocolConstruct(JexXmppProtocolStream* stream,
                                                JexStackConnection* connection, bool initiating,
                                                JexXmppProtocol* protocol, JexAllocator* allocator);
void JexXmppProtocolStreamProcessData(JexStackStream** stream, JexTransportPlugIn** transport,
                                      bool final, const uint8_t* bytes, JexSizeT length);
bool JexXmppProtocolStreamSend(JexStackStream** stream, JexTransportConnection socket,
                               JexTransportPlugIn** transport, const char* text, JexSizeT length);

// Asks the reader for a new stream, as after STARTTLS or authentication.
void JexXmppProtocolRestartStream(JexXmppProtocolStream* stream);

// The request and response wrappers' construction over a received iq.
JexXmppRequest* JexXmppRequestConstruct(JexXmppRequest* r, const JexSharedPtr* iq,
                                        uint32_t sequence);
JexXmppResponse* JexXmppResponseConstruct(JexXmppResponse* r, const JexSharedPtr* iq);
// An iq's "id" read as an unsigned decimal number: 0 when absent, not a
// number or beyond 32 bits.
uint32_t JexXmppIqGetTransactionId(const JexSharedPtr* iq);

// The text of a stanza error: its text element, else the condition's name
// ("badRequest", "itemNotFound", ...), else "unknown error".
const char* JexXmppStanzaErrorDescribe(const JexSharedPtr* error);
// As JexXmppStanzaErrorDescribe for a stream error.
const char* JexXmppStreamErrorDescribe(const JexSharedPtr* error);

#endif
