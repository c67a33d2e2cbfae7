// Coding contexts and block information: construction and rollback, past
// independence, replication, tile bounds and scan orders.
#include "jex/video/vp9/codec/common/jexvp9codingcontext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "common/failingallocator.h"
#include "jex/video/vp9/codec/common/jexvp9scantables_gen.h"

namespace {

TEST(Vp9CodingContext, ConstructionRollsBack) {
  for (bool encoder : {false, true}) {
    // The body returns false when construction fails and true once it succeeds. Destruct runs only
    // after success, so a failed Construct has to release by itself whatever it had already taken.
    JexTestForEachAllocationFailure([encoder](JexAllocator* a) {
      JexVp9CodingContext c;
      // The 4096-byte bitstream buffer is asked for by the encoder only; with 0 the pointer must
      // stay null.
      if (!JexVp9CodingContextConstruct(&c, encoder, encoder ? 4096 : 0, 40, a)) return false;
      EXPECT_EQ(c.aboveA != nullptr, encoder);
      EXPECT_EQ(c.bitstreamBuffer != nullptr, encoder);
      EXPECT_EQ(c.scratch72Side, 72u);
      if (c.aboveA) c.aboveA[3] = 1;
      // Marks a buffer that ClearAbove must leave alone: the saved copy keeps its 5 while aboveA
      // goes back to 0. Both are tested for null, as not every context has them.
      if (c.aboveWideSaved) c.aboveWideSaved[0] = 5;
      JexVp9CodingContextClearAbove(&c);
      if (c.aboveA) {
        EXPECT_EQ(c.aboveA[3], 0);
      }
      if (c.aboveWideSaved) {
        EXPECT_EQ(c.aboveWideSaved[0], 5);
      }
      c.left.partition[2] = 9;
      JexVp9CodingContextClearLeft(&c);
      EXPECT_EQ(c.left.partition[2], 0);
      JexVp9CodingContextDestruct(&c);
      return true;
    });
  }
  // Destroying a null context must be accepted.
  JexVp9CodingContextDestruct(nullptr);
}

TEST(Vp9CodingContext, PastIndependenceAndPreviousFrame) {
  // Starts from zeros and then sets fields the reset has to clear, so the zeros checked below come
  // from the call.
  JexVp9FrameHeader h = {};
  h.segmentationAbsOrDeltaUpdate = 1;
  h.featureEnabled[3][1] = 1;
  h.featureData[3][1] = -20;
  h.refFrameSignBias[2] = 1;
  JexVp9SetupPastIndependence(&h);
  EXPECT_EQ(h.segmentationAbsOrDeltaUpdate, 0);
  EXPECT_EQ(h.featureEnabled[3][1], 0);
  EXPECT_EQ(h.featureData[3][1], 0);
  // These fields were 0 before the call, so the values show that it writes defaults and does not
  // merely clear the header.
  EXPECT_EQ(h.loopFilterDeltaEnabled, 1);
  EXPECT_EQ(h.loopFilterRefDeltas[0], 1);
  EXPECT_EQ(h.loopFilterRefDeltas[3], -1);
  EXPECT_EQ(h.refFrameSignBias[2], 0);
  EXPECT_EQ(h.independentFrame, 1);
  JexVp9PreviousFrameInfo info;
  // In VP9 frame type 0 is the key frame, so with type 1 the intraFrame flag below has to come
  // from intraOnly.
  h.frameType = 1;
  h.intraOnly = 1;
  h.showFrame = 0;
  JexVp9SavePreviousFrameInfo(&info, &h, 640, 360);
  EXPECT_EQ(info.frameType, 1);
  EXPECT_EQ(info.intraFrame, 1);
  EXPECT_EQ(info.showFrame, 0);
  EXPECT_EQ(info.width, 640u);
}

TEST(Vp9CodingContext, ReplicationCoversTheBlock) {
  struct Record {
    uint8_t segment;
    uint8_t other[7];
  };
  const uint32_t stride = 16;
  // The block starts at (8, 8) in a 16x16 grid and ends exactly at the last cell.
  std::vector<Record> grid(stride * 16), motion(stride * 16);
  Record r = {5, {1, 2, 3, 4, 5, 6, 7}};
  Record* corner = &grid[8 * stride + 8];
  *corner = r;
  // Sizes are log2 of pixels and a cell is 8 pixels wide, so 6 gives 1 << (6 - 3) = 8 cells a side
  // and 64 in all, the corner included.
  JexVp9ReplicateBlockInfo(corner, sizeof(Record), stride, 6, 6);
  int set = 0;
  for (auto& g : grid) set += g.segment == 5;
  EXPECT_EQ(set, 64);
  // The last byte in the far corner shows that whole records are copied, not just the segment; the
  // next check finds the row above untouched.
  EXPECT_EQ(grid[15 * stride + 15].other[6], 7);
  EXPECT_EQ(grid[7 * stride + 8].segment, 0);
  // 8x8 and smaller: nothing.
  grid[0] = r;
  JexVp9ReplicateBlockInfo(&grid[0], sizeof(Record), stride, 3, 2);
  EXPECT_EQ(grid[1].segment, 0);
  motion[0] = r;
  grid[0] = r;
  // Width 4 gives two cells and height 3 gives one, so in both arrays the right neighbour is
  // filled and the row below is not.
  JexVp9ReplicateBlockAndMotionInfo(&grid[0], sizeof(Record), &motion[0], sizeof(Record), stride,
                                    4, 3);
  EXPECT_EQ(grid[1].segment, 5);
  EXPECT_EQ(motion[1].segment, 5);
  EXPECT_EQ(motion[stride].segment, 0);
  // 0xFF marks bytes that must not be written. The copy covers 9 columns of 2 rows, so column 9
  // (map[9]) and row 2 (map[20]) keep it, while map[2] takes a real 0 from the grid.
  std::vector<uint8_t> map(10 * 3, 0xFF);
  JexVp9CopySegmentIds(map.data(), 10, grid.data(), sizeof(Record), stride, 9, 2);
  EXPECT_EQ(map[0], 5);
  EXPECT_EQ(map[1], 5);
  EXPECT_EQ(map[2], 0);
  EXPECT_EQ(map[9], 0xFF);
  EXPECT_EQ(map[20], 0xFF);
}

TEST(Vp9CodingContext, TileColumnBounds) {
  struct Case {
    // The numbers fit tiles of 4 to 64 columns. The minimum is the smallest n with 64 << n >=
    // cols, so 65 needs 1; the maximum is the largest n with cols >> n >= 4, so 16 gives 2, and
    // below 4 columns it is 0.
    uint32_t cols, minimum, maximum;
  } cases[] = {{1, 0, 0}, {16, 0, 2}, {64, 0, 4}, {65, 1, 4}, {4, 0, 0}, {8, 0, 1}};
  for (const Case& c : cases) {
    uint32_t lo, hi;
    JexVp9GetTileColsLog2Bounds(&lo, &hi, c.cols);
    EXPECT_EQ(lo, c.minimum) << c.cols;
    EXPECT_EQ(hi, c.maximum) << c.cols;
  }
}

TEST(Vp9CodingContext, ScanOrders) {
  const uint16_t *scan, *neighbours;
  // Mode 1 picks a row scan for the 4x4 size below, but here it still yields the 32x32 default.
  JexVp9GetScanOrder_(7, 1, &scan, &neighbours);
  EXPECT_EQ(scan, JexVp9DefaultScan32x32);
  JexVp9GetScanOrder_(0, 1, &scan, &neighbours);  // V: row scan
  EXPECT_EQ(scan, JexVp9RowScan4x4);
  JexVp9GetScanOrder_(1, 7, &scan, &neighbours);  // D207: column scan
  EXPECT_EQ(scan, JexVp9ColScan8x8);
  JexVp9GetScanOrder_(2, 9, &scan, &neighbours);  // TM: default
  EXPECT_EQ(scan, JexVp9DefaultScan16x16);
  // The format's 4x4 default scan starts DC, (1, 0), (0, 1), (1, 1).
  EXPECT_EQ(JexVp9DefaultScan4x4[0], 0);
  // An entry packs the row in the high byte and the column in the low one: 256 is row 1, column 0,
  // and 257 is row 1, column 1.
  EXPECT_EQ(JexVp9DefaultScan4x4[1], 256);
  EXPECT_EQ(JexVp9DefaultScan4x4[2], 1);
  EXPECT_EQ(JexVp9DefaultScan4x4[3], 257);
  // Every scan visits every position once; neighbours come earlier in it.
  struct Scan {
    const uint16_t* scan;
    const uint16_t* neighbours;
    uint32_t size;
  } scans[] = {{JexVp9DefaultScan4x4, JexVp9DefaultScan4x4Neighbours, 4},
               {JexVp9RowScan8x8, JexVp9RowScan8x8Neighbours, 8},
               {JexVp9ColScan16x16, JexVp9ColScan16x16Neighbours, 16},
               {JexVp9DefaultScan32x32, JexVp9DefaultScan32x32Neighbours, 32}};
  for (const Scan& s : scans) {
    // Inverts the scan: order[pos] is the step at which a raster position is visited, -1 until
    // then. With size * size entries and no position met twice, every position is covered.
    std::vector<int> order(s.size * s.size, -1);
    for (uint32_t i = 0; i < s.size * s.size; ++i) {
      uint32_t pos = (s.scan[i] >> 8) * s.size + (s.scan[i] & 0xFF);
      ASSERT_EQ(order[pos], -1);
      order[pos] = (int)i;
    }
    // Position 0 is left out, as nothing precedes it. The neighbour table holds two raster
    // positions for each raster position, not for each scan step, and coding contexts need both
    // decoded already.
    for (uint32_t pos = 1; pos < s.size * s.size; ++pos) {
      EXPECT_LT(order[s.neighbours[2 * pos]], order[pos]) << s.size << " " << pos;
      EXPECT_LT(order[s.neighbours[2 * pos + 1]], order[pos]) << s.size << " " << pos;
    }
  }
}

TEST(Vp9CodingContext, UpsampleDoubles) {
  int16_t y[4] = {1, 2, 3, 4}, u[1] = {7}, v[1] = {-8};
  int16_t dy[16], du[4], dv[4];
  // Strides count samples, not bytes: 2 and 1 for the source planes, 4 and 2 for the doubled ones.
  // The negative v sample checks that the sign survives.
  JexVp9UpsampleInt16Planes2x(y, 2, u, v, 1, dy, 4, du, dv, 2, 2, 2);
  const int16_t expected[16] = {1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(dy[i], expected[i]);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(du[i], 7);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(dv[i], -8);
}

}  // namespace
