// The SCIP signalling stack: the endpoint's SCIP node. It owns a protocol
// stack that speaks SCIP, listens on one or more transport addresses, holds
// the signalling connection (the login state) and every SCIP dialog of the
// endpoint (registrations, sessions and subscriptions, either direction),
// numbers the dialogs, sends commands, and routes every received command to
// its dialog or creates the dialog a command opens.
//
// Lifecycle. Reference counted: the owner's reference and one per client
// registration. Construct -> SetDscp / AddListener -> Start -> ... -> Stop
// -> release. The last release stops the stack, lets go of its peer, its
// tunnel and every dialog its maps held, and leaves the owner list; the
// core (its locks and maps, the protocol stack and the remote entities the
// dialogs reach) stays until the last dialog is destructed as well, since a
// session or subscription may outlive its owner's reference (the portal's
// join still holds its session while the service stops). Every dialog
// holds the core from its construction to the end of its destruction, and
// the owners together hold it once. The core's memory goes where its last
// hold goes, except on one of the library's threads (a socket-loop, timer
// or delete thread, whose end the protocol stack's destruction would wait
// for): there a clean-up thread of the protocol stack frees it.
//
// Threads and locks. Requests arrive on socket-loop threads, API calls on
// application or client threads, refresh timers on timer threads. The
// dialog lock is held only around the dialog and registration maps and the
// id counter; dialogs are called after it is released, with a reference
// held. Lock order: owner lock, then listener lock; no dialog lock is held
// while either is taken.
#ifndef JEX_SCIP_PLUGIN_JEXSCIPSIGNALINGSTACK_H
#define JEX_SCIP_PLUGIN_JEXSCIPSIGNALINGSTACK_H

#include "jex/protocolstack/jexprotocolstack.h"
#include "jex/protocolstack/jexzelkaprotocol.h"
#include "jex/scip/plugin/jexscipdialog.h"
#include "jex/scip/plugin/jexscipserversignalingconnector.h"
#include "jex/scip/plugin/jexscipsignalingconnection.h"
#include "jex/utils/jexuri.h"

struct JexScipSignalingStack;
struct JexScipSession;
struct JexScipIncomingSessionHandler;
struct JexScipSubscriptionHandler;

// The part of the stack that dialogs reach.
struct JexScipStackCore {
  JexRefCount holds;              // one per dialog, one for the owners; the last frees the stack
  JexCriticalSection dialogLock;  // the two maps and the id counter
  JexCriticalSection ownerLock;   // the owner list
  JexZelkaProtocol protocol;      // SCIP messages
  JexProtocolStack stack;
  JexTransactionTimeouts timeouts;                       // given to every transport registration
  JexUnorderedMap<int32_t, JexVoidPtr> dialogs;          // local id -> JexScipDialog*
  JexUnorderedMap<JexString, JexVoidPtr> registrations;  // user id -> JexScipServerRegistration*
  JexVector<JexVoidPtr> owners;                          // JexScipSignalingStack*
  JexScipRegistrationHandler* registrationHandler;
  int32_t dscp;  // -1: none
  uint32_t nextDialogId;
  JexSizeT listeners;
  JexTimerManager* timerManager;  // not owned
  JexAllocator* allocator;
};

// Handler of incoming sessions: 0 accepts; 1 to 5 refuse (403, 520, 521,
// 502, 503).
struct JexScipIncomingSessionHandlerOps {
  int (*onIncomingSession)(JexScipIncomingSessionHandler* handler, JexScipSession* session,
                           bool focus);
};
struct JexScipIncomingSessionHandler {
  const JexScipIncomingSessionHandlerOps* ops;
};

// A stack whose packets travel inside SCIP (conference control: "CMCP"
// genericCommands). Each SCIP signalling stack owns one when a factory is
// set: made right after the SCIP stack's own protocol stack, given the
// first listening address the SCIP stack binds, started before it (the
// SCIP start fails when it does not start, and stops it again when its own
// start fails), stopped after it and destroyed with it. The carried
// protocol's module sets the factory; the SCIP stack knows nothing else of
// it.
struct JexScipTunnelStack;
struct JexScipTunnelStackOps {
  bool (*addListener)(JexScipTunnelStack* tunnel, const char* uri);
  bool (*start)(JexScipTunnelStack* tunnel);
  void (*stop)(JexScipTunnelStack* tunnel);
  void (*destroy)(JexScipTunnelStack* tunnel);
};
struct JexScipTunnelStack {
  const JexScipTunnelStackOps* ops;
};
typedef JexScipTunnelStack* (*JexScipTunnelStackFactory)(JexTimerManager* timerManager,
                                                         JexAllocator* allocator);

// The stack interface's table. Slots the SCIP stack does not provide
// return a fixed value.
struct JexScipSignalingStackOps {
  void* slot0;
  JexScipSignalingConnection* (*getSignalingConnection)(JexScipSignalingStack* stack);
  void* (*getSecondInterface)(JexScipSignalingStack* stack);
  JexScipSession* (*createSession)(JexScipSignalingStack* stack, const char* remoteUri,
                                   const JexUri* peer, const JexTransportAddress* address,
                                   void* ignored);
  void (*setSessionHandler)(JexScipSignalingStack* stack, JexScipIncomingSessionHandler* handler);
  void (*setSubscriptionHandler)(JexScipSignalingStack* stack, JexScipSubscriptionHandler* handler);
  bool (*start)(JexScipSignalingStack* stack);
  void (*stop)(JexScipSignalingStack* stack);
};

struct JexScipSignalingStack {
  JexRefCount references;
  JexScipSignalingStack* self;  // the stack interface: {owner, table}
  const JexScipSignalingStackOps* ops;
  JexScipStackCore core;
  JexScipSignalingConnection connection;
  JexScipSignalingStack* secondOwner;  // the second interface: {owner, table}
  const void* secondOps;
  JexCriticalSection listenerLock;  // the two handlers
  JexScipIncomingSessionHandler* sessionHandler;
  JexScipSubscriptionHandler* subscriptionHandler;
  JexAllocator* allocator;
  JexScipTunnelStack* tunnel;  // owned; null without a factory
  bool tunnelHasListener;      // it was given the first listening address
};

// The module: {JexUtils, JexOs, JexSignaling, JexScip, JexProtocolStack,
// JexScipSignalingStack}; the last registers "JexScipSessionDialog".
bool JexScipPlugInInitialize(void);
void JexScipPlugInUninitialize(void);
JexLogCategory JexScipSessionDialogGetLogCategory(void);

// A stack with one reference; its user id is the URI text (or random).
JexScipSignalingStack* JexScipSignalingStackConstruct(const char* uri,
                                                      JexTimerManager* timerManager,
                                                      JexAllocator* allocator);
// The relaying variant: a request that names another registered user in
// its "to" attribute is forwarded to that user's peer (its registration
// handler finds the target) and the answer relayed back; one that claims a
// registered user's name over another connection is dropped as spoofed.
JexScipSignalingStack* JexScipSignalingStackConstructRelaying(const char* uri,
                                                              JexTimerManager* timerManager,
                                                              JexAllocator* allocator);
// Builds a core whose request handler relays (the stack's construction
// uses it for the relaying variant). False (nothing kept) on failure.
bool JexScipStackCoreConstructRelaying(JexScipStackCore* core, JexTimerManager* timerManager,
                                       JexAllocator* allocator);
// Process-wide: every SCIP signalling stack constructed afterwards owns a
// tunnel stack made by the factory (null: none). A stack whose factory
// fails is not constructed.
void JexScipSetTunnelStackFactory(JexScipTunnelStackFactory factory);
// The stack's tunnel stack, or null.
JexScipTunnelStack* JexScipSignalingStackGetTunnelStack(JexScipSignalingStack* stack);
void JexScipSignalingStackAddReference(JexScipSignalingStack* stack);
void JexScipSignalingStackRelease(JexScipSignalingStack* stack);
void JexScipSignalingStackSetDscp(JexScipSignalingStack* stack, int32_t value);
// Registers the address's transport and opens a listener named by the URI
// (the local URI towards peers reached through it). The socket, or null
// ("Could not bind to SCIP signaling address %s. (Port in use?)").
JexTransportSocket* JexScipSignalingStackAddListener(JexScipSignalingStack* stack,
                                                     const JexUri* uri,
                                                     const JexTransportAddress* address);
bool JexScipSignalingStackStart(JexScipSignalingStack* stack);
void JexScipSignalingStackStop(JexScipSignalingStack* stack);
// The registrar the signalling connection logs in to.
bool JexScipSignalingStackSetPeer(JexScipSignalingStack* stack, const JexUri* peer,
                                  const JexTransportAddress* address,
                                  const JexLoginCredentials* credentials);
bool JexScipSignalingStackClearPeer(JexScipSignalingStack* stack);
JexScipSignalingConnection* JexScipSignalingStackGetSignalingConnection(
    JexScipSignalingStack* stack);
void JexScipSignalingStackSetRegistrationHandler(JexScipSignalingStack* stack,
                                                 JexScipRegistrationHandler* handler);
void JexScipSignalingStackSetSessionHandler(JexScipSignalingStack* stack,
                                            JexScipIncomingSessionHandler* handler);
// The remote entity of a peer (with a reference): through the given address,
// or the one its URI names.
JexRemoteEntity* JexScipSignalingStackGetRemote(JexScipStackCore* core, const JexUri* peer,
                                                const JexTransportAddress* address);

// For the dialogs.
// A dialog's hold on its stack's core, from its construction to the end of
// its destruction; the last one frees the stack (see the lifecycle above).
void JexScipStackCoreHold(JexScipStackCore* core);
void JexScipStackCoreLetGo(JexScipStackCore* core);
uint32_t JexScipSignalingStackTakeDialogId(JexScipStackCore* core);
bool JexScipSignalingStackAddDialog(JexScipStackCore* core, JexScipDialog* dialog);
void JexScipSignalingStackRemoveDialog(JexScipStackCore* core, uint32_t localId);
// The dialog of a local id with a reference on its owner, or null.
JexScipDialog* JexScipSignalingStackFindDialog(JexScipStackCore* core, uint32_t localId);
JexScipRegistration* JexScipSignalingStackCreateRegistration(
    JexScipStackCore* core, JexRemoteEntity* remote, const char* localUri,
    JexScipSignalingConnection* connection);
bool JexScipSignalingStackAddRegistration(JexScipStackCore* core, const JexString* userId,
                                          JexScipServerRegistration* registration);
void JexScipSignalingStackRemoveRegistration(JexScipStackCore* core, const JexString* userId);
// The registration of a registered user id with a reference, or null.
JexScipServerRegistration* JexScipSignalingStackFindRegistration(JexScipStackCore* core,
                                                                 const JexString* userId);
// Authorizes a server registration through the registration handler: 501
// without one, else the handler's result (0 inserts it into the
// registration map).
int JexScipSignalingStackAuthorizeRegistration(JexScipStackCore* core,
                                               JexScipServerRegistration* registration,
                                               const JexLoginCredentials* credentials,
                                               JexString* userId, JexTokenPair* tokens);
// Sends commands (handles of JexScipCommand) as one request; requiresSecure
// keeps them off any connection that is not secure. The transaction or null.
JexTransaction* JexScipSignalingStackSendCommands(JexScipStackCore* core, JexRemoteEntity* remote,
                                                  const char* fromUri, const char* toUri,
                                                  const JexSharedPtr* commands, JexSizeT count,
                                                  bool requiresSecure,
                                                  JexTransactionCallback completion, void* data);
// Sends an existing commands record as one request (relaying).
JexTransaction* JexScipSignalingStackForwardCommands(JexScipStackCore* core,
                                                     JexRemoteEntity* remote,
                                                     const JexSharedPtr* commands,
                                                     JexTransactionCallback completion,
                                                     void* data);
// The stack that owns a core, and its first owner.
JexScipSignalingStack* JexScipSignalingStackFromCore(JexScipStackCore* core);
JexScipSignalingStack* JexScipSignalingStackGetFirstOwner(JexScipStackCore* core);
// Routes an incoming session to the first owner's handler (under the owner
// lock); 6 without an owner or a handler.
int JexScipSignalingStackNotifyIncomingSession(JexScipSignalingStack* stack,
                                               JexScipSession* session, bool focus);
int JexScipSignalingStackIncomingSession(JexScipStackCore* core, JexScipSession* session,
                                         bool focus);
// A new outgoing session towards the logged-in connection's peer (else the
// peer the URI and address name), with one reference for the caller, in the
// dialog map. Null when not logged in or when no peer can be reached.
JexScipSession* JexScipSignalingStackCreateSession(JexScipSignalingStack* stack,
                                                   const char* remoteUri, const JexUri* peer,
                                                   const JexTransportAddress* address);
// A session added to the dialog map (which holds its own reference), with
// one reference for the caller; null when none can be made.
JexScipSession* JexScipSignalingStackCreateSessionDialog(JexScipStackCore* core,
                                                         JexRemoteEntity* remote,
                                                         const char* localUri,
                                                         const char* remoteUri, bool elementOrigin);

// The dialog of a session.
JexScipDialog* JexScipSessionGetDialog(JexScipSession* session);

// Logging of commands and replies (debug; failures as errors).
void JexScipSignalingStackLogCommands_(const JexSharedPtr* commands, uint32_t transactionId,
                                       JexRemoteEntity* remote, bool outgoing);
void JexScipSignalingStackLogReplies_(const JexScipResponse* response, uint32_t transactionId,
                                      uint32_t kind, JexRemoteEntity* remote, bool outgoing);

#endif
