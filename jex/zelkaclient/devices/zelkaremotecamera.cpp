#include "jex/zelkaclient/devices/zelkaremotecamera.h"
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
  return JexLogRegisterCategory("ZelkaRemoteCamera", "Remote cameras");
}

using zelkaapi::HandleVector;
constexpr int64_t kMs = 1000000;

struct Hold {
  explicit Hold(JexCriticalSection* l) : l(l) { JexCriticalSectionEnter(l); }
  ~Hold() { JexCriticalSectionLeave(l); }
  JexCriticalSection* l;
};

const char* Display(const ZelkaRemoteCamera* c) { return JexStringGetCStr(&c->displayName); }
void* Party(const ZelkaRemoteCamera* c) { return c->participant.participant.object; }
const ZelkaRemoteParticipantOperations* PartyOps(const ZelkaRemoteCamera* c) {
  return c->participant.operations;
}
void* Source(const ZelkaRemoteCamera* c) { return JexSharedVoidPtrGet(&c->remoteSource.source); }
ZelkaRemoteSourceStreams Streams(ZelkaRemoteCamera* c) {
  return {.lock = &c->streamsLock, .streams = &c->streams, .allocator = c->allocator};
}
ZelkaRemoteSourceStreamsLog StreamsLog(const ZelkaRemoteCamera* c) {
  return {.category = Category(), .kind = "RemoteCamera", .name = Display(c)};
}

// A strong copy of the camera's source, taken under stateLock, for calls
// made outside it: a disable on another thread lets the camera's own go.
struct HeldSource {
  explicit HeldSource(ZelkaRemoteCamera* c) {
    JexCriticalSectionEnter(&c->stateLock);
    JexSharedVoidPtrConstructCopy(&handle, &c->remoteSource.source);
    JexCriticalSectionLeave(&c->stateLock);
  }
  ~HeldSource() { JexSharedVoidPtrDestruct(&handle); }
  HeldSource(const HeldSource&) = delete;
  HeldSource& operator=(const HeldSource&) = delete;
  void* get() { return JexSharedVoidPtrGet(&handle); }
  JexSharedVoidPtr handle;
};

void ResetRequest(ZelkaRemoteCamera* c) {
  c->requestedWidth = c->requestedHeight = 0;
  c->requestedInterval = INT64_MAX;
  memset(c->showParams, 0, sizeof(c->showParams));
  c->showParamsFlags = 0;
}

bool Controllable(const ZelkaCameraControlCapabilities* k) {
  return k->panTiltHasContinuousMove || k->panTiltHasNudge || k->zooomHasContinuousMove ||
         k->zoomHasNudge || k->hasPresetSupport;
}

// Under stateLock: sends a non-empty command vector.
bool Send(ZelkaRemoteCamera* c, JexVector<JexCameraCommand>* commands) {
  bool ok = true;
  if (!JexVectorIsEmpty(commands) && Source(c) != nullptr &&
      c->remoteSource.operations->controlCamera != nullptr)
    ok = c->remoteSource.operations->controlCamera(Source(c), commands);
  JexVectorCameraCommandDestruct(commands);
  return ok;
}

void ZelkaRemoteCameraImplDestruct(ZelkaRemoteCamera* c) {
  JEX_LOG_INFO(Category(), "Destruct remote camera %s", Display(c));
  ZelkaVectorCameraPresetDestruct(&c->presets);
  for (JexSharedVoidPtr* p = c->streams.begin; p != c->streams.end; ++p)
    ZelkaRendererStreams_()->streamStop(p);
  HandleVector::Destruct(&c->streams);
  JexCriticalSectionDestruct(&c->streamsLock);
  JexCriticalSectionDestruct(&c->stateLock);
  JexSharedVoidPtrDestruct(&c->remoteSource.source);
  JexStringDestruct(&c->id);
  JexStringDestruct(&c->displayName);
  JexStringDestruct(&c->name);
  JexSharedVoidPtrDestruct(&c->participant.participant);
}

ZelkaRemoteCamera* Lock(const JexWeakVoidPtr* weak, JexSharedVoidPtr* strong) {
  if (JexSharedVoidPtrConstructFromWeakPtr(strong, weak) == nullptr) {
    JEX_LOG_ERROR(Category(), "Fail to construct camera object from handle");
    return nullptr;
  }
  return static_cast<ZelkaRemoteCamera*>(strong->object);
}

void ZelkaRemoteCameraShowAuto_(ZelkaRemoteCamera* c) {
  {
    Hold hold(&c->stateLock);
    if (c->showState == 2) return;
  }
  if (ZelkaRemoteCameraGetShowState_(c) == 1) ZelkaRemoteCameraHide_(c);
  {
    Hold hold(&c->stateLock);
    c->showState = 2;
  }
  JEX_LOG_DEBUG(Category(), "Show remote camera %s as dynamic", Display(c));
  if (PartyOps(c)->recomputeDynamicSources != nullptr)
    PartyOps(c)->recomputeDynamicSources(Party(c));
}

void ZelkaRemoteCameraLocalRendererStreamChangeCallback(const JexSharedVoidPtr*, void* data) {
  JexSharedVoidPtr strong;
  ZelkaRemoteCamera* c = Lock(static_cast<const JexWeakVoidPtr*>(data), &strong);
  if (c == nullptr) return;
  uint32_t width, height;
  int64_t interval;
  bool enabled;
  {
    Hold hold(&c->stateLock);
    enabled = c->enabled;
    width = c->requestedWidth;
    height = c->requestedHeight;
    interval = c->requestedInterval;
  }
  if (enabled) {
    int32_t state;
    {
      Hold hold(&c->streamsLock);
      state = ZelkaRendererStreams_()->streamsGetBestFormat(
          c->streams.begin, JexVectorGetSize(&c->streams), &width, &height, &interval);
    }
    if (state == ZELKA_LOCALRENDERERSTREAM_OFF) {
      ZelkaRemoteCameraHide_(c);
    } else if (state == ZELKA_LOCALRENDERERSTREAM_ON) {
      ZelkaRemoteCameraShow_(c, width, height, interval);
    } else {
      ZelkaRemoteCameraShowAuto_(c);
    }
  }
  JexSharedVoidPtrDestruct(&strong);
}

ZelkaRemoteCamera* C(void* o) { return static_cast<ZelkaRemoteCamera*>(o); }

const ZelkaDeviceKindOperations kRow = {
    .getId = [](void* o) -> const JexString* { return &C(o)->id; },
    .getName = [](void* o) -> const JexString* { return &C(o)->name; },
    .addToLocalRenderer =
        [](void* o, const JexSharedVoidPtr* renderer, int32_t placement) {
          JexSharedVoidPtr stream;
          if (!ZelkaRemoteCameraAddToLocalRenderer(C(o), renderer, placement == 1 ? 1 : 0, &stream))
            return false;
          JexSharedVoidPtrDestruct(&stream);
          return true;
        },
    .removeFromLocalRenderer =
        [](void* o, const JexSharedVoidPtr* renderer) {
          return ZelkaRemoteCameraRemoveFromLocalRenderer(C(o), renderer);
        },
    .setPositionInLocalRenderer =
        [](void* o, const JexSharedVoidPtr* renderer, int32_t x, int32_t y, uint32_t width,
           uint32_t height, JexTime interval) {
          return ZelkaRemoteCameraSetPositionInLocalRenderer(C(o), renderer, x, y, width, height,
                                                             interval);
        },
    .getPreviewLabel = [](void* o) -> const JexString* { return &C(o)->name; },
    .addFrame =
        [](void* o, const JexSharedPtr* mediaFrame) {
          JexVideoFrame frame;
          if (JexVideoFrameConstructFromMediaFrame(&frame, mediaFrame) == nullptr) return;
          ZelkaRemoteCameraAddFrame(C(o), &frame);
          JexVideoFrameDestruct(&frame);
        },
    .disable = [](void* o) { ZelkaRemoteCameraDisable(C(o)); },
    .updateShowParams =
        [](void* o, uint32_t width, uint32_t height, uint32_t rate, uint64_t flags) {
          ZelkaRemoteCameraUpdateShowParams_(C(o), width, height, rate, flags);
        },
};

}  // namespace

ZelkaRemoteCamera* ZelkaRemoteCameraGet(const JexSharedVoidPtr* handle, const char* api) {
  return zelkaapi::ObjectGet<ZelkaRemoteCamera, &ZelkaRemoteCameraImplDestruct>(handle, api, "remote camera");
}

bool ZelkaRemoteCameraImplConstructAfterSharedPtr(ZelkaRemoteCamera* c, JexSharedVoidPtr* self,
                                                  const ZelkaRemoteSourceLink* remoteSource,
                                                  const ZelkaRemoteParticipantLink* participant,
                                                  JexAllocator* allocator) {
  void* party = JexSharedVoidPtrGet(&participant->participant);
  void* source = remoteSource != nullptr ? JexSharedVoidPtrGet(&remoteSource->source) : nullptr;

  ZelkaApiObjectStoreSelf_(&c->head, self);
  c->allocator = allocator;
  JexStringConstructDefault(&c->name, allocator);
  JexStringConstructDefault(&c->displayName, allocator);
  JexStringConstructDefault(&c->id, allocator);
  const char* partyName = participant->operations->getName(party);
  bool ok;
  if (source != nullptr) {
    const char* sourceName = remoteSource->operations->getName(source);
    ok = JexStringAssignCStr(&c->name, sourceName) != nullptr &&
         JexStringAssignCStr(&c->id, remoteSource->operations->getId(source)) != nullptr &&
         JexStringAssignCStr(&c->displayName, partyName) != nullptr &&
         JexStringAppendCStr(&c->displayName, " (") != nullptr &&
         JexStringAppendCStr(&c->displayName, sourceName) != nullptr &&
         JexStringAppendCStr(&c->displayName, ")") != nullptr;
    JexString value;
    JexStringConstructDefault(&value, allocator);
    if (remoteSource->operations->getProperty != nullptr &&
        remoteSource->operations->getProperty(source, "ZelkaCameraPosition", &value)) {
      c->position = JexStringEqualCStr(&value, "ZELKA_CAMERAPOSITION_Front")  ? 1
                    : JexStringEqualCStr(&value, "ZELKA_CAMERAPOSITION_Back") ? 2
                                                                              : 0;
    }
    JexStringDestruct(&value);
  } else {
    ok = JexStringAssignCStr(&c->displayName, "Audio only participant ") != nullptr &&
         JexStringAppendCStr(&c->displayName, partyName) != nullptr;
  }
  if (!ok) {
    JexStringDestruct(&c->id);
    JexStringDestruct(&c->displayName);
    JexStringDestruct(&c->name);
    return false;
  }
  JexSharedVoidPtrConstructCopy(&c->participant.participant, &participant->participant);
  c->participant.operations = participant->operations;
  ZelkaCameraControlCapabilitiesConstructDefault(&c->capabilities, allocator);
  ResetRequest(c);
  c->enabled = source != nullptr;
  if (source != nullptr) {
    JexSharedVoidPtrConstructCopy(&c->remoteSource.source, &remoteSource->source);
    c->remoteSource.operations = remoteSource->operations;
  } else {
    JexSharedVoidPtrConstructDefault(&c->remoteSource.source);
  }
  JexCriticalSectionConstruct(&c->stateLock);
  JexCriticalSectionConstruct(&c->streamsLock);
  zelkaapi::VectorConstructDefault(&c->streams, allocator);
  ZelkaVectorCameraPresetConstructDefault(&c->presets, allocator);
  c->head.constructed = 1;
  JEX_LOG_INFO(Category(), "Constructed remote camera %s", Display(c));
  return true;
}

JexSharedVoidPtr* ZelkaRemoteCameraConstruct(JexSharedVoidPtr* handle,
                                             const ZelkaRemoteSourceLink* remoteSource,
                                             const ZelkaRemoteParticipantLink* participant,
                                             JexAllocator* allocator) {
  ZelkaDeviceRegisterKind_(ZELKA_DEVICETYPE_RemoteCamera, &kRow);
  JexSharedVoidPtrConstructDefault(handle);
  void* party = JexSharedVoidPtrGet(&participant->participant);
  if (party == nullptr) return nullptr;
  auto after = [&](ZelkaRemoteCamera* c, JexSharedVoidPtr* self) {
    return ZelkaRemoteCameraImplConstructAfterSharedPtr(c, self, remoteSource, participant,
                                                        allocator);
  };
  if (zelkaapi::ObjectConstruct<ZelkaRemoteCamera, &ZelkaRemoteCameraImplDestruct>(handle, allocator, after) ==
      nullptr) {
    JexSharedVoidPtrConstructDefault(handle);
    return nullptr;
  }
  return handle;
}

bool ZelkaRemoteCameraAddToLocalRenderer(ZelkaRemoteCamera* c, const JexSharedVoidPtr* renderer,
                                         int32_t placement, JexSharedVoidPtr* stream) {
  auto* r = static_cast<ZelkaLocalRenderer*>(JexSharedVoidPtrGet(renderer));
  JexSharedVoidPtrConstructDefault(stream);
  if (r == nullptr) return false;
  const int32_t state = placement == 1 ? 1 : 2;
  int32_t oldState;
  bool first;
  {
    Hold hold(&c->streamsLock);
    for (JexSharedVoidPtr* p = c->streams.begin; p != c->streams.end; ++p) {
      if (ZelkaRendererStreams_()->streamIsOfRenderer(
              static_cast<ZelkaLocalRendererStream*>(p->object), r)) {
        JexSharedVoidPtrAssign(stream, p);
        return true;
      }
    }
    JEX_LOG_INFO(Category(), "RemoteCamera %s > %s, %s", Display(c),
                 ZelkaRendererStreams_()->getName(r), placement == 1 ? "Static" : "Dynamic");
    first = JexVectorIsEmpty(&c->streams);
    JexSharedVoidPtr self, device;
    bool ok = ZelkaApiObjectPromote_(&c->head, &self) &&
              ZelkaDeviceConstructFromRemoteCamera(&device, &self, c->allocator) != nullptr;
    {
      Hold state_(&c->stateLock);
      oldState = c->showState;
      if (ok) c->showState = state;
    }
    if (ok) {
      ok = ZelkaRendererStreams_()->streamConstruct(
               stream, renderer, &c->participant, &device, state,
               &ZelkaRemoteCameraLocalRendererStreamChangeCallback, &c->head.weakSelf,
               c->allocator) != nullptr &&
           HandleVector::PushBack(&c->streams, stream);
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
    const ZelkaRemoteSourceStreams streams = Streams(c);
    ZelkaRemoteSourceStreamsDropRefused(&streams, stream);
    return false;
  }
  bool enabled, shownMeanwhile;
  {
    Hold hold(&c->stateLock);
    enabled = c->enabled;
    // A virtual renderer's application starts the stream inside the add
    // (at the size it draws): that show is not hidden again here.
    shownMeanwhile = state != 1 && c->showState == 1;
  }
  HeldSource source(c);
  if (enabled && first && state != oldState && !shownMeanwhile && source.get() != nullptr) {
    if (placement == 1 && c->remoteSource.operations->showStatic != nullptr) {
      c->remoteSource.operations->showStatic(source.get());
    } else if (placement <= 0 && c->remoteSource.operations->hideStatic != nullptr) {
      c->remoteSource.operations->hideStatic(source.get());
    }
  }
  return true;
}

bool ZelkaRemoteCameraRemoveFromLocalRenderer(ZelkaRemoteCamera* c,
                                              const JexSharedVoidPtr* renderer) {
  auto* r = static_cast<ZelkaLocalRenderer*>(JexSharedVoidPtrGet(renderer));
  const ZelkaRemoteSourceStreams streams = Streams(c);
  const ZelkaRemoteSourceStreamsLog log = StreamsLog(c);
  return ZelkaRemoteSourceStreamsRemove(&streams, r, &log, ">") ? ZelkaRemoteCameraHide_(c) : true;
}

bool ZelkaRemoteCameraSetPositionInLocalRenderer(ZelkaRemoteCamera* c,
                                                 const JexSharedVoidPtr* renderer, int32_t x,
                                                 int32_t y, uint32_t width, uint32_t height,
                                                 int64_t frameInterval) {
  auto* r = static_cast<ZelkaLocalRenderer*>(JexSharedVoidPtrGet(renderer));
  const ZelkaRemoteSourceStreams streams = Streams(c);
  const ZelkaRemoteSourceStreamsLog log = StreamsLog(c);
  return ZelkaRemoteSourceStreamsSetPosition(&streams, r, &log, "RemoteCamera ", x, y, width,
                                             height, frameInterval);
}

bool ZelkaRemoteCameraIsControllable(ZelkaRemoteCamera* c) {
  Hold hold(&c->stateLock);
  return Controllable(&c->capabilities);
}

int32_t ZelkaRemoteCameraGetPosition(const ZelkaRemoteCamera* c) { return c->position; }

void ZelkaRemoteCameraSetStreamDelay(ZelkaRemoteCamera* c, int64_t minimum, int64_t maximum) {
  JEX_LOG_DEBUG(Category(), "RemoteCamera %s set stream delay min:%dms max:%dms", Display(c),
                (int)(minimum > 0 ? minimum / kMs : 0), (int)(maximum > 0 ? maximum / kMs : 0));
  c->streamDelayMin.store(minimum);
  c->streamDelayMax.store(maximum);
}

void ZelkaRemoteCameraGetStreamDelay_(ZelkaRemoteCamera* c, int64_t* minimum, int64_t* maximum) {
  *minimum = c->streamDelayMin.load();
  *maximum = c->streamDelayMax.load();
}

void ZelkaRemoteCameraSetMicrophoneDeltaStats(ZelkaRemoteCamera* c, int64_t audioTime,
                                              int64_t heardAt) {
  // Frames without a presentation time carry the largest value; a delta
  // from such a time (or before the first frame) means nothing.
  const int64_t frameTime = c->lastFrameTime.load(), frameTimestamp = c->lastFrameTimestamp.load();
  int64_t sum;
  if (frameTime == 0 || __builtin_add_overflow(audioTime, frameTime, &sum) ||
      __builtin_sub_overflow(sum, frameTimestamp, &sum) ||
      __builtin_sub_overflow(sum, heardAt, &sum)) {
    JEX_LOG_DEBUG(Category(), "RemoteCamera %s has no delta stats", Display(c));
    return;
  }
  const int64_t delta = sum / kMs;
  const int32_t ms = delta > INT32_MAX ? INT32_MAX : delta < INT32_MIN ? INT32_MIN : (int32_t)delta;
  c->deltaMs.store(ms);
  JEX_LOG_DEBUG(Category(), "RemoteCamera %s set delta stats %dms", Display(c), ms > 0 ? ms : 0);
}

bool ZelkaRemoteCameraGetStats_(ZelkaRemoteCamera* c, ZelkaRemoteVideoSourceStats* stats) {
  static const char* const kShowStates[] = {"off", "on", "auto"};
  ZelkaRemoteSourceReceiveStats figures;
  ZelkaRemoteSourceLinkReadReceiveStats(&c->stateLock, &c->remoteSource, &figures);
  const int64_t age = JexTimeGetCurrentMonotonicTime() - c->lastFrameTime.load();
  Hold hold(&c->stateLock);
  if (!c->enabled || age > 100000 * kMs) return false;
  if (!ZelkaRemoteVideoSourceStatsSetReceive(stats, &figures)) return false;
  const int32_t show = c->showState >= 0 && c->showState <= 2 ? c->showState : 0;
  if (JexStringAssign(&stats->name, &c->name) == nullptr ||
      JexStringAssign(&stats->id, &c->id) == nullptr ||
      JexStringAssignCStr(&stats->showState, kShowStates[show]) == nullptr)
    return false;
  if (c->lastWidth.load() != 0) {
    stats->width = c->lastWidth.load();
    stats->height = c->lastHeight.load();
  }
  stats->maxStreamWidth = c->requestedWidth;
  stats->maxStreamHeight = c->requestedHeight;
  stats->maxStreamFrameRate =
      c->requestedInterval > 0 && c->requestedInterval != INT64_MAX
          ? (uint32_t)(1000000000 / c->requestedInterval)
          : 0;
  stats->showWidth = c->showParams[0];
  stats->showHeight = c->showParams[1];
  stats->showFrameRate = c->showParams[2];
  stats->showPixelRate = c->showParamsFlags;
  stats->lastFrameMs = (int32_t)(age / kMs);
  stats->videoDeltaFromAudioMs = c->deltaMs.load();
  return true;
}

int32_t ZelkaRemoteCameraGetShowState_(ZelkaRemoteCamera* c) {
  Hold hold(&c->stateLock);
  return c->showState;
}

bool ZelkaRemoteCameraRegisterFrameEventListener(ZelkaRemoteCamera* c, ZelkaRemoteCameraOnFrame f,
                                                 void* data) {
  c->listenerData = data;
  c->onFrame = f;
  return true;
}

bool ZelkaRemoteCameraRegisterFrameSizeListener(ZelkaRemoteCamera* c,
                                                ZelkaRemoteCameraOnFrameSize f, void* data) {
  c->listenerData = data;
  c->onFrameSize = f;
  return true;
}

namespace {

// Calls the preset listener with a copy of the presets taken under the lock.
void NotifyPresets(ZelkaRemoteCamera* c, ZelkaRemoteCameraOnPresets f) {
  JexVector<ZelkaCameraPreset> copy;
  ZelkaVectorCameraPresetConstructDefault(&copy, c->allocator);
  {
    Hold hold(&c->stateLock);
    ZelkaVectorCameraPresetAssign(&copy, &c->presets);
  }
  JexSharedVoidPtr self;
  const JexSizeT n = JexVectorGetSize(&copy);
  if (n != 0 && ZelkaApiObjectPromote_(&c->head, &self)) {
    const void** entries = static_cast<const void**>(
        JexAllocatorAllocate(c->allocator, sizeof(void*) * n));
    if (entries != nullptr) {
      for (JexSizeT i = 0; i < n; ++i) entries[i] = copy.begin + i;
      zelkaapi::CallApp(f, &self, entries, n, c->listenerData);
      JexAllocatorDeallocate(c->allocator, entries, sizeof(void*) * n);
    }
    JexSharedVoidPtrDestruct(&self);
  }
  ZelkaVectorCameraPresetDestruct(&copy);
}

}  // namespace

bool ZelkaRemoteCameraRegisterPresetEventListener(ZelkaRemoteCamera* c,
                                                  ZelkaRemoteCameraOnPresets f, void* data) {
  c->listenerData = data;
  c->onPresetsChanged = f;
  if (f != nullptr) NotifyPresets(c, f);
  return true;
}

bool ZelkaRemoteCameraUnregisterFrameEventListener(ZelkaRemoteCamera* c) {
  c->onFrame = nullptr;
  return true;
}

bool ZelkaRemoteCameraUnregisterFrameSizeListener(ZelkaRemoteCamera* c) {
  c->onFrameSize = nullptr;
  return true;
}

bool ZelkaRemoteCameraUnregisterPresetEventListener(ZelkaRemoteCamera* c) {
  c->onPresetsChanged = nullptr;
  return true;
}

const char* ZelkaRemoteCameraGetId(const ZelkaRemoteCamera* c) { return JexStringGetCStr(&c->id); }
const char* ZelkaRemoteCameraGetName(const ZelkaRemoteCamera* c) {
  return JexStringGetCStr(&c->name);
}
void* ZelkaRemoteCameraGetUserData(const ZelkaRemoteCamera* c) { return c->head.userData; }
void ZelkaRemoteCameraSetUserData(ZelkaRemoteCamera* c, void* userData) {
  c->head.userData = userData;
}

void ZelkaRemoteCameraGetControlCapabilities(ZelkaRemoteCamera* c,
                                             ZelkaCameraControlCapabilities* out) {
  Hold hold(&c->stateLock);
  *out = c->capabilities;
}

bool ZelkaRemoteCameraGetLocalRenderingStreamId(ZelkaRemoteCamera* c, JexSizeT index,
                                                JexString* out) {
  Hold hold(&c->streamsLock);
  if (index >= JexVectorGetSize(&c->streams)) return false;
  const auto* s = static_cast<const ZelkaLocalRendererStream*>(c->streams.begin[index].object);
  return s != nullptr &&
         JexStringAssign(out, ZelkaRendererStreams_()->streamGetLabel(s)) != nullptr;
}

bool ZelkaRemoteCameraShowCameraControl(ZelkaRemoteCamera* c, bool show) {
  {
    Hold hold(&c->stateLock);
    c->showCameraControl = show;
  }
  if (!ZelkaRemoteCameraIsControllable(c)) return true;
  // The streams are told outside the camera's locks: a virtual renderer's
  // hook runs in the application.
  JexVector<JexSharedVoidPtr> copy;
  zelkaapi::VectorConstructDefault(&copy, c->allocator);
  {
    Hold hold(&c->streamsLock);
    zelkaapi::HandleVector::Assign(&copy, &c->streams);
  }
  for (JexSizeT i = 0; i < JexVectorGetSize(&copy); ++i)
    ZelkaRendererStreams_()->streamSetCameraControl(&copy.begin[i], show, nullptr, nullptr);
  zelkaapi::HandleVector::Destruct(&copy);
  return true;
}

uint64_t ZelkaRemoteCameraGetRequestedPixels_(ZelkaRemoteCamera* c) {
  Hold hold(&c->stateLock);
  return (uint64_t)c->showParams[0] * c->showParams[1];
}

bool ZelkaRemoteCameraSetLocalRendererStreams_(ZelkaRemoteCamera* c,
                                               const JexSharedVoidPtr* streams, JexSizeT count) {
  Hold hold(&c->streamsLock);
  zelkaapi::HandleVector::Clear(&c->streams);
  for (JexSizeT i = 0; i < count; ++i)
    if (!zelkaapi::HandleVector::PushBack(&c->streams, &streams[i])) return false;
  return true;
}

bool ZelkaRemoteCameraControlPTZNudge(ZelkaRemoteCamera* c, int32_t pan, int32_t tilt,
                                      int32_t zoom) {
  Hold hold(&c->stateLock);
  if (!c->enabled) return false;
  if (!c->capabilities.panTiltHasNudge && !c->capabilities.zoomHasNudge) {
    JEX_LOG_WARNING(Category(), "Remote camera %s does not support nudge commands.", Display(c));
    return false;
  }
  JEX_LOG_INFO(Category(), "Add PTZ Nudge command [camera : %s] [pan : %d] [tilt : %d] [zoom : %d]",
               Display(c), (int)pan, (int)tilt, (int)zoom);
  JexVector<JexCameraCommand> commands;
  JexVectorCameraCommandConstructDefault(&commands, c->allocator);
  const struct {
    const char* axis;
    int32_t steps;
  } axes[] = {{"pan", pan}, {"tilt", tilt}, {"zoom", zoom}};
  for (const auto& a : axes) {
    if (a.steps == 0) continue;
    JexCameraNudge nudge;
    JexCameraCommand command;
    if (JexCameraNudgeConstruct(&nudge, a.axis, a.steps, c->allocator) == nullptr) continue;
    if (JexCameraCommandConstructNudge(&command, &nudge, c->allocator) != nullptr) {
      JexVectorCameraCommandPushBack(&commands, &command);
      JexCameraCommandDestruct(&command);
    }
    JexCameraNudgeDestruct(&nudge);
  }
  Send(c, &commands);
  return true;
}

bool ZelkaRemoteCameraControlPTZStart(ZelkaRemoteCamera* c, int32_t direction, int64_t timeout) {
  Hold hold(&c->stateLock);
  if (!c->enabled) return false;
  if (!c->capabilities.panTiltHasContinuousMove && !c->capabilities.zooomHasContinuousMove) {
    JEX_LOG_WARNING(Category(), "Remote camera %s does not support move commands.", Display(c));
    return false;
  }
  const int64_t ms = timeout / kMs;
  JEX_LOG_INFO(Category(), "Control PTZ start [camera : %s] [direction : %s] [timeout : %ld]",
               Display(c), ZelkaCameraControlDirectionToString(direction), (long)ms);
  JexCameraCommand command;
  bool built = false;
  if (direction >= ZELKA_CAMERACONTROLDIRECTION_PanLeft &&
      direction <= ZELKA_CAMERACONTROLDIRECTION_TiltDown) {
    static const int32_t kPan[] = {-1, 1, 0, 0}, kTilt[] = {0, 0, 1, -1};
    JexCameraRelativePanTilt move;
    JexCameraRelativePanTiltConstruct(&move, kPan[direction], kTilt[direction], ms);
    built = JexCameraCommandConstructRelativePanTilt(&command, &move, c->allocator) != nullptr;
  } else if (direction == ZELKA_CAMERACONTROLDIRECTION_ZoomIn ||
             direction == ZELKA_CAMERACONTROLDIRECTION_ZoomOut) {
    JexCameraRelativeZoom zoom;
    JexCameraRelativeZoomConstruct(&zoom, direction == ZELKA_CAMERACONTROLDIRECTION_ZoomIn ? 1 : -1,
                                   ms);
    built = JexCameraCommandConstructRelativeZoom(&command, &zoom, c->allocator) != nullptr;
  } else {
    // Nothing is sent, and the caller learns it.
    JEX_LOG_WARNING(Category(), "Invalid PTZ command.");
    return false;
  }
  if (!built) return false;
  JexVector<JexCameraCommand> commands;
  JexVectorCameraCommandConstructDefault(&commands, c->allocator);
  JexVectorCameraCommandPushBack(&commands, &command);
  JexCameraCommandDestruct(&command);
  Send(c, &commands);
  return true;
}

bool ZelkaRemoteCameraControlPTZStop(ZelkaRemoteCamera* c) {
  Hold hold(&c->stateLock);
  if (!c->enabled) return false;
  if (!c->capabilities.panTiltHasContinuousMove && !c->capabilities.zooomHasContinuousMove) {
    JEX_LOG_WARNING(Category(), "Remote camera %s does not support move commands.", Display(c));
    return false;
  }
  JEX_LOG_INFO(Category(), "Control PTZ stop [camera : %s]", Display(c));
  JexVector<JexCameraCommand> commands;
  JexVectorCameraCommandConstructDefault(&commands, c->allocator);
  JexCameraRelativePanTilt stop;
  JexCameraRelativeZoom zoom;
  JexCameraCommand command;
  JexCameraRelativePanTiltConstruct(&stop, 0, 0, 0);
  if (JexCameraCommandConstructRelativePanTilt(&command, &stop, c->allocator) != nullptr) {
    JexVectorCameraCommandPushBack(&commands, &command);
    JexCameraCommandDestruct(&command);
  }
  JexCameraRelativeZoomConstruct(&zoom, 0, 0);
  if (JexCameraCommandConstructRelativeZoom(&command, &zoom, c->allocator) != nullptr) {
    JexVectorCameraCommandPushBack(&commands, &command);
    JexCameraCommandDestruct(&command);
  }
  Send(c, &commands);
  return true;
}

bool ZelkaRemoteCameraActivatePreset(ZelkaRemoteCamera* c, int32_t index) {
  Hold hold(&c->stateLock);
  if (!c->enabled) {
    JEX_LOG_ERROR(Category(), "Remote camera is not initialized camera  %s.", Display(c));
    return false;
  }
  if (!c->capabilities.hasPresetSupport) {
    JEX_LOG_ERROR(Category(), "Remote camera does not support activate preset commands camera  %s.",
                  Display(c));
    return false;
  }
  JEX_LOG_INFO(Category(), "Add activate preset command camera  %s, index  %d.", Display(c),
               (int)index);
  JexCameraActivatePreset preset;
  JexCameraCommand command;
  JexCameraActivatePresetConstruct(&preset, index, c->allocator);
  if (JexCameraCommandConstructActivatePreset(&command, &preset, c->allocator) == nullptr)
    return false;
  JexVector<JexCameraCommand> commands;
  JexVectorCameraCommandConstructDefault(&commands, c->allocator);
  const bool stored = JexVectorCameraCommandPushBack(&commands, &command);
  JexCameraCommandDestruct(&command);
  return stored && Send(c, &commands);
}

bool ZelkaRemoteCameraViscaControl(ZelkaRemoteCamera* c, const char* commandText,
                                   const char* commandId) {
  Hold hold(&c->stateLock);
  if (!c->enabled) {
    JEX_LOG_ERROR(Category(), "Remote camera is not initialized for visca pass-through command.");
    return false;
  }
  if (!c->capabilities.hasViscaSupport) {
    JEX_LOG_ERROR(Category(), "Remote camera does not support visca control command, camera  %s.",
                  Display(c));
    return false;
  }
  JexString command, lead;
  JexStringConstructCStr(&command, commandText != nullptr ? commandText : "", c->allocator);
  JexStringConstructCStr(&lead, commandId != nullptr ? commandId : "", c->allocator);
  JexCameraViscaControl visca;
  const bool built = lead.length != 0 &&
                     JexCameraViscaControlConstruct(&visca, &command, &lead, c->allocator) != nullptr;
  JexStringDestruct(&lead);
  JexStringDestruct(&command);
  if (!built) {
    JEX_LOG_ERROR(Category(), "Unable to construct visca control command.");
    return false;
  }
  JexCameraCommand cameraCommand;
  const bool copied =
      JexCameraCommandConstructViscaControl(&cameraCommand, &visca, c->allocator) != nullptr;
  JexCameraViscaControlDestruct(&visca);
  if (!copied) {
    JEX_LOG_ERROR(Category(), "Unable to construct copy of visca control command.");
    return false;
  }
  JexVector<JexCameraCommand> commands;
  JexVectorCameraCommandConstructDefault(&commands, c->allocator);
  const bool stored = JexVectorCameraCommandPushBack(&commands, &cameraCommand);
  JexCameraCommandDestruct(&cameraCommand);
  if (!stored) {
    JexVectorCameraCommandDestruct(&commands);
    JEX_LOG_ERROR(Category(), "Unable to add visca control command");
    return false;
  }
  JEX_LOG_INFO(Category(), "Add visca control command, camera %s", Display(c));
  return Send(c, &commands);
}

bool ZelkaRemoteCameraUpdateControlCapabilities_(ZelkaRemoteCamera* c,
                                                 const JexCameraControlCapabilities* jex) {
  ZelkaCameraControlCapabilities capabilities;
  ZelkaCameraControlCapabilitiesConstructFromJex(&capabilities, jex);
  bool changed = false, presetsChanged = false;
  JexVector<ZelkaCameraPreset> presets;
  ZelkaVectorCameraPresetConstructDefault(&presets, c->allocator);
  const bool converted = ZelkaVectorCameraPresetFromJex(&presets, &jex->presets);
  {
    Hold hold(&c->stateLock);
    if (!ZelkaCameraControlCapabilitiesEqual(&capabilities, &c->capabilities)) {
      c->capabilities = capabilities;
      changed = true;
    }
    if (converted && !ZelkaVectorCameraPresetEqual(&presets, &c->presets) &&
        ZelkaVectorCameraPresetAssign(&c->presets, &presets) != nullptr)
      presetsChanged = true;
  }
  ZelkaVectorCameraPresetDestruct(&presets);
  ZelkaCameraControlCapabilitiesDestruct(&capabilities);
  ZelkaRemoteCameraOnPresets f = c->onPresetsChanged;
  if (presetsChanged && f != nullptr) NotifyPresets(c, f);
  return changed || presetsChanged;
}

bool ZelkaRemoteCameraShow_(ZelkaRemoteCamera* c, uint32_t width, uint32_t height,
                            int64_t frameInterval) {
  bool differ, wasStatic;
  {
    Hold hold(&c->stateLock);
    differ = width != c->requestedWidth || height != c->requestedHeight ||
             frameInterval != c->requestedInterval;
    wasStatic = c->showState == 1;
    c->showState = 1;
  }
  if (!wasStatic && PartyOps(c)->changeStaticSourceCount != nullptr)
    PartyOps(c)->changeStaticSourceCount(Party(c), 1);
  if (differ) {
    JEX_LOG_DEBUG(Category(), "Show remote camera %s as static with parameters: %ux%u@%u",
                  Display(c), width, height,
                  frameInterval > 0 ? (unsigned)(1000000000 / frameInterval) : 0u);
    HeldSource source(c);
    if (PartyOps(c)->requestStaticSource != nullptr && source.get() != nullptr)
      PartyOps(c)->requestStaticSource(Party(c), width, height, frameInterval, source.get());
  }
  return true;
}

bool ZelkaRemoteCameraHide_(ZelkaRemoteCamera* c) {
  int32_t old;
  {
    Hold hold(&c->stateLock);
    old = c->showState;
    if (old == 0) return true;
    c->showState = 0;
    c->onRequestComplete = nullptr;
    ResetRequest(c);
    JEX_LOG_INFO(Category(), "Hide remote camera %s", Display(c));
  }
  if (old == 1) {
    if (PartyOps(c)->changeStaticSourceCount != nullptr)
      PartyOps(c)->changeStaticSourceCount(Party(c), -1);
    HeldSource source(c);
    if (source.get() != nullptr && c->remoteSource.operations->hideStatic != nullptr)
      c->remoteSource.operations->hideStatic(source.get());
    if (PartyOps(c)->removeStaticSource != nullptr)
      PartyOps(c)->removeStaticSource(Party(c), JexStringGetCStr(&c->id));
  } else if (PartyOps(c)->recomputeDynamicSources != nullptr) {
    PartyOps(c)->recomputeDynamicSources(Party(c));
  }
  return true;
}

bool ZelkaRemoteCameraRequestVideo(ZelkaRemoteCamera* c, uint32_t width, uint32_t height,
                                   int64_t frameInterval,
                                   ZelkaRemoteCameraOnRequestComplete completion, void* data) {
  const bool request = width != 0 && height != 0 && frameInterval != 0;
  JEX_LOG_INFO(Category(), "%s video stream for remote camera %s with parameters %dx%d@%u.",
               request ? "Requesting" : "Stopping", Display(c), (int)width, (int)height,
               frameInterval > 0 ? (unsigned)(1000000000 / frameInterval) : 0u);
  enum { kNone, kShow, kHide } action = kNone;
  {
    Hold hold(&c->stateLock);
    if (!c->enabled) {
      JEX_LOG_ERROR(Category(), "Remote camera %s is not initialized.", Display(c));
      return false;
    }
    if (c->showState == 0 && request) {
      c->onRequestComplete = completion;
      c->requestCompleteData = data;
      action = kShow;
    } else if (c->onRequestComplete != nullptr && c->showState == 1) {
      c->onRequestComplete = nullptr;
      action = kHide;
    }
  }
  if (action == kShow) return ZelkaRemoteCameraShow_(c, width, height, frameInterval);
  if (action == kHide) return ZelkaRemoteCameraHide_(c);
  JEX_LOG_WARNING(Category(),
                  "Not able to request or stop video for remote camera %s as it is already "
                  "requested or stopped.",
                  Display(c));
  return true;
}

void ZelkaRemoteCameraAddFrame(ZelkaRemoteCamera* c, const JexVideoFrame* frame) {
  const auto* f = static_cast<const JexVideoFrameImpl*>(JexSharedPtrGet(frame));
  if (f == nullptr) return;
  JexSharedVoidPtr self;
  if (!ZelkaApiObjectPromote_(&c->head, &self)) return;
  ZelkaRemoteCameraOnFrame onFrame = c->onFrame;
  if (onFrame != nullptr) {
    JexSharedVoidPtr wrapped;
    if (ZelkaVideoFrameConstructFromFrame_(&wrapped, frame, c->allocator) != nullptr) {
      zelkaapi::CallApp(onFrame, &self, &c->participant.participant, &wrapped, c->listenerData);
      JexSharedVoidPtrDestruct(&wrapped);
    }
  }
  c->lastFrameTimestamp = JexMediaFrameGetTimestamp(const_cast<JexVideoFrame*>(frame));
  c->lastFrameTime = JexTimeGetCurrentMonotonicTime();
  const ZelkaRemoteSourceStreams streams = Streams(c);
  ZelkaRemoteSourceStreamsDeliverFrame(&streams, frame);
  const uint32_t width = (uint32_t)f->width, height = (uint32_t)f->height;
  const bool widthChanged = c->lastWidth.exchange(width) != width;
  const bool heightChanged = c->lastHeight.exchange(height) != height;
  if (widthChanged || heightChanged) {
    ZelkaRemoteCameraOnFrameSize onSize = c->onFrameSize;
    if (onSize != nullptr) zelkaapi::CallApp(onSize, &self, width, height, c->listenerData);
  }
  // Taken under the lock, called outside it: at most once, and a stop
  // (hide) that cleared it first wins.
  ZelkaRemoteCameraOnRequestComplete completion;
  void* completionData;
  {
    Hold hold(&c->stateLock);
    completion = c->onRequestComplete;
    completionData = c->requestCompleteData;
    c->onRequestComplete = nullptr;
  }
  if (completion != nullptr) {
    JEX_LOG_INFO(Category(), "The first frame for camera %s received.", Display(c));
    zelkaapi::CallApp(completion, &self, completionData);
  }
  JexSharedVoidPtrDestruct(&self);
}

bool ZelkaRemoteCameraDisable(ZelkaRemoteCamera* c) {
  {
    Hold hold(&c->stateLock);
    if (!c->enabled) return false;
    c->enabled = false;
  }
  JEX_LOG_INFO(Category(), "Disable remote camera %s", Display(c));
  ZelkaRemoteCameraHide_(c);
  JexSharedVoidPtr source;
  {
    Hold hold(&c->stateLock);
    source = c->remoteSource.source;
    JexSharedVoidPtrConstructDefault(&c->remoteSource.source);
  }
  JexSharedVoidPtrDestruct(&source);
  // The renderer streams hold the camera through their device handles:
  // with the source gone they go too, which ends that cycle.
  const ZelkaRemoteSourceStreams streams = Streams(c);
  ZelkaRemoteSourceStreamsStopAll(&streams);
  return true;
}

void ZelkaRemoteCameraUpdateShowParams_(ZelkaRemoteCamera* c, uint32_t width, uint32_t height,
                                        uint32_t frameRate, uint64_t flags) {
  int32_t state;
  {
    Hold hold(&c->stateLock);
    c->showParams[0] = width;
    c->showParams[1] = height;
    c->showParams[2] = frameRate;
    c->showParamsFlags = flags;
    state = c->showState;
  }
  const ZelkaRemoteSourceStreams streams = Streams(c);
  ZelkaRemoteSourceStreamsSetStaticPosition(&streams, width, height, frameRate, state);
}

JexSharedVoidPtr* ZelkaDeviceGetRemoteCamera(JexSharedVoidPtr* camera,
                                             const JexSharedVoidPtr* device) {
  const auto* d = static_cast<const ZelkaDevice*>(JexSharedVoidPtrGet(device));
  JexSharedVoidPtrConstructDefault(camera);
  if (d == nullptr || d->type != ZELKA_DEVICETYPE_RemoteCamera) return nullptr;
  return JexSharedVoidPtrConstructCopy(camera, &d->object);
}
