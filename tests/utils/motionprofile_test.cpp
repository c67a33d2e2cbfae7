#include <gtest/gtest.h>

#include "common/failingallocator.h"
#include "jex/utils/jexmotionprofile.h"

TEST(MotionProfile, KnownValuesAndSymmetry) {
  ASSERT_TRUE(JexMotionProfileInitialize());
  const JexMotionProfile* vel = JexMotionProfileGetConstVel();
  const JexMotionProfile* acc = JexMotionProfileGetConstAccel();
  const JexMotionProfile* jerk = JexMotionProfileGetConstJerk();
  struct Case {
    const JexMotionProfile* profile;
    double x, y;
  } cases[] = {
      {vel, -1, 0},
      {vel, 0.3, 0.3},
      {vel, 2, 1},
      {acc, 0.25, 1.0 / 6},
      {acc, 0.75, 5.0 / 6},
      {acc, 0.1, 8.0 / 300},
      {jerk, 0.125, 1.0 / 60},
      {jerk, 0.625, 0.7},
      {jerk, 0.25, 7.0 / 60},
      {jerk, 0.375, 0.3},
      {jerk, -0.5, 0},
      {jerk, 1.5, 1},
      {acc, -3, 0},
      {acc, 9, 1},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(JexMotionProfileEvaluate(c.profile, c.x), c.y, 1e-12) << c.x;
  for (const JexMotionProfile* p : {vel, acc, jerk}) {
    EXPECT_NEAR(JexMotionProfileEvaluate(p, 0.5), 0.5, 1e-12);
    EXPECT_EQ(JexMotionProfileEvaluate(p, 0.0), 0.0);
    EXPECT_EQ(JexMotionProfileEvaluate(p, 1.0), 1.0);
    double previous = 0;
    for (int i = 1; i <= 1000; ++i) {
      double x = i / 1000.0;
      double y = JexMotionProfileEvaluate(p, x);
      EXPECT_GE(y + 1e-12, previous) << "not monotonic at " << x;
      EXPECT_NEAR(y, 1.0 - JexMotionProfileEvaluate(p, 1.0 - x), 1e-12) << x;
      previous = y;
    }
  }
  // The const-jerk pieces meet continuously at every switch point.
  for (double s : {0.125, 0.25, 0.375})
    EXPECT_NEAR(JexMotionProfileEvaluate(jerk, s - 1e-9), JexMotionProfileEvaluate(jerk, s), 1e-8);
  JexMotionProfileUninitialize();
}

TEST(MotionInterpolator, MovesFromThePreviousTarget) {
  JexTestFailingAllocator fa;
  JexMotionInterpolator m;
  ASSERT_TRUE(JexMotionInterpolatorConstruct(&m, nullptr, 2, JexMotionProfileGetConstVel(), fa));
  double out[2];
  EXPECT_TRUE(JexMotionInterpolatorEvaluate(&m, 5, out));
  EXPECT_EQ(out[0], 0);
  const double t1[] = {10, -4};
  JexMotionInterpolatorStart(&m, 100, 2, t1);
  EXPECT_FALSE(JexMotionInterpolatorEvaluate(&m, 99, out));
  EXPECT_EQ(out[0], 0);
  EXPECT_FALSE(JexMotionInterpolatorEvaluate(&m, 101, out));
  EXPECT_DOUBLE_EQ(out[0], 5);
  EXPECT_DOUBLE_EQ(out[1], -2);
  EXPECT_TRUE(JexMotionInterpolatorEvaluate(&m, 102, out));
  EXPECT_EQ(out[0], 10);
  EXPECT_TRUE(JexMotionInterpolatorEvaluate(&m, 500, out));
  EXPECT_TRUE(m.active);
  // Restart before the first movement is over: starts from 10, not from 5.
  JexMotionInterpolatorStart(&m, 100, 2, t1);
  const double t2[] = {20, 0};
  JexMotionInterpolatorStart(&m, 101, 2, t2);
  EXPECT_FALSE(JexMotionInterpolatorEvaluate(&m, 101, out));
  EXPECT_EQ(out[0], 10);
  EXPECT_FALSE(JexMotionInterpolatorEvaluate(&m, 102, out));
  EXPECT_DOUBLE_EQ(out[0], 15);
  const double now[] = {7, 8};
  JexMotionInterpolatorSetImmediate(&m, now);
  EXPECT_FALSE(m.active);
  EXPECT_TRUE(JexMotionInterpolatorEvaluate(&m, 0, out));
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[1], 8);
  // A movement of no duration arrives at once.
  JexMotionInterpolatorStart(&m, 50, 0, t1);
  EXPECT_TRUE(JexMotionInterpolatorEvaluate(&m, 50, out));
  EXPECT_EQ(out[0], 10);
  JexMotionInterpolatorDestruct(&m);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(MotionInterpolator, InitialValuesAndFailedConstruct) {
  const double initial[] = {1, 2, 3};
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexMotionInterpolator m;
    if (!JexMotionInterpolatorConstruct(&m, initial, 3, JexMotionProfileGetConstJerk(), a))
      return false;
    double out[3];
    EXPECT_TRUE(JexMotionInterpolatorEvaluate(&m, 0, out));
    EXPECT_EQ(out[2], 3);
    const double t[] = {2, 2, 2};
    JexMotionInterpolatorStart(&m, 0, 1, t);
    JexMotionInterpolatorEvaluate(&m, 0.625, out);
    EXPECT_NEAR(out[0], 1.7, 1e-12);
    EXPECT_NEAR(out[2], 3 - 0.7, 1e-12);
    JexMotionInterpolatorDestruct(&m);
    return true;
  });
}
