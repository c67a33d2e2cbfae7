// The log call: filtered out (nobody wants the level) and written to a sink
// that discards the record after the core has built it.
#include <benchmark/benchmark.h>

#include "jex/os/jexlog.h"

namespace {

// Four rows time the logging core through one shared Setup, which registers a single sink with its
// filter set to "info". Debug calls are therefore turned away by level, while info calls go on to
// Discard. Each row fetches the Setup before its loop, so registration stays untimed. The sink's
// format flag is shared too, so the row that changes it sets it back.
void* Allocate(JexAllocator*, JexSizeT size) { return calloc(1, size); }
void Free(JexAllocator*, void* p, JexSizeT) { free(p); }
JexAllocator g_heap = {
    .allocate = Allocate,
    .deallocate = Free,
    .maximumSize = (JexSizeT)-1,
};

// DoNotOptimize makes the compiler treat the record pointer as used, while adding next to no work
// to the written rows.
void Discard(JexLogSink*, const JexLogRecord* record) { benchmark::DoNotOptimize(record); }

struct Setup {
  JexLogSink sink;
  JexLogCategory category;
  Setup() {
    JexLogInitialize();
    category = JexLogRegisterCategory("Bench", "benchmark");
    JexLogSinkConstruct(&sink, Discard, nullptr, &g_heap);
    JexLogRegisterSink(&sink);
    JexLogSinkSetFilter(&sink, "info", false);
  }
};

Setup& Get() {
  // Built once, by the first row to run, so the category and the sink are registered once per
  // process.
  static Setup setup;
  return setup;
}

void BM_LogFilteredOut(benchmark::State& state) {
  JexLogCategory category = Get().category;
  int i = 0;
  for (auto _ : state) {
    JexLogPrintf(JEX_LOGLEVEL_DEBUG, category, __FILE__, __LINE__, __func__, "value %d", i++);
  }
}
BENCHMARK(BM_LogFilteredOut);

void BM_LogIsEnabled(benchmark::State& state) {
  JexLogCategory category = Get().category;
  for (auto _ : state) benchmark::DoNotOptimize(JexLogIsEnabled(JEX_LOGLEVEL_DEBUG, category));
}
BENCHMARK(BM_LogIsEnabled);

void BM_LogWrittenToDiscardingSink(benchmark::State& state) {
  JexLogCategory category = Get().category;
  int i = 0;
  for (auto _ : state) {
    JexLogPrintf(JEX_LOGLEVEL_INFO, category, __FILE__, __LINE__, __func__, "value %d", i++);
  }
}
BENCHMARK(BM_LogWrittenToDiscardingSink);

void BM_LogWrittenMessageOnly(benchmark::State& state) {
  Setup& setup = Get();
  JexLogSinkSetFullFormat(&setup.sink, false);
  int i = 0;
  for (auto _ : state) {
    JexLogPrintf(JEX_LOGLEVEL_INFO, setup.category, __FILE__, __LINE__, __func__, "value %d", i++);
  }
  JexLogSinkSetFullFormat(&setup.sink, true);
}
BENCHMARK(BM_LogWrittenMessageOnly);

}  // namespace

BENCHMARK_MAIN();
