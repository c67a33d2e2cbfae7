// The records mode decision hands the block writer and the residual entry
// points every decision path shares: a block's save and restore copies
// exactly its pixels, levels and counts; the quantiser map keeps the
// indices of temporal layer 0 inside the grid; coding a residual
// reconstructs within the quantiser's reach (exactly at index 0), leaves
// the prediction alone without levels, drops nearly empty blocks only
// when asked, and refuses sizes it has no transform for.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "jex/video/vp9/codec/common/jexvp9tables_gen.h"
#include "jex/video/vp9/codec/common/jexvp9transform.h"
#include "jex/video/vp9/codec/encoder/jexvp9enccu.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoder.h"

namespace vp9enccu_test {

class Vp9EncCu : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(JexVp9EncoderModuleInitialize()); }
  void TearDown() override { JexVp9EncoderModuleUninitialize(); }
};

void FillRandom(std::mt19937& rng, uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = (uint8_t)rng();
}

void FillRandom(std::mt19937& rng, int16_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = (int16_t)(rng() % 2001) - 1000;
}

TEST_F(Vp9EncCu, CopyBlockMovesExactlyTheBlocksPixelsLevelsAndCounts) {
  struct Case {
    uint32_t col, row, n, step;
  };
  const Case cases[] = {{0, 0, 64, 8}, {4, 0, 32, 8}, {2, 6, 16, 4},
                        {7, 7, 8, 2},  {3, 5, 8, 1},  {6, 2, 16, 1}};
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "block " << c.n << " at " << c.col << "," << c.row << " step " << c.step);
    // The source in a picture-like plane (pitch 80 and 40), the
    // destination in save buffers (pitch 64 and 32).
    std::vector<uint8_t> sy(80 * 64), su(40 * 32), sv(40 * 32);
    std::vector<uint8_t> dy(64 * 64, 7), du(32 * 32, 7), dv(32 * 32, 7);
    FillRandom(rng, sy.data(), sy.size());
    FillRandom(rng, su.data(), su.size());
    FillRandom(rng, sv.data(), sv.size());
    auto* src = new JexVp9EncSbCoefs;
    auto* dst = new JexVp9EncSbCoefs;
    FillRandom(rng, (int16_t*)src, JEX_VP9_ENC_SB_COEFS_VALUES);
    memset(dst, 0, sizeof *dst);
    JexVp9EncCopyBlock_(c.col, c.row, c.n, c.step, sy.data(), su.data(), sv.data(), 80, 40,
                        dy.data(), du.data(), dv.data(), 64, 32, src, dst);
    const uint32_t x = c.col * 8, y = c.row * 8;
    for (uint32_t i = 0; i < 64; ++i)
      for (uint32_t j = 0; j < 64; ++j) {
        const bool in = i >= y && i < y + c.n && j >= x && j < x + c.n;
        ASSERT_EQ(dy[i * 64 + j], in ? sy[i * 80 + j] : 7) << "luma " << j << "," << i;
        ASSERT_EQ(dst->luma[i * 64 + j], in ? src->luma[i * 64 + j] : 0) << j << "," << i;
      }
    for (uint32_t i = 0; i < 32; ++i)
      for (uint32_t j = 0; j < 32; ++j) {
        const bool in = i >= y / 2 && i < (y + c.n) / 2 && j >= x / 2 && j < (x + c.n) / 2;
        ASSERT_EQ(du[i * 32 + j], in ? su[i * 40 + j] : 7) << "u " << j << "," << i;
        ASSERT_EQ(dv[i * 32 + j], in ? sv[i * 40 + j] : 7) << "v " << j << "," << i;
        ASSERT_EQ(dst->u[i * 32 + j], in ? src->u[i * 32 + j] : 0);
        ASSERT_EQ(dst->v[i * 32 + j], in ? src->v[i * 32 + j] : 0);
      }
    // Counts: at every transform block's top-left 4x4 unit of the block.
    for (uint32_t i = 0; i < 16; ++i)
      for (uint32_t j = 0; j < 16; ++j) {
        const bool in = i >= y / 4 && i < (y + c.n) / 4 && j >= x / 4 && j < (x + c.n) / 4 &&
                        (i - y / 4) % c.step == 0 && (j - x / 4) % c.step == 0;
        ASSERT_EQ(dst->lumaCount[i * 16 + j], in ? src->lumaCount[i * 16 + j] : 0) << j << "," << i;
      }
    const uint32_t c4 = std::max(1u, c.n / 8);
    const uint32_t chromaStep = std::max(1u, std::min(c.step, c4));
    for (uint32_t i = 0; i < 8; ++i)
      for (uint32_t j = 0; j < 8; ++j) {
        const bool in = i >= c.row && i < c.row + c4 && j >= c.col && j < c.col + c4 &&
                        (i - c.row) % chromaStep == 0 && (j - c.col) % chromaStep == 0;
        ASSERT_EQ(dst->uCount[i * 8 + j], in ? src->uCount[i * 8 + j] : 0) << j << "," << i;
        ASSERT_EQ(dst->vCount[i * 8 + j], in ? src->vCount[i * 8 + j] : 0) << j << "," << i;
      }
    // Pixels alone when no records are given.
    std::vector<uint8_t> ey(64 * 64, 9), eu(32 * 32, 9), ev(32 * 32, 9);
    JexVp9EncCopyBlock_(c.col, c.row, c.n, c.step, sy.data(), su.data(), sv.data(), 80, 40,
                        ey.data(), eu.data(), ev.data(), 64, 32, nullptr, dst);
    EXPECT_EQ(ey[y * 64 + x], sy[y * 80 + x]);
    delete src;
    delete dst;
  }
}

TEST_F(Vp9EncCu, QIndexMapKeepsTemporalLayerZerosIndicesInsideTheGrid) {
  const uint32_t stride = 12, cols = 11, rows = 5;
  std::vector<uint8_t> map(stride * rows, 255);
  // A 64x64 block at the grid's bottom-right corner covers 3 x 1 units.
  JexVp9EncStoreQIndexMap_(map.data(), stride, 8, 4, 8, cols, rows, 40, 0);
  // Frames above temporal layer 0 leave the map.
  JexVp9EncStoreQIndexMap_(map.data(), stride, 0, 0, 4, cols, rows, 90, 1);
  JexVp9EncStoreQIndexMap_(map.data(), stride, 2, 0, 2, cols, rows, 60, 0);
  // Outside the grid: nothing.
  JexVp9EncStoreQIndexMap_(map.data(), stride, 11, 0, 1, cols, rows, 1, 0);
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c < stride; ++c) {
      uint8_t expected = 255;
      if (r == 4 && c >= 8 && c < 11) expected = 40;
      if (r < 2 && c >= 2 && c < 4) expected = 60;
      EXPECT_EQ(map[r * stride + c], expected) << c << "," << r;
    }
}

// Source, prediction and the buffers of one residual call, at a pitch
// wider than the block.
struct ResidualBlock {
  static constexpr uint32_t kPitch = 48, kLevelPitch = 64;
  std::vector<uint8_t> source, prediction;
  std::vector<int16_t> residual, levels, scratch;
  explicit ResidualBlock(uint32_t seed, int spread)
      : source(kPitch * 32),
        prediction(kPitch * 32),
        residual(32 * 32),
        levels(kLevelPitch * 32),
        scratch(32 * 32) {
    std::mt19937 rng(seed);
    for (size_t i = 0; i < source.size(); ++i) {
      prediction[i] = (uint8_t)(64 + rng() % 128);
      source[i] = (uint8_t)std::clamp((int)prediction[i] + (int)(rng() % (2 * spread + 1)) - spread,
                                      0, 255);
    }
  }
  uint32_t Dct(int32_t size, uint8_t q, uint32_t zero, uint8_t reconstruct = 1) {
    uint32_t count = 12345;
    JexVp9EncoderCodeBlockDct_(source.data(), kPitch, prediction.data(), kPitch, residual.data(),
                               32, levels.data(), kLevelPitch, scratch.data(), 32, size, q, q,
                               reconstruct, zero, &count);
    return count;
  }
  uint32_t Intra(int32_t size, uint8_t q, uint8_t mode) {
    uint32_t count = 12345;
    JexVp9EncoderCodeBlockIntra_(source.data(), kPitch, prediction.data(), kPitch, residual.data(),
                                 32, levels.data(), kLevelPitch, scratch.data(), 32, size, q, q, 1,
                                 mode, &count);
    return count;
  }
  uint64_t Sse(uint32_t n) const {
    uint64_t sse = 0;
    for (uint32_t i = 0; i < n; ++i)
      for (uint32_t j = 0; j < n; ++j) {
        const int d = (int)source[i * kPitch + j] - (int)prediction[i * kPitch + j];
        sse += (uint64_t)(d * d);
      }
    return sse;
  }
  int32_t MaxError(uint32_t n) const {
    int32_t worst = 0;
    for (uint32_t i = 0; i < n; ++i)
      for (uint32_t j = 0; j < n; ++j)
        worst = std::max(worst,
                         std::abs((int)source[i * kPitch + j] - (int)prediction[i * kPitch + j]));
    return worst;
  }
};

TEST_F(Vp9EncCu, CodedResidualsReconstructWithinTheQuantiserStep) {
  for (int32_t size : {4, 8, 16, 32})
    for (uint8_t q : {1, 40, 120}) {
      SCOPED_TRACE(testing::Message() << "size " << size << " q " << (int)q);
      ResidualBlock b(size * 7 + q, 40);
      const uint64_t before = b.Sse((uint32_t)size);
      const uint32_t count = b.Dct(size, q, 0);
      ASSERT_GT(count, 0u);
      uint32_t nonZero = 0;
      for (int32_t i = 0; i < size; ++i)
        for (int32_t j = 0; j < size; ++j)
          nonZero += b.levels[i * ResidualBlock::kLevelPitch + j] != 0;
      EXPECT_EQ(nonZero, count);
      // The reconstruction is closer to the source than the prediction was,
      // at the finest quantiser within a sample or two.
      EXPECT_LT(b.Sse((uint32_t)size), before);
      if (q == 1) {
        EXPECT_LE(b.MaxError((uint32_t)size), 2);
      }
      // An intra mode's transform codes the same residual as closely; a
      // 32x32 intra block is the DCT's whatever the mode.
      for (uint8_t mode : {1, 2, 9}) {
        ResidualBlock h(size * 7 + q, 40);
        ASSERT_GT(h.Intra(size, q, mode), 0u);
        EXPECT_LT(h.Sse((uint32_t)size), before) << "mode " << (int)mode;
        if (size == 32) {
          EXPECT_EQ(h.levels, b.levels) << "mode " << (int)mode;
        }
      }
    }
}

TEST_F(Vp9EncCu, IndexZeroIsLosslessAtFourByFour) {
  ResidualBlock b(3, 100);
  ASSERT_GT(b.Dct(4, 0, 0), 0u);
  EXPECT_EQ(b.MaxError(4), 0);
  ResidualBlock h(4, 100);
  ASSERT_GT(h.Intra(4, 0, 9), 0u);
  EXPECT_EQ(h.MaxError(4), 0);
}

TEST_F(Vp9EncCu, ZeroingDropsOnlyNearlyEmptyBlocksAndOnlyWhenAsked) {
  // A residual of small noise: a few levels of magnitude 1 at a coarse
  // quantiser (the first of these that leaves a DC level of at most 1).
  uint8_t q = 0;
  uint32_t kept = 0;
  for (uint8_t candidate : {60, 80, 100, 120, 160, 200}) {
    ResidualBlock keep(11, 12);
    kept = keep.Dct(8, candidate, 0);
    if (kept > 0 && std::abs(keep.levels[0]) <= 1) {
      q = candidate;
      break;
    }
  }
  ASSERT_NE(q, 0);
  ResidualBlock drop(11, 12);
  const std::vector<uint8_t> prediction = drop.prediction;
  EXPECT_EQ(drop.Dct(8, q, kept), 0u);
  for (int32_t i = 0; i < 8; ++i)
    for (int32_t j = 0; j < 8; ++j) ASSERT_EQ(drop.levels[i * ResidualBlock::kLevelPitch + j], 0);
  EXPECT_EQ(drop.prediction, prediction);  // nothing reconstructed
  // A threshold below the count keeps the block.
  ResidualBlock below(11, 12);
  EXPECT_EQ(below.Dct(8, q, kept - 1), kept);
  // Without reconstruction the prediction stays as it was.
  ResidualBlock still(11, 40);
  const std::vector<uint8_t> before = still.prediction;
  EXPECT_GT(still.Dct(16, 30, 0, 0), 0u);
  EXPECT_EQ(still.prediction, before);
}

// Reconstruction dequantises every level as a decoder does, the magnitude
// times the step (halved at 32x32, rounding toward zero) with the sign
// put back: the same pixels as that dequantisation written out, then the
// inverse transform, for every size and type, odd products at half the
// step and levels of either sign up to the largest the step leaves in 16
// bits.
TEST_F(Vp9EncCu, ReconstructionDequantisesAsADecoderDoes) {
  std::mt19937 rng(7);
  for (uint32_t txSize = 0; txSize < 4; ++txSize)
    for (uint32_t txType = 0; txType < (txSize == 3 ? 1u : 4u); ++txType)
      for (uint8_t q : {1, 37, 120, 255}) {
        SCOPED_TRACE(testing::Message() << "size " << txSize << " type " << txType << " q "
                                        << (int)q);
        const uint32_t n = 4u << txSize, pitch = 40;
        const int32_t dqAc = JexVp9AcQLookup[q], dqDc = JexVp9DcQLookup[q];
        const int32_t largest = std::min(32767 / dqAc, 32767 / dqDc);
        std::vector<int16_t> levels(pitch * n, 0);
        for (uint32_t i = 0; i < n; ++i)
          for (uint32_t j = 0; j < n; ++j) {
            // Small levels and zeros, the largest at a few places (where
            // the inverse transform's sums stay in range).
            const bool large = (i * n + j) % 37 == 0;
            const int32_t magnitude =
                large ? largest : rng() % 4 == 0 ? 0 : (int32_t)(rng() % (uint32_t)std::min(largest, 9)) + 1;
            levels[i * pitch + j] = (int16_t)(rng() % 2 != 0 ? -magnitude : magnitude);
          }
        std::vector<uint8_t> prediction(n * n);
        FillRandom(rng, prediction.data(), prediction.size());
        std::vector<int16_t> expected(n * n);
        const int32_t shift = txSize == 3 ? 1 : 0;
        for (uint32_t i = 0; i < n; ++i)
          for (uint32_t j = 0; j < n; ++j) {
            const int32_t level = levels[i * pitch + j];
            const int32_t dq = i == 0 && j == 0 ? dqDc : dqAc;
            const int32_t v = (std::abs(level) * dq) >> shift;
            expected[i * n + j] = (int16_t)(level < 0 ? -v : v);
          }
        std::vector<uint8_t> want = prediction, got = prediction;
        JexVp9InvTxAdd_(expected.data(), n, want.data(), n, txSize, txType, false);
        std::vector<int16_t> scratch(n * n);
        JexVp9EncReconstruct_(levels.data(), pitch, txSize, txType, q, q, false, scratch.data(),
                              got.data(), n);
        EXPECT_EQ(scratch, expected);
        EXPECT_EQ(got, want);
      }
}

TEST_F(Vp9EncCu, SizesWithoutATransformTouchNothing) {
  for (int32_t size : {0, 2, 64}) {
    ResidualBlock b(1, 40);
    const std::vector<uint8_t> prediction = b.prediction;
    EXPECT_EQ(b.Dct(size, 60, 0), 12345u) << size;
    EXPECT_EQ(b.Intra(size, 60, 1), 12345u) << size;
    EXPECT_EQ(b.prediction, prediction) << size;
  }
  // Lossless coding has no transform above 4x4.
  ResidualBlock b(1, 40);
  EXPECT_EQ(b.Dct(8, 0, 0), 12345u);
}

}  // namespace vp9enccu_test
