// Private to the resize kernels, the jump table and their tests: the forms
// of the two 1to2 slot kernels.
#ifndef JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9RESIZE_IMPL_H
#define JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9RESIZE_IMPL_H

#include "jex/os/jextypes.h"
#include "jex/video/vp9/codec/common/jexvp9resize.h"

extern "C" {

// The reference (jexvp9resize_portable.cpp); any even width and height.
void JexVp9ResizeBlockHorizontal1to2Portable_(JEX_VP9_RESIZE_1TO2_ARGS);
void JexVp9ResizeBlockVertical1to2Portable_(JEX_VP9_RESIZE_1TO2_ARGS);
// The SSSE3 forms (jexvp9resize_ssse3.cpp): widths 4, 8 and multiples of 16.
void JexVp9ResizeBlockHorizontal1to2Ssse3_(JEX_VP9_RESIZE_1TO2_ARGS);
void JexVp9ResizeBlockVertical1to2Ssse3_(JEX_VP9_RESIZE_1TO2_ARGS);
}

#endif
