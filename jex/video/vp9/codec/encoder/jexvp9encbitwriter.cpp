/*
 * Appends plain bits or arithmetic-coded symbols to a caller's byte buffer. Each symbol narrows
 * range and shifts low; once eight bits gather, a byte moves out, and a late carry runs back
 * through bytes already stored. Start must come before the symbols and Finish after them, as up to
 * 15 bits still wait in low.
 */
#include "jex/video/vp9/codec/encoder/jexvp9encbitwriter.h"

namespace {

void AppendByte(JexVp9Bitstream* b, uint8_t byte) {
  b->data[b->bytePosition] = byte;
  b->bytePosition += 1;
  b->bitPosition += 8;
}

}  // namespace

extern "C" {

void JexVp9BitstreamWriteBits(JexVp9Bitstream* b, uint32_t value, uint32_t n) {
  // Five bytes hold the bits already used in the current byte and 32 more.
  uint8_t* p = b->data + b->bytePosition;
  const uint32_t used = b->bitOffset;
  uint64_t window = used == 0 ? 0 : (uint64_t)(p[0] >> (8 - used)) << (40 - used);
  // A shift by 32 would be undefined, hence the separate case. With used 3 and n 7 the value is
  // shifted by 30, and zeros fill the rest of the five bytes.
  if (n > 0) window |= (uint64_t)(n == 32 ? value : value & ((1u << n) - 1)) << (40 - used - n);
  for (int i = 0; i < 5; ++i) p[i] = (uint8_t)(window >> (32 - 8 * i));
  b->bitPosition += n;
  b->bytePosition = b->bitPosition >> 3;
  b->bitOffset = (uint32_t)(b->bitPosition & 7);
}

// With a carry, 12 FF FF becomes 13 00 00 before byte is appended.
void JexVp9BitstreamPutByteWithCarry(JexVp9Bitstream* b, uint8_t byte, uint64_t start) {
  if (b->bytePosition > 0) {
    uint64_t at = b->bytePosition - 1;
    while (at > start && b->data[at] == 0xFF) {
      b->data[at] = 0;
      --at;
    }
    b->data[at] += 1;
  }
  AppendByte(b, byte);
}

// The stream must be byte aligned here, since coded bytes are stored whole at bytePosition.
void JexVp9BoolEncoderStart(JexVp9BoolEncoder* e, JexVp9Bitstream* bitstream) {
  // The state after the zero marker bit a VP9 decoder reads first: from range 255 at probability
  // 128, 1 + (254 * 128 >> 8) = 128 with no shift.
  e->range = 128;
  e->low = 0;
  e->count = 0;
  e->start = bitstream->bytePosition;
  e->bitstream = bitstream;
}

void JexVp9BoolEncoderEmit_(JexVp9BoolEncoder* e) {
  // At count 9, bits 9 to 16 are the byte, bit 17 is the carry, and nine bits stay, leaving count
  // 1.
  const uint8_t byte = (uint8_t)(e->low >> e->count);
  if ((e->low >> (e->count + 8)) & 1)
    JexVp9BitstreamPutByteWithCarry(e->bitstream, byte, e->start);
  else
    AppendByte(e->bitstream, byte);
  e->low &= (1u << e->count) - 1;
  e->count -= 8;
}

void JexVp9BoolEncoderWriteBool(JexVp9BoolEncoder* e, uint32_t bit, uint32_t probability) {
  JexVp9BoolEncoderWriteBoolInline_(e, bit, probability);
}

// Probability 128 without the multiply: the split is half the range rounded up, and one shift
// always renormalises because range stays within 128..254. From 201, a one gives 200 and a zero
// 202.
void JexVp9BoolEncoderWriteBit(JexVp9BoolEncoder* e, uint32_t bit) {
  if (bit) {
    e->low += (e->range + 1) >> 1;
    e->range -= e->range & 1;
  } else {
    e->range += e->range & 1;
  }
  e->low <<= 1;
  e->count += 1;
  if (e->count >= 8) JexVp9BoolEncoderEmit_(e);
}

void JexVp9BoolEncoderWriteZeroBit(JexVp9BoolEncoder* e) { JexVp9BoolEncoderWriteBit(e, 0); }

// n must equal the leaf's depth, as only the bit count ends the walk; the two branches of a node
// share one probability.
void JexVp9BoolEncoderWriteTree(JexVp9BoolEncoder* e, const int8_t* tree,
                                const uint8_t* probabilities, uint32_t value, uint32_t n) {
  int32_t node = 0;
  for (int32_t i = (int32_t)n - 1; i >= 0; --i) {
    const uint32_t bit = (value >> i) & 1;
    JexVp9BoolEncoderWriteBool(e, bit, probabilities[node >> 1]);
    node = tree[node + (int32_t)bit];
  }
}

void JexVp9BoolEncoderWriteTree3(JexVp9BoolEncoder* e, uint32_t value, uint8_t p0, uint8_t p1) {
  JexVp9BoolEncoderWriteBool(e, value != 0, p0);
  if (value != 0) JexVp9BoolEncoderWriteBool(e, value == 2, p1);
}

// Unary code: 0 is 0, 1 is 10, 2 is 110, and 3 is 111 with no closing zero.
void JexVp9BoolEncoderWriteTree4(JexVp9BoolEncoder* e, uint32_t value,
                                 const uint8_t probabilities[3]) {
  for (uint32_t k = 0; k < 3; ++k) {
    JexVp9BoolEncoderWriteBool(e, k < value, probabilities[k]);
    if (k >= value) break;
  }
}

void JexVp9BoolEncoderWriteLiteral(JexVp9BoolEncoder* e, uint32_t value, uint32_t n) {
  for (int32_t i = (int32_t)n - 1; i >= 0; --i) JexVp9BoolEncoderWriteBit(e, (value >> i) & 1);
}

void JexVp9BoolEncoderFinish(JexVp9BoolEncoder* e) {
  // Each zero bit shifts low by one, so exactly four bytes go out, enough for all pending bits.
  for (int i = 0; i < 32; ++i) JexVp9BoolEncoderWriteBit(e, 0);
  JexVp9Bitstream* b = e->bitstream;
  // A last byte of 0xC0 to 0xDF would read as a superframe marker.
  if (b->bytePosition > 0 && (b->data[b->bytePosition - 1] & 0xE0) == 0xC0) AppendByte(b, 0);
  // The bit writer derives its byte position from bitPosition, so the three positions must agree
  // again.
  b->bitPosition = b->bytePosition * 8;
  b->bitOffset = 0;
}
}
