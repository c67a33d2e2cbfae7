#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/os/jexpropertyvalue.h"
#include "jex/os/jexqueue.h"
#include "jex/os/jexthread.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "tests/common/failingallocator.h"

namespace zelkaexecutor_test {

namespace {

// Jobs record their "n" value here, in the order they run.
std::mutex g_lock;
std::condition_variable g_changed;
std::vector<double> g_seen;
bool g_open = true;  // a job waits while this is false

void Record(JexProperties* properties) {
  std::unique_lock<std::mutex> hold(g_lock);
  g_changed.wait(hold, [] { return g_open; });
  double* n = JexPropertiesGetFloat64(properties, "n");
  g_seen.push_back(n != nullptr ? *n : -1);
  g_changed.notify_all();
}

void WaitSeen(size_t count) {
  std::unique_lock<std::mutex> hold(g_lock);
  g_changed.wait(hold, [&] { return g_seen.size() >= count; });
}

class ZelkaExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexMutexInitialize());
    ASSERT_TRUE(JexQueueInitialize());
    ASSERT_TRUE(JexThreadInitialize());
    std::lock_guard<std::mutex> hold(g_lock);
    g_seen.clear();
    g_open = true;
  }
  void Open(bool open) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_open = open;
    g_changed.notify_all();
  }
  bool Post(ZelkaExecutor* x, double n) {
    JexProperties set;
    JexPropertiesConstruct(&set, JexMemoryGetAllocator());
    JexPropertiesAddFloat64(&set, "n", n, true);
    bool ok = ZelkaExecutorPost(x, &Record, &set);
    JexPropertiesDestruct(&set);
    return ok;
  }
};

TEST_F(ZelkaExecutorTest, JobsRunInOrderWithTheirOwnCopy) {
  JexSharedPtr handle;
  ASSERT_NE(ZelkaExecutorConstruct(&handle, 1, 1000, JexMemoryGetAllocator()), nullptr);
  auto* x = static_cast<ZelkaExecutor*>(JexSharedPtrGet(&handle));
  JexProperties set;
  JexPropertiesConstruct(&set, JexMemoryGetAllocator());
  JexPropertiesAddFloat64(&set, "n", 1, true);
  Open(false);
  ASSERT_TRUE(ZelkaExecutorPost(x, &Record, &set));
  *JexPropertiesGetFloat64(&set, "n") = 99;  // changed after the post: not seen
  ASSERT_TRUE(Post(x, 2));
  ASSERT_TRUE(Post(x, 3));
  JexPropertiesDestruct(&set);
  Open(true);
  WaitSeen(3);
  JexSharedPtrDestruct(&handle);
  EXPECT_EQ(g_seen, (std::vector<double>{1, 2, 3}));
}

TEST_F(ZelkaExecutorTest, ReleaseRunsTheQueuedJobsFirst) {
  JexSharedPtr handle;
  ASSERT_NE(ZelkaExecutorConstruct(&handle, 1, 1000, JexMemoryGetAllocator()), nullptr);
  auto* x = static_cast<ZelkaExecutor*>(JexSharedPtrGet(&handle));
  Open(false);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(Post(x, i));
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Open(true);
  });
  JexSharedPtrDestruct(&handle);  // waits for the ten jobs
  opener.join();
  EXPECT_EQ(g_seen.size(), 10u);
}

TEST_F(ZelkaExecutorTest, AFullQueueBlocksPostAndFailsTryPost) {
  JexSharedPtr handle;
  ASSERT_NE(ZelkaExecutorConstruct(&handle, 1, 1000, JexMemoryGetAllocator()), nullptr);
  auto* x = static_cast<ZelkaExecutor*>(JexSharedPtrGet(&handle));
  Open(false);
  ASSERT_TRUE(Post(x, -2));  // the worker takes it and waits
  while (JexQueueGetSize(&x->workQueue.queue) != 0) std::this_thread::yield();
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(Post(x, i));
  EXPECT_FALSE(ZelkaExecutorTryPost(x, &Record, nullptr));  // capture threads never block
  std::atomic<bool> posted{false};
  std::thread poster([&] { posted = Post(x, 1000); });
  Open(true);  // frees a slot; the waiting post then succeeds
  poster.join();
  EXPECT_TRUE(posted);
  WaitSeen(1002);
  JexSharedPtrDestruct(&handle);
  EXPECT_EQ(g_seen.back(), 1000);
}

// The gate: a stopped flag refuses posts without "portalService".
TEST_F(ZelkaExecutorTest, GateRefusesAfterStopUnlessPortalService) {
  JexSharedPtr handle;
  ASSERT_NE(ZelkaExecutorConstruct(&handle, 1, 1000, JexMemoryGetAllocator()), nullptr);
  auto* x = static_cast<ZelkaExecutor*>(JexSharedPtrGet(&handle));
  JexCriticalSection lock;
  JexCriticalSectionConstruct(&lock);
  bool stopped = false;
  struct Case {
    bool stopped;
    bool portal;
    bool queued;
  } cases[] = {{false, false, true}, {false, true, true}, {true, false, false}, {true, true, true}};
  size_t expected = 0;
  for (const Case& c : cases) {
    JexProperties set;
    JexPropertiesConstruct(&set, JexMemoryGetAllocator());
    JexPropertiesAddFloat64(&set, "n", 7, true);
    if (c.portal) JexPropertiesAddStringCStr(&set, "portalService", "", true);
    stopped = c.stopped;
    EXPECT_EQ(ZelkaExecutorPostGated(x, &lock, &stopped, &Record, &set), c.queued);
    JexPropertiesDestruct(&set);
    expected += c.queued ? 1 : 0;
  }
  WaitSeen(expected);
  JexSharedPtrDestruct(&handle);
  JexCriticalSectionDestruct(&lock);
  EXPECT_EQ(g_seen.size(), expected);
}

// A job that fills its own executor's queue and posts once more gets false
// instead of waiting for itself; the gate does the same without holding
// the lock while it waits.
JexSharedPtr g_self;
JexCriticalSection g_gateLock;
std::atomic<int> g_selfResults{0};

void FillSelf(JexProperties* properties) {
  (void)properties;
  auto* x = static_cast<ZelkaExecutor*>(JexSharedPtrGet(&g_self));
  int accepted = 0;
  for (int i = 0; i < 1001; ++i) accepted += ZelkaExecutorTryPost(x, &Record, nullptr) ? 1 : 0;
  bool direct = ZelkaExecutorPost(x, &Record, nullptr);
  bool stopped = false;
  bool gated = ZelkaExecutorPostGated(x, &g_gateLock, &stopped, &Record, nullptr);
  // The gate's lock is free while the job runs on.
  bool free = JexCriticalSectionTryEnter(&g_gateLock);
  if (free) JexCriticalSectionLeave(&g_gateLock);
  g_selfResults = (accepted == 1000 && !direct && !gated && free) ? 1 : 2;
}

TEST_F(ZelkaExecutorTest, AJobPostingToItsOwnFullQueueDoesNotWaitForItself) {
  ASSERT_NE(ZelkaExecutorConstruct(&g_self, 1, 1000, JexMemoryGetAllocator()), nullptr);
  JexCriticalSectionConstruct(&g_gateLock);
  ASSERT_TRUE(ZelkaExecutorPost(static_cast<ZelkaExecutor*>(JexSharedPtrGet(&g_self)), &FillSelf,
                                nullptr));
  WaitSeen(1000);
  JexSharedPtrDestruct(&g_self);
  JexCriticalSectionDestruct(&g_gateLock);
  EXPECT_EQ(g_selfResults, 1);
}

// The last handle released inside a job: the stop goes to a clean-up
// thread, which the join collects.
JexSharedPtr g_last;
std::atomic<bool> g_released{false};

void ReleaseLast(JexProperties* properties) {
  (void)properties;
  JexSharedPtrDestruct(&g_last);
  g_released = true;
}

TEST_F(ZelkaExecutorTest, LastReleaseInsideAJobDoesNotJoinItsOwnWorker) {
  ASSERT_NE(ZelkaExecutorConstruct(&g_last, 1, 1000, JexMemoryGetAllocator()), nullptr);
  ASSERT_TRUE(ZelkaExecutorPost(static_cast<ZelkaExecutor*>(JexSharedPtrGet(&g_last)),
                                &ReleaseLast, nullptr));
  while (!g_released) std::this_thread::yield();
  while (ZelkaExecutorJoinCleanUps(true) == 0) std::this_thread::yield();
}

// The last handle held by a job's own property set: released after the job
// returned, still on the worker.
void Nothing(JexProperties* properties) { (void)properties; }

TEST_F(ZelkaExecutorTest, LastReleaseByAJobsPropertySetDoesNotJoinItsOwnWorker) {
  JexSharedPtr handle;
  ASSERT_NE(ZelkaExecutorConstruct(&handle, 1, 1000, JexMemoryGetAllocator()), nullptr);
  JexProperties set;
  JexPropertiesConstruct(&set, JexMemoryGetAllocator());
  JexPropertyValue value;
  ASSERT_NE(JexPropertyValueConstructSharedVoidPtr(&value, &handle, false), nullptr);
  ASSERT_TRUE(JexPropertiesAddValue(&set, "pointer", &value));
  JexPropertyValueDestruct(&value);
  Open(false);
  ASSERT_TRUE(Post(static_cast<ZelkaExecutor*>(JexSharedPtrGet(&handle)), 1));
  ASSERT_TRUE(ZelkaExecutorPost(static_cast<ZelkaExecutor*>(JexSharedPtrGet(&handle)), &Nothing,
                                &set));
  JexPropertiesDestruct(&set);
  JexSharedPtrDestruct(&handle);  // the queued job's set holds the last handle
  Open(true);
  WaitSeen(1);
  // The stop is handed to a clean-up thread once the set is released.
  while (ZelkaExecutorJoinCleanUps(true) == 0) std::this_thread::yield();
}

// Every allocation of the construction failing in turn undoes the rest.
// (The stop's own allocations are not part of the run: a stop whose exit
// token cannot be had falls back on its own.)
TEST_F(ZelkaExecutorTest, ConstructionFailingAtEachAllocationLeavesNothing) {
  JexTestFailingAllocator fa;
  JexSharedPtr handle;
  ASSERT_NE(ZelkaExecutorConstruct(&handle, 1, 1000, fa.Get()), nullptr);
  JexSizeT count = fa.AllocationAttempts();
  JexSharedPtrDestruct(&handle);
  ASSERT_GT(count, 0u);
  for (JexSizeT n = 1; n <= count; ++n) {
    JexTestFailingAllocator each;
    each.FailAt(n);
    JexSharedPtr h;
    if (ZelkaExecutorConstruct(&h, 1, 1000, each.Get()) != nullptr) {
      // A worker-side allocation may be the one that failed; then the
      // construction itself had all it needed.
      JexSharedPtrDestruct(&h);
    } else {
      EXPECT_TRUE(JexSharedPtrIsNull(&h)) << n;
    }
    EXPECT_EQ(each.Problems(), "") << n;
  }
  EXPECT_EQ(fa.Problems(), "");
}

}  // namespace

}  // namespace zelkaexecutor_test
