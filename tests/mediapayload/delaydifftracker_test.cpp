#include "jex/mediapayload/jexdelaydifftracker.h"

#include <gtest/gtest.h>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/os/jexmemory.h"

namespace delaydifftracker_test {

namespace {

const int64_t kMs = 1000000;
const int64_t kStart = 1000 * 1000 * kMs;  // a monotonic time far from 0

struct Tracker {
  JexDelayDiffTracker t;
  Tracker() {
    EXPECT_NE(JexDelayDiffTrackerConstruct(&t, JexMemoryGetAllocator()), nullptr);
    JexDelayDiffTrackerSetTimestampResolution(&t, 32, 1000);
  }
  ~Tracker() { JexDelayDiffTrackerDestruct(&t); }
  // A packet sent at sendMs and arriving at arriveMs (both from kStart).
  bool Packet(int64_t sendMs, int64_t arriveMs, int32_t type = 0, int64_t rtt = 100 * kMs) {
    uint32_t ts = (uint32_t)((kStart + sendMs * kMs) / 1000);
    return JexDelayDiffTrackerCalculateDelayDiff(&t, ts, "test", kStart + arriveMs * kMs, nullptr,
                                                 type, rtt);
  }
};

TEST(DelayDiffTracker, ConstructionUnwindsOnAllocationFailure) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexDelayDiffTracker t;
    if (JexDelayDiffTrackerConstruct(&t, a) == nullptr) return false;
    EXPECT_EQ(t.averageArrivalDifference, 1000000000);
    JexDelayDiffTrackerDestruct(&t);
    return true;
  });
}

TEST(DelayDiffTracker, TimestampDifferenceWraps) {
  Tracker k;
  EXPECT_EQ(JexDelayDiffTrackerTimestampDiff(&k.t, 0x00000010, 0xFFFFFFF0), 32000);
  EXPECT_EQ(JexDelayDiffTrackerTimestampDiff(&k.t, 0xFFFFFFF0, 0x00000010), -32000);
  JexDelayDiffTrackerSetTimestampResolution(&k.t, 24, 3814);
  EXPECT_EQ(JexDelayDiffTrackerTimestampDiff(&k.t, 0x000001, 0xFFFFFF), 2 * 3814);
  EXPECT_EQ(JexDelayDiffTrackerTimestampDiff(&k.t, 0xFFFFFF, 0x000001), -2 * 3814);
  EXPECT_FALSE(JexDelayDiffTrackerSetTimestampResolution(&k.t, 0, 1000));
  EXPECT_FALSE(JexDelayDiffTrackerSetTimestampResolution(&k.t, 33, 1000));
}

TEST(DelayDiffTracker, FormatChangeResets) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexDelayDiffTracker",
                         .onlyCategory = true});
  Tracker k;
  for (int i = 0; i < 10; ++i) k.Packet(i * 50, i * 50);
  EXPECT_GT(k.t.windowCount, 0u);
  JexDelayDiffTrackerSetTimestampResolution(&k.t, 24, 3814);
  EXPECT_EQ(k.t.windowCount, 0u);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "timestamp mask and resolution changed: was 32 bits / "
                                            "1000 ns, now 24 bits / 3814 ns. Resetting."),
            1);
}

TEST(DelayDiffTracker, SpacingAndSystemDelayKeepPacketsOut) {
  Tracker k;
  uint32_t ts = (uint32_t)(kStart / 1000);
  EXPECT_FALSE(JexDelayDiffTrackerAddPacket_(&k.t, ts, kStart, nullptr, "t"));
  EXPECT_EQ(k.t.windowCount, 1u);
  // 5 ms after the first accepted one: not used.
  EXPECT_FALSE(JexDelayDiffTrackerAddPacket_(&k.t, ts + 5000, kStart + 5 * kMs, nullptr, "t"));
  EXPECT_EQ(k.t.windowCount, 1u);
  // 60 ms late through the receiving system.
  JexTransportReceiveTime late = {kStart + 40 * kMs, kStart + 100 * kMs};
  EXPECT_FALSE(JexDelayDiffTrackerAddPacket_(&k.t, ts + 20000, kStart + 100 * kMs, &late, "t"));
  EXPECT_EQ(k.t.windowCount, 1u);
  // Out of order.
  EXPECT_FALSE(JexDelayDiffTrackerAddPacket_(&k.t, ts, kStart - kMs, nullptr, "t"));
  EXPECT_EQ(k.t.windowCount, 1u);
}

TEST(DelayDiffTracker, AveragesMoveOnceFivePacketsSpan200Ms) {
  Tracker k;
  int used = 0;
  int firstUsed = -1;
  for (int i = 0; i < 10; ++i) {
    if (k.Packet(i * 50, i * 50)) {
      ++used;
      if (firstUsed < 0) firstUsed = i;
    }
  }
  EXPECT_EQ(firstUsed, 4);  // the 5th packet, 200 ms after the first
  EXPECT_EQ(used, 6);
  EXPECT_EQ(k.t.averageDelayDifference, 0);
  EXPECT_LT(k.t.averageArrivalDifference, 1000000000);
}

TEST(DelayDiffTracker, GrowingDelayGivesPositiveAverage) {
  Tracker k;
  for (int i = 0; i < 40; ++i) k.Packet(i * 50, i * 55);  // one-way delay grows 5 ms a packet
  EXPECT_GT(k.t.averageDelayDifference, 20 * kMs);
}

TEST(DelayDiffTracker, HeadOfLineBlockingEpisode) {
  Tracker k;
  // Steady packets 20 ms apart, then one 300 ms late (100 ms round trip:
  // threshold 200 ms), then a burst arriving 10 ms early each, then an
  // on-time packet that ends the episode.
  uint32_t base = 1000;
  auto holb = [&](int64_t sendMs, int64_t arriveMs) {
    return JexDelayDiffTrackerDetectHOLB_(&k.t, base + (uint32_t)(sendMs * 1000), "t",
                                          kStart + arriveMs * kMs, 0, 100 * kMs);
  };
  EXPECT_EQ(holb(0, 0), 0u);
  EXPECT_EQ(holb(20, 20), 0u);
  EXPECT_EQ(holb(40, 340), 1u);  // 300 ms late
  EXPECT_EQ(holb(60, 350), 2u);  // 10 ms after a 20 ms spacing: 10 ms early
  EXPECT_EQ(holb(80, 360), 3u);
  EXPECT_EQ(holb(100, 380), 0u);  // on schedule again
}

TEST(DelayDiffTracker, TwoDelayedPacketsEndEpisodeAsCongestion) {
  Tracker k;
  uint32_t base = 1000;
  auto holb = [&](int64_t sendMs, int64_t arriveMs) {
    return JexDelayDiffTrackerDetectHOLB_(&k.t, base + (uint32_t)(sendMs * 1000), "t",
                                          kStart + arriveMs * kMs, 0, 100 * kMs);
  };
  holb(0, 0);
  EXPECT_EQ(holb(20, 320), 1u);
  EXPECT_EQ(holb(40, 345), 1u);  // 5 ms late: consecutive 1
  EXPECT_EQ(holb(60, 370), 0u);  // late again: consecutive 2 > 1 ends it
}

TEST(DelayDiffTracker, OnlyTheDominantTypeFeedsTheAverages) {
  Tracker k;
  // Equal counts: audio (0) wins; video (1) is left out.
  EXPECT_FALSE(k.Packet(0, 0, 0));
  EXPECT_FALSE(k.Packet(0, 1, 1));
  int64_t windowBefore = (int64_t)k.t.windowCount;
  EXPECT_FALSE(k.Packet(20, 21, 1));  // video now has 2, audio 1: video dominant
  EXPECT_EQ((int64_t)k.t.windowCount, windowBefore + 1);
  EXPECT_FALSE(k.Packet(40, 40, 0));  // 2 : 2, audio wins again
  EXPECT_FALSE(k.Packet(41, 42, 7));  // not a media type
}

}  // namespace

}  // namespace delaydifftracker_test
