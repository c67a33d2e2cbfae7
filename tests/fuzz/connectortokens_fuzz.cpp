// Feeds arbitrary text to what a connect reads from the application before
// it touches the user: the host with its named port, the tenant token's
// JID and number, the tenant resource id, and the access token built from a
// token. The first byte chooses the reader; no input may crash, hang or
// read out of bounds.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/connector/zelkaconnector.h"

namespace connectortokens_fuzz {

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
  std::string parts[4];
  Split(data, size, parts, 4);
  JexString out;
  JexStringConstructDefault(&out, a);
  if (mode == 0) {
    uint32_t port = 0;
    ZelkaConnectorSplitHostPort_(parts[0].c_str(), &out, &port);
  } else if (mode == 1) {
    JexString jid;
    JexStringConstructDefault(&jid, a);
    uint64_t number = 0;
    ZelkaConnectorParseTenantToken_(parts[0].c_str(), &jid, &number);
    ZelkaConnectorTenantResourceId_(parts[0].c_str(), parts[1].c_str(), &out);
    JexStringDestruct(&jid);
  } else {
    ZelkaConnectorSerializeAccessToken_(parts[0].c_str(), parts[1].c_str(), parts[2].c_str(),
                                        parts[3].c_str(), &out);
  }
  JexStringDestruct(&out);
  return 0;
}

}  // namespace connectortokens_fuzz
