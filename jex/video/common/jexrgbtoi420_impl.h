// Private to the RGB to I420 unit, its dispatch and its tests: the variants
// of the four-byte BT.601 conversions.
#ifndef JEX_VIDEO_COMMON_JEXRGBTOI420_IMPL_H
#define JEX_VIDEO_COMMON_JEXRGBTOI420_IMPL_H

#include "jex/os/jextypes.h"

#ifndef JEX_RGBTOI420_ARGS
#define JEX_RGBTOI420_ARGS                                                                       \
  uint8_t *dstY, JexSizeT strideY, uint8_t *dstU, JexSizeT strideU, uint8_t *dstV,               \
      JexSizeT strideV, const uint8_t *src, JexSizeT srcStride, JexSizeT width, JexSizeT height, \
      bool flip
#endif

typedef void (*JexRgbToI420Func)(JEX_RGBTOI420_ARGS);

// The reference (jexrgbtoi420.cpp).
void JexABGRToI420Portable_(JEX_RGBTOI420_ARGS);
void JexARGBToI420Portable_(JEX_RGBTOI420_ARGS);
void JexBGRAToI420Portable_(JEX_RGBTOI420_ARGS);
void JexRGBAToI420Portable_(JEX_RGBTOI420_ARGS);

// Sixteen pixels of two rows per step, then eight; the columns past the
// last multiple of eight and a lone last row go to the reference
// (jexrgbtoi420_ssse3.cpp).
void JexABGRToI420Ssse3_(JEX_RGBTOI420_ARGS);
void JexARGBToI420Ssse3_(JEX_RGBTOI420_ARGS);
void JexBGRAToI420Ssse3_(JEX_RGBTOI420_ARGS);
void JexRGBAToI420Ssse3_(JEX_RGBTOI420_ARGS);

#endif
