// The endpoint's statistics run (snapshot tree to compressed JSON text) and
// its "Execute Async" executor hand-off, each beside its yardstick: the
// same tree written with nlohmann::json, compressed with zlib and encoded
// with OpenSSL's EVP_EncodeBlock; and a std::deque with a condition
// variable feeding one std::thread.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench/countingallocator.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexqueue.h"
#include "jex/os/jexthread.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/core/zelkarecord_impl.h"
#include "jex/zelkaclient/core/zelkastatsjson.h"

namespace {

// Returns the plain allocator, not the counting one, so what is built with it stays out of the
// allocation figures. It has to run before the counting allocator is first used; in
// BM_StatisticsRun the Snapshot constructor sees to that.
JexAllocator* Heap() {
  // The counting allocator passes through the default one.
  if (JexAllocatorGetDefault()->allocate == nullptr) JexAllocatorSetDefault(JexMemoryGetAllocator());
  return JexMemoryGetAllocator();
}

// Fills a record with values of each field's kind; list fields get `n`
// elements where the table below names a count, else one, to `depth`.
void Fill(const ZelkaRecordType* t, void* record, int depth) {
  // The type table drives the walk: each field is found by its byte offset in the record. The
  // values depend only on the field's name and index, so every snapshot has the same content. The
  // U32 field at index 3, for example, gets 1283.
  for (uint32_t i = 0; i < t->count; ++i) {
    const ZelkaRecordField* f = &t->fields[i];
    char* at = static_cast<char*>(record) + f->offset;
    switch (f->kind) {
      case ZELKA_RECORDFIELD_TEXT: JexStringAssignCStr(reinterpret_cast<JexString*>(at), f->name); break;
      case ZELKA_RECORDFIELD_U32: *reinterpret_cast<uint32_t*>(at) = 1280 + i; break;
      case ZELKA_RECORDFIELD_S32: *reinterpret_cast<int32_t*>(at) = -40 + (int32_t)i; break;
      case ZELKA_RECORDFIELD_U64: *reinterpret_cast<uint64_t*>(at) = 1000000ull * i; break;
      case ZELKA_RECORDFIELD_F64: *reinterpret_cast<double*>(at) = 0.25 * i; break;
      case ZELKA_RECORDFIELD_BOOL: *reinterpret_cast<bool*>(at) = i % 2 == 0; break;
      case ZELKA_RECORDFIELD_ENUM: *reinterpret_cast<int32_t*>(at) = 3; break;
      // A nested record lies inside its parent and is filled in place, so it does not raise the
      // depth; only arrays do.
      case ZELKA_RECORDFIELD_NESTED: Fill(f->record, at, depth); break;
      case ZELKA_RECORDFIELD_ARRAY: {
        // Ends the recursion: arrays reached at depth 4 keep their default-constructed state.
        if (depth >= 4) break;
        int n = 1;
        if (strcmp(f->name, "participantStats") == 0) n = 20;
        if (strcmp(f->name, "localCameraStats") == 0 || strcmp(f->name, "localMicrophoneStats") == 0 ||
            strcmp(f->name, "localSpeakerStats") == 0 || strcmp(f->name, "localRendererStats") == 0)
          n = 1;  // four devices in all
        // All n entries point to one filled element, so the 20 participants have equal content.
        // The element is destructed right after set, which therefore has to copy the records.
        std::vector<const void*> items;
        void* element = malloc(f->record->size);
        // malloc leaves the memory uninitialised, and Fill assigns to strings and vectors that
        // must already be constructed.
        ZelkaRecordConstructDefault(f->record, element, Heap());
        Fill(f->record, element, depth + 1);
        for (int k = 0; k < n; ++k) items.push_back(element);
        f->record->vector->set(at, items.data(), n, "bench");
        ZelkaRecordDestruct(f->record, element);
        free(element);
        break;
      }
    }
  }
}

// Both statistics benchmarks build one before their timed loop, so filling the tree is not
// measured and both sides serialise equal data.
struct Snapshot {
  ZelkaEndpointStats stats;
  Snapshot() {
    ZelkaEndpointStatsConstructDefault(&stats, Heap());
    Fill(ZelkaRecordTypeFind("ZelkaEndpointStats"), &stats, 0);
  }
  ~Snapshot() { ZelkaEndpointStatsDestruct(&stats); }
};

// The same walk over the record tables into nlohmann::json.
nlohmann::json ToNlohmann(const ZelkaRecordType* t, const void* record) {
  // Starting from object() makes a record without fields an empty object instead of null.
  // nlohmann::json sorts its keys, so the text lists the fields by name and not in table order.
  nlohmann::json o = nlohmann::json::object();
  for (uint32_t i = 0; i < t->count; ++i) {
    const ZelkaRecordField* f = &t->fields[i];
    const char* at = static_cast<const char*>(record) + f->offset;
    switch (f->kind) {
      case ZELKA_RECORDFIELD_TEXT: o[f->name] = reinterpret_cast<const JexString*>(at)->text; break;
      case ZELKA_RECORDFIELD_U32: o[f->name] = *reinterpret_cast<const uint32_t*>(at); break;
      case ZELKA_RECORDFIELD_S32: o[f->name] = *reinterpret_cast<const int32_t*>(at); break;
      case ZELKA_RECORDFIELD_U64: o[f->name] = *reinterpret_cast<const uint64_t*>(at); break;
      case ZELKA_RECORDFIELD_F64: o[f->name] = *reinterpret_cast<const double*>(at); break;
      case ZELKA_RECORDFIELD_BOOL: o[f->name] = *reinterpret_cast<const bool*>(at); break;
      case ZELKA_RECORDFIELD_ENUM:
        o[f->name] = ZelkaMediaFormatGetName(*reinterpret_cast<const int32_t*>(at));
        break;
      case ZELKA_RECORDFIELD_NESTED: o[f->name] = ToNlohmann(f->record, at); break;
      case ZELKA_RECORDFIELD_ARRAY: {
        // An explicit array keeps an empty list as [] instead of null.
        nlohmann::json a = nlohmann::json::array();
        // The element type is known only through the table, so the vector is viewed as bytes and
        // stepped by the record size. With records of 200 bytes, a span of 4000 bytes gives 20
        // elements.
        const auto* v = reinterpret_cast<const JexVector<char>*>(at);
        for (const char* e = v->begin; e != v->end; e += f->record->size)
          a.push_back(ToNlohmann(f->record, e));
        o[f->name] = std::move(a);
        break;
      }
    }
  }
  return o;
}

void BM_StatisticsRun(benchmark::State& state) {
  Snapshot s;
  // Read after the snapshot is built, so the difference covers just the loop. The counter is
  // global, so anything else that used the counting allocator meanwhile would be included.
  uint64_t before = jexbench::g_allocations.load();
  size_t bytes = 0;
  for (auto _ : state) {
    JexJson object;
    ZelkaEndpointStatsToJson(&s.stats, &object, jexbench::Counting());
    JexString text;
    JexStringConstructDefault(&text, jexbench::Counting());
    JexJsonSerialize(&object, &text);
    JexString packed;
    ZelkaStatsCompress(text.text, &packed, jexbench::Counting());
    // Taken before text is destructed; every iteration serialises the same snapshot, so the last
    // value stands for all.
    bytes = text.length;
    benchmark::DoNotOptimize(packed.text);
    // The releases are part of the timed run, as are the destructors of the locals in the
    // yardstick.
    JexStringDestruct(&packed);
    JexStringDestruct(&text);
    JexJsonDestruct(&object);
  }
  state.counters["json_bytes"] = (double)bytes;
  state.counters["allocations"] = benchmark::Counter(
      (double)(jexbench::g_allocations.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StatisticsRun);

void BM_StatisticsRunNlohmannZlibEvp(benchmark::State& state) {
  Snapshot s;
  const ZelkaRecordType* t = ZelkaRecordTypeFind("ZelkaEndpointStats");
  for (auto _ : state) {
    std::string text = ToNlohmann(t, &s.stats).dump();
    // The extra byte includes the terminating NUL in the compressed data.
    uLong length = text.size() + 1;
    std::vector<Bytef> packed(compressBound(length));
    // In and out: compress2 takes the buffer's capacity here and replaces it with the compressed
    // size, which the encoding below uses.
    uLongf size = packed.size();
    compress2(packed.data(), &size, reinterpret_cast<const Bytef*>(text.c_str()), length,
              Z_DEFAULT_COMPRESSION);
    // Base64 writes 4 characters for every 3 bytes begun, and EVP_EncodeBlock adds a NUL. For 1000
    // bytes that is 4 * 334 + 1 = 1337.
    std::vector<unsigned char> encoded(4 * ((size + 2) / 3) + 1);
    EVP_EncodeBlock(encoded.data(), packed.data(), (int)size);
    benchmark::DoNotOptimize(encoded.data());
  }
}
BENCHMARK(BM_StatisticsRunNlohmannZlibEvp);

// Executor hand-off: a batch of jobs posted from this thread and run on
// the worker; the batch ends when the worker ran its last job.
std::atomic<int64_t> g_ran{0};
// The release pairs with the acquire load in the waiting loop of BM_ExecutorJob.
void Count(JexProperties*) { g_ran.fetch_add(1, std::memory_order_release); }

const int kBatch = 256;

void BM_ExecutorJob(benchmark::State& state) {
  // The mutex, queue and thread modules are initialised before the executor is constructed.
  JexMutexInitialize();
  JexQueueInitialize();
  JexThreadInitialize();
  JexSharedPtr handle;
  ZelkaExecutorConstruct(&handle, 1, 1000, Heap());
  auto* x = static_cast<ZelkaExecutor*>(JexSharedPtrGet(&handle));
  JexProperties set;
  JexPropertiesConstruct(&set, Heap());
  int64_t target = 0;
  for (auto _ : state) {
    // All posts share one property set, which stays alive until the last batch has run.
    for (int i = 0; i < kBatch; ++i) ZelkaExecutorPost(x, &Count, &set);
    // The counter is not reset between batches, so the target grows with it: 256 after the first
    // batch, 512 after the second. The wait ends only if every posted job runs.
    target += kBatch;
    // Spins instead of sleeping, so no timer granularity enters the measured time.
    while (g_ran.load(std::memory_order_acquire) < target) {
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  JexPropertiesDestruct(&set);
  JexSharedPtrDestruct(&handle);
  // The library may call this function several times with growing iteration counts, and target
  // restarts at 0 each time. A leftover count would let the waits end before any job had run.
  g_ran = 0;
}
BENCHMARK(BM_ExecutorJob)->UseRealTime();

void BM_DequeConditionVariableJob(benchmark::State& state) {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<std::function<void()>> jobs;
  bool stop = false;
  std::atomic<int64_t> ran{0};
  std::thread worker([&] {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> hold(lock);
        // The predicate covers spurious wake-ups and notifications sent before the worker began to
        // wait.
        ready.wait(hold, [&] { return stop || !jobs.empty(); });
        // Reached with an empty queue only when stop is set, so jobs still queued are run before
        // the thread ends.
        if (jobs.empty()) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      // Runs outside the lock, so the poster can add jobs meanwhile.
      job();
    }
  });
  int64_t target = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      std::lock_guard<std::mutex> hold(lock);
      jobs.emplace_back([&] { ran.fetch_add(1, std::memory_order_release); });
      ready.notify_one();
    }
    target += kBatch;
    while (ran.load(std::memory_order_acquire) < target) {
    }
  }
  {
    // Setting stop under the mutex keeps the change from falling between the worker's check and
    // its wait, where the notification would be lost.
    std::lock_guard<std::mutex> hold(lock);
    stop = true;
    ready.notify_one();
  }
  // Needed before the locals go out of scope: the worker uses them by reference, and destroying a
  // joinable std::thread terminates the program.
  worker.join();
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_DequeConditionVariableJob)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
