// The room's local devices: eight lists of strong device handles, the
// senders attached to the room's remote renderer and remote speaker while
// media runs, echo cancellation between the room's microphones and
// speakers, and the application's getters.
#include <atomic>

#include "jex/utils/jexcontainers_gen.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/room/zelkaroom_impl.h"
#include "jex/zelkaclient/devices/zelkavirtualaudiosource.h"
#include "jex/zelkaclient/devices/zelkavirtualvideosource.h"
#include "jex/zelkaclient/core/zelkaapi.h"

namespace {

using Node = JexListNode<JexSharedVoidPtr>;

const char* const kKindNames[ZELKA_ROOMDEVICE_COUNT] = {
    "camera",      "microphone",           "speaker",              "renderer",
    "window share", "virtual video source", "virtual audio source", "monitor"};

std::atomic<ZelkaRoomEchoCancellation> g_echo{nullptr};

bool IsSender(int32_t kind) {
  return kind != ZELKA_ROOMDEVICE_Speaker && kind != ZELKA_ROOMDEVICE_Renderer;
}
bool IsAudio(int32_t kind) {
  return kind == ZELKA_ROOMDEVICE_Microphone || kind == ZELKA_ROOMDEVICE_VirtualAudioSource;
}
bool MediaRunning(ZelkaRoomImpl* room) {
  int32_t state = room->state.load();
  return state == ZELKA_ROOMSTATE_MediaEnabling || state == ZELKA_ROOMSTATE_MediaEnabled;
}
const char* DevicesIdText(ZelkaRoomImpl* room) {
  return room->id.text != nullptr ? room->id.text : "";
}

Node* DevicesBegin(JexList* list) { return JexListBegin<JexSharedVoidPtr>(list); }
Node* DevicesEnd(JexList* list) { return JexListEnd<JexSharedVoidPtr>(list); }

bool Append(JexList* list, const JexSharedVoidPtr* device) {
  auto* node = static_cast<Node*>(JexAllocatorAllocate(list->allocator, sizeof(Node)));
  if (node == nullptr) return false;
  JexSharedVoidPtrConstructCopy(&node->element, device);
  node->link.next = &list->sentinel;
  node->link.prev = list->sentinel.prev;
  list->sentinel.prev->next = &node->link;
  list->sentinel.prev = &node->link;
  return true;
}

// Takes the node out of its list, leaving the node itself to the caller.
void DetachDevice(Node* node) {
  node->link.prev->next = node->link.next;
  node->link.next->prev = node->link.prev;
}
void Free(JexList* list, Node* node) {
  JexSharedVoidPtrDestruct(&node->element);
  JexAllocatorDeallocate(list->allocator, node, sizeof(Node));
}
void Unlink(JexList* list, Node* node) {
  DetachDevice(node);
  Free(list, node);
}

Node* Find(JexList* list, const void* record) {
  for (Node* n = DevicesBegin(list); n != DevicesEnd(list); n = JexListNext(n)) {
    if (JexSharedVoidPtrGet(&n->element) == record) return n;
  }
  return nullptr;
}

bool SinkOperation(ZelkaRoomImpl* room, int32_t kind, const JexSharedVoidPtr* device, bool attach) {
  ZelkaRoomSinkOperation op = ZelkaRoomGetSenderOperation_(kind, attach);
  if (op == nullptr) {
    JEX_LOG_WARNING(ZelkaRoomGetLogCategory(),
                    "No way to %s a %s %s the room's remote %s yet, room id : %s",
                    attach ? "attach" : "detach", kKindNames[kind], attach ? "to" : "from",
                    IsAudio(kind) ? "speaker" : "renderer", DevicesIdText(room));
    return false;
  }
  const JexSharedVoidPtr* sink = IsAudio(kind) ? &room->remoteSpeaker : &room->remoteRenderer;
  if (JexSharedVoidPtrGet(sink) == nullptr) return false;
  return op(device, sink);
}

// Appends strong copies of the list's handles, in order; false when memory
// runs out (what was copied stays).
bool Snapshot(JexList* list, JexVector<JexSharedPtr>* handles) {
  for (Node* n = DevicesBegin(list); n != DevicesEnd(list); n = JexListNext(n)) {
    if (!JexVectorSharedVoidPtrPushBack(handles, &n->element)) return false;
  }
  return true;
}

// Constructs handles with strong copies of a kind's list (under the state
// lock); a copy that runs out of memory is logged and kept as far as it got.
void Take(ZelkaRoomImpl* room, int32_t kind, JexVector<JexSharedPtr>* handles) {
  JexVectorSharedVoidPtrConstructDefault(handles, room->allocator);
  if (!Snapshot(&room->devices[kind], handles)) {
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(),
                  "Out of memory: a walk over the %ss stops short, room id : %s", kKindNames[kind],
                  DevicesIdText(room));
  }
}

// Calls visit(device) for each device of a kind's list as it stood when
// the walk began (under the state lock). The operations a walk calls out
// to may remove devices or end the room from their callbacks, so the walk
// holds strong handles of its own and never stands on a node. With
// listedOnly a device that went meanwhile is skipped (nothing is attached
// to or paired with a device the room no longer lists); without, each is
// visited, so that every one is let go.
template <typename Visit>
void Walk(ZelkaRoomImpl* room, int32_t kind, bool listedOnly, Visit visit) {
  JexList* list = &room->devices[kind];
  JexVector<JexSharedPtr> handles;
  Take(room, kind, &handles);
  for (const JexSharedPtr* p = handles.begin; p != handles.end; ++p) {
    if (listedOnly && Find(list, JexSharedVoidPtrGet(p)) == nullptr) continue;
    visit(p);
  }
  JexVectorSharedVoidPtrDestruct(&handles);
}

// Echo cancellation between every microphone and one speaker, or one
// microphone and every speaker (under the state lock).
void EchoWithEverySpeaker(ZelkaRoomImpl* room, const JexSharedVoidPtr* microphone, bool on) {
  ZelkaRoomEchoCancellation echo = g_echo.load();
  if (echo == nullptr) return;
  Walk(room, ZELKA_ROOMDEVICE_Speaker, on,
       [&](const JexSharedVoidPtr* speaker) { echo(microphone, speaker, on); });
}
void EchoWithEveryMicrophone(ZelkaRoomImpl* room, const JexSharedVoidPtr* speaker, bool on) {
  ZelkaRoomEchoCancellation echo = g_echo.load();
  if (echo == nullptr) return;
  Walk(room, ZELKA_ROOMDEVICE_Microphone, on,
       [&](const JexSharedVoidPtr* microphone) { echo(microphone, speaker, on); });
}

// Every device of the kind goes (under the state lock). The nodes leave the
// room's list before any is detached, so that a detach's callback finds
// none of them there.
void RemoveAll(ZelkaRoomImpl* room, int32_t kind) {
  JexList* list = &room->devices[kind];
  JexList taken;
  taken.sentinel.prev = taken.sentinel.next = &taken.sentinel;
  taken.allocator = list->allocator;
  if (!JexListIsEmpty(list)) {
    taken.sentinel.next = list->sentinel.next;
    taken.sentinel.prev = list->sentinel.prev;
    taken.sentinel.next->prev = taken.sentinel.prev->next = &taken.sentinel;
    list->sentinel.prev = list->sentinel.next = &list->sentinel;
  }
  bool detach = IsSender(kind) && MediaRunning(room);
  while (!JexListIsEmpty(&taken)) {
    Node* n = DevicesBegin(&taken);
    DetachDevice(n);
    if (detach) SinkOperation(room, kind, &n->element, false);
    Free(&taken, n);
  }
}

bool CheckDevice(ZelkaRoomImpl* room, const JexSharedVoidPtr* device, int32_t kind,
                 const char* api) {
  if (room == nullptr) return false;
  if (device == nullptr || JexSharedVoidPtrGet(device) == nullptr) {
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "%s: no %s given, room id : %s", api, kKindNames[kind],
                  DevicesIdText(room));
    return false;
  }
  return true;
}

// The common add; returns whether a sender was attached.
bool Add(const JexSharedVoidPtr* handle, int32_t kind, const JexSharedVoidPtr* device,
         bool replace, bool link, const char* api) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (!CheckDevice(room, device, kind, api)) return false;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Add local %s to room : %p, room id : %s, replace : %d",
               kKindNames[kind], (void*)room, DevicesIdText(room), (int)replace);
  ZelkaRoomStateLock lock(room);
  if (replace) {
    if (kind == ZELKA_ROOMDEVICE_Speaker) {
      Walk(room, kind, false,
           [&](const JexSharedVoidPtr* speaker) { EchoWithEveryMicrophone(room, speaker, false); });
    }
    RemoveAll(room, kind);
  }
  if (!Append(&room->devices[kind], device)) {
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "%s: out of memory, room id : %s", api,
                  DevicesIdText(room));
    return false;
  }
  if (link && kind == ZELKA_ROOMDEVICE_Microphone) EchoWithEverySpeaker(room, device, true);
  if (link && kind == ZELKA_ROOMDEVICE_Speaker) EchoWithEveryMicrophone(room, device, true);
  if (IsSender(kind) && room->state.load() == ZELKA_ROOMSTATE_MediaEnabled) {
    return SinkOperation(room, kind, device, true);
  }
  return false;
}

void Remove(const JexSharedVoidPtr* handle, int32_t kind, const JexSharedVoidPtr* device,
            const char* api) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (!CheckDevice(room, device, kind, api)) return;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Remove local %s from room : %p, room id : %s",
               kKindNames[kind], (void*)room, DevicesIdText(room));
  bool rendererGone = false;
  {
    ZelkaRoomStateLock lock(room);
    JexList* list = &room->devices[kind];
    Node* n = Find(list, JexSharedVoidPtrGet(device));
    if (kind == ZELKA_ROOMDEVICE_Microphone) EchoWithEverySpeaker(room, device, false);
    if (kind == ZELKA_ROOMDEVICE_Speaker) EchoWithEveryMicrophone(room, device, false);
    if (n == nullptr) return;
    if (kind == ZELKA_ROOMDEVICE_Renderer) {
      rendererGone = true;
      // In the lobby the renderer stays: the conference comes back to it.
      if (room->conferenceMode.load() == ZELKA_ROOMCONFERENCEMODE_Lobby) return;
    }
    // Out of the list before the detach: its callback may remove the same
    // device again and finds nothing to free twice.
    DetachDevice(n);
    if (IsSender(kind) && MediaRunning(room)) SinkOperation(room, kind, &n->element, false);
    Free(list, n);
  }
  if (rendererGone) ZelkaRoomShowThrottleReset_(room);
}

bool Get(const JexSharedVoidPtr* handle, int32_t kind, ZelkaRoomOnSelectedLocalDevices callback) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || callback == nullptr) return false;
  JexVector<JexSharedPtr> copies;
  JexVectorSharedVoidPtrConstructDefault(&copies, room->allocator);
  bool ok;
  {
    ZelkaRoomStateLock lock(room);
    ok = Snapshot(&room->devices[kind], &copies);
  }
  if (ok) zelkaapi::CallApp(callback, handle, &copies);
  JexVectorSharedVoidPtrDestruct(&copies);
  return ok;
}

}  // namespace

// ---------------------------------------------------------------------------
// Lists

bool ZelkaRoomDevicesConstruct_(ZelkaRoomImpl* room) {
  for (JexList& list : room->devices) {
    list.sentinel.prev = list.sentinel.next = &list.sentinel;
    list.allocator = room->allocator;
  }
  return true;
}

void ZelkaRoomDevicesDestruct_(ZelkaRoomImpl* room) {
  for (JexList& list : room->devices) {
    while (!JexListIsEmpty(&list)) Unlink(&list, DevicesBegin(&list));
  }
}

JexSizeT ZelkaRoomGetLocalDeviceCount_(const JexSharedVoidPtr* handle, int32_t kind) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || kind < 0 || kind >= ZELKA_ROOMDEVICE_COUNT) return 0;
  ZelkaRoomStateLock lock(room);
  return JexListGetSize(&room->devices[kind]);
}

void ZelkaRoomSetEchoCancellation_(ZelkaRoomEchoCancellation f) { g_echo.store(f); }

// ---------------------------------------------------------------------------
// Devices the endpoint selects

void ZelkaRoomAddRemoveDevice_(const JexSharedVoidPtr* room, const JexSharedVoidPtr* device,
                                bool remove) {
  const char* api = "ZelkaRoomAddRemoveDevice";
  ZelkaDevice* d = ZelkaDeviceOf_(device, api);
  if (d == nullptr || ZelkaRoomGetImpl_(room) == nullptr) return;
  int32_t kind;
  switch (d->type) {
    case ZELKA_DEVICETYPE_LocalCamera: kind = ZELKA_ROOMDEVICE_Camera; break;
    case ZELKA_DEVICETYPE_LocalMicrophone: kind = ZELKA_ROOMDEVICE_Microphone; break;
    case ZELKA_DEVICETYPE_LocalMonitor: kind = ZELKA_ROOMDEVICE_Monitor; break;
    case ZELKA_DEVICETYPE_LocalWindowShare: kind = ZELKA_ROOMDEVICE_WindowShare; break;
    case ZELKA_DEVICETYPE_LocalSpeaker: kind = ZELKA_ROOMDEVICE_Speaker; break;
    case ZELKA_DEVICETYPE_LocalRenderer: kind = ZELKA_ROOMDEVICE_Renderer; break;
    case ZELKA_DEVICETYPE_VirtualVideoSource: kind = ZELKA_ROOMDEVICE_VirtualVideoSource; break;
    case ZELKA_DEVICETYPE_VirtualAudioSource: kind = ZELKA_ROOMDEVICE_VirtualAudioSource; break;
    default:
      JEX_LOG_WARNING(ZelkaRoomGetLogCategory(), "%s: a %s is no local device of a room", api,
                      ZelkaDeviceTypeToString(d->type));
      return;
  }
  // The lists hold the typed objects, as the application's operations do, so
  // that a device the endpoint wraps anew for its removal is found again.
  if (remove) {
    ZelkaRoomLinkRemoteDevices_(room, &d->object, kind, false);
    Remove(room, kind, &d->object, api);
    return;
  }
  // Selected again (a room hearing of it twice) it stays listed once.
  {
    ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(room);
    ZelkaRoomStateLock lock(impl);
    if (Find(&impl->devices[kind], JexSharedVoidPtrGet(&d->object)) != nullptr) return;
  }
  Add(room, kind, &d->object, false, true, api);
  ZelkaRoomLinkRemoteDevices_(room, &d->object, kind, true);
}

// ---------------------------------------------------------------------------
// Attaching while media runs

namespace {

const int32_t kSenderOrder[] = {ZELKA_ROOMDEVICE_Camera,      ZELKA_ROOMDEVICE_Monitor,
                                ZELKA_ROOMDEVICE_WindowShare, ZELKA_ROOMDEVICE_VirtualVideoSource,
                                ZELKA_ROOMDEVICE_Microphone,  ZELKA_ROOMDEVICE_VirtualAudioSource};

// The senders of a kind attached to or detached from the room's sinks
// (under the state lock).
void Senders(ZelkaRoomImpl* room, int32_t kind, bool attach) {
  Walk(room, kind, attach,
       [&](const JexSharedVoidPtr* device) { SinkOperation(room, kind, device, attach); });
}

}  // namespace

// The room is held for these walks (one already going is walked as it is):
// a callback that lets go of the last handle ends it on the worker, after
// the walk and its lock.
void ZelkaRoomAttachLocalDevices_(ZelkaRoomImpl* room) {
  ZelkaRoomPromoted held(&room->self);
  ZelkaRoomStateLock lock(room);
  for (int32_t kind : kSenderOrder) Senders(room, kind, true);
}

void ZelkaRoomDetachLocalDevices_(ZelkaRoomImpl* room) {
  ZelkaRoomPromoted held(&room->self);
  ZelkaRoomStateLock lock(room);
  ZelkaRoomSenders senders;
  ZelkaRoomTakeSenders_(room, &senders);
  ZelkaRoomDetachSenders_(room, &senders);
}

void ZelkaRoomTakeSenders_(ZelkaRoomImpl* room, ZelkaRoomSenders* out) {
  ZelkaRoomStateLock lock(room);
  for (int32_t kind : kSenderOrder) Take(room, kind, &out->handles[kind]);
}

// Every device taken is detached, listed or not, so that each is let go.
void ZelkaRoomDetachSenders_(ZelkaRoomImpl* room, ZelkaRoomSenders* senders) {
  ZelkaRoomPromoted held(&room->self);
  for (int32_t kind : kSenderOrder) {
    JexVector<JexSharedPtr>* handles = &senders->handles[kind];
    for (const JexSharedPtr* p = handles->begin; p != handles->end; ++p) {
      SinkOperation(room, kind, p, false);
    }
    JexVectorSharedVoidPtrDestruct(handles);
  }
}

// ---------------------------------------------------------------------------
// The application's operations

void ZelkaRoomAddLocalCamera(const JexSharedVoidPtr* room, const JexSharedVoidPtr* camera,
                             bool replace) {
  Add(room, ZELKA_ROOMDEVICE_Camera, camera, replace, false, "ZelkaRoomAddLocalCamera");
}
bool ZelkaRoomAddLocalMicrophone(const JexSharedVoidPtr* room, const JexSharedVoidPtr* microphone,
                                 bool replace, bool linkSpeakers) {
  return Add(room, ZELKA_ROOMDEVICE_Microphone, microphone, replace, linkSpeakers,
             "ZelkaRoomAddLocalMicrophone");
}
void ZelkaRoomAddLocalMonitor(const JexSharedVoidPtr* room, const JexSharedVoidPtr* monitor,
                              bool replace) {
  Add(room, ZELKA_ROOMDEVICE_Monitor, monitor, replace, false, "ZelkaRoomAddLocalMonitor");
}
// Receivers take the participants' remote devices (outside the state
// lock): those of a replaced receiver go first.
void ZelkaRoomAddLocalRenderer(const JexSharedVoidPtr* room, const JexSharedVoidPtr* renderer,
                               bool replace) {
  if (replace) ZelkaRoomUnlinkRemoteDevicesFromAll_(room, ZELKA_ROOMDEVICE_Renderer);
  Add(room, ZELKA_ROOMDEVICE_Renderer, renderer, replace, false, "ZelkaRoomAddLocalRenderer");
  ZelkaRoomLinkRemoteDevices_(room, renderer, ZELKA_ROOMDEVICE_Renderer, true);
}
void ZelkaRoomAddLocalSpeaker(const JexSharedVoidPtr* room, const JexSharedVoidPtr* speaker,
                              bool replace, bool linkMicrophones) {
  if (replace) ZelkaRoomUnlinkRemoteDevicesFromAll_(room, ZELKA_ROOMDEVICE_Speaker);
  Add(room, ZELKA_ROOMDEVICE_Speaker, speaker, replace, linkMicrophones,
      "ZelkaRoomAddLocalSpeaker");
  ZelkaRoomLinkRemoteDevices_(room, speaker, ZELKA_ROOMDEVICE_Speaker, true);
}
void ZelkaRoomAddLocalWindowShare(const JexSharedVoidPtr* room,
                                  const JexSharedVoidPtr* windowShare, bool replace) {
  Add(room, ZELKA_ROOMDEVICE_WindowShare, windowShare, replace, false,
      "ZelkaRoomAddLocalWindowShare");
}
void ZelkaRoomAddVirtualAudioSource(const JexSharedVoidPtr* room, const JexSharedVoidPtr* source,
                                    bool replace) {
  Add(room, ZELKA_ROOMDEVICE_VirtualAudioSource, source, replace, false,
      "ZelkaRoomAddVirtualAudioSource");
}
void ZelkaRoomAddVirtualVideoSource(const JexSharedVoidPtr* room, const JexSharedVoidPtr* source,
                                    bool replace) {
  Add(room, ZELKA_ROOMDEVICE_VirtualVideoSource, source, replace, false,
      "ZelkaRoomAddVirtualVideoSource");
}

void ZelkaRoomRemoveLocalCamera(const JexSharedVoidPtr* room, const JexSharedVoidPtr* camera) {
  Remove(room, ZELKA_ROOMDEVICE_Camera, camera, "ZelkaRoomRemoveLocalCamera");
}
void ZelkaRoomRemoveLocalMicrophone(const JexSharedVoidPtr* room,
                                    const JexSharedVoidPtr* microphone) {
  Remove(room, ZELKA_ROOMDEVICE_Microphone, microphone, "ZelkaRoomRemoveLocalMicrophone");
}
void ZelkaRoomRemoveLocalMonitor(const JexSharedVoidPtr* room, const JexSharedVoidPtr* monitor) {
  Remove(room, ZELKA_ROOMDEVICE_Monitor, monitor, "ZelkaRoomRemoveLocalMonitor");
}
void ZelkaRoomRemoveLocalRenderer(const JexSharedVoidPtr* room, const JexSharedVoidPtr* renderer) {
  ZelkaRoomLinkRemoteDevices_(room, renderer, ZELKA_ROOMDEVICE_Renderer, false);
  Remove(room, ZELKA_ROOMDEVICE_Renderer, renderer, "ZelkaRoomRemoveLocalRenderer");
}
void ZelkaRoomRemoveLocalSpeaker(const JexSharedVoidPtr* room, const JexSharedVoidPtr* speaker) {
  ZelkaRoomLinkRemoteDevices_(room, speaker, ZELKA_ROOMDEVICE_Speaker, false);
  Remove(room, ZELKA_ROOMDEVICE_Speaker, speaker, "ZelkaRoomRemoveLocalSpeaker");
}
void ZelkaRoomRemoveLocalWindowShare(const JexSharedVoidPtr* room,
                                     const JexSharedVoidPtr* windowShare) {
  Remove(room, ZELKA_ROOMDEVICE_WindowShare, windowShare, "ZelkaRoomRemoveLocalWindowShare");
}
void ZelkaRoomRemoveVirtualAudioSource(const JexSharedVoidPtr* room,
                                       const JexSharedVoidPtr* source) {
  Remove(room, ZELKA_ROOMDEVICE_VirtualAudioSource, source, "ZelkaRoomRemoveVirtualAudioSource");
}
void ZelkaRoomRemoveVirtualVideoSource(const JexSharedVoidPtr* room,
                                       const JexSharedVoidPtr* source) {
  Remove(room, ZELKA_ROOMDEVICE_VirtualVideoSource, source, "ZelkaRoomRemoveVirtualVideoSource");
}

bool ZelkaRoomGetSelectedLocalCameras(const JexSharedVoidPtr* room,
                                      ZelkaRoomOnSelectedLocalDevices callback) {
  return Get(room, ZELKA_ROOMDEVICE_Camera, callback);
}
bool ZelkaRoomGetSelectedLocalMicrophones(const JexSharedVoidPtr* room,
                                          ZelkaRoomOnSelectedLocalDevices callback) {
  return Get(room, ZELKA_ROOMDEVICE_Microphone, callback);
}
bool ZelkaRoomGetSelectedLocalMonitors(const JexSharedVoidPtr* room,
                                       ZelkaRoomOnSelectedLocalDevices callback) {
  return Get(room, ZELKA_ROOMDEVICE_Monitor, callback);
}
bool ZelkaRoomGetSelectedLocalRenderers(const JexSharedVoidPtr* room,
                                        ZelkaRoomOnSelectedLocalDevices callback) {
  return Get(room, ZELKA_ROOMDEVICE_Renderer, callback);
}
bool ZelkaRoomGetSelectedLocalSpeakers(const JexSharedVoidPtr* room,
                                       ZelkaRoomOnSelectedLocalDevices callback) {
  return Get(room, ZELKA_ROOMDEVICE_Speaker, callback);
}
bool ZelkaRoomGetSelectedLocalWindowShares(const JexSharedVoidPtr* room,
                                           ZelkaRoomOnSelectedLocalDevices callback) {
  return Get(room, ZELKA_ROOMDEVICE_WindowShare, callback);
}

void ZelkaRoomAttachLocalCameras_(ZelkaRoomImpl* room, bool attach) {
  if (room == nullptr) return;
  ZelkaRoomPromoted held(&room->self);
  ZelkaRoomStateLock lock(room);
  if (MediaRunning(room)) Senders(room, ZELKA_ROOMDEVICE_Camera, attach);
}
