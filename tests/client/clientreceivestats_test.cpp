// The receive tracker's figures over sequences with gaps, late and
// repeated packets, repairs, wraps and restarts, and its jitter against
// RFC 3550's estimator.
#include <gtest/gtest.h>

#include <vector>

#include "jex/client/jexclientreceivestats.h"

namespace {

struct Arrival {
  char kind;  // 'p' primary, 'r' RTX repair, 'f' FEC repair
  uint16_t seq;
};

struct TrackerCase {
  const char* name;
  std::vector<Arrival> arrivals;
  uint64_t expected, lostOnWire, lostAfterRepair, repaired, repairedFec, duplicates, reordered;
};

JexClientReceiveFigures TrackArrivals(const std::vector<Arrival>& arrivals) {
  JexClientReceiveTracker t;
  JexClientReceiveTrackerReset(&t);
  int64_t now = 1000000000;
  for (const Arrival& a : arrivals) {
    if (a.kind == 'p')
      JexClientReceiveTrackerPrimary(&t, a.seq, 0, 0, now);
    else
      JexClientReceiveTrackerRepaired(&t, a.seq, a.kind == 'f');
    now += 20000000;
  }
  JexClientReceiveFigures f;
  JexClientReceiveTrackerGetFigures(&t, &f);
  return f;
}

std::vector<Arrival> PrimaryRun(uint16_t from, uint16_t to) {
  std::vector<Arrival> out;
  for (uint16_t n = from;; ++n) {
    out.push_back({'p', n});
    if (n == to) break;
  }
  return out;
}

std::vector<Arrival> JoinRuns(std::vector<std::vector<Arrival>> parts) {
  std::vector<Arrival> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(ClientReceiveTracker, FiguresOverSequences) {
  const TrackerCase cases[] = {
      {"nothing", {}, 0, 0, 0, 0, 0, 0, 0},
      {"in order", PrimaryRun(10, 19), 10, 0, 0, 0, 0, 0, 0},
      {"two gaps", JoinRuns({PrimaryRun(1, 4), PrimaryRun(6, 8), PrimaryRun(11, 12)}), 12, 3, 3, 0, 0, 0, 0},
      {"gaps repaired by RTX and FEC",
       JoinRuns({PrimaryRun(1, 4), PrimaryRun(6, 8), {{'r', 5}}, PrimaryRun(10, 12), {{'f', 9}}}),
       12, 2, 0, 1, 1, 0, 0},
      {"late packet is reordered, not lost",
       JoinRuns({PrimaryRun(1, 4), PrimaryRun(6, 7), {{'p', 5}}, PrimaryRun(8, 9)}), 9, 0, 0, 0, 0, 0, 1},
      {"duplicates", JoinRuns({PrimaryRun(1, 3), {{'p', 3}, {'p', 2}}, PrimaryRun(4, 5)}), 5, 0, 0, 0, 0, 2,
       0},
      {"resend after the packet came is a duplicate",
       JoinRuns({PrimaryRun(1, 5), {{'r', 3}}}), 5, 0, 0, 0, 0, 1, 0},
      {"repaired then late original", JoinRuns({PrimaryRun(1, 2), PrimaryRun(4, 5), {{'r', 3}, {'p', 3}}}),
       5, 1, 0, 1, 0, 1, 0},
      {"lost tail repaired ahead", JoinRuns({PrimaryRun(1, 5), {{'r', 6}, {'r', 7}}}), 7, 2, 0, 2, 0, 0,
       0},
      {"wrap of the sequence number", PrimaryRun(65530, 5), 12, 0, 0, 0, 0, 0, 0},
      {"wrap with a loss across it", JoinRuns({PrimaryRun(65530, 65535), PrimaryRun(1, 3)}), 10, 1, 1, 0, 0,
       0, 0},
      {"packet from before the first widens the span",
       JoinRuns({PrimaryRun(100, 102), {{'p', 99}}, PrimaryRun(103, 104)}), 6, 0, 0, 0, 0, 0, 0},
      {"one stray far number is ignored", JoinRuns({PrimaryRun(1, 5), {{'p', 30000}}, PrimaryRun(6, 8)}), 8,
       0, 0, 0, 0, 0, 0},
      // The first far number is not counted (RFC 3550 A.1 drops it too).
      {"restart after two far numbers in a row",
       JoinRuns({PrimaryRun(1, 5), PrimaryRun(30000, 30004)}), 9, 0, 0, 0, 0, 0, 0},
      {"repair before the first packet is left", JoinRuns({PrimaryRun(10, 12), {{'r', 5}}}), 3, 0, 0, 0,
       0, 0, 0},
      // The window's edges: jumps across its words, of one number less than
      // it and of all of it, and many turns of it.
      {"jumps across the window's words",
       JoinRuns({PrimaryRun(1, 60), {{'p', 124}, {'p', 190}, {'r', 61}, {'r', 125}, {'r', 189},
                                     {'r', 60}, {'p', 191}}}),
       191, 128, 125, 3, 0, 1, 0},
      {"a jump of one less than the window keeps the number it starts from",
       JoinRuns({PrimaryRun(1, 10), {{'p', 2057}, {'r', 10}, {'r', 9}, {'r', 11}}}), 2057, 2046, 2045,
       1, 0, 1, 0},
      {"a jump of the whole window forgets what came before",
       JoinRuns({PrimaryRun(1, 10), {{'p', 2058}, {'r', 10}, {'r', 2057}, {'r', 2057}, {'r', 11}}}),
       2058, 2047, 2045, 2, 0, 1, 0},
      {"many turns of the window",
       JoinRuns({PrimaryRun(1, 4989), PrimaryRun(4991, 5000), {{'r', 4990}, {'r', 4991}}}), 5000, 1,
       0, 1, 0, 1, 0},
  };
  for (const TrackerCase& c : cases) {
    JexClientReceiveFigures f = TrackArrivals(c.arrivals);
    EXPECT_EQ(f.expected, c.expected) << c.name;
    EXPECT_EQ(f.lostOnWire, c.lostOnWire) << c.name;
    EXPECT_EQ(f.lostAfterRepair, c.lostAfterRepair) << c.name;
    EXPECT_EQ(f.repaired, c.repaired) << c.name;
    EXPECT_EQ(f.repairedFec, c.repairedFec) << c.name;
    EXPECT_EQ(f.duplicates, c.duplicates) << c.name;
    EXPECT_EQ(f.reordered, c.reordered) << c.name;
  }
}

// Remembered numbers survive a long run: a loss 1,000 numbers back is
// still repairable, one beyond the window is not counted twice.
TEST(ClientReceiveTracker, WindowKeepsOlderNumbers) {
  std::vector<Arrival> a = JoinRuns({PrimaryRun(1, 99), PrimaryRun(101, 1100), {{'r', 100}}});
  JexClientReceiveFigures f = TrackArrivals(a);
  EXPECT_EQ(f.expected, 1100u);
  EXPECT_EQ(f.lostOnWire, 1u);
  EXPECT_EQ(f.lostAfterRepair, 0u);
  EXPECT_EQ(f.repaired, 1u);
  a = JoinRuns({PrimaryRun(1, 99), PrimaryRun(101, 3000), {{'r', 100}}});
  f = TrackArrivals(a);
  EXPECT_EQ(f.lostAfterRepair, 1u);
  EXPECT_EQ(f.repaired, 0u);
}

// RFC 3550 A.8 over a 90 kHz stream: packets every 33 ms of media time that
// arrive alternately 0 and 10 ms late differ in transit by 900 units; the
// estimate converges towards that (J += (|D| - J) / 16).
TEST(ClientReceiveTracker, JitterFollowsRfc3550) {
  JexClientReceiveTracker t;
  JexClientReceiveTrackerReset(&t);
  double reference = 0;
  int64_t lastTransit = 0;
  for (int i = 0; i < 400; ++i) {
    const uint32_t rtp = 1000u + 3000u * (uint32_t)i;
    const int64_t arrival = 5000000000LL + (int64_t)i * 33333333 + (i % 2 ? 10000000 : 0);
    JexClientReceiveTrackerPrimary(&t, (uint16_t)(7 + i), rtp, 90000, arrival);
    const int64_t transit = arrival * 90000 / 1000000000 - rtp;
    if (i > 0) {
      const double d = (double)(transit > lastTransit ? transit - lastTransit : lastTransit - transit);
      reference += (d - reference) / 16;
    }
    lastTransit = transit;
  }
  JexClientReceiveFigures f;
  JexClientReceiveTrackerGetFigures(&t, &f);
  EXPECT_NEAR(f.jitterRtp, reference, 2.0);
  EXPECT_NEAR((double)f.jitterRtp, 900.0, 10.0);
  EXPECT_NEAR((double)f.jitterNs, 10000000.0, 150000.0);
  // Steady arrivals bring it back down.
  for (int i = 400; i < 700; ++i)
    JexClientReceiveTrackerPrimary(&t, (uint16_t)(7 + i), 1000u + 3000u * (uint32_t)i, 90000,
                                   5000000000LL + (int64_t)i * 33333333);
  JexClientReceiveTrackerGetFigures(&t, &f);
  EXPECT_LT(f.jitterRtp, 20u);
}

}  // namespace
