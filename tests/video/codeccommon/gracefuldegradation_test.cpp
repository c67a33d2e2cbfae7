// Graceful degradation's ladder, frame history, drains and the adaptive
// frame rate.
#include "jex/video/codeccommon/jexgracefuldegradation.h"

#include <string.h>

#include <gtest/gtest.h>

#include "common/logcapture.h"
#include "jex/video/common/jexvideocommon.h"

namespace {

const uint32_t kDropOne[4] = {185, 185, 195, 200};
const uint32_t kDropTwo[4] = {220, 220, 230, 240};
const uint32_t kLower[4] = {150, 150, 150, 150};

class Gd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexVideoCodecCommonInitialize());
    JexGdStateConstruct(&g, 3, kDropOne, kDropTwo, kLower);
  }
  void TearDown() override { JexVideoCodecCommonUninitialize(); }
  JexGdState g;
};

TEST_F(Gd, HighQuantisersWalkDownTheLadderAndLowOnesBack) {
  EXPECT_EQ(g.spatialGdQp[0], 22727u);
  EXPECT_EQ(g.spatialGdQp[3], 77272u);
  // 225 is above 220: counter 3 -> 1 -> -1; the second frame decides.
  EXPECT_EQ(JexGdCalculateNextLevel_(&g, 0, 0, 225), 0u);
  EXPECT_EQ(g.counter, 1);
  EXPECT_EQ(JexGdCalculateNextLevel_(&g, 0, 0, 225), 2u);
  EXPECT_EQ(g.layerState[2], 1u);  // the top layer first, to its maximum
  EXPECT_EQ(g.layerEnable[2][3], 0);
  EXPECT_EQ(g.temporalLevel, 0u);
  JexGdCalculateNextLevel_(&g, 0, 0, 225);
  EXPECT_EQ(JexGdCalculateNextLevel_(&g, 0, 0, 225), 2u);
  EXPECT_EQ(g.temporalLevel, 1u);
  EXPECT_EQ(g.layerState[2], 0u);  // the upper layers back to normal
  EXPECT_EQ(g.layerEnable[2][3], 1);
  // Between qpLower and dropOne: nothing moves.
  EXPECT_EQ(JexGdCalculateNextLevel_(&g, 0, 0, 170), 0u);
  EXPECT_EQ(g.counter, 3);
  // 140 needs three frames to reach 6.
  EXPECT_EQ(JexGdCalculateNextLevel_(&g, 0, 0, 140), 0u);
  EXPECT_EQ(JexGdCalculateNextLevel_(&g, 0, 0, 140), 0u);
  EXPECT_EQ(JexGdCalculateNextLevel_(&g, 0, 0, 140), 1u);
  EXPECT_EQ(g.temporalLevel, 0u);
  EXPECT_EQ(g.layerState[1], 1u);  // upper layers at their maximum, restored one step at a time
  EXPECT_EQ(g.layerState[2], 1u);
  for (int i = 0; i < 3; ++i) JexGdCalculateNextLevel_(&g, 0, 0, 140);
  EXPECT_EQ(g.layerState[1], 0u);
  EXPECT_EQ(g.layerState[2], 1u);
  // Frames that do not decide.
  JexGdState before = g;
  EXPECT_EQ(JexGdCalculateNextLevel_(&g, 1, 0, 250), 0u);
  JexGdFrameHistoryPush(&g, false);
  EXPECT_EQ(JexGdCalculateNextLevel_(&g, 0, 0, 250), 0u);
  EXPECT_EQ(g.counter, before.counter);
}

TEST_F(Gd, TheLowestLevelLogsEveryEvaluatedFrame) {
  g.temporalLevel = 3;
  JexTestLogCapture log("debug@JexVideoCodecCommon");
  JexGdCalculateNextLevel_(&g, 0, 1, 225);
  JexGdCalculateNextLevel_(&g, 0, 2, 140);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "*********Dropping the max. number of frames**********"),
            2)
      << log.Dump();
}

TEST_F(Gd, FrameRateQueriesAndHistory) {
  g.temporalLevel = 3;
  EXPECT_EQ(JexGdScaleFrameInterval(&g, 300000000), 1000000000);
  EXPECT_EQ(JexGdScaleFrameInterval(&g, 33333333), 133333332);
  g.previousTemporalLevel = 2;
  EXPECT_EQ(JexGdGetFrameRateDivisor(&g), 3u);
  // Fewer entries than a second of frames: all of them count.
  EXPECT_EQ(JexGdCountKeptFrames(&g, 33333333), 30);
  for (int i = 0; i < 40; ++i) JexGdFrameHistoryPush(&g, i % 4 != 0);
  EXPECT_EQ(JexGdGetFrameHistory(&g, 0), 1);
  EXPECT_EQ(JexGdGetFrameHistory(&g, 3), 0);
  EXPECT_LT(JexGdCountKeptFrames(&g, 33333333), 30);
  // The ring wraps without losing its newest entries.
  for (int i = 0; i < 200; ++i) JexGdFrameHistoryPush(&g, true);
  JexGdFrameHistoryPush(&g, false);
  EXPECT_EQ(JexGdGetFrameHistory(&g, 0), 0);
  EXPECT_TRUE(JexGdHasRecentKeptFrame(&g));  // level 3 looks three frames back
  g.temporalLevel = 1;
  g.previousTemporalLevel = 0;
  EXPECT_FALSE(JexGdHasRecentKeptFrame(&g));
}

TEST_F(Gd, LongTermAverageMovesTheSpatialFilterLevel) {
  JexGdLayerRate layers[2] = {};
  for (JexGdLayerRate& l : layers) {
    l.minQp = 10;
    l.maxQp = 50;
    l.frameQp = 50;  // the worst quantiser: e = 100000
    l.longTermQp = 50000;
    l.spatialFilterMode = 1;  // Adaptive
  }
  JexTestLogCapture log("info@JexVideoCodecCommon");
  for (int i = 0; i < 400 && layers[1].spatialFilterLevel == 0; ++i)
    JexGdCalculateLongTermAvgQp_(&g, layers, 2, false, 33333333, true, false);
  EXPECT_EQ(layers[1].spatialFilterLevel, 1u);
  EXPECT_EQ(layers[1].longTermQp, 50000u);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "increasing spatial filtering filtering level 1"), 1)
      << log.Dump();
  // A fixed mode sets the level outright.
  layers[1].spatialFilterMode = 3;  // Level2
  JexGdCalculateLongTermAvgQp_(&g, layers, 2, false, 33333333, true, false);
  EXPECT_EQ(layers[1].spatialFilterLevel, 3u);
  // A layer without a quantiser range is passed over.
  layers[0].maxQp = layers[0].minQp;
  uint32_t kept = layers[0].longTermQp;
  JexGdCalculateLongTermAvgQp_(&g, layers, 2, false, 33333333, false, false);
  EXPECT_EQ(layers[0].longTermQp, kept);
}

TEST_F(Gd, DrainsKeepTheBufferAboveItsFloor) {
  JexGdLayerRate layers[2] = {};
  for (JexGdLayerRate& l : layers) {
    l.bufferLevel = 10000;
    l.minBufferLevel = 1000;
    l.frameBudget[0] = 30000;
  }
  JexGdDrainSkippedLayer(&g, layers, 2, 0, 0);
  EXPECT_EQ(layers[0].bufferLevel, 1010);  // max(10000 - 15000, 1000 + 10)
  g.temporalLevel = 1;
  g.previousTemporalLevel = 0;
  layers[0].bufferLevel = layers[1].bufferLevel = 100000;
  layers[1].spatialIndex = 1;
  const uint32_t rates[4] = {300, 0, 600, 0};
  JexGdDrainOnDroppedFrame(&g, layers, 2, rates, 100000000);  // 100 ms
  EXPECT_EQ(layers[0].bufferLevel, 100000 - 30000);
  EXPECT_EQ(layers[1].bufferLevel, 100000 - 60000);
  g.temporalLevel = 0;
  JexGdDrainOnDroppedFrame(&g, layers, 2, rates, 100000000);
  EXPECT_EQ(layers[0].bufferLevel, 70000);
}

// A dropped frame's budget leaves every rate model's buffer, a share each,
// never below the floor (bufferLow and 1 % of it); layers with a fixed
// quantiser, a layer out of range and no layers change nothing.
TEST_F(Gd, ADroppedFramesBudgetLeavesEveryRateModelsBuffer) {
  struct Row {
    int32_t enabled, level0, level1, budget;
    uint32_t count, spatial, temporal;
    int32_t expect0, expect1;
  };
  const Row rows[] = {
      {1, 50000, 20000, 30000, 2, 1, 2, 35000, 5000},  // 15000 each
      {1, 0, 0, 120000, 2, 0, 2, -50500, -50500},      // floor -50000 - 500
      {1, 9000, 9000, 30000, 1, 0, 2, -21000, 9000},   // one layer, the whole budget
      {0, 9000, 9000, 30000, 2, 0, 2, 9000, 9000},     // fixed quantiser
      {1, 9000, 9000, 30000, 0, 0, 2, 9000, 9000},     // no layers
      {1, 9000, 9000, 30000, 2, 2, 2, 9000, 9000},     // no such layer
  };
  for (const Row& r : rows) {
    JexRC rc[2];
    for (int i = 0; i < 2; ++i) {
      memset(&rc[i], 0, sizeof rc[i]);
      rc[i].enabled = r.enabled;
      rc[i].bufferLow = -50000;
      rc[i].bufferHigh = 50000;
      rc[i].layerTarget[r.temporal] = r.budget;
    }
    rc[0].bufferLevel = r.level0;
    rc[1].bufferLevel = r.level1;
    EXPECT_EQ(JexGdDropFrameRateUpdate(&g, rc, r.count, r.spatial, r.temporal), 0);
    EXPECT_EQ(rc[0].bufferLevel, r.expect0) << r.level0 << " " << r.budget << " " << r.count;
    EXPECT_EQ(rc[1].bufferLevel, r.expect1) << r.level1 << " " << r.budget << " " << r.count;
  }
}

TEST(Afr, ThirtyBusyFramesInARowSwitchToTheHighRate) {
  JexAfrState a;
  JexAfrStateConstruct(&a, 0);
  for (int i = 0; i < 29; ++i) JexAfrUpdateFpsMode_(&a, 10, 100, 30000, 100, 33333333, 30, 5);
  JexAfrUpdateFpsMode_(&a, 100, 100, 30000, 100, 33333333, 30, 5);  // a static frame
  EXPECT_EQ(a.switchPending, 0);
  for (int i = 0; i < 30; ++i) JexAfrUpdateFpsMode_(&a, 10, 100, 30000, 100, 33333333, 30, 5);
  EXPECT_EQ(a.switchPending, 1);
  EXPECT_EQ(JexAfrGetFps(&a), 30u);
  EXPECT_EQ(JexAfrGetMode(&a), 0u);
  EXPECT_FALSE(JexAfrAcknowledge(&a, 0, 15));
  EXPECT_EQ(JexAfrGetMode(&a), 1u);
  // Ten still frames go back to the low rate.
  for (int i = 0; i < 10; ++i) JexAfrUpdateFpsMode_(&a, 100, 100, 500, 100, 33333333, 30, 10);
  EXPECT_EQ(JexAfrGetFps(&a), 15u);
  JexAfrAcknowledge(&a, 0, 15);
  EXPECT_EQ(JexAfrGetMode(&a), 0u);
}

}  // namespace
