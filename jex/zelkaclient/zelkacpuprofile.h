// The CPU trade-off profile: the bit-rate headroom a local video source may
// claim and the resource manager's factors per profile. A value outside the
// four profiles behaves (and is logged) as Medium but is stored and read
// back as given.
#ifndef JEX_ZELKACLIENT_ZELKACPUPROFILE_H
#define JEX_ZELKACLIENT_ZELKACPUPROFILE_H

#include "jex/client/jexresourcemanager.h"
#include "jex/zelkaclient/zelkaendpoint.h"

// 160, 120, 100, 80 percent for High, Medium, Low, LowAlt; 120 otherwise.
uint32_t ZelkaEndpointTradeOffProfileGetMaxBitRatePercentage(int32_t profile);
// The profile's name ("High" ...; "Medium" for any other value).
const char* ZelkaEndpointTradeOffProfileGetName(int32_t profile);
// The resource manager's factors of the profile: the default source limits
// and bit rates, and the profile's CPU settings. INFO "Use %s CPU Profile".
void ZelkaEndpointGetResourceManagerFactors_(int32_t profile, JexResourceManagerParameters* out);

// Stores the profile and gives every user its factors. Local sources and
// the CPU monitor take it once the device objects exist. True.
bool ZelkaEndpointSetCpuTradeOffProfile(ZelkaEndpoint* endpoint, int32_t profile);
int32_t ZelkaEndpointGetCpuTradeOffProfile(ZelkaEndpoint* endpoint);
// The maximum bit-rate percentage of the stored profile.
uint32_t ZelkaEndpointGetMaxBitRatePercentage(ZelkaEndpoint* endpoint);

#endif
