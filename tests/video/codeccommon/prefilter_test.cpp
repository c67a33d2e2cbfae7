// Pre-filter passes over a frame of 3 x 2 blocks: the kernel chosen per
// case, the per-block bookkeeping, the copies, the strong and spatial
// filters, and the strength rule.
#include "jex/video/codeccommon/jexprefilter.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/video/common/jexspatialfilter.h"
#include "jex/video/common/jextemporalfilter.h"

namespace {

// The strides 53 and 29 are wider than the 48 luma and 24 chroma samples of a row, so code that
// takes the width for the stride gives different planes.
constexpr uint32_t kCols = 3, kRows = 2, kW = 48, kH = 32, kLs = 53, kCs = 29;

struct Planes {
  std::vector<uint8_t> y, u, v;
  // Chroma has half the rows: 29 * 32 / 2 = 464 bytes, which is 16 rows of 29.
  Planes() : y(kLs * kH, 0), u(kCs * kH / 2, 0), v(kCs * kH / 2, 0) {}
};

// Holds one frame pair and two results: out is filled by the pass under test, want by running the
// kernels block by block. All output planes start at zero, so comparing whole vectors also covers
// the padding behind each row.
struct Fixture {
  JexTemporalFilter filter;
  JexDynamicRange range;
  Planes cur, prev, out, want;
  std::vector<uint8_t> second = std::vector<uint8_t>(kLs * kH, 0);
  JexPreProcessingBlock blocks[kCols * kRows] = {};
  uint8_t scratch[64 * 64];
  Fixture(bool on, uint32_t slope) {
    JexTemporalFilterConstruct(&filter, on, 40, 20, 20, 900, 300, 6, 6, 3, 3, 4, 2, 2000, 8, 0, 0,
                               JexMemoryGetAllocator());
    JexDynamicRangeConstruct(&range, 16, slope, 16, 235, JexMemoryGetAllocator());
    // The fixed seed keeps the frames the same in each run. Samples lie in 20 to 219, so the noise
    // of at most 2 added below cannot wrap around in a byte.
    std::mt19937 random(77);
    for (auto* p : {&prev.y, &prev.u, &prev.v}) for (auto& x : *p) x = (uint8_t)(random() % 200 + 20);
    // Chroma stays equal in both frames, since the loop below changes luma alone.
    cur = prev;
    // Block 1 moves; the others carry small noise.
    for (uint32_t r = 0; r < kH; ++r)
      for (uint32_t c = 0; c < kW; ++c) {
        uint8_t& x = cur.y[r * kLs + c];
        // Columns 16 to 31 of rows 0 to 15 are block 1. Inverting turns 20 into 235, far from the
        // previous frame, while the other blocks differ by 0 to 2.
        x = (uint8_t)(c >= 16 && c < 32 && r < 16 ? 255 - x : x + (random() % 3));
      }
    // A bit set beforehand shows whether a pass adds its result to the flags or overwrites them.
    for (auto& b : blocks) b.filterFlags = 0x80;
  }
  ~Fixture() {
    JexTemporalFilterDestruct(&filter);
    JexDynamicRangeDestruct(&range);
  }
  // Both passes have the same signature, so one call serves for either, and the result is the
  // number of background blocks.
  uint32_t Pass(bool fast, bool enabled, bool copyLuma, bool allow, uint32_t* maxStatistic) {
    auto pass = fast ? JexVideoCodecCommonFastTemporalFilterPass : JexVideoCodecCommonTemporalFilterPass;
    return pass(blocks, &filter, &range, cur.y.data(), cur.u.data(), cur.v.data(), kLs, kCs,
                second.data(), kLs, scratch, prev.y.data(), prev.u.data(), prev.v.data(), kLs, kCs,
                out.y.data(), out.u.data(), out.v.data(), kLs, kCs, 0, kCols * kRows - 1, kCols, 4,
                enabled, copyLuma, false, maxStatistic, allow);
  }
  // The kernel run per block by hand into want.
  std::vector<uint8_t> Expected(int kind, uint32_t slope, uint32_t* largest) {
    std::vector<uint8_t> results;
    *largest = 0;
    for (uint32_t k = 0; k < kCols * kRows; ++k) {
      // Offsets of the block's first sample: block 4 is in row 1, column 1, so l = 16 * 53 + 16 =
      // 864 and c = 8 * 29 + 8 = 240.
      size_t l = (k / kCols) * 16 * kLs + (k % kCols) * 16, c = (k / kCols) * 8 * kCs + (k % kCols) * 8;
      uint32_t stat = 0;
      uint8_t r;
      if (kind == 2) {
        // The fast kernel takes neither the range and slope values nor the scratch buffer, so it
        // is called on its own.
        r = JexTFilterProcessYuv420Blk16x16FastFilter_(&filter, &cur.y[l], &cur.u[c], &cur.v[c], kLs, kCs,
                                                       &prev.y[l], &prev.u[c], &prev.v[c], kLs, kCs,
                                                       &want.y[l], &want.u[c], &want.v[c], kLs, kCs, &stat);
      } else {
        auto kernel = kind == 1 ? JexTFilterProcessYuv420Blk16x16_ : JexTFilterProcessYuv420Blk16x16BkgDetectionOnly_;
        r = kernel(&filter, &cur.y[l], &cur.u[c], &cur.v[c], kLs, kCs, &prev.y[l], &prev.u[c], &prev.v[c],
                   kLs, kCs, &want.y[l], &want.u[c], &want.v[c], kLs, kCs, &stat, 16, 235, 16, slope, scratch);
      }
      results.push_back(r);
      if (stat > *largest) *largest = stat;
    }
    return results;
  }
};

TEST(PreFilter, KernelPerCaseAndBookkeeping) {
  struct Case {
    // The full or the fast kernel is expected only where on and allow are both true; in the other
    // rows either pass falls back to the detection kernel.
    bool on, fast, allow;
    uint32_t slope;
    int kind;  // 0 detection, 1 full, 2 fast
  };
  const Case cases[] = {{true, false, true, 0, 1},  {true, false, true, 110, 1}, {false, false, true, 0, 0},
                        {true, false, false, 110, 0}, {true, true, true, 0, 2},  {false, true, true, 0, 0},
                        {true, true, false, 0, 0}};
  for (const Case& c : cases) {
    Fixture f(c.on, c.slope);
    // The start value 12345 would show through if the pass did not set the maximum itself.
    uint32_t largest = 0, maxStatistic = 12345;
    std::vector<uint8_t> results = f.Expected(c.kind, c.slope, &largest);
    uint32_t background = f.Pass(c.fast, true, false, c.allow, &maxStatistic);
    uint32_t count = 0;
    for (uint32_t k = 0; k < kCols * kRows; ++k) {
      EXPECT_EQ(f.blocks[k].filterFlags, 0x80 | results[k]) << c.kind << " block " << k;
      // A block counts as background when all three low bits of its result are set; one or two of
      // them are not enough.
      count += (results[k] & 7) == 7;
    }
    EXPECT_EQ(background, count);
    EXPECT_EQ(maxStatistic, largest);
    EXPECT_EQ(f.out.y, f.want.y);
    EXPECT_EQ(f.out.u, f.want.u);
    EXPECT_EQ(f.out.v, f.want.v);
    EXPECT_EQ(f.blocks[1].filterFlags & 1, 0);  // the moving block is not background
  }
}

TEST(PreFilter, DisabledFilterCopies) {
  for (bool fast : {false, true}) {
    Fixture f(true, 110);
    uint32_t maxStatistic = 7;
    // The temporal filter is constructed as on, but the enabled argument is false, so the pass
    // must copy and report no background and a maximum of 0.
    EXPECT_EQ(f.Pass(fast, false, true, true, &maxStatistic), 0u);
    EXPECT_EQ(maxStatistic, 0u);
    for (uint32_t k = 0; k < kCols * kRows; ++k) {
      size_t l = (k / kCols) * 16 * kLs + (k % kCols) * 16;
      std::vector<uint8_t> mapped(256);
      // With slope 110 the normal pass still maps the luma range while copying, whereas the fast
      // pass copies luma as it is.
      if (fast) {
        for (int r = 0; r < 16; ++r) std::copy_n(&f.cur.y[l + r * kLs], 16, &mapped[r * 16]);
      } else {
        JexAdjustDynamicRange16x16_(&f.cur.y[l], kLs, mapped.data(), 16, 16, 235, 16, 110);
      }
      for (int r = 0; r < 16; ++r)
        for (int x = 0; x < 16; ++x) {
          ASSERT_EQ(f.out.y[l + r * kLs + x], mapped[r * 16 + x]);
          // copyLuma is true here, so the second plane receives the same luma as the output.
          ASSERT_EQ(f.second[l + r * kLs + x], mapped[r * 16 + x]);
        }
      // No detection has run, so the flags keep just the bit set by the fixture.
      EXPECT_EQ(f.blocks[k].filterFlags, 0x80);
    }
    // Only the first 24 bytes of each 29-byte chroma row are picture; the rest is left out of the
    // comparison.
    for (size_t i = 0; i < f.cur.u.size(); ++i)
      if (i % kCs < kW / 2) ASSERT_EQ(f.out.u[i], f.cur.u[i]);
  }
}

TEST(PreFilter, StrongBackgroundAndSpatial) {
  for (uint32_t slope : {0u, 110u}) {
    Fixture f(true, slope);
    // Starting from the current frame lets blocks that the strong filter leaves alone compare
    // equal to the expected plane.
    f.out = f.cur;
    // The low bit marks the block as background and the count of background neighbours sits from
    // bit 4 up: 1 | 8 << 4 = 0x81.
    f.blocks[0].background = 1 | (8 << 4);
    f.blocks[0].qp = 100;
    f.blocks[2].background = 1;
    std::vector<uint8_t> spatial(kLs * kH, 0);
    JexVideoCodecCommonStrongBackgroundFilterPass(
        f.blocks, &f.filter, &f.range, f.cur.y.data(), f.cur.u.data(), f.cur.v.data(), kLs, kCs,
        f.prev.y.data(), f.prev.u.data(), f.prev.v.data(), kLs, kCs, spatial.data(), kLs, f.scratch,
        f.out.y.data(), f.out.u.data(), f.out.v.data(), kLs, kCs, 0, 5, kCols, kRows, 4, true,
        JEX_SPATIALFILTER_Level1, true);
    Planes strong = f.cur;
    // The strong filter is expected for slope 0 only; with slope 110 the output luma must equal
    // the current frame. Blocks 0 and 2 are both in the top row, so their offsets need no row
    // term.
    if (slope == 0)
      for (uint32_t k : {0u, 2u})
        JexTFilterProcessYuv420Blk16x16StrongFilter_(
            8, &f.cur.y[k * 16], &f.cur.u[k * 8], &f.cur.v[k * 8], kLs, kCs, &f.prev.y[k * 16],
            &f.prev.u[k * 8], &f.prev.v[k * 8], kLs, kCs, &strong.y[k * 16], &strong.u[k * 8],
            &strong.v[k * 8], kLs, kCs, 1);
    EXPECT_EQ(f.out.y, strong.y) << slope;
    // Block 0: quantiser 100 and 8 background neighbours gives strength 5.
    std::vector<uint8_t> blurred(kLs * 16, 0);
    // The input is the output plane, not the current frame: the spatial filter works on what the
    // strong filter has left.
    JexLpf5x5VariableStrength_(f.out.y.data(), kLs, 16, 16, blurred.data(), kLs, f.scratch, 0, 1, 0, 1, 5);
    for (int r = 0; r < 16; ++r)
      for (int x = 0; x < 16; ++x) ASSERT_EQ(spatial[r * kLs + x], blurred[r * kLs + x]);
    // Block 4 (quantiser 0, no neighbours): strength 2 is filtered too; block 3 likewise.
    EXPECT_NE(spatial[16 * kLs + 20], 0);
  }
}

TEST(PreFilter, WholePlaneSpatialPass) {
  std::mt19937 random(4);
  std::vector<uint8_t> src(kLs * kH), dst(kLs * kH, 0), want(kLs * kH, 0);
  for (auto& x : src) x = (uint8_t)random();
  uint8_t scratch[64 * 64];
  JexVideoCodecCommonSpatialFilterFramePass(src.data(), kLs, dst.data(), kLs, JEX_SPATIALFILTER_None, scratch, kW, kH);
  for (uint32_t r = 0; r < kH; ++r)
    for (uint32_t c = 0; c < kW; ++c) ASSERT_EQ(dst[r * kLs + c], src[r * kLs + c]);
  // dst still holds the plain copy from the call above, so each block has to be written anew. The
  // strength 7 used below is what the Strength test expects for quantiser 60 and Level2.
  JexVideoCodecCommonSpatialFilterFramePass(src.data(), kLs, dst.data(), kLs, JEX_SPATIALFILTER_Level2, scratch, kW, kH);
  for (uint32_t y = 0; y < kH; y += 16)
    for (uint32_t x = 0; x < kW; x += 16)
      JexLpf5x5VariableStrength_(&src[y * kLs + x], kLs, 16, 16, &want[y * kLs + x], kLs, scratch, x != 0, 0, y != 0, 0, 7);
  EXPECT_EQ(dst, want);
}

TEST(PreFilter, Strength) {
  struct Case {
    int16_t qp;
    // The numbers 4 and 9 are also passed as levels and give 10, while None gives 0 even at
    // quantiser 60. With Level2 and no neighbours the strength rises with the quantiser: 4 at 0
    // and 7 at 60.
    JexSpatialFilter level;
    uint32_t neighbours, want;
  };
  const Case cases[] = {
      {0, JEX_SPATIALFILTER_Level2, 0, 4},    {100, JEX_SPATIALFILTER_Level1, 8, 5},
      {20, JEX_SPATIALFILTER_Adaptive, 3, 2}, {0, JEX_SPATIALFILTER_Adaptive, 8, 1},
      {0, 4, 0, 10},                          {60, JEX_SPATIALFILTER_None, 0, 0},
      {60, JEX_SPATIALFILTER_Adaptive, 0, 3}, {60, JEX_SPATIALFILTER_Level1, 0, 4},
      {60, JEX_SPATIALFILTER_Level2, 0, 7},   {-5, JEX_SPATIALFILTER_Level1, 8, 2},
      {200, 9, 8, 10},
  };
  for (const Case& c : cases)
    EXPECT_EQ(JexVideoCodecCommonSpatialFilterStrength(c.qp, c.level, c.neighbours), c.want)
        << c.qp << " " << c.level << " " << c.neighbours;
}

TEST(PreFilter, RefusesOtherBlockSizes) {
  Fixture f(true, 0);
  uint32_t maxStatistic = 9;
  // The argument 3 stands where the fixture's Pass gives 4. The call must return 0 and clear the
  // maximum without touching the block flags.
  EXPECT_EQ(JexVideoCodecCommonTemporalFilterPass(
                f.blocks, &f.filter, &f.range, f.cur.y.data(), f.cur.u.data(), f.cur.v.data(), kLs, kCs,
                f.second.data(), kLs, f.scratch, f.prev.y.data(), f.prev.u.data(), f.prev.v.data(), kLs,
                kCs, f.out.y.data(), f.out.u.data(), f.out.v.data(), kLs, kCs, 0, 5, kCols, 3, true,
                false, false, &maxStatistic, true),
            0u);
  EXPECT_EQ(maxStatistic, 0u);
  EXPECT_EQ(f.blocks[0].filterFlags, 0x80);
}

}  // namespace
