// The block metric kernels bound when the library is built: the SSE2 form
// wherever the build has SSE2 (every x86-64 build), the portable one
// otherwise. The slot kernels are reached through the jump table instead.
#include "jex/video/common/jexblockmetric.h"

#include "jex/video/common/jexblockmetric_impl.h"

#if defined(__SSE2__)
#define JEX_BLOCKMETRIC_BOUND(name) name##Sse2_
#else
#define JEX_BLOCKMETRIC_BOUND(name) name##Portable_
#endif

extern "C" {

uint32_t JexSad4x1_(const uint8_t* a, const uint8_t* b) {
  return JEX_BLOCKMETRIC_BOUND(JexSad4x1)(a, b);
}

#define JEX_BLOCKMETRIC_BIND_SAD(w, h)                                          \
  uint32_t JexSad##w##x##h##_(JEX_BLOCKMETRIC_ARGS) {                           \
    return JEX_BLOCKMETRIC_BOUND(JexSad##w##x##h)(a, aStride, b, bStride);      \
  }
JEX_BLOCKMETRIC_BIND_SAD(4, 4)
JEX_BLOCKMETRIC_BIND_SAD(4, 8)
JEX_BLOCKMETRIC_BIND_SAD(8, 4)
JEX_BLOCKMETRIC_BIND_SAD(8, 8)
JEX_BLOCKMETRIC_BIND_SAD(8, 16)
JEX_BLOCKMETRIC_BIND_SAD(16, 8)
JEX_BLOCKMETRIC_BIND_SAD(16, 16)
JEX_BLOCKMETRIC_BIND_SAD(16, 32)
#undef JEX_BLOCKMETRIC_BIND_SAD

uint32_t JexSad4x4Fast_(JEX_BLOCKMETRIC_ARGS) {
  return JEX_BLOCKMETRIC_BOUND(JexSad4x4)(a, aStride, b, bStride);
}

uint32_t JexSad16x1_(JEX_BLOCKMETRIC_ARGS) {
  (void)aStride;
  (void)bStride;
  return JexSadWxHPortable_(a, 16, b, 16, 16, 1);
}

uint32_t JexSadWxH_(const uint8_t* a, uint32_t aStride, const uint8_t* b, uint32_t bStride,
                    uint32_t width, uint32_t height) {
  return JexSadWxHPortable_(a, aStride, b, bStride, width, height);
}

uint32_t JexSad16x1_x16_(const uint8_t* row, const uint8_t* candidates, uint32_t* out) {
  return JEX_BLOCKMETRIC_BOUND(JexSad16x1_x16)(row, candidates, out);
}

uint32_t JexSad16x1_x9_(const uint8_t* row, const uint8_t* candidates, uint32_t* out) {
  return JEX_BLOCKMETRIC_BOUND(JexSad16x1_x9)(row, candidates, out);
}

uint32_t JexSad16x16Uint8WithUint8Int16_(const uint8_t* a, uint64_t aStride, const uint8_t* b,
                                         uint64_t bStride, const int16_t* s, uint64_t sStride) {
  return JEX_BLOCKMETRIC_BOUND(JexSad16x16Uint8WithUint8Int16)(a, aStride, b, bStride, s, sStride);
}

uint32_t JexDualSad16x16Uint8WithUint8AndUint8Int16_(const uint8_t* a, uint64_t aStride,
                                                     const uint8_t* b, uint64_t bStride,
                                                     const int16_t* s, uint64_t sStride) {
  uint16_t plain = 0, residual = 0;
  for (int r = 0; r < 16; ++r, a += aStride, b += bStride, s += sStride)
    for (int c = 0; c < 16; ++c) {
      int32_t d = (int32_t)b[c] - (int32_t)a[c];
      int32_t v = d + s[c];
      plain = (uint16_t)(plain + (d < 0 ? -d : d));
      residual = (uint16_t)(residual + (uint32_t)(v < 0 ? -v : v));
    }
  return ((uint32_t)residual << 16) | plain;
}

uint32_t JexSATD16x16Blk_(JEX_BLOCKMETRIC_ARGS) {
  uint32_t sum = 0;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      sum += JexHad8x8_(a + (JexSizeT)8 * y * aStride + 8 * x, aStride,
                        b + (JexSizeT)8 * y * bStride + 8 * x, bStride);
  return sum;
}

#define JEX_BLOCKMETRIC_BIND_SSD(w, h)                                     \
  uint32_t JexSsd##w##x##h##_(JEX_BLOCKMETRIC_ARGS) {                      \
    return JEX_BLOCKMETRIC_BOUND(JexSsd##w##x##h)(a, aStride, b, bStride); \
  }
JEX_BLOCKMETRIC_SIZE_LIST(JEX_BLOCKMETRIC_BIND_SSD)
#undef JEX_BLOCKMETRIC_BIND_SSD

uint32_t JexSsdWxH_(const uint8_t* a, uint32_t aStride, const uint8_t* b, uint32_t bStride,
                    uint32_t width, uint32_t height) {
  return JexSsdWxHPortable_(a, aStride, b, bStride, width, height);
}

uint32_t JexSsdWxHInt16_(const int16_t* a, uint32_t aStride, const int16_t* b, uint32_t bStride,
                         uint32_t width, uint32_t height) {
#if defined(__SSE2__)
  // The vector form serves square 4, 8 and 16 blocks and 32-wide ones; every
  // other shape is measured by the portable form rather than given 0.
  bool square = (width == 4 || width == 8 || width == 16) && height == width;
  if (square || width == 32) return JexSsdWxHInt16Sse2_(a, aStride, b, bStride, width, height);
#endif
  return JexSsdWxHInt16Portable_(a, aStride, b, bStride, width, height);
}

uint32_t JexAbsDiffSum_(const uint8_t* a, uint64_t aStride, const uint8_t* b, uint64_t bStride,
                        uint64_t width, uint64_t height) {
  return JEX_BLOCKMETRIC_BOUND(JexAbsDiffSum)(a, aStride, b, bStride, width, height);
}

void JexAverage_(const uint8_t* a, const uint8_t* b, uint32_t stride, uint8_t* dst,
                 uint32_t dstStride, uint32_t width, uint32_t height) {
  JEX_BLOCKMETRIC_BOUND(JexAverage)(a, b, stride, dst, dstStride, width, height);
}

uint32_t JexAverageThenSad_(const uint8_t* a, uint32_t aStride, const uint8_t* b, uint32_t bStride,
                            const uint8_t* c, uint32_t cStride, uint32_t width, uint32_t height) {
  return JEX_BLOCKMETRIC_BOUND(JexAverageThenSad)(a, aStride, b, bStride, c, cStride, width,
                                                  height);
}
}

#undef JEX_BLOCKMETRIC_BOUND
