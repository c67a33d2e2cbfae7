// Private to the block arithmetic unit and its tests: the reference forms
// (jexblockarithmetic.cpp) and the SSE2 forms (jexblockarithmetic_sse2.cpp)
// of the fixed-size additions and differences.
#ifndef JEX_VIDEO_COMMON_JEXBLOCKARITHMETIC_IMPL_H
#define JEX_VIDEO_COMMON_JEXBLOCKARITHMETIC_IMPL_H

#include "jex/os/jextypes.h"

// The pitches of pred and dst count bytes while resPitch counts int16_t elements, so a residual
// pitch of 8 moves 16 bytes. The two forms of a size share one signature and have to give
// identical pixels: 250 plus 10 is stored as 255, and 3 plus -10 as 0.
void JexAdd4x4Portable_(const uint8_t* pred, JexSizeT predPitch, const int16_t* res,
                        JexSizeT resPitch, uint8_t* dst, JexSizeT dstPitch);
// Takes one four-pixel step per row and touches exactly four bytes of pred and dst and four words
// of res, so the block may end at the last element of its buffers.
void JexAdd4x4Sse2_(const uint8_t* pred, JexSizeT predPitch, const int16_t* res, JexSizeT resPitch,
                    uint8_t* dst, JexSizeT dstPitch);
void JexAdd8x8Portable_(const uint8_t* pred, JexSizeT predPitch, const int16_t* res,
                        JexSizeT resPitch, uint8_t* dst, JexSizeT dstPitch);
// Takes one eight-pixel step per row, with loads and stores that ask for no 16-byte alignment of
// the pointers or pitches.
void JexAdd8x8Sse2_(const uint8_t* pred, JexSizeT predPitch, const int16_t* res, JexSizeT resPitch,
                    uint8_t* dst, JexSizeT dstPitch);
void JexAdd16x16Portable_(const uint8_t* pred, JexSizeT predPitch, const int16_t* res,
                          JexSizeT resPitch, uint8_t* dst, JexSizeT dstPitch);
// Each row is two eight-pixel steps. A step loads its pixels before it stores them, which is what
// lets dst be pred itself when both pitches match.
void JexAdd16x16Sse2_(const uint8_t* pred, JexSizeT predPitch, const int16_t* res,
                      JexSizeT resPitch, uint8_t* dst, JexSizeT dstPitch);
void JexAdd32x32Portable_(const uint8_t* pred, JexSizeT predPitch, const int16_t* res,
                          JexSizeT resPitch, uint8_t* dst, JexSizeT dstPitch);
void JexAdd32x32Sse2_(const uint8_t* pred, JexSizeT predPitch, const int16_t* res,
                      JexSizeT resPitch, uint8_t* dst, JexSizeT dstPitch);
void JexAdd64x64Portable_(const uint8_t* pred, JexSizeT predPitch, const int16_t* res,
                          JexSizeT resPitch, uint8_t* dst, JexSizeT dstPitch);
// The 64 rows of eight steps make 512 rounds of load, add and store, none depending on another's
// result.
void JexAdd64x64Sse2_(const uint8_t* pred, JexSizeT predPitch, const int16_t* res,
                      JexSizeT resPitch, uint8_t* dst, JexSizeT dstPitch);
// Pitches are uint32_t here, unlike the JexSizeT of the additions. dstPitch counts int16_t
// elements while srcPitch and predPitch count bytes.
void JexDiff4x4Portable_(const uint8_t* src, uint32_t srcPitch, const uint8_t* pred,
                         uint32_t predPitch, int16_t* dst, uint32_t dstPitch);
// Needs no clamp: two bytes differ by at most 255 in either direction, so the result fits int16_t
// with room to spare.
void JexDiff4x4Sse2_(const uint8_t* src, uint32_t srcPitch, const uint8_t* pred, uint32_t predPitch,
                     int16_t* dst, uint32_t dstPitch);
void JexDiff8x8Portable_(const uint8_t* src, uint32_t srcPitch, const uint8_t* pred,
                         uint32_t predPitch, int16_t* dst, uint32_t dstPitch);
void JexDiff8x8Sse2_(const uint8_t* src, uint32_t srcPitch, const uint8_t* pred, uint32_t predPitch,
                     int16_t* dst, uint32_t dstPitch);
void JexDiff16x16Portable_(const uint8_t* src, uint32_t srcPitch, const uint8_t* pred,
                           uint32_t predPitch, int16_t* dst, uint32_t dstPitch);
// Writes 256 residuals, two vectors of eight per row. Elements between column 16 and dstPitch keep
// their values.
void JexDiff16x16Sse2_(const uint8_t* src, uint32_t srcPitch, const uint8_t* pred,
                       uint32_t predPitch, int16_t* dst, uint32_t dstPitch);
void JexDiff32x32Portable_(const uint8_t* src, uint32_t srcPitch, const uint8_t* pred,
                           uint32_t predPitch, int16_t* dst, uint32_t dstPitch);
void JexDiff32x32Sse2_(const uint8_t* src, uint32_t srcPitch, const uint8_t* pred,
                       uint32_t predPitch, int16_t* dst, uint32_t dstPitch);
// Sums wrap modulo 65536 rather than saturate, so 32767 plus 1 gives -32768. All three pitches
// count elements.
void JexAdd4x4Int16Portable_(const int16_t* a, JexSizeT aPitch, const int16_t* b, JexSizeT bPitch,
                             int16_t* dst, JexSizeT dstPitch);
// Works in the low four words of each register, so neither a load nor the store reaches past
// column 3.
void JexAdd4x4Int16Sse2_(const int16_t* a, JexSizeT aPitch, const int16_t* b, JexSizeT bPitch,
                         int16_t* dst, JexSizeT dstPitch);
void JexAdd8x8Int16Portable_(const int16_t* a, JexSizeT aPitch, const int16_t* b, JexSizeT bPitch,
                             int16_t* dst, JexSizeT dstPitch);
void JexAdd8x8Int16Sse2_(const int16_t* a, JexSizeT aPitch, const int16_t* b, JexSizeT bPitch,
                         int16_t* dst, JexSizeT dstPitch);
void JexAdd16x16Int16Portable_(const int16_t* a, JexSizeT aPitch, const int16_t* b, JexSizeT bPitch,
                               int16_t* dst, JexSizeT dstPitch);
void JexAdd16x16Int16Sse2_(const int16_t* a, JexSizeT aPitch, const int16_t* b, JexSizeT bPitch,
                           int16_t* dst, JexSizeT dstPitch);
void JexAdd32x32Int16Portable_(const int16_t* a, JexSizeT aPitch, const int16_t* b, JexSizeT bPitch,
                               int16_t* dst, JexSizeT dstPitch);
void JexAdd32x32Int16Sse2_(const int16_t* a, JexSizeT aPitch, const int16_t* b, JexSizeT bPitch,
                           int16_t* dst, JexSizeT dstPitch);
void JexAdd64x64Int16Portable_(const int16_t* a, JexSizeT aPitch, const int16_t* b, JexSizeT bPitch,
                               int16_t* dst, JexSizeT dstPitch);
void JexAdd64x64Int16Sse2_(const int16_t* a, JexSizeT aPitch, const int16_t* b, JexSizeT bPitch,
                           int16_t* dst, JexSizeT dstPitch);
// The limits -255 and 255 are the extremes of a difference between two 8-bit pixels: 200 plus 100
// gives 255, and -200 plus -100 gives -255.
void JexAdd4x4Int16ClipPortable_(const int16_t* a, JexSizeT aPitch, const int16_t* b,
                                 JexSizeT bPitch, int16_t* dst, JexSizeT dstPitch);
// Saturates the 16-bit sum before limiting it, so a sum too large for int16_t still ends at the
// right limit: 30000 plus 10000 gives 255.
void JexAdd4x4Int16ClipSse2_(const int16_t* a, JexSizeT aPitch, const int16_t* b, JexSizeT bPitch,
                             int16_t* dst, JexSizeT dstPitch);
void JexAdd8x8Int16ClipPortable_(const int16_t* a, JexSizeT aPitch, const int16_t* b,
                                 JexSizeT bPitch, int16_t* dst, JexSizeT dstPitch);
void JexAdd8x8Int16ClipSse2_(const int16_t* a, JexSizeT aPitch, const int16_t* b, JexSizeT bPitch,
                             int16_t* dst, JexSizeT dstPitch);
void JexAdd16x16Int16ClipPortable_(const int16_t* a, JexSizeT aPitch, const int16_t* b,
                                   JexSizeT bPitch, int16_t* dst, JexSizeT dstPitch);
// This is the largest clamped size, whereas the wrapping sums continue up to 64x64.
void JexAdd16x16Int16ClipSse2_(const int16_t* a, JexSizeT aPitch, const int16_t* b, JexSizeT bPitch,
                               int16_t* dst, JexSizeT dstPitch);

#endif
