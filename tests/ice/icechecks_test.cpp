// Host gathering over UDP sockets, connectivity checks, nomination and the
// send path: two of our own agents on 127.0.0.1 connect and exchange media.
#include "jex/ice/jexicechecks.h"

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "jex/ice/jexice.h"
#include "jex/ice/jexicelocalcandidate.h"
#include "jex/ice/jexicemultimediasession.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextimermanager.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jexudptransport.h"

namespace {

JexAllocator* Heap() { return JexAllocatorGetDefault(); }

// One agent: a session with one stream on 127.0.0.1.
struct Agent {
  JexSharedPtr session;
  JexIceMediaStream stream;
  JexSharedPtr instance;
  std::atomic<int> checkingCalls{0};
  std::atomic<bool> checkingSuccess{false};
  std::mutex mutex;
  std::vector<std::string> received;  // "component:payload"

  static void Checking(JexIceMediaStream*, bool success, const JexSharedPtr*, void* data) {
    auto* a = static_cast<Agent*>(data);
    a->checkingSuccess = success;
    ++a->checkingCalls;
  }
  static void Received(JexIceMediaStream* stream, uint32_t componentId, const uint8_t* bytes, JexSizeT length,
                       const JexTransportAddress*, const JexSocketPacketInfo*) {
    auto* a = static_cast<Agent*>(stream->userData);
    std::lock_guard<std::mutex> lock(a->mutex);
    a->received.push_back(std::to_string(componentId) + ":" + std::string((const char*)bytes, length));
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
  void SetUp() override {
    ASSERT_NE(JexSocketTimerLoopConstruct(&loop_, "Sockets-0", JexThreadGetNormalPriority(), Heap()), nullptr);
    JexSocketEngine* engines[] = {&loop_.engine};
    ASSERT_NE(JexUdpTransportConstruct(&udp_, engines, 1, Heap()), nullptr);
    ASSERT_NE(JexTimerManagerConstruct(&timers_, "IceChecks", JexThreadGetNormalPriority(), 1, Heap()), nullptr);
  }
  void TearDown() override {
    JexTimerManagerDestruct(&timers_);
    JexUdpTransportDestruct(&udp_);
    JexSocketTimerLoopDestruct(&loop_);
  }
  JexTransportPlugIn** Udp() { return &udp_.plugIn; }

  bool MakeAgent(Agent* a, const char* name, JexSizeT components, JexAllocator* allocator = Heap()) {
    if (JexIceMultimediaSessionConstruct(&a->session, &timers_, name, allocator) == nullptr) return false;
    JexVector<JexTransportAddress> interfaces;
    JexTransportAddressVectorConstructDefault(&interfaces, Heap());
    JexTransportAddress local;
    JexTransportAddressConstructFromName(&local, Udp(), "127.0.0.1:0", 11);
    bool ok = JexTransportAddressVectorPushBack(&interfaces, &local) &&
              JexIceMediaStreamConstruct(&a->stream, components, &a->session, &interfaces, nullptr, &Agent::Received,
                                         nullptr, name, a, allocator) != nullptr;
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
  // Gives `to` the credentials and candidates of `from`.
  static bool Introduce(Agent* from, Agent* to, bool toControlling) {
    JexString ufrag, password;
    JexStringConstructDefault(&ufrag, Heap());
    JexStringConstructDefault(&password, Heap());
    bool ok = JexIceMediaStreamGetLocalIceState(&from->stream, &from->instance, &ufrag, &password, nullptr) &&
              JexIceMediaStreamSetRemoteIceState(&to->stream, JexStringGetCStr(&ufrag), JexStringGetCStr(&password),
                                                 false, toControlling, &to->instance);
    JexStringDestruct(&ufrag);
    JexStringDestruct(&password);
    for (uint32_t id = 1; ok && id <= JexIceMediaStreamGetComponentCount(&from->stream); ++id) {
      JexVector<JexTransportAddress> addresses;
      JexTransportAddressVectorConstructDefault(&addresses, Heap());
      ok = JexIceMediaStreamGetLocalAddresses(&from->stream, id, &from->instance, &addresses, true) &&
           !JexVectorIsEmpty(&addresses) && JexIceMediaStreamSetRemoteAddresses(&to->stream, id, &to->instance, &addresses);
      JexTransportAddressVectorDestruct(&addresses);
    }
    return ok;
  }
  template <typename Pred>
  static bool WaitFor(Pred pred) {
    for (int i = 0; i < 2000; ++i) {
      if (pred()) return true;
      JexThreadSleep(5 * 1000000);
    }
    return pred();
  }

  // Two agents gather, learn each other and check; true when both report
  // success.
  void Connect(Agent* a, Agent* b, bool aControlling, bool bControlling, JexSizeT components) {
    ASSERT_TRUE(MakeAgent(a, "A", components));
    ASSERT_TRUE(MakeAgent(b, "B", components));
    bool complete = false;
    ASSERT_TRUE(JexIceMediaStreamStartAddressGathering(&a->stream, &a->instance, nullptr, nullptr, &complete));
    EXPECT_TRUE(complete);
    ASSERT_TRUE(JexIceMediaStreamStartAddressGathering(&b->stream, &b->instance, nullptr, nullptr, &complete));
    EXPECT_TRUE(complete);
    ASSERT_TRUE(Introduce(a, b, bControlling));
    ASSERT_TRUE(Introduce(b, a, aControlling));
    ASSERT_TRUE(JexIceMediaStreamStartConnectivityChecking(&a->stream, &a->instance, &Agent::Checking, a));
    ASSERT_TRUE(JexIceMediaStreamStartConnectivityChecking(&b->stream, &b->instance, &Agent::Checking, b));
    ASSERT_TRUE(WaitFor([&] { return a->checkingCalls != 0 && b->checkingCalls != 0; }));
    EXPECT_TRUE(a->checkingSuccess);
    EXPECT_TRUE(b->checkingSuccess);
  }

  JexSocketTimerLoop loop_;
  JexUdpTransport udp_;
  JexTimerManager timers_;
};

TEST_F(IceChecksTest, GatheringMakesOneHostCandidatePerComponent) {
  Agent a;
  ASSERT_TRUE(MakeAgent(&a, "A", 2));
  bool complete = false;
  ASSERT_TRUE(JexIceMediaStreamStartAddressGathering(&a.stream, &a.instance, nullptr, nullptr, &complete));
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
  EXPECT_FALSE(JexIceMediaStreamStartAddressGathering(&a.stream, &a.instance, nullptr, nullptr, &complete));
  DestroyAgent(&a);
}

TEST_F(IceChecksTest, CheckingIsRefusedBeforeGatheringAndRemoteState) {
  Agent a;
  ASSERT_TRUE(MakeAgent(&a, "A", 1));
  EXPECT_FALSE(JexIceMediaStreamStartConnectivityChecking(&a.stream, &a.instance, &Agent::Checking, &a));
  bool complete = false;
  ASSERT_TRUE(JexIceMediaStreamStartAddressGathering(&a.stream, &a.instance, nullptr, nullptr, &complete));
  EXPECT_FALSE(JexIceMediaStreamStartConnectivityChecking(&a.stream, &a.instance, &Agent::Checking, &a));
  EXPECT_EQ(a.checkingCalls, 0);
  EXPECT_FALSE(JexIceMediaStreamSend(&a.stream, 1, "x", 1));
  DestroyAgent(&a);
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
                         [](const ::testing::TestParamInfo<RoleCase>& info) { return std::string(info.param.name); });

TEST_F(IceChecksTest, GatheringRollsBackOnEveryAllocationFailure) {
  JexTestForEachAllocationFailure([&](JexAllocator* allocator) {
    Agent a;
    if (!MakeAgent(&a, "A", 2, allocator)) return false;
    bool complete = false;
    bool ok = JexIceMediaStreamStartAddressGathering(&a.stream, &a.instance, nullptr, nullptr, &complete);
    // Components fail independently: success means every one has its
    // candidate.
    for (uint32_t id = 1; ok && id <= 2; ++id) {
      JexVector<JexTransportAddress> v;
      JexTransportAddressVectorConstructDefault(&v, Heap());
      ok = JexIceMediaStreamGetLocalAddresses(&a.stream, id, &a.instance, &v, true) && JexVectorGetSize(&v) == 1;
      JexTransportAddressVectorDestruct(&v);
    }
    DestroyAgent(&a);
    return ok;
  });
}

}  // namespace
