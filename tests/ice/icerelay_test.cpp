// Relayed candidates: an agent whose interface is a TURN-UDP address gathers
// a relayed host candidate through coturn (started by the test on
// 127.0.0.1), connects with a second agent over the relay and exchanges
// media both ways; interfaces added while gathering get their candidates.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/heap.h"
#include "common/logcapture.h"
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
#include "ice/natrelay.h"
#include "ice/nicepeer.h"
#include "transport/pythonpeer.h"
#include "turn/coturn.h"

namespace icerelay_test {

namespace {

// One ICE endpoint of a test together with what its callbacks record. The callbacks can run on
// other threads while the test thread polls, so the flags and counters are atomic and the received
// payloads sit behind the mutex.
struct Agent {
  JexSharedPtr session;
  JexIceMediaStream stream;
  JexSharedPtr instance;
  std::atomic<int> checkingCalls{0};
  std::atomic<bool> checkingSuccess{false};
  std::atomic<int> gatheringCalls{0};
  std::atomic<bool> gatheringComplete{false};
  std::atomic<bool> gatheringSuccess{false};
  std::mutex mutex;
  std::vector<std::string> received;
  // Runs first in every gathering report, on the reporting thread.
  std::function<void(bool complete)> beforeReport;
  bool live = false;  // its stream stands and takes this block as its callbacks' data

  // A test that fails half-way returns with its agent standing: it goes
  // here, before the block its callbacks write to and before the
  // transports its sockets are on.
  ~Agent() { Destroy(); }
  // May be called repeatedly: the first call clears live, so the destructor does nothing after a
  // test's own DestroyAgent. The parts go in the reverse of the order MakeAgent makes them:
  // instance, then stream, then session.
  void Destroy() {
    if (!live) return;
    live = false;
    JexSharedPtrDestruct(&instance);
    JexIceMediaStreamDestruct(&stream);
    JexSharedPtrDestruct(&session);
  }

  // The result is stored before the count goes up, so a test that has seen checkingCalls leave
  // zero reads the checkingSuccess that belongs to it.
  static void Checking(JexIceMediaStream*, bool success, const JexSharedPtr*, void* data) {
    auto* a = static_cast<Agent*>(data);
    a->checkingSuccess = success;
    ++a->checkingCalls;
  }
  static void Gathered(JexIceMediaStream*, bool complete, bool success, const JexSharedPtr*,
                       void* data) {
    auto* a = static_cast<Agent*>(data);
    // The hook runs before the members below change, so a hook that blocks also holds back the
    // effect of its own report.
    if (a->beforeReport) a->beforeReport(complete);
    // Stored ahead of gatheringComplete, which the tests wait on: once that reads true, the
    // success of the same report is already in place.
    a->gatheringSuccess = success;
    // The last report wins. A progress report that ended after the completion would turn this back
    // to false, which is how a wrong order of reports shows up.
    a->gatheringComplete = complete;
    ++a->gatheringCalls;
  }
  // This callback has no data argument of its own; it finds its agent through the stream's
  // userData, which MakeAgent sets to the Agent when it constructs the stream.
  static void Received(JexIceMediaStream* stream, uint32_t, const uint8_t* bytes, JexSizeT length,
                       const JexTransportAddress*, const JexSocketPacketInfo*) {
    auto* a = static_cast<Agent*>(stream->userData);
    std::lock_guard<std::mutex> lock(a->mutex);
    a->received.emplace_back(reinterpret_cast<const char*>(bytes), length);
  }
  // Compares whole payloads, length included, and leaves the entries in place. Duplicates from
  // repeated sends therefore do no harm, and the same question can be asked again while polling.
  bool Has(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& r : received)
      if (r == entry) return true;
    return false;
  }
  // Returns copies of component 1's local candidates that the caller owns and must release through
  // Free or a Copies. With validOnly false the list also holds candidates that are still waiting,
  // such as a relayed one without its allocation.
  std::vector<JexTransportAddress> Local(bool validOnly = true) {
    JexVector<JexTransportAddress> v;
    JexTransportAddressVectorConstructDefault(&v, Heap());
    JexIceMediaStreamGetLocalAddresses(&stream, 1, &instance, &v, validOnly);
    std::vector<JexTransportAddress> out;
    for (JexTransportAddress* a = v.begin; a != v.end; ++a) {
      JexTransportAddress copy;
      JexTransportAddressConstructCopy(&copy, a);
      // The element takes over what copy holds, so copy is not destructed here; doing both would
      // release the same contents twice.
      out.push_back(copy);
    }
    JexTransportAddressVectorDestruct(&v);
    return out;
  }
  static void Free(std::vector<JexTransportAddress>* v) {
    for (auto& a : *v) JexTransportAddressDestruct(&a);
  }
};

// An address vector, an address and a list of address copies that a
// failing test's early return still destructs.
struct Addresses {
  JexVector<JexTransportAddress> v;
  Addresses() { JexTransportAddressVectorConstructDefault(&v, Heap()); }
  ~Addresses() { JexTransportAddressVectorDestruct(&v); }
  // Not copyable, since a member-wise copy would leave two owners that each destruct the same
  // contents. Address and Copies follow the same rule.
  Addresses(const Addresses&) = delete;
  Addresses& operator=(const Addresses&) = delete;
};
struct Address {
  JexTransportAddress a;
  // Takes over the address it is given; the caller must not destruct it as well.
  explicit Address(JexTransportAddress made) : a(made) {}
  ~Address() { JexTransportAddressDestruct(&a); }
  Address(const Address&) = delete;
  Address& operator=(const Address&) = delete;
};
// Owns a list as Agent::Local returns it, so an ASSERT that leaves the test between the call and
// the end of the scope still frees each address.
struct Copies {
  std::vector<JexTransportAddress> v;
  explicit Copies(std::vector<JexTransportAddress> made) : v(std::move(made)) {}
  ~Copies() { Agent::Free(&v); }
  Copies(const Copies&) = delete;
  Copies& operator=(const Copies&) = delete;
};

// A TURN transport that a failing test's early return still destructs;
// declared before the agents on it, so they go first.
struct BuiltTurn : JexTurnUdpTransport {
  // Set by BuildTurn once construction has succeeded; until then the base holds nothing that may
  // be destructed.
  bool built = false;
  ~BuiltTurn() {
    if (built) JexTurnUdpTransportDestruct(this);
  }
};

// Gives each test its own socket loop, UDP transport and timer manager. TURN transports and agents
// are locals of the test body, so they are gone before TearDown takes away what they run on.
class IceRelayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(JexIceInitialize());
    ASSERT_TRUE(JexTurnInitialize());
  }
  // Undoes SetUpTestSuite in reverse order: TURN was initialized after ICE and goes first.
  static void TearDownTestSuite() {
    JexTurnUninitialize();
    JexIceUninitialize();
  }
  void SetUp() override {
    ASSERT_NE(
        JexSocketTimerLoopConstruct(&loop_, "Sockets-0", JexThreadGetNormalPriority(), Heap()),
        nullptr);
    // The UDP transport runs its sockets on this loop's engine, so the loop has to be constructed
    // before it and destructed after it.
    JexSocketEngine* engines[] = {&loop_.engine};
    ASSERT_NE(JexUdpTransportConstruct(&udp_, engines, 1, Heap()), nullptr);
    ASSERT_NE(
        JexTimerManagerConstruct(&timers_, "IceRelay", JexThreadGetNormalPriority(), 1, Heap()),
        nullptr);
  }
  void TearDown() override {
    JexTimerManagerDestruct(&timers_);
    JexUdpTransportDestruct(&udp_);
    JexSocketTimerLoopDestruct(&loop_);
  }
  JexTransportPlugIn** Udp() { return &udp_.plugIn; }

  void BuildTurn(BuiltTurn* turn, uint16_t port) {
    std::string text = "127.0.0.1:" + std::to_string(port);
    JexTransportAddress server;
    ASSERT_NE(JexTransportAddressConstructFromName(&server, Udp(), text.c_str(), text.size()),
              nullptr);
    ASSERT_NE(JexTurnUdpTransportConstruct(turn, Udp(), nullptr, &server, "zelka", "secret",
                                           &timers_, Heap()),
              nullptr);
    turn->built = true;
    JexTransportAddressDestruct(&server);
  }
  static JexTransportAddress Loopback(JexTransportPlugIn** plugIn, uint8_t last = 1) {
    JexSocketAddress sa{};
    sa.family = JEX_SOCKETADDRESS_FAMILY_IPV4;
    sa.address[0] = 127;
    sa.address[3] = last;
    JexTransportAddress a;
    JexTransportAddressConstructFromSocketAddress(&a, plugIn, &sa);
    return a;
  }
  bool MakeAgent(Agent* a, const char* name, std::vector<JexTransportAddress> interfaces) {
    if (JexIceMultimediaSessionConstruct(&a->session, &timers_, name, Heap()) == nullptr)
      return false;
    JexVector<JexTransportAddress> v;
    JexTransportAddressVectorConstructDefault(&v, Heap());
    bool ok = true;
    for (auto& i : interfaces) {
      // After a failed push the rest are skipped, yet the destruct below still runs for each
      // address, because the loop owns them. The vector keeps its own copies.
      ok = ok && JexTransportAddressVectorPushBack(&v, &i);
      JexTransportAddressDestruct(&i);
    }
    // The Agent itself is passed as the stream's user data, where Received looks it up, so it must
    // stay at the same address for as long as the stream stands.
    ok = ok && JexIceMediaStreamConstruct(&a->stream, 1, &a->session, &v, nullptr, &Agent::Received,
                                          nullptr, name, a, Heap()) != nullptr;
    JexTransportAddressVectorDestruct(&v);
    // live is still false here, so Destroy would skip this agent; the session has to be released
    // on the spot.
    if (!ok) {
      JexSharedPtrDestruct(&a->session);
      return false;
    }
    JexSharedPtrConstructDefault(&a->instance);
    // Set before the instance is fetched: the instance pointer is default-constructed by now, so
    // Destroy can clean up all three parts even if the fetch fails.
    a->live = true;
    return JexIceMediaStreamGetInstance(&a->stream, &a->instance);
  }
  void DestroyAgent(Agent* a) { a->Destroy(); }
  // Plays the signalling channel in one direction: hands the credentials and valid candidates of
  // one agent to the other. toControlling is the role of the receiver, so Introduce(&a, &b, false)
  // makes b the controlled side. The sender must have gathered already, as an empty candidate list
  // counts as failure.
  static bool Introduce(Agent* from, Agent* to, bool toControlling) {
    JexString ufrag, password;
    JexStringConstructDefault(&ufrag, Heap());
    JexStringConstructDefault(&password, Heap());
    bool ok = JexIceMediaStreamGetLocalIceState(&from->stream, &from->instance, &ufrag, &password,
                                                nullptr) &&
              JexIceMediaStreamSetRemoteIceState(&to->stream, JexStringGetCStr(&ufrag),
                                                 JexStringGetCStr(&password), false, toControlling,
                                                 &to->instance);
    // Destructed only after the remote state is set, since that call reads the C strings that
    // point into them.
    JexStringDestruct(&ufrag);
    JexStringDestruct(&password);
    JexVector<JexTransportAddress> addresses;
    JexTransportAddressVectorConstructDefault(&addresses, Heap());
    ok = ok &&
         JexIceMediaStreamGetLocalAddresses(&from->stream, 1, &from->instance, &addresses, true) &&
         !JexVectorIsEmpty(&addresses) &&
         JexIceMediaStreamSetRemoteAddresses(&to->stream, 1, &to->instance, &addresses);
    JexTransportAddressVectorDestruct(&addresses);
    return ok;
  }
  // Polls with a sleep between tries, at most 4000 times, plus a last try after the final sleep.
  // The predicate can run up to 4001 times, so one with side effects, such as a send, has to bear
  // repetition.
  template <typename Pred>
  static bool WaitFor(Pred pred) {
    for (int i = 0; i < 4000; ++i) {
      if (pred()) return true;
      JexThreadSleep(5 * 1000000);
    }
    return pred();
  }

  JexSocketTimerLoop loop_;
  JexUdpTransport udp_;
  // Shared by the sessions of all agents and by the TURN transports of a test, so it is destructed
  // after both.
  JexTimerManager timers_;
};

TEST_F(IceRelayTest, RelayedCandidateConnectsAndCarriesMediaBothWays) {
  JexTestTempFolder folder("icerelay");
  Coturn server(folder, {});
  ASSERT_TRUE(server.Ready());
  JexTestLogCapture log("info@JexIce,info@JexTurn");
  BuiltTurn turn;
  BuildTurn(&turn, server.Port());
  Agent a, b;
  // The TURN address is A's only interface, so A has no direct candidate to fall back on: a
  // connection between the two has to pass through the relay.
  ASSERT_TRUE(MakeAgent(&a, "A", {Loopback(&turn.plugIn)}));
  ASSERT_TRUE(MakeAgent(&b, "B", {Loopback(Udp())}));

  // The relayed candidate waits for its relay: gathering is reported when
  // the allocation is made.
  bool complete = true;
  ASSERT_TRUE(JexIceMediaStreamStartAddressGathering(&a.stream, &a.instance, &Agent::Gathered, &a,
                                                     &complete));
  // complete started out true, so false here shows that the call wrote it.
  EXPECT_FALSE(complete);
  ASSERT_TRUE(WaitFor([&] { return a.gatheringComplete.load(); })) << log.Dump();
  EXPECT_TRUE(a.gatheringSuccess);
  std::vector<JexTransportAddress> local = a.Local();
  ASSERT_EQ(local.size(), 1u);
  EXPECT_EQ(*JexTransportAddressGetType(&local[0]), JEX_TRANSPORTADDRESSTYPE_RELAY);
  // The candidate stays on the TURN transport rather than on the UDP one beneath it.
  EXPECT_EQ(local[0].plugIn, &turn.plugIn);
  EXPECT_EQ(JexStringGetCStr(JexTransportAddressGetHost(&local[0]))[0], 'H');
  // Loopback left the interface's port at 0, so a nonzero port must come from the allocation.
  EXPECT_NE(local[0].socketAddress.port, 0);
  ASSERT_NE(JexTransportAddressGetRelated(&local[0]), nullptr);
  Agent::Free(&local);
  // B has a plain UDP interface and waits for no server: its gathering is complete when the call
  // returns, so it needs no callback.
  ASSERT_TRUE(
      JexIceMediaStreamStartAddressGathering(&b.stream, &b.instance, nullptr, nullptr, &complete));
  EXPECT_TRUE(complete);

  // Both directions are needed before checking starts. The roles must be opposite: b becomes
  // controlled here, a controlling in the next call.
  ASSERT_TRUE(Introduce(&a, &b, false));
  ASSERT_TRUE(Introduce(&b, &a, true));
  ASSERT_TRUE(
      JexIceMediaStreamStartConnectivityChecking(&a.stream, &a.instance, &Agent::Checking, &a));
  ASSERT_TRUE(
      JexIceMediaStreamStartConnectivityChecking(&b.stream, &b.instance, &Agent::Checking, &b));
  ASSERT_TRUE(WaitFor([&] { return a.checkingCalls != 0 && b.checkingCalls != 0; })) << log.Dump();
  EXPECT_TRUE(a.checkingSuccess) << log.Dump();
  EXPECT_TRUE(b.checkingSuccess) << log.Dump();
  // Sends again on each try, because a datagram may be lost; the first one to arrive ends the
  // wait. The length 6 leaves out the terminating zero, matching the string Has compares.
  EXPECT_TRUE(WaitFor([&] {
    JexIceMediaStreamSend(&a.stream, 1, "from A", 6);
    return b.Has("from A");
  })) << log.Dump();
  EXPECT_TRUE(WaitFor([&] {
    JexIceMediaStreamSend(&b.stream, 1, "from B", 6);
    return a.Has("from B");
  })) << log.Dump();
  JexTransportAddress selected;
  ASSERT_TRUE(JexIceMediaStreamGetSelectedLocalAddress(&a.stream, 1, nullptr, &selected));
  // The selected pair's local side is on the TURN transport, so the media above did travel over
  // the relay.
  EXPECT_EQ(selected.plugIn, &turn.plugIn);
  JexTransportAddressDestruct(&selected);
  // This message is at info level, which is why the capture above names JexTurn at info as well as
  // JexIce.
  EXPECT_GE(log.Count(JEX_LOGLEVEL_INFO, "Successful TURN ChannelBind"), 1) << log.Dump();
  DestroyAgent(&b);
  DestroyAgent(&a);
}

// While the relayed candidate still waits, a new interface gets its host
// candidate at once; an interface already known adds nothing; an empty
// vector is refused. The relay's allocation is held in flight (its server
// behind a relay that drops everything) until the interfaces have changed,
// so that the candidates are the same whenever the pacing timer runs.
TEST_F(IceRelayTest, InterfacesAddedWhileGathering) {
  JexTestTempFolder folder("icerelay");
  Coturn server(folder, {});
  ASSERT_TRUE(server.Ready());
  NatRelay nat(server.Port(), std::chrono::milliseconds(0));
  ASSERT_TRUE(nat.Ready());
  // Has to come before gathering starts; otherwise the allocation could finish before the
  // interfaces are changed.
  nat.Block(true);
  JexTestLogCapture log("info@JexIce");
  BuiltTurn turn;
  // The transport talks to the NAT relay's port, not to coturn's, so Block decides whether the
  // allocation gets through.
  BuildTurn(&turn, nat.FacingA());
  Agent a;
  ASSERT_TRUE(MakeAgent(&a, "A", {Loopback(&turn.plugIn)}));
  Addresses v;
  // Starts out true so that the check below shows the refused call clears it too.
  bool added = true;
  EXPECT_FALSE(JexIceMediaStreamSetInterfaces(&a.stream, &v.v, &added));
  EXPECT_FALSE(added);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "zero interfaces when setting local ICE interfaces"), 1);
  // Not gathering yet: the vector is only replaced.
  Address relay(Loopback(&turn.plugIn));
  ASSERT_TRUE(JexTransportAddressVectorPushBack(&v.v, &relay.a));
  ASSERT_TRUE(JexIceMediaStreamSetInterfaces(&a.stream, &v.v, &added));
  EXPECT_FALSE(added);

  ASSERT_TRUE(JexIceMediaStreamStartAddressGathering(&a.stream, &a.instance, &Agent::Gathered, &a,
                                                     nullptr));
  // The pacing timer has started the relay: its allocation is in flight.
  ASSERT_TRUE(WaitFor([&] { return nat.SeenFromA() != 0; })) << log.Dump();
  // A second interface on plain UDP at 127.0.0.2. The vector passed next holds the whole set, the
  // known TURN interface and this one, and only the new one counts as added.
  Address host(Loopback(Udp(), 2));
  ASSERT_TRUE(JexTransportAddressVectorPushBack(&v.v, &host.a));
  ASSERT_TRUE(JexIceMediaStreamSetInterfaces(&a.stream, &v.v, &added));
  EXPECT_TRUE(added);
  {
    // Asks for candidates that are not valid yet as well: the relayed one has no allocation at
    // this point but is expected at index 0, with the new host candidate after it.
    Copies all(a.Local(false));
    ASSERT_EQ(all.v.size(), 2u);
    EXPECT_EQ(all.v[1].socketAddress.address[3], 2);
    EXPECT_EQ(all.v[1].plugIn, Udp());
  }
  // What was dropped while blocked is lost, so gathering can complete only through a request sent
  // from now on.
  nat.Block(false);
  ASSERT_TRUE(WaitFor([&] { return a.gatheringComplete.load(); })) << log.Dump();
  EXPECT_TRUE(a.gatheringSuccess);
  {
    Copies valid(a.Local());
    // Without the wider filter there are still two, as the relayed candidate now has its
    // allocation.
    EXPECT_EQ(valid.v.size(), 2u);
  }
  // The same interfaces again add nothing.
  int calls = a.gatheringCalls;
  ASSERT_TRUE(JexIceMediaStreamSetInterfaces(&a.stream, &v.v, &added));
  EXPECT_FALSE(added);
  EXPECT_EQ(a.gatheringCalls, calls);
  DestroyAgent(&a);
}

// The report of progress that adding an interface makes is held in its
// callback until the relay's allocation has ended (and, for a while, until
// its report of completion has come): the completion still comes last, so
// the stream is seen complete.
TEST_F(IceRelayTest, CompletionComesAfterTheProgressReportOfAddedInterfaces) {
  JexTestTempFolder folder("icerelay");
  Coturn server(folder, {});
  ASSERT_TRUE(server.Ready());
  NatRelay nat(server.Port(), std::chrono::milliseconds(0));
  ASSERT_TRUE(nat.Ready());
  nat.Block(true);
  JexTestLogCapture log("info@JexIce");
  BuiltTurn turn;
  BuildTurn(&turn, nat.FacingA());
  // Declared before the agent, whose callbacks count here until it goes.
  std::atomic<int> completions{0};
  std::atomic<bool> held{false};
  // Tells the report made inside SetInterfaces, on this thread, from reports that come on other
  // threads.
  std::thread::id caller = std::this_thread::get_id();
  Agent a;
  ASSERT_TRUE(MakeAgent(&a, "A", {Loopback(&turn.plugIn)}));
  // Set before the first report: the pacing timer's thread reads it.
  a.beforeReport = [&](bool complete) {
    // Completion is only counted and never held, so it can arrive on another thread while the
    // progress report below is blocked.
    if (complete) {
      ++completions;
      return;
    }
    // The thread is compared first, so a progress report from another thread leaves held
    // untouched. The exchange then lets just the first report on the test's thread go on to the
    // waiting part.
    if (std::this_thread::get_id() != caller || held.exchange(true)) return;
    // Unblocked only from within the held report, so the allocation cannot end before that report
    // is under way.
    nat.Block(false);
    // Two valid candidates mean that the relay's allocation has ended while this report is still
    // running.
    WaitFor([&] {
      Copies valid(a.Local());
      return valid.v.size() == 2 || completions != 0;
    });
    // Gives a completion the chance to overtake this report. The wait is bounded because a stream
    // that keeps the order delivers none until this callback returns, and then the loop simply
    // runs out.
    for (int i = 0; i < 200 && completions == 0; ++i) JexThreadSleep(5 * 1000000);
  };
  ASSERT_TRUE(JexIceMediaStreamStartAddressGathering(&a.stream, &a.instance, &Agent::Gathered, &a,
                                                     nullptr));
  ASSERT_TRUE(WaitFor([&] { return nat.SeenFromA() != 0; })) << log.Dump();
  Addresses v;
  Address relay(Loopback(&turn.plugIn));
  Address host(Loopback(Udp(), 2));
  ASSERT_TRUE(JexTransportAddressVectorPushBack(&v.v, &relay.a));
  ASSERT_TRUE(JexTransportAddressVectorPushBack(&v.v, &host.a));
  bool added = false;
  ASSERT_TRUE(JexIceMediaStreamSetInterfaces(&a.stream, &v.v, &added));
  EXPECT_TRUE(added);
  // Shows that the report was made on this thread during SetInterfaces; without it the test would
  // not have exercised the overlap.
  EXPECT_TRUE(held);
  ASSERT_TRUE(WaitFor([&] { return completions != 0; })) << log.Dump();
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(a.gatheringComplete) << log.Dump();
  EXPECT_TRUE(a.gatheringSuccess);
  DestroyAgent(&a);
}

// Our agent on a relayed candidate against libnice on 127.0.0.1: the
// relayed candidate goes to libnice typed relay with its mapped address,
// the checks run through coturn, and data comes back echoed.
class IceRelayNiceTest : public IceRelayTest, public ::testing::WithParamInterface<bool> {};

// The parameter says whether our agent controls; libnice is told the opposite role. The exchange
// is line based in both directions: a cred line, then cand lines, then end.
TEST_P(IceRelayNiceTest, RelayedCandidateConnectsWithLibnice) {
  bool weControl = GetParam();
  std::string binary = BuildLibnicePeer();
  if (binary.empty()) GTEST_SKIP() << "libnice-dev not installed";
  if (std::string why = LibnicePeerCannotRun(); !why.empty()) GTEST_SKIP() << why;
  JexTestTempFolder folder("icerelay");
  Coturn server(folder, {});
  ASSERT_TRUE(server.Ready());
  JexTestLogCapture log("info@JexIce,info@JexTurn");
  BuiltTurn turn;
  BuildTurn(&turn, server.Port());
  // The Python process replaces itself with the libnice program through execv, which keeps the
  // standard streams, so WriteLine and ReadLine then talk to that program directly.
  JexTestPythonPeer peer("import os\nos.execv('" + binary + "', ['" + binary + "'])\n");
  ASSERT_TRUE(peer.Started());
  ASSERT_TRUE(peer.WriteLine(weControl ? "controlled" : "controlling"));
  Agent a;
  ASSERT_TRUE(MakeAgent(&a, "A", {Loopback(&turn.plugIn)}));
  ASSERT_TRUE(JexIceMediaStreamStartAddressGathering(&a.stream, &a.instance, &Agent::Gathered, &a,
                                                     nullptr));
  // The relayed candidate has to be valid before it can be written to the peer further down.
  ASSERT_TRUE(WaitFor([&] { return a.gatheringComplete.load(); })) << log.Dump();
  ASSERT_TRUE(a.gatheringSuccess);
  std::string line;
  ASSERT_TRUE(peer.ReadLine(&line));
  char ufrag[64] = "", password[128] = "";
  // The widths 63 and 127 leave room for the terminating zero in buffers of 64 and 128 bytes.
  ASSERT_EQ(sscanf(line.c_str(), "cred %63s %127s", ufrag, password), 2) << line;
  ASSERT_TRUE(JexIceMediaStreamSetRemoteIceState(&a.stream, ufrag, password, false, weControl,
                                                 &a.instance));
  JexVector<JexTransportAddress> remotes;
  JexTransportAddressVectorConstructDefault(&remotes, Heap());
  for (;;) {
    ASSERT_TRUE(peer.ReadLine(&line));
    if (line == "end") break;
    char foundation[64] = "", host[64] = "";
    unsigned priority = 0, port = 0;
    ASSERT_EQ(sscanf(line.c_str(), "cand %63s %u %63s %u", foundation, &priority, host, &port), 4)
        << line;
    std::string text = std::string(host) + ":" + std::to_string(port);
    JexTransportAddress r;
    ASSERT_NE(JexTransportAddressConstructFromName(&r, Udp(), text.c_str(), text.size()), nullptr);
    JexTransportAddressSetType(&r, JEX_TRANSPORTADDRESSTYPE_HOST);
    JexTransportAddressSetPriority(&r, priority);
    // A candidate's foundation is carried in the address's host string; our own candidate is
    // written out from the same place below.
    EXPECT_TRUE(JexTransportAddressSetHostCStr(&r, foundation));
    EXPECT_TRUE(JexTransportAddressVectorPushBack(&remotes, &r));
    // The vector has its own copy, so r is released in each round.
    JexTransportAddressDestruct(&r);
  }
  ASSERT_TRUE(JexIceMediaStreamSetRemoteAddresses(&a.stream, 1, &a.instance, &remotes));
  JexTransportAddressVectorDestruct(&remotes);
  JexString ourUfrag, ourPassword;
  JexStringConstructDefault(&ourUfrag, Heap());
  JexStringConstructDefault(&ourPassword, Heap());
  ASSERT_TRUE(
      JexIceMediaStreamGetLocalIceState(&a.stream, &a.instance, &ourUfrag, &ourPassword, nullptr));
  peer.WriteLine(std::string("cred ") + JexStringGetCStr(&ourUfrag) + " " +
                 JexStringGetCStr(&ourPassword));
  JexStringDestruct(&ourUfrag);
  JexStringDestruct(&ourPassword);
  std::vector<JexTransportAddress> locals = a.Local();
  ASSERT_EQ(locals.size(), 1u);
  char host[64] = "", related[64] = "";
  JexSocketAddressHostToString(&locals[0].socketAddress, host, sizeof host);
  // Points into locals[0], so it must not be used after the list is freed below.
  const JexSocketAddress* mapped = JexTransportAddressGetRelated(&locals[0]);
  ASSERT_NE(mapped, nullptr);
  JexSocketAddressHostToString(mapped, related, sizeof related);
  // Fields in order: foundation, priority, relayed host and port, the word relay, then the mapped
  // host and port. libnice gets both the address to send to and the one it is related to.
  peer.WriteLine(std::string("cand ") + JexStringGetCStr(JexTransportAddressGetHost(&locals[0])) +
                 " " + std::to_string(*JexTransportAddressGetPriority(&locals[0])) + " " + host +
                 " " + std::to_string(locals[0].socketAddress.port) + " relay " + related + " " +
                 std::to_string(mapped->port));
  Agent::Free(&locals);
  peer.WriteLine("end");
  ASSERT_TRUE(
      JexIceMediaStreamStartConnectivityChecking(&a.stream, &a.instance, &Agent::Checking, &a));
  EXPECT_TRUE(WaitFor([&] { return a.checkingCalls != 0; })) << log.Dump();
  EXPECT_TRUE(a.checkingSuccess) << log.Dump();
  // Our side's success is not enough: the peer has to report its own connection as well.
  ASSERT_TRUE(peer.ReadLine(&line));
  EXPECT_EQ(line, "connected") << log.Dump();
  // The reply carries the prefix "echo:", so a match proves both directions over the relay with
  // one payload. Pings are repeated until one echo arrives.
  EXPECT_TRUE(WaitFor([&] {
    JexIceMediaStreamSend(&a.stream, 1, "ping", 4);
    return a.Has("echo:ping");
  })) << log.Dump();
  JexIceMediaStreamSend(&a.stream, 1, "bye", 3);
  DestroyAgent(&a);
}

// Runs the test once per role. The names are plain letters because googletest builds the full test
// name from them and they must be unique: true gives WeControl, false PeerControls.
INSTANTIATE_TEST_SUITE_P(Roles, IceRelayNiceTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "WeControl" : "PeerControls");
                         });

}  // namespace

}  // namespace icerelay_test
