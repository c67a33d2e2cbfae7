// Private to the packed YCbCr unit's x86 forms: the row-pair walk shared by
// the SSE2 and SSSE3 files, which hand it their 16-pixel steps. Everything
// here has internal linkage, so each file keeps the copy built with its own
// instruction-set flags.
#ifndef JEX_VIDEO_COMMON_JEXPACKEDYUVTOI420_X86_IMPL_H
#define JEX_VIDEO_COMMON_JEXPACKEDYUVTOI420_X86_IMPL_H

#include <emmintrin.h>
#include <string.h>

#include "jex/video/common/jexpackedyuvtoi420_impl.h"

namespace {

// Byte offsets of Y0, Cb, Y1, Cr within a four-byte pixel pair.
struct X86PairOrder_ {
  int y0, cb, y1, cr;
};
constexpr X86PairOrder_ kX86Yuy2 = {0, 1, 2, 3};
constexpr X86PairOrder_ kX86Uyvy = {1, 0, 3, 2};

// Converts row pairs: Step(a, b, lumaA, lumaB, u, v) takes 32 bytes of each
// row (b equals a for an unpaired last row, whose chroma then averages with
// itself) and writes 16 luma samples of each row and 8 Cb and 8 Cr; the
// pairs past the last multiple of eight and an odd last column follow the
// portable kernel sample by sample.
template <typename Step>
void X86Packed422_(JEX_RGBTOI420_ARGS, const X86PairOrder_& o, Step step) {
  if (width == 0 || height == 0) return;
  JexSizeT pairs = width / 2;
  JexSizeT wide = pairs & ~(JexSizeT)7;
  for (JexSizeT i = 0; i < (height + 1) / 2; ++i) {
    JexSizeT y0 = 2 * i, y1 = y0 + 1 < height ? y0 + 1 : y0;
    bool two = y1 != y0;
    const uint8_t* row0 = src + (flip ? height - 1 - y0 : y0) * srcStride;
    const uint8_t* row1 = src + (flip ? height - 1 - y1 : y1) * srcStride;
    uint8_t* l0 = dstY + y0 * strideY;
    uint8_t* l1 = dstY + y1 * strideY;
    uint8_t* u = dstU + i * strideU;
    uint8_t* v = dstV + i * strideV;
    uint8_t scratch[16];
    for (JexSizeT j = 0; j < wide; j += 8)
      step(row0 + 4 * j, row1 + 4 * j, l0 + 2 * j, two ? l1 + 2 * j : scratch, u + j, v + j);
    uint8_t cb = 128, cr = 128;
    if (wide != 0) cb = u[wide - 1], cr = v[wide - 1];
    for (JexSizeT j = wide; j < pairs; ++j) {
      const uint8_t* a = row0 + 4 * j;
      const uint8_t* b = row1 + 4 * j;
      l0[2 * j] = a[o.y0];
      l0[2 * j + 1] = a[o.y1];
      cb = a[o.cb];
      cr = a[o.cr];
      if (two) {
        l1[2 * j] = b[o.y0];
        l1[2 * j + 1] = b[o.y1];
        cb = (uint8_t)((cb + b[o.cb] + 1) >> 1);
        cr = (uint8_t)((cr + b[o.cr] + 1) >> 1);
      }
      u[j] = cb;
      v[j] = cr;
    }
    if ((width & 1) != 0) {
      l0[width - 1] = row0[4 * pairs + o.y0];
      if (two) l1[width - 1] = row1[4 * pairs + o.y0];
      u[pairs] = cb;
      v[pairs] = cr;
    }
  }
}

// Groups of two luma lines and one line of Cb Cr pairs: the luma lines 16
// bytes per step, Split(chroma, u, v) 8 pairs per step, the rest by pairs.
template <typename Split>
void X86M420_(JEX_RGBTOI420_ARGS, Split split) {
  if (width == 0 || height == 0) return;
  JexSizeT groups = (height + 1) / 2, pairs = width / 2;
  JexSizeT wideLuma = width & ~(JexSizeT)15, wide = pairs & ~(JexSizeT)7;
  for (JexSizeT k = 0; k < groups; ++k) {
    const uint8_t* group = src + (flip ? groups - 1 - k : k) * srcStride;
    for (int line = 0; line < 2 && 2 * k + line < height; ++line) {
      const uint8_t* from = group + line * width;
      uint8_t* to = dstY + (2 * k + line) * strideY;
      for (JexSizeT x = 0; x < wideLuma; x += 16)
        _mm_storeu_si128((__m128i*)(to + x), _mm_loadu_si128((const __m128i*)(from + x)));
      memcpy(to + wideLuma, from + wideLuma, width - wideLuma);
    }
    const uint8_t* chroma = group + 2 * width;
    uint8_t* u = dstU + k * strideU;
    uint8_t* v = dstV + k * strideV;
    for (JexSizeT j = 0; j < wide; j += 8) split(chroma + 2 * j, u + j, v + j);
    for (JexSizeT j = wide; j < pairs; ++j) {
      u[j] = chroma[2 * j];
      v[j] = chroma[2 * j + 1];
    }
    if ((width & 1) != 0) {
      u[pairs] = pairs != 0 ? u[pairs - 1] : 128;
      v[pairs] = pairs != 0 ? v[pairs - 1] : 128;
    }
  }
}

#define JEX_PACKED_X86_PASS_ \
  dstY, strideY, dstU, strideU, dstV, strideV, src, srcStride, width, height, flip

}  // namespace

#endif
