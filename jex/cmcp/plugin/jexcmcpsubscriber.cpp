/*
 * Runs the asking side of one package subscription: it sends the subscribe, renews it by timer,
 * hands each notify to a sink and finishes with an unsubscribe or a failure report. Replies,
 * timer, notifies and application calls may meet on different threads, so each first moves the
 * state under lockA, and the one that makes the move does the follow-up work. lockB is held during
 * sink calls, so clearing the sink under it waits for a call in progress. lockA is not held while
 * the sink, the manager or the dialog's send is called.
 */
#include "jex/cmcp/plugin/jexcmcpsubscriber.h"

#include <string.h>

#include "jex/signaling/jexsignaling.h"

namespace {

// The dialog stores the address of ref as its owner, so reply and command handlers use this to get
// from the dialog to the subscriber.
JexCmcpSubscriber* SubscriberFromRef_(JexRefCount* r) {
  return reinterpret_cast<JexCmcpSubscriber*>(reinterpret_cast<char*>(r) -
                                              offsetof(JexCmcpSubscriber, ref));
}

void DestroySubscriber_(JexRefCount* r) {
  JexCmcpSubscriber* s = SubscriberFromRef_(r);
  // A scheduled refresh holds a reference, so the count cannot reach zero while one is waiting.
  if (s->hasTimer) JexTimerDestruct(&s->refreshTimer);  // never pending here
  JexVectorStringDestruct(&s->resources);
  JexStringDestruct(&s->package);
  JexCmcpDialogDestruct(&s->dialog);
  JexCriticalSectionDestruct(&s->lockB);
  JexCriticalSectionDestruct(&s->lockA);
  JexAllocatorDeallocate(s->allocator, s, sizeof *s);
}

// Takes the subscriber out of the manager's table by its local dialog id. The callers come here
// only if they themselves moved the state to Ended, which keeps the removal to one per subscriber.
void RemoveSubscriber_(JexCmcpSubscriber* s) {
  JexCmcpManagerRemoveDialog(s->dialog.manager, s->dialog.localId);
}

// Reports a failure unless the sink has been cleared. The check and the call share one stay in
// lockB, so the sink cannot be cleared between them.
void CallFailed_(JexCmcpSubscriber* s, uint32_t reason) {
  JexCriticalSectionEnter(&s->lockB);
  if (s->sink != nullptr && s->sink->ops->onFailed != nullptr)
    s->sink->ops->onFailed(s->sink, s, reason);
  JexCriticalSectionLeave(&s->lockB);
}

// Reports the end after a stop. The clean flag is true when the peer answered the unsubscribe and
// false when no answer came or the unsubscribe did not take place.
void CallEnded_(JexCmcpSubscriber* s, bool clean) {
  JexCriticalSectionEnter(&s->lockB);
  if (s->sink != nullptr && s->sink->ops->onEnded != nullptr)
    s->sink->ops->onEnded(s->sink, s, clean);
  JexCriticalSectionLeave(&s->lockB);
}

// The seconds granted by a 200 answer: the subscribeAck's duration, else
// the reply's, else what was asked.
uint32_t Granted_(const JexSharedPtr* reply) {
  // A duration of 0 counts as not given and falls through to the next source. With 60 in the
  // subscribeAck and 90 in the reply the result is 60; with 0 in the ack it is 90.
  JexCmcpReplyContent* c = JexCmcpBodyContent<JexCmcpReplyContent>(reply);
  if (c != nullptr && (c->presence & JEX_CMCPREPLYCONTENT_CHOICE)) {
    JexCmcpReplyChoiceRecord* choice = JexCmcpRecord<JexCmcpReplyChoiceRecord>(&c->choice);
    if (choice != nullptr && choice->kind == JEX_CMCPREPLYCHOICEKIND_SubscribeAck) {
      JexCmcpSubscribeAckContent* ack =
          JexCmcpBodyContent<JexCmcpSubscribeAckContent>(&choice->subscribeAck);
      if (ack != nullptr && ack->duration != 0) return ack->duration;
    }
  }
  if (c != nullptr && (c->presence & JEX_CMCPREPLYCONTENT_DURATION) && c->duration != 0)
    return c->duration;
  return JEX_CMCPSUBSCRIBER_DURATION;
}

// Schedules the next refresh at three quarters of the granted time; the
// schedule holds a reference on the subscriber.
void ScheduleRefresh_(JexCmcpSubscriber* s, uint32_t granted) {
  // Without a timer the subscription works but is not renewed.
  if (!s->hasTimer) return;
  // Renewing before the granted time is over leaves the last quarter for the answer: 40 seconds
  // granted gives a delay of 30. Dividing before multiplying by 3 keeps the intermediate value
  // from growing beyond the first product.
  JexTime delay = (JexTime)granted * JEX_TIME_NANOSECONDS_PER_SECOND / 4 * 3;
  if (delay == 0) delay = JEX_TIME_NANOSECONDS_PER_SECOND / 2;
  JexCriticalSectionEnter(&s->lockA);
  // timerHeld stands for the one reference a schedule owns. If it is already set, restarting the
  // timer must not add a second, because only one would be given back.
  bool take = !s->timerHeld && s->state == JEX_CMCPSUBSCRIBERSTATE_Active;
  if (take) {
    s->timerHeld = true;
    JexRefCountAddRef(&s->ref);
  }
  bool active = s->state == JEX_CMCPSUBSCRIBERSTATE_Active;
  JexCriticalSectionLeave(&s->lockA);
  // Started outside lockA, which the timer's callback takes itself.
  if (active && !JexTimerStart(&s->refreshTimer, delay)) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Could not schedule the refresh of subscription %u",
                  s->dialog.localId);
    JexCriticalSectionEnter(&s->lockA);
    // Read again under the lock, since another thread may have cleared it meanwhile. Whoever turns
    // the flag from true to false owns the release, so the reference goes back once.
    bool held = s->timerHeld;
    s->timerHeld = false;
    JexCriticalSectionLeave(&s->lockA);
    if (held) JexRefCountRelease(&s->ref);
  }
}

// Cancels a scheduled refresh (never from the timer's own callback).
void CancelRefresh_(JexCmcpSubscriber* s) {
  // Stops the timer and returns the schedule's reference if the flag still shows one. When called
  // from inside the timer's callback, the callback has taken the reference over and gives it back
  // itself.
  if (!s->hasTimer) return;
  if (!JexTimerStop(&s->refreshTimer)) return;  // inside the callback: it releases
  JexCriticalSectionEnter(&s->lockA);
  bool held = s->timerHeld;
  s->timerHeld = false;
  JexCriticalSectionLeave(&s->lockA);
  if (held) JexRefCountRelease(&s->ref);
}

bool SendSubscribe_(JexCmcpSubscriber* s, JexCmcpDialogReplyFunc onReply);

// Handles the answer to a renewal. Success schedules the next one, which ScheduleRefresh_ skips if
// the state has left Active. A failure ends the subscription only from Active: after a stop, the
// unsubscribe's reply finishes it instead.
void OnRefreshReply_(JexCmcpDialog* d, const JexSharedPtr* reply, JexTransaction*, bool timedOut,
                     void*) {
  JexCmcpSubscriber* s = SubscriberFromRef_(d->owner);
  uint32_t reason = JexCmcpSubscribeFailureReason(reply, timedOut);
  if (reason == 0) {
    ScheduleRefresh_(s, Granted_(reply));
    return;
  }
  JexCriticalSectionEnter(&s->lockA);
  bool ends = s->state == JEX_CMCPSUBSCRIBERSTATE_Active;
  if (ends) s->state = JEX_CMCPSUBSCRIBERSTATE_Ended;
  JexCriticalSectionLeave(&s->lockA);
  if (!ends) return;
  JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Refresh of subscription %u to \"%s\" failed (%u)",
                s->dialog.localId, JexStringGetCStr(&s->package), reason);
  CallFailed_(s, reason);
  RemoveSubscriber_(s);
}

// Sends the renewal when the time has come. It takes over the schedule's reference, which keeps
// the subscriber alive through the whole callback even if it is removed from the manager here.
void OnRefreshTimer_(JexTimer*, void* data) {
  JexCmcpSubscriber* s = static_cast<JexCmcpSubscriber*>(data);
  JexCriticalSectionEnter(&s->lockA);
  bool held = s->timerHeld;
  // Cleared before the subscribe is sent, because its reply may arrive on another thread and
  // schedule again, and that schedule needs a reference of its own.
  s->timerHeld = false;
  bool active = s->state == JEX_CMCPSUBSCRIBERSTATE_Active;
  JexCriticalSectionLeave(&s->lockA);
  if (active && !SendSubscribe_(s, &OnRefreshReply_)) {
    JexCriticalSectionEnter(&s->lockA);
    bool ends = s->state == JEX_CMCPSUBSCRIBERSTATE_Active;
    if (ends) s->state = JEX_CMCPSUBSCRIBERSTATE_Ended;
    JexCriticalSectionLeave(&s->lockA);
    if (ends) {
      // 2 is also what JexCmcpSubscribeFailureReason gives for a missing reply that did not time
      // out.
      CallFailed_(s, 2);
      RemoveSubscriber_(s);
    }
  }
  // Must be the last step: it may free the subscriber.
  if (held) JexRefCountRelease(&s->ref);
}

// Ends the subscription whatever the peer answered; any reply, even an error code, counts as
// clean. If the state is already Ended, as after JexCmcpSubscriberDestroy, there is nothing left
// to report or remove.
void OnUnsubscribeReply_(JexCmcpDialog* d, const JexSharedPtr* reply, JexTransaction*, bool,
                         void*) {
  JexCmcpSubscriber* s = SubscriberFromRef_(d->owner);
  JexCriticalSectionEnter(&s->lockA);
  uint32_t old = s->state;
  s->state = JEX_CMCPSUBSCRIBERSTATE_Ended;
  JexCriticalSectionLeave(&s->lockA);
  if (old == JEX_CMCPSUBSCRIBERSTATE_Ended) return;
  if (old == JEX_CMCPSUBSCRIBERSTATE_Unsubscribing) CallEnded_(s, reply != nullptr);
  RemoveSubscriber_(s);
}

// Sends the unsubscribe; when it cannot go the subscription ends.
bool Unsubscribe_(JexCmcpSubscriber* s) {
  JexSharedPtr body;
  bool sent = false;
  if (JexCmcpUnsubscribeConstruct(&body, &s->package, s->allocator) != nullptr) {
    if (JexCmcpUnsubscribeSetResources(&body, &s->resources) != nullptr)
      sent = JexCmcpDialogSendCommand(&s->dialog, JEX_CMCPCOMMANDTYPE_Unsubscribe, &body,
                                      &OnUnsubscribeReply_, nullptr);
    JexSharedPtrDestruct(&body);
  }
  // The state is set and the subscriber removed here, but the sink is not told: the false result
  // leaves that to the caller. OnSubscribeReply_ then reports the end, while JexCmcpSubscriberStop
  // just returns false to its own caller.
  if (!sent) {
    JexCriticalSectionEnter(&s->lockA);
    bool was = s->state == JEX_CMCPSUBSCRIBERSTATE_Ended;
    s->state = JEX_CMCPSUBSCRIBERSTATE_Ended;
    JexCriticalSectionLeave(&s->lockA);
    if (!was) RemoveSubscriber_(s);
  }
  return sent;
}

// Decides what follows the first subscribe. From Subscribing it leads to Active or to a failure;
// from StopPending, where a stop came before the answer, it leads to an unsubscribe or straight to
// the end. In any other state the answer is ignored.
void OnSubscribeReply_(JexCmcpDialog* d, const JexSharedPtr* reply, JexTransaction*,
                       bool timedOut, void*) {
  JexCmcpSubscriber* s = SubscriberFromRef_(d->owner);
  uint32_t reason = JexCmcpSubscribeFailureReason(reply, timedOut);
  uint32_t peer = 0;
  if (reason == 0 && JexCmcpReplyGetPeerDialogId(reply, &peer) &&
      !JexCmcpDialogMatchRemoteId(d, peer))
    reason = 2;  // a notify already named another dialog of the peer
  JexCriticalSectionEnter(&s->lockA);
  uint32_t old = s->state;
  bool reportNow = false;
  if (old == JEX_CMCPSUBSCRIBERSTATE_Subscribing) {
    if (reason == 0) {
      s->state = JEX_CMCPSUBSCRIBERSTATE_Active;
    } else {
      s->state = JEX_CMCPSUBSCRIBERSTATE_Ended;
      // While the sink is still handling a notify, the failure is only noted, and
      // JexCmcpSubscriberProcessNotify reports it when the last running notify is done. The sink
      // thus hears of the failure after those notifies.
      if (s->notifying > 0) {
        s->failurePending = true;
        s->failureReason = reason;
      } else {
        reportNow = true;
      }
    }
  } else if (old == JEX_CMCPSUBSCRIBERSTATE_StopPending) {
    // An accepted subscribe has to be taken back with an unsubscribe now that the peer has a
    // dialog for it; a refused one leaves nothing to take back.
    s->state = reason == 0 ? JEX_CMCPSUBSCRIBERSTATE_Unsubscribing : JEX_CMCPSUBSCRIBERSTATE_Ended;
  }
  JexCriticalSectionLeave(&s->lockA);
  if (old == JEX_CMCPSUBSCRIBERSTATE_Subscribing) {
    if (reason == 0) {
      ScheduleRefresh_(s, Granted_(reply));
    } else {
      if (reportNow) CallFailed_(s, reason);
      RemoveSubscriber_(s);
    }
  } else if (old == JEX_CMCPSUBSCRIBERSTATE_StopPending) {
    if (reason == 0) {
      // On success the end is reported later by OnUnsubscribeReply_, so the sink is called here
      // only when the unsubscribe could not go.
      if (!Unsubscribe_(s)) CallEnded_(s, false);
    } else {
      CallEnded_(s, false);
      RemoveSubscriber_(s);
    }
  }
}

// Serves the first subscribe and each renewal alike, with the same package, duration and
// resources; only the reply handler differs. The body is destructed whether or not it was sent.
bool SendSubscribe_(JexCmcpSubscriber* s, JexCmcpDialogReplyFunc onReply) {
  JexSharedPtr body;
  if (JexCmcpSubscribeConstruct(&body, &s->package, JEX_CMCPSUBSCRIBER_DURATION, s->allocator) ==
      nullptr)
    return false;
  bool sent = JexCmcpSubscribeSetResources(&body, &s->resources) != nullptr &&
              JexCmcpDialogSendCommand(&s->dialog, JEX_CMCPCOMMANDTYPE_Subscribe, &body, onReply,
                                       nullptr);
  JexSharedPtrDestruct(&body);
  return sent;
}

}  // namespace

// Maps a reply to the reason given to onFailed, with 0 for success. A 200 counts only if it names
// the peer's dialog, otherwise it gives 2. For example, 403 gives 3, 404 gives 7, and both 500 and
// 202 give 8.
uint32_t JexCmcpSubscribeFailureReason(const JexSharedPtr* reply, bool timedOut) {
  if (reply == nullptr) return timedOut ? 1 : 2;
  uint32_t code = JexCmcpReplyGetResult(reply);
  uint32_t peer = 0;
  if (code == 200) return JexCmcpReplyGetPeerDialogId(reply, &peer) ? 0 : 2;
  if (code == 403) return 3;
  if (code == 470) return 4;
  if (code == 472) return 5;
  if (code >= 400 && code < 500) return 7;
  return 8;
}

JexCmcpSubscriber* JexCmcpSubscriberConstruct(const char* name, uint32_t id, const char* package,
                                              const JexVector<JexString>* resources,
                                              JexCmcpSubscriberSink* sink,
                                              JexCmcpConnection* connection,
                                              JexCmcpManager* manager, JexAllocator* a) {
  JexCmcpSubscriber* s =
      static_cast<JexCmcpSubscriber*>(JexAllocatorAllocate(a, sizeof(JexCmcpSubscriber)));
  if (s == nullptr) return nullptr;
  // Zeroing sets hasTimer, timerHeld, notifying and failurePending to their starting values; the
  // code below relies on that and does not set them all again.
  memset(static_cast<void*>(s), 0, sizeof *s);
  s->allocator = a;
  s->sink = sink;
  if (JexCriticalSectionConstruct(&s->lockA) == nullptr) goto undoMemory;
  if (JexCriticalSectionConstruct(&s->lockB) == nullptr) goto undoLockA;
  // Comes before the dialog, which receives the address of ref as its owner.
  JexRefCountConstruct(&s->ref, &DestroySubscriber_);
  if (JexCmcpDialogConstruct(&s->dialog, name, id, &s->ref, connection, manager,
                             &JexCmcpSubscriberProcessCommand, a) == nullptr)
    goto undoLockB;
  if (JexStringConstructCStr(&s->package, package != nullptr ? package : "", a) == nullptr)
    goto undoDialog;
  if ((resources != nullptr ? JexVectorStringConstructCopy(&s->resources, resources)
                            : JexVectorStringConstructDefault(&s->resources, a)) == nullptr)
    goto undoPackage;
  // A timer that cannot be made is not an error: hasTimer stays false, and the schedule and cancel
  // functions return at once.
  if (manager->timerManager != nullptr) {
    s->hasTimer = JexTimerConstruct(&s->refreshTimer, &OnRefreshTimer_, s,
                                    manager->timerManager) != nullptr;
  }
  s->state = JEX_CMCPSUBSCRIBERSTATE_New;
  return s;
// The labels run in the reverse order of construction and fall through, so a jump to one undoes
// that part and all those built before it.
undoPackage:
  JexStringDestruct(&s->package);
undoDialog:
  JexCmcpDialogDestruct(&s->dialog);
undoLockB:
  JexCriticalSectionDestruct(&s->lockB);
undoLockA:
  JexCriticalSectionDestruct(&s->lockA);
undoMemory:
  JexAllocatorDeallocate(a, s, sizeof *s);
  return nullptr;
}

void JexCmcpSubscriberAddRef(JexCmcpSubscriber* s) { JexRefCountAddRef(&s->ref); }
void JexCmcpSubscriberRelease(JexCmcpSubscriber* s) { JexRefCountRelease(&s->ref); }

// Works once, from New; later calls return false. The state changes before the send because the
// reply may be handled on another thread before SendSubscribe_ returns, and OnSubscribeReply_
// ignores a New subscriber.
bool JexCmcpSubscriberStart(JexCmcpSubscriber* s) {
  JexCriticalSectionEnter(&s->lockA);
  bool fresh = s->state == JEX_CMCPSUBSCRIBERSTATE_New;
  if (fresh) s->state = JEX_CMCPSUBSCRIBERSTATE_Subscribing;
  JexCriticalSectionLeave(&s->lockA);
  if (!fresh) return false;
  if (SendSubscribe_(s, &OnSubscribeReply_)) return true;
  JexCriticalSectionEnter(&s->lockA);
  bool was = s->state == JEX_CMCPSUBSCRIBERSTATE_Ended;
  s->state = JEX_CMCPSUBSCRIBERSTATE_Ended;
  JexCriticalSectionLeave(&s->lockA);
  // Skipped if the state was already Ended, as whoever set that has removed the subscriber.
  if (!was) RemoveSubscriber_(s);
  return false;
}

// Before the subscribe is answered, this only marks the wish to stop and returns true;
// OnSubscribeReply_ does the rest. From Active it sends the unsubscribe now. In the other states,
// including a second stop, it changes nothing and returns false.
bool JexCmcpSubscriberStop(JexCmcpSubscriber* s) {
  JexCriticalSectionEnter(&s->lockA);
  uint32_t old = s->state;
  if (old == JEX_CMCPSUBSCRIBERSTATE_Subscribing)
    s->state = JEX_CMCPSUBSCRIBERSTATE_StopPending;
  else if (old == JEX_CMCPSUBSCRIBERSTATE_Active)
    s->state = JEX_CMCPSUBSCRIBERSTATE_Unsubscribing;
  JexCriticalSectionLeave(&s->lockA);
  if (old == JEX_CMCPSUBSCRIBERSTATE_Subscribing) return true;
  if (old != JEX_CMCPSUBSCRIBERSTATE_Active) return false;
  // The new state already keeps the timer's callback from renewing; cancelling also returns the
  // schedule's reference without waiting for the delay to pass.
  CancelRefresh_(s);
  return Unsubscribe_(s);
}

// Withdraws a subscriber that was never started, without calling the sink. Once started it returns
// false and has no effect, and stop or destroy has to be used.
bool JexCmcpSubscriberCancel(JexCmcpSubscriber* s) {
  JexCriticalSectionEnter(&s->lockA);
  bool fresh = s->state == JEX_CMCPSUBSCRIBERSTATE_New;
  if (fresh) s->state = JEX_CMCPSUBSCRIBERSTATE_Ended;
  JexCriticalSectionLeave(&s->lockA);
  if (!fresh) return false;
  JexCriticalSectionEnter(&s->lockB);
  s->sink = nullptr;
  JexCriticalSectionLeave(&s->lockB);
  RemoveSubscriber_(s);
  return true;
}

// Ends the subscription from any state without sending an unsubscribe and without a report to the
// sink.
void JexCmcpSubscriberDestroy(JexCmcpSubscriber* s) {
  // Cancelling the refresh and leaving the manager's table can each drop a reference, so this one
  // keeps s valid to the end of the function.
  JexCmcpSubscriberAddRef(s);
  JexCriticalSectionEnter(&s->lockA);
  bool was = s->state == JEX_CMCPSUBSCRIBERSTATE_Ended;
  s->state = JEX_CMCPSUBSCRIBERSTATE_Ended;
  JexCriticalSectionLeave(&s->lockA);
  // Entering lockB waits for a sink call running on another thread. After this block no new one
  // can begin, so the sink's owner may then let it go.
  JexCriticalSectionEnter(&s->lockB);
  s->sink = nullptr;
  JexCriticalSectionLeave(&s->lockB);
  CancelRefresh_(s);
  if (!was) RemoveSubscriber_(s);
  JexCmcpSubscriberRelease(s);
}

uint32_t JexCmcpSubscriberGetState(JexCmcpSubscriber* s) {
  JexCriticalSectionEnter(&s->lockA);
  uint32_t state = s->state;
  JexCriticalSectionLeave(&s->lockA);
  return state;
}

// A subscriber accepts only notifies from its peer; any other command is answered with 402.
void JexCmcpSubscriberProcessCommand(JexCmcpDialog* d, const JexSharedPtr* command,
                                     JexSharedPtr* reply) {
  if (JexCmcpCommandGetKind(command) == JEX_CMCPCOMMANDTYPE_Notify)
    JexCmcpSubscriberProcessNotify(SubscriberFromRef_(d->owner), JexCmcpCommandGetBody(command),
                                   reply);
  else
    JexCmcpReplySetResult(reply, 402);
}

void JexCmcpSubscriberProcessNotify(JexCmcpSubscriber* s, const JexSharedPtr* notify,
                                    JexSharedPtr* reply) {
  JexCmcpNotifyContent* c = JexCmcpBodyContent<JexCmcpNotifyContent>(notify);
  JexCriticalSectionEnter(&s->lockA);
  // Subscribing is accepted too, because a notify can overtake the answer to the subscribe. In
  // other states, or without content, the reply is left as it came in.
  bool live = c != nullptr && (s->state == JEX_CMCPSUBSCRIBERSTATE_Subscribing ||
                               s->state == JEX_CMCPSUBSCRIBERSTATE_Active);
  if (live) ++s->notifying;
  JexCriticalSectionLeave(&s->lockA);
  if (!live) return;
  uint32_t result = 0;
  JexCriticalSectionEnter(&s->lockB);
  if (s->sink != nullptr && s->sink->ops->onNotify != nullptr)
    result = s->sink->ops->onNotify(s->sink, s, JexStringGetCStr(&c->resource),
                                    JexStringGetCStr(&c->event));
  JexCriticalSectionLeave(&s->lockB);
  // The sink's result selects the reply code; 0 and values above 3 leave the reply unchanged.
  if (result == 1) JexCmcpReplySetResult(reply, 470);
  else if (result == 2) JexCmcpReplySetResult(reply, 471);
  else if (result == 3) JexCmcpReplySetResult(reply, 500);
  JexCriticalSectionEnter(&s->lockA);
  // Only the last notify to finish reports a noted failure. With two running when the refusal
  // arrives, the first brings the count to 1 and stays silent, and the second brings it to 0 and
  // reports.
  bool report = --s->notifying == 0 && s->failurePending;
  if (report) s->failurePending = false;
  // Copied under the lock, since the report is made after leaving it.
  uint32_t reason = s->failureReason;
  JexCriticalSectionLeave(&s->lockA);
  if (report) CallFailed_(s, reason);
}
