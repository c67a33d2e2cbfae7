// Feeds arbitrary bytes to the NTLM challenge reader and the authenticate
// message builder: whatever the proxy sends, only the bytes given are read
// and an accepted challenge gives a message within the size limit.
#include <stddef.h>
#include <stdint.h>

#include "jex/transport/webproxy/jexcswebproxyntlm.h"
#include "jex/transport/webproxy/jexcswebproxyntlm_impl.h"
#include "jex/os/jexallocator.h"

namespace ntlm_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  JexCsWebProxyNtlmChallenge challenge;
  bool accepted = JexCsWebProxyNtlmGetChallenge(data, size, &challenge);
  JexString c, u, p, d, out;
  // The wrapped text is not read past its length by the builder.
  JexStringWrapCStrLen(&c, (const char*)data, size, nullptr);
  JexStringWrapCStrLen(&u, "user", 4, nullptr);
  JexStringWrapCStrLen(&p, "password", 8, nullptr);
  JexStringWrapCStrLen(&d, "", 0, nullptr);
  if (JexCsWebProxyNtlmConstructAuthenticate(&out, &c, &u, &p, &d, JexAllocatorGetDefault())) {
    if (!accepted || JexStringGetLength(&out) > JEX_CSWEBPROXY_NTLM_AUTHENTICATE_MAX_SIZE)
      __builtin_trap();
    JexStringDestruct(&out);
  }
  return 0;
}

}  // namespace ntlm_fuzz
