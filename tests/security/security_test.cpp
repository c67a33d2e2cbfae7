// The JexSecurity module: counted start and stop, failing self-tests and
// entropy source, concurrent starts, memory helpers and processor probes.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "common/failingallocator.h"
#include "jex/os/jexprocessor_impl.h"
#include "jex/security/jexaes.h"
#include "jex/security/jexhash.h"
#include "securitytest_util.h"

using namespace jextest;

namespace {

// Starts and stops the process-wide security module and checks the start count, the installed
// routines and whether AES and SHA-1 calls work; further tests cover memory comparison, processor
// probes and entropy. StopCompletely brings the count to 0, however many starts are open, to give
// a test a known beginning. Because the module is shared, a test that stops it, sets a fault or
// replaces the entropy source has to undo that before it ends.
void StopCompletely() {
  JexSecurityUnload();
  while (JexSecurityGetStartCount() > 0) JexSecurityUninitialize();
}

// One remaining variant is enough to make this false, so a partly undone start is noticed too.
bool NothingInstalled() {
  return JexSecurityGetAesVariant() == nullptr && JexSecurityGetGhashVariant() == nullptr &&
         JexSecurityGetSha1Variant() == nullptr && JexSecurityGetSha256Variant() == nullptr;
}

bool PrimitivesWork() {
  uint8_t key[16] = {0}, block[16] = {0};
  JexAesKey k;
  JexSha1 s;
  JexSha1Construct(&s);
  return JexAesKeyConstruct(&k, key, 16) != nullptr && JexAesEncryptBlock(&k, block, block) &&
         JexSha1Update(&s, "abc", 3);
}

}  // namespace

TEST(SecurityModule, StartsWhenTheLibraryLoads) {
  // The check is for at least 1 because other tests may leave more starts open;
  // ConcurrentStartsAndStopsKeepTheCount ends with 8.
  EXPECT_GE(JexSecurityGetStartCount(), 1);
  EXPECT_TRUE(PrimitivesWork());
}

TEST(SecurityModule, CountedStartAndStop) {
  StopCompletely();
  EXPECT_TRUE(NothingInstalled());
  JexSecurityUninitialize();  // at count 0: nothing happens
  EXPECT_EQ(JexSecurityGetStartCount(), 0);
  ASSERT_TRUE(JexSecurityInitialize());
  ASSERT_TRUE(JexSecurityInitialize());
  // Two starts and one stop leave the count at 1, so the routines must stay installed; they go
  // only with the stop that reaches 0.
  JexSecurityUninitialize();
  EXPECT_EQ(JexSecurityGetStartCount(), 1);
  EXPECT_TRUE(PrimitivesWork());
  // A key built while running becomes useless when the module stops.
  uint8_t key[16] = {0}, block[16] = {0};
  JexAesKey k;
  ASSERT_NE(JexAesKeyConstruct(&k, key, 16), nullptr);
  JexSecurityUninitialize();
  EXPECT_EQ(JexSecurityGetStartCount(), 0);
  EXPECT_TRUE(NothingInstalled());
  EXPECT_FALSE(JexAesEncryptBlock(&k, block, block));
  EXPECT_FALSE(PrimitivesWork());
  uint8_t buffer[64];
  EXPECT_EQ(JexSecurityGetEntropy(buffer, sizeof(buffer)), 0u);  // source closed
  // Started again, as the load left it for the program's other tests.
  EXPECT_TRUE(JexSecurityInitialize());
}

TEST(SecurityModule, EachFailingSelfTestLeavesNothingInstalled) {
  // Each round begins fully stopped, so the call to initialize is a first start that runs into the
  // chosen fault. Step 0 after the loop removes the fault.
  for (int step = 1; step <= 6; ++step) {
    StopCompletely();
    JexSecuritySetSelfTestFault(step);
    EXPECT_FALSE(JexSecurityInitialize()) << step;
    EXPECT_EQ(JexSecurityGetStartCount(), 0);
    EXPECT_TRUE(NothingInstalled()) << step;
    EXPECT_FALSE(PrimitivesWork()) << step;
    uint8_t buffer[64];
    EXPECT_EQ(JexSecurityGetEntropy(buffer, sizeof(buffer)), 0u) << step;
    // The load-time start never fails the load.
    EXPECT_EQ(JexSecurityLoad(), 0);
    EXPECT_EQ(JexSecurityGetStartCount(), 0);
  }
  JexSecuritySetSelfTestFault(0);
  EXPECT_TRUE(JexSecurityInitialize());
  EXPECT_TRUE(PrimitivesWork());
}

TEST(SecurityModule, MissingEntropySourceFailsTheStart) {
  StopCompletely();
  JexSecurityEntropySource none = {
      .open = [](void*) { return false; },
  };
  JexSecuritySetEntropySource(&none);
  EXPECT_FALSE(JexSecurityInitialize());
  EXPECT_TRUE(NothingInstalled());
  // Passing nullptr brings back the default source, which the successful start below confirms, and
  // takes the local one out of use before it goes out of scope.
  JexSecuritySetEntropySource(nullptr);
  EXPECT_TRUE(JexSecurityInitialize());
}

TEST(SecurityModule, ConcurrentStartsAndStopsKeepTheCount) {
  StopCompletely();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([] {
      // Each thread makes 21 starts and 20 stops, so eight threads leave a count of 8. The count
      // may fall to 0 in between, but while a thread holds its own start the primitives must work
      // for it.
      for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(JexSecurityInitialize());
        EXPECT_TRUE(PrimitivesWork());
        JexSecurityUninitialize();
      }
      EXPECT_TRUE(JexSecurityInitialize());
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(JexSecurityGetStartCount(), 8);
  EXPECT_TRUE(PrimitivesWork());
}

TEST(SecurityMemory, EqualAndClear) {
  uint8_t a[33], b[33];
  for (int i = 0; i < 33; ++i) a[i] = b[i] = (uint8_t)i;
  EXPECT_TRUE(JexSecurityMemoryEqual(a, b, 33));
  // A difference in any byte, in the eight-byte steps or in the tail.
  for (int i = 0; i < 33; ++i) {
    // Length i ends just before the changed byte, so that comparison must still succeed. The 33
    // bytes are four steps of eight and a tail of one; the second flip restores b for the next
    // round.
    b[i] ^= 0x80;
    EXPECT_FALSE(JexSecurityMemoryEqual(a, b, 33)) << i;
    EXPECT_TRUE(JexSecurityMemoryEqual(a, b, i)) << i;
    b[i] ^= 0x80;
  }
  b[32] ^= 1;
  EXPECT_FALSE(JexSecurityMemoryEqual(a, b, 33));
  EXPECT_TRUE(JexSecurityMemoryEqual(a, b, 32));
  EXPECT_TRUE(JexSecurityMemoryEqual(a, b, 0));
  JexSecurityClearMemory(a, 0);
  EXPECT_EQ(a[0], 0);
  EXPECT_EQ(a[1], 1);
  // The range starts at an odd offset and covers bytes 1 to 31; byte 32 keeping its value shows
  // that the clear stops at its end.
  JexSecurityClearMemory(a + 1, 31);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(a[i], 0);
  EXPECT_EQ(a[32], 32);
}

// The probes agree with the processor record, which reads the machine
// through the processor module's provider.
TEST(SecurityProbes, MatchTheProcessorRecord) {
  // The record is filled and released with the same allocator.
  JexTestFailingAllocator allocator;
  JexProcessorInfo info;
  ASSERT_TRUE(JexProcessorInfoFill_(&info, JexProcessorGetDefaultProvider_(), allocator));
  EXPECT_EQ(JexSecurityHasAesInstructions(), info.aes);
  EXPECT_EQ(JexSecurityHasCarrylessMultiply(), info.pclmulqdq);
  EXPECT_EQ(JexSecurityHasSsse3(), info.ssse3);
  EXPECT_EQ(JexSecurityHasSse41(), info.sse41);
  EXPECT_EQ(JexSecurityHasShaInstructions(), info.sha);
  JexProcessorInfoRelease_(&info, allocator);
}

TEST(SecurityEntropy, LayoutAndLimits) {
  uint8_t buffer[125];
  EXPECT_EQ(JexSecurityGetEntropy(buffer, 125), 125u);
  // The first 16 bytes are not part of the random data, so a request must exceed 16; 17 leaves
  // room for one random byte.
  EXPECT_EQ(JexSecurityGetEntropy(buffer, 16), 0u);  // no room for random bytes
  EXPECT_EQ(JexSecurityGetEntropy(buffer, 17), 17u);
  // The injected source fills the random part.
  JexSecurityEntropySource fixed = {
      .read =
          [](void*, uint8_t* out, JexSizeT n) {
            memset(out, 0xAB, n);
            return true;
          },
  };
  JexSecuritySetEntropySource(&fixed);
  ASSERT_EQ(JexSecurityGetEntropy(buffer, 125), 125u);
  // The check starts at 16, where the random part begins: 125 - 16 = 109 bytes come from the
  // source.
  for (int i = 16; i < 125; ++i) EXPECT_EQ(buffer[i], 0xAB);
  JexSecuritySetEntropySource(nullptr);
}
