// Block arithmetic kernels: residuals (source minus prediction) and
// reconstructions (prediction plus residual) of small blocks with the
// codec's saturation rules.
//
// 8-bit operands take pitches in bytes, 16-bit operands in elements. A
// destination may be an input of the same element type and pitch (in-place
// update); other overlaps are not defined. None fails; a generic kernel with
// width or height 0 writes nothing. "PitchDst" kernels take packed
// predictions and corrections (pitch = block width) and write the result as
// four packed quarter blocks: top-left, top-right, bottom-left, bottom-right.
#ifndef JEX_VIDEO_COMMON_JEXBLOCKARITHMETIC_H
#define JEX_VIDEO_COMMON_JEXBLOCKARITHMETIC_H

#include "jex/os/jextypes.h"

// Prediction plus residual, clamped to 0..255.
void JexAdd4x4_(const uint8_t* pred, JexSizeT predPitch, const int16_t* res, JexSizeT resPitch,
                uint8_t* dst, JexSizeT dstPitch);
void JexAdd8x8_(const uint8_t* pred, JexSizeT predPitch, const int16_t* res, JexSizeT resPitch,
                uint8_t* dst, JexSizeT dstPitch);
void JexAdd16x16_(const uint8_t* pred, JexSizeT predPitch, const int16_t* res, JexSizeT resPitch,
                  uint8_t* dst, JexSizeT dstPitch);
void JexAdd32x32_(const uint8_t* pred, JexSizeT predPitch, const int16_t* res, JexSizeT resPitch,
                  uint8_t* dst, JexSizeT dstPitch);
void JexAdd64x64_(const uint8_t* pred, JexSizeT predPitch, const int16_t* res, JexSizeT resPitch,
                  uint8_t* dst, JexSizeT dstPitch);
void JexAddWxH_(const uint8_t* pred, uint32_t predPitch, const int16_t* res, uint32_t resPitch,
                uint8_t* dst, uint32_t dstPitch, uint32_t width, uint32_t height);
// The rounded average (a + b + 1) >> 1 of two 8-bit blocks, as compound
// prediction forms it.
void JexAddWxHUint8_(const uint8_t* a, uint32_t aPitch, const uint8_t* b, uint32_t bPitch,
                     uint8_t* dst, uint32_t dstPitch, uint32_t width, uint32_t height);
// 16-bit sums kept to 16 bits (wrapping).
void JexAdd4x4Int16_(const int16_t* a, JexSizeT aPitch, const int16_t* b, JexSizeT bPitch,
                     int16_t* dst, JexSizeT dstPitch);
void JexAdd8x8Int16_(const int16_t* a, JexSizeT aPitch, const int16_t* b, JexSizeT bPitch,
                     int16_t* dst, JexSizeT dstPitch);
void JexAdd16x16Int16_(const int16_t* a, JexSizeT aPitch, const int16_t* b, JexSizeT bPitch,
                       int16_t* dst, JexSizeT dstPitch);
void JexAdd32x32Int16_(const int16_t* a, JexSizeT aPitch, const int16_t* b, JexSizeT bPitch,
                       int16_t* dst, JexSizeT dstPitch);
void JexAdd64x64Int16_(const int16_t* a, JexSizeT aPitch, const int16_t* b, JexSizeT bPitch,
                       int16_t* dst, JexSizeT dstPitch);
// 16-bit sums clamped to -255..255.
void JexAdd4x4Int16Clip_(const int16_t* a, JexSizeT aPitch, const int16_t* b, JexSizeT bPitch,
                         int16_t* dst, JexSizeT dstPitch);
void JexAdd8x8Int16Clip_(const int16_t* a, JexSizeT aPitch, const int16_t* b, JexSizeT bPitch,
                         int16_t* dst, JexSizeT dstPitch);
void JexAdd16x16Int16Clip_(const int16_t* a, JexSizeT aPitch, const int16_t* b, JexSizeT bPitch,
                           int16_t* dst, JexSizeT dstPitch);
// Four contiguous values each.
void JexAdd2x2Int16_(const int16_t* a, const int16_t* b, int16_t* dst);
void JexAdd2x2Int32_(const int32_t* a, const int32_t* b, int32_t* dst);

// Source minus prediction.
void JexDiff4x4_(const uint8_t* src, uint32_t srcPitch, const uint8_t* pred, uint32_t predPitch,
                 int16_t* dst, uint32_t dstPitch);
void JexDiff8x8_(const uint8_t* src, uint32_t srcPitch, const uint8_t* pred, uint32_t predPitch,
                 int16_t* dst, uint32_t dstPitch);
void JexDiff16x16_(const uint8_t* src, uint32_t srcPitch, const uint8_t* pred, uint32_t predPitch,
                   int16_t* dst, uint32_t dstPitch);
void JexDiff32x32_(const uint8_t* src, uint32_t srcPitch, const uint8_t* pred, uint32_t predPitch,
                   int16_t* dst, uint32_t dstPitch);
void JexDiffWxH_(const uint8_t* src, uint32_t srcPitch, const uint8_t* pred, uint32_t predPitch,
                 int16_t* dst, uint32_t dstPitch, uint32_t width, uint32_t height);
// First minus second, kept to 16 bits.
void JexDiff4x4Int16_(const int16_t* a, uint32_t aPitch, const int16_t* b, uint32_t bPitch,
                      int16_t* dst, uint32_t dstPitch);
// Source minus prediction minus correction, kept to 16 bits.
void JexDiff4x4Uint8WithUint8Int16_(const uint8_t* src, uint32_t srcPitch, const uint8_t* pred,
                                    uint32_t predPitch, const int16_t* corr, uint32_t corrPitch,
                                    int16_t* dst, uint32_t dstPitch);
void JexDiff8x8Uint8WithUint8Int16_(const uint8_t* src, uint32_t srcPitch, const uint8_t* pred,
                                    uint32_t predPitch, const int16_t* corr, uint32_t corrPitch,
                                    int16_t* dst, uint32_t dstPitch);
void JexDiff16x16Uint8WithUint8Int16_(const uint8_t* src, uint32_t srcPitch, const uint8_t* pred,
                                      uint32_t predPitch, const int16_t* corr, uint32_t corrPitch,
                                      int16_t* dst, uint32_t dstPitch);
// Packed predictions, quarter-block results; sums: the four quarter totals.
void JexDiff8x8PitchDst4_(const uint8_t* src, JexSizeT srcPitch, const uint8_t* pred, int16_t* dst,
                          int16_t* sums);
void JexDiff16x16PitchDst8_(const uint8_t* src, JexSizeT srcPitch, const uint8_t* pred,
                            int16_t* dst);
void JexDiff8x8Uint8WithUint8Int16PitchDst4_(const uint8_t* src, JexSizeT srcPitch,
                                             const uint8_t* pred, const int16_t* corr, int16_t* dst,
                                             int16_t* sums);
void JexDiff16x16Uint8WithUint8Int16PitchDst8_(const uint8_t* src, JexSizeT srcPitch,
                                               const uint8_t* pred, const int16_t* corr,
                                               int16_t* dst);

// The total of a 4x4 block, kept to 16 bits.
int16_t JexSum4x4Int16_(const int16_t* block, uint32_t pitch);

#endif
