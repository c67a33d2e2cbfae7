// The endpoint's exports: thin checks in front of the endpoint object.
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/endpoint/zelkaendpointanalytics.h"
#include "zelkaapi_endpointobject.h"
#include "zelkaapi_endpointservices.h"

extern "C" {

ZELKA_EXPORT JexSharedVoidPtr* ZelkaEndpointConstructNative(void* viewId, int32_t viewStyle,
                                                           uint32_t remoteParticipants,
                                                           const char* logFilter) {
  return zelkaapi::ConstructExport(
      [&](JexSharedVoidPtr* handle) {
        return ZelkaEndpointConstruct(handle, viewId, viewStyle, remoteParticipants, logFilter,
                                      JexMemoryGetAllocator());
      },
      __func__);
}

ZELKA_EXPORT JexSharedVoidPtr* ZelkaEndpointConstructCopyNative(const JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(nullptr, &endpoint);
  if (ZelkaEndpointGet(endpoint, __func__) == nullptr) return nullptr;
  return ZelkaApiHandleConstructCopy_(endpoint, __func__);
}

ZELKA_EXPORT void ZelkaEndpointDestructNative(JexSharedVoidPtr* endpoint) {
  zelkaapi::DestructExport(endpoint, __func__, [](const JexSharedVoidPtr* block, const char* api) {
    return ZelkaEndpointGet(block, api) != nullptr;
  });
}

ZELKA_EXPORT void ZelkaEndpointSetUserDataNative(JexSharedVoidPtr* endpoint, void* userData) {
  ZELKA_API_HANDLES(, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  if (e != nullptr) ZelkaEndpointSetUserData(e, userData);
}

ZELKA_EXPORT void* ZelkaEndpointGetUserDataNative(const JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(nullptr, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr ? ZelkaEndpointGetUserData(e) : nullptr;
}

ZELKA_EXPORT bool ZelkaEndpointDisableNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointDisable(e);
}

ZELKA_EXPORT const char* ZelkaEndpointGetIdNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES("", &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr ? ZelkaEndpointGetId(e) : "";
}

ZELKA_EXPORT bool ZelkaEndpointSetApplicationTagNative(JexSharedVoidPtr* endpoint,
                                                       const char* tag) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointSetApplicationTag(e, tag);
}

ZELKA_EXPORT void ZelkaEndpointSetConferenceNumberNative(JexSharedVoidPtr* endpoint,
                                                         const char* number) {
  ZELKA_API_HANDLES(, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  if (e != nullptr) ZelkaEndpointSetConferenceNumber(e, number);
}

ZELKA_EXPORT const char* ZelkaEndpointGetConferenceNumberNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(nullptr, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr ? ZelkaEndpointGetConferenceNumber(e) : nullptr;
}

ZELKA_EXPORT bool ZelkaEndpointSetLocationNative(JexSharedVoidPtr* endpoint, double latitude,
                                                 double longitude) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointSetLocation(e, latitude, longitude);
}

ZELKA_EXPORT bool ZelkaEndpointSetPoolNative(JexSharedVoidPtr* endpoint, const char* pool) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointSetPool(e, pool);
}

ZELKA_EXPORT bool ZelkaEndpointSetTURNAddressCredentialsNative(JexSharedVoidPtr* endpoint,
                                                               const char* address, uint32_t port,
                                                               const char* user,
                                                               const char* password,
                                                               int32_t baseTransport) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaApiCheckArgument_(address, __func__, "address") &&
         ZelkaEndpointSetTURNAddressCredentials(e, address, port, user, password, baseTransport);
}

ZELKA_EXPORT bool ZelkaEndpointSetTURNServerCertificateRequiredNative(JexSharedVoidPtr* endpoint,
                                                                      bool required) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointSetTURNServerCertificateRequired(e, required);
}

ZELKA_EXPORT bool ZelkaEndpointAddMessageClassNative(JexSharedVoidPtr* endpoint, const char* name) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointAddMessageClass(e, name);
}

ZELKA_EXPORT bool ZelkaEndpointSetReceiveRawMessageNative(JexSharedVoidPtr* endpoint, bool on) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointSetReceiveRawMessage(e, on);
}

ZELKA_EXPORT void ZelkaEndpointSetConnectStartTimeNative(JexSharedVoidPtr* endpoint, int64_t time) {
  ZELKA_API_HANDLES(, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  if (e != nullptr) ZelkaEndpointSetConnectStartTime(e, time);
}

ZELKA_EXPORT const char* ZelkaEndpointGetStatsJsonNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(nullptr, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr ? ZelkaEndpointGetStatsJson(e) : nullptr;
}

ZELKA_EXPORT bool ZelkaEndpointSetStatisticRateNative(uint64_t seconds) {
  return ZelkaEndpointSetStatisticRate(seconds);
}

ZELKA_EXPORT uint64_t ZelkaEndpointGetStatisticRateNative(void) {
  return ZelkaEndpointGetStatisticRate();
}

ZELKA_EXPORT bool ZelkaEndpointRegisterLogEventListenerNative(JexSharedVoidPtr* endpoint,
                                                              ZelkaEndpointOnLogNative onLog,
                                                              const char* filter) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointRegisterLogEventListener(e, onLog, filter);
}

ZELKA_EXPORT bool ZelkaEndpointUnregisterLogEventListenerNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointUnregisterLogEventListener(e);
}

ZELKA_EXPORT bool ZelkaEndpointRegisterErrorEventListenerNative(JexSharedVoidPtr* endpoint,
                                                                ZelkaEndpointOnErrorNative onError) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointRegisterErrorEventListener(e, onError);
}

ZELKA_EXPORT bool ZelkaEndpointUnregisterErrorEventListenerNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointUnregisterErrorEventListener(e);
}

ZELKA_EXPORT bool ZelkaEndpointStartGoogleAnalyticsServiceNative(
    JexSharedVoidPtr* endpoint, const ZelkaEndpointGoogleAnalyticsOptions* options) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointStartGoogleAnalyticsService(e, options);
}

ZELKA_EXPORT bool ZelkaEndpointStopGoogleAnalyticsServiceNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointStopGoogleAnalyticsService(e);
}

ZELKA_EXPORT bool ZelkaEndpointIsGoogleAnalyticsServiceEnabledNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointIsGoogleAnalyticsServiceEnabled(e);
}

ZELKA_EXPORT bool ZelkaEndpointGetGoogleAnalyticsOptionsNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnGetGoogleAnalyticsOptionsNative onComplete) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointGetGoogleAnalyticsOptions(e, onComplete);
}

ZELKA_EXPORT bool ZelkaEndpointGetGoogleAnalyticsEventTableNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnGetGoogleAnalyticsEventTableNative onComplete) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointGetGoogleAnalyticsEventTable(e, onComplete);
}

ZELKA_EXPORT bool ZelkaEndpointGoogleAnalyticsControlEventActionNative(JexSharedVoidPtr* endpoint,
                                                                       int32_t category,
                                                                       int32_t action, bool enable) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointGoogleAnalyticsControlEventAction(e, category, action, enable);
}

ZELKA_EXPORT bool ZelkaEndpointGoogleAnalyticsSendActionNative(JexSharedVoidPtr* endpoint,
                                                               int32_t action) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointGoogleAnalyticsSendAction(e, action);
}

ZELKA_EXPORT bool ZelkaEndpointStartNuvarisServiceNative(JexSharedVoidPtr* endpoint,
                                                         const char* serverUrl) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointStartNuvarisService(e, serverUrl);
}

ZELKA_EXPORT bool ZelkaEndpointStopNuvarisServiceNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointStopNuvarisService(e);
}

ZELKA_EXPORT bool ZelkaEndpointIsNuvarisServiceEnabledNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointIsNuvarisServiceEnabled(e);
}

ZELKA_EXPORT const char* ZelkaEndpointGetNuvarisServiceUrlNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES("", &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr ? ZelkaEndpointGetNuvarisServiceUrl(e) : "";
}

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

ZELKA_EXPORT bool ZelkaEndpointRegisterNetworkInterfaceEventListenerNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnNetworkInterfaceAddedNative onAdded,
    ZelkaEndpointOnNetworkInterfaceRemovedNative onRemoved,
    ZelkaEndpointOnNetworkInterfaceSelectedNative onSelected,
    ZelkaEndpointOnNetworkInterfaceStateUpdatedNative onStateUpdated) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointRegisterNetworkInterfaceEventListener(
                             e, onAdded, onRemoved, onSelected, onStateUpdated);
}

ZELKA_EXPORT bool ZelkaEndpointUnregisterNetworkInterfaceEventListenerNative(
    JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointUnregisterNetworkInterfaceEventListener(e);
}

ZELKA_EXPORT bool ZelkaEndpointSelectNetworkInterfaceForSignalingNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* networkInterface) {
  ZELKA_API_HANDLES(false, &endpoint, &networkInterface);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaApiCheckArgument_(networkInterface, __func__, "networkInterface") &&
         ZelkaEndpointSelectNetworkInterfaceForSignaling(e, networkInterface);
}

ZELKA_EXPORT bool ZelkaEndpointSelectNetworkInterfaceForMediaNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* networkInterface) {
  ZELKA_API_HANDLES(false, &endpoint, &networkInterface);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaApiCheckArgument_(networkInterface, __func__, "networkInterface") &&
         ZelkaEndpointSelectNetworkInterfaceForMedia(e, networkInterface);
}

ZELKA_EXPORT bool ZelkaEndpointSelectDefaultNetworkInterfaceForSignalingNative(
    JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointSelectDefaultNetworkInterfaceForSignaling(e);
}

ZELKA_EXPORT bool ZelkaEndpointSelectDefaultNetworkInterfaceForMediaNative(
    JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointSelectDefaultNetworkInterfaceForMedia(e);
}

ZELKA_EXPORT bool ZelkaEndpointGetActiveNetworkInterfaceNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnGetActiveNetworkInterfaceNative onComplete) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointGetActiveNetworkInterface(e, onComplete);
}

}  // extern "C"
