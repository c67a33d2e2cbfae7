// Congestion-control feedback (RFC 8888 layout), transport-wide feedback
// (the transport-cc draft layout), REMB (the REMB draft layout) and the
// service's own application-layer feedback.
#include "jex/rtp/jexrtcpafb.h"

#include <gtest/gtest.h>
#include <math.h>

#include <string>

#include "jex/os/jextime.h"
#include "rtptestutil.h"
#include "tests/common/failingallocator.h"
#include "tests/common/logcapture.h"

namespace {

::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new RtpModuleEnvironment);

// The subtype is read from the word after the two SSRCs. 517a0002 gives 2 and REMB's word gives
// its own constant. A word of three octets, or one in neither form, gives 0 rather than an error.
TEST(RtcpAfbTest, SubtypeDetection) {
  struct Case {
    const char* body;
    uint32_t subtype;
  } cases[] = {
      {"00000001 00000002 517a0002", 2},
      {"00000001 00000002 517a0007", 7},
      {"00000001 00000002 52454d42", JEX_RTCP_AFB_REMB},
      {"00000001 00000002 517a00", 0},
      {"00000001 00000002 01020304", 0},
  };
  for (const Case& k : cases) {
    TestString s(Hex(k.body));
    EXPECT_EQ(JexRtcpPsfbAfbGetSubtype(&s.s, 0, s.s.length), k.subtype) << k.body;
  }
  // The detector returns 7 for this same word, but the parser has no record kind for it. It
  // therefore falls back to the generic record: subtype 0, with the whole FCI kept, including the
  // four octets of the word itself.
  Compound c(Hex("8f ce 0003 00000001 00000002 517a0007"));
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c[0].afb.subtype, 0u);
  EXPECT_EQ(BytesOf(&c[0].afb.fci), Hex("517a0007"));
}

// Each row must survive parse and write octet for octet, so the rows hold only forms the writer
// itself would choose. In the leading octet, 0x8f is version 2 with FMT 15 and 0x8e the same with
// FMT 11 + 3 = 14. The length field counts 32-bit words less one: 0006 stands for 28 octets.
TEST(RtcpAfbTest, RoundTripTable) {
  struct Case {
    const char* name;
    const char* hex;
  } cases[] = {
      {"CCFB", "8e cd 0006 00000001 00000005 000a 0003 e005 8001 0000 0000 12345678"},
      {"CCFB no blocks", "8e cd 0002 00000001 12345678"},
      {"transport-cc", "8f cd 0006 00000001 00000002 0064 0003 00000f 07 2003 00a000 000000"},
      {"old ABAFB", "9e cd 0007 00000001 00000000 00000010 00000020 00000030 00000040 00000050"},
      {"ABAFB",
       "8f ce 000a 00000001 00000000 517a0001 00000001 00000002 00000003 00000004 00000005 fffffffe 00000007"},
      {"ALBR", "8f ce 0004 00000001 00000000 517a0002 000f4240"},
      {"SHOW", "8f ce 0004 00000001 00000002 517a0003 09 11012c"},
      {"SHOW with zero padding", "8f ce 0005 00000001 00000002 517a0003 09 11012c 0801 0000"},
      {"SHOW ACK", "8f ce 0005 00000002 00000000 517a0004 00000003 09 000000"},
      {"entry list", "8f ce 0006 00000001 00000002 517a0005 0000000a 01 02 0003 616263 00"},
      {"REMB", "8f ce 0005 00000001 00000000 52454d42 01 0bd090 00000005"},
      {"generic AFB", "8f ce 0003 00000001 00000002 01020304"},
  };
  for (const Case& k : cases) {
    std::vector<uint8_t> bytes = Hex(k.hex);
    Compound c(bytes);
    ASSERT_TRUE(c.ok) << k.name;
    // The computed length is checked apart from the written octets, because callers can ask for it
    // before anything is written. Padding has to be counted: the CCFB row has three two-octet
    // reports and needs two more octets to end on a word.
    EXPECT_EQ(JexRtcpPacketGetPacketLength(&c[0]), bytes.size()) << k.name;
    EXPECT_EQ(c.Write(), bytes) << k.name;
  }
}

// The rows cover fields cut short, lists that lack a required entry, and counts that disagree with
// the octets present. The row of empty runs matters for termination: 0000 0000 is two runs of
// length zero, so the chunks are used up while the count of one is still unmet, and the parser has
// to give up.
TEST(RtcpAfbTest, MalformedTable) {
  const char* cases[] = {
      "8e cd 0003 00000001 00000005 000a",                                 // CCFB block cut
      "8e cd 0003 00000001 00000005 0002",                                 // CCFB block header cut
      "9e cd 0006 00000001 00000000 00000010 00000020 00000030 00000040",  // old ABAFB short
      "8f ce 0004 00000001 00000000 517a0003",  // SHOW without sequence number
      "8f ce 0005 00000001 00000002 517a0003 09 11 012c 00 00 0001",  // SHOW garbage after end
      "8f ce 0004 00000001 00000002 517a0003 09 1f0100",              // SHOW value past end
      "8f ce 0004 00000001 00000002 517a0005",                        // entry list without entries
      "8f ce 0006 00000001 00000002 517a0005 0000000a 01 82 0003 616263 00",  // second code >= 128
      "8f ce 0006 00000001 00000000 52454d42 02 0bd090 00000005",             // REMB count mismatch
      "8f cd 0005 00000001 00000002 0064 0010 00000f 07 8000",  // transport-cc chunks cut
      "8f cd 0003 00000001 00000002 0064 0002",                 // transport-cc: no reference time
      "8f cd 0004 00000001 00000002 0064 0001 00000f 07",       // transport-cc: a count, no chunk
      "8f cd 0005 00000001 00000002 0064 0001 00000f 07 0000 0000",  // only empty runs
      "8f cd 0002 00000001 00000002",  // transport-cc: no fields at all
      "8f cd 0005 00000001 00000002 0064 0010 00000f 07 8000 0000 00",  // length past the packet
  };
  for (const char* hex : cases) {
    // A new Compound for each row keeps the outcome of one parse from depending on what the
    // previous one left.
    Compound c;
    EXPECT_FALSE(c.Parse(Hex(hex))) << hex;
  }
}

TEST(RtcpAfbTest, CcfbMetricsAndTimestamp) {
  Compound c(Hex("8e cd 0006 00000001 00000005 000a 0003 e005 8001 0000 0000 12345678"));
  ASSERT_TRUE(c.ok);
  const JexRtcpCcfbBlock& b = c[0].ccfb.blocks.begin[0];
  EXPECT_EQ(b.beginSequence, 10);
  ASSERT_EQ(JexVectorGetSize(&b.metrics), 3u);
  // 0xe005 is binary 1 11 0000000000101: received, ECN 3, arrival offset 5. The third report is
  // 0x0000, a packet not received, and the 0000 after it only fills the word.
  EXPECT_EQ(b.metrics.begin[0].received, 1);
  EXPECT_EQ(b.metrics.begin[0].ecn, 3);
  EXPECT_EQ(b.metrics.begin[0].ato, 5);
  EXPECT_EQ(b.metrics.begin[2].received, 0);

  JexRtcpPacket p;
  // 1970-01-01 plus 1.5 s: NTP seconds 2208988801, fraction 0x80000000.
  JexRtcpRtpfbCcfbConstruct(&p, 9, 1500000000, Heap());
  // The report timestamp is the middle 32 bits of the 64-bit NTP time: the low 16 bits of the
  // seconds and the high 16 bits of the fraction. Here 2208988801 is 0x83aa7e81, so the value is
  // 0x7e818000.
  EXPECT_EQ(p.ccfb.reportTimestamp, ((2208988801u & 0xFFFF) << 16) | 0x8000u);
  JexRtcpCcfbBlock* block = JexRtcpRtpfbCcfbAddBlock(&p, 5);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(JexRtcpRtpfbCcfbAddReport(block, 10, true, 0, 1));
  EXPECT_TRUE(JexRtcpRtpfbCcfbAddReport(block, 11, false, 0, 0));
  EXPECT_TRUE(JexRtcpRtpfbCcfbAddReport(block, 12, true, 1, 2));
  // A block stores one begin sequence and a plain list, so a report's number follows from its
  // position. Adding 14 straight after 12 would make it read as 13. The call refuses it and leaves
  // the three reports alone; a lost packet has to be added explicitly, as 11 was.
  EXPECT_FALSE(JexRtcpRtpfbCcfbAddReport(block, 14, true, 1, 2));
  EXPECT_EQ(JexVectorGetSize(&block->metrics), 3u);
  JexRtcpPacketDestruct(&p);
}

// The equality operator lets whole vectors of results be compared in one expectation. The fields
// follow the order of the braces in the tables: received, delta present, delta in units of 250
// microseconds.
struct Result {
  int received, present, delta;
  bool operator==(const Result& o) const {
    return received == o.received && present == o.present && delta == o.delta;
  }
};

// Copies the results into plain values, so that they can be compared with those of another packet
// or with a table.
std::vector<Result> Results(const JexRtcpPacket& p) {
  std::vector<Result> out;
  for (const JexRtcpTransportCcResult* r = p.transportCc.results.begin;
       r != p.transportCc.results.end; ++r)
    out.push_back({r->received, r->deltaPresent, r->delta});
  return out;
}

// Checks which chunk form the writer picks. 0x200a is a run: type bit 0, symbol 01, length 10.
// 0xaa80 is a one-bit vector: bits 10, then 1,0,1,0,1,0,1,0 and six filler zeros. 0xd955 is a
// two-bit vector: bits 11, then 1,2,1,1,1,1,1, which takes seven symbols and leaves the eighth to
// the run 0x2001.
TEST(RtcpAfbTest, TransportCcChunks) {
  // symbols: 1 = small delta, 0 = lost, 2 = large delta
  struct Case {
    std::vector<int> symbols;
    const char* chunks;
  } cases[] = {
      {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, "200a"},
      {{1, 0, 1, 0, 1, 0, 1, 0}, "aa80"},
      {{1, 2, 1, 1, 1, 1, 1, 1}, "d955 2001"},
  };
  for (const Case& k : cases) {
    JexRtcpPacket p;
    JexRtcpRtpfbTransportCcConstruct(&p, 1, 2, 0, Heap());
    // One second is not a multiple of the 64 ms reference unit, so the first delta is taken from
    // 960 ms. The first arrival, at 1000.25 ms, gives 161 units, which still fits one octet as
    // symbol 1 requires.
    JexTime t = 1000000000;
    uint16_t seq = 100;
    for (int s : k.symbols) {
      if (s == 0) {
        // A loss uses up a sequence number but no time. t stays put, so the next received packet
        // is measured from the last one that arrived.
        ASSERT_TRUE(JexRtcpRtpfbTransportCcAddPacket(&p, false, seq++, 0));
        continue;
      }
      // One unit is 250000 ns. A step of 256 units is the smallest that no longer fits an unsigned
      // octet, which forces the two-octet delta and symbol 2.
      t += s == 1 ? 250000 : 256 * 250000;
      ASSERT_TRUE(JexRtcpRtpfbTransportCcAddPacket(&p, true, seq++, t));
    }
    std::vector<uint8_t> w = WriteOne(&p);
    ASSERT_FALSE(w.empty());
    std::vector<uint8_t> chunks = Hex(k.chunks);
    // The chunks start at octet 20: 4 of header, 8 of SSRCs, 4 of base sequence and count, 3 of
    // reference time and 1 of feedback count.
    EXPECT_EQ(std::vector<uint8_t>(w.begin() + 20, w.begin() + 20 + chunks.size()), chunks)
        << k.chunks;
    // The first row takes 20 + 2 + 10 = 32 octets with no padding. The second takes 20 + 2 + 4 =
    // 26 and is padded to 28, so the length function has to round up as the writer does.
    EXPECT_EQ(w.size(), JexRtcpRtpfbTransportCcGetPacketLength(&p));
    Compound back(w);
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(Results(back[0]), Results(p));
    JexRtcpPacketDestruct(&p);
  }
}

// Symbols 1,1,1,0,1,1,1,0,1,3,3: a mixed run meets a symbol 3 after nine
// results. Its vector must still stand for a full 7 or 14 results on the
// wire, or every following result shifts at the reader.
TEST(RtcpAfbTest, TransportCcMixedRunBeforeSymbol3RoundTrips) {
  // 0xd515 holds seven two-bit symbols, 1,1,1,0,1,1,1. 0xc7c0 holds 0,1,3,3 and three fillers.
  // Seven symbols are 1, hence the seven delta octets 01 to 07 and one octet of padding.
  Compound c(Hex("8f cd 0007 00000001 00000002 0064 000b 00000f 07 d515 c7c0 01020304050607 00"));
  ASSERT_TRUE(c.ok);
  std::vector<Result> results = Results(c[0]);
  ASSERT_EQ(results.size(), 11u);
  // Symbol 3 means received without a delta, so it takes no octet from the delta list. If it did,
  // the deltas would run out early.
  EXPECT_EQ(results[9], (Result{1, 0, 0}));
  // The writer may split the results into other chunks than the input had, so the results are
  // compared rather than the octets.
  std::vector<uint8_t> w = WriteOne(&c[0]);
  Compound back(w);
  ASSERT_TRUE(back.ok);
  EXPECT_EQ(Results(back[0]), results);
  // Writing what was read back must give the same octets again, so the writer's choice of chunks
  // depends on the results alone.
  EXPECT_EQ(WriteOne(&back[0]), w);
}

// Feedback as a standard receiver sends it, in the layout of the
// transport-cc draft (section 3.1): a run-length chunk, a one-bit and a
// two-bit status vector, one- and two-octet deltas (the latter signed), a
// reference time that is negative in 24 bits, a base sequence number the
// results wrap past, a zero run, a status vector's filler beyond the
// count, and octets after the deltas.
TEST(RtcpAfbTest, TransportCcReadsTheDraftsLayouts) {
  // In the second row, 0xe400 is the bits 11 and then 2,1,0. Symbol 2 takes ff38, which is -200 as
  // a signed 16-bit value, and symbol 1 takes 10, which is 16. The base fffe puts the three
  // results at 65534, 65535 and 0. In the third row, 0x6001 is a run of one symbol 3, so no delta
  // octets are needed.
  struct Case {
    const char* name;
    const char* hex;
    uint16_t base;
    // Signed, because the 24-bit field is sign-extended: ffffff must read as -1 and not as
    // 16777215.
    int32_t referenceTime;
    uint8_t count;
    std::vector<Result> results;
  } cases[] = {
      {"a run of six small deltas, then a one-bit vector: lost, received",
       "8f cd 0007 00000001 00000002 0005 0008 00000a 03 2006 9000 04 01 02 03 04 05 ff 00",
       5,
       10,
       3,
       {{1, 1, 4}, {1, 1, 1}, {1, 1, 2}, {1, 1, 3}, {1, 1, 4}, {1, 1, 5}, {0, 0, 0}, {1, 1, 255}}},
      {"a two-bit vector: a large negative delta, a small one, a loss; past 65535",
       "8f cd 0006 00000001 00000002 fffe 0003 ffffff 00 e400 ff38 10 000000",
       0xFFFE,
       -1,
       0,
       {{1, 1, -200}, {1, 1, 16}, {0, 0, 0}}},
      {"a run of two losses and a run of one received without a delta",
       "8f cd 0005 00000001 00000002 0010 0003 000001 ff 0002 6001",
       0x10,
       1,
       255,
       {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}}},
      {"a run of none adds nothing, then a run of one",
       "8f cd 0006 00000001 00000002 0000 0001 000000 00 0000 2001 05 000000",
       0,
       0,
       0,
       {{1, 1, 5}}},
      {"a one-bit vector's symbols beyond the count are filler",
       "8f cd 0005 00000001 00000002 0000 0002 000000 00 bfff 07 08",
       0,
       0,
       0,
       {{1, 1, 7}, {1, 1, 8}}},
      {"octets after the deltas are not read",
       "8f cd 0006 00000001 00000002 0000 0001 000000 00 2001 05 0000000000",
       0,
       0,
       0,
       {{1, 1, 5}}},
  };
  for (const Case& k : cases) {
    Compound c(Hex(k.hex));
    // The checks below index the first packet, so a failed parse has to end the test here.
    ASSERT_TRUE(c.ok) << k.name;
    ASSERT_EQ(c[0].packetType, (uint32_t)JEX_RTCP_RTPFB) << k.name;
    EXPECT_EQ(c[0].feedback.fmt, 15u) << k.name;
    EXPECT_EQ(c[0].transportCc.head.senderSsrc, 1u) << k.name;
    EXPECT_EQ(c[0].transportCc.head.mediaSsrc, 2u) << k.name;
    EXPECT_EQ(c[0].transportCc.baseSequence, k.base) << k.name;
    EXPECT_EQ(c[0].transportCc.referenceTime, k.referenceTime) << k.name;
    EXPECT_EQ(c[0].transportCc.feedbackCount, k.count) << k.name;
    EXPECT_EQ(Results(c[0]), k.results) << k.name;
  }
}

// Shows how arrival times become deltas. The first packet sets the base sequence and the reference
// time: 1000 ms / 64 ms rounds down to 15. Its delta is what remains, (1000 - 960) ms / 0.25 ms =
// 160.
TEST(RtcpAfbTest, TransportCcArrivals) {
  JexRtcpPacket p;
  JexRtcpRtpfbTransportCcConstruct(&p, 1, 2, 3, Heap());
  ASSERT_TRUE(JexRtcpRtpfbTransportCcAddPacket(&p, true, 7, 1000000000));
  EXPECT_EQ(p.transportCc.referenceTime, 15);
  EXPECT_EQ(p.transportCc.baseSequence, 7);
  EXPECT_EQ(p.transportCc.results.begin[0].delta, 160);
  // 8.2 s is 32800 units, more than the 32767 a signed 16-bit delta can hold. The refusal must
  // leave the record unchanged, since the next line adds sequence number 8 again and succeeds.
  EXPECT_FALSE(JexRtcpRtpfbTransportCcAddPacket(&p, true, 8, 1000000000 + 8200000000LL));
  ASSERT_TRUE(JexRtcpRtpfbTransportCcAddPacket(&p, true, 8, 1000000000 + 255 * 250000));
  // This packet arrived before its predecessor, so its delta is -255. A one-octet delta is
  // unsigned, so a negative one needs two octets however small it is.
  ASSERT_TRUE(JexRtcpRtpfbTransportCcAddPacket(&p, true, 9, 1000000000));
  // INT64_MAX as the arrival time is accepted and adds a result, although no 16-bit delta could
  // reach that far.
  ASSERT_TRUE(JexRtcpRtpfbTransportCcAddPacket(&p, true, 10, INT64_MAX));
  EXPECT_EQ(JexVectorGetSize(&p.transportCc.results), 4u);
  EXPECT_EQ(p.transportCc.results.begin[1].delta, 255);
  EXPECT_EQ(p.transportCc.results.begin[2].delta, -255);
  // A limit below the present length has to give 0. An unsigned subtraction without that check
  // would wrap to a huge number.
  EXPECT_EQ(JexRtcpRtpfbTransportCcGetRemainingPackets(&p, 10), 0u);
  // The 16 octets of extra room equal one two-octet chunk with seven two-octet deltas, 2 + 7 * 2,
  // which agrees with the seven packets expected.
  EXPECT_EQ(JexRtcpRtpfbTransportCcGetRemainingPackets(
                &p, JexRtcpRtpfbTransportCcGetPacketLength(&p) + 16),
            7u);
  JexRtcpPacketDestruct(&p);

  // A two-octet delta 0x0180 is 384, not -128.
  Compound big(Hex("8f cd 0005 00000001 00000002 0064 0001 00000f 07 4001 0180"));
  ASSERT_TRUE(big.ok);
  EXPECT_EQ(Results(big[0]), (std::vector<Result>{{1, 1, 384}}));
}

// A record that does not hold what it names is refused whole, with the
// compound it came in: a run longer than the results still to come, chunks
// that end before the count, deltas cut short. Each is read well-formed
// once mended, so that it is the fault alone that refuses it.
TEST(RtcpAfbTest, TransportCcRefusesARecordThatDoesNotHoldWhatItNames) {
  // Most pairs differ in the count, the run length or both. In the last one, 0xe900 is 2,2,1 and
  // needs 2 + 2 + 1 = 5 octets where two came; with the count lowered to 1, only the first symbol
  // is used and ff38 is enough.
  struct Case {
    const char* name;
    const char* refused;
    const char* mended;
  } cases[] = {
      {"a run of four where the count holds three",
       "8f cd 0006 00000001 00000002 0000 0003 000000 00 2004 01 02 03 000000",
       "8f cd 0006 00000001 00000002 0000 0003 000000 00 2003 01 02 03 000000"},
      {"a run of 8191 losses where the count holds one",
       "8f cd 0005 00000001 00000002 0000 0001 000000 00 1fff 0000",
       "8f cd 0005 00000001 00000002 0000 0001 000000 00 0001 0000"},
      {"the chunks end before the count",
       "8f cd 0005 00000001 00000002 0000 0014 000000 00 2006 0000",
       "8f cd 0005 00000001 00000002 0000 0006 000000 00 0006 0000"},
      {"three small deltas of which two octets came",
       "8f cd 0005 00000001 00000002 0000 0003 000000 00 2003 05 06",
       "8f cd 0005 00000001 00000002 0000 0002 000000 00 2002 05 06"},
      {"two large deltas of which one came",
       "8f cd 0005 00000001 00000002 0064 0002 00000f 07 4002 0180",
       "8f cd 0005 00000001 00000002 0064 0001 00000f 07 4001 0180"},
      {"a two-bit vector's deltas, two of five octets",
       "8f cd 0005 00000001 00000002 0000 0003 000000 00 e900 ff38",
       "8f cd 0005 00000001 00000002 0000 0001 000000 00 e900 ff38"},
  };
  for (const Case& k : cases) {
    // The leading eight octets are a receiver report without blocks, well-formed in itself. With
    // it in front, a refusal shows that one bad record fails the entire compound.
    Compound refused(Hex(std::string("80 c9 0001 00000001 ") + k.refused));
    EXPECT_FALSE(refused.ok) << k.name;
    Compound mended(Hex(std::string("80 c9 0001 00000001 ") + k.mended));
    ASSERT_TRUE(mended.ok) << k.name;
    // Two packets are expected: the receiver report at index 0 and the feedback at index 1.
    ASSERT_EQ(mended.Size(), 2u) << k.name;
    EXPECT_EQ(mended[1].feedback.fmt, 15u) << k.name;
  }
}

// The sizes are fixed by the layouts: ABAFB is 4 + 8 + 4 + 7 * 4 = 44 octets, and the old form,
// without the subtype word, is 4 + 8 + 5 * 4 = 32. The delay is not set by the caller. It is the
// time from the arrival passed at construction to the moment it is asked for or written.
TEST(RtcpAfbTest, FixedSizesAndStampedDelay) {
  JexTestLogCapture log("warning@JexRtcpFeedback");
  // The test clock starts at the very arrival time given to the constructors below, so the delay
  // begins at 0 and grows only with JexTimeTestClockAdvance.
  JexTimeTestClockStart(10000000000LL);
  JexRtcpPacket a, o, l, s;
  JexRtcpPsfbAfbAbafbConstructTimed(&a, 1, 2, 10000000000LL, 3, 4, 5, -6, 0);
  JexRtcpRtpfbOldAbafbConstructTimed(&o, 1, 2, 10000000000LL, 3, 4, 5);
  JexRtcpPsfbAfbAlbrConstruct(&l, 1, 1000000);
  JexRtcpPsfbAfbShowAckConstruct(&s, 1, 2, 3);
  EXPECT_EQ(JexRtcpPacketGetPacketLength(&a), 44u);
  EXPECT_EQ(JexRtcpPacketGetPacketLength(&o), 32u);
  EXPECT_EQ(JexRtcpPacketGetPacketLength(&l), 20u);
  EXPECT_EQ(JexRtcpPacketGetPacketLength(&s), 24u);
  // 2500000 ns is 2500 microseconds, the unit of the delay field.
  JexTimeTestClockAdvance(2500000);
  EXPECT_EQ(JexRtcpPsfbAfbAbafbGetDelay(&a), 2500u);
  EXPECT_EQ(JexRtcpRtpfbOldAbafbGetDelay(&o), 2500u);
  std::vector<uint8_t> w = WriteOne(&a);
  ASSERT_EQ(w.size(), 44u);
  // Octets 20 to 23 hold the second field after the subtype word, the delay. 0x9c4 is 2500, so the
  // writer stamped it from the clock.
  EXPECT_EQ(std::vector<uint8_t>(w.begin() + 20, w.begin() + 24), Hex("000009c4"));
  // The zero passed last to the ABAFB constructor brings one warning on writing, yet the packet is
  // still written.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING,
                      "Average arrival difference is 0 when encoding a PSFB AFB ABAFB packet."),
            1);
  Compound back(w);
  ASSERT_TRUE(back.ok);
  // After parsing, the delay is a plain received value in the record, no longer derived from the
  // local clock.
  EXPECT_EQ(back[0].abafb.delay, 2500u);
  EXPECT_EQ(back[0].abafb.averageDelayDifference, -6);
  JexTimeTestClockStop();
}

// REMB packs the bitrate as a 6-bit exponent and an 18-bit mantissa. 1000000 halved once is
// 500000, still above the limit of 262143, so it is halved twice. The rates and list sizes that
// this layout cannot carry must yield nullptr.
TEST(RtcpAfbTest, RembEncodingAndLimits) {
  // This vector is laid by hand over a local variable, with its end one past the single element.
  // It owns no heap memory, so it must not be destructed.
  JexVector<uint32_t> ssrcs = {Heap(), nullptr, nullptr, nullptr};
  uint32_t one = 5;
  ssrcs.begin = &one;
  ssrcs.end = ssrcs.capacityEnd = &one + 1;
  JexRtcpPacket r;
  ASSERT_NE(JexRtcpPsfbAfbRembConstruct(&r, 1, 1000000.0f, &ssrcs, Heap()), nullptr);
  std::vector<uint8_t> w = WriteOne(&r);
  // exponent 2, mantissa 250000: (2 << 18) | 250000 = 0x0bd090
  EXPECT_EQ(w, Hex("8f ce 0005 00000001 00000000 52454d42 01 0bd090 00000005"));
  JexRtcpPacketDestruct(&r);
  ASSERT_NE(JexRtcpPsfbAfbRembConstruct(&r, 1, 100000.0f, &ssrcs, Heap()), nullptr);
  std::vector<uint8_t> small = WriteOne(&r);
  ASSERT_EQ(small.size(), 24u);
  // 100000 is 0x186a0 and fits the 18 bits as it is, so the exponent stays 0. The three octets
  // follow the one-octet SSRC count at offset 16.
  EXPECT_EQ(std::vector<uint8_t>(small.begin() + 17, small.begin() + 20), Hex("0186a0"));
  JexRtcpPacketDestruct(&r);
  EXPECT_EQ(JexRtcpPsfbAfbRembConstruct(&r, 1, -1.0f, &ssrcs, Heap()), nullptr);
  EXPECT_EQ(JexRtcpPsfbAfbRembConstruct(&r, 1, INFINITY, &ssrcs, Heap()), nullptr);
  // The SSRC count is a single octet on the wire, so 255 is the most it can state and 256 must be
  // refused.
  std::vector<uint32_t> many(256, 1);
  JexVector<uint32_t> big = {Heap(), many.data(), many.data() + 256, many.data() + 256};
  EXPECT_EQ(JexRtcpPsfbAfbRembConstruct(&r, 1, 1.0f, &big, Heap()), nullptr);
  JexVector<uint32_t> none = {Heap(), nullptr, nullptr, nullptr};
  EXPECT_EQ(JexRtcpPsfbAfbRembConstruct(&r, 1, 1.0f, &none, Heap()), nullptr);
}

// A record refilled in the storage of one sent earlier writes what a new
// one writes, and keeps that storage.
TEST(RtcpAfbTest, RefilledRecordsWriteAsNewOnes) {
  JexRtcpPacket fresh, reused;
  JexRtcpRtpfbTransportCcConstruct(&reused, 9, 9, 9, Heap());
  // Three hundred results, a third of them lost, make the storage far larger than the refill needs
  // and leave old values in it that must not show through.
  for (uint16_t q = 100; q < 400; ++q)
    ASSERT_TRUE(
        JexRtcpRtpfbTransportCcAddPacket(&reused, q % 3 != 0, q, 1000000000LL + q * 700000));
  // Taken after the last addition, because growth may move the storage.
  const JexRtcpTransportCcResult* storage = reused.transportCc.results.begin;
  // The refill replaces the SSRCs and the feedback count and drops the results. The reference time
  // must be set anew as well: the old one comes from 1070 ms and is 16, while 2000 ms gives 31.
  JexRtcpRtpfbTransportCcRefill(&reused, 1, 2, 3);
  JexRtcpRtpfbTransportCcConstruct(&fresh, 1, 2, 3, Heap());
  for (JexRtcpPacket* p : {&fresh, &reused}) {
    ASSERT_TRUE(JexRtcpRtpfbTransportCcAddPacket(p, true, 7, 2000000000));
    ASSERT_TRUE(JexRtcpRtpfbTransportCcAddPacket(p, false, 8, 0));
    // 300 units after the last arrival need a two-octet delta, so the comparison covers a loss and
    // both delta sizes.
    ASSERT_TRUE(JexRtcpRtpfbTransportCcAddPacket(p, true, 9, 2000000000 + 300 * 250000));
  }
  EXPECT_EQ(WriteOne(&reused), WriteOne(&fresh));
  EXPECT_EQ(reused.transportCc.results.begin, storage);
  JexRtcpPacketDestruct(&fresh);
  JexRtcpPacketDestruct(&reused);

  uint32_t three[] = {5, 6, 7};
  JexVector<uint32_t> list = {Heap(), three, three + 3, three + 3};
  ASSERT_NE(JexRtcpPsfbAfbRembConstruct(&reused, 4, 5.0e6f, &list, Heap()), nullptr);
  const uint32_t* sources = reused.remb.ssrcs.begin;
  ASSERT_NE(JexRtcpPsfbAfbRembRefill(&reused, 1, 1000000.0f, three, 1), nullptr);
  // Shortens the list to its first element, so that the fresh record gets the same single SSRC as
  // the refilled one.
  list.end = three + 1;
  ASSERT_NE(JexRtcpPsfbAfbRembConstruct(&fresh, 1, 1000000.0f, &list, Heap()), nullptr);
  EXPECT_EQ(WriteOne(&reused), WriteOne(&fresh));
  EXPECT_EQ(reused.remb.ssrcs.begin, sources);
  // Out of bounds: refused, the record as it was.
  EXPECT_EQ(JexRtcpPsfbAfbRembRefill(&reused, 1, -1.0f, three, 1), nullptr);
  EXPECT_EQ(JexRtcpPsfbAfbRembRefill(&reused, 1, 1.0f, three, 0), nullptr);
  EXPECT_EQ(WriteOne(&reused), WriteOne(&fresh));
  JexRtcpPacketDestruct(&fresh);
  JexRtcpPacketDestruct(&reused);
}

TEST(RtcpAfbTest, ShowAndEntryList) {
  JexRtcpPacket s;
  JexRtcpPsfbAfbShowConstruct(&s, 1, 2, 9, Heap());
  JexRtcpShowItem item = {2, 300};
  ASSERT_EQ(JexVectorGetSize(&s.show.items), 0u);
  // Sets the allocator of the empty item list by hand before the record is copied, so the copy is
  // made from an empty list that has an allocator.
  s.show.items.allocator = Heap();
  JexRtcpPacket c;
  ASSERT_NE(JexRtcpPacketConstructCopy(&c, &s), nullptr);
  JexRtcpPacketDestruct(&c);
  // Key 0 with a one-octet value cannot be told from the end of the list.
  Compound parsed(Hex("8f ce 0004 00000001 00000002 517a0003 09 11012c"));
  ASSERT_TRUE(parsed.ok);
  ASSERT_EQ(JexVectorGetSize(&parsed[0].show.items), 1u);
  EXPECT_EQ(parsed[0].show.items.begin[0].key, item.key);
  // The value 300 is 0x012c, the two octets that follow 0x11.
  EXPECT_EQ(parsed[0].show.items.begin[0].value, item.value);
  parsed[0].show.items.begin[0].key = 0;
  parsed[0].show.items.begin[0].value = 7;
  // WriteOne gives an empty vector when writing fails. The writer has to refuse this item, since a
  // reader would stop at it and lose it without notice.
  EXPECT_TRUE(WriteOne(&parsed[0]).empty());
  JexRtcpPacketDestruct(&s);

  JexRtcpPacket e;
  JexRtcpPsfbAfbEntryListConstruct(&e, 1, 2, Heap());
  // An entry list without entries cannot be written, matching the parser, which refuses one.
  EXPECT_TRUE(WriteOne(&e).empty());
  ASSERT_TRUE(JexRtcpPsfbAfbEntryListAdd(&e, 10, 1, 2, "abc", 3));
  // The second code must stay below 128, as it must when parsing. The octets written below contain
  // one entry only, so the refused call added nothing.
  EXPECT_FALSE(JexRtcpPsfbAfbEntryListAdd(&e, 10, 1, 200, "abc", 3));
  std::vector<uint8_t> w = WriteOne(&e);
  EXPECT_EQ(w, Hex("8f ce 0006 00000001 00000002 517a0005 0000000a 01 02 0003 616263 00"));
  JexRtcpPacketDestruct(&e);
}

TEST(RtcpAfbTest, ParseAndCopyUnderFailingAllocator) {
  std::vector<uint8_t> bytes =
      Hex("8e cd 0006 00000001 00000005 000a 0003 e005 8001 0000 0000 12345678"
          "8f cd 0006 00000001 00000002 0064 0003 00000f 07 2003 00a000 000000"
          "8f ce 0004 00000001 00000002 517a0003 09 11012c"
          "8f ce 0006 00000001 00000002 517a0005 0000000a 01 02 0003 616263 00"
          "8f ce 0005 00000001 00000000 52454d42 01 0bd090 00000005");
  // The callback returns false as soon as a step reports failure and true when all went well. The
  // five packets own lists of different kinds, so the allocations fail at different depths of
  // parsing and copying. TestString takes no allocator, so the input itself does not draw on the
  // failing one.
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    Compound c(a);
    TestString s(bytes);
    if (!JexRtcpPacketVectorAssignFromBuffer(&c.v, &s.s)) return false;
    Compound d(a);
    return JexRtcpPacketVectorAppend(&d.v, &c.v);
  });
}

}  // namespace
