// The local camera's offer to the resource manager: the constraints
// record, the application's bounds and capability list, the CPU trade-off
// profile and the encoders' wishes.
#include <new>

#include "jex/client/jexresourcemanager_impl.h"
#include "jex/os/jexlog.h"
#include "jex/utils/jexcontainers_impl.h"
#include "jex/zelkaclient/devices/zelkaconstraints.h"
#include "jex/zelkaclient/devices/zelkalocalcamera.h"
#include "jex/zelkaclient/devices/zelkarendererstreams.h"
#include "jex/zelkaclient/devices/zelkalocalmonitor.h"
#include "jex/zelkaclient/devices/zelkavideoframe.h"
#include "jex/zelkaclient/core/zelkaapi.h"

namespace {

// Changes a local camera's constraints record and picks its capture size and frame interval from
// that record, the CPU profile and the encoders' requests. Bounds and capability edits take a copy
// of the record, change it and publish it through ZelkaLocalCameraSetResourceConstraints_, which
// hands it to the remote streams or, with local streams alone, posts a reconfigure. The record and
// the stream lists are used under rendererLock, while stats and CPU or encoder decisions use
// deviceLock for the size fields. Where both locks are held, deviceLock is taken first.
// Reconfigures are posted after these scoped locks are released.
struct CameraConstraintsHold {
  // The section is entered here and left at scope exit, so an early return inside a locked block
  // still unlocks it.
  explicit CameraConstraintsHold(JexCriticalSection* s) : section(s) { JexCriticalSectionEnter(s); }
  ~CameraConstraintsHold() { JexCriticalSectionLeave(section); }
  JexCriticalSection* section;
};

// Nanoseconds per frame, about 30 frames a second. It serves as the fallback when no usable
// interval is known and as the fixed interval of encoder requests.
constexpr int64_t kEncodeInterval = 33333333;
constexpr JexMediaFormat kConstraintsNull = JexVideoFourcc("NULL");

// A string without text becomes "", because passing a null pointer to a %s conversion is
// undefined.
const char* ConstraintsText(const JexString* s) { return s->text != nullptr ? s->text : ""; }
// Converts nanoseconds per frame to frames per second: 33333333 gives just over 30. Zero and
// negative intervals give 0.0, which avoids a division by zero.
double ConstraintsFps(int64_t interval) { return interval > 0 ? 1e9 / (double)interval : 0.0; }

// Compares size and interval but not the format, so two configurations that differ in format alone
// count as the same.
bool Same(const ZelkaVideoOperatingPoint& a, const ZelkaLocalCameraConfig& b) {
  return a.width == b.width && a.height == b.height && a.frameInterval == b.interval;
}

ZelkaVideoOperatingPoint PointOf(const ZelkaLocalCameraConfig& k) {
  return ZelkaVideoOperatingPoint{k.width, k.height, k.interval, 0.0f};
}

// Stops at the first setter that fails, leaving earlier fields already written. That is harmless
// to the camera because callers pass the working copy made by Edit, which is then dropped. The
// longest interval is the lowest frame rate, so it goes into MaxFrameInterval, and the shortest
// into MinFrameInterval. The aspect is packed with a in the upper 32 bits and b in the lower: 16
// and 9 become 68719476745.
bool SetBounds(JexVideoSourceConstraints* r, uint32_t minWidth, uint32_t minHeight,
               uint32_t maxWidth, uint32_t maxHeight, int64_t longest, int64_t shortest, uint32_t a,
               uint32_t b, uint32_t c) {
  return JexVideoSourceConstraintsSet(r, JEX_VIDEOSOURCECONSTRAINTS_MinWidth, minWidth) &&
         JexVideoSourceConstraintsSet(r, JEX_VIDEOSOURCECONSTRAINTS_MinHeight, minHeight) &&
         JexVideoSourceConstraintsSet(r, JEX_VIDEOSOURCECONSTRAINTS_MaxWidth, maxWidth) &&
         JexVideoSourceConstraintsSet(r, JEX_VIDEOSOURCECONSTRAINTS_MaxHeight, maxHeight) &&
         JexVideoSourceConstraintsSet(r, JEX_VIDEOSOURCECONSTRAINTS_MaxFrameInterval,
                                      (uint64_t)longest) &&
         JexVideoSourceConstraintsSet(r, JEX_VIDEOSOURCECONSTRAINTS_MinFrameInterval,
                                      (uint64_t)shortest) &&
         JexVideoSourceConstraintsSet(r, JEX_VIDEOSOURCECONSTRAINTS_FrameAspect,
                                      ((uint64_t)a << 32) | b) &&
         JexVideoSourceConstraintsSet(r, JEX_VIDEOSOURCECONSTRAINTS_TemporalSpatialTradeoff, c);
}

// The capability list of the record becomes one entry per capability with
// each of its frame-interval ranges.
bool SetCapabilities(JexVideoSourceConstraints* r, const JexVector<ZelkaVideoCapability>* list,
                     uint32_t tradeOff) {
  if (!JexVideoSourceConstraintsSet(r, JEX_VIDEOSOURCECONSTRAINTS_TemporalSpatialTradeoff,
                                    tradeOff))
    return false;
  // A null or empty list changes the trade-off alone. Capabilities already in the record stay
  // there, so an empty list does not clear them.
  if (list == nullptr || JexVectorGetSize(list) == 0) return true;
  // The new list is built aside, so a failure halfway leaves the record's existing capabilities
  // intact.
  JexVector<JexVideoSourceCapability> made;
  jexrm::Init(&made, r->allocator);
  bool ok = true;
  for (const ZelkaVideoCapability* k = list->begin; ok && k != list->end; ++k) {
    JexVideoSourceCapability entry;
    if (JexVideoSourceCapabilityConstruct(&entry, (uint32_t)k->width, (uint32_t)k->height,
                                          r->allocator) == nullptr) {
      // Leaving the loop here skips the destruct below, which must not run on an entry whose
      // construction failed.
      ok = false;
      break;
    }
    for (const ZelkaVideoFrameIntervalRange* range = k->ranges.begin; ok && range != k->ranges.end;
         ++range)
      ok = JexVideoSourceCapabilityAddRange(&entry, range->range.begin, range->range.end);
    // Skipped when adding a range failed, yet the entry is destructed on either outcome.
    ok = ok && jexrm::CapabilityVec::PushBack(&made, &entry);
    JexVideoSourceCapabilityDestruct(&entry);
  }
  if (!ok) {
    jexrm::CapabilityVec::Destruct(&made);
    return false;
  }
  // The old list is released before its fields are overwritten, otherwise its storage would leak.
  // The assignment then hands the storage of made to the record, so made must not be destructed on
  // this path.
  jexrm::CapabilityVec::Destruct(&r->capabilities);
  r->capabilities = made;
  return JexBitSetInsert(&r->presence, JEX_VIDEOSOURCECONSTRAINTS_Capabilities);
}

// Runs one read, change and publish cycle. When edit returns false nothing is published, so the
// camera keeps its former record. The copy is destructed on both outcomes, except when making it
// failed. No lock is held while edit runs, as the getter and the publisher each take rendererLock
// themselves.
template <typename Op>
bool Edit(ZelkaLocalCamera* c, Op edit) {
  JexVideoSourceConstraints copy;
  if (!ZelkaLocalCameraGetSourceConstraints_(c, &copy)) return false;
  bool ok = edit(&copy) && ZelkaLocalCameraSetResourceConstraints_(c, &copy);
  JexVideoSourceConstraintsDestruct(&copy);
  return ok;
}

}  // namespace

// On success out owns a copy of its own and the caller must destruct it, as Edit does.
bool ZelkaLocalCameraGetSourceConstraints_(ZelkaLocalCamera* c, JexVideoSourceConstraints* out) {
  CameraConstraintsHold hold(&c->rendererLock);
  return JexVideoSourceConstraintsConstructCopy(out, &c->sourceConstraints) != nullptr;
}

bool ZelkaLocalCameraSetResourceConstraints_(ZelkaLocalCamera* c,
                                             const JexVideoSourceConstraints* record) {
  JEX_LOG_INFO(ZelkaLocalCameraLogCategory_(),
               "Set resource constraints for local camera [camera : %s] [maxWidth : %d] "
               "[maxHeight : %d]",
               ConstraintsText(&c->name), (int)JexVideoSourceConstraintsGetMaxWidth(record),
               (int)JexVideoSourceConstraintsGetMaxHeight(record));
  bool post = false;
  {
    CameraConstraintsHold hold(&c->rendererLock);
    if (!JexVideoSourceConstraintsAssign(&c->sourceConstraints, record)) {
      JEX_LOG_ERROR(ZelkaLocalCameraLogCategory_(), "%s: the constraints could not be copied",
                    ConstraintsText(&c->name));
      return false;
    }
    // Counts a remote stream as present even if it has no setConstraints callback, so such a
    // stream also suppresses the local reconfigure.
    bool remote = false;
    for (ZelkaVirtualVideoSink* k = c->remoteStreams; k != nullptr; k = k->next) {
      remote = true;
      // The callback runs with rendererLock held and receives the camera's own record, not a copy,
      // so the pointer is protected by that lock during the call.
      if (k->setConstraints != nullptr) k->setConstraints(k->stream, &c->sourceConstraints);
    }
    // With remote streams the callbacks carry the change. With local streams alone nobody else
    // would react, so the camera reconfigures itself; with no streams there is nothing to do.
    post = !remote && c->localStreams != nullptr;
  }
  if (post) ZelkaLocalCameraReconfigureAsync(c);
  return true;
}

// Turns the current operating point into the upper limit of the record. The point is copied out
// first, so deviceLock is already free when Edit goes on to take rendererLock.
bool ZelkaLocalCameraApplyMaxConstraints_(ZelkaLocalCamera* c) {
  ZelkaVideoOperatingPoint maximum{};
  {
    CameraConstraintsHold hold(&c->deviceLock);
    maximum = PointOf(c->operatingPoint);
  }
  if (maximum.width == 0 || maximum.height == 0) return true;  // nothing chosen yet
  // The lower limit is 320x180 at 142857142 ns per frame, about 7 frames a second.
  const ZelkaVideoOperatingPoint minimum{320, 180, 142857142, 0.0f};
  const uint32_t aw = (uint32_t)c->aspectWidth.load(), ah = (uint32_t)c->aspectHeight.load();
  return Edit(c, [&](JexVideoSourceConstraints* r) {
    return ZelkaVideoCapabilityCreateMaxConstraints(r, &minimum, &maximum, nullptr, aw, ah, 1, 3,
                                                    true, true);
  });
}

// Ranks by width, then height, then shortest interval. Given 1280x720 at 33333333, 1920x1080 at
// 66666666 and 1920x1080 at 33333333, the second wins on width and the third then wins the tie on
// interval. Width outranks area, so 1280x720 beats 960x1280. On false, out is left untouched.
bool ZelkaLocalCameraGetMaximumCapability(const JexVideoCapability* list, JexSizeT count,
                                          ZelkaLocalCameraConfig* out) {
  if (list == nullptr || count == 0 || out == nullptr) return false;
  JexSizeT best = 0;
  int64_t bestInterval = INT64_MAX;
  for (JexSizeT i = 0; i < count; ++i) {
    // An entry without ranges keeps INT64_MAX and so loses a tie against an equal size that has a
    // real interval.
    int64_t shortest = INT64_MAX;
    for (const JexVideoFrameIntervalRange* r = list[i].ranges.begin; r != list[i].ranges.end; ++r)
      if (r->shortestInterval < shortest) shortest = r->shortestInterval;
    const JexVideoCapability& e = list[i];
    const JexVideoCapability& b = list[best];
    // The first entry is accepted unconditionally, which gives bestInterval its value for entry 0
    // before later ties are compared.
    bool larger = i == 0 || e.width > b.width || (e.width == b.width && e.height > b.height) ||
                  (e.width == b.width && e.height == b.height && shortest < bestInterval);
    if (larger) {
      best = i;
      bestInterval = shortest;
    }
  }
  out->width = (uint32_t)list[best].width;
  out->height = (uint32_t)list[best].height;
  // If the winner had no ranges, INT64_MAX is replaced by the 30 frames a second default instead
  // of being passed on as an interval.
  out->interval = bestInterval != INT64_MAX ? bestInterval : kEncodeInterval;
  out->format = kConstraintsNull;
  return true;
}

bool ZelkaLocalCameraSetBoundsConstraint(const JexSharedVoidPtr* camera, uint32_t minWidth,
                                         uint32_t minHeight, uint32_t maxWidth, uint32_t maxHeight,
                                         int64_t longestInterval, int64_t shortestInterval,
                                         uint32_t a, uint32_t b, uint32_t tradeOff) {
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, "ZelkaLocalCameraSetBoundsConstraint");
  if (c == nullptr) return false;
  return Edit(c, [&](JexVideoSourceConstraints* r) {
    return SetBounds(r, minWidth, minHeight, maxWidth, maxHeight, longestInterval, shortestInterval,
                     a, b, tradeOff);
  });
}

bool ZelkaLocalCameraSetCapabilitiesConstraint(const JexSharedVoidPtr* camera,
                                               const JexVector<ZelkaVideoCapability>* capabilities,
                                               uint32_t tradeOff) {
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, "ZelkaLocalCameraSetCapabilitiesConstraint");
  if (c == nullptr) return false;
  return Edit(
      c, [&](JexVideoSourceConstraints* r) { return SetCapabilities(r, capabilities, tradeOff); });
}

// Both parts go into one edit, so remote streams are notified once with the complete record, and a
// failure in either part publishes neither.
bool ZelkaLocalCameraSetConstraints(const JexSharedVoidPtr* camera, uint32_t minWidth,
                                    uint32_t minHeight, uint32_t maxWidth, uint32_t maxHeight,
                                    int64_t longestInterval, int64_t shortestInterval, uint32_t a,
                                    uint32_t b, uint32_t tradeOff,
                                    const JexVector<ZelkaVideoCapability>* capabilities) {
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, "ZelkaLocalCameraSetConstraints");
  if (c == nullptr) return false;
  return Edit(c, [&](JexVideoSourceConstraints* r) {
    return SetBounds(r, minWidth, minHeight, maxWidth, maxHeight, longestInterval, shortestInterval,
                     a, b, tradeOff) &&
           SetCapabilities(r, capabilities, tradeOff);
  });
}

bool ZelkaLocalCameraReconfigureCapability(const JexSharedVoidPtr* camera, int32_t profile,
                                           float cpuHeadroom) {
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, "ZelkaLocalCameraReconfigureCapability");
  if (c == nullptr) return false;
  // These defaults, 720 lines at about 30 frames a second, stand in until the operating point has
  // a height and a real interval. INT64_MAX counts as no interval.
  int64_t interval = kEncodeInterval;
  uint32_t height = 720;
  {
    CameraConstraintsHold hold(&c->deviceLock);
    if (c->operatingPoint.height != 0 && c->operatingPoint.interval > 0 &&
        c->operatingPoint.interval != INT64_MAX) {
      interval = c->operatingPoint.interval;
      height = c->operatingPoint.height;
    }
  }
  ZelkaVideoOperatingPoint point{};
  if (!ZelkaConstraintsGetOptimalOperatingPoint(profile, cpuHeadroom, interval, height, 1,
                                                c->allocator, &point)) {
    JEX_LOG_ERROR(ZelkaLocalCameraLogCategory_(), "Fail to get optimal operating point");
    c->reconfigureNeeded.store(false);
    return false;
  }
  JEX_LOG_INFO(ZelkaLocalCameraLogCategory_(),
               "Set max constraint for local camera [camera : %s] [maxWidth : %d] [maxHeight : "
               "%d]",
               ConstraintsText(&c->name), (int)point.width, (int)point.height);
  bool ok;
  {
    CameraConstraintsHold hold(&c->deviceLock);
    // Taken under the same lock as the call that follows, so any difference found afterwards comes
    // from that call. The flag is raised on a difference but not cleared when there is none.
    ZelkaLocalCameraConfig before = c->captureCapability;
    ok = ZelkaLocalCameraSetCameraCapability_(c, point.width, point.height,
                                              point.frameInterval > 0 ? point.frameInterval : 1);
    if (ok && (before.width != c->captureCapability.width ||
               before.height != c->captureCapability.height ||
               before.interval != c->captureCapability.interval ||
               before.format != c->captureCapability.format))
      c->configChanged.store(true);
  }
  // Called after the block above has ended because it takes deviceLock itself.
  ok = ok && ZelkaLocalCameraApplyMaxConstraints_(c);
  if (!ok)
    JEX_LOG_ERROR(ZelkaLocalCameraLogCategory_(),
                  "Fail to set camera capabilities based on resource manager");
  // Stored before the post, so a reconfigure that starts at once on another thread finds the flag
  // already set.
  c->reconfigureNeeded.store(ok);
  if (ok) ZelkaLocalCameraReconfigureAsync(c);
  return ok;
}

// Collects the sizes that the remote streams want to encode, reduces them to one point and rounds
// it up to the ladder. Streams without a callback, or with a zero width or height, are skipped and
// use no slot. At most 32 requests are gathered; later streams are not asked.
bool ZelkaLocalCameraGetRemoteRequest_(ZelkaLocalCamera* c, ZelkaVideoOperatingPoint* out) {
  ZelkaVideoOperatingPoint requests[32];
  JexSizeT count = 0;
  {
    CameraConstraintsHold hold(&c->rendererLock);
    for (ZelkaVirtualVideoSink* k = c->remoteStreams; k != nullptr && count < 32; k = k->next) {
      uint32_t w = 0, h = 0;
      int64_t t = 0;
      // The interval reported in t is not used: each request enters with kEncodeInterval, and the
      // result is set to it again below.
      if (k->encodeRequest != nullptr && k->encodeRequest(k->stream, &w, &h, &t) && w > 0 && h > 0)
        requests[count++] = ZelkaVideoOperatingPoint{w, h, kEncodeInterval, 0.0f};
    }
  }
  ZelkaConstraintsGetMaxRemoteRendererCapability(requests, count, out);
  out->frameInterval = kEncodeInterval;
  return ZelkaConstraintsRoundUpToLadder(out);
}

// Finds the capability closest to the point and makes it the capture choice. It takes no lock; the
// encoder path calls it with deviceLock held. If no capability fits, false is returned and the
// earlier choice stays.
bool ZelkaLocalCameraUpdateConfiguredCapabilities_(ZelkaLocalCamera* c,
                                                   const ZelkaVideoOperatingPoint* point) {
  ZelkaLocalCameraConfig chosen{};
  if (!ZelkaLocalCameraGetClosestCapability(c->capturerCapabilities, c->capabilityCount,
                                            point->width, point->height, point->frameInterval, true,
                                            &chosen))
    return false;
  c->captureCapability = chosen;
  // The comparison is with the size being encoded, not with the previous capture choice, which was
  // overwritten just above.
  const ZelkaLocalCameraConfig& now = c->encodeSize;
  if (chosen.width != now.width || chosen.height != now.height || chosen.interval != now.interval) {
    c->configChanged.store(true);
    JEX_LOG_INFO(ZelkaLocalCameraLogCategory_(),
                 "New configured capabilities for %s are %ux%u@%.2f", ConstraintsText(&c->name),
                 chosen.width, chosen.height, ConstraintsFps(chosen.interval));
  }
  // Returns the flag rather than this call's own finding, so a change recorded earlier and not yet
  // cleared also gives true.
  return c->configChanged.load();
}

bool ZelkaLocalCameraRecalculateOptimalFrameRateOperatingPoint(
    ZelkaLocalCamera* c, const ZelkaVideoOperatingPoint* target,
    const ZelkaVideoOperatingPoint* floor) {
  const ZelkaVideoOperatingPoint current = PointOf(c->configuredCapability);
  const ZelkaVideoOperatingPoint next =
      ZelkaVideoCapabilityCalculateNewOperatingPoint(&current, target, floor, true, false);
  // Stored before the comparison, so the next calculation starts from this point even when the
  // capture choice already matches. The format is reset to the NULL code because a point carries
  // none.
  c->configuredCapability = {next.width, next.height, next.frameInterval, kConstraintsNull};
  if (Same(next, c->captureCapability)) {
    JEX_LOG_DEBUG(ZelkaLocalCameraLogCategory_(),
                  "New capabilities the same as current for %s : %ux%u@%d",
                  ConstraintsText(&c->name), next.width, next.height,
                  (int)ConstraintsFps(next.frameInterval));
    // True here means the capture choice already fits; configChanged is not touched.
    return true;
  }
  return ZelkaLocalCameraUpdateConfiguredCapabilities_(c, &next);
}

// Returns true once it has had its turn, even if no request came in or nothing changed. False
// means a bad handle or another reconfigure in progress.
bool ZelkaLocalCameraCalculateCapabilitiesFromEncoder_(const JexSharedVoidPtr* camera) {
  ZelkaLocalCamera* c =
      ZelkaLocalCameraGet(camera, "ZelkaLocalCameraCalculateCapabilitiesFromEncoder_");
  if (c == nullptr) return false;
  // The exchange tests and claims the flag in one step, so two threads cannot both pass. From here
  // on each path must reach ZelkaLocalCameraReleaseReconfigure_, or later calls would be refused.
  if (c->reconfiguring.exchange(true)) {
    JEX_LOG_ERROR(ZelkaLocalCameraLogCategory_(),
                  "Fail to update camera configs due to other reconfigure in progress: %s",
                  ConstraintsText(&c->name));
    return false;
  }
  ZelkaVideoOperatingPoint target{};
  // The request is read before deviceLock is taken, so its rendererLock is already released by
  // then.
  if (ZelkaLocalCameraGetRemoteRequest_(c, &target)) {
    CameraConstraintsHold hold(&c->deviceLock);
    const ZelkaVideoOperatingPoint configured = PointOf(c->configuredCapability);
    // When the configured point ranks below what the encoders ask for, it stays as the cap and the
    // request changes nothing.
    if (ZelkaVideoOperatingPointLess(&configured, &target)) {
      JEX_LOG_DEBUG(ZelkaLocalCameraLogCategory_(),
                    "New capabilities based on maximum encode capabilities restricted by CPU");
    } else if (ZelkaLocalCameraUpdateConfiguredCapabilities_(c, &target)) {
      c->reconfigurePending.store(true);  // posted when the flag is released
    }
  }
  ZelkaLocalCameraReleaseReconfigure_(c);
  return true;
}

namespace {

// Matches streams by the address of the renderer object and goes on after a hit, since several
// streams may feed one renderer. A match without a setPaused callback does not count as found.
bool SetRemotePaused(const JexSharedVoidPtr* camera, const JexSharedVoidPtr* renderer, bool paused,
                     const char* api) {
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, api);
  if (c == nullptr || renderer == nullptr || JexSharedPtrIsNull(renderer)) return false;
  const void* object = JexSharedVoidPtrGet(renderer);
  bool found = false;
  {
    CameraConstraintsHold hold(&c->rendererLock);
    for (ZelkaVirtualVideoSink* k = c->remoteStreams; k != nullptr; k = k->next) {
      if (k->renderer != object || k->setPaused == nullptr) continue;
      k->setPaused(k->stream, paused);
      found = true;
    }
  }
  if (!found) {
    JEX_LOG_WARNING(ZelkaLocalCameraLogCategory_(), "%s: %s sends nothing to that renderer", api,
                    ConstraintsText(&c->name));
    return false;
  }
  ZelkaLocalCameraReconfigureAsync(c);
  return true;
}

// Runs as the posted job. The list is destructed as soon as the callback returns, so the
// application must copy whatever it wants to keep. If the capabilities cannot be read, the
// callback is not called.
void CapabilitiesJob(JexProperties* properties) {
  JexSharedVoidPtr* handle = JexPropertiesGetSharedVoidPtr(properties, "pointer");
  void** onComplete = JexPropertiesGetVoidPtr(properties, "onComplete");
  if (handle == nullptr || JexSharedPtrIsNull(handle) || onComplete == nullptr ||
      *onComplete == nullptr) {
    JEX_LOG_ERROR(ZelkaLocalCameraLogCategory_(),
                  "Fail to get data from properties, ZelkaLocalCamera %p, callback %p",
                  handle != nullptr ? handle->object : nullptr,
                  onComplete != nullptr ? *onComplete : nullptr);
    return;
  }
  auto* c = static_cast<ZelkaLocalCamera*>(JexSharedVoidPtrGet(handle));
  JexVector<ZelkaVideoCapability> copy = {c->allocator, nullptr, nullptr, nullptr};
  if (ZelkaLocalCameraGetVideoCapabilities(handle, &copy))
    zelkaapi::CallApp(reinterpret_cast<ZelkaLocalCameraOnGetVideoCapabilitiesComplete>(*onComplete), handle, &copy);
  ZelkaVideoCapabilityListDestruct(&copy);
}

}  // namespace

bool ZelkaLocalCameraPauseRemoteRenderer(const JexSharedVoidPtr* camera,
                                         const JexSharedVoidPtr* renderer) {
  return SetRemotePaused(camera, renderer, true, "ZelkaLocalCameraPauseRemoteRenderer");
}

bool ZelkaLocalCameraResumeRemoteRenderer(const JexSharedVoidPtr* camera,
                                          const JexSharedVoidPtr* renderer) {
  return SetRemotePaused(camera, renderer, false, "ZelkaLocalCameraResumeRemoteRenderer");
}

// Gives false unless the camera is both enabled and started. A later failure can leave stats
// partly filled, so its contents count only when true is returned.
bool ZelkaLocalCameraGetStats(const JexSharedVoidPtr* camera, ZelkaLocalVideoSourceStats* stats) {
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, "ZelkaLocalCameraGetStats");
  if (c == nullptr || stats == nullptr) return false;
  CameraConstraintsHold hold(&c->deviceLock);
  if (!c->enabled.load() || !c->started.load()) return false;
  if (JexStringAssign(&stats->name, &c->name) == nullptr ||
      JexStringAssign(&stats->id, &c->id) == nullptr)
    return false;
  stats->width = c->encodeSize.width;
  stats->height = c->encodeSize.height;
  // This is the interval in the configuration; the next field holds the one observed while
  // running.
  stats->frameIntervalSet = (uint64_t)c->encodeSize.interval;
  stats->frameIntervalMeasured = (uint64_t)c->frameDuration.load();
  stats->totalFrames = (uint32_t)c->framesSent.load();
  stats->format = (ZelkaMediaFormat)ZelkaMediaFormatFromFourCC(c->encodeSize.format);
  const int32_t target = c->targetBitRate.load();
  // A negative rate becomes 0, since casting it to unsigned would produce a huge number.
  stats->targetBitRate = target > 0 ? (uint64_t)target : 0;
  stats->cameraEffect = ZelkaCameraEffectStats{};  // no effect runs on this camera
  // Taken while deviceLock is still held. Code that needs both locks must keep this order, as the
  // reverse could deadlock against this method.
  CameraConstraintsHold streams(&c->rendererLock);
  return ZelkaRendererStreams_()->appendSinkStats(c->localStreams, c->remoteStreams, stats,
                                                  c->allocator);
}

bool ZelkaLocalCameraGetVideoCapabilitiesAsync(
    const JexSharedVoidPtr* camera, ZelkaLocalCameraOnGetVideoCapabilitiesComplete onComplete) {
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, "ZelkaLocalCameraGetVideoCapabilitiesAsync");
  if (c == nullptr || onComplete == nullptr) return false;
  JexProperties set;
  if (JexPropertiesConstruct(&set, c->allocator) == nullptr) return false;
  // The key must match the one CapabilitiesJob looks up, or the job logs an error and ends without
  // calling back. True means the job was posted, not that the capabilities were read.
  bool ok = JexPropertiesSetVoidPtr(&set, "onComplete", (void*)onComplete, false) &&
            ZelkaLocalMonitorPostJob_(camera, &c->endpoint, &CapabilitiesJob, &set);
  JexPropertiesDestruct(&set);
  return ok;
}
