// The virtual sources as devices: their rows of the device handle's
// operations, the way back from a device handle to a virtual video source,
// and a virtual video source's placement in a local renderer. Kept apart from the sources' own units, whose endpoint and
// camera-control headers clash with the public device header.
#include <mutex>

#include "jex/os/jexlog.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/devices/zelkarendererstreams.h"
#include "jex/zelkaclient/devices/zelkavirtualaudiosource.h"
#include "jex/zelkaclient/devices/zelkavirtualvideosource.h"

namespace {

// Runs op with a strong handle of the object behind a row's entry; false
// once the object is gone.
template <typename T, typename Op>
bool VirtualWithHandle(void* object, Op op) {
  // A row entry gets a bare pointer while the source functions it calls take a handle, so a strong
  // one is made for the length of the call. It also keeps the source from being destructed while
  // op runs, and must be given back once op has returned.
  JexSharedVoidPtr strong;
  if (!ZelkaApiObjectPromote_(&static_cast<T*>(object)->head, &strong)) return false;
  bool result = op(&strong);
  JexSharedVoidPtrDestruct(&strong);
  return result;
}

// Entries left out of a row are null by aggregate initialisation: this one has no speaker entries,
// and the audio row has no renderer or preview entries.
const ZelkaDeviceKindOps kVideoRow = {
    .getId = [](void* o) -> const JexString* {
      // Points into the source's own record, with no copy and no reference taken, so the string is
      // good only while the source lives. The name and preview label entries work the same way.
      return &static_cast<ZelkaVirtualVideoSource*>(o)->id;
    },
    .getName = [](void* o) -> const JexString* {
      return &static_cast<ZelkaVirtualVideoSource*>(o)->name;
    },
    .addToLocalRenderer =
        [](void* o, const JexSharedVoidPtr* renderer, int32_t) {
          return VirtualWithHandle<ZelkaVirtualVideoSource>(o, [&](const JexSharedVoidPtr* h) {
            return ZelkaVirtualVideoSourceAddToLocalRenderer(h, renderer);
          });
        },
    .removeFromLocalRenderer =
        [](void* o, const JexSharedVoidPtr* renderer) {
          return VirtualWithHandle<ZelkaVirtualVideoSource>(o, [&](const JexSharedVoidPtr* h) {
            return ZelkaVirtualVideoSourceRemoveFromLocalRenderer(h, renderer);
          });
        },
    .setPositionInLocalRenderer =
        [](void* o, const JexSharedVoidPtr* renderer, int32_t, int32_t, uint32_t width,
           uint32_t height, JexTime frameInterval) {
          // The two unnamed int32_t arguments are dropped here: a virtual source is placed by size
          // and frame interval alone, and the function called below passes 0, 0 as the position.
          return VirtualWithHandle<ZelkaVirtualVideoSource>(o, [&](const JexSharedVoidPtr* h) {
            return ZelkaVirtualVideoSourceSetStreamParametersInLocalRenderer(h, renderer, width,
                                                                             height, frameInterval);
          });
        },
    .getPreviewLabel = [](void* o) -> const JexString* {
      return &static_cast<ZelkaVirtualVideoSource*>(o)->previewLabel;
    },
};

const ZelkaDeviceKindOps kAudioRow = {
    .getId = [](void* o) -> const JexString* {
      return &static_cast<ZelkaVirtualAudioSource*>(o)->id;
    },
    .getName = [](void* o) -> const JexString* {
      return &static_cast<ZelkaVirtualAudioSource*>(o)->name;
    },
    .addToLocalSpeaker =
        [](void* o, const JexSharedVoidPtr* speaker) {
          return VirtualWithHandle<ZelkaVirtualAudioSource>(o, [&](const JexSharedVoidPtr* h) {
            return ZelkaVirtualAudioSourceAddToLocalSpeaker(h, speaker);
          });
        },
    .removeFromLocalSpeaker =
        [](void* o, const JexSharedVoidPtr* speaker) {
          return VirtualWithHandle<ZelkaVirtualAudioSource>(o, [&](const JexSharedVoidPtr* h) {
            return ZelkaVirtualAudioSourceRemoveFromLocalSpeaker(h, speaker);
          });
        },
};

}  // namespace

// Installs both rows (once; later calls do nothing).
void ZelkaVirtualSourcesRegisterDeviceKinds(void) {
  // ZelkaVirtualVideoSourceConstruct calls this for each new source, possibly on several threads,
  // so the flag has to outlive the call. The rows have static storage, which keeps the registered
  // pointers valid.
  static std::once_flag once;
  std::call_once(once, [] {
    ZelkaDeviceRegisterKind_(ZELKA_DEVICETYPE_VirtualVideoSource, &kVideoRow);
    ZelkaDeviceRegisterKind_(ZELKA_DEVICETYPE_VirtualAudioSource, &kAudioRow);
  });
}

// Places the source's stream in one local renderer. It finds the sink that Attach linked for that
// renderer, asks for the stream behind it and sets that stream's size and frame interval. False
// for a bad handle, a renderer the source was not added to, or a position the stream refuses.
bool ZelkaVirtualVideoSourceSetStreamParametersInLocalRenderer(const JexSharedVoidPtr* source,
                                                               const JexSharedVoidPtr* renderer,
                                                               uint32_t width, uint32_t height,
                                                               JexTime frameInterval) {
  const char* api = "ZelkaVirtualVideoSourceSetStreamParametersInLocalRenderer";
  ZelkaVirtualVideoSource* v = ZelkaVirtualVideoSourceGet(source, api);
  const void* object = renderer != nullptr ? JexSharedVoidPtrGet(renderer) : nullptr;
  if (v == nullptr || object == nullptr) return false;
  const char* rendererName =
      ZelkaRendererStreams_()->getName(static_cast<const ZelkaLocalRenderer*>(object));
  bool ok = false;
  // Held from the search until the position is set: Detach unlinks a sink under this lock before
  // releasing it, so the stream found here cannot be released in between.
  JexCriticalSectionEnter(&v->renderersLock);
  ZelkaLocalRendererStream* stream = nullptr;
  // Sinks are matched by the renderer's object pointer, not by handle. The loop ends at the first
  // match that yields a stream.
  for (ZelkaVirtualVideoSink* k = v->localStreams; k != nullptr && stream == nullptr; k = k->next)
    if (k->renderer == object) stream = ZelkaRendererStreams_()->sinkStream(k);
  if (stream != nullptr) {
    JEX_LOG_INFO(ZelkaApiGetLogCategory_(), "VirtualVideoSource %s > %s",
                 JexStringGetCStr(&v->name), rendererName);
    ok = ZelkaRendererStreams_()->setStreamPosition(stream, 0, 0, width, height, frameInterval);
  } else {
    JEX_LOG_WARNING(ZelkaApiGetLogCategory_(), "Unable to find stream when %s is added to %s",
                    JexStringGetCStr(&v->name), rendererName);
  }
  JexCriticalSectionLeave(&v->renderersLock);
  return ok;
}

JexSharedVoidPtr* ZelkaDeviceGetVirtualVideoSource(JexSharedVoidPtr* handle,
                                                   const JexSharedVoidPtr* device,
                                                   JexAllocator*) {
  // Comes before the checks so that a null result leaves the handle empty.
  JexSharedVoidPtrConstructDefault(handle);
  ZelkaDevice* d = ZelkaDeviceOf_(device, "ZelkaDeviceGetVirtualVideoSource");
  // The device's object is untyped, so its type has to be checked before it is handed out as a
  // virtual video source.
  if (d == nullptr || d->type != ZELKA_DEVICETYPE_VirtualVideoSource) return nullptr;
  // A further strong reference, which the caller must destruct.
  JexSharedVoidPtrConstructCopy(handle, &d->object);
  return handle;
}
