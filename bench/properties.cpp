// Property trees carrying a media frame's attributes: reading and writing
// them, and building a frame's set, against
// std::map<std::string, std::variant<...>> (with a transparent comparator,
// so lookups by text allocate nothing).
#include <benchmark/benchmark.h>

#include <map>
#include <mutex>
#include <string>
#include <variant>

#include "jex/os/jexmemory.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexproperties.h"

namespace {

using StdValue = std::variant<bool, int64_t, uint32_t, size_t, std::string>;
using StdMap = std::map<std::string, StdValue, std::less<>>;

// The static's initialiser runs JexMutexInitialize once, on the first call, however many
// benchmarks call it. Each benchmark that uses a tree or a critical section calls it first, so any
// of them can also be run alone through a filter.
void Init() {
  static bool done = JexMutexInitialize();
  (void)done;
}

// Sets the same seven names, types and values as FillStd; the two must stay in step, as must the
// factor 7 given to SetItemsProcessed. With t = 12345, elapsedTime is 6172, keyFrame is true and
// sequenceNumber is 12345.
void FillJex(JexProperties* p, int64_t t) {
  JexPropertiesSetTime(p, "timestamp", t, true);
  JexPropertiesSetTime(p, "elapsedTime", t / 2, true);
  JexPropertiesSetStringCStr(p, "codecMimeType", "video/VP9", true);
  JexPropertiesSetSizeT(p, "width", 1280, true);
  JexPropertiesSetSizeT(p, "height", 720, true);
  JexPropertiesSetBool(p, "keyFrame", (t & 1) != 0, true);
  // The cast keeps the low 32 bits, so the number wraps to 0 when t reaches 4294967296.
  JexPropertiesSetUint(p, "sequenceNumber", (uint32_t)t, true);
}

// insert_or_assign serves both uses: on an empty map it creates the entries, on a filled one it
// replaces their values.
void FillStd(StdMap* m, int64_t t) {
  // The alternative is named outright so that it is the very one the readers ask for. std::get
  // with another type throws std::bad_variant_access, and a bare 1280 is an int, which is none of
  // the variant's alternatives.
  m->insert_or_assign("timestamp", StdValue(std::in_place_type<int64_t>, t));
  m->insert_or_assign("elapsedTime", StdValue(std::in_place_type<int64_t>, t / 2));
  m->insert_or_assign("codecMimeType", StdValue(std::in_place_type<std::string>, "video/VP9"));
  m->insert_or_assign("width", StdValue(std::in_place_type<size_t>, 1280));
  m->insert_or_assign("height", StdValue(std::in_place_type<size_t>, 720));
  m->insert_or_assign("keyFrame", StdValue(std::in_place_type<bool>, (t & 1) != 0));
  m->insert_or_assign("sequenceNumber", StdValue(std::in_place_type<uint32_t>, (uint32_t)t));
}

// Reading the seven attributes.
void BM_JexPropertiesGet(benchmark::State& state) {
  Init();
  JexProperties p;
  JexPropertiesConstruct(&p, JexMemoryGetAllocator());
  FillJex(&p, 12345);
  for (auto _ : state) {
    // The getters return pointers, dereferenced here without a test because FillJex has set all
    // seven names. DoNotOptimize makes the compiler treat the value as used, so the lookup cannot
    // be dropped.
    benchmark::DoNotOptimize(*JexPropertiesGetTime(&p, "timestamp"));
    benchmark::DoNotOptimize(*JexPropertiesGetTime(&p, "elapsedTime"));
    // Only the length is read, as the map's version reads only size(), so neither side pays for
    // copying the text.
    benchmark::DoNotOptimize(JexPropertiesGetString(&p, "codecMimeType")->length);
    benchmark::DoNotOptimize(*JexPropertiesGetSizeT(&p, "width"));
    benchmark::DoNotOptimize(*JexPropertiesGetSizeT(&p, "height"));
    benchmark::DoNotOptimize(*JexPropertiesGetBool(&p, "keyFrame"));
    benchmark::DoNotOptimize(*JexPropertiesGetUint(&p, "sequenceNumber"));
  }
  // Counts attributes, not passes: the rate shown is single lookups per second, and the time per
  // iteration covers seven of them.
  state.SetItemsProcessed(state.iterations() * 7);
  JexPropertiesDestruct(&p);
}
BENCHMARK(BM_JexPropertiesGet);

void BM_StdMapGet(benchmark::State& state) {
  StdMap m;
  FillStd(&m, 12345);
  for (auto _ : state) {
    // find is dereferenced without comparing it with end(), which holds only as long as FillStd
    // has inserted each of these names.
    benchmark::DoNotOptimize(std::get<int64_t>(m.find("timestamp")->second));
    benchmark::DoNotOptimize(std::get<int64_t>(m.find("elapsedTime")->second));
    benchmark::DoNotOptimize(std::get<std::string>(m.find("codecMimeType")->second).size());
    benchmark::DoNotOptimize(std::get<size_t>(m.find("width")->second));
    benchmark::DoNotOptimize(std::get<size_t>(m.find("height")->second));
    benchmark::DoNotOptimize(std::get<bool>(m.find("keyFrame")->second));
    benchmark::DoNotOptimize(std::get<uint32_t>(m.find("sequenceNumber")->second));
  }
  state.SetItemsProcessed(state.iterations() * 7);
}
BENCHMARK(BM_StdMapGet);

// The same with a recursive lock around each lookup, as the tree takes.
void BM_StdMapGetLocked(benchmark::State& state) {
  StdMap m;
  FillStd(&m, 12345);
  std::recursive_mutex mutex;
  // Returns a reference, so no value is copied. The lock is released on return and the value is
  // read after that; this works here because no other thread touches the map.
  auto find = [&](const char* key) -> const StdValue& {
    std::lock_guard<std::recursive_mutex> hold(mutex);
    return m.find(key)->second;
  };
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::get<int64_t>(find("timestamp")));
    benchmark::DoNotOptimize(std::get<int64_t>(find("elapsedTime")));
    benchmark::DoNotOptimize(std::get<std::string>(find("codecMimeType")).size());
    benchmark::DoNotOptimize(std::get<size_t>(find("width")));
    benchmark::DoNotOptimize(std::get<size_t>(find("height")));
    benchmark::DoNotOptimize(std::get<bool>(find("keyFrame")));
    benchmark::DoNotOptimize(std::get<uint32_t>(find("sequenceNumber")));
  }
  state.SetItemsProcessed(state.iterations() * 7);
}
BENCHMARK(BM_StdMapGetLocked);

// Replacing the seven attributes of an existing set.
void BM_JexPropertiesSet(benchmark::State& state) {
  Init();
  JexProperties p;
  JexPropertiesConstruct(&p, JexMemoryGetAllocator());
  // Filling once before the loop creates the entries, so the timed passes replace values and do
  // not insert them.
  FillJex(&p, 1);
  int64_t t = 0;
  // t grows with each pass, so the timestamp and sequence number change and keyFrame flips, while
  // the codec type, width and height are set again to the values they had.
  for (auto _ : state) FillJex(&p, ++t);
  state.SetItemsProcessed(state.iterations() * 7);
  JexPropertiesDestruct(&p);
}
BENCHMARK(BM_JexPropertiesSet);

void BM_StdMapSet(benchmark::State& state) {
  StdMap m;
  FillStd(&m, 1);
  int64_t t = 0;
  for (auto _ : state) FillStd(&m, ++t);
  state.SetItemsProcessed(state.iterations() * 7);
}
BENCHMARK(BM_StdMapSet);

// A new frame's set: construct, fill, destruct.
void BM_JexPropertiesBuildFrame(benchmark::State& state) {
  Init();
  int64_t t = 0;
  for (auto _ : state) {
    // The tree lives for one pass, so its construction, the creation of seven entries and their
    // release are all in the time.
    JexProperties p;
    JexPropertiesConstruct(&p, JexMemoryGetAllocator());
    FillJex(&p, ++t);
    JexPropertiesDestruct(&p);
  }
  state.SetItemsProcessed(state.iterations() * 7);
}
BENCHMARK(BM_JexPropertiesBuildFrame);

// The same with the tree held for the whole build, as a frame's builder
// holds it: the sets enter it again without touching the system lock.
void BM_JexPropertiesBuildFrameHeld(benchmark::State& state) {
  Init();
  int64_t t = 0;
  for (auto _ : state) {
    JexProperties p;
    JexPropertiesConstruct(&p, JexMemoryGetAllocator());
    // Takes the tree's own lock from outside, so the setters in FillJex enter a section this
    // thread already holds. This relies on the section being recursive.
    JexCriticalSectionEnter(&p.lock);
    FillJex(&p, ++t);
    // Leave before the destruct, which ends the life of the tree and of the lock inside it.
    JexCriticalSectionLeave(&p.lock);
    JexPropertiesDestruct(&p);
  }
  state.SetItemsProcessed(state.iterations() * 7);
}
BENCHMARK(BM_JexPropertiesBuildFrameHeld);

void BM_StdMapBuildFrame(benchmark::State& state) {
  int64_t t = 0;
  for (auto _ : state) {
    StdMap m;
    FillStd(&m, ++t);
    // Using the size keeps the map from being optimised away. Its destructor runs at the end of
    // the pass and is timed, matching the explicit destruct of the tree.
    benchmark::DoNotOptimize(m.size());
  }
  state.SetItemsProcessed(state.iterations() * 7);
}
BENCHMARK(BM_StdMapBuildFrame);

// The tree's lock alone: an enter and leave of a free section, and one
// nested in a hold of the same thread, beside the same on a recursive
// pthread mutex (std::recursive_mutex), which is what the section was.
void BM_CriticalSectionEnterLeave(benchmark::State& state) {
  Init();
  JexCriticalSection section;
  JexCriticalSectionConstruct(&section);
  for (auto _ : state) {
    JexCriticalSectionEnter(&section);
    // A compiler barrier: memory counts as read and written here, so the enter and the leave
    // cannot be moved across it or folded together.
    benchmark::ClobberMemory();
    JexCriticalSectionLeave(&section);
  }
  JexCriticalSectionDestruct(&section);
}
BENCHMARK(BM_CriticalSectionEnterLeave);

void BM_CriticalSectionNested(benchmark::State& state) {
  Init();
  JexCriticalSection section;
  JexCriticalSectionConstruct(&section);
  // The outer hold is taken once, outside the timed loop, so what is measured is an enter at depth
  // two and the leave back to depth one.
  JexCriticalSectionEnter(&section);
  for (auto _ : state) {
    JexCriticalSectionEnter(&section);
    benchmark::ClobberMemory();
    JexCriticalSectionLeave(&section);
  }
  // Pairs with the enter before the loop; the section has to be free again before it is
  // destructed.
  JexCriticalSectionLeave(&section);
  JexCriticalSectionDestruct(&section);
}
BENCHMARK(BM_CriticalSectionNested);

void BM_RecursiveMutexLockUnlock(benchmark::State& state) {
  std::recursive_mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    benchmark::ClobberMemory();
    mutex.unlock();
  }
}
BENCHMARK(BM_RecursiveMutexLockUnlock);

void BM_RecursiveMutexNested(benchmark::State& state) {
  std::recursive_mutex mutex;
  // The same outer hold as in BM_CriticalSectionNested, so the two rows differ in the lock alone.
  mutex.lock();
  for (auto _ : state) {
    mutex.lock();
    benchmark::ClobberMemory();
    mutex.unlock();
  }
  mutex.unlock();
}
BENCHMARK(BM_RecursiveMutexNested);

// A section's whole life, as a frame's tree has it.
void BM_CriticalSectionConstructDestruct(benchmark::State& state) {
  Init();
  for (auto _ : state) {
    JexCriticalSection section;
    JexCriticalSectionConstruct(&section);
    // Passing the address out makes the object observable. Otherwise a section or mutex that
    // nobody locks could be removed, and an empty loop timed.
    benchmark::DoNotOptimize(&section);
    JexCriticalSectionDestruct(&section);
  }
}
BENCHMARK(BM_CriticalSectionConstructDestruct);

void BM_RecursiveMutexConstructDestruct(benchmark::State& state) {
  for (auto _ : state) {
    // Construction and destruction come from the scope of the loop body, standing against the
    // explicit calls of the section's benchmark.
    std::recursive_mutex mutex;
    benchmark::DoNotOptimize(&mutex);
  }
}
BENCHMARK(BM_RecursiveMutexConstructDestruct);

}  // namespace

BENCHMARK_MAIN();
