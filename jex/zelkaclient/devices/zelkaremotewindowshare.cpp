/*
 * Runs a remote window share as a device: its pictures go to local renderers and to the app's
 * frame listener, and a first picture that comes too late is reported. The zelkaremotevideo
 * templates do the common work and reach the share's own functions through Kind, while kRow offers
 * the same functions to the generic device layer. Adding the first renderer arms a timer, AddFrame
 * notes the first frame and stops it, and hiding clears both times so that the next add starts
 * over. Timer and stream callbacks hold a weak handle and promote it before they touch the share.
 * App callbacks, timer stops and the timer's destruct stay outside stateLock.
 */
#include "jex/zelkaclient/devices/zelkaremotewindowshare.h"

#include "jex/zelkaclient/devices/zelkaremotevideo.h"

namespace {

JexLogCategory RemoteWindowShareCategory() {
  return JexLogRegisterCategory("ZelkaRemoteWindowShare", "Remote window shares");
}

using namespace zelkaremotevideo;
// Nanoseconds, the unit of the monotonic times kept here, while the constant is in ms: each ms
// counts as 1000000.
constexpr int64_t kLimit = ZELKA_REMOTEWINDOWSHARE_FIRSTFRAME_LIMIT_MS * kMs;

// Fixes the log category and the device's name for the core's Lock. A non-null result comes with a
// strong reference in strong, which the caller destructs when it is done; on null the callers here
// return without touching strong.
ZelkaRemoteWindowShare* Lock(const JexWeakVoidPtr* weak, JexSharedVoidPtr* strong) {
  return zelkaremotevideo::Lock<ZelkaRemoteWindowShare>(weak, strong, RemoteWindowShareCategory(),
                                                        __func__, "window share");
}

// Reports a first frame that did not come in time. data is the share's own weakSelf, as given to
// JexTimerConstruct, so a timer that fires while the share is going finds nothing to promote and
// does nothing.
void ZelkaRemoteWindowShareFirstFrameTimerCallback(JexTimer* timer, void* data) {
  JexSharedVoidPtr strong;
  ZelkaRemoteWindowShare* w = Lock(static_cast<const JexWeakVoidPtr*>(data), &strong);
  if (w == nullptr) return;
  // One report per arming: stopped here, the timer stays quiet until a hide clears firstAddTime
  // and a renderer is added again.
  JexTimerStop(timer);
  // With no frame yet the delay reads as exactly the limit, so this test fails and the report goes
  // out; a frame that came in time gives a smaller value and ends the callback quietly.
  if (ZelkaRemoteWindowShareGetFirstFrameDelay_(w) < ZELKA_REMOTEWINDOWSHARE_FIRSTFRAME_LIMIT_MS) {
    JexSharedVoidPtrDestruct(&strong);
    return;
  }
  JEX_LOG_DEBUG(RemoteWindowShareCategory(), "%s first frame is late more than %d ms",
                JexStringGetCStr(&w->name), ZELKA_REMOTEWINDOWSHARE_FIRSTFRAME_LIMIT_MS);
  // The operation is optional, and a participant without it is logged just like one whose report
  // failed.
  if (PartyOps(w)->reportInCallEvent == nullptr ||
      !PartyOps(w)->reportInCallEvent(Party(w), "MediaTransport", "RTPReceiveError",
                                      "Expired first frame")) {
    JEX_LOG_ERROR(RemoteWindowShareCategory(), "Fail to notify about expired first frame");
  }
  JexSharedVoidPtrDestruct(&strong);
}

// The timer is destructed outside stateLock (a destruct waits for a
// running callback, which takes that lock).
void DestructTimer(ZelkaRemoteWindowShare* w) {
  bool built;
  {
    Hold hold(&w->stateLock);
    built = w->timerBuilt;
    // Cleared in the same locked step that reads it, so that of Disable and the final destruct
    // just one destructs the timer, and later adds, hides and frames see that it is gone.
    w->timerBuilt = false;
  }
  if (built) JexTimerDestruct(&w->firstFrameTimer);
}

// The order matters: the streams are stopped while the share is still whole, and DestructTimer
// enters stateLock, so it has to run before DestructMembers destructs the locks.
void ZelkaRemoteWindowShareImplDestruct(ZelkaRemoteWindowShare* w) {
  JEX_LOG_INFO(RemoteWindowShareCategory(), "Destruct remote window share %s", Display(w));
  DestructStreams(w);
  DestructTimer(w);
  DestructMembers(w);
}

// The share as the core's kind.
struct Kind {
  typedef ZelkaRemoteWindowShare Device;
  static constexpr int32_t kType = ZELKA_DEVICETYPE_RemoteWindowShare;
  static constexpr const char* title = "remote window share";
  static constexpr const char* shortTitle = "window share";
  static constexpr const char* Title = "Window share";
  static constexpr auto Show = &ZelkaRemoteWindowShareShow_;
  static constexpr auto Hide = &ZelkaRemoteWindowShareHide_;
  // A share is shown statically only.
  static void ShowAuto(Device*, const char* function) {
    // Logged and otherwise ignored: showState keeps its value, so it is only ever 0 or 1 for a
    // share, which ZelkaRemoteWindowShareHide_ relies on.
    JexLogPrintf(JEX_LOGLEVEL_ERROR, RemoteWindowShareCategory(), __FILE__, __LINE__, function,
                 "Unexpected stream state: ZELKA_REMOTEWINDOWSHARESTATE_AUTO");
  }
  // The placement that the device row passes is dropped, as the share's own add takes none.
  static bool AddToLocalRenderer(Device* w, const JexSharedVoidPtr* renderer, int32_t,
                                 JexSharedVoidPtr* stream) {
    return ZelkaRemoteWindowShareAddToLocalRenderer(w, renderer, stream);
  }
  static constexpr auto RemoveFromLocalRenderer = &ZelkaRemoteWindowShareRemoveFromLocalRenderer;
  static constexpr auto SetPositionInLocalRenderer =
      &ZelkaRemoteWindowShareSetPositionInLocalRenderer;
  static constexpr auto AddFrame = &ZelkaRemoteWindowShareAddFrame;
  static constexpr auto Disable = &ZelkaRemoteWindowShareDisable;
  static constexpr auto UpdateShowParams = &ZelkaRemoteWindowShareUpdateShowParams_;
};

// data is the weakSelf that AddStream gave to the stream. The strong reference keeps the share
// alive while OnStreamChange shows or hides it, even if its last other holder lets go meanwhile.
void ZelkaRemoteWindowShareStreamChangeCallback(const JexSharedVoidPtr*, void* data) {
  JexSharedVoidPtr strong;
  ZelkaRemoteWindowShare* w = Lock(static_cast<const JexWeakVoidPtr*>(data), &strong);
  if (w == nullptr) return;
  OnStreamChange<Kind>(w, __func__);
  JexSharedVoidPtrDestruct(&strong);
}

// At namespace scope because ZelkaDeviceRegisterKind_ is given its address.
const ZelkaDeviceKindOps kRow = KindRow<Kind>();

}  // namespace

ZelkaRemoteWindowShare* ZelkaRemoteWindowShareGet(const JexSharedVoidPtr* handle, const char* api) {
  return zelkaapi::ObjectGet<ZelkaRemoteWindowShare, &ZelkaRemoteWindowShareImplDestruct>(
      handle, api, "remote window share");
}

// Fills a new share. What can fail, the texts and the timer, comes first, so that a failing return
// has just the texts to undo; the locks, the references to source and participant and the stream
// list follow once nothing can fail any more.
bool ZelkaRemoteWindowShareImplConstructAfterSharedPtr(
    ZelkaRemoteWindowShare* w, JexSharedVoidPtr* self, const ZelkaRemoteSourceLink* remoteSource,
    const ZelkaRemoteParticipantLink* participant, JexAllocator* allocator) {
  void* source = JexSharedVoidPtrGet(&remoteSource->source);
  void* party = JexSharedVoidPtrGet(&participant->participant);

  // Comes before the timer, whose callback data is the address of the head's weakSelf.
  ZelkaApiObjectStoreSelf_(&w->head, self);
  w->allocator = allocator;
  JexStringConstructDefault(&w->name, allocator);
  JexStringConstructDefault(&w->displayName, allocator);
  JexStringConstructDefault(&w->id, allocator);
  if (!AssignNames(&w->name, &w->id, &w->displayName, remoteSource, source,
                   participant->operations->getName(party))) {
    DestructNames(w);
    return false;
  }
  // The timer manager is an optional operation of the participant, but a share is not built
  // without one: null ends in the same error as a failed timer construct.
  JexTimerManager* manager = participant->operations->getTimerManager != nullptr
                                 ? participant->operations->getTimerManager(party)
                                 : nullptr;
  if (manager == nullptr ||
      JexTimerConstruct(&w->firstFrameTimer, &ZelkaRemoteWindowShareFirstFrameTimerCallback,
                        &w->head.weakSelf, manager) == nullptr) {
    JEX_LOG_ERROR(RemoteWindowShareCategory(), "Fail to construct timer for %s",
                  JexStringGetCStr(&w->displayName));
    DestructNames(w);
    return false;
  }
  // Built but not started; the first renderer added starts it.
  w->timerBuilt = true;
  w->firstFrameLimit = kLimit;
  JexSharedVoidPtrConstructCopy(&w->participant.participant, &participant->participant);
  w->participant.operations = participant->operations;
  // Runs without stateLock, which is constructed further down; the share has not been handed out
  // yet.
  ResetRequest(w);
  w->enabled = true;
  JexSharedVoidPtrConstructCopy(&w->remoteSource.source, &remoteSource->source);
  w->remoteSource.operations = remoteSource->operations;
  JexCriticalSectionConstruct(&w->stateLock);
  JexCriticalSectionConstruct(&w->streamsLock);
  zelkaapi::VectorConstructDefault(&w->streams, allocator);
  w->head.constructed = 1;
  JEX_LOG_INFO(RemoteWindowShareCategory(), "Construct remote window share %s", Display(w));
  return true;
}

JexSharedVoidPtr* ZelkaRemoteWindowShareConstruct(JexSharedVoidPtr* handle,
                                                  const ZelkaRemoteSourceLink* remoteSource,
                                                  const ZelkaRemoteParticipantLink* participant,
                                                  JexAllocator* allocator) {
  // Done before the share exists, and again for each share with the same row, so no device handle
  // can be made for a share before its kind is known.
  ZelkaDeviceRegisterKind_(ZELKA_DEVICETYPE_RemoteWindowShare, &kRow);
  // Emptied first, so that the early return for a missing source or participant leaves the caller
  // an empty handle.
  JexSharedVoidPtrConstructDefault(handle);
  void* source = JexSharedVoidPtrGet(&remoteSource->source);
  void* party = JexSharedVoidPtrGet(&participant->participant);
  if (source == nullptr || party == nullptr) return nullptr;
  auto after = [&](ZelkaRemoteWindowShare* w, JexSharedVoidPtr* self) {
    return ZelkaRemoteWindowShareImplConstructAfterSharedPtr(w, self, remoteSource, participant,
                                                             allocator);
  };
  if (zelkaapi::ObjectConstruct<ZelkaRemoteWindowShare, &ZelkaRemoteWindowShareImplDestruct>(
          handle, allocator, after) == nullptr) {
    JexSharedVoidPtrConstructDefault(handle);
    return nullptr;
  }
  return handle;
}

// On success stream holds a reference that the caller must destruct, whether the renderer's stream
// was found or newly made; on failure it is empty.
bool ZelkaRemoteWindowShareAddToLocalRenderer(ZelkaRemoteWindowShare* w,
                                              const JexSharedVoidPtr* renderer,
                                              JexSharedVoidPtr* stream) {
  auto* r = static_cast<ZelkaLocalRenderer*>(JexSharedVoidPtrGet(renderer));
  JexSharedVoidPtrConstructDefault(stream);
  if (r == nullptr) return false;
  bool added;
  // Taken here because inside the lambda __func__ would name the lambda's call operator instead of
  // this operation.
  const char* function = __func__;
  if (!AddStream(
          w, renderer, r, ZELKA_LOCALRENDERERSTREAM_ON, &ZelkaDeviceConstructFromRemoteWindowShare,
          &ZelkaRemoteWindowShareStreamChangeCallback, stream, &added,
          [&] {
            JexLogPrintf(JEX_LOGLEVEL_INFO, RemoteWindowShareCategory(), __FILE__, __LINE__,
                         function, "RemoteWindowShare %s > %s", JexStringGetCStr(&w->name),
                         ZelkaRendererStreams_()->getName(r));
          },
          [](bool) {}))
    return false;
  // The renderer had a stream of this share already: that counts as success and leaves the
  // first-frame clock as it is.
  if (!added) return true;
  bool arm = false;
  {
    Hold hold(&w->stateLock);
    // Only the first add since the share was last hidden starts the clock. With a second renderer
    // firstAddTime is already set, so the delay still counts from the first. After a disable
    // timerBuilt is false and nothing is armed.
    if (w->firstAddTime == 0 && w->timerBuilt) {
      w->firstAddTime = JexTimeGetCurrentMonotonicTime();
      arm = true;
    }
  }
  if (arm) JexTimerStart(&w->firstFrameTimer, w->firstFrameLimit);
  return true;
}

// The result is true whether or not a stream was removed or the share was hidden.
bool ZelkaRemoteWindowShareRemoveFromLocalRenderer(ZelkaRemoteWindowShare* w,
                                                   const JexSharedVoidPtr* renderer) {
  auto* r = static_cast<ZelkaLocalRenderer*>(JexSharedVoidPtrGet(renderer));
  const ZelkaRemoteSourceStreams streams = Streams(w);
  const ZelkaRemoteSourceStreamsLog log = {.category = RemoteWindowShareCategory(),
                                           .kind = "RemoteWindowShare",
                                           .name = JexStringGetCStr(&w->name)};
  if (ZelkaRemoteSourceStreamsRemove(&streams, r, &log, "<")) ZelkaRemoteWindowShareHide_(w);
  return true;
}

bool ZelkaRemoteWindowShareSetPositionInLocalRenderer(ZelkaRemoteWindowShare* w,
                                                      const JexSharedVoidPtr* renderer, int32_t x,
                                                      int32_t y, uint32_t width, uint32_t height,
                                                      int64_t frameInterval) {
  auto* r = static_cast<ZelkaLocalRenderer*>(JexSharedVoidPtrGet(renderer));
  const ZelkaRemoteSourceStreams streams = Streams(w);
  const ZelkaRemoteSourceStreamsLog log = {
      .category = RemoteWindowShareCategory(), .kind = "RemoteWindowShare", .name = Display(w)};
  return ZelkaRemoteSourceStreamsSetPosition(&streams, r, &log, "", x, y, width, height,
                                             frameInterval);
}

// There is room for one listener: registering again replaces the callback and its data.
bool ZelkaRemoteWindowShareRegisterFrameEventListener(ZelkaRemoteWindowShare* w,
                                                      ZelkaRemoteWindowShareOnFrame onFrame,
                                                      void* data) {
  w->frameData = data;
  w->onFrame = onFrame;
  return true;
}

bool ZelkaRemoteWindowShareUnregisterFrameEventListener(ZelkaRemoteWindowShare* w) {
  w->onFrame = nullptr;
  return true;
}

const JexString* ZelkaRemoteWindowShareGetId(const ZelkaRemoteWindowShare* w) { return &w->id; }
const JexString* ZelkaRemoteWindowShareGetName(const ZelkaRemoteWindowShare* w) { return &w->name; }

int32_t ZelkaRemoteWindowShareGetShowState(ZelkaRemoteWindowShare* w) {
  Hold hold(&w->stateLock);
  return w->showState;
}

bool ZelkaRemoteWindowShareShow_(ZelkaRemoteWindowShare* w, uint32_t width, uint32_t height,
                                 int64_t frameInterval) {
  return Show<Kind>(w, RemoteWindowShareCategory(), __func__, width, height, frameInterval);
}

// Hiding a share that is off returns true and does nothing more. That keeps the participant's
// count even: two Show_ calls in a row add 1 once, the first hide takes 1 off, and a second hide
// stops at the check below.
bool ZelkaRemoteWindowShareHide_(ZelkaRemoteWindowShare* w) {
  if (HideState<Kind>(w, RemoteWindowShareCategory(), __func__, [](ZelkaRemoteWindowShare* share) {
        // Both times go together under stateLock: the next add finds 0 and arms the timer again,
        // and the next frame counts as a first one.
        share->firstAddTime = 0;
        share->firstFrameTime = 0;
      }) == 0)
    return true;
  // Outside stateLock: a stop waits for a running callback, which takes it.
  {
    bool built;
    {
      Hold hold(&w->stateLock);
      built = w->timerBuilt;
    }
    if (built) JexTimerStop(&w->firstFrameTimer);
  }
  // Needs no look at the state that was left: a share that was not off was shown statically.
  WithdrawStatic(w);
  return true;
}

// A width, height or interval of 0 makes the call a stop. The last argument is the answer when
// nothing changes, so a share reports false there. An interval of 33333333 ns is logged as 30,
// from 1000000000 / 33333333.
bool ZelkaRemoteWindowShareRequestVideo(ZelkaRemoteWindowShare* w, uint32_t width, uint32_t height,
                                        int64_t frameInterval,
                                        ZelkaRemoteWindowShareOnRequestComplete completion,
                                        void* data) {
  return zelkaremotevideo::RequestVideo<Kind>(w, RemoteWindowShareCategory(), __func__, width,
                                              height, frameInterval, completion, data, false);
}

// Takes one received frame through in a fixed order: times and completion under stateLock, then
// the app's listener, the renderer streams, and last the request's completion, so the renderers
// have been given the first frame before the app hears that its request is fulfilled.
void ZelkaRemoteWindowShareAddFrame(ZelkaRemoteWindowShare* w, const JexVideoFrame* frame) {
  bool stopTimer = false;
  ZelkaRemoteWindowShareOnRequestComplete completion = nullptr;
  void* completionData = nullptr;
  {
    Hold hold(&w->stateLock);
    if (!w->enabled) return;
    w->lastFrameTime = JexTimeGetCurrentMonotonicTime();
    // Frames that come before any renderer was added do not count as the first; the delay is
    // measured from the add.
    if (w->firstFrameTime == 0 && w->firstAddTime != 0) {
      w->firstFrameTime = w->lastFrameTime;
      stopTimer = w->timerBuilt;
    }
    // Taken under the lock, called outside it: at most once, and a stop
    // (hide) that cleared it first wins.
    completion = w->onRequestComplete;
    completionData = w->requestCompleteData;
    w->onRequestComplete = nullptr;
  }
  // The timer is stopped after the lock: its callback takes stateLock and
  // a stop waits for a running callback.
  if (stopTimer) JexTimerStop(&w->firstFrameTimer);
  JexSharedVoidPtr self;
  // Fails when the share is already going. The renderer streams still get the frame then, but the
  // listener and the completion are skipped, as they would need a handle to pass on.
  const bool haveSelf = ZelkaApiObjectPromote_(&w->head, &self);
  ZelkaRemoteWindowShareOnFrame onFrame = w->onFrame;
  if (onFrame != nullptr && haveSelf) {
    JexSharedVoidPtr wrapped;
    // If the wrapping fails, the listener misses this frame and the rest of the delivery goes on.
    if (ZelkaVideoFrameConstructFromFrame_(&wrapped, frame, w->allocator) != nullptr) {
      zelkaapi::CallApp(onFrame, &self, &w->participant.participant, &wrapped, w->frameData);
      JexSharedVoidPtrDestruct(&wrapped);
    }
  }
  const ZelkaRemoteSourceStreams streams = Streams(w);
  ZelkaRemoteSourceStreamsDeliverFrame(&streams, frame);
  if (completion != nullptr && haveSelf) {
    JEX_LOG_INFO(RemoteWindowShareCategory(), "The first frame for window share %s received.",
                 Display(w));
    zelkaapi::CallApp(completion, &self, completionData);
  }
  if (haveSelf) JexSharedVoidPtrDestruct(&self);
}

// DestructTimer runs after the hide, which still stops the timer, and before the renderer streams
// are stopped. A second call returns false and does nothing.
bool ZelkaRemoteWindowShareDisable(ZelkaRemoteWindowShare* w) {
  return zelkaremotevideo::Disable<Kind>(w, RemoteWindowShareCategory(), __func__, &DestructTimer);
}

void ZelkaRemoteWindowShareUpdateShowParams_(ZelkaRemoteWindowShare* w, uint32_t width,
                                             uint32_t height, uint32_t frameRate, uint64_t flags) {
  zelkaremotevideo::UpdateShowParams(w, width, height, frameRate, flags);
}

// In ns, and used from the next start of the timer; one that is running is not changed. The
// callback compares with the constant, not with this value, so a shorter limit still reports when
// no frame has come.
void ZelkaRemoteWindowShareSetFirstFrameLimit_(ZelkaRemoteWindowShare* w, int64_t limit) {
  Hold hold(&w->stateLock);
  w->firstFrameLimit = limit;
}

int64_t ZelkaRemoteWindowShareGetFirstFrameDelay_(ZelkaRemoteWindowShare* w) {
  Hold hold(&w->stateLock);
  // No frame since the last hide reads as the full limit, which makes the timer callback report
  // and shows up as the limit in the statistics.
  if (w->firstFrameTime == 0) return ZELKA_REMOTEWINDOWSHARE_FIRSTFRAME_LIMIT_MS;
  // Whole ms, rounded down: added at 2000000000 and first frame at 2350400000 gives 350.
  const int64_t delay = (w->firstFrameTime - w->firstAddTime) / kMs;
  return delay < 0 ? 0 : delay;
}

bool ZelkaRemoteWindowShareGetStats_(ZelkaRemoteWindowShare* w,
                                     ZelkaRemoteVideoSourceStats* stats) {
  // Read before GetStats, because the function enters stateLock itself and the lambda below runs
  // with that lock held.
  const int64_t firstFrameDelay = ZelkaRemoteWindowShareGetFirstFrameDelay_(w);
  return zelkaremotevideo::GetStats(w, stats, [&](ZelkaRemoteVideoSourceStats* s) {
    s->firstFrameDelay = (int32_t)firstFrameDelay;
  });
}

// Adds the streams behind what list already holds, under streamsLock so that no add or removal
// changes the range during the copy.
bool ZelkaRemoteWindowShareCopyLocalRendererStreams_(ZelkaRemoteWindowShare* w,
                                                     JexVector<JexSharedVoidPtr>* list) {
  Hold hold(&w->streamsLock);
  return zelkaapi::HandleVector::InsertRange(list, list->end, w->streams.begin, w->streams.end);
}

JexSharedVoidPtr* ZelkaDeviceGetRemoteWindowShare(JexSharedVoidPtr* share,
                                                  const JexSharedVoidPtr* device) {
  return DeviceObjectOfType(share, device, Kind::kType);
}

void* ZelkaRemoteWindowShareGetUserData(const ZelkaRemoteWindowShare* w) {
  return w->head.userData;
}
void ZelkaRemoteWindowShareSetUserData(ZelkaRemoteWindowShare* w, void* userData) {
  w->head.userData = userData;
}

// Checks the renderer's handle under the caller's api name first, so that a bad handle returns
// false before the share is touched.
bool ZelkaRemoteWindowShareAddToLocalRendererHandle(ZelkaRemoteWindowShare* w,
                                                    const JexSharedVoidPtr* renderer,
                                                    const char* api) {
  if (ZelkaRendererStreams_()->get(renderer, api) == nullptr) return false;
  // Not set here: the add empties it before anything else, and after a failure it holds nothing to
  // destruct.
  JexSharedVoidPtr stream;
  const bool ok = ZelkaRemoteWindowShareAddToLocalRenderer(w, renderer, &stream);
  if (ok) JexSharedVoidPtrDestruct(&stream);  // the renderer and the share hold it
  return ok;
}
