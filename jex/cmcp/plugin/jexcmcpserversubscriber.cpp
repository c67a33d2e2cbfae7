/*
 * Answers one peer's subscription to a conference package and sends that package's documents back
 * to it. A subscribe command copies the package and resources, then either attaches the subscriber
 * to the matching server member or asks the manager's subscribe listener; the outcome becomes the
 * reply code. Documents then arrive through the notify call, which drops repeats and sends the
 * rest over the dialog. Unsubscribe, a close from our side and a refused subscribe share one
 * ending path, which takes effect once. The lock guards the state, listener and last document, and
 * is released before the listener, member, manager or dialog is called.
 */
#include "jex/cmcp/plugin/jexcmcpserversubscriber.h"

#include <string.h>

#include "jex/cmcp/plugin/jexcmcpplugin.h"
#include "jex/cmcp/plugin/jexcmcpservermember.h"
#include "jex/utils/jexstr.h"

namespace {

// Steps back from the embedded ref to the subscriber around it, so r must be the ref field of a
// JexCmcpServerSubscriber. The dialog stores this ref as its owner, which is how a command finds
// its subscriber.
JexCmcpServerSubscriber* ServerSubscriberFromRef_(JexRefCount* r) {
  return reinterpret_cast<JexCmcpServerSubscriber*>(reinterpret_cast<char*>(r) -
                                                    offsetof(JexCmcpServerSubscriber, ref));
}

// Runs when the last reference goes, undoing the construction in reverse order. It does not call
// End_, so no listener hears of the subscription here.
void DestroyServerSubscriber_(JexRefCount* r) {
  JexCmcpServerSubscriber* s = ServerSubscriberFromRef_(r);
  JexStringDestruct(&s->lastDocument);
  JexVectorStringDestruct(&s->resources);
  JexStringDestruct(&s->package);
  JexStringDestruct(&s->name);
  JexCmcpDialogDestruct(&s->dialog);
  JexCriticalSectionDestruct(&s->lock);
  JexAllocatorDeallocate(s->allocator, s, sizeof *s);
}

// Ends the subscription; true when it was not ended before.
bool End_(JexCmcpServerSubscriber* s, bool tellListener) {
  // Keeps s valid to the end of the function, whatever references the listener or the dialog's
  // removal give up.
  JexCmcpServerSubscriberAddRef(s);
  JexCriticalSectionEnter(&s->lock);
  // The old state is read and Ended is set under one lock, so of two threads ending at once only
  // one sees false and goes on to tell the listener and remove the dialog.
  bool was = s->state == JEX_CMCPSERVERSUBSCRIBERSTATE_Ended;
  s->state = JEX_CMCPSERVERSUBSCRIBERSTATE_Ended;
  JexCmcpSubscribeListener* listener = s->listener;
  JexCriticalSectionLeave(&s->lock);
  if (!was) {
    if (tellListener && listener != nullptr && listener->ops->onUnsubscribe != nullptr)
      listener->ops->onUnsubscribe(listener, s, JexStringGetCStr(&s->name),
                                   JexStringGetCStr(&s->package), &s->resources);
    JexCmcpManagerRemoveDialog(s->dialog.manager, s->dialog.localId);
  }
  JexCmcpServerSubscriberRelease(s);
  return !was;
}

// Maps a subscribe result to a reply code by index: 0 gives 200, 3 gives 472, and 6 or more falls
// back to 500.
uint32_t ReplyCode_(uint32_t result) {
  static const uint32_t kCodes[] = {200, 403, 470, 472, 500, 400};
  return result < sizeof kCodes / sizeof kCodes[0] ? kCodes[result] : 500;
}

}  // namespace

JexCmcpServerSubscriber* JexCmcpServerSubscriberConstruct(uint32_t id,
                                                          JexCmcpConnection* connection,
                                                          const char* sender,
                                                          JexCmcpManager* manager,
                                                          JexAllocator* a) {
  JexCmcpServerSubscriber* s = static_cast<JexCmcpServerSubscriber*>(
      JexAllocatorAllocate(a, sizeof(JexCmcpServerSubscriber)));
  if (s == nullptr) return nullptr;
  // Zeroing leaves the listener null until one is set, which End_ checks for.
  memset(static_cast<void*>(s), 0, sizeof *s);
  s->allocator = a;
  if (JexCriticalSectionConstruct(&s->lock) == nullptr) goto undoMemory;
  // The ref has to exist before the dialog, which is given its address as owner.
  JexRefCountConstruct(&s->ref, &DestroyServerSubscriber_);
  if (JexCmcpDialogConstruct(&s->dialog, nullptr, id, &s->ref, connection, manager,
                             &JexCmcpServerSubscriberProcessCommand, a) == nullptr)
    goto undoLock;
  if (JexStringConstructCStr(&s->name, sender != nullptr ? sender : "", a) == nullptr)
    goto undoDialog;
  if (JexStringConstructDefault(&s->package, a) == nullptr) goto undoName;
  if (JexVectorStringConstructDefault(&s->resources, a) == nullptr) goto undoPackage;
  if (JexStringConstructDefault(&s->lastDocument, a) == nullptr) goto undoResources;
  s->state = JEX_CMCPSERVERSUBSCRIBERSTATE_New;
  return s;
// Each label undoes the step before the one that failed and falls through to the earlier ones. A
// failed package construction, for example, enters at undoName and frees the name, dialog, lock
// and memory.
undoResources:
  JexVectorStringDestruct(&s->resources);
undoPackage:
  JexStringDestruct(&s->package);
undoName:
  JexStringDestruct(&s->name);
undoDialog:
  JexCmcpDialogDestruct(&s->dialog);
undoLock:
  JexCriticalSectionDestruct(&s->lock);
undoMemory:
  JexAllocatorDeallocate(a, s, sizeof *s);
  return nullptr;
}

void JexCmcpServerSubscriberAddRef(JexCmcpServerSubscriber* s) { JexRefCountAddRef(&s->ref); }
void JexCmcpServerSubscriberRelease(JexCmcpServerSubscriber* s) { JexRefCountRelease(&s->ref); }

void JexCmcpServerSubscriberProcessCommand(JexCmcpDialog* d, const JexSharedPtr* command,
                                           JexSharedPtr* reply) {
  JexCmcpServerSubscriber* s = ServerSubscriberFromRef_(d->owner);
  uint32_t kind = JexCmcpCommandGetKind(command);
  if (kind == JEX_CMCPCOMMANDTYPE_Subscribe)
    JexCmcpServerSubscriberProcessSubscribe(s, JexCmcpCommandGetBody(command), reply);
  else if (kind == JEX_CMCPCOMMANDTYPE_Unsubscribe)
    End_(s, true);
  else
    JexCmcpReplySetResult(reply, 402);
}

void JexCmcpServerSubscriberProcessSubscribe(JexCmcpServerSubscriber* s,
                                             const JexSharedPtr* subscribe, JexSharedPtr* reply) {
  JexCmcpSubscribeContent* c = JexCmcpBodyContent<JexCmcpSubscribeContent>(subscribe);
  JexCriticalSectionEnter(&s->lock);
  if (s->state != JEX_CMCPSERVERSUBSCRIBERSTATE_New) {
    JexCriticalSectionLeave(&s->lock);
    return;  // a repeated subscribe changes nothing
  }
  // Package and resources are written only in state New, so the unlocked reads further down see
  // values that no longer change.
  bool copied = c != nullptr && JexStringAssign(&s->package, &c->package) != nullptr &&
                JexVectorStringAssign(&s->resources, &c->resource) != nullptr;
  s->state = JEX_CMCPSERVERSUBSCRIBERSTATE_Active;
  JexCriticalSectionLeave(&s->lock);
  // Stands when the body is missing or a copy failed: 4 becomes 500, and the subscription ends
  // below.
  uint32_t result = 4;
  if (copied) {
    const char* package = JexStringGetCStr(&s->package);
    void (*attach)(JexCmcpServerMember*, JexCmcpServerSubscriber*) = nullptr;
    // The three packages served by a member match in any letter case; any other name goes to the
    // subscribe listener.
    if (JexStrCaseCmp(package, "participant") == 0)
      attach = &JexCmcpServerMemberSetRosterSink;
    else if (JexStrCaseCmp(package, "selectedParticipant") == 0)
      attach = &JexCmcpServerMemberSetSelectedSink;
    else if (JexStrCaseCmp(package, "mesh") == 0)
      attach = &JexCmcpServerMemberSetMeshSink;
    if (attach != nullptr) {
      JexCmcpServerMember* member = nullptr;
      // Only the first resource names the conference. With no resources, or no member found, the
      // result is 3 and the reply 472.
      if (s->resources.begin != s->resources.end)
        member = JexCmcpManagerFindServerMember(
            s->dialog.manager, s->dialog.connection->ops->getPeerUri(s->dialog.connection),
            JexStringGetCStr(s->resources.begin));
      if (member != nullptr) {
        // Attaching pushes the current document at once through the notify call, which takes our
        // lock, so the lock must be free and the package already copied.
        attach(member, s);
        // The lookup hands over a reference, given back once the sink is attached.
        JexCmcpServerMemberRelease(member);
        result = 0;
      } else {
        result = 3;
      }
    } else {
      // Marks a result nobody has set. If it is still there after the call the reply is 501,
      // whereas a listener's 2 gives 470.
      result = 0xffffffffu;
      JexCmcpManagerCallSubscribeListener_(s->dialog.manager, s, JexStringGetCStr(&s->name),
                                           package, subscribe, &result);
    }
  }
  uint32_t code = result == 0xffffffffu ? 501 : ReplyCode_(result);
  JexCmcpReplySetResult(reply, code);
  // A refused subscription ends without onUnsubscribe being called.
  if (code != 200) End_(s, false);
}

void JexCmcpServerSubscriberNotify(JexCmcpServerSubscriber* s, const char* resource,
                                   const char* document) {
  JexCriticalSectionEnter(&s->lock);
  bool ended = s->state == JEX_CMCPSERVERSUBSCRIBERSTATE_Ended;
  // Compared and recorded under the same lock, so two threads bringing the same document send it
  // once.
  bool repeated = !ended && JexStringEqualCStr(&s->lastDocument, document);
  JexString package;
  // The package is copied so that the command can be built after unlocking. It is constructed only
  // on this path, so the early returns below have nothing to destroy.
  bool ok = !ended && !repeated && JexStringConstructCopy(&package, &s->package) != nullptr;
  if (ok && JexStringAssignCStr(&s->lastDocument, document) == nullptr) {
    JexStringDestruct(&package);
    ok = false;
  }
  JexCriticalSectionLeave(&s->lock);
  if (ended) {
    JEX_LOG_DEBUG(JexCmcpPlugInGetServerSubscriberLogCategory(),
                  "%s: Subscription ended; notify for package \"%s\" not sent.",
                  JexStringGetCStr(&s->name), JexStringGetCStr(&s->package));
    return;
  }
  if (repeated) {
    JEX_LOG_WARNING(JexCmcpPlugInGetServerSubscriberLogCategory(),
                    "%s: Suppressed repeated notify for package \"%s\".",
                    JexStringGetCStr(&s->name), JexStringGetCStr(&s->package));
    return;
  }
  if (!ok) return;
  JEX_LOG_DEBUG(JexCmcpPlugInGetServerSubscriberLogCategory(),
                "%s: Sending notify for package \"%s\":", JexStringGetCStr(&s->name),
                JexStringGetCStr(&package));
  JEX_LOG_DEBUG(JexCmcpPlugInGetServerSubscriberLogCategory(), "%s", document);
  JexString r, e, tag;
  JexSharedPtr body;
  // Each nested step destroys only what it constructed, so running out of memory at any depth
  // sends nothing and leaks nothing.
  bool made = JexStringConstructCStr(&r, resource, s->allocator) != nullptr;
  if (made) {
    if (JexStringConstructCStr(&e, document, s->allocator) != nullptr) {
      if (JexStringConstructCStr(&tag, "dummyEtag", s->allocator) != nullptr) {
        if (JexCmcpNotifyConstruct(&body, &r, &package, &e, &tag, s->allocator) != nullptr) {
          JexCmcpDialogSendCommand(&s->dialog, JEX_CMCPCOMMANDTYPE_Notify, &body, nullptr,
                                   nullptr);
          JexSharedPtrDestruct(&body);
        }
        JexStringDestruct(&tag);
      }
      JexStringDestruct(&e);
    }
    JexStringDestruct(&r);
  }
  JexStringDestruct(&package);
}

// Ends from our side just as the peer's unsubscribe does, telling the listener; a second call does
// nothing.
void JexCmcpServerSubscriberClose(JexCmcpServerSubscriber* s) { End_(s, true); }

// A snapshot: another thread may end the subscription right after the lock is released.
uint32_t JexCmcpServerSubscriberGetState(JexCmcpServerSubscriber* s) {
  JexCriticalSectionEnter(&s->lock);
  uint32_t state = s->state;
  JexCriticalSectionLeave(&s->lock);
  return state;
}

void JexCmcpServerSubscriberSetListener_(JexCmcpServerSubscriber* s,
                                         JexCmcpSubscribeListener* listener) {
  JexCriticalSectionEnter(&s->lock);
  // Only the pointer is stored and no reference is taken. End_ calls through it after unlocking,
  // so the listener must stay valid until that call returns.
  s->listener = listener;
  JexCriticalSectionLeave(&s->lock);
}
