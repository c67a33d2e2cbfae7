// The video encoder plug-in base on its own: the frame queue, age-based
// dropping, key-frame requests per runnel, the byte budget, and the
// priority and send-class tables.
#include <algorithm>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/os/jextime.h"
#include "jex/video/common/jextemporalfilter.h"
#include "jex/video/common/jexvideocommonconfig.h"
#include "videoplugins/videopluginharness.h"

namespace videoencoderplugin_test {

using namespace videoplugintest;

namespace {

const int64_t kMs = 1000000;

class VideoEncoderBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(&record_, 0, sizeof record_);
    JexTimeTestClockStart(5000 * kMs);
    ASSERT_NE(JexVideoEncoderPlugInConstruct(&base_, 2, 9, &codec_.handle, &sender_.base, &record_,
                                             nullptr, JexAllocatorGetDefault()),
              nullptr);
  }
  void TearDown() override {
    JexVideoEncoderPlugInDestruct(&base_);
    JexTimeTestClockStop();
  }
  Codec codec_;
  FakeSender sender_;
  JexEncoderRecord record_;
  JexVideoEncoderPlugIn base_;
};

// A third frame arriving while two wait takes the place of the oldest: the
// encoder starts on the freshest picture (it used to lose the new one and
// encode the stale), and neither codec makes the capture thread wait.
TEST_F(VideoEncoderBaseTest, AThirdFrameTakesThePlaceOfTheOldestWhileTwoWait) {
  JexTestLogCapture log({.filter = "warning@all", .category = "JexVideoEncoderPlugIn",
                         .onlyCategory = true});
  JexVideoFrame f[3] = {Picture(64, 48, 0, 100 * kMs), Picture(64, 48, 1, 133 * kMs),
                        Picture(64, 48, 2, 166 * kMs)};
  for (JexVideoFrame& one : f) EXPECT_TRUE(JexVideoEncoderPlugInSendFrameWithQueue_(&base_, &one));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING,
                      "Dropped the oldest frame because sample queue is full"),
            1);
  EXPECT_EQ(base_.queueDropCount, 1u);
  ASSERT_EQ(JexQueueGetSize(&base_.frameQueue), 2u);
  for (int64_t elapsed : {133 * kMs, 166 * kMs}) {
    void* item = nullptr;
    ASSERT_EQ(JexQueueTryPop(&base_.frameQueue, &item), JEX_QUEUESTATUS_Ok);
    auto* sample = (JexVideoEncoderPlugInSample*)item;
    EXPECT_EQ(sample->elapsedTime, elapsed);
    JexVideoEncoderPlugInSampleFree(&base_, sample);
  }
  // The replaced frame counts as one the manager hears was dropped for age.
  JexVideoEncoderPlugInSetStats_(&base_, 200 * kMs);
  EXPECT_EQ(base_.stats.agedDrops, 1u);
  for (JexVideoFrame& one : f) JexVideoFrameDestruct(&one);
}

// The shed level's step, applied where the frame enters: a frame-rate cap
// holds back the frames that come sooner than it allows, before they cost
// anything, and a size step shrinks the frame once, for the encoder.
TEST_F(VideoEncoderBaseTest, ShedLevelsCapTheFrameRateAndShrinkTheFrame) {
  struct Case {
    uint32_t level;
    uint64_t queued;  // of 30 frames a second for a second
    uint32_t width, height;
  } cases[] = {{0, 30, 64, 48}, {1, 15, 64, 48}, {2, 15, 32, 24}, {4, 12, 16, 12}};
  for (const Case& c : cases) {
    JexVideoEncoderPlugIn base;
    ASSERT_NE(JexVideoEncoderPlugInConstruct(&base, 2, 9, &codec_.handle, &sender_.base, &record_,
                                             nullptr, JexAllocatorGetDefault()),
              nullptr);
    JexVideoEncoderPlugInSetShedLevel(&base, c.level);
    EXPECT_EQ(JexVideoEncoderPlugInGetShedLevel(&base), c.level);
    uint32_t width = 0, height = 0;
    for (int i = 0; i < 30; ++i) {
      JexVideoFrame f = Picture(64, 48, (uint32_t)i, i * kMs * 100 / 3);
      EXPECT_TRUE(JexVideoEncoderPlugInSendFrameWithQueue_(&base, &f));
      JexVideoFrameDestruct(&f);
      void* item = nullptr;
      if (JexQueueTryPop(&base.frameQueue, &item) == JEX_QUEUESTATUS_Ok) {
        auto* sample = (JexVideoEncoderPlugInSample*)item;
        width = (uint32_t)JexVideoFrameGetWidth(&sample->frame);
        height = (uint32_t)JexVideoFrameGetHeight(&sample->frame);
        EXPECT_EQ(sample->elapsedTime, i * kMs * 100 / 3) << c.level;
        JexVideoEncoderPlugInSampleFree(&base, sample);
      }
      JexTimeTestClockAdvance(kMs * 100 / 3);
    }
    EXPECT_EQ(base.samplesQueued, c.queued) << c.level;
    EXPECT_EQ(base.shedRateDrops, 30 - c.queued) << c.level;
    EXPECT_EQ(width, c.width) << c.level;
    EXPECT_EQ(height, c.height) << c.level;
    // The cheapest level from level 3 on, whatever the manager answered.
    base.managerComplexity = 2;
    EXPECT_EQ(JexVideoEncoderPlugInGetManagerComplexity(&base), c.level >= 3 ? 0 : 2) << c.level;
    JexVideoEncoderPlugInDestruct(&base);
  }
}

// Each sample of the shrunk frame is the rounded mean of the block it
// stands for, chroma too; odd sizes round down to even; a frame that is
// not I420 is refused.
TEST(VideoEncoderBase, ShrinkFrameAveragesBlocks) {
  const uint32_t w = 9, h = 7;  // the input's chroma is 5 x 4
  std::vector<uint8_t> bytes(w * h + 2 * 5 * 4);
  for (uint32_t i = 0; i < w * h; ++i) bytes[i] = (uint8_t)(i * 3);
  for (uint32_t i = 0; i < 2 * 5 * 4; ++i) bytes[w * h + i] = (uint8_t)(100 + i);
  JexVideoFrame in;
  ASSERT_NE(JexVideoFrameConstructFromKnownFormat(&in, JEX_VP8_FORMAT_I420, w, h, bytes.data(),
                                                  bytes.size(), nullptr, JexAllocatorGetDefault(),
                                                  JexAllocatorGetDefault()),
            nullptr);
  JexMediaFrameSetTimes(&in, 7 * kMs, 8 * kMs);
  JexVideoFrame out;
  ASSERT_TRUE(JexVideoEncoderPlugInShrinkFrame(&in, 1, &out, JexAllocatorGetDefault()));
  ASSERT_EQ(JexVideoFrameGetWidth(&out), 4u);
  ASSERT_EQ(JexVideoFrameGetHeight(&out), 2u);
  EXPECT_EQ(JexMediaFrameGetElapsedTime(&out), 7 * kMs);
  EXPECT_EQ(JexMediaFrameGetTimestamp(&out), 8 * kMs);
  const JexVideoPlane* y = JexVideoFrameGetPlane(&out, 0);
  const JexVideoPlane* u = JexVideoFrameGetPlane(&out, 1);
  // luma (1, 1) stands for rows 2-3, columns 2-3 of the input
  const uint32_t sum = (2 * w + 2 + 2 * w + 3 + 3 * w + 2 + 3 * w + 3) * 3;
  EXPECT_EQ(y->buffer[y->offset + y->pitch + 1], (sum + 2) / 4);
  // chroma (0, 0) stands for the input chroma's rows 0-1, columns 0-1
  EXPECT_EQ(u->buffer[u->offset], (100 + 101 + 105 + 106 + 2) / 4);
  JexVideoFrameDestruct(&out);
  EXPECT_FALSE(JexVideoEncoderPlugInShrinkFrame(&in, 0, &out, JexAllocatorGetDefault()));
  EXPECT_EQ(out.object, nullptr);
  JexVideoFrameDestruct(&in);
}

TEST_F(VideoEncoderBaseTest, SmoothedAgeOfFiftyMillisecondFramesCrossesFortyAtTheTwentiethFrame) {
  const uint32_t expected[] = {5,  9,  13, 16, 19, 22, 24, 26, 28, 30,
                               32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 41};
  JexVideoEncoderPlugInSample sample;
  memset(&sample, 0, sizeof sample);
  for (size_t i = 0; i < sizeof expected / sizeof expected[0]; ++i) {
    sample.pushTime = 1000 * kMs;
    bool dropped = JexVideoEncoderPlugHasFrameAged_(&base_, &sample, 1050 * kMs);
    EXPECT_EQ(base_.smoothedAge, expected[i]) << i;
    EXPECT_EQ(dropped, i >= 19) << i;
  }
  JexVideoEncoderPlugInSetStats_(&base_, 1100 * kMs);
  EXPECT_EQ(base_.stats.agedDrops, 2u);
  EXPECT_EQ(base_.stats.sourceId, 9u);
}

// An encoder dropping every picture for its rate (30 a second for two
// seconds) logs its drop line at most once a second, each later line
// counting the drops it stood for, instead of a line per picture.
TEST_F(VideoEncoderBaseTest, FrameDropLinesComeAtMostOnceASecondWithTheDropsBetween) {
  JexTestLogCapture log({.filter = "info@all", .category = "JexVideoEncoderPlugInFrameDrop",
                         .onlyCategory = true});
  const int64_t start = 2000 * kMs;
  JexVideoEncoderPlugInSample sample;
  memset(&sample, 0, sizeof sample);
  for (int i = 0; i < 60; ++i) {
    int64_t now = start + i * 33 * kMs;
    base_.droppedByGd = true;
    JexVideoEncoderPlugInSetStats_(&base_, now);
    base_.smoothedAge = 1000;  // far past the threshold: every sample is aged
    sample.pushTime = now - 100 * kMs;
    EXPECT_TRUE(JexVideoEncoderPlugHasFrameAged_(&base_, &sample, now));
  }
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "due to GD"), 2) << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "due to age-based encoding"), 2) << log.Dump();
  // The second line of each stands for the drops of the second before it.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "(0 more since the last line)"), 2) << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "(30 more since the last line)"), 2) << log.Dump();
}

TEST_F(VideoEncoderBaseTest, FirFlagsCountRunnelsFromTheLastAndRepeatWithinASecondIsIgnored) {
  const uint8_t first[3] = {1, 0, 0};
  for (auto& r : base_.intraRequested) r = 0;
  JexVideoEncoderPlugInProcessFir(&base_, first);
  EXPECT_EQ(base_.intraRequested[0], 3u) << "one runnel: flag 0 is runnel 0";
  base_.runnelCount = 3;
  for (auto& r : base_.intraRequested) r = 0;
  JexVideoEncoderPlugInProcessFir(&base_, first);
  EXPECT_EQ(base_.intraRequested[2], 3u) << "three runnels: flag 0 is runnel 2";
  EXPECT_EQ(base_.intraRequested[0], 0u);
  // An intra picture encoded on runnel 2 just now: a second FIR waits.
  base_.intraRequested[2] = 0;
  JexRateTrackerUpdate(&base_.intraFrameRate[2], 1, JexTimeGetCurrentMonotonicTime());
  JexVideoEncoderPlugInProcessFir(&base_, first);
  EXPECT_EQ(base_.intraRequested[2], 0u);
  JexTimeTestClockAdvance(150 * kMs);
  JexVideoEncoderPlugInProcessFir(&base_, first);
  EXPECT_EQ(base_.intraRequested[2], 0u) << "within 200 ms of the last intra picture";
  JexTimeTestClockAdvance(1100 * kMs);
  JexVideoEncoderPlugInProcessFir(&base_, first);
  EXPECT_EQ(base_.intraRequested[2], 3u);
}

// A receiver that joins just after the stream's first key picture gets the
// next one 200 ms on, not a second later.
TEST_F(VideoEncoderBaseTest, AnotherIntraPictureAfter200Ms) {
  const uint8_t first[3] = {1, 0, 0};
  for (auto& r : base_.intraRequested) r = 0;
  JexRateTrackerUpdate(&base_.intraFrameRate[0], 1, JexTimeGetCurrentMonotonicTime());
  JexTimeTestClockAdvance(250 * kMs);
  JexVideoEncoderPlugInProcessFir(&base_, first);
  EXPECT_EQ(base_.intraRequested[0], 3u);
}

TEST_F(VideoEncoderBaseTest, BitRatesForFormat) {
  JexCodecBitRates r;
  JexCodecFormat none = {640, 480, 0};
  JexVideoEncoderPlugInGetBitRatesForFormat(&base_, 2, &none, 1, &r);
  EXPECT_EQ(r.maximum + r.nominal + r.actual, 0u);
  JexCodecFormat vga = {640, 480, 30};
  JexVideoEncoderPlugInGetBitRatesForFormat(&base_, 2, &vga, 1, &r);
  EXPECT_GT(r.nominal, 0u);
  EXPECT_GE(r.maximum, r.nominal);
  EXPECT_EQ(r.actual, r.maximum);
  JexCodecBitRates three;
  JexVideoEncoderPlugInGetBitRatesForFormat(&base_, 2, &vga, 3, &three);
  EXPECT_GT(three.nominal, r.nominal) << "simulcast streams add up";
}

TEST_F(VideoEncoderBaseTest, ActualRateScalesWhatTheRunnelSpendsPerPixel) {
  JexCodecFormat vga = {640, 480, 30};
  struct Case {
    JexCodecStreamStats measured;
    uint32_t sourceType;
    uint32_t actual;  // 0: the maximum
  };
  const Case cases[] = {
      // 300 kbit/s for 320 x 240 at 30: four times the pixels cost four times.
      {{30, 320, 240, 300000, false}, 3, 1200000},
      {{30, 640, 480, 500000, false}, 2, 500000},
      // Interactive video measured below 80 % of the asked-for pixel rate
      // says nothing; non-interactive video still counts.
      {{15, 640, 480, 250000, false}, 2, 0},
      {{15, 640, 480, 250000, false}, 3, 500000},
      // Nothing sent yet.
      {{0, 640, 480, 0, false}, 2, 0},
  };
  for (const Case& c : cases) {
    sender_.measured = {c.measured};
    base_.sourceType = c.sourceType;
    JexCodecBitRates r;
    JexVideoEncoderPlugInGetBitRatesForFormat(&base_, 2, &vga, 1, &r);
    EXPECT_EQ(r.actual, c.actual == 0 ? r.maximum : c.actual)
        << c.measured.frameRate << " fps, " << c.measured.bitRate << " bit/s, type " << c.sourceType;
  }
  // Simulcast: each runnel's own measurement for its own size.
  sender_.measured = {{30, 640, 480, 600000, false}, {30, 640, 480, 600000, false}};
  base_.sourceType = 3;
  JexCodecBitRates r;
  JexVideoEncoderPlugInGetBitRatesForFormat(&base_, 2, &vga, 2, &r);
  EXPECT_EQ(r.actual, 600000u + 150000u);
}

TEST(VideoEncoderBase, LayerBudgetLevel) {
  JexVideoLayerBudget b;
  JexVideoLayerBudgetConstruct(&b, 100, 40, 20, 2);
  JexVideoLayerBudgetSetLayerRate(&b, 0, 800);  // 800 kbit/s over 100 ms: 10000 bytes
  EXPECT_EQ(b.budgets[0], 10000u);
  JexVideoLayerBudgetUpdateLevel(&b, false, 0, 45, 12501);
  JexVideoLayerBudgetUpdateLevel(&b, false, 0, 45, 12501);
  JexVideoLayerBudgetUpdateLevel(&b, false, 0, 45, 12501);
  EXPECT_EQ(b.level, 2u) << "bounded by the maximum";
  JexVideoLayerBudgetUpdateLevel(&b, false, 0, 45, 12500);
  EXPECT_EQ(b.level, 2u);
  JexVideoLayerBudgetUpdateLevel(&b, true, 0, 10, 0);
  EXPECT_EQ(b.level, 2u) << "skipped";
  JexVideoLayerBudgetUpdateLevel(&b, false, 0, 10, 0);
  EXPECT_EQ(b.level, 1u);
  JexVideoLayerBudgetSetPeriod(&b, 200);
  EXPECT_EQ(b.budgets[0], 20000u);
}

TEST(VideoEncoderBase, PriorityAndSendClassTables) {
  struct Case {
    uint32_t sourceType, s, t, priority, sendClass;
  } cases[] = {
      {2, 0, 0, 2, 1}, {2, 0, 2, 1, 3}, {2, 1, 3, 0, 6}, {3, 1, 3, 0, 5},
      {2, 2, 1, 0, 3}, {2, 4, 0, 2, 1}, {2, 4, 2, 0, 7}, {3, 0, 3, 0, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JexVideoEncoderPlugInGetLayerPriority(c.s, c.t), c.priority) << c.s << c.t;
    EXPECT_EQ(JexVideoEncoderPlugInGetSendClass(c.sourceType, c.s, c.t), c.sendClass) << c.s << c.t;
  }
}

TEST(VideoEncoderBase, ConstructionUndoesEveryStep) {
  Codec codec;
  FakeSender sender;
  JexEncoderRecord record;
  memset(&record, 0, sizeof record);
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexVideoEncoderPlugIn b;
    if (JexVideoEncoderPlugInConstruct(&b, 2, 1, &codec.handle, &sender.base, &record, nullptr, a) ==
        nullptr)
      return false;
    JexVideoEncoderPlugInDestruct(&b);
    return true;
  });
}

}  // namespace

namespace {

TEST(VideoEncoderBase, TemporalPreFilterCopiesOrFilters) {
  JexTemporalFilter settings;
  ASSERT_NE(JexTemporalFilterConstructStandard(&settings, JexAllocatorGetDefault()), nullptr);
  JexVideoFrame previous = Picture(40, 36, 0, 0), current = Picture(40, 36, 3, 0),
                out = Picture(40, 36, 9, 0);
  ASSERT_TRUE(JexVideoEncoderPlugInTemporalFilterFrame(&out, &previous, &current, &settings, true));
  auto luma = [](const JexVideoFrame& f) {
    const JexVideoPlane* y = JexVideoFrameGetPlane(&f, 0);
    std::vector<uint8_t> v;
    for (JexSizeT row = 0; row < 36; ++row)
      v.insert(v.end(), y->buffer + y->offset + row * y->pitch,
               y->buffer + y->offset + row * y->pitch + 40);
    return v;
  };
  EXPECT_EQ(luma(out), luma(current)) << "copy only";
  // Filtering a picture against itself changes nothing.
  JexVideoFrame again = Picture(40, 36, 9, 0);
  ASSERT_TRUE(JexVideoEncoderPlugInTemporalFilterFrame(&again, &current, &current, &settings, false));
  EXPECT_EQ(luma(again), luma(current));
  JexVideoFrame small = Picture(20, 18, 0, 0);
  EXPECT_FALSE(JexVideoEncoderPlugInTemporalFilterFrame(&small, &previous, &current, &settings, false));
  for (JexVideoFrame* f : {&previous, &current, &out, &again, &small}) JexVideoFrameDestruct(f);
  JexSharedPtrDestruct(&settings);
}

// An I420 frame of random samples, each within spread of base's (random
// when base is null), the same for the same seed.
JexVideoFrame Noise(uint32_t width, uint32_t height, uint32_t seed, const JexVideoFrame* base,
                    int spread) {
  std::vector<uint8_t> bytes((size_t)width * height * 3 / 2);
  uint32_t state = seed * 2654435761u + 1;
  for (size_t i = 0; i < bytes.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    bytes[i] = (uint8_t)(state >> 24);
  }
  if (base != nullptr) {
    size_t k = 0;
    for (int p = 0; p < 3; ++p) {
      const JexVideoPlane* plane = JexVideoFrameGetPlane(base, p);
      const uint32_t w = p == 0 ? width : width / 2, h = p == 0 ? height : height / 2;
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x, ++k) {
          const int v = plane->buffer[plane->offset + y * plane->pitch + x] +
                        (int)(bytes[k] % (2 * spread + 1)) - spread;
          bytes[k] = (uint8_t)std::clamp(v, 0, 255);
        }
    }
  }
  JexVideoFrame f;
  JexVideoFrameConstructFromKnownFormat(&f, JEX_VP8_FORMAT_I420, width, height, bytes.data(),
                                        bytes.size(), nullptr, JexAllocatorGetDefault(),
                                        JexAllocatorGetDefault());
  return f;
}

// A plane's samples, row after row, without the padding.
std::vector<uint8_t> Samples(const JexVideoFrame& f, int p) {
  const JexVideoPlane* plane = JexVideoFrameGetPlane(&f, p);
  const JexSizeT w = p == 0 ? JexVideoFrameGetWidth(&f) : JexVideoFrameGetWidth(&f) / 2;
  const JexSizeT h = p == 0 ? JexVideoFrameGetHeight(&f) : JexVideoFrameGetHeight(&f) / 2;
  std::vector<uint8_t> v;
  for (JexSizeT y = 0; y < h; ++y)
    v.insert(v.end(), plane->buffer + plane->offset + y * plane->pitch,
             plane->buffer + plane->offset + y * plane->pitch + w);
  return v;
}

// The whole picture is filtered as the block kernel filters each 16x16
// block on its own, and the rows and columns past the last whole block are
// the current picture's: every size walks its rows of blocks, an odd count
// of blocks in a row, a single row and a remainder on either side; a
// picture narrower or lower than a block is copied.
TEST(VideoEncoderBase, TemporalPreFilterFiltersEveryBlockAsTheBlockKernelDoes) {
  JexTemporalFilter settings;
  ASSERT_NE(JexTemporalFilterConstructStandard(&settings, JexAllocatorGetDefault()), nullptr);
  JexTemporalFilterSetMaxNonBackgroundPixelsAllowedForBackgroundY(&settings, 10);
  JexTemporalFilterSetLumaBlockThreshold(&settings, 2);
  const struct {
    uint32_t width, height;
    int spread;
  } cases[] = {{16, 16, 3}, {40, 36, 3}, {80, 50, 2}, {176, 144, 4}, {200, 120, 40},
               {48, 34, 1}, {640, 360, 3}, {336, 18, 6}, {8, 48, 3}, {48, 8, 3}};
  for (const auto& c : cases) {
    JexVideoFrame previous = Noise(c.width, c.height, c.width, nullptr, 0);
    JexVideoFrame current = Noise(c.width, c.height, c.height + 7, &previous, c.spread);
    JexVideoFrame out = Noise(c.width, c.height, 99, nullptr, 0);
    JexVideoFrame expected = Noise(c.width, c.height, 1, &current, 0);  // a copy of current
    ASSERT_TRUE(
        JexVideoEncoderPlugInTemporalFilterFrame(&out, &previous, &current, &settings, false));
    const JexVideoPlane *cp[3], *rp[3], *ep[3];
    for (int p = 0; p < 3; ++p) {
      cp[p] = JexVideoFrameGetPlane(&current, p);
      rp[p] = JexVideoFrameGetPlane(&previous, p);
      ep[p] = JexVideoFrameGetPlane(&expected, p);
    }
    auto at = [](const JexVideoPlane* p, JexSizeT x, JexSizeT y) {
      return p->buffer + p->offset + y * p->pitch + x;
    };
    uint8_t scratch[256];
    for (uint32_t by = 0; by < c.height / 16; ++by)
      for (uint32_t bx = 0; bx < c.width / 16; ++bx) {
        uint32_t statistic = 0;
        const JexSizeT lx = bx * 16, ly = by * 16, cx = bx * 8, cy = by * 8;
        JexTFilterProcessYuv420Blk16x16_(
            &settings, at(cp[0], lx, ly), at(cp[1], cx, cy), at(cp[2], cx, cy), cp[0]->pitch,
            cp[1]->pitch, at(rp[0], lx, ly), at(rp[1], cx, cy), at(rp[2], cx, cy), rp[0]->pitch,
            rp[1]->pitch, at(ep[0], lx, ly), at(ep[1], cx, cy), at(ep[2], cx, cy), ep[0]->pitch,
            ep[1]->pitch, &statistic, 0, 255, 0, 0, scratch);
      }
    for (int p = 0; p < 3; ++p)
      EXPECT_EQ(Samples(out, p), Samples(expected, p))
          << c.width << "x" << c.height << " plane " << p;
    if (c.width >= 16 && c.height >= 16) {
      EXPECT_NE(Samples(out, 0), Samples(current, 0)) << c.width << "x" << c.height << " blends";
    }
    for (JexVideoFrame* f : {&previous, &current, &out, &expected}) JexVideoFrameDestruct(f);
  }
  JexSharedPtrDestruct(&settings);
}

}  // namespace

}  // namespace videoencoderplugin_test
