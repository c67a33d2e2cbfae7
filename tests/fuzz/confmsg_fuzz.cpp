// libFuzzer target: arbitrary bytes parsed as a conference message, what was parsed written,
// and the written text parsed again: it must parse and write back unchanged.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "jex/conferenceserver/confmsg/jexcsconfmsg.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexstring.h"
#include "jex/xml/jexxmltokenizer.h"

namespace {

bool Write(const JexCsConfMsgParserMessage* value, JexString* out) {
  JexStringConstructDefault(out, JexMemoryGetAllocator());
  return JexCsConfMsgParserMessageEncodeRoot(value, 0, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = JexXmlInitialize();
  if (!started) return 0;
  JexAllocator* a = JexMemoryGetAllocator();
  const char* text = (const char*)data;
  JexCsConfMsgParserMessage* value = JexCsConfMsgParserMessageCreateFromXml(text, size, a);
  if (value == nullptr) return 0;
  JexString first, second;
  if (Write(value, &first)) {
    text = first.text;
    size = first.length;
    JexCsConfMsgParserMessage* again = JexCsConfMsgParserMessageCreateFromXml(text, size, a);
    if (again == nullptr) abort();  // a written document must parse
    Write(again, &second);
    if (second.length != first.length || memcmp(second.text, first.text, first.length) != 0) abort();
    JexStringDestruct(&second);
    JexCsConfMsgParserMessageDelete(again);
  }
  JexStringDestruct(&first);
  JexCsConfMsgParserMessageDelete(value);
  return 0;
}
