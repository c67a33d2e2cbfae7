// Moving and resizing a frame's visible picture inside its planes.
#include <gtest/gtest.h>

#include <vector>

#include "common/failingallocator.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/video/common/jexvideoframeinline.h"

namespace {

// Crops an I420 frame that has a margin around its picture and checks that the plane offsets move
// by the requested amount, return under the opposite move, and never leave the buffer. Each move
// counts from the current position, so the calls build on each other and their order matters.
TEST(VideoFrameCrop, MovesEveryPlaneAndComesBack) {
  JexTestFailingAllocator fa;
  // An I420 frame of 32 x 16 with a margin of 8 (4 in chroma) on every side.
  JexVideoPlane planes[3] = {{nullptr, 48 * 32, 32, 16, 48, 1, 8 * 48 + 8},
                             {nullptr, 24 * 16, 16, 8, 24, 1, 4 * 24 + 4},
                             {nullptr, 24 * 16, 16, 8, 24, 1, 4 * 24 + 4}};
  JexVideoFrame f;
  ASSERT_NE(JexVideoFrameConstruct(&f, JexVideoFourcc("I420"), 32, 16, planes, 3, nullptr, fa, fa),
            nullptr);
  JexVideoFrameImpl* o = JexVideoFrameGetImpl(&f);
  JexSizeT y0 = o->planes[0].offset, u0 = o->planes[1].offset;
  JexSizeT pitch = o->planes[0].pitch, chromaPitch = o->planes[1].pitch;
  ASSERT_TRUE(JexVideoFrameCrop(&f, 20, 10, 5, 3));
  EXPECT_EQ(o->width, 20u);
  EXPECT_EQ(o->planes[0].offset, y0 + 3 * pitch + 5);
  // Chroma moves by half the distance, cut towards zero: 3 rows become 1 and 5 columns become 2.
  EXPECT_EQ(o->planes[1].offset, u0 + 1 * chromaPitch + 2);
  EXPECT_EQ(o->planes[1].width, 10u);
  ASSERT_TRUE(JexVideoFrameCrop(&f, 32, 16, -5, -3));
  EXPECT_EQ(o->planes[0].offset, y0);
  EXPECT_EQ(o->planes[2].offset, u0);
  // Into the margin and no further.
  EXPECT_TRUE(JexVideoFrameCrop(&f, 32, 16, -8, -8));
  // The crop before used up the whole margin of 8, so even one more column is refused.
  EXPECT_FALSE(JexVideoFrameCrop(&f, 32, 16, -1, 0));
  EXPECT_FALSE(JexVideoFrameCrop(&f, 1000, 16, 0, 0));
  // A refused crop leaves the frame as it was.
  EXPECT_EQ(o->width, 32u);
  JexVideoFrameDestruct(&f);
  JexVideoFrame empty;
  ASSERT_NE(JexVideoFrameConstructDefault(&empty, fa), nullptr);
  EXPECT_FALSE(JexVideoFrameCrop(&empty, 2, 2, 0, 0));
  JexVideoFrameDestruct(&empty);
  EXPECT_EQ(fa.Problems(), "");
}

}  // namespace
