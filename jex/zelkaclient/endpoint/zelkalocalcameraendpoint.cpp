// What the local camera tells its endpoint: its capture state changes, to
// the endpoint's local camera family.
#include "jex/os/jexlog.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlocal.h"
#include "jex/zelkaclient/devices/zelkalocalcamera.h"

void ZelkaLocalCameraNotifyStateUpdate(ZelkaLocalCamera* camera, int32_t state) {
  JexSharedVoidPtr endpoint;
  if (JexSharedVoidPtrConstructFromWeakPtr(&endpoint, &camera->endpoint) == nullptr) {
    JEX_LOG_WARNING(JexLogRegisterCategory("ZelkaLocalCamera", "Local camera"),
                    "Failed to construct endpoint from handle");
    return;
  }
  ZelkaEndpointNotifyDeviceState_(&endpoint, &camera->head.weakSelf, ZELKA_DEVICETYPE_LocalCamera, state);
  JexSharedVoidPtrDestruct(&endpoint);
}
