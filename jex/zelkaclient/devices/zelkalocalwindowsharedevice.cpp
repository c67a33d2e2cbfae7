// The local window share as a device: its row of the device handle's
// operations, so that the endpoint's views and frame listeners can show it
// (its id, name and preview label, its streams in local renderers). The
// renderer places the share's stream itself (the row has no placement):
// the placement reports the stream's wishes back to the share, which takes
// its renderers' lock.
#include <mutex>

#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/devices/zelkalocalwindowshare.h"

namespace {

ZelkaLocalWindowShare* Share(void* object) { return static_cast<ZelkaLocalWindowShare*>(object); }

template <typename Op>
bool WithShare(void* object, Op op) {
  return ZelkaDeviceWithStrong_<ZelkaLocalWindowShare>(object, op);
}

const ZelkaDeviceKindOps kWindowShareRow = {
    .getId = [](void* o) -> const JexString* { return &Share(o)->id; },
    .getName = [](void* o) -> const JexString* { return &Share(o)->name; },
    .addToLocalRenderer =
        [](void* o, const JexSharedVoidPtr* renderer, int32_t) {
          return WithShare(o, [&](const JexSharedVoidPtr* h) {
            return ZelkaLocalWindowShareAddToLocalRenderer(h, renderer);
          });
        },
    .removeFromLocalRenderer =
        [](void* o, const JexSharedVoidPtr* renderer) {
          return WithShare(o, [&](const JexSharedVoidPtr* h) {
            return ZelkaLocalWindowShareRemoveFromLocalRenderer(h, renderer);
          });
        },
    .getPreviewLabel = [](void* o) -> const JexString* { return &Share(o)->previewLabel; },
};

}  // namespace

void ZelkaLocalWindowShareRegisterDevice_(void) {
  static std::once_flag once;
  std::call_once(once, [] {
    ZelkaDeviceRegisterKind_(ZELKA_DEVICETYPE_LocalWindowShare, &kWindowShareRow);
  });
}
