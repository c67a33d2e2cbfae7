// The proxy settings of this platform: the http_proxy, https_proxy and
// no_proxy environment (upper-case names too), read afresh for every
// discovery. There is no automatic discovery or configuration script here.
#include <string.h>

#include "jex/web/jexwebproxyresolver.h"

namespace {

bool FromEnvironment_(const char* lower, const char* upper, JexString* value,
                      JexAllocator* allocator) {
  return JexStringConstructFromEnvironment(value, lower, allocator) ||
         JexStringConstructFromEnvironment(value, upper, allocator);
}

bool ReadSettings_(JexWebProxySource*, const JexUri* target, JexWebProxySettings* settings) {
  JexAllocator* allocator = target->allocator;
  const char* scheme = target->scheme.text;
  const bool secure = strcmp(scheme, "https") == 0 || strcmp(scheme, "wss") == 0;
  JexString value;
  bool ok = true;
  if (FromEnvironment_(secure ? "https_proxy" : "http_proxy", secure ? "HTTPS_PROXY" : "HTTP_PROXY",
                       &value, allocator)) {
    ok = JexWebProxyFromEnvironmentValue(value.text, &settings->proxyList);
    JexStringDestruct(&value);
  }
  if (ok && FromEnvironment_("no_proxy", "NO_PROXY", &value, allocator)) {
    ok = JexWebProxyBypassFromNoProxy(value.text, &settings->bypassList);
    JexStringDestruct(&value);
  }
  return ok;
}

JexWebProxySource g_environment = {
    .readSettings = &ReadSettings_,
};

}  // namespace

JexWebProxySource* JexWebProxyGetEnvironmentSource(void) { return &g_environment; }
