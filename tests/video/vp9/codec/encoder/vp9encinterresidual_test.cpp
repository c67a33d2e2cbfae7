// Inter residual coding as a decoder sees it: the project's decoder reads
// every inter frame back and its block records show what the encoder's
// residual coding chose (skip, transform size), its pictures equal the
// encoder's reconstruction.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/tempfolder.h"
#include "jex/os/jexmemory.h"
#include "jex/video/vp9/codec/decoder/jexvp9decstream.h"
#include "jex/video/vp9/codec/encoder/jexvp9enccu.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoder.h"
#include "video/vp9/codec/encoder/vp9encoderpicture.h"

namespace {

struct ResidualPicture {
  std::vector<uint8_t> y, u, v;
};

// testsrc2 pictures from ffmpeg, count of them (a still picture repeated
// when still).
std::vector<ResidualPicture> ResidualPictures(uint32_t w, uint32_t h, uint32_t count, bool still) {
  const std::string raw = JexTestTempPath("residual.yuv");
  const std::string command = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=" +
                              std::to_string(w) + "x" + std::to_string(h) +
                              ":rate=30 -frames:v " + std::to_string(still ? 1 : count) +
                              " -pix_fmt yuv420p -f rawvideo -y " + raw + " > /dev/null 2>&1";
  std::vector<ResidualPicture> pictures;
  std::vector<uint8_t> yuv;
  if (!LavfiBytes(command, raw, &yuv)) return pictures;
  const size_t luma = (size_t)w * h, chroma = luma / 4, frame = luma + 2 * chroma;
  for (size_t at = 0; at + frame <= yuv.size(); at += frame)
    pictures.push_back({{yuv.begin() + at, yuv.begin() + at + luma},
                        {yuv.begin() + at + luma, yuv.begin() + at + luma + chroma},
                        {yuv.begin() + at + luma + chroma, yuv.begin() + at + frame}});
  if (still && pictures.size() == 1) pictures.resize(count, pictures[0]);
  return pictures;
}

// What the decoder's records of one inter frame hold about inter blocks.
struct InterBlocks {
  uint32_t inter = 0, skipped = 0, coded = 0;
  uint32_t codedBelowLargest = 0;
  uint32_t codedSizes = 0;  // bit t: a coded inter block has transform t
  uint32_t skippedBelowLargest = 0;  // must stay 0
  uint32_t codedAboveLargest = 0;    // must stay 0
  uint32_t codedBetween = 0;  // the trial's sizes: 4x4, 8x8 and the largest
  uint32_t codedBetweenNot16 = 0;  // and 16x16 at speed level 3
};

// The largest transform of a square block (block size code 3 + 3 * bsl).
uint32_t LargestTxOf(uint8_t blockSize) { return std::min<uint32_t>(blockSize / 3, 3u); }

InterBlocks CountInterBlocks(const JexVp9DecSLyrData* layer, uint32_t miCols, uint32_t miRows) {
  InterBlocks b;
  const JexVp9BlockMotion* motion = layer->motion[layer->currentMotion];
  for (uint32_t r = 0; r < miRows; ++r)
    for (uint32_t c = 0; c < miCols; ++c) {
      const JexVp9BlockModeInfo& m = layer->modes[(size_t)r * layer->stride + c];
      if (motion[(size_t)r * layer->stride + c].refFrame[0] == 0) continue;
      const uint32_t largest = LargestTxOf(m.blockSize);
      ++b.inter;
      if (m.skip) {
        ++b.skipped;
        if (m.transformSize != largest) ++b.skippedBelowLargest;
      } else {
        ++b.coded;
        if (m.transformSize < largest) ++b.codedBelowLargest;
        b.codedSizes |= 1u << m.transformSize;
        if (m.transformSize > largest) ++b.codedAboveLargest;
        if (m.transformSize > 1 && m.transformSize < largest) ++b.codedBetween;
        if (m.transformSize > 2 && m.transformSize < largest) ++b.codedBetweenNot16;
      }
    }
  return b;
}

struct ResidualCase {
  uint32_t width, height;
  uint8_t q;
  bool still;
  uint8_t speed = 0;
  uint32_t temporalLayers = 1;
};

class Vp9EncInterResidual : public testing::TestWithParam<ResidualCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(JexVp9EncoderModuleInitialize()); }
  void TearDown() override { JexVp9EncoderModuleUninitialize(); }
};

// Moving content: coded inter blocks use the 4x4, the 8x8 or their
// largest transform (below speed level 3 a 64x64 block never 16x16; at
// level 3 16x16 in place of a larger one, never 32x32 below 64x64), chosen
// per block (more than one size in a sequence), at every speed level and
// in every temporal layer; skipped ones (all levels zero) the largest.
// Still content: every inter block after the first inter picture skips.
// The decoded pictures equal the reconstruction throughout.
TEST_P(Vp9EncInterResidual, DecodedRecordsShowTheChosenTransformsAndSkips) {
  const ResidualCase& c = GetParam();
  const uint32_t count = 6;
  const std::vector<ResidualPicture> pictures = ResidualPictures(c.width, c.height, count, c.still);
  ASSERT_EQ(pictures.size(), count);
  JexVp9EncoderCodingParams config;
  JexVp9EncoderCodingParamsConstructDefault(&config, c.width, c.height);
  config.numSpatialLayers = 1;
  config.numTemporalLayers = c.temporalLayers;
  config.speedLevel = c.speed;
  config.initialQuantiser = c.q;
  config.loopFilterLevel = 10;
  JexVp9Encoder encoder;
  ASSERT_NE(JexVp9EncoderConstruct(&encoder, &config, nullptr), nullptr);
  JexVp9DecStream* stream = new JexVp9DecStream;
  ASSERT_NE(JexVp9DecStreamConstruct(stream, JexMemoryGetAllocator()), nullptr);
  const uint32_t miCols = (c.width + 7) / 8, miRows = (c.height + 7) / 8;
  InterBlocks all;
  uint64_t hash = 1469598103934665603ull;
  std::vector<uint8_t> out((size_t)c.width * c.height * 4 + 4096);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t size = 0, layerSizes[JEX_VP9_ENCODER_MAX_SLYRS] = {};
    const ResidualPicture& p = pictures[i];
    ASSERT_EQ(JexVp9EncoderEncode(&encoder, p.y.data(), c.width, p.u.data(), p.v.data(),
                                  c.width / 2, i == 0, out.data(), out.size(), &size, layerSizes),
              JEX_VP9_STS_OK);
    for (uint64_t k = 0; k < size; ++k) hash = (hash ^ out[k]) * 1099511628211ull;
    ASSERT_EQ(JexVp9DecStreamDecode(stream, out.data(), (uint32_t)size), 0) << "picture " << i;
    ASSERT_NE(stream->shown, nullptr);
    const JexVp9FrameBuffer* recon = JexVp9EncoderGetReconstruction(&encoder, 0);
    ASSERT_NE(recon, nullptr);
    for (int plane = 0; plane < 3; ++plane) {
      const uint32_t ss = plane > 0 ? 1 : 0, w = c.width >> ss, h = c.height >> ss;
      const JexVp9FrameBuffer* d = stream->shown;
      const uint8_t* a = plane == 0 ? d->y : plane == 1 ? d->u : d->v;
      const uint8_t* e = plane == 0 ? recon->y : plane == 1 ? recon->u : recon->v;
      const uint32_t ap = plane == 0 ? d->lumaPitch : d->chromaPitch;
      const uint32_t ep = plane == 0 ? recon->lumaPitch : recon->chromaPitch;
      for (uint32_t r = 0; r < h; ++r)
        ASSERT_EQ(memcmp(a + (size_t)r * ap, e + (size_t)r * ep, w), 0)
            << "picture " << i << " plane " << plane << " row " << r;
    }
    if (i == 0) continue;
    const InterBlocks b = CountInterBlocks(stream->layer, miCols, miRows);
    EXPECT_EQ(b.skippedBelowLargest, 0u) << "picture " << i;
    EXPECT_EQ(b.codedAboveLargest, 0u) << "picture " << i;
    if (c.speed < 3) {
      EXPECT_EQ(b.codedBetween, 0u) << "picture " << i;
    }
    EXPECT_EQ(b.codedBetweenNot16, 0u) << "picture " << i;
    if (c.still && i >= 2) {
      EXPECT_EQ(b.coded, 0u) << "picture " << i;
    }
    all.inter += b.inter;
    all.coded += b.coded;
    all.codedBelowLargest += b.codedBelowLargest;
    all.codedSizes |= b.codedSizes;
  }
  EXPECT_GT(all.inter, 0u);
  if (!c.still) {
    EXPECT_GT(all.codedBelowLargest, 0u);
    EXPECT_GE(__builtin_popcount(all.codedSizes), 2);
  }
  printf("bytes hash %016llx, inter blocks %u, coded %u\n", (unsigned long long)hash, all.inter,
         all.coded);
  JexVp9DecStreamDestruct(stream);
  delete stream;
  JexVp9EncoderDestruct(&encoder);
}

const ResidualCase kResidualCases[] = {
    {176, 144, 60, false},       {352, 288, 100, false},      {176, 144, 40, true},
    {176, 144, 60, false, 1, 3}, {176, 144, 60, false, 2, 3}, {352, 288, 100, false, 3, 2}};

INSTANTIATE_TEST_SUITE_P(Table, Vp9EncInterResidual, testing::ValuesIn(kResidualCases),
                         [](const testing::TestParamInfo<ResidualCase>& info) {
                           return std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height) + "_q" +
                                  std::to_string(info.param.q) +
                                  (info.param.still ? "_still" : "_moving") + "_speed" +
                                  std::to_string(info.param.speed) + "_t" +
                                  std::to_string(info.param.temporalLayers);
                         });

// The trial's sizes: under per-block sizes (4) 4x4, 8x8 and the largest
// where that is larger (a 64x64 block's is 32x32), at speed level 2 4x4
// and the largest, at level 3 8x8 alone where the prediction's error is
// even over the block, else 4x4 and the largest up to 16x16; any other
// transform mode, or a block whose largest is 4x4, tries the largest size
// alone.
TEST(Vp9EncInterTrial, SizesLambdaAndCost) {
  struct SizesCase {
    uint32_t largest;
    uint8_t txMode, speed;
    std::vector<uint32_t> sizes;
    bool even = false;
  };
  const SizesCase cases[] = {{3, 4, 0, {0, 1, 3}}, {2, 4, 0, {0, 1, 2}}, {1, 4, 0, {0, 1}},
                             {0, 4, 0, {0}},       {3, 4, 2, {0, 3}},    {3, 4, 3, {1}, true},
                             {2, 4, 3, {1}, true}, {1, 4, 3, {1}, true}, {0, 4, 3, {0}, true},
                             {3, 4, 3, {0, 2}},    {2, 4, 3, {0, 2}},    {1, 4, 3, {0, 1}},
                             {3, 4, 2, {0, 3}, true}, {2, 4, 2, {0, 2}}, {1, 4, 2, {0, 1}},
                             {3, 3, 0, {3}},       {2, 2, 0, {2}},       {1, 1, 3, {1}},
                             {0, 0, 0, {0}}};
  for (const SizesCase& c : cases) {
    uint32_t sizes[3] = {99, 99, 99};
    const JexVp9EncSpeedTools tools = JexVp9EncSpeedToolsOf(c.speed);
    const uint32_t n = JexVp9EncInterTrialSizes_(c.largest, c.txMode, tools.twoTxSizes != 0,
                                                 tools.eightByEightInter != 0, c.even, sizes);
    EXPECT_EQ(std::vector<uint32_t>(sizes, sizes + n), c.sizes)
        << c.largest << " " << (int)c.txMode << " " << (int)c.speed;
  }
  // Temporal layer 0 halves the table's entry at the block's quantiser;
  // upper layers take it whole.
  uint32_t table[256];
  for (uint32_t q = 0; q < 256; ++q) table[q] = 3 * q + 1;
  EXPECT_EQ(JexVp9EncInterTrialLambda_(table, 100, 0), 150u);
  EXPECT_EQ(JexVp9EncInterTrialLambda_(table, 100, 1), 301u);
  EXPECT_EQ(JexVp9EncInterTrialLambda_(table, 100, 2), 301u);
  EXPECT_EQ(JexVp9EncInterTrialLambda_(table, 0, 0), 0u);
  // 512 D + ((R x lambda + 256) >> 9), in 1/512 of a squared-error unit
  // (lambda in 1/512 of a unit a bit): rounded half up, no overflow at the
  // largest values.
  EXPECT_EQ(JexVp9EncInterTrialCost_(1000, 0, 300), 512000u);
  EXPECT_EQ(JexVp9EncInterTrialCost_(0, 512, 300), 300u);
  EXPECT_EQ(JexVp9EncInterTrialCost_(0, 1, 256), 1u);
  EXPECT_EQ(JexVp9EncInterTrialCost_(0, 1, 255), 0u);
  EXPECT_EQ(JexVp9EncInterTrialCost_(7, 1024, 3), 7u * 512 + 6);
  // A weight below one unit a bit (the small steps') still counts: a bit
  // at a fifth of a unit against a fifth of a squared error.
  EXPECT_EQ(JexVp9EncInterTrialCost_(0, 512, 100), 100u);
  EXPECT_LT(JexVp9EncInterTrialCost_(0, 512, 100), JexVp9EncInterTrialCost_(1, 0, 100));
  EXPECT_EQ(JexVp9EncInterTrialCost_(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu),
            0xFFFFFFFFull * 512 + ((0xFFFFFFFFull * 0xFFFFFFFFull + 256) >> 9));
}

}  // namespace
