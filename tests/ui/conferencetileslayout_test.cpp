// The tiles' layout engine: the compiled candidate table, the properties of
// every choice over tile counts, area shapes and crop limits, and the
// rectangles of known arrangements.
#include <gtest/gtest.h>

#include <vector>

#include "jex/ui/jexconferencetileslayout.h"

namespace {

// Checks the tile layout engine on two levels: first the constant table of candidate grids for 1
// to 32 tiles, then the pixel rectangles that the engine picks from it. The table tests establish
// that cells stay in their grid, never overlap and come largest first. The later tests look for
// the same properties in the output of JexConferenceTilesLayoutChoose, along with exact rectangles
// for a few arrangements. Those tests build their engine through Engine, which fixes the preferred
// aspect at 4:3 and takes crop limits in percent, so expected sizes can be worked out by hand.
JexConferenceTilesLayout Engine(uint32_t cropW, uint32_t cropH, bool equalSizes = true,
                                bool strict = true, bool fill = true) {
  JexConferenceTilesLayout layout;
  JexConferenceTilesLayoutConstruct(&layout, 4, 3, cropW, cropH, equalSizes, strict, fill,
                                    nullptr);
  return layout;
}

// The comparisons are strict, so right and bottom count as exclusive edges and tiles that merely
// touch are apart: with one tile ending at x = 600 and the next starting there, 600 < 600 fails
// and the result is false.
bool Overlap(const JexRectangle& a, const JexRectangle& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

}  // namespace

TEST(ConferenceTilesLayoutTable, CountsSizesAndCoverage) {
  // Indexed by n - 1, while the table itself is indexed by the tile count, with an empty entry 0.
  const uint32_t counts[32] = {1, 1,  3,  5,  12, 22, 29, 35, 28, 37, 35, 46, 23, 38, 37, 32,
                               13, 12, 9, 6,  6,  7,  10, 8,  6,  9,  7,  12, 9,  5,  6,  8};
  EXPECT_EQ(kJexConferenceTilesLayoutTable[0].candidateCount, 0u);
  uint32_t total = 0, notFull = 0, notTransposable = 0;
  for (uint32_t n = 1; n <= 32; n++) {
    const JexConferenceTilesLayoutTable& entry = kJexConferenceTilesLayoutTable[n];
    ASSERT_EQ(entry.candidateCount, counts[n - 1]) << n;
    total += entry.candidateCount;
    for (uint32_t i = 0; i < entry.candidateCount; i++) {
      const JexConferenceTilesLayoutCandidate& c = entry.candidates[i];
      // One counter per grid cell, row by row, to record which cells a tile has already taken.
      std::vector<uint8_t> grid(c.columns * c.rows, 0);
      uint32_t area = 0;
      for (uint32_t k = 0; k < n; k++) {
        const JexConferenceTilesLayoutCell& cell = c.cells[k];
        // Sizes may repeat but never grow along the list. A big group can therefore be described
        // by the index of its last tile alone.
        if (k > 0) {
          EXPECT_LE(cell.size, c.cells[k - 1].size) << n << "/" << i;
        }
        // These two bounds have to be fatal: the loops below index the grid with these
        // coordinates, and a cell outside would write past the vector.
        ASSERT_LE(cell.x + cell.size, c.columns) << n << "/" << i;
        ASSERT_LE(cell.y + cell.size, c.rows) << n << "/" << i;
        for (uint32_t y = cell.y; y < cell.y + cell.size; y++) {
          for (uint32_t x = cell.x; x < cell.x + cell.size; x++) {
            // The post-increment yields the old count, so a second tile on the same cell reads 1
            // and fails.
            EXPECT_EQ(grid[y * c.columns + x]++, 0) << n << "/" << i;
          }
        }
        area += cell.size * cell.size;
      }
      // With no cell outside the grid and none taken twice, equal areas mean complete coverage.
      // Three tiles of size 2 in a 4 by 4 grid cover 12 of 16 cells, so that candidate is not
      // full.
      EXPECT_EQ(c.full, area == c.columns * c.rows ? 1 : 0) << n << "/" << i;
      EXPECT_EQ(c.normalAllowed, 1);
      notFull += !c.full;
      notTransposable += !c.transposedAllowed;
    }
    if (n <= 16) {  // a single row of equal tiles closes the list
      const JexConferenceTilesLayoutCandidate& last = entry.candidates[entry.candidateCount - 1];
      EXPECT_EQ(last.columns, n);
      EXPECT_EQ(last.rows, 1u);
    }
  }
  // 517 is the sum of the counts above. The number of non-transposable candidates is the only
  // check this test makes on that flag, whereas full is also verified for each candidate.
  EXPECT_EQ(total, 517u);
  EXPECT_EQ(notFull, 39u);
  EXPECT_EQ(notTransposable, 11u);
}

TEST(ConferenceTilesLayoutTable, KnownRows) {
  // Cells are given as x, y and size in grid units. Full and transposable are separate properties:
  // the nine-tile row covers all 12 cells of its 4 by 3 grid and still may not be transposed.
  struct Row {
    uint32_t count, index, columns, rows;
    uint8_t full, transposable;
    std::vector<JexConferenceTilesLayoutCell> cells;
  };
  const Row rows[] = {
      {3, 0, 4, 4, 0, 0, {{1, 0, 2}, {0, 2, 2}, {2, 2, 2}}},
      {4, 2, 5, 3, 1, 1, {{0, 0, 3}, {3, 0, 2}, {3, 2, 1}, {4, 2, 1}}},
      {5, 0, 7, 6, 1, 1, {{0, 0, 4}, {4, 0, 3}, {4, 3, 3}, {0, 4, 2}, {2, 4, 2}}},
      {5, 4, 6, 4, 0, 0, {{1, 0, 2}, {3, 0, 2}, {0, 2, 2}, {2, 2, 2}, {4, 2, 2}}},
      {6, 0, 3, 3, 1, 1, {{0, 0, 2}, {2, 0, 1}, {2, 1, 1}, {0, 2, 1}, {1, 2, 1}, {2, 2, 1}}},
      {9, 6, 4, 3, 1, 0, {{1, 0, 2}, {0, 0, 1}, {3, 0, 1}, {0, 1, 1}, {3, 1, 1},
                          {0, 2, 1}, {1, 2, 1}, {2, 2, 1}, {3, 2, 1}}},
  };
  for (const Row& r : rows) {
    const JexConferenceTilesLayoutCandidate& c =
        kJexConferenceTilesLayoutTable[r.count].candidates[r.index];
    EXPECT_EQ(c.columns, r.columns) << r.count << "/" << r.index;
    EXPECT_EQ(c.rows, r.rows) << r.count << "/" << r.index;
    EXPECT_EQ(c.full, r.full) << r.count << "/" << r.index;
    EXPECT_EQ(c.transposedAllowed, r.transposable) << r.count << "/" << r.index;
    for (uint32_t k = 0; k < r.count; k++) {
      EXPECT_EQ(c.cells[k].x, r.cells[k].x) << r.count << "/" << r.index << " cell " << k;
      EXPECT_EQ(c.cells[k].y, r.cells[k].y) << r.count << "/" << r.index << " cell " << k;
      EXPECT_EQ(c.cells[k].size, r.cells[k].size) << r.count << "/" << r.index << " cell " << k;
    }
  }
  // A big tile with the small ones around it: size 12 at (5, 4) spans columns 5 to 16 of 21 and
  // rows 4 to 15 of 20.
  const JexConferenceTilesLayoutCandidate& centre = kJexConferenceTilesLayoutTable[16].candidates[3];
  EXPECT_EQ(centre.columns, 21u);
  EXPECT_EQ(centre.rows, 20u);
  EXPECT_EQ(centre.cells[0].x, 5u);
  EXPECT_EQ(centre.cells[0].y, 4u);
  EXPECT_EQ(centre.cells[0].size, 12u);
}

TEST(ConferenceTilesLayout, EqualSizesTest) {
  const JexConferenceTilesLayoutCandidate* four = kJexConferenceTilesLayoutTable[4].candidates;
  // lastBig is the index of the last big tile. Tiles up to it must share one size, those after it
  // must share another, and the two must differ: candidate 0 fails with lastBig 0 because its
  // sizes are equal on both sides of the split. With lastBig 3 there is no second group.
  struct Case {
    uint32_t index, lastBig;
    bool matches;
  } cases[] = {
      {0, 3, true},   // all one size
      {0, 0, false},  // one big tile among equals
      {1, 0, true},   // one 3 and three 1s
      {1, 3, false},
      {2, 0, false},  // 3, 2, 1, 1: the small ones differ
      {3, 1, true},   // two 2s and two 1s
      {3, 0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(JexConferenceTilesLayoutCandidateMatches(&four[c.index], 4, c.lastBig), c.matches)
        << c.index << "/" << c.lastBig;
}

// Every count in every shape: tiles inside the area, apart, within the crop
// limits of the preferred aspect, big tiles first.
TEST(ConferenceTilesLayout, PropertiesOverCountsShapesAndCropLimits) {
  // The crop values are percentages. 0 and 0 force exact 4:3 tiles, 100 and 100 lift both limits.
  // Small n also runs with a bigCount above the tile count.
  struct Shape {
    uint32_t width, height, cropW, cropH, bigCount;
  } shapes[] = {
      {1280, 720, 25, 0, 0}, {720, 1280, 25, 0, 0}, {1920, 1080, 25, 25, 1},
      {800, 800, 0, 0, 0},   {3000, 400, 25, 0, 2}, {400, 3000, 10, 10, 1},
      {1024, 768, 100, 100, 0}, {640, 360, 50, 50, 3},
  };
  for (const Shape& s : shapes) {
    const JexConferenceTilesLayout layout = Engine(s.cropW, s.cropH);
    for (uint32_t n = 1; n <= 32; n++) {
      JexRectangle rects[32];
      uint32_t groups[32];
      // Fatal, because a refused call leaves rects and groups unset and the checks below would
      // read them.
      ASSERT_TRUE(JexConferenceTilesLayoutChoose(&layout, n, s.bigCount, s.width, s.height,
                                                 rects, groups));
      for (uint32_t i = 0; i < n; i++) {
        const JexRectangle& r = rects[i];
        SCOPED_TRACE(testing::Message() << s.width << "x" << s.height << " n=" << n << " i=" << i);
        EXPECT_GE(r.left, 0);
        EXPECT_GE(r.top, 0);
        EXPECT_LE(r.right, (int32_t)s.width);
        EXPECT_LE(r.bottom, (int32_t)s.height);
        ASSERT_GT(r.right, r.left);
        ASSERT_GT(r.bottom, r.top);
        for (uint32_t k = 0; k < i; k++) EXPECT_FALSE(Overlap(r, rects[k])) << "with " << k;
        // The ratios are compared by cross-multiplication, in 64 bits, to avoid division. With
        // cropW 25, keepW is 75 and the lower limit is 4/3 * 0.75 = 1, so a tile may be as narrow
        // as a square.
        const int64_t w = r.right - r.left, h = r.bottom - r.top;
        // w / h at least 4/3 * keepW and at most 4/3 / keepH, a pixel of
        // rounding either way.
        if (layout.keepW) {
          EXPECT_GE((w + 1) * 3 * 100, (h - 1) * 4 * (int64_t)layout.keepW);
        }
        // With cropH 25, keepH is 75 and the upper limit is 4/3 / 0.75 = 16/9. A keepH of 0 means
        // no upper limit.
        if (layout.keepH) {
          EXPECT_LE((w - 1) * 3 * (int64_t)layout.keepH, (h + 1) * 4 * 100);
        }
        if (i > 0) {
          EXPECT_GE(groups[i], groups[i - 1]);
          // The extra pixel is needed because equal tiles can differ after rounding: thirds of 100
          // pixels end at 33, 66 and 100, so the last is 34 wide after one of 33.
          EXPECT_LE(w, rects[i - 1].right - rects[i - 1].left + 1);
          EXPECT_LE(h, rects[i - 1].bottom - rects[i - 1].top + 1);
        }
      }
    }
  }
}

TEST(ConferenceTilesLayout, KnownChoices) {
  struct Case {
    uint32_t count, bigCount, width, height;
    bool fill;
    std::vector<JexRectangle> rects;
    std::vector<uint32_t> groups;
  } cases[] = {
      // one tile in a very wide area: a centred 4:3 rectangle
      {1, 0, 1000, 300, true, {{300, 0, 700, 300}}, {0}},
      // four equal tiles filling a 4:3 area as two rows of two
      {4, 0, 1200, 900, true,
       {{0, 0, 600, 450}, {600, 0, 1200, 450}, {0, 450, 600, 900}, {600, 450, 1200, 900}},
       {0, 0, 0, 0}},
      // one big tile and three small ones in a 4:3 area: the 3 + three 1s
      // arrangement, shrunk to its 16:9 grid
      {4, 1, 1600, 900, true,
       {{0, 0, 1200, 900}, {1200, 0, 1600, 300}, {1200, 300, 1600, 600}, {1200, 600, 1600, 900}},
       {0, 1, 1, 1}},
      // two tiles in a tall area stand one above the other
      {2, 0, 400, 600, true, {{0, 0, 400, 300}, {0, 300, 400, 600}}, {0, 0}},
  };
  for (const Case& c : cases) {
    // keepW 75 and keepH 100 allow tiles from 1:1 to 4:3. That is why the single tile in 1000x300
    // stops at 300 * 4/3 = 400 wide and starts at (1000 - 400) / 2 = 300. In 1600x900 a 4 by 3
    // grid has cells of 400x300, giving a big tile of 1200x900.
    const JexConferenceTilesLayout layout = Engine(25, 0, true, true, c.fill);
    JexRectangle rects[32];
    uint32_t groups[32];
    ASSERT_TRUE(
        JexConferenceTilesLayoutChoose(&layout, c.count, c.bigCount, c.width, c.height, rects,
                                       groups));
    for (uint32_t i = 0; i < c.count; i++) {
      SCOPED_TRACE(testing::Message() << c.count << " tiles in " << c.width << "x" << c.height
                                      << ", tile " << i);
      EXPECT_EQ(rects[i].left, c.rects[i].left);
      EXPECT_EQ(rects[i].top, c.rects[i].top);
      EXPECT_EQ(rects[i].right, c.rects[i].right);
      EXPECT_EQ(rects[i].bottom, c.rects[i].bottom);
      EXPECT_EQ(groups[i], c.groups[i]);
    }
  }
}

TEST(ConferenceTilesLayout, BigCountZeroOrAboveCountMeansAllAlike) {
  const JexConferenceTilesLayout layout = Engine(25, 0);
  // These counts must give the same left and bottom edges for a bigCount of 0, n + 1 and n.
  for (uint32_t n : {3u, 7u, 12u, 25u}) {
    JexRectangle a[32], b[32], c[32];
    uint32_t ga[32], gb[32], gc[32];
    ASSERT_TRUE(JexConferenceTilesLayoutChoose(&layout, n, 0, 1280, 720, a, ga));
    ASSERT_TRUE(JexConferenceTilesLayoutChoose(&layout, n, n + 1, 1280, 720, b, gb));
    ASSERT_TRUE(JexConferenceTilesLayoutChoose(&layout, n, n, 1280, 720, c, gc));
    for (uint32_t i = 0; i < n; i++) {
      EXPECT_EQ(a[i].left, b[i].left);
      EXPECT_EQ(a[i].bottom, b[i].bottom);
      EXPECT_EQ(a[i].left, c[i].left);
      EXPECT_EQ(a[i].bottom, c[i].bottom);
      EXPECT_EQ(ga[i], 0u) << n;  // equal sizes: one group
    }
  }
}

TEST(ConferenceTilesLayout, CountsOutsideTheTableLeaveTheOutputs) {
  const JexConferenceTilesLayout layout = Engine(25, 0);
  // Larger than the table's maximum of 32, so the call with 40 tiles still names a count the
  // arrays could hold.
  JexRectangle rects[40];
  uint32_t groups[40];
  // Marker values that no layout of a 640x480 area would produce, so a write by a refused call
  // shows up.
  for (JexRectangle& r : rects) r = {-7, -7, -7, -7};
  for (uint32_t& g : groups) g = 99;
  EXPECT_FALSE(JexConferenceTilesLayoutChoose(&layout, 0, 0, 640, 480, rects, groups));
  EXPECT_FALSE(JexConferenceTilesLayoutChoose(&layout, 33, 0, 640, 480, rects, groups));
  EXPECT_FALSE(JexConferenceTilesLayoutChoose(&layout, 40, 0, 640, 480, rects, nullptr));
  EXPECT_EQ(rects[0].left, -7);
  EXPECT_EQ(groups[0], 99u);
}

TEST(ConferenceTilesLayout, CropLimitsConvertAndStrictness) {
  JexConferenceTilesLayout layout = Engine(25, 0);
  EXPECT_EQ(layout.keepW, 75u);
  EXPECT_EQ(layout.keepH, 100u);
  // A limit above 100 percent ends at 0 kept, just as 100 does, instead of wrapping below zero.
  JexConferenceTilesLayoutSetMaxCropping(&layout, 100, 150);
  EXPECT_EQ(layout.keepW, 0u);
  EXPECT_EQ(layout.keepH, 0u);
  // Five equal tiles in a square area without filling: the staggered rows
  // (three under two) win, as drawn for a strict engine, transposed (two
  // columns, offset) for a lenient one.
  JexConferenceTilesLayout strict = Engine(0, 0, true, true, false);
  // Differs from the strict engine in that flag alone. The staggered candidate for five tiles is
  // marked non-transposable in the table; the strict engine respects the mark, the lenient one
  // transposes it anyway.
  JexConferenceTilesLayout lenient = Engine(0, 0, true, false, false);
  JexRectangle a[5], b[5];
  ASSERT_TRUE(JexConferenceTilesLayoutChoose(&strict, 5, 0, 100, 100, a, nullptr));
  ASSERT_TRUE(JexConferenceTilesLayoutChoose(&lenient, 5, 0, 100, 100, b, nullptr));
  // The grid is 6 by 4. At exactly 4:3 a cell is 100 / 6 = 16.7 wide and 12.5 high, so the grid is
  // 50 high and is centred from y = 25 to 75. The first tile, at column 1 with size 2, runs from
  // 16 to 50.
  const JexRectangle drawn[5] = {
      {16, 25, 50, 50}, {50, 25, 83, 50}, {0, 50, 33, 75}, {33, 50, 66, 75}, {66, 50, 100, 75}};
  // Here the grid is 4 by 6 and the height is the limit: cells are 16.7 high and about 22.2 wide,
  // which leaves 6 pixels free on each side. The first tile's cell (1, 0) becomes (0, 1), hence
  // top 16, and its tiles are about 44x33 instead of 33x25.
  const JexRectangle transposed[5] = {
      {6, 16, 50, 50}, {6, 50, 50, 83}, {50, 0, 94, 33}, {50, 33, 94, 66}, {50, 66, 94, 100}};
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(a[i].left, drawn[i].left) << i;
    EXPECT_EQ(a[i].top, drawn[i].top) << i;
    EXPECT_EQ(a[i].right, drawn[i].right) << i;
    EXPECT_EQ(a[i].bottom, drawn[i].bottom) << i;
    EXPECT_EQ(b[i].left, transposed[i].left) << i;
    EXPECT_EQ(b[i].top, transposed[i].top) << i;
    EXPECT_EQ(b[i].right, transposed[i].right) << i;
    EXPECT_EQ(b[i].bottom, transposed[i].bottom) << i;
  }
}
