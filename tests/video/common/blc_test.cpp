// Backlight compensation: grey streams stay untouched, a dark centre or a
// bright rim triggers the tone curve, the histogram ages exactly, and other
// formats are refused.
#include "jex/video/common/jexblc.h"

#include <gtest/gtest.h>

#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/video/common/jexspatialfilter.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/video/common/jexvideoframeinline.h"

namespace {

constexpr JexSizeT kW = 64, kH = 48;

TEST(Blc, GreyStreamIsNotBacklit) {
  JexBlc b;
  JexBlcConstruct(&b, nullptr);
  std::vector<uint8_t> plane(kW * kH, 128), copy = plane;
  // Source and destination are the same buffer, so any unwanted correction would show up in plane.
  // Fifty frames also go past the 32-frame histogram limit, so the result must hold through
  // ageing.
  for (int i = 0; i < 50; ++i) EXPECT_FALSE(JexBlcProcessPlane(&b, plane.data(), kW, plane.data(), kW, kW, kH));
  EXPECT_EQ(plane, copy);
  EXPECT_EQ(b.meanTop, b.meanCentre);
  // The bins must always add up to histogramCount, also after the counts have been halved.
  uint64_t sum = 0;
  for (uint32_t v : b.histogram) sum += v;
  EXPECT_EQ(sum, b.histogramCount);
}

TEST(Blc, DarkCentreIsCompensated) {
  JexBlc b;
  JexBlcConstruct(&b, nullptr);
  std::vector<uint8_t> plane(kW * kH, 128);
  // The centre is the middle half in each direction: rows 12 to 35 and columns 16 to 47, a quarter
  // of the picture. It is set to 20 against a surround of 128.
  for (JexSizeT r = kH / 4; r < kH / 2 + kH / 4; ++r)
    for (JexSizeT c = kW / 4; c < kW / 2 + kW / 4; ++c) plane[r * kW + c] = 20;
  // Output goes to a separate buffer so that plane stays unchanged and can be fed to the tone
  // curve again for the expected result.
  std::vector<uint8_t> out(kW * kH, 0), want(kW * kH, 0);
  EXPECT_TRUE(JexBlcProcessPlane(&b, plane.data(), kW, out.data(), kW, kW, kH));
  EXPECT_TRUE(b.detected);
  // Applies the curve directly, without detection. Equal buffers mean that the whole picture was
  // corrected, not just the dark centre.
  JexBlcCompensate_(plane.data(), kW, want.data(), kW, kW, kH);
  EXPECT_EQ(out, want);
}

TEST(Blc, AgesAndKeepsStatisticsAcrossSizes) {
  JexBlc b;
  JexBlcConstruct(&b, nullptr);
  std::vector<uint8_t> plane(kW * kH, 100);
  // The limit is 64 * 48 * 32 = 98304 samples, and 33 frames of 3072 would reach 101376, so the
  // last frame forces the ageing.
  for (int i = 0; i < 33; ++i) JexBlcProcessPlane(&b, plane.data(), kW, plane.data(), kW, kW, kH);
  // 33 frames exceed the 32-frame limit once: halved exactly then.
  EXPECT_LE(b.histogramCount, b.histogramLimit);
  uint64_t sum = 0;
  for (uint32_t v : b.histogram) sum += v;
  EXPECT_EQ(sum, b.histogramCount);
  uint32_t mean = b.meanTop;
  // The stride shrinks along with the width, so the call reads the first 32 * 24 = 768 bytes of
  // the larger buffer, all of them still 100.
  JexBlcProcessPlane(&b, plane.data(), kW / 2, plane.data(), kW / 2, kW / 2, kH / 2);
  EXPECT_EQ(b.width, kW / 2);
  // The limit follows the new size, 32 * 24 * 32 = 24576, while the mean gathered at the old size
  // must not fall.
  EXPECT_EQ(b.histogramLimit, (uint64_t)kW / 2 * kH / 2 * 32);
  EXPECT_GE(b.meanTop, mean);
  // Too small for a centre area: nothing measured.
  EXPECT_FALSE(JexBlcProcessPlane(&b, plane.data(), 3, plane.data(), 3, 3, 8));
}

TEST(Blc, FramesOfOtherFormatsAreRefused) {
  JexBlc b;
  JexBlcConstruct(&b, nullptr);
  JexVideoFrame f;
  JexAllocator* a = JexMemoryGetAllocator();
  // Sized for four bytes per pixel. The I420 frame below reuses the first 4608 of these bytes, so
  // both formats see the same dark values.
  std::vector<uint8_t> data(kW * kH * 4, 20);
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&f, JexVideoFourcc("BGRA"), kW, kH, data.data(), data.size(), nullptr, a, a));
  EXPECT_FALSE(JexBlcProcessFrameInPlace(&b, &f));
  // The refusal must come before any sample is counted, or a foreign format would distort the
  // statistics of later frames.
  EXPECT_EQ(b.histogramCount, 0u);
  JexVideoFrameDestruct(&f);
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&f, JexVideoFourcc("I420"), kW, kH, data.data(), kW * kH * 3 / 2, nullptr, a, a));
  EXPECT_TRUE(JexBlcProcessFrameInPlace(&b, &f));  // all 20: no mid-tones anywhere
  EXPECT_EQ(JexVideoFrameGetPlane(&f, 1)->buffer[0], 20);  // chroma untouched
  JexVideoFrameDestruct(&f);
}

}  // namespace
