// API value records through their exports: deep copies of a statistics tree
// and field reads and writes, against the same tree as plain C++ structs of
// std::string and std::vector.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ZelkaClient.h"
#include "jex/os/jexmutex.h"

namespace {

void Init() {
  // The static's initializer runs once, however many benchmarks call Init.
  static bool done = JexMutexInitialize();
  (void)done;
}

// Four users of two rooms of three participants each.
constexpr int kUsers = 4, kRooms = 2, kParticipants = 3;

// Builds from the leaves up, since each setter takes finished children. The caller owns the
// returned endpoint and ends it with ZelkaEndpointStatsDestructNative.
ZelkaEndpointStats* BuildTree() {
  ZelkaParticipantStats* participant = ZelkaParticipantStatsConstructDefaultNative();
  ZelkaParticipantStatsSetnameNative(participant, "a participant with a longer name");
  ZelkaParticipantStatsSetidNative(participant, "participant-identifier-0001");
  const ZelkaParticipantStats* participants[kParticipants];
  // One record fills all the slots, and the rooms and users below do the same. The finished tree
  // counts 4 users, 4 * 2 = 8 rooms and 8 * 3 = 24 participants.
  for (auto& p : participants) p = participant;
  ZelkaRoomStats* room = ZelkaRoomStatsConstructDefaultNative();
  ZelkaRoomStatsSetconferenceIdNative(room, "conference-identifier-0001");
  ZelkaRoomStatsSetparticipantStatsNative(room, participants, kParticipants);
  const ZelkaRoomStats* rooms[kRooms];
  for (auto& r : rooms) r = room;
  ZelkaUserStats* user = ZelkaUserStatsConstructDefaultNative();
  ZelkaUserStatsSethostNative(user, "portal.example.invalid");
  ZelkaUserStatsSetroomStatsNative(user, rooms, kRooms);
  const ZelkaUserStats* users[kUsers];
  for (auto& u : users) u = user;
  ZelkaEndpointStats* endpoint = ZelkaEndpointStatsConstructDefaultNative();
  ZelkaEndpointStatsSetapplicationNameNative(endpoint, "benchmark application");
  ZelkaEndpointStatsSetuserStatsNative(endpoint, users, kUsers);
  // The children end here while the endpoint lives on, so this order relies on the setters having
  // stored copies and not the pointers passed in.
  ZelkaUserStatsDestructNative(user);
  ZelkaRoomStatsDestructNative(room);
  ZelkaParticipantStatsDestructNative(participant);
  return endpoint;
}

// The number arrays in these structs give a copy plain data to move besides its strings and
// vectors: 20 * 8 = 160 bytes per participant and 480 per room.
struct StdParticipant {
  std::string id, name;
  uint64_t bytes[20];
};
struct StdRoom {
  std::string conferenceId;
  uint64_t figures[60];
  std::vector<StdParticipant> participants;
};
struct StdUser {
  std::string id, host;
  std::vector<StdRoom> rooms;
};
struct StdEndpoint {
  std::string texts[12];
  std::vector<StdUser> users;
};

// Fills the structs with the same texts and counts as BuildTree. Each vector is made of copies of
// one prototype, and the empty braces zero the number arrays.
StdEndpoint BuildStdTree() {
  StdParticipant p{"participant-identifier-0001", "a participant with a longer name", {}};
  StdRoom r{"conference-identifier-0001", {}, std::vector<StdParticipant>(kParticipants, p)};
  StdUser u{"", "portal.example.invalid", std::vector<StdRoom>(kRooms, r)};
  StdEndpoint e{};
  // The other eleven texts stay empty, so copying them moves no characters.
  e.texts[0] = "benchmark application";
  e.users.assign(kUsers, u);
  return e;
}

void BM_RecordsDeepCopy(benchmark::State& state) {
  Init();
  ZelkaEndpointStats* tree = BuildTree();
  for (auto _ : state) {
    // The copy is made and destructed within the iteration, so the time covers both the allocating
    // and the freeing of a whole tree.
    ZelkaEndpointStats* copy = ZelkaEndpointStatsConstructCopyNative(tree);
    benchmark::DoNotOptimize(copy);
    ZelkaEndpointStatsDestructNative(copy);
  }
  ZelkaEndpointStatsDestructNative(tree);
}
BENCHMARK(BM_RecordsDeepCopy);

void BM_StdStructsDeepCopy(benchmark::State& state) {
  StdEndpoint tree = BuildStdTree();
  for (auto _ : state) {
    // The copy goes out of scope at the end of each pass, so destruction is timed here too, as in
    // BM_RecordsDeepCopy.
    StdEndpoint copy = tree;
    // Letting the users' address escape keeps the compiler from dropping a copy that nothing else
    // reads.
    benchmark::DoNotOptimize(copy.users.data());
  }
}
BENCHMARK(BM_StdStructsDeepCopy);

// Writing and reading back eight fields of four kinds.
void BM_RecordsSetGet(benchmark::State& state) {
  Init();
  ZelkaLocalVideoSourceStats* r = ZelkaLocalVideoSourceStatsConstructDefaultNative();
  uint64_t i = 0;
  for (auto _ : state) {
    // The lowest bit of i makes the width alternate between 1280 and 1281, so successive writes
    // differ.
    ZelkaLocalVideoSourceStatsSetwidthNative(r, 1280 + (i & 1));
    ZelkaLocalVideoSourceStatsSetheightNative(r, 720);
    // The cast keeps the low 32 bits, so the stored count wraps to 0 after 4294967295 while i goes
    // on.
    ZelkaLocalVideoSourceStatsSettotalFramesNative(r, (uint32_t)i);
    ZelkaLocalVideoSourceStatsSetformatNative(r, ZELKA_MEDIAFORMAT_I420);
    ZelkaLocalVideoSourceStatsSetnameNative(r, "Front camera");
    // Each value read is handed to DoNotOptimize, so the reads count as used. They come after all
    // the writes, on the same record.
    benchmark::DoNotOptimize(ZelkaLocalVideoSourceStatsGetwidthNative(r));
    benchmark::DoNotOptimize(ZelkaLocalVideoSourceStatsGetheightNative(r));
    benchmark::DoNotOptimize(ZelkaLocalVideoSourceStatsGettotalFramesNative(r));
    benchmark::DoNotOptimize(ZelkaLocalVideoSourceStatsGetformatNative(r));
    benchmark::DoNotOptimize(ZelkaLocalVideoSourceStatsGetnameNative(r));
    ++i;
  }
  ZelkaLocalVideoSourceStatsDestructNative(r);
}
BENCHMARK(BM_RecordsSetGet);

}  // namespace

BENCHMARK_MAIN();
