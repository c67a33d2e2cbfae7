/*
 * Shows streams in a local renderer and turns layout changes into requests to the far end. A
 * renderer is either backed by conference tiles or virtual, in which case the work goes to the
 * application's hooks. Streams enter through ZelkaLocalRendererAddStream, their frames through
 * ZelkaLocalRendererStreamDeliverFrame, and new sizes flow back through the static and dynamic
 * change functions, after which participants or the room refresh their resources. participantsLock
 * covers the participant list, the pinned stream and the scene streams, roomLock the dynamic room,
 * and a stream's cameraLock the camera commands being repeated.
 */
#include "jex/zelkaclient/renderers/zelkalocalrenderer.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/os/jexloghash.h"
#include "jex/video/common/jexvideoframeproperties.h"
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/ui/jexconferencetiles.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/renderers/zelkaparticipantidentity.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"
#include "jex/zelkaclient/devices/zelkaremotecamera.h"
#include "jex/zelkaclient/devices/zelkavideoframe.h"

namespace {

constexpr const char* kNoScene =
    "There are no conference scene or virtual renderers available to execute the requested "
    "operation";
constexpr const char* kNotForVirtual = "The selected option for the virtual renderer is not valid";
// Nanoseconds per frame at 30 frames a second, 1000000000 / 30 rounded down. It stands in where an
// interval of 0 is given.
constexpr int64_t kFps30 = 33333333;
constexpr int32_t kBot = 3;

// Holds a critical section for a scope, so that each early return leaves it. It serves
// participantsLock, roomLock and cameraLock alike.
struct RendererHold {
  explicit RendererHold(JexCriticalSection* l) : l(l) { JexCriticalSectionEnter(l); }
  ~RendererHold() { JexCriticalSectionLeave(l); }
  JexCriticalSection* l;
};

// The animation durations as loaded, and the percentage applied to them.
constexpr uint32_t kLoadedDurations[] = {1000, 1000, 500, 500, 1000, 3000};
// One value for the whole program, not one per renderer. Relaxed access is enough because no other
// data is published through it.
std::atomic<uint32_t> animationPercent{100};

const char* Name(const ZelkaLocalRenderer* r) { return JexStringGetCStr(&r->name); }

// The record of a participant id (participantsLock held).
ZelkaLocalRendererParticipant* FindParticipant(ZelkaLocalRenderer* r, const char* id) {
  // A null id matches nobody. The record returned carries no new reference, so it may be used only
  // while the lock is still held.
  if (id == nullptr) return nullptr;
  for (ZelkaLocalRendererParticipant* p = r->participants; p != nullptr; p = p->next)
    if (JexStringEqualCStr(&p->id, id)) return p;
  return nullptr;
}

// A strong reference to the renderer for handing to a hook.
struct Self {
  // Promotion can fail, for instance once the renderer is on its way out. Callers must test ok
  // before using the handle, and the destructor lets go only of a handle that was really taken.
  explicit Self(const ZelkaApiObject* head) { ok = ZelkaApiObjectPromote_(head, &handle); }
  ~Self() {
    if (ok) JexSharedVoidPtrDestruct(&handle);
  }
  JexSharedVoidPtr handle;
  bool ok;
};

}  // namespace

JexLogCategory ZelkaLocalRendererLogCategory_(void) {
  return JexLogRegisterCategory("ZelkaLocalRenderer", "Local renderers");
}

ZelkaLocalRenderer* ZelkaLocalRendererGet(const JexSharedVoidPtr* handle, const char* api) {
  return zelkaapi::ObjectGet<ZelkaLocalRenderer, &ZelkaLocalRendererImplDestruct>(handle, api, "local renderer");
}

JexSharedVoidPtr* ZelkaLocalRendererConstructVirtual(JexSharedVoidPtr* handle, const char* id,
                                                     const char* name,
                                                     const ZelkaLocalRendererVirtualHooks* hooks,
                                                     void* hookContext, const char* fontPath,
                                                     JexAllocator* allocator) {
  (void)fontPath;  // a virtual renderer draws no text
  // The handle is made empty before the first check, so the caller holds a valid empty handle even
  // when this returns null.
  JexSharedVoidPtrConstructDefault(handle);
  if (hooks == nullptr) return nullptr;
  // Fills in the freshly allocated renderer. A false return makes the whole construction fail, so
  // each step has to undo what this function itself built before it.
  auto after = [&](ZelkaLocalRenderer* r, JexSharedVoidPtr* self) {
    r->allocator = allocator;
    r->isVirtual = true;
    r->hooks = *hooks;
    r->hookContext = hookContext;
    if (JexStringConstructCStr(&r->fontPath, "", allocator) == nullptr) return false;
    const JexRectangle none = {0, 0, 0, 0};
    if (!ZelkaLocalRendererImplConstructLastForAll_(r, self, id, name, &none, 40, 25, false)) {
      // The font path is the one member constructed here before the shared last step, so it is the
      // one undone here.
      JexStringDestruct(&r->fontPath);
      return false;
    }
    JEX_LOG_INFO(ZelkaLocalRendererLogCategory_(), "Construct virtual local renderer [%s] [%s]",
                 JexStringGetCStr(&r->id), Name(r));
    r->head.constructed = 1;
    return true;
  };
  if (zelkaapi::ObjectConstruct<ZelkaLocalRenderer, &ZelkaLocalRendererImplDestruct>(handle, allocator, after) ==
      nullptr) {
    JexSharedVoidPtrConstructDefault(handle);
    return nullptr;
  }
  return handle;
}

// There is room for a single listener: registering again replaces the former one, and
// unregistering clears whichever is set.
bool ZelkaLocalRendererRegisterPipEventListener(ZelkaLocalRenderer* r,
                                                ZelkaLocalRendererOnPip listener) {
  r->pipListener = listener;
  return true;
}

bool ZelkaLocalRendererUnregisterPipEventListener(ZelkaLocalRenderer* r) {
  r->pipListener = nullptr;
  return true;
}

void ZelkaLocalRendererSetSelected(ZelkaLocalRenderer* r, bool selected) { r->selected = selected; }
bool ZelkaLocalRendererIsVirtual(const ZelkaLocalRenderer* r) { return r->isVirtual; }
// Though called on one renderer, the speed reaches all of them, because the percentage is kept for
// the program. Virtual renderers are refused since they animate nothing here.
bool ZelkaLocalRendererSetAnimationSpeed(ZelkaLocalRenderer* r, uint32_t percent) {
  if (r->isVirtual) {
    JEX_LOG_WARNING(ZelkaLocalRendererLogCategory_(), "%s", kNotForVirtual);
    return false;
  }
  ZelkaLocalRendererApplyAnimationSpeed_(percent);
  return true;
}

void ZelkaLocalRendererApplyAnimationSpeed_(uint32_t percent) {
  // The percentage applies to the durations as loaded, replacing the last
  // one: every renderer built sets 50, and the durations stay at half.
  const uint32_t kept = percent < 100 ? percent : 100;
  // Values above 100 are cut to 100, so an animation can be shortened but not drawn out.
  animationPercent.store(kept, std::memory_order_relaxed);
  // The tiles take a factor, 50 becoming 0.5. A percentage of 0 is recorded, which makes the
  // durations below 0, but it is not passed on to the tiles.
  if (kept != 0) JexConferenceTilesSetAnimationSpeed(kept / 100.0);
}

// Scales a loaded duration by the current percentage: index 5 at 50 percent gives 3000 * 50 / 100
// = 1500. An index outside the table gives 0. With the percentage at most 100 the product stays
// far below the 32-bit limit.
uint32_t ZelkaLocalRendererGetAnimationDuration(int index) {
  constexpr int count = sizeof(kLoadedDurations) / sizeof(kLoadedDurations[0]);
  if (index < 0 || index >= count) return 0;
  return kLoadedDurations[index] * animationPercent.load(std::memory_order_relaxed) / 100;
}

// The pointer returned depends on the kind of renderer: the application's own value from its hook
// when virtual, otherwise the tiles' participant. Null covers a missing hook, a failed promotion
// and a participant that was not added.
void* ZelkaLocalRendererAddParticipant(ZelkaLocalRenderer* r,
                                       const ZelkaRemoteParticipantLink* participant) {
  if (r->isVirtual) {
    if (r->hooks.onAddParticipant == nullptr) return nullptr;
    Self self(&r->head);
    return self.ok ? zelkaapi::CallApp(r->hooks.onAddParticipant, &self.handle, &participant->participant,
                                               r->hookContext)
                   : nullptr;
  }
  // Without audio tiles a participant gets no tile of its own here. One appears when
  // AddTilesStream shows a stream of it.
  if (!r->showAudioTiles || participant->operations->getId == nullptr) return nullptr;
  void* object = participant->participant.object;
  ZelkaLocalRendererParticipant* p = ZelkaLocalRendererAddParticipant_(
      r, participant->operations->getId(object), participant->operations->getName(object), "",
      false, false, true, true);
  if (p == nullptr) return nullptr;
  // The list keeps the record; the pointer handed out is the tiles'.
  JexConferenceTilesParticipant* tiles = p->tilesParticipant;
  ZelkaLocalRendererParticipantRelease_(r, p);
  return tiles;
}

void ZelkaLocalRendererRemoveParticipant(ZelkaLocalRenderer* r, const char* participantId) {
  JEX_LOG_INFO(ZelkaLocalRendererLogCategory_(), "Remove participant %s", participantId);
  if (!r->isVirtual) {
    if (r->tiles == nullptr) {
      JEX_LOG_ERROR(ZelkaLocalRendererLogCategory_(), "%s", kNoScene);
      return;
    }
    // The record is unlinked under the lock, but its reference is given back after the lock is
    // left, so the release runs without it. Walking by the address of the link lets the first
    // record be removed like any other.
    ZelkaLocalRendererParticipant* found = nullptr;
    {
      RendererHold hold(&r->participantsLock);
      for (ZelkaLocalRendererParticipant** at = &r->participants; *at != nullptr;
           at = &(*at)->next) {
        if (participantId != nullptr && JexStringEqualCStr(&(*at)->id, participantId)) {
          found = *at;
          *at = found->next;
          // Marks that the list's reference is no longer there. A stream that shows this
          // participant holds a reference of its own, so the record may outlive its place in the
          // list.
          found->listed = false;
          break;
        }
      }
    }
    if (found != nullptr) ZelkaLocalRendererParticipantRelease_(r, found);
    return;
  }
  Self self(&r->head);
  if (self.ok && r->hooks.onRemoveParticipant != nullptr)
    zelkaapi::CallApp(r->hooks.onRemoveParticipant, &self.handle, participantId, r->hookContext);
}

// With tiles, false means that there is no scene or that the id is unknown. A virtual renderer
// reports true even when it has no hook for levels.
bool ZelkaLocalRendererSetAudioLevel(ZelkaLocalRenderer* r, const char* participantId,
                                     int32_t level, bool flag) {
  if (!r->isVirtual) {
    if (r->tiles == nullptr) {
      JEX_LOG_ERROR(ZelkaLocalRendererLogCategory_(), "%s", kNoScene);
      return false;
    }
    RendererHold hold(&r->participantsLock);
    ZelkaLocalRendererParticipant* p = FindParticipant(r, participantId);
    if (p == nullptr) return false;
    p->tilesParticipant->vtable->setAudioLevel(p->tilesParticipant, 0, (float)level, flag);
    return true;
  }
  Self self(&r->head);
  if (self.ok && r->hooks.onAudioLevel != nullptr)
    zelkaapi::CallApp(r->hooks.onAudioLevel, &self.handle, participantId, level, flag, r->hookContext);
  return true;
}

// Tiles receive the participants as an ordered array of their own objects, while a virtual
// renderer gets the caller's array and value untouched. The value has no effect on tiles.
void ZelkaLocalRendererSelectedParticipantsChanged(ZelkaLocalRenderer* r,
                                                   const JexSharedVoidPtr* participants,
                                                   JexSizeT count, uint32_t value) {
  if (!r->isVirtual) {
    if (r->tiles == nullptr) {
      JEX_LOG_ERROR(ZelkaLocalRendererLogCategory_(), "%s", kNoScene);
      return;
    }
    JexConferenceTilesParticipant* order[JEX_CONFERENCETILES_MAX_SLOTS];
    uint32_t n = 0;
    {
      RendererHold hold(&r->participantsLock);
      // Unregistered participants are skipped without using up a slot: for A, X, B with X unknown
      // the order becomes A, B and n is 2. The loop ends once the array is full, so later
      // participants are dropped.
      for (JexSizeT i = 0; i < count && n < JEX_CONFERENCETILES_MAX_SLOTS; ++i) {
        const char* id = ZelkaParticipantIdentity_()->getId(&participants[i]);
        ZelkaLocalRendererParticipant* p = FindParticipant(r, id);
        if (p == nullptr) {
          JEX_LOG_INFO(ZelkaLocalRendererLogCategory_(), "Participant %s not registered",
                       id != nullptr ? id : "");
          continue;
        }
        JEX_LOG_INFO(ZelkaLocalRendererLogCategory_(),
                     "%lu: Participant %s is in conference scene ", (unsigned long)n, id);
        order[n++] = p->tilesParticipant;
      }
      // The tiles are told under the lock, so that no record goes meanwhile.
      r->tiles->vtable.setSelectedParticipants(r->tiles, order, n);
    }
    return;
  }
  Self self(&r->head);
  if (self.ok && r->hooks.onSelectedParticipants != nullptr)
    zelkaapi::CallApp(r->hooks.onSelectedParticipants, &self.handle, participants, count, value, r->hookContext);
}

void ZelkaLocalRendererLoudestParticipantChanged(ZelkaLocalRenderer* r,
                                                 const JexSharedVoidPtr* participant, bool value) {
  // Only virtual renderers act on this, and a renderer with tiles just logs the call.
  if (!r->isVirtual) {
    JEX_LOG_ERROR(ZelkaLocalRendererLogCategory_(),
                  "There are no conference scene available to execute the requested operation");
    return;
  }
  Self self(&r->head);
  if (self.ok && r->hooks.onLoudestParticipant != nullptr)
    zelkaapi::CallApp(r->hooks.onLoudestParticipant, &self.handle, participant, value, r->hookContext);
}

bool ZelkaLocalRendererPinParticipant(ZelkaLocalRenderer* r, const JexSharedVoidPtr*, bool) {
  if (r == nullptr) {
    JEX_LOG_ERROR(ZelkaLocalRendererLogCategory_(), "Failed to get local renderer");
    return false;
  }
  // A virtual renderer lays nothing out: the application pins itself.
  return false;
}

bool ZelkaLocalRendererSetRemoteWindowSharePinMode(ZelkaLocalRenderer* r, bool pin) {
  {
    // The mode is kept even when the call then returns false. AddTilesStream reads it under this
    // lock to pin remote streams that are added later.
    RendererHold hold(&r->participantsLock);
    r->remoteWindowSharePinMode = pin;
  }
  if (r->isVirtual) {
    JEX_LOG_WARNING(ZelkaLocalRendererLogCategory_(), "%s", kNotForVirtual);
    return false;
  }
  if (r->tiles != nullptr) return ZelkaLocalRendererSetWindowSharesPin(r, pin);
  JEX_LOG_ERROR(ZelkaLocalRendererLogCategory_(),
                "There are no conference tiles or virtual renderers available to execute the "
                "requested operation");
  return false;
}

// ---------------------------------------------------------------------------
// Streams.

namespace {

// The pointer is borrowed. It stays good as long as the stream does, since the stream holds a
// strong reference to its renderer.
ZelkaLocalRenderer* RendererOf(const ZelkaLocalRendererStream* s) {
  return static_cast<ZelkaLocalRenderer*>(JexSharedVoidPtrGet(&s->renderer));
}

// Null stands for a local stream, and this is what the application's hooks receive in that case.
const JexSharedVoidPtr* ParticipantOf(const ZelkaLocalRendererStream* s) {
  return s->hasParticipant ? &s->participant.participant : nullptr;
}

void ZelkaLocalRendererStreamImplDestruct(ZelkaLocalRendererStream* s) {
  // Never on the timer's own thread: its callback hands a last reference
  // to a clean-up thread.
  if (s->timerBuilt.load()) {
    // The timer runs on the manager, so it goes first. The manager is destroyed only if this
    // stream built it, because one set through ZelkaLocalRendererStreamSetTimerManager_ is shared
    // with other streams.
    JexTimerDestruct(&s->repeatTimer);
    if (s->ownTimerManager) {
      JexTimerManagerDestruct(s->timerManager);
      JexAllocatorDeallocate(s->allocator, s->timerManager, sizeof(JexTimerManager));
    }
  }
  ZelkaVideoFrameLenderDestruct(&s->lender);
  JexVectorCameraCommandDestruct(&s->repeatCommands);
  JexCriticalSectionDestruct(&s->cameraLock);
  // Logged here because the label is destructed a few lines further down.
  JEX_LOG_DEBUG(ZelkaLocalRendererLogCategory_(), "Destruct local renderer stream %s",
                JexStringGetCStr(&s->label));
  JexSharedVoidPtrDestruct(&s->renderer);
  JexStringDestruct(&s->label);
  JexSharedVoidPtrDestruct(&s->device);
  JexSharedVoidPtrDestruct(&s->participant.participant);
}

// Hands the listener a strong reference for the length of the call. When the stream can no longer
// be promoted, the listener is simply not called.
void Announce(ZelkaLocalRendererStream* s) {
  if (s->onActivity == nullptr) return;
  JexSharedVoidPtr self;
  if (!ZelkaApiObjectPromote_(&s->head, &self)) return;
  s->onActivity(&self, s->activityData);
  JexSharedVoidPtrDestruct(&self);
}

}  // namespace

JexSharedVoidPtr* ZelkaLocalRendererStreamConstruct(
    JexSharedVoidPtr* handle, const JexSharedVoidPtr* renderer,
    const ZelkaRemoteParticipantLink* participant, const JexSharedVoidPtr* device, int32_t state,
    ZelkaLocalRendererStreamOnActivity onActivity, void* data, JexAllocator* allocator) {
  const auto* d = static_cast<const ZelkaDevice*>(JexSharedVoidPtrGet(device));
  JexSharedVoidPtrConstructDefault(handle);
  // A stream needs both a renderer and a device. The handle is already empty at this point, so the
  // caller may treat it as constructed after a null result.
  if (JexSharedVoidPtrGet(renderer) == nullptr || d == nullptr) return nullptr;
  auto after = [&](ZelkaLocalRendererStream* s, JexSharedVoidPtr* self) {
    // Stored early so that the stream can later be promoted from its own pointer, as Announce
    // does, and so that the repeat timer can find it weakly.
    ZelkaApiObjectStoreSelf_(&s->head, self);
    s->allocator = allocator;
    ZelkaVideoFrameLenderConstruct(&s->lender);
    s->lending = false;
    s->onActivity = onActivity;
    s->activityData = data;
    s->state = state;
    // INT64_MAX means that no frame rate is known yet. Together with the state it is replaced by
    // the first position or layout change.
    s->frameInterval = INT64_MAX;
    s->activeSpatialLayers = 0;
    s->maxSpatialLayers = 0;
    JexStringConstructDefault(&s->label, allocator);
    // A link whose handle is empty counts as local, just like no link at all.
    const bool local = participant == nullptr || JexSharedVoidPtrGet(&participant->participant) == nullptr;
    // A local window share is labelled by its id.
    const JexString* deviceText = d->type == ZELKA_DEVICETYPE_LocalWindowShare
                                      ? ZelkaDeviceGetId(d)
                                      : ZelkaDeviceGetName(d);
    const char* owner =
        local ? "LOCAL" : participant->operations->getName(participant->participant.object);
    // Builds texts such as "LOCAL - Webcam" or "Ann - Webcam". The lock is constructed last in the
    // chain, so a failure at any step leaves no lock behind to destruct.
    if (JexStringAssignCStr(&s->label, owner) == nullptr ||
        JexStringAppendCStr(&s->label, " - ") == nullptr ||
        JexStringAppendCStr(&s->label, ZelkaApiTextResult_(deviceText)) == nullptr ||
        JexCriticalSectionConstruct(&s->cameraLock) == nullptr) {
      JexStringDestruct(&s->label);
      return false;
    }
    JexVectorCameraCommandConstructDefault(&s->repeatCommands, allocator);
    s->hasParticipant = !local;
    if (local) {
      JexSharedVoidPtrConstructDefault(&s->participant.participant);
    } else {
      JexSharedVoidPtrConstructCopy(&s->participant.participant, &participant->participant);
      s->participant.operations = participant->operations;
    }
    JexSharedVoidPtrConstructCopy(&s->device, device);
    JexSharedVoidPtrConstructCopy(&s->renderer, renderer);
    // Set when all members are in place. ZelkaLocalRendererCameraControlEvent_ ignores a stream
    // that does not have it yet.
    s->head.constructed = 1;
    JEX_LOG_INFO(ZelkaLocalRendererLogCategory_(), "Construct local renderer stream %s",
                 JexStringGetCStr(&s->label));
    return true;
  };
  if (zelkaapi::ObjectConstruct<ZelkaLocalRendererStream, &ZelkaLocalRendererStreamImplDestruct>(handle, allocator,
                                                                           after) == nullptr) {
    JexSharedVoidPtrConstructDefault(handle);
    return nullptr;
  }
  return handle;
}

namespace {

// Shows a stream in the renderer's tiles: its participant's tile set gets a
// scene stream that hands the stream copy back in the layout's batches.
bool AddTilesStream(ZelkaLocalRenderer* r, ZelkaLocalRendererStream* s,
                    const JexSharedVoidPtr* stream) {
  // False from this function means that the copy or the scene stream could not be made. Missing
  // tiles, a stream that is already shown and a participant that could not be added all count as
  // accepted.
  if (r->tiles == nullptr) {
    JEX_LOG_ERROR(ZelkaLocalRendererLogCategory_(), "%s", kNoScene);
    return true;
  }
  // Adding a shown stream again must not make a second scene stream, since the stream has room to
  // remember just one.
  if (s->sceneStream != nullptr) return true;
  const auto* d = static_cast<const ZelkaDevice*>(JexSharedVoidPtrGet(&s->device));
  const bool camera = d->type == ZELKA_DEVICETYPE_LocalCamera || d->type == ZELKA_DEVICETYPE_RemoteCamera;
  const int32_t kind = camera ? JEX_CONFERENCETILES_CAMERA : JEX_CONFERENCETILES_CONTENT;
  const char* title = ZelkaApiTextResult_(ZelkaDeviceGetName(d));
  ZelkaLocalRendererParticipant* p;
  bool mirror = false;
  if (s->hasParticipant) {
    void* object = s->participant.participant.object;
    const ZelkaRemoteParticipantOps* ops = s->participant.operations;
    const char* name = ops->getName(object);
    // A participant without getId is registered under its name. From here on the tile's title is
    // the participant's name, where a local stream keeps the device's name.
    p = ZelkaLocalRendererAddParticipant_(r, ops->getId != nullptr ? ops->getId(object) : name,
                                          name, "", false, false, true, true);
    title = name;
  } else {
    p = ZelkaLocalRendererAddParticipant_(r, "LOCALPARTICIPANT", title, "", false, false, false,
                                          false);
    // Only the preview of a local camera is ever mirrored. Remote streams and window shares keep
    // the default of false.
    mirror = d->type == ZELKA_DEVICETYPE_LocalCamera && r->previewMirroring;
  }
  if (p == nullptr) return true;
  // p carries a reference taken for this stream.
  auto* copy = static_cast<JexSharedVoidPtr*>(
      JexAllocatorAllocate(s->allocator, sizeof(JexSharedVoidPtr)));
  if (copy == nullptr) {
    JEX_LOG_ERROR(ZelkaLocalRendererLogCategory_(),
                  "ZelkaLocalRenderer %s, Failed to create conference scene stream %s ", Name(r),
                  JexStringGetCStr(&s->label));
    ZelkaLocalRendererParticipantRelease_(r, p);
    return false;
  }
  // The copy lives on the heap because the tiles keep its address for the scene stream's lifetime.
  // It also holds a strong reference, so a shown stream cannot vanish before RemoveTilesStream
  // frees the copy.
  JexSharedVoidPtrConstructCopy(copy, stream);
  // Held from the creation of the scene stream until it is recorded below, so that pinning,
  // removal and frame delivery find either nothing or a complete entry.
  JexCriticalSectionEnter(&r->participantsLock);
  JexConferenceTilesStream* scene =
      p->tilesParticipant->vtable->addStream(p->tilesParticipant, title, kind, copy);
  JEX_LOG_INFO(ZelkaLocalRendererLogCategory_(),
               "SceneStream %s Handle - %p, css - %p, isPaused:%d, isStopped:%d",
               JexStringGetCStr(&s->label), (void*)s, (void*)scene, (int)r->paused.load(),
               (int)r->stopped.load());
  if (scene == nullptr) {
    // The lock is left before the undoing starts, so that neither the copy's reference nor the
    // participant's is dropped under it.
    JexCriticalSectionLeave(&r->participantsLock);
    JexSharedVoidPtrDestruct(copy);
    JexAllocatorDeallocate(s->allocator, copy, sizeof(JexSharedVoidPtr));
    JEX_LOG_ERROR(ZelkaLocalRendererLogCategory_(),
                  "ZelkaLocalRenderer %s, Failed to create conference scene stream %s ", Name(r),
                  JexStringGetCStr(&s->label));
    ZelkaLocalRendererParticipantRelease_(r, p);
    return false;
  }
  // Applies the remembered pin mode to a stream that joins after the mode was set. It covers
  // remote streams that are already ON.
  if (r->remoteWindowSharePinMode && s->hasParticipant && s->state == ZELKA_LOCALRENDERERSTREAM_ON)
    scene->vtable->setPinned(scene, true);
  scene->vtable->setMirrored(scene, mirror);
  // From here the stream owns the participant reference and the copy. RemoveTilesStream is what
  // gives them back.
  s->tilesParticipant = p;
  s->tilesCopy = copy;
  s->sceneStream = scene;
  JexCriticalSectionLeave(&r->participantsLock);
  return true;
}

void RemoveTilesStream(ZelkaLocalRenderer* r, ZelkaLocalRendererStream* s) {
  JexConferenceTilesStream* scene;
  JexSharedVoidPtr* copy;
  ZelkaLocalRendererParticipant* p;
  {
    RendererHold hold(&r->participantsLock);
    // Taking the pointer out in one step makes a second removal harmless: it finds null and
    // returns before touching the copy or the participant.
    scene = s->sceneStream.exchange(nullptr);
    copy = s->tilesCopy;
    p = s->tilesParticipant;
    s->tilesCopy = nullptr;
    s->tilesParticipant = nullptr;
    if (scene == nullptr) return;
    JEX_LOG_INFO(ZelkaLocalRendererLogCategory_(),
                 "ZelkaLocalRendererStreamDestroyConferenceSceneStream Handle - %p, css - %p",
                 (void*)s, (void*)scene);
    // Released under the lock a frame delivery holds, so no frame reaches a
    // released scene stream; the tiles drop its queued changes.
    scene->vtable->release(scene);
  }
  // Both are given back after the lock is left. The caller's own handle must keep the stream alive
  // through this, because its allocator is still read after the copy's reference is gone.
  ZelkaLocalRendererParticipantRelease_(r, p);
  JexSharedVoidPtrDestruct(copy);
  JexAllocatorDeallocate(s->allocator, copy, sizeof(JexSharedVoidPtr));
}

// At most one stream of a renderer is pinned.
bool PinStream_(ZelkaLocalRenderer* r, const JexSharedVoidPtr* stream, bool pin) {
  RendererHold hold(&r->participantsLock);
  // With A pinned, pinning B unpins A and then pins B, while pinning A again or unpinning B fails
  // and changes nothing. With nothing pinned, an unpin fails as well.
  if (r->pinned) {
    if (!pin && r->pinnedStream.object != stream->object) {
      JEX_LOG_WARNING(ZelkaLocalRendererLogCategory_(),
                      "Trying to unpin stream that is not pinned");
      return false;
    }
    if (pin && r->pinnedStream.object == stream->object) {
      JEX_LOG_WARNING(ZelkaLocalRendererLogCategory_(),
                      "Trying to pin stream that is already pinned");
      return false;
    }
    // The old stream is still alive here because pinnedStream holds a strong reference to it,
    // which is dropped only after its tile has been unpinned.
    auto* old = static_cast<ZelkaLocalRendererStream*>(r->pinnedStream.object);
    JexConferenceTilesStream* scene = old->sceneStream;
    // The scene stream may be null when the stream is not in the tiles. The pin is then a matter
    // of bookkeeping alone.
    if (scene != nullptr) scene->vtable->setPinned(scene, false);
    JexSharedVoidPtrDestruct(&r->pinnedStream);
    // Left empty instead of merely destructed, since the pin branch destructs the handle once more
    // before copying into it.
    JexSharedVoidPtrConstructDefault(&r->pinnedStream);
  } else if (!pin) {
    JEX_LOG_WARNING(ZelkaLocalRendererLogCategory_(),
                    "Trying to unpin but there is no pinned stream");
    return false;
  }
  if (pin) {
    JexSharedVoidPtrDestruct(&r->pinnedStream);
    JexSharedVoidPtrConstructCopy(&r->pinnedStream, stream);
    auto* s = static_cast<ZelkaLocalRendererStream*>(stream->object);
    JexConferenceTilesStream* scene = s->sceneStream;
    if (scene != nullptr) scene->vtable->setPinned(scene, true);
  }
  r->pinned = pin;
  return true;
}

}  // namespace

bool ZelkaLocalRendererPinStream(ZelkaLocalRenderer* r, const JexSharedVoidPtr* stream, bool pin) {
  auto* s = static_cast<ZelkaLocalRendererStream*>(JexSharedVoidPtrGet(stream));
  // The pin record belongs to one renderer, so a stream of another renderer is refused.
  if (s == nullptr || RendererOf(s) != r) return false;
  return PinStream_(r, stream, pin);
}

bool ZelkaLocalRendererSetWindowSharesPin(ZelkaLocalRenderer* r, bool pin) {
  JexSharedVoidPtr room;
  {
    RendererHold hold(&r->roomLock);
    // Without a live dynamic room nothing is pinned and the result is false. The strong reference
    // keeps the room in being until the loop is done.
    if (JexSharedVoidPtrConstructFromWeakPtr(&room, &r->dynamicRoom) == nullptr) {
      JEX_LOG_DEBUG(ZelkaLocalRendererLogCategory_(),
                    "Failed to construct zelka room object from handle");
      return false;
    }
  }
  // The shares' streams of this renderer: every remote content stream.
  {
    RendererHold hold(&r->participantsLock);
    for (ZelkaLocalRendererParticipant* p = r->participants; p != nullptr; p = p->next) {
      JexConferenceTilesParticipant* tp = p->tilesParticipant;
      // Local participants are left alone, so one's own shared window is not pinned. Cameras are
      // passed over by the type check below. The pins set here are not entered in r->pinned.
      if (!tp->isRemote) continue;
      for (uint32_t i = 0; i < tp->streams.count; ++i) {
        auto* scene = static_cast<JexConferenceTilesStream*>(tp->streams.items[i]);
        if (scene->type == JEX_CONFERENCETILES_CONTENT) scene->vtable->setPinned(scene, pin);
      }
    }
  }
  JexSharedVoidPtrDestruct(&room);
  return true;
}

// Routes a stream by the kind of its renderer: AddTilesStream for tiles, the onAddStream hook for
// a virtual one. A null stream is the only case refused before that choice.
bool ZelkaLocalRendererAddStream(ZelkaLocalRenderer* r, const JexSharedVoidPtr* stream) {
  auto* s = static_cast<ZelkaLocalRendererStream*>(JexSharedVoidPtrGet(stream));
  if (s == nullptr) return false;
  // A bot's stream is accepted and not shown.
  if (s->hasParticipant && s->participant.operations->getApplicationType != nullptr &&
      s->participant.operations->getApplicationType(s->participant.participant.object) == kBot)
    return true;
  if (!r->isVirtual) return AddTilesStream(r, s, stream);
  Self self(&r->head);
  if (self.ok && r->hooks.onAddStream != nullptr) {
    // The application's return value is kept as the stream's token and handed back with its later
    // hooks, such as those for frames, labels and removal.
    s->token = zelkaapi::CallApp(r->hooks.onAddStream, &self.handle, ParticipantOf(s), &s->device, stream,
                                    r->hookContext);
  }
  // Set after the token. Delivery tests this mark first, so a frame that arrives meanwhile does
  // not reach the application with a token not yet stored. The mark is set even when no hook
  // exists.
  s->isVirtual = true;
  return true;
}

bool ZelkaLocalRendererRemoveStream(ZelkaLocalRenderer* r, const JexSharedVoidPtr* stream) {
  auto* s = static_cast<ZelkaLocalRendererStream*>(JexSharedVoidPtrGet(stream));
  // An empty handle is reported as success, because there is nothing left to remove.
  if (s == nullptr) return true;
  JEX_LOG_DEBUG(ZelkaLocalRendererLogCategory_(), "Remove local renderer stream %s (%s) ", Name(r),
                JexStringGetCStr(&s->label));
  {
    RendererHold hold(&r->participantsLock);
    // The pin goes while the scene stream still exists, since RemoveTilesStream releases it below.
    // This also drops the pin's strong reference to the stream.
    if (r->pinned && r->pinnedStream.object == s) {
      JexConferenceTilesStream* scene = s->sceneStream;
      if (scene != nullptr) scene->vtable->setPinned(scene, false);
      JexSharedVoidPtrDestruct(&r->pinnedStream);
      JexSharedVoidPtrConstructDefault(&r->pinnedStream);
      r->pinned = false;
    }
  }
  RemoveTilesStream(r, s);
  // The exchange lets one caller through, so the application hears of a removal once for each time
  // the stream was added, even if it is stopped twice.
  if (s->isVirtual.exchange(false)) {
    Self self(&r->head);
    if (self.ok && r->hooks.onRemoveStream != nullptr)
      zelkaapi::CallApp(r->hooks.onRemoveStream, &self.handle, ParticipantOf(s), &s->device, r->hookContext,
                              s->token);
  }
  // When participants have no tiles of their own, the participant is taken out along with the
  // stream.
  if (s->hasParticipant && !r->showAudioTiles && s->participant.operations->getId != nullptr) {
    ZelkaLocalRendererRemoveParticipant(
        r, s->participant.operations->getId(s->participant.participant.object));
  }
  return true;
}

bool ZelkaLocalRendererStreamStop(const JexSharedVoidPtr* stream) {
  auto* s = static_cast<ZelkaLocalRendererStream*>(JexSharedVoidPtrGet(stream));
  if (s == nullptr) return false;
  JEX_LOG_INFO(ZelkaLocalRendererLogCategory_(), "Stop local renderer stream %s",
               JexStringGetCStr(&s->label));
  return ZelkaLocalRendererRemoveStream(RendererOf(s), stream);
}

// Only the OFF state makes a stream inactive. A missing size or frame rate is logged and still
// counts as active.
bool ZelkaLocalRendererStreamIsActive(const ZelkaLocalRendererStream* s) {
  if (s->state == ZELKA_LOCALRENDERERSTREAM_OFF) return false;
  if (s->width == 0 || s->height == 0 || s->frameInterval == INT64_MAX) {
    JEX_LOG_DEBUG(ZelkaLocalRendererLogCategory_(),
                  "Incorrect stream params - name - %s, w - %zu, h - %zu, f - %s",
                  JexStringGetCStr(&s->label), (size_t)s->width.load(), (size_t)s->height.load(),
                  s->frameInterval == INT64_MAX ? "infinite" : "finite");
  }
  return true;
}

// Streams with an empty handle are skipped, and an empty array has no active stream.
bool ZelkaLocalRendererHasActiveStream(const JexSharedVoidPtr* streams, JexSizeT count) {
  for (JexSizeT i = 0; i < count; ++i) {
    const auto* s = static_cast<const ZelkaLocalRendererStream*>(streams[i].object);
    if (s != nullptr && ZelkaLocalRendererStreamIsActive(s)) return true;
  }
  return false;
}

// Width, height and interval are input as well as output: the caller must set them to a starting
// format, and they are raised only by a stream that beats it. OFF streams take no part.
int32_t ZelkaLocalRendererStreamsGetBestFormat(const JexSharedVoidPtr* streams, JexSizeT count,
                                               uint32_t* width, uint32_t* height,
                                               int64_t* frameInterval) {
  int32_t state = ZELKA_LOCALRENDERERSTREAM_OFF;
  bool anyOn = false;
  for (JexSizeT i = 0; i < count; ++i) {
    const auto* s = static_cast<const ZelkaLocalRendererStream*>(streams[i].object);
    if (s == nullptr || s->state == ZELKA_LOCALRENDERERSTREAM_OFF) continue;
    const uint32_t w = (uint32_t)s->width, h = (uint32_t)s->height;
    const int64_t f = s->frameInterval;
    // Width decides first, then height, then the shorter interval. Of 640x360, 1280x720 at
    // 33333333 and 1280x720 at 16666666 the last wins, and 1280x720 would also beat 960x1080.
    if (w > *width || (w == *width && (h > *height || (h == *height && f < *frameInterval)))) {
      *width = w;
      *height = h;
      *frameInterval = f;
    }
    state = s->state;
    anyOn = anyOn || state == ZELKA_LOCALRENDERERSTREAM_ON;
  }
  // One ON stream makes the whole result ON. Otherwise the state is that of the last stream that
  // was not OFF, or OFF if there was none.
  return anyOn ? ZELKA_LOCALRENDERERSTREAM_ON : state;
}

// Sets the values quietly: unlike ZelkaLocalRendererImplProcessStaticChange it neither compares
// them nor calls the stream's activity listener.
void ZelkaLocalRendererStreamSetStaticPosition(ZelkaLocalRendererStream* s, uint32_t width,
                                               uint32_t height, int64_t frameInterval,
                                               int32_t state) {
  s->width = width;
  s->height = height;
  s->frameInterval = frameInterval == 0 ? kFps30 : frameInterval;
  s->state = state;
}

namespace {

// Whole frames per second, rounded down: 33333333 gives 30, while 16666667 gives 59. An unset
// interval, whether 0, negative or INT64_MAX, gives 0.
uint32_t FramesPerSecond(int64_t interval) {
  return interval > 0 && interval != INT64_MAX ? (uint32_t)(1000000000 / interval) : 0;
}

// The reverse of FramesPerSecond: 30 gives 33333333, and a rate of 0 gives INT64_MAX, which also
// keeps the division from having a zero divisor.
int64_t IntervalOf(uint32_t frameRate) {
  return frameRate != 0 ? 1000000000 / (int64_t)frameRate : INT64_MAX;
}

// Does nothing for a local stream or for a participant that offers no refresh.
void RefreshParticipant(const ZelkaLocalRendererStream* s) {
  if (s->hasParticipant && s->participant.operations->refreshResources != nullptr)
    s->participant.operations->refreshResources(s->participant.participant.object);
}

// The dynamic room for one operation; false when there is none.
bool LockRoom(ZelkaLocalRenderer* r, JexSharedVoidPtr* room) {
  // The lock is held just long enough to take a strong reference, so the room's operations run
  // without it. On true the caller must destruct the room handle.
  RendererHold hold(&r->roomLock);
  return r->roomOperations != nullptr &&
         JexSharedVoidPtrConstructFromWeakPtr(room, &r->dynamicRoom) != nullptr;
}

void RefreshRoom(ZelkaLocalRenderer* r) {
  JexSharedVoidPtr room;
  if (!LockRoom(r, &room)) return;
  if (r->roomOperations->refreshResources != nullptr) r->roomOperations->refreshResources(room.object);
  JexSharedVoidPtrDestruct(&room);
}

}  // namespace

// The renderer keeps the room weakly and so does not prolong its life. A room without operations,
// or the reverse, counts as clearing both.
bool ZelkaLocalRendererSetDynamicRoom(ZelkaLocalRenderer* r, const JexSharedVoidPtr* room,
                                      const ZelkaLocalRendererDynamicRoomOps* operations) {
  RendererHold hold(&r->roomLock);
  // Old reference and new one change places under the lock, so LockRoom cannot meet a destructed
  // handle or a room paired with another room's operations.
  JexWeakVoidPtrDestruct(&r->dynamicRoom);
  if (room != nullptr && operations != nullptr) {
    JexWeakVoidPtrConstructFromShared(&r->dynamicRoom, room);
    r->roomOperations = operations;
  } else {
    JexWeakVoidPtrConstructDefault(&r->dynamicRoom);
    r->roomOperations = nullptr;
  }
  return true;
}

void ZelkaLocalRendererImplProcessStaticChange(ZelkaLocalRenderer*, ZelkaLocalRendererStream* s,
                                               uint32_t width, uint32_t height,
                                               int64_t frameInterval, int32_t state) {
  // Kept as the layout has always behaved: the interval alone is no change.
  if (s->width == width && s->height == height && s->state == state) return;
  JEX_LOG_INFO(ZelkaLocalRendererLogCategory_(),
               "Change stream %s to %s width:%zu height: %zu fps: %u", JexStringGetCStr(&s->label),
               state == ZELKA_LOCALRENDERERSTREAM_ON     ? "ON"
               : state == ZELKA_LOCALRENDERERSTREAM_AUTO ? "AUTO"
                                                         : "OFF",
               (size_t)width, (size_t)height, FramesPerSecond(frameInterval));
  // All four values are stored before Announce is called, so that the listener reads the new
  // format from the stream.
  s->frameInterval = frameInterval == 0 ? kFps30 : frameInterval;
  s->width = width;
  s->height = height;
  s->state = state;
  Announce(s);
}

// Sorts a slot's change into one of three calls to the room: hide it, show it at a given size, or
// show it without parameters when width or height is 0. The interval is passed on only with a
// size. A renderer without a room drops the change.
void ZelkaLocalRendererImplProcessDynamicChange(ZelkaLocalRenderer* r, uint32_t slot,
                                                uint32_t width, uint32_t height,
                                                int64_t frameInterval, bool show) {
  JexSharedVoidPtr room;
  if (!LockRoom(r, &room)) {
    JEX_LOG_DEBUG(ZelkaLocalRendererLogCategory_(),
                  "SinkConfigChanged %s Cannot process slot changes dynamic room does not exist",
                  Name(r));
    return;
  }
  const ZelkaLocalRendererDynamicRoomOps* ops = r->roomOperations;
  if (!show) {
    JEX_LOG_INFO(ZelkaLocalRendererLogCategory_(), "SinkConfigChanged hide dynamic generation %u",
                 slot);
    if (ops->hideSlot != nullptr) ops->hideSlot(room.object, slot);
  } else if (width != 0 && height != 0) {
    JEX_LOG_INFO(ZelkaLocalRendererLogCategory_(),
                 "SinkConfigChanged show dynamic generation %u: %ux%u@%u before resource manager",
                 slot, width, height, FramesPerSecond(frameInterval));
    if (ops->showSlot != nullptr) ops->showSlot(room.object, slot, width, height, frameInterval);
  } else {
    JEX_LOG_INFO(ZelkaLocalRendererLogCategory_(),
                 "SinkConfigChanged show dynamic generation %u without parameters", slot);
    if (ops->showSelected != nullptr) ops->showSelected(room.object, slot);
  }
  // Told for each of the three cases, after the slot call, with show saying whether the slot is
  // now visible.
  if (ops->updateGenerationStats != nullptr) ops->updateGenerationStats(room.object, slot, show);
  JexSharedVoidPtrDestruct(&room);
}

// Applies a whole layout batch first and asks for resources afterwards, so that the room and the
// participants see the final sizes and not a state halfway through.
void ZelkaLocalRendererOnSinkConfigChanged_(ZelkaLocalRenderer* r,
                                            const ZelkaLocalRendererStaticEntry* statics,
                                            JexSizeT staticCount,
                                            const ZelkaLocalRendererDynamicEntry* dynamics,
                                            JexSizeT dynamicCount) {
  // Entries carry no frame rate of their own, so the kind of layout sets it: 16666666 nanoseconds
  // with multiScreen, 33333333 otherwise.
  const int64_t tilesInterval = 1000000000 / (r->multiScreen ? 60 : 30);
  for (JexSizeT i = 0; i < staticCount; ++i) {
    auto* s = static_cast<ZelkaLocalRendererStream*>(JexSharedVoidPtrGet(statics[i].stream));
    if (s == nullptr) continue;
    // States 1 and 2 pass through, and any other value is taken as 0.
    const int32_t state = statics[i].state == 1 || statics[i].state == 2 ? statics[i].state : 0;
    ZelkaLocalRendererImplProcessStaticChange(
        r, s, statics[i].hasSize ? statics[i].width : 0, statics[i].hasSize ? statics[i].height : 0,
        statics[i].hasSize ? tilesInterval : INT64_MAX, state);
  }
  for (JexSizeT i = 0; i < dynamicCount; ++i) {
    const ZelkaLocalRendererDynamicEntry& d = dynamics[i];
    ZelkaLocalRendererImplProcessDynamicChange(r, d.slot, d.hasParameters ? d.width : 0,
                                               d.hasParameters ? d.height : 0,
                                               d.hasParameters ? tilesInterval : INT64_MAX, d.show);
  }
  // One refresh serves all slots of the batch, and a batch without slots does not disturb the
  // room.
  if (dynamicCount != 0) RefreshRoom(r);
  for (JexSizeT i = 0; i < staticCount; ++i) {
    auto* s = static_cast<ZelkaLocalRendererStream*>(JexSharedVoidPtrGet(statics[i].stream));
    if (s != nullptr) RefreshParticipant(s);
  }
}

// Lets the slots be set directly, by the same path as a layout batch that has no static streams.
void ZelkaLocalRendererSetRemoteSlots(ZelkaLocalRenderer* r,
                                      const ZelkaLocalRendererDynamicEntry* slots, JexSizeT count) {
  // A null array is accepted only with a count of 0, which then changes nothing.
  if (r == nullptr || (slots == nullptr && count != 0)) return;
  if (count > ZELKA_LOCALRENDERER_MAX_REMOTE_SLOTS) {
    JEX_LOG_WARNING(ZelkaLocalRendererLogCategory_(), "%zu remote slots given to %s, %d taken",
                    (size_t)count, Name(r), ZELKA_LOCALRENDERER_MAX_REMOTE_SLOTS);
    // The first entries are kept and the surplus is dropped, so the call still takes effect.
    count = ZELKA_LOCALRENDERER_MAX_REMOTE_SLOTS;
  }
  ZelkaLocalRendererOnSinkConfigChanged_(r, nullptr, 0, slots, count);
}

// Only a virtual stream is placed by the application, as the tiles decide the size of the others.
// The two offsets are ignored.
bool ZelkaLocalRendererSetStreamPosition(ZelkaLocalRendererStream* s, int32_t, int32_t,
                                         uint32_t width, uint32_t height, int64_t frameInterval) {
  if (!s->isVirtual) {
    JEX_LOG_WARNING(ZelkaLocalRendererLogCategory_(),
                    "Unable to set position on a non-virtual stream %s",
                    JexStringGetCStr(&s->label));
    return false;
  }
  // There is no separate switch for hiding: a width, height or interval of 0 turns the stream OFF,
  // and anything else turns it ON.
  const int32_t state = width != 0 && height != 0 && frameInterval != 0
                            ? ZELKA_LOCALRENDERERSTREAM_ON
                            : ZELKA_LOCALRENDERERSTREAM_OFF;
  // Repeating the current position succeeds without bothering the participant with another
  // refresh.
  if (s->width == width && s->height == height && s->frameInterval == frameInterval &&
      s->state == state)
    return true;
  JEX_LOG_INFO(ZelkaLocalRendererLogCategory_(), "Update stream %s with %ux%u@%.2f state: %d",
               JexStringGetCStr(&s->label), width, height,
               frameInterval != 0 ? 1e9 / (double)frameInterval : 0.0, (int)state);
  ZelkaLocalRendererImplProcessStaticChange(RendererOf(s), s, width, height, frameInterval, state);
  RefreshParticipant(s);
  return true;
}

bool ZelkaLocalRendererSetDynamicGenerationPosition(ZelkaLocalRenderer* r, uint32_t slot, int32_t,
                                                    int32_t, uint32_t width, uint32_t height,
                                                    int64_t frameInterval) {
  if (!r->isVirtual) {
    JEX_LOG_WARNING(ZelkaLocalRendererLogCategory_(),
                    "Unable to set position on a non-virtual renderer, %s", Name(r));
    return false;
  }
  // As with streams, a width, height or interval of 0 hides the slot. Example: slot 2 with 640,
  // 360 and 33333333 is shown, and with 0, 0 and 0 it is hidden.
  ZelkaLocalRendererImplProcessDynamicChange(r, slot, width, height, frameInterval,
                                             width != 0 && height != 0 && frameInterval != 0);
  RefreshRoom(r);
  return true;
}

bool ZelkaLocalRendererSetGenerationParameters(ZelkaLocalRenderer* r, uint32_t width,
                                               uint32_t height, uint32_t frameRate,
                                               uint32_t slot) {
  // Takes a rate where the function above takes an interval: 30 is passed on as 33333333, and 0
  // hides the slot. Renderers with tiles are accepted here too.
  ZelkaLocalRendererImplProcessDynamicChange(r, slot, width, height, IntervalOf(frameRate),
                                             width != 0 && height != 0 && frameRate != 0);
  RefreshRoom(r);
  return true;
}

// The state is taken as given and not worked out from the size. Afterwards the room is refreshed,
// where ZelkaLocalRendererSetStreamPosition refreshes the stream's participant.
bool ZelkaLocalRendererSetStreamParameters(ZelkaLocalRenderer* r, ZelkaLocalRendererStream* s,
                                           uint32_t width, uint32_t height, uint32_t frameRate,
                                           int32_t state) {
  ZelkaLocalRendererImplProcessStaticChange(r, s, width, height, IntervalOf(frameRate), state);
  RefreshRoom(r);
  return true;
}

// Notes the frame's real size and layers on the stream, then sends the frame to the scene stream
// or to the application's hook. A stream that is OFF still learns its size but shows nothing.
void ZelkaLocalRendererStreamDeliverFrame(ZelkaLocalRendererStream* s, const JexVideoFrame* frame) {
  const auto* f = static_cast<const JexVideoFrameImpl*>(frame->object);
  if (f == nullptr) return;
  // Stored only on a change: an atomic store of every frame costs more
  // than the hook's call.
  if (s->width.load(std::memory_order_relaxed) != f->width) s->width = f->width;
  if (s->height.load(std::memory_order_relaxed) != f->height) s->height = f->height;
  JexSizeT active = 0, max = 0;
  // Frames without layer information leave the last known layer counts as they are.
  if (JexVideoFrameGetSpatialLayerInfo(frame, &active, &max, nullptr)) {
    if (s->activeSpatialLayers.load(std::memory_order_relaxed) != active)
      s->activeSpatialLayers = active;
    if (s->maxSpatialLayers.load(std::memory_order_relaxed) != max) s->maxSpatialLayers = max;
  }
  if (!ZelkaLocalRendererStreamIsActive(s)) return;
  ZelkaLocalRenderer* r = RendererOf(s);
  if (!s->isVirtual) {
    // The scene stream is read under the same lock that RemoveTilesStream releases it under, so it
    // is either whole for the length of the delivery or already null.
    RendererHold hold(&r->participantsLock);
    JexConferenceTilesStream* scene = s->sceneStream;
    if (scene != nullptr) scene->vtable->deliverFrame(scene, frame);
    return;
  }
  // No promoted reference to the renderer is needed for this hook, since the stream's own strong
  // handle is passed.
  if (r->hooks.onFrame == nullptr) return;
  // The stream has one reusable wrapper for frames. Whoever turns the flag from false to true may
  // use it, and the acquire here pairs with the release store below, so the next user sees it
  // fully returned.
  if (!s->lending.exchange(true, std::memory_order_acquire)) {
    const JexSharedVoidPtr* lent = ZelkaVideoFrameLend_(&s->lender, frame, s->allocator);
    if (lent != nullptr) {
      zelkaapi::CallApp(r->hooks.onFrame, &s->renderer, ParticipantOf(s), &s->device, r->hookContext, s->token, lent);
      // Returned before the flag is cleared. The other way round, a second delivery could borrow
      // the wrapper while it is still out.
      ZelkaVideoFrameReturn_(&s->lender);
    }
    s->lending.store(false, std::memory_order_release);
    return;
  }
  // Reached when another delivery holds the wrapper, for example on a second thread. This frame
  // gets a wrapper of its own, at the cost of constructing it, and is dropped if that fails.
  JexSharedVoidPtr wrapped;
  if (ZelkaVideoFrameConstructFromFrame_(&wrapped, frame, s->allocator) == nullptr) return;
  zelkaapi::CallApp(r->hooks.onFrame, &s->renderer, ParticipantOf(s), &s->device, r->hookContext, s->token,
                   &wrapped);
  JexSharedVoidPtrDestruct(&wrapped);
}

// A null label is treated as empty text. A stream that is not shown accepts the label without
// effect.
bool ZelkaLocalRendererStreamSetLabel(ZelkaLocalRendererStream* s, const char* label,
                                      bool override) {
  ZelkaLocalRenderer* r = RendererOf(s);
  const char* text = label != nullptr ? label : "";
  if (s->isVirtual) {
    if (r->hooks.onLabel != nullptr)
      zelkaapi::CallApp(r->hooks.onLabel, &s->renderer, ParticipantOf(s), &s->device, r->hookContext, s->token, text);
    return true;
  }
  RendererHold hold(&r->participantsLock);
  JexConferenceTilesStream* scene = s->sceneStream;
  if (scene == nullptr) return true;
  // With override only this stream's tile is renamed, otherwise the participant's name in the
  // tiles changes. The participant pointer is set whenever a scene stream is, both under the lock
  // held here.
  if (override) {
    JexConferenceTilesStreamSetName(scene, text);
  } else {
    s->tilesParticipant->tilesParticipant->vtable->setName(s->tilesParticipant->tilesParticipant,
                                                           text);
  }
  return true;
}

bool ZelkaLocalRendererStreamSetDelay(ZelkaLocalRendererStream* s, int64_t minimum,
                                      int64_t maximum) {
  // Delays are in nanoseconds, so 40000000 is logged as 40 ms. Negative values are logged as 0 but
  // reach the scene stream unchanged.
  JEX_LOG_DEBUG(ZelkaLocalRendererLogCategory_(),
                "Set delay for local renderer stream %s delay - min:%dms max:%dms",
                JexStringGetCStr(&s->label), (int)(minimum > 0 ? minimum / 1000000 : 0),
                (int)(maximum > 0 ? maximum / 1000000 : 0));
  if (s->isVirtual) return true;
  ZelkaLocalRenderer* r = RendererOf(s);
  RendererHold hold(&r->participantsLock);
  JexConferenceTilesStream* scene = s->sceneStream;
  if (scene != nullptr) scene->vtable->setDelay(scene, minimum, maximum);
  return true;
}

const JexString* ZelkaLocalRendererStreamGetLabel(const ZelkaLocalRendererStream* s) {
  return &s->label;
}
uint64_t ZelkaLocalRendererStreamGetWidth(const ZelkaLocalRendererStream* s) { return s->width; }
uint64_t ZelkaLocalRendererStreamGetHeight(const ZelkaLocalRendererStream* s) {
  return s->height;
}
int64_t ZelkaLocalRendererStreamGetFrameInterval(const ZelkaLocalRendererStream* s) {
  return s->frameInterval;
}
bool ZelkaLocalRendererStreamIsOfRenderer(const ZelkaLocalRendererStream* s,
                                          const ZelkaLocalRenderer* r) {
  return RendererOf(s) == r;
}

// Each figure is read separately, so width and height can come from different moments while frames
// arrive.
bool ZelkaLocalRendererStreamGetStats(const ZelkaLocalRendererStream* s,
                                      ZelkaLocalRendererStreamStats* stats) {
  if (s == nullptr || stats == nullptr) return false;
  const char* label = JexStringGetCStr(&s->label);
  // The label serves as the id for a local stream, and also when the participant offers no id or
  // returns null.
  const char* id = label;
  if (s->hasParticipant && s->participant.operations != nullptr &&
      s->participant.operations->getId != nullptr) {
    const char* participantId =
        s->participant.operations->getId(JexSharedVoidPtrGet(&s->participant.participant));
    if (participantId != nullptr) id = participantId;
  }
  if (JexLogHashString(label, &stats->name) == nullptr ||
      JexStringAssignCStr(&stats->id, id) == nullptr)
    return false;
  stats->width = s->width.load();
  stats->height = s->height.load();
  stats->activeSpatialLayers = s->activeSpatialLayers.load();
  stats->maxSpatialLayers = s->maxSpatialLayers.load();
  return true;
}

// Tells the display whether camera controls are wanted and records who receives the commands. The
// callback is the one that ZelkaLocalRendererCameraControlEvent_ and the repeat timer call later.
void ZelkaLocalRendererStreamSetCameraControl(const JexSharedVoidPtr* stream, bool show,
                                              ZelkaLocalRendererStreamOnCameraControl callback,
                                              void* data) {
  auto* s = static_cast<ZelkaLocalRendererStream*>(JexSharedVoidPtrGet(stream));
  if (s == nullptr) return;
  ZelkaLocalRenderer* r = RendererOf(s);
  if (r == nullptr) return;
  ZelkaCameraControlCapabilities capabilities;
  // Capabilities start at their defaults and are filled only for a remote camera that is to show
  // controls. Hiding and every other device type therefore report those defaults.
  ZelkaCameraControlCapabilitiesConstructDefault(&capabilities, s->allocator);
  bool any = false;
  const auto* d = static_cast<const ZelkaDevice*>(JexSharedVoidPtrGet(&s->device));
  if (show && d != nullptr && d->type == ZELKA_DEVICETYPE_RemoteCamera) {
    JexSharedVoidPtr camera;
    if (ZelkaDeviceGetRemoteCamera(&camera, &s->device) != nullptr) {
      auto* c = static_cast<ZelkaRemoteCamera*>(JexSharedVoidPtrGet(&camera));
      if (c != nullptr) ZelkaRemoteCameraGetControlCapabilities(c, &capabilities);
      JexSharedVoidPtrDestruct(&camera);
      any = capabilities.panTiltHasContinuousMove || capabilities.panTiltHasNudge ||
            capabilities.zooomHasContinuousMove || capabilities.zoomHasNudge ||
            capabilities.hasViscaSupport || capabilities.hasPresetSupport;
    }
  }
  // An application receives the full capabilities and can draw what it likes, while the tiles are
  // told only whether any control exists at all.
  if (s->isVirtual) {
    if (r->hooks.onCameraControl != nullptr)
      zelkaapi::CallApp(r->hooks.onCameraControl, &s->renderer, r->hookContext, s->token, &capabilities);
  } else {
    RendererHold hold(&r->participantsLock);
    JexConferenceTilesStream* scene = s->sceneStream;
    if (scene != nullptr) scene->vtable->setControlsAllowed(scene, any);
  }
  // The data is set before the callback because the callers load the callback first and the data
  // after it.
  s->cameraControlData = data;
  s->onCameraControl = callback;
}

bool ZelkaLocalRendererVirtualCameraControl(const JexSharedVoidPtr* stream,
                                            const JexVector<JexCameraCommand>* commands) {
  if (JexSharedVoidPtrGet(stream) == nullptr || commands == nullptr) return false;
  // The application repeats its own continuous moves.
  ZelkaLocalRendererCameraControlEvent_(stream, commands, false);
  return true;
}

// ---------------------------------------------------------------------------
// Camera-control repeat.

namespace {

constexpr JexTime kRepeatInterval = 100000000;  // 100 ms

// A manager shared by the streams' timers, or null when each stream is to build its own. It is
// borrowed and never freed here, and must outlive the timers built on it. Changing it does not
// move a timer that already exists.
std::atomic<JexTimerManager*> gRepeatManager{nullptr};

// One moving command is enough to make the whole list repeat. A relative move of 0 is a stop and
// does not count, so pan 0 with tilt 0 ends a movement, and an empty list does too.
bool IsContinuous(const JexVector<JexCameraCommand>* commands, bool fromTiles) {
  for (const JexCameraCommand* c = commands->begin; c != commands->end; ++c) {
    switch (c->type) {
      case JEX_CAMERACOMMANDTYPE_RelativePanTilt:
        if (c->relativePanTilt.pan != 0 || c->relativePanTilt.tilt != 0) return true;
        break;
      case JEX_CAMERACOMMANDTYPE_RelativeZoom:
        if (c->relativeZoom.zoom != 0) return true;
        break;
      // A nudge repeats only when it comes from the tiles, has a step count other than 0 and names
      // one of the three known axes.
      case JEX_CAMERACOMMANDTYPE_Nudge:
        if (fromTiles && c->nudge.steps != 0 &&
            (JexStringEqualCStr(&c->nudge.axis, "pan") ||
             JexStringEqualCStr(&c->nudge.axis, "tilt") ||
             JexStringEqualCStr(&c->nudge.axis, "zoom")))
          return true;
        break;
      default:
        break;
    }
  }
  return false;
}

// Under cameraLock: the timer of the stream, built on first use; false
// when it cannot be.
bool BuildRepeatTimer(ZelkaLocalRendererStream* s) {
  if (s->timerBuilt.load()) return true;
  JexTimerManager* manager = gRepeatManager.load();
  // Without a shared manager the stream makes its own, and each later failure in this function has
  // to take that manager down again.
  bool own = manager == nullptr;
  if (own) {
    manager = static_cast<JexTimerManager*>(
        JexAllocatorAllocate(s->allocator, sizeof(JexTimerManager)));
    if (manager == nullptr) return false;
    if (JexTimerManagerConstruct(manager, "ZelkaLocalRendererStreamTimer",
                                 JexThreadGetNormalPriority(), 1, s->allocator) == nullptr) {
      JexAllocatorDeallocate(s->allocator, manager, sizeof(JexTimerManager));
      return false;
    }
  }
  // The timer is given the stream's weak reference, so a pending repeat does not keep the stream
  // alive.
  if (JexTimerConstruct(&s->repeatTimer, &ZelkaLocalRendererStreamRepeatCameraControl_,
                        &s->head.weakSelf, manager) == nullptr) {
    if (own) {
      JexTimerManagerDestruct(manager);
      JexAllocatorDeallocate(s->allocator, manager, sizeof(JexTimerManager));
    }
    return false;
  }
  // The mark is stored last, because the destructor and the camera event take it as the sign that
  // the timer and both manager fields are valid.
  s->timerManager = manager;
  s->ownTimerManager = own;
  s->timerBuilt.store(true);
  return true;
}

// A strong reference taken on a thread that must not run the stream's
// destruction (the timer's, a window's): a last one goes to a clean-up
// thread.
void ReleaseAway(JexSharedVoidPtr* handle) {
  // An empty handle is just destructed. One that is not the last reference is dropped on the spot,
  // and only a last one is passed to the executor.
  if (JexSharedPtrIsNull(handle)) {
    JexSharedVoidPtrDestruct(handle);
  } else if (!JexSharedPtrReleaseUnlessLast(handle)) {
    ZelkaExecutorReleaseOnCleanUpThread(handle);
  }
}

}  // namespace

void ZelkaLocalRendererStreamSetTimerManager_(JexTimerManager* manager) {
  gRepeatManager.store(manager);
}

// Delivers camera commands at once and repeats them while they describe a movement. With pan 1 the
// callback runs now and then about every 100 ms, until a list such as pan 0 comes in and clears
// the stored commands.
void ZelkaLocalRendererCameraControlEvent_(const JexSharedVoidPtr* stream,
                                           const JexVector<JexCameraCommand>* commands,
                                           bool fromTiles) {
  auto* s = static_cast<ZelkaLocalRendererStream*>(JexSharedVoidPtrGet(stream));
  if (s == nullptr || commands == nullptr || !s->head.constructed) return;
  const bool continuous = IsContinuous(commands, fromTiles);
  JexVector<JexCameraCommand> repeat;
  JexVectorCameraCommandConstructDefault(&repeat, s->allocator);
  // Copied before the lock is taken, which keeps the time under it short. If the copy fails, the
  // commands are still delivered once but not repeated.
  bool repeating = continuous && JexVectorCameraCommandAssign(&repeat, commands) != nullptr;
  bool stop;
  {
    RendererHold hold(&s->cameraLock);
    // Read before the timer may be built below, since a timer made in this very call has not been
    // started and needs no stop.
    stop = s->timerBuilt.load();
    if (repeating && !BuildRepeatTimer(s)) {
      JEX_LOG_ERROR(ZelkaLocalRendererLogCategory_(), "Camera commands of %s cannot be repeated",
                    JexStringGetCStr(&s->label));
      repeating = false;
    }
    // An empty list swapped into the stream is what tells a callback already under way not to
    // start the timer again.
    if (!repeating) JexVectorCameraCommandClear(&repeat);
    // The swap moves the former commands into the local vector, so they are freed at the end of
    // the function and outside the lock.
    JexVectorCameraCommandSwap(&repeat, &s->repeatCommands);
  }
  // Outside the lock: the stop waits for a running callback, which takes it.
  if (stop) JexTimerStop(&s->repeatTimer);
  ZelkaLocalRendererStreamOnCameraControl callback = s->onCameraControl;
  if (callback != nullptr) callback(stream, s->cameraControlData, commands);
  // Started after the first delivery, so the first repeat follows one interval later and not at
  // the same time as the original.
  if (repeating) JexTimerStart(&s->repeatTimer, kRepeatInterval);
  JexVectorCameraCommandDestruct(&repeat);
}

// Runs once per start of the timer and starts it again itself, for as long as the stream has
// commands stored.
void ZelkaLocalRendererStreamRepeatCameraControl_(JexTimer* timer, void* data) {
  JexSharedVoidPtr self;
  if (JexSharedVoidPtrConstructFromWeakPtr(&self, static_cast<const JexWeakVoidPtr*>(data)) ==
      nullptr)
    return;
  auto* s = static_cast<ZelkaLocalRendererStream*>(JexSharedVoidPtrGet(&self));
  if (s == nullptr) {
    JexSharedVoidPtrDestruct(&self);
    return;  // the stream is going
  }
  JexVector<JexCameraCommand> commands;
  JexVectorCameraCommandConstructDefault(&commands, s->allocator);
  bool again;
  {
    RendererHold hold(&s->cameraLock);
    // The commands are copied so that the callback can run without the lock. An empty list, or a
    // failed copy, ends the repetition because the timer is then not started again.
    again = s->repeatCommands.begin != s->repeatCommands.end &&
            JexVectorCameraCommandAssign(&commands, &s->repeatCommands) != nullptr;
  }
  if (again) {
    ZelkaLocalRendererStreamOnCameraControl callback = s->onCameraControl;
    if (callback != nullptr) zelkaapi::CallApp(callback, &self, s->cameraControlData, &commands);
    // New commands meanwhile stopped the timer first (this start then
    // fails) or replaced these, and were delivered by their own call.
    JexTimerStart(timer, kRepeatInterval);
  }
  JexVectorCameraCommandDestruct(&commands);
  ReleaseAway(&self);
}

// The device a custom-layout view shows (a new reference); false when none.
bool ZelkaLocalRendererGetCustomLayoutDevice_(ZelkaLocalRenderer* r, JexSharedVoidPtr* device) {
  JexPropertyValue value;
  if (!ZelkaLocalRendererGetProperty(r, "customLayoutDevice", &value)) return false;
  // This pointer belongs to the property value, so the device is copied to the caller before the
  // value is destructed. On true the caller must destruct the device handle.
  const JexSharedVoidPtr* held = JexPropertyValueGetSharedVoidPtr(&value);
  const bool ok = held != nullptr && JexSharedVoidPtrGet(held) != nullptr &&
                  JexSharedVoidPtrConstructCopy(device, held) != nullptr;
  JexPropertyValueDestruct(&value);
  return ok;
}

// Takes the device out of the renderer without leaving a placeholder tile,
// and a remote camera's participant with it.
void ZelkaLocalRendererRemoveShownDevice_(ZelkaLocalRenderer* r, const JexSharedVoidPtr* renderer,
                                           const JexSharedVoidPtr* device) {
  const auto* d = static_cast<const ZelkaDevice*>(JexSharedVoidPtrGet(device));
  if (d == nullptr) return;
  bool placeholder = false;
  // The setting belongs to the tiles as a whole, so its present value is read under their lock and
  // put back at the end, after both the device and the participant are out.
  if (r->tiles != nullptr) {
    JexCriticalSectionEnter(&r->tiles->lock);
    placeholder = r->tiles->placeholderOnRemoval;
    JexCriticalSectionLeave(&r->tiles->lock);
    JexConferenceTilesSetPlaceholderOnStreamRemoval(r->tiles, false);
  }
  ZelkaDeviceRemoveFromLocalRenderer(d, renderer);
  if (d->type == ZELKA_DEVICETYPE_RemoteCamera) {
    JexSharedVoidPtr camera;
    if (ZelkaDeviceGetRemoteCamera(&camera, device) != nullptr) {
      auto* c = static_cast<ZelkaRemoteCamera*>(JexSharedVoidPtrGet(&camera));
      if (c != nullptr && c->participant.operations->getId != nullptr)
        ZelkaLocalRendererRemoveParticipant(
            r, c->participant.operations->getId(c->participant.participant.object));
      JexSharedVoidPtrDestruct(&camera);
    }
  }
  if (r->tiles != nullptr) JexConferenceTilesSetPlaceholderOnStreamRemoval(r->tiles, placeholder);
}

bool ZelkaLocalRendererSetCustomLayoutDevice_(ZelkaLocalRenderer* r, const JexSharedVoidPtr* device) {
  // Null and an empty handle both mean no device, and then the property is removed instead of
  // being stored empty.
  if (device == nullptr || JexSharedPtrIsNull(device)) {
    ZelkaLocalRendererRemoveProperty(r, "customLayoutDevice");
    return true;
  }
  JexPropertyValue value;
  if (JexPropertyValueConstructSharedVoidPtr(&value, device, true) == nullptr) return false;
  const bool ok = ZelkaLocalRendererSetProperty(r, "customLayoutDevice", &value);
  JexPropertyValueDestruct(&value);
  return ok;
}

// Exchanges the devices of two custom-layout renderers. Both must have a device set, otherwise
// nothing is touched and the result is false.
bool ZelkaLocalRendererSwapStreams(const JexSharedVoidPtr* a, const JexSharedVoidPtr* b) {
  auto* ra = static_cast<ZelkaLocalRenderer*>(JexSharedVoidPtrGet(a));
  auto* rb = static_cast<ZelkaLocalRenderer*>(JexSharedVoidPtrGet(b));
  if (ra == nullptr || rb == nullptr) return false;
  JexSharedVoidPtr da, db;
  // These references keep both devices alive while they are taken out of their renderers and their
  // properties are replaced.
  if (!ZelkaLocalRendererGetCustomLayoutDevice_(ra, &da)) return false;
  if (!ZelkaLocalRendererGetCustomLayoutDevice_(rb, &db)) {
    JexSharedVoidPtrDestruct(&da);
    return false;
  }
  const auto* deviceA = static_cast<const ZelkaDevice*>(JexSharedVoidPtrGet(&da));
  const auto* deviceB = static_cast<const ZelkaDevice*>(JexSharedVoidPtrGet(&db));
  JEX_LOG_INFO(ZelkaLocalRendererLogCategory_(),
               "Add device %s to renderer %s and device %s to renderer %s",
               ZelkaApiTextResult_(ZelkaDeviceGetId(deviceB)), JexStringGetCStr(&ra->id),
               ZelkaApiTextResult_(ZelkaDeviceGetId(deviceA)), JexStringGetCStr(&rb->id));
  // Each device is added to its new renderer before it is removed from the old one, so it does not
  // go without a renderer in between. Nothing is removed unless both were added.
  bool ok = ZelkaDeviceAddToLocalRenderer(deviceB, a, 1) && ZelkaDeviceAddToLocalRenderer(deviceA, b, 1);
  if (ok) {
    ZelkaLocalRendererRemoveShownDevice_(ra, a, &da);
    ZelkaLocalRendererRemoveShownDevice_(rb, b, &db);
    // The properties are crossed over last, so that a later swap finds the devices now shown: the
    // first renderer records the second one's device and the reverse.
    ok = ZelkaLocalRendererSetCustomLayoutDevice_(ra, &db) &&
         ZelkaLocalRendererSetCustomLayoutDevice_(rb, &da);
  }
  JexSharedVoidPtrDestruct(&da);
  JexSharedVoidPtrDestruct(&db);
  return ok;
}

namespace {

// What a video source calls on its streams (devices/zelkarendererstreams.h).
const ZelkaRendererStreamOps kLocalRendererStreamOps = {
    .getName = &ZelkaLocalRendererGetName,
    .get = &ZelkaLocalRendererGet,
    .streamConstruct = &ZelkaLocalRendererStreamConstruct,
    .addStream = &ZelkaLocalRendererAddStream,
    .removeStream = &ZelkaLocalRendererRemoveStream,
    .streamStop = &ZelkaLocalRendererStreamStop,
    .streamDeliverFrame = &ZelkaLocalRendererStreamDeliverFrame,
    .streamsGetBestFormat = &ZelkaLocalRendererStreamsGetBestFormat,
    .streamSetStaticPosition = &ZelkaLocalRendererStreamSetStaticPosition,
    .setStreamPosition = &ZelkaLocalRendererSetStreamPosition,
    .streamSetCameraControl = &ZelkaLocalRendererStreamSetCameraControl,
    .streamIsOfRenderer = &ZelkaLocalRendererStreamIsOfRenderer,
    .streamGetLabel = &ZelkaLocalRendererStreamGetLabel,
    .sinkStream = &ZelkaLocalRendererSinkStream_,
    .placeSourceStream = &ZelkaLocalRendererPlaceSourceStream_,
    .appendSinkStats = &ZelkaLocalRendererAppendSinkStats_,
};

}  // namespace

// Set while the program's statics are made, so that a source finds the
// table from its first call on. Every program that links the API asks for
// it by name (CMakeLists.txt), so that it is linked even where nothing
// else of this source is.
extern "C" const bool ZelkaRendererStreamOpsFilled_;
// The comma expression calls the setter for its effect and yields true. The extern declaration
// above is needed because a const at this scope would otherwise not be visible to the linker by
// name.
const bool ZelkaRendererStreamOpsFilled_ =
    (ZelkaRendererStreamSetOps_(&kLocalRendererStreamOps), true);
