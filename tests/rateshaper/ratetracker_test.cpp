/*
 * Feeds the rate tracker amounts at chosen nanosecond times and compares rate, peak and slot
 * counts with worked values. The fixture starts the library, then builds a tracker with a 1000 ms
 * window on an allocator that can be told to fail. Teardown undoes this in reverse and then asks
 * the allocator for problems.
 */
#include "jex/rateshaper/jexratetracker.h"

#include <gtest/gtest.h>

#include "common/failingallocator.h"
#include "common/logcapture.h"

namespace ratetracker_test {

namespace {

const int64_t kMs = 1000000;

class RateTrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexRateShaperInitialize());
    JexRateTrackerConstruct(&tracker, 1000 * kMs, allocator.Get());
  }
  void TearDown() override {
    JexRateTrackerDestruct(&tracker);
    JexRateShaperUninitialize();
    EXPECT_EQ(allocator.Problems(), "");
  }
  JexTestFailingAllocator allocator;
  JexRateTracker tracker;
};

TEST_F(RateTrackerTest, IdleTrackerAllocatesNothing) {
  EXPECT_EQ(JexRateTrackerGetRateAtTime(&tracker, 5), 0u);
  EXPECT_EQ(JexRateTrackerGetPeakAtTime(&tracker, 5), 0u);
  EXPECT_EQ(tracker.samples, nullptr);
}

TEST_F(RateTrackerTest, RateOverWindow) {
  int64_t t = 10 * kMs;
  for (int i = 0; i < 100; ++i, t += 5 * kMs) JexRateTrackerUpdate(&tracker, 1000, t);
  // The loop leaves t 5 ms past the last update, so step back to 505 ms; all 100 updates of 1000
  // lie within the window there.
  t -= 5 * kMs;
  EXPECT_EQ(JexRateTrackerGetRateAtTime(&tracker, t), 100000u);
  EXPECT_EQ(JexRateTrackerGetPeakAtTime(&tracker, t), 1000u);
  EXPECT_EQ(JexRateTrackerGetRateAtTime(&tracker, t + 1001 * kMs), 0u);
  EXPECT_EQ(tracker.liveSlots, 0u);
}

TEST_F(RateTrackerTest, SlotsAndPeak) {
  EXPECT_EQ(JexRateTrackerUpdateAndGetRate(&tracker, 7, kMs), 7u);
  EXPECT_EQ(JexRateTrackerGetPeakAtTime(&tracker, kMs), 0u);  // only the newest slot
  JexRateTrackerUpdate(&tracker, 9, 15 * kMs);                // same slot
  EXPECT_EQ(tracker.liveSlots, 1u);
  for (int i = 1; i <= 60; ++i) JexRateTrackerUpdate(&tracker, 1, kMs + i * 21 * kMs);
  JexRateTrackerGetRateAtTime(&tracker, kMs + 60 * 21 * kMs);
  EXPECT_LE(tracker.liveSlots, 50u);
  EXPECT_EQ(JexRateTrackerGetPeakAtTime(&tracker, kMs + 60 * 21 * kMs), 1u);
}

TEST_F(RateTrackerTest, FullRingDropsOldest) {
  // The last update is at 1050 ms, when the samples from 21 and 42 ms are over 1000 ms old, yet
  // just one unit is gone: an update drops for lack of room, not for age.
  for (int i = 0; i < 51; ++i) JexRateTrackerUpdate(&tracker, 1, i * 21 * kMs / 1);
  EXPECT_EQ(tracker.liveSlots, 50u);
  EXPECT_EQ(tracker.totalAmount, 50u);
}

TEST_F(RateTrackerTest, TimeBackwards) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexRateTracker", .onlyCategory = true});
  JexRateTrackerUpdate(&tracker, 1, 100 * kMs);
  JexRateTrackerUpdate(&tracker, 1, 90 * kMs);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Time has gone backwards"), 0);
  JexRateTrackerUpdate(&tracker, 1, 60 * kMs);
  // The step is measured from the previous update, 90 to 60 ms, not from the latest time seen.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Time has gone backwards by 30.000 ms"), 1) << log.Dump();
  EXPECT_EQ(tracker.totalCount, 3u);
}

TEST_F(RateTrackerTest, AllocationFailureRecordsNothing) {
  allocator.FailAt(1);
  EXPECT_EQ(JexRateTrackerUpdateAndGetRate(&tracker, 5, kMs), 0u);
  EXPECT_EQ(JexRateTrackerGetRateAtTime(&tracker, kMs), 0u);
  // A failed update is not final: the next one allocates again.
  EXPECT_EQ(JexRateTrackerUpdateAndGetRate(&tracker, 5, kMs), 5u);
  JexRateTrackerReset(&tracker);
  EXPECT_EQ(JexRateTrackerGetRateAtTime(&tracker, kMs), 0u);
}

}  // namespace

}  // namespace ratetracker_test
