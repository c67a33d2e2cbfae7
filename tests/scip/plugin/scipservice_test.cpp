// The SCIP service over its one stack: set-up, repeated start and stop, the
// last release of a running service, the stack's interface and signalling
// connection, a refused listener, every allocation failing in turn, and a
// session through the service's interface accepted by a router over TLS.
#include "jex/scip/plugin/jexscipservice.h"

#include <gtest/gtest.h>

#include <atomic>

#include "common/failingallocator.h"
#include "scip/plugin/scippeer.h"
#include "scip/plugin/scipsessionpeer.h"

namespace scipservice_test {
namespace {

using sciptest::Network;
using sciptest::Node;

class ScipServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(JexCsTlsInitialize());
    ASSERT_TRUE(JexScipPlugInInitialize());
  }
  static void TearDownTestSuite() {
    JexScipPlugInUninitialize();
    JexCsTlsUninitialize();
  }
  // A listener address of 127.0.0.1 (port 0: any, else that one).
  static bool Address(Network& net, JexTransportAddress* a, bool tls, uint16_t port = 0) {
    if (port == 0) return net.Local(a, tls, false);
    const std::string name = "127.0.0.1:" + std::to_string(port);
    return JexTransportAddressConstructFromName(a, tls ? net.Tls() : net.Tcp(), name.c_str(),
                                                name.size()) != nullptr;
  }
  struct Uri {
    JexUri u;
    explicit Uri(const char* text) {
      EXPECT_NE(JexUriConstructStr(&u, text, JexMemoryGetAllocator()), nullptr);
    }
    ~Uri() { JexUriDestruct(&u); }
  };
};

TEST_F(ScipServiceTest, SetUpStartStopAndTheLastRelease) {
  Network net;
  JexScipService* s = JexScipServiceCreate("scip:ep@127.0.0.1", net.Timers(), JexMemoryGetAllocator());
  ASSERT_NE(s, nullptr);
  JexScipSignalingStack* stack = JexScipServiceGetStack(s);
  ASSERT_NE(stack, nullptr);
  EXPECT_EQ(stack->core.dscp, -1);
  JexScipServiceSetDscp(s, 46);
  EXPECT_EQ(stack->core.dscp, 46);
  // Slot 1 of the interface and the service's own accessor agree.
  EXPECT_EQ(JexScipServiceGetSignalingConnection(s), stack->ops->getSignalingConnection(stack));
  EXPECT_NE(JexScipServiceGetSignalingConnection(s), nullptr);
  Uri local("scip:ep@127.0.0.1;transport=TCP");
  JexTransportAddress a;
  ASSERT_TRUE(Address(net, &a, false));
  EXPECT_TRUE(JexScipServiceAddListener(s, &local.u, &a));
  JexTransportAddressDestruct(&a);
  EXPECT_FALSE(JexScipServiceAddListener(s, &local.u, nullptr));
  EXPECT_FALSE(JexScipServiceIsRunning(s));
  ASSERT_TRUE(JexScipServiceStart(s));
  EXPECT_TRUE(JexScipServiceIsRunning(s));
  EXPECT_TRUE(JexScipServiceStart(s));  // running: no effect
  JexScipServiceStop(s);
  EXPECT_FALSE(JexScipServiceIsRunning(s));
  JexScipServiceStop(s);  // stopped: no effect
  ASSERT_TRUE(JexScipServiceStart(s));  // and again
  // Another holder keeps it alive; the last release of a running service
  // stops it (the sanitizers see nothing left).
  JexScipServiceAddReference(s);
  JexScipServiceRelease(s);
  EXPECT_TRUE(JexScipServiceIsRunning(s));
  JexScipServiceRelease(s);
  // Nothing is asked of no service.
  EXPECT_EQ(JexScipServiceGetStack(nullptr), nullptr);
  EXPECT_FALSE(JexScipServiceStart(nullptr));
  JexScipServiceStop(nullptr);
  JexScipServiceRelease(nullptr);
}

// A port another socket holds cannot be listened on.
TEST_F(ScipServiceTest, AListenerOnAPortInUseIsRefused) {
  Network net;
  Node other(net, "scip:other@127.0.0.1", false, false);
  ASSERT_NE(other.Port(), 0);
  JexScipService* s = JexScipServiceCreate("scip:ep@127.0.0.1", net.Timers(), JexMemoryGetAllocator());
  ASSERT_NE(s, nullptr);
  Uri local("scip:ep@127.0.0.1;transport=TCP");
  JexTransportAddress a;
  ASSERT_TRUE(Address(net, &a, false, other.Port()));
  EXPECT_FALSE(JexScipServiceAddListener(s, &local.u, &a));
  JexTransportAddressDestruct(&a);
  JexScipServiceRelease(s);
}

TEST_F(ScipServiceTest, CreationUndoesEveryStepOnFailure) {
  Network net;
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexScipService* s = JexScipServiceCreate("scip:x@y", net.Timers(), a);
    if (s == nullptr) return false;
    JexScipServiceRelease(s);
    return true;
  });
}

// A session made through the service's interface (slot 6) reaches a router
// over TLS and is accepted; the service's stop ends it.
TEST_F(ScipServiceTest, ASessionThroughTheInterfaceIsAccepted) {
  JexTestLogCapture log("warning@all");
  Network net;
  sciptest::Callee callee;
  Node router(net, "scip:router@127.0.0.1", true, true);
  router.Stack()->ops->setSessionHandler(router.Stack(), callee.Get());
  ASSERT_TRUE(JexScipSignalingStackStart(router.Stack()));
  JexScipService* s = JexScipServiceCreate("scip:ep@127.0.0.1", net.Timers(), JexMemoryGetAllocator());
  ASSERT_NE(s, nullptr);
  Uri local("scip:ep@127.0.0.1;transport=TLS");
  JexTransportAddress a;
  ASSERT_TRUE(Address(net, &a, true));
  ASSERT_TRUE(JexScipServiceAddListener(s, &local.u, &a));
  JexTransportAddressDestruct(&a);
  ASSERT_TRUE(JexScipServiceStart(s));
  ASSERT_EQ(JexScipSignalingConnectionLogin(JexScipServiceGetSignalingConnection(s)), 0);
  const std::string routerText = router.Uri("router");
  Uri peer(routerText.c_str());
  JexScipSignalingStack* stack = JexScipServiceGetStack(s);
  JexScipSession* session =
      stack->ops->createSession(stack, routerText.c_str(), &peer.u, nullptr, nullptr);
  ASSERT_NE(session, nullptr);
  sciptest::Capabilities caps(1000);
  session->ops->setLocalCapabilities(session, caps.Get());
  sciptest::SessionListener listener;
  ASSERT_TRUE(session->ops->initiate(session, listener.Get()));
  EXPECT_TRUE(listener.WaitFor("accepted")) << log.Dump();
  EXPECT_TRUE(callee.WaitSession());
  JexScipSessionStop(session);
  JexScipSessionRelease(session);
  JexScipServiceStop(s);
  JexScipServiceRelease(s);
  // The router's stack stops (telling the callee's listener) before the
  // callee lets go of its sessions, which go before the stack.
  JexScipSignalingStackStop(router.Stack());
  callee.Clear();
}

// What the releasing thread of a round does: lets go of the session as soon
// as it runs (racing the service's stop and release), or only once the
// service's last reference is gone (the stack's owner let go first).
struct SessionReleaser {
  JexScipSession* session;
  bool afterTheService;
  std::atomic<bool>* serviceGone;
  static void* Main(JexThread*, void* argument) {
    auto* r = static_cast<SessionReleaser*>(argument);
    while (r->afterTheService && !r->serviceGone->load()) JexThreadSleep(100000);
    JexScipSessionRelease(r->session);
    return nullptr;
  }
};

// A session made on the service's stack is released on another of the
// library's threads while the service stops and lets go of its stack, or
// after that: the session's dialog keeps what its remote entity reaches
// until the dialog is destructed, and the stack goes with the last of
// them, on a clean-up thread when that is a library thread. Every round
// frees every block once.
TEST_F(ScipServiceTest, ASessionReleasedOnAnotherThreadWhileTheServiceStops) {
  Network net;
  const char* peerText = "scip:router@127.0.0.1:9;transport=TCP";
  Uri local("scip:ep@127.0.0.1;transport=TCP");
  Uri peer(peerText);
  for (int round = 0; round < 120; ++round) {
    JexTestFailingAllocator fa;
    JexScipService* s = JexScipServiceCreate("scip:ep@127.0.0.1", net.Timers(), fa.Get());
    ASSERT_NE(s, nullptr);
    JexTransportAddress a;
    ASSERT_TRUE(Address(net, &a, false));
    ASSERT_TRUE(JexScipServiceAddListener(s, &local.u, &a));
    JexTransportAddressDestruct(&a);
    ASSERT_TRUE(JexScipServiceStart(s));
    JexScipSignalingStack* stack = JexScipServiceGetStack(s);
    JexRemoteEntity* remote = JexScipSignalingStackGetRemote(&stack->core, &peer.u, nullptr);
    ASSERT_NE(remote, nullptr);
    JexScipSession* session =
        JexScipSignalingStackCreateSessionDialog(&stack->core, remote, "ep", peerText, false);
    JexRemoteEntityRelease(remote);
    ASSERT_NE(session, nullptr);
    std::atomic<bool> serviceGone{false};
    SessionReleaser releaser{session, round % 2 == 1, &serviceGone};
    JexThread thread;
    ASSERT_NE(JexThreadConstruct(&thread, "Releaser", JexThreadGetNormalPriority(), nullptr,
                                 &SessionReleaser::Main, &releaser),
              nullptr);
    ASSERT_TRUE(JexThreadStart(&thread));
    JexScipServiceStop(s);
    JexScipServiceRelease(s);
    serviceGone.store(true);
    JexThreadDestruct(&thread);
    // Released after the owner, the session took the stack with it, on a
    // clean-up thread.
    const JexSizeT cleanUps = JexProtocolStackJoinCleanUps(true);
    if (releaser.afterTheService) {
      EXPECT_EQ(cleanUps, 1u) << "round " << round;
    }
    ASSERT_EQ(fa.Problems(), "") << "round " << round;
  }
}

}  // namespace
}  // namespace scipservice_test
