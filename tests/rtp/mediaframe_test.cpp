/*
 * Covers media frames, both as a plain object and behind a shared handle, and the start of the
 * media common module through an init table. A frame either gets its bytes from the caller's data
 * or wraps a caller's buffer with a release callback, which must run once, when the last handle
 * goes. Times, MIME type and location are kept as named properties, so tests can read or replace
 * them beneath the accessors. Ownership of a wrapped buffer passes to the frame only if
 * construction succeeds.
 */
#include "jex/utils/jexmediaframe.h"

#include <gtest/gtest.h>

#include "common/failingallocator.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexinittable.h"

namespace {

// A global counter shared by the tests below, so each test that uses it sets it to 0 first.
int g_released = 0;
void CountRelease(void*, JexSizeT, void*) { ++g_released; }

TEST(MediaFrame, EmptyFrameHasNoData) {
  JexMediaFrame f;
  ASSERT_NE(JexMediaFrameConstruct(&f, nullptr, 0, 0, JEX_MEDIA_TYPE_VIDEO, nullptr,
                                   JexMemoryGetAllocator(), JexMemoryGetAllocator()),
            nullptr);
  EXPECT_EQ(f.data, nullptr);
  EXPECT_EQ(f.release, nullptr);
  EXPECT_EQ(JexMediaFrameGetType(&f), (uint32_t)JEX_MEDIA_TYPE_VIDEO);
  JexMediaFrameDestruct(&f);
}

TEST(MediaFrame, HandleReleasesOnce) {
  static char bytes[4] = {1, 2, 3, 4};
  g_released = 0;
  JexSharedPtr h;
  ASSERT_NE(JexMediaFrameHandleConstructWithBuffer(&h, bytes, 4, nullptr, CountRelease, 0,
                                                   JEX_MEDIA_TYPE_AUDIO, nullptr,
                                                   JexMemoryGetAllocator()),
            nullptr);
  JexSharedPtr copies[3];
  // The copies share one frame. Destructing all three must not release the buffer while h still
  // holds it.
  for (auto& c : copies) JexSharedPtrConstructCopy(&c, &h);
  for (auto& c : copies) JexSharedPtrDestruct(&c);
  EXPECT_EQ(g_released, 0);
  JexSharedPtrDestruct(&h);
  EXPECT_EQ(g_released, 1);
}

TEST(MediaFrame, Properties) {
  JexSharedPtr h;
  const char data[3] = {7, 8, 9};
  ASSERT_NE(JexMediaFrameHandleConstruct(&h, data, 3, 0, JEX_MEDIA_TYPE_VIDEO, nullptr,
                                         JexMemoryGetAllocator()),
            nullptr);
  // INT64_MAX stands for a time that is not set, so 0 remains usable as a real time.
  EXPECT_EQ(JexMediaFrameGetElapsedTime(&h), INT64_MAX);
  ASSERT_TRUE(JexMediaFrameSetTimes(&h, 5, 6));
  EXPECT_EQ(JexMediaFrameGetElapsedTime(&h), 5);
  EXPECT_EQ(JexMediaFrameGetTimestamp(&h), 6);
  auto* frame = (JexMediaFrame*)JexSharedPtrGet(&h);
  EXPECT_EQ(memcmp(frame->data, data, 3), 0);
  // The entry is removed and stored again under the same name as a string, to see the getter check
  // the type of the value and not just its presence.
  ASSERT_TRUE(JexPropertiesRemove(&frame->properties, "timestamp"));
  ASSERT_TRUE(JexPropertiesSetStringCStr(&frame->properties, "timestamp", "x", true));
  EXPECT_EQ(JexMediaFrameGetTimestamp(&h), INT64_MAX);  // a string is no time
  ASSERT_TRUE(JexMediaFrameSetCodecMimeTypeCStr(&h, "video/VP9"));
  JexString s;
  JexStringConstructDefault(&s, JexMemoryGetAllocator());
  ASSERT_TRUE(JexMediaFrameGetCodecMimeType(&h, &s));
  EXPECT_STREQ(JexStringGetCStr(&s), "video/VP9");
  JexStringDestruct(&s);
  JexMediaFrameLocation where = {1.5, 2.5, 3.5};
  ASSERT_TRUE(JexMediaFrameSetLocation(&h, &where));
  // The first member of the location is stored as the "latitude" property. 1.5 is exact in binary,
  // so a plain equality check is enough.
  EXPECT_EQ(*JexPropertiesGetFloat64(&frame->properties, "latitude"), 1.5);
  JexSharedPtrDestruct(&h);
}

TEST(MediaFrame, AllocationFailuresUnwind) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexSharedPtr h;
    if (JexMediaFrameHandleConstruct(&h, "abcd", 4, 0, JEX_MEDIA_TYPE_AUDIO, nullptr, a) == nullptr)
      return false;
    bool ok = JexMediaFrameSetTimes(&h, 1, 2) &&
              JexMediaFrameSetCodecMimeTypeCStr(&h, "audio/opus-with-long-name");
    if (ok) {
      JexSharedPtr copy;
      ok = JexSharedPtrConstructCopy(&copy, &h) != nullptr;
      if (ok) JexSharedPtrDestruct(&copy);
    }
    JexSharedPtrDestruct(&h);
    return ok;
  });
}

TEST(MediaFrame, BufferFrameFailureLeavesBytesToCaller) {
  g_released = 0;
  JexTestFailingAllocator fa;
  // Fails a different allocation on each pass. If construction succeeds anyway, destructing the
  // handle runs the callback, so the counter goes back to 0 for the next pass.
  for (int n = 1; n <= 4; ++n) {
    fa.FailAt(n);
    JexSharedPtr h;
    static char bytes[2];
    if (JexMediaFrameHandleConstructWithBuffer(&h, bytes, 2, nullptr, CountRelease, 0, 0, nullptr,
                                               fa.Get()) == nullptr) {
      // After a failure the callback must not have run: the caller still owns the bytes and would
      // otherwise release them twice.
      EXPECT_EQ(g_released, 0) << n;
    } else {
      JexSharedPtrDestruct(&h);
      g_released = 0;
    }
  }
  fa.FailAt(0);
  EXPECT_EQ(fa.Problems(), "");
}

}  // namespace

namespace {

TEST(MediaCommonModule, StartsThroughAnInitTable) {
  const JexInitTableEntry table[] = {JEX_MEDIA_COMMON_INIT_ENTRY};
  int32_t count = 0;
  EXPECT_STREQ(table[0].name, "JexMediaCommon");
  // The count is the link between the two calls: initialization raises it for the entry it
  // started, and uninitialization takes it back to 0.
  EXPECT_TRUE(JexInitTableInitializeCounted(table, 1, &count));
  EXPECT_EQ(count, 1);
  JexInitTableUninitializeCounted(table, 1, &count);
  EXPECT_EQ(count, 0);
}

}  // namespace
