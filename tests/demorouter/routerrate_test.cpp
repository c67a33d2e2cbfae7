// The router's per-leg rate control: the arithmetic of its meters and layer
// points, and on legs keyed by real DTLS handshakes without a network
// (tests/demorouter/routerlegs.h), with the rate control on a clock the
// test moves: a receiver's REMB is its leg's budget and is not forwarded;
// a receiver behind a narrow leg gets the base temporal layer of a VP8
// stream (renumbered, the layer sync and TL0PICIDX of what it gets kept)
// while another gets every packet; the sender hears what its uplink and
// its best receiver allow, not the narrow one's rate, and a show holding
// its base layer to what the narrow receiver leaves; the router's own send
// times go into what it forwards.
#include <gtest/gtest.h>

#include <string.h>

#include "demo/router/zelkademorouterpacket.h"
#include "demo/router/zelkademorouterrate.h"
#include "demorouter/routerlegs.h"

namespace routerrate_test {

const int64_t kMs = 1000000;

TEST(RouterRateMeter, CountsTheCompleteBinsOfTheLastSecond) {
  ZelkaRouterMeter m = {};
  const int64_t start = 1000 * kMs * 1000;  // some time after the clock's start
  EXPECT_EQ(ZelkaRouterMeterRate(&m, start), 0u) << "nothing counted";
  // 1250 bytes every 10 ms: 1 Mbit/s.
  for (int64_t t = 0; t < 2000 * kMs; t += 10 * kMs) ZelkaRouterMeterAdd(&m, start + t, 1250);
  EXPECT_EQ(ZelkaRouterMeterRate(&m, start + 2000 * kMs), 1000000u);
  // Half a second silent: the complete bins of the last second hold half.
  EXPECT_EQ(ZelkaRouterMeterRate(&m, start + 2500 * kMs), 444444u);  // 400 kbit in 0.9 s
  EXPECT_EQ(ZelkaRouterMeterRate(&m, start + 5000 * kMs), 0u) << "all of it older than a second";
  // Counting again after running dry: the rate of the bins since (a
  // stream's first second is not taken for a slower one); a time before
  // the newest bin counts in it.
  ZelkaRouterMeterAdd(&m, start + 5000 * kMs, 100);
  ZelkaRouterMeterAdd(&m, start + 4000 * kMs, 100);
  EXPECT_EQ(ZelkaRouterMeterRate(&m, start + 5000 * kMs), 0u) << "no complete bin yet";
  EXPECT_EQ(ZelkaRouterMeterRate(&m, start + 5100 * kMs), 16000u);
  EXPECT_EQ(ZelkaRouterMeterRate(&m, start + 5300 * kMs), 5333u);
}

TEST(RouterRatePoints, PointsRiseByLayerAndLeaveOutThoseThatBuyNothing) {
  struct Case {
    const char* name;
    uint64_t rates[ZELKA_ROUTER_MAX_SPATIAL][ZELKA_ROUTER_MAX_TEMPORAL];
    uint32_t spatial, temporal;
    std::vector<uint64_t> points;
    std::vector<std::pair<uint8_t, uint8_t>> tops;
  } const cases[] = {
      {"three temporal layers", {{60, 20, 20}}, 1, 3, {60, 80, 100}, {{0, 0}, {0, 1}, {0, 2}}},
      {"two spatial by two temporal",
       {{30, 10}, {60, 20}},
       2,
       2,
       {30, 40, 90, 120},
       {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
      {"a layer not seen buys nothing", {{50, 0, 30}}, 1, 3, {50, 80}, {{0, 0}, {0, 2}}},
      {"nothing measured: the whole stream", {{0}}, 1, 3, {0}, {{0, 2}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ZelkaRouterPoints p;
    ZelkaRouterLayerPoints(k.rates, k.spatial, k.temporal, &p);
    ASSERT_EQ(p.count, k.points.size());
    for (uint32_t i = 0; i < p.count; ++i) {
      EXPECT_EQ(p.rate[i], k.points[i]) << i;
      EXPECT_EQ(p.spatial[i], k.tops[i].first) << i;
      EXPECT_EQ(p.temporal[i], k.tops[i].second) << i;
    }
  }
}

TEST(RouterRatePoints, ABudgetStepsTheCostliestDownAndTheCheapestUpWithHeadroom) {
  ZelkaRouterPoints two[2];
  const uint64_t a[ZELKA_ROUTER_MAX_SPATIAL][ZELKA_ROUTER_MAX_TEMPORAL] = {{100, 50, 50}};
  const uint64_t b[ZELKA_ROUTER_MAX_SPATIAL][ZELKA_ROUTER_MAX_TEMPORAL] = {{300, 100, 100}};
  ZelkaRouterLayerPoints(a, 1, 3, &two[0]);  // 100, 150, 200
  ZelkaRouterLayerPoints(b, 1, 3, &two[1]);  // 300, 400, 500
  struct Case {
    const char* name;
    uint32_t current[2], highest[2];
    uint64_t avail;
    uint32_t chosen[2];
  } const cases[] = {
      {"room for all", {2, 2}, {2, 2}, 1000, {2, 2}},
      {"within the step-down share it keeps its points", {2, 2}, {2, 2}, 640, {2, 2}},
      {"past it the costliest steps down until it fits", {2, 2}, {2, 2}, 500, {2, 0}},
      {"never below the first point", {2, 2}, {2, 2}, 100, {0, 0}},
      {"a step up keeps headroom", {0, 0}, {2, 2}, 560, {1, 0}},
      {"the cheapest first", {0, 0}, {2, 2}, 2000, {2, 2}},
      {"not past the most it may take", {0, 0}, {0, 2}, 2000, {0, 2}},
      {"a lower most takes it down", {2, 2}, {1, 2}, 2000, {1, 2}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    uint32_t chosen[2];
    const uint64_t total = ZelkaRouterChoosePoints(two, k.current, k.highest, 2, k.avail, 115, 85, chosen);
    EXPECT_EQ(chosen[0], k.chosen[0]);
    EXPECT_EQ(chosen[1], k.chosen[1]);
    EXPECT_EQ(total, two[0].rate[chosen[0]] + two[1].rate[chosen[1]]);
  }
}

TEST(RouterVp8ReaderTest, ReadsTheTemporalLayerAndRefusesTruncations) {
  // X; I with a 15-bit picture id; L; T and K: TID 2, Y; then an inter frame's header.
  const uint8_t full[] = {0x90, 0xF0, 0x81, 0x23, 0x07, 0xA5, 0x01, 0xAA};
  ZelkaRouterVp9 v;
  ASSERT_TRUE(ZelkaRouterReadVp8(full, sizeof full, true, &v));
  EXPECT_TRUE(v.start);
  EXPECT_TRUE(v.end);
  EXPECT_TRUE(v.hasLayerIds);
  EXPECT_EQ(v.temporalId, 2);
  EXPECT_TRUE(v.switchUp);
  EXPECT_TRUE(v.hasPictureId);
  EXPECT_EQ(v.pictureId, 0x0123);
  EXPECT_TRUE(v.interPicture);
  const uint8_t key[] = {0x10, 0x00};  // no extension, start of partition 0, a key frame
  ASSERT_TRUE(ZelkaRouterReadVp8(key, sizeof key, false, &v));
  EXPECT_TRUE(v.start);
  EXPECT_FALSE(v.interPicture);
  EXPECT_FALSE(v.hasLayerIds);
  const uint8_t later[] = {0x81, 0x20, 0x40, 0x00};  // a later partition's packet, TID 1
  ASSERT_TRUE(ZelkaRouterReadVp8(later, sizeof later, false, &v));
  EXPECT_FALSE(v.start);
  EXPECT_EQ(v.temporalId, 1);
  for (size_t n = 0; n < sizeof full - 1; ++n)
    EXPECT_FALSE(ZelkaRouterReadVp8(full, n, false, &v)) << n << " bytes";
}

// ---- On legs

const uint32_t kSender = 0x0A0A0A0A;  // A's VP8
const uint8_t kVp8 = 96;
const uint8_t kAbsSendTime = 3;       // every leg's id of the absolute send time
const uint32_t kB = 0xB0B0B0B0, kC = 0xC0C0C0C0;

ZelkaDemoRouterMedia Media() {
  ZelkaDemoRouterMedia m;
  memset(&m, 0, sizeof m);
  m.payloadTypes[0] = {kVp8, "VP8", 90000, 0, 0};
  m.payloadTypeCount = 1;
  m.extensions[0].id = kAbsSendTime;
  snprintf(m.extensions[0].uri, sizeof m.extensions[0].uri, "%s",
           "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time");
  m.extensionCount = 1;
  m.extensionsListed = true;
  return m;
}

uint32_t AbsSendTime(int64_t ns) {
  return (uint32_t)(((ns % (64 * 1000 * kMs)) << 18) / (1000 * kMs)) & 0xFFFFFF;
}

// One packet of A's VP8 picture `picture` (the pattern 0, 2, 1, 2 of
// temporal ids; pictures 1 and 2 of each four layer syncs), sent at `ns`.
RouterBytes Vp8Rtp(uint16_t seq, uint32_t picture, bool first, bool last, size_t bytes, int64_t ns) {
  static const uint8_t kTid[4] = {0, 2, 1, 2};
  const uint8_t tid = kTid[picture % 4];
  const bool sync = picture % 4 == 1 || picture % 4 == 2;
  const uint32_t stamp = 3000 * picture, t = AbsSendTime(ns);
  RouterBytes p = {0x90, (uint8_t)(kVp8 | (last ? 0x80 : 0)), (uint8_t)(seq >> 8), (uint8_t)seq};
  p = RouterCat({p, RouterWord(stamp), RouterWord(kSender),
                 {0xBE, 0xDE, 0, 1, (uint8_t)(kAbsSendTime << 4 | 2), (uint8_t)(t >> 16),
                  (uint8_t)(t >> 8), (uint8_t)t},
                 {(uint8_t)(0x80 | (first ? 0x10 : 0)), 0xE0, (uint8_t)(0x80 | (picture >> 8 & 0x7F)),
                  (uint8_t)picture, (uint8_t)((picture + 3) / 4),
                  (uint8_t)(tid << 6 | (sync ? 0x20 : 0))}});
  p.push_back(0x01);  // an inter frame
  while (p.size() < bytes) p.push_back((uint8_t)(seq + p.size()));
  return p;
}

RouterBytes Remb(uint32_t from, uint64_t bitrate) {
  uint32_t e = 0;
  while (bitrate > 0x3FFFF) bitrate >>= 1, ++e;
  return RouterCat({{0x8f, 206, 0, 5},
                    RouterWord(from),
                    RouterWord(0),
                    {'R', 'E', 'M', 'B', 1, (uint8_t)(e << 2 | bitrate >> 16), (uint8_t)(bitrate >> 8),
                     (uint8_t)bitrate},
                    RouterWord(kSender)});
}

// The temporal id of a packet Vp8Rtp made: after the 12-byte header and
// 8 bytes of extension, the descriptor's X, I (two bytes), L and T bytes.
uint8_t TidOf(const RouterBytes& p) { return p[20 + 5] >> 6; }

class RouterRateTest : public ::testing::Test {
 protected:
  static int64_t Clock(void* self) { return static_cast<RouterRateTest*>(self)->now_; }
  void SetUp() override {
    ASSERT_TRUE(legs_.Ok()) << "the legs were not keyed";
    ZelkaDemoRouterSetClock(legs_.Router(), &Clock, this);
    ZelkaDemoRouterMedia m = Media();
    for (const char* leg : {"A", "B", "C"})
      ASSERT_TRUE(ZelkaDemoRouterSetMedia(legs_.Router(), leg, "video", &m));
  }
  void TearDown() override { ZelkaDemoRouterSetClock(legs_.Router(), nullptr, nullptr); }
  // A sends `seconds` of VP8 at 30 pictures a second from the clock on: a
  // base-layer picture in two packets of 1000 bytes, the others in one of
  // 600 (about 120 kbit/s of base layer, 250 in all); B and C send their
  // REMBs every 100 ms. What B and C are sent is taken.
  void Run(double seconds, uint64_t remb_b, uint64_t remb_c) {
    const int64_t end = now_ + (int64_t)(seconds * 1000) * kMs;
    for (; now_ < end; now_ += 33333333) {
      const bool base = picture_ % 4 == 0;
      for (int k = 0, n = base ? 2 : 1; k < n; ++k)
        legs_.SendRtp(0, Vp8Rtp(seq_++, picture_, k == 0, k + 1 == n, base ? 1000 : 600, now_));
      if (picture_ % 3 == 0) {
        legs_.SendRtcp(1, Remb(kB, remb_b));
        legs_.SendRtcp(2, Remb(kC, remb_c));
      }
      ++picture_;
      legs_.Pump();
      for (RouterBytes& p : legs_.TakeRtp(1)) toB_.push_back(p);
      for (RouterBytes& p : legs_.TakeRtp(2)) toC_.push_back(p);
      for (RouterBytes& p : legs_.TakeRtcp(0)) toA_.push_back(p);
    }
  }
  int64_t now_ = 5000 * 1000 * kMs;
  uint16_t seq_ = 1000;
  uint32_t picture_ = 0;
  std::vector<RouterBytes> toA_, toB_, toC_;
  RouterLegs legs_{{"A", "B", "C"}};
};

TEST_F(RouterRateTest, ANarrowReceiverGetsTheBaseLayerAndDoesNotHoldTheSenderDown) {
  Run(3.0, 2000000, 100000);
  ZelkaDemoRouterCounters c = {};
  ZelkaDemoRouterGetCounters(legs_.Router(), &c);
  EXPECT_GT(c.rembsTaken, 50u);
  // B gets every packet of the last second; C only the base layer's,
  // numbered on without gaps.
  const size_t lastSecond = 30 * 5 / 4;  // packets A sent in the last second
  ASSERT_GT(toB_.size(), lastSecond);
  ASSERT_GT(toC_.size(), 20u);
  std::vector<RouterBytes> tailC(toC_.end() - 20, toC_.end());
  for (size_t i = 0; i < tailC.size(); ++i) {
    EXPECT_EQ(TidOf(tailC[i]), 0) << i;
    if (i > 0)
      EXPECT_EQ((uint16_t)(tailC[i][2] << 8 | tailC[i][3]),
                (uint16_t)((tailC[i - 1][2] << 8 | tailC[i - 1][3]) + 1));
  }
  size_t upper = 0;
  for (size_t i = toB_.size() - lastSecond; i < toB_.size(); ++i) upper += TidOf(toB_[i]) != 0;
  EXPECT_GT(upper, lastSecond / 3) << "B gets the upper layers";
  ZelkaDemoRouterLayerStats limited = {};
  ASSERT_TRUE(ZelkaDemoRouterGetLayerStats(legs_.Router(), "C", kSender, &limited));
  EXPECT_EQ(limited.budgetTemporal, 0);
  EXPECT_EQ(limited.temporalTop, 0);
  EXPECT_FALSE(ZelkaDemoRouterGetLayerStats(legs_.Router(), "B", kSender, &limited))
      << "B's stream is not limited";
  // A hears the router's REMBs, none of its receivers', at more than C's
  // rate; and a show holding its base layer to what C leaves.
  uint64_t lastRemb = 0;
  uint32_t shows = 0, limit = 0;
  for (const RouterBytes& p : toA_) {
    ZelkaRouterRtcpCompound compound;
    ASSERT_TRUE(ZelkaRouterReadRtcp(p.data(), p.size(), &compound));
    for (uint32_t i = 0; i < compound.count; ++i) {
      const uint8_t* q = p.data() + compound.parts[i].offset;
      if (compound.parts[i].packetType != ZELKA_ROUTER_RTCP_PSFB || compound.parts[i].format != 15)
        continue;
      EXPECT_EQ(ZelkaRouterRead32(q + 4), 0x5A52u) << "from the router's own SSRC";
      if (memcmp(q + 12, "REMB", 4) == 0) {
        lastRemb = (uint64_t)((q[17] & 3) << 16 | q[18] << 8 | q[19]) << (q[17] >> 2);
        EXPECT_EQ(ZelkaRouterRead32(q + 20), kSender);
      } else if (q[12] == 'Q' && q[13] == 'z' && q[15] == 3) {
        ++shows;
        EXPECT_EQ(ZelkaRouterRead32(q + 8), kSender);
        EXPECT_EQ(q[17], 1 << 3);  // enable
        EXPECT_EQ(q[18], 1);
        if (compound.parts[i].length >= 24 && q[19] == (12 << 3 | 3)) limit = ZelkaRouterRead32(q + 20);
      }
    }
  }
  EXPECT_GT(lastRemb, 250000u) << "not held to C's 100 kbit/s";
  EXPECT_GE(shows, 1u);
  EXPECT_GT(limit, 0u);
  EXPECT_LE(limit, 100000u) << "the base layer held to what C leaves";
  ZelkaDemoRouterLegRates rates = {};
  ASSERT_TRUE(ZelkaDemoRouterGetLegRates(legs_.Router(), "C", &rates));
  EXPECT_EQ(rates.budget, 100000u);
  ASSERT_TRUE(ZelkaDemoRouterGetLegRates(legs_.Router(), "A", &rates));
  EXPECT_GT(rates.uplink, 0u);
  EXPECT_NEAR((double)rates.rembSent, (double)lastRemb, lastRemb / 1000.0) << "as REMB writes it";
}

TEST_F(RouterRateTest, WhatLeavesCarriesTheRoutersSendTime) {
  Run(0.5, 2000000, 2000000);
  ASSERT_FALSE(toB_.empty());
  const RouterBytes& p = toB_.back();
  ASSERT_EQ(p[12], 0xBE);
  ASSERT_EQ(p[16] >> 4, kAbsSendTime);
  const uint32_t t = (uint32_t)p[17] << 16 | (uint32_t)p[18] << 8 | p[19];
  // The last packet left at the clock's time of its picture, A's own stamp
  // being the same: the router's clock is the test's.
  EXPECT_EQ(t, AbsSendTime(now_ - 33333333));
}

// A budget that grows again lifts the limit: the upper layers come back
// from a base-layer picture on.
TEST_F(RouterRateTest, TheLayersComeBackWhenTheBudgetDoes) {
  Run(2.0, 2000000, 100000);
  toC_.clear();
  Run(3.0, 2000000, 2000000);
  ASSERT_GT(toC_.size(), 40u);
  size_t upper = 0;
  for (size_t i = toC_.size() - 30; i < toC_.size(); ++i) upper += TidOf(toC_[i]) != 0;
  EXPECT_GT(upper, 10u);
  ZelkaDemoRouterLayerStats limited = {};
  ASSERT_TRUE(ZelkaDemoRouterGetLayerStats(legs_.Router(), "C", kSender, &limited));
  EXPECT_EQ(limited.budgetTemporal, 7) << "every layer";
}

}  // namespace routerrate_test
