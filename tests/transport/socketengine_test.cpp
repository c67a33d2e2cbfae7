// The socket engine and the socket-timer loop on real sockets: callbacks,
// removal inside callbacks, negative callbacks, wake-ups, destruction while
// waiting, timers, and more than 1024 descriptors on one engine.
#include "jex/transport/jexsocketengine.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/logcapture.h"
#include "common/failingallocator.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexos.h"
#include "jex/os/jextimer.h"
#include "jex/transport/jexsockettimerloop.h"

namespace socketengine_test {

namespace {

// JexTime counts nanoseconds, so 15 * kSecond / 1000 further down is 15 ms.
const JexTime kSecond = 1000000000;

class SocketEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexOsInitialize()); }
  static void TearDownTestSuite() { JexOsUninitialize(); }
};

// Two connected sockets: s[0] is the end tests write to and s[1] the end they read. The destructor
// closes both, so a listener on them has to be out of use before the pair leaves its scope.
struct Pair {
  JexSocket s[2];
  Pair() { EXPECT_EQ(JexSocketConstructPair(s), 0u); }
  ~Pair() {
    JexSocketDestruct(&s[0]);
    JexSocketDestruct(&s[1]);
  }
  void Write(char c) {
    JexSizeT n;
    EXPECT_EQ(JexSocketSend(&s[0], &c, 1, 0, &n), 0u);
  }
  // Takes back a single byte. After one Write this empties the socket, so the engine no longer
  // sees it as readable.
  char Read() {
    char c = 0;
    JexSizeT n;
    EXPECT_EQ(JexSocketReceive(&s[1], &c, 1, 0, &n), 0u);
    return c;
  }
};

// What a listener's callbacks record; its address is handed over as the callback data. positive is
// atomic because the loop test reads it while the loop's thread may be counting. negative is
// plain, since the negative callback runs only where the test thread itself executes the engine.
struct Probe {
  JexSocketListener listener;
  Pair* pair = nullptr;
  std::atomic<int> positive{0};
  int negative = 0;
  bool removeSelf = false;
  // When false, the callback leaves the byte unread and the socket stays readable after it, so a
  // listener that is still attached would be called again.
  bool drain = true;
  JexSocketPacketInfo info{};
};

// Counts first, then reads, then removes the listener if asked. The removal happens while the
// engine is in the middle of calling this very listener, and it must succeed there.
void OnReadable(JexSocketListener* l, void* data) {
  Probe* p = (Probe*)data;
  ++p->positive;
  if (p->drain) p->pair->Read();
  if (p->removeSelf) {
    EXPECT_TRUE(JexSocketEngineRemoveListener(l->engine, l));
  }
}
void OnReadableInfo(JexSocketListener*, const JexSocketPacketInfo* info, void* data) {
  Probe* p = (Probe*)data;
  ++p->positive;
  // The record is copied, so the test can look at the times after the pass is over.
  p->info = *info;
  p->pair->Read();
}
void OnNegative(JexSocketListener*, void* data) { ++((Probe*)data)->negative; }
// Does nothing: the test that uses it never runs an engine and just looks at whether the setting
// is taken.
void OnWritable(JexSocketListener*, void*) {}

TEST_F(SocketEngineTest, ReadableNegativeAndRemovalInsideTheOwnCallback) {
  JexSocketEngine engine;
  ASSERT_NE(JexSocketEngineConstruct(&engine, JexMemoryGetAllocator()), nullptr);
  Pair a, b;
  Probe pa, pb;
  pa.pair = &a;
  pb.pair = &b;
  JexSocketListenerConstruct(&pa.listener, &a.s[1]);
  JexSocketListenerConstruct(&pb.listener, &b.s[1]);
  ASSERT_TRUE(JexSocketListenerSetCallback(&pa.listener, &OnReadable,
                                           JEX_SOCKETLISTENER_CONDITION_READABLE, &pa));
  ASSERT_TRUE(JexSocketListenerSetNegativeCallback(&pa.listener, &OnNegative,
                                                   JEX_SOCKETLISTENER_CONDITION_READABLE, &pa));
  ASSERT_TRUE(JexSocketListenerSetCallback(&pb.listener, &OnReadable,
                                           JEX_SOCKETLISTENER_CONDITION_READABLE, &pb));
  ASSERT_TRUE(JexSocketEngineAddListener(&engine, &pa.listener));
  ASSERT_TRUE(JexSocketEngineAddListener(&engine, &pb.listener));
  EXPECT_FALSE(JexSocketEngineAddListener(&engine, &pa.listener));  // attached already

  // the pass in which the condition was set: no negative callback
  EXPECT_EQ(JexSocketEngineExecute(&engine, 0), JEX_SOCKETENGINE_EXECUTESTATUS_Timeout);
  EXPECT_EQ(pa.negative, 0);
  // A deadline of 0 is long past on the monotonic clock, so the pass looks at the sockets without
  // waiting and ends as a timeout. This is the second pass with nothing to read, and now the
  // negative callback is due, once.
  EXPECT_EQ(JexSocketEngineExecute(&engine, 0), JEX_SOCKETENGINE_EXECUTESTATUS_Timeout);
  EXPECT_EQ(pa.negative, 1);
  // readable: the positive callback, not the negative one
  a.Write('x');
  // The byte is there already, so the pass returns at once. The ten seconds are a bound that turns
  // a missed event into a failed check instead of a hang.
  EXPECT_EQ(JexSocketEngineExecute(&engine, JexTimeGetCurrentMonotonicTime() + 10 * kSecond),
            JEX_SOCKETENGINE_EXECUTESTATUS_Normal);
  EXPECT_EQ(pa.positive.load(), 1);
  EXPECT_EQ(pa.negative, 1);
  EXPECT_EQ(pb.positive.load(), 0);

  // both readable; the first removes itself and is not called again, the
  // second still is
  pa.removeSelf = true;
  // 'y' stays in the socket, so it is still readable in the next pass. That makes the later check
  // meaningful: a listener that had not really been removed would be called a third time.
  pa.drain = false;
  a.Write('y');
  b.Write('z');
  EXPECT_EQ(JexSocketEngineExecute(&engine, JexTimeGetCurrentMonotonicTime() + 10 * kSecond),
            JEX_SOCKETENGINE_EXECUTESTATUS_Normal);
  EXPECT_EQ(pa.positive.load(), 2);
  EXPECT_EQ(pb.positive.load(), 1);
  // Removal clears the listener's engine pointer, the same field OnReadable uses to find the
  // engine it removes itself from.
  EXPECT_EQ(pa.listener.engine, nullptr);
  b.Write('w');
  EXPECT_EQ(JexSocketEngineExecute(&engine, JexTimeGetCurrentMonotonicTime() + 10 * kSecond),
            JEX_SOCKETENGINE_EXECUTESTATUS_Normal);
  EXPECT_EQ(pa.positive.load(), 2);  // 'y' is still unread, but the listener is gone
  EXPECT_EQ(pb.positive.load(), 2);
  // Removing a listener that is no longer attached is refused with false and changes nothing for
  // the other one, which can still be removed.
  EXPECT_FALSE(JexSocketEngineRemoveListener(&engine, &pa.listener));
  EXPECT_TRUE(JexSocketEngineRemoveListener(&engine, &pb.listener));

  // a user wake-up
  JexSocketEngineUserWakeup(&engine);
  // The wake-up was asked for before this pass began and has to be remembered until then. No
  // listener is attached and the deadline is infinite, so a forgotten one would leave this call
  // waiting forever.
  EXPECT_EQ(JexSocketEngineExecute(&engine, JEX_TIME_INFINITE),
            JEX_SOCKETENGINE_EXECUTESTATUS_Wakeup);
  JexSocketEngineDestruct(&engine);
}

// Three sockets readable at once whose callbacks take 15 ms each (on the
// virtual clock): the pass stops after the second, past its 20 ms, and the
// next pass begins with the third instead of serving the first two again.
std::vector<int>* g_order = nullptr;
void OnReadableSlow(JexSocketListener*, void* data) {
  Probe* p = (Probe*)data;
  ++p->positive;
  p->pair->Read();
  // This test sets no negative callback, so the counter is free to carry the index.
  g_order->push_back(p->negative);  // the probe's index
  // Moving the virtual clock instead of sleeping gives the callback an exact length, however busy
  // the machine is.
  JexTimeTestClockAdvance(15 * kSecond / 1000);
}

TEST_F(SocketEngineTest, APassPastItsTimeLeavesTheRestToTheNextWhichBeginsWithThem) {
  // The virtual clock starts before the engine and the deadlines are made and stops after the
  // engine is gone, so no time of the real clock gets mixed in.
  JexTimeTestClockStart(1000 * kSecond);
  std::vector<int> order;
  g_order = &order;
  JexSocketEngine engine;
  ASSERT_NE(JexSocketEngineConstruct(&engine, JexMemoryGetAllocator()), nullptr);
  Pair pairs[3];
  Probe probes[3];
  for (int i = 0; i < 3; ++i) {
    probes[i].pair = &pairs[i];
    probes[i].negative = i;
    JexSocketListenerConstruct(&probes[i].listener, &pairs[i].s[1]);
    ASSERT_TRUE(JexSocketListenerSetCallback(&probes[i].listener, &OnReadableSlow,
                                             JEX_SOCKETLISTENER_CONDITION_READABLE, &probes[i]));
    ASSERT_TRUE(JexSocketEngineAddListener(&engine, &probes[i].listener));
  }
  for (Pair& p : pairs) p.Write('x');
  EXPECT_EQ(JexSocketEngineExecute(&engine, JexTimeGetCurrentMonotonicTime() + 10 * kSecond),
            JEX_SOCKETENGINE_EXECUTESTATUS_Normal);
  // After the first callback 15 ms have passed, under the limit of 20, so the pass goes on. After
  // the second it is 30 ms, so the pass ends with the third socket unserved and is counted as cut.
  EXPECT_EQ(order, (std::vector<int>{0, 1}));
  EXPECT_EQ(engine.passesCut, 1u);
  // the first two are readable again: the third still goes first
  pairs[0].Write('y');
  pairs[1].Write('y');
  EXPECT_EQ(JexSocketEngineExecute(&engine, JexTimeGetCurrentMonotonicTime() + 10 * kSecond),
            JEX_SOCKETENGINE_EXECUTESTATUS_Normal);
  // The pass takes the third socket and then goes round to the first. That is 30 ms again, so the
  // second socket is left over and the count of cut passes rises to 2.
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 0}));
  EXPECT_EQ(engine.passesCut, 2u);
  EXPECT_EQ(JexSocketEngineExecute(&engine, JexTimeGetCurrentMonotonicTime() + 10 * kSecond),
            JEX_SOCKETENGINE_EXECUTESTATUS_Normal);
  // One socket is left to read. Its 15 ms stay within the limit, so this pass is complete and the
  // count stays at 2.
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 0, 1}));
  EXPECT_EQ(engine.passesCut, 2u);
  for (Probe& p : probes) EXPECT_TRUE(JexSocketEngineRemoveListener(&engine, &p.listener));
  JexSocketEngineDestruct(&engine);
  // order is a local of this test; the global pointer must not outlive it.
  g_order = nullptr;
  JexTimeTestClockStop();
}

TEST_F(SocketEngineTest, WritableAndConnectedExcludeEachOther) {
  Pair a;
  JexSocketListener l;
  JexSocketListenerConstruct(&l, &a.s[0]);
  // The listener is attached to no engine here: the rules between the conditions are checked when
  // a callback is set.
  ASSERT_TRUE(JexSocketListenerSetCallback(&l, &OnWritable, JEX_SOCKETLISTENER_CONDITION_WRITABLE,
                                           nullptr));
  // The kernel reports a finished connect as writability, so a listener holds a callback for one
  // of the two conditions at a time. Setting the second is refused and leaves the first in place.
  EXPECT_FALSE(JexSocketListenerSetCallback(&l, &OnWritable, JEX_SOCKETLISTENER_CONDITION_CONNECTED,
                                            nullptr));
  // A null callback clears the condition, and that makes room for the other one.
  ASSERT_TRUE(
      JexSocketListenerSetCallback(&l, nullptr, JEX_SOCKETLISTENER_CONDITION_WRITABLE, nullptr));
  EXPECT_TRUE(JexSocketListenerSetCallback(&l, &OnWritable, JEX_SOCKETLISTENER_CONDITION_CONNECTED,
                                           nullptr));
  EXPECT_FALSE(JexSocketListenerSetCallback(&l, &OnWritable, JEX_SOCKETLISTENER_CONDITION_WRITABLE,
                                            nullptr));
  // No positive callback for readable has been set on this listener, so a negative one is refused.
  EXPECT_FALSE(JexSocketListenerSetNegativeCallback(
      &l, &OnNegative, JEX_SOCKETLISTENER_CONDITION_READABLE, nullptr));
  // 4 names no condition, so the setting is refused.
  EXPECT_FALSE(JexSocketListenerSetCallback(&l, &OnWritable, 4, nullptr));
}

// A negative callback needs its positive one: clearing it without one is
// no refusal (a closed sender's clearing used to log a warning each time),
// and a refused setting, which a sender whose loop wrote everything in
// between expects, is logged once per listener, not once per send.
TEST_F(SocketEngineTest, ANegativeRefusalIsLoggedOncePerListener) {
  // The category is asked for before the capture is built, because the capture's filter names it.
  JexTransportGetSocketEngineLogCategory();
  JexTestLogCapture log("warning@JexSocketEngine");
  Pair a;
  JexSocketListener l, m;
  JexSocketListenerConstruct(&l, &a.s[0]);
  JexSocketListenerConstruct(&m, &a.s[1]);
  for (int i = 0; i < 5; ++i)
    EXPECT_TRUE(JexSocketListenerSetNegativeCallback(&l, nullptr,
                                                     JEX_SOCKETLISTENER_CONDITION_WRITABLE, nullptr));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Cannot set negative condition"), 0) << log.Dump();
  // Ten refusals on two listeners must leave two records. A count of 1 would mean that the note is
  // shared between listeners, a count of 10 that each refusal is logged.
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(JexSocketListenerSetNegativeCallback(
        &l, &OnNegative, JEX_SOCKETLISTENER_CONDITION_WRITABLE, nullptr));
    EXPECT_FALSE(JexSocketListenerSetNegativeCallback(
        &m, &OnNegative, JEX_SOCKETLISTENER_CONDITION_WRITABLE, nullptr));
  }
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Cannot set negative condition"), 2) << log.Dump();
}

TEST_F(SocketEngineTest, PacketInfoTimes) {
  JexSocketEngine engine;
  ASSERT_NE(JexSocketEngineConstruct(&engine, JexMemoryGetAllocator()), nullptr);
  Pair a;
  Probe p;
  p.pair = &a;
  JexSocketListenerConstruct(&p.listener, &a.s[1]);
  ASSERT_TRUE(JexSocketListenerSetCallbackWithPacketInfo(
      &p.listener, &OnReadableInfo, JEX_SOCKETLISTENER_CONDITION_READABLE, &p));
  ASSERT_TRUE(JexSocketEngineAddListener(&engine, &p.listener));
  // A pass without data comes first, because the record of the next one refers to the moment this
  // wait returned.
  EXPECT_EQ(JexSocketEngineExecute(&engine, 0), JEX_SOCKETENGINE_EXECUTESTATUS_Timeout);
  a.Write('1');
  // Taken between the two passes: the previous wait returned before it and the callback starts
  // after it. The checks below bracket it from both sides.
  JexTime before = JexTimeGetCurrentMonotonicTime();
  EXPECT_EQ(JexSocketEngineExecute(&engine, before + 10 * kSecond),
            JEX_SOCKETENGINE_EXECUTESTATUS_Normal);
  ASSERT_EQ(p.positive.load(), 1);
  EXPECT_GE(p.info.callbackStart, before);
  EXPECT_LE(p.info.previousWaitReturn, before);
  // The byte arrived somewhere between two waits and the exact moment isn't known to the engine.
  // The return of the previous wait is the earliest it can have been, and that is the time
  // reported.
  EXPECT_EQ(p.info.firstTrigger, p.info.previousWaitReturn);
  EXPECT_GE(p.info.processingDelay, 0);
  // The engine counts the attached listeners that want packet times. Clearing the callback lowers
  // the count while the listener itself stays attached.
  EXPECT_EQ(engine.packetInfoCount, 1u);
  ASSERT_TRUE(JexSocketListenerSetCallback(&p.listener, nullptr,
                                           JEX_SOCKETLISTENER_CONDITION_READABLE, nullptr));
  EXPECT_EQ(engine.packetInfoCount, 0u);
  EXPECT_TRUE(JexSocketEngineRemoveListener(&engine, &p.listener));
  JexSocketEngineDestruct(&engine);
}

TEST_F(SocketEngineTest, DestructWhileTheExecutingThreadWaits) {
  JexSocketEngine engine;
  ASSERT_NE(JexSocketEngineConstruct(&engine, JexMemoryGetAllocator()), nullptr);
  // -1 stands for "not returned yet". The executing thread writes the value, hence the atomic.
  std::atomic<int32_t> status{-1};
  std::thread executor([&] { status = JexSocketEngineExecute(&engine, JEX_TIME_INFINITE); });
  // The state is changed by the executing thread, so it is read under the engine's lock.
  auto waiting = [&] {
    JexCriticalSectionEnter(&engine.lock);
    bool w = engine.state == JEX_SOCKETENGINE_STATE_WAITING;
    JexCriticalSectionLeave(&engine.lock);
    return w;
  };
  // The destruct must find the thread inside its wait; if it ran earlier, the thread would enter
  // an engine that is already gone. The polling is bounded at 10000 rounds of a millisecond.
  for (int i = 0; i < 10000 && !waiting(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Destruction wakes the waiting thread, whose Execute then returns Destructed. The join follows
  // before engine leaves its scope.
  JexSocketEngineDestruct(&engine);
  executor.join();
  EXPECT_EQ(status.load(), JEX_SOCKETENGINE_EXECUTESTATUS_Destructed);
}

TEST_F(SocketEngineTest, ListenerLimit) {
  JexSocketEngine engine;
  ASSERT_NE(JexSocketEngineConstruct(&engine, JexMemoryGetAllocator()), nullptr);
  Pair a;
  // One listener more than the limit, all on the same socket: the limit counts listeners, so the
  // test needs no descriptor for each. The vector is never resized, since the engine is handed the
  // listeners' addresses.
  std::vector<JexSocketListener> listeners(JEX_SOCKETENGINE_MAX_LISTENERS + 1);
  for (auto& l : listeners) JexSocketListenerConstruct(&l, &a.s[1]);
  for (int i = 0; i < JEX_SOCKETENGINE_MAX_LISTENERS; ++i)
    ASSERT_TRUE(JexSocketEngineAddListener(&engine, &listeners[i]));
  EXPECT_FALSE(JexSocketEngineAddListener(&engine, &listeners.back()));
  for (int i = 0; i < JEX_SOCKETENGINE_MAX_LISTENERS; ++i)
    JexSocketEngineRemoveListener(&engine, &listeners[i]);
  JexSocketEngineDestruct(&engine);
}

// More descriptors than select() could ever watch, on one engine.
TEST_F(SocketEngineTest, MoreThan1024Descriptors) {
  rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // 1100 pairs take 2200 descriptors. 3000 leaves room for those of the engine and of the test
  // process itself.
  const rlim_t wanted = 3000;
  if (limit.rlim_cur < wanted) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= wanted ? wanted
                                                                                  : limit.rlim_max;
    if (raised.rlim_cur < wanted && setrlimit(RLIMIT_NOFILE, &raised) != 0)
      GTEST_SKIP() << "descriptor limit";
    raised.rlim_cur = wanted;
    // A process may raise its soft limit up to the hard one without privileges. With a hard limit
    // below 3000 this call fails, and the test is skipped rather than failed.
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0) GTEST_SKIP() << "cannot raise the descriptor limit";
  }
  const int kPairs = 1100;
  JexSocketEngine engine;
  ASSERT_NE(JexSocketEngineConstruct(&engine, JexMemoryGetAllocator()), nullptr);
  // Both vectors get their full size at once. The elements are built in place and never move,
  // which they must not: the listeners inside the probes are known to the engine by address, and
  // an atomic can't be copied.
  std::vector<Pair> pairs(kPairs);
  std::vector<Probe> probes(kPairs);
  for (int i = 0; i < kPairs; ++i) {
    probes[i].pair = &pairs[i];
    JexSocketListenerConstruct(&probes[i].listener, &pairs[i].s[1]);
    ASSERT_TRUE(JexSocketListenerSetCallback(&probes[i].listener, &OnReadable,
                                             JEX_SOCKETLISTENER_CONDITION_READABLE, &probes[i]));
    ASSERT_TRUE(JexSocketEngineAddListener(&engine, &probes[i].listener));
  }
  // The system hands out the lowest free descriptor, so after 1100 pairs the last one lies above
  // 2000. Without this check the test might pass without ever leaving the range of select().
  ASSERT_GT(pairs.back().s[1].handle, 2000);
  // every tenth pair and the last ones (descriptors far above 1024)
  int expected = 0;
  for (int i = 0; i < kPairs; ++i) {
    // 0, 10, up to 1090 are 110 pairs, and 1095 to 1099 add five more, so 115 events are expected.
    if (i % 10 == 0 || i >= kPairs - 5) {
      pairs[i].Write('a');
      ++expected;
    }
  }
  int seen = 0;
  // One pass may report just a part of the ready sockets or be cut short by its time, so passes
  // are repeated until all have been seen. The probes' counters keep growing, so the sum starts
  // again from 0 after each pass.
  for (int pass = 0; pass < 100 && seen < expected; ++pass) {
    JexSocketEngineExecute(&engine, JexTimeGetCurrentMonotonicTime() + 10 * kSecond);
    seen = 0;
    for (auto& p : probes) seen += p.positive;
  }
  EXPECT_EQ(seen, expected);
  // Looks at each probe alone: a total of 115 could also come from one socket served twice and
  // another one missed.
  for (int i = 0; i < kPairs; ++i)
    EXPECT_EQ(probes[i].positive.load(), (i % 10 == 0 || i >= kPairs - 5) ? 1 : 0) << i;
  for (auto& p : probes) EXPECT_TRUE(JexSocketEngineRemoveListener(&engine, &p.listener));
  JexSocketEngineDestruct(&engine);
  // Puts the old limit back for the tests that follow in the same process.
  setrlimit(RLIMIT_NOFILE, &limit);
}

TEST_F(SocketEngineTest, ConstructionUnderFailingAllocator) {
  // The body returns false when an allocation failure stopped it and true when it got through.
  // After a failed construct there is nothing to destruct; after a failed add the engine must
  // still be destructed.
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexSocketEngine engine;
    if (JexSocketEngineConstruct(&engine, a) == nullptr) return false;
    JexSocketListener l;
    // The engine's own wake-up socket serves as the socket to listen on, which spares the test a
    // pair of its own.
    JexSocketListenerConstruct(&l, &engine.wakeup[0]);
    bool ok = JexSocketEngineAddListener(&engine, &l);
    // After a successful add the listener is still attached here, so this also covers destruction
    // of an engine that has one.
    JexSocketEngineDestruct(&engine);
    return ok;
  });
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexSocketTimerLoop loop;
    if (JexSocketTimerLoopConstruct(&loop, "Sockets-test", JexThreadGetNormalPriority(), a) ==
        nullptr)
      return false;
    JexSocketTimerLoopDestruct(&loop);
    return true;
  });
}

// ---------------------------------------------------------------------------
// The loop

struct TimerProbe {
  JexSemaphore fired;
  std::atomic<JexThreadId> thread{0};
};

void OnTimer(JexTimer*, void* data) {
  TimerProbe* p = (TimerProbe*)data;
  // The thread id is stored before the semaphore is released, so the test finds it set once its
  // wait returns.
  p->thread = JexThreadGetCurrentId();
  JexSemaphoreRelease(&p->fired);
}

TEST_F(SocketEngineTest, LoopRunsATimerStartedFromAnotherThread) {
  JexSocketTimerLoop loop;
  ASSERT_NE(JexSocketTimerLoopConstruct(&loop, "Sockets-0", JexThreadGetNormalPriority(),
                                        JexMemoryGetAllocator()),
            nullptr);
  TimerProbe probe;
  ASSERT_NE(JexSemaphoreConstruct(&probe.fired), nullptr);
  JexTimer timer;
  ASSERT_NE(JexTimerConstruct(&timer, &OnTimer, &probe, &loop.timerManager), nullptr);
  // the loop waits without a deadline; an earlier timer wakes it
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // 1000000 ns is one millisecond. The loop is in a wait without an end at this point, so starting
  // the timer from this thread has to wake it and give it the nearer deadline.
  ASSERT_TRUE(JexTimerStart(&timer, 1000000));
  EXPECT_TRUE(JexSemaphoreWaitTimeout(&probe.fired, 10 * kSecond));
  // The callback ran on the loop's own thread, not on the one that started the timer.
  EXPECT_NE(probe.thread.load(), JexThreadGetCurrentId());
  // and sockets on the same thread
  Pair a;
  Probe p;
  p.pair = &a;
  JexSocketListenerConstruct(&p.listener, &a.s[1]);
  ASSERT_TRUE(JexSocketListenerSetCallback(&p.listener, &OnReadable,
                                           JEX_SOCKETLISTENER_CONDITION_READABLE, &p));
  // Attached from this thread while the loop may be waiting: the running loop has to take up the
  // new socket. The timer is started a second time as well, so both kinds of work share one
  // thread.
  ASSERT_TRUE(JexSocketEngineAddListener(&loop.engine, &p.listener));
  ASSERT_TRUE(JexTimerStart(&timer, 1000000));
  EXPECT_TRUE(JexSemaphoreWaitTimeout(&probe.fired, 10 * kSecond));
  a.Write('q');
  // The count is raised on the loop's thread, so it is polled, for 10000 rounds of a millisecond
  // at most.
  for (int i = 0; i < 10000 && p.positive.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The listener must be off the engine before p and a leave the scope, or the loop could call
  // into a probe that no longer exists.
  EXPECT_TRUE(JexSocketEngineRemoveListener(&loop.engine, &p.listener));
  EXPECT_EQ(p.positive.load(), 1);
  // The timer goes before the semaphore its callback releases, and both go before the loop, whose
  // timer manager the timer belongs to.
  JexTimerDestruct(&timer);
  JexSemaphoreDestruct(&probe.fired);
  JexSocketTimerLoopDestruct(&loop);
}

}  // namespace

}  // namespace socketengine_test
