// A remote entity: one peer of a protocol stack, known by its URI. It owns
// the connections to the peer (one outbound, one inbound, and at most one
// inbound candidate waiting to prove itself) or a tunnel, the envelope that
// wraps outgoing text, the batch of outgoing messages being written with a
// queue of further batches, and the transaction manager that pairs requests
// with responses.
//
// Lifecycle. Made and kept by its stack (jexprotocolstack.h), reference
// counted: GetRemote* hands out references, JexRemoteEntityRelease gives
// one back; the last one sends the entity to the stack's delete thread,
// where it is stopped (connections closed, transactions ended) and
// destructed. Open transactions hold a reference of their own.
//
// Sending. Messages of one entity leave in the order they are sent. While
// the outbound connection is connecting they wait in the pending batch (one
// envelope); while a flush or a request handler runs, other messages wait in
// the queue and leave with the next flush; a request handler's own response
// leaves at once. With no path at all a send fails at once.
//
// Identity. An accepted connection that names a peer whose inbound
// connection is alive does not replace it at once: it becomes the entity's
// candidate, whose requests are answered on it, and replaces the old
// connection only when the owner confirms that the peer completed its
// registration on it (JexRemoteEntityConfirmInbound), or when the old one
// closes. A candidate that is never confirmed is closed like any silent
// connection.
//
// Threads and locks: see the lock order in jexprotocolstack.h. The entity
// lock guards every member except the reference count and the connections'
// states (stack lock). Request handlers, completion callbacks and
// transaction operations run without the entity lock.
#ifndef JEX_PROTOCOLSTACK_JEXREMOTEENTITY_H
#define JEX_PROTOCOLSTACK_JEXREMOTEENTITY_H

#include "jex/protocolstack/jexprotocolstack.h"
#include "jex/protocolstack/jextransactionmanager.h"

// The interface of every message handed to or received from a remote
// entity: a record whose first member points to this table.
struct JexStackMessage;
typedef bool (*JexStackMessageSerializeFunc)(JexStackMessage** message, JexString* output);
typedef void (*JexStackMessageSetTransactionIdFunc)(JexStackMessage** message, uint32_t id,
                                                    JexTransaction* transaction);
typedef uint32_t (*JexStackMessageGetTransactionIdFunc)(JexStackMessage** message);
struct JexStackMessage {
  JexStackMessageSerializeFunc serialize;                // 0: appends the XML text
  JexStackMessageSetTransactionIdFunc setTransactionId;  // 1
  JexStackMessageGetTransactionIdFunc getTransactionId;  // 2
};

// Outgoing text that leaves in one write, with the transactions whose
// messages it carries (one reference each).
struct JexStackBatch {
  JexString text;
  JexVector<JexVoidPtr> transactions;
  bool secureOnly;  // carries secrets: written only on a secure connection
};

// Send states.
#define JEX_REMOTEENTITY_SEND_NONE 0
#define JEX_REMOTEENTITY_SEND_READY 1
#define JEX_REMOTEENTITY_SEND_CONNECTING 2

struct JexRemoteEntity {
  JexCriticalSection lock;
  JexString remoteUri;  // the key in the stack's map
  JexString localUri;   // this endpoint's URI as used with the peer
  JexString prefix;     // the envelope
  JexString suffix;
  JexStackBatch pending;
  JexStackBatch** queue;  // ring of queued batches, oldest first
  JexSizeT queueCapacity;
  JexSizeT queueHead;
  JexSizeT queueCount;
  int32_t sendState;       // JEX_REMOTEENTITY_SEND_*
  int32_t outboundStatus;  // 0 none, 1 connected, 2 connecting
  int32_t inboundPresent;
  bool batching;  // the envelope is not empty
  bool flushing;
  JexTransaction* requestInProgress;
  const JexTransactionTimeouts* timeouts;  // of the transport or tunnel record
  JexTransactionManager transactions;
  bool hasAddress;
  JexTransportAddress address;
  int32_t references;  // atomic; changes that may reach zero under the stack lock
  bool stopped;
  uint32_t nextTransactionId;
  JexTransportPlugIn** transport;      // null for a tunnel entity
  JexTransportSocket* listenerSocket;  // null for a tunnel entity
  JexStackConnection* outbound;        // owned
  JexStackConnection* inbound;         // owned
  JexStackConnection* candidate;       // owned by the stack's new-connection list
  JexStackTunnel** tunnel;             // owned
  const char* localName;               // the listener's or tunnel's name; not owned
  JexProtocolStack* stack;
  void* ownerData;  // free for the owner
  JexAllocator* allocator;
};

// Completion of a request: the response, or null for a time-out, a send
// failure or shutdown.
typedef JexTransactionCallback JexRemoteEntityCallback;

// ---------------------------------------------------------------------------
// For owners

// Sends a request; its outcome comes through the callback, exactly once.
// The transaction (not a reference) or null when the request failed before
// it was under way: it could not be written, or it ended while the send was
// still booking its write (the entity stopped, or its tunnel reported the
// batch undelivered). No callback then.
JexTransaction* JexRemoteEntitySendRequest(JexRemoteEntity* remote, JexStackMessage** message,
                                           JexRemoteEntityCallback callback, void* data);
// As JexRemoteEntitySendRequest for a request that carries secrets (login
// credentials): its batch is written only on a connection that reports
// itself secure; on any other it fails (logged) and so does the request.
JexTransaction* JexRemoteEntitySendSecureRequest(JexRemoteEntity* remote, JexStackMessage** message,
                                                 JexRemoteEntityCallback callback, void* data);
// Answers a received request and consumes the handler's reference on its
// transaction. A null message completes it without an answer. False when
// the answer could not be written.
bool JexRemoteEntitySendResponse(JexRemoteEntity* remote, JexStackMessage** message,
                                 JexTransaction* transaction);
// Text outside any transaction. False when it could not be written.
bool JexRemoteEntitySendMessage(JexRemoteEntity* remote, const JexString* text);
// Called from the owner's message processing for each request and response.
void JexRemoteEntityProcessRequest(JexRemoteEntity* remote, JexStackMessage** message);
void JexRemoteEntityProcessResponse(JexRemoteEntity* remote, JexStackMessage** message);
// The peer told which URI it uses for this endpoint.
void JexRemoteEntityUpdateSourceUri(JexRemoteEntity* remote, const JexString* uri);
void JexRemoteEntityAppendToLocalUri(JexRemoteEntity* remote, const char* text);
// Whether the connection in use reports itself secure (TLS); false for a
// tunnel and for connections that cannot tell.
bool JexRemoteEntityHasSecureConnection(JexRemoteEntity* remote);
void JexRemoteEntityDropOutboundConnection(JexRemoteEntity* remote);
// A tunnel's report on one Send: every transaction's reference is dropped
// (failed first when not delivered) and the vector freed.
void JexRemoteEntityTunnelSendComplete(JexRemoteEntity* remote, bool delivered,
                                       JexVector<JexVoidPtr>* transactions);
// The answer to this received request completes the peer's registration:
// when the request came in on a candidate connection and the answer is
// written on it, the candidate replaces the old inbound connection (logged).
// Call before JexRemoteEntitySendResponse, while holding the reference.
void JexRemoteEntityConfirmInbound(JexRemoteEntity* remote, JexTransaction* transaction);
// Whether the entity has a candidate connection waiting for confirmation.
bool JexRemoteEntityHasCandidate(JexRemoteEntity* remote);
const char* JexRemoteEntityGetUri(const JexRemoteEntity* remote);
void JexRemoteEntityAddReference(JexRemoteEntity* remote);
void JexRemoteEntityRelease(JexRemoteEntity* remote);
void JexRemoteEntityGetStatistics(JexRemoteEntity* remote, JexTransactionStatistics* out);
// Logs the statistics at INFO in "JexProtocolStackStats".
void JexRemoteEntityLogStatistics(JexRemoteEntity* remote);
int32_t JexRemoteEntityGetSendState(JexRemoteEntity* remote);

// ---------------------------------------------------------------------------
// For the stack

JexRemoteEntity* JexRemoteEntityConstruct(JexRemoteEntity* remote, const char* uri,
                                          const char* localName,
                                          const JexTransactionTimeouts* timeouts,
                                          JexTransportPlugIn** transport,
                                          JexTransportSocket* listenerSocket,
                                          const JexTransportAddress* address,
                                          JexProtocolStack* stack);
void JexRemoteEntityDestruct(JexRemoteEntity* remote);
// Closes the connections and ends every open transaction.
void JexRemoteEntityStop_(JexRemoteEntity* remote);
// Count changes (stack lock held); the removal is true at zero.
void JexRemoteEntityAddReference_(JexRemoteEntity* remote);
bool JexRemoteEntityRemoveReference_(JexRemoteEntity* remote);
// One more reference for a caller that holds one already: no lock needed.
void JexRemoteEntityAddReferenceHeld_(JexRemoteEntity* remote);
// Gives back such a reference while another one is still held (it is never
// the last): no lock needed, so it may be done under the entity's lock.
void JexRemoteEntityReleaseHeld_(JexRemoteEntity* remote);
// Makes the connection the inbound one; returns the previous one, which
// the caller destroys.
JexStackConnection* JexRemoteEntityAttachInbound(JexRemoteEntity* remote,
                                                 JexStackConnection* connection);
// Forgets the connection when it is the outbound or inbound one and returns
// it (the caller destroys it); null otherwise.
JexStackConnection* JexRemoteEntityDetachConnection(JexRemoteEntity* remote,
                                                    JexStackConnection* connection);
void JexRemoteEntityOnConnectComplete(JexRemoteEntity* remote, JexStackConnection* connection,
                                      bool success);
void JexRemoteEntitySetAddress(JexRemoteEntity* remote, const JexTransportAddress* address);
void JexRemoteEntitySetTunnel(JexRemoteEntity* remote, JexStackTunnel** tunnel);
// The stream's delivery of one message: received requests remember the
// connection they came on, so that a candidate's registration is answered
// on it. Set around the owner's ProcessMessage on the receiving thread.
void JexRemoteEntitySetReceivingConnection_(JexStackConnection* connection);

#endif
