// The resend budget on virtual times: a stream that sends one packet every
// 10 ms is repaired in full under ordinary loss (each loss asked for once,
// some asked for again a round trip later), while a NACK storm (hundreds of
// entries every millisecond) gets no more than about the stream's own bytes
// resent in any second; a slow stream keeps the floor.
#include "jex/packetcache/jexrtpresendbudget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <utility>

namespace {

const int64_t kMs = 1000000;

struct Outcome {
  uint64_t sent = 0;              // bytes the stream sent
  uint64_t asked = 0;             // resends asked for
  uint64_t granted = 0;           // resends allowed
  uint64_t mostInASecond = 0;     // the most bytes resent in any second (1 ms steps)
  uint64_t sentInThatSecond = 0;  // what the stream sent in that second
};

// Runs the stream for seconds: a packet of size bytes every 10 ms; every
// lossEvery-th packet is asked for 20 ms after it was sent, and every
// second one of those once more 100 ms later (its resend lost too); with
// storm, each millisecond asks for storm resends of the stream's packets.
Outcome RunStream(JexRtpResendBudget* b, uint64_t size, int seconds, int lossEvery, int storm) {
  Outcome o;
  std::deque<std::pair<int64_t, uint64_t>> resent, sent;  // {time, bytes} of the last second
  std::deque<std::pair<int64_t, int>> asks;               // {when, repeats left}
  const int64_t start = 1000 * kMs;
  int packet = 0;
  for (int64_t now = start; now < start + seconds * 1000 * kMs; now += kMs) {
    if ((now - start) % (10 * kMs) == 0) {
      JexRtpResendBudgetAddSent(b, size, now);
      o.sent += size;
      sent.emplace_back(now, size);
      if (lossEvery != 0 && packet % lossEvery == 0) asks.emplace_back(now + 20 * kMs, 1);
      ++packet;
    }
    auto ask = [&] {
      ++o.asked;
      if (!JexRtpResendBudgetTake(b, size, now)) return;
      ++o.granted;
      resent.emplace_back(now, size);
    };
    while (!asks.empty() && asks.front().first <= now) {
      auto [when, again] = asks.front();
      asks.pop_front();
      ask();
      if (again > 0 && o.asked % 2 == 0) asks.emplace_back(when + 100 * kMs, again - 1);
    }
    for (int i = 0; i < storm; ++i) ask();
    while (!resent.empty() && resent.front().first <= now - 1000 * kMs) resent.pop_front();
    while (!sent.empty() && sent.front().first <= now - 1000 * kMs) sent.pop_front();
    uint64_t inSecond = 0, sentInSecond = 0;
    for (auto& r : resent) inSecond += r.second;
    for (auto& s : sent) sentInSecond += s.second;
    if (inSecond > o.mostInASecond) {
      o.mostInASecond = inSecond;
      o.sentInThatSecond = sentInSecond;
    }
  }
  return o;
}

TEST(RtpResendBudget, OrdinaryLossIsRepairedInFullAndAStormIsCutAtTheStreamsRate) {
  struct Case {
    const char* name;
    uint64_t size;  // bytes a packet (100 packets a second)
    int lossEvery;
    int storm;
    bool allGranted;
  } cases[] = {
      {"1 % loss", 1200, 100, 0, true},
      {"20 % loss", 1200, 5, 0, true},
      {"50 % loss", 1200, 2, 0, true},
      {"storm of 300 a millisecond", 1200, 0, 300, false},
      {"storm on a slow stream", 10, 0, 300, false},
      {"storm and 20 % loss", 1200, 5, 300, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JexRtpResendBudget b;
    JexRtpResendBudgetConstruct(&b);
    Outcome o = RunStream(&b, c.size, 3, c.lossEvery, c.storm);
    ASSERT_GT(o.asked, 0u);
    if (c.allGranted) {
      EXPECT_EQ(o.granted, o.asked);
      EXPECT_FALSE(b.spent);
      continue;
    }
    EXPECT_LT(o.granted, o.asked);
    EXPECT_TRUE(b.spent);
    // The stream's own second, or the floor for a slow stream; the 50 ms
    // slots may let one slot's worth more through at a window's edge.
    uint64_t bound = std::max<uint64_t>(o.sentInThatSecond, JEX_RTP_RESEND_BUDGET_FLOOR);
    EXPECT_LE(o.mostInASecond, bound + bound / 10) << "sent " << o.sentInThatSecond;
    // Without the budget every packet would be resent 300 times a millisecond.
    EXPECT_GE(o.mostInASecond, bound / 2);
  }
}

TEST(RtpResendBudget, ASpellOfRefusalsIsCountedAndEndsWhenTheWindowMovesOn) {
  JexRtpResendBudget b;
  JexRtpResendBudgetConstruct(&b);
  const int64_t t = 5000 * kMs;
  JexRtpResendBudgetAddSent(&b, 100000, t);
  EXPECT_EQ(JexRtpResendBudgetGetAllowance(&b, t), 100000u);
  EXPECT_TRUE(JexRtpResendBudgetTake(&b, 60000, t));
  EXPECT_TRUE(JexRtpResendBudgetTake(&b, 40000, t + 10 * kMs));
  EXPECT_EQ(JexRtpResendBudgetGetResent(&b, t + 10 * kMs), 100000u);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(JexRtpResendBudgetTake(&b, 1, t + 20 * kMs));
  EXPECT_TRUE(b.spent);
  EXPECT_EQ(b.refusedSinceSpent, 3u);
  // A second later the stream's bytes and the resends have left the window:
  // the floor is what a silent stream may resend.
  const int64_t later = t + 1000 * kMs;
  EXPECT_EQ(JexRtpResendBudgetGetResent(&b, later), 0u);
  EXPECT_EQ(JexRtpResendBudgetGetAllowance(&b, later), JEX_RTP_RESEND_BUDGET_FLOOR);
  EXPECT_TRUE(JexRtpResendBudgetTake(&b, 1000, later));
  EXPECT_FALSE(b.spent);
  EXPECT_EQ(b.lastSpell, 3u);
  EXPECT_EQ(b.refusedSinceSpent, 0u);
  EXPECT_FALSE(JexRtpResendBudgetTake(&b, JEX_RTP_RESEND_BUDGET_FLOOR, later));
  // The share is the owner's to set.
  b.percent = 50;
  JexRtpResendBudgetAddSent(&b, 200000, later);
  EXPECT_EQ(JexRtpResendBudgetGetAllowance(&b, later), 100000u);
}

// The path's capacity fell: the stream's last second was sent at the old
// rate, its target is the new one, and the resends keep to half of the
// target (four packets a second at the least) instead of the old rate.
// A target above the stream's rate, or none, leaves the stream's bound.
TEST(RtpResendBudget, TheResendsOfASecondKeepToHalfTheStreamsTarget) {
  struct Case {
    const char* name;
    uint32_t target;     // bit/s; 0: none given
    uint64_t allowance;  // bytes in the second
  } cases[] = {
      {"no target", 0, 71000},
      {"the target above the stream's rate", 2000000, 71000},
      {"the capacity fell to 300 kbit/s", 240000, 15000},
      {"a target of 40 kbit/s", 40000, JEX_RTP_RESEND_BUDGET_TARGET_FLOOR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JexRtpResendBudget b;
    JexRtpResendBudgetConstruct(&b);
    const int64_t t = 5000 * kMs;
    for (int i = 0; i < 20; ++i) JexRtpResendBudgetAddSent(&b, 3550, t - 950 * kMs + i * 50 * kMs);
    JexRtpResendBudgetSetTarget(&b, c.target);
    EXPECT_EQ(JexRtpResendBudgetGetAllowance(&b, t), c.allowance);
    uint64_t granted = 0;
    for (int i = 0; i < 100; ++i)
      if (JexRtpResendBudgetTake(&b, 1000, t)) granted += 1000;
    EXPECT_EQ(granted, c.allowance / 1000 * 1000);
  }
}

}  // namespace
