// The endpoint's audio settings: packet interval, expected packet loss,
// bit-rate multiplier, audio mode, preferred audio codec, microphone minimum
// volume and maximum boost, and the static share service state. They live
// in the process-wide options, so every endpoint sees the same values and
// the endpoint argument is not read; what the local microphones take is
// applied by the endpoint itself.
#ifndef JEX_ZELKACLIENT_CORE_ZELKAAUDIOSETTINGS_H
#define JEX_ZELKACLIENT_CORE_ZELKAAUDIOSETTINGS_H

#include "jex/os/jextypes.h"

struct ZelkaEndpoint;

// Preferred codecs: the numbers set and get agree on.
#define ZELKA_PREFERREDAUDIOCODEC_OPUSRED 0
#define ZELKA_PREFERREDAUDIOCODEC_OPUS 1
#define ZELKA_PREFERREDAUDIOCODEC_SPEEXRED 2
#define ZELKA_PREFERREDAUDIOCODEC_UNKNOWN 3

// Audio modes: shared, exclusive for microphone and speaker, exclusive
// microphone, none of them.
#define ZELKA_AUDIOMODE_SHARED 0
#define ZELKA_AUDIOMODE_EXCLUSIVE 1
#define ZELKA_AUDIOMODE_EXCLUSIVEMIC 2
#define ZELKA_AUDIOMODE_NONE 3

uint32_t ZelkaEndpointGetAudioPacketInterval(ZelkaEndpoint* endpoint);
bool ZelkaEndpointSetAudioPacketInterval(ZelkaEndpoint* endpoint, uint32_t milliseconds);
uint32_t ZelkaEndpointGetAudioPacketLossPercentage(ZelkaEndpoint* endpoint);
bool ZelkaEndpointSetAudioPacketLossPercentage(ZelkaEndpoint* endpoint, uint32_t percent);
uint32_t ZelkaEndpointGetAudioBitrateMultiplier(ZelkaEndpoint* endpoint);
bool ZelkaEndpointSetAudioBitrateMultiplier(ZelkaEndpoint* endpoint, uint32_t multiplier);
// Set: false (logged, nothing changed) above 2.
uint32_t ZelkaEndpointGetAudioMode(ZelkaEndpoint* endpoint);
bool ZelkaEndpointSetAudioMode(ZelkaEndpoint* endpoint, uint32_t mode);
// Set: false (logged) above 2.
uint32_t ZelkaEndpointGetPreferredAudioCodec(ZelkaEndpoint* endpoint);
bool ZelkaEndpointSetPreferredAudioCodec(ZelkaEndpoint* endpoint, uint32_t codec);
// "OPUS RED", "OPUS", "SPEEX RED", or null when the stored name is none of
// them.
const char* ZelkaEndpointGetPreferredAudioCodecName(void);
// 50 when absent or 0. Store only: the endpoint applies it to its
// microphones.
uint32_t ZelkaEndpointGetMinMicrophoneVolume(ZelkaEndpoint* endpoint);
bool ZelkaEndpointStoreMinMicrophoneVolume(uint32_t volume);
// 12.0 when absent, not a number or 0.
double ZelkaEndpointGetMicrophoneMaxBoostLevel(ZelkaEndpoint* endpoint);
bool ZelkaEndpointStoreMicrophoneMaxBoostLevel(double level);
// Set: false (logged "already ...") when the state is already the given one.
bool ZelkaEndpointGetStaticShareSvcState(ZelkaEndpoint* endpoint);
bool ZelkaEndpointSetStaticShareSvcState(ZelkaEndpoint* endpoint, bool enable);

#endif
