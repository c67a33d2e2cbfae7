// Feeds arbitrary texts to the peer-address reader (as they are, and behind
// the "xmpp:" scheme so that the authority parser sees them). Nothing may
// crash, overread or leak.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "jex/os/jexos.h"
#include "jex/xmpp/plugin/jexxmpppeeraddress.h"

namespace xmpppeeraddress_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = JexOsInitialize();
  if (!started) return 0;
  JexAllocator* allocator = JexAllocatorGetDefault();
  const std::string raw(reinterpret_cast<const char*>(data), size);
  const std::string texts[] = {raw.c_str(), "xmpp:" + std::string(raw.c_str())};
  for (const std::string& text : texts) {
    JexXmppPeerAddress a;
    if (JexXmppPeerAddressConstructFromText(&a, text.c_str(), allocator) != nullptr)
      JexXmppPeerAddressDestruct(&a);
  }
  return 0;
}

}  // namespace xmpppeeraddress_fuzz
