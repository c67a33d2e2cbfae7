// Frames over the application's RGBA pictures.
#include "jex/zelkaclient/zelkavideoframe.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/failingallocator.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexmediaformat.h"

namespace {

TEST(ZelkaVideoFrameTest, RgbaFrameOverTheApplicationsPixels) {
  // Three by two pixels of four bytes make 24 bytes, each set to 7 so that a change shows later.
  std::vector<uint8_t> pixels(3 * 2 * 4, 7);
  ZelkaRgbaImage image = {3, 2, pixels.data()};
  JexVideoFrame frame;
  ASSERT_NE(ZelkaVideoFrameConstructFromRgba(&frame, &image, JexMemoryGetAllocator()), nullptr);
  const JexVideoFrameImpl* f = (const JexVideoFrameImpl*)JexSharedPtrGet(&frame);
  char name[8];
  EXPECT_STREQ(JexMediaFormatGetCStr(&f->base.format, name), "RGBA");
  EXPECT_EQ(f->width, 3u);
  EXPECT_EQ(f->height, 2u);
  ASSERT_EQ(f->planeCount, 1u);
  EXPECT_EQ(f->planes[0].buffer, pixels.data());  // not copied
  // One row is 3 * 4 = 12 bytes without padding, and two rows give the plane size of 24.
  EXPECT_EQ(f->planes[0].pitch, 12u);
  EXPECT_EQ(f->planes[0].size, 24u);
  JexVideoFrameDestruct(&frame);
  EXPECT_EQ(pixels[0], 7);  // and not released
  // A zero width or a null pixel pointer yields no frame, so nothing is destructed after these two
  // calls.
  ZelkaRgbaImage empty = {0, 2, pixels.data()};
  EXPECT_EQ(ZelkaVideoFrameConstructFromRgba(&frame, &empty, JexMemoryGetAllocator()), nullptr);
  ZelkaRgbaImage none = {3, 2, nullptr};
  EXPECT_EQ(ZelkaVideoFrameConstructFromRgba(&frame, &none, JexMemoryGetAllocator()), nullptr);
}

TEST(ZelkaVideoFrameTest, UnderFailingAllocations) {
  // Room for 2 * 2 pixels of four bytes. Being static, the array can be used in the lambda without
  // a capture.
  static uint8_t pixels[16];
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    ZelkaRgbaImage image = {2, 2, pixels};
    JexVideoFrame frame;
    // False reports that construction failed under this allocator. Only a constructed frame is
    // destructed, before true reports success.
    if (ZelkaVideoFrameConstructFromRgba(&frame, &image, a) == nullptr) return false;
    JexVideoFrameDestruct(&frame);
    return true;
  });
}

}  // namespace
