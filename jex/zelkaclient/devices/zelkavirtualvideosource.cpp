// Virtual video source.
#include "jex/zelkaclient/devices/zelkavirtualvideosource.h"

#include <string.h>

#include "jex/os/jexfile.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexpath.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/video/common/jexvideoframeconvert.h"
#include "jex/zelkaclient/devices/zelkarendererstreams.h"
#include "jex/zelkaclient/core/zelkarecord_impl.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"
#include "jex/zelkaclient/devices/zelkavideocapability.h"
#include "jex/zelkaclient/devices/zelkavideoframe.h"
#include "jex/zelkaclient/devices/zelkasinklist.h"
#include "jex/zelkaclient/devices/zelkavirtualsource.h"
#include "jex/zelkaclient/devices/zelkavirtualsourceendpoint.h"
#include "jex/zelkaclient/core/zelkaapi.h"

namespace {

using zelkavirtualsource::Hold;

// The format announced to the application in onStart and onReconfigure. It matches what goes out:
// application frames are converted to I420 before they are sent.
const int32_t kMediaFormatI420 = 3;
const int64_t kHighFrameRateInterval = 142857143;  // below it a share is high frame rate

// Both tables are null until their setters run. Without sink operations Attach and Detach return
// false; without effect operations frames go straight to the sinks. The release store in a setter
// pairs with the acquire loads here, so a reader that sees the pointer also sees the table's
// contents.
std::atomic<const ZelkaVirtualVideoSinkOps*> gSinkOps{nullptr};
std::atomic<const ZelkaVirtualVideoEffectOps*> gEffectOps{nullptr};

// Whole frames per second for the log lines, from an interval in nanoseconds, rounded down:
// 33333333 gives 30, 33333334 gives 29. Zero or a negative interval gives 0 instead of a division
// by zero.
int32_t FpsOf(int64_t interval) { return interval > 0 ? (int32_t)(1000000000 / interval) : 0; }

// The head pointer itself, so that callers can relink the list through it. Read or change the list
// under renderersLock.
ZelkaVirtualVideoSink** ListOf(ZelkaVirtualVideoSource* s, bool remote) {
  return remote ? &s->remoteStreams : &s->localStreams;
}

ZelkaVirtualVideoSink* FindSink(ZelkaVirtualVideoSink* list, const void* renderer) {
  return zelkasinklist::Find<&ZelkaVirtualVideoSink::renderer>(list, renderer);
}

void ReleaseSink(ZelkaVirtualVideoSource* s, ZelkaVirtualVideoSink* sink) {
  zelkasinklist::Release(s->allocator, sink);
}

// Only takes the sink off its list, and null means there was none for this renderer. The caller
// holds renderersLock for this and calls ReleaseSink after leaving it.
ZelkaVirtualVideoSink* Unlink(ZelkaVirtualVideoSource* s, bool remote, const void* renderer) {
  return zelkasinklist::Unlink<&ZelkaVirtualVideoSink::renderer>(ListOf(s, remote), renderer);
}

void ReleaseList(ZelkaVirtualVideoSource* s, ZelkaVirtualVideoSink* k) {
  zelkasinklist::ReleaseAll(s->allocator, k);
}

// The constraints' view of the endpoint: the endpoint's trade-off profile
// while it lives.
int32_t EndpointProfile(void* context) {
  return ZelkaDeviceEndpoints_()->virtualSourceEndpointProfile(
      &static_cast<ZelkaVirtualVideoSource*>(context)->endpoint);
}

void ZelkaVirtualVideoSourceOnConstraintsUpdated(void* userData, const JexVideoSourceConstraints*) {
  auto* s = static_cast<ZelkaVirtualVideoSource*>(userData);
  JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(), "Constraints updated %s.", s->name.text);
  bool local;
  {
    // The lock covers only the look at the list and is left before a job is posted.
    Hold hold(&s->renderersLock);
    local = s->localStreams != nullptr;
  }
  // Built sources only: the first update comes from the construction.
  if (local && s->head.constructed) ZelkaVirtualVideoSourcePostReconfigure_(s);
}

// Frames from the file: the capturer's thread. The source outlives it (its
// destruct stops the capturer first), so no reference is taken here.
void ZelkaVirtualVideoSourceOnFileFrame_(JexVideoFileCapturer*, JexVideoFrame* frame, void* data) {
  ZelkaVirtualVideoSourceSendVideoFrame_(static_cast<ZelkaVirtualVideoSource*>(data), frame);
}

// Frames back from the camera effect (its thread); data is the source,
// which unregisters before it goes.
void ZelkaVirtualVideoSourceOnEffectFrame_(const JexVideoFrame* frame, void* data) {
  // Goes to DeliverFrame_ and not to SendVideoFrame_: the latter would hand the frame to the
  // effect again and count it a second time.
  ZelkaVirtualVideoSourceDeliverFrame_(static_cast<ZelkaVirtualVideoSource*>(data), frame);
}

// Each application buffer carries its own weak reference to the source,
// freed here: the buffer may come back after the source is gone.
void ZelkaVirtualVideoSourceOnBufferReleased_(void* data, JexSizeT size, void* releaseData) {
  zelkavirtualsource::BufferReleased<ZelkaVirtualVideoSource,
                                     &ZelkaVirtualVideoSource::onExternalMediaBufferReleased>(
      static_cast<JexWeakVoidPtr*>(releaseData), data, size);
}

// Starting attaches only a source of type 1, the type whose frames SendVideoFrame_ offers to the
// effect. Stopping needs no type check, since a detach without an earlier attach does nothing.
void ZelkaVirtualVideoSourceSetCameraEffect_(ZelkaVirtualVideoSource* s, bool start) {
  if (!start)
    ZelkaVideoEffectDetach_(&s->effect, &s->effectAttached);
  else if (s->type == 1)
    ZelkaVideoEffectAttach_(&s->endpoint, &s->effect, &s->effectAttached,
                            &ZelkaVirtualVideoSourceOnEffectFrame_, s);
}

// Runs from the handle's deleter when the last strong reference goes. A source that never counted
// as constructed has only its record given back.
void ZelkaVirtualVideoSourceImplDestruct(ZelkaVirtualVideoSource* s) {
  const bool constructed = s->head.constructed;
  if (constructed) {
    JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(), "Destruct virtual video source %s", s->id.text);
    ZelkaConstraintsDestruct(&s->constraints);
    // The lists are emptied under the lock and released outside it. A frame delivered after this
    // point finds no sinks instead of ones being released.
    ZelkaVirtualVideoSink* lists[2];
    {
      Hold hold(&s->renderersLock);
      lists[0] = s->localStreams;
      lists[1] = s->remoteStreams;
      s->localStreams = s->remoteStreams = nullptr;
    }
    ReleaseList(s, lists[0]);
    ReleaseList(s, lists[1]);
    ZelkaVirtualVideoSourceSetCameraEffect_(s, false);
    JexVideoFileCapturerDestruct(&s->fileCapturer);
    // Valid whether or not an effect was attached: build makes this handle empty, and a detach
    // leaves it empty again.
    JexSharedVoidPtrDestruct(&s->effect);
    JexCriticalSectionDestruct(&s->fileLock);
    JexCriticalSectionDestruct(&s->renderersLock);
    JexCriticalSectionDestruct(&s->listenerLock);
    JexStringDestruct(&s->filePlaying);
    JexStringDestruct(&s->fileName);
    JexStringDestruct(&s->previewLabel);
    JexStringDestruct(&s->name);
    JexStringDestruct(&s->id);
  }
  zelkavirtualsource::FreeSource(s, constructed);
}

void Deleter(void* object, JexAllocator*) {
  ZelkaVirtualVideoSourceImplDestruct(static_cast<ZelkaVirtualVideoSource*>(object));
}

}  // namespace

// Finds the endpoint's effect, registers callback for its frames and keeps a reference in effect.
// It does nothing without an operations table, when already attached or once the endpoint is gone,
// so repeated calls do not register twice. If registering fails, effect and attached stay as they
// were.
void ZelkaVideoEffectAttach_(const JexWeakVoidPtr* endpoint, JexSharedVoidPtr* effect,
                             std::atomic<bool>* attached,
                             ZelkaVirtualVideoEffectFrameCallback callback, void* data) {
  const ZelkaVirtualVideoEffectOps* ops = gEffectOps.load(std::memory_order_acquire);
  if (ops == nullptr || attached->load()) return;
  JexSharedVoidPtr strong, found;
  if (JexSharedVoidPtrConstructFromWeakPtr(&strong, endpoint) == nullptr) return;
  if (ops->get(&strong, &found)) {
    if (ops->registerFrameCallback(&found, callback, data)) {
      // The reference is stored before the flag is set, because SendVideoFrame_ reads the effect
      // once it sees the flag. The local reference in found is dropped on both outcomes.
      JexSharedVoidPtrAssign(effect, &found);
      attached->store(true);
    }
    JexSharedVoidPtrDestruct(&found);
  }
  JexSharedVoidPtrDestruct(&strong);
}

void ZelkaVideoEffectDetach_(JexSharedVoidPtr* effect, std::atomic<bool>* attached) {
  const ZelkaVirtualVideoEffectOps* ops = gEffectOps.load(std::memory_order_acquire);
  // The exchange lets a single caller through: of two detaches, the second sees false and returns,
  // so the callback is unregistered once per attach.
  if (ops == nullptr || !attached->exchange(false)) return;
  ops->unregisterFrameCallback(effect);
  JexSharedVoidPtrDestruct(effect);
  // An empty handle is built again in place, so that a later attach can assign to it and the
  // source's destruct can destruct it.
  JexSharedVoidPtrConstructDefault(effect);
}

void ZelkaVirtualVideoSourceSetSinkOps(const ZelkaVirtualVideoSinkOps* ops) {
  gSinkOps.store(ops, std::memory_order_release);
}
void ZelkaVirtualVideoSourceSetEffectOps(const ZelkaVirtualVideoEffectOps* ops) {
  gEffectOps.store(ops, std::memory_order_release);
}

const ZelkaVirtualVideoEffectOps* ZelkaVirtualVideoSourceGetEffectOps_(void) {
  return gEffectOps.load(std::memory_order_acquire);
}

ZelkaVirtualVideoSource* ZelkaVirtualVideoSourceGet(const JexSharedVoidPtr* handle,
                                                    const char* api) {
  // Deleter is the same function that Construct puts into each handle of this kind. Callers treat
  // a null result as a refused handle.
  return static_cast<ZelkaVirtualVideoSource*>(
      ZelkaApiHandleObject_(handle, &Deleter, api, "virtual video source"));
}

ZelkaVirtualVideoSource* ZelkaVirtualVideoSourceImplConstructAfterSharedPtr(
    ZelkaVirtualVideoSource* s, const JexSharedVoidPtr* self) {
  return zelkavirtualsource::AfterSharedPtr(s, self, ZelkaClientLibraryLogCategory_(), __func__,
                                            "video");
}

JexSharedVoidPtr* ZelkaVirtualVideoSourceConstruct(JexSharedVoidPtr* handle,
                                                   const JexSharedVoidPtr* endpoint, int32_t type,
                                                   const char* id, const char* name,
                                                   JexAllocator* allocator) {
  // Done before the source exists, so that its device rows are installed by the time there is a
  // handle to ask about.
  ZelkaVirtualSourcesRegisterDeviceKinds();
  // Makes the source's members in a fixed order and counts them in built, which undo relies on.
  // The constraints come last because their construction already calls OnConstraintsUpdated, which
  // reads the name and takes renderersLock.
  auto build = [&](ZelkaVirtualVideoSource* s, int* built) {
    s->type = type;
    s->mediaFormat = kMediaFormatI420;
    JexSharedVoidPtrConstructDefault(&s->effect);
    // The constraints ask about the endpoint through this table. Only the trade-off profile is
    // looked up; CPU usage, bit rate percentage and share state are fixed answers for a virtual
    // source.
    const ZelkaConstraintsEndpoint table = {.context = s,
                                            .getCpuTradeOffProfile = &EndpointProfile,
                                            .getCpuUsage = [](void*) { return 0.0f; },
                                            .getMaxBitRatePercentage = [](void*) { return 100u; },
                                            .getStaticShareSvcState = [](void*) { return false; }};
    // Type 0 gets the content constraints and any other value the camera ones, although only type
    // 1 gets the camera effect.
    int32_t kind = type == 0 ? ZELKA_CONSTRAINTS_KIND_VIRTUAL_CONTENT
                             : ZELKA_CONSTRAINTS_KIND_VIRTUAL_CAMERA;
    // Each ++*built yields at least 1, so it counts without ever breaking the && chain. If
    // listenerLock cannot be made, the chain stops with built at 5 and undo starts at case 5,
    // filePlaying, the last member that was made.
    bool ok =
        JexStringConstructCStr(&s->id, id, allocator) != nullptr && ++*built &&
        JexStringConstructCStr(&s->name, name != nullptr ? name : "", allocator) != nullptr &&
        ++*built && JexStringConstructCStr(&s->previewLabel, "Preview", allocator) != nullptr &&
        ++*built && JexStringConstructDefault(&s->fileName, allocator) != nullptr && ++*built &&
        JexStringConstructDefault(&s->filePlaying, allocator) != nullptr && ++*built &&
        JexCriticalSectionConstruct(&s->listenerLock) != nullptr && ++*built &&
        JexCriticalSectionConstruct(&s->renderersLock) != nullptr && ++*built &&
        JexCriticalSectionConstruct(&s->fileLock) != nullptr && ++*built &&
        JexVideoFileCapturerConstruct(&s->fileCapturer, allocator) != nullptr && ++*built &&
        ZelkaConstraintsConstruct(&s->constraints, kind, &table,
                                  &ZelkaVirtualVideoSourceOnConstraintsUpdated, s, allocator) &&
        ++*built;
    // Gives GetCurrentEncodeFrameInterval an answer before the first start; Reconfigure replaces
    // it with the negotiated interval.
    if (ok) s->currentInterval.store(ZelkaConstraintsGetMaxFrameInterval(&s->constraints));
    return ok;
  };
  auto undo = [](ZelkaVirtualVideoSource* s, int built) {
    // The case numbers are positions in build's chain and fall through to undo in reverse. A
    // member added to the chain needs its case at the same position and a line in ImplDestruct.
    // With 10 built, only making the handle failed, and everything is undone.
    switch (built) {
      case 10: ZelkaConstraintsDestruct(&s->constraints); [[fallthrough]];
      case 9: JexVideoFileCapturerDestruct(&s->fileCapturer); [[fallthrough]];
      case 8: JexCriticalSectionDestruct(&s->fileLock); [[fallthrough]];
      case 7: JexCriticalSectionDestruct(&s->renderersLock); [[fallthrough]];
      case 6: JexCriticalSectionDestruct(&s->listenerLock); [[fallthrough]];
      case 5: JexStringDestruct(&s->filePlaying); [[fallthrough]];
      case 4: JexStringDestruct(&s->fileName); [[fallthrough]];
      case 3: JexStringDestruct(&s->previewLabel); [[fallthrough]];
      case 2: JexStringDestruct(&s->name); [[fallthrough]];
      case 1: JexStringDestruct(&s->id); [[fallthrough]];
      default: break;
    }
  };
  return zelkavirtualsource::Construct<ZelkaVirtualVideoSource>(
      handle, endpoint, id, allocator, ZelkaClientLibraryLogCategory_(), __func__, "video",
      &Deleter, &ZelkaVirtualVideoSourceImplConstructAfterSharedPtr, build, undo);
}

bool ZelkaVirtualVideoSourceRegisterEventListener(
    ZelkaVirtualVideoSource* s, ZelkaVirtualVideoSourceOnStart onStart,
    ZelkaVirtualVideoSourceOnReconfigure onReconfigure, ZelkaVirtualVideoSourceOnStop onStop,
    ZelkaVirtualVideoSourceOnExternalMediaBufferReleased onReleased) {
  // The four callbacks are replaced together, so Reconfigure never picks up a mixed set. A null
  // one is allowed and is skipped where it would be called. Since callbacks run outside this lock,
  // a call already under way may still reach the previous listener.
  Hold hold(&s->listenerLock);
  s->onStart = onStart;
  s->onReconfigure = onReconfigure;
  s->onStop = onStop;
  s->onExternalMediaBufferReleased = onReleased;
  return true;
}

bool ZelkaVirtualVideoSourceSetPreviewLabel(ZelkaVirtualVideoSource* s, const char* label) {
  // The label is guarded by renderersLock because Attach applies it to a new local sink under the
  // same lock: a sink being added gets the new label either there or in the loop below. A null
  // label changes nothing and only applies the current one again.
  Hold hold(&s->renderersLock);
  if (label != nullptr && JexStringAssignCStr(&s->previewLabel, label) == nullptr) return false;
  for (ZelkaVirtualVideoSink* k = s->localStreams; k != nullptr; k = k->next)
    if (k->setLabel != nullptr) k->setLabel(k->stream, &s->previewLabel);
  return true;
}

int64_t ZelkaVirtualVideoSourceGetCurrentEncodeFrameInterval(ZelkaVirtualVideoSource* s) {
  return s->currentInterval.load();
}

// ---------------------------------------------------------------------------
// Frames.

void ZelkaVirtualVideoSourceDeliverFrame_(ZelkaVirtualVideoSource* s, const JexVideoFrame* frame) {
  // Held through all deliveries, so no sink can be unlinked and released while a frame is in it.
  // Adding or removing a renderer waits meanwhile, which makes a slow deliver hold those up too.
  Hold hold(&s->renderersLock);
  for (ZelkaVirtualVideoSink* k = s->remoteStreams; k != nullptr; k = k->next)
    k->deliver(k->stream, frame);
  for (ZelkaVirtualVideoSink* k = s->localStreams; k != nullptr; k = k->next)
    k->deliver(k->stream, frame);
}

// The common way in for frames from the application and from the file. A frame goes either to the
// running camera effect, whose result comes back through OnEffectFrame_, or directly to the sinks.
void ZelkaVirtualVideoSourceSendVideoFrame_(ZelkaVirtualVideoSource* s,
                                            const JexVideoFrame* frame) {
  auto* impl = static_cast<JexVideoFrameImpl*>(frame->object);
  if (impl == nullptr) return;
  // The size recorded is the one that came in, before any resizing for the effect; GetStats_
  // reports it.
  ZelkaConstraintsSetActualSize(&s->constraints, impl->width, impl->height);
  // Counted once here, also for frames that take the way through the effect, because their return
  // goes through DeliverFrame_.
  s->framesSent.fetch_add(1, std::memory_order_relaxed);
  const ZelkaVirtualVideoEffectOps* ops = gEffectOps.load(std::memory_order_acquire);
  // The flag is tested before the effect is used, as the handle is empty until an attach has set
  // it. An effect that is attached but not started is passed over.
  if (ops != nullptr && s->type == 1 && s->effectAttached.load() && ops->isStarted(&s->effect)) {
    // The effect takes sizes of the ladder only: exactly one frame goes to
    // it, resized when its size is off the ladder.
    uint32_t w = (uint32_t)impl->width, h = (uint32_t)impl->height;
    ZelkaVideoCapabilitySnapToLadder(&w, &h);
    JexVideoFrame resized;
    // resized is constructed only when the resize succeeds, so it is destructed only in that
    // branch. If the resize fails, the frame goes to the effect at its own size.
    if ((w != impl->width || h != impl->height) &&
        ZelkaVideoFrameResizeFrame(frame, &resized, w, h, JexVideoFourcc("I420"), false,
                                   s->allocator, s->allocator)) {
      ops->processFrame(&s->effect, &resized);
      JexVideoFrameDestruct(&resized);
    } else {
      ops->processFrame(&s->effect, frame);
    }
    // The effect delivers its own frame later; going on would send this one as well.
    return;
  }
  ZelkaVirtualVideoSourceDeliverFrame_(s, frame);
}

namespace {

// Converts once to I420 and sends; false when the conversion fails.
bool ConvertAndSend(ZelkaVirtualVideoSource* s, const JexVideoFrame* frame) {
  JexVideoFrame converted;
  if (JexVideoFrameConstructConverted(&converted, JexVideoFourcc("I420"), frame, s->allocator) ==
      nullptr)
    return false;
  ZelkaVirtualVideoSourceSendVideoFrame_(s, &converted);
  JexVideoFrameDestruct(&converted);
  return true;
}

}  // namespace

void ZelkaVirtualVideoSourceOnFrame(const JexSharedVoidPtr* handle, const JexVideoFrame* frame) {
  ZelkaVirtualVideoSource* s = ZelkaVirtualVideoSourceGet(handle, "ZelkaVirtualVideoSourceOnFrame");
  if (s == nullptr || frame == nullptr || JexSharedPtrIsNull(frame)) return;
  // The result is dropped: a frame that cannot be converted is skipped, and the caller is not
  // told.
  ConvertAndSend(s, frame);
}

bool ZelkaVirtualVideoSourceSendFrameWithExternalData(const JexSharedVoidPtr* handle,
                                                      int32_t mediaFormat, uint8_t* buffer,
                                                      uint32_t size, uint32_t width,
                                                      uint32_t height) {
  ZelkaVirtualVideoSource* s =
      ZelkaVirtualVideoSourceGet(handle, "ZelkaVirtualVideoSourceSendFrameWithExternalData");
  if (s == nullptr || buffer == nullptr) return false;
  JexAllocator* heap = JexMemoryGetAllocator();
  // Made first because the wrapper takes it as release data. Once the wrapper exists,
  // OnBufferReleased_ frees it.
  JexWeakVoidPtr* weak = zelkavirtualsource::NewBufferReference(s);
  if (weak == nullptr) return false;
  JexSharedVoidPtr wrapper;
  if (ZelkaVideoFrameConstructFromKnownFormatWithExternalBuffer(
          &wrapper, mediaFormat, buffer, size, &ZelkaVirtualVideoSourceOnBufferReleased_, weak, width, height, heap) ==
      nullptr) {
    // With no wrapper there is no release callback to free the reference, so it is freed here. The
    // application's listener does not hear of the buffer in this case.
    zelkavirtualsource::FreeBufferReference(weak);
    return false;
  }
  // A conversion that fails is reported: the frame did not go out.
  bool sent = ConvertAndSend(s, &static_cast<ZelkaVideoFrame*>(wrapper.object)->frame);
  // Gives up this function's hold on the buffer. The application hears of its release when the
  // last reference to the frame goes, which may be during this call, and also when the conversion
  // failed.
  JexSharedVoidPtrDestruct(&wrapper);
  return sent;
}

bool ZelkaVirtualVideoSourceSetFilePlayback(ZelkaVirtualVideoSource* s, const char* path) {
  // Guards the switch and the file name together, because Reconfigure reads both. Nothing starts
  // or stops here: the setting is used the next time capturing starts.
  Hold hold(&s->fileLock);
  return zelkavirtualsource::SetFilePlayback(
      &s->playbackEnabled, path, s->name.text, ZelkaClientLibraryLogCategory_(), __func__,
      [&](JexSizeT length) {
        // The length test comes first and protects the rest: a null path has length 0 and is
        // refused before it is read. The name is stored last, so a path that fails an earlier test
        // leaves the accepted one in place. "a.yuv" passes the ending test, "a.YUV" does not.
        return length >= 4 && memcmp(path + length - 4, ".yuv", 4) == 0 &&
               JexFileIsRegularFile(path) && JexStringAssignCStr(&s->fileName, path) != nullptr;
      });
}

// ---------------------------------------------------------------------------
// Renderers.

namespace {

// Links a stream for the renderer into the local or remote list and posts a reconfigure, which
// decides whether capturing starts. The stream is made without renderersLock, so the list is
// checked twice: before making it, and again when linking. Adding the same renderer again makes no
// second stream and only posts the job.
bool Attach(const JexSharedVoidPtr* handle, const JexSharedVoidPtr* renderer, bool remote,
            const char* api) {
  ZelkaVirtualVideoSource* s = ZelkaVirtualVideoSourceGet(handle, api);
  const ZelkaVirtualVideoSinkOps* ops = gSinkOps.load(std::memory_order_acquire);
  if (s == nullptr || !ZelkaApiCheckArgument_(renderer, api, "renderer")) return false;
  if (ops == nullptr) {
    JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(), "%s: no renderer streams can be made", api);
    return false;
  }
  const void* object = ops->rendererObject(renderer);
  if (object == nullptr) return false;
  bool attached;
  {
    Hold hold(&s->renderersLock);
    attached = FindSink(*ListOf(s, remote), object) != nullptr;
  }
  if (attached) return ZelkaVirtualVideoSourcePostReconfigure_(s);
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "VirtualVideoSource %s > %s",
               remote ? s->id.text : s->name.text, ops->rendererName(renderer));
  ZelkaVirtualVideoSink sink = {};
  bool made;
  if (remote) {
    // Type 1 gives kind 2 with "VideoContent"; any other type gives kind 3 with a share label. For
    // type 0 the label depends on the longest interval allowed at this moment: 33333333 is below
    // the limit and gives "AppContentHFRShare", 200000000 gives "AppContentShare".
    int32_t kind = s->type == 1 ? 2 : 3;
    const char* contentType =
        s->type == 1 ? "VideoContent"
        : s->type == 0 && ZelkaConstraintsGetMaxFrameInterval(&s->constraints) <
                              kHighFrameRateInterval
            ? "AppContentHFRShare"
            : "AppContentShare";
    made = ops->makeRemoteStream(handle, renderer, kind, contentType, &s->head.weakSelf, &sink);
  } else {
    made = ops->makeLocalStream(handle, renderer, &s->head.weakSelf, &sink);
  }
  if (!made) return false;
  sink.renderer = object;
  void* storage = JexAllocatorAllocate(s->allocator, sizeof(ZelkaVirtualVideoSink));
  if (storage == nullptr) {
    // There is no node yet for ReleaseSink to work on, so the stream just made is released through
    // its own entry.
    sink.release(sink.stream);
    return false;
  }
  auto* node = new (storage) ZelkaVirtualVideoSink(sink);
  {
    Hold hold(&s->renderersLock);
    // Another thread may have linked a sink for this renderer while the lock was free. Its sink
    // stays, and node remains set so that ours is released after the lock is left.
    if (FindSink(*ListOf(s, remote), object) == nullptr) {
      node->next = *ListOf(s, remote);
      *ListOf(s, remote) = node;
      if (!remote && node->setLabel != nullptr) node->setLabel(node->stream, &s->previewLabel);
      node = nullptr;
    }
  }
  if (node != nullptr) ReleaseSink(s, node);  // a racing attach made its stream first
  // Set also when a racing attach won, as the renderer is attached either way.
  if (remote)
    s->selected.store(true);
  else
    s->previewOn.store(true);
  return ZelkaVirtualVideoSourcePostReconfigure_(s);
}

// Unlinks the renderer's sink under the lock, releases it outside and posts a reconfigure, which
// stops capturing if no remaining stream wants frames. A renderer that was not attached is no
// error: the job is posted all the same.
bool Detach(const JexSharedVoidPtr* handle, const JexSharedVoidPtr* renderer, bool remote,
            const char* api) {
  ZelkaVirtualVideoSource* s = ZelkaVirtualVideoSourceGet(handle, api);
  const ZelkaVirtualVideoSinkOps* ops = gSinkOps.load(std::memory_order_acquire);
  if (s == nullptr || !ZelkaApiCheckArgument_(renderer, api, "renderer") || ops == nullptr)
    return false;
  const void* object = ops->rendererObject(renderer);
  if (object == nullptr) return false;
  ZelkaVirtualVideoSink* found;
  bool remoteLeft;
  {
    Hold hold(&s->renderersLock);
    found = Unlink(s, remote, object);
    // Read under the same lock as the unlinking, so it describes the list as this removal left it.
    remoteLeft = s->remoteStreams != nullptr;
  }
  if (found != nullptr) {
    if (remote)
      JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "VirtualVideoSource %s removed from %s",
                   s->id.text, ops->rendererName(renderer));
    else
      JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "VirtualVideoSource %s < %s", s->name.text,
                   ops->rendererName(renderer));
    ReleaseSink(s, found);
  }
  // With two remote renderers, removing the first leaves the source selected; removing the second
  // clears it.
  if (remote && !remoteLeft) s->selected.store(false);
  if (!remote) s->previewOn.store(false);  // cleared by any removal
  return ZelkaVirtualVideoSourcePostReconfigure_(s);
}

}  // namespace

bool ZelkaVirtualVideoSourceAddToLocalRenderer(const JexSharedVoidPtr* source,
                                               const JexSharedVoidPtr* renderer) {
  return Attach(source, renderer, false, "ZelkaVirtualVideoSourceAddToLocalRenderer");
}
bool ZelkaVirtualVideoSourceRemoveFromLocalRenderer(const JexSharedVoidPtr* source,
                                                    const JexSharedVoidPtr* renderer) {
  return Detach(source, renderer, false, "ZelkaVirtualVideoSourceRemoveFromLocalRenderer");
}
bool ZelkaVirtualVideoSourceAddToRemoteRenderer(const JexSharedVoidPtr* source,
                                                const JexSharedVoidPtr* renderer) {
  return Attach(source, renderer, true, "ZelkaVirtualVideoSourceAddToRemoteRenderer");
}
bool ZelkaVirtualVideoSourceRemoveFromRemoteRenderer(const JexSharedVoidPtr* source,
                                                     const JexSharedVoidPtr* renderer) {
  return Detach(source, renderer, true, "ZelkaVirtualVideoSourceRemoveFromRemoteRenderer");
}

void ZelkaVirtualVideoSourceOnStreamChanged_(const JexWeakVoidPtr* context) {
  // The context is a weak reference because a stream may report a change after the source has
  // gone. The strong one keeps the source alive until the job is posted.
  JexSharedVoidPtr strong;
  if (context == nullptr || JexSharedVoidPtrConstructFromWeakPtr(&strong, context) == nullptr)
    return;
  ZelkaVirtualVideoSourcePostReconfigure_(static_cast<ZelkaVirtualVideoSource*>(strong.object));
  JexSharedVoidPtrDestruct(&strong);
}

void ZelkaVirtualVideoSourceOnStreamConfigurationChanged_(const JexWeakVoidPtr* context) {
  ZelkaVirtualVideoSourceOnStreamChanged_(context);
}

void ZelkaVirtualVideoSourceLocalRendererStreamChanged_(const JexWeakVoidPtr* context) {
  JexSharedVoidPtr strong;
  if (context == nullptr || JexSharedVoidPtrConstructFromWeakPtr(&strong, context) == nullptr)
    return;
  auto* s = static_cast<ZelkaVirtualVideoSource*>(strong.object);
  // Unlike OnStreamChanged_, this posts only when the answer to "does any stream want frames"
  // differs from the present capturing state, so other changes cause no job.
  bool wanted = false;
  {
    Hold hold(&s->renderersLock);
    for (ZelkaVirtualVideoSink* k = s->localStreams; k != nullptr; k = k->next)
      wanted |= k->wantsFrames(k->stream);
    for (ZelkaVirtualVideoSink* k = s->remoteStreams; k != nullptr; k = k->next)
      wanted |= k->wantsFrames(k->stream);
  }
  if (wanted != s->capturing.load()) ZelkaVirtualVideoSourcePostReconfigure_(s);
  JexSharedVoidPtrDestruct(&strong);
}

bool ZelkaVirtualVideoSourceSetCapabilityWithResourceManager_(ZelkaVirtualVideoSource* s,
                                                              int32_t profile, float cpuHeadroom) {
  return ZelkaConstraintsSetCapabilityWithResourceManager(&s->constraints, profile, cpuHeadroom);
}

// Does not change the capturing state itself: Reconfigure runs later as a job on the endpoint's
// executor and works from the state it finds then. Several posts in a row are therefore harmless,
// since a run that finds nothing changed does nothing.
bool ZelkaVirtualVideoSourcePostReconfigure_(ZelkaVirtualVideoSource* s) {
  return ZelkaDeviceEndpoints_()->virtualSourcePostOnEndpoint(
      &s->endpoint, &s->head.weakSelf, &ZelkaVirtualVideoSourceReconfigure, s->allocator, 0);
}

namespace {

bool StartPlayback(ZelkaVirtualVideoSource* s, const JexString* path) {
  // The name is kept apart from fileName so that a restart goes on with the file being played,
  // even if SetFilePlayback has accepted another one since.
  if (JexStringAssign(&s->filePlaying, path) == nullptr ||
      !JexVideoFileCapturerStart(&s->fileCapturer, path->text, nullptr, &ZelkaVirtualVideoSourceOnFileFrame_, s)) {
    JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(), "Unable to start file capturer");
    return false;
  }
  return true;
}

}  // namespace

// Compares what the streams want with what the source is doing and takes one of three steps:
// start, change the interval, or stop. If it is idle and unwanted, nothing happens. Settings are
// copied under their own locks, taken one after another, and the application is called with none
// of them held.
void ZelkaVirtualVideoSourceReconfigure(JexProperties* properties) {
  JexSharedVoidPtr* handle;
  auto* s = zelkavirtualsource::ReconfigureTarget<ZelkaVirtualVideoSource>(
      properties, &handle, ZelkaClientLibraryLogCategory_(), __func__, "ZelkaVirtualVideoSource");
  if (s == nullptr) return;
  bool wanted = false;
  // Stays at this value when no remote stream names an interval, so that the constraints' maximum
  // wins below.
  int64_t remoteMin = INT64_MAX;
  {
    Hold hold(&s->renderersLock);
    for (ZelkaVirtualVideoSink* k = s->localStreams; k != nullptr; k = k->next)
      wanted |= k->wantsFrames(k->stream);
    for (ZelkaVirtualVideoSink* k = s->remoteStreams; k != nullptr; k = k->next) {
      wanted |= k->wantsFrames(k->stream);
      if (k->minFrameInterval != nullptr) {
        int64_t interval = k->minFrameInterval(k->stream);
        if (interval < remoteMin) remoteMin = interval;
      }
    }
  }
  int64_t maxInterval = ZelkaConstraintsGetMaxFrameInterval(&s->constraints);
  // The shorter of the remote streams' interval and the allowed maximum, but not shorter than the
  // effective constraint. With 33333333 from a stream, a maximum of 66666667 and an effective
  // 50000000, the minimum is 33333333 and the result 50000000, which is 20 frames per second.
  int64_t interval = remoteMin < maxInterval ? remoteMin : maxInterval;
  int64_t effective;
  {
    Hold hold(&s->constraints.lock);
    effective = s->constraints.effective.frameInterval;
  }
  if (effective > interval) interval = effective;
  bool playback;
  JexString file;
  {
    Hold hold(&s->fileLock);
    playback = s->playbackEnabled;
    // Copied so that the file can be started without fileLock. On failure the job ends before any
    // state has changed, and there is no string to destruct.
    if (JexStringConstructCopy(&file, &s->fileName) == nullptr) {
      JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(), "Unable to construct string");
      return;
    }
  }
  ZelkaVirtualVideoSourceOnStart onStart;
  ZelkaVirtualVideoSourceOnReconfigure onReconfigure;
  ZelkaVirtualVideoSourceOnStop onStop;
  {
    Hold hold(&s->listenerLock);
    onStart = s->onStart;
    onReconfigure = s->onReconfigure;
    onStop = s->onStop;
  }
  void* userData = s->head.userData;
  // Whether the file is feeding the source now, as opposed to playback, which is the setting for
  // the next start. Stopping and interval changes go by this one, so switching the setting while
  // capturing does not mislead them.
  bool playing = JexVideoFileCapturerIsRunning(&s->fileCapturer);
  if (!s->capturing.load() && wanted) {
    // The effect is attached before the application or the file begins to send, so that the first
    // frames can already pass through it.
    ZelkaVirtualVideoSourceSetCameraEffect_(s, true);
    s->capturing.store(true);
    // Stored before onStart runs, so an application that asks for the current interval inside the
    // callback gets the new one.
    s->currentInterval.store(interval);
    if (!playback) {
      if (onStart != nullptr) zelkaapi::CallApp(onStart, handle, interval, kMediaFormatI420, userData);
    } else {
      StartPlayback(s, &file);
    }
  } else if (s->capturing.load() && wanted) {
    // An unchanged interval neither restarts the file nor calls the application.
    if (interval != s->currentInterval.load()) {
      s->currentInterval.store(interval);
      if (playing) {
        // The file paces itself: a new interval restarts the playback so
        // that it goes on instead of stopping until the next start.
        JexVideoFileCapturerStop(&s->fileCapturer);
        // StartPlayback assigns its argument to filePlaying, so it is given a copy and not that
        // string itself.
        JexString current;
        if (JexStringConstructCopy(&current, &s->filePlaying) != nullptr) {
          StartPlayback(s, &current);
          JexStringDestruct(&current);
        }
      } else if (onReconfigure != nullptr) {
        zelkaapi::CallApp(onReconfigure, handle, interval, kMediaFormatI420, userData);
      }
    }
  } else if (s->capturing.load() && !wanted) {
    // Frames the application still sends are not blocked by this flag; it serves Reconfigure, the
    // stream change check and the statistics.
    s->capturing.store(false);
    if (playing)
      JexVideoFileCapturerStop(&s->fileCapturer);
    else if (onStop != nullptr)
      zelkaapi::CallApp(onStop, handle, userData);
    // Detached last, after the file was stopped or the application told to stop.
    ZelkaVirtualVideoSourceSetCameraEffect_(s, false);
  }
  JexStringDestruct(&file);
}

// ---------------------------------------------------------------------------
// Constraints.

bool ZelkaVirtualVideoSourceSetMaxConstraints(ZelkaVirtualVideoSource* s, uint32_t width,
                                              uint32_t height, int64_t frameInterval) {
  // Nothing is posted from here. A running source takes up a new limit through
  // OnConstraintsUpdated, which posts a reconfigure if the source has a local stream. The other
  // constraint setters below rely on the same path.
  if (!ZelkaConstraintsSetMaxConstraints(&s->constraints, width, height, frameInterval)) {
    JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(), "Fail to set max constraints");
    return false;
  }
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "%s set max constraints: %ux%u@%d", s->name.text,
               width, height, FpsOf(frameInterval));
  return true;
}

bool ZelkaVirtualVideoSourceSetMinFrameInterval(ZelkaVirtualVideoSource* s, int64_t frameInterval) {
  if (!ZelkaConstraintsSetFrameInterval(&s->constraints, frameInterval)) {
    JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(), "Fail to set frame interval");
    return false;
  }
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "%s set frame interval: %d", s->name.text,
               FpsOf(frameInterval));
  return true;
}

bool ZelkaVirtualVideoSourceClearConstraints(ZelkaVirtualVideoSource* s) {
  if (!ZelkaConstraintsClear(&s->constraints)) {
    JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(), "Failed to clear constraints");
    return false;
  }
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "Successful clear constraints");
  return true;
}

bool ZelkaVirtualVideoSourceSetMaxLimitBitratePct(ZelkaVirtualVideoSource* s, uint32_t percent) {
  if (ZelkaConstraintsSetMaxLimitBitratePct(&s->constraints, percent)) return true;
  JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(),
                "Fail to update max allowed bitrate percentage constraint (%d) for %s monitor",
                (int)percent, s->name.text);
  return false;
}

bool ZelkaVirtualVideoSourceSetBoundsConstraints(ZelkaVirtualVideoSource* s, int64_t, int64_t b,
                                                 uint32_t width1, uint32_t, uint32_t height1) {
  // Only b, width1 and height1 count, with b as the frame interval; the unnamed arguments are
  // ignored. The effect is that of SetMaxConstraints with these three values.
  if (!ZelkaConstraintsSetMaxConstraints(&s->constraints, width1, height1, b)) {
    JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(), "DEPRECATED: Fail to set bounds constraints");
    return false;
  }
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "DEPRECATED: %s set bounds constraints: %ux%u@%d",
               s->name.text, width1, height1, FpsOf(b));
  return true;
}

bool ZelkaVirtualVideoSourceSetDiscreteConstraints(ZelkaVirtualVideoSource* s, int64_t, int64_t b,
                                                   uint32_t width, uint32_t height) {
  // Also the same as SetMaxConstraints: b is the frame interval, and the unnamed one is ignored.
  if (!ZelkaConstraintsSetMaxConstraints(&s->constraints, width, height, b)) {
    JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(), "DEPRECATED: Fail to set discrete constraints");
    return false;
  }
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(),
               "DEPRECATED: %s set discrete constraints: %ux%u@%d", s->name.text, width, height,
               FpsOf(b));
  return true;
}

void ZelkaVirtualVideoSourceSetLowLatencyProfile_(ZelkaVirtualVideoSource* s, bool enable) {
  JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(), "%s %s low latency profile", s->name.text,
                enable ? "enabling" : "disabling");
  // Only remote streams are asked, and those without the entry are skipped. The setting is not
  // stored, so a stream attached later does not receive it from here.
  Hold hold(&s->renderersLock);
  for (ZelkaVirtualVideoSink* k = s->remoteStreams; k != nullptr; k = k->next)
    if (k->setLowLatencyProfile != nullptr) k->setLowLatencyProfile(k->stream, enable);
}

bool ZelkaVirtualVideoSourceSetLowLatencyProfile(ZelkaVirtualVideoSource* s, bool enable) {
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "DEPRECATED: %s %s low latency profile",
               s->name.text, enable ? "enabling" : "disabling");
  ZelkaVirtualVideoSourceSetLowLatencyProfile_(s, enable);
  return true;
}

bool ZelkaVirtualVideoSourceGetStats_(ZelkaVirtualVideoSource* s, ZelkaLocalVideoSourceStats* r) {
  // An idle source has no statistics, and r is left untouched. A false result further down may
  // leave r partly filled.
  if (!s->capturing.load()) return false;
  // These assign to existing strings, so the caller must pass a record whose strings are already
  // constructed.
  if (JexStringAssign(&r->name, &s->name) == nullptr || JexStringAssign(&r->id, &s->id) == nullptr)
    return false;
  r->width = ZelkaConstraintsGetActualWidth(&s->constraints);
  r->height = ZelkaConstraintsGetActualHeight(&s->constraints);
  r->frameIntervalSet = (uint64_t)s->currentInterval.load();
  r->totalFrames = s->framesSent.load();
  r->format = (ZelkaMediaFormat)s->mediaFormat;
  // The sending streams' figures, one entry per remote stream that has them.
  Hold hold(&s->renderersLock);
  // The lock is held through the call because it walks the sinks, which Detach could otherwise
  // release.
  return ZelkaRendererStreams_()->appendSinkStats(nullptr, s->remoteStreams, r, s->allocator);
}

void ZelkaVirtualVideoSourceOnFrameHandle(const JexSharedVoidPtr* source,
                                          const JexSharedVoidPtr* frame, const char* api) {
  // Turns a frame handle into the plain frame that OnFrame takes. A refused frame handle ends
  // here; the source handle is checked by OnFrame.
  ZelkaVideoFrame* f = ZelkaVideoFrameGet(frame, api);
  if (f != nullptr) ZelkaVirtualVideoSourceOnFrame(source, ZelkaVideoFrameGetFrame_(f));
}
