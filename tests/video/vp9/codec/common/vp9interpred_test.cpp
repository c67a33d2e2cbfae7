// Inter prediction: the block routes against libvpx's convolutions, the
// vector clamp, the sub-8x8 chroma vector, compound averaging, the result
// codes, and reads from a scaled reference with narrow borders, which come
// from the nearest edge instead of leaving the buffer.
#include <gtest/gtest.h>

#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "common/failingallocator.h"
#include "jex/video/vp9/codec/common/jexvp9codeccommon.h"
#include "jex/video/vp9/codec/common/jexvp9interpred.h"
#include "jex/video/vp9/codec/common/jexvp9resize.h"
#include "jex/video/vp9/codec/common/jexvp9tables_gen.h"

namespace vp9interpred_test {

extern "C" {
// C linkage makes these declarations name libvpx's global functions although they sit inside a
// namespace. A kernel is eight taps, and the filter argument points at a row of kernels indexed by
// the sixteenth-sample phase.
typedef int16_t VpxKernel[8];
// x0 and y0 are start phases in sixteenths of a sample, and xStep and yStep are the advance per
// output sample in the same unit, so a step of 16 means no scaling.
void vpx_convolve8_c(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride,
                     const VpxKernel* filter, int x0, int xStep, int y0, int yStep, int w, int h);
void vpx_convolve8_avg_c(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride,
                         const VpxKernel* filter, int x0, int xStep, int y0, int yStep, int w,
                         int h);
}

namespace {

// Setup and teardown run around each test, and the ASSERT in SetUp keeps a test body from running
// when initialization fails.
class Vp9InterPred : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(JexVp9CodecCommonInitialize()); }
  void TearDown() override { JexVp9CodecCommonUninitialize(); }
};

// A picture with random content and replicated borders of the given width.
struct Picture {
  // Declared before the frame buffer, and still alive while the destructor body hands the buffer
  // back.
  JexTestFailingAllocator allocator;
  JexVp9FrameBuffer p;
  // The random draws depend on the seed and the picture size but not on the padding or pitch. Two
  // pictures with equal size and seed therefore hold the same samples whatever their borders,
  // which the narrow/wide and extended/unextended comparisons below rely on.
  Picture(uint32_t w, uint32_t h, uint32_t padding, uint32_t seed) {
    // EXPECT rather than ASSERT, because a fatal gtest assertion returns from the function and
    // can't be used in a constructor.
    EXPECT_NE(
        JexVp9FrameBufferConstruct(&p, w, h, padding, padding / 2, 0, true, allocator, allocator),
        nullptr);
    std::mt19937 rng(seed);
    for (uint32_t r = 0; r < h; ++r)
      for (uint32_t c = 0; c < w; ++c) p.y[r * p.lumaPitch + c] = (uint8_t)rng();
    // Chroma dimensions round up, so an odd luma width or height still gets its last chroma column
    // or row filled.
    for (uint32_t r = 0; r < (h + 1) / 2; ++r)
      for (uint32_t c = 0; c < (w + 1) / 2; ++c) {
        p.u[r * p.chromaPitch + c] = (uint8_t)rng();
        p.v[r * p.chromaPitch + c] = (uint8_t)rng();
      }
    // Has to follow the fills, since the borders are copies of the edge samples just written.
    JexVp9FrameBufferExtendBorders(&p);
  }
  ~Picture() { JexVp9FrameBufferDestruct(&p); }
};

// Views one filter kind as consecutive rows of eight taps, the layout libvpx indexes by phase.
// Both sides of each comparison thus filter with the same coefficients.
const VpxKernel* Kind(uint32_t kind) {
  return reinterpret_cast<const VpxKernel*>(JexVp9SubPelFilters[kind]);
}

TEST_F(Vp9InterPred, UnscaledBlocksMatchLibvpx) {
  // The vectors reach 10 samples at most, so the furthest column read is 63 + 10 + 63 + 4 = 140,
  // well inside the 96 + 160 available. Every read in this test lands on real or replicated
  // samples.
  Picture ref(96, 80, 160, 1);
  std::mt19937 rng(83);
  // The vertical pass of an eight-tap filter needs 7 rows more than the block has, 71 for a height
  // of 64, so 80 rows of 64 suffice.
  std::vector<uint8_t> inter(64 * 80);
  for (int n = 0; n < 400; ++n) {
    const uint32_t sizes[] = {4, 8, 16, 32, 64};
    uint32_t w = sizes[rng() % 5], h = sizes[rng() % 5], kind = rng() % 4;
    int32_t x = (int32_t)(rng() % 64), y = (int32_t)(rng() % 48);
    JexVp9Mv mv = {(int16_t)((int)(rng() % 161) - 80), (int16_t)((int)(rng() % 161) - 80)};
    std::vector<uint8_t> ours(w * h), theirs(w * h);
    // 16384 is a scale of one in 14-bit fixed point, and the two zeros after it are the extra
    // start phases that only a scaled reference needs.
    JexVp9InterPredictBlock_(ref.p.y, ref.p.lumaPitch, inter.data(), 64, kind, &mv, x, y, w, h,
                             16384, 16384, 0, 0, ours.data(), w);
    // Luma vectors count eighths of a sample. The shift rounds down and the mask keeps a
    // non-negative rest, so -5 splits into -1 whole sample and 3 eighths, which doubled is phase 6
    // in sixteenths.
    const uint8_t* at = ref.p.y + (y + (mv.row >> 3)) * (ptrdiff_t)ref.p.lumaPitch + x +
                        (mv.col >> 3);
    vpx_convolve8_c(at, ref.p.lumaPitch, theirs.data(), w, Kind(kind), (mv.col & 7) * 2, 16,
                    (mv.row & 7) * 2, 16, (int)w, (int)h);
    ASSERT_EQ(ours, theirs) << n;
    // Averaged into a prediction already there.
    std::vector<uint8_t> prior(w * h);
    // Both sides must start from the same random prediction, because the averaging form reads its
    // destination as well as writing it.
    for (uint8_t& b : prior) b = (uint8_t)rng();
    ours = prior;
    theirs = prior;
    JexVp9InterPredictBlockAverage_(ref.p.y, ref.p.lumaPitch, inter.data(), 64, kind, x, y, &mv, w,
                                    h, 16384, 16384, 0, 0, ours.data(), w);
    vpx_convolve8_avg_c(at, ref.p.lumaPitch, theirs.data(), w, Kind(kind), (mv.col & 7) * 2, 16,
                        (mv.row & 7) * 2, 16, (int)w, (int)h);
    ASSERT_EQ(ours, theirs) << n;
    // Chroma: the vector in sixteenths.
    uint32_t cw = w / 2 < 4 ? 4 : w / 2, ch = h / 2 < 4 ? 4 : h / 2;
    std::vector<uint8_t> u(cw * ch), v(cw * ch), tu(cw * ch), tv(cw * ch);
    // Chroma has half the resolution, so the same vector number now counts sixteenths: 21 is one
    // whole sample and phase 5. Nothing is doubled here, unlike the luma calls above. Blocks are
    // kept at least 4 wide and high.
    JexVp9InterPredictChromaBlocks_(ref.p.u, ref.p.v, ref.p.chromaPitch, inter.data(), 64, kind,
                                    &mv, x / 2, y / 2, cw, ch, 16384, 16384, 0, 0, u.data(),
                                    v.data(), cw);
    ptrdiff_t off = (y / 2 + (mv.row >> 4)) * (ptrdiff_t)ref.p.chromaPitch + x / 2 + (mv.col >> 4);
    vpx_convolve8_c(ref.p.u + off, ref.p.chromaPitch, tu.data(), cw, Kind(kind), mv.col & 15, 16,
                    mv.row & 15, 16, (int)cw, (int)ch);
    vpx_convolve8_c(ref.p.v + off, ref.p.chromaPitch, tv.data(), cw, Kind(kind), mv.col & 15, 16,
                    mv.row & 15, 16, (int)cw, (int)ch);
    ASSERT_EQ(u, tu) << n;
    ASSERT_EQ(v, tv) << n;
  }
}

// Whole-sample vectors take the copy: every width and height a block or a
// block cut at the frame's grid can have, alone and averaged, equal to
// libvpx's, and nothing written right of the block or below it.
TEST_F(Vp9InterPred, WholeSampleBlocksOfEveryWidth) {
  Picture ref(96, 80, 160, 5);
  std::mt19937 rng(29);
  std::vector<uint8_t> inter(64 * 80);
  // The first five widths are whole block sizes. 12, 24, 40 and 56 are what remains when a block
  // is cut, and a copy has to compose them from several pieces.
  const uint32_t widths[] = {4, 8, 16, 32, 64, 12, 24, 40, 56};
  const uint32_t heights[] = {4, 8, 16, 32, 64, 12, 40};
  // Wider than the widest block by 16 and taller than the tallest by 8, which leaves a guard area
  // on the right and below.
  constexpr uint32_t kStride = 80, kRows = 72;
  for (uint32_t w : widths) {
    for (uint32_t h : heights) {
      const int32_t x = (int32_t)(rng() % 32), y = (int32_t)(rng() % 16);
      // Multiples of 8 in eighths of a sample, from -10 to 10 whole samples, so both phases are
      // zero.
      JexVp9Mv mv = {(int16_t)(8 * ((int)(rng() % 21) - 10)),
                     (int16_t)(8 * ((int)(rng() % 21) - 10))};
      const uint8_t* at = ref.p.y + (y + (mv.row >> 3)) * (ptrdiff_t)ref.p.lumaPitch + x +
                          (mv.col >> 3);
      // Both buffers get the same filler and are compared in full, so a single byte written
      // outside the block makes the test fail.
      std::vector<uint8_t> ours(kStride * kRows, 0x5A), theirs(kStride * kRows, 0x5A);
      JexVp9InterPredictBlock_(ref.p.y, ref.p.lumaPitch, inter.data(), 64, 0, &mv, x, y, w, h,
                               16384, 16384, 0, 0, ours.data(), kStride);
      vpx_convolve8_c(at, ref.p.lumaPitch, theirs.data(), kStride, Kind(0), 0, 16, 0, 16, (int)w,
                      (int)h);
      ASSERT_EQ(ours, theirs) << w << "x" << h;
      // Fresh random bytes over the whole buffer, guard area included. The copy into theirs must
      // come before our call changes them.
      for (uint8_t& b : ours) b = (uint8_t)rng();
      theirs = ours;
      JexVp9InterPredictBlockAverage_(ref.p.y, ref.p.lumaPitch, inter.data(), 64, 0, x, y, &mv, w,
                                      h, 16384, 16384, 0, 0, ours.data(), kStride);
      vpx_convolve8_avg_c(at, ref.p.lumaPitch, theirs.data(), kStride, Kind(0), 0, 16, 0, 16,
                          (int)w, (int)h);
      ASSERT_EQ(ours, theirs) << w << "x" << h << " averaged";
    }
  }
}

TEST_F(Vp9InterPred, ScaledBlocksMatchLibvpx) {
  Picture ref(160, 120, 160, 2);
  std::mt19937 rng(89);
  // At twice the step a 64-row block spans ((63 * 32 + 15) >> 4) + 8 = 134 source rows, so the
  // intermediate needs more than the 80 rows of the unscaled tests.
  std::vector<uint8_t> inter(64 * 140);
  for (int n = 0; n < 300; ++n) {
    uint32_t w = 4u << (rng() % 5), h = 4u << (rng() % 5), kind = rng() % 4;
    // Scales from 8192 to 32768, which is half to twice the unscaled step of 16384.
    uint32_t xs = 8192 + (uint32_t)(rng() % 24577), ys = 8192 + (uint32_t)(rng() % 24577);
    int32_t x = (int32_t)(rng() % 32), y = (int32_t)(rng() % 32);
    JexVp9Mv mv = {(int16_t)((int)(rng() % 81) - 40), (int16_t)((int)(rng() % 81) - 40)};
    // Start phases in sixteenths, drawn independently of the position so that every combination of
    // phase and vector fraction can occur.
    uint32_t xp = rng() % 16, yp = rng() % 16;
    std::vector<uint8_t> ours(w * h), theirs(w * h);
    JexVp9InterPredictBlock_(ref.p.y, ref.p.lumaPitch, inter.data(), 64, kind, &mv, x, y, w, h, xs,
                             ys, xp, yp, ours.data(), w);
    // The vector is doubled to sixteenths and then scaled, and the start phase is added
    // afterwards. With xs 32768, a column of 5 and xp 3 this is 20 + 3 = 23: one whole sample and
    // phase 7.
    int32_t dx = (int32_t)xp + (int32_t)(((int64_t)xs * 2 * mv.col) >> 14);
    int32_t dy = (int32_t)yp + (int32_t)(((int64_t)ys * 2 * mv.row) >> 14);
    // The block position is scaled on its own and cut to whole samples. Position 5 at scale 24576
    // is 7.5 and gives 7; the lost half is not added back here, since the caller supplies the
    // phase.
    int32_t sx = (int32_t)(((int64_t)x * xs) >> 14) + (dx >> 4);
    int32_t sy = (int32_t)(((int64_t)y * ys) >> 14) + (dy >> 4);
    // Shifting the scale right by 10 turns it into a step in sixteenths: 16384 becomes 16 and
    // 24576 becomes 24.
    vpx_convolve8_c(ref.p.y + sy * (ptrdiff_t)ref.p.lumaPitch + sx, ref.p.lumaPitch, theirs.data(),
                    w, Kind(kind), dx & 15, (int)(xs >> 10), dy & 15, (int)(ys >> 10), (int)w,
                    (int)h);
    ASSERT_EQ(ours, theirs) << n;
  }
}

// One coding block through the driver.
struct Block {
  // Holds the inputs and the output planes together, so copying a Block copies its prediction too.
  // The planes start as zeros, which lets tests compare whole vectors even when the block covers
  // only a part of them.
  JexVp9BlockModeInfo mode;
  JexVp9BlockMotion motion;
  std::vector<uint8_t> y = std::vector<uint8_t>(64 * 64), u = std::vector<uint8_t>(32 * 32),
                       v = std::vector<uint8_t>(32 * 32), inter = std::vector<uint8_t>(64 * 140);
  Block() {
    // Zero in refFrame means no reference: slot 0 must be set before a run can succeed, and slot 1
    // left at zero gives single prediction.
    memset(&mode, 0, sizeof mode);
    memset(&motion, 0, sizeof motion);
    mode.interpFilter = 1;
  }
  // Gives all four quarters of the block the same vector for one reference slot. The column comes
  // first, then the row, in eighths of a luma sample.
  void Vector(int slot, int16_t col, int16_t row) {
    for (int b = 0; b < 4; ++b) motion.mv[b][slot] = {col, row};
  }
  // bw and bh are the block's size, width and height the current picture's, which is compared with
  // the reference's to find the scale. A refFrame value r selects refs[r - 1]. Returns the
  // driver's result code, 0 on success.
  int32_t Run(JexVp9FrameBuffer* const* refs, uint32_t bw, uint32_t bh, uint32_t width,
              uint32_t height, int32_t x, int32_t yPos, uint32_t subType = 0) {
    return JexVp9PredictInter_(y.data(), u.data(), v.data(), 64, 32, bw, bh, width, height, subType,
                               inter.data(), 64, x, yPos, refs, &mode, &motion);
  }
};

TEST_F(Vp9InterPred, FarVectorsAreClamped) {
  Picture ref(64, 64, 160, 3);
  JexVp9FrameBuffer* refs[3] = {&ref.p, nullptr, nullptr};
  Block far, clamped;
  far.motion.refFrame[0] = clamped.motion.refFrame[0] = 1;
  // Unclamped, this would start 984 samples left of the picture, far past its 160 samples of
  // border.
  far.Vector(0, -8000, 3);  // 1000 samples left of the picture
  // -296 eighths is 37 samples, so the 16 columns starting at 16 land on -21 to -6. They lie
  // wholly in the replicated border, and any vector clamped at least that far left must read the
  // same edge values.
  clamped.Vector(0, -8 * (16 + 16) - 40, 3);
  ASSERT_EQ(far.Run(refs, 16, 16, 64, 64, 16, 16), 0);
  ASSERT_EQ(clamped.Run(refs, 16, 16, 64, 64, 16, 16), 0);
  EXPECT_EQ(far.y, clamped.y);
  EXPECT_EQ(far.u, clamped.u);
}

TEST_F(Vp9InterPred, ResultsAndCompound) {
  Picture ref(64, 64, 160, 4), wide(130, 64, 160, 5);
  JexVp9FrameBuffer* refs[3] = {&ref.p, nullptr, &wide.p};
  Block b;
  b.Vector(0, 3, -5);
  EXPECT_EQ(b.Run(refs, 16, 16, 64, 64, 8, 8), 3);  // slot 0 without a reference
  b.motion.refFrame[0] = 2;
  EXPECT_EQ(b.Run(refs, 16, 16, 64, 64, 8, 8), 3);  // empty entry
  b.motion.refFrame[0] = 3;
  EXPECT_EQ(b.Run(refs, 16, 16, 64, 64, 8, 8), 11);  // 2 x 64 + 2 wide
  b.motion.refFrame[0] = 1;
  ASSERT_EQ(b.Run(refs, 16, 16, 64, 64, 8, 8), 0);
  // Takes over b's vectors, slot 0 reference and finished prediction; only slot 1 is added below.
  Block compound = b;
  compound.motion.refFrame[1] = 1;
  // The same reference and vector as slot 0, so each average is of a value with itself and
  // rounding can't change it.
  compound.Vector(1, 3, -5);
  ASSERT_EQ(compound.Run(refs, 16, 16, 64, 64, 8, 8), 0);
  EXPECT_EQ(compound.y, b.y);  // two identical predictions average to one
  EXPECT_EQ(compound.v, b.v);
  compound.motion.refFrame[1] = 3;  // a second reference of a bad size
  EXPECT_EQ(compound.Run(refs, 16, 16, 64, 64, 8, 8), 11);
  EXPECT_EQ(compound.y, b.y);  // the first prediction stays
}

TEST_F(Vp9InterPred, SubBlockChromaVector) {
  Picture ref(64, 64, 160, 6);
  JexVp9FrameBuffer* refs[3] = {&ref.p, nullptr, nullptr};
  // Type 3: horizontal components -1 .. -4 give -3; the chroma blocks equal
  // a whole block predicted with (-3, 0).
  Block quarters, whole;
  quarters.motion.refFrame[0] = whole.motion.refFrame[0] = 1;
  // The sum is -10 and a quarter of it -2.5, which rounds away from zero to -3. Rounding towards
  // zero would give -2 and a different chroma block.
  for (int k = 0; k < 4; ++k) quarters.motion.mv[k][0] = {(int16_t)(-1 - k), 0};
  whole.Vector(0, -3, 0);
  ASSERT_EQ(quarters.Run(refs, 8, 8, 64, 64, 16, 16, 3), 0);
  ASSERT_EQ(whole.Run(refs, 8, 8, 64, 64, 16, 16, 0), 0);
  // An 8x8 luma block has 4x4 chroma, so four bytes of four rows in the 32-wide plane are
  // compared.
  for (int r = 0; r < 4; ++r) EXPECT_EQ(memcmp(&quarters.u[r * 32], &whole.u[r * 32], 4), 0);
  // Type 1: vertical components 3 and 4 give 4.
  Block halves, whole4;
  halves.motion.refFrame[0] = whole4.motion.refFrame[0] = 1;
  // Entries 0 and 1 share one vector, and 2 and 3 the other. The mean of 3 and 4 is 3.5, which
  // again rounds away from zero.
  halves.motion.mv[0][0] = halves.motion.mv[1][0] = {0, 3};
  halves.motion.mv[2][0] = halves.motion.mv[3][0] = {0, 4};
  whole4.Vector(0, 0, 4);
  ASSERT_EQ(halves.Run(refs, 8, 8, 64, 64, 16, 16, 1), 0);
  ASSERT_EQ(whole4.Run(refs, 8, 8, 64, 64, 16, 16, 0), 0);
  for (int r = 0; r < 4; ++r) EXPECT_EQ(memcmp(&halves.v[r * 32], &whole4.v[r * 32], 4), 0);
  // The luma quarters take their own vectors.
  Block one;
  one.motion.refFrame[0] = 1;
  // -2 is the vector of entry 1, the top right quarter, which is why the comparison below starts
  // at column 4.
  one.Vector(0, -2, 0);
  ASSERT_EQ(one.Run(refs, 8, 8, 64, 64, 16, 16, 0), 0);
  for (int r = 0; r < 4; ++r) EXPECT_EQ(memcmp(&quarters.y[r * 64 + 4], &one.y[r * 64 + 4], 4), 0);
}

TEST_F(Vp9InterPred, HalfSizeReference) {
  Picture half(32, 32, 160, 7);
  JexVp9FrameBuffer* refs[3] = {&half.p, nullptr, nullptr};
  for (uint8_t kind = 0; kind < 4; ++kind) {
    Block fast;
    fast.mode.interpFilter = kind;
    fast.motion.refFrame[0] = 1;
    ASSERT_EQ(fast.Run(refs, 16, 16, 64, 64, 16, 16), 0);
    // The general resize route at start 0 and step 8 gives the same.
    std::vector<uint8_t> inter(64 * 40), expect(16 * 16);
    // Position 16 in the picture is 8 in the half-size reference. The source starts three rows
    // higher for the taps above the first row.
    const uint8_t* src = half.p.y + (8 - 3) * (ptrdiff_t)half.p.lumaPitch + 8;
    // Sixteen output rows at step 8 end at source row 7. With three rows above and four below that
    // makes 15 rows to filter horizontally.
    JexVp9ResizeBlockHorizontal_(src, half.p.lumaPitch, inter.data(), 64, 0, 8, 16, 15, kind);
    // Skips the three lead-in rows, so that the vertical filter's taps reach back into them.
    JexVp9ResizeBlockVertical_(inter.data() + 3 * 64, 64, expect.data(), 16, 0, 8, 16, 16, kind);
    for (int r = 0; r < 16; ++r) EXPECT_EQ(memcmp(&fast.y[r * 64], &expect[r * 16], 16), 0) << r;
  }
}

// A reference twice the picture's size with narrow borders: a block at
// the far corner with a vector pointing further out reads only inside the
// buffer (the sanitizer checks), and gives what a reference with wide
// borders gives.
TEST_F(Vp9InterPred, ScaledReadsStayInsideTheBuffer) {
  for (uint32_t kind = 0; kind < 4; ++kind) {
    // One seed for both, so only the border width differs: 8 samples against 160.
    Picture narrow(128, 96, 8, 8), wide(128, 96, 160, 8);
    JexVp9FrameBuffer* n[3] = {&narrow.p, nullptr, nullptr};
    JexVp9FrameBuffer* w[3] = {&wide.p, nullptr, nullptr};
    // Column and row in eighths: 30000 is 3750 samples, far beyond any border. The last pair is an
    // ordinary fractional vector that still meets the edge through the filter taps.
    const int16_t vectors[][2] = {{30000, 30000}, {-30000, -30000}, {30000, -30000}, {5, 7}};
    for (const auto& vec : vectors) {
      Block a, b;
      a.mode.interpFilter = b.mode.interpFilter = (uint8_t)kind;
      a.motion.refFrame[0] = b.motion.refFrame[0] = 1;
      a.Vector(0, vec[0], vec[1]);
      b.Vector(0, vec[0], vec[1]);
      // The block covers the whole 64x48 picture and the reference is exactly twice that in both
      // directions, a step of 32.
      ASSERT_EQ(a.Run(n, 64, 48, 64, 48, 0, 0), 0);
      ASSERT_EQ(b.Run(w, 64, 48, 64, 48, 0, 0), 0);
      EXPECT_EQ(a.y, b.y) << vec[0];
      EXPECT_EQ(a.u, b.u) << vec[0];
      // Not quite twice the size: the general scaled route.
      Picture narrow2(120, 90, 8, 9), wide2(120, 90, 160, 9);
      JexVp9FrameBuffer* n2[3] = {&narrow2.p, nullptr, nullptr};
      JexVp9FrameBuffer* w2[3] = {&wide2.p, nullptr, nullptr};
      // The block ends exactly at the picture's bottom right corner. Samples outside it are left
      // from the previous run, which the full comparison tolerates because a and b matched there.
      ASSERT_EQ(a.Run(n2, 32, 32, 64, 48, 32, 16), 0);
      ASSERT_EQ(b.Run(w2, 32, 32, 64, 48, 32, 16), 0);
      EXPECT_EQ(a.y, b.y) << vec[0];
      EXPECT_EQ(a.v, b.v) << vec[0];
    }
  }
}

// A reference whose borders were never extended (and hold junk) predicts
// what the same reference with replicated borders predicts, for blocks at
// and beyond every edge, whole-sample and fractional vectors, single and
// compound.
TEST_F(Vp9InterPred, UnextendedBordersReadAsReplicated) {
  Picture wide(96, 72, 160, 11), bare(96, 72, 160, 11);
  // Rows of each plane including the borders above and below; the chroma border is half the luma
  // one.
  const uint32_t lumaRows = 72 + 2 * 160, chromaRows = 36 + 2 * 80;
  // Starts at the top left corner of the border and overwrites the picture along with it, so the
  // content has to be restored afterwards. Each plane gets its own junk value.
  memset(bare.p.y - 160 * (ptrdiff_t)bare.p.lumaPitch - 160, 0xA5, (size_t)bare.p.lumaPitch * lumaRows);
  memset(bare.p.u - 80 * (ptrdiff_t)bare.p.chromaPitch - 80, 0x5A, (size_t)bare.p.chromaPitch * chromaRows);
  memset(bare.p.v - 80 * (ptrdiff_t)bare.p.chromaPitch - 80, 0x3C, (size_t)bare.p.chromaPitch * chromaRows);
  // Without padding the pitch can differ, so the copy goes row by row and touches only picture
  // samples.
  Picture fill(96, 72, 0, 11);  // the same content again, copied into the junk frame
  for (uint32_t r = 0; r < 72; ++r) memcpy(bare.p.y + r * bare.p.lumaPitch, fill.p.y + r * fill.p.lumaPitch, 96);
  for (uint32_t r = 0; r < 36; ++r) {
    memcpy(bare.p.u + r * bare.p.chromaPitch, fill.p.u + r * fill.p.chromaPitch, 48);
    memcpy(bare.p.v + r * bare.p.chromaPitch, fill.p.v + r * fill.p.chromaPitch, 48);
  }
  // Tells the predictor that the border samples can't be used. Without this it would be entitled
  // to read the junk.
  bare.p.bordersExtended = 0;
  // The same frame also sits in the third entry, so that compound blocks can name it as reference
  // 3.
  JexVp9FrameBuffer* w[3] = {&wide.p, nullptr, &wide.p};
  JexVp9FrameBuffer* b[3] = {&bare.p, nullptr, &bare.p};
  std::mt19937 rng(97);
  for (int n = 0; n < 600; ++n) {
    const uint32_t sizes[] = {8, 16, 32, 64};
    uint32_t bw = sizes[rng() % 4], bh = sizes[rng() % 4];
    // Starts on the 8-sample grid inside the picture. A 64-wide block at column 88 still extends
    // far past the right edge.
    int32_t x = (int32_t)(rng() % (96 / 8)) * 8, y = (int32_t)(rng() % (72 / 8)) * 8;
    int16_t col = (int16_t)((int)(rng() % 1201) - 600), row = (int16_t)((int)(rng() % 1201) - 600);
    if (n % 3 == 0) {  // whole samples
      // Clearing the low three bits rounds down to a whole sample, for example -13 to -16.
      col = (int16_t)(col & ~7);
      row = (int16_t)(row & ~7);
    }
    Block one, two;
    one.mode.interpFilter = two.mode.interpFilter = (uint8_t)(rng() % 4);
    one.motion.refFrame[0] = two.motion.refFrame[0] = 1;
    if (n % 4 == 1) {
      one.motion.refFrame[1] = two.motion.refFrame[1] = 3;
      // Derived from the other component, so the second vector can be fractional even where the
      // first was made whole: a row of 24 gives 12, one and a half samples.
      one.Vector(1, (int16_t)(row / 2), (int16_t)(col / 3));
      two.Vector(1, (int16_t)(row / 2), (int16_t)(col / 3));
    }
    one.Vector(0, col, row);
    two.Vector(0, col, row);
    // Only an 8x8 block can be split. The four vectors are equal here, so the types vary the route
    // taken, not the motion.
    uint32_t sub = bw == 8 && bh == 8 ? rng() % 4 : 0;
    ASSERT_EQ(one.Run(w, bw, bh, 96, 72, x, y, sub), 0);
    ASSERT_EQ(two.Run(b, bw, bh, 96, 72, x, y, sub), 0);
    ASSERT_EQ(one.y, two.y) << n;
    ASSERT_EQ(one.u, two.u) << n;
    ASSERT_EQ(one.v, two.v) << n;
  }
}

// The visible form writes the visible luma samples and the 8x8 chroma
// blocks they touch, equal to the whole block's, and nothing else.
TEST_F(Vp9InterPred, VisiblePartOnly) {
  Picture ref(128, 96, 160, 12);
  JexVp9FrameBuffer* refs[3] = {&ref.p, nullptr, nullptr};
  // Block size, then its visible part. The last case has everything visible and must match the
  // full form.
  struct Case {
    uint32_t bw, bh, vw, vh;
  } cases[] = {{64, 64, 40, 24}, {64, 32, 8, 32}, {32, 64, 32, 8}, {16, 16, 8, 16}, {64, 64, 64, 64}};
  for (const Case& c : cases) {
    Block whole, part;
    whole.mode.interpFilter = part.mode.interpFilter = 2;
    whole.motion.refFrame[0] = part.motion.refFrame[0] = 1;
    whole.Vector(0, 13, -21);
    part.Vector(0, 13, -21);
    // A filler that marks untouched samples; any write outside the permitted area replaces it,
    // unless the value happens to be the same.
    std::fill(part.y.begin(), part.y.end(), 0x77);
    std::fill(part.u.begin(), part.u.end(), 0x77);
    ASSERT_EQ(whole.Run(refs, c.bw, c.bh, 128, 96, 32, 24), 0);
    ASSERT_EQ(JexVp9PredictInterVisible_(part.y.data(), part.u.data(), part.v.data(), 64, 32, c.bw, c.bh,
                                         128, 96, 0, part.inter.data(), 64, 32, 24, refs, &part.mode,
                                         &part.motion, c.vw, c.vh),
              0);
    for (uint32_t r = 0; r < c.bh; ++r)
      for (uint32_t k = 0; k < c.bw; ++k)
        ASSERT_EQ(part.y[r * 64 + k], r < c.vh && k < c.vw ? whole.y[r * 64 + k] : 0x77) << r << " " << k;
    // Half the visible size, rounded up to a multiple of 8 and limited to the block's chroma size.
    // A visible 40x24 gives 20x12 and so 24x16; a visible width of 8 in a 16-wide block gives 4,
    // then 8, the full chroma width.
    const uint32_t cw = std::min(c.bw / 2, (c.vw / 2 + 7) & ~7u), ch = std::min(c.bh / 2, (c.vh / 2 + 7) & ~7u);
    for (uint32_t r = 0; r < c.bh / 2; ++r)
      for (uint32_t k = 0; k < c.bw / 2; ++k)
        ASSERT_EQ(part.u[r * 32 + k], r < ch && k < cw ? whole.u[r * 32 + k] : 0x77) << r << " " << k;
  }
}

}  // namespace

}  // namespace vp9interpred_test
