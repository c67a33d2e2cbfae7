// A tenant-token login of the user to its login-complete callback against
// python3-slixmpp's sign-in with its roster and the server's discovery,
// both on the same Prosody server the benchmark starts on loopback ports.
// Ours runs the whole login: the token read into the account, the XMPP
// sign-in over the WebSocket endpoint, the roster, the service discovery
// and the completion with the tenant capabilities and media descriptions.
// slixmpp's iteration runs from its TCP connect to the roster and the
// server's disco#items and disco#info answered. Each iteration is timed
// by hand (manual time); logging out is not counted.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "benchfolder.h"
#include "common/loopbackport.h"
#include "common/prosodyserver.h"
#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointanalytics.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/core/zelkaidentity.h"
#include "jex/zelkaclient/user/zelkauser.h"
#include "slixmppsignins.h"
#include "transport/pythonpeer.h"

namespace {

// "t\0node@domain\0" "7\0" in base64: the account node_domain@localhost,
// the token itself its password.
const char kTenantToken[] = "dABub2RlQGRvbWFpbgA3AA==";

// Prosody with the token's account and alice, its WebSocket endpoint at
// "/ws-xmpp" on a port of its own; for the whole program.
struct BenchServer {
  uint16_t httpPort = jextest::FreeLoopbackPort();
  JexTestProsody prosody{Options(httpPort)};
  static JexTestProsodyOptions Options(uint16_t httpPort) {
    JexTestProsodyOptions o;
    o.modules.push_back("websocket");
    o.users = {{"alice", "s3cret"}, {"node_domain", kTenantToken}};
    o.extra = "http_ports = { " + std::to_string(httpPort) +
              " }\nhttp_interfaces = { \"127.0.0.1\" }\n"
              "http_paths = { websocket = \"/ws-xmpp\" }\n"
              "consider_websocket_secure = true\ncross_domain_websocket = true\n";
    return o;
  }
  bool Up() {
    if (!prosody.Up()) return false;
    for (int i = 0; i < 1000 && !jextest::LoopbackAccepts(httpPort); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return jextest::LoopbackAccepts(httpPort);
  }
};

BenchServer& Server() {
  static BenchServer server;
  return server;
}

std::mutex g_mutex;
std::condition_variable g_changed;
int g_completes = 0, g_lastResult = -1, g_logouts = 0;

void OnComplete(JexSharedVoidPtr*, ZelkaUserLoginResult r, bool, const ZelkaTenantCapabilities*) {
  std::lock_guard<std::mutex> l(g_mutex);
  ++g_completes;
  g_lastResult = r;
  g_changed.notify_all();
}
void OnLoggedOut(JexSharedVoidPtr*, ZelkaUserLogoutReason) {
  std::lock_guard<std::mutex> l(g_mutex);
  ++g_logouts;
  g_changed.notify_all();
}
const ZelkaUserLoginCallbacks kCallbacks = {
    .onLoginComplete = &OnComplete,
    .onLoggedOut = &OnLoggedOut,
};

template <typename F>
bool WaitFor(F f) {
  std::unique_lock<std::mutex> l(g_mutex);
  return g_changed.wait_for(l, std::chrono::seconds(20), f);
}

void BM_UserTokenLogin(benchmark::State& state) {
  if (!Server().Up()) {
    state.SkipWithError("prosody could not be started");
    return;
  }
  const std::string machineId = jexbench::RunFolder() + "/machine_id";
  std::ofstream(machineId) << "00112233445566778899aabbccddeeff\n";
  ZelkaIdentitySetMachineIdPath_(machineId.c_str());
  ZelkaEndpointSetWatchInterfaces_(false);
  JexSharedVoidPtr endpoint, handle;
  if (ZelkaEndpointConstruct(&endpoint, nullptr, 0, 8, nullptr, JexMemoryGetAllocator()) ==
      nullptr) {
    state.SkipWithError("no endpoint");
    return;
  }
  ZelkaEndpointStopGoogleAnalyticsService(ZelkaEndpointGet(&endpoint, "bench"));
  if (ZelkaUserConstruct(&handle, &endpoint, JexMemoryGetAllocator()) == nullptr) {
    state.SkipWithError("no user");
  } else {
    ZelkaUser* user = ZelkaUserGet(&handle, "bench");
    for (auto _ : state) {
      int completes, logouts;
      {
        std::lock_guard<std::mutex> l(g_mutex);
        completes = g_completes;
        logouts = g_logouts;
      }
      const auto start = std::chrono::steady_clock::now();
      const bool started = ZelkaUserLoginWithTenantToken(user, kTenantToken, "localhost",
                                                         Server().httpPort, "ws", &kCallbacks);
      const bool completed = started && WaitFor([&] { return g_completes > completes; });
      const auto end = std::chrono::steady_clock::now();
      state.SetIterationTime(std::chrono::duration<double>(end - start).count());
      if (!completed || g_lastResult != ZELKA_USERLOGINRESULT_OK) {
        state.SkipWithError("the login failed");
        break;
      }
      if (!ZelkaUserLogout(&handle) || !WaitFor([&] { return g_logouts > logouts; })) {
        state.SkipWithError("the logout failed");
        break;
      }
    }
    JexSharedVoidPtrDestruct(&handle);
  }
  // The user is destroyed on the endpoint's worker: wait for it before the
  // worker is stopped.
  static std::atomic<bool> drained;
  drained = false;
  ZelkaEndpointExecuteAsync(ZelkaEndpointGet(&endpoint, "bench"),
                            [](JexProperties*) { drained = true; }, nullptr);
  for (int i = 0; i < 2000 && !drained.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ZelkaEndpointDisable(ZelkaEndpointGet(&endpoint, "bench"));
  JexSharedVoidPtrDestruct(&endpoint);
  ZelkaExecutorJoinCleanUps(true);
  ZelkaIdentitySetMachineIdPath_(nullptr);
}

// slixmpp signs in once per line it reads, fetches its roster and the
// server's disco#items and disco#info, and reports the seconds from its
// connect to the last answer.
const char kSlixmppSignIn[] = R"PY(
import asyncio, logging, sys, time
import slixmpp
logging.disable(logging.CRITICAL)
port = int(sys.argv[1])
async def main():
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    print("ready", file=results)
    while await reader.readline():
        c = slixmpp.ClientXMPP("alice@localhost/slix", "s3cret")
        c.register_plugin("xep_0030")
        done = asyncio.Event()
        async def started(event):
            await c.get_roster()
            c.send_presence()
            await c["xep_0030"].get_items(jid="localhost")
            await c["xep_0030"].get_info(jid="localhost")
            done.set()
        c.add_event_handler("session_start", started)
        start = time.perf_counter()
        c.connect(("127.0.0.1", port), force_starttls=False, disable_starttls=True)
        try:
            await asyncio.wait_for(done.wait(), 20)
            print("%.9f" % (time.perf_counter() - start), file=results)
        except asyncio.TimeoutError:
            print("failed", file=results)
        await c.disconnect()
asyncio.run(main())
)PY";

void BM_SlixmppSignInRosterDiscovery(benchmark::State& state) {
  if (!Server().Up()) {
    state.SkipWithError("prosody could not be started");
    return;
  }
  JexBenchSlixmppSignIns(state, kSlixmppSignIn, (int)Server().prosody.Port());
}

BENCHMARK(BM_UserTokenLogin)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_SlixmppSignInRosterDiscovery)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
