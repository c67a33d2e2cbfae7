// The local monitor's settings, capabilities, data-URI previews and
// statistics.
#include <new>

#include "jex/os/jexlog.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/devices/zelkadeviceendpoint.h"
#include "jex/zelkaclient/devices/zelkalocalmonitor.h"
#include "jex/zelkaclient/devices/zelkarendererstreams.h"
#include "jex/zelkaclient/devices/zelkavideocapability.h"
#include "zelkaapi_device.h"

namespace {

// Scope guard: the lock is held from construction to the end of the enclosing block. The functions
// below rely on this for their early returns, which need no unlock of their own.
struct MonitorSettingsHold {
  explicit MonitorSettingsHold(JexCriticalSection* s) : section(s) { JexCriticalSectionEnter(s); }
  ~MonitorSettingsHold() { JexCriticalSectionLeave(section); }
  JexCriticalSection* section;
};

// Turns a frame interval in nanoseconds into whole frames per second for the log lines, rounding
// down: 33333333 gives 30, but 16666667 gives 59. Zero, negative and INT64_MAX intervals have no
// rate and give 0, which also avoids a division by zero.
int32_t SettingsFpsOf(int64_t interval) {
  return interval > 0 && interval != INT64_MAX ? (int32_t)(1000000000 / interval) : 0;
}

// Copies the interval out under the constraints' own lock and releases it before returning, so
// callers can log the value or hand it to the application without holding that lock.
int64_t EffectiveInterval(ZelkaLocalMonitor* m) {
  MonitorSettingsHold hold(&m->constraints.lock);
  return m->constraints.effective.frameInterval;
}

// Sets the maximum, logging success with the text made by success.
template <typename Log>
bool SetMaximum(const JexSharedVoidPtr* h, const char* api, uint32_t width, uint32_t height,
                int64_t interval, const char* failure, Log success) {
  // A handle that does not resolve to a monitor ends here with false, and neither text is logged
  // by this function.
  ZelkaLocalMonitor* m = ZelkaLocalMonitorGet(h, api);
  if (m == nullptr) return false;
  // Range checks are left to the constraints object. The failure text goes through "%s", so a
  // percent sign in it would not be read as a format.
  if (!ZelkaConstraintsSetMaxConstraints(&m->constraints, width, height, interval)) {
    JEX_LOG_ERROR(ZelkaLocalMonitorLogCategory_(), "%s", failure);
    return false;
  }
  // Runs only once the new maximum is accepted. It gets the monitor because the callers' log lines
  // print its name.
  success(m);
  return true;
}

}  // namespace

// Passes a new constraints record to the remote sinks, then asks for a reconfiguration if the
// monitor has a stream. A null record is not forwarded, but the reconfiguration is still
// requested.
void ZelkaLocalMonitorOnConstraintsUpdated(void* userData,
                                           const JexVideoSourceConstraints* record) {
  auto* m = static_cast<ZelkaLocalMonitor*>(userData);
  if (m == nullptr || !m->head.constructed) return;  // the first update comes from the construction
  JEX_LOG_DEBUG(ZelkaLocalMonitorLogCategory_(), "Constraints updated %s.", m->name.text);
  // Noted under the lock and used after its release, because
  // ZelkaLocalMonitorSetLowLatencyProfile_ takes renderersLock itself.
  bool local, remote;
  {
    // Held for the whole walk, so the list stays as it is while the sinks are called. A sink's
    // setConstraints therefore runs with renderersLock held.
    MonitorSettingsHold hold(&m->renderersLock);
    for (ZelkaVirtualVideoSink* k = m->remoteStreams; k != nullptr; k = k->next)
      if (k->setConstraints != nullptr && record != nullptr) k->setConstraints(k->stream, record);
    local = m->localStreams != nullptr;
    remote = m->remoteStreams != nullptr;
  }
  // Remote streams decide when both kinds are present: the profile is set again from the layer use
  // and one job is posted. With local streams alone just the job is posted, and with no streams
  // nothing happens.
  if (remote) {
    ZelkaLocalMonitorSetLowLatencyProfile_(m, ZelkaConstraintsUsesLayers(&m->constraints));
    // A new interval or size reaches a running capturer through the job.
    ZelkaLocalMonitorPostReconfigure_(m);
  } else if (local) {
    ZelkaLocalMonitorPostReconfigure_(m);
  }
}

// Expects a monitor that is already resolved and tells each remote sink that has the hook. It
// takes renderersLock, so callers release their own hold on it first.
void ZelkaLocalMonitorSetLowLatencyProfile_(ZelkaLocalMonitor* m, bool enable) {
  JEX_LOG_DEBUG(ZelkaLocalMonitorLogCategory_(), "%s %s low latency profile", m->name.text,
                enable ? "enabling" : "disabling");
  MonitorSettingsHold hold(&m->renderersLock);
  for (ZelkaVirtualVideoSink* k = m->remoteStreams; k != nullptr; k = k->next)
    if (k->setLowLatencyProfile != nullptr) k->setLowLatencyProfile(k->stream, enable);
}

// Checks the handle and forwards to the internal form. The choice is not stored here: the next
// constraints update with a remote stream sets the profile again from ZelkaConstraintsUsesLayers.
bool ZelkaLocalMonitorSetLowLatencyProfile(const JexSharedVoidPtr* h, bool enable) {
  ZelkaLocalMonitor* m = ZelkaLocalMonitorGet(h, "ZelkaLocalMonitorSetLowLatencyProfile");
  if (m == nullptr) return false;
  JEX_LOG_INFO(ZelkaLocalMonitorLogCategory_(), "DEPRECATED: %s %s low latency profile",
               m->name.text, enable ? "enabling" : "disabling");
  ZelkaLocalMonitorSetLowLatencyProfile_(m, enable);
  return true;
}

// The accepted range of percent is decided by the constraints object. A refused value is logged
// with the monitor's name and gives false, as does a handle that does not resolve.
bool ZelkaLocalMonitorSetMaxLimitBitratePct(const JexSharedVoidPtr* h, uint32_t percent) {
  ZelkaLocalMonitor* m = ZelkaLocalMonitorGet(h, "ZelkaLocalMonitorSetMaxLimitBitratePct");
  if (m == nullptr) return false;
  if (!ZelkaConstraintsSetMaxLimitBitratePct(&m->constraints, percent)) {
    JEX_LOG_ERROR(ZelkaLocalMonitorLogCategory_(),
                  "Failed to update max allowed bitrate percentage constraint (%d) for %s monitor",
                  (int)percent, m->name.text);
    return false;
  }
  return true;
}

// False stands for both an unresolved handle and a refused setting. The null test comes first, so
// the constraints are not touched without a monitor.
bool ZelkaLocalMonitorSetCapabilityWithResourceManager_(const JexSharedVoidPtr* h, int32_t profile,
                                                        float cpuHeadroom) {
  ZelkaLocalMonitor* m =
      ZelkaLocalMonitorGet(h, "ZelkaLocalMonitorSetCapabilityWithResourceManager_");
  return m != nullptr &&
         ZelkaConstraintsSetCapabilityWithResourceManager(&m->constraints, profile, cpuHeadroom);
}

// Collects what the remote sinks' encoders ask for, reduces the requests to one operating point,
// lets the constraints choose a configuration for it and posts a job to apply it. It does nothing
// unless the monitor is enabled, capturing and in high frame rate mode.
bool ZelkaLocalMonitorCalculateCapabilitiesFromEncoder_(const JexSharedVoidPtr* h) {
  ZelkaLocalMonitor* m =
      ZelkaLocalMonitorGet(h, "ZelkaLocalMonitorCalculateCapabilitiesFromEncoder_");
  if (m == nullptr) return false;
  {
    // Both flags are read under one hold of stateLock, which is released again before
    // renderersLock is taken below.
    MonitorSettingsHold hold(&m->stateLock);
    if (!m->enabled.load() || !m->capturing.load()) return false;
  }
  if (!ZelkaConstraintsIsHighFrameRate(&m->constraints)) return false;
  ZelkaVideoOperatingPoint requests[32]{};
  JexSizeT count = 0;
  {
    MonitorSettingsHold hold(&m->renderersLock);
    // The array sets the limit: the walk ends after 32 usable requests. With 40 sinks that all
    // answer, the last 8 are not considered.
    for (ZelkaVirtualVideoSink* k = m->remoteStreams; k != nullptr && count < 32; k = k->next) {
      uint32_t w = 0, hh = 0;
      int64_t t = 0;
      // A request counts only with a width and a height. A missing interval becomes INT64_MAX, so
      // an answer of 1280, 720 and 0 is stored as 1280x720 with the longest interval instead of
      // being dropped.
      if (k->encodeRequest != nullptr && k->encodeRequest(k->stream, &w, &hh, &t) && w > 0 &&
          hh > 0)
        requests[count++] = ZelkaVideoOperatingPoint{w, hh, t > 0 ? t : INT64_MAX, 0.0f};
    }
  }
  ZelkaVideoOperatingPoint wanted{};
  ZelkaConstraintsGetMaxRemoteRendererCapability(requests, count, &wanted);
  // With no usable request the empty operating point must not reach the constraints, so count is
  // tested before the reconfiguration.
  if (count == 0 || !ZelkaConstraintsReconfigureOptimalConfiguration(&m->constraints, &wanted))
    return false;
  {
    // Set before the job is posted, so that a job that runs at once already finds the flag.
    MonitorSettingsHold hold(&m->stateLock);
    m->intervalChanged = true;
  }
  if (!ZelkaLocalMonitorPostReconfigure_(m)) {
    JEX_LOG_ERROR(ZelkaLocalMonitorLogCategory_(), "Failed to reconfigure %s monitor",
                  m->name.text);
    return false;
  }
  JEX_LOG_INFO(ZelkaLocalMonitorLogCategory_(), "New configuration for %s are %ux%u@%d",
               m->name.text, ZelkaConstraintsGetWidth(&m->constraints),
               ZelkaConstraintsGetHeight(&m->constraints), SettingsFpsOf(EffectiveInterval(m)));
  return true;
}

// Calls the application back before returning, with the effective size and interval passed as
// plain values. This function holds no lock of the monitor during the callback.
bool ZelkaLocalMonitoreGetCapabilities(const JexSharedVoidPtr* h,
                                       ZelkaLocalMonitorCapabilitiesCallback callback) {
  ZelkaLocalMonitor* m = ZelkaLocalMonitorGet(h, "ZelkaLocalMonitoreGetCapabilities");
  if (m == nullptr) return false;
  if (callback == nullptr) {
    JEX_LOG_ERROR(ZelkaLocalMonitorLogCategory_(), "Invalid callback");
    return false;
  }
  if (!m->enabled.load()) {
    JEX_LOG_ERROR(ZelkaLocalMonitorLogCategory_(),
                  "Unable to get capabilities of a monitor that is not initialized");
    return false;
  }
  zelkaapi::CallApp(callback, h, ZelkaConstraintsGetWidth(&m->constraints),
                    ZelkaConstraintsGetHeight(&m->constraints), EffectiveInterval(m));
  return true;
}

// w1, h1 and b are what gets applied as the maximum; a, w2 and h2 appear only in the log line.
// There both intervals are shown as rates, so 33333333 is printed as 30.
bool ZelkaLocalMonitorSetBoundsConstraints(const JexSharedVoidPtr* h, int64_t a, int64_t b,
                                           uint32_t w1, uint32_t w2, uint32_t h1, uint32_t h2) {
  // The lambda borrows the arguments by reference. That holds because SetMaximum calls it, if at
  // all, before it returns.
  return SetMaximum(h, "ZelkaLocalMonitorSetBoundsConstraints", w1, h1, b,
                    "DEPRECATED: Failed to set bound constraints", [&](ZelkaLocalMonitor* m) {
                      JEX_LOG_INFO(ZelkaLocalMonitorLogCategory_(),
                                   "DEPRECATED: %s set bounds constraints: %u-%u X %u-%u : %d-%d",
                                   m->name.text, w1, w2, h1, h2, SettingsFpsOf(a),
                                   SettingsFpsOf(b));
                    });
}

// Applies width, height and b through the same helper as the bounds form. The interval a only
// reaches the log, where the rate of b comes first.
bool ZelkaLocalMonitorSetDiscreteConstraints(const JexSharedVoidPtr* h, int64_t a, int64_t b,
                                             uint32_t width, uint32_t height) {
  return SetMaximum(h, "ZelkaLocalMonitorSetDiscreteConstraints", width, height, b,
                    "DEPRECATED: Failed to set discrete constraints", [&](ZelkaLocalMonitor* m) {
                      JEX_LOG_INFO(ZelkaLocalMonitorLogCategory_(),
                                   "DEPRECATED: %s set discrete constraints: %u X %u : %d-%d",
                                   m->name.text, width, height, SettingsFpsOf(b), SettingsFpsOf(a));
                    });
}

// Goes to the constraints' frame interval setter and not through SetMaximum, so no size is
// involved. The logged rate is rounded down: 41666667 is shown as 23.
bool ZelkaLocalMonitorSetFrameInterval(const JexSharedVoidPtr* h, int64_t interval) {
  ZelkaLocalMonitor* m = ZelkaLocalMonitorGet(h, "ZelkaLocalMonitorSetFrameInterval");
  if (m == nullptr) return false;
  if (!ZelkaConstraintsSetFrameInterval(&m->constraints, interval)) {
    JEX_LOG_ERROR(ZelkaLocalMonitorLogCategory_(), "DEPRECATED: Failed to set frame interval");
    return false;
  }
  JEX_LOG_INFO(ZelkaLocalMonitorLogCategory_(), "DEPRECATED: %s set frame interval: %d",
               m->name.text, SettingsFpsOf(interval));
  return true;
}

// ---------------------------------------------------------------------------
// Data-URI previews.

int32_t ZelkaLocalMonitorGetPreviewFrameDataUri(const JexSharedVoidPtr* h, JexSizeT maxWidth,
                                                JexSizeT maxHeight, JexString* out) {
  // Takes a preview frame, encodes it into the monitor's dataUri string and copies that into out.
  // The result is a ZELKA_LOCALMONITORSTATE value; a bad handle or null out gives MiscError.
  ZelkaLocalMonitor* m = ZelkaLocalMonitorGet(h, "ZelkaLocalMonitorGetPreviewFrameDataUri");
  if (m == nullptr || out == nullptr) return ZELKA_LOCALMONITORSTATE_MiscError;
  JexVideoFrame frame;
  // Constructed before anything can fail, because the single destruct at the end runs whether or
  // not a frame was filled in.
  JexVideoFrameConstructDefault(&frame, m->allocator);
  int32_t result = ZelkaLocalMonitorGetPreviewFrame(h, maxWidth, maxHeight, &frame);
  if (result == ZELKA_LOCALMONITORSTATE_Success) {
    // dataUri is one buffer shared by all callers on this monitor. The lock covers both encoding
    // and copying, otherwise a second caller could replace the text in between.
    MonitorSettingsHold hold(&m->frameLock);
    if (!ZelkaVideoFrameToBase64(&frame, &m->dataUri, m->allocator)) {
      JEX_LOG_INFO(ZelkaLocalMonitorLogCategory_(),
                   "Setting state ZELKA_LOCALMONITORSTATE_MiscError bacause "
                   "ZelkaVideoFrameToBase64 returned JEX_FALSE");
      result = ZELKA_LOCALMONITORSTATE_MiscError;
    } else if (JexStringAssign(out, &m->dataUri) == nullptr) {
      result = ZELKA_LOCALMONITORSTATE_MiscError;
    }
  }
  JexVideoFrameDestruct(&frame);
  return result;
}

// Queues a job on the endpoint's executor with the object stored under "pointer", the key the job
// reads. The endpoint is held weakly, so a job for an endpoint that has gone is refused with
// false.
bool ZelkaLocalMonitorPostJob_(const JexSharedVoidPtr* object, const JexWeakVoidPtr* endpoint,
                               ZelkaExecutorFunction job, JexProperties* properties) {
  JexSharedVoidPtr strong;
  if (JexSharedVoidPtrConstructFromWeakPtr(&strong, endpoint) == nullptr) return false;
  // The post is attempted only if the object could be stored, as the job cannot work without it.
  bool ok = JexPropertiesSetSharedVoidPtr(properties, "pointer", object, false) &&
            ZelkaDeviceEndpoints_()->executeAsync(static_cast<ZelkaEndpoint*>(strong.object), job,
                                                  properties);
  JexSharedVoidPtrDestruct(&strong);
  return ok;
}

// Packs the limits and the callback into a property set and posts the preview job. True means that
// the job was handed over; whether there is a preview is told by the result passed to the
// callback.
bool ZelkaLocalMonitorGetPreviewFrameDataUriAsync(
    const JexSharedVoidPtr* h, JexSizeT maxWidth, JexSizeT maxHeight,
    ZelkaLocalMonitorOnPreviewDataUriComplete callback) {
  ZelkaLocalMonitor* m = ZelkaLocalMonitorGet(h, "ZelkaLocalMonitorGetPreviewFrameDataUriAsync");
  if (m == nullptr) return false;
  if (callback == nullptr) {
    JEX_LOG_ERROR(ZelkaLocalMonitorLogCategory_(), "Invalid callback");
    return false;
  }
  JexProperties set;
  if (JexPropertiesConstruct(&set, m->allocator) == nullptr) return false;
  bool ok =
      JexPropertiesSetSizeT(&set, "maxWidth", maxWidth, false) &&
      JexPropertiesSetSizeT(&set, "maxHeight", maxHeight, false) &&
      JexPropertiesSetVoidPtr(&set, "onComplete", (void*)callback, false) &&
      ZelkaLocalMonitorPostJob_(h, &m->endpoint, &ZelkaLocalMonitorPreviewDataUriCallback, &set);
  JexPropertiesDestruct(&set);
  return ok;
}

// The job behind the asynchronous preview. It reads the keys written when the job was posted, runs
// the synchronous form and passes text and result to the application.
void ZelkaLocalMonitorPreviewDataUriCallback(JexProperties* properties) {
  JexSharedVoidPtr* handle = JexPropertiesGetSharedVoidPtr(properties, "pointer");
  JexSizeT* maxWidth = JexPropertiesGetSizeT(properties, "maxWidth");
  JexSizeT* maxHeight = JexPropertiesGetSizeT(properties, "maxHeight");
  void** onComplete = JexPropertiesGetVoidPtr(properties, "onComplete");
  // The pointers are tested before any is read. Without a usable callback there is nobody to
  // report to, so bad parameters end in a warning.
  if (handle == nullptr || JexSharedPtrIsNull(handle) || maxWidth == nullptr ||
      maxHeight == nullptr || onComplete == nullptr || *onComplete == nullptr) {
    JEX_LOG_WARNING(ZelkaLocalMonitorLogCategory_(),
                    "ZelkaLocalMonitorOnPreviewDataUriComplete has invalid parameters");
    return;
  }
  auto* m = static_cast<ZelkaLocalMonitor*>(handle->object);
  JexString text;
  if (JexStringConstructDefault(&text, m->allocator) == nullptr) return;
  int32_t result = ZelkaLocalMonitorGetPreviewFrameDataUri(handle, *maxWidth, *maxHeight, &text);
  // A failed preview reaches the application as empty text together with the error code. The text
  // is destructed right after the call.
  if (result != ZELKA_LOCALMONITORSTATE_Success) JexStringClear(&text);
  zelkaapi::CallApp(reinterpret_cast<ZelkaLocalMonitorOnPreviewDataUriComplete>(*onComplete),
                    handle, &text, result);
  JexStringDestruct(&text);
}

// ---------------------------------------------------------------------------
// Endpoint-facing.

const JexScreen* ZelkaLocalMonitorGetScreen_(const JexSharedVoidPtr* h) {
  // The result points into the monitor and is not a copy, so it may be used only while a reference
  // keeps the monitor alive.
  ZelkaLocalMonitor* m = ZelkaLocalMonitorGet(h, "ZelkaLocalMonitorGetScreen_");
  return m != nullptr ? &m->screen : nullptr;
}

bool ZelkaLocalMonitorGetStats_(const JexSharedVoidPtr* h, ZelkaLocalVideoSourceStats* stats) {
  ZelkaLocalMonitor* m = ZelkaLocalMonitorGet(h, "ZelkaLocalMonitorGetStats_");
  if (m == nullptr || stats == nullptr) return false;
  // Held to the end of the function, so the capture state cannot change under this lock while the
  // figures are gathered. A false return after this point can leave stats partly filled.
  MonitorSettingsHold hold(&m->stateLock);
  if (!m->enabled.load() || !m->capturing.load()) return false;
  if (JexStringAssign(&stats->name, &m->name) == nullptr ||
      JexStringAssign(&stats->id, &m->id) == nullptr)
    return false;
  stats->width = m->width.load();
  stats->height = m->height.load();
  stats->frameIntervalSet = (uint64_t)m->currentInterval;
  stats->totalFrames = m->framesSent.load();
  // Taken inside stateLock. Code that needs both locks at once has to keep this order, or two
  // threads could wait for each other.
  MonitorSettingsHold streams(&m->renderersLock);
  return ZelkaRendererStreams_()->appendSinkStats(m->localStreams, m->remoteStreams, stats,
                                                  m->allocator);
}

JexSharedVoidPtr* ZelkaDeviceGetLocalMonitor(JexSharedVoidPtr* monitor, const ZelkaDevice* device,
                                             JexAllocator*) {
  if (monitor == nullptr) return nullptr;
  // monitor is treated as raw storage and must not hold a reference yet. It is made empty first,
  // so a device of another type leaves a valid empty pointer behind.
  JexSharedVoidPtrConstructDefault(monitor);
  if (device == nullptr || device->type != ZELKA_DEVICETYPE_LocalMonitor) return nullptr;
  // The empty value is destructed before a reference is constructed in its place. The caller owns
  // that new reference and has to destruct it.
  JexSharedVoidPtrDestruct(monitor);
  return JexSharedVoidPtrConstructCopy(monitor, &device->object);
}
