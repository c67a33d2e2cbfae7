// The camera background effect and the camera nudge configuration.
//
// No effect kit is part of this build, so the endpoint never holds a
// camera effect: every effect operation is refused with its warning, and
// nothing of an effect setting is kept. The nudge configuration is kept and
// applied to every local camera, now and when one is added.
#include <stdint.h>
#include <string.h>

#include "jex/os/jexmemory.h"
#include "jex/os/jexos.h"
#include "jex/web/jexjson.h"
#include "jex/zelkaclient/zelkaendpoint.h"
#include "jex/zelkaclient/zelkaendpointdevices.h"
#include "jex/zelkaclient/zelkaendpointdevices_impl.h"
#include "jex/zelkaclient/zelkalocalcamera.h"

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
  JEX_LOG_WARNING(Category(), "The camera background effect object is not constructed");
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
      JEX_LOG_ERROR(Category(), "Set nudge configuration failed: %s", cameraName);
    return;
  }
}

}  // namespace

bool ZelkaEndpointSetCameraBackgroundEffect(ZelkaEndpoint* e,
                                            const ZelkaEndpointCameraEffectInfo* info) {
  (void)e;
  if (info == nullptr) return false;
  JEX_LOG_INFO(Category(),
               "Set camera background effect to %s, path to resources: %s, path to effect: %s",
               EffectName(info->effectType), JexStringGetCStr(&info->pathToResources),
               JexStringGetCStr(&info->pathToEffect));
  return Refuse();
}

bool ZelkaEndpointGetCameraBackgroundEffect(ZelkaEndpoint* e, void (*onGetEffectInfo)(
                                                                  const JexSharedVoidPtr* endpoint,
                                                                  const ZelkaEndpointCameraEffectInfo* info)) {
  (void)e;
  (void)onGetEffectInfo;
  JEX_LOG_INFO(Category(), "Gets the current configuration of camera background effect");
  return Refuse();
}

bool ZelkaEndpointSetBlurIntensity(ZelkaEndpoint* e, uint32_t intensity) {
  (void)e;
  JEX_LOG_INFO(Category(), "Set intensity of blur effect to: %u", intensity);
  return Refuse();
}

bool ZelkaEndpointSetVirtualBackgroundPicture(ZelkaEndpoint* e, const char* path) {
  (void)e;
  JEX_LOG_INFO(Category(), "Set path to picture of virtual background effect to: %s",
               path != nullptr ? path : "");
  return Refuse();
}

void* ZelkaEndpointGetCameraEffect(ZelkaEndpoint* e) {
  (void)e;
  return nullptr;
}

bool ZelkaEndpointSetCameraNudgeConfiguration(ZelkaEndpoint* e, const char* text) {
  if (text == nullptr) return false;
  JexJson parsed;
  if (JexJsonConstruct(&parsed, text, e->allocator) == nullptr) {
    JEX_LOG_WARNING(Category(), "The camera nudge configuration is no JSON text");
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
