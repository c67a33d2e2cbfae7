// Appends bit fields, most significant bit first, to a byte buffer the
// caller owns: the bit-packed headers of preview images, STUN messages and
// the error-correction and bandwidth-feedback writers.
//
// A write of up to 8, 16 or 32 bits touches 2, 3 or 5 bytes from the byte
// that holds `position`: it keeps the bits already written in that byte,
// stores the field, and clears the rest of the bytes it touches (they are
// overwritten, not merged). A write that would touch a byte at or beyond
// `capacity` is refused whole, so a buffer is never written past its end.
#ifndef JEX_ZELKACLIENT_ZELKABITWRITER_H
#define JEX_ZELKACLIENT_ZELKABITWRITER_H

#include "jex/os/jextypes.h"

struct JexBitWriter {
  uint8_t* data;      // the caller's buffer
  void* context;      // the caller's word; the writer never reads it
  uint64_t size;      // bytes holding written bits: ceiling(position / 8)
  uint64_t position;  // bits written
  uint64_t capacity;  // bytes of `data` the writer may touch
};

// An empty writer over `capacity` bytes of `data` (context null).
void JexBitWriterConstruct(JexBitWriter* writer, uint8_t* data, uint64_t capacity);

// Append the low `count` bits of `value`, count 1 to 8, 16 or 32. False
// (logged, writer and buffer unchanged) for a count out of range or when the
// 2, 3 or 5 bytes the write touches do not all lie inside the buffer.
bool JexBitWriterPutBits8(JexBitWriter* writer, uint8_t value, uint32_t count);
bool JexBitWriterPutBits16(JexBitWriter* writer, uint16_t value, uint32_t count);
bool JexBitWriterPutBits32(JexBitWriter* writer, uint32_t value, uint32_t count);

#endif
