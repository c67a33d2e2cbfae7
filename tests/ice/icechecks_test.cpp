// Host gathering over UDP sockets, connectivity checks, nomination and the
// send path: two of our own agents on 127.0.0.1 connect and exchange media.
#include "common/heap.h"
#include "jex/ice/jexicechecks.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "common/tempfolder.h"
#include "ice/natrelay.h"
#include "ice/nicepeer.h"
#include "transport/pythonpeer.h"
#include "jex/ice/jexice.h"
#include "jex/ice/jexicelocalcandidate.h"
#include "jex/ice/jexicemultimediasession.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextimermanager.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jexudptransport.h"

namespace {

// One agent: a session with one stream on 127.0.0.1.
struct Agent {
  JexSharedPtr session;
  JexIceMediaStream stream;
  JexSharedPtr instance;
  std::atomic<int> checkingCalls{0};
  std::atomic<bool> checkingSuccess{false};
  std::atomic<int> closedCalls{0};  // selected connection closed
  std::atomic<int> silentCalls{0};  // the selected pair went silent
  std::atomic<int> answeringCalls{0};  // and heard the peer again
  std::mutex mutex;
  std::vector<std::string> received;  // "component:payload"

  static void Checking(JexIceMediaStream*, bool success, const JexSharedPtr*, void* data) {
    auto* a = static_cast<Agent*>(data);
    a->checkingSuccess = success;
    ++a->checkingCalls;
  }
  static void Closed(JexIceMediaStream* stream, uint32_t) {
    ++static_cast<Agent*>(stream->userData)->closedCalls;
  }
  static void PathState(JexIceMediaStream* stream, uint32_t, bool answering) {
    ++(answering ? static_cast<Agent*>(stream->userData)->answeringCalls
                 : static_cast<Agent*>(stream->userData)->silentCalls);
  }
  static void Received(JexIceMediaStream* stream, uint32_t componentId, const uint8_t* bytes,
                       JexSizeT length, const JexTransportAddress*, const JexSocketPacketInfo*) {
    auto* a = static_cast<Agent*>(stream->userData);
    std::lock_guard<std::mutex> lock(a->mutex);
    a->received.push_back(std::to_string(componentId) + ":" +
                          std::string((const char*)bytes, length));
  }
  bool Has(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& r : received)
      if (r == entry) return true;
    return false;
  }
};

class IceChecksTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(JexIceInitialize());
    JexTransportRegisterLogCategories();
  }
  static void TearDownTestSuite() { JexIceUninitialize(); }
  // A driven fixture runs the ICE timers on a test clock that only its
  // waits move; sockets stay real.
  virtual bool Driven() const { return false; }
  void SetUp() override {
    ASSERT_NE(
        JexSocketTimerLoopConstruct(&loop_, "Sockets-0", JexThreadGetNormalPriority(), Heap()),
        nullptr);
    JexSocketEngine* engines[] = {&loop_.engine};
    ASSERT_NE(JexUdpTransportConstruct(&udp_, engines, 1, Heap()), nullptr);
    if (Driven()) {
      ASSERT_NE(JexTimerManagerConstructExternal(&timers_, 64, 1, Heap()), nullptr);
      JexTimeTestClockStart(1000 * kSecond);
      driven_ = &timers_;
      return;
    }
    ASSERT_NE(
        JexTimerManagerConstruct(&timers_, "IceChecks", JexThreadGetNormalPriority(), 1, Heap()),
        nullptr);
  }
  void TearDown() override {
    if (driven_ != nullptr) {
      driven_ = nullptr;
      JexTimerManagerDestructExternal(&timers_);
      JexTimeTestClockStop();
    } else {
      JexTimerManagerDestruct(&timers_);
    }
    JexUdpTransportDestruct(&udp_);
    JexSocketTimerLoopDestruct(&loop_);
  }
  static constexpr JexTime kMillisecond = 1000000;
  static constexpr JexTime kSecond = 1000 * kMillisecond;
  // One step of a wait: real time for the sockets and, when driven, 5 ms
  // of the test clock with the timers that fall due. Every 100 ms of the
  // test clock the sockets get a few real milliseconds more, so that what
  // is on its way arrives before the clock moves much further.
  static void Step() {
    if (driven_ != nullptr) {
      static int steps = 0;
      JexTimeTestClockAdvance(5 * kMillisecond);
      JexTimerManagerExecute(driven_, 0);
      std::this_thread::sleep_for(std::chrono::microseconds(++steps % 20 == 0 ? 5000 : 500));
      return;
    }
    JexThreadSleep(5 * kMillisecond);
  }
  // Driven fixtures: lets `span` of the test clock pass.
  static void Run(JexTime span) {
    for (JexTime t = 0; t < span; t += 5 * kMillisecond) Step();
  }
  // Driven fixtures: waits, the test clock standing still, until pred holds
  // (the sockets run on the wall clock, slower on a starved machine; timers
  // due now still run). At most a minute, against a hang.
  static bool Settle(const std::function<bool()>& pred) {
    for (int i = 0; i < 12000; ++i) {
      if (pred()) return true;
      if (driven_ != nullptr) JexTimerManagerExecute(driven_, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
  }
  JexTransportPlugIn** Udp() { return &udp_.plugIn; }

  bool MakeAgent(Agent* a, const char* name, JexSizeT components, JexAllocator* allocator = Heap(),
                 uint16_t stunPort = 0) {
    if (JexIceMultimediaSessionConstruct(&a->session, &timers_, name, allocator) == nullptr)
      return false;
    if (stunPort != 0 &&
        !JexIceMultimediaSessionSetStunServer(&a->session, "127.0.0.1", stunPort)) {
      JexSharedPtrDestruct(&a->session);
      return false;
    }
    JexVector<JexTransportAddress> interfaces;
    JexTransportAddressVectorConstructDefault(&interfaces, Heap());
    JexTransportAddress local;
    JexTransportAddressConstructFromName(&local, Udp(), "127.0.0.1:0", 11);
    bool ok = JexTransportAddressVectorPushBack(&interfaces, &local);
    if (ok && !secondInterfaceOfA_.empty() && strcmp(name, "A") == 0) {
      JexTransportAddress second;
      JexTransportAddressConstructFromName(&second, Udp(), secondInterfaceOfA_.c_str(),
                                           secondInterfaceOfA_.size());
      ok = JexTransportAddressVectorPushBack(&interfaces, &second);
      JexTransportAddressDestruct(&second);
    }
    ok = ok && JexIceMediaStreamConstruct(&a->stream, components, &a->session, &interfaces, nullptr,
                                         &Agent::Received, &Agent::Closed, name, a,
                                         allocator) != nullptr;
    if (ok) JexIceMediaStreamSetPathStateCallback(&a->stream, &Agent::PathState);
    JexTransportAddressDestruct(&local);
    JexTransportAddressVectorDestruct(&interfaces);
    if (!ok) {
      JexSharedPtrDestruct(&a->session);
      return false;
    }
    JexSharedPtrConstructDefault(&a->instance);
    if (!JexIceMediaStreamGetInstance(&a->stream, &a->instance)) {
      DestroyAgent(a);
      return false;
    }
    return true;
  }
  void DestroyAgent(Agent* a) {
    JexSharedPtrDestruct(&a->instance);
    JexIceMediaStreamDestruct(&a->stream);
    JexSharedPtrDestruct(&a->session);
  }
  // Gives `to` the credentials of `from`, with its role.
  static bool IntroduceCredentials(Agent* from, Agent* to, bool toControlling) {
    JexString ufrag, password;
    JexStringConstructDefault(&ufrag, Heap());
    JexStringConstructDefault(&password, Heap());
    bool ok = JexIceMediaStreamGetLocalIceState(&from->stream, &from->instance, &ufrag, &password,
                                                nullptr) &&
              JexIceMediaStreamSetRemoteIceState(&to->stream, JexStringGetCStr(&ufrag),
                                                 JexStringGetCStr(&password), false, toControlling,
                                                 &to->instance);
    JexStringDestruct(&ufrag);
    JexStringDestruct(&password);
    return ok;
  }
  // Gives `to` the credentials and candidates of `from`.
  static bool Introduce(Agent* from, Agent* to, bool toControlling) {
    bool ok = IntroduceCredentials(from, to, toControlling);
    for (uint32_t id = 1; ok && id <= JexIceMediaStreamGetComponentCount(&from->stream); ++id) {
      JexVector<JexTransportAddress> addresses;
      JexTransportAddressVectorConstructDefault(&addresses, Heap());
      ok = JexIceMediaStreamGetLocalAddresses(&from->stream, id, &from->instance, &addresses,
                                              true) &&
           !JexVectorIsEmpty(&addresses) &&
           JexIceMediaStreamSetRemoteAddresses(&to->stream, id, &to->instance, &addresses);
      JexTransportAddressVectorDestruct(&addresses);
    }
    return ok;
  }
  template <typename Pred>
  static bool WaitFor(Pred pred, int rounds = 2000) {
    for (int i = 0; i < rounds; ++i) {
      if (pred()) return true;
      Step();
    }
    return pred();
  }

  // Media one way until it arrives (bounded).
  static bool Delivers(Agent* from, Agent* to, const std::string& text) {
    return WaitFor([&] {
      JexIceMediaStreamSend(&from->stream, 1, text.data(), text.size());
      return to->Has("1:" + text);
    });
  }
  // The UDP port number that the agent's first host candidate of component 1 listens on.
  static uint16_t HostPort(Agent* a) {
    JexVector<JexTransportAddress> v;
    JexTransportAddressVectorConstructDefault(&v, Heap());
    uint16_t port = 0;
    if (JexIceMediaStreamGetLocalAddresses(&a->stream, 1, &a->instance, &v, true) &&
        !JexVectorIsEmpty(&v))
      port = (uint16_t)v.begin[0].socketAddress.port;
    JexTransportAddressVectorDestruct(&v);
    return port;
  }

  // Two agents gather, learn each other and check; true when both report
  // success.
  void Connect(Agent* a, Agent* b, bool aControlling, bool bControlling, JexSizeT components) {
    ASSERT_TRUE(MakeAgent(a, "A", components));
    ASSERT_TRUE(MakeAgent(b, "B", components));
    bool complete = false;
    ASSERT_TRUE(JexIceMediaStreamStartAddressGathering(&a->stream, &a->instance, nullptr, nullptr,
                                                       &complete));
    EXPECT_TRUE(complete);
    ASSERT_TRUE(JexIceMediaStreamStartAddressGathering(&b->stream, &b->instance, nullptr, nullptr,
                                                       &complete));
    EXPECT_TRUE(complete);
    ASSERT_TRUE(Introduce(a, b, bControlling));
    ASSERT_TRUE(Introduce(b, a, aControlling));
    ASSERT_TRUE(
        JexIceMediaStreamStartConnectivityChecking(&a->stream, &a->instance, &Agent::Checking, a));
    ASSERT_TRUE(
        JexIceMediaStreamStartConnectivityChecking(&b->stream, &b->instance, &Agent::Checking, b));
    ASSERT_TRUE(WaitFor([&] { return a->checkingCalls != 0 && b->checkingCalls != 0; }));
    EXPECT_TRUE(a->checkingSuccess);
    EXPECT_TRUE(b->checkingSuccess);
  }

  JexSocketTimerLoop loop_;
  JexUdpTransport udp_;
  JexTimerManager timers_;
  static JexTimerManager* driven_;
  // The agent named "A" also gathers on this interface ("ADDRESS:0").
  std::string secondInterfaceOfA_;
};

JexTimerManager* IceChecksTest::driven_ = nullptr;

TEST_F(IceChecksTest, GatheringMakesOneHostCandidatePerComponent) {
  Agent a;
  ASSERT_TRUE(MakeAgent(&a, "A", 2));
  bool complete = false;
  ASSERT_TRUE(
      JexIceMediaStreamStartAddressGathering(&a.stream, &a.instance, nullptr, nullptr, &complete));
  EXPECT_TRUE(complete);
  EXPECT_EQ(JexIceMediaStreamGetGatheringState(&a.stream, &a.instance), JEX_ICE_STATE_COMPLETE);
  uint16_t ports[2] = {0, 0};
  for (uint32_t id = 1; id <= 2; ++id) {
    JexVector<JexTransportAddress> v;
    JexTransportAddressVectorConstructDefault(&v, Heap());
    ASSERT_TRUE(JexIceMediaStreamGetLocalAddresses(&a.stream, id, &a.instance, &v, true));
    ASSERT_EQ(JexVectorGetSize(&v), 1u);
    const JexTransportAddress* h = &v.begin[0];
    EXPECT_STREQ(JexStringGetCStr(JexTransportAddressGetHost(h)), "H0");
    EXPECT_EQ(*JexTransportAddressGetType(h), JEX_TRANSPORTADDRESSTYPE_HOST);
    EXPECT_NE(h->socketAddress.port, 0);
    EXPECT_EQ(*JexTransportAddressGetPriority(h) & 0xFF, 256u - id);
    ports[id - 1] = h->socketAddress.port;
    JexTransportAddressVectorDestruct(&v);
  }
  EXPECT_NE(ports[0], ports[1]);
  // A second start is refused.
  EXPECT_FALSE(
      JexIceMediaStreamStartAddressGathering(&a.stream, &a.instance, nullptr, nullptr, &complete));
  DestroyAgent(&a);
}

// Socket buffer sizes asked before gathering reach the sockets gathered
// later, and asked afterwards reach the sockets there are: the size read
// back is what the system gave, at least the asked one where its limit
// allows (Linux doubles it) and never below the default.
TEST_F(IceChecksTest, SocketBufferSizesReachEverySocketOfTheStream) {
  auto limit = [](const char* path) {
    unsigned value = 0;
    FILE* f = fopen(path, "r");
    if (f != nullptr) {
      if (fscanf(f, "%u", &value) != 1) value = 0;
      fclose(f);
    }
    return value != 0 ? value : UINT32_MAX;
  };
  const uint32_t receiveLimit = limit("/proc/sys/net/core/rmem_max");
  const uint32_t sendLimit = limit("/proc/sys/net/core/wmem_max");
  for (bool before : {true, false}) {
    SCOPED_TRACE(before ? "asked before gathering" : "asked after gathering");
    Agent a;
    ASSERT_TRUE(MakeAgent(&a, "A", 2));
    uint32_t receive = 0, send = 0;
    EXPECT_FALSE(JexIceMediaStreamGetSocketBufferSizes(&a.stream, 1, &receive, &send));
    const uint32_t asked = 1u << 20, askedSend = 1u << 19;
    if (before) {
      EXPECT_TRUE(JexIceMediaStreamSetSocketBufferSizes(&a.stream, asked, askedSend));
    }
    bool complete = false;
    ASSERT_TRUE(JexIceMediaStreamStartAddressGathering(&a.stream, &a.instance, nullptr, nullptr,
                                                       &complete));
    ASSERT_TRUE(complete);
    if (!before) {
      EXPECT_TRUE(JexIceMediaStreamSetSocketBufferSizes(&a.stream, asked, askedSend));
    }
    for (uint32_t id = 1; id <= 2; ++id) {
      ASSERT_TRUE(JexIceMediaStreamGetSocketBufferSizes(&a.stream, id, &receive, &send));
      EXPECT_GE(receive, std::min(asked, receiveLimit));
      EXPECT_GE(send, std::min(askedSend, sendLimit));
    }
    EXPECT_FALSE(JexIceMediaStreamGetSocketBufferSizes(&a.stream, 0, &receive, &send));
    EXPECT_FALSE(JexIceMediaStreamGetSocketBufferSizes(&a.stream, 3, &receive, &send));
    DestroyAgent(&a);
  }
}

TEST_F(IceChecksTest, CheckingIsRefusedBeforeGatheringAndRemoteState) {
  Agent a;
  ASSERT_TRUE(MakeAgent(&a, "A", 1));
  EXPECT_FALSE(
      JexIceMediaStreamStartConnectivityChecking(&a.stream, &a.instance, &Agent::Checking, &a));
  bool complete = false;
  ASSERT_TRUE(
      JexIceMediaStreamStartAddressGathering(&a.stream, &a.instance, nullptr, nullptr, &complete));
  EXPECT_FALSE(
      JexIceMediaStreamStartConnectivityChecking(&a.stream, &a.instance, &Agent::Checking, &a));
  EXPECT_EQ(a.checkingCalls, 0);
  EXPECT_FALSE(JexIceMediaStreamSend(&a.stream, 1, "x", 1));
  DestroyAgent(&a);
}

TEST_F(IceChecksTest, UnansweredChecksFailWhenTheCheckingTimerRunsOut) {
  Agent a;
  ASSERT_TRUE(MakeAgent(&a, "A", 1));
  bool complete = false;
  ASSERT_TRUE(
      JexIceMediaStreamStartAddressGathering(&a.stream, &a.instance, nullptr, nullptr, &complete));
  ASSERT_TRUE(JexIceMediaStreamSetRemoteIceState(&a.stream, "peer", "passwordpasswordpasswo", false,
                                                 true, &a.instance));
  // Nothing listens there: every check goes unanswered.
  JexTransportAddress r;
  ASSERT_NE(JexTransportAddressConstructFromName(&r, Udp(), "127.0.0.1:9", 11), nullptr);
  JexTransportAddressSetType(&r, JEX_TRANSPORTADDRESSTYPE_HOST);
  JexTransportAddressSetPriority(&r, 0x7effffff);
  ASSERT_TRUE(JexTransportAddressSetHostCStr(&r, "R1"));
  JexVector<JexTransportAddress> remotes;
  JexTransportAddressVectorConstructDefault(&remotes, Heap());
  ASSERT_TRUE(JexTransportAddressVectorPushBack(&remotes, &r));
  JexTransportAddressDestruct(&r);
  ASSERT_TRUE(JexIceMediaStreamSetRemoteAddresses(&a.stream, 1, &a.instance, &remotes));
  JexTransportAddressVectorDestruct(&remotes);
  JexIceMultimediaSession* session = JexIceMultimediaSessionGet(&a.session);
  JexCriticalSectionEnter(&session->lock);
  session->checkingTimeout = 50 * 1000000LL;
  JexCriticalSectionLeave(&session->lock);
  ASSERT_TRUE(
      JexIceMediaStreamStartConnectivityChecking(&a.stream, &a.instance, &Agent::Checking, &a));
  // The check's own retransmissions end first, then the timer.
  EXPECT_TRUE(WaitFor([&] { return a.checkingCalls != 0; }));
  EXPECT_FALSE(a.checkingSuccess);
  EXPECT_EQ(a.checkingCalls, 1);
  EXPECT_EQ(JexIceMediaStreamGetCheckingState(&a.stream, &a.instance), JEX_ICE_STATE_COMPLETE);
  EXPECT_FALSE(JexIceMediaStreamSend(&a.stream, 1, "x", 1));
  // A second start is refused.
  EXPECT_FALSE(
      JexIceMediaStreamStartConnectivityChecking(&a.stream, &a.instance, &Agent::Checking, &a));
  DestroyAgent(&a);
}

// B checks A before A started its checks: with A's password the request is
// answered and kept for A's start; with a wrong one it is refused (401), B's
// check fails and A keeps nothing.
TEST_F(IceChecksTest, EarlyRequestsAreKeptOnlyWhenAuthenticated) {
  for (bool rightPassword : {true, false}) {
    SCOPED_TRACE(rightPassword ? "right password" : "wrong password");
    Agent a, b;
    ASSERT_TRUE(MakeAgent(&a, "A", 1));
    ASSERT_TRUE(MakeAgent(&b, "B", 1));
    bool complete = false;
    ASSERT_TRUE(JexIceMediaStreamStartAddressGathering(&a.stream, &a.instance, nullptr, nullptr,
                                                       &complete));
    ASSERT_TRUE(JexIceMediaStreamStartAddressGathering(&b.stream, &b.instance, nullptr, nullptr,
                                                       &complete));
    ASSERT_TRUE(Introduce(&a, &b, true));
    if (!rightPassword) {
      // Same ufrag, another password.
      JexIceStreamInstance* ib = static_cast<JexIceStreamInstance*>(JexSharedPtrGet(&b.instance));
      JexIceMultimediaSession* sb = JexIceMultimediaSessionGet(&b.session);
      JexCriticalSectionEnter(&sb->lock);
      JexStringAssignCStr(&ib->remotePassword, "wrongwrongwrongwrongwr");
      JexCriticalSectionLeave(&sb->lock);
    }
    JexIceMultimediaSession* sb = JexIceMultimediaSessionGet(&b.session);
    JexCriticalSectionEnter(&sb->lock);
    sb->checkingTimeout = 50 * 1000000LL;
    JexCriticalSectionLeave(&sb->lock);
    ASSERT_TRUE(
        JexIceMediaStreamStartConnectivityChecking(&b.stream, &b.instance, &Agent::Checking, &b));
    JexIceStreamInstance* ia = static_cast<JexIceStreamInstance*>(JexSharedPtrGet(&a.instance));
    JexIceMultimediaSession* sa = JexIceMultimediaSessionGet(&a.session);
    auto pending = [&] {
      JexCriticalSectionEnter(&sa->lock);
      bool queued = ia->components[0].pendingRequests != nullptr;
      JexCriticalSectionLeave(&sa->lock);
      return queued;
    };
    if (rightPassword) {
      EXPECT_TRUE(WaitFor(pending));
    } else {
      // B does not accept the unauthenticated 401: its check runs out, then
      // the checking timer ends its checks.
      EXPECT_TRUE(WaitFor([&] { return b.checkingCalls != 0; }));
      EXPECT_FALSE(b.checkingSuccess);
      EXPECT_FALSE(pending());
      JexCriticalSectionEnter(&sa->lock);
      EXPECT_EQ(ia->components[0].remoteCandidates, nullptr);
      JexCriticalSectionLeave(&sa->lock);
    }
    DestroyAgent(&b);
    DestroyAgent(&a);
  }
}

// A STUN server on 127.0.0.1 that answers every Binding request with a
// mapped address of the test's choice (the source itself when empty).
struct TestStunServer {
  JexTransportSocket* socket = nullptr;
  JexStunEndpoint endpoint;
  JexTransportPlugIn** plugIn = nullptr;
  std::string mapped;
  std::string mappedLater;  // answered from request changeAfter + 1 on
  int changeAfter = 0;
  std::atomic<int> requests{0};

  static void Message(JexStunEndpoint* e, JexStunMessage* request, const JexDataBuffer*,
                      JexStunConnection* connection, void*, void*, const JexSocketPacketInfo*) {
    auto* self = static_cast<TestStunServer*>(e->userData);
    if (JexStunMessageGetClass(request) != JEX_STUNMESSAGECLASS_Request) return;
    int n = ++self->requests;
    JexTransportAddress source;
    if (!(*connection->connection)->getRemoteAddress(connection->connection, &source)) return;
    JexSocketAddress address = source.socketAddress;
    const std::string& text = self->changeAfter != 0 && n > self->changeAfter ? self->mappedLater
                                                                              : self->mapped;
    if (!text.empty()) JexSocketAddressConstructFromString(&address, text.c_str());
    JexStunMessage response;
    JexStunAttribute attribute;
    if (JexStunMessageConstructResponse(&response, JEX_STUNMESSAGECLASS_SuccessResponse, request,
                                        Heap()) != nullptr) {
      if (JexStunAttributeConstructXorAddress(&attribute, JEX_STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS,
                                              &address, &response.header, Heap()) != nullptr) {
        JexStunMessageAddAttribute(&response, &attribute);
        JexStunAttributeDestruct(&attribute);
      }
      JexStunEndpointSendResponse(e, &response, connection);
      JexStunMessageDestruct(&response);
    }
    JexTransportAddressDestruct(&source);
  }
  // The bound port, or 0.
  uint16_t Start(JexTransportPlugIn** udp, JexTimerManager* timers) {
    plugIn = udp;
    JexTransportAddress local;
    JexTransportAddressConstructFromName(&local, udp, "127.0.0.1:0", 11);
    JexSocketStatus status;
    socket = (*udp)->createSocket(udp, &local, &status);
    JexTransportAddressDestruct(&local);
    if (socket == nullptr) return 0;
    if (JexStunEndpointConstruct(&endpoint, udp, socket, true, nullptr, 0, false, &Message, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, timers, this,
                                 Heap()) == nullptr) {
      (*udp)->destroySocket(udp, socket);
      socket = nullptr;
      return 0;
    }
    JexTransportAddress bound;
    bool ok = JexStunEndpointStart(&endpoint, nullptr, nullptr) &&
              socket->plugIn->getLocalAddress(socket, &bound);
    if (!ok) return 0;
    uint16_t port = bound.socketAddress.port;
    JexTransportAddressDestruct(&bound);
    return port;
  }
  void Stop() {
    if (socket == nullptr) return;
    JexStunEndpointStop(&endpoint);
    JexStunEndpointDestruct(&endpoint);
    (*plugIn)->destroySocket(plugIn, socket);
    socket = nullptr;
  }
};

struct GatherRecord {
  std::atomic<int> calls{0};
  std::atomic<bool> complete{false};
  std::atomic<bool> success{false};
  static void Gathered(JexIceMediaStream*, bool complete, bool success, const JexSharedPtr*,
                       void* data) {
    auto* r = static_cast<GatherRecord*>(data);
    r->success = success;
    r->complete = complete;
    ++r->calls;
  }
};

// A server that maps to the host address itself makes the server-reflexive
// candidate a duplicate; another mapping makes it valid. Either way
// gathering completes, successfully, and reports completion once.
TEST_F(IceChecksTest, ServerReflexiveGatheringThroughAStunServer) {
  struct Case {
    const char* mapped;
    JexSizeT validPerComponent;
  } cases[] = {{"", 1}, {"192.0.2.7:40000", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mapped);
    TestStunServer server;
    server.mapped = c.mapped;
    uint16_t port = server.Start(Udp(), &timers_);
    ASSERT_NE(port, 0);
    Agent a;
    ASSERT_TRUE(MakeAgent(&a, "A", 2, Heap(), port));
    GatherRecord record;
    bool complete = true;
    ASSERT_TRUE(JexIceMediaStreamStartAddressGathering(
        &a.stream, &a.instance, &GatherRecord::Gathered, &record, &complete));
    EXPECT_FALSE(complete);
    EXPECT_TRUE(WaitFor([&] { return record.complete.load(); }));
    EXPECT_TRUE(record.success);
    EXPECT_EQ(server.requests, 2);
    EXPECT_EQ(JexIceMediaStreamGetGatheringState(&a.stream, &a.instance), JEX_ICE_STATE_COMPLETE);
    for (uint32_t id = 1; id <= 2; ++id) {
      JexVector<JexTransportAddress> v;
      JexTransportAddressVectorConstructDefault(&v, Heap());
      ASSERT_TRUE(JexIceMediaStreamGetLocalAddresses(&a.stream, id, &a.instance, &v, true));
      EXPECT_EQ(JexVectorGetSize(&v), c.validPerComponent);
      if (JexVectorGetSize(&v) == 2) {
        EXPECT_STREQ(JexStringGetCStr(JexTransportAddressGetHost(&v.begin[1])), "S0");
        EXPECT_EQ(*JexTransportAddressGetType(&v.begin[1]), JEX_TRANSPORTADDRESSTYPE_SRFLX);
        EXPECT_EQ(v.begin[1].socketAddress.port, 40000);
      }
      JexTransportAddressVectorDestruct(&v);
    }
    int calls = record.calls;
    DestroyAgent(&a);
    EXPECT_EQ(record.calls, calls);
    server.Stop();
  }
}

// A valid server-reflexive candidate asks its STUN server again every
// keep-alive interval; while the mapping holds it stays valid, and a
// changed mapping makes it invalid.
TEST_F(IceChecksTest, ServerReflexiveKeepalivesHoldUntilTheMappingChanges) {
  TestStunServer server;
  server.mapped = "192.0.2.7:40000";
  server.mappedLater = "192.0.2.7:40001";
  server.changeAfter = 3;  // the gathering request and two keep-alives
  uint16_t port = server.Start(Udp(), &timers_);
  ASSERT_NE(port, 0);
  JexTestLogCapture log("debug@JexIce");
  Agent a;
  ASSERT_TRUE(MakeAgent(&a, "A", 1, Heap(), port));
  JexIceMultimediaSessionGet(&a.session)->keepAliveInterval = 20 * 1000000;
  GatherRecord record;
  ASSERT_TRUE(JexIceMediaStreamStartAddressGathering(&a.stream, &a.instance,
                                                     &GatherRecord::Gathered, &record, nullptr));
  ASSERT_TRUE(WaitFor([&] { return record.complete.load(); }));
  auto validCount = [&] {
    JexVector<JexTransportAddress> v;
    JexTransportAddressVectorConstructDefault(&v, Heap());
    JexIceMediaStreamGetLocalAddresses(&a.stream, 1, &a.instance, &v, true);
    JexSizeT n = JexVectorGetSize(&v);
    JexTransportAddressVectorDestruct(&v);
    return n;
  };
  EXPECT_EQ(validCount(), 2u);
  // The candidate's end is the last line of the changed mapping's answer.
  EXPECT_TRUE(WaitFor([&] {
    return log.Count(JEX_LOGLEVEL_DEBUG, "STUN keepalive for candidate 192.0.2.7:40000") == 1;
  })) << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "STUN binding keepalive indicated changed address"), 1)
      << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "STUN binding keepalive successful"), 3) << log.Dump();
  EXPECT_EQ(validCount(), 1u);
  int asked = server.requests;
  EXPECT_EQ(asked, 4);
  DestroyAgent(&a);
  server.Stop();
}

// Both role assignments, and both agents claiming the same role (a role
// conflict that exactly one of them resolves by switching).
struct RoleCase {
  const char* name;
  bool aControlling;
  bool bControlling;
  JexSizeT components;
};

class IceChecksRoleTest : public IceChecksTest, public ::testing::WithParamInterface<RoleCase> {};

TEST_P(IceChecksRoleTest, TwoAgentsConnectAndExchangeDataBothWays) {
  const RoleCase& rc = GetParam();
  Agent a, b;
  Connect(&a, &b, rc.aControlling, rc.bControlling, rc.components);
  if (!HasFatalFailure()) {
    // Exactly one side controls once the checks are over.
    JexIceStreamInstance* ia = static_cast<JexIceStreamInstance*>(JexSharedPtrGet(&a.instance));
    JexIceStreamInstance* ib = static_cast<JexIceStreamInstance*>(JexSharedPtrGet(&b.instance));
    EXPECT_NE(ia->controlling, ib->controlling);
    for (uint32_t id = 1; id <= rc.components; ++id) {
      std::string ab = "from A " + std::to_string(id), ba = "from B " + std::to_string(id);
      // The first datagrams may cross the peer's own completion; resend
      // until seen (bounded).
      EXPECT_TRUE(WaitFor([&] {
        JexIceMediaStreamSend(&a.stream, id, ab.data(), ab.size());
        return b.Has(std::to_string(id) + ":" + ab);
      }));
      EXPECT_TRUE(WaitFor([&] {
        JexIceMediaStreamSend(&b.stream, id, ba.data(), ba.size());
        return a.Has(std::to_string(id) + ":" + ba);
      }));
      JexTransportAddress ra, lb;
      ASSERT_TRUE(JexIceMediaStreamGetSelectedRemoteAddress(&a.stream, id, nullptr, &ra));
      ASSERT_TRUE(JexIceMediaStreamGetSelectedLocalAddress(&b.stream, id, nullptr, &lb));
      EXPECT_EQ(ra.socketAddress.port, lb.socketAddress.port);
      JexTransportAddressDestruct(&ra);
      JexTransportAddressDestruct(&lb);
      // The checks measured the path's round trip, which media's repairs
      // are timed by before RTCP has one.
      JexTime rtt = JexIceMediaStreamGetSelectedRoundTrip(&a.stream, id);
      EXPECT_GE(rtt, 0);
      EXPECT_LT(rtt, 1000000000LL) << "loopback";
    }
    EXPECT_EQ(a.checkingCalls, 1);
    EXPECT_EQ(b.checkingCalls, 1);
    EXPECT_EQ(JexIceMediaStreamGetCheckingState(&a.stream, &a.instance), JEX_ICE_STATE_COMPLETE);
  }
  DestroyAgent(&b);
  DestroyAgent(&a);
}

INSTANTIATE_TEST_SUITE_P(Roles, IceChecksRoleTest,
                         ::testing::Values(RoleCase{"AControlling", true, false, 1},
                                           RoleCase{"BControlling", false, true, 1},
                                           RoleCase{"TwoComponents", true, false, 2},
                                           RoleCase{"BothControlling", true, true, 1},
                                           RoleCase{"BothControlled", false, false, 1}),
                         [](const ::testing::TestParamInfo<RoleCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Through a NAT: the agents reach each other only through a NatRelay.

class IceChecksNatTest : public IceChecksTest {
 protected:
  // Gives `to` the credentials of `from` and, as its candidates of
  // component 1, from's host candidate moved to each (port, priority).
  static bool IntroduceAs(Agent* from, Agent* to, bool toControlling,
                          const std::vector<std::pair<uint16_t, uint32_t>>& candidates) {
    bool ok = IntroduceCredentials(from, to, toControlling);
    JexVector<JexTransportAddress> mine, theirs;
    JexTransportAddressVectorConstructDefault(&mine, Heap());
    JexTransportAddressVectorConstructDefault(&theirs, Heap());
    ok = ok && JexIceMediaStreamGetLocalAddresses(&from->stream, 1, &from->instance, &mine, true) &&
         !JexVectorIsEmpty(&mine);
    for (size_t i = 0; ok && i < candidates.size(); ++i) {
      JexTransportAddress c;
      ok = JexTransportAddressConstructCopy(&c, &mine.begin[0]) != nullptr;
      if (!ok) break;
      JexSocketAddress sa = c.socketAddress;
      sa.port = candidates[i].first;
      JexTransportAddressSetSocketAddress(&c, &sa);
      JexTransportAddressSetPriority(&c, candidates[i].second);
      std::string foundation = "N" + std::to_string(i);
      ok = JexTransportAddressSetHostCStr(&c, foundation.c_str()) &&
           JexTransportAddressVectorPushBack(&theirs, &c);
      JexTransportAddressDestruct(&c);
    }
    ok = ok && JexIceMediaStreamSetRemoteAddresses(&to->stream, 1, &to->instance, &theirs);
    JexTransportAddressVectorDestruct(&mine);
    JexTransportAddressVectorDestruct(&theirs);
    return ok;
  }
  static uint16_t Selected(Agent* a, bool local) {
    JexTransportAddress t;
    bool ok = local ? JexIceMediaStreamGetSelectedLocalAddress(&a->stream, 1, nullptr, &t)
                    : JexIceMediaStreamGetSelectedRemoteAddress(&a->stream, 1, nullptr, &t);
    if (!ok) return 0;
    uint16_t port = (uint16_t)t.socketAddress.port;
    JexTransportAddressDestruct(&t);
    return port;
  }
  // Starts both agents' checks (each told about the other) and waits for
  // both outcomes.
  void Check(Agent* a, Agent* b) {
    ASSERT_TRUE(
        JexIceMediaStreamStartConnectivityChecking(&a->stream, &a->instance, &Agent::Checking, a));
    ASSERT_TRUE(
        JexIceMediaStreamStartConnectivityChecking(&b->stream, &b->instance, &Agent::Checking, b));
    ASSERT_TRUE(WaitFor([&] { return a->checkingCalls != 0 && b->checkingCalls != 0; }));
    EXPECT_TRUE(a->checkingSuccess);
    EXPECT_TRUE(b->checkingSuccess);
  }
  void GatherBoth(Agent* a, Agent* b) {
    Gather(a, "A");
    Gather(b, "B");
  }
  // A (controlling) and B meet through the relay, each with the other's
  // host candidate moved there; A also gets B's real host address, at a
  // low priority, when asked.
  void Meet(Agent* a, Agent* b, NatRelay* nat, bool directToo) {
    ASSERT_TRUE(nat->Ready());
    std::vector<std::pair<uint16_t, uint32_t>> toA = {{nat->FacingA(), 0x7E0000FF}};
    if (directToo) toA.push_back({HostPort(b), 0x100});
    ASSERT_TRUE(IntroduceAs(b, a, true, toA));
    ASSERT_TRUE(IntroduceAs(a, b, false, {{nat->FacingB(), 0x7E0000FF}}));
    Check(a, b);
  }
  void Gather(Agent* a, const char* name) {
    ASSERT_TRUE(MakeAgent(a, name, 1));
    // Keep-alives every 100 ms and a consent time-out of 1 s, so that the
    // path's health shows within the test.
    JexIceMultimediaSession* s = JexIceMultimediaSessionGet(&a->session);
    s->keepAliveInterval = 100 * 1000000LL;
    s->consentTimeout = 1000 * 1000000LL;
    bool complete = false;
    ASSERT_TRUE(JexIceMediaStreamStartAddressGathering(&a->stream, &a->instance, nullptr, nullptr,
                                                       &complete));
    ASSERT_TRUE(complete);
  }
};

// Each agent sees the other at the relay, so its check's mapped address is
// none of its candidates: a peer-reflexive local candidate, and that is the
// selected local address the owner gets (the one the peer reaches).
TEST_F(IceChecksNatTest, MappedAddressBecomesAPeerReflexiveLocalCandidate) {
  Agent a, b;
  GatherBoth(&a, &b);
  if (HasFatalFailure()) return;
  NatRelay nat(HostPort(&b), std::chrono::milliseconds(0));
  Meet(&a, &b, &nat, false);
  if (HasFatalFailure()) return;
  EXPECT_EQ(Selected(&a, true), nat.FacingB());
  EXPECT_EQ(Selected(&b, true), nat.FacingA());
  JexTransportAddress l, base;
  ASSERT_TRUE(JexIceMediaStreamGetSelectedLocalAddress(&a.stream, 1, nullptr, &l));
  ASSERT_TRUE(JexIceMediaStreamGetSelectedLocalBaseAddress(&a.stream, 1, nullptr, &base));
  EXPECT_EQ(*JexTransportAddressGetType(&l), JEX_TRANSPORTADDRESSTYPE_PRFLX);
  EXPECT_EQ(base.socketAddress.port, HostPort(&a));
  JexTransportAddressDestruct(&l);
  JexTransportAddressDestruct(&base);
  EXPECT_TRUE(Delivers(&a, &b, "through the NAT"));
  EXPECT_TRUE(Delivers(&b, &a, "back through the NAT"));
  // Destroying the streams releases each instance's guard once.
  JexTestLogCapture log("error@all");
  DestroyAgent(&b);
  DestroyAgent(&a);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "write unlock"), 0) << log.Dump();
}

// The best pair goes through a slow path, a worse one answers at once: the
// controlling agent waits for the best (well within the nomination timer's
// 400 ms) instead of nominating the first that succeeded.
TEST_F(IceChecksNatTest, NominatesTheBestValidPairNotTheFirst) {
  Agent a, b;
  GatherBoth(&a, &b);
  if (HasFatalFailure()) return;
  NatRelay slow(HostPort(&b), std::chrono::milliseconds(40));
  Meet(&a, &b, &slow, true);
  if (HasFatalFailure()) return;
  EXPECT_EQ(Selected(&a, false), slow.FacingA());
  DestroyAgent(&b);
  DestroyAgent(&a);
}

// A's NAT gives it a new mapping mid-session. B hears A's keep-alive
// requests from the new address, checks it, and follows: media flows both
// ways again. Then the path dies: both agents notice within the consent
// time-out, sends are refused, and a local restart on an empty handle
// brings a new instance that connects again.
TEST_F(IceChecksNatTest, NewMappingIsFollowedAndADeadPathIsClosed) {
  Agent a, b;
  GatherBoth(&a, &b);
  if (HasFatalFailure()) return;
  NatRelay nat(HostPort(&b), std::chrono::milliseconds(0));
  Meet(&a, &b, &nat, false);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(Delivers(&a, &b, "before"));
  EXPECT_TRUE(Delivers(&b, &a, "before back"));
  uint16_t old = nat.FacingB();
  nat.Remap();
  ASSERT_NE(nat.FacingB(), old);
  EXPECT_TRUE(Delivers(&a, &b, "after"));
  EXPECT_TRUE(Delivers(&b, &a, "after back"));
  EXPECT_EQ(Selected(&b, false), nat.FacingB());
  EXPECT_EQ(a.closedCalls, 0);
  EXPECT_EQ(b.closedCalls, 0);

  nat.Block(true);
  EXPECT_TRUE(WaitFor([&] { return a.closedCalls != 0 && b.closedCalls != 0; }));
  EXPECT_EQ(a.closedCalls, 1);
  EXPECT_EQ(b.closedCalls, 1);
  EXPECT_FALSE(JexIceMediaStreamSend(&a.stream, 1, "x", 1));
  EXPECT_FALSE(JexIceMediaStreamSend(&b.stream, 1, "x", 1));

  // Both restart on an empty handle; the old instances are let go, and
  // the new ones connect through a fresh NAT and carry media.
  for (Agent* x : {&a, &b}) {
    JexSharedPtr fresh;
    JexSharedPtrConstructDefault(&fresh);
    bool complete = false;
    EXPECT_TRUE(
        JexIceMediaStreamStartAddressGathering(&x->stream, &fresh, nullptr, nullptr, &complete));
    EXPECT_FALSE(JexSharedPtrIsNull(&fresh));
    EXPECT_NE(JexSharedPtrGet(&fresh), JexSharedPtrGet(&x->instance));
    EXPECT_TRUE(complete);
    JexSharedPtrAssign(&x->instance, &fresh);
    JexSharedPtrDestruct(&fresh);
    x->checkingCalls = 0;
  }
  NatRelay again(HostPort(&b), std::chrono::milliseconds(0));
  Meet(&a, &b, &again, false);
  if (!HasFatalFailure()) {
    EXPECT_TRUE(Delivers(&a, &b, "restarted"));
    EXPECT_TRUE(Delivers(&b, &a, "restarted back"));
  }
  DestroyAgent(&b);
  DestroyAgent(&a);
}

// A, the controlling agent, gets a new mapping from its NAT. B's answers
// to A's consent requests show A where it is seen now: A takes the new
// address as its selected local address and nominates the pair again from
// there, which B follows; media flows both ways over the new mapping.
TEST_F(IceChecksNatTest, ControllingAgentWhoseMappingMovedRenominates) {
  JexTestLogCapture log("debug@JexIce");
  Agent a, b;
  GatherBoth(&a, &b);
  if (HasFatalFailure()) return;
  NatRelay nat(HostPort(&b), std::chrono::milliseconds(0));
  Meet(&a, &b, &nat, false);
  if (HasFatalFailure()) return;
  EXPECT_EQ(Selected(&a, true), nat.FacingB());
  const std::string renominating = "A instance 1: own mapping of component 1 moved to 127.0.0.1:";
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, renominating), 0);
  int nominations = log.Count(JEX_LOGLEVEL_DEBUG, "A instance 1: started ICE nomination");
  nat.Remap();
  uint16_t moved = nat.FacingB();
  EXPECT_TRUE(WaitFor([&] { return Selected(&a, true) == moved; })) << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO,
                      renominating + std::to_string(moved) + ": renominating"),
            1)
      << log.Dump();
  EXPECT_GT(log.Count(JEX_LOGLEVEL_DEBUG, "A instance 1: started ICE nomination"), nominations);
  EXPECT_TRUE(WaitFor([&] { return Selected(&b, false) == moved; }));
  EXPECT_TRUE(Delivers(&a, &b, "renominated"));
  EXPECT_TRUE(Delivers(&b, &a, "renominated back"));
  EXPECT_EQ(a.closedCalls, 0);
  EXPECT_EQ(b.closedCalls, 0);
  DestroyAgent(&b);
  DestroyAgent(&a);
}

// The same on the test clock, so that a wait is measured in its time.
class IceChecksDrivenNatTest : public IceChecksNatTest {
 protected:
  bool Driven() const override { return true; }
};

// The controlled agent's own check is lost on the way for a while (its
// back-off grows) while the controlling agent's checks, nomination and
// keep-alives get through. Once the path back is open, the next request
// from the peer sends the outstanding check again at once, so the
// nominated pair is selected well before the back-off's next send.
TEST_F(IceChecksDrivenNatTest, PeersRequestResendsAnOutstandingCheckAtOnce) {
  Agent a, b;
  GatherBoth(&a, &b);
  if (HasFatalFailure()) return;
  // A's keep-alives once a second, so that the few requests it sends
  // while B's are lost leave B's check sends to spare.
  JexIceMultimediaSessionGet(&a.session)->keepAliveInterval = kSecond;
  NatRelay nat(HostPort(&b), std::chrono::milliseconds(0));
  ASSERT_TRUE(nat.Ready());
  nat.DropRequestsTowardsA(true);
  ASSERT_TRUE(IntroduceAs(&b, &a, true, {{nat.FacingA(), 0x7E0000FF}}));
  ASSERT_TRUE(IntroduceAs(&a, &b, false, {{nat.FacingB(), 0x7E0000FF}}));
  ASSERT_TRUE(
      JexIceMediaStreamStartConnectivityChecking(&a.stream, &a.instance, &Agent::Checking, &a));
  ASSERT_TRUE(
      JexIceMediaStreamStartConnectivityChecking(&b.stream, &b.instance, &Agent::Checking, &b));
  ASSERT_TRUE(WaitFor([&] { return a.checkingCalls != 0; }));
  EXPECT_TRUE(a.checkingSuccess);
  // B's check went out at 0, 0.1, 0.3 and 0.7 s and is next due at
  // 1.5 s; A nominated long ago, yet B cannot select.
  Run(800 * kMillisecond);
  EXPECT_EQ(b.checkingCalls, 0);
  nat.DropRequestsTowardsA(false);
  // A's first keep-alive, about 1 s after its selection, brings B's
  // check at once, ahead of its next send (the clock stays before it).
  Run(500 * kMillisecond);
  EXPECT_TRUE(Settle([&] { return b.checkingCalls != 0; }));
  EXPECT_EQ(b.checkingCalls, 1);
  EXPECT_TRUE(b.checkingSuccess);
  EXPECT_EQ(Selected(&b, false), nat.FacingB());
  DestroyAgent(&b);
  DestroyAgent(&a);
}

// A's nominations are lost on the way for a while, so B (controlled) has
// a valid pair but cannot select one. Sends are refused on both sides while
// nothing has been checked; once each side's check succeeded, media goes out
// on the valid pair both ways before either side selected, and the selected
// pair carries it once the nomination gets through.
TEST_F(IceChecksDrivenNatTest, ValidPairCarriesMediaBeforeTheNominationArrives) {
  Agent a, b;
  GatherBoth(&a, &b);
  if (HasFatalFailure()) return;
  NatRelay nat(HostPort(&b), std::chrono::milliseconds(0));
  ASSERT_TRUE(nat.Ready());
  nat.Block(true);
  nat.DropNominationsTowardsB(true);
  ASSERT_TRUE(IntroduceAs(&b, &a, true, {{nat.FacingA(), 0x7E0000FF}}));
  ASSERT_TRUE(IntroduceAs(&a, &b, false, {{nat.FacingB(), 0x7E0000FF}}));
  ASSERT_TRUE(
      JexIceMediaStreamStartConnectivityChecking(&a.stream, &a.instance, &Agent::Checking, &a));
  ASSERT_TRUE(
      JexIceMediaStreamStartConnectivityChecking(&b.stream, &b.instance, &Agent::Checking, &b));
  Run(300 * kMillisecond);
  EXPECT_FALSE(JexIceMediaStreamSend(&a.stream, 1, "x", 1)) << "no valid pair yet";
  EXPECT_FALSE(JexIceMediaStreamSend(&b.stream, 1, "x", 1)) << "no valid pair yet";
  nat.Block(false);
  // The checks' next sends get through; the nominations do not.
  EXPECT_TRUE(Delivers(&b, &a, "before selection"));
  EXPECT_TRUE(Delivers(&a, &b, "before selection back"));
  EXPECT_EQ(a.checkingCalls, 0);
  EXPECT_EQ(b.checkingCalls, 0);
  EXPECT_EQ(Selected(&a, false), 0);
  EXPECT_EQ(Selected(&b, false), 0);
  nat.DropNominationsTowardsB(false);
  // The nomination's next send selects the pair on both sides.
  EXPECT_TRUE(WaitFor([&] { return a.checkingCalls != 0 && b.checkingCalls != 0; }));
  EXPECT_TRUE(a.checkingSuccess);
  EXPECT_TRUE(b.checkingSuccess);
  EXPECT_EQ(Selected(&b, false), nat.FacingB());
  EXPECT_TRUE(Delivers(&b, &a, "after selection"));
  EXPECT_TRUE(Delivers(&a, &b, "after selection back"));
  DestroyAgent(&b);
  DestroyAgent(&a);
}

TEST_F(IceChecksTest, GatheringRollsBackOnEveryAllocationFailure) {
  JexTestForEachAllocationFailure([&](JexAllocator* allocator) {
    Agent a;
    if (!MakeAgent(&a, "A", 2, allocator)) return false;
    bool complete = false;
    bool ok =
        JexIceMediaStreamStartAddressGathering(&a.stream, &a.instance, nullptr, nullptr, &complete);
    // Components fail independently: success means every one has its
    // candidate.
    for (uint32_t id = 1; ok && id <= 2; ++id) {
      JexVector<JexTransportAddress> v;
      JexTransportAddressVectorConstructDefault(&v, Heap());
      ok = JexIceMediaStreamGetLocalAddresses(&a.stream, id, &a.instance, &v, true) &&
           JexVectorGetSize(&v) == 1;
      JexTransportAddressVectorDestruct(&v);
    }
    DestroyAgent(&a);
    return ok;
  });
}

// An aioice agent on 127.0.0.1 as an independent peer. Lines: it prints
// "cred UFRAG PWD", "cand FOUNDATION PRIORITY HOST PORT"... "end"; reads
// "cred UFRAG PWD" and candidates the same way; prints "connected" and then
// answers every datagram with "echo:" and the datagram. It asks for
// consent every second or so rather than every five, so that a new mapping
// is found within a second.
const char* kAioicePeer = R"(
import asyncio, sys
import aioice
from aioice import ice
ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]
ice.CONSENT_INTERVAL = 1

async def main():
    loop = asyncio.get_running_loop()
    readline = lambda: loop.run_in_executor(None, sys.stdin.readline)
    controlling = (await readline()).strip() == "controlling"
    conn = aioice.Connection(ice_controlling=controlling, components=1, use_ipv6=False)
    await conn.gather_candidates()
    print("cred", conn.local_username, conn.local_password, file=results)
    for c in conn.local_candidates:
        print("cand", c.foundation, c.priority, c.host, c.port, file=results)
    print("end", file=results)
    cred = (await readline()).split()
    conn.remote_username, conn.remote_password = cred[1], cred[2]
    while True:
        parts = (await readline()).split()
        if not parts or parts[0] == "end":
            break
        await conn.add_remote_candidate(aioice.Candidate(foundation=parts[1], component=1, transport="udp",
            priority=int(parts[2]), host=parts[3], port=int(parts[4]), type="host"))
    await conn.add_remote_candidate(None)
    await asyncio.wait_for(conn.connect(), 20)
    print("connected", file=results)
    for _ in range(1000):
        data, component = await asyncio.wait_for(conn.recvfrom(), 20)
        await conn.sendto(b"echo:" + data, component)
        if data == b"bye":
            break
    await conn.close()

asyncio.run(main())
)";

bool AioiceAvailable() {
  return system("/usr/bin/python3 -c 'import aioice' >/dev/null 2>&1") == 0;
}

struct PeerCase {
  const char* name;
  bool ourControlling;
  bool peerControlling;
};

class IceChecksPeerTest : public IceChecksTest, public ::testing::WithParamInterface<PeerCase> {
 protected:
  // Our agent against the peer program: candidates and credentials go
  // both ways over the pipes, then both check; data goes out and its echo
  // comes back. Through a NAT, the peer sits behind a NatRelay, which then
  // gives it a new mapping: the peer's consent requests from there make us
  // follow it, and the echo comes back again. Holding the nominations, the
  // relay drops the peer's nominating requests until our agent has sent
  // on its valid pair.
  void Run(const std::string& program, bool throughNat = false, bool holdNominations = false);
};

TEST_P(IceChecksPeerTest, ConnectsWithAioiceAndExchangesData) {
  if (!AioiceAvailable()) GTEST_SKIP() << "python3-aioice not installed";
  Run(kAioicePeer);
}

TEST_P(IceChecksPeerTest, FollowsAioiceToANewMapping) {
  if (!AioiceAvailable()) GTEST_SKIP() << "python3-aioice not installed";
  Run(kAioicePeer, true);
}

// Controlled by aioice, whose nominations are lost for a while: our agent
// sends on its valid pair before it has selected one, and aioice gets it.
TEST_P(IceChecksPeerTest, SendsToAioiceBeforeItsNominationArrives) {
  if (!AioiceAvailable()) GTEST_SKIP() << "python3-aioice not installed";
  if (GetParam().ourControlling || !GetParam().peerControlling)
    GTEST_SKIP() << "only the controlled side waits for a nomination";
  Run(kAioicePeer, true, true);
}

TEST_P(IceChecksPeerTest, ConnectsWithLibniceAndExchangesData) {
  std::string binary = BuildLibnicePeer();
  if (binary.empty()) GTEST_SKIP() << "libnice-dev not installed";
  if (std::string why = LibnicePeerCannotRun(); !why.empty()) GTEST_SKIP() << why;
  Run("import os\nos.execv('" + binary + "', ['" + binary + "'])\n");
}

void IceChecksPeerTest::Run(const std::string& program, bool throughNat, bool holdNominations) {
  const PeerCase& pc = GetParam();
  JexTestLogCapture log("all@JexIce");
  JexTestPythonPeer peer(program);
  ASSERT_TRUE(peer.Started());
  ASSERT_TRUE(peer.WriteLine(pc.peerControlling ? "controlling" : "controlled"));
  Agent a;
  ASSERT_TRUE(MakeAgent(&a, "A", 1));
  bool complete = false;
  ASSERT_TRUE(
      JexIceMediaStreamStartAddressGathering(&a.stream, &a.instance, nullptr, nullptr, &complete));
  // The peer is "A" of the relay: it reaches us at FacingA, we see it at
  // FacingB.
  std::unique_ptr<NatRelay> nat;
  if (throughNat) {
    nat = std::make_unique<NatRelay>(HostPort(&a), std::chrono::milliseconds(0));
    ASSERT_TRUE(nat->Ready());
    nat->DropNominationsTowardsB(holdNominations);
  }
  std::string line;
  ASSERT_TRUE(peer.ReadLine(&line));
  char ufrag[64] = "", password[128] = "";
  ASSERT_EQ(sscanf(line.c_str(), "cred %63s %127s", ufrag, password), 2) << line;
  ASSERT_TRUE(JexIceMediaStreamSetRemoteIceState(&a.stream, ufrag, password, false,
                                                 pc.ourControlling, &a.instance));
  JexVector<JexTransportAddress> remotes;
  JexTransportAddressVectorConstructDefault(&remotes, Heap());
  for (;;) {
    ASSERT_TRUE(peer.ReadLine(&line));
    if (line == "end") break;
    char foundation[64] = "", host[64] = "";
    unsigned priority = 0, port = 0;
    ASSERT_EQ(sscanf(line.c_str(), "cand %63s %u %63s %u", foundation, &priority, host, &port), 4)
        << line;
    if (nat != nullptr) port = nat->FacingB();
    std::string text = std::string(host) + ":" + std::to_string(port);
    JexTransportAddress r;
    ASSERT_NE(JexTransportAddressConstructFromName(&r, Udp(), text.c_str(), text.size()), nullptr);
    JexTransportAddressSetType(&r, JEX_TRANSPORTADDRESSTYPE_HOST);
    JexTransportAddressSetPriority(&r, priority);
    EXPECT_TRUE(JexTransportAddressSetHostCStr(&r, foundation));
    EXPECT_TRUE(JexTransportAddressVectorPushBack(&remotes, &r));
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
  JexVector<JexTransportAddress> locals;
  JexTransportAddressVectorConstructDefault(&locals, Heap());
  ASSERT_TRUE(JexIceMediaStreamGetLocalAddresses(&a.stream, 1, &a.instance, &locals, true));
  for (JexSizeT i = 0; i < JexVectorGetSize(&locals); ++i) {
    const JexTransportAddress* l = &locals.begin[i];
    char host[64] = "";
    JexSocketAddressHostToString(&l->socketAddress, host, sizeof(host));
    uint32_t port = nat != nullptr ? nat->FacingA() : l->socketAddress.port;
    peer.WriteLine(std::string("cand ") + JexStringGetCStr(JexTransportAddressGetHost(l)) + " " +
                   std::to_string(*JexTransportAddressGetPriority(l)) + " " + host + " " +
                   std::to_string(port));
  }
  JexTransportAddressVectorDestruct(&locals);
  peer.WriteLine("end");
  ASSERT_TRUE(
      JexIceMediaStreamStartConnectivityChecking(&a.stream, &a.instance, &Agent::Checking, &a));
  if (holdNominations) {
    EXPECT_TRUE(WaitFor([&] { return JexIceMediaStreamSend(&a.stream, 1, "early", 5); }));
    EXPECT_EQ(a.checkingCalls, 0) << "no nomination arrived, nothing is selected";
    nat->DropNominationsTowardsB(false);
  }
  EXPECT_TRUE(WaitFor([&] { return a.checkingCalls != 0; }));
  EXPECT_TRUE(a.checkingSuccess);
  ASSERT_TRUE(peer.ReadLine(&line));
  EXPECT_EQ(line, "connected");
  // The peer echoes what it got before it was connected, too.
  if (holdNominations) {
    EXPECT_TRUE(WaitFor([&] { return a.Has("1:echo:early"); }));
  }
  EXPECT_TRUE(WaitFor([&] {
    JexIceMediaStreamSend(&a.stream, 1, "ping", 4);
    return a.Has("1:echo:ping");
  }));
  if (nat != nullptr && !holdNominations) {
    nat->Remap();
    // The peer asks for consent every second or so.
    EXPECT_TRUE(WaitFor(
        [&] {
          JexIceMediaStreamSend(&a.stream, 1, "moved", 5);
          return a.Has("1:echo:moved");
        },
        6000));
    EXPECT_EQ(a.closedCalls, 0);
  }
  JexIceMediaStreamSend(&a.stream, 1, "bye", 3);
  DestroyAgent(&a);
  if (HasFailure()) ADD_FAILURE() << log.Dump();
}

INSTANTIATE_TEST_SUITE_P(Roles, IceChecksPeerTest,
                         ::testing::Values(PeerCase{"WeControl", true, false},
                                           PeerCase{"PeerControls", false, true},
                                           PeerCase{"BothControlling", true, true},
                                           PeerCase{"BothControlled", false, false}),
                         [](const ::testing::TestParamInfo<PeerCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Consent on the test clock: the keep-alive timers run only as the test
// moves the clock, and sends from one agent's port can be made to fail, as
// where a firewall rejects that host's output.

class IceConsentTest : public IceChecksTest {
 protected:
  bool Driven() const override { return true; }
  void SetUp() override {
    IceChecksTest::SetUp();
    if (HasFatalFailure()) return;
    // The UDP connections share one table: its send slots are swapped for
    // ones that refuse what the blocked port sends, before any agent runs.
    JexTransportAddress local;
    JexTransportAddressConstructFromName(&local, Udp(), "127.0.0.1:0", 11);
    JexSocketStatus status = JEX_SOCKETSTATUS_OK;
    JexTransportSocket* socket = (*Udp())->createSocket(Udp(), &local, &status);
    ASSERT_NE(socket, nullptr);
    int32_t state = 0;
    JexTransportConnection c =
        socket->plugIn->createConnection(socket, &local, nullptr, &state, &status);
    JexTransportAddressDestruct(&local);
    ASSERT_NE(c, nullptr);
    table_ = *c;
    socket->plugIn->destroyConnection(socket, c);
    (*Udp())->destroySocket(Udp(), socket);
    send_ = table_->send;
    sendMsg_ = table_->sendMsg;
    table_->send = &Send_;
    table_->sendMsg = &SendMsg_;
  }
  void TearDown() override {
    if (table_ != nullptr) {
      table_->send = send_;
      table_->sendMsg = sendMsg_;
    }
    IceChecksTest::TearDown();
  }
  static void Block(uint16_t port) {
    refused_ = 0;
    blocked_ = port;
  }
  static void Unblock() { blocked_ = 0; }
  static std::atomic<uint16_t> blocked_;
  static std::atomic<int> refused_;

 private:
  static bool Blocked_(JexTransportConnection connection) {
    uint16_t port = blocked_;
    if (port == 0) return false;
    JexUdpSocket* socket = reinterpret_cast<JexUdpConnection*>(connection)->socket;
    JexTransportAddress a;
    if (!socket->base.plugIn->getLocalAddress(&socket->base, &a)) return false;
    bool hit = a.socketAddress.port == port;
    JexTransportAddressDestruct(&a);
    if (hit) ++refused_;
    return hit;
  }
  static bool Send_(JexTransportConnection connection, const void* bytes, JexSizeT length) {
    return !Blocked_(connection) && send_(connection, bytes, length);
  }
  static bool SendMsg_(JexTransportConnection connection, const JexSocketBuffer* buffers,
                       JexSizeT count) {
    return !Blocked_(connection) && sendMsg_(connection, buffers, count);
  }
  JexTransportConnectionPlugIn* table_ = nullptr;
  static JexTransportConnectionSendFunc send_;
  static JexTransportConnectionSendMsgFunc sendMsg_;
};

std::atomic<uint16_t> IceConsentTest::blocked_{0};
std::atomic<int> IceConsentTest::refused_{0};
JexTransportConnectionSendFunc IceConsentTest::send_ = nullptr;
JexTransportConnectionSendMsgFunc IceConsentTest::sendMsg_ = nullptr;

// A's sends fail over its next keep-alive. The keep-alive that cannot be
// sent is tried again soon and then every second at most, so the first one
// after the outage proves the path within about a second and neither agent
// closes its pair; media flows both ways afterwards.
TEST_F(IceConsentTest, FailedKeepaliveIsRetriedAndConsentSurvivesASendOutage) {
  JexTestLogCapture log("info@JexIce");
  Agent a, b;
  Connect(&a, &b, true, false, 1);
  if (!HasFatalFailure()) {
    Run(13 * kSecond);
    Block(HostPort(&a));
    // Where A's next keep-alive falls depends on how the two agents' checks
    // interleaved, which the wall clock decides: A keeps hearing B's checks
    // through the outage, so its own comes at the keep-alive interval at the
    // latest, well inside both consent time-outs.
    const std::string failed = "A instance 1: could not send keep-alive";
    for (int i = 0; i < 160 && log.Count(JEX_LOGLEVEL_INFO, failed) == 0; ++i)
      Run(100 * kMillisecond);
    ASSERT_EQ(log.Count(JEX_LOGLEVEL_INFO, failed), 1) << log.Dump();
    refused_ = 0;
    Run(3 * kSecond);
    // Retries at 0.1, 0.3, 0.7, 1.5 and 2.5 s after the first; without them
    // at most the consent checks of the quiet peer would be answered.
    EXPECT_GE(refused_.load(), 5) << log.Dump();
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, failed), 1) << log.Dump();
    Unblock();
    // The next retry goes out within a second of the test clock; its
    // answer is then awaited in real time alone.
    Run(1500 * kMillisecond);
    bool answered = false;
    for (int i = 0; i < 1000 && !answered; ++i) {
      answered = log.Count(JEX_LOGLEVEL_INFO, "A instance 1: the peer answers keep-alives") == 1;
      if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(answered) << log.Dump();
    Run(35 * kSecond);
    EXPECT_EQ(a.closedCalls, 0);
    EXPECT_EQ(b.closedCalls, 0);
    // B heard nothing while A's answers failed: it may have found the path
    // silent, but then heard A again.
    EXPECT_EQ(b.silentCalls.load(), b.answeringCalls.load());
    EXPECT_EQ(a.silentCalls, 0);
    EXPECT_TRUE(Delivers(&a, &b, "after the outage"));
    EXPECT_TRUE(Delivers(&b, &a, "after the outage back"));
  }
  DestroyAgent(&b);
  DestroyAgent(&a);
}

// A interface list of one or two "ADDRESS:0" entries.
std::vector<std::string> Names_(std::initializer_list<const char*> names) {
  return std::vector<std::string>(names.begin(), names.end());
}

class IceFailOverTest : public IceConsentTest {
 protected:
  int32_t FailOver(Agent* a, const std::vector<std::string>& names) {
    JexVector<JexTransportAddress> interfaces;
    JexTransportAddressVectorConstructDefault(&interfaces, Heap());
    for (const std::string& n : names) {
      JexTransportAddress t;
      JexTransportAddressConstructFromName(&t, Udp(), n.c_str(), n.size());
      EXPECT_TRUE(JexTransportAddressVectorPushBack(&interfaces, &t));
      JexTransportAddressDestruct(&t);
    }
    int32_t outcome = -1;
    EXPECT_TRUE(JexIceMediaStreamFailOver(&a->stream, &interfaces, &outcome));
    JexTransportAddressVectorDestruct(&interfaces);
    return outcome;
  }
  // The host of the agent's selected local (or remote) address of component 1.
  static std::string SelectedHost(Agent* a, bool local) {
    JexTransportAddress t;
    bool ok = local ? JexIceMediaStreamGetSelectedLocalAddress(&a->stream, 1, nullptr, &t)
                    : JexIceMediaStreamGetSelectedRemoteAddress(&a->stream, 1, nullptr, &t);
    if (!ok) return "";
    char text[64] = "";
    JexSocketAddressHostToString(&t.socketAddress, text, sizeof text);
    JexTransportAddressDestruct(&t);
    return text;
  }
  static uint16_t SelectedPort(Agent* a) {
    JexTransportAddress t;
    if (!JexIceMediaStreamGetSelectedLocalAddress(&a->stream, 1, nullptr, &t)) return 0;
    uint16_t port = (uint16_t)t.socketAddress.port;
    JexTransportAddressDestruct(&t);
    return port;
  }
};

// A (controlling) gathered on two interfaces and its media runs on the
// first. That interface goes away (its sends fail) while the other stays:
// A moves to its pair on the one left within the same generation (no new
// instance, nothing for the owner to signal), B follows A's nomination,
// and media flows both ways again within a tenth of a second of the test
// clock, with neither pair closed. When the old interface comes back,
// nothing moves.
TEST_F(IceFailOverTest, AnInterfaceThatGoesAwayMovesTheMediaToOneLeftWithoutARestart) {
  JexTestLogCapture log("info@JexIce");
  secondInterfaceOfA_ = "127.0.0.2:0";
  Agent a, b;
  Connect(&a, &b, true, false, 1);
  if (!HasFatalFailure()) {
    ASSERT_EQ(SelectedHost(&a, true), "127.0.0.1");
    EXPECT_TRUE(Delivers(&a, &b, "before"));
    EXPECT_TRUE(Delivers(&b, &a, "before back"));
    EXPECT_EQ(FailOver(&a, Names_({"127.0.0.1:0", "127.0.0.2:0"})), JEX_ICE_FAILOVER_NOTHING);
    Block(SelectedPort(&a));
    EXPECT_EQ(FailOver(&a, Names_({"127.0.0.2:0"})), JEX_ICE_FAILOVER_STARTED);
    EXPECT_TRUE(WaitFor(
        [&] { return SelectedHost(&a, true) == "127.0.0.2" && SelectedHost(&b, false) == "127.0.0.2"; },
        20))
        << log.Dump();
    EXPECT_TRUE(Delivers(&a, &b, "moved"));
    EXPECT_TRUE(Delivers(&b, &a, "moved back"));
    JexSharedPtr active;
    JexSharedPtrConstructDefault(&active);
    ASSERT_TRUE(JexIceMediaStreamGetInstance(&a.stream, &active));
    EXPECT_EQ(JexSharedPtrGet(&active), JexSharedPtrGet(&a.instance)) << "no restart";
    JexSharedPtrDestruct(&active);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "ICE-restart"), 0) << log.Dump();
    // The old interface is back: the path on the one left stays.
    Unblock();
    EXPECT_EQ(FailOver(&a, Names_({"127.0.0.1:0", "127.0.0.2:0"})), JEX_ICE_FAILOVER_NOTHING);
    Run(35 * kSecond);
    EXPECT_EQ(SelectedHost(&a, true), "127.0.0.2");
    EXPECT_TRUE(Delivers(&a, &b, "after"));
    EXPECT_TRUE(Delivers(&b, &a, "after back"));
    EXPECT_EQ(a.closedCalls, 0);
    EXPECT_EQ(b.closedCalls, 0);
  }
  DestroyAgent(&b);
  DestroyAgent(&a);
}

// A sender keeps what it read of the selected path while the stream's
// count of path changes stands: the count moves with the selection and
// with the move to the interface left, and stands while media flows both
// ways on one path (checks, answers, keep-alives), so that whenever the
// selected socket differs from the one seen at a count, the count moved.
TEST_F(IceFailOverTest, ThePathCountMovesWhenTheSelectedSocketDoesAndOnlyThen) {
  secondInterfaceOfA_ = "127.0.0.2:0";
  Agent a, b;
  Connect(&a, &b, true, false, 1);
  if (!HasFatalFailure()) {
    JexTransportSocket* first = JexIceMediaStreamGetSelectedSocket(&a.stream, 1);
    ASSERT_NE(first, nullptr);
    // The stream starts at 0; the selection and the activation moved it.
    const uint32_t selected = JexIceMediaStreamGetPathChanges(&a.stream);
    EXPECT_NE(selected, 0u);
    for (int i = 0; i < 20; ++i) {
      EXPECT_TRUE(Delivers(&a, &b, "steady " + std::to_string(i)));
      EXPECT_TRUE(Delivers(&b, &a, "steady back " + std::to_string(i)));
    }
    EXPECT_EQ(JexIceMediaStreamGetPathChanges(&a.stream), selected);
    EXPECT_EQ(JexIceMediaStreamGetSelectedSocket(&a.stream, 1), first);
    Block(SelectedPort(&a));
    EXPECT_EQ(FailOver(&a, Names_({"127.0.0.2:0"})), JEX_ICE_FAILOVER_STARTED);
    EXPECT_TRUE(WaitFor([&] { return SelectedHost(&a, true) == "127.0.0.2"; }, 20));
    EXPECT_NE(JexIceMediaStreamGetSelectedSocket(&a.stream, 1), first);
    EXPECT_NE(JexIceMediaStreamGetPathChanges(&a.stream), selected);
    Unblock();
  }
  DestroyAgent(&b);
  DestroyAgent(&a);
}

// Where the generation holds no way off the interface that went away (A
// gathered on that one alone), or the agent is the controlled one (it
// cannot nominate), only a restart can move the media.
TEST_F(IceFailOverTest, WithoutAPairOnTheInterfacesLeftOnlyARestartCan) {
  Agent a, b;
  Connect(&a, &b, true, false, 1);
  if (!HasFatalFailure()) {
    EXPECT_EQ(FailOver(&a, Names_({"127.0.0.2:0"})), JEX_ICE_FAILOVER_NONE);
    EXPECT_EQ(FailOver(&b, Names_({"127.0.0.2:0"})), JEX_ICE_FAILOVER_NONE);
    EXPECT_EQ(SelectedHost(&a, true), "127.0.0.1");
    EXPECT_TRUE(Delivers(&a, &b, "unmoved"));
  }
  DestroyAgent(&b);
  DestroyAgent(&a);
}

// B goes quiet (all its sends fail). A asks for consent 2.5 s after it
// last heard B, well before its keep-alive tick, and tells its owner that
// the path is silent after 5 s; B back, A hears it again at once. B quiet
// for good: A's pair closes at the consent time-out and refuses sends.
TEST_F(IceConsentTest, QuietPeerGetsAnEarlyConsentCheckAndASilentPathIsNoticed) {
  JexTestLogCapture log("debug@JexIce");
  Agent a, b;
  Connect(&a, &b, true, false, 1);
  if (!HasFatalFailure()) {
    const std::string started = "A instance 1: started ICE keep-alive";
    Block(HostPort(&b));
    Run(2300 * kMillisecond);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, started), 0) << log.Dump();
    Run(400 * kMillisecond);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, started), 1) << log.Dump();
    Run(2000 * kMillisecond);
    EXPECT_EQ(a.silentCalls, 0);
    Run(500 * kMillisecond);
    EXPECT_EQ(a.silentCalls, 1);
    EXPECT_EQ(a.closedCalls, 0);
    // Sends still go out on a silent path: only consent decides.
    EXPECT_TRUE(JexIceMediaStreamSend(&a.stream, 1, "x", 1));
    Unblock();
    // B's own retry reaches A within a second, and A's next tick within
    // another notices it.
    Run(2500 * kMillisecond);
    EXPECT_EQ(a.answeringCalls, 1) << log.Dump();
    Block(HostPort(&b));
    Run(25 * kSecond);
    EXPECT_EQ(a.silentCalls, 2);
    EXPECT_EQ(a.closedCalls, 0);
    Run(8 * kSecond);
    EXPECT_EQ(a.closedCalls, 1);
    EXPECT_FALSE(JexIceMediaStreamSend(&a.stream, 1, "x", 1));
    Unblock();
  }
  DestroyAgent(&b);
  DestroyAgent(&a);
}

}  // namespace
