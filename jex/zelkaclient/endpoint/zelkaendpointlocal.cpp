// The local device families of the endpoint.
#include "jex/zelkaclient/endpoint/zelkaendpointlocal.h"

#include <atomic>

#include "jex/os/jexlog.h"
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/core/zelkaclientcategories.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"

namespace {

std::atomic<const ZelkaEndpointDetectionOps*> g_ops{nullptr};

bool Start(ZelkaEndpoint* e, int32_t kind) {
  const ZelkaEndpointDetectionOps* ops = g_ops.load();
  return ops != nullptr && ops->start != nullptr && ops->start(e, kind);
}
void Stop(ZelkaEndpoint* e, int32_t kind) {
  const ZelkaEndpointDetectionOps* ops = g_ops.load();
  if (ops != nullptr && ops->stop != nullptr) ops->stop(e, kind);
}

// The messages of a refused registration.
const char* const kRefused[ZELKA_ENDPOINTLOCAL_COUNT] = {
    "Local camera event listener failed", nullptr,
    "Registering local monitor event listener failed",
    "Registering local window share event listener failed",
    "Registering local speaker event listener failed"};

struct Replay {
  const ZelkaEndpointLocalCallbacks* callbacks;
  const JexSharedVoidPtr* self;
  ZelkaListenerFamily<ZelkaEndpointLocalCallbacks>* family;
};

bool SameCallbacks(const ZelkaEndpointLocalCallbacks& a, const ZelkaEndpointLocalCallbacks& b) {
  return a.onAdded == b.onAdded && a.onRemoved == b.onRemoved && a.onSelected == b.onSelected &&
         a.onStateUpdated == b.onStateUpdated;
}

// Whether the replayed callbacks are still the family's: a callback of the
// replay may unregister the family or register others, and then hears
// nothing more of it.
bool StillRegistered(const Replay* r) {
  bool same = false;
  ZelkaListenerFamilyRelay(r->family, [&](const ZelkaEndpointLocalCallbacks& c) {
    same = SameCallbacks(c, *r->callbacks);
  });
  return same;
}

void ReplayOne(const JexSharedVoidPtr* device, bool selected, int32_t state, void* context) {
  auto* r = static_cast<Replay*>(context);
  if (!StillRegistered(r)) return;
  if (r->callbacks->onAdded != nullptr) zelkaapi::CallApp(r->callbacks->onAdded, r->self, device);
  if (selected && r->callbacks->onSelected != nullptr && StillRegistered(r))
    zelkaapi::CallApp(r->callbacks->onSelected, r->self, device);
  if (state >= 0 && r->callbacks->onStateUpdated != nullptr && StillRegistered(r))
    zelkaapi::CallApp(r->callbacks->onStateUpdated, r->self, device, state);
}

bool ValidKind(int32_t kind) { return kind >= 0 && kind < ZELKA_ENDPOINTLOCAL_COUNT; }

}  // namespace

void ZelkaEndpointSetDetectionOps(const ZelkaEndpointDetectionOps* ops) { g_ops = ops; }

bool ZelkaEndpointLocalDevicesBuild(ZelkaEndpoint* e) {
  for (auto& family : e->localDevices.families) ZelkaListenerFamilyConstruct(&family, e->allocator);
  return true;
}

void ZelkaEndpointLocalDevicesUndo(ZelkaEndpoint* e) {
  for (auto& family : e->localDevices.families) {
    ZelkaListenerFamilyStore<ZelkaEndpointLocalCallbacks>(&family, nullptr);
    ZelkaListenerFamilyDestruct(&family);
  }
}

bool ZelkaEndpointRegisterLocalDeviceListener_(ZelkaEndpoint* e, int32_t kind,
                                               const ZelkaEndpointLocalCallbacks* callbacks) {
  if (!ValidKind(kind)) return false;
  bool running;
  if (kind == ZELKA_ENDPOINTLOCAL_Microphone || kind == ZELKA_ENDPOINTLOCAL_Speaker) {
    // Speakers and microphones are detected together.
    bool speakers = Start(e, ZELKA_ENDPOINTLOCAL_Speaker);
    bool microphones = Start(e, ZELKA_ENDPOINTLOCAL_Microphone);
    running = kind == ZELKA_ENDPOINTLOCAL_Microphone || (speakers && microphones);
  } else {
    running = Start(e, kind);
  }
  if (!running) {
    JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(), "%s", kRefused[kind]);
    return false;
  }
  JexSharedVoidPtr self;
  if (!ZelkaApiObjectPromote_(&e->head, &self)) return false;
  ZelkaListenerFamilyStore(&e->localDevices.families[kind], callbacks);
  const ZelkaEndpointDetectionOps* ops = g_ops.load();
  if (callbacks != nullptr && ops != nullptr && ops->forEach != nullptr) {
    // The replay calls the new pointers directly.
    Replay replay = {callbacks, &self, &e->localDevices.families[kind]};
    ops->forEach(e, kind, &ReplayOne, &replay);
  }
  JexSharedVoidPtrDestruct(&self);
  return true;
}

bool ZelkaEndpointUnregisterLocalDeviceListener_(ZelkaEndpoint* e, int32_t kind) {
  if (!ValidKind(kind)) return false;
  if (kind == ZELKA_ENDPOINTLOCAL_Microphone || kind == ZELKA_ENDPOINTLOCAL_Speaker) {
    Stop(e, ZELKA_ENDPOINTLOCAL_Speaker);
    Stop(e, ZELKA_ENDPOINTLOCAL_Microphone);
  } else {
    Stop(e, kind);
  }
  ZelkaListenerFamilyStore<ZelkaEndpointLocalCallbacks>(&e->localDevices.families[kind], nullptr);
  return true;
}

void ZelkaEndpointOnLocalDeviceEvent(ZelkaEndpoint* e, const JexWeakVoidPtr* device, int32_t kind,
                                     int32_t state) {
  if (!ValidKind(kind) || device == nullptr) return;
  JexSharedVoidPtr strong, self;
  if (JexSharedVoidPtrConstructFromWeakPtr(&strong, device) == nullptr) return;  // gone
  if (ZelkaApiObjectPromote_(&e->head, &self)) {
    ZelkaListenerFamilyRelay(&e->localDevices.families[kind],
                             [&](const ZelkaEndpointLocalCallbacks& c) {
                               if (state == ZELKA_DEVICESTATE_Added) {
                                 if (c.onAdded != nullptr)
                                   zelkaapi::CallApp(c.onAdded, &self, &strong);
                               } else if (state == ZELKA_DEVICESTATE_Removed) {
                                 if (c.onRemoved != nullptr)
                                   zelkaapi::CallApp(c.onRemoved, &self, &strong);
                               } else if (c.onStateUpdated != nullptr) {
                                 zelkaapi::CallApp(c.onStateUpdated, &self, &strong, state);
                               }
                             });
    JexSharedVoidPtrDestruct(&self);
  }
  JexSharedVoidPtrDestruct(&strong);
}

void ZelkaEndpointNotifyDeviceState_(const JexSharedVoidPtr* endpoint,
                                     const JexWeakVoidPtr* device, int32_t type, int32_t state) {
  // The device types of the local kinds are the kinds' own numbers.
  static_assert((int)ZELKA_DEVICETYPE_LocalCamera == (int)ZELKA_ENDPOINTLOCAL_Camera &&
                    (int)ZELKA_DEVICETYPE_LocalMicrophone == (int)ZELKA_ENDPOINTLOCAL_Microphone &&
                    (int)ZELKA_DEVICETYPE_LocalMonitor == (int)ZELKA_ENDPOINTLOCAL_Monitor &&
                    (int)ZELKA_DEVICETYPE_LocalWindowShare == (int)ZELKA_ENDPOINTLOCAL_WindowShare &&
                    (int)ZELKA_DEVICETYPE_LocalSpeaker == (int)ZELKA_ENDPOINTLOCAL_Speaker,
                "device types and local kinds differ");
  if (endpoint == nullptr || JexSharedPtrIsNull(endpoint) || !ValidKind(type)) return;
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, "ZelkaEndpointNotifyDeviceState_");
  if (e == nullptr) return;
  if (type == ZELKA_DEVICETYPE_LocalMonitor || type == ZELKA_DEVICETYPE_LocalWindowShare)
    JEX_LOG_DEBUG(ZelkaEndpointObjectLogCategory_(), "Local %s event: %s",
                  type == ZELKA_DEVICETYPE_LocalMonitor ? "monitor" : "window share",
                  ZelkaDeviceStateToString(state));
  ZelkaEndpointOnLocalDeviceEvent(e, device, type, state);
}

void ZelkaEndpointRaiseLocalDeviceSelected_(ZelkaEndpoint* e, int32_t kind,
                                            const JexSharedVoidPtr* device) {
  if (!ValidKind(kind)) return;
  JexSharedVoidPtr self;
  if (!ZelkaApiObjectPromote_(&e->head, &self)) return;
  const JexSharedVoidPtr* selected = device == nullptr || JexSharedPtrIsNull(device) ? nullptr
                                                                                     : device;
  ZelkaListenerFamilyRelay(&e->localDevices.families[kind],
                           [&](const ZelkaEndpointLocalCallbacks& c) {
                             if (c.onSelected != nullptr)
                               zelkaapi::CallApp(c.onSelected, &self, selected);
                           });
  JexSharedVoidPtrDestruct(&self);
}

bool ZelkaEndpointRegisterLocalCameraEventListener(ZelkaEndpoint* e,
                                                   const ZelkaEndpointLocalCallbacks* callbacks) {
  return ZelkaEndpointRegisterLocalDeviceListener_(e, ZELKA_ENDPOINTLOCAL_Camera, callbacks);
}
bool ZelkaEndpointUnregisterLocalCameraEventListener(ZelkaEndpoint* e) {
  return ZelkaEndpointUnregisterLocalDeviceListener_(e, ZELKA_ENDPOINTLOCAL_Camera);
}
bool ZelkaEndpointRegisterLocalMicrophoneEventListener(
    ZelkaEndpoint* e, const ZelkaEndpointLocalCallbacks* callbacks) {
  return ZelkaEndpointRegisterLocalDeviceListener_(e, ZELKA_ENDPOINTLOCAL_Microphone, callbacks);
}
bool ZelkaEndpointUnregisterLocalMicrophoneEventListener(ZelkaEndpoint* e) {
  return ZelkaEndpointUnregisterLocalDeviceListener_(e, ZELKA_ENDPOINTLOCAL_Microphone);
}
bool ZelkaEndpointRegisterLocalMonitorEventListener(ZelkaEndpoint* e,
                                                    const ZelkaEndpointLocalCallbacks* callbacks) {
  return ZelkaEndpointRegisterLocalDeviceListener_(e, ZELKA_ENDPOINTLOCAL_Monitor, callbacks);
}
bool ZelkaEndpointUnregisterLocalMonitorEventListener(ZelkaEndpoint* e) {
  return ZelkaEndpointUnregisterLocalDeviceListener_(e, ZELKA_ENDPOINTLOCAL_Monitor);
}
bool ZelkaEndpointRegisterLocalWindowShareEventListener(
    ZelkaEndpoint* e, const ZelkaEndpointLocalCallbacks* callbacks) {
  return ZelkaEndpointRegisterLocalDeviceListener_(e, ZELKA_ENDPOINTLOCAL_WindowShare, callbacks);
}
bool ZelkaEndpointUnregisterLocalWindowShareEventListener(ZelkaEndpoint* e) {
  return ZelkaEndpointUnregisterLocalDeviceListener_(e, ZELKA_ENDPOINTLOCAL_WindowShare);
}
bool ZelkaEndpointRegisterLocalSpeakerEventListener(ZelkaEndpoint* e,
                                                    const ZelkaEndpointLocalCallbacks* callbacks) {
  return ZelkaEndpointRegisterLocalDeviceListener_(e, ZELKA_ENDPOINTLOCAL_Speaker, callbacks);
}
bool ZelkaEndpointUnregisterLocalSpeakerEventListener(ZelkaEndpoint* e) {
  return ZelkaEndpointUnregisterLocalDeviceListener_(e, ZELKA_ENDPOINTLOCAL_Speaker);
}
