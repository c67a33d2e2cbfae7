// A cursor over a caller's byte buffer for the VP9 bitstream writer and
// reader: the area, its capacity and read limit, and the bit position.
// Byte position and bit offset always follow from the bit position.
#ifndef JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9BITSTREAM_H
#define JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9BITSTREAM_H

#include "jex/os/jextypes.h"

typedef struct JexVp9Bitstream {
  uint8_t* data;          // first byte of the area; not owned
  uint64_t capacity;      // bytes of the area (room for writing)
  uint64_t readLimit;     // bytes that may be read
  uint64_t bitPosition;   // bits read or written since the start
  uint64_t bytePosition;  // bitPosition / 8
  uint32_t bitOffset;     // bitPosition % 8, counted from the most significant bit
} JexVp9Bitstream;

extern "C" {

// Sets the cursor over size bytes at data (null and 0 give a valid empty
// cursor) at position 0; flag is not read. Returns the cursor.
JexVp9Bitstream* JexVp9BitstreamConstruct(JexVp9Bitstream* cursor, uint8_t* data, uint64_t size,
                                          int32_t flag);
// Position and read limit back to 0; the area and capacity stay.
void JexVp9BitstreamReset(JexVp9Bitstream* cursor);
}

#endif
