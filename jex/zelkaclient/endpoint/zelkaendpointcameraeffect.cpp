// The camera background effect and the camera nudge configuration.
//
// The endpoint owns one camera background effect (zelkacameraeffect.h),
// built the first time an operation or a virtual source asks for it; the
// operations forward to it. The nudge configuration is kept and applied to
// every local camera, now and when one is added.
#include <stdint.h>
#include <string.h>

#include "jex/os/jexmemory.h"
#include "jex/os/jexos.h"
#include "jex/web/jexjson.h"
#include "jex/zelkaclient/devices/zelkacameraeffect.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlisteners.h"
#include "jex/zelkaclient/endpoint/zelkaendpointdevices.h"
#include "jex/zelkaclient/endpoint/zelkaendpointdevices_impl.h"
#include "jex/zelkaclient/devices/zelkalocalcamera.h"
#include "jex/zelkaclient/core/zelkaoptions.h"
#include "jex/zelkaclient/devices/zelkavirtualvideosource.h"

using namespace zelkadevices;

namespace {

const char* EffectName(int32_t type) {
  switch (type) {
    case ZELKA_ENDPOINTCAMERAEFFECTTYPE_Blur:
      return "Blur";
    case ZELKA_ENDPOINTCAMERAEFFECTTYPE_VirtualBackground:
      return "VirtualBackground";
    default:
      return "None";
  }
}

bool Refuse() {
  JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(),
                  "The camera background effect object is not constructed");
  return false;
}

// A member's number, or 0 when absent; false when it is no number.
bool NumberOf(JexJson* item, const char* name, double* out) {
  JexJson* value = JexJsonObjectGet(item, name);
  *out = 0;
  if (value == nullptr) return true;
  if (!JexJsonIsNumber(value)) return false;
  *out = JexJsonGetFloat64(value);
  return true;
}

// Milliseconds to nanoseconds; false for a negative value or one past 64
// bits (the camera then keeps its times).
bool Nanoseconds(double milliseconds, int64_t* out) {
  double ns = milliseconds * 1000000.0;
  if (!(ns >= 0.0) || ns >= 9223372036854775807.0) return false;
  *out = (int64_t)ns;
  return true;
}

// Whether the item names this machine's operating system.
bool MatchesSystem(JexJson* item) {
  JexJson* os = JexJsonObjectGet(item, "OS");
  if (os == nullptr || !JexJsonIsString(os)) return false;
  JexString name;
  JexStringConstructDefault(&name, JexMemoryGetAllocator());
  bool match = JexOsGetName(&name) != nullptr &&
               strstr(JexStringGetCStr(&name), JexStringGetCStr(JexJsonGetString(os))) != nullptr;
  JexStringDestruct(&name);
  JexJson* major = JexJsonObjectGet(item, "Major Version");
  JexJson* minor = JexJsonObjectGet(item, "Minor Version");
  if (match && major != nullptr)
    match = JexJsonIsNumber(major) && JexJsonGetFloat64(major) == (double)JexOsGetMajorVersion();
  if (match && minor != nullptr)
    match = JexJsonIsNumber(minor) && JexJsonGetFloat64(minor) == (double)JexOsGetMinorVersion();
  return match;
}

// Under the endpoint lock: the first item for this system and camera sets
// its nudge times.
void ApplyNudge(JexJson* configuration, const JexSharedVoidPtr* camera) {
  if (configuration == nullptr || !JexJsonIsArray(configuration)) return;
  const char* cameraName = ZelkaLocalCameraGetName(camera);
  if (cameraName == nullptr) return;
  for (JexSizeT i = 0; i < JexJsonArrayGetSize(configuration); ++i) {
    JexJson* item = JexJsonArrayGetElement(configuration, i);
    if (item == nullptr || !JexJsonIsObject(item) || !MatchesSystem(item)) continue;
    JexJson* name = JexJsonObjectGet(item, "Camera Name");
    if (name == nullptr || !JexJsonIsString(name) ||
        strcmp(JexStringGetCStr(JexJsonGetString(name)), cameraName) != 0)
      continue;
    double pan, tilt, zoom;
    int64_t panNs, tiltNs, zoomNs;
    if (!NumberOf(item, "Pan", &pan) || !NumberOf(item, "Tilt", &tilt) ||
        !NumberOf(item, "Zoom", &zoom) || !Nanoseconds(pan, &panNs) ||
        !Nanoseconds(tilt, &tiltNs) || !Nanoseconds(zoom, &zoomNs) ||
        !ZelkaLocalCameraSetNudgeTimes(camera, panNs, tiltNs, zoomNs))
      JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Set nudge configuration failed: %s",
                    cameraName);
    return;
  }
}

bool EffectOf(ZelkaEndpoint* e, JexSharedVoidPtr* effect);

// The advanced option "enableCameraEffectDebugLog": DEBUG (4) when on, INFO
// (3) when off.
void ApplyDebugLog(ZelkaCameraEffect* effect, bool on) {
  if (effect != nullptr) ZelkaCameraEffectSetLogLevel(effect, on ? 4 : 3);
}

// What a virtual video source of type camera uses of the endpoint's
// effect.
bool SourceGetEffect(const JexSharedVoidPtr* endpoint, JexSharedVoidPtr* effect) {
  return EffectOf(static_cast<ZelkaEndpoint*>(endpoint->object), effect);
}
bool SourceIsStarted(const JexSharedVoidPtr* effect) {
  return ZelkaCameraEffectIsStarted(static_cast<ZelkaCameraEffect*>(effect->object));
}
void SourceProcessFrame(const JexSharedVoidPtr* effect, const JexVideoFrame* frame) {
  ZelkaCameraEffectProcessFrame(static_cast<ZelkaCameraEffect*>(effect->object), frame);
}
// The source's callback and data behind the effect's frame callback.
struct SourceReceiver {
  ZelkaVirtualVideoEffectFrameCallback callback;
  void* data;
};
void SourceOnFrame(const JexSharedVoidPtr*, const JexVideoFrame* frame, void* data) {
  auto* r = static_cast<SourceReceiver*>(data);
  r->callback(frame, r->data);
}
bool SourceRegister(const JexSharedVoidPtr* effect, ZelkaVirtualVideoEffectFrameCallback callback,
                    void* data) {
  auto* e = static_cast<ZelkaCameraEffect*>(effect->object);
  auto* r = static_cast<SourceReceiver*>(JexAllocatorAllocate(e->allocator, sizeof(SourceReceiver)));
  if (r == nullptr) return false;
  r->callback = callback;
  r->data = data;
  if (ZelkaCameraEffectRegisterFrameCallback(e, &SourceOnFrame, r)) return true;
  JexAllocatorDeallocate(e->allocator, r, sizeof *r);
  return false;
}
void SourceUnregister(const JexSharedVoidPtr* effect) {
  auto* e = static_cast<ZelkaCameraEffect*>(effect->object);
  void* r;
  {
    JexCriticalSectionEnter(&e->callbackLock);
    r = e->frameCallback == &SourceOnFrame ? e->frameCallbackData : nullptr;
    ZelkaCameraEffectUnregisterFrameCallback(e);
    JexCriticalSectionLeave(&e->callbackLock);
  }
  if (r != nullptr) JexAllocatorDeallocate(e->allocator, r, sizeof(SourceReceiver));
}
const ZelkaVirtualVideoEffectOps kSourceOps = {.get = &SourceGetEffect,
                                               .isStarted = &SourceIsStarted,
                                               .processFrame = &SourceProcessFrame,
                                               .registerFrameCallback = &SourceRegister,
                                               .unregisterFrameCallback = &SourceUnregister};

void ZelkaEndpointRegisterEffectWithSources_() { ZelkaVirtualVideoSourceSetEffectOps(&kSourceOps); }

// The effect behind the endpoint's handle, built on first use; false
// (effect empty) when it cannot be built.
bool EffectOf(ZelkaEndpoint* e, JexSharedVoidPtr* effect) {
  JexSharedVoidPtrConstructDefault(effect);
  Hold hold(&e->lock);
  ZelkaEndpointDevices* d = &e->devices;
  if (d->cameraEffect == nullptr) {
    JexSharedVoidPtr self;
    if (JexSharedVoidPtrConstructFromWeakPtr(&self, &e->head.weakSelf) == nullptr) return false;
    auto* handle =
        static_cast<JexSharedVoidPtr*>(JexAllocatorAllocate(e->allocator, sizeof(JexSharedVoidPtr)));
    bool built = handle != nullptr && ZelkaCameraEffectConstruct(handle, &self, e->allocator) != nullptr;
    JexSharedVoidPtrDestruct(&self);
    if (!built) {
      if (handle != nullptr) JexAllocatorDeallocate(e->allocator, handle, sizeof *handle);
      return false;
    }
    d->cameraEffect = handle;
    ZelkaEndpointRegisterEffectWithSources_();
    ApplyDebugLog(static_cast<ZelkaCameraEffect*>(handle->object),
                  ZelkaOptionsGetBool("enableCameraEffectDebugLog"));
  }
  return JexSharedVoidPtrAssign(effect, d->cameraEffect) != nullptr;
}

ZelkaCameraEffect* ImplOf(const JexSharedVoidPtr* effect) {
  return static_cast<ZelkaCameraEffect*>(effect->object);
}

// The record of the API to the effect's; types other than 1 and 2 are None.
bool ToEffectInfo(const ZelkaEndpointCameraEffectInfo* in, ZelkaCameraEffectInfo* out,
                  JexAllocator* allocator) {
  if (ZelkaCameraEffectInfoConstructDefault(out, allocator) == nullptr) return false;
  if (JexStringAssign(&out->pathToResources, &in->pathToResources) == nullptr ||
      JexStringAssign(&out->pathToEffect, &in->pathToEffect) == nullptr ||
      JexStringAssign(&out->virtualBackgroundPicture, &in->virtualBackgroundPicture) == nullptr) {
    ZelkaCameraEffectInfoDestruct(out);
    return false;
  }
  out->effectType = in->effectType == ZELKA_ENDPOINTCAMERAEFFECTTYPE_Blur
                        ? ZELKA_CAMERAEFFECTTYPE_Blur
                        : in->effectType == ZELKA_ENDPOINTCAMERAEFFECTTYPE_VirtualBackground
                              ? ZELKA_CAMERAEFFECTTYPE_VirtualBackground
                              : ZELKA_CAMERAEFFECTTYPE_None;
  out->blurIntensity = in->blurIntensity;
  return true;
}

// The endpoint's relay, the effect's error listener: the application's
// listener on the executor.
void OnEffectError(const JexSharedVoidPtr* effect, ZelkaCameraEffectError error) {
  JexSharedVoidPtr endpoint;
  if (JexSharedVoidPtrConstructFromWeakPtr(&endpoint, &ImplOf(effect)->endpoint) == nullptr) return;
  ZelkaEndpointRaiseCameraEffectError_(static_cast<ZelkaEndpoint*>(endpoint.object), error);
  JexSharedVoidPtrDestruct(&endpoint);
}

void GetEffectInfoJob(JexProperties* properties) {
  JexSharedVoidPtr* handle = JexPropertiesGetSharedVoidPtr(properties, "pointer");
  void** callback = JexPropertiesGetVoidPtr(properties, "onComplete");
  if (handle == nullptr || JexSharedPtrIsNull(handle) || callback == nullptr) return;
  auto* e = static_cast<ZelkaEndpoint*>(handle->object);
  auto onGet = reinterpret_cast<void (*)(const JexSharedVoidPtr*,
                                         const ZelkaEndpointCameraEffectInfo*)>(*callback);
  JexSharedVoidPtr effect;
  ZelkaCameraEffectInfo current;
  ZelkaEndpointCameraEffectInfo out;
  if (!EffectOf(e, &effect)) return;
  if (ZelkaCameraEffectInfoConstructDefault(&current, e->allocator) != nullptr) {
    if (ZelkaCameraEffectGetInfo(ImplOf(&effect), &current) &&
        ZelkaEndpointCameraEffectInfoConstructDefault(&out, e->allocator) != nullptr) {
      if (JexStringAssign(&out.pathToResources, &current.pathToResources) != nullptr &&
          JexStringAssign(&out.pathToEffect, &current.pathToEffect) != nullptr &&
          JexStringAssign(&out.virtualBackgroundPicture, &current.virtualBackgroundPicture) !=
              nullptr) {
        out.effectType = current.effectType;
        out.blurIntensity = current.blurIntensity;
        zelkaapi::CallApp(onGet, handle, &out);
      }
      ZelkaEndpointCameraEffectInfoDestruct(&out);
    }
    ZelkaCameraEffectInfoDestruct(&current);
  }
  JexSharedVoidPtrDestruct(&effect);
}

}  // namespace

bool ZelkaEndpointSetCameraBackgroundEffect(ZelkaEndpoint* e,
                                            const ZelkaEndpointCameraEffectInfo* info) {
  if (info == nullptr) return false;
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(),
               "Set camera background effect to %s, path to resources: %s, path to effect: %s",
               EffectName(info->effectType), JexStringGetCStr(&info->pathToResources),
               JexStringGetCStr(&info->pathToEffect));
  JexSharedVoidPtr effect;
  if (!EffectOf(e, &effect)) return Refuse();
  ZelkaCameraEffectInfo copy;
  bool ok = false;
  if (ToEffectInfo(info, &copy, e->allocator)) {
    ok = ZelkaCameraEffectSetEffect(ImplOf(&effect), &copy);
    ZelkaCameraEffectInfoDestruct(&copy);
  }
  JexSharedVoidPtrDestruct(&effect);
  return ok;
}

bool ZelkaEndpointGetCameraBackgroundEffect(ZelkaEndpoint* e, void (*onGetEffectInfo)(
                                                                  const JexSharedVoidPtr* endpoint,
                                                                  const ZelkaEndpointCameraEffectInfo* info)) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(),
               "Gets the current configuration of camera background effect");
  if (onGetEffectInfo == nullptr) return false;
  JexSharedVoidPtr effect;
  if (!EffectOf(e, &effect)) return Refuse();
  JexSharedVoidPtrDestruct(&effect);
  return ZelkaEndpointPostWhitelistRequest_(e, &GetEffectInfoJob,
                                            reinterpret_cast<void*>(onGetEffectInfo));
}

bool ZelkaEndpointSetBlurIntensity(ZelkaEndpoint* e, uint32_t intensity) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Set intensity of blur effect to: %u", intensity);
  JexSharedVoidPtr effect;
  if (!EffectOf(e, &effect)) return Refuse();
  bool ok = ZelkaCameraEffectSetBlurIntensity(ImplOf(&effect), intensity);
  JexSharedVoidPtrDestruct(&effect);
  return ok;
}

bool ZelkaEndpointSetVirtualBackgroundPicture(ZelkaEndpoint* e, const char* path) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(),
               "Set path to picture of virtual background effect to: %s",
               path != nullptr ? path : "");
  JexSharedVoidPtr effect;
  if (!EffectOf(e, &effect)) return Refuse();
  bool ok = ZelkaCameraEffectSetVirtualBackgroundPicture(ImplOf(&effect), path);
  JexSharedVoidPtrDestruct(&effect);
  return ok;
}

void* ZelkaEndpointGetCameraEffect(ZelkaEndpoint* e) {
  Hold hold(&e->lock);
  return e->devices.cameraEffect != nullptr ? e->devices.cameraEffect->object : nullptr;
}

void ZelkaEndpointApplyCameraEffectDebugLog_(ZelkaEndpoint* e, bool on) {
  // An effect not built yet reads the option when it is.
  JexSharedVoidPtr effect;
  JexSharedVoidPtrConstructDefault(&effect);
  {
    Hold hold(&e->lock);
    if (e->devices.cameraEffect != nullptr) JexSharedVoidPtrAssign(&effect, e->devices.cameraEffect);
  }
  ApplyDebugLog(static_cast<ZelkaCameraEffect*>(effect.object), on);
  JexSharedVoidPtrDestruct(&effect);
}

bool ZelkaEndpointGetCameraEffect_(ZelkaEndpoint* e, JexSharedVoidPtr* effect) {
  return EffectOf(e, effect);
}

bool ZelkaEndpointStopCameraEffect_(ZelkaEndpoint* e) {
  JexSharedVoidPtr effect;
  {
    Hold hold(&e->lock);
    if (e->devices.cameraEffect == nullptr) return false;
    JexSharedVoidPtrConstructCopy(&effect, e->devices.cameraEffect);
  }
  bool stopped = ZelkaCameraEffectStop(ImplOf(&effect));
  JexSharedVoidPtrDestruct(&effect);
  return stopped;
}

void ZelkaEndpointReleaseCameraEffect_(ZelkaEndpoint* e) {
  JexSharedVoidPtr* handle;
  {
    Hold hold(&e->lock);
    handle = e->devices.cameraEffect;
    e->devices.cameraEffect = nullptr;
  }
  if (handle == nullptr) return;
  JexSharedVoidPtrDestruct(handle);
  JexAllocatorDeallocate(e->allocator, handle, sizeof *handle);
}

bool ZelkaEndpointRegisterCameraEffectRelay_(ZelkaEndpoint* e, bool attach) {
  JexSharedVoidPtr effect;
  if (!EffectOf(e, &effect)) return Refuse();
  bool ok = attach ? ZelkaCameraEffectRegisterErrorEventListener(ImplOf(&effect), &OnEffectError)
                   : ZelkaCameraEffectUnregisterErrorEventListener(ImplOf(&effect));
  JexSharedVoidPtrDestruct(&effect);
  return ok;
}

bool ZelkaEndpointSetCameraNudgeConfiguration(ZelkaEndpoint* e, const char* text) {
  if (text == nullptr) return false;
  JexJson parsed;
  if (JexJsonConstruct(&parsed, text, e->allocator) == nullptr) {
    JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(),
                    "The camera nudge configuration is no JSON text");
    return false;
  }
  Hold hold(&e->lock);
  ZelkaEndpointDevices* d = &e->devices;
  if (d->nudgeConfiguration == nullptr) {
    d->nudgeConfiguration =
        static_cast<JexJson*>(JexAllocatorAllocate(e->allocator, sizeof(JexJson)));
    if (d->nudgeConfiguration == nullptr ||
        JexJsonConstructNull(d->nudgeConfiguration, e->allocator) == nullptr) {
      if (d->nudgeConfiguration != nullptr)
        JexAllocatorDeallocate(e->allocator, d->nudgeConfiguration, sizeof(JexJson));
      d->nudgeConfiguration = nullptr;
      JexJsonDestruct(&parsed);
      return false;
    }
  }
  bool stored = JexJsonAssign(d->nudgeConfiguration, &parsed) != nullptr;
  JexJsonDestruct(&parsed);
  if (!stored) return false;
  for (JexSharedPtr* c = d->cameras.begin; c != d->cameras.end; ++c)
    ApplyNudge(d->nudgeConfiguration, c);
  return true;
}

void ZelkaEndpointApplyCameraNudgeConfiguration_(ZelkaEndpoint* e, const JexSharedVoidPtr* camera) {
  Hold hold(&e->lock);
  ApplyNudge(e->devices.nudgeConfiguration, camera);
}

void ZelkaEndpointReleaseCameraNudgeConfiguration_(ZelkaEndpoint* e) {
  ZelkaEndpointDevices* d = &e->devices;
  if (d->nudgeConfiguration == nullptr) return;
  JexJsonDestruct(d->nudgeConfiguration);
  JexAllocatorDeallocate(e->allocator, d->nudgeConfiguration, sizeof(JexJson));
  d->nudgeConfiguration = nullptr;
}
