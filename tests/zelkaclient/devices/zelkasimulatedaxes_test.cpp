// The simulated camera axes on the test clock: gliding to a third of the
// target speed, stopping at the limits, drift from a seeded generator, and
// the crop the three positions choose.
#include "jex/zelkaclient/devices/zelkasimulatedaxes.h"

#include <gtest/gtest.h>

#include <vector>

#include "jex/utils/jexrandomlcg.h"

namespace {

// Clock values are in nanoseconds, so tests write times as milliseconds times this constant.
constexpr JexTime kMillisecond = JEX_TIME_NANOSECONDS_PER_MILLISECOND;

// The clock must start before the camera is constructed, because construction stores the current
// time in lastUpdate. The fixed start of 1000 ms and the fixed seed make each run repeat the same
// positions and draws.
class ZelkaSimulatedAxes : public ::testing::Test {
 protected:
  void SetUp() override {
    JexTimeTestClockStart(1000 * kMillisecond);
    JexRandomLcgConstruct(&random_, 0xC0FFEE);
    ZelkaSimulatedCameraConstruct(&camera_, &random_.generator);
  }
  void TearDown() override { JexTimeTestClockStop(); }

  // The clock moves first, so the update sees exactly this much elapsed time. The returned value
  // is the update's own result, which the limit test compares with the unclamped zoom position.
  double Step(JexTime milliseconds) {
    JexTimeTestClockAdvance(milliseconds * kMillisecond);
    return ZelkaSimulatedCameraUpdate(&camera_);
  }

  // The camera is given a pointer to this generator, so it has to live as long as camera_.
  JexRandomLcg random_;
  ZelkaSimulatedCamera camera_;
};

TEST_F(ZelkaSimulatedAxes, ConstructsTheDefaultsAndFindsAnAxisByItsExactName) {
  for (const ZelkaSimulatedAxis* axis : {&camera_.pan, &camera_.tilt, &camera_.zoom}) {
    EXPECT_EQ(axis->minimum, 0.0);
    EXPECT_EQ(axis->maximum, 1.0);
    EXPECT_EQ(axis->position, 0.0);
    EXPECT_EQ(axis->speed, 0.0);
    EXPECT_EQ(axis->targetSpeed, 0.0);
    EXPECT_FALSE(axis->drift);
  }
  EXPECT_EQ(camera_.lastUpdate, 1000 * kMillisecond);
  // Lookup compares the whole name with its case, so "Pan" and "zoom " find nothing, and a null
  // name is answered with null.
  const struct {
    const char* name;
    ZelkaSimulatedAxis* axis;
  } cases[] = {{"pan", &camera_.pan},   {"tilt", &camera_.tilt}, {"zoom", &camera_.zoom},
               {"Pan", nullptr},        {"zoom ", nullptr},      {"", nullptr},
               {"focus", nullptr},      {nullptr, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
    EXPECT_EQ(ZelkaSimulatedCameraGetAxis(&camera_, c.name), c.axis);
  }
}

TEST_F(ZelkaSimulatedAxes, AnAxisGlidesToAThirdOfItsTargetSpeedAndStaysThere) {
  // A target of 0.3 settles at 0.3 / 3 = 0.1. After 75 ms the position is 0.1 * 0.075 = 0.0075, so
  // the speed reached at the end of the step counts for the whole step.
  camera_.pan.targetSpeed = 0.3;
  Step(75);
  EXPECT_NEAR(camera_.pan.speed, 0.1, 1e-12);
  EXPECT_NEAR(camera_.pan.position, 0.1 * 0.075, 1e-12);
  Step(1000);
  EXPECT_NEAR(camera_.pan.speed, 0.1, 1e-12);
  EXPECT_NEAR(camera_.pan.position, 0.0075 + 0.1, 1e-12);
  EXPECT_EQ(camera_.lastUpdate, 2075 * kMillisecond);
  // Halfway there after half the time; slowing down is as gradual.
  camera_.tilt.position = 0.5;
  camera_.tilt.targetSpeed = -0.3;
  // 30 ms is 0.4 of the 75 ms ramp, so tilt reaches 0.4 * -0.1 = -0.04 while pan, already settled,
  // keeps its speed.
  Step(30);
  EXPECT_NEAR(camera_.tilt.speed, -0.04, 1e-12);
  EXPECT_NEAR(camera_.pan.speed, 0.1, 1e-12);
  camera_.pan.targetSpeed = 0;
  // Both axes change by 0.02 in 15 ms: pan slows from 0.1 to 0.08 and tilt goes on from -0.04 to
  // -0.06.
  Step(15);
  EXPECT_NEAR(camera_.pan.speed, 0.08, 1e-12);
  EXPECT_NEAR(camera_.tilt.speed, -0.06, 1e-12);
  // The untouched axis never moved.
  EXPECT_EQ(camera_.zoom.position, 0.0);
  EXPECT_EQ(camera_.zoom.speed, 0.0);
}

TEST_F(ZelkaSimulatedAxes, AnAxisDrivenPastALimitStopsThereAndReportsWhereItWouldHaveBeen) {
  camera_.zoom.targetSpeed = 3.0;  // settles at 1 per second
  // Two seconds at 1 per second lead from 0 to 2.0, which is returned, while the stored position
  // is held at 1.0. Speed and target are both cleared, so the axis needs a new target to move
  // again.
  EXPECT_NEAR(Step(2000), 2.0, 1e-12);
  EXPECT_EQ(camera_.zoom.position, 1.0);
  EXPECT_EQ(camera_.zoom.speed, 0.0);
  EXPECT_EQ(camera_.zoom.targetSpeed, 0.0);
  // Below the minimum: driven back past 0.
  camera_.zoom.targetSpeed = -3.0;
  EXPECT_NEAR(Step(2000), -1.0, 1e-12);
  EXPECT_EQ(camera_.zoom.position, 0.0);
  EXPECT_EQ(camera_.zoom.speed, 0.0);
  EXPECT_EQ(camera_.zoom.targetSpeed, 0.0);
  // Reaching a limit exactly is inside the range.
  ZelkaSimulatedAxis axis = camera_.pan;
  // The speed already equals a third of the target, so there is no ramp: 0 + 0.5 * 2 s = 1.0,
  // exactly the maximum, and both speeds survive.
  axis.speed = 0.5;
  axis.targetSpeed = 1.5;
  EXPECT_EQ(ZelkaSimulatedAxisUpdate(&axis, 2.0, &random_.generator), 1.0);
  EXPECT_EQ(axis.speed, 0.5);
  EXPECT_EQ(axis.targetSpeed, 1.5);
}

TEST_F(ZelkaSimulatedAxes, ADriftingAxisTakesNewTargetsFromItsGeneratorAndTheOthersDrawNothing) {
  // The same draws, made here: one uniform below 300 per update of the
  // drifting axis, and a unit draw when it is 0.
  JexRandomLcg reference;
  // The equal seed gives the same sequence only while both sides draw equally often, so the unit
  // draw has to stay conditional here too.
  JexRandomLcgConstruct(&reference, 0xC0FFEE);
  camera_.pan.drift = true;
  // A stop at a limit would set targetSpeed to 0 and break the comparison with the expected value.
  camera_.pan.minimum = -1e9;  // no limit stops it
  camera_.pan.maximum = 1e9;
  double expected = 0;
  int changes = 0;
  for (int i = 0; i < 3000; ++i) {
    if (JexRandomGetUniform(&reference.generator, 300) == 0) {
      // The unit draw is mapped onto the range from -0.3 up to 0.3; a draw of 0.5 gives 0.
      expected = JexRandomGetUnit(&reference.generator) * 0.6 - 0.3;
      ++changes;
    }
    Step(10);
    ASSERT_EQ(camera_.pan.targetSpeed, expected) << "update " << i;
    ASSERT_GE(camera_.pan.targetSpeed, -0.3);
    ASSERT_LE(camera_.pan.targetSpeed, 0.3);
    ASSERT_LE(camera_.pan.speed, 0.1);
    ASSERT_GE(camera_.pan.speed, -0.1);
  }
  // With one chance in 300 per update, 3000 updates give about ten changes. Without any, the loop
  // would have compared only zeros.
  EXPECT_GT(changes, 0);
  // Equal end states show that the camera made the same number of draws, so tilt and zoom took
  // none.
  EXPECT_EQ(random_.state, reference.state);
  EXPECT_EQ(camera_.tilt.targetSpeed, 0.0);
  EXPECT_EQ(camera_.zoom.targetSpeed, 0.0);
}

TEST_F(ZelkaSimulatedAxes, TheCropKeepsLessOfTheFrameAsTheZoomGrows) {
  // The kept share falls from 1 at zoom 0 to a quarter at zoom 1. At zoom 0.5 it is 0.625, so
  // 640x480 keeps 400x300, and the 240 and 180 pixels left over are split evenly into 120 and 90.
  // Tilt 1 is the top of the frame and tilt 0 the bottom.
  const struct {
    const char* name;
    double zoom, pan, tilt;
    uint32_t width, height;
    JexRectangle crop;
    bool cropped;
  } cases[] = {
      {"zoom 0 keeps an even frame whole", 0, 0.3, 0.7, 1280, 720, {0, 0, 1280, 720}, false},
      {"zoom 1 at the top left", 1, 0, 1, 1280, 720, {0, 0, 320, 180}, true},
      {"zoom 1 at the bottom right", 1, 1, 0, 1280, 720, {960, 540, 1280, 720}, true},
      {"zoom 0.5 in the middle", 0.5, 0.5, 0.5, 640, 480, {120, 90, 520, 390}, true},
      {"an odd frame loses its last column and row", 0, 0, 0, 1281, 721, {0, 0, 1280, 720},
       true},
      {"positions beyond the ends count as the ends", 2, -1, 3, 1280, 720, {0, 0, 320, 180},
       true},
      {"an empty frame", 0.5, 0.5, 0.5, 0, 0, {0, 0, 0, 0}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    camera_.zoom.position = c.zoom;
    camera_.pan.position = c.pan;
    camera_.tilt.position = c.tilt;
    // Filled with -1 so the checks also show that the rectangle is written when the result is
    // false, as for a frame kept whole.
    JexRectangle crop = {-1, -1, -1, -1};
    EXPECT_EQ(ZelkaSimulatedCameraCrop(&camera_, c.width, c.height, &crop), c.cropped);
    EXPECT_EQ(crop.left, c.crop.left);
    EXPECT_EQ(crop.top, c.crop.top);
    EXPECT_EQ(crop.right, c.crop.right);
    EXPECT_EQ(crop.bottom, c.crop.bottom);
  }
  JexRectangle untouched = {7, 7, 7, 7};
  // This width does not fit a signed 32-bit coordinate; the call refuses it and leaves the
  // rectangle alone.
  EXPECT_FALSE(ZelkaSimulatedCameraCrop(&camera_, 0x80000000u, 720, &untouched));
  EXPECT_EQ(untouched.left, 7);
  EXPECT_FALSE(ZelkaSimulatedCameraCrop(&camera_, 1280, 720, nullptr));
}

}  // namespace
