// libFuzzer target: arbitrary bytes read as stanzas; every iq payload that
// is a conference notice is read into a media route (router, conference id,
// typed properties). Nothing may crash, overread or leak.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "jex/os/jexmemory.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/xmpp/plugin/jexxmppcore.h"
#include "jex/xmpp/plugin/jexxmppmembership.h"
#include "jex/xmpp/plugin/jexxmppstanza.h"
#include "jex/xmpp/plugin/jexxmppstreamparser.h"

namespace mediaroute_fuzz {

namespace {

bool Start() { return JexSignalingInitialize() && JexXmppInitialize(); }

void Stanza(void*, const char* name, const char*, const JexSharedPtr* h) {
  if (strcmp(name, "iq") != 0) return;
  const JexXmppIqElement* e = (const JexXmppIqElement*)h->object;
  if (e == nullptr) return;
  for (const JexSharedPtr* p = e->items.begin; p != e->items.end; ++p) {
    const JexXmppIqPayloadRecord* r = (const JexXmppIqPayloadRecord*)p->object;
    if (r == nullptr || r->kind != JEX_XMPPIQPAYLOAD_CONFERENCE) continue;
    JexReflectorContext route;
    if (JexReflectorContextConstructDefault(&route, JexMemoryGetAllocator()) == nullptr) return;
    JexXmppMembershipReadMediaRoute(&r->conference, &route);
    JexReflectorContextDestruct(&route);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = Start();
  if (!started) return 0;
  JexXmppStreamParser p;
  if (JexXmppStreamParserConstruct(&p, &Stanza, nullptr, JexMemoryGetAllocator()) == nullptr)
    return 0;
  JexXmppStreamParserFeed(&p, (const char*)data, size);
  JexXmppStreamParserDestruct(&p);
  return 0;
}

}  // namespace mediaroute_fuzz
