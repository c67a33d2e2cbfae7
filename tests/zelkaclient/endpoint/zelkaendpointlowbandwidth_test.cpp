// The endpoint's low-bandwidth settings and its answer to a room's monitor
// events: defaults, every value accepted and read back, the application's
// listener and the number of remote videos a room is given.
#include "jex/zelkaclient/endpoint/zelkaendpointlowbandwidth.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointoptions.h"
#include "jex/zelkaclient/endpoint/zelkareconnect.h"
#include "tests/common/zelkaendpointfixture.h"

namespace zelkaendpointlowbandwidthtest {

// The listener lambdas in this file capture nothing, so they record what they hear in this
// namespace-level vector. It outlives each test, and SetUp empties it so that strings left by one
// test can't count in the next.
std::vector<std::string> g_heard;

class ZelkaEndpointLowBandwidthTest : public ZelkaEndpointFixture {
 protected:
  ZelkaEndpointLowBandwidthTest() : ZelkaEndpointFixture("zelkaendpointlowbw") {}
  void SetUp() override {
    ZelkaEndpointFixture::SetUp();
    g_heard.clear();
    e_ = ZelkaEndpointGet(&endpoint_, "test");
    // A fatal failure in SetUp makes GoogleTest skip the test body, which is why the tests use e_
    // without a null check of their own.
    ASSERT_NE(e_, nullptr);
  }
  ZelkaEndpoint* e_ = nullptr;
};

TEST_F(ZelkaEndpointLowBandwidthTest, DefaultsAndEveryValueIsAccepted) {
  // The defaults have to be read before the loop below, because its setters overwrite all five
  // numbers on this same endpoint.
  EXPECT_FALSE(ZelkaEndpointGetDisableVideoOnLowBandwidth(e_));
  EXPECT_EQ(ZelkaEndpointGetDisableVideoOnLowBandwidthResponseTime(e_), 30u);
  EXPECT_EQ(ZelkaEndpointGetDisableVideoOnLowBandwidthSampleTime(e_), 5u);
  EXPECT_EQ(ZelkaEndpointGetDisableVideoOnLowBandwidthThreshold(e_), 200u);
  EXPECT_EQ(ZelkaEndpointGetDisableVideoOnLowBandwidthRecoveryTime(e_), 0u);
  EXPECT_EQ(ZelkaEndpointGetDisableVideoOnLowBandwidthAudioStreams(e_), 3u);
  // The five numeric settings share one setter and one getter signature, so a pair of function
  // pointers per row lets one loop cover them. The on/off setting takes a bool and is checked
  // separately at the end.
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
    // Both ends of the uint32_t range are included: 0 must not be refused or replaced by a
    // default, and 0xFFFFFFFF must come back without clamping or narrowing. Each value replaces
    // the previous one, so a setter that ignored its argument would fail on the next read.
    for (uint32_t value : {0u, 1u, 77u, 0xFFFFFFFFu}) {
      EXPECT_TRUE(row.set(e_, value));
      EXPECT_EQ(row.get(e_), value);
    }
  }
  EXPECT_TRUE(ZelkaEndpointSetDisableVideoOnLowBandwidth(e_, true));
  EXPECT_TRUE(ZelkaEndpointGetDisableVideoOnLowBandwidth(e_));
}

TEST_F(ZelkaEndpointLowBandwidthTest, MonitorEventsReachTheApplicationAndSetTheRemoteVideos) {
  // Registration comes before the first event, since "started" is expected from event 1.
  ASSERT_TRUE(ZelkaEndpointRegisterDisableVideoOnLowBwEventListener(
      e_, [](const JexSharedVoidPtr*) { g_heard.push_back("started"); },
      [](const JexSharedVoidPtr*) { g_heard.push_back("ended"); }));
  // Event 1 yields 0 remote videos and raises the video-off flag; event 2 lowers the flag and
  // yields 8 again. The test sends both without first turning on the disable-video setting.
  EXPECT_EQ(ZelkaEndpointOnLowBandwidthEvent_(&endpoint_, 1), 0u);
  EXPECT_TRUE(ZelkaEndpointIsLowBandwidthVideoOff_(e_));
  EXPECT_EQ(ZelkaEndpointOnLowBandwidthEvent_(&endpoint_, 2), 8u);  // the endpoint's participants
  EXPECT_FALSE(ZelkaEndpointIsLowBandwidthVideoOff_(e_));
  // A value other than 1 or 2 still gets the current count, 8, but reaches neither listener: the
  // exact comparison below would fail on a third entry.
  EXPECT_EQ(ZelkaEndpointOnLowBandwidthEvent_(&endpoint_, 9), 8u);
  EXPECT_EQ(g_heard, (std::vector<std::string>{"started", "ended"}));
  // Without an endpoint a room gets the defaults.
  JexSharedVoidPtr none;
  JexSharedVoidPtrConstructDefault(&none);
  // With an empty pointer, event 1 still gives 0, while event 2 gives 15 instead of this
  // endpoint's 8.
  EXPECT_EQ(ZelkaEndpointOnLowBandwidthEvent_(&none, 1), 0u);
  EXPECT_EQ(ZelkaEndpointOnLowBandwidthEvent_(&none, 2), 15u);
}

// The option keys reach the reconnection and the low-bandwidth settings,
// and the endpoint's options text reports the reconnection's.
TEST_F(ZelkaEndpointLowBandwidthTest, OptionKeysReachTheSettingsAndTheOptionsTextReportsThem) {
  ASSERT_TRUE(ZelkaEndpointSetAdvancedOptions(
      e_, "{\"enableAutoReconnect\":true,\"maxReconnectAttempts\":7,\"reconnectBackoff\":9}"));
  EXPECT_TRUE(ZelkaEndpointGetAutoReconnect(e_));
  EXPECT_EQ(ZelkaEndpointGetAutoReconnectMaxAttempts(e_), 7u);
  EXPECT_EQ(ZelkaEndpointGetAutoReconnectAttemptBackOff(e_), 9u);
  const std::string text = ZelkaEndpointGetOptions(e_);
  // The searched text has no space after the colon, so these checks depend on the options being
  // written as compact JSON.
  EXPECT_NE(text.find("\"enableAutoReconnect\":true"), std::string::npos) << text;
  EXPECT_NE(text.find("\"maxReconnectAttempts\":7"), std::string::npos) << text;
  EXPECT_NE(text.find("\"reconnectBackoff\":9"), std::string::npos) << text;
  // The flag is true from the earlier call, so reading false shows that this second entry point
  // changes the same setting.
  ASSERT_TRUE(ZelkaEndpointSetOptions(e_, "{\"enableAutoReconnect\":false}"));
  EXPECT_FALSE(ZelkaEndpointGetAutoReconnect(e_));

  // Each value differs from its default (12 against 30, 2 against 5, 300 against 200, 4 against 0,
  // 1 against 3) and from the others, so an ignored or swapped key shows up.
  ASSERT_TRUE(ZelkaEndpointSetAdvancedOptions(
      e_, "{\"disableVideoOnLowBw\":true,\"disableVideoOnLowBwResponseTime\":12,"
          "\"disableVideoOnLowBwSampleTime\":2,\"disableVideoOnLowBwBandwidthThreshold\":300,"
          "\"disableVideoOnLowBwRecoveryTime\":4,\"disableVideoOnLowBwAudioStreams\":1}"));
  EXPECT_TRUE(ZelkaEndpointGetDisableVideoOnLowBandwidth(e_));
  EXPECT_EQ(ZelkaEndpointGetDisableVideoOnLowBandwidthResponseTime(e_), 12u);
  EXPECT_EQ(ZelkaEndpointGetDisableVideoOnLowBandwidthSampleTime(e_), 2u);
  EXPECT_EQ(ZelkaEndpointGetDisableVideoOnLowBandwidthThreshold(e_), 300u);
  EXPECT_EQ(ZelkaEndpointGetDisableVideoOnLowBandwidthRecoveryTime(e_), 4u);
  EXPECT_EQ(ZelkaEndpointGetDisableVideoOnLowBandwidthAudioStreams(e_), 1u);
}

// The CPU use the local camera sizes its capture by: a percentage of the
// system's, read from the kernel's counters (a value exists at once).
TEST_F(ZelkaEndpointLowBandwidthTest, CpuUsageIsAPercentageAtOnce) {
  // The load varies between runs, so only the inclusive range 0 to 100 is checked. The result is
  // signed, which lets the lower bound catch a negative value.
  const int32_t usage = ZelkaEndpointGetCpuUsage(e_);
  EXPECT_GE(usage, 0);
  EXPECT_LE(usage, 100);
}

}  // namespace zelkaendpointlowbandwidthtest
