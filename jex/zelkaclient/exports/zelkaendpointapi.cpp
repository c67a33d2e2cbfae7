// The endpoint's exports: thin checks in front of the endpoint object.
// The plain exports are generated from tools/genexports/tables/zelkaendpointapi.txt.
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/endpoint/zelkaendpointanalytics.h"
#include "zelkaapi_endpointobject.h"
#include "zelkaapi_endpointservices.h"

extern "C" {

ZELKA_EXPORT bool ZelkaEndpointNuvarisNotifyApplicationEventNative(JexSharedVoidPtr* endpoint,
                                                                   const char* eventName,
                                                                   const char* const* params,
                                                                   JexSizeT count) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaApiCheckArgument_(eventName, __func__, "eventName") &&
         (count == 0 || ZelkaApiCheckArgument_(params, __func__, "params")) &&
         ZelkaEndpointNuvarisNotifyApplicationEvent(e, eventName, params, count);
}

}  // extern "C"
