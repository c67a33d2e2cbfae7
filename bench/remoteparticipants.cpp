// Remote participants entering and leaving: 500 participants with 3 sources
// each are built, registered for events (a participant token under the
// owner's, a source token under each participant's) and taken down again
// (sources merged away, the participant unregistered and released), which
// raises one added and one removed event per participant and per source.
// Against inserting and erasing the same 2000 records in a
// std::unordered_map keyed by id, in the same run. Both report ns per event
// (an insert or an erase counts as one) and allocations per event.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "countingallocator.h"
#include "jex/client/jexremoteparticipant.h"
#include "jex/os/jexmemory.h"

bool JexClientInitialize(void);
void JexClientUninitialize(void);

namespace {

const int kParticipants = 500;
const int kSources = 3;
const int kEvents = 2 * kParticipants * (1 + kSources);

struct Module {
  bool ok = JexClientInitialize();
  ~Module() {
    if (ok) JexClientUninitialize();
  }
};

uint64_t g_events = 0;
void Start(const JexSharedPtr*, void*, const JexSharedPtr*, const JexSharedPtr*) { ++g_events; }
void End(const JexSharedPtr*, void*) { ++g_events; }

// The participants' ids and source sets, built once.
struct Script {
  std::vector<JexString> ids;
  std::vector<JexVector<JexSource>> sources;
  JexVector<JexSource> none;
  Script() {
    JexAllocator* a = JexAllocatorGetDefault();
    JexVectorSourceConstructDefault(&none, a);
    for (int p = 0; p < kParticipants; ++p) {
      JexString id;
      JexStringConstructCStr(&id, ("participant-" + std::to_string(p)).c_str(), a);
      ids.push_back(id);
      JexVector<JexSource> set;
      JexVectorSourceConstructDefault(&set, a);
      for (int s = 0; s < kSources; ++s) {
        JexString sourceId;
        JexStringConstructCStr(&sourceId, std::to_string(s).c_str(), a);
        JexSource source;
        JexSourceConstruct(&source, (JexSourceType)s, &sourceId, a);
        JexVectorSourcePushBack(&set, &source);
        JexSourceDestruct(&source);
        JexStringDestruct(&sourceId);
      }
      sources.push_back(set);
    }
  }
  ~Script() {
    for (JexString& id : ids) JexStringDestruct(&id);
    for (JexVector<JexSource>& set : sources) JexVectorSourceDestruct(&set);
    JexVectorSourceDestruct(&none);
  }
};

void BM_ParticipantsEnterAndLeave(benchmark::State& state) {
  Module module;
  Script script;
  JexAllocator* a = jexbench::Counting();
  static int ownerObject;
  JexSharedPtr owner;
  JexSharedPtrConstruct(&owner, &ownerObject, JexAllocatorGetDefault(), [](void*, JexAllocator*) {});
  JexWeakPtr self;
  JexWeakPtrConstructFromShared(&self, &owner);
  JexSharedPtr token;
  JexEventTokenConstructOwner(&token, &self, nullptr, nullptr, nullptr, JexAllocatorGetDefault());
  std::vector<JexSharedPtr> peers(kParticipants);
  JexVector<JexSharedPtr> scratch;
  JexVectorSharedVoidPtrConstructDefault(&scratch, JexAllocatorGetDefault());
  JexVectorSharedVoidPtrReserve(&scratch, kSources);
  uint64_t allocations = 0;
  g_events = 0;
  for (auto _ : state) {
    uint64_t before = jexbench::g_allocations.load();
    for (int p = 0; p < kParticipants; ++p) {
      JexRemoteParticipantConstruct(&peers[p], 0, &script.ids[p], nullptr, nullptr, nullptr, false,
                                    &script.sources[p], nullptr, nullptr, a);
      JexRemoteParticipantRegisterEvents(&peers[p], &token, &Start, &End, a);
      JexSharedPtr peerToken;
      JexRemoteParticipantGetEventToken(&peers[p], &peerToken);
      JexRemoteParticipantGetSources(&peers[p], &scratch);
      for (JexSharedPtr* s = scratch.begin; s != scratch.end; ++s)
        JexRemoteSourceRegisterEvents(s, &peerToken, nullptr, &Start, &End, a);
      JexVectorSharedVoidPtrClear(&scratch);
      JexSharedPtrDestruct(&peerToken);
    }
    for (int p = 0; p < kParticipants; ++p) {
      JexRemoteParticipantReleaseSources(&peers[p], &scratch);
      for (JexSharedPtr* s = scratch.begin; s != scratch.end; ++s) JexRemoteSourceUnregisterEvents(s);
      JexVectorSharedVoidPtrClear(&scratch);
      JexRemoteParticipantUnregisterEvents(&peers[p]);
      JexSharedPtrDestruct(&peers[p]);
    }
    allocations += jexbench::g_allocations.load() - before;
  }
  if (g_events != (uint64_t)kEvents * state.iterations()) state.SkipWithError("events lost");
  state.SetItemsProcessed(state.iterations() * kEvents);
  state.counters["ns/event"] = benchmark::Counter(
      (double)state.iterations() * kEvents, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs/event"] = (double)allocations / ((double)state.iterations() * kEvents);
  JexVectorSharedVoidPtrDestruct(&scratch);
  JexSharedPtrDestruct(&token);
  JexWeakPtrDestruct(&self);
  JexSharedPtrDestruct(&owner);
}
BENCHMARK(BM_ParticipantsEnterAndLeave)->Unit(benchmark::kMicrosecond);

// The reference: the same records (a participant or source id and a small
// value) inserted into and erased from a std::unordered_map.
struct Record {
  std::string name;
  int kind;
  void* userData;
};

void BM_UnorderedMapInsertErase(benchmark::State& state) {
  std::vector<std::string> keys;
  for (int p = 0; p < kParticipants; ++p) {
    keys.push_back("participant-" + std::to_string(p));
    for (int s = 0; s < kSources; ++s)
      keys.push_back("participant-" + std::to_string(p) + ":" + std::to_string(s));
  }
  std::unordered_map<std::string, Record> map;
  for (auto _ : state) {
    for (const std::string& k : keys) map.emplace(k, Record{k, 0, nullptr});
    for (const std::string& k : keys) map.erase(k);
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(state.iterations() * 2 * (int64_t)keys.size());
  state.counters["ns/event"] = benchmark::Counter((double)state.iterations() * 2 * keys.size(),
                                                  benchmark::Counter::kIsRate |
                                                      benchmark::Counter::kInvert);
}
BENCHMARK(BM_UnorderedMapInsertErase)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
