// Video frame handles: own and external buffers, re-pitching of own I420
// buffers, sharing, copy on write and rollback of every constructor.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "common/failingallocator.h"
#include "jex/os/jexproperties.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/video/common/jexvideoframeinline.h"

namespace videoframe_test {

namespace {

constexpr JexMediaFormat kI420 = JexVideoFourcc("I420");

struct ReleaseLog {
  int calls = 0;
  void* data = nullptr;
  JexSizeT size = 0;
  void* owner = nullptr;
};
// Release finds its log through this pointer because its owner argument is itself under test. It
// must point to a live log whenever a frame built with Release can lose its last handle.
ReleaseLog* g_release = nullptr;

void Release(void* data, JexSizeT size, void* owner) {
  g_release->calls++;
  g_release->data = data;
  g_release->size = size;
  g_release->owner = owner;
}

// The same seed gives the same bytes, so a failure can be repeated. The arithmetic wraps in 32
// bits, and each byte comes from bits 16 to 23, as the low bits of such a generator repeat after
// very few steps.
std::vector<uint8_t> Pattern(JexSizeT n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (JexSizeT i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    v[i] = (uint8_t)(seed >> 16);
  }
  return v;
}

TEST(VideoFrame, DefaultFrameIsEmpty) {
  JexTestFailingAllocator fa;
  JexVideoFrame f;
  ASSERT_TRUE(JexVideoFrameConstructDefault(&f, fa));
  // Even an empty frame has an object behind its handle. Its fields can be read, and it has to be
  // destructed like any other frame.
  JexVideoFrameImpl* o = JexVideoFrameGetImpl(&f);
  EXPECT_EQ(o->base.format, JexVideoFourcc("NULL"));
  EXPECT_EQ(o->base.size, 0u);
  EXPECT_EQ(o->base.data, nullptr);
  EXPECT_EQ(o->base.release, nullptr);
  EXPECT_EQ(o->planeCount, 0u);
  EXPECT_EQ(o->width + o->height, 0u);
  JexVideoFrameDestruct(&f);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(VideoFrame, OwnI420BufferIsRepitchedAndAligned) {
  JexTestFailingAllocator fa;
  const JexSizeT w = 100, h = 31;
  // The source is packed without padding: 100 * 31 luma bytes and two chroma planes of 50 * 16,
  // the odd height rounded up.
  std::vector<uint8_t> data = Pattern(w * h + 2 * 50 * 16, 7);
  JexVideoFrame f;
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&f, kI420, w, h, data.data(), data.size(),
                                                    nullptr, fa, fa));
  JexVideoFrameImpl* o = JexVideoFrameGetImpl(&f);
  // The luma pitch goes up from 100 to the next multiple of 16. Chroma gets half of that, 56,
  // which is not a multiple of 16 itself. Only the plane starts are aligned to 16.
  EXPECT_EQ(o->planes[0].pitch, 112u);
  EXPECT_EQ(o->planes[1].pitch, 56u);
  EXPECT_EQ(o->planes[2].pitch, 56u);
  JexSizeT sum = 0;
  for (JexSizeT i = 0; i < 3; ++i) {
    EXPECT_EQ((uintptr_t)o->planes[i].buffer % 16, 0u) << i;
    EXPECT_GE(o->planes[i].buffer, o->base.data);
    EXPECT_LE(o->planes[i].buffer + o->planes[i].size, o->base.data + o->base.size);
    sum += o->planes[i].size;
  }
  // The planes take 112 * 31 + 2 * 56 * 16 = 5264 bytes, and the buffer is 64 bytes larger, 5328
  // in all. That leaves space to move the plane starts to aligned addresses.
  EXPECT_EQ(o->base.size, sum + 64);
  EXPECT_EQ(o->planes[0].size, 112u * h);
  const uint8_t* src = data.data();
  for (JexSizeT i = 0; i < 3; ++i) {
    JexSizeT pw = i == 0 ? w : 50, ph = i == 0 ? h : 16;
    // The source rows are pw bytes apart, the frame's rows a full pitch apart, so a single memcmp
    // over the plane would fail. The padding at the row ends is left out of the comparison.
    for (JexSizeT r = 0; r < ph; ++r)
      ASSERT_EQ(memcmp(o->planes[i].buffer + r * o->planes[i].pitch, src + r * pw, pw), 0)
          << i << " " << r;
    src += pw * ph;
  }
  JexVideoFrameDestruct(&f);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(VideoFrame, ConformingAndNonI420LayoutsKeepTheirPitches) {
  JexTestFailingAllocator fa;
  JexVideoFrame f;
  // 128 is already a multiple of 16, so rounding leaves the pitches alone.
  ASSERT_TRUE(
      JexVideoFrameConstructFromKnownFormat(&f, kI420, 128, 8, nullptr, 0, nullptr, fa, fa));
  EXPECT_EQ(JexVideoFrameGetPlane(&f, 0)->pitch, 128u);
  EXPECT_EQ(JexVideoFrameGetPlane(&f, 1)->pitch, 64u);
  JexVideoFrameDestruct(&f);
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&f, JexVideoFourcc("NV12"), 100, 8, nullptr, 0,
                                                    nullptr, fa, fa));
  EXPECT_EQ(JexVideoFrameGetPlane(&f, 0)->pitch, 100u);
  // Only I420 is laid out anew. NV12 keeps its pitch of 100, and its buffer is exactly 8 luma and
  // 4 chroma rows, without the 64 extra bytes.
  EXPECT_EQ(JexVideoFrameGetImpl(&f)->base.size, 100u * 12);
  JexVideoFrameDestruct(&f);
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&f, JexVideoFourcc("YUY2"), 7, 3, nullptr, 0,
                                                    nullptr, fa, fa));
  EXPECT_EQ(JexVideoFrameGetPlane(&f, 0)->pitch, 14u);
  JexVideoFrameDestruct(&f);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(VideoFrame, ExternalBufferIsReleasedOnceByTheLastHandle) {
  JexTestFailingAllocator fa;
  ReleaseLog log;
  g_release = &log;
  std::vector<uint8_t> data(8 * 4 * 4);
  int ownerToken = 0;
  JexVideoFrame f, g, h;
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormatWithExternalBuffer(
      &f, JexVideoFourcc("BGRA"), data.data(), data.size(), &ownerToken, &Release, 8, 4,
      data.data(), data.size(), nullptr, fa));
  EXPECT_EQ(JexVideoFrameGetPlane(&f, 0)->buffer, data.data());
  ASSERT_TRUE(JexVideoFrameConstructCopy(&g, &f));
  ASSERT_TRUE(JexVideoFrameConstructDefault(&h, fa));
  // h gives up its own empty object here and joins the one f and g share, which makes three
  // handles on one buffer.
  ASSERT_TRUE(JexVideoFrameAssign(&h, &g));
  JexVideoFrameDestruct(&f);
  JexVideoFrameDestruct(&g);
  // Two of three handles are gone and the buffer must still be there. The callback may run only
  // when h, the last one, is destructed.
  EXPECT_EQ(log.calls, 0);
  JexVideoFrameDestruct(&h);
  EXPECT_EQ(log.calls, 1);
  EXPECT_EQ(log.data, data.data());
  EXPECT_EQ(log.size, data.size());
  EXPECT_EQ(log.owner, &ownerToken);
  EXPECT_EQ(fa.Problems(), "");
  // log lives on this test's stack, so the pointer is cleared before it goes away.
  g_release = nullptr;
}

TEST(VideoFrame, MakeUniqueCopiesOnlyWhenShared) {
  JexTestFailingAllocator fa;
  JexVideoFrame f, g;
  std::vector<uint8_t> data = Pattern(33 * 17 + 2 * 17 * 9, 3);
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&f, kI420, 33, 17, data.data(), data.size(),
                                                    nullptr, fa, fa));
  // The object's address shows whether a copy was made. With a single handle it must stay the
  // same, and with two the calling handle moves to a new object.
  void* before = f.object;
  ASSERT_TRUE(JexVideoFrameMakeUnique(&f));
  EXPECT_EQ(f.object, before);
  ASSERT_TRUE(JexVideoFrameConstructCopy(&g, &f));
  ASSERT_TRUE(JexVideoFrameMakeUnique(&f));
  EXPECT_NE(f.object, g.object);
  JexVideoFrameImpl* a = JexVideoFrameGetImpl(&f);
  JexVideoFrameImpl* b = JexVideoFrameGetImpl(&g);
  // Each side is walked with its own pitch and compared over the visible width only, so the check
  // does not depend on equal padding.
  for (JexSizeT i = 0; i < 3; ++i)
    for (JexSizeT r = 0; r < a->planes[i].height; ++r)
      ASSERT_EQ(memcmp(a->planes[i].buffer + r * a->planes[i].pitch,
                       b->planes[i].buffer + r * b->planes[i].pitch, a->planes[i].width),
                0);
  // Flipping a byte through f must not show through g. If the copied planes still pointed into the
  // old buffer, both would change.
  a->planes[0].buffer[0] ^= 0xFF;
  EXPECT_NE(a->planes[0].buffer[0], b->planes[0].buffer[0]);
  // A failed copy leaves the handle on the shared object.
  JexVideoFrame h;
  ASSERT_TRUE(JexVideoFrameConstructCopy(&h, &g));
  fa.FailAt(1);
  EXPECT_FALSE(JexVideoFrameMakeUniqueNoCopy(&h));
  EXPECT_EQ(h.object, g.object);
  // The failure is switched off again before the three handles are destructed. h and g still share
  // one object, and f has its own.
  fa.NeverFail();
  JexVideoFrameDestruct(&h);
  JexVideoFrameDestruct(&g);
  JexVideoFrameDestruct(&f);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(VideoFrame, MakeUniqueOfExternalBufferTakesTheObjectsAllocator) {
  JexTestFailingAllocator fa;
  std::vector<uint8_t> data(6 * 2 * 2, 9);
  // The owner is a plain int and there is no release callback. If the copy took the owner for an
  // allocator it would call through this int, so the new buffer has to come from the allocator
  // stored for the object.
  int notAnAllocator = 0;
  JexVideoFrame f, g;
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormatWithExternalBuffer(
      &f, JexVideoFourcc("YUY2"), data.data(), data.size(), &notAnAllocator, nullptr, 6, 2,
      data.data(), data.size(), nullptr, fa));
  ASSERT_TRUE(JexVideoFrameConstructCopy(&g, &f));
  ASSERT_TRUE(JexVideoFrameMakeUnique(&f));
  EXPECT_EQ(memcmp(JexVideoFrameGetImpl(&f)->base.data, data.data(), data.size()), 0);
  JexVideoFrameDestruct(&g);
  JexVideoFrameDestruct(&f);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(VideoFrame, FromMediaFrameAcceptsOnlyVideo) {
  JexTestFailingAllocator fa;
  JexVideoFrame f, g;
  ASSERT_TRUE(JexVideoFrameConstructDefault(&f, fa));
  ASSERT_TRUE(JexVideoFrameConstructFromMediaFrame(&g, &f));
  // Conversion adds a handle to the same object and copies no pixels, so g needs its own destruct.
  EXPECT_EQ(g.object, f.object);
  JexVideoFrameDestruct(&g);
  JexVideoFrameImpl* o = JexVideoFrameGetImpl(&f);
  o->base.mediaType = 0;  // looks like audio now
  EXPECT_FALSE(JexVideoFrameConstructFromMediaFrame(&g, &f));
  // A refused conversion leaves the handle null, so there is nothing to destruct for g.
  EXPECT_EQ(g.object, nullptr);
  // The video type is put back before the destruct, so that the frame is torn down as what it was
  // built as.
  o->base.mediaType = 1;
  JexVideoFrameDestruct(&f);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(VideoFrame, PropertiesAreCopied) {
  JexTestFailingAllocator fa;
  JexProperties props;
  ASSERT_TRUE(JexPropertiesConstruct(&props, fa));
  JexVideoFrame f, g;
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&f, kI420, 4, 4, nullptr, 0, &props, fa, fa));
  ASSERT_TRUE(JexVideoFrameConstructCopy(&g, &f));
  // g gets a new object here, and size and plane count have to be carried over to it. The pixel
  // bytes are not checked, as this variant does not promise them.
  ASSERT_TRUE(JexVideoFrameMakeUniqueNoCopy(&g));
  EXPECT_EQ(JexVideoFrameGetWidth(&g), 4u);
  EXPECT_EQ(JexVideoFrameGetPlaneCount(&g), 3u);
  JexVideoFrameDestruct(&g);
  JexVideoFrameDestruct(&f);
  // The frames were built with props, so they are destructed before it.
  JexPropertiesDestruct(&props);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(VideoFrame, ConstructorsRollBackOnEveryAllocationFailure) {
  std::vector<uint8_t> data = Pattern(10 * 6 + 2 * 5 * 3, 5);
  // Each run reports whether construction went through. After a failure the handle must be null,
  // and whatever was allocated up to then must already have been given back by the constructor, as
  // the test has nothing left to destruct.
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexVideoFrame f;
    if (!JexVideoFrameConstructFromKnownFormat(&f, kI420, 10, 6, data.data(), data.size(), nullptr,
                                               a, a)) {
      EXPECT_EQ(f.object, nullptr);
      return false;
    }
    JexVideoFrameDestruct(&f);
    return true;
  });
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexVideoFrame f;
    if (!JexVideoFrameConstructFromKnownFormatWithExternalBuffer(
            &f, kI420, data.data(), data.size(), nullptr, nullptr, 10, 6, data.data(), data.size(),
            nullptr, a))
      return false;
    JexVideoFrameDestruct(&f);
    return true;
  });
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexVideoFrame f;
    if (!JexVideoFrameConstructDefault(&f, a)) return false;
    JexVideoFrameDestruct(&f);
    return true;
  });
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexVideoFrame f, g;
    if (!JexVideoFrameConstructFromKnownFormat(&f, kI420, 10, 6, data.data(), data.size(), nullptr,
                                               a, a))
      return false;
    JexVideoFrameConstructCopy(&g, &f);
    // A failed MakeUnique must not cost g its frame. It stays on f's object, and both handles are
    // destructed in the same way as after a success.
    bool ok = JexVideoFrameMakeUnique(&g);
    if (!ok) {
      EXPECT_EQ(g.object, f.object);
    }
    JexVideoFrameDestruct(&g);
    JexVideoFrameDestruct(&f);
    return ok;
  });
}

TEST(VideoFrame, BadLayoutBuildsNothing) {
  JexTestFailingAllocator fa;
  JexVideoFrame f;
  uint8_t small[10] = {};
  // A 10 x 6 I420 frame needs 60 + 2 * 15 = 90 bytes and gets 10. The second call passes no data,
  // so there only the format without a plane layout can be the reason.
  EXPECT_FALSE(JexVideoFrameConstructFromKnownFormat(&f, kI420, 10, 6, small, sizeof small, nullptr,
                                                     fa, fa));
  EXPECT_FALSE(JexVideoFrameConstructFromKnownFormat(&f, JexVideoFourcc("yuvu"), 10, 6, nullptr, 0,
                                                     nullptr, fa, fa));
  // The layout is worked out before any memory is requested, so a refused frame has nothing to
  // roll back.
  EXPECT_EQ(fa.Allocations(), 0u);
}

}  // namespace

}  // namespace videoframe_test
