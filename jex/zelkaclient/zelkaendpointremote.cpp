// Remote devices on the endpoint.
#include "jex/zelkaclient/zelkaendpointremote.h"

#include <new>

#include "jex/os/jexlog.h"
#include "jex/zelkaclient/zelkaapi_impl.h"
#include "jex/zelkaclient/zelkadevice.h"
#include "jex/zelkaclient/zelkaendpoint.h"
#include "jex/zelkaclient/zelkaendpointenergy.h"

struct ZelkaEndpointRemoteEntry {
  JexSharedVoidPtr device;
  JexWeakVoidPtr user, call, room, participant;
  int32_t state;  // the last state after Added; -1 when none
  ZelkaEndpointRemoteEntry* next;
};

namespace {

JexLogCategory Category() { return JexLogRegisterCategory("ZelkaEndpoint", "The endpoint object"); }

struct Hold {
  explicit Hold(JexCriticalSection* lock) : lock_(lock) { JexCriticalSectionEnter(lock_); }
  ~Hold() { JexCriticalSectionLeave(lock_); }
  JexCriticalSection* lock_;
};

typedef ZelkaEndpointRemoteEntry Entry;

void Weak(JexWeakVoidPtr* weak, const JexSharedVoidPtr* strong) {
  if (strong == nullptr || JexSharedPtrIsNull(strong))
    JexWeakVoidPtrConstructDefault(weak);
  else
    JexWeakVoidPtrConstructFromShared(weak, strong);
}

void FreeEntry(JexAllocator* a, Entry* n) {
  JexSharedVoidPtrDestruct(&n->device);
  for (JexWeakVoidPtr* w : {&n->user, &n->call, &n->room, &n->participant})
    JexWeakVoidPtrDestruct(w);
  n->~Entry();
  JexAllocatorDeallocate(a, n, sizeof(Entry));
}

// The strong forms of an entry's references (empty for those gone).
struct Context {
  JexSharedVoidPtr user, call, room, participant;
  explicit Context(const Entry* n) {
    const JexWeakVoidPtr* weak[] = {&n->user, &n->call, &n->room, &n->participant};
    JexSharedVoidPtr* strong[] = {&user, &call, &room, &participant};
    for (int i = 0; i < 4; ++i)
      if (JexSharedVoidPtrConstructFromWeakPtr(strong[i], weak[i]) == nullptr)
        JexSharedVoidPtrConstructDefault(strong[i]);
  }
  ~Context() {
    for (JexSharedVoidPtr* p : {&user, &call, &room, &participant}) JexSharedVoidPtrDestruct(p);
  }
};

const JexSharedVoidPtr* OrNull(const JexSharedVoidPtr* p) {
  return p == nullptr || JexSharedPtrIsNull(p) ? nullptr : p;
}

// Calls one callback (0 added, 1 removed, 2 state) of a record.
void Call(const ZelkaEndpointRemoteCallbacks& c, int which, const JexSharedVoidPtr* self,
          const JexSharedVoidPtr* device, const JexSharedVoidPtr* user,
          const JexSharedVoidPtr* call, const JexSharedVoidPtr* room,
          const JexSharedVoidPtr* participant, int32_t state) {
  user = OrNull(user);
  call = OrNull(call);
  room = OrNull(room);
  participant = OrNull(participant);
  switch (which) {
    case 0:
      if (c.onAdded != nullptr) c.onAdded(self, device, user, call, room, participant);
      if (c.onSinkAdded != nullptr) c.onSinkAdded(self, device, user, call, room);
      break;
    case 1:
      if (c.onRemoved != nullptr) c.onRemoved(self, device, user, call, room, participant);
      if (c.onSinkRemoved != nullptr) c.onSinkRemoved(self, device, user, call, room);
      break;
    default:
      if (c.onStateUpdated != nullptr)
        c.onStateUpdated(self, device, user, call, room, participant, state);
      if (c.onSinkStateUpdated != nullptr)
        c.onSinkStateUpdated(self, device, user, call, room, state);
      break;
  }
}

void Relay(ZelkaEndpoint* e, int32_t kind, int which, const JexSharedVoidPtr* device,
           const JexSharedVoidPtr* user, const JexSharedVoidPtr* call, const JexSharedVoidPtr* room,
           const JexSharedVoidPtr* participant, int32_t state) {
  JexSharedVoidPtr self;
  if (!ZelkaApiObjectPromote_(&e->head, &self)) return;
  ZelkaListenerFamilyRelay(&e->remoteDevices.families[kind],
                           [&](const ZelkaEndpointRemoteCallbacks& c) {
                             Call(c, which, &self, device, user, call, room, participant, state);
                           });
  JexSharedVoidPtrDestruct(&self);
}

// Applies a change of a device of a kind to its list, then tells the
// family.
void Change(ZelkaEndpoint* e, int32_t kind, const JexSharedVoidPtr* device,
            const JexSharedVoidPtr* user, const JexSharedVoidPtr* call,
            const JexSharedVoidPtr* room, const JexSharedVoidPtr* participant, int32_t state) {
  if (device == nullptr || JexSharedPtrIsNull(device)) return;
  Entry* removed = nullptr;
  if (state == ZELKA_DEVICESTATE_Added) {
    void* block = JexAllocatorAllocate(e->allocator, sizeof(Entry));
    if (block == nullptr) {
      JEX_LOG_ERROR(Category(), "Failed to list a remote device");
      return;
    }
    Entry* n = new (block) Entry;
    JexSharedVoidPtrConstructCopy(&n->device, device);
    Weak(&n->user, user);
    Weak(&n->call, call);
    Weak(&n->room, room);
    Weak(&n->participant, participant);
    n->state = -1;
    n->next = nullptr;
    Hold hold(&e->lock);
    Entry** tail = &e->remoteDevices.lists[kind];
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = n;
  } else {
    Hold hold(&e->lock);
    for (Entry** p = &e->remoteDevices.lists[kind]; *p != nullptr; p = &(*p)->next) {
      if ((*p)->device.object != device->object) continue;
      if (state == ZELKA_DEVICESTATE_Removed) {
        removed = *p;
        *p = removed->next;
      } else {
        (*p)->state = state;
      }
      break;
    }
  }
  int which = state == ZELKA_DEVICESTATE_Added ? 0 : state == ZELKA_DEVICESTATE_Removed ? 1 : 2;
  Relay(e, kind, which, device, user, call, room, participant, state);
  if (removed != nullptr) FreeEntry(e->allocator, removed);
  if (kind == ZELKA_ENDPOINTREMOTE_Microphone && state == ZELKA_DEVICESTATE_Removed)
    ZelkaEndpointDetachMicrophoneSinks(e, device);
  if (kind == ZELKA_ENDPOINTREMOTE_Microphone && state != ZELKA_DEVICESTATE_Added &&
      state != ZELKA_DEVICESTATE_Started && state != ZELKA_DEVICESTATE_Resumed &&
      participant != nullptr)
    ZelkaEndpointPostRemoteAudioLevel(e, participant, device, -100);
}

}  // namespace

bool ZelkaEndpointRemoteDevicesBuild(ZelkaEndpoint* e) {
  for (int32_t k = 0; k < ZELKA_ENDPOINTREMOTE_COUNT; ++k) {
    e->remoteDevices.lists[k] = nullptr;
    ZelkaListenerFamilyConstruct(&e->remoteDevices.families[k], e->allocator);
  }
  return true;
}

void ZelkaEndpointRemoteDevicesUndo(ZelkaEndpoint* e) {
  for (int32_t k = 0; k < ZELKA_ENDPOINTREMOTE_COUNT; ++k) {
    ZelkaListenerFamilyStore<ZelkaEndpointRemoteCallbacks>(&e->remoteDevices.families[k], nullptr);
    ZelkaListenerFamilyDestruct(&e->remoteDevices.families[k]);
    while (Entry* n = e->remoteDevices.lists[k]) {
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
  auto* d = static_cast<ZelkaDevice*>(device->object);
  int32_t type = ZelkaDeviceGetType(d);
  int32_t kind = type == ZELKA_DEVICETYPE_RemoteCamera        ? ZELKA_ENDPOINTREMOTE_Camera
                 : type == ZELKA_DEVICETYPE_RemoteMicrophone  ? ZELKA_ENDPOINTREMOTE_Microphone
                 : type == ZELKA_DEVICETYPE_RemoteWindowShare ? ZELKA_ENDPOINTREMOTE_WindowShare
                                                              : -1;
  JEX_LOG_INFO(Category(), "Remote device %s %s", ZelkaDeviceTypeToString(type),
               ZelkaDeviceStateToString(state));
  if (kind < 0) {
    JEX_LOG_WARNING(Category(), "Not a remote source: %s", ZelkaDeviceTypeToString(type));
    return;
  }
  // The application meets the typed object, as its family's other calls do.
  Change(e, kind, &d->object, user, call, room, participant, state);
}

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
ZELKA_REMOTE_SINK_ENTRY(ZelkaEndpointOnRemoteSpeakerPaused, ZELKA_ENDPOINTREMOTE_Speaker,
                        ZELKA_DEVICESTATE_Paused)
ZELKA_REMOTE_SINK_ENTRY(ZelkaEndpointOnRemoteSpeakerResumed_, ZELKA_ENDPOINTREMOTE_Speaker,
                        ZELKA_DEVICESTATE_Resumed)
#undef ZELKA_REMOTE_SINK_ENTRY

JexSizeT ZelkaEndpointGetRemoteDeviceCount_(ZelkaEndpoint* e, int32_t kind) {
  if (kind < 0 || kind >= ZELKA_ENDPOINTREMOTE_COUNT) return 0;
  Hold hold(&e->lock);
  JexSizeT n = 0;
  for (Entry* p = e->remoteDevices.lists[kind]; p != nullptr; p = p->next) ++n;
  return n;
}

bool ZelkaEndpointFindRemoteDevice_(ZelkaEndpoint* e, int32_t kind, const void* object,
                                    JexSharedVoidPtr* out) {
  if (out != nullptr) JexSharedVoidPtrConstructDefault(out);
  if (kind < 0 || kind >= ZELKA_ENDPOINTREMOTE_COUNT || object == nullptr) return false;
  Hold hold(&e->lock);
  for (Entry* p = e->remoteDevices.lists[kind]; p != nullptr; p = p->next) {
    if (p->device.object != object) continue;
    if (out != nullptr) JexSharedVoidPtrConstructCopy(out, &p->device);
    return true;
  }
  return false;
}

bool ZelkaEndpointRegisterRemoteDeviceListener_(ZelkaEndpoint* e, int32_t kind,
                                                const ZelkaEndpointRemoteCallbacks* callbacks) {
  if (kind < 0 || kind >= ZELKA_ENDPOINTREMOTE_COUNT) return false;
  JexSharedVoidPtr self;
  if (!ZelkaApiObjectPromote_(&e->head, &self)) return false;
  {
    // Stored and replayed under the endpoint lock: no device event of the
    // kind slips between the two.
    Hold hold(&e->lock);
    ZelkaListenerFamilyStore(&e->remoteDevices.families[kind], callbacks);
    if (callbacks != nullptr) {
      for (Entry* n = e->remoteDevices.lists[kind]; n != nullptr; n = n->next) {
        Context c(n);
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
  ZelkaListenerFamilyStore<ZelkaEndpointRemoteCallbacks>(&e->remoteDevices.families[kind], nullptr);
  return true;
}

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
