#include "jex/conferenceserver/epclient/jexcsemcpclient.h"
#include "jex/conferenceserver/epclient/jexcsemcpclient_impl.h"

#include <string.h>

#include "jex/conferenceserver/emcp/jexcsemcpconnectioncheck.h"
#include "jex/transport/tls/jexcstlscert.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexbase64.h"
#include "jex/utils/jexinittable.h"

namespace {

int32_t g_counter = 0;

const JexInitTableEntry kTable[] = {
    {&JexCsContactMgrInitialize, &JexCsContactMgrUninitialize, "JexCsContactMgr"},
    {&JexCsEmcpInitialize, &JexCsEmcpUninitialize, "JexCsEmcp"},
};

#define CLIENT_LOG(level, ...) JEX_LOG_##level(JexCsEmcpGetLogCategory(), __VA_ARGS__)

JexAllocator* Allocator_() { return JexMemoryGetAllocator(); }
bool HasText_(const JexString* s) { return s != nullptr && !JexStringIsEmpty(s); }
const char* Text_(const JexString* s) { return s != nullptr ? JexStringGetCStr(s) : "NULL"; }
const char* Id_(JexCsEmcpClient* c) { return JexStringGetCStr(&c->endpointId); }
const JexCsEmcpClientContactOps& Ops_(JexCsEmcpClient* c) { return *c->ops; }
const char* ContactId_(JexCsEmcpClient* c, JexCsContactMgrContact* contact) {
  return contact != nullptr ? JexStringGetCStr(Ops_(c).contactGetId(contact)) : "NULL";
}
bool SameText_(const JexString* a, const JexString* b) {
  return JexStringGetLength(a) == JexStringGetLength(b) &&
         memcmp(JexStringGetCStr(a), JexStringGetCStr(b), JexStringGetLength(a)) == 0;
}

void Enter_(JexCsEmcpClient* c) { JexCriticalSectionEnter(&c->mutex); }
void Leave_(JexCsEmcpClient* c) { JexCriticalSectionLeave(&c->mutex); }

// An optional string with its presence mark.
void Drop_(JexString* s, bool* present) {
  if (*present) JexStringDestruct(s);
  *present = false;
}
// False when a given string cannot be copied (then it stays absent).
bool Keep_(JexString* s, bool* present, const JexString* value) {
  Drop_(s, present);
  if (value == nullptr) return true;
  if (JexStringConstructCopy(s, value) == nullptr) return false;
  *present = true;
  return true;
}
const JexString* Opt_(const JexString* s, bool present) { return present ? s : nullptr; }

void DropSecurity_(JexCsEmcpClient* c) {
  Drop_(&c->caList, &c->hasCaList);
  Drop_(&c->caString, &c->hasCaString);
  Drop_(&c->cert, &c->hasCert);
  Drop_(&c->privateKey, &c->hasPrivateKey);
  Drop_(&c->keyPassword, &c->hasKeyPassword);
  c->verified = false;
  c->verifiedConnId = 0;
}

// Drops the current contact when it is `contact` (any when null): deleted
// from the manager and its reference released, outside the mutex.
void DropContact_(JexCsEmcpClient* c) {
  Enter_(c);
  JexCsContactMgrContact* contact = c->contact;
  c->contact = nullptr;
  if (contact != nullptr) CLIENT_LOG(INFO, "EmcpClient %s DisconnectZm .", Id_(c));
  Leave_(c);
  if (contact == nullptr) return;
  Ops_(c).deleteContact(c->opsMgr, contact);
  Ops_(c).contactDestroy(contact);
}

// Sends a built text on a connection and frees the text.
bool SendText_(JexCsEmcpClient* c, JexCsConnMgrConn* connection, JexString* text) {
  bool ok = Ops_(c).connSendMsg(connection, JexStringGetCStr(text), JexStringGetLength(text));
  JexStringDestruct(text);
  return ok;
}

// The connection a later answer goes out on: the handle's, while it is the
// current contact's connection or the answer comes inside the callback on a
// connection that has no contact yet. One reference for the caller.
JexCsConnMgrConn* AnswerConnection_(JexCsEmcpClient* c, const JexCsEmcpCommandHandle* handle) {
  if (handle == nullptr || handle->connection == nullptr) return nullptr;
  JexCsConnMgrConn* found = nullptr;
  Enter_(c);
  JexCsContactMgrContact* contact = c->contact;
  if (contact != nullptr) found = Ops_(c).contactGetConn(contact);
  Leave_(c);
  if (found != nullptr && found != handle->connection) {
    Ops_(c).connDestroy(found);
    found = nullptr;
  }
  if (found == nullptr)
    CLIENT_LOG(WARNING, "EmcpClient %s: the connection of command %u is gone, no answer sent.",
               Id_(c), handle->messageId);
  return found;
}

typedef JexString* (*ResultBuilder_)(JexString*, uint32_t, const JexString*, int32_t);

bool Respond_(JexCsEmcpClient* c, const JexCsEmcpCommandHandle* handle, ResultBuilder_ build,
              int32_t resultCode) {
  if (c == nullptr) return false;
  JexCsConnMgrConn* connection = AnswerConnection_(c, handle);
  if (connection == nullptr) return false;
  JexString text;
  bool ok = build(&text, handle->messageId, &c->endpointId, resultCode) != nullptr &&
            SendText_(c, connection, &text);
  Ops_(c).connDestroy(connection);
  return ok;
}

// Sends one request on the send contact with the text that build makes.
template <typename Build>
bool SendRequest_(JexCsEmcpClient* c, int32_t type, void* requestData, Build build) {
  if (c == nullptr) return false;
  JexCsContactMgrContact* contact = JexCsEmcpClientGetSendContact(c);
  if (contact == nullptr) return false;
  Enter_(c);
  uint32_t number = c->nextRequest++;
  Leave_(c);
  JexString text;
  if (build(&text, number) == nullptr) {
    Ops_(c).contactDestroy(contact);
    return false;
  }
  bool ok = Ops_(c).sendRequest(contact, number, type, requestData,
                                JEXCSEMCPCLIENT_REQUEST_TIMEOUT, JexStringGetCStr(&text),
                                JexStringGetLength(&text));
  Ops_(c).contactDestroy(contact);
  JexStringDestruct(&text);
  return ok;
}

bool DecodeBytes_(const JexString* text, JexDataBuffer* out) {
  JexDataBufferConstructDefault(out);
  JexSizeT room = JexStringGetLength(text) / 4 * 3 + 3;
  if (!JexDataBufferReserveDiscard(out, room, Allocator_())) return false;
  JexSizeT length = room;
  if (!JexBase64Decode(JexStringGetCStr(text), out->data, &length) || length > room) return false;
  out->length = length;
  return true;
}

// The contact manager's table.
JexCsContactMgr* Mgr_(void* mgr) { return static_cast<JexCsContactMgr*>(mgr); }
bool MgrStart_(void* mgr) { return JexCsContactMgrStart(Mgr_(mgr)); }
void MgrStop_(void* mgr) { JexCsContactMgrStop(Mgr_(mgr)); }
void MgrDestruct_(void* mgr) { JexCsContactMgrDestruct(Mgr_(mgr)); }
JexCsContactMgrContact* MgrNewContact_(void* mgr, const JexString* id, bool isSecure,
                                       void* ownerData) {
  return JexCsContactMgrNewContact(Mgr_(mgr), id, isSecure, ownerData);
}
bool MgrDeleteContact_(void* mgr, JexCsContactMgrContact* contact) {
  return JexCsContactMgrDeleteContact(Mgr_(mgr), contact);
}
JexCsContactMgrContact* MgrGetContactById_(void* mgr, const JexString* id) {
  return JexCsContactMgrGetContactById(Mgr_(mgr), id);
}
bool MgrConnectToContact_(void* mgr, JexCsContactMgrContact* contact, const JexString* address,
                          JexTime reconnectDelay, bool limitRetries, unsigned maxRetries,
                          bool replaceTlsInfo, const JexString* authorityList,
                          const JexString* caPem, const JexString* certificate,
                          const JexString* privateKey, const JexString* privateKeyPassword,
                          bool disableOldTls) {
  return JexCsContactMgrConnectToContact(Mgr_(mgr), contact, address, reconnectDelay,
                                         limitRetries, maxRetries, replaceTlsInfo, authorityList,
                                         caPem, certificate, privateKey, privateKeyPassword,
                                         disableOldTls);
}
bool MgrUseConn_(void* mgr, JexCsContactMgrContact* contact, JexCsConnMgrConn* conn) {
  return JexCsContactMgrContactUseConn(contact, JexCsContactMgrGetConnMgr(Mgr_(mgr)), conn);
}
const JexString* ContactGetId_(JexCsContactMgrContact* contact) { return &contact->id; }
JexCsConnMgrConn* ContactGetConn_(JexCsContactMgrContact* contact) {
  JexCriticalSectionEnter(&contact->mutex);
  JexCsConnMgrConn* conn = JexCsConnMgrConnAddRef(contact->conn);  // null stays null
  JexCriticalSectionLeave(&contact->mutex);
  return conn;
}
bool ConnIsSecure_(JexCsConnMgrConn* conn) { return conn->isSecure; }
uint64_t ConnGetSerial_(JexCsConnMgrConn* conn) { return conn->id; }

}  // namespace

const JexCsEmcpClientContactOps JexCsEmcpClientContactMgrOps = {
    .start = &MgrStart_,
    .stop = &MgrStop_,
    .destruct = &MgrDestruct_,
    .newContact = &MgrNewContact_,
    .deleteContact = &MgrDeleteContact_,
    .getContactById = &MgrGetContactById_,
    .connectToContact = &MgrConnectToContact_,
    .useConn = &MgrUseConn_,
    .contactAddRef = &JexCsContactMgrContactAddRef,
    .contactDestroy = &JexCsContactMgrContactDestroy,
    .contactGetId = &ContactGetId_,
    .contactGetConn = &ContactGetConn_,
    .sendRequest = &JexCsContactMgrContactSendRequest,
    .requestComplete = &JexCsContactMgrContactRequestComplete,
    .connAddRef = &JexCsConnMgrConnAddRef,
    .connDestroy = &JexCsConnMgrConnDestroy,
    .connSendMsg = &JexCsConnMgrConnSendMsg,
    .connGetLocalAddressStr = &JexCsConnMgrConnGetLocalAddressStr,
    .connGetPeerCertificate = &JexCsConnMgrConnGetPeerCertificate,
    .connIsSecure = &ConnIsSecure_,
    .connGetSerial = &ConnGetSerial_,
};

bool JexCsEmcpClientInitialize(void) {
  return JexInitTableInitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_counter);
}
void JexCsEmcpClientUninitialize(void) {
  JexInitTableUninitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_counter);
}

const char* JexCsEmcpRequestTypeGetName(int32_t type) {
  static const char* const kNames[] = {"Join", "Exit", "Heartbeat", "EndpointChanged", "AppEvent",
                                       "ConnCheck"};
  return type >= 1 && type <= 6 ? kNames[type - 1] : "UNKNOWN";
}

const char* JexCsEmcpCommandTypeGetName(int32_t type) {
  static const char* const kNames[] = {"Connect",   "StartUpdates", "JoinConf",   "LeaveConf",
                                       "StartRing", "StopRing",     "StartAlert", "StopAlert",
                                       "EndpointStatus", "AppMsg",  "Reset"};
  return type >= 1 && type <= 11 ? kNames[type - 1] : "UNKNOWN";
}

// ---------------------------------------------------------------------------
// Lifetime

namespace {

// The construction of both forms; makeMgr builds the contact manager (or
// nothing) and names the failure.
template <typename MakeMgr>
JexCsEmcpClient* Construct_(JexCsEmcpClient* client, const JexString* sysVersion,
                            const JexString* endpointId, const JexCsEmcpClientCallbacks* callbacks,
                            void* owner, MakeMgr makeMgr) {
  typedef void (*Slot)(void);
  Slot slots[sizeof(JexCsEmcpClientCallbacks) / sizeof(Slot)];
  memcpy(slots, callbacks, sizeof(slots));
  for (Slot s : slots)
    if (s == nullptr) return nullptr;
  const JexString* version = sysVersion != nullptr ? sysVersion : JexCsEmcpGetVersion();
  if (JexStringConstructCopy(&client->sysVersion, version) == nullptr) {
    CLIENT_LOG(ERROR, "EmcpClient construct failed - StringConstructCopy of sysVersion failed.");
    return nullptr;
  }
  if (JexStringConstructCopy(&client->endpointId, endpointId) == nullptr) {
    CLIENT_LOG(ERROR, "EmcpClient construct failed - StringConstructCopy of epId failed.");
    JexStringDestruct(&client->sysVersion);
    return nullptr;
  }
  const char* failure = nullptr;
  int built = 0;
  if (JexCriticalSectionConstruct(&client->mutex) == nullptr) {
    failure = "EmcpClient construct failed - MutexConstruct failed.";
  } else if (++built, JexStringConstructDefault(&client->zmHostName, Allocator_()) == nullptr) {
    failure = "EmcpClient construct failed - StringConstructDefault failed.";
  } else {
    ++built;
    failure = makeMgr();
  }
  if (failure != nullptr) {
    CLIENT_LOG(ERROR, "%s", failure);
    if (built >= 2) JexStringDestruct(&client->zmHostName);
    if (built >= 1) JexCriticalSectionDestruct(&client->mutex);
    JexStringDestruct(&client->endpointId);
    JexStringDestruct(&client->sysVersion);
    return nullptr;
  }
  client->callbacks = *callbacks;
  client->owner = owner;
  client->nextRequest = 0;
  client->hasAddress = false;
  client->isSecure = false;
  client->disableOldTls = false;
  client->verified = false;
  client->verifiedConnId = 0;
  client->hasCaList = client->hasCaString = client->hasCert = false;
  client->hasPrivateKey = client->hasKeyPassword = false;
  client->contact = nullptr;
  return client;
}

}  // namespace

JexCsEmcpClient* JexCsEmcpClientConstruct(JexCsEmcpClient* client, const JexString* sysVersion,
                                          const JexString* endpointId, JexTimerManager* timerMgr,
                                          JexSizeT numSocketEngines, int threadPriority,
                                          const JexCsProxyInfo* proxyInfo, int32_t precedence,
                                          bool enableTls, const JexCsEmcpClientCallbacks* callbacks,
                                          void* owner) {
  if (client == nullptr || !HasText_(endpointId) || timerMgr == nullptr || callbacks == nullptr ||
      numSocketEngines == 0)
    return nullptr;
  JexCsEmcpClient* built =
      Construct_(client, sysVersion, endpointId, callbacks, owner, [&]() -> const char* {
        static const JexCsContactMgrContactCallbacks kContact = {
            .msgReceived = &JexCsEmcpClientContactMsgReceived,
            .transactionTimedOut = &JexCsEmcpClientContactRequestTimeout};
        if (JexCsContactMgrConstruct(&client->contactMgr, timerMgr, numSocketEngines,
                                     threadPriority, proxyInfo, (unsigned)precedence, enableTls,
                                     &kContact, &JexCsEmcpClientMsgReceived, client) == nullptr)
          return "EmcpClient construct failed - ContactMgrConstruct failed.";
        client->ops = &JexCsEmcpClientContactMgrOps;
        client->opsMgr = &client->contactMgr;
        return nullptr;
      });
  if (built == nullptr) return nullptr;
  CLIENT_LOG(INFO, "EmcpClient %s constructed (sysVersion:%s, socketEngines:%lu, enableTls:%s).",
             Id_(client), JexStringGetCStr(&client->sysVersion), (unsigned long)numSocketEngines,
             enableTls ? "TRUE" : "FALSE");
  return client;
}

JexCsEmcpClient* JexCsEmcpClientConstructOnContactOps(JexCsEmcpClient* client,
                                                      const JexString* sysVersion,
                                                      const JexString* endpointId,
                                                      const JexCsEmcpClientContactOps* ops,
                                                      void* mgr,
                                                      const JexCsEmcpClientCallbacks* callbacks,
                                                      void* owner) {
  if (client == nullptr || !HasText_(endpointId) || ops == nullptr || callbacks == nullptr)
    return nullptr;
  JexCsEmcpClient* built =
      Construct_(client, sysVersion, endpointId, callbacks, owner, [&]() -> const char* {
        client->ops = ops;
        client->opsMgr = mgr;
        return nullptr;
      });
  if (built != nullptr)
    CLIENT_LOG(INFO, "EmcpClient %s constructed on a contact table (sysVersion:%s).", Id_(client),
               JexStringGetCStr(&client->sysVersion));
  return built;
}

bool JexCsEmcpClientStart(JexCsEmcpClient* client) {
  return client != nullptr && Ops_(client).start(client->opsMgr);
}

void JexCsEmcpClientStop(JexCsEmcpClient* client) {
  if (client == nullptr) return;
  JexCsEmcpClientDisconnectZm(client);
  Ops_(client).stop(client->opsMgr);
}

void JexCsEmcpClientDestruct(JexCsEmcpClient* client) {
  if (client == nullptr) return;
  JexCsEmcpClientStop(client);
  Ops_(client).destruct(client->opsMgr);
  if (client->hasAddress) {
    JexStringDestruct(&client->zmId);
    JexStringDestruct(&client->zmAddress);
  }
  DropSecurity_(client);
  JexStringDestruct(&client->zmHostName);
  JexCriticalSectionDestruct(&client->mutex);
  JexStringDestruct(&client->endpointId);
  JexStringDestruct(&client->sysVersion);
}

void JexCsEmcpClientDisconnectZm(JexCsEmcpClient* client) {
  if (client != nullptr) DropContact_(client);
}

// ---------------------------------------------------------------------------
// Manager address

bool JexCsEmcpClientSetZmAddress(JexCsEmcpClient* client, const JexString* zmId,
                                 const JexString* zmAddress) {
  if (client->hasAddress) {
    JexStringDestruct(&client->zmId);
    JexStringDestruct(&client->zmAddress);
    client->hasAddress = false;
  }
  client->verified = false;
  if (!HasText_(zmAddress)) return true;
  if (JexStringConstructCopy(&client->zmId, zmId) == nullptr) {
    CLIENT_LOG(ERROR, "EmcpClient %s: SetZmAddress failed - StringConstructCopy of zmId failed.",
               Id_(client));
    return false;
  }
  if (JexStringConstructCopy(&client->zmAddress, zmAddress) == nullptr) {
    CLIENT_LOG(ERROR,
               "EmcpClient %s: SetZmAddress failed - StringConstructCopy of zmAddress failed.",
               Id_(client));
    JexStringDestruct(&client->zmId);
    return false;
  }
  client->hasAddress = true;
  return true;
}

bool JexCsEmcpClientSetSecurityInfo(JexCsEmcpClient* client, const JexString* caList,
                                    const JexString* caString, const JexString* cert,
                                    const JexString* privateKey, const JexString* keyPassword,
                                    bool disableOldTls) {
  client->disableOldTls = disableOldTls;
  DropSecurity_(client);
  bool ok = true;
  struct {
    JexString* s;
    bool* present;
    const JexString* value;
    const char* name;
  } items[] = {{&client->caList, &client->hasCaList, caList, "caList"},
               {&client->caString, &client->hasCaString, caString, "caString"},
               {&client->cert, &client->hasCert, cert, "cert"},
               {&client->privateKey, &client->hasPrivateKey, privateKey, "privateKey"}};
  for (auto& item : items) {
    if (!Keep_(item.s, item.present, item.value)) {
      CLIENT_LOG(ERROR, "EmcpClient %s: SetSecurityInfo failed - StringConstructCopy of %s failed.",
                 Id_(client), item.name);
      ok = false;
    }
  }
  if (!Keep_(&client->keyPassword, &client->hasKeyPassword, keyPassword)) {
    CLIENT_LOG(ERROR,
               "EmcpClient %s: SetSecurityInfo failed - StringConstructCopy of keyPassword failed.",
               Id_(client));
    return false;
  }
  return ok;
}

bool JexCsEmcpClientChangeZmAddress(JexCsEmcpClient* client, const JexString* zmId,
                                    const JexString* zmAddress) {
  if (client == nullptr || (HasText_(zmAddress) && zmId == nullptr)) return false;
  Enter_(client);
  CLIENT_LOG(INFO, "EmcpClient %s: ChangeZmAddress for ZM %s to %s.", Id_(client), Text_(zmId),
             Text_(zmAddress));
  bool ok = JexCsEmcpClientSetZmAddress(client, zmId, zmAddress);
  client->disableOldTls = false;
  DropSecurity_(client);
  client->isSecure = false;
  JexStringAssignCStr(&client->zmHostName, "");
  Leave_(client);
  return ok;
}

bool JexCsEmcpClientChangeZmAddressSecure(JexCsEmcpClient* client, const JexString* zmId,
                                          const JexString* zmAddress, const JexString* caList,
                                          const JexString* caString, const JexString* cert,
                                          const JexString* privateKey,
                                          const JexString* keyPassword, bool disableOldTls) {
  if (client == nullptr || (HasText_(zmAddress) && zmId == nullptr)) return false;
  Enter_(client);
  CLIENT_LOG(INFO, "EmcpClient %s: ChangeZmAddressSecure for ZM %s to %s.", Id_(client),
             Text_(zmId), Text_(zmAddress));
  bool ok = JexCsEmcpClientSetZmAddress(client, zmId, zmAddress);
  if (HasText_(zmAddress)) {
    if (ok)
      ok = JexCsEmcpClientSetSecurityInfo(client, caList, caString, cert, privateKey, keyPassword,
                                          disableOldTls);
    if (ok && !JexCsEmcpHostNameFromAddress(zmAddress, &client->zmHostName)) {
      CLIENT_LOG(ERROR, "EmcpClient %s: SetZmHostName failed - StringAssign of host name failed.",
                 Id_(client));
      ok = false;
    }
    client->isSecure = ok;
    if (!ok) {
      JexCsEmcpClientSetZmAddress(client, nullptr, nullptr);
      DropSecurity_(client);
      JexStringAssignCStr(&client->zmHostName, "");
    }
  } else {
    DropSecurity_(client);
    JexStringAssignCStr(&client->zmHostName, "");
    client->isSecure = false;
  }
  Leave_(client);
  return ok;
}

// ---------------------------------------------------------------------------
// Requests

JexCsContactMgrContact* JexCsEmcpClientGetSendContact(JexCsEmcpClient* client) {
  Enter_(client);
  JexCsContactMgrContact* contact = client->contact;
  if (contact != nullptr) {
    Ops_(client).contactAddRef(contact);
    Leave_(client);
    return contact;
  }
  if (!client->hasAddress) {
    Leave_(client);
    return nullptr;
  }
  contact = Ops_(client).newContact(client->opsMgr, &client->zmId, client->isSecure, client);
  if (contact == nullptr) {
    CLIENT_LOG(ERROR, "EmcpClient %s: GetSendContact failed - ContactMgrNewContact failed.",
               Id_(client));
    Leave_(client);
    return nullptr;
  }
  client->contact = contact;
  if (!Ops_(client).connectToContact(
          client->opsMgr, contact, &client->zmAddress, JEXCSEMCPCLIENT_RECONNECT_DELAY, true,
          JEXCSEMCPCLIENT_MAX_RECONNECTS, true, Opt_(&client->caList, client->hasCaList),
          Opt_(&client->caString, client->hasCaString), Opt_(&client->cert, client->hasCert),
          Opt_(&client->privateKey, client->hasPrivateKey),
          Opt_(&client->keyPassword, client->hasKeyPassword), client->disableOldTls)) {
    CLIENT_LOG(ERROR, "EmcpClient %s: GetSendContact failed - ConnectToContact failed.",
               Id_(client));
    client->contact = nullptr;
    Ops_(client).deleteContact(client->opsMgr, contact);
    Ops_(client).contactDestroy(contact);
    Leave_(client);
    return nullptr;
  }
  Ops_(client).contactAddRef(contact);
  Leave_(client);
  return contact;
}

bool JexCsEmcpClientSendJoin(JexCsEmcpClient* client, void* requestData,
                             const JexString* localAddress, const JexString* sessionId,
                             const JexString* endpointName, const JexString* locationTag,
                             const JexString* externalAddress, uint32_t heartbeatTimeout) {
  return SendRequest_(client, JEXCSEMCP_RequestType_Join, requestData,
                      [&](JexString* out, uint32_t n) {
                        return JexCsEmcpJoinNotificationConstruct(
                            out, n, &client->endpointId, &client->sysVersion, localAddress,
                            sessionId, endpointName, locationTag, externalAddress,
                            heartbeatTimeout);
                      });
}

bool JexCsEmcpClientSendExit(JexCsEmcpClient* client, void* requestData) {
  return SendRequest_(client, JEXCSEMCP_RequestType_Exit, requestData,
                      [&](JexString* out, uint32_t n) {
                        return JexCsEmcpExitNotificationConstruct(out, n, &client->endpointId);
                      });
}

bool JexCsEmcpClientSendHeartbeat(JexCsEmcpClient* client, void* requestData) {
  return SendRequest_(client, JEXCSEMCP_RequestType_Heartbeat, requestData,
                      [&](JexString* out, uint32_t n) {
                        return JexCsEmcpHeartbeatNotificationConstruct(out, n, &client->endpointId);
                      });
}

bool JexCsEmcpClientSendEndpointChanged(JexCsEmcpClient* client, void* requestData,
                                        const JexString* conferenceId, const JexString* routerId,
                                        bool ringing, uint32_t lastRing, bool alerting,
                                        uint32_t lastAlert) {
  return SendRequest_(client, JEXCSEMCP_RequestType_EndpointChanged, requestData,
                      [&](JexString* out, uint32_t n) {
                        return JexCsEmcpEndpointChangedNotificationConstruct(
                            out, n, &client->endpointId, conferenceId, routerId, ringing,
                            (int32_t)lastRing, alerting, (int32_t)lastAlert);
                      });
}

bool JexCsEmcpClientSendAppEvent(JexCsEmcpClient* client, void* requestData,
                                 const JexDataBuffer* appEvent) {
  if (appEvent == nullptr) return false;
  return SendRequest_(client, JEXCSEMCP_RequestType_AppEvent, requestData,
                      [&](JexString* out, uint32_t n) {
                        return JexCsEmcpAppEventNotificationConstruct(out, n, &client->endpointId,
                                                                      appEvent);
                      });
}

bool JexCsEmcpClientSendConnCheck(JexCsEmcpClient* client, void* requestData) {
  return SendRequest_(client, JEXCSEMCP_RequestType_ConnCheck, requestData,
                      [&](JexString* out, uint32_t n) {
                        return JexCsEmcpConnCheckNotificationConstruct(out, n, &client->endpointId);
                      });
}

// ---------------------------------------------------------------------------
// Responses

bool JexCsEmcpClientStartUpdatesResponse(JexCsEmcpClient* client,
                                         const JexCsEmcpCommandHandle* handle, int32_t resultCode) {
  return Respond_(client, handle, &JexCsEmcpStartUpdatesResponseConstruct, resultCode);
}
bool JexCsEmcpClientJoinConfResponse(JexCsEmcpClient* client, const JexCsEmcpCommandHandle* handle,
                                     int32_t resultCode) {
  return Respond_(client, handle, &JexCsEmcpJoinConfResponseConstruct, resultCode);
}
bool JexCsEmcpClientLeaveConfResponse(JexCsEmcpClient* client,
                                      const JexCsEmcpCommandHandle* handle, int32_t resultCode) {
  return Respond_(client, handle, &JexCsEmcpLeaveConfResponseConstruct, resultCode);
}
bool JexCsEmcpClientStartRingResponse(JexCsEmcpClient* client,
                                      const JexCsEmcpCommandHandle* handle, int32_t resultCode) {
  return Respond_(client, handle, &JexCsEmcpStartRingResponseConstruct, resultCode);
}
bool JexCsEmcpClientStopRingResponse(JexCsEmcpClient* client, const JexCsEmcpCommandHandle* handle,
                                     int32_t resultCode) {
  return Respond_(client, handle, &JexCsEmcpStopRingResponseConstruct, resultCode);
}
bool JexCsEmcpClientStartAlertResponse(JexCsEmcpClient* client,
                                       const JexCsEmcpCommandHandle* handle, int32_t resultCode) {
  return Respond_(client, handle, &JexCsEmcpStartAlertResponseConstruct, resultCode);
}
bool JexCsEmcpClientStopAlertResponse(JexCsEmcpClient* client,
                                      const JexCsEmcpCommandHandle* handle, int32_t resultCode) {
  return Respond_(client, handle, &JexCsEmcpStopAlertResponseConstruct, resultCode);
}
bool JexCsEmcpClientResetResponse(JexCsEmcpClient* client, const JexCsEmcpCommandHandle* handle,
                                  int32_t resultCode) {
  return Respond_(client, handle, &JexCsEmcpResetResponseConstruct, resultCode);
}

bool JexCsEmcpClientEndpointStatusResponse(JexCsEmcpClient* client,
                                           const JexCsEmcpCommandHandle* handle,
                                           const JexString* conferenceId, const JexString* routerId,
                                           bool ringing, uint32_t lastRing, bool alerting,
                                           uint32_t lastAlert) {
  if (client == nullptr) return false;
  JexCsConnMgrConn* connection = AnswerConnection_(client, handle);
  if (connection == nullptr) return false;
  JexString text;
  bool ok = JexCsEmcpEndpointStatusResponseConstruct(
                &text, handle->messageId, &client->endpointId, HasText_(conferenceId) ? conferenceId : nullptr,
                HasText_(routerId) ? routerId : nullptr, ringing, (int32_t)lastRing, alerting,
                (int32_t)lastAlert) != nullptr &&
            SendText_(client, connection, &text);
  Ops_(client).connDestroy(connection);
  return ok;
}

bool JexCsEmcpClientAppMsgResponse(JexCsEmcpClient* client, const JexCsEmcpCommandHandle* handle,
                                   int32_t resultCode, const JexDataBuffer* resultData) {
  if (client == nullptr) return false;
  JexCsConnMgrConn* connection = AnswerConnection_(client, handle);
  if (connection == nullptr) return false;
  JexString text;
  bool ok = JexCsEmcpAppMsgResponseConstruct(&text, handle->messageId, &client->endpointId,
                                             resultCode,
                                             resultData != nullptr && resultData->length > 0
                                                 ? resultData
                                                 : nullptr) != nullptr &&
            SendText_(client, connection, &text);
  Ops_(client).connDestroy(connection);
  return ok;
}

bool JexCsEmcpClientSendError(JexCsEmcpClient* client, uint32_t messageId,
                              JexCsConnMgrConn* connection, int32_t errorValue) {
  if (client == nullptr || connection == nullptr) return false;
  JexString text;
  if (JexCsEmcpErrorConstruct(&text, messageId, &client->endpointId, errorValue) == nullptr)
    return false;
  return SendText_(client, connection, &text);
}

// ---------------------------------------------------------------------------
// Received messages

void JexCsEmcpClientContactMsgReceived(JexCsContactMgrContact* contact, void* data,
                                       JexCsConnMgrConn* connection, const char* bytes,
                                       JexSizeT length) {
  JexCsEmcpClient* c = static_cast<JexCsEmcpClient*>(data);
  CLIENT_LOG(INFO, "EmcpClient %s: message received from %s (%lu bytes).", Id_(c),
             ContactId_(c, contact), (unsigned long)length);
  JexCsEmcpClientProcessMsg(c, contact, connection, bytes, length);
}

void JexCsEmcpClientMsgReceived(JexCsContactMgr*, void* data, JexCsConnMgrConn* connection,
                                const char* bytes, JexSizeT length) {
  JexCsEmcpClient* c = static_cast<JexCsEmcpClient*>(data);
  CLIENT_LOG(INFO, "EmcpClient %s: message received on unassociated connection %p (%lu bytes).",
             Id_(c), (void*)connection, (unsigned long)length);
  JexCsEmcpClientProcessMsg(c, nullptr, connection, bytes, length);
}

void JexCsEmcpClientProcessMsg(JexCsEmcpClient* c, JexCsContactMgrContact* contact,
                               JexCsConnMgrConn* connection, const char* bytes, JexSizeT length) {
  JexCsEmcpMessage message;
  if (bytes == nullptr || JexCsEmcpMessageConstruct(&message, bytes, length) == nullptr) {
    CLIENT_LOG(WARNING, "EmcpClient %s: parsing error on message from %s.", Id_(c),
               ContactId_(c, contact));
    return;
  }
  const JexString* version = nullptr;
  const JexString* senderId = nullptr;
  uint32_t messageId = 0;
  int32_t kind = 0;
  if (!JexCsEmcpMessageGetBaseInfo(&message, &version, &senderId, &messageId, &kind)) {
    CLIENT_LOG(WARNING, "EmcpClient %s: message info error in message from %s.", Id_(c),
               ContactId_(c, contact));
    JexCsEmcpMessageDestruct(&message);
    return;
  }
  if (!JexCsEmcpVersionIsCompatible(version)) {
    CLIENT_LOG(WARNING, "EmcpClient %s: received message with an incompatible version (%s) from %s.",
               Id_(c), JexStringGetCStr(version),
               contact != nullptr ? ContactId_(c, contact) : JexStringGetCStr(senderId));
    if (kind == JEXCSEMCP_MessageType_Command)
      JexCsEmcpClientSendError(c, messageId, connection, JEXCSEMCP_Error_BadVersion);
    JexCsEmcpMessageDestruct(&message);
    return;
  }
  if (contact != nullptr && !SameText_(senderId, Ops_(c).contactGetId(contact))) {
    // Only the manager the contact stands for may speak on it.
    CLIENT_LOG(WARNING, "EmcpClient %s: message from %s had a bad sender id (%s), dropped.",
               Id_(c), ContactId_(c, contact), JexStringGetCStr(senderId));
    JexCsEmcpMessageDestruct(&message);
    return;
  }
  const char* sender = JexStringGetCStr(senderId);
  switch (kind) {
    case JEXCSEMCP_MessageType_Command: {
      CLIENT_LOG(INFO, "EmcpClient %s: %s Command received from %s.", Id_(c),
                 JexCsEmcpCommandTypeGetName(message.contentKind), sender);
      if (!JexCsEmcpClientVerifyZm(c, connection)) {
        CLIENT_LOG(ERROR,
                   "EmcpClient %s: Security check of ZelkaManager failed on command from %s, "
                   "responding with BadConnection.",
                   Id_(c), sender);
        JexCsEmcpClientSendError(c, messageId, connection, JEXCSEMCP_Error_BadConnection);
        break;
      }
      JexCsEmcpCommandHandle handle = {connection, messageId};
      JexCsContactMgrContact* known =
          contact == nullptr ? Ops_(c).getContactById(c->opsMgr, senderId) : nullptr;
      if (known != nullptr) {
        CLIENT_LOG(INFO, "EmcpClient %s: Notification from %s on a new connection. Switching.",
                   Id_(c), sender);
        if (Ops_(c).useConn(c->opsMgr, known, connection)) {
          JexCsEmcpClientProcessCommand(c, &handle, &message, senderId, known);
        } else {
          CLIENT_LOG(ERROR,
                     "EmcpClient %s: Could not switch %s to new connection, UseConnection failed, "
                     "responding with BadConnection.",
                     Id_(c), sender);
          JexCsEmcpClientSendError(c, messageId, connection, JEXCSEMCP_Error_BadConnection);
        }
        Ops_(c).contactDestroy(known);
      } else {
        JexCsEmcpClientProcessCommand(c, &handle, &message, senderId, contact);
      }
      break;
    }
    case JEXCSEMCP_MessageType_Response:
      CLIENT_LOG(ERROR, "EmcpClient %s: received a Response from %s. This is not allowed.", Id_(c),
                 sender);
      break;
    case JEXCSEMCP_MessageType_Notification:
      CLIENT_LOG(ERROR, "EmcpClient %s: received a Notification from %s. This is not allowed.",
                 Id_(c), sender);
      JexCsEmcpClientSendError(c, messageId, connection, JEXCSEMCP_Error_NotificationUnexpected);
      break;
    case JEXCSEMCP_MessageType_Acknowledgement: {
      CLIENT_LOG(INFO, "EmcpClient %s: %s Acknowledgement received from %s.", Id_(c),
                 JexCsEmcpRequestTypeGetName(message.contentKind), sender);
      if (contact == nullptr) {
        CLIENT_LOG(WARNING, "EmcpClient %s: acknowledgement received from unknown contact %s.",
                   Id_(c), sender);
        break;
      }
      int requestType = 0;
      void* requestData = nullptr;
      if (!Ops_(c).requestComplete(contact, messageId, &requestType, &requestData)) {
        CLIENT_LOG(WARNING, "EmcpClient %s: spurious acknowledgement received from %s.", Id_(c),
                   sender);
        break;
      }
      JexCsEmcpClientProcessAck(c, requestType, requestData, &message, senderId, connection);
      break;
    }
    case JEXCSEMCP_MessageType_MessageError: {
      if (contact == nullptr) break;
      int requestType = 0;
      void* requestData = nullptr;
      if (Ops_(c).requestComplete(contact, messageId, &requestType, &requestData)) {
        CLIENT_LOG(ERROR,
                   "EmcpClient %s: %s Acknowledgement from %s is an error (%d), signaling NoAck.",
                   Id_(c), JexCsEmcpRequestTypeGetName(requestType), sender, message.contentKind);
        JexCsEmcpClientSignalNoAck(c, requestType, requestData);
      } else {
        CLIENT_LOG(WARNING, "EmcpClient %s: spurious error (%d) received from %s.", Id_(c),
                   message.contentKind, sender);
      }
      break;
    }
    default:
      CLIENT_LOG(ERROR, "EmcpClient %s: unknown message type received from %s.", Id_(c), sender);
      break;
  }
  JexCsEmcpMessageDestruct(&message);
}

namespace {

// A Connect on a connection that no contact holds yet (wait-for-connect).
void IncomingConnect_(JexCsEmcpClient* c, const JexCsEmcpCommandHandle* handle,
                      const JexString* endpointId, const JexString* senderId, bool accepted) {
  const char* sender = JexStringGetCStr(senderId);
  JexCsConnMgrConn* connection = handle->connection;
  Enter_(c);
  int32_t error = -1;
  JexString local;
  bool haveLocal = false;
  if (c->hasAddress) {
    CLIENT_LOG(WARNING,
               "EmcpClient %s: incoming connection from %s not allowed, responding with "
               "BadConnection.",
               Id_(c), sender);
    error = JEXCSEMCP_Error_BadConnection;
  } else if (c->contact != nullptr) {
    CLIENT_LOG(WARNING,
               "EmcpClient %s: incoming connection from %s when one already exists to %s, "
               "responding with BadSenderId.",
               Id_(c), sender, ContactId_(c, c->contact));
    error = JEXCSEMCP_Error_BadSenderId;
  } else if (connection == nullptr ||
             Ops_(c).connGetLocalAddressStr(connection, &local) == nullptr) {
    CLIENT_LOG(WARNING,
               "EmcpClient %s: GetConnLocalAddressStr failed on incoming connection from %s, "
               "responding with SysError.",
               Id_(c), sender);
    error = JEXCSEMCP_Error_SysError;
  } else {
    haveLocal = true;
  }
  if (error < 0 && accepted) {
    c->isSecure = Ops_(c).connIsSecure(connection);
    JexCsContactMgrContact* contact =
        Ops_(c).newContact(c->opsMgr, senderId, c->isSecure, c);
    if (contact == nullptr) {
      CLIENT_LOG(WARNING,
                 "EmcpClient %s: ContactMgrNewContact failed on incoming connection from %s, "
                 "responding with SysError.",
                 Id_(c), sender);
      error = JEXCSEMCP_Error_SysError;
    } else if (!Ops_(c).useConn(c->opsMgr, contact, connection)) {
      CLIENT_LOG(WARNING,
                 "EmcpClient %s: UseConnection failed on incoming connection from %s, responding "
                 "with SysError.",
                 Id_(c), sender);
      Ops_(c).deleteContact(c->opsMgr, contact);
      Ops_(c).contactDestroy(contact);
      error = JEXCSEMCP_Error_SysError;
    } else {
      c->contact = contact;
    }
  }
  if (error >= 0) {
    Leave_(c);
    if (haveLocal) JexStringDestruct(&local);
    JexCsEmcpClientSendError(c, handle->messageId, connection, error);
    return;
  }
  JexString text;
  bool sent = JexCsEmcpConnectResponseConstruct(&text, handle->messageId, &c->endpointId,
                                                accepted) != nullptr &&
              SendText_(c, connection, &text);
  if (!sent) {
    CLIENT_LOG(WARNING,
               "EmcpClient %s: ConnectResponse failed on incoming connection from %s, ignoring "
               "request.",
               Id_(c), sender);
    Leave_(c);
    JexCsEmcpClientDisconnectZm(c);
    JexStringDestruct(&local);
    return;
  }
  Leave_(c);
  c->callbacks.connect(c, c->owner, endpointId, senderId, &local, accepted);
  JexStringDestruct(&local);
}

}  // namespace

void JexCsEmcpClientProcessCommand(JexCsEmcpClient* c, const JexCsEmcpCommandHandle* handle,
                                   const JexCsEmcpMessage* message, const JexString* senderId,
                                   JexCsContactMgrContact* contact) {
  const char* sender = JexStringGetCStr(senderId);
  int32_t type = message->contentKind;
  if (contact != nullptr) {
    Enter_(c);
    bool current = contact == c->contact;
    Leave_(c);
    if (!current) {
      CLIENT_LOG(INFO, "EmcpClient %s: Command received on old contact (%s), responding with Disconnecting.",
                 Id_(c), sender);
      JexCsEmcpClientSendError(c, handle->messageId, handle->connection, JEXCSEMCP_Error_Disconnecting);
      return;
    }
  } else if (type != (int32_t)JEX_CSEMCPPARSERCOMMANDKIND_Connect) {
    CLIENT_LOG(INFO,
               "EmcpClient %s: Did not receive Connect message from new contact (%s), responding "
               "with ConnectExpected.",
               Id_(c), sender);
    JexCsEmcpClientSendError(c, handle->messageId, handle->connection, JEXCSEMCP_Error_ConnectExpected);
    return;
  }
  const JexCsEmcpClientCallbacks& cb = c->callbacks;
  bool ok = true;
  switch (type) {
    case JEX_CSEMCPPARSERCOMMANDKIND_Connect: {
      const JexString* endpointId = nullptr;
      ok = JexCsEmcpMessageGetCommandConnect(message, &endpointId);
      if (!ok) break;
      bool accepted = SameText_(endpointId, &c->endpointId);
      if (contact == nullptr) {
        IncomingConnect_(c, handle, endpointId, senderId, accepted);
        break;
      }
      JexString text;
      if (JexCsEmcpConnectResponseConstruct(&text, handle->messageId, &c->endpointId, accepted) !=
          nullptr)
        SendText_(c, handle->connection, &text);
      if (!accepted) {
        JexString local;
        bool haveLocal = Ops_(c).connGetLocalAddressStr(handle->connection, &local) != nullptr;
        cb.connect(c, c->owner, endpointId, senderId, haveLocal ? &local : nullptr, false);
        if (haveLocal) JexStringDestruct(&local);
      }
      break;
    }
    case JEX_CSEMCPPARSERCOMMANDKIND_StartUpdates:
      ok = JexCsEmcpMessageGetCommandStartUpdates(message);
      if (ok) cb.startUpdates(c, c->owner, handle);
      break;
    case JEX_CSEMCPPARSERCOMMANDKIND_JoinConf: {
      const JexString *conferenceId, *displayName, *routerId, *routerAddress, *routerInfo, *appInfo;
      bool resume = false;
      ok = JexCsEmcpMessageGetCommandJoinConf(message, &conferenceId, &displayName, &resume,
                                              &routerId, &routerAddress, &routerInfo, &appInfo);
      if (ok)
        cb.joinConf(c, c->owner, handle, conferenceId, displayName, resume, routerId, routerAddress,
                    routerInfo, appInfo);
      break;
    }
    case JEX_CSEMCPPARSERCOMMANDKIND_LeaveConf:
      ok = JexCsEmcpMessageGetCommandLeaveConf(message);
      if (ok) cb.leaveConf(c, c->owner, handle);
      break;
    case JEX_CSEMCPPARSERCOMMANDKIND_StartRing: {
      const JexString *source, *ringInfo;
      uint32_t duration = 0;
      ok = JexCsEmcpMessageGetCommandStartRing(message, &source, &duration, &ringInfo);
      if (ok) cb.startRing(c, c->owner, handle, source, duration, ringInfo);
      break;
    }
    case JEX_CSEMCPPARSERCOMMANDKIND_StopRing:
      ok = JexCsEmcpMessageGetCommandStopRing(message);
      if (ok) cb.stopRing(c, c->owner, handle);
      break;
    case JEX_CSEMCPPARSERCOMMANDKIND_StartAlert: {
      const JexString *target, *alertInfo;
      ok = JexCsEmcpMessageGetCommandStartAlert(message, &target, &alertInfo);
      if (ok) cb.startAlert(c, c->owner, handle, target, alertInfo);
      break;
    }
    case JEX_CSEMCPPARSERCOMMANDKIND_StopAlert: {
      uint32_t reason = 0;
      ok = JexCsEmcpMessageGetCommandStopAlert(message, &reason);
      if (ok) cb.stopAlert(c, c->owner, handle, reason);
      break;
    }
    case JEX_CSEMCPPARSERCOMMANDKIND_EndpointStatus:
      ok = JexCsEmcpMessageGetCommandEndpointStatus(message);
      if (ok) cb.endpointStatus(c, c->owner, handle);
      break;
    case JEX_CSEMCPPARSERCOMMANDKIND_AppMsg: {
      const JexString* text = nullptr;
      JexDataBuffer bytes;
      ok = JexCsEmcpMessageGetCommandAppMsg(message, &text) && DecodeBytes_(text, &bytes);
      if (text != nullptr && !ok) JexDataBufferDestruct(&bytes);
      if (ok) {
        cb.appMsg(c, c->owner, handle, &bytes);
        JexDataBufferDestruct(&bytes);
      }
      break;
    }
    case JEX_CSEMCPPARSERCOMMANDKIND_Reset: {
      uint32_t resetType = 0;
      ok = JexCsEmcpMessageGetCommandReset(message, &resetType);
      if (ok) cb.reset(c, c->owner, handle, resetType);
      break;
    }
    default:
      CLIENT_LOG(ERROR, "EmcpClient %s: Unknown Command (%d) received from %s.", Id_(c), type,
                 sender);
      ok = false;
      break;
  }
  if (!ok) {
    CLIENT_LOG(ERROR,
               "EmcpClient %s: Command from %s could not be processed, responding with BadMessage.",
               Id_(c), sender);
    JexCsEmcpClientSendError(c, handle->messageId, handle->connection, JEXCSEMCP_Error_BadMessage);
  }
}

void JexCsEmcpClientProcessAck(JexCsEmcpClient* c, int32_t requestType, void* requestData,
                               const JexCsEmcpMessage* message, const JexString* senderId,
                               JexCsConnMgrConn* connection) {
  const char* sender = JexStringGetCStr(senderId);
  int32_t type = message->contentKind;
  if (type != requestType) {
    CLIENT_LOG(ERROR, "EmcpClient %s: Ack mismatch. Expected a %s Ack, got a %s Ack, signaling NoAck.",
               Id_(c), JexCsEmcpRequestTypeGetName(requestType), JexCsEmcpRequestTypeGetName(type));
    JexCsEmcpClientSignalNoAck(c, requestType, requestData);
    return;
  }
  if (!JexCsEmcpClientVerifyZm(c, connection)) {
    CLIENT_LOG(ERROR, "EmcpClient %s: Security check of ZelkaManager failed, signaling NoAck.",
               Id_(c));
    JexCsEmcpClientSignalNoAck(c, requestType, requestData);
    return;
  }
  const JexCsEmcpClientCallbacks& cb = c->callbacks;
  bool ok = true;
  switch (type) {
    case JEXCSEMCP_RequestType_Join: {
      int32_t reject = 0;
      const JexString *version, *session, *participant;
      ok = JexCsEmcpMessageGetAcknowledgementJoin(message, &reject, &version, &session, &participant);
      if (ok) cb.joinAck(c, c->owner, requestData, true, reject, version, session, participant);
      break;
    }
    case JEXCSEMCP_RequestType_Exit:
      ok = JexCsEmcpMessageGetAcknowledgementExit(message);
      if (ok) cb.exitAck(c, c->owner, requestData, true);
      break;
    case JEXCSEMCP_RequestType_Heartbeat: {
      int32_t status = 0;
      ok = JexCsEmcpMessageGetAcknowledgementHeartbeat(message, &status);
      if (ok) cb.heartbeatAck(c, c->owner, requestData, true, status);
      break;
    }
    case JEXCSEMCP_RequestType_EndpointChanged: {
      int32_t result = 0;
      ok = JexCsEmcpMessageGetAcknowledgementEndpointChanged(message, &result);
      if (ok) cb.endpointChangedAck(c, c->owner, requestData, true, result);
      break;
    }
    case JEXCSEMCP_RequestType_AppEvent: {
      int32_t result = 0;
      ok = JexCsEmcpMessageGetAcknowledgementAppEvent(message, &result);
      if (ok) cb.appEventAck(c, c->owner, requestData, true, result);
      break;
    }
    case JEXCSEMCP_RequestType_ConnCheck: {
      ok = JexCsEmcpMessageGetAcknowledgementConnCheck(message);
      if (!ok) break;
      JexString local;
      bool haveLocal = Ops_(c).connGetLocalAddressStr(connection, &local) != nullptr;
      cb.connCheckAck(c, c->owner, requestData, true, senderId, haveLocal ? &local : nullptr);
      if (haveLocal) JexStringDestruct(&local);
      break;
    }
    default:
      CLIENT_LOG(ERROR, "EmcpClient %s: Unknown Acknowledgement (%d) received from %s.", Id_(c),
                 type, sender);
      ok = false;
      break;
  }
  if (!ok) {
    CLIENT_LOG(ERROR, "EmcpClient %s: %s Acknowledgement from %s could not be processed, signaling NoAck.",
               Id_(c), JexCsEmcpRequestTypeGetName(type), sender);
    JexCsEmcpClientSignalNoAck(c, requestType, requestData);
  }
}

void JexCsEmcpClientSignalNoAck(JexCsEmcpClient* c, int32_t requestType, void* requestData) {
  const JexCsEmcpClientCallbacks& cb = c->callbacks;
  switch (requestType) {
    case JEXCSEMCP_RequestType_Join:
      cb.joinAck(c, c->owner, requestData, false, 0, nullptr, nullptr, nullptr);
      break;
    case JEXCSEMCP_RequestType_Exit:
      cb.exitAck(c, c->owner, requestData, false);
      break;
    case JEXCSEMCP_RequestType_Heartbeat:
      cb.heartbeatAck(c, c->owner, requestData, false, 0);
      break;
    case JEXCSEMCP_RequestType_EndpointChanged:
      cb.endpointChangedAck(c, c->owner, requestData, false, 0);
      break;
    case JEXCSEMCP_RequestType_AppEvent:
      cb.appEventAck(c, c->owner, requestData, false, 0);
      break;
    case JEXCSEMCP_RequestType_ConnCheck:
      cb.connCheckAck(c, c->owner, requestData, false, nullptr, nullptr);
      break;
    default:
      break;
  }
}

void JexCsEmcpClientContactRequestTimeout(JexCsContactMgrContact* contact, void* data, unsigned,
                                          int requestType, void* requestData) {
  JexCsEmcpClient* c = static_cast<JexCsEmcpClient*>(data);
  Enter_(c);
  bool current = contact == c->contact;
  Leave_(c);
  if (!current) return;
  CLIENT_LOG(INFO, "EmcpClient %s: no %s acknowledgement received from %s.", Id_(c),
             JexCsEmcpRequestTypeGetName(requestType), ContactId_(c, contact));
  JexCsEmcpClientSignalNoAck(c, requestType, requestData);
}

bool JexCsEmcpClientVerifyZm(JexCsEmcpClient* c, JexCsConnMgrConn* connection) {
  if (connection == nullptr) return true;
  Enter_(c);
  if (!Ops_(c).connIsSecure(connection) || !c->hasCaList) {
    Leave_(c);
    return true;
  }
  if (c->verified && c->verifiedConnId == Ops_(c).connGetSerial(connection)) {
    Leave_(c);
    return true;
  }
  c->verified = false;
  int verifyResult = 0;
  X509* certificate = Ops_(c).connGetPeerCertificate(connection, &verifyResult);
  bool ok = false;
  if (certificate == nullptr) {
    CLIENT_LOG(WARNING, "EmcpClient %s: VerifyZm failed - ZelkaManager provided no certificate.",
               Id_(c));
  } else if (verifyResult != 0) {
    CLIENT_LOG(WARNING,
               "EmcpClient %s: VerifyZm failed - ZelkaManager provided an invalid certificate "
               "(verifyResult=%ld).",
               Id_(c), (long)verifyResult);
  } else if (!JexCsTlsCertVerifyHostName(certificate, &c->zmHostName)) {
    CLIENT_LOG(WARNING,
               "EmcpClient %s: VerifyZm failed - ZelkaManager host name did not verify against "
               "certificate.",
               Id_(c));
  } else {
    c->verified = true;
    c->verifiedConnId = Ops_(c).connGetSerial(connection);
    CLIENT_LOG(INFO, "EmcpClient %s: VerifyZm - ZelkaManager certificate verified.", Id_(c));
    ok = true;
  }
  JexCsTlsCertFree(certificate);
  Leave_(c);
  return ok;
}

#undef CLIENT_LOG
