// Plane layouts of the known formats, the layout and room checks, the
// visible-area narrowing and the conversion list.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/video/common/jexvideoframeinline.h"

namespace {

constexpr JexMediaFormat kI420 = JexVideoFourcc("I420");

// count is the return value of the layout call. The tests read zero as a refused layout, so they
// check it before they look into planes.
struct Layout {
  JexVideoPlane planes[4];
  JexSizeT count;
};

// Margins go in as {4, 4, 2, 2} for four columns on either side and two rows above and below. With
// the default null data and zero size the call only computes geometry. With a buffer it also
// checks the size and places the planes in it.
Layout Lay(JexMediaFormat fourcc, JexSizeT w, JexSizeT h, JexVideoMargins m = {0, 0, 0, 0},
           bool round = false, void* data = nullptr, JexSizeT size = 0) {
  Layout l{};
  // The margins pointer is non-null here even when all four are zero. A test that needs the
  // null-margins path has to call the construct function directly, as CompressedAndUnknownLayouts
  // does.
  l.count = JexVideoPlaneConstructArrayFromFormatWithMargins(l.planes, 4, fourcc, data, size, w, h,
                                                             &m, round);
  return l;
}

// Codes stand back to back, four characters each, so code n starts at byte 4 * n and index 23 is
// byte 92. Shorter codes are padded with spaces. Leaving out the padding of one entry would shift
// all the entries after it.
TEST(VideoFormat, FourccTableHoldsTheCodesInOrder) {
  EXPECT_EQ(strlen(JexVideoFormatFourccTable), 4u * JEX_VIDEOFORMAT_FOURCC_COUNT);
  EXPECT_EQ(std::string(JexVideoFormatFourccTable, 4), "NULL");
  EXPECT_EQ(std::string(JexVideoFormatFourccTable + 4 * 14, 4), "raw ");
  EXPECT_EQ(std::string(JexVideoFormatFourccTable + 4 * 23, 4), "Y8  ");
  EXPECT_EQ(std::string(JexVideoFormatFourccTable + 4 * 35, 4), "fl32");
}

TEST(VideoFormat, PlaneInfoTable) {
  struct Case {
    const char* code;
    bool known;
    // bpp counts bytes per pixel along a row of the first plane, not the average over the picture.
    // M420 has 3 because one stored row covers two picture lines, and compressed formats have 0.
    JexSizeT planes, bpp;
    bool compressed;
  };
  const Case cases[] = {{"I420", true, 3, 1, false},  {"NV21", true, 2, 1, false},
                        {"2vuy", true, 1, 2, false},  {"M420", true, 1, 3, false},
                        {"BYR2", true, 1, 4, false},  {"avc1", true, 1, 0, true},
                        {"yuvu", false, 0, 0, false}, {"I444", false, 0, 0, false}};
  for (const Case& c : cases) {
    // JexVideoFourcc is given a reference to a five-character array, as a string literal would be.
    // The cast restores that type from the plain pointer, so each code in the table must have
    // exactly four characters plus the terminator.
    JexMediaFormat code = JexVideoFourcc(*(const char(*)[5])c.code);
    JexSizeT planes = 0, bpp = 0;
    bool compressed = false;
    ASSERT_EQ(JexVideoFormatGetPlaneInfo(code, &planes, &bpp, &compressed), c.known) << c.code;
    // For an unknown code only the false result counts. The output values are not looked at.
    if (!c.known) continue;
    EXPECT_EQ(planes, c.planes) << c.code;
    EXPECT_EQ(bpp, c.bpp) << c.code;
    EXPECT_EQ(compressed, c.compressed) << c.code;
  }
}

TEST(VideoFormat, I420LayoutWithoutMargins) {
  Layout l = Lay(kI420, 640, 480);
  ASSERT_EQ(l.count, 3u);
  EXPECT_EQ(l.planes[0].pitch, 640u);
  EXPECT_EQ(l.planes[1].pitch, 320u);
  EXPECT_EQ(l.planes[2].pitch, 320u);
  EXPECT_EQ(l.planes[0].size, 307200u);
  EXPECT_EQ(l.planes[1].size, 76800u);
  // Offsets are unsigned, so a sum of zero checks in one line that no plane is shifted when there
  // are no margins.
  EXPECT_EQ(l.planes[0].offset + l.planes[1].offset + l.planes[2].offset, 0u);
  // The buffer is an exact fit: 307200 luma bytes and two chroma planes of 320 * 240 = 76800 make
  // 460800. The planes follow each other without gaps, so the third starts at 307200 + 76800 =
  // 384000.
  std::vector<uint8_t> data(460800);
  Layout d = Lay(kI420, 640, 480, {0, 0, 0, 0}, false, data.data(), data.size());
  ASSERT_EQ(d.count, 3u);
  EXPECT_EQ(d.planes[1].buffer, data.data() + 307200);
  EXPECT_EQ(d.planes[2].buffer, data.data() + 384000);
}

TEST(VideoFormat, I420LayoutWithMarginsAndRounding) {
  // The padded width is 100 + 16 + 16 = 132, which rounds up to 144, and the chroma pitch is half
  // of that. Offsets lead to the first visible pixel: 16 rows of 144 plus 16 columns is 2320.
  // Chroma halves both margins, giving 8 * 72 + 8 = 584.
  Layout l = Lay(kI420, 100, 50, {16, 16, 16, 16}, true);
  ASSERT_EQ(l.count, 3u);
  EXPECT_EQ(l.planes[0].pitch, 144u);
  EXPECT_EQ(l.planes[1].pitch, 72u);
  EXPECT_EQ(l.planes[0].offset, 16u * 144 + 16);
  EXPECT_EQ(l.planes[1].offset, 8u * 72 + 8);
  // Odd sizes round up for chroma, (641 + 1) / 2 = 321 and (481 + 1) / 2 = 241, so that the last
  // column and row still have a colour sample.
  Layout odd = Lay(kI420, 641, 481);
  EXPECT_EQ(odd.planes[1].width, 321u);
  EXPECT_EQ(odd.planes[1].height, 241u);
}

TEST(VideoFormat, Nv12PairPlaneStartsLikeLuma) {
  // Unlike the I420 chroma planes, the pair plane keeps the vertical margins unhalved. It has 2 +
  // 2 margin rows around 5 picture rows, and its offset of 2 * 28 + 4 = 60 equals the luma offset.
  Layout l = Lay(JexVideoFourcc("NV12"), 20, 10, {4, 4, 2, 2});
  ASSERT_EQ(l.count, 2u);
  EXPECT_EQ(l.planes[0].pitch, 28u);
  EXPECT_EQ(l.planes[1].offset, l.planes[0].offset);
  EXPECT_EQ(l.planes[1].offset, 2u * 28 + 4);
  EXPECT_EQ(l.planes[1].size, 28u * (2 + 2 + 5));
}

TEST(VideoFormat, BufferSizeChecksLogAndFail) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexVideoCommon", .onlyCategory = true});
  uint8_t data[20] = {};
  // A 2 x 2 BGRA frame needs 2 * 2 * 4 = 16 bytes. Surplus bytes only bring a warning and the
  // plane size stays at 16, while a short buffer brings an error and no planes at all.
  Layout big = Lay(JexVideoFourcc("BGRA"), 2, 2, {0, 0, 0, 0}, false, data, 20);
  ASSERT_EQ(big.count, 1u);
  EXPECT_EQ(big.planes[0].size, 16u);
  Layout small = Lay(JexVideoFourcc("BGRA"), 2, 2, {0, 0, 0, 0}, false, data, 12);
  EXPECT_EQ(small.count, 0u);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING,
                      "Video frame buffer too large: 2 x 2 BGRA frame is 20 bytes, expected 16"),
            1)
      << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR,
                      "Video frame buffer too small: 2 x 2 BGRA frame is 12 bytes, expected 16"),
            1)
      << log.Dump();
}

TEST(VideoFormat, CompressedAndUnknownLayouts) {
  // One margin column is enough to refuse a compressed format, since there are no pixel rows that
  // it could widen.
  EXPECT_EQ(Lay(JexVideoFourcc("MJPG"), 8, 8, {1, 0, 0, 0}).count, 0u);
  JexVideoPlane p[4];
  // The size of a compressed plane can't be derived from width and height, so the size passed in
  // is taken over as it is, here even without a buffer. The pitch is 0.
  ASSERT_EQ(JexVideoPlaneConstructArrayFromFormatWithMargins(p, 4, JexVideoFourcc("MJPG"), nullptr,
                                                             777, 8, 8, nullptr, false),
            1u);
  EXPECT_EQ(p[0].size, 777u);
  EXPECT_EQ(p[0].pitch, 0u);
  EXPECT_EQ(Lay(JexVideoFourcc("yuvu"), 8, 8).count, 0u);
  // I420 needs three planes and the array has room for two. The call then reports zero, not a
  // partial layout.
  EXPECT_EQ(JexVideoPlaneConstructArrayFromFormatWithMargins(p, 2, kI420, nullptr, 0, 8, 8, nullptr,
                                                             false),
            0u);
}

TEST(VideoFormat, M420BufferOfTwelveBitsPerPixelIsAccepted) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexVideoCommon", .onlyCategory = true});
  // Rows of 640 * 3 = 1920 bytes, each covering two picture lines, need 240 of them, which is
  // these 460800 bytes. Counting 480 rows would ask for twice as much and refuse the buffer.
  std::vector<uint8_t> data(640 * 480 * 3 / 2);
  Layout l = Lay(JexVideoFourcc("M420"), 640, 480, {0, 0, 0, 0}, false, data.data(), data.size());
  ASSERT_EQ(l.count, 1u);
  EXPECT_EQ(l.planes[0].pitch, 1920u);
  EXPECT_EQ(l.planes[0].height, 240u);
  EXPECT_EQ(l.planes[0].size, data.size());
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "too large"), 0);
  JexTestFailingAllocator fa;
  JexVideoFrame f;
  // Owner and release callback are null, so the vector keeps the memory and has to outlive the
  // frame.
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormatWithExternalBuffer(
      &f, JexVideoFourcc("M420"), data.data(), data.size(), nullptr, nullptr, 640, 480, data.data(),
      data.size(), nullptr, fa));
  EXPECT_TRUE(JexVideoFrameHasLayout(&f, 640, 480, nullptr));
  EXPECT_TRUE(JexVideoFrameHasRoomFor(&f, 640, 480));
  // Two more lines need one more stored row of 1920 bytes, and the buffer ends exactly after row
  // 240.
  EXPECT_FALSE(JexVideoFrameHasRoomFor(&f, 640, 482));
  JexVideoFrameDestruct(&f);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(VideoFormat, HasLayoutAndRoom) {
  JexTestFailingAllocator fa;
  JexVideoMargins m{16, 16, 16, 16};
  Layout l = Lay(kI420, 100, 50, m, true);
  JexVideoFrame f;
  ASSERT_TRUE(JexVideoFrameConstruct(&f, kI420, 100, 50, l.planes, l.count, nullptr, fa, fa));
  EXPECT_TRUE(JexVideoFrameHasLayout(&f, 100, 50, &m));
  // Null margins ask for no minimum, so a frame that has margins still matches. Given margins are
  // a lower bound, and 48 columns on one side are more than the 16 this frame has.
  EXPECT_TRUE(JexVideoFrameHasLayout(&f, 100, 50, nullptr));
  JexVideoMargins more{48, 16, 16, 16};
  EXPECT_FALSE(JexVideoFrameHasLayout(&f, 100, 50, &more));
  // The visible size has to match exactly. Two more lines would fit into the lower margin, but
  // that is a question for HasRoomFor.
  EXPECT_FALSE(JexVideoFrameHasLayout(&f, 100, 52, &m));
  // Room is counted from the visible origin, not from the start of the buffer. Of the 144 columns
  // 144 - 16 = 128 remain, so 112 fits and 144 does not. Downwards the 50 rows and the lower
  // margin of 16 give exactly 66.
  EXPECT_TRUE(JexVideoFrameHasRoomFor(&f, 112, 66));
  EXPECT_FALSE(JexVideoFrameHasRoomFor(&f, 144, 50));
  JexVideoFrameDestruct(&f);

  uint8_t jpeg[10] = {};
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&f, JexVideoFourcc("JPEG"), 8, 8, jpeg, 10,
                                                    nullptr, fa, fa));
  EXPECT_TRUE(JexVideoFrameHasLayout(&f, 8, 8, nullptr));
  EXPECT_FALSE(JexVideoFrameHasLayout(&f, 8, 8, &m));
  // A compressed frame has no rows to write pixels into, so it has no room even for its own size.
  EXPECT_FALSE(JexVideoFrameHasRoomFor(&f, 8, 8));
  JexVideoFrameDestruct(&f);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(VideoFormat, SetVisibleAreaRoundsPlanarOriginsToEven) {
  JexTestFailingAllocator fa;
  JexVideoFrame f;
  ASSERT_TRUE(
      JexVideoFrameConstructFromKnownFormat(&f, kI420, 32, 16, nullptr, 0, nullptr, fa, fa));
  JexVideoFrameImpl* o = JexVideoFrameGetImpl(&f);
  JexVideoFrameImpl before = *o;
  // A refused call must leave the whole object as it was, so the checks have to come before the
  // first field is changed.
  EXPECT_FALSE(JexVideoFrameSetVisibleArea(&f, 31, 12, 3, 5));  // 31 columns from x 2 pass the end
  EXPECT_EQ(memcmp(&before, o, sizeof before), 0);
  // The origin (3, 5) becomes (2, 4) so that chroma can start on a whole sample. Luma moves by 2 +
  // 4 * 32 = 130 bytes and chroma by 1 + 2 * 16 = 33.
  ASSERT_TRUE(JexVideoFrameSetVisibleArea(&f, 10, 6, 3, 5));
  EXPECT_EQ(o->width, 10u);
  EXPECT_EQ(o->height, 6u);
  EXPECT_EQ(o->planes[0].offset, 2u + 4 * 32);
  EXPECT_EQ(o->planes[1].offset, 1u + 2 * 16);
  EXPECT_EQ(o->planes[2].offset, 1u + 2 * 16);
  EXPECT_EQ(o->planes[1].width, 5u);
  EXPECT_EQ(o->planes[1].height, 3u);
  JexVideoFrameDestruct(&f);

  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&f, JexVideoFourcc("BGRA"), 8, 4, nullptr, 0,
                                                    nullptr, fa, fa));
  // Packed BGRA has no shared chroma samples, so the odd origin stays: 3 * 4 bytes plus one row of
  // 32.
  ASSERT_TRUE(JexVideoFrameSetVisibleArea(&f, 3, 2, 3, 1));
  EXPECT_EQ(JexVideoFrameGetPlane(&f, 0)->offset, 3u * 4 + 32);
  // The origin counts from the area already narrowed. Row 1 plus 1 more plus 3 rows ends at row 5
  // of a frame with 4.
  EXPECT_FALSE(JexVideoFrameSetVisibleArea(&f, 4, 3, 0, 1));  // past the end of the buffer
  EXPECT_EQ(JexVideoFrameGetWidth(&f), 3u);
  JexVideoFrameDestruct(&f);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(VideoFormat, NormalizeSemiPlanar) {
  JexTestFailingAllocator fa;
  // The extra byte is for the second stepped plane, which starts one byte after the first and
  // spans 64 bytes as well.
  std::vector<uint8_t> buffer(16 * 8 + 16 * 4 + 1);
  // In the first pass U lies one byte before V, which makes NV12. In the second pass the two
  // pointers swap places, which makes NV21.
  for (int nv21 = 0; nv21 < 2; ++nv21) {
    JexVideoPlane p[3] = {{buffer.data(), 128, 16, 8, 16, 1, 0},
                          {buffer.data() + 128 + nv21, 64, 8, 4, 16, 2, 0},
                          {buffer.data() + 129 - nv21, 64, 8, 4, 16, 2, 0}};
    JexVideoFrame f;
    ASSERT_TRUE(JexVideoFrameConstructWithExternalBuffer(
        &f, kI420, buffer.data(), buffer.size(), nullptr, nullptr, 16, 8, p, 3, nullptr, fa));
    ASSERT_TRUE(JexVideoFrameNormalizeSemiPlanar(&f));
    JexVideoFrameImpl* o = JexVideoFrameGetImpl(&f);
    EXPECT_EQ(o->base.format, JexVideoFourcc(nv21 ? "NV21" : "NV12"));
    EXPECT_EQ(o->planeCount, 2u);
    EXPECT_EQ(o->planes[1].buffer + o->planes[1].offset, buffer.data() + 128);
    EXPECT_EQ(o->planes[1].step, 1u);
    // The merged plane starts at the lower of the two addresses and covers both ranges: 64 bytes
    // plus the shift of one.
    EXPECT_EQ(o->planes[1].size, 65u);
    EXPECT_TRUE(JexVideoFrameNormalizeSemiPlanar(&f));  // nothing stepped any more
    JexVideoFrameDestruct(&f);
  }
  // These chroma planes are stepped too, but lie 32 bytes apart instead of one. They are not
  // interleaved with each other, so no pair plane can describe them, and the frame keeps its
  // format.
  JexVideoPlane apart[3] = {{buffer.data(), 128, 16, 8, 16, 1, 0},
                            {buffer.data() + 128, 32, 8, 4, 16, 2, 0},
                            {buffer.data() + 160, 32, 8, 4, 16, 2, 0}};
  JexVideoFrame f;
  ASSERT_TRUE(JexVideoFrameConstructWithExternalBuffer(
      &f, kI420, buffer.data(), buffer.size(), nullptr, nullptr, 16, 8, apart, 3, nullptr, fa));
  EXPECT_FALSE(JexVideoFrameNormalizeSemiPlanar(&f));
  EXPECT_EQ(JexVideoFrameGetFormat(&f), kI420);
  JexVideoFrameDestruct(&f);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(VideoFormat, ConversionListAndPreference) {
  EXPECT_EQ(JexVideoFormatGetPreferenceIndex(JexVideoFourcc("MJPG")), 0u);
  EXPECT_EQ(JexVideoFormatGetPreferenceIndex(kI420), 3u);
  EXPECT_EQ(JexVideoFormatGetPreferenceIndex(JexVideoFourcc("ARGB")), 24u);
  EXPECT_EQ(JexVideoFormatGetPreferenceIndex(JexVideoFourcc("H264")), (JexSizeT)-1);
  // Being convertible does not depend on a known plane layout: yuvu is refused by
  // JexVideoFormatGetPlaneInfo and still counts here.
  EXPECT_TRUE(JexVideoFormatIsConvertible(JexVideoFourcc("yuvu")));
  EXPECT_FALSE(JexVideoFormatIsConvertible(JexVideoFourcc("I444")));

  // The callback returns false when an allocation failed and true once all went through. The
  // vector is destructed on each way out, including the failed ones.
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexVector<uint32_t> v;
    JexVectorUint32ConstructDefault(&v, a);
    uint32_t i420 = kI420;
    if (!JexVectorUint32PushBack(&v, &i420)) {
      JexVectorUint32Destruct(&v);
      return false;
    }
    if (!JexVideoFormatInsertConvertible(&v)) {
      JexVectorUint32Destruct(&v);
      return false;
    }
    // The 25 convertible formats go in front in order of preference, so ARGB with index 24 lands
    // at position 24. The I420 already present moves to the end and is not merged with the list's
    // own entry.
    EXPECT_EQ(JexVectorGetSize(&v), 26u);
    EXPECT_EQ(v.begin[0], JexVideoFourcc("MJPG"));
    EXPECT_EQ(v.begin[24], JexVideoFourcc("ARGB"));
    EXPECT_EQ(v.begin[25], kI420);
    JexVectorUint32Destruct(&v);
    return true;
  });
}

}  // namespace
