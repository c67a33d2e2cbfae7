// Loop-filter levels, edge words and frame passes. The passes are checked
// against a plain walk over every 4x4 edge position in the filter's order,
// one row or column per kernel call, and with the portable and the SSE4.1
// deblocking kernels.
#include "jex/video/vp9/codec/common/jexvp9loopfilter.h"

#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <vector>

#include "common/failingallocator.h"
#include "jex/os/jexprocessor.h"
#include "jex/video/vp9/codec/common/jexvp9codeccommon.h"
#include "jex/video/vp9/codec/common/jexvp9codeccommonoptimizedfunctionsauto_.h"
#include "jex/video/vp9/codec/common/jexvp9deblock_impl.h"

namespace {

// The codec's function table is set up once for the whole suite. A kernel variant forced by one
// test stays in force for the tests that run after it, until teardown passes null for both names,
// which happens before the codec is uninitialized.
class Vp9LoopFilter : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexVp9CodecCommonInitialize()); }
  static void TearDownTestSuite() {
    JexVp9CodecCommonForceVariant_(nullptr, nullptr);
    JexVp9CodecCommonUninitialize();
  }
};

// Packs a level word the way the level table stores it, one byte per value with the limit lowest.
// Nothing is masked, so each argument has to fit in 8 bits. Word(42, 130, 2, 42) gives 0x2A02822A.
uint32_t Word(uint32_t limit, uint32_t blimit, uint32_t thresh, uint32_t level) {
  return limit | blimit << 8 | thresh << 16 | level << 24;
}

// A word's index is (segment * 4 + reference) * 2 + mode class, so each segment owns eight words.
// Index 3 is segment 0, reference 1, mode class 1, and index 14 is segment 1, reference 3, mode
// class 0. In the expected words at sharpness 0 the limit equals the level v, the second byte is 2
// * (v + 2) + v and the threshold is v >> 4.
TEST_F(Vp9LoopFilter, LevelsFromTheHeader) {
  JexVp9FrameHeader h = {};
  h.loopFilterLevel = 40;
  h.loopFilterSharpness = 0;
  h.loopFilterDeltaEnabled = 1;
  h.loopFilterRefDeltas[0] = 1;
  h.loopFilterRefDeltas[1] = 0;
  h.loopFilterRefDeltas[2] = -1;
  h.loopFilterRefDeltas[3] = -1;
  h.loopFilterModeDeltas[1] = 2;
  h.segmentationEnabled = 1;
  h.featureEnabled[1][JEX_VP9_SEG_LVL_ALT_LF] = 1;
  h.featureData[1][JEX_VP9_SEG_LVL_ALT_LF] = -70;
  h.featureEnabled[2][JEX_VP9_SEG_LVL_ALT_LF] = 1;
  h.featureData[2][JEX_VP9_SEG_LVL_ALT_LF] = 20;
  h.segmentationAbsOrDeltaUpdate = 0;
  uint32_t levels[64];
  for (auto& w : levels) w = 0xDEADBEEF;
  JexVp9LoopFilterSetLevels(&h, levels);
  // Segment 0: intra 40 + 1 x 2; last with mode class 1: 40 + 0 + 2 x 2.
  EXPECT_EQ(levels[0], Word(42, 2 * 44 + 42, 2, 42));
  EXPECT_EQ(levels[1], 0xDEADBEEFu);  // intra word of mode class 1 untouched
  EXPECT_EQ(levels[3] >> 24, 44u);
  EXPECT_EQ(levels[6] >> 24, 38u);  // altref, mode class 0: 40 - 2
  // Segment 1: -70 clamps to 0 before the deltas are added.
  EXPECT_EQ(levels[8] >> 24, 2u);
  // The sum is clamped a second time after the deltas: 0 - 1 x 2 would otherwise be negative and
  // spill over the level byte.
  EXPECT_EQ(levels[8 + 6] >> 24, 0u);
  // This segment tells the two possible delta scales apart. Its own level of 0 would give a scale
  // of 1 << 0 and a result of 2; the frame's level of 40 gives 1 << 1, hence 0 + 0 + 2 x 2 = 4.
  EXPECT_EQ(levels[8 + 3] >> 24, 4u);
  // Segment 2: 60, deltas scaled by 1 << (40 >> 5) from the frame's level.
  EXPECT_EQ(levels[16] >> 24, 62u);
  EXPECT_EQ(levels[16 + 4] >> 24, 58u);
  // Sharpness 5: limit v >> 2 capped at 4, at least 1.
  JexVp9LoopFilterUpdateSharpness(5, levels);
  // Level 42 gives 42 >> 2 = 10, which the cap of 9 - 5 = 4 cuts down.
  EXPECT_EQ(levels[0] & 0xFF, 4u);
  EXPECT_EQ(levels[3] >> 24, 44u);
  // Index 10 is segment 1, reference 1, mode class 0, whose level is 0. The shift leaves 0, and
  // the lower bound raises it to 1.
  EXPECT_EQ(levels[10] & 0xFF, 1u);
  // Absolute segment levels and no deltas: segment 1 is not filtered.
  h.loopFilterDeltaEnabled = 0;
  h.segmentationAbsOrDeltaUpdate = 1;
  JexVp9LoopFilterSetLevels(&h, levels);
  // Without deltas the eight words of a segment share one level, and that includes word 17, the
  // intra word of mode class 1, which the call with deltas leaves alone.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(levels[16 + i] >> 24, 20u);
  EXPECT_EQ(levels[8] >> 24, 0u);
}

TEST_F(Vp9LoopFilter, InfoConstructionRollsBack) {
  // The callback answers false when construction failed and calls no destructor in that case, so
  // the constructor itself has to give back whatever it had already allocated.
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexVp9LoopFilterInfo info;
    if (!JexVp9LoopFilterInfoConstruct(&info, 16, 8, a)) return false;
    // The destructor takes the row count, the second size given to the constructor, and not the
    // column count.
    JexVp9LoopFilterInfoDestruct(&info, 8, a);
    return true;
  });
}

// Bits of an edge word: 0-7 limit, 8-15 blimit, 16-17 luma threshold, 18 and 19 the luma edges
// inside the 8x8 cell (horizontal, vertical), 20-21 the luma code of the top edge, 22-23 that of
// the left edge. Bits 24-31 repeat the layout from bit 16 for chroma. The map has 24 cells per row
// although the picture has 17, so cell (column, row) sits at row * 24 + column.
TEST_F(Vp9LoopFilter, EdgeWordsOfCodedBlocks) {
  JexTestFailingAllocator fa;
  JexVp9LoopFilterInfo info;
  ASSERT_NE(JexVp9LoopFilterInfoConstruct(&info, 24, 16, fa), nullptr);
  for (int i = 0; i < 64; ++i) info.levels[i] = Word(5, 30, 1, 20);
  info.levels[(3 * 4 + 1) * 2 + 1] = 0;  // segment 3, last, NEARESTMV
  // A 16x16 block with 4x4 transforms at (0, 0): no picture edges, all
  // internal edges.
  JexVp9LoopFilterBuildMask(&info, 0, 0, 4, 4, 17, 16, 0, 0, 0, 0, 0, 0xFFFFFFFF);
  uint32_t w00 = info.edges[0], w01 = info.edges[1], w11 = info.edges[24 + 1];
  EXPECT_EQ((w00 >> 20) & 3, 0u);  // top of the picture
  EXPECT_EQ((w00 >> 22) & 3, 0u);  // left of the picture
  EXPECT_EQ((w00 >> 18) & 3, 3u);  // both internal edges
  EXPECT_EQ((w01 >> 22) & 3, 1u);
  EXPECT_EQ((w11 >> 20) & 3, 1u);
  EXPECT_EQ(w00 & 0xFFFF, 5u | 30u << 8);
  EXPECT_EQ((w00 >> 16) & 3, 1u);
  EXPECT_EQ((w00 >> 24) & 3, 1u);
  EXPECT_EQ((w00 >> 26) & 3, 3u);  // chroma 4x4: internal chroma edges
  // Skipped inter 32x32 block with 8x8 transforms at (8, 4): only its own
  // top and left edges.
  JexVp9LoopFilterBuildMask(&info, 8, 4, 5, 5, 17, 16, 1, 1, 0, 1, 12, 3);
  // The first word is the block's corner cell, the inner one lies a cell further in on both axes.
  // The last argument, 3, leaves out the transform edges within the block, so the inner cell has
  // no luma edges at all, while the corner carries code 2 for 8x8 transforms.
  uint32_t first = info.edges[4 * 24 + 8], inner = info.edges[5 * 24 + 9];
  EXPECT_EQ((first >> 20) & 3, 2u);
  EXPECT_EQ((first >> 22) & 3, 2u);
  EXPECT_EQ((first >> 18) & 3, 0u);
  EXPECT_EQ((inner >> 20) & 0xF, 0u);
  // Level 0: zero words.
  JexVp9LoopFilterBuildMask(&info, 2, 2, 4, 3, 17, 16, 0, 0, 3, 1, 10, 0xFFFFFFFF);
  EXPECT_EQ(info.edges[2 * 24 + 2], 0u);
  EXPECT_EQ(info.edges[2 * 24 + 3], 0u);
  // 17 columns: in the last column a chroma 15-tap edge becomes 7-tap and
  // loses its internal chroma edges.
  JexVp9LoopFilterBuildMask(&info, 16, 8, 6, 6, 17, 16, 2, 2, 0, 0, 0, 0xFFFFFFFF);
  // 17 cells are 136 luma or 68 chroma samples, so the chroma edge at 64 has just 4 samples to its
  // right. A 15-tap filter needs 8 on each side, a 7-tap filter 4. The top edge is not short of
  // samples and keeps code 3.
  uint32_t last = info.edges[8 * 24 + 16];
  EXPECT_EQ((last >> 30) & 3, 2u);
  EXPECT_EQ((last >> 26) & 3, 0u);
  EXPECT_EQ((last >> 28) & 3, 3u);
  // Cells beyond the grid are not written (64x64 at column 16 reaches 24).
  EXPECT_EQ(info.edges[8 * 24 + 23] >> 22 & 3, 0u);
  JexVp9LoopFilterInfoDestruct(&info, 16, fa);
  EXPECT_EQ(fa.Problems(), "");
}

// The walk in the filter's order, one sample row (column) per call.
void Reference(const JexVp9LoopFilterInfo* info, JexVp9FrameBuffer* p, uint32_t sbCols,
               uint32_t sbRows, uint32_t width, uint32_t height) {
  // Takes positions in 8x8 luma cells, also for chroma, and relies on the map's own stride, which
  // can be wider than the picture.
  auto lumaWord = [&](uint32_t r8, uint32_t c8) { return info->edges[r8 * info->stride + c8]; };
  // The order matters because each call reads samples that earlier calls have changed. Within a
  // superblock the vertical edges come first, then the horizontal ones, and both are done before
  // the next superblock's vertical edges. Swapping these loops would give other samples near
  // superblock borders.
  for (uint32_t sr = 0; sr < sbRows; ++sr)
    for (uint32_t sc = 0; sc < sbCols; ++sc)
      for (int pass = 0; pass < 2; ++pass)
        for (int plane = 0; plane < 3; ++plane) {
          bool chroma = plane > 0;
          uint32_t W = chroma ? (width + 1) / 2 : width, H = chroma ? (height + 1) / 2 : height;
          uint32_t sb = chroma ? 32 : 64;
          uint32_t x0 = sc * sb, y0 = sr * sb;
          if (x0 >= W || y0 >= H) continue;
          uint32_t ex = std::min(sb, W - x0), ey = std::min(sb, H - y0);
          // Counts 4-sample positions, rounded up to whole 8x8 blocks. For width 136 the third
          // superblock has ex = 8 in luma and 4 in chroma, and both give 2 positions.
          uint32_t cols4 = (ex + 7) / 8 * 2, rows4 = (ey + 7) / 8 * 2;
          uint8_t* base = plane == 0 ? p->y : (plane == 1 ? p->u : p->v);
          uint32_t stride = chroma ? p->chromaPitch : p->lumaPitch;
          for (uint32_t r4 = 0; r4 < rows4; ++r4)
            for (uint32_t c4 = 0; c4 < cols4; ++c4) {
              uint32_t r8 = r4 / 2, c8 = c4 / 2;
              // An 8x8 chroma block covers 2x2 luma cells and takes its word from the top left
              // one, the cell with even row and column.
              uint32_t w = chroma ? lumaWord(sr * 8 + 2 * r8, sc * 8 + 2 * c8)
                                  : lumaWord(sr * 8 + r8, sc * 8 + c8);
              uint32_t code;
              if (pass == 0) {
                // Even positions lie on the 8-sample grid and have a two-bit code that selects the
                // filter. Odd ones are the edges in the middle of a block, with a single bit, so
                // their code is 0 or 1.
                code = c4 % 2 == 0 ? (w >> (chroma ? 30 : 22)) & 3 : (w >> (chroma ? 27 : 19)) & 1;
              } else {
                code = r4 % 2 == 0 ? (w >> (chroma ? 28 : 20)) & 3 : (w >> (chroma ? 26 : 18)) & 1;
              }
              if (code == 0) continue;
              // The narrowing casts cut the limit and blimit bytes out of the word. The threshold
              // has two bits per plane kind.
              uint8_t l = (uint8_t)w, b = (uint8_t)(w >> 8), t = (uint8_t)((w >> (chroma ? 24 : 16)) & 3);
              // Samples of the 8x8 block along the edge (chroma stops at the
              // picture).
              uint32_t spanEnd = pass == 0 ? (chroma ? std::min(8 * r8 + 8, ey) : 8 * r8 + 8)
                                           : (chroma ? std::min(8 * c8 + 8, ex) : 8 * c8 + 8);
              uint32_t from = pass == 0 ? 4 * r4 : 4 * c4;
              uint32_t to = std::min(from + 4, spanEnd);
              // With 72 luma rows the second chroma superblock has ey = 4. Position r4 = 1 then
              // starts at 4, where the span ends, and is skipped; without this test it would
              // filter rows below the picture.
              if (chroma && (pass == 0 ? 4 * r4 : 4 * c4) >= spanEnd) continue;
              for (uint32_t k = from; k < to; ++k) {
                // q is the first sample after the edge: right of it in pass 0, below it in pass 1.
                // Going along the edge, k therefore moves down rows in one pass and across columns
                // in the other.
                uint8_t* q = pass == 0 ? base + (JexSizeT)(y0 + k) * stride + x0 + 4 * c4
                                       : base + (JexSizeT)(y0 + 4 * r4) * stride + x0 + k;
                if (pass == 0)
                  JexVp9DeblockVerticalEdgePortable_(1, q, stride, (int32_t)code, l, b, t, l, b, t);
                else
                  JexVp9DeblockHorizontalEdgePortable_(1, q, stride, (int32_t)code, l, b, t, l, b, t);
              }
            }
        }
}

// Writes 16 luma and 8 chroma samples past the right and bottom of the picture, so the buffer
// needs borders at least that large. Luma values stay within 100 to 107. A generator with the same
// seed and size yields the same picture again.
void Fill(JexVp9FrameBuffer* p, std::mt19937& random, uint32_t width, uint32_t height) {
  // Smooth ramps with steps at 4-sample boundaries, so that every filter
  // kind finds columns to change.
  for (uint32_t y = 0; y < height + 16; ++y)
    for (uint32_t x = 0; x < width + 16; ++x)
      p->y[(JexSizeT)y * p->lumaPitch + x] = (uint8_t)(100 + (x / 4 + y / 4) % 3 * 3 + random() % 2);
  for (uint32_t y = 0; y < (height + 1) / 2 + 8; ++y)
    for (uint32_t x = 0; x < (width + 1) / 2 + 8; ++x) {
      p->u[(JexSizeT)y * p->chromaPitch + x] = (uint8_t)(60 + (x / 4) % 2 * 4 + random() % 2);
      p->v[(JexSizeT)y * p->chromaPitch + x] = (uint8_t)(180 - (y / 4) % 2 * 5 + random() % 2);
    }
}

TEST_F(Vp9LoopFilter, FramePassFollowsTheEdgeWords) {
  // In cells these are 17x9, 16x15 and 12x5. Each has an odd count on at least one axis, so chroma
  // ends in a half 8x8 block there.
  struct Size {
    uint32_t width, height;
  } sizes[] = {{136, 72}, {128, 120}, {96, 40}};
  for (const char* tag : {"C", "SSE4_1i"}) {
    if (strcmp(tag, "SSE4_1i") == 0 && !JexProcessorGetInfo()->sse41) continue;
    // The forced variants act on the frame pass. Reference() names the portable kernels directly,
    // so the expected samples stay the same for both tags.
    for (const char* k : {"JexVp9DeblockVerticalEdge_", "JexVp9DeblockHorizontalEdge_",
                          "JexVp9DeblockVerticalEdgeDual8_", "JexVp9DeblockHorizontalEdgeDual8_"}) {
      ASSERT_TRUE(JexVp9CodecCommonForceVariant_(k, tag));
    }
    for (const Size& s : sizes) {
      SCOPED_TRACE(testing::Message() << tag << " " << s.width << "x" << s.height);
      JexTestFailingAllocator fa;
      uint32_t cols8 = (s.width + 7) / 8, rows8 = (s.height + 7) / 8;
      uint32_t sbCols = (cols8 + 7) / 8, sbRows = (rows8 + 7) / 8;
      JexVp9LoopFilterInfo info;
      ASSERT_NE(JexVp9LoopFilterInfoConstruct(&info, sbCols * 8, sbRows * 8, fa), nullptr);
      // The seed depends on the size alone, so both kernel variants get the same blocks and
      // samples.
      std::mt19937 random(s.width * 7 + s.height);
      for (int i = 0; i < 64; ++i) {
        // Levels run from 8 to 57, which keeps the second byte at or below 2 * 59 + 4 = 122 and
        // the threshold at or below 3, the largest value its two bits in an edge word can hold.
        uint32_t level = 8 + random() % 50;
        info.levels[i] = (2 + random() % 6) | (2 * (level + 2) + 4) << 8 | (level >> 4) << 16 | level << 24;
      }
      // Blocks of random sizes and transforms tiling the frame.
      for (uint32_t r = 0; r < rows8; r += 2)
        for (uint32_t c = 0; c < cols8; c += 2) {
          uint32_t log2 = 3 + random() % 2;
          // The transform never exceeds the block: 16x16 blocks draw sizes 0 to 2, 8x8 blocks 0 or
          // 1. A 16x16 area holds one block of the first kind or four of the second.
          uint32_t tx = random() % (log2 == 4 ? 3 : 2);
          uint32_t mask = random() % 3 == 0 ? 3u : 0xFFFFFFFFu;
          for (uint32_t i = 0; i < (log2 == 4 ? 1u : 2u); ++i)
            for (uint32_t j = 0; j < (log2 == 4 ? 1u : 2u); ++j)
              JexVp9LoopFilterBuildMask(&info, c + j, r + i, log2, log2, cols8, rows8, tx,
                                            tx == 0 ? 0 : tx - 1, random() % 8, random() % 4,
                                            random() % 14, mask);
        }
      JexVp9FrameBuffer a, b;
      ASSERT_NE(JexVp9FrameBufferConstruct(&a, s.width, s.height, 32, 16, 0, true, fa, fa), nullptr);
      ASSERT_NE(JexVp9FrameBufferConstruct(&b, s.width, s.height, 32, 16, 0, true, fa, fa), nullptr);
      Fill(&a, random, s.width, s.height);
      // The copy includes the samples past the picture that Fill() wrote, since the comparison
      // below looks there too.
      for (uint32_t y = 0; y < s.height + 16; ++y) {
        memcpy(b.y + (JexSizeT)y * b.lumaPitch, a.y + (JexSizeT)y * a.lumaPitch, s.width + 16);
      }
      for (uint32_t y = 0; y < (s.height + 1) / 2 + 8; ++y) {
        memcpy(b.u + (JexSizeT)y * b.chromaPitch, a.u + (JexSizeT)y * a.chromaPitch, s.width / 2 + 8);
        memcpy(b.v + (JexSizeT)y * b.chromaPitch, a.v + (JexSizeT)y * a.chromaPitch, s.width / 2 + 8);
      }
      // These snapshots show that the pass changed something. Two untouched buffers would also
      // compare equal.
      std::vector<uint8_t> before(a.y, a.y + (JexSizeT)a.lumaPitch * s.height);
      std::vector<uint8_t> beforeU(a.u, a.u + (JexSizeT)a.chromaPitch * (s.height / 2));
      JexVp9LoopFilterFrame(0, 0, sbCols, sbRows, &info, &a, s.width, s.height);
      EXPECT_NE(memcmp(before.data(), a.y, before.size()), 0);
      EXPECT_NE(memcmp(beforeU.data(), a.u, beforeU.size()), 0);
      Reference(&info, &b, sbCols, sbRows, s.width, s.height);
      // Goes 8 luma samples beyond the picture, and 4 for chroma, so a write that strays over the
      // right or bottom edge in one buffer only is noticed.
      for (uint32_t y = 0; y < s.height + 8; ++y)
        for (uint32_t x = 0; x < s.width + 8; ++x) {
          uint8_t va = a.y[(JexSizeT)y * a.lumaPitch + x], vb = b.y[(JexSizeT)y * b.lumaPitch + x];
          ASSERT_EQ(va, vb) << "luma " << x << "," << y;
        }
      for (uint32_t y = 0; y < (s.height + 1) / 2 + 4; ++y)
        for (uint32_t x = 0; x < (s.width + 1) / 2 + 4; ++x) {
          // One offset serves both buffers because they were constructed with the same sizes and
          // borders.
          JexSizeT o = (JexSizeT)y * a.chromaPitch + x;
          ASSERT_EQ(a.u[o], b.u[o]) << "u " << x << "," << y;
          ASSERT_EQ(a.v[o], b.v[o]) << "v " << x << "," << y;
        }
      JexVp9FrameBufferDestruct(&a);
      JexVp9FrameBufferDestruct(&b);
      JexVp9LoopFilterInfoDestruct(&info, sbRows * 8, fa);
      EXPECT_EQ(fa.Problems(), "");
    }
  }
}

TEST_F(Vp9LoopFilter, LumaAndChromaPassesTogetherEqualTheWholePass) {
  JexTestFailingAllocator fa;
  const uint32_t width = 128, height = 128;
  JexVp9LoopFilterInfo info;
  ASSERT_NE(JexVp9LoopFilterInfoConstruct(&info, 16, 16, fa), nullptr);
  for (int i = 0; i < 64; ++i) info.levels[i] = Word(4, 50, 1, 24);
  for (uint32_t r = 0; r < 16; r += 2)
    for (uint32_t c = 0; c < 16; c += 2)
      JexVp9LoopFilterBuildMask(&info, c, r, 4, 4, 16, 16, (r + c) % 3, 0, 0, 0, 0, 0xFFFFFFFF);
  JexVp9FrameBuffer a, b;
  ASSERT_NE(JexVp9FrameBufferConstruct(&a, width, height, 32, 16, 0, true, fa, fa), nullptr);
  ASSERT_NE(JexVp9FrameBufferConstruct(&b, width, height, 32, 16, 0, true, fa, fa), nullptr);
  std::mt19937 random(3);
  Fill(&a, random, width, height);
  // Whole allocations, borders included: 32 rows above and below for luma, 16 for chroma. Fill()
  // does not write the left and top borders, so copying from the buffer start is what makes a and
  // b equal there before filtering.
  JexSizeT ySize = (JexSizeT)a.lumaPitch * (height + 64), cSize = (JexSizeT)a.chromaPitch * (height / 2 + 32);
  memcpy(b.yBuffer, a.yBuffer, ySize);
  memcpy(b.uBuffer, a.uBuffer, cSize);
  memcpy(b.vBuffer, a.vBuffer, cSize);
  JexVp9LoopFilterFrame(0, 0, 2, 2, &info, &a, width, height);
  // Chroma goes first here. No plane's result depends on another plane, so the order of the two
  // passes must not show.
  JexVp9LoopFilterFrameChroma(0, 0, 2, 2, &info, &b, width, height);
  JexVp9LoopFilterFrameLuma(0, 0, 2, 2, &info, &b, width, height);
  EXPECT_EQ(memcmp(a.yBuffer, b.yBuffer, ySize), 0);
  EXPECT_EQ(memcmp(a.uBuffer, b.uBuffer, cSize), 0);
  EXPECT_EQ(memcmp(a.vBuffer, b.vBuffer, cSize), 0);
  JexVp9FrameBufferDestruct(&a);
  JexVp9FrameBufferDestruct(&b);
  JexVp9LoopFilterInfoDestruct(&info, 16, fa);
  EXPECT_EQ(fa.Problems(), "");
}

TEST_F(Vp9LoopFilter, ReducedAndFixedLevelPassesTouchOnlyInnerSuperblocks) {
  JexTestFailingAllocator fa;
  const uint32_t width = 256, height = 256;
  JexVp9LoopFilterInfo info;
  ASSERT_NE(JexVp9LoopFilterInfoConstruct(&info, 32, 32, fa), nullptr);
  for (int i = 0; i < 64; ++i) info.levels[i] = Word(6, 60, 2, 28);
  for (uint32_t r = 0; r < 32; r += 2)
    for (uint32_t c = 0; c < 32; c += 2)
      JexVp9LoopFilterSetBlockEdgesReduced(&info, c, r, 4, 4, 0, 0, 0, 0xFFFFFFFF);
  JexVp9LoopFilterSetBlockEdgesReduced(&info, 3, 2, 4, 4, 0, 0, 0, 0xFFFFFFFF);  // odd: ignored
  // Columns 2 and 4 were set by the same kind of call, yet differ: x = 16 gets code 1, while x =
  // 32, on the 32-sample grid, gets code 2.
  EXPECT_EQ((info.edges[2 * 32 + 2] >> 22) & 3, 1u);
  EXPECT_EQ((info.edges[2 * 32 + 4] >> 22) & 3, 2u);
  // A block writes the cell at its even corner and leaves the odd one beside it zero. The ignored
  // call at column 3 would have shown up here.
  EXPECT_EQ(info.edges[2 * 32 + 3], 0u);
  // The top byte holds the level, where the words of JexVp9LoopFilterBuildMask carry the chroma
  // fields.
  EXPECT_EQ(info.edges[2 * 32 + 2] >> 24, 28u);
  for (int pass = 0; pass < 2; ++pass) {
    JexVp9FrameBuffer p;
    ASSERT_NE(JexVp9FrameBufferConstruct(&p, width, height, 32, 16, 0, true, fa, fa), nullptr);
    std::mt19937 random(9);
    Fill(&p, random, width, height);
    std::vector<uint8_t> before((JexSizeT)p.lumaPitch * height);
    memcpy(before.data(), p.y, before.size());
    if (pass == 0)
      JexVp9LoopFilterFrameReduced(4, 4, &info, &p);
    else
      JexVp9LoopFilterFrameFixedLevel(4, 4, &info, &p, 30);
    // The two flags need each other: without the second, a pass that filters nothing would
    // succeed. The allowed area is y from 56 to 199 and x from 0 to 135, which is two by two
    // superblocks plus 8 samples of reach.
    bool outside = false, inside = false;
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        bool changed = p.y[(JexSizeT)y * p.lumaPitch + x] != before[(JexSizeT)y * p.lumaPitch + x];
        // Superblock rows 1..2 and columns 0..1 (with the reach of the
        // filters across their edges).
        bool near = y + 8 >= 64 && y < 192 + 8 && x < 128 + 8;
        if (changed && !near) outside = true;
        if (changed && near) inside = true;
      }
    EXPECT_FALSE(outside) << pass;
    EXPECT_TRUE(inside) << pass;
    JexVp9FrameBufferDestruct(&p);
  }
  JexVp9LoopFilterInfoDestruct(&info, 32, fa);
  EXPECT_EQ(fa.Problems(), "");
}

// The reduced pass does not filter across the picture's left edge: what
// the buffer's border holds there (an earlier picture's samples) leaves
// the picture as it is (borders of 100 and of 106 beside samples of 100
// to 107 filtered the first columns two ways).
TEST_F(Vp9LoopFilter, TheReducedPassReadsNothingLeftOfThePicture) {
  JexTestFailingAllocator fa;
  const uint32_t width = 256, height = 256;
  JexVp9LoopFilterInfo info;
  ASSERT_NE(JexVp9LoopFilterInfoConstruct(&info, 32, 32, fa), nullptr);
  for (int i = 0; i < 64; ++i) info.levels[i] = Word(6, 60, 2, 28);
  for (uint32_t r = 0; r < 32; r += 2)
    for (uint32_t c = 0; c < 32; c += 2)
      JexVp9LoopFilterSetBlockEdgesReduced(&info, c, r, 4, 4, 0, 0, 0, 0xFFFFFFFF);
  std::vector<uint8_t> filtered[2];
  for (int k = 0; k < 2; ++k) {
    JexVp9FrameBuffer p;
    ASSERT_NE(JexVp9FrameBufferConstruct(&p, width, height, 32, 16, 0, true, fa, fa), nullptr);
    // Restarting the seed gives both runs the same picture, so the border is their sole
    // difference.
    std::mt19937 random(9);
    Fill(&p, random, width, height);
    // The signed cast lets the offset go below zero: row 0 starts at -16, inside the 32-sample
    // border.
    for (uint32_t y = 0; y < height; ++y)
      memset(p.y + (ptrdiff_t)y * p.lumaPitch - 16, k == 0 ? 100 : 106, 16);
    JexVp9LoopFilterFrameReduced(4, 4, &info, &p);
    // Collects picture columns only. The borders differ by construction and would make the
    // comparison fail.
    for (uint32_t y = 0; y < height; ++y)
      filtered[k].insert(filtered[k].end(), p.y + (JexSizeT)y * p.lumaPitch,
                         p.y + (JexSizeT)y * p.lumaPitch + width);
    JexVp9FrameBufferDestruct(&p);
  }
  EXPECT_EQ(filtered[0], filtered[1]);
  JexVp9LoopFilterInfoDestruct(&info, 32, fa);
  EXPECT_EQ(fa.Problems(), "");
}

TEST_F(Vp9LoopFilter, PassesStayInsideTheEdgeMap) {
  // An edge map of one superblock and a rectangle of two by two: the
  // superblocks without words are left alone.
  JexTestFailingAllocator fa;
  JexVp9LoopFilterInfo info;
  ASSERT_NE(JexVp9LoopFilterInfoConstruct(&info, 8, 8, fa), nullptr);
  for (int i = 0; i < 64; ++i) info.levels[i] = Word(6, 60, 2, 28);
  // The builder is told the picture's 16x16 cells while the map holds 8x8. Starting cells stop at
  // 6 and blocks are two cells wide, so the writes end at cell 7, the last one in the map.
  for (uint32_t r = 0; r < 8; r += 2)
    for (uint32_t c = 0; c < 8; c += 2)
      JexVp9LoopFilterBuildMask(&info, c, r, 4, 4, 16, 16, 0, 0, 0, 0, 0, 0xFFFFFFFF);
  JexVp9FrameBuffer p;
  ASSERT_NE(JexVp9FrameBufferConstruct(&p, 128, 128, 32, 16, 0, true, fa, fa), nullptr);
  std::mt19937 random(4);
  Fill(&p, random, 128, 128);
  std::vector<uint8_t> before(p.y, p.y + (JexSizeT)p.lumaPitch * 128);
  JexVp9LoopFilterFrame(0, 0, 2, 2, &info, &p, 128, 128);
  // For a 4x4 rectangle this pass works on superblock rows 1 and 2, both below the single row the
  // map has.
  JexVp9LoopFilterFrameReduced(4, 4, &info, &p);
  // Starts at 64 + 8, because filtering the first superblock may change a few samples across its
  // right and bottom borders.
  for (uint32_t y = 72; y < 128; ++y)
    for (uint32_t x = 72; x < 128; ++x)
      ASSERT_EQ(p.y[(JexSizeT)y * p.lumaPitch + x], before[(JexSizeT)y * p.lumaPitch + x]);
  JexVp9FrameBufferDestruct(&p);
  JexVp9LoopFilterInfoDestruct(&info, 8, fa);
  EXPECT_EQ(fa.Problems(), "");
}

}  // namespace
