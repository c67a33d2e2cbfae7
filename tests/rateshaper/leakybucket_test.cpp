#include "jex/rateshaper/jexleakybucket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jextime.h"
#include "jex/os/jextimermanager.h"

namespace leakybucket_test {

namespace {

const int64_t kStart = 1000000000;  // the test clock's start: 1 s
const int64_t kMs = 1000000;
const int64_t N = INT64_MAX;
const int64_t kThresholds[2][8] = {
    {N, N, 200 * kMs, 150 * kMs, 120 * kMs, 100 * kMs, 80 * kMs, 60 * kMs},
    {N, N, 2500 * kMs, 2000 * kMs, 1800 * kMs, 1600 * kMs, 1200 * kMs, 800 * kMs},
};

struct Packet {
  int id;
};

class LeakyBucketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexMutexInitialize());
    ASSERT_TRUE(JexTimerManagerInitialize());
    ASSERT_TRUE(JexRateShaperInitialize());
    JexTimeTestClockStart(kStart);
    ASSERT_NE(JexTimerManagerConstructExternal(&manager, 8, 1, JexMemoryGetAllocator()), nullptr);
    ASSERT_NE(JexLeakyBucketConstruct(&bucket, allocator.Get(), &manager, this, &Sent, &Dropped,
                                      kThresholds),
              nullptr);
    ASSERT_TRUE(JexLeakyBucketSetName(&bucket, "video"));
  }
  void TearDown() override {
    JexLeakyBucketDestruct(&bucket);
    JexTimerManagerDestructExternal(&manager);
    JexTimeTestClockStop();
    JexRateShaperUninitialize();
    EXPECT_EQ(allocator.Problems(), "");
  }
  static void Sent(void* c, void* p) {
    static_cast<LeakyBucketTest*>(c)->sent.push_back(static_cast<Packet*>(p)->id);
  }
  static void Dropped(void* c, void* p) {
    static_cast<LeakyBucketTest*>(c)->dropped.push_back(static_cast<Packet*>(p)->id);
  }
  Packet* P(int id) {
    packets.push_back(new Packet{id});
    return packets.back();
  }
  bool Send(int id, JexSizeT size, uint32_t category = JEX_LEAKY_BUCKET_NORMAL,
            uint32_t tolerance = JEX_LEAKY_BUCKET_DELAY_LOW, uint8_t priority = 0,
            uint32_t ssrc = 1, uint32_t timestamp = 0, uint16_t frame = 0) {
    return JexLeakyBucketSend(&bucket, tolerance, P(id), size, timestamp, frame, category, priority,
                              ssrc);
  }
  JexTime Run() { return JexTimerManagerExecute(&manager, 0); }
  ~LeakyBucketTest() override {
    for (Packet* p : packets) delete p;
  }

  JexTestFailingAllocator allocator;
  JexTimerManager manager;
  JexLeakyBucket bucket;
  std::vector<int> sent, dropped;
  std::vector<Packet*> packets;
};

// At 1 Mbit/s the cap is 6,250 bytes: after an idle time the pass starts
// full and sends while the level is positive, then ticks every 10 ms.
TEST_F(LeakyBucketTest, PacesAtTheRate) {
  JexLeakyBucketSetRate(&bucket, 1000000, kStart);
  EXPECT_EQ(bucket.level, 0);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(Send(i, 1000));
  JexTimeTestClockAdvance(100 * kMs);
  Run();
  EXPECT_EQ(sent.size(), 7u);  // 6,250 bytes of credit: the 7th takes it to -750
  EXPECT_EQ(bucket.level, 6250 - 7000);
  EXPECT_EQ(Run(), kStart + 110 * kMs);
  JexTimeTestClockAdvance(10 * kMs);  // 1,250 bytes of credit: level 500
  Run();
  EXPECT_EQ(sent.size(), 8u);
  JexTimeTestClockAdvance(1000 * kMs);
  for (int i = 0; i < 20 && sent.size() < 20; ++i) {
    Run();
    JexTimeTestClockAdvance(10 * kMs);
  }
  EXPECT_EQ(sent.size(), 20u);
  EXPECT_TRUE(dropped.empty());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(sent[i], i);
}

// A long idle gap, or a clock far from zero, credits at most the cap and
// never overflows the product of rate and time.
TEST_F(LeakyBucketTest, CreditAfterLongGapIsCapped) {
  const uint64_t rates[] = {1000000, 1000000000ull, 4000000000000ull, UINT64_MAX / 2};
  for (uint64_t rate : rates) {
    JexLeakyBucketSetRate(&bucket, rate, kStart);
    JexTimeTestClockAdvance(INT64_MAX / 4);
    JexLeakyBucketSetRate(&bucket, rate, INT64_MAX);
    unsigned __int128 cap = (unsigned __int128)rate * 50000000 / 8000000000ull;
    EXPECT_EQ((unsigned __int128)bucket.level, cap > INT64_MAX ? (unsigned __int128)INT64_MAX : cap)
        << rate;
    EXPECT_GT(bucket.level, 0) << rate;
    JexTimeTestClockStop();
    JexTimeTestClockStart(kStart);
    bucket.level = 0;
  }
}

TEST_F(LeakyBucketTest, SchedulesTenMsAfterPreviousRun) {
  JexLeakyBucketSetRate(&bucket, 1000000, kStart);
  bucket.lastFillTime = kStart;
  bucket.level = 1;
  ASSERT_TRUE(Send(1, 1200));
  ASSERT_TRUE(Send(2, 1200));
  EXPECT_EQ(Run(), kStart + 10 * kMs);
  EXPECT_EQ(sent, std::vector<int>{1});
  // Ran late: the next run is 10 ms after now, not after the missed time.
  JexTimeTestClockAdvance(50 * kMs);
  bucket.rate = 0;  // no refill: stays in deficit
  EXPECT_EQ(Run(), kStart + 60 * kMs);
}

TEST_F(LeakyBucketTest, PriorityAndAgeDrops) {
  ASSERT_TRUE(Send(1, 100, JEX_LEAKY_BUCKET_NORMAL, JEX_LEAKY_BUCKET_DELAY_LOW, 7));
  ASSERT_TRUE(Send(2, 100, JEX_LEAKY_BUCKET_NORMAL, JEX_LEAKY_BUCKET_DELAY_LOW, 0));
  ASSERT_TRUE(Send(3, 100, JEX_LEAKY_BUCKET_RETRANSMISSION, JEX_LEAKY_BUCKET_DELAY_LOW, 7));
  JexTimeTestClockAdvance(61 * kMs);
  EXPECT_EQ(JexLeakyBucketGetQueuedBytes(&bucket, JexTimeGetCurrentMonotonicTime()), 200);
  JexLeakyBucketSetRate(&bucket, 1000000, INT64_MAX);
  JexTimeTestClockAdvance(10 * kMs);  // 1,250 bytes of credit
  Run();
  EXPECT_EQ(sent, (std::vector<int>{3, 2}));
  EXPECT_EQ(dropped, std::vector<int>{1});
  JexLeakyBucketQueueStats stats = {};
  ASSERT_TRUE(JexLeakyBucketGetQueueStats(&bucket, JEX_LEAKY_BUCKET_DELAY_LOW,
                                          JEX_LEAKY_BUCKET_NORMAL, &stats));
  EXPECT_EQ(stats.droppedPackets, 1u);
  EXPECT_EQ(stats.packetsQueued, 0u);
}

TEST_F(LeakyBucketTest, InvalidPairsAndReports) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexLeakyBucket", .onlyCategory = true});
  EXPECT_FALSE(Send(1, 100, JEX_LEAKY_BUCKET_NORMAL, JEX_LEAKY_BUCKET_DELAY_ZERO));
  EXPECT_EQ(
      log.Count(JEX_LOGLEVEL_ERROR,
                "video: Invalid category (Normal) / delay tolerance (Zero) pair for leaky bucket"),
      1)
      << log.Dump();
  EXPECT_FALSE(Send(1, 100, 7, JEX_LEAKY_BUCKET_DELAY_LOW));
  JexLeakyBucketReportSend(&bucket, 1, 300, kStart);
  EXPECT_EQ(bucket.level, -300);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING,
                      "video: 300 bytes of surprising non-zero delay type 1 reported"),
            1);
  JexLeakyBucketReportSend(&bucket, 0, 1000, kStart);
  EXPECT_EQ(JexLeakyBucketGetInputRate(&bucket, kStart), 8000u);
  EXPECT_EQ(JexLeakyBucketGetDelayToleranceInputRate(&bucket, 0, kStart), 8000u);
  EXPECT_EQ(JexLeakyBucketGetQueueInputRate(&bucket, 2, 9, kStart), 0u);
  EXPECT_EQ(JexLeakyBucketGetLeakyBucketDelay(&bucket, 0, 1, kStart), 0);
  EXPECT_EQ(JexLeakyBucketDelayToleranceFromClass(0), 0u);
  EXPECT_EQ(JexLeakyBucketDelayToleranceFromClass(2), 1u);
  EXPECT_EQ(JexLeakyBucketDelayToleranceFromClass(3), 2u);
  EXPECT_EQ(JexLeakyBucketDelayToleranceFromClass(1), 3u);
}

TEST_F(LeakyBucketTest, QueueResetDropsEverything) {
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(Send(i, 100, JEX_LEAKY_BUCKET_NORMAL, JEX_LEAKY_BUCKET_DELAY_HIGH, 7));
  JexLeakyBucketQueueReset(&bucket);
  EXPECT_EQ(dropped.size(), 5u);
  JexLeakyBucketQueueStats stats = {};
  ASSERT_TRUE(JexLeakyBucketGetQueueStats(&bucket, JEX_LEAKY_BUCKET_DELAY_HIGH,
                                          JEX_LEAKY_BUCKET_NORMAL, &stats));
  EXPECT_EQ(stats.droppedPackets, 0u);
  ASSERT_TRUE(Send(9, 100));
  Run();
  EXPECT_EQ(dropped.back(), 9);
  EXPECT_TRUE(JexLeakyBucketStart(&bucket));
  JexLeakyBucketSetRate(&bucket, 1000000, INT64_MAX);
  JexTimeTestClockAdvance(10 * kMs);  // 1,250 bytes of credit
  ASSERT_TRUE(Send(10, 100));
  Run();
  EXPECT_EQ(sent, std::vector<int>{10});
}

TEST_F(LeakyBucketTest, RemovePackets) {
  ASSERT_TRUE(Send(1, 100, JEX_LEAKY_BUCKET_NORMAL, JEX_LEAKY_BUCKET_DELAY_LOW, 0, 5, 1000, 10));
  ASSERT_TRUE(Send(2, 100, JEX_LEAKY_BUCKET_NORMAL, JEX_LEAKY_BUCKET_DELAY_LOW, 0, 6, 1000, 10));
  ASSERT_TRUE(Send(3, 100, JEX_LEAKY_BUCKET_NORMAL, JEX_LEAKY_BUCKET_DELAY_LOW, 0, 5, 2000, 11));
  ASSERT_TRUE(Send(4, 100, JEX_LEAKY_BUCKET_NORMAL, JEX_LEAKY_BUCKET_DELAY_LOW, 0, 5, 3000, 12));
  EXPECT_EQ(JexLeakyBucketRemovePackets(&bucket, JEX_LEAKY_BUCKET_DELAY_LOW, 5, 3000, 12), 2u);
  EXPECT_EQ(JexLeakyBucketRemovePackets(&bucket, JEX_LEAKY_BUCKET_DELAY_HIGH, 5, 0, 0), 0u);
  EXPECT_EQ(JexLeakyBucketRemovePackets(&bucket, JEX_LEAKY_BUCKET_DELAY_LOW, 5, 0, 0), 1u);
  EXPECT_EQ(JexLeakyBucketGetQueuedBytes(&bucket, kStart), 100);
  JexLeakyBucketSetRate(&bucket, 1000000, INT64_MAX);
  JexTimeTestClockAdvance(10 * kMs);  // 1,250 bytes of credit
  Run();
  EXPECT_EQ(sent, std::vector<int>{2});
  EXPECT_EQ(dropped, (std::vector<int>{1, 3, 4}));
}

// What the bucket holds takes its bytes at its rate to leave: nothing
// without a rate, nothing once it is sent.
TEST_F(LeakyBucketTest, DrainTimeIsWhatItHoldsAtItsRate) {
  ASSERT_TRUE(Send(1, 1250));
  ASSERT_TRUE(Send(2, 1250));
  EXPECT_EQ(JexLeakyBucketGetQueueDrainTime(&bucket, kStart), 0);
  JexLeakyBucketSetRate(&bucket, 1000000, INT64_MAX);
  EXPECT_EQ(JexLeakyBucketGetQueueDrainTime(&bucket, kStart), 20 * kMs);
  JexLeakyBucketSetRate(&bucket, 4000000, INT64_MAX);
  EXPECT_EQ(JexLeakyBucketGetQueueDrainTime(&bucket, kStart), 5 * kMs);
  JexTimeTestClockAdvance(100 * kMs);
  Run();
  EXPECT_EQ(sent, (std::vector<int>{1, 2}));
  EXPECT_EQ(JexLeakyBucketGetQueueDrainTime(&bucket, JexTimeGetCurrentMonotonicTime()), 0);
}

TEST_F(LeakyBucketTest, SendFailsWhenTheQueueCannotGrow) {
  allocator.FailAt(1);
  EXPECT_FALSE(Send(1, 100));
  EXPECT_EQ(JexLeakyBucketGetQueuedBytes(&bucket, kStart), 0);
  EXPECT_TRUE(Send(2, 100));
  EXPECT_EQ(JexLeakyBucketGetQueuedBytes(&bucket, kStart), 100);
}

TEST_F(LeakyBucketTest, NameHistoryKeepsOldNames) {
  const char* first = JexLeakyBucketGetName(&bucket);
  ASSERT_TRUE(JexLeakyBucketSetName(&bucket, "video"));
  EXPECT_EQ(JexLeakyBucketGetName(&bucket), first);
  ASSERT_TRUE(JexLeakyBucketSetName(&bucket, "audio"));
  EXPECT_STREQ(JexLeakyBucketGetName(&bucket), "audio");
  EXPECT_STREQ(first, "video");
}

// A packet may leave on the offering thread only while nothing is queued,
// no pass is scheduled and the level is positive; a claimed packet takes
// the level down as a sent one does.
TEST_F(LeakyBucketTest, ClaimSendOnlyWhenIdleWithBudget) {
  JexLeakyBucketSetRate(&bucket, 1000000, kStart);
  auto claim = [&](JexSizeT size) {
    return JexLeakyBucketClaimSend(&bucket, JEX_LEAKY_BUCKET_DELAY_LOW, size,
                                   JEX_LEAKY_BUCKET_NORMAL);
  };
  JexTimeTestClockAdvance(100 * kMs);
  int claimed = 0;
  while (claim(1000)) ++claimed;
  EXPECT_EQ(claimed, 7);  // 6,250 bytes of credit: the 7th takes it to -750
  EXPECT_EQ(bucket.level, 6250 - 7000);
  EXPECT_FALSE(bucket.timerScheduled);
  JexTimeTestClockAdvance(10 * kMs);  // level 500
  ASSERT_TRUE(Send(1, 1000));         // queued: a pass is scheduled
  JexTimeTestClockAdvance(50 * kMs);
  EXPECT_FALSE(claim(100));  // it would overtake the queued packet
  Run();
  EXPECT_EQ(sent, std::vector<int>{1});
  EXPECT_TRUE(claim(100));  // idle again with budget
  EXPECT_GT(
      JexLeakyBucketGetQueueInputRate(&bucket, JEX_LEAKY_BUCKET_DELAY_LOW, JEX_LEAKY_BUCKET_NORMAL,
                                      JexTimeGetCurrentMonotonicTime()),
      0u);
  // Invalid pairs are refused as Send refuses them; a stopped bucket
  // claims nothing.
  {
    JexTestLogCapture log(
        {.filter = "all@all", .category = "JexLeakyBucket", .onlyCategory = true});
    EXPECT_FALSE(JexLeakyBucketClaimSend(&bucket, JEX_LEAKY_BUCKET_DELAY_ZERO, 100,
                                         JEX_LEAKY_BUCKET_NORMAL));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR,
                        "video: Invalid category (Normal) / delay tolerance (Zero) pair for leaky "
                        "bucket"),
              1)
        << log.Dump();
  }
  JexLeakyBucketQueueReset(&bucket);
  JexTimeTestClockAdvance(100 * kMs);
  EXPECT_FALSE(claim(100));
  EXPECT_TRUE(JexLeakyBucketStart(&bucket));
  EXPECT_TRUE(claim(100));
  EXPECT_TRUE(dropped.empty());
}

// Offered at twice the rate for two seconds, a packet claimed when the
// bucket is idle or queued otherwise: what leaves is the rate's bytes plus
// the first burst and at most one packet, in the order offered.
TEST_F(LeakyBucketTest, ClaimedAndQueuedPacketsKeepTheRate) {
  JexLeakyBucketSetRate(&bucket, 1000000, kStart);
  uint64_t leftBytes = 0;
  JexSizeT counted = 0;
  const JexSizeT kSize = 1000;
  int id = 0;
  for (int ms = 0; ms < 2000; ++ms) {
    JexTimeTestClockAdvance(kMs);
    Run();
    if (ms % 4 == 0) {
      if (JexLeakyBucketClaimSend(&bucket, JEX_LEAKY_BUCKET_DELAY_LOW, kSize,
                                  JEX_LEAKY_BUCKET_NORMAL))
        sent.push_back(id);
      else
        ASSERT_TRUE(Send(id, kSize));
      ++id;
    }
  }
  leftBytes = sent.size() * kSize;
  counted = sent.size();
  // 2 s at 1 Mbit/s is 250,000 bytes; the first pass or claim starts full
  // (6,250) and the level may end one packet below zero.
  EXPECT_GE(leftBytes, 250000u - 2 * kSize);
  EXPECT_LE(leftBytes, 250000u + 6250 + kSize);
  for (JexSizeT i = 0; i < counted; ++i) EXPECT_EQ(sent[i], (int)i);
  EXPECT_TRUE(dropped.empty());
}

// The target cut under a queue: from the cut on, what leaves keeps to the
// new rate (its credit capped at the new rate's, the packet in flight
// beside it), however much is queued at the old one, and the queue drains
// at it in order.
TEST_F(LeakyBucketTest, KeepsToATargetCutWithAQueue) {
  JexLeakyBucketSetRate(&bucket, 2000000, kStart);
  const JexSizeT kSize = 1200;
  int id = 0;
  // One second offered at 2 Mbit/s, sent as it comes.
  for (int ms = 0; ms < 1000; ++ms) {
    JexTimeTestClockAdvance(kMs);
    if (ms % 5 == 0) {
      ASSERT_TRUE(Send(id++, kSize));
    }
    Run();
  }
  JexSizeT before = sent.size();
  EXPECT_GE(before, (JexSizeT)id - 2);
  // The cut to 300 kbit/s with 100 packets queued at once.
  JexLeakyBucketSetRate(&bucket, 300000, JexTimeGetCurrentMonotonicTime());
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(Send(id++, kSize));
  for (int ms = 0; ms < 2000; ++ms) {
    JexTimeTestClockAdvance(kMs);
    Run();
  }
  // 2 s at 300 kbit/s is 75,000 bytes: 62.5 packets, with the new rate's
  // cap of credit (50 ms of it, 1,875 bytes) and a packet over.
  JexSizeT after = sent.size() - before;
  EXPECT_LE(after * kSize, 75000u + 300000 / 8 / 20 + 2 * kSize);
  EXPECT_GE(after * kSize, 75000u - 2 * kSize);
  for (JexSizeT i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i], (int)i);
  EXPECT_TRUE(dropped.empty());
}

// The pass hooks bracket a pass's packets, on its thread and with no lock
// held; a pass that sends nothing calls neither, and the end hook still
// runs when a send callback destructs the bucket, then without the owner.
namespace hooks {
std::vector<std::string> g_events;
void Begin() { g_events.push_back("begin"); }
void End(void* context) { g_events.push_back(context != nullptr ? "end" : "end, no owner"); }
}  // namespace hooks

TEST_F(LeakyBucketTest, PassHooksBracketThePassesPackets) {
  hooks::g_events.clear();
  JexLeakyBucketSetPassHooks(&bucket, &hooks::Begin, &hooks::End);
  JexLeakyBucketSetRate(&bucket, 1000000, kStart);
  JexTimeTestClockAdvance(100 * kMs);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Send(i, 1000));
  Run();
  EXPECT_EQ(sent.size(), 3u);
  EXPECT_EQ(hooks::g_events, (std::vector<std::string>{"begin", "end"}));
  // In deficit: the pass that runs finds no budget and sends nothing.
  bucket.level = -100000;
  ASSERT_TRUE(Send(3, 1000));
  JexTimeTestClockAdvance(10 * kMs);
  Run();
  EXPECT_EQ(hooks::g_events.size(), 2u);
  JexLeakyBucketSetPassHooks(&bucket, nullptr, nullptr);
  bucket.level = 100000;
  JexTimeTestClockAdvance(10 * kMs);
  Run();
  EXPECT_EQ(sent.size(), 4u);
  EXPECT_EQ(hooks::g_events.size(), 2u);
}

TEST(LeakyBucket, PassEndHookRunsAfterASendDestructsTheBucket) {
  ASSERT_TRUE(JexMutexInitialize());
  ASSERT_TRUE(JexTimerManagerInitialize());
  ASSERT_TRUE(JexRateShaperInitialize());
  JexTimeTestClockStart(kStart);
  JexTimerManager manager;
  ASSERT_NE(JexTimerManagerConstructExternal(&manager, 8, 1, JexMemoryGetAllocator()), nullptr);
  auto* b = new JexLeakyBucket;
  auto destruct = [](void* c, void*) {
    auto* bucket = static_cast<JexLeakyBucket*>(c);
    hooks::g_events.push_back("send");
    JexLeakyBucketDestruct(bucket);
    delete bucket;
  };
  ASSERT_NE(JexLeakyBucketConstruct(b, JexMemoryGetAllocator(), &manager, b, destruct, nullptr,
                                    kThresholds),
            nullptr);
  hooks::g_events.clear();
  JexLeakyBucketSetPassHooks(b, &hooks::Begin, &hooks::End);
  JexLeakyBucketSetRate(b, 1000000, kStart);
  JexTimeTestClockAdvance(100 * kMs);
  int packet = 0;
  ASSERT_TRUE(JexLeakyBucketSend(b, JEX_LEAKY_BUCKET_DELAY_LOW, &packet, 100, 0, 0,
                                 JEX_LEAKY_BUCKET_NORMAL, 0, 1));
  ASSERT_TRUE(JexLeakyBucketSend(b, JEX_LEAKY_BUCKET_DELAY_LOW, &packet, 100, 0, 0,
                                 JEX_LEAKY_BUCKET_NORMAL, 0, 1));
  JexTimerManagerExecute(&manager, 0);
  EXPECT_EQ(hooks::g_events, (std::vector<std::string>{"begin", "send", "end, no owner"}));
  JexTimerManagerDestructExternal(&manager);
  JexTimeTestClockStop();
  JexRateShaperUninitialize();
}

// Once the queues and trackers have grown, pacing allocates nothing.
TEST_F(LeakyBucketTest, SteadyStateAllocatesNothing) {
  JexLeakyBucketSetRate(&bucket, 100000000, kStart);
  auto round = [&] {
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(Send(i, 1000, i % 3 == 0 ? 2u : 1u));
    Run();
    JexTimeTestClockAdvance(20 * kMs);
    Run();
  };
  for (int i = 0; i < 3; ++i) round();
  allocator.FailAt(1, true);
  for (int i = 0; i < 20; ++i) round();
  allocator.FailAt(0);
  EXPECT_EQ(sent.size(), 23u * 40);
}

TEST(LeakyBucket, ConstructionUnwinds) {
  ASSERT_TRUE(JexMutexInitialize());
  ASSERT_TRUE(JexTimerManagerInitialize());
  JexTimerManager manager;
  ASSERT_NE(JexTimerManagerConstructExternal(&manager, 8, 1, JexMemoryGetAllocator()), nullptr);
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexLeakyBucket b;
    if (JexLeakyBucketConstruct(&b, a, &manager, nullptr, nullptr, nullptr, kThresholds) == nullptr)
      return false;
    bool ok = JexLeakyBucketSetName(&b, "x");
    JexLeakyBucketDestruct(&b);
    return ok;
  });
  JexTimerManagerDestructExternal(&manager);
}

}  // namespace

}  // namespace leakybucket_test
