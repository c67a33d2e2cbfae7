// Spatial layers by show size: a leg that shows A's layered VP9 small gets
// only the base layer, numbered contiguously, each picture ending with the
// marker bit; its NACKs reach A in A's numbers and A's resends come back in
// the leg's; a leg without a limit gets every packet unchanged; A's FEC goes
// only to legs that got what it protects unchanged. Legs keyed
// by real DTLS handshakes without a network (tests/demorouter/routerlegs.h).
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include "demo/router/zelkademorouterpacket.h"
#include "demorouter/routerlegs.h"

namespace {

const uint32_t kLayeredSsrc = 0x0A0A0A0A;  // A's video
const uint8_t kVp9Type = 98;

// One packet of A's video: a VP9 payload descriptor in non-flexible mode
// (7-bit picture id, layer ids, TL0PICIDX), on key pictures a scalability
// structure of two layers (160x90, 320x180) at the first packet of the base
// layer, then frame bytes.
struct Vp9Packet {
  uint16_t seq;
  uint8_t picture;
  uint8_t sid;
  bool start, end, key, marker;
};

RouterBytes Vp9Rtp(const Vp9Packet& k, uint8_t payloadType = kVp9Type) {
  const uint32_t stamp = 3000u * k.picture;
  RouterBytes p = {0x80, (uint8_t)(payloadType | (k.marker ? 0x80 : 0)), (uint8_t)(k.seq >> 8),
                   (uint8_t)k.seq, (uint8_t)(stamp >> 24), (uint8_t)(stamp >> 16),
                   (uint8_t)(stamp >> 8), (uint8_t)stamp, (uint8_t)(kLayeredSsrc >> 24),
                   (uint8_t)(kLayeredSsrc >> 16), (uint8_t)(kLayeredSsrc >> 8),
                   (uint8_t)kLayeredSsrc};
  const bool structure = k.key && k.sid == 0 && k.start;
  p.push_back((uint8_t)(0x80 | (k.key ? 0 : 0x40) | 0x20 | (k.start ? 0x08 : 0) |
                        (k.end ? 0x04 : 0) | (structure ? 0x02 : 0)));
  p.push_back(k.picture & 0x7F);
  p.push_back((uint8_t)(k.sid << 1 | (k.sid > 0 ? 1 : 0)));  // TID 0, SID, D
  p.push_back(k.picture);                                     // TL0PICIDX
  if (structure) {
    RouterBytes ss = {0x30, 0, 160, 0, 90, 320 >> 8, 320 & 0xFF, 0, 180};  // N_S 1, Y, no G
    p.insert(p.end(), ss.begin(), ss.end());
  }
  for (int i = 0; i < 40; ++i) p.push_back((uint8_t)(k.seq + i));
  return p;
}

uint16_t SeqOf(const RouterBytes& p) { return (uint16_t)(p[2] << 8 | p[3]); }
bool MarkerOf(const RouterBytes& p) { return (p[1] & 0x80) != 0; }
// The payload after the sequence number: what the router must keep.
RouterBytes BodyOf(const RouterBytes& p) {
  RouterBytes b(p.begin() + 4, p.end());
  b.insert(b.begin(), (uint8_t)(p[1] & 0x7F));
  return b;
}

// Two pictures of two layers, two packets each: a key picture from seq
// `first`, then an inter picture.
std::vector<Vp9Packet> TwoPictures(uint16_t first) {
  std::vector<Vp9Packet> out;
  for (uint8_t picture = 1; picture <= 2; ++picture)
    for (uint8_t sid = 0; sid < 2; ++sid)
      for (int half = 0; half < 2; ++half)
        out.push_back({(uint16_t)(first + out.size()), picture, sid, half == 0, half == 1,
                       picture == 1, sid == 1 && half == 1});
  return out;
}

class RouterLayersTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(legs_.Ok()) << "the legs were not keyed"; }
  void Send(const std::vector<Vp9Packet>& packets) {
    for (const Vp9Packet& k : packets) legs_.SendRtp(0, Vp9Rtp(k));
    legs_.Pump();
  }
  RouterLegs legs_{{"A", "B", "C"}};
};

// What B gets of A's packets for its show size, as (sender packet index,
// B's number, marker): C, without a limit, gets everything unchanged.
TEST_F(RouterLayersTest, AShowSizeChoosesTheLayersOfThatLeg) {
  struct Case {
    const char* name;
    uint32_t width, height;
    std::vector<Vp9Packet> sent;
    std::vector<std::tuple<size_t, uint16_t, bool>> toB;
  };
  std::vector<Vp9Packet> lossy = TwoPictures(100);
  lossy.erase(lossy.begin() + 1);  // seq 101 lost before the router
  // Lost before the router in the layer the tile does not take: the start
  // of picture 1's upper layer (its resend comes last), or its end.
  std::vector<Vp9Packet> upperStart = TwoPictures(100);
  upperStart.erase(upperStart.begin() + 2);
  upperStart.push_back(TwoPictures(100)[2]);
  std::vector<Vp9Packet> upperEnd = TwoPictures(100);
  upperEnd.erase(upperEnd.begin() + 3);
  // The end of picture 1's upper layer and the start of picture 2's base:
  // the gap reaches a layer the tile takes.
  std::vector<Vp9Packet> intoBase = TwoPictures(100);
  intoBase.erase(intoBase.begin() + 3, intoBase.begin() + 5);
  std::vector<Vp9Packet> wrapping = TwoPictures(65533);
  std::vector<Vp9Packet> restarted = TwoPictures(100);
  for (const Vp9Packet& p : TwoPictures(40000)) restarted.push_back(p);  // far behind: a restart
  const std::vector<Case> cases = {
      {"a small tile gets the base layer, numbered on without a gap", 160, 90, TwoPictures(100),
       {{0, 100, false}, {1, 101, true}, {4, 102, false}, {5, 103, true}}},
      {"a tile larger than the base gets both layers unchanged", 200, 100, TwoPictures(100),
       {{0, 100, false}, {1, 101, false}, {2, 102, false}, {3, 103, true},
        {4, 104, false}, {5, 105, false}, {6, 106, false}, {7, 107, true}}},
      {"no size: every layer", 0, 0, TwoPictures(100),
       {{0, 100, false}, {1, 101, false}, {2, 102, false}, {3, 103, true},
        {4, 104, false}, {5, 105, false}, {6, 106, false}, {7, 107, true}}},
      {"a loss before the router stays a gap the receiver asks for", 160, 90, lossy,
       {{0, 100, false}, {3, 102, false}, {4, 103, true}}},
      {"a loss in a layer above the tile's leaves no gap, and its resend is dropped", 160, 90,
       upperStart, {{0, 100, false}, {1, 101, true}, {3, 102, false}, {4, 103, true}}},
      {"a loss at the end of a layer above the tile's leaves no gap", 160, 90, upperEnd,
       {{0, 100, false}, {1, 101, true}, {3, 102, false}, {4, 103, true}}},
      {"a loss reaching into the tile's layer stays a gap", 160, 90, intoBase,
       {{0, 100, false}, {1, 101, true}, {3, 104, true}}},
      {"numbers wrap", 160, 90, wrapping,
       {{0, 65533, false}, {1, 65534, true}, {4, 65535, false}, {5, 0, true}}},
      {"a sender that starts again is numbered on without a gap", 160, 90, restarted,
       {{0, 100, false}, {1, 101, true}, {4, 102, false}, {5, 103, true},
        {8, 104, false}, {9, 105, true}, {12, 106, false}, {13, 107, true}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RouterLegs legs({"A", "B", "C"});
    ASSERT_TRUE(legs.Ok());
    ASSERT_TRUE(ZelkaDemoRouterSetLayerLimit(legs.Router(), "B", "A", "video", kVp9Type, k.width,
                                             k.height));
    for (const Vp9Packet& p : k.sent) legs.SendRtp(0, Vp9Rtp(p));
    legs.Pump();
    std::lock_guard<std::mutex> hold(legs.Peer(1).mutex);
    const std::vector<RouterBytes>& b = legs.Peer(1).rtp;
    ASSERT_EQ(b.size(), k.toB.size());
    for (size_t i = 0; i < b.size(); ++i) {
      const auto& [index, seq, marker] = k.toB[i];
      SCOPED_TRACE(i);
      EXPECT_EQ(SeqOf(b[i]), seq);
      EXPECT_EQ(MarkerOf(b[i]), marker);
      EXPECT_EQ(BodyOf(b[i]), BodyOf(Vp9Rtp(k.sent[index]))) << "only number and marker change";
    }
    std::lock_guard<std::mutex> holdC(legs.Peer(2).mutex);
    ASSERT_EQ(legs.Peer(2).rtp.size(), k.sent.size());
    for (size_t i = 0; i < k.sent.size(); ++i) EXPECT_EQ(legs.Peer(2).rtp[i], Vp9Rtp(k.sent[i]));
  }
}

// B's NACK in its numbers: what B was sent comes again from B's history
// with B's number; what the router never got it has asked A for in A's
// numbers (at once, when the gap showed); A's resend reaches B with the
// number B asked for.
TEST_F(RouterLayersTest, NacksAndResendsAreMappedBetweenNumberings) {
  ASSERT_TRUE(ZelkaDemoRouterSetLayerLimit(legs_.Router(), "B", "A", "video", kVp9Type, 160, 90));
  std::vector<Vp9Packet> sent = TwoPictures(500);
  const Vp9Packet lost = sent[5];  // the end of picture 2's base layer
  sent.erase(sent.begin() + 5);
  // B's 502 is lost on B's leg.
  legs_.Lose([](size_t leg, const RouterBytes& d) {
    uint16_t seq;
    uint32_t ssrc;
    return leg == 1 && RouterLegs::RtpOf(d, &seq, &ssrc) && seq == 502;
  });
  Send(sent);
  legs_.Lose(nullptr);
  // B's numbers: 500, 501 (picture 1), 502 and, kept for the lost one, 503.
  std::vector<RouterBytes> b = legs_.TakeRtp(1);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(SeqOf(b[1]), 501u);
  legs_.TakeRtp(2);
  // The router asked A for its 505 as soon as 506 came.
  std::vector<RouterBytes> toA = legs_.TakeRtcp(0);
  ASSERT_EQ(toA.size(), 1u);
  const RouterBytes expected = {0x81, 205,  0,    3,    0,    0,    0x5A, 0x52,
                                0x0A, 0x0A, 0x0A, 0x0A, 0x01, 0xF9, 0x00, 0x00};
  EXPECT_EQ(toA[0], expected) << "A's 505";
  // B asks for its 502 and 503 (A's 504 and 505); the entry's mask adds
  // 503, and 600 maps to nothing.
  const RouterBytes nack = {0x81, 205, 0, 4, 0, 0, 0, 0x0B, 0x0A, 0x0A, 0x0A, 0x0A,
                            0x01, 0xF6, 0x00, 0x01, 0x02, 0x58, 0x00, 0x00};
  legs_.SendRtcp(1, nack);
  legs_.Pump();
  EXPECT_TRUE(legs_.TakeRtcp(0).empty()) << "505 was asked for within A's round trip";
  b = legs_.TakeRtp(1);
  ASSERT_EQ(b.size(), 1u) << "502 from B's history";
  EXPECT_EQ(SeqOf(b[0]), 502u);
  EXPECT_EQ(BodyOf(b[0]), BodyOf(Vp9Rtp(sent[4])));
  ZelkaDemoRouterLayerStats stats = {};
  ASSERT_TRUE(ZelkaDemoRouterGetLayerStats(legs_.Router(), "B", kLayeredSsrc, &stats));
  EXPECT_EQ(stats.nacksMapped, 1u) << "503, which the history has not";
  EXPECT_EQ(stats.nacksUnmapped, 1u);
  EXPECT_EQ(stats.topLayer, 0u);
  EXPECT_EQ(stats.layerCount, 2u);
  // A resends 505: B gets it as its 503, the end of the picture.
  legs_.SendRtp(0, Vp9Rtp(lost));
  legs_.Pump();
  b = legs_.TakeRtp(1);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(SeqOf(b[0]), 503u);
  EXPECT_TRUE(MarkerOf(b[0]));
  EXPECT_EQ(legs_.TakeRtp(2).size(), 1u) << "C gets the resend as it is";
  // A NACK of which nothing maps asks A for nothing.
  const RouterBytes unknown = {0x81, 205, 0, 3, 0, 0, 0, 0x0B, 0x0A, 0x0A, 0x0A, 0x0A,
                               0x27, 0x10, 0x00, 0x00};
  legs_.SendRtcp(1, unknown);
  legs_.Pump();
  EXPECT_TRUE(legs_.TakeRtcp(0).empty());
}

// A larger show size applies at the next key picture, which the router asks
// A for; a smaller one at the next picture.
TEST_F(RouterLayersTest, TheLimitRisesAtAKeyPictureAndFallsAtOnce) {
  ASSERT_TRUE(ZelkaDemoRouterSetLayerLimit(legs_.Router(), "B", "A", "video", kVp9Type, 160, 90));
  Send(TwoPictures(10));
  ASSERT_EQ(legs_.TakeRtp(1).size(), 4u);
  legs_.TakeRtcp(0);
  ASSERT_TRUE(ZelkaDemoRouterSetLayerLimit(legs_.Router(), "B", "A", "video", kVp9Type, 320, 180));
  // An inter picture: still the base layer, and a PLI to A.
  std::vector<Vp9Packet> inter = {{18, 3, 0, true, true, false, false},
                                  {19, 3, 1, true, true, false, true}};
  Send(inter);
  std::vector<RouterBytes> b = legs_.TakeRtp(1);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_TRUE(MarkerOf(b[0]));
  std::vector<RouterBytes> toA = legs_.TakeRtcp(0);
  ASSERT_EQ(toA.size(), 1u);
  EXPECT_EQ(toA[0][1], ZELKA_ROUTER_RTCP_PSFB);
  EXPECT_EQ(toA[0][0] & 0x1F, 1) << "a PLI";
  // The key picture: both layers.
  std::vector<Vp9Packet> key = {{20, 4, 0, true, true, true, false},
                                {21, 4, 1, true, true, true, true}};
  Send(key);
  b = legs_.TakeRtp(1);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(SeqOf(b[0]), 15u);
  EXPECT_FALSE(MarkerOf(b[0]));
  EXPECT_EQ(SeqOf(b[1]), 16u);
  EXPECT_TRUE(MarkerOf(b[1]));
  // Smaller again: the next (inter) picture is the base layer only.
  ASSERT_TRUE(ZelkaDemoRouterSetLayerLimit(legs_.Router(), "B", "A", "video", kVp9Type, 100, 50));
  Send({{22, 5, 0, true, true, false, false}, {23, 5, 1, true, true, false, true}});
  b = legs_.TakeRtp(1);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(SeqOf(b[0]), 17u);
  EXPECT_TRUE(MarkerOf(b[0]));
}

// A limit set after the key picture that told the layers' sizes (the
// receiver's show came later): the router asks the sender for a key
// picture (once), passes the stream whole until it comes, and then keeps
// to the limit.
TEST_F(RouterLayersTest, ALimitSetAfterTheKeyPictureAsksForOneToLearnTheSizes) {
  Send(TwoPictures(10));
  ASSERT_EQ(legs_.TakeRtp(1).size(), 8u);
  legs_.TakeRtcp(0);
  ASSERT_TRUE(ZelkaDemoRouterSetLayerLimit(legs_.Router(), "B", "A", "video", kVp9Type, 160, 90));
  Send({{18, 3, 0, true, true, false, false}, {19, 3, 1, true, true, false, true}});
  EXPECT_EQ(legs_.TakeRtp(1).size(), 2u) << "sizes unknown: every layer";
  std::vector<RouterBytes> toA = legs_.TakeRtcp(0);
  ASSERT_EQ(toA.size(), 1u);
  EXPECT_EQ(toA[0][1], ZELKA_ROUTER_RTCP_PSFB);
  EXPECT_EQ(toA[0][0] & 0x1F, 1) << "a PLI";
  // Within the second: no second request.
  Send({{20, 4, 0, true, true, false, false}, {21, 4, 1, true, true, false, true}});
  EXPECT_EQ(legs_.TakeRtp(1).size(), 2u);
  EXPECT_TRUE(legs_.TakeRtcp(0).empty());
  // The key picture tells the sizes: from it on, the base layer alone.
  Send({{22, 5, 0, true, true, true, false}, {23, 5, 1, true, true, true, true}});
  std::vector<RouterBytes> b = legs_.TakeRtp(1);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_TRUE(MarkerOf(b[0]));
  Send({{24, 6, 0, true, true, false, false}, {25, 6, 1, true, true, false, true}});
  EXPECT_EQ(legs_.TakeRtp(1).size(), 1u);
  EXPECT_TRUE(legs_.TakeRtcp(0).empty());
}

// Another payload type on the content (a receiver's limit names VP9's)
// passes whole; bad limits are refused.
TEST_F(RouterLayersTest, OtherPayloadTypesPassAndBadLimitsAreRefused) {
  ASSERT_TRUE(ZelkaDemoRouterSetLayerLimit(legs_.Router(), "B", "A", "video", kVp9Type, 160, 90));
  const std::vector<Vp9Packet> sent = TwoPictures(1);
  for (const Vp9Packet& k : sent) legs_.SendRtp(0, Vp9Rtp(k, 96));
  legs_.Pump();
  EXPECT_EQ(legs_.TakeRtp(1).size(), sent.size());
  EXPECT_FALSE(ZelkaDemoRouterSetLayerLimit(legs_.Router(), "", "A", "video", kVp9Type, 1, 1));
  EXPECT_FALSE(ZelkaDemoRouterSetLayerLimit(legs_.Router(), "B", "A", "video", 200, 1, 1));
  EXPECT_FALSE(ZelkaDemoRouterSetLayerLimit(nullptr, "B", "A", "video", kVp9Type, 1, 1));
  ZelkaDemoRouterLayerStats stats;
  EXPECT_FALSE(ZelkaDemoRouterGetLayerStats(legs_.Router(), "C", kLayeredSsrc, &stats));
}

// A's FEC (ulpfec on its retransmission SSRC) over its last picture
// rebuilds a lost packet only on a leg that got the pictures with A's
// numbers, markers, payload types and header extension ids: such a leg
// gets it (with its own ulpfec number), a leg whose layers are thinned or
// whose VP9 or extension is numbered otherwise does not, and each packet
// kept from a leg is counted.
const uint32_t kResend = 0x0A0A0B0B;  // A's retransmission SSRC
const uint8_t kFecType = 99;

// A leg's offer of VP9, its rtx and ulpfec, and one header extension.
ZelkaDemoRouterMedia FecMedia(uint8_t vp9, uint8_t fec, uint8_t extension) {
  ZelkaDemoRouterMedia m;
  memset(&m, 0, sizeof m);
  m.extensions[0].id = extension;
  snprintf(m.extensions[0].uri, sizeof m.extensions[0].uri, "%s",
           "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time");
  m.extensionCount = 1;
  m.extensionsListed = true;
  m.payloadTypes[0] = {vp9, "VP9", 90000, 0, 0};
  m.payloadTypes[1] = {(uint8_t)(vp9 + 20), "rtx", 90000, 0, vp9};
  m.payloadTypes[2] = {fec, "ulpfec", 90000, 0, 0};
  m.payloadTypeCount = 3;
  return m;
}

// A's FEC of the four packets from `base` (RFC 5109, level 0): recovery
// fields, the 16-bit mask, then the XOR of the payloads (any bytes to the
// router).
RouterBytes FecOver(uint16_t base, uint16_t seq = 0x3039) {
  RouterBytes fec = RouterCat({{0x80, kFecType, (uint8_t)(seq >> 8), (uint8_t)seq},
                               RouterWord(3000u * 2), RouterWord(kResend),
                               {0x00, 0x80 | kVp9Type, (uint8_t)(base >> 8), (uint8_t)base},
                               RouterWord(0), {0, 0x30}, {0, 0x30, 0xF0, 0x00}});
  for (int i = 0; i < 0x30; ++i) fec.push_back((uint8_t)(0x5A ^ i));
  return fec;
}

TEST(RouterLayersFec, FecGoesOnlyToLegsThatGotThePacketsItProtects) {
  auto media = FecMedia;
  const RouterBytes fec = FecOver(104);
  struct Case {
    const char* name;
    uint8_t vp9, fec;        // the receiver's payload types
    uint8_t extension;       // its id of the one header extension A lists as 3
    uint32_t width, height;  // its show size of A's video; 0 x 0 no limit
    bool passes;
    bool paired = true;  // A's offer pairs its video with the retransmission SSRC
  };
  const Case cases[] = {
      {"the same numbers and payload types", kVp9Type, kFecType, 3, 0, 0, true},
      {"only ulpfec numbered otherwise: it takes the leg's number", kVp9Type, 110, 3, 0, 0, true},
      {"a limit that keeps every layer", kVp9Type, kFecType, 3, 320, 180, true},
      {"the upper layer thinned out", kVp9Type, kFecType, 3, 160, 90, false},
      {"VP9 numbered otherwise", 100, kFecType, 3, 0, 0, false},
      {"a header extension numbered otherwise", kVp9Type, kFecType, 5, 0, 0, false},
      {"a FEC stream not paired, the same payload types", kVp9Type, kFecType, 3, 0, 0, true,
       false},
      {"a FEC stream not paired, VP9 numbered otherwise", 100, kFecType, 3, 0, 0, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RouterLegs legs({"A", "B"});
    ASSERT_TRUE(legs.Ok());
    ZelkaDemoRouterMedia a = media(kVp9Type, kFecType, 3);
    a.streams[0] = {kLayeredSsrc, kResend};
    a.streamCount = k.paired ? 1 : 0;
    ASSERT_TRUE(ZelkaDemoRouterSetMedia(legs.Router(), "A", "video", &a));
    ZelkaDemoRouterMedia b = media(k.vp9, k.fec, k.extension);
    ASSERT_TRUE(ZelkaDemoRouterSetMedia(legs.Router(), "B", "video", &b));
    if (k.width != 0) {
      ASSERT_TRUE(ZelkaDemoRouterSetLayerLimit(legs.Router(), "B", "A", "video", kVp9Type, k.width,
                                               k.height));
    }
    for (const Vp9Packet& p : TwoPictures(100)) legs.SendRtp(0, Vp9Rtp(p));
    legs.Pump();
    EXPECT_FALSE(legs.TakeRtp(1).empty());
    legs.SendRtp(0, fec);
    legs.Pump();
    const std::vector<RouterBytes> got = legs.TakeRtp(1);
    ZelkaDemoRouterCounters counters = {};
    ZelkaDemoRouterGetCounters(legs.Router(), &counters);
    if (!k.passes) {
      EXPECT_TRUE(got.empty());
      EXPECT_EQ(counters.fecDropped, 1u);
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(counters.fecDropped, 0u);
    EXPECT_EQ(ZelkaRouterRead32(got[0].data() + 8), kResend);
    EXPECT_EQ(got[0][1] & 0x7F, k.fec);
    EXPECT_EQ(RouterBytes(got[0].begin() + 4, got[0].end()),
              RouterBytes(fec.begin() + 4, fec.end()))
        << "only number and payload type change";
  }
}

// A leg whose layers were thinned (so numbered on by the router) gets A's
// FEC again once it gets every layer: for packets that all reached it
// whole, one step apart in both numberings, the FEC goes with its base
// number in the leg's numbers; FEC over packets the leg did not get all of
// stays away.
TEST(RouterLayersFec, ALegOnceThinnedGetsTheFecAgainInItsNumbers) {
  RouterLegs legs({"A", "B"});
  ASSERT_TRUE(legs.Ok());
  ZelkaDemoRouterMedia a = FecMedia(kVp9Type, kFecType, 3);
  a.streams[0] = {kLayeredSsrc, kResend};
  a.streamCount = 1;
  ASSERT_TRUE(ZelkaDemoRouterSetMedia(legs.Router(), "A", "video", &a));
  ZelkaDemoRouterMedia b = FecMedia(kVp9Type, kFecType, 3);
  ASSERT_TRUE(ZelkaDemoRouterSetMedia(legs.Router(), "B", "video", &b));
  ASSERT_TRUE(ZelkaDemoRouterSetLayerLimit(legs.Router(), "B", "A", "video", kVp9Type, 160, 90));
  // A's 100 to 107: B gets the base layer as its 100 to 103.
  for (const Vp9Packet& p : TwoPictures(100)) legs.SendRtp(0, Vp9Rtp(p));
  legs.Pump();
  ASSERT_EQ(legs.TakeRtp(1).size(), 4u);
  legs.SendRtp(0, FecOver(104, 1));
  legs.Pump();
  EXPECT_TRUE(legs.TakeRtp(1).empty()) << "B did not get 106 and 107";
  // Every layer from the next key picture: A's 108 to 115 are B's 104 to 111.
  ASSERT_TRUE(ZelkaDemoRouterSetLayerLimit(legs.Router(), "B", "A", "video", kVp9Type, 0, 0));
  for (const Vp9Packet& p : TwoPictures(108)) legs.SendRtp(0, Vp9Rtp(p));
  legs.Pump();
  const std::vector<RouterBytes> media = legs.TakeRtp(1);
  ASSERT_EQ(media.size(), 8u);
  EXPECT_EQ(SeqOf(media[4]), 108u);
  const RouterBytes fec = FecOver(112, 2);
  legs.SendRtp(0, fec);
  legs.Pump();
  const std::vector<RouterBytes> got = legs.TakeRtp(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(ZelkaRouterRead32(got[0].data() + 8), kResend);
  const RouterBytes expected = FecOver(108, 2);
  EXPECT_EQ(RouterBytes(got[0].begin() + 4, got[0].end()),
            RouterBytes(expected.begin() + 4, expected.end()))
      << "only the base number (and the stream's number) change";
  ZelkaDemoRouterCounters counters = {};
  ZelkaDemoRouterGetCounters(legs.Router(), &counters);
  EXPECT_EQ(counters.fecDropped, 1u);
  EXPECT_EQ(counters.fecRebased, 1u);
}

// The descriptor reader: picture ids, layer ids, bounds and the scalability structure;
// every truncation of a descriptor is refused.
TEST(RouterVp9ReaderTest, ReadsLayersAndSizesAndRefusesTruncations) {
  const RouterBytes key = Vp9Rtp({7, 1, 0, true, false, true, false});
  size_t offset = 0, length = 0;
  ZelkaRouterRtpPayload(key.data(), key.size(), &offset, &length);
  ASSERT_EQ(offset, 12u);
  ZelkaRouterVp9 v;
  ASSERT_TRUE(ZelkaRouterReadVp9(key.data() + offset, length, &v));
  EXPECT_TRUE(v.start);
  EXPECT_FALSE(v.end);
  EXPECT_FALSE(v.interPicture);
  EXPECT_EQ(v.spatialId, 0u);
  EXPECT_TRUE(v.hasPictureId);
  EXPECT_EQ(v.pictureId, 1u);
  ASSERT_EQ(v.layerCount, 2u);
  EXPECT_EQ(v.widths[1], 320u);
  EXPECT_EQ(v.heights[1], 180u);
  const size_t descriptor = 4 + 9;
  for (size_t n = 0; n <= descriptor; ++n)
    EXPECT_FALSE(ZelkaRouterReadVp9(key.data() + offset, n, &v)) << n;
  const RouterBytes upper = Vp9Rtp({8, 1, 1, false, true, false, true});
  ZelkaRouterRtpPayload(upper.data(), upper.size(), &offset, &length);
  ASSERT_TRUE(ZelkaRouterReadVp9(upper.data() + offset, length, &v));
  EXPECT_EQ(v.spatialId, 1u);
  EXPECT_TRUE(v.end);
  EXPECT_TRUE(v.interPicture);
  EXPECT_EQ(v.layerCount, 0u);
  // Flexible mode with reference differences and a structure of groups.
  const RouterBytes flexible = {0xFA, 0x85, 0x12, 0x02, 0x05, 0x04, 0x18, 0x28, 0x00,
                                0x20, 0x00, 0x01, 0x04, 0x02, 0xFF};
  ASSERT_TRUE(ZelkaRouterReadVp9(flexible.data(), flexible.size(), &v));
  EXPECT_EQ(v.pictureId, 0x0512u) << "15 bits";
  EXPECT_EQ(v.spatialId, 1u);
  EXPECT_EQ(v.layerCount, 1u);
  EXPECT_EQ(v.widths[0], 0x2800u);
  EXPECT_EQ(v.heights[0], 0x2000u);
  EXPECT_FALSE(ZelkaRouterReadVp9(flexible.data(), flexible.size() - 1, &v));
}

}  // namespace
