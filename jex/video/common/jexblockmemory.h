// Block memory kernels: copy, fill and clear rectangular blocks of 8-bit
// samples or 16-bit coefficients between buffers with independent pitches.
//
// Forms without "Int16" take pitches in bytes; "Int16" forms take them in
// elements. A block WxH has W elements per row and H rows. Source and
// destination blocks must not overlap. None fails; a width or height of 0
// writes nothing.
#ifndef JEX_VIDEO_COMMON_JEXBLOCKMEMORY_H
#define JEX_VIDEO_COMMON_JEXBLOCKMEMORY_H

#include "jex/os/jextypes.h"

// Size dispatchers: a fixed kernel for the thirteen fixed sizes, the generic
// row copy for every other shape.
void JexCopyBlock(const uint8_t* src, uint32_t srcPitch, uint8_t* dst, uint32_t dstPitch,
                  uint32_t width, uint32_t height);
// Pitches, width and height all count int16_t elements, so a pitch of 64 puts the next row 128
// bytes further on. A pitch given in bytes would step twice as far as intended. The sizes are
// 32-bit here, while the kernels below take JexSizeT.
void JexCopyBlockInt16(const int16_t* src, uint32_t srcPitch, int16_t* dst, uint32_t dstPitch,
                       uint32_t width, uint32_t height);

// Takes the shape at run time, so it also serves sizes that have no fixed copy, such as 2x2 or
// 12x16. A block spans (height - 1) * pitch + width bytes from its pointer: 8x4 with a pitch of 32
// reaches 3 * 32 + 8 = 104 bytes. Each buffer must hold that span for its own pitch.
void JexCopyWxH_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch,
                 JexSizeT width, JexSizeT height);
// The span is counted in elements: 8x4 with a pitch of 32 reaches 104 elements, or 208 bytes. The
// two pitches may differ, so a block can move between a wide picture buffer and a tightly packed
// one.
void JexCopyWxHInt16_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch,
                      JexSizeT width, JexSizeT height);
// Pitch, width and height share one type, so swapped arguments still compile. The order is pitch,
// width, height, with the fill value last.
void JexMemSetWxH_(uint8_t* dst, JexSizeT pitch, JexSizeT width, JexSizeT height, uint8_t value);
// The value is a whole 16-bit element, not a repeated byte: a fill with 1 means 0x0001 per
// element, where a byte fill with 1 would leave 0x0101.
void JexMemSetWxHInt16_(int16_t* dst, JexSizeT pitch, JexSizeT width, JexSizeT height,
                        int16_t value);
// Clears a rectangle, unlike the contiguous JexMemZero_: with a pitch of 32 and a width of 8, the
// 24 bytes between the end of one row and the start of the next are outside the block.
void JexMemZeroWxH_(uint8_t* dst, JexSizeT pitch, JexSizeT width, JexSizeT height);
// Sizes are in elements here but in bytes for JexMemZero_. A packed 16x16 block (pitch 16) holds
// 256 elements, which is a JexMemZero_ count of 512.
void JexMemZeroWxHInt16_(int16_t* dst, JexSizeT pitch, JexSizeT width, JexSizeT height);
// Clears count contiguous bytes.
void JexMemZero_(void* dst, JexSizeT count);
// Clears count bytes at each of the two places.
void JexMemZeroDual_(void* first, void* second, JexSizeT count);
// Clears the same int16 block shape at each of the two places.
void JexMemZeroWxHInt16Dual_(int16_t* first, int16_t* second, JexSizeT pitch, JexSizeT width,
                             JexSizeT height);

// Fixed sizes.
void JexCopy4x4_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch);
// A row is 4 elements, or 8 bytes, the same row size as an 8-bit copy of width 8.
void JexCopy4x4Int16_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch);
// The width comes first in the name: 4 samples across, 8 rows down. JexCopy8x4_ has the same
// signature, so confusing the two compiles but covers a different area.
void JexCopy4x8_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch);
void JexCopy4x8Int16_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch);
void JexCopy8x4_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch);
void JexCopy8x4Int16_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch);
void JexCopy8x8_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch);
void JexCopy8x8Int16_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch);
void JexCopy8x16_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch);
void JexCopy8x16Int16_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch);
void JexCopy16x8_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch);
void JexCopy16x8Int16_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch);
void JexCopy16x16_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch);
void JexCopy16x16Int16_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch);
void JexCopy16x32_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch);
void JexCopy16x32Int16_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch);
void JexCopy32x16_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch);
void JexCopy32x16Int16_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch);
void JexCopy32x32_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch);
void JexCopy32x32Int16_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch);
void JexCopy32x64_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch);
void JexCopy32x64Int16_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch);
void JexCopy64x32_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch);
void JexCopy64x32Int16_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch);
void JexCopy64x64_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch);
// The largest fixed copy: 64 rows of 128 bytes, 8192 bytes of payload. With a pitch of 64 elements
// the block is contiguous.
void JexCopy64x64Int16_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch);
// The fixed fills cover the same thirteen sizes as the fixed copies, plus the small shapes at the
// end of the group. The shape is in the name, so the pitch and the value are all the caller
// passes.
void JexMemSet4x4_(uint8_t* dst, JexSizeT pitch, uint8_t value);
void JexMemSet4x4Int16_(int16_t* dst, JexSizeT pitch, int16_t value);
void JexMemSet4x8_(uint8_t* dst, JexSizeT pitch, uint8_t value);
void JexMemSet4x8Int16_(int16_t* dst, JexSizeT pitch, int16_t value);
void JexMemSet8x4_(uint8_t* dst, JexSizeT pitch, uint8_t value);
void JexMemSet8x4Int16_(int16_t* dst, JexSizeT pitch, int16_t value);
void JexMemSet8x8_(uint8_t* dst, JexSizeT pitch, uint8_t value);
void JexMemSet8x8Int16_(int16_t* dst, JexSizeT pitch, int16_t value);
void JexMemSet8x16_(uint8_t* dst, JexSizeT pitch, uint8_t value);
void JexMemSet8x16Int16_(int16_t* dst, JexSizeT pitch, int16_t value);
void JexMemSet16x8_(uint8_t* dst, JexSizeT pitch, uint8_t value);
void JexMemSet16x8Int16_(int16_t* dst, JexSizeT pitch, int16_t value);
void JexMemSet16x16_(uint8_t* dst, JexSizeT pitch, uint8_t value);
void JexMemSet16x16Int16_(int16_t* dst, JexSizeT pitch, int16_t value);
void JexMemSet16x32_(uint8_t* dst, JexSizeT pitch, uint8_t value);
void JexMemSet16x32Int16_(int16_t* dst, JexSizeT pitch, int16_t value);
void JexMemSet32x16_(uint8_t* dst, JexSizeT pitch, uint8_t value);
void JexMemSet32x16Int16_(int16_t* dst, JexSizeT pitch, int16_t value);
void JexMemSet32x32_(uint8_t* dst, JexSizeT pitch, uint8_t value);
void JexMemSet32x32Int16_(int16_t* dst, JexSizeT pitch, int16_t value);
void JexMemSet32x64_(uint8_t* dst, JexSizeT pitch, uint8_t value);
void JexMemSet32x64Int16_(int16_t* dst, JexSizeT pitch, int16_t value);
void JexMemSet64x32_(uint8_t* dst, JexSizeT pitch, uint8_t value);
void JexMemSet64x32Int16_(int16_t* dst, JexSizeT pitch, int16_t value);
void JexMemSet64x64_(uint8_t* dst, JexSizeT pitch, uint8_t value);
void JexMemSet64x64Int16_(int16_t* dst, JexSizeT pitch, int16_t value);
// 2x2 has a fill but no fixed copy, so a 2x2 copy goes through the generic form.
void JexMemSet2x2_(uint8_t* dst, JexSizeT pitch, uint8_t value);
void JexMemSet2x2Int16_(int16_t* dst, JexSizeT pitch, int16_t value);
// 4x2 has this 8-bit fill alone: there is no Int16 fill and no fixed clear of that shape, so those
// need the WxH forms.
void JexMemSet4x2_(uint8_t* dst, JexSizeT pitch, uint8_t value);
void JexMemZero4x4_(uint8_t* dst, JexSizeT pitch);
// Clears 4 rows of 8 bytes. The pitch is still in elements, so a packed block has a pitch of 4,
// not 8.
void JexMemZero4x4Int16_(int16_t* dst, JexSizeT pitch);
void JexMemZero4x8_(uint8_t* dst, JexSizeT pitch);
void JexMemZero4x8Int16_(int16_t* dst, JexSizeT pitch);
void JexMemZero8x4_(uint8_t* dst, JexSizeT pitch);
void JexMemZero8x4Int16_(int16_t* dst, JexSizeT pitch);
void JexMemZero8x8_(uint8_t* dst, JexSizeT pitch);
void JexMemZero8x8Int16_(int16_t* dst, JexSizeT pitch);
void JexMemZero8x16_(uint8_t* dst, JexSizeT pitch);
void JexMemZero8x16Int16_(int16_t* dst, JexSizeT pitch);
void JexMemZero16x8_(uint8_t* dst, JexSizeT pitch);
void JexMemZero16x8Int16_(int16_t* dst, JexSizeT pitch);
void JexMemZero16x16_(uint8_t* dst, JexSizeT pitch);
void JexMemZero16x16Int16_(int16_t* dst, JexSizeT pitch);
void JexMemZero16x32_(uint8_t* dst, JexSizeT pitch);
void JexMemZero16x32Int16_(int16_t* dst, JexSizeT pitch);
void JexMemZero32x16_(uint8_t* dst, JexSizeT pitch);
void JexMemZero32x16Int16_(int16_t* dst, JexSizeT pitch);
void JexMemZero32x32_(uint8_t* dst, JexSizeT pitch);
void JexMemZero32x32Int16_(int16_t* dst, JexSizeT pitch);
void JexMemZero32x64_(uint8_t* dst, JexSizeT pitch);
void JexMemZero32x64Int16_(int16_t* dst, JexSizeT pitch);
void JexMemZero64x32_(uint8_t* dst, JexSizeT pitch);
void JexMemZero64x32Int16_(int16_t* dst, JexSizeT pitch);
void JexMemZero64x64_(uint8_t* dst, JexSizeT pitch);
void JexMemZero64x64Int16_(int16_t* dst, JexSizeT pitch);
// The 2x2 clear exists for 8-bit samples only. For 16-bit elements, use JexMemSet2x2Int16_ with a
// value of 0 or JexMemZeroWxHInt16_.
void JexMemZero2x2_(uint8_t* dst, JexSizeT pitch);

#endif
