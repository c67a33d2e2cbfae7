// Reads arbitrary text as a SCIP URI, the way the join message's router and
// participant addresses are read. Whatever reads names a port of at most
// 65535, regenerates from its parts, and the regenerated URI reads back to
// the same user, host, port and transport; the transport address it gives
// (when it gives one) has the same port.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "jex/os/jexmemory.h"
#include "jex/scip/plugin/jexscipuri.h"
#include "jex/signaling/jexsignaling.h"

namespace scipuri_fuzz {

namespace {

std::string Text(const JexString* s) { return std::string(s->text, s->length); }

// Parts that compose back into the same text: none holds a byte that the
// URI reader takes as a delimiter or decodes.
bool Plain(const JexString* s) {
  for (JexSizeT i = 0; i < s->length; ++i)
    if (strchr("%+?#;&/:@=", s->text[i]) != nullptr || s->text[i] == '\0') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  JexSignalingInitialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  JexAllocator* a = JexMemoryGetAllocator();
  JexString text;
  if (JexStringConstructCStrLen(&text, reinterpret_cast<const char*>(data), size, a) == nullptr)
    return 0;
  JexScipUri u;
  if (JexScipUriConstructStr(&u, &text, a) == nullptr) {
    JexStringDestruct(&text);
    return 0;
  }
  if (u.port > JEX_URI_PORT_MAX) abort();
  JexScipUri copy;
  if (JexScipUriConstructCopy(&copy, &u) == nullptr) abort();
  if (JexScipUriUpdate(&copy)) {
    JexScipUri again;
    if (JexScipUriConstructStr(&again, &copy.uri.text, a) != nullptr) {
      if (Plain(&u.user) && Plain(&u.host) && Plain(&u.transport) && u.host.length != 0 &&
          (Text(&again.user) != Text(&u.user) || Text(&again.host) != Text(&u.host) ||
           again.port != u.port || Text(&again.transport) != Text(&u.transport)))
        abort();
      JexScipUriDestruct(&again);
    }
  }
  JexTransportPlugIn** transport = nullptr;
  JexTransportAddress address;
  if (BuildAddressFromUri(&address, &u.uri, &transport, a) != nullptr) {
    if (address.socketAddress.port != u.port) abort();
    JexTransportAddressDestruct(&address);
  }
  JexScipUriDestruct(&copy);
  JexScipUriDestruct(&u);
  JexStringDestruct(&text);
  return 0;
}

}  // namespace scipuri_fuzz
