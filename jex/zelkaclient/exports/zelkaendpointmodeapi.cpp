// The export of the endpoint mode: a thin check in front of the endpoint
// object.
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointmode.h"
#include "zelkaapi_endpointmode.h"

extern "C" {

ZELKA_EXPORT bool ZelkaEndpointSetModeNative(JexSharedVoidPtr* endpoint, ZelkaEndpointMode mode) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointSetMode(e, mode);
}

}  // extern "C"
