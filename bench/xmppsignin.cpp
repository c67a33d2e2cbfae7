// Sign-in to a bound JID: our XMPP signalling connection against
// python3-slixmpp's client, both signing in to the same Prosody server the
// benchmark starts on a loopback port (SCRAM-SHA-1 over TCP, resource
// binding). Each iteration times one sign-in from the TCP connect to the
// bound JID (manual time); setting up and signing out are not counted.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "benchfolder.h"
#include "common/loopbackport.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexrandom.h"
#include "jex/os/jextimermanager.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jextcptransport.h"
#include "jex/xmpp/plugin/jexxmppcore.h"
#include "jex/xmpp/plugin/jexxmppsignalingconnection.h"
#include "jex/xmpp/plugin/jexxmppsignalingstack.h"
#include "slixmppsignins.h"
#include "transport/pythonpeer.h"

namespace {

// Prosody in a folder of its own with alice@localhost ("s3cret"); killed at
// the end of the program.
class BenchProsody {
 public:
  BenchProsody() {
    // Every early return in this constructor leaves up_ false, which makes both benchmarks skip
    // with an error; the destructor still removes a folder already made.
    if (access("/usr/bin/prosody", X_OK) != 0) return;
    dir_ = jexbench::MakeFolder("prosody");
    if (dir_.empty()) return;
    // Chosen before the configuration is written, since the number goes into c2s_ports.
    port_ = jextest::FreeLoopbackPort();
    mkdir((dir_ + "/data").c_str(), 0700);
    const std::string conf = dir_ + "/prosody.cfg.lua";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before prosodyctl reads it. With the tls module disabled and c2s_require_encryption false,
    // clients sign in over plain TCP.
    std::ofstream(conf) << "pidfile = \"" << dir_ << "/prosody.pid\"\ndata_path = \"" << dir_
                        << "/data\"\nrun_as_root = true\ndaemonize = false\n"
                        << "log = { { levels = { min = \"error\" }, to = \"file\", filename = \""
                        << dir_ << "/prosody.log\" } }\n"
                        << "modules_enabled = { \"roster\", \"saslauth\", \"disco\", \"ping\" }\n"
                        << "modules_disabled = { \"s2s\", \"tls\" }\nc2s_ports = { " << port_
                        << " }\nc2s_interfaces = { \"127.0.0.1\" }\ns2s_ports = {}\n"
                        << "component_ports = {}\nhttp_ports = {}\nhttps_ports = {}\n"
                        << "c2s_require_encryption = false\n"
                        << "authentication = \"internal_hashed\"\nVirtualHost \"localhost\"\n";
    // The account is registered before the server starts, using the same configuration and so the
    // same data folder. A non-zero exit means there is no account to sign in with.
    if (system(("prosodyctl --config '" + conf + "' register alice localhost s3cret >/dev/null 2>&1")
                   .c_str()) != 0)
      return;
    pid_ = JexTestForkPeer();
    if (pid_ == 0) {
      execl("/usr/bin/prosody", "prosody", "--config", conf.c_str(), "-F", (char*)nullptr);
      // Reached only when execl fails. _exit ends the child without running the exit handlers and
      // static destructors it inherited from the benchmark.
      _exit(127);
    }
    // Polls until the port accepts a connection, at most 1000 times with 10 ms between tries, so
    // about 10 s before giving up with up_ still false.
    for (int i = 0; i < 1000 && !up_; ++i) {
      up_ = jextest::LoopbackAccepts(port_);
      if (!up_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~BenchProsody() {
    // The test matters: kill with -1, the initial value, would signal every process it may reach,
    // and 0 the whole process group.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      // Reaps the child, so the server is gone before its folder is deleted.
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;  // not through a shell: the path comes from TMPDIR
    // The error_code overload reports failure without throwing, which a destructor must not do.
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  bool Up() const { return up_; }
  uint16_t Port() const { return port_; }

 private:
  std::string dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  bool up_ = false;
};

// Started by the first benchmark that asks and shared by both; destroyed at program exit.
BenchProsody& Server() {
  static BenchProsody server;
  return server;
}

// What the connection's listener heard, as a count of each kind.
struct Heard {
  // Must stay the first member: the callbacks get a pointer to it and cast that back to Heard.
  JexXmppSignalingConnectionListener base;
  std::mutex mutex;
  std::condition_variable changed;
  int results = 0, lastResult = -1, disconnects = 0;
  // Waits up to 20 s and returns the condition's last value, so false means a timeout. The
  // condition runs with the mutex held and can read the counts directly; it must not lock the
  // mutex itself.
  template <typename F>
  bool Wait(F f) {
    std::unique_lock<std::mutex> l(mutex);
    return changed.wait_for(l, std::chrono::seconds(20), f);
  }
};
void OnResult(JexXmppSignalingConnectionListener* l, JexXmppSignalingConnection*, int32_t code) {
  Heard* h = reinterpret_cast<Heard*>(l);
  std::lock_guard<std::mutex> g(h->mutex);
  ++h->results;
  h->lastResult = code;
  // Notifies with the mutex still held, so the waiter can't return from Wait before this call is
  // done.
  h->changed.notify_all();
}
void OnDisconnected(JexXmppSignalingConnectionListener* l, JexXmppSignalingConnection*, int32_t) {
  Heard* h = reinterpret_cast<Heard*>(l);
  std::lock_guard<std::mutex> g(h->mutex);
  ++h->disconnects;
  h->changed.notify_all();
}
const JexXmppSignalingConnectionListenerOps kHeardOps = {
    .onConnectResult = &OnResult,
    .onDisconnected = &OnDisconnected,
};
const JexXmppSignalingConnectionOwnerOps kNoOwner = {};

void BM_XmppSignIn(benchmark::State& state) {
  if (!Server().Up()) {
    state.SkipWithError("prosody could not be started");
    return;
  }
  JexAllocator* a = JexMemoryGetAllocator();
  JexSignalingInitialize();
  JexRandomInitialize();
  JexXmppInitialize();
  // Everything from here to the loop is shared by all iterations and built in order of dependence:
  // the transport uses the loop's engine, and the stacks use the transport and the timers.
  JexSocketTimerLoop loop;
  JexSocketTimerLoopConstruct(&loop, "Sockets-0", JexThreadGetNormalPriority(), a);
  JexSocketEngine* engines[] = {&loop.engine};
  JexTcpTransport tcp;
  JexTcpTransportConstruct(&tcp, engines, 1, a);
  JexTimerManager timers;
  JexTimerManagerConstruct(&timers, "StackTimer", JexThreadGetNormalPriority(), 1, a);
  JexTransportPlugIn** plugIn = JexTcpTransportGetPlugIn(&tcp);
  const std::string server = "127.0.0.1:" + std::to_string(Server().Port());
  JexLoginCredentials credentials;
  JexLoginCredentialsConstruct(&credentials, "alice@localhost", "s3cret", JEX_LOGINTYPE_Password,
                               "", a);
  for (auto _ : state) {
    // Each iteration gets its own stack, remote and connection, so no sign-in can reuse the TCP
    // connection of the one before.
    JexXmppSignalingStack stack;
    JexXmppSignalingStackConstruct(&stack, &timers, a);
    JexTransportAddress local, remoteAddress;
    // Port 0 lets the system pick a free local port.
    JexTransportAddressConstructFromName(&local, plugIn, "127.0.0.1:0", 11);
    JexXmppSignalingStackAddListener(&stack, "xmpp", plugIn, &local);
    JexTransportAddressDestruct(&local);
    JexXmppSignalingStackStart(&stack);
    JexTransportAddressConstructFromName(&remoteAddress, plugIn, server.c_str(), server.size());
    JexRemoteEntity* remote = JexXmppSignalingStackGetRemote(&stack, plugIn, &remoteAddress);
    JexTransportAddressDestruct(&remoteAddress);
    JexXmppSignalingConnection c;
    Heard heard;
    heard.base.ops = &kHeardOps;
    if (remote == nullptr ||
        JexXmppSignalingConnectionConstruct(&c, &kNoOwner, nullptr, remote, false, "localhost",
                                            &credentials, &timers, a) == nullptr) {
      state.SkipWithError("no connection");
      break;
    }
    // Gives back the reference from GetRemote, and only now because the constructor above still
    // needed it.
    JexRemoteEntityRelease(remote);
    // Set before Connect, so the result can't arrive with no one listening.
    JexXmppSignalingConnectionSetListener(&c, &heard.base);
    JexXmppSignalingConnectionSetResource(&c, "bench");
    const auto start = std::chrono::steady_clock::now();
    JexXmppSignalingConnectionConnect(&c);
    // Any result ends the wait, a refusal included; whether it was a success is checked after the
    // clock has stopped.
    const bool answered = heard.Wait([&] { return heard.results > 0; });
    const auto end = std::chrono::steady_clock::now();
    // Reports only the span from Connect to the answer. A sign-in of 25 ms is passed as 0.025,
    // since the unit here is seconds.
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    if (!answered || heard.lastResult != JEX_XMPPCONNECT_Success) {
      state.SkipWithError("sign-in failed");
    } else {
      JexXmppSignalingConnectionDisconnect(&c);
      // Waits for the sign-out to finish before the teardown below, outside the measured span.
      heard.Wait([&] { return heard.disconnects > 0; });
    }
    // heard is a local of this iteration, so the connection must let go of it before it goes out
    // of scope.
    JexXmppSignalingConnectionSetListener(&c, nullptr);
    JexXmppSignalingConnectionStopTimers(&c);
    JexXmppSignalingStackStop(&stack);
    JexXmppSignalingConnectionDestruct(&c);
    JexXmppSignalingStackDestruct(&stack);
    // Leaves the loop only here, after the cleanup above, so a failed sign-in is torn down like a
    // good one.
    if (!answered || heard.lastResult != JEX_XMPPCONNECT_Success) break;
  }
  JexLoginCredentialsDestruct(&credentials);
  // Tears down in reverse: timers stop before they are destroyed, and the transport goes before
  // the loop whose engine it uses.
  JexTimerManagerStop(&timers);
  JexTimerManagerDestruct(&timers);
  JexTcpTransportDestruct(&tcp);
  JexSocketTimerLoopDestruct(&loop);
  // Undoes the three initialisations in the opposite order.
  JexXmppUninitialize();
  JexRandomUninitialize();
  JexSignalingUninitialize();
}

// slixmpp signs in once per line it reads and reports the seconds from its
// connect to its bound JID.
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
        bound = asyncio.Event()
        c.add_event_handler("session_bind", lambda e: bound.set())
        start = time.perf_counter()
        c.connect(("127.0.0.1", port), force_starttls=False, disable_starttls=True)
        try:
            await asyncio.wait_for(bound.wait(), 20)
            print("%.9f" % (time.perf_counter() - start), file=results)
        except asyncio.TimeoutError:
            print("failed", file=results)
        await c.disconnect()
asyncio.run(main())
)PY";

void BM_SlixmppSignIn(benchmark::State& state) {
  if (!Server().Up()) {
    state.SkipWithError("prosody could not be started");
    return;
  }
  // The script reads the port from sys.argv[1]. It takes its own times, so the start of Python and
  // the import of slixmpp are not in them.
  JexBenchSlixmppSignIns(state, kSlixmppSignIn, (int)Server().Port());
}

// Manual time makes the benchmark use the values given to SetIterationTime. The count is fixed at
// 30 for both clients, so they are compared over the same number of sign-ins.
BENCHMARK(BM_XmppSignIn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_SlixmppSignIn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
