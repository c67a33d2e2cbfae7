// The connector object: construction, destruction, states and their
// guards, and the two teardowns (Terminate and Disable).
#include "jex/zelkaclient/connector/zelkaconnector.h"

#include <mutex>


#include "jex/os/jexmemory.h"
#include "jex/os/jexthread.h"
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/connector/zelkaconnectorsandbox.h"
#include "jex/zelkaclient/connector/zelkaroomconnector.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/core/zelkatransport.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/user/zelkauser.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"

namespace {

std::atomic<const ZelkaConnectorPeerOps*> g_ops{nullptr};
std::atomic<JexTimerManager*> g_timerManager{nullptr};
std::atomic<JexAllocator*> g_allocator{nullptr};
std::atomic<int32_t> g_failingStep{0};

const char kDefaultLogFilter[] =
    "warning info@ZelkaClient info@ZelkaConnector info@ZelkaNetworkService "
    "info@JexPortalSession info@JexPortalMembership info@JexResourceManagerUpdates "
    "info@JexResourceManagerPACE info@JexAudioProcessing info@ZelkaPlugin "
    "info@JexWindowCapturer info@JexDesktopCapturer info@JexZelkaWinrtCapturer";

// The table of connectors constructed now: the test's, or the real
// endpoint's and devices' rows.
const ZelkaConnectorPeerOps* InstalledOps() {
  const ZelkaConnectorPeerOps* ops = g_ops.load();
  return ops != nullptr ? ops : ZelkaConnectorGetPeerOps_();
}

void DisconnectTimerFired(JexTimer*, void* data) {
  auto* c = static_cast<ZelkaConnector*>(data);
  // Holds the connector for the length of the forced end; a connector
  // already being destroyed has stopped its timer and is left alone.
  JexSharedVoidPtr self;
  if (!ZelkaApiObjectPromote_(&c->head, &self)) return;
  if (!ZelkaConnectorSignInAgainDue_(c)) ZelkaConnectorDisconnectNow(c);
  ZelkaExecutorReleaseHeld(&self);
}

JexTimerManager* TimerManager() {
  JexTimerManager* manager = g_timerManager.load();
  if (manager != nullptr) return manager;
  return ZelkaTransportGetTimerManager(ZelkaClientGetSharedTransport());
}

// The members in the order of construction; Undo(c, n) takes back the
// first n of them in reverse. The weak self-reference is the handle
// deleter's to drop.
enum Built {
  kBuiltNone = 0,
  kBuiltStrings,
  kBuiltLock,
  kBuiltEndpoint,
  kBuiltTimer,
  kBuiltUser,
  kBuiltListeners,
  kBuiltSandboxPicture,
};

JexString* Strings(ZelkaConnector* c, JexSizeT* count) {
  static_assert(offsetof(ZelkaConnector, roomPin) == offsetof(ZelkaConnector, roomKey) +
                                                         sizeof(JexString),
                "the room texts lie side by side");
  *count = 3;
  return &c->roomKey;
}

void DestructStrings(ZelkaConnector* c) {
  JexSizeT count = 0;
  JexString* first = Strings(c, &count);
  for (JexSizeT i = 0; i < count; ++i) JexStringDestruct(&first[i]);
  JexString* others[] = {&c->host,          &c->resourceId, &c->proxyAddress, &c->proxyUserName,
                         &c->proxyPassword, &c->caList,     &c->caFile,       &c->againHost,
                         &c->againName,     &c->againResource};
  for (JexString* s : others) JexStringDestruct(s);
  ZelkaStringWipeDestruct(&c->againToken);
  ZelkaConnectorDropQueuedConnect_(c);
  ZelkaConnectorClearTokens_(c);
}

void ConstructStrings(ZelkaConnector* c) {
  JexSizeT count = 0;
  JexString* first = Strings(c, &count);
  for (JexSizeT i = 0; i < count; ++i) JexStringConstructDefault(&first[i], c->allocator);
  JexString* others[] = {&c->host,          &c->resourceId, &c->proxyAddress, &c->proxyUserName,
                         &c->proxyPassword, &c->caList,     &c->caFile,       &c->againHost,
                         &c->againToken,    &c->againName,  &c->againResource};
  for (JexString* s : others) JexStringConstructDefault(s, c->allocator);
  c->againState = ZELKA_CONNECTORAGAIN_None;
  c->againAttempt = c->againWait = 0;
  c->againWindowEnd = 0;
  c->againPauseMs = 0;
  c->queuedConnect = nullptr;
  c->unwindDepth = 0;
  c->tokens = nullptr;
  c->tokenCount = c->tokenCapacity = 0;
}

void Undo(ZelkaConnector* c, int built) {
  switch (built) {
    case kBuiltSandboxPicture:
      JexVideoFrameDestruct(&c->sandboxPicture);
      [[fallthrough]];
    case kBuiltListeners:
      ZelkaConnectorListenersDestruct(&c->listeners);
      [[fallthrough]];
    case kBuiltUser:
      ZelkaConnectorSetUserPeerData_(&c->user, nullptr);
      JexSharedVoidPtrDestruct(&c->user);
      [[fallthrough]];
    case kBuiltTimer:
      JexTimerDestruct(&c->disconnectTimer);
      [[fallthrough]];
    case kBuiltEndpoint:
      ZelkaEndpointSetUserData(static_cast<ZelkaEndpoint*>(c->endpoint.object), nullptr);
      JexSharedVoidPtrDestruct(&c->endpoint);
      [[fallthrough]];
    case kBuiltLock:
      JexCriticalSectionDestruct(&c->lock);
      [[fallthrough]];
    case kBuiltStrings:
      DestructStrings(c);
      break;
    default:
      break;
  }
}

// Stops what the endpoint does for the application; the teardown of a
// connector that ended in Ready.
void ReleaseEndpoint(ZelkaConnector* c) {
  auto* endpoint = static_cast<ZelkaEndpoint*>(c->endpoint.object);
  ZelkaEndpointDisable(endpoint);
}

void ClearSlots(ZelkaConnector* c) {
  c->onSuccess = nullptr;
  c->onFailure = nullptr;
  c->onDisconnected = nullptr;
  ZelkaConnectorDropQueuedConnect_(c);
  ZelkaConnectorClearOneShots_(c);
  ZelkaConnectorListenersClearAll_(&c->listeners);
}

void ZelkaConnectorImplDestruct(ZelkaConnector* c) {
  if (!c->head.constructed) return;
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "ZelkaConnectorDestruct");
  JexTimerStop(&c->disconnectTimer);
  ZelkaConnectorTerminate(c);
  JexCriticalSectionEnter(&c->lock);
  if (c->state.load() == ZELKA_CONNECTORSTATE_Ready) {
    ReleaseEndpoint(c);
    ZelkaConnectorSetState(c, ZELKA_CONNECTORSTATE_Idle, __func__);
  }
  ClearSlots(c);
  // The user and the room may outlive the connector: nothing of theirs may
  // lead back to it.
  if (c->room.object != nullptr) ZelkaConnectorSetRoomPeerData_(&c->room, nullptr);
  ZelkaConnectorResetHandle_(&c->room);
  JexCriticalSectionLeave(&c->lock);
  c->head.constructed = 0;
  Undo(c, kBuiltSandboxPicture);
  ZelkaClientUninitialize();
}

bool StateIn(ZelkaConnector* c, const char* caller, bool expected,
             std::initializer_list<int32_t> states) {
  JexCriticalSectionEnter(&c->lock);
  int32_t state = c->state.load();
  bool in = false;
  for (int32_t s : states) in = in || s == state;
  if (in != expected)
    JEX_LOG_WARNING(ZelkaConnectorGetLogCategory(), "[%s] called while in state %s", caller,
                    ZelkaConnectorStateName(state));
  JexCriticalSectionLeave(&c->lock);
  return in;
}

}  // namespace

// ---------------------------------------------------------------------------

JexLogCategory ZelkaConnectorGetLogCategory(void) {
  return JexLogRegisterCategory("ZelkaConnector", "Client Connector library");
}

bool ZelkaConnectorModuleInitialize(void) {
  return ZelkaConnectorGetLogCategory() != JEX_LOGCATEGORY_INVALID;
}
void ZelkaConnectorModuleUninitialize(void) {}

void ZelkaConnectorSetPeerOps(const ZelkaConnectorPeerOps* ops) { g_ops.store(ops); }
void ZelkaConnectorSetTimerManager_(JexTimerManager* manager) { g_timerManager.store(manager); }
void ZelkaConnectorSetAllocator_(JexAllocator* allocator) { g_allocator.store(allocator); }
void ZelkaConnectorSetFailingStep_(int32_t step) { g_failingStep.store(step); }

#define STATE_NAME(name) "ZELKA_CONNECTORSTATE_" #name

const char* ZelkaConnectorStateName(int32_t state) {
  static const char* const kNames[] = {
      STATE_NAME(Idle),
      STATE_NAME(Ready),
      STATE_NAME(EstablishingConnection),
      STATE_NAME(FindingResource),
      STATE_NAME(ConnectingToResource),
      STATE_NAME(EnablingMedia),
      STATE_NAME(Connected),
      STATE_NAME(Disconnecting),
      STATE_NAME(Disabling),
      STATE_NAME(Dead),
  };
  if (state < 0 || state > ZELKA_CONNECTORSTATE_Dead) return "Unknown state";
  return kNames[state];
}

ZelkaConnector* ZelkaConnectorGet(const JexSharedVoidPtr* handle, const char* api) {
  return static_cast<ZelkaConnector*>(ZelkaApiHandleObject_(
      handle, &zelkaapi::ObjectDeleter_<ZelkaConnector, &ZelkaConnectorImplDestruct>, api,
      "connector"));
}

uint64_t ZelkaConnectorGetUserDataWord(ZelkaConnector* c) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(c->head.userData));
}

const char* ZelkaConnectorGetVersion(void) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called", __func__);
  return ZelkaClientGetVersion();
}

const char* ZelkaConnectorGetVersionWithoutBuildNumber(void) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called", __func__);
  return ZelkaClientGetVersionWithoutBuildNumber();
}

bool ZelkaConnectorInitialize(const char* logFileName) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called", __func__);
  return ZelkaClientInitialize(logFileName);
}

void ZelkaConnectorUninitialize(void) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called", __func__);
  ZelkaClientUninitialize();
}

JexSharedVoidPtr* ZelkaConnectorConstruct(JexSharedVoidPtr* handle, void* viewId,
                                          int32_t viewStyle, uint32_t remoteParticipants,
                                          const char* logFilter, uint64_t userData) {
  JexSharedVoidPtrConstructDefault(handle);
  if (viewStyle == 2 || viewStyle == 3) {
    JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(),
                  "Invalid params, requested view style is not supported, style : %s",
                  viewStyle == 2 ? "NGR-Grid" : "NGR-Speaker");
    return nullptr;
  }
  const ZelkaConnectorPeerOps* ops = InstalledOps();
  if (logFilter == nullptr || logFilter[0] == '\0') logFilter = kDefaultLogFilter;
  if (!ZelkaClientInitialize(nullptr)) return nullptr;
  JexAllocator* allocator = g_allocator.load();
  if (allocator == nullptr) allocator = JexMemoryGetAllocator();

  auto after = [&](ZelkaConnector* c, JexSharedVoidPtr* self) {
    ZelkaApiObjectStoreSelf_(&c->head, self);
    c->allocator = allocator;
    c->ops = ops;
    c->head.userData = reinterpret_cast<void*>(static_cast<uintptr_t>(userData));
    JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "set stable state from: %s to : %s", "Idle",
                 ZelkaConnectorStateName(ZELKA_CONNECTORSTATE_Idle));
    c->state.store(ZELKA_CONNECTORSTATE_Idle);
    c->transientState = ZELKA_CONNECTORSTATE_Idle;
    int32_t endpointStyle = viewStyle == 0 ? 0 : 1;
    int built = kBuiltNone;
    int32_t failAt = g_failingStep.load();
    auto fail = [&](const char* what) {
      JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "Failed to build the connector's %s", what);
      Undo(c, built);
      return false;
    };
    ConstructStrings(c);
    built = kBuiltStrings;
    if (failAt == 1 || JexCriticalSectionConstruct(&c->lock) == nullptr) return fail("lock");
    built = kBuiltLock;
    if (failAt == 2 || ZelkaEndpointConstruct(&c->endpoint, viewId, endpointStyle,
                                              remoteParticipants, logFilter, allocator) == nullptr)
      return fail("endpoint");
    built = kBuiltEndpoint;
    if (failAt == 3 ||
        JexTimerConstruct(&c->disconnectTimer, &DisconnectTimerFired, c, TimerManager()) == nullptr)
      return fail("disconnect timer");
    built = kBuiltTimer;
    if (failAt == 4 || ZelkaUserConstruct(&c->user, &c->endpoint, allocator) == nullptr ||
        c->user.object == nullptr)
      return fail("user");
    built = kBuiltUser;
    if (failAt == 5 || !ZelkaConnectorListenersConstruct(&c->listeners, allocator))
      return fail("listeners");
    built = kBuiltListeners;
    if (failAt == 6 || ZelkaSandboxPictureConstructFrame(&c->sandboxPicture, allocator) == nullptr)
      return fail("sandbox picture");
    built = kBuiltSandboxPicture;
    JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "viewId:%p participants:%u", viewId,
                 (unsigned)remoteParticipants);
    ZelkaEndpointSetUserData(static_cast<ZelkaEndpoint*>(c->endpoint.object), &c->head.weakSelf);
    // Device detection starts with a view; the device modules own it.
    c->proxyAutomatic = true;
    c->udpTransport = true;
    c->tcpTransport = true;
    c->webProxyTransport = true;
    c->logLevels[0] = 0;
    c->logLevels[1] = 0;
    c->logLevels[2] = 2;
    c->logLevels[3] = 2;
    ZelkaConnectorSetState(c, ZELKA_CONNECTORSTATE_Ready, "ZelkaConnectorConstruct");
    c->transientState = ZELKA_CONNECTORSTATE_Ready;
    c->head.constructed = 1;
    return true;
  };
  if (zelkaapi::ObjectConstruct<ZelkaConnector, &ZelkaConnectorImplDestruct>(handle, allocator, after) ==
      nullptr) {
    JexSharedVoidPtrConstructDefault(handle);
    ZelkaClientUninitialize();
    return nullptr;
  }
  return handle;
}

int32_t ZelkaConnectorGetState(ZelkaConnector* connector) { return connector->state.load(); }

void ZelkaConnectorSetState(ZelkaConnector* c, int32_t state, const char* caller) {
  JexCriticalSectionEnter(&c->lock);
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(),
               "[%s] *** called to set stable state from: %s to : %s", caller,
               ZelkaConnectorStateName(c->state.load()), ZelkaConnectorStateName(state));
  c->state.store(state);
  JexCriticalSectionLeave(&c->lock);
}

void ZelkaConnectorSetTransientState(ZelkaConnector* c, int32_t state, const char* caller) {
  JexCriticalSectionEnter(&c->lock);
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(),
               "[%s] *** called to set transient state from: %s to : %s", caller,
               ZelkaConnectorStateName(c->transientState), ZelkaConnectorStateName(state));
  c->transientState = state;
  JexCriticalSectionLeave(&c->lock);
}

bool ZelkaConnectorInReadyState(ZelkaConnector* c, const char* caller) {
  return StateIn(c, caller, true, {ZELKA_CONNECTORSTATE_Ready});
}

bool ZelkaConnectorInConnectedState(ZelkaConnector* c, const char* caller) {
  return StateIn(c, caller, true, {ZELKA_CONNECTORSTATE_Connected});
}

bool ZelkaConnectorInDeadOrDisablingState(ZelkaConnector* c, const char* caller) {
  return StateIn(c, caller, false,
                 {ZELKA_CONNECTORSTATE_Idle, ZELKA_CONNECTORSTATE_Disabling,
                  ZELKA_CONNECTORSTATE_Dead});
}

bool ZelkaConnectorInDeadOrDisconnectingState(ZelkaConnector* c, const char* caller) {
  return StateIn(c, caller, false,
                 {ZELKA_CONNECTORSTATE_Idle, ZELKA_CONNECTORSTATE_Disconnecting,
                  ZELKA_CONNECTORSTATE_Disabling, ZELKA_CONNECTORSTATE_Dead});
}

void ZelkaConnectorClearOneShots_(ZelkaConnector* c) {
  for (auto& slot : c->oneShot) slot.store(nullptr);
}

bool ZelkaConnectorClaimOneShot_(ZelkaConnector* c, int32_t slot, void* callback,
                                 const char* busy) {
  void* expected = nullptr;
  if (c->oneShot[slot].compare_exchange_strong(expected, callback)) return true;
  JEX_LOG_WARNING(ZelkaConnectorGetLogCategory(), "%s", busy);
  return false;
}

void ZelkaConnectorReleaseOneShot_(ZelkaConnector* c, int32_t slot, void* callback) {
  c->oneShot[slot].compare_exchange_strong(callback, nullptr);
}

bool ZelkaConnectorTerminate(ZelkaConnector* c) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s", __func__);
  JexCriticalSectionEnter(&c->lock);
  if (c->terminateGuard) {
    JexCriticalSectionLeave(&c->lock);
    return false;
  }
  c->terminateGuard = 1;
  bool result = false;
  switch (c->transientState) {
    case ZELKA_CONNECTORSTATE_Connected:
      ZelkaConnectorSetTransientState(c, ZELKA_CONNECTORSTATE_EnablingMedia, __func__);
      [[fallthrough]];
    case ZELKA_CONNECTORSTATE_EnablingMedia:
      if (c->room.object != nullptr) ZelkaRoomDisableMedia(&c->room);
      ZelkaConnectorSetTransientState(c, ZELKA_CONNECTORSTATE_ConnectingToResource, __func__);
      [[fallthrough]];
    case ZELKA_CONNECTORSTATE_ConnectingToResource:
      if (c->room.object != nullptr) {
        ZelkaConnectorRoomUnregisterListeners_(&c->room);
        JexCriticalSectionLeave(&c->lock);
        ZelkaConnectorRoomTerminate_(&c->room);
        JexCriticalSectionEnter(&c->lock);
        ZelkaConnectorSetRoomPeerData_(&c->room, nullptr);
        ZelkaConnectorResetHandle_(&c->room);
      }
      [[fallthrough]];
    case ZELKA_CONNECTORSTATE_FindingResource:
      ZelkaConnectorSetTransientState(c, ZELKA_CONNECTORSTATE_EstablishingConnection, __func__);
      ZelkaUserLogout(&c->user);
      [[fallthrough]];
    case ZELKA_CONNECTORSTATE_EstablishingConnection:
      ZelkaConnectorSetTransientState(c, ZELKA_CONNECTORSTATE_Ready, __func__);
      ZelkaConnectorSetState(c, ZELKA_CONNECTORSTATE_Ready, __func__);
      JexStringClear(&c->resourceId);
      ZelkaConnectorSetUserPeerData_(&c->user, nullptr);
      result = true;
      break;
    default:
      break;
  }
  c->terminateGuard = 0;
  c->disconnectGuard = 0;
  JexCriticalSectionLeave(&c->lock);
  return result;
}

bool ZelkaConnectorDisable(ZelkaConnector* c) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called", __func__);
  if (ZelkaConnectorInDeadOrDisconnectingState(c, __func__)) return false;
  JexCriticalSectionEnter(&c->lock);
  ZelkaConnectorSetTransientState(c, c->state.load(), __func__);
  ZelkaConnectorSetState(c, ZELKA_CONNECTORSTATE_Disabling, __func__);
  JexCriticalSectionLeave(&c->lock);
  JexTimerStop(&c->disconnectTimer);
  ZelkaConnectorTerminate(c);
  JexCriticalSectionEnter(&c->lock);
  if (c->transientState == ZELKA_CONNECTORSTATE_Ready) ReleaseEndpoint(c);
  ZelkaConnectorSetState(c, ZELKA_CONNECTORSTATE_Dead, __func__);
  ClearSlots(c);
  JexCriticalSectionLeave(&c->lock);
  // Gives framework threads that were about to call the application time to
  // see the cleared slots.
  JexThreadSleep(100 * 1000 * 1000);
  return true;
}

namespace {

// Orders the peers' data words against the connector's free
// (ZelkaConnectorSetUserPeerData_). Lives as long as the process.
std::mutex& PeerDataLock() {
  static std::mutex* const lock = new std::mutex;
  return *lock;
}

// The user's data word; nothing (logged) for a handle that is no user.
void UserSetData(const JexSharedVoidPtr* user, void* data) {
  ZelkaUser* u = ZelkaConnectorUserOf_(user);
  if (u != nullptr) ZelkaUserSetUserData_(u, data);
}

void* UserGetData(const JexSharedVoidPtr* user) {
  ZelkaUser* u = ZelkaConnectorUserOf_(user);
  return u != nullptr ? ZelkaUserGetUserData_(u) : nullptr;
}

// The connector a peer's data word leads to, promoted under the data lock.
// Empty out: 0 when the word is clear, -1 when the connector is going.
int PromotePeerData(JexSharedVoidPtr* out, const JexSharedVoidPtr* peer,
                    void* (*get)(const JexSharedVoidPtr*)) {
  std::lock_guard<std::mutex> hold(PeerDataLock());
  void* data = get != nullptr && peer != nullptr ? get(peer) : nullptr;
  if (data == nullptr) return 0;
  if (JexSharedVoidPtrConstructFromWeakPtr(out, static_cast<const JexWeakVoidPtr*>(data)) !=
          nullptr &&
      out->object != nullptr)
    return 1;
  JexSharedVoidPtrConstructDefault(out);
  return -1;
}

}  // namespace

void ZelkaConnectorSetUserPeerData_(const JexSharedVoidPtr* user, void* data) {
  std::lock_guard<std::mutex> hold(PeerDataLock());
  UserSetData(user, data);
}

void ZelkaConnectorSetRoomPeerData_(const JexSharedVoidPtr* room, void* data) {
  std::lock_guard<std::mutex> hold(PeerDataLock());
  ZelkaRoomSetUserData(room, data);
}

bool ZelkaConnectorConstructFromHandleFromUser(JexSharedVoidPtr* out,
                                               const JexSharedVoidPtr* user) {
  JexSharedVoidPtrConstructDefault(out);
  int found = PromotePeerData(out, user, &UserGetData);
  if (found > 0) return true;
  JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(),
                found == 0 ? "Invalid connector handle." : "Failed to construct from handle.");
  return false;
}

bool ZelkaConnectorConstructFromHandleFromRoom(JexSharedVoidPtr* out,
                                               const JexSharedVoidPtr* room) {
  JexSharedVoidPtrConstructDefault(out);
  return PromotePeerData(out, room, &ZelkaRoomGetUserData) > 0;
}

#undef STATE_NAME
