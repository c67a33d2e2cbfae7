// Feeds arbitrary text to what a login reads from outside before it touches
// the user: the account a token names (base64 holding NUL-terminated
// texts), the login target a scheme, host and port select, and the
// tenant's properties a login delivers. The first byte chooses the reader;
// no input may crash, hang or read out of bounds.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "jex/os/jexmemory.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexstringpair.h"
#include "jex/zelkaclient/user/zelkausertenant.h"
#include "jex/zelkaclient/user/zelkausertoken.h"

namespace userlogininput_fuzz {

namespace {

// The input split at NULs into up to n texts.
void Split(const uint8_t* data, size_t size, std::string* parts, int n) {
  int i = 0;
  for (size_t k = 0; k < size; ++k) {
    if (data[k] == 0 && i + 1 < n) {
      ++i;
      continue;
    }
    parts[i].push_back((char)data[k]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  JexAllocator* a = JexMemoryGetAllocator();
  uint8_t mode = data[0] % 3;
  ++data;
  --size;
  if (mode == 0) {
    std::string parts[2];
    Split(data, size, parts, 2);
    JexString out;
    JexStringConstructDefault(&out, a);
    ZelkaUserTokenGetAccount(parts[0].c_str(), &out);
    ZelkaUserTenantTokenUserName(parts[0].c_str(), parts[1].c_str(), &out);
    JexStringDestruct(&out);
  } else if (mode == 1) {
    std::string parts[3];
    Split(data, size, parts, 3);
    uint32_t port = 0;
    memcpy(&port, parts[2].data(), parts[2].size() < 4 ? parts[2].size() : 4);
    ZelkaUserLoginTarget target;
    ZelkaUserLoginTargetConstruct(&target, a);
    ZelkaUserLoginTargetBuild(&target, parts[0].c_str(), parts[1].c_str(), port);
    ZelkaUserLoginTargetDestruct(&target);
  } else {
    // Properties: NUL-separated texts taken as name, value, name, value...
    JexVector<JexStringPair> properties;
    JexVectorStringPairConstructDefault(&properties, a);
    std::string parts[64];
    Split(data, size, parts, 64);
    for (int i = 0; i + 1 < 64; i += 2) {
      if (parts[i].empty() && parts[i + 1].empty()) continue;
      JexVectorStringPairPushBackCStr(&properties, parts[i].c_str(), parts[i + 1].c_str(), a);
    }
    ZelkaTenantCapabilities caps;
    ZelkaTenantCapabilitiesConstructDefault(&caps, a);
    ZelkaUserTenantSettings settings;
    ZelkaUserTenantSettingsConstructDefault(&settings);
    ZelkaUserTenantFill(&caps, &settings, &properties);
    ZelkaTenantCapabilitiesDestruct(&caps);
    JexVectorStringPairDestruct(&properties);
  }
  return 0;
}

}  // namespace userlogininput_fuzz
