// Frame interpolator: which time-stamp gaps give a half-way picture, its
// pixels and info, pool reuse while a consumer holds frames, and the
// resets.
#include "jex/video/codeccommon/jexvideoframeinterpolator.h"

#include <gtest/gtest.h>

#include <vector>

#include "jex/video/common/jexvideoformat.h"
#include "jex/video/common/jexvideoframeinline.h"
#include "tests/common/failingallocator.h"

namespace videoframeinterpolator_test {

namespace {

// Owns the allocator, the interpolator and the frames taken from it. The allocator is declared
// first because the constructor hands it to the interpolator, and members are destroyed in reverse
// order, so it outlives the rest.
struct Fixture {
  JexTestFailingAllocator fa;
  JexVideoFrameInterpolator fi;
  std::vector<JexVideoFrame> frames;
  Fixture() { EXPECT_TRUE(JexVideoFrameInterpolatorConstruct(&fi, fa, fa, 16)); }
  ~Fixture() {
    // Taken frames are released first, then the interpolator, and only then is the allocator asked
    // for problems, when nothing should be outstanding.
    for (auto& f : frames) JexVideoFrameDestruct(&f);
    JexVideoFrameInterpolatorDestruct(&fi);
    EXPECT_EQ(fa.Problems(), "");
  }
  void Put(uint32_t t, uint8_t value, JexSizeT w = 32, JexSizeT h = 16) {
    // I420 needs one and a half bytes per pixel, so 32 x 16 takes 768 bytes. All planes get the
    // same value, which lets one pixel stand for the whole picture.
    std::vector<uint8_t> data(w * h * 3 / 2, value);
    JexVideoFrame f;
    ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&f, JexVideoFourcc("I420"), w, h, data.data(), data.size(), nullptr, fa, fa));
    JexDecodedImageInfo info;
    JexDecodedImageInfoConstruct(&info, t, 0, 1, 1);
    // Marks the info with its picture's value, so a test can tell which of two pictures an
    // interpolated info was copied from.
    info.reserved16 = (uint16_t)(100 + value);
    JexVideoFrameInterpolatorPutFrame(&fi, &f, &info);
    // Ends the caller's reference. The next Put can average with this picture only because the
    // interpolator keeps its own hold on it.
    JexVideoFrameDestruct(&f);
  }
  bool Take(JexDecodedImageInfo* info) {
    if (JexVideoFrameInterpolatorGetPendingCount(&fi) == 0) return false;
    JexVideoFrame f;
    JexSharedPtrConstructDefault(&f);
    JexVideoFrameInterpolatorGetFrame(&fi, &f, info);
    // f is not destructed here: its reference passes to the vector, and whoever empties the vector
    // must release it.
    frames.push_back(f);
    return true;
  }
};

TEST(VideoFrameInterpolator, GapsAndMidpoints) {
  struct Case {
    uint32_t t0, t1;
    bool made;
    uint32_t mid;
  };
  // Gaps from 2340 to 3599 are accepted, while 2339, 3600 and a step backwards are not. The
  // midpoint rounds up: 3000 and 6001 average 4500.5, which gives 4501.
  const Case cases[] = {{0, 3000, true, 1500},  {0, 2339, false, 0}, {0, 3600, false, 0},
                        {3000, 6001, true, 4501}, {5000, 100, false, 0}, {0, 2340, true, 1170},
                        {0, 3599, true, 1800}};
  for (const Case& c : cases) {
    Fixture x;
    x.Put(c.t0, 10);
    x.Put(c.t1, 21);
    JexDecodedImageInfo info;
    ASSERT_EQ(x.Take(&info), c.made) << c.t0 << " " << c.t1;
    // Without a frame, Take leaves info unset, so nothing below may read it.
    if (!c.made) continue;
    EXPECT_EQ(info.timestamp, c.mid);
    EXPECT_EQ(info.interpolated, 1);
    EXPECT_EQ(info.concealed, 0);
    // 100 + 10, so the info comes from the earlier picture; the later one would give 121.
    EXPECT_EQ(info.reserved16, 110);
    const JexVideoFrame& f = x.frames.back();
    const JexVideoPlane* y = JexVideoFrameGetPlane(&f, 0);
    EXPECT_EQ(y->buffer[y->offset], 16);  // (10 + 21 + 1) / 2
    EXPECT_EQ(JexVideoFrameGetWidth(&f), 32u);
    EXPECT_EQ(JexVideoFrameInterpolatorGetPendingCount(&x.fi), 0);
  }
}

TEST(VideoFrameInterpolator, FirstPictureAfterResetOrResize) {
  Fixture x;
  JexDecodedImageInfo info;
  x.Put(0, 1);
  x.Put(3000, 3);
  EXPECT_TRUE(x.Take(&info));
  JexVideoFrameInterpolatorReset(&x.fi);
  // The gap from 3000 to 6000 would be accepted, so it is the reset alone that prevents a frame
  // here.
  x.Put(6000, 5);
  EXPECT_FALSE(x.Take(&info));
  x.Put(9000, 7, 64, 32);  // new size: the pool is rebuilt and nothing interpolated
  EXPECT_FALSE(x.Take(&info));
  x.Put(12000, 9, 64, 32);
  ASSERT_TRUE(x.Take(&info));
  EXPECT_EQ(JexVideoFrameGetWidth(&x.frames.back()), 64u);
}

TEST(VideoFrameInterpolator, PoolGrowsWhileFramesAreHeldAndStopsAtTen) {
  Fixture x;
  JexDecodedImageInfo info;
  x.Put(0, 1);
  for (uint32_t i = 1; i <= 14; ++i) {
    // Nothing taken is released inside this loop, so by the end 14 frames are held, more than the
    // pool's ten, and each Take still has to succeed.
    x.Put(3000 * i, (uint8_t)i);
    ASSERT_TRUE(x.Take(&info)) << i;
    EXPECT_EQ(info.timestamp, 3000 * i - 1500);
  }
  EXPECT_EQ(x.fi.poolCount, 10u);
  // Every frame taken keeps its own pixels: later pictures never wrote into it.
  const JexVideoPlane* first = JexVideoFrameGetPlane(&x.frames[0], 0);
  // The first frame averages 1 and 1, giving (1 + 1 + 1) / 2 = 1. The next one already gives (1 +
  // 2 + 1) / 2 = 2, so an overwrite would show.
  EXPECT_EQ(first->buffer[first->offset], 1);
  // Released frames are reused in place.
  for (auto& f : x.frames) JexVideoFrameDestruct(&f);
  // The handles were just destructed, so they must leave the vector or the fixture's destructor
  // would release them a second time.
  x.frames.clear();
  x.Put(3000 * 15, 1);
  ASSERT_TRUE(x.Take(&info));
  EXPECT_EQ(x.fi.poolCount, 10u);
}

TEST(VideoFrameInterpolator, ConstructorUnwinds) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexVideoFrameInterpolator fi;
    // A failed constructor is not followed by a destruct, so it has to free its partial work
    // itself.
    if (!JexVideoFrameInterpolatorConstruct(&fi, a, a, 96)) return false;
    JexVideoFrameInterpolatorDestruct(&fi);
    return true;
  });
}

}  // namespace

}  // namespace videoframeinterpolator_test
