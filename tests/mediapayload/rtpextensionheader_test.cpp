/*
 * Exercises the one-byte RTP extension format in both directions and the keyed payload map that
 * parsed elements land in. The writer tests compare exact bytes. The parser tests run a reader
 * table over hand-built areas, then look values up in the map by four-character key. The map tests
 * cover duplicates, growth, copying, failed allocations and reuse of nodes, counting allocations
 * where reuse matters. A table remembers which problems it has logged, so tests that count log
 * lines start with a fresh table, and buffers and maps are destructed by the test that made them.
 */
#include "jex/mediapayload/jexrtpextensionheader.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/os/jexmemory.h"

namespace rtpextensionheader_test {

namespace {

using Bytes = std::vector<uint8_t>;

// Returns a buffer that owns its block, so the caller must destruct it. An empty vector still gets
// a one-byte block, which keeps data pointing at real storage while length stays 0.
JexDataBuffer MakeBuffer(const Bytes& bytes) {
  JexDataBuffer b;
  JexDataBufferConstructDefault(&b);
  b.block = JexDataBufferBlockAllocate(bytes.empty() ? 1 : bytes.size(), JexMemoryGetAllocator());
  b.data = JexDataBufferBlockGetBytes(b.block);
  if (!bytes.empty()) memcpy(b.data, bytes.data(), bytes.size());
  b.length = bytes.size();
  return b;
}
Bytes ToBytes(const JexDataBuffer* b) { return Bytes(b->data, b->data + b->length); }
// Reads exactly four characters, so s must hold at least that many.
uint32_t K(const char* s) { return JEX_MEDIA_PAYLOAD_KEY(s[0], s[1], s[2], s[3]); }

// Entries are indexed by ID minus one: ID 6 sits in entries[5]. IDs 1, 3 and 8 are left without a
// reader, and the tests below use 3 and 8 as their unknown IDs, so giving either one a reader here
// would break them.
JexRtpExtensionHeaderReaderTable AllReaders() {
  JexRtpExtensionHeaderReaderTable t = {};
  t.entries[6 - 1].reader = JexRtpExtensionHeaderReadTfrc;
  t.entries[4 - 1].reader = JexRtpExtensionHeaderReadAbsSendTime;
  t.entries[7 - 1].reader = JexRtpExtensionHeaderReadSessionSequence;
  t.entries[2 - 1].reader = JexRtpExtensionHeaderReadAudioLevel;
  t.entries[5 - 1].reader = JexRtpExtensionHeaderReadFrameMarking;
  t.entries[11 - 1].reader = JexRtpExtensionHeaderReadMid;
  t.entries[12 - 1].reader = JexRtpExtensionHeaderReadStreamId;
  t.entries[13 - 1].reader = JexRtpExtensionHeaderReadRepairedStreamId;
  t.entries[14 - 1].reader = JexRtpExtensionHeaderReadTransportWideSequence;
  t.entries[9 - 1].reader = JexRtpExtensionHeaderReadSelectedSourceIdentifier;
  t.entries[10 - 1].reader = JexRtpExtensionHeaderReadSelectedSourceGeneration;
  return t;
}

// RFC 8285 section 4.2: one-byte headers (ID, length - 1) with padding to a
// 32-bit boundary; the 0xBEDE word in front belongs to the RTP packet.
TEST(RtpExtensionHeader, OneByteWriterVector) {
  JexAllocator* a = JexMemoryGetAllocator();
  JexDataBuffer w;
  JexDataBufferConstructDefault(&w);
  // The first word contributes its low three bytes and the second all four, most significant
  // first. That makes seven bytes, so the header is 6 << 4 | (7 - 1) = 0x66. With the two
  // three-byte elements the area is 8 + 4 + 4 = 16 bytes and needs no padding.
  const uint32_t tfrc[2] = {0x010203, 0x04050607};
  ASSERT_TRUE(JexRtpExtensionHeaderAddTfrc(tfrc, &w, 6, a));
  ASSERT_TRUE(JexRtpExtensionHeaderAdd24(0xaabbcc, &w, 4, a));
  ASSERT_TRUE(JexRtpExtensionHeaderAdd24(0x123456, &w, 7, a));
  JexRtpExtensionHeaderFinish(&w);
  EXPECT_EQ(ToBytes(&w),
            (Bytes{0x66, 1, 2, 3, 4, 5, 6, 7, 0x42, 0xaa, 0xbb, 0xcc, 0x72, 0x12, 0x34, 0x56}));
  JexDataBufferDestruct(&w);

  JexDataBufferConstructDefault(&w);
  // The pair packs into one byte, the second value as the top bit: 1 << 7 | 5 = 0x85. The elements
  // take 2 + 3 = 5 bytes, so finishing appends three zeros to reach 8.
  const uint8_t level[2] = {5, 1};
  ASSERT_TRUE(JexRtpExtensionHeaderAddAudioLevel(level, &w, 1, a));
  ASSERT_TRUE(JexRtpExtensionHeaderAdd16(0x0102, &w, 14, a));
  JexRtpExtensionHeaderFinish(&w);
  EXPECT_EQ(ToBytes(&w), (Bytes{0x10, 0x85, 0xe1, 0x01, 0x02, 0, 0, 0}));
  uint8_t sixteen[16] = {}, seventeen[17] = {};
  // The length nibble holds length - 1, so it can express 1 to 16 bytes and neither 17 nor 0. IDs
  // 0 and 15 are refused as well, because 0 marks padding and 15 ends parsing.
  EXPECT_FALSE(JexRtpExtensionHeaderAddElement(&w, 3, seventeen, 17, a));
  EXPECT_FALSE(JexRtpExtensionHeaderAddElement(&w, 3, sixteen, 0, a));
  EXPECT_FALSE(JexRtpExtensionHeaderAddElement(&w, 15, sixteen, 1, a));
  EXPECT_FALSE(JexRtpExtensionHeaderAddElement(&w, 0, sixteen, 1, a));
  JexDataBufferDestruct(&w);

  JexDataBufferConstructDefault(&w);
  ASSERT_TRUE(JexRtpExtensionHeaderAdd24(1, &w, 4, a));
  JexRtpExtensionHeaderFinish(&w);
  // One header byte plus three value bytes is already a multiple of four, so finishing must add
  // nothing.
  EXPECT_EQ(w.length, 4u);
  JexDataBufferDestruct(&w);
}

TEST(RtpExtensionHeader, AbsSendTime) {
  uint32_t v = 99;
  // The value is 24-bit fixed point with 18 fraction bits, so it wraps every 64 seconds: 64 * 2^18
  // = 2^24, which becomes 0. One second is 2^18 = 262144. Starting v at 99 shows that the 0 was
  // really written.
  ASSERT_NE(JexAbsSendTimeFromNanoseconds(&v, 64000000000LL), nullptr);
  EXPECT_EQ(v, 0u);
  ASSERT_NE(JexAbsSendTimeFromNanoseconds(&v, 1000000000LL), nullptr);
  EXPECT_EQ(v, 262144u);
}

TEST(RtpExtensionHeader, ParseAllKinds) {
  JexTestLogCapture log(
      {.filter = "all@all", .category = "JexRtpExtensionHeader", .onlyCategory = true});
  JexRtpExtensionHeaderReaderTable t = AllReaders();
  // Elements in order: ID 6 (7 bytes), ID 4 (3), one padding zero, ID 2 (1), ID 5 (3), ID 11 (2),
  // ID 14 (2), then the unknown IDs 8 (3) and 3 (1). The zero sits between elements to show that
  // padding is skipped wherever it occurs, not just at the end.
  Bytes area = {0x66, 0, 0, 9,    0,   0,   0,    10,   0x42, 0,    0, 1, 0x00, 0x20, 0x85, 0x52,
                0x90, 7, 9, 0xb1, 'a', '1', 0xe1, 0x12, 0x34, 0x82, 1, 2, 3,    0x30, 0x77};
  JexDataBuffer body = MakeBuffer(area);
  JexMediaPayload p;
  JexMediaPayloadConstruct(&p, JexMemoryGetAllocator());
  EXPECT_TRUE(JexRtpExtensionHeaderParserParseExtension(&t, &body, &p));
  const JexMediaPayloadDescription* d = JexMediaPayloadFind(&p, K("#TFR"));
  ASSERT_NE(d, nullptr);
  uint32_t tfrc[2];
  memcpy(tfrc, d->data.data, 8);
  EXPECT_EQ(tfrc[0], 9u);
  EXPECT_EQ(tfrc[1], 10u);
  d = JexMediaPayloadFind(&p, K("#ENG"));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(ToBytes(&d->data), (Bytes{5, 1}));
  d = JexMediaPayloadFind(&p, K("#FMK"));
  ASSERT_NE(d, nullptr);
  // The first four bytes match the high bits 1001 of 0x90, and the last two are the element's
  // remaining bytes 7 and 9.
  EXPECT_EQ(ToBytes(&d->data), (Bytes{1, 0, 0, 1, 1, 0, 0, 7, 9}));
  d = JexMediaPayloadFind(&p, K("#SDM"));
  ASSERT_NE(d, nullptr);
  JexSdesValue mid;
  memcpy(&mid, d->data.data, sizeof mid);
  EXPECT_STREQ(mid.text, "a1");
  // 15 is the RTCP SDES item number for MID, which the reader supplies itself, since the element
  // carries just the text.
  EXPECT_EQ(mid.type, 15u);
  d = JexMediaPayloadFind(&p, K("#TWS"));
  ASSERT_NE(d, nullptr);
  uint16_t tws;
  memcpy(&tws, d->data.data, 2);
  // The reader converts from network order, so the stored two bytes can be copied straight into a
  // native integer.
  EXPECT_EQ(tws, 0x1234);
  EXPECT_NE(JexMediaPayloadFind(&p, K("#AST")), nullptr);
  EXPECT_EQ(JexMediaPayloadFind(&p, K("#SSG")), nullptr);  // id 8 unknown
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Extension header (length 3) had unknown ID 8"), 1)
      << log.Dump();
  // A zero byte has ID 0 and length nibble 0, which is plain padding and must not be reported.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Non-padding extension header byte 0 has ID field 0"), 0);
  // Eight elements went in, and the two without a reader left no entry.
  EXPECT_EQ(p.size, 6u);
  JexMediaPayloadDestruct(&p);
  JexDataBufferDestruct(&body);
}

TEST(RtpExtensionHeader, ParseStopsAndRefusals) {
  JexTestLogCapture log(
      {.filter = "all@all", .category = "JexRtpExtensionHeader", .onlyCategory = true});
  struct Case {
    const char* name;
    Bytes area;
    // Expected result: true once at least one element was stored, even if parsing stops on a bad
    // one later.
    bool ok;
    // Part of the expected log line, or null when the case checks the result alone.
    const char* message;
  };
  // In the ID 15 and ID 0 cases a readable 0x20 0x85 follows the bad byte and must not be stored.
  // In "length past area" that same element comes first, so the result is true although 0x63 then
  // asks for four bytes with one left. 0xbf is ID 11 with the maximum of 16 bytes. A repeated kind
  // does not turn the result false.
  const Case cases[] = {
      {"padding only", {0, 0, 0, 0}, false, "No known extension IDs found in extension header"},
      {"id 15 first",
       {0xf0, 0x20, 0x85, 0},
       false,
       "Extension ID 15 encountered; terminating parse"},
      {"id 0 with length",
       {0x03, 0x20, 0x85, 0},
       false,
       "Non-padding extension header byte 3 has ID field 0"},
      {"length past area",
       {0x20, 0x85, 0x63, 1},
       true,
       "Extension header length is wrong: field length is 3, only 1 bytes remain in compound header"},
      {"frame marking of 2 bytes", {0x51, 1, 2, 0}, false, "No known extension IDs"},
      {"element of 16 bytes",
       {0xbf, 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a'},
       true,
       nullptr},
      {"duplicate kind", {0x20, 0x85, 0x20, 0x01}, true, nullptr},
  };
  for (const Case& c : cases) {
    // A table of its own: each kind of line comes once a table.
    JexRtpExtensionHeaderReaderTable t = AllReaders();
    JexDataBuffer body = MakeBuffer(c.area);
    JexMediaPayload p;
    JexMediaPayloadConstruct(&p, JexMemoryGetAllocator());
    log.Clear();
    EXPECT_EQ(JexRtpExtensionHeaderParserParseExtension(&t, &body, &p), c.ok) << c.name;
    if (c.message != nullptr) {
      // The cases do not say at which level a line is logged, so either level counts.
      EXPECT_GE(log.Count(JEX_LOGLEVEL_INFO, c.message) + log.Count(JEX_LOGLEVEL_DEBUG, c.message),
                1)
          << c.name << log.Dump();
    }
    JexMediaPayloadDestruct(&p);
    JexDataBufferDestruct(&body);
  }
}

// A peer sends alike packets: a header the table cannot read gives its
// line with the first packet, not with each of a stream's, kind by kind;
// a new table (the readers installed again) tells again.
TEST(RtpExtensionHeader, EachUnreadKindIsLoggedOnceATable) {
  JexTestLogCapture log(
      {.filter = "all@all", .category = "JexRtpExtensionHeader", .onlyCategory = true});
  const struct {
    Bytes area;
    const char* message;
  } kinds[] = {
      {{0x03, 0x20, 0x85, 0}, "has ID field 0"},
      {{0x20, 0x85, 0x63, 1}, "Extension header length is wrong"},
      {{0x31, 1, 2, 0}, "had unknown ID 3"},
      {{0, 0, 0, 0}, "No known extension IDs found"},
  };
  // The second pass repeats the same packets with a new table. It would count 0 if the memory of
  // logged kinds were kept outside the table.
  for (int table = 0; table < 2; ++table) {
    JexRtpExtensionHeaderReaderTable t = AllReaders();
    log.Clear();
    // Kinds are interleaved within each packet round, so one kind's line must not silence
    // another's: 400 parses give one line per kind.
    for (int packet = 0; packet < 100; ++packet)
      for (const auto& k : kinds) {
        JexDataBuffer body = MakeBuffer(k.area);
        JexMediaPayload p;
        JexMediaPayloadConstruct(&p, JexMemoryGetAllocator());
        (void)JexRtpExtensionHeaderParserParseExtension(&t, &body, &p);
        JexMediaPayloadDestruct(&p);
        JexDataBufferDestruct(&body);
      }
    for (const auto& k : kinds)
      EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, k.message), 1) << k.message << log.Dump();
  }
}

TEST(MediaPayload, MapOperations) {
  JexMediaPayload p;
  JexMediaPayloadConstruct(&p, JexMemoryGetAllocator());
  for (uint32_t k = 0; k < 300; ++k) {
    JexMediaPayloadDescription d;
    ASSERT_TRUE(JexMediaPayloadDescriptionConstructSized(&d, k, 4, JexMemoryGetAllocator()));
    memcpy(d.data.data, &k, 4);
    ASSERT_TRUE(JexMediaPayloadInsert(&p, k * 7919, &d));
    // A second insert under an existing key is refused and leaves the first entry in place.
    EXPECT_FALSE(JexMediaPayloadInsert(&p, k * 7919, &d));
    // The map keeps its own hold on the data, so the description can go right after the insert.
    // The lookups below still find the bytes.
    JexMediaPayloadDescriptionDestruct(&d);
  }
  EXPECT_EQ(p.bucketCount, 509u);
  // Removes the 150 entries with even k, among them key 0, which is why removing 0 again fails on
  // the next line.
  for (uint32_t k = 0; k < 300; k += 2) ASSERT_TRUE(JexMediaPayloadRemove(&p, k * 7919));
  EXPECT_FALSE(JexMediaPayloadRemove(&p, 0));
  for (uint32_t k = 0; k < 300; ++k) {
    const JexMediaPayloadDescription* d = JexMediaPayloadFind(&p, k * 7919);
    ASSERT_EQ(d != nullptr, k % 2 == 1) << k;
    if (d != nullptr) {
      EXPECT_EQ(memcmp(d->data.data, &k, 4), 0);
    }
  }
  JexMediaPayload copy;
  ASSERT_NE(JexMediaPayloadConstructCopy(&copy, &p), nullptr);
  EXPECT_EQ(copy.size, 150u);
  // Clearing the source must not reach into the copy. Key 7919 belongs to k = 1, an odd one that
  // survived the removals.
  JexMediaPayloadClear(&p);
  EXPECT_EQ(JexMediaPayloadFind(&p, 7919), nullptr);
  EXPECT_NE(JexMediaPayloadFind(&copy, 7919), nullptr);
  JexMediaPayloadDestruct(&copy);
  JexMediaPayloadDestruct(&p);
  EXPECT_EQ(JexMediaPayloadFind(nullptr, 1), nullptr);
}

TEST(MediaPayload, AllocationFailuresUnwind) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexMediaPayload p;
    JexMediaPayloadConstruct(&p, a);
    bool ok = true;
    // Five keys go past the map's inline buckets, so the bucket array is allocated here as well as
    // the nodes.
    for (uint32_t k = 0; ok && k < 5; ++k) {
      JexMediaPayloadDescription d;
      ok = JexMediaPayloadDescriptionConstructSized(&d, k, 2, a);
      if (ok) {
        ok = JexMediaPayloadInsert(&p, k, &d);
        // Runs whether or not the insert succeeded, as the description stays with the caller
        // either way.
        JexMediaPayloadDescriptionDestruct(&d);
      }
    }
    JexMediaPayload copy;
    if (ok) {
      ok = JexMediaPayloadConstructCopy(&copy, &p) != nullptr;
      // The copy is destructed only if its construction succeeded, whereas p is destructed on
      // every path.
      if (ok) JexMediaPayloadDestruct(&copy);
    }
    JexMediaPayloadDestruct(&p);
    return ok;
  });
}

// A payload filled, cleared and filled again, as a packet cache slot is for
// every packet, allocates only the first time: small maps keep their buckets
// inside, cleared and removed nodes serve the next inserts.
TEST(MediaPayload, RefillAllocatesNothing) {
  JexTestFailingAllocator fa;
  JexMediaPayload p;
  JexMediaPayloadConstruct(&p, fa);
  JexDataBuffer data;
  JexDataBufferConstructDefault(&data);
  // The data comes from the general allocator, so fa counts the map's own allocations alone.
  ASSERT_TRUE(JexDataBufferReserveDiscard(&data, 8, JexMemoryGetAllocator()));
  data.length = 8;
  JexMediaPayloadDescription d;
  JexMediaPayloadDescriptionConstruct(&d, 0, &data);
  auto fill = [&] {
    for (uint32_t k = 1; k <= 3; ++k) ASSERT_TRUE(JexMediaPayloadInsert(&p, k * 1000, &d));
  };
  fill();
  EXPECT_EQ(fa.Allocations(), 3u);  // the nodes; no bucket array
  for (int round = 0; round < 10; ++round) {
    JexMediaPayloadClear(&p);
    EXPECT_EQ(JexMediaPayloadFind(&p, 1000), nullptr);
    fill();
    // Removing one key and inserting it again must take the node just freed, which a later count
    // of 3 confirms.
    ASSERT_TRUE(JexMediaPayloadRemove(&p, 2000));
    ASSERT_TRUE(JexMediaPayloadInsert(&p, 2000, &d));
  }
  EXPECT_EQ(fa.Allocations(), 3u);
  for (uint32_t k = 1; k <= 3; ++k) {
    const JexMediaPayloadDescription* found = JexMediaPayloadFind(&p, k * 1000);
    ASSERT_NE(found, nullptr);
    // Pointer equality shows that entries share the block instead of copying its bytes.
    EXPECT_EQ(found->data.data, data.data);
  }
  // A fourth key takes the map to heap buckets; its contents stay.
  ASSERT_TRUE(JexMediaPayloadInsert(&p, 4000, &d));
  EXPECT_GT(p.bucketCount, (JexSizeT)JEX_MEDIA_PAYLOAD_FEW_BUCKETS);
  for (uint32_t k = 1; k <= 4; ++k) EXPECT_NE(JexMediaPayloadFind(&p, k * 1000), nullptr);
  JexMediaPayloadDestruct(&p);
  JexMediaPayloadDescriptionDestruct(&d);
  JexDataBufferDestruct(&data);
  EXPECT_EQ(fa.Problems(), "");
}

// The readers store each value in the map's own node: a map filled once
// stores a packet's elements again without allocating (the receive path
// parses every packet into one), and a copy of it keeps the values after
// the first is cleared.
TEST(MediaPayload, ReadersStoreWithoutAllocating) {
  JexRtpExtensionHeaderReaderTable t = AllReaders();
  // TFRC, absolute send time, session sequence, the level, MID "a1" and a
  // transport-wide number.
  Bytes area = {0x66, 0, 0, 9, 0,    0,    0,    10,  0x42, 0,    0,    1,
                0x72, 0, 0, 5, 0x20, 0x85, 0xb1, 'a', '1',  0xe1, 0x12, 0x34};
  JexDataBuffer body = MakeBuffer(area);
  JexTestFailingAllocator fa;
  JexMediaPayload p;
  JexMediaPayloadConstruct(&p, fa);
  ASSERT_TRUE(JexRtpExtensionHeaderParserParseExtension(&t, &body, &p));
  // The baseline is measured, not fixed. Six entries need heap buckets too, so an unchanged count
  // also proves that clearing keeps the bucket array.
  const uint64_t warm = fa.Allocations();
  JexMediaPayload copy;
  for (int round = 0; round < 20; ++round) {
    JexMediaPayloadClear(&p);
    ASSERT_TRUE(JexRtpExtensionHeaderParserParseExtension(&t, &body, &p));
  }
  EXPECT_EQ(fa.Allocations(), warm) << "a warm map allocated for a packet's elements";
  ASSERT_EQ(p.size, 6u);
  ASSERT_NE(JexMediaPayloadConstructCopy(&copy, &p), nullptr);
  // Values live inside nodes, so a copy that pointed into the source's nodes would lose them when
  // those are cleared or reused.
  JexMediaPayloadClear(&p);
  const JexMediaPayloadDescription* d = JexMediaPayloadFind(&copy, K("#SDM"));
  ASSERT_NE(d, nullptr);
  JexSdesValue mid;
  ASSERT_EQ(d->data.length, sizeof mid);
  memcpy(&mid, d->data.data, sizeof mid);
  EXPECT_STREQ(mid.text, "a1");
  d = JexMediaPayloadFind(&copy, K("#TWS"));
  ASSERT_NE(d, nullptr);
  uint16_t tws;
  memcpy(&tws, d->data.data, 2);
  EXPECT_EQ(tws, 0x1234);
  d = JexMediaPayloadFind(&copy, K("#AST"));
  ASSERT_NE(d, nullptr);
  uint32_t ast;
  memcpy(&ast, d->data.data, 4);
  EXPECT_EQ(ast, 1u);
  JexMediaPayloadDestruct(&copy);
  JexMediaPayloadDestruct(&p);
  JexDataBufferDestruct(&body);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(SdesValue, Construct) {
  JexSdesValue v;
  EXPECT_NE(JexSdesValueConstruct(&v, 15, "m", 1), nullptr);
  EXPECT_EQ(JexSdesValueConstruct(&v, 2, "m", 1), nullptr);
  EXPECT_EQ(JexSdesValueConstruct(&v, 1, "", 0), nullptr);
  // 17 characters is one more than an extension element can carry. The parser test above has a
  // 16-character MID accepted.
  EXPECT_EQ(JexSdesValueConstruct(&v, 1, "01234567890123456", 17), nullptr);
  EXPECT_STREQ(JexSdesValueGetKey(14), "#SDc");
  EXPECT_EQ(JexSdesValueGetKey(3), nullptr);
}

}  // namespace

}  // namespace rtpextensionheader_test
