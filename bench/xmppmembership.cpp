// A room join flooded with 200 occupant presences: the stanzas read by the
// stream reader and handed to the XMPP service, which routes each to the
// room's membership until its roster holds all 200, beside the reference
// of reading the same stanzas alone. Reports microseconds per flood; the
// goal is at most twice the reading.
#include <benchmark/benchmark.h>

#include <string>

#include "jex/os/jexmemory.h"
#include "jex/os/jexrandom.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jextcptransport.h"
#include "jex/xmpp/plugin/jexxmppcore.h"
#include "jex/xmpp/plugin/jexxmppmembership.h"
#include "jex/xmpp/plugin/jexxmppservice.h"
#include "jex/xmpp/plugin/jexxmppservice_impl.h"
#include "jex/xmpp/plugin/jexxmppstreamparser.h"

namespace {

// Sets both the number of stanzas in a flood and the items reported per iteration, so the two stay
// in step.
const int kOccupants = 200;

std::string Flood(bool available) {
  std::string text;
  for (int i = 0; i < kOccupants; ++i) {
    const std::string n = std::to_string(i);
    text += "<presence xmlns='jabber:client' from='room@muc.example.org/occupant" + n + "'" +
            (available ? "" : " type='unavailable'") +
            "><x xmlns='http://jabber.org/protocol/muc#user'><item affiliation='member' "
            "role='participant' jid='user" +
            n + "@example.org/desk'/></x><props xmlns='http://xml.zelkaclient.invalid/ns/JexProps.xsd'>"
            "<name>User " + n + "</name></props></presence>";
  }
  return text;
}

struct Fixture {
  // The service is created on top of these three, so they live in the fixture beside it and not in
  // the constructor's scope.
  JexSocketTimerLoop loop;
  JexTcpTransport tcp;
  JexTimerManager timers;
  JexXmppService* service = nullptr;
  JexRoomMembershipHandle* room = nullptr;
  std::string arrive = Flood(true);
  std::string depart = Flood(false);
  Fixture() {
    JexAllocator* a = JexMemoryGetAllocator();
    JexSignalingInitialize();
    JexRandomInitialize();
    JexXmppInitialize();
    JexSocketTimerLoopConstruct(&loop, "Sockets-0", JexThreadGetNormalPriority(), a);
    JexSocketEngine* engines[] = {&loop.engine};
    JexTcpTransportConstruct(&tcp, engines, 1, a);
    JexTimerManagerConstruct(&timers, "BenchTimer", JexThreadGetNormalPriority(), 1, a);
    JexTransportAddress server, local;
    // 11 is the length of the address text. The fixture never asks for a connection; the presences
    // are handed to the service directly by ToService.
    JexTransportAddressConstructFromName(&server, JexTcpTransportGetPlugIn(&tcp), "127.0.0.1:9", 11);
    JexTransportAddressConstructFromName(&local, JexTcpTransportGetPlugIn(&tcp), "127.0.0.1:0", 11);
    JexLoginCredentials credentials;
    JexLoginCredentialsConstruct(&credentials, "alice@example.org", "secret",
                                 JEX_LOGINTYPE_Password, "", a);
    JexXmppServiceServer where = {&server, false, "example.org"};
    service = JexXmppServiceCreate(&where, &local, &credentials, nullptr, "ZelkaUser",
                                   JEX_XMPPSERVICETYPE_Client, &timers, a);
    // Only needed while the service is created; they are destroyed here, before the result is
    // checked, so the early return leaves none of them behind.
    JexLoginCredentialsDestruct(&credentials);
    JexTransportAddressDestruct(&local);
    JexTransportAddressDestruct(&server);
    // Leaves room null, which BM_JoinFlood tests before it feeds anything.
    if (service == nullptr) return;
    JexString jid;
    JexStringConstructCStr(&jid, "room@muc.example.org", a);
    // The JID must equal the part before the slash in Flood's from addresses, or the presences
    // would not belong to this room.
    room = JexXmppMembershipCreateByJid(service, &jid);
    JexStringDestruct(&jid);
  }
};

Fixture& Get() {
  // Created once, on first use, and never deleted, so no teardown runs at program exit.
  static Fixture* f = new Fixture();
  return *f;
}

void Ignore(void*, const char*, const char*, const JexSharedPtr*) {}

void ToService(void* user, const char*, const char*, const JexSharedPtr* h) {
  JexXmppServicePresenceReceived(static_cast<JexXmppService*>(user), h);
}

// Uses a new parser for each flood, so its construction and destruction are in both benchmarks'
// times and no state carries over from one text to the next.
void Feed(const std::string& text, JexXmppStreamElementFunc callback, void* user) {
  JexXmppStreamParser p;
  JexXmppStreamParserConstruct(&p, callback, user, JexMemoryGetAllocator());
  JexXmppStreamParserFeed(&p, text.data(), text.size());
  JexXmppStreamParserDestruct(&p);
}

void BM_ReadPresences(benchmark::State& state) {
  // Fetched before the loop, so the setup and the building of both texts stay out of the time.
  Fixture& f = Get();
  for (auto _ : state) Feed(f.arrive, &Ignore, nullptr);
  state.SetItemsProcessed(state.iterations() * kOccupants);
}
BENCHMARK(BM_ReadPresences)->Unit(benchmark::kMicrosecond);

void BM_JoinFlood(benchmark::State& state) {
  Fixture& f = Get();
  if (f.room == nullptr) {
    state.SkipWithError("no service");
    return;
  }
  for (auto _ : state) {
    Feed(f.arrive, &ToService, f.service);  // roster complete: 200 occupants
    state.PauseTiming();
    // Empties the roster with the clock stopped. Without it, every iteration after the first would
    // update 200 known occupants instead of adding them.
    Feed(f.depart, &ToService, f.service);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kOccupants);
}
BENCHMARK(BM_JoinFlood)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
