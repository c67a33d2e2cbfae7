// The exports of the endpoint's reconnection and low-bandwidth settings
// (zelkaapi_reconnect.h): each forwards to the endpoint's operation.
#include "jex/zelkaclient/zelkaendpoint.h"
#include "jex/zelkaclient/zelkaendpointlowbandwidth.h"
#include "jex/zelkaclient/zelkareconnect.h"
#include "zelkaapi_reconnect.h"

// Declares e in the calling function and returns result from it when the lookup yields null. It
// relies on a parameter named endpoint, and __func__ passes the name of the export itself. It
// expands to several statements, so it must stand at the top of a function body and not under an
// unbraced if; the closing semicolon comes from the place of use.
#define RECONNECT_ENDPOINT_OR(result)                      \
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__); \
  if (e == nullptr) return result

// The operation behind this always returns true, so false here means that no endpoint was found
// for the handle.
ZELKA_EXPORT bool ZelkaEndpointSetAutoReconnectNative(JexSharedVoidPtr* endpoint, bool enable) {
  RECONNECT_ENDPOINT_OR(false);
  return ZelkaEndpointSetAutoReconnect(e, enable);
}

// The count is passed on unchecked and stored as given, 0 included.
ZELKA_EXPORT bool ZelkaEndpointSetAutoReconnectMaxAttemptsNative(JexSharedVoidPtr* endpoint,
                                                                 uint32_t maxAttempts) {
  RECONNECT_ENDPOINT_OR(false);
  return ZelkaEndpointSetAutoReconnectMaxAttempts(e, maxAttempts);
}

ZELKA_EXPORT bool ZelkaEndpointSetAutoReconnectAttemptBackOffNative(JexSharedVoidPtr* endpoint,
                                                                    uint32_t seconds) {
  RECONNECT_ENDPOINT_OR(false);
  return ZelkaEndpointSetAutoReconnectAttemptBackOff(e, seconds);
}

// False has two meanings here: the setting is off, or the handle gave no endpoint.
ZELKA_EXPORT bool ZelkaEndpointGetAutoReconnectNative(JexSharedVoidPtr* endpoint) {
  RECONNECT_ENDPOINT_OR(false);
  return ZelkaEndpointGetAutoReconnect(e);
}

// A result of 0 is either a stored 0 or a failed lookup. An endpoint whose setting was never
// changed gives 3.
ZELKA_EXPORT uint32_t ZelkaEndpointGetAutoReconnectMaxAttemptsNative(JexSharedVoidPtr* endpoint) {
  RECONNECT_ENDPOINT_OR(0);
  return ZelkaEndpointGetAutoReconnectMaxAttempts(e);
}

// As with the attempt count, 0 can also mean a failed lookup; the untouched setting gives 5.
ZELKA_EXPORT uint32_t
ZelkaEndpointGetAutoReconnectAttemptBackOffNative(JexSharedVoidPtr* endpoint) {
  RECONNECT_ENDPOINT_OR(0);
  return ZelkaEndpointGetAutoReconnectAttemptBackOff(e);
}

// When the lookup fails, onComplete is not called and the result is false. Otherwise it has
// already run by the time this returns. The callback is passed on without a cast, so the exported
// callback type must stay compatible with the endpoint's own.
ZELKA_EXPORT bool ZelkaEndpointGetAutoReconnectSettingNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnGetAutoReconnectSettingNative onComplete) {
  RECONNECT_ENDPOINT_OR(false);
  return ZelkaEndpointGetAutoReconnectSetting(e, onComplete);
}

// From here on the exports serve the low-bandwidth settings. The pattern is the same, but the
// setters' result is whatever the endpoint's operation returns once the handle has been resolved.
ZELKA_EXPORT bool ZelkaEndpointSetDisableVideoOnLowBandwidthNative(JexSharedVoidPtr* endpoint,
                                                                   bool enable) {
  RECONNECT_ENDPOINT_OR(false);
  return ZelkaEndpointSetDisableVideoOnLowBandwidth(e, enable);
}

ZELKA_EXPORT bool ZelkaEndpointSetDisableVideoOnLowBandwidthResponseTimeNative(
    JexSharedVoidPtr* endpoint, uint32_t seconds) {
  RECONNECT_ENDPOINT_OR(false);
  return ZelkaEndpointSetDisableVideoOnLowBandwidthResponseTime(e, seconds);
}

ZELKA_EXPORT bool ZelkaEndpointSetDisableVideoOnLowBandwidthSampleTimeNative(
    JexSharedVoidPtr* endpoint, uint32_t seconds) {
  RECONNECT_ENDPOINT_OR(false);
  return ZelkaEndpointSetDisableVideoOnLowBandwidthSampleTime(e, seconds);
}

// The threshold is handed over in kbps with no conversion or range check at this layer.
ZELKA_EXPORT bool ZelkaEndpointSetDisableVideoOnLowBandwidthThresholdNative(
    JexSharedVoidPtr* endpoint, uint32_t kbps) {
  RECONNECT_ENDPOINT_OR(false);
  return ZelkaEndpointSetDisableVideoOnLowBandwidthThreshold(e, kbps);
}

ZELKA_EXPORT bool ZelkaEndpointSetDisableVideoOnLowBandwidthRecoveryTimeNative(
    JexSharedVoidPtr* endpoint, uint32_t seconds) {
  RECONNECT_ENDPOINT_OR(false);
  return ZelkaEndpointSetDisableVideoOnLowBandwidthRecoveryTime(e, seconds);
}

ZELKA_EXPORT bool ZelkaEndpointSetDisableVideoOnLowBandwidthAudioStreamsNative(
    JexSharedVoidPtr* endpoint, uint32_t count) {
  RECONNECT_ENDPOINT_OR(false);
  return ZelkaEndpointSetDisableVideoOnLowBandwidthAudioStreams(e, count);
}

// False also when the handle gives no endpoint, so it does not by itself prove that the setting is
// off.
ZELKA_EXPORT bool ZelkaEndpointGetDisableVideoOnLowBandwidthNative(JexSharedVoidPtr* endpoint) {
  RECONNECT_ENDPOINT_OR(false);
  return ZelkaEndpointGetDisableVideoOnLowBandwidth(e);
}

// This and the numeric getters below return 0 when the lookup fails, which a caller cannot tell
// from a setting that is 0.
ZELKA_EXPORT uint32_t
ZelkaEndpointGetDisableVideoOnLowBandwidthResponseTimeNative(JexSharedVoidPtr* endpoint) {
  RECONNECT_ENDPOINT_OR(0);
  return ZelkaEndpointGetDisableVideoOnLowBandwidthResponseTime(e);
}

ZELKA_EXPORT uint32_t
ZelkaEndpointGetDisableVideoOnLowBandwidthSampleTimeNative(JexSharedVoidPtr* endpoint) {
  RECONNECT_ENDPOINT_OR(0);
  return ZelkaEndpointGetDisableVideoOnLowBandwidthSampleTime(e);
}

ZELKA_EXPORT uint32_t
ZelkaEndpointGetDisableVideoOnLowBandwidthThresholdNative(JexSharedVoidPtr* endpoint) {
  RECONNECT_ENDPOINT_OR(0);
  return ZelkaEndpointGetDisableVideoOnLowBandwidthThreshold(e);
}

ZELKA_EXPORT uint32_t
ZelkaEndpointGetDisableVideoOnLowBandwidthRecoveryTimeNative(JexSharedVoidPtr* endpoint) {
  RECONNECT_ENDPOINT_OR(0);
  return ZelkaEndpointGetDisableVideoOnLowBandwidthRecoveryTime(e);
}

ZELKA_EXPORT uint32_t
ZelkaEndpointGetDisableVideoOnLowBandwidthAudioStreamsNative(JexSharedVoidPtr* endpoint) {
  RECONNECT_ENDPOINT_OR(0);
  return ZelkaEndpointGetDisableVideoOnLowBandwidthAudioStreams(e);
}

#undef RECONNECT_ENDPOINT_OR
