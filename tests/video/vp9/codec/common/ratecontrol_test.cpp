// Rate control: layer budgets, the fixed-point logarithm, the frame QP's
// limits and the buffer model.
#include "jex/video/codeccommon/jexratecontrol.h"

#include <gtest/gtest.h>

namespace {

JexRC Make(uint32_t temporalCount, uint32_t bitRate, int64_t period, int32_t qp = 100) {
  JexRC rc;
  JexRCConstruct(&rc, 1, temporalCount, qp, qp, 0, 255, 75, 185, 0, 0);
  rc.bitRate = bitRate;
  rc.framePeriod = period;
  EXPECT_EQ(JexRCSetFrameBudget(&rc, temporalCount, 0, false), 0);
  return rc;
}

TEST(RateControl, LayerTargets) {
  JexRC one = Make(1, 1000000, 33333333);
  EXPECT_EQ(one.groupBudget, 33333);
  EXPECT_EQ(one.layerTarget[0], 33333);
  EXPECT_EQ(one.layerBits[0], 33333);
  EXPECT_EQ(one.bufferHigh, 49999);  // 0.05 in Q20 is a little under 5 %
  EXPECT_EQ(one.bufferLow, -49999);
  JexRC three = Make(3, 1000000, 33333333);
  EXPECT_EQ(three.groupBudget, 133333);
  EXPECT_EQ(three.layerTarget[0], 80000);
  EXPECT_EQ(three.layerTarget[1], 26667);
  EXPECT_EQ(three.layerTarget[2], 13333);
  EXPECT_EQ(three.layerTarget[3], 13333);
  JexRC two = Make(2, 1000000, 33333333);
  EXPECT_EQ(two.layerTarget[0], 46666);
  EXPECT_EQ(two.layerTarget[1], 20000);
  EXPECT_EQ(JexRCSetFrameBudget(&two, 5, 0, false), 2);
  EXPECT_EQ(two.groupBudget, 33333);
  EXPECT_EQ(two.layerTarget[0], 46666);
  // Construction gives a two-layer record the whole budget in both slots.
  JexRC built;
  JexRCConstruct(&built, 1, 2, 120, 120, 0, 255, 75, 185, 1, 0);
  EXPECT_EQ(built.layerTarget[0], built.groupBudget);
  EXPECT_EQ(built.layerTarget[1], built.groupBudget);
  EXPECT_EQ(built.snapshotBits, built.layerTarget[0]);
  EXPECT_EQ(built.layerQp[3], 120);
}

TEST(RateControl, Log2) {
  EXPECT_EQ(JexRateControlLog2(1), 0);
  EXPECT_EQ(JexRateControlLog2(2), 1048576);
  EXPECT_EQ(JexRateControlLog2(3), 1661945);
  EXPECT_EQ(JexRateControlLog2(1048576), 20971520);
  EXPECT_EQ(JexRateControlLog2(0), 1);
  EXPECT_EQ(JexRateControlLog2(-5), 1);
}

// A layer whose last frame used exactly its target, with equal complexity
// and an empty buffer, keeps its base step.
TEST(RateControl, OnTargetKeepsTheBaseStep) {
  JexRC rc = Make(1, 1000000, 33333333, 100);
  rc.frameCount = 8;
  rc.complexity = 250;
  JexRateControlDegradation gd = {0, 0};
  JexRCGetFrameQp(&rc, 1, &gd, 0, 2, 5, false, false);
  EXPECT_EQ(rc.frameQp, 100);
  EXPECT_EQ(rc.gdQp, 100);
  EXPECT_EQ(rc.frameTarget, 33333);
}

TEST(RateControl, StepLimitsAndBufferNudge) {
  JexRateControlDegradation gd = {0, 0};
  struct Case {
    uint32_t layer;
    int32_t previousQp, bitsFactorNum, bitsFactorDen, complexity, buffer;
    bool relaxed;
    int32_t expected;
  } cases[] = {
      {0, 150, 8, 1, 1000, 0, false, 200},  // far over target and harder: at most +10 steps
      {1, 150, 8, 1, 1000, 0, false, 200},  // layer 1 too
      {2, 150, 8, 1, 1000, 0, false, 180},  // top layer: +6 steps
      {0, 150, 8, 1, 250, 0, false, 174},   // eight times over counts as three times
      {0, 150, 3, 1, 250, 0, false, 174},
      {0, 100, 1, 8, 250, 0, false, 90},    // below 28 steps: at most -2
      {0, 150, 1, 8, 250, 0, false, 125},   // above: -5 in layers 0, 1
      {2, 150, 1, 8, 250, 0, false, 150},   // top layer -3 but never below layer 0's QP
      {0, 100, 1, 1, 250, 60000, false, 0}, // buffer high: +3 steps
  };
  for (const Case& c : cases) {
    JexRC rc = Make(3, 1000000, 33333333, c.previousQp);
    rc.maxQp = 255;
    rc.minQp = 0;
    rc.frameCount = 8;
    rc.complexity = c.complexity;
    rc.layer = c.layer;
    for (int i = 0; i < 4; ++i) rc.layerQp[i] = c.previousQp;
    rc.layerBits[c.layer] = (int32_t)((int64_t)rc.layerTarget[c.layer] * c.bitsFactorNum / c.bitsFactorDen);
    rc.bufferLevel = c.buffer;
    rc.phase = 1;
    JexRCGetFrameQp(&rc, 3, &gd, 0, 2, 5, c.relaxed, false);
    if (c.buffer == 0) {
      EXPECT_EQ(rc.frameQp, c.expected) << c.layer << " " << c.previousQp;
    }
    if (c.buffer > 0) {
      EXPECT_GT(rc.frameQp, c.previousQp) << "buffer nudge";
    }
  }
}

TEST(RateControl, RelaxedHasNoUpperStepLimit) {
  JexRateControlDegradation gd = {0, 0};
  JexRC rc = Make(1, 1000000, 33333333, 100);
  rc.maxQp = 255;
  rc.frameCount = 8;
  rc.complexity = 250;
  rc.complexity = 1000;
  rc.layerBits[0] = rc.layerTarget[0] * 5;
  JexRCGetFrameQp(&rc, 1, &gd, 0, 2, 5, true, false);
  EXPECT_GT(rc.frameQp, 150);
}

TEST(RateControl, UpdateCountsSmallFramesAndBoundsTheBuffer) {
  JexRC rc = Make(1, 1000000, 33333333, 100);
  JexRCUpdateFrame(&rc, 3, 0, false, false);
  EXPECT_EQ(rc.layerBits[0], 10);
  EXPECT_EQ(rc.bufferLevel, 10 - 33333);
  for (int i = 0; i < 20; ++i) JexRCUpdateFrame(&rc, 1000000, 1, false, false);
  EXPECT_EQ(rc.bufferLevel, 2 * rc.bufferHigh);
  // Beyond the bound a second's bits are still owed, and the level stays
  // at the bound until the frames after have paid them back.
  EXPECT_EQ(rc.overspend, 1000000);
  for (int i = 0; i < 20; ++i) JexRCUpdateFrame(&rc, 20, 1, false, false);
  EXPECT_EQ(rc.bufferLevel, 2 * rc.bufferHigh);
  EXPECT_EQ(rc.overspend, 1000000 - 20 * (33333 - 20));
  for (int i = 0; i < 40; ++i) JexRCUpdateFrame(&rc, 20, 1, false, false);
  // Below the lower bound the bits left unspent are carried (up to a
  // second's) for the frames after.
  EXPECT_EQ(rc.bufferLevel, rc.bufferLow + rc.bufferLow / 100);
  const int64_t unspent = 60 * (33333 - 20) - 1000000 - 2 * (int64_t)rc.bufferHigh +
                          (rc.bufferLow + rc.bufferLow / 100);
  EXPECT_EQ(rc.overspend, -unspent);
  for (int i = 0; i < 3; ++i) JexRCUpdateFrame(&rc, 33333 + 20000, 1, false, false);
  EXPECT_EQ(rc.overspend, -unspent + 60000);
  EXPECT_EQ(rc.bufferLevel, rc.bufferLow + rc.bufferLow / 100);
  for (int i = 0; i < 60; ++i) JexRCUpdateFrame(&rc, 20, 1, false, false);
  EXPECT_EQ(rc.overspend, -1000000);  // a second's at most
  EXPECT_EQ(rc.frameCount, 8u);
  // At the lowest QP unspent bits are not banked.
  rc.layerQp[0] = rc.minQp;
  JexRCUpdateFrame(&rc, 20, 1, false, false);
  EXPECT_EQ(rc.bufferLevel, 0);
  EXPECT_EQ(rc.overspend, 0);
  // Disabled: only the count moves.
  JexRC off = Make(1, 1000000, 33333333);
  off.enabled = 0;
  JexRCUpdateFrame(&off, 99999, 1, false, false);
  EXPECT_EQ(off.bufferLevel, 0);
  EXPECT_EQ(off.frameCount, 1u);
}

// A frame left out drains its planned bits when the pattern goes on past
// it, a period's bits when the pattern waits, what is still owed first,
// down to the lower bound; the model's record of the last coded frame
// stays, and the run of frames left out ends with the next coded one.
TEST(RateControl, ADroppedFrameDrainsItsPlannedBits) {
  JexRC rc = Make(3, 1000000, 33333333, 100);
  for (int i = 0; i < 2; ++i) JexRCUpdateFrame(&rc, 1000000, 1, false, false);
  ASSERT_EQ(rc.bufferLevel, 2 * rc.bufferHigh);
  const int64_t full = JexRCBufferFullness(&rc);
  EXPECT_EQ(full, 2 * (int64_t)rc.bufferHigh + rc.overspend);
  const int32_t bits = rc.layerBits[0];
  JexRCFrameDropped(&rc, 2, false);
  EXPECT_EQ(JexRCBufferFullness(&rc), full - rc.layerTarget[2]);
  JexRCFrameDropped(&rc, 0, true);
  EXPECT_EQ(JexRCBufferFullness(&rc), full - rc.layerTarget[2] - 33333);
  EXPECT_EQ(rc.bufferLevel, 2 * rc.bufferHigh);  // the owed bits went first
  EXPECT_EQ(rc.layerBits[0], bits);
  EXPECT_EQ(rc.dropRun, 2u);
  for (int i = 0; i < 99; ++i) JexRCFrameDropped(&rc, 0, true);
  EXPECT_EQ(rc.overspend, 0);
  EXPECT_EQ(rc.bufferLevel, rc.bufferLow + rc.bufferLow / 100);
  EXPECT_EQ(rc.dropRun, 101u);
  JexRCUpdateFrame(&rc, 20, 1, false, false);
  EXPECT_EQ(rc.dropRun, 0u);
  // Without rate control nothing moves.
  JexRC off = Make(1, 1000000, 33333333);
  off.enabled = 0;
  JexRCFrameDropped(&off, 0, true);
  EXPECT_EQ(off.bufferLevel, 0);
  EXPECT_EQ(off.dropRun, 0u);
}

TEST(RateControl, ShareAdaptation) {
  JexRC rc = Make(3, 1000000, 33333333);
  rc.phase = 2;
  JexRateControlAdaptLayerShares(&rc, 3);
  EXPECT_EQ(rc.share[0], 629145);  // at the ceiling already
  EXPECT_EQ(rc.phase, 1);
  rc.phase = 3;
  JexRateControlAdaptLayerShares(&rc, 3);
  EXPECT_EQ(rc.share[0], 629145 - 52428);
  EXPECT_EQ(rc.share[1], 209715 + 17476);
  rc.phase = 4;
  JexRateControlAdaptLayerShares(&rc, 3);
  EXPECT_EQ(rc.share[2], 262144);
  EXPECT_EQ(JexRateControlSetBaseShareCeiling(&rc, 81), 3);
  EXPECT_EQ(JexRateControlSetBaseShareCeiling(&rc, 50), 0);
  EXPECT_EQ(rc.baseShareCeiling, 524288u);
}

TEST(RateControl, MaxQpForBitRateAndClamp) {
  EXPECT_EQ(JexRateControlMaxQpForBitRate(50, 100, 200, 185, 225, 255, 240), 240);
  EXPECT_EQ(JexRateControlMaxQpForBitRate(200, 100, 200, 185, 225, 255, 240), 185);
  EXPECT_EQ(JexRateControlMaxQpForBitRate(100, 100, 200, 185, 225, 255, 240), 195);
  EXPECT_EQ(JexRateControlMaxQpForBitRate(100, 100, 200, 185, 190, 255, 240), 190);
  EXPECT_EQ(JexRateControlMaxQpForBitRate(100, 100, 100, 185, 225, 255, 240), 185);
  EXPECT_EQ(JexRateControlOffsetClamp(185, 75, 75, 110), 75);
  EXPECT_EQ(JexRateControlOffsetClamp(10, 20, 5, 0), 5);
}

}  // namespace
