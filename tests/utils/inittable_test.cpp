#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/logcapture.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexutils.h"

namespace {

// Starts the log and the "JexInit" category for the capture that records
// the "JexInit" messages.
struct InitLogScope {
  InitLogScope() {
    JexLogInitialize();
    EXPECT_TRUE(JexInitLogInitialize());
  }
  ~InitLogScope() {
    JexInitLogUninitialize();
    JexLogUninitialize();
  }
};

// Entries that record their calls.
std::vector<std::string> g_calls;
bool g_failB = false;

bool StartA() {
  g_calls.push_back("start A");
  return true;
}
void StopA() { g_calls.push_back("stop A"); }
bool StartB() {
  g_calls.push_back("start B");
  return !g_failB;
}
void StopB() { g_calls.push_back("stop B"); }
bool StartC() {
  g_calls.push_back("start C");
  return true;
}
void StopC() { g_calls.push_back("stop C"); }

const JexInitTableEntry kTable[] = {
    {StartA, StopA, "A"}, {StartB, StopB, "B"}, {StartC, StopC, "C"}};

class InitTable : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    g_failB = false;
  }
  // What "JexInit" logged, as "LEVEL function: message".
  std::vector<std::string> Logged() {
    return capture_.Messages(JexTestLogCapture::kLevelFunctionMessage);
  }

  InitLogScope scope_;
  // Only the records of the category the module holds at the time.
  JexTestLogCapture capture_{{.filter = "all@JexInit", .onlyCategoryOf = &JexInitLogGetCategory}};
};

TEST_F(InitTable, FailingEntryRollsBackTheOnesBefore) {
  g_failB = true;
  int32_t counter = 0;
  EXPECT_FALSE(JexInitTableInitializeCounted(kTable, 3, &counter));
  EXPECT_EQ(counter, 0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"start A", "start B", "stop A"}));
  EXPECT_EQ(Logged(), (std::vector<std::string>{"INFO JexInitTableInitialize: Initializing A...",
                                                "INFO JexInitTableInitialize: A OK",
                                                "INFO JexInitTableInitialize: Initializing B...",
                                                "ERROR JexInitTableInitialize: B FAILED",
                                                "INFO JexInitTableInitialize: Rolling back A"}));
  // The next start tries the whole table again.
  g_failB = false;
  g_calls.clear();
  EXPECT_TRUE(JexInitTableInitializeCounted(kTable, 3, &counter));
  EXPECT_EQ(counter, 1);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"start A", "start B", "start C"}));
  JexInitTableUninitializeCounted(kTable, 3, &counter);
}

TEST_F(InitTable, CountedStartsAndStops) {
  int32_t counter = 0;
  EXPECT_TRUE(JexInitTableInitializeCounted(kTable, 3, &counter));
  EXPECT_TRUE(JexInitTableInitializeCounted(kTable, 3, &counter));
  EXPECT_EQ(counter, 2);
  EXPECT_EQ(g_calls.size(), 3u);
  capture_.Clear();
  JexInitTableUninitializeCounted(kTable, 3, &counter);
  EXPECT_EQ(counter, 1);
  EXPECT_EQ(g_calls.size(), 3u);  // still running
  JexInitTableUninitializeCounted(kTable, 3, &counter);
  EXPECT_EQ(counter, 0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"start A", "start B", "start C", "stop C", "stop B",
                                               "stop A"}));
  EXPECT_EQ(Logged(),
            (std::vector<std::string>{"INFO JexInitTableUninitialize: Uninitializing C",
                                      "INFO JexInitTableUninitialize: Uninitializing B",
                                      "INFO JexInitTableUninitialize: Uninitializing A"}));
}

TEST_F(InitTable, StopWithoutStartChangesNothing) {
  int32_t counter = 0;
  JexInitTableUninitializeCounted(kTable, 3, &counter);
  EXPECT_EQ(counter, 0);
  EXPECT_TRUE(g_calls.empty());
  std::vector<std::string> lines = Logged();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "WARNING JexInitTableUninitialize: Uninitializing C that is not initialized; ignored");
  // Starts and stops stay paired afterwards.
  EXPECT_TRUE(JexInitTableInitializeCounted(kTable, 3, &counter));
  EXPECT_EQ(counter, 1);
  JexInitTableUninitializeCounted(kTable, 3, &counter);
  EXPECT_EQ(counter, 0);
  EXPECT_EQ(g_calls.size(), 6u);
}

TEST_F(InitTable, SilentEntries) {
  const JexInitTableEntry silent[] = {
      {nullptr, nullptr, nullptr}, {StartA, StopA, nullptr}, {nullptr, StopB, "Named"}};
  EXPECT_TRUE(JexInitTableInitialize(silent, 3));
  EXPECT_EQ(g_calls, (std::vector<std::string>{"start A"}));
  EXPECT_EQ(Logged(),
            (std::vector<std::string>{"INFO JexInitTableInitialize: Initializing Named...",
                                      "INFO JexInitTableInitialize: Named OK"}));
  JexInitTableUninitialize(silent, 3);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"start A", "stop B", "stop A"}));
  EXPECT_TRUE(JexInitTableInitialize(silent, 0));
}

TEST_F(InitTable, MessagesAreDroppedWithoutTheCategory) {
  JexInitLogUninitialize();
  EXPECT_EQ(JexInitLogGetCategory(), JEX_LOGCATEGORY_INVALID);
  EXPECT_TRUE(JexInitTableInitialize(kTable, 1));
  JexInitTableUninitialize(kTable, 1);
  EXPECT_TRUE(capture_.Lines().empty());
  EXPECT_TRUE(JexInitLogInitialize());
  EXPECT_TRUE(JexInitLogInitialize());  // already registered: still valid
  EXPECT_EQ(JexInitLogGetCategory(), JexLogFindCategory("JexInit"));
}

// A module whose start takes a while and whose table must never run twice
// at once or be stopped while it is not running.
std::atomic<int> g_state{0};  // 0 stopped, 1 starting, 2 running
std::atomic<int> g_violations{0};
int32_t g_slowCounter = 0;
int32_t g_innerCounter = 0;

bool InnerStart() { return true; }
const JexInitTableEntry kInnerTable[] = {{InnerStart, nullptr, nullptr}};
bool InnerModuleStart() { return JexInitTableInitializeCounted(kInnerTable, 1, &g_innerCounter); }
void InnerModuleStop() { JexInitTableUninitializeCounted(kInnerTable, 1, &g_innerCounter); }

bool SlowStart() {
  int expected = 0;
  if (!g_state.compare_exchange_strong(expected, 1)) ++g_violations;
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  g_state = 2;
  return true;
}
void SlowStop() {
  int expected = 2;
  if (!g_state.compare_exchange_strong(expected, 0)) ++g_violations;
}
// The module's own table starts another counted module first (nested
// counted starts on the same thread).
const JexInitTableEntry kSlowTable[] = {{InnerModuleStart, InnerModuleStop, nullptr},
                                        {SlowStart, SlowStop, nullptr}};

TEST(InitTableThreads, CountedStartsFromSeveralThreadsAreSerialised) {
  const int kThreads = 6, kRounds = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kRounds; ++i) {
        if (!JexInitTableInitializeCounted(kSlowTable, 2, &g_slowCounter)) ++g_violations;
        // Once the start returned, the module has finished starting.
        if (g_state.load() != 2) ++g_violations;
        JexInitTableUninitializeCounted(kSlowTable, 2, &g_slowCounter);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(g_violations.load(), 0);
  EXPECT_EQ(g_slowCounter, 0);
  EXPECT_EQ(g_innerCounter, 0);
  EXPECT_EQ(g_state.load(), 0);
}

TEST(JexUtils, VersionAndBuildLabel) {
  ASSERT_TRUE(JexUtilsInitialize());
  EXPECT_STREQ(JexUtilsGetVersionText(), "0.0.0.0");
  EXPECT_EQ(JexUtilsGetVersion(), 0u);
  char buffer[3] = {'x', 'x', 'x'};
  EXPECT_EQ(JexUtilsGetBuildLabel(buffer, 3), buffer);
  EXPECT_EQ(memcmp(buffer, "HE", 3), 0);
  char untouched[2] = {'u', 'v'};
  EXPECT_EQ(JexUtilsGetBuildLabel(untouched, 0), untouched);
  EXPECT_EQ(untouched[0], 'u');
  char whole[16];
  EXPECT_STREQ(JexUtilsGetBuildLabel(whole, sizeof whole), "HEAD");
  ASSERT_TRUE(JexUtilsInitialize());
  JexUtilsUninitialize();
  JexUtilsUninitialize();
  JexUtilsUninitialize();  // unbalanced: ignored
  ASSERT_TRUE(JexUtilsInitialize());
  JexUtilsUninitialize();
}

}  // namespace
