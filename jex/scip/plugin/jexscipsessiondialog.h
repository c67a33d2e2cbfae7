// The SCIP session: negotiates media between this endpoint and one peer (the
// media router). Each side sends its capabilities as a SCEL description in
// sessionInitiate, sessionAnswer and sessionUpdate; the callee accepts or
// rejects; either side may re-negotiate (re-initiate), ask the other to show
// or hide a source, exchange generic commands, refresh or terminate.
//
// Lifecycle. Reference counted (the last release destructs it). A session
// is made outgoing by JexScipSignalingStackCreateSession, or incoming when a
// sessionInitiate without the peer's dialog id arrives; either way the
// stack's dialog map holds one reference until the session ends (it leaves
// the map when it is terminated, refused or stopped). A terminated session
// stays in memory until its last reference goes.
//
//   outgoing: idle -(Initiate)-> initiating -(answer)-> wait remote accept
//             -(accept)-> active; wait remote accept -(reject)-> terminated
//   incoming: idle -(initiate)-> authorizing -(handler 0)-> wait local answer
//             -(SetLocalCapabilities)-> wait local accept -(Accept)-> active;
//             authorizing -(Accept)-> delay accept -(handler 0 or
//             SetLocalCapabilities)-> active
//   2..7 -(Terminate)-> terminating -(terminate answer)-> terminated;
//   initiating -(Terminate)-> terminating, completed by the initiate's
//   answer; any -(peer terminate, refusal, 404, Stop)-> terminated.
//
// Threads. Received commands and answers run on socket-loop or timer
// threads, API calls on the user's thread. The session lock guards every
// field but the callback guard; it is released before any command is sent,
// any listener or handler is called, or the dialog leaves the map. Every
// listener call is made inside the callback guard, which Stop closes for
// good (waiting for calls in flight). The incoming-session handler runs
// without the session lock, so it may call SetListener,
// SetLocalCapabilities and Accept.
//
// Capabilities are session capabilities (the focus flag inside them),
// translated to SCEL only when a command is built and from SCEL when one
// arrives; a received connection that does not translate is left out and
// the others kept. Show parameters are the signalling records; identities
// are name/version pairs, written as identity elements.
#ifndef JEX_SCIP_PLUGIN_JEXSCIPSESSIONDIALOG_H
#define JEX_SCIP_PLUGIN_JEXSCIPSESSIONDIALOG_H

#include "jex/os/jexcallbackguard.h"
#include "jex/os/jexthread.h"
#include "jex/scel/jexscel_gen.h"
#include "jex/scel/jexprotocol_gen.h"
#include "jex/scip/plugin/jexscipdialog.h"
#include "jex/signaling/jexcontact.h"
#include "jex/signaling/jexsessiondialog.h"
#include "jex/signaling/jexsignalingrecords.h"
#include "jex/signaling/jexsource.h"
#include "jex/utils/jexuri.h"

struct JexScipSession;
struct JexScipSignalingStack;

// States (names as logged by JexScipSessionStateGetName).
typedef enum JexScipSessionState {
  JEX_SCIPSESSIONSTATE_Idle = 0,
  JEX_SCIPSESSIONSTATE_Initiating = 1,
  JEX_SCIPSESSIONSTATE_WaitRemoteAccept = 2,
  JEX_SCIPSESSIONSTATE_Authorizing = 3,
  JEX_SCIPSESSIONSTATE_WaitLocalAnswer = 4,
  JEX_SCIPSESSIONSTATE_WaitLocalAccept = 5,
  JEX_SCIPSESSIONSTATE_DelayAccept = 6,
  JEX_SCIPSESSIONSTATE_Active = 7,
  JEX_SCIPSESSIONSTATE_Terminating = 8,
  JEX_SCIPSESSIONSTATE_Terminated = 9
} JexScipSessionState;

// A re-initiate's state, one for each direction.
typedef enum JexScipUpdateState {
  JEX_SCIPUPDATESTATE_Idle = 0,
  JEX_SCIPUPDATESTATE_Initiating = 1,
  JEX_SCIPUPDATESTATE_WaitLocalAnswer = 2,
  JEX_SCIPUPDATESTATE_WaitLocalAccept = 3,
  JEX_SCIPUPDATESTATE_WaitRemoteAccept = 4
} JexScipUpdateState;

// The session's user. Every call passes the session first and is made
// inside the callback guard; peerAlive may be null.
struct JexScipSessionListener;
struct JexScipSessionListenerOps {
  void (*accepted)(JexScipSessionListener* listener, JexScipSession* session);
  void (*terminated)(JexScipSessionListener* listener, JexScipSession* session,
                     JexSessionDialogEndReason reason);
  void (*terminateCompleted)(JexScipSessionListener* listener, JexScipSession* session);
  // The remote capabilities changed; offer: a re-initiate to answer.
  void (*remoteUpdated)(JexScipSessionListener* listener, JexScipSession* session, bool offer);
  void (*updateCompleted)(JexScipSessionListener* listener, JexScipSession* session,
                          bool accepted);
  // params: the show parameters (flags 0 when the peer sent none); never
  // null.
  void (*showSource)(JexScipSessionListener* listener, JexScipSession* session,
                     const char* sourceId, const JexShowParameters* params);
  void (*hideSource)(JexScipSessionListener* listener, JexScipSession* session,
                     const char* sourceId);
  void (*genericCommand)(JexScipSessionListener* listener, JexScipSession* session,
                         const char* protocol, const char* content, JexSizeT length);
  void (*peerAlive)(JexScipSessionListener* listener, JexScipSession* session);
  // The refresh interval in nanoseconds, asked when the refresher starts.
  int64_t (*getSessionInterval)(JexScipSessionListener* listener, JexScipSession* session);
};
struct JexScipSessionListener {
  const JexScipSessionListenerOps* ops;
};

// Receiver of the generic commands whose protocol is exactly "CMCP": the
// conference control tunnelled in the session. Called under the session's
// callback guard, never with its lock held.
struct JexScipTunnelHandler;
struct JexScipTunnelHandlerOps {
  void (*onTunnelled)(JexScipTunnelHandler* handler, JexScipSession* session,
                      const char* content, JexSizeT length);
};
struct JexScipTunnelHandler {
  const JexScipTunnelHandlerOps* ops;
};

// Completion of SendGenericCommandWithResult: success is a reply 200.
typedef void (*JexScipSessionCommandCompletion)(JexScipSession* session, void* data, bool success,
                                                JexTransaction* transaction);

// The session interface's table; every operation takes the session first.
// Getters fill constructed outputs (getRemoteAddressUri constructs its
// JexUri) and return false, leaving them as they were, when the state has
// nothing to give.
struct JexScipSessionOps {
  // The local (true) or the peer's dialog id as decimal text.
  bool (*getDialogId)(JexScipSession* s, JexString* out, bool local);
  // Stores a copy of the capabilities and sends them as the state asks (answer,
  // update, re-initiate); 0 when nothing could be done with them yet.
  int (*setLocalCapabilities)(JexScipSession* s, const JexSessionCapabilities* capabilities);
  bool (*setDisplayText)(JexScipSession* s, const char* text);
  // Software name and version pairs.
  bool (*setLocalIdentities)(JexScipSession* s, const JexVector<JexNameValue>* identities);
  const JexContact* (*getRemoteContact)(JexScipSession* s);
  bool (*getRemoteUri)(JexScipSession* s, JexString* out);
  bool (*getRemoteAddressUri)(JexScipSession* s, JexUri* out);
  // From "wait remote accept" to "terminating".
  bool (*getRemoteCapabilities)(JexScipSession* s, JexSessionCapabilities* out);
  // From "wait remote accept" on.
  bool (*getRemoteDisplayText)(JexScipSession* s, JexString* out);
  bool (*getRemoteIdentities)(JexScipSession* s, JexVector<JexNameValue>* out);
  // From "wait remote accept" on: the first remote identity with the name
  // decides; true when its version is the given one.
  bool (*hasRemoteIdentity)(JexScipSession* s, const char* name, const char* version);
  // Only when idle with capabilities set: sends the initiate.
  bool (*initiate)(JexScipSession* s, JexScipSessionListener* listener);
  // Only while authorizing (inside the incoming-session handler).
  bool (*setListener)(JexScipSession* s, JexScipSessionListener* listener);
  bool (*accept)(JexScipSession* s);
  bool (*terminate)(JexScipSession* s);
  void (*stop)(JexScipSession* s);
  // Answers the peer's re-initiate once this side's answer went out.
  bool (*acceptUpdate)(JexScipSession* s, bool accept);
  // Only while active; the source id is unsigned decimal text.
  bool (*showSource)(JexScipSession* s, const char* sourceId, const JexShowParameters* params);
  bool (*hideSource)(JexScipSession* s, const char* sourceId);
  // From "initiating" to "active".
  bool (*sendGenericCommand)(JexScipSession* s, const char* protocol, const char* content);
  bool (*sendGenericCommandWithResult)(JexScipSession* s, const char* protocol,
                                       const char* content, void* ignored,
                                       JexScipSessionCommandCompletion completion, void* data);
  // The first owner of the session's stack, or null.
  JexScipSignalingStack* (*getSignalingStack)(JexScipSession* s);
};

struct JexScipSession {
  JexCriticalSection lock;  // every field below but the callback guard
  JexRefCount references;
  JexCallbackGuard guard;  // around every listener call; closed by Stop
  JexScipSession* self;    // the session interface: {owner, table}
  const JexScipSessionOps* ops;
  JexScipDialog dialog;
  JexString localUri;   // the given one, else the name of the listener that reaches the peer
  JexString remoteUri;  // the given one, else the peer's URI
  JexContact remoteContact;
  JexSessionCapabilities localCapabilities;
  JexSessionCapabilities remoteCapabilities;
  bool localCapabilitiesSet;  // an initiate needs something to offer
  JexString displayText;
  JexString remoteDisplayText;
  JexVector<JexNameValue> localIdentities;  // name and version each
  JexVector<JexNameValue> remoteIdentities;
  JexScipSessionState state;
  JexScipUpdateState incomingUpdateState;
  JexScipUpdateState outgoingUpdateState;
  bool incomingUpdatePending;
  bool outgoingUpdatePending;
  bool postponedReinitiate;
  bool deferredTerminate;
  bool incoming;       // until this side sent the first initiate
  bool elementOrigin;  // the peer's initiate named its sender in the "from" element
  JexScipSessionListener* listener;
  JexScipTunnelHandler* tunnel;  // "CMCP" generic commands; null: dropped
  JexScipStackCore* stack;  // held through the dialog
  JexAllocator* allocator;
  uint32_t tunnelCalls;          // calls into the tunnel handler in progress
  JexThreadId tunnelThread;      // the thread of the latest such call
};

// Builds a session with one reference (the caller's): the dialog with the
// given URIs, local and remote URI with their defaults, the contact of the
// remote URI; null (everything undone) on failure or an empty remote URI.
JexScipSession* JexScipSessionConstruct(JexScipSession* session, uint32_t localId,
                                        JexRemoteEntity* remote, const char* localUri,
                                        const char* remoteUri, bool elementOrigin,
                                        JexScipStackCore* stack, JexAllocator* allocator);
void JexScipSessionAddReference(JexScipSession* session);
void JexScipSessionRelease(JexScipSession* session);
const char* JexScipSessionStateGetName(JexScipSessionState state);
const char* JexScipUpdateStateGetName(JexScipUpdateState state);
JexScipSessionState JexScipSessionGetState(JexScipSession* session);
// The receiver of the session's tunnelled conference control (null: none).
// Replaces the receiver of "CMCP" generic commands. Returns once no call
// into the old one is in progress (a call from inside the old receiver
// itself is not waited for), so the old one may then be freed.
void JexScipSessionSetTunnelHandler(JexScipSession* session, JexScipTunnelHandler* handler);

// The session interface's operations.
bool JexScipSessionInitiate_(JexScipSession* session, JexScipSessionListener* listener);
// 1 when something was sent or the state moved, 0 otherwise (the
// capabilities stay stored for a later initiate).
int JexScipSessionSendCapabilities_(JexScipSession* session);
bool JexScipSessionAccept_(JexScipSession* session);
bool JexScipSessionTerminate_(JexScipSession* session);
// Ends the session here without telling the peer; no listener call
// follows once it returns.
void JexScipSessionStop(JexScipSession* session);
bool JexScipSessionAcceptUpdate(JexScipSession* session, bool accept);
bool JexScipSessionShowHideSource(JexScipSession* session, const char* sourceId,
                                  const JexShowParameters* params, bool hide);
void JexScipSessionSendAccept(JexScipSession* session);
// Ends the session (once): reporting calls Terminated (or
// TerminateCompleted when this side was terminating).
void JexScipSessionDoTerminate(JexScipSession* session, JexSessionDialogEndReason reason,
                               bool report);

// Answers to this side's commands.
void JexScipSessionOnInitiateAck(JexScipDialog* dialog, const JexSharedPtr* reply,
                                 const char* from, JexTransaction* transaction, bool timedOut,
                                 void* data);
void JexScipSessionOnAnswerAck(JexScipDialog* dialog, const JexSharedPtr* reply, const char* from,
                               JexTransaction* transaction, bool timedOut, void* data);
void JexScipSessionOnAcceptAck(JexScipDialog* dialog, const JexSharedPtr* reply, const char* from,
                               JexTransaction* transaction, bool timedOut, void* data);
void JexScipSessionOnUpdateAck(JexScipDialog* dialog, const JexSharedPtr* reply, const char* from,
                               JexTransaction* transaction, bool timedOut, void* data);
void JexScipSessionOnReinitiateAck(JexScipDialog* dialog, const JexSharedPtr* reply,
                                   const char* from, JexTransaction* transaction, bool timedOut,
                                   void* data);
void JexScipSessionOnTerminateAck(JexScipDialog* dialog, const JexSharedPtr* reply,
                                  const char* from, JexTransaction* transaction, bool timedOut,
                                  void* data);

// Commands received from the peer (the reply's result is set as needed).
void JexScipSessionProcessInitiate(JexScipSession* session, const JexSharedPtr* body,
                                   JexScipReply* reply);
void JexScipSessionProcessAnswer(JexScipSession* session, const JexSharedPtr* body,
                                 JexScipReply* reply);
void JexScipSessionProcessAccept(JexScipSession* session, JexScipReply* reply);
void JexScipSessionProcessReject(JexScipSession* session, JexScipReply* reply);
void JexScipSessionProcessTerminate(JexScipSession* session, JexScipReply* reply);
void JexScipSessionProcessUpdate(JexScipSession* session, const JexSharedPtr* body,
                                 JexScipReply* reply);
// The receive sources of a show command: ShowSource or HideSource each.
void JexScipSessionProcessShow(JexScipSession* session, const JexScelCapabilities* capabilities);

#endif
