// The CPU trade-off profile.
#include "jex/zelkaclient/endpoint/zelkacpuprofile.h"

#include "jex/client/jexclient.h"
#include "jex/os/jexlog.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/zelkaclient/devices/zelkaconstraints.h"
#include "jex/zelkaclient/endpoint/zelkaendpointshare.h"
#include "jex/zelkaclient/devices/zelkalocalcamera.h"
#include "jex/zelkaclient/devices/zelkalocalmonitor.h"
#include "jex/zelkaclient/devices/zelkavirtualvideosource.h"
#include "jex/zelkaclient/core/zelkaclientcategories.h"

namespace {

struct Profile {
  const char* name;
  uint32_t maxBitRatePercentage;
  JexCpuFactors* (*factors)(JexCpuFactors* factors);
};

const Profile kProfiles[] = {
    {"High", 160, &JexCpuFactorsInitHigh},
    {"Medium", 120, &JexCpuFactorsInitDefault},
    {"Low", 100, &JexCpuFactorsInitLow},
    {"LowAlt", 80, &JexCpuFactorsInitLowAlt},
};

const Profile& Of(int32_t profile) {
  return profile >= 0 && profile <= 3 ? kProfiles[profile] : kProfiles[1];
}

}  // namespace

uint32_t ZelkaEndpointTradeOffProfileGetMaxBitRatePercentage(int32_t profile) {
  return Of(profile).maxBitRatePercentage;
}

const char* ZelkaEndpointTradeOffProfileGetName(int32_t profile) { return Of(profile).name; }

void ZelkaEndpointGetResourceManagerFactors_(int32_t profile, JexResourceManagerParameters* out) {
  const Profile& p = Of(profile);
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Use %s CPU Profile", p.name);
  JexResourceManagerParametersInitDefault(out);
  p.factors(&out->cpuFactors);
}

namespace {

// Strong references to the sources of one kind, copied under the endpoint
// lock; the sources are reconfigured after it is released (they take
// their own locks and may post to the endpoint's executor).
struct SourceCopy {
  explicit SourceCopy(ZelkaEndpoint* e) {
    JexVectorSharedVoidPtrConstructDefault(&items, e->allocator);
  }
  ~SourceCopy() { JexVectorSharedVoidPtrDestruct(&items); }
  void Add(const JexSharedVoidPtr* p) {
    if (p != nullptr && !JexSharedPtrIsNull(p)) JexVectorSharedVoidPtrPushBack(&items, p);
  }
  void AddAll(const JexVector<JexSharedPtr>* list) {
    for (const JexSharedPtr* p = list->begin; p != list->end; ++p) Add(p);
  }
  JexVector<JexSharedPtr> items;
};

template <typename Fill>
void CopySources(ZelkaEndpoint* e, SourceCopy* copy, Fill fill) {
  JexCriticalSectionEnter(&e->lock);
  fill(copy);
  JexCriticalSectionLeave(&e->lock);
}

// A camera under the profile: the resource manager's operating point for
// a camera-class source that may send what the camera sends now (30
// frames a second at 720 lines before it was configured), applied as the
// camera's maximum; applying posts its reconfiguration.
bool ReconfigureCamera(const JexSharedVoidPtr* camera, uint32_t percent, int32_t profile,
                       float headroom) {
  return ZelkaLocalCameraSetMaxLimitBitratePct(camera, percent) &&
         ZelkaLocalCameraReconfigureCapability(camera, profile, headroom);
}

bool ReconfigureMonitor(const JexSharedVoidPtr* monitor, uint32_t percent, int32_t profile,
                        float headroom) {
  ZelkaLocalMonitor* m =
      ZelkaLocalMonitorGet(monitor, "ZelkaEndpointReconfigureLocalMonitorsCapability");
  if (m == nullptr) return false;
  if (!ZelkaConstraintsSetMaxLimitBitratePct(&m->constraints, percent)) {
    JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(),
                  "Failed to update max allowed bitrate percentage constraint (%d) for %s monitor",
                  (int)percent, ZelkaLocalMonitorGetName(monitor));
    return false;
  }
  return ZelkaConstraintsSetCapabilityWithResourceManager(&m->constraints, profile, headroom) &&
         ZelkaLocalMonitorPostReconfigure_(m);
}

bool ReconfigureVirtualSource(const JexSharedVoidPtr* source, uint32_t percent, int32_t profile,
                              float headroom) {
  ZelkaVirtualVideoSource* v =
      ZelkaVirtualVideoSourceGet(source, "ZelkaEndpointReconfigureLocalVideoSourcesCapability");
  return v != nullptr && ZelkaVirtualVideoSourceSetMaxLimitBitratePct(v, percent) &&
         ZelkaVirtualVideoSourceSetCapabilityWithResourceManager_(v, profile, headroom) &&
         ZelkaVirtualVideoSourcePostReconfigure_(v);
}

uint32_t PercentOf(ZelkaEndpoint* e) { return ZelkaEndpointGetMaxBitRatePercentage(e); }

}  // namespace

float ZelkaEndpointGetCpuHeadroom_(ZelkaEndpoint* e) {
  const int32_t usage = JexCpuUtilizationGetCurrentUsage(&e->cpuMonitor);
  if (usage <= 0) return 100.0f;
  return usage >= 100 ? 0.0f : 100.0f - (float)usage;
}

void ZelkaEndpointReconfigureLocalCameraCapability(ZelkaEndpoint* e) {
  SourceCopy cameras(e);
  CopySources(e, &cameras, [&](SourceCopy* c) { c->AddAll(&e->devices.cameras); });
  const int32_t profile = ZelkaEndpointGetCpuTradeOffProfile(e);
  for (const JexSharedPtr* p = cameras.items.begin; p != cameras.items.end; ++p)
    if (!ReconfigureCamera(p, PercentOf(e), profile, ZelkaEndpointGetCpuHeadroom_(e)))
      JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(),
                    "Failed to reconfigure capabilities for %s local camera",
                    ZelkaLocalCameraGetName(p));
}

void ZelkaEndpointReconfigureLocalWindowSharesCapability(ZelkaEndpoint* e) {
  const ZelkaEndpointWindowShareOps* ops = ZelkaEndpointGetWindowShareOps_();
  if (ops == nullptr || ops->reconfigureCapability == nullptr) return;
  SourceCopy shares(e);
  CopySources(e, &shares, [&](SourceCopy* c) {
    c->Add(&e->shares.window);
    for (const JexSharedPtr* p = e->shares.selectedWindowShares.begin;
         p != e->shares.selectedWindowShares.end; ++p)
      if (p->object != e->shares.window.object) c->Add(p);
  });
  const int32_t profile = ZelkaEndpointGetCpuTradeOffProfile(e);
  for (const JexSharedPtr* p = shares.items.begin; p != shares.items.end; ++p)
    if (!ops->reconfigureCapability(p, PercentOf(e), profile, ZelkaEndpointGetCpuHeadroom_(e)))
      JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(),
                    "Failed to reconfigure capabilities for %s local window share",
                    ops->name != nullptr ? ops->name(p) : "");
}

void ZelkaEndpointReconfigureLocalMonitorsCapability(ZelkaEndpoint* e) {
  SourceCopy monitors(e);
  CopySources(e, &monitors, [&](SourceCopy* c) { c->AddAll(&e->shares.monitors); });
  const int32_t profile = ZelkaEndpointGetCpuTradeOffProfile(e);
  for (const JexSharedPtr* p = monitors.items.begin; p != monitors.items.end; ++p)
    if (!ReconfigureMonitor(p, PercentOf(e), profile, ZelkaEndpointGetCpuHeadroom_(e)))
      JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(),
                    "Failed to reconfigure capabilities for %s local monitor",
                    ZelkaLocalMonitorGetName(p));
}

void ZelkaEndpointReconfigureLocalVideoSourcesCapability(ZelkaEndpoint* e) {
  SourceCopy sources(e);
  CopySources(e, &sources, [&](SourceCopy* c) {
    const ZelkaEndpointVirtualSourceSet& set = e->virtualSources.video;
    for (JexSizeT i = 0; i < set.count; ++i) c->Add(&set.items[i]);
  });
  const int32_t profile = ZelkaEndpointGetCpuTradeOffProfile(e);
  for (const JexSharedPtr* p = sources.items.begin; p != sources.items.end; ++p)
    if (!ReconfigureVirtualSource(p, PercentOf(e), profile, ZelkaEndpointGetCpuHeadroom_(e)))
      JEX_LOG_ERROR(
          ZelkaEndpointObjectLogCategory_(),
          "Failed to reconfigure capabilities for %s virtual video source",
          ZelkaVirtualVideoSourceGetName(static_cast<ZelkaVirtualVideoSource*>(p->object)));
}

bool ZelkaEndpointSetCpuTradeOffProfile(ZelkaEndpoint* e, int32_t profile) {
  {
    JexCriticalSectionEnter(&e->lock);
    e->cpuTradeOffProfile = profile;
    JexCriticalSectionLeave(&e->lock);
  }
  // A source that refuses keeps its settings (logged); the others, the
  // CPU monitor and the users are still updated.
  ZelkaEndpointReconfigureLocalCameraCapability(e);
  ZelkaEndpointReconfigureLocalWindowSharesCapability(e);
  ZelkaEndpointReconfigureLocalMonitorsCapability(e);
  ZelkaEndpointReconfigureLocalVideoSourcesCapability(e);
  JexResourceManagerParameters factors;
  ZelkaEndpointGetResourceManagerFactors_(profile, &factors);
  JexCriticalSectionEnter(&e->cpuMonitor.lock);
  JexCpuFactorsCopy(&e->cpuMonitor.factors, &factors.cpuFactors);
  JexCriticalSectionLeave(&e->cpuMonitor.lock);
  ZelkaEndpointPushFactors_(e, &factors);
  return true;
}

int32_t ZelkaEndpointGetCpuTradeOffProfile(ZelkaEndpoint* e) {
  JexCriticalSectionEnter(&e->lock);
  int32_t profile = e->cpuTradeOffProfile;
  JexCriticalSectionLeave(&e->lock);
  return profile;
}

uint32_t ZelkaEndpointGetMaxBitRatePercentage(ZelkaEndpoint* e) {
  return ZelkaEndpointTradeOffProfileGetMaxBitRatePercentage(ZelkaEndpointGetCpuTradeOffProfile(e));
}

bool ZelkaEndpointRequestReconfigureLocalVideoSources(ZelkaEndpoint* e) {
  JexSharedVoidPtr self;
  if (JexSharedVoidPtrConstructFromWeakPtr(&self, &e->head.weakSelf) == nullptr) return false;
  JexProperties set;
  bool ok = false;
  if (JexPropertiesConstruct(&set, e->allocator) != nullptr) {
    ok = JexPropertiesSetSharedVoidPtr(&set, "pointer", &self, false) &&
         ZelkaEndpointExecuteAsync(e, &ZelkaEndpointReconfigureLocalVideoSources_, &set);
    JexPropertiesDestruct(&set);
  }
  JexSharedVoidPtrDestruct(&self);
  return ok;
}

void ZelkaEndpointReconfigureLocalVideoSources_(JexProperties* properties) {
  JexSharedVoidPtr* handle =
      properties != nullptr ? JexPropertiesGetSharedVoidPtr(properties, "pointer") : nullptr;
  if (handle == nullptr || JexSharedPtrIsNull(handle)) {
    JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(), "ZelkaEndpoint is invalid");
    return;
  }
  auto* e = static_cast<ZelkaEndpoint*>(JexSharedVoidPtrGet(handle));
  JEX_LOG_DEBUG(ZelkaEndpointObjectLogCategory_(),
                "Reconfigure local video sources called from resource manager");
  SourceCopy cameras(e);
  CopySources(e, &cameras, [&](SourceCopy* c) { c->AddAll(&e->devices.cameras); });
  for (const JexSharedPtr* p = cameras.items.begin; p != cameras.items.end; ++p)
    ZelkaLocalCameraCalculateCapabilitiesFromEncoder_(p);
  SourceCopy monitors(e);
  CopySources(e, &monitors, [&](SourceCopy* c) { c->AddAll(&e->shares.monitors); });
  for (const JexSharedPtr* p = monitors.items.begin; p != monitors.items.end; ++p)
    ZelkaLocalMonitorCalculateCapabilitiesFromEncoder_(p);
}
