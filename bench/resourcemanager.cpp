// The resource manager's per-frame hooks against an uncontended std::mutex
// lock, counter update and unlock (the reference, same run), and its
// one-second tick with 4 local sources of 3 layers and 50 remote sinks,
// whose lock hold time is reported as a fraction of a 33 ms frame period.
// Allocations during the hooks are counted through the manager's allocator.
#include <benchmark/benchmark.h>

#include <atomic>
#include <mutex>
#include <string>

#include "jex/client/jexresourcemanager.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jextime.h"

namespace {

// Total of allocations made through g_counting. Benchmarks read it just before and after their
// loop and divide the difference by the iterations, so what the setup allocates is left out. A
// plain total needs no ordering, hence the relaxed add.
std::atomic<uint64_t> g_allocations{0};

void* CountingAllocate(JexAllocator*, JexSizeT size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  JexAllocator* heap = JexMemoryGetAllocator();
  // The heap must receive itself as the first argument, not g_counting, because the call goes
  // through the heap's own function table. Frees are passed on the same way but not counted.
  return heap->allocate(heap, size);
}
void CountingDeallocate(JexAllocator*, void* p, JexSizeT size) {
  JexAllocator* heap = JexMemoryGetAllocator();
  heap->deallocate(heap, p, size);
}
JexAllocator g_counting = {
    .allocate = &CountingAllocate,
    .deallocate = &CountingDeallocate,
    .maximumSize = (JexSizeT)-1,
};

// A fixed processor description, installed before the manager is constructed, so the runs do not
// take it from the host. It is passed by address and therefore has static lifetime.
JexProcessorInfo g_processor = [] {
  JexProcessorInfo p{};
  p.vendor = 1;
  p.model = 25;
  p.logicalCores = 8;
  p.frequency = 3000;
  p.architecture = 2;
  p.hyperThreading = true;
  return p;
}();

// Gives the same layer parameters for whichever encoder asks. The initialiser is positional, so a
// change in the order of the structure's fields changes its meaning silently.
bool GetLayers(JexResourceManagerEncoder*, JexEncoderLayerParameters* p) {
  *p = JexEncoderLayerParameters{3, 2, 3, 100, 200, 1, 0, true};
  return true;
}
const JexResourceManagerEncoderOps kEncoderOps = {
    .getLayerParameters = &GetLayers,
};

// Owns a manager filled with the given numbers of sources and sinks. The module is initialised and
// the default processor set before the manager is constructed; the destructor undoes this in
// reverse order.
struct Manager {
  JexResourceManager m;
  // One encoder serves every source: it is registered again under each source id, and must live as
  // long as the manager that holds it.
  JexResourceManagerEncoder encoder{&kEncoderOps};
  explicit Manager(int sources, int sinks) {
    JexResourceManagerInitialize();
    JexResourceManagerSetDefaultProcessor(&g_processor);
    JexResourceManagerConstruct(&m, true, nullptr, nullptr, nullptr, nullptr, &g_counting);
    for (int i = 0; i < sources; ++i) {
      // Ids start at 1 and appear both as text and as the number in the frame statistics: with 4
      // sources, the last is "4" here and 4 in f.sourceId.
      std::string id = std::to_string(i + 1);
      JexVideoSourceConstraints c;
      JexVideoSourceConstraintsConstruct(&c, id.c_str(), &g_counting);
      JexVideoSourceShowRecord r{};
      JexStringConstructCStr(&r.sourceId, id.c_str(), &g_counting);
      JexResourceManagerAddVideoSourceConstraints(&m, &c, &r);
      JexResourceManagerSetEncoderCreated(&m, id.c_str(), &encoder);
      JexStringDestruct(&r.sourceId);
      JexVideoSourceConstraintsDestruct(&c);
      JexEncodedFrameStats f{};
      f.spatialLayers = 3;
      f.encodeTimeUs = 4000;
      f.width = 1280;
      f.height = 720;
      f.frameRate = 30;
      f.sourceId = i + 1;
      // Feeds 300 frames per source, ten seconds' worth at 30 frames per second, back to back. The
      // statistics are thus already populated when a benchmark reads its allocation counter.
      for (int k = 0; k < 300; ++k) JexResourceManagerOnVideoFrameEncoded(&encoder, &f, &m);
    }
    for (int i = 0; i < sinks; ++i) {
      JexVideoSinkConstraints s;
      JexVideoSinkConstraintsConstruct(&s, &m, JEX_VIDEOSINKIDKIND_Slot, nullptr, i, &g_counting);
      JexVideoSinkConstraintsAddConstraint(&s, JexMaxWidthConstraint, 640);
      JexVideoSinkConstraintsAddConstraint(&s, JexMaxHeightConstraint, 360);
      // One thirtieth of a second in nanoseconds: 1,000,000,000 / 30 = 33,333,333.
      JexVideoSinkConstraintsAddConstraint(&s, JexMinFrameIntervalConstraint, 33333333);
      JexResourceManagerUpdateVideoSinkConstraints(&m, &s);
      JexVideoSinkConstraintsDestruct(&s);
      // Decoder source ids start at 1000, so 50 sinks take 1000 to 1049. The decoded-frame
      // benchmark relies on this range.
      JexResourceManagerSetDecoderCreated(&m, 1000 + (uint32_t)i, nullptr);
    }
    JexResourceManagerSetMaxVideoSinks(&m, 50);
    JexResourceManagerStatisticsStartCpuMonitoring(&m);
  }
  ~Manager() {
    // The manager is a plain structure and needs this explicit call. It runs before the encoder
    // member ends and while the module is still initialised.
    JexResourceManagerDestruct(&m);
    JexResourceManagerSetDefaultProcessor(nullptr);
    JexResourceManagerUninitialize();
  }
};

void BM_StdMutexCounter(benchmark::State& state) {
  std::mutex mutex;
  uint64_t counter = 0;
  for (auto _ : state) {
    mutex.lock();
    ++counter;
    mutex.unlock();
    // Makes the compiler keep the counter's updates, which nothing else reads.
    benchmark::DoNotOptimize(counter);
  }
}
BENCHMARK(BM_StdMutexCounter);

// What the decoded-frame and bandwidth hooks must read besides the lock:
// the monotonic clock, once per call.
void BM_MonotonicClock(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(JexTimeGetCurrentMonotonicTime());
}
BENCHMARK(BM_MonotonicClock);

void BM_EncodedFrameHook(benchmark::State& state) {
  Manager rm(4, 0);
  JexEncodedFrameStats f{};
  f.spatialLayers = 3;
  f.encodeTimeUs = 4000;
  f.width = 1280;
  f.height = 720;
  f.frameRate = 30;
  // Names the last of the four sources the manager was built with; it must stay within 1 to 4 to
  // hit a registered one.
  f.sourceId = 4;
  uint64_t before = g_allocations.load();
  for (auto _ : state) JexResourceManagerOnVideoFrameEncoded(&rm.encoder, &f, &rm.m);
  state.counters["allocs_per_hook"] =
      (double)(g_allocations.load() - before) / (double)state.iterations();
}
BENCHMARK(BM_EncodedFrameHook);

void BM_DecodedFrameHook(benchmark::State& state) {
  Manager rm(0, 50);
  // The final 1049 is the id given to the last of the 50 decoders (1000 + 49), so the hook is
  // measured on a known sink.
  JexDecodedFrameStats d{2000, 640, 360, 0, 1049};
  uint64_t before = g_allocations.load();
  for (auto _ : state) UpdateSinkStatistics_(nullptr, &d, &rm.m);
  state.counters["allocs_per_hook"] =
      (double)(g_allocations.load() - before) / (double)state.iterations();
}
BENCHMARK(BM_DecodedFrameHook);

void BM_BandwidthSample(benchmark::State& state) {
  Manager rm(0, 0);
  uint64_t before = g_allocations.load();
  for (auto _ : state) JexResourceManagerAddSendBandwidthSample(&rm.m, 2000000, 800000);
  state.counters["allocs_per_hook"] =
      (double)(g_allocations.load() - before) / (double)state.iterations();
}
BENCHMARK(BM_BandwidthSample);

// The tick holds the manager's lock from its CPU step to the end of the
// constraint processing: its whole time is the hold time.
void BM_Tick4Sources50Sinks(benchmark::State& state) {
  Manager rm(4, 50);
  double total = 0;
  for (auto _ : state) {
    JexTime start = JexTimeGetCurrentMonotonicTime();
    // Calls the timer's handler directly, so ticks follow each other at once instead of a second
    // apart.
    JexResourceManagerOnTimer(&rm.m.updateTimer, &rm.m);
    total += (double)(JexTimeGetCurrentMonotonicTime() - start);
  }
  // Mean nanoseconds per tick over 33,000,000: a mean of 330,000 ns gives 0.01, one percent of a
  // frame period.
  state.counters["hold_fraction_of_33ms"] = total / (double)state.iterations() / 33.0e6;
}
BENCHMARK(BM_Tick4Sources50Sinks)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
