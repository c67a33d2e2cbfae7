// RTCP member data: SR population, SR tracking and round-trip times,
// reception statistics of RFC 3550 appendix A and SDES items.
#include "jex/rtp/jexrtcpmemberdata.h"

#include <gtest/gtest.h>

#include "rtptestutil.h"
#include "tests/common/failingallocator.h"
#include "tests/common/logcapture.h"

namespace rtcpmemberdata_test {

namespace {

::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new RtpModuleEnvironment);

const JexTime kSecond = 1000000000;

// One packet is reused for every arrival; the tests pass arrival times themselves, so reception
// does not depend on the real clock.
struct Remote {
  JexRtcpRemoteMember m;
  JexRtpPacket p;
  Remote() {
    // The member is made at 1000 s of test time, the instant the tests use as their earliest
    // arrival.
    JexTimeTestClockStart(1000 * kSecond);
    JexRtcpRemoteMemberConstruct(&m, 0x1234, 90000, Heap());
    JexTimeTestClockStop();
    JexRtpPacketConstruct(&p, Heap());
  }
  ~Remote() {
    JexRtpPacketDestruct(&p);
    JexRtcpRemoteMemberDestruct(&m);
  }
  void Receive(uint16_t seq, uint32_t ts, JexTime arrival) {
    p.sequenceNumber = seq;
    p.timestamp = ts;
    JexRtcpRemoteMemberRtpReceived(&m, &p, nullptr, 0, nullptr, arrival);
  }
};

TEST(RtcpLocalMemberTest, SrAdvancesFromAssociation) {
  JexRtcpLocalMember m;
  JexRtcpLocalMemberConstruct(&m, 7, Heap());
  JexRtpPacket p;
  JexRtpPacketConstruct(&p, Heap());
  p.timestamp = 1000;
  JexTime now = 50 * kSecond;
  JexRtcpLocalMemberUpdateFromRtp(&m, &p, 100, 90000, 1500000000, now);  // 1970-01-01 00:00:01.5
  JexRtcpPacket sr;
  JexRtcpSrConstruct(&sr, Heap());
  // 1.5 s after the association the RTP timestamp has moved on by 1.5 x 90000 = 135000.
  ASSERT_TRUE(JexRtcpLocalMemberPopulateSr(&m, &sr, now + 1500000000));
  EXPECT_EQ(sr.sr.rtpTimestamp, 1000u + 135000u);
  // NTP seconds count from 1900, 2208988800 s before the Unix epoch, and half a second is 2^31 in
  // the low word. The 1.5 s of the packet plus 1.5 s elapsed carry into the seconds: 2208988803,
  // fraction 0.
  uint64_t recent = ((uint64_t)(1 + 2208988800u) << 32) + (1ull << 31);
  EXPECT_EQ(sr.sr.ntpTimestamp, recent + (1ull << 32) + (1ull << 31));
  EXPECT_EQ(sr.sr.packetCount, 1u);
  EXPECT_EQ(sr.sr.octetCount, 100u);
  EXPECT_FALSE(JexRtcpLocalMemberPopulateSr(&m, &sr, now + 2 * kSecond));  // nothing sent since
  // The same middle 32 bits again within 10 s: not tracked, no SR.
  JexRtcpLocalMemberUpdateFromRtp(&m, &p, 100, 90000, INT64_MAX, now);
  // The association is moved by hand to the instant of the report and given the last SR's NTP
  // time, so the next SR would carry that same time again.
  m.associationTime = now + 1500000000;
  m.recentNtp = sr.sr.ntpTimestamp;
  {
    JexTestLogCapture log("warning@JexRtcp");
    EXPECT_FALSE(JexRtcpLocalMemberPopulateSr(&m, &sr, now + 1500000000));
    EXPECT_GE(log.Count(JEX_LOGLEVEL_WARNING, "same middle 32 bits"), 1);
  }
  JexRtcpPacketDestruct(&sr);
  JexRtpPacketDestruct(&p);
  JexRtcpLocalMemberDestruct(&m);
}

TEST(RtcpLocalMemberTest, SrNtpAfterDaysDoesNotOverflow) {
  JexRtcpLocalMember m;
  JexRtcpLocalMemberConstruct(&m, 7, Heap());
  JexRtpPacket p;
  JexRtpPacketConstruct(&p, Heap());
  p.timestamp = 0;
  JexRtcpLocalMemberUpdateFromRtp(&m, &p, 1, 90000, 0, 0);
  JexRtcpPacket sr;
  JexRtcpSrConstruct(&sr, Heap());
  // Three days are 2.592e14 ns; times 90000 that is about 2.3e19, more than 64 bits hold, and
  // scaling by 2^32 for the NTP fraction overflows sooner still.
  JexTime days = 3 * 86400 * kSecond;
  ASSERT_TRUE(JexRtcpLocalMemberPopulateSr(&m, &sr, days));
  EXPECT_EQ(sr.sr.ntpTimestamp >> 32, 2208988800ull + 3 * 86400);
  // 23328000000 units wrap 32 bits five times and leave 1853163520.
  EXPECT_EQ(sr.sr.rtpTimestamp, (uint32_t)(90000ull * 3 * 86400));
  JexRtcpPacketDestruct(&sr);
  JexRtpPacketDestruct(&p);
  JexRtcpLocalMemberDestruct(&m);
}

TEST(RtcpLocalMemberTest, RoundTripTime) {
  JexRtcpLocalMember m;
  JexRtcpLocalMemberConstruct(&m, 7, Heap());
  uint64_t ntp = 0xe8a1b2c3d4e5f607ull;
  JexTime sent = 100 * kSecond;
  ASSERT_TRUE(JexRtcpLocalMemberSrTrackerAddSr(&m.srTracker, ntp, sent));
  // The middle 32 bits of e8a1b2c3 d4e5f607 are b2c3d4e5.
  uint32_t lsr = (uint32_t)(ntp >> 16);
  EXPECT_EQ(JexRtcpLocalMemberCalculateRoundTripTime(&m, 0, 65536, sent), INT64_MAX);
  // DLSR counts 1/65536 s, so 65536 is 1 s, and 1.25 s less 1 s leaves 250 ms. INT64_MAX means no
  // measurement: LSR 0 above, an untracked SR below.
  EXPECT_EQ(JexRtcpLocalMemberCalculateRoundTripTime(&m, lsr, 65536, sent + 1250000000), 250000000);
  EXPECT_EQ(JexRtcpLocalMemberCalculateRoundTripTime(&m, lsr + 1, 65536, sent), INT64_MAX);
  JexRtcpLocalMemberDestruct(&m);

  Remote r;
  JexRtcpRemoteMemberUpdateRoundTripTime(&r.m, 80000000);
  // The estimate is kept at eight times its value; the first sample sets it outright.
  EXPECT_EQ(r.m.roundTripEstimate, 640000000);
  JexRtcpRemoteMemberUpdateRoundTripTime(&r.m, 160000000);
  // Later samples weigh one eighth: 640 - 80 + 160 = 720 ms scaled, or 90 ms.
  EXPECT_EQ(r.m.roundTripEstimate / 8, 90000000);
}

// The round trip of a report block: the arrival time less the DLSR less
// the time the SR named by LSR (the middle 32 bits of its NTP time) left.
TEST(RtcpLocalMemberTest, RoundTripTimeFromReportBlocks) {
  JexRtcpLocalMember m;
  JexRtcpLocalMemberConstruct(&m, 7, Heap());
  // RFC 3550's worked example: an SR whose middle bits
  // are b705:2000 (46853.125 s), a report arriving at b710:8000
  // (46864.5 s) with a DLSR of 0005:4000 (5.25 s) gives 6.125 s.
  const uint64_t example = 0x0000b70520000000ull;
  const JexTime sentExample = 10 * kSecond;
  ASSERT_TRUE(JexRtcpLocalMemberSrTrackerAddSr(&m.srTracker, example, sentExample));
  // Two SRs on either side of a wrap of the middle 32 bits (the low 16
  // bits of the NTP seconds roll over from ffff to 0000).
  const uint64_t beforeWrap = 0x1234ffffc0000000ull, afterWrap = 0x1235000040000000ull;
  // From ffff:c000 (65535.75 s) to 0000:4000 (65536.25 s unwrapped) is half a second, so the
  // sending times differ by as much.
  const JexTime sentBefore = 20 * kSecond, sentAfter = sentBefore + 500000000;
  ASSERT_TRUE(JexRtcpLocalMemberSrTrackerAddSr(&m.srTracker, beforeWrap, sentBefore));
  ASSERT_TRUE(JexRtcpLocalMemberSrTrackerAddSr(&m.srTracker, afterWrap, sentAfter));
  // An rtt of INT64_MAX means none can be given. One tick of DLSR is 15258.79 ns; exactly 80 ms
  // comes out only if the fraction is dropped.
  struct Case {
    const char* what;
    uint32_t lsr, dlsr;
    JexTime now, rtt;
  } cases[] = {
      {"worked example", 0xb7052000u, 0x00054000u, sentExample + 11375000000, 6125000000},
      {"one tick of DLSR", 0xb7052000u, 1, sentExample + 15258 + 80000000, 80000000},
      {"before the wrap", 0xffffc000u, 0x00008000u, sentBefore + 600000000, 100000000},
      {"after the wrap", 0x00004000u, 0x00008000u, sentAfter + 540000000, 40000000},
      {"LSR 0: no SR received by the reporter", 0, 0x00010000u, sentAfter + kSecond, INT64_MAX},
      {"DLSR longer than the time since the SR", 0x00004000u, 0x00020000u,
       sentAfter + kSecond, INT64_MAX},
      {"an SR never sent", 0x00004001u, 0x00008000u, sentAfter + kSecond, INT64_MAX},
  };
  JexTestLogCapture log("info@JexRtcp");
  for (const Case& c : cases)
    EXPECT_EQ(JexRtcpLocalMemberCalculateRoundTripTime(&m, c.lsr, c.dlsr, c.now), c.rtt) << c.what;
  // Only the DLSR of 2 s, arriving 1 s after its SR, comes out negative. LSR 0 and the unknown SR
  // give INT64_MAX without this line.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Ignoring negative RTT"), 1);
  JexRtcpLocalMemberDestruct(&m);
}

TEST(RtcpLocalMemberTest, SdesItems) {
  JexRtcpLocalMember m;
  JexRtcpLocalMemberConstruct(&m, 7, Heap());
  bool changed = false;
  ASSERT_TRUE(JexRtcpLocalMemberSetSdesItem(&m, 1, "me@host", &changed));
  EXPECT_TRUE(changed);
  // The same text again succeeds but is not a change.
  ASSERT_TRUE(JexRtcpLocalMemberSetSdesItem(&m, 1, "me@host", &changed));
  EXPECT_FALSE(changed);
  ASSERT_TRUE(JexRtcpLocalMemberSetSdesItem(&m, 6, "tool", &changed));
  // An item's length is a single octet, so 255 characters are the limit.
  EXPECT_FALSE(JexRtcpLocalMemberSetSdesItem(&m, 2, std::string(256, 'x').c_str(), &changed));
  JexRtcpPacket sdes;
  JexRtcpSdesConstruct(&sdes, Heap());
  // Both calls append a chunk to one packet: the first with items 1 and 6, the minimal one with
  // the CNAME (item 1) alone.
  ASSERT_TRUE(JexRtcpLocalMemberPopulateSdes(&m, &sdes));
  ASSERT_TRUE(JexRtcpLocalMemberPopulateMinimalSdes(&m, &sdes));
  ASSERT_EQ(JexVectorGetSize(&sdes.sdes.chunks), 2u);
  EXPECT_EQ(JexVectorGetSize(&sdes.sdes.chunks.begin[0].items), 2u);
  EXPECT_EQ(JexVectorGetSize(&sdes.sdes.chunks.begin[1].items), 1u);
  // Null removes the item. The minimal SDES then fails for want of a CNAME, although item 6 is
  // still set.
  ASSERT_TRUE(JexRtcpLocalMemberSetSdesItem(&m, 1, nullptr, &changed));
  EXPECT_TRUE(changed);
  EXPECT_EQ(JexRtcpLocalMemberGetSdesItem(&m, 1), nullptr);
  EXPECT_FALSE(JexRtcpLocalMemberPopulateMinimalSdes(&m, &sdes));
  JexRtcpPacketDestruct(&sdes);
  JexRtcpLocalMemberDestruct(&m);
}

TEST(RtcpRemoteMemberTest, SequenceWrapJumpAndLoss) {
  Remote r;
  JexTime t = 1000 * kSecond;
  r.Receive(65535, 0, t);
  r.Receive(0, 0, t);
  // 0 after 65535 is the next packet, not a step back, so a cycle of 65536 is added.
  EXPECT_EQ(r.m.cycles, 65536u);
  JexRtcpReportBlock b;
  ASSERT_TRUE(JexRtcpRemoteMemberPopulateReportBlock(&r.m, &b, t));
  EXPECT_EQ(b.extendedHighestSequence, 65536u);
  // No packet arrived since the last block, so there is nothing new to report.
  EXPECT_FALSE(JexRtcpRemoteMemberPopulateReportBlock(&r.m, &b, t));
  r.Receive(5000, 0, t);  // a jump: not counted
  EXPECT_EQ(r.m.received, 2u);
  r.Receive(5001, 0, t);  // continues from it: statistics start again
  EXPECT_EQ(r.m.received, 1u);
  // The new base is the second packet of the jump; 5000 itself stays uncounted.
  EXPECT_EQ(r.m.baseSequence, 5001u);
}

TEST(RtcpRemoteMemberTest, FractionAndCumulativeLoss) {
  Remote r;
  JexTime t = 1000 * kSecond;
  // Lost are 10, 20 and so on to 90, and 99. Packet 100 must arrive, or the highest number, and
  // with it the count expected, would be lower.
  for (uint16_t s = 1; s <= 100; ++s)
    if ((s % 10 != 0 && s != 99) || s == 100) r.Receive(s, 0, t);  // 100 expected, 90 received
  JexRtcpReportBlock b;
  ASSERT_TRUE(JexRtcpRemoteMemberPopulateReportBlock(&r.m, &b, t));
  // The quotient is 25.6; the fraction is cut off.
  EXPECT_EQ(b.fractionLost, 25);  // 10 x 256 / 100
  Remote d;
  d.Receive(1, 0, t);
  for (int i = 0; i < 5; ++i) d.Receive(1, 0, t);  // duplicates
  ASSERT_TRUE(JexRtcpRemoteMemberPopulateReportBlock(&d.m, &b, t));
  // One expected and six received make a loss of -5, in 24-bit two's complement 0x1000000 - 5.
  EXPECT_EQ(b.cumulativeLost, 0xFFFFFBu);
}

TEST(RtcpRemoteMemberTest, JitterInLongSessionsDoesNotOverflow) {
  // 40 days after the member was made, at 90 kHz: the arrival clock in RTP
  // units far exceeds what a plain rate x nanoseconds product holds.
  Remote r;
  JexTime base = 1000 * kSecond + 40LL * 86400 * kSecond;
  uint32_t ts = 12345;
  // kSecond / 30 is 33333333 ns, a hair under 3000 units, so rounding can put an arrival one unit
  // off.
  for (int i = 0; i < 200; ++i) r.Receive((uint16_t)i, ts + 3000u * i, base + i * (kSecond / 30));
  // A steady 30 fps stream with matching timestamps has no jitter.
  EXPECT_LE(r.m.jitter >> 4, 1u);
  // One packet 10 ms late shows up as about 900 units / 16.
  r.Receive(200, ts + 3000u * 200, base + 200 * (kSecond / 30) + 10000000);
  // The field holds sixteen times the jitter; 10 ms are 900 units, of which the smoothing takes
  // one sixteenth.
  EXPECT_NEAR((double)r.m.jitter / 16.0, 900.0 / 16.0, 2.0);
}

TEST(RtcpRemoteMemberTest, CnameChanges) {
  Remote r;
  TestString a(Hex("6161")), b(Hex("6262"));
  JexString previous;
  JexStringConstructDefault(&previous, Heap());
  // Starts true to show that the call writes it: a first CNAME is not a change.
  bool changed = true;
  ASSERT_TRUE(JexRtcpRemoteMemberSetCname(&r.m, &a.s, &changed, &previous));
  EXPECT_FALSE(changed);
  ASSERT_TRUE(JexRtcpRemoteMemberSetCname(&r.m, &a.s, &changed, &previous));
  EXPECT_FALSE(changed);
  ASSERT_TRUE(JexRtcpRemoteMemberSetCname(&r.m, &b.s, &changed, &previous));
  EXPECT_TRUE(changed);
  EXPECT_TRUE(JexStringEqualCStr(&previous, "aa"));
  JexStringDestruct(&previous);
}

TEST(RtcpMemberTest, ConstructorsUnderFailingAllocator) {
  // False reports a failed step, true a full pass. On each path whatever was constructed is
  // destructed, so an object must stay destructible after a failed call on it.
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexRtcpLocalMember m;
    JexRtcpLocalMemberConstruct(&m, 1, a);
    bool changed;
    bool ok = JexRtcpLocalMemberSetSdesItem(&m, 1, "cname", &changed) &&
              JexRtcpLocalMemberSrTrackerAddSr(&m.srTracker, 1ull << 40, 5);
    JexRtcpLocalMember copy;
    if (ok) ok = JexRtcpLocalMemberConstructCopy(&copy, &m) != nullptr;
    if (ok) JexRtcpLocalMemberDestruct(&copy);
    JexRtcpLocalMemberDestruct(&m);
    if (!ok) return false;
    JexRtcpRemoteMember r;
    JexRtcpRemoteMemberConstruct(&r, 2, 90000, a);
    if (JexNackTrackerConstruct(&r.nackTracker, 16, a) == nullptr) {
      JexRtcpRemoteMemberDestruct(&r);
      return false;
    }
    // Set only once the tracker exists; the early return above destructs a member without it.
    r.hasNackTracker = true;
    TestString cname(Hex("6162"));
    ok = JexStringAssign(&r.cname, &cname.s) != nullptr;
    JexRtcpRemoteMember rc;
    if (ok) ok = JexRtcpRemoteMemberConstructCopy(&rc, &r) != nullptr;
    if (ok) JexRtcpRemoteMemberDestruct(&rc);
    JexRtcpRemoteMemberDestruct(&r);
    return ok;
  });
}

}  // namespace

}  // namespace rtcpmemberdata_test
