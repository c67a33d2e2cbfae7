// The session's probe clusters (jexclientprobe.h): when a cluster starts
// and when not, its rate and size, the wait after one that did not lift
// the estimate; and on a scripted path whose capacity falls from 2000 to
// 300 kbit/s and comes back, with a camera that sends under its target
// and an estimate made as the receivers make it, the estimate back at
// 80 % within 5 s of the restore with the clusters and not without them,
// and no cluster while the path is narrow.
#include "jex/client/jexclientprobe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <math.h>
#include <stdlib.h>

namespace {

const int64_t kProbeMs = 1000000;
const int64_t kProbeSecond = 1000 * kProbeMs;

JexClientProbeInput ProbeInput(int64_t now, uint64_t estimate, uint64_t sent) {
  JexClientProbeInput in;
  in.now = now;
  in.estimate = estimate;
  in.sent = sent;
  in.most = 2000000;
  in.queueDelay = 0;
  in.lossLimited = false;
  in.lossAt = INT64_MIN;
  in.roundTrip = 50 * kProbeMs;
  return in;
}

// A probe that saw highest until 1 s, then the fall to a narrow path's
// estimate narrow (0: 3/4 of the estimate) with a cut to 3/4 of it cutAgo
// before now (0: none), and the estimate over the last second (the path's
// capacity came back), each filled by the encoders: every 100 ms up to (not
// including) now.
void ProbeFallTo(JexClientProbe* p, uint64_t estimate, int64_t now, uint64_t highest = 2000000,
                 uint64_t narrow = 0, int64_t cutAgo = 0) {
  if (narrow == 0) narrow = estimate * 3 / 4;
  JexClientProbeReset(p);
  for (int64_t t = 0; t < now; t += 100 * kProbeMs) {
    const bool cut = cutAgo > 0 && t >= now - cutAgo && t < now - cutAgo + 100 * kProbeMs;
    const uint64_t e = t < kProbeSecond                    ? highest
                       : t < kProbeSecond + 100 * kProbeMs ? narrow * 3 / 4
                       : cut                               ? narrow * 3 / 4
                       : t < now - kProbeSecond            ? narrow
                                                           : estimate;
    JexClientProbeInput in = ProbeInput(t, e, e);
    (void)JexClientProbeUpdate(p, &in);
  }
}

struct ProbeStartCase {
  const char* name;
  uint64_t estimate, sent, most;
  int64_t at;  // since the fall at 1 s
  int64_t queueDelay;
  bool lossLimited;
  bool starts;
  int64_t lossAgo = -1;  // the last report of loss this long ago; -1 none
  int64_t roundTrip = 50 * kProbeMs;
  uint64_t narrow = 0;  // what the narrow path carried (0: 3/4 of the estimate)
  int64_t cutAgo = 0;   // a cut of the estimate this long ago (0: none since the fall)
};

TEST(ClientProbe, AClusterStartsOnlyAfterAFallWhileTheEncodersLeaveRoomAndThePathIsCalm) {
  const ProbeStartCase cases[] = {
      {"fallen to a sixth, calm for 3 s, half the estimate sent", 300000, 150000, 2000000,
       3 * kProbeSecond, 0, false, true},
      {"the encoders fill the estimate", 300000, 290000, 2000000, 3 * kProbeSecond, 0, false,
       false},
      {"the encoders send 85 % of it", 300000, 255000, 2000000, 3 * kProbeSecond, 0, false, false},
      {"the encoders could use no more than the estimate", 300000, 150000, 300000, 3 * kProbeSecond,
       0, false, false},
      {"the estimate fell 2 s ago", 300000, 150000, 2000000, 3 * kProbeSecond, 0, false, false, -1,
       50 * kProbeMs, 0, 2 * kProbeSecond},
      {"the estimate fell 2.6 s ago", 300000, 150000, 2000000, 3 * kProbeSecond, 0, false, true, -1,
       50 * kProbeMs, 0, 2600 * kProbeMs},
      {"the estimate at half of the highest", 1000000, 500000, 2000000, 3 * kProbeSecond, 0, false,
       false},
      {"the estimate under half of the highest", 990000, 500000, 2000000, 3 * kProbeSecond, 0,
       false, true},
      {"the reported loss limits the estimate", 300000, 150000, 2000000, 3 * kProbeSecond, 0, true,
       false},
      {"the pacer's queue holds 60 ms", 300000, 150000, 2000000, 3 * kProbeSecond, 60 * kProbeMs,
       false, false},
      {"the pacer's queue holds 20 ms", 300000, 150000, 2000000, 3 * kProbeSecond, 20 * kProbeMs,
       false, true},
      {"loss reported 2 s ago", 300000, 150000, 2000000, 3 * kProbeSecond, 0, false, false,
       2 * kProbeSecond},
      {"loss reported 3 s ago", 300000, 150000, 2000000, 3 * kProbeSecond, 0, false, true,
       3 * kProbeSecond},
      {"the round trip 60 ms over its least", 300000, 150000, 2000000, 3 * kProbeSecond, 0, false,
       false, -1, 110 * kProbeMs},
      {"the round trip 40 ms over its least", 300000, 150000, 2000000, 3 * kProbeSecond, 0, false,
       false, -1, 90 * kProbeMs},
      {"the round trip 20 ms over its least", 300000, 150000, 2000000, 3 * kProbeSecond, 0, false,
       true, -1, 70 * kProbeMs},
      {"no round trip known", 300000, 150000, 2000000, 3 * kProbeSecond, 0, false, true, -1, 0},
      {"a tenth over what the narrow path carried", 300000, 150000, 2000000, 3 * kProbeSecond, 0,
       false, false, -1, 50 * kProbeMs, 272000},
      {"a quarter over what the narrow path carried", 300000, 150000, 2000000, 3 * kProbeSecond, 0,
       false, true, -1, 50 * kProbeMs, 240000},
      {"at what the narrow path carried", 300000, 150000, 2000000, 3 * kProbeSecond, 0, false,
       false, -1, 50 * kProbeMs, 300000},
  };
  for (const ProbeStartCase& c : cases) {
    SCOPED_TRACE(c.name);
    JexClientProbe p;
    const int64_t now = kProbeSecond + c.at;
    ProbeFallTo(&p, c.estimate, now, 2000000, c.narrow, c.cutAgo);
    JexClientProbeInput in = ProbeInput(now, c.estimate, c.sent);
    in.most = c.most;
    in.queueDelay = c.queueDelay;
    in.lossLimited = c.lossLimited;
    in.lossAt = c.lossAgo < 0 ? INT64_MIN : now - c.lossAgo;
    in.roundTrip = c.roundTrip;
    JexClientProbeStep step = JexClientProbeUpdate(&p, &in);
    EXPECT_EQ(step.started, c.starts);
    if (c.starts) {
      // The first cluster after the fall: one and a half times the
      // estimate, for the shorter time.
      EXPECT_EQ(step.pacingRate, c.estimate * 3 / 2);
      EXPECT_EQ(p.clusterLength, JEX_CLIENT_PROBE_FIRST_LENGTH);
      EXPECT_GT(step.bytes, 0u);
      EXPECT_EQ(step.narrow, c.narrow != 0 ? c.narrow : c.estimate * 3 / 4);
    } else {
      EXPECT_EQ(step.pacingRate, 0u);
      EXPECT_EQ(step.bytes, 0u);
    }
  }
}

TEST(ClientProbe, NoClusterBeforeTheFirstFall) {
  // The start of a call: an estimate that only grew, encoders far under it.
  JexClientProbe p;
  JexClientProbeReset(&p);
  for (int64_t t = 0; t < 20 * kProbeSecond; t += 100 * kProbeMs) {
    JexClientProbeInput in = ProbeInput(t, 300000 + (uint64_t)(t / kProbeMs) * 50, 100000);
    EXPECT_FALSE(JexClientProbeUpdate(&p, &in).started);
  }
  EXPECT_EQ(p.clusters, 0u);
}

TEST(ClientProbe, AClusterNeverExceedsItsSizeNorTheHighestEstimate) {
  struct Case {
    const char* name;
    uint64_t estimate, highest, sent;
    int64_t step;  // ns between the calls
  };
  const Case cases[] = {
      {"calls every 100 ms, nothing sent", 300000, 2000000, 0, 100 * kProbeMs},
      {"calls every 10 ms, half sent", 300000, 2000000, 150000, 10 * kProbeMs},
      {"calls every 250 ms (held up)", 300000, 2000000, 100000, 250 * kProbeMs},
      {"the estimate near half the highest", 450000, 1000000, 200000, 100 * kProbeMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JexClientProbe p;
    int64_t t = 5 * kProbeSecond;
    ProbeFallTo(&p, c.estimate, t, c.highest);
    JexClientProbeInput in = ProbeInput(t, c.estimate, c.sent);
    JexClientProbeStep step = JexClientProbeUpdate(&p, &in);
    ASSERT_TRUE(step.started);
    const uint64_t rate = std::min<uint64_t>(c.estimate * 3 / 2, c.highest);
    EXPECT_EQ(step.pacingRate, rate);
    EXPECT_EQ(p.clusterSize,
              (rate - c.sent) * (uint64_t)JEX_CLIENT_PROBE_FIRST_LENGTH / 8000000000ull);
    uint64_t total = step.bytes;
    JexClientProbeQueued(&p, step.bytes);
    const int64_t end = t + JEX_CLIENT_PROBE_FIRST_LENGTH;
    for (t += c.step; t < end + kProbeSecond; t += c.step) {
      JexClientProbeInput next = ProbeInput(t, c.estimate, c.sent);
      step = JexClientProbeUpdate(&p, &next);
      EXPECT_FALSE(step.started);
      if (t >= end) {
        EXPECT_EQ(step.bytes, 0u);
      } else {
        EXPECT_EQ(step.pacingRate, rate);
      }
      total += step.bytes;
      JexClientProbeQueued(&p, step.bytes);
    }
    EXPECT_LE(total, p.clusterSize);
    // Each call asks for the cluster's share since the last one (at most
    // 100 ms of it): calls held up leave some of it unsent, never more.
    if (c.step <= 100 * kProbeMs) {
      EXPECT_GE(total, p.clusterSize * 3 / 4);
    }
  }
}

TEST(ClientProbe, AClusterThatDidNotLiftTheEstimateWaitsLongerEachTime) {
  // An estimate that climbs 10 % a second from 200 kbit/s (a quarter and
  // more over what it was 2.5 s before), but stands still for 2 s from
  // each cluster's start: none lifts it.
  JexClientProbe p;
  const int64_t fall = kProbeSecond;
  int64_t t = fall + 3 * kProbeSecond;
  ProbeFallTo(&p, 200000, t);
  std::vector<int64_t> starts;
  double estimate = 200000;
  int64_t heldUntil = INT64_MIN;
  for (; t < fall + 60 * kProbeSecond; t += 100 * kProbeMs) {
    if (t >= heldUntil) estimate *= pow(1.1, 0.1);
    JexClientProbeInput in = ProbeInput(t, (uint64_t)estimate, (uint64_t)estimate / 2);
    if (JexClientProbeUpdate(&p, &in).started) {
      starts.push_back(t);
      heldUntil = t + 2 * kProbeSecond;
    }
  }
  // Judged 1.5 s after each 200 ms cluster, then 4, then 8 s; the next
  // would come 16 s on, after the 2 Mbit/s the path carried 30 s before
  // was forgotten: what the estimate stands at is the path's now.
  ASSERT_EQ(starts.size(), 3u);
  const int64_t judged = JEX_CLIENT_PROBE_FIRST_LENGTH + JEX_CLIENT_PROBE_JUDGE;
  EXPECT_NEAR((double)(starts[1] - starts[0]), (double)(judged + 4 * kProbeSecond),
              150.0 * kProbeMs);
  EXPECT_NEAR((double)(starts[2] - starts[1]), (double)(judged + 8 * kProbeSecond),
              150.0 * kProbeMs);
  EXPECT_EQ(p.lifted, 0u);
  EXPECT_EQ(p.highest, (uint64_t)estimate);
}

TEST(ClientProbe, AClusterThatLiftedTheEstimateLetsTheNextStartAtOnce) {
  JexClientProbe p;
  ProbeFallTo(&p, 300000, 4 * kProbeSecond);
  int64_t t = 4 * kProbeSecond;
  JexClientProbeInput in = ProbeInput(t, 300000, 150000);
  JexClientProbeStep first = JexClientProbeUpdate(&p, &in);
  ASSERT_TRUE(first.started);
  EXPECT_EQ(first.pacingRate, 450000u);
  EXPECT_EQ(p.clusterLength, JEX_CLIENT_PROBE_FIRST_LENGTH);
  // The estimate rose to what the cluster showed 300 ms after its end.
  bool judged = false, again = false;
  for (t += 100 * kProbeMs; t < 6 * kProbeSecond; t += 100 * kProbeMs) {
    const uint64_t estimate = t >= 4 * kProbeSecond + 500 * kProbeMs ? 600000 : 300000;
    JexClientProbeInput next = ProbeInput(t, estimate, 200000);
    JexClientProbeStep step = JexClientProbeUpdate(&p, &next);
    if (step.judged != 0) {
      EXPECT_EQ(step.judged, 1);
      judged = true;
    }
    if (step.started) {
      // After one that lifted it: twice the estimate, for the longer time.
      again = true;
      EXPECT_EQ(step.pacingRate, 1200000u);
      EXPECT_EQ(p.clusterLength, JEX_CLIENT_PROBE_LENGTH);
      break;
    }
  }
  EXPECT_TRUE(judged);
  EXPECT_TRUE(again);
  EXPECT_EQ(p.lifted, 1u);
}

TEST(ClientProbe, AFallAfterAClusterThatLiftedTheEstimateStartsTheNextAtOneAndAHalf) {
  JexClientProbe p;
  ProbeFallTo(&p, 300000, 4 * kProbeSecond);
  int64_t t = 4 * kProbeSecond;
  JexClientProbeInput in = ProbeInput(t, 300000, 150000);
  ASSERT_TRUE(JexClientProbeUpdate(&p, &in).started);
  // Lifted to 600 kbit/s, which the encoders fill; then cut to 400 at 5 s
  // (the path narrow again) and climbing 20 % a second from there, the
  // encoders at half of it.
  std::vector<JexClientProbeStep> started;
  double estimate = 300000;
  for (t += 100 * kProbeMs; t < 14 * kProbeSecond; t += 100 * kProbeMs) {
    if (t == 4 * kProbeSecond + 500 * kProbeMs) estimate = 600000;
    if (t == 5 * kProbeSecond) estimate = 400000;
    if (t > 5 * kProbeSecond) estimate *= pow(1.2, 0.1);
    const uint64_t sent = t < 5 * kProbeSecond ? (uint64_t)estimate * 9 / 10
                                               : (uint64_t)estimate / 2;
    JexClientProbeInput next = ProbeInput(t, (uint64_t)estimate, sent);
    JexClientProbeStep step = JexClientProbeUpdate(&p, &next);
    if (step.started) {
      EXPECT_EQ(step.pacingRate, (uint64_t)estimate * 3 / 2);
      EXPECT_EQ(p.clusterLength, JEX_CLIENT_PROBE_FIRST_LENGTH);
      EXPECT_GE(t, 7500 * kProbeMs);  // calm for 2.5 s after the cut first
      started.push_back(step);
      break;
    }
  }
  EXPECT_EQ(started.size(), 1u);
  EXPECT_EQ(p.lifted, 1u);
}

// An estimate through a fall at 10 s to a path of about 300 kbit/s and the
// restore at 25 s, in kbit/s, sampled every 100 ms; the encoders send 80 %
// of it.
struct ProbeTraceCase {
  const char* name;
  double (*estimate)(double seconds);
};

// Held from each point to the next.
double ProbeHeld(const double (*points)[2], size_t n, double t) {
  double e = points[0][1];
  for (size_t i = 0; i < n && points[i][0] <= t; ++i) e = points[i][1];
  return e;
}

TEST(ClientProbe,
     NoClusterWhileTheNarrowPathCarriesWhatTheEstimateClimbedBackToOneAfterTheRestore) {
  const ProbeTraceCase cases[] = {
      // A drop-tail path's estimate as a call logged it: the first cut of
      // the fall above the narrow capacity, a climb back to it, cuts at it.
      {"as logged: cut to 450, then 228, climbs back to 296-336 and is cut there",
       [](double t) {
         static const double points[][2] = {
             {0, 1500},    {5, 1800},    {11.09, 450},  {12.17, 228},  {13.95, 259},
             {14.99, 296}, {16.0, 221},  {17.08, 261},  {18.14, 303},  {19.24, 336},
             {20.35, 227}, {21.35, 290}, {22.61, 322},  {23.66, 285},  {25.97, 318},
             {27.1, 465},  {28.14, 758}, {29.15, 1120}, {30.16, 1667}, {31.2, 1800}};
         return ProbeHeld(points, sizeof points / sizeof points[0], t);
       }},
      // The fall cut too deep: from 180 the climb back to the narrow
      // capacity passes a quarter over where it last fell from.
      {"cut to 255, 212, 180, climbs to 300 over 3 s, cut to 260 every 4 s",
       [](double t) {
         if (t < 10.5) return 1800.0;
         if (t < 11.5) return 255.0;
         if (t < 12.5) return 212.0;
         if (t < 15.5) return 180 + 40 * (t - 12.5);
         if (t < 25.5) {
           const double in = fmod(t - 15.5, 4.0);  // a cut to 260 at 2 s of each 4
           return in < 2 ? 300.0 : 260 + 40 * std::min(1.0, in - 2);
         }
         return std::min(1800.0, 300 * pow(1.35, t - 25.5));
       }},
      {"stands at 290 the whole spell, a 10 % cut every 3 s",
       [](double t) {
         if (t < 10.3) return 1800.0;
         if (t < 25.3) return fmod(t - 10.3, 3.0) < 0.5 ? 261.0 : 290.0;
         return std::min(1800.0, 290 * pow(1.4, t - 25.3));
       }},
  };
  for (const ProbeTraceCase& c : cases) {
    SCOPED_TRACE(c.name);
    JexClientProbe p;
    JexClientProbeReset(&p);
    int64_t first = INT64_MAX;
    for (int64_t t = 0; t < 35 * kProbeSecond; t += 100 * kProbeMs) {
      const uint64_t estimate = (uint64_t)(c.estimate((double)t / kProbeSecond) * 1000);
      JexClientProbeInput in = ProbeInput(t, estimate, estimate * 4 / 5);
      JexClientProbeStep step = JexClientProbeUpdate(&p, &in);
      if (!step.started) continue;
      EXPECT_GE(t, 25 * kProbeSecond) << "a cluster at " << (double)t / kProbeSecond << " s";
      if (first == INT64_MAX) {
        first = t;
        EXPECT_EQ(step.pacingRate, estimate * 3 / 2);
        // What the narrow path carried, which the estimate passed by a
        // quarter.
        EXPECT_GE(step.narrow, 280000u);
        EXPECT_LE(step.narrow * 5, estimate * 4);
      }
    }
    ASSERT_NE(first, INT64_MAX);
    EXPECT_LE(first, 28 * kProbeSecond);
  }
}

// The scripted path, in steps of 10 ms: a bottleneck of 2000 kbit/s that
// falls to 300 at 10 s and comes back at 25 s, and drops what it cannot
// carry; a receiver's estimate as the receivers here make it, which the
// sender takes as its own: a loss cuts it to 85 % of what arrived over
// the last half second, at most every 300 ms, and that is the capacity
// the path showed; near it the estimate grows by 40 kbit/s a second, far
// from it (none known, or a quarter and 57.6 kbit/s more arriving than
// it: the path changed) by 60 % a second; what arrives with no loss for
// half a second it takes at once, and it never stands above 1.5 times what
// arrives and 100 kbit/s. A camera sends 80 % of its target (at most 850
// kbit/s) and follows a higher one over a second, a lower one at once; the
// probe's bytes go at the rate the cluster leaves beside it.
struct ProbeScriptedPath {
  bool probes = false;
  JexClientProbe probe;
  double estimate = 300000;
  double camera = 0;
  std::deque<double> arrived;  // bit/s of each step of the last half second
  double arrivedSum = 0;
  int64_t lossAt = INT64_MIN, cutAt = INT64_MIN;
  double capacity = 0;  // the path's at the last cut; 0 none
  int64_t firstCluster = INT64_MAX;
  uint64_t probeBytes = 0, probeRate = 0;

  static double Capacity(int64_t t) {
    return t < 10 * kProbeSecond ? 2000000 : t < 25 * kProbeSecond ? 300000 : 2000000;
  }

  // Runs to end; returns the seconds after the restore at 25 s until the
  // estimate stands at 80 % of what it was before the fall (1e9: never).
  double Run(int64_t end) {
    JexClientProbeReset(&probe);
    double before = 0, back = -1;
    const int64_t step = 10 * kProbeMs;
    for (int64_t t = 0; t < end; t += step) {
      if (t % (100 * kProbeMs) == 0) {
        const double target = std::min(estimate, 850000.0 / 0.8);
        const double want = 0.8 * target;
        camera = want > camera ? camera + (want - camera) * 0.1 : want;
        if (probes) {
          JexClientProbeInput in;
          in.now = t;
          in.estimate = (uint64_t)estimate;
          in.sent = (uint64_t)camera;
          in.most = 2000000;
          in.queueDelay = 0;
          in.lossLimited = false;
          in.lossAt = lossAt;
          in.roundTrip = 0;
          JexClientProbeStep st = JexClientProbeUpdate(&probe, &in);
          if (st.started && firstCluster == INT64_MAX) firstCluster = t;
          probeBytes += st.bytes;
          JexClientProbeQueued(&probe, st.bytes);
          probeRate = st.pacingRate > (uint64_t)camera ? st.pacingRate - (uint64_t)camera : 0;
          if (getenv("ZELKA_PROBE_TRACE") != nullptr &&
              (st.started || st.judged != 0 || t % kProbeSecond == 0))
            printf("%.1f s: estimate %.0f camera %.0f started %d judged %d\n",
                   (double)t / kProbeSecond, estimate, camera, (int)st.started, (int)st.judged);
        }
      }
      // What goes out this step: the camera, and the probe's bytes at the
      // rate the cluster leaves it.
      double sent = camera;
      if (probeBytes > 0 && probeRate > 0) {
        const uint64_t bytes = std::min<uint64_t>(probeBytes, probeRate * step / 8 / kProbeSecond);
        probeBytes -= bytes;
        sent += (double)bytes * 8 * kProbeSecond / step;
      }
      const double through = std::min(sent, Capacity(t));
      if (sent > Capacity(t) * 1.05) lossAt = t;
      arrived.push_back(through);
      arrivedSum += through;
      if (arrived.size() > 50) {
        arrivedSum -= arrived.front();
        arrived.pop_front();
      }
      const double incoming = arrivedSum / (double)arrived.size();
      if (lossAt == t && (cutAt == INT64_MIN || t - cutAt >= 300 * kProbeMs)) {
        estimate = std::min(estimate, 0.85 * incoming);
        capacity = incoming;
        cutAt = t;
      } else if (lossAt == INT64_MIN || t - lossAt >= kProbeSecond / 2) {
        if (capacity > 0 && incoming > 1.25 * capacity + 57600) capacity = 0;
        if (capacity > 0)
          estimate += 40000.0 * (double)step / kProbeSecond;
        else
          estimate *= pow(1.6, (double)step / kProbeSecond);
        if (incoming > estimate) estimate = incoming;
        estimate = std::min(estimate, 1.5 * incoming + 100000);
      }
      if (t == 9 * kProbeSecond) before = estimate;
      if (t >= 25 * kProbeSecond && back < 0 && estimate >= 0.8 * before)
        back = (double)(t - 25 * kProbeSecond) / kProbeSecond;
    }
    return back < 0 ? 1e9 : back;
  }
};

TEST(ClientProbe, AfterTheCapacityCameBackTheClustersShowItWithinFiveSeconds) {
  ProbeScriptedPath with;
  with.probes = true;
  const double backWith = with.Run(40 * kProbeSecond);
  ProbeScriptedPath without;
  without.probes = false;
  const double backWithout = without.Run(40 * kProbeSecond);
  EXPECT_LE(backWith, 5.0) << "without the clusters: " << backWithout << " s";
  EXPECT_GT(backWithout, 5.0) << "with the clusters: " << backWith << " s";
  EXPECT_GE(with.probe.lifted, 1u);
  // None while the path was narrow: there a cluster only fills the queue.
  EXPECT_GE(with.firstCluster, 25 * kProbeSecond);
  printf(
      "estimate back at 80 %% after the restore: %.1f s with the clusters (%u, %u lifted), "
      "%.1f s without\n",
      backWith, with.probe.clusters, with.probe.lifted, backWithout);
}

}  // namespace
