// Timer managers: lane assignment, wake-up calls, the heap against a
// reference ordering, construction failures, and managers with their own
// lane threads.
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/failingallocator.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextime.h"
#include "jex/os/jextimer.h"
#include "jex/os/jextimermanager.h"
#include "os/lockgates.h"

namespace timermanager_test {

namespace {

const JexTime kMs = JEX_TIME_NANOSECONDS_PER_MILLISECOND;
// Used only by the tests that switch to the test clock; the managers with their own threads run on
// real time.
const JexTime kStart = 500 * JEX_TIME_NANOSECONDS_PER_SECOND;

// For tests that look only at lanes, expiries and wake-up calls, where it doesn't matter what a
// timer does when it fires.
void Nothing(JexTimer*, void*) {}

class TimerManagerTest : public ::testing::Test {
 protected:
  // Unlike a fixture with one ready manager, this only initializes the modules. Each test builds
  // its manager with the lane count it needs and chooses the clock itself.
  void SetUp() override {
    ASSERT_TRUE(JexMutexInitialize());
    ASSERT_TRUE(JexThreadInitialize());
    ASSERT_TRUE(JexTimerManagerInitialize());
  }
  JexTestFailingAllocator allocator;
};

TEST_F(TimerManagerTest, TimersGoToTheLanesInTurn) {
  JexTimerManager manager;
  ASSERT_NE(JexTimerManagerConstructExternal(&manager, 10, 3, allocator.Get()), nullptr);
  EXPECT_EQ(manager.laneCount, 3u);
  // The heaps are sized for the maximum divided over the lanes, rounded up.
  for (uint32_t i = 0; i < 3; ++i) {
    // 10 timers over 3 lanes is 3.33, so each heap has room for 4 entries.
    EXPECT_EQ(manager.lanes[i].heap.capacityEnd - manager.lanes[i].heap.begin, 4);
    EXPECT_EQ(manager.lanes[i].requestedWakeTime, JEX_TIME_INFINITE);
  }
  JexTimer timers[7];
  for (JexTimer& t : timers) ASSERT_NE(JexTimerConstruct(&t, Nothing, nullptr, &manager), nullptr);
  // Lanes are handed out by construction order: timers 0, 1, 2 get lanes 0, 1, 2, timer 3 starts
  // again at lane 0, and timer 6 ends up there too.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(timers[i].lane->index, (uint32_t)(i % 3)) << i;
  for (JexTimer& t : timers) JexTimerDestruct(&t);
  JexTimerManagerDestructExternal(&manager);
  EXPECT_EQ(allocator.Problems(), "");
}

TEST_F(TimerManagerTest, InvalidArgumentsAreRefused) {
  JexTimerManager manager;
  EXPECT_EQ(JexTimerManagerConstructExternal(&manager, 4, 0, allocator.Get()), nullptr);
  EXPECT_EQ(JexTimerManagerConstructExternal(&manager, 4, 1, nullptr), nullptr);
  EXPECT_EQ(JexTimerManagerConstructExternal(nullptr, 4, 1, allocator.Get()), nullptr);
  JexTimer t;
  EXPECT_EQ(JexTimerConstruct(&t, Nothing, nullptr, nullptr), nullptr);
  // The same storage is constructed after the refused attempts, so a refusal must not leave it in
  // a state that gets in the way.
  ASSERT_NE(JexTimerManagerConstructExternal(&manager, 4, 2, allocator.Get()), nullptr);
  EXPECT_EQ(JexTimerManagerExecute(&manager, 2), JEX_TIME_INFINITE);  // no such lane
  JexTimerManagerDestructExternal(&manager);
  EXPECT_EQ(allocator.Problems(), "");
}

TEST_F(TimerManagerTest, ConstructionUndoesEverythingOnAllocationFailure) {
  // The lambda reports false when construction failed and true once a manager was built and
  // destructed. After a failure it does not call the destruct, so construction itself has to give
  // back whatever it had already taken.
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexTimerManager manager;
    if (JexTimerManagerConstructExternal(&manager, 9, 3, a) == nullptr) return false;
    JexTimerManagerDestructExternal(&manager);
    return true;
  });
  // The same for a manager that owns its threads, where a failure may come after some of the lanes
  // or threads are already set up.
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexTimerManager manager;
    if (JexTimerManagerConstruct(&manager, "AllocFail", 0, 2, a) == nullptr) return false;
    JexTimerManagerDestruct(&manager);
    return true;
  });
}

// Wake-up calls of a driven lane.
struct WakeUps {
  // In call order and without a lock: the lane is driven by the test thread, which is also the one
  // making the starts.
  std::vector<JexTime> expiries;
  static void Callback(JexTimerManager*, void* data, JexTime expiry) {
    static_cast<WakeUps*>(data)->expiries.push_back(expiry);
  }
};

struct StartsAnother {
  JexTimer* other;
  bool started = false;
};

TEST_F(TimerManagerTest, WakeUpCallbackAnnouncesEarlierExpiries) {
  JexTimeTestClockStart(kStart);
  JexTimerManager manager;
  ASSERT_NE(JexTimerManagerConstructExternal(&manager, 4, 1, allocator.Get()), nullptr);
  WakeUps wakeUps;
  JexTimerManagerSetWakeUpCallback(&manager, 0, WakeUps::Callback, &wakeUps);
  JexTimer a, b, c, d;
  for (JexTimer* t : {&a, &b, &c, &d})
    ASSERT_NE(JexTimerConstruct(t, Nothing, nullptr, &manager), nullptr);

  ASSERT_TRUE(JexTimerStart(&a, 50 * kMs));  // first in the heap
  // The heap was empty, so this expiry becomes the first and the driver has to hear of it.
  EXPECT_EQ(wakeUps.expiries, std::vector<JexTime>{kStart + 50 * kMs});
  // Behind an earlier expiry while the lane's last sleep was unlimited: the
  // lane is told the first expiry again.
  ASSERT_TRUE(JexTimerStart(&b, 80 * kMs));
  EXPECT_EQ(wakeUps.expiries, (std::vector<JexTime>{kStart + 50 * kMs, kStart + 50 * kMs}));
  // After a pass the lane sleeps until 50 ms: a later expiry needs no call,
  // an earlier one does.
  EXPECT_EQ(JexTimerManagerExecute(&manager, 0), kStart + 50 * kMs);
  wakeUps.expiries.clear();
  // 70 ms lies behind the 50 ms that the last pass returned, so the lane will be awake in time
  // without a call.
  ASSERT_TRUE(JexTimerStart(&c, 70 * kMs));
  EXPECT_TRUE(wakeUps.expiries.empty());
  // Moving c from 70 to 20 ms puts it in front of 50 ms, and the sleeping lane would otherwise
  // wake too late.
  ASSERT_TRUE(JexTimerStart(&c, 20 * kMs));
  EXPECT_EQ(wakeUps.expiries, std::vector<JexTime>{kStart + 20 * kMs});

  // Starts made by a callback on the lane's own pass call nobody.
  StartsAnother s{&d};
  wakeUps.expiries.clear();
  JexTimerCallback startOther = [](JexTimer*, void* data) {
    StartsAnother* x = static_cast<StartsAnother*>(data);
    x->started = JexTimerStart(x->other, 1);
  };
  ASSERT_TRUE(JexTimerStartWithCallback(&a, 1, startOther));
  // The timer was constructed with null data, which startOther would dereference, so the data is
  // set before the pass that fires it. Nothing runs in between, as only this thread drives the
  // lane.
  a.data = &s;
  // The start of a just above came from outside a pass and moved a to the front, so its own
  // wake-up call is cleared away before the part that is tested.
  wakeUps.expiries.clear();
  JexTimeTestClockAdvance(1);
  JexTimerManagerExecute(&manager, 0);
  EXPECT_TRUE(s.started);
  // d was started for 1 ns and is now the earliest expiry, yet no call is made: the pass is still
  // running and can take d into account itself.
  EXPECT_TRUE(wakeUps.expiries.empty());

  for (JexTimer* t : {&a, &b, &c, &d}) JexTimerDestruct(t);
  JexTimerManagerDestructExternal(&manager);
  JexTimeTestClockStop();
  EXPECT_EQ(allocator.Problems(), "");
}

// Random starts, restarts and stops against a reference model: every
// timer fires once at its last expiry, in expiry order, and stopped timers
// never fire.
struct Tracked {
  JexTimer timer;
  int id;
  // Shared by all the timers without a lock, because each pass runs on the test thread.
  std::vector<std::pair<JexTime, int>>* fired;
};

void TrackedFired(JexTimer*, void* data) {
  Tracked* t = static_cast<Tracked*>(data);
  t->fired->push_back({JexTimeGetCurrentMonotonicTime(), t->id});
}

TEST_F(TimerManagerTest, HeapMatchesAReferenceOrdering) {
  JexTimeTestClockStart(kStart);
  JexTimerManager manager;
  // Room for 2 timers is reserved but 200 are used, so the heap has to grow while the test runs.
  ASSERT_NE(JexTimerManagerConstructExternal(&manager, 2, 1, allocator.Get()), nullptr);
  const int kCount = 200;
  // Full size from the start: the manager and the callback data hold addresses of these elements,
  // which a growing vector would move.
  std::vector<Tracked> timers(kCount);
  std::vector<std::pair<JexTime, int>> fired;
  for (int i = 0; i < kCount; ++i) {
    timers[i].id = i;
    timers[i].fired = &fired;
    ASSERT_NE(JexTimerConstruct(&timers[i].timer, TrackedFired, &timers[i], &manager), nullptr);
  }
  // The fixed seed makes each run take the same steps, so a failure can be repeated.
  std::mt19937 random(12345);
  std::map<int, JexTime> expected;  // id -> expiry of the scheduled ones
  JexTime now = kStart;
  for (int step = 0; step < 5000; ++step) {
    int id = (int)(random() % kCount);
    int action = (int)(random() % 10);
    // Out of 10 values, 0 to 5 start or restart a timer, 6 to 8 stop one, and 9 moves the clock
    // and runs a pass.
    if (action < 6) {
      JexTime delay = 1 + (JexTime)(random() % 40);  // many equal expiries
      ASSERT_TRUE(JexTimerStart(&timers[id].timer, delay));
      expected[id] = now + delay;
    } else if (action < 9) {
      // The timer may be idle, already fired or scheduled; a stop from outside a callback reports
      // true in each case.
      EXPECT_TRUE(JexTimerStop(&timers[id].timer));
      expected.erase(id);
    } else {
      // Between 0 and 9 ns, so some passes run without any time having gone by.
      JexTime advance = (JexTime)(random() % 10);
      JexTimeTestClockAdvance(advance);
      now += advance;
      fired.clear();
      JexTime next = JexTimerManagerExecute(&manager, 0);
      // Splits the model the way the pass should have: expiries up to and including now are due
      // and leave the model, the rest stay scheduled.
      std::map<int, JexTime> due;
      for (auto it = expected.begin(); it != expected.end();) {
        if (it->second <= now) {
          due.insert(*it);
          it = expected.erase(it);
        } else {
          ++it;
        }
      }
      ASSERT_EQ(fired.size(), due.size());
      JexTime previous = 0;
      for (auto& f : fired) {
        ASSERT_EQ(due.count(f.second), 1u) << "timer " << f.second << " fired unexpectedly";
        // Ordered by the expiries of the model, not by the recorded times, which are all equal
        // within one pass because the clock stands still. Equal expiries may come in either order.
        EXPECT_LE(previous, due[f.second]) << "out of expiry order";
        previous = due[f.second];
      }
      // The pass must return the smallest expiry left, or INFINITE when the model is empty.
      JexTime first = JEX_TIME_INFINITE;
      for (auto& e : expected) first = std::min(first, e.second);
      EXPECT_EQ(next, first);
    }
  }
  for (Tracked& t : timers) JexTimerDestruct(&t.timer);
  JexTimerManagerDestructExternal(&manager);
  JexTimeTestClockStop();
  EXPECT_EQ(allocator.Problems(), "");
}

// Managers with their own lane threads (real clock; waits are bounded).
struct LaneProbe {
  JexTimer timer;
  std::mutex mutex;
  std::condition_variable done;
  std::vector<std::string> threads;
  int expected = 0;
};

void ProbeFired(JexTimer*, void* data) {
  LaneProbe* p = static_cast<LaneProbe*>(data);
  std::lock_guard<std::mutex> hold(p->mutex);
  // The name is copied into a string, so it can be checked later even when the lane thread has
  // ended.
  p->threads.push_back(JexThreadGetName(JexThreadGetCurrent()));
  p->done.notify_all();
}

bool WaitForCalls(LaneProbe* p, size_t n) {
  std::unique_lock<std::mutex> hold(p->mutex);
  // The predicate is also checked before the first wait, so a callback that fired earlier is not
  // missed. The result is false only when the 60 seconds run out.
  return p->done.wait_for(hold, std::chrono::seconds(60), [&] { return p->threads.size() >= n; });
}

TEST_F(TimerManagerTest, OwnThreadsRunEachLaneOnItsNamedThread) {
  JexTimerManager manager;
  ASSERT_NE(JexTimerManagerConstruct(&manager, "TestTimers", JexThreadGetNormalPriority(), 3,
                                     JexMemoryGetAllocator()),
            nullptr);
  // One probe more than there are lanes: probe 3 shares lane 0 with probe 0 and must report
  // "TestTimers-0".
  LaneProbe probes[4];
  for (LaneProbe& p : probes) {
    ASSERT_NE(JexTimerConstruct(&p.timer, ProbeFired, &p, &manager), nullptr);
  }
  for (LaneProbe& p : probes) ASSERT_TRUE(JexTimerStart(&p.timer, 1));
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(WaitForCalls(&probes[i], 1)) << i;
    EXPECT_EQ(probes[i].threads[0], "TestTimers-" + std::to_string(i % 3));
  }
  // A lane thread asleep without limit is woken by a new expiry; a timer
  // started again from the test thread fires again.
  ASSERT_TRUE(JexTimerStart(&probes[1].timer, kMs));
  ASSERT_TRUE(WaitForCalls(&probes[1], 2));
  EXPECT_EQ(probes[1].threads[1], "TestTimers-1");

  // The threads are stopped in a step of their own so that their final state can be read while the
  // manager still exists.
  JexTimerManagerStop(&manager);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(manager.threads[i].state, JEX_TIMERTHREAD_STATE_EXITED);
  }
  for (LaneProbe& p : probes) JexTimerDestruct(&p.timer);
  JexTimerManagerDestruct(&manager);
}

TEST_F(TimerManagerTest, LaneThreadNamesAreCut) {
  JexTimerManager manager;
  ASSERT_NE(JexTimerManagerConstruct(&manager, "AVeryLongTimerManagerNameThatGoesOn",
                                     JexThreadGetNormalPriority(), 1, JexMemoryGetAllocator()),
            nullptr);
  // The first 31 characters are kept. The lane number that other managers append, as in
  // "TestTimers-1", falls victim to the cut too.
  EXPECT_STREQ(manager.threads[0].thread.name, "AVeryLongTimerManagerNameThatGo");
  JexTimerManagerDestruct(&manager);  // without a Stop first
}

// A callback on one lane thread, stopped from the test thread while it
// runs: the stop returns after the callback.
struct Blocking {
  JexTimer timer;
  // Atomic, as the lane thread, the test thread and the releaser each use some of these flags.
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  std::atomic<bool> returned{false};
};

TEST_F(TimerManagerTest, StopWaitsForACallbackOnALaneThread) {
  JexTimerManager manager;
  ASSERT_NE(JexTimerManagerConstruct(&manager, "StopWait", JexThreadGetNormalPriority(), 1,
                                     JexMemoryGetAllocator()),
            nullptr);
  Blocking b;
  JexTimerCallback callback = [](JexTimer*, void* data) {
    Blocking* x = static_cast<Blocking*>(data);
    x->entered = true;
    JexTestSpinUntil([x] { return x->release.load(); });
    x->returned = true;
  };
  ASSERT_NE(JexTimerConstruct(&b.timer, callback, &b, &manager), nullptr);
  ASSERT_TRUE(JexTimerStart(&b.timer, 1));
  // Without this wait the stop could take the timer out before the lane thread got to it; the
  // callback would then never run, and returned would stay false.
  ASSERT_TRUE(JexTestSpinUntil([&] { return b.entered.load(); }));
  // The test thread is about to block in the stop, so another thread has to open the gate. It
  // waits until the stop sleeps on the lane's condition, which makes sure that the callback is
  // still running at that moment.
  std::thread releaser([&] {
    JexTestWaitForWaiters(&manager.lanes[0].condition, 1);
    b.release = true;
  });
  EXPECT_TRUE(JexTimerStop(&b.timer));
  EXPECT_TRUE(b.returned.load());
  // The releaser looks at the manager's lane, so it must have ended before the manager is
  // destructed.
  releaser.join();
  JexTimerDestruct(&b.timer);
  JexTimerManagerDestruct(&manager);
}

// StopThreads, the conference-server code's name for Stop: the lane
// threads end and a timer started afterwards never fires; a second stop
// and the destruct find nothing left to join.
TEST_F(TimerManagerTest, StopThreadsEndsTheLaneThreads) {
  JexTimerManager manager;
  ASSERT_NE(JexTimerManagerConstruct(&manager, "StopThreads", JexThreadGetNormalPriority(), 2,
                                     JexMemoryGetAllocator()),
            nullptr);
  std::atomic<int> fired{0};
  JexTimer timer;
  ASSERT_NE(JexTimerConstruct(&timer, [](JexTimer*, void* data) { ++*static_cast<std::atomic<int>*>(data); },
                              &fired, &manager),
            nullptr);
  ASSERT_TRUE(JexTimerStart(&timer, 1));
  // The first firing proves that the lane thread was working, so the silence after the stop means
  // something.
  ASSERT_TRUE(JexTestSpinUntil([&] { return fired.load() == 1; }));
  JexTimerManagerStopThreads(&manager);
  for (uint32_t i = 0; i < manager.laneCount; ++i)
    EXPECT_EQ(manager.threads[i].state, JEX_TIMERTHREAD_STATE_EXITED);
  // The result is ignored on purpose: whether the start is accepted is left open, only a firing
  // would be wrong.
  JexTimerStart(&timer, 1);
  // Real time, giving a lane thread that was still alive ample opportunity to fire a timer due
  // after 1 ns.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(fired.load(), 1);
  JexTimerManagerStopThreads(&manager);
  JexTimerManagerStopThreads(nullptr);
  JexTimerDestruct(&timer);
  JexTimerManagerDestruct(&manager);
}

}  // namespace

}  // namespace timermanager_test
