// libFuzzer target: arbitrary bytes read as stanzas arriving at a room
// component, each handed to the room service's entry point for its kind
// (presence, message, or the room iq request its payload names) with a
// room host that accepts every join and answers every request with data.
// Nothing may crash, overread or leak. The connection never connects, so
// the replies and forwarded stanzas are built and then refused.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "jex/os/jexmemory.h"
#include "jex/signaling/jexchatmessage.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/xmpp/plugin/jexxmpproomservice.h"
#include "jex/xmpp/plugin/jexxmppstanza.h"
#include "jex/xmpp/plugin/jexxmppstreamparser.h"

namespace xmpproomservice_fuzz {

namespace {

JexAllocator* Heap() { return JexMemoryGetAllocator(); }

// Drives each join down one of two paths. A join that carries a pin is rejected and ends there.
// Any other join is accepted with a member record built from the occupant and is then booted at
// once, so a single presence stanza exercises both the entering and the leaving code.
void Join(JexXmppRoomServiceListener*, JexXmppRoomService* s, const JexSharedPtr* occupant,
          const JexSharedPtr*, const JexXmppRoomPinResponse* pin) {
  if (pin->given) {
    s->ops->reject(s, occupant, 0);
    return;
  }
  JexSharedPtr member;
  if (JexXmppRoomServiceMemberConstruct(&member, occupant, JEX_ROOMCLEARANCE_OWNER, 1, "away",
                                        Heap()) == nullptr)
    return;
  // Accept has to come before boot, as the boot is meant to find the occupant already in the room.
  // The occupant is passed as both the second and the third argument of boot.
  s->ops->accept(s, nullptr, &member, nullptr);
  s->ops->boot(s, occupant, occupant, "bye");
  JexSharedPtrDestruct(&member);
}
// Puts one fixed chat message into the response the service passes in, reading result->object as a
// JexHistoryResponse. If the message can't be built the list is left as it was and the result is
// still 0, so the caller sees an empty history instead of an error.
int32_t History(JexXmppRoomServiceListener*, const char*, const char*, const JexSharedPtr*,
                JexSharedPtr* result) {
  JexSharedPtr m;
  if (JexChatMessageSharedPtrConstruct(&m, "a@b", false, "nick", nullptr, 0, "text", 1, nullptr,
                                       Heap()) != nullptr) {
    JexXmppPresenceChildVectorPushBack(&((JexHistoryResponse*)result->object)->items, &m);
    // Drops only this function's own handle, and only on the path where the construction
    // succeeded.
    JexSharedPtrDestruct(&m);
  }
  return 0;
}
// Differs from GetConfiguration in taking the properties as const, which is why the two need
// separate functions for neighbouring slots of kOps.
int32_t Zero(JexXmppRoomServiceListener*, const char*, const char*, const JexRoomProperties*) {
  return 0;
}
int32_t GetConfiguration(JexXmppRoomServiceListener*, const char*, const char*,
                         JexRoomProperties*) {
  return 0;
}
int32_t SetClearances(JexXmppRoomServiceListener*, const char*, const char*,
                      const JexVector<JexXmppRoomClearanceEntry>*) {
  return 0;
}
int32_t ListClearances(JexXmppRoomServiceListener*, const char*, const char*, uint32_t,
                       JexVector<JexXmppRoomClearanceEntry>* entries) {
  JexXmppRoomClearanceListPushBack(entries, "a@b", JEX_ROOMCLEARANCE_MODERATOR);
  return 0;
}
int32_t CheckPin(JexXmppRoomServiceListener*, const char*, const char*,
                 const JexXmppRoomPinResponse*, int32_t) {
  return 0;
}
int32_t GetLock(JexXmppRoomServiceListener*, const char*, const char*, int32_t* locked,
                uint32_t* sequence) {
  *locked = 1;
  *sequence = 3;
  return 0;
}
// Hands out sequence 4, one above the 3 that GetLock reports, and returns 5 where the other
// callbacks return 0. The service therefore gets a non-zero result together with a written
// sequence.
int32_t SetLock(JexXmppRoomServiceListener*, const char*, const char*, int32_t, uint32_t* seq) {
  *seq = 4;
  return 5;
}
int32_t Kick(JexXmppRoomServiceListener*, const char*, const char*, const char*, const char*) {
  return 0;
}
int32_t MayInvite(JexXmppRoomServiceListener*, const char*, const char*, const char*, JexString*) {
  return 0;
}
// Returns 0 once the room name is stored and 1 if the assignment fails.
int32_t Unique(JexXmppRoomServiceListener*, const char*, JexString* room) {
  return JexStringAssignCStr(room, "r1@rooms.b") != nullptr ? 0 : 1;
}
int32_t Create(JexXmppRoomServiceListener*, JexXmppRoomService*, const JexSharedPtr*) { return 0; }
int32_t Cursors(JexXmppRoomServiceListener*, const char*, const char*, const JexVector<JexString>*,
                JexVector<JexMessageCursorEntry>*) {
  return 0;
}
int32_t Start(JexXmppRoomServiceListener*, const char*, const char*, const JexSharedPtr*) {
  return 0;
}

// The entries are positional, so their order must follow the fields of
// JexXmppRoomServiceListenerOps exactly. A field added or moved there needs the same change here.
// The nullptr slots are events this host has no handler for.
const JexXmppRoomServiceListenerOps kOps = {&Create,
                                            &Join,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            &History,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            &Zero,
                                            &GetConfiguration,
                                            &SetClearances,
                                            nullptr,
                                            &ListClearances,
                                            &CheckPin,
                                            &GetLock,
                                            &SetLock,
                                            &Kick,
                                            &MayInvite,
                                            &Unique,
                                            {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
                                            &Cursors,
                                            &Start};

// Holds the room service with the connection and listener it points to, so the three must live
// equally long and must not be moved. ready stays false if the lock or the service can't be
// constructed.
struct Fixture {
  JexXmppSignalingConnection connection;  // never connected: every send is refused
  JexXmppRoomService rooms;
  JexXmppRoomServiceListener listener{&kOps};
  bool ready = false;
  Fixture() {
    // Must run before the lock and the string are constructed, because it would wipe them. Fields
    // not set below stay zero.
    memset(&connection, 0, sizeof connection);
    if (JexCriticalSectionConstruct(&connection.stateLock) == nullptr) return;
    connection.state = JEX_XMPPCONNECTIONSTATE_Idle;
    connection.allocator = Heap();
    JexStringConstructDefault(&connection.boundJid, Heap());
    ready = JexXmppRoomServiceConstruct(&rooms, &connection, Heap()) != nullptr;
    if (ready) JexXmppRoomServiceSetListener(&rooms, &listener);
  }
};

// The parser passes back the user pointer it was constructed with, which must be a Fixture.
// Presences and messages go straight to the service, while an iq is routed by its payload and
// needs a reply to fill.
void OnStanza(void* user, const char* name, const char*, const JexSharedPtr* h) {
  JexXmppRoomService* s = &((Fixture*)user)->rooms;
  if (strcmp(name, "presence") == 0) {
    JexXmppRoomServiceProcessPresence(s, h);
    return;
  }
  if (strcmp(name, "message") == 0) {
    JexXmppRoomServiceProcessMessage(s, h);
    return;
  }
  if (strcmp(name, "iq") != 0) return;
  const JexXmppIqElement* e = (const JexXmppIqElement*)h->object;
  // An iq without a payload has no kind to route by and is dropped. With several payloads only the
  // first decides: a MUCADMINQUERY followed by a START goes to the admin entry alone.
  if (e == nullptr || e->items.begin == e->items.end) return;
  const JexXmppIqPayloadRecord* p = (const JexXmppIqPayloadRecord*)e->items.begin->object;
  if (p == nullptr) return;
  JexSharedPtr reply;
  // The reply is built before the kind is known, so every case, including the default that ignores
  // the stanza, leads to the one destruct after the switch.
  if (JexXmppIqConstructCStr(&reply, "r", JEX_XMPPIQATTRSTYPE_Result, Heap()) == nullptr) return;
  switch (p->kind) {
    case JEX_XMPPIQPAYLOAD_MUCOWNERQUERY:
      JexXmppRoomServiceProcessMucOwnerQuery(s, h, &reply);
      break;
    case JEX_XMPPIQPAYLOAD_MUCADMINQUERY:
      JexXmppRoomServiceProcessMucAdminQuery(s, h, &reply);
      break;
    case JEX_XMPPIQPAYLOAD_UNIQUE:
      JexXmppRoomServiceProcessUniqueRequest(s, h, &reply);
      break;
    case JEX_XMPPIQPAYLOAD_MUCHISTORYQUERY:
      JexXmppRoomServiceProcessHistoryQuery(s, h, &reply);
      break;
    case JEX_XMPPIQPAYLOAD_MESSAGECURSORQUERY:
      JexXmppRoomServiceProcessMessageCursorQuery(s, h, &reply);
      break;
    case JEX_XMPPIQPAYLOAD_START:
      JexXmppRoomServiceProcessMediaStart(s, h, &reply);
      break;
    default:
      break;
  }
  JexSharedPtrDestruct(&reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Both statics are set up once, on the first input, and in this order, so signaling is
  // initialized before the fixture builds its service. If either fails, every input returns at
  // once.
  static bool started = JexSignalingInitialize();
  static Fixture fixture;
  if (!started || !fixture.ready) return 0;
  // A new parser for each input keeps an unfinished stanza from running into the next one, whereas
  // the fixture and its rooms stay for the whole process.
  JexXmppStreamParser p;
  if (JexXmppStreamParserConstruct(&p, &OnStanza, &fixture, Heap()) == nullptr) return 0;
  // The result is ignored because malformed input is expected here. OnStanza runs for the stanzas
  // reported during this call.
  JexXmppStreamParserFeed(&p, (const char*)data, size);
  JexXmppStreamParserDestruct(&p);
  return 0;
}

}  // namespace xmpproomservice_fuzz
