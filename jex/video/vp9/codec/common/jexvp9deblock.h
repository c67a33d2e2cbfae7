// The loop filter's edge kernels: they smooth the pixels on both sides of
// one block edge of an 8-bit plane, in place, bit-exactly as the VP9 loop
// filter does for 8-bit video. Callers reach them only through the slots of
// JexVp9CodecCommonOptimizedFunctionsJumpTable.
//
// The pixel pointer addresses q0 of the first column (horizontal edge) or of
// the first row (vertical edge). Size code 1 reads p3..q3 and may change
// p1..q1; 2 reads p3..q3 and may change p2..q2; 3 also reads p7..q7 where the
// column is flat and may change p6..q6. The caller guarantees that all of
// these lie inside the plane's memory.
#ifndef JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9DEBLOCK_H
#define JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9DEBLOCK_H

#include "jex/os/jextypes.h"

// count columns (rows) of one edge. With count 16 columns 0..7 take the
// first parameter set and 8..15 the second; any other count takes the first
// set for all.
#define JEX_VP9_DEBLOCK_EDGE_ARGS                                                           \
  uint32_t count, uint8_t *pixels, uint32_t stride, int32_t filterSizeCode, uint8_t limit0, \
      uint8_t blimit0, uint8_t thresh0, uint8_t limit1, uint8_t blimit1, uint8_t thresh1
// Eight columns (rows) of an edge at pixels0 and eight of the same edge at
// pixels1 (the two chroma planes), one parameter set for both.
#define JEX_VP9_DEBLOCK_DUAL8_ARGS                                                            \
  int32_t filterSizeCode, uint8_t *pixels0, uint8_t *pixels1, uint32_t stride, uint8_t limit, \
      uint8_t blimit, uint8_t thresh

typedef void (*JexVp9DeblockEdgeFunc)(JEX_VP9_DEBLOCK_EDGE_ARGS);
typedef void (*JexVp9DeblockEdgeDual8Func)(JEX_VP9_DEBLOCK_DUAL8_ARGS);

#endif
