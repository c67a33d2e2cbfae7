/*
 * Checks the RTP packet code in both directions: byte strings are parsed into header fields and
 * payload, and packets filled in by hand are written out and compared byte for byte. Parsing tests
 * go through Parsed, which owns the packet and the payload for the length of a test. The writing
 * tests construct and destruct their packets themselves. The rest covers the CSRC limit, extension
 * padding, copying and assignment, and cleanup when an allocation fails.
 */
#include "jex/rtp/jexrtppacket.h"

#include <gtest/gtest.h>

#include "rtptestutil.h"
#include "tests/common/failingallocator.h"

namespace rtppacket_test {

namespace {

::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new RtpModuleEnvironment);

// The input buffer b lives just as long as the constructor, yet tests read the extension and
// payload afterwards, so a successful parse must leave both holding the bytes themselves. Both
// members are constructed before the parse, so the destructor can run whether or not it succeeded.
struct Parsed {
  JexRtpPacket packet;
  JexDataBuffer payload;
  bool ok;
  explicit Parsed(const std::vector<uint8_t>& bytes, JexTime arrival = 1234) {
    JexRtpPacketConstruct(&packet, Heap());
    JexDataBufferConstructDefault(&payload);
    TestBuffer b(bytes);
    ok = JexRtpPacketParse(&packet, &b.buffer, arrival, &payload);
  }
  ~Parsed() {
    JexDataBufferDestruct(&payload);
    JexRtpPacketDestruct(&packet);
  }
  std::vector<uint8_t> Payload() const {
    return std::vector<uint8_t>(payload.data, payload.data + payload.length);
  }
};

// RFC 3550 5.1 layout: V=2, P, X, CC, M, PT, sequence, timestamp, SSRC,
// CSRCs, then the RFC 3550 5.3.1 extension header and body.
TEST(RtpPacketTest, ParsesFullHeaderWithCsrcsExtensionAndPadding) {
  // The first byte 0xb2 is binary 10 1 1 0010: version 2, padding, extension, two CSRCs. 0xe0 is
  // the marker bit plus payload type 0x60. The last byte, 03, counts itself among the padding,
  // which leaves 55 66 as payload.
  Parsed p(
      Hex("b2 e0 1234 00010203 deadbeef  11111111 22222222  bede 0001 aabbccdd  55 66  00 00 03"));
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.packet.paddingCount, 3);
  EXPECT_TRUE(p.packet.extensionFlag);
  EXPECT_TRUE(p.packet.marker);
  EXPECT_EQ(p.packet.payloadType, 0x60);
  EXPECT_EQ(p.packet.sequenceNumber, 0x1234);
  EXPECT_EQ(p.packet.timestamp, 0x00010203u);
  EXPECT_EQ(p.packet.ssrc, 0xdeadbeefu);
  ASSERT_EQ(p.packet.csrcCount, 2u);
  EXPECT_EQ(p.packet.csrcList[0], 0x11111111u);
  EXPECT_EQ(p.packet.csrcList[1], 0x22222222u);
  EXPECT_EQ(p.packet.extensionProfile, 0xbede);
  ASSERT_EQ(p.packet.extension.length, 4u);
  EXPECT_EQ(p.packet.extension.data[0], 0xaa);
  EXPECT_EQ(p.Payload(), Hex("55 66"));
  EXPECT_EQ(p.packet.time, 1234);
  // 12 fixed bytes + 2 x 4 for the CSRCs + 4 for the extension header + 4 for its body; payload
  // and padding do not count.
  EXPECT_EQ(JexRtpPacketGetHeaderLength(&p.packet), 28u);
}

// A padding count may use up the payload but not reach into the header: with two bytes behind the
// header, 2 leaves an empty payload and 3 is refused. In the bare header the last byte, 0x0c,
// belongs to the SSRC, and there is nothing behind the header to hold padding. An extension length
// of 0002 promises 8 bytes where 4 follow.
TEST(RtpPacketTest, MalformedInputTable) {
  struct Case {
    const char* name;
    const char* hex;
    bool ok;
    size_t payload;
  } cases[] = {
      {"11 bytes", "80 00 0001 00000000 000000", false, 0},
      {"12 bytes", "80 00 0001 00000000 00000000", true, 0},
      {"version 1", "40 00 0001 00000000 00000000", false, 0},
      {"version 3", "c0 00 0001 00000000 00000000", false, 0},
      {"padding count 0 accepted", "a0 00 0001 00000000 00000000 aa 00", true, 2},
      {"padding beyond packet", "a0 00 0001 00000000 00000000 aa 03", false, 0},
      {"padding equals payload", "a0 00 0001 00000000 00000000 aa 02", true, 0},
      {"padding in bare header", "a0 00 0001 00000000 0000000c", false, 0},
      {"CC truncated", "81 00 0001 00000000 00000000 000000", false, 0},
      {"X truncated", "90 00 0001 00000000 00000000 bede", false, 0},
      {"X length too long", "90 00 0001 00000000 00000000 bede 0002 00000000", false, 0},
      {"X empty extension", "90 00 0001 00000000 00000000 abcd 0000 77", true, 1},
  };
  for (const Case& c : cases) {
    Parsed p(Hex(c.hex));
    EXPECT_EQ(p.ok, c.ok) << c.name;
    // The payload column has no meaning for refused input, so it is compared for accepted packets
    // alone.
    if (c.ok) {
      EXPECT_EQ(p.payload.length, c.payload) << c.name;
    }
  }
}

// 0x8f carries a CSRC count of 15, so the header needs 12 + 15 x 4 = 72 bytes; 71 cut into the
// last CSRC.
TEST(RtpPacketTest, FifteenCsrcsNeed72Bytes) {
  std::vector<uint8_t> bytes = Hex("8f 00 0001 00000000 00000000");
  bytes.resize(72, 0x01);
  Parsed full(bytes);
  EXPECT_TRUE(full.ok);
  EXPECT_EQ(full.packet.csrcCount, 15u);
  bytes.resize(71);
  Parsed shortOne(bytes);
  EXPECT_FALSE(shortOne.ok);
}

TEST(RtpPacketTest, EmptyExtensionKeepsProfile) {
  // A length of 0000 still leaves the four-byte extension header, so the profile must survive
  // although there is no body.
  Parsed p(Hex("90 00 0001 00000000 00000000 abcd 0000"));
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.packet.extensionProfile, 0xabcd);
  EXPECT_EQ(p.packet.extension.length, 0u);
}

TEST(RtpPacketTest, SixteenthCsrcRefused) {
  JexRtpPacket p;
  JexRtpPacketConstruct(&p, Heap());
  for (uint32_t i = 0; i < 15; ++i) ASSERT_TRUE(JexRtpPacketAddCsrc(&p, i));
  // The CSRC count is a four-bit field, so 15 is its largest value. A refused call must leave
  // count and list as they were.
  EXPECT_FALSE(JexRtpPacketAddCsrc(&p, 99));
  EXPECT_EQ(p.csrcCount, 15u);
  EXPECT_EQ(p.csrcList[14], 14u);
  JexRtpPacketDestruct(&p);
}

TEST(RtpPacketTest, ExtensionPaddedAndWrittenWithWordLength) {
  JexRtpPacket p;
  JexRtpPacketConstruct(&p, Heap());
  p.sequenceNumber = 7;
  p.timestamp = 8;
  p.ssrc = 9;
  // Sets the padding bit in the first byte, 0xb0 instead of 0x90, but the header writer adds no
  // padding bytes: the output stays at 24.
  p.paddingCount = 4;
  TestBuffer ext(Hex("0102030405"));
  ASSERT_TRUE(JexRtpPacketSetExtension(&p, 0xbede, &ext.buffer));
  // Five bytes are filled up with zeros to 8, because the wire length counts 32-bit words; it is
  // written as 0002.
  EXPECT_EQ(p.extension.length, 8u);
  EXPECT_EQ(JexRtpPacketGetHeaderLength(&p), 24u);
  uint8_t out[64];
  // The call takes no buffer size, so the caller must provide at least the number of bytes the
  // header length function returns.
  uint8_t* end = JexRtpPacketWriteHeader(&p, out);
  ASSERT_EQ(end - out, 24);
  EXPECT_EQ(std::vector<uint8_t>(out, end),
            Hex("b0 00 0007 00000008 00000009 bede 0002 0102030405 000000"));
  // The source bytes are unchanged.
  EXPECT_EQ(ext.buffer.length, 5u);
  // The padding must go into the packet's own extension, not into the caller's buffer.
  EXPECT_EQ(ext.buffer.data[4], 5);
  JexRtpPacketDestruct(&p);
}

TEST(RtpPacketTest, HeaderLengthWithCsrcsAndExtension) {
  JexRtpPacket p;
  JexRtpPacketConstruct(&p, Heap());
  JexRtpPacketAddCsrc(&p, 1);
  JexRtpPacketAddCsrc(&p, 2);
  TestBuffer ext(Hex("0102030405060708"));
  ASSERT_TRUE(JexRtpPacketSetExtension(&p, 0x1000, &ext.buffer));
  EXPECT_EQ(JexRtpPacketGetHeaderLength(&p), 32u);  // 12 + 2 x 4 + 4 + 8
  JexRtpPacketDestruct(&p);
}

TEST(RtpPacketTest, WriteThenParseRoundTrip) {
  JexRtpPacket p;
  JexRtpPacketConstruct(&p, Heap());
  p.marker = true;
  p.payloadType = 111;
  p.sequenceNumber = 65535;
  p.timestamp = 0xfedcba98;
  p.ssrc = 0x01020304;
  JexRtpPacketAddCsrc(&p, 0xaaaaaaaa);
  TestBuffer ext(Hex("10 ff 00 00"));
  JexRtpPacketSetExtension(&p, 0xbede, &ext.buffer);
  uint8_t out[64];
  uint8_t* end = JexRtpPacketWriteHeader(&p, out);
  std::vector<uint8_t> bytes(out, end);
  // The writer produces the header alone, so the payload byte is appended by hand before parsing.
  bytes.push_back(0x42);
  Parsed q(bytes);
  ASSERT_TRUE(q.ok);
  EXPECT_TRUE(q.packet.marker);
  EXPECT_EQ(q.packet.payloadType, 111);
  EXPECT_EQ(q.packet.sequenceNumber, 65535);
  EXPECT_EQ(q.packet.timestamp, 0xfedcba98u);
  EXPECT_EQ(q.packet.csrcList[0], 0xaaaaaaaau);
  EXPECT_EQ(q.Payload(), Hex("42"));
  JexRtpPacketDestruct(&p);
}

TEST(RtpPacketTest, CopyAndAssignKeepCsrcsAndShareExtension) {
  Parsed p(Hex("91 00 0001 00000002 00000003 0000000a bede 0001 01020304 99"));
  ASSERT_TRUE(p.ok);
  JexRtpPacket copy;
  ASSERT_NE(JexRtpPacketConstructCopy(&copy, &p.packet), nullptr);
  EXPECT_EQ(copy.csrcList[0], 10u);
  // The same block pointer shows that the extension is shared and not duplicated.
  EXPECT_EQ(copy.extension.block, p.packet.extension.block);
  JexRtpPacket other;
  JexRtpPacketConstruct(&other, Heap());
  ASSERT_NE(JexRtpPacketAssign(&other, &copy), nullptr);
  EXPECT_EQ(other.csrcCount, 1u);
  EXPECT_EQ(other.ssrc, 3u);
  JexRtpPacket plain;
  JexRtpPacketConstruct(&plain, Heap());
  // Assigning a packet without CSRCs must clear the list left by the earlier assignment.
  ASSERT_NE(JexRtpPacketAssign(&other, &plain), nullptr);
  EXPECT_EQ(other.csrcList, nullptr);
  JexRtpPacketDestruct(&plain);
  JexRtpPacketDestruct(&other);
  JexRtpPacketDestruct(&copy);
}

TEST(RtpPacketTest, ConstructorsUnderFailingAllocator) {
  // Built outside the lambda, so its allocations do not go through the failing allocator. The one
  // CSRC gives the parse a list to store.
  TestBuffer bytes(Hex("81 00 0001 00000002 00000003 0000000a"));
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexRtpPacket p;
    JexRtpPacketConstruct(&p, a);
    JexDataBuffer payload;
    JexDataBufferConstructDefault(&payload);
    bool ok = JexRtpPacketParse(&p, &bytes.buffer, 0, &payload);
    JexRtpPacket copy;
    bool copied = ok && JexRtpPacketConstructCopy(&copy, &p) != nullptr;
    if (copied) JexRtpPacketDestruct(&copy);
    TestBuffer ext(Hex("01"));
    // Each step runs only if the one before it worked, so the lambda returns true when parse, copy
    // and extension have all succeeded. The packet and payload are destructed on every path, the
    // copy only where it was constructed.
    bool extended = copied && JexRtpPacketSetExtension(&p, 1, &ext.buffer);
    JexDataBufferDestruct(&payload);
    JexRtpPacketDestruct(&p);
    return extended;
  });
}

}  // namespace

}  // namespace rtppacket_test
