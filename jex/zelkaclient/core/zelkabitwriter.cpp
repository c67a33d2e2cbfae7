/*
 * Sets up an empty bit writer and logs why a write was turned down; the writes themselves are
 * inline in the header.
 */
#include "jex/zelkaclient/core/zelkabitwriter.h"

#include "jex/os/jexlog.h"

namespace {

JexLogCategory BitWriterCategory() {
  return JexLogRegisterCategory("JexBitWriter", "Most-significant-bit-first bit writer");
}

}  // namespace

// Put calls this once its own check has failed, so a count within 1 to `bits` leaves lack of room
// as the reason. For `bits` 16 the message names 3 touched bytes.
bool JexBitWriterRefuse_(const JexBitWriter* writer, uint32_t count, uint32_t bits) {
  if (count < 1 || count > bits) {
    JEX_LOG_ERROR(BitWriterCategory(),
                  "JexBitWriterPutBits%u: a count of %u bits is outside 1 to %u", bits, count,
                  bits);
  } else {
    JEX_LOG_ERROR(BitWriterCategory(),
                  "JexBitWriterPutBits%u: the write at bit %llu touches %u bytes beyond a buffer "
                  "of %llu bytes",
                  bits, (unsigned long long)writer->position, bits / 8 + 1,
                  (unsigned long long)writer->capacity);
  }
  return false;
}

void JexBitWriterConstruct(JexBitWriter* writer, uint8_t* data, uint64_t capacity) {
  writer->data = data;
  writer->context = nullptr;
  writer->size = 0;
  writer->position = 0;
  // With null data the capacity becomes 0, so Put refuses each write before it touches the
  // pointer.
  writer->capacity = data != nullptr ? capacity : 0;
}
