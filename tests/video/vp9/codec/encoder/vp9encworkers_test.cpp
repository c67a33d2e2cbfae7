// The encoder's worker pool: every share of a stage runs exactly once and
// the stage returns only when all have, on the caller and on the pool's
// threads; one share needs no pool; a failed build holds nothing.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "common/failingallocator.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexthread.h"
#include "jex/video/vp9/codec/encoder/jexvp9encworkers.h"

namespace {

constexpr uint32_t kWorkersTestShares = JEX_VP9_ENCWORKERS_MAX + 1;

struct WorkersStageRecord {
  std::atomic<uint32_t> runs[kWorkersTestShares];
  std::atomic<uint32_t> seenShares;
  std::thread::id ids[kWorkersTestShares];
};

void WorkersStageShare(void* argument, uint32_t share, uint32_t shares) {
  WorkersStageRecord* r = (WorkersStageRecord*)argument;
  r->seenShares = shares;
  // Long enough that the shares overlap.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  r->ids[share] = std::this_thread::get_id();
  r->runs[share] += 1;
}

TEST(Vp9EncWorkers, EveryShareRunsOnceAndTheStageWaitsForAll) {
  JexTestFailingAllocator allocator;
  for (uint32_t shares : {2u, 4u, 16u}) {
    bool failed = true;
    JexVp9EncWorkers* w = JexVp9EncWorkersConstruct(shares, allocator.Get(), &failed);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(failed);
    for (int stage = 0; stage < 20; ++stage) {
      WorkersStageRecord r = {};
      JexVp9EncWorkersRun(w, shares, WorkersStageShare, &r);
      std::set<std::thread::id> threads;
      for (uint32_t s = 0; s < shares; ++s) {
        ASSERT_EQ(r.runs[s].load(), 1u) << "share " << s << " of " << shares;
        threads.insert(r.ids[s]);
      }
      for (uint32_t s = shares; s < kWorkersTestShares; ++s) ASSERT_EQ(r.runs[s], 0u);
      EXPECT_EQ(r.ids[0], std::this_thread::get_id());
      EXPECT_GT(threads.size(), 1u);
      // Fewer shares than the pool has room for run as asked.
      WorkersStageRecord fewer = {};
      JexVp9EncWorkersRun(w, 2, WorkersStageShare, &fewer);
      EXPECT_EQ(fewer.runs[0] + fewer.runs[1], 2u);
      EXPECT_EQ(fewer.seenShares, 2u);
    }
    JexVp9EncWorkersDestruct(w);
  }
  EXPECT_EQ(allocator.Problems(), "");
}

TEST(Vp9EncWorkers, OneShareNeedsNoPoolAndFailuresHoldNothing) {
  bool failed = true;
  EXPECT_EQ(JexVp9EncWorkersConstruct(1, JexMemoryGetAllocator(), &failed), nullptr);
  EXPECT_FALSE(failed);
  WorkersStageRecord r = {};
  JexVp9EncWorkersRun(nullptr, 3, WorkersStageShare, &r);
  for (uint32_t s = 0; s < 3; ++s) {
    EXPECT_EQ(r.runs[s], 1u);
    EXPECT_EQ(r.ids[s], std::this_thread::get_id());
  }
  JexVp9EncWorkersDestruct(nullptr);
  // More shares than the pool can have are capped.
  JexTestFailingAllocator capped;
  JexVp9EncWorkers* w = JexVp9EncWorkersConstruct(40, capped.Get(), &failed);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->threads, (uint32_t)JEX_VP9_ENCWORKERS_MAX - 1);
  JexVp9EncWorkersDestruct(w);
  // Each allocation of the build failing in turn: null, failed, nothing
  // held (the pool's own later allocations, which it survives, are not
  // failed here).
  for (uint32_t n = 1;; ++n) {
    JexTestFailingAllocator failing;
    failing.FailAt(n);
    bool constructFailed = false;
    JexVp9EncWorkers* workers = JexVp9EncWorkersConstruct(4, failing.Get(), &constructFailed);
    failing.NeverFail();
    if (workers != nullptr) {
      EXPECT_FALSE(constructFailed);
      JexVp9EncWorkersDestruct(workers);
      EXPECT_GT(n, 2u);
      break;
    }
    EXPECT_TRUE(constructFailed) << n;
    EXPECT_EQ(failing.Problems(), "") << n;
    ASSERT_LT(n, 100u);
  }
}


// One fewer than the largest stage, T analysis threads or C columns of R
// row workers, held within maxThreads and the pool's limit.
TEST(Vp9EncWorkers, PoolSizeIsTheLargestStageLessTheCaller) {
  struct {
    uint32_t maxThreads, analysis, columns, rows, expected;
  } const kCases[] = {
      {1, 1, 1, 1, 0},   {4, 4, 2, 2, 3},  {8, 8, 2, 4, 7},    {8, 4, 1, 3, 3},
      {8, 1, 1, 1, 0},   {2, 1, 2, 1, 1},  {3, 3, 4, 1, 2},    {1, 1, 4, 1, 0},
      {16, 16, 4, 4, 15}, {16, 2, 64, 1, 15}, {6, 2, 2, 2, 3}, {8, 5, 1, 3, 4},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(JexVp9EncPoolThreads_(c.maxThreads, c.analysis, c.columns, c.rows), c.expected)
        << c.maxThreads << " " << c.analysis << " " << c.columns << "x" << c.rows;
}

struct WorkersPolicyRecord {
  std::atomic<int> policy[2];
};

void WorkersPolicyShare(void* argument, uint32_t share, uint32_t) {
  ((WorkersPolicyRecord*)argument)->policy[share] = sched_getscheduler(0);
}

// The lowest priority is the idle policy, which Linux grants without
// privileges; the calling thread keeps its own.
TEST(Vp9EncWorkers, TheLowestPriorityRunsThePoolAsIdle) {
  if (sched_getscheduler(0) != SCHED_OTHER) GTEST_SKIP() << "the process is not SCHED_OTHER";
  for (const bool lowest : {true, false}) {
    bool failed = true;
    JexVp9EncWorkers* w = JexVp9EncWorkersConstructWithPriority(
        2, lowest ? JexThreadGetMinPriority() : JexThreadGetNormalPriority(),
        JexMemoryGetAllocator(), &failed);
    ASSERT_NE(w, nullptr);
    WorkersPolicyRecord r = {};
    r.policy[0] = r.policy[1] = -1;
    JexVp9EncWorkersRun(w, 2, WorkersPolicyShare, &r);
    EXPECT_EQ(r.policy[0].load(), SCHED_OTHER);
    EXPECT_EQ(r.policy[1].load(), lowest ? SCHED_IDLE : SCHED_OTHER);
    JexVp9EncWorkersDestruct(w);
  }
}

}  // namespace
