// Sub-pixel interpolation: one direction at a time, a block of 8-bit
// samples is filtered at a position in sixteenths of a sample with one of
// the four VP9 filter kinds (0 smooth, 1 regular, 2 sharp, 3 bilinear, rows
// of JexVp9SubPelFilters). Each filtered sample is
// clamp((sum of taps x samples + 64) >> 7, 0, 255).
//
// Callers reach the kernels through the slots of
// JexVp9CodecCommonOptimizedFunctionsJumpTable. A horizontal kernel reads
// columns -3 .. width + 3 of every row, a vertical one rows -3 .. height + 3
// of every column; the caller supplies that margin for every kind.
// Two-dimensional filtering runs the horizontal kernel over height + 7 rows
// from 3 rows above into an 8-bit block, then the vertical one from its row 3.
#ifndef JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9INTERPOLATE_H
#define JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9INTERPOLATE_H

#include <stddef.h>

#include "jex/os/jextypes.h"

#define JEX_VP9_INTERPOLATE_ARGS                                                                \
  const uint8_t *src, ptrdiff_t srcStride, uint8_t *dst, ptrdiff_t dstStride, uint8_t position, \
      JexSizeT width, JexSizeT height, uint32_t kind
// The SAD forms read their second block where the others write.
#define JEX_VP9_INTERPOLATE_SAD_ARGS                                                    \
  const uint8_t *src, ptrdiff_t srcStride, const uint8_t *other, ptrdiff_t otherStride, \
      uint8_t position, JexSizeT width, JexSizeT height, uint32_t kind

#endif
