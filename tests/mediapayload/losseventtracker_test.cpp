#include "jex/mediapayload/jexlosseventtracker.h"

#include <gtest/gtest.h>

namespace losseventtracker_test {

namespace {

const int64_t kMs = 1000000;

struct Tracker {
  JexLossEventTracker t;
  Tracker() { JexLossEventTrackerConstruct(&t); }
  bool Add(uint32_t seq, int64_t timeMs, uint32_t rttUs = 100000) {
    uint8_t loss = 0;
    JexLossEventTrackerUpdate(&t, seq, rttUs, timeMs * kMs, &loss);
    return loss != 0;
  }
  const JexLossEventInterval& Current() const { return t.intervals[t.currentInterval]; }
};

TEST(LossEventTracker, NoLossNoRate) {
  Tracker k;
  for (uint32_t s = 1; s <= 100; ++s) EXPECT_FALSE(k.Add(s, s * 10));
  EXPECT_EQ(k.t.intervalCount, 1u);
  EXPECT_EQ(JexLossEventTrackerGetLossEventRate(&k.t), 0u);
  EXPECT_EQ(k.Current().end, 100u);
}

TEST(LossEventTracker, LostWhenThreeLaterArrive) {
  Tracker k;
  EXPECT_FALSE(k.Add(1, 10));
  EXPECT_FALSE(k.Add(2, 20));
  EXPECT_FALSE(k.Add(4, 40));
  EXPECT_FALSE(k.Add(5, 50));
  EXPECT_TRUE(k.Add(6, 60));  // packet 3 is lost now
  EXPECT_EQ(k.t.intervalCount, 2u);
  EXPECT_EQ(k.Current().start, 3u);
  EXPECT_GT(k.Current().startTime, 20 * kMs);
  EXPECT_LT(k.Current().startTime, 40 * kMs);
  EXPECT_EQ(k.Current().end, 6u);
  EXPECT_EQ(k.t.recentCount, 0u);
  EXPECT_EQ(k.t.before.sequenceNumber, 6u);
}

TEST(LossEventTracker, LateArrivalIsNotALoss) {
  Tracker k;
  k.Add(1, 10);
  k.Add(2, 20);
  k.Add(4, 40);
  k.Add(3, 41);  // reordered, within the window
  EXPECT_FALSE(k.Add(5, 50));
  EXPECT_FALSE(k.Add(6, 60));
  EXPECT_EQ(k.t.intervalCount, 1u);
}

TEST(LossEventTracker, LossesWithinOneRoundTripFormOneEvent) {
  Tracker k;
  // 10 ms spacing, 100 ms event round trip; losses at 3 and 8 (50 ms apart).
  uint32_t s = 1;
  int events = 0;
  for (; s <= 20; ++s) {
    if (s == 3 || s == 8) continue;
    events += k.Add(s, s * 10);
  }
  EXPECT_EQ(events, 1);
  EXPECT_EQ(k.t.intervalCount, 2u);
  // Another loss far later starts a second event.
  for (; s <= 60; ++s) {
    if (s == 40) continue;
    events += k.Add(s, s * 10);
  }
  EXPECT_EQ(events, 2);
  EXPECT_EQ(k.t.intervalCount, 3u);
}

TEST(LossEventTracker, RateFromIntervals) {
  Tracker k;
  // Every other packet lost with no round trip: each loss is its own event,
  // intervals of length 2 (the lost number and the next received one).
  for (uint32_t s = 1; s < 200; s += 2) k.Add(s, s * 10, 0);
  EXPECT_EQ(k.t.intervalCount, 9u);
  uint32_t rate = JexLossEventTrackerGetLossEventRate(&k.t);
  EXPECT_NEAR((double)rate / 4294967296.0, 0.5, 0.001);
}

TEST(LossEventTracker, AllIntervalsOfLengthOneGiveFullRate) {
  JexLossEventTracker t;
  JexLossEventTrackerConstruct(&t);
  t.intervalCount = 3;
  t.currentInterval = 2;
  for (int i = 0; i < 3; ++i) t.intervals[i] = {(uint32_t)i * 5, (uint32_t)i * 5, 0};
  EXPECT_EQ(JexLossEventTrackerGetLossEventRate(&t), 0xFFFFFFFFu);
  t.intervalCount = 1;
  EXPECT_EQ(JexLossEventTrackerGetLossEventRate(&t), 0u);
}

TEST(LossEventTracker, DuplicatesAndOldPacketsChangeNothing) {
  Tracker k;
  k.Add(1, 10);
  k.Add(2, 20);
  k.Add(4, 40);
  EXPECT_FALSE(k.Add(4, 45));  // duplicate of a recent one
  EXPECT_FALSE(k.Add(2, 46));  // duplicate of before
  EXPECT_FALSE(k.Add(1, 47));  // older
  EXPECT_EQ(k.t.recentCount, 2u);
  EXPECT_EQ(k.t.recent[k.t.latestIndex].sequenceNumber, 4u);
  EXPECT_EQ(k.t.recent[k.t.latestIndex].time, 40 * kMs);
  EXPECT_EQ(k.t.before.sequenceNumber, 2u);
  EXPECT_EQ(k.t.intervalCount, 1u);
}

TEST(LossEventTracker, WrapsAt24Bits) {
  Tracker k;
  uint32_t s = 0xFFFFF0;
  for (int i = 0; i < 40; ++i) EXPECT_FALSE(k.Add((s + i) & 0xFFFFFF, i * 10));
  EXPECT_EQ(k.t.intervalCount, 1u);
  EXPECT_EQ(k.Current().end, (s + 39) & 0xFFFFFF);
}

TEST(LossEventTracker, HugeGapIsBoundedAndCountsLosses) {
  Tracker k;
  k.Add(1, 10);
  k.Add(2, 20);
  EXPECT_TRUE(k.Add(2 + 100000, 30));  // warns and declares the gap lost
  EXPECT_GE(k.t.intervalCount, 2u);
}

}  // namespace

}  // namespace losseventtracker_test
