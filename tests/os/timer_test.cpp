// Timers on a driven lane with the test clock: start, stop, restart,
// firing order, calls from inside callbacks and from other threads, the
// slow-callback warning, watchdog timers and allocated timers.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/failingallocator.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jextime.h"
#include "jex/os/jextimer.h"
#include "jex/os/jextimermanager.h"
#include "os/lockgates.h"
#include "common/logcapture.h"

namespace timer_test {

namespace {

// JexTime counts nanoseconds, so every delay here is written as a multiple of kMs; a bare 1 means
// one nanosecond.
const JexTime kMs = JEX_TIME_NANOSECONDS_PER_MILLISECOND;
// The test clock starts far above zero, so an absolute expiry built from it is never the zero that
// the start calls refuse.
const JexTime kStart = 1000 * JEX_TIME_NANOSECONDS_PER_SECOND;

// What callbacks saw, shared with the test body.
struct Record {
  // Guards events: some tests run the callback on a driver thread while the test body or a third
  // thread adds to or reads the same list.
  std::mutex mutex;
  std::vector<std::string> events;
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> hold(mutex);
    events.push_back(e);
  }
  // Returns a copy made under the mutex, so a caller can compare or index it while callbacks go on
  // adding events.
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> hold(mutex);
    return events;
  }
};

// The timer's data pointer leads back to the struct that holds it, so a Named must stay at its
// address until its timer is destructed. The name is only a pointer and must live as long; the
// tests use string literals.
struct Named {
  JexTimer timer;
  const char* name;
  Record* record;
};

// Expects data to be a Named whose name and record are already set. Tests that don't go through
// Make fill in both by hand before the timer can fire.
void RecordName(JexTimer*, void* data) {
  Named* n = static_cast<Named*>(data);
  n->record->Add(n->name);
}

class TimerTest : public ::testing::Test {
 protected:
  // The clock is switched to test time before the manager exists, so nothing on the lane sees real
  // time. There is a single lane, so each timer made on this manager is run by a pass of lane 0.
  void SetUp() override {
    ASSERT_TRUE(JexMutexInitialize());
    ASSERT_TRUE(JexTimerManagerInitialize());
    JexTimeTestClockStart(kStart);
    ASSERT_NE(JexTimerManagerConstructExternal(&manager, 8, 1, allocator.Get()), nullptr);
  }
  // The manager gets its memory from the allocator, so it is destructed before the allocator is
  // asked for problems. A test must have destructed or freed its own timers by then.
  void TearDown() override {
    JexTimerManagerDestructExternal(&manager);
    JexTimeTestClockStop();
    EXPECT_EQ(allocator.Problems(), "");
  }
  // One pass of lane 0 on the calling thread, which is therefore the thread the callbacks run on.
  // The result is the next expiry, or JEX_TIME_INFINITE when nothing is scheduled. Time moves only
  // through JexTimeTestClockAdvance, so a pass without an advance finds nothing newly due.
  JexTime Run() { return JexTimerManagerExecute(&manager, 0); }
  // The Named is its own callback data. A failed ASSERT in this helper returns from Make only; the
  // test body carries on.
  void Make(Named* n, const char* name) {
    n->name = name;
    n->record = &record;
    ASSERT_EQ(JexTimerConstruct(&n->timer, RecordName, n, &manager), &n->timer);
  }

  // Declared before the manager, so it is destroyed after it: members go in reverse order, and the
  // manager keeps using this allocator until TearDown.
  JexTestFailingAllocator allocator;
  JexTimerManager manager;
  Record record;
};

TEST_F(TimerTest, ZeroTimeIsRefusedAndOneNanosecondRunsOnTheNextPass) {
  Named t;
  Make(&t, "t");
  // Both the relative and the absolute form refuse zero, and a refused start must leave the timer
  // exactly as it was, idle and not pending.
  EXPECT_FALSE(JexTimerStart(&t.timer, 0));
  EXPECT_FALSE(JexTimerStartAbsolute(&t.timer, 0));
  EXPECT_FALSE(JexTimerIsPending(&t.timer));
  EXPECT_EQ(t.timer.state, JEX_TIMER_STATE_IDLE);

  ASSERT_TRUE(JexTimerStart(&t.timer, 1));
  EXPECT_TRUE(JexTimerIsPending(&t.timer));
  EXPECT_EQ(Run(), kStart + 1);  // not due yet: the clock has not moved
  EXPECT_TRUE(record.Get().empty());
  JexTimeTestClockAdvance(1);
  // The clock now equals the expiry, kStart + 1. An expiry equal to the current time counts as
  // due, and with the heap empty the pass reports no next expiry.
  EXPECT_EQ(Run(), JEX_TIME_INFINITE);
  EXPECT_EQ(record.Get(), std::vector<std::string>{"t"});
  EXPECT_EQ(t.timer.state, JEX_TIMER_STATE_DONE);
  EXPECT_FALSE(JexTimerIsPending(&t.timer));
  JexTimerDestruct(&t.timer);
  EXPECT_EQ(t.timer.state, JEX_TIMER_STATE_NONE);
}

TEST_F(TimerTest, FiresInExpiryOrderAndReportsTheNextExpiry) {
  Named a, b, c, d;
  Make(&a, "a");
  Make(&b, "b");
  Make(&c, "c");
  Make(&d, "d");
  ASSERT_TRUE(JexTimerStart(&a.timer, 30 * kMs));
  ASSERT_TRUE(JexTimerStart(&b.timer, 10 * kMs));
  ASSERT_TRUE(JexTimerStartAbsolute(&c.timer, kStart + 20 * kMs));
  ASSERT_TRUE(JexTimerStart(&d.timer, 10 * kMs));  // same expiry as b
  // Nothing is due, yet the pass still reports the earliest of the four expiries: 30, 10, 20 and
  // 10 ms give 10 ms.
  EXPECT_EQ(Run(), kStart + 10 * kMs);
  JexTimeTestClockAdvance(10 * kMs);
  EXPECT_EQ(Run(), kStart + 20 * kMs);
  std::vector<std::string> fired = record.Get();
  ASSERT_EQ(fired.size(), 2u);  // both of the same expiry in one pass
  // Compared as a set because the order of timers with the same expiry is not part of what is
  // tested.
  EXPECT_EQ(std::set<std::string>(fired.begin(), fired.end()), (std::set<std::string>{"b", "d"}));
  // The clock jumps to 110 ms, past both c at 20 ms and a at 30 ms. One pass has to run both
  // overdue timers, and still in expiry order.
  JexTimeTestClockAdvance(100 * kMs);
  EXPECT_EQ(Run(), JEX_TIME_INFINITE);
  fired = record.Get();
  ASSERT_EQ(fired.size(), 4u);
  EXPECT_EQ(fired[2], "c");
  EXPECT_EQ(fired[3], "a");
  for (Named* n : {&a, &b, &c, &d}) JexTimerDestruct(&n->timer);
}

TEST_F(TimerTest, StartingAScheduledTimerMovesItsExpiry) {
  Named t;
  Make(&t, "t");
  ASSERT_TRUE(JexTimerStart(&t.timer, 10 * kMs));
  ASSERT_TRUE(JexTimerStart(&t.timer, 30 * kMs));
  // The heap is a begin/end pointer range, so the difference is its entry count. The second start
  // must move the existing entry; a second entry would make the timer fire twice.
  EXPECT_EQ(manager.lanes[0].heap.end - manager.lanes[0].heap.begin, 1);
  JexTimeTestClockAdvance(10 * kMs);
  // The clock stands at the first expiry, 10 ms, which the second start replaced. Nothing may
  // fire, and the lane is told 30 ms.
  EXPECT_EQ(Run(), kStart + 30 * kMs);
  EXPECT_TRUE(record.Get().empty());
  JexTimeTestClockAdvance(20 * kMs);
  Run();
  EXPECT_EQ(record.Get(), std::vector<std::string>{"t"});
  // Earlier again: the expiry can move both ways.
  ASSERT_TRUE(JexTimerStart(&t.timer, 50 * kMs));
  ASSERT_TRUE(JexTimerStart(&t.timer, 5 * kMs));
  // The clock is at 30 ms, so the second start gives 30 + 5 = 35 ms; the first one alone would
  // have given 80 ms.
  EXPECT_EQ(Run(), kStart + 35 * kMs);
  JexTimerDestruct(&t.timer);
}

TEST_F(TimerTest, AStoppedTimerNeverFires) {
  Named t, idle;
  Make(&t, "t");
  Make(&idle, "idle");
  EXPECT_TRUE(JexTimerStop(&idle.timer));  // idle: unchanged
  EXPECT_EQ(idle.timer.state, JEX_TIMER_STATE_IDLE);

  ASSERT_TRUE(JexTimerStart(&t.timer, 10 * kMs));
  EXPECT_TRUE(JexTimerStop(&t.timer));
  // Stopping a scheduled timer ends in the same DONE state as firing does, while a timer that was
  // never started stays IDLE.
  EXPECT_EQ(t.timer.state, JEX_TIMER_STATE_DONE);
  EXPECT_FALSE(JexTimerIsPending(&t.timer));
  EXPECT_TRUE(JexTimerStop(&t.timer));  // stopped again: nothing to do
  JexTimeTestClockAdvance(20 * kMs);
  EXPECT_EQ(Run(), JEX_TIME_INFINITE);
  EXPECT_TRUE(record.Get().empty());

  // A fired timer stopped afterwards stays fired.
  ASSERT_TRUE(JexTimerStart(&t.timer, 1));
  JexTimeTestClockAdvance(1);
  Run();
  EXPECT_TRUE(JexTimerStop(&t.timer));
  EXPECT_EQ(t.timer.state, JEX_TIMER_STATE_DONE);
  EXPECT_EQ(record.Get().size(), 1u);
  JexTimerDestruct(&t.timer);
  JexTimerDestruct(&idle.timer);
}

TEST_F(TimerTest, StartWithCallbackReplacesTheCallback) {
  Named t;
  Make(&t, "t");
  // A lambda converts to the plain function pointer JexTimerCallback only without captures, so the
  // counter has to be static. It is set to 0 again on the next line because a static keeps its
  // value when the test is repeated in one process.
  static std::atomic<int> replaced{0};
  replaced = 0;
  JexTimerCallback other = [](JexTimer*, void*) { ++replaced; };
  ASSERT_TRUE(JexTimerStartWithCallback(&t.timer, 1, other));
  JexTimeTestClockAdvance(1);
  Run();
  EXPECT_EQ(replaced.load(), 1);
  EXPECT_TRUE(record.Get().empty());
  // The expiry is absolute: the clock is at kStart + 1 ns, and the advance of 10 ms below takes it
  // one nanosecond past kStart + 10 ms. The original callback is put back by the same call.
  ASSERT_TRUE(JexTimerStartAbsoluteWithCallback(&t.timer, kStart + 10 * kMs, RecordName));
  EXPECT_FALSE(JexTimerStartAbsoluteWithCallback(&t.timer, 0, other));  // refused: kept
  JexTimeTestClockAdvance(10 * kMs);
  Run();
  // The event shows that the refused start changed neither the expiry nor the callback; had the
  // callback been swapped, the record would be empty.
  EXPECT_EQ(record.Get(), std::vector<std::string>{"t"});
  JexTimerDestruct(&t.timer);
}

// Calls made from inside a timer's own callback.
struct SelfCall {
  // The timer's data points at the struct around it, so the callback can leave its findings here
  // for the test to read after the pass.
  JexTimer timer;
  int action;  // 0 stop, 1 restart, 2 destruct
  int calls = 0;
  // Each result starts out as the opposite of what its test expects, so a callback that never ran,
  // or never reached the call, makes the test fail.
  bool stopResult = true;
  bool restartResult = false;
  bool executingHere = false;
  bool pendingInside = false;
};

// The two queries come before the action because action 2 destructs the timer. After the switch
// the callback touches neither the timer nor s.
void SelfCallback(JexTimer* timer, void* data) {
  SelfCall* s = static_cast<SelfCall*>(data);
  ++s->calls;
  s->executingHere = JexTimerIsExecutingInCurrentThread(timer);
  s->pendingInside = JexTimerIsPending(timer);
  switch (s->action) {
    case 0:
      s->stopResult = JexTimerStop(timer);
      break;
    case 1:
      // Only the first call restarts. The second one leaves the timer alone, so the test can see
      // it end as DONE with nothing scheduled.
      if (s->calls == 1) s->restartResult = JexTimerStart(timer, 10 * kMs);
      break;
    case 2:
      JexTimerDestruct(timer);
      break;
  }
}

TEST_F(TimerTest, StopFromInsideTheCallbackReturnsFalse) {
  SelfCall s;
  s.action = 0;
  ASSERT_NE(JexTimerConstruct(&s.timer, SelfCallback, &s, &manager), nullptr);
  EXPECT_FALSE(JexTimerIsExecutingInCurrentThread(&s.timer));
  ASSERT_TRUE(JexTimerStart(&s.timer, 1));
  JexTimeTestClockAdvance(1);
  Run();
  EXPECT_EQ(s.calls, 1);
  EXPECT_TRUE(s.executingHere);
  // A timer still counts as pending while its callback runs, although its expiry has already been
  // reached.
  EXPECT_TRUE(s.pendingInside);
  // A stop made by the callback cannot wait for that same callback to finish, and reports this as
  // false. The timer nevertheless ends as DONE and does not fire again.
  EXPECT_FALSE(s.stopResult);
  EXPECT_EQ(s.timer.state, JEX_TIMER_STATE_DONE);
  EXPECT_FALSE(JexTimerIsPending(&s.timer));
  JexTimeTestClockAdvance(kMs);
  EXPECT_EQ(Run(), JEX_TIME_INFINITE);
  EXPECT_EQ(s.calls, 1);
  JexTimerDestruct(&s.timer);
}

TEST_F(TimerTest, RestartFromInsideTheCallbackLeavesItScheduled) {
  SelfCall s;
  s.action = 1;
  ASSERT_NE(JexTimerConstruct(&s.timer, SelfCallback, &s, &manager), nullptr);
  ASSERT_TRUE(JexTimerStart(&s.timer, 1));
  JexTimeTestClockAdvance(1);
  // The callback runs at kStart + 1 and restarts for 10 ms, so the same pass already reports
  // kStart + 1 + 10 ms. The manager must not overwrite the new schedule with DONE when the
  // callback returns.
  EXPECT_EQ(Run(), kStart + 1 + 10 * kMs);
  EXPECT_TRUE(s.restartResult);
  EXPECT_EQ(s.timer.state, JEX_TIMER_STATE_SCHEDULED);
  EXPECT_TRUE(JexTimerIsPending(&s.timer));
  JexTimeTestClockAdvance(10 * kMs);
  EXPECT_EQ(Run(), JEX_TIME_INFINITE);
  EXPECT_EQ(s.calls, 2);
  EXPECT_EQ(s.timer.state, JEX_TIMER_STATE_DONE);
  JexTimerDestruct(&s.timer);
}

// The timer record is freed from inside its own callback (once right away,
// once after restarting itself): the manager must not reach the freed
// record through the running block (the sanitizer would see it) and
// nothing of the timer may stay queued.
struct Freed {
  // Kept apart from the timer record, so the counters can still be read once the callback has
  // freed that record.
  bool restartFirst;
  int calls = 0;
  bool restartResult = false;
};

// The free comes last: timer is dangling afterwards, while f still belongs to the test.
void FreeSelf(JexTimer* timer, void* data) {
  Freed* f = static_cast<Freed*>(data);
  ++f->calls;
  if (f->restartFirst) f->restartResult = JexTimerStart(timer, 10 * kMs);
  JexTimerFree(timer);
}

TEST_F(TimerTest, DestructFromInsideTheCallback) {
  for (bool restartFirst : {false, true}) {
    SCOPED_TRACE(restartFirst);
    Freed f;
    f.restartFirst = restartFirst;
    JexTimer* timer = JexTimerCreate(FreeSelf, &f, &manager, allocator.Get());
    ASSERT_NE(timer, nullptr);
    ASSERT_TRUE(JexTimerStart(timer, 1));
    JexTimeTestClockAdvance(1);
    // In the round with restartFirst the timer was queued again for 10 ms just before the free.
    // INFINITE shows that the free took that entry out as well.
    EXPECT_EQ(Run(), JEX_TIME_INFINITE);
    EXPECT_EQ(f.calls, 1);
    EXPECT_EQ(f.restartResult, restartFirst);
  }
  // The same from a timer embedded in a struct of the test: destructing leaves the memory in
  // place, so the state can be checked afterwards.
  SelfCall s;
  s.action = 2;
  ASSERT_NE(JexTimerConstruct(&s.timer, SelfCallback, &s, &manager), nullptr);
  ASSERT_TRUE(JexTimerStart(&s.timer, 1));
  JexTimeTestClockAdvance(1);
  EXPECT_EQ(Run(), JEX_TIME_INFINITE);
  EXPECT_EQ(s.timer.state, JEX_TIMER_STATE_NONE);
  JexTimerDestruct(&s.timer);  // destructed twice: nothing happens
}

TEST_F(TimerTest, SlowCallbackIsReportedAtWarning) {
  JexTestLogCapture log("warning@JexTimer");
  struct Slow {
    JexTimer timer;
    JexTime takes;
  } slow{}, quick{};
  // The callbacks advance the test clock themselves, so 60 ms seem to pass inside the callback
  // without any real waiting.
  slow.takes = 60 * kMs;
  quick.takes = 50 * kMs;  // not more than the limit
  JexTimerCallback advance = [](JexTimer*, void* data) {
    JexTimeTestClockAdvance(static_cast<Slow*>(data)->takes);
  };
  ASSERT_NE(JexTimerConstruct(&slow.timer, advance, &slow, &manager), nullptr);
  ASSERT_NE(JexTimerConstruct(&quick.timer, advance, &quick, &manager), nullptr);
  // The 50 ms timer runs first, while the log is still empty, so a message about it cannot be
  // mistaken for the one that the 60 ms timer must produce.
  ASSERT_TRUE(JexTimerStart(&quick.timer, 1));
  JexTimeTestClockAdvance(1);
  Run();
  EXPECT_TRUE(log.Messages().empty());
  ASSERT_TRUE(JexTimerStart(&slow.timer, 1));
  JexTimeTestClockAdvance(1);
  Run();
  std::vector<std::string> messages = log.Messages();
  ASSERT_EQ(messages.size(), 1u);
  // rfind with position 0 can only match at the start, so this checks the prefix. What follows
  // "ptb=" is left open and printed if the check fails.
  EXPECT_EQ(messages[0].rfind("Timer execution took 60.000000 ms: ptb=", 0), 0u) << messages[0];
  JexTimerDestruct(&slow.timer);
  JexTimerDestruct(&quick.timer);
}

// A callback that waits at a gate, so that another thread can act while it
// runs.
struct Gated {
  JexTimer timer;
  // The flags are atomic because the callback runs on the driver thread while the test body and a
  // second thread watch or set them. A restartResult of -1 means that the callback has not got as
  // far as its restart.
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  std::atomic<int> restartResult{-1};
  Record* record;
};

void GatedCallback(JexTimer* timer, void* data) {
  Gated* g = static_cast<Gated*>(data);
  // Tells the test that the callback is running. From here on a stop can no longer just take the
  // timer out of the heap; it has to wait.
  g->entered = true;
  JexTestSpinUntil([g] { return g->release.load(); });
  // A Stop of this timer is running on another thread: restarts are refused.
  g->restartResult = JexTimerStart(timer, 10 * kMs) ? 1 : 0;
  g->record->Add("callback returned");
}

TEST_F(TimerTest, StopFromAnotherThreadWaitsForTheRunningCallback) {
  Gated g;
  g.record = &record;
  ASSERT_NE(JexTimerConstruct(&g.timer, GatedCallback, &g, &manager), nullptr);
  ASSERT_TRUE(JexTimerStart(&g.timer, 1));
  JexTimeTestClockAdvance(1);
  // The lane pass needs a thread of its own, because it does not return until the callback has
  // passed the gate.
  std::thread driver([this] { Run(); });
  ASSERT_TRUE(JexTestSpinUntil([&] { return g.entered.load(); }));

  std::atomic<int> stopResult{-1};
  std::thread stopper([&] {
    stopResult = JexTimerStop(&g.timer) ? 1 : 0;
    record.Add("stop returned");
  });
  // The stopper sleeps on the lane's condition until the callback is done.
  ASSERT_TRUE(JexTestWaitForWaiters(&manager.lanes[0].condition, 1));
  EXPECT_TRUE(record.Get().empty());
  g.release = true;
  stopper.join();
  driver.join();
  EXPECT_EQ(stopResult.load(), 1);
  // Were the restart accepted, the timer would be scheduled again after a stop that had reported
  // success.
  EXPECT_EQ(g.restartResult.load(), 0);
  EXPECT_EQ(record.Get(), (std::vector<std::string>{"callback returned", "stop returned"}));
  EXPECT_EQ(g.timer.state, JEX_TIMER_STATE_DONE);
  EXPECT_FALSE(JexTimerIsPending(&g.timer));
  EXPECT_EQ(Run(), JEX_TIME_INFINITE);
  JexTimerDestruct(&g.timer);
}

TEST_F(TimerTest, FreeWaitsForTheCallbackRunningOnAnotherThread) {
  // The callback works on this struct until it returns, so it is deleted only after both threads
  // have been joined.
  Gated* g = new Gated;
  g->record = &record;
  JexTimer* timer = JexTimerCreate(GatedCallback, g, &manager, allocator.Get());
  ASSERT_NE(timer, nullptr);
  ASSERT_TRUE(JexTimerStart(timer, 1));
  JexTimeTestClockAdvance(1);
  std::thread driver([this] { Run(); });
  ASSERT_TRUE(JexTestSpinUntil([&] { return g->entered.load(); }));
  std::thread freer([&] {
    JexTimerFree(timer);
    record.Add("free returned");
  });
  ASSERT_TRUE(JexTestWaitForWaiters(&manager.lanes[0].condition, 1));
  g->release = true;
  freer.join();
  driver.join();
  // The order shows that the free returned only after the callback did; until then the callback is
  // still using the timer record.
  EXPECT_EQ(record.Get(), (std::vector<std::string>{"callback returned", "free returned"}));
  delete g;
}

TEST_F(TimerTest, CreateChecksItsArgumentsAndAllocatesOneRecord) {
  // An allocator of its own, so the counts below cover the timer records only and not the
  // manager's memory.
  JexTestFailingAllocator own;
  EXPECT_EQ(JexTimerCreate(RecordName, nullptr, nullptr, own.Get()), nullptr);
  EXPECT_EQ(JexTimerCreate(nullptr, nullptr, &manager, own.Get()), nullptr);
  EXPECT_EQ(JexTimerCreate(RecordName, nullptr, &manager, nullptr), nullptr);
  // The arguments are checked before any memory is asked for, so a refused call has nothing to
  // give back.
  EXPECT_EQ(own.AllocationAttempts(), 0u);
  own.FailAt(1);
  EXPECT_EQ(JexTimerCreate(RecordName, nullptr, &manager, own.Get()), nullptr);
  own.NeverFail();

  Named n;
  n.name = "n";
  n.record = &record;
  JexTimer* timer = JexTimerCreate(RecordName, &n, &manager, own.Get());
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(own.OutstandingBlocks(), 1u);
  EXPECT_EQ(timer->state, JEX_TIMER_STATE_IDLE);
  ASSERT_TRUE(JexTimerStart(timer, 1));
  JexTimeTestClockAdvance(1);
  Run();
  EXPECT_EQ(record.Get(), std::vector<std::string>{"n"});
  ASSERT_TRUE(JexTimerStart(timer, 5 * kMs));
  JexTimerFree(timer);  // stops it: nothing stays queued
  JexTimerFree(nullptr);
  EXPECT_EQ(Run(), JEX_TIME_INFINITE);
  EXPECT_EQ(own.Problems(), "");

  // Delete, the conference-server code's name for Free: the same record
  // goes back, a pending start is dropped, null is ignored.
  timer = JexTimerCreate(RecordName, &n, &manager, own.Get());
  ASSERT_NE(timer, nullptr);
  ASSERT_TRUE(JexTimerStart(timer, 5 * kMs));
  JexTimerDelete(timer);
  JexTimerDelete(nullptr);
  EXPECT_EQ(own.OutstandingBlocks(), 0u);
  JexTimeTestClockAdvance(10 * kMs);
  EXPECT_EQ(Run(), JEX_TIME_INFINITE);
  EXPECT_EQ(record.Get(), std::vector<std::string>{"n"});
  EXPECT_EQ(own.Problems(), "");
}

TEST_F(TimerTest, StartWithoutMemoryKeepsThePreviousSchedule) {
  JexTimerManager bare;  // no heap storage reserved
  // With no heap storage reserved, the first start makes two allocations: heap storage first, then
  // a block. The two failures below hit them in that order, and each must leave the timer idle so
  // that a later start still works.
  ASSERT_NE(JexTimerManagerConstructExternal(&bare, 0, 1, allocator.Get()), nullptr);
  Named t;
  t.name = "t";
  t.record = &record;
  ASSERT_NE(JexTimerConstruct(&t.timer, RecordName, &t, &bare), nullptr);
  allocator.FailAt(1);  // the heap cannot grow
  EXPECT_FALSE(JexTimerStart(&t.timer, kMs));
  EXPECT_EQ(t.timer.state, JEX_TIMER_STATE_IDLE);
  allocator.FailAt(2);  // the heap grows, the block cannot be had
  EXPECT_FALSE(JexTimerStart(&t.timer, kMs));
  EXPECT_EQ(t.timer.state, JEX_TIMER_STATE_IDLE);
  EXPECT_FALSE(JexTimerIsPending(&t.timer));
  allocator.NeverFail();
  ASSERT_TRUE(JexTimerStart(&t.timer, kMs));
  allocator.FailAt(1, true);
  EXPECT_TRUE(JexTimerStart(&t.timer, 2 * kMs));  // moving an expiry needs no memory
  allocator.NeverFail();
  JexTimeTestClockAdvance(2 * kMs);
  EXPECT_EQ(JexTimerManagerExecute(&bare, 0), JEX_TIME_INFINITE);
  // One event only: the second start moved the expiry from 1 ms to 2 ms instead of adding another
  // entry.
  EXPECT_EQ(record.Get(), std::vector<std::string>{"t"});
  JexTimerDestruct(&t.timer);
  JexTimerManagerDestructExternal(&bare);
}

// Watchdog timers.
struct Watch {
  JexTimeoutTimer timer;
  // Atomic because the racing test below lets the watchdog expire on a driver thread.
  std::atomic<int> fired{0};
};

void WatchFired(JexTimeoutTimer*, void* data) { ++static_cast<Watch*>(data)->fired; }

TEST_F(TimerTest, TimeoutTimerFiresAFullPeriodAfterTheLastRestart) {
  Watch w;
  ASSERT_NE(JexTimeoutTimerConstruct(&w.timer, 100 * kMs, WatchFired, &w, &manager), nullptr);
  EXPECT_TRUE(JexTimeoutTimerRestart(&w.timer));  // not running: nothing done
  EXPECT_FALSE(JexTimerIsPending(&w.timer.timer));
  ASSERT_TRUE(JexTimeoutTimerStart(&w.timer));
  EXPECT_TRUE(JexTimeoutTimerStart(&w.timer));  // already running: nothing done
  JexTimeTestClockAdvance(60 * kMs);
  ASSERT_TRUE(JexTimeoutTimerRestart(&w.timer));
  JexTimeTestClockAdvance(60 * kMs);  // 120 ms after the start, 60 after the restart
  // The restart at 60 ms moved the expiry to 60 + 100 = 160 ms. At 120 ms the original expiry of
  // 100 ms has passed, and the watchdog must still be silent.
  EXPECT_EQ(Run(), kStart + 160 * kMs);
  EXPECT_EQ(w.fired.load(), 0);
  JexTimeTestClockAdvance(40 * kMs);
  Run();
  EXPECT_EQ(w.fired.load(), 1);
  EXPECT_FALSE(w.timer.running);
  // Fires once per start.
  JexTimeTestClockAdvance(500 * kMs);
  Run();
  EXPECT_EQ(w.fired.load(), 1);
  ASSERT_TRUE(JexTimeoutTimerStart(&w.timer));
  EXPECT_TRUE(JexTimeoutTimerStop(&w.timer));
  JexTimeTestClockAdvance(500 * kMs);
  Run();
  EXPECT_EQ(w.fired.load(), 1);
  JexTimeoutTimerDestruct(&w.timer);
}

TEST_F(TimerTest, DisabledTimeoutTimerDoesNothing) {
  Watch w;
  ASSERT_NE(JexTimeoutTimerConstruct(&w.timer, 10 * kMs, WatchFired, &w, &manager), nullptr);
  ASSERT_TRUE(JexTimeoutTimerStart(&w.timer));
  // Disabling does two things: it drops the pending expiry, and it turns later starts and restarts
  // into calls that return true without scheduling anything.
  EXPECT_TRUE(JexTimeoutTimerDisable(&w.timer));
  EXPECT_FALSE(JexTimerIsPending(&w.timer.timer));
  EXPECT_TRUE(JexTimeoutTimerStart(&w.timer));
  EXPECT_TRUE(JexTimeoutTimerRestart(&w.timer));
  EXPECT_FALSE(JexTimerIsPending(&w.timer.timer));
  EXPECT_FALSE(w.timer.running);
  JexTimeTestClockAdvance(kMs * 100);
  EXPECT_EQ(Run(), JEX_TIME_INFINITE);
  EXPECT_EQ(w.fired.load(), 0);
  JexTimeoutTimerDestruct(&w.timer);
}

// A Stop from another thread while the watchdog's expiry is being delivered
// must neither hang nor deliver it afterwards.
// Whether the timer's callback is running on its lane now; the field is
// guarded by the lane's critical section, so it is read under it.
bool CallbackRunning(JexTimer* timer) {
  // The answer can be outdated as soon as the lock is left. The test below can rely on true
  // because it holds the lock that the callback needs to finish.
  JexCriticalSectionEnter(&timer->lane->lock);
  bool running = timer->executingBlock != nullptr;
  JexCriticalSectionLeave(&timer->lane->lock);
  return running;
}

TEST_F(TimerTest, TimeoutTimerStopRacingItsExpiryDoesNotHang) {
  // Which side gets the lock first differs from run to run, so many rounds give both outcomes a
  // chance to occur.
  for (int round = 0; round < 50; ++round) {
    Watch w;
    ASSERT_NE(JexTimeoutTimerConstruct(&w.timer, kMs, WatchFired, &w, &manager), nullptr);
    ASSERT_TRUE(JexTimeoutTimerStart(&w.timer));
    JexTimeTestClockAdvance(kMs);
    // Hold the watchdog's lock so the expiry waits for it inside the lane.
    JexCriticalSectionEnter(&w.timer.lock);
    std::thread driver([this] { Run(); });
    // By now the driver is inside the timer's callback and stuck on the watchdog's lock, so the
    // stop below really does meet an expiry in progress.
    ASSERT_TRUE(JexTestSpinUntil([&] { return CallbackRunning(&w.timer.timer); }));
    JexCriticalSectionLeave(&w.timer.lock);
    // The stop and the expiry now compete for the lock. If the stop wins, fired stays 0; if the
    // expiry wins, it is 1. Both are fine.
    EXPECT_TRUE(JexTimeoutTimerStop(&w.timer));
    driver.join();
    // Read after the join, when no pass is running any more, so a late delivery would be included
    // in the count.
    int fired = w.fired.load();
    EXPECT_LE(fired, 1);
    EXPECT_FALSE(w.timer.running);
    JexTimeoutTimerDestruct(&w.timer);
  }
}

}  // namespace

}  // namespace timer_test
