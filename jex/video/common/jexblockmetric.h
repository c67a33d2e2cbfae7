// Block metric kernels: leaf functions that measure how far two blocks of
// samples lie apart (sums of absolute or squared differences, Hadamard-
// transformed differences, the difference of block sums) or form the
// rounded average of two blocks. None keeps state or checks its arguments;
// any thread may call any of them at any time.
//
// Strides of uint8 blocks are in bytes, of int16 blocks in elements. No
// alignment is required. The seven kernels with processor-specific forms
// (JexSad32x16_ ... JexSad64x64_, JexHad4x4_, JexHad8x8_) go through the
// video kernels' jump table; every other kernel is bound when the library is
// built.
#ifndef JEX_VIDEO_COMMON_JEXBLOCKMETRIC_H
#define JEX_VIDEO_COMMON_JEXBLOCKMETRIC_H

#include "jex/os/jextypes.h"

#define JEX_BLOCKMETRIC_ARGS const uint8_t *a, uint32_t aStride, const uint8_t *b, uint32_t bStride
#define JEX_BLOCKMETRIC_PASS a, aStride, b, bStride
typedef uint32_t (*JexBlockMetricFunc)(JEX_BLOCKMETRIC_ARGS);

extern "C" {

// Sums of absolute differences over fixed sizes.
uint32_t JexSad4x1_(const uint8_t* a, const uint8_t* b);
uint32_t JexSad4x4_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSad4x4Fast_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSad4x8_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSad8x4_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSad8x8_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSad8x16_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSad16x8_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSad16x16_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSad16x32_(JEX_BLOCKMETRIC_ARGS);
// Through the jump table.
uint32_t JexSad32x16_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSad32x32_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSad32x64_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSad64x32_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSad64x64_(JEX_BLOCKMETRIC_ARGS);
// One row of 16; the strides are accepted and not used.
uint32_t JexSad16x1_(JEX_BLOCKMETRIC_ARGS);
// Any size; 0 when width or height is 0.
uint32_t JexSadWxH_(const uint8_t* a, uint32_t aStride, const uint8_t* b, uint32_t bStride,
                    uint32_t width, uint32_t height);
// out[k] = SAD of row against candidate k (16 bytes at candidates + 16 k),
// for 16 or 9 candidates; returns 0.
uint32_t JexSad16x1_x16_(const uint8_t* row, const uint8_t* candidates, uint32_t* out);
uint32_t JexSad16x1_x9_(const uint8_t* row, const uint8_t* candidates, uint32_t* out);
// Sum over 16x16 of |b + s - a|, s an int16 residual (stride in elements).
// The vector form adds each magnitude as 16 bits, so it equals the exact
// sum while every b + s - a lies within -32768..32768.
uint32_t JexSad16x16Uint8WithUint8Int16_(const uint8_t* a, uint64_t aStride, const uint8_t* b,
                                         uint64_t bStride, const int16_t* s, uint64_t sStride);
// One pass, two 16-bit sums that wrap modulo 65536: the result is
// sum|b + s - a| x 65536 + sum|b - a|.
uint32_t JexDualSad16x16Uint8WithUint8AndUint8Int16_(const uint8_t* a, uint64_t aStride,
                                                     const uint8_t* b, uint64_t bStride,
                                                     const int16_t* s, uint64_t sStride);

// Hadamard SATD of the differences a - b, through the jump table:
// (sum |T| + 1) >> 1 over 4x4 and (sum |T| + 2) >> 2 over 8x8.
uint32_t JexHad4x4_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexHad8x8_(JEX_BLOCKMETRIC_ARGS);
// The sum of the four 8x8 SATDs of a 16x16 block.
uint32_t JexSATD16x16Blk_(JEX_BLOCKMETRIC_ARGS);

// Sums of squared differences, in 32 bits.
uint32_t JexSsd4x4_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSsd4x8_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSsd8x4_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSsd8x8_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSsd8x16_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSsd16x8_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSsd16x16_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSsd16x32_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSsd32x16_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSsd32x32_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSsd32x64_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSsd64x32_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSsd64x64_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSsdWxH_(const uint8_t* a, uint32_t aStride, const uint8_t* b, uint32_t bStride,
                    uint32_t width, uint32_t height);
// int16 samples (strides in elements); each difference limited to
// -4096..4095 before squaring. Every width and height is served.
uint32_t JexSsdWxHInt16_(const int16_t* a, uint32_t aStride, const int16_t* b, uint32_t bStride,
                         uint32_t width, uint32_t height);

// |sum a - sum b| over width x height, the sums in 32 bits.
uint32_t JexAbsDiffSum_(const uint8_t* a, uint64_t aStride, const uint8_t* b, uint64_t bStride,
                        uint64_t width, uint64_t height);
// dst = (a + b + 1) >> 1 per sample; a and b share one stride.
void JexAverage_(const uint8_t* a, const uint8_t* b, uint32_t stride, uint8_t* dst,
                 uint32_t dstStride, uint32_t width, uint32_t height);
// Sum over width x height of |((a + b + 1) >> 1) - c|.
uint32_t JexAverageThenSad_(const uint8_t* a, uint32_t aStride, const uint8_t* b, uint32_t bStride,
                            const uint8_t* c, uint32_t cStride, uint32_t width, uint32_t height);
}

#endif
