// Reads arbitrary bytes as a TURN server configuration text and as an
// option text whose secrets are masked for the log: neither may read past
// the text, leak or crash, and a masked text must parse again.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "jex/os/jexmemory.h"
#include "jex/web/jexjson.h"
#include "jex/zelkaclient/core/zelkaoptions.h"
#include "jex/zelkaclient/core/zelkatransport.h"

namespace zelkaconfiguration_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  JexAllocator* allocator = JexMemoryGetAllocator();
  // the texts arrive NUL-terminated; an embedded NUL ends them early
  std::string text(reinterpret_cast<const char*>(data), size);
  ZelkaTransportIsTurnConfiguration(text.c_str(), allocator);
  JexString masked;
  JexStringConstructDefault(&masked, allocator);
  if (ZelkaOptionsMaskForLog(text.c_str(), &masked)) {
    JexJson again;
    if (JexJsonConstruct(&again, masked.text, allocator) == nullptr) abort();
    JexJsonDestruct(&again);
  }
  JexStringDestruct(&masked);
  return 0;
}

}  // namespace zelkaconfiguration_fuzz
