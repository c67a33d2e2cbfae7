/*
 * Checks byte buffers that are views into reference-counted heap blocks. Copies share a block, and
 * the reserve, refill and make-unique calls must give a holder a private block before it writes,
 * without disturbing the others. The cases compare block pointers, reference counts and the
 * counters of a failing allocator to see when memory is taken, reused or given back. The last case
 * covers a keeper that lends one block to successive uses. Direct writes through the data pointer
 * come only after a call that made the block private.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/failingallocator.h"
#include "jex/os/jexdatabuffer.h"

namespace {

// Fills a fresh buffer with text through Reserve.
void Fill(JexDataBuffer* b, const char* text, JexAllocator* a) {
  JexDataBufferConstructDefault(b);
  JexSizeT n = strlen(text);
  ASSERT_TRUE(JexDataBufferReserve(b, n, a));
  memcpy(b->data, text, n);
  b->length = n;
  b->bitLength = 8 * n;
}

// Copies the view, that is length bytes from data on, not the whole block; zero bytes are kept
// because the length is given.
std::string Bytes(const JexDataBuffer* b) { return std::string((const char*)b->data, b->length); }

}  // namespace

TEST(DataBuffer, BlockLayoutAndSize) {
  JexTestFailingAllocator fa;
  JexDataBufferBlock* block = JexDataBufferBlockAllocate(100, fa);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->refCount, 1);
  EXPECT_EQ(block->capacity, 100u);
  // The bytes start 24 into the block, so a capacity of 100 in 132 bytes leaves 8 more behind
  // them.
  EXPECT_EQ(fa.BlockSize(block), 132u);
  EXPECT_EQ(JexDataBufferBlockGetBytes(block), reinterpret_cast<uint8_t*>(block) + 24);
  // No allocator is passed here, yet the block has to go back to the one it came from, which the
  // check of Problems() at the end covers.
  JexDataBufferBlockFree(block);
  fa.FailAt(1);
  EXPECT_EQ(JexDataBufferBlockAllocate(10, fa), nullptr);
  EXPECT_EQ(fa.Problems(), "");
}

// Asking for nothing on an empty buffer succeeds without a block, so callers must not take success
// as proof that block is set.
TEST(DataBuffer, ReserveZeroOnEmptyAllocatesNothing) {
  JexTestFailingAllocator fa;
  JexDataBuffer b;
  JexDataBufferConstructDefault(&b);
  EXPECT_TRUE(JexDataBufferReserve(&b, 0, fa));
  EXPECT_TRUE(JexDataBufferReserveDiscard(&b, 0, fa));
  EXPECT_EQ(b.block, nullptr);
  EXPECT_EQ(fa.AllocationAttempts(), 0u);
  EXPECT_EQ(JexDataBufferGetRoom(&b), 0u);
}

// A shared block is never handed out for writing, however much room it has. The copy drops its
// reference, so the count of the old block falls from 2 to 1.
TEST(DataBuffer, ReserveOnSharedBlockCopiesAndLeavesTheOtherHolderAlone) {
  JexTestFailingAllocator fa;
  JexDataBuffer a, b;
  Fill(&a, "hello world", fa);
  JexDataBufferConstructCopy(&b, &a);
  EXPECT_EQ(a.block->refCount, 2);
  // Room would suffice, but the block is shared: a new block is made.
  ASSERT_TRUE(JexDataBufferReserve(&b, 4, fa));
  EXPECT_NE(b.block, a.block);
  EXPECT_EQ(a.block->refCount, 1);
  EXPECT_EQ(Bytes(&b), "hello world");
  // The bit length moves along with the bytes: 11 * 8 = 88.
  EXPECT_EQ(b.bitLength, 88u);
  b.data[0] = 'J';
  EXPECT_EQ(Bytes(&a), "hello world");
  EXPECT_EQ(Bytes(&b), "Jello world");
  JexDataBufferDestruct(&a);
  JexDataBufferDestruct(&b);
  EXPECT_EQ(fa.Problems(), "");
}

// Reserving fewer bytes than the view holds still keeps the whole view.
TEST(DataBuffer, ReserveBelowTheLengthKeepsTheView) {
  JexTestFailingAllocator fa;
  JexDataBuffer a, b;
  Fill(&a, "0123456789abcdef", fa);
  JexDataBufferConstructCopy(&b, &a);
  ASSERT_TRUE(JexDataBufferReserve(&b, 3, fa));
  // The request of 3 is raised to the 16 bytes in the view; otherwise the copy would lose its
  // tail.
  EXPECT_GE(b.block->capacity, 16u);
  EXPECT_EQ(Bytes(&b), "0123456789abcdef");
  JexDataBufferDestruct(&a);
  JexDataBufferDestruct(&b);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(DataBuffer, ReserveGrowsAPrivateBlockAndFailsCleanly) {
  JexTestFailingAllocator fa;
  JexDataBuffer a;
  Fill(&a, "abc", fa);
  JexDataBufferBlock* old = a.block;
  // The size is a total counted from the start of the view, not extra room: 3 bytes are already
  // there, so the private block stays.
  EXPECT_TRUE(JexDataBufferReserve(&a, 3, fa));
  EXPECT_EQ(a.block, old);
  fa.FailAt(1);
  EXPECT_FALSE(JexDataBufferReserve(&a, 50, fa));
  // The old block may be released only after the new one exists, so a failed reserve leaves the
  // view and its bytes intact.
  EXPECT_EQ(a.block, old);
  EXPECT_EQ(Bytes(&a), "abc");
  fa.NeverFail();
  ASSERT_TRUE(JexDataBufferReserve(&a, 50, fa));
  EXPECT_EQ(a.block->capacity, 50u);
  EXPECT_EQ(Bytes(&a), "abc");
  JexDataBufferDestruct(&a);
  EXPECT_EQ(fa.Problems(), "");
}

// Discarding is permitted, not promised: a private block with enough room keeps its content and
// lengths, while a new block starts at length 0. A caller must therefore set the length itself in
// both cases.
TEST(DataBuffer, ReserveDiscardKeepsAPrivateBlockWithRoom) {
  JexTestFailingAllocator fa;
  JexDataBuffer a, b;
  Fill(&a, "keep me", fa);
  EXPECT_TRUE(JexDataBufferReserveDiscard(&a, 7, fa));
  EXPECT_EQ(Bytes(&a), "keep me");
  EXPECT_EQ(a.bitLength, 56u);
  // A new block starts empty.
  EXPECT_TRUE(JexDataBufferReserveDiscard(&a, 64, fa));
  EXPECT_EQ(a.length, 0u);
  EXPECT_EQ(a.bitLength, 0u);
  EXPECT_EQ(a.block->capacity, 64u);
  // On a shared block the other holder keeps its bytes.
  Fill(&b, "shared", fa);
  JexDataBuffer c;
  JexDataBufferConstructCopy(&c, &b);
  EXPECT_TRUE(JexDataBufferReserveDiscard(&c, 2, fa));
  EXPECT_EQ(c.length, 0u);
  EXPECT_EQ(Bytes(&b), "shared");
  for (JexDataBuffer* x : {&a, &b, &c}) JexDataBufferDestruct(x);
  EXPECT_EQ(fa.Problems(), "");
}

// The private copy covers all the room behind the view, not just its length. The view starts 2
// bytes into a block of 20, so the new capacity is 20 - 2 = 18.
TEST(DataBuffer, MakeUniqueCopiesTheRoom) {
  JexTestFailingAllocator fa;
  JexDataBuffer a, view;
  Fill(&a, "abcdefgh", fa);
  ASSERT_TRUE(JexDataBufferReserve(&a, 20, fa));
  EXPECT_TRUE(JexDataBufferMakeUnique(&a));  // private already
  JexDataBufferConstructCopy(&view, &a);
  view.data += 2;
  view.length = 3;
  fa.FailAt(1);
  EXPECT_FALSE(JexDataBufferMakeUnique(&view));
  // The failed call leaves the view on the shared block, where it must still not be written to.
  EXPECT_EQ(view.block, a.block);
  fa.NeverFail();
  ASSERT_TRUE(JexDataBufferMakeUnique(&view));
  EXPECT_NE(view.block, a.block);
  EXPECT_EQ(view.block->capacity, 18u);
  EXPECT_EQ(view.data, JexDataBufferBlockGetBytes(view.block));
  EXPECT_EQ(Bytes(&view), "cde");
  // The view shows 3 bytes, but those after it were copied too. Only 6 are compared, because the
  // text ends there: 8 - 2 = 6.
  EXPECT_EQ(memcmp(view.data, "cdefgh", 6), 0);
  view.data[0] = 'X';
  EXPECT_EQ(Bytes(&a), "abcdefgh");
  JexDataBufferDestruct(&a);
  JexDataBufferDestruct(&view);
  EXPECT_EQ(fa.Problems(), "");
}

// Equality goes by length and content. A shared data pointer does not settle it: once c is cut to
// 3 bytes, it differs from a.
TEST(DataBuffer, Equality) {
  JexTestFailingAllocator fa;
  JexDataBuffer a, b, c, d;
  Fill(&a, "same", fa);
  Fill(&b, "same", fa);
  Fill(&d, "sam", fa);
  JexDataBufferConstructCopy(&c, &a);
  EXPECT_TRUE(JexDataBufferEqual(&a, &c));  // same pointer
  EXPECT_TRUE(JexDataBufferEqual(&a, &b));  // equal bytes, different blocks
  EXPECT_FALSE(JexDataBufferEqual(&a, &d));
  c.length = 3;
  EXPECT_FALSE(JexDataBufferEqual(&a, &c));  // same pointer, different lengths
  for (JexDataBuffer* x : {&a, &b, &c, &d}) JexDataBufferDestruct(x);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(DataBuffer, FreedOnceAtTheLastRelease) {
  JexTestFailingAllocator fa;
  JexDataBuffer a, copies[3];
  Fill(&a, "x", fa);
  for (auto& c : copies) JexDataBufferConstructCopy(&c, &a);
  // The order is mixed so that the first holder is not the last one released; the block must
  // survive until the count of 4 reaches 0.
  JexDataBuffer* all[] = {&copies[0], &a, &copies[2], &copies[1]};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(fa.Deallocations(), 0u) << i;
    JexDataBufferDestruct(all[i]);
  }
  EXPECT_EQ(fa.Deallocations(), 1u);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(DataBuffer, AssignSharesAndReleases) {
  JexTestFailingAllocator fa;
  JexDataBuffer a, b;
  Fill(&a, "one", fa);
  Fill(&b, "two", fa);
  JexDataBufferAssign(&b, &a);
  // The block that held "two" had no other holder, so the assignment frees it at once.
  EXPECT_EQ(fa.Deallocations(), 1u);
  EXPECT_EQ(a.block->refCount, 2);
  // Self-assignment must leave the count unchanged; the reference must not be lost on the way.
  JexDataBufferAssign(&b, &b);
  EXPECT_EQ(a.block->refCount, 2);
  JexDataBufferDestruct(&a);
  JexDataBufferDestruct(&b);
  EXPECT_EQ(fa.Problems(), "");
}

// Several threads copy, write (after MakeUnique) and release buffers that
// start on one shared block; the original bytes never change.
TEST(DataBuffer, ConcurrentCopyOnWrite) {
  JexTestFailingAllocator fa;
  JexDataBuffer origin;
  Fill(&origin, "the original bytes", fa);
  // Each worker has a seed of its own, so the threads share only the block and its reference
  // count, not a buffer object.
  std::vector<JexDataBuffer> seeds(6);
  for (auto& s : seeds) JexDataBufferConstructCopy(&s, &origin);
  std::vector<std::thread> workers;
  std::atomic<int> mismatches{0};
  for (int i = 0; i < 6; ++i) {
    workers.emplace_back([&, i] {
      for (int k = 0; k < 300; ++k) {
        JexDataBuffer copy;
        JexDataBufferConstructCopy(&copy, &seeds[i]);
        // Alternates between the two ways to get a private block. As the seed keeps the block
        // shared, both have to copy before the write below.
        if (k % 3 == 0) {
          if (!JexDataBufferMakeUnique(&copy)) mismatches.fetch_add(1);
        } else if (!JexDataBufferReserve(&copy, copy.length + k, fa.Get())) {
          mismatches.fetch_add(1);
        }
        copy.data[0] = 'T';
        if (Bytes(&copy) != "The original bytes") mismatches.fetch_add(1);
        JexDataBufferDestruct(&copy);
      }
      // The seeds are released on the worker threads, so the count also falls concurrently. The
      // origin keeps its reference until all have been joined.
      JexDataBufferDestruct(&seeds[i]);
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(Bytes(&origin), "the original bytes");
  JexDataBufferDestruct(&origin);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(DataBuffer, RefillReusesAPrivateBlockAndCopiesAShared) {
  JexTestFailingAllocator fa;
  JexDataBuffer b;
  Fill(&b, "first bytes", fa);
  b.data += 6;  // a view into the middle: the whole block serves the refill
  b.length = 5;
  const uint8_t* block = JexDataBufferBlockGetBytes(b.block);
  JexSizeT allocations = fa.Allocations();
  // The arguments ask for 5 bytes and 6 of spare room, 11 in total. The view has only 5 left
  // behind its start, but the refill goes back to the start of the block, which holds exactly the
  // 11 of "first bytes".
  ASSERT_TRUE(JexDataBufferRefill(&b, (const uint8_t*)"again", 5, 6, fa));
  EXPECT_EQ(b.data, block);
  EXPECT_EQ(Bytes(&b), "again");
  EXPECT_EQ(fa.Allocations(), allocations);
  // A holder of the block keeps its bytes; the refill gets a block of its own.
  JexDataBuffer other;
  JexDataBufferConstructCopy(&other, &b);
  ASSERT_TRUE(JexDataBufferRefill(&b, (const uint8_t*)"third", 5, 0, fa));
  EXPECT_NE(b.block, other.block);
  EXPECT_EQ(Bytes(&b), "third");
  EXPECT_EQ(Bytes(&other), "again");
  // Without memory the buffer stays as it was.
  JexDataBufferAssign(&other, &b);
  // The assignment has just made the block shared, so this refill cannot reuse it and must
  // allocate, which is the step made to fail.
  fa.FailAt(1);
  EXPECT_FALSE(JexDataBufferRefill(&b, (const uint8_t*)"fourth", 6, 0, fa));
  EXPECT_EQ(Bytes(&b), "third");
  // The spare room is the largest JexSizeT, so adding 1 byte would wrap to 0; the refill must fail
  // and not take the sum for a small request.
  EXPECT_FALSE(JexDataBufferRefill(&b, (const uint8_t*)"x", 1, (JexSizeT)-1, fa));
  EXPECT_EQ(Bytes(&b), "third");
  JexDataBufferDestruct(&other);
  JexDataBufferDestruct(&b);
  EXPECT_EQ(fa.Problems(), "");
}

// Open fills a buffer from the keeper's block if that is free and reports through its last
// argument whether it was. The same flag has to be passed to the matching Close, so that a use
// with a block of its own does not free the keeper for others.
TEST(DataBuffer, KeeperLendsItsBlockToOneUseAtATime) {
  JexTestFailingAllocator fa;
  JexDataBufferKeeper k;
  JexDataBufferKeeperConstruct(&k);
  const uint8_t* bytes = (const uint8_t*)"abcdef";
  JexDataBuffer b;
  bool taken = false;
  ASSERT_TRUE(JexDataBufferKeeperOpen(&k, &b, bytes, 3, 8, fa, &taken));
  EXPECT_TRUE(taken);
  EXPECT_EQ(Bytes(&b), "abc");
  // Room for the 3 bytes copied and the 8 asked for on top.
  EXPECT_GE(JexDataBufferGetRoom(&b), 11u);
  // A use while the block is out gets one of its own.
  JexDataBuffer meanwhile;
  bool second = true;
  ASSERT_TRUE(JexDataBufferKeeperOpen(&k, &meanwhile, bytes + 3, 3, 0, fa, &second));
  EXPECT_FALSE(second);
  EXPECT_EQ(Bytes(&meanwhile), "def");
  // The flag is false, so this close ends only the second use; the keeper's block is still out
  // with b.
  JexDataBufferKeeperClose(&k, &meanwhile, second);
  const JexDataBufferBlock* block = b.block;
  JexDataBufferKeeperClose(&k, &b, taken);
  EXPECT_EQ(b.block, nullptr);
  JexSizeT allocations = fa.Allocations();
  // Six bytes fit the room of at least 11 from the first use, so no allocation is needed.
  ASSERT_TRUE(JexDataBufferKeeperOpen(&k, &b, bytes, 6, 0, fa, &taken));
  EXPECT_TRUE(taken);
  EXPECT_EQ(b.block, block);  // reused
  EXPECT_EQ(fa.Allocations(), allocations);
  // A copy that outlives the use keeps the block: the next use allocates
  // and the copy's bytes stay.
  JexDataBuffer held;
  JexDataBufferConstructCopy(&held, &b);
  JexDataBufferKeeperClose(&k, &b, taken);
  ASSERT_TRUE(JexDataBufferKeeperOpen(&k, &b, bytes + 1, 2, 0, fa, &taken));
  EXPECT_NE(b.block, held.block);
  EXPECT_EQ(Bytes(&b), "bc");
  EXPECT_EQ(Bytes(&held), "abcdef");
  JexDataBufferKeeperClose(&k, &b, taken);
  JexDataBufferDestruct(&held);
  // Without memory: false, an empty buffer, and the keeper free again.
  fa.FailAt(1);
  // 6 + 4096 bytes exceed the kept block, so this open must allocate and fails. No close follows a
  // failed open, which is why the open itself has to free the keeper again.
  EXPECT_FALSE(JexDataBufferKeeperOpen(&k, &b, bytes, 6, 4096, fa, &taken));
  EXPECT_EQ(b.block, nullptr);
  ASSERT_TRUE(JexDataBufferKeeperOpen(&k, &b, bytes, 2, 0, fa, &taken));
  EXPECT_TRUE(taken);
  JexDataBufferKeeperClose(&k, &b, taken);
  JexDataBufferKeeperDestruct(&k);
  EXPECT_EQ(fa.Problems(), "");
}
