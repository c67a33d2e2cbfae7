// libFuzzer target: arbitrary bytes read as an incoming XMPP stream through
// the stream root (the first byte picks the size of the pieces fed and
// whether a small stanza size limit is set), every reported stanza written
// back, read again alone and written again: the two writes must be the
// same. A stream that fails must name its stream error.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "jex/os/jexmemory.h"
#include "jex/xmpp/plugin/jexxmppstanza_gen.h"
#include "jex/xmpp/plugin/jexxmppstreamparser.h"

namespace xmppstanza_fuzz {

namespace {

bool Write(const char* name, const JexSharedPtr* h, std::string* out) {
  JexString text;
  JexStringConstructDefault(&text, JexMemoryGetAllocator());
  bool ok = strcmp(name, "message") == 0    ? JexXmppMessageWriteClient(h, 0, &text)
            : strcmp(name, "presence") == 0 ? JexXmppPresenceWriteClient(h, 0, &text)
            : strcmp(name, "iq") == 0       ? JexXmppIqWriteClient(h, 0, &text)
                                            : false;
  if (ok) out->assign(text.text, text.length);
  JexStringDestruct(&text);
  return ok;
}

struct Again {
  std::string written;
  int count = 0;
};

void OnAgain(void* user, const char* name, const char*, const JexSharedPtr* h) {
  Again* a = (Again*)user;
  ++a->count;
  if (!Write(name, h, &a->written)) abort();  // what was read once writes
}

void OnElement(void*, const char* name, const char*, const JexSharedPtr* h) {
  std::string first;
  if (!Write(name, h, &first)) return;  // not a stanza
  Again again;
  JexXmppStreamParser p;
  if (JexXmppStreamParserConstruct(&p, &OnAgain, &again, JexMemoryGetAllocator()) == nullptr)
    return;
  if (!JexXmppStreamParserFeed(&p, first.data(), first.size())) abort();  // our output is XML
  JexXmppStreamParserDestruct(&p);
  if (again.count != 1 || again.written != first) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t piece = 1 + (data[0] & 0x7F);
  const char* text = (const char*)data + 1;
  size_t length = size - 1;
  JexXmppStreamParser p;
  if (JexXmppStreamParserConstruct(&p, &OnElement, nullptr, JexMemoryGetAllocator()) == nullptr)
    return 0;
  if ((data[0] & 0x80) != 0) JexXmppStreamParserSetMaxStanzaSize(&p, 300);
  for (size_t at = 0; at < length; at += piece) {
    if (!JexXmppStreamParserFeed(&p, text + at, length - at < piece ? length - at : piece)) {
      if (JexXmppStreamParserGetError(&p) == nullptr) abort();  // a failure names its condition
      break;
    }
  }
  JexXmppStreamParserDestruct(&p);
  return 0;
}

}  // namespace xmppstanza_fuzz
