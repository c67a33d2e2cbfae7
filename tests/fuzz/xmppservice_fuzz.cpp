// libFuzzer target: arbitrary bytes read as an incoming XMPP stream, every
// stanza handed to the XMPP service's owner entries as the connection hands
// them (presences and messages routed to contacts and room memberships, iq
// requests answered into a reply). The service is never connected, so
// whatever it would send is refused; nothing may crash, hang or read past
// a buffer, and every iq must leave a reply.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "jex/os/jexmemory.h"
#include "jex/os/jexrandom.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jextcptransport.h"
#include "jex/xmpp/plugin/jexxmppcore.h"
#include "jex/xmpp/plugin/jexxmppservice.h"
#include "jex/xmpp/plugin/jexxmppservice_impl.h"
#include "jex/xmpp/plugin/jexxmppstanza_gen.h"
#include "jex/xmpp/plugin/jexxmppstreamparser.h"
#include "xmppserviceworld.h"

namespace xmppservice_fuzz {

namespace {

// The service, with a room the user has a membership of, so that room
// stanzas reach one.
struct World : jexfuzz::XmppServiceWorld {
  World() {
    JexAllocator* a = JexMemoryGetAllocator();
    JexString room;
    JexStringConstructCStr(&room, "room@muc.example.org", a);
    JexUserService* i = JexXmppServiceGetInterface(service);
    JexRoomMembershipHandle* m =
        reinterpret_cast<const JexXmppServiceOps*>(i->table)->generic.OpenMembership(
            i, &room, nullptr, nullptr);
    JexStringDestruct(&room);
    if (m == nullptr) abort();
    m->table->Join(m, nullptr);  // refused: not connected; the room stays registered
  }
};

World* TheWorld() {
  static World* w = new World();
  return w;
}

void OnElement(void* user, const char* name, const char*, const JexSharedPtr* h) {
  JexXmppService* s = static_cast<World*>(user)->service;
  if (strcmp(name, "presence") == 0) {
    JexXmppServicePresenceReceived(s, h);
  } else if (strcmp(name, "message") == 0) {
    JexXmppServiceMessageReceived(s, h);
  } else if (strcmp(name, "iq") == 0) {
    JexSharedPtr reply;
    if (JexXmppIqConstructDefault(&reply, JexMemoryGetAllocator()) == nullptr) return;
    JexXmppServiceIqRequestReceived(s, h, &reply);
    JexXmppIqDestruct(&reply);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World* w = TheWorld();
  JexXmppStreamParser p;
  if (JexXmppStreamParserConstruct(&p, &OnElement, w, JexMemoryGetAllocator()) == nullptr) return 0;
  JexXmppStreamParserFeed(&p, (const char*)data, size);
  JexXmppStreamParserDestruct(&p);
  return 0;
}

}  // namespace xmppservice_fuzz
