/*
 * Checks a byte ring and a queue of fixed-size slots, first step by step on one thread, then under
 * load with a producer thread and the test thread as consumer. Under load each side takes a
 * Doorbell ticket and tries its operation; on success it rings for the other side, after a failed
 * try it sleeps until the other side rings. The payload is computed from its position in the
 * stream, so the consumer can check order and content without sharing any further data with the
 * producer.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/failingallocator.h"
#include "jex/os/jexring.h"

namespace {

// Lets one side of a producer/consumer pair sleep until the other side has
// made progress. Take a ticket before trying, wait on it after a failed try:
// progress made in between is never missed.
struct Doorbell {
  std::mutex mutex;
  std::condition_variable condition;
  // Only ever grows, so a ticket equals it just as long as nobody has rung since.
  uint64_t rings = 0;

  uint64_t Ticket() {
    std::lock_guard<std::mutex> lock(mutex);
    return rings;
  }
  void Ring() {
    {
      // Incremented under the mutex, so a waiter cannot test the count, miss the change and then
      // sleep. The notify comes after the unlock, so woken threads do not run straight into a held
      // lock.
      std::lock_guard<std::mutex> lock(mutex);
      ++rings;
    }
    condition.notify_all();
  }
  void WaitPast(uint64_t ticket) {
    std::unique_lock<std::mutex> lock(mutex);
    // With ticket 4 and a count already at 5 this returns at once; the predicate also absorbs
    // spurious wake-ups.
    condition.wait(lock, [&] { return rings != ticket; });
  }
};

std::string ReadAll(JexByteRing* ring, JexSizeT maximum) {
  std::string out(maximum, '\0');
  // A read may return fewer bytes than asked; trimming to n makes an empty ring come back as "".
  JexSizeT n = JexByteRingRead(ring, out.data(), maximum);
  out.resize(n);
  return out;
}

TEST(ByteRing, WrapsAroundAndReadsInOrder) {
  JexTestFailingAllocator allocator;
  JexByteRing ring;
  ASSERT_NE(JexByteRingConstruct(&ring, 8, "ring", allocator), nullptr);
  EXPECT_STREQ(ring.name.text, "ring");
  EXPECT_TRUE(JexByteRingWrite(&ring, "abcde", 5));
  EXPECT_EQ(ReadAll(&ring, 3), "abc");
  // Two bytes are still unread, so five more reach the 7 that a capacity of 8 can hold.
  EXPECT_TRUE(JexByteRingWrite(&ring, "fghij", 5));  // wraps past the end
  EXPECT_EQ(JexByteRingGetAvailable(&ring), 7u);
  EXPECT_EQ(ReadAll(&ring, 10), "defghij");
  EXPECT_EQ(ReadAll(&ring, 10), "");
  JexByteRingDestruct(&ring);
  EXPECT_EQ(allocator.Problems(), "");
}

TEST(ByteRing, RefusesWritesThatDoNotFit) {
  JexTestFailingAllocator allocator;
  JexByteRing ring;
  ASSERT_NE(JexByteRingConstruct(&ring, 8, nullptr, allocator), nullptr);
  // One byte stays unused to tell a full ring from an empty one, so a capacity of 8 stores at most
  // 7.
  EXPECT_FALSE(JexByteRingWrite(&ring, "12345678", 8));  // the whole capacity
  EXPECT_TRUE(JexByteRingWrite(&ring, "", 0));
  EXPECT_TRUE(JexByteRingWrite(&ring, "123456", 6));
  // One byte is free; two would overwrite "1", which is not read yet.
  EXPECT_FALSE(JexByteRingWrite(&ring, "xy", 2));
  EXPECT_TRUE(JexByteRingWrite(&ring, "7", 1));
  EXPECT_FALSE(JexByteRingWrite(&ring, "8", 1));
  EXPECT_EQ(ReadAll(&ring, 2), "12");
  EXPECT_TRUE(JexByteRingWrite(&ring, "89", 2));
  EXPECT_EQ(ReadAll(&ring, 100), "3456789");
  JexByteRingReset(&ring);
  EXPECT_EQ(JexByteRingGetAvailable(&ring), 0u);
  JexByteRingDestruct(&ring);
  EXPECT_EQ(allocator.Problems(), "");
}

TEST(ByteRing, CapacityOneHoldsNothing) {
  JexTestFailingAllocator allocator;
  JexByteRing ring;
  ASSERT_NE(JexByteRingConstruct(&ring, 1, nullptr, allocator), nullptr);
  // A capacity of 1 leaves 1 - 1 = 0 usable bytes: the construct succeeds, but no byte ever fits.
  EXPECT_FALSE(JexByteRingWrite(&ring, "a", 1));
  EXPECT_EQ(ReadAll(&ring, 4), "");
  JexByteRingDestruct(&ring);
}

TEST(ByteRing, ConstructRefusesBadCapacitiesAndUndoesFailures) {
  JexTestFailingAllocator allocator;
  JexByteRing ring;
  EXPECT_EQ(JexByteRingConstruct(&ring, 0, "r", allocator), nullptr);
  // A refused construct must still leave the ring in a state that Destruct accepts; the allocation
  // failure runs below rely on the same rule.
  JexByteRingDestruct(&ring);
  EXPECT_EQ(JexByteRingConstruct(&ring, JEX_RING_MAX_CAPACITY + 1, "r", allocator), nullptr);
  JexByteRingDestruct(&ring);
  EXPECT_EQ(allocator.Problems(), "");
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexByteRing r;
    if (JexByteRingConstruct(&r, 64, "a ring", a) == nullptr) {
      JexByteRingDestruct(&r);
      return false;
    }
    JexByteRingDestruct(&r);
    return true;
  });
}

TEST(SlotQueue, TwoSlotsDropTheThirdAndTakeOneAfterAPop) {
  JexTestFailingAllocator allocator;
  JexSlotQueue queue;
  ASSERT_NE(JexSlotQueueConstruct(&queue, 16, 2, allocator), nullptr);
  // 16 message bytes plus 8 more in each slot give the stride.
  EXPECT_EQ(queue.slotStride, 24u);
  EXPECT_TRUE(JexSlotQueuePush(&queue, "one", 3));
  EXPECT_TRUE(JexSlotQueuePush(&queue, "two", 3));
  EXPECT_FALSE(JexSlotQueuePush(&queue, "three", 5));
  char out[16];
  JexSizeT size = sizeof out;
  ASSERT_TRUE(JexSlotQueuePop(&queue, out, &size));
  EXPECT_EQ(std::string(out, size), "one");
  EXPECT_TRUE(JexSlotQueuePush(&queue, "four", 4));
  // size is the buffer's room going in and the message length coming out. After "one" it is 3, and
  // without the reset the next pop would be refused as too small.
  size = sizeof out;
  ASSERT_TRUE(JexSlotQueuePop(&queue, out, &size));
  EXPECT_EQ(std::string(out, size), "two");
  size = sizeof out;
  ASSERT_TRUE(JexSlotQueuePop(&queue, out, &size));
  EXPECT_EQ(std::string(out, size), "four");
  size = sizeof out;
  EXPECT_FALSE(JexSlotQueuePop(&queue, out, &size));
  JexSlotQueueDestruct(&queue);
  EXPECT_EQ(allocator.Problems(), "");
}

// A full queue holds messages: the reader sees them at once (it must not
// mistake a full queue for an empty one, nor spin over a filled slot).
TEST(SlotQueue, AFullQueueReadsAsFull) {
  JexTestFailingAllocator allocator;
  JexSlotQueue queue;
  ASSERT_NE(JexSlotQueueConstruct(&queue, 4, 3, allocator), nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(JexSlotQueuePush(&queue, &i, sizeof i));
  EXPECT_TRUE(JexSlotQueueHasMessage(&queue));
  for (int i = 0; i < 3; ++i) {
    int value = -1;
    JexSizeT size = sizeof value;
    ASSERT_TRUE(JexSlotQueuePop(&queue, &value, &size)) << i;
    EXPECT_EQ(value, i);
  }
  EXPECT_FALSE(JexSlotQueueHasMessage(&queue));
  JexSlotQueueDestruct(&queue);
}

TEST(SlotQueue, RefusesOversizedMessagesAndSmallBuffers) {
  JexTestFailingAllocator allocator;
  JexSlotQueue queue;
  ASSERT_NE(JexSlotQueueConstruct(&queue, 8, 4, allocator), nullptr);
  EXPECT_FALSE(JexSlotQueuePush(&queue, "123456789", 9));
  EXPECT_TRUE(JexSlotQueuePush(&queue, "12345678", 8));
  // An empty message takes a slot like any other, so the return value, not a size of 0, tells
  // whether something was popped.
  EXPECT_TRUE(JexSlotQueuePush(&queue, "", 0));
  char out[8];
  JexSizeT size = 7;  // below the slot size: refused, the message stays
  EXPECT_FALSE(JexSlotQueuePop(&queue, out, &size));
  size = 8;
  ASSERT_TRUE(JexSlotQueuePop(&queue, out, &size));
  EXPECT_EQ(std::string(out, size), "12345678");
  size = 8;
  ASSERT_TRUE(JexSlotQueuePop(&queue, out, &size));
  EXPECT_EQ(size, 0u);
  JexSlotQueueDestruct(&queue);

  EXPECT_EQ(JexSlotQueueConstruct(&queue, 8, 0, allocator), nullptr);
  JexSlotQueueDestruct(&queue);
  EXPECT_EQ(allocator.Problems(), "");
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexSlotQueue q;
    bool made = JexSlotQueueConstruct(&q, 32, 5, a) != nullptr;
    JexSlotQueueDestruct(&q);
    return made;
  });
}

// One producer, one consumer, a small ring and many writes of varying size:
// every accepted byte arrives once and in order.
TEST(ByteRing, ProducerConsumerStress) {
  JexTestFailingAllocator allocator;
  JexByteRing ring;
  // 61 leaves 60 usable bytes, more than the largest write of 37. A write that could never fit
  // would leave the producer waiting forever.
  ASSERT_NE(JexByteRingConstruct(&ring, 61, "stress", allocator), nullptr);
  const uint32_t total = 200000;
  std::atomic<bool> done{false};
  Doorbell written, read;
  std::thread producer([&] {
    uint32_t next = 0;
    uint8_t chunk[40];
    while (next < total) {
      JexSizeT n = 1 + next % 37;
      if (n > total - next) n = total - next;
      // Values follow the stream position and repeat only after 256 bytes, so a slip of one whole
      // lap of the ring shows as a mismatch.
      for (JexSizeT i = 0; i < n; ++i) chunk[i] = (uint8_t)((next + i) * 7 + 3);
      uint64_t ticket = read.Ticket();
      if (JexByteRingWrite(&ring, chunk, n)) {
        next += (uint32_t)n;
        written.Ring();
      } else {
        // A refused write stores nothing, so next stays put and the same chunk is built again.
        read.WaitPast(ticket);
      }
    }
    done = true;
  });
  uint32_t received = 0;
  bool ordered = true;
  uint8_t buffer[23];
  while (received < total) {
    uint64_t ticket = written.Ticket();
    // The read size varies from 1 to 23, never above the buffer and out of step with the write
    // sizes.
    JexSizeT n = JexByteRingRead(&ring, buffer, 1 + received % sizeof buffer);
    for (JexSizeT i = 0; i < n; ++i)
      if (buffer[i] != (uint8_t)((received + i) * 7 + 3)) ordered = false;
    received += (uint32_t)n;
    if (n == 0)
      written.WaitPast(ticket);
    else
      read.Ring();
  }
  producer.join();
  EXPECT_TRUE(done);
  EXPECT_TRUE(ordered);
  EXPECT_EQ(JexByteRingGetAvailable(&ring), 0u);
  JexByteRingDestruct(&ring);
}

TEST(SlotQueue, ProducerConsumerStress) {
  JexTestFailingAllocator allocator;
  JexSlotQueue queue;
  ASSERT_NE(JexSlotQueueConstruct(&queue, 64, 5, allocator), nullptr);
  const uint32_t total = 50000;
  Doorbell pushed, popped;
  std::thread producer([&] {
    uint8_t message[64];
    for (uint32_t i = 0; i < total;) {
      // Lengths run from 4, just the index, to 63, within the slot size of 64.
      JexSizeT n = 4 + i % 60;
      memcpy(message, &i, 4);
      for (JexSizeT k = 4; k < n; ++k) message[k] = (uint8_t)(i + k);
      uint64_t ticket = popped.Ticket();
      if (JexSlotQueuePush(&queue, message, n)) {
        ++i;
        pushed.Ring();
      } else {
        popped.WaitPast(ticket);
      }
    }
  });
  uint32_t expected = 0;
  bool intact = true;
  uint8_t message[64];
  while (expected < total) {
    JexSizeT size = sizeof message;
    uint64_t ticket = pushed.Ticket();
    if (!JexSlotQueuePop(&queue, message, &size)) {
      pushed.WaitPast(ticket);
      continue;
    }
    // Can ring before the checks, since the message has already been copied out of its slot.
    popped.Ring();
    uint32_t index = 0;
    memcpy(&index, message, 4);
    if (index != expected || size != 4 + expected % 60) intact = false;
    for (JexSizeT k = 4; k < size; ++k)
      if (message[k] != (uint8_t)(index + k)) intact = false;
    ++expected;
  }
  producer.join();
  EXPECT_TRUE(intact);
  EXPECT_FALSE(JexSlotQueueHasMessage(&queue));
  JexSlotQueueDestruct(&queue);
}

}  // namespace
