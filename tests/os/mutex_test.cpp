// Critical sections, conditions, semaphores and the slim reader/writer lock.
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <thread>
#include <vector>

#include "jex/os/jexcondition.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexmutex_impl.h"
#include "jex/os/jexsemaphore.h"
#include "jex/os/jexsrwlock.h"
#include "jex/os/jextime.h"
#include "os/lockgates.h"

namespace {

// Gives each test a fresh, free critical section.
class CriticalSectionLock : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexMutexInitialize());
    ASSERT_NE(JexCriticalSectionConstruct(&section), nullptr);
  }
  void TearDown() override { JexCriticalSectionDestruct(&section); }
  // Whether another thread could enter the section right now.
  bool OtherThreadCanEnter() {
    bool entered = false;
    // The probe needs a thread of its own: the section is recursive, so a try by the holder itself
    // would succeed. It leaves again at once and is joined, so the probe changes nothing for the
    // caller.
    std::thread other([&] {
      entered = JexCriticalSectionTryEnter(&section);
      if (entered) JexCriticalSectionLeave(&section);
    });
    other.join();
    return entered;
  }
  JexCriticalSection section;
};

// Two holds take two leaves: after the first leave one hold is left and others are still shut out.
TEST_F(CriticalSectionLock, RecursiveHoldsNeedAsManyLeaves) {
  JexCriticalSectionEnter(&section);
  EXPECT_TRUE(JexCriticalSectionTryEnter(&section));
  EXPECT_FALSE(OtherThreadCanEnter());
  JexCriticalSectionLeave(&section);
  EXPECT_FALSE(OtherThreadCanEnter());
  JexCriticalSectionLeave(&section);
  EXPECT_TRUE(OtherThreadCanEnter());
}

// A thread that does not hold the section cannot release it for the
// holder, whether the section is held or free.
TEST_F(CriticalSectionLock, LeaveByAThreadNotHoldingItIsRefused) {
  JexCriticalSectionEnter(&section);
  std::thread([&] { JexCriticalSectionLeave(&section); }).join();
  EXPECT_FALSE(OtherThreadCanEnter());
  JexCriticalSectionLeave(&section);
  EXPECT_TRUE(OtherThreadCanEnter());
  JexCriticalSectionLeave(&section);  // not held at all
  // Shows that the stray leave before it had no effect. Had it pushed the depth to -1, this enter
  // would only reach 0 and another thread could get in.
  JexCriticalSectionEnter(&section);
  EXPECT_FALSE(OtherThreadCanEnter());
  JexCriticalSectionLeave(&section);
  EXPECT_TRUE(OtherThreadCanEnter());
}

TEST_F(CriticalSectionLock, NestedHoldsExcludeOtherThreads) {
  const int kThreads = 4, kRounds = 20000;
  int64_t counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        JexCriticalSectionEnter(&section);
        JexCriticalSectionEnter(&section);
        // Reading and writing in separate steps makes a lost update likely if two threads are ever
        // inside together. The plain counter relies on the section alone and must end at 80000.
        int64_t seen = counter;
        counter = seen + 1;
        JexCriticalSectionLeave(&section);
        JexCriticalSectionLeave(&section);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, int64_t{kThreads} * kRounds);
}

// The condition is built on the section, so it is constructed after it and destructed before it.
class ConditionLock : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexMutexInitialize());
    ASSERT_NE(JexCriticalSectionConstruct(&section), nullptr);
    ASSERT_NE(JexConditionConstruct(&condition, &section), nullptr);
  }
  void TearDown() override {
    JexConditionDestruct(&condition);
    JexCriticalSectionDestruct(&section);
  }
  JexCriticalSection section;
  JexCondition condition;
};

// Either thread may enter first. If the notifier does, the waiter finds ready already set and does
// not wait, so the notification cannot be missed; otherwise the notifier gets in only because the
// wait gave up the section.
TEST_F(ConditionLock, WaitReleasesTheLockUntilNotified) {
  bool ready = false;
  std::thread waiter([&] {
    JexCriticalSectionEnter(&section);
    while (!ready) JexConditionWait(&condition);
    JexCriticalSectionLeave(&section);
  });
  JexCriticalSectionEnter(&section);
  ready = true;
  JexConditionNotify(&condition);
  JexCriticalSectionLeave(&section);
  waiter.join();
  // Read after the join, when no other thread uses the condition any more.
  EXPECT_EQ(condition.waiterCount, 0);
}

// A thread that holds the lock twice gives up both holds while it waits
// (the notifier must be able to enter) and has both back afterwards.
TEST_F(ConditionLock, WaitWithRecursiveHoldsReleasesAllAndRestoresThem) {
  bool ready = false;
  std::atomic<bool> woke{false};
  // These flags are atomic because the main thread sets them without holding the section, which
  // the waiter still has at that point.
  std::atomic<bool> releaseFirst{false}, releaseSecond{false};
  std::atomic<int> leaves{0};
  std::thread waiter([&] {
    JexCriticalSectionEnter(&section);
    JexCriticalSectionEnter(&section);
    while (!ready) JexConditionWait(&condition);
    // Both holds must be back. The steps below confirm it from outside: the section stays closed
    // after the first leave and opens after the second.
    EXPECT_EQ(section.depth, 2);
    woke = true;
    JexTestSpinUntil([&] { return releaseFirst.load(); });
    JexCriticalSectionLeave(&section);
    leaves = 1;
    JexTestSpinUntil([&] { return releaseSecond.load(); });
    JexCriticalSectionLeave(&section);
    leaves = 2;
  });
  // Makes sure the waiter is really waiting with two holds; otherwise the notifier could come
  // first and the case would not be tested.
  JexTestWaitForWaiters(&condition, 1);
  JexCriticalSectionEnter(&section);  // would deadlock if a hold were kept
  ready = true;
  JexConditionNotify(&condition);
  JexCriticalSectionLeave(&section);
  JexTestSpinUntil([&] { return woke.load(); });
  EXPECT_FALSE(JexCriticalSectionTryEnter(&section));
  releaseFirst = true;
  JexTestSpinUntil([&] { return leaves.load() == 1; });
  EXPECT_FALSE(JexCriticalSectionTryEnter(&section));
  releaseSecond = true;
  JexTestSpinUntil([&] { return leaves.load() == 2; });
  EXPECT_TRUE(JexCriticalSectionTryEnter(&section));
  JexCriticalSectionLeave(&section);
  waiter.join();
}

// All five threads must be waiting before go is set, so that one call has to wake them all. Each
// gets the section back before it returns from the wait, which is why woken can be a plain int.
TEST_F(ConditionLock, NotifyAllWakesEveryWaiter) {
  const int kWaiters = 5;
  bool go = false;
  int woken = 0;
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      JexCriticalSectionEnter(&section);
      while (!go) JexConditionWait(&condition);
      ++woken;
      JexCriticalSectionLeave(&section);
    });
  }
  JexTestWaitForWaiters(&condition, kWaiters);
  JexCriticalSectionEnter(&section);
  go = true;
  JexConditionNotifyAll(&condition);
  JexCriticalSectionLeave(&section);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken, kWaiters);
}

class SemaphoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(JexMutexInitialize()); }
};

// Rounding up keeps a short wait from turning into a poll: 1 ns becomes 1 ms and 1000001 ns
// becomes 2 ms, while zero and negative times give 0. One nanosecond above 4294967295 ms would
// round to a value that no longer fits 32 unsigned bits, so it gives -1, as an infinite deadline
// does. INT64_MAX must get there without overflowing on the way.
TEST_F(SemaphoreTest, TimeoutsRoundUpToWholeMilliseconds) {
  struct Case {
    int64_t nanoseconds;
    int64_t milliseconds;
  } cases[] = {
      {-5, 0},
      {0, 0},
      {1, 1},
      {999999, 1},
      {1000000, 1},
      {1000001, 2},
      {INT64_C(4294967295000000), INT64_C(4294967295)},
      {INT64_C(4294967295000001), -1},
      {INT64_MAX, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JexMutexTimeoutToMilliseconds_(c.nanoseconds), c.milliseconds) << c.nanoseconds;
  }
}

TEST_F(SemaphoreTest, DeadlinesRoundTheRemainingTimeUp) {
  const JexTime now = INT64_C(5000000000);
  // The test clock holds the time at 5 s, so the remaining times are exact: a deadline 1500000 ns
  // ahead gives 2 ms, one at or before now gives 0. It has to be stopped again, because other
  // tests need the real time.
  JexTimeTestClockStart(now);
  struct Case {
    int64_t deadline;
    int64_t milliseconds;
  } cases[] = {
      {JEX_TIME_INFINITE, -1},
      {0, 0},
      {now - 1, 0},
      {now, 0},
      {now + 1, 1},
      {now + 1500000, 2},
      {now + INT64_C(4294967295000001), -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JexMutexDeadlineToMilliseconds_(c.deadline), c.milliseconds) << c.deadline;
  }
  JexTimeTestClockStop();
}

// A semaphore constructed without a count holds one release at most. The second release still
// reports success but adds nothing, so the second wait runs into its 1 ms timeout.
TEST_F(SemaphoreTest, TwoReleasesBeforeAWaitLetOneWaitThrough) {
  JexSemaphore semaphore;
  ASSERT_NE(JexSemaphoreConstruct(&semaphore), nullptr);
  EXPECT_TRUE(JexSemaphoreRelease(&semaphore));
  EXPECT_TRUE(JexSemaphoreRelease(&semaphore));
  EXPECT_TRUE(JexSemaphoreWaitTimeout(&semaphore, 0));
  EXPECT_FALSE(JexSemaphoreWaitTimeout(&semaphore, 1000000));
  JexSemaphoreDestruct(&semaphore);
}

TEST_F(SemaphoreTest, OneNanosecondWaitsAMillisecondAndZeroPolls) {
  JexSemaphore semaphore;
  ASSERT_NE(JexSemaphoreConstruct(&semaphore), nullptr);
  EXPECT_FALSE(JexSemaphoreWaitTimeout(&semaphore, 0));
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  EXPECT_FALSE(JexSemaphoreWaitTimeout(&semaphore, 1));
  clock_gettime(CLOCK_MONOTONIC, &end);
  // The nanosecond parts may differ downwards: from 1.9 s to 2.1 s this is 1000000000 + 100000000
  // - 900000000, or 200 ms.
  int64_t waited = (end.tv_sec - start.tv_sec) * INT64_C(1000000000) + end.tv_nsec - start.tv_nsec;
  EXPECT_GE(waited, 1000000);
  // A deadline that has already passed polls the semaphore, just as a zero timeout does.
  EXPECT_FALSE(JexSemaphoreWaitUntil(&semaphore, 0));
  EXPECT_FALSE(JexSemaphoreWaitUntil(&semaphore, JexTimeGetCurrentMonotonicTime() - 1));
  JexSemaphoreDestruct(&semaphore);
}

TEST_F(SemaphoreTest, CountsUpToItsMaximum) {
  JexSemaphore semaphore;
  // A start count above the maximum or below zero, and a maximum of zero, are refused. The same
  // object can then be constructed with valid values.
  EXPECT_EQ(JexSemaphoreConstructWithCount(&semaphore, 4, 3), nullptr);
  EXPECT_EQ(JexSemaphoreConstructWithCount(&semaphore, -1, 3), nullptr);
  EXPECT_EQ(JexSemaphoreConstructWithCount(&semaphore, 0, 0), nullptr);
  ASSERT_NE(JexSemaphoreConstructWithCount(&semaphore, 1, 3), nullptr);
  // Starts at 1 and stops at 3, so only two of the five releases add to the count, though all
  // succeed. Three waits then pass and the fourth finds nothing.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(JexSemaphoreRelease(&semaphore));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(JexSemaphoreWaitTimeout(&semaphore, 0)) << i;
  EXPECT_FALSE(JexSemaphoreWaitTimeout(&semaphore, 0));
  JexSemaphoreDestruct(&semaphore);
}

TEST_F(SemaphoreTest, PingPongBetweenTwoThreads) {
  JexSemaphore ping, pong;
  ASSERT_NE(JexSemaphoreConstruct(&ping), nullptr);
  ASSERT_NE(JexSemaphoreConstruct(&pong), nullptr);
  const int kRounds = 2000;
  // Needs no lock or atomic: each side touches it only between its own wait and release, so the
  // semaphores pass it back and forth. Each round adds 2, giving 4000.
  int64_t shared = 0;
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      ASSERT_TRUE(JexSemaphoreWaitUntil(&ping, JEX_TIME_INFINITE));
      ++shared;
      JexSemaphoreRelease(&pong);
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    ++shared;
    JexSemaphoreRelease(&ping);
    // An INT64_MAX timeout is the other way to ask for an unlimited wait, next to the infinite
    // deadline the second thread uses.
    ASSERT_TRUE(JexSemaphoreWaitTimeout(&pong, INT64_MAX));
  }
  other.join();
  EXPECT_EQ(shared, 2 * kRounds);
  JexSemaphoreDestruct(&pong);
  JexSemaphoreDestruct(&ping);
}

class SrwLockTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(JexSrwLockConstruct(&lock), nullptr); }
  void TearDown() override { JexSrwLockDestruct(&lock); }
  JexSrwLock lock;
};

// The log core's situation: a sink that logs takes the shared lock again on
// its own thread while a writer waits for the first hold. Whether the writer
// is already queued when the reader re-enters depends on scheduling; the
// test must end in either case, and repeats to meet the queued case.
TEST_F(SrwLockTest, ReaderReentersWhileAWriterWaits) {
  for (int round = 0; round < 50; ++round) {
    std::atomic<bool> writerGoing{false};
    std::atomic<bool> writerDone{false};
    JexSrwLockAcquireShared(&lock);
    std::thread writer([&] {
      writerGoing = true;
      JexSrwLockAcquireExclusive(&lock);
      writerDone = true;
      JexSrwLockReleaseExclusive(&lock);
    });
    JexTestSpinUntil([&] { return writerGoing.load(); });
    std::this_thread::yield();
    JexSrwLockAcquireShared(&lock);
    // The writer cannot have got through, since this thread still has two shared holds.
    EXPECT_FALSE(writerDone.load());
    JexSrwLockReleaseShared(&lock);
    // Only this release lets the writer in, so it has to come before the join; joining first would
    // wait forever.
    JexSrwLockReleaseShared(&lock);
    writer.join();
    EXPECT_TRUE(writerDone.load());
  }
}

TEST_F(SrwLockTest, WritersExcludeReadersAndEachOther) {
  const int kThreads = 4, kRounds = 5000;
  int64_t a = 0, b = 0;
  // Atomic because several readers can hold the shared lock and count at the same time.
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // One round in four writes, shifted by the thread number so that the threads do not all
        // write in the same round. 5000 divides by 4, so each thread writes 1250 times whatever
        // its shift, and a ends at 5000.
        if ((i + t) % 4 == 0) {
          JexSrwLockAcquireExclusive(&lock);
          ++a;
          ++b;
          JexSrwLockReleaseExclusive(&lock);
        } else {
          JexSrwLockAcquireShared(&lock);
          // The values differ only between a writer's two increments, so a reader sees a mismatch
          // only if it was let in beside a writer.
          if (a != b) ++torn;
          JexSrwLockReleaseShared(&lock);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(a, int64_t{kThreads} * kRounds / 4);
}

}  // namespace
