// The XMPP stream reader (parse into the stanza bindings and dispatch of
// every top-level element) against libxml2's push parser building a tree of
// the same bytes, which does comparable work, and libexpat's plain parse, in
// the same run, on two streams of about 64 KB: a client stream shaped as
// Prosody sends it (header, features, then roster, presence, chat, ping and
// error stanzas, repeated), and a recorded one: the features and stanzas a
// Prosody server sent a python3-slixmpp client after its sign-in (bind,
// roster, presence, disco, vCard, a room's presence and messages; in
// tests/xmpp/data/prosody-stanzas.xml, one a line), repeated. Reports MB/s,
// and the allocations per stanza of the reader (through the counting
// allocator it is built with) and of libxml2 (through its memory hooks)
// while they read; libexpat is loaded at run time. The reader builds each
// stanza in blocks of its allocator; its rows on a bump allocator
// (BM_XmppStreamReaderOnBump), whose frees cost nothing, tell how much of
// its time what it still takes from its allocator costs.
#include <fstream>
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <expat.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "countingallocator.h"
#include "libxml2tree.h"
#include "jex/os/jexmemory.h"
#include "jex/xml/jexxmltokenizer.h"
#include "jex/xmpp/plugin/jexxmppcore.h"
#include "jex/xmpp/plugin/jexxmppstreamparser.h"

namespace {

std::string Stream() {
  std::string s =
      "<?xml version='1.0'?><stream:stream xmlns:stream='http://etherx.jabber.org/streams' "
      "xmlns='jabber:client' version='1.0' id='4f35df1a-c285-47e2-91d5-78e74d592f4d' "
      "xml:lang='en' from='localhost'><stream:features><c "
      "ver='RCsTrxK3Do+ACD6FaemxkXdEIlM=' xmlns='http://jabber.org/protocol/caps' "
      "node='http://prosody.im' hash='sha-1'/><ver xmlns='urn:xmpp:features:rosterver'/><bind "
      "xmlns='urn:ietf:params:xml:ns:xmpp-bind'><required/></bind><session "
      "xmlns='urn:ietf:params:xml:ns:xmpp-session'><optional/></session></stream:features>";
  const char* stanzas[] = {
      "<iq id='1' type='result'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>"
      "alice@localhost/desk</jid></bind></iq>",
      "<iq id='2' type='result'><query xmlns='jabber:iq:roster' ver='3'><item "
      "jid='bob@localhost' subscription='both' name='Bob'><group>Friends</group></item><item "
      "jid='carol@localhost' subscription='to'/></query></iq>",
      "<presence from='bob@localhost/phone' to='alice@localhost/desk'><show>away</show>"
      "<status>in a meeting</status><priority>5</priority><c "
      "xmlns='http://jabber.org/protocol/caps' hash='sha-1' node='http://slixmpp.com/ver/1.8' "
      "ver='KTnqwEQ6HTPsBCUPqd2ydyPwx2k='/></presence>",
      "<message from='bob@localhost/phone' to='alice@localhost/desk' type='chat' id='m1'>"
      "<body>Are we still on for three o'clock &amp; the review?</body><active "
      "xmlns='http://jabber.org/protocol/chatstates'/></message>",
      "<iq from='localhost' to='alice@localhost/desk' id='p1' type='get'><ping "
      "xmlns='urn:xmpp:ping'/></iq>",
      "<iq from='localhost' id='e1' type='error'><query "
      "xmlns='http://jabber.org/protocol/disco#info'/><error type='cancel'><service-unavailable "
      "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>",
  };
  while (s.size() < 64 * 1024)
    for (const char* stanza : stanzas) s += stanza;
  return s;
}

// The recorded stanzas inside a stream header, repeated to about 64 KB;
// empty when the file cannot be read. Both ends return the one string, so
// that it is built in place: g++ 12 at -O3 takes the move of a local string
// returned beside another value for a copy of its whole length out of the
// small buffer (a false -Warray-bounds and -Wstringop-overread of its own).
std::string Recorded() {
  std::ifstream in(JEX_BENCH_SOURCE_DIR "/tests/xmpp/data/prosody-stanzas.xml");
  const std::string stanzas((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string s;
  if (stanzas.empty()) return s;
  s = "<?xml version='1.0'?><stream:stream xmlns:stream='http://etherx.jabber.org/streams' "
      "xmlns='jabber:client' version='1.0' id='b0a2d7c4-7c1e-4c5e-9d55-0c3f1bb8e4a1' "
      "xml:lang='en' from='localhost'>";
  while (s.size() < 64 * 1024) s += stanzas;
  return s;
}

const std::string& Bytes(bool recorded) {
  static const std::string shaped = Stream();
  static const std::string record = Recorded();
  return recorded ? record : shaped;
}

// The row's stream (argument 0: the Prosody-shaped one, 1: the recorded
// one); null, the row skipped, when it cannot be read.
const std::string* StreamOf(benchmark::State& state) {
  const std::string& s = Bytes(state.range(0) != 0);
  if (!s.empty()) return &s;
  state.SkipWithError("the recorded stream cannot be read");
  return nullptr;
}

struct Expat {
  decltype(&XML_ParserCreate) create = nullptr;
  decltype(&XML_ParserFree) free = nullptr;
  decltype(&XML_SetElementHandler) setElement = nullptr;
  decltype(&XML_SetUserData) setUserData = nullptr;
  decltype(&XML_Parse) parse = nullptr;
  Expat() {
    void* lib = dlopen("libexpat.so.1", RTLD_NOW);
    if (lib == nullptr) return;
    create = (decltype(create))dlsym(lib, "XML_ParserCreate");
    free = (decltype(free))dlsym(lib, "XML_ParserFree");
    setElement = (decltype(setElement))dlsym(lib, "XML_SetElementHandler");
    setUserData = (decltype(setUserData))dlsym(lib, "XML_SetUserData");
    parse = (decltype(parse))dlsym(lib, "XML_Parse");
  }
  bool ok() const { return create && free && setElement && setUserData && parse; }
};

void OnElement(void* user, const char*, const char*, const JexSharedPtr*) { ++*(int64_t*)user; }

// Reads the stream once with the reader built on allocator; the stanzas
// reported and the allocations made through allocator while reading.
struct ReadCount {
  int64_t stanzas = 0;
  uint64_t allocations = 0;
  bool ok = false;
};
ReadCount ReadOnce(const std::string& s, JexAllocator* allocator) {
  ReadCount r;
  JexXmppStreamParser p;
  JexXmppStreamParserConstruct(&p, &OnElement, &r.stanzas, allocator);
  const uint64_t before = jexbench::g_allocations.load();
  r.ok = JexXmppStreamParserFeed(&p, s.data(), s.size());
  r.allocations = jexbench::g_allocations.load() - before;
  JexXmppStreamParserDestruct(&p);
  return r;
}

// Timed on the process's allocator; the allocations are counted in one read
// through the counting allocator before.
void BM_XmppStreamReader(benchmark::State& state) {
  const std::string* stream = StreamOf(state);
  if (stream == nullptr) return;
  const std::string& s = *stream;
  JexXmppInitialize();
  const ReadCount counted = ReadOnce(s, jexbench::Counting());
  for (auto _ : state) {
    if (!ReadOnce(s, JexMemoryGetAllocator()).ok) state.SkipWithError("reader failed");
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)s.size());
  if (counted.stanzas > 0)
    state.counters["allocs/stanza"] = (double)counted.allocations / (double)counted.stanzas;
  JexXmppUninitialize();
}

// A bump allocator over one block, reset before each read, whose frees cost
// nothing; past its end it serves from the process's allocator (and takes
// back only what came from there). Reading on it bounds from above what the
// reader would still gain from its allocator: the blocks' and the parser's
// own allocations and frees go, the values' tear-down walk (the releases,
// the deleters) stays.
struct Bump {
  static constexpr JexSizeT kSize = 32u << 20;
  char* base = nullptr;
  JexSizeT used = 0;
  JexAllocator allocator = {};
};
void* BumpAllocate(JexAllocator* a, JexSizeT size) {
  Bump* b = (Bump*)a->context;
  const JexSizeT rounded = (size + 15) & ~(JexSizeT)15;
  if (b->base != nullptr && rounded <= Bump::kSize - b->used) {
    void* p = b->base + b->used;
    b->used += rounded;
    return p;
  }
  return JexAllocatorAllocate(JexMemoryGetAllocator(), size);
}
void BumpDeallocate(JexAllocator* a, void* p, JexSizeT size) {
  Bump* b = (Bump*)a->context;
  if (p == nullptr ||
      (b->base != nullptr && (char*)p >= b->base && (char*)p < b->base + Bump::kSize))
    return;
  JexAllocatorDeallocate(JexMemoryGetAllocator(), p, size);
}

void BM_XmppStreamReaderOnBump(benchmark::State& state) {
  const std::string* stream = StreamOf(state);
  if (stream == nullptr) return;
  const std::string& s = *stream;
  Bump bump;
  bump.base = (char*)malloc(Bump::kSize);
  bump.allocator = {.allocate = &BumpAllocate,
                    .deallocate = &BumpDeallocate,
                    .maximumSize = (JexSizeT)-1,
                    .context = &bump};
  JexXmppInitialize();
  for (auto _ : state) {
    bump.used = 0;
    if (!ReadOnce(s, &bump.allocator).ok) state.SkipWithError("reader failed");
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)s.size());
  state.counters["bump_bytes"] = (double)bump.used;
  JexXmppUninitialize();
  free(bump.base);
}

// libxml2's allocations are counted through the document benchmarks'
// memory hooks (libxml2tree.h); these put the plain functions back.
void* PlainMalloc(size_t n) { return malloc(n); }
void* PlainRealloc(void* p, size_t n) { return realloc(p, n); }
char* PlainStrdup(const char* text) { return strdup(text); }

// The push parser (fed the stream whole, left open as on the wire) with its
// default handlers, which build the stream's tree; the tree is freed after.
// Its warnings are not reported: the recorded stream's vCard namespace
// ("vcard-temp", not an absolute URI) gives two dozen a pass, which the
// default handler writes to stderr, so that the figure depended on where
// stderr went (a terminal or a pipe cost it a quarter of its speed, the
// reader writes nothing there). False when libxml2 refuses the stream.
bool PushTreeOnce(const std::string& s) {
  xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0, "stream");
  if (ctxt == nullptr) return false;
  xmlCtxtUseOptions(ctxt, XML_PARSE_NOWARNING);
  bool ok = xmlParseChunk(ctxt, s.data(), (int)s.size(), 0) == 0 && ctxt->wellFormed;
  xmlDocPtr doc = ctxt->myDoc;
  xmlFreeParserCtxt(ctxt);
  if (doc != nullptr) xmlFreeDoc(doc);
  return ok;
}

// Timed on libxml2's default memory functions; its allocations per stanza
// (the stanzas the reader reports) are counted in one parse before.
void BM_Libxml2PushTree(benchmark::State& state) {
  const std::string* stream = StreamOf(state);
  if (stream == nullptr) return;
  const std::string& s = *stream;
  JexXmppInitialize();
  const int64_t stanzas = ReadOnce(s, JexMemoryGetAllocator()).stanzas;
  JexXmppUninitialize();
  xmlInitParser();
  xmlMemSetup(&free, &jexbench::XmlMalloc, &jexbench::XmlRealloc, &jexbench::XmlStrdup);
  const uint64_t before = jexbench::g_xmlAllocations;
  bool ok = PushTreeOnce(s);
  const uint64_t allocations = jexbench::g_xmlAllocations - before;
  xmlMemSetup(&free, &PlainMalloc, &PlainRealloc, &PlainStrdup);
  for (auto _ : state) ok = PushTreeOnce(s) && ok;
  if (!ok) state.SkipWithError("libxml2 refused the stream");
  state.SetBytesProcessed(state.iterations() * (int64_t)s.size());
  if (stanzas > 0) state.counters["allocs/stanza"] = (double)allocations / (double)stanzas;
}

void BM_ExpatSameBytes(benchmark::State& state) {
  static const Expat expat;
  if (!expat.ok()) {
    state.SkipWithError("libexpat.so.1 not found");
    return;
  }
  const std::string* stream = StreamOf(state);
  if (stream == nullptr) return;
  const std::string& s = *stream;
  for (auto _ : state) {
    int64_t elements = 0;
    XML_Parser p = expat.create(nullptr);
    expat.setUserData(p, &elements);
    expat.setElement(
        p, [](void* d, const XML_Char*, const XML_Char**) { ++*(int64_t*)d; },
        [](void*, const XML_Char*) {});
    // The stream stays open, as on the wire.
    if (expat.parse(p, s.data(), (int)s.size(), 0) != XML_STATUS_OK)
      state.SkipWithError("expat failed");
    expat.free(p);
    benchmark::DoNotOptimize(elements);
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)s.size());
}

// Argument 0: the Prosody-shaped stream; 1: the recorded one.
BENCHMARK(BM_XmppStreamReader)->Arg(0)->Arg(1);
BENCHMARK(BM_XmppStreamReaderOnBump)->Arg(0)->Arg(1);
BENCHMARK(BM_Libxml2PushTree)->Arg(0)->Arg(1);
BENCHMARK(BM_ExpatSameBytes)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
