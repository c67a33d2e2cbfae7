// The exports of the endpoint's virtual sources and energy families: thin
// checks in front of the endpoint object.
// The plain exports are generated from tools/genexports/tables/zelkaendpointmediaapi.txt.
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/devices/zelkaaudioframe.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlocal.h"
#include "jex/zelkaclient/endpoint/zelkaendpointremote.h"
#include "jex/zelkaclient/endpoint/zelkaendpointviews.h"
#include "jex/zelkaclient/endpoint/zelkaendpointvirtual.h"
#include "zelkaapi_endpointmedia.h"

extern "C" {

ZELKA_EXPORT bool ZelkaEndpointSendVirtualAudioSourceFrameNative(JexSharedVoidPtr* endpoint,
                                                                 const JexSharedVoidPtr* source,
                                                                 const JexSharedVoidPtr* frame) {
  ZELKA_API_HANDLES(false, &endpoint, &source, &frame);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  if (e == nullptr || !ZelkaApiCheckArgument_(frame, __func__, "frame")) return false;
  auto* wrapper = static_cast<ZelkaAudioFrame*>(JexSharedVoidPtrGet(frame));
  if (wrapper == nullptr) return false;
  return ZelkaEndpointSendVirtualAudioSourceFrame(e, source, &wrapper->frame);
}

}  // extern "C"
