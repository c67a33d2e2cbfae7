// Feeds arbitrary bytes to the proxy-string parser and, as a bypass list,
// to the bypass matcher. Every parsed host must be made of input bytes (at
// most the input's length plus a "://" between scheme and host).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "jex/os/jexmemory.h"
#include "jex/web/jexwebproxyresolver.h"

namespace webproxystring_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  JexAllocator* allocator = JexMemoryGetAllocator();
  JexVector<JexWebProxy> proxies;
  JexWebProxyVectorConstructDefault(&proxies, allocator);
  const char* text = (const char*)data;
  if (JexWebProxyParseList(text, size, &proxies)) {
    for (const JexWebProxy* p = proxies.begin; p != proxies.end; ++p)
      if (p->host.length > size + 3 || p->host.length == 0 || p->port > 65535) abort();
  } else if (!JexVectorIsEmpty(&proxies)) {
    abort();  // a failed parse leaves the vector as it was
  }
  JexWebProxyVectorDestruct(&proxies);
  JexUri uri;
  if (JexUriConstructStr(&uri, "https://a.B.corp:8443/x", allocator) != nullptr) {
    JexWebProxyBypassMatches(text, size, &uri);
    JexUriDestruct(&uri);
  }
  return 0;
}

}  // namespace webproxystring_fuzz
