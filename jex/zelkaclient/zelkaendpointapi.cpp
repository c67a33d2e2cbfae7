// The endpoint's exports: thin checks in front of the endpoint object.
#include "jex/zelkaclient/zelkaendpoint.h"
#include "jex/zelkaclient/zelkaapi_impl.h"
#include "zelkaapi_endpointobject.h"

extern "C" {

// Exposes the endpoint object to C callers. Apart from construction, destruction and the two
// statistic-rate calls, an export first resolves the handle with ZelkaEndpointGet, passing its own
// name, and calls the endpoint function only when an endpoint comes back. Otherwise it returns a
// neutral value: false, null, an empty string for the id, or nothing at all. Handles come from the
// two construct exports and are given back through the destruct export.
ZELKA_EXPORT JexSharedVoidPtr* ZelkaEndpointConstructNative(void* viewId, int32_t viewStyle,
                                                           uint32_t remoteParticipants,
                                                           const char* logFilter) {
  // The lambda only fills in the handle it is given; obtaining that handle and returning it to the
  // caller are left to ConstructExport.
  return zelkaapi::ConstructExport([&](JexSharedVoidPtr* handle) {
    return ZelkaEndpointConstruct(handle, viewId, viewStyle, remoteParticipants, logFilter,
                                  JexMemoryGetAllocator());
  });
}

ZELKA_EXPORT JexSharedVoidPtr* ZelkaEndpointConstructCopyNative(const JexSharedVoidPtr* endpoint) {
  // Used purely as a check: the endpoint found is not needed, but a handle that does not resolve
  // to one is refused before the copy is made.
  if (ZelkaEndpointGet(endpoint, __func__) == nullptr) return nullptr;
  return ZelkaApiHandleConstructCopy_(endpoint, __func__);
}

ZELKA_EXPORT void ZelkaEndpointDestructNative(JexSharedVoidPtr* endpoint) {
  // No endpoint lookup here; the handle goes straight to the shared helper.
  ZelkaApiHandleDestruct_(endpoint, __func__);
}

ZELKA_EXPORT void ZelkaEndpointSetUserDataNative(JexSharedVoidPtr* endpoint, void* userData) {
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  // With no return value, a caller cannot tell from this call that the handle was refused and
  // nothing was stored.
  if (e != nullptr) ZelkaEndpointSetUserData(e, userData);
}

ZELKA_EXPORT void* ZelkaEndpointGetUserDataNative(const JexSharedVoidPtr* endpoint) {
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  // Null can mean a refused handle as well as user data that is itself null.
  return e != nullptr ? ZelkaEndpointGetUserData(e) : nullptr;
}

ZELKA_EXPORT bool ZelkaEndpointDisableNative(JexSharedVoidPtr* endpoint) {
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  // The && keeps the endpoint call from running on null, and folds a refused handle and a failed
  // call into the same false. The other bool exports that take a handle follow this pattern.
  return e != nullptr && ZelkaEndpointDisable(e);
}

ZELKA_EXPORT const char* ZelkaEndpointGetIdNative(JexSharedVoidPtr* endpoint) {
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  // A refused handle gives an empty string, so the caller can print or compare the result without
  // a null test. The conference number and the statistics below give null instead.
  return e != nullptr ? ZelkaEndpointGetId(e) : "";
}

ZELKA_EXPORT bool ZelkaEndpointSetApplicationTagNative(JexSharedVoidPtr* endpoint,
                                                       const char* tag) {
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointSetApplicationTag(e, tag);
}

ZELKA_EXPORT void ZelkaEndpointSetConferenceNumberNative(JexSharedVoidPtr* endpoint,
                                                         const char* number) {
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  if (e != nullptr) ZelkaEndpointSetConferenceNumber(e, number);
}

ZELKA_EXPORT const char* ZelkaEndpointGetConferenceNumberNative(JexSharedVoidPtr* endpoint) {
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr ? ZelkaEndpointGetConferenceNumber(e) : nullptr;
}

ZELKA_EXPORT bool ZelkaEndpointSetLocationNative(JexSharedVoidPtr* endpoint, double latitude,
                                                 double longitude) {
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointSetLocation(e, latitude, longitude);
}

ZELKA_EXPORT bool ZelkaEndpointSetPoolNative(JexSharedVoidPtr* endpoint, const char* pool) {
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointSetPool(e, pool);
}

ZELKA_EXPORT bool ZelkaEndpointSetTURNAddressCredentialsNative(JexSharedVoidPtr* endpoint,
                                                               const char* address, uint32_t port,
                                                               const char* user,
                                                               const char* password,
                                                               int32_t baseTransport) {
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  // The address is checked before the endpoint sees it, and a failed check returns false. Port,
  // user, password and baseTransport are passed on as given.
  return e != nullptr && ZelkaApiCheckArgument_(address, __func__, "address") &&
         ZelkaEndpointSetTURNAddressCredentials(e, address, port, user, password, baseTransport);
}

ZELKA_EXPORT bool ZelkaEndpointSetTURNServerCertificateRequiredNative(JexSharedVoidPtr* endpoint,
                                                                      bool required) {
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointSetTURNServerCertificateRequired(e, required);
}

ZELKA_EXPORT bool ZelkaEndpointAddMessageClassNative(JexSharedVoidPtr* endpoint, const char* name) {
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  // The name is not checked here, so a null one reaches the endpoint function.
  return e != nullptr && ZelkaEndpointAddMessageClass(e, name);
}

ZELKA_EXPORT bool ZelkaEndpointSetReceiveRawMessageNative(JexSharedVoidPtr* endpoint, bool on) {
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointSetReceiveRawMessage(e, on);
}

ZELKA_EXPORT void ZelkaEndpointSetConnectStartTimeNative(JexSharedVoidPtr* endpoint, int64_t time) {
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  if (e != nullptr) ZelkaEndpointSetConnectStartTime(e, time);
}

ZELKA_EXPORT const char* ZelkaEndpointGetStatsJsonNative(JexSharedVoidPtr* endpoint) {
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  // Null here means that the handle was refused, or that the endpoint itself returned null.
  return e != nullptr ? ZelkaEndpointGetStatsJson(e) : nullptr;
}

// The rate takes no handle, so it is not tied to one endpoint and can be set before any exists.
ZELKA_EXPORT bool ZelkaEndpointSetStatisticRateNative(uint64_t seconds) {
  return ZelkaEndpointSetStatisticRate(seconds);
}

ZELKA_EXPORT uint64_t ZelkaEndpointGetStatisticRateNative(void) {
  return ZelkaEndpointGetStatisticRate();
}

}  // extern "C"
