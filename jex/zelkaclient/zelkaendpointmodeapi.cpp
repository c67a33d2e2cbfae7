// The export of the endpoint mode: a thin check in front of the endpoint
// object.
#include "jex/zelkaclient/zelkaapi_impl.h"
#include "jex/zelkaclient/zelkaendpoint.h"
#include "jex/zelkaclient/zelkaendpointmode.h"
#include "zelkaapi_endpointmode.h"

extern "C" {

ZELKA_EXPORT bool ZelkaEndpointSetModeNative(JexSharedVoidPtr* endpoint, ZelkaEndpointMode mode) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointSetMode(e, mode);
}

}  // extern "C"
