// libFuzzer target: arbitrary bytes read as stanzas; every iq payload is
// read as the room's answer to a lock request, a PIN query, a history
// query and a request for its information, as a membership reads them. Nothing may crash, overread or leak.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "jex/os/jexmemory.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/xmpp/plugin/jexxmppcore.h"
#include "jex/xmpp/plugin/jexxmppmembershipmod.h"
#include "jex/xmpp/plugin/jexxmppstanza.h"
#include "jex/xmpp/plugin/jexxmppstreamparser.h"

namespace membershipanswer_fuzz {

namespace {

bool Start() { return JexSignalingInitialize() && JexXmppInitialize(); }

void Stanza(void*, const char* name, const char*, const JexSharedPtr* h) {
  if (strcmp(name, "iq") != 0) return;
  const JexXmppIqElement* e = (const JexXmppIqElement*)h->object;
  if (e == nullptr) return;
  JexAllocator* a = JexMemoryGetAllocator();
  for (const JexSharedPtr* p = e->items.begin; p != e->items.end; ++p) {
    const JexXmppIqPayloadRecord* r = (const JexXmppIqPayloadRecord*)p->object;
    uint8_t locked = 0;
    int32_t sequence = 0;
    JexXmppMembershipReadLockAnswer(r, &locked, &sequence);
    JexRoomPin pin;
    if (JexRoomPinConstruct(&pin, a) != nullptr) {
      JexString text, response;
      JexStringConstructCStr(&text, "2468", a);
      JexStringConstructDefault(&response, a);
      JexRoomPinSetPin(&pin, &text);
      JexXmppMembershipReadPinChallenge(r, &pin, &response);
      JexStringDestruct(&response);
      JexStringDestruct(&text);
      JexRoomPinDestruct(&pin);
    }
    JexRoomProperties props;
    if (JexRoomPropertiesConstructDefault(&props, a) != nullptr) {
      JexXmppMembershipReadRoomInfoAnswer(r, &props, a);
      JexRoomPropertiesDestruct(&props);
    }
    JexSharedPtr result;
    if (JexHistoryResponseConstruct(&result, a) != nullptr) {
      JexXmppMembershipReadHistoryAnswer(r, "talk@rooms.localhost",
                                         (JexHistoryResponse*)result.object, a);
      JexSharedPtrDestruct(&result);
    }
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

}  // namespace membershipanswer_fuzz
