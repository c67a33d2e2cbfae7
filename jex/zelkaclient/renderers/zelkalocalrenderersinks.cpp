// The streams local cameras, monitors and virtual video sources open on
// local renderers, and local cameras and monitors on remote renderers: on a local
// renderer a ZelkaLocalRendererStream showing the source (its frames go to
// the tile, or to the hooks of a virtual renderer), on a remote renderer a
// remote renderer stream sending them. The device modules ask for these
// through the sink tables registered here.
//
// A local stream reports its activity to the source through the device it
// shows: the stream holds that device, so the report never reaches a freed
// source, and holds no reference back to the sink.
#include <new>

#include "jex/os/jexlog.h"
#include "jex/utils/jexcontainers_impl.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/core/zelkarecord_impl.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"
#include "jex/zelkaclient/devices/zelkalocalcamera.h"
#include "jex/zelkaclient/devices/zelkalocalmicrophone.h"
#include "jex/zelkaclient/devices/zelkalocalmonitor.h"
#include "jex/zelkaclient/renderers/zelkalocalrenderer.h"
#include "jex/zelkaclient/devices/zelkalocalwindowshare.h"
#include "jex/zelkaclient/renderers/zelkaremoterenderer.h"
#include "jex/zelkaclient/devices/zelkavirtualvideosource.h"

namespace {

// Until the conference configures a stream it sends what the source gives,
// up to 1920x1080 at 30 frames a second.
constexpr uint32_t kDefaultWidth = 1920, kDefaultHeight = 1080;
// Integer division gives 33333333 nanoseconds between frames.
constexpr int64_t kDefaultFrameInterval = 1000000000 / 30;

// What a sink carries in its untyped stream pointer. The callbacks below cast that pointer back to
// this type, so they must be given only sinks filled here. For a remote stream the renderer handle
// stays empty.
struct SinkStream {
  JexSharedVoidPtr handle;  // the local or remote renderer stream
  JexSharedVoidPtr renderer;  // local streams: the renderer it is shown in
  JexAllocator* allocator;
};

// Both handles start as empty ones, so DeleteSinkStream can be called at whatever point the making
// of a stream fails. Null means that the allocation failed.
SinkStream* NewSinkStream(JexAllocator* allocator) {
  void* storage = JexAllocatorAllocate(allocator, sizeof(SinkStream));
  if (storage == nullptr) return nullptr;
  auto* s = new (storage) SinkStream;
  JexSharedVoidPtrConstructDefault(&s->handle);
  JexSharedVoidPtrConstructDefault(&s->renderer);
  s->allocator = allocator;
  return s;
}

void DeleteSinkStream(SinkStream* s) {
  // Copied out first, because the structure that holds the allocator is destroyed before its
  // memory is given back.
  JexAllocator* allocator = s->allocator;
  JexSharedVoidPtrDestruct(&s->handle);
  JexSharedVoidPtrDestruct(&s->renderer);
  s->~SinkStream();
  JexAllocatorDeallocate(allocator, s, sizeof(SinkStream));
}

// Gives the bare object behind a handle, or null for a null handle. The pointer carries no
// reference, so it serves here to tell renderers apart by identity.
const void* ObjectOf(const JexSharedVoidPtr* handle) {
  return handle != nullptr ? JexSharedVoidPtrGet(handle) : nullptr;
}
const char* SinkName(const JexSharedVoidPtr*) { return "renderer"; }

// ---- Local renderer streams

ZelkaLocalRendererStream* LocalStream(void* stream) {
  // The result is borrowed from the handle in the SinkStream and is good only until that is
  // deleted.
  return static_cast<ZelkaLocalRendererStream*>(
      JexSharedVoidPtrGet(&static_cast<SinkStream*>(stream)->handle));
}
void DeliverLocal(void* stream, const JexVideoFrame* frame) {
  ZelkaLocalRendererStreamDeliverFrame(LocalStream(stream), frame);
}
bool LocalWanted(void* stream) { return ZelkaLocalRendererStreamIsActive(LocalStream(stream)); }
int64_t LocalMinFrameInterval(void* stream) {
  return ZelkaLocalRendererStreamGetFrameInterval(LocalStream(stream));
}
void LocalLabel(void* stream, const JexString* label) {
  ZelkaLocalRendererStreamSetLabel(LocalStream(stream), JexStringGetCStr(label), true);
}
bool PlaceLocal(void* stream, int32_t x, int32_t y, uint32_t width, uint32_t height,
                int64_t frameInterval) {
  return ZelkaLocalRendererSetStreamPosition(LocalStream(stream), x, y, width, height,
                                             frameInterval);
}
void ReleaseLocalStream(void* stream) {
  auto* s = static_cast<SinkStream*>(stream);
  auto* r = static_cast<ZelkaLocalRenderer*>(JexSharedVoidPtrGet(&s->renderer));
  // The stream leaves its renderer while the SinkStream still holds both handles. Deleting first
  // would lose the handle that the removal needs, and the reference to the renderer with it.
  if (r != nullptr) ZelkaLocalRendererRemoveStream(r, &s->handle);
  DeleteSinkStream(s);
}

// The source behind a stream's device hears that the stream's wishes
// changed (data: the kind's report function).
void OnActivity(const JexSharedVoidPtr* stream, void* data) {
  // The way back to the source runs from the stream to its device and on to the object the device
  // wraps. If a link is empty, the change is dropped without a report.
  auto* s = static_cast<ZelkaLocalRendererStream*>(JexSharedVoidPtrGet(stream));
  const auto* d = s != nullptr ? static_cast<const ZelkaDevice*>(JexSharedVoidPtrGet(&s->device))
                               : nullptr;
  // The cast needs the wrapped object to begin with its ZelkaApiObject part, which is where the
  // weak handle for the report is taken from.
  auto* head = d != nullptr ? static_cast<ZelkaApiObject*>(JexSharedVoidPtrGet(&d->object))
                            : nullptr;
  if (head == nullptr) return;
  // Undoes the cast made in MakeLocal, where the report function travels as the stream's data
  // pointer. Both places must agree on its signature, as the compiler cannot check it.
  auto report = reinterpret_cast<void (*)(const JexWeakVoidPtr*)>(data);
  report(&head->weakSelf);
}

// Makes a device around a source. The arguments are the device to fill, the source and the
// allocator; null means failure.
typedef JexSharedVoidPtr* (*Wrap)(JexSharedVoidPtr*, const JexSharedVoidPtr*, JexAllocator*);

// Builds a stream on a local renderer and fills the sink for it. The steps are wrapping the source
// in a device, constructing the stream, keeping the renderer and adding the stream to it. A failed
// step skips the later ones through ok.
bool MakeLocal(const JexSharedVoidPtr* source, const JexSharedVoidPtr* renderer, Wrap wrap,
               void (*report)(const JexWeakVoidPtr*), ZelkaVirtualVideoSink* sink) {
  // The application may hand any object's handle as the renderer.
  ZelkaLocalRenderer* r = ZelkaLocalRendererGet(renderer, "ZelkaLocalRendererStream");
  if (r == nullptr) return false;
  SinkStream* s = NewSinkStream(r->allocator);
  if (s == nullptr) return false;
  JexSharedVoidPtr device;
  bool ok = wrap(&device, source, r->allocator) != nullptr;
  ok = ok && ZelkaLocalRendererStreamConstruct(&s->handle, renderer, nullptr, &device,
                                               ZELKA_LOCALRENDERERSTREAM_ON, &OnActivity,
                                               reinterpret_cast<void*>(report),
                                               r->allocator) != nullptr;
  if (ok) JexSharedVoidPtrDestruct(&device);
  // Adding comes last, so an earlier failure leaves nothing to take off the renderer. The renderer
  // reference is taken before it because ReleaseLocalStream needs it to remove the stream again.
  ok = ok && JexSharedVoidPtrConstructCopy(&s->renderer, renderer) != nullptr &&
       ZelkaLocalRendererAddStream(r, &s->handle);
  if (!ok) {
    JEX_LOG_ERROR(ZelkaLocalRendererLogCategory_(),
                  "No stream of the source could be made on local renderer %s",
                  ZelkaLocalRendererGetName(r));
    DeleteSinkStream(s);
    return false;
  }
  // The sink is filled only after all steps have worked, so on false it is as the caller left it.
  // The remote hooks, such as remoteStats and setPaused, are not written here and keep the
  // caller's values.
  sink->stream = s;
  sink->deliver = &DeliverLocal;
  sink->wantsFrames = &LocalWanted;
  sink->minFrameInterval = &LocalMinFrameInterval;
  sink->setLabel = &LocalLabel;
  sink->setLowLatencyProfile = nullptr;
  sink->setPosition = &PlaceLocal;
  sink->release = &ReleaseLocalStream;
  return true;
}

// ---- Remote renderer streams

ZelkaRemoteRendererStream* RemoteStream(void* stream) {
  return static_cast<ZelkaRemoteRendererStream*>(
      JexSharedVoidPtrGet(&static_cast<SinkStream*>(stream)->handle));
}
void DeliverRemote(void* stream, const JexVideoFrame* frame) {
  ZelkaRemoteRendererStreamSendFrame(RemoteStream(stream), frame);
}
// Read with an atomic load and no lock: frames are wanted while the stream is marked as shared.
bool RemoteWanted(void* stream) { return RemoteStream(stream)->shared.load(); }
int64_t RemoteMinFrameInterval(void* stream) { return RemoteStream(stream)->frameInterval.load(); }
void RemoteLowLatency(void* stream, bool on) {
  ZelkaRemoteRendererStreamSetLowLatencyProfile(RemoteStream(stream), on);
}
bool RemoteEncodeRequest(void* stream, uint32_t* width, uint32_t* height, int64_t* interval) {
  return ZelkaRemoteRendererStreamGetEncodeRequest_(RemoteStream(stream), width, height, interval);
}
void RemoteConstraints(void* stream, const JexVideoSourceConstraints* constraints) {
  ZelkaRemoteRendererStreamSetConstraints(RemoteStream(stream), constraints);
}
bool RemoteStats(void* stream, ZelkaRemoteRendererStreamStats* out) {
  return ZelkaRemoteRendererStreamGetStats_(RemoteStream(stream), out);
}
void RemotePaused(void* stream, bool paused) {
  ZelkaRemoteRendererStreamSetPaused(RemoteStream(stream), paused);
}
void ReleaseRemote(void* stream) {
  // Undoes the enabling done in MakeRemote, and has to come first because it reaches the stream
  // through the handle that the next call drops.
  ZelkaRemoteRendererStreamDisable(RemoteStream(stream));
  DeleteSinkStream(static_cast<SinkStream*>(stream));
}

// The remote counterpart of MakeLocal. It needs only the name of the source, so no device is
// wrapped and no activity report is set up.
bool MakeRemote(const char* name, const JexSharedVoidPtr* renderer, int32_t kind,
                ZelkaVirtualVideoSink* sink) {
  ZelkaRemoteRenderer* rr = ZelkaRemoteRendererGet(renderer, "ZelkaRemoteRendererStream");
  if (rr == nullptr) return false;
  SinkStream* s = NewSinkStream(rr->allocator);
  if (s == nullptr) return false;
  // Kind 2 gives the interactive type and any other number the noninteractive one.
  const int32_t type =
      kind == 2 ? ZELKA_SOURCETYPE_INTERACTIVE_VIDEO : ZELKA_SOURCETYPE_NONINTERACTIVE_VIDEO;
  if (ZelkaRemoteRendererStreamConstruct(&s->handle, renderer, name != nullptr ? name : "", type,
                                         rr->allocator) == nullptr) {
    JEX_LOG_ERROR(ZelkaLocalRendererLogCategory_(),
                  "No stream of %s could be made on the remote renderer", name);
    DeleteSinkStream(s);
    return false;
  }
  // The braces set the fields not named below to zero.
  ZelkaEncoderConfiguration initial = {};
  initial.width = kDefaultWidth;
  initial.height = kDefaultHeight;
  initial.frameInterval = kDefaultFrameInterval;
  initial.flags = ZELKA_ENCODERCONFIG_SIZE;
  // Configured before it is enabled, so the stream has a size and a frame interval from the moment
  // it is shared.
  ZelkaRemoteRendererStreamUpdateEncoderConfiguration(RemoteStream(s), &initial, nullptr, nullptr);
  if (!ZelkaRemoteRendererStreamEnable(RemoteStream(s))) {
    JEX_LOG_ERROR(ZelkaLocalRendererLogCategory_(), "The stream of %s was not shared", name);
    // The stream was not enabled, so deleting the wrapper is enough here, without the disabling
    // that ReleaseRemote does.
    DeleteSinkStream(s);
    return false;
  }
  sink->stream = s;
  sink->deliver = &DeliverRemote;
  sink->wantsFrames = &RemoteWanted;
  sink->minFrameInterval = &RemoteMinFrameInterval;
  // A remote stream gets its name once, at construction, so there is no hook for changing the
  // label. The setPosition hook is not written at all.
  sink->setLabel = nullptr;
  sink->setLowLatencyProfile = &RemoteLowLatency;
  sink->release = &ReleaseRemote;
  sink->remoteStats = &RemoteStats;
  sink->encodeRequest = &RemoteEncodeRequest;
  sink->setConstraints = &RemoteConstraints;
  sink->setPaused = &RemotePaused;
  return true;
}

// The stream makers of a local source kind: its device wrapper, the report
// of its local streams' wishes, and its name for remote streams.
template <Wrap wrap, void (*changed)(const JexWeakVoidPtr*),
          const char* (*nameOf)(const JexSharedVoidPtr*)>
constexpr ZelkaVirtualVideoSinkOps SourceOps() {
  // The lambdas capture nothing and so turn into plain function pointers. That is why wrap,
  // changed and nameOf are template parameters: each source kind gets its own pair of functions
  // with its three choices built in. The first maker is for local renderers, the second for remote
  // ones.
  return {&ObjectOf, &SinkName,
          [](const JexSharedVoidPtr* source, const JexSharedVoidPtr* renderer,
             const JexWeakVoidPtr*, ZelkaVirtualVideoSink* sink) {
            return MakeLocal(source, renderer, wrap, changed, sink);
          },
          [](const JexSharedVoidPtr* source, const JexSharedVoidPtr* renderer, int32_t kind,
             const char*, const JexWeakVoidPtr*, ZelkaVirtualVideoSink* sink) {
            return MakeRemote(nameOf(source), renderer, kind, sink);
          }};
}

// These tables are handed out by address at registration, so they have to last as long as the
// program, as objects at namespace scope do.
const ZelkaVirtualVideoSinkOps kCameraOps =
    SourceOps<&ZelkaDeviceConstructFromLocalCamera, &ZelkaLocalCameraLocalRendererStreamChanged_,
              &ZelkaLocalCameraGetName>();
const ZelkaVirtualVideoSinkOps kMonitorOps =
    SourceOps<&ZelkaDeviceConstructFromLocalMonitor, &ZelkaLocalMonitorLocalRendererStreamChanged_,
              &ZelkaLocalMonitorGetName>();
const ZelkaVirtualVideoSinkOps kWindowShareOps =
    SourceOps<&ZelkaDeviceConstructFromLocalWindowShare,
              &ZelkaLocalWindowShareLocalRendererStreamChanged_, &ZelkaLocalWindowShareGetName>();

}  // namespace

// Makes the local stream of a virtual source by direct call, not through one of the tables above.
bool ZelkaLocalRendererMakeVirtualVideoSink_(const JexSharedVoidPtr* source,
                                             const JexSharedVoidPtr* renderer,
                                             ZelkaVirtualVideoSink* sink) {
  return MakeLocal(source, renderer, &ZelkaDeviceConstructFromVirtualVideoSource,
                   &ZelkaVirtualVideoSourceLocalRendererStreamChanged_, sink);
}

ZelkaLocalRendererStream* ZelkaLocalRendererSinkStream_(const ZelkaVirtualVideoSink* sink) {
  // The release function doubles as the mark of the sink's kind. A sink with another one yields
  // null, because its stream pointer cannot be assumed to be a SinkStream holding a local stream.
  return sink != nullptr && sink->release == &ReleaseLocalStream ? LocalStream(sink->stream)
                                                                 : nullptr;
}

// Adds the statistics of both lists to stats. Empty lists give true. On false, entries added
// before the failure stay in stats.
bool ZelkaLocalRendererAppendSinkStats_(const ZelkaVirtualVideoSink* localStreams,
                                        const ZelkaVirtualVideoSink* remoteStreams,
                                        ZelkaLocalVideoSourceStats* stats,
                                        JexAllocator* allocator) {
  using LocalStats = jexcontainers::Vector<zelkarecord::ElementOps<
      ZelkaLocalRendererStreamStats, ZelkaLocalRendererStreamStatsConstructCopy,
      ZelkaLocalRendererStreamStatsAssign, ZelkaLocalRendererStreamStatsDestruct>>;
  using RemoteStatsVector = jexcontainers::Vector<zelkarecord::ElementOps<
      ZelkaRemoteRendererStreamStats, ZelkaRemoteRendererStreamStatsConstructCopy,
      ZelkaRemoteRendererStreamStatsAssign, ZelkaRemoteRendererStreamStatsDestruct>>;
  bool ok = true;
  for (const ZelkaVirtualVideoSink* k = localStreams; ok && k != nullptr; k = k->next) {
    const ZelkaLocalRendererStream* stream = ZelkaLocalRendererSinkStream_(k);
    if (stream == nullptr) continue;
    ZelkaLocalRendererStreamStats one;
    ZelkaLocalRendererStreamStatsConstructDefault(&one, allocator);
    // A stream that gives no statistics is passed over and is no failure; only a failed PushBack
    // ends the walk. The record is destroyed on either path, and the vector keeps a copy of its
    // own.
    ok = !ZelkaLocalRendererStreamGetStats(stream, &one) ||
         LocalStats::PushBack(&stats->localRendererStreams, &one);
    ZelkaLocalRendererStreamStatsDestruct(&one);
  }
  for (const ZelkaVirtualVideoSink* k = remoteStreams; ok && k != nullptr; k = k->next) {
    // The hook itself is tested here, not the release function, so a sink made elsewhere is
    // counted too if it offers remoteStats.
    if (k->remoteStats == nullptr) continue;
    ZelkaRemoteRendererStreamStats one;
    ZelkaRemoteRendererStreamStatsConstructDefault(&one, allocator);
    ok = !k->remoteStats(k->stream, &one) ||
         RemoteStatsVector::PushBack(&stats->remoteRendererStreams, &one);
    ZelkaRemoteRendererStreamStatsDestruct(&one);
  }
  return ok;
}

bool ZelkaLocalRendererSinkSetPaused_(const ZelkaVirtualVideoSink* sink, bool paused) {
  // Local sinks, like null, are refused, since the cast in RemoteStream holds only for sinks that
  // MakeRemote filled.
  if (sink == nullptr || sink->release != &ReleaseRemote) return false;
  ZelkaRemoteRendererStreamSetPaused(RemoteStream(sink->stream), paused);
  return true;
}

namespace {

// A new reference to the local stream of the sink list shown on the
// renderer (object); false when the list has none there.
bool LocalStreamOn(const ZelkaVirtualVideoSink* list, const void* renderer,
                   JexSharedVoidPtr* out) {
  for (const ZelkaVirtualVideoSink* k = list; k != nullptr; k = k->next) {
    // Needs both the right renderer and the local kind. The first match decides, and the new
    // reference lets the caller leave the lock of the list and still use the stream.
    if (k->renderer != renderer || k->release != &ReleaseLocalStream) continue;
    return JexSharedVoidPtrConstructCopy(out, &static_cast<SinkStream*>(k->stream)->handle) !=
           nullptr;
  }
  return false;
}

}  // namespace

// Finds the stream that shows the device's source on the given renderer and places it. A device
// type without a branch below ends in the warning and false.
bool ZelkaLocalRendererPlaceSourceStream_(const ZelkaDevice* device,
                                          const JexSharedVoidPtr* renderer, int32_t x, int32_t y,
                                          uint32_t width, uint32_t height, int64_t frameInterval) {
  const void* target = ObjectOf(renderer);
  void* object = device != nullptr ? JexSharedVoidPtrGet(&device->object) : nullptr;
  if (target == nullptr || object == nullptr) return false;
  JexSharedVoidPtr stream;
  bool found = false;
  // The stream is placed outside the source's lock: the placement reports
  // the stream's activity back to the source, which takes it.
  if (device->type == ZELKA_DEVICETYPE_LocalCamera) {
    // The device type decides the cast, so the two must belong together. Each branch walks the
    // list under the lock of its own source, named rendererLock for the camera and renderersLock
    // for the others.
    auto* c = static_cast<ZelkaLocalCamera*>(object);
    JexCriticalSectionEnter(&c->rendererLock);
    found = LocalStreamOn(c->localStreams, target, &stream);
    JexCriticalSectionLeave(&c->rendererLock);
  } else if (device->type == ZELKA_DEVICETYPE_LocalMonitor) {
    auto* m = static_cast<ZelkaLocalMonitor*>(object);
    JexCriticalSectionEnter(&m->renderersLock);
    found = LocalStreamOn(m->localStreams, target, &stream);
    JexCriticalSectionLeave(&m->renderersLock);
  } else if (device->type == ZELKA_DEVICETYPE_LocalWindowShare) {
    auto* w = static_cast<ZelkaLocalWindowShare*>(object);
    JexCriticalSectionEnter(&w->renderersLock);
    found = LocalStreamOn(w->localStreams, target, &stream);
    JexCriticalSectionLeave(&w->renderersLock);
  }
  // The local handle is constructed only when a stream was found, so this return has nothing to
  // destroy.
  if (!found) {
    JEX_LOG_WARNING(ZelkaLocalRendererLogCategory_(), "No stream of %s on renderer %p to place",
                    ZelkaDeviceTypeToString(device->type), target);
    return false;
  }
  const bool ok = ZelkaLocalRendererSetStreamPosition(
      static_cast<ZelkaLocalRendererStream*>(JexSharedVoidPtrGet(&stream)), x, y, width, height,
      frameInterval);
  // Gives back the reference taken by LocalStreamOn, after the placement has finished with the
  // stream.
  JexSharedVoidPtrDestruct(&stream);
  return ok;
}

// Hands the tables to the camera, monitor and window share modules, which make their streams
// through them. The microphone registers its own through a separate call, and virtual sources need
// no table.
void ZelkaLocalRendererRegisterSinkOps(void) {
  ZelkaLocalCameraSetSinkOps(&kCameraOps);
  ZelkaLocalMonitorSetSinkOps(&kMonitorOps);
  ZelkaLocalWindowShareSetSinkOps(&kWindowShareOps);
  ZelkaLocalMicrophoneRegisterSinkOps_();
}
