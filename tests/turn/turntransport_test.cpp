// Default lower local addresses of TURN sockets over datagram and stream
// plug-ins, and the refusals with their reasons.
#include "jex/turn/jexturntransport.h"

#include <gtest/gtest.h>

#include "common/logcapture.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexos.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jextcptransport.h"
#include "jex/transport/jexudptransport.h"
#include "jex/turn/jexturnclient.h"

namespace {

class TurnDefaultLocalAddressTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(JexOsInitialize());
    JexTransportRegisterLogCategories();
    JexTurnGetLogCategory();
  }
  void SetUp() override {
    ASSERT_NE(JexSocketTimerLoopConstruct(&loop_, "Sockets-0", JexThreadGetNormalPriority(),
                                          JexMemoryGetAllocator()),
              nullptr);
    JexSocketEngine* engines[] = {&loop_.engine};
    ASSERT_NE(JexUdpTransportConstruct(&udp_, engines, 1, JexMemoryGetAllocator()), nullptr);
    ASSERT_NE(JexTcpTransportConstruct(&tcp_, engines, 1, JexMemoryGetAllocator()), nullptr);
  }
  void TearDown() override {
    JexTcpTransportDestruct(&tcp_);
    JexUdpTransportDestruct(&udp_);
    JexSocketTimerLoopDestruct(&loop_);
  }
  JexSocketTimerLoop loop_;
  JexUdpTransport udp_;
  JexTcpTransport tcp_;
};

JexSocketAddress Server(int32_t family) {
  JexSocketAddress sa{};
  sa.family = family;
  sa.address[0] = family == JEX_SOCKETADDRESS_FAMILY_IPV4 ? 127 : 0;
  if (family == JEX_SOCKETADDRESS_FAMILY_IPV6) sa.address[15] = 1;
  sa.port = 3478;
  return sa;
}

TEST_F(TurnDefaultLocalAddressTest, DatagramGivesWildcardOfServerFamily) {
  JexTransportPlugIn** udp = &udp_.plugIn;
  for (int32_t family : {JEX_SOCKETADDRESS_FAMILY_IPV4, JEX_SOCKETADDRESS_FAMILY_IPV6}) {
    JexSocketAddress sa = Server(family);
    JexTransportAddress server, local;
    ASSERT_NE(JexTransportAddressConstructFromSocketAddress(&server, udp, &sa), nullptr);
    ASSERT_NE(JexTransportAddressConstructTurnDefaultLocalAddr(&local, udp, &server), nullptr);
    const JexSocketAddress* got = JexTransportAddressGetSocketAddress(&local);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->family, family);
    EXPECT_EQ(got->port, 0u);
    for (uint8_t b : got->address) EXPECT_EQ(b, 0);
    EXPECT_EQ(local.plugIn, udp);
    JexTransportAddressDestruct(&local);
    JexTransportAddressDestruct(&server);
  }
}

TEST_F(TurnDefaultLocalAddressTest, StreamGivesActiveDefault) {
  JexTransportPlugIn** tcp = &tcp_.plugIn;
  JexSocketAddress sa = Server(JEX_SOCKETADDRESS_FAMILY_IPV4);
  JexTransportAddress server, local;
  ASSERT_NE(JexTransportAddressConstructFromSocketAddress(&server, tcp, &sa), nullptr);
  ASSERT_NE(JexTransportAddressConstructTurnDefaultLocalAddr(&local, tcp, &server), nullptr);
  ASSERT_NE(JexTransportAddressGetConnectionMode(&local), nullptr);
  EXPECT_EQ(*JexTransportAddressGetConnectionMode(&local), JEX_TRANSPORTCONNECTIONMODE_ACTIVE);
  EXPECT_EQ(local.plugIn, tcp);
  JexTransportAddressDestruct(&local);
  JexTransportAddressDestruct(&server);
}

TEST_F(TurnDefaultLocalAddressTest, DatagramRefusals) {
  JexTransportPlugIn** udp = &udp_.plugIn;
  JexTestLogCapture log("error@JexTurn");
  JexTransportAddress server, local;
  ASSERT_NE(JexTransportAddressConstructDefault(&server, udp), nullptr);
  EXPECT_EQ(JexTransportAddressConstructTurnDefaultLocalAddr(&local, udp, &server), nullptr);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "dest address does not have socket address"), 1)
      << log.Dump();
  JexTransportAddressDestruct(&server);
  JexSocketAddress odd = Server(JEX_SOCKETADDRESS_FAMILY_IPV4);
  odd.family = 99;
  ASSERT_NE(JexTransportAddressConstructDefault(&server, udp), nullptr);
  JexTransportAddressSetSocketAddress(&server, &odd);
  EXPECT_EQ(JexTransportAddressConstructTurnDefaultLocalAddr(&local, udp, &server), nullptr);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "has unknown address family 99"), 1) << log.Dump();
  JexTransportAddressDestruct(&server);
}

}  // namespace
