// The CPU trade-off profile: the bit-rate headroom a local video source may
// claim and the resource manager's factors per profile. A value outside the
// four profiles behaves (and is logged) as Medium but is stored and read
// back as given.
#ifndef JEX_ZELKACLIENT_ENDPOINT_ZELKACPUPROFILE_H
#define JEX_ZELKACLIENT_ENDPOINT_ZELKACPUPROFILE_H

#include "jex/client/jexresourcemanager.h"
#include "jex/zelkaclient/devices/zelkadeviceendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"

// 160, 120, 100, 80 percent for High, Medium, Low, LowAlt; 120 otherwise.
uint32_t ZelkaEndpointTradeOffProfileGetMaxBitRatePercentage(int32_t profile);
// The profile's name ("High" ...; "Medium" for any other value).
const char* ZelkaEndpointTradeOffProfileGetName(int32_t profile);

// Stores the profile, reconfigures every local camera, window share,
// monitor and virtual video source for it (each gets the profile's
// bit-rate percentage, then the resource manager's configuration for the
// profile and the CPU headroom, and reconfigures; one that refuses keeps
// its settings and is named in an ERROR line, the others go on), gives the
// CPU monitor the profile's factors and every user its factors. True.
bool ZelkaEndpointSetCpuTradeOffProfile(ZelkaEndpoint* endpoint, int32_t profile);
// The steps of a profile change, one per kind of source, with the stored
// profile. The sources are copied under the endpoint lock and reconfigured
// after it is released.
void ZelkaEndpointReconfigureLocalCameraCapability(ZelkaEndpoint* endpoint);
void ZelkaEndpointReconfigureLocalWindowSharesCapability(ZelkaEndpoint* endpoint);
void ZelkaEndpointReconfigureLocalMonitorsCapability(ZelkaEndpoint* endpoint);
void ZelkaEndpointReconfigureLocalVideoSourcesCapability(ZelkaEndpoint* endpoint);
// 100 minus the CPU monitor's utilisation in percent (100 before its
// first sample).
float ZelkaEndpointGetCpuHeadroom_(ZelkaEndpoint* endpoint);
int32_t ZelkaEndpointGetCpuTradeOffProfile(ZelkaEndpoint* endpoint);

// The resource manager asks for the local video sources' capabilities to
// be worked out again from their encoders: posts the work item below with
// the endpoint as "pointer" on the endpoint's executor. False, with nothing
// posted, once the endpoint is disabled (or the post fails).
bool ZelkaEndpointRequestReconfigureLocalVideoSources(ZelkaEndpoint* endpoint);
// The work item: every local camera, then every local monitor, recomputes
// its capabilities from what its encoders ask (sources copied under the
// endpoint lock, asked after it is released). Without an endpoint in the
// set: WARNING "ZelkaEndpoint is invalid", nothing else.
void ZelkaEndpointReconfigureLocalVideoSources_(JexProperties* properties);
// The maximum bit-rate percentage of the stored profile.
uint32_t ZelkaEndpointGetMaxBitRatePercentage(ZelkaEndpoint* endpoint);

#endif
