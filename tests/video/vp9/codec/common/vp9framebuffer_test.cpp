// Padded pictures: layout, border replication, the borders-extended state
// mirrored in the frame, sharing, visible windows and the border reach of
// scaled prediction.
#include "jex/video/vp9/codec/common/jexvp9framebuffer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/failingallocator.h"
#include "jex/os/jexproperties.h"
#include "jex/video/common/jexvideoframeinline.h"

namespace {

// An absent property reads as all ones, so a frame that lost its "lumaPadding" entry cannot be
// mistaken for one that states a padding of 0.
uint32_t LumaPaddingProperty(const JexVp9FrameBuffer* p) {
  const uint32_t* v = JexPropertiesGetUint(JexVideoFrameGetProperties(p->frame), "lumaPadding");
  return v ? *v : 0xFFFFFFFFu;
}

TEST(Vp9FrameBuffer, LayoutOfOddSizesAndBorderReplication) {
  JexTestFailingAllocator fa;
  JexVp9FrameBuffer p;
  ASSERT_NE(JexVp9FrameBufferConstruct(&p, 37, 21, 32, 16, 3, true, fa, fa), nullptr);
  EXPECT_EQ(p.width, 37u);
  EXPECT_EQ(p.lumaPadding, 32u);
  // A row holds 37 samples and two borders of 32, so at least 101 bytes. The cache line test below
  // also wants pitch % 128 == 64, which makes 192 the smallest fit here.
  EXPECT_GE(p.lumaPitch, 37u + 64u);
  EXPECT_EQ(p.lumaPitch % 16, 0u);
  // Chroma sizes round up: 37 x 21 luma samples go with 19 x 11 chroma samples.
  EXPECT_GE(p.chromaPitch, 19u + 32u);
  // The left borders are widened to a 64-byte line.
  EXPECT_EQ(p.y, p.yBuffer + 32 * p.lumaPitch + 64);
  // The widening is for columns only: the origin lies the requested 16 rows down, but 64 bytes in
  // rather than 16.
  EXPECT_EQ(p.u, p.uBuffer + 16 * p.chromaPitch + 64);
  EXPECT_EQ(p.referenceCandidate, 1);
  EXPECT_EQ(p.display, 1);
  // The frame's property tells how much border holds valid samples now, not how much is allocated.
  // It stays 0 until the borders are filled, although p.lumaPadding is already 32.
  EXPECT_EQ(LumaPaddingProperty(&p), 0u);
  // Neighbours differ by 1 along a row and by 37 down a column, modulo 256, so a border copied
  // from the wrong row or column shows up.
  for (uint32_t r = 0; r < 21; ++r)
    for (uint32_t c = 0; c < 37; ++c) p.y[r * p.lumaPitch + c] = (uint8_t)(r * 37 + c);
  for (uint32_t r = 0; r < 11; ++r)
    for (uint32_t c = 0; c < 19; ++c) {
      p.u[r * p.chromaPitch + c] = (uint8_t)(r * 19 + c);
      // v counts down where u counts up, so the two planes hold different patterns. The last
      // sample is 200 - 190 - 18 = -8, stored as 248.
      p.v[r * p.chromaPitch + c] = (uint8_t)(200 - r * 19 - c);
    }
  JexVp9FrameBufferExtendBorders(&p);
  EXPECT_EQ(p.bordersExtended, 1);
  EXPECT_EQ(LumaPaddingProperty(&p), 32u);
  // Every border sample equals the nearest picture sample.
  for (int r = -32; r < 21 + 32; ++r)
    for (int c = -32; c < 37 + 32; ++c) {
      // Clamping yields the nearest picture position: border sample (-32, 40) must equal picture
      // sample (0, 36), which covers the corners as well as the sides.
      int rr = std::clamp(r, 0, 20), cc = std::clamp(c, 0, 36);
      // The cast matters: a negative r times the unsigned pitch would wrap to a huge index instead
      // of reaching the rows above the picture.
      ASSERT_EQ(p.y[r * (int)p.lumaPitch + c], p.y[rr * p.lumaPitch + cc]) << r << "," << c;
    }
  for (int r = -16; r < 11 + 16; ++r)
    for (int c = -16; c < 19 + 16; ++c) {
      int rr = std::clamp(r, 0, 10), cc = std::clamp(c, 0, 18);
      ASSERT_EQ(p.v[r * (int)p.chromaPitch + c], p.v[rr * p.chromaPitch + cc]) << r << "," << c;
    }
  JexVp9FrameBufferReset(&p);
  EXPECT_EQ(p.bordersExtended, 0);
  EXPECT_EQ(LumaPaddingProperty(&p), 0u);
  // The return value is not the flag. The call succeeds and still leaves bordersExtended at 0,
  // because the frame's property says 0.
  EXPECT_TRUE(JexVp9FrameBufferReadBordersExtended(&p));
  EXPECT_EQ(p.bordersExtended, 0);
  JexVp9FrameBufferDestruct(&p);
  EXPECT_EQ(fa.Problems(), "");
}

// A null pointer passes this check too, since 0 % 64 == 0.
bool OnLine(const void* p) { return (uintptr_t)p % 64 == 0; }

// Every row of every plane starts its visible samples on a cache line, with
// at least the requested border on each side inside the plane's storage and
// the planes apart, for the codec's sizes and borders and odd ones.
TEST(Vp9FrameBuffer, VisibleRowsStartOnCacheLines) {
  struct Case {
    uint32_t width, height, lumaPadding, chromaPadding;
  };
  // The small cases sit at the edges of the layout rules: 80 x 45 has an odd height, 65 is one
  // sample more than a line, chroma padding 0 stands beside luma padding 64, and 16 x 16 has no
  // border at all.
  const Case cases[] = {
      {1280, 720, JEX_VP9_FRAMEBUFFER_LUMA_PADDING, JEX_VP9_FRAMEBUFFER_CHROMA_PADDING},
      {1920, 1080, JEX_VP9_FRAMEBUFFER_LUMA_PADDING, JEX_VP9_FRAMEBUFFER_CHROMA_PADDING},
      {37, 21, 32, 16},
      {320 >> 2, 180 >> 2, JEX_VP9_FRAMEBUFFER_COMPANION_LUMA_PADDING,
       JEX_VP9_FRAMEBUFFER_COMPANION_CHROMA_PADDING},
      {65, 3, 64, 0},
      {16, 16, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.width << "x" << k.height << " " << k.lumaPadding);
    JexTestFailingAllocator fa;
    JexVp9FrameBuffer p;
    ASSERT_NE(JexVp9FrameBufferConstruct(&p, k.width, k.height, k.lumaPadding, k.chromaPadding, 0,
                                         true, fa, fa),
              nullptr);
    // Whole lines, an odd number of them so that a column meets every set.
    EXPECT_EQ(p.lumaPitch % 128, 64u);
    // 192 bytes are three lines and leave 64 modulo 128; 256 bytes would be four lines and leave
    // 0.
    EXPECT_EQ(p.chromaPitch % 128, 64u);
    EXPECT_TRUE(OnLine(p.y) && OnLine(p.u) && OnLine(p.v));
    const JexVideoFrameImpl* o = JexVideoFrameGetImpl(p.frame);
    // Odd sizes round up, so 65 x 3 has chroma planes of 33 x 2.
    uint32_t wc = (k.width + 1) / 2, hc = (k.height + 1) / 2;
    struct Plane {
      const uint8_t* origin;
      uint32_t pitch, width, height, padding;
      const JexVideoPlane* layout;
    } planes[3] = {{p.y, p.lumaPitch, k.width, k.height, k.lumaPadding, &o->planes[0]},
                   {p.u, p.chromaPitch, wc, hc, k.chromaPadding, &o->planes[1]},
                   {p.v, p.chromaPitch, wc, hc, k.chromaPadding, &o->planes[2]}};
    for (const Plane& q : planes) {
      // The offset splits into a row and a column by the pitch. At pitch 192, offset 6208 is row
      // 32, column 64; a width of 37 then leaves 192 - 64 - 37 = 91 bytes on the right.
      JexSizeT offset = q.layout->offset;
      EXPECT_EQ(q.origin, q.layout->buffer + offset);
      EXPECT_GE(offset % q.pitch, q.padding);
      EXPECT_GE(q.pitch - offset % q.pitch - q.width, q.padding);
      // This is the border above. For the one below, the last copied row starts padding bytes left
      // of the visible column, height + padding - 1 rows down, and is one pitch long, which gives
      // the end used in the next check.
      EXPECT_GE(offset / q.pitch, q.padding);
      // The border extension's last row copy ends inside the plane.
      EXPECT_LE(offset + (JexSizeT)(q.height + q.padding) * q.pitch - q.padding, q.layout->size);
    }
    // The planes must follow each other in the order Y, U, V without overlap, and the last must
    // end inside the frame's own storage.
    EXPECT_LE(o->planes[0].buffer + o->planes[0].size, o->planes[1].buffer);
    EXPECT_LE(o->planes[1].buffer + o->planes[1].size, o->planes[2].buffer);
    EXPECT_LE(o->planes[2].buffer + o->planes[2].size, o->base.data + o->base.size);
    // The extension runs on every layout for its writes alone; its samples are compared in the
    // test above.
    JexVp9FrameBufferExtendBorders(&p);
    JexVp9FrameBufferDestruct(&p);
    EXPECT_EQ(fa.Problems(), "");
  }
}

TEST(Vp9FrameBuffer, PaddingZeroExtendsNothing) {
  JexTestFailingAllocator fa;
  JexVp9FrameBuffer p;
  ASSERT_NE(JexVp9FrameBufferConstruct(&p, 16, 16, 0, 0, 0, false, fa, fa), nullptr);
  JexVp9FrameBufferExtendBorders(&p);
  // With no border there is nothing to fill, so the flag stays 0 even after the call and keeps
  // agreeing with the property.
  EXPECT_EQ(p.bordersExtended, 0);
  EXPECT_EQ(LumaPaddingProperty(&p), 0u);
  JexVp9FrameBufferDestruct(&p);
  // Destruct must accept null.
  JexVp9FrameBufferDestruct(nullptr);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(Vp9FrameBuffer, ConstructorsUndoEverythingOnFailure) {
  // The callback returns false when a constructor failed and true when all went well. On failure
  // it leaves without calling Destruct, so the constructor itself has to give back whatever it had
  // already taken.
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexVp9FrameBuffer p;
    if (!JexVp9FrameBufferConstruct(&p, 64, 48, 160, 80, 4, true, a, a)) return false;
    JexVp9FrameBufferDestruct(&p);
    return true;
  });
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexVp9FrameBuffer p;
    if (!JexVp9FrameBufferConstructInt16(&p, 64, 48, 8, 4, a, a)) return false;
    JexVp9FrameBufferDestruct(&p);
    return true;
  });
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    // This picture is itself allocated, so it ends with Delete rather than Destruct. Each side is
    // divided by four: 64 x 48 becomes 16 x 12.
    JexVp9FrameBuffer* p = JexVp9FrameBufferCreateQuarter(64, 48, 96, 48, a);
    if (!p) return false;
    EXPECT_EQ(p->width, 16u);
    EXPECT_EQ(p->height, 12u);
    JexVp9FrameBufferDelete(p);
    return true;
  });
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexVp9FrameBuffer p;
    if (!JexVp9FrameBufferConstructView(&p, 64, 48, a, a)) return false;
    // A view has no borders: its pitches are exactly the plane widths, 64 and 32.
    EXPECT_EQ(p.lumaPitch, 64u);
    EXPECT_EQ(p.chromaPitch, 32u);
    JexVp9FrameBufferDestruct(&p);
    return true;
  });
}

TEST(Vp9FrameBuffer, SharedFrameIsReplacedAndTheOldOneKept) {
  JexTestFailingAllocator fa;
  JexVp9FrameBuffer p;
  ASSERT_NE(JexVp9FrameBufferConstruct(&p, 32, 32, 16, 8, 0, true, fa, fa), nullptr);
  EXPECT_TRUE(JexVp9FrameBufferIsExclusive(&p));
  p.y[0] = 77;
  JexVideoFrame held;
  // Copying the frame handle shares the frame rather than its samples, and one such extra holder
  // is enough to end exclusivity.
  ASSERT_NE(JexVideoFrameConstructCopy(&held, p.frame), nullptr);
  EXPECT_FALSE(JexVp9FrameBufferIsExclusive(&p));
  uint8_t* old = p.y;
  // The picture moves to a new frame and the other holder keeps the old one, so plane pointers
  // read from p before this call no longer belong to p.
  ASSERT_TRUE(JexVp9FrameBufferMakeExclusive(&p));
  EXPECT_TRUE(JexVp9FrameBufferIsExclusive(&p));
  EXPECT_NE(p.y, old);
  const JexVideoFrameImpl* o = JexVideoFrameGetImpl(&held);
  EXPECT_EQ(o->planes[0].buffer + o->planes[0].offset, old);
  EXPECT_EQ(old[0], 77);
  // The picture keeps its own copies of the plane pointers, and these must be set again from the
  // new frame.
  EXPECT_EQ(p.y, JexVideoFrameGetImpl(p.frame)->planes[0].buffer +
                     JexVideoFrameGetImpl(p.frame)->planes[0].offset);
  EXPECT_TRUE(OnLine(p.y) && OnLine(p.u) && OnLine(p.v));
  // The new frame starts with its borders not extended, so its property must say 0.
  EXPECT_EQ(LumaPaddingProperty(&p), 0u);
  JexVideoFrameDestruct(&held);
  JexVp9FrameBufferDestruct(&p);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(Vp9FrameBuffer, FailedReplacementLeavesThePictureAsItWas) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexVp9FrameBuffer p;
    if (!JexVp9FrameBufferConstruct(&p, 48, 32, 16, 8, 0, true, a, a)) return false;
    JexVideoFrame held;
    JexVideoFrameConstructCopy(&held, p.frame);
    uint8_t* y = p.y;
    uint32_t pitch = p.lumaPitch;
    bool replaced = JexVp9FrameBufferMakeExclusive(&p);
    // The held copy still shares the old frame, so the picture is exclusive exactly when the
    // replacement succeeded.
    EXPECT_EQ(JexVp9FrameBufferIsExclusive(&p), replaced);
    EXPECT_EQ(p.lumaPitch, pitch);
    // Only a failed replacement must keep the plane pointer; a successful one changes it. The
    // pitch is the same either way.
    if (!replaced) {
      EXPECT_EQ(p.y, y);
    }
    JexVideoFrameDestruct(&held);
    JexVp9FrameBufferDestruct(&p);
    // A failure inside MakeExclusive is reported just like one inside Construct, so both stages
    // count as failed runs.
    return replaced;
  });
}

TEST(Vp9FrameBuffer, VisibleMarginsCropOnce) {
  JexTestFailingAllocator fa;
  JexVp9FrameBuffer p;
  ASSERT_NE(JexVp9FrameBufferConstruct(&p, 64, 32, 16, 8, 0, true, fa, fa), nullptr);
  // This pointer is fetched once and read after every call below, so the window has to be changed
  // in place on the same frame.
  const JexVideoFrameImpl* o = JexVideoFrameGetImpl(p.frame);
  JexSizeT y0 = o->planes[0].offset, u0 = o->planes[1].offset;
  // Margins are top, bottom, left, right in chroma samples, so luma moves by twice as much: width
  // loses 2 * (3 + 4) = 14, height 2 * (1 + 2) = 6, and the origin moves 2 rows and 6 columns.
  ASSERT_TRUE(JexVp9FrameBufferSetVisibleMargins(&p, 1, 2, 3, 4));
  EXPECT_EQ(o->width, 64u - 14u);
  EXPECT_EQ(o->height, 32u - 6u);
  EXPECT_EQ(o->planes[0].offset, y0 + 2 * p.lumaPitch + 6);
  EXPECT_EQ(o->planes[1].offset, u0 + 1 * p.chromaPitch + 3);
  // Margins count from the full picture, not from the current window. Otherwise the second call
  // would move the origin to 4 rows and 12 columns.
  ASSERT_TRUE(JexVp9FrameBufferSetVisibleMargins(&p, 1, 2, 3, 4));
  EXPECT_EQ(o->planes[0].offset, y0 + 2 * p.lumaPitch + 6);
  // A window that leaves the storage is refused and changes nothing.
  EXPECT_FALSE(JexVp9FrameBufferSetVisibleRect(&p, 64, 32, -200, 0));
  EXPECT_EQ(p.visibleX, 6);
  ASSERT_TRUE(JexVp9FrameBufferSetVisibleMargins(&p, 0, 0, 0, 0));
  EXPECT_EQ(o->planes[0].offset, y0);
  JexVp9FrameBufferDestruct(&p);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(Vp9FrameBuffer, PlaneSettersAndDifference) {
  JexVp9FrameBuffer a, b, out;
  // These pictures describe memory they do not own, here arrays on the stack, so the test never
  // destructs them.
  JexVp9FrameBufferInitialize(&a, 4, 2);
  JexVp9FrameBufferInitialize(&b, 4, 2);
  JexVp9FrameBufferInitialize(&out, 4, 2);
  uint8_t pa[12] = {1, 2, 3, 4, 5, 6, 7, 8}, pb[12] = {4, 4, 4, 4, 0, 9, 7, 200}, po[12] = {};
  JexVp9FrameBufferSetPlanesContiguous(&a, pa);
  // For 4 x 2 the planes lie end to end: 8 bytes of Y, then 2 of U and 2 of V, 12 in all.
  EXPECT_EQ(a.u, pa + 8);
  EXPECT_EQ(a.v, pa + 10);
  JexVp9FrameBufferSetPlanesContiguous(&b, pb);
  // The output has no chroma planes, so the difference has to work on luma alone.
  JexVp9FrameBufferSetPlanes(&out, po, nullptr, nullptr);
  JexVp9FrameBufferAbsDiff(&a, &b, &out);
  // The sign is dropped before storing: 1 - 4 gives 3 and 8 - 200 gives 192, neither wrapped to a
  // byte nor clamped to 0.
  const uint8_t expected[8] = {3, 2, 1, 0, 5, 3, 0, 192};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(po[i], expected[i]);
  JexVp9FrameBuffer c;
  JexVp9FrameBufferInitialize(&c, 1, 1);
  // This copies plane pointers and size, not samples: c ends up pointing into pa, and its 1 x 1
  // becomes 4 x 2.
  JexVp9FrameBufferCopyPlanes(&c, &a);
  EXPECT_EQ(c.y, pa);
  EXPECT_EQ(c.width, 4u);
  JexVp9FrameBuffer chain[3];
  for (auto& p : chain) JexVp9FrameBufferInitialize(&p, 4, 4);
  chain[0].companion = &chain[1];
  chain[1].companion = &chain[2];
  // The flag is set on the picture itself and then along the companion links to the end of the
  // chain.
  JexVp9FrameBufferSetCompanionsCurrent(&chain[0], true);
  for (auto& p : chain) EXPECT_EQ(p.companionCurrent, 1);
}

TEST(Vp9FrameBuffer, Int16ChromaEdgesReplicateOneSample) {
  JexTestFailingAllocator fa;
  JexVp9FrameBuffer p;
  ASSERT_NE(JexVp9FrameBufferConstructInt16(&p, 8, 4, 2, 1, fa, fa), nullptr);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 4; ++c) p.u16[r * p.chromaPitch + c] = (int16_t)(r * 10 + c);
  JexVp9FrameBufferExtendInt16ChromaEdges(&p);
  // A signed pitch keeps the indices above the picture negative. It counts 16-bit samples, not
  // bytes.
  int pitch = (int)p.chromaPitch;
  // The four corners show both directions at once: the 4 x 2 plane has 0 and 3 at the ends of its
  // first row, 10 and 13 at the ends of its second.
  EXPECT_EQ(p.u16[-pitch - 1], 0);
  EXPECT_EQ(p.u16[-pitch + 4], 3);
  EXPECT_EQ(p.u16[2 * pitch - 1], 10);
  EXPECT_EQ(p.u16[2 * pitch + 4], 13);
  JexVp9FrameBufferDestruct(&p);
  EXPECT_EQ(fa.Problems(), "");
}

// The samples scaled inter prediction reads, for the most extreme clamped
// vectors, lie within the pool pictures' borders: the same arithmetic as
// the predictor (vector clamp, scale, start, rows and columns filtered).
struct Reach {
  // Samples needed before the first and after the last one of the plane. Both start at 0 and only
  // grow, so a read that stays inside counts as no reach.
  int64_t low = 0, high = 0;
};

// Works along one dimension. At equal sizes, a 64 block at position 0 with the lowest vector
// starts at -69 and its filter at -72, so low is 72; a reference twice as large makes that 141.
Reach ScaledReach(int64_t curSize, int64_t refSize, int64_t block, bool chroma) {
  Reach reach;
  // The scale has 14 fraction bits, so equal sizes give 16384 and a step of 16 sixteenths; a
  // reference twice as large gives a step of 32.
  int64_t scale = (refSize << 14) / curSize;
  int64_t step = scale >> 10;
  int64_t positions[] = {0, 8, curSize / 2, curSize - block, curSize - 8, curSize};
  for (int64_t lumaPos : positions) {
    // A block larger than the picture makes curSize - block negative, as with 16 - 64, and no
    // block starts there.
    if (lumaPos < 0) continue;
    // Vectors are in eighths of a luma sample. The clamp lets a block lie wholly outside the
    // picture plus 5 more samples, which is the 40.
    int64_t lo = -8 * (lumaPos + block) - 40, hi = 8 * (curSize - lumaPos) + 40;
    for (int64_t mv : {lo, hi}) {
      int64_t pos = chroma ? lumaPos >> 1 : lumaPos;
      // An eighth of a luma sample is a sixteenth of a chroma sample, so only luma needs the
      // factor 2.
      int64_t v16 = chroma ? mv : 2 * mv;  // sixteenths of the plane's samples
      int64_t n = chroma ? block / 2 : block;
      // The phase comes from the luma position even for chroma, where pos is already halved.
      int64_t phase = ((lumaPos * scale) >> 10) & 15;
      int64_t d = phase + ((scale * v16) >> 14);
      // d can be negative. The shift rounds down and the mask keeps the phase in 0 to 15, so d =
      // -1 means one sample back at phase 15.
      int64_t start = ((pos * scale) >> 14) + (d >> 4);
      int64_t startPhase = d & 15;
      // The 8-tap filter reads 3 samples before its position and 4 after it, hence the - 3 here
      // and the + 4 below.
      int64_t first = start - 3;
      int64_t last = start + (((n - 1) * step + startPhase) >> 4) + 4;
      int64_t planeSize = chroma ? (refSize + 1) / 2 : refSize;
      reach.low = std::max(reach.low, -first);
      reach.high = std::max(reach.high, last - (planeSize - 1));
    }
  }
  return reach;
}

TEST(Vp9FrameBuffer, BordersCoverScaledPredictionReach) {
  for (int64_t cur : {16, 90, 320, 641}) {
    for (int64_t ref : {cur, cur + cur / 2, 2 * cur, cur / 2, cur / 16 + 1}) {
      // References may be at most twice as large and at most 16 times smaller. Every size listed
      // fits, such as 641 with 41, since 16 * 41 = 656; the check guards sizes added later.
      if (ref > 2 * cur || 16 * ref < cur) continue;
      for (int64_t block : {8, 16, 32, 64}) {
        Reach luma = ScaledReach(cur, ref, block, false);
        EXPECT_LE(luma.low, JEX_VP9_FRAMEBUFFER_LUMA_PADDING) << cur << " " << ref << " " << block;
        EXPECT_LE(luma.high, JEX_VP9_FRAMEBUFFER_LUMA_PADDING) << cur << " " << ref << " " << block;
        Reach chroma = ScaledReach(cur, ref, block, true);
        EXPECT_LE(chroma.low, JEX_VP9_FRAMEBUFFER_CHROMA_PADDING) << cur << " " << ref;
        EXPECT_LE(chroma.high, JEX_VP9_FRAMEBUFFER_CHROMA_PADDING) << cur << " " << ref;
      }
    }
  }
}

}  // namespace
