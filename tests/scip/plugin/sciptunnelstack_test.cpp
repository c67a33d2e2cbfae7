// The tunnel stack a SCIP signalling stack owns: made with it, given its
// first listening address only, started before it and stopped after it,
// destroyed with it; a factory that fails fails the construction, a tunnel
// that does not start fails the start.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "jex/scip/plugin/jexscipsignalingstack.h"
#include "scip/plugin/scippeer.h"

namespace {

std::vector<std::string> g_calls;  // the fake tunnel's calls, in order
bool g_startFails = false;
bool g_factoryFails = false;

struct FakeTunnel {
  JexScipTunnelStack base;
};

bool AddListener(JexScipTunnelStack*, const char* uri) {
  g_calls.push_back(std::string("listen ") + uri);
  return true;
}
bool Start(JexScipTunnelStack*) {
  g_calls.push_back("start");
  return !g_startFails;
}
void Stop(JexScipTunnelStack*) { g_calls.push_back("stop"); }
void Destroy(JexScipTunnelStack* t) {
  g_calls.push_back("destroy");
  delete reinterpret_cast<FakeTunnel*>(t);
}
const JexScipTunnelStackOps kOps = {
    .addListener = &AddListener, .start = &Start, .stop = &Stop, .destroy = &Destroy};

JexScipTunnelStack* Factory(JexTimerManager*, JexAllocator*) {
  if (g_factoryFails) return nullptr;
  g_calls.push_back("made");
  return &(new FakeTunnel{{&kOps}})->base;
}

class ScipTunnelStack : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(JexCsTlsInitialize());
    ASSERT_TRUE(JexScipPlugInInitialize());
  }
  static void TearDownTestSuite() {
    JexScipPlugInUninitialize();
    JexCsTlsUninitialize();
  }
  void SetUp() override {
    g_calls.clear();
    g_startFails = g_factoryFails = false;
    JexScipSetTunnelStackFactory(&Factory);
  }
  void TearDown() override { JexScipSetTunnelStackFactory(nullptr); }
};

TEST_F(ScipTunnelStack, LivesAndRunsWithItsScipStack) {
  sciptest::Network net;
  {
    sciptest::Node node(net, "scip:alice@127.0.0.1", false, false);
    ASSERT_NE(JexScipSignalingStackGetTunnelStack(node.Stack()), nullptr);
    // A second listener is the SCIP stack's own.
    JexTransportAddress local;
    ASSERT_TRUE(net.Local(&local, false, false));
    JexUri uri;
    ASSERT_NE(JexUriConstructStr(&uri, "scip:alice@127.0.0.1;transport=TCP", JexMemoryGetAllocator()),
              nullptr);
    EXPECT_NE(JexScipSignalingStackAddListener(node.Stack(), &uri, &local), nullptr);
    JexUriDestruct(&uri);
    JexTransportAddressDestruct(&local);
    ASSERT_TRUE(JexScipSignalingStackStart(node.Stack()));
    JexScipSignalingStackStop(node.Stack());
  }
  ASSERT_GE(g_calls.size(), 5u);
  EXPECT_EQ(g_calls[0], "made");
  EXPECT_EQ(g_calls[1].rfind("listen scip:alice@127.0.0.1", 0), 0u) << g_calls[1];
  EXPECT_EQ(g_calls[2], "start");
  EXPECT_EQ(g_calls[3], "stop");
  EXPECT_EQ(g_calls.back(), "destroy");
  EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "destroy"), 1);
}

TEST_F(ScipTunnelStack, FailuresFailTheScipStack) {
  sciptest::Network net;
  g_startFails = true;
  {
    sciptest::Node node(net, "scip:alice@127.0.0.1", false, false);
    EXPECT_FALSE(JexScipSignalingStackStart(node.Stack()));
  }
  EXPECT_EQ(g_calls.back(), "destroy");
  g_factoryFails = true;
  EXPECT_EQ(JexScipSignalingStackConstruct("scip:bob@127.0.0.1", net.Timers(), JexMemoryGetAllocator()),
            nullptr);
  // Without a factory a stack owns none.
  JexScipSetTunnelStackFactory(nullptr);
  sciptest::Node plain(net, "scip:carol@127.0.0.1", false, false);
  EXPECT_EQ(JexScipSignalingStackGetTunnelStack(plain.Stack()), nullptr);
}

}  // namespace
