// The virtual sources as devices: their rows of the device handle's
// operations and the way back from a device handle to a virtual video
// source. Kept apart from the sources' own units, whose endpoint and
// camera-control headers clash with the public device header.
#include <mutex>

#include "jex/zelkaclient/zelkadevice.h"
#include "jex/zelkaclient/zelkavirtualaudiosource.h"
#include "jex/zelkaclient/zelkavirtualvideosource.h"

namespace {

// Runs op with a strong handle of the object behind a row's entry; false
// once the object is gone.
template <typename T, typename Op>
bool WithHandle(void* object, Op op) {
  JexSharedVoidPtr strong;
  if (!ZelkaApiObjectPromote_(&static_cast<T*>(object)->head, &strong)) return false;
  bool result = op(&strong);
  JexSharedVoidPtrDestruct(&strong);
  return result;
}

const ZelkaDeviceKindOperations kVideoRow = {
    [](void* o) -> const JexString* { return &static_cast<ZelkaVirtualVideoSource*>(o)->id; },
    [](void* o) -> const JexString* { return &static_cast<ZelkaVirtualVideoSource*>(o)->name; },
    [](void* o, const JexSharedVoidPtr* renderer, int32_t) {
      return WithHandle<ZelkaVirtualVideoSource>(o, [&](const JexSharedVoidPtr* h) {
        return ZelkaVirtualVideoSourceAddToLocalRenderer(h, renderer);
      });
    },
    [](void* o, const JexSharedVoidPtr* renderer) {
      return WithHandle<ZelkaVirtualVideoSource>(o, [&](const JexSharedVoidPtr* h) {
        return ZelkaVirtualVideoSourceRemoveFromLocalRenderer(h, renderer);
      });
    },
    nullptr,
    nullptr,
    nullptr,
    [](void* o) -> const JexString* {
      return &static_cast<ZelkaVirtualVideoSource*>(o)->previewLabel;
    },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

const ZelkaDeviceKindOperations kAudioRow = {
    [](void* o) -> const JexString* { return &static_cast<ZelkaVirtualAudioSource*>(o)->id; },
    [](void* o) -> const JexString* { return &static_cast<ZelkaVirtualAudioSource*>(o)->name; },
    nullptr,
    nullptr,
    [](void* o, const JexSharedVoidPtr* speaker) {
      return WithHandle<ZelkaVirtualAudioSource>(o, [&](const JexSharedVoidPtr* h) {
        return ZelkaVirtualAudioSourceAddToLocalSpeaker(h, speaker);
      });
    },
    [](void* o, const JexSharedVoidPtr* speaker) {
      return WithHandle<ZelkaVirtualAudioSource>(o, [&](const JexSharedVoidPtr* h) {
        return ZelkaVirtualAudioSourceRemoveFromLocalSpeaker(h, speaker);
      });
    },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

// Installs both rows (once; later calls do nothing).
void ZelkaVirtualSourcesRegisterDeviceKinds(void) {
  static std::once_flag once;
  std::call_once(once, [] {
    ZelkaDeviceRegisterKind_(ZELKA_DEVICETYPE_VirtualVideoSource, &kVideoRow);
    ZelkaDeviceRegisterKind_(ZELKA_DEVICETYPE_VirtualAudioSource, &kAudioRow);
  });
}

JexSharedVoidPtr* ZelkaDeviceGetVirtualVideoSource(JexSharedVoidPtr* handle,
                                                   const JexSharedVoidPtr* device,
                                                   JexAllocator*) {
  JexSharedVoidPtrConstructDefault(handle);
  ZelkaDevice* d = ZelkaDeviceOf_(device, "ZelkaDeviceGetVirtualVideoSource");
  if (d == nullptr || d->type != ZELKA_DEVICETYPE_VirtualVideoSource) return nullptr;
  JexSharedVoidPtrConstructCopy(handle, &d->object);
  return handle;
}
