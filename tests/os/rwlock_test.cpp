// The reader/writer lock with non-blocking readers, and the callback guard.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "jex/os/jexcallbackguard.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexrwlock.h"
#include "common/failingallocator.h"
#include "os/lockgates.h"

namespace {

// The entries of the table that count read holds.
JexSizeT HeldEntries(JexRwLock* lock) {
  // An entry can outlive its last hold, with a null value, so holds.size may be larger than this
  // count and the tests check the two separately. The walk takes no lock, so call it once the
  // other threads have been joined.
  JexSizeT n = 0;
  for (auto* node = JexUnorderedMapBeginNode(&lock->holds);
       node != JexUnorderedMapEndNode(&lock->holds); node = JexUnorderedMapNextNode(node))
    if (node->value != nullptr) ++n;
  return n;
}

class RwLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexMutexInitialize());
    ASSERT_NE(JexRwLockConstruct(&lock, JexMemoryGetAllocator()), nullptr);
  }
  void TearDown() override { JexRwLockDestruct(&lock); }
  JexRwLock lock;
};

// A thread that takes read holds, then waits for `release` before undoing
// them.
struct Reader {
  // Returns after the thread has made its attempts, so a test can rely on the holds being in
  // place. They have to be taken and given back on the same thread, because the lock counts holds
  // by thread.
  explicit Reader(JexRwLock* lock, int holds = 1) {
    // Started in the body and not in an initialiser: `thread` is declared before the atomics, and
    // the lambda uses them at once.
    thread = std::thread([this, lock, holds] {
      // Counts the attempts that succeeded, so the unlock loop gives back just what was taken.
      for (int i = 0; i < holds; ++i) locked += JexRwLockTryReadLock(lock) ? 1 : 0;
      ready = true;
      JexTestSpinUntil([&] { return release.load(); });
      for (int i = 0; i < locked; ++i) JexRwLockReadUnlock(lock);
    });
    JexTestSpinUntil([&] { return ready.load(); });
  }
  // Call once before the Reader goes away: destroying a std::thread that is still joinable ends
  // the process.
  void Finish() {
    release = true;
    thread.join();
  }
  std::thread thread;
  std::atomic<int> locked{0};
  std::atomic<bool> ready{false}, release{false};
};

TEST_F(RwLockTest, EveryReadHoldNeedsItsOwnUnlock) {
  Reader other(&lock);  // a second reader puts this thread's holds into the table
  // The first pass makes this thread's table entry, the second must work with the emptied one that
  // is left.
  for (int first = 0; first < 2; ++first) {
    ASSERT_TRUE(JexRwLockTryReadLock(&lock));
    ASSERT_TRUE(JexRwLockTryReadLock(&lock));
    // False does not mean that the unlock was refused. The result tells whether the release let a
    // waiting writer go on, and no writer waits here.
    EXPECT_FALSE(JexRwLockReadUnlock(&lock));
    EXPECT_TRUE(JexRwLockIsReadLockedByCurrentThread(&lock));
    EXPECT_FALSE(JexRwLockReadUnlock(&lock));
    EXPECT_FALSE(JexRwLockIsReadLockedByCurrentThread(&lock));
  }
  EXPECT_EQ(lock.readers, 1u);
  other.Finish();
  EXPECT_EQ(lock.readers, 0u);
  // This thread's entry stays, with no hold in it.
  EXPECT_LE(lock.holds.size, 1u);
  EXPECT_EQ(HeldEntries(&lock), 0u);
  EXPECT_FALSE(JexRwLockIsReadLockedByCurrentThread(&lock));
}

// Threads that read beside each other time and again (a socket thread and
// a timer lane on one session) allocate for the first time only; past a
// few threads the table gives an entry up with its last hold.
TEST_F(RwLockTest, ReadersBesideEachOtherAllocateOnce) {
  JexTestFailingAllocator fa;
  JexRwLock counted;
  ASSERT_NE(JexRwLockConstruct(&counted, fa), nullptr);
  // Stays inside for the whole test and takes the first reader's place in the lock, which pushes
  // this thread's holds into the table.
  Reader first(&counted);
  JexSizeT before = 0;
  for (int round = 0; round < 50; ++round) {
    // Round 0 may allocate the entry. The snapshot is taken after it, so rounds 1 to 49 must get
    // by without a single request.
    if (round == 1) before = fa.AllocationAttempts();
    ASSERT_TRUE(JexRwLockTryReadLock(&counted));
    EXPECT_TRUE(JexRwLockIsReadLockedByCurrentThread(&counted));
    JexRwLockReadUnlock(&counted);
    EXPECT_FALSE(JexRwLockIsReadLockedByCurrentThread(&counted));
  }
  EXPECT_EQ(fa.AllocationAttempts(), before);
  std::vector<std::unique_ptr<Reader>> many;
  // With `first` and the 12 new readers, 13 threads hold the lock at once.
  for (int i = 0; i < 12; ++i) many.push_back(std::make_unique<Reader>(&counted));
  for (auto& r : many) r->Finish();
  // If entries were kept for good, the table would now have 13: this thread's and those of the 12
  // finished readers.
  EXPECT_LE(counted.holds.size, 9u);
  EXPECT_EQ(counted.readers, 1u);
  first.Finish();
  EXPECT_EQ(counted.readers, 0u);
  // Destructed before the allocator is asked for problems, so that a table block left behind would
  // be reported.
  JexRwLockDestruct(&counted);
  EXPECT_EQ(fa.Problems(), "");
}

TEST_F(RwLockTest, FirstReaderCountsInPlace) {
  ASSERT_TRUE(JexRwLockTryReadLock(&lock));
  ASSERT_TRUE(JexRwLockTryReadLock(&lock));
  // Both holds of a lone reader are counted in the lock itself, so the table stays empty and
  // reading alone costs no entry.
  EXPECT_EQ(lock.firstReaderHolds, 2u);
  EXPECT_EQ(lock.holds.size, 0u);
  JexRwLockReadUnlock(&lock);
  EXPECT_TRUE(JexRwLockIsReadLockedByCurrentThread(&lock));
  JexRwLockReadUnlock(&lock);
  EXPECT_FALSE(JexRwLockIsReadLockedByCurrentThread(&lock));
}

TEST_F(RwLockTest, UnlockWithoutAHoldChangesNothing) {
  EXPECT_FALSE(JexRwLockReadUnlock(&lock));
  Reader other(&lock);
  // Now there is a reader, but on another thread. An unlock that went by the total would take that
  // thread's hold away, and the count below would drop to 0.
  EXPECT_FALSE(JexRwLockReadUnlock(&lock));
  EXPECT_EQ(lock.readers, 1u);
  JexRwLockWriteUnlock(&lock);  // not the writer: ignored
  EXPECT_EQ(lock.writers, 0u);
  other.Finish();
}

TEST_F(RwLockTest, ReadAttemptsFailWhileWritingEvenOnTheWriter) {
  JexRwLockWriteLock(&lock);
  EXPECT_FALSE(JexRwLockTryReadLock(&lock));
  // Starts as true so that the check below passes only if the attempt ran and failed.
  bool otherRead = true;
  std::thread([&] { otherRead = JexRwLockTryReadLock(&lock); }).join();
  EXPECT_FALSE(otherRead);
  JexRwLockWriteLock(&lock);  // the holder may re-enter
  // Undoes the nested hold only. The depth goes from 2 to 1, so the read attempt that follows must
  // still fail; the second unlock opens the lock.
  JexRwLockWriteUnlock(&lock);
  EXPECT_FALSE(JexRwLockTryReadLock(&lock));
  JexRwLockWriteUnlock(&lock);
  EXPECT_TRUE(JexRwLockTryReadLock(&lock));
  JexRwLockReadUnlock(&lock);
}

TEST_F(RwLockTest, AReaderTakesTheWriteLockAtOnceWhileOthersRead) {
  Reader other(&lock);
  ASSERT_TRUE(JexRwLockTryReadLock(&lock));
  // The other reader is finished further down on this same thread, so a wait here would hang the
  // test.
  JexRwLockWriteLock(&lock);  // must not wait for the other reader, nor for itself
  EXPECT_EQ(lock.writerDepth, 1u);
  EXPECT_FALSE(JexRwLockTryReadLock(&lock));
  JexRwLockWriteUnlock(&lock);
  // The read hold taken before the write lock is still there afterwards and needs its own unlock.
  // The result is false because the other reader remains and no writer waits.
  EXPECT_FALSE(JexRwLockReadUnlock(&lock));
  other.Finish();
}

TEST_F(RwLockTest, LastReadUnlockWakesTheWaitingWriter) {
  ASSERT_TRUE(JexRwLockTryReadLock(&lock));
  std::atomic<bool> wrote{false};
  std::thread writer([&] {
    JexRwLockWriteLock(&lock);
    wrote = true;
    JexRwLockWriteUnlock(&lock);
  });
  // Without this the checks below could run before the writer has arrived, and the read attempt
  // would then succeed.
  JexTestWaitForWaiters(&lock.condition, 1);
  EXPECT_FALSE(JexRwLockTryReadLock(&lock));  // the gate is closed to new holds
  EXPECT_FALSE(wrote.load());
  // This was the last hold and a writer is asleep on the condition, so the unlock reports that it
  // woke one.
  EXPECT_TRUE(JexRwLockReadUnlock(&lock));
  writer.join();
  EXPECT_TRUE(wrote.load());
}

TEST_F(RwLockTest, ASecondWriterWaitsForTheFirst) {
  JexRwLockWriteLock(&lock);
  std::atomic<bool> second{false};
  std::thread writer([&] {
    JexRwLockWriteLock(&lock);
    second = true;
    JexRwLockWriteUnlock(&lock);
  });
  JexTestWaitForWaiters(&lock.condition, 1);
  EXPECT_FALSE(second.load());
  // The second writer is still alive, so the field is read inside the lock's own critical section.
  // It counts the holder and the waiter: 1 + 1 = 2.
  JexCriticalSectionEnter(&lock.lock);
  EXPECT_EQ(lock.writers, 2u);
  JexCriticalSectionLeave(&lock.lock);
  JexRwLockWriteUnlock(&lock);
  writer.join();
  EXPECT_TRUE(second.load());
  EXPECT_EQ(lock.writers, 0u);
}

// A writer waiting for a reader must stay waiting when that reader takes and
// gives back the write lock itself: the reader still holds its read lock.
TEST_F(RwLockTest, AnotherWritersUnlockDoesNotReleaseAWriterWhileReadersRemain) {
  // Hands the turn between the threads: 1 means the reader has its hold, 2 that the writer is
  // asleep, 3 that the reader has taken and returned the write lock, 4 that it may drop its read
  // hold.
  std::atomic<int> step{0};
  std::atomic<bool> waitingWriterIn{false};
  std::atomic<bool> readerUnlockWoke{false};
  std::thread reader([&] {
    ASSERT_TRUE(JexRwLockTryReadLock(&lock));
    step = 1;
    JexTestSpinUntil([&] { return step.load() == 2; });
    JexRwLockWriteLock(&lock);
    JexRwLockWriteUnlock(&lock);
    step = 3;
    JexTestSpinUntil([&] { return step.load() == 4; });
    readerUnlockWoke = JexRwLockReadUnlock(&lock);
  });
  JexTestSpinUntil([&] { return step.load() == 1; });
  std::thread writer([&] {
    JexRwLockWriteLock(&lock);
    waitingWriterIn = true;
    JexRwLockWriteUnlock(&lock);
  });
  // The writer has to be asleep before step 2, otherwise the reader's write unlock would have
  // nobody to wake by mistake.
  JexTestWaitForWaiters(&lock.condition, 1);
  step = 2;
  JexTestSpinUntil([&] { return step.load() == 3; });
  EXPECT_FALSE(waitingWriterIn.load());
  // A writer woken wrongly may not have reached its flag at the first check. Waiting until it
  // sleeps again makes the second check decisive.
  JexTestWaitForWaiters(&lock.condition, 1);  // back asleep, or never woken
  EXPECT_FALSE(waitingWriterIn.load());
  step = 4;
  reader.join();
  writer.join();
  EXPECT_TRUE(readerUnlockWoke.load());
  EXPECT_TRUE(waitingWriterIn.load());
}

// Readers, writers and readers that take the write lock, all at once: no
// plain writer ever shares the lock with a reader, and no two writers run
// together.
TEST_F(RwLockTest, StressKeepsWritersApartFromReadersAndEachOther) {
  const int kThreads = 6, kRounds = 3000;
  std::atomic<int> readersInside{0}, writersInside{0}, plainWriterInside{0};
  std::atomic<int> errors{0}, reads{0}, writes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // 7 and 10 share no factor, so ten rounds in a row take a thread through the ten kinds
        // once. For t = 0 they are 0, 7, 4, 1, 8, 5, 2, 9, 6, 3: six reads and four plain writes.
        int kind = (i * 7 + t) % 10;
        if (kind < 6) {
          // A refused attempt is normal here, as a writer may hold the lock or wait for it. The
          // round is dropped without an unlock.
          if (!JexRwLockTryReadLock(&lock)) continue;
          ++readersInside;
          // Looks at plain writers alone, because a reader of kind 1 is allowed to write while
          // others read.
          if (plainWriterInside.load() != 0) ++errors;
          // The nested attempt can fail although this thread already reads, since a waiting writer
          // closes the gate. It is undone only if it succeeded.
          if (kind == 0 && JexRwLockTryReadLock(&lock)) JexRwLockReadUnlock(&lock);
          if (kind == 1) {  // a reader that writes: it does not wait for other readers
            JexRwLockWriteLock(&lock);
            if (++writersInside != 1) ++errors;
            ++writes;
            --writersInside;
            JexRwLockWriteUnlock(&lock);
          }
          ++reads;
          // Lowered before the unlock: the other way round, a writer let in by the unlock could
          // still see this reader and count a false error.
          --readersInside;
          JexRwLockReadUnlock(&lock);
        } else {
          JexRwLockWriteLock(&lock);
          if (++writersInside != 1) ++errors;
          // Raised inside the lock and lowered before it is given back, so a reader that sees it
          // non-zero really shares the lock with this writer.
          ++plainWriterInside;
          if (readersInside.load() != 0) ++errors;
          ++writes;
          --plainWriterInside;
          --writersInside;
          JexRwLockWriteUnlock(&lock);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(errors.load(), 0);
  EXPECT_GT(writes.load(), 0);
  EXPECT_EQ(lock.readers, 0u);
  EXPECT_EQ(lock.writers, 0u);
  EXPECT_EQ(HeldEntries(&lock), 0u);
  EXPECT_LE(lock.holds.size, 8u);
}

// Tests choose the mode themselves through Make, so SetUp builds no guard. `made` tells TearDown
// whether there is one to destruct; a test that destructs the guard itself must clear it.
class CallbackGuardTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(JexMutexInitialize()); }
  void Make(int32_t mode) {
    ASSERT_NE(JexCallbackGuardConstruct(&guard, mode, JexMemoryGetAllocator()), nullptr);
    made = true;
  }
  void TearDown() override {
    if (made) JexCallbackGuardDestruct(&guard);
  }
  // Reads under the guard's own lock because tests poll it while another thread is closing.
  int32_t State() {
    JexCriticalSectionEnter(&guard.lock);
    int32_t state = guard.state;
    JexCriticalSectionLeave(&guard.lock);
    return state;
  }
  JexCallbackGuard guard;
  bool made = false;
};

TEST_F(CallbackGuardTest, ConstructRefusesNullArguments) {
  EXPECT_EQ(JexCallbackGuardConstruct(nullptr, 1, JexMemoryGetAllocator()), nullptr);
  EXPECT_EQ(JexCallbackGuardConstruct(&guard, 1, nullptr), nullptr);
}

TEST_F(CallbackGuardTest, ClosesOnceForGood) {
  Make(1);
  ASSERT_TRUE(JexCallbackGuardEnter(&guard));
  JexCallbackGuardLeave(&guard);
  EXPECT_TRUE(JexCallbackGuardClose(&guard));
  EXPECT_FALSE(JexCallbackGuardClose(&guard));
  EXPECT_FALSE(JexCallbackGuardEnter(&guard));
  EXPECT_EQ(State(), JEX_CALLBACKGUARD_STATE_CLOSED);
}

TEST_F(CallbackGuardTest, CloseFromInsideOwnCallbackDoesNotWaitForItself) {
  Make(1);
  ASSERT_TRUE(JexCallbackGuardEnter(&guard));
  ASSERT_TRUE(JexCallbackGuardEnter(&guard));  // nested callback
  // This thread is inside twice. Close has to leave its own entries out of the wait, or it would
  // never return.
  EXPECT_TRUE(JexCallbackGuardClose(&guard));
  EXPECT_FALSE(JexCallbackGuardEnter(&guard));
  // The entries made before the close still have to be left, one Leave for each, to bring the
  // total back to 0.
  JexCallbackGuardLeave(&guard);
  JexCallbackGuardLeave(&guard);
  EXPECT_EQ(guard.total, 0);
}

TEST_F(CallbackGuardTest, ModeOneForgetsThreadsModeZeroKeepsThem) {
  for (int32_t mode : {0, 1}) {
    Make(mode);
    // The thread has ended by the time the table is checked: mode 1 keeps no entry for it, mode 0
    // keeps one.
    std::thread([&] {
      ASSERT_TRUE(JexCallbackGuardEnter(&guard));
      JexCallbackGuardLeave(&guard);
    }).join();
    EXPECT_EQ(guard.entries.size, mode == 1 ? 0u : 1u) << mode;
    // The same guard is built again in the next pass, so it is destructed by hand, and the flag is
    // cleared to keep TearDown from doing it twice.
    JexCallbackGuardDestruct(&guard);
    made = false;
  }
}

// A mode-1 guard's threads inside at once take fixed slots before map nodes:
// entering and leaving, nested or not, allocates nothing while they fit,
// and the threads past them still count for Close.
TEST_F(CallbackGuardTest, ModeOneEntersWithoutAllocatingWhileThreadsFit) {
  // One thread, exactly as many as there are slots, and three too many, which must go to the map.
  for (int threads : {1, JEX_CALLBACKGUARD_SLOTS, JEX_CALLBACKGUARD_SLOTS + 3}) {
    JexTestFailingAllocator allocator;
    ASSERT_NE(JexCallbackGuardConstruct(&guard, 1, allocator.Get()), nullptr);
    // Taken after construction, so what the constructor allocates does not count.
    JexSizeT before = allocator.Allocations();
    std::atomic<int> inside{0};
    std::atomic<bool> leave{false};
    std::vector<std::thread> running;
    for (int i = 0; i < threads; ++i) {
      running.emplace_back([&] {
        // Repeated rounds show that a slot is free for use again after the outermost Leave.
        for (int round = 0; round < 100; ++round) {
          ASSERT_TRUE(JexCallbackGuardEnter(&guard));
          ASSERT_TRUE(JexCallbackGuardEnter(&guard));  // nested
          JexCallbackGuardLeave(&guard);
          JexCallbackGuardLeave(&guard);
        }
        ASSERT_TRUE(JexCallbackGuardEnter(&guard));
        ++inside;
        JexTestSpinUntil([&] { return leave.load(); });
        JexCallbackGuardLeave(&guard);
      });
    }
    JexTestSpinUntil([&] { return inside.load() == threads; });
    // Checked both ways: no allocation while the threads fit, and at least one once they do not.
    // The wait above ensures that they are inside together, so the slots really run out in the
    // last case.
    EXPECT_EQ(allocator.Allocations() == before, threads <= JEX_CALLBACKGUARD_SLOTS) << threads;
    std::atomic<bool> closed{false};
    std::thread closer([&] {
      EXPECT_TRUE(JexCallbackGuardClose(&guard));
      closed = true;
    });
    // Seeing this state proves that the closer has begun and is held up by the threads inside,
    // which makes the check of `closed` meaningful.
    JexTestSpinUntil([&] { return State() == JEX_CALLBACKGUARD_STATE_CLOSING; });
    EXPECT_FALSE(closed.load()) << threads;
    leave = true;
    for (auto& t : running) t.join();
    closer.join();
    EXPECT_EQ(guard.total, 0) << threads;
    EXPECT_EQ(guard.entries.size, 0u) << threads;
    JexCallbackGuardDestruct(&guard);
    EXPECT_EQ(allocator.Problems(), "") << threads;
  }
}

TEST_F(CallbackGuardTest, CloseWaitsForOtherThreadsAndRefusesNewEntries) {
  Make(1);
  std::atomic<bool> inside{false}, leave{false}, closed{false};
  std::thread callback([&] {
    ASSERT_TRUE(JexCallbackGuardEnter(&guard));
    inside = true;
    JexTestSpinUntil([&] { return leave.load(); });
    JexCallbackGuardLeave(&guard);
  });
  JexTestSpinUntil([&] { return inside.load(); });
  std::thread closer([&] {
    ASSERT_TRUE(JexCallbackGuardEnter(&guard));  // closes from inside its own callback
    // Must wait for the callback thread's entry but not for the one this thread has just made.
    EXPECT_TRUE(JexCallbackGuardClose(&guard));
    closed = true;
    JexCallbackGuardLeave(&guard);
  });
  JexTestSpinUntil([&] { return State() == JEX_CALLBACKGUARD_STATE_CLOSING; });
  EXPECT_FALSE(JexCallbackGuardEnter(&guard));
  // A second Close returns false at once. Waiting would hang the test, since `leave` is set
  // further down on this thread.
  EXPECT_FALSE(JexCallbackGuardClose(&guard));
  EXPECT_FALSE(closed.load());
  leave = true;
  closer.join();
  callback.join();
  EXPECT_TRUE(closed.load());
  EXPECT_EQ(State(), JEX_CALLBACKGUARD_STATE_CLOSED);
}

// Many threads raise callbacks while the owner closes: once Close returns
// no callback is running and none starts.
TEST_F(CallbackGuardTest, StressNoCallbackRunsAfterClose) {
  Make(1);
  const int kThreads = 6, kRounds = 4000;
  std::atomic<int> running{0}, afterClose{0}, entered{0};
  std::atomic<bool> isClosed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        if (!JexCallbackGuardEnter(&guard)) continue;
        ++running;
        ++entered;
        // `isClosed` is set after Close has returned, so an entry that sees it set was let in, or
        // still running, too late.
        if (isClosed.load()) ++afterClose;
        --running;
        JexCallbackGuardLeave(&guard);
      }
    });
  }
  // Lets the callbacks get going first, so that Close meets threads in the middle of their rounds.
  // The six entries may come from fewer than six threads.
  JexTestSpinUntil([&] { return entered.load() >= kThreads; });
  EXPECT_TRUE(JexCallbackGuardClose(&guard));
  isClosed = true;
  // Can be checked before the join because `running` goes down before Leave, and Close waits for
  // the Leave.
  EXPECT_EQ(running.load(), 0);
  for (auto& t : threads) t.join();
  EXPECT_EQ(afterClose.load(), 0);
  EXPECT_EQ(guard.total, 0);
}

TEST(RwLockConstruct, UndoesEverythingOnAllocationFailure) {
  ASSERT_TRUE(JexMutexInitialize());
  // The callback tells whether construction succeeded. After a null result there is nothing to
  // destruct, so whatever was allocated before the failure must already have been given back.
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexRwLock l;
    if (JexRwLockConstruct(&l, a) == nullptr) return false;
    JexRwLockDestruct(&l);
    return true;
  });
}

TEST(CallbackGuardConstruct, UndoesEverythingOnAllocationFailure) {
  ASSERT_TRUE(JexMutexInitialize());
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexCallbackGuard g;
    if (JexCallbackGuardConstruct(&g, 1, a) == nullptr) return false;
    JexCallbackGuardDestruct(&g);
    return true;
  });
}

}  // namespace
