/*
 * Checks ULP FEC packets, the generator that groups media packets under them, and the RTX payload,
 * against bytes worked out by hand and by round trips. The main path adds media packets to an FEC
 * packet, writes it, parses it back, subtracts the packets that arrived and recovers the one left.
 * Recovery works by XOR, so exactly one packet may remain in the mask when it is asked for. The
 * Media and Fec holders release their state at scope exit, while buffers from MakeBuffer and the
 * lists of shared packets are released by hand.
 */
#include "jex/mediapayload/jexulpfecrtp.h"

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/os/jexmemory.h"

namespace ulpfecrtp_test {

namespace {

using Bytes = std::vector<uint8_t>;

// The caller owns the result and must destruct it. An empty input still gets a block of one byte,
// while length stays 0, so the empty payload cases have a real buffer behind them.
JexDataBuffer MakeBuffer(const Bytes& bytes, JexAllocator* a = JexMemoryGetAllocator()) {
  JexDataBuffer b;
  JexDataBufferConstructDefault(&b);
  b.block = JexDataBufferBlockAllocate(bytes.empty() ? 1 : bytes.size(), a);
  b.data = JexDataBufferBlockGetBytes(b.block);
  if (!bytes.empty()) memcpy(b.data, bytes.data(), bytes.size());
  b.length = bytes.size();
  return b;
}
Bytes ToBytes(const JexDataBuffer* b) { return Bytes(b->data, b->data + b->length); }

// Owns a header and its payload and releases both in the destructor, so it is passed by address or
// held by unique_ptr; a copy would release the same buffers twice.
struct Media {
  JexRtpPacket header;
  JexDataBuffer payload;
  Media(uint16_t seq, uint8_t pt, bool marker, uint32_t ts, const Bytes& payloadBytes) {
    JexRtpPacketConstruct(&header, JexMemoryGetAllocator());
    header.sequenceNumber = seq;
    header.payloadType = pt;
    header.marker = marker;
    header.timestamp = ts;
    // The FEC header has no field for the SSRC, so a test that expects a recovery to succeed
    // passes this same value to JexUlpFecPacketRecover.
    header.ssrc = 0x11223344;
    payload = MakeBuffer(payloadBytes);
  }
  ~Media() {
    JexRtpPacketDestruct(&header);
    JexDataBufferDestruct(&payload);
  }
};

// The destructor runs after a refused parse too, so a refusal has to leave p in a state that can
// be destructed.
struct Fec {
  JexUlpFecPacket p;
  explicit Fec(JexAllocator* a = JexMemoryGetAllocator()) { JexUlpFecPacketConstruct(&p, a); }
  ~Fec() { JexUlpFecPacketDestruct(&p); }
};

// Two media packets protected by one level-0 FEC packet with a short mask
// (RFC 5109 section 7): every recovery field is the XOR of the packets'.
TEST(UlpFec, WireVector) {
  Media a(100, 96, true, 0x1000, {0x01, 0x02, 0x03});
  Media b(101, 96, false, 0x1100, {0x10, 0x20});
  Fec f;
  ASSERT_TRUE(JexUlpFecPacketAddMediaPacket(&f.p, &a.header, &a.payload));
  ASSERT_TRUE(JexUlpFecPacketAddMediaPacket(&f.p, &b.header, &b.payload));
  JexDataBuffer out;
  JexDataBufferConstructDefault(&out);
  ASSERT_TRUE(JexUlpFecPacketWrite(&f.p, &out, JexMemoryGetAllocator()));
  // Markers 1 and 0 give the 0x80, the equal payload types cancel, the timestamps give 0x1000 ^
  // 0x1100 = 0x100 and the lengths 3 ^ 2 = 1. The shorter payload counts as filled up with zeros:
  // 01^10, 02^20, 03^00 is 11 22 03. In all 10 header bytes, 4 for protection length and mask, and
  // 3 of data.
  const Bytes expected = {0x00, 0x80, 0x00, 0x64, 0x00, 0x00, 0x01, 0x00, 0x00,
                          0x01, 0x00, 0x03, 0xc0, 0x00, 0x11, 0x22, 0x03};
  EXPECT_EQ(ToBytes(&out), expected);
  EXPECT_EQ(JexUlpFecPacketGetLength(&f.p), 17u);

  Fec g;
  ASSERT_NE(JexUlpFecPacketConstructFromPayload(&g.p, &out, JexMemoryGetAllocator()), nullptr);
  EXPECT_EQ(g.p.sequenceNumberBase, 100);
  // In memory the mask has 48 bits whatever its form on the wire. Bit 47 stands for the base, 100,
  // and bit 46 for 101.
  EXPECT_EQ(g.p.mask, 0xc00000000000ull);
  EXPECT_EQ(g.p.markerRecovery, 1);
  EXPECT_EQ(g.p.timestampRecovery, 0x100u);
  EXPECT_EQ(g.p.lengthRecovery, 1);
  EXPECT_EQ(JexUlpFecPacketGetFirstSeq(&g.p), 100);
  EXPECT_EQ(JexUlpFecPacketGetLastSeq(&g.p), 101);
  JexDataBufferDestruct(&out);
}

TEST(UlpFec, ParseBounds) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexFec", .onlyCategory = true});
  struct Case {
    const char* name;
    Bytes bytes;
    bool ok;
  };
  // The smallest packet that parses: 10 header bytes, a 2-byte protection length and a 2-byte
  // mask. A zero mask is no reason for a refusal here.
  Bytes shortOk(14, 0);
  // 0x40 in the first byte announces the 6-byte mask, which needs 18 bytes; 14 are there.
  Bytes longMaskCut = {0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0};
  Bytes longOk = {0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x80, 0, 0, 0, 0, 1, 0xee};
  Bytes protectionPastEnd = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0x80, 0, 1, 2, 3};
  // One protected byte, the 9, and then two bytes beyond level 0. They are accepted but logged as
  // ignored, which the count after the loop checks.
  Bytes layers = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x80, 0, 9, 1, 2};
  const Case cases[] = {
      {"13 bytes", Bytes(13, 0), false},
      {"14 bytes short mask", shortOk, true},
      {"long mask cut", longMaskCut, false},
      {"long mask", longOk, true},
      {"protection past end", protectionPastEnd, false},
      {"further layers", layers, true},
  };
  for (const Case& c : cases) {
    JexDataBuffer in = MakeBuffer(c.bytes);
    Fec f;
    EXPECT_EQ(JexUlpFecPacketConstructFromPayload(&f.p, &in, JexMemoryGetAllocator()) != nullptr,
              c.ok)
        << c.name;
    JexDataBufferDestruct(&in);
  }
  EXPECT_EQ(
      log.Count(JEX_LOGLEVEL_DEBUG, "Ignoring FEC layers 1+ (2 extra bytes) in ULP FEC packet"), 1)
      << log.Dump();
  // The payload format and the receiver log under the module's one category.
  EXPECT_EQ(JexLogFindCategory("JexUlpFec"), JEX_LOGCATEGORY_INVALID);
}

TEST(UlpFec, MaskFormOnWire) {
  Media only(7, 1, false, 1, {1});
  Fec f;
  ASSERT_TRUE(JexUlpFecPacketAddMediaPacket(&f.p, &only.header, &only.payload));
  EXPECT_EQ(JexUlpFecPacketGetLength(&f.p), 15u);  // bit 47 only: short mask
  // The short mask reaches offsets 0 to 15 from the base. Number 27 lies 20 past the base 7, so
  // the mask grows from 2 to 6 bytes and the length from 10 + 4 + 1 to 10 + 8 + 1.
  Media far(7 + 20, 1, false, 1, {1});
  ASSERT_TRUE(JexUlpFecPacketAddMediaPacket(&f.p, &far.header, &far.payload));
  EXPECT_EQ(JexUlpFecPacketGetLength(&f.p), 19u);
}

TEST(UlpFec, SpanOf48) {
  Fec f;
  // The numbers wrap: 65530 to 65535 and 0 to 41 make 48. Without the cast the end would be the
  // int 65578, which a uint16_t cannot reach.
  for (uint16_t s = 65530; s != (uint16_t)(65530 + 48); ++s) {
    Media m(s, 1, false, s, {(uint8_t)s});
    ASSERT_TRUE(JexUlpFecPacketCanAdd(&f.p, s));
    ASSERT_TRUE(JexUlpFecPacketAddMediaPacket(&f.p, &m.header, &m.payload)) << s;
  }
  // 42 would be the 49th number, 65529 would move the base back and push 41 out of the mask, and
  // 65531 is in it already: a second XOR of the same packet would take it out again.
  EXPECT_FALSE(JexUlpFecPacketCanAdd(&f.p, (uint16_t)(65530 + 48)));
  EXPECT_FALSE(JexUlpFecPacketCanAdd(&f.p, 65529));
  EXPECT_FALSE(JexUlpFecPacketCanAdd(&f.p, 65531));
  EXPECT_EQ(f.p.mask, 0xffffffffffffull);
}

// Protected packets of varied shapes: CSRCs, header extension, padding,
// marker; the table of masks says which of them one FEC packet protects.
std::unique_ptr<Media> MakeMedia(int i) {
  // Lengths run from 3 to 42 bytes and the fill depends on i, so a recovery with the wrong length
  // or from the wrong packet shows up in the comparison.
  Bytes payload(3 + (i * 7) % 40);
  for (size_t k = 0; k < payload.size(); ++k) payload[k] = (uint8_t)(i * 31 + k);
  auto m = std::make_unique<Media>((uint16_t)(1000 + i), (uint8_t)(96 + i % 3), i % 4 == 0,
                                   90000u * i, payload);
  if (i % 3 == 1) {
    EXPECT_TRUE(JexRtpPacketAddCsrc(&m->header, 0xc0000000u + i));
    EXPECT_TRUE(JexRtpPacketAddCsrc(&m->header, 0xd0000000u + i));
  }
  if (i % 5 == 2) {
    // RTP counts an extension in 32-bit words, so the size is kept to 4, 8 or 12 bytes.
    JexDataBuffer ext = MakeBuffer(Bytes(4 * (1 + i % 3), (uint8_t)i));
    EXPECT_TRUE(JexRtpPacketSetExtension(&m->header, 0xbede, &ext));
    JexDataBufferDestruct(&ext);
  }
  if (i % 7 == 3) m->header.paddingCount = (uint8_t)(1 + i % 4);
  return m;
}

TEST(UlpFec, RecoversEverySingleLossInMaskTable) {
  // Indexes into media. {0} needs no subtraction before recovery, {0, 2, 5, 47} spans exactly 48
  // numbers with gaps, and {10, 17, 23, 30, 40} has the base 1010 and offsets up to 30, which take
  // the long mask.
  const std::vector<std::vector<int>> masks = {
      {0},
      {0, 1},
      {0, 1, 2},
      {0, 2, 5, 47},
      {3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
      {10, 17, 23, 30, 40},
  };
  std::vector<int> all;
  for (int i = 0; i < 48; ++i) all.push_back(i);
  std::vector<std::vector<int>> table = masks;
  table.push_back(all);
  std::vector<std::unique_ptr<Media>> media;
  for (int i = 0; i < 48; ++i) media.push_back(MakeMedia(i));
  for (const auto& mask : table) {
    for (int lost : mask) {
      Fec built;
      // Added newest first: the base moves back as older packets come.
      for (auto it = mask.rbegin(); it != mask.rend(); ++it)
        ASSERT_TRUE(
            JexUlpFecPacketAddMediaPacket(&built.p, &media[*it]->header, &media[*it]->payload));
      JexDataBuffer wire;
      JexDataBufferConstructDefault(&wire);
      ASSERT_TRUE(JexUlpFecPacketWrite(&built.p, &wire, JexMemoryGetAllocator()));
      Fec f;
      ASSERT_NE(JexUlpFecPacketConstructFromPayload(&f.p, &wire, JexMemoryGetAllocator()), nullptr);
      for (int i : mask)
        if (i != lost) {
          ASSERT_TRUE(JexUlpFecPacketSubtract(&f.p, &media[i]->header, &media[i]->payload));
        }
      JexRtpPacket header;
      JexRtpPacketConstruct(&header, JexMemoryGetAllocator());
      JexDataBuffer payload;
      JexDataBufferConstructDefault(&payload);
      ASSERT_TRUE(JexUlpFecPacketRecover(&f.p, 0x11223344, &header, &payload)) << lost;
      const Media& m = *media[lost];
      EXPECT_EQ(header.sequenceNumber, m.header.sequenceNumber);
      EXPECT_EQ(header.payloadType, m.header.payloadType);
      EXPECT_EQ(header.marker, m.header.marker);
      EXPECT_EQ(header.timestamp, m.header.timestamp);
      EXPECT_EQ(header.ssrc, m.header.ssrc);
      EXPECT_EQ(header.paddingCount, m.header.paddingCount);
      ASSERT_EQ(header.csrcCount, m.header.csrcCount) << lost;
      for (JexSizeT k = 0; k < header.csrcCount; ++k)
        EXPECT_EQ(header.csrcList[k], m.header.csrcList[k]);
      EXPECT_EQ(header.extensionFlag, m.header.extensionFlag);
      EXPECT_EQ(ToBytes(&header.extension), ToBytes(&m.header.extension));
      EXPECT_EQ(ToBytes(&payload), ToBytes(&m.payload)) << "lost " << lost;
      // The received packet the FEC payload was parsed from is untouched.
      JexDataBuffer again;
      // built is written again as a reference. Had Subtract XORed into the bytes that f was parsed
      // from, wire would no longer match it.
      JexDataBufferConstructDefault(&again);
      ASSERT_TRUE(JexUlpFecPacketWrite(&built.p, &again, JexMemoryGetAllocator()));
      EXPECT_EQ(ToBytes(&again), ToBytes(&wire));
      JexDataBufferDestruct(&again);
      JexDataBufferDestruct(&payload);
      JexRtpPacketDestruct(&header);
      JexDataBufferDestruct(&wire);
    }
  }
}

TEST(UlpFec, RecoverRefusals) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexFec", .onlyCategory = true});
  auto a = MakeMedia(1), b = MakeMedia(2);
  Fec f;
  ASSERT_TRUE(JexUlpFecPacketAddMediaPacket(&f.p, &a->header, &a->payload));
  ASSERT_TRUE(JexUlpFecPacketAddMediaPacket(&f.p, &b->header, &b->payload));
  JexRtpPacket header;
  JexRtpPacketConstruct(&header, JexMemoryGetAllocator());
  JexDataBuffer payload;
  JexDataBufferConstructDefault(&payload);
  EXPECT_FALSE(JexUlpFecPacketRecover(&f.p, 1, &header, &payload));  // two packets left
  // The mask holds 1001 and 1002, so there is no packet 1005 to take out.
  EXPECT_FALSE(JexUlpFecPacketSubtract(&f.p, &MakeMedia(5)->header, &a->payload));
  ASSERT_TRUE(JexUlpFecPacketSubtract(&f.p, &a->header, &a->payload));
  // From here one packet is left, so the refusals come from the damaged fields and not from the
  // number of packets.
  f.p.lengthRecovery = (uint16_t)(f.p.data.length + 1);  // longer than the data
  EXPECT_FALSE(JexUlpFecPacketRecover(&f.p, 1, &header, &payload));
  f.p.lengthRecovery = 3;  // CSRCs and extension announced past the length
  f.p.extensionRecovery = 1;
  EXPECT_FALSE(JexUlpFecPacketRecover(&f.p, 1, &header, &payload));
  EXPECT_GE(log.Count(JEX_LOGLEVEL_WARNING, "Error recovering RTP packet"), 3) << log.Dump();
  // Both are destructed after three refusals, so a refused recovery has to leave them
  // destructible.
  JexDataBufferDestruct(&payload);
  JexRtpPacketDestruct(&header);
}

TEST(UlpFec, UpdateMediaHeader) {
  auto generated = MakeMedia(2);  // has an extension
  auto other = MakeMedia(3);
  Fec f;
  ASSERT_TRUE(JexUlpFecPacketAddMediaPacket(&f.p, &generated->header, &generated->payload));
  ASSERT_TRUE(JexUlpFecPacketAddMediaPacket(&f.p, &other->header, &other->payload));
  // Same number, type, marker, timestamp and payload as generated, but other extension bytes. The
  // extension keeps its 12 bytes, so the payload keeps its place in the protected data and the
  // header alone has to be exchanged.
  Media sent(generated->header.sequenceNumber, generated->header.payloadType,
             generated->header.marker, generated->header.timestamp, ToBytes(&generated->payload));
  JexDataBuffer ext = MakeBuffer(Bytes(generated->header.extension.length, 0x5a));
  ASSERT_TRUE(JexRtpPacketSetExtension(&sent.header, 0xbede, &ext));
  JexDataBufferDestruct(&ext);
  ASSERT_TRUE(JexUlpFecPacketUpdateMediaHeader(&f.p, &generated->header, &sent.header));
  // Refused because the headers belong to different packets, 1003 and 1002.
  EXPECT_FALSE(JexUlpFecPacketUpdateMediaHeader(&f.p, &other->header, &sent.header));
  ASSERT_TRUE(JexUlpFecPacketSubtract(&f.p, &other->header, &other->payload));
  JexRtpPacket header;
  JexRtpPacketConstruct(&header, JexMemoryGetAllocator());
  JexDataBuffer payload;
  JexDataBufferConstructDefault(&payload);
  ASSERT_TRUE(JexUlpFecPacketRecover(&f.p, 0x11223344, &header, &payload));
  EXPECT_EQ(ToBytes(&header.extension), ToBytes(&sent.header.extension));
  EXPECT_EQ(ToBytes(&payload), ToBytes(&generated->payload));
  JexDataBufferDestruct(&payload);
  JexRtpPacketDestruct(&header);
}

TEST(UlpFec, AddFailsCleanlyWithoutMemory) {
  JexTestFailingAllocator fa;
  auto m = MakeMedia(4);
  Fec f(fa.Get());
  fa.FailAt(1);
  EXPECT_FALSE(JexUlpFecPacketAddMediaPacket(&f.p, &m->header, &m->payload));
  // A failed add must leave no trace: fields XORed in by the first try would be cancelled by the
  // second, which has to succeed.
  EXPECT_EQ(f.p.mask, 0u);
  EXPECT_EQ(f.p.lengthRecovery, 0);
  EXPECT_TRUE(JexUlpFecPacketAddMediaPacket(&f.p, &m->header, &m->payload));
}

// Releases the packets and the array and leaves an empty list that keeps its allocator. The array
// goes back with its capacity, not its size, as that is what was allocated. A list that was not
// filled has no array.
void ClearList(JexVector<JexSharedPtr>* v) {
  for (JexSharedPtr* p = v->begin; p != v->end; ++p) JexSharedPtrDestruct(p);
  if (v->begin != nullptr)
    JexAllocatorDeallocateArray(v->allocator, v->begin, JexVectorGetCapacity(v),
                                sizeof(JexSharedPtr));
  v->begin = v->end = v->capacityEnd = nullptr;
}

TEST(UlpFecGenerator, FortyNinthPacketOpensANewFecPacket) {
  JexTestFailingAllocator fa;
  {
    // The inner scope closes before Problems() is asked, so that what was taken from fa is back by
    // then.
    JexUlpFecGenerator g;
    JexUlpFecGeneratorConstruct(&g, fa.Get());
    JexVector<JexSharedPtr> finished = {fa.Get(), nullptr, nullptr, nullptr};
    JexVector<JexSharedPtr> perPacket = {fa.Get(), nullptr, nullptr, nullptr};
    for (int s = 1; s <= 49; ++s) {
      // perPacket is passed for packet 49 alone and receives the FEC packet that protects it,
      // while that one is still being built.
      Media m((uint16_t)s, 96, false, (uint32_t)s, {(uint8_t)s, 1});
      ASSERT_TRUE(JexUlpFecGeneratorAddPacket(&g, &m.header, &m.payload, false,
                                              s == 49 ? &perPacket : nullptr, &finished));
    }
    ASSERT_EQ(JexVectorGetSize(&finished), 1u);
    auto* first = (JexUlpFecPacket*)JexSharedPtrGet(&finished.begin[0]);
    EXPECT_EQ(first->mask, 0xffffffffffffull);
    EXPECT_EQ(JexUlpFecPacketGetFirstSeq(first), 1);
    EXPECT_EQ(JexUlpFecPacketGetLastSeq(first), 48);
    ASSERT_EQ(JexVectorGetSize(&perPacket), 1u);
    auto* second = (JexUlpFecPacket*)JexSharedPtrGet(&perPacket.begin[0]);
    EXPECT_EQ(second->sequenceNumberBase, 49);
    Media last(50, 96, false, 50, {5});
    ASSERT_TRUE(
        JexUlpFecGeneratorAddPacket(&g, &last.header, &last.payload, true, nullptr, &finished));
    EXPECT_EQ(JexVectorGetSize(&finished), 2u);
    // Both lists share one object, so the reference handed out with packet 49 is the packet that
    // was closed after 50 was added.
    EXPECT_EQ(JexSharedPtrGet(&finished.begin[1]), second);
    ClearList(&perPacket);
    ClearList(&finished);
    JexUlpFecGeneratorDestruct(&g);
  }
  EXPECT_EQ(fa.Problems(), "");
}

// A group cut short (its frame ended, or the protection stopped) is closed
// as it is; closing without a packet being built adds nothing.
TEST(UlpFecGenerator, FinishClosesTheOpenPacketOnly) {
  JexTestFailingAllocator fa;
  {
    JexUlpFecGenerator g;
    JexUlpFecGeneratorConstruct(&g, fa.Get());
    JexVector<JexSharedPtr> finished = {fa.Get(), nullptr, nullptr, nullptr};
    EXPECT_TRUE(JexUlpFecGeneratorFinish(&g, &finished));
    EXPECT_EQ(JexVectorGetSize(&finished), 0u);
    for (int s = 7; s <= 8; ++s) {
      Media m((uint16_t)s, 96, false, 0, {(uint8_t)s});
      ASSERT_TRUE(JexUlpFecGeneratorAddPacket(&g, &m.header, &m.payload, false, nullptr, &finished));
    }
    EXPECT_TRUE(JexUlpFecGeneratorFinish(&g, &finished));
    ASSERT_EQ(JexVectorGetSize(&finished), 1u);
    auto* fec = (JexUlpFecPacket*)JexSharedPtrGet(&finished.begin[0]);
    EXPECT_EQ(JexUlpFecPacketGetFirstSeq(fec), 7);
    EXPECT_EQ(JexUlpFecPacketGetLastSeq(fec), 8);
    // The generator has let go of the packet: the list's reference keeps it alive, and the next
    // Finish finds nothing to close.
    EXPECT_EQ(JexSharedPtrGet(&g.current), nullptr);
    EXPECT_TRUE(JexUlpFecGeneratorFinish(&g, &finished));
    EXPECT_EQ(JexVectorGetSize(&finished), 1u);
    ClearList(&finished);
    JexUlpFecGeneratorDestruct(&g);
  }
  EXPECT_EQ(fa.Problems(), "");
}

TEST(UlpFecGenerator, AllocationFailures) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexUlpFecGenerator g;
    JexUlpFecGeneratorConstruct(&g, a);
    JexVector<JexSharedPtr> finished = {a, nullptr, nullptr, nullptr};
    // A failed add ends the loop but not the lambda, so the clean-up runs on each path. True means
    // that three packets gave one finished FEC packet.
    bool ok = true;
    for (int s = 1; ok && s <= 3; ++s) {
      Media m((uint16_t)s, 96, false, 0, {1, 2, 3});
      ok = JexUlpFecGeneratorAddPacket(&g, &m.header, &m.payload, s == 3, nullptr, &finished);
    }
    ok = ok && JexVectorGetSize(&finished) == 1;
    ClearList(&finished);
    JexUlpFecGeneratorDestruct(&g);
    return ok;
  });
}

// RFC 4588 section 4: the original sequence number in front of the
// original payload.
TEST(Rtx, WireVector) {
  JexDataBuffer in = MakeBuffer({0x12, 0x34, 'a', 'b', 'c'});
  JexRtxPayload rtx;
  ASSERT_NE(JexRtxPayloadParse(&rtx, &in), nullptr);
  EXPECT_EQ(rtx.originalSequenceNumber, 0x1234);
  EXPECT_EQ(ToBytes(&rtx.payload), (Bytes{'a', 'b', 'c'}));
  JexDataBuffer out;
  JexDataBufferConstructDefault(&out);
  ASSERT_TRUE(JexRtxPayloadWrite(&rtx, &out, JexMemoryGetAllocator()));
  EXPECT_EQ(ToBytes(&out), ToBytes(&in));
  JexDataBufferDestruct(&rtx.payload);
  JexDataBufferDestruct(&out);
  JexDataBufferDestruct(&in);
  // Less than the two bytes of the sequence number is refused. rtx.payload was destructed above
  // and is not destructed again after a refusal.
  for (const Bytes& shortPayload : {Bytes{}, Bytes{0x12}}) {
    JexDataBuffer s = MakeBuffer(shortPayload);
    EXPECT_EQ(JexRtxPayloadParse(&rtx, &s), nullptr);
    JexDataBufferDestruct(&s);
  }
  // Two bytes are just enough: the payload is empty, yet still has to be destructed.
  JexDataBuffer two = MakeBuffer({0xff, 0xfe});
  ASSERT_NE(JexRtxPayloadParse(&rtx, &two), nullptr);
  EXPECT_EQ(rtx.originalSequenceNumber, 0xfffe);
  EXPECT_EQ(rtx.payload.length, 0u);
  JexDataBufferDestruct(&rtx.payload);
  JexDataBufferDestruct(&two);
}

}  // namespace

}  // namespace ulpfecrtp_test
