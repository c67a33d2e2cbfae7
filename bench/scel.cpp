// SCEL capabilities documents: parse and write of a realistic description
// (three connections, 21 candidates, ten payload formats; the text kept in
// tests/scel/data/capabilities.xml), with libxml2's parse of the same text
// into a tree as the reference. Reports microseconds (the benchmark time)
// and allocations per document. libxml2 is loaded at run time, so the
// benchmark needs no link-time dependency.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "countingallocator.h"
#include "jex/os/jexallocator.h"
#include "jex/scel/jexscel.h"
#include "jex/scel/jexsceldocument.h"
#include "jex/utils/jexstring.h"
#include "libxml2tree.h"

namespace {

// Times the reading and writing of one XML description held in memory. The file is read whole
// before each timed loop, and the loops then parse it, write it, or do both. The counted
// benchmarks hand one allocator to the library and report how far g_allocations grew across the
// loop, so what was allocated before the snapshot stays out. A file that cannot be opened gives an
// empty string, which the parse benchmark reports as an error.
std::string Document() {
  const std::string path = JEX_BENCH_SOURCE_DIR "/tests/scel/data/capabilities.xml";
  std::string text;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof(buffer), f)) > 0;) text.append(buffer, n);
    fclose(f);
  }
  return text;
}

using jexbench::Counting;
using jexbench::g_allocations;

void BM_ScelParse(benchmark::State& state) {
  JexScelInitialize();
  const std::string text = Document();
  if (text.empty()) {
    state.SkipWithError("tests/scel/data/capabilities.xml not found");
    return;
  }
  JexAllocator* a = Counting();
  // Taken after the text is loaded. kAvgIterations divides the growth by the iterations, so 500
  // allocations over 100 passes read as 5 per document.
  uint64_t before = g_allocations;
  for (auto _ : state) {
    JexScelCapabilities* caps = JexScelParseBuffer(text.data(), text.size(), 0, a);
    benchmark::DoNotOptimize(caps);
    JexScelCapabilitiesDelete(caps);
  }
  state.counters["allocs/doc"] =
      benchmark::Counter((double)(g_allocations - before), benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_ScelParse)->Unit(benchmark::kMicrosecond);

void BM_ScelWrite(benchmark::State& state) {
  JexScelInitialize();
  const std::string text = Document();
  JexAllocator* a = Counting();
  // Parsed once, before the snapshot, so that the counter holds only what writing allocates. Each
  // pass writes this same tree, which is freed after the loop.
  JexScelCapabilities* caps = JexScelParseBuffer(text.data(), text.size(), 0, a);
  if (caps == nullptr) {
    state.SkipWithError("document does not parse");
    return;
  }
  uint64_t before = g_allocations;
  for (auto _ : state) {
    // A new string for each pass: a reused one could keep the room gained by the first pass and
    // hide the allocations of the later ones.
    JexString out;
    JexStringConstructDefault(&out, a);
    JexScelCapabilitiesWriteDocument(caps, 0, &out);
    benchmark::DoNotOptimize(out.text);
    JexStringDestruct(&out);
  }
  state.counters["allocs/doc"] =
      benchmark::Counter((double)(g_allocations - before), benchmark::Counter::kAvgIterations);
  JexScelCapabilitiesDelete(caps);
}
BENCHMARK(BM_ScelWrite)->Unit(benchmark::kMicrosecond);

void BM_ScelParseAndWrite(benchmark::State& state) {
  JexScelInitialize();
  const std::string text = Document();
  JexAllocator* a = Counting();
  uint64_t before = g_allocations;
  for (auto _ : state) {
    JexScelCapabilities* caps = JexScelParseBuffer(text.data(), text.size(), 0, a);
    JexString out;
    JexStringConstructDefault(&out, a);
    // A parse that returns null is not written; the string stays as constructed and the pass runs
    // on to its end.
    if (caps != nullptr) JexScelCapabilitiesWriteDocument(caps, 0, &out);
    benchmark::DoNotOptimize(out.text);
    JexStringDestruct(&out);
    JexScelCapabilitiesDelete(caps);
  }
  state.counters["allocs/doc"] =
      benchmark::Counter((double)(g_allocations - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ScelParseAndWrite)->Unit(benchmark::kMicrosecond);

void BM_Libxml2ParseTree(benchmark::State& state) {
  const std::string text = Document();
  jexbench::Libxml2ParseTree(state, text.data(), text.size(), "capabilities.xml");
}
BENCHMARK(BM_Libxml2ParseTree)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
