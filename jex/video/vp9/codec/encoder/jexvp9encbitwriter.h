// The VP9 encoder's two writers over one byte buffer: the MSB-first bit
// writer of the uncompressed header and the boolean (arithmetic) encoder
// of the compressed header and the tiles, whose output the standard boolean
// decoder reads back symbol for symbol. The caller guarantees the room:
// five writable bytes at the bit writer's position, and one byte per
// emitted byte of the boolean encoder (JexVp9BoolEncoderRoomLeft tells).
#ifndef JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCBITWRITER_H
#define JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCBITWRITER_H

#include "jex/os/jextypes.h"
#include "jex/video/vp9/codec/common/jexvp9bitstream.h"

typedef struct JexVp9BoolEncoder {
  uint32_t range;  // 128..254 between symbols
  uint32_t low;    // 8 + count significant bits, with a possible carry above
  int32_t count;   // bits held in low beyond its 8-bit window, 0..7 between symbols
  uint64_t start;  // byte position at the start; carries stop there
  JexVp9Bitstream* bitstream;
} JexVp9BoolEncoder;

extern "C" {

// Writes the low n (0..32) bits of value, most significant first.
void JexVp9BitstreamWriteBits(JexVp9Bitstream* bitstream, uint32_t value, uint32_t n);
// Adds one to the last byte written, turning the 0xFF bytes passed on the
// way back into 0x00 (never below start), then appends byte.
void JexVp9BitstreamPutByteWithCarry(JexVp9Bitstream* bitstream, uint8_t byte, uint64_t start);

void JexVp9BoolEncoderStart(JexVp9BoolEncoder* encoder, JexVp9Bitstream* bitstream);
void JexVp9BoolEncoderWriteBool(JexVp9BoolEncoder* encoder, uint32_t bit, uint32_t probability);
void JexVp9BoolEncoderWriteBit(JexVp9BoolEncoder* encoder, uint32_t bit);
void JexVp9BoolEncoderWriteZeroBit(JexVp9BoolEncoder* encoder);
// n bits of value from the most significant, walking the tree from node 0.
void JexVp9BoolEncoderWriteTree(JexVp9BoolEncoder* encoder, const int8_t* tree,
                                const uint8_t* probabilities, uint32_t value, uint32_t n);
void JexVp9BoolEncoderWriteTree3(JexVp9BoolEncoder* encoder, uint32_t value, uint8_t p0,
                                 uint8_t p1);
void JexVp9BoolEncoderWriteTree4(JexVp9BoolEncoder* encoder, uint32_t value,
                                 const uint8_t probabilities[3]);
// n bits, most significant first, at probability 128.
void JexVp9BoolEncoderWriteLiteral(JexVp9BoolEncoder* encoder, uint32_t value, uint32_t n);
// Flushes 32 zero bits and pads so that the data never ends like a
// superframe index.
void JexVp9BoolEncoderFinish(JexVp9BoolEncoder* encoder);
// Moves the eight bits above count out of low into the stream.
void JexVp9BoolEncoderEmit_(JexVp9BoolEncoder* encoder);
}

// One symbol into a coder's range, low and count wherever the caller
// holds them (a loop over many symbols keeps them in locals); true when a
// byte is due (JexVp9BoolEncoderEmit_ with them back in the record). A
// 64-bit low may hold more bits than a byte before they are moved out.
template <typename Low>
inline bool JexVp9BoolEncoderCode_(uint32_t* range, Low* low, int32_t* count, uint32_t bit,
                                   uint32_t probability) {
  const uint32_t split = 1 + (((*range - 1) * probability) >> 8);
  if (bit) {
    *low += split;
    *range -= split;
  } else {
    *range = split;
  }
  const uint32_t s = (uint32_t)__builtin_clz(*range) - 24;
  *range <<= s;
  *low <<= s;
  *count += (int32_t)s;
  return *count >= 8;
}

// JexVp9BoolEncoderWriteBool inline, for the per-symbol loop of a tile.
inline void JexVp9BoolEncoderWriteBoolInline_(JexVp9BoolEncoder* e, uint32_t bit,
                                              uint32_t probability) {
  if (JexVp9BoolEncoderCode_(&e->range, &e->low, &e->count, bit, probability))
    JexVp9BoolEncoderEmit_(e);
}

#endif
