// A room's properties as they are announced: the framework's record of a
// room of 500 members across the five lists (owners, administrators,
// moderators, members, outcasts) converted to the application's record and
// handed to a properties listener, beside copying the same 500 texts into
// std::vector of std::string as the reference. Reports announcements per
// second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/room/zelkaroomproperties.h"

bool JexClientInitialize(void);

namespace {

constexpr int kPerList = 100;  // five lists: 500 members

std::string MemberName(int list, int i) {
  return "member-" + std::to_string(list) + "-" + std::to_string(i) + "@tenant.example.com";
}

// The framework's record of a 500-member room, made once from the
// application's record.
struct Room {
  JexRoomProperties framework;
  std::vector<std::string> names;
  bool ok = false;
  Room() {
    // The framework's records need its modules (locks, the key derivation).
    if (!JexClientInitialize()) return;
    JexAllocator* a = JexMemoryGetAllocator();
    ZelkaRoomProperties app;
    if (ZelkaRoomPropertiesConstructDefault(&app, a) == nullptr) return;
    JexStringAssignCStr(&app.name, "A room of five hundred");
    JexVector<JexString>* lists[] = {&app.owners, &app.administrators, &app.moderators,
                                     &app.members, &app.outcasts};
    for (int l = 0; l < 5; ++l)
      for (int i = 0; i < kPerList; ++i) {
        names.push_back(MemberName(l, i));
        JexString s;
        JexStringConstructCStr(&s, names.back().c_str(), a);
        JexVectorStringPushBack(lists[l], &s);
        JexStringDestruct(&s);
      }
    ok = JexRoomPropertiesConstructDefault(&framework, a) != nullptr &&
         ZelkaRoomPropertiesToFramework_(&app, &framework);
    ZelkaRoomPropertiesDestruct(&app);
  }
  ~Room() { JexRoomPropertiesDestruct(&framework); }
};

Room& TheRoom() {
  static Room room;
  return room;
}

// The listener an application registers: reads the list sizes.
size_t g_heard = 0;
void Listener(const ZelkaRoomProperties* p) {
  g_heard += JexVectorGetSize(&p->owners) + JexVectorGetSize(&p->administrators) +
             JexVectorGetSize(&p->moderators) + JexVectorGetSize(&p->members) +
             JexVectorGetSize(&p->outcasts);
}
void (*volatile g_listener)(const ZelkaRoomProperties*) = &Listener;

void BM_PropertiesAnnounced(benchmark::State& state) {
  Room& room = TheRoom();
  if (!room.ok) {
    state.SkipWithError("the framework record could not be made");
    return;
  }
  JexAllocator* a = JexMemoryGetAllocator();
  for (auto _ : state) {
    ZelkaRoomProperties out;
    ZelkaRoomPropertiesConstructDefault(&out, a);
    if (!ZelkaRoomPropertiesFromFramework_(&room.framework, &out)) {
      state.SkipWithError("conversion failed");
      ZelkaRoomPropertiesDestruct(&out);
      return;
    }
    g_listener(&out);
    ZelkaRoomPropertiesDestruct(&out);
  }
  if (g_heard % (5 * kPerList) != 0) state.SkipWithError("a list lost members");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PropertiesAnnounced);

// The reference: the same 500 texts copied into five std::vector of
// std::string.
void BM_Reference_StdStringCopies(benchmark::State& state) {
  Room& room = TheRoom();
  for (auto _ : state) {
    std::vector<std::string> lists[5];
    for (int l = 0; l < 5; ++l) {
      lists[l].reserve(kPerList);
      for (int i = 0; i < kPerList; ++i) lists[l].push_back(room.names[(size_t)(l * kPerList + i)]);
    }
    benchmark::DoNotOptimize(lists);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Reference_StdStringCopies);

}  // namespace

BENCHMARK_MAIN();
