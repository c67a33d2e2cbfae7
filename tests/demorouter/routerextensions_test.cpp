// The standard header extensions between legs (tests/demorouter/routerlegs.h:
// real DTLS-SRTP per leg, no network): every receiver gets the elements it
// negotiated under its own ids, the MID as its own line's name, the
// absolute send time as the sender wrote it, and a transport-wide sequence
// number of its own count, which a resend takes too; the private elements
// stay with the legs that listed them. A leg that sends transport-wide
// numbers and takes the feedback hears what came of them (RTPFB FMT 15
// from the router's SSRC), and a receiver's feedback about the router's
// numbers goes to nobody.
#include <gtest/gtest.h>

#include <string.h>

#include <map>
#include <string>

#include "demo/router/zelkademorouterpacket.h"
#include "demorouter/routerlegs.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexthread.h"
#include "jex/rtp/jexrtcppacket.h"
#include "jex/utils/jexstring.h"

namespace routerextensions_test {

const char kMid[] = "urn:ietf:params:rtp-hdrext:sdes:mid";
const char kSendTime[] = "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time";
const char kWide[] = "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";
const char kPrivate[] = "urn:zelkaclient:rtp-hdrext/022009/extheaders.htm#tfrc";
const uint32_t kMedia = 0x11111111;   // A's video
const uint32_t kResend = 0x11112222;  // A's retransmission SSRC
const uint32_t kOwn = 0x22222222;     // B's video
const uint32_t kRouter = 0x5A52;

struct Extension {
  uint8_t id;
  const char* uri;
};

ZelkaDemoRouterMedia Media(uint8_t vp8, const char* mid, bool feedback,
                           std::initializer_list<Extension> extensions) {
  ZelkaDemoRouterMedia m;
  memset(&m, 0, sizeof m);
  m.payloadTypes[0] = {vp8, "VP8", 90000, 0, 0};
  m.payloadTypes[1] = {(uint8_t)(vp8 + 1), "rtx", 90000, 0, vp8};
  m.payloadTypeCount = 2;
  m.extensionsListed = true;
  for (const Extension& e : extensions) {
    m.extensions[m.extensionCount].id = e.id;
    snprintf(m.extensions[m.extensionCount].uri, sizeof m.extensions[0].uri, "%s", e.uri);
    ++m.extensionCount;
  }
  snprintf(m.mid, sizeof m.mid, "%s", mid);
  m.transportFeedback = feedback;
  return m;
}

// A: the library's numbers (its private element at 6, the send time at 4,
// the transport-wide number at 14, MID at 11), feedback taken. B: an
// outside client with MID and the send time (1, 2), no transport-wide
// numbers. C: a browser with its own ids for all three standard ones, the
// two-byte form for the transport-wide number (id 17), feedback taken.
ZelkaDemoRouterMedia LegA() {
  return Media(100, "1", true, {{6, kPrivate}, {4, kSendTime}, {14, kWide}, {11, kMid}});
}
ZelkaDemoRouterMedia LegB() { return Media(97, "40001", false, {{1, kMid}, {2, kSendTime}}); }
ZelkaDemoRouterMedia LegC() {
  return Media(96, "0", true, {{3, kMid}, {2, kSendTime}, {17, kWide}});
}

RouterBytes Payload(uint16_t seq) {
  RouterBytes p;
  for (int i = 0; i < 40; ++i) p.push_back((uint8_t)(seq * 3 + i));
  return p;
}

// A's packet as the library writes it: its private element, the send
// time, its own transport-wide number and its MID "1" (one-byte form).
RouterBytes FromA(uint16_t seq, uint16_t wide, uint32_t sendTime = 0x123456) {
  return RouterCat({{0x90, 100, (uint8_t)(seq >> 8), (uint8_t)seq},
                    RouterWord(3000u * seq),
                    RouterWord(kMedia),
                    {0xBE, 0xDE, 0x00, 0x05},
                    {0x66, 1, 2, 3, 4, 5, 6, 7},
                    {0x42, (uint8_t)(sendTime >> 16), (uint8_t)(sendTime >> 8), (uint8_t)sendTime},
                    {0xE1, (uint8_t)(wide >> 8), (uint8_t)wide},
                    {0xB0, '1'},
                    {0x00, 0x00, 0x00},
                    Payload(seq)});
}
// B's packet without any extension.
RouterBytes FromB(uint16_t seq) {
  return RouterCat({{0x80, 97, (uint8_t)(seq >> 8), (uint8_t)seq},
                    RouterWord(3000u * seq),
                    RouterWord(kOwn),
                    Payload(seq)});
}
RouterBytes Nack(uint32_t from, uint32_t media, uint16_t seq) {
  return RouterCat({{0x81, 205, 0, 3},
                    RouterWord(from),
                    RouterWord(media),
                    {(uint8_t)(seq >> 8), (uint8_t)seq, 0, 0}});
}

// The elements of a received packet by id, and its block's form (1, 2; 0
// without one).
struct Elements {
  int form = 0;
  std::map<int, std::string> byId;
};
Elements ElementsOf(const RouterBytes& p) {
  Elements out;
  if (p.size() < 12 || (p[0] & 0x10) == 0) return out;
  const size_t fixed = 12 + 4 * (size_t)(p[0] & 0x0F);
  const size_t size = 4 + 4 * ((size_t)p[fixed + 2] << 8 | p[fixed + 3]);
  ZelkaRouterElement e[32];
  const uint32_t n = ZelkaRouterReadElements(p.data() + fixed, size, e, 32, &out.form);
  for (uint32_t i = 0; i < n; ++i)
    out.byId[e[i].id] = std::string((const char*)e[i].data, e[i].length);
  return out;
}
uint16_t WideOf(const std::string& v) {
  return v.size() == 2 ? (uint16_t)((uint8_t)v[0] << 8 | (uint8_t)v[1]) : 0xFFFF;
}
uint16_t SeqOf(const RouterBytes& p) { return (uint16_t)(p[2] << 8 | p[3]); }

class RouterExtensionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(legs_.Ok()) << "the legs were not keyed";
    const ZelkaDemoRouterMedia media[3] = {LegA(), LegB(), LegC()};
    const char* names[3] = {"A", "B", "C"};
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(ZelkaDemoRouterSetMedia(legs_.Router(), names[i], "video", &media[i]));
  }
  ZelkaDemoRouterCounters Counters() {
    ZelkaDemoRouterCounters c = {};
    ZelkaDemoRouterGetCounters(legs_.Router(), &c);
    return c;
  }
  // The transport-wide feedback packets a leg got from the router within
  // a bounded wait (the router sends them from its repair tick).
  // `rounds` of 10 ms at most.
  std::vector<RouterBytes> WaitForFeedback(size_t leg, size_t wanted, int rounds = 500) {
    std::vector<RouterBytes> found;
    for (int i = 0; i < rounds && found.size() < wanted; ++i) {
      legs_.Pump();
      for (const RouterBytes& c : legs_.TakeRtcp(leg))
        for (size_t at = 0; at + 4 <= c.size();) {
          const size_t length = 4 * ((size_t)(c[at + 2] << 8 | c[at + 3]) + 1);
          if (at + length > c.size()) break;
          if (c[at + 1] == 205 && (c[at] & 0x1F) == 15)
            found.emplace_back(c.begin() + at, c.begin() + at + length);
          at += length;
        }
      if (found.size() < wanted) JexThreadSleep(10000000);
    }
    return found;
  }
  RouterLegs legs_{{"A", "B", "C"}};
};

// A's packets reach B with B's MID ("40001" at id 1) and the send time at
// id 2 as A wrote it, nothing else (neither A's private element nor a
// transport-wide number B did not list); C with its own MID ("0" at 3), the
// send time at 2 and its own count at 17, in the two-byte form that id
// needs. The counts are each leg's: what B sends after goes to A with A's
// first numbers and to C with the numbers after A's packets, a packet
// without any extension taking the receiver's elements all the same.
TEST_F(RouterExtensionsTest, EachLegGetsItsOwnIdsMidAndCount) {
  for (uint16_t s = 0; s < 3; ++s) legs_.SendRtp(0, FromA(10 + s, 500 + s));
  legs_.Pump();
  std::vector<RouterBytes> b = legs_.TakeRtp(1), c = legs_.TakeRtp(2);
  ASSERT_EQ(b.size(), 3u);
  ASSERT_EQ(c.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    Elements eb = ElementsOf(b[i]), ec = ElementsOf(c[i]);
    EXPECT_EQ(eb.form, 1);
    EXPECT_EQ(eb.byId, (std::map<int, std::string>{{1, "40001"}, {2, "\x12\x34\x56"}})) << i;
    EXPECT_EQ(ec.form, 2);
    ASSERT_EQ(ec.byId.size(), 3u) << i;
    EXPECT_EQ(ec.byId[3], "0");
    EXPECT_EQ(ec.byId[2], "\x12\x34\x56");
    EXPECT_EQ(WideOf(ec.byId[17]), 1 + i) << "C's own count, not A's " << 500 + i;
    // The payload is the sender's.
    EXPECT_EQ(RouterBytes(c[i].end() - 40, c[i].end()), Payload((uint16_t)(10 + i)));
  }
  for (uint16_t s = 0; s < 2; ++s) legs_.SendRtp(1, FromB(7 + s));
  legs_.Pump();
  std::vector<RouterBytes> a = legs_.TakeRtp(0);
  c = legs_.TakeRtp(2);
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(c.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    Elements ea = ElementsOf(a[i]), ec = ElementsOf(c[i]);
    EXPECT_EQ(ea.form, 1);
    EXPECT_EQ(ea.byId,
              (std::map<int, std::string>{{11, "1"}, {14, std::string("\0", 1) + (char)(1 + i)}}))
        << i;
    EXPECT_EQ(ec.byId[3], "0");
    EXPECT_EQ(WideOf(ec.byId[17]), 4 + i);
  }
}

// An RTX from a leg's history is a packet on the leg's path like any other:
// it takes the leg's next number, not the one the packet first had (a
// resend as the packet it was keeps its bytes, number and all, as its SRTP
// index demands).
TEST_F(RouterExtensionsTest, AnRtxResendTakesTheLegsNextNumber) {
  ZelkaDemoRouterMedia a = LegA();
  a.streams[0] = {kMedia, kResend};
  a.streamCount = 1;
  ASSERT_TRUE(ZelkaDemoRouterSetMedia(legs_.Router(), "A", "video", &a));
  legs_.Lose([](size_t leg, const RouterBytes& d) {
    uint16_t seq;
    uint32_t ssrc;
    return leg == 2 && RouterLegs::RtpOf(d, &seq, &ssrc) && seq == 21;
  });
  for (uint16_t s = 0; s < 4; ++s) legs_.SendRtp(0, FromA(20 + s, 600 + s));
  legs_.Pump();
  legs_.Lose(nullptr);
  std::vector<RouterBytes> c = legs_.TakeRtp(2);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(WideOf(ElementsOf(c[2]).byId[17]), 4) << "the lost packet had number 2";
  legs_.SendRtcp(2, Nack(0xC0C0C0C0, kMedia, 21));
  legs_.Pump();
  c = legs_.TakeRtp(2);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(ZelkaRouterRead32(c[0].data() + 8), kResend);
  EXPECT_EQ(c[0][1] & 0x7F, 97);  // C's rtx
  Elements e = ElementsOf(c[0]);
  EXPECT_EQ(e.byId[3], "0");
  EXPECT_EQ(WideOf(e.byId[17]), 5) << "the resend's own number";
  EXPECT_EQ(legs_.TakeRtp(0).size(), 0u);
}

// A's numbers 500..509 with 505 lost on its way: A hears of them in
// transport-wide feedback from the router's SSRC naming A's stream, read
// by the library's parser (every number received but 505, each with its
// arrival delta; a tick of the router may split them over two packets),
// while B, which sends no numbers, hears nothing of the kind. A receiver's
// own feedback (of the router's numbers to it) reaches no sender.
TEST_F(RouterExtensionsTest, ALegsNumbersAreAnsweredWithFeedback) {
  const uint64_t sentBefore = Counters().transportFeedbackSent;
  for (uint16_t s = 0; s < 10; ++s)
    if (s != 5) legs_.SendRtp(0, FromA(30 + s, 500 + s));
  JexAllocator* heap = JexMemoryGetAllocator();
  std::map<uint16_t, bool> received;  // with a delta
  for (int round = 0; round < 10 && received.size() < 9; ++round)
    for (const RouterBytes& packet : WaitForFeedback(0, 1)) {
      JexString input;
      ASSERT_NE(JexStringConstructCStrLen(&input, (const char*)packet.data(), packet.size(), heap),
                nullptr);
      JexRtcpPacketVector records;
      JexRtcpPacketVectorConstruct(&records, heap);
      EXPECT_TRUE(JexRtcpPacketVectorAssignFromBuffer(&records, &input));
      for (const JexRtcpPacket* r = records.begin; r != records.end; ++r) {
        const JexRtcpRtpfbTransportCc& f = r->transportCc;
        EXPECT_EQ(f.head.senderSsrc, kRouter);
        EXPECT_EQ(f.head.mediaSsrc, kMedia);
        for (JexSizeT i = 0; i < JexVectorGetSize(&f.results); ++i)
          if (f.results.begin[i].received)
            received[(uint16_t)(f.baseSequence + i)] = f.results.begin[i].deltaPresent != 0;
      }
      JexRtcpPacketVectorDestruct(&records);
      JexStringDestruct(&input);
    }
  std::map<uint16_t, bool> wanted;
  for (uint16_t n = 500; n < 510; ++n)
    if (n != 505) wanted[n] = true;
  EXPECT_EQ(received, wanted);
  EXPECT_GT(Counters().transportFeedbackSent, sentBefore);
  for (uint16_t s = 0; s < 3; ++s) legs_.SendRtp(1, FromB(40 + s));
  legs_.Pump();
  EXPECT_TRUE(WaitForFeedback(1, 1, 30).empty()) << "B sent no numbers";

  // C's feedback on the router's numbers to it, naming A's stream.
  const uint64_t takenBefore = Counters().transportFeedbackTaken;
  legs_.TakeRtcp(0);
  legs_.SendRtcp(2, RouterCat({{0x8f, 205, 0, 5},
                               RouterWord(0xC0C0C0C0),
                               RouterWord(kMedia),
                               {0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00},
                               {0x20, 0x01, 0x04, 0x00}}));
  legs_.Pump();
  EXPECT_EQ(Counters().transportFeedbackTaken, takenBefore + 1);
  for (const RouterBytes& r : legs_.TakeRtcp(0))
    EXPECT_FALSE(r.size() >= 8 && r[1] == 205 && (r[0] & 0x1F) == 15 &&
                 ZelkaRouterRead32(r.data() + 4) == 0xC0C0C0C0)
        << "C's feedback reached A";
}

}  // namespace routerextensions_test
