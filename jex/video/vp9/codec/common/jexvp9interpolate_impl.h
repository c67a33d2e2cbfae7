// Private to the interpolation kernels, the jump table, the kernels built
// on them and their tests: the portable and SSSE3 forms.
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
}

#endif
