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

// The weight bytes of the vector forms' multiply-adds: for each of pixels
// four-byte pixels, the weights at the r, g, b offsets and 0 at the fourth.
inline void JexRgbToI420WeightBytes_(int8_t* w, int pixels, int r, int g, int b, int8_t wr,
                                     int8_t wg, int8_t wb) {
  for (int p = 0; p < pixels; ++p) {
    for (int k = 0; k < 4; ++k) w[p * 4 + k] = 0;
    w[p * 4 + r] = wr;
    w[p * 4 + g] = wg;
    w[p * 4 + b] = wb;
  }
}

// The four byte orders of a vector form, each a call of its conversion
// with the r, g, b byte offsets and the order's narrower form.
#define JEX_RGBTOI420_ORDER_(convert, order, variant, narrower, r, g, b)                       \
  void Jex##order##ToI420##variant##_(JEX_RGBTOI420_ARGS) {                                    \
    convert(dstY, strideY, dstU, strideU, dstV, strideV, src, srcStride, width, height, flip, r, \
            g, b, Jex##order##ToI420##narrower##_);                                            \
  }
#define JEX_RGBTOI420_BYTE_ORDERS_(convert, variant, narrower)   \
  JEX_RGBTOI420_ORDER_(convert, ABGR, variant, narrower, 3, 2, 1) \
  JEX_RGBTOI420_ORDER_(convert, ARGB, variant, narrower, 1, 2, 3) \
  JEX_RGBTOI420_ORDER_(convert, BGRA, variant, narrower, 2, 1, 0) \
  JEX_RGBTOI420_ORDER_(convert, RGBA, variant, narrower, 0, 1, 2)

// What a vector form leaves: the columns from done on over the row pairs,
// and a lone last row whole, through the narrower form.
void JexRgbToI420Rest_(JEX_RGBTOI420_ARGS, JexSizeT done, JexRgbToI420Func narrower);

// Sixteen pixels of two rows per step, then eight; the columns past the
// last multiple of eight and a lone last row go to the reference
// (jexrgbtoi420_ssse3.cpp).
void JexABGRToI420Ssse3_(JEX_RGBTOI420_ARGS);
void JexARGBToI420Ssse3_(JEX_RGBTOI420_ARGS);
void JexBGRAToI420Ssse3_(JEX_RGBTOI420_ARGS);
void JexRGBAToI420Ssse3_(JEX_RGBTOI420_ARGS);

// Thirty-two pixels of two rows per step; the columns past the last
// multiple of thirty-two and a lone last row go to the SSSE3 form
// (jexrgbtoi420_avx2.cpp).
void JexABGRToI420Avx2_(JEX_RGBTOI420_ARGS);
void JexARGBToI420Avx2_(JEX_RGBTOI420_ARGS);
void JexBGRAToI420Avx2_(JEX_RGBTOI420_ARGS);
void JexRGBAToI420Avx2_(JEX_RGBTOI420_ARGS);

#endif
