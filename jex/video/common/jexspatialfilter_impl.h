// Private to the spatial filter unit, its dispatch and its tests.
#ifndef JEX_VIDEO_COMMON_JEXSPATIALFILTER_IMPL_H
#define JEX_VIDEO_COMMON_JEXSPATIALFILTER_IMPL_H

#include "jex/video/common/jexspatialfilter.h"

// Declares the portable and SSE2 forms of the plane filters, plus the 3x3 interior formula as an
// inline function. The forms of one filter share an argument list, so either can stand in for the
// other. The SSE2 low-pass forms call the portable ones for edges and small sizes, so both must
// give the same bytes.
void JexLpf3x3Portable_(JEX_LPF3X3_ARGS);
void JexLpf3x3Sse2_(JEX_LPF3X3_ARGS);
void JexLpf3x3WholeFramePortable_(JEX_LPF3X3_ARGS);
void JexSharpenPortable_(JEX_SHARPEN_ARGS);
void JexLpf5x5VariableStrengthPortable_(JEX_LPF5X5_ARGS);
void JexLpf5x5VariableStrengthSse2_(JEX_LPF5X5_ARGS);
void JexAdjustDynamicRange16x16Portable_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst,
                                         JexSizeT dstPitch, JEX_DYNAMICRANGE_ARGS);
void JexAdjustDynamicRange16x16Sse2_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst,
                                     JexSizeT dstPitch, JEX_DYNAMICRANGE_ARGS);
void JexReverseAdjustDynamicRangePortable_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst,
                                           JexSizeT dstPitch, JexSizeT width, JexSizeT height,
                                           JEX_DYNAMICRANGE_ARGS);

// The interior formula of the 3x3 low-pass at column c of row r.
inline uint8_t JexLpf3x3Interior(const uint8_t* above, const uint8_t* row, const uint8_t* below,
                                 JexSizeT c) {
  // Reads one column to each side of c and one row above and below, which must all be readable.
  uint32_t n = above[c - 1] + above[c] + above[c + 1] + row[c - 1] + row[c + 1] + below[c - 1] +
               below[c] + below[c + 1];
  // The weights add up to 16, so a flat area keeps its value and the largest result, 4088 >> 4, is
  // 255.
  return (uint8_t)((8u * row[c] + n + 8) >> 4);
}

#endif  // JEX_VIDEO_COMMON_JEXSPATIALFILTER_IMPL_H
