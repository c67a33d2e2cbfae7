// The portal session's answer readers: a user-service log-in answer read
// from its text into an envelope, and a search answer of 200 entities read
// into the session's entity list, each beside libxml2's parse of the same
// text into a tree, and both answers written out again from their
// envelopes. Reports microseconds (the benchmark time) and
// allocations per document. libxml2 is loaded at run time.
#include <benchmark/benchmark.h>

#include <string>

#include "countingallocator.h"
#include "jex/os/jexmemory.h"
#include "jex/portal/jexportalresponse.h"
#include "libxml2tree.h"

namespace {

// A macro rather than a constant, so the preprocessor joins it with the string literals around it
// and the xmlns attribute is complete at compile time.
#define USER_NS "http://xml.zelkaclient.invalid/portal/user/v1_1"

// Wraps a body in a SOAP envelope whose default namespace covers all that is nested in it. The
// body's root therefore has to declare its own xmlns, as both answers below do with USER_NS;
// without it the response elements would fall into the SOAP namespace.
std::string Envelope(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Envelope "
         "xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\"><Body>" +
         body + "</Body></Envelope>";
}

// Built on the first call and kept for the life of the program, so the returned reference and its
// data pointer stay valid. Callers fetch it before their timed loop, which keeps the building out
// of the measurement.
const std::string& LogInAnswer() {
  static const std::string text = Envelope(
      "<LogInResponse xmlns=\"" USER_NS "\"><pak>p-1</pak><zmaddress>cm.example.net:17992"
      "</zmaddress><proxyaddress>proxy.example.net</proxyaddress><loctag>eu</loctag><pak2>p-2"
      "</pak2><endpointExternalIPAddress>203.0.113.9</endpointExternalIPAddress>"
      "<minimumPINLength>4</minimumPINLength><maximumPINLength>12</maximumPINLength>"
      "<minMediaPort>50000</minMediaPort><maxMediaPort>50100</maxMediaPort><authToken>a-1"
      "</authToken><portalVersion>23.4.1</portalVersion><jwtToken>eyJhbGciOiJIUzI1NiJ9.e30.sig"
      "</jwtToken>"
      "<refreshToken>r-1</refreshToken></LogInResponse>");
  return text;
}

const std::string& SearchAnswer() {
  static const std::string text = [] {
    // The total has to agree with the loop below. BM_SearchAnswer200 checks the number of entities
    // against the same 200, so all three change together.
    std::string body = "<SearchResponse xmlns=\"" USER_NS "\"><total>200</total>";
    for (int i = 0; i < 200; ++i) {
      const std::string n = std::to_string(i);
      // The index is spliced in as text, not added: i = 42 gives entityID 42, participantID p42
      // and extension 1042. The entities differ from one another, but all carry the same elements.
      body += "<Entity><entityID>" + n + "</entityID><participantID>p" + n +
              "</participantID><EntityType>Member</EntityType><ownerID>o" + n +
              "</ownerID><displayName>User number " + n + "</displayName><extension>10" + n +
              "</extension><emailAddress>user" + n + "@example.net</emailAddress><tenant>t"
              "</tenant><Language>en</Language><MemberStatus>Online</MemberStatus><MemberMode>"
              "Available</MemberMode><canCallDirect>true</canCallDirect><canJoinMeeting>true"
              "</canJoinMeeting><isInMyContacts>false</isInMyContacts><RoomStatus>Empty"
              "</RoomStatus><RoomMode><roomURL>https://portal.example.net/join/" + n +
              "</roomURL><isLocked>false</isLocked><hasPIN>false</hasPIN></RoomMode><audio>true"
              "</audio><video>true</video><thumbnailUpdateTime>2024-02-29T12:00:00Z"
              "</thumbnailUpdateTime></Entity>";
    }
    return Envelope(body + "</SearchResponse>");
  }();
  return text;
}

// Call it after the loop has run to its end, when state.iterations() is final. The allocations
// since the snapshot are divided as doubles, so 1000 passes with 52500 allocations report 52.5 and
// not 52.
void Counters(benchmark::State& state, uint64_t before, const std::string& text) {
  state.counters["allocs/doc"] = benchmark::Counter(
      (double)(jexbench::g_allocations.load() - before) / (double)state.iterations());
  // Bytes are counted by the length of the XML text, so rows for the same answer compare directly
  // as throughput.
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

// The envelope read of a text alone.
void ReadEnvelope(benchmark::State& state, const std::string& text) {
  JexAllocator* a = jexbench::Counting();
  // g_allocations is shared by all benchmarks of the program and is not reset here. The snapshot
  // makes the count relative to this run.
  const uint64_t before = jexbench::g_allocations.load();
  for (auto _ : state) {
    JexPortalSoapEnvelopeType* envelope =
        JexPortalSessionParseResponse_(text.data(), text.size(), a);
    // A parser that refuses the text would otherwise show up as a very fast one. The early return
    // also leaves out Counters, so a skipped row carries no figures.
    if (envelope == nullptr) {
      state.SkipWithError("the answer does not read");
      return;
    }
    // Deleting inside the loop puts the release of the envelope into the reported time, and keeps
    // memory from growing with the number of iterations.
    JexPortalSoapEnvelopeDelete(envelope);
  }
  Counters(state, before, text);
}

void BM_LogInAnswer(benchmark::State& state) { ReadEnvelope(state, LogInAnswer()); }

// The search answer's envelope alone, without the entities made from it.
void BM_SearchAnswer200Envelope(benchmark::State& state) { ReadEnvelope(state, SearchAnswer()); }

void BM_LogInAnswerLibxml2(benchmark::State& state) {
  jexbench::Libxml2ParseTree(state, LogInAnswer().data(), LogInAnswer().size(), "login.xml");
}

void BM_SearchAnswer200(benchmark::State& state) {
  const std::string& text = SearchAnswer();
  JexAllocator* a = jexbench::Counting();
  const uint64_t before = jexbench::g_allocations.load();
  for (auto _ : state) {
    JexVector<JexPortalEntity> entities;
    // A new list for each pass, so the growth of its storage from empty is counted with the parse.
    JexVectorPortalEntityConstruct(&entities, a);
    int64_t total = 0;
    // The size is looked at only when the parse has succeeded. Checking it as well catches a parse
    // that reports success but yields fewer or more entities than the text holds.
    if (!ParseSearchResponse_(text.data(), text.size(), &entities, &total, a) ||
        JexVectorGetSize(&entities) != 200) {
      state.SkipWithError("the search answer does not read");
      return;
    }
    JexVectorPortalEntityDestruct(&entities);
  }
  Counters(state, before, text);
}

void BM_SearchAnswer200Libxml2(benchmark::State& state) {
  jexbench::Libxml2ParseTree(state, SearchAnswer().data(), SearchAnswer().size(), "search.xml");
}

// The answer read once, then its envelope written out again as text.
void WriteEnvelope(benchmark::State& state, const std::string& text) {
  JexAllocator* a = jexbench::Counting();
  JexPortalSoapEnvelopeType* envelope = JexPortalSessionParseResponse_(text.data(), text.size(), a);
  if (envelope == nullptr) {
    state.SkipWithError("the answer does not read");
    return;
  }
  // Taken after the parse above, so that the allocations of reading the answer are not charged to
  // writing it.
  const uint64_t before = jexbench::g_allocations.load();
  for (auto _ : state) {
    // The output string starts empty on each pass. Reusing one would hide the cost of growing it
    // to the length of the document.
    JexString out;
    JexStringConstructDefault(&out, a);
    // The result is kept in a variable so that the string is destructed on both outcomes before it
    // is tested.
    const bool written = JexPortalSoapEnvelopeEncodeRoot(envelope, 0, &out);
    JexStringDestruct(&out);
    if (!written) {
      state.SkipWithError("the envelope does not write");
      // Leaves the loop instead of the function, because the envelope still has to be deleted
      // below.
      break;
    }
  }
  // The text passed is the answer that was read, so bytes per second refer to the input's length,
  // not to that of the written output.
  Counters(state, before, text);
  JexPortalSoapEnvelopeDelete(envelope);
}

void BM_LogInAnswerWrite(benchmark::State& state) { WriteEnvelope(state, LogInAnswer()); }
void BM_SearchAnswer200Write(benchmark::State& state) { WriteEnvelope(state, SearchAnswer()); }

// The default allocator the counting one draws from: the heap.
const bool g_memory = [] {
  // Runs while the program's globals are initialised, before BENCHMARK_MAIN starts a benchmark, so
  // the default allocator is in place when the first one asks for memory. The bool exists only to
  // give the initialiser something to set.
  JexAllocatorSetDefault(JexMemoryGetAllocator());
  return true;
}();

BENCHMARK(BM_LogInAnswer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LogInAnswerLibxml2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchAnswer200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchAnswer200Envelope)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchAnswer200Libxml2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LogInAnswerWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchAnswer200Write)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
