// Frame import and Z-order neighbour-flag maps.
#include "jex/video/vp9/codec/common/jexframeimport.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/failingallocator.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/video/common/jexvideoframeinline.h"

namespace {

// Entries are in Z order: the even bits of an index give x and the odd bits y. Flag 8 stands for
// the left neighbour and 4 for the one above; the expected values fit 2 as above right and 1 as
// above left.
TEST(FrameImport, FlagMaps) {
  uint8_t map[256], map2[256];
  JexNeighbourFlagMapBuild(map, 2, 15);
  EXPECT_EQ(std::vector<uint8_t>(map, map + 4), (std::vector<uint8_t>{15, 15, 15, 13}));
  // With no neighbours outside, only those within the 2x2 square remain. Index 1 has a left one
  // (8), index 2 has above and above right (4 + 2), and index 3 has all but above right (8 + 4 + 1
  // = 13).
  JexNeighbourFlagMapBuild(map, 2, 0);
  EXPECT_EQ(std::vector<uint8_t>(map, map + 4), (std::vector<uint8_t>{0, 8, 6, 13}));
  JexNeighbourFlagMapBuildPair(map, 4, map2, 16, 15);
  for (int i = 0; i < 16; ++i) {
    // These blocks lack the above-right flag, since that neighbour comes later in Z order or lies
    // past the right edge. Index 3 is at (1, 1), and its neighbour at (2, 0) has index 4.
    bool marked = i == 3 || i == 7 || i == 11 || i == 13 || i == 15;
    EXPECT_EQ(map[i], marked ? 13 : 15) << i;
  }
  // Left column (Z indexes of x = 0) and top row without their flags.
  JexNeighbourFlagMapBuild(map, 16, 15 & ~8 & ~4);
  const int column[] = {2, 8, 10, 32, 34, 40, 42, 128, 130, 136, 138, 160, 162, 168, 170};
  for (int z : column) EXPECT_EQ(map[z] & 8, 0) << z;
  const int row[] = {1, 4, 5, 16, 17, 20, 21, 64, 65, 68, 69, 80, 81, 84};
  for (int z : row) EXPECT_EQ(map[z] & 4, 0) << z;
  EXPECT_EQ(map[85] & 4, 0);
  EXPECT_EQ(map[255], 15);
  // Sides that are not powers of two leave the map alone.
  std::fill(map, map + 256, 0xAA);
  JexNeighbourFlagMapBuild(map, 3, 0);
  JexNeighbourFlagMapBuild(map, 17, 0);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(map[i], 0xAA);
}

TEST(FrameImport, CopyFromVideoFrame) {
  JexTestFailingAllocator fa;
  JexVp9FrameBuffer p;
  ASSERT_NE(JexVp9FrameBufferConstruct(&p, 20, 7, 16, 8, 0, true, fa, fa), nullptr);
  // I420 with a height of 7 has 4 chroma rows, the half rounded up: 140 luma bytes and twice 40 of
  // chroma.
  std::vector<uint8_t> packed(20 * 7 + 2 * 10 * 4);
  // Steps of 7 modulo 256 do not repeat within these 220 bytes, so each byte is unique and a
  // shifted row or swapped plane cannot pass by chance.
  for (size_t i = 0; i < packed.size(); ++i) packed[i] = (uint8_t)(i * 7 + 1);
  JexVideoFrame frame;
  ASSERT_NE(JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("I420"), 20, 7,
                                                  packed.data(), packed.size(), nullptr, fa, fa),
            nullptr);
  // Clears the visible luma first, so that a row the copy leaves out can be recognised by its
  // zeros.
  for (uint32_t r = 0; r < 7; ++r)
    for (uint32_t c = 0; c < 20; ++c) p.y[r * p.lumaPitch + c] = 0;
  JexPictureCopyFromVideoFrame(&p, &frame);
  const JexVideoFrameImpl* o = JexVideoFrameGetImpl(&frame);
  const uint8_t* y = o->planes[0].buffer + o->planes[0].offset;
  const uint8_t* v = o->planes[2].buffer + o->planes[2].offset;
  // The copy takes an even number of rows: 6 of the 7 in luma and 3 in chroma.
  for (uint32_t r = 0; r < 6; ++r)
    for (uint32_t c = 0; c < 20; ++c) ASSERT_EQ(p.y[r * p.lumaPitch + c], y[r * o->planes[0].pitch + c]);
  for (uint32_t c = 0; c < 20; ++c) EXPECT_EQ(p.y[6 * p.lumaPitch + c], 0);  // odd height: last row
  for (uint32_t r = 0; r < 3; ++r)
    for (uint32_t c = 0; c < 10; ++c) ASSERT_EQ(p.v[r * p.chromaPitch + c], v[r * o->planes[1].pitch + c]);
  // Another size: nothing is copied.
  JexVp9FrameBuffer q;
  ASSERT_NE(JexVp9FrameBufferConstruct(&q, 20, 8, 0, 0, 0, true, fa, fa), nullptr);
  // A marker in a buffer one row higher than the frame; it must survive the call.
  q.y[0] = 0x33;
  JexPictureCopyFromVideoFrame(&q, &frame);
  EXPECT_EQ(q.y[0], 0x33);
  // Everything is released before the allocator is asked for problems, since a live block could
  // count as one.
  JexVideoFrameDestruct(&frame);
  JexVp9FrameBufferDestruct(&p);
  JexVp9FrameBufferDestruct(&q);
  EXPECT_EQ(fa.Problems(), "");
}

}  // namespace
