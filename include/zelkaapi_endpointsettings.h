/* The endpoint's settings: option texts and the audio settings (held for
 * the whole process; the endpoint handle must still be a live endpoint).
 * Included by ZelkaClient.h; compiles as C99 and as C++. A null endpoint
 * handle is refused with a logged reason. */
#ifndef ZELKA_ZELKAAPI_ENDPOINTSETTINGS_H
#define ZELKA_ZELKAAPI_ENDPOINTSETTINGS_H

#include "zelkaexport.h"

ZELKA_EXTERN_C_BEGIN

/* Options as a JSON object text; false when a key is refused or the text is no
 * JSON object. Texts echoed in the log have keys, passwords, tokens and
 * secrets masked. */
ZELKA_EXPORT bool ZelkaEndpointSetOptionsNative(JexSharedVoidPtr* endpoint, const char* options);
ZELKA_EXPORT bool ZelkaEndpointSetAdvancedOptionsNative(JexSharedVoidPtr* endpoint,
                                                        const char* options);
/* The current values as JSON text, valid until the next call. */
ZELKA_EXPORT const char* ZelkaEndpointGetOptionsNative(JexSharedVoidPtr* endpoint);
/* Milliseconds (40 at start). */
ZELKA_EXPORT uint32_t ZelkaEndpointGetAudioPacketIntervalNative(JexSharedVoidPtr* endpoint);
ZELKA_EXPORT bool ZelkaEndpointSetAudioPacketIntervalNative(JexSharedVoidPtr* endpoint,
                                                            uint32_t milliseconds);
ZELKA_EXPORT uint32_t ZelkaEndpointGetAudioPacketLossPercentageNative(JexSharedVoidPtr* endpoint);
ZELKA_EXPORT bool ZelkaEndpointSetAudioPacketLossPercentageNative(JexSharedVoidPtr* endpoint,
                                                                  uint32_t percent);
ZELKA_EXPORT uint32_t ZelkaEndpointGetAudioBitrateMultiplierNative(JexSharedVoidPtr* endpoint);
ZELKA_EXPORT bool ZelkaEndpointSetAudioBitrateMultiplierNative(JexSharedVoidPtr* endpoint,
                                                               uint32_t multiplier);
/* 0 shared, 1 exclusive for both devices, 2 exclusive microphone, 3 none. */
ZELKA_EXPORT uint32_t ZelkaEndpointGetAudioModeNative(JexSharedVoidPtr* endpoint);
ZELKA_EXPORT bool ZelkaEndpointSetAudioModeNative(JexSharedVoidPtr* endpoint, uint32_t mode);
/* 0 "OPUS RED", 1 "OPUS", 2 "SPEEX RED", 3 none of them. */
ZELKA_EXPORT uint32_t ZelkaEndpointGetPreferredAudioCodecNative(JexSharedVoidPtr* endpoint);
ZELKA_EXPORT bool ZelkaEndpointSetPreferredAudioCodecNative(JexSharedVoidPtr* endpoint,
                                                            uint32_t codec);
/* Percent; 50 when not set. */
ZELKA_EXPORT uint32_t ZelkaEndpointGetMinMicrophoneVolumeNative(JexSharedVoidPtr* endpoint);
ZELKA_EXPORT bool ZelkaEndpointSetMinMicrophoneVolumeNative(JexSharedVoidPtr* endpoint,
                                                            uint32_t volume);
/* Decibels; 12.0 when not set. */
ZELKA_EXPORT double ZelkaEndpointGetMicrophoneMaxBoostLevelNative(JexSharedVoidPtr* endpoint);
ZELKA_EXPORT bool ZelkaEndpointSetMicrophoneMaxBoostLevelNative(JexSharedVoidPtr* endpoint,
                                                                double level);
ZELKA_EXPORT bool ZelkaEndpointGetStaticShareSvcStateNative(JexSharedVoidPtr* endpoint);
ZELKA_EXPORT bool ZelkaEndpointSetStaticShareSvcStateNative(JexSharedVoidPtr* endpoint,
                                                            bool enable);

ZELKA_EXTERN_C_END

#endif
