// Coarse motion field: sub-grid, bounds, static and moving pictures,
// predictors restricted to the range, and interpolation.
#include "jex/video/vp9/codec/common/jexmotionfield.h"

#include <gtest/gtest.h>

#include <random>

#include "common/failingallocator.h"

namespace {

// The same threshold at every index, so the results do not depend on which entry a search picks.
const uint32_t kThresholds[52] = {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000,
                                  1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000,
                                  1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000,
                                  1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000,
                                  1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000,
                                  1000, 1000};

// Quarter-resolution pictures of a cols x rows field; the current one is
// the reference moved by (dx, dy): current(x, y) = reference(x + dx, y + dy).
struct Pictures {
  JexTestFailingAllocator fa;
  JexVp9FrameBuffer ref, cur;
  Pictures(uint32_t cols, uint32_t rows, int dx, int dy, uint32_t seed) {
    uint32_t w = 4 * cols, h = 4 * rows;
    EXPECT_NE(JexVp9FrameBufferConstruct(&ref, w, h, 96, 48, 0, true, fa, fa), nullptr);
    EXPECT_NE(JexVp9FrameBufferConstruct(&cur, w, h, 96, 48, 0, true, fa, fa), nullptr);
    std::mt19937 random(seed);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) ref.y[y * ref.lumaPitch + x] = (uint8_t)random();
    // The borders must be filled before the current picture is built, because x + dx and y + dy
    // can fall outside the reference. With dx = -30 the first columns come from its left border.
    JexVp9FrameBufferExtendBorders(&ref);
    for (int y = 0; y < (int)h; ++y)
      for (int x = 0; x < (int)w; ++x)
        cur.y[y * cur.lumaPitch + x] = ref.y[(y + dy) * (int)ref.lumaPitch + x + dx];
    JexVp9FrameBufferExtendBorders(&cur);
  }
  // Both frames go back to the allocator before it is checked. A motion field built on the same
  // allocator has to be destructed earlier, in the test itself.
  ~Pictures() {
    JexVp9FrameBufferDestruct(&ref);
    JexVp9FrameBufferDestruct(&cur);
    EXPECT_EQ(fa.Problems(), "");
  }
};

TEST(MotionField, ConstructionSubGridAndBounds) {
  // The body runs repeatedly with allocations made to fail. It returns false when construction
  // fails, and then there is no field to destruct.
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexMotionField f;
    if (!JexMotionFieldConstruct(&f, 6, 4, 2, 2, 8, 8, 8, a)) return false;
    // With a step of 2 each way in a field 6 wide and 4 high, columns 0, 2 and 4 of rows 0 and 2
    // are searched.
    const uint8_t expected[24] = {1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                                  1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    for (int j = 0; j < 24; ++j) EXPECT_EQ(f.sampled[j], expected[j]) << j;
    // Cell 7 is column 1 of row 1, with its corner at pixel (4, 4). Its vector may take the 4x4
    // cell up to 16 pixels outside the picture, hence x from -20 to 36.
    EXPECT_EQ(f.minX[7], -4 * 1 - 16);
    EXPECT_EQ(f.maxX[7], 4 * 6 - 4 + 16);
    EXPECT_EQ(f.minY[7], -4 - 16);
    EXPECT_EQ(f.maxY[23], 4 * 4 - 12 + 16);
    JexMotionFieldReconfigure(&f, 3, 1, 4, 4, 4);
    // The new steps are 3 across and 1 down, so columns 0 and 3 of every row are searched. Index 6
    // is the start of row 1.
    EXPECT_EQ(f.sampled[3], 1);
    EXPECT_EQ(f.sampled[6], 1);
    EXPECT_EQ(f.sampled[2], 0);
    JexMotionFieldDestruct(&f);
    return true;
  });
}

TEST(MotionField, StaticPictureKeepsZeroVectors) {
  Pictures p(12, 8, 0, 0, 1);
  JexMotionField f;
  ASSERT_NE(JexMotionFieldConstruct(&f, 12, 8, 2, 2, 8, 8, 8, p.fa), nullptr);
  JexMotionFieldSetCostParameters(&f, 0, 30, 5);
  // Cell 2 is on the searched sub-grid, so only this flag keeps the search from giving it a cost.
  f.skip[2] = 1;
  // The last cell is part of the range, hence cellCount - 1.
  JexMotionFieldSearchRange(&f, &p.cur, &p.ref, 0, f.cellCount - 1, kThresholds);
  for (uint32_t j = 0; j < f.cellCount; ++j) {
    EXPECT_EQ(f.vectors[j], 0) << j;
    uint32_t t = j / 12, u = j % 12;
    // The last two rows and columns are left out of the cost check: 8 - 2 = 6 and 12 - 2 = 10.
    if (f.sampled[j] && j != 2 && t < 6 && u < 10) {
      EXPECT_EQ(f.costs[j], 10u) << j;  // lambda x 2
    }
  }
  EXPECT_EQ(f.costs[2], 0u);  // skipped: cost untouched
  JexMotionFieldDestruct(&f);
}

TEST(MotionField, MovingPictureIsFoundInBothModes) {
  for (int mode : {4, 8}) {
    Pictures p(16, 12, 3, -2, 2);
    JexMotionField f;
    ASSERT_NE(JexMotionFieldConstruct(&f, 16, 12, 2, 2, 8, 8, mode, p.fa), nullptr);
    JexMotionFieldSetCostParameters(&f, 0, 20, 1);
    // Two ranges, as two workers would search them.
    JexMotionFieldSearchRange(&f, &p.cur, &p.ref, 0, 95, kThresholds);
    // Cells 0 to 95 are the first 6 of the 12 rows and this call takes the rest. Both ends are
    // inclusive, so no cell is searched twice.
    JexMotionFieldSearchRange(&f, &p.cur, &p.ref, 96, f.cellCount - 1, kThresholds);
    // Interpolation needs the searched vectors around a cell, also across the split between the
    // ranges, so it runs after both searches.
    JexMotionFieldInterpolate(&f, &p.cur, &p.ref, 0, f.cellCount - 1, false);
    for (uint32_t j = 0; j < f.cellCount; ++j) {
      uint32_t t = j / 16, u = j % 16;
      // The last two rows and columns hold no motion. An unsearched cell is left out as well when
      // its next searched row or column is one of them: row 9 leans on row 10.
      if (t + 2 >= 12 || u + 2 >= 16) continue;
      // Interior cells, searched or interpolated from searched neighbours.
      if (!f.sampled[j] && (t - t % 2 + 2 >= 10 || u - u % 2 + 2 >= 14)) continue;
      EXPECT_EQ(JexMotionFieldX(f.vectors[j]), 3) << mode << " " << j;
      EXPECT_EQ(JexMotionFieldY(f.vectors[j]), -2) << mode << " " << j;
    }
    // The last two rows and columns get 0.
    EXPECT_EQ(f.vectors[15], 0);
    EXPECT_EQ(f.vectors[11 * 16], 0);
    JexMotionFieldDestruct(&f);
  }
}

TEST(MotionField, VectorsStayWithinTheCellBounds) {
  // A picture moved far: the best vectors lie beyond the bounds, which the
  // search never crosses.
  Pictures p(10, 10, -30, 0, 3);
  JexMotionField f;
  // With a step of 1 both ways every cell is searched, so the bounds are tested for the whole
  // field.
  ASSERT_NE(JexMotionFieldConstruct(&f, 10, 10, 1, 1, 40, 8, 8, p.fa), nullptr);
  JexMotionFieldSetCostParameters(&f, 0, 20, 1);
  JexMotionFieldSearchRange(&f, &p.cur, &p.ref, 0, f.cellCount - 1, kThresholds);
  for (uint32_t j = 0; j < f.cellCount; ++j) {
    int32_t x = JexMotionFieldX(f.vectors[j]), y = JexMotionFieldY(f.vectors[j]);
    // The bounds differ from cell to cell, as each is measured from that cell's own position.
    EXPECT_GE(x, f.minX[j]);
    EXPECT_LE(x, f.maxX[j]);
    EXPECT_GE(y, f.minY[j]);
    EXPECT_LE(y, f.maxY[j]);
  }
  JexMotionFieldInterpolate(&f, &p.cur, &p.ref, 0, f.cellCount - 1, true);
  JexMotionFieldDestruct(&f);
}

TEST(MotionField, EqualCostsNeverReplaceTheBest) {
  // A flat picture without a rate term: every candidate ties with the start
  // (0, 0), which stays.
  JexTestFailingAllocator fa;
  JexVp9FrameBuffer a;
  ASSERT_NE(JexVp9FrameBufferConstruct(&a, 40, 40, 96, 48, 0, true, fa, fa), nullptr);
  for (uint32_t y = 0; y < 40; ++y)
    for (uint32_t x = 0; x < 40; ++x) a.y[y * a.lumaPitch + x] = 77;
  JexVp9FrameBufferExtendBorders(&a);
  JexMotionField f;
  ASSERT_NE(JexMotionFieldConstruct(&f, 10, 10, 2, 2, 8, 8, 4, fa), nullptr);
  JexMotionFieldSetCostParameters(&f, 0, 20, 0);  // no rate: all candidates tie
  // The picture serves as its own reference, so each candidate has a pixel difference of 0, and
  // with lambda 0 the vector's length costs nothing either.
  JexMotionFieldSearchRange(&f, &a, &a, 0, f.cellCount - 1, kThresholds);
  for (uint32_t j = 0; j < f.cellCount; ++j) EXPECT_EQ(f.vectors[j], 0) << j;
  EXPECT_EQ(f.costs[0], 0u);
  JexMotionFieldDestruct(&f);
  JexVp9FrameBufferDestruct(&a);
  EXPECT_EQ(fa.Problems(), "");
}

}  // namespace
