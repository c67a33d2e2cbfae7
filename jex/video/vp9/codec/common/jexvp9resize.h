// Block resampling with the VP9 sub-pixel filters: one direction at a time,
// output k taken at position start + k x step, in sixteenths of a sample
// (source sample p >> 4 at phase p & 15; step 16 keeps the size, 32 halves
// it, 8 doubles it). Each output is the 8-tap filter of the interpolation
// kernels, clamp((sum + 64) >> 7, 0, 255); the averaging forms store
// (P + old + 1) >> 1. A kernel reads samples i - 3 .. i + 4 around every
// source index i it uses; the caller supplies that margin.
//
// The 1to2 kernels upsample by exactly two (outputs 2j copy source j, outputs
// 2j + 1 are the half-pel samples); their storing forms are reached through
// the jump table, the others are called directly. Stateless and reentrant.
#ifndef JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9RESIZE_H
#define JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9RESIZE_H

#include <stddef.h>

#include "jex/os/jextypes.h"

#define JEX_VP9_RESIZE_ARGS                                                                   \
  const uint8_t *src, ptrdiff_t srcStride, uint8_t *dst, ptrdiff_t dstStride, uint32_t start, \
      int32_t step, JexSizeT width, JexSizeT height, uint32_t kind
#define JEX_VP9_RESIZE_1TO2_ARGS                                                              \
  const uint8_t *src, ptrdiff_t srcStride, uint8_t *dst, ptrdiff_t dstStride, JexSizeT width, \
      JexSizeT height, uint32_t kind

extern "C" {

// Rows: any start. Columns: start is the phase (0 .. 15), the caller having
// placed the whole-sample part in src.
void JexVp9ResizeBlockHorizontal_(JEX_VP9_RESIZE_ARGS);
void JexVp9ResizeBlockHorizontalAddUint8_(JEX_VP9_RESIZE_ARGS);
void JexVp9ResizeBlockVertical_(JEX_VP9_RESIZE_ARGS);
void JexVp9ResizeBlockVerticalAddUint8_(JEX_VP9_RESIZE_ARGS);
// Columns with the caller's 16 rows of 8 taps; any start.
void JexVp9ResizeBlockVerticalWithTaps_(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst,
                                        ptrdiff_t dstStride, uint32_t start, int32_t step,
                                        JexSizeT width, JexSizeT height, const int16_t (*taps)[8]);
// Width output samples per row (even), from width / 2 source samples; the
// vertical forms read height / 2 source rows.
void JexVp9ResizeBlockHorizontal1to2AddUint8_(JEX_VP9_RESIZE_1TO2_ARGS);
void JexVp9ResizeBlockVertical1to2AddUint8_(JEX_VP9_RESIZE_1TO2_ARGS);
}

#endif
