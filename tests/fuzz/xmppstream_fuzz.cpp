// Feeds arbitrary bytes to the XMPP stream reader in pieces, with the
// stream tags reported and a new stream started after SASL's "success" and
// TLS's "proceed", as a connection signing in does, and every skipped
// stanza's addresses read back. Nothing may crash,
// overread, leak or hang, and a failed reader must name its condition.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "jex/os/jexos.h"
#include "jex/xml/jexxmltokenizer.h"
#include "jex/xmpp/plugin/jexxmppstreamparser.h"

namespace xmppstream_fuzz {

namespace {

void OnHeader(void*, const JexXmppStreamHeader*) {}

// A new stream after TLS's proceed and SASL's success only: every other
// element (presence, starttls, a stream management "r") goes on in the
// same stream, as on a connection.
void OnElement(void* user, const char* name, const char* ns, const JexSharedPtr*) {
  if (JexXmppStreamParserRestartsAfter(name, ns))
    JexXmppStreamParserRestart((JexXmppStreamParser*)user);
}

// A skipped stanza's addresses are whole texts, valid for the call.
void OnDropped(void*, const char* name, const JexXmppStreamDropped* d) {
  if (name == nullptr || name[0] == 0) abort();
  const JexString* texts[] = {&d->id, &d->type, &d->from, &d->to};
  for (const JexString* s : texts)
    if (s->text == nullptr || s->text[s->length] != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = JexOsInitialize() && JexXmlInitialize();
  if (!started || size == 0) return 0;
  JexXmppStreamParser p;
  if (JexXmppStreamParserConstruct(&p, &OnElement, &p, JexAllocatorGetDefault()) == nullptr)
    return 0;
  JexXmppStreamParserSetHeaderCallback(&p, &OnHeader);
  JexXmppStreamParserSetDroppedCallback(&p, &OnDropped);
  JexXmppStreamParserSetMaxStanzaSize(&p, 2048);
  const size_t piece = 1 + data[0] % 64;
  for (size_t at = 1; at < size; at += piece) {
    const size_t n = size - at < piece ? size - at : piece;
    if (!JexXmppStreamParserFeed(&p, (const char*)data + at, n)) {
      if (JexXmppStreamParserGetError(&p) == nullptr) abort();
      break;
    }
  }
  JexXmppStreamParserDestruct(&p);
  return 0;
}

}  // namespace xmppstream_fuzz
