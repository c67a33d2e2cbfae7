// Remote devices on the endpoint.
#include "jex/zelkaclient/endpoint/zelkaendpointremote.h"

#include <map>
#include <mutex>
#include <new>

#include "jex/os/jexlog.h"
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointenergy.h"
#include "jex/zelkaclient/endpoint/zelkaendpointviews.h"
#include "jex/zelkaclient/devices/zelkaremotecamera.h"
#include "jex/zelkaclient/devices/zelkaremotewindowshare.h"
#include "jex/zelkaclient/core/zelkaclientcategories.h"

// One listed device, a node of a singly linked list kept for each kind under the endpoint lock.
// The device is held strongly, so it lives at least as long as its entry; the four others are
// weak, so a listed device does not keep a finished call or room alive.
struct ZelkaEndpointRemoteEntry {
  JexSharedVoidPtr device;
  JexWeakVoidPtr user, call, room, participant;
  int32_t state;  // the last state after Added; -1 when none
  ZelkaEndpointRemoteEntry* next;
};

// A video request waiting for its first frame. The source is only a key to compare with and is
// never dereferenced, so the entry does not keep the device alive.
struct ZelkaEndpointVideoRequest {
  const void* source;
  ZelkaEndpointOnVideoRequestComplete onComplete;
  ZelkaEndpointVideoRequest* next;
};

namespace {

// Holds a critical section for the length of a scope; used here for both the endpoint lock and the
// request lock.
struct RemoteHold {
  explicit RemoteHold(JexCriticalSection* lock) : lock_(lock) { JexCriticalSectionEnter(lock_); }
  ~RemoteHold() { JexCriticalSectionLeave(lock_); }
  JexCriticalSection* lock_;
};

typedef ZelkaEndpointRemoteEntry RemoteEntry;

// Always leaves weak constructed, empty when there is nothing to refer to, so that FreeEntry can
// destruct all four references without asking which were given.
void Weak(JexWeakVoidPtr* weak, const JexSharedVoidPtr* strong) {
  if (strong == nullptr || JexSharedPtrIsNull(strong))
    JexWeakVoidPtrConstructDefault(weak);
  else
    JexWeakVoidPtrConstructFromShared(weak, strong);
}

// The references are released by hand before the node's own destructor runs, and the size handed
// back must be the one allocated in Change.
void FreeEntry(JexAllocator* a, RemoteEntry* n) {
  JexSharedVoidPtrDestruct(&n->device);
  for (JexWeakVoidPtr* w : {&n->user, &n->call, &n->room, &n->participant})
    JexWeakVoidPtrDestruct(w);
  n->~RemoteEntry();
  JexAllocatorDeallocate(a, n, sizeof(RemoteEntry));
}

// The strong forms of an entry's references (empty for those gone).
struct Context {
  JexSharedVoidPtr user, call, room, participant;
  explicit Context(const RemoteEntry* n) {
    const JexWeakVoidPtr* weak[] = {&n->user, &n->call, &n->room, &n->participant};
    JexSharedVoidPtr* strong[] = {&user, &call, &room, &participant};
    // A reference that cannot be promoted is built empty instead, so the destructor can treat all
    // four alike and Call turns it into null.
    for (int i = 0; i < 4; ++i)
      if (JexSharedVoidPtrConstructFromWeakPtr(strong[i], weak[i]) == nullptr)
        JexSharedVoidPtrConstructDefault(strong[i]);
  }
  ~Context() {
    for (JexSharedVoidPtr* p : {&user, &call, &room, &participant}) JexSharedVoidPtrDestruct(p);
  }
};

// Callbacks get a plain null for something absent, never a handle that is empty inside, so the
// application has one case to test.
const JexSharedVoidPtr* RemoteOrNull(const JexSharedVoidPtr* p) {
  return p == nullptr || JexSharedPtrIsNull(p) ? nullptr : p;
}

// Calls one callback (0 added, 1 removed, 2 state) of a record.
void Call(const ZelkaEndpointRemoteCallbacks& c, int which, const JexSharedVoidPtr* self,
          const JexSharedVoidPtr* device, const JexSharedVoidPtr* user,
          const JexSharedVoidPtr* call, const JexSharedVoidPtr* room,
          const JexSharedVoidPtr* participant, int32_t state) {
  user = RemoteOrNull(user);
  call = RemoteOrNull(call);
  room = RemoteOrNull(room);
  participant = RemoteOrNull(participant);
  // A record can carry two shapes of each callback: one with the participant, and a sink form
  // without it. Each is called if set, so a record that fills both is called twice for one event.
  switch (which) {
    case 0:
      if (c.onAdded != nullptr)
        zelkaapi::CallApp(c.onAdded, self, device, user, call, room, participant);
      if (c.onSinkAdded != nullptr)
        zelkaapi::CallApp(c.onSinkAdded, self, device, user, call, room);
      break;
    case 1:
      if (c.onRemoved != nullptr)
        zelkaapi::CallApp(c.onRemoved, self, device, user, call, room, participant);
      if (c.onSinkRemoved != nullptr)
        zelkaapi::CallApp(c.onSinkRemoved, self, device, user, call, room);
      break;
    // Every value other than 0 and 1 lands here as a state update, and this is the only case that
    // reads the state.
    default:
      if (c.onStateUpdated != nullptr)
        zelkaapi::CallApp(c.onStateUpdated, self, device, user, call, room, participant, state);
      if (c.onSinkStateUpdated != nullptr)
        zelkaapi::CallApp(c.onSinkStateUpdated, self, device, user, call, room, state);
      break;
  }
}

void Relay(ZelkaEndpoint* e, int32_t kind, int which, const JexSharedVoidPtr* device,
           const JexSharedVoidPtr* user, const JexSharedVoidPtr* call, const JexSharedVoidPtr* room,
           const JexSharedVoidPtr* participant, int32_t state) {
  JexSharedVoidPtr self;
  // Fails once the endpoint is going, and then no listener is told. Otherwise the reference keeps
  // the endpoint alive through the callbacks, even if the application drops its own meanwhile.
  if (!ZelkaApiObjectPromote_(&e->head, &self)) return;
  ZelkaListenerFamilyRelay(&e->remoteDevices.families[kind],
                           [&](const ZelkaEndpointRemoteCallbacks& c) {
                             Call(c, which, &self, device, user, call, room, participant, state);
                           });
  JexSharedVoidPtrDestruct(&self);
}

// ---- Video requests

// Endpoints by request token: a completion carries the token, never a
// pointer the camera would keep past the endpoint. An endpoint leaves the
// registry in its undo, before its memory goes.
// The registry is never destroyed: an endpoint may still be going on the
// clean-up thread while the process exits and static objects are torn down.
std::mutex& g_requestTokensLock = *new std::mutex;
std::map<uint64_t, ZelkaEndpoint*>& g_requestTokens = *new std::map<uint64_t, ZelkaEndpoint*>;
// Starts at 1 and only rises, so a token is not handed out again after its endpoint has gone; a
// late completion finds nothing, not a newer endpoint.
uint64_t g_requestTokenNext = 1;

uint64_t RequestTokenAdd(ZelkaEndpoint* e) {
  std::lock_guard<std::mutex> hold(g_requestTokensLock);
  const uint64_t token = g_requestTokenNext++;
  g_requestTokens[token] = e;
  return token;
}

void RequestTokenRemove(uint64_t token) {
  std::lock_guard<std::mutex> hold(g_requestTokensLock);
  g_requestTokens.erase(token);
}

// The endpoint of a token as a new reference in self; false when it is
// gone or going.
bool RequestTokenPromote(uint64_t token, ZelkaEndpoint** e, JexSharedVoidPtr* self) {
  // Lookup and promotion share one hold. RequestTokenRemove needs the same lock, so the endpoint
  // cannot leave the registry and lose its memory between the two.
  std::lock_guard<std::mutex> hold(g_requestTokensLock);
  auto at = g_requestTokens.find(token);
  if (at == g_requestTokens.end()) return false;
  // An endpoint can still be registered while its last strong reference is already gone; promotion
  // then fails and the caller gets no endpoint.
  if (!ZelkaApiObjectPromote_(&at->second->head, self)) return false;
  *e = at->second;
  return true;
}

void FreeRequest(ZelkaEndpoint* e, ZelkaEndpointVideoRequest* q) {
  q->~ZelkaEndpointVideoRequest();
  JexAllocatorDeallocate(e->allocator, q, sizeof(ZelkaEndpointVideoRequest));
}

// Keeps onComplete for the source unless an entry is there already; false
// when it cannot be stored.
bool KeepRequest(ZelkaEndpoint* e, int kind, const void* source,
                 ZelkaEndpointOnVideoRequestComplete onComplete) {
  // The search and the append share one hold, so two threads asking for the same source cannot
  // both add an entry.
  RemoteHold hold(&e->remoteDevices.requestLock);
  // Walks the links themselves, not the nodes, so the loop ends on the empty link where the new
  // entry goes, also for an empty list.
  ZelkaEndpointVideoRequest** tail = &e->remoteDevices.requests[kind];
  for (; *tail != nullptr; tail = &(*tail)->next)
    if ((*tail)->source == source) return true;
  // Reached only when the source has no entry. If a source is asked for with callback A and again
  // with B before its first frame, A stays and B is not kept.
  void* block = JexAllocatorAllocate(e->allocator, sizeof(ZelkaEndpointVideoRequest));
  if (block == nullptr) return false;
  *tail = new (block) ZelkaEndpointVideoRequest{source, onComplete, nullptr};
  return true;
}

// Takes the source's entry out (null when none); the caller frees it.
ZelkaEndpointVideoRequest* TakeRequest(ZelkaEndpoint* e, int kind, const void* source) {
  // Whoever unlinks the entry under the lock owns it. When a first frame and a removal of the
  // device meet, one of them gets the entry and the other gets null, so it is freed once.
  RemoteHold hold(&e->remoteDevices.requestLock);
  for (ZelkaEndpointVideoRequest** p = &e->remoteDevices.requests[kind]; *p != nullptr;
       p = &(*p)->next) {
    if ((*p)->source != source) continue;
    ZelkaEndpointVideoRequest* q = *p;
    *p = q->next;
    return q;
  }
  return nullptr;
}

void DropRequest(ZelkaEndpoint* e, int kind, const void* source) {
  // Harmless when nothing is pending, so callers need not check first.
  if (ZelkaEndpointVideoRequest* q = TakeRequest(e, kind, source)) FreeRequest(e, q);
}

// The source's first frame after a request, on its media thread.
template <int kKind>
void OnVideoArrived(const JexSharedVoidPtr* source, void* data) {
  ZelkaEndpoint* e = nullptr;
  JexSharedVoidPtr self;
  // The data is the token, not a pointer. When promotion fails self was not filled, so returning
  // without a destruct is right.
  if (source == nullptr || !RequestTokenPromote((uint64_t)(uintptr_t)data, &e, &self)) return;
  // Finds the entry only if the object pointer is the one KeepRequest stored. Later frames of the
  // same request find nothing and end here quietly.
  ZelkaEndpointVideoRequest* q = TakeRequest(e, kKind, source->object);
  if (q != nullptr) {
    // The callback is copied out and the entry freed before the application is called. No lock of
    // this module is held by then, and the application may ask for the same source again from
    // inside the callback and get a fresh entry.
    ZelkaEndpointOnVideoRequestComplete onComplete = q->onComplete;
    FreeRequest(e, q);
    if (onComplete != nullptr) zelkaapi::CallApp(onComplete, &self, source);
  }
  // This may be the endpoint's last reference, so e must not be used after it.
  JexSharedVoidPtrDestruct(&self);
}

// Shared by cameras and window shares. kKind selects the request list (0 camera, 1 window share)
// and the matching completion function, while listKind names the device list, so the two must be
// passed as a pair.
template <int kKind, typename Source, typename Complete>
bool RequestVideo(ZelkaEndpoint* e, const JexSharedVoidPtr* handle, int32_t listKind,
                  const char* what, uint32_t width, uint32_t height, int64_t frameInterval,
                  ZelkaEndpointOnVideoRequestComplete onComplete,
                  bool (*request)(Source*, uint32_t, uint32_t, int64_t, Complete, void*)) {
  if (e == nullptr || handle == nullptr || JexSharedPtrIsNull(handle)) return false;
  // Refused unless the endpoint allows the Custom renderer type.
  if (!ZelkaEndpointIsRendererTypeAllowed(e, ZELKA_ENDPOINTRENDERERTYPE_Custom)) return false;
  JexSharedVoidPtr listed;
  // Only a listed device is asked. The reference made here keeps it alive for the rest of the
  // call, even if another thread removes it from the list.
  if (!ZelkaEndpointFindRemoteDevice_(e, listKind, handle->object, &listed)) {
    JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(),
                    "There is no such remote %s %p in the conference.", what, handle->object);
    return false;
  }
  // A zero in any of the three means that no frame is awaited: 640 by 360 with an interval of 0
  // still goes to the device, but no callback is kept and a pending one is dropped.
  const bool asking = width != 0 && height != 0 && frameInterval != 0;
  // Kept before the device is asked, because the first frame can arrive on the media thread before
  // the request returns and would otherwise find no entry.
  bool ok = !asking || KeepRequest(e, kKind, listed.object, onComplete);
  if (!ok)
    JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(),
                  "Failed to keep the video request of remote %s", what);
  if (ok)
    ok = request(static_cast<Source*>(listed.object), width, height, frameInterval,
                 &OnVideoArrived<kKind>, (void*)(uintptr_t)e->remoteDevices.requestToken);
  // Neither a failed request nor one with a zero leaves an entry behind, so no callback follows
  // from it.
  if (!ok || !asking) DropRequest(e, kKind, listed.object);
  JexSharedVoidPtrDestruct(&listed);
  return ok;
}

// Applies a change of a device of a kind to its list, then tells the
// family.
void Change(ZelkaEndpoint* e, int32_t kind, const JexSharedVoidPtr* device,
            const JexSharedVoidPtr* user, const JexSharedVoidPtr* call,
            const JexSharedVoidPtr* room, const JexSharedVoidPtr* participant, int32_t state) {
  if (device == nullptr || JexSharedPtrIsNull(device)) return;
  // Holds the unlinked entry until the listeners have been told.
  RemoteEntry* removed = nullptr;
  if (state == ZELKA_DEVICESTATE_Added) {
    // Allocated and filled before the lock is taken, so the lock covers only the append.
    void* block = JexAllocatorAllocate(e->allocator, sizeof(RemoteEntry));
    if (block == nullptr) {
      JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Failed to list a remote device");
      // Leaves before the relay, so listeners never hear of an added device that is not in the
      // list.
      return;
    }
    RemoteEntry* n = new (block) RemoteEntry;
    JexSharedVoidPtrConstructCopy(&n->device, device);
    Weak(&n->user, user);
    Weak(&n->call, call);
    Weak(&n->room, room);
    Weak(&n->participant, participant);
    // Marks an entry with no state after Added, so that a later registration replays the Added
    // call alone.
    n->state = -1;
    n->next = nullptr;
    // Appended at the end, which makes the replay to a new listener follow the order in which the
    // devices came.
    RemoteHold hold(&e->lock);
    RemoteEntry** tail = &e->remoteDevices.lists[kind];
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = n;
  } else {
    RemoteHold hold(&e->lock);
    for (RemoteEntry** p = &e->remoteDevices.lists[kind]; *p != nullptr; p = &(*p)->next) {
      // Matched by object, as two handles to the same device are different handles.
      if ((*p)->device.object != device->object) continue;
      // Removal only unlinks here. Any other state is recorded over the last one, so only the
      // latest is replayed.
      if (state == ZELKA_DEVICESTATE_Removed) {
        removed = *p;
        *p = removed->next;
      } else {
        (*p)->state = state;
      }
      break;
    }
  }
  // Added gives 0, Removed gives 1 and all other states, Paused for example, give 2, the numbers
  // Call switches on.
  int which = state == ZELKA_DEVICESTATE_Added ? 0 : state == ZELKA_DEVICESTATE_Removed ? 1 : 2;
  // Both holds above have ended with their blocks, so listeners are called without the endpoint
  // lock taken here. A state or removal for a device that was not found in the list is relayed as
  // well.
  Relay(e, kind, which, device, user, call, room, participant, state);
  // Freed only now, so the entry's strong reference keeps the device alive during the callbacks,
  // and its references are released outside the lock.
  if (removed != nullptr) FreeEntry(e->allocator, removed);
  // A removed source answers no request any more.
  if (state == ZELKA_DEVICESTATE_Removed && kind == ZELKA_ENDPOINTREMOTE_Camera)
    DropRequest(e, 0, device->object);
  // The request lists use their own numbering, 0 for cameras and 1 for window shares, not the
  // device kinds.
  if (state == ZELKA_DEVICESTATE_Removed && kind == ZELKA_ENDPOINTREMOTE_WindowShare)
    DropRequest(e, 1, device->object);
  if (kind == ZELKA_ENDPOINTREMOTE_Microphone && state == ZELKA_DEVICESTATE_Removed)
    ZelkaEndpointDetachMicrophoneSinks(e, device);
  // A microphone that is paused or removed, for example, posts the level -100 for its participant.
  // Added, Started and Resumed post nothing, and neither does an event without a participant.
  if (kind == ZELKA_ENDPOINTREMOTE_Microphone && state != ZELKA_DEVICESTATE_Added &&
      state != ZELKA_DEVICESTATE_Started && state != ZELKA_DEVICESTATE_Resumed &&
      participant != nullptr)
    ZelkaEndpointPostRemoteAudioLevel(e, participant, device, -100);
}

}  // namespace

// Must run before any other function here touches the endpoint's remote devices. The lock is made
// first because it is the one step that can fail: on false no token is registered and no list or
// family has been set up.
bool ZelkaEndpointRemoteDevicesBuild(ZelkaEndpoint* e) {
  ZelkaEndpointRemoteDevices* r = &e->remoteDevices;
  if (JexCriticalSectionConstruct(&r->requestLock) == nullptr) return false;
  // Both request lists are emptied before the token is registered, as a token is what leads a
  // completion to them.
  r->requests[0] = r->requests[1] = nullptr;
  r->requestToken = RequestTokenAdd(e);
  for (int32_t k = 0; k < ZELKA_ENDPOINTREMOTE_COUNT; ++k) {
    r->lists[k] = nullptr;
    ZelkaListenerFamilyConstruct(&r->families[k], e->allocator);
  }
  return true;
}

// Takes down what ZelkaEndpointRemoteDevicesBuild made and relies on that having succeeded, since
// it destructs the lock without a check.
void ZelkaEndpointRemoteDevicesUndo(ZelkaEndpoint* e) {
  ZelkaEndpointRemoteDevices* r = &e->remoteDevices;
  // First of all steps: from here a late completion no longer finds the endpoint and cannot reach
  // the lists freed below.
  RequestTokenRemove(r->requestToken);
  for (int kind = 0; kind < 2; ++kind)
    while (ZelkaEndpointVideoRequest* q = r->requests[kind]) {
      // Pending requests are freed without calling their callbacks. The lists are walked without a
      // lock, so no other thread may still be using them.
      r->requests[kind] = q->next;
      FreeRequest(e, q);
    }
  JexCriticalSectionDestruct(&r->requestLock);
  for (int32_t k = 0; k < ZELKA_ENDPOINTREMOTE_COUNT; ++k) {
    // The stored callbacks are cleared before the family is destructed. The type is spelled out
    // because it cannot be deduced from nullptr.
    ZelkaListenerFamilyStore<ZelkaEndpointRemoteCallbacks>(&e->remoteDevices.families[k], nullptr);
    ZelkaListenerFamilyDestruct(&e->remoteDevices.families[k]);
    // Listed devices are released without a Removed event to anyone.
    while (RemoteEntry* n = e->remoteDevices.lists[k]) {
      e->remoteDevices.lists[k] = n->next;
      FreeEntry(e->allocator, n);
    }
  }
}

void ZelkaEndpointOnRemoteDeviceEvent_(ZelkaEndpoint* e, const JexSharedVoidPtr* device,
                                       const JexSharedVoidPtr* user, const JexSharedVoidPtr* call,
                                       const JexSharedVoidPtr* room,
                                       const JexSharedVoidPtr* participant, int32_t state) {
  if (device == nullptr || JexSharedPtrIsNull(device)) return;
  // The handle's object is taken as a device without a check, so callers may pass nothing else
  // here.
  auto* d = static_cast<ZelkaDevice*>(device->object);
  int32_t type = ZelkaDeviceGetType(d);
  // Maps the three remote source types to their list. Renderers and speakers are not accepted on
  // this path; they come in through the sink functions below.
  int32_t kind = type == ZELKA_DEVICETYPE_RemoteCamera        ? ZELKA_ENDPOINTREMOTE_Camera
                 : type == ZELKA_DEVICETYPE_RemoteMicrophone  ? ZELKA_ENDPOINTREMOTE_Microphone
                 : type == ZELKA_DEVICETYPE_RemoteWindowShare ? ZELKA_ENDPOINTREMOTE_WindowShare
                                                              : -1;
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Remote device %s %s",
               ZelkaDeviceTypeToString(type), ZelkaDeviceStateToString(state));
  // Stops here because kind is used as an array index from now on.
  if (kind < 0) {
    JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(), "Not a remote source: %s",
                    ZelkaDeviceTypeToString(type));
    return;
  }
  // The application meets the typed object, as its family's other calls do.
  Change(e, kind, &d->object, user, call, room, participant, state);
}

// Each generated function fixes the kind and the state and passes no participant, so a listener's
// participant argument is null for renderers and speakers.
#define ZELKA_REMOTE_SINK_ENTRY(Name, kind, state)                                          \
  void Name(ZelkaEndpoint* e, const JexSharedVoidPtr* device, const JexSharedVoidPtr* user, \
            const JexSharedVoidPtr* call, const JexSharedVoidPtr* room) {                   \
    Change(e, kind, device, user, call, room, nullptr, state);                              \
  }
ZELKA_REMOTE_SINK_ENTRY(ZelkaEndpointOnRemoteRendererAdded_, ZELKA_ENDPOINTREMOTE_Renderer,
                        ZELKA_DEVICESTATE_Added)
ZELKA_REMOTE_SINK_ENTRY(ZelkaEndpointOnRemoteRendererRemoved_, ZELKA_ENDPOINTREMOTE_Renderer,
                        ZELKA_DEVICESTATE_Removed)
ZELKA_REMOTE_SINK_ENTRY(ZelkaEndpointOnRemoteRendererPaused_, ZELKA_ENDPOINTREMOTE_Renderer,
                        ZELKA_DEVICESTATE_Paused)
ZELKA_REMOTE_SINK_ENTRY(ZelkaEndpointOnRemoteRendererResumed_, ZELKA_ENDPOINTREMOTE_Renderer,
                        ZELKA_DEVICESTATE_Resumed)
ZELKA_REMOTE_SINK_ENTRY(ZelkaEndpointOnRemoteSpeakerAdded_, ZELKA_ENDPOINTREMOTE_Speaker,
                        ZELKA_DEVICESTATE_Added)
ZELKA_REMOTE_SINK_ENTRY(ZelkaEndpointOnRemoteSpeakerRemoved_, ZELKA_ENDPOINTREMOTE_Speaker,
                        ZELKA_DEVICESTATE_Removed)
ZELKA_REMOTE_SINK_ENTRY(ZelkaEndpointOnRemoteSpeakerPaused_, ZELKA_ENDPOINTREMOTE_Speaker,
                        ZELKA_DEVICESTATE_Paused)
ZELKA_REMOTE_SINK_ENTRY(ZelkaEndpointOnRemoteSpeakerResumed_, ZELKA_ENDPOINTREMOTE_Speaker,
                        ZELKA_DEVICESTATE_Resumed)
#undef ZELKA_REMOTE_SINK_ENTRY

void ZelkaEndpointOnRemoteSpeakerPaused(ZelkaEndpoint* e, const JexSharedVoidPtr* speaker,
                                        const JexSharedVoidPtr* user, const JexSharedVoidPtr* call,
                                        const JexSharedVoidPtr* room) {
  ZelkaEndpointOnRemoteSpeakerPaused_(e, speaker, user, call, room);
}

JexSizeT ZelkaEndpointGetRemoteDeviceCount_(ZelkaEndpoint* e, int32_t kind) {
  // Guards the array index; an unknown kind counts as an empty one.
  if (kind < 0 || kind >= ZELKA_ENDPOINTREMOTE_COUNT) return 0;
  RemoteHold hold(&e->lock);
  JexSizeT n = 0;
  // Counted by walking the list under the lock. The number can be out of date as soon as the lock
  // is released.
  for (RemoteEntry* p = e->remoteDevices.lists[kind]; p != nullptr; p = p->next) ++n;
  return n;
}

bool ZelkaEndpointFindRemoteDevice_(ZelkaEndpoint* e, int32_t kind, const void* object,
                                    JexSharedVoidPtr* out) {
  // Built empty before any test, so after a false answer the caller holds a valid empty reference,
  // also for a bad kind or a null object.
  if (out != nullptr) JexSharedVoidPtrConstructDefault(out);
  if (kind < 0 || kind >= ZELKA_ENDPOINTREMOTE_COUNT || object == nullptr) return false;
  RemoteHold hold(&e->lock);
  for (RemoteEntry* p = e->remoteDevices.lists[kind]; p != nullptr; p = p->next) {
    if (p->device.object != object) continue;
    // Copied while the lock is still held, so the device cannot be released between finding it and
    // taking the reference. A caller that passes no out only learns whether the device is listed.
    if (out != nullptr) JexSharedVoidPtrConstructCopy(out, &p->device);
    return true;
  }
  return false;
}

bool ZelkaEndpointRegisterRemoteDeviceListener_(ZelkaEndpoint* e, int32_t kind,
                                                const ZelkaEndpointRemoteCallbacks* callbacks) {
  if (kind < 0 || kind >= ZELKA_ENDPOINTREMOTE_COUNT) return false;
  JexSharedVoidPtr self;
  // The replay hands the endpoint to the callbacks, so an endpoint that is going refuses the
  // registration.
  if (!ZelkaApiObjectPromote_(&e->head, &self)) return false;
  {
    // Stored and replayed under the endpoint lock: no device event of the
    // kind slips between the two.
    RemoteHold hold(&e->lock);
    ZelkaListenerFamilyStore(&e->remoteDevices.families[kind], callbacks);
    // Null callbacks clear the stored record and replay nothing.
    if (callbacks != nullptr) {
      for (RemoteEntry* n = e->remoteDevices.lists[kind]; n != nullptr; n = n->next) {
        // Promoted afresh for each entry and released at the end of its turn. A call or room that
        // has gone since the device was listed reaches the listener as null.
        Context c(n);
        // Each device is announced as added first, then with its latest state if it has one: a
        // camera that was started and then paused replays as Added and Paused, without Started.
        // The new callbacks run under the endpoint lock here, unlike in Relay.
        Call(*callbacks, 0, &self, &n->device, &c.user, &c.call, &c.room, &c.participant, 0);
        if (n->state >= 0)
          Call(*callbacks, 2, &self, &n->device, &c.user, &c.call, &c.room, &c.participant,
               n->state);
      }
    }
  }
  JexSharedVoidPtrDestruct(&self);
  return true;
}

bool ZelkaEndpointUnregisterRemoteDeviceListener_(ZelkaEndpoint* e, int32_t kind) {
  if (kind < 0 || kind >= ZELKA_ENDPOINTREMOTE_COUNT) return false;
  // Clears the record only. The device list stays, so a later registration gets the full replay
  // again.
  ZelkaListenerFamilyStore<ZelkaEndpointRemoteCallbacks>(&e->remoteDevices.families[kind], nullptr);
  return true;
}

// This function and the nine after it only fix the kind; the checks, the storing and the replay
// happen in the shared pair above.
bool ZelkaEndpointRegisterRemoteCameraEventListener(ZelkaEndpoint* e,
                                                    const ZelkaEndpointRemoteCallbacks* callbacks) {
  return ZelkaEndpointRegisterRemoteDeviceListener_(e, ZELKA_ENDPOINTREMOTE_Camera, callbacks);
}
bool ZelkaEndpointUnregisterRemoteCameraEventListener(ZelkaEndpoint* e) {
  return ZelkaEndpointUnregisterRemoteDeviceListener_(e, ZELKA_ENDPOINTREMOTE_Camera);
}
bool ZelkaEndpointRegisterRemoteMicrophoneEventListener(
    ZelkaEndpoint* e, const ZelkaEndpointRemoteCallbacks* callbacks) {
  return ZelkaEndpointRegisterRemoteDeviceListener_(e, ZELKA_ENDPOINTREMOTE_Microphone, callbacks);
}
bool ZelkaEndpointUnregisterRemoteMicrophoneEventListener(ZelkaEndpoint* e) {
  return ZelkaEndpointUnregisterRemoteDeviceListener_(e, ZELKA_ENDPOINTREMOTE_Microphone);
}
bool ZelkaEndpointRegisterRemoteWindowShareEventListener(
    ZelkaEndpoint* e, const ZelkaEndpointRemoteCallbacks* callbacks) {
  return ZelkaEndpointRegisterRemoteDeviceListener_(e, ZELKA_ENDPOINTREMOTE_WindowShare, callbacks);
}
bool ZelkaEndpointUnregisterRemoteWindowShareEventListener(ZelkaEndpoint* e) {
  return ZelkaEndpointUnregisterRemoteDeviceListener_(e, ZELKA_ENDPOINTREMOTE_WindowShare);
}
bool ZelkaEndpointRegisterRemoteRendererEventListener(
    ZelkaEndpoint* e, const ZelkaEndpointRemoteCallbacks* callbacks) {
  return ZelkaEndpointRegisterRemoteDeviceListener_(e, ZELKA_ENDPOINTREMOTE_Renderer, callbacks);
}
bool ZelkaEndpointUnregisterRemoteRendererEventListener(ZelkaEndpoint* e) {
  return ZelkaEndpointUnregisterRemoteDeviceListener_(e, ZELKA_ENDPOINTREMOTE_Renderer);
}
bool ZelkaEndpointRegisterRemoteSpeakerEventListener(
    ZelkaEndpoint* e, const ZelkaEndpointRemoteCallbacks* callbacks) {
  return ZelkaEndpointRegisterRemoteDeviceListener_(e, ZELKA_ENDPOINTREMOTE_Speaker, callbacks);
}
bool ZelkaEndpointUnregisterRemoteSpeakerEventListener(ZelkaEndpoint* e) {
  return ZelkaEndpointUnregisterRemoteDeviceListener_(e, ZELKA_ENDPOINTREMOTE_Speaker);
}

bool ZelkaEndpointRequestVideoForRemoteCamera(ZelkaEndpoint* e, const JexSharedVoidPtr* camera,
                                              uint32_t width, uint32_t height,
                                              int64_t frameInterval,
                                              ZelkaEndpointOnVideoRequestComplete onComplete) {
  // The 0 must stay the index that Change drops and ZelkaEndpointGetPendingVideoRequestCount_
  // reads for cameras.
  return RequestVideo<0>(e, camera, ZELKA_ENDPOINTREMOTE_Camera, "camera", width, height,
                         frameInterval, onComplete, &ZelkaRemoteCameraRequestVideo);
}

bool ZelkaEndpointRequestVideoForRemoteWindowShare(
    ZelkaEndpoint* e, const JexSharedVoidPtr* windowShare, uint32_t width, uint32_t height,
    int64_t frameInterval, ZelkaEndpointOnVideoRequestComplete onComplete) {
  // The 1 is likewise the window share index in those two functions.
  return RequestVideo<1>(e, windowShare, ZELKA_ENDPOINTREMOTE_WindowShare, "window share", width,
                         height, frameInterval, onComplete, &ZelkaRemoteWindowShareRequestVideo);
}

JexSizeT ZelkaEndpointGetPendingVideoRequestCount_(ZelkaEndpoint* e, int32_t kind) {
  // Only these two kinds have a request list, so all others report none.
  if (kind != ZELKA_ENDPOINTREMOTE_Camera && kind != ZELKA_ENDPOINTREMOTE_WindowShare) return 0;
  RemoteHold hold(&e->remoteDevices.requestLock);
  JexSizeT n = 0;
  // A source counts once however often it was asked for, as KeepRequest adds no second entry for
  // it.
  for (ZelkaEndpointVideoRequest* q =
           e->remoteDevices.requests[kind == ZELKA_ENDPOINTREMOTE_Camera ? 0 : 1];
       q != nullptr; q = q->next)
    ++n;
  return n;
}
