// The most-significant-bit-first bit writer: its byte layout, the bytes it
// clears after a field, the refusals, and bitstring's packing of the same
// fields.
#include "jex/zelkaclient/core/zelkabitwriter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/logcapture.h"
#include "common/peerprocess.h"
#include "common/tempfolder.h"
#include "jex/utils/jexrandomlcg.h"

namespace {

// One field: written with the 8-, 16- or 32-bit write.
struct Field {
  uint32_t width;
  uint32_t value;
  uint32_t count;
};

// The casts drop the value's high bits, which loses nothing while count fits the width: {16,
// 0xFFFF, 4} still hands over its low four bits. The writer's own answer is passed on, so a
// refusal comes back as false.
bool Put(JexBitWriter* w, const Field& f) {
  switch (f.width) {
    case 8:
      return JexBitWriterPutBits8(w, static_cast<uint8_t>(f.value), f.count);
    case 16:
      return JexBitWriterPutBits16(w, static_cast<uint16_t>(f.value), f.count);
    default:
      return JexBitWriterPutBits32(w, f.value, f.count);
  }
}

std::string Hex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

struct LayoutCase {
  const char* name;
  uint8_t fill;  // the buffer's bytes before the writes
  std::vector<Field> fields;
  std::string bytes;  // the buffer's first bytes afterwards
  // Bits written so far; size is the same in whole bytes, rounded up, so 17 bits give 3.
  uint64_t position;
  uint64_t size;
};

// Take the kept-bits case over ff bytes. A single 1 bit leaves 80 00, nine zero bits move the
// position to 10, and the seven ones then fill the low six bits of byte 1 (3f) and the top bit of
// byte 2 (80). Byte 3 is not reached and stays ff.
TEST(JexBitWriter, WritesFieldsMostSignificantBitFirstAndClearsTheBytesAfterThem) {
  const LayoutCase cases[] = {
      {"three bits", 0x00, {{8, 5, 3}}, "a000", 3, 1},
      {"then a byte across the boundary", 0x00, {{8, 5, 3}, {8, 0xFF, 8}}, "bfe000", 11, 2},
      {"a 32-bit field is big-endian, the fifth byte cleared", 0xFF,
       {{32, 0x12345678, 32}}, "1234567800ff", 32, 4},
      {"bytes after the field are overwritten, not merged", 0xFF, {{8, 5, 3}}, "a000ff", 3, 1},
      {"only the low count bits of the value", 0x00, {{16, 0xFFFF, 4}}, "f00000", 4, 1},
      {"kept bits of a partly written byte", 0xFF,
       {{8, 1, 1}, {16, 0x0000, 9}, {8, 0x7F, 7}}, "803f80ff", 17, 3},
      {"a 32-bit field at an odd offset", 0x00, {{8, 0, 5}, {32, 0xFFFFFFFF, 32}},
       "07fffffff800", 37, 5},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t buffer[16];
    memset(buffer, c.fill, sizeof(buffer));
    JexBitWriter w;
    JexBitWriterConstruct(&w, buffer, sizeof(buffer));
    for (const Field& f : c.fields) ASSERT_TRUE(Put(&w, f));
    // Half the digits is the number of bytes to compare. Some cases list one byte more than the
    // writes touch, so a trailing ff shows that the fill was left alone there.
    EXPECT_EQ(Hex(buffer, c.bytes.size() / 2), c.bytes);
    EXPECT_EQ(w.position, c.position);
    EXPECT_EQ(w.size, c.size);
  }
}

struct RefusalCase {
  const char* name;
  uint64_t capacity;
  std::vector<Field> before;  // accepted
  Field refused;
};

// Room is judged by the write's width and not by count: a write touches width / 8 + 1 bytes,
// starting at the one that holds the position. With 3 bytes and 16 bits written, an 8-bit write
// would touch bytes 2 and 3, and byte 3 is outside.
TEST(JexBitWriter, RefusesACountOutOfRangeAndAWriteThatTouchesBytesBeyondTheBuffer) {
  const RefusalCase cases[] = {
      {"no bits", 8, {}, {8, 1, 0}},
      {"nine bits in the 8-bit write", 8, {}, {8, 1, 9}},
      {"seventeen bits in the 16-bit write", 8, {}, {16, 1, 17}},
      {"thirty-three bits in the 32-bit write", 8, {}, {32, 1, 33}},
      {"a 32-bit write touches five bytes", 4, {}, {32, 1, 1}},
      {"a 16-bit write touches three bytes", 2, {}, {16, 1, 16}},
      {"an 8-bit write touches two bytes", 1, {}, {8, 1, 1}},
      {"the last byte's neighbour is outside", 3, {{8, 0xFF, 8}, {8, 0xFF, 8}}, {8, 1, 1}},
      {"an empty buffer", 0, {}, {8, 1, 1}},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The guard bytes after the capacity must stay as they are.
    std::vector<uint8_t> buffer(c.capacity + 8, 0x5A);
    JexBitWriter w;
    JexBitWriterConstruct(&w, buffer.data(), c.capacity);
    for (const Field& f : c.before) ASSERT_TRUE(Put(&w, f));
    // Taken after the accepted writes, guard bytes included, so the comparison below catches a
    // change anywhere in the allocation.
    const std::vector<uint8_t> before = buffer;
    const uint64_t position = w.position;
    const uint64_t size = w.size;
    JexTestLogCapture log({.filter = "error@JexBitWriter", .category = "JexBitWriter"});
    EXPECT_FALSE(Put(&w, c.refused));
    EXPECT_EQ(buffer, before);
    EXPECT_EQ(w.position, position);
    EXPECT_EQ(w.size, size);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "JexBitWriterPutBits"), 1) << log.Dump();
  }
  // Exactly the bytes it touches are enough.
  uint8_t five[5];
  // The 32 bits end on a byte boundary, yet the fifth byte is still written, as 00, so it has to
  // be there.
  JexBitWriter w;
  JexBitWriterConstruct(&w, five, sizeof(five));
  EXPECT_TRUE(JexBitWriterPutBits32(&w, 0xCAFEBABE, 32));
  EXPECT_EQ(Hex(five, 5), "cafebabe00");
}

// Header-like sequences, fixed and random, against bitstring's packing.
TEST(JexBitWriter, PacksAsBitstringDoes) {
  std::vector<std::vector<Field>> sequences = {
      {{8, 5, 3}, {8, 0xFF, 8}},
      {{8, 2, 2}, {8, 0, 1}, {8, 1, 1}, {8, 3, 4}, {8, 0x60, 7}, {16, 0x1234, 16},
       {32, 0xDEADBEEF, 32}, {32, 0x0BADF00D, 32}},
      {{16, 0x1FFF, 13}, {32, 0x7FFFF, 19}, {8, 1, 1}},
  };
  JexRandomLcg random;
  JexRandomLcgConstruct(&random, 0x5EED);
  for (int s = 0; s < 200; ++s) {
    std::vector<Field> fields;
    const uint32_t n = 1 + JexRandomGetUniform(&random.generator, 24);
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t count = 1 + JexRandomGetUniform(&random.generator, 32);
      // The narrowest write that holds count, doubled at times: 5 bits go through the 8-bit or the
      // 16-bit write.
      uint32_t width = count <= 8 ? 8 : count <= 16 ? 16 : 32;
      // Narrow fields also through the wider writes.
      if (width < 32 && JexRandomGetUniform(&random.generator, 3) == 0) width *= 2;
      uint32_t value = 0;
      JexRandomGeneratorGenerate(&random.generator, &value, sizeof(value));
      fields.push_back({width, value, count});
    }
    sequences.push_back(fields);
  }

  JexTestTempFolder temp("bitwriter");
  std::ofstream input(temp / "fields.txt");
  std::vector<std::string> written;
  for (const std::vector<Field>& fields : sequences) {
    // Four bytes a field cover the largest count, and the 8 spare ones leave room for the extra
    // byte the last write touches.
    std::vector<uint8_t> buffer(fields.size() * 4 + 8, 0xA5);
    JexBitWriter w;
    JexBitWriterConstruct(&w, buffer.data(), buffer.size());
    for (const Field& f : fields) {
      ASSERT_TRUE(Put(&w, f));
      // The peer gets the value as a plain number, so the bits above count go first: 0xFFFF with
      // count 4 becomes 15. A count of 32 is kept apart since shifting a 32-bit 1 by 32 is
      // undefined.
      const uint32_t low = f.count == 32 ? f.value : f.value & ((1u << f.count) - 1);
      input << f.count << ":" << low << " ";
    }
    input << "\n";
    written.push_back(Hex(buffer.data(), w.size));
  }
  input.close();

  JexTestPeerRun run = JexTestRunPeer("/usr/bin/python3 " JEX_TEST_SOURCE_DIR
                                      "/tests/zelkaclient/bitpack.py " +
                                      (temp / "fields.txt"));
  ASSERT_EQ(run.status, 0) << run.log;
  std::string expected;
  // One line per sequence, in the order of the input file; the unused low bits of a last byte must
  // be 0 on both sides to match.
  for (const std::string& line : written) expected += line + "\n";
  EXPECT_EQ(run.results, expected);
}

}  // namespace
