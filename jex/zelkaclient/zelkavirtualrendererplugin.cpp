// Virtual renderer plug-in.
#include "jex/zelkaclient/zelkavirtualrendererplugin.h"

#include <atomic>
#include <new>
#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexcontainers_impl.h"
#include "jex/zelkaclient/zelkapluginregistry.h"
#include "jex/zelkaclient/zelkavideoframewrap.h"
#include "jex/zelkaclient/zelkavirtualrenderer.h"

namespace {

JexLogCategory Category() { return JexLogRegisterCategory("ZelkaPlugin", "Zelka plugin"); }

// Scope guard: the section is entered here and left at the end of the block, on early returns too.
// The section must outlive the guard.
struct Hold {
  explicit Hold(JexCriticalSection* s) : section(s) { JexCriticalSectionEnter(s); }
  ~Hold() { JexCriticalSectionLeave(section); }
  JexCriticalSection* section;
};

using RequestVector = jexcontainers::Vector<JexPlainElementOps<ZelkaVirtualRendererPluginRequest>>;
using RequestMap =
    jexcontainers::HashMap<JexPlainElementOps<uint64_t>,
                           JexPlainElementOps<JexVector<ZelkaVirtualRendererPluginRequest>*>>;

// Mixes the high bits into the low ones, so ids that differ only from bit 29 upwards still get
// different low bits: 536870912, which is 2^29, hashes to 536870913.
uint64_t HashId(const uint64_t* id) { return *id ^ (*id >> 29); }

// One hook for the whole process, shared by all plug-ins. While it is null, Select puts the
// renderer on the endpoint itself.
std::atomic<ZelkaVirtualRendererPluginSelect> gSelect{nullptr};

const char kRendererId[] = "VirtualRendererPlugin_5618432187";
const char kRendererName[] = "VirtualRendererPlugin";

// A table's holder: the table's user data (its entry 0). The plug-in
// reference comes first so that either holder yields it from the user data
// alone.
template <typename Table>
struct Holder {
  // Allocated on its own, so its address stays fixed for the life of the table. Each table has its
  // own reference, so two tables of one plug-in give two different renderer handles, and stream
  // requests are told apart by that address.
  JexWeakVoidPtr* plugin;  // the renderer handle is this reference's address
  Table table;
};
struct HolderHead {
  // Has to stay the same as the first member of Holder, because user data of either table type is
  // read through this struct.
  JexWeakVoidPtr* plugin;
};

// What a registration keeps: the renderer handle (stream listeners), the
// outside library's context and its callbacks in register order.
struct ListenerRecord {
  // Null for participant listeners, whose adapters do not pass a renderer on.
  const void* renderer;
  void* context;
  // Held under one generic function type and cast back to the real one before the call. The index
  // decides that type: participant listeners use 0 to 4, stream listeners 0 to 3.
  void (*callbacks[5])(void);
};

// Valid only once the virtual renderer has been built, as the handle's object is cast without a
// check.
ZelkaVirtualRenderer* RendererOf(ZelkaVirtualRendererPlugin* p) {
  return static_cast<ZelkaVirtualRenderer*>(p->virtualRenderer.object);
}

// Takes a fully built plug-in apart. A plug-in whose construction failed has constructed at 0 and
// is left alone here, because the constructor has already released the parts it had built.
void DestructImpl(ZelkaVirtualRendererPlugin* p) {
  if (!p->head.constructed) return;
  // Registrations still open are the outside library's: their records go
  // with the renderer.
  ZelkaVirtualRendererUnregisterAll_(
      RendererOf(p),
      [](void* record, void* plugin) {
        JexAllocatorDeallocate(static_cast<ZelkaVirtualRendererPlugin*>(plugin)->allocator,
                               record, sizeof(ListenerRecord));
      },
      p);
  // Only after the listeners are gone, since unregistering them needs the renderer.
  JexSharedVoidPtrDestruct(&p->virtualRenderer);
  JexCriticalSectionDestruct(&p->lock);
  for (auto* n = JexUnorderedMapBeginNode(&p->streamRequests);
       n != JexUnorderedMapEndNode(&p->streamRequests); n = JexUnorderedMapNextNode(n)) {
    // The map holds plain pointers, so destructing it would leave the lists allocated. They are
    // ended and freed first, while the nodes can still be walked.
    RequestVector::Destruct(n->value);
    JexAllocatorDeallocate(p->allocator, n->value, sizeof *n->value);
  }
  RequestMap::Destruct(&p->streamRequests);
  JexWeakVoidPtrDestruct(&p->registry);
  JexWeakVoidPtrDestruct(&p->head.weakSelf);
  p->head.constructed = 0;
}

// Runs when the last strong handle goes, for a failed construction as well. The allocator is read
// before the object ends, as it is still needed to free the storage.
void Deleter(void* object, JexAllocator*) {
  auto* p = static_cast<ZelkaVirtualRendererPlugin*>(object);
  JexAllocator* a = p->allocator;
  DestructImpl(p);
  p->~ZelkaVirtualRendererPlugin();
  JexAllocatorDeallocate(a, p, sizeof *p);
}

// Selects the plug-in's renderer on the registry's endpoint (or none).
void Select(ZelkaVirtualRendererPlugin* p, bool on) {
  const JexWeakVoidPtr* endpointRef = ZelkaPluginGetEndpointHandle(&p->registry);
  JexSharedVoidPtr endpoint;
  // Without a registry endpoint, or with one that is gone, nothing is selected. The callers get no
  // word of it, and their renderer count changes all the same.
  if (endpointRef == nullptr ||
      JexSharedVoidPtrConstructFromWeakPtr(&endpoint, endpointRef) == nullptr)
    return;
  // Loaded once into a local, so the test and the call use the same pointer even if the hook is
  // changed in between.
  ZelkaVirtualRendererPluginSelect select = gSelect.load();
  if (select != nullptr)
    select(&endpoint, on ? &p->virtualRenderer : nullptr);
  else
    ZelkaVirtualRendererSetEndpoint(RendererOf(p), on ? &endpoint : nullptr);
  JexSharedVoidPtrDestruct(&endpoint);
}

// ---------------------------------------------------------------------------
// Stream requests.

// Folds the stream's requests in their order; false when none is left.
bool Fold(const JexVector<ZelkaVirtualRendererPluginRequest>* list, ZelkaPluginStreamRequest* out) {
  // The result takes the largest picture, the shortest interval and automaticOff if one request
  // has it. For 640x360 at interval 20 and 1280x720 at interval 40 it is 1280x720 at interval 20.
  if (list == nullptr || list->begin == list->end) return false;
  *out = list->begin->request;
  // Areas are compared in 64 bits: 70000 by 70000 is 4900000000, which would wrap in 32.
  uint64_t area = (uint64_t)out->width * out->height;
  for (const ZelkaVirtualRendererPluginRequest* r = list->begin + 1; r != list->end; ++r) {
    uint64_t a = (uint64_t)r->request.width * r->request.height;
    if (a > area) {  // the earlier request wins a tie
      area = a;
      // Width and height are taken together, so the result is a size that one requester really
      // asked for and not a mix of two.
      out->width = r->request.width;
      out->height = r->request.height;
    }
    if (r->request.frameInterval < out->frameInterval) out->frameInterval = r->request.frameInterval;
    out->automaticOff |= r->request.automaticOff;
  }
  return true;
}

// Works out the stream's state anew from the requests that are left, so RequestStream and
// ReleaseStream both end in it. The fold goes into a local under the lock, and the renderer is
// called after the lock is released.
bool ApplyStream(ZelkaVirtualRendererPlugin* p, uint64_t stream) {
  ZelkaPluginStreamRequest folded = {};
  bool any;
  {
    Hold hold(&p->lock);
    auto* n = RequestMap::Find(&p->streamRequests, &stream);
    any = n != JexUnorderedMapEndNode(&p->streamRequests) && Fold(n->value, &folded);
  }
  // A zero in the folded size or interval is treated like no request and leads to the stop below.
  // As the shortest interval wins, a single request with interval 0 is enough for that.
  if (any && folded.width != 0 && folded.height != 0 && folded.frameInterval != 0)
    return ZelkaVirtualRendererStreamStart(RendererOf(p), stream, folded.width, folded.height,
                                           (int64_t)folded.frameInterval, folded.automaticOff != 0);
  ZelkaVirtualRendererStreamStop(RendererOf(p), stream);
  // A stop counts as success, so releasing the last request gives true.
  return true;
}

// ---------------------------------------------------------------------------
// Participant table entries.

template <typename Pick>
uint32_t CopyParticipant(void* userData, int64_t key, char* buffer, uint32_t length, Pick pick) {
  // The strong reference keeps the plug-in and its renderer alive while pick copies the text.
  JexSharedVoidPtr strong;
  ZelkaVirtualRendererPlugin* p = ZelkaVirtualRendererPluginImplGetFromUserData(userData, &strong);
  if (p == nullptr) return 0;
  JexSizeT n = pick(RendererOf(p), (uint64_t)key, buffer, length);
  JexSharedVoidPtrDestruct(&strong);
  // The table entry returns 32 bits, so a longer length is cut to UINT32_MAX and does not wrap to
  // a small number.
  return (uint32_t)(n > UINT32_MAX ? UINT32_MAX : n);
}

// The key is the outside library's name for a participant; -1 stands for none.
int64_t KeyOf(const JexSharedVoidPtr* participant) {
  return participant != nullptr
             ? (int64_t) static_cast<ZelkaVirtualRendererParticipant*>(participant->object)->key
             : -1;
}

// F must be the type under which the callback at this index was registered. Nothing checks it, and
// a call through another type is undefined.
template <typename F>
F Callback(void* record, int index) {
  return reinterpret_cast<F>(static_cast<ListenerRecord*>(record)->callbacks[index]);
}

// Like the adapters after it, this turns a renderer event with shared handles into a plain call
// with keys; c is the ListenerRecord given at registration. An event without a participant is
// dropped.
void AdaptParticipantAdded(const JexSharedVoidPtr*, const JexSharedVoidPtr* participant, void* c) {
  if (participant == nullptr) return;
  Callback<ZelkaPluginOnParticipantAdded>(c, 0)(KeyOf(participant),
                                                static_cast<ListenerRecord*>(c)->context);
}
void AdaptParticipantRemoved(const JexSharedVoidPtr*, const JexSharedVoidPtr* participant,
                             void* c) {
  if (participant == nullptr) return;
  Callback<ZelkaPluginOnParticipantRemoved>(c, 1)(KeyOf(participant),
                                                  static_cast<ListenerRecord*>(c)->context);
}
void AdaptLoudest(const JexSharedVoidPtr*, const JexSharedVoidPtr* participant, bool audioOnly,
                  void* c) {
  if (participant == nullptr) return;
  Callback<ZelkaPluginOnLoudestParticipantChanged>(c, 2)(
      KeyOf(participant), audioOnly ? 1 : 0, static_cast<ListenerRecord*>(c)->context);
}
void AdaptDynamic(const JexSharedVoidPtr*, const JexVector<JexSharedVoidPtr>* selected, void* c) {
  JexSizeT count = (JexSizeT)(selected->end - selected->begin);
  // An empty selection is not reported, so the outside library hears only of lists with at least
  // one key.
  if (count == 0) return;
  // The keys live for this one callback; a library that needs them later has to copy them. If the
  // memory cannot be had, the event is dropped.
  JexAllocator* heap = JexMemoryGetAllocator();
  auto* keys = static_cast<int64_t*>(JexAllocatorAllocate(heap, count * sizeof(int64_t)));
  if (keys == nullptr) return;
  for (JexSizeT i = 0; i < count; i++) keys[i] = KeyOf(&selected->begin[i]);
  Callback<ZelkaPluginOnDynamicParticipantsChanged>(c, 3)(keys, (uint32_t)count,
                                                          static_cast<ListenerRecord*>(c)->context);
  JexAllocatorDeallocate(heap, keys, count * sizeof(int64_t));
}
void AdaptAudioLevel(const JexSharedVoidPtr*, const JexSharedVoidPtr* participant, int32_t level,
                     uint8_t flag, void* c) {
  // Unlike the other participant adapters this one does not drop an event without a participant:
  // KeyOf gives -1 and the level is passed on with it.
  Callback<ZelkaPluginOnAudioLevelChanged>(c, 4)(KeyOf(participant), level, flag ? 1 : 0,
                                                 static_cast<ListenerRecord*>(c)->context);
}

// An adapter is registered only where a callback was given, which is why the adapters call theirs
// without a null check.
template <typename F>
F IfSet(void (*callback)(void), F adapter) {
  return callback != nullptr ? adapter : nullptr;
}

ListenerRecord* NewRecord(ZelkaVirtualRendererPlugin* p, const void* renderer, void* context) {
  void* storage = JexAllocatorAllocate(p->allocator, sizeof(ListenerRecord));
  if (storage == nullptr) return nullptr;
  // The empty parentheses zero the record, so callback slots that a registration does not fill are
  // null, such as index 4 of a stream listener.
  auto* record = new (storage) ListenerRecord();
  record->renderer = renderer;
  record->context = context;
  return record;
}

// Unregisters the token and frees its record; the outside library's context.
void* Unregister(ZelkaVirtualRendererPlugin* p, uint64_t token) {
  // The renderer hands back the record it kept for the token, or null if it has none. From then on
  // the record belongs to this function.
  void* record = ZelkaVirtualRendererUnregisterEventListener(RendererOf(p), token);
  if (record == nullptr) return nullptr;
  // Read before the record is freed, since the context is what the caller needs back.
  void* context = static_cast<ListenerRecord*>(record)->context;
  JexAllocatorDeallocate(p->allocator, record, sizeof(ListenerRecord));
  return context;
}

// Returns a token for UnregisterParticipantListener, or 0 when the plug-in is gone, memory runs
// out or the renderer refuses. While registered, the record stays with the renderer until
// Unregister or DestructImpl frees it.
uint64_t RegisterParticipantListener(void* userData, void* context,
                                     ZelkaPluginOnParticipantAdded onAdded,
                                     ZelkaPluginOnParticipantRemoved onRemoved,
                                     ZelkaPluginOnLoudestParticipantChanged onLoudest,
                                     ZelkaPluginOnDynamicParticipantsChanged onDynamic,
                                     ZelkaPluginOnAudioLevelChanged onAudioLevel) {
  JexSharedVoidPtr strong;
  ZelkaVirtualRendererPlugin* p = ZelkaVirtualRendererPluginImplGetFromUserData(userData, &strong);
  if (p == nullptr) return 0;
  uint64_t token = 0;
  if (ListenerRecord* record = NewRecord(p, nullptr, context)) {
    // Casting a function pointer to another function type and back gives the original pointer, so
    // the round trip through the record loses nothing.
    record->callbacks[0] = reinterpret_cast<void (*)(void)>(onAdded);
    record->callbacks[1] = reinterpret_cast<void (*)(void)>(onRemoved);
    record->callbacks[2] = reinterpret_cast<void (*)(void)>(onLoudest);
    record->callbacks[3] = reinterpret_cast<void (*)(void)>(onDynamic);
    record->callbacks[4] = reinterpret_cast<void (*)(void)>(onAudioLevel);
    auto* c = record->callbacks;
    token = ZelkaVirtualRendererRegisterParticipantsEventListener(
        RendererOf(p), record, IfSet(c[0], &AdaptParticipantAdded),
        IfSet(c[1], &AdaptParticipantRemoved), IfSet(c[2], &AdaptLoudest),
        IfSet(c[3], &AdaptDynamic), IfSet(c[4], &AdaptAudioLevel));
    // With token 0 the renderer kept nothing, and no later unregister would find the record, so it
    // is freed here.
    if (token == 0) JexAllocatorDeallocate(p->allocator, record, sizeof *record);
  }
  JexSharedVoidPtrDestruct(&strong);
  return token;
}

// Gives the context back so that the outside library can release what hangs on it. Null also comes
// back for an unknown token or a plug-in that is gone.
void* UnregisterParticipantListener(void* userData, uint64_t token) {
  JexSharedVoidPtr strong;
  ZelkaVirtualRendererPlugin* p = ZelkaVirtualRendererPluginImplGetFromUserData(userData, &strong);
  if (p == nullptr) return nullptr;
  void* context = Unregister(p, token);
  JexSharedVoidPtrDestruct(&strong);
  return context;
}

template <typename Table>
void ReleaseTable(void* userData) {
  // The table sits inside the holder, so the table pointer is dead after this call. So are the
  // renderer handles from ConstructRenderer, which are the address of the weak reference freed
  // here.
  if (userData == nullptr) return;
  auto* holder = static_cast<Holder<Table>*>(userData);
  JexAllocator* heap = JexMemoryGetAllocator();
  JexWeakVoidPtrDestruct(holder->plugin);
  JexAllocatorDeallocate(heap, holder->plugin, sizeof(JexWeakVoidPtr));
  JexAllocatorDeallocate(heap, holder, sizeof *holder);
}

// ---------------------------------------------------------------------------
// VirtualRenderer table entries.

ZelkaPluginRendererHandle ConstructRenderer(void* userData) {
  // Creates no renderer of its own: the plug-in has a single one, and this only counts its users.
  // Repeated calls on one table return the same handle, so their stream requests share one entry.
  JexSharedVoidPtr strong;
  ZelkaVirtualRendererPlugin* p = ZelkaVirtualRendererPluginImplGetFromUserData(userData, &strong);
  if (p == nullptr) return nullptr;
  int32_t count;
  {
    // Count and selection change under the same lock. Otherwise a construct and a destruct on two
    // threads could apply their selections in the wrong order.
    Hold hold(&p->lock);
    if (p->rendererCount == 0) Select(p, true);
    count = ++p->rendererCount;
  }
  ZelkaPluginRendererHandle handle = static_cast<Holder<ZelkaPluginVirtualRendererInterface>*>(
                                         userData)->plugin;
  JEX_LOG_INFO(Category(), "Plugin construct renderer, handle: %p, count: %d", handle, count);
  JexSharedVoidPtrDestruct(&strong);
  return handle;
}

// Gives back one ConstructRenderer. Two constructs and two destructs take the count through 1, 2,
// 1, 0, and Select runs at the first and the last step only.
void DestructRenderer(ZelkaPluginRendererHandle renderer) {
  JexSharedVoidPtr strong;
  ZelkaVirtualRendererPlugin* p = ZelkaVirtualRendererPluginImplGetFromHandle(renderer, &strong);
  if (p == nullptr) return;
  {
    Hold hold(&p->lock);
    JEX_LOG_INFO(Category(), "Plugin destruct renderer: %p, count: %d", renderer,
                 p->rendererCount);
    // More destructs than constructs would drive the count below zero and
    // deselect the renderer while others still draw: refused.
    if (p->rendererCount <= 0) {
      JEX_LOG_ERROR(Category(), "Plugin destruct renderer %p without a constructed renderer",
                    renderer);
    } else if (--p->rendererCount == 0) {
      Select(p, false);
    }
  }
  JexSharedVoidPtrDestruct(&strong);
}

// Stream events carry the renderer handle that was used at registration, so one callback can serve
// several renderers.
void AdaptStreamAdded(const JexSharedVoidPtr*, const JexSharedVoidPtr* stream, void* c) {
  if (stream == nullptr) return;
  auto* record = static_cast<ListenerRecord*>(c);
  Callback<ZelkaPluginOnStreamAdded>(c, 0)(
      (ZelkaPluginRendererHandle)record->renderer,
      static_cast<ZelkaVirtualRendererStream*>(stream->object)->id, record->context);
}
void AdaptStreamRemoved(const JexSharedVoidPtr*, const JexSharedVoidPtr* stream, void* c) {
  if (stream == nullptr) return;
  auto* record = static_cast<ListenerRecord*>(c);
  Callback<ZelkaPluginOnStreamRemoved>(c, 1)(
      (ZelkaPluginRendererHandle)record->renderer,
      static_cast<ZelkaVirtualRendererStream*>(stream->object)->id, record->context);
}
// Hands a frame to the outside library as plain pointers and sizes, together with a reference that
// keeps the pixels valid beyond the callback.
void AdaptStreamsFrame(const JexSharedVoidPtr*, const JexSharedVoidPtr* stream,
                       const JexSharedVoidPtr* wrapper, void* c) {
  auto* record = static_cast<ListenerRecord*>(c);
  if (stream == nullptr || wrapper == nullptr || wrapper->object == nullptr) return;
  const JexVideoFrame* frame = ZelkaVideoFrameGetFrame_(static_cast<ZelkaVideoFrame*>(wrapper->object));
  if (frame == nullptr || JexSharedPtrIsNull(frame)) return;
  // Holds the plug-in for the length of the callback. Once it can no longer be promoted, frames
  // are no longer delivered.
  JexSharedVoidPtr strong;
  if (ZelkaVirtualRendererPluginImplGetFromHandle((ZelkaPluginRendererHandle)record->renderer,
                                                  &strong) == nullptr)
    return;
  JexAllocator* heap = JexMemoryGetAllocator();
  auto* reference = static_cast<JexVideoFrame*>(JexAllocatorAllocate(heap, sizeof(JexVideoFrame)));
  if (reference != nullptr) {
    // The library receives its own reference on the heap, apart from the wrapper's, and has to
    // return it through ReleaseFrame.
    JexVideoFrameConstructCopy(reference, frame);
    auto* impl = static_cast<JexVideoFrameImpl*>(frame->object);
    ZelkaPluginFrameDescription description = {};
    description.frameReference = reference;
    description.width = (uint32_t)impl->width;
    description.height = (uint32_t)impl->height;
    // The description has room for three planes; further ones are left out, and unused entries
    // stay zero from the initialiser.
    for (JexSizeT i = 0; i < impl->planeCount && i < 3; i++) {
      const JexVideoPlane& plane = impl->planes[i];
      // The offset is taken out of both pointer and size: a plane of 1000 bytes with offset 100 is
      // described as 900 bytes starting at byte 100.
      description.planes[i] = {plane.buffer + plane.offset,
                               (uint32_t)(plane.size - plane.offset), (uint32_t)plane.pitch};
    }
    // Ownership of the reference passes to the callback here, so this adapter does not free it
    // afterwards.
    Callback<ZelkaPluginOnStreamsFrame>(c, 2)(
        (ZelkaPluginRendererHandle)record->renderer,
        static_cast<ZelkaVirtualRendererStream*>(stream->object)->id, &description,
        record->context);
  }
  JexSharedVoidPtrDestruct(&strong);
}
void AdaptCapabilities(const JexSharedVoidPtr*, const JexSharedVoidPtr* stream,
                       const ZelkaCameraControlCapabilities* capabilities, void* c) {
  auto* record = static_cast<ListenerRecord*>(c);
  if (stream == nullptr) return;
  JexSharedVoidPtr strong;
  if (ZelkaVirtualRendererPluginImplGetFromHandle((ZelkaPluginRendererHandle)record->renderer,
                                                  &strong) == nullptr)
    return;
  // Continuous movement and nudging are folded into one flag for pan and tilt and one for zoom;
  // either kind is enough to set it.
  ZelkaPluginCameraCapabilities plain = {
      (uint8_t)(capabilities->panTiltHasContinuousMove || capabilities->panTiltHasNudge),
      (uint8_t)(capabilities->zooomHasContinuousMove || capabilities->zoomHasNudge)};
  Callback<ZelkaPluginOnCameraCapabilitiesChanged>(c, 3)(
      (ZelkaPluginRendererHandle)record->renderer,
      static_cast<ZelkaVirtualRendererStream*>(stream->object)->id, &plain, record->context);
  JexSharedVoidPtrDestruct(&strong);
}

// Works like RegisterParticipantListener but starts from a renderer handle. The record keeps that
// handle and promotes it again for each frame, so the table it came from must not be released
// while the listener is registered.
uint64_t RegisterStreamListener(ZelkaPluginRendererHandle renderer, void* context,
                                ZelkaPluginOnStreamAdded onAdded,
                                ZelkaPluginOnStreamRemoved onRemoved,
                                ZelkaPluginOnStreamsFrame onFrame,
                                ZelkaPluginOnCameraCapabilitiesChanged onCapabilities) {
  JexSharedVoidPtr strong;
  ZelkaVirtualRendererPlugin* p = ZelkaVirtualRendererPluginImplGetFromHandle(renderer, &strong);
  if (p == nullptr) return 0;
  uint64_t token = 0;
  if (ListenerRecord* record = NewRecord(p, renderer, context)) {
    record->callbacks[0] = reinterpret_cast<void (*)(void)>(onAdded);
    record->callbacks[1] = reinterpret_cast<void (*)(void)>(onRemoved);
    record->callbacks[2] = reinterpret_cast<void (*)(void)>(onFrame);
    record->callbacks[3] = reinterpret_cast<void (*)(void)>(onCapabilities);
    auto* c = record->callbacks;
    token = ZelkaVirtualRendererRegisterStreamsEventListener(
        RendererOf(p), record, IfSet(c[0], &AdaptStreamAdded), IfSet(c[1], &AdaptStreamRemoved),
        IfSet(c[2], &AdaptStreamsFrame), IfSet(c[3], &AdaptCapabilities));
    // As with participants, a refused registration leaves the record to this function.
    if (token == 0) JexAllocatorDeallocate(p->allocator, record, sizeof *record);
  }
  JexSharedVoidPtrDestruct(&strong);
  return token;
}

// The handle serves only to find the plug-in. The token alone picks the registration and is not
// compared with the handle in its record.
void* UnregisterStreamListener(ZelkaPluginRendererHandle renderer, uint64_t token) {
  JexSharedVoidPtr strong;
  ZelkaVirtualRendererPlugin* p = ZelkaVirtualRendererPluginImplGetFromHandle(renderer, &strong);
  if (p == nullptr) return nullptr;
  void* context = Unregister(p, token);
  JexSharedVoidPtrDestruct(&strong);
  return context;
}

// Runs op on the plug-in's renderer; fallback for an invalid handle.
template <typename R, typename Op>
R WithRenderer(ZelkaPluginRendererHandle renderer, R fallback, Op op) {
  // The strong reference is held while op runs and dropped before the return, so op must give back
  // a plain value and no pointer into the plug-in.
  JexSharedVoidPtr strong;
  ZelkaVirtualRendererPlugin* p = ZelkaVirtualRendererPluginImplGetFromHandle(renderer, &strong);
  if (p == nullptr) return fallback;
  R result = op(p);
  JexSharedVoidPtrDestruct(&strong);
  return result;
}

// Keeps one request per renderer handle and stream; a second call replaces the first. True means
// that the request was stored and the renderer accepted the new fold.
bool RequestStream(ZelkaPluginRendererHandle renderer, uint64_t stream,
                   const ZelkaPluginStreamRequest* request) {
  return WithRenderer(renderer, false, [&](ZelkaVirtualRendererPlugin* p) {
    if (request == nullptr) return false;
    bool stored = false;
    {
      Hold hold(&p->lock);
      auto* n = RequestMap::Find(&p->streamRequests, &stream);
      JexVector<ZelkaVirtualRendererPluginRequest>* list =
          n != JexUnorderedMapEndNode(&p->streamRequests) ? n->value : nullptr;
      // The first request for a stream makes its list, which the map then holds as a plain
      // pointer.
      if (list == nullptr) {
        void* storage = JexAllocatorAllocate(p->allocator, sizeof(*list));
        if (storage != nullptr) {
          list = new (storage) JexVector<ZelkaVirtualRendererPluginRequest>();
          RequestVector::ConstructDefault(list, p->allocator);
          JexUnorderedMapInsertResult<uint64_t, JexVector<ZelkaVirtualRendererPluginRequest>*> r;
          RequestMap::Insert(&r, &p->streamRequests, &stream, &list);
          // The map did not take the pointer, so the list is still owned here and has to be freed.
          if (!r.inserted) {
            RequestVector::Destruct(list);
            JexAllocatorDeallocate(p->allocator, list, sizeof *list);
            list = nullptr;
          }
        }
      }
      if (list != nullptr) {
        for (ZelkaVirtualRendererPluginRequest* r = list->begin; r != list->end; ++r)
          if (r->requester == renderer) {
            // Replaced in place, so the request keeps its position, which decides between equal
            // areas in Fold.
            r->request = *request;
            stored = true;
          }
        ZelkaVirtualRendererPluginRequest entry = {renderer, *request};
        if (!stored) stored = RequestVector::PushBack(list, &entry);
      }
    }
    // Only after the block above has left the lock, because ApplyStream enters it again itself.
    return stored && ApplyStream(p, stream);
  });
}

// Gives false if this handle has no request for the stream, in which case the renderer is not
// touched.
bool ReleaseStream(ZelkaPluginRendererHandle renderer, uint64_t stream) {
  return WithRenderer(renderer, false, [&](ZelkaVirtualRendererPlugin* p) {
    bool removed = false;
    {
      Hold hold(&p->lock);
      auto* n = RequestMap::Find(&p->streamRequests, &stream);
      if (n != JexUnorderedMapEndNode(&p->streamRequests)) {
        JexVector<ZelkaVirtualRendererPluginRequest>* list = n->value;
        for (ZelkaVirtualRendererPluginRequest* r = list->begin; r != list->end; ++r)
          if (r->requester == renderer) {
            RequestVector::Erase(list, r);
            removed = true;
            // The erase changes the list under the walk, so the loop must not go on. One removal
            // is enough, as a handle has at most one entry.
            break;
          }
        // An empty list leaves the map at once. It is freed before its node, since erasing the
        // node drops only the pointer.
        if (list->begin == list->end) {
          RequestVector::Destruct(list);
          JexAllocatorDeallocate(p->allocator, list, sizeof *list);
          RequestMap::EraseNode(&p->streamRequests, n);
        }
      }
    }
    // The remaining requests decide: if the 1280x720 one leaves and a 640x360 one stays, the
    // stream is started again at 640x360; with none left it stops.
    return removed && ApplyStream(p, stream);
  });
}

// Uses neither the plug-in nor the user data, so a frame can be given back after the plug-in is
// gone. The caller's pointer is set to null, which makes a second call with it harmless.
void ReleaseFrame(void*, void** frameReference) {
  if (frameReference == nullptr || *frameReference == nullptr) return;
  auto* frame = static_cast<JexVideoFrame*>(*frameReference);
  JexVideoFrameDestruct(frame);
  // Has to be the allocator that AdaptStreamsFrame took the reference from.
  JexAllocatorDeallocate(JexMemoryGetAllocator(), frame, sizeof *frame);
  *frameReference = nullptr;
}

// Translates the plain commands into framework ones and sends them as one batch. If one of them
// cannot be built, none is sent.
bool SendCameraCommands(ZelkaPluginRendererHandle renderer, uint64_t stream,
                        const ZelkaPluginCameraCommand* commands, uint32_t count) {
  return WithRenderer(renderer, false, [&](ZelkaVirtualRendererPlugin* p) {
    if (commands == nullptr || count == 0) return false;
    JexVector<ZelkaCameraControlCommand> vector;
    ZelkaVectorCameraControlCommandConstructDefault(&vector, p->allocator);
    bool ok = ZelkaVectorCameraControlCommandReserve(&vector, count);
    // No valid action has value -1, so it marks that there is nothing to repeat yet.
    int32_t previous = -1;
    for (uint32_t i = 0; ok && i < count; i++) {
      int32_t action = commands[i].action;
      // Valid actions are 0 to 2. The actions 1, 7, 2 are sent as 1, 1, 2, while an array that
      // begins with 7 fails.
      if (action < 0 || action > 2) {
        // Repeats the previous command's action; a first command has
        // none to repeat and fails the array.
        if (previous < 0) {
          JEX_LOG_ERROR(Category(), "Camera command %u has no action to repeat", i);
          ok = false;
          break;
        }
        action = previous;
      }
      previous = action;
      // Directions 1 to 6 move down to 0 to 5 and other values become 6: 3 gives 2, while 0 and 9
      // both give 6.
      int32_t direction = commands[i].direction >= 1 && commands[i].direction <= 6
                              ? commands[i].direction - 1
                              : 6;
      ZelkaCameraControlCommand command;
      ok = ZelkaCameraControlCommandConstruct(&command, action, direction, nullptr,
                                              p->allocator) != nullptr;
      if (ok) {
        ok = ZelkaVectorCameraControlCommandPushBack(&vector, &command);
        // The local command is ended whether or not the push worked; ok carries a failure out of
        // the loop.
        ZelkaCameraControlCommandDestruct(&command);
      }
    }
    bool sent = ok && ZelkaVirtualRendererSendFECCCommands(RendererOf(p), stream, &vector);
    // Reached on failure too, as the errors above only leave the loop and do not return.
    ZelkaVectorCameraControlCommandDestruct(&vector);
    return sent;
  });
}

template <typename Table>
Holder<Table>* NewHolder(const JexSharedVoidPtr* plugin) {
  auto* p = static_cast<ZelkaVirtualRendererPlugin*>(plugin->object);
  // No table is made for a plug-in that is not fully built, since its weak self could not be
  // relied on.
  if (p == nullptr || !p->head.constructed) return nullptr;
  JexAllocator* heap = JexMemoryGetAllocator();
  auto* holder = static_cast<Holder<Table>*>(JexAllocatorAllocate(heap, sizeof(Holder<Table>)));
  auto* weak = static_cast<JexWeakVoidPtr*>(JexAllocatorAllocate(heap, sizeof(JexWeakVoidPtr)));
  // Both allocations are tried before this test, so either of them may have to be given back.
  if (holder == nullptr || weak == nullptr) {
    if (holder != nullptr) JexAllocatorDeallocate(heap, holder, sizeof *holder);
    if (weak != nullptr) JexAllocatorDeallocate(heap, weak, sizeof *weak);
    return nullptr;
  }
  // A weak reference, so a table in outside hands does not keep the plug-in alive. Entries called
  // after its end fail the promotion and return their fallback value.
  JexWeakVoidPtrConstructCopy(weak, &p->head.weakSelf);
  holder->plugin = weak;
  // The table in the holder is still unset; the caller has to fill it before handing it out.
  return holder;
}

}  // namespace

// Takes effect at the next Select; a selection already made is not repeated.
void ZelkaVirtualRendererPluginSetSelect(ZelkaVirtualRendererPluginSelect select) {
  gSelect.store(select);
}

// With a non-null result *strong holds a reference that the caller must destruct. With null there
// is nothing to release, which is why the callers return at once.
ZelkaVirtualRendererPlugin* ZelkaVirtualRendererPluginImplGetFromHandle(
    ZelkaPluginRendererHandle renderer, JexSharedVoidPtr* strong) {
  if (renderer == nullptr) {
    JEX_LOG_WARNING(Category(), "ZelkaVirtualRendererPluginHandle is not valid");
    return nullptr;
  }
  if (JexSharedVoidPtrConstructFromWeakPtr(strong, static_cast<JexWeakVoidPtr*>(renderer)) ==
      nullptr) {
    JEX_LOG_WARNING(Category(), "Zelka renderer plugin is not valid");
    return nullptr;
  }
  auto* p = static_cast<ZelkaVirtualRendererPlugin*>(strong->object);
  // A reference can be had before the plug-in is complete or after its parts are gone; the flag
  // tells whether they may be used.
  if (!p->head.constructed) {
    // Released here because callers leave *strong alone when the result is null.
    JexSharedVoidPtrDestruct(strong);
    JEX_LOG_WARNING(Category(), "Virtual renderer plugin implementation is not valid");
    return nullptr;
  }
  return p;
}

ZelkaVirtualRendererPlugin* ZelkaVirtualRendererPluginImplGetFromUserData(
    void* userData, JexSharedVoidPtr* strong) {
  if (userData == nullptr) {
    JEX_LOG_WARNING(Category(), "ZelkaPluginUserData is not valid");
    return nullptr;
  }
  // Reads the reference through the common head, so the user data of both tables works here.
  JexWeakVoidPtr* plugin = static_cast<HolderHead*>(userData)->plugin;
  if (plugin == nullptr) {
    JEX_LOG_WARNING(Category(), "ZelkaVirtualRendererPluginHandle is not valid");
    return nullptr;
  }
  return ZelkaVirtualRendererPluginImplGetFromHandle(plugin, strong);
}

// Builds the record, wraps it in the handle and then adds the parts one by one. On failure the
// handle is left as a default one and null is returned.
JexSharedVoidPtr* ZelkaVirtualRendererPluginConstruct(JexSharedVoidPtr* handle,
                                                      const JexWeakVoidPtr* registry,
                                                      JexAllocator* allocator) {
  JexSharedVoidPtrConstructDefault(handle);
  void* storage = JexAllocatorAllocate(allocator, sizeof(ZelkaVirtualRendererPlugin));
  if (storage == nullptr) return nullptr;
  auto* p = new (storage) ZelkaVirtualRendererPlugin();
  p->allocator = allocator;
  // No handle was made, so the deleter will not run and the record is freed by hand.
  if (JexSharedVoidPtrConstruct(handle, p, allocator, &Deleter) == nullptr) {
    p->~ZelkaVirtualRendererPlugin();
    JexAllocatorDeallocate(allocator, p, sizeof *p);
    return nullptr;
  }
  // Gives the plug-in its weak reference to itself, which NewHolder later copies into the tables.
  ZelkaApiObjectStoreSelf_(&p->head, handle);
  JexWeakVoidPtrConstructCopy(&p->registry, registry);
  // Counts the finished parts for the clean-up: 1 means the lock exists, 2 the lock and the map.
  // If building the renderer fails it stands at 2 and both are undone.
  int built = 0;
  bool ok = JexCriticalSectionConstruct(&p->lock) != nullptr && ++built &&
            RequestMap::Construct(&p->streamRequests, &HashId, 2, allocator, allocator) !=
                nullptr &&
            ++built &&
            ZelkaVirtualRendererConstruct(&p->virtualRenderer, kRendererId, kRendererName,
                                          allocator) != nullptr;
  if (ok) {
    ZelkaVirtualRenderer* r = RendererOf(p);
    // The user data points into the plug-in, which owns the renderer handle.
    r->head.userData = &p->head.weakSelf;
    p->rendererCount = 0;
    // Set last, since DestructImpl and the handle lookups take it as the sign that the parts
    // exist.
    p->head.constructed = 1;
    return handle;
  }
  if (built >= 2) RequestMap::Destruct(&p->streamRequests);
  if (built >= 1) JexCriticalSectionDestruct(&p->lock);
  JexWeakVoidPtrDestruct(&p->registry);
  // Done by hand because DestructImpl, which otherwise does it, skips a plug-in that is not
  // constructed.
  JexWeakVoidPtrDestruct(&p->head.weakSelf);
  JexSharedVoidPtrDestruct(handle);  // the deleter frees the record (not constructed)
  JexSharedVoidPtrConstructDefault(handle);
  return nullptr;
}

const ZelkaPluginParticipantInterface* ZelkaVirtualRendererPluginGetParticipantInterface(
    const JexSharedVoidPtr* plugin) {
  // Each call makes a new table on the heap, and the caller ends it through the table's own
  // release entry.
  auto* holder = NewHolder<ZelkaPluginParticipantInterface>(plugin);
  if (holder == nullptr) return nullptr;
  // Filled by position. The holder itself goes in as entry 0, the user data that later calls bring
  // back.
  holder->table = {
      holder,
      &ReleaseTable<ZelkaPluginParticipantInterface>,
      [](void* u, int64_t key, char* buffer, uint32_t length) {
        // The three copy entries differ only in the function they pass on; lookup, reference and
        // length limit are in CopyParticipant.
        return CopyParticipant(u, key, buffer, length, &ZelkaVirtualRendererCopyParticipantId);
      },
      [](void* u, int64_t key, char* buffer, uint32_t length) {
        return CopyParticipant(u, key, buffer, length, &ZelkaVirtualRendererCopyParticipantName);
      },
      [](void* u, int64_t key, char* buffer, uint32_t length) {
        return CopyParticipant(u, key, buffer, length,
                               &ZelkaVirtualRendererCopyParticipantInitial);
      },
      &RegisterParticipantListener,
      &UnregisterParticipantListener,
  };
  return &holder->table;
}

const ZelkaPluginVirtualRendererInterface* ZelkaVirtualRendererPluginGetPluginInterface(
    const JexSharedVoidPtr* plugin) {
  auto* holder = NewHolder<ZelkaPluginVirtualRendererInterface>(plugin);
  if (holder == nullptr) return nullptr;
  // The entries from DestructRenderer on take a renderer handle, apart from ReleaseFrame; that
  // handle is this holder's weak reference.
  holder->table = {
      holder,
      &ReleaseTable<ZelkaPluginVirtualRendererInterface>,
      &ConstructRenderer,
      &DestructRenderer,
      &RegisterStreamListener,
      &UnregisterStreamListener,
      [](ZelkaPluginRendererHandle h, uint64_t stream) {
        // An invalid handle gives 2 here and not 0, so callers cannot treat 0 as the failure value
        // of this entry.
        return WithRenderer(h, (int32_t)2, [&](ZelkaVirtualRendererPlugin* p) {
          return ZelkaVirtualRendererGetStreamType(RendererOf(p), stream);
        });
      },
      [](ZelkaPluginRendererHandle h, uint64_t stream, char* buffer, uint32_t length) {
        return WithRenderer(h, (uint32_t)0, [&](ZelkaVirtualRendererPlugin* p) {
          JexSizeT n = ZelkaVirtualRendererCopyStreamDeviceId(RendererOf(p), stream, buffer, length);
          return (uint32_t)(n > UINT32_MAX ? UINT32_MAX : n);
        });
      },
      [](ZelkaPluginRendererHandle h, uint64_t stream) {
        return WithRenderer(h, (int64_t)0, [&](ZelkaVirtualRendererPlugin* p) {
          // An invalid handle gives 0, unlike KeyOf, which uses -1 for a missing participant.
          return (int64_t)ZelkaVirtualRendererGetStreamParticipantKey(RendererOf(p), stream);
        });
      },
      [](ZelkaPluginRendererHandle h, uint64_t stream) {
        return WithRenderer(h, false, [&](ZelkaVirtualRendererPlugin* p) {
          return ZelkaVirtualRendererIsStreamMirrored(RendererOf(p), stream);
        });
      },
      &RequestStream,
      &ReleaseStream,
      &ReleaseFrame,
      &SendCameraCommands,
  };
  return &holder->table;
}

// The result points into the plug-in and adds no reference, so it is valid only while the caller
// holds the plug-in.
const JexSharedVoidPtr* ZelkaVirtualRendererPluginGetVirtualRenderer(
    const JexSharedVoidPtr* plugin) {
  auto* p = static_cast<ZelkaVirtualRendererPlugin*>(plugin->object);
  return p != nullptr && p->head.constructed ? &p->virtualRenderer : nullptr;
}
