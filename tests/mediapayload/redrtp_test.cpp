/*
 * Exercises RED payloads as RFC 2198 lays them out: blocks are added oldest first, encoded into
 * one buffer with the last block as primary, and decoded back into a block list. View supplies
 * input buffers and Red owns an encoder or decoder, both released at the end of scope. The
 * encoder's result is a pointer to a buffer that later encodes reuse, so tests check or copy it
 * before encoding again. Other tests cover size limits, cut-off input, shared blocks and failing
 * allocations.
 */
#include "jex/mediapayload/jexredrtp.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/os/jexmemory.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct View {
  JexDataBuffer buffer;
  // Copies the bytes into a block of its own. The allocator is a parameter so that a test can
  // choose whether its input counts towards the allocations being watched.
  View(const Bytes& bytes, JexAllocator* a = JexMemoryGetAllocator()) {
    JexDataBufferConstructDefault(&buffer);
    // At least one byte is requested, so an empty input still has a real block and data pointer;
    // length stays 0.
    buffer.block = JexDataBufferBlockAllocate(bytes.empty() ? 1 : bytes.size(), a);
    buffer.data = JexDataBufferBlockGetBytes(buffer.block);
    if (!bytes.empty()) memcpy(buffer.data, bytes.data(), bytes.size());
    buffer.length = bytes.size();
  }
  ~View() { JexDataBufferDestruct(&buffer); }
};

// Takes a copy, which stays valid when the encoder reuses its output buffer.
Bytes ToBytes(const JexDataBuffer* b) { return Bytes(b->data, b->data + b->length); }

struct Red {
  JexRedRtp red;
  explicit Red(JexAllocator* a = JexMemoryGetAllocator()) { JexRedRtpConstruct(&red, a); }
  ~Red() { JexRedRtpDestruct(&red); }
};

// RFC 2198's example: a primary of payload type 0 (PCMU) and a redundant
// block of payload type 5 (DVI4) sent 160 samples earlier.
TEST(RedRtp, Rfc2198LayoutRoundTrip) {
  Red r;
  View older(Bytes(10, 0xaa)), newer(Bytes(5, 0xbb));
  ASSERT_TRUE(JexRedRtpBlockConstruct(&r.red, 5, 160, &older.buffer));
  ASSERT_TRUE(JexRedRtpBlockConstruct(&r.red, 0, 0, &newer.buffer));
  const JexDataBuffer* out = JexRedRtpEncodeToBuf(&r.red, 4);
  ASSERT_NE(out, nullptr);
  // 0x85 is the "more blocks follow" bit 0x80 plus type 5. The next 24 bits hold a 14-bit offset
  // and a 10-bit length: 160 * 1024 + 10 = 0x02800a. The final 0x00 is the primary's one-byte
  // header, type 0 with the bit clear and no length.
  Bytes expected = {0x85, 0x02, 0x80, 0x0a, 0x00};
  expected.insert(expected.end(), 10, 0xaa);
  expected.insert(expected.end(), 5, 0xbb);
  EXPECT_EQ(ToBytes(out), expected);

  Red d;
  View in(expected);
  ASSERT_TRUE(JexRedRtpDecodeFromBuf(&d.red, &in.buffer));
  ASSERT_EQ(JexVectorGetSize(&d.red.blocks), 2u);
  EXPECT_EQ(d.red.blocks.begin[0].payloadType, 5);
  EXPECT_EQ(d.red.blocks.begin[0].timestampOffset, 160);
  EXPECT_EQ(ToBytes(&d.red.blocks.begin[0].data), Bytes(10, 0xaa));
  EXPECT_EQ(d.red.blocks.begin[1].payloadType, 0);
  EXPECT_EQ(ToBytes(&d.red.blocks.begin[1].data), Bytes(5, 0xbb));
}

TEST(RedRtp, EncodeKeepsNewestBlocks) {
  Red r;
  View a(Bytes{1}), b(Bytes{2, 2}), c(Bytes{3, 3, 3});
  JexRedRtpBlockConstruct(&r.red, 96, 0, &a.buffer);
  JexRedRtpBlockConstruct(&r.red, 97, 320, &b.buffer);
  JexRedRtpBlockConstruct(&r.red, 98, 0, &c.buffer);
  const JexDataBuffer* out = JexRedRtpEncodeToBuf(&r.red, 2);
  ASSERT_NE(out, nullptr);
  // The limit of 2 includes the primary, so type 96, the oldest, is dropped. Offset 320 and length
  // 2 give 320 * 1024 + 2 = 0x050002.
  EXPECT_EQ(ToBytes(out), (Bytes{0x80 | 97, 0x05, 0x00, 0x02, 98, 2, 2, 3, 3, 3}));
  out = JexRedRtpEncodeToBuf(&r.red, 1);
  EXPECT_EQ(ToBytes(out), (Bytes{98, 3, 3, 3}));
}

TEST(RedRtp, BlockSizeLimit) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexRedRtp", .onlyCategory = true});
  Red r;
  View ok(Bytes(1024, 1)), big(Bytes(1025, 1));
  EXPECT_TRUE(JexRedRtpBlockConstruct(&r.red, 0, 0, &ok.buffer));
  EXPECT_FALSE(JexRedRtpBlockConstruct(&r.red, 0, 0, &big.buffer));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "RED Data size 1025 exceeds maximum 1024 bytes"), 1)
      << log.Dump();
  // The refused block leaves the list as it was, with only the 1024-byte one in it.
  EXPECT_EQ(JexVectorGetSize(&r.red.blocks), 1u);
}

// A 1024-byte block can be the primary (its length is implicit) but not a
// redundant block: the 10-bit length field would wrap to 0.
TEST(RedRtp, RedundantBlockTooLongForLengthFieldIsLeftOut) {
  Red r;
  View big(Bytes(1024, 7)), fits(Bytes(1023, 8)), primary(Bytes{9});
  JexRedRtpBlockConstruct(&r.red, 100, 10, &big.buffer);
  JexRedRtpBlockConstruct(&r.red, 101, 5, &fits.buffer);
  JexRedRtpBlockConstruct(&r.red, 102, 0, &primary.buffer);
  // A limit of 3 would admit all three blocks, so only the length can be the reason that one is
  // missing.
  const JexDataBuffer* out = JexRedRtpEncodeToBuf(&r.red, 3);
  ASSERT_NE(out, nullptr);
  // One redundant header of 4 bytes, the primary's single header byte, then 1023 and 1 bytes of
  // data.
  ASSERT_EQ(out->length, 4u + 1 + 1023 + 1);
  Red d;
  ASSERT_TRUE(JexRedRtpDecodeFromBuf(&d.red, out));
  ASSERT_EQ(JexVectorGetSize(&d.red.blocks), 2u);
  EXPECT_EQ(d.red.blocks.begin[0].payloadType, 101);
  EXPECT_EQ(d.red.blocks.begin[0].data.length, 1023u);
  EXPECT_EQ(ToBytes(&d.red.blocks.begin[1].data), Bytes{9});

  // The same 1024 bytes on their own become the primary: one header byte plus the data makes 1025.
  Red p;
  JexRedRtpBlockConstruct(&p.red, 100, 0, &big.buffer);
  out = JexRedRtpEncodeToBuf(&p.red, 3);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->length, 1025u);
}

TEST(RedRtp, DecodeTable) {
  // blocks is the count after the call even when decoding fails. Blocks read before the error stay
  // in the list, so callers must go by the return value and not by the count.
  struct Case {
    const char* name;
    Bytes payload;
    bool ok;
    size_t blocks;
  };
  Bytes longHeader = {0x80, 0, 0, 200};
  longHeader.resize(104);
  // The header announces one redundant byte, which 0xee uses up; nothing is left for the primary,
  // so decoding fails with one block already stored.
  Bytes noPrimaryData = {0x81, 0, 0, 1, 0x02, 0xee};
  const Case cases[] = {
      {"empty", {}, false, 0},
      {"one byte", {0x00}, false, 0},
      {"primary only", {0x60, 1, 2, 3}, true, 1},
      {"primary with one byte", {0x60, 1}, true, 1},
      {"redundant header cut", {0x80, 0}, false, 0},
      {"redundant header cut at three", {0x80, 0, 0}, false, 0},
      {"redundant without primary", {0x80, 0, 0, 0}, false, 1},
      {"length past end", longHeader, false, 0},
      {"primary header without data", noPrimaryData, false, 1},
      {"two redundant and primary",
       {0x81, 0, 4, 1, 0x82, 0, 8, 2, 0x03, 0xa, 0xb, 0xb, 0xc},
       true,
       3},
  };
  // In the last row, 0x81 0 4 1 reads as type 1, offset 1, length 1, and 0x82 0 8 2 as type 2,
  // offset 2, length 2. After the primary header 0x03 the data splits into 0xa, then 0xb 0xb, and
  // 0xc for the primary.
  for (const Case& c : cases) {
    Red d;
    View in(c.payload);
    EXPECT_EQ(JexRedRtpDecodeFromBuf(&d.red, &in.buffer), c.ok) << c.name;
    EXPECT_EQ(JexVectorGetSize(&d.red.blocks), c.blocks) << c.name;
  }
}

TEST(RedRtp, LongBlockWarning) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexRedRtp", .onlyCategory = true});
  Bytes payload = {0x80, 0, 0, 200};
  // 104 bytes less the 4-byte header leave the 100 named in the warning.
  payload.resize(104);
  Red d;
  View in(payload);
  EXPECT_FALSE(JexRedRtpDecodeFromBuf(&d.red, &in.buffer));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING,
                      "RED Block payload size 200 exceeds remaining packet size 100"),
            1)
      << log.Dump();
}

TEST(RedRtp, AssignSharesBlocks) {
  Red a, b;
  View x(Bytes{1, 2, 3});
  JexRedRtpBlockConstruct(&a.red, 9, 3, &x.buffer);
  ASSERT_TRUE(JexRedRtpAssign(&b.red, &a.red));
  ASSERT_EQ(JexVectorGetSize(&b.red.blocks), 1u);
  // The same block pointer shows that assigning shares the data instead of copying the bytes.
  EXPECT_EQ(b.red.blocks.begin[0].data.block, x.buffer.block);
  JexRedRtpClear(&a.red);
  EXPECT_EQ(JexVectorGetSize(&a.red.blocks), 0u);
}

TEST(RedRtp, AllocationFailuresUnwind) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    Red r(a);
    // These inputs use the default allocator, so failures strike only the encoder and decoder.
    View x(Bytes(20, 1)), y(Bytes(3, 2));
    bool ok = JexRedRtpBlockConstruct(&r.red, 1, 1, &x.buffer) &&
              JexRedRtpBlockConstruct(&r.red, 2, 0, &y.buffer);
    const JexDataBuffer* out = ok ? JexRedRtpEncodeToBuf(&r.red, 2) : nullptr;
    if (out == nullptr) return false;
    Red d(a);
    if (!JexRedRtpDecodeFromBuf(&d.red, out)) return false;
    return true;
  });
}

// Steady state: encoding the same shape again reuses the output block.
TEST(RedRtp, EncodeReusesOutput) {
  // Declared first so that it is destroyed last, after r, x and y have given back the blocks they
  // took from it.
  JexTestFailingAllocator fa;
  Red r(fa.Get());
  View x(Bytes(20, 1), fa.Get()), y(Bytes(3, 2), fa.Get());
  JexRedRtpBlockConstruct(&r.red, 1, 1, &x.buffer);
  JexRedRtpBlockConstruct(&r.red, 2, 0, &y.buffer);
  // The first encode may allocate its output, so it has to run before failures are switched on.
  ASSERT_NE(JexRedRtpEncodeToBuf(&r.red, 2), nullptr);
  fa.FailAt(1, true);
  for (int i = 0; i < 10; ++i) ASSERT_NE(JexRedRtpEncodeToBuf(&r.red, 2), nullptr);
  fa.FailAt(0);
}

}  // namespace
