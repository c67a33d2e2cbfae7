// Two of our agents in network namespaces of their own, made by the test:
// agent A behind a NAT (namespace A, 192.168.57.2, joined by a veth pair
// to a router namespace that masquerades towards 10.57.0.0/24 and lets no
// new connection in; endpoint-independent, or symmetric with a fresh port
// for every destination), agent B and coturn in namespace B (10.57.0.2, joined
// to the router by a second veth pair). A reaches B through a
// server-reflexive candidate (the STUN answer of coturn) or through a
// relayed candidate (a TURN allocation on coturn); media goes both ways.
//
// Each agent runs in a process of its own, this test binary started again
// inside its namespace (IceNetnsAgent.Run), so that its sockets and its
// view of the network interfaces belong to that namespace; the test passes
// credentials and candidates between the two over pipes. Skipped when
// namespaces cannot be made (no CAP_SYS_ADMIN) or nft is missing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/heap.h"
#include "common/peerprocess.h"
#include "common/tempfolder.h"
#include "jex/ice/jexice.h"
#include "jex/ice/jexicechecks.h"
#include "jex/ice/jexicelocalcandidate.h"
#include "jex/ice/jexicemultimediasession.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextimermanager.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jexudptransport.h"
#include "jex/turn/jexturn.h"
#include "jex/turn/jexturntransport.h"

namespace {

const char kRouterA[] = "192.168.57.1";
const char kAgentA[] = "192.168.57.2";
const char kRouterB[] = "10.57.0.1";
const char kAgentB[] = "10.57.0.2";
const uint16_t kTurnPort = 3478;

// ---------------------------------------------------------------------------
// The agent process.

bool ReadLine(FILE* in, std::string* line) {
  char buffer[512];
  if (fgets(buffer, sizeof buffer, in) == nullptr) return false;
  *line = buffer;
  while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
  return true;
}

void Say(const std::string& line) {
  printf("%s\n", line.c_str());
  fflush(stdout);
}

std::string Text(const JexSocketAddress* a) {
  char text[80] = "";
  JexSocketAddressToString(a, text, sizeof text);
  return text;
}

struct AgentState {
  std::mutex mutex;
  std::vector<std::string> received;
  std::atomic<int> checked{0};
  std::atomic<bool> success{false};
  std::atomic<bool> gathered{false};
};

// Runs only as the agent process: role, interface and servers come in the
// environment; lines on stdin and stdout carry the exchange.
TEST(IceNetnsAgent, Run) {
  const char* role = getenv("ZELKA_ICE_NETNS_ROLE");
  if (role == nullptr) GTEST_SKIP() << "runs as an agent process of IceNetnsTest";
  const char* ip = getenv("ZELKA_ICE_NETNS_IP");
  const char* stun = getenv("ZELKA_ICE_NETNS_STUN");
  const char* turnServer = getenv("ZELKA_ICE_NETNS_TURN");
  bool controlling = strcmp(role, "A") == 0;
  ASSERT_NE(ip, nullptr);
  ASSERT_TRUE(JexIceInitialize());
  ASSERT_TRUE(JexTurnInitialize());
  JexSocketTimerLoop loop;
  ASSERT_NE(JexSocketTimerLoopConstruct(&loop, "Sockets-0", JexThreadGetNormalPriority(), Heap()),
            nullptr);
  JexSocketEngine* engines[] = {&loop.engine};
  JexUdpTransport udp;
  ASSERT_NE(JexUdpTransportConstruct(&udp, engines, 1, Heap()), nullptr);
  JexTimerManager timers;
  ASSERT_NE(JexTimerManagerConstruct(&timers, "Agent", JexThreadGetNormalPriority(), 1, Heap()),
            nullptr);
  JexTurnUdpTransport turn;
  bool relayed = turnServer != nullptr && turnServer[0] != '\0';
  if (relayed) {
    JexTransportAddress server;
    ASSERT_NE(
        JexTransportAddressConstructFromName(&server, &udp.plugIn, turnServer, strlen(turnServer)),
        nullptr);
    ASSERT_NE(JexTurnUdpTransportConstruct(&turn, &udp.plugIn, nullptr, &server, "zelka", "secret",
                                           &timers, Heap()),
              nullptr);
    JexTransportAddressDestruct(&server);
  }

  AgentState state;
  JexSharedPtr session;
  ASSERT_NE(JexIceMultimediaSessionConstruct(&session, &timers, role, Heap()), nullptr);
  // Shorter keep-alives and consent, for outages within the test's time.
  if (const char* ms = getenv("ZELKA_ICE_NETNS_KEEPALIVE_MS"))
    JexIceMultimediaSessionGet(&session)->keepAliveInterval = atoll(ms) * 1000000LL;
  if (const char* ms = getenv("ZELKA_ICE_NETNS_CONSENT_MS"))
    JexIceMultimediaSessionGet(&session)->consentTimeout = atoll(ms) * 1000000LL;
  if (stun != nullptr && stun[0] != '\0') {
    std::string s = stun;
    std::string host = s.substr(0, s.find(':'));
    ASSERT_TRUE(JexIceMultimediaSessionSetStunServer(&session, host.c_str(),
                                                     (uint16_t)atoi(s.c_str() + s.find(':') + 1)));
  }
  JexVector<JexTransportAddress> interfaces;
  JexTransportAddressVectorConstructDefault(&interfaces, Heap());
  std::string where = std::string(ip) + ":0";
  JexTransportAddress local;
  ASSERT_NE(JexTransportAddressConstructFromName(&local, relayed ? &turn.plugIn : &udp.plugIn,
                                                 where.c_str(), where.size()),
            nullptr);
  ASSERT_TRUE(JexTransportAddressVectorPushBack(&interfaces, &local));
  JexTransportAddressDestruct(&local);
  JexIceMediaStream stream;
  auto received = [](JexIceMediaStream* s, uint32_t, const uint8_t* bytes, JexSizeT length,
                     const JexTransportAddress*, const JexSocketPacketInfo*) {
    auto* st = static_cast<AgentState*>(s->userData);
    std::lock_guard<std::mutex> lock(st->mutex);
    st->received.emplace_back(reinterpret_cast<const char*>(bytes), length);
  };
  ASSERT_NE(JexIceMediaStreamConstruct(&stream, 1, &session, &interfaces, nullptr, received,
                                       nullptr, role, &state, Heap()),
            nullptr);
  JexTransportAddressVectorDestruct(&interfaces);
  JexSharedPtr instance;
  JexSharedPtrConstructDefault(&instance);
  ASSERT_TRUE(JexIceMediaStreamGetInstance(&stream, &instance));
  auto gathered = [](JexIceMediaStream*, bool complete, bool, const JexSharedPtr*, void* data) {
    if (complete) static_cast<AgentState*>(data)->gathered = true;
  };
  bool complete = false;
  ASSERT_TRUE(
      JexIceMediaStreamStartAddressGathering(&stream, &instance, gathered, &state, &complete));
  for (int i = 0; i < 2000 && !complete && !state.gathered; ++i) JexThreadSleep(10 * 1000000);

  // Credentials and candidates out.
  JexString ufrag, password;
  JexStringConstructDefault(&ufrag, Heap());
  JexStringConstructDefault(&password, Heap());
  ASSERT_TRUE(JexIceMediaStreamGetLocalIceState(&stream, &instance, &ufrag, &password, nullptr));
  Say("cred " + std::string(JexStringGetCStr(&ufrag)) + " " + JexStringGetCStr(&password));
  JexStringDestruct(&ufrag);
  JexStringDestruct(&password);
  JexVector<JexTransportAddress> mine;
  JexTransportAddressVectorConstructDefault(&mine, Heap());
  ASSERT_TRUE(JexIceMediaStreamGetLocalAddresses(&stream, 1, &instance, &mine, true));
  for (const JexTransportAddress* a = mine.begin; a != mine.end; ++a) {
    const JexSocketAddress* sa = &a->socketAddress;
    char ipText[64] = "";
    JexSocketAddressHostToString(sa, ipText, sizeof ipText);
    Say("cand " + std::string(JexStringGetCStr(JexTransportAddressGetHost(a))) + " " +
        std::to_string(*JexTransportAddressGetType(a)) + " " +
        std::to_string(*JexTransportAddressGetPriority(a)) + " " + ipText + " " +
        std::to_string(sa->port));
  }
  JexTransportAddressVectorDestruct(&mine);
  Say("end");

  // The peer's in.
  std::string line;
  ASSERT_TRUE(ReadLine(stdin, &line));
  char peerUfrag[64] = "", peerPassword[128] = "";
  ASSERT_EQ(sscanf(line.c_str(), "cred %63s %127s", peerUfrag, peerPassword), 2) << line;
  ASSERT_TRUE(JexIceMediaStreamSetRemoteIceState(&stream, peerUfrag, peerPassword, false,
                                                 controlling, &instance));
  JexVector<JexTransportAddress> remotes;
  JexTransportAddressVectorConstructDefault(&remotes, Heap());
  for (;;) {
    ASSERT_TRUE(ReadLine(stdin, &line));
    if (line == "end") break;
    char foundation[64] = "", host[64] = "";
    int type = 0;
    unsigned priority = 0, port = 0;
    ASSERT_EQ(
        sscanf(line.c_str(), "cand %63s %d %u %63s %u", foundation, &type, &priority, host, &port),
        5)
        << line;
    std::string text = std::string(host) + ":" + std::to_string(port);
    JexTransportAddress r;
    ASSERT_NE(JexTransportAddressConstructFromName(&r, &udp.plugIn, text.c_str(), text.size()),
              nullptr);
    JexTransportAddressSetType(&r, type);
    JexTransportAddressSetPriority(&r, priority);
    ASSERT_TRUE(JexTransportAddressSetHostCStr(&r, foundation));
    ASSERT_TRUE(JexTransportAddressVectorPushBack(&remotes, &r));
    JexTransportAddressDestruct(&r);
  }
  ASSERT_TRUE(JexIceMediaStreamSetRemoteAddresses(&stream, 1, &instance, &remotes));
  JexTransportAddressVectorDestruct(&remotes);

  auto checked = [](JexIceMediaStream*, bool success, const JexSharedPtr*, void* data) {
    auto* st = static_cast<AgentState*>(data);
    st->success = success;
    ++st->checked;
  };
  ASSERT_TRUE(JexIceMediaStreamStartConnectivityChecking(&stream, &instance, checked, &state));
  for (int i = 0; i < 3000 && state.checked == 0; ++i) JexThreadSleep(10 * 1000000);
  std::string selected = "none none";
  JexTransportAddress l, r;
  if (state.success && JexIceMediaStreamGetSelectedLocalAddress(&stream, 1, nullptr, &l)) {
    if (JexIceMediaStreamGetSelectedRemoteAddress(&stream, 1, nullptr, &r)) {
      selected = Text(&l.socketAddress) + " " + Text(&r.socketAddress);
      JexTransportAddressDestruct(&r);
    }
    JexTransportAddressDestruct(&l);
  }
  Say(std::string("checked ") + (state.success ? "1 " : "0 ") + selected);

  // Media until the test says quit or its input ends (the test process is
  // gone), or at the latest after fifteen minutes, a bound only for an
  // agent whose input some other process still holds open: it must outlast
  // the test's own time-out (the hang report's 270 s, 570 under
  // ThreadSanitizer), since a test that the machine holds up must not find
  // its agent gone (the outage case once reached its second look more than
  // three minutes after its agents started, beside another whole suite's
  // namespace tests, and found A ended). After "mark" the next packet
  // received is told again.
  std::atomic<bool> quit{false}, mark{false};
  // Why the loop ended when the test did not say quit, for the test's log:
  // the agent's own standard error is the test's.
  std::string ended = "told to quit";
  std::thread reader([&] {
    std::string q;
    while (ReadLine(stdin, &q) && q != "quit")
      if (q == "mark") mark = true;
    if (q != "quit")
      ended = ferror(stdin) ? std::string("its input failed: ") + strerror(errno)
                            : std::string("its input ended");
    quit = true;
  });
  std::string mineText = std::string("from ") + role;
  bool told = false;
  int i = 0;
  for (; i < 90000 && !quit; ++i) {
    JexIceMediaStreamSend(&stream, 1, mineText.data(), mineText.size());
    bool got;
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      if (mark.exchange(false)) {
        state.received.clear();
        told = false;
      }
      got = !state.received.empty();
      if (got && !told) Say("received " + state.received.front());
    }
    told = told || got;
    JexThreadSleep(10 * 1000000);
  }
  reader.detach();
  if (!quit || ended != "told to quit")
    fprintf(stderr, "agent %s: media ended after %d rounds: %s\n", role, i,
            quit ? ended.c_str() : "its fifteen minutes passed");
  JexSharedPtrDestruct(&instance);
  JexIceMediaStreamDestruct(&stream);
  JexSharedPtrDestruct(&session);
  if (relayed) JexTurnUdpTransportDestruct(&turn);
  JexTimerManagerDestruct(&timers);
  JexUdpTransportDestruct(&udp);
  JexSocketTimerLoopDestruct(&loop);
  Say("bye");
  fflush(stdout);
  _exit(0);  // the reader thread may still wait on stdin
}

// ---------------------------------------------------------------------------
// The test: namespaces, NAT, coturn and the two agent processes.

bool Shell(const std::string& command) {
  return system((command + " >/dev/null 2>&1").c_str()) == 0;
}

int OpenNamespace(const std::string& name) {
  return open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
}

class Process {
 public:
  // Runs argv inside the namespace with the extra environment; lines of
  // its stdout can be read and lines written to its stdin.
  bool Start(const std::string& ns, std::vector<std::string> argv,
             const std::vector<std::string>& environment, bool pipes) {
    int fd = OpenNamespace(ns);
    if (fd < 0) return false;
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    // The test's ends are closed in every later child (the other agent, the
    // shells), so that an agent's output ends when the agent does.
    if (pipes && (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)) return false;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = JexTestForkPeer();
    if (pid_ == 0) {
      if (setns(fd, CLONE_NEWNET) != 0) _exit(126);
      if (pipes) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
      }
      execvpe(args[0], args.data(), envp.data());
      _exit(127);
    }
    close(fd);
    if (pipes) {
      close(in[0]);
      close(out[1]);
      input_ = in[1];
      output_ = fdopen(out[0], "r");
    }
    return pid_ > 0;
  }
  ~Process() {
    if (input_ >= 0) close(input_);
    if (output_ != nullptr) fclose(output_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status;
      waitpid(pid_, &status, 0);
    }
  }
  // The next line that starts with one of the protocol's words; false at
  // the end of the output.
  bool ReadLine(std::string* line) {
    static const char* kWords[] = {"cred ", "cand ", "end", "checked ", "received ", "bye"};
    while (output_ != nullptr && ::ReadLine(output_, line))
      for (const char* w : kWords)
        if (line->compare(0, strlen(w), w) == 0) return true;
    return false;
  }
  // False when the agent is gone, rather than the test process ending on
  // SIGPIPE.
  bool WriteLine(const std::string& line) {
    static const bool kQuiet = signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)kQuiet;
    std::string l = line + "\n";
    return write(input_, l.data(), l.size()) == (ssize_t)l.size();
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  FILE* output_ = nullptr;
};

class IceNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string id = std::to_string(getpid());
    a_ = "zelka" + id + "a";
    r_ = "zelka" + id + "r";
    b_ = "zelka" + id + "b";
    if (!Shell("ip netns add " + a_)) GTEST_SKIP() << "network namespaces cannot be made here";
    made_ = true;
    if (!Shell("ip netns add " + r_) || !Shell("ip netns add " + b_)) {
      FAIL() << "namespaces";
      return;
    }
    if (!Shell("nft --version")) GTEST_SKIP() << "nft is not installed";
    std::string va = "zva" + id, vr = "zvr" + id, wb = "zwb" + id, wr = "zwr" + id;
    const std::vector<std::string> steps = {
        "ip link add " + va + " type veth peer name " + vr,
        "ip link add " + wb + " type veth peer name " + wr,
        "ip link set " + va + " netns " + a_,
        "ip link set " + vr + " netns " + r_,
        "ip link set " + wr + " netns " + r_,
        "ip link set " + wb + " netns " + b_,
        "ip -n " + a_ + " addr add " + kAgentA + "/24 dev " + va,
        "ip -n " + r_ + " addr add " + kRouterA + "/24 dev " + vr,
        "ip -n " + r_ + " addr add " + kRouterB + "/24 dev " + wr,
        "ip -n " + b_ + " addr add " + kAgentB + "/24 dev " + wb,
        "ip -n " + a_ + " link set lo up",
        "ip -n " + r_ + " link set lo up",
        "ip -n " + b_ + " link set lo up",
        "ip -n " + a_ + " link set " + va + " up",
        "ip -n " + r_ + " link set " + vr + " up",
        "ip -n " + r_ + " link set " + wr + " up",
        "ip -n " + b_ + " link set " + wb + " up",
        "ip -n " + a_ + " route add default via " + kRouterA,
        "ip -n " + b_ + " route add default via " + kRouterB,
        "ip netns exec " + r_ + " sysctl -w net.ipv4.ip_forward=1",
        // A masquerading NAT that lets nothing new in from B's side.
        "ip netns exec " + r_ + " nft add table ip nat",
        "ip netns exec " + r_ +
            " nft 'add chain ip nat post { type nat hook postrouting priority 100 ; }'",
        // fully-random: a new port for every new flow, so that the mapping
        // depends on the destination (a symmetric NAT) when asked for.
        "ip netns exec " + r_ + " nft add rule ip nat post oifname " + wr + " masquerade" +
            (symmetric_ ? " fully-random" : ""),
        "ip netns exec " + r_ + " nft add table ip filter",
        "ip netns exec " + r_ +
            " nft 'add chain ip filter gate { type filter hook forward priority 0 ; policy drop ; }'",
        "ip netns exec " + r_ + " nft add rule ip filter gate ct state established,related accept",
        "ip netns exec " + r_ + " nft add rule ip filter gate iifname " + vr + " accept",
    };
    for (const std::string& step : steps) ASSERT_TRUE(Shell(step)) << step;
  }
  void TearDown() override {
    if (!made_) return;
    for (const std::string& ns : {a_, r_, b_}) Shell("ip netns del " + ns);
  }

  // coturn in namespace B; true once it accepts TCP connections there.
  bool StartTurn(JexTestTempFolder& folder, Process* turn) {
    std::vector<std::string> args = {"turnserver",
                                     "-n",
                                     std::string("--listening-ip=") + kAgentB,
                                     std::string("--relay-ip=") + kAgentB,
                                     "--listening-port=" + std::to_string(kTurnPort),
                                     "--lt-cred-mech",
                                     "--user=zelka:secret",
                                     "--realm=zelka.test",
                                     "--no-cli",
                                     "--no-tls",
                                     "--no-dtls",
                                     "--log-file=" + folder / "turn.log",
                                     "--simple-log",
                                     "--no-stdout-log",
                                     "--pidfile=" + folder / "turn.pid",
                                     "--userdb=" + folder / "turn.db"};
    if (!turn->Start(b_, args, {}, false)) return false;
    bool ready = false;
    std::thread probe([&] {
      int fd = OpenNamespace(b_);
      if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) return;
      close(fd);
      for (int i = 0; i < 100 && !ready; ++i) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(kTurnPort);
        inet_pton(AF_INET, kAgentB, &sa.sin_addr);
        ready = connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        close(s);
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    probe.join();
    return ready;
  }

  struct Result {
    std::vector<std::string> candidates;  // "type ip port"
    std::string selectedLocal, selectedRemote;
  };
  // Both agents exchange what they gathered, check and send media.
  // `during` runs once media flows both ways, before the agents quit.
  void Connect(bool relayed, Result* ra, Result* rb,
               const std::function<void(Process*, Process*)>& during = nullptr,
               const std::vector<std::string>& environment = {}) {
    JexTestTempFolder folder("icenetns");
    Process turn;
    ASSERT_TRUE(StartTurn(folder, &turn)) << "coturn did not start in " << b_;
    std::string server = std::string(kAgentB) + ":" + std::to_string(kTurnPort);
    std::vector<std::string> argv = {"/proc/self/exe", "--gtest_filter=IceNetnsAgent.Run"};
    Process a, b;
    std::vector<std::string> envA = {
        "ZELKA_ICE_NETNS_ROLE=A", std::string("ZELKA_ICE_NETNS_IP=") + kAgentA,
        relayed ? "ZELKA_ICE_NETNS_TURN=" + server : "ZELKA_ICE_NETNS_STUN=" + server};
    std::vector<std::string> envB = {"ZELKA_ICE_NETNS_ROLE=B",
                                     std::string("ZELKA_ICE_NETNS_IP=") + kAgentB};
    envA.insert(envA.end(), environment.begin(), environment.end());
    envB.insert(envB.end(), environment.begin(), environment.end());
    ASSERT_TRUE(a.Start(a_, argv, envA, true));
    ASSERT_TRUE(b.Start(b_, argv, envB, true));
    std::vector<std::string> fromA, fromB;
    for (auto [p, lines, result] : {std::tuple{&a, &fromA, ra}, std::tuple{&b, &fromB, rb}}) {
      std::string line;
      do {
        ASSERT_TRUE(p->ReadLine(&line)) << "agent ended early";
        lines->push_back(line);
        char foundation[64], ip[64];
        int type;
        unsigned priority, port;
        if (sscanf(line.c_str(), "cand %63s %d %u %63s %u", foundation, &type, &priority, ip,
                   &port) == 5)
          result->candidates.push_back(std::to_string(type) + " " + ip + " " +
                                       std::to_string(port));
      } while (line != "end");
    }
    for (const auto& l : fromA) ASSERT_TRUE(b.WriteLine(l));
    for (const auto& l : fromB) ASSERT_TRUE(a.WriteLine(l));
    for (auto [p, result] : {std::pair{&a, ra}, std::pair{&b, rb}}) {
      std::string line;
      ASSERT_TRUE(p->ReadLine(&line));
      char ok[4], l[80], r[80];
      ASSERT_EQ(sscanf(line.c_str(), "checked %3s %79s %79s", ok, l, r), 3) << line;
      EXPECT_STREQ(ok, "1") << line;
      result->selectedLocal = l;
      result->selectedRemote = r;
    }
    std::string line;
    ASSERT_TRUE(a.ReadLine(&line));
    ASSERT_EQ(line, "received from B");
    ASSERT_TRUE(b.ReadLine(&line));
    ASSERT_EQ(line, "received from A");
    if (during) during(&a, &b);
    a.WriteLine("quit");
    b.WriteLine("quit");
    EXPECT_TRUE(a.ReadLine(&line) && line == "bye");
    EXPECT_TRUE(b.ReadLine(&line) && line == "bye");
  }

  std::string a_, r_, b_;
  bool made_ = false;
  bool symmetric_ = false;
};

class IceNetnsSymmetricTest : public IceNetnsTest {
 protected:
  IceNetnsSymmetricTest() { symmetric_ = true; }
};

bool Has(const std::vector<std::string>& v, const std::string& prefix) {
  for (const auto& s : v)
    if (s.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

TEST_F(IceNetnsTest, ServerReflexivePathThroughANat) {
  Result ra, rb;
  Connect(false, &ra, &rb);
  if (HasFatalFailure()) return;
  // A learned its NAT address from coturn; B reaches A only there.
  EXPECT_TRUE(Has(ra.candidates, std::to_string(JEX_TRANSPORTADDRESSTYPE_SRFLX) + " " + kRouterB))
      << ::testing::PrintToString(ra.candidates);
  EXPECT_EQ(rb.selectedRemote.compare(0, strlen(kRouterB) + 1, std::string(kRouterB) + ":"), 0)
      << rb.selectedRemote;
  EXPECT_EQ(ra.selectedRemote.compare(0, strlen(kAgentB) + 1, std::string(kAgentB) + ":"), 0)
      << ra.selectedRemote;
}

TEST_F(IceNetnsTest, RelayedPathThroughANat) {
  Result ra, rb;
  Connect(true, &ra, &rb);
  if (HasFatalFailure()) return;
  // A's only candidate is its relay on coturn; B talks to the relay.
  ASSERT_EQ(ra.candidates.size(), 1u) << ::testing::PrintToString(ra.candidates);
  EXPECT_TRUE(Has(ra.candidates, std::to_string(JEX_TRANSPORTADDRESSTYPE_RELAY) + " " + kAgentB))
      << ::testing::PrintToString(ra.candidates);
  std::string relay = ra.candidates[0].substr(ra.candidates[0].find(' ') + 1);
  relay.replace(relay.find(' '), 1, ":");
  EXPECT_EQ(rb.selectedRemote, relay);
  EXPECT_EQ(ra.selectedLocal, relay);
}

// Every UDP send of A fails for 5 s (its output rejected, as a firewall
// would), with keep-alives every 2 s and a consent time-out of 12 s, wide
// enough that a loaded machine's late checks after the outage still fall
// inside it. A's failed keep-alives are tried again, so that neither
// agent's consent lapses: media flows both ways right after the outage and
// still does once the consent time-out has passed.
TEST_F(IceNetnsTest, MediaResumesAfterFiveSecondsOfFailingSends) {
  Result ra, rb;
  auto outage = [&](Process* a, Process* b) {
    const std::string nft = "ip netns exec " + a_ + " nft ";
    ASSERT_TRUE(Shell(nft + "add table ip zelkaout"));
    ASSERT_TRUE(Shell(nft + "'add chain ip zelkaout out { type filter hook output priority 0 ; }'"));
    ASSERT_TRUE(Shell(nft + "add rule ip zelkaout out meta l4proto udp reject"));
    std::this_thread::sleep_for(std::chrono::seconds(5));
    ASSERT_TRUE(Shell(nft + "delete table ip zelkaout"));
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round == 0 ? "right after the outage" : "after the consent time-out");
      if (round == 1) std::this_thread::sleep_for(std::chrono::seconds(13));
      std::string line;
      ASSERT_TRUE(a->WriteLine("mark") && b->WriteLine("mark"));
      // An agent that ended (its "bye") sends nothing more: the test stops
      // here rather than waiting for the other agent's report.
      ASSERT_TRUE(a->ReadLine(&line));
      ASSERT_EQ(line, "received from B");
      ASSERT_TRUE(b->ReadLine(&line));
      ASSERT_EQ(line, "received from A");
    }
  };
  Connect(false, &ra, &rb, outage,
          {"ZELKA_ICE_NETNS_KEEPALIVE_MS=2000", "ZELKA_ICE_NETNS_CONSENT_MS=12000"});
}

// Behind a symmetric NAT the server-reflexive address is useless to B: A
// reaches B from another mapping, learns it from B's answer as a
// peer-reflexive candidate, and that (the router's address), not A's
// private one, is the selected local address.
TEST_F(IceNetnsSymmetricTest, PeerReflexivePathThroughASymmetricNat) {
  Result ra, rb;
  Connect(false, &ra, &rb);
  if (HasFatalFailure()) return;
  EXPECT_EQ(ra.selectedLocal.compare(0, strlen(kRouterB) + 1, std::string(kRouterB) + ":"), 0)
      << ra.selectedLocal;
  EXPECT_EQ(rb.selectedRemote, ra.selectedLocal);
}

}  // namespace
