/*
 * Serves the side of SCIP where peers register: it takes a peer's register command, has the stack
 * authorize the credentials, and answers with a user id and tokens or with an error code. The
 * state goes from New through Authorizing to Registered, perhaps Terminating, and at last Removed,
 * and the record's lock guards these steps. JexScipServerRegistrationRemove is where the different
 * endings meet, whether the peer unregisters, this side terminates or authorization fails. A
 * registered user's request can also be relayed to another registration's peer, and both
 * registrations stay referenced until the answer has gone back.
 */
#include "jex/scip/plugin/jexscipserversignalingconnector.h"

#include <string.h>

#include "jex/scip/plugin/jexscipprotocol.h"
#include "jex/scip/plugin/jexscipsignalingstack.h"
#include "jex/signaling/jexsignaling.h"

namespace {

// Steps back from the embedded dialog to the record around it, so it holds only for dialogs that
// JexScipServerRegistrationConstruct set up.
JexScipServerRegistration* RegistrationOf_(JexScipDialog* d) {
  return reinterpret_cast<JexScipServerRegistration*>(reinterpret_cast<char*>(d) -
                                                      offsetof(JexScipServerRegistration, dialog));
}

// Runs when the count drops to zero. The cast works because references is the first member of the
// record.
void Destroy_(JexRefCount* record) {
  JexScipServerRegistration* r = reinterpret_cast<JexScipServerRegistration*>(record);
  // Its remote entity goes before the dialog, which lets go of the stack.
  JexRemoteEntityRelease(r->remote);
  JexStringDestruct(&r->userId);
  JexCriticalSectionDestruct(&r->lock);
  JexScipDialogDestruct(&r->dialog);
  JexAllocatorDeallocate(r->allocator, r, sizeof *r);
}

// Answers a register in one pass: claim the state, read the optional credentials, authorize, then
// fill the acknowledgement or a result code. A failure after the claim also removes the
// registration, as a second register on the same record is not authorized again.
void ProcessRegister_(JexScipServerRegistration* r, const char* sender, const JexSharedPtr* body,
                      JexScipReply* reply) {
  JexCriticalSectionEnter(&r->lock);
  // Testing and claiming the state under one lock lets a single register run the authorization. A
  // later one finds another state and leaves with the reply untouched.
  bool first = r->state == JEX_SCIPSERVERREGISTRATIONSTATE_New;
  if (first) r->state = JEX_SCIPSERVERREGISTRATIONSTATE_Authorizing;
  JexCriticalSectionLeave(&r->lock);
  if (!first) return;  // the peer's refresh
  JexAllocator* a = r->allocator;
  JexScipRegisterElement* e = JexScipRecord<JexScipRegisterElement>(body);
  JexScipRegisterContent* content =
      e == nullptr ? nullptr : JexScipRecord<JexScipRegisterContent>(&e->content);
  JexScipCredentialsAttrs* attrs = nullptr;
  if (content != nullptr && (content->presence & JEX_SCIPREGISTERCONTENT_CREDENTIALS) != 0) {
    JexScipCredentialsElement* ce = JexScipRecord<JexScipCredentialsElement>(&content->credentials);
    attrs = ce == nullptr ? nullptr : JexScipRecord<JexScipCredentialsAttrs>(&ce->attributes);
  }
  // Password is the default: it stays when no credentials came, when they carry no type, or when
  // the type is neither of the two token kinds.
  JexLoginType type = JEX_LOGINTYPE_Password;
  const char* key = "";
  if (attrs != nullptr) {
    if ((attrs->presence & JEX_SCIPCREDENTIALSATTRIBUTES_TYPE) != 0) {
      if (attrs->type == JEX_SCIPCREDENTIALSTYPE_AccessToken) type = JEX_LOGINTYPE_AccessToken;
      if (attrs->type == JEX_SCIPCREDENTIALSTYPE_RefreshToken) type = JEX_LOGINTYPE_RefreshToken;
    }
    if ((attrs->presence & JEX_SCIPCREDENTIALSATTRIBUTES_KEY) != 0)
      key = JexStringGetCStr(&attrs->key);
  }
  JexLoginCredentials credentials;
  JexString userId;
  JexTokenPair tokens;
  // The three objects are built in turn, and a failure releases just those already built before it
  // answers 500. Past these checks all three live until the common clean-up at the end.
  if (JexLoginCredentialsConstruct(&credentials, sender, key, type, nullptr, a) == nullptr) {
    JexScipReplySetResult(reply, 500);
    JexScipServerRegistrationRemove(r);
    return;
  }
  bool ready = JexStringConstructDefault(&userId, a) != nullptr;
  if (ready && JexTokenPairConstruct(&tokens, a) == nullptr) {
    JexStringDestruct(&userId);
    ready = false;
  }
  if (!ready) {
    JexLoginCredentialsDestruct(&credentials);
    JexScipReplySetResult(reply, 500);
    JexScipServerRegistrationRemove(r);
    return;
  }
  // The result picks the branch: 501 is passed through, 0 leads to an acknowledgement, 1 gives
  // 403, 2 gives 502, and 3 or an unlisted code gives 500.
  int result =
      JexScipSignalingStackAuthorizeRegistration(r->stack, r, &credentials, &userId, &tokens);
  if (result == 501) {
    JexScipReplySetResult(reply, 501);
    JexScipServerRegistrationRemove(r);
  } else if (result == 0) {
    JexScipRegisterAck ack;
    // The user id is kept in the record because removal uses it to find the entry in the
    // registration map and relaying uses it as an address.
    bool ok = JexStringAssign(&r->userId, &userId) != nullptr &&
              JexScipRegisterAckConstruct(&ack, &userId, a) != nullptr;
    if (ok) {
      const JexString* access = JexTokenPairGetAccessToken(&tokens);
      const JexString* refresh = JexTokenPairGetRefreshToken(&tokens);
      if (access != nullptr) JexScipRegisterAckSetAccessToken(&ack, access);
      if (refresh != nullptr) JexScipRegisterAckSetRefreshToken(&ack, refresh);
      JexScipReplyChoice choice;
      ok = JexScipReplyChoiceConstructRegisterAck(&choice, &ack, a) != nullptr;
      if (ok) {
        ok = JexScipReplySetChoice(reply, &choice) != nullptr;
        JexScipReplyChoiceDestruct(&choice);
      }
      JexScipRegisterAckDestruct(&ack);
    }
    JexCriticalSectionEnter(&r->lock);
    // Authorization ran without the lock, so the registration may have been removed meanwhile.
    // Moving on only from Authorizing keeps a removed one from becoming registered again.
    bool still = r->state == JEX_SCIPSERVERREGISTRATIONSTATE_Authorizing;
    if (still) r->state = JEX_SCIPSERVERREGISTRATIONSTATE_Registered;
    JexCriticalSectionLeave(&r->lock);
    // Without a complete acknowledgement the peer would not learn its id and tokens, so the reply
    // turns into 500 and the registration goes, although it was authorized.
    if (!ok) JexScipReplySetResult(reply, 500);
    if (!still || !ok) JexScipServerRegistrationRemove(r);
  } else {
    // A refusal is never answered 200: a code without its own meaning is
    // a server error.
    if (result == 1)
      JexScipReplySetResult(reply, 403);
    else if (result == 2)
      JexScipReplySetResult(reply, 502);
    else
      JexScipReplySetResult(reply, 500);
    // Code 3 has a meaning of its own and is not logged; a 7, say, is answered 500 just the same
    // but leaves a record.
    if (result != 1 && result != 2 && result != 3)
      JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                    "Registration of %s refused with %d; answered as a server error",
                    sender != nullptr ? sender : "", result);
    JexScipServerRegistrationRemove(r);
  }
  JexTokenPairDestruct(&tokens);
  JexStringDestruct(&userId);
  JexLoginCredentialsDestruct(&credentials);
}

// Handles register and unregister; another kind leaves the reply as it came.
void ProcessRegistrationRequest_(JexScipDialog* d, const char* sender, const JexSharedPtr* command,
                                 JexScipReply* reply) {
  JexScipServerRegistration* r = RegistrationOf_(d);
  uint32_t kind = JexScipCommandGetKind(command);
  if (kind == JEX_SCIPCOMMANDCHOICEKIND_Register) {
    ProcessRegister_(r, sender, JexScipCommandGetBody(command), reply);
  } else if (kind == JEX_SCIPCOMMANDCHOICEKIND_Unregister) {
    // Remove returns true once per registration, so the handler hears of an unregister a single
    // time even if the peer repeats it, and not at all when this side removed the registration
    // first. Removal does not clear the user id, so it can still be passed on.
    if (JexScipServerRegistrationRemove(r) && r->handler != nullptr &&
        r->handler->ops->onUnregistered != nullptr)
      r->handler->ops->onUnregistered(r->handler, r, &r->userId);
  }
}

const JexScipDialogOps kServerRegistrationOps = {
    .processRequest = &ProcessRegistrationRequest_,
    .onPeerAlive = &JexScipServerSignalingConnectorOnPeerAlive,
};

// Fills the table slots without work, so that callers can call through them without testing for
// null.
void Nothing_(JexScipServerRegistration*) {}
const JexScipServerRegistrationOps kInterface = {
    .slot0 = &Nothing_, .slot1 = &Nothing_, .terminate = &JexScipServerRegistrationTerminate};

// A relayed request on its way: both registrations with a reference, and
// the relayed request's transaction with the reference its handler held.
struct RelayContext_ {
  JexScipServerRegistration* source;
  JexScipServerRegistration* target;
  JexTransaction* transaction;
  JexAllocator* allocator;
};

// Finishes a relay whatever came of it. With an answer, a copy is addressed to the asking user and
// sent; with none, or when a step of the copying fails, out stays null and is passed on as such.
// Once forwarding has succeeded, this is the place that gives back the context and both
// references.
void RelayDone_(JexTransaction*, void* message, void* data) {
  RelayContext_* c = static_cast<RelayContext_*>(data);
  JexScipResponseMessage answer;
  JexStackMessage** out = nullptr;
  JexScipResponse copy;
  bool haveCopy = false;
  const JexScipResponse* response =
      message == nullptr ? nullptr
                         : JexScipResponseMessageGet(static_cast<JexStackMessage**>(message));
  if (response != nullptr) {
    // An answer shows that the target's peer is still there, whatever its content.
    JexScipDialogMarkAlive(&c->target->dialog);
    // The answer goes back addressed to the user who asked.
    haveCopy = JexScipResponseConstructCopy(&copy, response) != nullptr;
    JexScipReplies replies;
    if (haveCopy && JexSharedPtrConstructCopy(&replies, JexScipResponseGetReplies(response)) !=
                        nullptr) {
      if (JexScipRepliesSetTo(&replies, &c->source->userId) != nullptr &&
          JexScipResponseSetReplies(&copy, &replies) != nullptr)
        out = JexScipResponseMessageConstruct(&answer, &copy);
      JexScipRepliesDestruct(&replies);
    }
  }
  JexRemoteEntitySendResponse(c->source->remote, out, c->transaction);
  if (out != nullptr) JexScipResponseMessageDestruct(&answer);
  if (haveCopy) JexScipResponseDestruct(&copy);
  // The references go after the send, which still uses the source's remote entity, and the context
  // goes last because it holds the pointers being released.
  JexScipServerRegistrationRelease(c->target);
  JexScipServerRegistrationRelease(c->source);
  JexAllocatorDeallocate(c->allocator, c, sizeof *c);
}

// An answer with any code, or none at all, ends the registration, which is why the arguments are
// ignored.
void OnTerminateAnswer_(JexScipDialog* d, const JexSharedPtr*, const char*, JexTransaction*, bool,
                        void*) {
  JexScipServerRegistrationRemove(RegistrationOf_(d));
}

}  // namespace

// Builds the record step by step and, on failure, undoes the finished steps in reverse order. The
// zero fill already stands for the state New and for no handler.
JexScipServerRegistration* JexScipServerRegistrationConstruct(uint32_t localId,
                                                              JexRemoteEntity* remote,
                                                              JexScipStackCore* stack,
                                                              JexAllocator* a) {
  JexScipServerRegistration* r =
      static_cast<JexScipServerRegistration*>(JexAllocatorAllocate(a, sizeof *r));
  if (r == nullptr) return nullptr;
  memset(r, 0, sizeof *r);
  JexRefCountConstruct(&r->references, &Destroy_);
  r->self = r;
  r->ops = &kInterface;
  r->stack = stack;
  r->allocator = a;
  r->remote = remote;
  if (JexCriticalSectionConstruct(&r->lock) == nullptr) goto undoMemory;
  if (JexStringConstructDefault(&r->userId, a) == nullptr) goto undoLock;
  // The dialog is given the registration's own count, so a reference taken through the dialog
  // keeps the whole record alive.
  if (JexScipDialogConstruct(&r->dialog, localId, &r->references, remote, nullptr, nullptr, stack,
                             &kServerRegistrationOps, a) == nullptr)
    goto undoUser;
  // Taken after the last step that can fail, so the undo path has no remote reference to give
  // back.
  JexRemoteEntityAddReference(remote);
  return r;
undoUser:
  JexStringDestruct(&r->userId);
undoLock:
  JexCriticalSectionDestruct(&r->lock);
undoMemory:
  JexAllocatorDeallocate(a, r, sizeof *r);
  return nullptr;
}

void JexScipServerRegistrationRelease(JexScipServerRegistration* r) {
  if (r != nullptr) JexRefCountRelease(&r->references);
}

bool JexScipServerRegistrationRemove(JexScipServerRegistration* r) {
  JexCriticalSectionEnter(&r->lock);
  // The change of state under the lock elects one caller for the clean-up. A second call, such as
  // a terminate answer that arrives after an unregister, returns false and touches nothing.
  bool changed = r->state != JEX_SCIPSERVERREGISTRATIONSTATE_Removed;
  r->state = JEX_SCIPSERVERREGISTRATIONSTATE_Removed;
  JexCriticalSectionLeave(&r->lock);
  if (!changed) return false;
  JexRefCountAddRef(&r->references);  // the maps may hold the last references
  JexScipDialogStopRefresher(&r->dialog);
  JexScipSignalingStackRemoveDialog(r->stack, r->dialog.localId);
  // The user id is filled only on authorization; before that there is no entry to look for in the
  // registration map.
  if (!JexStringIsEmpty(&r->userId)) JexScipSignalingStackRemoveRegistration(r->stack, &r->userId);
  JexRefCountRelease(&r->references);
  return true;
}

// Moves to Terminating before sending, so a second call finds another state and returns false. The
// registration stays in the maps until OnTerminateAnswer_ runs.
bool JexScipServerRegistrationTerminate(JexScipServerRegistration* r, int kind) {
  JexCriticalSectionEnter(&r->lock);
  bool registered = r->state == JEX_SCIPSERVERREGISTRATIONSTATE_Registered;
  if (registered) r->state = JEX_SCIPSERVERREGISTRATIONSTATE_Terminating;
  JexCriticalSectionLeave(&r->lock);
  if (!registered) return false;
  uint32_t reason = kind == 0 ? 901 : kind == 1 ? 902 : kind == 2 ? 903 : 900;
  JexScipTerminate body;
  bool sent = false;
  if (JexScipTerminateConstruct(&body, reason, r->allocator) != nullptr) {
    sent = JexScipDialogSendCommand(&r->dialog, JEX_SCIPCOMMANDCHOICEKIND_Terminate, &body,
                                    &OnTerminateAnswer_, nullptr) != nullptr;
    JexScipTerminateDestruct(&body);
  }
  // With no command on its way no answer would come to end the registration, so it is removed at
  // once.
  if (!sent) JexScipServerRegistrationRemove(r);
  return sent;
}

JexScipServerRegistrationState JexScipServerRegistrationGetState(JexScipServerRegistration* r) {
  JexCriticalSectionEnter(&r->lock);
  JexScipServerRegistrationState s = r->state;
  JexCriticalSectionLeave(&r->lock);
  return s;
}

void JexScipServerSignalingConnectorOnPeerAlive(JexScipDialog* d) {
  JexScipServerRegistration* r = RegistrationOf_(d);
  JEX_LOG_DEBUG(JexSignalingGetLogCategory(), "SCIP registration \"Peer Alive\" triggered for %s.",
                JexStringGetCStr(&d->localUri));
  if (r->handler != nullptr && r->handler->ops->onPeerAlive != nullptr)
    r->handler->ops->onPeerAlive(r->handler, r, &r->userId);
}

bool JexScipServerRegistrationRelay(JexScipServerRegistration* r, JexTransaction* transaction,
                                    const char* sender, const char* to,
                                    const JexSharedPtr* commands) {
  // The request itself is a sign of life from the asking peer, so it counts even when the relay
  // fails further down.
  JexScipDialogMarkAlive(&r->dialog);
  JexScipServerRegistration* target = nullptr;
  // The target comes with a reference for this function, which is why each later failure releases
  // it.
  if (r->handler == nullptr || r->handler->ops->findRelayTarget == nullptr ||
      !r->handler->ops->findRelayTarget(r->handler, r, sender, to, &target) || target == nullptr)
    return false;
  JexAllocator* a = r->allocator;
  RelayContext_* c = static_cast<RelayContext_*>(JexAllocatorAllocate(a, sizeof(RelayContext_)));
  if (c == nullptr) {
    JexScipServerRegistrationRelease(target);
    return false;
  }
  // The source needs a reference of its own, because RelayDone_ uses it after this call has
  // returned.
  JexRefCountAddRef(&r->references);
  *c = {r, target, transaction, a};
  JexScipCommands copy;
  bool ok = JexScipCommandsConstructCopy(&copy, commands) != nullptr;
  bool made = ok;
  // The sender's text becomes the origin and the target's user id the destination. The chain stops
  // at the first failure, so a request that is only half addressed is not forwarded.
  ok = ok && JexScipCommandsSetFromCStr(&copy, sender) != nullptr &&
       JexScipCommandsSetTo(&copy, &target->userId) != nullptr &&
       JexScipSignalingStackForwardCommands(r->stack, target->remote, &copy, &RelayDone_, c) !=
           nullptr;
  if (made) JexScipCommandsDestruct(&copy);
  // Relies on RelayDone_ not running when forwarding returns null; otherwise the references would
  // be released and the context freed twice.
  if (!ok) {
    JexScipServerRegistrationRelease(target);
    JexScipServerRegistrationRelease(r);
    JexAllocatorDeallocate(a, c, sizeof *c);
  }
  return ok;
}
