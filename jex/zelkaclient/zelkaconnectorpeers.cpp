// The connector's operations table over the real user and room: the user's
// rows here, the room's rows (and the user's room creation) from the room
// module. Connectors use it unless a test installed another table.
#include <atomic>

#include "jex/zelkaclient/zelkaconnector.h"
#include "jex/zelkaclient/zelkaroomconnector.h"
#include "jex/zelkaclient/zelkauser.h"

namespace {

// Builds the table of function pointers through which a connector works on a user and its room.
// The user rows that need the user object resolve the shared handle first and fall back to doing
// nothing, false or null when no user comes back. The four login rows also record the connector's
// relays before the login starts; the two user callbacks later read that record and pass the
// outcome on as a plain int32_t. The room rows are filled in last, and the finished table is built
// once and shared by all callers.
const char kApi[] = "ZelkaConnector";

// The result can be null, so each row that calls this tests it before touching the user.
ZelkaUser* UserOf(const JexSharedVoidPtr* handle) { return ZelkaUserGet(handle, kApi); }

// Every connector hands its logins the same relay record (the connector's
// login-complete and logged-out relays); the user's callbacks carry no
// context, so the record of the latest login is kept here for them.
std::atomic<const ZelkaConnectorLoginCallbacks*> g_relays{nullptr};

// The flag and the capabilities are dropped here, because the relay takes only the user and the
// result.
void OnLoginComplete(JexSharedVoidPtr* user, ZelkaUserLoginResult result, bool,
                     const ZelkaTenantCapabilities*) {
  // Loaded once into a local, so the null tests and the call use the same record even if another
  // login stores a new one in between.
  const ZelkaConnectorLoginCallbacks* relays = g_relays.load();
  if (relays != nullptr && relays->loginComplete != nullptr)
    relays->loginComplete(user, static_cast<int32_t>(result));
}

void OnLoggedOut(JexSharedVoidPtr* user, ZelkaUserLogoutReason reason) {
  const ZelkaConnectorLoginCallbacks* relays = g_relays.load();
  if (relays != nullptr && relays->loggedOut != nullptr)
    relays->loggedOut(user, static_cast<int32_t>(reason));
}

// Static storage keeps this table valid after the login call that passes its address has returned.
// The last three entries stay null.
const ZelkaUserLoginCallbacks kUserCallbacks = {&OnLoginComplete, &OnLoggedOut, nullptr, nullptr,
                                                nullptr};

// The user of a login, with the relays recorded; null when there is none.
ZelkaUser* LoginUser(const JexSharedVoidPtr* handle, const ZelkaConnectorLogin* login,
                     const ZelkaConnectorLoginCallbacks* callbacks) {
  // Refusing a null login here is what lets the login rows read login->host, port and scheme
  // without a test of their own.
  if (login == nullptr || callbacks == nullptr) return nullptr;
  ZelkaUser* u = UserOf(handle);
  // Stored before the row starts the login, so even an early completion finds its relays. Only the
  // pointer is kept: the record must outlive the callbacks. A failed lookup leaves the previous
  // record in place.
  if (u != nullptr) g_relays.store(callbacks);
  return u;
}

ZelkaConnectorPeerOps MakeOps() {
  // Zeroed first, so a row that nobody fills reads as null, which the room operations test for
  // before they call.
  ZelkaConnectorPeerOps ops = {};
  ops.userConstruct = [](JexSharedVoidPtr* user, const JexSharedVoidPtr* endpoint,
                         JexAllocator* allocator) {
    return ZelkaUserConstruct(user, endpoint, allocator) != nullptr;
  };
  ops.userSetTransports = [](const JexSharedVoidPtr* user, bool udp, bool tcp, bool webProxy) {
    ZelkaUser* u = UserOf(user);
    if (u == nullptr) return;
    ZelkaUserSetUDPTransport(u, udp);
    ZelkaUserSetTCPTransport(u, tcp);
    ZelkaUserSetWebProxyTransport(u, webProxy);
  };
  // The connector's weak self-reference, written by the application's
  // thread and read by the user's event threads.
  ops.userSetUserData = [](const JexSharedVoidPtr* user, void* data) {
    ZelkaUser* u = UserOf(user);
    // The field is a plain pointer, so the atomicity holds only while concurrent accesses also go
    // through atomic_ref.
    if (u != nullptr) std::atomic_ref<void*>(u->head.userData).store(data);
  };
  ops.userGetUserData = [](const JexSharedVoidPtr* user) -> void* {
    ZelkaUser* u = UserOf(user);
    return u != nullptr ? std::atomic_ref<void*>(u->head.userData).load() : nullptr;
  };
  ops.userSetDisplayName = [](const JexSharedVoidPtr* user, const char* name) {
    ZelkaUser* u = UserOf(user);
    return u != nullptr && ZelkaUserSetDisplayName(u, name);
  };
  ops.userSetCA = [](const JexSharedVoidPtr* user, const char* list, const char* file) {
    ZelkaUser* u = UserOf(user);
    if (u != nullptr) ZelkaUserSetCA(u, list, file, nullptr);
  };
  ops.userSetWebProxyAddressCredentials = [](const JexSharedVoidPtr* user, const char* address,
                                             const char* name, const char* password) {
    ZelkaUser* u = UserOf(user);
    if (u != nullptr) ZelkaUserSetWebProxyAddressCredentials(u, address, name, password);
  };
  ops.userSetWebProxyTransportAddress = [](const JexSharedVoidPtr* user, const char* address,
                                           uint32_t port) {
    ZelkaUser* u = UserOf(user);
    if (u != nullptr) ZelkaUserSetWebProxyTransportAddress(u, address, port);
  };
  ops.userLoginWithTenantToken = [](const JexSharedVoidPtr* user, const char* token,
                                    const ZelkaConnectorLogin* login,
                                    const ZelkaConnectorLoginCallbacks* callbacks) {
    ZelkaUser* u = LoginUser(user, login, callbacks);
    // The order of the && matters: login is dereferenced only after LoginUser has returned a user,
    // which proves it non-null. The user gets kUserCallbacks, not the connector's own record.
    return u != nullptr && ZelkaUserLoginWithTenantToken(u, token, login->host, login->port,
                                                         login->scheme, &kUserCallbacks);
  };
  ops.userLoginAsGuest = [](const JexSharedVoidPtr* user, const char* displayName,
                            const char* roomKey, const ZelkaConnectorLogin* login,
                            const ZelkaConnectorLoginCallbacks* callbacks) {
    ZelkaUser* u = LoginUser(user, login, callbacks);
    return u != nullptr && ZelkaUserLoginAsGuest(u, displayName, roomKey, login->host, login->port,
                                                 login->scheme, &kUserCallbacks);
  };
  ops.userLoginWithAccessToken = [](const JexSharedVoidPtr* user, const char* accessToken,
                                    const ZelkaConnectorLogin* login,
                                    const ZelkaConnectorLoginCallbacks* callbacks) {
    ZelkaUser* u = LoginUser(user, login, callbacks);
    return u != nullptr && ZelkaUserLoginWithAccessToken(u, accessToken, login->host, login->port,
                                                         login->scheme, &kUserCallbacks);
  };
  ops.userLogin = [](const JexSharedVoidPtr* user, const char* name, const char* password,
                     const ZelkaConnectorLogin* login,
                     const ZelkaConnectorLoginCallbacks* callbacks) {
    ZelkaUser* u = LoginUser(user, login, callbacks);
    return u != nullptr && ZelkaUserLogin(u, name, password, login->host, login->port,
                                          login->scheme, &kUserCallbacks);
  };
  // The handle goes straight to the logout call, without the lookup that the other rows make.
  ops.userLogout = [](const JexSharedVoidPtr* user) { return ZelkaUserLogout(user); };
  ZelkaRoomFillConnectorOps(&ops);
  return ops;
}

}  // namespace

const ZelkaConnectorPeerOps* ZelkaConnectorGetPeerOps_() {
  // A function-local static is initialised once, on the first call, even when several threads
  // arrive together. The pointer returned stays valid for later calls.
  static const ZelkaConnectorPeerOps kOps = MakeOps();
  return &kOps;
}
