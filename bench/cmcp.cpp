// CMCP packets: parse and write of a notify carrying a conference roster of
// 40 members, with libxml2's parse of the same text into a tree as the
// reference. Reports microseconds (the benchmark time) and allocations per
// document. libxml2 is loaded at run time.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "jex/cmcp/plugin/jexcmcp.h"
#include "jex/os/jexallocator.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexstring.h"
#include "libxml2tree.h"

namespace {

// A notify of the conference package whose event holds the roster.
std::string NotifyWithRoster() {
  // The whole packet is built as one text, with the opening and closing tags as literals and the
  // members appended between them, so the tags in the last append must close the ones opened here
  // in reverse order.
  std::string s =
      "<packet xmlns=\"" JEX_CMCP_NAMESPACE
      "\" srcUri=\"cmcp:router@example.net\" "
      "dstUri=\"cmcp:ep-17@example.net\" version=\"2\"><request transactionId=\"41\">"
      "<commands version=\"5\"><from>cmcp:router@example.net</from><command>"
      "<dialogId xmlns=\"http://xml.zelkaclient.invalid/ns/JexProtocol.xsd\"><local>12</local>"
      "<remote>7</remote></dialogId><notify><resource>conf-88</resource><package>conference"
      "</package><event><roster version=\"311\">";
  // Indices give each member its own ids: i = 7 yields m7, user7, cam7 and mic7. The &amp; in
  // every display name makes the parsers decode an entity and the writer escape a character.
  for (int i = 0; i < 40; ++i) {
    std::string n = std::to_string(i);
    s += "<member id=\"m" + n + "\" uri=\"user" + n + "@example.net\"><displayName>Participant " +
         n + " &amp; co</displayName><type>0</type><source id=\"cam" + n +
         "\" kind=\"video\" state=\"on\"/><source id=\"mic" + n +
         "\" kind=\"audio\" state=\"off\"/></member>";
  }
  s += "</roster></event><eTag>e-311</eTag></notify></command></commands></request></packet>";
  return s;
}

// Built on the first call and kept until the process ends, so pointers into it stay valid and all
// three benchmarks read the same bytes.
const std::string& Document() {
  static const std::string text = NotifyWithRoster();
  return text;
}

// This count only rises; a benchmark takes the difference between two readings. It is a plain
// integer, so the benchmarks using it must stay on one thread.
uint64_t g_allocations = 0;
JexAllocator* g_inner = nullptr;
// Forwards to g_inner, which Counting() must have set before this can run.
void* CountingAllocate(JexAllocator*, JexSizeT size) {
  ++g_allocations;
  return JexAllocatorAllocate(g_inner, size);
}
void CountingDeallocate(JexAllocator*, void* p, JexSizeT size) {
  JexAllocatorDeallocate(g_inner, p, size);
}
// Copying the inner allocator first keeps its remaining fields; only the two functions are then
// replaced.
JexAllocator* Counting() {
  static JexAllocator a;
  if (g_inner == nullptr) {
    g_inner = JexMemoryGetAllocator();  // the heap: usable before any module is started
    a = *g_inner;
    a.allocate = &CountingAllocate;
    a.deallocate = &CountingDeallocate;
  }
  return &a;
}

void BM_CmcpParse(benchmark::State& state) {
  JexAllocator* a = Counting();
  JexString text;
  JexStringConstructCStr(&text, Document().c_str(), a);
  // Read after the text has been copied, so that copy is not counted.
  uint64_t before = g_allocations;
  for (auto _ : state) {
    JexCmcpPacket* p = JexCmcpPacketParseText(text.text, text.length, 0, a);
    if (p == nullptr) {
      state.SkipWithError("the packet did not parse");
      break;
    }
    // Deleting inside the loop makes the teardown part of the measured time.
    JexCmcpPacketDelete(p);
  }
  // kAvgIterations divides the total by the iterations: 12,000 allocations over 100 iterations
  // show as 120.
  state.counters["allocs/doc"] =
      benchmark::Counter((double)(g_allocations - before), benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.length);
  JexStringDestruct(&text);
}
BENCHMARK(BM_CmcpParse)->Unit(benchmark::kMicrosecond);

void BM_CmcpWrite(benchmark::State& state) {
  JexAllocator* a = Counting();
  // Parsed once, before the count is read, so only the writing is measured.
  JexCmcpPacket* p = JexCmcpPacketParseText(Document().data(), Document().size(), 0, a);
  if (p == nullptr) {
    state.SkipWithError("the packet did not parse");
    return;
  }
  uint64_t before = g_allocations;
  for (auto _ : state) {
    // A fresh string per iteration keeps an earlier iteration's buffer from being reused.
    JexString out;
    JexStringConstructDefault(&out, a);
    if (!JexCmcpPacketDocumentConvC2Xml(p, 1, &out)) state.SkipWithError("write failed");
    JexStringDestruct(&out);
  }
  state.counters["allocs/doc"] =
      benchmark::Counter((double)(g_allocations - before), benchmark::Counter::kAvgIterations);
  JexCmcpPacketDelete(p);
}
BENCHMARK(BM_CmcpWrite)->Unit(benchmark::kMicrosecond);

void BM_Libxml2ParseTree(benchmark::State& state) {
  jexbench::Libxml2ParseTree(state, Document().c_str(), Document().size(), "packet.xml");
}
BENCHMARK(BM_Libxml2ParseTree)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
