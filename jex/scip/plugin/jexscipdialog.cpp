#include "jex/scip/plugin/jexscipdialog.h"

#include <string.h>

#include "jex/scip/plugin/jexscipprotocol.h"
#include "jex/scip/plugin/jexscipsignalingstack.h"
#include "jex/signaling/jexsignaling.h"

namespace {

JexLogCategory Log_() { return JexSignalingGetLogCategory(); }

// What a command in flight needs when its answer comes; it holds a
// reference on the dialog's owner.
struct SendContext_ {
  JexScipDialog* dialog;
  uint32_t kind;
  JexScipDialogCompletion completion;
  void* data;
};

void JexScipDialogProcessResponse(JexTransaction* transaction, void* message, void* data);

// Sends a command of the dialog; secureOnly for commands with credentials.
JexTransaction* Send_(JexScipDialog* d, uint32_t kind, const JexSharedPtr* body,
                      JexScipDialogCompletion completion, void* data) {
  if (JexScipDialogGetRemoteId(d) == 0 && !JexScipCommandKindOpensDialog(kind)) {
    JEX_LOG_ERROR(Log_(), "%s missing remote dialog ID", JexScipCommandKindGetName(kind));
    return nullptr;
  }
  JexSharedPtr header;
  if (JexScipHeaderConstruct(&header, d->localId, JexScipDialogGetRemoteId(d), JexScipDialogGetRemoteId(d) != 0, d->allocator) ==
      nullptr)
    return nullptr;
  JexSharedPtr command;
  bool made = JexScipCommandConstructFrom(&command, &header, kind, body, d->allocator) != nullptr;
  JexProtocolHeaderInfoDestruct(&header);
  if (!made) return nullptr;
  SendContext_* context =
      static_cast<SendContext_*>(JexAllocatorAllocate(d->allocator, sizeof(SendContext_)));
  JexTransaction* t = nullptr;
  if (context != nullptr) {
    *context = {d, kind, completion, data};
    JexRefCountAddRef(d->owner);
    bool secure = false;
    if (kind == JEX_SCIPCOMMANDCHOICEKIND_Register) {
      // A register that carries a credentials key goes only over a secure
      // connection.
      JexScipRegisterElement* e = JexScipRecord<JexScipRegisterElement>(body);
      JexScipRegisterContent* c = e == nullptr ? nullptr
                                               : JexScipRecord<JexScipRegisterContent>(&e->content);
      secure = c != nullptr && (c->presence & JEX_SCIPREGISTERCONTENT_CREDENTIALS) != 0;
    }
    // The URIs may change on another thread (an answer names the peer):
    // the command goes out with copies taken under the lock.
    JexString from, to;
    bool copied = JexStringConstructDefault(&from, d->allocator) != nullptr;
    if (copied && JexStringConstructDefault(&to, d->allocator) == nullptr) {
      JexStringDestruct(&from);
      copied = false;
    }
    if (copied) {
      JexCriticalSectionEnter(&d->refresherLock);
      copied = JexStringAssign(&from, &d->localUri) != nullptr &&
               JexStringAssign(&to, &d->remoteUri) != nullptr;
      JexCriticalSectionLeave(&d->refresherLock);
      if (copied)
        t = JexScipSignalingStackSendCommands(
            d->stack, d->remote, JexStringIsEmpty(&from) ? nullptr : JexStringGetCStr(&from),
            JexStringIsEmpty(&to) ? nullptr : JexStringGetCStr(&to), &command, 1, secure,
            &JexScipDialogProcessResponse, context);
      JexStringDestruct(&to);
      JexStringDestruct(&from);
    }
    if (t == nullptr) {
      JexAllocatorDeallocate(d->allocator, context, sizeof *context);
      JexRefCountRelease(d->owner);
    }
  }
  JexScipCommandDestruct(&command);
  return t;
}

void JexScipDialogProcessResponse(JexTransaction* transaction, void* message, void* data) {
  SendContext_* context = static_cast<SendContext_*>(data);
  JexScipDialog* d = context->dialog;
  const JexScipResponse* response =
      message == nullptr ? nullptr
                         : JexScipResponseMessageGet(static_cast<JexStackMessage**>(message));
  const JexSharedPtr* replies = response == nullptr ? nullptr : JexScipResponseGetReplies(response);
  const JexVector<JexSharedPtr>* list = JexScipRepliesGetReplyList(replies);
  uint32_t id = JexTransactionGetId(transaction);
  if (list != nullptr && list->begin != list->end) {
    JexScipSignalingStackLogReplies_(response, id, context->kind, d->remote, false);
    JexScipRepliesContent* content = JexScipRepliesGetContent(replies);
    const char* from = content == nullptr ? nullptr : JexStringGetCStr(&content->from);
    if (context->completion != nullptr)
      context->completion(d, list->begin, from, transaction, false, context->data);
    if (JexScipReplyGetResult(list->begin) == 404) {
      if (d->ops->onDialogGone != nullptr) d->ops->onDialogGone(d);
    } else {
      JexScipDialogMarkAlive(d);
    }
  } else {
    if (response != nullptr) JexScipDialogMarkAlive(d);
    JEX_LOG_ERROR(Log_(), "%s: %s response received for %s. (Request %u)",
                  JexRemoteEntityGetUri(d->remote), response != nullptr ? "Bogus" : "No",
                  JexScipCommandKindGetName(context->kind), id);
    if (context->completion != nullptr)
      context->completion(d, nullptr, nullptr, transaction, response == nullptr, context->data);
  }
  JexRefCount* owner = d->owner;
  JexAllocatorDeallocate(d->allocator, context, sizeof *context);
  JexRefCountRelease(owner);
}

void RefresherProcessResponse_(JexScipDialog* d, const JexSharedPtr* reply, const char*,
                               JexTransaction*, bool, void*) {
  if (reply == nullptr) return;
  uint32_t result = JexScipReplyGetResult(reply);
  if (result == 200) {
    JexScipDialogMarkAlive(d);
  } else {
    JEX_LOG_ERROR(Log_(), "%s: Refresh request failed. (%s)", JexRemoteEntityGetUri(d->remote),
                  JexScipResultCodeToString(result));
  }
}

void SessionRefresherTimerExpiryCallback(JexTimer*, void* data) {
  JexScipDialog* d = static_cast<JexScipDialog*>(data);
  JexCriticalSectionEnter(&d->refresherLock);
  JexScipRefresherState state = d->refresherState;
  if (state == JEX_SCIPREFRESHERSTATE_Armed) d->refresherState = JEX_SCIPREFRESHERSTATE_Sending;
  if (state == JEX_SCIPREFRESHERSTATE_Alive) {
    d->refresherState = JEX_SCIPREFRESHERSTATE_Armed;
    JexTimerStart(&d->refreshTimer, d->refreshPeriod);
  }
  uint32_t kind = d->refreshKind;
  JexSharedPtr body;
  bool haveBody = state == JEX_SCIPREFRESHERSTATE_Armed &&
                  JexSharedPtrConstructCopy(&body, &d->refreshBody) != nullptr;
  JexCriticalSectionLeave(&d->refresherLock);
  if (state != JEX_SCIPREFRESHERSTATE_Armed) return;
  JexTransaction* t = haveBody ? Send_(d, kind, &body, &RefresherProcessResponse_, nullptr)
                               : nullptr;
  if (t == nullptr)
    JEX_LOG_ERROR(Log_(), "%s: Send of refresh request failed.", JexRemoteEntityGetUri(d->remote));
  if (haveBody) JexSharedPtrDestruct(&body);
  JexCriticalSectionEnter(&d->refresherLock);
  if (d->refresherState == JEX_SCIPREFRESHERSTATE_Sending) {
    d->refresherState = JEX_SCIPREFRESHERSTATE_Armed;
    JexTimerStart(&d->refreshTimer, d->refreshPeriod);
  }
  JexCriticalSectionLeave(&d->refresherLock);
}

}  // namespace

bool JexScipCommandKindOpensDialog(uint32_t kind) {
  return kind == JEX_SCIPCOMMANDCHOICEKIND_SessionInitiate ||
         kind == JEX_SCIPCOMMANDCHOICEKIND_Register || kind == JEX_SCIPCOMMANDCHOICEKIND_Subscribe;
}

JexScipDialog* JexScipDialogConstruct(JexScipDialog* d, uint32_t localId, JexRefCount* owner,
                                      JexRemoteEntity* remote, const char* localUri,
                                      const char* remoteUri, JexScipStackCore* stack,
                                      const JexScipDialogOps* ops, JexAllocator* allocator) {
  memset(d, 0, sizeof *d);
  d->localId = localId;
  d->owner = owner;
  d->remote = remote;
  d->stack = stack;
  d->ops = ops;
  d->allocator = allocator;
  d->refresherState = JEX_SCIPREFRESHERSTATE_Off;
  if (JexCriticalSectionConstruct(&d->refresherLock) == nullptr) return nullptr;
  if (JexTimerConstruct(&d->refreshTimer, &SessionRefresherTimerExpiryCallback, d,
                        stack->timerManager) == nullptr)
    goto undoLock;
  if (JexStringConstructCStr(&d->localUri, localUri != nullptr ? localUri : "", allocator) ==
      nullptr)
    goto undoTimer;
  if (JexStringConstructCStr(&d->remoteUri, remoteUri != nullptr ? remoteUri : "", allocator) ==
      nullptr)
    goto undoLocal;
  JexRemoteEntityAddReference(remote);
  JexScipStackCoreHold(stack);
  return d;
undoLocal:
  JexStringDestruct(&d->localUri);
undoTimer:
  JexTimerDestruct(&d->refreshTimer);
undoLock:
  JexCriticalSectionDestruct(&d->refresherLock);
  return nullptr;
}

void JexScipDialogDestruct(JexScipDialog* d) {
  JexStringDestruct(&d->remoteUri);
  JexStringDestruct(&d->localUri);
  JexTimerStop(&d->refreshTimer);
  if (d->refreshKind != 0) JexSharedPtrDestruct(&d->refreshBody);
  JexTimerDestruct(&d->refreshTimer);
  JexCriticalSectionDestruct(&d->refresherLock);
  // The remote entity reaches the stack's protocol stack: the stack goes
  // after it.
  JexScipStackCore* stack = d->stack;
  JexRemoteEntityRelease(d->remote);
  JexScipStackCoreLetGo(stack);
}

bool JexScipDialogSetLocalUri(JexScipDialog* d, const char* text) {
  JexCriticalSectionEnter(&d->refresherLock);
  bool ok = JexStringAssignCStr(&d->localUri, text != nullptr ? text : "") != nullptr;
  JexCriticalSectionLeave(&d->refresherLock);
  return ok;
}

bool JexScipDialogSetRemoteUri(JexScipDialog* d, const char* text) {
  JexCriticalSectionEnter(&d->refresherLock);
  bool ok = JexStringAssignCStr(&d->remoteUri, text != nullptr ? text : "") != nullptr;
  JexCriticalSectionLeave(&d->refresherLock);
  return ok;
}

JexTransaction* JexScipDialogSendCommand(JexScipDialog* d, uint32_t kind, const JexSharedPtr* body,
                                         JexScipDialogCompletion completion, void* data) {
  return Send_(d, kind, body, completion, data);
}

void JexScipDialogStartRefresher(JexScipDialog* d, uint32_t kind, const JexSharedPtr* body,
                                 JexTime period) {
  JexCriticalSectionEnter(&d->refresherLock);
  if (d->refresherState == JEX_SCIPREFRESHERSTATE_Off && period > 0) {
    if (d->refreshKind != 0) JexSharedPtrDestruct(&d->refreshBody);
    d->refreshKind = 0;
    if (JexSharedPtrConstructCopy(&d->refreshBody, body) != nullptr) {
      d->refreshKind = kind;
      d->refreshPeriod = period;
      d->refresherState = JEX_SCIPREFRESHERSTATE_Armed;
      JexTimerStart(&d->refreshTimer, period);
    }
  }
  JexCriticalSectionLeave(&d->refresherLock);
}

void JexScipDialogStopRefresher(JexScipDialog* d) {
  JexCriticalSectionEnter(&d->refresherLock);
  d->refresherState = JEX_SCIPREFRESHERSTATE_Off;
  JexCriticalSectionLeave(&d->refresherLock);
  JexTimerStop(&d->refreshTimer);
}

void JexScipDialogMarkAlive(JexScipDialog* d) {
  JexCriticalSectionEnter(&d->refresherLock);
  if (d->refresherState == JEX_SCIPREFRESHERSTATE_Armed)
    d->refresherState = JEX_SCIPREFRESHERSTATE_Alive;
  JexCriticalSectionLeave(&d->refresherLock);
  if (d->ops->onPeerAlive != nullptr) d->ops->onPeerAlive(d);
}

JexScipRefresherState JexScipDialogGetRefresherState(JexScipDialog* d) {
  JexCriticalSectionEnter(&d->refresherLock);
  JexScipRefresherState s = d->refresherState;
  JexCriticalSectionLeave(&d->refresherLock);
  return s;
}
