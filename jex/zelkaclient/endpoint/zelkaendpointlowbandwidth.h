// The endpoint's low-bandwidth video settings: whether rooms turn remote
// video off on low bandwidth, and the monitor's response time, sample time,
// threshold (kbps), recovery time and the audio streams kept meanwhile.
//
// The values live in the endpoint (under the endpoint lock); every setter
// accepts any value, stores it and applies all six to every room still
// alive (copied under the lock, called outside it). A room reports its
// monitor's events through ZelkaEndpointOnLowBandwidthEvent_, which tells
// the application and answers how many remote videos the room may show.
#ifndef JEX_ZELKACLIENT_ENDPOINT_ZELKAENDPOINTLOWBANDWIDTH_H
#define JEX_ZELKACLIENT_ENDPOINT_ZELKAENDPOINTLOWBANDWIDTH_H

#include <stdint.h>
#include "jex/os/jexsharedptr.h"

struct ZelkaEndpoint;

bool ZelkaEndpointSetDisableVideoOnLowBandwidth(ZelkaEndpoint* endpoint, bool enable);
bool ZelkaEndpointSetDisableVideoOnLowBandwidthResponseTime(ZelkaEndpoint* endpoint, uint32_t seconds);
bool ZelkaEndpointSetDisableVideoOnLowBandwidthSampleTime(ZelkaEndpoint* endpoint, uint32_t seconds);
bool ZelkaEndpointSetDisableVideoOnLowBandwidthThreshold(ZelkaEndpoint* endpoint, uint32_t kbps);
bool ZelkaEndpointSetDisableVideoOnLowBandwidthRecoveryTime(ZelkaEndpoint* endpoint, uint32_t seconds);
bool ZelkaEndpointSetDisableVideoOnLowBandwidthAudioStreams(ZelkaEndpoint* endpoint, uint32_t count);
bool ZelkaEndpointGetDisableVideoOnLowBandwidth(ZelkaEndpoint* endpoint);
uint32_t ZelkaEndpointGetDisableVideoOnLowBandwidthResponseTime(ZelkaEndpoint* endpoint);
uint32_t ZelkaEndpointGetDisableVideoOnLowBandwidthSampleTime(ZelkaEndpoint* endpoint);
uint32_t ZelkaEndpointGetDisableVideoOnLowBandwidthThreshold(ZelkaEndpoint* endpoint);
uint32_t ZelkaEndpointGetDisableVideoOnLowBandwidthRecoveryTime(ZelkaEndpoint* endpoint);
uint32_t ZelkaEndpointGetDisableVideoOnLowBandwidthAudioStreams(ZelkaEndpoint* endpoint);

// Gives every room the current values (a room told "off" stops its monitor
// and restores its limits).
void ZelkaEndpointApplyDisableVideoOnLowBandwidth_(ZelkaEndpoint* endpoint);

// A room's low-bandwidth event (1 started, 2 ended) with its endpoint's
// handle: the application's listener is called, and the answer is the
// number of remote videos the room is to use (0 once started, the
// endpoint's remote participants once ended or for any other event).
uint32_t ZelkaEndpointOnLowBandwidthEvent_(const JexSharedVoidPtr* endpoint, int32_t event);
// The endpoint CPU monitor's current use of the system's CPU in percent,
// sampled first when no value exists yet (the local camera sizes its
// capture by it).
int32_t ZelkaEndpointGetCpuUsage(ZelkaEndpoint* endpoint);
// Whether video is off for low bandwidth now.
bool ZelkaEndpointIsLowBandwidthVideoOff_(ZelkaEndpoint* endpoint);

#endif
