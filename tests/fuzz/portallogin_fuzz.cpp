// libFuzzer target: arbitrary bytes as a portal log-in answer read into a
// session record, and as a manager's join message read for its
// parameters. Nothing may crash, leak or read out of bounds; a taken answer
// always names a manager, and the join parameters are defaults or numbers.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "jex/os/jexmemory.h"
#include "jex/portal/jexportalsession.h"
#include "jex/utils/jexcontainers_gen.h"

namespace portallogin_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  JexAllocator* a = JexMemoryGetAllocator();
  void* block = calloc(1, sizeof(JexPortalSessionImpl));
  auto* s = (JexPortalSessionImpl*)block;
  JexString JexPortalSessionImpl::* const texts[] = {
      &JexPortalSessionImpl::pak,           &JexPortalSessionImpl::pak2,
      &JexPortalSessionImpl::externalAddress, &JexPortalSessionImpl::jwtToken,
      &JexPortalSessionImpl::refreshToken,  &JexPortalSessionImpl::authToken,
      &JexPortalSessionImpl::zmAddress,     &JexPortalSessionImpl::zmUserPart,
      &JexPortalSessionImpl::proxyAddress,  &JexPortalSessionImpl::locationTag};
  for (auto t : texts) JexStringConstructDefault(&(s->*t), a);
  JexVectorStringPairConstructDefault(&s->tenantCapabilities, a);
  s->allocator = a;
  s->zelkaProxyPort = 443;
  if (ParseLogInResponse_(s, (const char*)data, size) && s->zmAddress.length == 0) abort();
  for (auto t : texts) JexStringDestruct(&(s->*t));
  JexVectorStringPairDestruct(&s->tenantCapabilities);
  free(block);

  const std::string message((const char*)data, size);
  JexPortalSessionJoinParameters p;
  const bool read = JexPortalSessionParseJoinParameters_(message.c_str(), &p);
  if (!read && (p.minMediaPort != 50000 || p.maxMediaPort != 65535 || p.zrProxyAlways)) abort();
  return 0;
}

}  // namespace portallogin_fuzz
