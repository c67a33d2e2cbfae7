/*
 * Runs a SCIP signalling stack on top of the generic protocol stack. An incoming request is split
 * into commands; each is matched to an existing dialog or opens a new one, the dialog fills in the
 * reply, and the replies go back as one response. A relaying stack instead passes requests that
 * name a target on to the sender's registration. Dialogs and registrations live in two maps of the
 * core, guarded by its dialog lock, and each map entry owns one reference. The core is embedded in
 * the stack, and its memory goes only when the owners' hold and the holds of the dialogs are all
 * released, so a dialog may outlive the stack's last reference. Outgoing commands take the
 * opposite path, wrapped in a request and handed to a remote entity.
 */
#include "jex/scip/plugin/jexscipsignalingstack.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "jex/os/jexos.h"
#include "jex/scip/plugin/jexscipprotocol.h"
#include "jex/scip/plugin/jexscipsessiondialog.h"
#include "jex/scip/plugin/jexscipsubscription.h"
#include "jex/scip/plugin/jexscipuri.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexutils.h"

namespace {

// ---------------------------------------------------------------------------
// Module

std::atomic<JexLogCategory> g_sessionCategory{JEX_LOGCATEGORY_INVALID};
// Shared by the counted initialize and uninitialize calls of the module, so both must be given
// this same counter.
int32_t g_counter = 0;
// Null means that stacks are built without a tunnel stack. It is read once for each stack, during
// construction.
std::atomic<JexScipTunnelStackFactory> g_tunnelFactory{nullptr};

// The module's last start step. Asking for the category registers it, so the start fails when the
// log has no category to give.
bool RegisterStack_(void) {
  return JexScipSessionDialogGetLogCategory() != JEX_LOGCATEGORY_INVALID;
}
// Drops the cached category so that a later initialization registers it again instead of using an
// id from before the shutdown.
void ForgetStack_(void) { g_sessionCategory.store(JEX_LOGCATEGORY_INVALID); }

// The module JexScipPlugIn: what it needs, started in order.
const JexInitTableEntry JexScipPlugIn[] = {
    {&JexUtilsInitialize, &JexUtilsUninitialize, "JexUtils"},
    {&JexOsInitialize, &JexOsUninitialize, "JexOs"},
    {&JexSignalingInitialize, &JexSignalingUninitialize, "JexSignaling"},
    {&JexScipInitialize, &JexScipUninitialize, "JexScip"},
    {&JexProtocolStackInitialize, &JexProtocolStackUninitialize, "JexProtocolStack"},
    {&RegisterStack_, &ForgetStack_, "JexScipSignalingStack"},
};

// Keyed by the local dialog id cast to a signed integer. Insert, find and remove all use the same
// cast, so ids above 0x7fffffff still match even though their keys are negative.
typedef JexUnorderedMapNode<int32_t, JexVoidPtr> DialogNode_;
// Keyed by the user id that the registration handler settled on. The value is a
// JexScipServerRegistration on which the node owns a reference.
typedef JexUnorderedMapNode<JexString, JexVoidPtr> RegistrationNode_;

// ---------------------------------------------------------------------------
// The stack interface's table

JexScipSignalingConnection* OpGetConnection_(JexScipSignalingStack* s) { return &s->connection; }
// Hands out the address of the secondOwner field rather than the stack, because the second
// interface starts there: an owner pointer followed by its own table.
void* OpGetSecond_(JexScipSignalingStack* s) { return &s->secondOwner; }
JexScipSession* OpCreateSession_(JexScipSignalingStack* s, const char* remoteUri,
                                 const JexUri* peer, const JexTransportAddress* address, void*) {
  // The table's last argument is unnamed and ignored; the other four are passed on unchanged.
  return JexScipSignalingStackCreateSession(s, remoteUri, peer, address);
}
void OpSetSessionHandler_(JexScipSignalingStack* s, JexScipIncomingSessionHandler* h) {
  JexScipSignalingStackSetSessionHandler(s, h);
}
void OpSetSubscriptionHandler_(JexScipSignalingStack* s, JexScipSubscriptionHandler* h) {
  // Uses the same lock as the session handler, so the two handler fields are changed under one
  // rule.
  JexCriticalSectionEnter(&s->listenerLock);
  s->subscriptionHandler = h;
  JexCriticalSectionLeave(&s->listenerLock);
}

const JexScipSignalingStackOps kStackOps = {.getSignalingConnection = &OpGetConnection_,
                                            .getSecondInterface = &OpGetSecond_,
                                            .createSession = &OpCreateSession_,
                                            .setSessionHandler = &OpSetSessionHandler_,
                                            .setSubscriptionHandler = &OpSetSubscriptionHandler_,
                                            .start = &JexScipSignalingStackStart,
                                            .stop = &JexScipSignalingStackStop};

// The second interface: slot 0 nothing; 1, 2, 4, 5 true; 3 null; 6, 7 nothing.
void SecondNothing_(void*) {}
bool SecondTrue_(void*) { return true; }
void* SecondNull_(void*) { return nullptr; }
struct SecondOps_ {
  void (*slot0)(void*);
  bool (*slot1)(void*);
  bool (*slot2)(void*);
  void* (*slot3)(void*);
  bool (*slot4)(void*);
  bool (*slot5)(void*);
  void (*slot6)(void*);
  void (*slot7)(void*);
};
const SecondOps_ kSecondOps = {&SecondNothing_, &SecondTrue_, &SecondTrue_,    &SecondNull_,
                               &SecondTrue_,    &SecondTrue_, &SecondNothing_, &SecondNothing_};

// Declared ahead because construction stores it as the reference count's destructor, and its body
// needs the helpers further down.
void JexScipSignalingStackDestruct(JexRefCount* record);
void LastHold_(JexRefCount* record);
// Set while the owners' hold is released (the owners' last reference).
thread_local bool t_ownerLetsGo = false;
JexScipSignalingStack* StackConstruct_(const char* uri, JexTimerManager* timerManager,
                                       JexAllocator* allocator, bool relaying);

// ---------------------------------------------------------------------------
// Core

bool CoreConstruct_(JexScipStackCore* core, JexTimerManager* timers, JexAllocator* a) {
  // Zeroing first matters for the fields that no line below sets, such as the registration handler
  // (null, meaning none) and the listener count.
  memset(core, 0, sizeof *core);
  // The count begins with the owners' hold, which the stack's destructor releases. Each dialog
  // that needs the core after that adds a hold of its own.
  JexRefCountConstruct(&core->holds, &LastHold_);
  core->allocator = a;
  core->timerManager = timers;
  // -1 stands for "not set": AddListener then leaves the precedence of a new socket alone. Zero
  // could not serve, as it is a valid value.
  core->dscp = -1;
  // Ids start at 1 because a remote id of 0 is read as "the peer's id is not known yet" when
  // commands are matched to dialogs.
  core->nextDialogId = 1;
  JexTransactionTimeoutsConstructDefault(&core->timeouts);
  JexScipProtocolConstruct(&core->protocol, a);
  if (JexCriticalSectionConstruct(&core->dialogLock) == nullptr) return false;
  if (JexCriticalSectionConstruct(&core->ownerLock) == nullptr) goto undoDialogLock;
  if (JexUnorderedMapIntConstruct(&core->dialogs, &JexUnorderedMapHashInt, 16, a, a) == nullptr)
    goto undoOwnerLock;
  if (JexUnorderedMapStringConstruct(&core->registrations, &JexStringHash, 16, a, a) == nullptr)
    goto undoDialogs;
  JexVectorVoidPtrConstructDefault(&core->owners, a);
  // The core is passed as the user data and comes back as the data argument of the request
  // handlers, which cast it straight to JexScipStackCore.
  if (JexProtocolStackConstruct(&core->stack, JexZelkaProtocolGetStackProtocol(&core->protocol),
                                timers, core, a) == nullptr)
    goto undoRegistrations;
  return true;
// The labels fall through, undoing in reverse order whatever was built before the failing step.
// The owners vector has no label of its own since its construction has no failure path.
undoRegistrations:
  JexVectorVoidPtrDestruct(&core->owners);
  JexUnorderedMapStringDestruct(&core->registrations);
undoDialogs:
  JexUnorderedMapIntDestruct(&core->dialogs);
undoOwnerLock:
  JexCriticalSectionDestruct(&core->ownerLock);
undoDialogLock:
  JexCriticalSectionDestruct(&core->dialogLock);
  return false;
}

// Releases what the maps still hold (dialogs of a stack that is going).
void CoreClearMaps_(JexScipStackCore* core) {
  // Takes one entry per turn: it is unlinked under the lock but released after the lock is left. A
  // last release runs a destructor, which may then use the maps itself. Starting again from the
  // first node each time also means that no node pointer is kept across the unlocked stretch.
  for (;;) {
    JexRefCount* owner = nullptr;
    JexCriticalSectionEnter(&core->dialogLock);
    DialogNode_* n = JexUnorderedMapBeginNode(&core->dialogs);
    if (n != JexUnorderedMapEndNode(&core->dialogs)) {
      // The map stores the dialog, but the reference is counted on the object that embeds it,
      // which the dialog's owner field points to.
      owner = static_cast<JexScipDialog*>(n->value)->owner;
      JexUnorderedMapIntEraseNode(&core->dialogs, n);
    }
    JexCriticalSectionLeave(&core->dialogLock);
    if (owner == nullptr) break;
    JexRefCountRelease(owner);
  }
  // A registration can be in both maps, as a dialog and under its user id. Each entry owns a
  // separate reference, so both loops must release.
  for (;;) {
    JexScipServerRegistration* r = nullptr;
    JexCriticalSectionEnter(&core->dialogLock);
    RegistrationNode_* n = JexUnorderedMapBeginNode(&core->registrations);
    if (n != JexUnorderedMapEndNode(&core->registrations)) {
      r = static_cast<JexScipServerRegistration*>(n->value);
      JexUnorderedMapStringEraseNode(&core->registrations, n);
    }
    JexCriticalSectionLeave(&core->dialogLock);
    if (r == nullptr) break;
    JexScipServerRegistrationRelease(r);
  }
}

void CoreDestruct_(JexScipStackCore* core) {
  // The order matters: the protocol stack is stopped before the maps are emptied and destructed
  // before the maps and locks go, because its request handlers look dialogs up in those maps under
  // those locks.
  JexProtocolStackStop(&core->stack);
  // On the way from the stack's destructor the maps have been emptied once already; this pass
  // catches what was added since, and does nothing on empty maps.
  CoreClearMaps_(core);
  JexVectorVoidPtrDestruct(&core->owners);
  JexProtocolStackDestruct(&core->stack);
  JexUnorderedMapStringDestruct(&core->registrations);
  JexUnorderedMapIntDestruct(&core->dialogs);
  JexCriticalSectionDestruct(&core->ownerLock);
  JexCriticalSectionDestruct(&core->dialogLock);
}

// ---------------------------------------------------------------------------
// Incoming requests

// Builds the reply of one command and hands it to its dialog.
bool JexScipSignalingStackProcessCommand(JexScipStackCore* core, const char* sender, const char* to,
                                         bool elementOrigin, JexRemoteEntity* remote,
                                         const JexSharedPtr* command,
                                         JexVector<JexSharedPtr>* replies) {
  // The ids in the header select the path. With both ids the command belongs to an existing
  // dialog, with the sender's id alone it may open one, and with none it can only be refused.
  // Returns true only when a reply with result 200 was added to the list, which is what the
  // caller's atomic handling relies on.
  JexAllocator* a = core->allocator;
  uint32_t local = 0, remoteId = 0;
  bool hasRemote = false;
  const JexSharedPtr* header = JexScipCommandGetHeader(command);
  bool hasIds = header != nullptr &&
                JexScipHeaderGetDialogIds(header, &local, &remoteId, &hasRemote);
  uint32_t kind = JexScipCommandGetKind(command);
  JexScipDialog* dialog = nullptr;
  // The result sent when no dialog takes the command: 404 for an unknown dialog, changed to 500
  // below where opening a session or a registration fails on this side.
  uint32_t fallback = 404;
  if (hasIds && hasRemote) {
    // The ids are seen from the sender, so its remote id is our local id. A command with ids 7/3
    // is looked up as dialog 3, which must then have 7 as its remote id. The lookup adds a
    // reference, released once the reply is filled in.
    dialog = JexScipSignalingStackFindDialog(core, remoteId);
    if (dialog != nullptr) {
      // A dialog belongs to one peer: its remote entity and the id that
      // peer chose for it.
      bool mine = dialog->remote == remote;
      // Adopting and comparing the id happen under one lock, so of two commands that arrive
      // together for a dialog with no remote id yet, the first fixes the id and the second is
      // checked against it.
      JexCriticalSectionEnter(&core->dialogLock);
      // A remote id of 0 means the peer has not named its id so far. The first command from the
      // right remote entity supplies it; from then on it has to match.
      if (mine && JexScipDialogGetRemoteId(dialog) == 0) JexScipDialogSetRemoteId(dialog, local);
      mine = mine && JexScipDialogGetRemoteId(dialog) == local;
      JexCriticalSectionLeave(&core->dialogLock);
      // A dialog of another peer is treated just like one that does not exist: the reference from
      // the lookup goes back and the sender gets the 404.
      if (!mine) {
        JexRefCountRelease(dialog->owner);
        dialog = nullptr;
      }
    }
  } else if (hasIds) {
    // Only session-initiate, register and subscribe may open a dialog. Another kind with no remote
    // id leaves the dialog null and is answered 404.
    if (kind == JEX_SCIPCOMMANDCHOICEKIND_SessionInitiate) {
      fallback = 500;
      const char* localUri = to;
      const JexString* user = nullptr;
      JexScipSignalingStack* first = JexScipSignalingStackGetFirstOwner(core);
      // Without a "to" the session is addressed to the first owner's user id. That is null unless
      // the owner is registered, and then the local URI stays null as well.
      if (localUri == nullptr && first != nullptr)
        user = JexScipSignalingConnectionGetUserId(&first->connection);
      if (user != nullptr) localUri = JexStringGetCStr(user);
      JexScipSession* session =
          JexScipSignalingStackCreateSessionDialog(core, remote, localUri, sender, elementOrigin);
      // The map holds the session; the creation's reference lasts for
      // the command.
      if (session != nullptr) dialog = JexScipSessionGetDialog(session);
    } else if (kind == JEX_SCIPCOMMANDCHOICEKIND_Register) {
      fallback = 500;
      // The new object starts with the construction's reference and AddDialog takes a second one
      // for the map. If the map refuses it, releasing the first reference destroys the object and
      // the peer gets the 500.
      JexScipServerRegistration* r = JexScipServerRegistrationConstruct(
          JexScipSignalingStackTakeDialogId(core), remote, core, a);
      if (r != nullptr) {
        if (JexScipSignalingStackAddDialog(core, &r->dialog))
          dialog = &r->dialog;  // the construction's reference is the one used here
        else
          JexScipServerRegistrationRelease(r);
      }
    } else if (kind == JEX_SCIPCOMMANDCHOICEKIND_Subscribe) {
      // The result stays 404 here, so a subscription that cannot be created is answered in the
      // same way as an unknown dialog.
      fallback = 404;
      JexScipServerSubscription* sub = JexScipServerSubscriptionConstruct(
          JexScipSignalingStackTakeDialogId(core), remote, core, a);
      if (sub != nullptr) {
        if (JexScipSignalingStackAddDialog(core, &sub->dialog))
          dialog = &sub->dialog;
        else
          JexScipServerSubscriptionRelease(sub);
      }
    }
    // The opening command's local id is the peer's name for the dialog. It must be stored before
    // the reply is built, since the reply header is made from it.
    if (dialog != nullptr) JexScipDialogSetRemoteId(dialog, local);
  }
  JexSharedPtr reply;
  bool ok = false;
  if (dialog != nullptr) {
    JexSharedPtr mirrored;
    // The reply repeats the ids in the order the requester used: its own id first, ours second. A
    // register with local id 7 that opened dialog 3 is answered with 7/3, and that is how the peer
    // learns our id.
    if (JexScipHeaderConstruct(&mirrored, JexScipDialogGetRemoteId(dialog), dialog->localId, true, a) != nullptr) {
      // The reply starts out as 200, and the dialog's processRequest receives it to change or
      // extend. A dialog without that entry therefore accepts the command as it is.
      ok = JexScipReplyConstruct(&reply, &mirrored, 200, a) != nullptr;
      JexProtocolHeaderInfoDestruct(&mirrored);
    }
    if (ok && dialog->ops->processRequest != nullptr)
      dialog->ops->processRequest(dialog, sender, command, &reply);
    // Done whatever the reply says, and even when it could not be built, because a command that
    // reached the dialog shows that the peer is still there.
    JexScipDialogMarkAlive(dialog);
    // Gives back the reference of the lookup or of the creation. The dialog may be gone
    // afterwards, so it is not used below this line.
    JexRefCountRelease(dialog->owner);
  } else if (header != nullptr) {
    // With no dialog there is no second id to fill in, so the refusal carries the command's own
    // header unchanged.
    ok = JexScipReplyConstruct(&reply, header, fallback, a) != nullptr;
  } else {
    // The command had no header to repeat. The ids are still at their initial 0, so the refusal
    // names dialog 0 and no remote id.
    JexSharedPtr empty;
    if (JexScipHeaderConstruct(&empty, local, 0, false, a) != nullptr) {
      ok = JexScipReplyConstruct(&reply, &empty, fallback, a) != nullptr;
      JexProtocolHeaderInfoDestruct(&empty);
    }
  }
  // Nothing is added to the list here, so a command whose reply could not be built leaves a gap
  // instead of an empty entry.
  if (!ok) return false;
  // The result is read after the dialog has run, so a refusal it wrote into the prepared 200
  // counts as a failure.
  bool success = JexScipReplyGetResult(&reply) == 200;
  bool pushed = JexVectorSharedVoidPtrPushBack(replies, &reply);
  JexScipReplyDestruct(&reply);
  return pushed ? success : false;
}

void JexScipSignalingStackProcessRequest(JexScipStackCore* core, JexRemoteEntity* remote,
                                         JexTransaction* t, const JexSharedPtr* commands) {
  JexAllocator* a = core->allocator;
  JexScipCommandsContent* content = JexScipCommandsGetContent(commands);
  JexScipCommandsAttrs* attrs = JexScipCommandsGetAttrs(commands);
  // Becomes true only once the whole response exists. A failure at any step before that ends in
  // the null response below, so the transaction is still answered.
  bool built = false;
  bool registered = false;  // a register was answered 200
  JexScipResponse response;
  if (content != nullptr && attrs != nullptr) {
    // A "from" attribute takes precedence over the "from" element. Which one was used is passed on
    // to the commands as the element-origin flag.
    bool hasFromAttribute = (attrs->presence & JEX_SCIPCOMMANDSATTRIBUTES_FROMATTRIBUTE) != 0;
    const char* sender = hasFromAttribute ? JexStringGetCStr(&attrs->fromAttribute)
                                          : JexStringGetCStr(&content->from);
    const char* to = (attrs->presence & JEX_SCIPCOMMANDSATTRIBUTES_TO) != 0
                         ? JexStringGetCStr(&attrs->to)
                         : nullptr;
    // An absent atomic attribute counts as 0, which lets the remaining commands run after a
    // failure.
    uint32_t atomic = (attrs->presence & JEX_SCIPCOMMANDSATTRIBUTES_ATOMIC) != 0 ? attrs->atomic
                                                                                 : 0;
    JexVector<JexSharedPtr> replies;
    JexVectorSharedVoidPtrConstructDefault(&replies, a);
    for (JexSharedPtr* c = content->command.begin; c != content->command.end; ++c) {
      bool ok = JexScipSignalingStackProcessCommand(core, sender, to, !hasFromAttribute, remote, c,
                                                    &replies);
      // Only a register that opened a registration and was authorized
      // counts (a refresh names dialog ids, which are easy to guess).
      uint32_t local = 0, remoteId = 0;
      // Starts as true so that a command without a header is not mistaken for one that opens a
      // registration; the header call overwrites it when there is a header.
      bool hasRemote = true;
      const JexSharedPtr* header = JexScipCommandGetHeader(c);
      if (header != nullptr) JexScipHeaderGetDialogIds(header, &local, &remoteId, &hasRemote);
      if (ok && !hasRemote && JexScipCommandGetKind(c) == JEX_SCIPCOMMANDCHOICEKIND_Register)
        registered = true;
      // Values 2 and 3 stop at the first command not answered with 200. With three commands of
      // which the second fails, two replies are sent and the third command is not carried out.
      // What the earlier commands did is not undone here.
      if (!ok && (atomic == 2 || atomic == 3)) break;
    }
    JexScipReplies repliesRecord;
    // The answer comes from whoever was addressed: the request's "to", else the local name of this
    // connection, else an empty string.
    const char* from = to != nullptr ? to : (remote->localName != nullptr ? remote->localName : "");
    if (JexScipRepliesConstructCStr(&repliesRecord, from, JEX_SCIP_COMMANDS_VERSION, a) !=
        nullptr) {
      JexScipRepliesChoice choice;
      if (JexScipRepliesChoiceConstructReply(&choice, &replies, a) != nullptr) {
        if (JexScipRepliesSetChoice(&repliesRecord, &choice) != nullptr)
          built = JexScipResponseConstruct(&response, &repliesRecord, 0, a) != nullptr;
        JexScipRepliesChoiceDestruct(&choice);
      }
      JexScipRepliesDestruct(&repliesRecord);
    }
    JexVectorSharedVoidPtrDestruct(&replies);
  }
  if (!built) {
    // The transaction must be completed even without a response to send, hence the null message.
    JexRemoteEntitySendResponse(remote, nullptr, t);
    return;
  }
  // Used for the log line only. It is the kind of the first command, so with several commands
  // every reply is logged under that name.
  uint32_t kind = content->command.begin != content->command.end
                      ? JexScipCommandGetKind(content->command.begin)
                      : 0;
  uint32_t id = JexTransactionGetId(t);
  // The response was built with id 0. The transaction's id is set on it before it is logged and
  // sent, so that the requester can pair the two.
  JexScipResponseSetTransactionId(&response, id);
  JexScipSignalingStackLogReplies_(&response, id, kind, remote, true);
  // A peer that registered on a second connection is reached on that one
  // once this answer is written (the first one served until now).
  if (registered) JexRemoteEntityConfirmInbound(remote, t);
  JexScipResponseMessage message;
  // The message wraps the response, so both have to live until the send returns; they are then
  // destructed in the reverse order of their construction.
  JexRemoteEntitySendResponse(remote, JexScipResponseMessageConstruct(&message, &response), t);
  JexScipResponseMessageDestruct(&message);
  JexScipResponseDestruct(&response);
}

void JexScipSignalingStackOnRequest(JexProtocolStack*, JexRemoteEntity* remote, JexTransaction* t,
                                    void* message, void* data) {
  // The data argument is the core that was handed to the protocol stack when it was constructed.
  JexScipStackCore* core = static_cast<JexScipStackCore*>(data);
  const JexScipRequest* request = JexScipRequestMessageGet(static_cast<JexStackMessage**>(message));
  const JexSharedPtr* commands = JexScipRequestGetCommands(request);
  JexScipSignalingStackLogCommands_(commands, JexTransactionGetId(t), remote, false);
  JexScipSignalingStackProcessRequest(core, remote, t, commands);
}

void JexScipSignalingStackProcessRelayedMessage(JexProtocolStack*, JexRemoteEntity* remote,
                                                JexTransaction* t, void* message, void* data) {
  JexScipStackCore* core = static_cast<JexScipStackCore*>(data);
  const JexScipRequest* request = JexScipRequestMessageGet(static_cast<JexStackMessage**>(message));
  const JexSharedPtr* commands = JexScipRequestGetCommands(request);
  JexScipSignalingStackLogCommands_(commands, JexTransactionGetId(t), remote, false);
  // The content and attributes belong to the commands record inside the request, so nothing
  // obtained from these calls is released here.
  JexScipCommandsContent* content = JexScipCommandsGetContent(commands);
  JexScipCommandsAttrs* attrs = JexScipCommandsGetAttrs(commands);
  if (content == nullptr || attrs == nullptr ||
      (attrs->presence & JEX_SCIPCOMMANDSATTRIBUTES_TO) == 0) {
    // A request that names no target is meant for this stack itself, as is the case with a
    // client's own register, and is processed in the ordinary way.
    JexScipSignalingStackProcessRequest(core, remote, t, commands);
    return;
  }
  // Picks the sender by the same precedence as ordinary processing: the attribute if present, else
  // the element.
  const JexString* claimed = (attrs->presence & JEX_SCIPCOMMANDSATTRIBUTES_FROMATTRIBUTE) != 0
                                 ? &attrs->fromAttribute
                                 : &content->from;
  // The sender must have registered here under the name it claims. The lookup adds a reference
  // that keeps the registration alive during the relay.
  JexScipServerRegistration* r = JexScipSignalingStackFindRegistration(core, claimed);
  bool relayed = false;
  // Knowing a registered name is not enough: the request must also come from the very remote
  // entity that registered it. If alice registered on entity A, a request from entity B claiming
  // to be alice is logged and refused.
  if (r != nullptr && r->remote == remote) {
    relayed = JexScipServerRegistrationRelay(r, t, JexStringGetCStr(claimed),
                                             JexStringGetCStr(&attrs->to), commands);
  } else if (r != nullptr) {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(), "%s is attempting to spoof %s. Request ignored.",
                    JexRemoteEntityGetUri(remote), JexStringGetCStr(claimed));
  }
  if (r != nullptr) JexScipServerRegistrationRelease(r);
  // Reached with relayed false when the name is unknown, when it belongs to another entity, or
  // when the relay itself did not take the request. Once relayed, the transaction is no longer
  // answered from here.
  if (!relayed) JexRemoteEntitySendResponse(remote, nullptr, t);
}

void JexScipSignalingStackDestruct(JexRefCount* record) {
  // The cast works because the reference count is the stack's first field; another field placed
  // before it would make this pointer wrong.
  JexScipSignalingStack* s = reinterpret_cast<JexScipSignalingStack*>(record);
  // Leaving the owners list comes first. Incoming sessions are reported with this lock held, so
  // entering it waits for a running report, and later reports no longer find this stack.
  JexCriticalSectionEnter(&s->core.ownerLock);
  for (JexVoidPtr* p = s->core.owners.begin; p != s->core.owners.end; ++p)
    if (*p == s) {
      JexVectorVoidPtrErase(&s->core.owners, p);
      break;
    }
  JexCriticalSectionLeave(&s->core.ownerLock);
  // Stops network activity before the locks and the connection that it uses are torn down.
  JexScipSignalingStackStop(s);
  JexCriticalSectionDestruct(&s->listenerLock);
  JexScipSignalingConnectionDestruct(&s->connection);
  if (s->tunnel != nullptr) s->tunnel->ops->destroy(s->tunnel);
  // The maps' dialogs go now; the ones held elsewhere keep the core until
  // they are destructed, and the owners' hold goes last.
  CoreClearMaps_(&s->core);
  // Set only around the release so that LastHold_, which runs inside it on this thread when no
  // dialog is left, can tell the owners' release from a dialog's. The stack may be freed by that
  // release, so it is not touched afterwards.
  t_ownerLetsGo = true;
  JexRefCountRelease(&s->core.holds);
  t_ownerLetsGo = false;
}

void FreeStack_(void* data) {
  JexScipSignalingStack* s = static_cast<JexScipSignalingStack*>(data);
  // The core is a part of the stack's memory block, so destructing it and freeing the stack have
  // to happen together and in this order.
  CoreDestruct_(&s->core);
  JexAllocatorDeallocate(s->allocator, s, sizeof *s);
}

// The last dialog, or the owners when no dialog is left, let go of the
// core. The owners' last release frees it in place, where it always went,
// unless that is the stack's own delete thread, which its destruction
// joins. A dialog's last release may come on any of the library's threads
// (a socket-loop or timer callback, the delete thread, a session's owner's
// thread) once the owners are gone: there a clean-up thread frees it, as
// the destruction may wait for the very thread; on any other thread (the
// application's own) it goes in place.
void LastHold_(JexRefCount* record) {
  // The count is not reached through the start of the core, so its offset is subtracted to get
  // back to the core. The cast used for the stack's own count would not do here.
  JexScipStackCore* core = reinterpret_cast<JexScipStackCore*>(
      reinterpret_cast<char*>(record) - offsetof(JexScipStackCore, holds));
  JexScipSignalingStack* s = JexScipSignalingStackFromCore(core);
  JexProtocolStackFreeAtLastHold(&core->stack, t_ownerLetsGo, &FreeStack_, s, "SCIP");
}

}  // namespace

// ---------------------------------------------------------------------------
// Module

JexLogCategory JexScipSessionDialogGetLogCategory(void) {
  // The acquire load pairs with the release store below, so the usual call costs a single atomic
  // read.
  JexLogCategory c = g_sessionCategory.load(std::memory_order_acquire);
  if (c != JEX_LOGCATEGORY_INVALID) return c;
  c = JexLogRegisterCategoryWithGroups("JexScipSessionDialog", "SCIP Session Dialog",
                                       "Signaling,SCIP");
  // A failed registration stores the invalid value again, so the next call tries once more instead
  // of keeping the failure.
  g_sessionCategory.store(c, std::memory_order_release);
  return c;
}

bool JexScipPlugInInitialize(void) {
  // Initializations and uninitializations have to be balanced, as both work on the one counter.
  return JexInitTableInitializeCounted(JexScipPlugIn, sizeof JexScipPlugIn / sizeof JexScipPlugIn[0],
                                       &g_counter);
}

void JexScipPlugInUninitialize(void) {
  JexInitTableUninitializeCounted(JexScipPlugIn, sizeof JexScipPlugIn / sizeof JexScipPlugIn[0],
                                  &g_counter);
}

// ---------------------------------------------------------------------------
// Stack

bool JexScipStackCoreConstructRelaying(JexScipStackCore* core, JexTimerManager* timerManager,
                                       JexAllocator* allocator) {
  // The core is the same as a plain one; only the request handler differs, and it falls back to
  // ordinary processing for requests without a target.
  if (!CoreConstruct_(core, timerManager, allocator)) return false;
  JexProtocolStackSetRequestHandler(&core->stack, &JexScipSignalingStackProcessRelayedMessage);
  return true;
}

JexScipSignalingStack* JexScipSignalingStackConstruct(const char* uri,
                                                      JexTimerManager* timerManager,
                                                      JexAllocator* allocator) {
  return StackConstruct_(uri, timerManager, allocator, false);
}

JexScipSignalingStack* JexScipSignalingStackConstructRelaying(const char* uri,
                                                              JexTimerManager* timerManager,
                                                              JexAllocator* allocator) {
  return StackConstruct_(uri, timerManager, allocator, true);
}

namespace {

JexScipSignalingStack* StackConstruct_(const char* uri, JexTimerManager* timerManager,
                                       JexAllocator* allocator, bool relaying) {
  JexScipSignalingStack* s = static_cast<JexScipSignalingStack*>(
      JexAllocatorAllocate(allocator, sizeof(JexScipSignalingStack)));
  if (s == nullptr) return nullptr;
  // The undo path and the destructor test the tunnel pointer for null, so it has to be null before
  // the first step that can fail.
  memset(s, 0, sizeof *s);
  s->allocator = allocator;
  // The new stack starts with one reference, which belongs to the caller and is given back with
  // JexScipSignalingStackRelease.
  JexRefCountConstruct(&s->references, &JexScipSignalingStackDestruct);
  s->self = s;
  s->ops = &kStackOps;
  s->secondOwner = s;
  s->secondOps = &kSecondOps;
  if (relaying) {
    if (!JexScipStackCoreConstructRelaying(&s->core, timerManager, allocator)) goto undoMemory;
  } else {
    if (!CoreConstruct_(&s->core, timerManager, allocator)) goto undoMemory;
    // The handler is set after the core exists and before anything can start the protocol stack,
    // so no request arrives without one.
    JexProtocolStackSetRequestHandler(&s->core.stack, &JexScipSignalingStackOnRequest);
  }
  {
    // The surrounding block is needed: the jumps to the undo labels may not pass the
    // initialization of a variable that is still in scope at the label.
    JexScipTunnelStackFactory factory = g_tunnelFactory.load(std::memory_order_acquire);
    if (factory != nullptr) {
      s->tunnel = factory(timerManager, allocator);
      // A missing factory is fine, but an installed factory that returns null fails the whole
      // construction, so a stack does not run quietly without its tunnel.
      if (s->tunnel == nullptr) goto undoCore;
    }
  }
  if (JexScipSignalingConnectionConstruct(&s->connection, s, uri, &s->core, allocator) == nullptr)
    goto undoTunnel;
  if (JexCriticalSectionConstruct(&s->listenerLock) == nullptr) goto undoConnection;
  {
    JexVoidPtr self = s;
    // Joining the owners list is the last step that can fail, so no undo label has to take the
    // stack out of the list again.
    if (!JexVectorVoidPtrPushBack(&s->core.owners, &self)) goto undoListenerLock;
  }
  return s;
// Each label undoes one step and falls through to the earlier ones, ending with the memory. The
// caller then gets null and owns nothing.
undoListenerLock:
  JexCriticalSectionDestruct(&s->listenerLock);
undoConnection:
  JexScipSignalingConnectionDestruct(&s->connection);
undoTunnel:
  if (s->tunnel != nullptr) s->tunnel->ops->destroy(s->tunnel);
undoCore:
  // Called directly and not through the holds, because the last hold would also free the stack's
  // memory, which the next label does itself.
  CoreDestruct_(&s->core);
undoMemory:
  JexAllocatorDeallocate(allocator, s, sizeof *s);
  return nullptr;
}

}  // namespace

void JexScipSetTunnelStackFactory(JexScipTunnelStackFactory factory) {
  // Affects stacks constructed from now on; existing ones keep the tunnel they have, or none.
  g_tunnelFactory.store(factory, std::memory_order_release);
}

JexScipTunnelStack* JexScipSignalingStackGetTunnelStack(JexScipSignalingStack* s) {
  // Null when no factory was installed at construction. The stack destroys the tunnel in its
  // destructor, so the pointer must not be used beyond the stack's life.
  return s->tunnel;
}

// Keeps the core's memory, not the stack's reference count: the stack can be destructed while a
// hold remains, and only the final freeing waits for it.
void JexScipStackCoreHold(JexScipStackCore* core) { JexRefCountAddRef(&core->holds); }

// May free the core when this was the last hold, so the caller must not use the core afterwards.
void JexScipStackCoreLetGo(JexScipStackCore* core) { JexRefCountRelease(&core->holds); }

void JexScipSignalingStackAddReference(JexScipSignalingStack* s) {
  JexRefCountAddRef(&s->references);
}

void JexScipSignalingStackRelease(JexScipSignalingStack* s) {
  // Accepts null, so clean-up code can call it without a check.
  if (s != nullptr) JexRefCountRelease(&s->references);
}

// AddListener applies the value when it binds, so it has to be set before the listeners are added.
void JexScipSignalingStackSetDscp(JexScipSignalingStack* s, int32_t value) { s->core.dscp = value; }

JexTransportSocket* JexScipSignalingStackAddListener(JexScipSignalingStack* s, const JexUri* uri,
                                                     const JexTransportAddress* address) {
  JexScipStackCore* core = &s->core;
  JexString text;
  if (JexStringConstructDefault(&text, core->allocator) == nullptr) return nullptr;
  JexTransportSocket* socket = nullptr;
  if (JexUriToString(uri, &text, false) != nullptr) {
    // The transport is registered with the stack's timeouts before the listener is added on the
    // same plug-in.
    JexProtocolStackRegisterTransport(&core->stack, address->plugIn, &core->timeouts);
    socket = JexProtocolStackAddListener(&core->stack, JexStringGetCStr(&text), address->plugIn,
                                         address);
    if (socket == nullptr) {
      JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                    "Could not bind to SCIP signaling address %s. (Port in use?)",
                    JexStringGetCStr(&text));
    } else {
      JEX_LOG_DEBUG(JexSignalingGetLogCategory(), "Added listener: %s", JexStringGetCStr(&text));
      // Both conditions are needed: a value must have been set, and the transport must offer the
      // entry, which can be null.
      if (core->dscp != -1 && socket->plugIn->setPrecedence != nullptr)
        socket->plugIn->setPrecedence(socket, core->dscp);
      // A tunnel that refuses the address below does not fail this listener. Its flag stays false,
      // so the next address added is offered to it instead.
      core->listeners++;
      // The tunnel stack takes the first address bound as its own.
      if (s->tunnel != nullptr && !s->tunnelHasListener)
        s->tunnelHasListener = s->tunnel->ops->addListener(s->tunnel, JexStringGetCStr(&text));
    }
  }
  JexStringDestruct(&text);
  // Null when the URI could not be turned into text or the bind failed; only the bind failure is
  // logged.
  return socket;
}

bool JexScipSignalingStackStart(JexScipSignalingStack* s) {
  // The tunnel starts first and is stopped again if the main stack does not start, so a false
  // result leaves neither running.
  if (s->tunnel != nullptr && !s->tunnel->ops->start(s->tunnel)) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "The tunnelled stack did not start");
    return false;
  }
  if (JexProtocolStackStart(&s->core.stack)) return true;
  if (s->tunnel != nullptr) s->tunnel->ops->stop(s->tunnel);
  return false;
}

void JexScipSignalingStackStop(JexScipSignalingStack* s) {
  // A registration holds the stack; the stop ends it so that the stack can
  // go with its owner's last reference.
  JexScipSignalingConnection* c = &s->connection;
  // The registration is detached and the state reset in one locked step; the releases follow
  // outside the lock. A second stop finds null and skips them. The listener is not told of this
  // logout.
  JexCriticalSectionEnter(&c->stateLock);
  JexScipRegistration* taken = c->registration;
  c->registration = nullptr;
  c->state = JEX_SCIPREGISTRATIONSTATE_LoggedOut;
  JexCriticalSectionLeave(&c->stateLock);
  if (taken != nullptr) {
    // The refresher goes first so that it sends no further register for a dialog that is being
    // taken apart.
    JexScipDialogStopRefresher(&taken->dialog);
    // Two references are dropped here: this call releases the one owned by the map, the next line
    // the one owned by the connection. The taken pointer is valid in between thanks to the latter.
    JexScipSignalingStackRemoveDialog(&s->core, taken->dialog.localId);
    JexRefCountRelease(&taken->references);
  }
  JexProtocolStackStop(&s->core.stack);
  if (s->tunnel != nullptr) s->tunnel->ops->stop(s->tunnel);
}

JexRemoteEntity* JexScipSignalingStackGetRemote(JexScipStackCore* core, const JexUri* peer,
                                                const JexTransportAddress* address) {
  JexTransportAddress built;
  JexTransportPlugIn** transport = nullptr;
  if (address == nullptr) {
    // Without an explicit address one is derived from the peer's URI. The transport result is not
    // needed, since the address already names its plug-in.
    if (BuildAddressFromUri(&built, peer, &transport, core->allocator) == nullptr) return nullptr;
    address = &built;
  }
  JexString text;
  JexRemoteEntity* r = nullptr;
  if (JexStringConstructDefault(&text, core->allocator) != nullptr) {
    if (JexUriToString(peer, &text, true) != nullptr)
      r = JexProtocolStackGetRemoteByAddress(&core->stack, JexStringGetCStr(&text), address->plugIn,
                                             address);
    JexStringDestruct(&text);
  }
  // Only an address built here is destructed; one passed in still belongs to the caller.
  if (address == &built) JexTransportAddressDestruct(&built);
  // The caller receives a reference and has to release it, as SetPeer and CreateSession do. Null
  // covers a URI that cannot be resolved or printed and a failed lookup.
  return r;
}

bool JexScipSignalingStackSetPeer(JexScipSignalingStack* s, const JexUri* peer,
                                  const JexTransportAddress* address,
                                  const JexLoginCredentials* credentials) {
  JexRemoteEntity* r = JexScipSignalingStackGetRemote(&s->core, peer, address);
  if (r == nullptr) return false;
  bool ok = JexScipSignalingConnectionSetPeer(&s->connection, r, credentials);
  // Releases the lookup's reference on success and failure alike; the connection keeps a reference
  // of its own for as long as the peer is set.
  JexRemoteEntityRelease(r);
  return ok;
}

bool JexScipSignalingStackClearPeer(JexScipSignalingStack* s) {
  return JexScipSignalingConnectionClearPeer(&s->connection);
}

JexScipSignalingConnection* JexScipSignalingStackGetSignalingConnection(JexScipSignalingStack* s) {
  return &s->connection;
}

void JexScipSignalingStackSetRegistrationHandler(JexScipSignalingStack* s,
                                                 JexScipRegistrationHandler* handler) {
  // Stored and read without a lock, so the handler should be set before the stack starts and must
  // stay valid while registrations can arrive.
  s->core.registrationHandler = handler;
}

void JexScipSignalingStackSetSessionHandler(JexScipSignalingStack* s,
                                            JexScipIncomingSessionHandler* handler) {
  // Reports run with this lock held, so a thread replacing the handler waits for a running call.
  // Once this returns, the old handler is no longer called for incoming sessions.
  JexCriticalSectionEnter(&s->listenerLock);
  s->sessionHandler = handler;
  JexCriticalSectionLeave(&s->listenerLock);
}

JexScipSignalingStack* JexScipSignalingStackFromCore(JexScipStackCore* core) {
  // Valid only for a core embedded in a stack. For a core constructed on its own the result would
  // point to memory that is not a stack.
  return reinterpret_cast<JexScipSignalingStack*>(reinterpret_cast<char*>(core) -
                                                  offsetof(JexScipSignalingStack, core));
}

JexScipSignalingStack* JexScipSignalingStackGetFirstOwner(JexScipStackCore* core) {
  // The list is empty, and the result null, once the stack has begun its destruction.
  JexCriticalSectionEnter(&core->ownerLock);
  JexScipSignalingStack* first = core->owners.begin != core->owners.end
                                     ? static_cast<JexScipSignalingStack*>(core->owners.begin[0])
                                     : nullptr;
  JexCriticalSectionLeave(&core->ownerLock);
  return first;
}

int JexScipSignalingStackNotifyIncomingSession(JexScipSignalingStack* stack,
                                               JexScipSession* session, bool focus) {
  // 6 is the answer when nobody is there to take the session: no owner in the list or no handler
  // set.
  int result = 6;
  // The handler is called with the lock held, so it cannot be replaced or cleared by another
  // thread during the call.
  JexCriticalSectionEnter(&stack->listenerLock);
  if (stack->sessionHandler != nullptr)
    result = stack->sessionHandler->ops->onIncomingSession(stack->sessionHandler, session, focus);
  JexCriticalSectionLeave(&stack->listenerLock);
  return result;
}

int JexScipSignalingStackIncomingSession(JexScipStackCore* core, JexScipSession* session,
                                         bool focus) {
  int result = 6;
  // This lock stays held across the handler call, which keeps the owner from being destructed
  // meanwhile. The order is owner lock first, then listener lock, and other code taking both has
  // to follow it.
  JexCriticalSectionEnter(&core->ownerLock);
  if (core->owners.begin != core->owners.end)
    result = JexScipSignalingStackNotifyIncomingSession(
        static_cast<JexScipSignalingStack*>(core->owners.begin[0]), session, focus);
  JexCriticalSectionLeave(&core->ownerLock);
  return result;
}

JexScipSession* JexScipSignalingStackCreateSession(JexScipSignalingStack* s,
                                                   const char* remoteUri, const JexUri* peer,
                                                   const JexTransportAddress* address) {
  // The user id is null unless the connection is registered, so no session can be created before
  // login completes or after logout.
  const JexString* user = JexScipSignalingConnectionGetUserId(&s->connection);
  if (user == nullptr) return nullptr;
  JexRemoteEntity* remote = nullptr;
  // The reference is added under the state lock, because clearing the peer on another thread could
  // otherwise release the entity between the test and the use.
  JexCriticalSectionEnter(&s->connection.stateLock);
  if (s->connection.peer != nullptr) {
    remote = s->connection.peer;
    JexRemoteEntityAddReference(remote);
  }
  JexCriticalSectionLeave(&s->connection.stateLock);
  // The peer and address passed in count only when no registrar peer is set. With a registrar the
  // session goes through it, whatever address the caller gave.
  if (remote == nullptr && peer != nullptr)
    remote = JexScipSignalingStackGetRemote(&s->core, peer, address);
  if (remote == nullptr) return nullptr;
  JexScipSession* session = JexScipSignalingStackCreateSessionDialog(
      &s->core, remote, JexStringGetCStr(user), remoteUri, false);
  // The reference was needed only for the creation call and is released whether or not a session
  // came out of it.
  JexRemoteEntityRelease(remote);
  return session;
}

// ---------------------------------------------------------------------------
// Dialog and registration maps

uint32_t JexScipSignalingStackTakeDialogId(JexScipStackCore* core) {
  JexCriticalSectionEnter(&core->dialogLock);
  // Reading and advancing the counter under the lock gives two threads different ids. An id is
  // used up even if the dialog for it then fails to be created.
  uint32_t id = core->nextDialogId++;
  JexCriticalSectionLeave(&core->dialogLock);
  return id;
}

bool JexScipSignalingStackAddDialog(JexScipStackCore* core, JexScipDialog* dialog) {
  int32_t key = (int32_t)dialog->localId;
  JexVoidPtr value = dialog;
  JexUnorderedMapInsertResult<int32_t, JexVoidPtr> result;
  JexCriticalSectionEnter(&core->dialogLock);
  JexUnorderedMapIntInsert(&result, &core->dialogs, &key, &value);
  // The map's reference is taken before the lock is left; otherwise another thread could remove
  // the new entry and release a reference that was not yet counted.
  if (result.inserted) JexRefCountAddRef(dialog->owner);
  JexCriticalSectionLeave(&core->dialogLock);
  // False when the id is already in the map or no node could be made. No reference was added then,
  // so the caller's own is still the only one.
  return result.node != nullptr && result.inserted;
}

void JexScipSignalingStackRemoveDialog(JexScipStackCore* core, uint32_t localId) {
  int32_t key = (int32_t)localId;
  // The owner is noted under the lock and released after it, as the release may run the
  // destructor. An id that is not in the map does nothing, so of two threads removing the same
  // dialog only one releases it.
  JexRefCount* owner = nullptr;
  JexCriticalSectionEnter(&core->dialogLock);
  DialogNode_* n = JexUnorderedMapIntFind(&core->dialogs, &key);
  if (n != JexUnorderedMapEndNode(&core->dialogs)) {
    owner = static_cast<JexScipDialog*>(n->value)->owner;
    JexUnorderedMapIntEraseNode(&core->dialogs, n);
  }
  JexCriticalSectionLeave(&core->dialogLock);
  if (owner != nullptr) JexRefCountRelease(owner);
}

JexScipDialog* JexScipSignalingStackFindDialog(JexScipStackCore* core, uint32_t localId) {
  int32_t key = (int32_t)localId;
  JexScipDialog* d = nullptr;
  JexCriticalSectionEnter(&core->dialogLock);
  DialogNode_* n = JexUnorderedMapIntFind(&core->dialogs, &key);
  if (n != JexUnorderedMapEndNode(&core->dialogs)) {
    d = static_cast<JexScipDialog*>(n->value);
    // Counting the reference before leaving the lock keeps the dialog alive even if it is removed
    // from the map right away. The caller releases it through the dialog's owner field.
    JexRefCountAddRef(d->owner);
  }
  JexCriticalSectionLeave(&core->dialogLock);
  return d;
}

bool JexScipSignalingStackAddRegistration(JexScipStackCore* core, const JexString* userId,
                                          JexScipServerRegistration* registration) {
  JexVoidPtr value = registration;
  JexUnorderedMapInsertResult<JexString, JexVoidPtr> result;
  JexCriticalSectionEnter(&core->dialogLock);
  // The first registration of a user id stays: a second one under the same id is not inserted,
  // gains no reference and makes the call return false.
  JexUnorderedMapStringInsert(&result, &core->registrations, userId, &value);
  if (result.inserted) JexRefCountAddRef(&registration->references);
  JexCriticalSectionLeave(&core->dialogLock);
  return result.node != nullptr && result.inserted;
}

JexScipServerRegistration* JexScipSignalingStackFindRegistration(JexScipStackCore* core,
                                                                 const JexString* userId) {
  JexScipServerRegistration* r = nullptr;
  JexCriticalSectionEnter(&core->dialogLock);
  RegistrationNode_* n = JexUnorderedMapStringFind(&core->registrations, userId);
  if (n != JexUnorderedMapEndNode(&core->registrations)) {
    r = static_cast<JexScipServerRegistration*>(n->value);
    // As with dialogs, the reference is added under the lock, and the caller returns it with
    // JexScipServerRegistrationRelease.
    JexRefCountAddRef(&r->references);
  }
  JexCriticalSectionLeave(&core->dialogLock);
  return r;
}

void JexScipSignalingStackRemoveRegistration(JexScipStackCore* core, const JexString* userId) {
  JexScipServerRegistration* r = nullptr;
  JexCriticalSectionEnter(&core->dialogLock);
  RegistrationNode_* n = JexUnorderedMapStringFind(&core->registrations, userId);
  if (n != JexUnorderedMapEndNode(&core->registrations)) {
    r = static_cast<JexScipServerRegistration*>(n->value);
    JexUnorderedMapStringEraseNode(&core->registrations, n);
  }
  JexCriticalSectionLeave(&core->dialogLock);
  // Releases the map's reference only. The registration lives on while its dialog entry or a
  // running relay still holds it.
  if (r != nullptr) JexScipServerRegistrationRelease(r);
}

int JexScipSignalingStackAuthorizeRegistration(JexScipStackCore* core,
                                               JexScipServerRegistration* registration,
                                               const JexLoginCredentials* credentials,
                                               JexString* userId, JexTokenPair* tokens) {
  JexScipRegistrationHandler* handler = core->registrationHandler;
  // Without a handler this stack is no registrar, so each register is refused with 501.
  if (handler == nullptr) return 501;
  // Stored before the call, so the registration already knows its handler while it is being
  // authorized.
  registration->handler = handler;
  int result = handler->ops->authorize(handler, registration, credentials, userId, tokens);
  // The registration is filed under the id the handler left in userId, so later relays are checked
  // against that name. The && keeps a refused registration out of the map.
  if (result == 0 && !JexScipSignalingStackAddRegistration(core, userId, registration)) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Could not keep the registration of %s",
                  JexStringGetCStr(userId));
    // The handler agreed but the id is taken or could not be stored, so the result turns from 0
    // into a failure and the peer is not told that it is registered.
    result = 3;
  }
  return result;
}

// ---------------------------------------------------------------------------
// Sending

namespace {

// Wraps a commands record in a request and sends it; the transaction or null.
JexTransaction* SendRecord_(JexScipStackCore* core, JexRemoteEntity* remote,
                            const JexSharedPtr* record, bool requiresSecure,
                            JexTransactionCallback completion, void* data) {
  JexTransaction* t = nullptr;
  JexScipRequest request;
  if (JexScipRequestConstruct(&request, record, 0, core->allocator) != nullptr) {
    JexScipRequestMessage message;
    JexStackMessage** m = JexScipRequestMessageConstruct(&message, &request);
    // With requiresSecure set the request goes through the secure variant of the send, which the
    // register with credentials depends on. The record and the callback are the same in both
    // cases.
    t = requiresSecure ? JexRemoteEntitySendSecureRequest(remote, m, completion, data)
                       : JexRemoteEntitySendRequest(remote, m, completion, data);
    // The id from the message the transaction layer stamped, not from the
    // transaction: an answer on another thread may have completed and freed
    // it before the send returned.
    if (t != nullptr)
      JexScipSignalingStackLogCommands_(record, (*m)->getTransactionId(m), remote, true);
    JexScipRequestMessageDestruct(&message);
    JexScipRequestDestruct(&request);
  }
  // Null when the request could not be built or the send gave no transaction. The message and the
  // request are destructed in either case.
  return t;
}

}  // namespace

JexTransaction* JexScipSignalingStackSendCommands(JexScipStackCore* core, JexRemoteEntity* remote,
                                                  const char* fromUri, const char* toUri,
                                                  const JexSharedPtr* commands, JexSizeT count,
                                                  bool requiresSecure,
                                                  JexTransactionCallback completion, void* data) {
  JexAllocator* a = core->allocator;
  JexScipCommands record;
  // The sender is the connection's local name, or an empty string if it has none; fromUri is added
  // separately below and does not replace it.
  if (JexScipCommandsConstructCStr(&record, remote->localName != nullptr ? remote->localName : "",
                                   JEX_SCIP_COMMANDS_VERSION, a) == nullptr)
    return nullptr;
  JexVector<JexSharedPtr> list;
  JexVectorSharedVoidPtrConstructDefault(&list, a);
  bool ok = true;
  // Stops at the first command that cannot be added, so a partial list is not sent: ok stays false
  // and the steps below are skipped.
  for (JexSizeT i = 0; i < count && ok; ++i)
    ok = JexVectorSharedVoidPtrPushBack(&list, &commands[i]);
  ok = ok && JexScipCommandsSetCommand(&record, &list) != nullptr;
  // A null fromUri or toUri leaves its attribute out, which is different from sending it empty:
  // the receiver decides by the attribute's presence.
  if (ok && fromUri != nullptr)
    ok = JexScipCommandsSetFromAttributeCStr(&record, fromUri) != nullptr;
  if (ok && toUri != nullptr) ok = JexScipCommandsSetToCStr(&record, toUri) != nullptr;
  // Destructed on success and failure alike; from here on only the record is needed for the send.
  JexVectorSharedVoidPtrDestruct(&list);
  JexTransaction* t = ok ? SendRecord_(core, remote, &record, requiresSecure, completion, data)
                         : nullptr;
  JexScipCommandsDestruct(&record);
  return t;
}

JexTransaction* JexScipSignalingStackForwardCommands(JexScipStackCore* core,
                                                     JexRemoteEntity* remote,
                                                     const JexSharedPtr* commands,
                                                     JexTransactionCallback completion,
                                                     void* data) {
  // The record is sent as it was received, with its original "from" and "to", so the target sees
  // the first sender and not this stack.
  return SendRecord_(core, remote, commands, false, completion, data);
}

// ---------------------------------------------------------------------------
// Logging

void JexScipSignalingStackLogCommands_(const JexSharedPtr* commands, uint32_t transactionId,
                                       JexRemoteEntity* remote, bool outgoing) {
  // Checked up front so that no header is decoded for each command when debug logging is off.
  if (!JexLogIsEnabled(JEX_LOGLEVEL_DEBUG, JexSignalingGetLogCategory())) return;
  JexScipCommandsContent* content = JexScipCommandsGetContent(commands);
  if (content == nullptr) return;
  for (JexSharedPtr* c = content->command.begin; c != content->command.end; ++c) {
    // An id that is missing from the header is printed as 0, for instance the remote id of a
    // command that opens a dialog.
    uint32_t local = 0, remoteId = 0;
    bool hasRemote = false;
    const JexSharedPtr* header = JexScipCommandGetHeader(c);
    if (header != nullptr) JexScipHeaderGetDialogIds(header, &local, &remoteId, &hasRemote);
    // Header ids are seen from the sender. An incoming command with 7/3 came from the peer's
    // dialog 7 to our dialog 3, so it is logged as 3/7, with our own id first in both directions.
    uint32_t mine = outgoing ? local : remoteId;
    uint32_t theirs = outgoing ? remoteId : local;
    JEX_LOG_DEBUG(JexSignalingGetLogCategory(), "Request %u <%s> %s %s. (Dialog %u/%u)",
                  transactionId, JexScipCommandKindGetName(JexScipCommandGetKind(c)),
                  outgoing ? "--->" : "<---", JexRemoteEntityGetUri(remote), mine, theirs);
  }
}

void JexScipSignalingStackLogReplies_(const JexScipResponse* response, uint32_t transactionId,
                                      uint32_t kind, JexRemoteEntity* remote, bool outgoing) {
  // There is no early exit on the debug level here, unlike for commands, because failed replies
  // are logged as errors and must appear even when debug logging is off.
  const JexSharedPtr* replies = JexScipResponseGetReplies(response);
  const JexVector<JexSharedPtr>* list = JexScipRepliesGetReplyList(replies);
  // Null when the response carries something other than a list of replies; no line per reply is
  // written then.
  if (list == nullptr) {
    JexScipRepliesContent* content = JexScipRepliesGetContent(replies);
    JexScipRepliesChoiceRecord* choice =
        content == nullptr ? nullptr : JexScipRecord<JexScipRepliesChoiceRecord>(&content->choice);
    if (choice != nullptr && choice->kind == JEX_SCIPREPLIESCHOICEKIND_VersionMismatch) {
      JexProtocolVersionMismatchElement* e =
          JexScipRecord<JexProtocolVersionMismatchElement>(&choice->versionMismatch);
      (void)e;
      JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Version mismatch: Local = %u, %s = %u",
                    JEX_SCIP_COMMANDS_VERSION, JexRemoteEntityGetUri(remote), 0u);
    }
    return;
  }
  for (JexSharedPtr* r = list->begin; r != list->end; ++r) {
    uint32_t local = 0, remoteId = 0;
    bool hasRemote = false;
    const JexSharedPtr* header = JexScipReplyGetHeader(r);
    if (header != nullptr) JexScipHeaderGetDialogIds(header, &local, &remoteId, &hasRemote);
    // A reply mirrors its command: its "local" is the requester's id.
    uint32_t mine = outgoing ? remoteId : local;
    // When we answer command 7/3, the reply carries 7/3 too and is logged as 3/7. This is the
    // reverse of the choice made for commands, and it keeps both log lines of an exchange alike.
    uint32_t theirs = outgoing ? local : remoteId;
    uint32_t result = JexScipReplyGetResult(r);
    // Results from 200 to 299 are successes and go to the debug log; the rest are errors and are
    // printed with the text of their code.
    if (result < 200 || result > 299)
      JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Response %u <%s> (%s) %s %s. (Dialog %u/%u)",
                    transactionId, JexScipCommandKindGetName(kind),
                    JexScipResultCodeToString(result), outgoing ? "--->" : "<---",
                    JexRemoteEntityGetUri(remote), mine, theirs);
    else
      JEX_LOG_DEBUG(JexSignalingGetLogCategory(), "Response %u <%s> %s %s. (Dialog %u/%u)",
                    transactionId, JexScipCommandKindGetName(kind), outgoing ? "--->" : "<---",
                    JexRemoteEntityGetUri(remote), mine, theirs);
  }
}

