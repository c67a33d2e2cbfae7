// The local camera: construction, renderers, capture control, the frame
// path and the operating point.
#include "jex/zelkaclient/devices/zelkalocalcamera.h"

#include <cmath>
#include <new>
#include <thread>

#include "jex/os/jexlog.h"
#include "jex/os/jexproperties.h"
#include "jex/os/jexrandom.h"
#include "jex/os/jextime.h"
#include "jex/utils/jexbase64.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/video/common/jexvideoframetransform.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/devices/zelkavideocapability.h"
#include "jex/zelkaclient/devices/zelkavirtualsourceendpoint.h"
#include "jex/zelkaclient/devices/zelkavirtualvideosource.h"

JexLogCategory ZelkaLocalCameraLogCategory_(void) {
  return JexLogRegisterCategory("ZelkaLocalCamera", "Local camera");
}

namespace {

// Scoped lock: the destructor leaves the section on every way out of a block, including the early
// returns inside locked blocks such as those in AddToRenderer. The section must outlive the hold.
struct CameraHold {
  explicit CameraHold(JexCriticalSection* s) : section(s) { JexCriticalSectionEnter(s); }
  ~CameraHold() { JexCriticalSectionLeave(section); }
  JexCriticalSection* section;
};

// Used as "no particular format". StartCamera and ReconfigureCamera turn it into 0 when they call
// the capturer, so kNull itself is not passed on as a pixel format.
constexpr JexMediaFormat kNull = JexVideoFourcc("NULL");
constexpr JexMediaFormat kI420 = JexVideoFourcc("I420");
constexpr JexMediaFormat kMjpg = JexVideoFourcc("MJPG");
// Nanoseconds: 30 seconds. The frame-rate callback divides its frame count by a literal 30 to get
// frames per second, so the two numbers have to change together.
constexpr int64_t kWatchPeriod = 30000000000;
// Nanoseconds per frame: 1e9 / 33333333 is 30 frames per second. Also the fallback where a
// capability gives no usable interval.
constexpr int64_t kDefaultInterval = 33333333;

// Null until ZelkaLocalCameraSetSinkOps has run; until then cameras can be built, but adding or
// removing a renderer fails. The pointer is stored with release and read with acquire, so a reader
// that sees the table also sees its filled-in entries.
std::atomic<const ZelkaVirtualVideoSinkOps*> gSinkOps{nullptr};
// While this is null the frame-rate callback takes the CPU usage as 0, which is below its
// threshold, so it does not lower the capture settings.
std::atomic<ZelkaLocalCameraCpuUsageQuery> gCpuUsage{nullptr};

// A JexString may hold a null text pointer; the log calls print with %s, which needs a real
// string.
const char* Text(const JexString* s) { return s->text != nullptr ? s->text : ""; }

// Nanoseconds per frame to frames per second, for logging: 33333333 gives 30.00. Zero and negative
// intervals give 0 instead of a division by zero.
double Fps(int64_t interval) { return interval > 0 ? 1e9 / (double)interval : 0.0; }

const char* FourCC(JexMediaFormat f, char* buffer) { return JexMediaFormatGetCStr(&f, buffer); }

using Strong = ZelkaExecutorHeld<ZelkaLocalCamera>;

// Releases each stream, then its list node. The callers unlink the nodes under rendererLock first
// and call this after leaving it, so release runs without the lock and no frame delivery can still
// reach the node. next is read before the node is freed.
void FreeSinks(ZelkaLocalCamera* c, ZelkaVirtualVideoSink* list) {
  while (list != nullptr) {
    ZelkaVirtualVideoSink* next = list->next;
    list->release(list->stream);
    JexAllocatorDeallocate(c->allocator, list, sizeof *list);
    list = next;
  }
}

// A copy of both lists for calling the streams outside the lock.
struct SinkCopy {
  ZelkaVirtualVideoSink* items[32];
  JexSizeT count = 0;
};

// Decides whether the capturer should run: some local or remote stream wants frames and the camera
// is not suspended. Suspension wins over the streams. Call it with rendererLock held, because it
// walks both lists. The |= does not short-circuit, so every stream is asked even after one has
// said yes.
bool Wanted(ZelkaLocalCamera* c) {
  if (c->suspended.load()) return false;
  bool wanted = false;
  for (ZelkaVirtualVideoSink* k = c->localStreams; k != nullptr; k = k->next)
    wanted |= k->wantsFrames(k->stream);
  for (ZelkaVirtualVideoSink* k = c->remoteStreams; k != nullptr; k = k->next)
    wanted |= k->wantsFrames(k->stream);
  return wanted;
}

// Which capability in list is nearest to the request: the orientation must
// match; the distance adds the relative differences of width, height and
// rate; entries not smaller than the request win over smaller ones.
float Distance(uint64_t ew, uint64_t eh, int64_t ei, uint32_t w, uint32_t h, int64_t t) {
  // The rate term uses t / ei, the ratio of entry rate to requested rate. With t = 33333333, an
  // entry at 66666666 runs half as fast and adds 0.5. An entry 1.5 times as wide as asked also
  // adds 0.5. w, h and ei must not be zero; GetClosestCapability makes sure of that before
  // calling.
  return std::fabs((float)ew / (float)w - 1.0f) + std::fabs((float)eh / (float)h - 1.0f) +
         std::fabs((float)t / (float)ei - 1.0f);
}

// The entry's interval closest to t and the range it lies in.
int64_t ClosestInterval(const JexVideoCapability* e, int64_t t, JexSizeT* rangeIndex) {
  // Without any range the result is kDefaultInterval with range index 0, so a caller must check
  // the index against the size of the vector before using it. Where ranges overlap, the first one
  // that holds t wins.
  JexSizeT n = JexVectorGetSize(&e->ranges);
  *rangeIndex = 0;
  for (JexSizeT r = 0; r < n; ++r) {
    const JexVideoFrameIntervalRange& range = e->ranges.begin[r];
    if (t >= range.shortestInterval && t <= range.longestInterval) {
      *rangeIndex = r;
      return t;
    }
  }
  // No range holds t: clamp into the nearest range.
  int64_t best = n > 0 ? e->ranges.begin[0].shortestInterval : kDefaultInterval;
  int64_t bestGap = INT64_MAX;
  for (JexSizeT r = 0; r < n; ++r) {
    const JexVideoFrameIntervalRange& range = e->ranges.begin[r];
    // Since t lies outside every range here, the nearest point of a range is one of its ends. For
    // t = 16666667 and a range from 33333333 to 200000000, v is 33333333 and the gap 16666666.
    int64_t v = t < range.shortestInterval ? range.shortestInterval : range.longestInterval;
    int64_t gap = v > t ? v - t : t - v;
    if (gap < bestGap) {
      bestGap = gap;
      best = v;
      *rangeIndex = r;
    }
  }
  return best;
}

// The effect hands a processed frame back to the camera that offered it.
void OnEffectFrame(const JexVideoFrame* frame, void* data) {
  // Goes straight to delivery. Passing through ZelkaLocalCameraSendFrame again would hand the
  // processed frame back to the effect.
  ZelkaLocalCameraDeliverFrame_(static_cast<ZelkaLocalCamera*>(data), frame);
}

// While capture runs, the camera's frames go through the endpoint's camera
// background effect when it is started (the effect takes one source at a
// time: a camera it refuses sends as before).
void AttachEffect(ZelkaLocalCamera* c) {
  // effectAttached is passed by address and is what ZelkaLocalCameraSendFrame tests before it
  // offers a frame to the effect.
  ZelkaVideoEffectAttach_(&c->endpoint, &c->effect, &c->effectAttached, &OnEffectFrame, c);
}
void DetachEffect(ZelkaLocalCamera* c) { ZelkaVideoEffectDetach_(&c->effect, &c->effectAttached); }

// Starting, restarting and stopping run under captureLock alone: the
// capturer tells its listeners (the capture manager, and through it the
// endpoint) from inside its start and stop, so deviceLock is taken only
// around the fields, never across a capturer call. cap is the capture
// capability as read under deviceLock.
bool StartCamera(ZelkaLocalCamera* c, const ZelkaLocalCameraConfig& cap) {
  char f[8];
  // Set before the capturer starts, so that the normaliser has its threads when the first frame
  // arrives. The height is clamped because the parameter is 16 bits wide: 65536 would otherwise be
  // cut to 0.
  ZelkaFrameNormalizationItemSetThreadCount(
      ZelkaFrameNormalizationItemGet(&c->frameNormalizer),
      ZelkaFrameNormalizationGetThreadCount((uint16_t)(cap.height > 65535 ? 65535 : cap.height)));
  JEX_LOG_INFO(ZelkaLocalCameraLogCategory_(), "ZelkaLocalCamera %s Starting with %ux%u@%.2f(%s)",
               Text(&c->name), cap.width, cap.height, Fps(cap.interval), FourCC(cap.format, f));
  // The capturer gets the bare camera pointer as callback data. ZelkaLocalCameraAddVideoFrame
  // turns it into a strong reference through weakSelf for each frame.
  if (!JexVideoCapturerStart(c->capturer, cap.width, cap.height, cap.interval,
                             cap.format == kNull ? 0 : cap.format, &ZelkaLocalCameraAddVideoFrame,
                             c)) {
    JEX_LOG_ERROR(ZelkaLocalCameraLogCategory_(),
                  "ZelkaLocalCamera %s failed to start with %ux%u@%.2f(%s)", Text(&c->name),
                  cap.width, cap.height, Fps(cap.interval), FourCC(cap.format, f));
    // Takes back the thread count set above, since no frames will come. The caller handles the
    // rest of the failure, including the started flag.
    ZelkaFrameNormalizationItemSetThreadCount(ZelkaFrameNormalizationItemGet(&c->frameNormalizer),
                                              0);
    return false;
  }
  // The capturer may settle on something other than what was asked, so its own answer is read
  // back. encodeSize holds the real capture settings, captureCapability the requested ones.
  JexVideoCapturerConfiguration got = JexVideoCapturerGetConfiguration(c->capturer);
  {
    CameraHold hold(&c->deviceLock);
    c->encodeSize = {(uint32_t)got.width, (uint32_t)got.height, got.interval, got.format};
    // Replaces whatever ReconfigureFrameRateCapabilities_ left here with the same wide limit that
    // construction sets.
    c->configuredCapability = {3840, 2160, kDefaultInterval, kNull};
  }
  // The result is not needed: without a timer manager, or once the timers are closed, this does
  // nothing and the camera runs without the frame-rate watch.
  ZelkaLocalCameraTimerStart_(c, &c->frameRateTimer, kWatchPeriod);
  JEX_LOG_INFO(ZelkaLocalCameraLogCategory_(), "ZelkaLocalCamera %s Started with %ux%u@%.2f(%s)",
               Text(&c->name), c->encodeSize.width, c->encodeSize.height,
               Fps(c->encodeSize.interval), FourCC(c->encodeSize.format, f));
  c->started.store(true);
  c->framesSinceStart.store(0);
  c->windowFrames.store(0);
  // The watch judges the frame rate after a full period from this moment, so a camera that has
  // just started is not measured on a partial window. INT64_MAX in this field means not running.
  c->startTime.store(JexTimeGetCurrentMonotonicTime());
  AttachEffect(c);
  return true;
}

// Call with captureLock held and deviceLock free: stopping the timer can wait for a running
// frame-rate callback, and that callback takes deviceLock, so holding it here could deadlock. The
// capturer stops first, which ends the supply of frames before the effect and the normaliser
// threads are taken away.
void StopCamera(ZelkaLocalCamera* c) {
  JexVideoCapturerStop(c->capturer);
  DetachEffect(c);
  ZelkaLocalCameraTimerStop_(c, &c->frameRateTimer);
  ZelkaFrameNormalizationItemSetThreadCount(ZelkaFrameNormalizationItemGet(&c->frameNormalizer),
                                            0);
  c->started.store(false);
  c->startTime.store(INT64_MAX);
  c->framesSinceStart.store(0);
  JEX_LOG_INFO(ZelkaLocalCameraLogCategory_(), "ZelkaLocalCamera is stopped [camera : %s]",
               Text(&c->name));
}

bool SameCapture(const ZelkaLocalCameraConfig& a, const ZelkaLocalCameraConfig& b) {
  // The pixel format is left out on purpose of the comparison; both callers look at it separately.
  return a.width == b.width && a.height == b.height && a.interval == b.interval;
}

// Restarts a running capturer with new settings; call it with captureLock held. The effect stays
// attached across the restart. On failure the capturer and the timer are already stopped, and
// ZelkaLocalCameraReconfigure clears the started state.
bool ReconfigureCamera(ZelkaLocalCamera* c, const ZelkaLocalCameraConfig& cap) {
  char f[8];
  // A restart interrupts the picture, so it is skipped unless a change was flagged and the
  // settings really differ. The comparison is with encodeSize, what the capturer delivers now: if
  // it already runs at 1280x720 and the wanted interval, and no format is named, the flag is just
  // cleared. A named format forces the restart even at the same size.
  if ((SameCapture(cap, c->encodeSize) && cap.format == kNull) || !c->configChanged.load()) {
    c->configChanged.store(false);
    return true;
  }
  JexVideoCapturerStop(c->capturer);
  ZelkaLocalCameraTimerStop_(c, &c->frameRateTimer);
  ZelkaFrameNormalizationItemSetThreadCount(
      ZelkaFrameNormalizationItemGet(&c->frameNormalizer),
      ZelkaFrameNormalizationGetThreadCount((uint16_t)(cap.height > 65535 ? 65535 : cap.height)));
  JEX_LOG_INFO(ZelkaLocalCameraLogCategory_(), "Force %s Starting with %ux%u@%.2f(%s)",
               Text(&c->name), cap.width, cap.height, Fps(cap.interval), FourCC(cap.format, f));
  if (!JexVideoCapturerStart(c->capturer, cap.width, cap.height, cap.interval,
                             cap.format == kNull ? 0 : cap.format, &ZelkaLocalCameraAddVideoFrame,
                             c)) {
    JEX_LOG_ERROR(ZelkaLocalCameraLogCategory_(),
                  "ZelkaLocalCamera forced %s failed to start with %ux%u@%.2f(%s)", Text(&c->name),
                  cap.width, cap.height, Fps(cap.interval), FourCC(cap.format, f));
    return false;
  }
  JexVideoCapturerConfiguration got = JexVideoCapturerGetConfiguration(c->capturer);
  {
    CameraHold hold(&c->deviceLock);
    c->encodeSize = {(uint32_t)got.width, (uint32_t)got.height, got.interval, got.format};
  }
  JEX_LOG_INFO(ZelkaLocalCameraLogCategory_(), "Force %s Started with %ux%u@%.2f(%s)",
               Text(&c->name), c->encodeSize.width, c->encodeSize.height,
               Fps(c->encodeSize.interval), FourCC(c->encodeSize.format, f));
  // The counters restart with the capturer, so frames taken under the old settings do not count in
  // the first window of the new ones.
  c->framesSinceStart.store(0);
  c->windowFrames.store(0);
  c->configChanged.store(false);
  c->startTime.store(JexTimeGetCurrentMonotonicTime());
  ZelkaLocalCameraTimerStart_(c, &c->frameRateTimer, kWatchPeriod);
  return true;
}

// Closes the timers for good: a use under way finishes first (each is a
// start or a stop, and a stop waits at most for a running callback, whose
// own restart is refused now), then both are destructed, which waits for a
// callback still running. Idempotent.
void CloseTimers(ZelkaLocalCamera* c) {
  // The exchange lets one caller through, so Disable and the destructor may both come here. The
  // flag is also false when no timer manager was given, and the timers, which were not constructed
  // then, are left alone.
  if (!c->timersOpen.exchange(false)) return;
  while (c->timerUsers.load() != 0) std::this_thread::yield();
  JexTimerDestruct(&c->ptzTimer);
  JexTimerDestruct(&c->frameRateTimer);
}

// Runs when the last strong reference goes. The allocator argument is ignored because the camera
// keeps its own.
void CameraDeleter(void* object, JexAllocator*) {
  ZelkaLocalCameraImplDestruct(static_cast<ZelkaLocalCamera*>(object));
}

// Counterpart of the allocation and placement new in ZelkaLocalCameraConstruct. The allocator is
// copied out first, as the object may not be read after its destructor has run.
void Free(ZelkaLocalCamera* c) {
  JexAllocator* a = c->allocator;
  c->~ZelkaLocalCamera();
  JexAllocatorDeallocate(a, c, sizeof *c);
}

// Pieces built before the handle exists, undone in reverse.
enum Built {
  // The order carries meaning: Undo compares with >=, so each stage includes all the ones before
  // it. A new stage has to go in at its place in the build order.
  kNothing = 0,
  kStrings,
  kCapabilities,
  kLocks,
  kDone
};

// Shared by a failed construction, which passes the stage it reached, and by the destructor, which
// passes kDone. The source constraints have a flag of their own because they are built after the
// last stage.
void Undo(ZelkaLocalCamera* c, int built) {
  if (c->sourceConstraintsMade) {
    JexVideoSourceConstraintsDestruct(&c->sourceConstraints);
    c->sourceConstraintsMade = false;
  }
  if (built >= kLocks) {
    JexCriticalSectionDestruct(&c->rendererLock);
    JexCriticalSectionDestruct(&c->deviceLock);
    JexCriticalSectionDestruct(&c->captureLock);
  }
  if (built >= kCapabilities) {
    ZelkaVideoCapabilityListDestruct(&c->capabilities);
    for (JexSizeT i = 0; i < c->capabilityCount; ++i)
      JexVideoCapabilityDestruct(&c->capturerCapabilities[i]);
    // The pointer is null when the capturer reported no capabilities or when reading them failed;
    // in both cases the count is 0 as well and the loop does nothing.
    if (c->capturerCapabilities != nullptr)
      JexAllocatorDeallocate(c->allocator, c->capturerCapabilities,
                             c->capabilityCount * sizeof(JexVideoCapability));
  }
  if (built >= kStrings) {
    JexStringDestruct(&c->previewStreamLabel);
    JexStringDestruct(&c->previewLabel);
    JexStringDestruct(&c->id);
    JexStringDestruct(&c->name);
  }
  // These two do not depend on the stage: they are constructed, at least as empty pointers, before
  // the first step that can lead to Undo.
  JexWeakVoidPtrDestruct(&c->endpoint);
  JexSharedVoidPtrDestruct(&c->frameNormalizer);
}

}  // namespace

// The pointer is kept, not a copy of the table, so the table must stay valid as long as any camera
// may use its renderers.
void ZelkaLocalCameraSetSinkOps(const ZelkaVirtualVideoSinkOps* ops) {
  gSinkOps.store(ops, std::memory_order_release);
}
void ZelkaLocalCameraSetCpuUsageQuery(ZelkaLocalCameraCpuUsageQuery query) {
  gCpuUsage.store(query);
}

// ---------------------------------------------------------------------------
// Construction

ZelkaLocalCamera* ZelkaLocalCameraGet(const JexSharedVoidPtr* handle, const char* api) {
  // Lookup used by the public functions; they treat null as a bad handle and return their failure
  // value. CameraDeleter is also the deleter the handle is made with in ZelkaLocalCameraConstruct,
  // so the two uses have to be changed together.
  return static_cast<ZelkaLocalCamera*>(
      ZelkaApiHandleObject_(handle, &CameraDeleter, api, "local camera"));
}

// Builds in two phases. The first fills the raw object and records in built how far it got, so
// Undo can take back just that much. The second runs once the shared handle exists, because it
// needs a weak reference to the camera; from then on a failure goes through the handle's deleter
// instead. On any failure the handle is left empty and null is returned.
JexSharedVoidPtr* ZelkaLocalCameraConstruct(JexSharedVoidPtr* handle,
                                            const JexSharedVoidPtr* endpoint,
                                            JexVideoCapturer* capturer, JexTimerManager* timers,
                                            JexAllocator* allocator) {
  ZelkaLocalCameraRegister_();
  // Done before the first return, so that the caller gets a valid, empty handle even when
  // construction fails.
  JexSharedVoidPtrConstructDefault(handle);
  if (capturer == nullptr) {
    JEX_LOG_ERROR(ZelkaLocalCameraLogCategory_(), "A local camera needs a capturer");
    return nullptr;
  }
  void* storage = JexAllocatorAllocate(allocator, sizeof(ZelkaLocalCamera));
  if (storage == nullptr) return nullptr;
  auto* c = new (storage) ZelkaLocalCamera();
  // Stays 0 until the second phase has finished, and goes back to 0 as the destructor begins.
  c->head.constructed = 0;
  c->head.userData = nullptr;
  JexWeakVoidPtrConstructDefault(&c->head.weakSelf);
  c->allocator = allocator;
  c->capturer = capturer;
  c->timers = timers;
  c->capturerCapabilities = nullptr;
  c->capabilityCount = 0;
  c->localStreams = c->remoteStreams = nullptr;
  c->aspectWidth.store(16);
  c->aspectHeight.store(9);
  c->targetBitRate.store(-1);
  c->startTime.store(INT64_MAX);
  // Not a state that is ever notified, since notification needs a state of 0 or more. The first
  // real state therefore differs from it and is passed on.
  c->lastState.store(-1);
  c->maxBitRatePercentage.store(120);
  c->sourceConstraintsMade = false;
  c->configuredCapability = {3840, 2160, kDefaultInterval, kNull};
  c->captureCapability = {0, 0, kDefaultInterval, kNull};
  c->encodeSize = {0, 0, 0, kNull};
  c->operatingPoint = {0, 0, INT64_MAX, kNull};
  c->timersOpen.store(false);
  c->timerUsers.store(0);
  JexSharedVoidPtrConstructDefault(&c->frameNormalizer);
  JexSharedVoidPtrConstructDefault(&c->effect);
  if (endpoint != nullptr && !JexSharedPtrIsNull(endpoint))
    JexWeakVoidPtrConstructFromShared(&c->endpoint, endpoint);
  else
    JexWeakVoidPtrConstructDefault(&c->endpoint);

  int built = kNothing;
  bool ok = JexStringConstructCStr(&c->name, JexVideoCapturerGetName(capturer), allocator) &&
            JexStringConstructCStr(&c->id, JexVideoCapturerGetId(capturer), allocator) &&
            JexStringConstructCStr(&c->previewLabel, "Preview", allocator) &&
            JexStringConstructCStr(&c->previewStreamLabel, "Preview", allocator);
  if (ok) {
    built = kStrings;
    // The list is made empty and destructible before anything can fail, because Undo destructs it
    // from the next stage on.
    c->capabilities = {allocator, nullptr, nullptr, nullptr};
    c->capabilityCount = capturer->capabilityCount;
    if (c->capabilityCount > 0) {
      c->capturerCapabilities = static_cast<JexVideoCapability*>(
          JexAllocatorAllocate(allocator, c->capabilityCount * sizeof(JexVideoCapability)));
      JexSizeT got = 0;
      ok = c->capturerCapabilities != nullptr &&
           JexVideoCapturerGetCapabilities(capturer, c->capturerCapabilities, c->capabilityCount,
                                           &got);
      // A failed read gives the array back here and clears pointer and count, so that Undo neither
      // destructs entries that were not filled nor frees the array twice.
      if (!ok && c->capturerCapabilities != nullptr) {
        JexAllocatorDeallocate(allocator, c->capturerCapabilities,
                               c->capabilityCount * sizeof(JexVideoCapability));
      }
      if (!ok) c->capturerCapabilities = nullptr, c->capabilityCount = 0;
      else c->capabilityCount = got;
    }
    ok = ok && ZelkaVideoCapabilityListFromCapturer(&c->capabilities, c->capturerCapabilities,
                                                     c->capabilityCount);
    // Recorded even when ok is false: the list and the array exist by now, and Undo has to release
    // them.
    built = kCapabilities;
  }
  if (ok) {
    // The three locks count as one stage. If a later one fails, the earlier ones are destructed
    // here and built stays below kLocks, so Undo does not touch any of them.
    ok = JexCriticalSectionConstruct(&c->captureLock) != nullptr;
    if (ok && JexCriticalSectionConstruct(&c->deviceLock) == nullptr) {
      JexCriticalSectionDestruct(&c->captureLock);
      ok = false;
    }
    if (ok && JexCriticalSectionConstruct(&c->rendererLock) == nullptr) {
      JexCriticalSectionDestruct(&c->deviceLock);
      JexCriticalSectionDestruct(&c->captureLock);
      ok = false;
    }
    if (ok) built = kLocks;
  }
  // The camera's offer starts with no trade-off preference and a bit-rate
  // headroom of 120 percent.
  if (ok) {
    ok = JexVideoSourceConstraintsConstruct(&c->sourceConstraints, Text(&c->id), allocator) !=
         nullptr;
    // Set from the result of the construction alone. If setting a value fails afterwards, the flag
    // is still true and Undo destructs the constraints.
    c->sourceConstraintsMade = ok;
    ok = ok &&
         JexVideoSourceConstraintsSet(&c->sourceConstraints,
                                      JEX_VIDEOSOURCECONSTRAINTS_TemporalSpatialTradeoff, 0) &&
         JexVideoSourceConstraintsSet(&c->sourceConstraints,
                                      JEX_VIDEOSOURCECONSTRAINTS_MaxBitRatePercentage, 120);
  }
  uint32_t position = JexVideoCapturerGetPosition(capturer);
  // Translates the capturer's numbering into the camera's: 0 becomes 1, 1 becomes 2, and anything
  // else becomes 0, which is also what ZelkaLocalCameraGetPosition answers for a bad handle.
  c->position = position == 0 ? 1 : position == 1 ? 2 : 0;
  c->enabled.store(true);
  // A capturer in privacy mode makes the camera start suspended. Wanted then answers false,
  // whatever the renderers ask, until ZelkaLocalCameraSetSuspended lifts it.
  c->suspended.store(JexVideoCapturerGetPrivacyMode(capturer));
  if (ok && JexSharedVoidPtrConstruct(handle, c, allocator, &CameraDeleter) != nullptr) {
    if (ZelkaLocalCameraImplConstructAfterSharedPtr(c, handle) != nullptr) return handle;
    JexSharedVoidPtrDestruct(handle);  // the deleter undoes everything
    // The destructed handle is made empty again, so the caller may treat it like any other handle.
    JexSharedVoidPtrConstructDefault(handle);
    return nullptr;
  }
  Undo(c, built);
  Free(c);
  return nullptr;
}

// Second phase, run with the handle in place. On null the caller drops the handle, which runs
// ZelkaLocalCameraImplDestruct on a partly built camera; every step here must therefore leave the
// object in a state that the destructor can handle.
ZelkaLocalCamera* ZelkaLocalCameraImplConstructAfterSharedPtr(ZelkaLocalCamera* c,
                                                              const JexSharedVoidPtr* self) {
  // Comes first because the steps below rely on weakSelf: the frame normaliser is given it, and
  // the callbacks use it to reach the camera.
  ZelkaApiObjectStoreSelf_(&c->head, self);
  // Nine bytes are three groups of three, and base64 turns each group into four characters: 12
  // characters with no padding, then the terminator at index 12. Another byte count would need
  // another terminator position and buffer size.
  uint8_t random[9] = {};
  JexRandomGetBytes(random, sizeof random);
  JexBase64Encode(random, sizeof random, c->remoteControlId, true);
  c->remoteControlId[12] = '\0';
  ZelkaFeccSimConstruct(&c->digitalPtz);
  // Both are constructed before the first return that reports failure, since the destructor
  // destructs them without asking whether they were made.
  ZelkaCameraControlCapabilitiesConstructDefault(&c->controlCapabilities, c->allocator);
  ZelkaCameraControlCapabilitiesConstructDefault(&c->digitalCapabilities, c->allocator);
  // Starts with all flags false. The control capabilities are overwritten only if the capturer
  // answers; absolute motor control is offered as nudging and relative control as continuous
  // movement.
  JexVideoCapturerCameraControlCapabilities motors{};
  if (JexVideoCapturerGetCameraControlCapabilities(c->capturer, &motors)) {
    c->controlCapabilities.panTiltHasNudge = motors.canPanTiltAbsolute;
    c->controlCapabilities.zoomHasNudge = motors.canZoomAbsolute;
    c->controlCapabilities.panTiltHasContinuousMove = motors.canPanTiltRelative;
    c->controlCapabilities.zooomHasContinuousMove = motors.canZoomRelative;
  }
  // Without a timer manager timersOpen stays false, and from then on TimerStart_, TimerStop_ and
  // CloseTimers leave both timers alone.
  if (c->timers != nullptr) {
    JexTimerConstruct(&c->frameRateTimer, &ZelkaLocalCameraFrameRateTimerCallback, c, c->timers);
    JexTimerConstruct(&c->ptzTimer, &ZelkaLocalCameraControlPTZTimerCallback, c, c->timers);
    c->timersOpen.store(true);
  }
  {
    // ZelkaLocalCameraSetCameraCapability_ writes captureCapability and operatingPoint and expects
    // deviceLock to be held. If it finds no match, the 0x0 capability from the first phase stays.
    CameraHold hold(&c->deviceLock);
    ZelkaLocalCameraSetCameraCapability_(c, 1280, 720, kDefaultInterval);
  }
  if (!ZelkaLocalCameraApplyMaxConstraints_(c)) {
    JEX_LOG_ERROR(ZelkaLocalCameraLogCategory_(), "%s: no constraints could be offered",
                  Text(&c->name));
    return nullptr;
  }
  char f[8];
  JEX_LOG_INFO(ZelkaLocalCameraLogCategory_(), "%s initial Camera capability: %ux%u (%s)",
               Text(&c->name), c->captureCapability.width, c->captureCapability.height,
               FourCC(c->captureCapability.format, f));
  if (ZelkaFrameNormalizationItemConstruct(&c->frameNormalizer, &c->head.weakSelf,
                                           c->allocator) == nullptr) {
    JEX_LOG_ERROR(ZelkaLocalCameraLogCategory_(), "%s: no frame normaliser", Text(&c->name));
    return nullptr;
  }
  // The item calls these two functions for the frames it accepts. ZelkaLocalCameraAddVideoFrame
  // calls the same two itself for a frame the item does not take, so both ways produce the same
  // kind of output.
  ZelkaFrameNormalizationItemSetOwnerCallbacks<ZelkaLocalCamera, &ZelkaLocalCameraNormalizeFrame,
                                               &ZelkaLocalCameraSendFrame>(
      ZelkaFrameNormalizationItemGet(&c->frameNormalizer));
  c->head.constructed = 1;
  JEX_LOG_DEBUG(ZelkaLocalCameraLogCategory_(), "Constructed local camera %s", Text(&c->name));
  return c;
}

// Reached through the deleter, also for a camera whose second phase failed. The order matters: the
// normaliser lets go of the callbacks first, then the timers are closed and their callbacks waited
// for, then capture stops, and only after that are the streams and the locks released. Closing the
// timers first makes the timer stop inside StopCamera a no-op.
void ZelkaLocalCameraImplDestruct(ZelkaLocalCamera* c) {
  JEX_LOG_DEBUG(ZelkaLocalCameraLogCategory_(), "Destruct local camera %s", Text(&c->name));
  c->head.constructed = 0;
  ZelkaFrameNormalizationItem* item = ZelkaFrameNormalizationItemGet(&c->frameNormalizer);
  // The item is missing if the second phase failed before it was made.
  if (item != nullptr) ZelkaFrameNormalizationItemClearCallbacks(item);
  CloseTimers(c);
  // The last reference is gone: no reconfiguration or disable runs.
  if (c->started.load()) {
    CameraHold capture(&c->captureLock);
    StopCamera(c);
  }
  c->enabled.store(false);
  ZelkaVirtualVideoSink *local, *remote;
  {
    CameraHold hold(&c->rendererLock);
    // The lists are emptied under the lock and freed outside it, so that release calls into the
    // renderers do not run with rendererLock held.
    local = c->localStreams;
    remote = c->remoteStreams;
    c->localStreams = c->remoteStreams = nullptr;
  }
  FreeSinks(c, local);
  FreeSinks(c, remote);
  ZelkaCameraControlCapabilitiesDestruct(&c->digitalCapabilities);
  ZelkaCameraControlCapabilitiesDestruct(&c->controlCapabilities);
  // kDone is above every other stage, so all staged pieces are undone.
  Undo(c, kDone);
  JexWeakVoidPtrDestruct(&c->head.weakSelf);
  Free(c);
}

// ---------------------------------------------------------------------------
// Renderers

namespace {

// Shared by the local and remote variants. Adding a renderer that is already attached succeeds
// without making a second stream. The new node is linked in only after the renderer accepted the
// stream; on refusal the node is freed and the list is unchanged.
bool AddToRenderer(const JexSharedVoidPtr* handle, const JexSharedVoidPtr* renderer,
                   bool remote) {
  const char* api = remote ? "ZelkaLocalCameraAddToRemoteRenderer"
                           : "ZelkaLocalCameraAddToLocalRenderer";
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(handle, api);
  if (c == nullptr || !ZelkaApiCheckArgument_(renderer, api, "renderer")) return false;
  const ZelkaVirtualVideoSinkOps* ops = gSinkOps.load(std::memory_order_acquire);
  if (ops == nullptr) {
    JEX_LOG_ERROR(ZelkaLocalCameraLogCategory_(), "%s: no renderer streams can be made", api);
    return false;
  }
  // Renderers are told apart by the object behind the handle, so two handles to the same renderer
  // count as one.
  const void* object = ops->rendererObject(renderer);
  if (object == nullptr) return false;
  bool attached = false;
  {
    CameraHold hold(&c->rendererLock);
    ZelkaVirtualVideoSink** list = remote ? &c->remoteStreams : &c->localStreams;
    for (ZelkaVirtualVideoSink* k = *list; k != nullptr; k = k->next)
      if (k->renderer == object) attached = true;
    if (!attached) {
      if (remote)
        JEX_LOG_INFO(ZelkaLocalCameraLogCategory_(),
                     "Local camera add to remote renderer [camera : %s] [renderer : %s]",
                     Text(&c->name), ops->rendererName(renderer));
      else
        JEX_LOG_INFO(ZelkaLocalCameraLogCategory_(),
                     "Local camera add to local renderer, camera: %s, renderer : %s",
                     Text(&c->name), ops->rendererName(renderer));
      auto* sink = static_cast<ZelkaVirtualVideoSink*>(
          JexAllocatorAllocate(c->allocator, sizeof(ZelkaVirtualVideoSink)));
      if (sink == nullptr) return false;
      *sink = ZelkaVirtualVideoSink{};
      sink->renderer = object;
      bool made =
          remote ? ops->makeRemoteStream(handle, renderer, 2,
                                         c->contentShare.load() ? "AppContentShare" : "VideoContent",
                                         &c->head.weakSelf, sink)
                 : ops->makeLocalStream(handle, renderer, &c->head.weakSelf, sink);
      if (!made) {
        JexAllocatorDeallocate(c->allocator, sink, sizeof *sink);
        JEX_LOG_ERROR(ZelkaLocalCameraLogCategory_(), "%s: the renderer refused a stream", api);
        return false;
      }
      // An overriding label set earlier through ZelkaLocalCameraSetPreviewStreamLabel also has to
      // reach local streams that are added later. Which string applies depends on content sharing,
      // as in ZelkaLocalCameraGetPreviewLabel.
      if (!remote && c->labelOverride && sink->setLabel != nullptr)
        sink->setLabel(sink->stream, c->contentShare.load() ? &c->previewStreamLabel
                                                            : &c->previewLabel);
      if (remote && c->contentShare.load() && sink->setLowLatencyProfile != nullptr)
        sink->setLowLatencyProfile(sink->stream, true);
      sink->next = *list;
      *list = sink;
    }
  }
  // Posted after rendererLock is left. The first stream that wants frames starts the capturer this
  // way, so success here means the stream is attached, not that capture already runs.
  ZelkaLocalCameraReconfigureAsync(c);
  return true;
}

bool RemoveFromRenderer(const JexSharedVoidPtr* handle, const JexSharedVoidPtr* renderer,
                        bool remote) {
  const char* api = remote ? "ZelkaLocalCameraRemoveFromRemoteRenderer"
                           : "ZelkaLocalCameraRemoveFromLocalRenderer";
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(handle, api);
  if (c == nullptr || !ZelkaApiCheckArgument_(renderer, api, "renderer")) return false;
  const ZelkaVirtualVideoSinkOps* ops = gSinkOps.load(std::memory_order_acquire);
  if (ops == nullptr) return false;
  const void* object = ops->rendererObject(renderer);
  ZelkaVirtualVideoSink* found = nullptr;
  {
    CameraHold hold(&c->rendererLock);
    // link points at the pointer that leads to the current node, either the list head or the
    // previous node's next, so the first node needs no special case when it is unlinked.
    ZelkaVirtualVideoSink** link = remote ? &c->remoteStreams : &c->localStreams;
    for (; *link != nullptr; link = &(*link)->next) {
      if ((*link)->renderer == object) {
        found = *link;
        *link = found->next;
        // FreeSinks follows next; without this cut it would also free the nodes still in the
        // camera's list.
        found->next = nullptr;
        break;
      }
    }
  }
  if (found == nullptr) return false;
  JEX_LOG_INFO(ZelkaLocalCameraLogCategory_(),
               remote ? "Local camera remove from remote renderer [camera : %s] [renderer : %s]"
                      : "Local camera remove from local renderer [camera : %s] [renderer : %s]",
               Text(&c->name), ops->rendererName(renderer));
  FreeSinks(c, found);
  // If this was the last stream that wanted frames, the posted reconfiguration stops the capturer.
  ZelkaLocalCameraReconfigureAsync(c);
  return true;
}

}  // namespace

bool ZelkaLocalCameraAddToLocalRenderer(const JexSharedVoidPtr* camera,
                                        const JexSharedVoidPtr* renderer) {
  return AddToRenderer(camera, renderer, false);
}
bool ZelkaLocalCameraRemoveFromLocalRenderer(const JexSharedVoidPtr* camera,
                                             const JexSharedVoidPtr* renderer) {
  return RemoveFromRenderer(camera, renderer, false);
}
bool ZelkaLocalCameraAddToRemoteRenderer(const JexSharedVoidPtr* camera,
                                         const JexSharedVoidPtr* renderer) {
  return AddToRenderer(camera, renderer, true);
}
bool ZelkaLocalCameraRemoveFromRemoteRenderer(const JexSharedVoidPtr* camera,
                                              const JexSharedVoidPtr* renderer) {
  return RemoveFromRenderer(camera, renderer, true);
}

bool ZelkaLocalCameraSetPositionInLocalRenderer(const JexSharedVoidPtr* camera,
                                                const JexSharedVoidPtr* renderer, int32_t x,
                                                int32_t y, uint32_t width, uint32_t height,
                                                int64_t frameInterval) {
  const char* api = "ZelkaLocalCameraSetPositionInLocalRenderer";
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, api);
  const ZelkaVirtualVideoSinkOps* ops = gSinkOps.load(std::memory_order_acquire);
  if (c == nullptr || !ZelkaApiCheckArgument_(renderer, api, "renderer") || ops == nullptr)
    return false;
  const void* object = ops->rendererObject(renderer);
  // Held while setPosition runs, so that a concurrent removal cannot free the stream during the
  // call.
  CameraHold hold(&c->rendererLock);
  for (ZelkaVirtualVideoSink* k = c->localStreams; k != nullptr; k = k->next) {
    // A stream without a setPosition function is passed over like a foreign one, and the call then
    // ends in the warning below.
    if (k->renderer != object || k->setPosition == nullptr) continue;
    JEX_LOG_INFO(ZelkaLocalCameraLogCategory_(), "%s > %s", Text(&c->name),
                 ops->rendererName(renderer));
    return k->setPosition(k->stream, x, y, width, height, frameInterval);
  }
  JEX_LOG_WARNING(ZelkaLocalCameraLogCategory_(), "Unable to find stream for %s > %s",
                  Text(&c->name), ops->rendererName(renderer));
  return false;
}

// Called when a stream's wish for frames may have changed. The context is a weak reference, so a
// late call for a camera that is gone does nothing. A reconfiguration is posted just when the new
// answer disagrees with the running state: a second renderer asking for frames while the camera is
// started changes nothing.
void ZelkaLocalCameraLocalRendererStreamChanged_(const JexWeakVoidPtr* context) {
  Strong s(context);
  if (s.object == nullptr) return;
  bool post;
  {
    CameraHold hold(&s.object->rendererLock);
    bool wanted = Wanted(s.object);
    post = wanted != s.object->started.load();
    if (post) s.object->reconfigureNeeded.store(true);
  }
  if (post) ZelkaLocalCameraReconfigureAsync(s.object);
}

// ---------------------------------------------------------------------------
// Fields

const char* ZelkaLocalCameraGetName(const JexSharedVoidPtr* camera) {
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, "ZelkaLocalCameraGetName");
  // The text belongs to the camera, so the caller may use it as long as it keeps the camera alive.
  // The same goes for the id below.
  return c != nullptr ? Text(&c->name) : nullptr;
}
const char* ZelkaLocalCameraGetId(const JexSharedVoidPtr* camera) {
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, "ZelkaLocalCameraGetId");
  return c != nullptr ? Text(&c->id) : nullptr;
}
int32_t ZelkaLocalCameraGetPosition(const JexSharedVoidPtr* camera) {
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, "ZelkaLocalCameraGetPosition");
  return c != nullptr ? c->position : 0;
}

bool ZelkaLocalCameraGetVideoCapabilities(const JexSharedVoidPtr* camera,
                                          JexVector<ZelkaVideoCapability>* out) {
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, "ZelkaLocalCameraGetVideoCapabilities");
  if (c == nullptr || out == nullptr) return false;
  // Built anew from the list saved at construction rather than by asking the capturer, so it also
  // works after the camera was disabled and its capturer may be gone.
  return ZelkaVideoCapabilityListFromCapturer(out, c->capturerCapabilities, c->capabilityCount);
}

namespace {

// Takes rendererLock by itself. Its callers leave deviceLock before calling, so the two locks are
// not nested here.
void Relabel(ZelkaLocalCamera* c, const JexString* label) {
  CameraHold hold(&c->rendererLock);
  for (ZelkaVirtualVideoSink* k = c->localStreams; k != nullptr; k = k->next)
    if (k->setLabel != nullptr) k->setLabel(k->stream, label);
}

}  // namespace

// Sets both labels, so the text is the same with and without content sharing, and updates the
// attached local streams. Turning the override off means that AddToRenderer gives no label to
// streams added afterwards.
bool ZelkaLocalCameraSetPreviewLabel(const JexSharedVoidPtr* camera, const char* label) {
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, "ZelkaLocalCameraSetPreviewLabel");
  if (c == nullptr || label == nullptr) return false;
  {
    CameraHold hold(&c->deviceLock);
    if (JexStringAssignCStr(&c->previewLabel, label) == nullptr ||
        JexStringAssignCStr(&c->previewStreamLabel, label) == nullptr)
      return false;
    c->labelOverride = false;
  }
  Relabel(c, &c->previewLabel);
  return true;
}

bool ZelkaLocalCameraSetPreviewStreamLabel(const JexSharedVoidPtr* camera, const char* label) {
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, "ZelkaLocalCameraSetPreviewStreamLabel");
  if (c == nullptr || label == nullptr) return false;
  // Writes just the label for the current sharing mode; the other one keeps its text. This choice
  // must agree with those in AddToRenderer and ZelkaLocalCameraGetPreviewLabel.
  JexString* target = c->contentShare.load() ? &c->previewStreamLabel : &c->previewLabel;
  {
    CameraHold hold(&c->deviceLock);
    if (JexStringAssignCStr(target, label) == nullptr) return false;
    c->labelOverride = true;
  }
  Relabel(c, target);
  return true;
}

const char* ZelkaLocalCameraGetPreviewLabel(const JexSharedVoidPtr* camera) {
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, "ZelkaLocalCameraGetPreviewLabel");
  if (c == nullptr) return nullptr;
  // The text is owned by the camera and may be replaced by the next label change, so a caller that
  // wants to keep it should copy it.
  return Text(c->contentShare.load() ? &c->previewStreamLabel : &c->previewLabel);
}

bool ZelkaLocalCameraSetTargetBitRate(const JexSharedVoidPtr* camera, int32_t bitsPerSecond) {
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, "ZelkaLocalCameraSetTargetBitRate");
  if (c == nullptr) return false;
  c->targetBitRate.store(bitsPerSecond);
  return true;
}

bool ZelkaLocalCameraIsPaused(const JexSharedVoidPtr* camera) {
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, "ZelkaLocalCameraIsPaused");
  return c != nullptr && c->paused.load();
}
// Pausing leaves the capturer running: ZelkaLocalCameraAddVideoFrame counts and drops the frames.
// Suspending, by contrast, stops the capturer.
bool ZelkaLocalCameraPause_(const JexSharedVoidPtr* camera) {
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, "ZelkaLocalCameraPause");
  if (c == nullptr) return false;
  c->paused.store(true);
  return true;
}
bool ZelkaLocalCameraResume(const JexSharedVoidPtr* camera) {
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, "ZelkaLocalCameraResume");
  if (c == nullptr) return false;
  c->paused.store(false);
  return true;
}
bool ZelkaLocalCameraIsSuspended(const JexSharedVoidPtr* camera) {
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, "ZelkaLocalCameraIsSuspended");
  return c != nullptr && c->suspended.load();
}
void ZelkaLocalCameraSetSuspended(const JexSharedVoidPtr* camera, bool suspended) {
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, "ZelkaLocalCameraSetSuspended");
  // The exchange returns the previous value, so setting the same state again posts no
  // reconfiguration.
  if (c == nullptr || c->suspended.exchange(suspended) == suspended) return;
  ZelkaLocalCameraReconfigureAsync(c);
}
void ZelkaLocalCameraSetSelected(const JexSharedVoidPtr* camera, bool selected) {
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, "ZelkaLocalCameraSetSelected");
  if (c != nullptr) c->selected.store(selected);
}
// Takes effect for streams made afterwards and for the choice of label. Streams already attached
// keep the kind and latency profile they were made with, so set it before adding renderers.
void ZelkaLocalCameraSetContentShare(const JexSharedVoidPtr* camera, bool contentShare) {
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, "ZelkaLocalCameraSetContentShare");
  if (c != nullptr) c->contentShare.store(contentShare);
}
bool ZelkaLocalCameraGetBacklightCompensation(const JexSharedVoidPtr* camera) {
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, "ZelkaLocalCameraGetBacklightCompensation");
  return c != nullptr && c->backlightCompensation.load();
}
bool ZelkaLocalCameraSetBacklightCompensation(const JexSharedVoidPtr* camera, bool on) {
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, "ZelkaLocalCameraSetBacklightCompensation");
  if (c == nullptr) return false;
  c->backlightCompensation.store(on);
  return true;
}
// The torch functions give fixed answers without looking at the handle, so even a null handle gets
// them.
bool ZelkaLocalCameraHasTorch(const JexSharedVoidPtr*) { return false; }
bool ZelkaLocalCameraIsTorchModeSupported(const JexSharedVoidPtr*, int32_t) { return false; }
bool ZelkaLocalCameraSetTorchMode(const JexSharedVoidPtr*, int32_t) { return false; }
int32_t ZelkaLocalCameraGetTorchMode(const JexSharedVoidPtr*) { return 2; }
bool ZelkaLocalCameraSetOrientation(const JexSharedVoidPtr*, int32_t) {
  JEX_LOG_WARNING(ZelkaLocalCameraLogCategory_(), "This platform doesn't support set orientation.");
  return false;
}

// ---------------------------------------------------------------------------
// Capture control

bool ZelkaLocalCameraReconfigureAsync(ZelkaLocalCamera* c) {
  // Passes the weak self reference, so a queued reconfiguration does not keep the camera alive.
  // ZelkaLocalCameraReconfigure finds the camera again under the "pointer" property.
  return ZelkaDeviceEndpoints_()->virtualSourcePostOnEndpoint(
      &c->endpoint, &c->head.weakSelf, &ZelkaLocalCameraReconfigure, c->allocator, 0);
}

// Brings the capturer in line with what the streams want at the moment it runs, not when it was
// posted, so extra posts do no harm. Wanted and running restarts if the settings changed, wanted
// and stopped starts, unwanted and running stops, and anything else is left alone. Runs do not
// overlap: the reconfiguring flag is shared with ReconfigureFrameRateCapabilities_.
void ZelkaLocalCameraReconfigure(JexProperties* properties) {
  JexSharedVoidPtr* handle = JexPropertiesGetSharedVoidPtr(properties, "pointer");
  if (handle == nullptr || JexSharedPtrIsNull(handle)) {
    JEX_LOG_WARNING(ZelkaLocalCameraLogCategory_(), "ZelkaLocalCamera is invalid.");
    return;
  }
  auto* c = static_cast<ZelkaLocalCamera*>(JexSharedVoidPtrGet(handle));
  bool wanted;
  {
    CameraHold hold(&c->rendererLock);
    wanted = Wanted(c);
  }
  // Marked before the flag is tried, so that the holder's release sees it.
  c->reconfigurePending.store(true);
  // Another run holds the flag. This one gives up instead of waiting, and the pending mark lets
  // ZelkaLocalCameraReleaseReconfigure_ post a new run.
  if (c->reconfiguring.exchange(true)) {
    JEX_LOG_ERROR(ZelkaLocalCameraLogCategory_(),
                  "Failed due to other reconfigure in progress [camera : %s]", Text(&c->name));
    return;
  }
  c->reconfigurePending.store(false);
  // -1 means there is nothing to tell the listeners. A successful restart keeps it too, because
  // the camera was started before and still is.
  int32_t state = -1;
  {
    // A disable waits here for a start or stop under way, and cannot slip
    // in between the check of enabled and the capturer's start.
    CameraHold capture(&c->captureLock);
    bool enabled;
    ZelkaLocalCameraConfig cap;
    {
      // The settings are copied so that the capturer calls below can run without deviceLock.
      CameraHold hold(&c->deviceLock);
      enabled = c->enabled.load();
      cap = c->captureCapability;
    }
    if (!enabled) {
      JEX_LOG_DEBUG(ZelkaLocalCameraLogCategory_(),
                    "ZelkaLocalCamera is not initialized [camera : %s]", Text(&c->name));
    } else if (wanted && c->started.load()) {
      if (!ReconfigureCamera(c, cap)) {
        state = ZELKA_DEVICESTATE_ConfigureError;
      }
    } else if (wanted) {
      state = StartCamera(c, cap) ? ZELKA_DEVICESTATE_Started : ZELKA_DEVICESTATE_ConfigureError;
    } else if (c->started.load()) {
      StopCamera(c);
      state = ZELKA_DEVICESTATE_Stopped;
    }
    // Common clean-up for a failed start and a failed restart. The capturer is stopped once more
    // and the running state cleared, so the next reconfiguration takes the plain start path. The
    // watch timer needs no stop: a failed start had not armed it and a failed restart had already
    // stopped it.
    if (state == ZELKA_DEVICESTATE_ConfigureError) {
      char f[8];
      JexVideoCapturerStop(c->capturer);
      DetachEffect(c);
      c->started.store(false);
      c->framesSinceStart.store(0);
      c->startTime.store(INT64_MAX);
      JEX_LOG_ERROR(ZelkaLocalCameraLogCategory_(),
                    "ZelkaLocalCamera %s failed to start %ux%u@%.2f(%s)", Text(&c->name), cap.width,
                    cap.height, Fps(cap.interval), FourCC(cap.format, f));
    }
    // Told under captureLock, as the capturer's own events are: a disable
    // (and so the camera's removal) comes after it, and a camera that a
    // listener disabled from inside the capturer's event tells nothing more.
    // A start or stop the capturer's event told already is not told again.
    if (state >= 0 && c->enabled.load() && c->lastState.exchange(state) != state)
      ZelkaDeviceEndpoints_()->localCameraNotifyStateUpdate(c, state);
  }
  ZelkaLocalCameraReleaseReconfigure_(c);
}

// The flag is cleared before the pending mark is read. The other way round, a request arriving
// between the two steps would find the flag taken, leave its mark and be overlooked.
void ZelkaLocalCameraReleaseReconfigure_(ZelkaLocalCamera* c) {
  c->reconfiguring.store(false);
  if (c->reconfigurePending.exchange(false)) ZelkaLocalCameraReconfigureAsync(c);
}

// Ends the camera's use of its capturer for good; nothing here sets enabled back to true. Returns
// true just for the call that did the work: a second call finds enabled false, and a concurrent
// one is turned away. The timers are closed after both locks are left, since closing waits for a
// running callback that may need deviceLock.
bool ZelkaLocalCameraDisable(const JexSharedVoidPtr* camera) {
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, "ZelkaLocalCameraDisable");
  if (c == nullptr) return false;
  if (c->disabling.exchange(true)) {
    JEX_LOG_ERROR(ZelkaLocalCameraLogCategory_(),
                  "Failed due to other reconfigure in progress [camera : %s]", Text(&c->name));
    return false;
  }
  bool disabled = false;
  {
    // Waits for a start or stop under way; once it returns the camera no
    // longer uses its capturer (the capture manager may free it next).
    CameraHold capture(&c->captureLock);
    if (c->enabled.load()) {
      JEX_LOG_INFO(ZelkaLocalCameraLogCategory_(), "[camera : %s]", Text(&c->name));
      if (c->started.load()) StopCamera(c);
      // ZelkaLocalCameraReconfigure copies enabled under deviceLock together with the settings, so
      // it is cleared under the same lock.
      CameraHold hold(&c->deviceLock);
      c->enabled.store(false);
      disabled = true;
    }
  }
  // Nothing starts the timers again: they go now, while the library that
  // owns their manager still runs (the endpoint disables its cameras
  // before it lets the library go).
  if (disabled) CloseTimers(c);
  c->disabling.store(false);
  return disabled;
}

// Records a state and says whether it is new. It shares lastState with
// ZelkaLocalCameraReconfigure, so whoever comes first with a change gets to tell it and the other
// stays silent.
bool ZelkaLocalCameraTakeState_(const JexSharedVoidPtr* camera, int32_t state) {
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, "ZelkaLocalCameraTakeState_");
  return c != nullptr && c->lastState.exchange(state) != state;
}

bool ZelkaLocalCameraIsVideoCapturer(const JexSharedVoidPtr* camera,
                                     const JexVideoCapturer* capturer) {
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, "ZelkaLocalCameraIsVideoCapturer");
  // A disabled camera matches nothing: its capturer may have been freed, and another one could
  // live at the same address.
  return c != nullptr && c->enabled.load() && c->capturer == capturer;
}

bool ZelkaLocalCameraDisableIfVideoCapturer(const JexSharedVoidPtr* camera,
                                            const JexVideoCapturer* capturer) {
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, "ZelkaLocalCameraDisableIfVideoCapturer");
  // Compares addresses without touching the capturer. A camera already disabled gets false from
  // ZelkaLocalCameraDisable.
  if (c == nullptr || c->capturer != capturer) return false;
  return ZelkaLocalCameraDisable(camera);
}

// ---------------------------------------------------------------------------
// Frame path

void ZelkaLocalCameraAddVideoFrame(JexVideoCapturer*, JexVideoFrame* frame, void* data) {
  // Entry point for frames from the capturer. The strong reference keeps the camera alive until
  // the frame is handled; if the last reference is already gone, the frame is ignored.
  auto* raw = static_cast<ZelkaLocalCamera*>(data);
  Strong s(&raw->head.weakSelf);
  ZelkaLocalCamera* c = s.object;
  if (c == nullptr) return;
  if (c->paused.load()) {
    c->framesDroppedPaused.fetch_add(1);
    return;
  }
  // When the item takes the frame, it does the normalising and sending through the owner
  // callbacks. Otherwise the same two steps run right here, on the capturer's calling thread.
  if (ZelkaFrameNormalizationItemAddVideoFrame(
          ZelkaFrameNormalizationItemGet(&c->frameNormalizer), frame))
    return;
  JexVideoFrame normalized;
  JexVideoFrameConstructDefault(&normalized, c->allocator);
  if (!ZelkaLocalCameraNormalizeFrame(c, frame, &normalized))
    JEX_LOG_WARNING(ZelkaLocalCameraLogCategory_(), "%s failed to normalized video frame.",
                    Text(&c->name));
  else if (!ZelkaLocalCameraSendFrame(c, &normalized))
    JEX_LOG_WARNING(ZelkaLocalCameraLogCategory_(), "%s failed to send video frame.",
                    Text(&c->name));
  JexVideoFrameDestruct(&normalized);
}

// Turns a captured frame into an upright-oriented I420 picture cut to the aspect ratio and to the
// digital zoom window. It reads the aspect ratio and the zoom afresh for each frame, so changes
// show without restarting capture. Output is assigned only on success.
bool ZelkaLocalCameraNormalizeFrame(ZelkaLocalCamera* c, const JexVideoFrame* input,
                                    JexVideoFrame* output) {
  const auto* s = static_cast<const JexVideoFrameImpl*>(JexSharedPtrGet(input));
  if (s == nullptr || s->width < 2 || s->height < 2) return false;
  JexVideoFrameTransform t;
  JexVideoFrameTransformConstructDefault(&t);
  JexVideoFrameTransformSetFromOrientation(input, &t);
  // The largest rectangle of the aspect ratio about the centre.
  uint64_t aw = (uint64_t)c->aspectWidth.load(), ah = (uint64_t)c->aspectHeight.load();
  uint64_t w = s->width, h = s->height;
  // Compares w/h with aw/ah by cross-multiplying, without rounding. 640x480 at 16:9: 640*9 = 5760
  // is not above 480*16 = 7680, so the height shrinks to 640*9/16 = 360. 2560x1080: 23040 is above
  // 17280, so the width shrinks to 1920. A ratio with a zero keeps the whole picture.
  if (aw > 0 && ah > 0) {
    if (w * ah > h * aw)
      w = h * aw / ah;
    else
      h = w * ah / aw;
  }
  // I420 stores colour at half resolution in both directions, so sizes and offsets are rounded
  // down to even numbers. 1366x768 at 16:9 gives a width of 1365, rounded to 1364; the margin of 1
  // becomes an offset of 0.
  w &= ~(uint64_t)1;
  h &= ~(uint64_t)1;
  uint64_t x = ((s->width - w) / 2) & ~(uint64_t)1;
  uint64_t y = ((s->height - h) / 2) & ~(uint64_t)1;
  // The digital pan-tilt-zoom window inside it.
  ZelkaLocalCameraCrop crop = ZelkaFeccSimGetCrop(&c->digitalPtz, (uint32_t)w, (uint32_t)h);
  // The window is relative to the aspect rectangle, so its offset is added to the one above. A
  // window under 2 pixels either way is ignored, and the full rectangle is used.
  if (crop.cropped && crop.width >= 2 && crop.height >= 2) {
    x += crop.x;
    y += crop.y;
    w = crop.width;
    h = crop.height;
  }
  // When nothing is cut off, the crop fields keep their defaults.
  if (w != s->width || h != s->height) {
    t.cropX = x;
    t.cropY = y;
    t.cropWidth = w;
    t.cropHeight = h;
  }
  // The normaliser's frame allocator keeps the picture buffers between
  // frames instead of clearing new ones.
  ZelkaFrameNormalizationItem* item = ZelkaFrameNormalizationItemGet(&c->frameNormalizer);
  JexAllocator* a = item != nullptr ? ZelkaFrameNormalizationItemGetFrameAllocator(item)
                                    : c->allocator;
  JexVideoFrame made;
  bool ok = JexVideoFrameConstructTransformed(&made, kI420, &t, input, a, a) != nullptr;
  if (ok) {
    JexVideoFrameAssign(output, &made);
    JexVideoFrameDestruct(&made);
  }
  JexVideoFrameTransformDestruct(&t);
  return ok;
}

// Hands the frame to the effect if one is attached and started, else to the streams. True with an
// effect means the frame was handed over; delivery follows when the effect calls OnEffectFrame.
bool ZelkaLocalCameraSendFrame(ZelkaLocalCamera* c, const JexVideoFrame* frame) {
  const ZelkaVirtualVideoEffectOps* ops = ZelkaVirtualVideoSourceGetEffectOps_();
  if (ops != nullptr && c->effectAttached.load() && ops->isStarted(&c->effect)) {
    ops->processFrame(&c->effect, frame);  // it comes back through OnEffectFrame
    return true;
  }
  ZelkaLocalCameraDeliverFrame_(c, frame);
  return true;
}

// Last step of both routes, with and without an effect. The counters are updated before the
// streams are asked, so they count frames that reached this point, even if no stream takes them.
void ZelkaLocalCameraDeliverFrame_(ZelkaLocalCamera* c, const JexVideoFrame* frame) {
  JexTime now = JexTimeGetCurrentMonotonicTime();
  JexTime last = c->lastFrameTime.exchange(now);
  // lastFrameTime is 0 before the first frame, when there is no earlier frame to measure from.
  if (last != 0) c->frameDuration.store(now - last);
  c->framesSent.fetch_add(1);
  c->framesSinceStart.fetch_add(1);
  c->windowFrames.fetch_add(1);
  // Held over all deliveries, so a stream cannot be unlinked and freed while it receives a frame.
  // The price is that a slow deliver holds up adding and removing renderers.
  CameraHold hold(&c->rendererLock);
  for (ZelkaVirtualVideoSink* k = c->remoteStreams; k != nullptr; k = k->next)
    if (k->wantsFrames(k->stream)) k->deliver(k->stream, frame);
  for (ZelkaVirtualVideoSink* k = c->localStreams; k != nullptr; k = k->next)
    if (k->wantsFrames(k->stream)) k->deliver(k->stream, frame);
}

// ---------------------------------------------------------------------------
// Operating point

bool ZelkaLocalCameraGetClosestCapability(const JexVideoCapability* list, JexSizeT count,
                                          uint32_t w, uint32_t h, int64_t t, bool allowLarger,
                                          ZelkaLocalCameraConfig* chosen) {
  if (list == nullptr || count == 0 || w == 0 || h == 0) return false;
  // Guards the arithmetic against zero and negative intervals; 1 ns asks for the fastest rate
  // there is.
  if (t <= 0) t = 1;
  // A square request or entry counts as landscape.
  bool landscape = w >= h;
  // Two winners are tracked in one pass: the nearest entry of all, and the nearest among those at
  // least as large as the request in both directions. The strict comparisons keep the earlier
  // entry on a tie.
  float best = INFINITY, bestCovering = INFINITY;
  JexSizeT bestIndex = count, coveringIndex = count;
  int64_t bestInterval = 0, coveringInterval = 0;
  JexSizeT bestRange = 0, coveringRange = 0;
  for (JexSizeT i = 0; i < count; ++i) {
    const JexVideoCapability* e = &list[i];
    if ((e->width >= e->height) != landscape) {
      JEX_LOG_DEBUG(ZelkaLocalCameraLogCategory_(),
                    "Skipping %lu x %lu since wrong orientation for %lu x %lu",
                    (unsigned long)e->width, (unsigned long)e->height, (unsigned long)w,
                    (unsigned long)h);
      continue;
    }
    // Without allowLarger an entry is dropped when it exceeds the request in both width and
    // height.
    if (!allowLarger && e->width > w && e->height > h) continue;
    JexSizeT range = 0;
    int64_t interval = ClosestInterval(e, t, &range);
    // Distance divides by the interval, so a capability that reports zero gets the default.
    if (interval <= 0) interval = kDefaultInterval;
    float d = Distance(e->width, e->height, interval, w, h, t);
    if (d < best) {
      best = d;
      bestIndex = i;
      bestInterval = interval;
      bestRange = range;
    }
    if (e->width >= w && e->height >= h && d < bestCovering) {
      bestCovering = d;
      coveringIndex = i;
      coveringInterval = interval;
      coveringRange = range;
    }
  }
  // For 1280x720 at equal rates, 640x480 has distance 0.5 + 0.33 = 0.83 and 1920x1080 has 0.5 +
  // 0.5 = 1.0. The smaller entry is nearer, but 1920x1080 covers the request and wins, so the
  // picture need not be enlarged.
  JexSizeT index = coveringIndex < count ? coveringIndex : bestIndex;
  // Every entry was skipped, by orientation or by size; chosen is left as it was.
  if (index >= count) return false;
  const JexVideoCapability* e = &list[index];
  JexSizeT range = coveringIndex < count ? coveringRange : bestRange;
  chosen->width = (uint32_t)e->width;
  chosen->height = (uint32_t)e->height;
  chosen->interval = coveringIndex < count ? coveringInterval : bestInterval;
  chosen->format = kNull;
  // Below 720 lines a camera's first format MJPG costs a decode for
  // nothing: take the raw second format.
  if (e->height < 720 && range < JexVectorGetSize(&e->ranges)) {
    const JexVideoFrameIntervalRange& r = e->ranges.begin[range];
    if (JexVectorGetSize(&r.formats) >= 2 && r.formats.begin[0] == kMjpg)
      chosen->format = r.formats.begin[1];
  }
  return true;
}

// Picks the capture capability for a request and derives the operating point from it. Call with
// deviceLock held. If nothing matches, both keep their previous values.
bool ZelkaLocalCameraSetCameraCapability_(ZelkaLocalCamera* c, uint32_t w, uint32_t h,
                                          int64_t t) {
  ZelkaLocalCameraConfig chosen{};
  if (!ZelkaLocalCameraGetClosestCapability(c->capturerCapabilities, c->capabilityCount, w, h, t,
                                            true, &chosen)) {
    JEX_LOG_ERROR(ZelkaLocalCameraLogCategory_(), "%s failed to find closest capability",
                  Text(&c->name));
    return false;
  }
  c->captureCapability = chosen;
  // The offer exceeds neither the request nor what the camera captures. A request for 1280x720 met
  // by a 1920x1080 capability gives 1280x720 before the snap to the ladder.
  uint32_t ow = w < chosen.width ? w : chosen.width;
  uint32_t oh = h < chosen.height ? h : chosen.height;
  ZelkaVideoCapabilitySnapToLadder(&ow, &oh);
  // The longer interval is the slower rate: a request for 60 frames per second on a 30 frames per
  // second capability is offered at 30.
  c->operatingPoint = {ow, oh, chosen.interval > t ? chosen.interval : t, kNull};
  return true;
}

// Chooses new capture settings under deviceLock, renews the offer, then posts a reconfiguration,
// so a running camera restarts later and not inside this call. False means a bad handle, no
// matching capability or an offer that could not be applied; nothing is posted then.
bool ZelkaLocalCameraSetMaxConstraint(const JexSharedVoidPtr* camera, uint32_t maxWidth,
                                      uint32_t maxHeight, int64_t frameInterval) {
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, "ZelkaLocalCameraSetMaxConstraint");
  if (c == nullptr) return false;
  JEX_LOG_INFO(ZelkaLocalCameraLogCategory_(),
               "Set max constraint for local camera [camera : %s] [maxWidth : %d] [maxHeight : "
               "%d]",
               Text(&c->name), (int)maxWidth, (int)maxHeight);
  bool ok;
  {
    CameraHold hold(&c->deviceLock);
    ZelkaLocalCameraConfig before = c->captureCapability;
    // An interval of 0 means no wish about the rate. With 1 ns, ClosestInterval yields the
    // shortest interval of an entry, and the rate term of Distance comes to about 1 for every
    // entry, so size decides.
    ok = ZelkaLocalCameraSetCameraCapability_(c, maxWidth, maxHeight, frameInterval == 0 ? 1 : frameInterval);
    // ReconfigureCamera does not restart without configChanged, so it is set when size, interval
    // or format differ. SameCapture does not look at the format, hence the extra test.
    if (ok && (!SameCapture(before, c->captureCapability) ||
               before.format != c->captureCapability.format))
      c->configChanged.store(true);
  }
  if (!ok || !ZelkaLocalCameraApplyMaxConstraints_(c)) return false;
  c->reconfigureNeeded.store(true);
  ZelkaLocalCameraReconfigureAsync(c);
  return true;
}

// The new ratio applies to the cropping in ZelkaLocalCameraNormalizeFrame from the next frames on.
// The capture size does not change, so no reconfiguration is posted. Zero in either value is
// refused.
bool ZelkaLocalCameraSetAspectRatioConstraint(const JexSharedVoidPtr* camera, uint32_t width,
                                              uint32_t height) {
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, "ZelkaLocalCameraSetAspectRatioConstraint");
  if (c == nullptr || width == 0 || height == 0) return false;
  c->aspectWidth.store(width);
  c->aspectHeight.store(height);
  JEX_LOG_INFO(ZelkaLocalCameraLogCategory_(),
               "Set aspect ratio constraint for local camera [camera : %s] [aspectRatioWidth : "
               "%d] [aspectRatioHeight : %d]",
               Text(&c->name), (int)width, (int)height);
  // The offer follows the new shape at the current operating point.
  return ZelkaLocalCameraApplyMaxConstraints_(c);
}

namespace {

// Indexed by the profile value, so the order must follow the enumeration; ProfileName checks the
// range.
const char* const kProfileNames[] = {
    "ZELKA_LOCALCAMERATRADEOFFPROFILE_High", "ZELKA_LOCALCAMERATRADEOFFPROFILE_Medium",
    "ZELKA_LOCALCAMERATRADEOFFPROFILE_Low", "ZELKA_LOCALCAMERATRADEOFFPROFILE_Max"};

// In the constraints a trade-off is a rising scale: Low 0, Medium 1, High 2, Max 3. Unknown
// profiles are stored as Medium. StoredToProfile is the inverse and must be changed along with
// this.
int32_t ProfileToStored(int32_t profile) {
  switch (profile) {
    case ZELKA_LOCALCAMERATRADEOFFPROFILE_High: return 2;
    case ZELKA_LOCALCAMERATRADEOFFPROFILE_Medium: return 1;
    case ZELKA_LOCALCAMERATRADEOFFPROFILE_Low: return 0;
    case ZELKA_LOCALCAMERATRADEOFFPROFILE_Max: return 3;
    default: return 1;
  }
}
int32_t StoredToProfile(int32_t stored) {
  switch (stored) {
    case 0: return ZELKA_LOCALCAMERATRADEOFFPROFILE_Low;
    case 2: return ZELKA_LOCALCAMERATRADEOFFPROFILE_High;
    case 3: return ZELKA_LOCALCAMERATRADEOFFPROFILE_Max;
    default: return ZELKA_LOCALCAMERATRADEOFFPROFILE_Medium;
  }
}
const char* ProfileName(int32_t profile) {
  return profile >= 0 && profile <= 3 ? kProfileNames[profile] : "Unknown";
}

// A copy of the camera's constraints changed by edit, then applied.
template <typename Edit>
bool EditConstraints(ZelkaLocalCamera* c, Edit edit) {
  // Editing a copy means that a failed edit leaves the camera's own constraints as they were. The
  // copy is destructed on every path after it was made.
  JexVideoSourceConstraints copy;
  if (!ZelkaLocalCameraGetSourceConstraints_(c, &copy)) return false;
  bool ok = edit(&copy) && ZelkaLocalCameraSetResourceConstraints_(c, &copy);
  JexVideoSourceConstraintsDestruct(&copy);
  return ok;
}

// The stored value of a trade-off flag; 1 (Medium) when not set.
int32_t StoredProfile(ZelkaLocalCamera* c, uint32_t bit) {
  // The lock protects sourceConstraints while the flag and its value are read together.
  // StoredToProfile turns the default of 1 into Medium, the same answer the getters give for a bad
  // handle.
  CameraHold hold(&c->rendererLock);
  if (!JexVideoSourceConstraintsHas(&c->sourceConstraints, bit)) return 1;
  return (int32_t)(bit == JEX_VIDEOSOURCECONSTRAINTS_FramerateQualityTradeoff
                       ? c->sourceConstraints.framerateQualityTradeoff
                       : c->sourceConstraints.resolutionQualityTradeoff);
}

}  // namespace

bool ZelkaLocalCameraSetFramerateTradeOffProfile(const JexSharedVoidPtr* camera,
                                                 int32_t profile) {
  ZelkaLocalCamera* c =
      ZelkaLocalCameraGet(camera, "ZelkaLocalCameraSetFramerateTradeOffProfile");
  if (c == nullptr) return false;
  JEX_LOG_INFO(ZelkaLocalCameraLogCategory_(), "Set framerate tradeoff profile [profile : %s]",
               ProfileName(profile));
  // An unknown profile is not rejected: it is logged as "Unknown" and stored as Medium.
  return EditConstraints(c, [&](JexVideoSourceConstraints* r) {
    return JexVideoSourceConstraintsSet(r, JEX_VIDEOSOURCECONSTRAINTS_FramerateQualityTradeoff,
                                        (uint64_t)ProfileToStored(profile));
  });
}
bool ZelkaLocalCameraSetResolutionTradeOffProfile(const JexSharedVoidPtr* camera,
                                                  int32_t profile) {
  ZelkaLocalCamera* c =
      ZelkaLocalCameraGet(camera, "ZelkaLocalCameraSetResolutionTradeOffProfile");
  if (c == nullptr) return false;
  JEX_LOG_INFO(ZelkaLocalCameraLogCategory_(), "Set resolution tradeoff profile [profile : %s]",
               ProfileName(profile));
  return EditConstraints(c, [&](JexVideoSourceConstraints* r) {
    return JexVideoSourceConstraintsSet(r, JEX_VIDEOSOURCECONSTRAINTS_ResolutionQualityTradeoff,
                                        (uint64_t)ProfileToStored(profile));
  });
}
int32_t ZelkaLocalCameraGetFramerateTradeOffProfile(const JexSharedVoidPtr* camera) {
  ZelkaLocalCamera* c =
      ZelkaLocalCameraGet(camera, "ZelkaLocalCameraGetFramerateTradeOffProfile");
  return c != nullptr ? StoredToProfile(StoredProfile(
                            c, JEX_VIDEOSOURCECONSTRAINTS_FramerateQualityTradeoff))
                      : ZELKA_LOCALCAMERATRADEOFFPROFILE_Medium;
}
int32_t ZelkaLocalCameraGetResolutionTradeOffProfile(const JexSharedVoidPtr* camera) {
  ZelkaLocalCamera* c =
      ZelkaLocalCameraGet(camera, "ZelkaLocalCameraGetResolutionTradeOffProfile");
  return c != nullptr ? StoredToProfile(StoredProfile(
                            c, JEX_VIDEOSOURCECONSTRAINTS_ResolutionQualityTradeoff))
                      : ZELKA_LOCALCAMERATRADEOFFPROFILE_Medium;
}
bool ZelkaLocalCameraSetMaxLimitBitratePct(const JexSharedVoidPtr* camera, uint32_t percent) {
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, "ZelkaLocalCameraSetMaxLimitBitratePct");
  if (c == nullptr) return false;
  // Kept in the camera as well as in the constraints. The field is written first and keeps the new
  // value even if the edit below fails.
  c->maxBitRatePercentage.store(percent);
  return EditConstraints(c, [&](JexVideoSourceConstraints* r) {
    return JexVideoSourceConstraintsSet(r, JEX_VIDEOSOURCECONSTRAINTS_MaxBitRatePercentage,
                                        percent);
  });
}

namespace {
// A use of the timers, counted before the open flag is read so that a close
// that cleared the flag and then saw no user cannot miss it.
struct TimerUse {
  explicit TimerUse(ZelkaLocalCamera* c) : camera(c) {
    // Count first, then read the flag. In the opposite order CloseTimers could clear the flag and
    // see no user between the two steps, and this use would then touch a destructed timer.
    c->timerUsers.fetch_add(1);
    open = c->timersOpen.load();
  }
  ~TimerUse() { camera->timerUsers.fetch_sub(1); }
  ZelkaLocalCamera* camera;
  bool open;
};
}  // namespace

bool ZelkaLocalCameraTimerStart_(ZelkaLocalCamera* c, JexTimer* timer, JexTime relative) {
  TimerUse use(c);
  // False once the timers are closed or if they were never made. This is how a callback that is
  // still running when the camera closes is kept from arming its timer again.
  return use.open && JexTimerStart(timer, relative);
}

void ZelkaLocalCameraTimerStop_(ZelkaLocalCamera* c, JexTimer* timer) {
  TimerUse use(c);
  if (use.open) JexTimerStop(timer);
}

// Runs once per watch period and lowers the capture settings when the machine is overloaded and
// the camera falls behind. Both must hold: CPU usage of at least 98 and too few frames in a full
// window.
void ZelkaLocalCameraFrameRateTimerCallback(JexTimer* timer, void* data) {
  auto* raw = static_cast<ZelkaLocalCamera*>(data);
  Strong s(&raw->head.weakSelf);
  ZelkaLocalCamera* c = s.object;
  if (c == nullptr) return;
  JexSharedVoidPtr endpoint;
  float usage = 0.0f;
  // The endpoint is held strongly for the query. If it is gone, usage stays 0 and nothing is
  // lowered.
  if (JexSharedVoidPtrConstructFromWeakPtr(&endpoint, &c->endpoint) != nullptr) {
    ZelkaLocalCameraCpuUsageQuery query = gCpuUsage.load();
    if (query != nullptr) usage = query(&endpoint);
    JexSharedVoidPtrDestruct(&endpoint);
  }
  if (usage < 98.0f) {
    JEX_LOG_DEBUG(ZelkaLocalCameraLogCategory_(),
                  "ZelkaLocalCameraFrameRateTimerCallback %s CPU usage is normal, skip "
                  "resolution decrease",
                  Text(&c->name));
  } else {
    JexTime start = c->startTime.load();
    JexTime now = JexTimeGetCurrentMonotonicTime();
    // Requires a running camera, a whole period since the last start or restart, and no
    // reconfiguration already asked for. INT64_MAX has to be tested first, since it marks a
    // stopped camera and not a time.
    if (start != INT64_MAX && now - start > kWatchPeriod - 1 && !c->reconfigureNeeded.load()) {
      // A start or restart on the executor writes the encode size meanwhile.
      ZelkaLocalCameraConfig encode;
      {
        CameraHold hold(&c->deviceLock);
        encode = c->encodeSize;
      }
      int64_t interval = encode.interval > 0 ? encode.interval : kDefaultInterval;
      // Average over the 30-second window against 70 percent of the nominal rate. At 33333333 ns
      // the nominal rate is 30 and the requirement 30 * 70 / 100 = 21. 600 frames in the window
      // give 20, which is too few; 630 give 21, which is enough.
      uint32_t measured = (uint32_t)(c->windowFrames.load() / 30);
      uint32_t required = (uint32_t)((1000000000 / interval) * 70 / 100);
      if (measured < required) {
        JEX_LOG_WARNING(ZelkaLocalCameraLogCategory_(),
                        "%s failed keep framerate above %u(current %d) at %ux%u", Text(&c->name),
                        required, (int)measured, encode.width, encode.height);
        ZelkaLocalCameraReconfigureFrameRateCapabilities_(c);
      }
    }
  }
  // Cleared on every run, even when nothing was judged, so each window counts its own frames.
  c->windowFrames.store(0);
  // The timer is armed anew for each period. A disabled camera does not ask for another run, and
  // TimerStart_ refuses if the timers were closed meanwhile.
  if (timer != nullptr && c->enabled.load()) ZelkaLocalCameraTimerStart_(c, timer, kWatchPeriod);
}

// Looks for cheaper capture settings and leaves the restart to a posted reconfiguration. It takes
// the reconfiguring flag so that no start, stop or restart runs while the settings are worked out.
// If the flag is taken it gives up; the next watch period can try again. Returns whether a changed
// configuration is waiting.
bool ZelkaLocalCameraReconfigureFrameRateCapabilities_(ZelkaLocalCamera* c) {
  if (!c->enabled.load() || !c->started.load()) return false;
  if (c->reconfiguring.exchange(true)) {
    JEX_LOG_ERROR(ZelkaLocalCameraLogCategory_(),
                  "Fail to update camera configs due to other reconfigure in progress: %s",
                  Text(&c->name));
    return false;
  }
  // Towards what the encoders ask for, but never above the operating point.
  ZelkaVideoOperatingPoint target{};
  // Asked before deviceLock is taken, so the lock is not held across the call.
  bool asked = ZelkaLocalCameraGetRemoteRequest_(c, &target);
  bool changed = false;
  {
    CameraHold hold(&c->deviceLock);
    ZelkaVideoOperatingPoint offered{c->operatingPoint.width, c->operatingPoint.height,
                                     kDefaultInterval, 0.0f};
    // The operating point replaces the target if no encoder asked for anything or if the encoders
    // ask for more than is offered.
    if (!asked || ZelkaVideoOperatingPointLess(&offered, &target)) target = offered;
    // The lowest setting to fall back to: 640x360 at 142857142 ns, which is 7 frames per second.
    const ZelkaVideoOperatingPoint floor{640, 360, 142857142, 0.0f};
    // The search starts from the capability currently requested, not from the wide limit that a
    // start sets.
    c->configuredCapability = c->captureCapability;
    bool ok = ZelkaLocalCameraRecalculateOptimalFrameRateOperatingPoint(c, &target, &floor) ||
              ZelkaLocalCameraRecalculateOptimalFrameRateOperatingPoint(c, &target, &floor);
    if (!ok)
      JEX_LOG_DEBUG(ZelkaLocalCameraLogCategory_(),
                    "Fail to find suitable capabilities for %s : %ux%u@%d", Text(&c->name),
                    c->configuredCapability.width, c->configuredCapability.height,
                    (int)Fps(c->configuredCapability.interval));
    changed = c->configChanged.load();
  }
  // The pending mark makes the release below post the reconfiguration. Posting directly while the
  // flag is still held could let that run find it taken.
  if (changed || c->reconfigureNeeded.load()) c->reconfigurePending.store(true);
  ZelkaLocalCameraReleaseReconfigure_(c);
  return changed;
}
