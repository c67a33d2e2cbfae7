// libFuzzer target: arbitrary bytes as the manager address and the
// ZelkaProxy address of a portal login answer. Nothing may crash, leak or
// read out of bounds; a taken manager address never holds the parameters'
// semicolon.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "jex/os/jexmemory.h"
#include "jex/portal/jexportalsession.h"

namespace portalzmaddress_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  JexAllocator* a = JexMemoryGetAllocator();
  const std::string text((const char*)data, size);  // stops at an embedded NUL when parsed
  void* block = calloc(1, sizeof(JexPortalSessionImpl));
  auto* s = (JexPortalSessionImpl*)block;
  JexStringConstructDefault(&s->zmAddress, a);
  JexStringConstructDefault(&s->zmUserPart, a);
  JexStringConstructDefault(&s->proxyAddress, a);
  s->allocator = a;
  s->zelkaProxyPort = 443;
  if (JexPortalSessionTakeZmAddress_(s, text.c_str(), true) &&
      memchr(s->zmAddress.text, ';', s->zmAddress.length) != nullptr)
    abort();
  JexPortalSessionTakeZelkaProxyAddress_(s, text.c_str());
  if (s->zelkaProxyPort == 0) abort();
  JexStringDestruct(&s->proxyAddress);
  JexStringDestruct(&s->zmUserPart);
  JexStringDestruct(&s->zmAddress);
  free(block);
  return 0;
}

}  // namespace portalzmaddress_fuzz
