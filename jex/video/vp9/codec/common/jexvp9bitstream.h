// A cursor over a caller's byte buffer for the VP9 bitstream writer and
// reader: the buffer, its capacity, the bytes remaining and the bit state.
#ifndef JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9BITSTREAM_H
#define JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9BITSTREAM_H

#include "jex/os/jextypes.h"

typedef struct JexVp9Bitstream {
  uint8_t* data;       // next byte; null over no buffer
  uint32_t capacity;   // bytes of the buffer
  uint32_t remaining;  // bytes not yet used
  uint64_t bits;       // bits held between bytes
  int32_t bitCount;    // how many of them
} JexVp9Bitstream;

extern "C" {

// Sets the cursor over size bytes at data (null and 0 give a valid empty
// cursor) with no bits held; flag is not read. Returns the cursor.
JexVp9Bitstream* JexVp9BitstreamConstruct(JexVp9Bitstream* cursor, uint8_t* data, uint32_t size,
                                          int32_t flag);
}

#endif
