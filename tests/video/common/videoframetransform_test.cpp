// Frame transforms: the step chain against the single steps, the property
// bookkeeping, the crop moved by rotation, sharing and the refusals.
#include "jex/video/common/jexvideoframetransform.h"

#include <gtest/gtest.h>
#include <libyuv.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "jex/os/jexproperties.h"
#include "jex/video/common/jexvideoframeconvert.h"
#include "jex/video/common/jexvideoframeinline.h"
#include "jex/video/common/jexvideoframeproperties.h"
#include "tests/common/failingallocator.h"

namespace videoframetransform_test {

namespace {

constexpr JexMediaFormat kI420 = JexVideoFourcc("I420");

// Packs the three planes of an I420 frame without row padding, so that frames with different
// pitches can be compared by their visible pixels. It reads exactly three planes and suits no
// other layout.
std::vector<uint8_t> Tight(const JexVideoFrame* f) {
  std::vector<uint8_t> out;
  const JexVideoFrameImpl* o = JexVideoFrameGetImpl(f);
  for (int i = 0; i < 3; ++i) {
    const JexVideoPlane& p = o->planes[i];
    // Chroma sizes round up: a luma width of 5 has 3 chroma samples per row.
    JexSizeT w = i == 0 ? o->width : (o->width + 1) / 2, h = i == 0 ? o->height : (o->height + 1) / 2;
    for (JexSizeT r = 0; r < h; ++r) out.insert(out.end(), p.buffer + p.offset + r * p.pitch, p.buffer + p.offset + r * p.pitch + w);
  }
  return out;
}

// A frame of reproducible noise together with the allocator that the tests also use for their
// results. The destructor releases the frame and then checks the allocator, so every frame built
// from fa must be destructed before the Source leaves scope.
struct Source {
  JexTestFailingAllocator fa;
  JexVideoFrame f;
  Source(JexMediaFormat fourcc, int w, int h, uint32_t seed = 1) {
    std::mt19937 random(seed);
    // Four bytes per pixel is enough for each format used here: I420 needs one and a half, YUY2
    // two. The surplus is passed along in the size and has to be accepted.
    std::vector<uint8_t> data((size_t)w * h * 4);
    for (auto& x : data) x = (uint8_t)random();
    EXPECT_TRUE(JexVideoFrameConstructFromKnownFormat(&f, fourcc, w, h, data.data(), data.size(), nullptr, fa, fa));
  }
  ~Source() {
    JexVideoFrameDestruct(&f);
    EXPECT_EQ(fa.Problems(), "");
  }
};

// Returns a transform with no step switched on, so a test sets only the fields of the steps it
// wants.
JexVideoFrameTransform Make() {
  JexVideoFrameTransform t;
  JexVideoFrameTransformConstructDefault(&t);
  return t;
}

TEST(VideoFrameTransform, ShareOrCopy) {
  Source s(kI420, 64, 32);
  JexVideoFrame r;
  // With no transform and an unchanged format the result is a second reference to the same object,
  // not a copy. It still has to be destructed like any other frame.
  ASSERT_TRUE(JexVideoFrameConstructTransformed(&r, kI420, nullptr, &s.f, s.fa, s.fa));
  EXPECT_EQ(r.object, s.f.object);
  JexVideoFrameDestruct(&r);
  // Width 100 with luma pitch 100 is not the house layout: copied into pitch 112.
  JexVideoPlane planes[3] = {{nullptr, 100 * 8, 100, 8, 100, 1, 0}, {nullptr, 50 * 4, 50, 4, 50, 1, 0}, {nullptr, 50 * 4, 50, 4, 50, 1, 0}};
  // The luma plane takes 100 * 8 = 800 bytes and each chroma plane 50 * 4 = 200, so u starts at
  // 800, v at 1000 and the total is 1200. The vector keeps ownership of the bytes and must outlive
  // the frame wrapped around them.
  std::vector<uint8_t> buffer(100 * 8 * 3 / 2, 7);
  planes[0].buffer = buffer.data();
  planes[1].buffer = buffer.data() + 800;
  planes[2].buffer = buffer.data() + 1000;
  JexVideoFrame narrow;
  ASSERT_TRUE(JexVideoFrameConstructWithExternalBuffer(&narrow, kI420, buffer.data(), buffer.size(), nullptr, nullptr, 100, 8, planes, 3, nullptr, s.fa));
  ASSERT_TRUE(JexVideoFrameConstructTransformed(&r, kI420, nullptr, &narrow, s.fa, s.fa));
  EXPECT_NE(r.object, narrow.object);
  // 112 is the next multiple of 16 above 100. As the pitches now differ, the pixels are compared
  // through Tight and not as whole buffers.
  EXPECT_EQ(JexVideoFrameGetPlane(&r, 0)->pitch, 112u);
  EXPECT_EQ(Tight(&r), Tight(&narrow));
  JexVideoFrameDestruct(&r);
  JexVideoFrameDestruct(&narrow);
}

TEST(VideoFrameTransform, ScaleRotateMirrorAgainstLibyuv) {
  Source s(kI420, 64, 32, 3);
  std::vector<uint8_t> src = Tight(&s.f);
  // The 64x32 luma plane takes 2048 bytes and each 32x16 chroma plane 512, which gives the offsets
  // 2048 and 2560 used for the expected pictures below.
  const uint8_t *y = src.data(), *u = y + 64 * 32, *v = u + 32 * 16;
  // Mirror.
  JexVideoFrameTransform t = Make();
  t.mirror = true;
  JexVideoFrame r;
  ASSERT_TRUE(JexVideoFrameConstructTransformed(&r, kI420, &t, &s.f, s.fa, s.fa));
  std::vector<uint8_t> want(src.size());
  libyuv::I420Mirror(y, 64, u, 32, v, 32, want.data(), 64, want.data() + 2048, 32, want.data() + 2560, 32, 64, 32);
  EXPECT_EQ(Tight(&r), want);
  EXPECT_TRUE(JexVideoFrameGetMirrored(&r));
  JexVideoFrameDestruct(&r);
  // Rotation 90 gives 32x64 and exchanges the pixel size.
  ASSERT_TRUE(JexVideoFrameSetBasicProperties(&s.f, 640, 320, 0, false, 0, false));
  t = Make();
  t.rotation = 90;
  ASSERT_TRUE(JexVideoFrameConstructTransformed(&r, kI420, &t, &s.f, s.fa, s.fa));
  EXPECT_EQ(JexVideoFrameGetWidth(&r), 32u);
  EXPECT_EQ(JexVideoFrameGetHeight(&r), 64u);
  EXPECT_EQ(JexVideoFrameGetRotation(&r), 90u);
  JexSizeT pw = 0, ph = 0;
  // The source carried a pixel size of 640x320, unlike its real 64x32, so the exchanged values can
  // only come from the property and not from the picture's dimensions.
  ASSERT_TRUE(JexVideoFrameGetPixelSize(&r, &pw, &ph));
  EXPECT_EQ(pw, 320u);
  EXPECT_EQ(ph, 640u);
  // The result has to equal one of libyuv's two quarter turns. The comparison accepts either
  // direction, while the stored angle is checked exactly.
  std::vector<uint8_t> a(src.size()), b(src.size());
  libyuv::I420Rotate(y, 64, u, 32, v, 32, a.data(), 32, a.data() + 2048, 16, a.data() + 2560, 16, 64, 32, libyuv::kRotate90);
  libyuv::I420Rotate(y, 64, u, 32, v, 32, b.data(), 32, b.data() + 2048, 16, b.data() + 2560, 16, 64, 32, libyuv::kRotate270);
  std::vector<uint8_t> got = Tight(&r);
  EXPECT_TRUE(got == a || got == b);
  JexVideoFrameDestruct(&r);
  // Rotation 90 with mirror stores 270 and mirrored.
  t.mirror = true;
  // Mirroring reverses the sense of a turn: a quarter turn followed by a mirror equals a mirror
  // followed by a three-quarter turn. That is why 90 is stored as 270 once the mirrored flag is
  // set.
  ASSERT_TRUE(JexVideoFrameConstructTransformed(&r, kI420, &t, &s.f, s.fa, s.fa));
  EXPECT_EQ(JexVideoFrameGetRotation(&r), 270u);
  EXPECT_TRUE(JexVideoFrameGetMirrored(&r));
  JexVideoFrameDestruct(&r);
  // Scale: halving, equal size, another ratio; an odd size fails.
  for (auto size : {std::pair<int, int>{32, 16}, {64, 32}, {48, 24}}) {
    t = Make();
    t.scaleWidth = size.first;
    t.scaleHeight = size.second;
    ASSERT_TRUE(JexVideoFrameConstructTransformed(&r, kI420, &t, &s.f, s.fa, s.fa)) << size.first;
    EXPECT_EQ(JexVideoFrameGetWidth(&r), (JexSizeT)size.first);
    // Scaling to the size the picture already has must not filter it, so the pixels have to match
    // exactly.
    if (size.first == 64) {
      EXPECT_EQ(Tight(&r), src);
    }
    JexVideoFrameDestruct(&r);
  }
  // The transform still holds 48x24 from the last turn of the loop, so this asks for 33x24. A
  // failed construct leaves r unconstructed, which is why no destruct follows.
  t.scaleWidth = 33;
  EXPECT_EQ(JexVideoFrameConstructTransformed(&r, kI420, &t, &s.f, s.fa, s.fa), nullptr);
  t.scaleHeight = 0;
  EXPECT_EQ(JexVideoFrameConstructTransformed(&r, kI420, &t, &s.f, s.fa, s.fa), nullptr);
}

TEST(VideoFrameTransform, FlipFoldsRotationAndMirror) {
  Source s(kI420, 32, 16, 5);
  JexVideoFrameTransform t = Make();
  // Together the two steps are a vertical flip. In this 32x16 picture the half turn takes (0,0) to
  // (31,15), and the mirror takes that to (0,15): the columns stay and the rows reverse.
  t.rotation = 180;
  t.mirror = true;
  JexVideoFrame r, flipped;
  ASSERT_TRUE(JexVideoFrameConstructTransformed(&r, JexVideoFourcc("BGRA"), &t, &s.f, s.fa, s.fa));
  ASSERT_TRUE(JexVideoFrameConstructI420WithFlip(&flipped, &s.f, false));
  // Upside down: row 0 of the result is the last row of the source.
  JexVideoFrame want;
  std::vector<uint8_t> src = Tight(&s.f), up(src.size());
  // A negative height makes libyuv read the source rows from the last one upwards, which builds
  // the flipped picture independently of the transform. The planes start at 0, 512 and 640 for a
  // 32x16 picture.
  libyuv::I420Copy(src.data(), 32, src.data() + 512, 16, src.data() + 640, 16, up.data(), 32, up.data() + 512, 16, up.data() + 640, 16, 32, -16);
  std::vector<uint8_t> bgra(32 * 16 * 4);
  JexVideoFrame upFrame;
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&upFrame, kI420, 32, 16, up.data(), up.size(), nullptr, s.fa, s.fa));
  ASSERT_TRUE(JexVideoFrameConstructConverted(&want, JexVideoFourcc("BGRA"), &upFrame, s.fa));
  const JexVideoPlane *pr = JexVideoFrameGetPlane(&r, 0), *pw = JexVideoFrameGetPlane(&want, 0);
  // A row holds 32 pixels of 4 bytes, so 128 bytes are compared and any padding up to the pitch is
  // ignored.
  for (int row = 0; row < 16; ++row)
    ASSERT_EQ(memcmp(pr->buffer + pr->offset + row * pr->pitch, pw->buffer + pw->offset + row * pw->pitch, 128), 0);
  EXPECT_EQ(JexVideoFrameGetRotation(&r), 180u);
  EXPECT_TRUE(JexVideoFrameGetMirrored(&r));
  for (JexVideoFrame* f : {&r, &flipped, &want, &upFrame}) JexVideoFrameDestruct(f);
}

TEST(VideoFrameTransform, CropMovesWithRotation) {
  JexVideoFrameTransform t = Make();
  t.cropWidth = 100;
  t.cropHeight = 50;
  t.cropX = 10;
  t.cropY = 20;
  JexVideoFrameTransform r90 = t, r270 = t;
  // Turning the 640x480 picture by 90 makes its bottom edge the left one. The new x is 480 - 20 -
  // 50 = 410, the new y is the old x of 10, and width and height change places.
  JexVideoFrameTransformRotateCrop(&r90, 640, 480, 90);
  EXPECT_EQ(r90.cropX, 410u);
  EXPECT_EQ(r90.cropY, 10u);
  EXPECT_EQ(r90.cropWidth, 50u);
  // The opposite turn makes the top edge the left one: x becomes the old y of 20, and y becomes
  // 640 - 10 - 100 = 530.
  JexVideoFrameTransformRotateCrop(&r270, 640, 480, 270);
  EXPECT_EQ(r270.cropX, 20u);
  EXPECT_EQ(r270.cropY, 530u);
  // A YUY2 source rotated during conversion and then cropped.
  Source s(JexVideoFourcc("YUY2"), 64, 48, 6);
  t = Make();
  t.rotation = 90;
  // The crop is given in coordinates of the unrotated source, so 20x10 comes out as 10x20 after
  // the quarter turn.
  t.cropWidth = 20;
  t.cropHeight = 10;
  t.cropX = 4;
  t.cropY = 6;
  JexVideoFrame r, plain, rotated;
  ASSERT_TRUE(JexVideoFrameConstructTransformed(&r, kI420, &t, &s.f, s.fa, s.fa));
  EXPECT_EQ(JexVideoFrameGetWidth(&r), 10u);
  EXPECT_EQ(JexVideoFrameGetHeight(&r), 20u);
  // The same through an unrotated conversion, the rotate step and a crop.
  ASSERT_TRUE(JexVideoFrameConstructI420(&plain, &s.f));
  JexVideoFrameTransform rot = Make();
  rot.rotation = 90;
  ASSERT_TRUE(JexVideoFrameConstructTransformed(&rotated, kI420, &rot, &plain, s.fa, s.fa));
  JexVideoFrameTransform c = Make();
  c.cropWidth = 10;
  c.cropHeight = 20;
  // The rotated picture is 48 wide, so the crop's left edge is 48 - 6 - 10 = 32 and its top is the
  // old x of 4. Here the crop is written directly in rotated coordinates, since this transform has
  // no rotation of its own.
  c.cropX = 48 - 6 - 10;
  c.cropY = 4;
  JexVideoFrame cropped;
  ASSERT_TRUE(JexVideoFrameConstructTransformed(&cropped, kI420, &c, &rotated, s.fa, s.fa));
  EXPECT_EQ(Tight(&r), Tight(&cropped));
  for (JexVideoFrame* f : {&r, &plain, &rotated, &cropped}) JexVideoFrameDestruct(f);
}

// A camera frame's crop is converted alone and the later steps clear only
// what lies outside their pictures: the whole buffer (margins and padding
// too, over memory the allocator scribbles) equals the one the step-by-step
// chain of full conversion, crop and scale into cleared frames gives.
TEST(VideoFrameTransform, CropFirstConversionMatchesTheFullChainByteForByte) {
  // One crop of a camera frame with an optional scale. A scaleWidth of 0 means that the crop is
  // the last step.
  struct Case {
    JexMediaFormat format;
    const char* name;
    int width, height;
    JexSizeT cropX, cropY, cropWidth, cropHeight, scaleWidth, scaleHeight;
    JexVideoMargins margins;
  };
  const Case cases[] = {
      {JexVideoFourcc("YUY2"), "YUY2", 160, 90, 0, 20, 160, 50, 120, 36, {0, 0, 0, 0}},    // the camera's 16:10 crop
      {JexVideoFourcc("YUY2"), "YUY2", 160, 90, 6, 4, 100, 60, 0, 0, {0, 0, 0, 0}},        // crop last
      {JexVideoFourcc("UYVY"), "UYVY", 128, 72, 2, 8, 96, 48, 48, 24, {16, 16, 8, 8}},     // with margins, 2:1
      {JexVideoFourcc("NV12"), "NV12", 128, 96, 16, 10, 64, 40, 32, 20, {0, 8, 0, 4}},
      {JexVideoFourcc("NV21"), "NV21", 64, 64, 4, 2, 58, 62, 0, 0, {0, 0, 0, 0}},          // odd chroma width
      {JexVideoFourcc("YUY2"), "YUY2", 160, 90, 3, 4, 100, 60, 80, 48, {0, 0, 0, 0}},      // odd x: whole conversion
      {JexVideoFourcc("YUY2"), "YUY2", 160, 90, 4, 4, 100, 61, 0, 0, {0, 0, 0, 0}},        // odd height: whole too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " crop " + std::to_string(c.cropX) + "," +
                 std::to_string(c.cropY));
    Source s(c.format, c.width, c.height, 11);
    JexVideoFrameTransform t = Make();
    t.cropX = c.cropX;
    t.cropY = c.cropY;
    t.cropWidth = c.cropWidth;
    t.cropHeight = c.cropHeight;
    t.scaleWidth = c.scaleWidth;
    t.scaleHeight = c.scaleHeight;
    t.margins = c.margins;
    JexVideoFrame r;
    ASSERT_TRUE(JexVideoFrameConstructTransformed(&r, kI420, &t, &s.f, s.fa, s.fa));

    JexVideoFrame whole, cropped, expected;
    // The reference goes the long way: convert everything, then copy the region at cropX, cropY
    // into a frame that already has the crop's size and margins.
    ASSERT_TRUE(JexVideoFrameConstructI420(&whole, &s.f));
    ASSERT_TRUE(JexVideoFrameConstructI420WithMargins(&cropped, c.cropWidth, c.cropHeight,
                                                      &c.margins, nullptr, s.fa, s.fa));
    ASSERT_TRUE(JexVideoFrameImplCrop(JexVideoFrameGetImpl(&cropped), JexVideoFrameGetImpl(&whole),
                                      c.cropX, c.cropY));
    // Without a scale the cropped frame is itself the expected result. It is still given its own
    // handle, so the cleanup below can destruct the same four frames in every case.
    if (c.scaleWidth != 0) {
      ASSERT_TRUE(JexVideoFrameConstructI420WithMargins(&expected, c.scaleWidth, c.scaleHeight,
                                                        &c.margins, nullptr, s.fa, s.fa));
      ASSERT_TRUE(JexVideoFrameScale(&expected, &cropped));
    } else {
      ASSERT_TRUE(JexVideoFrameConstructCopy(&expected, &cropped));
    }
    const JexVideoFrameImpl* got = JexVideoFrameGetImpl(&r);
    const JexVideoFrameImpl* want = JexVideoFrameGetImpl(&expected);
    // The sizes must match before the bytes are compared, because std::equal reads as many bytes
    // from b as a has.
    ASSERT_EQ(got->base.size, want->base.size);
    const uint8_t* a = (const uint8_t*)got->base.data;
    const uint8_t* b = (const uint8_t*)want->base.data;
    EXPECT_TRUE(std::equal(a, a + got->base.size, b));
    for (JexVideoFrame* f : {&r, &whole, &cropped, &expected}) JexVideoFrameDestruct(f);
  }
}

TEST(VideoFrameTransform, RefusalsAndSharpen) {
  Source s(kI420, 32, 16, 7);
  JexVideoFrame r;
  JexVideoFrameTransform t = Make();
  t.dither = 1;
  EXPECT_EQ(JexVideoFrameConstructTransformed(&r, kI420, &t, &s.f, s.fa, s.fa), nullptr);
  EXPECT_EQ(JexVideoFrameConstructTransformed(&r, JexVideoFourcc("yuv2"), &t, &s.f, s.fa, s.fa), nullptr);
  t = Make();
  // The sharpening level ends at 6: 7 is refused and 6 accepted. Only the accepted call constructs
  // r, so only that one is followed by a destruct.
  t.sharpen = 7;
  EXPECT_EQ(JexVideoFrameConstructTransformed(&r, kI420, &t, &s.f, s.fa, s.fa), nullptr);
  t.sharpen = 6;
  ASSERT_TRUE(JexVideoFrameConstructTransformed(&r, kI420, &t, &s.f, s.fa, s.fa));
  JexVideoFrameDestruct(&r);
  t = Make();
  t.cropWidth = 20;
  t.cropHeight = 10;
  // 13 + 20 = 33 runs one pixel past the 32-pixel width. An odd offset alone is no reason for
  // refusal, as the crop cases above show.
  t.cropX = 13;
  EXPECT_EQ(JexVideoFrameConstructTransformed(&r, kI420, &t, &s.f, s.fa, s.fa), nullptr);
  EXPECT_EQ(JexVideoFrameConstructTransformed(&r, JexVideoFourcc("JPEG"), nullptr, &s.f, s.fa, s.fa), nullptr);
}

TEST(VideoFrameTransform, Orientation) {
  Source s(kI420, 16, 16);
  JexVideoFrameTransform t = Make();
  ASSERT_TRUE(JexVideoFrameSetRotation(&s.f, 90));
  ASSERT_TRUE(JexVideoFrameTransformSetFromOrientation(&s.f, &t));
  // The transform undoes the frame's rotation: 90 + 270 is a full turn.
  EXPECT_EQ(t.rotation, 270);
  EXPECT_FALSE(t.mirror);
  JexProperties p;
  JexPropertiesConstruct(&p, s.fa);
  // Combines the source's properties with the transform into an empty set. A resulting rotation of
  // 0 is expressed by leaving the entry out, so the lookup returns null.
  ASSERT_TRUE(JexVideoFramePropertiesApplyTransform(&p, JexVideoFrameGetProperties(&s.f), &t));
  EXPECT_EQ(JexPropertiesGetUint(&p, "rotation"), nullptr);
  JexPropertiesDestruct(&p);
  ASSERT_TRUE(JexVideoFrameSetMirrored(&s.f, true));
  t = Make();
  ASSERT_TRUE(JexVideoFrameTransformSetFromOrientation(&s.f, &t));
  // On a mirrored frame the sense of the turn is reversed, so another 90 brings it upright where
  // an unmirrored one needs 270. The second mirror cancels the first, and neither property is
  // left.
  EXPECT_EQ(t.rotation, 90);
  EXPECT_TRUE(t.mirror);
  JexPropertiesConstruct(&p, s.fa);
  ASSERT_TRUE(JexVideoFramePropertiesApplyTransform(&p, JexVideoFrameGetProperties(&s.f), &t));
  EXPECT_EQ(JexPropertiesGetUint(&p, "rotation"), nullptr);
  EXPECT_EQ(JexPropertiesGetBool(&p, "mirrored"), nullptr);
  JexPropertiesDestruct(&p);
  // An angle that is not a quarter turn cannot be undone by the transform. The call fails and
  // leaves the rotation at its default of 0.
  ASSERT_TRUE(JexVideoFrameSetRotation(&s.f, 45));
  t = Make();
  EXPECT_FALSE(JexVideoFrameTransformSetFromOrientation(&s.f, &t));
  EXPECT_EQ(t.rotation, 0);
}

TEST(VideoFrameTransform, IntoRefillsOrRepoints) {
  Source s(kI420, 32, 16, 9);
  JexVideoFrameTransform t = Make();
  t.scaleWidth = 16;
  t.scaleHeight = 8;
  JexVideoFrame d;
  ASSERT_TRUE(JexVideoFrameConstructI420WithMargins(&d, 16, 8, nullptr, nullptr, s.fa, s.fa));
  // Kept for its identity only: it tells whether the next call refilled the frame in place or put
  // a new object behind the handle.
  void* object = d.object;
  ASSERT_TRUE(JexVideoFrameTransformInto(&d, &s.f, 0, &t));
  EXPECT_EQ(d.object, object);
  JexVideoFrame r;
  ASSERT_TRUE(JexVideoFrameConstructTransformed(&r, kI420, &t, &s.f, s.fa, s.fa));
  EXPECT_EQ(Tight(&d), Tight(&r));
  t.scaleWidth = 20;
  t.scaleHeight = 10;
  // The frame in d is 16x8 and cannot hold a 20x10 result, so the handle is pointed at a new frame
  // and the old one is released.
  ASSERT_TRUE(JexVideoFrameTransformInto(&d, &s.f, 0, &t));
  EXPECT_NE(d.object, object);
  EXPECT_EQ(JexVideoFrameGetWidth(&d), 20u);
  JexVideoFrameDestruct(&r);
  JexVideoFrameDestruct(&d);
}

TEST(VideoFrameTransform, ConstructorUnwinds) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexVideoFrame s, r;
    // The pixels come from the ordinary heap, so they are not among the allocations made to fail.
    // YUY2 takes two bytes per pixel.
    std::vector<uint8_t> data(64 * 32 * 2, 9);
    if (!JexVideoFrameConstructFromKnownFormat(&s, JexVideoFourcc("YUY2"), 64, 32, data.data(), data.size(), nullptr, a, a))
      return false;
    JexVideoFrameTransform t;
    JexVideoFrameTransformConstructDefault(&t);
    // Many steps are asked for at once so that a failure can strike while intermediate frames are
    // alive. The quarter turn makes the picture 32x64, and 16x32 keeps that ratio.
    t.rotation = 90;
    t.scaleWidth = 16;
    t.scaleHeight = 32;
    t.sharpen = 2;
    bool ok = JexVideoFrameConstructTransformed(&r, JexVideoFourcc("BGRA"), &t, &s, a, a) != nullptr;
    if (ok) JexVideoFrameDestruct(&r);
    JexVideoFrameDestruct(&s);
    return ok;
  });
}

}  // namespace

}  // namespace videoframetransform_test
