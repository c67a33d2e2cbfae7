/* The endpoint's automatic reconnection and low-bandwidth video settings.
 * Included by ZelkaClient.h; compiles as C99 and as C++.
 *
 * Automatic reconnection is off until turned on: a room that loses its
 * media for a reason a new connection may cure is then taken through a
 * new route and media again, up to the maximum of attempts, waiting the
 * back-off (seconds) before the first and twice the previous wait before
 * each later one (at most one hour). Its reports reach the listener of
 * ZelkaEndpointRegisterReconnectEventListenerNative on the endpoint's
 * "Execute Async" worker. No value of a setting is refused.
 *
 * Disabling video on low bandwidth is off until turned on: every room then
 * watches its call's bandwidth estimate and, when it stays below the
 * threshold (kbps) for the response time (seconds, sampled every sample
 * time), stops receiving remote video and keeps the given number of remote
 * audio streams; video returns when remote video sources come back after
 * the recovery time (0: it stays off). The listener of
 * ZelkaEndpointRegisterDisableVideoOnLowBwEventListenerNative is told of
 * both. Every setter accepts any value and applies it to every room.
 *
 * Every call with a null or released endpoint returns false or 0. */
#ifndef ZELKA_ZELKAAPI_RECONNECT_H
#define ZELKA_ZELKAAPI_RECONNECT_H

#include "zelkaexport.h"

ZELKA_EXTERN_C_BEGIN

/* The three reconnection settings read together, called on the caller's
 * thread before ZelkaEndpointGetAutoReconnectSettingNative returns. */
typedef void (*ZelkaEndpointOnGetAutoReconnectSettingNative)(const JexSharedVoidPtr* endpoint,
                                                             bool enabled, uint32_t backOff,
                                                             uint32_t maxAttempts);

ZELKA_EXPORT bool ZelkaEndpointSetAutoReconnectNative(JexSharedVoidPtr* endpoint, bool enable);
ZELKA_EXPORT bool ZelkaEndpointSetAutoReconnectMaxAttemptsNative(JexSharedVoidPtr* endpoint,
                                                                 uint32_t maxAttempts);
ZELKA_EXPORT bool ZelkaEndpointSetAutoReconnectAttemptBackOffNative(JexSharedVoidPtr* endpoint,
                                                                    uint32_t seconds);
ZELKA_EXPORT bool ZelkaEndpointGetAutoReconnectNative(JexSharedVoidPtr* endpoint);
ZELKA_EXPORT uint32_t ZelkaEndpointGetAutoReconnectMaxAttemptsNative(JexSharedVoidPtr* endpoint);
ZELKA_EXPORT uint32_t ZelkaEndpointGetAutoReconnectAttemptBackOffNative(JexSharedVoidPtr* endpoint);
ZELKA_EXPORT bool ZelkaEndpointGetAutoReconnectSettingNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnGetAutoReconnectSettingNative onComplete);

ZELKA_EXPORT bool ZelkaEndpointSetDisableVideoOnLowBandwidthNative(JexSharedVoidPtr* endpoint,
                                                                   bool enable);
ZELKA_EXPORT bool ZelkaEndpointSetDisableVideoOnLowBandwidthResponseTimeNative(
    JexSharedVoidPtr* endpoint, uint32_t seconds);
ZELKA_EXPORT bool ZelkaEndpointSetDisableVideoOnLowBandwidthSampleTimeNative(
    JexSharedVoidPtr* endpoint, uint32_t seconds);
ZELKA_EXPORT bool ZelkaEndpointSetDisableVideoOnLowBandwidthThresholdNative(
    JexSharedVoidPtr* endpoint, uint32_t kbps);
ZELKA_EXPORT bool ZelkaEndpointSetDisableVideoOnLowBandwidthRecoveryTimeNative(
    JexSharedVoidPtr* endpoint, uint32_t seconds);
ZELKA_EXPORT bool ZelkaEndpointSetDisableVideoOnLowBandwidthAudioStreamsNative(
    JexSharedVoidPtr* endpoint, uint32_t count);
ZELKA_EXPORT bool ZelkaEndpointGetDisableVideoOnLowBandwidthNative(JexSharedVoidPtr* endpoint);
ZELKA_EXPORT uint32_t ZelkaEndpointGetDisableVideoOnLowBandwidthResponseTimeNative(
    JexSharedVoidPtr* endpoint);
ZELKA_EXPORT uint32_t ZelkaEndpointGetDisableVideoOnLowBandwidthSampleTimeNative(
    JexSharedVoidPtr* endpoint);
ZELKA_EXPORT uint32_t ZelkaEndpointGetDisableVideoOnLowBandwidthThresholdNative(
    JexSharedVoidPtr* endpoint);
ZELKA_EXPORT uint32_t ZelkaEndpointGetDisableVideoOnLowBandwidthRecoveryTimeNative(
    JexSharedVoidPtr* endpoint);
ZELKA_EXPORT uint32_t ZelkaEndpointGetDisableVideoOnLowBandwidthAudioStreamsNative(
    JexSharedVoidPtr* endpoint);

ZELKA_EXTERN_C_END

#endif /* ZELKA_ZELKAAPI_RECONNECT_H */
