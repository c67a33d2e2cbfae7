#include "jex/scip/plugin/jexscipsignalingconnection.h"

#include <string.h>

#include "jex/os/jexrandom.h"
#include "jex/scip/plugin/jexscipprotocol.h"
#include "jex/scip/plugin/jexscipsignalingstack.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/utils/jexbase64.h"

namespace {

JexScipSignalingConnection* ConnectionOf_(JexScipDialog* d) {
  JexScipRegistration* r = reinterpret_cast<JexScipRegistration*>(
      reinterpret_cast<char*>(d) - offsetof(JexScipRegistration, dialog));
  return r->connection;
}

void ReportLogin_(JexScipSignalingConnection* c, int result) {
  JexCriticalSectionEnter(&c->listenerLock);
  if (c->listener != nullptr && c->listener->ops->onLoginComplete != nullptr)
    c->listener->ops->onLoginComplete(c->listener, c, result, 0);
  JexCriticalSectionLeave(&c->listenerLock);
}

void ReportLogout_(JexScipSignalingConnection* c, int result) {
  JexCriticalSectionEnter(&c->listenerLock);
  if (c->listener != nullptr && c->listener->ops->onLogoutComplete != nullptr)
    c->listener->ops->onLogoutComplete(c->listener, c, result);
  JexCriticalSectionLeave(&c->listenerLock);
}

void ReleaseRegistration_(JexScipRegistration* r) {
  if (r != nullptr) JexRefCountRelease(&r->references);
}

// An ended registration leaves the dialog map too: the map's reference
// would otherwise keep it, and through it the stack, alive.
void EndRegistration_(JexScipSignalingConnection* c, JexScipRegistration* r) {
  if (r == nullptr) return;
  JexScipDialogStopRefresher(&r->dialog);
  JexScipSignalingStackRemoveDialog(c->stack, r->dialog.localId);
  ReleaseRegistration_(r);
}

// Registration dialog operations.
void RegistrationProcessRequest_(JexScipDialog* d, const char*, const JexSharedPtr* command,
                                 JexScipReply* reply) {
  JexScipSignalingConnection* c = ConnectionOf_(d);
  if (JexScipCommandGetKind(command) != JEX_SCIPCOMMANDCHOICEKIND_Terminate) {
    JexScipReplySetResult(reply, 400);
    return;
  }
  bool report = false;
  JexCriticalSectionEnter(&c->stateLock);
  if (c->state == JEX_SCIPREGISTRATIONSTATE_Registered) {
    c->state = JEX_SCIPREGISTRATIONSTATE_LoggedOut;
    report = true;
  }
  JexScipRegistration* taken = c->registration;
  c->registration = nullptr;
  JexCriticalSectionLeave(&c->stateLock);
  if (report) ReportLogout_(c, JEX_SCIPLOGIN_TERMINATED);
  if (taken != nullptr) {
    JexScipDialogStopRefresher(&taken->dialog);
    JexScipSignalingStackRemoveDialog(c->stack, taken->dialog.localId);
    ReleaseRegistration_(taken);
  }
}

void JexScipRegistrationOnPeerAlive(JexScipDialog*) {
  JEX_LOG_DEBUG(JexSignalingGetLogCategory(), "SCIP registration \"Peer Alive\" triggered.");
}

const JexScipDialogOps kRegistrationOps = {
    .processRequest = &RegistrationProcessRequest_,
    .onPeerAlive = &JexScipRegistrationOnPeerAlive,
};

void DestroyRegistration_(JexRefCount* record) {
  JexScipRegistration* r = reinterpret_cast<JexScipRegistration*>(record);
  JexScipSignalingStack* stack = r->connection->owner;
  JexScipDialogDestruct(&r->dialog);
  JexAllocatorDeallocate(r->allocator, r, sizeof *r);
  JexScipSignalingStackRelease(stack);
}

void ProcessRegisterAck_(JexScipDialog* d, const JexSharedPtr* reply, const char*, JexTransaction*,
                         bool, void* data) {
  JexScipSignalingConnection* c = static_cast<JexScipSignalingConnection*>(data);
  int result = JEX_SCIPLOGIN_FAILED;
  uint32_t peerId = 0;
  JexScipRegisterAckContent* ack = nullptr;
  if (reply != nullptr) {
    uint32_t code = JexScipReplyGetResult(reply);
    uint32_t local = 0;
    bool hasRemote = false;
    const JexSharedPtr* header = JexScipReplyGetHeader(reply);
    // The reply mirrors the command: the registrar's id is its "remote".
    bool ids = header != nullptr && JexScipHeaderGetDialogIds(header, &local, &peerId, &hasRemote);
    if (code == 200 && ids && hasRemote &&
        JexScipReplyGetKind(reply) == JEX_SCIPREPLYCHOICEKIND_RegisterAck) {
      JexScipRegisterAckElement* e =
          JexScipRecord<JexScipRegisterAckElement>(JexScipReplyGetBody(reply));
      ack = e == nullptr ? nullptr : JexScipRecord<JexScipRegisterAckContent>(&e->content);
      if (ack != nullptr) result = JEX_SCIPLOGIN_OK;
    } else if (code == 403) {
      result = JEX_SCIPLOGIN_FORBIDDEN;
    }
  }
  bool report = false;
  JexScipRegistration* failed = nullptr;
  JexCriticalSectionEnter(&c->stateLock);
  if (c->state == JEX_SCIPREGISTRATIONSTATE_Registering) {
    report = true;
    if (result != JEX_SCIPLOGIN_OK) {
      c->state = JEX_SCIPREGISTRATIONSTATE_LoggedOut;
      failed = c->registration;
      c->registration = nullptr;
    } else {
      c->state = JEX_SCIPREGISTRATIONSTATE_Registered;
      JexScipDialogSetRemoteId(d, peerId);
      JexScipDialogSetLocalUri(d, JexStringGetCStr(&ack->userId));
      JexStringAssign(&c->userId, &ack->userId);
      if ((ack->presence & JEX_SCIPREGISTERACKCONTENT_ACCESSTOKEN) != 0)
        JexStringAssign(&c->accessToken, &ack->accessToken);
      if ((ack->presence & JEX_SCIPREGISTERACKCONTENT_REFRESHTOKEN) != 0)
        JexStringAssign(&c->refreshToken, &ack->refreshToken);
      JEX_LOG_INFO(JexSignalingGetLogCategory(), "User %s successfully logged in.",
                   JexStringGetCStr(&c->userId));
    }
  }
  JexCriticalSectionLeave(&c->stateLock);
  if (report && result == JEX_SCIPLOGIN_OK) {
    // The refresh is a bare register: no credentials.
    JexScipRegister bare;
    if (JexScipRegisterConstructDefault(&bare, c->allocator) != nullptr) {
      JexScipDialogStartRefresher(d, JEX_SCIPCOMMANDCHOICEKIND_Register, &bare, c->refreshPeriod);
      JexScipRegisterDestruct(&bare);
    }
  }
  EndRegistration_(c, failed);
  if (report) ReportLogin_(c, result);
}

void ProcessUnregisterAck_(JexScipDialog*, const JexSharedPtr* reply, const char*, JexTransaction*,
                           bool, void* data) {
  JexScipSignalingConnection* c = static_cast<JexScipSignalingConnection*>(data);
  int result = reply != nullptr && JexScipReplyGetResult(reply) == 200
                   ? JEX_SCIPLOGIN_OK
                   : JEX_SCIPLOGIN_LOGOUT_FAILED;
  JexScipRegistration* taken = nullptr;
  bool report = false;
  JexCriticalSectionEnter(&c->stateLock);
  if (c->state == JEX_SCIPREGISTRATIONSTATE_Unregistering) {
    report = true;
    if (result == JEX_SCIPLOGIN_OK)
      JEX_LOG_INFO(JexSignalingGetLogCategory(), "User %s successfully logged out.",
                   JexStringGetCStr(&c->credentials.userName));
    taken = c->registration;
    c->registration = nullptr;
    c->state = JEX_SCIPREGISTRATIONSTATE_LoggedOut;
  }
  JexCriticalSectionLeave(&c->stateLock);
  if (report) ReportLogout_(c, result);
  EndRegistration_(c, taken);
}

// Login towards the peer: state lock not held.
int SendRegister_(JexScipSignalingConnection* c, JexScipRegistration* registration) {
  JexAllocator* a = c->allocator;
  JexScipCredentials credentials;
  JexScipRegister body;
  bool ok = JexScipCredentialsConstructDefault(&credentials, a) != nullptr;
  if (ok) {
    JexScipCredentialsType type = c->credentials.type == JEX_LOGINTYPE_RefreshToken
                                      ? JEX_SCIPCREDENTIALSTYPE_RefreshToken
                                  : c->credentials.type == JEX_LOGINTYPE_AccessToken
                                      ? JEX_SCIPCREDENTIALSTYPE_AccessToken
                                      : JEX_SCIPCREDENTIALSTYPE_Password;
    ok = JexScipCredentialsSetType(&credentials, type) != nullptr &&
         JexScipCredentialsSetKey(&credentials, &c->credentials.secret) != nullptr &&
         JexScipRegisterConstructDefault(&body, a) != nullptr;
    if (ok) {
      ok = JexScipRegisterSetCredentials(&body, &credentials) != nullptr &&
           JexScipDialogSendCommand(&registration->dialog, JEX_SCIPCOMMANDCHOICEKIND_Register,
                                    &body, &ProcessRegisterAck_, c) != nullptr;
      JexScipRegisterDestruct(&body);
    }
    JexScipCredentialsDestruct(&credentials);
  }
  return ok ? 0 : 4;
}

JexScipRegistration* CreateRegistration_(JexScipSignalingConnection* c, JexRemoteEntity* peer) {
  return JexScipSignalingStackCreateRegistration(c->stack, peer,
                                                 JexStringGetCStr(&c->credentials.userName), c);
}

// The connection's interface operations.
int OpLogin_(JexScipSignalingConnection* c) { return JexScipSignalingConnectionLogin(c); }
int OpLogout_(JexScipSignalingConnection* c) { return JexScipSignalingConnectionLogout(c); }
void OpNothing_(JexScipSignalingConnection*) {}

const JexScipSignalingConnectionOps kConnectionOps = {
    .setListener = &JexScipSignalingConnectionSetListener,
    .login = &OpLogin_,
    .logout = &OpLogout_,
    .reserved3 = &OpNothing_,
    .getUserId = &JexScipSignalingConnectionGetUserId,
    .isSecure = &JexScipSignalingConnectionIsSecure};

}  // namespace

JexScipRegistration* JexScipSignalingStackCreateRegistration(JexScipStackCore* core,
                                                             JexRemoteEntity* remote,
                                                             const char* localUri,
                                                             JexScipSignalingConnection* c) {
  JexScipRegistration* r =
      static_cast<JexScipRegistration*>(JexAllocatorAllocate(core->allocator, sizeof *r));
  if (r == nullptr) return nullptr;
  JexRefCountConstruct(&r->references, &DestroyRegistration_);
  r->connection = c;
  r->allocator = core->allocator;
  if (JexScipDialogConstruct(&r->dialog, JexScipSignalingStackTakeDialogId(core), &r->references,
                             remote, localUri, nullptr, core, &kRegistrationOps,
                             core->allocator) == nullptr) {
    JexAllocatorDeallocate(core->allocator, r, sizeof *r);
    return nullptr;
  }
  // The registration holds the stack while it exists.
  JexScipSignalingStackAddReference(c->owner);
  if (!JexScipSignalingStackAddDialog(core, &r->dialog)) {
    JexRefCountRelease(&r->references);
    return nullptr;
  }
  return r;
}

JexScipSignalingConnection* JexScipSignalingConnectionConstruct(JexScipSignalingConnection* c,
                                                                JexScipSignalingStack* owner,
                                                                const char* uri,
                                                                JexScipStackCore* stack,
                                                                JexAllocator* a) {
  memset(c, 0, sizeof *c);
  c->owner = owner;
  c->ops = &kConnectionOps;
  c->stack = stack;
  c->allocator = a;
  c->refreshPeriod = JEX_SCIPREGISTRATION_REFRESH_PERIOD;
  char random[32] = "";
  if (uri == nullptr || uri[0] == '\0') {
    uint8_t bytes[15];
    if (!JexRandomGetBytes(bytes, sizeof bytes)) return nullptr;
    JexBase64Encode(bytes, sizeof bytes, random, true);
    uri = random;
  }
  if (JexCriticalSectionConstruct(&c->stateLock) == nullptr) return nullptr;
  if (JexCriticalSectionConstruct(&c->listenerLock) == nullptr) goto undoState;
  if (JexLoginCredentialsConstructDefault(&c->credentials, a) == nullptr) goto undoListener;
  if (JexStringConstructCStr(&c->userId, uri, a) == nullptr) goto undoCredentials;
  if (JexStringConstructDefault(&c->accessToken, a) == nullptr) goto undoUser;
  if (JexStringConstructDefault(&c->refreshToken, a) == nullptr) goto undoAccess;
  return c;
undoAccess:
  JexStringDestruct(&c->accessToken);
undoUser:
  JexStringDestruct(&c->userId);
undoCredentials:
  JexLoginCredentialsDestruct(&c->credentials);
undoListener:
  JexCriticalSectionDestruct(&c->listenerLock);
undoState:
  JexCriticalSectionDestruct(&c->stateLock);
  return nullptr;
}

void JexScipSignalingConnectionDestruct(JexScipSignalingConnection* c) {
  ReleaseRegistration_(c->registration);
  c->registration = nullptr;
  if (c->peer != nullptr) JexRemoteEntityRelease(c->peer);
  c->peer = nullptr;
  JexStringDestruct(&c->refreshToken);
  JexStringDestruct(&c->accessToken);
  JexStringDestruct(&c->userId);
  JexLoginCredentialsDestruct(&c->credentials);
  JexCriticalSectionDestruct(&c->listenerLock);
  JexCriticalSectionDestruct(&c->stateLock);
}

bool JexScipSignalingConnectionSetPeer(JexScipSignalingConnection* c, JexRemoteEntity* peer,
                                       const JexLoginCredentials* credentials) {
  JexCriticalSectionEnter(&c->stateLock);
  if (c->state != JEX_SCIPREGISTRATIONSTATE_LoggedOut ||
      JexLoginCredentialsAssign(&c->credentials, credentials) == nullptr) {
    JexCriticalSectionLeave(&c->stateLock);
    return false;
  }
  JexRemoteEntityAddReference(peer);
  JexRemoteEntity* old = c->peer;
  c->peer = peer;
  JexCriticalSectionLeave(&c->stateLock);
  if (old != nullptr) JexRemoteEntityRelease(old);
  return true;
}

bool JexScipSignalingConnectionClearPeer(JexScipSignalingConnection* c) {
  JexCriticalSectionEnter(&c->stateLock);
  if (c->state != JEX_SCIPREGISTRATIONSTATE_LoggedOut) {
    JexCriticalSectionLeave(&c->stateLock);
    return false;
  }
  JexRemoteEntity* old = c->peer;
  c->peer = nullptr;
  JexCriticalSectionLeave(&c->stateLock);
  if (old != nullptr) JexRemoteEntityRelease(old);
  return true;
}

int JexScipSignalingConnectionLogin(JexScipSignalingConnection* c) {
  JexCriticalSectionEnter(&c->stateLock);
  if (c->state != JEX_SCIPREGISTRATIONSTATE_LoggedOut) {
    JexCriticalSectionLeave(&c->stateLock);
    return 1;
  }
  if (c->peer == nullptr) {
    c->state = JEX_SCIPREGISTRATIONSTATE_Registered;
    JexCriticalSectionLeave(&c->stateLock);
    ReportLogin_(c, JEX_SCIPLOGIN_OK);
    return 0;
  }
  c->state = JEX_SCIPREGISTRATIONSTATE_Registering;
  JexRemoteEntity* peer = c->peer;
  JexRemoteEntityAddReference(peer);
  JexCriticalSectionLeave(&c->stateLock);
  JexScipRegistration* registration = CreateRegistration_(c, peer);
  JexRemoteEntityRelease(peer);
  int result = 4;
  if (registration != nullptr) {
    JexCriticalSectionEnter(&c->stateLock);
    JexScipRegistration* old = c->registration;
    c->registration = registration;
    JexRefCountAddRef(&registration->references);
    JexCriticalSectionLeave(&c->stateLock);
    ReleaseRegistration_(old);
    result = SendRegister_(c, registration);
    ReleaseRegistration_(registration);
  }
  if (result != 0) {
    JexScipRegistration* failed = nullptr;
    JexCriticalSectionEnter(&c->stateLock);
    if (c->state == JEX_SCIPREGISTRATIONSTATE_Registering) {
      c->state = JEX_SCIPREGISTRATIONSTATE_LoggedOut;
      failed = c->registration;
      c->registration = nullptr;
    }
    JexCriticalSectionLeave(&c->stateLock);
    EndRegistration_(c, failed);
  }
  return result;
}

int JexScipSignalingConnectionLogout(JexScipSignalingConnection* c) {
  JexCriticalSectionEnter(&c->stateLock);
  if (c->state != JEX_SCIPREGISTRATIONSTATE_Registered) {
    JexCriticalSectionLeave(&c->stateLock);
    return 2;
  }
  bool withPeer = c->peer != nullptr && c->registration != nullptr;
  c->state = withPeer ? JEX_SCIPREGISTRATIONSTATE_Unregistering
                      : JEX_SCIPREGISTRATIONSTATE_LoggedOut;
  JexScipRegistration* registration = c->registration;
  if (registration != nullptr) JexRefCountAddRef(&registration->references);
  JexCriticalSectionLeave(&c->stateLock);
  if (!withPeer) {
    ReleaseRegistration_(registration);
    ReportLogout_(c, JEX_SCIPLOGIN_OK);
    return 0;
  }
  JexScipUnregister body;
  bool sent = false;
  if (JexScipUnregisterConstructDefault(&body, c->allocator) != nullptr) {
    sent = JexScipDialogSendCommand(&registration->dialog, JEX_SCIPCOMMANDCHOICEKIND_Unregister,
                                    &body, &ProcessUnregisterAck_, c) != nullptr;
    JexScipUnregisterDestruct(&body);
  }
  if (!sent) {
    bool report = false;
    JexScipRegistration* taken = nullptr;
    JexCriticalSectionEnter(&c->stateLock);
    if (c->state == JEX_SCIPREGISTRATIONSTATE_Unregistering) {
      JEX_LOG_INFO(JexSignalingGetLogCategory(), "User %s successfully logged out.",
                   JexStringGetCStr(&c->credentials.userName));
      c->state = JEX_SCIPREGISTRATIONSTATE_LoggedOut;
      taken = c->registration;
      c->registration = nullptr;
      report = true;
    }
    JexCriticalSectionLeave(&c->stateLock);
    if (report) ReportLogout_(c, JEX_SCIPLOGIN_OK);
    EndRegistration_(c, taken);
  }
  ReleaseRegistration_(registration);
  return 0;
}

void JexScipSignalingConnectionSetListener(JexScipSignalingConnection* c,
                                           JexScipSignalingConnectionListener* listener) {
  JexCriticalSectionEnter(&c->listenerLock);
  c->listener = listener;
  JexCriticalSectionLeave(&c->listenerLock);
}

const JexString* JexScipSignalingConnectionGetUserId(JexScipSignalingConnection* c) {
  JexCriticalSectionEnter(&c->stateLock);
  const JexString* id = c->state == JEX_SCIPREGISTRATIONSTATE_Registered ? &c->userId : nullptr;
  JexCriticalSectionLeave(&c->stateLock);
  return id;
}

bool JexScipSignalingConnectionIsSecure(JexScipSignalingConnection* c) {
  JexCriticalSectionEnter(&c->stateLock);
  JexRemoteEntity* peer = c->peer;
  if (peer != nullptr) JexRemoteEntityAddReference(peer);
  JexCriticalSectionLeave(&c->stateLock);
  bool secure = peer != nullptr && JexRemoteEntityHasSecureConnection(peer);
  if (peer != nullptr) JexRemoteEntityRelease(peer);
  return secure;
}

const JexString* JexScipSignalingConnectionGetAccessToken(JexScipSignalingConnection* c) {
  return JexStringIsEmpty(&c->accessToken) ? nullptr : &c->accessToken;
}

const JexString* JexScipSignalingConnectionGetRefreshToken(JexScipSignalingConnection* c) {
  return JexStringIsEmpty(&c->refreshToken) ? nullptr : &c->refreshToken;
}

JexScipRegistrationState JexScipSignalingConnectionGetState(JexScipSignalingConnection* c) {
  JexCriticalSectionEnter(&c->stateLock);
  JexScipRegistrationState s = c->state;
  JexCriticalSectionLeave(&c->stateLock);
  return s;
}
