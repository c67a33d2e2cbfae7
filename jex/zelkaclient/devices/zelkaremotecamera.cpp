/*
 * Represents one remote camera: it keeps the names, capabilities, presets, show state and local
 * renderer streams, and passes requests to the operation table of the remote source. showState is
 * 0 when hidden, 1 when shown static and 2 when shown dynamic; adding to a renderer, showing and
 * hiding move it between these. Frames enter through ZelkaRemoteCameraAddFrame, which serves the
 * application's listener first, then the renderer streams, then any waiting request completion.
 * stateLock covers the show state, capabilities, presets and pending completion, while streamsLock
 * covers the stream list. Show, hide, request and disable run through zelkaremotevideo templates
 * that take Kind, and Kind in turn points back at the functions here.
 */
#include "jex/zelkaclient/devices/zelkaremotecamera.h"

#include "jex/zelkaclient/devices/zelkaremotevideo.h"

namespace {

JexLogCategory RemoteCameraCategory() {
  return JexLogRegisterCategory("ZelkaRemoteCamera", "Remote cameras");
}

using namespace zelkaremotevideo;

// Null for a camera built without a remote source. The operation table is not filled in for such a
// camera, so test this before reading remoteSource.operations.
void* Source(const ZelkaRemoteCamera* c) { return JexSharedVoidPtrGet(&c->remoteSource.source); }
ZelkaRemoteSourceStreamsLog StreamsLog(const ZelkaRemoteCamera* c) {
  return {.category = RemoteCameraCategory(), .kind = "RemoteCamera", .name = Display(c)};
}

// Visca support does not count here: a camera that offers only visca is reported as not
// controllable, although ZelkaRemoteCameraViscaControl still accepts commands for it.
bool Controllable(const ZelkaCameraControlCapabilities* k) {
  return k->panTiltHasContinuousMove || k->panTiltHasNudge || k->zooomHasContinuousMove ||
         k->zoomHasNudge || k->hasPresetSupport;
}

// Under stateLock: sends a non-empty command vector.
bool Send(ZelkaRemoteCamera* c, JexVector<JexCameraCommand>* commands) {
  // Stays true when there is nothing to send, no source, or a source without controlCamera, so
  // false comes only from controlCamera itself.
  bool ok = true;
  if (!JexVectorIsEmpty(commands) && Source(c) != nullptr &&
      c->remoteSource.operations->controlCamera != nullptr)
    ok = c->remoteSource.operations->controlCamera(Source(c), commands);
  // Send takes over the vector and destroys it whether or not it was sent; a caller must not use
  // or destroy it afterwards.
  JexVectorCameraCommandDestruct(commands);
  return ok;
}

// The log line needs the camera intact, so it comes before any teardown.
void ZelkaRemoteCameraImplDestruct(ZelkaRemoteCamera* c) {
  JEX_LOG_INFO(RemoteCameraCategory(), "Destruct remote camera %s", Display(c));
  ZelkaVectorCameraPresetDestruct(&c->presets);
  DestructStreams(c);
  DestructMembers(c);
}

// On a non-null result the caller owns the reference in strong and must destruct it; that
// reference keeps the camera alive while it is used.
ZelkaRemoteCamera* Lock(const JexWeakVoidPtr* weak, JexSharedVoidPtr* strong) {
  return zelkaremotevideo::Lock<ZelkaRemoteCamera>(weak, strong, RemoteCameraCategory(), __func__,
                                                   "camera");
}

void ZelkaRemoteCameraShowAuto_(ZelkaRemoteCamera* c) {
  {
    Hold hold(&c->stateLock);
    // Already dynamic: returning here also skips the recompute at the end.
    if (c->showState == 2) return;
  }
  // A static show is undone before the state becomes dynamic. GetShowState_ takes stateLock
  // itself, and the block above has already released it.
  if (ZelkaRemoteCameraGetShowState_(c) == 1) ZelkaRemoteCameraHide_(c);
  {
    Hold hold(&c->stateLock);
    c->showState = 2;
  }
  JEX_LOG_DEBUG(RemoteCameraCategory(), "Show remote camera %s as dynamic", Display(c));
  // Called after the new state is stored and with stateLock released, so a recompute that reads
  // this camera finds 2.
  if (PartyOps(c)->recomputeDynamicSources != nullptr)
    PartyOps(c)->recomputeDynamicSources(Party(c));
}

// The camera as the core's kind.
struct Kind {
  typedef ZelkaRemoteCamera Device;
  static constexpr int32_t kType = ZELKA_DEVICETYPE_RemoteCamera;
  static constexpr const char* title = "remote camera";
  static constexpr const char* shortTitle = "remote camera";
  static constexpr const char* Title = "Remote camera";
  static constexpr auto Show = &ZelkaRemoteCameraShow_;
  static constexpr auto Hide = &ZelkaRemoteCameraHide_;
  static void ShowAuto(Device* c, const char*) { ZelkaRemoteCameraShowAuto_(c); }
  // Narrows placement to 1 or 0. A placement of 2 arrives as 0 this way and can reach the
  // hideStatic branch of the add, while a direct call with 2 reaches neither source call.
  static bool AddToLocalRenderer(Device* c, const JexSharedVoidPtr* renderer, int32_t placement,
                                 JexSharedVoidPtr* stream) {
    return ZelkaRemoteCameraAddToLocalRenderer(c, renderer, placement == 1 ? 1 : 0, stream);
  }
  static constexpr auto RemoveFromLocalRenderer = &ZelkaRemoteCameraRemoveFromLocalRenderer;
  static constexpr auto SetPositionInLocalRenderer = &ZelkaRemoteCameraSetPositionInLocalRenderer;
  static constexpr auto AddFrame = &ZelkaRemoteCameraAddFrame;
  static constexpr auto Disable = &ZelkaRemoteCameraDisable;
  static constexpr auto UpdateShowParams = &ZelkaRemoteCameraUpdateShowParams_;
};

// The data is a weak handle, so a stream change that arrives after the camera is gone finds
// nothing to lock and returns.
void ZelkaRemoteCameraLocalRendererStreamChangeCallback(const JexSharedVoidPtr*, void* data) {
  JexSharedVoidPtr strong;
  ZelkaRemoteCamera* c = Lock(static_cast<const JexWeakVoidPtr*>(data), &strong);
  if (c == nullptr) return;
  OnStreamChange<Kind>(c, __func__);
  JexSharedVoidPtrDestruct(&strong);
}

// Its address is handed to ZelkaDeviceRegisterKind_, and static storage keeps that address valid
// after Construct returns.
const ZelkaDeviceKindOps kRow = KindRow<Kind>();

}  // namespace

// The type and destructor named here are the same pair that ObjectConstruct receives in Construct;
// a change to one belongs in both.
ZelkaRemoteCamera* ZelkaRemoteCameraGet(const JexSharedVoidPtr* handle, const char* api) {
  return zelkaapi::ObjectGet<ZelkaRemoteCamera, &ZelkaRemoteCameraImplDestruct>(handle, api,
                                                                                "remote camera");
}

// Second stage of construction, run once the shared pointer exists. The names are built first
// because they are the only step here that can fail: the failure path then has just the names to
// undo, and nothing after it returns false.
bool ZelkaRemoteCameraImplConstructAfterSharedPtr(ZelkaRemoteCamera* c, JexSharedVoidPtr* self,
                                                  const ZelkaRemoteSourceLink* remoteSource,
                                                  const ZelkaRemoteParticipantLink* participant,
                                                  JexAllocator* allocator) {
  void* party = JexSharedVoidPtrGet(&participant->participant);
  void* source = remoteSource != nullptr ? JexSharedVoidPtrGet(&remoteSource->source) : nullptr;

  // AddFrame and NotifyPresets later promote this stored self to a strong handle before they call
  // the application.
  ZelkaApiObjectStoreSelf_(&c->head, self);
  c->allocator = allocator;
  JexStringConstructDefault(&c->name, allocator);
  JexStringConstructDefault(&c->displayName, allocator);
  JexStringConstructDefault(&c->id, allocator);
  const char* partyName = participant->operations->getName(party);
  bool ok;
  if (source != nullptr) {
    ok = AssignNames(&c->name, &c->id, &c->displayName, remoteSource, source, partyName);
    JexString value;
    JexStringConstructDefault(&value, allocator);
    if (remoteSource->operations->getProperty != nullptr &&
        remoteSource->operations->getProperty(source, "ZelkaCameraPosition", &value)) {
      // Front becomes 1, Back becomes 2 and other text becomes 0. Without the property, position
      // is not written here.
      c->position = JexStringEqualCStr(&value, "ZELKA_CAMERAPOSITION_Front")  ? 1
                    : JexStringEqualCStr(&value, "ZELKA_CAMERAPOSITION_Back") ? 2
                                                                              : 0;
    }
    JexStringDestruct(&value);
  } else {
    // Without a source, name and id stay empty and only the display name is filled, for example
    // "Audio only participant Room 1" for a participant called "Room 1".
    ok = JexStringAssignCStr(&c->displayName, "Audio only participant ") != nullptr &&
         JexStringAppendCStr(&c->displayName, partyName) != nullptr;
  }
  if (!ok) {
    DestructNames(c);
    return false;
  }
  JexSharedVoidPtrConstructCopy(&c->participant.participant, &participant->participant);
  c->participant.operations = participant->operations;
  ZelkaCameraControlCapabilitiesConstructDefault(&c->capabilities, allocator);
  ResetRequest(c);
  // The control methods refuse to work while this is false, so a camera without a source starts
  // out rejecting them.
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
  // Set last, when the locks and vectors above exist; the failure return comes before it.
  c->head.constructed = 1;
  JEX_LOG_INFO(RemoteCameraCategory(), "Constructed remote camera %s", Display(c));
  return true;
}

JexSharedVoidPtr* ZelkaRemoteCameraConstruct(JexSharedVoidPtr* handle,
                                             const ZelkaRemoteSourceLink* remoteSource,
                                             const ZelkaRemoteParticipantLink* participant,
                                             JexAllocator* allocator) {
  ZelkaDeviceRegisterKind_(ZELKA_DEVICETYPE_RemoteCamera, &kRow);
  JexSharedVoidPtrConstructDefault(handle);
  void* party = JexSharedVoidPtrGet(&participant->participant);
  // The second stage calls getName on the participant, so a link without one is refused before
  // anything is built.
  if (party == nullptr) return nullptr;
  auto after = [&](ZelkaRemoteCamera* c, JexSharedVoidPtr* self) {
    return ZelkaRemoteCameraImplConstructAfterSharedPtr(c, self, remoteSource, participant,
                                                        allocator);
  };
  if (zelkaapi::ObjectConstruct<ZelkaRemoteCamera, &ZelkaRemoteCameraImplDestruct>(
          handle, allocator, after) == nullptr) {
    // A failed construction leaves the caller an empty handle along with the null result.
    JexSharedVoidPtrConstructDefault(handle);
    return nullptr;
  }
  return handle;
}

// Placement 1 means static; other values are stored as dynamic. The stream is added first, and the
// source is told afterwards, only if this was the camera's first stream and the show state really
// changed.
bool ZelkaRemoteCameraAddToLocalRenderer(ZelkaRemoteCamera* c, const JexSharedVoidPtr* renderer,
                                         int32_t placement, JexSharedVoidPtr* stream) {
  auto* r = static_cast<ZelkaLocalRenderer*>(JexSharedVoidPtrGet(renderer));
  JexSharedVoidPtrConstructDefault(stream);
  if (r == nullptr) return false;
  const int32_t state = placement == 1 ? 1 : 2;
  int32_t oldState = 0;
  bool first = false, added;
  const char* function = __func__;
  if (!AddStream(
          c, renderer, r, state, &ZelkaDeviceConstructFromRemoteCamera,
          &ZelkaRemoteCameraLocalRendererStreamChangeCallback, stream, &added,
          [&] {
            JexLogPrintf(JEX_LOGLEVEL_INFO, RemoteCameraCategory(), __FILE__, __LINE__, function,
                         "RemoteCamera %s > %s, %s", Display(c),
                         ZelkaRendererStreams_()->getName(r),
                         placement == 1 ? "Static" : "Dynamic");
            // Meaningful only while the new stream is not yet in the list: it tells whether the
            // camera had no renderer before this one.
            first = JexVectorIsEmpty(&c->streams);
          },
          [&](bool ok) {
            Hold hold(&c->stateLock);
            // The old state is kept for the comparison further down. A failed add leaves showState
            // as it was.
            oldState = c->showState;
            if (ok) c->showState = state;
          }))
    return false;
  // The add succeeded without a new stream, so the source has nothing to learn.
  if (!added) return true;
  bool enabled, shownMeanwhile;
  {
    Hold hold(&c->stateLock);
    enabled = c->enabled;
    // A virtual renderer's application starts the stream inside the add
    // (at the size it draws): that show is not hidden again here.
    shownMeanwhile = state != 1 && c->showState == 1;
  }
  HeldSource source(c);
  // No camera lock is held during these calls. A first renderer with placement 1 on a hidden
  // camera has state 1 against oldState 0, so showStatic is called. Placement 0 gives state 2 and
  // calls hideStatic, unless a static show happened during the add. Placement 2 also gives state 2
  // but matches neither branch.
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
  // The camera is hidden only when the helper returns true; otherwise the show state is left
  // alone. The result is true either way, since ZelkaRemoteCameraHide_ has no failing path.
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

// Takes stateLock itself, so ZelkaRemoteCameraShowCameraControl calls it only after its own hold
// has ended.
bool ZelkaRemoteCameraIsControllable(ZelkaRemoteCamera* c) {
  Hold hold(&c->stateLock);
  return Controllable(&c->capabilities);
}

// Read without a lock; the value is the one chosen during construction, 1 for front and 2 for
// back.
int32_t ZelkaRemoteCameraGetPosition(const ZelkaRemoteCamera* c) { return c->position; }

// Negative delays are shown as 0 in the log only; the values are stored as given.
void ZelkaRemoteCameraSetStreamDelay(ZelkaRemoteCamera* c, int64_t minimum, int64_t maximum) {
  JEX_LOG_DEBUG(RemoteCameraCategory(), "RemoteCamera %s set stream delay min:%dms max:%dms",
                Display(c), (int)(minimum > 0 ? minimum / kMs : 0),
                (int)(maximum > 0 ? maximum / kMs : 0));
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
  // Computes audioTime + frameTime - frameTimestamp - heardAt, which is how much later the frame
  // arrived than the audio was heard, less the gap between their media times. In milliseconds,
  // with audio time 1000 heard at 5000 and a frame stamped 1040 arriving at 5100, the sum is 60:
  // the frame came 100 later but was due only 40 later, so video lags by 60. An overflow at any
  // step leaves the previous deltaMs in place.
  int64_t sum;
  if (frameTime == 0 || __builtin_add_overflow(audioTime, frameTime, &sum) ||
      __builtin_sub_overflow(sum, frameTimestamp, &sum) ||
      __builtin_sub_overflow(sum, heardAt, &sum)) {
    JEX_LOG_DEBUG(RemoteCameraCategory(), "RemoteCamera %s has no delta stats", Display(c));
    return;
  }
  const int64_t delta = sum / kMs;
  // Clamped before narrowing: 3000000000 ms is stored as 2147483647 instead of wrapping to a
  // negative number.
  const int32_t ms = delta > INT32_MAX ? INT32_MAX : delta < INT32_MIN ? INT32_MIN : (int32_t)delta;
  // A negative delta, video ahead of audio, is stored with its sign; only the log line shows it as
  // 0.
  c->deltaMs.store(ms);
  JEX_LOG_DEBUG(RemoteCameraCategory(), "RemoteCamera %s set delta stats %dms", Display(c),
                ms > 0 ? ms : 0);
}

bool ZelkaRemoteCameraGetStats_(ZelkaRemoteCamera* c, ZelkaRemoteVideoSourceStats* stats) {
  return zelkaremotevideo::GetStats(c, stats, [c](ZelkaRemoteVideoSourceStats* s) {
    // A width of 0 means no frame size has been recorded, so the size already in the stats is
    // kept.
    if (c->lastWidth.load() != 0) {
      s->width = c->lastWidth.load();
      s->height = c->lastHeight.load();
    }
    s->videoDeltaFromAudioMs = c->deltaMs.load();
  });
}

// Returns a snapshot: the state can change as soon as the lock is released, so code that must
// decide and act together has to hold stateLock around both.
int32_t ZelkaRemoteCameraGetShowState_(ZelkaRemoteCamera* c) {
  Hold hold(&c->stateLock);
  return c->showState;
}

// One listenerData serves the frame, frame size and preset listeners as well as this one, so each
// callback receives the data of the latest registration.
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
  // An empty preset list makes no call at all. When promotion fails there is no strong handle to
  // pass, so the call is skipped as well.
  if (n != 0 && ZelkaApiObjectPromote_(&c->head, &self)) {
    const void** entries =
        static_cast<const void**>(JexAllocatorAllocate(c->allocator, sizeof(void*) * n));
    if (entries != nullptr) {
      // The entries point into the local copy, which is destroyed at the end of this function, so
      // the listener may use them only during the call.
      for (JexSizeT i = 0; i < n; ++i) entries[i] = copy.begin + i;
      // stateLock is not held here, so the listener may call camera methods that take it.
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
  // A new listener hears the current presets before this function returns, on the caller's own
  // thread; a camera with no presets stays silent until an update brings some.
  if (f != nullptr) NotifyPresets(c, f);
  return true;
}

bool ZelkaRemoteCameraUnregisterFrameEventListener(ZelkaRemoteCamera* c) {
  // Only the function is cleared. listenerData stays, because the other listeners share it.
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

// The text belongs to the camera's own string, so the pointer is good only as long as the camera
// lives.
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
  // Held for the whole copy, so the caller cannot get a mix of old and new flags while
  // ZelkaRemoteCameraUpdateControlCapabilities_ replaces them.
  Hold hold(&c->stateLock);
  *out = c->capabilities;
}

bool ZelkaRemoteCameraGetLocalRenderingStreamId(ZelkaRemoteCamera* c, JexSizeT index,
                                                JexString* out) {
  Hold hold(&c->streamsLock);
  // The bound check and the read share one hold, so the list cannot shrink between them. An index
  // equal to the size is already out of range.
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
  // The flag above is stored even for a camera that cannot be controlled; in that case the streams
  // are not told and the call still succeeds.
  if (!ZelkaRemoteCameraIsControllable(c)) return true;
  // The streams are told outside the camera's locks: a virtual renderer's
  // hook runs in the application.
  JexVector<JexSharedVoidPtr> copy;
  // The loop works on its own handles, so a stream taken off the camera after the copy was made is
  // still told.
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
  // The cast widens before the multiplication: 70000 by 70000 gives 4900000000 instead of wrapping
  // at 32 bits. 1920 by 1080 gives 2073600.
  return (uint64_t)c->showParams[0] * c->showParams[1];
}

bool ZelkaRemoteCameraSetLocalRendererStreams_(ZelkaRemoteCamera* c,
                                               const JexSharedVoidPtr* streams, JexSizeT count) {
  Hold hold(&c->streamsLock);
  // The old list is dropped before the new one is built. A count of 0 just empties it; when a push
  // fails, the streams pushed so far remain and false is returned.
  zelkaapi::HandleVector::Clear(&c->streams);
  for (JexSizeT i = 0; i < count; ++i)
    if (!zelkaapi::HandleVector::PushBack(&c->streams, &streams[i])) return false;
  return true;
}

bool ZelkaRemoteCameraControlPTZNudge(ZelkaRemoteCamera* c, int32_t pan, int32_t tilt,
                                      int32_t zoom) {
  Hold hold(&c->stateLock);
  if (!c->enabled) return false;
  // Either nudge capability lets the whole request through; the axes are not filtered by it
  // afterwards.
  if (!c->capabilities.panTiltHasNudge && !c->capabilities.zoomHasNudge) {
    JEX_LOG_WARNING(RemoteCameraCategory(), "Remote camera %s does not support nudge commands.",
                    Display(c));
    return false;
  }
  JEX_LOG_INFO(RemoteCameraCategory(),
               "Add PTZ Nudge command [camera : %s] [pan : %d] [tilt : %d] [zoom : %d]", Display(c),
               (int)pan, (int)tilt, (int)zoom);
  JexVector<JexCameraCommand> commands;
  JexVectorCameraCommandConstructDefault(&commands, c->allocator);
  const struct {
    const char* axis;
    int32_t steps;
  } axes[] = {{"pan", pan}, {"tilt", tilt}, {"zoom", zoom}};
  // Builds one command for each axis that moves: pan 2, tilt 0, zoom -1 gives two commands, pan by
  // 2 and zoom by -1. An axis whose command cannot be built is left out and the others are still
  // sent.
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
  // The result of Send is not passed on: true tells that the camera is enabled and accepts nudges.
  // With three zeros the vector is empty and Send only destroys it.
  Send(c, &commands);
  return true;
}

bool ZelkaRemoteCameraControlPTZStart(ZelkaRemoteCamera* c, int32_t direction, int64_t timeout) {
  Hold hold(&c->stateLock);
  if (!c->enabled) return false;
  if (!c->capabilities.panTiltHasContinuousMove && !c->capabilities.zooomHasContinuousMove) {
    JEX_LOG_WARNING(RemoteCameraCategory(), "Remote camera %s does not support move commands.",
                    Display(c));
    return false;
  }
  // The timeout arrives in the finer unit that kMs divides, while the move commands and the log
  // take milliseconds.
  const int64_t ms = timeout / kMs;
  JEX_LOG_INFO(RemoteCameraCategory(),
               "Control PTZ start [camera : %s] [direction : %s] [timeout : %ld]", Display(c),
               ZelkaCameraControlDirectionToString(direction), (long)ms);
  JexCameraCommand command;
  bool built = false;
  if (direction >= ZELKA_CAMERACONTROLDIRECTION_PanLeft &&
      direction <= ZELKA_CAMERACONTROLDIRECTION_TiltDown) {
    // Indexed by the direction value itself, so the enum must keep PanLeft at 0 and TiltDown at 3
    // with the others between them. PanLeft reads pan -1 and tilt 0; TiltDown reads pan 0 and tilt
    // -1.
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
    JEX_LOG_WARNING(RemoteCameraCategory(), "Invalid PTZ command.");
    return false;
  }
  // The command does not exist when building it failed, so there is nothing to destruct on this
  // path.
  if (!built) return false;
  JexVector<JexCameraCommand> commands;
  JexVectorCameraCommandConstructDefault(&commands, c->allocator);
  JexVectorCameraCommandPushBack(&commands, &command);
  // The vector holds its own entry by now, so the local command is released before Send consumes
  // the vector.
  JexCameraCommandDestruct(&command);
  Send(c, &commands);
  return true;
}

bool ZelkaRemoteCameraControlPTZStop(ZelkaRemoteCamera* c) {
  Hold hold(&c->stateLock);
  if (!c->enabled) return false;
  if (!c->capabilities.panTiltHasContinuousMove && !c->capabilities.zooomHasContinuousMove) {
    JEX_LOG_WARNING(RemoteCameraCategory(), "Remote camera %s does not support move commands.",
                    Display(c));
    return false;
  }
  JEX_LOG_INFO(RemoteCameraCategory(), "Control PTZ stop [camera : %s]", Display(c));
  // A stop is sent as movement of zero. Start keeps no record of which axis is moving, so both a
  // zero pan/tilt and a zero zoom go out in one vector, and if one cannot be built the other is
  // still sent.
  JexVector<JexCameraCommand> commands;
  JexVectorCameraCommandConstructDefault(&commands, c->allocator);
  JexCameraRelativePanTilt stop;
  JexCameraRelativeZoom zoom;
  JexCameraCommand command;
  JexCameraRelativePanTiltConstruct(&stop, 0, 0, 0);
  if (JexCameraCommandConstructRelativePanTilt(&command, &stop, c->allocator) != nullptr) {
    JexVectorCameraCommandPushBack(&commands, &command);
    // The same local is built again for the zoom below, so its first content must be released
    // here.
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

// Unlike the nudge and move calls, this one returns what Send reports, so a refusal by the source
// reaches the caller.
bool ZelkaRemoteCameraActivatePreset(ZelkaRemoteCamera* c, int32_t index) {
  Hold hold(&c->stateLock);
  if (!c->enabled) {
    JEX_LOG_ERROR(RemoteCameraCategory(), "Remote camera is not initialized camera  %s.",
                  Display(c));
    return false;
  }
  if (!c->capabilities.hasPresetSupport) {
    JEX_LOG_ERROR(RemoteCameraCategory(),
                  "Remote camera does not support activate preset commands camera  %s.",
                  Display(c));
    return false;
  }
  JEX_LOG_INFO(RemoteCameraCategory(), "Add activate preset command camera  %s, index  %d.",
               Display(c), (int)index);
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
    JEX_LOG_ERROR(RemoteCameraCategory(),
                  "Remote camera is not initialized for visca pass-through command.");
    return false;
  }
  if (!c->capabilities.hasViscaSupport) {
    JEX_LOG_ERROR(RemoteCameraCategory(),
                  "Remote camera does not support visca control command, camera  %s.", Display(c));
    return false;
  }
  JexString command, lead;
  // Null texts are treated as empty. An empty command id is refused below, while an empty command
  // text is passed on.
  JexStringConstructCStr(&command, commandText != nullptr ? commandText : "", c->allocator);
  JexStringConstructCStr(&lead, commandId != nullptr ? commandId : "", c->allocator);
  JexCameraViscaControl visca;
  // The length test comes first, so visca is not constructed for an empty id and needs no destruct
  // on that failure path.
  const bool built = lead.length != 0 && JexCameraViscaControlConstruct(&visca, &command, &lead,
                                                                        c->allocator) != nullptr;
  JexStringDestruct(&lead);
  JexStringDestruct(&command);
  if (!built) {
    JEX_LOG_ERROR(RemoteCameraCategory(), "Unable to construct visca control command.");
    return false;
  }
  JexCameraCommand cameraCommand;
  const bool copied = JexCameraCommandConstructViscaControl(&cameraCommand, &visca, c->allocator) !=
                      nullptr;
  // Released before the result is checked, so the success and failure paths both free it.
  JexCameraViscaControlDestruct(&visca);
  if (!copied) {
    JEX_LOG_ERROR(RemoteCameraCategory(), "Unable to construct copy of visca control command.");
    return false;
  }
  JexVector<JexCameraCommand> commands;
  JexVectorCameraCommandConstructDefault(&commands, c->allocator);
  const bool stored = JexVectorCameraCommandPushBack(&commands, &cameraCommand);
  JexCameraCommandDestruct(&cameraCommand);
  if (!stored) {
    // Send normally destroys the vector; this path returns without reaching it and has to do so
    // itself.
    JexVectorCameraCommandDestruct(&commands);
    JEX_LOG_ERROR(RemoteCameraCategory(), "Unable to add visca control command");
    return false;
  }
  JEX_LOG_INFO(RemoteCameraCategory(), "Add visca control command, camera %s", Display(c));
  return Send(c, &commands);
}

bool ZelkaRemoteCameraUpdateControlCapabilities_(ZelkaRemoteCamera* c,
                                                 const JexCameraControlCapabilities* jex) {
  ZelkaCameraControlCapabilities capabilities;
  ZelkaCameraControlCapabilitiesConstructFromJex(&capabilities, jex);
  bool changed = false, presetsChanged = false;
  JexVector<ZelkaCameraPreset> presets;
  ZelkaVectorCameraPresetConstructDefault(&presets, c->allocator);
  // Converted before the lock is taken. If the conversion fails, the stored presets stay as they
  // are, but the capabilities are still updated.
  const bool converted = ZelkaVectorCameraPresetFromJex(&presets, &jex->presets);
  {
    // One hold covers both updates, so a reader under stateLock does not find new capabilities
    // beside old presets.
    Hold hold(&c->stateLock);
    if (!ZelkaCameraControlCapabilitiesEqual(&capabilities, &c->capabilities)) {
      c->capabilities = capabilities;
      changed = true;
    }
    // presetsChanged is set only after the assignment succeeded; equal presets or a failed
    // assignment cause no notification.
    if (converted && !ZelkaVectorCameraPresetEqual(&presets, &c->presets) &&
        ZelkaVectorCameraPresetAssign(&c->presets, &presets) != nullptr)
      presetsChanged = true;
  }
  ZelkaVectorCameraPresetDestruct(&presets);
  ZelkaCameraControlCapabilitiesDestruct(&capabilities);
  // Read once into a local so that the null test and the call use the same function. NotifyPresets
  // takes stateLock itself and therefore runs after the block above.
  ZelkaRemoteCameraOnPresets f = c->onPresetsChanged;
  if (presetsChanged && f != nullptr) NotifyPresets(c, f);
  return changed || presetsChanged;
}

bool ZelkaRemoteCameraShow_(ZelkaRemoteCamera* c, uint32_t width, uint32_t height,
                            int64_t frameInterval) {
  return Show<Kind>(c, RemoteCameraCategory(), __func__, width, height, frameInterval);
}

bool ZelkaRemoteCameraHide_(ZelkaRemoteCamera* c) {
  // HideState returns the state from before the hide, and that decides the cleanup: 0 needs none,
  // 1 withdraws the static request, and 2 has the participant choose its dynamic sources again.
  const int32_t old =
      HideState<Kind>(c, RemoteCameraCategory(), __func__, [](ZelkaRemoteCamera*) {});
  if (old == 0) return true;
  if (old == 1)
    WithdrawStatic(c);
  else if (PartyOps(c)->recomputeDynamicSources != nullptr)
    PartyOps(c)->recomputeDynamicSources(Party(c));
  return true;
}

// AddFrame is where a pending completion fires, on the first frame that finds it stored.
bool ZelkaRemoteCameraRequestVideo(ZelkaRemoteCamera* c, uint32_t width, uint32_t height,
                                   int64_t frameInterval,
                                   ZelkaRemoteCameraOnRequestComplete completion, void* data) {
  return zelkaremotevideo::RequestVideo<Kind>(c, RemoteCameraCategory(), __func__, width, height,
                                              frameInterval, completion, data, true);
}

void ZelkaRemoteCameraAddFrame(ZelkaRemoteCamera* c, const JexVideoFrame* frame) {
  const auto* f = static_cast<const JexVideoFrameImpl*>(JexSharedPtrGet(frame));
  if (f == nullptr) return;
  JexSharedVoidPtr self;
  // The strong handle keeps the camera alive through the application calls below. If it cannot be
  // had, the frame is dropped.
  if (!ZelkaApiObjectPromote_(&c->head, &self)) return;
  // Copied to a local so that an unregister between the test and the call cannot turn it into
  // null.
  ZelkaRemoteCameraOnFrame onFrame = c->onFrame;
  if (onFrame != nullptr) {
    JexSharedVoidPtr wrapped;
    // The wrapper is built only when someone listens. If that fails, the listener misses this
    // frame but the renderers still get it.
    if (ZelkaVideoFrameConstructFromFrame_(&wrapped, frame, c->allocator) != nullptr) {
      zelkaapi::CallApp(onFrame, &self, &c->participant.participant, &wrapped, c->listenerData);
      JexSharedVoidPtrDestruct(&wrapped);
    }
  }
  // The timestamp is stored before the arrival time, and SetMicrophoneDeltaStats loads them in the
  // opposite order, so a non-zero arrival time there means a timestamp is present too.
  c->lastFrameTimestamp = JexMediaFrameGetTimestamp(const_cast<JexVideoFrame*>(frame));
  c->lastFrameTime = JexTimeGetCurrentMonotonicTime();
  const ZelkaRemoteSourceStreams streams = Streams(c);
  ZelkaRemoteSourceStreamsDeliverFrame(&streams, frame);
  const uint32_t width = (uint32_t)f->width, height = (uint32_t)f->height;
  // Two separate statements, so a changed width cannot short-circuit the store of the height.
  // Going from 1280x720 to 1280x800 changes only the height and still gives one size callback with
  // both values.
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
    // Cleared in the same hold that read it, so two frames arriving together cannot both take the
    // completion.
    c->onRequestComplete = nullptr;
  }
  if (completion != nullptr) {
    JEX_LOG_INFO(RemoteCameraCategory(), "The first frame for camera %s received.", Display(c));
    zelkaapi::CallApp(completion, &self, completionData);
  }
  // Must stay last: the calls above use the camera, and this may release the final reference.
  JexSharedVoidPtrDestruct(&self);
}

// The empty callback means that a remote camera adds no step of its own to the shared disable.
bool ZelkaRemoteCameraDisable(ZelkaRemoteCamera* c) {
  return zelkaremotevideo::Disable<Kind>(c, RemoteCameraCategory(), __func__,
                                         [](ZelkaRemoteCamera*) {});
}

void ZelkaRemoteCameraUpdateShowParams_(ZelkaRemoteCamera* c, uint32_t width, uint32_t height,
                                        uint32_t frameRate, uint64_t flags) {
  zelkaremotevideo::UpdateShowParams(c, width, height, frameRate, flags);
}

JexSharedVoidPtr* ZelkaDeviceGetRemoteCamera(JexSharedVoidPtr* camera,
                                             const JexSharedVoidPtr* device) {
  // Uses the type value under which Construct registers kRow, so lookup and registration agree.
  return DeviceObjectOfType(camera, device, Kind::kType);
}
