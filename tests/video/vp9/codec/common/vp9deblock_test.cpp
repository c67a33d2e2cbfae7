// The loop filter's edge kernels: the worked columns, libvpx's own loop
// filter on random edges of every size code, and the SSE4.1 forms against
// the portable ones, bit for bit, for every count and parameter set.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <vector>

#include "jex/os/jexcpufeatures.h"
#include "jex/video/vp9/codec/common/jexvp9deblock_impl.h"

extern "C" {
// libvpx's loop filter (its portable forms). The parameter pointers address
// 16 copies of the byte.
void vpx_lpf_horizontal_4_c(uint8_t* s, int pitch, const uint8_t* blimit, const uint8_t* limit,
                            const uint8_t* thresh);
void vpx_lpf_horizontal_8_c(uint8_t* s, int pitch, const uint8_t* blimit, const uint8_t* limit,
                            const uint8_t* thresh);
void vpx_lpf_horizontal_16_c(uint8_t* s, int pitch, const uint8_t* blimit, const uint8_t* limit,
                             const uint8_t* thresh);
void vpx_lpf_horizontal_16_dual_c(uint8_t* s, int pitch, const uint8_t* blimit,
                                  const uint8_t* limit, const uint8_t* thresh);
// The dual forms of the 4 and 8 filters take one parameter set for each half of the 16 columns.
void vpx_lpf_horizontal_4_dual_c(uint8_t* s, int pitch, const uint8_t* blimit0,
                                 const uint8_t* limit0, const uint8_t* thresh0,
                                 const uint8_t* blimit1, const uint8_t* limit1,
                                 const uint8_t* thresh1);
void vpx_lpf_horizontal_8_dual_c(uint8_t* s, int pitch, const uint8_t* blimit0,
                                 const uint8_t* limit0, const uint8_t* thresh0,
                                 const uint8_t* blimit1, const uint8_t* limit1,
                                 const uint8_t* thresh1);
void vpx_lpf_vertical_4_c(uint8_t* s, int pitch, const uint8_t* blimit, const uint8_t* limit,
                          const uint8_t* thresh);
void vpx_lpf_vertical_8_c(uint8_t* s, int pitch, const uint8_t* blimit, const uint8_t* limit,
                          const uint8_t* thresh);
void vpx_lpf_vertical_16_c(uint8_t* s, int pitch, const uint8_t* blimit, const uint8_t* limit,
                           const uint8_t* thresh);
void vpx_lpf_vertical_16_dual_c(uint8_t* s, int pitch, const uint8_t* blimit, const uint8_t* limit,
                                const uint8_t* thresh);
void vpx_lpf_vertical_4_dual_c(uint8_t* s, int pitch, const uint8_t* blimit0, const uint8_t* limit0,
                               const uint8_t* thresh0, const uint8_t* blimit1,
                               const uint8_t* limit1, const uint8_t* thresh1);
void vpx_lpf_vertical_8_dual_c(uint8_t* s, int pitch, const uint8_t* blimit0, const uint8_t* limit0,
                               const uint8_t* thresh0, const uint8_t* blimit1,
                               const uint8_t* limit1, const uint8_t* thresh1);
}

namespace {

// The order limit, blimit, thresh matters, because the cases below fill this by position and the
// Jex kernels take their arguments the same way.
struct Params {
  uint8_t limit, blimit, thresh;
};

// A plane of kRows x kCols with the edge through its middle: rows 16.. below
// a horizontal edge, columns 24.. right of a vertical one.
constexpr int kRows = 40, kCols = 48, kEdgeRow = 16, kEdgeCol = 24;

// Row-major with a stride of kCols, zero-filled at the start. Copying a Plane copies its pixels,
// which is how the tests get equal inputs for two filters. At does no bounds check.
struct Plane {
  std::vector<uint8_t> px = std::vector<uint8_t>(kRows * kCols);
  uint8_t* At(int r, int c) { return px.data() + r * kCols + c; }
};

// Smooth content with a step across both edges, so that the mask, flat and
// flat2 tests all take both ways.
Plane RandomPlane(std::mt19937& rng) {
  // The noise is drawn from -noise to noise: 3 gives -3..3, 0 a plane of flat areas, and 255
  // nearly arbitrary pixels once clamped.
  static const int kNoise[] = {0, 1, 1, 2, 3, 8, 255};
  Plane p;
  int base = (int)(rng() % 256), noise = kNoise[rng() % 7];
  // The step lies in -20..19.
  int step = (int)(rng() % 4 == 0 ? 0 : rng() % 40) - 20;
  // Row by row through a plain pointer: the test code is unoptimised.
  for (int r = 0; r < kRows; ++r) {
    uint8_t* row = p.At(r, 0);
    for (int c = 0; c < kCols; ++c) {
      int v = base + (noise != 0 ? (int)(rng() % (2 * noise + 1)) - noise : 0);
      // The || lifts three of the four quadrants, so each edge has its step on only part of its
      // length: the vertical edge in rows above 16, the horizontal one in columns left of 24. Runs
      // that cross those points see both stepped and unstepped content.
      if (r >= kEdgeRow || c >= kEdgeCol) v += step;
      row[c] = (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  }
  return p;
}

// A parameter set as the frame pass derives it from a level.
Params RandomParams(std::mt19937& rng) {
  int level = (int)(rng() % 64), limit = 1 + (int)(rng() % 63);
  // The largest blimit is 63 + 2 * 65 = 193, which still fits a byte, and thresh stays in 0..3.
  // Level 32 with limit 10 gives {10, 78, 2}.
  return {(uint8_t)limit, (uint8_t)(limit + 2 * (level + 2)), (uint8_t)(level >> 4)};
}

struct Vec16 {
  uint8_t v[16];
  explicit Vec16(uint8_t b) { memset(v, b, sizeof v); }
};

// One column through a horizontal edge of a plane, p7 at index 0.
void SetColumn(Plane& p, int col, const std::vector<int>& values) {
  // The values are centred on the edge, half above and half below: with 16 of them, index 7 is p0
  // in row 15 and index 8 is q0 in row 16.
  for (size_t k = 0; k < values.size(); ++k)
    *p.At(kEdgeRow - (int)values.size() / 2 + (int)k, col) = (uint8_t)values[k];
}
// Reads back half pixels on each side, so p0 sits at index half - 1. The tests below use Column(p,
// c, 8)[7] for p0.
std::vector<int> Column(Plane& p, int col, int half) {
  std::vector<int> out;
  for (int k = -half; k < half; ++k) out.push_back(*p.At(kEdgeRow + k, col));
  return out;
}

TEST(Vp9Deblock, WorkedColumns) {
  struct Case {
    const char* what;
    std::vector<int> in;  // p7 .. q7
    Params prm;
    int32_t code;
    std::vector<int> out;
  };
  // With 10 before the edge and 12 after it, each size code leaves a different ramp. The narrow
  // filter takes 3 * 2 = 6, and (6 + 4) >> 3 and (6 + 3) >> 3 are both 1, so p0 and q0 become 11;
  // half of that, rounded, moves p1 and q1 to 11 too. The 7-tap filter gives p1 = (5 * 10 + 10 + 2
  // * 12 + 4) >> 3 = 11 and q1 = (2 * 10 + 6 * 12 + 4) >> 3 = 12.
  const std::vector<int> flat = {10, 10, 10, 10, 10, 10, 10, 10, 12, 12, 12, 12, 12, 12, 12, 12};
  // Here p1, p0, q0, q1 are 60, 64, 72, 76, not flat, so code 2 falls back to the narrow filter.
  // With thresh 1 the variance is high: 60 - 76 + 3 * 8 = 8 moves only p0 and q0, by 1. With
  // thresh 8 the outer difference drops out: 24 moves p0 and q0 by 3, and p1 and q1 by 2.
  const std::vector<int> step = {0, 0, 0, 0, 60, 60, 60, 64, 72, 76, 76, 76, 0, 0, 0, 0};
  // The mask compares 2 * |p0 - q0| + |p1 - q1| / 2 with blimit. In the failing case that is 60 +
  // 15 = 75 against 40, so nothing changes. In the last case the pixels from p4 and q4 outwards
  // differ too much from p0 and q0, so code 3 gives the 7-tap result.
  const Case cases[] = {
      {"flat, narrow",
       flat,
       {2, 10, 0},
       1,
       {10, 10, 10, 10, 10, 10, 11, 11, 11, 11, 12, 12, 12, 12, 12, 12}},
      {"flat, 7-tap",
       flat,
       {2, 10, 0},
       2,
       {10, 10, 10, 10, 10, 10, 11, 11, 11, 12, 12, 12, 12, 12, 12, 12}},
      {"flat, 15-tap",
       flat,
       {2, 10, 0},
       3,
       {10, 10, 10, 10, 11, 11, 11, 11, 11, 11, 11, 12, 12, 12, 12, 12}},
      {"high edge variance",
       step,
       {8, 40, 1},
       2,
       {0, 0, 0, 0, 60, 60, 60, 65, 71, 76, 76, 76, 0, 0, 0, 0}},
      {"no high edge variance",
       step,
       {8, 40, 8},
       2,
       {0, 0, 0, 0, 60, 60, 62, 67, 69, 74, 76, 76, 0, 0, 0, 0}},
      {"mask fails",
       {0, 0, 0, 0, 10, 10, 10, 10, 40, 40, 40, 40, 0, 0, 0, 0},
       {8, 40, 0},
       3,
       {0, 0, 0, 0, 10, 10, 10, 10, 40, 40, 40, 40, 0, 0, 0, 0}},
      {"flat, outer not flat: 7-tap",
       {0, 0, 0, 0, 10, 10, 10, 10, 12, 12, 12, 12, 30, 30, 30, 30},
       {2, 10, 0},
       3,
       {0, 0, 0, 0, 10, 10, 11, 11, 11, 12, 12, 12, 30, 30, 30, 30}},
  };
  bool sse41 = (JexCpuReadFeatures() & JEX_CPU_SSE41) != 0;
  for (const Case& c : cases)
    for (JexVp9DeblockEdgeFunc f :
         {JexVp9DeblockHorizontalEdgePortable_, JexVp9DeblockHorizontalEdgeSse41_}) {
      // The SSE4.1 kernel may only run where the processor has it; the portable one is checked
      // everywhere.
      if (f == JexVp9DeblockHorizontalEdgeSse41_ && !sse41) continue;
      Plane p;
      for (int col = 0; col < 16; ++col) SetColumn(p, col, c.in);
      // A count of 16 splits the columns into two halves with a set each, so the same set is
      // passed twice to treat all 16 alike.
      f(16, p.At(kEdgeRow, 0), kCols, c.code, c.prm.limit, c.prm.blimit, c.prm.thresh, c.prm.limit,
        c.prm.blimit, c.prm.thresh);
      // Compares all 16 pixels of the column, so taps the filter should leave alone are checked as
      // well.
      for (int col = 0; col < 16; ++col) EXPECT_EQ(Column(p, col, 8), c.out) << c.what;
    }
}

// The 15-tap output of the worked flat column, p6 .. q6.
TEST(Vp9Deblock, WideFilterOfTheFlatColumn) {
  Plane p;
  SetColumn(p, 0, {10, 10, 10, 10, 10, 10, 10, 10, 12, 12, 12, 12, 12, 12, 12, 12});
  // With a count of 1 only the first set applies; the zeros of the second would refuse the column.
  JexVp9DeblockHorizontalEdgePortable_(1, p.At(kEdgeRow, 0), kCols, 3, 2, 10, 0, 0, 0, 0);
  std::vector<int> out = Column(p, 0, 7);
  // Of the 16 weights, p3 has 12 on tens and 4 on twelves: (168 + 8) >> 4 = 11. At q3 it is the
  // reverse, (184 + 8) >> 4 = 12. Hence the run of 11 from p3 to q2.
  EXPECT_EQ(out, (std::vector<int>{10, 10, 10, 11, 11, 11, 11, 11, 11, 11, 12, 12, 12, 12}));
}

TEST(Vp9Deblock, CountAndParameterSets) {
  const std::vector<int> col = {10, 10, 10, 10, 10, 10, 10, 10, 12, 12, 12, 12, 12, 12, 12, 12};
  for (uint32_t count : {0u, 12u, 16u}) {
    Plane p;
    // Sets up 20 columns, more than the largest count, so that a kernel running past its count
    // shows up.
    for (int c = 0; c < 20; ++c) SetColumn(p, c, col);
    // The second set's limits refuse every column.
    JexVp9DeblockHorizontalEdgePortable_(count, p.At(kEdgeRow, 0), kCols, 1, 2, 10, 0, 0, 0, 0);
    for (int c = 0; c < 20; ++c) {
      // The second set takes over from column 8 only when the count is exactly 16. With 12,
      // columns 8 to 11 still use the first set and are filtered.
      bool filtered = (uint32_t)c < count && !(count == 16 && c >= 8);
      EXPECT_EQ(Column(p, c, 8)[7], filtered ? 11 : 10) << count << " " << c;
    }
  }
}

// libvpx's filter of 8 (or, dual, 16) columns or rows by size code.
void VpxEdge(bool vertical, int code, bool dual, uint8_t* s, const Params& a, const Params& b) {
  Vec16 l0(a.limit), b0(a.blimit), t0(a.thresh), l1(b.limit), b1(b.blimit), t1(b.thresh);
  if (!vertical) {
    if (!dual) {
      if (code == 1) vpx_lpf_horizontal_4_c(s, kCols, b0.v, l0.v, t0.v);
      if (code == 2) vpx_lpf_horizontal_8_c(s, kCols, b0.v, l0.v, t0.v);
      if (code == 3) vpx_lpf_horizontal_16_c(s, kCols, b0.v, l0.v, t0.v);
    } else {
      if (code == 1) vpx_lpf_horizontal_4_dual_c(s, kCols, b0.v, l0.v, t0.v, b1.v, l1.v, t1.v);
      if (code == 2) vpx_lpf_horizontal_8_dual_c(s, kCols, b0.v, l0.v, t0.v, b1.v, l1.v, t1.v);
      // Two calls of 8 columns give each half its own set, as the Jex kernel does; the second
      // starts 8 columns on, and 8 rows on for a vertical edge.
      if (code == 3) {  // one set for all 16
        vpx_lpf_horizontal_16_c(s, kCols, b0.v, l0.v, t0.v);
        vpx_lpf_horizontal_16_c(s + 8, kCols, b1.v, l1.v, t1.v);
      }
    }
  } else {
    if (!dual) {
      if (code == 1) vpx_lpf_vertical_4_c(s, kCols, b0.v, l0.v, t0.v);
      if (code == 2) vpx_lpf_vertical_8_c(s, kCols, b0.v, l0.v, t0.v);
      if (code == 3) vpx_lpf_vertical_16_c(s, kCols, b0.v, l0.v, t0.v);
    } else {
      if (code == 1) vpx_lpf_vertical_4_dual_c(s, kCols, b0.v, l0.v, t0.v, b1.v, l1.v, t1.v);
      if (code == 2) vpx_lpf_vertical_8_dual_c(s, kCols, b0.v, l0.v, t0.v, b1.v, l1.v, t1.v);
      if (code == 3) {
        vpx_lpf_vertical_16_c(s, kCols, b0.v, l0.v, t0.v);
        vpx_lpf_vertical_16_c(s + 8 * kCols, kCols, b1.v, l1.v, t1.v);
      }
    }
  }
}

TEST(Vp9Deblock, PortableMatchesLibvpx) {
  // The seed is fixed and the generator is defined by the standard, so a case number in a failure
  // message leads back to the same input.
  std::mt19937 rng(17);
  for (int n = 0; n < 6000; ++n) {
    // Direction, dual and size code come from separate digits of n, so the 12 combinations repeat
    // every 12 cases and each gets 500 of the 6000.
    bool vertical = n % 2 == 1, dual = (n / 2) % 2 == 1;
    int code = 1 + (n / 4) % 3;
    Plane ours = RandomPlane(rng), theirs = ours;
    Params a = RandomParams(rng), b = RandomParams(rng);
    uint32_t count = dual ? 16 : 8;
    // Starts 8 rows above the corner, so a dual run on the vertical edge has its step in the first
    // 8 rows and none in the next 8. The horizontal run covers columns 8 to 23, all with the step.
    uint8_t* q0 = vertical ? ours.At(kEdgeRow - 8, kEdgeCol) : ours.At(kEdgeRow, 8);
    uint8_t* vq0 = vertical ? theirs.At(kEdgeRow - 8, kEdgeCol) : theirs.At(kEdgeRow, 8);
    (vertical ? JexVp9DeblockVerticalEdgePortable_ : JexVp9DeblockHorizontalEdgePortable_)(
        count, q0, kCols, code, a.limit, a.blimit, a.thresh, b.limit, b.blimit, b.thresh);
    VpxEdge(vertical, code, dual, vq0, a, b);
    // The whole plane is compared, so a write outside the edge's own pixels fails as well.
    ASSERT_EQ(ours.px, theirs.px) << "case " << n << " code " << code << " vertical " << vertical
                                  << " dual " << dual;
  }
}

TEST(Vp9Deblock, Dual8PortableMatchesLibvpx) {
  std::mt19937 rng(23);
  for (int n = 0; n < 3000; ++n) {
    bool vertical = n % 2 == 1;
    int code = 1 + (n / 2) % 3;
    // The dual-8 kernels filter 8 columns or rows in each of two separate planes with one stride
    // and one parameter set. Two planes with different content reveal a mix-up between them.
    Plane u = RandomPlane(rng), v = RandomPlane(rng), vu = u, vv = v;
    Params a = RandomParams(rng);
    uint8_t* p0 = vertical ? u.At(4, kEdgeCol) : u.At(kEdgeRow, 4);
    uint8_t* p1 = vertical ? v.At(4, kEdgeCol) : v.At(kEdgeRow, 4);
    (vertical ? JexVp9DeblockVerticalEdgeDual8Portable_
              : JexVp9DeblockHorizontalEdgeDual8Portable_)(code, p0, p1, kCols, a.limit, a.blimit,
                                                           a.thresh);
    // The reference is two plain calls of 8, one for each plane; passing a twice only fills the
    // unused second set.
    VpxEdge(vertical, code, false, vertical ? vu.At(4, kEdgeCol) : vu.At(kEdgeRow, 4), a, a);
    VpxEdge(vertical, code, false, vertical ? vv.At(4, kEdgeCol) : vv.At(kEdgeRow, 4), a, a);
    ASSERT_EQ(u.px, vu.px) << n;
    ASSERT_EQ(v.px, vv.px) << n;
  }
}

// Parameters over the whole range the SIMD forms promise.
Params WideParams(std::mt19937& rng) {
  if (rng() % 2 == 0) return RandomParams(rng);
  // Ranges reach 126 for limit and thresh and 254 for blimit, and include 0. A braced list is
  // evaluated left to right, so the draws keep their order under any compiler.
  return {(uint8_t)(rng() % 127), (uint8_t)(rng() % 255), (uint8_t)(rng() % 127)};
}

TEST(Vp9Deblock, Sse41MatchesPortable) {
  if ((JexCpuReadFeatures() & JEX_CPU_SSE41) == 0) GTEST_SKIP() << "no SSE4.1";
  std::mt19937 rng(5);
  // Covers nothing, partial groups of 4 and 8, and counts beyond 16. The repeated 16 is drawn more
  // often, because it is the count that brings in the second set.
  const uint32_t kCounts[] = {0, 1, 3, 4, 7, 8, 12, 15, 16, 16, 16, 20, 24};
  for (int n = 0; n < 12000; ++n) {
    bool vertical = n % 2 == 1;
    int code = 1 + (n / 2) % 3;
    uint32_t count = kCounts[rng() % (sizeof kCounts / sizeof kCounts[0])];
    Plane ours = RandomPlane(rng), ref = ours;
    Params a = WideParams(rng), b = WideParams(rng);
    auto run = [&](Plane& p, JexVp9DeblockEdgeFunc h, JexVp9DeblockEdgeFunc v) {
      // The longest run, 24, stays inside the plane: rows 4 to 27 on the vertical edge or columns
      // 12 to 35 on the horizontal one. Both cross the corner, where the step ends.
      uint8_t* q0 = vertical ? p.At(kEdgeRow - 12, kEdgeCol) : p.At(kEdgeRow, 12);
      (vertical ? v : h)(count, q0, kCols, code, a.limit, a.blimit, a.thresh, b.limit, b.blimit,
                         b.thresh);
    };
    run(ours, JexVp9DeblockHorizontalEdgeSse41_, JexVp9DeblockVerticalEdgeSse41_);
    run(ref, JexVp9DeblockHorizontalEdgePortable_, JexVp9DeblockVerticalEdgePortable_);
    ASSERT_EQ(ours.px, ref.px) << "case " << n << " count " << count << " code " << code
                               << " vertical " << vertical;
  }
}

TEST(Vp9Deblock, Dual8Sse41MatchesPortable) {
  if ((JexCpuReadFeatures() & JEX_CPU_SSE41) == 0) GTEST_SKIP() << "no SSE4.1";
  std::mt19937 rng(7);
  for (int n = 0; n < 6000; ++n) {
    bool vertical = n % 2 == 1;
    int code = 1 + (n / 2) % 3;
    Plane u = RandomPlane(rng), v = RandomPlane(rng), ru = u, rv = v;
    Params a = WideParams(rng);
    auto at = [&](Plane& p) { return vertical ? p.At(4, kEdgeCol) : p.At(kEdgeRow, 4); };
    (vertical ? JexVp9DeblockVerticalEdgeDual8Sse41_ : JexVp9DeblockHorizontalEdgeDual8Sse41_)(
        code, at(u), at(v), kCols, a.limit, a.blimit, a.thresh);
    (vertical ? JexVp9DeblockVerticalEdgeDual8Portable_
              : JexVp9DeblockHorizontalEdgeDual8Portable_)(code, at(ru), at(rv), kCols, a.limit,
                                                           a.blimit, a.thresh);
    // Both planes are checked separately, so the assertion shows which of the two went wrong.
    ASSERT_EQ(u.px, ru.px) << n;
    ASSERT_EQ(v.px, rv.px) << n;
  }
}

// 15-tap groups whose columns (rows) mix the three outcomes: flat with flat
// outer taps, flat with a step in the outer taps, and not flat, each pattern
// across a horizontal and a vertical edge and at every group width.
TEST(Vp9Deblock, Sse41MixedFlatGroupsMatchPortable) {
  if ((JexCpuReadFeatures() & JEX_CPU_SSE41) == 0) GTEST_SKIP() << "no SSE4.1";
  const std::vector<int> flat2 = {10, 10, 10, 10, 10, 10, 10, 10, 12, 12, 12, 12, 12, 12, 12, 12};
  const std::vector<int> flatOnly = {0, 0, 0, 0, 10, 10, 10, 10, 12, 12, 12, 12, 30, 30, 30, 30};
  // The 13 at p2 is 3 away from p0, so the column is not flat, yet each neighbouring difference is
  // within the limit of 4 and the edge sum 2 * 4 + 1 = 9 is within 20. It is therefore filtered,
  // by the narrow filter.
  const std::vector<int> narrow = {10, 10, 10, 10, 10, 13, 10, 10, 14, 12, 12, 12, 12, 12, 12, 12};
  // The order must match the digits in the patterns: 0 is flat2, 1 flatOnly, 2 narrow.
  const std::vector<int>* kinds[] = {&flat2, &flatOnly, &narrow};
  // Which kind each of the 16 columns takes: all flat2, flat2 and 7-tap
  // alternating, all three, one odd column, all 7-tap, all narrow.
  const char* patterns[] = {"0000000000000000", "0101010101010101", "0120120120120120",
                            "0000000100000000", "1111111111111111", "2222222222222222"};
  for (const char* pattern : patterns)
    for (bool vertical : {false, true})
      for (uint32_t count : {4u, 8u, 16u}) {
        Plane ours, ref;
        for (int c = 0; c < 16; ++c) SetColumn(ours, c, *kinds[pattern[c] - '0']);
        if (vertical) {  // the same columns as rows through a vertical edge
          // Transposes the block: column r of ours becomes row r of t, with p7 at column 16 and q0
          // at column 24. SetColumn can only write across a horizontal edge, so this gives the
          // vertical kernels the same cases.
          Plane t;
          for (int r = 0; r < 16; ++r)
            for (int k = 0; k < 16; ++k) *t.At(r, kEdgeCol - 8 + k) = *ours.At(kEdgeRow - 8 + k, r);
          ours = t;
        }
        // Taken after the transposition, so both kernels start from the same pixels.
        ref = ours;
        auto run = [&](Plane& p, JexVp9DeblockEdgeFunc h, JexVp9DeblockEdgeFunc v) {
          // Both runs start at 0, because the pattern fills columns 0 to 15, or rows 0 to 15 once
          // transposed. The two sets are equal, so differences come from the mix of kinds alone.
          if (vertical)
            v(count, p.At(0, kEdgeCol), kCols, 3, 4, 20, 1, 4, 20, 1);
          else
            h(count, p.At(kEdgeRow, 0), kCols, 3, 4, 20, 1, 4, 20, 1);
        };
        run(ours, JexVp9DeblockHorizontalEdgeSse41_, JexVp9DeblockVerticalEdgeSse41_);
        run(ref, JexVp9DeblockHorizontalEdgePortable_, JexVp9DeblockVerticalEdgePortable_);
        EXPECT_EQ(ours.px, ref.px) << pattern << " vertical " << vertical << " count " << count;
      }
}

// A group that no column passes leaves even the bytes it would store alone,
// and an N16 call keeps each half with its own parameter set.
TEST(Vp9Deblock, Sse41HalvesKeepTheirSets) {
  if ((JexCpuReadFeatures() & JEX_CPU_SSE41) == 0) GTEST_SKIP() << "no SSE4.1";
  const std::vector<int> col = {10, 10, 10, 10, 10, 10, 10, 10, 12, 12, 12, 12, 12, 12, 12, 12};
  for (int code = 1; code <= 3; ++code) {
    Plane p;
    for (int c = 0; c < 16; ++c) SetColumn(p, c, col);
    // The reverse of CountAndParameterSets: here the first set refuses, since the edge sum 2 * 2 +
    // 1 = 5 exceeds a blimit of 0, and the second accepts it with 10.
    JexVp9DeblockHorizontalEdgeSse41_(16, p.At(kEdgeRow, 0), kCols, code, 0, 0, 0, 2, 10, 0);
    // All three size codes turn p0 from 10 into 11 for this column, so one expected value serves
    // the whole loop.
    for (int c = 0; c < 16; ++c) EXPECT_EQ(Column(p, c, 8)[7], c < 8 ? 10 : 11) << code;
  }
}

}  // namespace
