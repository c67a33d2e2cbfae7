// Intra prediction: one square block of an 8-bit plane (N = 4, 8, 16 or 32)
// predicted from the reconstructed pixels above it and to its left, for the
// ten VP9 intra modes (0 DC, 1 V, 2 H, 3 D45, 4 D135, 5 D117, 6 D153, 7 D207,
// 8 D63, 9 TM), with the VP9 formulas.
//
// Missing edges take defaults: the row above (and above-right) 127, the
// left column 129, the above-left pixel 129 when only the row above exists
// and 127 when the row above is missing; DC with neither edge is 128. A
// kernel reads above[-1 .. N-1] (above[0 .. 7] for the 4x4 above-right
// forms) and left[i * leftStride]; a null pointer means the edge is missing.
// The kernels other than V and H are reached through the slots of
// JexVp9CodecCommonOptimizedFunctionsJumpTable; the drivers read the slot at
// every call. Stateless and reentrant.
#ifndef JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9INTRA_H
#define JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9INTRA_H

#include "jex/os/jextypes.h"

extern "C" {

// Predicts the N x N block (N = 1 << log2N) at ref into dst, gathering the
// edges from the picture at ref - refStride and ref - 1. aboveCount and
// leftCount are the pixels of the row above and of the left column that lie
// inside the picture (0: the edge is missing); an edge that the mode reads
// further than that is extended with its last pixel. aboveRight (4x4 blocks
// with the row above only) lets D45 and D63 read the four pixels above and
// to the right.
void JexVp9PredictIntra_(uint8_t* dst, uint32_t dstStride, const uint8_t* ref, uint32_t refStride,
                         uint8_t log2N, uint32_t aboveCount, uint32_t leftCount, uint8_t aboveRight,
                         uint8_t mode);
// The same with the edges read straight from the picture, which the caller
// guarantees to hold every pixel the mode reads.
void JexVp9PredictIntraDirect_(uint8_t* dst, uint32_t dstStride, const uint8_t* ref,
                               uint32_t refStride, uint8_t log2N, uint8_t haveAbove,
                               uint8_t haveLeft, uint8_t aboveRight, uint8_t mode);

// The two kernels with one form, called directly.
void JexVp9IntraGetPredV_(uint8_t* dst, uint32_t dstStride, uint32_t n, const uint8_t* above);
void JexVp9IntraGetPredH_(uint8_t* dst, uint32_t dstStride, uint32_t n, const uint8_t* left,
                          uint32_t leftStride);
}

#endif
