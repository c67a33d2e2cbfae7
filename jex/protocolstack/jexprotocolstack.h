// The protocol stack: the request/response signalling engine shared by the
// SCIP plug-in, conference control and the XMPP client. Each owner builds
// one stack with its own protocol (the message format, JexStackProtocol),
// registers transports, opens listener sockets or a tunnel, and starts it.
// The stack keeps one remote entity (jexremoteentity.h) per peer URI, turns
// transport connections into stack connections with a protocol stream,
// routes every received message to the remote entity of its sender, closes
// accepted connections that never name their sender, and deletes released
// remote entities on a thread of its own ("DeleteRemotes").
//
// Lifecycle. Construct (stopped) -> RegisterTransport / AddListener /
// AddTunnel -> Start -> ... -> Stop -> Destruct. A stopped stack ignores
// all socket input for good and is not started again. Remote entities are
// reference counted: GetRemote* hands out a reference that the caller gives
// back with JexRemoteEntityRelease; the last release moves the entity to
// the delete thread, which stops and destructs it.
//
// Threads. Socket callbacks arrive on the socket-loop threads; data of one
// connection arrives in order on one thread. Owners call from their own
// threads. Transaction deadlines and the expiry of silent connections run on
// the timer manager's threads.
//
// Lock order (every path takes them in this order, never the reverse):
//   stack lock -> remote entity lock -> transaction table lock ->
//   transaction lock -> statistics lock.
// A request queued behind others is deferred (its deadline started) before
// the entity lock is released, so that a flush on another thread never
// meets it still new.
// The stack lock guards the remote map, the new-connection list, every
// remote entity's reference count changes that may reach zero, and the
// stack connections' states. A transaction table that gets its first
// transaction adds a reference on its entity without the stack lock (the
// caller holds a reference, so the count cannot reach zero meanwhile).
// Listener, callback and tunnel calls are made without the stack lock,
// except the listener sockets' can-reach queries while a remote is created.
#ifndef JEX_PROTOCOLSTACK_JEXPROTOCOLSTACK_H
#define JEX_PROTOCOLSTACK_JEXPROTOCOLSTACK_H

#include "jex/os/jexallocator.h"
#include "jex/os/jexcallbackguard.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexqueue.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextimer.h"
#include "jex/os/jextimermanager.h"
#include "jex/protocolstack/jextransaction.h"
#include "jex/transport/jextransport.h"
#include "jex/transport/jextransportaddress.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexstring.h"

struct JexProtocolStack;
struct JexRemoteEntity;
struct JexStackConnection;
struct JexStackProtocol;
struct JexStackStream;
struct JexStackTunnel;

// ---------------------------------------------------------------------------
// The protocol interface: what a message format gives the stack.

// A datagram arrived (transport and address given, tunnel context null) or a
// tunnel handed in a message text (length 0: NUL-terminated, no transport).
typedef void (*JexStackProtocolProcessPacketFunc)(JexStackProtocol** protocol, const char* bytes,
                                                  JexSizeT length, JexProtocolStack* stack,
                                                  JexTransportPlugIn** transport,
                                                  const JexTransportAddress* address,
                                                  void* tunnelContext);
// A stream for a new stack connection (remote null for an accepted one).
typedef JexStackStream** (*JexStackProtocolCreateStreamFunc)(JexStackProtocol** protocol,
                                                             JexStackConnection* connection,
                                                             JexRemoteEntity* remote);
// The text that wraps a batch of messages between this endpoint and a peer.
typedef bool (*JexStackProtocolBuildEnvelopeFunc)(JexStackProtocol** protocol,
                                                  const JexString* localUri,
                                                  const JexString* remoteUri, JexString* prefix,
                                                  JexString* suffix);
// The text of a whole message as a log line shows it, its secrets masked;
// output left empty when it cannot grow.
typedef void (*JexStackProtocolRedactFunc)(JexStackProtocol** protocol, const char* text,
                                           JexSizeT length, JexString* output);
struct JexStackProtocol {
  JexStackProtocolProcessPacketFunc processPacket;  // 0
  JexStackProtocolCreateStreamFunc createStream;    // 1
  JexStackProtocolBuildEnvelopeFunc buildEnvelope;  // 2
  JexStackProtocolRedactFunc redact;                // 3: null: JexProtocolStackRedact
};

// A stream cuts the bytes of one connection into messages and writes
// outgoing text. Used only from the socket-loop thread of its connection
// (Send also from senders, serialised by the remote entity's lock).
typedef void (*JexStackStreamDestructFunc)(JexStackStream** stream);
typedef void (*JexStackStreamProcessDataFunc)(JexStackStream** stream,
                                              JexTransportPlugIn** transport, bool final,
                                              const uint8_t* bytes, JexSizeT length);
typedef bool (*JexStackStreamSendFunc)(JexStackStream** stream, JexTransportConnection socket,
                                       JexTransportPlugIn** transport, const char* text,
                                       JexSizeT length);
struct JexStackStream {
  JexStackStreamDestructFunc destruct;        // 0: frees the stream
  JexStackStreamProcessDataFunc processData;  // 1
  JexStackStreamSendFunc send;                // 2
};

// ---------------------------------------------------------------------------
// Stack connections

typedef enum JexStackConnectionState {
  JEX_STACKCONNECTIONSTATE_New = 0,       // accepted, in the new-connection list
  JEX_STACKCONNECTIONSTATE_Attached = 1,  // belongs to a remote entity
  JEX_STACKCONNECTIONSTATE_Detached = 2,  // its remote entity was released
  JEX_STACKCONNECTIONSTATE_Closing = 3    // expired or dropped, being destroyed
} JexStackConnectionState;

struct JexStackConnection {
  JexStackStream** stream;  // owned
  JexStackConnectionState state;
  JexListNode<JexVoidPtr>* newNode;  // node in the new-connection list while New
  JexTime creationTime;              // monotonic
  JexRemoteEntity* remote;           // while Attached; not a counted reference
  JexProtocolStack* stack;
  JexTransportPlugIn** transport;
  JexTransportSocket* listenerSocket;
  JexTransportConnection socket;  // owned through the listener socket
};

// State New, no remote entity, a stream for an accepted connection. Null
// when the stream cannot be made.
JexStackConnection* JexStackConnectionConstructInbound(JexStackConnection* connection,
                                                       JexProtocolStack* stack,
                                                       JexTransportPlugIn** transport,
                                                       JexTransportSocket* listenerSocket,
                                                       JexTransportConnection socket);
// State Attached; opens a connection to the address through the listener
// socket and writes the connect status (1 connected, 2 connecting). Null,
// logged, when no connection or stream can be made.
JexStackConnection* JexStackConnectionConstructOutbound(
    JexStackConnection* connection, JexProtocolStack* stack, JexTransportPlugIn** transport,
    JexTransportSocket* listenerSocket, JexRemoteEntity* remote, const JexTransportAddress* address,
    int32_t* connectStatus);
// Destroys the connection socket, then the stream. The caller frees the
// record.
void JexStackConnectionDestruct(JexStackConnection* connection);
void JexStackConnectionProcessData(JexStackConnection* connection, const uint8_t* bytes,
                                   JexSizeT length, bool final);
bool JexStackConnectionSend(JexStackConnection* connection, const char* text, JexSizeT length);
// Shuts the transport connection down; the close is reported later.
void JexStackConnectionClose(JexStackConnection* connection);

// ---------------------------------------------------------------------------
// Tunnels

// A per-remote-entity path that the stack never sees a socket of. Send
// takes the batch's text and its transactions (one reference each, the
// vector's storage too) on success, and reports later through
// JexRemoteEntityTunnelSendComplete.
typedef bool (*JexStackTunnelSendFunc)(JexStackTunnel** tunnel, const char* text, JexSizeT length,
                                       JexVector<JexVoidPtr>* transactions);
typedef void (*JexStackTunnelDestructFunc)(JexStackTunnel** tunnel);
struct JexStackTunnel {
  JexStackTunnelSendFunc send;
  JexStackTunnelDestructFunc destruct;
};
typedef JexStackTunnel** (*JexStackTunnelFactory)(JexRemoteEntity* remote, void* tunnelContext,
                                                  JexAllocator* allocator);

// ---------------------------------------------------------------------------
// The stack

// A received request: the handler owns the transaction reference and
// answers with JexRemoteEntitySendResponse, now or later.
typedef void (*JexProtocolStackRequestHandler)(JexProtocolStack* stack, JexRemoteEntity* remote,
                                               JexTransaction* transaction, void* message,
                                               void* userData);

struct JexStackTransportRecord {
  JexTransportPlugIn** transport;  // not owned
  JexTransactionTimeouts timeouts;
};
struct JexStackListenerRecord {
  JexString name;                      // the local URI used on this listener
  JexSizeT transportIndex;             // into the transports vector
  JexTransportSocket* listenerSocket;  // owned through the transport
};
struct JexStackTunnelRecord {
  JexString name;
  JexTransactionTimeouts timeouts;
  JexStackTunnelFactory factory;
};

// The callbacks the stack gives every listener socket it starts.
typedef JexTransportReceiverPlugIn JexTransportSocketCallbacks;

// The record listener sockets are started with: its first member is the
// receiver table, so its address is a JexTransportReceiver.
struct JexProtocolStackReceiver {
  JexTransportReceiverPlugIn* table;
  JexProtocolStack* stack;
};

// The longest an accepted connection may stay silent before it is closed.
#define JEX_PROTOCOLSTACK_NEW_CONNECTION_TIMEOUT (10 * JEX_TIME_NANOSECONDS_PER_SECOND)
#define JEX_PROTOCOLSTACK_DELETE_QUEUE_CAPACITY 16

struct JexProtocolStack {
  JexCriticalSection lock;  // see the lock order above
  JexCallbackGuard guard;   // entered by every socket callback; closed by Stop
  bool started;
  JexVector<JexVoidPtr> transports;                // JexStackTransportRecord*
  JexVector<JexVoidPtr> listeners;                 // JexStackListenerRecord*
  JexVector<JexVoidPtr> tunnels;                   // JexStackTunnelRecord*
  JexUnorderedMap<JexString, JexVoidPtr> remotes;  // remote URI -> JexRemoteEntity*
  JexList newConnections;                          // JexStackConnection*, oldest first
  JexProtocolStackReceiver receiver;
  JexQueue deleteQueue;  // JexRemoteEntity* to stop and destruct
  JexThread deleteThread;
  JexTimer expiryTimer;           // closes silent accepted connections
  bool expiryScheduled;           // under the lock
  JexStackProtocol** protocol;    // not owned
  JexTimerManager* timerManager;  // not owned
  JexAllocator transactionPool;
  JexAllocator nodePool;
  JexAllocator timerPool;
  JexAllocator* allocator;
  JexProtocolStackRequestHandler requestHandler;
  void* userData;
  JexTime newConnectionTimeout;
};

// Stopped; null after undoing every step (the delete thread included).
JexProtocolStack* JexProtocolStackConstruct(JexProtocolStack* stack, JexStackProtocol** protocol,
                                            JexTimerManager* timerManager, void* userData,
                                            JexAllocator* allocator);
// Stops when started, ends the delete thread, logs remote entities still
// held ("Remotes not deleted: %u"), and frees everything.
void JexProtocolStackDestruct(JexProtocolStack* stack);
void JexProtocolStackSetRequestHandler(JexProtocolStack* stack,
                                       JexProtocolStackRequestHandler handler);
// While stopped only; false otherwise or when memory runs out. An
// unreliable transport is logged and kept.
bool JexProtocolStackRegisterTransport(JexProtocolStack* stack, JexTransportPlugIn** transport,
                                       const JexTransactionTimeouts* timeouts);
// A listener socket bound to the local address on a registered transport;
// null while started, for an unregistered transport, or when the socket
// cannot be made.
JexTransportSocket* JexProtocolStackAddListener(JexProtocolStack* stack, const char* name,
                                                JexTransportPlugIn** transport,
                                                const JexTransportAddress* localAddress);
bool JexProtocolStackAddTunnel(JexProtocolStack* stack, const char* name,
                               const JexTransactionTimeouts* timeouts,
                               JexStackTunnelFactory factory);
// False unless stopped. A listener that cannot start is logged and skipped.
bool JexProtocolStackStart(JexProtocolStack* stack);
void JexProtocolStackStop(JexProtocolStack* stack);
// How long an accepted connection may stay silent (tests shorten it).
void JexProtocolStackSetNewConnectionTimeout(JexProtocolStack* stack, JexTime timeout);

// The remote entity of a URI, with a reference for the caller; with create a
// missing one is made on a matching listener (transport given) or on the
// first tunnel (no transport). Null, logged, when none can be made.
JexRemoteEntity* JexProtocolStackGetRemote(JexProtocolStack* stack, const char* uri, bool create,
                                           JexTransportPlugIn** transport,
                                           const JexTransportAddress* address, void* tunnelContext);
JexRemoteEntity* JexProtocolStackGetRemoteByAddress(JexProtocolStack* stack, const char* uri,
                                                    JexTransportPlugIn** transport,
                                                    const JexTransportAddress* address);
JexRemoteEntity* JexProtocolStackGetRemoteByTunnel(JexProtocolStack* stack, const char* uri,
                                                   void* tunnelContext);
// The remote entity a connection's message belongs to, with a reference: an
// attached connection's own entity, else the URI's entity (found or made)
// to which the connection is attached now. Null for a connection that is
// detached or closing, or when no entity can be made.
JexRemoteEntity* JexProtocolStackAttachConnection(JexProtocolStack* stack, const char* uri,
                                                  JexStackConnection* connection);
// Drops one reference; the last one erases the entity from the map and
// queues it for deletion.
void JexProtocolStackReleaseRemote(JexProtocolStack* stack, JexRemoteEntity* remote);
// Makes the entity's candidate connection its inbound one and destroys the
// previous inbound connection (logged); nothing without a candidate.
void JexProtocolStackPromoteCandidate_(JexProtocolStack* stack, JexRemoteEntity* remote,
                                       JexStackConnection* candidate);
// A message text from a tunnel.
void JexProtocolStackProcessPacketFromTunnel(JexProtocolStack* stack, const char* text,
                                             void* tunnelContext);
// The number of remote entities in the map and of accepted connections not
// yet attached (tests and diagnostics).
JexSizeT JexProtocolStackGetRemoteCount(JexProtocolStack* stack);
JexSizeT JexProtocolStackGetNewConnectionCount(JexProtocolStack* stack);

// Writes the text for a log line with the secrets of signalling messages
// replaced by "***": the key attribute of credentials elements, and the
// contents of access and refresh tokens and of SRTP master keys. Leaves the
// output empty when it cannot grow.
void JexProtocolStackRedact(const char* text, JexSizeT length, JexString* output);
// Logs a whole message at the level (SENT or RECEIVED) with the secrets
// redacted, behind a header line's text.
void JexProtocolStackLogMessage(JexLogLevel level, const char* header, const char* text,
                                JexSizeT length);
// The same for a message of the stack's protocol, masked as the protocol
// masks its secrets.
void JexProtocolStackLogProtocolMessage(JexProtocolStack* stack, JexLogLevel level,
                                        const char* header, const char* text, JexSizeT length);

// ---------------------------------------------------------------------------
// Module

// "JexProtocolStack", "JexProtocolStackStats", "JexProtocolStackRtt" and
// "JexProtocolStackObjects", in the areas "Signaling,ProtocolStack";
// registered on first use or by the module.
JexLogCategory JexProtocolStackGetLogCategory(void);
JexLogCategory JexProtocolStackGetStatsLogCategory(void);
JexLogCategory JexProtocolStackGetRttLogCategory(void);
JexLogCategory JexProtocolStackGetObjectsLogCategory(void);
// The counted module table {JexUtils, JexOs, JexTransport, JexXml,
// JexProtocolStack}. The uninitialization first waits for the clean-up
// threads below.
bool JexProtocolStackInitialize(void);
void JexProtocolStackUninitialize(void);

// Whether the calling thread is one the stack itself runs (its delete
// thread), which the stack's destruction joins.
bool JexProtocolStackIsOwnThread(const JexProtocolStack* stack);
// Runs function(data) on a clean-up thread of the module: for the owner of
// a stack whose last release falls on one of the library's threads (a
// socket-loop, timer or delete thread), where the stack's destruction would
// wait for the calling thread or free what it runs on. False, with nothing
// run and the failure logged, when no thread can be started.
bool JexProtocolStackRunOnCleanUpThread(void (*function)(void*), void* data);
// Frees, with destroy(data), what holds `stack` where its last hold fell
// (`what` names it in the log): in place on the application's own thread,
// or for the owners' last release on any thread but the stack's own; on
// one of the library's threads on a clean-up thread, since the stack's
// destruction may wait for that very thread or free what its caller
// returns into. Left to the process, logged, on the stack's own thread when
// no clean-up thread can be started.
void JexProtocolStackFreeAtLastHold(const JexProtocolStack* stack, bool ownersRelease,
                                    void (*destroy)(void*), void* data, const char* what);
// Joins the clean-up threads that ended (with wait, until none runs); the
// number joined.
JexSizeT JexProtocolStackJoinCleanUps(bool wait);

#endif
