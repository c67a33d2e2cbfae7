// The made-once cache of tests/common: a key's maker runs on its first call
// alone, its value or its failure is what every later call gets, and calls
// of one key from several threads at once run it once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/madeoncecache.h"

namespace {

TEST(JexTestMadeOnce, MakesEachKeyOnceAndRemembersAFailure) {
  struct Call {
    const char* key;
    std::optional<int> makes;  // what the maker would give; none: it fails
    std::optional<int> gets;   // what the call hands out; none: nullptr
    int runs;                  // the maker's runs after the call
  };
  const Call calls[] = {
      {"a", 1, 1, 1},                        // the first call makes the value
      {"a", 2, 1, 1},                        // a later one hands it out again
      {"b", std::nullopt, std::nullopt, 2},  // a maker that fails
      {"b", 3, std::nullopt, 2},             // fails again without running
      {"c", 4, 4, 3},                        // another key, its own value
      {"a", 5, 1, 3},
      {"c", std::nullopt, 4, 3},
  };
  JexTestMadeOnce<std::string, int> made;
  int runs = 0;
  const int* first = nullptr;
  for (const Call& call : calls) {
    SCOPED_TRACE(std::string(call.key) + " made of " +
                 (call.makes ? std::to_string(*call.makes) : "nothing"));
    const int* got = made.Get(call.key, [&runs, &call] {
      ++runs;
      return call.makes;
    });
    EXPECT_EQ(runs, call.runs);
    ASSERT_EQ(got != nullptr, call.gets.has_value());
    if (got == nullptr) continue;
    EXPECT_EQ(*got, *call.gets);
    if (std::string(call.key) == "a") {
      if (first == nullptr) first = got;
      EXPECT_EQ(got, first) << "a value stays where it is";
    }
  }
}

TEST(JexTestMadeOnce, AMakerThatThrowsFailsItsKey) {
  JexTestMadeOnce<int, std::string> made;
  int runs = 0;
  EXPECT_THROW(made.Get(1,
                        [&runs]() -> std::string {
                          ++runs;
                          throw std::runtime_error("cannot make it");
                        }),
               std::runtime_error);
  EXPECT_EQ(made.Get(1,
                     [&runs] {
                       ++runs;
                       return std::string("late");
                     }),
            nullptr);
  EXPECT_EQ(runs, 1);
}

TEST(JexTestMadeOnce, AMakerMayAskForAnotherKey) {
  JexTestMadeOnce<int, int> made;
  const int* outer = made.Get(1, [&made] {
    const int* inner = made.Get(2, [] { return 20; });
    return inner == nullptr ? 0 : *inner + 1;
  });
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(*outer, 21);
  EXPECT_EQ(*made.Get(2, [] { return 0; }), 20);
}

TEST(JexTestMadeOnce, CallsOfOneKeyAtOnceRunItsMakerOnce) {
  constexpr int kThreads = 8;
  JexTestMadeOnce<std::string, std::vector<int>> made;
  std::atomic<int> runs{0}, failedRuns{0};
  std::latch start(kThreads);
  std::vector<const std::vector<int>*> got(kThreads, nullptr);
  std::vector<int> failed(kThreads, 0);  // not bits: each thread writes its own
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      got[t] = made.Get("shared", [&runs] {
        ++runs;
        // Long enough for the other threads to ask meanwhile on most runs;
        // the verdict does not depend on it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return std::vector<int>{1, 2, 3};
      });
      auto fail = [&failedRuns]() -> std::optional<std::vector<int>> {
        ++failedRuns;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return std::nullopt;
      };
      failed[t] = made.Get("failing", fail) == nullptr;
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(failedRuns.load(), 1);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_NE(got[t], nullptr) << "thread " << t;
    EXPECT_EQ(got[t], got[0]) << "thread " << t;
    EXPECT_TRUE(failed[t]) << "thread " << t;
  }
  EXPECT_EQ(*got[0], (std::vector<int>{1, 2, 3}));
}

}  // namespace
