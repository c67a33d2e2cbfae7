// Raw video frames: a device's frames handed to the application instead of
// drawn. Each device has a hidden virtual local renderer named by the
// device's id; its frames go to the application's callback stored in the
// renderer's properties.
//
// The renderer holds the endpoint weakly ("customLayoutEndpoint"), promoted
// per frame: the endpoint's renderer list holds the renderer, so a strong
// reference would keep both alive after the application lets go.
#include <string.h>

#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointdevices_impl.h"
#include "jex/zelkaclient/endpoint/zelkaendpointviews.h"
#include "jex/zelkaclient/renderers/zelkalocalrenderer.h"

using namespace zelkadevices;

namespace {

// Null for an empty handle; another object's handle is refused (logged).
ZelkaLocalRenderer* RendererOf(const JexSharedVoidPtr* handle) {
  // An empty handle is turned away before the getter sees it, so callers tell "no renderer" from a
  // valid one by a single null test on the result.
  return IsEmpty(handle) ? nullptr : ZelkaLocalRendererGet(handle, "ZelkaEndpoint");
}

// The endpoint of a raw-frames renderer (a new reference); false when it
// is gone or was never stored.
bool EndpointOf(ZelkaLocalRenderer* r, JexSharedVoidPtr* endpoint) {
  // The output is constructed before the first return, so the caller destructs it whether the
  // result is true or false. OnFrame relies on this in its early exit.
  JexSharedVoidPtrConstructDefault(endpoint);
  JexPropertyValue value;
  if (!ZelkaLocalRendererGetProperty(r, "customLayoutEndpoint", &value)) return false;
  // The type tag is tested before the weak payload is read. Promotion can succeed as a call and
  // still give an empty handle when the endpoint is gone, hence the separate null test at the end.
  bool ok = value.type == JEX_PROPERTYTYPE_WeakVoidPtr &&
            JexSharedVoidPtrConstructFromWeakPtr(endpoint, &value.payload.weakPtrValue) !=
                nullptr &&
            !JexSharedPtrIsNull(endpoint);
  // The property value is released on both outcomes. By now the endpoint output holds a reference
  // of its own, so nothing in it depends on the value.
  JexPropertyValueDestruct(&value);
  return ok;
}

// Returns null both when the property is absent and when it holds a null pointer. The second case
// is how a renderer is silenced: StoreCallback with null keeps the property but makes OnFrame drop
// its frames.
void* CallbackOf(ZelkaLocalRenderer* r) {
  JexPropertyValue value;
  if (!ZelkaLocalRendererGetProperty(r, "customLayoutOnFrameCallback", &value)) return nullptr;
  void* const* callback = JexPropertyValueGetVoidPtr(&value);
  void* result = callback != nullptr ? *callback : nullptr;
  JexPropertyValueDestruct(&value);
  return result;
}

// Runs for a frame of a raw-frames renderer. It finds the endpoint and the callback through the
// renderer's properties alone, so both are looked up again for the next frame and a replaced
// callback takes effect without touching the hook.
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
  // The handle is tested before its object is read. What the application later receives is the
  // handle stored inside this ZelkaDevice, not the device argument itself.
  const auto* d = static_cast<const ZelkaDevice*>(IsEmpty(device) ? nullptr : device->object);
  if (callback != nullptr && d != nullptr) {
    // The callback is stored as an untyped pointer, so the device type decides which signature it
    // is called with. A local monitor's callback gets endpoint, device and frame; a remote
    // camera's also gets the participant. A new case must match the callback type its registration
    // function accepts.
    switch (d->type) {
      case ZELKA_DEVICETYPE_LocalCamera:
      case ZELKA_DEVICETYPE_LocalMonitor:
      case ZELKA_DEVICETYPE_LocalWindowShare: {
        ZelkaEndpointOnLocalVideoFrame f;
        // Copies the pointer's bytes into the function type instead of casting between object and
        // function pointers. It undoes CallbackPointer, and both rely on the two pointer kinds
        // having the same size.
        memcpy(&f, &callback, sizeof(f));
        zelkaapi::CallApp(f, &endpoint, &d->object, frame);
        break;
      }
      case ZELKA_DEVICETYPE_RemoteCamera:
      case ZELKA_DEVICETYPE_RemoteWindowShare: {
        ZelkaEndpointOnRemoteVideoFrame f;
        memcpy(&f, &callback, sizeof(f));
        zelkaapi::CallApp(f, &endpoint, &d->object, participant, frame);
        break;
      }
      // Device types without a raw-frames registration are ignored: the frame is dropped without a
      // call or a log line.
      default:
        break;
    }
  }
  // The last reference may be this one: the endpoint's destruct then runs
  // here, which takes no lock a frame delivery holds.
  JexSharedVoidPtrDestruct(&endpoint);
}

// Starts from a zeroed table and fills in the frame hook, leaving the other hooks null. Renderers
// are given the address of this one table, so it has to be a namespace-scope constant and not a
// local of the function that constructs them.
const ZelkaLocalRendererVirtualHooks kRawHooks = [] {
  ZelkaLocalRendererVirtualHooks hooks = {};
  hooks.onFrame = &OnFrame;
  return hooks;
}();

// Needs a non-empty handle that holds a ZelkaDevice; it reads the object without a test, so
// callers check or construct the device first.
const char* DeviceId(const JexSharedVoidPtr* device) {
  return ZelkaApiTextResult_(ZelkaDeviceGetId(static_cast<const ZelkaDevice*>(device->object)));
}

// The raw-frames renderer of an id (a new reference); false when none.
bool FindRaw(ZelkaEndpoint* e, const char* id, JexSharedVoidPtr* out) {
  // The output is constructed before the search, so it is a valid empty handle when the result is
  // false. A match must be virtual as well as carry the id, which keeps an ordinary renderer with
  // the same id from being taken for a raw-frames one. The reference is copied while the lock is
  // held, so the renderer outlives a removal by another thread.
  JexSharedVoidPtrConstructDefault(out);
  Hold hold(&e->energy.rendererLock);
  for (JexVector<JexSharedPtr>* list : {&e->energy.selectedRenderers, &e->energy.renderers}) {
    for (JexSharedPtr* p = list->begin; p != list->end; ++p) {
      ZelkaLocalRenderer* r = RendererOf(p);
      if (r->isVirtual && JexStringEqualCStr(&r->id, id)) {
        Set(out, p);
        return true;
      }
    }
  }
  return false;
}

// Null is an accepted value here and means "deliver nothing". The temporary value is destructed
// whether or not the renderer took the property.
bool StoreCallback(ZelkaLocalRenderer* r, void* callback) {
  JexPropertyValue value;
  if (JexPropertyValueConstructVoidPtr(&value, callback, true) == nullptr) return false;
  const bool ok = ZelkaLocalRendererSetProperty(r, "customLayoutOnFrameCallback", &value);
  JexPropertyValueDestruct(&value);
  return ok;
}

// Stores the endpoint's weak self reference under the key and value type that EndpointOf tests
// for; a change to either has to be made in both places.
bool StoreEndpoint(ZelkaEndpoint* e, ZelkaLocalRenderer* r) {
  JexPropertyValue value;
  if (JexPropertyValueConstructWeakVoidPtr(&value, &e->head.weakSelf, true) == nullptr)
    return false;
  const bool ok = ZelkaLocalRendererSetProperty(r, "customLayoutEndpoint", &value);
  JexPropertyValueDestruct(&value);
  return ok;
}

// The shape shared by the ZelkaDeviceConstructFrom... functions used below. Passing one of them in
// lets Register and Unregister serve five device kinds with one body.
typedef JexSharedVoidPtr* (*Wrap)(JexSharedVoidPtr*, const JexSharedVoidPtr*, JexAllocator*);

// Common body of the registration functions: it wraps the specific device in a ZelkaDevice, hands
// that to ZelkaEndpointRawFramesAddDevice and drops its own wrapper reference on success and
// failure alike.
bool Register(ZelkaEndpoint* e, const char* api, Wrap wrap, const JexSharedVoidPtr* object,
              void* callback, int32_t width, int32_t height, uint64_t frameInterval) {
  if (IsEmpty(object) || callback == nullptr) {
    JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(), "%s: no device or no callback", api);
    return false;
  }
  JexSharedVoidPtr device;
  if (wrap(&device, object, e->allocator) == nullptr) return false;
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "%s %s", api, DeviceId(&device));
  const bool ok =
      ZelkaEndpointRawFramesAddDevice(e, &device, callback, width, height, frameInterval);
  JexSharedVoidPtrDestruct(&device);
  return ok;
}

// The device is wrapped again merely to read its id. The renderer is matched by that id and not by
// the handle, so a different handle to a device with the same id ends the registration too.
bool Unregister(ZelkaEndpoint* e, const char* api, Wrap wrap, const JexSharedVoidPtr* object) {
  if (IsEmpty(object)) return false;
  JexSharedVoidPtr device;
  if (wrap(&device, object, e->allocator) == nullptr) return false;
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "%s %s", api, DeviceId(&device));
  const bool ok = ZelkaEndpointRemoveRawFramesRenderer(e, DeviceId(&device));
  JexSharedVoidPtrDestruct(&device);
  return ok;
}

}  // namespace

// Finds or creates the renderer of the device's id, then stores the callback, attaches the device
// and sets its size and interval, in that order. The renderer enters the endpoint's list last,
// once these steps have succeeded.
bool ZelkaEndpointRawFramesAddDevice(ZelkaEndpoint* e, const JexSharedVoidPtr* device,
                                     void* callback, int32_t width, int32_t height,
                                     uint64_t frameInterval) {
  if (IsEmpty(device)) return false;
  const char* id = DeviceId(device);
  JexSharedVoidPtr renderer;
  // A second registration of a device reuses its renderer: what was attached is detached, and the
  // new callback, size and interval replace the old. Registering one camera at 640x360 and then at
  // 1280x720 leaves one renderer, set to 1280x720.
  if (FindRaw(e, id, &renderer)) {
    ZelkaEndpointDetachCustomLayoutDevice(e, &renderer, nullptr);
  } else {
    // FindRaw left a constructed empty handle; it is destructed because the constructor below
    // builds a new handle in the same storage.
    JexSharedVoidPtrDestruct(&renderer);
    if (ZelkaLocalRendererConstructVirtual(&renderer, id, id, &kRawHooks, nullptr, "",
                                           e->allocator) == nullptr) {
      JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(),
                      "Fail to construct raw frames renderer for device %s.", id);
      return false;
    }
    ZelkaLocalRendererResume(RendererOf(&renderer));
    // Done for a new renderer only, since a reused one still carries the endpoint from its
    // creation. On failure the renderer is in no list yet, so dropping the handle is all the
    // cleanup needed.
    if (!StoreEndpoint(e, RendererOf(&renderer))) {
      JEX_LOG_DEBUG(ZelkaEndpointObjectLogCategory_(),
                    "Fail to add endpoint property to the renderer with id: %s.", id);
      JexSharedVoidPtrDestruct(&renderer);
      return false;
    }
  }
  ZelkaLocalRenderer* r = RendererOf(&renderer);
  // Turns true only if the three chained steps below succeed; the first failure skips the rest. A
  // width or height of zero or less is passed as 0, because converting -5 straight to unsigned
  // would ask for 4294967295 - 4 pixels.
  bool ok = false;
  // The callback first: the first frame may arrive as the device is added.
  if (!StoreCallback(r, callback)) {
    JEX_LOG_DEBUG(ZelkaEndpointObjectLogCategory_(),
                  "Fail to add onFrame callback property to the renderer with id: %s.", id);
  } else if (!ZelkaEndpointAttachDeviceToRenderer(e, &renderer, device, true)) {
    JEX_LOG_DEBUG(ZelkaEndpointObjectLogCategory_(),
                  "Fail to add device to the renderer with id: %s.", id);
  } else if (!ZelkaDeviceSetPositionInLocalRenderer(
                 static_cast<const ZelkaDevice*>(device->object), &renderer, 0, 0,
                 width > 0 ? (uint32_t)width : 0, height > 0 ? (uint32_t)height : 0,
                 (JexTime)frameInterval)) {
    JEX_LOG_DEBUG(ZelkaEndpointObjectLogCategory_(),
                  "Fail to set device position in the renderer with id: %s.", id);
    // This branch alone detaches, because here the attach in the step before has already
    // succeeded.
    ZelkaEndpointDetachCustomLayoutDevice(e, &renderer, nullptr);
  } else {
    ok = true;
  }
  if (ok) {
    // The lock is taken only now, so attaching and positioning run without it. The search before
    // the append keeps a reused renderer from being listed twice.
    Hold hold(&e->energy.rendererLock);
    if (Find(&e->energy.renderers, renderer.object) == e->energy.renderers.end)
      ok = Append(&e->energy.renderers, &renderer);
    // A listener under another model delivers frames and leaves the type
    // alone: that model's renderers could otherwise no longer be hidden.
    if (ok && (e->rendererType == ZELKA_ENDPOINTRENDERERTYPE_None ||
               e->rendererType == ZELKA_ENDPOINTRENDERERTYPE_RawFrames))
      e->rendererType = ZELKA_ENDPOINTRENDERERTYPE_RawFrames;
  }
  // A reused renderer can still be in the list after a failure. Clearing its callback makes
  // OnFrame ignore further frames, so a failed call leaves no listener behind, neither the new one
  // nor the one it replaced.
  if (!ok) StoreCallback(r, nullptr);
  JexSharedVoidPtrDestruct(&renderer);
  return ok;
}

// Unlinks the renderer under the lock, then dismantles it outside. Returns false for a null id or
// when no virtual renderer in the list has it.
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
        // The swap puts the empty handle into the list slot, so the erase that follows destroys an
        // empty entry.
        JexSharedPtrSwap(&renderer, p);  // released outside the lock
        JexVectorSharedVoidPtrErase(list, p);
        break;
      }
    }
    if (IsEmpty(&renderer)) return false;
    // The type returns to None when the last renderer leaves, and just if it was RawFrames.
    // Another model's type stays as it is, matching the rule used when adding.
    if (list->begin == list->end && e->rendererType == ZELKA_ENDPOINTRENDERERTYPE_RawFrames)
      e->rendererType = ZELKA_ENDPOINTRENDERERTYPE_None;
  }
  ZelkaLocalRenderer* r = RendererOf(&renderer);
  // The callback is cleared first, so a frame that arrives during the detach finds nothing to
  // call. The properties go only after the device is detached.
  StoreCallback(r, nullptr);
  ZelkaEndpointDetachCustomLayoutDevice(e, &renderer, nullptr);
  ZelkaLocalRendererRemoveProperty(r, "customLayoutEndpoint");
  ZelkaLocalRendererRemoveProperty(r, "customLayoutOnFrameCallback");
  ZelkaLocalRendererDisable(r);
  JexSharedVoidPtrDestruct(&renderer);
  return true;
}

namespace {

// Turns a typed callback into the untyped pointer kept in the renderer's property. A null callback
// stays null, which lets Register refuse it with a plain null test.
template <typename Callback>
void* CallbackPointer(Callback callback) {
  void* pointer = nullptr;
  memcpy(&pointer, &callback, sizeof(pointer));
  return pointer;
}

}  // namespace

// This and the other registration functions differ in two things: the constructor that wraps the
// device, and the callback type. The two must agree with the matching case in OnFrame.
bool ZelkaEndpointRegisterLocalCameraFrameListener(ZelkaEndpoint* e, const JexSharedVoidPtr* camera,
                                                   ZelkaEndpointOnLocalVideoFrame callback,
                                                   int32_t width, int32_t height,
                                                   uint64_t frameInterval) {
  // __func__ is expanded here, so the log names the public function and not Register.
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

// Remote devices take the callback type with a participant argument; OnFrame passes the
// participant on for this device kind.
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

// Like its siblings it must pass the same constructor as its registration, since the id that finds
// the renderer is read from the wrapped device.
bool ZelkaEndpointUnregisterRemoteWindowShareFrameListener(ZelkaEndpoint* e,
                                                           const JexSharedVoidPtr* windowShare) {
  return Unregister(e, __func__, &ZelkaDeviceConstructFromRemoteWindowShare, windowShare);
}
