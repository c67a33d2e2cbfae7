// Block fill, difference and add entry points: each picks the fixed-size
// kernel of the video common block kernels for the shapes that have one and
// the general row loop for every other shape. Pitches of 8-bit blocks count
// bytes, of 16-bit blocks elements; a width or height of 0 writes nothing.
#ifndef JEX_VIDEO_VP9_CODEC_COMMON_JEXBLOCKOPS_H
#define JEX_VIDEO_VP9_CODEC_COMMON_JEXBLOCKOPS_H

#include "jex/os/jextypes.h"

extern "C" {

// dst = clip(pred + res) to 0..255.
void JexAddBlock(const uint8_t* pred, uint32_t predStride, const int16_t* res, uint32_t resStride,
                 uint8_t* dst, uint32_t dstStride, uint32_t width, uint32_t height);
// dst = src - pred, as 16-bit values.
void JexDiffBlock(const uint8_t* src, uint32_t srcStride, const uint8_t* pred, uint32_t predStride,
                  int16_t* dst, uint32_t dstStride, uint32_t width, uint32_t height);
// Every byte of the block = value.
void JexMemSetBlock(uint8_t* dst, uint32_t stride, uint32_t width, uint32_t height, uint8_t value);
// Every 16-bit element of the block = the low 16 bits of value.
void JexMemSetBlockInt16(int16_t* dst, uint32_t stride, uint32_t width, uint32_t height,
                         int32_t value);
void JexMemZeroBlock(uint8_t* dst, uint32_t stride, uint32_t width, uint32_t height);
void JexMemZeroBlockInt16(int16_t* dst, uint32_t stride, uint32_t width, uint32_t height);
// Clears two 16-bit blocks of the same geometry.
void JexMemZeroBlockInt16Dual(int16_t* a, int16_t* b, uint32_t stride, uint32_t width,
                              uint32_t height);
}

#endif
