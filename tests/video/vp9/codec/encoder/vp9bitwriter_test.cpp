// The boolean encoder read back by the decoder's boolean decoder, its carry
// and flush, and the bit writer.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "jex/video/vp9/codec/decoder/jexvp9dechdr.h"
#include "jex/video/vp9/codec/encoder/jexvp9encbitwriter.h"

namespace {

// The fixed seed makes each run write the same symbols. Every symbol is kept with its probability,
// because the decoder must be given the same sequence of probabilities to stay in step.
TEST(Vp9BoolEncoder, RandomSymbolsReadBack) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 50; ++trial) {
    // A symbol costs at most about 8 bits, so 5000 of them stay far below 65536 bytes.
    std::vector<uint8_t> buffer(1 << 16);
    JexVp9Bitstream bs;
    JexVp9BitstreamConstruct(&bs, buffer.data(), buffer.size(), 0);
    JexVp9BoolEncoder e;
    JexVp9BoolEncoderStart(&e, &bs);
    std::vector<std::pair<uint32_t, uint32_t>> symbols;
    const int count = 1 + (int)(rng() % 5000);
    for (int i = 0; i < count; ++i) {
      uint32_t p = 1 + rng() % 255;
      if (trial % 3 == 0) p = 255;  // long runs that make carries
      // p is the chance of a 0 in 256ths: with p = 255 a 1 comes about once in 256 symbols.
      const uint32_t bit = (rng() % 256) >= p ? 1 : 0;
      symbols.push_back({bit, p});
      // WriteBit takes no probability, so its bits must read back as symbols of probability 128.
      if (p == 128 && (i & 1)) JexVp9BoolEncoderWriteBit(&e, bit);
      else JexVp9BoolEncoderWriteBool(&e, bit, p);
    }
    // Must come before bytePosition is used as the length, since it flushes the bits the encoder
    // still holds.
    JexVp9BoolEncoderFinish(&e);
    JexVp9BoolDecoder d;
    ASSERT_TRUE(JexVp9BoolDecoderStart(&d, buffer.data(), (uint32_t)bs.bytePosition));
    for (size_t i = 0; i < symbols.size(); ++i)
      ASSERT_EQ(JexVp9BoolDecoderRead(&d, symbols[i].second), symbols[i].first) << i;
  }
}

TEST(Vp9BoolEncoder, EmptyStreamCarryAndPadding) {
  uint8_t buffer[16] = {};
  JexVp9Bitstream bs;
  JexVp9BitstreamConstruct(&bs, buffer, sizeof buffer, 0);
  JexVp9BoolEncoder e;
  JexVp9BoolEncoderStart(&e, &bs);
  JexVp9BoolEncoderFinish(&e);
  EXPECT_EQ(bs.bytePosition, 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(buffer[i], 0);

  // The carry turns both 0xFF bytes to 0 and ends in 0x34, which becomes 0x35; the new byte 0x77
  // follows. The position is set by hand, with bytes and bits in agreement: 4 and 32.
  uint8_t carry[8] = {0x12, 0x34, 0xFF, 0xFF};
  JexVp9BitstreamConstruct(&bs, carry, sizeof carry, 0);
  bs.bytePosition = 4;
  bs.bitPosition = 32;
  JexVp9BitstreamPutByteWithCarry(&bs, 0x77, 0);
  EXPECT_EQ(carry[1], 0x35);
  EXPECT_EQ(carry[2], 0);
  EXPECT_EQ(carry[3], 0);
  EXPECT_EQ(carry[4], 0x77);
  // The last argument is the first byte a carry may change, so byte 0 keeps its 0xFF although byte
  // 1 overflows.
  uint8_t stop[8] = {0xFF, 0xFF};
  JexVp9BitstreamConstruct(&bs, stop, sizeof stop, 0);
  bs.bytePosition = 2;
  bs.bitPosition = 16;
  JexVp9BitstreamPutByteWithCarry(&bs, 1, 1);
  EXPECT_EQ(stop[0], 0xFF);
  EXPECT_EQ(stop[1], 0x00);  // the start byte itself takes the carry

  // A stream ending in 110xxxxx gets a zero byte; find one by search.
  bool sawPadded = false, sawUnpadded = false;
  // Tries the 12-bit values in turn until both endings have been seen.
  for (uint32_t v = 0; v < 4096 && !(sawPadded && sawUnpadded); ++v) {
    uint8_t b[32] = {};
    JexVp9BitstreamConstruct(&bs, b, sizeof b, 0);
    JexVp9BoolEncoderStart(&e, &bs);
    JexVp9BoolEncoderWriteLiteral(&e, v, 12);
    // Pushes the literal out with 32 zero bits in place of Finish, which shows the last byte as it
    // is before any padding.
    for (int i = 0; i < 32; ++i) JexVp9BoolEncoderWriteBit(&e, 0);
    const uint8_t last = b[bs.bytePosition - 1];
    JexVp9BitstreamConstruct(&bs, b, sizeof b, 0);
    JexVp9BoolEncoderStart(&e, &bs);
    JexVp9BoolEncoderWriteLiteral(&e, v, 12);
    JexVp9BoolEncoderFinish(&e);
    // A last byte of this form would be taken for the marker of a superframe index.
    if ((last & 0xE0) == 0xC0) {
      sawPadded = true;
      EXPECT_EQ(b[bs.bytePosition - 1], 0);
    } else {
      sawUnpadded = true;
      EXPECT_EQ(b[bs.bytePosition - 1], last);
    }
  }
  EXPECT_TRUE(sawUnpadded);
}

TEST(Vp9BitWriter, WritesMsbFirstAndClearsAhead) {
  uint8_t b[12];
  memset(b, 0xAA, sizeof b);
  JexVp9Bitstream bs;
  JexVp9BitstreamConstruct(&bs, b, sizeof b, 0);
  JexVp9BitstreamWriteBits(&bs, 2, 2);
  JexVp9BitstreamWriteBits(&bs, 0, 0);
  EXPECT_EQ(b[0], 0x80);
  // The first write leaves byte 4 cleared, while byte 5 keeps its fill until a later write gets
  // there.
  EXPECT_EQ(b[4], 0);
  EXPECT_EQ(b[5], 0xAA);
  JexVp9BitstreamWriteBits(&bs, 0x49, 8);
  JexVp9BitstreamWriteBits(&bs, 0xFFFFFFFFu, 32);
  // 2 + 0 + 8 + 32 bits make 42, which is 5 whole bytes and 2 bits. Binary 10 followed by 01001001
  // gives 0x92 and leaves 01 at the top of byte 1; six ones fill it to 0x7F, and the last two ones
  // make byte 5 0xC0.
  EXPECT_EQ(bs.bitPosition, 42u);
  EXPECT_EQ(bs.bytePosition, 5u);
  EXPECT_EQ(bs.bitOffset, 2u);
  EXPECT_EQ(b[0], 0x92);
  EXPECT_EQ(b[1], 0x7F);
  EXPECT_EQ(b[5], 0xC0);
  JexVp9BitstreamReset(&bs);
  EXPECT_EQ(bs.bitPosition, 0u);
  EXPECT_EQ(bs.capacity, 12u);
}

}  // namespace
