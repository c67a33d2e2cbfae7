// The connector's calls of the user (its settings and logins, with the
// relays of the user's login callbacks), and the table of the endpoint's and
// the devices' rows that connectors use unless a test installed another.
#include <stdio.h>

#include <atomic>
#include <map>
#include <mutex>

#include "jex/zelkaclient/connector/zelkaconnector.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointenergy.h"
#include "jex/zelkaclient/endpoint/zelkaendpointremote.h"
#include "jex/zelkaclient/endpoint/zelkaendpointviews.h"
#include "jex/zelkaclient/devices/zelkaremotecamera.h"
#include "jex/zelkaclient/devices/zelkaremotewindowshare.h"
#include "jex/zelkaclient/connector/zelkaroomconnector.h"
#include "jex/zelkaclient/user/zelkausersearch.h"
#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/user/zelkauser.h"

namespace {

const char kApi[] = "ZelkaConnector";

// Every connector hands its logins the same relay record (the connector's
// login-complete and logged-out relays); the user's callbacks carry no
// context, so the record of the latest login is kept here for them.
std::atomic<const ZelkaConnectorLoginCallbacks*> g_relays{nullptr};

void OnLoginComplete(JexSharedVoidPtr* user, ZelkaUserLoginResult result, bool,
                     const ZelkaTenantCapabilities*) {
  const ZelkaConnectorLoginCallbacks* relays = g_relays.load();
  if (relays != nullptr && relays->loginComplete != nullptr)
    relays->loginComplete(user, static_cast<int32_t>(result));
}

void OnLoggedOut(JexSharedVoidPtr* user, ZelkaUserLogoutReason reason) {
  const ZelkaConnectorLoginCallbacks* relays = g_relays.load();
  if (relays != nullptr && relays->loggedOut != nullptr)
    relays->loggedOut(user, static_cast<int32_t>(reason));
}

void OnTokenReceived(JexSharedVoidPtr* user, const JexVector<ZelkaUserTokenInfo>* tokens) {
  const ZelkaConnectorLoginCallbacks* relays = g_relays.load();
  if (relays == nullptr || relays->tokensReceived == nullptr) return;
  if (tokens == nullptr)
    relays->tokensReceived(user, nullptr, 0);
  else
    relays->tokensReceived(user, tokens->begin, JexVectorGetSize(tokens));
}

void OnWebProxyCredentialsRequest(JexSharedVoidPtr* user, const JexString* address) {
  const ZelkaConnectorLoginCallbacks* relays = g_relays.load();
  if (relays != nullptr && relays->webProxyRequest != nullptr)
    relays->webProxyRequest(user, address);
}

const ZelkaUserLoginCallbacks kUserCallbacks = {
    .onLoginComplete = &OnLoginComplete,
    .onLoggedOut = &OnLoggedOut,
    .onTokenReceived = &OnTokenReceived,
    .onWebProxyCredentialsRequest = &OnWebProxyCredentialsRequest};

// The endpoint's families. Its energy callbacks have the connector's relay
// form; its remote-device callbacks carry more (user, call, room), so the
// connector's relays (one set per kind in the process) are kept here and
// reached through the endpoint's form.
ZelkaEndpoint* PeerEndpointOf(const JexSharedVoidPtr* handle) {
  return ZelkaEndpointGet(handle, kApi);
}

// Remote camera frames: a registration listens to the camera's frames and
// shows it at the size and rate asked for; each frame goes to the
// connector's relay with the endpoint and the camera. The application holds
// remote cameras and microphones by their typed handles, which carry no
// type of their own, so only a camera the endpoint lists (reported and not
// removed) is taken as one, and it is held while it is used: a camera gone
// without the connector hearing of it is never taken for another object at
// its address. The endpoint of each listened camera is kept weakly, with
// the relay (one in the process).
struct CameraFrames {
  std::mutex lock;
  std::map<const void*, JexWeakVoidPtr> endpoints;  // by camera object
  std::atomic<ZelkaConnectorRemoteFrameRelay> relay{nullptr};
};
CameraFrames g_cameraFrames;

void ForgetCamera(const void* camera);
void DropCameraRequest(const void* camera);

struct RemoteRelays {
  std::atomic<ZelkaConnectorRemoteDeviceRelay> added{nullptr};
  std::atomic<ZelkaConnectorRemoteDeviceRelay> removed{nullptr};
  std::atomic<ZelkaConnectorRemoteDeviceStateRelay> updated{nullptr};
};
RemoteRelays g_remote[2];  // camera, microphone

template <int kKind>
ZelkaEndpointRemoteCallbacks RemoteCallbacks() {
  ZelkaEndpointRemoteCallbacks c = {};
  c.onAdded = [](const JexSharedVoidPtr* e, const JexSharedVoidPtr* device, const JexSharedVoidPtr*,
                 const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                 const JexSharedVoidPtr* participant) {
    if (auto f = g_remote[kKind].added.load()) f(e, device, participant);
  };
  c.onRemoved = [](const JexSharedVoidPtr* e, const JexSharedVoidPtr* device,
                   const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                   const JexSharedVoidPtr* participant) {
    if (auto f = g_remote[kKind].removed.load()) f(e, device, participant);
    if (kKind == 0) ForgetCamera(device->object);
  };
  c.onStateUpdated = [](const JexSharedVoidPtr* e, const JexSharedVoidPtr* device,
                        const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                        const JexSharedVoidPtr* participant, int32_t state) {
    if (auto f = g_remote[kKind].updated.load()) f(e, device, participant, state);
  };
  return c;
}

// kKind 0 is the camera family, 1 the microphone family.
template <int kKind>
bool RegisterRemoteRelays(const JexSharedVoidPtr* endpoint, ZelkaConnectorRemoteDeviceRelay added,
                          ZelkaConnectorRemoteDeviceRelay removed,
                          ZelkaConnectorRemoteDeviceStateRelay updated) {
  ZelkaEndpoint* e = PeerEndpointOf(endpoint);
  if (e == nullptr) return false;
  g_remote[kKind].added.store(added);
  g_remote[kKind].removed.store(removed);
  g_remote[kKind].updated.store(updated);
  static const ZelkaEndpointRemoteCallbacks kCallbacks = RemoteCallbacks<kKind>();
  return kKind == 0 ? ZelkaEndpointRegisterRemoteCameraEventListener(e, &kCallbacks)
                    : ZelkaEndpointRegisterRemoteMicrophoneEventListener(e, &kCallbacks);
}

void FillEndpointRows(ZelkaConnectorPeerOps* ops) {
  ops->endpointRegisterLocalMicrophoneEnergyListener = [](const JexSharedVoidPtr* endpoint,
                                                          ZelkaConnectorLocalEnergyRelay energy) {
    ZelkaEndpoint* e = PeerEndpointOf(endpoint);
    return e != nullptr && ZelkaEndpointRegisterLocalMicrophoneEnergyListener(e, energy);
  };
  ops->endpointUnregisterLocalMicrophoneEnergyListener = [](const JexSharedVoidPtr* endpoint) {
    ZelkaEndpoint* e = PeerEndpointOf(endpoint);
    return e != nullptr && ZelkaEndpointUnregisterLocalMicrophoneEnergyListener(e);
  };
  ops->endpointRegisterRemoteMicrophoneEnergyListener = [](const JexSharedVoidPtr* endpoint,
                                                           ZelkaConnectorRemoteEnergyRelay energy) {
    ZelkaEndpoint* e = PeerEndpointOf(endpoint);
    return e != nullptr && ZelkaEndpointRegisterRemoteMicrophoneEnergyListener(e, energy);
  };
  ops->endpointUnregisterRemoteMicrophoneEnergyListener = [](const JexSharedVoidPtr* endpoint) {
    ZelkaEndpoint* e = PeerEndpointOf(endpoint);
    return e != nullptr && ZelkaEndpointUnregisterRemoteMicrophoneEnergyListener(e);
  };
  ops->endpointRegisterRemoteCameraEventListener = &RegisterRemoteRelays<0>;
  ops->endpointUnregisterRemoteCameraEventListener = [](const JexSharedVoidPtr* endpoint) {
    ZelkaEndpoint* e = PeerEndpointOf(endpoint);
    return e != nullptr && ZelkaEndpointUnregisterRemoteCameraEventListener(e);
  };
  ops->endpointRegisterRemoteMicrophoneEventListener = &RegisterRemoteRelays<1>;
  ops->endpointUnregisterRemoteMicrophoneEventListener = [](const JexSharedVoidPtr* endpoint) {
    ZelkaEndpoint* e = PeerEndpointOf(endpoint);
    return e != nullptr && ZelkaEndpointUnregisterRemoteMicrophoneEventListener(e);
  };
}

// Under the lock.
void ForgetEndpointLocked(const void* camera) {
  auto at = g_cameraFrames.endpoints.find(camera);
  if (at == g_cameraFrames.endpoints.end()) return;
  JexWeakVoidPtrDestruct(&at->second);
  g_cameraFrames.endpoints.erase(at);
}

void ForgetEndpoint(const void* camera) {
  std::lock_guard<std::mutex> hold(g_cameraFrames.lock);
  ForgetEndpointLocked(camera);
}

void ForgetCamera(const void* camera) {
  ForgetEndpoint(camera);
  DropCameraRequest(camera);
}

void OnCameraFrame(const JexSharedVoidPtr* camera, const JexSharedVoidPtr* participant,
                   const JexSharedVoidPtr* frame, void*) {
  JexSharedVoidPtr endpoint;
  JexSharedVoidPtrConstructDefault(&endpoint);
  {
    std::lock_guard<std::mutex> hold(g_cameraFrames.lock);
    auto at = g_cameraFrames.endpoints.find(camera->object);
    if (at != g_cameraFrames.endpoints.end())
      JexSharedVoidPtrConstructFromWeakPtr(&endpoint, &at->second);
  }
  ZelkaConnectorRemoteFrameRelay relay = g_cameraFrames.relay.load();
  if (endpoint.object != nullptr && relay != nullptr) relay(&endpoint, camera, participant, frame);
  JexSharedVoidPtrDestruct(&endpoint);
}

// The camera behind a handle the application gave, when the endpoint lists
// it; held in held (released by the caller) while it is used.
ZelkaRemoteCamera* KnownCamera(const JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* handle,
                               JexSharedVoidPtr* held) {
  ZelkaEndpoint* e = PeerEndpointOf(endpoint);
  JexSharedVoidPtrConstructDefault(held);
  if (e == nullptr || handle == nullptr || handle->object == nullptr) return nullptr;
  if (!ZelkaEndpointFindRemoteDevice_(e, ZELKA_ENDPOINTREMOTE_Camera, handle->object, held))
    return nullptr;
  return static_cast<ZelkaRemoteCamera*>(held->object);
}

bool RegisterCameraFrames(const JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* camera,
                          ZelkaConnectorRemoteFrameRelay relay, uint32_t width, uint32_t height,
                          int64_t frameInterval) {
  JexSharedVoidPtr held;
  ZelkaRemoteCamera* c = KnownCamera(endpoint, camera, &held);
  if (c == nullptr) return false;
  g_cameraFrames.relay.store(relay);
  {
    std::lock_guard<std::mutex> hold(g_cameraFrames.lock);
    auto [at, added] = g_cameraFrames.endpoints.try_emplace(c);
    if (!added) JexWeakVoidPtrDestruct(&at->second);
    JexWeakVoidPtrConstructFromShared(&at->second, endpoint);
  }
  ZelkaRemoteCameraRegisterFrameEventListener(c, &OnCameraFrame, nullptr);
  bool ok = ZelkaRemoteCameraRequestVideo(c, width, height, frameInterval, nullptr, nullptr);
  if (!ok) {
    ZelkaRemoteCameraRegisterFrameEventListener(c, nullptr, nullptr);
    ForgetEndpoint(c);
  }
  JexSharedVoidPtrDestruct(&held);
  return ok;
}

bool UnregisterCameraFrames(const JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* camera) {
  JexSharedVoidPtr held;
  ZelkaRemoteCamera* c = KnownCamera(endpoint, camera, &held);
  if (c == nullptr) {
    // Removed meanwhile: nothing left to stop, only the entry to drop.
    if (camera != nullptr && camera->object != nullptr) ForgetEndpoint(camera->object);
    return false;
  }
  ZelkaRemoteCameraRegisterFrameEventListener(c, nullptr, nullptr);
  ZelkaRemoteCameraHide_(c);
  ForgetEndpoint(c);
  JexSharedVoidPtrDestruct(&held);
  return true;
}

// Remote video requests: the endpoint that asked, kept weakly by source
// object from the request until the first frame or the stop, with the
// connector's relay (one in the process per kind).
struct VideoRequests {
  std::mutex lock;
  std::map<const void*, JexWeakVoidPtr> endpoints;
  std::atomic<ZelkaConnectorRemoteVideoRelay> relay{nullptr};
};
VideoRequests g_videoRequests[2];  // cameras, window shares

void DropRequestLocked(VideoRequests* r, const void* source) {
  auto at = r->endpoints.find(source);
  if (at == r->endpoints.end()) return;
  JexWeakVoidPtrDestruct(&at->second);
  r->endpoints.erase(at);
}

void KeepRequest(VideoRequests* r, const void* source, const JexSharedVoidPtr* endpoint) {
  std::lock_guard<std::mutex> hold(r->lock);
  DropRequestLocked(r, source);
  JexWeakVoidPtrConstructFromShared(&r->endpoints[source], endpoint);
}

void DropRequest(VideoRequests* r, const void* source) {
  std::lock_guard<std::mutex> hold(r->lock);
  DropRequestLocked(r, source);
}

void DropCameraRequest(const void* camera) { DropRequest(&g_videoRequests[0], camera); }

// The source's first frame: the endpoint that asked hears of it once.
template <int kKind>
void OnVideoRequested(const JexSharedVoidPtr* source, void*) {
  VideoRequests* r = &g_videoRequests[kKind];
  JexSharedVoidPtr endpoint;
  JexSharedVoidPtrConstructDefault(&endpoint);
  {
    std::lock_guard<std::mutex> hold(r->lock);
    auto at = r->endpoints.find(source->object);
    if (at != r->endpoints.end()) JexSharedVoidPtrConstructFromWeakPtr(&endpoint, &at->second);
    DropRequestLocked(r, source->object);
  }
  ZelkaConnectorRemoteVideoRelay relay = r->relay.load();
  if (endpoint.object != nullptr && relay != nullptr) relay(&endpoint, source);
  JexSharedVoidPtrDestruct(&endpoint);
}

// Views other than custom ones show remote video the endpoint chooses
// itself: a request then is refused (logged by the type check).
template <int kKind, typename Source, typename Complete>
bool RequestPeerVideo(const JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* handle,
                      Source* source, uint32_t width, uint32_t height, int64_t frameInterval,
                      ZelkaConnectorRemoteVideoRelay relay,
                      bool (*request)(Source*, uint32_t, uint32_t, int64_t, Complete, void*)) {
  ZelkaEndpoint* e = PeerEndpointOf(endpoint);
  if (e == nullptr || source == nullptr) return false;
  if (!ZelkaEndpointIsRendererTypeAllowed(e, ZELKA_ENDPOINTRENDERERTYPE_Custom)) return false;
  const bool asking = width != 0 && height != 0 && frameInterval != 0;
  VideoRequests* r = &g_videoRequests[kKind];
  if (asking) {
    r->relay.store(relay);
    KeepRequest(r, handle->object, endpoint);
  }
  const bool ok = request(source, width, height, frameInterval, &OnVideoRequested<kKind>, nullptr);
  if (!ok || !asking) DropRequest(r, handle->object);
  return ok;
}

// The source must be one the endpoint lists (reported, not removed); it is
// held for the length of the request.
template <int kKind, typename Source, typename Complete>
bool RequestListedVideo(const JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* handle,
                        int32_t listKind, const char* what, uint32_t width, uint32_t height,
                        int64_t frameInterval, ZelkaConnectorRemoteVideoRelay relay,
                        bool (*request)(Source*, uint32_t, uint32_t, int64_t, Complete, void*)) {
  ZelkaEndpoint* e = PeerEndpointOf(endpoint);
  if (e == nullptr) return false;
  const void* object = handle != nullptr ? handle->object : nullptr;
  JexSharedVoidPtr listed;
  if (!ZelkaEndpointFindRemoteDevice_(e, listKind, object, &listed)) {
    JEX_LOG_WARNING(ZelkaConnectorGetLogCategory(), "There is no such remote %s %p in the conference.",
                    what, object);
    return false;
  }
  const bool ok = RequestPeerVideo<kKind>(endpoint, &listed, static_cast<Source*>(listed.object),
                                          width, height, frameInterval, relay, request);
  JexSharedVoidPtrDestruct(&listed);
  return ok;
}

void FillDeviceRows(ZelkaConnectorPeerOps* ops) {
  // A remote device's id: the address of its object, the same for every
  // copy of its handle (the connector's frame listeners are keyed by it).
  ops->deviceGetId = [](const JexSharedVoidPtr* device) -> const char* {
    thread_local char text[2 * sizeof(void*) + 3];
    if (device == nullptr || device->object == nullptr) return nullptr;
    snprintf(text, sizeof text, "%p", device->object);
    return text;
  };
  ops->endpointRegisterRemoteCameraFrameListener = &RegisterCameraFrames;
  ops->endpointUnregisterRemoteCameraFrameListener = &UnregisterCameraFrames;
}

// The user of a login, with the relays recorded; null when there is none.
ZelkaUser* LoginUser(const JexSharedVoidPtr* handle, const ZelkaConnectorLogin* login,
                     const ZelkaConnectorLoginCallbacks* callbacks) {
  if (login == nullptr || callbacks == nullptr) return nullptr;
  ZelkaUser* u = ZelkaConnectorUserOf_(handle);
  if (u != nullptr) g_relays.store(callbacks);
  return u;
}

ZelkaConnectorPeerOps MakeOps() {
  ZelkaConnectorPeerOps ops = {};
  FillEndpointRows(&ops);
  FillDeviceRows(&ops);
  return ops;
}

}  // namespace

ZelkaUser* ZelkaConnectorUserOf_(const JexSharedVoidPtr* user) {
  return ZelkaUserGet(user, kApi);
}

void ZelkaConnectorUserSetTransports_(const JexSharedVoidPtr* user, bool udp, bool tcp,
                                      bool webProxy) {
  ZelkaUser* u = ZelkaConnectorUserOf_(user);
  if (u == nullptr) return;
  ZelkaUserSetUDPTransport(u, udp);
  ZelkaUserSetTCPTransport(u, tcp);
  ZelkaUserSetWebProxyTransport(u, webProxy);
}

void ZelkaConnectorUserSetCA_(const JexSharedVoidPtr* user, const char* list, const char* file) {
  ZelkaUser* u = ZelkaConnectorUserOf_(user);
  if (u != nullptr) ZelkaUserSetCA(u, list, file, nullptr);
}

void ZelkaConnectorUserSetWebProxyAddressCredentials_(const JexSharedVoidPtr* user,
                                                      const char* address, const char* name,
                                                      const char* password) {
  ZelkaUser* u = ZelkaConnectorUserOf_(user);
  if (u != nullptr) ZelkaUserSetWebProxyAddressCredentials(u, address, name, password);
}

void ZelkaConnectorUserSetWebProxyTransportAddress_(const JexSharedVoidPtr* user,
                                                    const char* address, uint32_t port) {
  ZelkaUser* u = ZelkaConnectorUserOf_(user);
  if (u != nullptr) ZelkaUserSetWebProxyTransportAddress(u, address, port);
}

bool ZelkaConnectorUserLoginWithTenantToken_(const JexSharedVoidPtr* user, const char* token,
                                             const ZelkaConnectorLogin* login,
                                             const ZelkaConnectorLoginCallbacks* callbacks) {
  ZelkaUser* u = LoginUser(user, login, callbacks);
  return u != nullptr && ZelkaUserLoginWithTenantToken(u, token, login->host, login->port,
                                                       login->scheme, &kUserCallbacks);
}

bool ZelkaConnectorUserLoginAsGuest_(const JexSharedVoidPtr* user, const char* displayName,
                                     const char* roomKey, const ZelkaConnectorLogin* login,
                                     const ZelkaConnectorLoginCallbacks* callbacks) {
  ZelkaUser* u = LoginUser(user, login, callbacks);
  return u != nullptr && ZelkaUserLoginAsGuest(u, displayName, roomKey, login->host, login->port,
                                               login->scheme, &kUserCallbacks);
}

bool ZelkaConnectorUserLoginWithAccessToken_(const JexSharedVoidPtr* user, const char* accessToken,
                                             const ZelkaConnectorLogin* login,
                                             const ZelkaConnectorLoginCallbacks* callbacks) {
  ZelkaUser* u = LoginUser(user, login, callbacks);
  return u != nullptr && ZelkaUserLoginWithAccessToken(u, accessToken, login->host, login->port,
                                                       login->scheme, &kUserCallbacks);
}

bool ZelkaConnectorUserLogin_(const JexSharedVoidPtr* user, const char* name, const char* password,
                              const ZelkaConnectorLogin* login,
                              const ZelkaConnectorLoginCallbacks* callbacks) {
  ZelkaUser* u = LoginUser(user, login, callbacks);
  return u != nullptr && ZelkaUserLogin(u, name, password, login->host, login->port, login->scheme,
                                        &kUserCallbacks);
}

const ZelkaConnectorPeerOps* ZelkaConnectorGetPeerOps_() {
  static const ZelkaConnectorPeerOps kOps = MakeOps();
  return &kOps;
}

bool ZelkaConnectorEndpointRequestVideoForRemoteCamera_(const JexSharedVoidPtr* endpoint,
                                                        const JexSharedVoidPtr* camera,
                                                        uint32_t width, uint32_t height,
                                                        int64_t frameInterval,
                                                        ZelkaConnectorRemoteVideoRelay relay) {
  return RequestListedVideo<0>(endpoint, camera, ZELKA_ENDPOINTREMOTE_Camera, "camera", width,
                               height, frameInterval, relay, &ZelkaRemoteCameraRequestVideo);
}

bool ZelkaConnectorEndpointRequestVideoForRemoteWindowShare_(
    const JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* windowShare, uint32_t width,
    uint32_t height, int64_t frameInterval, ZelkaConnectorRemoteVideoRelay relay) {
  return RequestListedVideo<1>(endpoint, windowShare, ZELKA_ENDPOINTREMOTE_WindowShare,
                               "window share", width, height, frameInterval, relay,
                               &ZelkaRemoteWindowShareRequestVideo);
}

bool ZelkaUserSearchUsersForConnector(const JexSharedVoidPtr* user, const char* searchText,
                                      uint32_t start, uint32_t max,
                                      ZelkaConnectorUserSearchResults result) {
  ZelkaUser* u = ZelkaConnectorUserOf_(user);
  // Values beyond the user's own limits are refused there; clamp only so
  // that they stay beyond them as signed numbers.
  int32_t first = start > (uint32_t)INT32_MAX ? INT32_MAX : (int32_t)start;
  int32_t count = max > (uint32_t)INT32_MAX ? INT32_MAX : (int32_t)max;
  return u != nullptr && ZelkaUserSearchUsersPaged_(u, searchText, first, count, result);
}
