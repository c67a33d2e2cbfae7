// Framework threads: names, suspended start, join, ids, priorities, sleep.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "jex/os/jexthread.h"
#include "jex/os/jexthread_impl.h"
#include "jex/os/jextime.h"

namespace {

// Observe fills this in on the new thread and the test reads it after joining. The join orders
// those accesses, so the plain fields need no lock.
struct Probe {
  std::atomic<int> runs{0};
  JexThread* self = nullptr;
  JexThreadId id = 0;
  std::string kernelName;
  int policy = -1;
  int nice = 0;
};

// Returns the thread's own record, so a join that delivers a result differs from one that returns
// null at once.
void* Observe(JexThread* thread, void* argument) {
  Probe* probe = static_cast<Probe*>(argument);
  probe->self = JexThreadGetCurrent();
  probe->id = JexThreadGetCurrentId();
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  probe->kernelName = name;
  // On Linux a pid of 0 means the calling thread, so this is the new thread's policy.
  probe->policy = sched_getscheduler(0);
  // Linux keeps nice values per thread, so PRIO_PROCESS with a thread id reads this thread's value
  // only.
  probe->nice = getpriority(PRIO_PROCESS, (id_t)gettid());
  // Counted last, so a count of 1 also means that the fields above are filled in.
  ++probe->runs;
  return thread;
}

class ThreadTest : public ::testing::Test {
 protected:
  // Runs before each test, so initialising repeatedly has to succeed; a failure here skips the
  // test body.
  void SetUp() override { ASSERT_TRUE(JexThreadInitialize()); }
};

TEST_F(ThreadTest, LongNamesAreCutTo31BytesAndTheKernelGets15) {
  const char* longName = "0123456789012345678901234567890123456789";  // 40 characters
  Probe probe;
  JexThread thread;
  ASSERT_NE(JexThreadConstruct(&thread, longName, 0, nullptr, Observe, &probe), nullptr);
  // The framework keeps characters 0 to 30 of the name. The kernel's limit is 16 bytes with the
  // terminator, hence the 15 characters expected below.
  EXPECT_STREQ(JexThreadGetName(&thread), std::string(longName, 31).c_str());
  ASSERT_TRUE(JexThreadStart(&thread));
  JexThreadJoin(&thread);
  EXPECT_EQ(probe.kernelName, std::string(longName, 15));
  JexThreadDestruct(&thread);
  EXPECT_STREQ(JexThreadGetName(nullptr), "unknown");
}

TEST_F(ThreadTest, CreatedSuspendedRunsOnlyAfterStartAndKnowsItself) {
  Probe probe;
  JexThread thread;
  ASSERT_NE(JexThreadConstruct(&thread, "suspended", 0, nullptr, Observe, &probe), nullptr);
  // This test steps through the states: 0 after construction, 1 after the start, 2 after the join.
  EXPECT_EQ(thread.state, 0);
  EXPECT_NE(thread.id, 0u);  // known from construction on
  EXPECT_FALSE(JexThreadIdIsCurrent(thread.id));
  EXPECT_EQ(JexThreadJoin(&thread), nullptr);  // not started: returns at once
  EXPECT_EQ(probe.runs.load(), 0);
  ASSERT_TRUE(JexThreadStart(&thread));
  EXPECT_FALSE(JexThreadStart(&thread));
  // Observe may already have returned here, yet the state is still 1: finishing does not change
  // it, joining does.
  EXPECT_EQ(thread.state, 1);
  EXPECT_EQ(JexThreadJoin(&thread), &thread);
  EXPECT_EQ(thread.state, 2);
  EXPECT_EQ(JexThreadJoin(&thread), &thread);  // the stored result again
  EXPECT_FALSE(JexThreadStart(&thread));
  EXPECT_EQ(probe.runs.load(), 1);
  EXPECT_EQ(probe.self, &thread);
  EXPECT_EQ(probe.id, thread.id);
  EXPECT_TRUE(JexThreadIdEqual(probe.id, thread.id));
  EXPECT_EQ(JexThreadGetCurrent(), nullptr);  // the test's thread is not a framework thread
  EXPECT_TRUE(JexThreadIdIsCurrent(JexThreadGetCurrentId()));
  JexThreadDestruct(&thread);
}

TEST_F(ThreadTest, DestructingANeverStartedThreadNeverRunsIt) {
  // Repeated because a thread that slipped past its suspension would not show up in every round.
  for (int i = 0; i < 20; ++i) {
    Probe probe;
    JexThread thread;
    ASSERT_NE(JexThreadConstruct(&thread, "never", 0, nullptr, Observe, &probe), nullptr);
    JexThreadDestruct(&thread);
    // The record can still be inspected after destruction: its handle is 0 and a start is refused.
    EXPECT_EQ(thread.handle, 0u);
    EXPECT_FALSE(JexThreadStart(&thread));
    EXPECT_EQ(probe.runs.load(), 0);
  }
}

TEST_F(ThreadTest, DestructJoinsAStartedThread) {
  Probe probe;
  JexThread thread;
  ASSERT_NE(JexThreadConstruct(&thread, "joined", 0, nullptr, Observe, &probe), nullptr);
  ASSERT_TRUE(JexThreadStart(&thread));
  JexThreadDestruct(&thread);
  EXPECT_EQ(thread.state, 2);
  EXPECT_EQ(probe.runs.load(), 1);
  // Destruction keeps the function's result, so a later join returns it without waiting.
  EXPECT_EQ(JexThreadJoin(&thread), &thread);
}

TEST_F(ThreadTest, NullArgumentsAreRefused) {
  JexThread thread;
  EXPECT_EQ(JexThreadConstruct(nullptr, "x", 0, nullptr, Observe, nullptr), nullptr);
  // The function is the required part here. After a refusal there is nothing to destruct.
  EXPECT_EQ(JexThreadConstruct(&thread, "x", 0, nullptr, nullptr, nullptr), nullptr);
  EXPECT_FALSE(JexThreadStart(nullptr));
  EXPECT_EQ(JexThreadJoin(nullptr), nullptr);
}

TEST_F(ThreadTest, PriorityScaleOfANormalProcess) {
  // The scale of -3 to 3 is expected outside SCHED_FIFO, so the test stops here if the process
  // runs under that policy.
  ASSERT_NE(sched_getscheduler(getpid()), SCHED_FIFO);
  EXPECT_EQ(JexThreadGetMinPriority(), -3);
  EXPECT_EQ(JexThreadGetNormalPriority(), 0);
  EXPECT_EQ(JexThreadGetMaxPriority(), 3);
}

TEST_F(ThreadTest, PrioritiesMapToPoliciesAndNiceValues) {
  // The nice value is the process's own plus the step for the priority, clamped: 12 + 10 gives 19,
  // and 5 - 5 gives 0. The real-time rows are centred on 50 with 6 per step, so 3 gives 68 and -7
  // gives 8, but the ends 7 and -8 give 99 and 1.
  struct Case {
    int32_t priority;
    int processPolicy;
    int processNice;
    int policy;
    int nice;
    int staticPriority;
  } cases[] = {
      {3, SCHED_OTHER, 0, SCHED_OTHER, -20, 0},  // time-critical
      {9, SCHED_OTHER, 0, SCHED_OTHER, -20, 0},  // clamped to the maximum
      {2, SCHED_OTHER, 0, SCHED_OTHER, -10, 0},  // highest
      {1, SCHED_OTHER, 0, SCHED_OTHER, -5, 0},   // above normal
      {0, SCHED_OTHER, 0, SCHED_OTHER, 0, 0},
      {-1, SCHED_OTHER, 0, SCHED_OTHER, 5, 0},   // below normal
      {-2, SCHED_OTHER, 0, SCHED_OTHER, 10, 0},  // lowest
      {-3, SCHED_OTHER, 0, SCHED_IDLE, 0, 0},    // idle
      {-8, SCHED_OTHER, 0, SCHED_IDLE, 0, 0},
      {-2, SCHED_OTHER, 12, SCHED_OTHER, 19, 0},  // relative to the process, clamped
      {1, SCHED_OTHER, 5, SCHED_OTHER, 0, 0},
      {7, SCHED_FIFO, 0, SCHED_FIFO, 0, 99},  // real-time class
      {-8, SCHED_FIFO, 0, SCHED_FIFO, 0, 1},
      {0, SCHED_RR, 0, SCHED_RR, 0, 50},
      {3, SCHED_RR, 0, SCHED_RR, 0, 68},
      {-7, SCHED_RR, 0, SCHED_RR, 0, 8},
  };
  for (const Case& c : cases) {
    // Policy and nice value are passed in, so the real-time rows can be checked from an ordinary
    // process.
    JexThreadPosixPriority p =
        JexThreadPriorityToPosix_(c.priority, c.processPolicy, c.processNice);
    EXPECT_EQ(p.policy, c.policy) << c.priority;
    // The nice value has no effect under the idle and real-time policies, so it is compared for
    // SCHED_OTHER alone.
    if (p.policy == SCHED_OTHER) {
      EXPECT_EQ(p.nice, c.nice) << c.priority;
    }
    EXPECT_EQ(p.staticPriority, c.staticPriority) << c.priority;
  }
}

TEST_F(ThreadTest, MinimumPriorityRunsAtIdlePolicy) {
  Probe probe;
  JexThread thread;
  // Going down to the idle policy needs no privilege on Linux, so the result is demanded outright,
  // unlike for a raised priority.
  ASSERT_NE(
      JexThreadConstruct(&thread, "idle", JexThreadGetMinPriority(), nullptr, Observe, &probe),
      nullptr);
  ASSERT_TRUE(JexThreadStart(&thread));
  JexThreadJoin(&thread);
  EXPECT_EQ(probe.policy, SCHED_IDLE);
  JexThreadDestruct(&thread);
}

// A higher priority needs a privilege the process may not have: the thread
// then runs all the same, at the priority it inherited.
TEST_F(ThreadTest, RaisedPriorityIsAppliedOrDegraded) {
  Probe probe;
  JexThread thread;
  ASSERT_NE(JexThreadConstruct(&thread, "high", 2, nullptr, Observe, &probe), nullptr);
  ASSERT_TRUE(JexThreadStart(&thread));
  JexThreadJoin(&thread);
  EXPECT_EQ(probe.runs.load(), 1);
  EXPECT_EQ(probe.policy, SCHED_OTHER);
  // "Highest" is 10 nice steps above the process's own nice value, which
  // is not 0 when the suite itself runs niced (as under a loaded CI).
  int inherited = getpriority(PRIO_PROCESS, (id_t)gettid());
  // A process at nice 5 gives -5; one at -15 would give -25, which is clamped to -20.
  int raised = std::clamp(inherited - 10, -20, 19);
  EXPECT_TRUE(probe.nice == raised || probe.nice == inherited)
      << probe.nice << " (process nice " << inherited << ")";
  JexThreadDestruct(&thread);
}

// Reads the kernel's clock directly, so the sleeps are not measured with the framework's own
// clock.
int64_t Now() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * INT64_C(1000000000) + t.tv_nsec;
}

TEST_F(ThreadTest, SleepTakesAtLeastTheWholeMilliseconds) {
  int64_t start = Now();
  // The part below a millisecond is dropped, so the bound is 2000000 and not 2500000.
  JexThreadSleep(2500000);  // 2 ms
  EXPECT_GE(Now() - start, 2000000);
  JexThreadSleep(999999);  // 0 ms: yields
  JexThreadSleep(0);
  JexThreadSleep(-1);
  start = Now();
  // The deadline is 3 ms away when computed and slightly less when the sleep begins, which cuts to
  // 2 whole milliseconds; hence the lower bound below.
  JexThreadSleepUntil(JexTimeGetCurrentMonotonicTime() + 3000000);
  EXPECT_GE(Now() - start, 2000000);
  JexThreadSleepUntil(0);  // past: yields
}

}  // namespace
