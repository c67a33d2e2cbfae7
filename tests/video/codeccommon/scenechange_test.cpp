// Scene-change classes, bit-rate targets, decoded image information and the
// movement alert.
#include <gtest/gtest.h>

#include "common/logcapture.h"
#include "jex/video/codeccommon/jexdecodedimageinfo.h"
#include "jex/video/codeccommon/jexscenechange.h"
#include "jex/video/common/jexvideocommon.h"

namespace {

// Opens the codec library before each test and closes it afterwards. A failed ASSERT_TRUE in SetUp
// keeps the test body from running, though TearDown still runs.
class CodecCommon : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(JexVideoCodecCommonInitialize()); }
  void TearDown() override { JexVideoCodecCommonUninitialize(); }
};

TEST_F(CodecCommon, SceneChangeClasses) {
  struct {
    // The rows sit right beside the limits. With 29 of 300 background blocks, a sum of 300 * 8192
    // + 1 is Strong, but exactly 300 * 8192 is just Normal, so the average must exceed 8192. The
    // two rows with 200 blocks differ in the relaxed flag alone.
    uint32_t bkg, blocks, sad, sadBlocks;
    bool relaxed;
    uint32_t expected;
    const char* message;
  } cases[] = {
      {300, 300, 0, 300, false, JEX_SCENECHANGE_SAME_FRAME, "Same Frame"},
      {29, 300, 300 * 8192 + 1, 300, false, JEX_SCENECHANGE_STRONG, "Strong"},
      {59, 300, 300 * 2048 + 1, 300, false, JEX_SCENECHANGE_NORMAL, "Normal"},
      {200, 300, 10, 300, true, JEX_SCENECHANGE_NORMAL, "Normal"},
      {200, 300, 10, 300, false, JEX_SCENECHANGE_NONE, nullptr},
      {29, 300, 300 * 8192, 300, false, JEX_SCENECHANGE_NORMAL, "Normal"},
  };
  for (const auto& k : cases) {
    // A new capture for each row keeps the message counts apart.
    JexTestLogCapture log("info@JexVideoCodecCommon");
    EXPECT_EQ(JexVideoSceneChangeDetection(k.bkg, k.blocks, k.sad, k.sadBlocks, k.relaxed),
              k.expected)
        << k.bkg << " " << k.sad;
    if (k.message != nullptr)
      EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, k.message), 1) << log.Dump();
    else
      EXPECT_EQ(log.Messages().size(), 0u);
  }
}

TEST_F(CodecCommon, BitRateTargets) {
  struct {
    // The interval is in nanoseconds. Against 950 at 33333333, doubling it gives 70 % (665) and
    // halving it gives 150 % (1425). The percentage 0 means no scaling, since it also gives 950,
    // while 50 gives 475. Results are cut to whole numbers: 950 * 1.15 = 1092.5 becomes 1092.
    uint32_t cls, bound, w, h;
    int64_t interval;
    uint32_t complexity, percentage, expected;
  } cases[] = {
      {3, 1, 640, 480, 33333333, 2, 0, 950},
      {3, 1, 640, 480, 66666666, 2, 0, 665},
      {3, 1, 640, 480, 16666666, 2, 0, 1425},
      {3, 0, 1920, 1080, 33333333, 2, 0, 1900},
      {3, 0, 3840, 2160, 33333333, 2, 0, 7003},
      {3, 0, 16, 16, 33333333, 2, 0, 50},
      {3, 1, 640, 480, 33333333, 3, 0, 1092},  // +15 %
      {3, 1, 640, 480, 33333333, 1, 0, 826},   // -13 %
      {3, 1, 640, 480, 33333333, 2, 50, 475},
      {3, 0, 640, 480, 33333333, 2, 50, 320},  // the percentage scales the maximum only
      {1, 0, 16, 16, 33333333, 2, 0, 25},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(JexVideoCodecCommonCalculateBitRate(k.cls, k.bound, k.w, k.h, k.interval,
                                                  k.complexity, k.percentage),
              k.expected)
        << k.w << "x" << k.h << " " << k.interval << " " << k.complexity;
  }
}

TEST_F(CodecCommon, DecodedImageInformation) {
  JexDecodedImageInfo info;
  JexDecodedImageInfoConstructDefault(&info);
  EXPECT_EQ(JexDecodedImageInfoGetDisplay(&info), 1);
  // 255 stands for a quantiser that has not been set, and the movement level starts with the same
  // number.
  EXPECT_EQ(JexDecodedImageInfoGetQp(&info, 0), 255);
  EXPECT_EQ(JexMovementAlertDataGetLevel(JexDecodedImageInfoGetMovementAlertData(&info)), 255u);
  JexDecodedImageInfoSetQp(&info, 2, 30);
  EXPECT_EQ(JexDecodedImageInfoGetQp(&info, 2), 30);
  JexTestLogCapture log("debug@JexVideoCodecCommon");
  // Comparing all bytes shows that a refused index changes nothing anywhere in the structure, not
  // just in the quantisers.
  JexDecodedImageInfo before = info;
  JexDecodedImageInfoSetQp(&info, 6, 30);
  EXPECT_EQ(memcmp(&before, &info, sizeof(info)), 0);
  EXPECT_EQ(JexDecodedImageInfoGetQp(&info, 6), 255);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "Invalid dependency/quality layer"), 1);
  // The getter accepts null: it logs a message and returns 0.
  EXPECT_EQ(JexDecodedImageInfoGetTimestamp(nullptr), 0u);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "Invalid decoder"), 1);
  JexDecodedImageInfoSetTimestamp(&info, 99);
  JexDecodedImageInfoDestruct(&info);
  // Destruct puts the default values back, so the structure can still be read: the timestamp is 0
  // and the quantiser 255 again.
  EXPECT_EQ(JexDecodedImageInfoGetTimestamp(&info), 0u);
  EXPECT_EQ(JexDecodedImageInfoGetQp(&info, 2), 255);
}

TEST_F(CodecCommon, MovementAlertHysteresis) {
  JexMovementAlertConfig config;
  JexMovementAlertConfigConstructDefault(&config);
  JexMovementAlertRegion bad = {5, 0, 5, 10};
  // The region is refused, so x1 keeps its default of 0.
  JexMovementAlertConfigSetRegion(&config, &bad, 100, 100);
  EXPECT_EQ(config.region.x1, 0);
  JexMovementAlertState state;
  JexMovementAlertStateConstruct(&state);
  JexMovementAlertData data;
  JexMovementAlertDataConstructDefault(&data);
  uint32_t ts = 900000;  // 10 s of the 90 kHz clock
  // The first picture after a long silence settles at once.
  auto picture = [&](uint32_t fresh, uint32_t moving, uint32_t fast) {
    data.newContentPercent = fresh;
    data.movingPercent = moving;
    data.fastPercent = fast;
    JexMovementAlertUpdate(&data, &state, &config, ts, 100);
    ts += 3000;
  };
  picture(3, 10, 1);  // quiet: 13 < 20 and 4 < 5
  EXPECT_EQ(data.level, 0u);
  picture(3, 10, 2);  // active: 5 is not below 5
  EXPECT_EQ(data.level, 0u);
  // With the active picture above this makes 15 in a row, half a second, and the level rises to
  // 10. One active picture alone did not move it.
  for (int i = 0; i < 14; ++i) picture(3, 10, 2);
  EXPECT_EQ(data.level, 10u);
  for (int i = 0; i < 10; ++i) {  // alternating pictures never reach either end
    picture(3, 10, 1);
    picture(3, 10, 2);
  }
  EXPECT_EQ(data.level, 10u);
  // The way down takes a run as well: 15 quiet pictures bring the level from 10 back to 0.
  for (int i = 0; i < 15; ++i) picture(0, 0, 0);
  EXPECT_EQ(data.level, 0u);
  JexMovementAlertUpdate(&data, &state, &config, ts, 0);
  EXPECT_EQ(data.level, 0u);
}

}  // namespace
