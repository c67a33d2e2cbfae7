// The exports of the endpoint's reconnection and low-bandwidth settings
// (zelkaapi_reconnect.h): each forwards to the endpoint's operation, or
// answers false or 0 for a null or released endpoint.
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlowbandwidth.h"
#include "jex/zelkaclient/endpoint/zelkareconnect.h"
#include "zelkaapi_reconnect.h"

namespace {

// R and Parameters are deduced from the operation's own signature, while Arguments are deduced
// separately from what the export passes, so an argument converts to the parameter type at the
// call and a wrong number of arguments fails to compile. The exports below differ only in the
// operation they name and the value they add. The api text has to come from the caller: __func__
// written in here would name this template instead of the export the application called.
template <typename R, typename... Parameters, typename... Arguments>
R ForwardToEndpoint(JexSharedVoidPtr* endpoint, const char* api,
                    R (*operation)(ZelkaEndpoint*, Parameters...), Arguments... arguments) {
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, api);
  // R{} is the value-initialized result: false where the operation returns bool, 0 where it
  // returns uint32_t. The operation is not entered at all without an endpoint, so it can count on
  // a non-null first argument from here.
  return e != nullptr ? operation(e, arguments...) : R{};
}

}  // namespace

ZELKA_EXPORT bool ZelkaEndpointSetAutoReconnectNative(JexSharedVoidPtr* endpoint, bool enable) {
  // The macro gets the address of the parameter, not its value, so it stands before the first use
  // of endpoint and later lines read the parameter afterwards. Its first argument has the export's
  // return type: false here, 0 in the uint32_t getters.
  ZELKA_API_HANDLES(false, &endpoint);
  return ForwardToEndpoint(endpoint, __func__, &ZelkaEndpointSetAutoReconnect, enable);
}
ZELKA_EXPORT bool ZelkaEndpointSetAutoReconnectMaxAttemptsNative(JexSharedVoidPtr* endpoint,
                                                                 uint32_t maxAttempts) {
  ZELKA_API_HANDLES(false, &endpoint);
  // The number is passed on as given, with no clamping here: 0 and 4294967295 both reach the
  // operation, and its bool result goes back to the caller unchanged.
  return ForwardToEndpoint(endpoint, __func__, &ZelkaEndpointSetAutoReconnectMaxAttempts,
                           maxAttempts);
}
ZELKA_EXPORT bool ZelkaEndpointSetAutoReconnectAttemptBackOffNative(JexSharedVoidPtr* endpoint,
                                                                    uint32_t seconds) {
  ZELKA_API_HANDLES(false, &endpoint);
  // The value is in whole seconds and is not converted on the way, so a back-off of 5 is passed as
  // 5, not as 5000 milliseconds.
  return ForwardToEndpoint(endpoint, __func__, &ZelkaEndpointSetAutoReconnectAttemptBackOff,
                           seconds);
}
ZELKA_EXPORT bool ZelkaEndpointGetAutoReconnectNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  return ForwardToEndpoint(endpoint, __func__, &ZelkaEndpointGetAutoReconnect);
}
ZELKA_EXPORT uint32_t ZelkaEndpointGetAutoReconnectMaxAttemptsNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(0, &endpoint);
  // A returned 0 has two readings: the operation answered 0, or there was no endpoint to ask.
  // Callers that must tell them apart need to know that their handle is live.
  return ForwardToEndpoint(endpoint, __func__, &ZelkaEndpointGetAutoReconnectMaxAttempts);
}
ZELKA_EXPORT uint32_t
ZelkaEndpointGetAutoReconnectAttemptBackOffNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(0, &endpoint);
  return ForwardToEndpoint(endpoint, __func__, &ZelkaEndpointGetAutoReconnectAttemptBackOff);
}
ZELKA_EXPORT bool ZelkaEndpointGetAutoReconnectSettingNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnGetAutoReconnectSettingNative onComplete) {
  ZELKA_API_HANDLES(false, &endpoint);
  // The callback is handed to the operation together with the endpoint. When the endpoint is
  // refused, false is returned and onComplete goes nowhere, so a caller must not wait for it after
  // that.
  return ForwardToEndpoint(endpoint, __func__, &ZelkaEndpointGetAutoReconnectSetting, onComplete);
}
ZELKA_EXPORT bool ZelkaEndpointSetDisableVideoOnLowBandwidthNative(JexSharedVoidPtr* endpoint,
                                                                   bool enable) {
  ZELKA_API_HANDLES(false, &endpoint);
  return ForwardToEndpoint(endpoint, __func__, &ZelkaEndpointSetDisableVideoOnLowBandwidth, enable);
}
ZELKA_EXPORT bool ZelkaEndpointSetDisableVideoOnLowBandwidthResponseTimeNative(
    JexSharedVoidPtr* endpoint, uint32_t seconds) {
  ZELKA_API_HANDLES(false, &endpoint);
  // Response, sample and recovery times share the type uint32_t and the unit seconds, so the
  // compiler cannot catch a swapped operation. Check the operation's name against the export's
  // name when copying one of these.
  return ForwardToEndpoint(endpoint, __func__,
                           &ZelkaEndpointSetDisableVideoOnLowBandwidthResponseTime, seconds);
}
ZELKA_EXPORT bool ZelkaEndpointSetDisableVideoOnLowBandwidthSampleTimeNative(
    JexSharedVoidPtr* endpoint, uint32_t seconds) {
  ZELKA_API_HANDLES(false, &endpoint);
  return ForwardToEndpoint(endpoint, __func__,
                           &ZelkaEndpointSetDisableVideoOnLowBandwidthSampleTime, seconds);
}
ZELKA_EXPORT bool ZelkaEndpointSetDisableVideoOnLowBandwidthThresholdNative(
    JexSharedVoidPtr* endpoint, uint32_t kbps) {
  ZELKA_API_HANDLES(false, &endpoint);
  // The threshold is in kbps, unlike the neighbouring settings in seconds: 500 means 500 kilobits
  // per second and is forwarded unscaled.
  return ForwardToEndpoint(endpoint, __func__, &ZelkaEndpointSetDisableVideoOnLowBandwidthThreshold,
                           kbps);
}
ZELKA_EXPORT bool ZelkaEndpointSetDisableVideoOnLowBandwidthRecoveryTimeNative(
    JexSharedVoidPtr* endpoint, uint32_t seconds) {
  ZELKA_API_HANDLES(false, &endpoint);
  return ForwardToEndpoint(endpoint, __func__,
                           &ZelkaEndpointSetDisableVideoOnLowBandwidthRecoveryTime, seconds);
}
ZELKA_EXPORT bool ZelkaEndpointSetDisableVideoOnLowBandwidthAudioStreamsNative(
    JexSharedVoidPtr* endpoint, uint32_t count) {
  ZELKA_API_HANDLES(false, &endpoint);
  // This value is a plain number of audio streams, neither a time nor a rate.
  return ForwardToEndpoint(endpoint, __func__,
                           &ZelkaEndpointSetDisableVideoOnLowBandwidthAudioStreams, count);
}
ZELKA_EXPORT bool ZelkaEndpointGetDisableVideoOnLowBandwidthNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  // False means either that the setting is off or that no endpoint was found.
  return ForwardToEndpoint(endpoint, __func__, &ZelkaEndpointGetDisableVideoOnLowBandwidth);
}
ZELKA_EXPORT uint32_t
ZelkaEndpointGetDisableVideoOnLowBandwidthResponseTimeNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(0, &endpoint);
  return ForwardToEndpoint(endpoint, __func__,
                           &ZelkaEndpointGetDisableVideoOnLowBandwidthResponseTime);
}
ZELKA_EXPORT uint32_t
ZelkaEndpointGetDisableVideoOnLowBandwidthSampleTimeNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(0, &endpoint);
  return ForwardToEndpoint(endpoint, __func__,
                           &ZelkaEndpointGetDisableVideoOnLowBandwidthSampleTime);
}
ZELKA_EXPORT uint32_t
ZelkaEndpointGetDisableVideoOnLowBandwidthThresholdNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(0, &endpoint);
  return ForwardToEndpoint(endpoint, __func__,
                           &ZelkaEndpointGetDisableVideoOnLowBandwidthThreshold);
}
ZELKA_EXPORT uint32_t
ZelkaEndpointGetDisableVideoOnLowBandwidthRecoveryTimeNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(0, &endpoint);
  return ForwardToEndpoint(endpoint, __func__,
                           &ZelkaEndpointGetDisableVideoOnLowBandwidthRecoveryTime);
}
ZELKA_EXPORT uint32_t
ZelkaEndpointGetDisableVideoOnLowBandwidthAudioStreamsNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(0, &endpoint);
  return ForwardToEndpoint(endpoint, __func__,
                           &ZelkaEndpointGetDisableVideoOnLowBandwidthAudioStreams);
}
