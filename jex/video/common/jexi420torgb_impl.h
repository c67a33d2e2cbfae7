// Private to the I420 to RGB unit and its tests: the variants of the
// four-byte conversions.
#ifndef JEX_VIDEO_COMMON_JEXI420TORGB_IMPL_H
#define JEX_VIDEO_COMMON_JEXI420TORGB_IMPL_H

#include "jex/os/jextypes.h"

#ifndef JEX_I420TORGB_ARGS
#define JEX_I420TORGB_ARGS                                                                     \
  const uint8_t *srcY, JexSizeT strideY, const uint8_t *srcU, JexSizeT strideU,                \
      const uint8_t *srcV, JexSizeT strideV, uint8_t *dst, JexSizeT dstStride, JexSizeT width, \
      JexSizeT height
#endif

typedef bool (*JexI420ToRgbFunc)(JEX_I420TORGB_ARGS, int32_t ditherLevel);

// The reference (jexi420torgb.cpp).
bool JexI420ToBGRAPortable_(JEX_I420TORGB_ARGS, int32_t ditherLevel);
bool JexI420ToRGBAPortable_(JEX_I420TORGB_ARGS, int32_t ditherLevel);
bool JexI420ToARGBPortable_(JEX_I420TORGB_ARGS, int32_t ditherLevel);
bool JexI420ToABGRPortable_(JEX_I420TORGB_ARGS, int32_t ditherLevel);
bool JexI420ToBGRAUsingBT709Portable_(JEX_I420TORGB_ARGS, int32_t ditherLevel);
bool JexI420ToYUY2Portable_(JEX_I420TORGB_ARGS, int32_t ditherLevel);
bool JexI420ToUYVYPortable_(JEX_I420TORGB_ARGS, int32_t ditherLevel);

// Sixteen pixels per step without dithering; the columns past the last
// multiple of sixteen, and dithered conversions, go to the reference
// (jexi420torgb_sse2.cpp).
bool JexI420ToBGRASse2_(JEX_I420TORGB_ARGS, int32_t ditherLevel);
bool JexI420ToRGBASse2_(JEX_I420TORGB_ARGS, int32_t ditherLevel);
bool JexI420ToARGBSse2_(JEX_I420TORGB_ARGS, int32_t ditherLevel);
bool JexI420ToABGRSse2_(JEX_I420TORGB_ARGS, int32_t ditherLevel);
bool JexI420ToBGRAUsingBT709Sse2_(JEX_I420TORGB_ARGS, int32_t ditherLevel);
// Thirty-two pixels per step without dithering; the columns past the last
// multiple of thirty-two, and dithered conversions, go to the SSE2 form
// (jexi420torgb_avx2.cpp).
bool JexI420ToBGRAAvx2_(JEX_I420TORGB_ARGS, int32_t ditherLevel);
// Packed 4:2:2 without dithering, thirty-two pixels per step; the rest of
// the row, and dithered conversions, go to the SSE2 form.
bool JexI420ToYUY2Avx2_(JEX_I420TORGB_ARGS, int32_t ditherLevel);
bool JexI420ToUYVYAvx2_(JEX_I420TORGB_ARGS, int32_t ditherLevel);
// Packed 4:2:2: sixteen pixels per step, dithered or not.
bool JexI420ToYUY2Sse2_(JEX_I420TORGB_ARGS, int32_t ditherLevel);
bool JexI420ToUYVYSse2_(JEX_I420TORGB_ARGS, int32_t ditherLevel);

#endif
