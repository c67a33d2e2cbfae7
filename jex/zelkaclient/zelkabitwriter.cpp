/*
 * Three fixed-width entry points share one template, which checks the count and the room left
 * before it changes anything, so a refused write can be followed by a smaller one. The writer's
 * position alone decides where the next field lands; size is recomputed from it after each write.
 */
#include "jex/zelkaclient/zelkabitwriter.h"

#include "jex/os/jexlog.h"

namespace {

JexLogCategory Category() {
  return JexLogRegisterCategory("JexBitWriter", "Most-significant-bit-first bit writer");
}

// One write of a field of up to Bits bits (8, 16 or 32): the kept top of the
// current byte, the field aligned below it and zero bits after it form a
// (Bits + 8)-bit word stored big-endian over Bits / 8 + 1 bytes.
template <uint32_t Bits>
bool Put(JexBitWriter* writer, uint32_t value, uint32_t count, const char* api) {
  constexpr uint64_t kTouched = Bits / 8 + 1;
  if (count < 1 || count > Bits) {
    JEX_LOG_ERROR(Category(), "%s: a count of %u bits is outside 1 to %u", api, count, Bits);
    return false;
  }
  const uint64_t byte = writer->position >> 3;
  // Testing the capacity first keeps the subtraction from wrapping below zero. The room needed
  // depends on Bits, not count: a 4-byte buffer refuses even a 1-bit Put<32>, which touches 5
  // bytes.
  if (writer->capacity < kTouched || byte > writer->capacity - kTouched) {
    JEX_LOG_ERROR(Category(),
                  "%s: the write at bit %llu touches %llu bytes beyond a buffer of %llu bytes",
                  api, (unsigned long long)writer->position, (unsigned long long)kTouched,
                  (unsigned long long)writer->capacity);
    return false;
  }
  const uint32_t offset = static_cast<uint32_t>(writer->position & 7);
  // The 64-bit one keeps the shift defined when count is 32.
  const uint64_t field = (static_cast<uint64_t>(value) & ((uint64_t{1} << count) - 1))
                         << (Bits - count);
  const uint64_t kept = writer->data[byte] & static_cast<uint8_t>(0xFF00u >> offset);
  // Put<8> of value 11 in 4 bits at position 5: field is 0xB0, shifted by 3 to 0x580, so the first
  // byte gains 0x05 under its five kept bits, the next becomes 0x80, and position moves to 9.
  const uint64_t word = (kept << Bits) | (field << (8 - offset));
  uint8_t* out = writer->data + byte;
  for (uint64_t i = 0; i < kTouched; ++i) {
    out[i] = static_cast<uint8_t>(word >> (8 * (kTouched - 1 - i)));
  }
  writer->position += count;
  writer->size = (writer->position + 7) >> 3;
  return true;
}

}  // namespace

void JexBitWriterConstruct(JexBitWriter* writer, uint8_t* data, uint64_t capacity) {
  writer->data = data;
  writer->context = nullptr;
  writer->size = 0;
  writer->position = 0;
  // A null buffer gets capacity 0, so Put refuses every write before it dereferences data.
  writer->capacity = data != nullptr ? capacity : 0;
}

bool JexBitWriterPutBits8(JexBitWriter* writer, uint8_t value, uint32_t count) {
  return Put<8>(writer, value, count, "JexBitWriterPutBits8");
}

bool JexBitWriterPutBits16(JexBitWriter* writer, uint16_t value, uint32_t count) {
  return Put<16>(writer, value, count, "JexBitWriterPutBits16");
}

bool JexBitWriterPutBits32(JexBitWriter* writer, uint32_t value, uint32_t count) {
  return Put<32>(writer, value, count, "JexBitWriterPutBits32");
}
