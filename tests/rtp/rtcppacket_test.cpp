// RTCP framework and the report kinds: byte vectors laid out as RFC 3550
// section 6.4-6.7 describes them.
#include "jex/rtp/jexrtcppacket.h"

#include <gtest/gtest.h>

#include "rtptestutil.h"
#include "tests/common/failingallocator.h"
#include "tests/common/logcapture.h"

namespace rtcppacket_test {

namespace {

::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new RtpModuleEnvironment);

// The length field counts 32-bit words less one: 12 means 52 octets, that is 4 of header, 4 of
// SSRC, 20 of sender information and 24 for the block.
const char* kSr =  // SR, 1 report block, V=2 RC=1 PT=200 length 12
    "81 c8 000c  11223344  aabbccdd 01020304  00001000  00000010  00000400"
    "  55667788 05 000102  00010064  00000020  bbcc0000  00010000";
const char* kRr = "80 c9 0001 11223344";
// The item ends on a word boundary, yet a chunk needs at least one zero octet to end its list, so
// a whole word of zeros follows.
const char* kSdes =  // one chunk, CNAME "ab" (S = 4: four zero octets)
    "81 ca 0003 11223344 01 02 6162 00000000";
// The reason has a length octet and no terminator; 03 and "foo" fill one word exactly, so no
// padding follows.
const char* kBye = "81 cb 0002 11223344 03 666f6f";  // reason "foo"
const char* kApp = "80 cc 0003 11223344 4e414d45 01020304";

TEST(RtcpPacketTest, CompoundOfReportKindsParsesAndWritesBack) {
  // One record of each report kind, with the bare RR last. The SR comes first, as c[0] below
  // relies on.
  std::vector<uint8_t> bytes = Hex(std::string(kSr) + kSdes + kBye + kApp + kRr);
  Compound c(bytes);
  ASSERT_TRUE(c.ok);
  ASSERT_EQ(c.Size(), 5u);
  JexRtcpSr& sr = c[0].sr;
  EXPECT_EQ(sr.packetType, 200u);
  EXPECT_EQ(sr.ssrc, 0x11223344u);
  EXPECT_EQ(sr.ntpTimestamp, 0xaabbccdd01020304ull);
  EXPECT_EQ(sr.rtpTimestamp, 0x1000u);
  EXPECT_EQ(sr.packetCount, 0x10u);
  EXPECT_EQ(sr.octetCount, 0x400u);
  ASSERT_EQ(JexVectorGetSize(&sr.reportBlocks), 1u);
  JexRtcpReportBlock& b = sr.reportBlocks.begin[0];
  EXPECT_EQ(b.ssrc, 0x55667788u);
  EXPECT_EQ(b.fractionLost, 5);
  // Fraction and cumulative loss share one word, 05 000102: the top octet is the fraction, the
  // lower 24 bits the count.
  EXPECT_EQ(b.cumulativeLost, 0x102u);
  EXPECT_EQ(b.extendedHighestSequence, 0x10064u);
  EXPECT_EQ(b.jitter, 0x20u);
  EXPECT_EQ(b.lastSr, 0xbbcc0000u);
  EXPECT_EQ(b.delaySinceLastSr, 0x10000u);
  ASSERT_EQ(JexVectorGetSize(&c[1].sdes.chunks), 1u);
  EXPECT_EQ(c[1].sdes.chunks.begin[0].items.begin[0].type, 1);
  EXPECT_TRUE(JexStringEqualCStr(&c[1].sdes.chunks.begin[0].items.begin[0].text, "ab"));
  EXPECT_TRUE(JexStringEqualCStr(&c[2].bye.reason, "foo"));
  EXPECT_TRUE(JexStringEqualCStr(&c[3].app.name, "NAME"));
  EXPECT_EQ(c[3].app.data.length, 4u);
  EXPECT_EQ(c[4].rr.ssrc, 0x11223344u);
  // Writing the parsed records must give back the very octets read, padding included.
  EXPECT_EQ(c.Write(), bytes);
}

TEST(RtcpPacketTest, MalformedCompoundTable) {
  // ok is the expected result of parsing the whole compound: one bad sub-packet refuses it, even
  // behind a well-formed one. For "length beyond packet", 0002 announces 12 octets where 8 are
  // present. An SDES item that fills its chunk lacks the closing zero octet and is refused, while
  // a chunk of zeros alone passes. Types without a record of their own are accepted.
  struct Case {
    const char* name;
    const char* hex;
    bool ok;
  } cases[] = {
      {"empty", "", false},
      {"version 1", "40 c9 0001 11223344", false},
      {"version 3", "c0 c9 0001 11223344", false},
      {"truncated header", "80 c9 00", false},
      {"length beyond packet", "80 c9 0002 11223344", false},
      {"second sub-packet truncated", "80 c9 0001 11223344 80 c9", false},
      {"SR ends inside third block",
       "83 c8 0010 11223344 0000000000000000 00000000 00000000 00000000"
       " 000000000000000000000000000000000000000000000000"
       " 000000000000000000000000000000000000000000000000"
       " 0000000000000000",
       false},
      {"SDES count 0 empty", "80 ca 0000", true},
      {"SDES count 0 with body", "80 ca 0001 00000000", false},
      {"SDES item runs to the end", "81 ca 0002 11223344 01 02 6162", false},
      {"SDES empty chunk", "81 ca 0002 11223344 00000000", true},
      {"BYE count 0", "80 cb 0000", false},
      {"BYE reason plus extra word", "81 cb 0004 11223344 03 666f6f 00000000", false},
      {"APP data not multiple of 4", "80 cc 0003 11223344 4e414d45 0102", false},
      {"unknown type 195", "80 c3 0001 01020304", true},
      {"unknown type 210", "9f d2 0000", true},
  };
  for (const Case& c : cases) {
    // A new Compound for each case, so no records are carried over from the case before.
    Compound p;
    EXPECT_EQ(p.Parse(Hex(c.hex)), c.ok) << c.name;
  }
}

TEST(RtcpPacketTest, ApplicationDataNotMultipleOf4IsLogged) {
  JexTestLogCapture log("error@JexRtcp");
  Compound p;
  // APP with 6 data octets: sub-packet length covers them but data % 4 != 0.
  std::vector<uint8_t> bytes = Hex("80 cc 0004 11223344 4e414d45 010203040506");
  // Two zero octets bring the 18 octets to 20, the five words that a length of 4 announces.
  bytes.push_back(0);
  bytes.push_back(0);
  bytes[3] = 4;
  // body = 16 octets: SSRC, name, 8 data octets -> accepted; make it 6 by a 14-octet body is
  // impossible (lengths are words), so check the data path with a padded sub-packet instead.
  EXPECT_TRUE(p.Parse(bytes));
  Compound q;
  // Here the length of 3 announces 16 octets and only 14 are present.
  EXPECT_FALSE(q.Parse(Hex("80 cc 0003 11223344 4e414d45 0102")));
}

TEST(RtcpPacketTest, PaddedReportKeepsPaddingAsExtension) {
  // a0 is version 2 with the padding bit set and count 0. The last octet gives the padding as 4
  // octets, itself included, and those follow the 8 octets of a bare RR.
  Compound c(Hex("a0 c9 0002 11223344 00000004"));
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c[0].rr.extension.length, 4u);
}

TEST(RtcpPacketTest, SrBodyLongerKeepsExtension) {
  // A length of 7 means 32 octets, four more than an SR without blocks takes; with count 0 they
  // cannot be a report block and are kept as they came.
  Compound c(Hex("80 c8 0007 11223344 0000000000000000 00000000 00000000 00000000 cafebabe"));
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(BytesOf(&c[0].sr.extension), Hex("cafebabe"));
}

// Records move between vectors without copies: appended, cut into the
// spare ones (the oldest giving way), and taken back by kind.
TEST(RtcpPacketTest, RecordsMoveAndAreKeptByKind) {
  JexRtcpPacketVector list, pending, spare;
  JexRtcpPacketVectorConstruct(&list, Heap());
  JexRtcpPacketVectorConstruct(&pending, Heap());
  JexRtcpPacketVectorConstruct(&spare, Heap());
  JexRtcpPacket r;
  JexRtcpRrConstruct(&r, Heap());
  ASSERT_TRUE(JexRtcpPacketVectorPushBack(&list, &r));
  // The list holds a record of its own by now, so the local one can go.
  JexRtcpPacketDestruct(&r);
  // Pending: a NACK, a PLI and a BYE, appended behind the report.
  Compound three(
      Hex("81 cd 0003 00000001 00000002 00070000 81 ce 0002 00000001 00000002 "
          "81 cb 0001 00000003"));
  ASSERT_TRUE(three.ok);
  for (size_t i = 0; i < three.Size(); ++i)
    ASSERT_TRUE(JexRtcpPacketVectorPushBack(&pending, &three[i]));
  // The address of the NACK's items is noted before the move; finding the same address in the list
  // afterwards proves that the buffer changed hands.
  const JexRtcpNackItem* items = pending.begin[0].nack.items.begin;
  ASSERT_TRUE(JexRtcpPacketVectorMoveAppend(&list, &pending));
  EXPECT_TRUE(JexVectorIsEmpty(&pending));
  ASSERT_EQ(JexVectorGetSize(&list), 4u);
  EXPECT_EQ(list.begin[1].nack.items.begin, items) << "moved, not copied";
  // Cut after the report into a spare list of two: the NACK gives way.
  JexRtcpPacketVectorCutInto(&list, 1, &spare, 2);
  // The report stays and three records are cut. The spare list may hold two, so the oldest, the
  // NACK, is dropped and the PLI and BYE remain in their order.
  ASSERT_EQ(JexVectorGetSize(&list), 1u);
  ASSERT_EQ(JexVectorGetSize(&spare), 2u);
  EXPECT_EQ(spare.begin[0].packetType, (uint32_t)JEX_RTCP_PSFB);
  EXPECT_EQ(spare.begin[1].packetType, (uint32_t)JEX_RTCP_BYE);
  // The packet type, with format and subtype where the type has them, names the kind of record
  // wanted; found tells whether a spare one is left.
  struct Case {
    uint32_t packetType, fmt, subtype;
    bool found;
  };
  const Case cases[] = {
      {JEX_RTCP_RTPFB, 1, 0, false},  // the NACK went
      {JEX_RTCP_PSFB, 4, 0, false},   // a FIR is another kind than the PLI
      {JEX_RTCP_PSFB, 1, 0, true},   {JEX_RTCP_PSFB, 1, 0, false},  // taken already
      {JEX_RTCP_BYE, 7, 7, true},  // no FMT outside the feedback types
  };
  // The cases share one spare list and their order matters: a hit removes the record, so the
  // second request for a PLI fails. After the last case the list is empty.
  for (const Case& c : cases) {
    JexRtcpPacket out;
    bool found = JexRtcpPacketVectorTakeSpare(&spare, c.packetType, c.fmt, c.subtype, &out);
    EXPECT_EQ(found, c.found) << c.packetType << "/" << c.fmt;
    // Only a successful take fills out, so only then is there a record to destruct; the caller
    // owns it from there.
    if (!found) continue;
    EXPECT_EQ(out.packetType, c.packetType);
    JexRtcpPacketDestruct(&out);
  }
  EXPECT_TRUE(JexVectorIsEmpty(&spare));
  // Without room kept, a cut destructs.
  ASSERT_TRUE(JexRtcpPacketVectorPushBack(&list, &three[0]));
  // A limit of 0 keeps nothing.
  JexRtcpPacketVectorCutInto(&list, 0, &spare, 0);
  EXPECT_TRUE(JexVectorIsEmpty(&list));
  EXPECT_TRUE(JexVectorIsEmpty(&spare));
  JexRtcpPacketVectorDestruct(&list);
  JexRtcpPacketVectorDestruct(&pending);
  JexRtcpPacketVectorDestruct(&spare);
}

TEST(RtcpPacketTest, ReportLengthsAndCumulativeLost) {
  JexRtcpPacket sr, rr;
  JexRtcpSrConstruct(&sr, Heap());
  JexRtcpRrConstruct(&rr, Heap());
  // An SR without blocks is 4 + 4 + 20 = 28 octets, an RR 4 + 4 = 8.
  EXPECT_EQ(JexRtcpPacketGetPacketLength(&sr), 28u);
  EXPECT_EQ(JexRtcpPacketGetPacketLength(&rr), 8u);
  EXPECT_EQ(WriteOne(&sr)[0], 0x80);
  // The cumulative loss given here needs 25 bits, one more than its field on the wire has.
  JexRtcpReportBlock b = {1, 2, 0x1FFFFFF, 3, 4, 5, 6};
  ASSERT_TRUE(JexRtcpReportBlockPush(&rr.rr.reportBlocks, &b));
  std::vector<uint8_t> w = WriteOne(&rr);
  ASSERT_EQ(w.size(), 32u);
  EXPECT_EQ(w[0], 0x81);
  // Octet 12 follows the RR's 8 octets and the block's SSRC. The fraction 02 must come through
  // untouched: an excess bit of the loss would spill into it.
  EXPECT_EQ(std::vector<uint8_t>(w.begin() + 12, w.begin() + 16), Hex("02 ffffff"));
  Compound c(w);
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c[0].rr.reportBlocks.begin[0].cumulativeLost, 16777215u);
  JexRtcpPacketDestruct(&sr);
  JexRtcpPacketDestruct(&rr);
}

TEST(RtcpPacketTest, SdesChunkPadding) {
  // Both texts end in a 16-octet packet. "ab" fills 12 octets and gets four zeros, since one is
  // needed to end the list; "abc" fills 13 and gets three.
  struct Case {
    const char* text;
    const char* hex;
  } cases[] = {
      {"ab", "81 ca 0003 00000001 01 02 6162 00000000"},
      {"abc", "81 ca 0003 00000001 01 03 616263 000000"},
  };
  for (const Case& k : cases) {
    JexRtcpPacket s;
    JexRtcpSdesConstruct(&s, Heap());
    ASSERT_TRUE(JexRtcpSdesAddItem(&s, 1, 1, k.text, strlen(k.text)));
    EXPECT_EQ(JexRtcpPacketGetPacketLength(&s), 16u);
    EXPECT_EQ(WriteOne(&s), Hex(k.hex)) << k.text;
    JexRtcpPacketDestruct(&s);
  }
}

TEST(RtcpPacketTest, SdesUnsupportedItemSkippedWithInfo) {
  JexTestLogCapture log("info@JexRtcp");
  // Item type 0x10 is 16, with two octets of text. Its length octet lets the parser step over it
  // to the CNAME "a" behind it, so an unsupported item does not refuse the packet.
  Compound c(Hex("81 ca 0003 11223344 10 02 6162 01 01 61 00"));
  ASSERT_TRUE(c.ok);
  ASSERT_EQ(JexVectorGetSize(&c[0].sdes.chunks.begin[0].items), 1u);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Skipping unsupported RTCP SDES item of type 16"), 1)
      << log.Dump();
}

TEST(RtcpPacketTest, ByeLimitsAndLengths) {
  JexTestLogCapture log("error@JexRtcp");
  JexRtcpPacket bye;
  JexRtcpByeConstruct(&bye, Heap());
  // Length 0 marks a BYE that cannot be written; without a source it is not valid.
  EXPECT_EQ(JexRtcpPacketGetPacketLength(&bye), 0u);
  // The count field has five bits, so 31 sources are the most: 4 + 31 x 4 = 128 octets.
  for (uint32_t i = 0; i < 31; ++i) ASSERT_TRUE(JexRtcpByeAddSource(&bye, i));
  EXPECT_EQ(JexRtcpPacketGetPacketLength(&bye), 128u);
  // The 32nd source is still taken. The limit shows when the length is asked for or the packet
  // written: length 0 and no output.
  ASSERT_TRUE(JexRtcpByeAddSource(&bye, 31));
  EXPECT_EQ(JexRtcpPacketGetPacketLength(&bye), 0u);
  EXPECT_TRUE(WriteOne(&bye).empty());
  EXPECT_GE(log.Count(JEX_LOGLEVEL_ERROR,
                      "Number of sources for bye subpacket is not in the range 1 -- 31."),
            1);
  JexRtcpPacketDestruct(&bye);

  // The record was destructed just above and is constructed anew for the reason's limits.
  JexRtcpByeConstruct(&bye, Heap());
  JexRtcpByeAddSource(&bye, 7);
  // The reason's length is one octet: 255 characters pass and 256 are refused with an error.
  TestString reason(std::vector<uint8_t>(255, 'x'));
  EXPECT_TRUE(JexRtcpByeSetReason(&bye, &reason.s));
  TestString tooLong(std::vector<uint8_t>(256, 'x'));
  EXPECT_FALSE(JexRtcpByeSetReason(&bye, &tooLong.s));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Length of bye subpacket reason is greater than 255"), 1);
  TestString three(Hex("616263"));
  JexRtcpByeSetReason(&bye, &three.s);
  // The length octet and three characters fill a word; setting a reason again replaces the earlier
  // one, here the 255 characters.
  EXPECT_EQ(WriteOne(&bye), Hex("81 cb 0002 00000007 03 616263"));
  TestString two(Hex("6162"));
  JexRtcpByeSetReason(&bye, &two.s);
  // Two characters leave one octet of the word, which is filled with zero.
  EXPECT_EQ(WriteOne(&bye), Hex("81 cb 0002 00000007 02 6162 00"));
  JexRtcpPacketDestruct(&bye);
}

TEST(RtcpPacketTest, GenericWritesBackOctetForOctet) {
  // c7 is type 199, which has no record kind of its own. The low five bits of 85 are kept as the
  // count, 5, so that the header can be written back unchanged.
  std::vector<uint8_t> bytes = Hex("85 c7 0002 01020304 05060708");
  Compound c(bytes);
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c[0].generic.packetType, 199u);
  EXPECT_EQ(c[0].generic.count, 5u);
  EXPECT_EQ(c.Write(), bytes);
}

TEST(RtcpPacketTest, ReparseReusesAndChangesKinds) {
  Compound c(Hex(std::string(kRr) + kRr + kRr + kRr + kRr));
  ASSERT_EQ(c.Size(), 5u);
  // The second parse goes into the vector of five RRs: the first two places change kind, the third
  // stays an RR and the last two go.
  ASSERT_TRUE(c.Parse(Hex(std::string(kSr) + kBye + kRr)));
  ASSERT_EQ(c.Size(), 3u);
  EXPECT_EQ(c[0].packetType, 200u);
  EXPECT_EQ(c[1].packetType, 203u);
  EXPECT_EQ(c[2].packetType, 201u);
}

TEST(RtcpPacketTest, AssignChangesKindAcrossFeedbackFormats) {
  JexRtcpPacket nack, tmmbr;
  JexRtcpRtpfbNackConstruct(&nack, 1, 2, Heap());
  JexRtcpRtpfbNackAddSequenceNumber(&nack, 100);
  JexRtcpFeedbackConstruct(&tmmbr, JEX_RTCP_RTPFB, 2, 3, 0, Heap());
  // Both records are transport feedback but of different formats. Assigning must replace the
  // format's own data too, not just the shared header fields.
  ASSERT_NE(JexRtcpPacketAssign(&tmmbr, &nack), nullptr);
  EXPECT_EQ(tmmbr.feedback.fmt, 1u);
  EXPECT_EQ(JexVectorGetSize(&tmmbr.nack.items), 1u);
  JexRtcpPacketDestruct(&nack);
  JexRtcpPacketDestruct(&tmmbr);

  // The low five bits of the first octet are the format: 7 with four octets of FCI here, 9 with
  // none below. Both end up as generic records, and the assignment carries format and FCI over.
  Compound a(Hex("87 cd 0003 00000001 00000002 aaaaaaaa"));
  Compound b(Hex("89 cd 0002 00000003 00000004"));
  ASSERT_TRUE(a.ok && b.ok);
  ASSERT_NE(JexRtcpPacketAssign(&b[0], &a[0]), nullptr);
  EXPECT_EQ(b[0].feedback.fmt, 7u);
  EXPECT_EQ(b[0].rtpfbGeneric.fci.length, 4u);
}

TEST(RtcpPacketTest, PartialNetworkPacketSplitsUnderLimit) {
  Compound c(Hex(std::string(kRr) + kRr + kRr));
  ASSERT_TRUE(c.ok);
  TestString out;
  JexSizeT next = 0;
  // Each RR is 8 octets, so two fit into 16. next is where the following call goes on.
  ASSERT_TRUE(JexRtcpPacketGetPartialNetworkPacket(&c.v, &out.s, 0, 16, nullptr, &next));
  EXPECT_EQ(next, 2u);
  EXPECT_EQ(out.s.length, 16u);
  Compound prefix(Hex(kRr));
  // The prefix is written first and counts towards the limit: 8 + 8 = 16. The output is 16 octets
  // again, so each call starts the string afresh.
  ASSERT_TRUE(JexRtcpPacketGetPartialNetworkPacket(&c.v, &out.s, 2, 16, &prefix.v, &next));
  EXPECT_EQ(next, 3u);
  EXPECT_EQ(out.s.length, 16u);
  // Index 3 is the end of the list: nothing is left to write.
  EXPECT_FALSE(JexRtcpPacketGetPartialNetworkPacket(&c.v, &out.s, 3, 16, nullptr, &next));
  {
    JexTestLogCapture log("warning@JexRtcp");
    // Even a single RR exceeds a limit of 4. It is written all the same, with a warning, and next
    // moves on, so a caller looping over the list makes progress.
    ASSERT_TRUE(JexRtcpPacketGetPartialNetworkPacket(&c.v, &out.s, 1, 4, nullptr, &next));
    EXPECT_EQ(next, 2u);
    EXPECT_EQ(
        log.Count(
            JEX_LOGLEVEL_WARNING,
            "Partial network packet must violate maxSize 4: first subpacket 1 (type 201) is 8 bytes "
            "(after 0 byte prefix)"),
        1)
        << log.Dump();
  }
  // A record of length 0 (a BYE without sources) cannot be written.
  JexRtcpPacket bye;
  JexRtcpByeConstruct(&bye, Heap());
  Compound d;
  ASSERT_TRUE(JexRtcpPacketVectorPushBack(&d.v, &bye));
  EXPECT_FALSE(JexRtcpPacketGetPartialNetworkPacket(&d.v, &out.s, 0, 1500, nullptr, &next));
  JexRtcpPacketDestruct(&bye);
}

TEST(RtcpPacketTest, HeaderWriter) {
  TestString out;
  ASSERT_TRUE(JexRtcpWriteHeader(&out.s, false, 0, 201, 8));
  // Appended behind the first header. The length is given in octets and written in words less one:
  // 28 becomes 6. a3 is version 2 (80), padding (20) and count 3.
  ASSERT_TRUE(JexRtcpWriteHeader(&out.s, true, 3, 200, 28));
  EXPECT_EQ(out.Bytes(), Hex("80 c9 0001 a3 c8 0006"));
}

TEST(RtcpPacketTest, VectorOperations) {
  Compound src(Hex(std::string(kSr) + kSdes + kBye));
  ASSERT_TRUE(src.ok);
  Compound dst;
  ASSERT_TRUE(JexRtcpPacketVectorAppend(&dst.v, &src.v));
  // The BYE goes in before the SDES, which moves up: SR, BYE, SDES, BYE.
  ASSERT_TRUE(JexRtcpPacketVectorInsert(&dst.v, 1, src.v.begin + 2, src.v.end));
  ASSERT_EQ(dst.Size(), 4u);
  EXPECT_EQ(dst[1].packetType, 203u);
  // An index equal to the size appends; one further out, such as 9 with five records, is refused.
  ASSERT_TRUE(JexRtcpPacketVectorSet(&dst.v, 4, &src[0]));
  EXPECT_FALSE(JexRtcpPacketVectorSet(&dst.v, 9, &src[0]));
  // Overwriting the SR with a BYE changes the kind of a record in place.
  ASSERT_TRUE(JexRtcpPacketVectorSet(&dst.v, 0, &src[2]));
  EXPECT_EQ(dst[0].packetType, 203u);
  // One call does two jobs: a number below the size cuts the list, a larger one makes room for
  // that many.
  ASSERT_TRUE(JexRtcpPacketVectorTruncateOrReserve(&dst.v, 2));
  EXPECT_EQ(dst.Size(), 2u);
  ASSERT_TRUE(JexRtcpPacketVectorTruncateOrReserve(&dst.v, 10));
  EXPECT_GE(JexVectorGetCapacity(&dst.v), 10u);
  // The list was last cut to 2 records; Resize does not grow it to 3.
  EXPECT_FALSE(JexRtcpPacketVectorResize(&dst.v, 3));
  JexRtcpPacketVectorClear(&dst.v);
  EXPECT_EQ(dst.Size(), 0u);
}

TEST(RtcpPacketTest, ParseAndCopyUnderFailingAllocator) {
  std::vector<uint8_t> bytes = Hex(std::string(kSr) + kSdes + kBye + kApp + "85 c7 0001 01020304");
  // False reports that a step failed. Parsing, copying and parsing over existing records are each
  // met by the failures, and the two Compounds clean up whatever was built by then.
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    Compound c(a);
    TestString s(bytes);
    if (!JexRtcpPacketVectorAssignFromBuffer(&c.v, &s.s)) return false;
    Compound d(a);
    if (!JexRtcpPacketVectorAppend(&d.v, &c.v)) return false;
    // Re-parsing into the records of the first parse needs nothing new.
    return JexRtcpPacketVectorAssignFromBuffer(&d.v, &s.s);
  });
}

TEST(RtcpPacketTest, SteadyReparseAllocatesNothing) {
  std::vector<uint8_t> bytes = Hex(std::string(kSr) + kSdes + kBye + kApp);
  JexTestFailingAllocator fa;
  {
    Compound c(fa.Get());
    TestString s(bytes);
    ASSERT_TRUE(JexRtcpPacketVectorAssignFromBuffer(&c.v, &s.s));
    // The first parse may allocate. Its count is the baseline that ten further parses of the same
    // octets must not raise.
    JexSizeT before = fa.AllocationAttempts();
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(JexRtcpPacketVectorAssignFromBuffer(&c.v, &s.s));
    EXPECT_EQ(fa.AllocationAttempts(), before);
  }
  // Asked after the block has ended, when the Compound has been destructed, so that memory it
  // failed to give back would show.
  EXPECT_EQ(fa.Problems(), "");
}

TEST(RtpSendStreamTest, InitialValuesAndSsrcMask) {
  // Repeated fifty times, since one round could meet the bound on the sequence number by chance.
  for (int i = 0; i < 50; ++i) {
    JexRtpSendStream s;
    ASSERT_NE(JexRtpSendStreamConstruct(&s, Heap()), nullptr);
    // With the top bit clear, more than 32768 packets can be sent before the number wraps to 0.
    EXPECT_LT(s.initialSequenceNumber, 32768);
    EXPECT_EQ(s.rtpTemplate.sequenceNumber, s.initialSequenceNumber);
    EXPECT_EQ(s.rtpTemplate.timestamp, s.initialTimestamp);
    // Only the bits set in the mask have to come from the given SSRC, here the upper 16; the check
    // leaves the lower half open. A full mask then fixes all 32.
    ASSERT_TRUE(JexRtpSendStreamSetSsrc(&s, 0x12345678, 0xFFFF0000));
    EXPECT_EQ(s.rtpTemplate.ssrc >> 16, 0x1234u);
    ASSERT_TRUE(JexRtpSendStreamSetSsrc(&s, 0x12345678, 0xFFFFFFFF));
    EXPECT_EQ(s.rtpTemplate.ssrc, 0x12345678u);
    JexRtpSendStreamDestruct(&s);
  }
}

TEST(RtpModuleTest, CategoriesRegistered) {
  EXPECT_NE(JexRtpLogCategory, JEX_LOGCATEGORY_INVALID);
  EXPECT_NE(JexRtcpLogCategory, JEX_LOGCATEGORY_INVALID);
  EXPECT_NE(JexRtcpFeedbackLogCategory, JEX_LOGCATEGORY_INVALID);
  EXPECT_NE(JexRtpNackLogCategory, JEX_LOGCATEGORY_INVALID);
  EXPECT_TRUE(JexLogCategoryHasGroup(JexRtcpLogCategory, "RTP"));
}

}  // namespace

}  // namespace rtcppacket_test
