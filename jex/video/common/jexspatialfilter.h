// Kernels that filter an 8-bit plane over a small neighbourhood, or remap
// it sample by sample, keeping its size: 3x3 low-pass (with edge weights,
// or leaving the border), sharpening by the Laplacian of a low-passed copy,
// a 5x5 low-pass of variable strength, the temporal filter's luma range
// mapping and its inverse, and the two backlight kernels. Pitches are in
// bytes. An edge flag (only its low byte counts) says the plane continues
// beyond that side in memory and may be read there.
#ifndef JEX_VIDEO_COMMON_JEXSPATIALFILTER_H
#define JEX_VIDEO_COMMON_JEXSPATIALFILTER_H

#include "jex/os/jextypes.h"

#define JEX_LPF3X3_ARGS                                                                 \
  const uint8_t *src, JexSizeT srcPitch, JexSizeT width, JexSizeT height, uint8_t *dst, \
      JexSizeT dstPitch, uint32_t rowsAboveAvailable, uint32_t rowsBelowAvailable
#define JEX_LPF3X3_PASS \
  src, srcPitch, width, height, dst, dstPitch, rowsAboveAvailable, rowsBelowAvailable
#define JEX_SHARPEN_ARGS                                                                    \
  const uint8_t *src, JexSizeT srcPitch, JexSizeT width, JexSizeT height, uint8_t *scratch, \
      JexSizeT scratchPitch, uint8_t *dst, JexSizeT dstPitch, uint32_t level
#define JEX_SHARPEN_PASS src, srcPitch, width, height, scratch, scratchPitch, dst, dstPitch, level
#define JEX_LPF5X5_ARGS                                                                            \
  const uint8_t *src, JexSizeT srcPitch, JexSizeT width, JexSizeT height, uint8_t *dst,            \
      JexSizeT dstPitch, uint8_t *scratch, uint32_t hasLeft, uint32_t hasRight, uint32_t hasAbove, \
      uint32_t hasBelow, uint32_t strength
#define JEX_LPF5X5_PASS                                                                        \
  src, srcPitch, width, height, dst, dstPitch, scratch, hasLeft, hasRight, hasAbove, hasBelow, \
      strength
#define JEX_DYNAMICRANGE_ARGS uint32_t minY, uint32_t maxY, uint32_t offsetY, uint32_t base128SlopeY

typedef void (*JexLpf3x3Func)(JEX_LPF3X3_ARGS);
typedef void (*JexSharpenFunc)(JEX_SHARPEN_ARGS);

// (8s + the eight neighbours + 8) >> 4 inside; the edges with their own
// weights. Height 1 (or width 1) is copied.
void JexLpf3x3_(JEX_LPF3X3_ARGS);
// The same inside; the first and last column, and the first and last row
// unless the plane continues there, copied.
void JexLpf3x3WholeFrame_(JEX_LPF3X3_ARGS);
// src plus (8 L - the eight neighbours of L) >> level, L the whole-frame
// low-pass of src in scratch (at least width x height); the border copied;
// dst may be src. Level 0 is the strongest.
void JexSharpen_(JEX_SHARPEN_ARGS);
// (g T + (256 - 24 g) s + 128) >> 8 with T the 24 other samples of the 5x5
// window; the two outer rows or columns of a side that does not continue
// are copied. The scratch is not read. Strengths above 10 act as 10.
void JexLpf5x5VariableStrength_(JEX_LPF5X5_ARGS);
// max(minY, min(maxY, offsetY + (s slope >> 7))) over a 16x16 block (low
// bytes of the parameters); a slope of 0 copies.
void JexAdjustDynamicRange16x16_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst,
                                 JexSizeT dstPitch, JEX_DYNAMICRANGE_ARGS);
// The inverse over a rectangle: min(maxY, max(minY, max(s - offsetY, 0) x
// 128 / slope)); a slope of 0 copies.
void JexReverseAdjustDynamicRange_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst,
                                   JexSizeT dstPitch, JexSizeT width, JexSizeT height,
                                   JEX_DYNAMICRANGE_ARGS);
// Adds the samples of a rectangle to a 64-bin histogram (v >> 2; not
// cleared first) and gives their sum and count.
void JexBlcDetectSection_(const uint8_t* src, JexSizeT width, JexSizeT height, JexSizeT pitch,
                          int64_t* sum, int64_t* count, uint32_t* histogram);
// The brightening tone curve over a rectangle; dst may be src.
void JexBlcCompensate_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch,
                       JexSizeT width, JexSizeT height);

#endif  // JEX_VIDEO_COMMON_JEXSPATIALFILTER_H
