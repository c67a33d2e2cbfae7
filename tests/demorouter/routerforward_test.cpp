// The router's forwarding rules, on legs keyed by real DTLS handshakes with
// plug-in client sessions and no network (tests/demorouter/routerlegs.h): RTP
// reaches every other leg unchanged; feedback reaches only the leg that
// sends the SSRC it names (NACKs and key-frame requests as the router's
// own); reports reach every other leg; an SSRC another
// leg owns is refused; a removed leg gets nothing more.
#include <gtest/gtest.h>

#include "demo/router/zelkademorouterpacket.h"
#include "demorouter/routerlegs.h"

namespace {

RouterBytes Rtp(uint16_t seq, uint32_t ssrc, bool extension = false) {
  RouterBytes p = {(uint8_t)(extension ? 0x90 : 0x80), 96, (uint8_t)(seq >> 8), (uint8_t)seq,
                   0x01, 0x02, 0x03, 0x04, (uint8_t)(ssrc >> 24), (uint8_t)(ssrc >> 16),
                   (uint8_t)(ssrc >> 8), (uint8_t)ssrc};
  if (extension) {
    // One-byte header extensions: id 1 (mid "1") and id 3 (3 bytes).
    RouterBytes e = {0xBE, 0xDE, 0x00, 0x02, 0x10, '1', 0x32, 0xAA, 0xBB, 0xCC, 0x00, 0x00};
    p.insert(p.end(), e.begin(), e.end());
  }
  for (int i = 0; i < 100; ++i) p.push_back((uint8_t)(seq + i));
  return p;
}

const uint32_t kSenderSsrc = 0x11111111;  // A's media
const uint32_t kOtherSsrc = 0x22222222;   // B's media

class RouterForwardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(legs_.Ok()) << "the legs were not keyed";
    // A and B each send one packet so that the router knows their SSRCs.
    legs_.SendRtp(0, Rtp(1, kSenderSsrc));
    legs_.SendRtp(1, Rtp(1, kOtherSsrc));
    legs_.Pump();
    Clear();
  }
  void Clear() {
    for (size_t i = 0; i < 3; ++i) {
      std::lock_guard<std::mutex> hold(legs_.Peer(i).mutex);
      legs_.Peer(i).rtp.clear();
      legs_.Peer(i).rtcp.clear();
    }
  }
  size_t RtcpCount(size_t leg) {
    std::lock_guard<std::mutex> hold(legs_.Peer(leg).mutex);
    return legs_.Peer(leg).rtcp.size();
  }
  RouterLegs legs_{{"A", "B", "C"}};
};

TEST_F(RouterForwardTest, RtpReachesEveryOtherLegUnchanged) {
  RouterBytes sent = Rtp(2, kSenderSsrc, true);
  legs_.SendRtp(0, sent);
  legs_.Pump();
  for (size_t leg : {1u, 2u}) {
    std::lock_guard<std::mutex> hold(legs_.Peer(leg).mutex);
    ASSERT_EQ(legs_.Peer(leg).rtp.size(), 1u) << leg;
    EXPECT_EQ(legs_.Peer(leg).rtp[0], sent) << "SSRC, sequence, timestamp, extensions kept";
  }
  std::lock_guard<std::mutex> hold(legs_.Peer(0).mutex);
  EXPECT_TRUE(legs_.Peer(0).rtp.empty()) << "never back to its sender";
}

// The router's own feedback to a sender: from its SSRC, naming the media.
const uint32_t kRouterSsrc = 0x5A52;
RouterBytes RouterPli(uint32_t media) {
  return RouterCat({{0x81, 206, 0, 2}, RouterWord(kRouterSsrc), RouterWord(media)});
}

// Each feedback packet names A's media; it reaches A only, and reports
// reach both other legs. NACKs and key-frame requests are the router's
// own: seq 5, which A has not sent yet, is asked for by the router, with
// the 16 numbers after it (a tail C lost); the PLI goes as the router's;
// the FIR right after it is within the interval of that request and
// absorbed.
TEST_F(RouterForwardTest, FeedbackGoesOnlyToTheSenderOfItsMedia) {
  ZelkaDemoRouterSetAssumedRoundTrip(legs_.Router(), 10000 * 1000000LL);  // 5 asked for once
  const uint32_t c = 0x33333333;  // C's own SSRC as a receiver
  const RouterBytes tmmbr = RouterCat({{0x83, 205, 0, 4},
                                       RouterWord(c),
                                       RouterWord(0),
                                       RouterWord(kSenderSsrc),
                                       RouterWord(0x04000000)});
  const RouterBytes remb = RouterCat({{0x8f, 206, 0, 5},
                                      RouterWord(c),
                                      RouterWord(0),
                                      {'R', 'E', 'M', 'B', 1, 0x0a, 0, 0},
                                      RouterWord(kSenderSsrc)});
  const RouterBytes rr = RouterCat({{0x81, 201, 0, 7},
                                    RouterWord(c),
                                    RouterWord(kSenderSsrc),
                                    RouterWord(0),
                                    RouterWord(1),
                                    RouterWord(0),
                                    RouterWord(0),
                                    RouterWord(0)});
  struct Case {
    const char* name;
    RouterBytes packet;
    std::vector<RouterBytes> toA;
    bool routed;  // forwarded as it came
    bool report;
  } cases[] = {
      {"NACK",
       RouterCat(
           {{0x81, 205, 0, 3}, RouterWord(c), RouterWord(kSenderSsrc), RouterWord(0x00050000)}),
       {RouterCat({{0x81, 205, 0, 3},
                   RouterWord(kRouterSsrc),
                   RouterWord(kSenderSsrc),
                   RouterWord(0x0005FFFF)})},
       false,
       false},
      {"PLI",
       RouterCat({{0x81, 206, 0, 2}, RouterWord(c), RouterWord(kSenderSsrc)}),
       {RouterPli(kSenderSsrc)},
       false,
       false},
      {"FIR",
       RouterCat({{0x84, 206, 0, 4},
                  RouterWord(c),
                  RouterWord(0),
                  RouterWord(kSenderSsrc),
                  RouterWord(0x01000000)}),
       {},
       false,
       false},
      {"TMMBR", tmmbr, {tmmbr}, true, false},
      {"REMB", remb, {remb}, true, false},
      {"receiver report", rr, {rr}, false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Clear();
    ZelkaDemoRouterCounters before = {}, after = {};
    ZelkaDemoRouterGetCounters(legs_.Router(), &before);
    legs_.SendRtcp(2, k.packet);
    legs_.Pump();
    ZelkaDemoRouterGetCounters(legs_.Router(), &after);
    EXPECT_EQ(RtcpCount(1), k.report ? 1u : 0u);
    EXPECT_EQ(RtcpCount(2), 0u);
    EXPECT_EQ(after.feedbackRouted - before.feedbackRouted, k.routed ? 1u : 0u);
    std::lock_guard<std::mutex> hold(legs_.Peer(0).mutex);
    EXPECT_EQ(legs_.Peer(0).rtcp, k.toA);
  }
}

// A compound of a report and feedback for both senders: the report to
// everyone else, each feedback packet to its own sender.
TEST_F(RouterForwardTest, ACompoundIsSplitByDestination) {
  RouterBytes rr = RouterCat({{0x80, 201, 0, 1}, RouterWord(0x33333333)});
  RouterBytes pliA =
      RouterCat({{0x81, 206, 0, 2}, RouterWord(0x33333333), RouterWord(kSenderSsrc)});
  RouterBytes pliB = RouterCat({{0x81, 206, 0, 2}, RouterWord(0x33333333), RouterWord(kOtherSsrc)});
  legs_.SendRtcp(2, RouterCat({rr, pliA, pliB}));
  legs_.Pump();
  std::lock_guard<std::mutex> a(legs_.Peer(0).mutex);
  std::lock_guard<std::mutex> b(legs_.Peer(1).mutex);
  EXPECT_EQ(legs_.Peer(0).rtcp, (std::vector<RouterBytes>{RouterPli(kSenderSsrc), rr}));
  EXPECT_EQ(legs_.Peer(1).rtcp, (std::vector<RouterBytes>{RouterPli(kOtherSsrc), rr}));
}

TEST_F(RouterForwardTest, AnSsrcOfAnotherLegIsRefused) {
  ZelkaDemoRouterCounters before = {}, after = {};
  ZelkaDemoRouterGetCounters(legs_.Router(), &before);
  legs_.SendRtp(1, Rtp(7, kSenderSsrc));  // B under A's SSRC
  legs_.Pump();
  ZelkaDemoRouterGetCounters(legs_.Router(), &after);
  EXPECT_EQ(after.ssrcConflicts, before.ssrcConflicts + 1);
  std::lock_guard<std::mutex> hold(legs_.Peer(2).mutex);
  EXPECT_TRUE(legs_.Peer(2).rtp.empty());
}

TEST_F(RouterForwardTest, ARemovedLegGetsNothingMore) {
  uint64_t before = legs_.Sent();
  ZelkaDemoRouterRemoveLeg(legs_.Router(), "B");
  EXPECT_EQ(legs_.Sent(), before) << "removal sends nothing";
  legs_.SendRtp(0, Rtp(3, kSenderSsrc));
  legs_.Pump();
  {
    std::lock_guard<std::mutex> b(legs_.Peer(1).mutex);
    std::lock_guard<std::mutex> c(legs_.Peer(2).mutex);
    EXPECT_TRUE(legs_.Peer(1).rtp.empty());
    EXPECT_EQ(legs_.Peer(2).rtp.size(), 1u);
  }
  // B's SSRC is free again: feedback naming it is now unknown.
  ZelkaDemoRouterCounters counters = {};
  ZelkaDemoRouterGetCounters(legs_.Router(), &counters);
  uint64_t unknown = counters.feedbackUnknownSsrc;
  legs_.SendRtcp(2, RouterCat({{0x81, 206, 0, 2}, RouterWord(0x33333333), RouterWord(kOtherSsrc)}));
  ZelkaDemoRouterGetCounters(legs_.Router(), &counters);
  EXPECT_EQ(counters.feedbackUnknownSsrc, unknown + 1);
}

// A leg that takes each sender on transports of its own (a standard
// stack's participant): C's one transport, routed to A's video, carries A's
// RTP and reports and nothing of B's; B still gets both others by content
// name; a key-frame ask for C goes to A alone; and once the routed
// transport is removed C gets nothing more, the leg staying.
TEST_F(RouterForwardTest, ARoutedTransportCarriesItsSenderAlone) {
  ASSERT_TRUE(ZelkaDemoRouterSetPerSender(legs_.Router(), "C", true));
  ASSERT_TRUE(ZelkaDemoRouterRouteTransport(legs_.Router(), "C", "video", "A", "video"));
  EXPECT_FALSE(ZelkaDemoRouterRouteTransport(legs_.Router(), "C", "audio", "A", "audio"));
  EXPECT_FALSE(ZelkaDemoRouterSetPerSender(legs_.Router(), "D", true));
  legs_.SendRtp(0, Rtp(2, kSenderSsrc));
  legs_.SendRtp(1, Rtp(2, kOtherSsrc));
  const RouterBytes srA = RouterCat({{0x80, 200, 0, 6}, RouterWord(kSenderSsrc), RouterWord(1),
                                     RouterWord(2), RouterWord(3), RouterWord(4), RouterWord(5)});
  const RouterBytes srB = RouterCat({{0x80, 200, 0, 6}, RouterWord(kOtherSsrc), RouterWord(1),
                                     RouterWord(2), RouterWord(3), RouterWord(4), RouterWord(5)});
  legs_.SendRtcp(0, srA);
  legs_.SendRtcp(1, srB);
  legs_.Pump();
  std::vector<RouterBytes> c = legs_.TakeRtp(2);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0], Rtp(2, kSenderSsrc));
  EXPECT_EQ(legs_.TakeRtcp(2), std::vector<RouterBytes>{srA});
  EXPECT_EQ(legs_.TakeRtp(1).size(), 1u) << "B by content name, as before";
  EXPECT_EQ(legs_.TakeRtp(0).size(), 1u);
  legs_.TakeRtcp(0);
  legs_.TakeRtcp(1);
  // C's key-frame ask (its PLI for A's stream) reaches A only.
  legs_.SendRtcp(2, RouterCat({{0x81, 206, 0, 2}, RouterWord(0x33333333), RouterWord(kSenderSsrc)}));
  legs_.Pump();
  EXPECT_EQ(RtcpCount(0), 1u);
  EXPECT_EQ(RtcpCount(1), 0u);
  ASSERT_TRUE(ZelkaDemoRouterRemoveTransport(legs_.Router(), "C", "video"));
  legs_.Forget(2);
  EXPECT_FALSE(ZelkaDemoRouterRemoveTransport(legs_.Router(), "C", "video"));
  legs_.SendRtp(0, Rtp(3, kSenderSsrc));
  legs_.Pump();
  EXPECT_TRUE(legs_.TakeRtp(2).empty());
  EXPECT_EQ(legs_.TakeRtp(1).size(), 1u);
  ZelkaDemoRouterLegStats stats = {};
  EXPECT_TRUE(ZelkaDemoRouterGetLegStats(legs_.Router(), "C", &stats)) << "the leg stays";
}

}  // namespace

namespace {

// The reports the router reads: an SR's NTP middle and blocks, an RR's
// blocks, a negative cumulative loss, and counts that pass the end.
TEST(RouterReportReaderTest, ReadsSenderAndReceiverReportsAndRefusesShortOnes) {
  const RouterBytes block =
      RouterCat({RouterWord(kSenderSsrc), RouterWord(0x20FFFFFF), RouterWord(0x0001000A),
                 RouterWord(45), RouterWord(0x23456789), RouterWord(0x00018000)});
  const RouterBytes sr = RouterCat({{0x81, 200, 0, 12},
                                    RouterWord(kOtherSsrc),
                                    RouterWord(0x00012345),
                                    RouterWord(0x67890000),
                                    RouterWord(7),
                                    RouterWord(9),
                                    RouterWord(900),
                                    block});
  const RouterBytes rr = RouterCat({{0x82, 201, 0, 13}, RouterWord(0x33333333), block, block});
  struct Case {
    const char* name;
    RouterBytes packet;
    bool ok;
    uint32_t ntpMiddle, blocks;
  } cases[] = {
      {"SR with one block", sr, true, 0x23456789, 1},
      {"RR with two blocks", rr, true, 0, 2},
      {"RR whose count passes its end", RouterBytes(rr.begin(), rr.end() - 24), false, 0, 0},
      {"SR without its sender information", RouterCat({{0x80, 200, 0, 1}, RouterWord(kOtherSsrc)}),
       false, 0, 0},
      {"SDES", RouterCat({{0x81, 202, 0, 1}, RouterWord(kOtherSsrc)}), false, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ZelkaRouterReportBlock blocks[ZELKA_ROUTER_MAX_REPORT_BLOCKS];
    uint32_t ntp = 1, count = 99;
    EXPECT_EQ(ZelkaRouterReadReports(k.packet.data(), k.packet.size(), &ntp, blocks, &count), k.ok);
    if (!k.ok) continue;
    EXPECT_EQ(ntp, k.ntpMiddle);
    ASSERT_EQ(count, k.blocks);
    EXPECT_EQ(blocks[0].ssrc, kSenderSsrc);
    EXPECT_EQ(blocks[0].fractionLost, 0x20);
    EXPECT_EQ(blocks[0].cumulativeLost, -1) << "24 bits, signed";
    EXPECT_EQ(blocks[0].extendedHighest, 0x0001000Au);
    EXPECT_EQ(blocks[0].jitter, 45u);
    EXPECT_EQ(blocks[0].lastSr, 0x23456789u);
    EXPECT_EQ(blocks[0].delaySinceLastSr, 0x00018000u);
  }
}

const ZelkaDemoRouterStreamReport* StreamOf(const std::vector<ZelkaDemoRouterStreamReport>& all,
                                            uint32_t ssrc) {
  for (const auto& s : all)
    if (s.ssrc == ssrc) return &s;
  return nullptr;
}

// A's stream loses one packet of ten on the way in; C's receiver report
// echoes A's sender report at once, so C's round trip is the time the
// router took; B's report claims a delay longer than the time since that
// report and gives no round trip. The figures outlive A's leg.
TEST_F(RouterForwardTest, StreamFiguresAndRoundTripsComeFromPacketsAndReports) {
  for (uint16_t seq = 2; seq <= 10; ++seq)
    if (seq != 5) legs_.SendRtp(0, Rtp(seq, kSenderSsrc));
  legs_.SendRtcp(0, RouterCat({{0x80, 200, 0, 6},
                               RouterWord(kSenderSsrc),
                               RouterWord(0x00012345),
                               RouterWord(0x67890000),
                               RouterWord(0),
                               RouterWord(9),
                               RouterWord(900)}));
  legs_.Pump();
  auto report = [](uint32_t from, uint32_t cumulative, uint32_t delay) {
    return RouterCat({{0x81, 201, 0, 7},
                      RouterWord(from),
                      RouterWord(kSenderSsrc),
                      RouterWord(0x10000000 | cumulative),
                      RouterWord(10),
                      RouterWord(45),
                      RouterWord(0x23456789),
                      RouterWord(delay)});
  };
  legs_.SendRtcp(1, report(0x44444444, 2, 100 * 65536));
  legs_.Pump();
  legs_.SendRtcp(2, report(0x33333333, 3, 0));
  legs_.Pump();
  ZelkaDemoRouterRemoveLeg(legs_.Router(), "A");

  std::vector<ZelkaDemoRouterStreamReport> streams(8);
  streams.resize(ZelkaDemoRouterGetStreamReports(legs_.Router(), streams.data(), 8));
  const ZelkaDemoRouterStreamReport* a = StreamOf(streams, kSenderSsrc);
  ASSERT_NE(a, nullptr) << "kept after the leg went";
  EXPECT_STREQ(a->legId, "A");
  EXPECT_EQ(a->payloadType, 96);
  EXPECT_EQ(a->packets, 9u);
  EXPECT_EQ(a->expected, 10u);
  EXPECT_EQ(a->bytes, 9u * 112);
  EXPECT_GE(a->lastNs, a->firstNs);
  EXPECT_STREQ(a->reporterLegId, "C") << "the latest report";
  EXPECT_EQ(a->reports, 2u);
  EXPECT_EQ(a->cumulativeLost, 3);
  EXPECT_EQ(a->fractionLost, 0x10);
  EXPECT_EQ(a->jitter, 45u);
  const ZelkaDemoRouterStreamReport* b = StreamOf(streams, kOtherSsrc);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->reports, 0u);

  ZelkaDemoRouterRoundTrip trips[4];
  ASSERT_EQ(ZelkaDemoRouterGetRoundTrips(legs_.Router(), trips, 4), 1u) << "none for B";
  EXPECT_STREQ(trips[0].legId, "C");
  EXPECT_EQ(trips[0].samples, 1u);
  EXPECT_GE(trips[0].lastMs, 0.0);
  EXPECT_LT(trips[0].lastMs, 5000.0);
  EXPECT_EQ(trips[0].minMs, trips[0].lastMs);
  EXPECT_EQ(trips[0].meanMs, trips[0].lastMs);
}

}  // namespace
