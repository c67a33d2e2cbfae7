// Block residuals and reconstructions: saturation rules, wrapping, the
// quarter layout of the packed kernels and in-place updates.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "jex/video/common/jexblockarithmetic.h"

namespace {

// Each test hands small blocks, either seeded or worked out by hand, to the kernels and compares
// the output with known numbers or with the width-by-height form. A pitch follows its pointer and
// counts elements, not bytes; the packed kernels take one for the source alone. Byte results of
// the residual adds saturate, while the plain int16 and int32 adds wrap. The tests share no state,
// so their order does not matter.
TEST(BlockArithmetic, AddClampsToBytes) {
  uint8_t pred[4 * 4], dst[4 * 4];
  int16_t res[4 * 4];
  for (int i = 0; i < 16; ++i) {
    pred[i] = i < 8 ? 250 : 3;
    res[i] = i < 8 ? 10 : -10;
  }
  JexAdd4x4_(pred, 4, res, 4, dst, 4);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(dst[i], i < 8 ? 255 : 0) << i;
}

TEST(BlockArithmetic, FixedAddsMatchTheGenericForm) {
  std::mt19937 random(3);
  using Add = void (*)(const uint8_t*, JexSizeT, const int16_t*, JexSizeT, uint8_t*, JexSizeT);
  const std::pair<uint32_t, Add> kernels[] = {{4, &JexAdd4x4_},
                                              {8, &JexAdd8x8_},
                                              {16, &JexAdd16x16_},
                                              {32, &JexAdd32x32_},
                                              {64, &JexAdd64x64_}};
  for (auto [n, kernel] : kernels) {
    // Three spare elements per row make the pitch differ from the width, so a kernel that stepped
    // by n would land in the wrong place from the second row on.
    uint32_t pitch = n + 3;
    std::vector<uint8_t> pred(pitch * n), a(pitch * n, 0xCC), b(pitch * n, 0xCC);
    std::vector<int16_t> res(pitch * n);
    for (auto& v : pred) v = (uint8_t)random();
    // The cast to int must come before the subtraction because random() is unsigned. Residuals run
    // from -600 to 599, enough to push a byte past either end.
    for (auto& v : res) v = (int16_t)((int)(random() % 1200) - 600);
    kernel(pred.data(), pitch, res.data(), pitch, a.data(), pitch);
    JexAddWxH_(pred.data(), pitch, res.data(), pitch, b.data(), pitch, n, n);
    EXPECT_EQ(a, b) << n;
    // Comparing a with b alone would miss a gap element that both forms overwrite in the same way.
    for (uint32_t y = 0; y < n; ++y) EXPECT_EQ(a[y * pitch + n], 0xCC) << n;  // gaps untouched
  }
}

TEST(BlockArithmetic, Int16AddsWrapOrClip) {
  int16_t a[8 * 8], b[8 * 8], d[8 * 8];
  for (int i = 0; i < 64; ++i) {
    a[i] = i % 2 ? 200 : -200;
    b[i] = i % 2 ? 100 : -100;
  }
  // The sums are 300 and -300, and this form limits them to 255 and -255 instead of keeping the
  // int16 value.
  JexAdd8x8Int16Clip_(a, 8, b, 8, d, 8);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(d[i], i % 2 ? 255 : -255);
  // Sixteen values are the whole 4x4 block at pitch 4; 32767 + 1 then wraps to -32768.
  for (int i = 0; i < 16; ++i) {
    a[i] = 32767;
    b[i] = 1;
  }
  JexAdd4x4Int16_(a, 4, b, 4, d, 4);
  EXPECT_EQ(d[0], -32768);
  JexAdd4x4Int16_(a, 4, b, 4, a, 4);  // in place
  EXPECT_EQ(a[15], -32768);
  int16_t s[4] = {1, 2, 3, -4}, t[4] = {10, 20, 30, 40}, u[4];
  JexAdd2x2Int16_(s, t, u);
  EXPECT_EQ(u[3], 36);
  int32_t p[4] = {INT32_MAX, 0, 0, 0}, q[4] = {1, 2, 3, 4}, r[4];
  JexAdd2x2Int32_(p, q, r);
  EXPECT_EQ(r[0], INT32_MIN);
  EXPECT_EQ(r[3], 4);
}

TEST(BlockArithmetic, DiffsAndSums) {
  uint8_t src[16], pred[16];
  int16_t d[16];
  for (int i = 0; i < 16; ++i) {
    src[i] = 0;
    pred[i] = 255;
  }
  JexDiff4x4_(src, 4, pred, 4, d, 4);
  EXPECT_EQ(d[7], -255);
  int16_t block[16];
  // Sixteen times 4096 is 65536, which is 0 in 16 bits, so the expected sum shows that the total
  // wraps.
  for (auto& v : block) v = 4096;
  EXPECT_EQ(JexSum4x4Int16_(block, 4), 0);
  int16_t corr[16];
  for (int i = 0; i < 16; ++i) {
    src[i] = (uint8_t)(i * 10);
    pred[i] = 5;
    corr[i] = (int16_t)(i - 3);
  }
  // The correction is subtracted as well as the prediction: for i = 15 that is 150 - 5 - 12 = 133.
  JexDiff4x4Uint8WithUint8Int16_(src, 4, pred, 4, corr, 4, d, 4);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(d[i], i * 10 - 5 - (i - 3));
}

TEST(BlockArithmetic, PackedQuarters) {
  std::vector<uint8_t> src(8 * 11, 10), pred(64, 0);
  std::vector<int16_t> dst(64, 0);
  int16_t sums[4] = {};
  src[0 * 11 + 4] = 17;  // row 0, column 4: first value of the second quarter
  // Each 4x4 quarter fills 16 consecutive outputs, so column 4 of row 0 lands at index 16. A
  // quarter of tens sums to 160, and the 17 raises the second one to 167.
  JexDiff8x8PitchDst4_(src.data(), 11, pred.data(), dst.data(), sums);
  EXPECT_EQ(dst[16], 17);
  EXPECT_EQ(dst[0], 10);
  EXPECT_EQ(sums[0], 160);
  EXPECT_EQ(sums[1], 167);
  EXPECT_EQ(sums[2], 160);
  EXPECT_EQ(sums[3], 160);

  std::vector<uint8_t> s16(16 * 16), p16(256, 1);
  for (int i = 0; i < 256; ++i) s16[i] = (uint8_t)i;
  std::vector<int16_t> d16(256), c16(256, 2);
  JexDiff16x16PitchDst8_(s16.data(), 16, p16.data(), d16.data());
  EXPECT_EQ(d16[128], 8 * 16 - 1);  // row 8, column 0
  EXPECT_EQ(d16[64], 8 - 1);        // row 0, column 8
  JexDiff16x16Uint8WithUint8Int16PitchDst8_(s16.data(), 16, p16.data(), c16.data(), d16.data());
  EXPECT_EQ(d16[255], 255 - 1 - 2);
  std::vector<int16_t> c8(64, 1);
  JexDiff8x8Uint8WithUint8Int16PitchDst4_(src.data(), 11, pred.data(), c8.data(), dst.data(), sums);
  EXPECT_EQ(dst[16], 16);
  EXPECT_EQ(sums[0], 144);
  EXPECT_EQ(sums[1], 151);
}

TEST(BlockArithmetic, GenericFormsWithEmptyShapesWriteNothing) {
  uint8_t a[4] = {1, 2, 3, 4}, out[4] = {9, 9, 9, 9};
  int16_t r[4] = {0, 0, 0, 0}, d[4] = {7, 7, 7, 7};
  // One call has zero width and the other zero height, so each loop direction is covered.
  JexAddWxH_(a, 2, r, 2, out, 2, 0, 2);
  JexDiffWxH_(a, 2, a, 2, d, 2, 2, 0);
  EXPECT_EQ(out[0], 9);
  EXPECT_EQ(d[0], 7);
  JexAddWxHUint8_(a, 2, a, 2, out, 2, 2, 2);
  EXPECT_EQ(out[3], 4);
}

TEST(BlockArithmetic, Uint8AddIsTheRoundedAverage) {
  const uint8_t a[4] = {1, 0, 255, 254}, b[4] = {2, 255, 255, 0};
  uint8_t out[4] = {};
  // Halves round up: (0 + 255 + 1) / 2 is 128, while 254 and 0 average to exactly 127.
  JexAddWxHUint8_(a, 4, b, 4, out, 4, 4, 1);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 128);
  EXPECT_EQ(out[2], 255);
  EXPECT_EQ(out[3], 127);
}

}  // namespace
