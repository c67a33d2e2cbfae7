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

// When the capacity falls, the resends of a second keep to half the new
// target, and the old size's lost pictures have spent that: of the key
// picture the encoder makes next, every packet is still resent once, and
// nothing more of it; the picture after it is refused as before. A key
// picture made within a second of that gets nothing past the allowance
// (never more than one key picture's bytes a second).
TEST(RtpResendBudget, AfterAFallTheNewestKeyPictureIsResentOncePastASpentAllowance) {
  JexRtpResendBudget b;
  JexRtpResendBudgetConstruct(&b);
  JexRtpResendBudgetSetTarget(&b, 240000);  // 30000 bytes a second; 15000 of resends
  int64_t t = 5000 * kMs;
  uint16_t seq = 100;
  // The last second at 560 kbit/s: more than twice the target.
  for (int i = 0; i < 70; ++i) JexRtpResendBudgetAddSentPacket(&b, seq++, 1000, false, t);
  uint64_t granted = 0;
  for (uint16_t n = 100; n < 140; ++n)
    if (JexRtpResendBudgetTakePacket(&b, n, 1000, t, nullptr)) granted += 1000;
  ASSERT_EQ(granted, 15000u);
  ASSERT_TRUE(b.spent);
  const uint64_t refused = b.refusedSinceSpent;
  // A key picture of four packets, then a picture of two.
  t += 30 * kMs;
  const uint16_t key = seq;
  for (int i = 0; i < 4; ++i) JexRtpResendBudgetAddSentPacket(&b, seq++, 300, true, t);
  const uint16_t after = seq;
  for (int i = 0; i < 2; ++i) JexRtpResendBudgetAddSentPacket(&b, seq++, 200, false, t);
  t += 20 * kMs;
  EXPECT_FALSE(JexRtpResendBudgetTakePacket(&b, after, 200, t, nullptr));
  EXPECT_FALSE(JexRtpResendBudgetTakePacket(&b, (uint16_t)(key - 1), 1000, t, nullptr));
  for (int i = 0; i < 4; ++i) {
    bool past = false;
    EXPECT_TRUE(JexRtpResendBudgetTakePacket(&b, (uint16_t)(key + i), 300, t, &past)) << i;
    EXPECT_TRUE(past);
  }
  EXPECT_EQ(JexRtpResendBudgetGetResent(&b, t), 16200u);
  EXPECT_FALSE(JexRtpResendBudgetTakePacket(&b, key, 300, t + 40 * kMs, nullptr)) << "once each";
  EXPECT_TRUE(b.spent) << "the spell goes on";
  EXPECT_EQ(b.refusedSinceSpent, refused + 3);
  // The next key picture, 200 ms on: within the second, so only the
  // allowance (still spent) stands.
  t += 200 * kMs;
  const uint16_t second = seq;
  for (int i = 0; i < 2; ++i) JexRtpResendBudgetAddSentPacket(&b, seq++, 300, true, t);
  JexRtpResendBudgetAddSentPacket(&b, seq++, 200, false, t);
  EXPECT_FALSE(JexRtpResendBudgetTakePacket(&b, second, 300, t + 10 * kMs, nullptr));
}

// A stream that spends its allowance at its own rate, within twice its
// target (a key picture that overflowed the queue itself, a storm), keeps
// to the allowance for its key picture too; the next fall of the capacity
// lets the newest key picture past it again.
TEST(RtpResendBudget, AtTheStreamsOwnRateAKeyPictureKeepsToTheAllowance) {
  JexRtpResendBudget b;
  JexRtpResendBudgetConstruct(&b);
  JexRtpResendBudgetSetTarget(&b, 240000);
  int64_t t = 5000 * kMs;
  uint16_t seq = 7;
  for (int i = 0; i < 20; ++i)
    JexRtpResendBudgetAddSentPacket(&b, seq++, 1000, false, t - 900 * kMs + i * 40 * kMs);
  const uint16_t key = seq;
  for (int i = 0; i < 3; ++i) JexRtpResendBudgetAddSentPacket(&b, seq++, 1000, true, t);
  for (int i = 0; i < 15; ++i)
    ASSERT_TRUE(JexRtpResendBudgetTakePacket(&b, (uint16_t)(7 + i), 1000, t, nullptr));
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(JexRtpResendBudgetTakePacket(&b, (uint16_t)(key + i), 1000, t, nullptr)) << i;
  EXPECT_FALSE(b.spellAfterFall);
  // Two seconds on, the target falls to 80 kbit/s under a stream at 240.
  t += 2000 * kMs;
  for (int i = 0; i < 30; ++i)
    JexRtpResendBudgetAddSentPacket(&b, seq++, 1000, false, t - 900 * kMs + i * 30 * kMs);
  JexRtpResendBudgetSetTarget(&b, 80000);  // 5000 bytes of resends a second
  const uint16_t small = seq;
  for (int i = 0; i < 3; ++i) JexRtpResendBudgetAddSentPacket(&b, seq++, 400, true, t);
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(JexRtpResendBudgetTakePacket(&b, (uint16_t)(small - 30 + i), 1000, t, nullptr));
  EXPECT_FALSE(JexRtpResendBudgetTakePacket(&b, (uint16_t)(small - 20), 1000, t, nullptr));
  EXPECT_TRUE(b.spellAfterFall);
  for (int i = 0; i < 3; ++i) {
    bool past = false;
    EXPECT_TRUE(JexRtpResendBudgetTakePacket(&b, (uint16_t)(small + i), 400, t, &past)) << i;
    EXPECT_TRUE(past);
  }
}

// A key picture larger than the allowance keeps to it after a fall too (a
// call's first, at a low first target): resent past it, the picture would
// more than double the resends of the second.
TEST(RtpResendBudget, AKeyPictureLargerThanTheAllowanceKeepsToIt) {
  JexRtpResendBudget b;
  JexRtpResendBudgetConstruct(&b);
  JexRtpResendBudgetSetTarget(&b, 80000);  // 5000 bytes of resends a second
  const int64_t t = 5000 * kMs;
  uint16_t seq = 1;
  for (int i = 0; i < 15; ++i) JexRtpResendBudgetAddSentPacket(&b, seq++, 1000, false, t);
  const uint16_t key = seq;
  for (int i = 0; i < 6; ++i) JexRtpResendBudgetAddSentPacket(&b, seq++, 1000, true, t);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(JexRtpResendBudgetTakePacket(&b, (uint16_t)(1 + i), 1000, t, nullptr));
  for (int i = 0; i < 6; ++i)
    EXPECT_FALSE(JexRtpResendBudgetTakePacket(&b, (uint16_t)(key + i), 1000, t, nullptr)) << i;
  EXPECT_TRUE(b.spellAfterFall) << "21 kB sent against 10 kB a second";
}

// Sequence numbers wrap: a key picture across 65535 is still one picture.
TEST(RtpResendBudget, AKeyPictureAcrossTheWrapOfItsNumbersIsOnePicture) {
  JexRtpResendBudget b;
  JexRtpResendBudgetConstruct(&b);
  JexRtpResendBudgetSetTarget(&b, 40000);  // the 4800-byte floor
  const int64_t t = 5000 * kMs;
  uint16_t seq = 65526;
  for (int i = 0; i < 8; ++i) JexRtpResendBudgetAddSentPacket(&b, seq++, 1200, false, t);
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(JexRtpResendBudgetTakePacket(&b, (uint16_t)(65530 + i), 1200, t, nullptr));
  const uint16_t key = seq;
  for (int i = 0; i < 6; ++i) JexRtpResendBudgetAddSentPacket(&b, seq++, 500, true, t);
  EXPECT_EQ(seq, 4);
  for (int i = 0; i < 6; ++i)
    EXPECT_TRUE(JexRtpResendBudgetTakePacket(&b, (uint16_t)(key + i), 500, t, nullptr)) << i;
  EXPECT_FALSE(JexRtpResendBudgetTakePacket(&b, (uint16_t)(key + 6), 500, t, nullptr));
  EXPECT_FALSE(JexRtpResendBudgetTakePacket(&b, (uint16_t)(key - 5), 500, t, nullptr));
}

}  // namespace
