// The endpoint's table, as the endpoint's module set it, and the window
// share's table, as the window share module registered it.
#include "jex/zelkaclient/devices/zelkadeviceendpoint.h"

#include <atomic>

namespace {

std::atomic<const ZelkaDeviceEndpointOps*> g_deviceEndpointOps{nullptr};
std::atomic<const ZelkaEndpointWindowShareOps*> g_windowShareOps{nullptr};

}  // namespace

void ZelkaDeviceEndpointSetOps_(const ZelkaDeviceEndpointOps* ops) {
  g_deviceEndpointOps.store(ops, std::memory_order_release);
}

const ZelkaDeviceEndpointOps* ZelkaDeviceEndpoints_(void) {
  return g_deviceEndpointOps.load(std::memory_order_acquire);
}

void ZelkaEndpointSetWindowShareOps(const ZelkaEndpointWindowShareOps* ops) {
  g_windowShareOps.store(ops, std::memory_order_release);
}

const ZelkaEndpointWindowShareOps* ZelkaEndpointGetWindowShareOps_(void) {
  return g_windowShareOps.load(std::memory_order_acquire);
}
