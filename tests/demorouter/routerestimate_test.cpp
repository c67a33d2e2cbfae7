// The router's own estimate of its path to a leg that answers the
// router's transport-wide numbers (as a browser does, sending no REMB), on
// legs keyed by real DTLS handshakes without a network
// (tests/demorouter/routerlegs.h): feedback that says the path carried
// 300 kbit/s, by its arrivals or by losing half of twice that, reaches the
// sender as a REMB from the router's SSRC of about that or less, and a
// receiver's own higher REMB is lowered to it; feedback the router cannot
// read, or for numbers it never sent, changes nothing and is counted; a
// leg that sends no such feedback, or tells its senders a rate of its own,
// changes nothing.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <vector>

#include "demo/router/zelkademorouterpacket.h"
#include "demorouter/routerlegs.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextime.h"
#include "jex/rtp/jexrtcpafb.h"
#include "jex/rtp/jexrtcppacket.h"
#include "jex/utils/jexstring.h"

namespace routerestimate_test {

const char kWide[] = "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";
const uint32_t kMedia = 0x11111111;  // A's video
const uint32_t kRouter = 0x5A52;
const uint32_t kB = 0xB0B0B0B0, kC = 0xC0C0C0C0;
const int64_t kMs = 1000000;
const uint8_t kWideId = 5;
// What the router counts of a packet besides the RTP packet: SRTP's tag
// and the UDP and IPv4 headers.
const size_t kWireOverhead = 38;

// A leg's VP8 and rtx; `wide`: it lists the transport-wide number (id 5)
// and sends its feedback.
ZelkaDemoRouterMedia Media(uint8_t vp8, bool wide) {
  ZelkaDemoRouterMedia m;
  memset(&m, 0, sizeof m);
  m.payloadTypes[0] = {vp8, "VP8", 90000, 0, 0};
  m.payloadTypes[1] = {(uint8_t)(vp8 + 1), "rtx", 90000, 0, vp8};
  m.payloadTypeCount = 2;
  if (wide) {
    m.extensionsListed = true;
    m.extensions[0].id = kWideId;
    snprintf(m.extensions[0].uri, sizeof m.extensions[0].uri, "%s", kWide);
    m.extensionCount = 1;
    m.transportFeedback = true;
  }
  return m;
}

// A's packet of about a thousand bytes.
RouterBytes Rtp(uint16_t seq, uint32_t ssrc = kMedia) {
  RouterBytes p = RouterCat(
      {{0x80, 96, (uint8_t)(seq >> 8), (uint8_t)seq}, RouterWord(3000u * seq), RouterWord(ssrc)});
  for (int i = 0; i < 1000; ++i) p.push_back((uint8_t)(seq + i));
  return p;
}

// A REMB from `from` for kMedia: mantissa << exponent bits/s.
RouterBytes Remb(uint32_t from, uint8_t exponent, uint32_t mantissa) {
  return RouterRemb(from, kMedia, exponent, mantissa);
}

// The rate of a REMB packet `p` at `at`.
uint64_t RembRate(const RouterBytes& p, size_t at) {
  const uint32_t exponent = p[at + 17] >> 2;
  const uint64_t mantissa = (uint64_t)(p[at + 17] & 3) << 16 | (uint64_t)p[at + 18] << 8 |
                            p[at + 19];
  return mantissa << exponent;
}

// One packet a receiver got: its transport-wide number and its size.
struct Got {
  uint16_t number;
  size_t bytes;
};

// One result of a feedback: the number, whether it came, and when (ns of
// the receiver's clock).
struct Result {
  uint16_t number;
  bool received;
  int64_t at;
};

// B's transport-wide feedback of `results` (consecutive numbers), written
// by the library's own writer.
RouterBytes Feedback(const std::vector<Result>& results, uint8_t count) {
  JexAllocator* heap = JexMemoryGetAllocator();
  JexRtcpPacket packet;
  JexRtcpRtpfbTransportCcConstruct(&packet, kB, kMedia, count, heap);
  for (const Result& r : results)
    EXPECT_TRUE(JexRtcpRtpfbTransportCcAddPacket(&packet, r.received, r.number,
                                                 r.received ? r.at : INT64_MAX));
  JexString out;
  JexStringConstructDefault(&out, heap);
  EXPECT_TRUE(JexRtcpPacketWritePacket(&packet, &out));
  RouterBytes bytes((const uint8_t*)out.text, (const uint8_t*)out.text + out.length);
  JexStringDestruct(&out);
  JexRtcpPacketDestruct(&packet);
  return bytes;
}

class RouterEstimateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(legs_.Ok()) << "the legs were not keyed";
    ZelkaDemoRouterMedia a = Media(96, false);
    a.streams[0] = {kMedia, 0x11112222};
    a.streamCount = 1;
    ASSERT_TRUE(ZelkaDemoRouterSetMedia(legs_.Router(), "A", "video", &a));
    ZelkaDemoRouterMedia b = Media(100, true), c = Media(96, false);
    ASSERT_TRUE(ZelkaDemoRouterSetMedia(legs_.Router(), "B", "video", &b));
    ASSERT_TRUE(ZelkaDemoRouterSetMedia(legs_.Router(), "C", "video", &c));
    if (HoldNone()) ZelkaDemoRouterSetEstimateHold(legs_.Router(), 0);
  }
  // False keeps the router's own hold of a leg's first feedback.
  virtual bool HoldNone() const { return true; }
  ZelkaDemoRouterCounters Counters() {
    ZelkaDemoRouterCounters c = {};
    ZelkaDemoRouterGetCounters(legs_.Router(), &c);
    return c;
  }
  // A sends `count` packets from `first`; what B got of them.
  std::vector<Got> Send(uint16_t first, uint16_t count) {
    for (uint16_t s = 0; s < count; ++s) legs_.SendRtp(0, Rtp((uint16_t)(first + s)));
    legs_.Pump();
    legs_.TakeRtp(2);
    std::vector<Got> got;
    for (const RouterBytes& p : legs_.TakeRtp(1)) {
      size_t offset = 0, length = 0;
      EXPECT_TRUE(ZelkaRouterFindElement(p.data(), p.size(), kWideId, &offset, &length) &&
                  length == 2)
          << "B's number";
      got.push_back({(uint16_t)(p[offset] << 8 | p[offset + 1]), p.size() + kWireOverhead});
    }
    EXPECT_EQ(got.size(), count);
    return got;
  }
  // B's feedback of `got`, in packets of `each` numbers; `lost(i)` for the
  // ones that did not come; the others arrive as if the path carried
  // `rate` bit/s of everything sent (lost packets too), from `from` (ns of
  // B's clock).
  void Answer(const std::vector<Got>& got, uint64_t rate, bool (*lost)(size_t), size_t each = 10,
              int64_t from = 1000 * kMs) {
    int64_t at = from;
    uint64_t bits = 0;
    std::vector<Result> results;
    uint8_t count = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      bits += 8 * got[i].bytes;
      results.push_back({got[i].number, !lost(i), at + (int64_t)(bits * 1000000000ull / rate)});
      if (results.size() == each || i + 1 == got.size()) {
        legs_.SendRtcp(1, Feedback(results, count++));
        results.clear();
      }
    }
    legs_.Pump();
  }
  // The REMBs from the router's SSRC naming kMedia that A got, within a
  // bounded wait for at least `wanted` (`rounds` of 10 ms at most); with
  // `others` the other REMBs A got are added there.
  std::vector<uint64_t> RouterRembs(size_t wanted, int rounds = 300,
                                    std::vector<RouterBytes>* others = nullptr) {
    std::vector<uint64_t> found;
    for (int i = 0; i < rounds && found.size() < wanted; ++i) {
      legs_.Pump();
      for (const RouterBytes& c : legs_.TakeRtcp(0))
        for (size_t at = 0; at + 4 <= c.size();) {
          const size_t length = 4 * ((size_t)(c[at + 2] << 8 | c[at + 3]) + 1);
          if (at + length > c.size()) break;
          if (c[at + 1] == 206 && (c[at] & 0x1F) == 15 && length >= 24 &&
              memcmp(c.data() + at + 12, "REMB", 4) == 0) {
            EXPECT_EQ(ZelkaRouterRead32(c.data() + at + 20), kMedia);
            if (ZelkaRouterRead32(c.data() + at + 4) == kRouter)
              found.push_back(RembRate(c, at));
            else if (others != nullptr)
              others->emplace_back(c.begin() + at, c.begin() + at + length);
          }
          at += length;
        }
      if (found.size() < wanted) JexThreadSleep(10 * kMs);
    }
    return found;
  }
  RouterLegs legs_{{"A", "B", "C"}};
};

bool None(size_t) { return false; }
bool EveryOther(size_t i) { return i % 2 == 1; }

// Feedback that says the path carried 300 kbit/s, by arrivals spread at
// that rate or by half of 600 kbit/s lost, gives A a REMB from the router
// of about 300 kbit/s or less (85 % of what arrived once it falls).
struct PathCase {
  const char* name;
  uint64_t rate;
  bool (*lost)(size_t);
};
class RouterEstimatePathTest : public RouterEstimateTest,
                               public ::testing::WithParamInterface<PathCase> {};

TEST_P(RouterEstimatePathTest, TheSenderHearsTheRateThePathCarried) {
  const PathCase& c = GetParam();
  const std::vector<Got> got = Send(1, 120);
  ASSERT_EQ(got.size(), 120u);
  legs_.TakeRtcp(0);
  const uint64_t readBefore = Counters().transportFeedbackRead;
  Answer(got, c.rate, c.lost);
  EXPECT_EQ(Counters().transportFeedbackRead, readBefore + 12);
  EXPECT_EQ(Counters().transportFeedbackRefused, 0u);
  const std::vector<uint64_t> rembs = RouterRembs(1);
  ASSERT_FALSE(rembs.empty()) << "A got no REMB from the router";
  for (uint64_t rate : rembs) {
    EXPECT_LE(rate, 300000u * 102 / 100);
    EXPECT_GE(rate, 200000u);
  }
  EXPECT_GE(Counters().rembsOwn, 1u);

  // C's own REMB of 1 Mbit/s reaches A lowered to B's path.
  std::vector<RouterBytes> fromC;
  legs_.SendRtcp(2, Remb(kC, 3, 125000));
  legs_.Pump();
  RouterRembs(1, 50, &fromC);
  ASSERT_EQ(fromC.size(), 1u);
  EXPECT_LE(RembRate(fromC[0], 0), 300000u * 102 / 100) << "C's REMB lowered to B's path";
  EXPECT_EQ(Counters().rembsLowered, 1u);
}

INSTANTIATE_TEST_SUITE_P(Paths, RouterEstimatePathTest,
                         ::testing::Values(PathCase{"ArrivalsAt300", 300000, &None},
                                           PathCase{"HalfOf600Lost", 600000, &EveryOther}),
                         [](const ::testing::TestParamInfo<PathCase>& i) { return i.param.name; });

// A sender of two streams that B receives hears B's path once for both:
// one REMB from the router naming the two (a REMB is the receiver's
// estimate of everything it names), not one a stream.
TEST_F(RouterEstimateTest, ASendersStreamsAreToldInOneRemb) {
  const uint32_t kOther = 0x11113333;
  for (uint16_t s = 1; s <= 40; ++s) {
    legs_.SendRtp(0, Rtp(s));
    legs_.SendRtp(0, Rtp(s, kOther));
  }
  legs_.Pump();
  legs_.TakeRtp(2);
  std::vector<Got> got;
  for (const RouterBytes& p : legs_.TakeRtp(1)) {
    size_t offset = 0, length = 0;
    ASSERT_TRUE(ZelkaRouterFindElement(p.data(), p.size(), kWideId, &offset, &length));
    got.push_back({(uint16_t)(p[offset] << 8 | p[offset + 1]), p.size() + kWireOverhead});
  }
  ASSERT_EQ(got.size(), 80u);
  legs_.TakeRtcp(0);
  Answer(got, 600000, &EveryOther);
  std::vector<std::vector<uint32_t>> named;
  for (int i = 0; i < 300 && named.empty(); ++i) {
    legs_.Pump();
    for (const RouterBytes& c : legs_.TakeRtcp(0))
      for (size_t at = 0; at + 4 <= c.size();) {
        const size_t length = 4 * ((size_t)(c[at + 2] << 8 | c[at + 3]) + 1);
        if (at + length > c.size()) break;
        if (c[at + 1] == 206 && (c[at] & 0x1F) == 15 && length >= 20 &&
            ZelkaRouterRead32(c.data() + at + 4) == kRouter &&
            memcmp(c.data() + at + 12, "REMB", 4) == 0) {
          std::vector<uint32_t> ssrcs;
          for (size_t k = 0; k < c[at + 16] && at + 24 + 4 * k <= at + length; ++k)
            ssrcs.push_back(ZelkaRouterRead32(c.data() + at + 20 + 4 * k));
          named.push_back(ssrcs);
        }
        at += length;
      }
    if (named.empty()) JexThreadSleep(10 * kMs);
  }
  ASSERT_FALSE(named.empty()) << "A got no REMB from the router";
  for (std::vector<uint32_t>& ssrcs : named) {
    std::sort(ssrcs.begin(), ssrcs.end());
    EXPECT_EQ(ssrcs, (std::vector<uint32_t>{kMedia, kOther})) << "one REMB for both streams";
  }
}

// Feedback the router cannot read, or for numbers it never sent B, is
// counted and changes nothing: no REMB from the router, C's REMB reaches A
// as C sent it.
struct RefusedCase {
  const char* name;
  RouterBytes (*feedback)();
};
class RouterEstimateRefusedTest : public RouterEstimateTest,
                                  public ::testing::WithParamInterface<RefusedCase> {};

RouterBytes NeverSent() {
  std::vector<Result> r;
  for (uint16_t n = 0; n < 40; ++n)
    r.push_back({(uint16_t)(30000 + n), true, (1000 + 30 * n) * kMs});
  return Feedback(r, 0);
}
// 40 numbers said, no status chunk: the library's reader refuses it.
RouterBytes NoChunks() {
  return RouterCat(
      {{0x8f, 205, 0, 4}, RouterWord(kB), RouterWord(kMedia), {0, 1, 0, 40}, {0, 0, 16, 0}});
}
// The base number and the count, and no reference time.
RouterBytes NoReferenceTime() {
  return RouterCat({{0x8f, 205, 0, 3}, RouterWord(kB), RouterWord(kMedia), {0, 1, 0, 40}});
}

TEST_P(RouterEstimateRefusedTest, ChangesNothingAndIsCounted) {
  const std::vector<Got> got = Send(1, 40);
  ASSERT_EQ(got.size(), 40u);
  legs_.TakeRtcp(0);
  legs_.SendRtcp(1, GetParam().feedback());
  legs_.SendRtcp(1, GetParam().feedback());
  legs_.Pump();
  EXPECT_EQ(Counters().transportFeedbackRefused, 2u);
  EXPECT_EQ(Counters().transportFeedbackRead, 0u);
  std::vector<RouterBytes> fromC;
  legs_.SendRtcp(2, Remb(kC, 3, 125000));
  EXPECT_TRUE(RouterRembs(1, 30, &fromC).empty()) << "no REMB from the router";
  ASSERT_EQ(fromC.size(), 1u);
  EXPECT_EQ(fromC[0], Remb(kC, 3, 125000));
  EXPECT_EQ(Counters().rembsOwn, 0u);
}

INSTANTIATE_TEST_SUITE_P(Feedback, RouterEstimateRefusedTest,
                         ::testing::Values(RefusedCase{"NumbersNeverSent", &NeverSent},
                                           RefusedCase{"NoStatusChunk", &NoChunks},
                                           RefusedCase{"NoReferenceTime", &NoReferenceTime}),
                         [](const ::testing::TestParamInfo<RefusedCase>& i) {
                           return i.param.name;
                         });

// A room of the library's legs: a receiver that sends no transport-wide
// feedback, or one that does but tells its sender its rate itself (the
// application layer's feedback, as the library does, or a REMB), leaves
// A's rate to what its receivers say.
struct QuietCase {
  const char* name;
  bool feedback;
  RouterBytes own;  // B's own rate feedback first, or nothing
};
class RouterEstimateQuietTest : public RouterEstimateTest,
                                public ::testing::WithParamInterface<QuietCase> {};

TEST_P(RouterEstimateQuietTest, TheSendersRateIsLeftToItsReceivers) {
  const QuietCase& c = GetParam();
  const std::vector<Got> got = Send(1, 80);
  ASSERT_EQ(got.size(), 80u);
  if (!c.own.empty()) legs_.SendRtcp(1, c.own);
  legs_.Pump();
  legs_.TakeRtcp(0);
  if (c.feedback) Answer(got, 300000, &None);
  EXPECT_EQ(Counters().transportFeedbackRead, c.feedback ? 8u : 0u);
  std::vector<RouterBytes> fromC;
  legs_.SendRtcp(2, Remb(kC, 3, 125000));
  EXPECT_TRUE(RouterRembs(1, 30, &fromC).empty()) << "no REMB from the router";
  ASSERT_EQ(fromC.size(), 1u);
  EXPECT_EQ(fromC[0], Remb(kC, 3, 125000)) << "C's REMB as C sent it";
  EXPECT_EQ(Counters().rembsOwn, 0u);
  EXPECT_EQ(Counters().rembsLowered, 0u);
}

INSTANTIATE_TEST_SUITE_P(Rooms, RouterEstimateQuietTest,
                         ::testing::Values(QuietCase{"NoTransportWideFeedback", false, {}},
                                           QuietCase{"ApplicationLayerRate", true,
                                                     RouterCat({{0x8f, 206, 0, 4},
                                                                RouterWord(kB),
                                                                RouterWord(kMedia),
                                                                {'A', 'B', 'A', 1},
                                                                RouterWord(250000)})},
                                           QuietCase{"OwnRemb", true, Remb(kB, 3, 125000)}),
                         [](const ::testing::TestParamInfo<QuietCase>& i) { return i.param.name; });

// A path with no queue (B's packets arrive as the router sent them, a
// constant later on B's clock, about 290 kbit/s), losing a twelfth of
// them in pairs, is not told to A: it never falls. Once a burst of which half is lost has made it
// fall (about 170 kbit/s, 85 % of the 200 kbit/s that arrived), A hears it, and on the clean path
// after it every REMB is at least that and the estimate grows (8 % a second), never past half or
// 100 kbit/s over what arrived over the fastest quarter second.
TEST_F(RouterEstimateTest, ACleanPathIsToldOnlyOnceItFellAndThenGrows) {
  const int64_t start = JexTimeGetCurrentMonotonicTime();
  uint16_t seq = 1;
  uint8_t feedbackCount = 0;
  // `count` packets paced 30 ms apart, each arriving a constant after the
  // router sent it but those `lost` says; B answers every 10 as they
  // come. Returns the fastest quarter second's rate.
  auto clean = [&](int count, bool (*lost)(size_t)) {
    std::vector<Result> results;
    std::vector<Got> got;
    std::vector<int64_t> at;
    for (int n = 0; n < count; ++n) {
      legs_.SendRtp(0, Rtp(seq++));
      const int64_t now = JexTimeGetCurrentMonotonicTime();
      legs_.Pump();
      legs_.TakeRtp(2);
      for (const RouterBytes& p : legs_.TakeRtp(1)) {
        size_t offset = 0, length = 0;
        EXPECT_TRUE(ZelkaRouterFindElement(p.data(), p.size(), kWideId, &offset, &length));
        got.push_back({(uint16_t)(p[offset] << 8 | p[offset + 1]), p.size() + kWireOverhead});
        at.push_back(now - start + 1000 * kMs);
        results.push_back({got.back().number, !lost(got.size() - 1), at.back()});
      }
      if (results.size() == 10) {
        legs_.SendRtcp(1, Feedback(results, feedbackCount++));
        results.clear();
      }
      JexThreadSleep(30 * kMs);
    }
    uint64_t fastest = 0;
    for (size_t i = 9; i < got.size(); ++i) {
      uint64_t bits = 0;
      for (size_t k = i - 8; k <= i; ++k) bits += 8 * got[k].bytes;
      fastest = std::max<uint64_t>(fastest, bits * 1000000000ull / (uint64_t)(at[i] - at[i - 9]));
    }
    return fastest;
  };
  // Two in a row of every 24 lost: a window of 10 may lose a fifth, the
  // path a twelfth, under a tenth: no fall.
  clean(120, [](size_t i) { return i % 24 == 5 || i % 24 == 6; });
  legs_.Pump();
  EXPECT_TRUE(RouterRembs(1, 30).empty()) << "a path that never fell is not told";
  EXPECT_EQ(Counters().rembsOwn, 0u);

  // 40 packets at once, every other lost, the others spread at 400 kbit/s
  // of all of them from now on B's clock.
  std::vector<Got> burst = Send(seq, 40);
  seq = (uint16_t)(seq + 40);
  const int64_t from = JexTimeGetCurrentMonotonicTime() - start + 1000 * kMs;
  std::vector<Result> results;
  uint64_t bits = 0;
  for (size_t i = 0; i < burst.size(); ++i) {
    bits += 8 * burst[i].bytes;
    results.push_back(
        {burst[i].number, i % 2 == 0, from + (int64_t)(bits * 1000000000ull / 400000)});
    if (results.size() == 10) {
      legs_.SendRtcp(1, Feedback(results, feedbackCount++));
      results.clear();
    }
  }
  legs_.Pump();
  const std::vector<uint64_t> fell = RouterRembs(1);
  ASSERT_FALSE(fell.empty()) << "A got no REMB from the router";
  EXPECT_LE(fell[0], 200000u * 102 / 100);
  EXPECT_GE(fell[0], 120000u);

  const uint64_t fastest = clean(80, &None);
  std::vector<uint64_t> after = RouterRembs(1);
  ASSERT_FALSE(after.empty());
  std::vector<uint64_t> more = RouterRembs(2, 100);
  after.insert(after.end(), more.begin(), more.end());
  for (uint64_t rate : after) {
    EXPECT_GE(rate, fell[0] * 95 / 100) << "no fall on the clean path";
    EXPECT_LE(rate, std::max<uint64_t>(fastest * 3 / 2, fastest + 100000) * 102 / 100)
        << "the fastest quarter second: " << fastest;
  }
  EXPECT_GT(after.back(), fell[0] * 105 / 100) << "grown on the clean path";
}

// Until its feedback has come for the hold (1 s unless set), a leg's
// estimate is not told: a leg whose first answers are under way may yet
// send its own rate.
TEST_F(RouterEstimateTest, ALegsFirstFeedbackIsHeldBack) {
  ZelkaDemoRouterSetEstimateHold(legs_.Router(), 3600000 * kMs);
  const std::vector<Got> got = Send(1, 80);
  legs_.TakeRtcp(0);
  Answer(got, 300000, &None);
  EXPECT_EQ(Counters().transportFeedbackRead, 8u);
  EXPECT_TRUE(RouterRembs(1, 30).empty());
  EXPECT_EQ(Counters().rembsOwn, 0u);
}

// Under the router's own hold: a browser's leg, whose feedback has come
// for a second with no rate of its own, is told to A by the feedback after
// that second (its narrow downlink has filled by then); a library's leg,
// whose own rate feedback comes within its first second and goes on, never
// is, and A's rate stays with what its receivers say.
class RouterEstimateHoldTest : public RouterEstimateTest,
                               public ::testing::WithParamInterface<bool> {
 protected:
  bool HoldNone() const override { return false; }
};

TEST_P(RouterEstimateHoldTest, ALegIsToldOnceItsFirstSecondHasPassedWithNoRateOfItsOwn) {
  const bool library = GetParam();
  const RouterBytes own = RouterCat({{0x8f, 206, 0, 4},
                                     RouterWord(kB),
                                     RouterWord(kMedia),
                                     {'A', 'B', 'A', 1},
                                     RouterWord(250000)});
  const std::vector<Got> got = Send(1, 80);
  ASSERT_EQ(got.size(), 80u);
  legs_.TakeRtcp(0);
  Answer(got, 300000, &None);
  if (library) legs_.SendRtcp(1, own);
  legs_.Pump();
  JexThreadSleep(1100 * kMs);
  const std::vector<Got> later = Send(81, 40);
  ASSERT_EQ(later.size(), 40u);
  if (library) legs_.SendRtcp(1, own);
  legs_.Pump();
  Answer(later, 300000, &None, 10, 10000 * kMs);
  EXPECT_EQ(Counters().transportFeedbackRead, 12u);
  const std::vector<uint64_t> rembs = RouterRembs(1, library ? 30 : 300);
  if (library) {
    EXPECT_TRUE(rembs.empty()) << "no REMB from the router";
    EXPECT_EQ(Counters().rembsOwn, 0u);
  } else {
    ASSERT_FALSE(rembs.empty()) << "A got no REMB from the router after B's first second";
    EXPECT_LE(rembs[0], 300000u * 102 / 100);
    EXPECT_GE(Counters().rembsOwn, 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Legs, RouterEstimateHoldTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? "LibraryWithItsOwnRate" : "BrowserWithNone";
                         });

// B's clock now, for packets the router sends now: 1 s on at `start`.
int64_t BsClock(int64_t start) { return 1000 * kMs + JexTimeGetCurrentMonotonicTime() - start; }

// A browser's leg (no rate of its own) whose receiving is cut off for
// longer than a REMB stays fresh: the numbers sent meanwhile that its
// feedback after that reports lost (over ten feedback packets) are the
// outage's and no fall (no REMB from the router), while a loss of half
// that comes after it is one.
TEST_F(RouterEstimateTest, TheLossesOfAnOutageAreNoFallOfTheLegsPath) {
  const int64_t start = JexTimeGetCurrentMonotonicTime();
  const std::vector<Got> got = Send(1, 80);
  ASSERT_EQ(got.size(), 80u);
  Answer(got, 20000000, &None);  // too quick for a measure: no fall
  legs_.TakeRtcp(0);
  JexThreadSleep(2200 * kMs);
  const std::vector<Got> later = Send(81, 120);
  ASSERT_EQ(later.size(), 120u);
  // The 20 that came arrive from now on, at 600 kbit/s.
  uint64_t lostBits = 0;
  for (size_t i = 0; i < 100; ++i) lostBits += 8 * later[i].bytes;
  // In feedback of 10 numbers each: the outage's losses come in ten.
  Answer(later, 600000, [](size_t i) { return i < 100; }, 10,
         BsClock(start) - (int64_t)(lostBits * 1000000000ull / 600000));
  EXPECT_TRUE(RouterRembs(1, 30).empty()) << "the outage's losses made a fall";
  EXPECT_EQ(Counters().rembsOwn, 0u);
  const std::vector<Got> lossy = Send(201, 120);
  ASSERT_EQ(lossy.size(), 120u);
  Answer(lossy, 600000, &EveryOther, 10, BsClock(start));
  const std::vector<uint64_t> fell = RouterRembs(1);
  ASSERT_FALSE(fell.empty()) << "a loss of half after the outage made no fall";
  EXPECT_LE(fell[0], 300000u * 102 / 100);
}

// A library's leg (its own REMB with its feedback) whose receiving is cut
// off for longer than a REMB stays fresh (nothing from it at all), and
// whose first feedback after that reports half of what the router sent
// meanwhile lost, before its REMB comes again: the outage is not taken for
// its path, no REMB comes from the router and the leg's own REMB reaches A
// as it was sent.
TEST_F(RouterEstimateTest, AnOutageOfWhatALibrarysLegReceivesIsNotTakenForItsPath) {
  const int64_t start = JexTimeGetCurrentMonotonicTime();
  const RouterBytes own = Remb(kB, 3, 125000);
  const std::vector<Got> got = Send(1, 80);
  ASSERT_EQ(got.size(), 80u);
  legs_.SendRtcp(1, own);
  Answer(got, 300000, &None);
  legs_.TakeRtcp(0);
  JexThreadSleep(2200 * kMs);
  const std::vector<Got> later = Send(81, 120);
  ASSERT_EQ(later.size(), 120u);
  Answer(later, 600000, &EveryOther, 10, BsClock(start));
  legs_.SendRtcp(1, own);
  legs_.Pump();
  std::vector<RouterBytes> fromB;
  EXPECT_TRUE(RouterRembs(1, 30, &fromB).empty()) << "no REMB from the router";
  EXPECT_EQ(Counters().rembsOwn, 0u);
  ASSERT_FALSE(fromB.empty()) << "B's REMB did not reach A";
  EXPECT_EQ(fromB.back(), own) << "B's REMB as B sent it";
  EXPECT_EQ(Counters().rembsLowered, 0u);
}

// A leg that told a rate of its own once and then answered the router's
// numbers for longer than a REMB stays fresh without one is told its
// path's fall; once its own REMB comes again, that REMB reaches A as it
// was sent, not lowered to the router's estimate from before.
TEST_F(RouterEstimateTest, ALegsOwnRateComingAgainEndsTheRoutersEstimate) {
  const int64_t start = JexTimeGetCurrentMonotonicTime();
  const RouterBytes own = Remb(kB, 3, 125000);
  legs_.SendRtcp(1, own);
  legs_.Pump();
  uint16_t seq = 1;
  for (int round = 0; round < 3; ++round) {
    const std::vector<Got> got = Send(seq, 40);
    ASSERT_EQ(got.size(), 40u);
    seq = (uint16_t)(seq + 40);
    Answer(got, 300000, &None, 10, BsClock(start));
    if (round < 2) JexThreadSleep(1100 * kMs);
  }
  const std::vector<Got> lossy = Send(seq, 120);
  ASSERT_EQ(lossy.size(), 120u);
  Answer(lossy, 600000, &EveryOther, 10, BsClock(start));
  const std::vector<uint64_t> fell = RouterRembs(1);
  ASSERT_FALSE(fell.empty()) << "A got no REMB from the router";
  EXPECT_LE(fell[0], 300000u * 102 / 100);
  legs_.TakeRtcp(0);
  legs_.SendRtcp(1, own);
  legs_.Pump();
  std::vector<RouterBytes> fromB;
  RouterRembs(1, 30, &fromB);
  ASSERT_FALSE(fromB.empty()) << "B's REMB did not reach A";
  EXPECT_EQ(fromB.back(), own) << "B's REMB as B sent it, not lowered";
}

}  // namespace routerestimate_test
