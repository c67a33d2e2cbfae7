// libFuzzer target: arbitrary bytes as the proxy text a discovery hands the
// portal session (the environment's or a configuration script's proxy
// list): parsed into proxies, the first copied into a destination's entry.
// Nothing may crash, leak or read out of bounds, and an entry that takes a
// proxy holds a plain host name or bracketed address only.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "jex/os/jexmemory.h"
#include "jex/portal/jexportalwebproxy.h"

namespace portalwebproxy_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  JexAllocator* a = JexMemoryGetAllocator();
  JexVector<JexWebProxy> proxies;
  JexWebProxyVectorConstructDefault(&proxies, a);
  if (!JexWebProxyParseList((const char*)data, size, &proxies)) {
    // Not a list: the same bytes as one element's host text.
    JexString text;
    JexStringConstructCStrLen(&text, (const char*)data, size, a);
    JexWebProxy proxy;
    if (JexWebProxyConstruct(&proxy, text.text, 3128, nullptr, nullptr, a) != nullptr) {
      JexWebProxyVectorPushBack(&proxies, &proxy);
      JexWebProxyDestruct(&proxy);
    }
    JexStringDestruct(&text);
  }
  JexPortalWebProxy entry{};
  JexStringConstructDefault(&entry.url, a);
  JexStringConstructDefault(&entry.host, a);
  entry.state = JEX_PORTALWEBPROXY_STATE_Discovering;
  JexPortalWebProxyCopyInto_(&entry, JEX_PORTAL_DESTINATION_ZelkaRouter, &proxies, a);
  if (entry.state == JEX_PORTALWEBPROXY_STATE_Known) {
    for (JexSizeT i = 0; i < entry.host.length; ++i) {
      const char c = entry.host.text[i];
      if (c == '@' || c == '/' || c == ' ' || c == '\r' || c == '\n' || c == '\0') abort();
    }
  }
  JexStringDestruct(&entry.host);
  JexStringDestruct(&entry.url);
  JexWebProxyVectorDestruct(&proxies);
  return 0;
}

}  // namespace portalwebproxy_fuzz
