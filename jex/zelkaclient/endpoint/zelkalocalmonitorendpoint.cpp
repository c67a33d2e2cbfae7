// What the local monitor tells its endpoint: its capture state changes, to
// the endpoint's monitor family.
#include "jex/os/jexlog.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlocal.h"
#include "jex/zelkaclient/devices/zelkalocalmonitor.h"

void ZelkaLocalMonitorNotifyStateUpdate(ZelkaLocalMonitor* monitor, int32_t state) {
  JexSharedVoidPtr endpoint;
  if (JexSharedVoidPtrConstructFromWeakPtr(&endpoint, &monitor->endpoint) == nullptr) {
    JEX_LOG_ERROR(JexLogRegisterCategory("ZelkaLocalMonitor", "Local monitor"),
                  "Failed to construct endpoint from handle");
    return;
  }
  ZelkaEndpointNotifyDeviceState_(&endpoint, &monitor->head.weakSelf, ZELKA_DEVICETYPE_LocalMonitor, state);
  JexSharedVoidPtrDestruct(&endpoint);
}
