// Appends bit fields, most significant bit first, to a byte buffer the
// caller owns: the bit-packed headers of preview images, STUN messages and
// the error-correction and bandwidth-feedback writers.
//
// A write of up to 8, 16 or 32 bits touches 2, 3 or 5 bytes from the byte
// that holds `position`: it keeps the bits already written in that byte,
// stores the field, and clears the rest of the bytes it touches (they are
// overwritten, not merged). A write that would touch a byte at or beyond
// `capacity` is refused whole, so a buffer is never written past its end.
#ifndef JEX_ZELKACLIENT_CORE_ZELKABITWRITER_H
#define JEX_ZELKACLIENT_CORE_ZELKABITWRITER_H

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
inline bool JexBitWriterPutBits8(JexBitWriter* writer, uint8_t value, uint32_t count);
inline bool JexBitWriterPutBits16(JexBitWriter* writer, uint16_t value, uint32_t count);
inline bool JexBitWriterPutBits32(JexBitWriter* writer, uint32_t value, uint32_t count);

// ---------------------------------------------------------------------------
// The writes are inline: the headers they build are written field by field.

// Logs why a write of up to `bits` bits was refused; returns false.
bool JexBitWriterRefuse_(const JexBitWriter* writer, uint32_t count, uint32_t bits);

namespace jexbitwriter {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the stores below swap to big-endian");

// The kept top of the current byte, the field aligned below it and zero bits
// after it form a (Bits + 8)-bit word stored big-endian over Bits / 8 + 1
// bytes.
template <uint32_t Bits>
inline bool Put(JexBitWriter* writer, uint32_t value, uint32_t count) {
  constexpr uint64_t kTouched = Bits / 8 + 1;
  const uint64_t byte = writer->position >> 3;
  if (count - 1 >= Bits || writer->capacity < kTouched || byte > writer->capacity - kTouched) {
    return JexBitWriterRefuse_(writer, count, Bits);
  }
  const uint32_t offset = static_cast<uint32_t>(writer->position & 7);
  const uint64_t field = (static_cast<uint64_t>(value) & ((uint64_t{1} << count) - 1))
                         << (Bits - count);
  uint8_t* out = writer->data + byte;
  const uint64_t kept = out[0] & static_cast<uint8_t>(0xFF00u >> offset);
  const uint64_t word = (kept << Bits) | (field << (8 - offset));
  if constexpr (Bits == 8) {
    const uint16_t top = __builtin_bswap16(static_cast<uint16_t>(word));
    __builtin_memcpy(out, &top, 2);
  } else if constexpr (Bits == 16) {
    const uint16_t top = __builtin_bswap16(static_cast<uint16_t>(word >> 8));
    __builtin_memcpy(out, &top, 2);
    out[2] = static_cast<uint8_t>(word);
  } else {
    const uint32_t top = __builtin_bswap32(static_cast<uint32_t>(word >> 8));
    __builtin_memcpy(out, &top, 4);
    out[4] = static_cast<uint8_t>(word);
  }
  writer->position += count;
  writer->size = (writer->position + 7) >> 3;
  return true;
}

}  // namespace jexbitwriter

inline bool JexBitWriterPutBits8(JexBitWriter* writer, uint8_t value, uint32_t count) {
  return jexbitwriter::Put<8>(writer, value, count);
}
inline bool JexBitWriterPutBits16(JexBitWriter* writer, uint16_t value, uint32_t count) {
  return jexbitwriter::Put<16>(writer, value, count);
}
inline bool JexBitWriterPutBits32(JexBitWriter* writer, uint32_t value, uint32_t count) {
  return jexbitwriter::Put<32>(writer, value, count);
}

#endif
