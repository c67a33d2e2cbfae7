// libFuzzer target: arbitrary bytes parsed as a SCIP packet (the first byte
// picks the parser flags), what was parsed written with long and with short
// names, and the written text parsed again: it must parse and write back
// unchanged.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "jex/os/jexmemory.h"
#include "jex/scip/jexscip.h"
#include "jex/transport/jextransportaddress.h"  // the SCEL module links the transport addresses
#include "jex/utils/jexstring.h"
#include "jex/xml/jexxsdparser.h"

namespace scip_fuzz {

namespace {

bool Write(const JexScipPacket* packet, int shortNames, JexString* out) {
  JexStringConstructDefault(out, JexMemoryGetAllocator());
  return JexScipPacketWriteDocument(packet, shortNames, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = JexScipInitialize();
  if (!started || size < 1) return 0;
  uint32_t flags = data[0] & (JEX_XSDPARSER_FLAG_ANY_ORDER | JEX_XSDPARSER_FLAG_VALIDATE |
                              JEX_XSDPARSER_FLAG_VALIDATION_FATAL);
  JexAllocator* a = JexMemoryGetAllocator();
  JexScipPacket* packet = JexScipPacketParse((const char*)data + 1, size - 1, flags, a);
  if (packet == nullptr) return 0;
  for (int shortNames = 0; shortNames < 2; ++shortNames) {
    JexString first, second;
    bool written = Write(packet, shortNames, &first);
    if (written) {
      JexScipPacket* again = JexScipPacketParse(first.text, first.length, 0, a);
      if (again == nullptr) abort();  // a written packet must parse
      Write(again, shortNames, &second);
      if (second.length != first.length || memcmp(second.text, first.text, first.length) != 0)
        abort();
      JexStringDestruct(&second);
      JexScipPacketDelete(again);
    }
    JexStringDestruct(&first);
  }
  JexScipPacketDelete(packet);
  return 0;
}

}  // namespace scip_fuzz
