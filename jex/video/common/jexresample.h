// Kernels that scale 8-bit sample planes: polyphase resampling along one
// direction with a table of per-phase coefficients (8 or 4 taps, 6-bit
// precision, made by the general resampler), and fixed-ratio block resizers
// (2:1 low-pass co-sited or centred, 2:1 mean, 4:1, 4:3 and 3:2). Pitches
// are in bytes; kernels write only inside the destination rectangle (the
// 4:3 and 3:2 resizers write whole blocks: their sizes must be multiples of
// 3 and 2). Every tap is clamped into the plane.
#ifndef JEX_VIDEO_COMMON_JEXRESAMPLE_H
#define JEX_VIDEO_COMMON_JEXRESAMPLE_H

#include "jex/os/jextypes.h"

#define JEX_RESAMPLE_GENERAL_ARGS                                                             \
  const uint8_t *src, JexSizeT srcPitch, JexSizeT srcLength, JexSizeT across, uint8_t *dst,   \
      JexSizeT dstPitch, JexSizeT dstLength, const int8_t *coefficients, uint32_t phaseCount, \
      int32_t roundOffset, uint32_t shift
#define JEX_RESAMPLE_GENERAL_PASS                                                       \
  src, srcPitch, srcLength, across, dst, dstPitch, dstLength, coefficients, phaseCount, \
      roundOffset, shift
#define JEX_RESIZE_BLOCK_ARGS                                                                \
  const uint8_t *src, JexSizeT srcPitch, uint8_t *dst, JexSizeT dstPitch, JexSizeT dstWidth, \
      JexSizeT dstHeight
#define JEX_RESIZE_BLOCK_PASS src, srcPitch, dst, dstPitch, dstWidth, dstHeight
#define JEX_LPF_RESIZE_ARGS \
  JEX_RESIZE_BLOCK_ARGS, uint32_t rowsAboveAvailable, uint32_t rowsBelowAvailable
#define JEX_LPF_RESIZE_PASS JEX_RESIZE_BLOCK_PASS, rowsAboveAvailable, rowsBelowAvailable

typedef void (*JexResampleGeneralFunc)(JEX_RESAMPLE_GENERAL_ARGS);
typedef void (*JexResizeBlockFunc)(JEX_RESIZE_BLOCK_ARGS);
typedef void (*JexLpfResizeFunc)(JEX_LPF_RESIZE_ARGS);

// Horizontal: srcLength and dstLength are widths, across the number of
// rows. Vertical: srcLength and dstLength are heights, across the width.
// Destination sample n combines the source samples around ceil(n x
// srcLength / dstLength) with coefficient row n mod phaseCount.
void JexResampleGeneralHorizontal_(JEX_RESAMPLE_GENERAL_ARGS);
void JexResampleGeneralHorizontal4_(JEX_RESAMPLE_GENERAL_ARGS);
void JexResampleGeneralVertical_(JEX_RESAMPLE_GENERAL_ARGS);
void JexResampleGeneralVertical4_(JEX_RESAMPLE_GENERAL_ARGS);

// 2:1 with the (1 4 6 4 1) low-pass on the even samples, and with the
// centred 4x4 kernel; the flags allow reading two rows (one for the centred
// form) above and below the rectangle.
void JexLpfResizeBlk4To1Phase0_(JEX_LPF_RESIZE_ARGS);
void JexLpfResizeBlk4To1_(JEX_LPF_RESIZE_ARGS);
// 2:1 by the rounded mean of each 2x2 block; 4:1 with (1 3 3 1) weights.
void JexResizeBlk4To1_(JEX_RESIZE_BLOCK_ARGS);
void JexResizeBlk16To1_(JEX_RESIZE_BLOCK_ARGS);
// 4x4 source blocks to 3x3, and 3x3 to 2x2.
void JexResizeBlk16To9_(JEX_RESIZE_BLOCK_ARGS);
void JexResizeBlk9To4_(JEX_RESIZE_BLOCK_ARGS);

#endif  // JEX_VIDEO_COMMON_JEXRESAMPLE_H
