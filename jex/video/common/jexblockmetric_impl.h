// Private to the block metric kernels, the jump table and their tests: every
// carried form of each kernel (Portable_, Sse2_, Sse41_, Avx2_).
#ifndef JEX_VIDEO_COMMON_JEXBLOCKMETRIC_IMPL_H
#define JEX_VIDEO_COMMON_JEXBLOCKMETRIC_IMPL_H

#include "jex/video/common/jexblockmetric.h"

#define JEX_BLOCKMETRIC_IMPL_ARGS JEX_BLOCKMETRIC_ARGS

// The fixed sizes, as X(width, height).
#define JEX_BLOCKMETRIC_SIZE_LIST(X) \
  X(4, 4) X(4, 8) X(8, 4) X(8, 8) X(8, 16) X(16, 8) X(16, 16) X(16, 32) X(32, 16) X(32, 32) \
      X(32, 64) X(64, 32) X(64, 64)
// The sizes served through the jump table.
#define JEX_BLOCKMETRIC_WIDE_LIST(X) X(32, 16) X(32, 32) X(32, 64) X(64, 32) X(64, 64)

#define JEX_BLOCKMETRIC_RESIDUAL_ARGS                                                    \
  const uint8_t *a, uint64_t aStride, const uint8_t *b, uint64_t bStride, const int16_t *s, \
      uint64_t sStride

extern "C" {
#define JEX_BLOCKMETRIC_DECLARE(w, h)                               \
  uint32_t JexSad##w##x##h##Portable_(JEX_BLOCKMETRIC_IMPL_ARGS); \
  uint32_t JexSad##w##x##h##Sse2_(JEX_BLOCKMETRIC_IMPL_ARGS);     \
  uint32_t JexSsd##w##x##h##Portable_(JEX_BLOCKMETRIC_IMPL_ARGS); \
  uint32_t JexSsd##w##x##h##Sse2_(JEX_BLOCKMETRIC_IMPL_ARGS);
JEX_BLOCKMETRIC_SIZE_LIST(JEX_BLOCKMETRIC_DECLARE)
#undef JEX_BLOCKMETRIC_DECLARE
#define JEX_BLOCKMETRIC_DECLARE(w, h) uint32_t JexSad##w##x##h##Avx2_(JEX_BLOCKMETRIC_IMPL_ARGS);
JEX_BLOCKMETRIC_WIDE_LIST(JEX_BLOCKMETRIC_DECLARE)
#undef JEX_BLOCKMETRIC_DECLARE

uint32_t JexSadWxHPortable_(const uint8_t* a, uint32_t aStride, const uint8_t* b,
                            uint32_t bStride, uint32_t width, uint32_t height);
uint32_t JexSsdWxHPortable_(const uint8_t* a, uint32_t aStride, const uint8_t* b,
                            uint32_t bStride, uint32_t width, uint32_t height);
uint32_t JexSad4x1Portable_(const uint8_t* a, const uint8_t* b);
uint32_t JexSad4x1Sse2_(const uint8_t* a, const uint8_t* b);
uint32_t JexHad4x4Portable_(JEX_BLOCKMETRIC_IMPL_ARGS);
uint32_t JexHad8x8Portable_(JEX_BLOCKMETRIC_IMPL_ARGS);
uint32_t JexHad4x4Sse41_(JEX_BLOCKMETRIC_IMPL_ARGS);
uint32_t JexHad8x8Sse41_(JEX_BLOCKMETRIC_IMPL_ARGS);
uint32_t JexSad16x1_x16Portable_(const uint8_t* row, const uint8_t* candidates, uint32_t* out);
uint32_t JexSad16x1_x16Sse2_(const uint8_t* row, const uint8_t* candidates, uint32_t* out);
uint32_t JexSad16x1_x9Portable_(const uint8_t* row, const uint8_t* candidates, uint32_t* out);
uint32_t JexSad16x1_x9Sse2_(const uint8_t* row, const uint8_t* candidates, uint32_t* out);
uint32_t JexSad16x16Uint8WithUint8Int16Portable_(JEX_BLOCKMETRIC_RESIDUAL_ARGS);
uint32_t JexSad16x16Uint8WithUint8Int16Sse2_(JEX_BLOCKMETRIC_RESIDUAL_ARGS);
uint32_t JexSsdWxHInt16Portable_(const int16_t* a, uint32_t aStride, const int16_t* b,
                                 uint32_t bStride, uint32_t width, uint32_t height);
// Widths 4, 8 and 16 (square blocks; the height is not read) and 32 (any
// height); 0 for any other width.
uint32_t JexSsdWxHInt16Sse2_(const int16_t* a, uint32_t aStride, const int16_t* b,
                             uint32_t bStride, uint32_t width, uint32_t height);
void JexAveragePortable_(const uint8_t* a, const uint8_t* b, uint32_t stride, uint8_t* dst,
                         uint32_t dstStride, uint32_t width, uint32_t height);
void JexAverageSse2_(const uint8_t* a, const uint8_t* b, uint32_t stride, uint8_t* dst,
                     uint32_t dstStride, uint32_t width, uint32_t height);
uint32_t JexAverageThenSadPortable_(const uint8_t* a, uint32_t aStride, const uint8_t* b,
                                    uint32_t bStride, const uint8_t* c, uint32_t cStride,
                                    uint32_t width, uint32_t height);
uint32_t JexAverageThenSadSse2_(const uint8_t* a, uint32_t aStride, const uint8_t* b,
                                uint32_t bStride, const uint8_t* c, uint32_t cStride,
                                uint32_t width, uint32_t height);
uint32_t JexAbsDiffSumPortable_(const uint8_t* a, uint64_t aStride, const uint8_t* b,
                                uint64_t bStride, uint64_t width, uint64_t height);
// Widths that are a multiple of 8 in vectors, any other width by the
// portable form.
uint32_t JexAbsDiffSumSse2_(const uint8_t* a, uint64_t aStride, const uint8_t* b,
                            uint64_t bStride, uint64_t width, uint64_t height);
}

#endif
