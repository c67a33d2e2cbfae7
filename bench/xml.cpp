// The XML tokenizer and the schema-driven parser against libexpat in the same
// run: an 8 KB session-description-like document (nested elements,
// attributes, namespaces) and a stream of small XMPP-sized stanzas. Reports
// MB/s and allocations per element. libexpat is loaded at run time, so the
// benchmark needs no link-time dependency.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <expat.h>

#include <atomic>
#include <string>

#include "jex/os/jexmemory.h"
#include "jex/xml/jexxmltokenizer.h"
#include "jex/xml/jexxsdparser.h"
#include "tests/xml/testschema.h"

namespace {

// ---------------------------------------------------------------------------
// Documents.

std::string SessionDocument() {
  std::string d =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<doc xmlns=\"urn:test\" id=\"42\" name=\"session\">\n"
      "  <title>Weekly sync &amp; planning</title>\n";
  int i = 0;
  // The size is tested before each append, so the text ends a little past 8000 bytes and always
  // with a whole item.
  while (d.size() < 8000) {
    d += "  <item k=\"media-" + std::to_string(i) +
         "\">\n    <v>video/VP9;rate=90000</v>\n"
         "    <sdp:conn xmlns:sdp=\"urn:sdp\" mode=\"Active\" transport=\"UDP/TLS/RTP/SAVPF\">\n"
         "      <sdp:addr foundation=\"1\" priority=\"2130706431\" type=\"host\">192.168.1." +
         std::to_string(i % 250) +
         ":5004</sdp:addr>\n"
         "      <sdp:fp alg=\"sha-256\">AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89</sdp:fp>\n"
         "      <sdp:res w=\"1280\" h=\"720\" fps=\"30\"/>\n    </sdp:conn>\n  </item>\n";
    ++i;
  }
  return d + "</doc>\n";
}

std::string Stanzas(int count) {
  std::string d = "<stream xmlns=\"urn:test\">";
  for (int i = 0; i < count; ++i)
    d += "<msg to=\"user" + std::to_string(i % 50) +
         "@example.com/res\"><body>Hello there, message " + std::to_string(i) +
         " &amp; more</body></msg>";
  return d + "</stream>";
}

// Counts start tags by looking at the character after each '<'; closing tags, the XML declaration
// and markup starting with '!' are left out, and a self-closing tag counts once. Stanzas(200)
// gives 1 stream + 200 msg + 200 body = 401. It doesn't parse, so a document with tags inside a
// comment or CDATA section would be miscounted.
int CountElements(const std::string& d) {
  int n = 0;
  // Written as i + 1 < size, not i < size - 1, because the unsigned subtraction would wrap on an
  // empty string.
  for (size_t i = 0; i + 1 < d.size(); ++i)
    if (d[i] == '<' && d[i + 1] != '/' && d[i + 1] != '?' && d[i + 1] != '!') ++n;
  return n;
}

// ---------------------------------------------------------------------------
// Allocation counting.

std::atomic<int64_t> g_allocations{0};

// Counts the request, then forwards it to the process allocator and ignores the allocator passed
// in. Relaxed order is enough, since the counter is only a total and orders no other data.
void* CountingAllocate(JexAllocator*, JexSizeT size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return JexAllocatorAllocate(JexMemoryGetAllocator(), size);
}
// Must free through the same allocator that CountingAllocate took the memory from. Frees are not
// counted.
void CountingDeallocate(JexAllocator*, void* p, JexSizeT size) {
  JexAllocatorDeallocate(JexMemoryGetAllocator(), p, size);
}
JexAllocator g_counting = {
    .allocate = CountingAllocate,
    .deallocate = CountingDeallocate,
    .maximumSize = (JexSizeT)-1,
};

void* ExpatMalloc(size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return malloc(n);
}
// Each call counts as one allocation, even when the block grows in place, so growing a buffer
// weighs the same as a new one.
void* ExpatRealloc(void* p, size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return realloc(p, n);
}
// The members are malloc, realloc and free in that order. Plain free fits because both wrappers
// return memory from the C heap.
XML_Memory_Handling_Suite g_expatMemory = {ExpatMalloc, ExpatRealloc, free};

// ---------------------------------------------------------------------------
// libexpat through dlopen.

struct Expat {
  // decltype takes the function's type from expat.h without evaluating the name, so no reference
  // to the symbol is left for the linker.
  decltype(&XML_ParserCreate_MM) create = nullptr;
  decltype(&XML_ParserFree) free = nullptr;
  decltype(&XML_SetElementHandler) setElement = nullptr;
  decltype(&XML_SetCharacterDataHandler) setCharacterData = nullptr;
  decltype(&XML_SetUserData) setUserData = nullptr;
  decltype(&XML_Parse) parse = nullptr;
  Expat() {
    void* lib = dlopen("libexpat.so.1", RTLD_NOW);
    // Leaves the pointers null, which ok() then reports as false.
    if (lib == nullptr) return;
    create = (decltype(create))dlsym(lib, "XML_ParserCreate_MM");
    free = (decltype(free))dlsym(lib, "XML_ParserFree");
    setElement = (decltype(setElement))dlsym(lib, "XML_SetElementHandler");
    setCharacterData = (decltype(setCharacterData))dlsym(lib, "XML_SetCharacterDataHandler");
    setUserData = (decltype(setUserData))dlsym(lib, "XML_SetUserData");
    parse = (decltype(parse))dlsym(lib, "XML_Parse");
  }
  bool ok() const {
    // One missing symbol is enough to rule the library out, so callers test this once and then
    // call through the pointers unchecked.
    return create && free && setElement && setCharacterData && setUserData && parse;
  }
};

const Expat& GetExpat() {
  // Loaded on the first call. RunExpat makes that call before its loop, so dlopen is never timed.
  static Expat expat;
  return expat;
}

// ---------------------------------------------------------------------------
// Runs.

struct Counts {
  int64_t starts = 0, attributes = 0, ends = 0, bytes = 0;
};

bool JexStart(JexXmlParser* p, const JexString*) {
  ++((Counts*)JexXmlParserGetUserData(p))->starts;
  return true;
}
bool JexAttribute(JexXmlParser* p, const JexString*, const JexString*) {
  ++((Counts*)JexXmlParserGetUserData(p))->attributes;
  return true;
}
bool JexEndOfStart(JexXmlParser*, const JexString*) { return true; }
bool JexEnd(JexXmlParser* p, const JexString*) {
  ++((Counts*)JexXmlParserGetUserData(p))->ends;
  return true;
}
// Adds up lengths instead of counting calls, so the total is the same however the text is split
// into pieces.
bool JexText(JexXmlParser* p, const JexString* t) {
  ((Counts*)JexXmlParserGetUserData(p))->bytes += (int64_t)t->length;
  return true;
}

// Call this after the loop, with the allocations of all iterations together. With 401 elements, 10
// iterations and 8020 allocations it reports 8020 / (10 * 401) = 2 per element.
void Finish(benchmark::State& state, const std::string& doc, int64_t allocations) {
  state.SetBytesProcessed(state.iterations() * (int64_t)doc.size());
  int elements = CountElements(doc);
  state.counters["allocs/element"] = (double)allocations / ((double)state.iterations() * elements);
}

void RunJexTokenizer(benchmark::State& state, const std::string& doc) {
  // The counter is global and never reset, so each run takes the difference from its own starting
  // value.
  int64_t before = g_allocations.load();
  for (auto _ : state) {
    // Counts and parser are new in each iteration, so building and destroying the parser is part
    // of the time and of the allocations, as it is in RunExpat.
    Counts counts;
    JexXmlParser parser;
    JexXmlParserConstruct(&parser, 4, &counts, &g_counting);
    JexXmlParserSetStartElementHandler(&parser, JexStart);
    JexXmlParserSetAttributeHandler(&parser, JexAttribute);
    JexXmlParserSetEndOfStartElementHandler(&parser, JexEndOfStart);
    JexXmlParserSetEndElementHandler(&parser, JexEnd);
    JexXmlParserSetCharDataHandler(&parser, JexText);
    JexXsdPlainSource source;
    bool ok = JexXmlParserParse(
        &parser, JexXsdPlainSourceConstruct(&source, doc.data(), doc.data() + doc.size()));
    JexXmlParserDestruct(&parser);
    if (!ok) state.SkipWithError("tokenizer failed");
    // Keeps the compiler from dropping the counting as unused work.
    benchmark::DoNotOptimize(counts);
  }
  Finish(state, doc, g_allocations.load() - before);
}

void RunExpat(benchmark::State& state, const std::string& doc) {
  const Expat& expat = GetExpat();
  if (!expat.ok()) {
    state.SkipWithError("libexpat.so.1 not found");
    return;
  }
  int64_t before = g_allocations.load();
  for (auto _ : state) {
    Counts counts;
    // A null encoding leaves the choice to the document, and a null separator turns namespace
    // processing off: names arrive as written, and xmlns declarations come as ordinary attributes.
    XML_Parser p = expat.create(nullptr, &g_expatMemory, nullptr);
    expat.setUserData(p, &counts);
    expat.setElement(
        p,
        [](void* d, const XML_Char*, const XML_Char** atts) {
          Counts* c = (Counts*)d;
          ++c->starts;
          // atts alternates names and values and ends with a null pointer, hence the step of two:
          // w, h and fps on sdp:res are six pointers and count as three.
          for (int i = 0; atts[i] != nullptr; i += 2) ++c->attributes;
        },
        [](void* d, const XML_Char*) { ++((Counts*)d)->ends; });
    expat.setCharacterData(p,
                           [](void* d, const XML_Char*, int len) { ((Counts*)d)->bytes += len; });
    // The final 1 marks this as the last piece of input, so expat also fails a document that ends
    // with elements still open.
    bool ok = expat.parse(p, doc.data(), (int)doc.size(), 1) == XML_STATUS_OK;
    expat.free(p);
    if (!ok) state.SkipWithError("expat failed");
    benchmark::DoNotOptimize(counts);
  }
  Finish(state, doc, g_allocations.load() - before);
}

void RunXsdParser(benchmark::State& state, const std::string& doc,
                  const JexXsdParticle* const* root) {
  int64_t before = g_allocations.load();
  JexXsdParser parser;
  JexXsdParserConstruct(&parser, root, 0, &g_counting);
  // Taken after construction, because this parser is built once and reused: only what the parses
  // allocate is reported, unlike the tokenizer runs.
  int64_t constructed = g_allocations.load();
  for (auto _ : state) {
    xmltest::TestValue* v = (xmltest::TestValue*)JexXsdParserParse(&parser, doc.data(), doc.size());
    if (v == nullptr) state.SkipWithError("parse failed");
    // The caller owns the parsed value, so freeing it is timed along with the parse. Deleting null
    // after a failed parse does nothing.
    delete v;
  }
  JexXsdParserDestruct(&parser);
  (void)before;
  Finish(state, doc, g_allocations.load() - constructed);
}

const std::string& Session() {
  // Built on first use and evaluated as an argument before the run starts, so making the text is
  // never timed.
  static const std::string doc = SessionDocument();
  return doc;
}
const std::string& StanzaStream() {
  static const std::string doc = Stanzas(200);
  return doc;
}

void BM_JexTokenizer_Session(benchmark::State& s) { RunJexTokenizer(s, Session()); }
void BM_Expat_Session(benchmark::State& s) { RunExpat(s, Session()); }
void BM_JexTokenizer_Stanzas(benchmark::State& s) { RunJexTokenizer(s, StanzaStream()); }
void BM_Expat_Stanzas(benchmark::State& s) { RunExpat(s, StanzaStream()); }
// The parser's values are the test binding's (std::string based), so these
// measure the parser with a plain binding, not a generated one.
void BM_JexXsdParser_Session(benchmark::State& s) {
  RunXsdParser(s, Session(), &xmltest::kDocRootCell);
}
void BM_JexXsdParser_Stanzas(benchmark::State& s) {
  // Differs from the session run only in the document and the root particle it is parsed against.
  RunXsdParser(s, StanzaStream(), &xmltest::kStreamRootCell);
}

BENCHMARK(BM_JexTokenizer_Session);
BENCHMARK(BM_Expat_Session);
BENCHMARK(BM_JexTokenizer_Stanzas);
BENCHMARK(BM_Expat_Stanzas);
BENCHMARK(BM_JexXsdParser_Session);
BENCHMARK(BM_JexXsdParser_Stanzas);

}  // namespace

BENCHMARK_MAIN();
