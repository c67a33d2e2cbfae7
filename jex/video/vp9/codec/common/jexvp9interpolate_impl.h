// Private to the interpolation kernels, the jump table, the kernels built
// on them and their tests: the portable, SSSE3 and AVX2 forms, and the half-pel
// multi-SAD kernels built on them.
#ifndef JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9INTERPOLATE_IMPL_H
#define JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9INTERPOLATE_IMPL_H

#include "jex/os/jextypes.h"
#include "jex/video/vp9/codec/common/jexvp9interpolate.h"

extern "C" {

// The reference (jexvp9interpolate_portable.cpp). Any width and height.
void JexVp9InterpolateHorizontalPortable_(JEX_VP9_INTERPOLATE_ARGS);
void JexVp9InterpolateVerticalPortable_(JEX_VP9_INTERPOLATE_ARGS);
void JexVp9InterpolateHorizontalAddUint8Portable_(JEX_VP9_INTERPOLATE_ARGS);
void JexVp9InterpolateVerticalAddUint8Portable_(JEX_VP9_INTERPOLATE_ARGS);
uint32_t JexVp9InterpolateHorizontalWithSadPortable_(JEX_VP9_INTERPOLATE_SAD_ARGS);
uint32_t JexVp9InterpolateVerticalWithSadPortable_(JEX_VP9_INTERPOLATE_SAD_ARGS);

// The SSSE3 forms (jexvp9interpolate_ssse3.cpp). Horizontal and Vertical
// take any width; the AddUint8 and WithSad forms take widths 4, 8 and
// multiples of 16.
void JexVp9InterpolateHorizontalSsse3_(JEX_VP9_INTERPOLATE_ARGS);
void JexVp9InterpolateVerticalSsse3_(JEX_VP9_INTERPOLATE_ARGS);
void JexVp9InterpolateHorizontalAddUint8Ssse3_(JEX_VP9_INTERPOLATE_ARGS);
void JexVp9InterpolateVerticalAddUint8Ssse3_(JEX_VP9_INTERPOLATE_ARGS);
uint32_t JexVp9InterpolateHorizontalWithSadSsse3_(JEX_VP9_INTERPOLATE_SAD_ARGS);
uint32_t JexVp9InterpolateVerticalWithSadSsse3_(JEX_VP9_INTERPOLATE_SAD_ARGS);

// The AVX2 forms (jexvp9interpolate_avx2.cpp) of the storing and averaging
// kernels: widths 4, 8 and multiples of 16 in 256-bit registers, and the
// storing kernels every other width of at least 4 as two overlapping runs of
// those; everything else through the SSSE3 forms.
void JexVp9InterpolateHorizontalAvx2_(JEX_VP9_INTERPOLATE_ARGS);
void JexVp9InterpolateVerticalAvx2_(JEX_VP9_INTERPOLATE_ARGS);
void JexVp9InterpolateHorizontalAddUint8Avx2_(JEX_VP9_INTERPOLATE_ARGS);
void JexVp9InterpolateVerticalAddUint8Avx2_(JEX_VP9_INTERPOLATE_ARGS);

// The eight half-pel SADs around a whole-sample candidate (sads in the
// order (-1/2,-1/2), (0,-1/2), (+1/2,-1/2), (-1/2,0), (+1/2,0), (-1/2,+1/2),
// (0,+1/2), (+1/2,+1/2)), from one vertical, one horizontal and one diagonal
// half-pel plane. The reference is read in rows and columns -4 .. N + 3.
#define JEX_VP9_HALFPEL_ARGS                                                      \
  uint32_t *sads, const uint8_t *block, uint32_t blockStride, const uint8_t *ref, \
      ptrdiff_t refStride, uint32_t kind
void JexVp9InterpolateHalfPelMultiSad4x4Portable_(JEX_VP9_HALFPEL_ARGS);
void JexVp9InterpolateHalfPelMultiSad8x8Portable_(JEX_VP9_HALFPEL_ARGS);
void JexVp9InterpolateHalfPelMultiSad4x4Ssse3_(JEX_VP9_HALFPEL_ARGS);
void JexVp9InterpolateHalfPelMultiSad8x8Ssse3_(JEX_VP9_HALFPEL_ARGS);
}

#endif
