// The local monitor.
#include "jex/zelkaclient/devices/zelkalocalmonitor.h"

#include <new>
#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/os/jexmemory.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/video/common/jexvideoframeconvert.h"
#include "jex/zelkaclient/devices/zelkavideocapability.h"
#include "jex/zelkaclient/devices/zelkavirtualsourceendpoint.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "zelkaapi_device.h"

// Called anew at each log statement, so no category pointer is kept in this code.
JexLogCategory ZelkaLocalMonitorLogCategory_(void) {
  return JexLogRegisterCategory("ZelkaLocalMonitor", "Local monitor");
}

namespace {

// Holds a section for a scope, so that the early returns below leave it too. Members of the
// monitor are guarded by three of these: stateLock for the capture state, renderersLock for the
// two sink lists, frameLock for lastFrame.
struct MonitorHold {
  explicit MonitorHold(JexCriticalSection* s) : section(s) { JexCriticalSectionEnter(s); }
  ~MonitorHold() { JexCriticalSectionLeave(section); }
  JexCriticalSection* section;
};

// Null until ZelkaLocalMonitorSetSinkOps is called; until then renderers can be neither added nor
// removed.
std::atomic<const ZelkaVirtualVideoSinkOps*> gMonitorSinkOps{nullptr};

// Whole frames per second from nanoseconds, rounded down, for log lines only: 33333333 gives 30,
// 33333334 gives 29, and anything above one second gives 0. Zero, negative and INT64_MAX (no
// interval set) also give 0, which avoids a division by zero.
int32_t FpsOf(int64_t interval) {
  return interval > 0 && interval != INT64_MAX ? (int32_t)(1000000000 / interval) : 0;
}

// The caller must hold renderersLock while it searches and for as long as it uses the result,
// since Detach may unlink and free the node otherwise.
ZelkaVirtualVideoSink* FindSink(ZelkaVirtualVideoSink* list, const void* renderer) {
  for (; list != nullptr; list = list->next)
    if (list->renderer == renderer) return list;
  return nullptr;
}

// Takes nodes that are already off the monitor's lists, so it runs without renderersLock. The next
// pointer is read before the node is freed.
void ReleaseList(ZelkaLocalMonitor* m, ZelkaVirtualVideoSink* k) {
  while (k != nullptr) {
    ZelkaVirtualVideoSink* next = k->next;
    if (k->release != nullptr) k->release(k->stream);
    JexAllocatorDeallocate(m->allocator, k, sizeof *k);
    k = next;
  }
}

// Tells whether some stream wants frames, and lowers *remoteMin to the smallest interval a remote
// stream names. The caller must preset *remoteMin, normally to INT64_MAX, which then remains when
// no remote stream has an interval. Local streams never influence it.
bool MonitorWanted(ZelkaLocalMonitor* m, int64_t* remoteMin) {
  bool wanted = false;
  MonitorHold hold(&m->renderersLock);
  for (ZelkaVirtualVideoSink* k = m->localStreams; k != nullptr; k = k->next)
    wanted |= k->wantsFrames(k->stream);
  for (ZelkaVirtualVideoSink* k = m->remoteStreams; k != nullptr; k = k->next) {
    // The |= does not short-circuit, so each stream is asked even after one has said yes; the
    // interval below is likewise taken from streams that want no frames at present.
    wanted |= k->wantsFrames(k->stream);
    if (remoteMin != nullptr && k->minFrameInterval != nullptr) {
      int64_t interval = k->minFrameInterval(k->stream);
      if (interval < *remoteMin) *remoteMin = interval;
    }
  }
  return wanted;
}

// The constraints' view of the endpoint's profile. The weak endpoint reference is passed on, so
// the monitor does not keep its endpoint alive for this.
int32_t EndpointProfile(void* context) {
  return ZelkaDeviceEndpoints_()->virtualSourceEndpointProfile(
      &static_cast<ZelkaLocalMonitor*>(context)->endpoint);
}

// Runs when the last strong handle goes. ZelkaLocalMonitorGet passes the same address to the
// handle check, so the construct and the getter must keep naming the same function.
void MonitorDeleter(void* object, JexAllocator*) {
  ZelkaLocalMonitorImplDestruct(static_cast<ZelkaLocalMonitor*>(object));
}

// Runs op on the monitor behind handle under stateLock; fallback when the
// handle is bad.
template <typename R, typename Op>
R WithState(const JexSharedVoidPtr* handle, const char* api, R fallback, Op op) {
  ZelkaLocalMonitor* m = ZelkaLocalMonitorGet(handle, api);
  if (m == nullptr) return fallback;
  MonitorHold hold(&m->stateLock);
  return op(m);
}

// The workers a capture of that height asks for; none when the monitor
// does not capture. The executor stops them (after the capture thread was
// joined); the capture thread sets them from each frame's height, so that
// a screen whose size changes gets its count.
void SetWorkers(ZelkaLocalMonitor* m, uint64_t height) {
  // The capturing flag decides the count, so a caller that stops capture must clear the flag
  // before it calls this; otherwise the old height keeps the workers running.
  ZelkaFrameNormalizationItemFollowHeight(ZelkaFrameNormalizationItemGet(&m->frameNormalizer),
                                          m->capturing.load() ? height : 0);
}

}  // namespace

// The release store pairs with the acquire loads in Attach, Detach and the position call: whoever
// sees the pointer also sees the filled table. Only the pointer is kept, so the table has to
// outlive its use.
void ZelkaLocalMonitorSetSinkOps(const ZelkaVirtualVideoSinkOps* ops) {
  gMonitorSinkOps.store(ops, std::memory_order_release);
}

ZelkaLocalMonitor* ZelkaLocalMonitorGet(const JexSharedVoidPtr* handle, const char* api) {
  return static_cast<ZelkaLocalMonitor*>(
      ZelkaApiHandleObject_(handle, &MonitorDeleter, api, "local monitor"));
}

// The part of construction that needs a handle to exist. The self-reference is stored first
// because the normaliser is built from weakSelf, and constructed is set last because
// ZelkaLocalMonitorImplDestruct tears members down only when it finds that flag.
ZelkaLocalMonitor* ZelkaLocalMonitorImplConstructAfterSharedPtr(ZelkaLocalMonitor* m,
                                                                const JexSharedVoidPtr* self) {
  ZelkaApiObjectStoreSelf_(&m->head, self);
  // Without the item every frame is normalised on the capture thread.
  if (ZelkaFrameNormalizationItemConstruct(&m->frameNormalizer, &m->head.weakSelf, m->allocator) ==
      nullptr)
    JEX_LOG_ERROR(ZelkaLocalMonitorLogCategory_(), "%s: no frame normaliser", m->name.text);
  // Frames taken by a worker go through the same two functions the capture thread uses when it
  // handles a frame itself, so both routes give the same result.
  ZelkaFrameNormalizationItemSetOwnerCallbacks<ZelkaLocalMonitor,
                                               &ZelkaLocalMonitorNormalizeVideoFrame,
                                               &ZelkaLocalMonitorSendVideoFrame_>(
      ZelkaFrameNormalizationItemGet(&m->frameNormalizer));
  m->head.constructed = 1;
  JEX_LOG_INFO(ZelkaLocalMonitorLogCategory_(), "Construct %s", m->name.text);
  return m;
}

// Builds the members one by one, then hands the object to a shared pointer. The handle is made
// null first, so on any failure the caller is left with an empty handle and a null result.
JexSharedVoidPtr* ZelkaLocalMonitorConstruct(JexSharedVoidPtr* handle,
                                             const JexSharedVoidPtr* endpoint,
                                             const JexScreen* screen, JexAllocator* allocator) {
  JexSharedVoidPtrConstructDefault(handle);
  if (screen == nullptr) {
    JEX_LOG_ERROR(ZelkaLocalMonitorLogCategory_(), "A local monitor needs a screen");
    return nullptr;
  }
  void* storage = JexAllocatorAllocate(allocator, sizeof(ZelkaLocalMonitor));
  if (storage == nullptr) return nullptr;
  auto* m = new (storage) ZelkaLocalMonitor();
  m->allocator = allocator;
  // No state has been reported yet; the states stored later are never negative.
  m->lastState.store(-1);
  // INT64_MAX stands for no interval set by the application, and ZelkaLocalMonitorReconfigure then
  // works one out from the constraints.
  m->captureInterval = INT64_MAX;
  // Without an endpoint the reference is still constructed, as an empty one, so that both teardown
  // paths can destruct it unconditionally.
  if (endpoint != nullptr && !JexSharedPtrIsNull(endpoint))
    JexWeakVoidPtrConstructFromShared(&m->endpoint, endpoint);
  else
    JexWeakVoidPtrConstructDefault(&m->endpoint);
  // The constraints ask the monitor through this table. Only the profile is looked up; the other
  // answers are constants, namely no CPU load, the full 100 percent of the bit rate and no static
  // share state.
  const ZelkaConstraintsEndpoint table = {.context = m,
                                          .getCpuTradeOffProfile = &EndpointProfile,
                                          .getCpuUsage = [](void*) { return 0.0f; },
                                          .getMaxBitRatePercentage = [](void*) { return 100u; },
                                          .getStaticShareSvcState = [](void*) { return false; }};
  // Counts the members finished so far. The && chain stops at the first failure, so built is also
  // the case label at which the unwinding below has to start.
  int built = 0;
  bool ok = JexScreenConstructCopy(&m->screen, screen) != nullptr && ++built &&
            JexDesktopCapturerConstruct(&m->capturer, &m->screen, allocator) != nullptr &&
            ++built && JexCriticalSectionConstruct(&m->frameLock) != nullptr && ++built &&
            JexCriticalSectionConstruct(&m->renderersLock) != nullptr && ++built &&
            JexCriticalSectionConstruct(&m->stateLock) != nullptr && ++built &&
            ZelkaConstraintsConstruct(&m->constraints, ZELKA_CONSTRAINTS_KIND_SHARE, &table,
                                      &ZelkaLocalMonitorOnConstraintsUpdated, m, allocator) &&
            ++built && JexStringConstructCopy(&m->name, &screen->name) != nullptr && ++built &&
            JexStringConstructCopy(&m->id, &screen->id) != nullptr && ++built &&
            JexStringConstructDefault(&m->dataUri, allocator) != nullptr && ++built &&
            JexVideoFrameConstructDefault(&m->lastFrame, allocator) != nullptr && ++built;
  if (ok) {
    m->bounds = screen->bounds;
    m->workArea = screen->workArea;
    // Starting values only; the first frame of another size replaces them in
    // ZelkaLocalMonitorCallbackFromJexDesktopCapturer.
    m->width.store(ZelkaConstraintsGetActualWidth(&m->constraints));
    m->height.store(ZelkaConstraintsGetActualHeight(&m->constraints));
    m->currentInterval = ZelkaConstraintsGetMaxFrameInterval(&m->constraints);
    m->enabled.store(true);
    m->capturerBuilt = true;
  }
  // If only the shared pointer fails, built is 10 and the whole list below is undone.
  if (ok && JexSharedVoidPtrConstruct(handle, m, allocator, &MonitorDeleter) != nullptr) {
    ZelkaLocalMonitorImplConstructAfterSharedPtr(m, handle);
    return handle;
  }
  JEX_LOG_ERROR(ZelkaLocalMonitorLogCategory_(), "Unable to construct the monitor of screen %s",
                screen->name.text);
  // Falls through in reverse order of construction. With built at 3, for example, frameLock, the
  // capturer and the screen are destructed and nothing after them is touched. A member added to
  // the chain needs its own case here, at the matching position.
  switch (built) {
    case 10: JexVideoFrameDestruct(&m->lastFrame); [[fallthrough]];
    case 9: JexStringDestruct(&m->dataUri); [[fallthrough]];
    case 8: JexStringDestruct(&m->id); [[fallthrough]];
    case 7: JexStringDestruct(&m->name); [[fallthrough]];
    case 6: ZelkaConstraintsDestruct(&m->constraints); [[fallthrough]];
    case 5: JexCriticalSectionDestruct(&m->stateLock); [[fallthrough]];
    case 4: JexCriticalSectionDestruct(&m->renderersLock); [[fallthrough]];
    case 3: JexCriticalSectionDestruct(&m->frameLock); [[fallthrough]];
    case 2: JexDesktopCapturerDestruct(&m->capturer); [[fallthrough]];
    case 1: JexScreenDestruct(&m->screen); [[fallthrough]];
    default: break;
  }
  JexWeakVoidPtrDestruct(&m->endpoint);
  m->~ZelkaLocalMonitor();
  JexAllocatorDeallocate(allocator, m, sizeof *m);
  return nullptr;
}

// The order matters: first the threads that produce frames, then what their callbacks use, then
// the sinks, and the locks only once nobody can take them. An object whose construction was not
// completed skips all this and only gives back its storage.
void ZelkaLocalMonitorImplDestruct(ZelkaLocalMonitor* m) {
  JexAllocator* a = m->allocator;
  if (m->head.constructed) {
    JEX_LOG_INFO(ZelkaLocalMonitorLogCategory_(), "ZelkaLocalMonitorDestruct %s", m->name.text);
    ZelkaFrameNormalizationItem* item = ZelkaFrameNormalizationItemGet(&m->frameNormalizer);
    if (item != nullptr) ZelkaFrameNormalizationItemClearCallbacks(item);
    // The capture thread goes first, then the workers (the item joins
    // them): their callbacks reach the monitor only through the weak
    // self-reference, which is already gone.
    if (m->capturerBuilt) JexDesktopCapturerDestruct(&m->capturer);
    JexSharedVoidPtrDestruct(&m->frameNormalizer);
    // Has to come after the capturer, because the frame callback still reports sizes to the
    // constraints while the capture thread runs.
    ZelkaConstraintsDestruct(&m->constraints);
    ZelkaVirtualVideoSink* lists[2];
    {
      // The lists are detached under the lock but released after it, so no stream's release
      // function runs with renderersLock held.
      MonitorHold hold(&m->renderersLock);
      lists[0] = m->localStreams;
      lists[1] = m->remoteStreams;
      m->localStreams = m->remoteStreams = nullptr;
      m->enabled.store(false);
    }
    ReleaseList(m, lists[0]);
    ReleaseList(m, lists[1]);
    JexCriticalSectionDestruct(&m->renderersLock);
    JexCriticalSectionDestruct(&m->stateLock);
    JexScreenDestruct(&m->screen);
    JexCriticalSectionDestruct(&m->frameLock);
    JexStringDestruct(&m->dataUri);
    JexVideoFrameDestruct(&m->lastFrame);
    JexStringDestruct(&m->name);
    JexStringDestruct(&m->id);
    m->head.userData = nullptr;
    JexWeakVoidPtrDestruct(&m->endpoint);
    JexWeakVoidPtrDestruct(&m->head.weakSelf);
  }
  m->~ZelkaLocalMonitor();
  JexAllocatorDeallocate(a, m, sizeof *m);
}

// Hands out the monitor's own text, not a copy, so it must not be used after the monitor is gone.
// A bad handle gives null.
const char* ZelkaLocalMonitorGetId(const JexSharedVoidPtr* h) {
  ZelkaLocalMonitor* m = ZelkaLocalMonitorGet(h, "ZelkaLocalMonitorGetId");
  return m != nullptr ? m->id.text : nullptr;
}

const char* ZelkaLocalMonitorGetName(const JexSharedVoidPtr* h) {
  ZelkaLocalMonitor* m = ZelkaLocalMonitorGet(h, "ZelkaLocalMonitorGetName");
  return m != nullptr ? m->name.text : nullptr;
}

// Reads the screen under stateLock because ZelkaLocalMonitorUpdateIfScreen replaces it under the
// same lock. A bad handle also answers false.
bool ZelkaLocalMonitorIsPrimary(const JexSharedVoidPtr* h) {
  return WithState(h, "ZelkaLocalMonitorIsPrimary", false,
                   [](ZelkaLocalMonitor* m) { return m->screen.primary; });
}

void* ZelkaLocalMonitorGetUserData(const JexSharedVoidPtr* h) {
  ZelkaLocalMonitor* m = ZelkaLocalMonitorGet(h, "ZelkaLocalMonitorGetUserData");
  return m != nullptr ? m->head.userData : nullptr;
}

// The pointer is only stored; it is not freed with the monitor, so it remains the application's to
// manage.
bool ZelkaLocalMonitorSetUserData(const JexSharedVoidPtr* h, void* userData) {
  ZelkaLocalMonitor* m = ZelkaLocalMonitorGet(h, "ZelkaLocalMonitorSetUserData");
  if (m == nullptr) return false;
  m->head.userData = userData;
  return true;
}

// ---------------------------------------------------------------------------
// Renderers.

namespace {

// Adds a renderer in steps: look for an existing sink, make the stream with renderersLock
// released, look again and link. Each successful path ends in a posted reconfigure, which is what
// starts the capture; the result is that of the posting.
bool Attach(const JexSharedVoidPtr* handle, const JexSharedVoidPtr* renderer, bool remote,
            const char* api) {
  ZelkaLocalMonitor* m = ZelkaLocalMonitorGet(handle, api);
  const ZelkaVirtualVideoSinkOps* ops = gMonitorSinkOps.load(std::memory_order_acquire);
  if (m == nullptr || !ZelkaApiCheckArgument_(renderer, api, "renderer")) return false;
  if (ops == nullptr) {
    JEX_LOG_ERROR(ZelkaLocalMonitorLogCategory_(), "%s: no renderer streams can be made", api);
    return false;
  }
  const void* object = ops->rendererObject(renderer);
  if (object == nullptr) return false;
  ZelkaVirtualVideoSink** list = remote ? &m->remoteStreams : &m->localStreams;
  bool attached;
  {
    MonitorHold hold(&m->renderersLock);
    attached = FindSink(*list, object) != nullptr;
  }
  // Adding the same renderer twice makes no second stream and counts as success, provided the
  // reconfigure can be posted.
  if (attached) return ZelkaLocalMonitorPostReconfigure_(m);
  JEX_LOG_INFO(ZelkaLocalMonitorLogCategory_(), "%s > %s", m->name.text,
               ops->rendererName(renderer));
  // Zeroed, so that callbacks the maker leaves out are null. Users test setPosition and
  // minFrameInterval for that, but call wantsFrames and deliver without a test, so those two have
  // to be set.
  ZelkaVirtualVideoSink sink = {};
  bool made;
  if (remote) {
    {
      MonitorHold hold(&m->stateLock);
      if (m->enabled.load()) {
        // The remote stream is made after the constraints know the screen's size, even if no frame
        // was captured yet. The size is a difference of edges: a screen from left -1920 to right 0
        // is 1920 wide.
        ZelkaConstraintsSetActualSize(&m->constraints, m->bounds.right - m->bounds.left,
                                      m->bounds.bottom - m->bounds.top);
      }
    }
    // Chosen once, when the stream is made; a later change of the frame rate does not relabel an
    // existing stream.
    const char* contentType = ZelkaConstraintsIsHighFrameRate(&m->constraints)
                                  ? "AppContentHFRShare"
                                  : "AppContentShare";
    made = ops->makeRemoteStream(handle, renderer, 3, contentType, &m->head.weakSelf, &sink);
  } else {
    made = ops->makeLocalStream(handle, renderer, &m->head.weakSelf, &sink);
  }
  if (!made) return false;
  // Set here and not by the maker: FindSink and Detach match on this address.
  sink.renderer = object;
  void* storage = JexAllocatorAllocate(m->allocator, sizeof(ZelkaVirtualVideoSink));
  if (storage == nullptr) {
    // The stream exists but has no node yet, so it is released directly; ReleaseList would also
    // try to free a node.
    sink.release(sink.stream);
    return false;
  }
  auto* node = new (storage) ZelkaVirtualVideoSink(sink);
  {
    MonitorHold hold(&m->renderersLock);
    // Looked up again because the lock was free while the stream was made, and another thread may
    // have added the same renderer meanwhile. A node that was linked is set to null, so what is
    // left over afterwards is the loser.
    if (FindSink(*list, object) == nullptr) {
      node->next = *list;
      *list = node;
      node = nullptr;
    }
  }
  if (node != nullptr) {  // a racing add made its stream first
    node->next = nullptr;
    ReleaseList(m, node);
  }
  return ZelkaLocalMonitorPostReconfigure_(m);
}

// Removing a renderer that was never added is not an error: nothing is released, and the
// reconfigure is posted all the same.
bool Detach(const JexSharedVoidPtr* handle, const JexSharedVoidPtr* renderer, bool remote,
            const char* api) {
  ZelkaLocalMonitor* m = ZelkaLocalMonitorGet(handle, api);
  const ZelkaVirtualVideoSinkOps* ops = gMonitorSinkOps.load(std::memory_order_acquire);
  if (m == nullptr || !ZelkaApiCheckArgument_(renderer, api, "renderer") || ops == nullptr)
    return false;
  const void* object = ops->rendererObject(renderer);
  if (object == nullptr) return false;
  ZelkaVirtualVideoSink* found = nullptr;
  {
    MonitorHold hold(&m->renderersLock);
    // k points at the link and not at the node, so the first node is unlinked in the same way as a
    // later one.
    for (ZelkaVirtualVideoSink** k = remote ? &m->remoteStreams : &m->localStreams;
         *k != nullptr; k = &(*k)->next) {
      if ((*k)->renderer == object) {
        found = *k;
        *k = found->next;
        // ReleaseList follows next; without this cut it would release the rest of the monitor's
        // list too.
        found->next = nullptr;
        break;
      }
    }
  }
  if (found != nullptr) {
    JEX_LOG_INFO(ZelkaLocalMonitorLogCategory_(), "%s < %s", m->name.text,
                 ops->rendererName(renderer));
    // Done after the lock is left. A frame being delivered holds renderersLock, so once the node
    // is unlinked no delivery can still be using its stream.
    ReleaseList(m, found);
  }
  return ZelkaLocalMonitorPostReconfigure_(m);
}

}  // namespace

bool ZelkaLocalMonitorAddToLocalRenderer(const JexSharedVoidPtr* monitor,
                                         const JexSharedVoidPtr* renderer) {
  return Attach(monitor, renderer, false, "ZelkaLocalMonitorAddToLocalRenderer");
}
bool ZelkaLocalMonitorRemoveFromLocalRenderer(const JexSharedVoidPtr* monitor,
                                              const JexSharedVoidPtr* renderer) {
  return Detach(monitor, renderer, false, "ZelkaLocalMonitorRemoveFromLocalRenderer");
}
bool ZelkaLocalMonitorAddToRemoteRenderer(const JexSharedVoidPtr* monitor,
                                          const JexSharedVoidPtr* renderer) {
  return Attach(monitor, renderer, true, "ZelkaLocalMonitorAddToRemoteRenderer");
}
bool ZelkaLocalMonitorRemoveFromRemoteRenderer(const JexSharedVoidPtr* monitor,
                                               const JexSharedVoidPtr* renderer) {
  return Detach(monitor, renderer, true, "ZelkaLocalMonitorRemoveFromRemoteRenderer");
}

// Applies to local renderers that are already added; any other gives a warning and false. The lock
// stays held through setPosition, which keeps Detach from freeing the stream during the call.
bool ZelkaLocalMonitorSetPositionInLocalRenderer(const JexSharedVoidPtr* h,
                                                 const JexSharedVoidPtr* renderer, int32_t x,
                                                 int32_t y, uint32_t width, uint32_t height,
                                                 int64_t frameInterval) {
  const char* api = "ZelkaLocalMonitorSetPositionInLocalRenderer";
  ZelkaLocalMonitor* m = ZelkaLocalMonitorGet(h, api);
  const ZelkaVirtualVideoSinkOps* ops = gMonitorSinkOps.load(std::memory_order_acquire);
  if (m == nullptr || !ZelkaApiCheckArgument_(renderer, api, "renderer") || ops == nullptr)
    return false;
  const void* object = ops->rendererObject(renderer);
  MonitorHold hold(&m->renderersLock);
  ZelkaVirtualVideoSink* k = FindSink(m->localStreams, object);
  if (k == nullptr || k->setPosition == nullptr) {
    JEX_LOG_WARNING(ZelkaLocalMonitorLogCategory_(), "Unable to find stream for %s > %s",
                    m->name.text, ops->rendererName(renderer));
    return false;
  }
  JEX_LOG_INFO(ZelkaLocalMonitorLogCategory_(), "%s > %s", m->name.text,
               ops->rendererName(renderer));
  return k->setPosition(k->stream, x, y, width, height, frameInterval);
}

// Takes a weak reference, so a notice that arrives after the monitor has gone is dropped. The
// strong handle keeps the monitor alive until the end of the function, and is therefore released
// last.
void ZelkaLocalMonitorLocalRendererStreamChanged_(const JexWeakVoidPtr* context) {
  JexSharedVoidPtr strong;
  if (context == nullptr || JexSharedVoidPtrConstructFromWeakPtr(&strong, context) == nullptr)
    return;
  auto* m = static_cast<ZelkaLocalMonitor*>(strong.object);
  // Posts only when wish and reality differ, for example when the last interested stream stops
  // wanting frames while capture runs. Changes that leave the answer as it was cost no job.
  if (MonitorWanted(m, nullptr) != m->capturing.load()) ZelkaLocalMonitorPostReconfigure_(m);
  JexSharedVoidPtrDestruct(&strong);
}

// ---------------------------------------------------------------------------
// Capture control.

bool ZelkaLocalMonitorPostReconfigure_(ZelkaLocalMonitor* m) {
  return ZelkaDeviceEndpoints_()->virtualSourcePostOnEndpoint(
      &m->endpoint, &m->head.weakSelf, &ZelkaLocalMonitorReconfigure, m->allocator, 0);
}

// Brings the capturer in line with what the streams want now: start, change interval, stop or
// nothing. state stays -1 when nothing happened, and then neither the workers nor the listeners
// hear of it.
void ZelkaLocalMonitorReconfigure(JexProperties* properties) {
  JexSharedVoidPtr* handle = JexPropertiesGetSharedVoidPtr(properties, "pointer");
  if (handle == nullptr || JexSharedPtrIsNull(handle)) {
    JEX_LOG_WARNING(ZelkaLocalMonitorLogCategory_(),
                    "ZelkaLocalMonitorReconfigure ZelkaLocalMonitor is invalid");
    return;
  }
  auto* m = static_cast<ZelkaLocalMonitor*>(handle->object);
  int64_t remoteMin = INT64_MAX;
  // Asked before stateLock is taken, so that renderersLock and stateLock are not nested.
  bool wanted = MonitorWanted(m, &remoteMin);
  int32_t state = -1;
  {
    MonitorHold hold(&m->stateLock);
    // A monitor disabled after the job was posted must not start capturing again.
    if (!m->enabled.load()) return;
    if (wanted) {
      int64_t maxInterval = ZelkaConstraintsGetMaxFrameInterval(&m->constraints);
      // The shorter of the two intervals is the starting point, the effective constraint can only
      // lengthen it, and an interval set by the application overrides both. With 33333333 from a
      // remote stream, a maximum of 66666666 and an effective 50000000 the result is 50000000, or
      // 20 FPS; a capture interval of 100000000 makes it 10 FPS.
      int64_t interval = remoteMin < maxInterval ? remoteMin : maxInterval;
      int64_t effective;
      {
        // The effective values have their own lock inside the constraints; it is held just for
        // this read, inside stateLock.
        MonitorHold constraints(&m->constraints.lock);
        effective = m->constraints.effective.frameInterval;
      }
      if (effective > interval) interval = effective;
      if (m->captureInterval != INT64_MAX) interval = m->captureInterval;
      uint32_t w = ZelkaConstraintsGetWidth(&m->constraints);
      uint32_t h = ZelkaConstraintsGetHeight(&m->constraints);
      if (m->capturing.load()) {
        // While capture runs, only the interval is compared; the new width and height are passed
        // along when it has changed.
        if (interval != m->currentInterval || m->intervalChanged) {
          m->intervalChanged = false;
          JEX_LOG_INFO(ZelkaLocalMonitorLogCategory_(),
                       "Reconfigure monitor (%s) from (fps: %d) to (fps: %d), resolution (from "
                       "%zu x %zu to %u x %u)",
                       m->id.text, FpsOf(m->currentInterval), FpsOf(interval),
                       (size_t)m->width.load(), (size_t)m->height.load(), w, h);
          // A running capturer keeps its schedule; a new interval restarts it.
          bool done = JexDesktopCapturerReconfigure(&m->capturer, JexVideoFourcc("BGRA"), interval,
                                                    w, h);
          // A capturer that refuses the change is stopped and started with the same values; only
          // if that fails too is the monitor marked as not capturing.
          if (!done) {
            JexDesktopCapturerStop(&m->capturer);
            done = JexDesktopCapturerStart(&m->capturer, JexVideoFourcc("BGRA"), w, h, interval,
                                           &ZelkaLocalMonitorCallbackFromJexDesktopCapturer, m);
          }
          if (done) {
            state = ZELKA_DEVICESTATE_ConfigureSuccess;
            m->currentInterval = interval;
          } else {
            JEX_LOG_ERROR(ZelkaLocalMonitorLogCategory_(),
                          "Unable to reconfigure capturer for the monitor (%s) due wrong "
                          "capturer state",
                          m->id.text);
            // With the flag cleared, the next job takes the start branch and tries again.
            m->capturing.store(false);
            state = ZELKA_DEVICESTATE_ConfigureError;
          }
        }
      } else {
        JexDesktopCapturerSetOptions(&m->capturer, JEX_DESKTOPCAPTURER_OPTION_CURSOR);
        // On failure capturing stays false, so a later job makes a new attempt; this one does not
        // repeat it.
        if (!JexDesktopCapturerStart(&m->capturer, JexVideoFourcc("BGRA"), w, h, interval,
                                     &ZelkaLocalMonitorCallbackFromJexDesktopCapturer, m)) {
          JEX_LOG_ERROR(ZelkaLocalMonitorLogCategory_(),
                        "ZelkaLocalMonitor %s failed to start with framerate: %d", m->id.text,
                        FpsOf(interval));
          state = ZELKA_DEVICESTATE_ConfigureError;
        } else {
          JEX_LOG_INFO(ZelkaLocalMonitorLogCategory_(),
                       "ZelkaLocalMonitor %s Started with framerate: %d", m->id.text,
                       FpsOf(interval));
          // Set only after the start has succeeded. Frames can arrive before this line and see the
          // flag still false, which gives them no workers; the SetWorkers call below corrects
          // that.
          m->capturing.store(true);
          m->currentInterval = interval;
          state = ZELKA_DEVICESTATE_Started;
        }
      }
    } else if (m->capturing.load()) {
      JexDesktopCapturerStop(&m->capturer);
      JEX_LOG_INFO(ZelkaLocalMonitorLogCategory_(), "ZelkaLocalMonitor %s Stopped", m->id.text);
      m->capturing.store(false);
      state = ZELKA_DEVICESTATE_Stopped;
    }
    // Runs after the flag has its final value on each branch, so a stop or an error sends height
    // 0.
    if (state >= 0) SetWorkers(m, m->height.load());
  }
  // The listeners are told after stateLock is left, so code reached from the notification can call
  // functions of this monitor that take the lock.
  if (state >= 0) {
    m->lastState.store(state);
    ZelkaDeviceEndpoints_()->localMonitorNotifyStateUpdate(m, state);
  }
}

// Zero or a negative interval removes the application's setting. A reconfigure is posted only if
// the value is new and differs from the running one: with capture at 33333333, asking for 66666666
// posts, while asking for 33333333 is just stored and returns true.
bool ZelkaLocalMonitorSetCaptureInterval(const JexSharedVoidPtr* h, int64_t interval) {
  ZelkaLocalMonitor* m = ZelkaLocalMonitorGet(h, "ZelkaLocalMonitorSetCaptureInterval");
  if (m == nullptr) return false;
  if (interval <= 0) interval = INT64_MAX;
  JEX_LOG_INFO(ZelkaLocalMonitorLogCategory_(), "%s set capturer frame interval: %ld(%d FPS)",
               m->name.text, (long)interval, FpsOf(interval));
  bool post = false;
  {
    MonitorHold hold(&m->stateLock);
    if (interval != m->captureInterval) {
      m->captureInterval = interval;
      // Makes the next job act on a running capturer even if the interval it works out equals the
      // current one.
      m->intervalChanged = interval != m->currentInterval;
      post = m->intervalChanged;
    }
  }
  return post ? ZelkaLocalMonitorPostReconfigure_(m) : true;
}

// Posts nothing itself: the constraints were constructed with
// ZelkaLocalMonitorOnConstraintsUpdated as their callback. The same holds for the two functions
// that follow.
bool ZelkaLocalMonitorSetMaxConstraints(const JexSharedVoidPtr* h, uint32_t width,
                                        uint32_t height, int64_t frameInterval) {
  ZelkaLocalMonitor* m = ZelkaLocalMonitorGet(h, "ZelkaLocalMonitorSetMaxConstraints");
  if (m == nullptr) return false;
  if (!ZelkaConstraintsSetMaxConstraints(&m->constraints, width, height, frameInterval)) {
    JEX_LOG_ERROR(ZelkaLocalMonitorLogCategory_(), "Failed to set max constraints");
    return false;
  }
  JEX_LOG_INFO(ZelkaLocalMonitorLogCategory_(),
               "%s set max constraints with size: %ux%u and frame interval: %ld(%d FPS)",
               m->name.text, width, height, (long)frameInterval, FpsOf(frameInterval));
  return true;
}

// Goes to the constraints, so it is one input among several; ZelkaLocalMonitorSetCaptureInterval,
// by contrast, overrides the computed interval.
bool ZelkaLocalMonitorSetMinFrameInterval(const JexSharedVoidPtr* h, int64_t interval) {
  ZelkaLocalMonitor* m = ZelkaLocalMonitorGet(h, "ZelkaLocalMonitorSetMinFrameInterval");
  if (m == nullptr) return false;
  if (!ZelkaConstraintsSetFrameInterval(&m->constraints, interval)) {
    JEX_LOG_ERROR(ZelkaLocalMonitorLogCategory_(), "Failed to set frame interval");
    return false;
  }
  JEX_LOG_INFO(ZelkaLocalMonitorLogCategory_(), "%s set min frame interval: %ld(%d FPS)",
               m->name.text, (long)interval, FpsOf(interval));
  return true;
}

bool ZelkaLocalMonitorClearConstraints(const JexSharedVoidPtr* h) {
  ZelkaLocalMonitor* m = ZelkaLocalMonitorGet(h, "ZelkaLocalMonitorClearConstraints");
  if (m == nullptr) return false;
  if (!ZelkaConstraintsClear(&m->constraints)) {
    JEX_LOG_ERROR(ZelkaLocalMonitorLogCategory_(), "Failed to clear constraints");
    return false;
  }
  JEX_LOG_INFO(ZelkaLocalMonitorLogCategory_(), "Successful clear constraints");
  return true;
}

// ---------------------------------------------------------------------------
// Exclusion.

bool ZelkaLocalMonitorExcludeWindow(const JexSharedVoidPtr* h, uint64_t window, bool exclude) {
  // Requires an enabled monitor, whereas the two preclude calls below ask only for a built
  // capturer and so also work on a disabled one.
  return WithState(h, "ZelkaLocalMonitorExcludeWindow", false, [&](ZelkaLocalMonitor* m) {
    return m->enabled.load() && m->capturerBuilt && JexDesktopCapturerExcludeWindow(&m->capturer, window, exclude);
  });
}

bool ZelkaLocalMonitorPrecludeWindow(const JexSharedVoidPtr* h, uint64_t window) {
  return WithState(h, "ZelkaLocalMonitorPrecludeWindow", false, [&](ZelkaLocalMonitor* m) {
    return m->capturerBuilt && JexDesktopCapturerPrecludeWindow(&m->capturer, window);
  });
}

// The name is checked before the handle. It is copied into a temporary string for the capturer's
// call, and a failed copy gives false without reaching the capturer.
bool ZelkaLocalMonitorPrecludeApplication(const JexSharedVoidPtr* h, const char* name) {
  if (!ZelkaApiCheckArgument_(name, "ZelkaLocalMonitorPrecludeApplication", "name")) return false;
  return WithState(h, "ZelkaLocalMonitorPrecludeApplication", false, [&](ZelkaLocalMonitor* m) {
    JexString text;
    if (!m->capturerBuilt || JexStringConstructCStr(&text, name, m->allocator) == nullptr) return false;
    bool ok = JexDesktopCapturerPrecludeApplication(&m->capturer, &text);
    JexStringDestruct(&text);
    return ok;
  });
}

// ---------------------------------------------------------------------------
// Previews.

int32_t ZelkaLocalMonitorGetPreviewFrame(const JexSharedVoidPtr* h, JexSizeT maxWidth,
                                         JexSizeT maxHeight, JexVideoFrame* out) {
  ZelkaLocalMonitor* m = ZelkaLocalMonitorGet(h, "ZelkaLocalMonitorGetPreviewFrame");
  if (m == nullptr || out == nullptr) return 2;
  MonitorHold state(&m->stateLock);
  if (!m->enabled.load()) {
    JEX_LOG_ERROR(ZelkaLocalMonitorLogCategory_(), "Monitor share object (%p) is not initialized",
                  (void*)m);
    return 2;
  }
  JEX_LOG_INFO(ZelkaLocalMonitorLogCategory_(),
               "Get monitor (%s) preview at resolution (%zu x %zu)", m->name.text, (size_t)maxWidth,
               (size_t)maxHeight);
  MonitorHold frame(&m->frameLock);
  // While capture runs, lastFrame is kept fresh by ZelkaLocalMonitorNormalizeVideoFrame and is
  // used as it is. Otherwise one frame is grabbed here; if that fails, an older lastFrame can
  // still serve as the preview.
  if (!m->capturing.load()) {
    JexVideoFrame grabbed;
    JexVideoFrameConstructDefault(&grabbed, m->allocator);
    if (!JexDesktopCapturerCapture(&m->capturer, JEX_DESKTOPCAPTURER_OPTION_CURSOR, &grabbed) ||
        JexVideoFrameAssign(&m->lastFrame, &grabbed) == nullptr)
      JEX_LOG_ERROR(ZelkaLocalMonitorLogCategory_(), "Failed to capture frame from monitor: %s",
                    m->name.text);
    JexVideoFrameDestruct(&grabbed);
  }
  auto* impl = static_cast<const JexVideoFrameImpl*>(JexSharedPtrGet(&m->lastFrame));
  // Catches the case where no frame was ever stored, for example when the first grab failed.
  if (impl == nullptr || impl->width == 0 || impl->height == 0) {
    JEX_LOG_ERROR(ZelkaLocalMonitorLogCategory_(),
                  "Wrong resolution in preview frame (%p) for monitor: %s", (void*)&m->lastFrame,
                  m->name.text);
    return 2;
  }
  JexVideoFrame resized;
  // The preview is a scaled I420 frame. resized is destructed only on the success branch; when
  // resizing or the assignment fails, the unscaled lastFrame is handed out instead, so the caller
  // may get a frame larger than it asked for.
  if (ZelkaVideoFrameResizeFrame(&m->lastFrame, &resized, (uint32_t)maxWidth, (uint32_t)maxHeight,
                                 JexVideoFourcc("I420"), true, m->allocator, m->allocator)) {
    JexVideoFrame* assigned = JexVideoFrameAssign(out, &resized);
    JexVideoFrameDestruct(&resized);
    if (assigned != nullptr) return 0;
  } else {
    JEX_LOG_WARNING(ZelkaLocalMonitorLogCategory_(), "Unable to resize frame from monitor: %s",
                    m->name.text);
  }
  if (JexVideoFrameAssign(out, &m->lastFrame) != nullptr) return 0;
  JEX_LOG_ERROR(ZelkaLocalMonitorLogCategory_(), "Failed to assign frame from monitor: %s",
                m->name.text);
  return 2;
}

// ---------------------------------------------------------------------------
// Screen changes.

bool ZelkaLocalMonitorIsScreen_(const JexSharedVoidPtr* h, const char* screenId) {
  if (screenId == nullptr) return false;
  return WithState(h, "ZelkaLocalMonitorIsScreen_", false, [&](ZelkaLocalMonitor* m) {
    return m->enabled.load() && strcmp(m->screen.id.text, screenId) == 0;
  });
}

// False means that this monitor was not the one, or was disabled already. Nothing here sets
// enabled again, so the step is final for this monitor; its sinks stay listed until they are
// removed or the monitor is destructed.
bool ZelkaLocalMonitorDisableIfScreen(const JexSharedVoidPtr* h, const char* screenId) {
  if (screenId == nullptr) return false;
  return WithState(h, "ZelkaLocalMonitorDisableIfScreen", false, [&](ZelkaLocalMonitor* m) {
    if (!m->enabled.load() || strcmp(m->screen.id.text, screenId) != 0) return false;
    JEX_LOG_INFO(ZelkaLocalMonitorLogCategory_(), "%s", m->name.text);
    if (m->capturing.load()) JexDesktopCapturerStop(&m->capturer);
    // Must precede SetWorkers, which reads the flag to decide that no workers are needed.
    m->capturing.store(false);
    SetWorkers(m, m->height.load());
    m->enabled.store(false);
    return true;
  });
}

// A capturer is built for one screen, so new screen data means stopping, destructing and
// constructing it again. Capture is not resumed here: the posted reconfigure finds the flag false
// and starts the new capturer if some stream still wants frames.
bool ZelkaLocalMonitorUpdateIfScreen(const JexSharedVoidPtr* h, const JexScreen* screen) {
  ZelkaLocalMonitor* m = ZelkaLocalMonitorGet(h, "ZelkaLocalMonitorUpdateIfScreen");
  if (m == nullptr || screen == nullptr) return false;
  {
    MonitorHold hold(&m->stateLock);
    if (!m->enabled.load()) return false;
    if (m->capturing.load()) {
      JexDesktopCapturerStop(&m->capturer);
      JEX_LOG_INFO(ZelkaLocalMonitorLogCategory_(), "ZelkaLocalMonitor %s Stopped due to Update",
                   m->id.text);
      m->capturing.store(false);
      SetWorkers(m, m->height.load());
    }
    // The old capturer goes before its screen is overwritten. All of this happens under stateLock,
    // so the other functions never meet the gap between the two capturers.
    JexDesktopCapturerDestruct(&m->capturer);
    bool ok = JexScreenAssign(&m->screen, screen) != nullptr;
    m->capturerBuilt =
        JexDesktopCapturerConstruct(&m->capturer, &m->screen, m->allocator) != nullptr;
    if (!m->capturerBuilt) {
      // Nothing would capture this screen again: the monitor goes rather
      // than staying enabled without a capturer.
      JEX_LOG_ERROR(ZelkaLocalMonitorLogCategory_(),
                    "No capturer for the updated screen %s; monitor disabled", m->name.text);
      m->enabled.store(false);
      return false;
    }
    // If the screen could not be copied, the previous name and bounds stay.
    if (ok) {
      JexStringAssign(&m->name, &m->screen.name);
      m->bounds = m->screen.bounds;
      m->workArea = m->screen.workArea;
    }
  }
  // Posted after stateLock is left, since the job itself takes that lock.
  ZelkaLocalMonitorPostReconfigure_(m);
  return true;
}

void ZelkaLocalMonitorSetSelected_(const JexSharedVoidPtr* h, bool selected) {
  ZelkaLocalMonitor* m = ZelkaLocalMonitorGet(h, "ZelkaLocalMonitorSetSelected_");
  // An atomic store, so stateLock is not needed; a bad handle is ignored.
  if (m != nullptr) m->selected.store(selected);
}

// ---------------------------------------------------------------------------
// Frames.

// userData is the monitor itself, not a reference: its destruct joins the
// capture thread before it frees anything, and a reference taken here
// could be the last one, whose release on this thread would join itself.
void ZelkaLocalMonitorCallbackFromJexDesktopCapturer(JexDesktopCapturer*,
                                                     const JexVideoFrame* frame, void* userData) {
  auto* m = static_cast<ZelkaLocalMonitor*>(userData);
  if (m == nullptr) return;
  auto* impl = static_cast<const JexVideoFrameImpl*>(JexSharedPtrGet(frame));
  // The constraints hear of a size only when it changes, not with each frame. This is how a new
  // screen resolution reaches them.
  if (impl != nullptr && (impl->width != m->width.load() || impl->height != m->height.load())) {
    ZelkaConstraintsSetActualSize(&m->constraints, (uint32_t)impl->width, (uint32_t)impl->height);
    m->width.store(impl->width);
    m->height.store(impl->height);
  }
  // Workers run for large screens: a frame they took, or dropped while
  // all were busy, is not sent from here.
  if (impl != nullptr) SetWorkers(m, impl->height);
  // True ends the work for this thread; on false the frame is normalised and sent right here.
  if (ZelkaFrameNormalizationItemAddVideoFrame(
          ZelkaFrameNormalizationItemGet(&m->frameNormalizer), frame))
    return;
  JexVideoFrame normalized;
  JexVideoFrameConstructDefault(&normalized, m->allocator);
  // An empty frame also ends up here as a failure, with a warning and nothing sent.
  if (!ZelkaLocalMonitorNormalizeVideoFrame(m, frame, &normalized))
    JEX_LOG_WARNING(ZelkaLocalMonitorLogCategory_(), "%s failed to normalized video frame.",
                    m->name.text);
  else if (!ZelkaLocalMonitorSendVideoFrame_(m, &normalized))
    JEX_LOG_WARNING(ZelkaLocalMonitorLogCategory_(), "%s failed to send video frame.",
                    m->name.text);
  JexVideoFrameDestruct(&normalized);
}

// Produces an I420 frame in out and keeps it as the source for previews. Called from the capture
// thread and from the normaliser's workers, so it touches shared state only at the end, under
// frameLock; the conversion runs outside the lock and does not hold up a preview.
bool ZelkaLocalMonitorNormalizeVideoFrame(ZelkaLocalMonitor* m, const JexVideoFrame* frame,
                                          JexVideoFrame* out) {
  auto* impl = static_cast<const JexVideoFrameImpl*>(JexSharedPtrGet(frame));
  if (m == nullptr || impl == nullptr || out == nullptr) return false;
  // Already in the wanted format, so the conversion is skipped.
  if (impl->base.format == JexVideoFourcc("I420")) {
    if (JexVideoFrameAssign(out, frame) == nullptr) return false;
  } else {
    JexVideoFrame converted;
    if (JexVideoFrameConstructConverted(&converted, JexVideoFourcc("I420"), frame,
                                        m->allocator) == nullptr) {
      JEX_LOG_ERROR(ZelkaLocalMonitorLogCategory_(), "%s failed convert format frame %p",
                    m->name.text, (const void*)frame);
      return false;
    }
    JexVideoFrame* assigned = JexVideoFrameAssign(out, &converted);
    // Released before the result is tested, so that a failed assignment does not leak it.
    JexVideoFrameDestruct(&converted);
    if (assigned == nullptr) return false;
  }
  MonitorHold hold(&m->frameLock);
  // The result is not checked: failing to keep the preview copy does not stop the frame from being
  // sent.
  JexVideoFrameAssign(&m->lastFrame, out);
  return true;
}

bool ZelkaLocalMonitorSendVideoFrame_(ZelkaLocalMonitor* m, const JexVideoFrame* frame) {
  {
    // Held during delivery so that no sink can be unlinked and freed under it. A slow deliver
    // therefore delays Attach and Detach, and also other workers that have a frame to send.
    MonitorHold hold(&m->renderersLock);
    for (ZelkaVirtualVideoSink* k = m->remoteStreams; k != nullptr; k = k->next)
      k->deliver(k->stream, frame);
    for (ZelkaVirtualVideoSink* k = m->localStreams; k != nullptr; k = k->next)
      k->deliver(k->stream, frame);
  }
  // Counts frames, not deliveries: a frame for three sinks adds 1, and so does a frame with no
  // sinks. Relaxed order is enough because nothing else depends on the counter.
  m->framesSent.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// ---- The application's previews

namespace {

// Has to match the native callback type accepted by ZelkaLocalMonitorPostPreviewDataUriJob, since
// the pointer travels as void* in between and is cast back to this.
typedef void (*NativePreviewDone)(const JexSharedVoidPtr*, const char*, int32_t);

// The asynchronous preview's job for the C callback.
void NativePreviewJob(JexProperties* properties) {
  // The keys must be spelled as in ZelkaLocalMonitorPostPreviewDataUriJob; an entry that is absent
  // comes back as null and ends the job below.
  JexSharedVoidPtr* handle = JexPropertiesGetSharedVoidPtr(properties, "pointer");
  JexSizeT* maxWidth = JexPropertiesGetSizeT(properties, "maxWidth");
  JexSizeT* maxHeight = JexPropertiesGetSizeT(properties, "maxHeight");
  void** onComplete = JexPropertiesGetVoidPtr(properties, "onComplete");
  if (handle == nullptr || JexSharedPtrIsNull(handle) || maxWidth == nullptr ||
      maxHeight == nullptr || onComplete == nullptr || *onComplete == nullptr) {
    ZelkaLocalMonitorPreviewDataUriCallback(properties);  // logs and ends
    return;
  }
  JexString text;
  if (JexStringConstructDefault(&text, JexMemoryGetAllocator()) == nullptr) return;
  int32_t result = ZelkaLocalMonitorGetPreviewFrameDataUri(handle, *maxWidth, *maxHeight, &text);
  // On failure the application gets an empty string, not null, together with the result code. The
  // text is destructed right after the call, so a callback that wants to keep it has to copy it.
  zelkaapi::CallApp(reinterpret_cast<NativePreviewDone>(*onComplete), 
      handle, result == ZELKA_LOCALMONITORSTATE_Success ? JexStringGetCStr(&text) : "", result);
  JexStringDestruct(&text);
}

}  // namespace

// The synchronous form, into the caller's buffer. Any failure is reported as MiscError, and the
// buffer is written only on success.
int32_t ZelkaLocalMonitorCopyPreviewFrameDataUri(const JexSharedVoidPtr* monitor,
                                                 JexSizeT maxWidth, JexSizeT maxHeight,
                                                 char* dataUri, JexSizeT length, const char* api) {
  if (!ZelkaApiCheckArgument_(dataUri, api, "text") || length == 0)
    return ZELKA_LOCALMONITORSTATE_MiscError;
  JexString text;
  if (JexStringConstructDefault(&text, JexMemoryGetAllocator()) == nullptr)
    return ZELKA_LOCALMONITORSTATE_MiscError;
  int32_t result = ZelkaLocalMonitorGetPreviewFrameDataUri(monitor, maxWidth, maxHeight, &text);
  const JexSizeT size = JexStringGetLength(&text);
  // Strictly less, to leave room for the terminating zero: a text of 99 characters needs a length
  // of 100, and with 99 the call fails and logs both numbers. The text is never truncated.
  if (result == ZELKA_LOCALMONITORSTATE_Success && size < length) {
    memcpy(dataUri, JexStringGetCStr(&text), size + 1);
  } else {
    if (result == ZELKA_LOCALMONITORSTATE_Success)
      JEX_LOG_ERROR(ZelkaApiGetLogCategory_(), "%s: the preview needs %zu bytes, %zu given", api,
                    (size_t)size + 1, (size_t)length);
    result = ZELKA_LOCALMONITORSTATE_MiscError;
  }
  JexStringDestruct(&text);
  return result;
}

// Packs the arguments into a property set for NativePreviewJob. True means only that the job was
// posted; the preview's own result reaches the callback later.
bool ZelkaLocalMonitorPostPreviewDataUriJob(
    const JexSharedVoidPtr* monitor, JexSizeT maxWidth, JexSizeT maxHeight,
    ZelkaLocalMonitorOnPreviewDataUriCompleteNative onComplete, const char* api) {
  ZelkaLocalMonitor* m = ZelkaLocalMonitorGet(monitor, api);
  if (m == nullptr || !ZelkaApiCheckArgument_((void*)onComplete, api, "callback")) return false;
  JexProperties set;
  if (JexPropertiesConstruct(&set, JexMemoryGetAllocator()) == nullptr) return false;
  // The first entry that cannot be set ends the chain, so a job is never posted with incomplete
  // arguments.
  bool ok = JexPropertiesSetSizeT(&set, "maxWidth", maxWidth, false) &&
            JexPropertiesSetSizeT(&set, "maxHeight", maxHeight, false) &&
            JexPropertiesSetVoidPtr(&set, "onComplete", (void*)onComplete, false) &&
            ZelkaLocalMonitorPostJob_(monitor, &m->endpoint, &NativePreviewJob, &set);
  // The local set is destructed whether or not the job was posted.
  JexPropertiesDestruct(&set);
  return ok;
}
