// The exports of the endpoint's local devices (zelkaapi_endpointdevices.h).
// The plain exports are generated from tools/genexports/tables/zelkaendpointdevicesapi.txt.
#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/os/jexproperties.h"
#include "jex/os/jexpropertyvalue.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointdevices.h"
#include "jex/zelkaclient/endpoint/zelkaendpointshare.h"
#include "zelkaapi_endpointdevices.h"

namespace {

// The application's list callback: the entries handed over as texts.
void RunWhitelistRequest(JexProperties* properties) {
  JexSharedVoidPtr* handle = JexPropertiesGetSharedVoidPtr(properties, "pointer");
  void** onComplete = JexPropertiesGetVoidPtr(properties, "onComplete");
  if (handle == nullptr || onComplete == nullptr || JexSharedPtrIsNull(handle)) return;
  auto* e = static_cast<ZelkaEndpoint*>(handle->object);
  ZelkaEndpointOnWhitelistedAudioDevicesNative callback = nullptr;
  memcpy(&callback, onComplete, sizeof(callback));
  JexVector<JexString> names;
  JexVectorStringConstructDefault(&names, e->allocator);
  if (ZelkaEndpointCopyWhitelist_(e, &names)) {
    JexSizeT count = JexVectorGetSize(&names);
    auto* texts = static_cast<const char**>(
        JexAllocatorAllocateArray(e->allocator, count > 0 ? count : 1, sizeof(const char*)));
    if (texts != nullptr) {
      for (JexSizeT i = 0; i < count; ++i) texts[i] = JexStringGetCStr(&names.begin[i]);
      callback(handle, texts, (uint32_t)count);
      JexAllocatorDeallocateArray(e->allocator, texts, count > 0 ? count : 1, sizeof(const char*));
    }
  }
  JexVectorStringDestruct(&names);
}

}  // namespace

#define ENDPOINT_OR(result)                               \
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__); \
  if (e == nullptr) return result

ZELKA_EXPORT bool ZelkaEndpointGetWhitelistedAudioDevicesNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnWhitelistedAudioDevicesNative onComplete) {
  ZELKA_API_HANDLES(false, &endpoint);
  ENDPOINT_OR(false);
  JEX_LOG_INFO(JexLogRegisterCategory("ZelkaEndpoint", "The endpoint object"),
               "Get a vector of audio devices from the whitelist.");
  if (onComplete == nullptr) return false;
  void* callback = nullptr;
  memcpy(&callback, &onComplete, sizeof(callback));
  return ZelkaEndpointPostWhitelistRequest_(e, &RunWhitelistRequest, callback);
}

ZELKA_EXPORT bool ZelkaEndpointHideViewNative(JexSharedVoidPtr* endpoint, void* viewId) {
  ZELKA_API_HANDLES(false, &endpoint);
  ENDPOINT_OR(false);
  return ZelkaEndpointHideView(e, static_cast<const char*>(viewId));
}

ZELKA_EXPORT const char* ZelkaEndpointGetRendererOptionsForViewIdNative(
    JexSharedVoidPtr* endpoint, void* viewId) {
  ZELKA_API_HANDLES("", &endpoint);
  ENDPOINT_OR("");
  JexString text;
  JexStringConstructDefault(&text, e->allocator);
  const bool ok = ZelkaEndpointGetRendererOptionsForViewId(e, viewId, &text);
  const char* result = ZelkaEndpointKeepViewText_(e, ok ? &text : nullptr);
  JexStringDestruct(&text);
  return result;
}
