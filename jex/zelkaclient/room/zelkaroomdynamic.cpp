// The room's source limits, the texts room creation fills in late, and the
// dynamic sources: which remote camera each generation (slot of the
// dynamic renderer) shows, chosen from the engine's selected participants.
#include <new>

#include "jex/client/jexclientroom_impl.h"
#include "jex/client/jexconstraint.h"
#include "jex/client/jexremoteparticipant.h"
#include "jex/client/jexresourcemanager.h"
#include "jex/os/jexloghash.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/renderers/zelkalocalrenderer.h"
#include "jex/zelkaclient/room/zelkaparticipant.h"
#include "jex/zelkaclient/core/zelkarecord_impl.h"
#include "jex/zelkaclient/devices/zelkaremotecamera.h"
#include "jex/zelkaclient/devices/zelkaremotewindowshare.h"

#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/room/zelkaroom_impl.h"
#include "jex/zelkaclient/core/zelkaapi.h"

namespace {

// A null text would be undefined behaviour under %s in the log calls, so a room without an id logs
// an empty string.
const char* DynamicIdText(ZelkaRoomImpl* room) {
  return room->id.text != nullptr ? room->id.text : "";
}

// The member pointer picks which string of the room is written, so the token and the id share one
// path: promote nothing, take the state lock, copy the text in. A null text is stored as an empty
// string. False means the handle gave no room or the copy failed.
bool Replace(const JexSharedVoidPtr* handle, JexString ZelkaRoomImpl::*field, const char* text) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  ZelkaRoomStateLock lock(room);
  return JexStringAssignCStr(&(room->*field), text != nullptr ? text : "") != nullptr;
}

}  // namespace

// True says that the count was taken, not that the engine has heard it: with video off for low
// bandwidth it is only kept in the room.
bool ZelkaRoomSetMaxAudioSources(const JexSharedVoidPtr* handle, uint32_t count) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
               "Set max audio sources, room : %p, room id : %s, count : %d", (void*)room,
               DynamicIdText(room), (int)count);
  // Stored before the bandwidth state is looked at, so the early return below cannot lose the
  // count.
  room->maxAudioSources.store(count);
  // While video is off for low bandwidth the low count holds; the end of
  // it applies this one.
  if (room->lowBandwidthState.load() == ZELKA_ROOMLOWBANDWIDTH_VideoOff) return true;
  return JexRoomSetMaxAudioSources(&room->jexRoom, count);
}

bool ZelkaRoomSetCreateToken_(const JexSharedVoidPtr* room, const char* text) {
  return Replace(room, &ZelkaRoomImpl::createToken, text);
}

bool ZelkaRoomSetId_(const JexSharedVoidPtr* room, const char* text) {
  return Replace(room, &ZelkaRoomImpl::id, text);
}

// ---------------------------------------------------------------------------
// Dynamic sources

// Everything under the generation lock (third in the room's lock order).
struct ZelkaRoomGenerations {
  // Guards the fields below. Size requests to cameras and calls into the renderer are made after
  // it is left, on strong copies taken while it was held.
  JexCriticalSection lock;
  JexVector<JexSharedPtr> selected;      // participant handles by selection position (some empty)
  // Index i of participants, cameras and generations speaks of the same slot.
  // ZelkaRoomUpdateDynamicSources_ changes the three within one hold of the lock, and readers rely
  // on that pairing.
  JexVector<JexSharedPtr> participants;  // one per generation, from the last choice
  JexVector<JexSharedPtr> cameras;       // camera device handles, one per generation
  JexVector<ZelkaParticipantGenerationStats> sources;      // every camera and share of the selected
  JexVector<ZelkaParticipantGenerationStats> generations;  // one per generation
  // Weak, so the room does not keep the renderer alive; each use promotes it first and lets the
  // strong handle go afterwards.
  JexWeakVoidPtr renderer;  // the dynamic local renderer (its handle's object: ZelkaLocalRenderer)
  // Says that a renderer was set, not that it still exists. PromoteRenderer tests both.
  bool hasRenderer;
};

namespace {

using GenerationVector = jexcontainers::Vector<zelkarecord::ElementOps<
    ZelkaParticipantGenerationStats, &ZelkaParticipantGenerationStatsConstructCopy,
    &ZelkaParticipantGenerationStatsAssign, &ZelkaParticipantGenerationStatsDestruct>>;

// Holds the generation lock for a scope, so the early returns inside such scopes leave it too.
struct GenerationHold {
  explicit GenerationHold(ZelkaRoomGenerations* g) : g(g) { JexCriticalSectionEnter(&g->lock); }
  ~GenerationHold() { JexCriticalSectionLeave(&g->lock); }
  ZelkaRoomGenerations* g;
};

// The camera object of a camera device handle, for the scope.
struct CameraOf {
  // A null or empty device handle leaves camera null, and so does a device that yields no remote
  // camera. Users therefore test camera before touching it.
  explicit CameraOf(const JexSharedPtr* device) {
    if (device != nullptr && device->object != nullptr &&
        ZelkaDeviceGetRemoteCamera(&object, device) != nullptr)
      camera = static_cast<ZelkaRemoteCamera*>(JexSharedVoidPtrGet(&object));
  }
  // The strong reference exists only when the getter succeeded, and camera is what records that.
  ~CameraOf() {
    if (camera != nullptr) JexSharedVoidPtrDestruct(&object);
  }
  JexSharedVoidPtr object{};
  ZelkaRemoteCamera* camera = nullptr;
};

// Covers both a missing string and a string without text, so the result can go straight into a log
// format.
const char* TextOf(const JexString* s) { return s != nullptr && s->text != nullptr ? s->text : ""; }

// A record of a participant's camera or share.
bool AddRecord(JexVector<ZelkaParticipantGenerationStats>* list, const char* participantName,
               const char* participantId, const JexString* name, const JexString* id,
               JexAllocator* allocator) {
  // The record is built in a local and copied into the list at the end of the chain. The first
  // text that cannot be assigned stops the chain, so a half-filled record is never listed, and the
  // local one is destructed either way.
  ZelkaParticipantGenerationStats r;
  if (ZelkaParticipantGenerationStatsConstructDefault(&r, allocator) == nullptr) return false;
  const bool ok = JexStringAssignCStr(&r.name, participantName) != nullptr &&
                  JexStringAssignCStr(&r.id, participantId) != nullptr &&
                  JexStringAssign(&r.cameraName, name) != nullptr &&
                  JexStringAssign(&r.cameraId, id) != nullptr && GenerationVector::PushBack(list, &r);
  ZelkaParticipantGenerationStatsDestruct(&r);
  return ok;
}

// The dynamic renderer, promoted; false when none or gone.
bool PromoteRenderer(ZelkaRoomImpl* room, JexSharedVoidPtr* out) {
  // On true the caller owns the handle in out and must destruct it; on false there is nothing to
  // let go.
  ZelkaRoomGenerations* g = room->generations;
  GenerationHold hold(g);
  // The flag is tested first, so no promotion is tried for a room that has no renderer set.
  return g->hasRenderer && JexSharedVoidPtrConstructFromWeakPtr(out, &g->renderer) != nullptr;
}

// Unlike a camera's device handle, which CameraOf has to unwrap, a renderer handle points directly
// at its object.
ZelkaLocalRenderer* RendererOf(const JexSharedVoidPtr* handle) {
  return static_cast<ZelkaLocalRenderer*>(JexSharedVoidPtrGet(handle));
}

// The renderer's requests reach the room through these (object: the room's
// record; it is alive while the renderer holds the promoted handle).
ZelkaRoomImpl* RoomOf(void* o) { return static_cast<ZelkaRoomImpl*>(o); }

// Turns the bare record back into a handle, which the room functions take. It fails once the last
// strong handle is gone, and the operations below then do nothing.
bool SelfOf(ZelkaRoomImpl* room, JexSharedVoidPtr* out) {
  return JexSharedVoidPtrConstructFromWeakPtr(out, &room->self) != nullptr;
}

// Lambdas without captures, so each converts to a plain function pointer and the room arrives as
// the first argument. The table has static storage, because the renderer is given its address in
// ZelkaRoomSetDynamicLocalRenderer. Each operation holds a promoted handle for its whole length,
// so the room cannot end in the middle of one.
const ZelkaLocalRendererDynamicRoomOps kRendererOperations = {
    .hideSlot =
        [](void* o, uint32_t slot) {
          JexSharedVoidPtr self;
          if (!SelfOf(RoomOf(o), &self)) return;
          ZelkaRoomHideSelected_(&self, slot);
          JexSharedVoidPtrDestruct(&self);
        },
    .showSlot =
        [](void* o, uint32_t slot, uint32_t width, uint32_t height, int64_t frameInterval) {
          JexSharedVoidPtr self;
          if (!SelfOf(RoomOf(o), &self)) return;
          JexVideoSinkConstraints sink;
          // This request goes past the room's own functions to the engine's resource manager.
          // Without an engine room or a manager it is dropped.
          JexRoomImpl* framework = JexRoomImplOf(&RoomOf(o)->jexRoom);
          JexResourceManager* manager = framework != nullptr ? framework->resourceManager : nullptr;
          if (manager != nullptr &&
              ZelkaRoomBuildSlotSinkRequest(&sink, width, height, frameInterval, slot, manager,
                                            RoomOf(o)->allocator)) {
            JexResourceManagerUpdateVideoSinkConstraints(manager, &sink);
            // Destructed only in this branch, since a request that could not be built leaves
            // nothing to destruct.
            JexVideoSinkConstraintsDestruct(&sink);
          }
          JexSharedVoidPtrDestruct(&self);
        },
    .showSelected =
        [](void* o, uint32_t slot) {
          JexSharedVoidPtr self;
          if (!SelfOf(RoomOf(o), &self)) return;
          ZelkaRoomShowSelected_(&self, slot, nullptr);
          JexSharedVoidPtrDestruct(&self);
        },
    .updateGenerationStats =
        [](void* o, uint32_t slot, bool show) {
          JexSharedVoidPtr self;
          if (!SelfOf(RoomOf(o), &self)) return;
          ZelkaRoomUpdateGenerationStats_(&self, slot, show);
          JexSharedVoidPtrDestruct(&self);
        },
    .refreshResources =
        [](void* o) {
          JexSharedVoidPtr self;
          if (!SelfOf(RoomOf(o), &self)) return;
          ZelkaRoomRecomputeResources_(&self);
          JexSharedVoidPtrDestruct(&self);
        },
};

}  // namespace

// Allocates and fills the record that the dynamic source functions work on. False leaves
// room->generations untouched and nothing allocated.
bool ZelkaRoomGenerationsConstruct_(ZelkaRoomImpl* room) {
  void* memory = JexAllocatorAllocate(room->allocator, sizeof(ZelkaRoomGenerations));
  if (memory == nullptr) return false;
  // The empty braces zero the members, so hasRenderer starts out false.
  auto* g = new (memory) ZelkaRoomGenerations{};
  if (JexCriticalSectionConstruct(&g->lock) == nullptr) {
    // Placement new needs its destructor called by hand before the memory goes back to the
    // allocator.
    g->~ZelkaRoomGenerations();
    JexAllocatorDeallocate(room->allocator, memory, sizeof(ZelkaRoomGenerations));
    return false;
  }
  JexVectorSharedVoidPtrConstructDefault(&g->selected, room->allocator);
  JexVectorSharedVoidPtrConstructDefault(&g->participants, room->allocator);
  JexVectorSharedVoidPtrConstructDefault(&g->cameras, room->allocator);
  GenerationVector::ConstructDefault(&g->sources, room->allocator);
  GenerationVector::ConstructDefault(&g->generations, room->allocator);
  JexWeakVoidPtrConstructDefault(&g->renderer);
  // Published last, once the lock, the vectors and the weak pointer are constructed. Many
  // functions here take a null generations as a room without dynamic sources.
  room->generations = g;
  // ZelkaRoomUpdateMaxRemoteSources_ compares against this value, so a first result of 0 counts as
  // no change and the renderer is not written.
  room->maxRemoteSources.store(0);
  return true;
}

// Undoes the construction in reverse order. A room whose construction failed or that was already
// destructed has a null pointer here and is left alone.
void ZelkaRoomGenerationsDestruct_(ZelkaRoomImpl* room) {
  ZelkaRoomGenerations* g = room->generations;
  if (g == nullptr) return;
  JexWeakVoidPtrDestruct(&g->renderer);
  GenerationVector::Destruct(&g->generations);
  GenerationVector::Destruct(&g->sources);
  JexVectorSharedVoidPtrDestruct(&g->cameras);
  JexVectorSharedVoidPtrDestruct(&g->participants);
  JexVectorSharedVoidPtrDestruct(&g->selected);
  JexCriticalSectionDestruct(&g->lock);
  g->~ZelkaRoomGenerations();
  JexAllocatorDeallocate(room->allocator, g, sizeof(ZelkaRoomGenerations));
  // Cleared so that a second call, or a later check for null, finds no record.
  room->generations = nullptr;
}

// Chooses anew which remote camera each generation shows. It copies the selection, asks the
// previous cameras for nothing, gathers the sources, picks cameras, swaps the result in, then
// tells cameras, engine, application and renderer. The lock is held only in short scopes between
// these steps. A nonzero force has the application and the renderer told even when the picked
// participants are the same.
void ZelkaRoomUpdateDynamicSources_(const JexSharedVoidPtr* handle, int32_t force) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || room->generations == nullptr) return;
  ZelkaRoomGenerations* g = room->generations;
  const int32_t dynamicSources = ZelkaRoomGetNumDynamicSources_(handle);
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
               "Update dynamic sources, maxVideoSourcesConstrained : %d, "
               "currentStaticVideoStreams : %d, numDynamicSources : %d, maxVideoSources : %d",
               (int)room->maxVideoSourcesConstrained.load(), (int)room->staticVideoStreams.load(),
               (int)dynamicSources, (int)room->maxVideoSources.load());
  // These and chosenIds are freed by hand near the end. There is no return in between, and one
  // added there would have to free them too.
  JexVector<JexSharedPtr> selected, participants, cameras, previousCameras;
  JexVector<JexString> chosenIds;
  JexVectorSharedVoidPtrConstructDefault(&selected, room->allocator);
  JexVectorSharedVoidPtrConstructDefault(&participants, room->allocator);
  JexVectorSharedVoidPtrConstructDefault(&cameras, room->allocator);
  JexVectorSharedVoidPtrConstructDefault(&previousCameras, room->allocator);
  JexVectorStringConstructDefault(&chosenIds, room->allocator);
  bool changed = false;
  JexSizeT sourceCount = 0;
  {
    GenerationHold hold(g);
    // Strong copies, so participants and cameras that leave the room's lists meanwhile stay alive
    // for the walks below.
    JexVectorSharedVoidPtrAssign(&selected, &g->selected);
    JexVectorSharedVoidPtrAssign(&previousCameras, &g->cameras);
    // Until the new list is swapped in below, ZelkaRoomGetGenerations_ hands out an empty source
    // list.
    GenerationVector::Clear(&g->sources);
  }
  // The participants' devices are read outside the generation lock (their
  // own locks come after it in no order of ours); the cameras of the last
  // choice are asked for nothing.
  for (JexSharedPtr* d = previousCameras.begin; d != previousCameras.end; ++d) {
    CameraOf c(d);
    // A camera that is picked again hears zeros here and its slot's size later on.
    if (c.camera != nullptr) ZelkaRemoteCameraUpdateShowParams_(c.camera, 0, 0, 0, 0);
  }
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Size of selectedParticipants : %ld",
               (long)(selected.end - selected.begin));
  JexVector<ZelkaParticipantGenerationStats> sources;
  GenerationVector::ConstructDefault(&sources, room->allocator);
  JexVector<JexSharedPtr> devices;
  JexVectorSharedVoidPtrConstructDefault(&devices, room->allocator);
  for (JexSharedPtr* p = selected.begin; p != selected.end; ++p) {
    // Selection positions can be empty; they are passed over but still count in n.
    if (p->object == nullptr) continue;
    // The position in the selection, not the number picked so far. With 2 dynamic sources and a
    // selection of A, empty, C, the participant C has n = 2 and gets no generation, although only
    // one camera may have been picked.
    const int64_t n = p - selected.begin;
    const char* name = ZelkaParticipantGetName(p);
    const char* scipId = ZelkaParticipantGetScipId(p);
    // One vector serves both the cameras and the window shares of a participant, so it is emptied
    // before each fill.
    JexVectorSharedVoidPtrClear(&devices);
    ZelkaParticipantGetRemoteCameras_(p, &devices);
    JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Participant name : %s, numCameras : %lu", name,
                 (unsigned long)(devices.end - devices.begin));
    bool picked = false;
    for (JexSharedPtr* d = devices.begin; d != devices.end; ++d) {
      CameraOf c(d);
      if (c.camera == nullptr) continue;
      // Recorded before the choice, so sources also lists cameras that are not picked and those of
      // participants beyond the dynamic limit.
      AddRecord(&sources, name, scipId, &c.camera->name, &c.camera->id, room->allocator);
      // At most one camera per participant: the first in the required show state, and only for
      // positions below the limit. With 3 dynamic sources and 5 selected, positions 0 to 2 can
      // give a camera, while 3 and 4 only add records.
      if (!picked && n < dynamicSources && ZelkaRemoteCameraGetShowState_(c.camera) == 2) {
        // Pushed together because the code below reads camera i and participant i as a pair.
        picked = JexVectorSharedVoidPtrPushBack(&cameras, d) &&
                 JexVectorSharedVoidPtrPushBack(&participants, p) &&
                 JexVectorStringPushBack(&chosenIds, &c.camera->id);
      }
    }
    JexVectorSharedVoidPtrClear(&devices);
    ZelkaParticipantGetRemoteWindowShares_(p, &devices);
    // Window shares are recorded and so raise sourceCount, but they never take a generation.
    for (JexSharedPtr* d = devices.begin; d != devices.end; ++d) {
      JexSharedVoidPtr share;
      if (ZelkaDeviceGetRemoteWindowShare(&share, d) == nullptr) continue;
      auto* w = static_cast<ZelkaRemoteWindowShare*>(JexSharedVoidPtrGet(&share));
      AddRecord(&sources, name, scipId, &w->name, &w->id, room->allocator);
      JexSharedVoidPtrDestruct(&share);
    }
  }
  JexVectorSharedVoidPtrDestruct(&devices);
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Size of dynamicSelectedCameras : %ld",
               (long)(cameras.end - cameras.begin));
  // The generations take the picked pairs; each camera hears its
  // generation's granted size.
  struct Ask {
    // A slot's size copied out under the lock, so that the camera can be told after the lock is
    // left.
    uint64_t width, height, pixelRate;
    uint32_t frameRate;
  };
  // The number of generations follows the cameras found, which may be fewer than the dynamic
  // limit.
  const JexSizeT picked = (JexSizeT)(cameras.end - cameras.begin);
  // Null both when nothing was picked and when memory runs out. The cameras then hear no sizes,
  // and the rest of the update goes on.
  Ask* asks = picked != 0 ? static_cast<Ask*>(JexAllocatorAllocate(room->allocator,
                                                                   sizeof(Ask) * picked))
                          : nullptr;
  {
    GenerationHold hold(g);
    GenerationVector::Swap(&g->sources, &sources);
    sourceCount = (JexSizeT)(g->sources.end - g->sources.begin);
    ZelkaParticipantGenerationStats empty;
    ZelkaParticipantGenerationStatsConstructDefault(&empty, room->allocator);
    // The loop below renews names and ids but leaves width, height, pixelRate and frameInterval
    // alone. Those belong to the slot, as ZelkaRoomStoreGeneration_ wrote them, so a camera new to
    // a slot takes over the size granted there.
    GenerationVector::Resize(&g->generations, picked, &empty);
    ZelkaParticipantGenerationStatsDestruct(&empty);
    for (JexSizeT i = 0; i < picked && i < (JexSizeT)(g->generations.end - g->generations.begin);
         ++i) {
      // The loop's second bound keeps this inside the vector should the resize fail to grow it.
      ZelkaParticipantGenerationStats* r = g->generations.begin + i;
      CameraOf c(cameras.begin + i);
      JexStringAssignCStr(&r->name, ZelkaParticipantGetName(participants.begin + i));
      // This is a different id from the one in the sources list, whose records carry the result of
      // ZelkaParticipantGetScipId, so the two lists should not be matched by id.
      JexStringAssignCStr(&r->id, ZelkaParticipantGetId(participants.begin + i));
      if (c.camera != nullptr) {
        JexStringAssign(&r->cameraName, &c.camera->name);
        JexStringAssign(&r->cameraId, &c.camera->id);
      }
      if (asks != nullptr) {
        asks[i] = {r->width, r->height, r->pixelRate,
                   ZelkaRoomFrameRateFromInterval_((int64_t)r->frameInterval)};
      }
    }
    // The participants still held here are those of the choice before, which makes this the last
    // moment to compare.
    const JexSizeT before = (JexSizeT)(g->participants.end - g->participants.begin);
    changed = before != picked;
    // Compared by position and by object: A, B becoming B, A is a change, while another camera of
    // the same participant in the same slot is not. The loop runs only when the counts agree, so
    // both indexes stay in range.
    for (JexSizeT i = 0; !changed && i < picked; ++i)
      changed = g->participants.begin[i].object != participants.begin[i].object;
    // The swap leaves the former handles in the locals. They are released at the end of the
    // function, so a last reference is not dropped under the lock.
    JexVectorSharedVoidPtrSwap(&g->participants, &participants);
    JexVectorSharedVoidPtrSwap(&g->cameras, &cameras);
  }
  // Outside the lock: the picked cameras hear their sizes (g->cameras is
  // copied again so that a concurrent choice cannot free them under us).
  {
    JexVector<JexSharedPtr> now;
    JexVectorSharedVoidPtrConstructDefault(&now, room->allocator);
    {
      GenerationHold hold(g);
      JexVectorSharedVoidPtrAssign(&now, &g->cameras);
    }
    // Another choice may have replaced the cameras since the swap, so now can be shorter than
    // picked.
    for (JexSizeT i = 0; asks != nullptr && i < picked && i < (JexSizeT)(now.end - now.begin);
         ++i) {
      CameraOf c(now.begin + i);
      if (c.camera != nullptr)
        ZelkaRemoteCameraUpdateShowParams_(c.camera, (uint32_t)asks[i].width,
                                           (uint32_t)asks[i].height, asks[i].frameRate,
                                           asks[i].pixelRate);
    }
    JexVectorSharedVoidPtrDestruct(&now);
  }
  // The size given back must equal the size allocated, so it is worked out from the same picked.
  if (asks != nullptr) JexAllocatorDeallocate(room->allocator, asks, sizeof(Ask) * picked);
  // The engine: how many sources, and which cameras.
  const int32_t limit = room->maxVideoSources.load();
  // The engine is told the smaller of the limit and the number of sources, with a negative limit
  // taken as 0. For 5 sources, a limit of 8 gives 5, a limit of 3 gives 3 and a limit of -1 gives
  // 0.
  JexRoomSetDynamicSourceCount(
      &room->jexRoom,
      (uint32_t)(limit < 0 ? 0 : (JexSizeT)limit < sourceCount ? (JexSizeT)limit : sourceCount));
  // Sent even when empty, so the engine does not go on with the ids of an earlier choice.
  JexRoomSetDynamicSources(&room->jexRoom, &chosenIds);
  JexVectorStringDestruct(&chosenIds);
  if (force != 0 || changed) {
    ZelkaRoomOnDynamicParticipantChanged dynamicChanged = nullptr;
    // Does not wait: while another thread holds the listener lock, the application's call is
    // skipped for this update and the renderer is still told. The function pointer is copied out
    // so that the application runs without this lock held.
    if (JexCriticalSectionTryEnter(&room->listenerLock)) {
      dynamicChanged = room->participantListener.dynamicChanged;
      JexCriticalSectionLeave(&room->listenerLock);
    }
    if (dynamicChanged != nullptr)
      zelkaapi::CallApp(dynamicChanged, handle, selected.begin, (int32_t)(selected.end - selected.begin));
    JexSharedVoidPtr renderer;
    if (PromoteRenderer(room, &renderer)) {
      // Copied from the record because the local participants vector holds the former choice since
      // the swap.
      JexVector<JexSharedPtr> now;
      JexVectorSharedVoidPtrConstructDefault(&now, room->allocator);
      {
        GenerationHold hold(g);
        JexVectorSharedVoidPtrAssign(&now, &g->participants);
      }
      // The renderer gets the picked participants along with the length of the whole selection,
      // empty positions included. The application above got the whole selection instead.
      ZelkaLocalRendererSelectedParticipantsChanged(RendererOf(&renderer), now.begin,
                                                    (JexSizeT)(now.end - now.begin),
                                                    (uint32_t)(selected.end - selected.begin));
      JexVectorSharedVoidPtrDestruct(&now);
      JexSharedVoidPtrDestruct(&renderer);
    }
  }
  GenerationVector::Destruct(&sources);  // the records of the choice before
  JexVectorSharedVoidPtrDestruct(&previousCameras);
  JexVectorSharedVoidPtrDestruct(&cameras);
  JexVectorSharedVoidPtrDestruct(&participants);
  JexVectorSharedVoidPtrDestruct(&selected);
  // Done on each update, changed or not, after the locals are released and outside the generation
  // lock.
  ZelkaRoomRecomputeResources_(handle);
}

// Works out how many remote videos may show: the smallest of the constrained count, the
// application's limit and the endpoint's number. Constrained 6, limit 8 and endpoint 4 give 4. If
// the endpoint is gone, the first two decide.
bool ZelkaRoomUpdateMaxRemoteSources_(const JexSharedVoidPtr* handle) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  int32_t constrained = room->maxVideoSourcesConstrained.load();
  int32_t limit = room->maxVideoSources.load();
  int32_t c = constrained < limit ? constrained : limit;
  {
    JexSharedVoidPtr endpoint;
    if (JexSharedVoidPtrConstructFromWeakPtr(&endpoint, &room->endpoint) != nullptr) {
      ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint, "ZelkaRoom");
      // The endpoint's number of remote participants to show.
      if (e != nullptr && e->remoteParticipants < (uint32_t)(c < 0 ? 0 : c))
        c = (int32_t)e->remoteParticipants;
      JexSharedVoidPtrDestruct(&endpoint);
    }
  }
  // Exchanged in one step, so the new value is kept whatever follows. An unchanged value ends the
  // call without touching the renderer.
  if (room->maxRemoteSources.exchange(c) == c) return true;
  if (room->lowBandwidthState.load() == ZELKA_ROOMLOWBANDWIDTH_VideoOff) return true;
  JexSharedVoidPtr renderer;
  if (PromoteRenderer(room, &renderer)) {
    RendererOf(&renderer)->maxRemoteVideos = (uint32_t)(c < 0 ? 0 : c);
    JexSharedVoidPtrDestruct(&renderer);
  }
  return true;
}

// Sets the limit and recomputes the renderer's maximum. The engine's source count follows at the
// next ZelkaRoomUpdateDynamicSources_, which reads the limit again.
bool ZelkaRoomSetMaxVideoSources(const JexSharedVoidPtr* handle, int32_t count) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  const int32_t old = room->maxVideoSources.exchange(count);
  JEX_LOG_DEBUG(ZelkaRoomGetLogCategory(), "maxVideoSources is changed from %d to %d", (int)old,
                (int)count);
  ZelkaRoomUpdateMaxRemoteSources_(handle);
  return true;
}

// Sets the dynamic renderer, or clears it when the handle is null or empty.
bool ZelkaRoomSetDynamicLocalRenderer(const JexSharedVoidPtr* handle,
                                      const JexSharedVoidPtr* renderer) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || room->generations == nullptr) return false;
  ZelkaRoomGenerations* g = room->generations;
  ZelkaLocalRenderer* r = renderer != nullptr ? RendererOf(renderer) : nullptr;
  if (r == nullptr) {
    JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Set dynamic local renderer for room %p %s to NULL",
                 (void*)room, DynamicIdText(room));
    JexSharedVoidPtr previous;
    // Promoted before the weak pointer is reset below; afterwards the former renderer could no
    // longer be reached to be told.
    const bool had = PromoteRenderer(room, &previous);
    {
      GenerationHold hold(g);
      JexWeakVoidPtrDestruct(&g->renderer);
      // Constructed again at once, because later code destructs this pointer without asking
      // whether a renderer is set.
      JexWeakVoidPtrConstructDefault(&g->renderer);
      g->hasRenderer = false;
    }
    if (had) {
      RendererOf(&previous)->maxRemoteVideos = 0;
      // With no room and no table the former renderer stops sending its requests here.
      ZelkaLocalRendererSetDynamicRoom(RendererOf(&previous), nullptr, nullptr);
      JexSharedVoidPtrDestruct(&previous);
    }
    return true;
  }
  // Read once, so the log lines and the decision below speak of the same state.
  const int32_t state = room->state.load();
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
               "Set dynamic local renderer for room %p %s to %s, state=%s", (void*)room,
               DynamicIdText(room), TextOf(&r->name), ZelkaRoomStateToString(state));
  {
    GenerationHold hold(g);
    // The old weak reference is let go before the new one is built in its place.
    JexWeakVoidPtrDestruct(&g->renderer);
    JexWeakVoidPtrConstructFromShared(&g->renderer, renderer);
    g->hasRenderer = true;
  }
  if (state == ZELKA_ROOMSTATE_MediaDisabling || state == ZELKA_ROOMSTATE_MediaDisabled ||
      state == ZELKA_ROOMSTATE_Exiting || state == ZELKA_ROOMSTATE_Exited) {
    JEX_LOG_WARNING(ZelkaRoomGetLogCategory(),
                    "Skipping SetRoomForDynamicStreams for room %p %s in state %s - renderer "
                    "dispatch target preserved",
                    (void*)room, DynamicIdText(room), ZelkaRoomStateToString(state));
  } else {
    // Not reached while media is going down or the room is exiting. The weak pointer is already
    // stored by then, so PromoteRenderer finds the renderer in those states too.
    ZelkaLocalRendererSetDynamicRoom(r, handle, &kRendererOperations);
  }
  // The renderer's own maximum becomes the room's limit, also when the registration above was
  // skipped. Clearing the renderer leaves the limit as it was.
  room->maxVideoSources.store((int32_t)r->maxRemoteVideos);
  return true;
}

// Places one generation in the dynamic renderer. False means no room, a generation outside the
// current limit, or no renderer to tell.
bool ZelkaRoomSetDynamicGenerationPosition(const JexSharedVoidPtr* handle, uint32_t generation,
                                           int32_t x, int32_t y, uint32_t width, uint32_t height,
                                           int64_t frameInterval) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  const int32_t dynamicSources = ZelkaRoomGetNumDynamicSources_(handle);
  // Widened to 64 bits so that the comparison stays signed. Compared as 32-bit values, a count of
  // -1 would turn into 4294967295 and let any smaller generation through. With a count of 3,
  // generations 0 to 2 pass.
  if ((int64_t)generation >= dynamicSources) {
    JEX_LOG_WARNING(ZelkaRoomGetLogCategory(),
                    "Room %p %s Generation is beyond the current limit of %d. Viewing %d static "
                    "sources.",
                    (void*)room, DynamicIdText(room), (int)dynamicSources,
                    (int)room->staticVideoStreams.load());
    return false;
  }
  JexSharedVoidPtr renderer;
  if (!PromoteRenderer(room, &renderer)) return false;
  ZelkaLocalRendererSetDynamicGenerationPosition(RendererOf(&renderer), generation, x, y, width,
                                                 height, frameInterval);
  JexSharedVoidPtrDestruct(&renderer);
  return true;
}

// Notes whether a slot is shown, for ZelkaRoomGetGenerations_ to hand out. The renderer calls it
// through its operation table. A slot out of range is logged and still answers true; false is kept
// for a missing room or record.
bool ZelkaRoomUpdateGenerationStats_(const JexSharedVoidPtr* handle, uint32_t generation,
                                     bool shown) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || room->generations == nullptr) return false;
  ZelkaRoomGenerations* g = room->generations;
  GenerationHold hold(g);
  const size_t size = (size_t)(g->generations.end - g->generations.begin);
  if (generation >= size) {
    JEX_LOG_WARNING(ZelkaRoomGetLogCategory(), "Unable to find generation id : %zu, vec size : %zu",
                    (size_t)generation, size);
  } else {
    g->generations.begin[generation].enabled = shown;
  }
  return true;
}

// Keeps the size granted to a slot and passes it to the camera now in it. Later choices read the
// stored values again for whichever camera takes the slot. Unlike ZelkaRoomUpdateGenerationStats_,
// an unknown generation answers false.
bool ZelkaRoomStoreGeneration_(const JexSharedVoidPtr* handle, uint32_t generation,
                               uint32_t width, uint32_t height, int64_t frameInterval,
                               uint64_t pixelRate) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || room->generations == nullptr) return false;
  ZelkaRoomGenerations* g = room->generations;
  // Starts empty, so a slot without a camera is recognised below.
  JexSharedPtr camera{};
  {
    GenerationHold hold(g);
    if (generation >= (size_t)(g->generations.end - g->generations.begin)) return false;
    ZelkaParticipantGenerationStats* r = g->generations.begin + generation;
    r->width = width;
    r->height = height;
    // The field is unsigned, so a negative interval would turn into a huge one; zero and below are
    // stored as 0.
    r->frameInterval = frameInterval > 0 ? (uint64_t)frameInterval : 0;
    r->pixelRate = pixelRate;
    // A strong copy, so the camera outlives the lock even if another choice replaces it before it
    // is told.
    if (generation < (size_t)(g->cameras.end - g->cameras.begin))
      JexSharedVoidPtrConstructCopy(&camera, g->cameras.begin + generation);
  }
  if (camera.object != nullptr) {
    CameraOf c(&camera);
    if (c.camera != nullptr)
      ZelkaRemoteCameraUpdateShowParams_(c.camera, width, height,
                                         ZelkaRoomFrameRateFromInterval_(frameInterval),
                                         pixelRate);
    JexSharedVoidPtrDestruct(&camera);
  }
  return true;
}

// The sources vector may be null when only the generations are wanted.
bool ZelkaRoomGetGenerations_(const JexSharedVoidPtr* handle,
                              JexVector<ZelkaParticipantGenerationStats>* generations,
                              JexVector<ZelkaParticipantGenerationStats>* sources) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || room->generations == nullptr || generations == nullptr) return false;
  GenerationHold hold(room->generations);
  // Both lists are copied within one hold, so they come from the same moment. If the second copy
  // fails the result is false, though generations has been filled.
  return GenerationVector::Assign(generations, &room->generations->generations) &&
         (sources == nullptr || GenerationVector::Assign(sources, &room->generations->sources));
}

// Applies the engine's change list to the selection, then chooses the dynamic cameras again. It
// works in two passes, looking participants up without the generation lock and storing them with
// it.
void ZelkaRoomOnSelectedParticipantsChanged_(const JexSharedVoidPtr* handle,
                                             const JexRoomGenerationDiff* diff, JexSizeT count,
                                             JexSizeT selectedCount) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || room->generations == nullptr) return;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
               "Received select participant change callback, room : %p, room id : %s", (void*)room,
               DynamicIdText(room));
  ZelkaRoomGenerations* g = room->generations;
  // The participants are found first (the participants lock comes before
  // the generation lock).
  JexVector<JexSharedPtr> found;
  JexVectorSharedVoidPtrConstructDefault(&found, room->allocator);
  // An empty handle, used both for entries without a participant and to fill new positions.
  JexSharedPtr none{};
  JexSizeT usable = 0;
  for (; usable < count; ++usable) {
    if (diff[usable].newIndex == -1) {
      // The placeholder keeps found[i] in step with diff[i], which the second pass relies on.
      JexVectorSharedVoidPtrPushBack(&found, &none);
      continue;
    }
    JexSharedVoidPtr p;
    if (!ZelkaRoomParticipantOf_(room, &diff[usable].participant, &p)) {
      const JexString* name = JexRemoteParticipantGetName(&diff[usable].participant);
      // The name goes into the log only as a hash.
      JexString hashed;
      JexStringConstructDefault(&hashed, JexMemoryGetAllocator());
      JexLogHashString(TextOf(name), &hashed);
      JEX_LOG_WARNING(ZelkaRoomGetLogCategory(), "Duplicate, room id : %s, participant name : %s",
                      DynamicIdText(room), TextOf(&hashed));
      JexStringDestruct(&hashed);
      // An entry that cannot be resolved ends the pass. The ones before it are still applied,
      // since usable stops at this index.
      break;
    }
    const bool kept = JexVectorSharedVoidPtrPushBack(&found, &p);
    JexSharedVoidPtrDestruct(&p);
    if (!kept) break;
  }
  {
    GenerationHold hold(g);
    // Positions past the new count are cut off: with 5 held and a count of 3, positions 3 and 4
    // go.
    if ((JexSizeT)(g->selected.end - g->selected.begin) > selectedCount)
      JexVectorSharedVoidPtrResize(&g->selected, selectedCount, &none);
    for (JexSizeT i = 0; i < usable && i < (JexSizeT)(found.end - found.begin); ++i) {
      const int32_t at = diff[i].newIndex;
      // Participants that left have a negative index. Their old position is not emptied here; it
      // holds until another entry takes it or the resize above cuts it off.
      if (at < 0 || found.begin[i].object == nullptr) continue;
      // An index outside the announced count would land past the end of the vector.
      if ((JexSizeT)at >= selectedCount) continue;
      // Grown only when there is something to store, with empty handles in the gaps. Going from 2
      // to 4 with an entry for position 3 leaves position 2 empty, which the walk in
      // ZelkaRoomUpdateDynamicSources_ passes over.
      if ((JexSizeT)(g->selected.end - g->selected.begin) < selectedCount &&
          !JexVectorSharedVoidPtrResize(&g->selected, selectedCount, &none))
        break;
      JexSharedVoidPtrAssign(g->selected.begin + at, found.begin + i);
      ZelkaParticipantSetSelectionOrder_(found.begin + i, at);
    }
  }
  JexVectorSharedVoidPtrDestruct(&found);
  // Called after the lock is left, as it takes the lock itself. With force at 0, the application
  // and the renderer hear of it only if the picked participants changed.
  ZelkaRoomUpdateDynamicSources_(handle, 0);
}

namespace {

// Every generation entry, shown or not, handed to the dynamic renderer.
void SetAllGenerations(const JexSharedVoidPtr* handle, bool show) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || room->generations == nullptr) return;
  JexSharedVoidPtr renderer;
  if (!PromoteRenderer(room, &renderer)) return;
  // Sized to the slot maximum, because the table function fills each of the slots whatever count
  // it returns.
  ZelkaLocalRendererDynamicEntry entries[ZELKA_LOCALRENDERER_MAX_REMOTE_SLOTS];
  const JexSizeT count =
      ZelkaRoomGenerationTable_(show, room->maxVideoSourcesConstrained.load(),
                                room->maxVideoSources.load(), entries);
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "%s all generations (%d), room id : %s",
               show ? "Show" : "Hide", (int)count, DynamicIdText(room));
  ZelkaLocalRendererSetRemoteSlots(RendererOf(&renderer), entries, count);
  JexSharedVoidPtrDestruct(&renderer);
}

}  // namespace

// Fills entries for the renderer's slots and returns how many of them to apply. The array must
// have room for ZELKA_LOCALRENDERER_MAX_REMOTE_SLOTS entries.
JexSizeT ZelkaRoomGenerationTable_(bool show, int32_t constrained, int32_t limit,
                                   ZelkaLocalRendererDynamicEntry* entries) {
  constexpr uint32_t kSlots = ZELKA_LOCALRENDERER_MAX_REMOTE_SLOTS;
  // Hiding covers each slot, since more may be showing than the present limits allow.
  int32_t count = kSlots;
  if (show) {
    count = constrained < limit ? constrained : limit;
    // Kept between 0 and the slot maximum: constrained -1 with limit 9 gives 0, so nothing is
    // shown.
    count = count < 0 ? 0 : count > (int32_t)kSlots ? (int32_t)kSlots : count;
  }
  for (uint32_t k = 0; k < kSlots; ++k) entries[k] = {k, show, false, 0, 0};
  return (JexSizeT)count;
}

void ZelkaRoomShowAllGenerations_(const JexSharedVoidPtr* room) { SetAllGenerations(room, true); }

void ZelkaRoomHideAllGenerations_(const JexSharedVoidPtr* room) { SetAllGenerations(room, false); }

// Gives the renderers in the room's device list one maximum, capped by the endpoint's number. A
// count of 9 with an endpoint number of 4 gives 4. The room's own limits are not consulted here.
void ZelkaRoomApplyRemoteVideos_(const JexSharedVoidPtr* handle, uint32_t count) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return;
  JexSharedVoidPtr endpoint;
  if (JexSharedVoidPtrConstructFromWeakPtr(&endpoint, &room->endpoint) != nullptr) {
    ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint, "ZelkaRoom");
    if (e != nullptr && e->remoteParticipants < count) count = e->remoteParticipants;
    JexSharedVoidPtrDestruct(&endpoint);
  }
  JexVector<JexSharedPtr> renderers;
  JexVectorSharedVoidPtrConstructDefault(&renderers, room->allocator);
  // The walk runs over copied handles, so a renderer removed meanwhile stays alive until the
  // copies are destructed.
  ZelkaRoomCopyLocalDevices_(room, ZELKA_ROOMDEVICE_Renderer, &renderers);
  for (JexSharedPtr* r = renderers.begin; r != renderers.end; ++r) {
    if (ZelkaLocalRenderer* renderer = RendererOf(r)) renderer->maxRemoteVideos = count;
  }
  JexVectorSharedVoidPtrDestruct(&renderers);
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Remote videos %u for the renderers, room id : %s", count,
               DynamicIdText(room));
}

void ZelkaRoomLowBwRemoteSources_(const JexSharedVoidPtr* handle, uint32_t count) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return;
  // Stored whether or not the monitor is built, so the count is not lost; the monitor itself is
  // told only once it exists.
  room->lowBandwidthRemoteSources.store(count);
  if (room->lowBwMonitorBuilt) ZelkaRoomLowBwMonitorRemoteSources(&room->lowBwMonitor, count);
}

// Adds a participant to the dynamic renderer when its media starts and removes it when its media
// ends.
void ZelkaRoomOnParticipantMedia_(const JexSharedVoidPtr* handle, const JexSharedPtr* framework,
                                  bool enabled) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  JexSharedVoidPtr participant;
  if (room == nullptr || framework == nullptr ||
      !ZelkaRoomParticipantOf_(room, framework, &participant)) {
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(),
                  "Failed to construct room/participant from handle or get impl");
    // No participant was promoted on this path, so there is nothing to destruct.
    return;
  }
  {
    JexString hashed;
    JexStringConstructDefault(&hashed, JexMemoryGetAllocator());
    JexLogHashString(ZelkaParticipantGetName(&participant), &hashed);
    JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
                 enabled ? "Received enabled media callback for participant, id : %s, name : %s"
                         : "Received media disabled callback for participant, id : %s, name : %s",
                 ZelkaParticipantGetId(&participant), TextOf(&hashed));
    JexStringDestruct(&hashed);
  }
  JexSharedVoidPtr renderer;
  if (room->generations != nullptr && PromoteRenderer(room, &renderer)) {
    // Removal goes ahead in the lobby too, while adding is held back there. A participant whose
    // media ends during the lobby therefore does not stay in the renderer.
    if (!enabled) {
      ZelkaLocalRendererRemoveParticipant(RendererOf(&renderer), ZelkaParticipantGetId(&participant));
    } else if (room->conferenceMode.load() != ZELKA_ROOMCONFERENCEMODE_Lobby) {
      ZelkaRemoteParticipantLink link;
      // Without a link the participant is not added; the handles are released below all the same.
      if (ZelkaParticipantGetLink_(&participant, &link))
        ZelkaLocalRendererAddParticipant(RendererOf(&renderer), &link);
    }
    JexSharedVoidPtrDestruct(&renderer);
  }
  JexSharedVoidPtrDestruct(&participant);
}

void ZelkaRoomTellDynamicRendererLoudest_(const JexSharedVoidPtr* handle,
                                          const JexSharedVoidPtr* participant,
                                          bool hasDynamicCamera) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  JexSharedVoidPtr renderer;
  // The promotion comes last in the condition, so this return leaves no handle to destruct.
  if (room == nullptr || room->generations == nullptr || !PromoteRenderer(room, &renderer)) return;
  ZelkaLocalRendererLoudestParticipantChanged(RendererOf(&renderer), participant,
                                              hasDynamicCamera);
  JexSharedVoidPtrDestruct(&renderer);
}
