/*
 * Keeps the table that maps our dialog ids to live dialogs and turns each incoming batch of CMCP
 * commands into a batch of replies. A command that names our id is routed to its dialog; one that
 * carries only the sender's id may open a new server object, and in both cases the dialog's
 * handler completes the reply. The tables hold counted references, so an object stays alive until
 * it is removed from them or the manager is cleared. One lock guards the tables, the id counter
 * and the listeners, and it is left before handlers, listeners or reference releases run. Join and
 * create listeners have to be set before commands arrive, otherwise those commands are answered
 * 501.
 */
#include "jex/cmcp/plugin/jexcmcpmanager.h"

#include <string.h>

#include "jex/cmcp/plugin/jexcmcpconference.h"
#include "jex/cmcp/plugin/jexcmcpmember.h"
#include "jex/cmcp/plugin/jexcmcpservermember.h"
#include "jex/cmcp/plugin/jexcmcpserversubscriber.h"
#include "jex/cmcp/plugin/jexcmcpsubscriber.h"
#include "jex/scip/plugin/jexscipprotocol.h"
#include "jex/signaling/jexsignaling.h"

namespace {

// Both maps store untyped pointers, so each cast back must match what was stored: the dialog map
// holds JexCmcpDialog pointers, the member map JexCmcpServerMember pointers.
typedef JexUnorderedMapNode<int32_t, JexVoidPtr> DialogNode_;
typedef JexUnorderedMapNode<JexString, JexVoidPtr> MemberNode_;

// The cast through uint32_t stops sign extension: key -1, which is id 4294967295, hashes to
// 4294967295 and not to a value with all 64 bits set.
uint64_t HashId_(const int32_t* key) { return (uint64_t)(uint32_t)*key; }

// Registers a new object's dialog; on failure the construction reference
// is released and false returned.
bool Register_(JexCmcpManager* m, JexCmcpDialog* dialog) {
  // On success the object has two references, the one from construction, which passes to the
  // caller, and the one the map took. After a failure the caller must not touch the object again.
  if (JexCmcpManagerAddDialog(m, dialog)) return true;
  JexRefCountRelease(dialog->owner);
  return false;
}

// Whether the command came over the dialog's own peer: a dialog's ids are
// small numbers anyone could guess, so a command naming them counts only
// from the peer the dialog was made with.
bool SamePeer_(JexCmcpDialog* d, JexCmcpConnection* connection) {
  // The same connection object matches at once. Otherwise the peer URIs decide, so a dialog can be
  // continued over another connection to the same peer; a null URI on either side never matches.
  JexCmcpConnection* own = d->connection;
  if (own == connection) return true;
  const char* a = own->ops->getPeerUri(own);
  const char* b = connection->ops->getPeerUri(connection);
  return a != nullptr && b != nullptr && strcmp(a, b) == 0;
}

// Finds the dialog of a command that names our id: a reference on its
// owner for the caller, or null when unknown, the sender's id differs or
// the command came from another peer.
JexCmcpDialog* Route_(JexCmcpManager* m, JexCmcpConnection* connection, uint32_t localId,
                      uint32_t senderId) {
  // Ids are unsigned on the wire side and signed as map keys; the same cast is used when adding,
  // finding and removing, so ids above 2147483647 still find their entry.
  int32_t key = (int32_t)localId;
  JexCmcpDialog* d = nullptr;
  JexCriticalSectionEnter(&m->lock);
  DialogNode_* n = JexUnorderedMapIntFind(&m->dialogs, &key);
  if (n != JexUnorderedMapEndNode(&m->dialogs)) {
    d = static_cast<JexCmcpDialog*>(n->value);
    // Taken while the lock is held: once it is left, another thread may remove the dialog and drop
    // the map's reference, which could otherwise be the last one.
    JexRefCountAddRef(d->owner);
  }
  JexCriticalSectionLeave(&m->lock);
  if (d != nullptr && !SamePeer_(d, connection)) {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                    "Command for dialog %u from %s refused: the dialog is with %s", localId,
                    connection->ops->getPeerUri(connection),
                    d->connection->ops->getPeerUri(d->connection));
    // Released only after the warning has read d->connection, since this may be the last
    // reference.
    JexRefCountRelease(d->owner);
    return nullptr;
  }
  // Both ids have to fit: the local id found the dialog, and the sender's id must be the one
  // recorded for it. A mismatch is reported like an unknown dialog, which the caller answers with
  // 404.
  if (d != nullptr && !JexCmcpDialogMatchRemoteId(d, senderId)) {
    JexRefCountRelease(d->owner);
    d = nullptr;
  }
  return d;
}

// A new server object for a command that opens a dialog: its dialog with a
// reference for the caller, or null with *code set (404 or 501).
JexCmcpDialog* CreateServerObject_(JexCmcpManager* m, JexCmcpConnection* connection,
                                   const char* sender, uint32_t kind, uint32_t senderId,
                                   uint32_t* code) {
  *code = 404;
  JexCmcpDialog* dialog = nullptr;
  if (kind == JEX_CMCPCOMMANDTYPE_ConferenceJoin) {
    // Only tests that a listener exists, so that no object is built without one.
    // JexCmcpManagerCallJoinListener_ reads the pointer again later and copes with its having been
    // cleared in between.
    JexCriticalSectionEnter(&m->lock);
    bool listening = m->joinListener != nullptr;
    JexCriticalSectionLeave(&m->lock);
    if (!listening) {
      *code = 501;
      return nullptr;
    }
    JexCmcpServerMember* member = JexCmcpServerMemberConstruct(
        JexCmcpManagerTakeDialogId_(m), connection, sender, m, m->allocator);
    // When Register_ fails it has already released the member, so returning is all that is left to
    // do; *code is still 404.
    if (member == nullptr || !Register_(m, &member->dialog)) return nullptr;
    JexVoidPtr value = member;
    JexString key;
    bool inserted = false;
    // Server members are also filed under the peer's URI, in a map that allows several entries per
    // key because one peer can have several members. JexCmcpManagerRemoveServerMember builds the
    // same key from the member's own connection, so the two URIs must agree.
    if (JexStringConstructCStr(&key, connection->ops->getPeerUri(connection), m->allocator) !=
        nullptr) {
      JexCriticalSectionEnter(&m->lock);
      inserted = JexUnorderedMapStringInsertMulti(&m->serverMembers, &key, &value) != nullptr;
      // The third reference: construction gave one, the dialog map took one and this map takes
      // one. The caller's goes after the command; the other two go with JexCmcpManagerRemoveDialog
      // and JexCmcpManagerRemoveServerMember.
      if (inserted) JexRefCountAddRef(&member->ref);
      JexCriticalSectionLeave(&m->lock);
      JexStringDestruct(&key);
    }
    if (!inserted) {
      // Undoes Register_ first, which drops the dialog map's reference, then the construction
      // reference is released, so nothing remains of the failed join.
      JexCmcpManagerRemoveDialog(m, member->dialog.localId);
      JexRefCountRelease(&member->ref);
      return nullptr;
    }
    dialog = &member->dialog;
  } else if (kind == JEX_CMCPCOMMANDTYPE_ConferenceCreate) {
    JexCriticalSectionEnter(&m->lock);
    bool listening = m->createListener != nullptr;
    JexCriticalSectionLeave(&m->lock);
    if (!listening) {
      *code = 501;
      return nullptr;
    }
    JexCmcpServerConference* conference = JexCmcpServerConferenceConstruct(
        JexCmcpManagerTakeDialogId_(m), connection, sender, m, m->allocator);
    if (conference == nullptr || !Register_(m, &conference->dialog)) return nullptr;
    dialog = &conference->dialog;
  } else if (kind == JEX_CMCPCOMMANDTYPE_Subscribe) {
    JexCmcpServerSubscriber* subscriber = JexCmcpServerSubscriberConstruct(
        JexCmcpManagerTakeDialogId_(m), connection, sender, m, m->allocator);
    if (subscriber == nullptr || !Register_(m, &subscriber->dialog)) return nullptr;
    dialog = &subscriber->dialog;
  } else {
    // Any other kind needs an existing dialog; without one it gets the 404 set at the top.
    return nullptr;
  }
  // Later commands in this dialog are checked against this id by Route_, so it must be set before
  // the peer uses the local id that the reply gives it.
  JexCmcpDialogSetRemoteId(dialog, senderId);
  return dialog;
}

// Handles one command and appends its reply; true when the reply is 200.
bool JexCmcpManagerProcessCommand_(JexCmcpManager* m, JexCmcpConnection* connection, const char* sender,
                     const JexSharedPtr* command, JexVector<JexSharedPtr>* replies) {
  const JexSharedPtr* header = JexCmcpCommandGetHeader(command);
  uint32_t senderId = 0, localId = 0;
  bool hasLocal = false;
  bool hasIds = JexScipHeaderGetDialogIds(header, &senderId, &localId, &hasLocal);
  uint32_t kind = JexCmcpCommandGetKind(command);
  // Stays 404 when the command has no ids or names a dialog that Route_ does not accept;
  // CreateServerObject_ may change it to 501.
  uint32_t code = 404;
  JexCmcpDialog* dialog = nullptr;
  if (hasIds && hasLocal) {
    dialog = Route_(m, connection, localId, senderId);
  } else if (hasIds) {
    dialog = CreateServerObject_(m, connection, sender, kind, senderId, &code);
  }
  JexSharedPtr reply;
  bool made;
  uint32_t result;
  if (dialog != nullptr) {
    JexSharedPtr ours;
    // The reply header carries both ids, which is how the sender of an opening command learns
    // ours. If it sent id 7 and the new dialog got id 3, the reply names 7 and 3, and its next
    // command has to name both.
    made = JexScipHeaderConstruct(&ours, senderId, dialog->localId, true, m->allocator) != nullptr;
    if (made) {
      made = JexCmcpReplyConstructFrom(&reply, &ours, 200, m->allocator) != nullptr;
      JexProtocolHeaderInfoDestruct(&ours);
    }
    // The reply starts as 200 and the handler changes it if the command fails. The reference held
    // here keeps the object alive even when the handler removes its own dialog, as a
    // conferenceDestroy does.
    if (made) dialog->handler(dialog, command, &reply);
    JexRefCountRelease(dialog->owner);
  } else {
    // With no dialog there is no id of ours to give, so the reply reuses the command's own header.
    // A command without a header gets no reply at all.
    made = header != nullptr &&
           JexCmcpReplyConstructFrom(&reply, header, code, m->allocator) != nullptr;
  }
  if (!made) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Could not build the reply to %s",
                  JexCmcpCommandChoiceGetName(kind));
    return false;
  }
  // Read after the handler has run, because the handler may have replaced the initial 200.
  result = JexCmcpReplyGetResult(&reply);
  bool pushed = JexVectorSharedVoidPtrPushBack(replies, &reply);
  JexCmcpReplyDestruct(&reply);
  return pushed && result == 200;
}

// Destructs the choice whether or not it could be set, so the caller must not use or destruct it
// afterwards.
bool SetRepliesContent_(JexCmcpReplies* replies, JexCmcpRepliesChoice* choice) {
  bool ok = JexCmcpRepliesSetChoice(replies, choice) != nullptr;
  JexCmcpRepliesChoiceDestruct(choice);
  return ok;
}

}  // namespace

// Each failure undoes the steps before it in reverse order, so a null return leaves nothing to
// destruct.
JexCmcpManager* JexCmcpManagerConstruct(JexCmcpManager* m, JexAllocator* a) {
  if (JexCriticalSectionConstruct(&m->lock) == nullptr) return nullptr;
  if (JexUnorderedMapIntConstruct(&m->dialogs, &HashId_, 16, a, a) == nullptr) goto undoLock;
  if (JexUnorderedMapStringConstruct(&m->serverMembers, &JexStringHash, 16, a, a) == nullptr)
    goto undoDialogs;
  m->nextDialogId = 1;
  m->joinListener = nullptr;
  m->subscribeListener = nullptr;
  m->createListener = nullptr;
  m->createContext = nullptr;
  m->timerManager = nullptr;
  m->allocator = a;
  return m;
undoDialogs:
  JexUnorderedMapIntDestruct(&m->dialogs);
undoLock:
  JexCriticalSectionDestruct(&m->lock);
  return nullptr;
}

// Takes one entry at a time and releases it after leaving the lock, because the last release may
// run destruction code. Each pass starts again from the first node, so entries removed by other
// threads meanwhile do no harm to the iteration. A server member is in both maps and loses one
// reference in each loop.
void JexCmcpManagerClear(JexCmcpManager* m) {
  for (;;) {
    JexCmcpServerMember* member = nullptr;
    JexCriticalSectionEnter(&m->lock);
    MemberNode_* n = JexUnorderedMapBeginNode(&m->serverMembers);
    if (n != JexUnorderedMapEndNode(&m->serverMembers)) {
      member = static_cast<JexCmcpServerMember*>(n->value);
      JexUnorderedMapStringEraseNode(&m->serverMembers, n);
    }
    JexCriticalSectionLeave(&m->lock);
    if (member == nullptr) break;
    JexRefCountRelease(&member->ref);
  }
  for (;;) {
    JexRefCount* owner = nullptr;
    JexCriticalSectionEnter(&m->lock);
    DialogNode_* n = JexUnorderedMapBeginNode(&m->dialogs);
    if (n != JexUnorderedMapEndNode(&m->dialogs)) {
      owner = static_cast<JexCmcpDialog*>(n->value)->owner;
      JexUnorderedMapIntEraseNode(&m->dialogs, n);
    }
    JexCriticalSectionLeave(&m->lock);
    if (owner == nullptr) break;
    JexRefCountRelease(owner);
  }
}

// The maps hold plain pointers and would not drop the references themselves, so the clearing must
// come first. The lock goes last because clearing uses it.
void JexCmcpManagerDestruct(JexCmcpManager* m) {
  JexCmcpManagerClear(m);
  JexUnorderedMapStringDestruct(&m->serverMembers);
  JexUnorderedMapIntDestruct(&m->dialogs);
  JexCriticalSectionDestruct(&m->lock);
}

// The listener is borrowed, not owned. Calls copy the pointer under the lock and run outside it,
// so a replaced listener may still be in use when this returns and has to outlive such calls. The
// same holds for the other two listeners.
void JexCmcpManagerSetJoinListener(JexCmcpManager* m, JexCmcpJoinListener* listener) {
  JexCriticalSectionEnter(&m->lock);
  m->joinListener = listener;
  JexCriticalSectionLeave(&m->lock);
}

void JexCmcpManagerSetSubscribeListener(JexCmcpManager* m, JexCmcpSubscribeListener* listener) {
  JexCriticalSectionEnter(&m->lock);
  m->subscribeListener = listener;
  JexCriticalSectionLeave(&m->lock);
}

void JexCmcpManagerSetCreateListener(JexCmcpManager* m, JexCmcpCreateListener* listener,
                                     void* context) {
  JexCriticalSectionEnter(&m->lock);
  m->createListener = listener;
  m->createContext = context;
  JexCriticalSectionLeave(&m->lock);
}

void JexCmcpManagerSetTimerManager(JexCmcpManager* m, JexTimerManager* timerManager) {
  m->timerManager = timerManager;
}

uint32_t JexCmcpManagerTakeDialogId_(JexCmcpManager* m) {
  JexCriticalSectionEnter(&m->lock);
  uint32_t id = m->nextDialogId++;
  // After 4294967295 is handed out the counter wraps to 0 and is moved on to 1. An id still in use
  // can then come up again; JexCmcpManagerAddDialog refuses it.
  if (m->nextDialogId == 0) m->nextDialogId = 1;  // 0 means no id
  JexCriticalSectionLeave(&m->lock);
  return id;
}

// Fails both when memory runs out and when the id is already present, and takes a reference only
// when the entry was really added.
bool JexCmcpManagerAddDialog(JexCmcpManager* m, JexCmcpDialog* dialog) {
  int32_t key = (int32_t)dialog->localId;
  JexVoidPtr value = dialog;
  JexUnorderedMapInsertResult<int32_t, JexVoidPtr> result;
  JexCriticalSectionEnter(&m->lock);
  JexUnorderedMapIntInsert(&result, &m->dialogs, &key, &value);
  bool inserted = result.node != nullptr && result.inserted;
  if (inserted) JexRefCountAddRef(dialog->owner);
  JexCriticalSectionLeave(&m->lock);
  return inserted;
}

// Does nothing for an id that is not in the map, so a repeated removal drops no second reference.
// The owner is read before the node is erased and released outside the lock, as this may destroy
// the dialog.
void JexCmcpManagerRemoveDialog(JexCmcpManager* m, uint32_t localId) {
  int32_t key = (int32_t)localId;
  JexRefCount* owner = nullptr;
  JexCriticalSectionEnter(&m->lock);
  DialogNode_* n = JexUnorderedMapIntFind(&m->dialogs, &key);
  if (n != JexUnorderedMapEndNode(&m->dialogs)) {
    owner = static_cast<JexCmcpDialog*>(n->value)->owner;
    JexUnorderedMapIntEraseNode(&m->dialogs, n);
  }
  JexCriticalSectionLeave(&m->lock);
  if (owner != nullptr) JexRefCountRelease(owner);
}

// Removes only the entry filed by peer URI; the dialog entry and its reference stay until
// JexCmcpManagerRemoveDialog.
void JexCmcpManagerRemoveServerMember(JexCmcpManager* m, JexCmcpServerMember* member) {
  JexString key;
  if (JexStringConstructCStr(&key, member->dialog.connection->ops->getPeerUri(
                                       member->dialog.connection),
                             m->allocator) == nullptr)
    return;
  bool found = false;
  JexCriticalSectionEnter(&m->lock);
  JexUnorderedMapRange<JexString, JexVoidPtr> range;
  JexUnorderedMapStringEqualRange(&range, &m->serverMembers, &key);
  for (MemberNode_* n = range.first; n != range.last; n = JexUnorderedMapNextNode(n)) {
    // Several members can share the URI, so the pointer picks the right one. The loop must stop
    // after the erase, since n is no longer valid for stepping on.
    if (n->value == member) {
      JexUnorderedMapStringEraseNode(&m->serverMembers, n);
      found = true;
      break;
    }
  }
  JexCriticalSectionLeave(&m->lock);
  JexStringDestruct(&key);
  if (found) JexRefCountRelease(&member->ref);
}

// Returns the first member of that peer which has the conference, with a reference the caller must
// release. Null means no match or no memory for the key.
JexCmcpServerMember* JexCmcpManagerFindServerMember(JexCmcpManager* m, const char* peerUri,
                                                    const char* conferenceId) {
  JexString key;
  if (JexStringConstructCStr(&key, peerUri, m->allocator) == nullptr) return nullptr;
  JexCmcpServerMember* found = nullptr;
  JexCriticalSectionEnter(&m->lock);
  JexUnorderedMapRange<JexString, JexVoidPtr> range;
  JexUnorderedMapStringEqualRange(&range, &m->serverMembers, &key);
  for (MemberNode_* n = range.first; n != range.last && found == nullptr;
       n = JexUnorderedMapNextNode(n)) {
    JexCmcpServerMember* member = static_cast<JexCmcpServerMember*>(n->value);
    if (JexCmcpServerMemberHasConference_(member, conferenceId)) {
      found = member;
      // Added before the lock is left, so a removal on another thread cannot free the member on
      // its way to the caller.
      JexRefCountAddRef(&member->ref);
    }
  }
  JexCriticalSectionLeave(&m->lock);
  JexStringDestruct(&key);
  return found;
}

// The caller gets the construction reference, while the dialog map holds its own; releasing the
// returned object therefore does not end the dialog. Null means that construction or registration
// failed. The subscriber and conference versions work the same way.
JexCmcpMember* JexCmcpManagerCreateMember(JexCmcpManager* m, const char* name,
                                          const char* conferenceId, const char* meshId,
                                          uint32_t meshVersion, const char* session,
                                          JexCmcpConnection* connection) {
  JexCmcpMember* member =
      JexCmcpMemberConstruct(name, JexCmcpManagerTakeDialogId_(m), conferenceId, meshId,
                             meshVersion, session, connection, m, m->allocator);
  if (member == nullptr || !Register_(m, &member->dialog)) return nullptr;
  return member;
}

JexCmcpSubscriber* JexCmcpManagerCreateSubscriber(JexCmcpManager* m, const char* name,
                                                  const char* package,
                                                  const JexVector<JexString>* resources,
                                                  JexCmcpSubscriberSink* sink,
                                                  JexCmcpConnection* connection) {
  JexCmcpSubscriber* s = JexCmcpSubscriberConstruct(
      name, JexCmcpManagerTakeDialogId_(m), package, resources, sink, connection, m, m->allocator);
  if (s == nullptr || !Register_(m, &s->dialog)) return nullptr;
  return s;
}

JexCmcpConference* JexCmcpManagerCreateConference(JexCmcpManager* m, const char* name,
                                                  JexCmcpConferenceListener* listener,
                                                  JexCmcpConnection* connection) {
  JexCmcpConference* c = JexCmcpConferenceConstruct(name, JexCmcpManagerTakeDialogId_(m), listener,
                                                    connection, m, m->allocator);
  if (c == nullptr || !Register_(m, &c->dialog)) return nullptr;
  return c;
}

// A null return means that replies is not constructed and must not be destructed. It does not mean
// that nothing happened, since commands may already have been carried out.
JexCmcpReplies* JexCmcpManagerProcessCommands(JexCmcpManager* m, JexCmcpConnection* connection,
                                              const JexCmcpCommands* commands,
                                              JexCmcpReplies* replies) {
  JexCmcpCommandsAttrs* attrs = commands == nullptr ? nullptr : JexCmcpCommandsGetAttrs(commands);
  JexCmcpCommandsContent* content =
      commands == nullptr ? nullptr : JexCmcpCommandsGetContent(commands);
  JexCmcpRepliesChoice choice;
  bool made;
  // Only a version below ours is refused; a newer one is processed. Missing commands, attributes
  // or content take the same path and are answered with a version mismatch instead of a list of
  // replies.
  if (attrs == nullptr || content == nullptr || attrs->version < JEX_CMCP_COMMANDS_VERSION) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Invalid CMCP version used by %s",
                  connection->ops->getPeerUri(connection));
    JexProtocolVersionMismatch mismatch;
    JexString id;
    made = JexStringConstructCStr(&id, "CMCP", m->allocator) != nullptr;
    if (made) {
      made = JexProtocolVersionMismatchConstruct(&mismatch, &id, JEX_CMCP_COMMANDS_VERSION,
                                                 m->allocator) != nullptr;
      JexStringDestruct(&id);
    }
    if (made) {
      made = JexCmcpRepliesChoiceConstructVersionMismatch(&choice, &mismatch, m->allocator) !=
             nullptr;
      JexProtocolVersionMismatchDestruct(&mismatch);
    }
  } else {
    // The from attribute wins when present; otherwise the sender is taken from the content. This
    // name is passed on to any server object that the commands create.
    const char* sender = (attrs->presence & JEX_CMCPCOMMANDSATTRIBUTES_FROMATTRIBUTE) != 0
                             ? JexStringGetCStr(&attrs->fromAttribute)
                             : JexStringGetCStr(&content->from);
    // The field counts only when its presence bit is set; an absent one acts as 0, which runs all
    // commands whatever their results.
    uint32_t atomic = (attrs->presence & JEX_CMCPCOMMANDSATTRIBUTES_ATOMIC) != 0 ? attrs->atomic
                                                                                 : 0;
    JexVector<JexSharedPtr> list;
    made = JexVectorSharedVoidPtrConstructDefault(&list, m->allocator) != nullptr;
    if (!made) return nullptr;
    for (JexSharedPtr* c = content->command.begin; c != content->command.end; ++c) {
      // A false result can mean a reply other than 200 or no reply at all. Comparing the list's
      // length before and after tells them apart: unchanged length means nothing was appended.
      JexSizeT before = (JexSizeT)(list.end - list.begin);
      bool ok = JexCmcpManagerProcessCommand_(m, connection, sender, c, &list);
      if ((JexSizeT)(list.end - list.begin) == before) {
        made = false;  // the reply could not be built
        break;
      }
      // The failing command's own reply is already in the list. With five commands and the third
      // failing, atomic 2 or 3 gives three replies and leaves the last two commands unrun, while 0
      // gives five.
      if (!ok && (atomic == 2 || atomic == 3)) break;
    }
    if (made)
      made = JexCmcpRepliesChoiceConstructReply(&choice, &list, m->allocator) != nullptr;
    JexVectorSharedVoidPtrDestruct(&list);
  }
  if (!made) return nullptr;
  if (JexCmcpRepliesConstructDefault(replies, m->allocator) == nullptr) {
    JexCmcpRepliesChoiceDestruct(&choice);
    return nullptr;
  }
  if (JexCmcpRepliesSetVersion(replies, JEX_CMCP_COMMANDS_VERSION) == nullptr ||
      JexCmcpRepliesSetFromCStr(replies, connection->ops->getLocalUri(connection)) == nullptr ||
      !SetRepliesContent_(replies, &choice)) {
    JexCmcpRepliesDestruct(replies);
    return nullptr;
  }
  return replies;
}

// The listener runs outside the lock, so it can call back into the manager. With no listener the
// result is 10 and *handler is left as it was.
uint32_t JexCmcpManagerCallJoinListener_(JexCmcpManager* m, JexCmcpServerMember* member,
                                         const char* conferenceId,
                                         JexCmcpServerMemberHandler** handler) {
  JexCriticalSectionEnter(&m->lock);
  JexCmcpJoinListener* listener = m->joinListener;
  JexCriticalSectionLeave(&m->lock);
  if (listener == nullptr) return 10;
  return listener->ops->onJoin(listener, member, conferenceId, handler);
}

void JexCmcpManagerCallSubscribeListener_(JexCmcpManager* m, JexCmcpServerSubscriber* subscriber,
                                          const char* name, const char* package,
                                          const JexSharedPtr* subscribe, uint32_t* result) {
  JexCriticalSectionEnter(&m->lock);
  JexCmcpSubscribeListener* listener = m->subscribeListener;
  JexCriticalSectionLeave(&m->lock);
  // Stored before onSubscribe runs, so the subscriber already has its listener during that call; a
  // null listener is stored too. *result is then left unchanged, so the caller must give it a
  // value beforehand.
  JexCmcpServerSubscriberSetListener_(subscriber, listener);
  if (listener != nullptr)
    *result = listener->ops->onSubscribe(listener, subscriber, name, package, subscribe);
}

void JexCmcpManagerCallCreateListener_(JexCmcpManager* m, JexCmcpServerConference* conference,
                                       JexCmcpCreateParameters* parameters, uint32_t* result) {
  JexCriticalSectionEnter(&m->lock);
  JexCmcpCreateListener* listener = m->createListener;
  JexCriticalSectionLeave(&m->lock);
  // Set before onCreate, which receives the conference and may already use it. Without a listener,
  // or without an onCreate entry, *result keeps the value the caller put there.
  conference->createListener = listener;
  if (listener != nullptr && listener->ops->onCreate != nullptr)
    *result = listener->ops->onCreate(listener, parameters, conference);
}

void* JexCmcpManagerGetCreateContext_(JexCmcpManager* m) {
  JexCriticalSectionEnter(&m->lock);
  void* context = m->createContext;
  JexCriticalSectionLeave(&m->lock);
  return context;
}
