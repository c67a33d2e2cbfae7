// The CPU trade-off profile.
#include "jex/zelkaclient/zelkacpuprofile.h"

#include "jex/client/jexclient.h"
#include "jex/os/jexlog.h"

namespace {

// Turns a profile number into a bit-rate percentage, a name and a set of CPU factors, by way of
// one table. Setting a profile stores the number under the endpoint's lock, then builds the
// factors and pushes them; the getters read the stored number and look it up again.
JexLogCategory Category() {
  return JexLogRegisterCategory("ZelkaEndpoint", "The endpoint object");
}

struct Profile {
  const char* name;
  uint32_t maxBitRatePercentage;
  JexCpuFactors* (*factors)(JexCpuFactors* factors);
};

const Profile kProfiles[] = {
    {"High", 160, &JexCpuFactorsInitHigh},
    {"Medium", 120, &JexCpuFactorsInitDefault},
    {"Low", 100, &JexCpuFactorsInitLow},
    {"LowAlt", 80, &JexCpuFactorsInitLowAlt},
};

// The number is the table index, so the row order is fixed. Both 7 and -1 give row 1, hence 120
// percent.
const Profile& Of(int32_t profile) {
  return profile >= 0 && profile <= 3 ? kProfiles[profile] : kProfiles[1];
}

}  // namespace

uint32_t ZelkaEndpointTradeOffProfileGetMaxBitRatePercentage(int32_t profile) {
  return Of(profile).maxBitRatePercentage;
}

const char* ZelkaEndpointTradeOffProfileGetName(int32_t profile) { return Of(profile).name; }

void ZelkaEndpointGetResourceManagerFactors_(int32_t profile, JexResourceManagerParameters* out) {
  const Profile& p = Of(profile);
  JEX_LOG_INFO(Category(), "Use %s CPU Profile", p.name);
  // Must come first: the profile then replaces only cpuFactors, and a later default would undo it.
  JexResourceManagerParametersInitDefault(out);
  p.factors(&out->cpuFactors);
}

bool ZelkaEndpointSetCpuTradeOffProfile(ZelkaEndpoint* e, int32_t profile) {
  {
    JexCriticalSectionEnter(&e->lock);
    e->cpuTradeOffProfile = profile;
    // Released before the push, which runs without this lock.
    JexCriticalSectionLeave(&e->lock);
  }
  JexResourceManagerParameters factors;
  ZelkaEndpointGetResourceManagerFactors_(profile, &factors);
  ZelkaEndpointPushFactors_(e, &factors);
  return true;
}

int32_t ZelkaEndpointGetCpuTradeOffProfile(ZelkaEndpoint* e) {
  JexCriticalSectionEnter(&e->lock);
  int32_t profile = e->cpuTradeOffProfile;
  JexCriticalSectionLeave(&e->lock);
  return profile;
}

uint32_t ZelkaEndpointGetMaxBitRatePercentage(ZelkaEndpoint* e) {
  return ZelkaEndpointTradeOffProfileGetMaxBitRatePercentage(ZelkaEndpointGetCpuTradeOffProfile(e));
}
