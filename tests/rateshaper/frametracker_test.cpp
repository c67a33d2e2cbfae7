#include "jex/rateshaper/jexframetracker.h"

#include <gtest/gtest.h>

#include "common/failingallocator.h"
#include "jex/os/jexmemory.h"
#include "jex/rateshaper/jexratetracker.h"

namespace {

const int64_t kMs = 1000000;
const int64_t kT0 = 10000 * kMs;

struct Tracker {
  JexFrameTracker t;
  explicit Tracker(JexAllocator* a = JexMemoryGetAllocator()) {
    EXPECT_NE(JexFrameTrackerConstruct(&t, a), nullptr);
  }
  ~Tracker() { JexFrameTrackerDestruct(&t); }
  bool Add(uint32_t key, uint8_t category, int64_t time) {
    bool added = false;
    EXPECT_TRUE(JexFrameTrackerAddFrame(&t, key, category, time, &added));
    return added;
  }
};

TEST(FrameTracker, CountsEachFrameOncePerSecond) {
  Tracker k;
  EXPECT_TRUE(k.Add(3000, 0, kT0));
  EXPECT_FALSE(k.Add(3000, 0, kT0 + 10 * kMs));  // second packet of the frame
  EXPECT_TRUE(k.Add(3000, 1, kT0 + 10 * kMs));   // another category counts apart
  EXPECT_TRUE(k.Add(6000, 0, kT0 + 33 * kMs));
  EXPECT_EQ(JexFrameTrackerGetFrameCount(&k.t, kT0 + 40 * kMs), 3u);
  // The first arrival of 3000 in category 0 leaves at exactly one second.
  EXPECT_EQ(JexFrameTrackerGetFrameCount(&k.t, kT0 + 1000 * kMs), 2u);
  EXPECT_TRUE(k.Add(3000, 0, kT0 + 1001 * kMs));  // counts again
  EXPECT_EQ(JexFrameTrackerGetFrameCount(&k.t, kT0 + 1020 * kMs), 2u);
  EXPECT_EQ(JexFrameTrackerGetFrameCount(&k.t, kT0 + 1100 * kMs), 1u);
  EXPECT_EQ(JexFrameTrackerGetFrameCount(&k.t, kT0 + 5000 * kMs), 0u);
}

TEST(FrameTracker, RefusesCategoryFour) {
  Tracker k;
  bool added = true;
  EXPECT_FALSE(JexFrameTrackerAddFrame(&k.t, 1, 4, kT0, &added));
  EXPECT_TRUE(added);  // untouched
  EXPECT_EQ(JexFrameTrackerGetFrameCount(&k.t, kT0), 0u);
}

TEST(FrameTracker, RingGrowsPastItsFirstCapacity) {
  Tracker k;
  for (uint32_t i = 0; i < 100; ++i) EXPECT_TRUE(k.Add(i, (uint8_t)(i % 4), kT0 + i * kMs));
  EXPECT_EQ(JexFrameTrackerGetFrameCount(&k.t, kT0 + 100 * kMs), 100u);
  EXPECT_EQ(JexFrameTrackerGetFrameCount(&k.t, kT0 + 1050 * kMs), 49u);
}

TEST(FrameTracker, AllocationFailuresCountNothing) {
  JexTestFailingAllocator fa;
  {
    Tracker k(fa);
    fa.FailAt(1);  // the tree node
    bool added = true;
    EXPECT_TRUE(JexFrameTrackerAddFrame(&k.t, 1, 0, kT0, &added));
    EXPECT_FALSE(added);
    fa.FailAt(2);  // the ring
    EXPECT_FALSE(JexFrameTrackerAddFrame(&k.t, 2, 0, kT0, &added));
    EXPECT_FALSE(added);
    EXPECT_EQ(JexFrameTrackerGetFrameCount(&k.t, kT0), 0u);
    fa.NeverFail();
    EXPECT_TRUE(k.Add(2, 0, kT0));
    EXPECT_EQ(JexFrameTrackerGetFrameCount(&k.t, kT0), 1u);
  }
  EXPECT_EQ(fa.Problems(), "");
}

// Once a stream has filled its second, each new frame takes the node of one
// that expired: nothing is allocated per frame.
TEST(FrameTracker, SteadyStreamAllocatesNothing) {
  JexTestFailingAllocator fa;
  {
    Tracker k(fa);
    const int64_t kFrame = 20 * kMs;
    uint32_t key = 0;
    int64_t t = kT0;
    for (int i = 0; i < 100; ++i, key += 960, t += kFrame) EXPECT_TRUE(k.Add(key, 0, t));
    JexSizeT warm = fa.Allocations();
    for (int i = 0; i < 500; ++i, key += 960, t += kFrame) {
      EXPECT_TRUE(k.Add(key, 0, t));
      EXPECT_FALSE(k.Add(key, 0, t + kMs));  // a second packet of the frame
    }
    EXPECT_EQ(fa.Allocations(), warm);
    EXPECT_EQ(JexFrameTrackerGetFrameCount(&k.t, t - kFrame), 50u);
  }
  EXPECT_EQ(fa.Problems(), "");
}

// A frame rate that keeps climbing (a second that holds ever more frames)
// takes a chunk of nodes per doubling, not a node per new frame.
TEST(FrameTracker, ClimbingFrameRateAllocatesPerDoubling) {
  JexTestFailingAllocator fa;
  {
    Tracker k(fa);
    const uint32_t kFrames = 8192;
    for (uint32_t i = 0; i < kFrames; ++i)
      EXPECT_TRUE(k.Add(i * 90, (uint8_t)(i % 2), kT0 + (int64_t)i * 100000));
    EXPECT_EQ(JexFrameTrackerGetFrameCount(&k.t, kT0 + (int64_t)kFrames * 100000), kFrames);
    // Nodes: 32, 32, 64, ... 8192 (9 chunks); the ring: 32 ... 8192 (9).
    EXPECT_LE(fa.Allocations(), 20u);
  }
  EXPECT_EQ(fa.Problems(), "");
}

TEST(RateShaperModule, RegistersItsCategories) {
  ASSERT_TRUE(JexRateShaperInitialize());
  EXPECT_NE(JexFrameRateTrackerLogCategory, JEX_LOGCATEGORY_INVALID);
  EXPECT_NE(JexFrameTrackerLogCategory, JEX_LOGCATEGORY_INVALID);
  EXPECT_NE(JexRateTrackerLogCategory, JEX_LOGCATEGORY_INVALID);
  EXPECT_NE(JexLeakyBucketLogCategory, JEX_LOGCATEGORY_INVALID);
  EXPECT_STREQ(JexLogGetCategoryDescription(JexFrameTrackerLogCategory),
               "Tracker of relayed/dropped frames");
  JexRateShaperUninitialize();
  EXPECT_EQ(JexFrameTrackerLogCategory, JEX_LOGCATEGORY_INVALID);
}

}  // namespace
