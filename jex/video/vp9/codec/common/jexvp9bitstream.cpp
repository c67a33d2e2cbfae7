#include "jex/video/vp9/codec/common/jexvp9bitstream.h"

extern "C" {

JexVp9Bitstream* JexVp9BitstreamConstruct(JexVp9Bitstream* cursor, uint8_t* data, uint32_t size,
                                          int32_t flag) {
  (void)flag;
  cursor->data = data;
  cursor->capacity = size;
  cursor->remaining = size;
  cursor->bits = 0;
  cursor->bitCount = 0;
  return cursor;
}
}
