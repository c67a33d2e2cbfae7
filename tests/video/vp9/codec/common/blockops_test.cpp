// Block entry points: every shape gives what the general row loops give.
#include "jex/video/vp9/codec/common/jexblockops.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "jex/video/common/jexblockarithmetic.h"
#include "jex/video/common/jexblockmemory.h"

namespace {

// Next to the usual block sizes stand shapes with odd sides, long thin ones and ones with a zero
// side, for which nothing may be written.
const std::pair<uint32_t, uint32_t> kShapes[] = {
    {1, 1},   {2, 2},   {4, 2},   {4, 4},   {4, 8},   {8, 4},   {8, 8},   {8, 16},  {16, 8},
    {16, 16}, {16, 32}, {32, 16}, {32, 32}, {32, 64}, {64, 32}, {64, 64}, {3, 5},   {0, 7},
    {7, 0},   {64, 1},  {1, 64},  {4, 16},  {12, 12}};

TEST(BlockOps, EveryShapeMatchesTheGeneralForm) {
  std::mt19937 random(7);
  const uint32_t stride = 80;
  std::vector<uint8_t> a(stride * 70), b(stride * 70), d1(stride * 70), d2(stride * 70);
  std::vector<int16_t> r(stride * 70), s1(stride * 70), s2(stride * 70), t(stride * 70);
  for (auto& v : a) v = (uint8_t)random();
  for (auto& v : b) v = (uint8_t)random();
  // Residuals run from -510 to 510, twice the pixel range, so the sum with a prediction often
  // passes both 0 and 255 and the clamping is compared too.
  for (auto& v : r) v = (int16_t)((int)(random() % 1021) - 510);
  for (auto [w, h] : kShapes) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    // Both outputs start from the same fill and are compared whole, so a write outside the w x h
    // block shows up as well as a wrong pixel inside it.
    std::fill(d1.begin(), d1.end(), 9);
    std::fill(d2.begin(), d2.end(), 9);
    JexAddBlock(a.data(), stride, r.data(), stride, d1.data(), stride, w, h);
    JexAddWxH_(a.data(), stride, r.data(), stride, d2.data(), stride, w, h);
    EXPECT_EQ(d1, d2);
    std::fill(s1.begin(), s1.end(), 9);
    std::fill(s2.begin(), s2.end(), 9);
    JexDiffBlock(a.data(), stride, b.data(), stride, s1.data(), stride, w, h);
    JexDiffWxH_(a.data(), stride, b.data(), stride, s2.data(), stride, w, h);
    EXPECT_EQ(s1, s2);
    d1 = a;
    d2 = a;
    JexMemSetBlock(d1.data(), stride, w, h, 0x5A);
    JexMemSetWxH_(d2.data(), stride, w, h, 0x5A);
    EXPECT_EQ(d1, d2);
    JexMemZeroBlock(d1.data(), stride, w, h);
    JexMemZeroWxH_(d2.data(), stride, w, h);
    EXPECT_EQ(d1, d2);
    s1 = r;
    s2 = r;
    // Only the low 16 bits of the value are stored: 0x12345 must act like the 0x2345 given to the
    // general form.
    JexMemSetBlockInt16(s1.data(), stride, w, h, 0x12345);
    JexMemSetWxHInt16_(s2.data(), stride, w, h, 0x2345);
    EXPECT_EQ(s1, s2);
    JexMemZeroBlockInt16(s1.data(), stride, w, h);
    JexMemZeroWxHInt16_(s2.data(), stride, w, h);
    EXPECT_EQ(s1, s2);
    s1 = r;
    t = r;
    // Clears the same block in two buffers that share a stride. s2 still holds r with that block
    // zeroed, so it is the expected result for both.
    JexMemZeroBlockInt16Dual(s1.data(), t.data(), stride, w, h);
    EXPECT_EQ(s1, s2);
    EXPECT_EQ(t, s2);
  }
}

TEST(BlockOps, AddSaturates) {
  uint8_t pred[2] = {250, 3}, dst[2];
  int16_t res[2] = {10, -10};
  // 250 + 10 = 260 is held at 255, and 3 - 10 = -7 at 0.
  JexAddBlock(pred, 2, res, 2, dst, 2, 2, 1);
  EXPECT_EQ(dst[0], 255);
  EXPECT_EQ(dst[1], 0);
}

}  // namespace
