// I420 and I444 to RGB and packed YUV: the matrices' reference values, byte
// orders, odd sizes written in full, the noise table, and dithering with its
// level limit and failed random draws.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "jex/os/jexrandom.h"
#include "jex/video/common/jexi420torgb.h"

namespace i420torgb_test {

namespace {

// Converts small synthetic pictures to RGB and packed YUV and checks the bytes, then the noise
// table and the dithering built on random draws. A Source holds planes without padding, with
// chroma halved and rounded up, or at full size for the I444 kernel. Convert passes one to a
// kernel; the general-matrix and Yuv2 functions take other arguments and are called directly. The
// random module is state shared with other tests, so the dithering test must find it stopped,
// start it for its second half and stop it again.
struct Source {
  JexSizeT width, height, cw, ch;
  std::vector<uint8_t> y, u, v;
  Source(JexSizeT w, JexSizeT h, uint8_t luma, uint8_t cb, uint8_t cr, bool full = false)
      : width(w),
        height(h),
        cw(full ? w : (w + 1) / 2),
        ch(full ? h : (h + 1) / 2),
        y(w * h, luma),
        u(cw * ch, cb),
        v(cw * ch, cr) {}
};

using Kernel = bool (*)(JEX_I420TORGB_ARGS, int32_t);

// The destination pitch is the width times the bytes per pixel, with no padding. The vector is not
// resized here, so the caller must already have given it width x height x bytes. Level 0 means no
// dithering.
bool Convert(Kernel k, const Source& s, std::vector<uint8_t>& out, JexSizeT bytes,
             int32_t level = 0) {
  return k(s.y.data(), s.width, s.u.data(), s.cw, s.v.data(), s.cw, out.data(), s.width * bytes,
           s.width, s.height, level);
}

TEST(I420ToRgb, GreyLevels) {
  struct Case {
    uint8_t y;
    uint8_t bt601;
    uint8_t r709, g709, b709;
  };
  // Chroma 128 is neutral, so only luma counts. With the 298 / 256 luma factor used in ByteOrders,
  // luma 235 gives 298 x 219 / 256 = 254.9, listed as 254: the fraction is cut, not rounded. The
  // BT.709 green differs by one in two rows, hence separate columns.
  const Case cases[] = {{16, 0, 0, 0, 0},
                        {128, 130, 130, 131, 130},
                        {235, 254, 254, 255, 254},
                        {255, 255, 255, 255, 255}};
  for (const Case& c : cases) {
    Source s(2, 2, c.y, 128, 128);
    std::vector<uint8_t> a(16), b(16);
    ASSERT_TRUE(Convert(&JexI420ToBGRA_, s, a, 4));
    ASSERT_TRUE(Convert(&JexI420ToBGRAUsingBT709_, s, b, 4));
    EXPECT_EQ(a[0], c.bt601);
    EXPECT_EQ(a[1], c.bt601);
    EXPECT_EQ(a[2], c.bt601);
    EXPECT_EQ(a[3], 255);
    // The first byte is blue and the third red, so the columns are read in reverse.
    EXPECT_EQ(b[0], c.b709) << (int)c.y;
    EXPECT_EQ(b[1], c.g709) << (int)c.y;
    EXPECT_EQ(b[2], c.r709) << (int)c.y;
  }
}

TEST(I420ToRgb, ByteOrders) {
  Source s(2, 2, 81, 90, 240);  // a red
  std::vector<uint8_t> bgra(16), rgba(16), argb(16), abgr(16), bgr(12), i444(16);
  ASSERT_TRUE(Convert(&JexI420ToBGRA_, s, bgra, 4));
  ASSERT_TRUE(Convert(&JexI420ToRGBA_, s, rgba, 4));
  ASSERT_TRUE(Convert(&JexI420ToARGB_, s, argb, 4));
  ASSERT_TRUE(Convert(&JexI420ToABGR_, s, abgr, 4));
  ASSERT_TRUE(Convert(&JexI420To24BG_, s, bgr, 3));
  // Full-size chroma with the same constant values describes the same picture, so the I444 result
  // must equal the I420 one in every byte.
  Source full(2, 2, 81, 90, 240, true);
  ASSERT_TRUE(Convert(&JexI444ToBGRA_, full, i444, 4));
  // The first BGRA pixel becomes the reference, and the other layouts are checked as reorderings
  // of it.
  uint8_t b = bgra[0], g = bgra[1], r = bgra[2];
  EXPECT_GT(r, 200);
  EXPECT_LT(g, 40);
  EXPECT_EQ(std::vector<uint8_t>(rgba.begin(), rgba.begin() + 4),
            (std::vector<uint8_t>{r, g, b, 255}));
  EXPECT_EQ(std::vector<uint8_t>(argb.begin(), argb.begin() + 4),
            (std::vector<uint8_t>{255, r, g, b}));
  EXPECT_EQ(std::vector<uint8_t>(abgr.begin(), abgr.begin() + 4),
            (std::vector<uint8_t>{255, b, g, r}));
  EXPECT_EQ(std::vector<uint8_t>(bgr.begin(), bgr.begin() + 3), (std::vector<uint8_t>{b, g, r}));
  EXPECT_EQ(i444, bgra);
  // The BT.601 matrix written out as a general one gives the same bytes
  // within the rounding of its different arithmetic.
  JexYuvToRgbMatrix m = {{298, 0, 409, 298, -100, -208, 298, 516, 0}};
  std::vector<uint8_t> general(16);
  ASSERT_TRUE(JexI420ToBGRAGeneral_(s.y.data(), 2, s.u.data(), 1, s.v.data(), 1, general.data(), 8,
                                    2, 2, &m, 0));
  // For red the matrix gives (298 x 65 + 409 x 112) / 256 = 254.6, which may end as 254 or 255
  // depending on the rounding; the tolerance covers that. Alpha is left out.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(general[i], bgra[i], 2) << i;
}

TEST(I420ToRgb, PackedYuv) {
  Source s(4, 2, 0, 0, 0);
  for (int i = 0; i < 8; ++i) s.y[i] = (uint8_t)(10 * i);
  // One chroma row serves both luma rows, so the expected bytes repeat 16, 240, 128, 100 in the
  // second row.
  s.u = {16, 128};
  s.v = {240, 100};
  std::vector<uint8_t> yuy2(16), uyvy(16), yuv2(16);
  ASSERT_TRUE(Convert(&JexI420ToYUY2_, s, yuy2, 2));
  ASSERT_TRUE(Convert(&JexI420ToUYVY_, s, uyvy, 2));
  JexI420toYuv2_(s.y.data(), 4, s.u.data(), 2, s.v.data(), 2, yuv2.data(), 8, 4, 2);
  EXPECT_EQ(yuy2, (std::vector<uint8_t>{0, 16, 10, 240, 20, 128, 30, 100, 40, 16, 50, 240, 60, 128,
                                        70, 100}));
  EXPECT_EQ(uyvy, (std::vector<uint8_t>{16, 0, 240, 10, 128, 20, 100, 30, 16, 40, 240, 50, 128, 60,
                                        100, 70}));
  // Read as signed bytes, chroma is centred on zero and stretched: 16 becomes -127 (0x81), 240
  // becomes 126 and 128 becomes 0. Luma passes unchanged.
  EXPECT_EQ(yuv2[1], 0x81);
  EXPECT_EQ(yuv2[3], 126);
  EXPECT_EQ(yuv2[5], 0);
  EXPECT_EQ(yuv2[2], 10);
}

// Odd sizes: every destination byte of the picture is written (two fills
// agree), nothing after it.
TEST(I420ToRgb, OddSizesWriteEveryPixel) {
  struct K {
    Kernel k;
    JexSizeT bytes;
  };
  const K kernels[] = {
      {&JexI420ToBGRA_, 4}, {&JexI420To24BG_, 3}, {&JexI420ToYUY2_, 2}, {&JexI420ToUYVY_, 2}};
  for (const K& k : kernels)
    for (JexSizeT w = 1; w <= 7; ++w)
      for (JexSizeT h = 1; h <= 5; ++h) {
        Source s(w, h, 0, 0, 0);
        // The steps wrap at 256 and give neighbouring samples different values.
        for (JexSizeT i = 0; i < s.y.size(); ++i) s.y[i] = (uint8_t)(i * 37);
        for (JexSizeT i = 0; i < s.u.size(); ++i)
          s.u[i] = (uint8_t)(i * 53), s.v[i] = (uint8_t)(i * 71 + 3);
        // Four guard bytes follow the picture. For 3x1 at 3 bytes per pixel the picture is bytes 0
        // to 8 and the guards are 9 to 12.
        std::vector<uint8_t> a(w * h * k.bytes + 4, 0xAB), b(w * h * k.bytes + 4, 0xCD);
        ASSERT_TRUE(Convert(k.k, s, a, k.bytes));
        ASSERT_TRUE(Convert(k.k, s, b, k.bytes));
        for (JexSizeT i = 0; i < w * h * k.bytes; ++i)
          ASSERT_EQ(a[i], b[i]) << w << "x" << h << " at " << i;
        for (JexSizeT i = w * h * k.bytes; i < a.size(); ++i) ASSERT_EQ(a[i], 0xAB);
      }
}

TEST(I420ToRgb, NoiseTable) {
  const int16_t opening[16] = {-2, -1, 1, -2, -6, -4, 0, 2, 2, 2, -5, -5, 1, 3, -1, 0};
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(JexDitherNoiseTable[i], opening[i]);
    // The opening values appear again after the first JEX_DITHER_NOISE_SIZE entries, so a run that
    // starts near the end can read on into them.
    EXPECT_EQ(JexDitherNoiseTable[JEX_DITHER_NOISE_SIZE + i], opening[i]);
  }
  double sum = 0, squares = 0;
  int zeros = 0, near = 0;
  for (int i = 0; i < JEX_DITHER_NOISE_SIZE; ++i) {
    int n = JexDitherNoiseTable[i];
    ASSERT_GE(n, -16);
    ASSERT_LE(n, 15);
    sum += n;
    squares += n * n;
    zeros += n == 0;
    near += n >= -4 && n <= 4;
  }
  double mean = sum / JEX_DITHER_NOISE_SIZE;
  EXPECT_NEAR(mean, 0.05, 0.15);
  // The deviation is the root of the mean square less the squared mean.
  EXPECT_NEAR(std::sqrt(squares / JEX_DITHER_NOISE_SIZE - mean * mean), 4.04, 0.2);
  EXPECT_NEAR(zeros, 1600, 200);
  // A bell curve of deviation 4 puts roughly 74 percent of its rounded values between -4 and 4, so
  // this checks the shape as well as the spread.
  EXPECT_NEAR(near, 0.74 * JEX_DITHER_NOISE_SIZE, 0.03 * JEX_DITHER_NOISE_SIZE);
}

TEST(I420ToRgb, DitherFailsWithoutRandomBytesAndLimitsItsLevel) {
  Source s(16, 16, 128, 128, 128);
  std::vector<uint8_t> plain(16 * 16 * 4), out(16 * 16 * 4, 0xAB);
  ASSERT_TRUE(Convert(&JexI420ToBGRA_, s, plain, 4, 0));  // level 0 draws nothing
  // The random module has not started, so every draw fails.
  ASSERT_FALSE(JexRandomGetBytes(out.data(), 1));
  EXPECT_FALSE(Convert(&JexI420ToBGRA_, s, out, 4, 2));
  // YUY2 needs only half of the buffer. Both refused calls share it, so the comparison below
  // covers them together.
  EXPECT_FALSE(Convert(&JexI420ToYUY2_, s, out, 2, 1));
  EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0xAB));  // nothing written
  ASSERT_TRUE(JexRandomInitialize());
  std::vector<uint8_t> a(out.size()), b(out.size()), c(out.size());
  ASSERT_TRUE(Convert(&JexI420ToBGRA_, s, a, 4, 3));
  // Without this, a conversion that added no noise would pass the bound that follows.
  EXPECT_NE(a, plain);
  for (JexSizeT i = 0; i < a.size(); ++i) ASSERT_LE(std::abs(a[i] - plain[i]), 40);
  // Levels above 3 act as 3: the noise stays within the level-3 bounds.
  ASSERT_TRUE(Convert(&JexI420ToBGRA_, s, b, 4, 1000));
  EXPECT_NE(b, plain);
  // Random draws differ from call to call, so this result cannot be compared with the level 3 one;
  // both are measured against the plain picture instead.
  for (JexSizeT i = 0; i < b.size(); ++i) ASSERT_LE(std::abs(b[i] - plain[i]), 40);
  ASSERT_TRUE(Convert(&JexI420ToBGRA_, s, c, 4, -5));  // negative: none
  EXPECT_EQ(c, plain);
  // Stops the module so that tests which expect draws to fail still find it stopped.
  JexRandomUninitialize();
}

}  // namespace

}  // namespace i420torgb_test
