/*
 * Sets up and rewinds a bitstream cursor, writing its three position fields together so that they
 * agree; after a reset nothing is readable until readLimit is set again.
 */
#include "jex/video/vp9/codec/common/jexvp9bitstream.h"

extern "C" {

JexVp9Bitstream* JexVp9BitstreamConstruct(JexVp9Bitstream* cursor, uint8_t* data, uint64_t size,
                                          int32_t flag) {
  (void)flag;
  cursor->data = data;
  cursor->capacity = size;
  cursor->readLimit = size;
  cursor->bitPosition = 0;
  cursor->bytePosition = 0;
  cursor->bitOffset = 0;
  return cursor;
}

void JexVp9BitstreamReset(JexVp9Bitstream* cursor) {
  cursor->readLimit = 0;
  cursor->bitPosition = 0;
  cursor->bytePosition = 0;
  cursor->bitOffset = 0;
}
}
