// Conversion of planar I420 and I444 pictures to four-byte RGB, three-byte
// BGR and packed 4:2:2 YUV, with optional dithering from a fixed noise table
// at random offsets.
//
// Every kernel takes the Y, U and V planes with their strides, the
// destination and its stride, and the width and height in luma pixels.
// I420 chroma planes hold ceil(W/2) by ceil(H/2) samples; one chroma sample
// serves its 2x2 block of luma, and an odd last row or column takes the
// chroma sample of its block, so every pixel of the destination is written.
// Dither levels are 0 (none) to 3; higher levels act as 3. A dithering
// kernel returns false, with nothing written, when its random offsets
// cannot be drawn (logged); without dithering it always succeeds.
#ifndef JEX_VIDEO_COMMON_JEXI420TORGB_H
#define JEX_VIDEO_COMMON_JEXI420TORGB_H

#include "jex/os/jextypes.h"

#define JEX_I420TORGB_ARGS                                                                     \
  const uint8_t *srcY, JexSizeT strideY, const uint8_t *srcU, JexSizeT strideU,                \
      const uint8_t *srcV, JexSizeT strideV, uint8_t *dst, JexSizeT dstStride, JexSizeT width, \
      JexSizeT height

// 16384 noise values in -16..15, followed by a copy of the first 16.
#define JEX_DITHER_NOISE_SIZE 16384
extern const int16_t* const JexDitherNoiseTable;

// Rows R, G, B, each {luma, U, V} coefficient scaled by 256.
struct JexYuvToRgbMatrix {
  int32_t m[9];
};

bool JexI420ToBGRA_(JEX_I420TORGB_ARGS, int32_t ditherLevel);
bool JexI420ToRGBA_(JEX_I420TORGB_ARGS, int32_t ditherLevel);
bool JexI420ToARGB_(JEX_I420TORGB_ARGS, int32_t ditherLevel);
bool JexI420ToABGR_(JEX_I420TORGB_ARGS, int32_t ditherLevel);
bool JexI420ToBGRAUsingBT709_(JEX_I420TORGB_ARGS, int32_t ditherLevel);
bool JexI420ToBGRAGeneral_(JEX_I420TORGB_ARGS, const JexYuvToRgbMatrix* matrix,
                           int32_t ditherLevel);
bool JexI444ToBGRA_(JEX_I420TORGB_ARGS, int32_t ditherLevel);
bool JexI444ToBGRAUsingBT709_(JEX_I420TORGB_ARGS, int32_t ditherLevel);
bool JexI420To24BG_(JEX_I420TORGB_ARGS, int32_t ditherLevel);
// Packed 4:2:2; both rows of a pair carry the pair's chroma. A row of odd
// width ends with the last pixel's Y and U (YUY2) or U and Y (UYVY).
bool JexI420ToYUY2_(JEX_I420TORGB_ARGS, int32_t ditherLevel);
bool JexI420ToUYVY_(JEX_I420TORGB_ARGS, int32_t ditherLevel);
// YUY2 order with signed chroma ((C - 128) * 145) >> 7; no dither.
void JexI420toYuv2_(JEX_I420TORGB_ARGS);

#endif
