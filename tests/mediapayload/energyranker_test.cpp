/*
 * Feeds energies and voice flags to a ranker through five candidates and checks which of them hold
 * ranks 1 to 3, where -1 means no rank. The fixture builds the ranker before its candidates and
 * takes them down in the opposite order, on a test clock the tests can advance. Two tests outside
 * the fixture cover a ranker destroyed before its candidates and construction under failing
 * allocations.
 */
#include "jex/mediapayload/jexenergyranker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "common/failingallocator.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jextime.h"

namespace {

class EnergyRankerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    JexTimeTestClockStart(1000000000);
    ASSERT_NE(JexEnergyRankerConstruct(&ranker, allocator.Get()), nullptr);
    for (auto& c : c_)
      ASSERT_NE(JexEnergyRankerCandidateConstruct(&c, &ranker, allocator.Get()), nullptr);
    for (int i = 0; i < 5; ++i) JexEnergyRankerCandidateSetName(&c_[i], std::to_string(i).c_str());
  }
  void TearDown() override {
    for (auto& c : c_) JexEnergyRankerCandidateDestruct(&c);
    JexEnergyRankerDestruct(&ranker);
    JexTimeTestClockStop();
    // Asked last, once the candidates and the ranker have given back their memory.
    EXPECT_EQ(allocator.Problems(), "");
  }
  bool Update(int i, int energy, uint8_t voice = 0) {
    bool changed = false;
    JexEnergyRankerCandidateUpdate(&c_[i], energy, voice, &changed);
    return changed;
  }
  std::vector<int> Ranks() {
    std::vector<int> r;
    for (auto& c : c_) r.push_back(c.rank);
    return r;
  }
  JexTestFailingAllocator allocator;
  JexEnergyRanker ranker;
  JexEnergyRankerCandidate c_[5];
};

TEST_F(EnergyRankerTest, ClampAndActivity) {
  Update(0, 5);
  EXPECT_EQ(c_[0].energy, 0);
  Update(1, -200);
  EXPECT_EQ(c_[1].energy, -127);
  EXPECT_FALSE(Update(2, -100));
  EXPECT_FALSE(c_[2].active);
  EXPECT_EQ(c_[2].rank, -1);
  // The flag changes once: from then on it decides.
  Update(2, -100, 1);
  EXPECT_TRUE(c_[2].active);
  // -10 ranks on energy alone in the other tests, but this candidate has already used its voice
  // flag, so a flag of 0 now makes it inactive.
  Update(2, -10, 0);
  EXPECT_FALSE(c_[2].active);
}

TEST_F(EnergyRankerTest, LouderSourcePushesOutRankThree) {
  EXPECT_TRUE(Update(0, -30));
  EXPECT_TRUE(Update(1, -40));
  EXPECT_TRUE(Update(2, -50));
  EXPECT_EQ(Ranks(), (std::vector<int>{1, 2, 3, -1, -1}));
  // -35 falls between -30 and -40, so candidate 3 enters at rank 2, candidate 1 drops to 3 and
  // candidate 2 loses its rank.
  EXPECT_TRUE(Update(3, -35));
  EXPECT_EQ(Ranks(), (std::vector<int>{1, 3, -1, 2, -1}));
  EXPECT_FALSE(Update(0, -90));  // rank 1 keeps rank 1
  EXPECT_EQ(c_[0].rank, 1);
}

TEST_F(EnergyRankerTest, StaleSourcesAreOvertaken) {
  Update(0, -10);
  Update(1, -20);
  JexTimeTestClockAdvance(600000000);
  // After 600 ms without updates the two louder candidates count as stale, so even -80 takes rank
  // 1.
  Update(2, -80);
  EXPECT_EQ(Ranks(), (std::vector<int>{2, 3, 1, -1, -1}));
}

TEST_F(EnergyRankerTest, RemovedCandidateHasNoRank) {
  Update(0, -10);
  Update(1, -20);
  Update(2, -30);
  JexEnergyRankerRemoveCandidate(&ranker, &c_[0]);
  EXPECT_EQ(Ranks(), (std::vector<int>{-1, 1, 2, -1, -1}));
}

TEST_F(EnergyRankerTest, ConcurrentUpdatesKeepRanksConsistent) {
  // The threads run on the real clock. Which candidate ends where depends on timing, so the test
  // checks just that the ranks held are 1, 2, 3 and so on, without gap or duplicate.
  JexTimeTestClockStop();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < 2000; ++i) Update(t, -((i * 7 + t * 13) % 90), 0);
    });
  for (auto& t : threads) t.join();
  std::vector<int> seen;
  for (int r : Ranks())
    if (r != -1) seen.push_back(r);
  std::sort(seen.begin(), seen.end());
  std::vector<int> expected;
  for (size_t i = 0; i < seen.size(); ++i) expected.push_back((int)i + 1);
  EXPECT_EQ(seen, expected);
  // Started again so that the stop in TearDown has a running test clock.
  JexTimeTestClockStart(1000000000);
}

TEST(EnergyRanker, DestructionDetachesEveryCandidate) {
  JexEnergyRanker r;
  ASSERT_NE(JexEnergyRankerConstruct(&r, JexMemoryGetAllocator()), nullptr);
  JexEnergyRankerCandidate a, b;
  JexEnergyRankerCandidateConstruct(&a, &r, JexMemoryGetAllocator());
  JexEnergyRankerCandidateConstruct(&b, &r, JexMemoryGetAllocator());
  JexEnergyRankerCandidateUpdate(&a, -10, 0, nullptr);
  JexEnergyRankerDestruct(&r);
  EXPECT_EQ(a.ranker, nullptr);
  EXPECT_EQ(b.ranker, nullptr);  // unranked ones too
  EXPECT_EQ(a.rank, -1);
  // Starts as true so that the check proves the update on a detached candidate wrote false.
  bool changed = true;
  JexEnergyRankerCandidateUpdate(&b, -5, 0, &changed);
  EXPECT_FALSE(changed);
  JexEnergyRankerCandidateDestruct(&a);
  JexEnergyRankerCandidateDestruct(&b);
}

TEST(EnergyRanker, AllocationFailuresUnwind) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexEnergyRanker r;
    if (JexEnergyRankerConstruct(&r, a) == nullptr) return false;
    JexEnergyRankerCandidate c;
    bool ok = JexEnergyRankerCandidateConstruct(&c, &r, a) != nullptr;
    if (ok) {
      ok = JexEnergyRankerCandidateSetName(&c, "a fairly long candidate name for the heap");
      JexEnergyRankerCandidateUpdate(&c, -10, 0, nullptr);
      ok = ok && c.rank == 1;
      JexEnergyRankerCandidateDestruct(&c);
    }
    JexEnergyRankerDestruct(&r);
    return ok;
  });
}

}  // namespace
