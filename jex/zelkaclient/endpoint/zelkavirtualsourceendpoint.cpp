// What the virtual sources need of their endpoint.
#include "jex/zelkaclient/devices/zelkavirtualsourceendpoint.h"

#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"

bool ZelkaVirtualSourcePostOnEndpoint_(const JexWeakVoidPtr* endpoint,
                                       const JexWeakVoidPtr* self,
                                       ZelkaExecutorFunction function, JexAllocator* allocator,
                                       uint64_t token) {
  JexSharedVoidPtr strongEndpoint, strongSelf;
  if (JexSharedVoidPtrConstructFromWeakPtr(&strongEndpoint, endpoint) == nullptr) return false;
  bool ok = false;
  if (JexSharedVoidPtrConstructFromWeakPtr(&strongSelf, self) != nullptr) {
    JexProperties set;
    if (JexPropertiesConstruct(&set, allocator) != nullptr) {
      ok = JexPropertiesSetSharedVoidPtr(&set, "pointer", &strongSelf, false) &&
           (token == 0 || JexPropertiesSetUint64(&set, "token", token, false)) &&
           ZelkaEndpointExecuteAsync(static_cast<ZelkaEndpoint*>(strongEndpoint.object), function,
                                     &set);
      JexPropertiesDestruct(&set);
    }
    // A source posts from its own threads too (a capture thread, when the
    // picture's size changes), where these references can be the last ones
    // once the application let go meanwhile: the source's destruction joins
    // that very thread and frees what it runs on, so a last one goes to a
    // clean-up thread. On the application's own thread it goes in place.
    ZelkaExecutorReleaseHeld(&strongSelf);
  }
  ZelkaExecutorReleaseHeld(&strongEndpoint);
  return ok;
}

int32_t ZelkaVirtualSourceEndpointProfile_(const JexWeakVoidPtr* endpoint) {
  JexSharedVoidPtr strong;
  if (JexSharedVoidPtrConstructFromWeakPtr(&strong, endpoint) == nullptr) return 1;
  int32_t profile = static_cast<ZelkaEndpoint*>(strong.object)->cpuTradeOffProfile;
  JexSharedVoidPtrDestruct(&strong);
  return profile;
}
