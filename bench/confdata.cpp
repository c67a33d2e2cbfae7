// The ConfData store: applying a Notify that adds 500 participants (each
// entry filed in its three maps and reported in the result message), with
// the insertion of the same entries into a std::unordered_map keyed by
// AltId as the reference. Reports the time per Notify and the bytes the
// store's tables hold per participant.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <memory>
#include <unordered_map>
#include <vector>

#include "countingallocator.h"
#include "jex/conferenceserver/confdata/jexcsconfdata.h"
#include "jex/conferenceserver/confdata/jexcsconfdata_impl.h"
#include "jex/os/jexmemory.h"

namespace {

const int kParticipants = 500;

// Every entry gets its own AltId, EndpointId, ParticipantUri and UserId, so the Notify adds 500
// distinct participants; i = 7 gives user7, endpoint-7 and u7.
std::string Notify() {
  std::string s = "<ConfDataMessage xmlns=\"" JEX_CSCONFDATAPARSER_NAMESPACE "\"><Version>1.0.1.0</Version>"
                  "<MessageId>1</MessageId><MessageType>Notify</MessageType><ParticipantTable><Full>true</Full>"
                  "<Updates>";
  for (int i = 0; i < kParticipants; ++i) {
    std::string n = std::to_string(i);
    s += "<Participants><InfoType>Add</InfoType><AltId>user" + n + "</AltId><EndpointId>endpoint-" + n +
         "</EndpointId><ParticipantUri>scip://conference.example/user" + n + "@example.com</ParticipantUri><UserId>u" +
         n + "</UserId><ClientType>Guest</ClientType><Clearance>None</Clearance><Job>None</Job><VideoBlocked>false"
         "</VideoBlocked><AudioBlocked>false</AudioBlocked><ShareBlocked>false</ShareBlocked></Participants>";
  }
  return s + "</Updates></ParticipantTable></ConfDataMessage>";
}

// Bytes outstanding through this allocator (the benchmarks run on one thread).
int64_t g_bytes = 0;
void* Allocate(JexAllocator*, JexSizeT size) {
  g_bytes += (int64_t)size;
  return JexAllocatorAllocate(JexMemoryGetAllocator(), size);
}
// The balance holds only if the size passed here equals the size that was allocated.
void Deallocate(JexAllocator*, void* p, JexSizeT size) {
  g_bytes -= (int64_t)size;
  JexAllocatorDeallocate(JexMemoryGetAllocator(), p, size);
}
JexAllocator g_counting = {
    .allocate = &Allocate,
    .deallocate = &Deallocate,
    .maximumSize = (JexSizeT)-1,
};

// Held as a function-local static, so the initialisation runs once even though the library may
// call the benchmark function several times to settle on an iteration count.
struct Started {
  Started() { JexCsConfDataInitialize(); }
};

void BM_StoreAppliesNotify(benchmark::State& state) {
  static Started started;
  std::string text = Notify();
  // Parsed once and applied in every iteration, so parsing is not in the measured time.
  JexCsConfDataMessage* message = JexCsConfDataMessageCreateFromXml(text.data(), text.size());
  JexCsConfData store;
  // The counting allocator is set only while the store is constructed; the message above and the
  // results below are created outside that span.
  JexCsConfDataSetAllocator_(&g_counting);
  JexCsConfDataConstruct(&store);
  JexCsConfDataSetAllocator_(nullptr);
  int64_t perEntry = 0;
  for (auto _ : state) {
    JexCsConfDataMessage result;
    JexCsConfDataMessageConstruct(&result, 0, JEX_CSCONFDATAPARSERMESSAGETYPES_Notify);
    bool changed = false;
    int64_t before = g_bytes;
    JexCsConfDataRecvdNotify(&store, message, nullptr, nullptr, &result, &changed);
    // Read while the store is still full. Integer division drops the remainder, and each iteration
    // overwrites the value, so the last one is reported.
    perEntry = (g_bytes - before) / kParticipants;
    state.PauseTiming();
    JexSharedVoidPtrRelease(&result);
    // Emptying the store makes the next Notify add every participant again instead of meeting
    // existing entries; the pause keeps this out of the time.
    JexCsConfDataClear(&store);
    state.ResumeTiming();
  }
  state.counters["bytes_per_entry"] = (double)perEntry;
  JexCsConfDataDestruct(&store);
  JexXsdHandleDelete(message);
}
BENCHMARK(BM_StoreAppliesNotify)->Unit(benchmark::kMicrosecond);

// The reference's allocations are counted the same way.
using jexbench::CountingStd;
using jexbench::g_referenceBytes;
typedef std::basic_string<char, std::char_traits<char>, CountingStd<char>> Text;
// std::hash has no specialisation for a string with a custom allocator, so the characters are
// hashed through a string_view, without a copy.
struct TextHash {
  size_t operator()(const Text& t) const { return std::hash<std::string_view>()(std::string_view(t.data(), t.size())); }
};

struct Entry {
  Text altId, endpointId, uri, userId;
  int clientType, clearance, job;
  bool video, audio, share;
};

void BM_ReferenceUnorderedMapInsert(benchmark::State& state) {
  // Prepared ahead of the loop, so the loop copies ready entries and formats no text.
  std::vector<Entry> entries;
  for (int i = 0; i < kParticipants; ++i) {
    std::string n = std::to_string(i);
    entries.push_back({Text(("user" + n).c_str()), Text(("endpoint-" + n).c_str()),
                       Text(("scip://conference.example/user" + n + "@example.com").c_str()), Text(("u" + n).c_str()),
                       1, 0, 0, false, false, false});
  }
  int64_t perEntry = 0;
  for (auto _ : state) {
    // Read before the map exists, so its bucket array counts along with its nodes and strings.
    int64_t before = g_referenceBytes;
    std::unordered_map<Text, Entry, TextHash, std::equal_to<Text>, CountingStd<std::pair<const Text, Entry>>>
        map(10);
    // AltId is stored twice, as the key and inside the entry. Starting from a request for 10
    // buckets, the map also rehashes as it grows to 500.
    for (const Entry& e : entries) map.emplace(e.altId, e);
    benchmark::DoNotOptimize(map.size());
    perEntry = (g_referenceBytes - before) / kParticipants;
    state.PauseTiming();
    // Frees the nodes untimed; the map itself is destroyed at the end of the iteration, after
    // timing resumes.
    map.clear();
    state.ResumeTiming();
  }
  state.counters["bytes_per_entry"] = (double)perEntry;
}
BENCHMARK(BM_ReferenceUnorderedMapInsert)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
