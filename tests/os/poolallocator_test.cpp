/*
 * Tests a pool that hands out blocks of one fixed size through the general JexAllocator interface.
 * The fixture starts the module and a log capture before each test and stops them afterwards, and
 * each test builds its pool in between. Pages and the pool's own record come from two separate
 * test allocators, so their use can be counted or made to fail independently. Most refusals are
 * checked twice, by a statistics counter and by the logged message. Page sizes follow one formula
 * here: each block takes its size plus 16 bytes, and each page 16 more.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexpoolallocator.h"

namespace {

class PoolAllocator : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexPoolAllocatorInitialize());
    // The capture is held by pointer so that it can start after the module and be deleted before
    // the module stops.
    capture_ = new JexTestLogCapture({.category = "JexPoolAllocator", .onlyCategory = true});
  }
  void TearDown() override {
    delete capture_;
    JexPoolAllocatorUninitialize();
    // Asked only after the pool and the module are gone, so pages and records that were not given
    // back show up here for each test.
    EXPECT_EQ(pages_.Problems(), "");
    EXPECT_EQ(records_.Problems(), "");
  }
  uint64_t Stat(JexPoolAllocatorStat code) { return JexPoolAllocatorGetStat(code); }
  JexAllocator* Construct(JexSizeT blockSize, JexSizeT blocksPerPage) {
    return JexPoolAllocatorConstruct(&pool_, pages_, records_, blockSize, blocksPerPage);
  }

  // Supplies the pages that blocks are cut from, while records_ supplies the pool's bookkeeping.
  // FailAt on one of them leaves the other working.
  JexTestFailingAllocator pages_;
  JexTestFailingAllocator records_;
  // The storage belongs to the fixture. A successful construct fills it in and returns its
  // address, and destruct clears its words again.
  JexAllocator pool_;
  JexTestLogCapture* capture_ = nullptr;
};

TEST_F(PoolAllocator, SmallBlockSizeIsRaisedToEight) {
  ASSERT_EQ(Construct(3, 4), &pool_);
  EXPECT_EQ(pool_.maximumSize, 8u);
  EXPECT_EQ(pages_.Allocations(), 0u);  // no page before the first block
  void* p = JexAllocatorAllocate(&pool_, 8);
  ASSERT_NE(p, nullptr);
  memset(p, 0x5A, 8);
  // The limit is the raised size of 8 and not the 3 asked for, so 8 bytes fit and 9 are refused
  // with one count and one error line.
  EXPECT_EQ(JexAllocatorAllocate(&pool_, 9), nullptr);
  EXPECT_EQ(Stat(JEX_POOLALLOCATORSTAT_InvalidAllocationSize), 1u);
  EXPECT_EQ(capture_->Messages(), std::vector<std::string>{"Invalid Allocation Size"});
  ASSERT_EQ(capture_->Lines().size(), 1u);
  EXPECT_EQ(capture_->Lines()[0].level, JEX_LOGLEVEL_ERROR);
  // One page of 4 blocks is out: 4 * 24 + 16 = 112 bytes.
  EXPECT_EQ(pages_.OutstandingBytes(), 4u * 24 + 16);  // stride 8 + 16
  JexAllocatorDeallocate(&pool_, p, 8);
  JexPoolAllocatorDestruct(&pool_);
  EXPECT_EQ(pool_.allocate, nullptr);
  EXPECT_EQ(pool_.context, nullptr);
}

TEST_F(PoolAllocator, ConstructParameters) {
  // The argument caps a single request at 100 bytes, which puts the largest page between 3 and 4
  // blocks of size 8.
  JexTestFailingAllocator smallPages(100);
  // 4 blocks of stride 24 + 16 = 112 bytes > 100.
  EXPECT_EQ(JexPoolAllocatorConstruct(&pool_, smallPages, records_, 8, 4), nullptr);
  EXPECT_EQ(Stat(JEX_POOLALLOCATORSTAT_RequestedPageIsTooLarge), 1u);
  EXPECT_NE(JexPoolAllocatorConstruct(&pool_, smallPages, records_, 8, 3), nullptr);  // 88 bytes
  JexPoolAllocatorDestruct(&pool_);
  EXPECT_EQ(Construct(0, 4), nullptr);
  EXPECT_EQ(Construct(8, 0), nullptr);
  EXPECT_EQ(Stat(JEX_POOLALLOCATORSTAT_InvalidConstructParameters), 2u);
  // The page size for these two requests does not fit in JexSizeT. It has to be reported as too
  // large, because a wrapped product could look like a small page that passes the limit.
  EXPECT_EQ(Construct((JexSizeT)-1, 2), nullptr);
  EXPECT_EQ(Construct(1 << 20, (JexSizeT)-1 / 2), nullptr);
  EXPECT_EQ(Stat(JEX_POOLALLOCATORSTAT_RequestedPageIsTooLarge), 3u);
  // The pool's record is allocated during construction, so this failure comes out of the
  // constructor and not out of the first allocation.
  records_.FailAt(1);
  EXPECT_EQ(Construct(8, 4), nullptr);
  EXPECT_EQ(Stat(JEX_POOLALLOCATORSTAT_InitializationFailed), 1u);
  EXPECT_EQ(capture_->Messages(),
            (std::vector<std::string>{"Requested Page Is Too Large", "Invalid Construct Parameters",
                                      "Invalid Construct Parameters", "Requested Page Is Too Large",
                                      "Requested Page Is Too Large", "Initialization Failed"}));
}

TEST_F(PoolAllocator, FirstInFirstOutOverPages) {
  ASSERT_EQ(Construct(16, 2), &pool_);
  uint64_t allocatedBefore = Stat(JEX_POOLALLOCATORSTAT_BlockAllocated);
  uint64_t pageBytesBefore = JexPoolAllocatorGetPageBytes();
  char* a = static_cast<char*>(JexAllocatorAllocate(&pool_, 16));
  char* b = static_cast<char*>(JexAllocatorAllocate(&pool_, 16));
  // The first page holds only a and b, so the third block brings in a second page. A request of 1
  // byte still takes a whole block.
  char* c = static_cast<char*>(JexAllocatorAllocate(&pool_, 1));
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(b - a, 32);  // stride 16 + 16, same page
  EXPECT_EQ(pages_.Allocations(), 2u);
  EXPECT_EQ(Stat(JEX_POOLALLOCATORSTAT_PageAllocated), 2u);
  // Two pages of 2 * 32 + 16 = 80 bytes each, 160 in total.
  EXPECT_EQ(JexPoolAllocatorGetPageBytes() - pageBytesBefore, 2u * (2 * 32 + 16));
  // Free blocks are queued and taken from the front. The second page's unused block is already
  // waiting, then b and a join behind it, so the next three allocations return c + 32, b and a in
  // that order.
  JexAllocatorDeallocate(&pool_, b, 16);
  JexAllocatorDeallocate(&pool_, a, 16);
  char* d = static_cast<char*>(JexAllocatorAllocate(&pool_, 16));  // c's page mate first
  char* e = static_cast<char*>(JexAllocatorAllocate(&pool_, 16));
  char* f = static_cast<char*>(JexAllocatorAllocate(&pool_, 16));
  EXPECT_EQ(d, c + 32);
  EXPECT_EQ(e, b);
  EXPECT_EQ(f, a);
  // Three blocks before the releases and three after them; a reused block counts again.
  EXPECT_EQ(Stat(JEX_POOLALLOCATORSTAT_BlockAllocated) - allocatedBefore, 6u);
  EXPECT_EQ(Stat(JEX_POOLALLOCATORSTAT_BlockDeallocated), 2u);
  // e and f are the same addresses as b and a, so these four pointers cover each outstanding block
  // once.
  for (char* p : {c, d, e, f}) JexAllocatorDeallocate(&pool_, p, 16);
  EXPECT_EQ(pages_.Deallocations(), 0u);  // pages stay while the pool lives
  JexPoolAllocatorDestruct(&pool_);
  EXPECT_EQ(Stat(JEX_POOLALLOCATORSTAT_PageDeallocated), 2u);
  EXPECT_EQ(JexPoolAllocatorGetPageBytes(), pageBytesBefore);
  EXPECT_TRUE(capture_->Lines().empty());
}

TEST_F(PoolAllocator, DoubleFreeIsRefused) {
  ASSERT_EQ(Construct(8, 4), &pool_);
  void* a = JexAllocatorAllocate(&pool_, 8);
  void* b = JexAllocatorAllocate(&pool_, 8);
  JexAllocatorDeallocate(&pool_, a, 8);
  // The second release must not queue the block again, or two later callers would be given the
  // same memory.
  JexAllocatorDeallocate(&pool_, a, 8);
  EXPECT_EQ(Stat(JEX_POOLALLOCATORSTAT_BlockIsAlreadyDeallocated), 1u);
  EXPECT_EQ(capture_->Messages(), std::vector<std::string>{"Block is already deallocated"});
  // The free list holds the two never-used blocks, then a once: a comes
  // back exactly once.
  std::vector<void*> got;
  // The pool has 4 blocks and b is still held. The loop gets the two unused ones, then a, and the
  // fourth request finds the queue empty and needs a new page.
  for (int i = 0; i < 4; ++i) got.push_back(JexAllocatorAllocate(&pool_, 8));
  EXPECT_EQ(got[2], a);
  EXPECT_NE(got[3], a);
  EXPECT_EQ(std::set<void*>(got.begin(), got.end()).size(), 4u);
  JexAllocatorDeallocate(&pool_, nullptr, 8);  // nothing
  JexAllocatorDeallocate(&pool_, b, 8);
  for (void* p : got) JexAllocatorDeallocate(&pool_, p, 8);
  JexPoolAllocatorDestruct(&pool_);
}

TEST_F(PoolAllocator, InvalidPointersAreRefused) {
  ASSERT_EQ(Construct(32, 2), &pool_);
  char* a = static_cast<char*>(JexAllocatorAllocate(&pool_, 32));
  char* b = static_cast<char*>(JexAllocatorAllocate(&pool_, 32));
  JexAllocatorDeallocate(&pool_, a + 8, 32);   // into the middle of a block
  JexAllocatorDeallocate(&pool_, b + 16, 32);  // another middle
  JexAllocatorDeallocate(&pool_, a - 16, 32);  // 16 bytes before the page's first block
  // A release is accepted only for the exact start of a block. The refused ones change nothing, so
  // a and b can still be released properly below.
  EXPECT_EQ(Stat(JEX_POOLALLOCATORSTAT_InvalidUserPointer), 3u);
  EXPECT_EQ(capture_->Messages(), std::vector<std::string>(3, "Invalid user pointer"));
  // An oversized release is counted and still goes on.
  JexAllocatorDeallocate(&pool_, a, 33);
  EXPECT_EQ(Stat(JEX_POOLALLOCATORSTAT_InvalidAllocationSize), 1u);
  // Only the release of a is counted; the three refused pointers are not.
  EXPECT_EQ(Stat(JEX_POOLALLOCATORSTAT_BlockDeallocated), 1u);
  JexAllocatorDeallocate(&pool_, b, 32);
  JexPoolAllocatorDestruct(&pool_);
}

TEST_F(PoolAllocator, UnreleasedBlocksAreReportedAtDestruct) {
  // The size in the message is the stride, 8 + 16 = 24, and not the 8 bytes asked for. With 3
  // blocks kept at 2 per page, two pages are in use, and destruct gives them back in spite of the
  // warning.
  struct Case {
    int kept;
    const char* message;
  } cases[] = {{3, "Pool allocator was destructed with 3 unreleased blocks of size 24"},
               {1, "Pool allocator was destructed with 1 unreleased block of size 24"},
               {0, nullptr}};
  for (const Case& c : cases) {
    // The same pool_ and capture serve all cases, so old lines are dropped before each one.
    capture_->Clear();
    ASSERT_EQ(Construct(8, 2), &pool_);
    for (int i = 0; i < c.kept; ++i) ASSERT_NE(JexAllocatorAllocate(&pool_, 8), nullptr);
    JexPoolAllocatorDestruct(&pool_);
    if (c.message == nullptr) {
      EXPECT_TRUE(capture_->Lines().empty());
    } else {
      std::vector<JexTestLogCapture::Line> lines = capture_->Lines();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].level, JEX_LOGLEVEL_WARNING);
      EXPECT_EQ(lines[0].message, c.message);
    }
  }
}

TEST_F(PoolAllocator, PageAllocationFailure) {
  ASSERT_EQ(Construct(8, 2), &pool_);
  pages_.FailAt(1);
  EXPECT_EQ(JexAllocatorAllocate(&pool_, 8), nullptr);
  // One failure gives two messages, first from the page step and then from the allocation that
  // needed the page. Both have their own counter.
  EXPECT_EQ(capture_->Messages(),
            (std::vector<std::string>{"Page allocation failed", "Block allocation failed"}));
  EXPECT_EQ(Stat(JEX_POOLALLOCATORSTAT_PageAllocationFailed), 1u);
  EXPECT_EQ(Stat(JEX_POOLALLOCATORSTAT_BlockAllocationFailed), 1u);
  void* p = JexAllocatorAllocate(&pool_, 8);  // the next try gets a page
  EXPECT_NE(p, nullptr);
  JexAllocatorDeallocate(&pool_, p, 8);
  JexPoolAllocatorDestruct(&pool_);
}

TEST_F(PoolAllocator, DestructValidates) {
  // A zeroed allocator has no context, which is counted as a null pool and otherwise ignored.
  JexAllocator empty = {};
  JexPoolAllocatorDestruct(&empty);
  EXPECT_EQ(Stat(JEX_POOLALLOCATORSTAT_NullPoolAllocatorPointer), 1u);
  ASSERT_EQ(Construct(8, 2), &pool_);
  // A record whose context is not a pool: the type tag does not match and
  // nothing is freed.
  char notAPool[256] = {};
  memset(notAPool, 1, sizeof notAPool);
  // The copy keeps the real function pointers and changes only the context, so the check has to
  // look at the memory behind it. The 256 bytes give it something readable to look at.
  JexAllocator fake = pool_;
  fake.context = notAPool;
  JexPoolAllocatorDestruct(&fake);
  EXPECT_EQ(Stat(JEX_POOLALLOCATORSTAT_InvalidAllocatorType), 1u);
  EXPECT_EQ(fake.context, notAPool);
  // A page allocator that lost its allocate word: nothing is freed.
  ASSERT_NE(JexAllocatorAllocate(&pool_, 8), nullptr);
  // The pool refers to the page allocator's record instead of copying it, so a change made after
  // construction is noticed. The word is saved here because the pool can only be freed once it is
  // back.
  JexAllocatorAllocateFunc allocate = pages_.Get()->allocate;
  pages_.Get()->allocate = nullptr;
  JexPoolAllocatorDestruct(&pool_);
  EXPECT_EQ(Stat(JEX_POOLALLOCATORSTAT_InvalidPageAllocator), 1u);
  EXPECT_EQ(pages_.OutstandingBlocks(), 1u);
  // The refused destruct leaves the pool whole, with its page and context, so the second call can
  // finish the work.
  EXPECT_NE(pool_.context, nullptr);
  pages_.Get()->allocate = allocate;
  JexPoolAllocatorDestruct(&pool_);
  EXPECT_EQ(capture_->Messages(),
            (std::vector<std::string>{
                "Null Pool Allocator Pointer", "Invalid Allocator Type", "Invalid page allocator",
                "Pool allocator was destructed with 1 unreleased block of size 24"}));
}

TEST_F(PoolAllocator, ModuleState) {
  // A second start is refused and not counted, so the single stop below really ends the module.
  EXPECT_FALSE(JexPoolAllocatorInitialize());
  EXPECT_EQ(Stat(JEX_POOLALLOCATORSTAT_AlreadyInitialized), 1u);
  EXPECT_EQ(capture_->Messages(), std::vector<std::string>{"Already Initialized"});
  JexPoolAllocatorUninitialize();
  EXPECT_EQ(JexPoolAllocatorConstruct(&pool_, pages_, records_, 8, 2), nullptr);
  // The counters can still be read, and still count, while the module is stopped.
  EXPECT_EQ(Stat(JEX_POOLALLOCATORSTAT_NotInitialized), 1u);
  JexPoolAllocatorUninitialize();
  EXPECT_EQ(Stat(JEX_POOLALLOCATORSTAT_NotInitialized), 2u);
  // Starts the module again for TearDown, which stops it once more, and shows that a start resets
  // the counters.
  ASSERT_TRUE(JexPoolAllocatorInitialize());
  EXPECT_EQ(Stat(JEX_POOLALLOCATORSTAT_NotInitialized), 0u);  // zeroed by the start
  for (int code = 0; code < JEX_POOLALLOCATORSTAT_Count; ++code)
    EXPECT_NE(JexPoolAllocatorGetStatName((JexPoolAllocatorStat)code), nullptr);
  EXPECT_STREQ(JexPoolAllocatorGetStatName(JEX_POOLALLOCATORSTAT_InvalidPageAllocator),
               "Invalid page allocator");
  EXPECT_STREQ(JexPoolAllocatorGetStatName(JEX_POOLALLOCATORSTAT_BlockAllocated),
               "Block allocated");
}

TEST_F(PoolAllocator, ConcurrentUseOfOnePool) {
  ASSERT_EQ(Construct(24, 16), &pool_);
  // Each thread fills its blocks with its own number and checks the bytes before releasing the
  // oldest one. If two threads were given the same block, one would find the other's number in it.
  const int kThreads = 4, kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      std::vector<unsigned char*> held;
      for (int i = 0; i < kRounds; ++i) {
        unsigned char* p = static_cast<unsigned char*>(JexAllocatorAllocate(&pool_, 24));
        ASSERT_NE(p, nullptr);
        memset(p, t, 24);
        held.push_back(p);
        // A release in every third round, and whenever more than 8 are held, mixes allocations
        // with releases. A thread holds at most 9 blocks, so four threads may need up to 36, more
        // than the 16 of one page.
        if (held.size() > 8 || i % 3 == 0) {
          for (int k = 0; k < 24; ++k) ASSERT_EQ(held.front()[k], t);
          JexAllocatorDeallocate(&pool_, held.front(), 24);
          held.erase(held.begin());
        }
      }
      for (unsigned char* p : held) JexAllocatorDeallocate(&pool_, p, 24);
    });
  }
  // All threads must have ended before the counters are compared and the pool is destructed.
  for (std::thread& thread : threads) thread.join();
  // 4 * 2000 = 8000 for both counters; a lost update in either would show as a smaller number.
  EXPECT_EQ(Stat(JEX_POOLALLOCATORSTAT_BlockAllocated), (uint64_t)kThreads * kRounds);
  EXPECT_EQ(Stat(JEX_POOLALLOCATORSTAT_BlockDeallocated), (uint64_t)kThreads * kRounds);
  JexPoolAllocatorDestruct(&pool_);
  EXPECT_TRUE(capture_->Lines().empty());
}

}  // namespace
