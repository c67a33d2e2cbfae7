#include "jex/mediapayload/jexdelaybasedrate.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace delaybasedrate_test {

namespace {

const int64_t kMs = 1000000;
const int64_t kSecond = 1000 * kMs;

// A closed loop on a scripted clock: a sender paces 1,200-byte packets at
// the estimate (as the receiver's feedback gives it, one way late), a
// drop-tail bottleneck of the capacity given with an 80 ms queue, and a
// receiver that feeds what arrives to the estimator.
struct Loop {
  JexDelayBasedRate rate;
  int64_t now = kSecond;
  int64_t nextSend = kSecond;
  int64_t bottleneckFree = 0;  // when the bottleneck has sent what it holds
  uint32_t capacity = 1000000;
  int64_t oneWay = 20 * kMs;
  std::deque<std::pair<int64_t, int64_t>> arrivals;  // arrival, bits
  std::deque<std::pair<int64_t, uint32_t>> feedback; // due, rate
  uint32_t senderRate;
  uint64_t dropped = 0, sent = 0;
  int64_t worstQueue = 0;
  // A forwarder stopped over [stopFrom, stopUntil): what is sent meanwhile
  // waits in its socket buffer (heldMost packets, the rest lost) and leaves
  // at its own pace when it goes on.
  int64_t stopFrom = 0, stopUntil = 0;
  uint32_t held = 0, heldMost = 40;

  explicit Loop(uint32_t start) : senderRate(start) { JexDelayBasedRateReset(&rate, start); }

  // With spanOnly, no rate (0) until what arrived in the window spans a
  // tenth of a second, as a rate tracker that has only just started again.
  bool spanOnly = false;
  uint32_t Incoming() const {
    uint64_t bits = 0;
    int64_t first = INT64_MAX, last = INT64_MIN;
    for (auto& a : arrivals)
      if (a.first > now - 500 * kMs && a.first <= now) {
        bits += a.second;
        first = std::min(first, a.first);
        last = std::max(last, a.first);
      }
    if (spanOnly && (first == INT64_MAX || last - first < 100 * kMs)) return 0;
    return (uint32_t)(bits * 2);
  }

  // Runs the loop for ms milliseconds of the clock.
  void Run(int64_t ms) {
    int64_t end = now + ms * kMs;
    const int64_t bits = 1200 * 8;
    while (nextSend < end) {
      now = nextSend;
      while (!feedback.empty() && feedback.front().first <= now) {
        senderRate = feedback.front().second;
        feedback.pop_front();
      }
      ++sent;
      if (now >= stopFrom && now < stopUntil) {
        if (held == heldMost) {
          ++dropped;
        } else {
          int64_t arrival = stopUntil + (int64_t)++held * 100000 + oneWay;  // 0.1 ms apart
          arrivals.push_back({arrival, bits});
          (void)JexDelayBasedRateOnPacket(&rate, 1, now, arrival);
          if (arrival > bottleneckFree) bottleneckFree = arrival - oneWay;
          // its feedback comes once it arrives
          feedback.push_back({arrival + oneWay, JexDelayBasedRateUpdate(&rate, arrival, Incoming(), 2 * oneWay)});
        }
        nextSend = now + bits * kSecond / std::max<uint32_t>(senderRate, 10000);
        continue;
      }
      int64_t service = bits * kSecond / capacity;
      int64_t start = std::max(now, bottleneckFree);
      int64_t queued = start - now;
      if (queued > worstQueue) worstQueue = queued;
      if (queued > 80 * kMs) {
        ++dropped;
      } else {
        bottleneckFree = start + service;
        int64_t arrival = bottleneckFree + oneWay;
        arrivals.push_back({arrival, bits});
        while (arrivals.front().first < arrival - kSecond) arrivals.pop_front();
        (void)JexDelayBasedRateOnPacket(&rate, 1, now, arrival);
        int64_t saved = now;
        now = arrival;
        uint32_t r = JexDelayBasedRateUpdate(&rate, arrival, Incoming(), 2 * oneWay);
        now = saved;
        feedback.push_back({arrival + oneWay, r});
      }
      nextSend = now + bits * kSecond / std::max<uint32_t>(senderRate, 10000);
    }
    now = end;
  }
};

}  // namespace

// Starting above a 1 Mbit/s bottleneck, the estimate comes down to it
// without a standing queue, and uses most of it.
TEST(DelayBasedRate, SettlesUnderTheBottleneck) {
  Loop loop(1500000);
  loop.Run(3000);
  loop.worstQueue = 0;
  uint64_t dropped = loop.dropped;
  loop.Run(10000);
  uint32_t r = JexDelayBasedRateGet(&loop.rate);
  EXPECT_LT(r, 1050000u);
  EXPECT_GT(r, 700000u);
  EXPECT_LT(loop.worstQueue, 80 * kMs);
  EXPECT_EQ(loop.dropped, dropped);
}

// A queue that grows (the capacity falls to 300 kbit/s) takes the estimate
// under it within a few hundred milliseconds; the capacity coming back
// lets it rise again.
TEST(DelayBasedRate, FollowsACapacityDropAndItsReturn) {
  Loop loop(600000);
  loop.capacity = 2000000;
  loop.Run(10000);
  uint32_t clean = JexDelayBasedRateGet(&loop.rate);
  EXPECT_GT(clean, 1000000u);
  loop.capacity = 300000;
  int64_t fellAfter = -1;
  for (int step = 0; step < 20 && fellAfter < 0; ++step) {
    loop.Run(50);
    if (JexDelayBasedRateGet(&loop.rate) <= 300000) fellAfter = (step + 1) * 50;
  }
  ASSERT_GE(fellAfter, 0) << "still " << JexDelayBasedRateGet(&loop.rate);
  EXPECT_LE(fellAfter, 600);
  loop.Run(5000);
  EXPECT_LT(JexDelayBasedRateGet(&loop.rate), 330000u);
  EXPECT_LT(JexDelayBasedRateGetQueuingDelay(&loop.rate), 80 * kMs);
  loop.capacity = 2000000;
  loop.Run(10000);
  EXPECT_GT(JexDelayBasedRateGet(&loop.rate), clean * 8 / 10);
}

// The capacity drop as a call meets it (2000 kbit/s, 300 from the 10th
// second, 2000 again 15 s later): the estimate under 300 kbit/s within a
// second of the step; from two seconds after it on, the bottleneck's queue
// stays under its 80 ms and nothing more is lost (no standing queue); and
// 80 % of the clean estimate comes back within 5 s of the restore: once
// more arrives than the path carried in the drop, the estimate grows at
// 60 % a second until its next overuse, not at the 8 % a second its last
// fall in the drop left it at (nor at the 40 % of a long spell without a
// queue, which took 5.5 s).
TEST(DelayBasedRate, ACapacityDropIsAnsweredWithinASecondAndItsReturnWithinFive) {
  Loop loop(600000);
  loop.capacity = 2000000;
  loop.Run(10000);
  const uint32_t clean = JexDelayBasedRateGet(&loop.rate);
  loop.capacity = 300000;
  int64_t under = -1;
  uint64_t dropped = 0;
  for (int step = 1; step <= 40; ++step) {
    loop.Run(50);
    if (step == 40) {
      loop.worstQueue = 0;
      dropped = loop.dropped;
    }
    if (under < 0 && JexDelayBasedRateGet(&loop.rate) < 300000) under = step * 50;
  }
  EXPECT_GE(under, 0) << "still " << JexDelayBasedRateGet(&loop.rate);
  EXPECT_LE(under, 1000);
  loop.Run(13000);
  EXPECT_LT(loop.worstQueue, 80 * kMs);
  EXPECT_EQ(loop.dropped, dropped);
  loop.capacity = 2000000;
  int64_t back = -1;
  for (int step = 1; step <= 140 && back < 0; ++step) {
    loop.Run(50);
    if (JexDelayBasedRateGet(&loop.rate) >= clean * 8 / 10) back = step * 50;
  }
  EXPECT_GE(back, 0) << "still " << JexDelayBasedRateGet(&loop.rate) << " of " << clean;
  EXPECT_LE(back, 5000);
}

// From a modest start (300 kbit/s, under what a narrow path carries) the
// estimate fills a wide path within a few seconds, and a narrow path's
// queue drops next to nothing while the start finds it. (Growing 8 % a
// second from such a start, a 2 Mbit/s path was still under half filled
// after five seconds.)
TEST(DelayBasedRate, AModestStartFillsAWidePathWithinSeconds) {
  struct Case {
    uint32_t capacity;
    uint32_t leastAfter5s, mostAfter5s;
  };
  const Case cases[] = {{2000000, 1000000, 3000000}, {1000000, 700000, 1100000},
                        {500000, 300000, 550000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    Loop loop(300000);
    loop.capacity = c.capacity;
    loop.Run(5000);
    uint32_t r = JexDelayBasedRateGet(&loop.rate);
    EXPECT_GE(r, c.leastAfter5s);
    EXPECT_LE(r, c.mostAfter5s);
    EXPECT_LE(loop.dropped, 5u);
  }
}

// A forwarder stopped for 3 s sends what it held in a burst when it goes
// on: neither the burst nor the gap's loss is congestion, and the rate the
// path carried before holds.
TEST(DelayBasedRate, AnOutageIsNoCongestion) {
  Loop loop(600000);
  loop.spanOnly = true;
  loop.Run(10000);
  uint32_t before = JexDelayBasedRateGet(&loop.rate);
  EXPECT_GT(before, 700000u);
  loop.stopFrom = loop.now;
  loop.stopUntil = loop.now + 3 * kSecond;
  loop.Run(3000);
  uint32_t least = UINT32_MAX;
  for (int step = 0; step < 60; ++step) {
    loop.Run(50);
    least = std::min(least, JexDelayBasedRateGet(&loop.rate));
  }
  EXPECT_GT(least, before / 2) << "before " << before;
  EXPECT_GT(JexDelayBasedRateGet(&loop.rate), before * 8 / 10);
}

// A delay that only jitters (what a busy relay adds) is not a queue.
TEST(DelayBasedRate, JitterAloneIsNoOveruse) {
  JexDelayBasedRate r;
  JexDelayBasedRateReset(&r, 500000);
  uint32_t seed = 7;
  bool overused = false;
  for (int i = 0; i < 3000; ++i) {
    seed = seed * 1103515245u + 12345u;
    int64_t send = kSecond + i * 10 * kMs;
    int64_t jitter = (int64_t)((seed >> 16) % 8) * kMs;
    overused |= JexDelayBasedRateOnPacket(&r, 9, send, send + 30 * kMs + jitter) ==
                JEX_DELAY_BASED_OVERUSE;
    (void)JexDelayBasedRateUpdate(&r, send + 30 * kMs + jitter, 900000, 60 * kMs);
  }
  EXPECT_FALSE(overused);
  EXPECT_GT(JexDelayBasedRateGet(&r), 500000u);
}

// Streams of two senders run on clocks far apart: each has its own trend,
// and a restarted clock (a jump of seconds) starts its trend again.
TEST(DelayBasedRate, StreamsOnTheirOwnClocks) {
  JexDelayBasedRate r;
  JexDelayBasedRateReset(&r, 500000);
  for (int i = 0; i < 2000; ++i) {
    int64_t t = kSecond + i * 5 * kMs;
    EXPECT_NE(JexDelayBasedRateOnPacket(&r, 1, t, t + 10 * kMs), JEX_DELAY_BASED_OVERUSE);
    EXPECT_NE(JexDelayBasedRateOnPacket(&r, 2, t - 3600 * kSecond, t + 11 * kMs),
              JEX_DELAY_BASED_OVERUSE);
    int64_t jump = i < 1000 ? 0 : 20 * kSecond;
    EXPECT_NE(JexDelayBasedRateOnPacket(&r, 3, t + jump, t + 12 * kMs), JEX_DELAY_BASED_OVERUSE);
  }
  EXPECT_LT(JexDelayBasedRateGetQueuingDelay(&r), 5 * kMs);
}

// A call's path as the demo's relays make it: a camera's pictures at 30 a
// second (every fourth, the base temporal layer's, 1.6 times the others'
// bits) and 50 audio packets a second, the pictures paced by a leaky
// bucket at what is left of the estimate (50 ms of the rate at once at the
// most), then two drop-tail bottlenecks of the capacity with an 80 ms
// queue each (the sender's leg and the receiver's), each followed by its
// forwarding box's timing noise (every packet up to `jitter` later, never
// before the one ahead of it), and the receiver's estimate reported back
// one way late, every 100 ms and at once on a fall. The clock starts far
// from 0, as the monotonic clock does.
struct NoisyPath {
  JexDelayBasedRate rate;
  uint32_t capacity;
  int64_t jitter;
  uint32_t seed = 1;
  int64_t oneWay = 20 * kMs;
  int64_t now = 1000 * kSecond;
  uint32_t senderRate;
  std::deque<std::pair<int64_t, uint32_t>> feedback;  // due, rate
  std::deque<std::pair<int64_t, int64_t>> arrivals;   // arrival, bits
  std::deque<int64_t> pacer;                          // bits of the packets waiting
  double level = 0;                                   // bits
  int64_t lastFill = now, nextFrame = now, nextAudio = now;
  uint32_t frames = 0;
  struct Hop {
    int64_t free = 0, last = 0;
  } hops[2];
  uint64_t delivered = 0, dropped = 0, offered = 0;
  std::vector<int64_t> waits;  // ns at the first bottleneck
  int64_t lastReport = 0;
  uint32_t reported = 0;
  // With loopStamps, the receiver stamps each packet as a socket loop's
  // pass did: with the return of the wait before the pass that read it,
  // held while the socket was readable in pass after pass, the waits ending
  // at a packet or after 30 ms. Without, each packet's own arrival.
  bool loopStamps = false;
  int64_t wake = 0, stamp = 0;
  bool wakeRead = false;

  NoisyPath(uint32_t capacityBps, int64_t jitterNs, uint32_t start)
      : capacity(capacityBps), jitter(jitterNs), senderRate(start) {
    JexDelayBasedRateReset(&rate, start);
  }
  int64_t Noise() {
    seed = seed * 1103515245u + 12345u;
    return jitter > 0 ? (int64_t)((seed >> 8) % (uint32_t)(jitter / 1000)) * 1000 : 0;
  }
  uint32_t Incoming() const {
    uint64_t bits = 0;
    for (auto& a : arrivals)
      if (a.first > now - 500 * kMs && a.first <= now) bits += a.second;
    return (uint32_t)(bits * 2);
  }
  // The arrival the receiver tells for a packet that arrived at `at` (the
  // packets come in arrival order).
  int64_t Stamp(int64_t at) {
    if (!loopStamps) return at;
    if (wake == 0) wake = stamp = at - 30 * kMs;
    if (at == wake && wakeRead) return stamp;  // read in the same pass
    int64_t previous = wake;
    bool held = wakeRead;
    while (wake + 30 * kMs < at) {  // waits that ended with nothing to read
      previous = wake += 30 * kMs;
      held = false;
    }
    wake = at;
    wakeRead = true;
    if (!held) stamp = previous;
    return stamp;
  }
  void Send(int64_t bits, uint32_t ssrc) {
    ++offered;
    int64_t at = now;
    for (int h = 0; h < 2; ++h) {
      Hop& hop = hops[h];
      int64_t start = std::max(at, hop.free);
      if (start - at > 80 * kMs) {
        ++dropped;
        return;
      }
      if (h == 0) waits.push_back(start - at);
      hop.free = start + bits * kSecond / capacity;
      hop.last = std::max(hop.last, hop.free + oneWay / 2 + Noise());
      at = hop.last;
    }
    delivered += bits;
    arrivals.push_back({at, bits});
    while (arrivals.front().first < at - kSecond) arrivals.pop_front();
    const int64_t stamped = Stamp(at);
    (void)JexDelayBasedRateOnPacket(&rate, ssrc, now, stamped);
    int64_t sent = now;
    now = at;
    uint32_t r = JexDelayBasedRateUpdate(&rate, stamped, Incoming(), 2 * oneWay);
    now = sent;
    if (at - lastReport >= 100 * kMs || (uint64_t)r * 100 < (uint64_t)reported * 97) {
      lastReport = at;
      reported = r;
      feedback.push_back({at + oneWay, r});
    }
  }
  // Runs for ms milliseconds of the clock, in steps of a millisecond.
  void Run(int64_t ms) {
    const int64_t audioBits = 100 * 8, audioRate = 50 * audioBits;
    for (int64_t end = now + ms * kMs; now < end; now += kMs) {
      while (!feedback.empty() && feedback.front().first <= now) {
        senderRate = feedback.front().second;
        feedback.pop_front();
      }
      if (now >= nextAudio) {
        Send(audioBits, 2);
        nextAudio += 20 * kMs;
      }
      if (now >= nextFrame) {
        int64_t video = std::max<int64_t>((int64_t)senderRate - audioRate, 20000);
        int64_t bits = video / 30 * (frames++ % 4 == 0 ? 8 : 4) / 5;
        for (; bits > 0; bits -= 1200 * 8) pacer.push_back(std::min<int64_t>(bits, 1200 * 8));
        nextFrame += kSecond / 30;
      }
      const double paced = std::max<int64_t>((int64_t)senderRate - audioRate, 20000);
      level = std::min(level + paced * (double)(now - lastFill) / kSecond, paced * 0.05);
      lastFill = now;
      while (!pacer.empty() && level > 0) {
        level -= (double)pacer.front();
        Send(pacer.front(), 1);
        pacer.pop_front();
      }
    }
  }
};

// On such a path the estimate tells the forwarding boxes' noise and the
// pictures' own bursts from a queue: from the 5th second on the sender
// uses 85 % of the link and more, the bottleneck drops under 1 % of what
// reaches it and its median wait stays short. At 250 kbit/s the start rate
// (300) fills the first queue at once: a queue that stands full shows no
// growing delay, only its level, and was taken for none (the estimate grew
// to 1.5 times what arrived, every other packet was dropped, the median
// wait was the queue's whole 80 ms).
TEST(DelayBasedRate, ANoisyDropTailPathIsUsedWithoutAStandingQueue) {
  struct Case {
    uint32_t capacity;
    int64_t jitterMs;
  };
  const Case cases[] = {{250000, 5}, {250000, 10}, {500000, 5},
                        {500000, 10}, {1000000, 5}, {1000000, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.capacity / 1000) + " kbit/s, " + std::to_string(c.jitterMs) +
                 " ms of noise");
    NoisyPath path(c.capacity, c.jitterMs * kMs, 300000);
    path.Run(5000);
    const uint64_t delivered = path.delivered, dropped = path.dropped, offered = path.offered;
    path.waits.clear();
    path.Run(20000);
    const double use = (double)(path.delivered - delivered) / (c.capacity * 20.0);
    EXPECT_GE(use, 0.85);
    EXPECT_LT((double)(path.dropped - dropped), 0.01 * (double)(path.offered - offered));
    std::vector<int64_t> w = path.waits;
    std::sort(w.begin(), w.end());
    ASSERT_FALSE(w.empty());
    EXPECT_LT(w[w.size() / 2], 40 * kMs) << "the median wait at the bottleneck";
  }
}

// The same paths with three draws of the noise each, the receiver telling
// each packet's own arrival, and telling it as a socket loop's pass does
// (the return of the wait before the pass that read it, held while pass
// after pass finds the socket readable: up to a 30 ms wait early, and one
// time for a whole burst). Fed its own arrivals the estimate keeps the
// goals on every draw. Fed the loop's times it grew past the link and kept
// the queue full (5-30 % dropped, the median wait 20-75 ms where its own
// arrivals give 12-21 ms): those figures are kept as the test's properties.
TEST(DelayBasedRate, EachPacketsOwnArrivalNotTheLoopsKeepsTheGoalsOnEveryDraw) {
  struct Case {
    uint32_t capacity;
    int64_t jitterMs;
  };
  const Case cases[] = {{250000, 5}, {250000, 10}, {500000, 5},
                        {500000, 10}, {1000000, 5}, {1000000, 10}};
  for (bool loop : {false, true}) {
    for (const Case& c : cases) {
      for (uint32_t seed : {1u, 2u, 3u}) {
        const std::string name = std::string(loop ? "loop" : "own") + " " +
                                 std::to_string(c.capacity / 1000) + " kbit/s " +
                                 std::to_string(c.jitterMs) + " ms draw " + std::to_string(seed);
        SCOPED_TRACE(name);
        NoisyPath path(c.capacity, c.jitterMs * kMs, 300000);
        path.seed = seed;
        path.loopStamps = loop;
        path.Run(5000);
        const uint64_t delivered = path.delivered, dropped = path.dropped;
        const uint64_t offered = path.offered;
        path.waits.clear();
        path.Run(20000);
        const double use = (double)(path.delivered - delivered) / (c.capacity * 20.0);
        const double lost = (double)(path.dropped - dropped) / (double)(path.offered - offered);
        std::vector<int64_t> w = path.waits;
        std::sort(w.begin(), w.end());
        ASSERT_FALSE(w.empty());
        const int64_t median = w[w.size() / 2];
        if (loop) {
          char figures[96];
          snprintf(figures, sizeof figures, "use %.3f dropped %.4f median wait %.1f ms", use, lost,
                   (double)median / (double)kMs);
          ::testing::Test::RecordProperty(name, figures);
          continue;
        }
        EXPECT_GE(use, 0.85);
        EXPECT_LT(lost, 0.01);
        EXPECT_LT(median, 40 * kMs) << "the median wait at the bottleneck";
      }
    }
  }
}

// A sender that starts well above a narrow link (a camera's first
// pictures, layers stepped up on a target the link never had) fills the
// drop-tail queue before the first cut, and the queue then stands full with
// no delay growing: the estimate finds it by its level and drains it within
// a few seconds. Taken for no queue, the estimate went on growing to half
// again what arrived, and two packets in five were dropped for as long as
// the call lasted, the top layer sent on into the full queue.
TEST(DelayBasedRate, AQueueFullFromTheStartIsFoundAndDrained) {
  NoisyPath path(250000, 5 * kMs, 600000);
  path.Run(4000);
  const uint64_t dropped = path.dropped, offered = path.offered, delivered = path.delivered;
  path.waits.clear();
  path.Run(10000);
  EXPECT_LT(JexDelayBasedRateGet(&path.rate), 250000u * 12 / 10);
  EXPECT_LT((double)(path.dropped - dropped), 0.01 * (double)(path.offered - offered));
  std::vector<int64_t> w = path.waits;
  std::sort(w.begin(), w.end());
  ASSERT_FALSE(w.empty());
  EXPECT_LT(w[w.size() / 2], 40 * kMs) << "the median wait at the bottleneck";
  EXPECT_GE((double)(path.delivered - delivered) / (250000 * 10.0), 0.85);
}

// A receiver whose socket thread runs late (a loaded machine, a CPU quota)
// stamps what it reads together with the time it woke, every 10 to 25 ms:
// neither that nor the queue its reads seem to show is overuse.
TEST(DelayBasedRate, ALateReaderIsNoQueue) {
  JexDelayBasedRate r;
  JexDelayBasedRateReset(&r, 500000);
  uint32_t seed = 11;
  int overuses = 0, previous = JEX_DELAY_BASED_NORMAL;
  int64_t wake = 1000 * kSecond;
  for (int i = 0; i < 4000; ++i) {
    const int64_t send = 1000 * kSecond + i * 5 * kMs;
    const int64_t reached = send + 30 * kMs;
    while (wake < reached) {
      seed = seed * 1103515245u + 12345u;
      wake += (10 + (int64_t)((seed >> 16) % 16)) * kMs;
    }
    const int32_t usage = JexDelayBasedRateOnPacket(&r, 9, send, wake);
    overuses += usage == JEX_DELAY_BASED_OVERUSE && previous != JEX_DELAY_BASED_OVERUSE;
    previous = usage;
    (void)JexDelayBasedRateUpdate(&r, wake, 900000, 60 * kMs);
  }
  EXPECT_EQ(overuses, 0);
  EXPECT_GT(JexDelayBasedRateGet(&r), 500000u);
}

// Whether what arrives after an overuse is a capacity that came back (the
// rate then grows at 60 % a second): a quarter more than the path carried
// at its last overuse, beyond the noise of counting a few packets in half
// a second, while no queue stands. On a narrow path a quarter more than
// what one overuse counted is within that noise, and what arrives over the
// path's rate while a queue stands is the queue draining (a token bucket's
// burst): taken for a capacity that came back, either grew the rate at its
// fastest into a full queue.
TEST(DelayBasedRate, ACapacityComesBackOnlyBeyondTheCountsNoiseAndWithNoQueue) {
  struct Case {
    const char* what;
    double carried;     // bits/s at the last overuse
    uint32_t incoming;  // bits/s arriving now
    int64_t standingMs;
    bool cameBack;
  };
  const Case cases[] = {
      {"a narrow path's count, a third more", 160000, 212000, 0, false},
      {"a narrow path's count, two thirds more", 160000, 270000, 0, true},
      {"300 kbit/s, back at 2 Mbit/s", 300000, 400000, 0, true},
      {"a wide path, a quarter more", 1000000, 1300000, 0, true},
      {"a wide path, a tenth more", 1000000, 1100000, 0, false},
      {"a queue draining over the path's rate", 300000, 420000, 40, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JexDelayBasedRate r;
    JexDelayBasedRateReset(&r, 300000);
    const int64_t t0 = 1000 * kSecond;
    for (int i = 0; i < 10; ++i)
      (void)JexDelayBasedRateOnPacket(&r, 1, t0 + i * 20 * kMs, t0 + i * 20 * kMs + 20 * kMs);
    (void)JexDelayBasedRateUpdate(&r, t0 + 200 * kMs, 0, 40 * kMs);
    r.usage = JEX_DELAY_BASED_NORMAL;
    r.rate = (uint32_t)c.carried;
    r.capacity = -1;
    r.carried = c.carried;
    r.lastDecrease = t0;
    for (int64_t& f : r.calm) f = 0;
    r.standingQueue = c.standingMs * kMs;
    (void)JexDelayBasedRateUpdate(&r, t0 + 300 * kMs, c.incoming, 40 * kMs);
    EXPECT_EQ(r.cameBack != 0, c.cameBack);
  }
}

}  // namespace delaybasedrate_test
