// Clean-up threads: a call handed over runs on a thread of its own, and a
// join takes back the threads whose calls ended (with wait, all of them).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "jex/os/jexcleanupthreads.h"
#include "jex/os/jexthread.h"

namespace cleanupthreads_test {

namespace {

struct Call {
  std::atomic<bool> release{false};
  std::atomic<int> ran{0};
  std::atomic<bool> onAnotherThread{false};
  JexThread* caller = nullptr;
};

void RunCall(void* data) {
  Call* c = static_cast<Call*>(data);
  JexThread* current = JexThreadGetCurrent();
  c->onAnotherThread = current != nullptr && current != c->caller;
  while (!c->release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ++c->ran;
}

TEST(CleanUpThreadsTest, ACallRunsOnItsOwnThreadAndAJoinWaitsForIt) {
  JexCleanUpThreadsJoin(true);  // what earlier tests left
  Call c;
  c.caller = JexThreadGetCurrent();
  ASSERT_TRUE(JexCleanUpThreadsRun("CleanUpTest", &RunCall, &c));
  EXPECT_EQ(JexCleanUpThreadsJoin(false), 0u) << "a running call is not joined without wait";
  c.release = true;
  EXPECT_EQ(JexCleanUpThreadsJoin(true), 1u);
  EXPECT_EQ(c.ran, 1);
  EXPECT_TRUE(c.onAnotherThread);
  EXPECT_EQ(JexCleanUpThreadsJoin(true), 0u) << "nothing left";
}

TEST(CleanUpThreadsTest, AJoinWithWaitTakesBackEveryCallHandedOver) {
  JexCleanUpThreadsJoin(true);
  Call c;
  c.release = true;
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(JexCleanUpThreadsRun("CleanUpTest", &RunCall, &c));
  EXPECT_EQ(JexCleanUpThreadsJoin(true), 20u);
  EXPECT_EQ(c.ran, 20);
}

}  // namespace

}  // namespace cleanupthreads_test
