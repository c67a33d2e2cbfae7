// Virtual renderer plug-in.
#include "jex/zelkaclient/renderers/zelkavirtualrendererplugin.h"

#include <atomic>
#include <new>
#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexcontainers_impl.h"
#include "jex/zelkaclient/core/zelkaclientcategories.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/renderers/zelkapluginregistry.h"
#include "jex/zelkaclient/devices/zelkavideoframewrap.h"
#include "jex/zelkaclient/renderers/zelkavirtualrenderer.h"

namespace {

// Scoped lock: the constructor enters the section and the destructor leaves it, so an early return
// inside a block still unlocks. RequestStream holds the lock while it calls the store functions,
// which take it again, so the section must allow repeated entry by the thread that owns it.
struct PluginHold {
  explicit PluginHold(JexCriticalSection* s) : section(s) { JexCriticalSectionEnter(s); }
  ~PluginHold() { JexCriticalSectionLeave(section); }
  JexCriticalSection* section;
};

using RequestVector = jexcontainers::Vector<JexPlainElementOps<ZelkaVirtualRendererPluginRequest>>;
using RequestMap =
    jexcontainers::HashMap<JexPlainElementOps<uint64_t>,
                           JexPlainElementOps<ZelkaVirtualRendererPluginRequests*>>;

// Mixes the high bits of an id into the low ones. An id below 2^29 hashes to itself, while
// 536870912 (2^29) gives 536870913, because the shift yields 1 and that is folded in.
uint64_t HashId(const uint64_t* id) { return *id ^ (*id >> 29); }

// Optional replacement for the way an endpoint is selected. While it is null, Select calls
// ZelkaVirtualRendererSetEndpoint directly. It is atomic because it is shared by all plug-ins and
// no plug-in's lock covers it.
std::atomic<ZelkaVirtualRendererPluginSelect> gSelect{nullptr};

// Passed to the renderer of each plug-in constructed here, so the id does not tell two plug-ins
// apart.
const char kRendererId[] = "VirtualRendererPlugin_5618432187";
const char kRendererName[] = "VirtualRendererPlugin";

// A table's holder: the table's user data (its entry 0). The plug-in
// reference comes first so that either holder yields it from the user data
// alone; the allocator that made the holder and the reference is recorded
// with them, so that a release frees through it whatever the plug-in's
// state.
template <typename Table>
struct Holder {
  JexWeakVoidPtr* plugin;  // the renderer handle is this reference's address
  Table table;
  JexAllocator* allocator;
};
// The common front of both Holder instantiations. ConstructRenderer and
// ZelkaVirtualRendererPluginImplGetFromUserData cast the user data to this type without knowing
// the table, so a member placed ahead of plugin in Holder would be read as the reference.
struct HolderHead {
  JexWeakVoidPtr* plugin;
};

// The result is borrowed from the plug-in's own shared pointer and holds no count of its own. Use
// it while a strong reference to the plug-in is held.
ZelkaVirtualRenderer* PluginRendererOf(ZelkaVirtualRendererPlugin* p) {
  return static_cast<ZelkaVirtualRenderer*>(p->virtualRenderer.object);
}

ZelkaVirtualRendererPluginListener* ListenerOf(void* record) {
  return static_cast<ZelkaVirtualRendererPluginListener*>(record);
}

// Call this once the renderer no longer has the record: after an unregistration handed it back, or
// after a registration that returned no token. The weak reference has to be dropped before its
// storage goes.
void FreeListener(JexAllocator* allocator, void* record) {
  ZelkaVirtualRendererPluginListener* listener = ListenerOf(record);
  JexWeakVoidPtrDestruct(&listener->plugin);
  JexAllocatorDeallocate(allocator, listener, sizeof *listener);
}

// The plug-in behind a listener's own reference, promoted into strong (the
// use count raised only while it is above zero); null, nothing logged,
// once the plug-in is gone.
ZelkaVirtualRendererPlugin* PromoteListener(void* record, JexSharedVoidPtr* strong) {
  // On success the caller owns the reference left in strong and must release it. On every null
  // return strong owns nothing and must not be destructed.
  if (record == nullptr) return nullptr;
  if (JexSharedVoidPtrConstructFromWeakPtr(strong, &ListenerOf(record)->plugin) == nullptr)
    return nullptr;
  auto* p = static_cast<ZelkaVirtualRendererPlugin*>(strong->object);
  // A reference can be taken while the plug-in is still being built, since its shared pointer
  // exists before its members do. Such a plug-in is refused and the reference just taken is given
  // back.
  if (p == nullptr || !p->head.constructed) {
    JexSharedVoidPtrDestruct(strong);
    return nullptr;
  }
  return p;
}

// The plug-in reference every relay holds across the outside library's
// callback. A callback may drop the last other reference (the application
// releasing its endpoint from inside it); the plug-in's destruction
// unregisters the virtual renderer's listeners and frees the record the
// relay reads. Holding a reference keeps it whole to the relay's end; when
// the relay's is the last, it goes to the library's clean-up thread, whose
// unregistrations wait until the renderer's calls of the tokens running on
// other threads have returned, so that a record goes only after its relay.
struct RelayReference {
  explicit RelayReference(void* record) : plugin(PromoteListener(record, &strong)) {}
  ~RelayReference() {
    // The count is dropped here unless it is the last one. Destroying the plug-in on this thread
    // would unregister listeners from inside one of their own callbacks, so the last reference is
    // handed over instead.
    if (plugin != nullptr && !JexSharedPtrReleaseUnlessLast(&strong))
      ZelkaExecutorReleaseOnCleanUpThread(&strong);
  }
  RelayReference(const RelayReference&) = delete;
  RelayReference& operator=(const RelayReference&) = delete;
  // Must stay declared before plugin. Members are initialised in declaration order, and the
  // initialiser of plugin fills strong through its address.
  JexSharedVoidPtr strong;
  ZelkaVirtualRendererPlugin* plugin;
};

// The map stores bare pointers to these lists, so erasing a node or destructing the map does not
// free them. Whoever removes an entry calls this for its list.
void FreeRequests(JexAllocator* allocator, ZelkaVirtualRendererPluginRequests* list) {
  RequestVector::Destruct(list);
  JexAllocatorDeallocate(allocator, list, sizeof *list);
}

// Selects the plug-in's renderer on the registry's endpoint (or none).
void Select(ZelkaVirtualRendererPlugin* p, bool on) {
  const JexWeakVoidPtr* endpointRef = ZelkaPluginGetEndpointHandle(&p->registry);
  JexSharedVoidPtr endpoint;
  if (endpointRef == nullptr ||
      JexSharedVoidPtrConstructFromWeakPtr(&endpoint, endpointRef) == nullptr)
    return;
  // Loaded once into a local, so that the null test and the call see the same pointer even if the
  // hook is changed in between.
  ZelkaVirtualRendererPluginSelect select = gSelect.load();
  if (select != nullptr)
    select(&endpoint, on ? &p->virtualRenderer : nullptr);
  else
    ZelkaVirtualRendererSetEndpoint(PluginRendererOf(p), on ? &endpoint : nullptr);
  JexSharedVoidPtrDestruct(&endpoint);
}

// ---------------------------------------------------------------------------
// Stream requests.

ZelkaVirtualRendererPluginRequest* FindRequest(ZelkaVirtualRendererPluginRequests* list,
                                               const void* renderer) {
  // A linear search by requester handle. The store functions keep at most one request per handle
  // in a list, so the first match is the only one.
  for (ZelkaVirtualRendererPluginRequest* r = list->begin; r != list->end; ++r)
    if (r->requester == renderer) return r;
  return nullptr;
}

// Folds the stream's requests in their order; false when none is left.
// Areas are compared in 64 bits (32-bit products wrap for large sizes).
bool Fold(const ZelkaVirtualRendererPluginRequests* list,
          ZelkaVirtualRendererPluginStreamRequest* out) {
  // The result starts as the first request, then takes the largest area, the shortest interval,
  // and automaticOff if any request sets it. For example, 640x480 at interval 40 and 320x240 at
  // interval 20 fold to 640x480 at interval 20.
  if (list == nullptr || list->begin == list->end) return false;
  *out = list->begin->request;
  uint64_t area = (uint64_t)out->width * out->height;
  for (const ZelkaVirtualRendererPluginRequest* r = list->begin + 1; r != list->end; ++r) {
    uint64_t a = (uint64_t)r->request.width * r->request.height;
    // Width and height are taken together from one request, so the result is a size somebody asked
    // for. Taking each maximum separately would turn 640x360 and 480x480 into 640x480, which
    // nobody requested.
    if (a > area) {  // the earlier request wins a tie
      area = a;
      out->width = r->request.width;
      out->height = r->request.height;
    }
    if (r->request.frameInterval < out->frameInterval) out->frameInterval = r->request.frameInterval;
    out->automaticOff = out->automaticOff || r->request.automaticOff;
  }
  return true;
}

// Brings the renderer in line with the stored requests. RequestStream and ReleaseStream both call
// it after changing the store, so it works out the whole state again and needs no knowledge of
// what changed.
bool ApplyStream(ZelkaVirtualRendererPlugin* p, uint64_t stream) {
  ZelkaVirtualRendererPluginStreamRequest folded = {};
  bool any;
  {
    // The fold is copied into a local under the lock because the list may be changed or freed once
    // the lock is left. The renderer is then called with that copy, outside this block.
    PluginHold hold(&p->lock);
    auto* n = RequestMap::Find(&p->streamRequests, &stream);
    any = n != JexUnorderedMapEndNode(&p->streamRequests) && Fold(n->value, &folded);
  }
  // A folded width, height or interval of zero is handled like having no request at all: the
  // stream is stopped. Stopping reports true, while starting reports the renderer's own result.
  if (any && folded.width != 0 && folded.height != 0 && folded.frameInterval != 0)
    return ZelkaVirtualRendererStreamStart(PluginRendererOf(p), stream, folded.width, folded.height,
                                           (int64_t)folded.frameInterval, folded.automaticOff);
  ZelkaVirtualRendererStreamStop(PluginRendererOf(p), stream);
  return true;
}

// ---------------------------------------------------------------------------
// Participant table entries.

template <typename Pick>
uint32_t CopyParticipant(void* userData, int64_t key, char* buffer, uint32_t length, Pick pick) {
  // Shared body of the three text entries of the participant table; pick is the renderer function
  // that copies the wanted text. An invalid plug-in gives 0.
  JexSharedVoidPtr strong;
  ZelkaVirtualRendererPlugin* p = ZelkaVirtualRendererPluginImplGetFromUserData(userData, &strong);
  if (p == nullptr) return 0;
  // The cast keeps the bits of the key, so the -1 that IdOf reports for the local participant
  // reaches the renderer as all ones.
  JexSizeT n = pick(PluginRendererOf(p), (uint64_t)key, buffer, length);
  JexSharedVoidPtrDestruct(&strong);
  // The renderer's length may be wider than the table's 32-bit result. It is capped at UINT32_MAX,
  // since plain truncation would turn 4294967296 into 0.
  return (uint32_t)(n > UINT32_MAX ? UINT32_MAX : n);
}

// The participant's id as the plug-in sees it: the renderer's key, all
// ones for the local participant (which has no object).
int64_t IdOf(const JexSharedVoidPtr* participant) {
  return participant != nullptr
             ? (int64_t)ZelkaVirtualRendererParticipantGetId(
                   static_cast<ZelkaVirtualRendererParticipant*>(participant->object))
             : -1;
}

uint64_t StreamIdOf(const JexSharedVoidPtr* stream) {
  return ZelkaVirtualRendererStreamGetId(static_cast<ZelkaVirtualRendererStream*>(stream->object));
}

template <typename F>
F IfSet(const void* callback, F relay) {
  // Gives the renderer a null relay for an event the outside library did not ask for. The callback
  // comes in as const void* so that one template serves all the callback types.
  return callback != nullptr ? relay : nullptr;
}

ZelkaVirtualRendererPluginListener* NewListener(ZelkaVirtualRendererPlugin* p, void* handle,
                                                void* userData) {
  // The record is allocated raw and then constructed in place. It belongs to the caller until a
  // registration returns a token; after that it is reached again through the token or at the
  // plug-in's destruction.
  void* storage = JexAllocatorAllocate(p->allocator, sizeof(ZelkaVirtualRendererPluginListener));
  if (storage == nullptr) return nullptr;
  auto* listener = new (storage) ZelkaVirtualRendererPluginListener();
  listener->handle = handle;
  listener->userData = userData;
  // The reference is weak on purpose. The plug-in owns the renderer and the renderer keeps this
  // record, so a strong reference would close a cycle and an open registration would keep the
  // plug-in alive for good.
  JexWeakVoidPtrConstructCopy(&listener->plugin, &p->head.weakSelf);
  return listener;
}

// Unregisters the token and frees its record; the outside library's context.
void* Unregister(ZelkaVirtualRendererPlugin* p, uint64_t token) {
  // The renderer hands back the record that was registered under the token. Null means there is
  // nothing to free, which also covers an unknown token.
  void* record = ZelkaVirtualRendererUnregisterEventListener(PluginRendererOf(p), token);
  if (record == nullptr) return nullptr;
  // Read the context before the record is freed: it is the outside library's pointer, returned so
  // that its owner can dispose of it.
  void* context = ListenerOf(record)->userData;
  FreeListener(p->allocator, record);
  return context;
}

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
  // No handle is stored, because participant callbacks are not given one; they receive the
  // participant's id and the context.
  if (ZelkaVirtualRendererPluginListener* l = NewListener(p, nullptr, context)) {
    // The callbacks are stored before the registration, since an event may arrive as soon as the
    // renderer knows the record.
    l->onParticipantAdded = onAdded;
    l->onParticipantRemoved = onRemoved;
    l->onLoudestParticipantChanged = onLoudest;
    l->onDynamicParticipantChanged = onDynamic;
    l->onAudioLevelChanged = onAudioLevel;
    token = ZelkaVirtualRendererRegisterParticipantsEventListener(
        PluginRendererOf(p), l,
        IfSet((const void*)onAdded, &ZelkaVirtualRendererPluginOnParticipantAdded_),
        IfSet((const void*)onRemoved, &ZelkaVirtualRendererPluginOnParticipantRemoved_),
        IfSet((const void*)onLoudest, &ZelkaVirtualRendererPluginOnLoudestParticipantChanged_),
        IfSet((const void*)onDynamic, &ZelkaVirtualRendererPluginOnDynamicParticipantChanged_),
        IfSet((const void*)onAudioLevel, &ZelkaVirtualRendererPluginOnAudioLevelChanged_));
    // A zero token means the renderer did not take the record, so it is still owned here. Without
    // this call it would be lost, as no token exists to get it back.
    if (token == 0) FreeListener(p->allocator, l);
  }
  JexSharedVoidPtrDestruct(&strong);
  return token;
}

void* UnregisterParticipantListener(void* userData, uint64_t token) {
  JexSharedVoidPtr strong;
  ZelkaVirtualRendererPlugin* p = ZelkaVirtualRendererPluginImplGetFromUserData(userData, &strong);
  if (p == nullptr) return nullptr;
  void* context = Unregister(p, token);
  JexSharedVoidPtrDestruct(&strong);
  return context;
}

// Drops the holder's weak reference, then frees the reference, the table
// and the holder through the allocator recorded with them.
template <typename Table>
void ReleaseTable(void* userData) {
  // Does not look at the plug-in, so a table can be released after the plug-in has gone. Handles
  // obtained through this table end here too, since a handle is the address of the reference being
  // freed.
  if (userData == nullptr) return;
  auto* holder = static_cast<Holder<Table>*>(userData);
  // Copied to a local because the holder that records it is destroyed before its own storage is
  // returned.
  JexAllocator* allocator = holder->allocator;
  JexWeakVoidPtrDestruct(holder->plugin);
  JexAllocatorDeallocate(allocator, holder->plugin, sizeof(JexWeakVoidPtr));
  holder->~Holder<Table>();
  JexAllocatorDeallocate(allocator, holder, sizeof *holder);
}

// ---------------------------------------------------------------------------
// VirtualRenderer table entries.

ZelkaPluginRendererHandle ConstructRenderer(void* userData) {
  // Nothing is allocated per renderer. The handle is the address of the table's weak reference, so
  // repeated calls through one table return the same handle, and stream requests made with it
  // count as one requester.
  JexSharedVoidPtr strong;
  ZelkaVirtualRendererPlugin* p = ZelkaVirtualRendererPluginImplGetFromUserData(userData, &strong);
  if (p == nullptr) return nullptr;
  int32_t count;
  {
    PluginHold hold(&p->lock);
    // The first renderer selects the plug-in's renderer on the endpoint, and later ones only raise
    // the count. Test and increment share one hold of the lock, so two threads cannot both see
    // zero.
    if (p->rendererCount == 0) Select(p, true);
    // Copied out so that the log line below can run without the lock and still show the value this
    // call produced.
    count = ++p->rendererCount;
  }
  ZelkaPluginRendererHandle handle = static_cast<HolderHead*>(userData)->plugin;
  JEX_LOG_INFO(ZelkaPluginLogCategory_(), "Plugin construct renderer, handle: %p, count: %d",
               handle, count);
  JexSharedVoidPtrDestruct(&strong);
  return handle;
}

void DestructRenderer(ZelkaPluginRendererHandle renderer) {
  JexSharedVoidPtr strong;
  // On success strong keeps the plug-in whole until the end of this function, even if another
  // thread drops its reference in the meantime. The block below closes before strong is released,
  // because the lock lives inside the plug-in.
  ZelkaVirtualRendererPlugin* p = ZelkaVirtualRendererPluginImplGetFromHandle(renderer, &strong);
  if (p == nullptr) return;
  {
    PluginHold hold(&p->lock);
    JEX_LOG_INFO(ZelkaPluginLogCategory_(), "Plugin destruct renderer: %p, count: %d", renderer,
                 p->rendererCount);
    // More destructs than constructs would drive the count below zero and
    // deselect the renderer while others still draw: refused.
    if (p->rendererCount <= 0) {
      JEX_LOG_ERROR(ZelkaPluginLogCategory_(),
                    "Plugin destruct renderer %p without a constructed renderer", renderer);
    } else if (--p->rendererCount == 0) {
      Select(p, false);
    }
  }
  JexSharedVoidPtrDestruct(&strong);
}

// Same course as RegisterParticipantListener, except that the renderer handle is kept in the
// record, because each stream callback is given it as its first argument.
uint64_t RegisterStreamListener(ZelkaPluginRendererHandle renderer, void* context,
                                ZelkaPluginOnStreamAdded onAdded,
                                ZelkaPluginOnStreamRemoved onRemoved,
                                ZelkaPluginOnStreamsFrame onFrame,
                                ZelkaPluginOnCameraCapabilitiesChanged onCapabilities) {
  JexSharedVoidPtr strong;
  ZelkaVirtualRendererPlugin* p = ZelkaVirtualRendererPluginImplGetFromHandle(renderer, &strong);
  if (p == nullptr) return 0;
  uint64_t token = 0;
  if (ZelkaVirtualRendererPluginListener* l = NewListener(p, renderer, context)) {
    l->onStreamAdded = onAdded;
    l->onStreamRemoved = onRemoved;
    l->onStreamsFrame = onFrame;
    l->onFECCCapabilitiesChanged = onCapabilities;
    token = ZelkaVirtualRendererRegisterStreamsEventListener(
        PluginRendererOf(p), l,
        IfSet((const void*)onAdded, &ZelkaVirtualRendererPluginOnStreamAdded_),
        IfSet((const void*)onRemoved, &ZelkaVirtualRendererPluginOnStreamRemoved_),
        IfSet((const void*)onFrame, &ZelkaVirtualRendererPluginOnStreamsFrame_),
        IfSet((const void*)onCapabilities, &ZelkaVirtualRendererPluginOnFECCCapabilitiesChanged_));
    // Without a token the record was not taken over, so it is freed here and the caller gets 0.
    if (token == 0) FreeListener(p->allocator, l);
  }
  JexSharedVoidPtrDestruct(&strong);
  return token;
}

void* UnregisterStreamListener(ZelkaPluginRendererHandle renderer, uint64_t token) {
  JexSharedVoidPtr strong;
  ZelkaVirtualRendererPlugin* p = ZelkaVirtualRendererPluginImplGetFromHandle(renderer, &strong);
  if (p == nullptr) return nullptr;
  // Any token of this plug-in's renderer goes through the same Unregister, and the context given
  // at registration comes back for its owner to free.
  void* context = Unregister(p, token);
  JexSharedVoidPtrDestruct(&strong);
  return context;
}

// Runs op on the plug-in's renderer; fallback for an invalid handle.
template <typename R, typename Op>
R WithRenderer(ZelkaPluginRendererHandle renderer, R fallback, Op op) {
  // Keeps a strong reference for the whole of op, so op may use the plug-in without checking it
  // again. R is deduced from fallback, which is why callers cast their fallback to the exact
  // return type.
  JexSharedVoidPtr strong;
  ZelkaVirtualRendererPlugin* p = ZelkaVirtualRendererPluginImplGetFromHandle(renderer, &strong);
  if (p == nullptr) return fallback;
  R result = op(p);
  JexSharedVoidPtrDestruct(&strong);
  return result;
}

bool RequestStream(ZelkaPluginRendererHandle renderer, uint64_t stream,
                   const ZelkaVirtualRendererPluginStreamRequest* request) {
  return WithRenderer(renderer, false, [&](ZelkaVirtualRendererPlugin* p) {
    if (request == nullptr) return false;
    bool stored;
    {
      PluginHold hold(&p->lock);
      // Three cases follow: the stream has no entry yet, this handle already has a request for it,
      // or other handles do. The lock covers the search and the change together, so the node and
      // list found here stay valid.
      auto* n = RequestMap::Find(&p->streamRequests, &stream);
      if (n == JexUnorderedMapEndNode(&p->streamRequests)) {
        stored = ZelkaVirtualRendererPluginRegisterStream_(p, renderer, stream, request);
      } else if (ZelkaVirtualRendererPluginRequest* r = FindRequest(n->value, renderer)) {
        // A repeated request replaces the old one in place. This has to happen here, since
        // ZelkaVirtualRendererPluginAddStreamRequest_ leaves an existing request of the same
        // handle as it is.
        r->request = *request;
        stored = true;
      } else {
        stored = ZelkaVirtualRendererPluginAddStreamRequest_(p, n->value, renderer, request);
      }
    }
    // The stream is applied after the lock block has ended, and only when the request was stored;
    // otherwise the store is unchanged and there is nothing new to apply.
    return stored && ApplyStream(p, stream);
  });
}

bool ReleaseStream(ZelkaPluginRendererHandle renderer, uint64_t stream) {
  return WithRenderer(renderer, false, [&](ZelkaVirtualRendererPlugin* p) {
    bool removed = false;
    {
      PluginHold hold(&p->lock);
      auto* n = RequestMap::Find(&p->streamRequests, &stream);
      if (n != JexUnorderedMapEndNode(&p->streamRequests)) {
        ZelkaVirtualRendererPluginRequests* list = n->value;
        // A handle can withdraw just its own request. If it has none for this stream, removed
        // stays false, and the caller gets false without the renderer being touched.
        if (ZelkaVirtualRendererPluginRequest* r = FindRequest(list, renderer)) {
          RequestVector::Erase(list, r);
          removed = true;
        }
        // An empty list is removed with its map entry, so the streams in the map are those that
        // somebody still requests. The list is freed first, and the node then holds a stale
        // pointer until it is erased, all under the one lock.
        if (list->begin == list->end) {
          FreeRequests(p->allocator, list);
          RequestMap::EraseNode(&p->streamRequests, n);
        }
      }
    }
    // With requests left, the stream is started again with their fold, which may be smaller than
    // before. With none left, ApplyStream finds no entry and stops it.
    return removed && ApplyStream(p, stream);
  });
}

// The reference's own record says which allocator it came from: frames may
// come back after the table or the plug-in is gone.
void ReleaseFrame(void*, JexSharedVoidPtr** frame) {
  // The outside library passes the address of its pointer, which is cleared at the end, so a
  // second release through the same variable does nothing.
  if (frame == nullptr || *frame == nullptr) return;
  // The pointer given out was the address of the record's frame member. The cast back to the
  // record holds only while frame is its first member.
  auto* reference = reinterpret_cast<ZelkaVirtualRendererPluginFrameReference*>(*frame);
  JexAllocator* allocator = reference->allocator;
  // Withdraws the lending made in ZelkaVirtualRendererPluginOnStreamsFrame_ before the frame
  // reference is dropped, while the block is still whole.
  ZelkaApiUnlendBlock_(&reference->frame);
  JexSharedVoidPtrDestruct(&reference->frame);
  JexAllocatorDeallocate(allocator, reference, sizeof *reference);
  *frame = nullptr;
}

bool SendCameraCommands(ZelkaPluginRendererHandle renderer, uint64_t stream,
                        const ZelkaPluginCameraCommand* commands, uint32_t count) {
  return WithRenderer(renderer, false, [&](ZelkaVirtualRendererPlugin* p) {
    // An empty command array is refused; nothing is sent and the caller gets false.
    if (commands == nullptr || count == 0) return false;
    JexVector<ZelkaCameraControlCommand> vector;
    ZelkaVectorCameraControlCommandConstructDefault(&vector, p->allocator);
    // From here each step feeds ok. After a failure the loop ends, nothing is sent, and the vector
    // is still destructed below with whatever it already holds.
    bool ok = ZelkaVectorCameraControlCommandReserve(&vector, count);
    int32_t previous = -1;
    for (uint32_t i = 0; ok && i < count; i++) {
      int32_t action = commands[i].action;
      // Actions 0 to 2 are used as they are, and any other value repeats the one before. Actions
      // 1, 7, 0 are sent as 1, 1, 0, while 7 in first place fails the whole array.
      if (action < 0 || action > 2) {
        // Repeats the previous command's action; a first command has
        // none to repeat and fails the array.
        if (previous < 0) {
          JEX_LOG_ERROR(ZelkaPluginLogCategory_(), "Camera command %u has no action to repeat", i);
          ok = false;
          break;
        }
        action = previous;
      }
      // Stores the resolved action, so several repeats in a row carry the same one on: 2, 9, 9
      // becomes 2, 2, 2.
      previous = action;
      // Shifts the plug-in's directions 1 to 6 down to 0 to 5 and maps anything else to 6. So 3
      // becomes 2, while 0 and 9 both become 6.
      int32_t direction = commands[i].direction >= 1 && commands[i].direction <= 6
                              ? commands[i].direction - 1
                              : 6;
      ZelkaCameraControlCommand command;
      ok = ZelkaCameraControlCommandConstruct(&command, action, direction, nullptr,
                                              p->allocator) != nullptr;
      if (ok) {
        ok = ZelkaVectorCameraControlCommandPushBack(&vector, &command);
        // The local command is destructed whether or not the push succeeded, because it was
        // constructed in either case.
        ZelkaCameraControlCommandDestruct(&command);
      }
    }
    // The commands go out together or not at all: one that could not be built or stored keeps the
    // whole array from being sent.
    bool sent = ok && ZelkaVirtualRendererSendFECCCommands(PluginRendererOf(p), stream, &vector);
    ZelkaVectorCameraControlCommandDestruct(&vector);
    return sent;
  });
}

void ReleaseRendererTable(void* userData) { ReleaseTable<ZelkaVirtualRendererInterface>(userData); }

template <typename Table>
Holder<Table>* NewHolder(const JexSharedVoidPtr* plugin) {
  auto* p = static_cast<ZelkaVirtualRendererPlugin*>(plugin->object);
  // A plug-in that is empty or not fully constructed gets no table.
  if (p == nullptr || !p->head.constructed) return nullptr;
  JexAllocator* allocator = p->allocator;
  void* storage = JexAllocatorAllocate(allocator, sizeof(Holder<Table>));
  auto* weak = static_cast<JexWeakVoidPtr*>(JexAllocatorAllocate(allocator, sizeof(JexWeakVoidPtr)));
  // Both allocations are tried before either is checked, so each one that succeeded has to be
  // returned on its own here.
  if (storage == nullptr || weak == nullptr) {
    if (storage != nullptr) JexAllocatorDeallocate(allocator, storage, sizeof(Holder<Table>));
    if (weak != nullptr) JexAllocatorDeallocate(allocator, weak, sizeof *weak);
    return nullptr;
  }
  auto* holder = new (storage) Holder<Table>();
  // The table holds the plug-in weakly: keeping a table does not keep the plug-in alive, and calls
  // through it fail their validation once the plug-in is gone. The caller still has to fill in the
  // table.
  JexWeakVoidPtrConstructCopy(weak, &p->head.weakSelf);
  holder->plugin = weak;
  holder->allocator = allocator;
  return holder;
}

// A plane as the plug-in sees it: its first visible byte and the bytes up
// to the end of its buffer. An offset past the buffer (or a plane without
// one) is described as empty, never with a wrapped size.
ZelkaVirtualRendererPluginPlane DescribePlane(const JexVideoPlane& plane) {
  ZelkaVirtualRendererPluginPlane out = {nullptr, 0,
                                         (uint32_t)(plane.pitch > UINT32_MAX ? 0 : plane.pitch)};
  // With a size of 1000, offset 200 gives the byte at 200 and 800 bytes left. Offset 1000 passes
  // the test and gives a size of 0, while 1001 returns the empty description; subtracting first
  // would wrap around.
  if (plane.buffer == nullptr || plane.offset > plane.size) return out;
  JexSizeT left = plane.size - plane.offset;
  out.data = plane.buffer + plane.offset;
  out.size = (uint32_t)(left > UINT32_MAX ? UINT32_MAX : left);
  return out;
}

// The participant and stream relays' check and call: nothing without the
// record, its callback for the event or the event's object.
template <typename Callback, typename... Args>
void CallWithParticipant(void* listener, Callback ZelkaVirtualRendererPluginListener::*field,
                         const JexSharedVoidPtr* participant, Args... args) {
  // An event without a participant ends here, so the -1 that IdOf gives for a null participant
  // does not reach callbacks by this path. The audio level relay makes its own checks for that
  // reason.
  if (listener == nullptr || participant == nullptr) return;
  // Held until the function returns, and so across the callback, which may release the
  // application's last reference to the plug-in.
  RelayReference held(listener);
  if (held.plugin == nullptr) return;
  ZelkaVirtualRendererPluginListener* l = ListenerOf(listener);
  // The field pointer selects which callback of the record to call. Extra event values, such as
  // audioOnly, go between the participant's id and the context.
  if (l->*field != nullptr) (l->*field)(IdOf(participant), args..., l->userData);
}
template <typename Callback>
void CallWithStream(void* listener, Callback ZelkaVirtualRendererPluginListener::*field,
                    const JexSharedVoidPtr* stream) {
  if (listener == nullptr || stream == nullptr) return;
  RelayReference held(listener);
  if (held.plugin == nullptr) return;
  ZelkaVirtualRendererPluginListener* l = ListenerOf(listener);
  // Stream callbacks start with the handle stored at registration, which tells the outside library
  // which renderer the event belongs to.
  if (l->*field != nullptr) (l->*field)(l->handle, StreamIdOf(stream), l->userData);
}

}  // namespace

// ---------------------------------------------------------------------------
// Relays. Each drops its event silently when the record, its callback, the
// event's object or the plug-in is missing.

void ZelkaVirtualRendererPluginOnParticipantAdded_(const JexSharedVoidPtr*,
                                                   const JexSharedVoidPtr* participant,
                                                   void* listener) {
  CallWithParticipant(listener, &ZelkaVirtualRendererPluginListener::onParticipantAdded,
                      participant);
}

void ZelkaVirtualRendererPluginOnParticipantRemoved_(const JexSharedVoidPtr*,
                                                     const JexSharedVoidPtr* participant,
                                                     void* listener) {
  CallWithParticipant(listener, &ZelkaVirtualRendererPluginListener::onParticipantRemoved,
                      participant);
}

void ZelkaVirtualRendererPluginOnLoudestParticipantChanged_(const JexSharedVoidPtr*,
                                                            const JexSharedVoidPtr* participant,
                                                            bool audioOnly, void* listener) {
  CallWithParticipant(listener, &ZelkaVirtualRendererPluginListener::onLoudestParticipantChanged,
                      participant, audioOnly);
}

void ZelkaVirtualRendererPluginOnDynamicParticipantChanged_(
    const JexSharedVoidPtr*, const JexVector<JexSharedVoidPtr>* selected, void* listener) {
  if (selected == nullptr) return;
  RelayReference held(listener);
  ZelkaVirtualRendererPlugin* p = held.plugin;
  if (p == nullptr) return;
  // Taken from the vector's bounds. An empty selection leaves ids null below, so no callback is
  // made for it.
  JexSizeT count = (JexSizeT)(selected->end - selected->begin);
  ZelkaVirtualRendererPluginListener* l = ListenerOf(listener);
  int64_t* ids = nullptr;
  // The division keeps count * sizeof(int64_t) from wrapping, which would allocate a block too
  // small for the loop that fills it.
  if (count != 0 && count <= SIZE_MAX / sizeof(int64_t))
    ids = static_cast<int64_t*>(JexAllocatorAllocate(p->allocator, count * sizeof(int64_t)));
  if (ids != nullptr) {
    for (JexSizeT i = 0; i < count; i++) ids[i] = IdOf(&selected->begin[i]);
    // The array is freed right after the callback returns, so a receiver that needs the ids later
    // has to copy them.
    if (l->onDynamicParticipantChanged != nullptr)
      l->onDynamicParticipantChanged(ids, count, l->userData);
    // Still valid after the callback because held keeps the plug-in, and with it the allocator
    // field, until the relay ends.
    JexAllocatorDeallocate(p->allocator, ids, count * sizeof(int64_t));
  }
}

void ZelkaVirtualRendererPluginOnAudioLevelChanged_(const JexSharedVoidPtr*,
                                                    const JexSharedVoidPtr* participant,
                                                    int32_t level, uint8_t flag, void* listener) {
  // CallWithParticipant is not used here, because it drops events without a participant and this
  // relay has to deliver them.
  if (listener == nullptr || ListenerOf(listener)->onAudioLevelChanged == nullptr) return;
  RelayReference held(listener);
  if (held.plugin == nullptr) return;
  // No participant is the local one: the plug-in sees it as all ones.
  ListenerOf(listener)->onAudioLevelChanged(IdOf(participant), (uint32_t)level, flag != 0,
                                            ListenerOf(listener)->userData);
}

void ZelkaVirtualRendererPluginOnStreamAdded_(const JexSharedVoidPtr*,
                                              const JexSharedVoidPtr* stream, void* listener) {
  CallWithStream(listener, &ZelkaVirtualRendererPluginListener::onStreamAdded, stream);
}

void ZelkaVirtualRendererPluginOnStreamRemoved_(const JexSharedVoidPtr*,
                                                const JexSharedVoidPtr* stream, void* listener) {
  CallWithStream(listener, &ZelkaVirtualRendererPluginListener::onStreamRemoved, stream);
}

void ZelkaVirtualRendererPluginOnStreamsFrame_(const JexSharedVoidPtr*,
                                               const JexSharedVoidPtr* stream,
                                               const JexSharedVoidPtr* frame, void* listener) {
  // A null listener is covered as well: the promotion then yields no plug-in and the relay
  // returns.
  RelayReference held(listener);
  ZelkaVirtualRendererPlugin* p = held.plugin;
  if (p == nullptr) return;
  ZelkaVirtualRendererPluginListener* l = ListenerOf(listener);
  const JexVideoFrame* video =
      frame != nullptr && frame->object != nullptr
          ? ZelkaVideoFrameGetFrame_(static_cast<const ZelkaVideoFrame*>(frame->object))
          : nullptr;
  // All reasons to drop the event are checked before the allocation below, so a frame nobody can
  // receive costs no memory.
  if (stream == nullptr || video == nullptr || JexSharedPtrIsNull(video) ||
      l->onStreamsFrame == nullptr)
    return;
  auto* impl = static_cast<const JexVideoFrameImpl*>(video->object);
  ZelkaVirtualRendererPluginFrame description = {};
  description.width = (uint32_t)impl->width;
  description.height = (uint32_t)impl->height;
  // The description has room for three planes: a fourth is not shown.
  for (JexSizeT i = 0; i < impl->planeCount && i < 3; i++)
    description.planes[i] = DescribePlane(impl->planes[i]);
  // The one allocation of a frame: the reference the outside library owns
  // until it gives it back. The pixels stay where they are.
  auto* reference = static_cast<ZelkaVirtualRendererPluginFrameReference*>(
      JexAllocatorAllocate(p->allocator, sizeof(ZelkaVirtualRendererPluginFrameReference)));
  // Out of memory drops this one frame; nothing has been lent yet, so there is nothing to undo.
  if (reference == nullptr) return;
  // This copy keeps the frame alive after the relay returns, so the plane pointers in the
  // description stay usable until the reference is given back through ReleaseFrame.
  JexSharedVoidPtrConstructCopy(&reference->frame, frame);
  reference->allocator = p->allocator;
  // Lent to the outside library, which reads it through the exports, until
  // it gives the reference back.
  ZelkaApiLendBlock_(&reference->frame);
  // Must be the address of the record's first member, since ReleaseFrame casts this pointer back
  // to the whole record.
  description.frame = &reference->frame;
  // The description lives on this stack and ends with the call, unlike the frame reference, which
  // the receiver now owns and has to release.
  l->onStreamsFrame(l->handle, StreamIdOf(stream), &description, l->userData);
}

void ZelkaVirtualRendererPluginOnFECCCapabilitiesChanged_(
    const JexSharedVoidPtr*, const JexSharedVoidPtr* stream,
    const ZelkaCameraControlCapabilities* capabilities, void* listener) {
  RelayReference held(listener);
  if (held.plugin == nullptr) return;
  ZelkaVirtualRendererPluginListener* l = ListenerOf(listener);
  if (l->onFECCCapabilitiesChanged != nullptr && stream != nullptr && capabilities != nullptr) {
    // Each pair of capabilities is reduced to one flag, true if either form of movement exists. A
    // camera that can only nudge its zoom is therefore reported as able to zoom. The struct lasts
    // only for the callback.
    ZelkaVirtualRendererPluginFeccCapabilities plain = {
        capabilities->panTiltHasContinuousMove || capabilities->panTiltHasNudge,
        capabilities->zooomHasContinuousMove || capabilities->zoomHasNudge};
    l->onFECCCapabilitiesChanged(l->handle, StreamIdOf(stream), &plain, l->userData);
  }
}

// ---------------------------------------------------------------------------
// The stream-request store.

bool ZelkaVirtualRendererPluginAddStreamRequest_(
    ZelkaVirtualRendererPlugin* p, ZelkaVirtualRendererPluginRequests* requests,
    const void* renderer, const ZelkaVirtualRendererPluginStreamRequest* request) {
  if (p == nullptr || requests == nullptr || request == nullptr) return false;
  // RequestStream already holds this lock when it comes here, so this is a nested entry; other
  // callers get their protection from it.
  PluginHold hold(&p->lock);
  if (FindRequest(requests, renderer) != nullptr) return true;  // the first request stays
  ZelkaVirtualRendererPluginRequest entry = {renderer, *request};
  return RequestVector::PushBack(requests, &entry);
}

// Creates the list for a stream that has no entry yet. The first request is added before the list
// goes into the map, so other threads cannot find an empty list there.
bool ZelkaVirtualRendererPluginRegisterStream_(
    ZelkaVirtualRendererPlugin* p, const void* renderer, uint64_t stream,
    const ZelkaVirtualRendererPluginStreamRequest* request) {
  if (p == nullptr || request == nullptr) return false;
  void* storage = JexAllocatorAllocate(p->allocator, sizeof(ZelkaVirtualRendererPluginRequests));
  if (storage == nullptr) return false;
  auto* list = new (storage) ZelkaVirtualRendererPluginRequests();
  RequestVector::ConstructDefault(list, p->allocator);
  bool inserted = false;
  if (ZelkaVirtualRendererPluginAddStreamRequest_(p, list, renderer, request)) {
    PluginHold hold(&p->lock);
    JexUnorderedMapInsertResult<uint64_t, ZelkaVirtualRendererPluginRequests*> r;
    RequestMap::Insert(&r, &p->streamRequests, &stream, &list);
    // When nothing was inserted, the map did not take the list, so it is still owned here and is
    // freed below along with its request.
    inserted = r.inserted;
  }
  if (!inserted) FreeRequests(p->allocator, list);
  return inserted;
}

// ---------------------------------------------------------------------------
// Construction and validation.

void ZelkaVirtualRendererPluginSetSelect(ZelkaVirtualRendererPluginSelect select) {
  // Affects later selections only. A renderer already selected stays as it is until the next
  // Select call.
  gSelect.store(select);
}

ZelkaVirtualRendererPlugin* ZelkaVirtualRendererPluginImplGetFromHandle(
    ZelkaPluginRendererHandle renderer, JexSharedVoidPtr* strong) {
  // On success the caller must destruct strong when done. On every null return strong holds no
  // reference, so callers return at once without touching it.
  if (renderer == nullptr) {
    JEX_LOG_WARNING(ZelkaPluginLogCategory_(), "ZelkaVirtualRendererPluginHandle is not valid");
    return nullptr;
  }
  if (JexSharedVoidPtrConstructFromWeakPtr(strong, static_cast<JexWeakVoidPtr*>(renderer)) ==
      nullptr) {
    JEX_LOG_WARNING(ZelkaPluginLogCategory_(), "Zelka renderer plugin is not valid");
    return nullptr;
  }
  auto* p = static_cast<ZelkaVirtualRendererPlugin*>(strong->object);
  // The weak reference can be promoted before construction has finished. The flag is checked after
  // the promotion because reading it needs the plug-in to be alive.
  if (!p->head.constructed) {
    JexSharedVoidPtrDestruct(strong);
    JEX_LOG_WARNING(ZelkaPluginLogCategory_(),
                    "Virtual renderer plugin implementation is not valid");
    return nullptr;
  }
  return p;
}

ZelkaVirtualRendererPlugin* ZelkaVirtualRendererPluginImplGetFromUserData(
    void* userData, JexSharedVoidPtr* strong) {
  if (userData == nullptr) {
    JEX_LOG_WARNING(ZelkaPluginLogCategory_(), "ZelkaPluginUserData is not valid");
    return nullptr;
  }
  // Both tables pass their holder as user data, so its first member leads to the same kind of
  // reference that serves as a renderer handle, and the handle check does the rest.
  JexWeakVoidPtr* plugin = static_cast<HolderHead*>(userData)->plugin;
  if (plugin == nullptr) {
    JEX_LOG_WARNING(ZelkaPluginLogCategory_(), "ZelkaVirtualRendererPluginHandle is not valid");
    return nullptr;
  }
  return ZelkaVirtualRendererPluginImplGetFromHandle(plugin, strong);
}

// Runs after the shared pointer exists, because the plug-in stores a weak reference to itself and
// hands out copies of it. On failure it undoes its own steps and leaves the storage to the caller.
bool ZelkaVirtualRendererPluginImplConstructAfterSharedPtr(ZelkaVirtualRendererPlugin* p,
                                                           const JexSharedVoidPtr* self,
                                                           const JexWeakVoidPtr* registry,
                                                           JexAllocator* allocator) {
  ZelkaApiObjectStoreSelf_(&p->head, self);
  JexWeakVoidPtrConstructCopy(&p->registry, registry);
  p->allocator = allocator;
  // Counts the finished steps for the undo below. If the map fails, built is 1 and just the lock
  // is destructed; if the renderer fails, it is 2 and both are. The increments are never zero, so
  // they do not break the chain.
  int built = 0;
  bool ok = JexCriticalSectionConstruct(&p->lock) != nullptr && ++built &&
            RequestMap::Construct(&p->streamRequests, &HashId, 2, allocator, allocator) !=
                nullptr &&
            ++built &&
            ZelkaVirtualRendererConstruct(&p->virtualRenderer, kRendererId, kRendererName,
                                          allocator) != nullptr;
  if (ok) {
    // Points into the plug-in itself, so the address is good for as long as the plug-in's storage
    // exists.
    PluginRendererOf(p)->head.userData = &p->head.weakSelf;
    p->rendererCount = 0;
    // Set last. Until then every entry that promotes a reference refuses the plug-in, so no call
    // sees it half built.
    p->head.constructed = 1;
    return true;
  }
  if (built >= 2) RequestMap::Destruct(&p->streamRequests);
  if (built >= 1) JexCriticalSectionDestruct(&p->lock);
  JexWeakVoidPtrDestruct(&p->registry);
  // Has to be dropped here, since ZelkaVirtualRendererPluginImplDestruct returns at once for a
  // plug-in that was not constructed.
  JexWeakVoidPtrDestruct(&p->head.weakSelf);
  return false;
}

void ZelkaVirtualRendererPluginImplDestruct(ZelkaVirtualRendererPlugin* p) {
  // After a failed construction the members are already undone, and going on would destruct them
  // twice.
  if (!p->head.constructed) return;
  // Registrations still open are the outside library's: their records go
  // with the renderer.
  ZelkaVirtualRendererUnregisterAll_(
      PluginRendererOf(p),
      [](void* record, void* plugin) {
        // The allocator comes from the plug-in passed as context, so this must run while the
        // plug-in's fields are intact.
        FreeListener(static_cast<ZelkaVirtualRendererPlugin*>(plugin)->allocator, record);
      },
      p);
  // Follows the unregistration, which needs the renderer to find the records. Dropped earlier, the
  // records could no longer be reached and freed.
  JexSharedVoidPtrDestruct(&p->virtualRenderer);
  JexCriticalSectionDestruct(&p->lock);
  // Frees the lists of streams that were still requested. It must precede the map's destruction,
  // which would discard the pointers and leave the lists unreachable.
  for (auto* n = JexUnorderedMapBeginNode(&p->streamRequests);
       n != JexUnorderedMapEndNode(&p->streamRequests); n = JexUnorderedMapNextNode(n))
    FreeRequests(p->allocator, n->value);
  RequestMap::Destruct(&p->streamRequests);
  JexWeakVoidPtrDestruct(&p->registry);
  JexWeakVoidPtrDestruct(&p->head.weakSelf);
  p->head.constructed = 0;
}

// The deleter given to the shared pointer. It also runs for a plug-in whose construction failed;
// the teardown then does nothing, and just the destructor and the deallocation take effect.
void ZelkaVirtualRendererPluginDelete(void* object, JexAllocator* allocator) {
  auto* p = static_cast<ZelkaVirtualRendererPlugin*>(object);
  ZelkaVirtualRendererPluginImplDestruct(p);
  p->~ZelkaVirtualRendererPlugin();
  JexAllocatorDeallocate(allocator, p, sizeof *p);
}

JexSharedVoidPtr* ZelkaVirtualRendererPluginConstruct(JexSharedVoidPtr* handle,
                                                      const JexWeakVoidPtr* registry,
                                                      JexAllocator* allocator) {
  // The handle is made empty first, so it can be destructed whatever the outcome.
  JexSharedVoidPtrConstructDefault(handle);
  void* storage = JexAllocatorAllocate(allocator, sizeof(ZelkaVirtualRendererPlugin));
  if (storage == nullptr) return nullptr;
  auto* p = new (storage) ZelkaVirtualRendererPlugin();
  // The flag must be cleared before the shared pointer is made, because the deleter reads it to
  // decide whether there are members to tear down.
  p->head.constructed = 0;
  p->allocator = allocator;
  // No shared pointer was made in this case, so the deleter will not run and the storage is freed
  // by hand.
  if (JexSharedVoidPtrConstruct(handle, p, allocator, &ZelkaVirtualRendererPluginDelete) ==
      nullptr) {
    p->~ZelkaVirtualRendererPlugin();
    JexAllocatorDeallocate(allocator, p, sizeof *p);
    return nullptr;
  }
  if (ZelkaVirtualRendererPluginImplConstructAfterSharedPtr(p, handle, registry, allocator))
    return handle;
  JexSharedVoidPtrDestruct(handle);  // the deleter frees the record (not constructed)
  JexSharedVoidPtrConstructDefault(handle);
  return nullptr;
}

void ZelkaParticipantInterfaceRelease(void* userData) {
  ReleaseTable<ZelkaParticipantInterface>(userData);
}

// Each call makes a new table, which the caller owns and gives back through its release entry with
// the table's user data. Null means an invalid plug-in or no memory.
const ZelkaParticipantInterface* ZelkaVirtualRendererPluginGetParticipantInterface(
    const JexSharedVoidPtr* plugin) {
  auto* holder = NewHolder<ZelkaParticipantInterface>(plugin);
  if (holder == nullptr) return nullptr;
  // The entries are positional, so their order has to match the declaration of the interface. The
  // lambdas capture nothing and therefore convert to plain function pointers.
  holder->table = {
      holder,
      &ZelkaParticipantInterfaceRelease,
      [](void* u, int64_t key, char* buffer, uint32_t length) {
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

// Works like the participant table but carries the renderer calls. Most entries take the handle
// from ConstructRenderer in place of the user data, so that has to be called first.
const ZelkaVirtualRendererInterface* ZelkaVirtualRendererPluginGetPluginInterface(
    const JexSharedVoidPtr* plugin) {
  auto* holder = NewHolder<ZelkaVirtualRendererInterface>(plugin);
  if (holder == nullptr) return nullptr;
  holder->table = {
      holder,
      &ReleaseRendererTable,
      &ConstructRenderer,
      &DestructRenderer,
      &RegisterStreamListener,
      &UnregisterStreamListener,
      [](ZelkaPluginRendererHandle h, uint64_t stream) {
        // The cast makes int32_t the result type for WithRenderer. An invalid handle yields 2.
        return WithRenderer(h, (int32_t)2, [&](ZelkaVirtualRendererPlugin* p) {
          return ZelkaVirtualRendererGetStreamType(PluginRendererOf(p), stream);
        });
      },
      [](ZelkaPluginRendererHandle h, uint64_t stream, char* buffer, uint32_t length) {
        return WithRenderer(h, (uint32_t)0, [&](ZelkaVirtualRendererPlugin* p) {
          JexSizeT n =
              ZelkaVirtualRendererCopyStreamDeviceId(PluginRendererOf(p), stream, buffer, length);
          // Capped as in CopyParticipant, so an oversized length does not come back as a small
          // one.
          return (uint32_t)(n > UINT32_MAX ? UINT32_MAX : n);
        });
      },
      [](ZelkaPluginRendererHandle h, uint64_t stream) {
        return WithRenderer(h, (int64_t)0, [&](ZelkaVirtualRendererPlugin* p) {
          // The cast turns an all-ones key into -1, the same form in which the participant
          // callbacks report ids, so the two can be compared.
          return (int64_t)ZelkaVirtualRendererGetStreamParticipantKey(PluginRendererOf(p), stream);
        });
      },
      [](ZelkaPluginRendererHandle h, uint64_t stream) {
        return WithRenderer(h, false, [&](ZelkaVirtualRendererPlugin* p) {
          return ZelkaVirtualRendererIsStreamMirrored(PluginRendererOf(p), stream);
        });
      },
      &RequestStream,
      &ReleaseStream,
      &ReleaseFrame,
      &SendCameraCommands,
  };
  return &holder->table;
}

const JexSharedVoidPtr* ZelkaVirtualRendererPluginGetVirtualRenderer(
    const JexSharedVoidPtr* plugin) {
  auto* p = static_cast<ZelkaVirtualRendererPlugin*>(plugin->object);
  // The result points into the plug-in and adds no reference. The caller has to keep the plug-in
  // alive while using it, or make a copy.
  return p != nullptr && p->head.constructed ? &p->virtualRenderer : nullptr;
}
