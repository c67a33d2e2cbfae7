// Participants entering and leaving a joined room with media on: 500
// members with 3 sources each arrive (participants changed, then conference
// information) and leave again, through the room's listener, with every
// owner event raised; against inserting and erasing the same records (an id
// and three source descriptions) in a std::unordered_map in the same run.
// ns/event divides by the owner events one round raises (per member: added,
// media enabled, three sources added, three removed, media disabled,
// removed); allocs/event counts what the room, its participants, sources,
// tokens and media session allocate per event. The variant without sources
// shows the room's own part: with sources, the media session's receivers
// (built for every registered source; a receiver's FEC window and audio
// sync line come only with its stream's first packets) dominate.
// bytes/occupant is what the
// room keeps per member while the members are in (all that the room, its
// participants, sources and tokens allocate through the room's allocator),
// beside the same records in std::unordered_map; beside it the most
// occupants and sources a service can make the room keep.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/scriptedmembership.h"
#include "countingallocator.h"
#include "jex/client/jexclientroom_impl.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jextimermanager.h"
#include "jex/rtp/jexmediacodec.h"
#include "jex/transport/jexhost.h"
#include "jex/transport/jexnetworkinterfacemanager.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jexudptransport.h"
#include "jex/utils/jexmediatype.h"

bool JexClientInitialize(void);
void JexClientUninitialize(void);

namespace {

const int kMembers = 500;
const int kSourcesPerMember = 3;
const int kEventsPerMember = 2 + 2 + 2 * kSourcesPerMember;

JexAllocator* Heap() { return JexMemoryGetAllocator(); }

// A loopback audio or video line through the UDP transport.
void AddLine(JexUdpTransport* udp, JexVector<JexConnection>* out, uint32_t id, int32_t type,
             const char* codecName, uint32_t rate) {
  JexConnection d;
  JexConnectionConstruct(&d, id, type, 2, Heap());
  d.rtcpMux = true;
  JexVector<JexTransportAddress> addresses;
  JexTransportAddressVectorConstructDefault(&addresses, Heap());
  JexSocketAddress s;
  JexHostParseAddressLiteral("127.0.0.1", &s);
  s.port = 0;
  JexTransportAddress a;
  JexTransportAddressConstructFromSocketAddress(&a, &udp->plugIn, &s);
  a.flags |= JEX_TRANSPORTADDRESS_DEFAULT;
  JexTransportAddressVectorPushBack(&addresses, &a);
  JexTransportAddressDestruct(&a);
  JexComponent c;
  JexComponentConstruct(&c, 0, &addresses, Heap());
  JexVectorComponentPushBack(&d.components, &c);
  JexComponentDestruct(&c);
  JexTransportAddressVectorDestruct(&addresses);
  JexVector<JexSharedPtr> codecs;
  JexVectorSharedVoidPtrConstructDefault(&codecs, Heap());
  JexSharedPtr codec;
  JexMediaCodecConstruct(&codec, type, codecName, Heap());
  JexMediaCodecGet(&codec)->clockRate = rate;
  JexVectorSharedVoidPtrPushBack(&codecs, &codec);
  JexConnectionSetCodecs(&d, &codecs);
  JexSharedPtrDestruct(&codec);
  JexVectorSharedVoidPtrDestruct(&codecs);
  JexVectorConnectionPushBack(out, &d);
  JexConnectionDestruct(&d);
}

uint64_t g_events = 0;

struct World {
  JexSocketTimerLoop loop;
  JexUdpTransport udp;
  JexTimerManager timers;
  JexUser user;
  JexRoomUserEvents events{};
  ScriptedMembership membership;
  JexSharedPtr room{};
  std::vector<std::string> ids;
  bool ok = false;

  World() {
    if (!JexClientInitialize()) return;
    if (JexSocketTimerLoopConstruct(&loop, "Sockets-0", JexThreadGetNormalPriority(), Heap()) ==
        nullptr) {
      return;
    }
    JexSocketEngine* engines[] = {&loop.engine};
    JexUdpTransportConstruct(&udp, engines, 1, Heap());
    JexTimerManagerConstruct(&timers, "RoomTimer", JexThreadGetNormalPriority(), 1, Heap());
    JexUserConstruct(&user, &timers, nullptr, nullptr, nullptr, jexbench::Counting());
    events.ParticipantAdded = [](const JexSharedPtr*, const JexSharedPtr*, void*) { ++g_events; };
    events.ParticipantRemoved = [](const JexSharedPtr*, const JexSharedPtr*, void*) { ++g_events; };
    events.ParticipantMediaEnabled = [](const JexSharedPtr*, const JexSharedPtr*, void*) {
      ++g_events;
    };
    events.ParticipantMediaDisabled = [](const JexSharedPtr*, const JexSharedPtr*, void*) {
      ++g_events;
    };
    events.RemoteSourceAdded = [](const JexSharedPtr*, const JexSharedPtr*, const JexSharedPtr*,
                                  void*) { ++g_events; };
    events.RemoteSourceRemoved = [](const JexSharedPtr*, const JexSharedPtr*, const JexSharedPtr*,
                                    void*) { ++g_events; };
    user.callbacks.roomEvents = &events;
    AddLine(&udp, &user.mediaConnections, 1, JEX_MEDIATYPE_Audio, "opus", 48000);
    AddLine(&udp, &user.mediaConnections, 2, JEX_MEDIATYPE_Video, "VP8", 90000);
    if (JexRoomConstructWithMembership(&room, &user, membership.Handle(), 0, nullptr, nullptr,
                                       jexbench::Counting()) == nullptr) {
      return;
    }
    JexRoomEnter(&room, nullptr);
    membership.Joined();
    if (!JexRoomStartMedia(&room, nullptr, nullptr)) return;
    membership.ReflectorAcquired();
    membership.MediaStarted();
    for (int i = 0; i < kMembers; ++i) ids.push_back("member" + std::to_string(i));
    ok = JexRoomImplOf(&room)->mediaState == JEX_ROOMMEDIASTATE_Enabled;
  }
  ~World() {
    // The descriptions the membership keeps hold addresses of the UDP
    // transport: they go before it does.
    membership.ForgetConnections();
    if (!JexSharedPtrIsNull(&room)) {
      JexRoomTerminate(&room);
      JexSharedPtrDestruct(&room);
    }
    JexUserDestruct(&user);
    JexTimerManagerDestruct(&timers);
    JexUdpTransportDestruct(&udp);
    JexSocketTimerLoopDestruct(&loop);
    JexNetworkInterfaceManagerUninitialize();
    JexClientUninitialize();
  }
};

// The membership's reports, built once outside the timed loop.
struct Reports {
  JexVector<JexRoomMember> members;
  JexVector<JexRosterMember> roster;
  explicit Reports(const std::vector<std::string>& ids) {
    JexVectorRoomMemberConstructN(&members, 0, nullptr, Heap());
    JexVectorRoomMemberReserve(&members, ids.size());
    JexVectorRosterMemberConstructDefault(&roster, Heap());
    uint32_t ssrc = 1000;
    for (const auto& id : ids) {
      JexRoomMemberConstruct(members.end++, id.c_str(), 0, Heap());
      JexRosterMember m;
      JexRosterMemberConstruct(&m, id.c_str(), Heap());
      for (const char* suffix : {"-cam", "-mic", "-share"}) {
        JexString text;
        JexStringConstructCStr(&text, (id + suffix).c_str(), Heap());
        JexSource s;
        JexSourceConstruct(&s, (JexSourceType)2, &text, Heap());  // interactive video
        JexVectorSourceStreamDestruct(&s.streams);
        JexVectorSourceStreamConstructDefault(&s.streams, Heap());
        JexSourceStream stream;
        JexSourceStreamConstruct(&stream, ssrc += 2, Heap());
        JexVectorSourceStreamPushBack(&s.streams, &stream);
        JexSourceStreamDestruct(&stream);
        JexVectorSourcePushBack(&m.sources, &s);
        JexSourceDestruct(&s);
        JexStringDestruct(&text);
      }
      JexVectorRosterMemberPushBack(&roster, &m);
      JexRosterMemberDestruct(&m);
    }
  }
  ~Reports() {
    JexVectorRoomMemberDestruct(&members);
    JexVectorRosterMemberDestruct(&roster);
  }
};

// Argument 1: the members bring their sources (the room's work with the
// media session's receivers); 0: they enter and leave without sources (two
// events each), so no receiver is built and the room's own part shows.
void BM_RoomParticipantsEnterAndLeave(benchmark::State& state) {
  const bool withSources = state.range(0) != 0;
  World w;
  if (!w.ok) {
    state.SkipWithError("room could not start media");
    return;
  }
  Reports reports(w.ids);
  JexRoomMembershipListenerPtr* l = w.membership.listener;
  uint64_t allocations = 0, events = 0;
  int64_t held = 0;  // bytes the room keeps while the members are in
  for (auto _ : state) {
    uint64_t a0 = jexbench::g_allocations.load();
    uint64_t e0 = g_events;
    int64_t b0 = jexbench::g_liveBytes.load();
    (*l)->ParticipantsChanged(l, &reports.members, nullptr, nullptr);
    if (withSources) (*l)->ConferenceNotification(l, &reports.roster, nullptr, nullptr);
    held += jexbench::g_liveBytes.load() - b0;
    (*l)->ParticipantsChanged(l, nullptr, nullptr, &reports.members);
    allocations += jexbench::g_allocations.load() - a0;
    events += g_events - e0;
  }
  if (withSources && events != (uint64_t)state.iterations() * kMembers * kEventsPerMember) {
    state.SkipWithError("events missing");
    return;
  }
  state.counters["ns/event"] = benchmark::Counter(
      (double)events, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs/event"] = (double)allocations / (double)events;
  state.counters["bytes/occupant"] = (double)held / (double)state.iterations() / kMembers;
  state.counters["occupants max"] = JEX_ROOM_MAX_OCCUPANTS;
  state.counters["sources max"] = JEX_ROOM_MAX_SOURCES_PER_OCCUPANT;
}
BENCHMARK(BM_RoomParticipantsEnterAndLeave)
    ->ArgName("sources")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The reference's bytes: the same records in std::unordered_map, counted
// by an allocator that adds up what the maps and strings ask for.
void BM_UnorderedMapBytesPerOccupant(benchmark::State& state) {
  using jexbench::CountingStd;
  using Text = std::basic_string<char, std::char_traits<char>, CountingStd<char>>;
  struct Occupant {
    Text id;
    std::vector<Text, CountingStd<Text>> sources;
  };
  struct TextHash {
    size_t operator()(const Text& t) const {
      return std::hash<std::string_view>()(std::string_view(t.data(), t.size()));
    }
  };
  using Map = std::unordered_map<Text, Occupant, TextHash, std::equal_to<Text>,
                                 CountingStd<std::pair<const Text, Occupant>>>;
  std::vector<std::string> ids;
  for (int i = 0; i < kMembers; ++i) ids.push_back("member" + std::to_string(i));
  int64_t held = 0;
  for (auto _ : state) {
    int64_t before = jexbench::g_referenceBytes.load();
    Map members;
    for (const auto& id : ids) {
      Occupant o{Text(id.c_str()), {}};
      for (const char* s : {"-cam", "-mic", "-share"}) o.sources.push_back(Text((id + s).c_str()));
      members.emplace(Text(id.c_str()), std::move(o));
    }
    held += jexbench::g_referenceBytes.load() - before;
    benchmark::DoNotOptimize(members);
  }
  state.counters["bytes/occupant"] = (double)held / (double)state.iterations() / kMembers;
}
BENCHMARK(BM_UnorderedMapBytesPerOccupant)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The reference: the same records (an id and three source descriptions)
// inserted into and erased from a std::unordered_map, one insert and one
// erase per member and per source, timed per event as above.
struct Record {
  std::string id;
  std::vector<std::string> sources;
};

void BM_UnorderedMapInsertAndErase(benchmark::State& state) {
  std::vector<std::string> ids;
  for (int i = 0; i < kMembers; ++i) ids.push_back("member" + std::to_string(i));
  std::unordered_map<std::string, Record> members;
  std::unordered_map<std::string, std::string> sources;
  uint64_t events = 0;
  for (auto _ : state) {
    for (const auto& id : ids) members.emplace(id, Record{id, {}});
    for (const auto& id : ids) {
      Record& r = members[id];
      for (const char* s : {"-cam", "-mic", "-share"}) {
        r.sources.push_back(id + s);
        sources.emplace(id + s, id);
      }
    }
    for (const auto& id : ids) {
      for (const auto& s : members[id].sources) sources.erase(s);
      members.erase(id);
    }
    benchmark::DoNotOptimize(members);
    events += (uint64_t)kMembers * kEventsPerMember;
  }
  state.counters["ns/event"] = benchmark::Counter(
      (double)events, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_UnorderedMapInsertAndErase)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
