// The encoder's kernel listing, the depth-range map kernels, the averages
// and gradients of 4x4 units, and every transform and quantising kernel on
// an all-zero block.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "common/logcapture.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoderoptimizedfunctionsauto_.h"
#include "jex/video/vp9/codec/encoder/jexvp9encsse.h"
#include "jex/video/vp9/codec/encoder/jexvp9encfwdtransform.h"

namespace {

TEST(Vp9EncoderKernels, ListingLines) {
  // The capture takes only this test's category, so lines logged under other categories cannot
  // disturb the count or the indices below.
  JexTestLogCapture log(
      {.filter = "all@all", .category = "JexVp9EncoderKernelsTest", .onlyCategory = true});
  JexVp9EncoderOptimizedFunctionsJumpTablesGetInfo(log.Category());
  const std::vector<JexTestLogCapture::Line> lines = log.Lines();
  // One heading and 29 kernels. This has to be an assertion that stops the test, because lines[29]
  // is read below; a kernel added to or removed from the listing changes the number.
  ASSERT_EQ(lines.size(), 30u) << log.Dump();
  EXPECT_EQ(lines[0].message, "*** JexVp9EncoderOptimizedFunctions:");
  EXPECT_EQ(lines[1].message, "JexVp9Adst16x16_: SSE2i (direct call) [C Neoni SSE2i]");
  EXPECT_EQ(lines[7].message, "JexVp9AdstQuant16x16_: C (direct call) [C]");
  EXPECT_EQ(lines[29].message, "JexVp9WhtQuant4x4_: C (direct call) [C]");
  std::string previous;
  for (size_t n = 0; n < lines.size(); ++n) {
    EXPECT_EQ(lines[n].level, JEX_LOGLEVEL_INFO);
    EXPECT_EQ(lines[n].function, "JexVp9EncoderOptimizedFunctionsJumpTablesGetInfo");
    if (n == 0) continue;
    const std::string name = lines[n].message.substr(0, lines[n].message.find(':'));
    // Strictly less, so the names are in byte order and none appears twice; digits sort before
    // letters, which puts Adst16x16_ ahead of AdstQuant16x16_. The heading is skipped and previous
    // starts empty, so the first kernel passes against the empty string.
    EXPECT_LT(previous, name);
    previous = name;
  }
}

TEST(Vp9EncoderKernels, ListingSilentWithoutInfo) {
  JexTestLogCapture log(
      {.filter = "error@all", .category = "JexVp9EncoderKernelsTest", .onlyCategory = true});
  // The listing's lines are at info level, as the test above checks, so a filter that admits
  // errors alone leaves nothing.
  JexVp9EncoderOptimizedFunctionsJumpTablesGetInfo(log.Category());
  EXPECT_TRUE(log.Lines().empty());
}

TEST(Vp9EncoderKernels, DepthRangeMaps) {
  uint8_t minimum[64], maximum[64];
  memset(minimum, 150, sizeof minimum);
  memset(maximum, 0, sizeof maximum);
  // Starting values that would survive if the kernel merely folded the map into them: min(0, 150)
  // is 0 and max(9, 0) is 9. The expected 100 and 0 show that both are overwritten, and that the
  // minimum never exceeds 100 even where every entry is 150.
  uint32_t low = 0, high = 9;
  JexVp9FindMinMaxDepthCU_(minimum, maximum, 0, 0, 64, &low, &high);
  EXPECT_EQ(low, 100u);
  EXPECT_EQ(high, 0u);
  // A 16x16 block at (16, 40) covers rows 5-6, columns 2-3.
  minimum[5 * 8 + 3] = 2;
  maximum[6 * 8 + 2] = 3;
  // One row above and one column right of the block, with values more extreme than those inside,
  // so a range off by one would give 1 or 4 instead of 2 and 3.
  minimum[4 * 8 + 3] = 1;  // outside
  maximum[5 * 8 + 4] = 4;  // outside
  JexVp9FindMinMaxDepthCU_(minimum, maximum, 16, 40, 16, &low, &high);
  EXPECT_EQ(low, 2u);
  EXPECT_EQ(high, 3u);

  uint8_t before[2][64];
  // The widest range, 0 to 3, has to narrow to 1 to 2 in every entry when the whole 64x64 area is
  // set.
  memset(minimum, 0, sizeof minimum);
  memset(maximum, 3, sizeof maximum);
  JexVp9SetCUDepth_(minimum, maximum, 0, 0, 64, 1, 2);
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(minimum[i], 1);
    ASSERT_EQ(maximum[i], 2);
  }
  memcpy(before[0], minimum, 64);
  memcpy(before[1], maximum, 64);
  // An 8x8 block at (56, 8) is the single entry at column 7, row 1. Its minimum rises from 1 to 3
  // and its maximum falls from 2 to 0, one change in each map.
  JexVp9SetCUDepth_(minimum, maximum, 56, 8, 8, 3, 0);
  int changed = 0;
  for (int i = 0; i < 64; ++i) {
    changed += minimum[i] != before[0][i];
    changed += maximum[i] != before[1][i];
  }
  EXPECT_EQ(changed, 2);
  EXPECT_EQ(minimum[1 * 8 + 7], 3);
  EXPECT_EQ(maximum[1 * 8 + 7], 0);
  // Raising and lowering only: entries already inside the range stay.
  JexVp9SetCUDepth_(minimum, maximum, 0, 0, 64, 0, 3);
  // Only row 0 is compared, since row 1 holds the entry changed above.
  EXPECT_EQ(memcmp(minimum, before[0], 8), 0);
}

TEST(Vp9EncoderKernels, AveragesAndGradients) {
  // Four rows of two 4-sample units plus one spare column, hence the stride of 9.
  uint8_t pixels[4 * 9];
  memset(pixels, 0, sizeof pixels);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      pixels[i * 9 + j] = 200;                    // flat unit
      pixels[i * 9 + 4 + j] = (j & 1) ? 255 : 0;  // columns alternate
    }
  pixels[8] = 77;  // past both units, never read into them
  uint8_t averages[2];
  uint16_t gradients[2];
  JexVp9JexAvgAndGrad4x4_(pixels, 9, 2, averages, gradients);
  EXPECT_EQ(averages[0], 200);
  EXPECT_EQ(gradients[0], 0);
  EXPECT_EQ(averages[1], 128);  // 2040 / 16 = 127.5 rounds up
  // Each of the 4 rows has 3 steps of 255 between neighbours and the vertical steps are 0, giving
  // 3060.
  EXPECT_EQ(gradients[1], 12 * 255);
}

TEST(Vp9EncoderKernels, ZeroBlocksGiveZeroCoefficientsAndNoLevels) {
  using Fwd = void (*)(JEX_VP9_FWDTX_ARGS);
  const struct {
    Fwd f;
    int n;
  } kTransforms[] = {{JexVp9Dct4x4_, 4},        {JexVp9Dct8x8_, 8},     {JexVp9Dct16x16_, 16},
                     {JexVp9Dct32x32_, 32},     {JexVp9Adst4x4_, 4},    {JexVp9AdstDct4x4_, 4},
                     {JexVp9DctAdst4x4_, 4},    {JexVp9Adst8x8_, 8},    {JexVp9AdstDct8x8_, 8},
                     {JexVp9DctAdst8x8_, 8},    {JexVp9Adst16x16_, 16}, {JexVp9AdstDct16x16_, 16},
                     {JexVp9DctAdst16x16_, 16}, {JexVp9Wht4x4_, 4}};
  std::vector<int16_t> zero(32 * 32, 0), out(32 * 32, 7);
  for (const auto& t : kTransforms) {
    // Refilled before each kernel, because the previous one left zeros that would hide a
    // coefficient the next fails to write.
    std::fill(out.begin(), out.end(), 7);
    // The stride equals the block size, so the coefficients lie packed and the first n * n entries
    // are the whole block.
    t.f(zero.data(), (uint64_t)t.n, out.data(), (uint64_t)t.n);
    for (int i = 0; i < t.n * t.n; ++i) ASSERT_EQ(out[i], 0) << t.n << " " << i;
  }
  using Quant = void (*)(JEX_VP9_QUANT_ARGS);
  const struct {
    Quant f;
    int n;
  } kQuantisers[] = {{JexVp9Quant4x4_, 4},        {JexVp9Quant8x8_, 8},
                     {JexVp9Quant16x16_, 16},     {JexVp9Quant32x32_, 32},
                     {JexVp9DctQuant4x4_, 4},     {JexVp9DctQuant8x8_, 8},
                     {JexVp9AdstQuant4x4_, 4},    {JexVp9AdstQuant8x8_, 8},
                     {JexVp9AdstQuant16x16_, 16}, {JexVp9WhtQuant4x4_, 4}};
  for (const auto& q : kQuantisers) {
    // A nonzero start, so a kernel that leaves the count unwritten fails.
    uint32_t count = 99;
    q.f(zero.data(), (uint64_t)q.n, out.data(), (uint64_t)q.n, 1, 1, &count);
    EXPECT_EQ(count, 0u) << q.n;
  }
  const std::vector<uint8_t> pixels(8 * 8, 90);
  for (auto f : {JexVp9DiffDctQuant4x4_, JexVp9DiffDctQuant8x8_}) {
    uint32_t count = 99;
    // Source and prediction are the same buffer, so the residual is zero although the samples are
    // 90. The 4x4 kernel uses the same stride of 8.
    f(pixels.data(), 8, pixels.data(), 8, out.data(), 8, 0, 0, &count);
    EXPECT_EQ(count, 0u);
  }
}

// The blocks' squared error equals the plain sum at every size the
// decisions use, over random samples, the largest differences (0 against
// 255 everywhere: 64 x 64 x 255^2) and unaligned rows of a wider stride.
TEST(Vp9EncoderKernels, BlockSquaredErrorIsThePlainSum) {
  std::mt19937 rng(5);
  const uint32_t stride = 80;
  // The last sample read is at 3 + 63 * 80 + 63 = 5106, inside the 5120 bytes; a larger offset or
  // block needs a larger buffer.
  std::vector<uint8_t> a(stride * 64), b(stride * 64);
  auto plain = [&](uint32_t width, uint32_t rows) {
    uint64_t sse = 0;
    for (uint32_t i = 0; i < rows; ++i)
      for (uint32_t j = 0; j < width; ++j) {
        const int64_t d = (int64_t)a[3 + i * stride + j] - b[1 + i * stride + j];
        sse += (uint64_t)(d * d);
      }
    return sse;
  };
  // Width, then rows; 64x16 is the one size where swapping the two would show.
  const uint32_t sizes[][2] = {{4, 4}, {8, 8}, {16, 16}, {32, 32}, {64, 64}, {64, 16}};
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < a.size(); ++i) {
      // Round 0 is the extreme case, 4096 * 65025 = 266338400 for 64x64; round 1 is random against
      // random, round 2 a wrapping ramp against random.
      a[i] = round == 0 ? 0 : round == 1 ? (uint8_t)rng() : (uint8_t)(i * 7);
      b[i] = round == 0 ? 255 : (uint8_t)rng();
    }
    for (const auto& s : sizes)
      EXPECT_EQ((uint64_t)JexVp9EncBlockSse_(a.data() + 3, stride, b.data() + 1, stride, s[0], s[1]),
                plain(s[0], s[1]))
          << s[0] << "x" << s[1] << " round " << round;
  }
}

// An 8x8 residual's moments equal the plain sums over random samples, the
// largest differences of either sign and unaligned rows of a wider
// stride.
TEST(Vp9EncoderKernels, BlockMomentsAreThePlainSums) {
  std::mt19937 rng(9);
  const uint32_t stride = 24;
  std::vector<uint8_t> a(stride * 8 + 8), b(stride * 8 + 8);
  for (int round = 0; round < 4; ++round) {
    for (size_t i = 0; i < a.size(); ++i) {
      // Round 0 makes every difference -255, so the sum is -16320 and the squares 4161600; round 1
      // gives the same squares with the sum's sign reversed. The later rounds are random.
      a[i] = round == 0 ? 0 : round == 1 ? 255 : (uint8_t)rng();
      b[i] = round == 0 ? 255 : round == 1 ? 0 : (uint8_t)rng();
    }
    int64_t sum = 0;
    uint64_t squares = 0;
    for (uint32_t i = 0; i < 8; ++i)
      for (uint32_t j = 0; j < 8; ++j) {
        // Widened before subtracting to keep the sign, since differences of opposite sign must
        // cancel in the sum but not in the squares. The offsets 5 and 3 put the two blocks at
        // different alignments.
        const int64_t d = (int64_t)a[5 + i * stride + j] - b[3 + i * stride + j];
        sum += d;
        squares += (uint64_t)(d * d);
      }
    int32_t gotSum = 0;
    uint32_t gotSquares = 0;
    JexVp9EncBlockMoments8x8_(a.data() + 5, stride, b.data() + 3, stride, &gotSum, &gotSquares);
    EXPECT_EQ(gotSum, sum) << "round " << round;
    EXPECT_EQ(gotSquares, squares) << "round " << round;
  }
}

}  // namespace
