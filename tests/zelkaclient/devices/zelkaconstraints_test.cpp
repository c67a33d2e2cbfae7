// Constraints of screen-type video sources against a fake endpoint.
#include "jex/zelkaclient/devices/zelkaconstraints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/logcapture.h"
#include "jex/os/jexmemory.h"

namespace {

// The callbacks read these fields anew on each call, so a test can change one after Build and the
// constraints see it.
struct FakeEndpoint {
  int32_t profile = 1;
  float cpuUsage = 20;
  uint32_t bitRate = 120;
  bool staticShareSvc = false;
  // Lambdas without captures turn into plain function pointers. The object travels as the pointer
  // that comes first in the table, so it must outlive the constraints that use it.
  ZelkaConstraintsEndpoint Table() {
    return {this, [](void* e) { return static_cast<FakeEndpoint*>(e)->profile; },
            [](void* e) { return static_cast<FakeEndpoint*>(e)->cpuUsage; },
            [](void* e) { return static_cast<FakeEndpoint*>(e)->bitRate; },
            [](void* e) { return static_cast<FakeEndpoint*>(e)->staticShareSvc; }};
  }
};

// What the owner was told: min size and longest interval of each record.
struct Owner {
  // One string for each notification, so the length counts them and the text shows the record, for
  // example 1280x720 max 1920x1080 layers 3.
  std::vector<std::string> updates;
  static void Updated(void* userData, const JexVideoSourceConstraints* r) {
    static_cast<Owner*>(userData)->updates.push_back(
        std::to_string(JexVideoSourceConstraintsGetMinWidth(r)) + "x" +
        std::to_string(JexVideoSourceConstraintsGetMinHeight(r)) + " max " +
        std::to_string(JexVideoSourceConstraintsGetMaxWidth(r)) + "x" +
        std::to_string(JexVideoSourceConstraintsGetMaxHeight(r)) + " layers " +
        std::to_string(r->maxSpatialLayers));
  }
};

class ZelkaConstraintsTest : public ::testing::Test {
 protected:
  // Separate from SetUp because each test picks its kind. If construction fails, built_ stays
  // false, which keeps TearDown from destructing c_.
  void Build(int32_t kind) {
    table_ = endpoint_.Table();
    ASSERT_TRUE(ZelkaConstraintsConstruct(&c_, kind, &table_, &Owner::Updated, &owner_,
                                          JexMemoryGetAllocator()));
    built_ = true;
  }
  void TearDown() override {
    if (built_) ZelkaConstraintsDestruct(&c_);
  }
  FakeEndpoint endpoint_;
  ZelkaConstraintsEndpoint table_;
  Owner owner_;
  ZelkaConstraints c_;
  bool built_ = false;
};

TEST_F(ZelkaConstraintsTest, MaximumRanges) {
  Build(ZELKA_CONSTRAINTS_KIND_SHARE);
  JexTestLogCapture log({.filter = "error@ZelkaConstraints", .category = "ZelkaConstraints"});
  struct Case {
    uint32_t w, h;
    int64_t interval;
    bool accepted;
  };
  // The pixel count must lie between 320x180 = 57600 and 3840x2160 = 8294400, and the interval
  // between 33333333 ns and 5 s, both ends included. 319x180 has only 57420 pixels.
  const Case cases[] = {
      {320, 180, 33333333, true},     {319, 180, 33333333, false},
      {3840, 2160, 33333333, true},   {3841, 2160, 33333333, false},
      {65537, 65536, 33333333, false},  // wraps to 65536 in 32 bits
      {1280, 720, 5000000000, true},  {1280, 720, 5000000001, false},
      {1280, 720, 33333332, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZelkaConstraintsSetMaxConstraints(&c_, c.w, c.h, c.interval), c.accepted)
        << c.w << "x" << c.h << "@" << c.interval;
  }
  const std::vector<std::string> messages = log.Messages();
  // Only the refused calls log an error, one each, so index 2 is the third refusal, 65537x65536,
  // and not the third case of the table.
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(messages[0], "Invalid encode pixels rate 57420, should be in range: 57600 - 8294400");
  EXPECT_EQ(messages[2], "Invalid encode pixels rate 4295032832, should be in range: 57600 - 8294400");
  EXPECT_EQ(messages[3], "Invalid frame interval 5000000001");
}

TEST_F(ZelkaConstraintsTest, SameMaximumNotifiesOnce) {
  Build(ZELKA_CONSTRAINTS_KIND_SHARE);
  JexTestLogCapture log({.filter = "debug@ZelkaConstraints", .category = "ZelkaConstraints"});
  EXPECT_TRUE(ZelkaConstraintsSetMaxConstraints(&c_, 1920, 1080, 66666666));
  // The repeat succeeds but tells the owner nothing.
  EXPECT_TRUE(ZelkaConstraintsSetMaxConstraints(&c_, 1920, 1080, 66666666));
  EXPECT_EQ(owner_.updates.size(), 1u);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "Constraints are the same."), 1) << log.Dump();
  // Zero percent is refused, and the owner does not hear of it.
  EXPECT_FALSE(ZelkaConstraintsSetMaxLimitBitratePct(&c_, 0));
  EXPECT_EQ(owner_.updates.size(), 1u);
  EXPECT_TRUE(ZelkaConstraintsSetMaxLimitBitratePct(&c_, 80));
  EXPECT_EQ(owner_.updates.size(), 2u);
  ZelkaConstraintsSetActualSize(&c_, 1920, 1080);  // unchanged
  EXPECT_EQ(owner_.updates.size(), 2u);
  ZelkaConstraintsSetActualSize(&c_, 1280, 1024);
  EXPECT_EQ(owner_.updates.size(), 3u);
}

// Content kinds: 15 fps asks for at least 720p and layers; 3 fps for 1080p
// and one layer unless the endpoint says static shares use layers.
TEST_F(ZelkaConstraintsTest, ContentMinimumsFollowTheRate) {
  Build(ZELKA_CONSTRAINTS_KIND_SHARE);
  ASSERT_TRUE(ZelkaConstraintsSetMaxConstraints(&c_, 1920, 1080, 66666666));
  EXPECT_TRUE(ZelkaConstraintsIsHighFrameRate(&c_));
  ZelkaVideoOperatingPoint small = {100, 100, 33333333, 0};
  // The requested 100x100 is raised to the minimum for this rate, and the interval becomes
  // 142857142 ns, about 7 frames a second.
  ZelkaConstraintsReconfigureOptimalConfiguration(&c_, &small);
  EXPECT_EQ(c_.optimal.width, 1280u);
  EXPECT_EQ(c_.optimal.frameInterval, 142857142);
  ASSERT_TRUE(ZelkaConstraintsSetMaxConstraints(&c_, 1920, 1080, 333333333));
  EXPECT_FALSE(ZelkaConstraintsIsHighFrameRate(&c_));
  ZelkaConstraintsReconfigureOptimalConfiguration(&c_, &small);
  EXPECT_EQ(c_.optimal.width, 1920u);
  EXPECT_EQ(c_.optimal.frameInterval, 5000000000);
  // The same request again leads to the same optimal point, and the return value is false.
  EXPECT_FALSE(ZelkaConstraintsReconfigureOptimalConfiguration(&c_, &small));
  // Two changes of the maximum and three reconfigurations yield just two records, so not every
  // recomputation reaches the owner.
  EXPECT_EQ(owner_.updates,
            (std::vector<std::string>{"1280x720 max 1920x1080 layers 3",
                                      "1920x1080 max 1920x1080 layers 1"}));
  JexVideoSourceConstraints record;
  JexVideoSourceConstraintsConstruct(&record, "", JexMemoryGetAllocator());
  ASSERT_TRUE(ZelkaConstraintsGetSourceConstraints(&c_, &record));
  // The record lets the interval grow to four times the one set as maximum, here 1333333332 ns.
  EXPECT_EQ(JexVideoSourceConstraintsGetMaxFrameInterval(&record), 4 * 333333333);
  JexVideoSourceConstraintsDestruct(&record);
  endpoint_.staticShareSvc = true;
  EXPECT_TRUE(ZelkaConstraintsUsesLayers(&c_));
}

TEST_F(ZelkaConstraintsTest, CameraLikeKindAndClear) {
  Build(ZELKA_CONSTRAINTS_KIND_VIRTUAL_CAMERA);
  // The values this kind starts with, before a test has set anything.
  EXPECT_EQ(ZelkaConstraintsGetMaxFrameInterval(&c_), 33333333);
  EXPECT_EQ(ZelkaConstraintsGetActualWidth(&c_), 1280u);
  ASSERT_TRUE(ZelkaConstraintsSetFrameInterval(&c_, 66666666));
  // Halving the rate gives one record, whose minimum is lower than the 1280x720 that the share
  // kind asks for at the same rate.
  EXPECT_EQ(owner_.updates, (std::vector<std::string>{"640x360 max 1280x720 layers 3"}));
  ASSERT_TRUE(ZelkaConstraintsClear(&c_));
  // Clear brings back the starting interval in place of the 66666666 set above.
  EXPECT_EQ(ZelkaConstraintsGetMaxFrameInterval(&c_), 33333333);
  EXPECT_GT(ZelkaConstraintsGetWidth(&c_), 0u);
}

TEST(ZelkaConstraintsFreeTest, LadderAndLargestRequest) {
  struct Case {
    uint32_t w, h, roundedW, roundedH;
  };
  // Both sides have to fit the rung: 641x360 is one column too wide for 640x360. 2000x1000 goes to
  // 3840x2160, since it is wider than 1920x1080 although it has fewer pixels.
  const Case cases[] = {{1000, 500, 1280, 720},  {2000, 1000, 3840, 2160}, {640, 360, 640, 360},
                        {641, 360, 1280, 720},   {1, 1, 640, 360}};
  for (const Case& c : cases) {
    ZelkaVideoOperatingPoint p = {c.w, c.h, 33333333, 0};
    EXPECT_TRUE(ZelkaConstraintsRoundUpToLadder(&p));
    EXPECT_EQ(p.width, c.roundedW);
    EXPECT_EQ(p.height, c.roundedH);
  }
  // A size of zero has no rung: the call fails and the width stays zero.
  ZelkaVideoOperatingPoint zero = {0, 0, 33333333, 0};
  EXPECT_FALSE(ZelkaConstraintsRoundUpToLadder(&zero));
  EXPECT_EQ(zero.width, 0u);

  // The result has the largest size and the shortest interval, so of the two 1280x720 requests the
  // one with 33333333 decides.
  const ZelkaVideoOperatingPoint requests[] = {
      {640, 360, 33333333, 0}, {1280, 720, 66666666, 0}, {1280, 720, 33333333, 0}};
  ZelkaVideoOperatingPoint max;
  ZelkaConstraintsGetMaxRemoteRendererCapability(requests, 3, &max);
  EXPECT_EQ(max.width, 1280u);
  EXPECT_EQ(max.frameInterval, 33333333);
  // An empty list gives size 0 and the longest possible interval, and overwrites what the call
  // before left in max.
  ZelkaConstraintsGetMaxRemoteRendererCapability(requests, 0, &max);
  EXPECT_EQ(max.width, 0u);
  EXPECT_EQ(max.frameInterval, INT64_MAX);

  ZelkaVideoOperatingPoint optimal;
  // The 720 passed here bounds the height of the result; the test leaves the exact size open.
  ASSERT_TRUE(ZelkaConstraintsGetOptimalOperatingPoint(1, 80, 33333333, 720, 1,
                                                       JexMemoryGetAllocator(), &optimal));
  EXPECT_LE(optimal.height, 720u);
  EXPECT_GT(optimal.width, 0u);
}

}  // namespace
