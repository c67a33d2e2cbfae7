// Frames over the application's RGBA pictures.
#include "jex/zelkaclient/devices/zelkavideoframe.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/failingallocator.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jextime.h"
#include "jex/utils/jexmediaformat.h"

namespace {

TEST(ZelkaVideoFrameTest, RgbaFrameOverTheApplicationsPixels) {
  // Three by two pixels of four bytes make 24 bytes. The vector must outlive the frame, which
  // points straight into it.
  std::vector<uint8_t> pixels(3 * 2 * 4, 7);
  ZelkaRgbaImage image = {3, 2, pixels.data()};
  JexVideoFrame frame;
  ASSERT_NE(ZelkaVideoFrameConstructFromRgba(&frame, &image, JexMemoryGetAllocator()), nullptr);
  const JexVideoFrameImpl* f = (const JexVideoFrameImpl*)JexSharedPtrGet(&frame);
  // Room for the four characters of the code and the terminating zero.
  char name[8];
  EXPECT_STREQ(JexMediaFormatGetCStr(&f->base.format, name), "RGBA");
  EXPECT_EQ(f->width, 3u);
  EXPECT_EQ(f->height, 2u);
  ASSERT_EQ(f->planeCount, 1u);
  EXPECT_EQ(f->planes[0].buffer, pixels.data());  // not copied
  // The pitch is 3 pixels * 4 bytes = 12, and two such rows give the plane size of 24.
  EXPECT_EQ(f->planes[0].pitch, 12u);
  EXPECT_EQ(f->planes[0].size, 24u);
  JexVideoFrameDestruct(&frame);
  EXPECT_EQ(pixels[0], 7);  // and not released
  // A zero side or missing pixels give null. Nothing was constructed in that case, so frame is not
  // destructed again.
  ZelkaRgbaImage empty = {0, 2, pixels.data()};
  EXPECT_EQ(ZelkaVideoFrameConstructFromRgba(&frame, &empty, JexMemoryGetAllocator()), nullptr);
  ZelkaRgbaImage none = {3, 2, nullptr};
  EXPECT_EQ(ZelkaVideoFrameConstructFromRgba(&frame, &none, JexMemoryGetAllocator()), nullptr);
}

TEST(ZelkaVideoFrameTest, UnderFailingAllocations) {
  // Static, so that the lambda can use it without a capture.
  static uint8_t pixels[16];
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    ZelkaRgbaImage image = {2, 2, pixels};
    JexVideoFrame frame;
    // Returning false reports the failed allocation. The frame is destructed only on the path
    // where it was made.
    if (ZelkaVideoFrameConstructFromRgba(&frame, &image, a) == nullptr) return false;
    JexVideoFrameDestruct(&frame);
    return true;
  });
}

}  // namespace

namespace {

// Codes have four characters, so callers pad short names with spaces, as in "Y8  ".
JexMediaFormat Code(const char* text) {
  JexMediaFormat f = 0;
  JexMediaFormatConstructFromCStr(&f, text);
  return f;
}

TEST(ZelkaVideoFrameTest, MediaFormatTable) {
  // The case of a name matters as it stands in the table: "raw " and "in16" are lower case. A code
  // the table does not know gives the NULL format.
  EXPECT_EQ(ZelkaMediaFormatFromFourCC(Code("I420")), ZELKA_MEDIAFORMAT_I420);
  EXPECT_EQ(ZelkaMediaFormatFromFourCC(Code("Y8  ")), ZELKA_MEDIAFORMAT_Y8);
  EXPECT_EQ(ZelkaMediaFormatFromFourCC(Code("raw ")), ZELKA_MEDIAFORMAT_raw);
  EXPECT_EQ(ZelkaMediaFormatFromFourCC(Code("in16")), ZELKA_MEDIAFORMAT_IN16);
  EXPECT_EQ(ZelkaMediaFormatFromFourCC(Code("ABCD")), ZELKA_MEDIAFORMAT_NULL);
  // Numbers without an entry, negative ones included, give the code "NULL" instead of failing.
  EXPECT_EQ(ZelkaMediaFormatToFourCC(31), Code("NULL"));
  EXPECT_EQ(ZelkaMediaFormatToFourCC(-1), Code("NULL"));
  // Going to the code and back must return the same number, which also proves that no two formats
  // up to Y8 share a code.
  for (int32_t v = 0; v <= ZELKA_MEDIAFORMAT_Y8; ++v) {
    EXPECT_EQ(ZelkaMediaFormatFromFourCC(ZelkaMediaFormatToFourCC(v)), v);
  }
}

TEST(ZelkaVideoFrameTest, WrapsAFrameworkFrame) {
  JexVideoFrame frame;
  ASSERT_NE(JexVideoFrameConstructFromKnownFormat(&frame, Code("I420"), 64, 48, nullptr, 0,
                                                  nullptr, JexMemoryGetAllocator(),
                                                  JexMemoryGetAllocator()),
            nullptr);
  // Two different values, so that a mix-up of elapsed time and timestamp would show in the getters
  // below.
  ASSERT_TRUE(JexMediaFrameSetTimes(&frame, 11, 22));
  JexSharedVoidPtr handle;
  ASSERT_NE(ZelkaVideoFrameConstructFromFrame_(&handle, &frame, JexMemoryGetAllocator()), nullptr);
  // The frame is released before anything is read, so the getters work only because the wrapper
  // holds its own reference.
  JexVideoFrameDestruct(&frame);
  const auto* x = static_cast<const ZelkaVideoFrame*>(handle.object);
  EXPECT_EQ(ZelkaVideoFrameGetWidth(x), 64u);
  EXPECT_EQ(ZelkaVideoFrameGetHeight(x), 48u);
  EXPECT_STREQ(JexStringGetCStr(ZelkaVideoFrameGetFormat(x)), "I420");
  EXPECT_EQ(ZelkaVideoFrameGetWidthY(x), 64u);
  // I420 halves both sides for chroma, so 64x48 has chroma planes of 32x24.
  EXPECT_EQ(ZelkaVideoFrameGetHeightCb(x), 24u);
  EXPECT_EQ(ZelkaVideoFrameGetWidthCr(x), 32u);
  EXPECT_NE(ZelkaVideoFrameGetDataCr(x), nullptr);
  EXPECT_EQ(ZelkaVideoFrameGetElapsedTime(x), 11);
  EXPECT_EQ(ZelkaVideoFrameGetTimestamp(x), 22);
  JexSharedVoidPtrDestruct(&handle);

  // One plane: every chroma getter reads zero.
  ASSERT_NE(JexVideoFrameConstructFromKnownFormat(&frame, Code("RGBA"), 8, 8, nullptr, 0, nullptr,
                                                  JexMemoryGetAllocator(),
                                                  JexMemoryGetAllocator()),
            nullptr);
  ASSERT_NE(ZelkaVideoFrameConstructFromFrame_(&handle, &frame, JexMemoryGetAllocator()), nullptr);
  JexVideoFrameDestruct(&frame);
  x = static_cast<const ZelkaVideoFrame*>(handle.object);
  // Packed RGBA has a pitch of 8 * 4 = 32 bytes in its single plane.
  EXPECT_EQ(ZelkaVideoFrameGetPitchY(x), 32u);
  EXPECT_EQ(ZelkaVideoFrameGetDataCb(x), nullptr);
  // One sum covers five getters; it is zero when each of them returns zero.
  EXPECT_EQ(ZelkaVideoFrameGetSizeCb(x) + ZelkaVideoFrameGetPitchCb(x) +
                ZelkaVideoFrameGetWidthCr(x) + ZelkaVideoFrameGetHeightCr(x) +
                ZelkaVideoFrameGetOffsetCr(x),
            0u);
  // No times were set on this frame, and an unset elapsed time reads as INT64_MAX rather than 0.
  EXPECT_EQ(ZelkaVideoFrameGetElapsedTime(x), INT64_MAX);
  JexSharedVoidPtrDestruct(&handle);
}

// A lender hands out one wrapper while nobody keeps it; a kept wrapper
// outlives the lend and its frame, and the next lend builds another.
TEST(ZelkaVideoFrameTest, ALentWrapperIsReusedUntilAListenerKeepsIt) {
  // Makes a frame with its timestamp one above its elapsed time. The returned value carries the
  // only reference, so the caller has to destruct it.
  auto make = [](const char* format, uint32_t width, JexTime elapsed) {
    JexVideoFrame f;
    EXPECT_NE(JexVideoFrameConstructFromKnownFormat(&f, Code(format), width, 48, nullptr, 0,
                                                    nullptr, JexMemoryGetAllocator(),
                                                    JexMemoryGetAllocator()),
              nullptr);
    EXPECT_TRUE(JexMediaFrameSetTimes(&f, elapsed, elapsed + 1));
    return f;
  };
  ZelkaVideoFrameLender lender;
  ZelkaVideoFrameLenderConstruct(&lender);
  JexVideoFrame first = make("I420", 64, 100);
  const JexSharedVoidPtr* lent = ZelkaVideoFrameLend_(&lender, &first, JexMemoryGetAllocator());
  ASSERT_NE(lent, nullptr);
  // Kept as a plain pointer to compare wrappers by address later; it holds no reference of its
  // own.
  auto* x = static_cast<ZelkaVideoFrame*>(lent->object);
  EXPECT_EQ(ZelkaVideoFrameGetWidth(x), 64u);
  EXPECT_EQ(ZelkaVideoFrameGetElapsedTime(x), 100);
  EXPECT_EQ(ZelkaVideoFrameGetTimestamp(x), 101);
  // Set here so that the next lend can show that it clears what a previous user left behind.
  ZelkaVideoFrameSetUserData(x, &lender);
  // Each successful lend is paired with a return, which makes the wrapper drop its hold on the
  // frame when nobody kept it.
  ZelkaVideoFrameReturn_(&lender);
  // Not kept: the frame's only reference is still the caller's.
  EXPECT_EQ(first.refCount->useCount, 1);
  JexVideoFrameDestruct(&first);

  // The same wrapper, refilled (format, size, planes, clocks, user data).
  JexVideoFrame second = make("RGBA", 16, 200);
  lent = ZelkaVideoFrameLend_(&lender, &second, JexMemoryGetAllocator());
  ASSERT_NE(lent, nullptr);
  // The same address proves the reuse.
  EXPECT_EQ(lent->object, x);
  EXPECT_STREQ(JexStringGetCStr(ZelkaVideoFrameGetFormat(x)), "RGBA");
  EXPECT_EQ(ZelkaVideoFrameGetWidth(x), 16u);
  EXPECT_EQ(ZelkaVideoFrameGetDataCb(x), nullptr);
  EXPECT_EQ(ZelkaVideoFrameGetElapsedTime(x), 200);
  EXPECT_EQ(ZelkaVideoFrameGetUserData(x), nullptr);
  // A listener keeps it: after the return it holds the pixels on its own.
  JexSharedVoidPtr kept;
  // The copy adds a reference to the wrapper, and this is what makes the return leave the wrapper
  // to its keeper.
  JexSharedVoidPtrConstructCopy(&kept, lent);
  ZelkaVideoFrameReturn_(&lender);
  // One reference is the test's own and the other belongs to the kept wrapper, which therefore
  // still works after the test releases its frame.
  EXPECT_EQ(second.refCount->useCount, 2);
  JexVideoFrameDestruct(&second);
  EXPECT_EQ(ZelkaVideoFrameGetWidth(x), 16u);
  EXPECT_EQ(ZelkaVideoFrameGetTimestamp(x), 201);
  EXPECT_NE(ZelkaVideoFrameGetDataY(x), nullptr);
  ZelkaVideoFrameGetDataY(x)[0] = 7;  // the pixels are alive

  // The next lend builds a new wrapper; the kept one is untouched.
  JexVideoFrame third = make("I420", 32, 300);
  lent = ZelkaVideoFrameLend_(&lender, &third, JexMemoryGetAllocator());
  ASSERT_NE(lent, nullptr);
  EXPECT_NE(lent->object, x);
  // The old wrapper still shows 16 and not the new 32, so the lend did not refill it.
  EXPECT_EQ(ZelkaVideoFrameGetWidth(x), 16u);
  ZelkaVideoFrameReturn_(&lender);
  JexVideoFrameDestruct(&third);
  // This drops the last reference to the kept wrapper, and with it the second frame.
  JexSharedVoidPtrDestruct(&kept);
  // An empty frame lends nothing.
  JexVideoFrame empty;
  JexSharedPtrConstructDefault(&empty);
  // Null means nothing was lent, so no return follows.
  EXPECT_EQ(ZelkaVideoFrameLend_(&lender, &empty, JexMemoryGetAllocator()), nullptr);
  ZelkaVideoFrameLenderDestruct(&lender);
}

// Records how often the release function ran and for which buffer, so a test can tell a missing
// release from a double one.
struct Released {
  int count = 0;
  void* data = nullptr;
};

void Release(void* data, JexSizeT, void* releaseData) {
  auto* r = static_cast<Released*>(releaseData);
  ++r->count;
  r->data = data;
}

TEST(ZelkaVideoFrameTest, FrameOverTheApplicationsBuffer) {
  // I420 needs a full plane and two quarter planes: 64 * 48 * 3 / 2 = 4608 bytes.
  std::vector<uint8_t> buffer(64 * 48 * 3 / 2, 0x10);
  Released released;
  JexSharedVoidPtr handle;
  // Taken before the construction as a lower bound for the timestamp the frame gets by default.
  const JexTime before = JexTimeGetCurrentSystemTime();
  ASSERT_NE(ZelkaVideoFrameConstructFromKnownFormatWithExternalBuffer(
                &handle, ZELKA_MEDIAFORMAT_I420, buffer.data(), (uint32_t)buffer.size(), &Release,
                &released, 64, 48, JexMemoryGetAllocator()),
            nullptr);
  auto* x = static_cast<ZelkaVideoFrame*>(handle.object);
  // A frame over an external buffer gives an empty format name and no plane data, although it was
  // built as I420. The pixels are reached through the whole-buffer data and size getters.
  EXPECT_STREQ(JexStringGetCStr(ZelkaVideoFrameGetFormat(x)), "");
  EXPECT_EQ(ZelkaVideoFrameGetWidth(x), 64u);
  EXPECT_EQ(ZelkaVideoFrameGetHeight(x), 48u);
  EXPECT_EQ(ZelkaVideoFrameGetData(x), buffer.data());
  EXPECT_EQ(ZelkaVideoFrameGetSize(x), buffer.size());
  EXPECT_EQ(ZelkaVideoFrameGetDataY(x), nullptr);
  EXPECT_EQ(ZelkaVideoFrameGetPitchY(x), 0u);
  EXPECT_GE(ZelkaVideoFrameGetTimestamp(x), before);
  const JexTime elapsed = ZelkaVideoFrameGetElapsedTime(x);
  // Zeros stand for the current time, so the elapsed time does not go backwards. Other values,
  // such as 5 and 6, are stored as given.
  EXPECT_TRUE(ZelkaVideoFrameSetTimeProperties(x, 0, 0));
  EXPECT_GE(ZelkaVideoFrameGetElapsedTime(x), elapsed);
  EXPECT_TRUE(ZelkaVideoFrameSetTimeProperties(x, 5, 6));
  EXPECT_EQ(JexMediaFrameGetElapsedTime(&x->frame), 5);
  EXPECT_EQ(ZelkaVideoFrameGetTimestamp(x), 6);
  EXPECT_EQ(released.count, 0);
  // Dropping the last handle releases the buffer, once and with the pointer that was passed in.
  JexSharedVoidPtrDestruct(&handle);
  EXPECT_EQ(released.count, 1);
  EXPECT_EQ(released.data, buffer.data());
}

// Buffers that cannot hold their layout are refused without a release.
TEST(ZelkaVideoFrameTest, RefusesBuffersThatDoNotFit) {
  // Large enough for the biggest layout tried, so each refusal comes from the arguments and not
  // from the memory behind them.
  std::vector<uint8_t> buffer(64 * 48 * 4);
  struct Case {
    int32_t format;
    uint32_t size, width, height;
  };
  // Each row has one wrong value. The first two are a single byte short, 4607 of 4608 and 12287 of
  // 12288; the rows with 6144 bytes have ample room and fail on a zero side or on the format.
  const Case cases[] = {
      {ZELKA_MEDIAFORMAT_I420, 64 * 48 * 3 / 2 - 1, 64, 48},
      {ZELKA_MEDIAFORMAT_RGBA, 64 * 48 * 4 - 1, 64, 48},
      {ZELKA_MEDIAFORMAT_I420, 0, 64, 48},
      {ZELKA_MEDIAFORMAT_I420, 64 * 48 * 2, 0, 48},
      {ZELKA_MEDIAFORMAT_I420, 64 * 48 * 2, 64, 0},
      {ZELKA_MEDIAFORMAT_NULL, 64 * 48 * 2, 64, 48},
      {99, 64 * 48 * 2, 64, 48},
  };
  for (const Case& c : cases) {
    Released released;
    JexSharedVoidPtr handle;
    EXPECT_EQ(ZelkaVideoFrameConstructFromKnownFormatWithExternalBuffer(
                  &handle, c.format, buffer.data(), c.size, &Release, &released, c.width,
                  c.height, JexMemoryGetAllocator()),
              nullptr)
        << c.format << " " << c.size << " " << c.width << "x" << c.height;
    // After a refusal the application still owns its buffer; calling the release function as well
    // would make it free the buffer twice.
    EXPECT_EQ(released.count, 0);
  }
}

TEST(ZelkaVideoFrameTest, WrappersUnderFailingAllocations) {
  static uint8_t pixels[16 * 16 * 3 / 2];
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexSharedVoidPtr handle;
    if (ZelkaVideoFrameConstructFromKnownFormatWithExternalBuffer(
            &handle, ZELKA_MEDIAFORMAT_I420, pixels, sizeof(pixels), nullptr, nullptr, 16, 16,
            a) == nullptr)
      return false;
    JexVideoFrame frame;
    // The copied reference keeps the frame alive after its wrapper is gone, so the same frame can
    // be wrapped a second time.
    JexVideoFrameConstructCopy(&frame, ZelkaVideoFrameGetFrame_((ZelkaVideoFrame*)handle.object));
    JexSharedVoidPtrDestruct(&handle);
    JexSharedVoidPtr wrapped;
    bool ok = ZelkaVideoFrameConstructFromFrame_(&wrapped, &frame, a) != nullptr;
    // The second wrapper may fail although the first succeeded. Only a constructed one is
    // destructed, while the frame copy is released either way.
    if (ok) JexSharedVoidPtrDestruct(&wrapped);
    JexVideoFrameDestruct(&frame);
    return ok;
  });
}

}  // namespace
