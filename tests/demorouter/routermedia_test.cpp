// Payload types and header extensions between legs that numbered them
// differently (tests/demorouter/routerlegs.h: real DTLS-SRTP per leg, so a
// packet the router rewrote must still pass the receiver's SRTP): each
// receiver gets its own payload type, RED only where it offered RED (else
// the primary block alone), and only the extensions it negotiated, under
// its own ids.
#include <gtest/gtest.h>

#include <string.h>

#include "demo/router/zelkademorouterpacket.h"
#include "demorouter/routerlegs.h"

namespace {

const char* const kMid = "urn:ietf:params:rtp-hdrext:sdes:mid";
const char* const kLevel = "urn:ietf:params:rtp-hdrext:ssrc-audio-level";
const char* const kOther = "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time";

struct Codec {
  uint8_t payloadType;
  const char* name;
  uint32_t rate, channels;
  uint8_t apt;
};
struct Extension {
  uint8_t id;
  const char* uri;
};

ZelkaDemoRouterMedia Media(std::initializer_list<Codec> codecs,
                           std::initializer_list<Extension> extensions) {
  ZelkaDemoRouterMedia m = {};
  m.extensionsListed = true;
  for (const Codec& c : codecs) {
    ZelkaDemoRouterPayloadType* p = &m.payloadTypes[m.payloadTypeCount++];
    p->payloadType = c.payloadType;
    snprintf(p->name, sizeof p->name, "%s", c.name);
    p->clockRate = c.rate;
    p->channels = c.channels;
    p->associated = c.apt;
  }
  for (const Extension& e : extensions) {
    ZelkaDemoRouterExtension* x = &m.extensions[m.extensionCount++];
    x->id = e.id;
    snprintf(x->uri, sizeof x->uri, "%s", e.uri);
  }
  return m;
}

// A: the library's numbers (RED 96 over opus 111, VP8 100 with rtx 101,
// the level at id 3, mid at 1). B: an outside client's (opus 96, VP8 96 is
// taken so VP8 98 with rtx 99, no RED, the level at 5, no mid). C: RED at
// 63 over opus 109, no VP8, mid at 4, no level.
ZelkaDemoRouterMedia LegA() {
  return Media({{111, "opus", 48000, 2, 0}, {96, "red", 48000, 2, 0}, {100, "VP8", 90000, 0, 0},
                {101, "rtx", 90000, 0, 100}},
               {{1, kMid}, {3, kLevel}, {7, kOther}});
}
ZelkaDemoRouterMedia LegB() {
  return Media({{96, "OPUS", 48000, 2, 0}, {98, "vp8", 90000, 1, 0}, {99, "rtx", 90000, 0, 98}},
               {{5, kLevel}});
}
ZelkaDemoRouterMedia LegC() {
  return Media({{109, "opus", 48000, 2, 0}, {63, "red", 48000, 2, 0}}, {{4, kMid}});
}

// An RTP packet: header, optional extension block, payload, optional padding.
RouterBytes Rtp(uint8_t payloadType, uint16_t seq, const RouterBytes& extension,
                const RouterBytes& payload, uint8_t padding = 0) {
  RouterBytes p = {(uint8_t)(0x80 | (extension.empty() ? 0 : 0x10) | (padding ? 0x20 : 0)),
                   (uint8_t)(0x80 | payloadType), (uint8_t)(seq >> 8), (uint8_t)seq,
                   0x01, 0x02, 0x03, 0x04, 0x11, 0x11, 0x11, 0x11};
  p.insert(p.end(), extension.begin(), extension.end());
  p.insert(p.end(), payload.begin(), payload.end());
  for (uint8_t i = 1; i <= padding; ++i) p.push_back(i == padding ? padding : 0);
  return p;
}

const RouterBytes kOpus = {0x78, 0x01, 0x02, 0x03, 0x04};
const RouterBytes kOlder = {0x78, 0x09, 0x09};
// RED: one redundant opus block of 3 bytes 960 samples back, then the primary.
RouterBytes Red(uint8_t opus) {
  RouterBytes r = {(uint8_t)(0x80 | opus), (uint8_t)(960 >> 6), (uint8_t)((960 & 0x3F) << 2), 3,
                   opus};
  r.insert(r.end(), kOlder.begin(), kOlder.end());
  r.insert(r.end(), kOpus.begin(), kOpus.end());
  return r;
}
// One-byte extensions: mid "a" at id 1, a level of 0x2A at id 3, 3 bytes at id 7.
const RouterBytes kAExtensions = {0xBE, 0xDE, 0x00, 0x03, 0x10, 'a',  0x30, 0x2A,
                                  0x72, 0xAA, 0xBB, 0xCC, 0x00, 0x00, 0x00, 0x00};

struct Case {
  const char* name;
  RouterBytes sent;   // from A
  RouterBytes toB;    // empty: B gets nothing
  RouterBytes toC;
};

class RouterMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(legs_.Ok()) << "the legs were not keyed";
    const ZelkaDemoRouterMedia media[3] = {LegA(), LegB(), LegC()};
    const char* names[3] = {"A", "B", "C"};
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(ZelkaDemoRouterSetMedia(legs_.Router(), names[i], "video", &media[i]));
  }
  std::vector<RouterBytes> Take(size_t leg) {
    std::lock_guard<std::mutex> hold(legs_.Peer(leg).mutex);
    std::vector<RouterBytes> out;
    out.swap(legs_.Peer(leg).rtp);
    return out;
  }
  RouterLegs legs_{{"A", "B", "C"}};
};

TEST_F(RouterMediaTest, EachLegGetsItsOwnNumbers) {
  const Case cases[] = {
      {"opus: 111 to 96 and 109; the level to id 5 for B, id 7 to neither; A's mid to nobody "
       "(B lists none, C's own line name is not known: A's would be wrong there)",
       Rtp(111, 1, kAExtensions, kOpus),
       Rtp(96, 1, {0xBE, 0xDE, 0x00, 0x01, 0x50, 0x2A, 0x00, 0x00}, kOpus),
       Rtp(109, 1, {}, kOpus)},
      {"RED: the primary alone to B, which has no RED; RED with its blocks renumbered to C",
       Rtp(96, 2, {}, Red(111)), Rtp(96, 2, {}, kOpus), Rtp(63, 2, {}, Red(109))},
      {"VP8 100 to 98; C has no VP8", Rtp(100, 3, {}, {0x90, 0x80, 0x01, 0x02}),
       Rtp(98, 3, {}, {0x90, 0x80, 0x01, 0x02}), {}},
      {"rtx of VP8: 101 to 99, by its apt's codec", Rtp(101, 4, {}, {0x00, 0x03, 0x90, 0x01}),
       Rtp(99, 4, {}, {0x00, 0x03, 0x90, 0x01}), {}},
      {"padding stays after the payload", Rtp(111, 5, {}, kOpus, 4), Rtp(96, 5, {}, kOpus, 4),
       Rtp(109, 5, {}, kOpus, 4)},
      {"only extensions no receiver has: the block goes", Rtp(111, 6, {0xBE, 0xDE, 0x00, 0x01,
       0x72, 0xAA, 0xBB, 0xCC}, kOpus), Rtp(96, 6, {}, kOpus), Rtp(109, 6, {}, kOpus)},
      {"two-byte extensions keep their form", Rtp(111, 7, {0x10, 0x00, 0x00, 0x02, 0x03, 0x01,
       0x2A, 0x01, 0x01, 'a', 0x00, 0x00}, kOpus),
       Rtp(96, 7, {0x10, 0x00, 0x00, 0x01, 0x05, 0x01, 0x2A, 0x00}, kOpus),
       Rtp(109, 7, {}, kOpus)},
      {"a payload type A never offered goes nowhere", Rtp(50, 8, {}, kOpus), {}, {}},
  };
  ZelkaDemoRouterCounters before = {}, after = {};
  ZelkaDemoRouterGetCounters(legs_.Router(), &before);
  int drops = 0;
  for (const Case& c : cases) {
    legs_.SendRtp(0, c.sent);
    legs_.Pump();
    const RouterBytes* wanted[2] = {&c.toB, &c.toC};
    for (size_t leg : {1u, 2u}) {
      std::vector<RouterBytes> got = Take(leg);
      if (wanted[leg - 1]->empty()) {
        EXPECT_TRUE(got.empty()) << c.name << " (leg " << leg << ")";
        ++drops;
        continue;
      }
      ASSERT_EQ(got.size(), 1u) << c.name << " (leg " << leg << ")";
      EXPECT_EQ(got[0], *wanted[leg - 1]) << c.name << " (leg " << leg << ")";
    }
  }
  ZelkaDemoRouterGetCounters(legs_.Router(), &after);
  EXPECT_EQ(after.payloadUnmapped - before.payloadUnmapped, (uint64_t)drops);
  EXPECT_EQ(after.redUnwrapped - before.redUnwrapped, 1u);
  EXPECT_GT(after.extensionsStripped, before.extensionsStripped);
}

// A browser's RED carries its FEC alone in some packets. A leg without
// RED gets the primary block alone, but FEC unwrapped onto the media's
// numbers is a packet its receiver cannot read (it takes FEC on its
// retransmission stream only), and a number it would wait for: the leg
// gets the stream without those packets, renumbered on, and its NACK of a
// number after them gets the packet it was sent under that number. A leg
// with RED gets every packet as RED, with the sender's numbers.
TEST_F(RouterMediaTest, FecAloneInRedIsLeftOutOfALegWithoutRedThatIsRenumbered) {
  const ZelkaDemoRouterMedia browser = Media(
      {{96, "VP8", 90000, 0, 0}, {118, "red", 90000, 0, 0}, {120, "ulpfec", 90000, 0, 0}}, {});
  const ZelkaDemoRouterMedia library =
      Media({{100, "VP8", 90000, 0, 0}, {127, "ulpfec", 90000, 0, 0}}, {});
  ASSERT_TRUE(ZelkaDemoRouterSetMedia(legs_.Router(), "A", "video", &browser));
  ASSERT_TRUE(ZelkaDemoRouterSetMedia(legs_.Router(), "B", "video", &library));
  ASSERT_TRUE(ZelkaDemoRouterSetMedia(legs_.Router(), "C", "video", &browser));
  const RouterBytes vp8 = {0x90, 0x80, 0x01, 0x02};
  // An RFC 5109 header (10 bytes) and a level-0 header with a 16-bit mask.
  const RouterBytes fec = {0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04,
                           0x00, 0x04, 0x80, 0x00, 0xAA, 0xBB, 0xCC, 0xDD};
  auto red = [](uint8_t pt, const RouterBytes& block) {
    RouterBytes r = {pt};  // the primary block's one-byte header
    r.insert(r.end(), block.begin(), block.end());
    return r;
  };
  struct Sent {
    uint16_t seq;
    bool isFec;
  };
  const Sent sent[] = {{10, false}, {11, true}, {12, false}, {13, true}, {14, true}, {15, false}};
  ZelkaDemoRouterCounters before = {}, after = {};
  ZelkaDemoRouterGetCounters(legs_.Router(), &before);
  // B's path loses what B gets as 12 (the sender's 15).
  legs_.Lose([](size_t leg, const RouterBytes& d) {
    uint16_t seq;
    uint32_t ssrc;
    return leg == 1 && RouterLegs::RtpOf(d, &seq, &ssrc) && seq == 12;
  });
  for (const Sent& k : sent)
    legs_.SendRtp(0, Rtp(118, k.seq, {}, k.isFec ? red(120, fec) : red(96, vp8)));
  legs_.Pump();
  legs_.Lose(nullptr);
  ZelkaDemoRouterGetCounters(legs_.Router(), &after);
  const std::vector<RouterBytes> b = Take(1);
  ASSERT_EQ(b.size(), 2u) << "the media packets alone, less the one lost";
  for (uint16_t i = 0; i < 2; ++i)
    EXPECT_EQ(b[i], Rtp(100, (uint16_t)(10 + i), {}, vp8)) << "numbered on without a gap: " << i;
  const std::vector<RouterBytes> c = Take(2);
  ASSERT_EQ(c.size(), 6u);
  for (size_t i = 0; i < 6; ++i)
    EXPECT_EQ(c[i], Rtp(118, sent[i].seq, {}, sent[i].isFec ? red(120, fec) : red(96, vp8))) << i;
  EXPECT_EQ(after.fecDropped - before.fecDropped, 3u);
  // B asks for its 12 (the sender's 15): the packet it was sent as 12.
  legs_.SendRtcp(1, RouterCat({{0x81, 205, 0, 3},
                               RouterWord(0xB0B0B0B0),
                               RouterWord(0x11111111),
                               {0, 12, 0, 0}}));
  legs_.Pump();
  const std::vector<RouterBytes> again = Take(1);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0], Rtp(100, 12, {}, vp8));
  // A resend of the sender's FEC (as RED again) stays out of B's stream.
  legs_.SendRtp(0, Rtp(118, 13, {}, red(120, fec)));
  legs_.Pump();
  EXPECT_TRUE(Take(1).empty());
}

// A sender whose media runs late (a starved client: its packets come 1.5 s
// and more after their media time) is forwarded whole: every packet of the
// late stretch reaches the other legs, in order, none is counted as the
// router's own backlog, and none is asked for again. So is a packet made
// two seconds before its predecessor, and a jump back of fifteen seconds
// (a new time base).
TEST_F(RouterMediaTest, ALateSendersMediaIsForwardedWhole) {
  auto vp8 = [](uint16_t seq, uint32_t ts) {
    RouterBytes p = Rtp(100, seq, {}, {0x90, 0x80, 0x01, 0x02});
    p[4] = (uint8_t)(ts >> 24), p[5] = (uint8_t)(ts >> 16), p[6] = (uint8_t)(ts >> 8);
    p[7] = (uint8_t)ts;
    return p;
  };
  ZelkaDemoRouterCounters before = {}, after = {};
  ZelkaDemoRouterGetCounters(legs_.Router(), &before);
  const uint32_t t0 = 3000000;
  uint16_t seq = 20;
  uint32_t ts = t0;
  std::vector<uint16_t> sent, got;
  auto send = [&](uint32_t at) {
    legs_.SendRtp(0, vp8(seq, at));
    legs_.Pump();
    sent.push_back(seq++);
    for (const RouterBytes& p : Take(1)) got.push_back((uint16_t)(p[2] << 8 | p[3]));
  };
  // On time: ten packets of 33 ms, as fast as they go.
  for (int i = 0; i < 10; ++i, ts += 3000) send(ts);
  // The sender stalls for 1.5 s and goes on where its media left off: a
  // second of packets, each 1.5 s and more late, at the pace they were made.
  JexThreadSleep(1500 * 1000000LL);
  for (int i = 0; i < 30; ++i, ts += 3000) {
    send(ts);
    JexThreadSleep(33 * 1000000LL);
  }
  send(ts - 2 * 90000);   // made two seconds before its predecessor
  send(ts + 3000);
  send(t0 - 15 * 90000);  // fifteen seconds back: a new time base
  send(t0 - 15 * 90000 + 3000);
  EXPECT_EQ(got, sent);
  ZelkaDemoRouterGetCounters(legs_.Router(), &after);
  EXPECT_EQ(after.staleDropped, before.staleDropped);
  EXPECT_EQ(after.upstreamAsked, before.upstreamAsked) << "nothing to ask for: every packet came";
}

// The other way: B's opus at 96 reaches A as opus 111, never as A's RED 96
// (the fault: an outside client's opus fed to A's RED reader).
TEST_F(RouterMediaTest, AnOutsideClientsOpusIsNotTakenForRed) {
  RouterBytes sent = Rtp(96, 9, {0xBE, 0xDE, 0x00, 0x01, 0x50, 0x2A, 0x00, 0x00}, kOpus);
  memcpy(&sent[8], "\x22\x22\x22\x22", 4);
  legs_.SendRtp(1, sent);
  legs_.Pump();
  RouterBytes wanted = Rtp(111, 9, {0xBE, 0xDE, 0x00, 0x01, 0x30, 0x2A, 0x00, 0x00}, kOpus);
  memcpy(&wanted[8], "\x22\x22\x22\x22", 4);
  std::vector<RouterBytes> got = Take(0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], wanted);
}

// A RED payload whose headers pass its end is dropped, not read past.
TEST_F(RouterMediaTest, AnUnreadableRedPayloadIsDropped) {
  for (const RouterBytes& red : {RouterBytes{0xEF}, RouterBytes{0xEF, 0x0F, 0x00, 0x40, 0x6F, 1},
                                 RouterBytes{0xEF, 0x0F, 0x00}}) {
    legs_.SendRtp(0, Rtp(96, 10, {}, red));
    legs_.Pump();
    EXPECT_TRUE(Take(1).empty());
    EXPECT_TRUE(Take(2).empty());
  }
}

// A leg whose offer listed no extensions negotiated none and gets none
// (RFC 8285: an element goes only under an id agreed), its payload type
// still mapped; a leg without numbers of its own gets the packet whole.
TEST(RouterMediaUnlisted, ALegThatListedNoExtensionsGetsNone) {
  RouterLegs legs({"A", "D", "E"});
  ASSERT_TRUE(legs.Ok());
  ZelkaDemoRouterMedia a = LegA(), d = LegB();
  d.extensionCount = 0;
  d.extensionsListed = false;
  ASSERT_TRUE(ZelkaDemoRouterSetMedia(legs.Router(), "A", "video", &a));
  ASSERT_TRUE(ZelkaDemoRouterSetMedia(legs.Router(), "D", "video", &d));
  const RouterBytes sent = Rtp(111, 1, kAExtensions, kOpus);
  legs.SendRtp(0, sent);
  legs.Pump();
  std::lock_guard<std::mutex> hold(legs.Peer(1).mutex);
  ASSERT_EQ(legs.Peer(1).rtp.size(), 1u);
  EXPECT_EQ(legs.Peer(1).rtp[0], Rtp(96, 1, {}, kOpus));
  std::lock_guard<std::mutex> holdE(legs.Peer(2).mutex);
  ASSERT_EQ(legs.Peer(2).rtp.size(), 1u);
  EXPECT_EQ(legs.Peer(2).rtp[0], sent);
}

TEST(RouterRed, ReadsBlocksAndPrimary) {
  RouterBytes red = Red(111);
  ZelkaRouterRed r;
  ASSERT_TRUE(ZelkaRouterReadRed(red.data(), red.size(), &r));
  EXPECT_EQ(r.count, 2u);
  EXPECT_EQ(r.headerOffsets[1], 4u);
  EXPECT_EQ(r.primaryOffset, 5u + kOlder.size());
  EXPECT_EQ(r.primaryLength, kOpus.size());
  RouterBytes primaryOnly = {111, 0x01};
  ASSERT_TRUE(ZelkaRouterReadRed(primaryOnly.data(), primaryOnly.size(), &r));
  EXPECT_EQ(r.count, 1u);
  EXPECT_EQ(r.primaryOffset, 1u);
  EXPECT_FALSE(ZelkaRouterReadRed(primaryOnly.data(), 0, &r));
}

}  // namespace
