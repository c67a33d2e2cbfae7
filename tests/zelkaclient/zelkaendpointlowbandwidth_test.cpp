// The endpoint's low-bandwidth settings and its answer to a room's monitor
// events: defaults, every value accepted and read back, the application's
// listener and the number of remote videos a room is given.
#include "jex/zelkaclient/zelkaendpointlowbandwidth.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jex/zelkaclient/zelkaendpoint.h"
#include "tests/common/zelkaendpointfixture.h"

namespace zelkaendpointlowbandwidthtest {

std::vector<std::string> g_heard;

class ZelkaEndpointLowBandwidthTest : public ZelkaEndpointFixture {
 protected:
  ZelkaEndpointLowBandwidthTest() : ZelkaEndpointFixture("zelkaendpointlowbw") {}
  void SetUp() override {
    ZelkaEndpointFixture::SetUp();
    g_heard.clear();
    e_ = ZelkaEndpointGet(&endpoint_, "test");
    ASSERT_NE(e_, nullptr);
  }
  ZelkaEndpoint* e_ = nullptr;
};

TEST_F(ZelkaEndpointLowBandwidthTest, DefaultsAndEveryValueIsAccepted) {
  EXPECT_FALSE(ZelkaEndpointGetDisableVideoOnLowBandwidth(e_));
  EXPECT_EQ(ZelkaEndpointGetDisableVideoOnLowBandwidthResponseTime(e_), 30u);
  EXPECT_EQ(ZelkaEndpointGetDisableVideoOnLowBandwidthSampleTime(e_), 5u);
  EXPECT_EQ(ZelkaEndpointGetDisableVideoOnLowBandwidthThreshold(e_), 200u);
  EXPECT_EQ(ZelkaEndpointGetDisableVideoOnLowBandwidthRecoveryTime(e_), 0u);
  EXPECT_EQ(ZelkaEndpointGetDisableVideoOnLowBandwidthAudioStreams(e_), 3u);
  struct Row {
    bool (*set)(ZelkaEndpoint*, uint32_t);
    uint32_t (*get)(ZelkaEndpoint*);
  };
  const Row rows[] = {
      {&ZelkaEndpointSetDisableVideoOnLowBandwidthResponseTime, &ZelkaEndpointGetDisableVideoOnLowBandwidthResponseTime},
      {&ZelkaEndpointSetDisableVideoOnLowBandwidthSampleTime, &ZelkaEndpointGetDisableVideoOnLowBandwidthSampleTime},
      {&ZelkaEndpointSetDisableVideoOnLowBandwidthThreshold, &ZelkaEndpointGetDisableVideoOnLowBandwidthThreshold},
      {&ZelkaEndpointSetDisableVideoOnLowBandwidthRecoveryTime, &ZelkaEndpointGetDisableVideoOnLowBandwidthRecoveryTime},
      {&ZelkaEndpointSetDisableVideoOnLowBandwidthAudioStreams, &ZelkaEndpointGetDisableVideoOnLowBandwidthAudioStreams}};
  for (const Row& row : rows) {
    for (uint32_t value : {0u, 1u, 77u, 0xFFFFFFFFu}) {
      EXPECT_TRUE(row.set(e_, value));
      EXPECT_EQ(row.get(e_), value);
    }
  }
  EXPECT_TRUE(ZelkaEndpointSetDisableVideoOnLowBandwidth(e_, true));
  EXPECT_TRUE(ZelkaEndpointGetDisableVideoOnLowBandwidth(e_));
}

TEST_F(ZelkaEndpointLowBandwidthTest, MonitorEventsReachTheApplicationAndSetTheRemoteVideos) {
  ASSERT_TRUE(ZelkaEndpointRegisterDisableVideoOnLowBwEventListener(
      e_, [](const JexSharedVoidPtr*) { g_heard.push_back("started"); },
      [](const JexSharedVoidPtr*) { g_heard.push_back("ended"); }));
  EXPECT_EQ(ZelkaEndpointOnLowBandwidthEvent_(&endpoint_, 1), 0u);
  EXPECT_TRUE(ZelkaEndpointIsLowBandwidthVideoOff_(e_));
  EXPECT_EQ(ZelkaEndpointOnLowBandwidthEvent_(&endpoint_, 2), 8u);  // the endpoint's participants
  EXPECT_FALSE(ZelkaEndpointIsLowBandwidthVideoOff_(e_));
  EXPECT_EQ(ZelkaEndpointOnLowBandwidthEvent_(&endpoint_, 9), 8u);
  EXPECT_EQ(g_heard, (std::vector<std::string>{"started", "ended"}));
  // Without an endpoint a room gets the defaults.
  JexSharedVoidPtr none;
  JexSharedVoidPtrConstructDefault(&none);
  EXPECT_EQ(ZelkaEndpointOnLowBandwidthEvent_(&none, 1), 0u);
  EXPECT_EQ(ZelkaEndpointOnLowBandwidthEvent_(&none, 2), 15u);
}

}  // namespace zelkaendpointlowbandwidthtest
