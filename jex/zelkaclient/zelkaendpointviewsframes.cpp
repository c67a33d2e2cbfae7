// Raw video frames: a device's frames handed to the application instead of
// drawn. Each device has a hidden virtual local renderer named by the
// device's id; its frames go to the application's callback stored in the
// renderer's properties.
//
// The renderer holds the endpoint weakly ("customLayoutEndpoint"), promoted
// per frame: the endpoint's renderer list holds the renderer, so a strong
// reference would keep both alive after the application lets go.
//
// Raw audio frames: a hidden virtual speaker per microphone id hears the
// microphone and hands its frames to the application's callback.
#include <string.h>

#include <atomic>
#include <new>

#include "jex/zelkaclient/zelkadevice.h"
#include "jex/zelkaclient/zelkaendpoint.h"
#include "jex/zelkaclient/zelkaendpointdevices_impl.h"
#include "jex/zelkaclient/zelkaendpointviews.h"
#include "jex/zelkaclient/zelkalocalrenderer.h"
#include "jex/zelkaclient/zelkalocalspeaker.h"

using namespace zelkadevices;

namespace {

// Gives a borrowed pointer that lives only as long as the handle's reference, and null for an
// empty handle. Callers that walk the renderer lists use the result unchecked, so those lists must
// not hold empty handles.
ZelkaLocalRenderer* RendererOf(const JexSharedVoidPtr* handle) {
  return IsEmpty(handle) ? nullptr : static_cast<ZelkaLocalRenderer*>(handle->object);
}

// The endpoint of a raw-frames renderer (a new reference); false when it
// is gone or was never stored.
bool EndpointOf(ZelkaLocalRenderer* r, JexSharedVoidPtr* endpoint) {
  // Made empty before anything can fail, so OnFrame can destruct the handle whatever the answer.
  JexSharedVoidPtrConstructDefault(endpoint);
  JexPropertyValue value;
  if (!ZelkaLocalRendererGetProperty(r, "customLayoutEndpoint", &value)) return false;
  // The type is checked before the union is read, since weakPtrValue is meaningful only for a weak
  // pointer value. Promotion can succeed and still give a null pointer once the endpoint has gone,
  // hence the last test.
  bool ok = value.type == JEX_PROPERTYTYPE_WeakVoidPtr &&
            JexSharedVoidPtrConstructFromWeakPtr(endpoint, &value.payload.weakPtrValue) !=
                nullptr &&
            !JexSharedPtrIsNull(endpoint);
  JexPropertyValueDestruct(&value);
  return ok;
}

// Returns the application's callback as an untyped pointer. Null covers three cases alike: the
// property is missing, it holds no void pointer, or StoreCallback put null there to silence the
// renderer.
void* CallbackOf(ZelkaLocalRenderer* r) {
  JexPropertyValue value;
  if (!ZelkaLocalRendererGetProperty(r, "customLayoutOnFrameCallback", &value)) return nullptr;
  void* const* callback = JexPropertyValueGetVoidPtr(&value);
  void* result = callback != nullptr ? *callback : nullptr;
  JexPropertyValueDestruct(&value);
  return result;
}

// Entry point for each frame a raw-frames renderer receives. It promotes the endpoint, reads the
// callback and calls it with the signature that fits the device's type. The promoted reference is
// held across the callback, so the endpoint cannot go away while the application is using it.
void OnFrame(const JexSharedVoidPtr* renderer, const JexSharedVoidPtr* participant,
             const JexSharedVoidPtr* device, void*, uint64_t, const JexSharedVoidPtr* frame) {
  ZelkaLocalRenderer* r = RendererOf(renderer);
  if (r == nullptr) return;
  JexSharedVoidPtr endpoint;
  if (!EndpointOf(r, &endpoint)) {
    JexSharedVoidPtrDestruct(&endpoint);
    return;  // the endpoint is going: nobody to tell
  }
  void* callback = CallbackOf(r);
  // The wrapper is needed for its type; the application gets d->object, the camera, monitor or
  // window share handle inside it.
  const auto* d = static_cast<const ZelkaDevice*>(IsEmpty(device) ? nullptr : device->object);
  if (callback != nullptr && d != nullptr) {
    // The stored pointer has lost its function type, so the device type selects it again: local
    // sources take three arguments, remote ones also take the participant. This holds because each
    // register function pairs a wrap function with the matching callback type.
    switch (d->type) {
      case ZELKA_DEVICETYPE_LocalCamera:
      case ZELKA_DEVICETYPE_LocalMonitor:
      case ZELKA_DEVICETYPE_LocalWindowShare: {
        ZelkaEndpointOnLocalVideoFrame f;
        // Copying the bytes avoids a cast between object and function pointers, which C++ supports
        // only conditionally. CallbackPointer does the reverse when the listener is registered.
        memcpy(&f, &callback, sizeof(f));
        f(&endpoint, &d->object, frame);
        break;
      }
      case ZELKA_DEVICETYPE_RemoteCamera:
      case ZELKA_DEVICETYPE_RemoteWindowShare: {
        ZelkaEndpointOnRemoteVideoFrame f;
        memcpy(&f, &callback, sizeof(f));
        f(&endpoint, &d->object, participant, frame);
        break;
      }
      default:
        break;
    }
  }
  // The last reference may be this one: the endpoint's destruct then runs
  // here, which takes no lock a frame delivery holds.
  JexSharedVoidPtrDestruct(&endpoint);
}

// Hooks other than onFrame stay zero. The table is static because its address is given to every
// raw-frames renderer made below.
const ZelkaLocalRendererVirtualHooks kRawHooks = [] {
  ZelkaLocalRendererVirtualHooks hooks = {};
  hooks.onFrame = &OnFrame;
  return hooks;
}();

// The device must not be empty, as its object is passed on unchecked. The id is the key under
// which a device's renderer is found, so registering and unregistering must wrap the same kind of
// object to meet at the same renderer.
const char* DeviceId(const JexSharedVoidPtr* device) {
  return ZelkaApiTextResult_(ZelkaDeviceGetId(static_cast<const ZelkaDevice*>(device->object)));
}

// The raw-frames renderer of an id (a new reference); false when none.
bool FindRaw(ZelkaEndpoint* e, const char* id, JexSharedVoidPtr* out) {
  // Left empty when nothing matches, so the caller still has a handle to destruct before it
  // constructs a new renderer in its place.
  JexSharedVoidPtrConstructDefault(out);
  Hold hold(&e->energy.rendererLock);
  // Both lists are searched because a renderer may be among the selected ones; looking in one
  // alone could lead to a second renderer for the same id.
  for (JexVector<JexSharedPtr>* list : {&e->energy.selectedRenderers, &e->energy.renderers}) {
    for (JexSharedPtr* p = list->begin; p != list->end; ++p) {
      ZelkaLocalRenderer* r = RendererOf(p);
      // The isVirtual test keeps an ordinary renderer that happens to carry the same id from being
      // taken over for raw frames.
      if (r->isVirtual && JexStringEqualCStr(&r->id, id)) {
        Set(out, p);
        return true;
      }
    }
  }
  return false;
}

// A null callback is a valid argument: the property then exists but CallbackOf returns null, and
// OnFrame drops the frames. Failed registration and removal both use this to stop delivery.
bool StoreCallback(ZelkaLocalRenderer* r, void* callback) {
  JexPropertyValue value;
  if (JexPropertyValueConstructVoidPtr(&value, callback, true) == nullptr) return false;
  const bool ok = ZelkaLocalRendererSetProperty(r, "customLayoutOnFrameCallback", &value);
  JexPropertyValueDestruct(&value);
  return ok;
}

// Stores the endpoint's own weak reference, which EndpointOf promotes for each frame. Without this
// property OnFrame finds no endpoint and returns before it looks at the callback.
bool StoreEndpoint(ZelkaEndpoint* e, ZelkaLocalRenderer* r) {
  JexPropertyValue value;
  if (JexPropertyValueConstructWeakVoidPtr(&value, &e->head.weakSelf, true) == nullptr)
    return false;
  const bool ok = ZelkaLocalRendererSetProperty(r, "customLayoutEndpoint", &value);
  JexPropertyValueDestruct(&value);
  return ok;
}

// The wrap functions for the different video sources share this signature, so Register and
// Unregister can serve all of them.
typedef JexSharedVoidPtr* (*Wrap)(JexSharedVoidPtr*, const JexSharedVoidPtr*, JexAllocator*);

// Common path of the video register functions: rejects an empty object or null callback, wraps the
// object as a device and hands it to ZelkaEndpointRawFramesAddDevice. The api argument is the
// public function's name, so the log shows which call was made.
bool Register(ZelkaEndpoint* e, const char* api, Wrap wrap, const JexSharedVoidPtr* object,
              void* callback, int32_t width, int32_t height, uint64_t frameInterval) {
  if (IsEmpty(object) || callback == nullptr) {
    JEX_LOG_WARNING(Category(), "%s: no device or no callback", api);
    return false;
  }
  JexSharedVoidPtr device;
  if (wrap(&device, object, e->allocator) == nullptr) return false;
  JEX_LOG_INFO(Category(), "%s %s", api, DeviceId(&device));
  const bool ok =
      ZelkaEndpointRawFramesAddDevice(e, &device, callback, width, height, frameInterval);
  // This drops the temporary wrapper reference only; it must come after the call above, which uses
  // the device and its id throughout.
  JexSharedVoidPtrDestruct(&device);
  return ok;
}

// The device is wrapped just to obtain its id, since removal goes by id. The answer is false for
// an empty object, a failed wrap, or an id without a listed renderer.
bool Unregister(ZelkaEndpoint* e, const char* api, Wrap wrap, const JexSharedVoidPtr* object) {
  if (IsEmpty(object)) return false;
  JexSharedVoidPtr device;
  if (wrap(&device, object, e->allocator) == nullptr) return false;
  JEX_LOG_INFO(Category(), "%s %s", api, DeviceId(&device));
  const bool ok = ZelkaEndpointRemoveRawFramesRenderer(e, DeviceId(&device));
  JexSharedVoidPtrDestruct(&device);
  return ok;
}

}  // namespace

// Finds or makes the renderer for the device's id, stores the callback, attaches the device, sets
// its position, and lists the renderer last. Registering the same device twice therefore swaps the
// callback and size on one renderer instead of adding a second. The renderer is added to the list
// only when all earlier steps have succeeded.
bool ZelkaEndpointRawFramesAddDevice(ZelkaEndpoint* e, const JexSharedVoidPtr* device,
                                     void* callback, int32_t width, int32_t height,
                                     uint64_t frameInterval) {
  if (IsEmpty(device)) return false;
  const char* id = DeviceId(device);
  JexSharedVoidPtr renderer;
  if (FindRaw(e, id, &renderer)) {
    // A reused renderer is emptied first, so the attach below starts from the same state as with a
    // new one.
    ZelkaEndpointDetachCustomLayoutDevice(e, &renderer, nullptr);
  } else {
    JexSharedVoidPtrDestruct(&renderer);
    if (ZelkaLocalRendererConstructVirtual(&renderer, id, id, &kRawHooks, nullptr, "",
                                           e->allocator) == nullptr) {
      JEX_LOG_WARNING(Category(), "Fail to construct raw frames renderer for device %s.", id);
      return false;
    }
    ZelkaLocalRendererResume(RendererOf(&renderer));
    // Must precede the attach, because a frame that arrives while the endpoint property is missing
    // is dropped by OnFrame.
    if (!StoreEndpoint(e, RendererOf(&renderer))) {
      JEX_LOG_DEBUG(Category(), "Fail to add endpoint property to the renderer with id: %s.", id);
      JexSharedVoidPtrDestruct(&renderer);
      return false;
    }
  }
  ZelkaLocalRenderer* r = RendererOf(&renderer);
  bool ok = false;
  // The callback first: the first frame may arrive as the device is added.
  if (!StoreCallback(r, callback)) {
    JEX_LOG_DEBUG(Category(), "Fail to add onFrame callback property to the renderer with id: %s.",
                  id);
  } else if (!ZelkaEndpointAttachDeviceToRenderer(e, &renderer, device, true)) {
    JEX_LOG_DEBUG(Category(), "Fail to add device to the renderer with id: %s.", id);
  } else if (!ZelkaDeviceSetPositionInLocalRenderer(
                 static_cast<const ZelkaDevice*>(device->object), &renderer, 0, 0,
                 width > 0 ? (uint32_t)width : 0, height > 0 ? (uint32_t)height : 0,
                 (JexTime)frameInterval)) {
    JEX_LOG_DEBUG(Category(), "Fail to set device position in the renderer with id: %s.", id);
    // The device was attached by the step before, so this failure has to undo that; the two
    // earlier branches have nothing attached to take off.
    ZelkaEndpointDetachCustomLayoutDevice(e, &renderer, nullptr);
  } else {
    ok = true;
  }
  if (ok) {
    // The renderer lock is not held during the attach and position calls above; it is taken here
    // just for the list and the type.
    Hold hold(&e->energy.rendererLock);
    // A reused renderer is usually listed already, so it is looked up by object first: a second
    // registration of one camera leaves one entry, not two. That matters because removal erases a
    // single entry per call.
    if (Find(&e->energy.renderers, renderer.object) == e->energy.renderers.end)
      ok = Append(&e->energy.renderers, &renderer);
    // A listener under another model delivers frames and leaves the type
    // alone: that model's renderers could otherwise no longer be hidden.
    if (ok && (e->rendererType == ZELKA_ENDPOINTRENDERERTYPE_None ||
               e->rendererType == ZELKA_ENDPOINTRENDERERTYPE_RawFrames))
      e->rendererType = ZELKA_ENDPOINTRENDERERTYPE_RawFrames;
  }
  // Also reached when Append fails. A reused renderer may still be listed at this point, so
  // clearing the callback means a failed repeat registration ends the earlier listener's delivery
  // too.
  if (!ok) StoreCallback(r, nullptr);
  JexSharedVoidPtrDestruct(&renderer);
  return ok;
}

// Takes the renderer out of the list under the lock, then dismantles it outside. With two
// raw-frames renderers listed, removing the first leaves the type at RawFrames and removing the
// second returns it to None; a type set by another model is left as it is.
bool ZelkaEndpointRemoveRawFramesRenderer(ZelkaEndpoint* e, const char* id) {
  if (id == nullptr) return false;
  JexSharedVoidPtr renderer;
  JexSharedVoidPtrConstructDefault(&renderer);
  {
    Hold hold(&e->energy.rendererLock);
    JexVector<JexSharedPtr>* list = &e->energy.renderers;
    for (JexSharedPtr* p = list->begin; p != list->end; ++p) {
      ZelkaLocalRenderer* r = RendererOf(p);
      if (r->isVirtual && JexStringEqualCStr(&r->id, id)) {
        JexSharedPtrSwap(&renderer, p);  // released outside the lock
        // After the swap this slot holds the empty handle, so erasing it releases no renderer. The
        // loop must stop here because the erase changes the list being walked.
        JexVectorSharedVoidPtrErase(list, p);
        break;
      }
    }
    // Nothing matched, so the handle is still empty and needs no release.
    if (IsEmpty(&renderer)) return false;
    if (list->begin == list->end && e->rendererType == ZELKA_ENDPOINTRENDERERTYPE_RawFrames)
      e->rendererType = ZELKA_ENDPOINTRENDERERTYPE_None;
  }
  ZelkaLocalRenderer* r = RendererOf(&renderer);
  // The callback goes first, so frames that arrive while the device is being detached find null
  // and are dropped.
  StoreCallback(r, nullptr);
  ZelkaEndpointDetachCustomLayoutDevice(e, &renderer, nullptr);
  // The properties are removed after the detach, when the device no longer feeds this renderer.
  ZelkaLocalRendererRemoveProperty(r, "customLayoutEndpoint");
  ZelkaLocalRendererRemoveProperty(r, "customLayoutOnFrameCallback");
  ZelkaLocalRendererDisable(r);
  JexSharedVoidPtrDestruct(&renderer);
  return true;
}

namespace {

// Lets callbacks of different function types travel through one void pointer. Register relies on a
// null callback coming out as a null pointer, which is how it recognises a missing one.
template <typename Callback>
void* CallbackPointer(Callback callback) {
  void* pointer = nullptr;
  memcpy(&pointer, &callback, sizeof(pointer));
  return pointer;
}

}  // namespace

// The wrap function and the callback type must agree: OnFrame sees a local camera device and calls
// with the local signature. Pairing this wrap with a remote callback would compile, since the
// pointer is untyped, and then call it with the wrong arguments.
bool ZelkaEndpointRegisterLocalCameraFrameListener(ZelkaEndpoint* e, const JexSharedVoidPtr* camera,
                                                   ZelkaEndpointOnLocalVideoFrame callback,
                                                   int32_t width, int32_t height,
                                                   uint64_t frameInterval) {
  return Register(e, __func__, &ZelkaDeviceConstructFromLocalCamera, camera,
                  CallbackPointer(callback), width, height, frameInterval);
}

bool ZelkaEndpointUnregisterLocalCameraFrameListener(ZelkaEndpoint* e,
                                                     const JexSharedVoidPtr* camera) {
  return Unregister(e, __func__, &ZelkaDeviceConstructFromLocalCamera, camera);
}

bool ZelkaEndpointRegisterLocalMonitorFrameListener(ZelkaEndpoint* e,
                                                    const JexSharedVoidPtr* monitor,
                                                    ZelkaEndpointOnLocalVideoFrame callback,
                                                    int32_t width, int32_t height,
                                                    uint64_t frameInterval) {
  return Register(e, __func__, &ZelkaDeviceConstructFromLocalMonitor, monitor,
                  CallbackPointer(callback), width, height, frameInterval);
}

// Uses the same wrap as the monitor's register function, so both arrive at the same device id and
// thus the same renderer.
bool ZelkaEndpointUnregisterLocalMonitorFrameListener(ZelkaEndpoint* e,
                                                      const JexSharedVoidPtr* monitor) {
  return Unregister(e, __func__, &ZelkaDeviceConstructFromLocalMonitor, monitor);
}

bool ZelkaEndpointRegisterLocalWindowShareFrameListener(ZelkaEndpoint* e,
                                                        const JexSharedVoidPtr* windowShare,
                                                        ZelkaEndpointOnLocalVideoFrame callback,
                                                        int32_t width, int32_t height,
                                                        uint64_t frameInterval) {
  return Register(e, __func__, &ZelkaDeviceConstructFromLocalWindowShare, windowShare,
                  CallbackPointer(callback), width, height, frameInterval);
}

bool ZelkaEndpointUnregisterLocalWindowShareFrameListener(ZelkaEndpoint* e,
                                                          const JexSharedVoidPtr* windowShare) {
  return Unregister(e, __func__, &ZelkaDeviceConstructFromLocalWindowShare, windowShare);
}

// Remote sources use the callback type with a participant, which OnFrame passes on between the
// camera and the frame.
bool ZelkaEndpointRegisterRemoteCameraFrameListener(ZelkaEndpoint* e,
                                                    const JexSharedVoidPtr* camera,
                                                    ZelkaEndpointOnRemoteVideoFrame callback,
                                                    int32_t width, int32_t height,
                                                    uint64_t frameInterval) {
  return Register(e, __func__, &ZelkaDeviceConstructFromRemoteCamera, camera,
                  CallbackPointer(callback), width, height, frameInterval);
}

bool ZelkaEndpointUnregisterRemoteCameraFrameListener(ZelkaEndpoint* e,
                                                      const JexSharedVoidPtr* camera) {
  return Unregister(e, __func__, &ZelkaDeviceConstructFromRemoteCamera, camera);
}

bool ZelkaEndpointRegisterRemoteWindowShareFrameListener(ZelkaEndpoint* e,
                                                         const JexSharedVoidPtr* windowShare,
                                                         ZelkaEndpointOnRemoteVideoFrame callback,
                                                         int32_t width, int32_t height,
                                                         uint64_t frameInterval) {
  return Register(e, __func__, &ZelkaDeviceConstructFromRemoteWindowShare, windowShare,
                  CallbackPointer(callback), width, height, frameInterval);
}

bool ZelkaEndpointUnregisterRemoteWindowShareFrameListener(ZelkaEndpoint* e,
                                                           const JexSharedVoidPtr* windowShare) {
  return Unregister(e, __func__, &ZelkaDeviceConstructFromRemoteWindowShare, windowShare);
}

// ---------------------------------------------------------------------------
// Raw audio frames: a hidden speaker per microphone.

namespace {

// Property holding a strong reference to the microphone device the speaker hears. DetachSink needs
// it to know which device to remove the speaker from.
const char kSinkDevice[] = "customLayoutDevice";
// Property that owns the RawAudioTargets record; the speaker's userData points at the same record
// without owning it.
const char kSinkTargets[] = "customLayoutTargets";

// Null for an empty handle. RegisterAudio depends on this after a failed MakeSink: the speaker is
// null, TargetsOf gives null, and the registration ends as false without touching either.
ZelkaLocalSpeaker* SinkOf(const JexSharedVoidPtr* handle) {
  return IsEmpty(handle) ? nullptr : static_cast<ZelkaLocalSpeaker*>(handle->object);
}

// What a hidden speaker hands its frames to, read on the audio thread
// without a lock (the speaker's own lock is taken before a stream's, which
// the audio thread holds while it delivers). The endpoint is held weakly
// (its list holds the speaker) and never changes; the callback is swapped
// by registrations. The record is the speaker's "customLayoutTargets"
// property and lives as long as the speaker, so as long as any of its
// streams delivers.
struct RawAudioTargets {
  JexWeakVoidPtr endpoint;
  // Null means nobody is listening, and OnRawAudioFrame then returns at once.
  std::atomic<void*> callback{nullptr};
};

// Serves as the shared pointer's deleter and as the cleanup in MakeTargets. The weak reference is
// a plain struct that needs its own destruct call, and since the record was built by placement
// new, its destructor is run by hand before the memory goes back.
void FreeTargets(void* object, JexAllocator* allocator) {
  auto* t = static_cast<RawAudioTargets*>(object);
  JexWeakVoidPtrDestruct(&t->endpoint);
  t->~RawAudioTargets();
  JexAllocatorDeallocate(allocator, t, sizeof *t);
}

// A new record for the endpoint (handle empty when it cannot be made).
RawAudioTargets* MakeTargets(ZelkaEndpoint* e, JexSharedVoidPtr* handle) {
  JexSharedVoidPtrConstructDefault(handle);
  void* storage = JexAllocatorAllocate(e->allocator, sizeof(RawAudioTargets));
  if (storage == nullptr) return nullptr;
  auto* t = new (storage) RawAudioTargets();
  JexWeakVoidPtrConstructCopy(&t->endpoint, &e->head.weakSelf);
  if (JexSharedVoidPtrConstruct(handle, t, e->allocator, &FreeTargets) == nullptr) {
    // No handle owns the record yet, so it must be freed here, and the handle is then put back to
    // empty for the caller.
    FreeTargets(t, e->allocator);
    JexSharedVoidPtrConstructDefault(handle);
    return nullptr;
  }
  return t;
}

// Reads the record through userData, so it needs no property lookup. The pointer is borrowed and
// stays valid while the caller keeps the speaker alive.
RawAudioTargets* TargetsOf(ZelkaLocalSpeaker* s) {
  return s != nullptr ? static_cast<RawAudioTargets*>(s->callbacks.userData) : nullptr;
}

// Audio delivery on the source's thread.
void OnRawAudioFrame(const JexSharedVoidPtr*, const JexSharedVoidPtr* participant,
                     const JexSharedVoidPtr* device, void*, const JexSharedVoidPtr* frame,
                     void* userData) {
  auto* t = static_cast<RawAudioTargets*>(userData);
  const auto* d = static_cast<const ZelkaDevice*>(IsEmpty(device) ? nullptr : device->object);
  // Pairs with the release stores made when listeners are registered and removed. It is loaded
  // once and kept in a local, so a change during the call cannot turn a checked pointer into null.
  void* callback = t != nullptr ? t->callback.load(std::memory_order_acquire) : nullptr;
  if (d == nullptr || callback == nullptr) return;
  JexSharedVoidPtr endpoint;
  if (JexSharedVoidPtrConstructFromWeakPtr(&endpoint, &t->endpoint) != nullptr &&
      !JexSharedPtrIsNull(&endpoint)) {
    // As with video, the device type picks the signature, and the remote form adds the
    // participant. Devices of other types deliver nothing.
    if (d->type == ZELKA_DEVICETYPE_LocalMicrophone) {
      ZelkaEndpointOnLocalAudioFrame f;
      memcpy(&f, &callback, sizeof(f));
      f(&endpoint, &d->object, frame);
    } else if (d->type == ZELKA_DEVICETYPE_RemoteMicrophone) {
      ZelkaEndpointOnRemoteAudioFrame f;
      memcpy(&f, &callback, sizeof(f));
      f(&endpoint, &d->object, participant, frame);
    }
  }
  // The last reference may be this one: the endpoint's destruct then runs
  // here, which takes no lock a frame delivery holds.
  JexSharedVoidPtrDestruct(&endpoint);
}

// The device the sink hears (a new reference), or false.
bool SinkDevice(ZelkaLocalSpeaker* s, JexSharedVoidPtr* device) {
  // Empty on each failing path, so callers may destruct the handle without looking at the answer.
  JexSharedVoidPtrConstructDefault(device);
  JexPropertyValue value;
  if (!ZelkaLocalSpeakerGetProperty(s, kSinkDevice, &value)) return false;
  const JexSharedVoidPtr* stored = JexPropertyValueGetSharedVoidPtr(&value);
  // The copy is taken before the property value is destructed below, so the device returned has a
  // reference of its own.
  const bool ok = stored != nullptr && !JexSharedPtrIsNull(stored) &&
                  JexSharedVoidPtrConstructCopy(device, stored) != nullptr;
  JexPropertyValueDestruct(&value);
  return ok;
}

// The sink stops hearing its device and forgets it.
void DetachSink(const JexSharedVoidPtr* sink) {
  // The sink must not be empty. A speaker with no stored device is fine: nothing is removed from
  // it, and the call can be repeated.
  ZelkaLocalSpeaker* s = SinkOf(sink);
  JexSharedVoidPtr device;
  if (SinkDevice(s, &device))
    ZelkaDeviceRemoveFromLocalSpeaker(static_cast<const ZelkaDevice*>(device.object), sink);
  JexSharedVoidPtrDestruct(&device);
  // Forgotten only after the removal above, which needs the stored device; the local reference
  // kept it alive in between.
  ZelkaLocalSpeakerRemoveProperty(s, kSinkDevice);
}

// The caller passes a function that builds the value in place and returns null on failure. The
// temporary value is destructed whether or not the speaker accepted it.
template <typename Value>
bool StoreSinkProperty(ZelkaLocalSpeaker* s, const char* key, Value build) {
  JexPropertyValue value;
  if (build(&value) == nullptr) return false;
  const bool ok = ZelkaLocalSpeakerSetProperty(s, key, &value);
  JexPropertyValueDestruct(&value);
  return ok;
}

// Call with frameListenerLock held. The result points into the vector, so it is good only until
// the list changes: RegisterAudio copies the handle from it, and UnregisterAudio empties the slot
// before erasing it.
JexSharedPtr* FindSink(ZelkaEndpoint* e, const char* id) {
  JexVector<JexSharedPtr>* list = &e->views.audioSinks;
  for (JexSharedPtr* p = list->begin; p != list->end; ++p)
    if (JexStringEqualCStr(ZelkaLocalSpeakerGetId(SinkOf(p)), id)) return p;
  return nullptr;
}

// A new hidden speaker for the id, listed; false when it cannot be made.
bool MakeSink(ZelkaEndpoint* e, const char* id, JexSharedVoidPtr* out) {
  // Runs under the caller's frameListenerLock, since it appends to the list. The record is made
  // before the speaker because the speaker's callbacks carry a pointer to it from the start.
  JexSharedVoidPtrConstructDefault(out);
  JexSharedVoidPtr targets;
  RawAudioTargets* t = MakeTargets(e, &targets);
  if (t == nullptr) return false;
  ZelkaLocalSpeakerEndpoint owner;
  // The executor reference is held just for the construct call and released right after it,
  // whether or not the speaker was made.
  JexSharedPtrConstructCopy(&owner.executor, &e->executor);
  owner.reportState = nullptr;
  owner.context = nullptr;
  ZelkaLocalSpeakerVirtualCallbacks callbacks = {};
  callbacks.onFrame = &OnRawAudioFrame;
  callbacks.userData = t;
  const bool made =
      ZelkaLocalSpeakerConstructVirtual(out, &owner, id, id, &callbacks, e->allocator) != nullptr;
  JexSharedPtrDestruct(&owner.executor);
  // The speaker keeps the record (its property) for as long as it lives.
  bool ok = made &&
            StoreSinkProperty(SinkOf(out), kSinkTargets,
                              [&](JexPropertyValue* v) {
                                return JexPropertyValueConstructSharedVoidPtr(v, &targets, true);
                              }) &&
            JexVectorSharedVoidPtrPushBack(&e->views.audioSinks, out);
  JexSharedVoidPtrDestruct(&targets);
  if (ok) return true;
  // A speaker that was made but could not be finished is disabled before its reference is dropped,
  // and the handle is emptied so the caller sees no speaker.
  if (made) ZelkaLocalSpeakerDisable(SinkOf(out));
  JexSharedVoidPtrDestruct(out);
  JexSharedVoidPtrConstructDefault(out);
  return false;
}

typedef JexSharedVoidPtr* (*WrapMicrophone)(JexSharedVoidPtr*, const JexSharedVoidPtr*,
                                            JexAllocator*);

// Finds or makes the speaker for the microphone's id, then connects the microphone to it. Unlike
// the video path it needs the renderer type to allow RawFrames and does not set the type: under
// the Composite model a microphone listener is refused, while a camera listener is still accepted.
bool RegisterAudio(ZelkaEndpoint* e, bool remote, const JexSharedVoidPtr* microphone,
                   void* callback) {
  const char* api = remote ? "ZelkaEndpointRegisterRemoteMicrophoneFrameListener"
                           : "ZelkaEndpointRegisterLocalMicrophoneFrameListener";
  if (IsEmpty(microphone) || callback == nullptr) {
    JEX_LOG_WARNING(Category(), "%s: no microphone or no callback", api);
    return false;
  }
  WrapMicrophone wrap = remote ? &ZelkaDeviceConstructFromRemoteMicrophone
                               : &ZelkaDeviceConstructFromLocalMicrophone;
  JexSharedVoidPtr device;
  if (wrap(&device, microphone, e->allocator) == nullptr) return false;
  const auto* d = static_cast<const ZelkaDevice*>(device.object);
  const char* id = ZelkaApiTextResult_(ZelkaDeviceGetId(d));
  const char* name = ZelkaApiTextResult_(ZelkaDeviceGetName(d));
  bool ok = false;
  JexSharedVoidPtr sink;
  JexSharedVoidPtrConstructDefault(&sink);
  {
    // Held from the lookup to the attach, so two registrations of one microphone cannot both miss
    // it in the list and make two speakers.
    Hold hold(&e->views.frameListenerLock);
    if (!ZelkaEndpointIsRendererTypeAllowed(e, ZELKA_ENDPOINTRENDERERTYPE_RawFrames)) {
      if (remote)
        JEX_LOG_WARNING(Category(),
                        "%s Composite renderer is already set by ZelkaEndpointConstruct, can not "
                        "render individual streams",
                        name);
      else
        JEX_LOG_WARNING(Category(),
                        "ZelkaEndpointRegisterLocalMicrophoneFrameListener %s Composite renderer "
                        "is already set by ZelkaEndpointConstruct, can not render individual "
                        "streams",
                        name);
    } else {
      JEX_LOG_INFO(Category(), remote ? "Registering remote microphone frame listener %s"
                                      : "Registering local microphone frame listener %s",
                   name);
      JexSharedPtr* listed = FindSink(e, id);
      if (listed != nullptr) {
        JexSharedVoidPtrConstructCopy(&sink, listed);
        // The speaker leaves its former device even if it is the same microphone, so the add below
        // does not attach it twice.
        DetachSink(&sink);
      } else if (!MakeSink(e, id, &sink)) {
        JEX_LOG_WARNING(Category(), "Fail to construct raw frames speaker for microphone %s.", id);
      }
      ZelkaLocalSpeaker* s = SinkOf(&sink);
      RawAudioTargets* t = TargetsOf(s);
      // The callback first: the first frame may arrive as the device is added.
      if (t != nullptr) t->callback.store(callback, std::memory_order_release);
      // The device is stored before the speaker is added to it, so if the add fails DetachSink can
      // still find what to clean up.
      ok = t != nullptr &&
           StoreSinkProperty(s, kSinkDevice,
                             [&](JexPropertyValue* v) {
                               return JexPropertyValueConstructSharedVoidPtr(v, &device, true);
                             }) &&
           ZelkaDeviceAddToLocalSpeaker(d, &sink);
      // After a failure the speaker stays listed with no device and no callback; the next
      // registration for this id finds it and uses it again.
      if (!ok && t != nullptr) {
        DetachSink(&sink);
        t->callback.store(nullptr, std::memory_order_release);
      }
    }
  }
  JexSharedVoidPtrDestruct(&sink);
  JexSharedVoidPtrDestruct(&device);
  return ok;
}

// Returns true in every case, including an empty microphone, a failed wrap and an id nobody
// registered, whereas the video form returns false for these. The remote flag chooses the wrap and
// the log text; the speaker itself is found by id alone.
bool UnregisterAudio(ZelkaEndpoint* e, bool remote, const JexSharedVoidPtr* microphone) {
  if (IsEmpty(microphone)) return true;
  JexSharedVoidPtr device;
  WrapMicrophone wrap = remote ? &ZelkaDeviceConstructFromRemoteMicrophone
                               : &ZelkaDeviceConstructFromLocalMicrophone;
  if (wrap(&device, microphone, e->allocator) == nullptr) return true;
  const auto* d = static_cast<const ZelkaDevice*>(device.object);
  JexSharedVoidPtr gone;
  JexSharedVoidPtrConstructDefault(&gone);
  {
    Hold hold(&e->views.frameListenerLock);
    JEX_LOG_INFO(Category(), remote ? "Unregistering remote microphone frame listener %s"
                                    : "Unregistering local microphone frame listener %s",
                 ZelkaApiTextResult_(ZelkaDeviceGetName(d)));
    JexSharedPtr* listed = FindSink(e, ZelkaApiTextResult_(ZelkaDeviceGetId(d)));
    if (listed != nullptr) {
      // Moves the list's reference into the local handle, so the erase below drops an empty slot
      // and the speaker outlives the lock.
      JexSharedPtrSwap(&gone, listed);
      JexVectorSharedVoidPtrErase(&e->views.audioSinks, listed);
      ZelkaLocalSpeaker* s = SinkOf(&gone);
      // Cleared before the detach, so frames that arrive meanwhile find no callback and are
      // dropped.
      TargetsOf(s)->callback.store(nullptr, std::memory_order_release);
      DetachSink(&gone);
      ZelkaLocalSpeakerDisable(s);
    }
  }
  JexSharedVoidPtrDestruct(&gone);  // outside the lock: the last reference may go here
  JexSharedVoidPtrDestruct(&device);
  return true;
}

template <typename Callback>
void* AudioCallbackPointer(Callback callback) {
  void* pointer = nullptr;
  memcpy(&pointer, &callback, sizeof(pointer));
  return pointer;
}

}  // namespace

// On false neither the lock nor the list is usable, so ZelkaEndpointAudioSinksUndo_ may be called
// only after this has returned true.
bool ZelkaEndpointAudioSinksBuild_(ZelkaEndpoint* e) {
  if (JexCriticalSectionConstruct(&e->views.frameListenerLock) == nullptr) return false;
  JexVectorSharedVoidPtrConstructDefault(&e->views.audioSinks, e->allocator);
  return true;
}

// Silences, detaches and disables each speaker before the references go. No other call may be
// using the speakers' list or its lock by then, as both are destroyed here.
void ZelkaEndpointAudioSinksUndo_(ZelkaEndpoint* e) {
  JexVector<JexSharedPtr> sinks;
  JexVectorSharedVoidPtrConstructDefault(&sinks, e->allocator);
  {
    Hold hold(&e->views.frameListenerLock);
    // The list is taken whole under the lock and worked through outside it, so the detach and
    // disable calls run without frameListenerLock.
    JexVectorSharedVoidPtrSwap(&sinks, &e->views.audioSinks);
  }
  for (JexSharedPtr* p = sinks.begin; p != sinks.end; ++p) {
    TargetsOf(SinkOf(p))->callback.store(nullptr, std::memory_order_release);
    DetachSink(p);
    ZelkaLocalSpeakerDisable(SinkOf(p));
  }
  JexVectorSharedVoidPtrDestruct(&sinks);
  JexVectorSharedVoidPtrDestruct(&e->views.audioSinks);
  // Destroyed last, since the block above still had to take it.
  JexCriticalSectionDestruct(&e->views.frameListenerLock);
}

// The false given here means local and must match the callback's type, because OnRawAudioFrame
// chooses the call signature from the device that the flag causes to be wrapped.
bool ZelkaEndpointRegisterLocalMicrophoneFrameListener(ZelkaEndpoint* e,
                                                       const JexSharedVoidPtr* microphone,
                                                       ZelkaEndpointOnLocalAudioFrame callback) {
  return RegisterAudio(e, false, microphone, AudioCallbackPointer(callback));
}

bool ZelkaEndpointUnregisterLocalMicrophoneFrameListener(ZelkaEndpoint* e,
                                                         const JexSharedVoidPtr* microphone) {
  return UnregisterAudio(e, false, microphone);
}

bool ZelkaEndpointRegisterRemoteMicrophoneFrameListener(ZelkaEndpoint* e,
                                                        const JexSharedVoidPtr* microphone,
                                                        ZelkaEndpointOnRemoteAudioFrame callback) {
  return RegisterAudio(e, true, microphone, AudioCallbackPointer(callback));
}

bool ZelkaEndpointUnregisterRemoteMicrophoneFrameListener(ZelkaEndpoint* e,
                                                          const JexSharedVoidPtr* microphone) {
  return UnregisterAudio(e, true, microphone);
}

// Disconnects every speaker that hears this microphone object. The speakers stay listed and keep
// their callbacks, so a later registration with the same id reuses them, and unregistering still
// finds them.
void ZelkaEndpointDetachMicrophoneSinks(ZelkaEndpoint* e, const JexSharedVoidPtr* microphone) {
  if (IsEmpty(microphone)) return;
  Hold hold(&e->views.frameListenerLock);
  for (JexSharedPtr* p = e->views.audioSinks.begin; p != e->views.audioSinks.end; ++p) {
    JexSharedVoidPtr device;
    // Compares the microphone object inside the device wrapper, not the id or the wrapper, since
    // each registration makes a wrapper of its own.
    if (SinkDevice(SinkOf(p), &device) &&
        static_cast<const ZelkaDevice*>(device.object)->object.object == microphone->object)
      DetachSink(p);
    JexSharedVoidPtrDestruct(&device);
  }
}
