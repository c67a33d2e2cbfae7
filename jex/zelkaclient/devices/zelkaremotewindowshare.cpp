#include "jex/zelkaclient/devices/zelkaremotewindowshare.h"
#include "jex/zelkaclient/devices/zelkaremotestats.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/os/jextime.h"
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/devices/zelkarendererstreams.h"
#include "jex/zelkaclient/devices/zelkavideoframe.h"

namespace {

JexLogCategory Category() {
  return JexLogRegisterCategory("ZelkaRemoteWindowShare", "Remote window shares");
}

using zelkaapi::HandleVector;
constexpr int64_t kMs = 1000000;
constexpr int64_t kLimit = ZELKA_REMOTEWINDOWSHARE_FIRSTFRAME_LIMIT_MS * kMs;

struct Hold {
  explicit Hold(JexCriticalSection* l) : l(l) { JexCriticalSectionEnter(l); }
  ~Hold() { JexCriticalSectionLeave(l); }
  JexCriticalSection* l;
};

const char* Display(const ZelkaRemoteWindowShare* w) { return JexStringGetCStr(&w->displayName); }
void* Party(const ZelkaRemoteWindowShare* w) { return w->participant.participant.object; }
const ZelkaRemoteParticipantOperations* PartyOps(const ZelkaRemoteWindowShare* w) {
  return w->participant.operations;
}
ZelkaRemoteSourceStreams Streams(ZelkaRemoteWindowShare* w) {
  return {.lock = &w->streamsLock, .streams = &w->streams, .allocator = w->allocator};
}

// Under stateLock.
void ResetRequest(ZelkaRemoteWindowShare* w) {
  w->requestedWidth = w->requestedHeight = 0;
  w->requestedInterval = INT64_MAX;
  memset(w->showParams, 0, sizeof(w->showParams));
  w->showParamsFlags = 0;
}

ZelkaRemoteWindowShare* Lock(const JexWeakVoidPtr* weak, JexSharedVoidPtr* strong) {
  if (JexSharedVoidPtrConstructFromWeakPtr(strong, weak) == nullptr) {
    JEX_LOG_ERROR(Category(), "Fail to construct window share object from handle");
    return nullptr;
  }
  return static_cast<ZelkaRemoteWindowShare*>(strong->object);
}

void ZelkaRemoteWindowShareFirstFrameTimerCallback(JexTimer* timer, void* data) {
  JexSharedVoidPtr strong;
  ZelkaRemoteWindowShare* w = Lock(static_cast<const JexWeakVoidPtr*>(data), &strong);
  if (w == nullptr) return;
  JexTimerStop(timer);
  if (ZelkaRemoteWindowShareGetFirstFrameDelay_(w) < ZELKA_REMOTEWINDOWSHARE_FIRSTFRAME_LIMIT_MS) {
    JexSharedVoidPtrDestruct(&strong);
    return;
  }
  JEX_LOG_DEBUG(Category(), "%s first frame is late more than %d ms", JexStringGetCStr(&w->name),
                ZELKA_REMOTEWINDOWSHARE_FIRSTFRAME_LIMIT_MS);
  if (PartyOps(w)->reportInCallEvent == nullptr ||
      !PartyOps(w)->reportInCallEvent(Party(w), "MediaTransport", "RTPReceiveError",
                                      "Expired first frame")) {
    JEX_LOG_ERROR(Category(), "Fail to notify about expired first frame");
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
    w->timerBuilt = false;
  }
  if (built) JexTimerDestruct(&w->firstFrameTimer);
}

void ZelkaRemoteWindowShareImplDestruct(ZelkaRemoteWindowShare* w) {
  JEX_LOG_INFO(Category(), "Destruct remote window share %s", Display(w));
  for (JexSharedVoidPtr* p = w->streams.begin; p != w->streams.end; ++p)
    ZelkaRendererStreams_()->streamStop(p);
  HandleVector::Destruct(&w->streams);
  DestructTimer(w);
  JexCriticalSectionDestruct(&w->streamsLock);
  JexCriticalSectionDestruct(&w->stateLock);
  JexSharedVoidPtrDestruct(&w->remoteSource.source);
  JexStringDestruct(&w->id);
  JexStringDestruct(&w->displayName);
  JexStringDestruct(&w->name);
  JexSharedVoidPtrDestruct(&w->participant.participant);
}

void ZelkaRemoteWindowShareStreamChangeCallback(const JexSharedVoidPtr*, void* data) {
  JexSharedVoidPtr strong;
  ZelkaRemoteWindowShare* w = Lock(static_cast<const JexWeakVoidPtr*>(data), &strong);
  if (w == nullptr) return;
  uint32_t width, height;
  int64_t interval;
  bool enabled;
  {
    Hold hold(&w->stateLock);
    enabled = w->enabled;
    width = w->requestedWidth;
    height = w->requestedHeight;
    interval = w->requestedInterval;
  }
  if (enabled) {
    int32_t state;
    {
      Hold hold(&w->streamsLock);
      state = ZelkaRendererStreams_()->streamsGetBestFormat(
          w->streams.begin, JexVectorGetSize(&w->streams), &width, &height, &interval);
    }
    if (state == ZELKA_LOCALRENDERERSTREAM_OFF) {
      ZelkaRemoteWindowShareHide_(w);
    } else if (state == ZELKA_LOCALRENDERERSTREAM_ON) {
      ZelkaRemoteWindowShareShow_(w, width, height, interval);
    } else {
      JEX_LOG_ERROR(Category(), "Unexpected stream state: ZELKA_REMOTEWINDOWSHARESTATE_AUTO");
    }
  }
  JexSharedVoidPtrDestruct(&strong);
}

ZelkaRemoteWindowShare* W(void* o) { return static_cast<ZelkaRemoteWindowShare*>(o); }

const ZelkaDeviceKindOperations kRow = {
    .getId = [](void* o) -> const JexString* { return &W(o)->id; },
    .getName = [](void* o) -> const JexString* { return &W(o)->name; },
    .addToLocalRenderer =
        [](void* o, const JexSharedVoidPtr* renderer, int32_t) {
          JexSharedVoidPtr stream;
          if (!ZelkaRemoteWindowShareAddToLocalRenderer(W(o), renderer, &stream)) return false;
          JexSharedVoidPtrDestruct(&stream);
          return true;
        },
    .removeFromLocalRenderer =
        [](void* o, const JexSharedVoidPtr* renderer) {
          return ZelkaRemoteWindowShareRemoveFromLocalRenderer(W(o), renderer);
        },
    .setPositionInLocalRenderer =
        [](void* o, const JexSharedVoidPtr* renderer, int32_t x, int32_t y, uint32_t width,
           uint32_t height, JexTime interval) {
          return ZelkaRemoteWindowShareSetPositionInLocalRenderer(W(o), renderer, x, y, width,
                                                                  height, interval);
        },
    .getPreviewLabel = [](void* o) -> const JexString* { return &W(o)->name; },
    .addFrame =
        [](void* o, const JexSharedPtr* mediaFrame) {
          JexVideoFrame frame;
          if (JexVideoFrameConstructFromMediaFrame(&frame, mediaFrame) == nullptr) return;
          ZelkaRemoteWindowShareAddFrame(W(o), &frame);
          JexVideoFrameDestruct(&frame);
        },
    .disable = [](void* o) { ZelkaRemoteWindowShareDisable(W(o)); },
    .updateShowParams =
        [](void* o, uint32_t width, uint32_t height, uint32_t rate, uint64_t flags) {
          ZelkaRemoteWindowShareUpdateShowParams_(W(o), width, height, rate, flags);
        },
};

}  // namespace

ZelkaRemoteWindowShare* ZelkaRemoteWindowShareGet(const JexSharedVoidPtr* handle,
                                                  const char* api) {
  return zelkaapi::ObjectGet<ZelkaRemoteWindowShare, &ZelkaRemoteWindowShareImplDestruct>(handle, api, "remote window share");
}

bool ZelkaRemoteWindowShareImplConstructAfterSharedPtr(
    ZelkaRemoteWindowShare* w, JexSharedVoidPtr* self, const ZelkaRemoteSourceLink* remoteSource,
    const ZelkaRemoteParticipantLink* participant, JexAllocator* allocator) {
  void* source = JexSharedVoidPtrGet(&remoteSource->source);
  void* party = JexSharedVoidPtrGet(&participant->participant);

  ZelkaApiObjectStoreSelf_(&w->head, self);
  w->allocator = allocator;
  JexStringConstructDefault(&w->name, allocator);
  JexStringConstructDefault(&w->displayName, allocator);
  JexStringConstructDefault(&w->id, allocator);
  const char* sourceName = remoteSource->operations->getName(source);
  if (JexStringAssignCStr(&w->name, sourceName) == nullptr ||
      JexStringAssignCStr(&w->id, remoteSource->operations->getId(source)) == nullptr ||
      JexStringAssignCStr(&w->displayName, participant->operations->getName(party)) == nullptr ||
      JexStringAppendCStr(&w->displayName, " (") == nullptr ||
      JexStringAppendCStr(&w->displayName, sourceName) == nullptr ||
      JexStringAppendCStr(&w->displayName, ")") == nullptr) {
    JexStringDestruct(&w->id);
    JexStringDestruct(&w->displayName);
    JexStringDestruct(&w->name);
    return false;
  }
  JexTimerManager* manager = participant->operations->getTimerManager != nullptr
                                 ? participant->operations->getTimerManager(party)
                                 : nullptr;
  if (manager == nullptr || JexTimerConstruct(&w->firstFrameTimer, &ZelkaRemoteWindowShareFirstFrameTimerCallback,
                                              &w->head.weakSelf, manager) == nullptr) {
    JEX_LOG_ERROR(Category(), "Fail to construct timer for %s", JexStringGetCStr(&w->displayName));
    JexStringDestruct(&w->id);
    JexStringDestruct(&w->displayName);
    JexStringDestruct(&w->name);
    return false;
  }
  w->timerBuilt = true;
  w->firstFrameLimit = kLimit;
  JexSharedVoidPtrConstructCopy(&w->participant.participant, &participant->participant);
  w->participant.operations = participant->operations;
  ResetRequest(w);
  w->enabled = true;
  JexSharedVoidPtrConstructCopy(&w->remoteSource.source, &remoteSource->source);
  w->remoteSource.operations = remoteSource->operations;
  JexCriticalSectionConstruct(&w->stateLock);
  JexCriticalSectionConstruct(&w->streamsLock);
  zelkaapi::VectorConstructDefault(&w->streams, allocator);
  w->head.constructed = 1;
  JEX_LOG_INFO(Category(), "Construct remote window share %s", Display(w));
  return true;
}

JexSharedVoidPtr* ZelkaRemoteWindowShareConstruct(JexSharedVoidPtr* handle,
                                                  const ZelkaRemoteSourceLink* remoteSource,
                                                  const ZelkaRemoteParticipantLink* participant,
                                                  JexAllocator* allocator) {
  ZelkaDeviceRegisterKind_(ZELKA_DEVICETYPE_RemoteWindowShare, &kRow);
  JexSharedVoidPtrConstructDefault(handle);
  void* source = JexSharedVoidPtrGet(&remoteSource->source);
  void* party = JexSharedVoidPtrGet(&participant->participant);
  if (source == nullptr || party == nullptr) return nullptr;
  auto after = [&](ZelkaRemoteWindowShare* w, JexSharedVoidPtr* self) {
    return ZelkaRemoteWindowShareImplConstructAfterSharedPtr(w, self, remoteSource, participant,
                                                             allocator);
  };
  if (zelkaapi::ObjectConstruct<ZelkaRemoteWindowShare, &ZelkaRemoteWindowShareImplDestruct>(handle, allocator, after) ==
      nullptr) {
    JexSharedVoidPtrConstructDefault(handle);
    return nullptr;
  }
  return handle;
}

bool ZelkaRemoteWindowShareAddToLocalRenderer(ZelkaRemoteWindowShare* w,
                                              const JexSharedVoidPtr* renderer,
                                              JexSharedVoidPtr* stream) {
  auto* r = static_cast<ZelkaLocalRenderer*>(JexSharedVoidPtrGet(renderer));
  JexSharedVoidPtrConstructDefault(stream);
  if (r == nullptr) return false;
  {
    Hold hold(&w->streamsLock);
    for (JexSharedVoidPtr* p = w->streams.begin; p != w->streams.end; ++p) {
      if (ZelkaRendererStreams_()->streamIsOfRenderer(
              static_cast<ZelkaLocalRendererStream*>(p->object), r)) {
        JexSharedVoidPtrAssign(stream, p);
        return true;
      }
    }
    JEX_LOG_INFO(Category(), "RemoteWindowShare %s > %s", JexStringGetCStr(&w->name),
                 ZelkaRendererStreams_()->getName(r));
    JexSharedVoidPtr self, device;
    bool ok = ZelkaApiObjectPromote_(&w->head, &self) &&
              ZelkaDeviceConstructFromRemoteWindowShare(&device, &self, w->allocator) != nullptr;
    if (ok) {
      ok = ZelkaRendererStreams_()->streamConstruct(stream, renderer, &w->participant, &device,
                                                    ZELKA_LOCALRENDERERSTREAM_ON,
                                                    &ZelkaRemoteWindowShareStreamChangeCallback,
                                                    &w->head.weakSelf, w->allocator) != nullptr &&
           HandleVector::PushBack(&w->streams, stream);
      JexSharedVoidPtrDestruct(&device);
    }
    if (!JexSharedPtrIsNull(&self)) JexSharedVoidPtrDestruct(&self);
    if (!ok) {
      JexSharedVoidPtrDestruct(stream);
      JexSharedVoidPtrConstructDefault(stream);
      return false;
    }
  }
  if (!ZelkaRendererStreams_()->addStream(r, stream)) {
    const ZelkaRemoteSourceStreams streams = Streams(w);
    ZelkaRemoteSourceStreamsDropRefused(&streams, stream);
    return false;
  }
  bool arm = false;
  {
    Hold hold(&w->stateLock);
    if (w->firstAddTime == 0 && w->timerBuilt) {
      w->firstAddTime = JexTimeGetCurrentMonotonicTime();
      arm = true;
    }
  }
  if (arm) JexTimerStart(&w->firstFrameTimer, w->firstFrameLimit);
  return true;
}

bool ZelkaRemoteWindowShareRemoveFromLocalRenderer(ZelkaRemoteWindowShare* w,
                                                   const JexSharedVoidPtr* renderer) {
  auto* r = static_cast<ZelkaLocalRenderer*>(JexSharedVoidPtrGet(renderer));
  const ZelkaRemoteSourceStreams streams = Streams(w);
  const ZelkaRemoteSourceStreamsLog log = {
      .category = Category(), .kind = "RemoteWindowShare", .name = JexStringGetCStr(&w->name)};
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
      .category = Category(), .kind = "RemoteWindowShare", .name = Display(w)};
  return ZelkaRemoteSourceStreamsSetPosition(&streams, r, &log, "", x, y, width, height,
                                             frameInterval);
}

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
const JexString* ZelkaRemoteWindowShareGetName(const ZelkaRemoteWindowShare* w) {
  return &w->name;
}

int32_t ZelkaRemoteWindowShareGetShowState(ZelkaRemoteWindowShare* w) {
  Hold hold(&w->stateLock);
  return w->showState;
}

bool ZelkaRemoteWindowShareShow_(ZelkaRemoteWindowShare* w, uint32_t width, uint32_t height,
                                 int64_t frameInterval) {
  bool differ, wasOff;
  // A strong copy of the source for the calls below: a disable on another
  // thread lets the share's own go.
  JexSharedVoidPtr source;
  {
    Hold hold(&w->stateLock);
    JexSharedVoidPtrConstructCopy(&source, &w->remoteSource.source);
    differ = width != w->requestedWidth || height != w->requestedHeight ||
             frameInterval != w->requestedInterval;
    wasOff = w->showState == 0;
    w->showState = 1;
  }
  if (wasOff && PartyOps(w)->changeStaticSourceCount != nullptr)
    PartyOps(w)->changeStaticSourceCount(Party(w), 1);
  if (differ) {
    JEX_LOG_DEBUG(Category(), "Show remote window share %s as static with parameters: %ux%u@%u",
                  Display(w), width, height,
                  frameInterval > 0 ? (unsigned)(1000000000 / frameInterval) : 0u);
    if (PartyOps(w)->requestStaticSource != nullptr && JexSharedVoidPtrGet(&source) != nullptr)
      PartyOps(w)->requestStaticSource(Party(w), width, height, frameInterval,
                                       JexSharedVoidPtrGet(&source));
  }
  JexSharedVoidPtrDestruct(&source);
  return true;
}

bool ZelkaRemoteWindowShareHide_(ZelkaRemoteWindowShare* w) {
  {
    Hold hold(&w->stateLock);
    if (w->showState == 0) return true;
    w->showState = 0;
    w->onRequestComplete = nullptr;
    w->firstAddTime = 0;
    w->firstFrameTime = 0;
    ResetRequest(w);
    JEX_LOG_INFO(Category(), "Hide remote window share %s", Display(w));
  }
  // Outside stateLock: a stop waits for a running callback, which takes it.
  {
    bool built;
    {
      Hold hold(&w->stateLock);
      built = w->timerBuilt;
    }
    if (built) JexTimerStop(&w->firstFrameTimer);
  }
  if (PartyOps(w)->changeStaticSourceCount != nullptr)
    PartyOps(w)->changeStaticSourceCount(Party(w), -1);
  JexSharedVoidPtr held;
  {
    Hold hold(&w->stateLock);
    JexSharedVoidPtrConstructCopy(&held, &w->remoteSource.source);
  }
  void* source = JexSharedVoidPtrGet(&held);
  if (source != nullptr && w->remoteSource.operations->hideStatic != nullptr)
    w->remoteSource.operations->hideStatic(source);
  JexSharedVoidPtrDestruct(&held);
  if (PartyOps(w)->removeStaticSource != nullptr)
    PartyOps(w)->removeStaticSource(Party(w), JexStringGetCStr(&w->id));
  return true;
}

bool ZelkaRemoteWindowShareRequestVideo(ZelkaRemoteWindowShare* w, uint32_t width,
                                        uint32_t height, int64_t frameInterval,
                                        ZelkaRemoteWindowShareOnRequestComplete completion,
                                        void* data) {
  const bool request = width != 0 && height != 0 && frameInterval != 0;
  JEX_LOG_INFO(Category(), "%s video stream for window share %s with parameters %dx%d@%u.",
               request ? "Requesting" : "Stopping", Display(w), (int)width, (int)height,
               frameInterval > 0 ? (unsigned)(1000000000 / frameInterval) : 0u);
  enum { kNone, kShow, kHide } action = kNone;
  {
    Hold hold(&w->stateLock);
    if (!w->enabled) {
      JEX_LOG_ERROR(Category(), "Window share %s is not initialized.", Display(w));
      return false;
    }
    if (w->showState == 0 && request) {
      w->onRequestComplete = completion;
      w->requestCompleteData = data;
      action = kShow;
    } else if (w->onRequestComplete != nullptr && w->showState == 1) {
      w->onRequestComplete = nullptr;
      action = kHide;
    }
  }
  if (action == kShow) return ZelkaRemoteWindowShareShow_(w, width, height, frameInterval);
  if (action == kHide) return ZelkaRemoteWindowShareHide_(w);
  JEX_LOG_WARNING(Category(),
                  "Not able to request or stop video for window share %s as it is already "
                  "requested or stopped.",
                  Display(w));
  return false;
}

void ZelkaRemoteWindowShareAddFrame(ZelkaRemoteWindowShare* w, const JexVideoFrame* frame) {
  bool stopTimer = false;
  ZelkaRemoteWindowShareOnRequestComplete completion = nullptr;
  void* completionData = nullptr;
  {
    Hold hold(&w->stateLock);
    if (!w->enabled) return;
    w->lastFrameTime = JexTimeGetCurrentMonotonicTime();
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
  const bool haveSelf = ZelkaApiObjectPromote_(&w->head, &self);
  ZelkaRemoteWindowShareOnFrame onFrame = w->onFrame;
  if (onFrame != nullptr && haveSelf) {
    JexSharedVoidPtr wrapped;
    if (ZelkaVideoFrameConstructFromFrame_(&wrapped, frame, w->allocator) != nullptr) {
      zelkaapi::CallApp(onFrame, &self, &w->participant.participant, &wrapped, w->frameData);
      JexSharedVoidPtrDestruct(&wrapped);
    }
  }
  const ZelkaRemoteSourceStreams streams = Streams(w);
  ZelkaRemoteSourceStreamsDeliverFrame(&streams, frame);
  if (completion != nullptr && haveSelf) {
    JEX_LOG_INFO(Category(), "The first frame for window share %s received.", Display(w));
    zelkaapi::CallApp(completion, &self, completionData);
  }
  if (haveSelf) JexSharedVoidPtrDestruct(&self);
}

bool ZelkaRemoteWindowShareDisable(ZelkaRemoteWindowShare* w) {
  {
    Hold hold(&w->stateLock);
    if (!w->enabled) return false;
    w->enabled = false;
  }
  JEX_LOG_INFO(Category(), "Disable remote window share %s", Display(w));
  ZelkaRemoteWindowShareHide_(w);
  JexSharedVoidPtr source;
  {
    Hold hold(&w->stateLock);
    source = w->remoteSource.source;
    JexSharedVoidPtrConstructDefault(&w->remoteSource.source);
  }
  JexSharedVoidPtrDestruct(&source);
  DestructTimer(w);
  // The renderer streams hold the share through their device handles: the
  // source is gone, so they go too, which ends that cycle.
  const ZelkaRemoteSourceStreams streams = Streams(w);
  ZelkaRemoteSourceStreamsStopAll(&streams);
  return true;
}

void ZelkaRemoteWindowShareUpdateShowParams_(ZelkaRemoteWindowShare* w, uint32_t width,
                                             uint32_t height, uint32_t frameRate, uint64_t flags) {
  int32_t state;
  {
    Hold hold(&w->stateLock);
    w->showParams[0] = width;
    w->showParams[1] = height;
    w->showParams[2] = frameRate;
    w->showParamsFlags = flags;
    state = w->showState;
  }
  const ZelkaRemoteSourceStreams streams = Streams(w);
  ZelkaRemoteSourceStreamsSetStaticPosition(&streams, width, height, frameRate, state);
}

void ZelkaRemoteWindowShareSetFirstFrameLimit_(ZelkaRemoteWindowShare* w, int64_t limit) {
  Hold hold(&w->stateLock);
  w->firstFrameLimit = limit;
}

int64_t ZelkaRemoteWindowShareGetFirstFrameDelay_(ZelkaRemoteWindowShare* w) {
  Hold hold(&w->stateLock);
  if (w->firstFrameTime == 0) return ZELKA_REMOTEWINDOWSHARE_FIRSTFRAME_LIMIT_MS;
  const int64_t delay = (w->firstFrameTime - w->firstAddTime) / kMs;
  return delay < 0 ? 0 : delay;
}

bool ZelkaRemoteWindowShareGetStats_(ZelkaRemoteWindowShare* w, ZelkaRemoteVideoSourceStats* stats) {
  ZelkaRemoteSourceReceiveStats figures;
  ZelkaRemoteSourceLinkReadReceiveStats(&w->stateLock, &w->remoteSource, &figures);
  const int64_t age = JexTimeGetCurrentMonotonicTime() - w->lastFrameTime.load();
  const int64_t firstFrameDelay = ZelkaRemoteWindowShareGetFirstFrameDelay_(w);
  Hold hold(&w->stateLock);
  if (!w->enabled || age > 100000 * kMs) return false;
  if (!ZelkaRemoteVideoSourceStatsSetReceive(stats, &figures)) return false;
  if (JexStringAssign(&stats->name, &w->name) == nullptr ||
      JexStringAssign(&stats->id, &w->id) == nullptr ||
      JexStringAssignCStr(&stats->showState, w->showState == 1 ? "on" : "off") == nullptr)
    return false;
  stats->maxStreamWidth = w->requestedWidth;
  stats->maxStreamHeight = w->requestedHeight;
  stats->maxStreamFrameRate =
      w->requestedInterval > 0 && w->requestedInterval != INT64_MAX
          ? (uint32_t)(1000000000 / w->requestedInterval)
          : 0;
  stats->showWidth = w->showParams[0];
  stats->showHeight = w->showParams[1];
  stats->showFrameRate = w->showParams[2];
  stats->showPixelRate = w->showParamsFlags;
  stats->lastFrameMs = (int32_t)(age / kMs);
  stats->firstFrameDelay = (int32_t)firstFrameDelay;
  return true;
}

bool ZelkaRemoteWindowShareCopyLocalRendererStreams_(ZelkaRemoteWindowShare* w,
                                                     JexVector<JexSharedVoidPtr>* list) {
  Hold hold(&w->streamsLock);
  return HandleVector::InsertRange(list, list->end, w->streams.begin, w->streams.end);
}

JexSharedVoidPtr* ZelkaDeviceGetRemoteWindowShare(JexSharedVoidPtr* share,
                                                  const JexSharedVoidPtr* device) {
  const auto* d = static_cast<const ZelkaDevice*>(JexSharedVoidPtrGet(device));
  JexSharedVoidPtrConstructDefault(share);
  if (d == nullptr || d->type != ZELKA_DEVICETYPE_RemoteWindowShare) return nullptr;
  return JexSharedVoidPtrConstructCopy(share, &d->object);
}

void* ZelkaRemoteWindowShareGetUserData(const ZelkaRemoteWindowShare* w) {
  return w->head.userData;
}
void ZelkaRemoteWindowShareSetUserData(ZelkaRemoteWindowShare* w, void* userData) {
  w->head.userData = userData;
}

bool ZelkaRemoteWindowShareAddToLocalRendererHandle(ZelkaRemoteWindowShare* w,
                                                    const JexSharedVoidPtr* renderer,
                                                    const char* api) {
  if (ZelkaRendererStreams_()->get(renderer, api) == nullptr) return false;
  JexSharedVoidPtr stream;
  const bool ok = ZelkaRemoteWindowShareAddToLocalRenderer(w, renderer, &stream);
  if (ok) JexSharedVoidPtrDestruct(&stream);  // the renderer and the share hold it
  return ok;
}
