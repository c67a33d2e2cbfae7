#include "jex/rateshaper/jexclockratetracker.h"

#include <gtest/gtest.h>

#include "common/failingallocator.h"

namespace {

TEST(ClockRateTracker, RateFromSamples) {
  JexTestFailingAllocator fa;
  JexClockRateTracker t;
  JexClockRateTrackerConstruct(&t, 8, fa.Get());
  EXPECT_EQ(JexClockRateTrackerGetRate(&t, 1, 1), 0u);
  ASSERT_TRUE(JexClockRateTrackerAddSample(&t, 1000, 1000000000));
  EXPECT_EQ(JexClockRateTrackerGetRate(&t, 91000, 2000000000), 90000u);
  EXPECT_EQ(JexClockRateTrackerGetRate(&t, 1000, 1000000000), 0u);  // same time: skipped
  JexClockRateTrackerReset(&t);
  // A clock that wrapped past 2^32 still moves forward.
  ASSERT_TRUE(JexClockRateTrackerAddSample(&t, 0xffffff00u, 0));
  EXPECT_EQ(JexClockRateTrackerGetRate(&t, 0x100u, 1000000000), 0x200u);
  JexClockRateTrackerDestruct(&t);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(ClockRateTracker, KeepsAtMostCapacity) {
  JexTestFailingAllocator fa;
  JexClockRateTracker t;
  JexClockRateTrackerConstruct(&t, 2, fa.Get());
  fa.FailAt(1);
  EXPECT_FALSE(JexClockRateTrackerAddSample(&t, 0, 0));
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(JexClockRateTrackerAddSample(&t, (uint32_t)(i * 90000), i * 1000000000LL));
  // Only the last two samples (3 and 4 s) count; a 0 s sample would give a different mean.
  EXPECT_EQ(JexClockRateTrackerGetRate(&t, 5 * 90000 + 900, 5000000000LL),
            (uint64_t)(90900 + 90450) / 2);
  JexClockRateTrackerDestruct(&t);
  EXPECT_EQ(fa.Problems(), "");
}

}  // namespace
