// Frame format conversion: lossless pairs against libyuv, the format sets,
// sharing, in-place refills, the MJPG rebuild, rotation, and the failures.
#include "jex/video/common/jexvideoframeconvert.h"

#include <gtest/gtest.h>
#include <libyuv.h>

#include <random>
#include <vector>

#include "jex/os/jexrandom.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/video/common/jexvideoframeinline.h"
#include "tests/common/failingallocator.h"

namespace videoframeconvert_test {

namespace {

// Builds small frames over known or random bytes, runs them through the conversion calls, and
// compares the visible pixels with libyuv's output or with a second conversion of the same
// picture. Tight removes pitch and offset, so frames with different plane layouts compare as plain
// vectors. The tests that own a JexTestFailingAllocator destruct their frames first and expect an
// empty Problems() string last, so a frame added to a test must be destructed before that check.
// The random source is process-wide state: one test needs it to be down at first, then brings it
// up and down itself.
constexpr JexMediaFormat kI420 = JexVideoFourcc("I420");

// The seed fixes the sequence, so a failing comparison shows the same bytes on the next run.
std::vector<uint8_t> Random(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> v(n);
  for (auto& x : v) x = (uint8_t)random();
  return v;
}

// The visible picture of an I420 frame as tight planes.
std::vector<uint8_t> Tight(const JexVideoFrame* f) {
  std::vector<uint8_t> out;
  const JexVideoFrameImpl* o = JexVideoFrameGetImpl(f);
  for (int i = 0; i < 3; ++i) {
    const JexVideoPlane& p = o->planes[i];
    // Chroma sizes round up, so an odd last column or row still has a sample. A 38 x 22 picture
    // gives two planes of 19 x 11, and the result holds 836 + 2 * 209 = 1254 bytes.
    JexSizeT w = i == 0 ? o->width : (o->width + 1) / 2, h = i == 0 ? o->height : (o->height + 1) / 2;
    for (JexSizeT r = 0; r < h; ++r) {
      // The offset leads to the first visible byte and the pitch from row to row, so padding after
      // the w visible bytes is left out. Samples are taken as adjacent, which holds for planes
      // with a step of 1.
      const uint8_t* row = p.buffer + p.offset + r * p.pitch;
      out.insert(out.end(), row, row + w);
    }
  }
  return out;
}

// Reads through the handle, so the frame must still be constructed when this is called.
uint32_t UseCount(const JexVideoFrame* f) { return __atomic_load_n(&f->refCount->useCount, __ATOMIC_ACQUIRE); }

TEST(VideoFrameConvert, FormatSets) {
  EXPECT_TRUE(JexVideoFormatNeedsConversion(kI420, JexVideoFourcc("NV12")));
  EXPECT_TRUE(JexVideoFormatNeedsConversion(JexVideoFourcc("BGRA"), kI420));
  // False covers two cases: equal formats, which need no work, and pairs such as RGBA to BGRA that
  // the converter does not offer. JPEG to I420 is false as well, although
  // JexVideoFrameConstructI420 does decode a JPEG frame in the still picture tests.
  EXPECT_FALSE(JexVideoFormatNeedsConversion(kI420, kI420));
  EXPECT_FALSE(JexVideoFormatNeedsConversion(JexVideoFourcc("RGBA"), JexVideoFourcc("BGRA")));
  EXPECT_FALSE(JexVideoFormatNeedsConversion(JexVideoFourcc("JPEG"), kI420));
  EXPECT_TRUE(JexVideoFormatNeedsConversion(kI420, JexVideoFourcc("MJPG")));
  EXPECT_TRUE(JexVideoFormatCanFlipToI420(JexVideoFourcc("BYR1")));
  EXPECT_FALSE(JexVideoFormatCanFlipToI420(JexVideoFourcc("MJPG")));
  EXPECT_TRUE(JexVideoFormatCanDitherFromI420(JexVideoFourcc("2vuy")));
  // FlipAndDither shows the effect of this: yuv2 fails at dither level 1 and succeeds at level 0.
  EXPECT_FALSE(JexVideoFormatCanDitherFromI420(JexVideoFourcc("yuv2")));
  EXPECT_TRUE(JexVideoFormatCanRotateToI420(JexVideoFourcc("420v")));
  EXPECT_FALSE(JexVideoFormatCanRotateToI420(JexVideoFourcc("BGRA")));
}

TEST(VideoFrameConvert, I420IsShared) {
  JexTestFailingAllocator fa;
  JexVideoFrame s, d;
  // 64 * 48 * 3 / 2 is 4608 bytes: 3072 of luma and two chroma planes of 768.
  std::vector<uint8_t> data = Random(64 * 48 * 3 / 2, 1);
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&s, kI420, 64, 48, data.data(), data.size(), nullptr, fa, fa));
  ASSERT_TRUE(JexVideoFrameConstructI420(&d, &s));
  // The source already has the wanted format, so the new handle points at the same object and the
  // count goes from 1 to 2. No pixels are copied.
  EXPECT_EQ(d.object, s.object);
  EXPECT_EQ(UseCount(&s), 2u);
  // The handle gives up its share before it is used again; constructing over a live one would lose
  // that reference.
  JexVideoFrameDestruct(&d);
  // The general constructor takes the same shortcut when the target format equals the source's.
  ASSERT_TRUE(JexVideoFrameConstructConverted(&d, kI420, &s, fa));
  EXPECT_EQ(d.object, s.object);
  JexVideoFrameDestruct(&d);
  JexVideoFrameDestruct(&s);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(VideoFrameConvert, SemiPlanarAndPackedAgainstLibyuv) {
  JexTestFailingAllocator fa;
  // The second size has chroma planes of 19 x 11, odd both ways, so code that counts on even or
  // aligned chroma rows shows up there.
  for (auto size : {std::pair<int, int>{64, 48}, {38, 22}}) {
    const int w = size.first, h = size.second, cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<uint8_t> nv = Random(w * h + 2 * cw * ch, w);
    std::vector<uint8_t> want(w * h + 2 * cw * ch);
    // The expected planes lie as Y, U, V without gaps, in the order Tight writes them, so one
    // vector comparison covers the whole picture.
    uint8_t *wy = want.data(), *wu = wy + w * h, *wv = wu + cw * ch;
    for (const char* code : {"NV12", "NV21"}) {
      JexVideoFrame s, d;
      // The cast gives the pointer back the array type of a four-letter literal with its
      // terminator, which the loop variable has lost.
      ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&s, JexVideoFourcc(*(const char(*)[5])code), w, h,
                                                        nv.data(), nv.size(), nullptr, fa, fa));
      ASSERT_TRUE(JexVideoFrameConstructI420(&d, &s)) << code;
      // The last digit tells the two codes apart. They differ only in whether U or V comes first
      // in each chroma pair.
      if (code[3] == '2')
        libyuv::NV12ToI420(nv.data(), w, nv.data() + w * h, 2 * cw, wy, w, wu, cw, wv, cw, w, h);
      else
        libyuv::NV21ToI420(nv.data(), w, nv.data() + w * h, 2 * cw, wy, w, wu, cw, wv, cw, w, h);
      EXPECT_EQ(Tight(&d), want) << code << " " << w << "x" << h;
      JexVideoFrameDestruct(&d);
      JexVideoFrameDestruct(&s);
    }
    // I420 to YUY2 and UYVY packs losslessly.
    JexVideoFrame s;
    std::vector<uint8_t> i420 = Random(w * h + 2 * cw * ch, h);
    ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&s, kI420, w, h, i420.data(), i420.size(), nullptr, fa, fa));
    const uint8_t *y = i420.data(), *u = y + w * h, *v = u + cw * ch;
    for (const char* code : {"YUY2", "UYVY"}) {
      JexVideoFrame d;
      // Packing only interleaves samples that are already there, so the result must match libyuv
      // to the byte and no tolerance is needed.
      ASSERT_TRUE(JexVideoFrameConstructConverted(&d, JexVideoFourcc(*(const char(*)[5])code), &s, fa)) << code;
      // Two pixels share four bytes, so a row takes 4 * cw bytes: 76 for a width of 38.
      std::vector<uint8_t> packed(2 * cw * 2 * h);
      if (code[0] == 'Y')
        libyuv::I420ToYUY2(y, w, u, cw, v, cw, packed.data(), 2 * cw * 2, w, h);
      else
        libyuv::I420ToUYVY(y, w, u, cw, v, cw, packed.data(), 2 * cw * 2, w, h);
      const JexVideoPlane* p = JexVideoFrameGetPlane(&d, 0);
      // Rows are compared one at a time because the frame's pitch may be larger than the 2 * w
      // bytes that carry pixels.
      for (int r = 0; r < h; ++r)
        EXPECT_EQ(memcmp(p->buffer + p->offset + r * p->pitch, &packed[r * 4 * cw], 2 * w), 0) << code << " row " << r;
      JexVideoFrameDestruct(&d);
    }
    JexVideoFrameDestruct(&s);
  }
  EXPECT_EQ(fa.Problems(), "");
}

TEST(VideoFrameConvert, FreshBuffersAreWholeWritten) {
  // The failing allocator scribbles 0xA5; a converted frame keeps none of it.
  JexTestFailingAllocator fa;
  // An even grey of 0x42 gives a luma far below 0xA5 and a chroma near 128, so a 0xA5 found later
  // can only be left over from the allocator. The odd 37 x 23 size makes the rounded-up chroma
  // edge part of the check.
  std::vector<uint8_t> bgra(37 * 23 * 4, 0x42);
  JexVideoFrame s, d;
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&s, JexVideoFourcc("BGRA"), 37, 23, bgra.data(), bgra.size(), nullptr, fa, fa));
  ASSERT_TRUE(JexVideoFrameConstructI420(&d, &s));
  const JexVideoFrameImpl* o = JexVideoFrameGetImpl(&d);
  // Walks the whole allocation and not just the visible picture, so padding after rows and between
  // planes must have been written too.
  for (JexSizeT i = 0; i < o->base.size; ++i) ASSERT_NE(o->base.data[i], 0xA5) << i;
  JexVideoFrameDestruct(&d);
  JexVideoFrameDestruct(&s);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(VideoFrameConvert, FlipAndDither) {
  JexTestFailingAllocator fa;
  const int w = 32, h = 16;
  std::vector<uint8_t> bgra = Random(w * h * 4, 9), flipped(bgra.size());
  // Builds the upside-down picture by hand: row 0 is taken from row 15, row 1 from row 14, and so
  // on.
  for (int r = 0; r < h; ++r) memcpy(&flipped[r * w * 4], &bgra[(h - 1 - r) * w * 4], w * 4);
  JexVideoFrame s, t, a, b;
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&s, JexVideoFourcc("BGRA"), w, h, bgra.data(), bgra.size(), nullptr, fa, fa));
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&t, JexVideoFourcc("BGRA"), w, h, flipped.data(), flipped.size(), nullptr, fa, fa));
  // Flipping while converting must equal converting a picture that was flipped beforehand. The
  // even height keeps chroma row pairs together: rows 14 and 15 become rows 1 and 0.
  ASSERT_TRUE(JexVideoFrameConstructI420WithFlip(&a, &s, true));
  ASSERT_TRUE(JexVideoFrameConstructI420(&b, &t));
  EXPECT_EQ(Tight(&a), Tight(&b));
  // yuv2 converts without dithering and then reports the dither level.
  JexVideoFrame y2;
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&y2, JexVideoFourcc("yuv2"), w, h, nullptr, 0, nullptr, fa, fa));
  EXPECT_FALSE(JexVideoFrameImplConvert(JexVideoFrameGetImpl(&y2), JexVideoFrameGetImpl(&a), false, 1));
  EXPECT_TRUE(JexVideoFrameImplConvert(JexVideoFrameGetImpl(&y2), JexVideoFrameGetImpl(&a), false, 0));
  // BGRA with dither 1 differs from dither 0 somewhere.
  JexVideoFrame c0, c1;
  // Null data with size 0 gives a frame with planes but no picture, to be filled by the
  // conversions below.
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&c0, JexVideoFourcc("BGRA"), w, h, nullptr, 0, nullptr, fa, fa));
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&c1, JexVideoFourcc("BGRA"), w, h, nullptr, 0, nullptr, fa, fa));
  EXPECT_TRUE(JexVideoFrameImplConvert(JexVideoFrameGetImpl(&c0), JexVideoFrameGetImpl(&a), false, 0));
  // This holds only while the random source is down, so a test that left it initialized in the
  // same process would break it.
  EXPECT_FALSE(JexVideoFrameImplConvert(JexVideoFrameGetImpl(&c1), JexVideoFrameGetImpl(&a), false, 1))
      << "no random source yet: the dithered conversion fails";
  ASSERT_TRUE(JexRandomInitialize());
  EXPECT_TRUE(JexVideoFrameImplConvert(JexVideoFrameGetImpl(&c1), JexVideoFrameGetImpl(&a), false, 1));
  // Taken down again so that a repeated run of this test starts from the state the failure above
  // needs.
  JexRandomUninitialize();
  EXPECT_NE(memcmp(JexVideoFrameGetPlane(&c0, 0)->buffer, JexVideoFrameGetPlane(&c1, 0)->buffer, w * h * 4), 0);
  // A flip from I420 and dithering into I420 are refused.
  EXPECT_FALSE(JexVideoFrameImplConvert(JexVideoFrameGetImpl(&c0), JexVideoFrameGetImpl(&a), true, 0));
  EXPECT_FALSE(JexVideoFrameImplConvert(JexVideoFrameGetImpl(&b), JexVideoFrameGetImpl(&s), false, 1));
  for (JexVideoFrame* f : {&s, &t, &a, &b, &y2, &c0, &c1}) JexVideoFrameDestruct(f);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(VideoFrameConvert, Refusals) {
  JexTestFailingAllocator fa;
  JexVideoFrame bgra, i420, d;
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&bgra, JexVideoFourcc("BGRA"), 16, 8, nullptr, 0, nullptr, fa, fa));
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&i420, kI420, 16, 8, nullptr, 0, nullptr, fa, fa));
  // A null result leaves nothing constructed in d, which is why the same variable serves each
  // refusal and is never destructed.
  EXPECT_EQ(JexVideoFrameConstructConverted(&d, JexVideoFourcc("RGBA"), &bgra, fa), nullptr);
  EXPECT_EQ(JexVideoFrameConstructConverted(&d, JexVideoFourcc("JPEG"), &i420, fa), nullptr);
  // JexVideoFormatNeedsConversion answers true for this pair, yet the constructor refuses it. A
  // true answer there is no promise that this call succeeds.
  EXPECT_EQ(JexVideoFrameConstructConverted(&d, JexVideoFourcc("NV12"), &i420, fa), nullptr);
  // An interleaved chroma plane fails every conversion.
  JexVideoFrameGetImpl(&i420)->planes[1].step = 2;
  // I420 to BGRA works in the other tests, so the changed step is the one reason for this failure.
  // The next line checks the same plane as a destination.
  EXPECT_EQ(JexVideoFrameConstructConverted(&d, JexVideoFourcc("BGRA"), &i420, fa), nullptr);
  EXPECT_FALSE(JexVideoFrameImplConvert(JexVideoFrameGetImpl(&bgra), JexVideoFrameGetImpl(&i420), false, 0));
  // The step goes back to 1 so that the size check below is not refused for the wrong reason.
  JexVideoFrameGetImpl(&i420)->planes[1].step = 1;
  // Sizes must match.
  JexVideoFrame other;
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&other, kI420, 16, 10, nullptr, 0, nullptr, fa, fa));
  // BGRA to I420 is a supported pair, so only the height, 10 against 8, can cause the refusal.
  EXPECT_FALSE(JexVideoFrameImplConvert(JexVideoFrameGetImpl(&other), JexVideoFrameGetImpl(&bgra), false, 0));
  for (JexVideoFrame* f : {&bgra, &i420, &other}) JexVideoFrameDestruct(f);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(VideoFrameConvert, ConvertIntoRefillsOrRepoints) {
  JexTestFailingAllocator fa;
  const int w = 48, h = 32;
  std::vector<uint8_t> i420 = Random(w * h * 3 / 2, 5);
  JexVideoFrame s, d;
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&s, kI420, w, h, i420.data(), i420.size(), nullptr, fa, fa));
  ASSERT_TRUE(JexVideoFrameConstructConverted(&d, JexVideoFourcc("BGRA"), &s, fa));
  // The object pointer identifies the frame behind the handle: equal afterwards means refilled,
  // different means replaced.
  void* object = d.object;
  // d is the sole holder and already has the right size, so its buffer can be written again.
  ASSERT_TRUE(JexVideoFrameConvertInto(&d, &s, 0));
  EXPECT_EQ(d.object, object);  // refilled in place
  // A second holder keeps its pixels: the refill goes to a new frame.
  JexVideoFrame keep;
  JexVideoFrameConstructCopy(&keep, &d);
  // With keep sharing the object, writing in place would change the pixels keep shows. The call
  // leaves that object to keep and points d at a new one.
  ASSERT_TRUE(JexVideoFrameConvertInto(&d, &s, 0));
  EXPECT_NE(d.object, keep.object);
  JexVideoFrameDestruct(&keep);
  // A destination laid out for another size: a new frame of the source's.
  JexVideoFrame m;
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&m, JexVideoFourcc("BGRA"), w, h + 2, nullptr, 0, nullptr, fa, fa));
  object = m.object;
  ASSERT_TRUE(JexVideoFrameConvertInto(&m, &s, 0));
  EXPECT_NE(m.object, object);
  EXPECT_EQ(JexVideoFrameGetHeight(&m), (JexSizeT)h);
  // m and d now both hold the BGRA form of s, so their visible rows must agree even if their
  // layouts differ. Each row is found through its own frame's offset and pitch.
  const JexVideoPlane *pm = JexVideoFrameGetPlane(&m, 0), *pd = JexVideoFrameGetPlane(&d, 0);
  for (int r = 0; r < h; ++r)
    ASSERT_EQ(memcmp(pm->buffer + pm->offset + r * pm->pitch, pd->buffer + pd->offset + r * pd->pitch, w * 4), 0);
  EXPECT_FALSE(JexVideoFrameConvertInto(&m, &d, kI420 + 1));
  for (JexVideoFrame* f : {&s, &d, &m}) JexVideoFrameDestruct(f);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(VideoFrameConvert, MjpgRebuild) {
  JexTestFailingAllocator fa;
  std::vector<uint8_t> mjpg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x06, 1, 2, 3, 4, 0xFF, 0xDB, 9, 9, 0xFF, 0xD9};
  // Compressed data has no rows, so the plane has pitch 0; its size is the byte count of the whole
  // picture.
  JexVideoPlane plane = {mjpg.data(), mjpg.size(), 64, 48, 0, 1, 0};
  JexVideoFrame s, d;
  // The frame uses the vector's own memory, and the change to mjpg[1] further down reaches it that
  // way. The vector must outlive s and must not be resized meanwhile.
  ASSERT_TRUE(JexVideoFrameConstructWithExternalBuffer(&s, JexVideoFourcc("MJPG"), mjpg.data(), mjpg.size(), nullptr, nullptr, 64, 48, &plane, 1, nullptr, fa));
  ASSERT_TRUE(JexVideoFrameConstructConverted(&d, JexVideoFourcc("JPEG"), &s, fa));
  const JexVideoPlane* p = JexVideoFrameGetPlane(&d, 0);
  // The first 10 input bytes give way to a head of 440 bytes: 16 - 10 + 440 = 446. The remaining 6
  // bytes then follow unchanged at offset 440.
  ASSERT_EQ(p->size, mjpg.size() - 10 + 440);
  EXPECT_EQ(p->buffer[0], 0xFF);
  EXPECT_EQ(p->buffer[1], 0xD8);
  EXPECT_EQ(memcmp(p->buffer + 440, mjpg.data() + 10, 6), 0);
  JexVideoFrameDestruct(&d);
  // Not a JPEG start, or too short: refused.
  mjpg[1] = 0xD9;
  EXPECT_EQ(JexVideoFrameConstructJpegFromMjpg(&d, &s, fa), nullptr);
  JexVideoFrameDestruct(&s);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(VideoFrameConvert, RotationAndCopy) {
  JexTestFailingAllocator fa;
  const int w = 32, h = 16;
  std::vector<uint8_t> nv = Random(w * h * 3 / 2, 8);
  JexVideoFrame s, plain, r0, r90, r270;
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&s, JexVideoFourcc("NV12"), w, h, nv.data(), nv.size(), nullptr, fa, fa));
  ASSERT_TRUE(JexVideoFrameConstructI420(&plain, &s));
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&r0, kI420, w, h, nullptr, 0, nullptr, fa, fa));
  // Quarter turns swap the sides, so these destinations are 16 wide and 32 high.
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&r90, kI420, h, w, nullptr, 0, nullptr, fa, fa));
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&r270, kI420, h, w, nullptr, 0, nullptr, fa, fa));
  EXPECT_TRUE(JexVideoFrameImplConvertWithRotation(JexVideoFrameGetImpl(&r0), JexVideoFrameGetImpl(&s), 0));
  EXPECT_EQ(Tight(&r0), Tight(&plain));
  // The destination has the unturned 32 x 16 shape, which does not fit a quarter turn.
  EXPECT_FALSE(JexVideoFrameImplConvertWithRotation(JexVideoFrameGetImpl(&r0), JexVideoFrameGetImpl(&s), 90));
  // Here the shape would fit a quarter turn, so it is the angle of 45 that is refused.
  EXPECT_FALSE(JexVideoFrameImplConvertWithRotation(JexVideoFrameGetImpl(&r90), JexVideoFrameGetImpl(&s), 45));
  EXPECT_TRUE(JexVideoFrameImplConvertWithRotation(JexVideoFrameGetImpl(&r90), JexVideoFrameGetImpl(&s), 90));
  EXPECT_TRUE(JexVideoFrameImplConvertWithRotation(JexVideoFrameGetImpl(&r270), JexVideoFrameGetImpl(&s), 270));
  // Both quarter turns against libyuv's, whichever way round it counts.
  std::vector<uint8_t> src = Tight(&plain), a(src.size()), b(src.size());
  const uint8_t *y = src.data(), *u = y + w * h, *v = u + w * h / 4;
  // The turned planes have pitches of 16 and 8. U starts at 512 and V at 640, the same tight order
  // that Tight gives for the rotated frames.
  libyuv::I420Rotate(y, w, u, w / 2, v, w / 2, a.data(), h, a.data() + w * h, h / 2, a.data() + w * h * 5 / 4, h / 2, w, h, libyuv::kRotate90);
  libyuv::I420Rotate(y, w, u, w / 2, v, w / 2, b.data(), h, b.data() + w * h, h / 2, b.data() + w * h * 5 / 4, h / 2, w, h, libyuv::kRotate270);
  std::vector<uint8_t> got90 = Tight(&r90), got270 = Tight(&r270);
  // Either direction passes, but the two results must be opposite turns: producing the same turn
  // for 90 and 270 fails both halves.
  EXPECT_TRUE((got90 == a && got270 == b) || (got90 == b && got270 == a));
  // Same-format copy.
  JexVideoFrame copy;
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&copy, kI420, w, h, nullptr, 0, nullptr, fa, fa));
  EXPECT_TRUE(JexVideoFrameImplCopyPixels(JexVideoFrameGetImpl(&copy), JexVideoFrameGetImpl(&plain)));
  EXPECT_EQ(Tight(&copy), Tight(&plain));
  // Both frames are I420 with equally many pixels, but 16 x 32 is not 32 x 16, so the copy is
  // refused.
  EXPECT_FALSE(JexVideoFrameImplCopyPixels(JexVideoFrameGetImpl(&r90), JexVideoFrameGetImpl(&plain)));
  for (JexVideoFrame* f : {&s, &plain, &r0, &r90, &r270, &copy}) JexVideoFrameDestruct(f);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(VideoFrameConvert, ConstructorsUnwind) {
  std::vector<uint8_t> nv = Random(32 * 16 * 3 / 2, 2);
  // The callback returns true only when both constructors succeeded. Whatever was built by then
  // must be released on either path, since the allocator may refuse any of the allocations.
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexVideoFrame s, d;
    if (!JexVideoFrameConstructFromKnownFormat(&s, JexVideoFourcc("NV12"), 32, 16, nv.data(), nv.size(), nullptr, a, a))
      return false;
    bool ok = JexVideoFrameConstructI420(&d, &s) != nullptr;
    // d exists only if its constructor succeeded, while s is released either way.
    if (ok) JexVideoFrameDestruct(&d);
    JexVideoFrameDestruct(&s);
    return ok;
  });
}

}  // namespace

}  // namespace videoframeconvert_test
