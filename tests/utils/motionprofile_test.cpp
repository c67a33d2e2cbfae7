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

// The motion knows when it runs: a step at or past the end stops it at the
// target, the next start moves on from there, and a step while stopped
// keeps answering the target.
TEST(Motion, RunsToItsTargetAndStopsThere) {
  ASSERT_TRUE(JexMotionProfileInitialize());
  EXPECT_EQ(JexMotionProfileGetDefault(), JexMotionProfileGetConstAccel());
  JexTestFailingAllocator fa;
  JexMotion m;
  const double initial[] = {4, 0};
  ASSERT_TRUE(JexMotionConstruct(&m, initial, 2, JexMotionProfileGetConstVel(), fa));
  double out[2];
  EXPECT_TRUE(JexMotionStep(&m, 0, out));  // not running
  EXPECT_EQ(out[0], 4);
  EXPECT_FALSE(JexMotionIsRunning(&m));

  struct Step {
    double time;
    double first;
    bool done;
  };
  const double target[] = {14, -10};
  JexMotionStart(&m, 100, 10, target);
  EXPECT_TRUE(JexMotionIsRunning(&m));
  for (const Step& s : {Step{90, 4, false}, Step{100, 4, false}, Step{105, 9, false},
                        Step{110, 14, true}, Step{120, 14, true}}) {
    SCOPED_TRACE(s.time);
    EXPECT_EQ(JexMotionStep(&m, s.time, out), s.done);
    EXPECT_DOUBLE_EQ(out[0], s.first);
  }
  EXPECT_FALSE(JexMotionIsRunning(&m));
  EXPECT_DOUBLE_EQ(out[1], -10);
  // The next run starts at the previous target; a duration of 0 or less
  // arrives at its start time.
  const double next[] = {24, 0};
  JexMotionStart(&m, 200, 20, next);
  EXPECT_FALSE(JexMotionStep(&m, 210, out));
  EXPECT_DOUBLE_EQ(out[0], 19);
  JexMotionStart(&m, 300, -5, target);
  EXPECT_TRUE(JexMotionStep(&m, 300, out));
  EXPECT_EQ(out[0], 14);
  // Set: start and target at once, not running.
  const double here[] = {1, 2};
  JexMotionStart(&m, 400, 10, next);
  JexMotionSet(&m, here);
  EXPECT_FALSE(JexMotionIsRunning(&m));
  EXPECT_TRUE(JexMotionStep(&m, 405, out));
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 2);
  JexMotionDestruct(&m);
  EXPECT_EQ(fa.Problems(), "");
  // Without memory nothing is built (and nothing leaks).
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexMotion k;
    if (JexMotionConstruct(&k, initial, 2, nullptr, a) == nullptr) return false;
    EXPECT_TRUE(JexMotionStep(&k, 0, out));
    EXPECT_EQ(out[0], 4);
    JexMotionDestruct(&k);
    return true;
  });
  JexMotionProfileUninitialize();
}
