// Thread pools: work runs on named workers, the worker count grows and
// shrinks behind queued work, and destruction frees unrun items.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexqueue.h"
#include "jex/os/jexthread.h"
#include "jex/os/jexthreadpool.h"
#include "jex/os/jexthreadpool_impl.h"
#include "common/failingallocator.h"
#include "os/lockgates.h"

namespace {

struct Shared {
  std::atomic<int> ran{0};
  std::atomic<int> blocked{0};
  std::atomic<bool> open{false};
  std::mutex mutex;
  std::set<std::string> workerNames;
  std::vector<int> order;
};

struct Job {
  Shared* shared;
  int number;
};

void Count(void* argument) {
  Job* job = static_cast<Job*>(argument);
  {
    std::lock_guard<std::mutex> hold(job->shared->mutex);
    job->shared->workerNames.insert(JexThreadGetName(JexThreadGetCurrent()));
    job->shared->order.push_back(job->number);
  }
  ++job->shared->ran;
}

// Holds its worker until the test opens the gate.
void Block(void* argument) {
  Shared* shared = static_cast<Shared*>(argument);
  ++shared->blocked;
  JexTestSpinUntil([&] { return shared->open.load(); });
}

class ThreadPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexMutexInitialize());
    ASSERT_TRUE(JexQueueInitialize());
    ASSERT_TRUE(JexThreadInitialize());
  }
  void Make(const char* name, JexSizeT threads, JexSizeT capacity) {
    ASSERT_NE(
        JexThreadPoolConstruct(&pool, name, 0, nullptr, threads, capacity, JexMemoryGetAllocator()),
        nullptr);
    made = true;
  }
  void TearDown() override {
    shared.open = true;
    if (made) JexThreadPoolDestruct(&pool);
  }
  JexSizeT Live() {
    JexCriticalSectionEnter(&pool.lock);
    JexSizeT live = pool.liveCount;
    JexCriticalSectionLeave(&pool.lock);
    return live;
  }
  JexThreadPool pool;
  bool made = false;
  Shared shared;
};

TEST_F(ThreadPoolTest, RunsEveryItemOnWorkersNamedAfterThePool) {
  Make("Workers", 3, 16);
  std::vector<Job> jobs(300);
  for (int i = 0; i < 300; ++i) {
    jobs[i] = {&shared, i};
    ASSERT_TRUE(JexThreadPoolExecute(&pool, Count, &jobs[i]));
  }
  JexTestSpinUntil([&] { return shared.ran.load() == 300; });
  for (const std::string& name : shared.workerNames) {
    EXPECT_TRUE(name == "Workers-0" || name == "Workers-1" || name == "Workers-2") << name;
  }
  EXPECT_EQ(JexThreadPoolGetThreadCount(&pool), 3u);
  EXPECT_EQ(Live(), 3u);
}

TEST_F(ThreadPoolTest, OneWorkerRunsItemsInQueueOrder) {
  Make("Serial", 1, 4);
  std::vector<Job> jobs(50);
  for (int i = 0; i < 50; ++i) {
    jobs[i] = {&shared, i};
    ASSERT_TRUE(JexThreadPoolExecute(&pool, Count, &jobs[i]));
  }
  JexTestSpinUntil([&] { return shared.ran.load() == 50; });
  std::lock_guard<std::mutex> hold(shared.mutex);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(shared.order[i], i);
  EXPECT_EQ(shared.workerNames, std::set<std::string>{"Serial-0"});
}

// Work items done are kept for the next ones: a steady stream of work,
// one item at a time, allocates nothing once the first has run.
TEST_F(ThreadPoolTest, SteadyWorkAllocatesNothing) {
  JexTestFailingAllocator fa;
  ASSERT_NE(JexThreadPoolConstruct(&pool, "Steady", 0, nullptr, 1, 4, fa), nullptr);
  made = true;
  std::vector<Job> jobs(100);
  JexSizeT before = 0;
  for (int i = 0; i < 100; ++i) {
    if (i == 1) before = fa.Allocations();
    jobs[i] = {&shared, i};
    ASSERT_TRUE(JexThreadPoolExecute(&pool, Count, &jobs[i]));
    JexTestSpinUntil([&] {  // the item is back before its work runs
      JexCriticalSectionEnter(&pool.lock);
      bool back = pool.spareCount == pool.itemCount;
      JexCriticalSectionLeave(&pool.lock);
      return back && shared.ran.load() == i + 1;
    });
  }
  EXPECT_EQ(fa.Allocations() - before, 0u);
  EXPECT_EQ(shared.ran.load(), 100);
  JexThreadPoolDestruct(&pool);  // frees the spare item (checked below)
  made = false;
  EXPECT_EQ(fa.Problems(), "");
}

// Bursts of work: the items of a burst deeper than any before come in one
// block as large as all earlier ones, so bursts of a depth already seen
// allocate nothing, and the blocks never hold more items than can be out at
// once.
TEST_F(ThreadPoolTest, BurstsAllocateOnlyWhenDeeperThanAnyBefore) {
  JexTestFailingAllocator fa;
  const JexSizeT capacity = 64;
  ASSERT_NE(JexThreadPoolConstruct(&pool, "Bursts", 0, nullptr, 1, capacity, fa), nullptr);
  made = true;
  std::vector<Job> jobs(capacity);
  int expected = 0;
  auto burst = [&](int depth) {
    shared.open = false;
    shared.blocked = 0;
    EXPECT_TRUE(JexThreadPoolExecute(&pool, Block, &shared));
    JexTestSpinUntil([&] { return shared.blocked.load() == 1; });
    for (int i = 0; i < depth; ++i) {
      jobs[i] = {&shared, i};
      EXPECT_TRUE(JexThreadPoolExecute(&pool, Count, &jobs[i]));
    }
    shared.open = true;
    expected += depth;
    JexTestSpinUntil([&] { return shared.ran.load() == expected; });
  };
  struct Case {
    int depth;
    bool mayAllocate;
  };
  const Case cases[] = {{3, true},  {3, false},  {2, false}, {20, true},  {20, false}, {5, false},
                        {40, true}, {40, false}, {63, true}, {63, false}, {63, false}, {10, false}};
  JexSizeT blocks = 0;
  for (const Case& c : cases) {
    JexSizeT before = fa.Allocations();
    burst(c.depth);
    JexSizeT allocated = fa.Allocations() - before;
    if (!c.mayAllocate) {
      EXPECT_EQ(allocated, 0u) << "depth " << c.depth;
    }
    EXPECT_LE(allocated, 2u) << "depth " << c.depth;
    blocks += allocated;
    JexCriticalSectionEnter(&pool.lock);
    EXPECT_LE(pool.itemCount, capacity + 1) << "depth " << c.depth;
    EXPECT_GE(pool.itemCount, (JexSizeT)c.depth) << "depth " << c.depth;
    JexCriticalSectionLeave(&pool.lock);
  }
  EXPECT_LE(blocks, 5u);  // 8, 8, 16, 32, and the rest up to 65
  JexThreadPoolDestruct(&pool);
  made = false;
  EXPECT_EQ(fa.Problems(), "");
}

TEST_F(ThreadPoolTest, RefusedWorkStaysWithTheCaller) {
  Make("Refuse", 1, 2);
  Job job{&shared, 0};
  EXPECT_FALSE(JexThreadPoolExecute(&pool, nullptr, &job));
  EXPECT_FALSE(JexThreadPoolTryExecute(&pool, nullptr, &job));
  ASSERT_TRUE(JexThreadPoolExecute(&pool, Block, &shared));
  JexTestSpinUntil([&] { return shared.blocked.load() == 1; });
  EXPECT_TRUE(JexThreadPoolTryExecute(&pool, Count, &job));
  EXPECT_TRUE(JexThreadPoolTryExecute(&pool, Count, &job));
  EXPECT_FALSE(JexThreadPoolTryExecute(&pool, Count, &job));  // queue full
  shared.open = true;
  JexTestSpinUntil([&] { return shared.ran.load() == 2; });
}

TEST_F(ThreadPoolTest, APoolWithoutThreadsTakesNoWorkUntilRaised) {
  Make("Empty", 0, 4);
  Job job{&shared, 0};
  EXPECT_EQ(JexThreadPoolGetThreadCount(&pool), 0u);
  EXPECT_FALSE(JexThreadPoolExecute(&pool, Count, &job));
  EXPECT_FALSE(JexThreadPoolTryExecute(&pool, Count, &job));
  EXPECT_EQ(JexQueueGetSize(&pool.queue), 0u);
  ASSERT_TRUE(JexThreadPoolSetThreadCount(&pool, 2));
  EXPECT_EQ(JexThreadPoolGetThreadCount(&pool), 2u);
  EXPECT_EQ(Live(), 2u);
  ASSERT_TRUE(JexThreadPoolExecute(&pool, Count, &job));
  JexTestSpinUntil([&] { return shared.ran.load() == 1; });
}

// Four busy workers, ten items queued, then a shrink to one: the exit
// tokens queue behind the items, so all ten run before three workers leave.
TEST_F(ThreadPoolTest, ShrinkingRunsQueuedWorkBeforeWorkersLeave) {
  Make("Shrink", 4, 32);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(JexThreadPoolExecute(&pool, Block, &shared));
  JexTestSpinUntil([&] { return shared.blocked.load() == 4; });
  std::vector<Job> jobs(10);
  for (int i = 0; i < 10; ++i) {
    jobs[i] = {&shared, i};
    ASSERT_TRUE(JexThreadPoolExecute(&pool, Count, &jobs[i]));
  }
  std::atomic<int> shrunk{-1};
  std::thread shrinker([&] { shrunk = JexThreadPoolSetThreadCount(&pool, 1) ? 1 : 0; });
  JexTestSpinUntil([&] { return JexQueueGetSize(&pool.queue) == 13; });  // 10 items, 3 tokens
  EXPECT_EQ(JexThreadPoolGetThreadCount(&pool), 1u);
  EXPECT_EQ(shared.ran.load(), 0);
  shared.open = true;
  shrinker.join();
  EXPECT_EQ(shrunk.load(), 1);
  EXPECT_EQ(Live(), 1u);
  JexTestSpinUntil([&] { return shared.ran.load() == 10; });
  JexSizeT occupied = 0;
  for (void** slot = pool.slots.begin; slot != pool.slots.end; ++slot) occupied += *slot != nullptr;
  EXPECT_EQ(occupied, 1u);
}

TEST_F(ThreadPoolTest, GrowingFillsFreeSlotsLowestFirst) {
  Make("Grow", 3, 8);
  ASSERT_TRUE(JexThreadPoolSetThreadCount(&pool, 1));
  ASSERT_TRUE(JexThreadPoolSetThreadCount(&pool, 4));
  EXPECT_EQ(Live(), 4u);
  ASSERT_EQ(JexVectorGetSize(&pool.slots), 4u);
  std::set<std::string> names;
  for (void** slot = pool.slots.begin; slot != pool.slots.end; ++slot) {
    ASSERT_NE(*slot, nullptr);
    names.insert(static_cast<JexThreadPoolWorker*>(*slot)->thread.name);
  }
  EXPECT_EQ(names, (std::set<std::string>{"Grow-0", "Grow-1", "Grow-2", "Grow-3"}));
  EXPECT_TRUE(JexThreadPoolSetThreadCount(&pool, 4));
}

// Destruction lets the workers finish what was queued before it: the exit
// tokens queue behind that work.
TEST_F(ThreadPoolTest, DestructionRunsWorkQueuedBeforeIt) {
  Make("Drain", 1, 16);
  ASSERT_TRUE(JexThreadPoolExecute(&pool, Block, &shared));
  JexTestSpinUntil([&] { return shared.blocked.load() == 1; });
  std::vector<Job> jobs(5);
  for (int i = 0; i < 5; ++i) {
    jobs[i] = {&shared, i};
    ASSERT_TRUE(JexThreadPoolExecute(&pool, Count, &jobs[i]));
  }
  std::thread destructor([&] { JexThreadPoolDestruct(&pool); });
  JexTestSpinUntil([&] { return JexQueueGetSize(&pool.queue) == 6; });  // 5 items, 1 token
  shared.open = true;
  destructor.join();
  made = false;
  EXPECT_EQ(shared.ran.load(), 5);
}

// An item left in the queue when no worker remains (an Execute that raced
// with a shrink to zero) is freed by the destruction, not run; the leak
// checker sees the difference.
TEST_F(ThreadPoolTest, DestructionFreesLeftoverItemsWithoutRunningThem) {
  Make("Leftover", 2, 8);
  ASSERT_TRUE(JexThreadPoolSetThreadCount(&pool, 0));
  EXPECT_EQ(Live(), 0u);
  Job job{&shared, 0};
  for (int i = 0; i < 3; ++i) {
    auto* item = static_cast<JexThreadPoolWorkItem*>(
        JexAllocatorAllocate(pool.allocator, sizeof(JexThreadPoolWorkItem)));
    item->argument = &job;
    item->function = Count;
    item->single = true;
    ASSERT_TRUE(JexQueuePush(&pool.queue, item));
  }
  JexThreadPoolDestruct(&pool);
  made = false;
  EXPECT_EQ(shared.ran.load(), 0);
}

TEST_F(ThreadPoolTest, StressExecuteWhileResizing) {
  Make("Stress", 2, 8);
  const int kSubmitters = 4, kItems = 1500;
  std::vector<Job> jobs(kSubmitters * kItems);
  std::vector<std::thread> submitters;
  for (int s = 0; s < kSubmitters; ++s) {
    submitters.emplace_back([&, s] {
      for (int i = 0; i < kItems; ++i) {
        Job* job = &jobs[s * kItems + i];
        *job = {&shared, i};
        bool queued = (i % 4 == 0) ? JexThreadPoolTryExecute(&pool, Count, job)
                                   : JexThreadPoolExecute(&pool, Count, job);
        if (!queued) {
          ASSERT_TRUE(JexThreadPoolExecute(&pool, Count, job));
        }
      }
    });
  }
  for (int round = 0; round < 40; ++round) {
    ASSERT_TRUE(JexThreadPoolSetThreadCount(&pool, 1 + round % 4));
  }
  for (auto& t : submitters) t.join();
  JexTestSpinUntil([&] { return shared.ran.load() == kSubmitters * kItems; });
  EXPECT_EQ(Live(), JexThreadPoolGetThreadCount(&pool));
}

TEST_F(ThreadPoolTest, ConstructUndoesEverythingOnAllocationFailure) {
  JexSizeT points = JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexThreadPool p;
    if (JexThreadPoolConstruct(&p, "undo", 0, nullptr, 3, 4, a) == nullptr) return false;
    // Construction is what is tested: stopping the workers may allocate too.
    static_cast<JexTestFailingAllocator*>(a->context)->NeverFail();
    JexThreadPoolDestruct(&p);
    return true;
  });
  EXPECT_GE(points, 4u);  // name, queue ring, slots, and the worker records
}

}  // namespace
