/*
 * Tests the registry that maps a codec's encoding name to a handler table, with a default handler
 * for names it does not know. Handlers are identified by address, so lookups are checked by
 * comparing pointers. The registry accepts entries only while the media transport module is
 * running, and stopping the module empties it.
 */
#include "jex/rtp/jexmediapluginmanager.h"

#include <gtest/gtest.h>
#include <string.h>

namespace {

int32_t CompareFirst_(const JexMediaCodec*, const JexMediaCodec*) { return -1; }
int32_t CompareSecond_(const JexMediaCodec*, const JexMediaCodec*) { return 1; }
void Nothing_(void) {}
void PrintFirst_(const JexMediaCodec*, JexString* out) { JexStringAppendCStr(out, "/first"); }

// kFirst and kSecond exist to have two different addresses; no test here calls their functions.
const JexMediaCodecHandler kFirst = {.compare = &CompareFirst_,
                                     .reserved1 = &Nothing_,
                                     .reserved2 = &Nothing_,
                                     .print = &PrintFirst_};
const JexMediaCodecHandler kSecond = {.compare = &CompareSecond_,
                                      .reserved1 = &Nothing_,
                                      .reserved2 = &Nothing_,
                                      .print = &PrintFirst_};

// The key wraps the caller's characters with a null allocator and is not destructed. It is needed
// just for this one call.
const JexMediaCodecHandler* Lookup(const char* name) {
  JexString key;
  JexStringWrapCStrLen(&key, name, strlen(name), nullptr);
  return JexMediaPlugInManagerLookup(JexMediaPlugInManagerGet(), &key);
}

class MediaPlugInManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(JexMediaTransportInitialize()); }
  void TearDown() override { JexMediaTransportUninitialize(); }
};

TEST_F(MediaPlugInManagerTest, RegistersByExactEncodingName) {
  JexMediaPlugInManager* m = JexMediaPlugInManagerGet();
  EXPECT_TRUE(JexMediaPlugInManagerRegister(m, "preVP9", &kFirst));
  // A name that is already taken is refused, not replaced, so a handler stays in force until the
  // module stops.
  EXPECT_FALSE(JexMediaPlugInManagerRegister(m, "preVP9", &kSecond));  // first stays
  EXPECT_TRUE(JexMediaPlugInManagerRegister(m, "H264", &kSecond));
  EXPECT_EQ(m->handlers.count, 2u);
  EXPECT_EQ(Lookup("preVP9"), &kFirst);
  EXPECT_EQ(Lookup("H264"), &kSecond);
  const JexMediaCodecHandler* fallback = JexMediaPlugInManagerGetDefaultHandler();
  // Near misses: other case, a suffix of a registered name, empty text and a trailing space. Each
  // must fall back to the default, because names are matched byte for byte.
  for (const char* name : {"prevp9", "PREVP9", "VP9", "", "preVP9 "}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Lookup(name), fallback);
  }
  EXPECT_FALSE(JexMediaPlugInManagerRegister(m, nullptr, &kFirst));
  EXPECT_FALSE(JexMediaPlugInManagerRegister(m, "x", nullptr));
}

TEST_F(MediaPlugInManagerTest, DefaultHandlerComparesEqualAndPrintsNothing) {
  const JexMediaCodecHandler* d = JexMediaPlugInManagerGetDefaultHandler();
  // Null codecs are fine here because the default comparison gives 0 without needing either
  // argument.
  EXPECT_EQ(d->compare(nullptr, nullptr), 0);
  ASSERT_NE(d->reserved1, nullptr);
  d->reserved1();
  // Unlike reserved1, this slot is null in the default handler, so it cannot be called without a
  // check.
  EXPECT_EQ(d->reserved2, nullptr);
  JexString out;
  JexStringConstructCStr(&out, "VP8", JexAllocatorGetDefault());
  d->print(nullptr, &out);
  EXPECT_STREQ(JexStringGetCStr(&out), "VP8");
  JexStringDestruct(&out);
}

// Drives start and stop itself and therefore uses no fixture. It needs its own suite name, since
// gtest does not let TEST and TEST_F share one.
TEST(MediaPlugInManagerLifecycleTest, RestartStartsEmpty) {
  ASSERT_TRUE(JexMediaTransportInitialize());
  JexMediaPlugInManager* m = JexMediaPlugInManagerGet();
  ASSERT_TRUE(JexMediaPlugInManagerRegister(m, "preVP9", &kFirst));
  JexMediaTransportUninitialize();
  // Stopped: nothing reachable, nothing registers.
  EXPECT_EQ(m->handlers.count, 0u);
  EXPECT_EQ(Lookup("preVP9"), JexMediaPlugInManagerGetDefaultHandler());
  EXPECT_FALSE(JexMediaPlugInManagerRegister(m, "preVP9", &kFirst));
  ASSERT_TRUE(JexMediaTransportInitialize());
  EXPECT_EQ(Lookup("preVP9"), JexMediaPlugInManagerGetDefaultHandler());
  // The name was bound to kFirst before the restart. Registering it with kSecond succeeds because
  // nothing is carried over.
  EXPECT_TRUE(JexMediaPlugInManagerRegister(m, "preVP9", &kSecond));
  EXPECT_EQ(Lookup("preVP9"), &kSecond);
  JexMediaTransportUninitialize();
}

}  // namespace
