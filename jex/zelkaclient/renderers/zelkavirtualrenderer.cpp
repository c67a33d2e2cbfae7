// Virtual renderer, its participants and its streams.
#include "jex/zelkaclient/renderers/zelkavirtualrenderer.h"

#include <inttypes.h>
#include <stdio.h>

#include <atomic>
#include <new>
#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexcontainers_impl.h"
#include "jex/zelkaclient/core/zelkaclientcategories.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/devices/zelkalocalcamera.h"
#include "jex/zelkaclient/renderers/zelkalocalrenderer.h"
#include "jex/zelkaclient/renderers/zelkaparticipantidentity.h"
#include "jex/zelkaclient/devices/zelkavideoframewrap.h"
#include "jex/zelkaclient/devices/zelkavirtualsourceendpoint.h"
#include "jex/zelkaclient/devices/zelkavirtualvideosource.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"

// Keeps the participants, the streams, the loudest speaker and the current selection of a renderer
// under one lock and reports changes to registered callbacks. Events rise from a local renderer
// through the OnLocal hooks, which reach the renderer by a weak reference; the renderer's hooks
// then change its maps under the lock and call the listeners after it, through a dispatch. Start
// and stop requests go the other way: they become a state and a generation, the participant's
// place in the selection, and go down through a table of local renderer operations. A registration
// has the current state replayed to it through the endpoint, and an unregistration waits for the
// token's calls on other threads.
extern const ZelkaVirtualRendererLocalRendererOps kZelkaVirtualRendererLocalOps;

namespace {

// Scoped hold of a critical section. Leave() may come early and clears the pointer, so the
// destructor that still runs at the end of the scope does not leave the section a second time.
struct VirtualHold {
  explicit VirtualHold(JexCriticalSection* s) : section(s) { JexCriticalSectionEnter(s); }
  ~VirtualHold() { Leave(); }
  // Before the scope ends (the application's calls come after the lock).
  void Leave() {
    if (section != nullptr) JexCriticalSectionLeave(section);
    section = nullptr;
  }
  JexCriticalSection* section;
};

// Lets the containers hold shared handles: copying and assigning go through the handle functions,
// so an element in a map or vector is a reference of its own. The null those functions return on
// failure becomes false, which is how PushBack or Insert can report it.
struct SharedOps : JexElementOpsBase {
  using Type = JexSharedVoidPtr;
  static bool Copy(JexSharedVoidPtr* to, const JexSharedVoidPtr* from) {
    return JexSharedVoidPtrConstructCopy(to, from) != nullptr;
  }
  static bool Assign(JexSharedVoidPtr* to, const JexSharedVoidPtr* from) {
    return JexSharedVoidPtrAssign(to, from) != nullptr;
  }
  static void Destruct(JexSharedVoidPtr* x) { JexSharedVoidPtrDestruct(x); }
};
using HandleMap = jexcontainers::HashMap<JexPlainElementOps<uint64_t>, SharedOps>;
using ListenerMap = jexcontainers::HashMap<JexPlainElementOps<uint64_t>,
                                           JexPlainElementOps<ZelkaVirtualRendererListener>>;
using GenerationMap = jexcontainers::HashMap<JexPlainElementOps<uint32_t>, JexPlainElementOps<bool>>;
using HandleVector = jexcontainers::Vector<SharedOps>;
using CommandVector = jexcontainers::Vector<JexPlainElementOps<JexCameraCommand>>;

// Folds the high bits into the low ones. Keys below 2^29, such as the counted tokens and ids, hash
// to themselves (5 gives 5 ^ 0 = 5); the fold matters for wide keys such as the stream addresses
// kept in StreamSet.
uint64_t HashKey(const uint64_t* key) { return *key ^ (*key >> 29); }

// The local renderer every renderer built draws through (tests put their
// own in its place).
std::atomic<const ZelkaVirtualRendererLocalRendererOps*> gLocalOps{
    &kZelkaVirtualRendererLocalOps};

// Stands for "no interval asked for yet". RateOf turns it into 0, since a billion divided by
// INT64_MAX rounds down to nothing.
const int64_t kNoInterval = INT64_MAX;
// A registration token never handed out: a dispatch that calls nobody.
const uint64_t kNoListener = UINT64_MAX;
// What a new stream starts with. A stop asks for interval 0, which differs from kNoInterval, so
// the first stop of a stream that was never started does not compare equal to these values and is
// still acted on.
const ZelkaVirtualRendererStreamParameters kResetParameters = {
    0, 0, kNoInterval, ZELKA_VIRTUALRENDERERSTREAMSTATE_Off, -1};

// Compares all five fields, so that a change of generation alone, with the same size and rate,
// counts as a new request in the update below.
bool Equal(const ZelkaVirtualRendererStreamParameters* a,
           const ZelkaVirtualRendererStreamParameters* b) {
  return a->width == b->width && a->height == b->height && a->frameInterval == b->frameInterval &&
         a->state == b->state && a->generation == b->generation;
}

// Unchecked cast: use it just for handles out of the participants map or the selection, whose
// objects are participants. StreamOf has the same rule for the streams map.
ZelkaVirtualRendererParticipant* VirtualParticipantOf(const JexSharedVoidPtr* h) {
  return static_cast<ZelkaVirtualRendererParticipant*>(h->object);
}
ZelkaVirtualRendererStream* StreamOf(const JexSharedVoidPtr* h) {
  return static_cast<ZelkaVirtualRendererStream*>(h->object);
}

// The renderer's own strong handle for a hook; false once it is gone.
bool Promote(const JexWeakVoidPtr* context, JexSharedVoidPtr* strong) {
  // On false the strong handle was not constructed, so the caller must return without destructing
  // it. On true the caller owns a reference and has to release it.
  if (context != nullptr && JexSharedVoidPtrConstructFromWeakPtr(strong, context) != nullptr)
    return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Calls of the application. A hook takes the listeners it reaches under the
// renderer's lock, with copies of what they are handed, and calls them
// after it: a callback may call the renderer back, release it or
// unregister. While its calls run the dispatch is in the renderer's list of
// running ones, so that an unregistration can wait for the token's calls on
// other threads (the application may free the context once it returns);
// each listener is looked up again just before its call and skipped once
// it is unregistered.
struct ZelkaVirtualRendererDispatch {
  // A copy of one table entry. The table itself may change while callbacks run without the lock,
  // so the dispatch cannot keep pointers into it.
  struct Entry {
    uint64_t token;
    ZelkaVirtualRendererListener listener;
  };
  static constexpr JexSizeT kInPlace = 8;  // more listeners than this take memory

  // Under the renderer's lock: the listeners of kind, or only the token's.
  ZelkaVirtualRendererDispatch(ZelkaVirtualRenderer* r, int kind, uint64_t token = 0);
  // Without the lock: leaves the running list once the calls are done.
  ~ZelkaVirtualRendererDispatch();
  // Not copyable: the renderer's running list links the object by its address, and entries may
  // point into the object's own inPlace array.
  ZelkaVirtualRendererDispatch(const ZelkaVirtualRendererDispatch&) = delete;
  ZelkaVirtualRendererDispatch& operator=(const ZelkaVirtualRendererDispatch&) = delete;

  // Tells a hook that nobody listens, so that costly preparation, such as wrapping a frame or
  // copying the participants for a replay, can be left out.
  bool Empty() const { return count == 0; }
  // Read by other threads under the renderer's lock while this dispatch is linked. The entries are
  // therefore not changed between linking and unlinking.
  bool Holds(uint64_t token) const {
    for (JexSizeT i = 0; i < count; i++)
      if (entries[i].token == token) return true;
    return false;
  }
  // Without the lock: call(F, context) for each listener still registered.
  template <typename F, typename Call>
  void Run(const char* name, Call call);

  // A plain pointer, not a reference. Whoever makes the dispatch must hold a strong handle to the
  // renderer until the destructor is done, since that takes the renderer's lock.
  ZelkaVirtualRenderer* renderer;
  int kind;
  // Compared with the address of t_threadTag, which differs between threads that live at the same
  // time, to tell a thread's own dispatches from those of others.
  const void* thread;  // the thread making the calls
  bool waiting = false;  // that thread waits in an unregistration meanwhile
  // Stays false for an empty dispatch, which never enters the running list and whose destructor
  // then leaves the lock alone.
  bool linked = false;
  ZelkaVirtualRendererDispatch* next = nullptr;  // the renderer's running list
  JexSizeT count = 0;
  // Kept because the deallocation has to name the size that was allocated, not the number of
  // entries used.
  JexSizeT capacity = kInPlace;
  // Points to inPlace, or to allocated memory once there are more than kInPlace listeners. The
  // destructor tells the two apart by comparing the pointer with inPlace.
  Entry* entries;
  Entry inPlace[kInPlace];
};

namespace {

// Its address names the thread.
thread_local const char t_threadTag = 0;

}  // namespace

// The caller holds the lock, so filling the entries and joining the running list are one step for
// other threads: an unregistration comes either before it and the token is not copied, or after it
// and finds the dispatch in the list. Token 0 means all listeners of the kind; kNoListener is
// found in no table and gives an empty dispatch.
ZelkaVirtualRendererDispatch::ZelkaVirtualRendererDispatch(ZelkaVirtualRenderer* r, int k,
                                                           uint64_t token)
    : renderer(r), kind(k), thread(&t_threadTag), entries(inPlace) {
  ListenerMap::Map* table = &r->listeners[k];
  if (token != 0) {
    auto* n = ListenerMap::Find(table, &token);
    if (n != JexUnorderedMapEndNode(table)) entries[count++] = {n->key, n->value};
  } else {
    JexSizeT wanted = table->size;
    if (wanted > kInPlace) {
      // The division keeps the product from wrapping: a size that would overflow is treated like a
      // failed allocation.
      void* more = wanted <= SIZE_MAX / sizeof(Entry)
                       ? JexAllocatorAllocate(r->allocator, wanted * sizeof(Entry))
                       : nullptr;
      if (more != nullptr) {
        entries = static_cast<Entry*>(more);
        capacity = wanted;
      } else {
        JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(),
                      "No memory for the calls of %zu listeners: %zu of them are called",
                      (size_t)wanted, (size_t)kInPlace);
        // Without memory the calls are cut down, not dropped: with 12 listeners, 8 are copied into
        // inPlace and called, and the other 4 do not hear of this event.
        wanted = kInPlace;
      }
    }
    for (auto* n = JexUnorderedMapBeginNode(table);
         n != JexUnorderedMapEndNode(table) && count < wanted; n = JexUnorderedMapNextNode(n))
      entries[count++] = {n->key, n->value};
  }
  // New dispatches go to the front of the list. An empty one has no calls to wait for and stays
  // out.
  if (count != 0) {
    next = r->running;
    r->running = this;
    linked = true;
  }
}

// Runs without the lock held by the hook and takes it itself. Other threads may read entries
// through the list, so the dispatch is unlinked first and its memory is freed after that.
ZelkaVirtualRendererDispatch::~ZelkaVirtualRendererDispatch() {
  if (linked) {
    VirtualHold hold(&renderer->lock);
    // Walks by the address of the link, so that removing the first dispatch and removing one in
    // the middle are the same assignment. Dispatches of several threads overlap, so this one need
    // not be at the front.
    for (ZelkaVirtualRendererDispatch** at = &renderer->running; *at != nullptr;
         at = &(*at)->next) {
      if (*at == this) {
        *at = next;
        break;
      }
    }
    // Wakes every waiter, since each may be waiting for a different token; each goes through the
    // list again and decides for itself.
    JexConditionNotifyAll(&renderer->callsDone);
  }
  if (entries != inPlace)
    JexAllocatorDeallocate(renderer->allocator, entries, capacity * sizeof(Entry));
}

// F must be the callback type that was registered for this dispatch's kind, because the stored
// pointer is cast back to it before the call. Call gets the typed callback and its context and
// adds the event's arguments.
template <typename F, typename Call>
void ZelkaVirtualRendererDispatch::Run(const char* name, Call call) {
  for (JexSizeT i = 0; i < count; i++) {
    bool live;
    {
      VirtualHold hold(&renderer->lock);
      // The lookup alone would not protect the call, as the token can be unregistered between
      // leaving the lock and calling. What does is the running list: the dispatch stays linked
      // until its destructor, and an unregistration on another thread waits for that. The lookup
      // is there so that later entries are skipped once they are gone.
      live = ListenerMap::Find(&renderer->listeners[kind], &entries[i].token) !=
             JexUnorderedMapEndNode(&renderer->listeners[kind]);
    }
    if (!live) continue;
    JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(), "Calling %s callbacks %p for token %" PRIu64,
                  name, (void*)entries[i].listener.callback, entries[i].token);
    // Called without the lock, so the callback may enter the renderer again and take as long as it
    // likes without holding up other threads' access to the maps.
    call(reinterpret_cast<F>(entries[i].listener.callback), entries[i].listener.context);
  }
}

namespace {

// Under the lock: returns once no dispatch of another thread may still call
// the token, but for a dispatch whose thread itself waits in an
// unregistration (inside a callback: the two would wait for each other).
// The lock is given up while it waits.
void WaitForCallsOf(ZelkaVirtualRenderer* r, uint64_t token) {
  // The waiting thread may itself be inside one or more callbacks; this address finds its
  // dispatches in the list.
  const void* me = &t_threadTag;
  bool marked = false, passed = false;
  // Two callbacks can unregister each other's token. Thread A marks its dispatches as waiting and
  // sleeps; thread B then finds A's dispatch marked, does not count it as busy and returns. When
  // B's callback ends, its dispatch leaves the list and notifies, A looks again, finds nothing
  // busy and returns too. Without the marks both would sleep for good.
  for (;;) {
    bool busy = false;
    for (ZelkaVirtualRendererDispatch* d = r->running; d != nullptr; d = d->next) {
      // A callback that unregisters its own token lands here: waiting for its own dispatch, which
      // cannot end before the callback returns, would never finish.
      if (d->thread == me || !d->Holds(token)) continue;
      if (d->waiting)
        passed = true;
      else
        busy = true;
    }
    // The whole list is searched again after each wake-up, because the lock was given up meanwhile
    // and dispatches may have joined or left.
    if (!busy) break;
    if (!marked) {
      // This thread's own calls, should it be inside one, must not hold up
      // an unregistration another of them waits in.
      for (ZelkaVirtualRendererDispatch* d = r->running; d != nullptr; d = d->next)
        if (d->thread == me) d->waiting = true;
      marked = true;
      // Threads that are already asleep counted this thread's dispatches as busy, so they must
      // look again now that these are marked.
      JexConditionNotifyAll(&r->callsDone);
    }
    JexConditionWait(&r->callsDone);
  }
  // The marks go once the wait is over: from here the thread runs its callback again, and a later
  // unregistration has to wait for it as usual.
  if (marked)
    for (ZelkaVirtualRendererDispatch* d = r->running; d != nullptr; d = d->next)
      if (d->thread == me) d->waiting = false;
  if (passed)
    JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(),
                    "Unregistration %" PRIu64
                    " inside a callback does not wait for a callback of a thread that waits in "
                    "an unregistration itself",
                    token);
}

// The key of the participant whose id is the text: -1 for the local one,
// 0 when none (under the lock).
uint64_t KeyOf(ZelkaVirtualRenderer* r, const char* participantId) {
  // A null id matches nobody and gives 0, which is no participant's key, as the stored keys start
  // at keyCounter + 1.
  if (participantId == nullptr) return 0;
  // The local key is returned for this text whether or not a local participant is stored. Callers
  // that need the object must still look it up and expect to find nothing.
  if (strcmp(participantId, "LOCALPARTICIPANT") == 0) return ZELKA_VIRTUALRENDERER_LOCALPARTICIPANT;
  for (auto* n = JexUnorderedMapBeginNode(&r->participants);
       n != JexUnorderedMapEndNode(&r->participants); n = JexUnorderedMapNextNode(n)) {
    if (strcmp(VirtualParticipantOf(&n->value)->participantId.text, participantId) == 0)
      return n->key;
  }
  return 0;
}

// The pointer goes into the map's own node: use it just under the lock, and copy the handle before
// the entry is erased or the lock is left.
JexSharedVoidPtr* FindHandle(HandleMap::Map* map, uint64_t key) {
  auto* n = HandleMap::Find(map, &key);
  return n != JexUnorderedMapEndNode(map) ? &n->value : nullptr;
}

// ---------------------------------------------------------------------------
// Participants and streams.

void DeleteParticipant(void* object, JexAllocator*) {
  auto* p = static_cast<ZelkaVirtualRendererParticipant*>(object);
  // Taken out first, because the memory is given back after the object that holds the allocator
  // has been destroyed. The stream and renderer deleters do the same.
  JexAllocator* a = p->allocator;
  JexStringDestruct(&p->name);
  JexStringDestruct(&p->participantId);
  JexStringDestruct(&p->initial);
  JexSharedVoidPtrDestruct(&p->participant);
  JexWeakVoidPtrDestruct(&p->head.weakSelf);
  p->~ZelkaVirtualRendererParticipant();
  JexAllocatorDeallocate(a, p, sizeof *p);
}

// Builds the object and its first shared handle. On true the caller owns the reference in handle;
// on false everything built so far has been undone and handle must not be destructed. Null texts
// in info become empty strings, so later comparisons and copies need no null checks.
bool ZelkaVirtualRendererParticipantConstruct(JexSharedVoidPtr* handle, uint64_t key,
                                              const ZelkaVirtualRendererParticipantInfo* info,
                                              JexAllocator* a) {
  void* storage = JexAllocatorAllocate(a, sizeof(ZelkaVirtualRendererParticipant));
  bool ok = storage != nullptr;
  if (ok) {
    auto* p = new (storage) ZelkaVirtualRendererParticipant();
    p->allocator = a;
    p->key = key;
    p->isRemote = !info->isLocal;
    // Each text is built just if the one before it succeeded, and the three flags remember how far
    // it got, so the undo below destructs exactly the strings that exist.
    bool name = JexStringConstructCStr(&p->name, info->name ? info->name : "", a) != nullptr;
    bool id = name && JexStringConstructCStr(&p->participantId, info->id ? info->id : "", a) !=
                          nullptr;
    bool initial = id && JexStringConstructCStr(&p->initial, info->initial ? info->initial : "",
                                                a) != nullptr;
    // The handle is constructed on both paths, even after a failed string, so that the undo and
    // the deleter can destruct it without asking.
    if (info->participant != nullptr)
      JexSharedVoidPtrConstructCopy(&p->participant, info->participant);
    else
      JexSharedVoidPtrConstructDefault(&p->participant);
    ok = initial && JexSharedVoidPtrConstruct(handle, p, a, &DeleteParticipant) != nullptr;
    if (ok) {
      // The self-reference needs a finished shared handle, so it comes after the handle's
      // construction. That is also why the undo branch has no weakSelf to destruct.
      ZelkaApiObjectStoreSelf_(&p->head, handle);
      p->head.constructed = 1;
    } else {
      if (initial) JexStringDestruct(&p->initial);
      if (id) JexStringDestruct(&p->participantId);
      if (name) JexStringDestruct(&p->name);
      JexSharedVoidPtrDestruct(&p->participant);
      p->~ZelkaVirtualRendererParticipant();
      JexAllocatorDeallocate(a, p, sizeof *p);
    }
  }
  if (ok)
    JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(),
                 "ZelkaVirtualRendererParticipant %" PRIu64 " constructed", key);
  else
    JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(),
                  "ZelkaVirtualRendererParticipant construct failed");
  return ok;
}

void DeleteStream(void* object, JexAllocator*) {
  auto* s = static_cast<ZelkaVirtualRendererStream*>(object);
  JexAllocator* a = s->allocator;
  JexStringDestruct(&s->label);
  JexStringDestruct(&s->deviceId);
  JexWeakVoidPtrDestruct(&s->renderer);
  JexWeakVoidPtrDestruct(&s->head.weakSelf);
  s->~ZelkaVirtualRendererStream();
  JexAllocatorDeallocate(a, s, sizeof *s);
}

// Same contract as the participant's construction: handle is owned by the caller on true and must
// be left alone on false. The stream starts with the reset parameters, and nothing is sent to the
// local renderer here.
bool ZelkaVirtualRendererStreamConstruct(JexSharedVoidPtr* handle, uint64_t id,
                                         uint64_t participantKey, int32_t type, bool isLocal,
                                         bool isMirrored,
                                         const ZelkaVirtualRendererStreamInfo* info,
                                         const JexWeakVoidPtr* renderer, JexAllocator* a) {
  void* storage = JexAllocatorAllocate(a, sizeof(ZelkaVirtualRendererStream));
  bool ok = storage != nullptr;
  if (ok) {
    auto* s = new (storage) ZelkaVirtualRendererStream();
    s->allocator = a;
    s->id = id;
    s->participantKey = participantKey;
    s->type = type;
    s->isLocal = isLocal;
    s->isMirrored = isMirrored;
    s->parameters = kResetParameters;
    // A bare pointer that holds no reference. The local renderer's list of streams is checked
    // before it is followed.
    s->localRendererStream = info->localRendererStream;
    bool label = JexStringConstructCStr(&s->label, info->label ? info->label : "", a) != nullptr;
    bool device =
        label && JexStringConstructCStr(&s->deviceId, info->deviceId ? info->deviceId : "", a) !=
                     nullptr;
    ok = device && JexSharedVoidPtrConstruct(handle, s, a, &DeleteStream) != nullptr;
    if (ok) {
      ZelkaApiObjectStoreSelf_(&s->head, handle);
      // Weak, because the renderer's map owns the stream: a strong reference back would keep both
      // alive for good. A stream handle the application still has can therefore outlive its
      // renderer.
      JexWeakVoidPtrConstructCopy(&s->renderer, renderer);
      s->head.constructed = 1;
    } else {
      if (device) JexStringDestruct(&s->deviceId);
      if (label) JexStringDestruct(&s->label);
      s->~ZelkaVirtualRendererStream();
      JexAllocatorDeallocate(a, s, sizeof *s);
    }
  }
  if (ok)
    JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(),
                 "ZelkaVirtualRendererStream %" PRIu64 " constructed", id);
  else
    JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(), "ZelkaVirtualRendererStream construct failed");
  return ok;
}

// ---------------------------------------------------------------------------
// Renderer life.

void ZelkaVirtualRendererImplDestruct(ZelkaVirtualRenderer* r) {
  // The flag is set at the very end of a successful construction. After a failed one the ladder
  // has undone its own steps, and returning here keeps them from being destructed twice.
  if (!r->head.constructed) return;
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "ZelkaVirtualRenderer destruct %s", r->id.text);
  // Goes first, while the lock, the maps and the strings of the renderer still exist. Hooks that
  // arrive from the local renderer by now cannot promote the weak reference any more and do
  // nothing.
  if (r->localRenderer != nullptr) r->localOps->release(r->localRenderer);
  GenerationMap::Destruct(&r->generations);
  HandleVector::Destruct(&r->selected);
  HandleMap::Destruct(&r->streams);
  HandleMap::Destruct(&r->participants);
  for (auto& table : r->listeners) ListenerMap::Destruct(&table);
  JexConditionDestruct(&r->callsDone);
  JexCriticalSectionDestruct(&r->lock);
  JexStringDestruct(&r->name);
  JexStringDestruct(&r->id);
  JexWeakVoidPtrDestruct(&r->endpoint);
  JexWeakVoidPtrDestruct(&r->head.weakSelf);
  r->head.constructed = 0;
}

void DeleteRenderer(void* object, JexAllocator*) {
  auto* r = static_cast<ZelkaVirtualRenderer*>(object);
  JexAllocator* a = r->allocator;
  ZelkaVirtualRendererImplDestruct(r);
  r->~ZelkaVirtualRenderer();
  JexAllocatorDeallocate(a, r, sizeof *r);
}

// Runs after the shared handle exists, since the object's weak self-reference is made from it and
// is handed to the local renderer. Returns null with all steps undone on failure; the memory
// itself stays with the caller's handle.
ZelkaVirtualRenderer* ZelkaVirtualRendererImplConstructAfterSharedPtr(ZelkaVirtualRenderer* r,
                                                  const JexSharedVoidPtr* self, const char* id,
                                                  const char* name) {
  JexAllocator* a = r->allocator;
  ZelkaApiObjectStoreSelf_(&r->head, self);
  JexWeakVoidPtrConstructDefault(&r->endpoint);
  // One ladder; `built` counts the steps done, the undo runs them back.
  int built = 0;
  // ++built follows a step that succeeded and is part of the condition, so the count stops at the
  // step that failed: 1 is the id, 2 the name, 3 the lock, 4 the condition, which needs the lock.
  bool ok = JexStringConstructCStr(&r->id, id, a) != nullptr && ++built &&
            JexStringConstructCStr(&r->name, name, a) != nullptr && ++built &&
            JexCriticalSectionConstruct(&r->lock) != nullptr && ++built &&
            JexConditionConstruct(&r->callsDone, &r->lock) != nullptr && ++built;
  r->running = nullptr;
  int tables = 0;
  for (; ok && tables < ZELKA_VRLISTENER_COUNT; tables++)
    ok = ListenerMap::Construct(&r->listeners[tables], &HashKey, 2, a, a) != nullptr;
  // If the third table fails, the loop's increment has already made the count 3; taking one off
  // leaves 2, and the undo destructs tables 0 and 1. If an earlier step failed, the loop never ran
  // and the count stays 0.
  if (!ok && tables > 0) tables--;  // the failed one built nothing
  // Goes on counting: 5 once the listener tables stand, then 6 for the streams, 7 for the
  // participants, 8 for the selection and 9 for the generations.
  ok = ok && ++built && HandleMap::Construct(&r->streams, &HashKey, 2, a, a) != nullptr &&
       ++built && HandleMap::Construct(&r->participants, &HashKey, 2, a, a) != nullptr &&
       ++built && HandleVector::ConstructDefault(&r->selected, a) != nullptr && ++built &&
       GenerationMap::Construct(&r->generations, &JexUnorderedMapHashUint32, 2, a, a) !=
           nullptr &&
       ++built;
  // Kept in the renderer so that the local renderer is used and released through the same table
  // that constructed it, even if the global one is replaced meanwhile.
  r->localOps = gLocalOps.load(std::memory_order_acquire);
  // The last step, so that the lock and the maps are ready before a local renderer exists that can
  // report to the hooks.
  if (ok && r->localOps != nullptr)
    ok = r->localOps->construct(&r->localRenderer, &r->head.weakSelf, &r->name, &r->id, a);
  if (ok) {
    r->head.constructed = 1;
    JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "ZelkaVirtualRenderer constructed %s(%s)", name,
                 id);
    return r;
  }
  // Undoes the steps in reverse. If the participants map failed, built is 6: the streams map, all
  // listener tables, the condition, the lock and both strings are destructed, and the three
  // containers after it are left alone.
  if (built >= 9) GenerationMap::Destruct(&r->generations);
  if (built >= 8) HandleVector::Destruct(&r->selected);
  if (built >= 7) HandleMap::Destruct(&r->participants);
  if (built >= 6) HandleMap::Destruct(&r->streams);
  for (int i = 0; i < tables; i++) ListenerMap::Destruct(&r->listeners[i]);
  if (built >= 4) JexConditionDestruct(&r->callsDone);
  if (built >= 3) JexCriticalSectionDestruct(&r->lock);
  if (built >= 2) JexStringDestruct(&r->name);
  if (built >= 1) JexStringDestruct(&r->id);
  JexWeakVoidPtrDestruct(&r->endpoint);
  JexWeakVoidPtrDestruct(&r->head.weakSelf);
  JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(), "ZelkaVirtualRenderer construct failed %s(%s)",
                name, id);
  return nullptr;
}

// ---------------------------------------------------------------------------
// Generations and parameters.

int32_t ZelkaVirtualRendererGetStreamGenerationId_(ZelkaVirtualRenderer* r, const ZelkaVirtualRendererStream* s, int32_t state) {
  // Off and On requests carry no generation; -1 stands for "none" and sends the update below down
  // the path for a single stream.
  if (state != ZELKA_VIRTUALRENDERERSTREAMSTATE_Auto) return -1;
  VirtualHold hold(&r->lock);
  int32_t generation = -1;
  // Only remote video can belong to a generation. Its number is the participant's index in the
  // selection: with A, B and C selected, a video of C gets 2. Local, content and unselected
  // streams keep -1.
  if (!s->isLocal && s->type == ZELKA_VIRTUALRENDERERSTREAMTYPE_Video) {
    for (JexSharedVoidPtr* p = r->selected.begin; p != r->selected.end; ++p)
      if (VirtualParticipantOf(p)->key == s->participantKey) {
        generation = (int32_t)(p - r->selected.begin);
        break;
      }
  }
  JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(),
                "Generation for stream %" PRId64 " %s, generation - %u", (int64_t)s->id,
                generation >= 0 ? "found" : "not found", (unsigned)generation);
  if (generation < 0) {
    JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(),
                    "Not able to find generation for stream id : %" PRIu64, s->id);
    char list[1024];
    size_t used = 0;
    list[0] = 0;
    // snprintf returns the length it would have needed, so used can go past the buffer when the
    // text is cut. The loop condition is checked before the next subtraction, so the remaining
    // size never wraps.
    for (JexSharedVoidPtr* p = r->selected.begin; p != r->selected.end && used < sizeof list;
         ++p) {
      int n = snprintf(list + used, sizeof list - used, "%u - %s - %" PRId64 ", ",
                       (unsigned)(p - r->selected.begin), VirtualParticipantOf(p)->name.text,
                       (int64_t)VirtualParticipantOf(p)->key);
      if (n < 0) break;
      used += (size_t)n;
    }
    JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(),
                 "Selected participants (generation id - participant name - stream id) : %s", list);
  }
  return generation;
}

// A billion divided by the interval, rounded down: 33333333 gives 30, while 16666667 gives 59.
// Zero and negative intervals give 0 instead of a division by zero, and so do intervals above a
// billion.
uint32_t RateOf(int64_t interval) {
  return interval > 0 ? (uint32_t)(1000000000 / interval) : 0;
}

// Decides what reaches the local renderer: parameters for one stream, or for the generation its
// participant holds. The parameters arrive by value because the state may be rewritten before they
// are stored.
void ZelkaVirtualRendererUpdateStreamParamsInLocalRenderer_(ZelkaVirtualRenderer* r, ZelkaVirtualRendererStream* s,
                                       ZelkaVirtualRendererStreamParameters p) {
  VirtualHold hold(&r->lock);
  uint32_t rate = RateOf(p.frameInterval);
  // Compared with what was stored last, so a repeated request causes no call to the local
  // renderer.
  if (Equal(&p, &s->parameters)) {
    JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(),
                  "Parameters for stream : %" PRIu64
                  " (generation : %d) are the same : %ux%u@%u, "
                  "state : %s",
                  s->id, p.generation, p.width, p.height, rate,
                  ZelkaVirtualRendererStreamStateToString(p.state));
    return;
  }
  // Has to be read before the stored parameters are overwritten: it says that the stream was sized
  // on its own until now and must be told that its generation takes over.
  bool switching = p.state == ZELKA_VIRTUALRENDERERSTREAMSTATE_Auto &&
                   s->parameters.state == ZELKA_VIRTUALRENDERERSTREAMSTATE_On;
  const ZelkaVirtualRendererLocalRendererOps* ops = r->localOps;
  // Without a generation the stream is driven directly, and whatever was asked for goes out as On.
  // Stopping a local stream arrives as Off with 0x0 and is sent and stored as On with 0x0 and rate
  // 0. An Auto request for an unselected participant ends here too.
  if (p.generation < 0 || p.state == ZELKA_VIRTUALRENDERERSTREAMSTATE_On) {
    p.state = ZELKA_VIRTUALRENDERERSTREAMSTATE_On;
    if (r->localRenderer != nullptr)
      ops->setStreamParameters(r->localRenderer, s->localRendererStream, p.width, p.height, rate,
                               ZELKA_VIRTUALRENDERERSTREAMSTATE_On);
  } else {
    // A request without a size means "stop this generation". The map remembers for each generation
    // whether its last request had a size, so a stop is forwarded just when there is something to
    // stop.
    bool sized = p.width != 0 && p.height != 0;
    uint32_t generation = (uint32_t)p.generation;
    auto* node = GenerationMap::Find(&r->generations, &generation);
    bool present = node != JexUnorderedMapEndNode(&r->generations);
    bool allowed = sized || (present && node->value);
    if (!sized && !present)
      JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(), "Generation %d is not found in map.",
                      p.generation);
    // Example for generation 1: 640x360 is sent and noted as true; a stop then finds true, sends
    // 0x0 and notes false; another stop finds false and sends nothing. The stream's parameters are
    // stored in all three cases.
    if (allowed) {
      // The stream is moved to Auto before its generation gets the new size; a stream that was
      // already Auto skips this call.
      if (switching && r->localRenderer != nullptr)
        ops->setStreamParameters(r->localRenderer, s->localRendererStream, p.width, p.height, rate,
                                 ZELKA_VIRTUALRENDERERSTREAMSTATE_Auto);
      if (r->localRenderer != nullptr)
        ops->setGenerationParameters(r->localRenderer, generation, p.width, p.height, rate);
      if (present) {
        node->value = sized;
      } else {
        JexUnorderedMapInsertResult<uint32_t, bool> result;
        GenerationMap::Insert(&result, &r->generations, &generation, &sized);
        JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(), "%s generation %d in map",
                      result.inserted ? "Successfuly added" : "Failed to add", p.generation);
      }
    }
  }
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(),
               "Update stream : %" PRIu64
               " (generation : %d) with parameters : %ux%u@%u, "
               "state : %s",
               s->id, p.generation, p.width, p.height, rate,
               ZelkaVirtualRendererStreamStateToString(p.state));
  // Stored even if nothing was sent, and after the possible change to On, so the next comparison
  // is made with the state that was really chosen.
  s->parameters = p;
}

// A strong handle to the stream with the id, or false (logged).
bool ZelkaVirtualRendererFindStreamInfoAndCopy_(ZelkaVirtualRenderer* r, uint64_t id, JexSharedVoidPtr* out) {
  // The handle is copied under the lock. After that the caller's own reference keeps the stream
  // alive even if it is removed from the map. On false, out has not been constructed.
  VirtualHold hold(&r->lock);
  JexSharedVoidPtr* found = FindHandle(&r->streams, id);
  if (found == nullptr) {
    JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(),
                  "Not able to find stream id in map, id : %" PRIu64, id);
    return false;
  }
  JexSharedVoidPtrConstructCopy(out, found);
  return true;
}

// Common end of start, stop and removal: finds the generation for the wanted state, then applies
// both. The two steps take the lock themselves, so it need not be held here.
void SetParameters(ZelkaVirtualRenderer* r, ZelkaVirtualRendererStream* s, uint32_t width,
                   uint32_t height, int64_t interval, int32_t state) {
  int32_t generation = ZelkaVirtualRendererGetStreamGenerationId_(r, s, state);
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(),
               "Set streams parameters, width: %u, height: %u, state: %s, generation: %u", width,
               height, ZelkaVirtualRendererStreamStateToString(state), (unsigned)generation);
  // The braces fill the parameters by position: width, height, interval, state, generation.
  ZelkaVirtualRendererUpdateStreamParamsInLocalRenderer_(r, s, {width, height, interval, state, generation});
}

bool IsRemoteVideo(const ZelkaVirtualRendererStream* s) {
  return !s->isLocal && s->type == ZELKA_VIRTUALRENDERERSTREAMTYPE_Video;
}

// A remote video is stopped as Auto so that its generation is looked up and released; the other
// streams have no generation and get Off.
int32_t StopState(const ZelkaVirtualRendererStream* s) {
  return IsRemoteVideo(s) ? ZELKA_VIRTUALRENDERERSTREAMSTATE_Auto
                          : ZELKA_VIRTUALRENDERERSTREAMSTATE_Off;
}

// A null buffer asks for the length. Otherwise at most length bytes are copied, without a
// terminating zero: "Anna" with length 3 writes "Ann" and returns 3. The caller must go by the
// returned count.
JexSizeT CopyText(const JexString* text, char* buffer, JexSizeT length) {
  if (buffer == nullptr) return text->length;
  JexSizeT n = text->length < length ? text->length : length;
  memcpy(buffer, text->text, n);
  return n;
}

// The lock covers the copy as well as the lookup, since the text belongs to the participant and
// could go with it. An unknown key gives 0, the same as an empty text.
template <typename Pick>
JexSizeT CopyParticipantText(ZelkaVirtualRenderer* r, uint64_t key, char* buffer, JexSizeT length,
                             Pick pick) {
  VirtualHold hold(&r->lock);
  JexSharedVoidPtr* p = FindHandle(&r->participants, key);
  return p != nullptr ? CopyText(pick(VirtualParticipantOf(p)), buffer, length) : 0;
}

// Replays the current state to one registration: what is there is taken
// under the lock and handed to the token's callbacks after it.
void ReplayTo(ZelkaVirtualRenderer* r, const JexSharedVoidPtr* self, uint64_t token) {
  // Snapshots with references of their own, so objects removed from the maps meanwhile stay valid
  // until their callbacks are done.
  JexVector<JexSharedVoidPtr> participants, streams, selected;
  JexSharedVoidPtr loudest;
  JexSharedVoidPtrConstructDefault(&loudest);
  HandleVector::ConstructDefault(&participants, r->allocator);
  HandleVector::ConstructDefault(&streams, r->allocator);
  HandleVector::ConstructDefault(&selected, r->allocator);
  JexCriticalSectionEnter(&r->lock);
  // Four dispatches for one token. A registration for participants is in no stream table and one
  // for streams in no participant table, so some of them are empty, and the Empty() checks below
  // save copying handles nobody will get. A token that was unregistered before the replay makes
  // all four empty.
  ZelkaVirtualRendererDispatch added(r, ZELKA_VRLISTENER_ParticipantAdded, token);
  ZelkaVirtualRendererDispatch streamAdded(r, ZELKA_VRLISTENER_StreamAdded, token);
  ZelkaVirtualRendererDispatch loud(r, ZELKA_VRLISTENER_LoudestParticipantChanged, token);
  ZelkaVirtualRendererDispatch dynamic(r, ZELKA_VRLISTENER_DynamicParticipantChanged, token);
  bool kept = true;
  for (auto* n = JexUnorderedMapBeginNode(&r->participants);
       !added.Empty() && n != JexUnorderedMapEndNode(&r->participants);
       n = JexUnorderedMapNextNode(n))
    kept = HandleVector::PushBack(&participants, &n->value) && kept;
  for (auto* n = JexUnorderedMapBeginNode(&r->streams);
       !streamAdded.Empty() && n != JexUnorderedMapEndNode(&r->streams);
       n = JexUnorderedMapNextNode(n))
    kept = HandleVector::PushBack(&streams, &n->value) && kept;
  // Key 0, meaning no loudest participant, is not in the map, so the handle stays null and the
  // callback is left out below.
  if (JexSharedVoidPtr* p = FindHandle(&r->participants, r->loudest))
    JexSharedVoidPtrConstructCopy(&loudest, p);
  if (!dynamic.Empty() && HandleVector::ConstructCopy(&selected, &r->selected) == nullptr)
    kept = false;
  JexCriticalSectionLeave(&r->lock);
  if (!kept)
    JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(),
                  "No memory for the whole state replayed to registration %" PRIu64, token);
  // Run is entered once for each object and looks the token up each time, so an unregistration
  // halfway ends the replay at the next object.
  for (JexSharedVoidPtr* p = participants.begin; p != participants.end; ++p)
    added.Run<ZelkaVirtualRendererOnParticipantAdded>(
        "onParticipantAdded",
        [&](ZelkaVirtualRendererOnParticipantAdded f, void* c) { zelkaapi::CallApp(f, self, p, c); });
  for (JexSharedVoidPtr* p = streams.begin; p != streams.end; ++p)
    streamAdded.Run<ZelkaVirtualRendererOnStreamAdded>(
        "onStreamAdded",
        [&](ZelkaVirtualRendererOnStreamAdded f, void* c) { zelkaapi::CallApp(f, self, p, c); });
  if (!JexSharedPtrIsNull(&loudest))
    loud.Run<ZelkaVirtualRendererOnLoudestParticipantChanged>(
        "onLoudestParticipantChanged",
        [&](ZelkaVirtualRendererOnLoudestParticipantChanged f, void* c) {
          zelkaapi::CallApp(f, self, &loudest, false, c);
        });
  if (selected.begin != selected.end)
    dynamic.Run<ZelkaVirtualRendererOnDynamicParticipantChanged>(
        "onDynamicParticipantChanged",
        [&](ZelkaVirtualRendererOnDynamicParticipantChanged f, void* c) {
          zelkaapi::CallApp(f, self, &selected, c);
        });
  HandleVector::Destruct(&selected);
  HandleVector::Destruct(&streams);
  HandleVector::Destruct(&participants);
  JexSharedVoidPtrDestruct(&loudest);
}

// The replay is posted and not made here, so the registering code need not be ready for callbacks
// before it has the token in hand.
void ZelkaVirtualRendererReportCallbacksOnRegister_(ZelkaVirtualRenderer* r, uint64_t token) {
  JexWeakVoidPtr endpoint;
  {
    // The endpoint can be replaced at any time, so a copy is taken under the lock and used after
    // it.
    VirtualHold hold(&r->lock);
    JexWeakVoidPtrConstructCopy(&endpoint, &r->endpoint);
  }
  // Without a selecting endpoint nothing is replayed.
  JexSharedVoidPtr live;
  // The promotion just tests whether the endpoint still lives. The strong handle is dropped at
  // once, and the post works with the weak one.
  if (JexSharedVoidPtrConstructFromWeakPtr(&live, &endpoint) != nullptr) {
    JexSharedVoidPtrDestruct(&live);
    if (!ZelkaDeviceEndpoints_()->virtualSourcePostOnEndpoint(
            &endpoint, &r->head.weakSelf, &ZelkaVirtualRendererReportCallbacksOnRegisterAsync,
            r->allocator, token))
      JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(),
                      "Replay to registration %" PRIu64 " could not be posted", token);
  }
  JexWeakVoidPtrDestruct(&endpoint);
}

// kinds and callbacks run in parallel: callbacks[i] goes into the table kinds[i], all under one
// token. Null callbacks are skipped, so a token may be in few tables or none and is still valid.
// Returns 0 on failure, which is never a token because the counter is raised before use.
uint64_t Register(ZelkaVirtualRenderer* r, void* context, const int* kinds,
                  void (*const* callbacks)(void), int count, const char* what) {
  uint64_t token;
  bool ok = true;
  {
    // All tables are filled under one hold, so no event sees half a registration. The hold ends
    // before the failure path and the replay, which take the lock on their own.
    VirtualHold hold(&r->lock);
    token = ++r->tokenCounter;
    for (int i = 0; ok && i < count; i++) {
      if (callbacks[i] == nullptr) continue;
      ZelkaVirtualRendererListener listener = {.callback = callbacks[i], .context = context};
      JexUnorderedMapInsertResult<uint64_t, ZelkaVirtualRendererListener> result;
      ListenerMap::Insert(&result, &r->listeners[kinds[i]], &token, &listener);
      ok = result.inserted;
    }
  }
  if (!ok) {
    // Takes back the entries made before the one that failed. The token number is used up and not
    // given out again.
    ZelkaVirtualRendererUnregisterEventListener(r, token);
    JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(), "Register %s %s(%s) callbacks failed", what,
                  r->name.text, r->id.text);
    return 0;
  }
  ZelkaVirtualRendererReportCallbacksOnRegister_(r, token);
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(),
               "Register %s %s(%s) callbacks %" PRIu64 " - success", what, r->name.text, r->id.text,
               token);
  return token;
}

// Brings callbacks of different types into one table type. They must be cast back to their real
// type before a call, which Run does by the kind.
template <typename F>
void (*Erase(F f))(void) {
  return reinterpret_cast<void (*)(void)>(f);
}

}  // namespace

// Null puts the built-in table back. Renderers that exist keep the table they were constructed
// with; only later constructions see the change. The table is not copied and has to outlive the
// renderers that use it.
void ZelkaVirtualRendererSetLocalRendererOps(const ZelkaVirtualRendererLocalRendererOps* ops) {
  gLocalOps.store(ops != nullptr ? ops : &kZelkaVirtualRendererLocalOps,
                  std::memory_order_release);
}

ZelkaVirtualRenderer* ZelkaVirtualRendererGet(const JexSharedVoidPtr* handle, const char* api) {
  return static_cast<ZelkaVirtualRenderer*>(
      ZelkaApiHandleObject_(handle, &DeleteRenderer, api, "virtual renderer"));
}

ZelkaVirtualRendererParticipant* ZelkaVirtualRendererParticipantGet(const JexSharedVoidPtr* handle,
                                                                    const char* api) {
  return static_cast<ZelkaVirtualRendererParticipant*>(
      ZelkaApiHandleObject_(handle, &DeleteParticipant, api, "virtual renderer participant"));
}

ZelkaVirtualRendererStream* ZelkaVirtualRendererStreamGet(const JexSharedVoidPtr* handle,
                                                          const char* api) {
  return static_cast<ZelkaVirtualRendererStream*>(
      ZelkaApiHandleObject_(handle, &DeleteStream, api, "virtual renderer stream"));
}

// The handle is set to empty first, so on a null return the caller still has a valid, empty handle
// to destruct.
JexSharedVoidPtr* ZelkaVirtualRendererConstruct(JexSharedVoidPtr* handle, const char* id,
                                                const char* name, JexAllocator* allocator) {
  JexSharedVoidPtrConstructDefault(handle);
  if (id == nullptr) id = "";
  if (name == nullptr) name = "";
  void* storage = JexAllocatorAllocate(allocator, sizeof(ZelkaVirtualRenderer));
  if (storage == nullptr) {
    JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(), "ZelkaVirtualRenderer construct failed %s(%s)",
                  name, id);
    return nullptr;
  }
  // From here until the shared handle exists, the object has to be taken down by hand; afterwards
  // the handle's deleter does it.
  auto* r = new (storage) ZelkaVirtualRenderer();
  r->allocator = allocator;
  if (JexSharedVoidPtrConstruct(handle, r, allocator, &DeleteRenderer) == nullptr) {
    r->~ZelkaVirtualRenderer();
    JexAllocatorDeallocate(allocator, r, sizeof *r);
    JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(), "ZelkaVirtualRenderer construct failed %s(%s)",
                  name, id);
    return nullptr;
  }
  if (ZelkaVirtualRendererImplConstructAfterSharedPtr(r, handle, id, name) == nullptr) {
    // Dropping the last reference runs DeleteRenderer, which sees that construction was not
    // completed and just frees the memory. The handle is then made empty again for the caller.
    JexSharedVoidPtrDestruct(handle);
    JexSharedVoidPtrConstructDefault(handle);
    return nullptr;
  }
  return handle;
}

// The pointer goes into the renderer's own string and is valid as long as the renderer. Id and
// name are set at construction and not changed later, so neither getter takes the lock.
const char* ZelkaVirtualRendererGetId(ZelkaVirtualRenderer* r) { return r->id.text; }
const char* ZelkaVirtualRendererGetName(ZelkaVirtualRenderer* r) { return r->name.text; }
void* ZelkaVirtualRendererGetLocalRenderer(ZelkaVirtualRenderer* r) { return r->localRenderer; }

// The endpoint is held weakly and can be replaced or, with null or an empty handle, taken away.
// The old reference is destructed first, and each branch constructs a new one, so the field is
// valid at any time outside the lock. Setting an endpoint replays nothing to listeners registered
// earlier.
void ZelkaVirtualRendererSetEndpoint(ZelkaVirtualRenderer* r, const JexSharedVoidPtr* endpoint) {
  VirtualHold hold(&r->lock);
  JexWeakVoidPtrDestruct(&r->endpoint);
  if (endpoint != nullptr && !JexSharedPtrIsNull(endpoint))
    JexWeakVoidPtrConstructFromShared(&r->endpoint, endpoint);
  else
    JexWeakVoidPtrConstructDefault(&r->endpoint);
}

uint64_t ZelkaVirtualRendererRegisterParticipantsEventListener(
    ZelkaVirtualRenderer* r, void* context, ZelkaVirtualRendererOnParticipantAdded onAdded,
    ZelkaVirtualRendererOnParticipantRemoved onRemoved,
    ZelkaVirtualRendererOnLoudestParticipantChanged onLoudest,
    ZelkaVirtualRendererOnDynamicParticipantChanged onDynamic,
    ZelkaVirtualRendererOnAudioLevelChanged onAudioLevel) {
  JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(),
                "Registering participant callbacks %" PRIu64
                ": onParticipantAdded - %p "
                "onParticipantRemoved - %p onLoudestParticipantChanged - %p "
                "onDynamicParticipantChanged - %p onAudioLevelChanged - %p",
                r->tokenCounter + 1, (void*)onAdded, (void*)onRemoved, (void*)onLoudest,
                (void*)onDynamic, (void*)onAudioLevel);
  // The order must match the callbacks array below entry by entry: a swapped pair would have Run
  // cast a callback to the wrong type.
  static const int kKinds[] = {ZELKA_VRLISTENER_ParticipantAdded,
                               ZELKA_VRLISTENER_ParticipantRemoved,
                               ZELKA_VRLISTENER_LoudestParticipantChanged,
                               ZELKA_VRLISTENER_DynamicParticipantChanged,
                               ZELKA_VRLISTENER_AudioLevelChanged};
  void (*const callbacks[])(void) = {Erase(onAdded), Erase(onRemoved), Erase(onLoudest),
                                     Erase(onDynamic), Erase(onAudioLevel)};
  // The count has to equal the length of both arrays.
  return Register(r, context, kKinds, callbacks, 5, "participant");
}

uint64_t ZelkaVirtualRendererRegisterStreamsEventListener(
    ZelkaVirtualRenderer* r, void* context, ZelkaVirtualRendererOnStreamAdded onAdded,
    ZelkaVirtualRendererOnStreamRemoved onRemoved, ZelkaVirtualRendererOnStreamsFrame onFrame,
    ZelkaVirtualRendererOnFECCCapabilitiesChanged onCapabilities) {
  JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(),
                "Registering stream callbacks %" PRIu64
                ": onStreamAdded - %p onStreamRemoved - "
                "%p onStreamsFrame - %p onFECCCapabilitiesChanged - %p",
                r->tokenCounter + 1, (void*)onAdded, (void*)onRemoved, (void*)onFrame,
                (void*)onCapabilities);
  static const int kKinds[] = {ZELKA_VRLISTENER_StreamAdded, ZELKA_VRLISTENER_StreamRemoved,
                               ZELKA_VRLISTENER_StreamsFrame,
                               ZELKA_VRLISTENER_FECCCapabilitiesChanged};
  void (*const callbacks[])(void) = {Erase(onAdded), Erase(onRemoved), Erase(onFrame),
                                     Erase(onCapabilities)};
  return Register(r, context, kKinds, callbacks, 4, "stream");
}

void* ZelkaVirtualRendererUnregisterEventListener(ZelkaVirtualRenderer* r, uint64_t token) {
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "Unregister renderer %s(%s) callbacks %" PRIu64,
               r->name.text, r->id.text, token);
  VirtualHold hold(&r->lock);
  // The context given at registration goes back to the caller, who may free it. It is the same in
  // every table of one token, so the first one found is enough. An unknown token gives null, as
  // does a registration made with a null context.
  void* context = nullptr;
  bool found = false;
  for (auto& table : r->listeners) {
    auto* n = ListenerMap::Find(&table, &token);
    if (n == JexUnorderedMapEndNode(&table)) continue;
    if (!found) context = n->value.context;
    found = true;
    // Erased from all tables before the wait: new dispatches cannot pick the token up, and running
    // ones skip it at their next lookup, so the calls to wait for can only become fewer.
    ListenerMap::EraseNode(&table, n);
  }
  // The context may be freed once this returns: calls of the token on
  // other threads end first.
  if (found) WaitForCallsOf(r, token);
  return context;
}

void ZelkaVirtualRendererUnregisterAll_(ZelkaVirtualRenderer* r,
                                        void (*each)(void* context, void* data), void* data) {
  // The nested unregistration enters the same lock, so this relies on a section its owner can
  // enter again. The each callback runs with the lock held.
  VirtualHold hold(&r->lock);
  for (int kind = 0; kind < ZELKA_VRLISTENER_COUNT; kind++) {
    // Starts from the first node each time instead of stepping on, because the unregistration
    // erases nodes, in this table and in others. A token that is in several tables is therefore
    // reported once, and its later tables no longer have it.
    while (JexUnorderedMapBeginNode(&r->listeners[kind]) !=
           JexUnorderedMapEndNode(&r->listeners[kind])) {
      uint64_t token = JexUnorderedMapBeginNode(&r->listeners[kind])->key;
      void* context = ZelkaVirtualRendererUnregisterEventListener(r, token);
      if (each != nullptr) each(context, data);
    }
  }
}

// Runs on the endpoint with what was posted at registration. The handle in the properties is
// borrowed for the replay and not released here.
void ZelkaVirtualRendererReportCallbacksOnRegisterAsync(JexProperties* properties) {
  JexSharedVoidPtr* handle = JexPropertiesGetSharedVoidPtr(properties, "pointer");
  uint64_t* token = JexPropertiesGetUint64(properties, "token");
  if (handle == nullptr || token == nullptr || JexSharedPtrIsNull(handle)) {
    JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(),
                    "Fail to get data from properties, ZelkaVirtualRenderer %p, token %p",
                    handle != nullptr ? handle->object : nullptr, (void*)token);
    return;
  }
  ReplayTo(static_cast<ZelkaVirtualRenderer*>(handle->object), handle, *token);
}

// Picks a state from the kind of stream and the request. True means that the id was found, not
// that the local renderer accepted the parameters.
bool ZelkaVirtualRendererStreamStart(ZelkaVirtualRenderer* r, uint64_t streamId, uint32_t width,
                                     uint32_t height, int64_t frameInterval, bool automaticOff) {
  JexSharedVoidPtr stream;
  if (!ZelkaVirtualRendererFindStreamInfoAndCopy_(r, streamId, &stream)) return false;
  ZelkaVirtualRendererStream* s = StreamOf(&stream);
  // A size or interval of 0 makes the request incomplete; for local and content streams, starting
  // with it is the same as switching off.
  bool valid = width != 0 && height != 0 && frameInterval != 0;
  int32_t state;
  if (s->isLocal || s->type == ZELKA_VIRTUALRENDERERSTREAMTYPE_ContentShare)
    state = valid ? ZELKA_VIRTUALRENDERERSTREAMSTATE_On : ZELKA_VIRTUALRENDERERSTREAMSTATE_Off;
  else if (s->type == ZELKA_VIRTUALRENDERERSTREAMTYPE_Video)
    state = automaticOff && valid ? ZELKA_VIRTUALRENDERERSTREAMSTATE_On
                                  : ZELKA_VIRTUALRENDERERSTREAMSTATE_Auto;
  else
    state = ZELKA_VIRTUALRENDERERSTREAMSTATE_Off;
  SetParameters(r, s, width, height, frameInterval, state);
  JexSharedVoidPtrDestruct(&stream);
  return true;
}

// Sends 0x0 with interval 0. For a selected remote video this releases the size of its generation,
// for other streams the stream's own size.
bool ZelkaVirtualRendererStreamStop(ZelkaVirtualRenderer* r, uint64_t streamId) {
  JexSharedVoidPtr stream;
  if (!ZelkaVirtualRendererFindStreamInfoAndCopy_(r, streamId, &stream)) return false;
  ZelkaVirtualRendererStream* s = StreamOf(&stream);
  SetParameters(r, s, 0, 0, 0, StopState(s));
  JexSharedVoidPtrDestruct(&stream);
  return true;
}

// Translates the whole list first and sends it in one call. A direction out of range or a failed
// allocation drops the complete list, so the camera never gets part of it.
bool ZelkaVirtualRendererSendFECCCommands(ZelkaVirtualRenderer* r, uint64_t streamId,
                                          const JexVector<ZelkaCameraControlCommand>* commands) {
  if (commands == nullptr || commands->begin == commands->end) return false;
  JexVector<JexCameraCommand> out;
  CommandVector::ConstructDefault(&out, r->allocator);
  bool ok = true;
  const int64_t kDuration = 300;
  for (const ZelkaCameraControlCommand* c = commands->begin; ok && c != commands->end; ++c) {
    JexCameraCommand command;
    // True only while command holds a finished value that is not yet in the vector. Actions
    // without a branch below leave it false and are passed over.
    bool made = false;
    int32_t d = c->direction;
    if (c->action == 0) {
      // Indexed by direction: 0 and 1 pan by -1 and 1, 2 and 3 tilt by 1 and -1. Directions 4 and
      // 5 are zoom in the next branch, by 1 and -1.
      static const int32_t kPan[] = {-1, 1, 0, 0}, kTilt[] = {0, 0, 1, -1};
      if (d >= 0 && d <= 3) {
        JexCameraRelativePanTilt p;
        JexCameraRelativePanTiltConstruct(&p, kPan[d], kTilt[d], kDuration);
        made = ok = JexCameraCommandConstructRelativePanTilt(&command, &p, r->allocator) != nullptr;
      } else if (d == 4 || d == 5) {
        JexCameraRelativeZoom z;
        JexCameraRelativeZoomConstruct(&z, d == 4 ? 1 : -1, kDuration);
        made = ok = JexCameraCommandConstructRelativeZoom(&command, &z, r->allocator) != nullptr;
      } else {
        ok = false;
      }
    } else if (c->action == 1) {
      JexCameraRelativePanTilt p;
      JexCameraRelativeZoom z;
      JexCameraRelativePanTiltConstruct(&p, 0, 0, kDuration);
      JexCameraRelativeZoomConstruct(&z, 0, kDuration);
      JexCameraCommand stopZoom;
      ok = JexCameraCommandConstructRelativePanTilt(&command, &p, r->allocator) != nullptr;
      ok = ok && CommandVector::PushBack(&out, &command);
      if (!ok) break;
      ok = JexCameraCommandConstructRelativeZoom(&stopZoom, &z, r->allocator) != nullptr &&
           CommandVector::PushBack(&out, &stopZoom);
    } else if (c->action == 2) {
      static const char* const kAxis[] = {"pan", "pan", "tilt", "tilt", "zoom", "zoom"};
      // Read together with kAxis: direction 3 becomes a nudge of "tilt" by -1, direction 4 one of
      // "zoom" by 1.
      static const int32_t kSteps[] = {-1, 1, 1, -1, 1, -1};
      if (d >= 0 && d <= 5) {
        JexCameraNudge n;
        ok = JexCameraNudgeConstruct(&n, kAxis[d], kSteps[d], r->allocator) != nullptr;
        if (ok) {
          // The command holds its own copy of the axis text.
          made = ok = JexCameraCommandConstructNudge(&command, &n, r->allocator) != nullptr;
          JexCameraNudgeDestruct(&n);
        }
      } else {
        ok = false;
      }
    } else if (c->action == 4) {
      JexCameraActivatePreset p;
      ok = JexCameraActivatePresetConstruct(&p, c->presetId, r->allocator) != nullptr;
      made = ok = ok && JexCameraCommandConstructActivatePreset(&command, &p, r->allocator) !=
                            nullptr;
    }
    if (made) {
      ok = CommandVector::PushBack(&out, &command);
      // The vector did not take the command over, so it is destructed here; the loop at the end
      // reaches only what is in the vector.
      if (!ok) JexCameraCommandDestruct(&command);
    }
  }
  JexSharedVoidPtr stream;
  bool sent = false;
  if (ok && ZelkaVirtualRendererFindStreamInfoAndCopy_(r, streamId, &stream)) {
    // An empty vector (only unknown actions) is handed on as it is.
    sent = r->localRenderer != nullptr &&
           r->localOps->cameraControl(r->localRenderer, StreamOf(&stream)->localRendererStream,
                                      &out);
    JexSharedVoidPtrDestruct(&stream);
  }
  // The vector treats the commands as plain elements and does not destruct them, so this has to
  // come before the vector's memory goes.
  for (JexCameraCommand* c = out.begin; c != out.end; ++c) JexCameraCommandDestruct(c);
  CommandVector::Destruct(&out);
  return sent;
}

JexSizeT ZelkaVirtualRendererCopyParticipantId(ZelkaVirtualRenderer* r, uint64_t key, char* buffer,
                                               JexSizeT length) {
  return CopyParticipantText(r, key, buffer, length, [](ZelkaVirtualRendererParticipant* p) {
    return &p->participantId;
  });
}
JexSizeT ZelkaVirtualRendererCopyParticipantName(ZelkaVirtualRenderer* r, uint64_t key,
                                                 char* buffer, JexSizeT length) {
  return CopyParticipantText(r, key, buffer, length,
                             [](ZelkaVirtualRendererParticipant* p) { return &p->name; });
}
JexSizeT ZelkaVirtualRendererCopyParticipantInitial(ZelkaVirtualRenderer* r, uint64_t key,
                                                    char* buffer, JexSizeT length) {
  return CopyParticipantText(r, key, buffer, length,
                             [](ZelkaVirtualRendererParticipant* p) { return &p->initial; });
}

JexSizeT ZelkaVirtualRendererCopyStreamDeviceId(ZelkaVirtualRenderer* r, uint64_t id, char* buffer,
                                                JexSizeT length) {
  VirtualHold hold(&r->lock);
  JexSharedVoidPtr* s = FindHandle(&r->streams, id);
  return s != nullptr ? CopyText(&StreamOf(s)->deviceId, buffer, length) : 0;
}

// Gives 0 for an unknown stream, and also for a stream that was added while its participant was
// not known.
uint64_t ZelkaVirtualRendererGetStreamParticipantKey(ZelkaVirtualRenderer* r, uint64_t id) {
  VirtualHold hold(&r->lock);
  JexSharedVoidPtr* s = FindHandle(&r->streams, id);
  return s != nullptr ? StreamOf(s)->participantKey : 0;
}

// An id that is not in the map gives 2 instead of an error.
int32_t ZelkaVirtualRendererGetStreamType(ZelkaVirtualRenderer* r, uint64_t id) {
  VirtualHold hold(&r->lock);
  JexSharedVoidPtr* s = FindHandle(&r->streams, id);
  return s != nullptr ? StreamOf(s)->type : 2;
}

bool ZelkaVirtualRendererIsStreamMirrored(ZelkaVirtualRenderer* r, uint64_t id) {
  VirtualHold hold(&r->lock);
  JexSharedVoidPtr* s = FindHandle(&r->streams, id);
  return s != nullptr && StreamOf(s)->isMirrored;
}

// These are the parameters as last stored, not as last requested: an Auto request without a
// generation reads back as On. On false, out is left as it was.
bool ZelkaVirtualRendererGetStreamParameters_(ZelkaVirtualRenderer* r, uint64_t id,
                                              ZelkaVirtualRendererStreamParameters* out) {
  VirtualHold hold(&r->lock);
  JexSharedVoidPtr* s = FindHandle(&r->streams, id);
  if (s == nullptr) return false;
  *out = StreamOf(s)->parameters;
  return true;
}

const char* ZelkaVirtualRendererStreamTypeToString(int32_t type) {
  switch (type) {
    case ZELKA_VIRTUALRENDERERSTREAMTYPE_Video: return "ZELKA_VIRTUALRENDERERSTREAMTYPE_Video";
    case ZELKA_VIRTUALRENDERERSTREAMTYPE_ContentShare:
      return "ZELKA_VIRTUALRENDERERSTREAMTYPE_ContentShare";
    default: return "ZELKA_VIRTUALRENDERERSTREAMTYPE_Unknown";
  }
}

const char* ZelkaVirtualRendererStreamStateToString(int32_t state) {
  switch (state) {
    case ZELKA_VIRTUALRENDERERSTREAMSTATE_Off: return "Off";
    case ZELKA_VIRTUALRENDERERSTREAMSTATE_On: return "On";
    case ZELKA_VIRTUALRENDERERSTREAMSTATE_Auto: return "Auto";
    default: return "Unknown";
  }
}

// ---------------------------------------------------------------------------
// Hooks.

void ZelkaVirtualRendererOnLoudestParticipant_(const JexWeakVoidPtr* context,
                                               const char* participantId) {
  JexSharedVoidPtr self;
  // The strong handle keeps the renderer alive through the callbacks, even if the application
  // releases its own inside one of them. Once the renderer is gone the hook does nothing. The
  // other hooks begin the same way.
  if (!Promote(context, &self)) return;
  auto* r = static_cast<ZelkaVirtualRenderer*>(self.object);
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "Loudest speaker changed to %s",
               participantId ? participantId : "");
  {
    // The inner scope matters: the destructor of calls takes the renderer's lock and must have run
    // before self, possibly the last reference, is released below.
    JexSharedVoidPtr participant;
    JexSharedVoidPtrConstructDefault(&participant);
    JexCriticalSectionEnter(&r->lock);
    uint64_t key = KeyOf(r, participantId);
    JexSharedVoidPtr* p = key != 0 ? FindHandle(&r->participants, key) : nullptr;
    // Three cases: an unknown id is logged, a known one is remembered and reported, and the local
    // id without a stored local participant passes silently. r->loudest changes in the second case
    // alone.
    if (key == 0) {
      JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(), "Fail to find participant in renderer %s",
                      participantId ? participantId : "");
    } else if (p != nullptr) {
      r->loudest = key;
      JexSharedVoidPtrConstructCopy(&participant, p);
    }
    // Token 0 calls every listener; with no participant to report, kNoListener makes the dispatch
    // empty, and Run below does nothing.
    ZelkaVirtualRendererDispatch calls(
        r, ZELKA_VRLISTENER_LoudestParticipantChanged,
        JexSharedPtrIsNull(&participant) ? kNoListener : 0);
    JexCriticalSectionLeave(&r->lock);
    calls.Run<ZelkaVirtualRendererOnLoudestParticipantChanged>(
        "onLoudestParticipantChanged",
        [&](ZelkaVirtualRendererOnLoudestParticipantChanged f, void* c) {
          zelkaapi::CallApp(f, &self, &participant, false, c);
        });
    JexSharedVoidPtrDestruct(&participant);
  }
  ZelkaExecutorReleaseHeld(&self);
}

void ZelkaVirtualRendererOnSelectedParticipants_(const JexWeakVoidPtr* context,
                                                 const char* const* ids, JexSizeT count) {
  JexSharedVoidPtr self;
  if (!Promote(context, &self)) return;
  auto* r = static_cast<ZelkaVirtualRenderer*>(self.object);
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "Dynamic participants update numParticipants: %zu",
               (size_t)count);
  {
    VirtualHold hold(&r->lock);
    // The list is replaced as a whole. Its order counts, since a participant's index is the
    // generation number of its video.
    HandleVector::Clear(&r->selected);
    JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(), "Dump dynamic participants");
    for (JexSizeT i = 0; i < count; i++) {
      JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(), "Participant ID: %s", ids[i]);
      // Unknown ids are left out and the rest move up: from A, X, B with X unknown, B becomes
      // generation 1, not 2.
      uint64_t key = KeyOf(r, ids[i]);
      JexSharedVoidPtr* p = key != 0 ? FindHandle(&r->participants, key) : nullptr;
      if (p != nullptr && !HandleVector::PushBack(&r->selected, p))
        JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(), "Dynamic participant %s could not be kept",
                      ids[i]);
    }
    // Generations beyond the new selection are released, in ascending
    // order.
    uint32_t size = (uint32_t)(r->selected.end - r->selected.begin);
    // With sizes noted for generations 0 to 3 and two participants now selected, this releases 2
    // and then 3. The map has no order of its own, so each round searches for the lowest; setting
    // its flag to false takes it out of the next round and lets the loop end.
    for (;;) {
      JexUnorderedMapNode<uint32_t, bool>* lowest = nullptr;
      for (auto* n = JexUnorderedMapBeginNode(&r->generations);
           n != JexUnorderedMapEndNode(&r->generations); n = JexUnorderedMapNextNode(n))
        if (n->value && n->key >= size && (lowest == nullptr || n->key < lowest->key))
          lowest = n;
      if (lowest == nullptr) break;
      if (r->localRenderer != nullptr)
        r->localOps->setGenerationParameters(r->localRenderer, lowest->key, 0, 0, 0);
      // The entry stays in the map as false, so a later stop for this generation sends nothing,
      // while a request with a size turns it on again.
      lowest->value = false;
    }
    // The listeners get the selection as it is now, in a copy of their own.
    JexVector<JexSharedVoidPtr> selected;
    bool copied = HandleVector::ConstructCopy(&selected, &r->selected) != nullptr;
    if (!copied)
      JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(),
                    "No memory for the dynamic selection of %zu participants",
                    (size_t)(r->selected.end - r->selected.begin));
    ZelkaVirtualRendererDispatch calls(r, ZELKA_VRLISTENER_DynamicParticipantChanged,
                                       copied ? 0 : kNoListener);
    hold.Leave();
    calls.Run<ZelkaVirtualRendererOnDynamicParticipantChanged>(
        "onDynamicParticipantChanged",
        [&](ZelkaVirtualRendererOnDynamicParticipantChanged f, void* c) {
          zelkaapi::CallApp(f, &self, &selected, c);
        });
    HandleVector::Destruct(&selected);
  }
  ZelkaExecutorReleaseHeld(&self);
}

// Stores the participant (a known one keeps its entry) and tells the
// listeners; the stored key, 0 when nothing went in.
uint64_t ZelkaVirtualRendererAddParticipantObject(ZelkaVirtualRenderer* r,
                                                  const JexSharedVoidPtr* selfHandle,
                                                  const ZelkaVirtualRendererParticipantInfo* info) {
  const JexSharedVoidPtr& self = *selfHandle;
  uint64_t stored = 0;
  // Covers the lookup, the insertion and the choice of listeners, so a second thread adding the
  // same id finds the first one's entry.
  VirtualHold hold(&r->lock);
  JexSharedVoidPtr participant;
  JexSharedVoidPtrConstructDefault(&participant);
  // A participant already known keeps its entry.
  uint64_t existing = info->isLocal ? ZELKA_VIRTUALRENDERER_LOCALPARTICIPANT : KeyOf(r, info->id);
  bool known = existing != 0 && FindHandle(&r->participants, existing) != nullptr;
  // Just a proposal: keyCounter moves on only after the insertion, so a failed attempt uses up no
  // key. The counter never goes back, so the key of a removed participant is not given to a new
  // one.
  uint64_t key = info->isLocal ? ZELKA_VIRTUALRENDERER_LOCALPARTICIPANT : r->keyCounter + 1;
  JexSharedVoidPtr made;
  // made is constructed just when this call returns true, so its destruct belongs inside the
  // branch. A known participant makes nothing: no callback is called, and the result is 0.
  if (!known && ZelkaVirtualRendererParticipantConstruct(&made, key, info, r->allocator)) {
    JexUnorderedMapInsertResult<uint64_t, JexSharedVoidPtr> result;
    HandleMap::Insert(&result, &r->participants, &key, &made);
    if (result.inserted) {
      stored = key;
      if (!info->isLocal) r->keyCounter = key;
      // A reference for the callbacks, so the participant stays valid even if another thread
      // removes it from the map right after the lock is left.
      JexSharedVoidPtrAssign(&participant, &made);
    }
    JexSharedVoidPtrDestruct(&made);
  }
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "%s participant added id: %s",
               info->isLocal ? "Local" : "Remote", info->id ? info->id : "");
  ZelkaVirtualRendererDispatch calls(r, ZELKA_VRLISTENER_ParticipantAdded,
                                     stored != 0 ? 0 : kNoListener);
  hold.Leave();
  calls.Run<ZelkaVirtualRendererOnParticipantAdded>(
      "onParticipantAdded", [&](ZelkaVirtualRendererOnParticipantAdded f, void* c) {
        zelkaapi::CallApp(f, &self, &participant, c);
      });
  JexSharedVoidPtrDestruct(&participant);
  return stored;
}

uint64_t ZelkaVirtualRendererOnParticipantAdded_(const JexWeakVoidPtr* context,
                                                 const ZelkaVirtualRendererParticipantInfo* info) {
  JexSharedVoidPtr self;
  if (!Promote(context, &self)) return 0;
  auto* r = static_cast<ZelkaVirtualRenderer*>(self.object);
  uint64_t stored = ZelkaVirtualRendererAddParticipantObject(r, &self, info);
  ZelkaExecutorReleaseHeld(&self);
  return stored;
}

void ZelkaVirtualRendererOnParticipantRemoved_(const JexWeakVoidPtr* context,
                                               const char* participantId) {
  JexSharedVoidPtr self;
  if (!Promote(context, &self)) return;
  auto* r = static_cast<ZelkaVirtualRenderer*>(self.object);
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "Participant removed id: %s",
               participantId ? participantId : "");
  {
    // Out of the map first: the listeners hear of a participant that is gone.
    JexSharedVoidPtr participant;
    JexSharedVoidPtrConstructDefault(&participant);
    VirtualHold hold(&r->lock);
    uint64_t key = KeyOf(r, participantId);
    if (JexSharedVoidPtr* p = key != 0 ? FindHandle(&r->participants, key) : nullptr) {
      // Copied before the erase, which drops the map's reference and makes p invalid.
      JexSharedVoidPtrConstructCopy(&participant, p);
      HandleMap::EraseKey(&r->participants, &key);
      // Otherwise the renderer would go on naming a participant that has left the map. Key 0 makes
      // a later replay leave out the loudest callback.
      if (r->loudest == key) r->loudest = 0;
    }
    ZelkaVirtualRendererDispatch calls(r, ZELKA_VRLISTENER_ParticipantRemoved,
                                       JexSharedPtrIsNull(&participant) ? kNoListener : 0);
    hold.Leave();
    calls.Run<ZelkaVirtualRendererOnParticipantRemoved>(
        "onParticipantRemoved", [&](ZelkaVirtualRendererOnParticipantRemoved f, void* c) {
          zelkaapi::CallApp(f, &self, &participant, c);
        });
    JexSharedVoidPtrDestruct(&participant);
  }
  ZelkaExecutorReleaseHeld(&self);
}

// Stores a new stream with the next id and tells the listeners; the id, 0
// when nothing went in.
uint64_t ZelkaVirtualRendererAddStreamObject(ZelkaVirtualRenderer* r,
                                             const JexSharedVoidPtr* selfHandle,
                                             const ZelkaVirtualRendererStreamInfo* info,
                                             const char* participantId, bool isLocal,
                                             int32_t type, bool mirrored) {
  const JexSharedVoidPtr& self = *selfHandle;
  uint64_t id = 0;
  VirtualHold hold(&r->lock);
  // A participant that is not known gives key 0, and the stream is stored all the same. Such a
  // stream matches nobody in the selection and so gets no generation.
  uint64_t key = isLocal ? ZELKA_VIRTUALRENDERER_LOCALPARTICIPANT : KeyOf(r, participantId);
  uint64_t next = r->streamCounter + 1;
  JexSharedVoidPtr stream, made;
  JexSharedVoidPtrConstructDefault(&stream);
  if (ZelkaVirtualRendererStreamConstruct(&made, next, key, type, isLocal, mirrored, info,
                                          &r->head.weakSelf, r->allocator)) {
    JexUnorderedMapInsertResult<uint64_t, JexSharedVoidPtr> result;
    HandleMap::Insert(&result, &r->streams, &next, &made);
    if (result.inserted) {
      // The counter moves on just after a successful insertion. Ids therefore start above 0, and 0
      // can be returned for failure.
      id = r->streamCounter = next;
      JexSharedVoidPtrAssign(&stream, &made);
    }
    JexSharedVoidPtrDestruct(&made);
  }
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(),
               "Stream added id: %" PRIu64 " for participantId: %s, label: %s, type %s", next,
               participantId, info->label ? info->label : "",
               ZelkaVirtualRendererStreamTypeToString(type));
  if (id == 0) JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(), "Failed to add stream object");
  ZelkaVirtualRendererDispatch calls(r, ZELKA_VRLISTENER_StreamAdded, id != 0 ? 0 : kNoListener);
  hold.Leave();
  calls.Run<ZelkaVirtualRendererOnStreamAdded>(
      "onStreamAdded",
      [&](ZelkaVirtualRendererOnStreamAdded f, void* c) { zelkaapi::CallApp(f, &self, &stream, c); });
  JexSharedVoidPtrDestruct(&stream);
  return id;
}

uint64_t ZelkaVirtualRendererOnStreamAdded_(const JexWeakVoidPtr* context,
                                            const ZelkaVirtualRendererStreamInfo* info) {
  JexSharedVoidPtr self;
  if (!Promote(context, &self)) return 0;
  auto* r = static_cast<ZelkaVirtualRenderer*>(self.object);
  const char* participantId = info->participantId != nullptr ? info->participantId
                                                             : "LOCALPARTICIPANT";
  // A stream without a participant counts as the local one's, whatever participantIsLocal says.
  bool isLocal = info->participantId == nullptr || info->participantIsLocal;
  int32_t type = ZELKA_VIRTUALRENDERERSTREAMTYPE_ContentShare;
  bool mirrored = false;
  // Content share is the starting value, so device types without a case become content. A virtual
  // source is video when its sourceType is 1, and only a local camera with position 1 is mirrored.
  switch (info->deviceType) {
    case ZELKA_VIRTUALRENDERERDEVICE_LocalCamera:
      type = ZELKA_VIRTUALRENDERERSTREAMTYPE_Video;
      mirrored = info->cameraPosition == 1;
      break;
    case ZELKA_VIRTUALRENDERERDEVICE_VirtualVideoSource:
      type = info->sourceType == 1 ? ZELKA_VIRTUALRENDERERSTREAMTYPE_Video
                                   : ZELKA_VIRTUALRENDERERSTREAMTYPE_ContentShare;
      break;
    case ZELKA_VIRTUALRENDERERDEVICE_RemoteCamera: type = ZELKA_VIRTUALRENDERERSTREAMTYPE_Video; break;
    default: break;
  }
  uint64_t id =
      ZelkaVirtualRendererAddStreamObject(r, &self, info, participantId, isLocal, type, mirrored);
  ZelkaExecutorReleaseHeld(&self);
  return id;
}

void ZelkaVirtualRendererOnStreamRemoved_(const JexWeakVoidPtr* context, uint64_t token) {
  JexSharedVoidPtr self;
  if (!Promote(context, &self)) return;
  auto* r = static_cast<ZelkaVirtualRenderer*>(self.object);
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "Stream removed id: %" PRIu64, token);
  JexSharedVoidPtr stream;
  // stream is constructed just when the id was found, so an unknown or already removed id skips
  // everything, including the destruct.
  if (ZelkaVirtualRendererFindStreamInfoAndCopy_(r, token, &stream)) {
    ZelkaVirtualRendererStream* s = StreamOf(&stream);
    // Stopped before the entry goes, so the generation or the stream gives up its size in the
    // local renderer, which still lists the stream at this point.
    SetParameters(r, s, 0, 0, 0, StopState(s));
    // Out of the map first: a frame racing the removal finds nothing.
    JexCriticalSectionEnter(&r->lock);
    HandleMap::EraseKey(&r->streams, &token);
    // Made under the same hold as the erase. The callbacks get the stream through the copied
    // handle, as the map no longer has it.
    ZelkaVirtualRendererDispatch calls(r, ZELKA_VRLISTENER_StreamRemoved);
    JexCriticalSectionLeave(&r->lock);
    calls.Run<ZelkaVirtualRendererOnStreamRemoved>(
        "onStreamRemoved", [&](ZelkaVirtualRendererOnStreamRemoved f, void* c) {
          zelkaapi::CallApp(f, &self, &stream, c);
        });
    JexSharedVoidPtrDestruct(&stream);
  }
  ZelkaExecutorReleaseHeld(&self);
}

void ZelkaVirtualRendererOnFrame_(const JexWeakVoidPtr* context, uint64_t token,
                                  JexVideoFrame* frame) {
  // Token 0 is what a failed add returned, so no stream belongs to it.
  if (token == 0 || frame == nullptr) return;
  JexSharedVoidPtr self;
  if (!Promote(context, &self)) return;
  auto* r = static_cast<ZelkaVirtualRenderer*>(self.object);
  {
    // The id is looked up under the lock: a frame racing the stream's
    // removal finds nothing.
    JexSharedVoidPtr stream;
    JexSharedVoidPtrConstructDefault(&stream);
    JexCriticalSectionEnter(&r->lock);
    if (JexSharedVoidPtr* s = FindHandle(&r->streams, token))
      JexSharedVoidPtrConstructCopy(&stream, s);
    ZelkaVirtualRendererDispatch calls(r, ZELKA_VRLISTENER_StreamsFrame,
                                       JexSharedPtrIsNull(&stream) ? kNoListener : 0);
    JexCriticalSectionLeave(&r->lock);
    JexSharedVoidPtr wrapped;
    // Frames are frequent, so one is wrapped just when a listener will get it. An unknown stream
    // has an empty dispatch and stops here as well.
    if (!calls.Empty() &&
        ZelkaVideoFrameConstructFromFrame_(&wrapped, frame, r->allocator) != nullptr) {
      calls.Run<ZelkaVirtualRendererOnStreamsFrame>(
          "onStreamsFrame", [&](ZelkaVirtualRendererOnStreamsFrame f, void* c) {
            zelkaapi::CallApp(f, &self, &stream, &wrapped, c);
          });
      // The renderer's reference to the wrapped frame ends with the calls; the one wrapper is
      // shared by all listeners of this frame.
      JexSharedVoidPtrDestruct(&wrapped);
    }
    JexSharedVoidPtrDestruct(&stream);
  }
  ZelkaExecutorReleaseHeld(&self);
}

void ZelkaVirtualRendererOnAudioLevel_(const JexWeakVoidPtr* context, const char* participantId,
                                       int32_t level, uint8_t flag) {
  JexSharedVoidPtr self;
  if (!Promote(context, &self)) return;
  auto* r = static_cast<ZelkaVirtualRenderer*>(self.object);
  {
    JexSharedVoidPtr participant;
    JexSharedVoidPtrConstructDefault(&participant);
    bool known = false;
    JexCriticalSectionEnter(&r->lock);
    uint64_t key = KeyOf(r, participantId);
    if (key == 0) {
      // Levels come many times a second: an unknown participant is told once.
      if (!r->unknownLevelLogged)
        JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(), "Fail to find participant in renderer %s",
                        participantId ? participantId : "");
      // The flag belongs to the renderer, not to a participant: after the first unknown id, others
      // are not logged either.
      r->unknownLevelLogged = true;
    } else if (key == ZELKA_VIRTUALRENDERER_LOCALPARTICIPANT) {
      // The local participant needs no entry in the map; its listeners are called even if none is
      // stored.
      known = true;
    } else if (JexSharedVoidPtr* p = FindHandle(&r->participants, key)) {
      JexSharedVoidPtrConstructCopy(&participant, p);
      known = true;
    }
    ZelkaVirtualRendererDispatch calls(r, ZELKA_VRLISTENER_AudioLevelChanged,
                                       known ? 0 : kNoListener);
    JexCriticalSectionLeave(&r->lock);
    // The local participant's level comes with a null participant.
    const JexSharedVoidPtr* p = JexSharedPtrIsNull(&participant) ? nullptr : &participant;
    calls.Run<ZelkaVirtualRendererOnAudioLevelChanged>(
        "onAudioLevelChanged", [&](ZelkaVirtualRendererOnAudioLevelChanged f, void* c) {
          zelkaapi::CallApp(f, &self, p, level, flag, c);
        });
    JexSharedVoidPtrDestruct(&participant);
  }
  ZelkaExecutorReleaseHeld(&self);
}

void ZelkaVirtualRendererOnCameraControl_(const JexWeakVoidPtr* context, uint64_t token,
                                          const ZelkaCameraControlCapabilities* capabilities) {
  // The capabilities are passed on to the listeners as they are, without a copy, so they only have
  // to stay valid for the length of this call.
  if (token == 0 || capabilities == nullptr) return;
  JexSharedVoidPtr self;
  if (!Promote(context, &self)) return;
  auto* r = static_cast<ZelkaVirtualRenderer*>(self.object);
  {
    JexSharedVoidPtr stream;
    JexSharedVoidPtrConstructDefault(&stream);
    JexCriticalSectionEnter(&r->lock);
    if (JexSharedVoidPtr* s = FindHandle(&r->streams, token))
      JexSharedVoidPtrConstructCopy(&stream, s);
    ZelkaVirtualRendererDispatch calls(r, ZELKA_VRLISTENER_FECCCapabilitiesChanged,
                                       JexSharedPtrIsNull(&stream) ? kNoListener : 0);
    JexCriticalSectionLeave(&r->lock);
    calls.Run<ZelkaVirtualRendererOnFECCCapabilitiesChanged>(
        "onFECCCapabilitiesChanged", [&](ZelkaVirtualRendererOnFECCCapabilitiesChanged f, void* c) {
          zelkaapi::CallApp(f, &self, &stream, capabilities, c);
        });
    JexSharedVoidPtrDestruct(&stream);
  }
  ZelkaExecutorReleaseHeld(&self);
}

// ---------------------------------------------------------------------------
// The virtual local renderer the renderer draws through: a local renderer
// without a window whose hooks feed the renderer's own hooks above.

namespace {

// The hooks' context: the renderer's weak self-reference, owned by the
// local renderer (released by its destruct), since streams may keep the
// local renderer after the renderer is gone.
// The streams it added are listed (by address), so that only those reach
// the local renderer's stream calls.
using StreamSet = jexcontainers::HashMap<JexPlainElementOps<uint64_t>, JexPlainElementOps<bool>>;
// Has a lock of its own beside the renderer's. Parameters are sent with the renderer's lock held
// and then take this one, so code that holds this one must not wait for the renderer's.
struct LocalContext {
  JexWeakVoidPtr renderer;
  JexAllocator* allocator;
  JexCriticalSection lock;  // streams
  StreamSet::Map streams;
};

// What the renderer keeps as its localRenderer: the local renderer's handle.
struct LocalBridge {
  // A strong reference: the local renderer lives at least as long as the bridge, and longer if
  // others hold it too.
  JexSharedVoidPtr handle;
  JexAllocator* allocator;
};

const JexWeakVoidPtr* HookContext(void* context) {
  return &static_cast<LocalContext*>(context)->renderer;
}

// Frees the context and the weak reference in it. Called by the construction below if it fails,
// and otherwise by the local renderer through releaseHookContext, so exactly one of the two owns
// the context.
void ReleaseLocalContext(void* context) {
  auto* c = static_cast<LocalContext*>(context);
  JexAllocator* a = c->allocator;
  StreamSet::Destruct(&c->streams);
  JexCriticalSectionDestruct(&c->lock);
  JexWeakVoidPtrDestruct(&c->renderer);
  JexAllocatorDeallocate(a, c, sizeof *c);
}

// Uses the address as the key and never looks into the stream. If the insertion fails the stream
// just stays unlisted, and its calls return false.
void ListStream(LocalContext* c, const void* stream, bool listed) {
  uint64_t key = (uint64_t)(uintptr_t)stream;
  VirtualHold hold(&c->lock);
  if (!listed) {
    StreamSet::EraseKey(&c->streams, &key);
    return;
  }
  JexUnorderedMapInsertResult<uint64_t, bool> result;
  StreamSet::Insert(&result, &c->streams, &key, &listed);
}

// True while the stream is one the local renderer added (under its lock
// until the call is done).
template <typename Call>
bool WithListedStream(void* local, void* stream, Call call) {
  // The pointer is used as a number until it is found in the list, so a stream that is already
  // gone is not touched. Holding the lock during the call keeps the stream from being unlisted
  // halfway.
  auto* r = static_cast<ZelkaLocalRenderer*>(static_cast<LocalBridge*>(local)->handle.object);
  auto* c = static_cast<LocalContext*>(r->hookContext);
  uint64_t key = (uint64_t)(uintptr_t)stream;
  VirtualHold hold(&c->lock);
  if (stream == nullptr ||
      StreamSet::Find(&c->streams, &key) == JexUnorderedMapEndNode(&c->streams))
    return false;
  return call(r, static_cast<ZelkaLocalRendererStream*>(stream));
}

ZelkaLocalRenderer* LocalOf(void* local) {
  return static_cast<ZelkaLocalRenderer*>(static_cast<LocalBridge*>(local)->handle.object);
}

void OnLocalLoudest(const JexSharedVoidPtr*, const JexSharedVoidPtr* participant, bool,
                    void* context) {
  if (participant == nullptr || participant->object == nullptr) return;
  ZelkaVirtualRendererOnLoudestParticipant_(HookContext(context),
                                            ZelkaParticipantIdentity_()->getId(participant));
}

// Turns the handles into an array of id texts for the renderer's hook. The texts are borrowed and
// the array is freed right after the hook, which uses them before it returns.
void OnLocalSelected(const JexSharedVoidPtr*, const JexSharedVoidPtr* participants,
                     JexSizeT count, uint32_t, void* context) {
  JexAllocator* a = static_cast<LocalContext*>(context)->allocator;
  const char** ids = nullptr;
  // An empty selection needs no array but is still handed on, since it has to clear the old one
  // and release its generations. Running out of memory leaves the old selection in place.
  if (count != 0) {
    if (count > SIZE_MAX / sizeof *ids) return;
    ids = static_cast<const char**>(JexAllocatorAllocate(a, count * sizeof *ids));
    if (ids == nullptr) {
      JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(),
                    "No memory for a selection of %zu participants", (size_t)count);
      return;
    }
    for (JexSizeT i = 0; i < count; ++i)
      ids[i] = ZelkaParticipantIdentity_()->getId(&participants[i]);
  }
  ZelkaVirtualRendererOnSelectedParticipants_(HookContext(context), ids, count);
  if (ids != nullptr) JexAllocatorDeallocate(a, ids, count * sizeof *ids);
}

// The new key is not passed back: the local renderer names participants by their id text in the
// removal and level hooks. The info is filled by position, with null for the initial, which is
// stored as an empty text.
void* OnLocalAddParticipant(const JexSharedVoidPtr*, const JexSharedVoidPtr* participant,
                            void* context) {
  if (participant == nullptr || participant->object == nullptr) return nullptr;
  ZelkaVirtualRendererParticipantInfo info = {ZelkaParticipantIdentity_()->isLocal(participant),
                                              ZelkaParticipantIdentity_()->getId(participant),
                                              ZelkaParticipantIdentity_()->getName(participant),
                                              nullptr, participant};
  ZelkaVirtualRendererOnParticipantAdded_(HookContext(context), &info);
  return nullptr;
}

void OnLocalRemoveParticipant(const JexSharedVoidPtr*, const char* participantId, void* context) {
  if (participantId != nullptr)
    ZelkaVirtualRendererOnParticipantRemoved_(HookContext(context), participantId);
}

// Returns the renderer's stream id, which the local renderer hands back as the token with frames,
// camera control and the removal. 0 means that the stream was not taken.
uint64_t OnLocalAddStream(const JexSharedVoidPtr*, const JexSharedVoidPtr* participant,
                          const JexSharedVoidPtr* device, const JexSharedVoidPtr* stream,
                          void* context) {
  const auto* d = static_cast<const ZelkaDevice*>(device != nullptr ? device->object : nullptr);
  if (d == nullptr || stream == nullptr || stream->object == nullptr) return 0;
  ZelkaVirtualRendererStreamInfo info = {};
  const bool hasParticipant = participant != nullptr && participant->object != nullptr;
  info.participantId = hasParticipant ? ZelkaParticipantIdentity_()->getId(participant) : nullptr;
  info.participantIsLocal = hasParticipant && ZelkaParticipantIdentity_()->isLocal(participant);
  info.deviceType = d->type;
  // The object is cast only after the device type has said what it is; for other types the field
  // keeps its zero.
  if (d->type == ZELKA_DEVICETYPE_LocalCamera && d->object.object != nullptr)
    info.cameraPosition = static_cast<const ZelkaLocalCamera*>(d->object.object)->position;
  if (d->type == ZELKA_DEVICETYPE_VirtualVideoSource && d->object.object != nullptr)
    info.sourceType = static_cast<const ZelkaVirtualVideoSource*>(d->object.object)->type;
  const JexString* label = ZelkaDeviceGetPreviewLabel(d);
  const JexString* id = ZelkaDeviceGetId(d);
  info.label = label != nullptr ? JexStringGetCStr(label) : "";
  info.deviceId = id != nullptr ? JexStringGetCStr(id) : "";
  info.localRendererStream = stream->object;
  // Listed before the renderer is told, because a listener may start the stream from inside the
  // added callback, and that request is refused for an unlisted stream.
  ListStream(static_cast<LocalContext*>(context), stream->object, true);
  uint64_t token = ZelkaVirtualRendererOnStreamAdded_(HookContext(context), &info);
  // Takes the listing back if nothing was stored, as no removal will come for a stream without a
  // token.
  if (token == 0) ListStream(static_cast<LocalContext*>(context), stream->object, false);
  return token;
}

void OnLocalRemoveStream(const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                         void* context, uint64_t token) {
  if (token == 0) return;
  // The renderer's stream names the local one: unlisted after the stop it
  // asks for.
  JexSharedVoidPtr renderer;
  // The address has to be read from the renderer's stream now, since the removal hook below takes
  // that stream out of the map. It stays null if the token or the renderer is gone, and then there
  // is nothing to unlist.
  void* local = nullptr;
  if (JexSharedVoidPtrConstructFromWeakPtr(&renderer, HookContext(context)) != nullptr) {
    auto* r = static_cast<ZelkaVirtualRenderer*>(renderer.object);
    {
      VirtualHold hold(&r->lock);
      if (JexSharedVoidPtr* found = FindHandle(&r->streams, token))
        local = StreamOf(found)->localRendererStream;
    }
    // After the lock: the application may have let go of the renderer
    // meanwhile, and this may be the last reference.
    ZelkaExecutorReleaseHeld(&renderer);
  }
  ZelkaVirtualRendererOnStreamRemoved_(HookContext(context), token);
  if (local != nullptr) ListStream(static_cast<LocalContext*>(context), local, false);
}

void OnLocalFrame(const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                  void* context, uint64_t token, const JexSharedVoidPtr* frame) {
  if (frame == nullptr || frame->object == nullptr) return;
  const JexVideoFrame* f =
      ZelkaVideoFrameGetFrame_(static_cast<const ZelkaVideoFrame*>(frame->object));
  if (f != nullptr)
    ZelkaVirtualRendererOnFrame_(HookContext(context), token, const_cast<JexVideoFrame*>(f));
}

void OnLocalAudioLevel(const JexSharedVoidPtr*, const char* participantId, int32_t level, bool flag,
                       void* context) {
  if (participantId != nullptr)
    ZelkaVirtualRendererOnAudioLevel_(HookContext(context), participantId, level, flag ? 1 : 0);
}

void OnLocalCameraControl(const JexSharedVoidPtr*, void* context, uint64_t token,
                          const void* capabilities) {
  if (capabilities != nullptr)
    ZelkaVirtualRendererOnCameraControl_(
        HookContext(context), token,
        static_cast<const ZelkaCameraControlCapabilities*>(capabilities));
}

// Each hook gets the LocalContext as its context and finds the renderer through the weak reference
// in it. The entries left null have no counterpart in the renderer.
const ZelkaLocalRendererVirtualHooks kLocalHooks = {
    .onReserved1 = nullptr,
    .onReserved2 = nullptr,
    .onSetPosition = nullptr,
    .onLoudestParticipant = &OnLocalLoudest,
    .onSelectedParticipants = &OnLocalSelected,
    .onAddParticipant = &OnLocalAddParticipant,
    .onRemoveParticipant = &OnLocalRemoveParticipant,
    .onAddStream = &OnLocalAddStream,
    .onRemoveStream = &OnLocalRemoveStream,
    .onFrame = &OnLocalFrame,
    .onLabel = nullptr,
    .onAudioLevel = &OnLocalAudioLevel,
    .onCameraControl = &OnLocalCameraControl,
};

// Both blocks are allocated before anything is built in them, so a failure there needs only the
// memory back. On false, local is not written and nothing is left allocated.
bool ConstructLocal(void** local, const JexWeakVoidPtr* renderer, const JexString* name,
                    const JexString* id, JexAllocator* a) {
  auto* context = static_cast<LocalContext*>(JexAllocatorAllocate(a, sizeof(LocalContext)));
  auto* bridge = static_cast<LocalBridge*>(JexAllocatorAllocate(a, sizeof(LocalBridge)));
  if (context == nullptr || bridge == nullptr) {
    if (context != nullptr) JexAllocatorDeallocate(a, context, sizeof *context);
    if (bridge != nullptr) JexAllocatorDeallocate(a, bridge, sizeof *bridge);
    return false;
  }
  context->allocator = a;
  if (JexCriticalSectionConstruct(&context->lock) == nullptr) {
    JexAllocatorDeallocate(a, context, sizeof *context);
    JexAllocatorDeallocate(a, bridge, sizeof *bridge);
    return false;
  }
  if (StreamSet::Construct(&context->streams, &HashKey, 2, a, a) == nullptr) {
    JexCriticalSectionDestruct(&context->lock);
    JexAllocatorDeallocate(a, context, sizeof *context);
    JexAllocatorDeallocate(a, bridge, sizeof *bridge);
    return false;
  }
  // Weak on purpose of lifetime: the renderer owns the bridge, the bridge the local renderer and
  // that one the context, so a strong reference would close the circle and none of them would be
  // freed.
  JexWeakVoidPtrConstructCopy(&context->renderer, renderer);
  bridge->allocator = a;
  if (ZelkaLocalRendererConstructVirtual(&bridge->handle, JexStringGetCStr(id),
                                         JexStringGetCStr(name), &kLocalHooks, context, "",
                                         a) == nullptr) {
    // The local renderer has not been told yet how to release the context, so it is still freed
    // here.
    ReleaseLocalContext(context);
    JexSharedVoidPtrDestruct(&bridge->handle);
    JexAllocatorDeallocate(a, bridge, sizeof *bridge);
    return false;
  }
  // From here on the context belongs to the local renderer. Set just after success, or the failure
  // path above would free it a second time.
  static_cast<ZelkaLocalRenderer*>(bridge->handle.object)->releaseHookContext =
      &ReleaseLocalContext;
  *local = bridge;
  return true;
}

// Gives up the renderer's reference and the bridge. The local renderer and the context go with the
// last reference, which a stream may still hold.
void ReleaseLocal(void* local) {
  auto* bridge = static_cast<LocalBridge*>(local);
  JexAllocator* a = bridge->allocator;
  JexSharedVoidPtrDestruct(&bridge->handle);
  JexAllocatorDeallocate(a, bridge, sizeof *bridge);
}

// An unlisted stream gives false without reaching the local renderer. The call runs under the
// list's lock.
bool SetLocalStreamParameters(void* local, void* stream, uint32_t width, uint32_t height,
                              uint32_t rate, int32_t state) {
  return WithListedStream(local, stream, [&](ZelkaLocalRenderer* r, ZelkaLocalRendererStream* s) {
    return ZelkaLocalRendererSetStreamParameters(r, s, width, height, rate, state);
  });
}

// Addresses a generation and not a stream, so there is no listing to check. The order of the
// arguments differs here: the generation goes last.
bool SetLocalGenerationParameters(void* local, uint32_t generation, uint32_t width,
                                  uint32_t height, uint32_t rate) {
  return ZelkaLocalRendererSetGenerationParameters(LocalOf(local), width, height, rate,
                                                   generation);
}

bool LocalCameraControl(void* local, void* stream, const JexVector<JexCameraCommand>* commands) {
  // The stream is held, not the list's lock, while the commands go out.
  JexSharedVoidPtr strong;
  // The promotion happens under the list's lock, while the stream is known to be there. strong is
  // constructed just on true, so the early return has nothing to release.
  if (!WithListedStream(local, stream, [&](ZelkaLocalRenderer*, ZelkaLocalRendererStream* s) {
        return ZelkaApiObjectPromote_(&s->head, &strong);
      }))
    return false;
  bool sent = ZelkaLocalRendererVirtualCameraControl(&strong, commands);
  JexSharedVoidPtrDestruct(&strong);
  return sent;
}

}  // namespace

// Also serves as a mark: a renderer that points to this table has a LocalBridge behind its
// localRenderer.
const ZelkaVirtualRendererLocalRendererOps kZelkaVirtualRendererLocalOps = {
    .construct = &ConstructLocal,
    .release = &ReleaseLocal,
    .setStreamParameters = &SetLocalStreamParameters,
    .setGenerationParameters = &SetLocalGenerationParameters,
    .cameraControl = &LocalCameraControl,
};

ZelkaVirtualRenderer* ZelkaVirtualRendererOfHandle_(const JexSharedVoidPtr* handle) {
  if (handle == nullptr) return nullptr;
  const JexSharedVoidPtr* block = ZelkaApiHandleBlock_(handle, "ZelkaVirtualRenderer");
  // The deleter tells the type: renderer handles are constructed with DeleteRenderer, so a handle
  // with another one is refused before its object is cast.
  if (block == nullptr || block->object == nullptr || block->deleter != &DeleteRenderer)
    return nullptr;
  auto* r = static_cast<ZelkaVirtualRenderer*>(block->object);
  // During construction the handle already exists while the object is unfinished; such a renderer
  // is not handed out.
  return r->head.constructed ? r : nullptr;
}

const JexSharedVoidPtr* ZelkaVirtualRendererGetLocalRendererHandle_(ZelkaVirtualRenderer* r) {
  // With another table in use, localRenderer points to something of that table's own making, which
  // must not be cast to a LocalBridge.
  if (r->localRenderer == nullptr || r->localOps != &kZelkaVirtualRendererLocalOps) return nullptr;
  return &static_cast<LocalBridge*>(r->localRenderer)->handle;
}

uint64_t ZelkaVirtualRendererRegisterStreamsListener(ZelkaVirtualRenderer* r, void* context,
                                                     ZelkaVirtualRendererOnStreamAdded onAdded,
                                                     ZelkaVirtualRendererOnStreamRemoved onRemoved,
                                                     ZelkaVirtualRendererOnStreamsFrame onFrame) {
  return ZelkaVirtualRendererRegisterStreamsEventListener(r, context, onAdded, onRemoved, onFrame,
                                                          nullptr);
}

namespace {

// Runs op on the stream's renderer while both live; false otherwise.
template <typename Op>
bool WithStreamRenderer(const JexSharedVoidPtr* stream, const char* api, Op op) {
  // op gets the id and not the stream, so it looks the stream up again: for a stream that was
  // removed while the application kept its handle, the request returns false.
  auto* s = ZelkaVirtualRendererStreamGet(stream, api);
  JexSharedVoidPtr renderer;
  // If the promotion fails, renderer has not been constructed, so this return has nothing to
  // release.
  if (s == nullptr || JexSharedVoidPtrConstructFromWeakPtr(&renderer, &s->renderer) == nullptr)
    return false;
  bool result = op(static_cast<ZelkaVirtualRenderer*>(renderer.object), s->id);
  JexSharedVoidPtrDestruct(&renderer);
  return result;
}

}  // namespace

bool ZelkaVirtualRendererStreamStartOf(const JexSharedVoidPtr* stream, uint32_t width,
                                       uint32_t height, int64_t frameInterval, bool automaticOff,
                                       const char* api) {
  return WithStreamRenderer(stream, api, [&](ZelkaVirtualRenderer* r, uint64_t id) {
    return ZelkaVirtualRendererStreamStart(r, id, width, height, frameInterval, automaticOff);
  });
}

bool ZelkaVirtualRendererStreamStopOf(const JexSharedVoidPtr* stream, const char* api) {
  return WithStreamRenderer(stream, api, [](ZelkaVirtualRenderer* r, uint64_t id) {
    return ZelkaVirtualRendererStreamStop(r, id);
  });
}

// Lends the selection as an array of handle pointers. They point into the vector itself, so they
// are valid just as long as it is; the vector given to the selection callback is destructed once
// the calls are done. On a null return, count is not written.
JexSharedVoidPtr** ZelkaVirtualRendererSelectedParticipantsArray(
    const JexVector<JexSharedVoidPtr>* selected, int32_t* count, const char* api) {
  if (!ZelkaApiCheckArgument_(selected, api, "vector") ||
      !ZelkaApiCheckArgument_(count, api, "count"))
    return nullptr;
  JexSizeT n = (JexSizeT)(selected->end - selected->begin);
  void** array = ZelkaApiElementArrayAllocate_(n);
  if (array == nullptr) return nullptr;
  // One pointer for each element in the same order, so an index in the array is also the
  // participant's place in the selection.
  for (JexSizeT i = 0; i < n; i++) array[i] = const_cast<JexSharedVoidPtr*>(&selected->begin[i]);
  ZelkaApiElementArrayLendHandles_(array, n);
  *count = (int32_t)n;
  return reinterpret_cast<JexSharedVoidPtr**>(array);
}
