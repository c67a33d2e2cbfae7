// Sums of squared differences between two blocks of 8-bit samples, the
// measure the decisions price every coded candidate with.
#ifndef JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCSSE_H
#define JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCSSE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The sum over `rows` rows of `width` samples (width 4, 8, 16, 32 or 64)
// of (a - b)^2; exact (at most 64 x 64 x 255^2, inside 32 bits).
uint32_t JexVp9EncBlockSse_(const uint8_t* a, uint32_t aStride, const uint8_t* b,
                                uint32_t bStride, uint32_t width, uint32_t rows);

// The sum of (a - b) and the sum of (a - b)^2 over an 8x8 block: the
// moments of a residual, whose variance follows.
void JexVp9EncBlockMoments8x8_(const uint8_t* a, uint32_t aStride, const uint8_t* b,
                               uint32_t bStride, int32_t* sum, uint32_t* squares);

#ifdef __cplusplus
}
#endif

#endif  // JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCSSE_H
