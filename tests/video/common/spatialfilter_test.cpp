// The spatial filters: their edge weights and fixed points, and every SSE2
// form bit for bit against its portable form.
#include "jex/video/common/jexspatialfilter.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "jex/video/common/jexspatialfilter_impl.h"

namespace {

TEST(SpatialFilter, Lpf3x3EdgeWeights) {
  std::vector<uint8_t> src(6 * 5, 0), dst(6 * 5, 0xAA);
  // A single sample of 128 on black makes the output show the weights directly: 64 is 1/2 for the
  // centre and 8 is 1/16 for each of the eight neighbours, which together make 1.
  src[2 * 6 + 2] = 128;
  JexLpf3x3_(src.data(), 6, 6, 5, dst.data(), 6, 0, 0);
  EXPECT_EQ(dst[2 * 6 + 2], 64);
  for (int dr = -1; dr <= 1; ++dr)
    for (int dc = -1; dc <= 1; ++dc)
      if (dr != 0 || dc != 0) {
        EXPECT_EQ(dst[(2 + dr) * 6 + 2 + dc], 8);
      }
  std::fill(src.begin(), src.end(), 0);
  // The same impulse on the top row. The centre keeps 1/2, but the sideways weight doubles from
  // 1/16 to 1/8, giving 16; the row below is an inner row and still sees 1/16.
  src[2] = 128;
  JexLpf3x3_(src.data(), 6, 6, 5, dst.data(), 6, 0, 0);
  EXPECT_EQ(dst[2], 64);
  EXPECT_EQ(dst[1], 16);
  EXPECT_EQ(dst[3], 16);
  EXPECT_EQ(dst[6 + 1], 8);
  EXPECT_EQ(dst[6 + 2], 8);
  EXPECT_EQ(dst[6 + 3], 8);
}

TEST(SpatialFilter, FixedPointsAndCopies) {
  std::vector<uint8_t> flat(20 * 20, 90), out(20 * 20, 0), scratch(20 * 20);
  // Sharpening has no contrast to raise in a flat picture, so even at a nonzero strength the
  // output must equal the input.
  JexSharpen_(flat.data(), 20, 20, 20, scratch.data(), 20, out.data(), 20, 2);
  EXPECT_EQ(out, flat);
  std::vector<uint8_t> two(20 * 2);
  for (size_t i = 0; i < two.size(); ++i) two[i] = (uint8_t)(i * 13);
  std::vector<uint8_t> twoOut(two.size(), 0);
  // Only two rows, strength 0: the samples must come through unchanged.
  JexSharpen_(two.data(), 20, 20, 2, scratch.data(), 20, twoOut.data(), 20, 0);
  EXPECT_EQ(twoOut, two);
  // The whole-frame form keeps the first and last column whatever the flags.
  std::vector<uint8_t> noisy(20 * 20);
  for (size_t i = 0; i < noisy.size(); ++i) noisy[i] = (uint8_t)(i * 37);
  std::vector<uint8_t> big(20 * 24);
  // The picture starts two rows (40 bytes) into a 24-row buffer, which leaves two rows above and
  // two below it that the filter may read when the flags are 1.
  std::copy(noisy.begin(), noisy.end(), big.begin() + 40);
  JexLpf3x3WholeFrame_(big.data() + 40, 20, 20, 20, out.data(), 20, 1, 1);
  for (int r = 0; r < 20; ++r) {
    EXPECT_EQ(out[r * 20], noisy[r * 20]);
    EXPECT_EQ(out[r * 20 + 19], noisy[r * 20 + 19]);
  }
  // Strength 4 on a single bright sample.
  std::vector<uint8_t> dark(16 * 16, 0), blur(16 * 16, 0);
  dark[8 * 16 + 8] = 200;
  JexLpf5x5VariableStrength_(dark.data(), 16, 16, 16, blur.data(), 16, nullptr, 0, 0, 0, 0, 4);
  // 125 is 200 * 40 / 64. The checked samples two rows away get 3, which fits a weight of 1/64
  // (200 / 64 = 3.125, cut to 3).
  EXPECT_EQ(blur[8 * 16 + 8], 125);
  EXPECT_EQ(blur[6 * 16 + 6], 3);
  EXPECT_EQ(blur[10 * 16 + 7], 3);
  // Range mapping: slope 128 is the identity, slope 0 copies.
  std::vector<uint8_t> ramp(16 * 16), mapped(16 * 16);
  for (int i = 0; i < 256; ++i) ramp[i] = (uint8_t)i;
  JexAdjustDynamicRange16x16_(ramp.data(), 16, mapped.data(), 16, 0, 255, 0, 128);
  EXPECT_EQ(mapped, ramp);
  // The range 50 to 60 and offset 7 would alter nearly all of the ramp if they were applied, so an
  // unchanged ramp shows that slope 0 bypasses them.
  JexAdjustDynamicRange16x16_(ramp.data(), 16, mapped.data(), 16, 50, 60, 7, 0);
  EXPECT_EQ(mapped, ramp);
  JexReverseAdjustDynamicRange_(ramp.data(), 16, mapped.data(), 16, 16, 16, 5, 255, 16, 128);
  // Inputs at or below the offset of 16 all land on the lower bound, 5.
  for (int i = 0; i <= 16; ++i) EXPECT_EQ(mapped[i], 5);
  // Backlight kernels.
  uint32_t histogram[64] = {};
  std::vector<uint8_t> white(8, 255);
  int64_t sum = 0, count = 0;
  JexBlcDetectSection_(white.data(), 4, 2, 4, &sum, &count, histogram);
  // With 64 bins for 256 levels, 255 belongs in the last bin. Eight such samples sum to 8 * 255 =
  // 2040.
  EXPECT_EQ(histogram[63], 8u);
  EXPECT_EQ(sum, 2040);
  EXPECT_EQ(count, 8);
  uint8_t in[5] = {0, 1, 128, 160, 255}, curve[5];
  JexBlcCompensate_(in, 5, curve, 5, 5, 1);
  // The curve lifts dark levels (1 to 8, 128 to 140) and leaves 0, 160 and 255 where they are.
  EXPECT_EQ((std::vector<int>(curve, curve + 5)), (std::vector<int>{0, 8, 140, 160, 255}));
}

TEST(SpatialFilter, Sse2FormsMatchPortable) {
  std::mt19937 random(99);
  // Widths fall below, on and just past multiples of 16, so both the vector loop and the handling
  // of leftover columns run; 101 leaves 5 columns after six blocks of 16.
  const JexSizeT sizes[][2] = {{9, 2}, {16, 16}, {17, 5}, {33, 9}, {64, 3}, {101, 21}, {8, 8}};
  for (const auto& size : sizes) {
    JexSizeT w = size[0], h = size[1], pitch = w + 9;
    std::vector<uint8_t> src(pitch * (h + 4) + 8);
    for (uint8_t& b : src) b = (uint8_t)random();
    // Starts two rows down and two columns in. With the four extra rows in src, a 5x5 window can
    // reach two samples past each edge and stay inside the buffer.
    const uint8_t* s = src.data() + 2 * pitch + 2;
    // Different fills make a sample that neither form writes show up as a mismatch on the first
    // pass.
    std::vector<uint8_t> a(pitch * h + 8, 1), b(pitch * h + 8, 2);
    for (uint32_t flags : {0u, 1u}) {
      JexLpf3x3Portable_(s, pitch, w, h, a.data(), pitch, flags, flags);
      JexLpf3x3Sse2_(s, pitch, w, h, b.data(), pitch, flags, flags);
      for (JexSizeT r = 0; r < h; ++r)
        for (JexSizeT c = 0; c < w; ++c)
          ASSERT_EQ(a[r * pitch + c], b[r * pitch + c])
              << "3x3 " << w << "x" << h << " " << r << "," << c;
      for (uint32_t g : {0u, 4u, 10u}) {
        JexLpf5x5VariableStrengthPortable_(s, pitch, w, h, a.data(), pitch, nullptr, flags, flags,
                                           flags, flags, g);
        JexLpf5x5VariableStrengthSse2_(s, pitch, w, h, b.data(), pitch, nullptr, flags, flags,
                                       flags, flags, g);
        for (JexSizeT r = 0; r < h; ++r)
          for (JexSizeT c = 0; c < w; ++c)
            ASSERT_EQ(a[r * pitch + c], b[r * pitch + c]) << "5x5 " << w << "x" << h << " g " << g;
      }
    }
  }
  std::vector<uint8_t> block(16 * 16), a(16 * 16), b(16 * 16);
  for (uint8_t& v : block) v = (uint8_t)random();
  // Slope 0 is absent because it only copies; the values run from the smallest nonzero slope,
  // through the identity at 128, to 255.
  for (uint32_t slope : {1u, 64u, 128u, 200u, 255u}) {
    JexAdjustDynamicRange16x16Portable_(block.data(), 16, a.data(), 16, 16, 235, 12, slope);
    JexAdjustDynamicRange16x16Sse2_(block.data(), 16, b.data(), 16, 16, 235, 12, slope);
    EXPECT_EQ(a, b) << slope;
  }
}

}  // namespace
