#include "jex/zelkaclient/devices/zelkaconstraints.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/zelkaclient/devices/zelkadeviceendpoint.h"

namespace {

JexLogCategory ConstraintsCategory() {
  return JexLogRegisterCategory("ZelkaConstraints", "Video source constraints");
}

constexpr int64_t kFps30 = 33333333;
constexpr int64_t kFps3 = 333333333;
constexpr int64_t kFps7 = 142857142;
constexpr int64_t kFiveSeconds = 5000000000;
constexpr uint64_t kMinPixels = 320 * 180;
constexpr uint64_t kMaxPixels = 3840 * 2160;

bool IsContent(int32_t kind) { return (kind & ~2) == 0; }

struct ConstraintsHold {
  explicit ConstraintsHold(ZelkaConstraints* c) : c(c) { JexCriticalSectionEnter(&c->lock); }
  ~ConstraintsHold() { JexCriticalSectionLeave(&c->lock); }
  ZelkaConstraints* c;
};

ZelkaVideoOperatingPoint DefaultMaximum(int32_t kind) {
  return IsContent(kind) ? ZelkaVideoOperatingPoint{1920, 1080, kFps3, 0}
                         : ZelkaVideoOperatingPoint{1280, 720, kFps30, 0};
}

// The kind's minimum size for a maximum interval, with the interval the
// engine record carries (forRecord) or the optimal configuration's.
ZelkaVideoOperatingPoint Minimum(int32_t kind, int64_t maxInterval, bool forRecord) {
  if (!IsContent(kind)) return {640, 360, kFps7, 0};
  const bool fast = maxInterval < 142857143;
  ZelkaVideoOperatingPoint m = fast ? ZelkaVideoOperatingPoint{1280, 720, 0, 0}
                                    : ZelkaVideoOperatingPoint{1920, 1080, 0, 0};
  m.frameInterval = forRecord ? kFiveSeconds : (fast ? kFps7 : kFiveSeconds);
  return m;
}

uint32_t SourceClass(int32_t kind) { return IsContent(kind) ? 9 : 1; }

bool Equal(const ZelkaVideoOperatingPoint* a, const ZelkaVideoOperatingPoint* b) {
  return a->width == b->width && a->height == b->height && a->frameInterval == b->frameInterval;
}

bool Optimal(int32_t profile, float cpuHeadroom, int64_t longestInterval, uint32_t maxHeight,
             uint32_t sourceClass, JexAllocator* allocator, ZelkaVideoOperatingPoint* out) {
  JexVideoSourceConstraints request;
  if (JexVideoSourceConstraintsConstruct(&request, "", allocator) == nullptr) return false;
  JexResourceManagerParameters parameters;
  ZelkaDeviceEndpoints_()->getResourceManagerFactors(profile, &parameters);
  JexVideoSourceConfig config;
  memset((void*)&config, 0, sizeof(config));
  JexStringConstructDefault(&config.sourceId, allocator);
  JexSharedPtrConstructDefault(&config.operatingMode);
  uint64_t pixelRate = 0;
  bool ok =
      JexVideoSourceConstraintsSet(&request, JEX_VIDEOSOURCECONSTRAINTS_MaxFrameInterval,
                                   (uint64_t)longestInterval) &&
      JexVideoSourceConstraintsSet(&request, JEX_VIDEOSOURCECONSTRAINTS_MaxHeight, maxHeight) &&
      JexVideoSourceConstraintsSet(&request, JEX_VIDEOSOURCECONSTRAINTS_Preference, sourceClass) &&
      JexResourceManagerComputeIdealSourceConfig(&config, &request, &parameters, cpuHeadroom,
                                                 &pixelRate, allocator) &&
      config.width != 0 && config.height != 0;
  if (ok) *out = {config.width, config.height, config.frameInterval, config.score};
  JexVideoSourceConfigDestruct(&config);
  JexVideoSourceConstraintsDestruct(&request);
  return ok;
}

void Notify(ZelkaConstraints* c) {
  JexVideoSourceConstraints record;
  if (JexVideoSourceConstraintsConstruct(&record, "", c->allocator) == nullptr) return;
  ZelkaConstraintsUpdated callback = nullptr;
  void* userData = nullptr;
  if (ZelkaConstraintsGetSourceConstraints(c, &record)) {
    ConstraintsHold hold(c);
    callback = c->callback;
    userData = c->userData;
  }
  if (callback != nullptr) callback(userData, &record);
  JexVideoSourceConstraintsDestruct(&record);
}

}  // namespace

bool ZelkaConstraintsConstruct(ZelkaConstraints* c, int32_t kind,
                               const ZelkaConstraintsEndpoint* endpoint,
                               ZelkaConstraintsUpdated callback, void* userData,
                               JexAllocator* allocator) {
  memset((void*)c, 0, sizeof(*c));
  c->allocator = allocator;
  c->endpoint = *endpoint;
  c->kind = kind;
  c->maxConstraints = DefaultMaximum(kind);
  c->actualWidth = c->maxConstraints.width;
  c->actualHeight = c->maxConstraints.height;
  c->callback = callback;
  c->userData = userData;
  JexCriticalSectionConstruct(&c->lock);
  c->maxBitratePercent = endpoint->getMaxBitRatePercentage(endpoint->context);
  const float headroom = 100.0f - endpoint->getCpuUsage(endpoint->context);
  if (!ZelkaConstraintsSetCapabilityWithResourceManager(
          c, endpoint->getCpuTradeOffProfile(endpoint->context), headroom)) {
    JexCriticalSectionDestruct(&c->lock);
    return false;
  }
  c->effective = c->optimal;
  return true;
}

void ZelkaConstraintsDestruct(ZelkaConstraints* c) {
  {
    ConstraintsHold hold(c);
    c->callback = nullptr;
  }
  JexCriticalSectionDestruct(&c->lock);
}

bool ZelkaConstraintsSetCapabilityWithResourceManager(ZelkaConstraints* c, int32_t profile,
                                                      float cpuHeadroom) {
  ZelkaVideoOperatingPoint optimal;
  if (!Optimal(profile, cpuHeadroom, kFps30, 2160, SourceClass(c->kind), c->allocator,
               &optimal)) {
    JEX_LOG_ERROR(ConstraintsCategory(), "Failed to set capabilities based on resource manager");
    return false;
  }
  ConstraintsHold hold(c);
  c->optimal = optimal;
  return true;
}

bool ZelkaConstraintsCheckConstraints(ZelkaConstraints* c, uint32_t width, uint32_t height,
                                      int64_t frameInterval) {
  // 64 bits: 65537 x 65536 must not wrap into the range.
  const uint64_t pixels = (uint64_t)width * height;
  if (pixels < kMinPixels || pixels > kMaxPixels) {
    JEX_LOG_ERROR(ConstraintsCategory(),
                  "Invalid encode pixels rate %llu, should be in range: %d - %d",
                  (unsigned long long)pixels, (int)kMinPixels, (int)kMaxPixels);
    return false;
  }
  if (frameInterval < kFps30 || frameInterval > kFiveSeconds) {
    JEX_LOG_ERROR(ConstraintsCategory(), "Invalid frame interval %ld", (long)frameInterval);
    return false;
  }
  const ZelkaVideoOperatingPoint wanted = {width, height, frameInterval, 0};
  {
    ConstraintsHold hold(c);
    if (Equal(&wanted, &c->maxConstraints)) {
      JEX_LOG_DEBUG(ConstraintsCategory(), "Constraints are the same.");
      return true;
    }
    c->maxConstraints = wanted;
    c->effective = ZelkaVideoOperatingPointLess(&c->optimal, &c->maxConstraints)
                       ? c->optimal
                       : c->maxConstraints;
  }
  Notify(c);
  return true;
}

bool ZelkaConstraintsSetMaxConstraints(ZelkaConstraints* c, uint32_t width, uint32_t height,
                                       int64_t frameInterval) {
  return ZelkaConstraintsCheckConstraints(c, width, height, frameInterval);
}

bool ZelkaConstraintsSetFrameInterval(ZelkaConstraints* c, int64_t frameInterval) {
  uint32_t width, height;
  {
    ConstraintsHold hold(c);
    width = c->maxConstraints.width;
    height = c->maxConstraints.height;
  }
  return ZelkaConstraintsSetMaxConstraints(c, width, height, frameInterval);
}

bool ZelkaConstraintsClear(ZelkaConstraints* c) {
  const ZelkaVideoOperatingPoint d = DefaultMaximum(c->kind);
  return ZelkaConstraintsSetMaxConstraints(c, d.width, d.height, d.frameInterval);
}

void ZelkaConstraintsSetActualSize(ZelkaConstraints* c, uint64_t width, uint64_t height) {
  {
    ConstraintsHold hold(c);
    if (width == c->actualWidth && height == c->actualHeight) return;
    c->actualWidth = width;
    c->actualHeight = height;
  }
  JEX_LOG_DEBUG(ConstraintsCategory(), "Actual size changed to %dx%d.", (int)width, (int)height);
  Notify(c);
}

bool ZelkaConstraintsSetMaxLimitBitratePct(ZelkaConstraints* c, uint32_t percent) {
  if (percent == 0) return false;
  {
    ConstraintsHold hold(c);
    if (percent == c->maxBitratePercent) return true;
    c->maxBitratePercent = percent;
  }
  Notify(c);
  return true;
}

bool ZelkaConstraintsReconfigureOptimalConfiguration(ZelkaConstraints* c,
                                                     const ZelkaVideoOperatingPoint* point) {
  ZelkaVideoOperatingPoint p = *point;
  ZelkaConstraintsRoundUpToLadder(&p);
  ConstraintsHold hold(c);
  const ZelkaVideoOperatingPoint floor =
      Minimum(c->kind, c->maxConstraints.frameInterval, false);
  if (ZelkaVideoOperatingPointLess(&p, &floor)) p = floor;
  if (Equal(&p, &c->optimal)) {
    JEX_LOG_DEBUG(ConstraintsCategory(), "Optimal configuration is not changed");
    return false;
  }
  c->optimal = p;
  c->effective = p;
  return true;
}

bool ZelkaConstraintsGetSourceConstraints(ZelkaConstraints* c, JexVideoSourceConstraints* record) {
  int64_t maxInterval;
  {
    ConstraintsHold hold(c);
    maxInterval = c->maxConstraints.frameInterval;
  }
  const ZelkaVideoOperatingPoint minimum = Minimum(c->kind, maxInterval, true);
  uint32_t layers = 3;
  if (IsContent(c->kind) && !ZelkaConstraintsUsesLayers(c)) layers = 1;
  ConstraintsHold hold(c);
  const uint32_t capture[2] = {(uint32_t)c->actualWidth, (uint32_t)c->actualHeight};
  if (capture[0] == 0 || capture[1] == 0) return false;
  return ZelkaVideoCapabilityCreateMaxConstraints(record, &minimum, &c->maxConstraints, capture,
                                                  capture[0], capture[1], SourceClass(c->kind),
                                                  layers, IsContent(c->kind), true);
}

uint64_t ZelkaConstraintsGetActualWidth(ZelkaConstraints* c) {
  ConstraintsHold hold(c);
  return c->actualWidth;
}
uint64_t ZelkaConstraintsGetActualHeight(ZelkaConstraints* c) {
  ConstraintsHold hold(c);
  return c->actualHeight;
}
uint32_t ZelkaConstraintsGetWidth(ZelkaConstraints* c) {
  ConstraintsHold hold(c);
  return c->effective.width;
}
uint32_t ZelkaConstraintsGetHeight(ZelkaConstraints* c) {
  ConstraintsHold hold(c);
  return c->effective.height;
}
int64_t ZelkaConstraintsGetMaxFrameInterval(ZelkaConstraints* c) {
  ConstraintsHold hold(c);
  return c->maxConstraints.frameInterval;
}
bool ZelkaConstraintsIsHighFrameRate(ZelkaConstraints* c) {
  return ZelkaConstraintsGetMaxFrameInterval(c) < 142857143;
}
bool ZelkaConstraintsUsesLayers(ZelkaConstraints* c) {
  if (ZelkaConstraintsGetMaxFrameInterval(c) <= kFps7) return true;
  return c->endpoint.getStaticShareSvcState != nullptr &&
         c->endpoint.getStaticShareSvcState(c->endpoint.context);
}

bool ZelkaConstraintsRoundUpToLadder(ZelkaVideoOperatingPoint* point) {
  if (point->width == 0 && point->height == 0) return false;
  static const uint32_t ladder[][2] = {{640, 360}, {1280, 720}, {1920, 1080}, {3840, 2160}};
  for (const auto& rung : ladder) {
    if (point->width <= rung[0] && point->height <= rung[1]) {
      point->width = rung[0];
      point->height = rung[1];
      return true;
    }
  }
  point->width = 3840;
  point->height = 2160;
  return true;
}

void ZelkaConstraintsGetMaxRemoteRendererCapability(const ZelkaVideoOperatingPoint* requests,
                                                    JexSizeT count,
                                                    ZelkaVideoOperatingPoint* out) {
  *out = {0, 0, INT64_MAX, 0};
  for (JexSizeT i = 0; i < count; ++i) {
    if (ZelkaVideoOperatingPointLess(out, &requests[i])) *out = requests[i];
  }
  if (count != 0) {
    JEX_LOG_DEBUG(ConstraintsCategory(), "Max encoder configuration are %ux%u@%d", out->width,
                  out->height,
                  out->frameInterval != 0 ? (int)(1000000000 / out->frameInterval) : 0);
  }
}

bool ZelkaConstraintsGetOptimalOperatingPoint(int32_t profile, float cpuHeadroom,
                                              int64_t longestInterval, uint32_t maxHeight,
                                              uint32_t sourceClass, JexAllocator* allocator,
                                              ZelkaVideoOperatingPoint* out) {
  return Optimal(profile, cpuHeadroom, longestInterval, maxHeight, sourceClass, allocator, out);
}
