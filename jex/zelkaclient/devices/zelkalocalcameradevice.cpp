// The local camera as a device: its row of the device handle's operations
// and its sender operations in the room; the microphone's row and sender
// operations. Kept apart from the camera's own
// unit, whose camera-control header clashes with the public device header.
#include <mutex>

#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/devices/zelkalocalcamera.h"
#include "jex/zelkaclient/devices/zelkalocalmicrophone.h"
#include "jex/zelkaclient/devices/zelkaroomsenders.h"

namespace {

// The row's functions receive the bare object, while the camera's operations want a shared handle.
// ZelkaDeviceWithStrong_ runs op with such a handle, so the entries below need not obtain one
// themselves.
template <typename Op>
bool WithHandle(void* object, Op op) {
  return ZelkaDeviceWithStrong_<ZelkaLocalCamera>(object, op);
}

// The table through which a device handle reaches the camera without knowing its type. Operations
// not named here, such as the speaker pair, stay at the struct's default. The casts hold only
// while this row is registered for ZelkaLocalCamera objects alone.
const ZelkaDeviceKindOps kCameraRow = {
    .getId = [](void* o) -> const JexString* { return &static_cast<ZelkaLocalCamera*>(o)->id; },
    .getName = [](void* o) -> const JexString* { return &static_cast<ZelkaLocalCamera*>(o)->name; },
    .addToLocalRenderer =
        [](void* o, const JexSharedVoidPtr* renderer, int32_t) {
          return WithHandle(o, [&](const JexSharedVoidPtr* h) {
            return ZelkaLocalCameraAddToLocalRenderer(h, renderer);
          });
        },
    .removeFromLocalRenderer =
        [](void* o, const JexSharedVoidPtr* renderer) {
          return WithHandle(o, [&](const JexSharedVoidPtr* h) {
            return ZelkaLocalCameraRemoveFromLocalRenderer(h, renderer);
          });
        },
    .getPreviewLabel = [](void* o) -> const JexString* {
      // The label depends on contentShare at the moment of the call: previewStreamLabel while it
      // is set, previewLabel otherwise. Both are members of the camera, so the pointer is valid no
      // longer than the camera.
      auto* c = static_cast<ZelkaLocalCamera*>(o);
      return c->contentShare.load() ? &c->previewStreamLabel : &c->previewLabel;
    },
    .getLocalCamera =
        [](void* o, JexSharedVoidPtr* camera) {
          return ZelkaApiObjectPromote_(&static_cast<ZelkaLocalCamera*>(o)->head, camera);
        },
};

// The microphone plays on local speakers (loopback, or a virtual speaker
// such as a frame listener's).
template <typename Op>
bool WithMicrophone(void* object, Op op) {
  return ZelkaDeviceWithStrong_<ZelkaLocalMicrophone>(object, op);
}

const ZelkaDeviceKindOps kMicrophoneRow = {
    .getId = [](void* o) -> const JexString* { return &static_cast<ZelkaLocalMicrophone*>(o)->id; },
    .getName = [](void* o) -> const JexString* {
      return &static_cast<ZelkaLocalMicrophone*>(o)->name;
    },
    .addToLocalSpeaker =
        [](void* o, const JexSharedVoidPtr* speaker) {
          return WithMicrophone(o, [&](const JexSharedVoidPtr* h) {
            return ZelkaLocalMicrophoneAddToLocalSpeaker(h, speaker);
          });
        },
    .removeFromLocalSpeaker =
        [](void* o, const JexSharedVoidPtr* speaker) {
          return WithMicrophone(o, [&](const JexSharedVoidPtr* h) {
            return ZelkaLocalMicrophoneRemoveFromLocalSpeaker(h, speaker);
          });
        },
};

}  // namespace

// call_once makes repeated calls do nothing: the first caller registers the row and the sender
// operations, and concurrent callers wait until that is done. The row's address is handed over, so
// it needs static storage.
void ZelkaLocalCameraRegister_(void) {
  static std::once_flag once;
  std::call_once(once, [] {
    ZelkaDeviceRegisterKind_(ZELKA_DEVICETYPE_LocalCamera, &kCameraRow);
    ZelkaRoomSetSenderOperations_(ZELKA_ROOMDEVICE_Camera, &ZelkaLocalCameraAddToRemoteRenderer,
                                  &ZelkaLocalCameraRemoveFromRemoteRenderer);
  });
}

// ZelkaLocalMicrophoneConstruct calls this before anything else, so the row and the room's
// operations are in place before it gives out a handle.
void ZelkaLocalMicrophoneRegister_(void) {
  static std::once_flag once;
  std::call_once(once, [] {
    ZelkaDeviceRegisterKind_(ZELKA_DEVICETYPE_LocalMicrophone, &kMicrophoneRow);
    ZelkaRoomSetSenderOperations_(ZELKA_ROOMDEVICE_Microphone,
                                  &ZelkaLocalMicrophoneAddToRemoteSpeaker,
                                  &ZelkaLocalMicrophoneRemoveFromRemoteSpeaker);
  });
}
