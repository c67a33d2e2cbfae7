// The portal session's logins, one benchmark per kind (account, token,
// single-sign-on key, external data, guest, smart card), against the tests'
// portal stand-in (python3 http.server and ssl over TLS on 127.0.0.1) with
// the conference-manager stand-in as the manager the answers name. Each
// iteration times one login from the call to the session's Connecting
// state: every portal request of the login answered and the endpoint
// client on its way to the manager (manual time; a fresh session per
// iteration, made and stopped outside the time).
//
// The reference, in the same run against the same stand-in: a plain
// python3 client (http.client over ssl, one kept-alive connection) that
// replays the very requests the session sent (method, path, headers and
// body as the stand-in recorded them) and reads every answer; the time is
// its own, from its connect to the last answer read. A second reference
// replays them with a new TLS connection per request, as the session's
// client makes them. All report "round_trips", the portal requests per
// login.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "benchsmoke.h"
#include "conferenceserver/emcpmanager.h"
#include "jex/conferenceserver/epclient/jexcsepclient.h"
#include "jex/os/jexthread.h"
#include "jex/portal/jexportalcacprotocol_gen.h"
#include "jex/portal/jexportalsession.h"
#include "jex/web/jexwebproxyresolver.h"
#include "portal/portalstandin.h"
#include "portal/portaltestutil.h"

namespace {

using portaltest::Envelope;
using portaltest::Guest;
using portaltest::User;

// One request as the stand-in recorded it.
struct Recorded {
  std::string method, path, body;
  std::vector<std::pair<std::string, std::string>> headers;
};

std::string Base64Of(const std::string& text) {
  JexString coded;
  JexStringConstructDefault(&coded, JexMemoryGetAllocator());
  JexBase64EncodeToString(text.data(), text.size(), &coded, false);
  std::string out(coded.text, coded.length);
  JexStringDestruct(&coded);
  return out;
}

// The replaying client: "RUN <file> <port> <ca file>" replays the file's
// requests (one per line: method, path, base64 headers "name: value\n",
// base64 body) over one TLS connection and reports "T <seconds> <count>";
// "RUNEACH" makes a new TLS connection for every request.
const char kReplay[] = R"PY(
import base64, http.client, ssl, sys, time
for line in sys.stdin:
    words = line.split()
    if not words or words[0] == "stop":
        break
    if words[0] not in ("RUN", "RUNEACH"):
        continue
    requests = []
    with open(words[1]) as f:
        for r in f:
            method, path, headers, body = r.split(" ")
            pairs = [h.split(": ", 1) for h in base64.b64decode(headers).decode().split("\n") if h]
            requests.append((method, path, pairs, base64.b64decode(body)))
    context = ssl.create_default_context(cafile=words[3])
    start = time.perf_counter()
    c = http.client.HTTPSConnection("127.0.0.1", int(words[2]), context=context, timeout=10)
    ok = 0
    for method, path, pairs, body in requests:
        if words[0] == "RUNEACH" and ok:
            c.close()
            c = http.client.HTTPSConnection("127.0.0.1", int(words[2]), context=context, timeout=10)
        c.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        for name, value in pairs:
            c.putheader(name, value)
        c.endheaders(body)
        answer = c.getresponse()
        answer.read()
        ok += 1
    c.close()
    print("T %.9f %d" % (time.perf_counter() - start, ok), file=results)
)PY";

class BenchPortal : public PortalStandInTest {
 public:
  void TestBody() override {}
  bool Start() {
    SetUpTestSuite();
    SetUp();
    return port_ != 0;
  }
  void Finish() {
    TearDown();
    TearDownTestSuite();
  }
  using PortalStandInTest::Answer;
  // Everything the stand-in reported so far: the requests it saw.
  std::vector<Recorded> Drain() {
    std::vector<Recorded> seen;
    peer_->WriteLine("SET __drain 404 -");
    std::string line;
    while (peer_->ReadLine(&line) && line != "OK") {
      if (line.rfind("REQ ", 0) == 0) {
        seen.emplace_back();
        const size_t blank = line.find(' ', 4);
        seen.back().method = line.substr(4, blank - 4);
        seen.back().path = line.substr(blank + 1);
      } else if (line.rfind("H ", 0) == 0 && !seen.empty()) {
        const size_t colon = line.find(": ");
        seen.back().headers.emplace_back(line.substr(2, colon - 2),
                                         colon + 2 <= line.size() ? line.substr(colon + 2) : "");
      } else if (line.rfind("BODY ", 0) == 0 && !seen.empty()) {
        JexString decoded;
        JexStringConstructDefault(&decoded, JexMemoryGetAllocator());
        JexBase64DecodeToString(line.c_str() + 5, line.size() - 5, &decoded);
        seen.back().body.assign(decoded.text, decoded.length);
        JexStringDestruct(&decoded);
      }
    }
    return seen;
  }
  std::string Folder() const { return temp_.Path(); }
  int SecurePort() const { return securePort_; }
  int PlainPort() const { return port_; }
  const std::string& Ca() const { return ca_; }
  JexTimerManager* Timers() { return &timers_; }
};

struct World {
  BenchPortal portal;
  std::unique_ptr<JexTestEmcpManager> zm;
  std::unique_ptr<JexTestPythonPeer> replay;
  bool up = false;
  World() {
    if (!portal.Start()) return;
    JexCsEpClientInitialize();
    JexWebProxyResolverInitialize();
    zm = std::make_unique<JexTestEmcpManager>();
    replay = std::make_unique<JexTestPythonPeer>(kReplay);
    std::ofstream(portal.Folder() + "/ca-for-replay.crt") << portal.Ca();
    up = !zm->Port().empty();
  }
  ~World() {
    replay.reset();
    zm.reset();
    JexWebProxyResolverUninitialize();
    JexCsEpClientUninitialize();
    portal.Finish();
  }
  std::string Zm() const { return "zm-1@" + zm->Address(); }
};

World* g_world = nullptr;

const char kVersion[] = "build-22.4.9(17)";
const char kEntity[] =
    "<Entity><entityID>7</entityID><EntityType>Member</EntityType><displayName>Ann</displayName>"
    "<extension>1007</extension></Entity>";

// The answers of the user service's logins.
void UserAnswers(World& w) {
  w.portal.Answer("getPortalVersion", 200,
                  Envelope(User("GetPortalVersionResponse",
                                std::string("<portalVersion>") + kVersion + "</portalVersion>")));
  w.portal.Answer("logIn", 200,
                  Envelope(User("LogInResponse", "<pak>K1</pak><zmaddress>" + w.Zm() +
                                                     "</zmaddress><pak2>K2</pak2><authToken>tok-1"
                                                     "</authToken>")));
  w.portal.Answer("getPortalFeatures", 200,
                  Envelope(User("GetPortalFeaturesResponse",
                                "<PortalFeature><feature>PersonalRoom</feature><enable>true"
                                "</enable></PortalFeature>")));
  w.portal.Answer("linkEndpoint", 200, Envelope(User("LinkEndpointResponse", kEntity)));
  w.portal.Answer("logOut", 200, Envelope(User("LogOutResponse", "<OK>OK</OK>")));
}

void GuestAnswers(World& w) {
  w.portal.Answer("getPortalVersion", 200,
                  Envelope(Guest("GetPortalVersionResponse",
                                 std::string("<portalVersion>") + kVersion + "</portalVersion>")));
  w.portal.Answer("logInAsGuest", 200,
                  Envelope(Guest("LogInAsGuestResponse",
                                 "<guestID>4711</guestID><isLocked>false</isLocked><hasPin>false"
                                 "</hasPin><zmaddress>" +
                                     w.Zm() + "</zmaddress><un>guest4711</un><pak>K1</pak>")));
  w.portal.Answer("getPortalFeatures", 200,
                  Envelope(Guest("GetPortalFeaturesResponse",
                                 "<PortalFeature><feature>A</feature><enable>true</enable>"
                                 "</PortalFeature>")));
  w.portal.Answer("LinkEndpointToGuestRequest", 200,
                  Envelope(Guest("LinkEndpointToGuestResponse", "<OK>OK</OK>")));
}

void SmartCardAnswers(World& w) {
  UserAnswers(w);
  w.portal.Answer("cacLogIn", 200,
                  Envelope("<CACLoginResponse xmlns=\"" JEX_PORTALCACPROTOCOL_NAMESPACE
                           "\"><LogInResponse><pak>p-1</pak><zmaddress>" +
                           w.Zm() +
                           "</zmaddress><pak2>p-2</pak2></LogInResponse><realUsername>ann"
                           "</realUsername><authToken>t-1</authToken><portalVersion>" +
                           std::string(kVersion) + "</portalVersion></CACLoginResponse>"));
}

void ExternalDataAnswers(World& w) {
  UserAnswers(w);
  w.portal.Answer("/api/v1/user/login", 200,
                  "{\"status\":\"success\",\"data\":{\"loginResponse\":{\"pak\":\"K1\","
                  "\"zmaddress\":\"" +
                      w.Zm() + "\",\"authToken\":\"tok-3\",\"username\":\"ext-user\"}}}");
}

std::string SingleSignOnKey(World& w) {
  return Base64Of("{\"username\":\"ann\",\"zmAddr\":\"" + w.Zm() +
                  "\",\"portalVersion\":\"" + kVersion +
                  "\",\"accessKey\":\"K2\",\"portalURL\":\"https://127.0.0.1\"}");
}

typedef uint32_t (*LoginCall)(JexPortalSession* session, World& w);

bool Reached(JexPortalSession* session) {
  const JexPortalSessionState s = JexPortalSessionGetState(session);
  return s == JEX_PORTALSESSION_STATE_Connecting || s == JEX_PORTALSESSION_STATE_Connected ||
         s == JEX_PORTALSESSION_STATE_Active;
}

// One login on a fresh session; the seconds from the call to Connecting,
// or a negative value when it was not reached within 10 s.
double TimedLogin(World& w, LoginCall call) {
  JexPortalSession session = nullptr;
  if (JexPortalSessionConstruct(&session, w.portal.Timers(), "", "EP-1", nullptr, nullptr, false,
                                nullptr, nullptr, JexMemoryGetAllocator()) == nullptr)
    return -1;
  JexPortalSessionStopInterfaceWatch_(session);
  session->hasValidInterfaces = true;
  session->plainPort = (uint32_t)w.portal.PlainPort();
  const auto start = std::chrono::steady_clock::now();
  double seconds = -1;
  if (call(&session, w) == 200) {
    // Polled with real sleeps of 50 us (the library's short sleep yields,
    // which would spin a core beside the login).
    for (int i = 0; i < 200000 && !Reached(&session); ++i)
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    if (Reached(&session))
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  JexPortalSessionStop(&session);
  return seconds;
}

void RunKind(benchmark::State& state, void (*answers)(World&), LoginCall call) {
  World& w = *g_world;
  if (!w.up) {
    state.SkipWithError("the stand-ins did not start");
    return;
  }
  answers(w);
  w.portal.Drain();
  // A first login outside the measurement: its requests are the replay's.
  if (TimedLogin(w, call) < 0) {
    state.SkipWithError("the login did not reach Connecting");
    return;
  }
  const std::vector<Recorded> requests = w.portal.Drain();
  std::vector<size_t> counts;
  for (auto _ : state) {
    const double seconds = TimedLogin(w, call);
    if (seconds < 0) {
      state.SkipWithError("a login did not reach Connecting");
      break;
    }
    state.SetIterationTime(seconds);
    state.PauseTiming();
    counts.push_back(w.portal.Drain().size());
    state.ResumeTiming();
  }
  size_t most = 0;
  for (size_t c : counts) most = c > most ? c : most;
  state.counters["round_trips"] = (double)requests.size();
  state.counters["round_trips_max"] = (double)most;
}

void RunReplay(benchmark::State& state, void (*answers)(World&), LoginCall call,
               const char* how) {
  World& w = *g_world;
  if (!w.up) {
    state.SkipWithError("the stand-ins did not start");
    return;
  }
  answers(w);
  w.portal.Drain();
  if (TimedLogin(w, call) < 0) {
    state.SkipWithError("the login did not reach Connecting");
    return;
  }
  const std::vector<Recorded> requests = w.portal.Drain();
  const std::string file = w.portal.Folder() + "/replay.txt";
  {
    std::ofstream out(file);
    for (const Recorded& r : requests) {
      std::string headers;
      for (const auto& h : r.headers) headers += h.first + ": " + h.second + "\n";
      out << r.method << " " << r.path << " " << Base64Of(headers) << " "
          << (r.body.empty() ? std::string("") : Base64Of(r.body)) << "\n";
    }
  }
  const std::string command = std::string(how) + " " + file + " " + std::to_string(w.portal.SecurePort()) + " " +
                              w.portal.Folder() + "/ca-for-replay.crt";
  for (auto _ : state) {
    std::string line;
    if (!w.replay->WriteLine(command) || !w.replay->ReadLine(&line) || line.rfind("T ", 0) != 0) {
      state.SkipWithError("the replay did not answer");
      break;
    }
    double seconds = 0;
    size_t done = 0;
    std::istringstream(line.substr(2)) >> seconds >> done;
    if (done != requests.size()) {
      state.SkipWithError("the replay did not complete");
      break;
    }
    state.SetIterationTime(seconds);
    state.PauseTiming();
    w.portal.Drain();
    state.ResumeTiming();
  }
  state.counters["round_trips"] = (double)requests.size();
}

uint32_t Account(JexPortalSession* s, World& w) {
  return JexPortalSessionLogIn(s, "127.0.0.1", (uint32_t)w.portal.SecurePort(), "ann", "pw",
                               w.portal.Ca().c_str());
}
uint32_t Token(JexPortalSession* s, World& w) {
  // The access token a previous login's callback handed the application.
  return JexPortalSessionLogInWithToken(
      s, "127.0.0.1", (uint32_t)w.portal.SecurePort(),
      "{\"username\":\"ann\",\"endpointId\":\"EP-1\",\"authToken\":\"tok-1\","
      "\"portal\":\"https://127.0.0.1\"}",
      w.portal.Ca().c_str());
}
uint32_t SingleSignOn(JexPortalSession* s, World& w) {
  return JexPortalSessionLogInWithSAML(s, "127.0.0.1", (uint32_t)w.portal.SecurePort(),
                                       SingleSignOnKey(w).c_str(), w.portal.Ca().c_str());
}
uint32_t ExternalData(JexPortalSession* s, World& w) {
  return JexPortalSessionLogInWithExtData(s, "127.0.0.1", (uint32_t)w.portal.SecurePort(), "ext-1",
                                          w.portal.Ca().c_str());
}
uint32_t GuestLogin(JexPortalSession* s, World& w) {
  return JexPortalSessionLogInAsGuest(s, "127.0.0.1", (uint32_t)w.portal.SecurePort(), "Ann",
                                      "R00mKey", w.portal.Ca().c_str());
}
uint32_t SmartCard(JexPortalSession* s, World& w) {
  return JexPortalSessionLogInWithCAC(s, "127.0.0.1", (uint32_t)w.portal.SecurePort(),
                                      w.portal.Ca().c_str());
}

#define LOGIN_KIND(name, answers, call)                                                    \
  void BM_Login##name(benchmark::State& state) { RunKind(state, answers, call); }          \
  BENCHMARK(BM_Login##name)                                                                \
      ->UseManualTime()                                                                    \
      ->Unit(benchmark::kMillisecond)                                                      \
      ->MinTime(JexBenchMinTime(1.0));                                                     \
  void BM_Replay##name(benchmark::State& state) { RunReplay(state, answers, call, "RUN"); } \
  BENCHMARK(BM_Replay##name)                                                               \
      ->UseManualTime()                                                                    \
      ->Unit(benchmark::kMillisecond)                                                      \
      ->MinTime(JexBenchMinTime(1.0));                                                     \
  void BM_ReplayNewConnections##name(benchmark::State& state) {                            \
    RunReplay(state, answers, call, "RUNEACH");                                            \
  }                                                                                        \
  BENCHMARK(BM_ReplayNewConnections##name)                                                 \
      ->UseManualTime()                                                                    \
      ->Unit(benchmark::kMillisecond)                                                      \
      ->MinTime(JexBenchMinTime(1.0));

LOGIN_KIND(Account, UserAnswers, Account)
LOGIN_KIND(Token, UserAnswers, Token)
LOGIN_KIND(SingleSignOn, UserAnswers, SingleSignOn)
LOGIN_KIND(ExternalData, ExternalDataAnswers, ExternalData)
LOGIN_KIND(Guest, GuestAnswers, GuestLogin)
LOGIN_KIND(SmartCard, SmartCardAnswers, SmartCard)

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  g_world = new World();
  benchmark::RunSpecifiedBenchmarks();
  delete g_world;
  benchmark::Shutdown();
  return 0;
}
