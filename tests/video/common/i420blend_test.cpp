// Blending, dithering and averaging of I420 pictures.
#include <gtest/gtest.h>

#include <vector>

#include "common/failingallocator.h"
#include "jex/os/jexrandom.h"
#include "jex/video/common/jexi420blend.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/video/common/jexvideoframeinline.h"

namespace {

// Runs the I420 blend, dither and average functions on small pictures and compares the samples
// with values worked out in the tests. The plane-level tests keep their pictures in this struct,
// without row padding and with chroma sizes rounded up, so 7x5 luma has 4x3 chroma; the sizes are
// declared before the vectors because the vectors' initialisers read them. The frame tests go
// through JexVideoFrame instead and hand every frame back before they ask the allocator for
// problems. The dither test needs the random module stopped when it begins, and stops it again at
// its end.
struct I420 {
  JexSizeT w, h, cw, ch;
  std::vector<uint8_t> y, u, v;
  I420(JexSizeT width, JexSizeT height, uint8_t value)
      : w(width),
        h(height),
        cw((width + 1) / 2),
        ch((height + 1) / 2),
        y(w * h, value),
        u(cw * ch, value),
        v(cw * ch, value) {}
};

// Changes bg in place, so successive calls build on each other. The pitches are the plane widths,
// and x and y place the overlay's top left corner in luma samples.
void Blend(I420& bg, const I420& ov, JexSizeT x, JexSizeT y, uint32_t alpha) {
  JexI420AlphaBlend_(bg.y.data(), bg.w, bg.u.data(), bg.cw, bg.v.data(), bg.cw, ov.y.data(), ov.w,
                     ov.u.data(), ov.cw, ov.v.data(), ov.cw, ov.w, ov.h, x, y, alpha);
}

TEST(I420Blend, ConstantOpacity) {
  I420 bg(6, 6, 0), ov(3, 3, 255);
  Blend(bg, ov, 1, 1, 0);
  EXPECT_EQ(bg.y, std::vector<uint8_t>(36, 0));
  // 128 of 255 over a black background gives 255 x 128 / 255 = 128 inside the 3x3 square that
  // starts at row 1, column 1, and nothing outside it.
  Blend(bg, ov, 1, 1, 128);
  for (JexSizeT r = 0; r < 6; ++r)
    for (JexSizeT c = 0; c < 6; ++c)
      EXPECT_EQ(bg.y[r * 6 + c], (r >= 1 && r <= 3 && c >= 1 && c <= 3) ? 128 : 0);
  // A 3x3 overlay carries 2x2 chroma, and the odd position 1 halves down to chroma position 0, so
  // rows and columns 0 and 1 change.
  for (JexSizeT r = 0; r < 3; ++r)
    for (JexSizeT c = 0; c < 3; ++c) EXPECT_EQ(bg.u[r * 3 + c], (r < 2 && c < 2) ? 128 : 0);
  Blend(bg, ov, 1, 1, 0x1FF);  // the low byte counts: opaque
  // Index 7 is row 1, column 1, the first sample under the overlay. It held 128 from the call
  // before, so 255 shows a full replacement.
  EXPECT_EQ(bg.y[7], 255);
}

TEST(I420Blend, OpacityPlanes) {
  I420 bg(2, 2, 100), ov(2, 2, 200);
  // Luma has one opacity per sample, while the single chroma sample of a 2x2 picture takes its
  // opacity from a plane of its own, here shared by U and V.
  const std::vector<uint8_t> ay = {0, 255, 128, 64}, ac = {255};
  JexI420AlphaArrayBlend_(bg.y.data(), 2, bg.u.data(), 1, bg.v.data(), 1, ov.y.data(), 2,
                          ov.u.data(), 1, ov.v.data(), 1, 2, 2, 0, 0, ay.data(), 2, ac.data(), 1,
                          ac.data(), 1);
  // Opacity 0 keeps 100 and 255 gives 200. For 128 the sum is 38300 / 255 = 150.2, stored as 150;
  // for 64 it is 31900 / 255 = 125.1, stored as 125.
  EXPECT_EQ(bg.y, (std::vector<uint8_t>{100, 200, (uint8_t)((128 * 200 + 127 * 100) / 255),
                                        (uint8_t)((64 * 200 + 191 * 100) / 255)}));
  EXPECT_EQ(bg.u[0], 200);
}

TEST(I420Blend, DitherFixedAndRandomStarts) {
  // The two targets start with different fills, so a sample that the dither skipped would make
  // them unequal.
  I420 src(7, 5, 128), a(7, 5, 0xAB), b(7, 5, 0xCD);
  auto dither = [&](I420& d, int32_t level, bool random) {
    return JexI420Dither_(src.y.data(), 7, src.u.data(), 4, src.v.data(), 4, d.y.data(), 7,
                          d.u.data(), 4, d.v.data(), 4, 7, 5, level, random);
  };
  ASSERT_TRUE(dither(a, 0, false));
  ASSERT_TRUE(dither(b, 0, false));
  EXPECT_EQ(a.y, b.y);  // every sample written, the same noise each call
  EXPECT_EQ(a.u, b.u);
  EXPECT_EQ(a.v, b.v);
  bool changed = false;
  for (uint8_t s : a.y) {
    // Level 0 still adds noise, at most 2 either way on this flat picture. The flag is needed
    // because a plain copy would pass the bound as well.
    EXPECT_LE(std::abs(s - 128), 2);
    changed |= s != 128;
  }
  EXPECT_TRUE(changed);
  // Rows 1 and 2 share their noise.
  EXPECT_TRUE(std::equal(a.y.begin() + 7, a.y.begin() + 14, a.y.begin() + 14));
  ASSERT_TRUE(dither(b, 99, false));  // acts as level 3
  I420 c(7, 5, 0);
  // Fixed starts make the noise repeatable, which is what allows level 99 and level 3 to be
  // compared byte for byte.
  ASSERT_TRUE(dither(c, 3, false));
  EXPECT_EQ(b.y, c.y);
  // Random starts: fail without a random source, differ between calls with it.
  I420 d(7, 5, 0xAB);
  // Makes sure the random module is not running; otherwise the refusal expected next would not
  // happen. The check of d.y below also shows that neither failed call wrote to it.
  ASSERT_FALSE(JexRandomGetBytes(d.y.data(), 1));
  EXPECT_FALSE(dither(d, 3, true));
  EXPECT_EQ(d.y, std::vector<uint8_t>(35, 0xAB));
  ASSERT_TRUE(JexRandomInitialize());
  // Two random starts may coincide, so one differing pair out of four is enough.
  int differing = 0;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(dither(d, 3, true));
    ASSERT_TRUE(dither(c, 3, true));
    differing += d.y != c.y;
  }
  EXPECT_GT(differing, 0);
  JexRandomUninitialize();
}

TEST(I420Blend, FrameAverage) {
  JexTestFailingAllocator fa;
  JexVideoFrame a, b, out, nv12;
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&a, JexVideoFourcc("I420"), 5, 3, nullptr, 0,
                                                    nullptr, fa, fa));
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&b, JexVideoFourcc("I420"), 5, 3, nullptr, 0,
                                                    nullptr, fa, fa));
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&out, JexVideoFourcc("I420"), 5, 3, nullptr, 0,
                                                    nullptr, fa, fa));
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&nv12, JexVideoFourcc("NV12"), 5, 3, nullptr, 0,
                                                    nullptr, fa, fa));
  auto fill = [](JexVideoFrame* f, uint8_t value) {
    JexVideoFrameImpl* o = JexVideoFrameGetImpl(f);
    // Sets the whole allocation, including any padding between rows.
    memset(o->base.data, value, o->base.size);
  };
  fill(&a, 100);
  fill(&b, 101);
  fill(&out, 0);
  // 100 and 101 average to 100.5, and the expected 101 shows that halves round up.
  ASSERT_TRUE(JexVideoFrameAverageI420Frames_(&a, &b, &out));
  for (JexSizeT p = 0; p < 3; ++p) {
    const JexVideoPlane* plane = JexVideoFrameGetPlane(&out, p);
    for (JexSizeT r = 0; r < plane->height; ++r)
      for (JexSizeT c = 0; c < plane->width; ++c)
        ASSERT_EQ(plane->buffer[plane->offset + r * plane->pitch + c], 101);
  }
  fill(&out, 0);
  // The NV12 frame has the same 5x3 size, so the format alone is the reason for refusal.
  EXPECT_FALSE(JexVideoFrameAverageI420Frames_(&a, &nv12, &out));
  JexVideoFrame small;
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&small, JexVideoFourcc("I420"), 4, 3, nullptr,
                                                    0, nullptr, fa, fa));
  EXPECT_FALSE(JexVideoFrameAverageI420Frames_(&a, &small, &out));
  EXPECT_EQ(JexVideoFrameGetPlane(&out, 0)->buffer[0], 0);
  for (JexVideoFrame* f : {&a, &b, &out, &nv12, &small}) JexVideoFrameDestruct(f);
  EXPECT_EQ(fa.Problems(), "");
}

// Weighted blends of random odd-sized pictures against the per-sample
// rounding of current x (6 - s) + history x s over 6.
TEST(I420Blend, FrameBlendByStrength) {
  JexTestFailingAllocator al;
  JexVideoFrame current, history, out;
  for (JexVideoFrame* f : {&current, &history, &out})
    ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(f, JexVideoFourcc("I420"), 7, 5, nullptr, 0,
                                                      nullptr, al, al));
  // A fixed seed repeats the same pictures on every run. The unsigned arithmetic wraps by
  // definition, and bits 16 to 23 of each state become a sample.
  uint32_t seed = 12345;
  for (JexVideoFrame* f : {&current, &history}) {
    JexVideoFrameImpl* o = JexVideoFrameGetImpl(f);
    for (JexSizeT i = 0; i < o->base.size; ++i)
      o->base.data[i] = (uint8_t)((seed = seed * 1103515245u + 12345u) >> 16);
  }
  // Strength is the history's share in sixths: at 6 the output is the history alone, at 1 it is
  // five parts current.
  for (uint32_t s = 1; s <= 6; ++s) {
    ASSERT_TRUE(JexVideoFrameBlend(&current, &history, &out, s)) << s;
    for (JexSizeT p = 0; p < 3; ++p) {
      const JexVideoPlane* c = JexVideoFrameGetPlane(&current, p);
      const JexVideoPlane* h = JexVideoFrameGetPlane(&history, p);
      const JexVideoPlane* o = JexVideoFrameGetPlane(&out, p);
      ASSERT_EQ(o->width, p == 0 ? 7u : 4u);
      for (JexSizeT r = 0; r < o->height; ++r)
        for (JexSizeT x = 0; x < o->width; ++x) {
          int cv = c->buffer[c->offset + r * c->pitch + x];
          int hv = h->buffer[h->offset + r * h->pitch + x];
          // With current 10, history 13 and strength 3 this is (30 + 39) / 6 = 11.5, and adding
          // 0.5 before the cut to int gives 12, so halves round up.
          double expected = (cv * (6.0 - s) + hv * s) / 6.0;
          ASSERT_EQ(o->buffer[o->offset + r * o->pitch + x], (int)(expected + 0.5))
              << "strength " << s << " plane " << p << " at " << x << "," << r;
        }
    }
  }
  // Strengths outside 1 to 6 and pictures of other sizes or formats write nothing.
  JexVideoFrameImpl* o = JexVideoFrameGetImpl(&out);
  // Cleared once before the refused calls, so that the single scan after them catches a write by
  // any of the four.
  memset(o->base.data, 0, o->base.size);
  EXPECT_FALSE(JexVideoFrameBlend(&current, &history, &out, 0));
  EXPECT_FALSE(JexVideoFrameBlend(&current, &history, &out, 7));
  JexVideoFrame other, nv12;
  // 8x5 has the same 4x3 chroma as 7x5, so only the luma width tells the two apart.
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&other, JexVideoFourcc("I420"), 8, 5, nullptr,
                                                    0, nullptr, al, al));
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&nv12, JexVideoFourcc("NV12"), 7, 5, nullptr, 0,
                                                    nullptr, al, al));
  EXPECT_FALSE(JexVideoFrameBlend(&current, &other, &out, 3));
  EXPECT_FALSE(JexVideoFrameBlend(&nv12, &history, &out, 3));
  for (JexSizeT i = 0; i < o->base.size; ++i) ASSERT_EQ(o->base.data[i], 0);
  for (JexVideoFrame* f : {&current, &history, &out, &other, &nv12}) JexVideoFrameDestruct(f);
  EXPECT_EQ(al.Problems(), "");
}

}  // namespace
