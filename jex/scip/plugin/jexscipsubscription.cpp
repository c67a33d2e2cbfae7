/*
 * Runs both ends of a SCIP subscription as dialogs that are reference counted and found through
 * the stack's dialog map. The subscribing end sends Subscribe, takes Notify requests and sends
 * Unsubscribe; the serving end stores what the first Subscribe asked for, lets the first owner's
 * handler decide, and then sends Notify. A state field under the state lock settles races between
 * API calls, replies and incoming requests: whichever path moves it to Ended also takes the dialog
 * out of the map. The client's listener is called under a separate lock, after the state lock is
 * released. A client subscription is used once: create, subscribe, unsubscribe or stop, release.
 */
#include "jex/scip/plugin/jexscipsubscription.h"

#include <string.h>

#include "jex/scip/plugin/jexscipprotocol.h"
#include "jex/scip/plugin/jexscipsignalingstack.h"

namespace {

// ---------------------------------------------------------------------------
// Client subscription

JexScipClientSubscription* Client_(JexScipDialog* d) {
  // The dialog is embedded in the subscription, so subtracting its offset gives the record around
  // it. This holds only for dialogs constructed with kClientOps.
  return reinterpret_cast<JexScipClientSubscription*>(reinterpret_cast<char*>(d) -
                                                      offsetof(JexScipClientSubscription, dialog));
}

// Runs when the last reference goes. The dialog is destructed first and may free the stack's core
// with it, so nothing after that line may use s->stack. The allocator was saved in the record for
// the final deallocation.
void ClientDestroy_(JexRefCount* record) {
  JexScipClientSubscription* s = reinterpret_cast<JexScipClientSubscription*>(
      reinterpret_cast<char*>(record) - offsetof(JexScipClientSubscription, references));
  JexScipDialogDestruct(&s->dialog);
  JexStringDestruct(&s->lastETag);
  JexVectorStringDestruct(&s->resources);
  JexStringDestruct(&s->package);
  JexCriticalSectionDestruct(&s->listenerLock);
  JexCriticalSectionDestruct(&s->stateLock);
  JexAllocatorDeallocate(s->allocator, s, sizeof *s);
}

// Leaves the dialog map (once).
void ClientRemove_(JexScipClientSubscription* s) {
  JexScipSignalingStackRemoveDialog(s->stack, s->dialog.localId);
}

// Reasons: 1 timed out, 2 no usable answer, 3 to 5 refused with 403, 470 or 472, 7 another 4xx
// code, 8 anything else. The listener lock is held during the call, so a Stop on another thread
// waits for it to finish. Call it without the state lock.
void ClientFailed_(JexScipClientSubscription* s, int reason) {
  JexCriticalSectionEnter(&s->listenerLock);
  if (s->listener != nullptr && s->listener->ops->onFailed != nullptr)
    s->listener->ops->onFailed(s->listener, s, reason);
  JexCriticalSectionLeave(&s->listenerLock);
}

// confirmed is true when the peer answered the Unsubscribe, whatever result its reply carries; it
// is false when no reply came, when the Unsubscribe could not be sent, or when the pending
// Subscribe failed.
void ClientEnded_(JexScipClientSubscription* s, bool confirmed) {
  JexCriticalSectionEnter(&s->listenerLock);
  if (s->listener != nullptr && s->listener->ops->onEnded != nullptr)
    s->listener->ops->onEnded(s->listener, s, confirmed);
  JexCriticalSectionLeave(&s->listenerLock);
}

void OnUnsubscribeAck_(JexScipDialog* d, const JexSharedPtr* reply, const char*, JexTransaction*,
                       bool, void*) {
  JexScipClientSubscription* s = Client_(d);
  JexCriticalSectionEnter(&s->stateLock);
  // The previous state decides what is left to do. After Stop it is already Ended, so the listener
  // is not called and the dialog is not removed a second time.
  JexScipClientSubscriptionState was = s->state;
  s->state = JEX_SCIPCLIENTSUBSCRIPTIONSTATE_Ended;
  JexCriticalSectionLeave(&s->stateLock);
  if (was == JEX_SCIPCLIENTSUBSCRIPTIONSTATE_Unsubscribing) ClientEnded_(s, reply != nullptr);
  if (was != JEX_SCIPCLIENTSUBSCRIPTIONSTATE_Ended) ClientRemove_(s);
}

// The caller has already set the state to Unsubscribing. A failure here ends the subscription and
// removes the dialog but does not call the listener; the false result leaves that report to the
// caller.
bool SendUnsubscribe_(JexScipClientSubscription* s) {
  JexScipUnsubscribe body;
  bool sent = false;
  if (JexScipUnsubscribeConstruct(&body, &s->package, s->allocator) != nullptr) {
    sent = JexScipUnsubscribeSetResource(&body, &s->resources) != nullptr &&
           JexScipDialogSendCommand(&s->dialog, JEX_SCIPCOMMANDCHOICEKIND_Unsubscribe, &body,
                                    &OnUnsubscribeAck_, nullptr) != nullptr;
    JexScipUnsubscribeDestruct(&body);
  }
  if (!sent) {
    // The state is checked again because Stop may have ended the subscription, and removed its
    // dialog, while the request was being built.
    JexCriticalSectionEnter(&s->stateLock);
    bool was = s->state != JEX_SCIPCLIENTSUBSCRIPTIONSTATE_Ended;
    s->state = JEX_SCIPCLIENTSUBSCRIPTIONSTATE_Ended;
    JexCriticalSectionLeave(&s->stateLock);
    if (was) ClientRemove_(s);
  }
  return sent;
}

// Turns the outcome of the Subscribe into a reason, 0 for success, and then moves the state by
// what the application did meanwhile. In Ended, reached through Stop, the reply changes nothing.
void OnSubscribeAck_(JexScipDialog* d, const JexSharedPtr* reply, const char*, JexTransaction*,
                     bool timedOut, void*) {
  JexScipClientSubscription* s = Client_(d);
  int reason = 0;
  uint32_t peerId = 0;
  if (reply == nullptr) {
    reason = timedOut ? 1 : 2;
  } else {
    uint32_t code = JexScipReplyGetResult(reply);
    uint32_t local = 0;
    bool hasRemote = false;
    const JexSharedPtr* header = JexScipReplyGetHeader(reply);
    bool ids = header != nullptr && JexScipHeaderGetDialogIds(header, &local, &peerId, &hasRemote);
    // A 200 counts only if the header names the peer's dialog id, since later commands need it.
    // For example, 200 without that id gives 2, 403 gives 3, 404 gives 7 and 500 gives 8.
    if (code == 200)
      reason = ids && hasRemote ? 0 : 2;
    else if (code == 403)
      reason = 3;
    else if (code == 470)
      reason = 4;
    else if (code == 472)
      reason = 5;
    else if (code >= 400 && code <= 499)
      reason = 7;
    else
      reason = 8;
  }
  // The next step is chosen under the state lock and carried out after it is released, because the
  // listener may call back into this subscription and SendUnsubscribe_ takes the same lock when it
  // fails.
  enum { kNothing, kReportFailure, kSendUnsubscribe, kEnded } next = kNothing;
  JexCriticalSectionEnter(&s->stateLock);
  if (s->state == JEX_SCIPCLIENTSUBSCRIPTIONSTATE_Subscribing) {
    if (reason == 0) {
      s->state = JEX_SCIPCLIENTSUBSCRIPTIONSTATE_Subscribed;
      d->remoteId = peerId;
    } else {
      s->state = JEX_SCIPCLIENTSUBSCRIPTIONSTATE_Ended;
      // A Notify is still being handled on another thread, so the failure is left for that thread
      // to report. Otherwise onFailed could overtake the onNotify that came before it. Example:
      // one Notify in progress and a 403 reply store reason 3; when the handler returns, the count
      // drops from 1 to 0 and ClientProcessRequest_ reports 3.
      if (s->notifiesInProgress > 0) {
        s->failurePending = true;
        s->pendingReason = reason;
      } else {
        next = kReportFailure;
      }
      ClientRemove_(s);
    }
  } else if (s->state == JEX_SCIPCLIENTSUBSCRIPTIONSTATE_UnsubscribePending) {
    // Unsubscribe was called before the reply came. Only now is the peer's dialog id known, so the
    // Unsubscribe can go out. If the Subscribe failed there is nothing to cancel, and the listener
    // hears onEnded rather than onFailed, as it had asked for the end.
    if (reason == 0) {
      s->state = JEX_SCIPCLIENTSUBSCRIPTIONSTATE_Unsubscribing;
      d->remoteId = peerId;
      next = kSendUnsubscribe;
    } else {
      s->state = JEX_SCIPCLIENTSUBSCRIPTIONSTATE_Ended;
      next = kEnded;
    }
  }
  JexCriticalSectionLeave(&s->stateLock);
  if (next == kReportFailure) ClientFailed_(s, reason);
  // A failed send has already removed the dialog, so only the listener is still to be told.
  if (next == kSendUnsubscribe && !SendUnsubscribe_(s)) ClientEnded_(s, false);
  if (next == kEnded) {
    ClientEnded_(s, false);
    ClientRemove_(s);
  }
}

// A client dialog accepts Notify and nothing else: other commands are answered 402, and a Notify
// without readable content 400.
void ClientProcessRequest_(JexScipDialog* d, const char*, const JexSharedPtr* command,
                           JexScipReply* reply) {
  JexScipClientSubscription* s = Client_(d);
  if (JexScipCommandGetKind(command) != JEX_SCIPCOMMANDCHOICEKIND_Notify) {
    JexScipReplySetResult(reply, 402);
    return;
  }
  JexScipNotifyElement* e = JexScipRecord<JexScipNotifyElement>(JexScipCommandGetBody(command));
  JexScipNotifyContent* notify = e == nullptr ? nullptr
                                              : JexScipRecord<JexScipNotifyContent>(&e->content);
  if (notify == nullptr) {
    JexScipReplySetResult(reply, 400);
    return;
  }
  JexCriticalSectionEnter(&s->stateLock);
  // Subscribing is included because the first Notify can arrive before the reply to the Subscribe
  // has been handled. Once the application has unsubscribed or stopped, a Notify is dropped and
  // the reply is left as it was passed in.
  bool deliver = s->state == JEX_SCIPCLIENTSUBSCRIPTIONSTATE_Subscribing ||
                 s->state == JEX_SCIPCLIENTSUBSCRIPTIONSTATE_Subscribed;
  if (deliver) {
    JexStringAssign(&s->lastETag, &notify->eTag);
    // From here until the decrement below, a failing Subscribe hands its report to this thread.
    // Each increment needs its decrement, or a pending failure would never be reported.
    s->notifiesInProgress++;
  }
  JexCriticalSectionLeave(&s->stateLock);
  if (!deliver) return;
  int answer = 0;
  JexCriticalSectionEnter(&s->listenerLock);
  if (s->listener != nullptr && s->listener->ops->onNotify != nullptr)
    answer = s->listener->ops->onNotify(s->listener, s, JexStringGetCStr(&notify->resource),
                                        JexStringGetCStr(&notify->event));
  JexCriticalSectionLeave(&s->listenerLock);
  // The listener's answer becomes the result code: 1 gives 470, 2 gives 471 and 3 gives 500. Any
  // other value, or no listener, leaves the reply unchanged.
  if (answer == 1) JexScipReplySetResult(reply, 470);
  if (answer == 2) JexScipReplySetResult(reply, 471);
  if (answer == 3) JexScipReplySetResult(reply, 500);
  JexCriticalSectionEnter(&s->stateLock);
  // With several notifications running at once, only the one that brings the count to 0 reports.
  // Clearing the flag under the lock keeps the failure from being reported twice.
  bool report = --s->notifiesInProgress == 0 && s->failurePending;
  int reason = s->pendingReason;
  if (report) s->failurePending = false;
  JexCriticalSectionLeave(&s->stateLock);
  if (report) ClientFailed_(s, reason);
}

const JexScipDialogOps kClientOps = {
    .processRequest = &ClientProcessRequest_,
};

// ---------------------------------------------------------------------------
// Server subscription

JexScipServerSubscription* Server_(JexScipDialog* d) {
  return reinterpret_cast<JexScipServerSubscription*>(reinterpret_cast<char*>(d) -
                                                      offsetof(JexScipServerSubscription, dialog));
}

// As on the client side, the dialog goes first and may take the stack's core with it, so s->stack
// is not used afterwards.
void ServerDestroy_(JexRefCount* record) {
  JexScipServerSubscription* s = reinterpret_cast<JexScipServerSubscription*>(
      reinterpret_cast<char*>(record) - offsetof(JexScipServerSubscription, references));
  JexScipDialogDestruct(&s->dialog);
  JexVectorStringDestruct(&s->resources);
  JexStringDestruct(&s->package);
  JexStringDestruct(&s->subscriberUri);
  JexCriticalSectionDestruct(&s->stateLock);
  JexAllocatorDeallocate(s->allocator, s, sizeof *s);
}

// Handles the Subscribe that opens the dialog. Only the first one counts: a repeated Subscribe
// returns early, without changing the stored values, asking the handler or touching the reply.
void ServerProcessSubscribe_(JexScipServerSubscription* s, const char* sender,
                             const JexSharedPtr* body, JexScipReply* reply) {
  JexScipSubscribeElement* e = JexScipRecord<JexScipSubscribeElement>(body);
  JexScipSubscribeContent* c = e == nullptr ? nullptr
                                            : JexScipRecord<JexScipSubscribeContent>(&e->content);
  JexCriticalSectionEnter(&s->stateLock);
  bool first = s->state == JEX_SCIPSERVERSUBSCRIPTIONSTATE_New;
  // The checks run left to right and stop at the first failure, so a missing body or sender, or a
  // failed copy, leaves stored false. Result 5 then stands and is answered with 400, without
  // asking the handler.
  bool stored = first && c != nullptr && sender != nullptr &&
                JexStringAssignCStr(&s->subscriberUri, sender) != nullptr &&
                JexStringAssign(&s->package, &c->package) != nullptr &&
                JexVectorStringAssign(&s->resources, &c->resource) != nullptr;
  if (first && stored) s->state = JEX_SCIPSERVERSUBSCRIPTIONSTATE_Active;
  JexCriticalSectionLeave(&s->stateLock);
  if (!first) return;
  int result = 5;
  if (stored) {
    JexScipSubscriptionHandler* handler = nullptr;
    // Called without the state lock, so the handler may use the subscription, even end it, from
    // inside the call. The handler is kept for the later end notification.
    result = JexScipSignalingStackIncomingSubscription(
        s->stack, s, sender, JexStringGetCStr(&s->package), body, &handler);
    s->handler = handler;
  }
  if (result == 0) return;
  // Maps the refusal to a reply code, for example 2 to 470. The last branch takes the remaining
  // values: 6, when the owner has no handler, and 501, when there is no owner, are both answered
  // with 501.
  uint32_t code = result == 1   ? 403
                  : result == 2 ? 470
                  : result == 3 ? 472
                  : result == 4 ? 500
                  : result == 5 ? 400
                                : 501;
  JexScipReplySetResult(reply, code);
  // A refused subscription ends here without onSubscriptionEnded. The check keeps the dialog from
  // being removed twice if the handler had already ended it.
  JexCriticalSectionEnter(&s->stateLock);
  bool was = s->state != JEX_SCIPSERVERSUBSCRIPTIONSTATE_Ended;
  s->state = JEX_SCIPSERVERSUBSCRIPTIONSTATE_Ended;
  JexCriticalSectionLeave(&s->stateLock);
  if (was) JexScipSignalingStackRemoveDialog(s->stack, s->dialog.localId);
}

// An Unsubscribe from the peer takes the same path as a local end, so the handler is told either
// way. Its reply is left as it was passed in.
void ServerProcessRequest_(JexScipDialog* d, const char* sender, const JexSharedPtr* command,
                           JexScipReply* reply) {
  JexScipServerSubscription* s = Server_(d);
  uint32_t kind = JexScipCommandGetKind(command);
  if (kind == JEX_SCIPCOMMANDCHOICEKIND_Subscribe)
    ServerProcessSubscribe_(s, sender, JexScipCommandGetBody(command), reply);
  else if (kind == JEX_SCIPCOMMANDCHOICEKIND_Unsubscribe)
    JexScipServerSubscriptionEnd(s);
  else
    JexScipReplySetResult(reply, 402);
}

const JexScipDialogOps kServerOps = {
    .processRequest = &ServerProcessRequest_,
};

const JexScipClientSubscriptionOps kClientInterface = {
    .subscribe = &JexScipClientSubscriptionSubscribe,
    .unsubscribe = &JexScipClientSubscriptionUnsubscribe,
    .stop = &JexScipClientSubscriptionStop};
const JexScipServerSubscriptionOps kServerInterface = {.notify = &JexScipServerSubscriptionNotify,
                                                       .end = &JexScipServerSubscriptionEnd};

}  // namespace

// ---------------------------------------------------------------------------
// Client

JexScipClientSubscription* JexScipClientSubscriptionConstruct(
    JexScipClientSubscription* s, const char* localUri, uint32_t localId, JexRemoteEntity* remote,
    const char* package, const JexVector<JexString>* resources,
    JexScipSubscriptionListener* listener, JexScipStackCore* stack, JexAllocator* a) {
  // The zero fill also sets the starting state, which no later line assigns: Idle must therefore
  // be the state with value zero. It clears the notification count and the pending failure as
  // well.
  memset(s, 0, sizeof *s);
  s->allocator = a;
  s->stack = stack;
  s->listener = listener;
  s->self = s;
  s->ops = &kClientInterface;
  // From here on the last release frees the record through the allocator passed in, so the caller
  // must have allocated the memory from that same allocator.
  JexRefCountConstruct(&s->references, &ClientDestroy_);
  if (JexCriticalSectionConstruct(&s->stateLock) == nullptr) return nullptr;
  if (JexCriticalSectionConstruct(&s->listenerLock) == nullptr) goto undoStateLock;
  if (JexStringConstructCStr(&s->package, package != nullptr ? package : "", a) == nullptr)
    goto undoListenerLock;
  if (resources != nullptr ? JexVectorStringConstructCopy(&s->resources, resources) == nullptr
                           : JexVectorStringConstructDefault(&s->resources, a) == nullptr)
    goto undoPackage;
  if (JexStringConstructDefault(&s->lastETag, a) == nullptr) goto undoResources;
  if (JexScipDialogConstruct(&s->dialog, localId, &s->references, remote, localUri, nullptr, stack,
                             &kClientOps, a) == nullptr)
    goto undoETag;
  return s;
// Each label undoes the steps that had succeeded, in reverse order. The record's memory is not
// freed here; it stays with the caller, who allocated it.
undoETag:
  JexStringDestruct(&s->lastETag);
undoResources:
  JexVectorStringDestruct(&s->resources);
undoPackage:
  JexStringDestruct(&s->package);
undoListenerLock:
  JexCriticalSectionDestruct(&s->listenerLock);
undoStateLock:
  JexCriticalSectionDestruct(&s->stateLock);
  return nullptr;
}

// Returns a subscription in Idle with a reference for the caller; nothing is sent until Subscribe.
// Null when no user id is known, no peer can be reached, or memory or the dialog map fails.
JexScipClientSubscription* JexScipSignalingStackCreateSubscription(
    JexScipSignalingStack* stack, const JexUri* peer, const JexTransportAddress* address,
    const char* package, const JexVector<JexString>* resources,
    JexScipSubscriptionListener* listener) {
  const JexString* user = JexScipSignalingConnectionGetUserId(&stack->connection);
  if (user == nullptr) return nullptr;
  JexScipStackCore* core = &stack->core;
  JexRemoteEntity* remote = nullptr;
  // The reference is taken under the connection's lock, so the peer cannot be let go between
  // reading the pointer and holding it. The connection's peer wins; the URI and address are used
  // only when there is none.
  JexCriticalSectionEnter(&stack->connection.stateLock);
  if (stack->connection.peer != nullptr) {
    remote = stack->connection.peer;
    JexRemoteEntityAddReference(remote);
  }
  JexCriticalSectionLeave(&stack->connection.stateLock);
  if (remote == nullptr && peer != nullptr)
    remote = JexScipSignalingStackGetRemote(core, peer, address);
  if (remote == nullptr) return nullptr;
  JexAllocator* a = core->allocator;
  JexScipClientSubscription* s =
      static_cast<JexScipClientSubscription*>(JexAllocatorAllocate(a, sizeof *s));
  if (s != nullptr &&
      JexScipClientSubscriptionConstruct(s, JexStringGetCStr(user),
                                         JexScipSignalingStackTakeDialogId(core), remote, package,
                                         resources, listener, core, a) == nullptr) {
    // A failed construction has already undone its own parts, so just the memory is freed. After a
    // successful one the record must go through its reference count instead, as in the branch for
    // the dialog map below.
    JexAllocatorDeallocate(a, s, sizeof *s);
    s = nullptr;
  }
  // Drops this function's own reference, whether it came from the connection or from the lookup,
  // and whether or not construction succeeded.
  JexRemoteEntityRelease(remote);
  if (s == nullptr) return nullptr;
  if (!JexScipSignalingStackAddDialog(core, &s->dialog)) {
    JexRefCountRelease(&s->references);
    return nullptr;
  }
  return s;
}

// Works once, from Idle. True means the request was sent; acceptance shows later in the state, and
// a refusal arrives through onFailed.
bool JexScipClientSubscriptionSubscribe(JexScipClientSubscription* s) {
  JexCriticalSectionEnter(&s->stateLock);
  bool idle = s->state == JEX_SCIPCLIENTSUBSCRIPTIONSTATE_Idle;
  // The state changes before the send because the reply may be handled on another thread before
  // the send returns, and OnSubscribeAck_ ignores a reply that finds the state still Idle.
  if (idle) s->state = JEX_SCIPCLIENTSUBSCRIPTIONSTATE_Subscribing;
  JexCriticalSectionLeave(&s->stateLock);
  if (!idle) return false;
  JexScipSubscribe body;
  bool sent = false;
  if (JexScipSubscribeConstruct(&body, &s->package, JEX_SCIPSUBSCRIPTION_DURATION, s->allocator) !=
      nullptr) {
    sent = JexScipSubscribeSetResource(&body, &s->resources) != nullptr &&
           JexScipDialogSendCommand(&s->dialog, JEX_SCIPCOMMANDCHOICEKIND_Subscribe, &body,
                                    &OnSubscribeAck_, nullptr) != nullptr;
    JexScipSubscribeDestruct(&body);
  }
  // Nothing went out, so no reply will end the subscription. It is ended here, the listener is not
  // called, and a further Subscribe on it returns false.
  if (!sent) {
    JexCriticalSectionEnter(&s->stateLock);
    bool was = s->state != JEX_SCIPCLIENTSUBSCRIPTIONSTATE_Ended;
    s->state = JEX_SCIPCLIENTSUBSCRIPTIONSTATE_Ended;
    JexCriticalSectionLeave(&s->stateLock);
    if (was) ClientRemove_(s);
  }
  return sent;
}

// True means the end is under way and will be reported through onEnded, unless Stop comes first.
// False means there was nothing to cancel, a cancellation was already running, or the send failed,
// in which case the subscription has ended without a listener call.
bool JexScipClientSubscriptionUnsubscribe(JexScipClientSubscription* s) {
  JexCriticalSectionEnter(&s->stateLock);
  JexScipClientSubscriptionState was = s->state;
  // The peer's dialog id is not known yet, so the wish is only recorded here; OnSubscribeAck_
  // sends the Unsubscribe when the Subscribe succeeds.
  if (was == JEX_SCIPCLIENTSUBSCRIPTIONSTATE_Subscribing)
    s->state = JEX_SCIPCLIENTSUBSCRIPTIONSTATE_UnsubscribePending;
  if (was == JEX_SCIPCLIENTSUBSCRIPTIONSTATE_Subscribed)
    s->state = JEX_SCIPCLIENTSUBSCRIPTIONSTATE_Unsubscribing;
  JexCriticalSectionLeave(&s->stateLock);
  if (was == JEX_SCIPCLIENTSUBSCRIPTIONSTATE_Subscribing) return true;
  if (was == JEX_SCIPCLIENTSUBSCRIPTIONSTATE_Subscribed) return SendUnsubscribe_(s);
  return false;
}

// Ends the subscription locally, without sending an Unsubscribe. The caller's reference remains
// and still has to be released.
void JexScipClientSubscriptionStop(JexScipClientSubscription* s) {
  JexCriticalSectionEnter(&s->stateLock);
  bool was = s->state != JEX_SCIPCLIENTSUBSCRIPTIONSTATE_Ended;
  s->state = JEX_SCIPCLIENTSUBSCRIPTIONSTATE_Ended;
  JexCriticalSectionLeave(&s->stateLock);
  // Taking this lock waits for a listener call running on another thread. Once the pointer is
  // cleared no further call is made, so the listener may be freed after Stop returns.
  JexCriticalSectionEnter(&s->listenerLock);
  s->listener = nullptr;
  JexCriticalSectionLeave(&s->listenerLock);
  if (was) ClientRemove_(s);
}

void JexScipClientSubscriptionRelease(JexScipClientSubscription* s) {
  if (s != nullptr) JexRefCountRelease(&s->references);
}

// A snapshot: another thread may change the state as soon as the lock is released.
JexScipClientSubscriptionState JexScipClientSubscriptionGetState(JexScipClientSubscription* s) {
  JexCriticalSectionEnter(&s->stateLock);
  JexScipClientSubscriptionState state = s->state;
  JexCriticalSectionLeave(&s->stateLock);
  return state;
}

// ---------------------------------------------------------------------------
// Server

JexScipServerSubscription* JexScipServerSubscriptionConstruct(uint32_t localId,
                                                              JexRemoteEntity* remote,
                                                              JexScipStackCore* stack,
                                                              JexAllocator* a) {
  JexScipServerSubscription* s =
      static_cast<JexScipServerSubscription*>(JexAllocatorAllocate(a, sizeof *s));
  if (s == nullptr) return nullptr;
  // The zero fill also sets the starting state, so New must be the state with value zero, and
  // leaves the handler null until a Subscribe has been passed on.
  memset(s, 0, sizeof *s);
  s->allocator = a;
  s->stack = stack;
  s->self = s;
  s->ops = &kServerInterface;
  JexRefCountConstruct(&s->references, &ServerDestroy_);
  if (JexCriticalSectionConstruct(&s->stateLock) == nullptr) goto undoMemory;
  if (JexStringConstructDefault(&s->subscriberUri, a) == nullptr) goto undoLock;
  if (JexStringConstructDefault(&s->package, a) == nullptr) goto undoSubscriber;
  JexVectorStringConstructDefault(&s->resources, a);
  // Unlike the client's dialog, this one is constructed without a local URI, and the subscriber is
  // unknown until its Subscribe has been processed.
  if (JexScipDialogConstruct(&s->dialog, localId, &s->references, remote, nullptr, nullptr, stack,
                             &kServerOps, a) == nullptr)
    goto undoPackage;
  return s;
undoPackage:
  JexVectorStringDestruct(&s->resources);
  JexStringDestruct(&s->package);
undoSubscriber:
  JexStringDestruct(&s->subscriberUri);
undoLock:
  JexCriticalSectionDestruct(&s->stateLock);
// This constructor allocated the record itself, so unlike the client's it also frees it on
// failure.
undoMemory:
  JexAllocatorDeallocate(a, s, sizeof *s);
  return nullptr;
}

void JexScipServerSubscriptionRelease(JexScipServerSubscription* s) {
  if (s != nullptr) JexRefCountRelease(&s->references);
}

// Sends one event for one resource under the package stored from the Subscribe. No completion is
// given, so true means only that the request was sent; the subscriber's answer is not reported to
// the caller.
bool JexScipServerSubscriptionNotify(JexScipServerSubscription* s, const char* resource,
                                     const char* event) {
  JexScipNotify body;
  bool sent = false;
  if (JexScipNotifyConstructDefault(&body, s->allocator) != nullptr) {
    sent = JexScipNotifySetResourceCStr(&body, resource) != nullptr &&
           JexScipNotifySetPackage(&body, &s->package) != nullptr &&
           JexScipNotifySetEventCStr(&body, event) != nullptr &&
           JexScipNotifySetETagCStr(&body, "dummyEtag") != nullptr &&
           JexScipDialogSendCommand(&s->dialog, JEX_SCIPCOMMANDCHOICEKIND_Notify, &body, nullptr,
                                    nullptr) != nullptr;
    JexScipNotifyDestruct(&body);
  }
  return sent;
}

// Reached from the subscriber's Unsubscribe and from the local interface. The state check makes a
// second call do nothing, so the handler hears of the end at most once.
void JexScipServerSubscriptionEnd(JexScipServerSubscription* s) {
  JexCriticalSectionEnter(&s->stateLock);
  bool was = s->state != JEX_SCIPSERVERSUBSCRIPTIONSTATE_Ended;
  s->state = JEX_SCIPSERVERSUBSCRIPTIONSTATE_Ended;
  JexCriticalSectionLeave(&s->stateLock);
  if (!was) return;
  // The handler is null if no Subscribe reached one. It is called without the state lock and while
  // the dialog is still in the map, with the subscriber, package and resources as stored.
  if (s->handler != nullptr && s->handler->ops->onSubscriptionEnded != nullptr)
    s->handler->ops->onSubscriptionEnded(s->handler, s, JexStringGetCStr(&s->subscriberUri),
                                         JexStringGetCStr(&s->package), &s->resources);
  // Comes last because leaving the map may drop the reference that keeps the subscription alive;
  // nothing may touch it afterwards.
  JexScipSignalingStackRemoveDialog(s->stack, s->dialog.localId);
}

// Asks the subscription handler of the first owner. Returns its answer, 0 to accept, or 6 when
// that owner has no handler and 501 when the core has no owner; in those two cases the output
// pointer is left as the caller set it.
int JexScipSignalingStackIncomingSubscription(JexScipStackCore* core,
                                              JexScipServerSubscription* subscription,
                                              const char* subscriber, const char* package,
                                              const JexSharedPtr* subscribe,
                                              JexScipSubscriptionHandler** handler) {
  int result = 501;
  // Both locks, owner before listener, are held throughout the handler's call, so the first owner
  // cannot leave the list meanwhile. The handler must therefore not wait for a thread that needs
  // either lock.
  JexCriticalSectionEnter(&core->ownerLock);
  if (core->owners.begin != core->owners.end) {
    JexScipSignalingStack* first = static_cast<JexScipSignalingStack*>(core->owners.begin[0]);
    JexCriticalSectionEnter(&first->listenerLock);
    JexScipSubscriptionHandler* h = first->subscriptionHandler;
    if (h != nullptr) {
      *handler = h;
      result = h->ops->onSubscribe(h, subscription, subscriber, package, subscribe);
    } else {
      result = 6;
    }
    JexCriticalSectionLeave(&first->listenerLock);
  }
  JexCriticalSectionLeave(&core->ownerLock);
  return result;
}
