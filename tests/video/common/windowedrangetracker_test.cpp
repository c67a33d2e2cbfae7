/*
 * Feeds timed samples to a tracker that keeps the minimum and maximum of the current and the
 * previous window, and checks its fields directly after each update. A running average moves by a
 * sixteenth of the difference to each sample and decides which samples are outliers. Outliers stay
 * out of the range until enough have come, and then enter it as their own average. Empty ranges
 * and a missing average are marked by the int64_t limits, so the first update has to come before
 * any state is meaningful.
 */
#include "jex/video/common/jexwindowedrangetracker.h"

#include <gtest/gtest.h>
#include <string.h>

namespace {

// A tracker past its first sample with the given average.
JexWindowedRangeTracker WithAverage(int64_t average, int64_t low = 0, int64_t high = 0) {
  JexWindowedRangeTracker t;
  JexWindowedRangeTrackerConstruct(&t, 1000, nullptr);
  // This update starts the window at time 0, so the tests' samples at time 1 fall inside it. The
  // average and the range are then overwritten, which avoids feeding in a long run of samples.
  JexWindowedRangeTrackerUpdate(&t, 0, low);
  t.smoothed = average;
  t.minimum = low;
  t.maximum = high;
  return t;
}

TEST(WindowedRangeTracker, FirstAndSecondSample) {
  JexWindowedRangeTracker t;
  JexWindowedRangeTrackerConstruct(&t, 100, nullptr);
  // The limits mark an empty tracker. With the maximum at INT64_MIN and the minimum at INT64_MAX,
  // whatever sample comes first replaces both.
  EXPECT_EQ(t.windowStart, INT64_MAX);
  EXPECT_EQ(t.maximum, INT64_MIN);
  EXPECT_EQ(t.minimum, INT64_MAX);
  EXPECT_TRUE(JexWindowedRangeTrackerUpdate(&t, 0, 500));
  EXPECT_EQ(t.maximum, 500);
  EXPECT_EQ(t.minimum, 500);
  EXPECT_EQ(t.smoothed, INT64_MAX);
  JexWindowedRangeTrackerUpdate(&t, 1, 5000);  // no average yet: never an outlier
  EXPECT_EQ(t.smoothed, 5000);
  EXPECT_EQ(t.maximum, 5000);
  EXPECT_EQ(t.outlierCount, 0);
}

TEST(WindowedRangeTracker, SmoothingAndOutliers) {
  // The average moves first, by (value - average) / 16 truncated toward zero: 85 after 100 gives
  // -15 / 16 = 0, while 84 gives -1. The sample's magnitude is then compared with three times the
  // new average. After 10, both 33 and 34 give 11, and only 34 exceeds 33. A sample of -200 gives
  // 82 and stays under 246, while -400 gives 69 and exceeds 207.
  struct Case {
    int64_t average, value, smoothed;
    bool outlier;
  } kCases[] = {
      {10, 33, 11, false},  {10, 34, 11, true},    {100, 85, 100, false},
      {100, 115, 100, false}, {100, 84, 99, false}, {100, 116, 101, false},
      {0, 1, 0, true},      {0, -1, 0, true},      {100, -400, 69, true},
      {100, -200, 82, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.average << " then " << c.value);
    JexWindowedRangeTracker t = WithAverage(c.average, -1000, 1000);
    JexWindowedRangeTrackerUpdate(&t, 1, c.value);
    EXPECT_EQ(t.smoothed, c.smoothed);
    EXPECT_EQ(t.outlierCount, c.outlier ? 1 : 0);
  }
}

TEST(WindowedRangeTracker, FourthOutlierEntersTheirAverage) {
  JexWindowedRangeTracker t = WithAverage(40, 30, 50);
  // The average climbs through 100, 156 and 208, and three times each is still below 1000, so all
  // three count as outliers and leave the range alone.
  for (int64_t v : {1000, 1000, 1000}) {
    JexWindowedRangeTrackerUpdate(&t, 1, v);
    EXPECT_EQ(t.minimum, 30);
    EXPECT_EQ(t.maximum, 50);
  }
  // The main average becomes 320, and 2000 exceeds 960. The outlier average moves from 1000 by
  // 1000 / 16 = 62 to 1062, and it is this value, not the raw 2000, that becomes the maximum.
  JexWindowedRangeTrackerUpdate(&t, 1, 2000);
  EXPECT_EQ(t.outlierCount, 4);
  EXPECT_EQ(t.smoothedOutlier, 1062);
  EXPECT_EQ(t.maximum, 1062);
  EXPECT_EQ(t.minimum, 30);
}

TEST(WindowedRangeTracker, Windows) {
  struct Case {
    int64_t now;
    bool rotated, restarted;
  } kCases[] = {{100, false, false}, {101, true, false}, {200, true, false}, {201, false, true}};
  // The window is 100 long and starts at 0. A sample at 100 is still inside, one from 101 to 200
  // closes the window, and one at 201 is more than two lengths away.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.now);
    JexWindowedRangeTracker t;
    JexWindowedRangeTrackerConstruct(&t, 100, nullptr);
    JexWindowedRangeTrackerUpdate(&t, 0, 10);
    JexWindowedRangeTrackerUpdate(&t, c.now, 12);
    // On rotation the closing sample still counts for the old window, so 12 ends up in the
    // previous maximum and the new window starts empty. A sample more than two lengths away moves
    // only the window start and keeps the current range.
    if (c.rotated) {
      EXPECT_EQ(t.previousMaximum, 12);
      EXPECT_EQ(t.previousMinimum, 10);
      EXPECT_EQ(t.maximum, INT64_MIN);
      EXPECT_EQ(t.minimum, INT64_MAX);
      EXPECT_EQ(t.windowStart, c.now);
      // The next ordinary sample is the new window's whole range.
      JexWindowedRangeTrackerUpdate(&t, c.now + 1, 11);
      EXPECT_EQ(t.maximum, 11);
      EXPECT_EQ(t.minimum, 11);
    } else {
      EXPECT_EQ(t.maximum, 12);
      EXPECT_EQ(t.minimum, 10);
      EXPECT_EQ(t.previousMaximum, INT64_MIN);
      EXPECT_EQ(t.windowStart, c.restarted ? c.now : 0);
    }
  }
}

// An outlier among the first samples of a fresh window leaves it empty.
TEST(WindowedRangeTracker, OutlierInAnEmptyWindowIsNotEntered) {
  JexWindowedRangeTracker t;
  JexWindowedRangeTrackerConstruct(&t, 100, nullptr);
  JexWindowedRangeTrackerUpdate(&t, 0, 10);
  JexWindowedRangeTrackerUpdate(&t, 101, 10);  // rotation
  // The average goes from 10 to 10 + 990 / 16 = 71, and 1000 exceeds 213. As this is the first
  // outlier, it does not enter the range, which keeps its empty markers.
  JexWindowedRangeTrackerUpdate(&t, 102, 1000);
  EXPECT_EQ(t.outlierCount, 1);
  EXPECT_EQ(t.maximum, INT64_MIN);
  EXPECT_EQ(t.minimum, INT64_MAX);
}

TEST(WindowedRangeTracker, CopiesContinueAsTheSource) {
  JexWindowedRangeTracker t, copy, assigned;
  JexWindowedRangeTrackerConstruct(&t, 100, nullptr);
  JexWindowedRangeTrackerUpdate(&t, 0, 10);
  JexWindowedRangeTrackerUpdate(&t, 50, 14);
  JexWindowedRangeTrackerConstructCopy(&copy, &t);
  // Constructed with a different window length, so the assignment has to carry the length over as
  // well as the samples.
  JexWindowedRangeTrackerConstruct(&assigned, 7, nullptr);
  JexWindowedRangeTrackerAssign(&assigned, &t);
  for (JexWindowedRangeTracker* x : {&t, &copy, &assigned}) {
    // Time 120 lies beyond the window begun at 0, and 900 is an outlier against an average of 69,
    // so the copies must agree on the more unusual paths too.
    JexWindowedRangeTrackerUpdate(x, 120, 900);
    JexWindowedRangeTrackerUpdate(x, 130, 11);
  }
  // Compares raw bytes, so every field counts, including those no test names, and so would any
  // padding in the struct.
  EXPECT_EQ(memcmp(&t, &copy, sizeof t), 0);
  EXPECT_EQ(memcmp(&t, &assigned, sizeof t), 0);
}

TEST(WindowedRangeTracker, LimitsSaturate) {
  JexWindowedRangeTracker t;
  JexWindowedRangeTrackerConstruct(&t, INT64_MAX, nullptr);
  JexWindowedRangeTrackerUpdate(&t, INT64_MIN, INT64_MIN);
  // Both the time step and the value step span 2^64 - 1, which does not fit in int64_t, so plain
  // signed subtraction would overflow here.
  JexWindowedRangeTrackerUpdate(&t, INT64_MAX, INT64_MAX);
  // Time runs backwards in this update, and the magnitude of INT64_MIN has no positive int64_t
  // counterpart.
  JexWindowedRangeTrackerUpdate(&t, 0, INT64_MIN);
  EXPECT_EQ(t.minimum, INT64_MIN);
}

}  // namespace
