// The array helpers of the allocator record: overflow, the inclusive size
// limit, zero counts and moving an array into a larger or smaller block.
#include "jex/os/jexallocator.h"

#include <gtest/gtest.h>
#include <string.h>

#include <thread>

#include "common/failingallocator.h"

namespace {

// Checks the array helpers against a test allocator that counts requests, can refuse a chosen one
// and reports misuse through Problems(). One table of sizes drives both the byte calculation and
// the real allocations. The remaining tests cover zero counts, a record with no allocate function,
// reallocation and the per-thread failure count. Blocks go back with the count and element size
// they currently have, and Problems() is read after the last release.
const JexSizeT kAll = (JexSizeT)-1;

struct ArrayCase {
  const char* what;
  JexSizeT maximumSize;
  JexSizeT count;
  JexSizeT elementSize;
  // Added after the multiplication and held to the same limit: 24 * 4 + 4 = 100 is served, 24 * 4
  // + 5 = 101 is not.
  JexSizeT extraBytes;
  bool served;
  JexSizeT bytes;
};

// With a 64-bit JexSizeT, kAll / 16 + 2 is 2^60 + 1, and times 16 it wraps to just 16, which a
// limit check on the product alone would accept. kAll / 8 * 8 is 2^64 - 8, which fits, but 8 extra
// bytes bring the sum to 0. The zero element size row needs an overflow check that does not divide
// by zero.
const ArrayCase kArrayCases[] = {
    {"zero count", 100, 0, 8, 0, true, 0},
    {"zero count with extra bytes", 100, 0, 8, 4, true, 4},
    {"zero element size", 100, kAll, 0, 0, true, 0},
    {"below the limit", 100, 12, 8, 0, true, 96},
    {"exactly the limit", 100, 25, 4, 0, true, 100},
    {"one element above the limit", 100, 26, 4, 0, false, 0},
    {"extra bytes reach the limit", 100, 24, 4, 4, true, 100},
    {"extra bytes one above the limit", 100, 24, 4, 5, false, 0},
    {"all ones served by an unlimited allocator", kAll, kAll, 1, 0, true, kAll},
    {"product overflows", kAll, kAll / 2 + 1, 2, 0, false, 0},
    {"product overflows to a small value", kAll, (kAll / 16) + 2, 16, 0, false, 0},
    {"extra bytes overflow", kAll, kAll, 1, 1, false, 0},
    {"product fits, sum wraps to zero", kAll, kAll / 8, 8, 8, false, 0},
};

TEST(AllocatorArray, BytesFollowTheOneLimitRule) {
  for (const ArrayCase& c : kArrayCases) {
    JexTestFailingAllocator allocator(c.maximumSize);
    // A marker value: a refused request must leave the output as it was.
    JexSizeT bytes = 12345;
    EXPECT_EQ(JexAllocatorArrayBytes(allocator, c.count, c.elementSize, c.extraBytes, &bytes),
              c.served)
        << c.what;
    EXPECT_EQ(bytes, c.served ? c.bytes : 12345u) << c.what;
  }
}

TEST(AllocatorArray, AllocateRefusesWithoutAskingTheAllocator) {
  for (const ArrayCase& c : kArrayCases) {
    // The allocate helper takes no extra bytes, so those rows do not apply, and the kAll row is
    // far too large to allocate for real. Refused rows carry 0 in bytes and therefore stay in.
    if (c.extraBytes != 0 || c.bytes > 4096) continue;
    JexTestFailingAllocator allocator(c.maximumSize);
    void* block = JexAllocatorAllocateArray(allocator, c.count, c.elementSize);
    EXPECT_EQ(block != nullptr, c.served) << c.what;
    // Zero attempts on a refused row shows that the helper itself turned it down, not the
    // allocator.
    EXPECT_EQ(allocator.AllocationAttempts(), c.served ? 1u : 0u) << c.what;
    if (block != nullptr) {
      EXPECT_TRUE(allocator.BlockSize(block) == c.bytes || c.bytes == 0) << c.what;
    }
    // For refused rows the block is null here, and giving it back must not be reported as a
    // problem.
    JexAllocatorDeallocateArray(allocator, block, c.count, c.elementSize);
    EXPECT_EQ(allocator.Problems(), "") << c.what;
  }
}

TEST(AllocatorArray, OverflowingCountsNeverReachTheAllocator) {
  JexTestFailingAllocator allocator;
  EXPECT_EQ(JexAllocatorAllocateArray(allocator, kAll, 8), nullptr);
  EXPECT_EQ(JexAllocatorAllocateArray(allocator, (kAll / 8) + 1, 8), nullptr);  // wraps to 0
  // 2^31 * 2^33 is 2^64, which wraps to 0 in 64 bits though each factor looks harmless alone.
  EXPECT_EQ(JexAllocatorAllocateArray(allocator, 1u << 31, 1ull << 33), nullptr);
  EXPECT_EQ(allocator.AllocationAttempts(), 0u);
  EXPECT_EQ(allocator.Problems(), "");
}

TEST(AllocatorArray, ZeroCountIsAValidRequest) {
  JexTestFailingAllocator allocator;
  void* block = JexAllocatorAllocateArray(allocator, 0, 16);
  // Zero elements still yield a block, which has to be given back like any other, so null keeps
  // meaning refusal.
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(allocator.AllocationAttempts(), 1u);
  JexAllocatorDeallocateArray(allocator, block, 0, 16);
  JexAllocatorDeallocateArray(allocator, nullptr, 0, 16);  // ignored
  EXPECT_EQ(allocator.Problems(), "");
}

TEST(AllocatorArray, AnAllocatorWithoutAnAllocateWordServesNothing) {
  JexAllocator empty;
  memset(&empty, 0, sizeof empty);
  // With the limit wide open, the refusals below can only come from the missing allocate function.
  empty.maximumSize = kAll;
  JexSizeT bytes = 7;
  EXPECT_FALSE(JexAllocatorArrayBytes(&empty, 1, 1, 0, &bytes));
  EXPECT_FALSE(JexAllocatorArrayBytes(nullptr, 1, 1, 0, &bytes));
  EXPECT_EQ(bytes, 7u);
  EXPECT_EQ(JexAllocatorAllocateArray(&empty, 1, 1), nullptr);
  EXPECT_EQ(JexAllocatorAllocateArray(nullptr, 1, 1), nullptr);
  // Plain requests too (the default slot before the start): null, counted,
  // and a block given back through it is ignored.
  const JexSizeT failures = JexAllocatorGetFailureCount();
  EXPECT_EQ(JexAllocatorAllocate(&empty, 16), nullptr);
  EXPECT_EQ(JexAllocatorGetFailureCount(), failures + 1);
  // A local variable stands in for the block: passing its address on to a real release would be an
  // error, so both calls have to ignore it.
  int block = 0;
  JexAllocatorDeallocate(&empty, &block, sizeof block);
  JexAllocatorDeallocateArray(&empty, &block, 1, sizeof block);
}

TEST(AllocatorArray, ReallocateKeepsTheCommonPrefix) {
  JexTestFailingAllocator allocator;
  uint32_t* values =
      static_cast<uint32_t*>(JexAllocatorAllocateArray(allocator, 4, sizeof(uint32_t)));
  ASSERT_NE(values, nullptr);
  for (uint32_t i = 0; i < 4; ++i) values[i] = 100 + i;

  // Takes the old count, then the new one. On success the old block is given up, so only the
  // returned pointer may be used from here on.
  uint32_t* grown = static_cast<uint32_t*>(
      JexAllocatorReallocateArray(allocator, values, 4, 8, sizeof(uint32_t)));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(allocator.BlockSize(grown), 8 * sizeof(uint32_t));
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(grown[i], 100 + i);

  uint32_t* shrunk =
      static_cast<uint32_t*>(JexAllocatorReallocateArray(allocator, grown, 8, 2, sizeof(uint32_t)));
  ASSERT_NE(shrunk, nullptr);
  EXPECT_EQ(shrunk[0], 100u);
  EXPECT_EQ(shrunk[1], 101u);
  // One block left after two moves shows that both earlier blocks were released.
  EXPECT_EQ(allocator.OutstandingBlocks(), 1u);
  JexAllocatorDeallocateArray(allocator, shrunk, 2, sizeof(uint32_t));
  EXPECT_EQ(allocator.Problems(), "");
}

TEST(AllocatorArray, ReallocateFromNothingAndFailuresLeaveTheOldBlock) {
  JexTestFailingAllocator allocator(64);
  // A null block with an old count of 0 acts as a plain allocation.
  uint8_t* bytes = static_cast<uint8_t*>(JexAllocatorReallocateArray(allocator, nullptr, 0, 16, 1));
  ASSERT_NE(bytes, nullptr);
  memset(bytes, 0x5A, 16);

  // Above the limit: refused before the allocator is asked.
  EXPECT_EQ(JexAllocatorReallocateArray(allocator, bytes, 16, 65, 1), nullptr);
  // The allocator fails: the old block stays as it was.
  allocator.FailAt(1);
  // 64 bytes is exactly the limit, so this request does reach the allocator, and the null comes
  // from there.
  EXPECT_EQ(JexAllocatorReallocateArray(allocator, bytes, 16, 64, 1), nullptr);
  EXPECT_EQ(allocator.BlockSize(bytes), 16u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(bytes[i], 0x5A);

  allocator.NeverFail();
  uint8_t* full = static_cast<uint8_t*>(JexAllocatorReallocateArray(allocator, bytes, 16, 64, 1));
  ASSERT_NE(full, nullptr);
  // Index 15 is the last of the 16 bytes carried over.
  EXPECT_EQ(full[15], 0x5A);
  JexAllocatorDeallocateArray(allocator, full, 64, 1);
  EXPECT_EQ(allocator.Problems(), "");
}

}  // namespace

namespace {

// Each refused request counts once on the thread that made it, whether the
// allocator or the limit rule refused it; served requests do not count.
TEST(AllocatorFailures, RefusedRequestsAreCountedPerThread) {
  JexTestFailingAllocator allocator(64);
  // The count runs on across tests in the same thread, so the checks compare against this starting
  // value, not zero.
  const JexSizeT before = JexAllocatorGetFailureCount();
  void* served = JexAllocatorAllocate(allocator, 16);
  ASSERT_NE(served, nullptr);
  EXPECT_EQ(JexAllocatorGetFailureCount(), before);
  allocator.FailAt(1);
  EXPECT_EQ(JexAllocatorAllocate(allocator, 16), nullptr);
  EXPECT_EQ(JexAllocatorGetFailureCount(), before + 1);
  EXPECT_EQ(JexAllocatorAllocateArray(allocator, 65, 1), nullptr);  // the limit rule
  EXPECT_EQ(JexAllocatorGetFailureCount(), before + 2);
  JexSizeT elsewhere = 0;
  // A new thread starts from its own zero, whatever this one has counted. The join completes the
  // write to elsewhere before it is read.
  std::thread([&] { elsewhere = JexAllocatorGetFailureCount(); }).join();
  EXPECT_EQ(elsewhere, 0u);
  JexAllocatorDeallocate(allocator, served, 16);
  EXPECT_EQ(allocator.Problems(), "");
}

}  // namespace
