/*
 * Exercises a pool that hands out I420 frames and takes each one back when its last reference is
 * dropped. Every test follows one cycle: construct the pool over a checking allocator, start from
 * a null frame handle, get a frame, dirty it, release it, then look at the idle count or at the
 * next frame handed out. Decorate supplies the dirt and ExpectFreshLayout compares a reused frame
 * with a newly built one. The allocator is shared by pool and frames and must outlive both, so its
 * problem report is read last.
 */
#include "jex/video/common/jexvideoframepool.h"

#include <gtest/gtest.h>
#include <string.h>

#include <thread>
#include <vector>

#include "common/failingallocator.h"
#include "jex/os/jexproperties.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/video/common/jexvideoframeinline.h"

namespace {

const JexMediaFormat kI420 = JexVideoFourcc("I420");

// What a decoder and the receive path put on a picture.
void Decorate(JexVideoFrame* f, JexTime t) {
  JexProperties* p = JexVideoFrameGetProperties(f);
  EXPECT_TRUE(JexMediaFrameSetTimes(f, t, t + 1));
  EXPECT_TRUE(JexMediaFrameSetCodecMimeTypeCStr(f, "video/VP8"));
  EXPECT_TRUE(JexPropertiesSetUint(p, "pixelWidth", 320, true));
  EXPECT_TRUE(JexPropertiesSetBool(p, "interpolated", false, true));
  EXPECT_TRUE(JexPropertiesSetUint(p, "layers.0.width", 320, true));  // nested trees
}

// The picture's layout as a fresh frame of its size has it.
void ExpectFreshLayout(JexVideoFrame* f, JexSizeT w, JexSizeT h) {
  // A separate allocator keeps this reference frame out of the calling test's allocation counts.
  // It is declared before the frame, which is destructed at the end of the function while the
  // allocator still exists.
  JexTestFailingAllocator fa;
  JexVideoFrame fresh;
  // No pixel data is passed because only the plane records are compared. A failed ASSERT leaves
  // just this helper, so the calling test carries on.
  ASSERT_NE(JexVideoFrameConstructFromKnownFormat(&fresh, kI420, w, h, nullptr, 0, nullptr, fa, fa),
            nullptr);
  EXPECT_EQ(JexVideoFrameGetPlaneCount(f), JexVideoFrameGetPlaneCount(&fresh));
  for (JexSizeT i = 0; i < JexVideoFrameGetPlaneCount(&fresh); ++i) {
    const JexVideoPlane* a = JexVideoFrameGetPlane(f, i);
    const JexVideoPlane* b = JexVideoFrameGetPlane(&fresh, i);
    EXPECT_EQ(a->width, b->width);
    EXPECT_EQ(a->height, b->height);
    EXPECT_EQ(a->pitch, b->pitch);
    EXPECT_EQ(a->offset, b->offset);
    // A pooled plane may own more bytes than a fresh one, so size is the one field here that is
    // not compared for equality.
    EXPECT_GE(a->size, b->size);
  }
  auto* o = (JexVideoFrameImpl*)JexSharedPtrGet(f);
  EXPECT_EQ(o->width, w);
  EXPECT_EQ(o->height, h);
  EXPECT_EQ(o->base.format, kI420);
  EXPECT_EQ(o->base.mediaType, (uint32_t)JEX_MEDIA_TYPE_VIDEO);
  JexVideoFrameDestruct(&fresh);
}

TEST(VideoFramePool, ReusedFrameReadsOnlyWhatItsNewUserSet) {
  JexTestFailingAllocator fa;
  JexVideoFramePool pool;
  // A refused format leaves nothing to destruct, and the same storage is used for the successful
  // construct that follows.
  EXPECT_EQ(JexVideoFramePoolConstruct(&pool, JexVideoFourcc("????"), 2, fa), nullptr);
  ASSERT_NE(JexVideoFramePoolConstruct(&pool, kI420, 2, fa), nullptr);
  JexVideoFrame f;
  // The handle has to be a valid null pointer before the call, because getting a frame replaces
  // whatever the handle holds.
  JexSharedPtrConstructDefault(&f);
  ASSERT_TRUE(JexVideoFramePoolGetFrame(&pool, 320, 240, &f));
  const void* first = JexSharedPtrGet(&f);
  Decorate(&f, 100);
  // The plane records live in the shared object and survive its release. The pool therefore has to
  // restore them, or the layout check below would read a width of 7 instead of 320.
  JexVideoFrameGetPlane(&f, 0)->width = 7;  // a user reshaping its records
  JexVideoFrameDestruct(&f);
  EXPECT_EQ(JexVideoFramePoolGetIdleCount(&pool), 1u);

  JexSharedPtrConstructDefault(&f);
  ASSERT_TRUE(JexVideoFramePoolGetFrame(&pool, 320, 240, &f));
  ASSERT_EQ(JexSharedPtrGet(&f), first);  // the same object, handed out again
  ExpectFreshLayout(&f, 320, 240);
  JexProperties* p = JexVideoFrameGetProperties(&f);
  EXPECT_EQ(JexPropertiesGetCount(p), 0u);
  // INT64_MAX is how a frame without a timestamp reads, so the 100 set by the previous user must
  // be gone.
  EXPECT_EQ(JexMediaFrameGetTimestamp(&f), INT64_MAX);
  EXPECT_EQ(JexPropertiesGetUint(p, "layers.0.width"), nullptr);
  // The cleared property set must still accept entries. The count of 1 afterwards shows that no
  // old key came back with the new one.
  EXPECT_TRUE(JexPropertiesSetUint(p, "pixelHeight", 240, true));
  ASSERT_NE(JexPropertiesGetUint(p, "pixelHeight"), nullptr);
  EXPECT_EQ(*JexPropertiesGetUint(p, "pixelHeight"), 240u);
  EXPECT_EQ(JexPropertiesGetCount(p), 1u);
  JexVideoFrameDestruct(&f);

  // Another size: the idle frame gives way to one of the new layout.
  JexSharedPtrConstructDefault(&f);
  ASSERT_TRUE(JexVideoFramePoolGetFrame(&pool, 176, 144, &f));
  ExpectFreshLayout(&f, 176, 144);
  // Fills every byte the last plane claims, so that a buffer still sized for another layout would
  // be overrun here.
  memset(JexVideoFrameGetPlane(&f, 2)->buffer, 1, JexVideoFrameGetPlane(&f, 2)->size);
  EXPECT_FALSE(JexVideoFramePoolGetFrame(&pool, 0, 0, &f));  // empty: frame unchanged
  EXPECT_EQ(((JexVideoFrameImpl*)JexSharedPtrGet(&f))->width, 176u);
  JexVideoFramePoolDestruct(&pool);
  JexVideoFrameDestruct(&f);  // outlived the pool handle
  EXPECT_EQ(fa.Problems(), "");
}

TEST(VideoFramePool, SteadyDecodeAllocatesNothingAndStaysBounded) {
  JexTestFailingAllocator fa;
  JexVideoFramePool pool;
  ASSERT_NE(JexVideoFramePoolConstruct(&pool, kI420, 3, fa), nullptr);
  JexVideoFrame queue[3];  // a renderer's queue
  for (auto& q : queue) JexSharedPtrConstructDefault(&q);
  JexSizeT before = 0;
  for (int i = 0; i < 60; ++i) {
    // The first ten turns are warm-up. The three queue slots plus the frame in hand need four
    // objects, created in turns 0 to 3. From turn 4 on, each turn reuses the frame that the
    // previous turn pushed out of the queue, and the properties set by Decorate must fit into
    // memory already held.
    if (i == 10) before = fa.Allocations();
    JexVideoFrame f;
    JexSharedPtrConstructDefault(&f);
    ASSERT_TRUE(JexVideoFramePoolGetFrame(&pool, 64, 48, &f));
    Decorate(&f, i);
    // The slot takes its own reference and drops its old frame, which goes back to the pool.
    // Destructing f next leaves the slot as the sole owner.
    JexVideoFrameAssign(&queue[i % 3], &f);
    JexVideoFrameDestruct(&f);
  }
  EXPECT_EQ(fa.Allocations() - before, 0u);
  // Five out at once: two past the capacity are freed on release.
  JexVideoFrame extra[2];
  // One idle frame is left over from the loop, so the first of these reuses it and the second has
  // to be allocated.
  for (auto& e : extra) {
    JexSharedPtrConstructDefault(&e);
    ASSERT_TRUE(JexVideoFramePoolGetFrame(&pool, 64, 48, &e));
  }
  for (auto& q : queue) JexVideoFrameDestruct(&q);
  for (auto& e : extra) JexVideoFrameDestruct(&e);
  EXPECT_EQ(JexVideoFramePoolGetIdleCount(&pool), 3u);
  JexVideoFramePoolDestruct(&pool);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(VideoFramePool, FramesTakenAndReleasedOnManyThreads) {
  JexTestFailingAllocator fa;
  JexVideoFramePool pool;
  ASSERT_NE(JexVideoFramePoolConstruct(&pool, kI420, 4, fa), nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      JexVideoFrame kept;
      JexSharedPtrConstructDefault(&kept);
      for (int i = 0; i < 500; ++i) {
        JexVideoFrame f;
        JexSharedPtrConstructDefault(&f);
        // Heights alternate between 16 and 32, so threads keep meeting idle frames of the wrong
        // layout and the replacement path runs under contention too.
        ASSERT_TRUE(JexVideoFramePoolGetFrame(&pool, 32, 16 + 16 * (i % 2), &f));
        // Pixels and properties are written without a lock, which is correct only if the pool
        // never gives one object to two threads at once.
        JexVideoFrameGetPlane(&f, 0)->buffer[0] = (uint8_t)i;
        ASSERT_TRUE(JexPropertiesSetUint(JexVideoFrameGetProperties(&f), "n", (uint32_t)i, true));
        // Each thread keeps every third frame, so that frame is released three turns later, when
        // the next one replaces it, or after the loop. The offset t % 3 staggers the threads, with
        // threads 0 and 3 in step.
        if (i % 3 == t % 3) JexVideoFrameAssign(&kept, &f);  // released on a later turn
        JexVideoFrameDestruct(&f);
      }
      JexVideoFrameDestruct(&kept);
    });
  for (auto& t : threads) t.join();
  // How many frames end up idle depends on scheduling, so only the capacity bounds the count. The
  // threads are joined first, so no frame is still out.
  EXPECT_LE(JexVideoFramePoolGetIdleCount(&pool), 4u);
  JexVideoFramePoolDestruct(&pool);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(VideoFramePool, AllocationFailuresAreUndone) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexVideoFramePool pool;
    if (JexVideoFramePoolConstruct(&pool, kI420, 2, a) == nullptr) return false;
    JexVideoFrame f;
    JexSharedPtrConstructDefault(&f);
    // The result is kept instead of returned at once because both destructs must run either way.
    // After a failure f is still the null handle it started as.
    bool got = JexVideoFramePoolGetFrame(&pool, 64, 48, &f);
    JexVideoFrameDestruct(&f);
    JexVideoFramePoolDestruct(&pool);
    return got;
  });
}

}  // namespace
