// libFuzzer target: arbitrary bytes parsed as an EMCP message, what was parsed written,
// and the written text parsed again: it must parse and write back unchanged.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "jex/conferenceserver/emcp/jexcsemcpdocument.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexstring.h"
#include "jex/xml/jexxmltokenizer.h"

namespace {

bool Write(const JexCsEmcpParserMessage* value, JexString* out) {
  JexStringConstructDefault(out, JexMemoryGetAllocator());
  return JexCsEmcpParserEmcpMessageElementEncode(value, 0, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = JexXmlInitialize();
  if (!started) return 0;
  JexAllocator* a = JexMemoryGetAllocator();
  const char* text = (const char*)data;
  JexCsEmcpParserMessage* value = JexCsEmcpParserMessageCreateFromXml(text, size, a);
  if (value == nullptr) return 0;
  JexString first, second;
  if (Write(value, &first)) {
    text = first.text;
    size = first.length;
    JexCsEmcpParserMessage* again = JexCsEmcpParserMessageCreateFromXml(text, size, a);
    if (again == nullptr) abort();  // a written document must parse
    Write(again, &second);
    if (second.length != first.length || memcmp(second.text, first.text, first.length) != 0) abort();
    JexStringDestruct(&second);
    JexCsEmcpParserMessageDelete(again);
  }
  JexStringDestruct(&first);
  JexCsEmcpParserMessageDelete(value);
  return 0;
}
