// Private to the block memory unit and its tests: the reference forms
// (jexblockmemory.cpp) and the SSE2 forms (jexblockmemory_sse2.cpp) of the
// fixed-size copies. Pitches are in elements, as in the interface.
#ifndef JEX_VIDEO_COMMON_JEXBLOCKMEMORY_IMPL_H
#define JEX_VIDEO_COMMON_JEXBLOCKMEMORY_IMPL_H

#include "jex/os/jextypes.h"

// Each size comes as a Portable_ and Sse2_ pair with the same parameters as the public copy of
// that size, so either form can stand in for the other and a test can run both on one input and
// compare the results.
void JexCopy4x4Portable_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch);
// One element is one byte in the 8-bit forms, so element pitches and byte pitches are the same
// number here.
void JexCopy4x4Sse2_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch);
// One element is two bytes in the Int16 forms, so callers pass the pitch unscaled: a row 64
// coefficients wide has a pitch of 64, not 128.
void JexCopy4x4Int16Portable_(const int16_t* src, JexSizeT srcPitch, int16_t* dst,
                              JexSizeT dstPitch);
// The SSE2 form multiplies the pitch by the element size itself. Scaling it beforehand as well
// would make it step four bytes per element instead of two.
void JexCopy4x4Int16Sse2_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch);
void JexCopy4x8Portable_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch);
// Moves 4 bytes per row for 8 rows. Bytes beyond the fourth in a row are neither read nor written,
// so the block may end right at the end of its buffer.
void JexCopy4x8Sse2_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch);
void JexCopy4x8Int16Portable_(const int16_t* src, JexSizeT srcPitch, int16_t* dst,
                              JexSizeT dstPitch);
void JexCopy4x8Int16Sse2_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch);
void JexCopy8x4Portable_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch);
void JexCopy8x4Sse2_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch);
void JexCopy8x4Int16Portable_(const int16_t* src, JexSizeT srcPitch, int16_t* dst,
                              JexSizeT dstPitch);
// An 8-element row is 16 bytes, so it fills exactly one vector, as a 16-sample row does in the
// 8-bit forms.
void JexCopy8x4Int16Sse2_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch);
void JexCopy8x8Portable_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch);
// An 8-sample row is half a vector, and the SSE2 form loads and stores just that half.
void JexCopy8x8Sse2_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch);
void JexCopy8x8Int16Portable_(const int16_t* src, JexSizeT srcPitch, int16_t* dst,
                              JexSizeT dstPitch);
void JexCopy8x8Int16Sse2_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch);
void JexCopy8x16Portable_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch);
// Same row width as the 8x8 form with twice the rows; the width decides how a row is moved and the
// height only how often.
void JexCopy8x16Sse2_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch);
void JexCopy8x16Int16Portable_(const int16_t* src, JexSizeT srcPitch, int16_t* dst,
                               JexSizeT dstPitch);
void JexCopy8x16Int16Sse2_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch);
void JexCopy16x8Portable_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch);
// The narrowest 8-bit size whose row is a full 16-byte vector.
void JexCopy16x8Sse2_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch);
void JexCopy16x8Int16Portable_(const int16_t* src, JexSizeT srcPitch, int16_t* dst,
                               JexSizeT dstPitch);
void JexCopy16x8Int16Sse2_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch);
void JexCopy16x16Portable_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch);
void JexCopy16x16Sse2_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch);
void JexCopy16x16Int16Portable_(const int16_t* src, JexSizeT srcPitch, int16_t* dst,
                                JexSizeT dstPitch);
// A row is 32 bytes, moved as two vectors, for 16 rows: 32 vector moves in all.
void JexCopy16x16Int16Sse2_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch);
void JexCopy16x32Portable_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch);
void JexCopy16x32Sse2_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch);
void JexCopy16x32Int16Portable_(const int16_t* src, JexSizeT srcPitch, int16_t* dst,
                                JexSizeT dstPitch);
void JexCopy16x32Int16Sse2_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch);
void JexCopy32x16Portable_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch);
// Rows take the same two vectors as those of the 16-wide Int16 forms, since 32 bytes and 16
// elements of two bytes are equal.
void JexCopy32x16Sse2_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch);
void JexCopy32x16Int16Portable_(const int16_t* src, JexSizeT srcPitch, int16_t* dst,
                                JexSizeT dstPitch);
void JexCopy32x16Int16Sse2_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch);
void JexCopy32x32Portable_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch);
void JexCopy32x32Sse2_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch);
void JexCopy32x32Int16Portable_(const int16_t* src, JexSizeT srcPitch, int16_t* dst,
                                JexSizeT dstPitch);
// Neither pointer needs 16-byte alignment in the SSE2 forms, so a block may start at any element
// of a larger buffer.
void JexCopy32x32Int16Sse2_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch);
void JexCopy32x64Portable_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch);
void JexCopy32x64Sse2_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch);
void JexCopy32x64Int16Portable_(const int16_t* src, JexSizeT srcPitch, int16_t* dst,
                                JexSizeT dstPitch);
void JexCopy32x64Int16Sse2_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch);
void JexCopy64x32Portable_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch);
void JexCopy64x32Sse2_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch);
void JexCopy64x32Int16Portable_(const int16_t* src, JexSizeT srcPitch, int16_t* dst,
                                JexSizeT dstPitch);
void JexCopy64x32Int16Sse2_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch);
void JexCopy64x64Portable_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch);
// Four vectors per row over 64 rows, 256 vector moves.
void JexCopy64x64Sse2_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch);
void JexCopy64x64Int16Portable_(const int16_t* src, JexSizeT srcPitch, int16_t* dst,
                                JexSizeT dstPitch);
// The widest row of the set: 64 elements are 128 bytes, or eight vectors. A new fixed size must
// likewise have a row of 4 or 8 bytes or a multiple of 16 to fit the SSE2 row copy.
void JexCopy64x64Int16Sse2_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch);

#endif
