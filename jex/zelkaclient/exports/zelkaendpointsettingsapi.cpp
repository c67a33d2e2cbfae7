// The endpoint's settings exports.
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/core/zelkaaudiosettings.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointoptions.h"
#include "zelkaapi_endpointsettings.h"

extern "C" {

ZELKA_EXPORT bool ZelkaEndpointSetOptionsNative(JexSharedVoidPtr* endpoint, const char* options) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointSetOptions(e, options);
}

ZELKA_EXPORT bool ZelkaEndpointSetAdvancedOptionsNative(JexSharedVoidPtr* endpoint,
                                                        const char* options) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointSetAdvancedOptions(e, options);
}

ZELKA_EXPORT const char* ZelkaEndpointGetOptionsNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES("", &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr ? ZelkaEndpointGetOptions(e) : "";
}

ZELKA_EXPORT uint32_t ZelkaEndpointGetAudioPacketIntervalNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(0, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr ? ZelkaEndpointGetAudioPacketInterval(e) : 0;
}

ZELKA_EXPORT bool ZelkaEndpointSetAudioPacketIntervalNative(JexSharedVoidPtr* endpoint,
                                                            uint32_t milliseconds) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointSetAudioPacketInterval(e, milliseconds);
}

ZELKA_EXPORT uint32_t ZelkaEndpointGetAudioPacketLossPercentageNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(0, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr ? ZelkaEndpointGetAudioPacketLossPercentage(e) : 0;
}

ZELKA_EXPORT bool ZelkaEndpointSetAudioPacketLossPercentageNative(JexSharedVoidPtr* endpoint,
                                                                  uint32_t percent) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointSetAudioPacketLossPercentage(e, percent);
}

ZELKA_EXPORT uint32_t ZelkaEndpointGetAudioBitrateMultiplierNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(0, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr ? ZelkaEndpointGetAudioBitrateMultiplier(e) : 0;
}

ZELKA_EXPORT bool ZelkaEndpointSetAudioBitrateMultiplierNative(JexSharedVoidPtr* endpoint,
                                                               uint32_t multiplier) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointSetAudioBitrateMultiplier(e, multiplier);
}

ZELKA_EXPORT uint32_t ZelkaEndpointGetAudioModeNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(3, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr ? ZelkaEndpointGetAudioMode(e) : 3;
}

ZELKA_EXPORT bool ZelkaEndpointSetAudioModeNative(JexSharedVoidPtr* endpoint, uint32_t mode) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointSetAudioMode(e, mode);
}

ZELKA_EXPORT uint32_t ZelkaEndpointGetPreferredAudioCodecNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(3, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr ? ZelkaEndpointGetPreferredAudioCodec(e) : 3;
}

ZELKA_EXPORT bool ZelkaEndpointSetPreferredAudioCodecNative(JexSharedVoidPtr* endpoint,
                                                            uint32_t codec) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointSetPreferredAudioCodec(e, codec);
}

ZELKA_EXPORT uint32_t ZelkaEndpointGetMinMicrophoneVolumeNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(0, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr ? ZelkaEndpointGetMinMicrophoneVolume(e) : 0;
}

ZELKA_EXPORT bool ZelkaEndpointSetMinMicrophoneVolumeNative(JexSharedVoidPtr* endpoint,
                                                            uint32_t volume) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointSetMinMicrophoneVolume(e, volume);
}

ZELKA_EXPORT double ZelkaEndpointGetMicrophoneMaxBoostLevelNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(0.0, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr ? ZelkaEndpointGetMicrophoneMaxBoostLevel(e) : 0.0;
}

ZELKA_EXPORT bool ZelkaEndpointSetMicrophoneMaxBoostLevelNative(JexSharedVoidPtr* endpoint,
                                                                double level) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointSetMicrophoneMaxBoostLevel(e, level);
}

ZELKA_EXPORT bool ZelkaEndpointGetStaticShareSvcStateNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointGetStaticShareSvcState(e);
}

ZELKA_EXPORT bool ZelkaEndpointSetStaticShareSvcStateNative(JexSharedVoidPtr* endpoint,
                                                            bool enable) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointSetStaticShareSvcState(e, enable);
}

}  // extern "C"
