// Raw audio frames: a microphone's frames handed to the application
// through a hidden virtual local speaker per microphone (see the header).
#include "jex/zelkaclient/endpoint/zelkaendpointaudioframes.h"

#include <string.h>

#include <atomic>
#include <new>

#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointdevices_impl.h"
#include "jex/zelkaclient/endpoint/zelkaendpointviews.h"
#include "jex/zelkaclient/devices/zelkalocalmicrophone.h"
#include "jex/zelkaclient/devices/zelkalocalspeaker.h"
#include "jex/zelkaclient/devices/zelkaremotemicrophone.h"
#include "jex/zelkaclient/core/zelkaapi.h"

using namespace zelkadevices;

namespace {

constexpr char kEndpointKey[] = "customLayoutEndpoint";  // the sink's context record
constexpr char kDeviceKey[] = "customLayoutDevice";

// Null for an empty handle; another object's handle is refused (logged).
ZelkaLocalSpeaker* SpeakerOf(const JexSharedVoidPtr* handle) {
  return IsEmpty(handle) ? nullptr : ZelkaLocalSpeakerGet(handle, "ZelkaEndpoint");
}

// What a sink's frame callback reads, without taking the speaker's lock (a
// frame is played under the speaker stream's lock, which is taken after the
// speaker's): the application's function and the endpoint. The speaker's
// properties hold the record, so it lives as long as the speaker.
struct SinkContext {
  std::atomic<void*> callback{nullptr};
  JexWeakVoidPtr endpoint;
  JexAllocator* allocator;
};

void DeleteContext(void* object, JexAllocator*) {
  auto* c = static_cast<SinkContext*>(object);
  JexAllocator* allocator = c->allocator;
  JexWeakVoidPtrDestruct(&c->endpoint);
  c->~SinkContext();
  JexAllocatorDeallocate(allocator, c, sizeof(SinkContext));
}

// A new record in handle; false when memory runs out.
bool MakeContext(ZelkaEndpoint* e, JexSharedVoidPtr* handle) {
  JexSharedVoidPtrConstructDefault(handle);
  void* storage = JexAllocatorAllocate(e->allocator, sizeof(SinkContext));
  if (storage == nullptr) return false;
  auto* c = new (storage) SinkContext;
  c->allocator = e->allocator;
  JexWeakVoidPtrConstructCopy(&c->endpoint, &e->head.weakSelf);
  if (JexSharedVoidPtrConstruct(handle, c, e->allocator, &DeleteContext) == nullptr) {
    DeleteContext(c, e->allocator);
    JexSharedVoidPtrConstructDefault(handle);
    return false;
  }
  return true;
}

SinkContext* ContextOf(ZelkaLocalSpeaker* s) {
  return s != nullptr ? static_cast<SinkContext*>(s->callbacks.userData) : nullptr;
}

}  // namespace

// A frame after the application's function was cleared is dropped quietly.
void ZelkaEndpointOnRawAudioFrame(const JexSharedVoidPtr*, const JexSharedVoidPtr* participant,
                                  const JexSharedVoidPtr* device, void*,
                                  const JexSharedVoidPtr* frame, void* data) {
  auto* context = static_cast<SinkContext*>(data);
  const auto* d = static_cast<const ZelkaDevice*>(IsEmpty(device) ? nullptr : device->object);
  if (context == nullptr || d == nullptr) return;
  void* callback = context->callback.load(std::memory_order_acquire);
  if (callback == nullptr) return;
  JexSharedVoidPtr endpoint;
  if (JexSharedVoidPtrConstructFromWeakPtr(&endpoint, &context->endpoint) == nullptr) return;
  if (JexSharedPtrIsNull(&endpoint)) {
    JexSharedVoidPtrDestruct(&endpoint);
    return;  // the endpoint is going: nobody to tell
  }
  if (d->type == ZELKA_DEVICETYPE_LocalMicrophone) {
    ZelkaEndpointOnLocalAudioFrame f;
    memcpy(&f, &callback, sizeof(f));
    zelkaapi::CallApp(f, &endpoint, &d->object, frame);
  } else if (d->type == ZELKA_DEVICETYPE_RemoteMicrophone) {
    ZelkaEndpointOnRemoteAudioFrame f;
    memcpy(&f, &callback, sizeof(f));
    zelkaapi::CallApp(f, &endpoint, &d->object, participant, frame);
  }
  // The last reference may be this one: the endpoint's destruct then runs
  // here; it takes no lock a frame delivery holds.
  JexSharedVoidPtrDestruct(&endpoint);
}

namespace {

void StoreVoid(ZelkaLocalSpeaker* s, void* callback) {
  SinkContext* context = ContextOf(s);
  if (context != nullptr) context->callback.store(callback, std::memory_order_release);
}

// The device a sink plays (a new reference); false when none.
bool SinkDevice(ZelkaLocalSpeaker* s, JexSharedVoidPtr* device) {
  JexSharedVoidPtrConstructDefault(device);
  JexPropertyValue value;
  if (!ZelkaLocalSpeakerGetProperty(s, kDeviceKey, &value)) return false;
  const JexSharedVoidPtr* held = JexPropertyValueGetSharedVoidPtr(&value);
  const bool ok = held != nullptr && !JexSharedPtrIsNull(held) &&
                  JexSharedVoidPtrConstructCopy(device, held) != nullptr;
  JexPropertyValueDestruct(&value);
  return ok;
}

bool StoreShared(ZelkaLocalSpeaker* s, const char* key, const JexSharedVoidPtr* handle) {
  JexPropertyValue value;
  if (JexPropertyValueConstructSharedVoidPtr(&value, handle, true) == nullptr) return false;
  const bool ok = ZelkaLocalSpeakerSetProperty(s, key, &value);
  JexPropertyValueDestruct(&value);
  return ok;
}

// A virtual speaker named and identified by id, whose properties hold its
// context; false with nothing made.
bool MakeSink(ZelkaEndpoint* e, const char* id, JexSharedVoidPtr* sink) {
  JexSharedVoidPtrConstructDefault(sink);
  JexSharedVoidPtr context;
  if (!MakeContext(e, &context)) return false;
  ZelkaLocalSpeakerEndpoint owner;
  JexSharedPtrConstructCopy(&owner.executor, &e->executor);
  // A hidden sink's device states are not the application's.
  owner.reportState = [](void*, const JexSharedVoidPtr*, int32_t) {};
  owner.context = nullptr;
  ZelkaLocalSpeakerVirtualCallbacks callbacks = {};
  callbacks.onFrame = &ZelkaEndpointOnRawAudioFrame;
  callbacks.userData = context.object;
  bool ok = ZelkaLocalSpeakerConstructVirtual(sink, &owner, id, id, &callbacks, e->allocator) !=
            nullptr;
  JexSharedPtrDestruct(&owner.executor);
  ok = ok && ZelkaEndpointSetSpeakerEndpointProperty(SpeakerOf(sink), &context);
  if (!ok) {
    JexSharedVoidPtrDestruct(sink);
    JexSharedVoidPtrConstructDefault(sink);
  }
  JexSharedVoidPtrDestruct(&context);
  return ok;
}

// Takes the sink's microphone off it (outside the frame-listener lock's
// callers' other locks: the microphone takes its own).
void DetachDevice(const JexSharedVoidPtr* sink) {
  ZelkaLocalSpeaker* s = SpeakerOf(sink);
  JexSharedVoidPtr device;
  if (SinkDevice(s, &device))
    ZelkaDeviceRemoveFromLocalSpeaker(static_cast<const ZelkaDevice*>(device.object), sink);
  JexSharedVoidPtrDestruct(&device);
  ZelkaLocalSpeakerRemoveProperty(s, kDeviceKey);
}

// The sink of an id in the list (under the lock); null when none.
JexSharedPtr* FindSink(ZelkaEndpoint* e, const char* id) {
  JexVector<JexSharedPtr>* list = &e->views.audioFrames.sinks;
  for (JexSharedPtr* p = list->begin; p != list->end; ++p)
    if (JexStringEqualCStr(ZelkaLocalSpeakerGetId(SpeakerOf(p)), id)) return p;
  return nullptr;
}

typedef JexSharedVoidPtr* (*MicrophoneWrap)(JexSharedVoidPtr*, const JexSharedVoidPtr*,
                                            JexAllocator*);

bool Register(ZelkaEndpoint* e, bool remote, MicrophoneWrap wrap,
              const JexSharedVoidPtr* microphone, void* callback) {
  const char* api = remote ? "ZelkaEndpointRegisterRemoteMicrophoneFrameListener"
                           : "ZelkaEndpointRegisterLocalMicrophoneFrameListener";
  const char* kind = remote ? "remote" : "local";
  if (IsEmpty(microphone) || callback == nullptr) {
    JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(), "%s: no microphone or no callback", api);
    return false;
  }
  JexSharedVoidPtr device;
  if (wrap(&device, microphone, e->allocator) == nullptr) return false;
  const auto* d = static_cast<const ZelkaDevice*>(device.object);
  const char* name = ZelkaApiTextResult_(ZelkaDeviceGetName(d));
  const char* id = ZelkaApiTextResult_(ZelkaDeviceGetId(d));
  Hold hold(&e->views.audioFrames.lock);
  // Raw frames share the endpoint with no other view model (composite,
  // custom): those render or route the streams themselves. A virtual
  // renderer draws video only, so an application drawing through one takes
  // the audio frames beside it. The renderer lock is taken inside the
  // frame-listener lock for the check.
  if (ZelkaEndpointGetRendererType_(e) != ZELKA_ENDPOINTRENDERERTYPE_Virtual &&
      !ZelkaEndpointIsRendererTypeAllowed(e, ZELKA_ENDPOINTRENDERERTYPE_RawFrames)) {
    JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(),
                    "%s%s%s Composite renderer is already set by ZelkaEndpointConstruct, can not "
                    "render individual streams",
                    remote ? "" : api, remote ? "" : " ", name);
    JexSharedVoidPtrDestruct(&device);
    return false;
  }
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Registering %s microphone frame listener %s",
               kind, name);
  JexSharedVoidPtr sink;
  JexSharedVoidPtrConstructDefault(&sink);
  bool ok = false;
  if (JexSharedPtr* found = FindSink(e, id)) {
    Set(&sink, found);
    DetachDevice(&sink);
    ok = true;
  } else {
    ok = MakeSink(e, id, &sink) && Append(&e->views.audioFrames.sinks, &sink);
    if (!ok)
      JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(), "%s: no frame sink could be made for %s",
                      api, name);
  }
  ZelkaLocalSpeaker* s = SpeakerOf(&sink);
  // The function first: the first frame may arrive as the microphone is
  // added.
  if (ok) {
    StoreVoid(s, callback);
    ok = ZelkaEndpointAttachDeviceToSpeaker(&sink, &device);
    if (!ok)
      JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(), "%s: %s cannot play on its frame sink",
                      api, name);
  }
  if (!ok && s != nullptr) StoreVoid(s, nullptr);
  JexSharedVoidPtrDestruct(&sink);
  JexSharedVoidPtrDestruct(&device);
  return ok;
}

bool Unregister(ZelkaEndpoint* e, const char* kind, MicrophoneWrap wrap,
                const JexSharedVoidPtr* microphone) {
  if (IsEmpty(microphone)) return true;
  JexSharedVoidPtr device;
  if (wrap(&device, microphone, e->allocator) == nullptr) return true;
  const auto* d = static_cast<const ZelkaDevice*>(device.object);
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Unregistering %s microphone frame listener %s",
               kind, ZelkaApiTextResult_(ZelkaDeviceGetName(d)));
  JexSharedVoidPtr sink;
  JexSharedVoidPtrConstructDefault(&sink);
  {
    Hold hold(&e->views.audioFrames.lock);
    if (JexSharedPtr* found = FindSink(e, ZelkaApiTextResult_(ZelkaDeviceGetId(d)))) {
      JexSharedPtrSwap(&sink, found);
      JexVectorSharedVoidPtrErase(&e->views.audioFrames.sinks, found);
      ZelkaLocalSpeaker* s = SpeakerOf(&sink);
      StoreVoid(s, nullptr);
      DetachDevice(&sink);
      ZelkaLocalSpeakerDisable(s);
    }
  }
  JexSharedVoidPtrDestruct(&sink);
  JexSharedVoidPtrDestruct(&device);
  return true;
}

}  // namespace

bool ZelkaEndpointSetSpeakerEndpointProperty(ZelkaLocalSpeaker* speaker,
                                             const JexSharedVoidPtr* context) {
  return speaker != nullptr && !IsEmpty(context) && StoreShared(speaker, kEndpointKey, context);
}

bool ZelkaEndpointAttachDeviceToSpeaker(const JexSharedVoidPtr* speaker,
                                        const JexSharedVoidPtr* device) {
  ZelkaLocalSpeaker* s = SpeakerOf(speaker);
  if (s == nullptr || IsEmpty(device)) return false;
  if (!StoreShared(s, kDeviceKey, device)) return false;
  if (ZelkaDeviceAddToLocalSpeaker(static_cast<const ZelkaDevice*>(device->object), speaker))
    return true;
  ZelkaLocalSpeakerRemoveProperty(s, kDeviceKey);
  return false;
}

bool ZelkaEndpointAudioFramesBuild(ZelkaEndpoint* e) {
  if (JexCriticalSectionConstruct(&e->views.audioFrames.lock) == nullptr) return false;
  JexVectorSharedVoidPtrConstructDefault(&e->views.audioFrames.sinks, e->allocator);
  return true;
}

void ZelkaEndpointAudioFramesUndo(ZelkaEndpoint* e) {
  JexVector<JexSharedPtr> sinks;
  JexVectorSharedVoidPtrConstructDefault(&sinks, e->allocator);
  {
    Hold hold(&e->views.audioFrames.lock);
    JexVectorSharedVoidPtrSwap(&sinks, &e->views.audioFrames.sinks);
  }
  for (JexSharedPtr* p = sinks.begin; p != sinks.end; ++p) {
    StoreVoid(SpeakerOf(p), nullptr);
    DetachDevice(p);
    ZelkaLocalSpeakerDisable(SpeakerOf(p));
  }
  JexVectorSharedVoidPtrDestruct(&sinks);
  JexVectorSharedVoidPtrDestruct(&e->views.audioFrames.sinks);
  JexCriticalSectionDestruct(&e->views.audioFrames.lock);
}

bool ZelkaEndpointRegisterLocalMicrophoneFrameListener(ZelkaEndpoint* e,
                                                       const JexSharedVoidPtr* microphone,
                                                       ZelkaEndpointOnLocalAudioFrame callback) {
  void* pointer = nullptr;
  memcpy(&pointer, &callback, sizeof(pointer));
  return Register(e, false, &ZelkaDeviceConstructFromLocalMicrophone, microphone, pointer);
}

bool ZelkaEndpointUnregisterLocalMicrophoneFrameListener(ZelkaEndpoint* e,
                                                         const JexSharedVoidPtr* microphone) {
  return Unregister(e, "local", &ZelkaDeviceConstructFromLocalMicrophone, microphone);
}

bool ZelkaEndpointRegisterRemoteMicrophoneFrameListener(ZelkaEndpoint* e,
                                                        const JexSharedVoidPtr* microphone,
                                                        ZelkaEndpointOnRemoteAudioFrame callback) {
  void* pointer = nullptr;
  memcpy(&pointer, &callback, sizeof(pointer));
  return Register(e, true, &ZelkaDeviceConstructFromRemoteMicrophone, microphone, pointer);
}

bool ZelkaEndpointUnregisterRemoteMicrophoneFrameListener(ZelkaEndpoint* e,
                                                          const JexSharedVoidPtr* microphone) {
  return Unregister(e, "remote", &ZelkaDeviceConstructFromRemoteMicrophone, microphone);
}

void ZelkaEndpointDetachMicrophoneSinks(ZelkaEndpoint* e, const JexSharedVoidPtr* microphone) {
  if (IsEmpty(microphone)) return;
  Hold hold(&e->views.audioFrames.lock);
  JexVector<JexSharedPtr>* list = &e->views.audioFrames.sinks;
  for (JexSharedPtr* p = list->begin; p != list->end; ++p) {
    JexSharedVoidPtr device;
    if (SinkDevice(SpeakerOf(p), &device) &&
        (device.object == microphone->object ||
         static_cast<const ZelkaDevice*>(device.object)->object.object == microphone->object))
      DetachDevice(p);
    JexSharedVoidPtrDestruct(&device);
  }
}

// ---------------------------------------------------------------------------
// Local microphones toward one remote speaker.

namespace {

bool MicrophonesTowards(ZelkaEndpoint* e, const JexSharedVoidPtr* remoteSpeaker, bool paused) {
  if (IsEmpty(remoteSpeaker)) return true;
  JexVector<JexSharedPtr> microphones;
  JexVectorSharedVoidPtrConstructDefault(&microphones, e->allocator);
  {
    Hold hold(&e->lock);
    JexVectorSharedVoidPtrAssign(&microphones, &e->devices.microphones);
  }
  // The microphones are called outside the endpoint lock: a send thread
  // delivering under a microphone's list lock may be reporting energy to it.
  for (JexSharedPtr* p = microphones.begin; p != microphones.end; ++p) {
    auto* m = static_cast<ZelkaLocalMicrophone*>(JexSharedVoidPtrGet(p));
    if (m == nullptr || m->audioContentShare.load()) continue;
    if (!paused && ZelkaLocalMicrophoneIsPaused(p)) continue;  // the application's pause stays
    ZelkaLocalMicrophoneSetPausedTowardRemoteSpeaker_(p, remoteSpeaker, paused);
  }
  JexVectorSharedVoidPtrDestruct(&microphones);
  return true;
}

}  // namespace

bool ZelkaEndpointPauseLocalMicrophonesForRemoteSpeaker(ZelkaEndpoint* e,
                                                        const JexSharedVoidPtr* remoteSpeaker) {
  return MicrophonesTowards(e, remoteSpeaker, true);
}

bool ZelkaEndpointResumeLocalMicrophonesForRemoteSpeaker(ZelkaEndpoint* e,
                                                         const JexSharedVoidPtr* remoteSpeaker) {
  return MicrophonesTowards(e, remoteSpeaker, false);
}
