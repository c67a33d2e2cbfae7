// Jingle translation: an offer of one content with 20 payload types (with
// feedback and parameters) and 10 ICE-UDP candidates read into session
// capabilities, and the capabilities written back to contents, each beside
// the reference of writing the same parsed element as text. Reports
// microseconds per offer (the benchmark time); the goal is at most twice
// the write.
#include <benchmark/benchmark.h>
#include <string.h>

#include <string>

#include "jex/os/jexmemory.h"
#include "jex/rtp/jexmediapluginmanager.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/transport/jextransport.h"
#include "jex/transport/jextransportmanager.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexstring.h"
#include "jex/xml/jexxsdparser.h"
#include "jex/xmpp/plugin/jexjingletranslation.h"

namespace {

// Builds one offer as text, parses it once into a shared fixture, and times three operations on
// the result: writing the element back as text, translating it to session capabilities, and
// translating capabilities back to contents. The fixture also starts the signaling and transport
// libraries and registers a stub UDP transport, which the translation to capabilities is given
// through the default transport manager. Each benchmark first checks the fixture's ok flag and
// skips with an error if the setup or the parse failed.
JexTransportPlugIn g_table;
// The registration takes the address of this pointer rather than of the table, so both are globals
// that last as long as the process.
JexTransportPlugIn* g_udp = &g_table;
const char* Type(JexTransportPlugIn**) { return "UDP"; }

std::string Offer() {
  std::string text =
      "<jingle xmlns='urn:xmpp:jingle:1' action='session-initiate' sid='s'>"
      "<content creator='initiator' name='video'>"
      "<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='video'>";
  for (int i = 0; i < 20; ++i) {
    std::string id = std::to_string(96 + i);
    // Even steps give a VP8 type and odd ones an rtx type whose apt names the id just before it: i
    // = 1 gives id 97 with apt 96. The ids run from 96 to 115, which makes ten such pairs.
    text += "<payload-type id='" + id + "' name='" + (i % 2 ? "rtx" : "VP8") +
            "' clockrate='90000'><parameter name='x-google-start-bitrate' value='800'/>" +
            (i % 2 ? "<parameter name='apt' value='" + std::to_string(95 + i) + "'/>" : "") +
            "<rtcp-fb xmlns='urn:xmpp:jingle:apps:rtp:rtcp-fb:0' type='nack'/>"
            "<rtcp-fb xmlns='urn:xmpp:jingle:apps:rtp:rtcp-fb:0' type='nack' subtype='pli'/>"
            "</payload-type>";
  }
  text += "</description><transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' ufrag='u' "
          "pwd='pppppppppppppppppppppp'>";
  // Components alternate between 1 and 2, while foundation, address and port differ for each
  // candidate: i = 3 gives component 2, foundation 3, address ending in .4 and port 50003.
  for (int i = 0; i < 10; ++i)
    text += "<candidate component='" + std::to_string(1 + i % 2) + "' foundation='" +
            std::to_string(i) + "' generation='0' id='c' ip='192.0.2." + std::to_string(i + 1) +
            "' network='1' port='" + std::to_string(50000 + i) +
            "' priority='2130706431' protocol='udp' type='host'/>";
  return text + "</transport></content></jingle>";
}

struct Fixture {
  JexAllocator* a = JexMemoryGetAllocator();
  JexSharedPtr* jingle = nullptr;
  bool ok = false;
  // An early return leaves jingle null and ok false, which is what the benchmarks test. The parsed
  // element is kept until the process ends, since they all read it.
  Fixture() {
    if (!JexSignalingInitialize() || !JexMediaTransportInitialize()) return;
    // The table is cleared and its one function set before the registration, so the manager is
    // never handed a half-filled table; the other entries stay null.
    memset(&g_table, 0, sizeof g_table);
    g_table.getAddressType = &Type;
    JexTransportManagerRegisterTransport(JexTransportManagerGetDefault(), &g_udp);
    const std::string text = Offer();
    jingle = (JexSharedPtr*)JexXsdParse(text.data(), text.size(), JexJingleGetRootElement(), a);
    ok = jingle != nullptr;
  }
};

Fixture& Get() {
  // Built on the first call, so the setup runs inside whichever benchmark comes first, ahead of
  // its timed loop, and not during static initialisation.
  static Fixture f;
  return f;
}

void BM_JingleWrite(benchmark::State& state) {
  Fixture& f = Get();
  if (!f.ok) return state.SkipWithError("offer does not parse");
  for (auto _ : state) {
    JexString out;
    // Each iteration starts from an empty string, so the growth of the output buffer is part of
    // the measured time.
    JexStringConstructDefault(&out, f.a);
    JexJingleWrite(f.jingle, "jingle", "", "urn:xmpp:jingle:1", "urn:xmpp:jingle:1", 0, &out);
    benchmark::DoNotOptimize(out.text);
    JexStringDestruct(&out);
  }
}
BENCHMARK(BM_JingleWrite)->Unit(benchmark::kMicrosecond);

void BM_JingleToCapabilities(benchmark::State& state) {
  Fixture& f = Get();
  if (!f.ok) return state.SkipWithError("offer does not parse");
  JexJingleNameMap map;
  // Constructed once for all iterations, which keeps its own setup out of the timing. The
  // capabilities are built and destructed inside the loop, so both costs count.
  JexJingleNameMapConstruct(&map, f.a);
  for (auto _ : state) {
    JexSessionCapabilities caps;
    if (JexSessionCapabilitiesConstructFromJingle(&caps, f.jingle, JexTransportManagerGetDefault(), &map,
                                                  f.a) == nullptr)
      return state.SkipWithError("offer does not translate");
    benchmark::DoNotOptimize(caps.connections.count);
    JexSessionCapabilitiesDestruct(&caps);
  }
  JexJingleNameMapDestruct(&map);
}
BENCHMARK(BM_JingleToCapabilities)->Unit(benchmark::kMicrosecond);

void BM_CapabilitiesToJingle(benchmark::State& state) {
  Fixture& f = Get();
  if (!f.ok) return state.SkipWithError("offer does not parse");
  JexJingleNameMap map;
  JexJingleNameMapConstruct(&map, f.a);
  JexSessionCapabilities caps;
  // The capabilities come from the same offer and are made before the loop, so only the way back
  // is timed. The map filled alongside them is passed on to that translation.
  if (JexSessionCapabilitiesConstructFromJingle(&caps, f.jingle, JexTransportManagerGetDefault(), &map,
                                                f.a) == nullptr)
    return state.SkipWithError("offer does not translate");
  for (auto _ : state) {
    JexVector<JexSharedPtr> contents;
    JexVectorSharedVoidPtrConstructDefault(&contents, f.a);
    // The same capabilities serve as both capability arguments.
    if (JexJingleCapabilitiesConstructFromGeneric(&contents, &caps, &caps, &map, f.a) == nullptr)
      return state.SkipWithError("capabilities do not translate");
    benchmark::DoNotOptimize(contents.begin);
    JexVectorSharedVoidPtrDestruct(&contents);
  }
  JexSessionCapabilitiesDestruct(&caps);
  JexJingleNameMapDestruct(&map);
}
BENCHMARK(BM_CapabilitiesToJingle)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
