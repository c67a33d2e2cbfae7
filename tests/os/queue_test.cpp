// The blocking queue: capacity, status codes, stop, order and hand-off
// between many producers and consumers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexqueue.h"
#include "common/failingallocator.h"
#include "os/lockgates.h"

namespace {

// Turns a number into a pointer-sized token that the tests only compare and never dereference.
void* Item(uintptr_t n) { return reinterpret_cast<void*>(n); }

// The queue member starts out unconstructed, because the tests need different capacities and get
// them through Make. Tests that call JexQueueConstruct on it themselves leave made false and must
// destruct it before they end.
class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexMutexInitialize());
    ASSERT_TRUE(JexQueueInitialize());
  }
  // A failed assertion returns from Make before made is set, so TearDown never destructs a queue
  // that was not constructed.
  void Make(JexSizeT capacity) {
    ASSERT_NE(JexQueueConstruct(&queue, capacity, JexMemoryGetAllocator()), nullptr);
    made = true;
  }
  void TearDown() override {
    if (made) JexQueueDestruct(&queue);
  }
  JexQueue queue;
  bool made = false;
};

TEST_F(QueueTest, StatusNames) {
  struct Case {
    int status;
    const char* name;
  } cases[] = {{0, "OK"},
               {1, "Stopped"},
               {2, "Empty"},
               {3, "Stopped and empty"},
               {7, "Invalid queue status"},
               {-1, "Invalid queue status"}};
  for (const Case& c : cases) {
    EXPECT_STREQ(JexQueueStatusGetName(static_cast<JexQueueStatus>(c.status)), c.name);
  }
}

TEST_F(QueueTest, CapacityThreeAcceptsThreeItems) {
  Make(3);
  EXPECT_FALSE(JexQueueIsFull(&queue));
  for (uintptr_t i = 1; i <= 3; ++i) EXPECT_TRUE(JexQueueTryPush(&queue, Item(i)));
  // Capacity counts items, not slots: the ring has one slot more, so all three fit and only the
  // fourth push is refused.
  EXPECT_FALSE(JexQueueTryPush(&queue, Item(4)));
  EXPECT_TRUE(JexQueueIsFull(&queue));
  EXPECT_EQ(JexQueueGetSize(&queue), 3u);
}

// A full queue pushed with replacement gives up its oldest item and keeps
// the order of the rest; one with room, a stopped one and one of capacity 0
// give up nothing.
TEST_F(QueueTest, PushReplacingOldestGivesUpTheFrontOnlyWhenFull) {
  Make(2);
  // Starts as a token that no push uses, so a null afterwards proves that the call wrote to it
  // although nothing was given up.
  void* replaced = Item(99);
  EXPECT_TRUE(JexQueuePushReplacingOldest(&queue, Item(1), &replaced));
  EXPECT_EQ(replaced, nullptr);
  EXPECT_TRUE(JexQueuePushReplacingOldest(&queue, Item(2), &replaced));
  EXPECT_EQ(replaced, nullptr);
  EXPECT_TRUE(JexQueuePushReplacingOldest(&queue, Item(3), &replaced));
  EXPECT_EQ(replaced, Item(1));
  EXPECT_TRUE(JexQueuePushReplacingOldest(&queue, Item(4), &replaced));  // wraps
  EXPECT_EQ(replaced, Item(2));
  EXPECT_EQ(JexQueueGetSize(&queue), 2u);
  void* out = nullptr;
  EXPECT_EQ(JexQueueTryPop(&queue, &out), JEX_QUEUESTATUS_Ok);
  EXPECT_EQ(out, Item(3));
  EXPECT_EQ(JexQueueTryPop(&queue, &out), JEX_QUEUESTATUS_Ok);
  EXPECT_EQ(out, Item(4));
  JexQueueStop(&queue);
  // The marker is set again because a refused push must also clear replaced; a caller that frees
  // what it gets back would otherwise handle a stale pointer.
  replaced = Item(99);
  EXPECT_FALSE(JexQueuePushReplacingOldest(&queue, Item(5), &replaced));
  EXPECT_EQ(replaced, nullptr);
  // The same object is constructed again, so the first queue has to be destructed here. made stays
  // true, and TearDown takes care of the second one.
  JexQueueDestruct(&queue);
  Make(0);
  replaced = Item(99);
  // Capacity 0 is full from the start but has no oldest item to give up, so even the replacing
  // push fails.
  EXPECT_FALSE(JexQueuePushReplacingOldest(&queue, Item(6), &replaced));
  EXPECT_EQ(replaced, nullptr);
  EXPECT_EQ(JexQueueTryPop(&queue, &out), JEX_QUEUESTATUS_Empty);
}

TEST_F(QueueTest, CapacityZeroHoldsNothing) {
  Make(0);
  EXPECT_TRUE(JexQueueIsFull(&queue));
  EXPECT_FALSE(JexQueueTryPush(&queue, Item(1)));
  void* out = Item(99);
  EXPECT_EQ(JexQueueTryPop(&queue, &out), JEX_QUEUESTATUS_Empty);
  EXPECT_EQ(out, Item(99));
}

TEST_F(QueueTest, ConstructRefusesACapacityTheAllocatorCannotServe) {
  // A copy, so that lowering the limit leaves the shared allocator as it was. Capacity 8 needs 9 *
  // 8 = 72 bytes and exceeds 64, while capacity 6 needs 7 * 8 = 56 and fits.
  JexAllocator small = *JexMemoryGetAllocator();
  small.maximumSize = 64;
  EXPECT_EQ(JexQueueConstruct(&queue, 8, &small), nullptr);  // 9 slots of 8 bytes
  EXPECT_EQ(JexQueueConstruct(&queue, JEX_SIZET_NPOS, JexMemoryGetAllocator()), nullptr);
  ASSERT_NE(JexQueueConstruct(&queue, 6, &small), nullptr);
  JexQueueDestruct(&queue);  // while its allocator is still there
}

TEST_F(QueueTest, TryPopGivesEmptyThenStoppedAndEmpty) {
  Make(2);
  void* out = Item(99);
  EXPECT_EQ(JexQueueTryPop(&queue, &out), JEX_QUEUESTATUS_Empty);
  EXPECT_EQ(out, Item(99));
  EXPECT_FALSE(JexQueueIsStopped(&queue));
  JexQueueStop(&queue);
  EXPECT_TRUE(JexQueueIsStopped(&queue));
  EXPECT_EQ(JexQueueTryPop(&queue, &out), JEX_QUEUESTATUS_StoppedAndEmpty);
  // The blocking pop can be called on this thread only because the queue is stopped; on a running
  // empty queue it would wait for a push that never comes.
  EXPECT_EQ(JexQueuePop(&queue, &out), JEX_QUEUESTATUS_StoppedAndEmpty);
  EXPECT_EQ(out, Item(99));
  EXPECT_FALSE(JexQueuePush(&queue, Item(1)));
  EXPECT_FALSE(JexQueueTryPush(&queue, Item(1)));
}

TEST_F(QueueTest, ItemsQueuedBeforeAStopComeOutInOrderAsStopped) {
  Make(4);
  for (uintptr_t i = 1; i <= 3; ++i) EXPECT_TRUE(JexQueuePush(&queue, Item(i)));
  JexQueueStop(&queue);
  void* out = nullptr;
  // Stopped still delivers an item, so a consumer must go on popping until StoppedAndEmpty;
  // leaving at the first Stopped would lose 2 and 3.
  EXPECT_EQ(JexQueuePop(&queue, &out), JEX_QUEUESTATUS_Stopped);
  EXPECT_EQ(out, Item(1));
  EXPECT_EQ(JexQueueTryPop(&queue, &out), JEX_QUEUESTATUS_Stopped);
  EXPECT_EQ(out, Item(2));
  EXPECT_EQ(JexQueuePop(&queue, &out), JEX_QUEUESTATUS_Stopped);
  EXPECT_EQ(out, Item(3));
  EXPECT_EQ(JexQueuePop(&queue, &out), JEX_QUEUESTATUS_StoppedAndEmpty);
  EXPECT_EQ(out, Item(3));
}

TEST_F(QueueTest, SizeCountsAcrossTheRingsWrap) {
  Make(3);
  for (uintptr_t i = 1; i <= 3; ++i) ASSERT_TRUE(JexQueueTryPush(&queue, Item(i)));
  void* out = nullptr;
  ASSERT_EQ(JexQueueTryPop(&queue, &out), JEX_QUEUESTATUS_Ok);
  ASSERT_EQ(JexQueueTryPop(&queue, &out), JEX_QUEUESTATUS_Ok);
  EXPECT_EQ(out, Item(2));
  // Capacity 3 means four slots: items 1 to 3 went into slots 0 to 2, 4 takes slot 3 and 5 goes
  // back to slot 0. The size now has to be counted across the end of the ring.
  EXPECT_TRUE(JexQueueTryPush(&queue, Item(4)));
  EXPECT_TRUE(JexQueueTryPush(&queue, Item(5)));  // the write position wraps
  EXPECT_EQ(JexQueueGetSize(&queue), 3u);
  EXPECT_TRUE(JexQueueIsFull(&queue));
  for (uintptr_t want = 3; want <= 5; ++want) {
    ASSERT_EQ(JexQueueTryPop(&queue, &out), JEX_QUEUESTATUS_Ok);
    EXPECT_EQ(out, Item(want));
    EXPECT_EQ(JexQueueGetSize(&queue), 5 - want);
  }
}

TEST_F(QueueTest, PeekShowsTheOldestWithoutTakingIt) {
  Make(3);
  void* out = Item(99);
  EXPECT_FALSE(JexQueuePeek(&queue, &out));
  EXPECT_EQ(out, Item(99));
  JexQueuePush(&queue, Item(1));
  JexQueuePush(&queue, Item(2));
  EXPECT_TRUE(JexQueuePeek(&queue, &out));
  EXPECT_EQ(out, Item(1));
  EXPECT_EQ(JexQueueGetSize(&queue), 2u);
}

TEST_F(QueueTest, BlockedConsumerGetsStoppedAndEmptyOnStop) {
  Make(2);
  std::atomic<int> status{-1};
  void* out = Item(99);
  std::thread consumer([&] { status = JexQueuePop(&queue, &out); });
  // Waits until the consumer is registered on notEmpty. Without this the stop could come first,
  // and the pop would return without having blocked at all.
  JexTestWaitForWaiters(&queue.notEmpty, 1);
  JexQueueStop(&queue);
  consumer.join();
  EXPECT_EQ(status.load(), JEX_QUEUESTATUS_StoppedAndEmpty);
  EXPECT_EQ(out, Item(99));
}

TEST_F(QueueTest, BlockedConsumerGetsAnItemPushedLater) {
  Make(2);
  void* out = nullptr;
  std::atomic<int> status{-1};
  std::thread consumer([&] { status = JexQueuePop(&queue, &out); });
  JexTestWaitForWaiters(&queue.notEmpty, 1);
  EXPECT_TRUE(JexQueuePush(&queue, Item(7)));
  consumer.join();
  EXPECT_EQ(status.load(), JEX_QUEUESTATUS_Ok);
  EXPECT_EQ(out, Item(7));
}

TEST_F(QueueTest, BlockedProducerFailsOnStopAndItsItemIsNotStored) {
  Make(1);
  ASSERT_TRUE(JexQueuePush(&queue, Item(1)));
  std::atomic<int> pushed{-1};
  std::thread producer([&] { pushed = JexQueuePush(&queue, Item(2)) ? 1 : 0; });
  JexTestWaitForWaiters(&queue.notFull, 1);
  JexQueueStop(&queue);
  producer.join();
  EXPECT_EQ(pushed.load(), 0);
  void* out = nullptr;
  // The stored item survives the stop, and the StoppedAndEmpty after it proves that item 2 never
  // entered the ring.
  EXPECT_EQ(JexQueuePop(&queue, &out), JEX_QUEUESTATUS_Stopped);
  EXPECT_EQ(out, Item(1));
  EXPECT_EQ(JexQueuePop(&queue, &out), JEX_QUEUESTATUS_StoppedAndEmpty);
}

TEST_F(QueueTest, BlockedProducerProceedsWhenAnItemIsTaken) {
  Make(1);
  ASSERT_TRUE(JexQueuePush(&queue, Item(1)));
  std::atomic<int> pushed{-1};
  std::thread producer([&] { pushed = JexQueuePush(&queue, Item(2)) ? 1 : 0; });
  JexTestWaitForWaiters(&queue.notFull, 1);
  void* out = nullptr;
  // Taking item 1 frees the only place and has to wake the producer; a missing notify would show
  // as a hang in the join.
  EXPECT_EQ(JexQueuePop(&queue, &out), JEX_QUEUESTATUS_Ok);
  EXPECT_EQ(out, Item(1));
  producer.join();
  EXPECT_EQ(pushed.load(), 1);
  EXPECT_EQ(JexQueuePop(&queue, &out), JEX_QUEUESTATUS_Ok);
  EXPECT_EQ(out, Item(2));
}

// Several producers and consumers through a small ring: nothing is lost or
// duplicated, each consumer sees every producer's items in order, and a stop
// releases the consumers once the queue has drained.
TEST_F(QueueTest, ManyProducersAndConsumersKeepOrderPerProducer) {
  Make(8);
  const int kProducers = 4, kConsumers = 4;
  const uintptr_t kItems = 5000;
  std::vector<std::thread> producers, consumers;
  std::atomic<uint64_t> sum{0}, count{0};
  std::atomic<int> orderErrors{0};
  for (int c = 0; c < kConsumers; ++c) {
    consumers.emplace_back([&] {
      // Sequences start at 1, so zero means nothing seen yet from that producer. One consumer gets
      // only a share of the items: gaps are fine, but the numbers must rise.
      uintptr_t last[kProducers] = {};
      void* out;
      JexQueueStatus status;
      while ((status = JexQueuePop(&queue, &out)) != JEX_QUEUESTATUS_StoppedAndEmpty) {
        uintptr_t v = reinterpret_cast<uintptr_t>(out);
        // The token holds the producer in the upper 32 bits and the sequence in the lower ones,
        // which needs a 64-bit uintptr_t: producer 2 with item 5 travels as 0x200000005.
        uintptr_t producer = v >> 32, sequence = v & 0xffffffffu;
        // The range check comes first, so a damaged token cannot index past the end of last.
        if (producer >= kProducers || sequence <= last[producer])
          ++orderErrors;
        else
          last[producer] = sequence;
        sum += sequence;
        ++count;
      }
    });
  }
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (uintptr_t i = 1; i <= kItems; ++i) {
        bool ok = (i % 3 == 0) ? JexQueueTryPush(&queue, Item((uintptr_t(p) << 32) | i))
                               : JexQueuePush(&queue, Item((uintptr_t(p) << 32) | i));
        if (!ok) --i;  // the ring was full: try the same item again
      }
    });
  }
  for (auto& t : producers) t.join();
  // The producers must be joined first: after a stop their pushes would fail and the retry would
  // never end. The consumers can be joined only after the stop, since they leave on
  // StoppedAndEmpty.
  JexQueueStop(&queue);
  for (auto& t : consumers) t.join();
  EXPECT_EQ(orderErrors.load(), 0);
  EXPECT_EQ(count.load(), kProducers * kItems);
  // The count alone would miss one item lost and another duplicated; the sum catches that when
  // their sequences differ. It comes to 4 * 5000 * 5001 / 2 = 50010000.
  EXPECT_EQ(sum.load(), kProducers * kItems * (kItems + 1) / 2);
}

TEST_F(QueueTest, ConstructUndoesEverythingOnAllocationFailure) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexQueue q;
    // A failed construct is not followed by a destruct, so it has to release its own partial work.
    if (JexQueueConstruct(&q, 4, a) == nullptr) return false;
    JexQueueDestruct(&q);
    return true;
  });
}

TEST_F(QueueTest, ConstructServesACapacityExactlyAtTheAllocatorLimit) {
  // The limit is given in pointer sizes, so the boundary does not depend on the pointer width: 7 +
  // 1 slots fit exactly, 8 + 1 do not.
  JexTestFailingAllocator limited(8 * sizeof(void*));
  ASSERT_NE(JexQueueConstruct(&queue, 7, limited), nullptr);  // 8 slots
  JexQueueDestruct(&queue);
  EXPECT_EQ(JexQueueConstruct(&queue, 8, limited), nullptr);
  EXPECT_EQ(limited.Problems(), "");
}

// A ring of one item makes producer and consumer wait for each other on
// almost every item: each wake-up must reach its waiter, including the
// notifies that find nobody waiting and are left out.
TEST_F(QueueTest, OneSlotHandOffWakesEveryWaiter) {
  Make(1);
  const uintptr_t kItems = 20000;
  uintptr_t expected = 1;
  bool inOrder = true;
  std::thread consumer([&] {
    void* out;
    while (JexQueuePop(&queue, &out) != JEX_QUEUESTATUS_StoppedAndEmpty) {
      if (reinterpret_cast<uintptr_t>(out) != expected) inOrder = false;
      ++expected;
    }
  });
  for (uintptr_t i = 1; i <= kItems; ++i) ASSERT_TRUE(JexQueuePush(&queue, Item(i)));
  // Wait for the ring to drain before stopping, so every item is taken as OK.
  while (JexQueueGetSize(&queue) != 0) std::this_thread::yield();
  JexQueueStop(&queue);
  consumer.join();
  EXPECT_TRUE(inOrder);
  // expected begins at 1 and rises with each pop, so it ends one past 20000 if nothing was lost or
  // added.
  EXPECT_EQ(expected, kItems + 1);
}

}  // namespace
