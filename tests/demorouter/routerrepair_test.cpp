// The router as a forwarding unit on lossy legs, on legs keyed by real DTLS
// handshakes without a network (tests/demorouter/routerlegs.h), losses made
// between the router and a leg's peer: a receiver's NACK is answered from
// that leg's history (as RTX on the leg's own numbers where it negotiated
// RTX) and never reaches the sender; a loss before the router is asked for
// once however many receivers ask, and its answer reaches each receiver
// once; key-frame requests reach the sender once per interval; SRTP takes
// a late resend once; reports and REMBs reach the sender as it should read
// them.
#include <gtest/gtest.h>

#include <algorithm>

#include <string.h>

#include "demo/router/zelkademorouterpacket.h"
#include "demorouter/routerlegs.h"
#include "jex/os/jexthread.h"

namespace routerrepair_test {

const uint32_t kMedia = 0x11111111;   // A's video
const uint32_t kResend = 0x11112222;  // A's retransmission SSRC
const uint32_t kRouter = 0x5A52;
const int64_t kMs = 1000000;

RouterBytes Payload(uint16_t seq) {
  RouterBytes p;
  for (int i = 0; i < 80; ++i) p.push_back((uint8_t)(seq * 7 + i));
  return p;
}
RouterBytes Rtp(uint16_t seq, uint8_t pt = 96, uint32_t ssrc = kMedia) {
  return RouterCat({{0x80, pt, (uint8_t)(seq >> 8), (uint8_t)seq},
                    RouterWord(3000u * seq),
                    RouterWord(ssrc),
                    Payload(seq)});
}
// A's RTX of its packet `original`, numbered `seq` on its retransmission SSRC.
RouterBytes Rtx(uint16_t seq, uint16_t original) {
  return RouterCat({{0x80, 97, (uint8_t)(seq >> 8), (uint8_t)seq},
                    RouterWord(3000u * original),
                    RouterWord(kResend),
                    {(uint8_t)(original >> 8), (uint8_t)original},
                    Payload(original)});
}
// A generic NACK from `from` for one packet of A's video.
RouterBytes Nack(uint32_t from, uint16_t seq) {
  return RouterCat({{0x81, 205, 0, 3},
                    RouterWord(from),
                    RouterWord(kMedia),
                    {(uint8_t)(seq >> 8), (uint8_t)seq, 0, 0}});
}
// A REMB from `from` for kMedia: mantissa << exponent bits/s.
RouterBytes Remb(uint32_t from, uint8_t exponent, uint32_t mantissa) {
  return RouterRemb(from, kMedia, exponent, mantissa);
}
RouterBytes Pli(uint32_t from) {
  return RouterCat({{0x81, 206, 0, 2}, RouterWord(from), RouterWord(kMedia)});
}
RouterBytes Fir(uint32_t from, uint8_t number) {
  return RouterCat(
      {{0x84, 206, 0, 4}, RouterWord(from), RouterWord(0), RouterWord(kMedia), {number, 0, 0, 0}});
}

uint16_t SeqOf(const RouterBytes& p) { return (uint16_t)(p[2] << 8 | p[3]); }
uint32_t SsrcOf(const RouterBytes& p) { return ZelkaRouterRead32(p.data() + 8); }

// A leg's VP8 and, where given, its rtx.
ZelkaDemoRouterMedia Media(uint8_t vp8, int rtx) {
  ZelkaDemoRouterMedia m;
  memset(&m, 0, sizeof m);
  m.payloadTypes[0] = {vp8, "VP8", 90000, 0, 0};
  m.payloadTypeCount = 1;
  if (rtx >= 0) {
    m.payloadTypes[1] = {(uint8_t)rtx, "rtx", 90000, 0, vp8};
    m.payloadTypeCount = 2;
  }
  return m;
}

class RouterRepairTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(legs_.Ok()) << "the legs were not keyed"; }
  ZelkaDemoRouterCounters Counters() {
    ZelkaDemoRouterCounters c = {};
    ZelkaDemoRouterGetCounters(legs_.Router(), &c);
    return c;
  }
  // A's media and its retransmission SSRC as A's offer pairs them; B
  // numbers VP8 and rtx otherwise; C and D have no rtx.
  void SetMedia() {
    ZelkaDemoRouterMedia a = Media(96, 97);
    a.streams[0] = {kMedia, kResend};
    a.streamCount = 1;
    ASSERT_TRUE(ZelkaDemoRouterSetMedia(legs_.Router(), "A", "video", &a));
    ZelkaDemoRouterMedia b = Media(100, 101);
    ASSERT_TRUE(ZelkaDemoRouterSetMedia(legs_.Router(), "B", "video", &b));
    ZelkaDemoRouterMedia plain = Media(96, -1);
    ASSERT_TRUE(ZelkaDemoRouterSetMedia(legs_.Router(), "C", "video", &plain));
    ASSERT_TRUE(ZelkaDemoRouterSetMedia(legs_.Router(), "D", "video", &plain));
  }
  void Send(uint16_t first, uint16_t last, uint16_t skip = 0) {
    for (uint16_t seq = first; seq <= last; ++seq)
      if (seq != skip) legs_.SendRtp(0, Rtp(seq));
    legs_.Pump();
  }
  // A's next picture, packets `first` and `first` + 1 (its last), and what
  // B's leg gets of it: until the end went again (`probed`; a slow
  // machine's ticks come late), else for twenty repair ticks.
  std::vector<RouterBytes> SendPictureEnd(uint16_t first, bool probed) {
    RouterBytes end = Rtp((uint16_t)(first + 1));
    end[1] |= 0x80;  // the picture's last packet
    legs_.SendRtp(0, Rtp(first));
    legs_.SendRtp(0, end);
    legs_.Pump();
    std::vector<RouterBytes> b = legs_.TakeRtp(1);
    for (int i = 0; i < (probed ? 300 : 20) && b.size() < 3; ++i) {
      JexThreadSleep(10 * kMs);
      legs_.Pump();
      for (RouterBytes& p : legs_.TakeRtp(1)) b.push_back(p);
    }
    return b;
  }
  RouterLegs legs_{{"A", "B", "C", "D"}};
};

// Packet 5 is lost on the way to B (which negotiated RTX) and to C (which
// did not): each one's NACK is answered from its own history, B's as RTX
// with B's rtx payload type on A's retransmission SSRC carrying the
// original number, C's as the packet it was sent. A hears of neither, and
// a NACK repeated at once gives no second resend.
TEST_F(RouterRepairTest, ALossOnTheReceiversLegIsRepairedFromTheHistory) {
  SetMedia();
  ZelkaDemoRouterSetAssumedRoundTrip(legs_.Router(), 10000 * kMs);  // resends held within it
  legs_.Lose([](size_t leg, const RouterBytes& d) {
    uint16_t seq;
    uint32_t ssrc;
    return (leg == 1 || leg == 2) && RouterLegs::RtpOf(d, &seq, &ssrc) && seq == 5;
  });
  Send(1, 10);
  legs_.Lose(nullptr);
  for (size_t leg : {1u, 2u}) EXPECT_EQ(legs_.TakeRtp(leg).size(), 9u) << leg;
  EXPECT_EQ(legs_.TakeRtp(3).size(), 10u);
  legs_.TakeRtcp(0);
  legs_.SendRtcp(1, Nack(0xB0B0B0B0, 5));
  legs_.SendRtcp(2, Nack(0xC0C0C0C0, 5));
  legs_.SendRtcp(2, Nack(0xC0C0C0C0, 5));  // at once again: no second resend
  legs_.Pump();

  std::vector<RouterBytes> b = legs_.TakeRtp(1);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(SsrcOf(b[0]), kResend) << "A's retransmission SSRC";
  EXPECT_EQ(b[0][1] & 0x7F, 101) << "B's own rtx payload type";
  EXPECT_EQ(RouterCat({{b[0][12], b[0][13]}}), RouterCat({{0, 5}})) << "the original number";
  EXPECT_EQ(RouterBytes(b[0].begin() + 14, b[0].end()), Payload(5));
  EXPECT_EQ(RouterCat({RouterBytes(b[0].begin() + 4, b[0].begin() + 8)}), RouterWord(3000u * 5));
  std::vector<RouterBytes> c = legs_.TakeRtp(2);
  ASSERT_EQ(c.size(), 1u) << "one resend for two NACKs at once";
  EXPECT_EQ(c[0], Rtp(5)) << "as C was sent it";
  EXPECT_TRUE(legs_.TakeRtp(3).empty());
  EXPECT_TRUE(legs_.TakeRtcp(0).empty()) << "no request reaches the sender";
  const ZelkaDemoRouterCounters k = Counters();
  EXPECT_EQ(k.resentFromHistory, 2u);
  EXPECT_EQ(k.resentAsRtx, 1u);
  EXPECT_EQ(k.resendsHeld, 1u);
  EXPECT_EQ(k.upstreamAsked, 0u);
  // The next RTX to B takes the next number of B's retransmission stream.
  legs_.Lose([](size_t leg, const RouterBytes& d) {
    uint16_t seq;
    uint32_t ssrc;
    return leg == 1 && RouterLegs::RtpOf(d, &seq, &ssrc) && seq == 12;
  });
  Send(11, 13);
  legs_.Lose(nullptr);
  legs_.TakeRtp(1);
  legs_.SendRtcp(1, Nack(0xB0B0B0B0, 12));
  legs_.Pump();
  std::vector<RouterBytes> again = legs_.TakeRtp(1);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(SeqOf(again[0]), (uint16_t)(SeqOf(b[0]) + 1));
}

// A receiver sees the loss of a picture's last packet only when the next
// picture comes. B and C lost packet 5 and asked for it; then the picture
// of 11 and 12 (its end) reaches every leg whole. Nothing follows it, so
// the router sends B 12 again as RTX, unasked (a tail probe), on B's rtx
// payload type and A's retransmission SSRC with the original number; C,
// which negotiated no RTX, and D, which lost nothing, get no probe, and A
// hears nothing of it. The resend figures give each receiver its own.
TEST_F(RouterRepairTest, APicturesLastPacketGoesAgainToALegThatLostPackets) {
  SetMedia();
  ZelkaDemoRouterSetAssumedRoundTrip(legs_.Router(), 0);
  legs_.Lose([](size_t leg, const RouterBytes& d) {
    uint16_t seq;
    uint32_t ssrc;
    return (leg == 1 || leg == 2) && RouterLegs::RtpOf(d, &seq, &ssrc) && seq == 5;
  });
  Send(1, 10);
  legs_.Lose(nullptr);
  legs_.SendRtcp(1, Nack(0xB0B0B0B0, 5));
  legs_.SendRtcp(2, Nack(0xC0C0C0C0, 5));
  legs_.Pump();
  for (size_t leg : {0u, 1u, 2u, 3u}) legs_.TakeRtp(leg);
  legs_.TakeRtcp(0);

  RouterBytes end = Rtp(12);
  end[1] |= 0x80;  // the picture's last packet
  legs_.SendRtp(0, Rtp(11));
  legs_.SendRtp(0, end);
  legs_.Pump();
  std::vector<RouterBytes> b = legs_.TakeRtp(1);  // the probe too, on a slow machine
  ASSERT_GE(b.size(), 2u);
  EXPECT_EQ(SeqOf(b[1]), 12u);
  EXPECT_EQ(b[1][1], 0x80 | 100) << "B's VP8, with the marker";
  for (int i = 0; i < 300 && b.size() < 3; ++i) {
    JexThreadSleep(10 * kMs);
    legs_.Pump();
    for (RouterBytes& p : legs_.TakeRtp(1)) b.push_back(p);
  }
  ASSERT_EQ(b.size(), 3u) << "the probe came";
  EXPECT_EQ(SsrcOf(b[2]), kResend) << "A's retransmission SSRC";
  EXPECT_EQ(b[2][1], 0x80 | 101) << "B's own rtx payload type, with the marker";
  EXPECT_EQ(RouterCat({{b[2][12], b[2][13]}}), RouterCat({{0, 12}})) << "the original number";
  EXPECT_EQ(RouterBytes(b[2].begin() + 14, b[2].end()), Payload(12));
  // Some ticks more: one probe a picture, and none to the other legs.
  for (int i = 0; i < 5; ++i) {
    JexThreadSleep(10 * kMs);
    legs_.Pump();
  }
  EXPECT_TRUE(legs_.TakeRtp(1).empty());
  EXPECT_EQ(legs_.TakeRtp(2).size(), 2u) << "C: the picture, no probe";
  EXPECT_EQ(legs_.TakeRtp(3).size(), 2u) << "D: the picture, no probe";
  EXPECT_TRUE(legs_.TakeRtcp(0).empty()) << "nothing reaches the sender";
  const ZelkaDemoRouterCounters k = Counters();
  EXPECT_EQ(k.tailProbes, 1u);
  EXPECT_EQ(k.resentFromHistory, 2u) << "the probe is not an answer";
  EXPECT_EQ(k.resentAsRtx, 1u);

  std::vector<ZelkaDemoRouterResendReport> reports(8);
  reports.resize(ZelkaDemoRouterGetResendReports(legs_.Router(), reports.data(), 8));
  ASSERT_EQ(reports.size(), 3u) << "B, C and D are sent A's video";
  for (const ZelkaDemoRouterResendReport& e : reports) {
    SCOPED_TRACE(e.receiverLegId);
    EXPECT_STREQ(e.legId, "A");
    EXPECT_STREQ(e.content, "video");
    EXPECT_EQ(e.ssrc, kMedia);
    const bool b = strcmp(e.receiverLegId, "B") == 0, c = strcmp(e.receiverLegId, "C") == 0;
    EXPECT_TRUE(b || c || strcmp(e.receiverLegId, "D") == 0);
    EXPECT_EQ(e.resent, b || c ? 1u : 0u);
    EXPECT_EQ(e.resentAsRtx, b ? 1u : 0u);
    EXPECT_EQ(e.tailProbes, b ? 1u : 0u);
    EXPECT_EQ(e.held, 0u);
  }
}

// A leg is probed only while its losses are a lossy path's, neither a
// well-used link's rare drops (a probe a picture would cost more than it
// rescues, and feed the drops) nor an overfilled link's many (as at a start
// above its rate), and while its receiver's estimate leaves room. B loses
// the case's packets among the first `last` and asks for them (and reports
// a REMB of `remb` bits/s, 0 none); the picture that ends with last + 2
// then reaches it whole, and its end goes again only where the share lost
// is 1-10 % and the estimate, if any, half again what it is sent.
struct ProbeShareCase {
  const char* name;
  uint16_t last;
  std::vector<uint16_t> lost;
  uint32_t remb;
  bool probed;
};

void PrintTo(const ProbeShareCase& c, std::ostream* os) { *os << c.name; }

class RouterProbeShareTest : public RouterRepairTest,
                             public ::testing::WithParamInterface<ProbeShareCase> {};

TEST_P(RouterProbeShareTest, ALegIsProbedOnlyWhileItLosesAFewPercent) {
  const ProbeShareCase& c = GetParam();
  SetMedia();
  ZelkaDemoRouterSetAssumedRoundTrip(legs_.Router(), 0);
  legs_.Lose([&](size_t leg, const RouterBytes& d) {
    uint16_t seq;
    uint32_t ssrc;
    return leg == 1 && RouterLegs::RtpOf(d, &seq, &ssrc) &&
           std::find(c.lost.begin(), c.lost.end(), seq) != c.lost.end();
  });
  Send(1, c.last);
  legs_.Lose(nullptr);
  for (uint16_t seq : c.lost) legs_.SendRtcp(1, Nack(0xB0B0B0B0, seq));
  if (c.remb != 0) legs_.SendRtcp(1, Remb(0xB0B0B0B0, 0, c.remb));
  legs_.Pump();
  for (size_t leg : {0u, 1u, 2u, 3u}) legs_.TakeRtp(leg);
  legs_.TakeRtcp(0);

  std::vector<RouterBytes> b = SendPictureEnd((uint16_t)(c.last + 1), c.probed);
  EXPECT_EQ(b.size(), c.probed ? 3u : 2u) << "the picture and, where probed, its end again";
  const ZelkaDemoRouterCounters k = Counters();
  EXPECT_EQ(k.tailProbes, c.probed ? 1u : 0u);
  EXPECT_EQ(k.resentFromHistory, c.lost.size()) << "every ask was answered";
}

INSTANTIATE_TEST_SUITE_P(Shares, RouterProbeShareTest,
                         ::testing::Values(
                             ProbeShareCase{"AThirdLost", 10, {2, 4, 6, 8}, 0, false},
                             ProbeShareCase{"OneInTwelve", 10, {5}, 0, true},
                             ProbeShareCase{"OneInTwoHundred", 200, {5}, 0, false},
                             // 1,000 bits/s, where the leg was sent far more
                             ProbeShareCase{"OneInTwelveNoRoom", 10, {5}, 1000, false},
                             // 200 kbit/s, several times what the leg was sent
                             ProbeShareCase{"OneInTwelveRoom", 10, {5}, 200000, true}),
                         [](const ::testing::TestParamInfo<ProbeShareCase>& i) {
                           return std::string(i.param.name);
                         });

// A leg's queue is judged against the least of its reports' round trips
// and what its ICE checks measured: a call that starts above its path's
// rate has the queue in its first reports already, and the reports alone
// would take it for the path's own. B's one report gives a round trip of
// 60 ms and more; B then loses one packet in twelve and asks for it (a
// lossy path's share, probed), and the end of the next picture goes again
// unless the checks measured the path at least 20 ms quicker.
struct QueueFloorCase {
  const char* name;
  int64_t iceMs;  // -1: the checks measured nothing
  bool probed;
};

void PrintTo(const QueueFloorCase& c, std::ostream* os) { *os << c.name; }

class RouterQueueFloorTest : public RouterRepairTest,
                             public ::testing::WithParamInterface<QueueFloorCase> {};

TEST_P(RouterQueueFloorTest, AQueueInEveryReportIsJudgedAgainstTheIceChecks) {
  const QueueFloorCase& c = GetParam();
  SetMedia();
  ZelkaDemoRouterSetAssumedRoundTrip(legs_.Router(), 0);
  ZelkaDemoRouterSetIceRoundTrip(legs_.Router(), c.iceMs < 0 ? -1 : c.iceMs * kMs);
  Send(1, 1);
  legs_.SendRtcp(0, RouterCat({{0x80, 200, 0, 6},
                               RouterWord(kMedia),
                               RouterWord(0x00012345),
                               RouterWord(0x67890000),
                               RouterWord(0),
                               RouterWord(1),
                               RouterWord(80)}));
  legs_.Pump();
  JexThreadSleep(60 * kMs);
  legs_.SendRtcp(1, RouterCat({{0x81, 201, 0, 7},
                               RouterWord(0xB0B0B0B0),
                               RouterWord(kMedia),
                               RouterWord(0),
                               RouterWord(1),
                               RouterWord(0),
                               RouterWord(0x23456789),
                               RouterWord(0)}));
  legs_.Pump();
  ZelkaDemoRouterRoundTrip trips[4];
  ASSERT_EQ(ZelkaDemoRouterGetRoundTrips(legs_.Router(), trips, 4), 1u) << "B's round trip";
  ASSERT_GE(trips[0].minMs, 60.0);
  legs_.Lose([&](size_t leg, const RouterBytes& d) {
    uint16_t seq;
    uint32_t ssrc;
    return leg == 1 && RouterLegs::RtpOf(d, &seq, &ssrc) && ssrc == kMedia && seq == 5;
  });
  Send(2, 10);
  legs_.Lose(nullptr);
  legs_.SendRtcp(1, Nack(0xB0B0B0B0, 5));
  legs_.Pump();
  for (size_t leg : {0u, 1u, 2u, 3u}) legs_.TakeRtp(leg);
  std::vector<RouterBytes> b = SendPictureEnd(11, c.probed);
  EXPECT_EQ(b.size(), c.probed ? 3u : 2u) << "the picture and, where probed, its end again";
  EXPECT_EQ(Counters().tailProbes, c.probed ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Floors, RouterQueueFloorTest,
                         ::testing::Values(QueueFloorCase{"NoChecksMeasured", -1, true},
                                           QueueFloorCase{"ChecksQuickerByFiftyMs", 10, false},
                                           QueueFloorCase{"ChecksSlowerThanTheReports", 500, true}),
                         [](const ::testing::TestParamInfo<QueueFloorCase>& i) {
                           return std::string(i.param.name);
                         });

// B's NACKs for 5, which the router never got, cross A's late answer: the
// second is answered from B's history, but B lost nothing on its own leg,
// and the end of the next picture goes to it once.
TEST_F(RouterRepairTest, ALegWhoseAskCrossedALateRepairIsNotProbed) {
  SetMedia();
  ZelkaDemoRouterSetAssumedRoundTrip(legs_.Router(), 0);
  Send(1, 8, 5);
  legs_.SendRtcp(1, Nack(0xB0B0B0B0, 5));
  legs_.Pump();
  legs_.SendRtp(0, Rtx(900, 5));
  legs_.Pump();
  legs_.SendRtcp(1, Nack(0xB0B0B0B0, 5));  // sent before 5 came
  legs_.Pump();
  std::vector<RouterBytes> b = legs_.TakeRtp(1);
  ASSERT_EQ(b.size(), 9u) << "1-8, then the resend of 5";
  EXPECT_EQ(SsrcOf(b[8]), kResend);
  RouterBytes end = Rtp(9);
  end[1] |= 0x80;
  legs_.SendRtp(0, end);
  for (int i = 0; i < 8; ++i) {
    JexThreadSleep(10 * kMs);
    legs_.Pump();
  }
  b = legs_.TakeRtp(1);
  ASSERT_EQ(b.size(), 1u) << "the picture's end, no probe";
  EXPECT_EQ(SeqOf(b[0]), 9u);
  EXPECT_EQ(Counters().tailProbes, 0u);
  EXPECT_EQ(Counters().resentFromHistory, 1u);
}

// Packet 5 never reaches the router: it asks A for it as soon as 6 shows
// the gap, and the three receivers' NACKs for it ask nothing more. A's
// answer (RTX) reaches each receiver once; a second answer (the packet
// itself, late) is not forwarded again. Past A's round trip a receiver's
// NACK for a packet still missing asks once more; a long gap is not
// asked for.
TEST_F(RouterRepairTest, AnUpstreamLossIsAskedForOnceHoweverManyReceiversAsk) {
  SetMedia();
  ZelkaDemoRouterSetAssumedRoundTrip(legs_.Router(), 10000 * kMs);  // asks stay within it
  Send(1, 8, 5);
  std::vector<RouterBytes> asked = legs_.TakeRtcp(0);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0],
            RouterCat({{0x81, 205, 0, 3}, RouterWord(kRouter), RouterWord(kMedia), {0, 5, 0, 0}}));
  for (size_t leg : {1u, 2u, 3u}) {
    legs_.TakeRtp(leg);
    legs_.SendRtcp(leg, Nack(0xB0B0B000 + (uint32_t)leg, 5));
  }
  legs_.Pump();
  EXPECT_TRUE(legs_.TakeRtcp(0).empty()) << "asked once for all";
  EXPECT_EQ(Counters().upstreamAbsorbed, 3u);

  legs_.SendRtp(0, Rtx(900, 5));
  legs_.SendRtp(0, Rtp(5));  // late, after its resend: not forwarded twice
  legs_.Pump();
  for (size_t leg : {1u, 2u, 3u}) {
    SCOPED_TRACE(leg);
    std::vector<RouterBytes> got = legs_.TakeRtp(leg);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(SeqOf(got[0]), 5u);
    EXPECT_EQ(SsrcOf(got[0]), kMedia);
    EXPECT_EQ(RouterBytes(got[0].begin() + 12, got[0].end()), Payload(5));
  }
  ZelkaDemoRouterCounters k = Counters();
  EXPECT_EQ(k.upstreamRepaired, 1u);
  EXPECT_EQ(k.duplicatesDropped, 1u);

  // 10 goes missing too; once A's round trip has passed, B's NACK for it
  // asks again, C's right after does not.
  Send(9, 11, 10);
  ASSERT_EQ(legs_.TakeRtcp(0).size(), 1u);
  JexThreadSleep(60 * kMs);  // past the shortest interval between asks (20 ms)
  ZelkaDemoRouterSetAssumedRoundTrip(legs_.Router(), 0);
  legs_.SendRtcp(1, Nack(0xB0B0B001, 10));
  ZelkaDemoRouterSetAssumedRoundTrip(legs_.Router(), 10000 * kMs);
  legs_.SendRtcp(2, Nack(0xB0B0B002, 10));
  legs_.Pump();
  EXPECT_EQ(legs_.TakeRtcp(0).size(), 1u);

  // A jump of 300 is an outage (or a jump of the sender's numbers): not
  // asked for.
  Send(312, 312);
  EXPECT_TRUE(legs_.TakeRtcp(0).empty());
}

// A stream that stops: its last packets bring no arrival after them. A gap
// before the end, whose ask or answer was lost, is asked for again all the
// same, after A's round trip, up to the tries, and then given up; a
// receiver's NACK for the number after the last (the tail it may have
// lost) asks A too, again until A answers, and the answer reaches every
// receiver.
TEST_F(RouterRepairTest, AStoppedStreamsLastGapsAreAskedForAgainUntilAnswered) {
  SetMedia();
  ZelkaDemoRouterSetAssumedRoundTrip(legs_.Router(), 0);  // 20 ms between asks
  legs_.TakeRtcp(0);
  const RouterBytes askFor5 =
      RouterCat({{0x81, 205, 0, 3}, RouterWord(kRouter), RouterWord(kMedia), {0, 5, 0, 0}});
  const RouterBytes askFor9 =
      RouterCat({{0x81, 205, 0, 3}, RouterWord(kRouter), RouterWord(kMedia), {0, 9, 0, 0}});
  // 9 and the 16 after it: the tail B lost may be longer than one packet.
  const RouterBytes askFrom9 =
      RouterCat({{0x81, 205, 0, 3}, RouterWord(kRouter), RouterWord(kMedia), {0, 9, 0xFF, 0xFF}});
  Send(1, 8, 5);
  EXPECT_EQ(legs_.TakeRtcp(0), std::vector<RouterBytes>{askFor5});
  // Nothing more comes from A: the router asks again by itself until the
  // tries are spent, then gives 5 up.
  std::vector<RouterBytes> again;
  for (int i = 0; i < 500 && Counters().upstreamGivenUp == 0; ++i) {
    JexThreadSleep(10 * kMs);
    legs_.Pump();
    for (RouterBytes& p : legs_.TakeRtcp(0)) again.push_back(p);
  }
  ZelkaDemoRouterCounters k = Counters();
  EXPECT_EQ(k.upstreamGivenUp, 1u);
  ASSERT_GE(again.size(), 1u) << "asked again without an arrival";
  EXPECT_LE(again.size(), 3u) << "4 tries in all";
  for (const RouterBytes& p : again) EXPECT_EQ(p, askFor5);
  EXPECT_EQ(k.upstreamAsked, 1 + again.size());

  // B asks for 9, one past the last: A is asked for it and the numbers
  // after it, and for 9 again.
  for (size_t leg : {1u, 2u, 3u}) legs_.TakeRtp(leg);
  legs_.SendRtcp(1, Nack(0xB0B0B0B0, 9));
  legs_.Pump();
  EXPECT_EQ(legs_.TakeRtcp(0), std::vector<RouterBytes>{askFrom9});
  again.clear();
  for (int i = 0; i < 500 && again.empty(); ++i) {
    JexThreadSleep(10 * kMs);
    legs_.Pump();
    again = legs_.TakeRtcp(0);
  }
  ASSERT_FALSE(again.empty()) << "9 asked for again";
  EXPECT_EQ(again[0], askFor9);
  legs_.SendRtp(0, Rtx(900, 9));
  legs_.SendRtp(0, Rtx(901, 10));  // the tail was two packets long
  legs_.Pump();
  for (size_t leg : {1u, 2u, 3u}) {
    SCOPED_TRACE(leg);
    std::vector<RouterBytes> got = legs_.TakeRtp(leg);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(SeqOf(got[0]), 9u);
    EXPECT_EQ(SeqOf(got[1]), 10u);
    EXPECT_EQ(SsrcOf(got[0]), kMedia);
  }
  EXPECT_EQ(Counters().upstreamRepaired, 1u);
  // Answered: asked for no more.
  JexThreadSleep(100 * kMs);
  legs_.Pump();
  legs_.TakeRtcp(0);  // an ask that crossed the answer
  JexThreadSleep(100 * kMs);
  legs_.Pump();
  EXPECT_TRUE(legs_.TakeRtcp(0).empty());
}

// The last three packets of a stream that stopped are lost on B's leg: B
// asks for the first of them once it has waited for the next one, and the
// router resends it with the rest of that tail from B's history. A gap
// asked for while the stream goes on is resent alone.
TEST_F(RouterRepairTest, AStoppedStreamsTailLostOnAReceiversLegIsResentWhole) {
  SetMedia();
  ZelkaDemoRouterSetAssumedRoundTrip(legs_.Router(), 10000 * kMs);  // quiet after 5.1 s
  legs_.Lose([](size_t leg, const RouterBytes& d) {
    uint16_t seq;
    uint32_t ssrc;
    return leg == 1 && RouterLegs::RtpOf(d, &seq, &ssrc) && ssrc == kMedia &&
           (seq == 4 || seq >= 8);
  });
  Send(1, 10);
  legs_.Lose(nullptr);
  ASSERT_EQ(legs_.TakeRtp(1).size(), 6u);
  legs_.SendRtcp(1, Nack(0xB0B0B0B0, 4));
  legs_.Pump();
  std::vector<RouterBytes> b = legs_.TakeRtp(1);
  ASSERT_EQ(b.size(), 1u) << "a gap: the stream has not stopped";
  EXPECT_EQ(RouterCat({{b[0][12], b[0][13]}}), RouterCat({{0, 4}}));

  ZelkaDemoRouterSetAssumedRoundTrip(legs_.Router(), 0);  // quiet after 100 ms
  JexThreadSleep(150 * kMs);
  legs_.SendRtcp(1, Nack(0xB0B0B0B0, 8));
  legs_.Pump();
  b = legs_.TakeRtp(1);
  ASSERT_EQ(b.size(), 3u);
  for (size_t i = 0; i < b.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(SsrcOf(b[i]), kResend);
    EXPECT_EQ(RouterCat({{b[i][12], b[i][13]}}), RouterCat({{0, (uint8_t)(8 + i)}}));
  }
  EXPECT_TRUE(legs_.TakeRtcp(0).empty()) << "A is asked for nothing";
  EXPECT_EQ(Counters().resentFromHistory, 4u);
}

// A sender that answers none of the router's asks (it keeps no history of
// the stream, as for audio that receivers NACK all the same): once 16 of
// them are given up, its gaps are asked for once a second only, and the
// rest counted; an answer to one of those asks lets every gap be asked for
// at once again.
TEST_F(RouterRepairTest, ASenderThatNeverAnswersIsAskedOnceInAWhile) {
  SetMedia();
  // Every eighth packet lost before the router: 65 gaps asked for, given
  // up as the numbers 256 on take their slots.
  for (uint16_t seq = 1; seq <= 520; ++seq)
    if (seq % 8 != 0) legs_.SendRtp(0, Rtp(seq));
  legs_.Pump();
  ZelkaDemoRouterCounters k = Counters();
  EXPECT_GE(k.upstreamGivenUp, 16u) << k.upstreamAsked << " asked";
  EXPECT_EQ(k.upstreamRepaired, 0u);
  EXPECT_GT(k.upstreamNotAsked, 0u) << "asking stopped";
  legs_.TakeRtcp(0);
  Send(521, 532, 530);
  EXPECT_TRUE(legs_.TakeRtcp(0).empty()) << "530 not asked for";
  // A second later one ask goes; A answers it, and asking is back.
  JexThreadSleep(1100 * kMs);
  Send(533, 542, 540);
  std::vector<RouterBytes> asked = legs_.TakeRtcp(0);
  ASSERT_EQ(asked.size(), 1u);
  legs_.SendRtp(0, Rtx(900, 540));
  legs_.Pump();
  EXPECT_EQ(Counters().upstreamRepaired, 1u);
  Send(543, 552, 550);
  EXPECT_EQ(legs_.TakeRtcp(0).size(), 1u) << "550 asked for at once";
}

// A's offer pairs its stream with a retransmission SSRC (a FID group):
// where it offers no rtx payload type as well, as an outside peer may
// for its audio, nothing is resent on that SSRC, and the router asks A
// for no gap of the stream; with rtx it asks at once.
TEST(RouterRepairPairing, ASenderIsAskedForGapsOnlyWhereItOfferedRtx) {
  struct Case {
    const char* content;
    std::vector<ZelkaDemoRouterPayloadType> offer;
    size_t asks;
  } cases[] = {
      {"audio", {{111, "opus", 48000, 2, 0}}, 0},
      {"audio", {{111, "opus", 48000, 2, 0}, {63, "red", 48000, 2, 0}}, 0},
      {"audio", {{111, "opus", 48000, 2, 0}, {112, "rtx", 48000, 0, 111}}, 1},
      {"video", {{96, "VP8", 90000, 0, 0}, {97, "rtx", 90000, 0, 96}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.content << ", " << c.offer.size() << " types");
    RouterLegs legs({"A", "B"}, c.content);
    ASSERT_TRUE(legs.Ok());
    ZelkaDemoRouterSetAssumedRoundTrip(legs.Router(), 10000 * kMs);
    ZelkaDemoRouterMedia m;
    memset(&m, 0, sizeof m);
    for (const ZelkaDemoRouterPayloadType& p : c.offer) m.payloadTypes[m.payloadTypeCount++] = p;
    ZelkaDemoRouterMedia b = m;
    m.streams[0] = {kMedia, kResend};
    m.streamCount = 1;
    ASSERT_TRUE(ZelkaDemoRouterSetMedia(legs.Router(), "A", c.content, &m));
    ASSERT_TRUE(ZelkaDemoRouterSetMedia(legs.Router(), "B", c.content, &b));
    for (uint16_t seq = 1; seq <= 8; ++seq)
      if (seq != 5) legs.SendRtp(0, Rtp(seq, c.offer[0].payloadType));
    legs.Pump();
    EXPECT_EQ(legs.TakeRtp(1).size(), 7u);
    EXPECT_EQ(legs.TakeRtcp(0).size(), c.asks);
    ZelkaDemoRouterCounters k = {};
    ZelkaDemoRouterGetCounters(legs.Router(), &k);
    EXPECT_EQ(k.upstreamAsked, c.asks);
  }
}

// A new receiver: the router asks the sender for a key frame once the
// receiver's first packet shows its keys are up, and that ask answers the
// requests after it; a request about a key frame asked for before the
// receiver was heard reaches the sender all the same (the frame may have
// passed before the receiver could take it).
TEST(RouterNewReceiver, IsGivenAKeyFrameOnceHeardAndItsRequestsArePacedAfter) {
  RouterLegs legs({"A", "B", "C"}, "video", false);
  ASSERT_TRUE(legs.Ok()) << "the legs were not keyed";
  ZelkaDemoRouterSetAssumedRoundTrip(legs.Router(), 10000 * kMs);  // paced for 10 s
  legs.SendRtp(0, Rtp(1));
  legs.SendRtcp(2, RouterCat({{0x80, 201, 0, 1}, RouterWord(0xC0C0C0C0)}));  // C heard
  legs.Pump();
  // Heard, and the ask again 250 ms after each connect: paced by then.
  JexThreadSleep(400 * kMs);
  legs.Pump();
  std::vector<RouterBytes> toA = legs.TakeRtcp(0);
  ASSERT_FALSE(toA.empty());
  const size_t pli = (size_t)std::count(toA.begin(), toA.end(), Pli(kRouter));
  EXPECT_EQ(pli, 1u) << "one ask for the new receivers";

  legs.SendRtcp(2, Pli(0xC0C0C0C0));  // C, heard after the ask: paced
  legs.Pump();
  EXPECT_TRUE(legs.TakeRtcp(0).empty());
  // B is heard only now, with its PLI: the key frame asked for before it was
  // heard may have passed it.
  legs.SendRtcp(1, Pli(0xB0B0B0B0));
  legs.Pump();
  EXPECT_EQ(legs.TakeRtcp(0), std::vector<RouterBytes>{Pli(kRouter)});
  legs.SendRtcp(1, Pli(0xB0B0B0B0));  // a repeat: paced
  legs.Pump();
  EXPECT_TRUE(legs.TakeRtcp(0).empty());
}

// A's sound and picture reach B: B's transports heard, the router asks A
// for a key frame of the picture only, and B's PLI naming A's sound (as a
// stack that asks for every stream after an outage sends it) goes no
// further. Sound has no key frames; each such ask would only be taken by
// A's sender as one answered.
TEST(RouterNewReceiver, KeyFramesAreAskedForPicturesNotForSound) {
  const uint32_t kSound = 0x33333333;
  RouterLegs legs({"A", "A", "B", "B"}, {"audio", "video", "audio", "video"}, false);
  ASSERT_TRUE(legs.Ok()) << "the legs were not keyed";
  ZelkaDemoRouterMedia sound;
  memset(&sound, 0, sizeof sound);
  sound.payloadTypes[0] = {111, "opus", 48000, 2, 0};
  sound.payloadTypeCount = 1;
  const ZelkaDemoRouterMedia picture = Media(96, -1);
  for (const char* leg : {"A", "B"}) {
    ASSERT_TRUE(ZelkaDemoRouterSetMedia(legs.Router(), leg, "audio", &sound));
    ASSERT_TRUE(ZelkaDemoRouterSetMedia(legs.Router(), leg, "video", &picture));
  }
  ZelkaDemoRouterSetAssumedRoundTrip(legs.Router(), 10000 * kMs);  // paced for 10 s
  legs.SendRtp(0, Rtp(1, 111, kSound));
  legs.SendRtp(1, Rtp(1, 96, kMedia));
  legs.Pump();
  // B heard on both, and the ask again 250 ms after each connect.
  legs.SendRtcp(2, RouterCat({{0x80, 201, 0, 1}, RouterWord(0xB0B0B0B0)}));
  legs.SendRtcp(3, RouterCat({{0x80, 201, 0, 1}, RouterWord(0xB0B0B0B1)}));
  legs.Pump();
  JexThreadSleep(400 * kMs);
  legs.Pump();
  auto plis = [](const std::vector<RouterBytes>& rtcp, uint32_t media) {
    return (size_t)std::count(
        rtcp.begin(), rtcp.end(),
        RouterCat({{0x81, 206, 0, 2}, RouterWord(kRouter), RouterWord(media)}));
  };
  EXPECT_EQ(plis(legs.TakeRtcp(1), kMedia), 1u) << "the picture's key frame";
  EXPECT_EQ(plis(legs.TakeRtcp(0), kSound), 0u) << "none of sound";
  // B's own PLI for A's sound, past the pace of the router's asks.
  ZelkaDemoRouterSetAssumedRoundTrip(legs.Router(), 0);
  JexThreadSleep(250 * kMs);
  legs.SendRtcp(2, RouterCat({{0x81, 206, 0, 2}, RouterWord(0xB0B0B0B0), RouterWord(kSound)}));
  legs.Pump();
  EXPECT_EQ(plis(legs.TakeRtcp(0), kSound), 0u);
  ZelkaDemoRouterCounters k = {};
  ZelkaDemoRouterGetCounters(legs.Router(), &k);
  EXPECT_EQ(k.keyFramesAsked, 1u);
}

// B, C and D ask for a key frame (PLI, FIR, PLI): A gets one request.
// Once the interval has passed, C's FIR repeated (its number kept) goes as
// the router's FIR with the router's first number, and C's next FIR with
// the next; a PLI right after it is absorbed.
TEST_F(RouterRepairTest, KeyFrameRequestsFromThreeReceiversAreForwardedOncePerInterval) {
  ZelkaDemoRouterSetAssumedRoundTrip(legs_.Router(), 10000 * kMs);
  Send(1, 1);
  legs_.TakeRtcp(0);
  legs_.SendRtcp(1, Pli(0xB0B0B0B0));
  legs_.SendRtcp(2, Fir(0xC0C0C0C0, 7));
  legs_.SendRtcp(3, Pli(0xD0D0D0D0));
  legs_.Pump();
  std::vector<RouterBytes> toA = legs_.TakeRtcp(0);
  ASSERT_EQ(toA.size(), 1u);
  EXPECT_EQ(toA[0], Pli(kRouter));
  EXPECT_EQ(Counters().keyFrameRequestsAbsorbed, 2u);

  struct Step {
    const char* name;
    size_t leg;
    RouterBytes request;
    std::vector<RouterBytes> toA;
  } steps[] = {
      {"C's FIR repeated", 2, Fir(0xC0C0C0C0, 7), {Fir(kRouter, 0)}},
      {"C's next FIR", 2, Fir(0xC0C0C0C0, 8), {Fir(kRouter, 1)}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    ZelkaDemoRouterSetAssumedRoundTrip(legs_.Router(), 0);
    JexThreadSleep(250 * kMs);  // past the 200 ms floor of the interval
    legs_.SendRtcp(s.leg, s.request);
    ZelkaDemoRouterSetAssumedRoundTrip(legs_.Router(), 10000 * kMs);
    legs_.SendRtcp(1, Pli(0xB0B0B0B0));
    legs_.Pump();
    EXPECT_EQ(legs_.TakeRtcp(0), s.toA);
  }
  const ZelkaDemoRouterCounters k = Counters();
  EXPECT_EQ(k.keyFramesAsked, 3u);
  EXPECT_EQ(k.keyFrameRequestsAbsorbed, 4u);
}

// After an outage a receiver's compound carries its key-frame request and
// a NACK packet per run of lost numbers, more packets than most compounds
// hold: the request reaches A, and the packets past the router's bound
// are counted, not the compound refused. A, back after the outage, is
// asked at once for what a receiver asks again, though the tail asks
// made while it was silent went unanswered.
TEST_F(RouterRepairTest, AReceiversLongCompoundAfterAnOutageStillReachesTheSender) {
  SetMedia();
  ZelkaDemoRouterSetAssumedRoundTrip(legs_.Router(), 0);
  Send(1, 10);
  legs_.TakeRtcp(0);
  // While A is silent, B asks past its tail again and again.
  for (int i = 0; i < 20; ++i) {
    legs_.SendRtcp(1, Nack(0xB0B0B0B0, (uint16_t)(11 + 17 * i)));
    legs_.Pump();
  }
  legs_.TakeRtcp(0);
  // A comes back 600 numbers on.
  Send(611, 620);
  legs_.TakeRtcp(0);
  struct Case {
    const char* name;
    int nacks;
    uint64_t ignored;
  } cases[] = {{"40 NACK packets", 40, 0}, {"200 NACK packets", 200, 74}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ZelkaDemoRouterCounters before = Counters();
    std::vector<RouterBytes> parts = {RouterCat({{0x80, 201, 0, 1}, RouterWord(0xB0B0B0B0)}),
                                      Pli(0xB0B0B0B0)};
    for (int i = 0; i < c.nacks; ++i) parts.push_back(Nack(0xB0B0B0B0, (uint16_t)(12 + 2 * i)));
    RouterBytes compound;
    for (const RouterBytes& p : parts) compound.insert(compound.end(), p.begin(), p.end());
    ZelkaDemoRouterSetAssumedRoundTrip(legs_.Router(), 0);
    JexThreadSleep(250 * kMs);  // past the key-frame interval of the case before
    legs_.SendRtcp(1, compound);
    legs_.Pump();
    const std::vector<RouterBytes> toA = legs_.TakeRtcp(0);
    const ZelkaDemoRouterCounters after = Counters();
    EXPECT_EQ(after.malformed, before.malformed);
    EXPECT_EQ(after.rtcpPartsIgnored - before.rtcpPartsIgnored, c.ignored);
    EXPECT_EQ(after.keyFramesAsked - before.keyFramesAsked, 1u);
    EXPECT_GT(after.upstreamAsked, before.upstreamAsked) << "the lost numbers asked for";
    EXPECT_EQ(after.upstreamNotAsked, before.upstreamNotAsked);
    bool pli = false;
    for (const RouterBytes& p : toA) pli = pli || p == Pli(kRouter);
    EXPECT_TRUE(pli);
  }
}

// A resend far behind the newest packet (within the 1024 of the receive
// window) is taken once by the router's SRTP and reaches the receivers;
// the same datagram again is a replay, refused; an RTX packet that comes
// late on its own SSRC is taken as well.
TEST_F(RouterRepairTest, ALateResendIsAcceptedOnceAndAReplayRefused) {
  SetMedia();
  Send(1, 700, 5);
  for (size_t leg : {1u, 2u, 3u}) legs_.TakeRtp(leg);
  ZelkaDemoRouterLegStats before = {}, after = {};
  ASSERT_TRUE(ZelkaDemoRouterGetLegStats(legs_.Router(), "A", &before));
  legs_.SendRtp(0, Rtp(5));
  legs_.Pump();
  EXPECT_EQ(legs_.TakeRtp(2), std::vector<RouterBytes>{Rtp(5)}) << "695 behind, taken";
  legs_.Replay(0);
  legs_.Pump();
  ASSERT_TRUE(ZelkaDemoRouterGetLegStats(legs_.Router(), "A", &after));
  EXPECT_EQ(after.unprotectFailures, before.unprotectFailures + 1) << "the replay refused";
  EXPECT_TRUE(legs_.TakeRtp(2).empty());
  legs_.TakeRtp(1);
  legs_.TakeRtp(3);

  Send(701, 703, 702);
  legs_.SendRtp(0, Rtx(50, 702));
  legs_.SendRtp(0, Rtx(49, 1));  // an RTX older than the last on its SSRC
  legs_.Pump();
  ZelkaDemoRouterLegStats last = {};
  ASSERT_TRUE(ZelkaDemoRouterGetLegStats(legs_.Router(), "A", &last));
  EXPECT_EQ(last.unprotectFailures, after.unprotectFailures);
  std::vector<RouterBytes> c = legs_.TakeRtp(2);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[2], Rtp(702)) << "the RTX's packet";
  EXPECT_EQ(Counters().duplicatesDropped, 1u) << "packet 1 had come";
}

// A's RTX packets of padding alone (the probes of its path a browser and
// the library send, up to 255 octets of padding after the header) carry no
// packet: they go to no leg, are counted as probes and are not malformed,
// on the RTX stream the router pairs with A's media and on one whose media
// it does not know (whose other packets pass as they are). An RTX packet
// too short to hold its original number, with padding or without, is
// malformed and goes to no leg either.
TEST_F(RouterRepairTest, AnRtxPacketOfPaddingAloneIsAProbeThatReachesNoLeg) {
  SetMedia();
  Send(1, 3);
  for (size_t leg : {1u, 2u, 3u}) legs_.TakeRtp(leg);
  const uint32_t kUnpaired = 0x33334444;  // an RTX stream of no media A sent
  auto rtx = [](uint32_t ssrc, uint16_t seq, size_t payload, size_t padding) {
    RouterBytes p =
        RouterCat({{(uint8_t)(padding > 0 ? 0xA0 : 0x80), 97, (uint8_t)(seq >> 8), (uint8_t)seq},
                   RouterWord(9000),
                   RouterWord(ssrc)});
    for (size_t i = 0; i < payload; ++i) p.push_back(0x11);
    for (size_t i = 1; i < padding; ++i) p.push_back(0);
    if (padding > 0) p.push_back((uint8_t)padding);
    return p;
  };
  struct Case {
    const char* name;
    uint32_t ssrc;
    size_t payload, padding;
    uint64_t malformed, probes;
    bool forwarded;
  } cases[] = {
      {"padding alone, 255 octets", kResend, 0, 255, 0, 1, false},
      {"padding alone, 4 octets", kResend, 0, 4, 0, 1, false},
      {"padding alone, 1 octet", kResend, 0, 1, 0, 1, false},
      {"one octet and padding", kResend, 1, 3, 1, 0, false},
      {"one octet, no padding", kResend, 1, 0, 1, 0, false},
      {"media not known: padding alone", kUnpaired, 0, 255, 0, 1, false},
      {"media not known: a payload passes as it is", kUnpaired, 20, 0, 0, 0, true},
      {"media not known: padding alone again", kUnpaired, 0, 255, 0, 1, false},
  };
  uint16_t seq = 800;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ZelkaDemoRouterCounters before = Counters();
    legs_.SendRtp(0, rtx(c.ssrc, seq++, c.payload, c.padding));
    legs_.Pump();
    EXPECT_EQ(Counters().malformed - before.malformed, c.malformed);
    EXPECT_EQ(Counters().probesTaken - before.probesTaken, c.probes);
    size_t got = 0;
    for (size_t leg : {1u, 2u, 3u}) got += legs_.TakeRtp(leg).size();
    if (c.forwarded)
      EXPECT_GT(got, 0u);
    else
      EXPECT_EQ(got, 0u);
  }
  Send(4, 4);
  EXPECT_EQ(legs_.TakeRtp(2), std::vector<RouterBytes>{Rtp(4)}) << "the stream goes on";
}

// A loses 2 of its 10 packets on its way to the router, and B's leg one
// more, which the router repairs: the report B sends about A's stream
// reaches A with A's own leg's loss (2 of 10: 51/256), not B's end-to-end
// count (B claims 3 and half); the router's record of the stream keeps
// what B said.
TEST_F(RouterRepairTest, ReportsReachTheSenderWithItsOwnLegsLoss) {
  ZelkaDemoRouterSetAssumedRoundTrip(legs_.Router(), 10000 * kMs);  // 4 and 7 asked for once
  legs_.Lose([](size_t leg, const RouterBytes& d) {
    uint16_t seq;
    uint32_t ssrc;
    return leg == 1 && RouterLegs::RtpOf(d, &seq, &ssrc) && seq == 9;
  });
  for (uint16_t seq = 1; seq <= 10; ++seq)
    if (seq != 4 && seq != 7) legs_.SendRtp(0, Rtp(seq));
  legs_.Pump();
  legs_.Lose(nullptr);
  legs_.SendRtcp(1, Nack(0xB0B0B0B0, 9));
  legs_.Pump();
  legs_.TakeRtcp(0);
  const RouterBytes rr = RouterCat({{0x81, 201, 0, 7},
                                    RouterWord(0xB0B0B0B0),
                                    RouterWord(kMedia),
                                    RouterWord(0x80000003),
                                    RouterWord(10),
                                    RouterWord(45),
                                    RouterWord(0),
                                    RouterWord(0)});
  legs_.SendRtcp(1, rr);
  legs_.Pump();
  std::vector<RouterBytes> toA = legs_.TakeRtcp(0);
  ASSERT_EQ(toA.size(), 1u);
  const RouterBytes expected = RouterCat({{0x81, 201, 0, 7},
                                          RouterWord(0xB0B0B0B0),
                                          RouterWord(kMedia),
                                          RouterWord(0x33000002),
                                          RouterWord(10),
                                          RouterWord(45),
                                          RouterWord(0),
                                          RouterWord(0)});
  EXPECT_EQ(toA[0], expected);
  ZelkaDemoRouterStreamReport streams[8];
  const uint32_t n = ZelkaDemoRouterGetStreamReports(legs_.Router(), streams, 8);
  ASSERT_GE(n, 1u);
  EXPECT_EQ(streams[0].cumulativeLost, 3);
  EXPECT_EQ(streams[0].fractionLost, 0x80);
  EXPECT_EQ(Counters().reportsRewritten, 1u);
}

// B reports on A's stream many times a second. A lost 3 of its first 10
// packets upstream: B's first report gives 3/10 and sets the mark; a
// report right after the next 10 (all come) gives the loss since the mark
// before, 3/20, not the 0 of the last packets alone, and moves no mark.
// With no least span, after 10 more of which one is lost, a report gives
// the loss since the newer mark (1 of 20), and one more right after it 0,
// the loss since the last report.
TEST_F(RouterRepairTest, AFrequentReporterGetsTheFractionOverTheLeastSpan) {
  ZelkaDemoRouterSetReportSpan(legs_.Router(), 3600000 * kMs);
  ZelkaDemoRouterSetAssumedRoundTrip(legs_.Router(), 10000 * kMs);  // each gap asked once
  auto report = [&](uint16_t highest) {
    legs_.TakeRtcp(0);
    legs_.SendRtcp(1, RouterCat({{0x81, 201, 0, 7},
                                 RouterWord(0xB0B0B0B0),
                                 RouterWord(kMedia),
                                 RouterWord(0),
                                 RouterWord(highest),
                                 RouterWord(0),
                                 RouterWord(0),
                                 RouterWord(0)}));
    legs_.Pump();
    std::vector<RouterBytes> toA = legs_.TakeRtcp(0);
    EXPECT_EQ(toA.size(), 1u);
    return toA.empty() || toA[0].size() < 32 ? -1 : (int)toA[0][12];
  };
  for (uint16_t seq = 1; seq <= 10; ++seq)
    if (seq != 3 && seq != 5 && seq != 8) legs_.SendRtp(0, Rtp(seq));
  legs_.Pump();
  EXPECT_EQ(report(10), 3 * 256 / 10);
  for (uint16_t seq = 11; seq <= 20; ++seq) legs_.SendRtp(0, Rtp(seq));
  legs_.Pump();
  EXPECT_EQ(report(20), 3 * 256 / 20) << "since the start, the mark before";
  EXPECT_EQ(report(20), 3 * 256 / 20) << "the same again";
  ZelkaDemoRouterSetReportSpan(legs_.Router(), 0);
  for (uint16_t seq = 21; seq <= 30; ++seq)
    if (seq != 25) legs_.SendRtp(0, Rtp(seq));
  legs_.Pump();
  EXPECT_EQ(report(30), 1 * 256 / 20) << "since the newer mark";
  EXPECT_EQ(report(30), 0) << "since the last report";
}

// A browser bundles its contents on one transport and reports on every
// stream it gets in that one's RTCP: B's reports, sent on its audio
// transport, name A's video stream, and reach A's video transport (whose
// content's delivery alone would not take them there), rewritten as any
// report; C, which shares A's content name, gets them once as before.
TEST(RouterBundledReportsTest, AReportOnAnotherContentsTransportReachesTheSenderItNames) {
  RouterLegs legs({"A", "B", "C"}, std::vector<std::string>{"video", "audio", "video"});
  ASSERT_TRUE(legs.Ok()) << "the legs were not keyed";
  ZelkaDemoRouterMedia a = Media(96, 97);
  a.streams[0] = {kMedia, kResend};
  a.streamCount = 1;
  ASSERT_TRUE(ZelkaDemoRouterSetMedia(legs.Router(), "A", "video", &a));
  for (uint16_t seq = 1; seq <= 10; ++seq) legs.SendRtp(0, Rtp(seq));
  legs.Pump();
  legs.TakeRtcp(0);
  const RouterBytes rr = RouterCat({{0x81, 201, 0, 7},
                                    RouterWord(0xB0B0B0B0),
                                    RouterWord(kMedia),
                                    RouterWord(0),
                                    RouterWord(10),
                                    RouterWord(45),
                                    RouterWord(0),
                                    RouterWord(0)});
  legs.SendRtcp(1, rr);
  legs.Pump();
  std::vector<RouterBytes> toA = legs.TakeRtcp(0);
  ASSERT_EQ(toA.size(), 1u) << "B's report reaches A's video transport once";
  EXPECT_EQ(ZelkaRouterRead32(toA[0].data() + 8), kMedia);
  ZelkaDemoRouterCounters c = {};
  ZelkaDemoRouterGetCounters(legs.Router(), &c);
  EXPECT_EQ(c.reportsToTheirSenders, 1u);
  // A report C sends on the content A sends goes there as before, once.
  legs.SendRtcp(2, rr);
  legs.Pump();
  EXPECT_EQ(legs.TakeRtcp(0).size(), 1u);
  ZelkaDemoRouterGetCounters(legs.Router(), &c);
  EXPECT_EQ(c.reportsToTheirSenders, 1u);
}

// B's report echoes A's sender report after holding it 2 s, as B says: A
// reads in the block the time since the report reached the router, so
// that the round trip it measures is its own leg's, not its and B's
// together. Jitter, numbers and the echo itself stay B's.
TEST_F(RouterRepairTest, ASenderMeasuresTheRoundTripOfItsOwnLeg) {
  Send(1, 3);
  const RouterBytes sr = RouterCat({{0x80, 200, 0, 6},
                                    RouterWord(kMedia),
                                    RouterWord(0x00001234),
                                    RouterWord(0x56780000),
                                    RouterWord(9000),
                                    RouterWord(3),
                                    RouterWord(240)});
  legs_.SendRtcp(0, sr);
  legs_.Pump();
  legs_.TakeRtcp(1);
  const uint32_t twoSeconds = 2 * 65536;
  const RouterBytes rr = RouterCat({{0x81, 201, 0, 7},
                                    RouterWord(0xB0B0B0B0),
                                    RouterWord(kMedia),
                                    RouterWord(0),
                                    RouterWord(3),
                                    RouterWord(45),
                                    RouterWord(0x12345678),
                                    RouterWord(twoSeconds)});
  legs_.SendRtcp(1, rr);
  legs_.Pump();
  std::vector<RouterBytes> toA = legs_.TakeRtcp(0);
  ASSERT_EQ(toA.size(), 1u);
  ASSERT_EQ(toA[0].size(), rr.size());
  EXPECT_EQ(RouterBytes(toA[0].begin(), toA[0].begin() + 28), RouterBytes(rr.begin(), rr.begin() + 28))
      << "only the delay changes";
  const uint32_t delay = ZelkaRouterRead32(toA[0].data() + 28);
  EXPECT_LT(delay, twoSeconds / 4) << "the time the report spent beyond A's leg";
  EXPECT_EQ(Counters().reportDelaysRewritten, 1u);
}

// Two receivers' REMBs: A is held to the lower rate while it is fresh.
TEST_F(RouterRepairTest, ASenderHearsTheLowestRateItsReceiversReported) {
  Send(1, 1);
  legs_.TakeRtcp(0);
  const auto remb = Remb;
  legs_.SendRtcp(1, remb(0xB0B0B0B0, 3, 125000));  // 1 Mbit/s
  legs_.SendRtcp(2, remb(0xC0C0C0C0, 2, 75000));   // 300 kbit/s
  legs_.SendRtcp(1, remb(0xB0B0B0B0, 3, 125000));
  legs_.Pump();
  std::vector<RouterBytes> toA = legs_.TakeRtcp(0);
  ASSERT_EQ(toA.size(), 3u);
  EXPECT_EQ(toA[0], remb(0xB0B0B0B0, 3, 125000));
  EXPECT_EQ(toA[1], remb(0xC0C0C0C0, 2, 75000));
  EXPECT_EQ(toA[2], remb(0xB0B0B0B0, 1, 150000)) << "B's rate lowered to C's";
  EXPECT_EQ(Counters().rembsLowered, 1u);
}

}  // namespace routerrepair_test
