// RTPFB and PSFB feedback kinds: byte vectors laid out as RFC 4585 section
// 6.2-6.3 and RFC 5104 section 4.2-4.3 describe them (TMMBR under FMT 2).
#include <gtest/gtest.h>

#include "jex/rtp/jexrtcppacket.h"
#include "rtptestutil.h"
#include "tests/common/failingallocator.h"
#include "tests/common/logcapture.h"

namespace rtcpfeedback_test {

namespace {

::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new RtpModuleEnvironment);

// Flattens the items into pairs of packet id and bitmask, which compare and print without further
// help.
std::vector<std::pair<uint16_t, uint16_t>> Items(const JexRtcpPacket& p) {
  std::vector<std::pair<uint16_t, uint16_t>> out;
  for (const JexRtcpNackItem* i = p.nack.items.begin; i != p.nack.items.end; ++i)
    out.push_back({i->pid, i->blp});
  return out;
}

// Collects the sequence numbers in the order the iteration reports them. The callback is a plain
// function pointer, so the lambda captures nothing and the vector travels through the user
// pointer.
std::vector<uint16_t> Lost(const JexRtcpPacket& p) {
  std::vector<uint16_t> out;
  JexRtcpRtpfbNackForEachLost(
      &p,
      [](const JexRtcpPacket*, uint16_t s, void* u) { ((std::vector<uint16_t>*)u)->push_back(s); },
      &out);
  return out;
}

// An item names one lost packet and, by bitmask, any of the 16 after it: bit n stands for pid + n
// + 1. With pid 100, 101 sets bit 0 and 116 sets bit 15, giving 0x8001. 117 is 17 away and opens a
// new item.
TEST(RtcpFeedbackTest, NackAddCoversAndForEach) {
  JexRtcpPacket n;
  JexRtcpRtpfbNackConstruct(&n, 1, 2, Heap());
  // The result is true for a number outside the reach of the items, so an empty list gives true.
  // Below, 133 = 117 + 16 is still within reach of the last item and gives false, though it was
  // never added, while 134 gives true.
  EXPECT_TRUE(JexRtcpRtpfbNackCoversSequenceNumber(&n, 5));
  for (uint16_t s : {100, 101, 116, 117}) ASSERT_TRUE(JexRtcpRtpfbNackAddSequenceNumber(&n, s));
  EXPECT_EQ(Items(n), (std::vector<std::pair<uint16_t, uint16_t>>{{100, 0x8001}, {117, 0}}));
  EXPECT_EQ(Lost(n), (std::vector<uint16_t>{100, 101, 116, 117}));
  EXPECT_FALSE(JexRtcpRtpfbNackCoversSequenceNumber(&n, 116));
  EXPECT_FALSE(JexRtcpRtpfbNackCoversSequenceNumber(&n, 133));
  EXPECT_TRUE(JexRtcpRtpfbNackCoversSequenceNumber(&n, 134));
  ASSERT_TRUE(JexRtcpRtpfbNackAddSequenceNumber(&n, 100));
  // A bitmask only reaches forward from its pid, so 99 cannot join the item at 100 and goes into a
  // new one at the back. The items are therefore not sorted.
  ASSERT_TRUE(JexRtcpRtpfbNackAddSequenceNumber(&n, 99));
  EXPECT_EQ(Items(n).back(), (std::pair<uint16_t, uint16_t>{99, 0}));
  JexRtcpPacketDestruct(&n);

  JexRtcpRtpfbNackConstruct(&n, 1, 2, Heap());
  JexRtcpRtpfbNackAddSequenceNumber(&n, 65535);
  // 3 is only four steps past 65535 when the numbers wrap, but adding does not merge across the
  // wrap and opens a second item.
  JexRtcpRtpfbNackAddSequenceNumber(&n, 3);
  EXPECT_EQ(Items(n), (std::vector<std::pair<uint16_t, uint16_t>>{{65535, 0}, {3, 0}}));
  JexRtcpPacketDestruct(&n);

  JexRtcpRtpfbNackConstruct(&n, 1, 2, Heap());
  // An item given directly may span the wrap. Bit 0 of pid 65535 stands for 65536, which must come
  // out as 0 in 16 bits.
  JexRtcpRtpfbNackAppendItem(&n, 65535, 1);
  EXPECT_EQ(Lost(n), (std::vector<uint16_t>{65535, 0}));
  EXPECT_EQ(WriteOne(&n), Hex("81 cd 0003 00000001 00000002 ffff 0001"));
  JexRtcpPacketDestruct(&n);
}

// A NACK must name at least one item, and the writer and the parser each log one error when it has
// none.
TEST(RtcpFeedbackTest, NackWriteAndReadFailures) {
  JexTestLogCapture log("all@JexRtcp");
  JexRtcpPacket n;
  JexRtcpRtpfbNackConstruct(&n, 1, 2, Heap());
  EXPECT_TRUE(WriteOne(&n).empty());
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Unable to write Generic NACK subpacket"), 1);
  JexRtcpPacketDestruct(&n);
  Compound c;
  EXPECT_FALSE(c.Parse(Hex("81 cd 0002 00000001 00000002")));
  // The doubled negation expects success: two items parse. The same Compound failed just before,
  // so a failed parse must leave it usable, and the error count of 1 below shows that this parse
  // logged none.
  EXPECT_FALSE(c.Parse(Hex("81 cd 0004 00000001 00000002 0064 0000 0065 0000")) == false);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Unable to parse Generic NACK subpacket"), 1);
}

// The FMT is the low five bits of the first octet. In the RPSI rows the first octet after the
// SSRCs counts padding bits: 0x18 is 24 bits, the three zero octets that bring 2 + 3 octets up to
// two words. FMT 9 and FMT 7 have no kind of their own here and must come back raw and unchanged.
TEST(RtcpFeedbackTest, RoundTripTable) {
  struct Case {
    const char* name;
    const char* hex;
    uint32_t fmt;
  } cases[] = {
      {"NACK", "81 cd 0003 00000001 00000002 0064 8001", 1},
      {"TMMBR", "82 cd 0004 00000001 00000000 00000005 0a0b0c0d", 2},
      {"FMT 3", "83 cd 0003 00000001 00000002 0000beef", 3},
      {"RTPFB FMT 9 raw", "89 cd 0003 00000001 00000002 01020304", 9},
      {"PLI", "81 ce 0002 00000001 00000002", 1},
      {"SLI", "82 ce 0003 00000001 00000002 0140 0c45", 2},
      {"RPSI 2-octet string", "83 ce 0003 00000001 00000002 0060 abcd", 3},
      {"RPSI 3-octet string", "83 ce 0004 00000001 00000002 1860 abcdef 000000", 3},
      {"FIR two entries", "84 ce 0006 00000001 00000002 00000005 07000000 00000006 08000000", 4},
      {"TSTR", "85 ce 0004 00000001 00000000 00000005 0700001f", 5},
      {"TSTN", "86 ce 0004 00000001 00000009 00000005 07000003", 6},
      {"PSFB FMT 7 raw", "87 ce 0003 00000001 00000002 01020304", 7},
  };
  for (const Case& k : cases) {
    std::vector<uint8_t> bytes = Hex(k.hex);
    Compound c(bytes);
    ASSERT_TRUE(c.ok) << k.name;
    EXPECT_EQ(c[0].feedback.fmt, k.fmt) << k.name;
    // The feedback member is read for every kind in the table, so the FMT and the SSRCs have to
    // sit in the same place in all of them.
    EXPECT_EQ(c[0].feedback.senderSsrc, 1u) << k.name;
    EXPECT_EQ(JexRtcpPacketGetPacketLength(&c[0]), bytes.size()) << k.name;
    EXPECT_EQ(c.Write(), bytes) << k.name;
  }
}

// In the last row 0x28 claims 40 padding bits, five octets, while the string has two. Subtracting
// without a check would make its length wrap.
TEST(RtcpFeedbackTest, MalformedFeedbackTable) {
  const char* cases[] = {
      "81 cd 0003 00000001 00000002 0064",  // NACK with 2 stray octets (length is words: pad)
      "81 cd 0001 00000001",                // head cut
      "83 cd 0004 00000001 00000002 00000001 00000002",  // FMT 3 too long
      "84 ce 0002 00000001 00000002",                    // FIR without entries
      "85 ce 0002 00000001 00000000",                    // TSTR without entries
      "83 ce 0002 00000001 00000002",                    // RPSI without PB and type
      "83 ce 0003 00000001 00000002 2860 abcd",          // RPSI drops more than it has
  };
  for (const char* hex : cases) {
    Compound c;
    EXPECT_FALSE(c.Parse(Hex(hex))) << hex;
  }
}

TEST(RtcpFeedbackTest, KindSpecificFields) {
  JexTestLogCapture log("all@all");
  Compound sli(Hex("82 ce 0003 00000001 00000002 0140 0c45"));
  ASSERT_TRUE(sli.ok);
  // 0x01400c45 splits into 13, 13 and 6 bits: 0000000101000 is 40, 0000000110001 is 49 and 000101
  // is 5.
  const JexRtcpSliEntry& e = sli[0].sli.entries.begin[0];
  EXPECT_EQ(e.first, 40);
  EXPECT_EQ(e.number, 49);
  EXPECT_EQ(e.pictureId, 5);

  Compound tmmbr(Hex("82 cd 0004 00000001 00000005 00000005 0a0b0c0d"));
  ASSERT_TRUE(tmmbr.ok);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Non-zero SSRC of media source in RTCP TMMBR message"),
            1);
  // Reading is more lenient than writing: a TMMBR without entries parses to an empty list, but the
  // writer refuses to produce one.
  Compound empty(Hex("82 cd 0002 00000001 00000000"));
  ASSERT_TRUE(empty.ok);
  EXPECT_EQ(JexVectorGetSize(&empty[0].tmmbr.entries), 0u);
  EXPECT_TRUE(WriteOne(&empty[0]).empty());

  Compound tstr(Hex("85 ce 0004 00000001 00000007 00000005 070000ff"));
  ASSERT_TRUE(tstr.ok);
  // The index is the low five bits of the last octet, so 0xff reads as 31. The other three bits
  // are dropped and come back as zeros, giving 0x1f, and the media SSRC 7 is written as 0.
  EXPECT_EQ(tstr[0].tstr.entries.begin[0].index, 31);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Non-zero SSRC of media source in RTCP TSTR message"),
            1);
  EXPECT_EQ(WriteOne(&tstr[0]), Hex("85 ce 0004 00000001 00000000 00000005 0700001f"));

  Compound rpsi(Hex("83 ce 0003 00000001 00000002 1060 0000"));
  ASSERT_TRUE(rpsi.ok);
  // 0x10 is 16 padding bits, which takes up both octets that follow and leaves an empty string.
  EXPECT_EQ(rpsi[0].rpsi.bitString.length, 0u);
  EXPECT_EQ(rpsi[0].rpsi.paddingBits, 0x10);
  EXPECT_EQ(WriteOne(&rpsi[0]), Hex("83 ce 0003 00000001 00000002 1060 0000"));
  // An empty string received with more padding is written with the two
  // zero octets it gets, and reads back.
  Compound wide(Hex("83 ce 0005 b69a876e fd555555 55555555 64040404 04020402"));
  ASSERT_TRUE(wide.ok);
  // The padding count is worked out anew: 0x55 becomes 0x10 for the two zero octets, while the
  // payload type 0x55 is kept. The packet shrinks from 24 octets to 16.
  std::vector<uint8_t> w = WriteOne(&wide[0]);
  EXPECT_EQ(w, Hex("83 ce 0003 b69a876e fd555555 1555 0000"));
  Compound again(w);
  EXPECT_TRUE(again.ok);
}

TEST(RtcpFeedbackTest, PliConstructAndParseUnderFailingAllocator) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexRtcpPacket pli;
    JexRtcpPsfbPliConstruct(&pli, 1, 2, a);
    JexRtcpPacket nack;
    JexRtcpRtpfbNackConstruct(&nack, 1, 2, a);
    // Failure is carried in ok instead of returning at once, because nack and pli have to be
    // destructed on each path. The copy is destructed only if it was made, since a failed
    // construction leaves nothing to release.
    bool ok = JexRtcpRtpfbNackAddSequenceNumber(&nack, 5);
    JexRtcpPacket copy;
    if (ok) ok = JexRtcpPacketConstructCopy(&copy, &nack) != nullptr;
    if (ok) JexRtcpPacketDestruct(&copy);
    Compound c(a);
    // FIR, SLI and RPSI follow one another in a single buffer, so an allocation can fail after
    // earlier packets have already been stored in the vector.
    TestString s(
        Hex("84 ce 0006 00000001 00000002 00000005 07000000 00000006 08000000"
            "82 ce 0003 00000001 00000002 0140 0c45 83 ce 0003 00000001 00000002 0060 abcd"));
    if (ok) ok = JexRtcpPacketVectorAssignFromBuffer(&c.v, &s.s);
    JexRtcpPacketDestruct(&nack);
    JexRtcpPacketDestruct(&pli);
    return ok;
  });
}

}  // namespace

}  // namespace rtcpfeedback_test
