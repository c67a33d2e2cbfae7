// Inter prediction: the luma block and the two chroma blocks of one coding
// block of a 4:2:0 picture, predicted from one reference picture or from
// two whose predictions are averaged, into the destination planes.
// References may differ in size from the current picture (up to twice as
// large, down to a sixteenth); they are then read through scaled filtering.
//
// Vectors are JexVp9Mv, in eighths of a luma sample (the same numbers are
// sixteenths of a chroma sample). Scales are 14-bit fixed point (16384: the
// reference has the current size); phases are the sixteenths of the scaled
// top-left position. The intermediate block belongs to the caller: at least
// the block's width and (height + 7) rows unscaled, 134 rows at scale 2.
// Stateless; concurrent callers pass separate intermediates.
#ifndef JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9INTERPRED_H
#define JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9INTERPRED_H

#include "jex/os/jextypes.h"
#include "jex/video/vp9/codec/common/jexvp9framebuffer.h"
#include "jex/video/vp9/codec/common/jexvp9mvref.h"

// Results of JexVp9PredictInter_.
#define JEX_VP9_INTERPRED_OK 0
#define JEX_VP9_INTERPRED_MISSING_REFERENCE 3
#define JEX_VP9_INTERPRED_BAD_REFERENCE_SIZE 11

extern "C" {

// Predicts the bw x bh block at (x, y) of a W x H picture. subType: 0 whole
// block, 1 two 8x4 halves, 2 two 4x8 halves, 3 four 4x4 quarters (the
// caller has copied each vector into the sub-blocks it covers). references:
// entry n - 1 serves reference frame n; an entry may be null. Returns 0, 3
// when a used entry is null (slot 1: the slot-0 prediction stays) or 11 when
// a reference's size is outside the allowed ratios. Reads never leave a
// reference's picture and border: where a block would, the samples come
// from the nearest edge.
int32_t JexVp9PredictInter_(uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, uint32_t lumaStride,
                            uint32_t chromaStride, uint32_t bw, uint32_t bh, uint32_t width,
                            uint32_t height, uint32_t subType, uint8_t* intermediate,
                            uint32_t intermediateStride, int32_t x, int32_t y,
                            JexVp9FrameBuffer* const* references, const JexVp9BlockModeInfo* mode,
                            const JexVp9BlockMotion* motion);

// The same, writing only the first visibleWidth x visibleHeight luma
// samples of a whole block (subType 0) from a reference of the picture's
// size, and the chroma samples of the 8x8 chroma blocks they touch: the
// decoder's blocks that overhang the picture's 8x8 grid. The vector clamp
// still takes the whole block's size. Both visible sizes are multiples of
// 8 and at least 8.
int32_t JexVp9PredictInterVisible_(uint8_t* dstY, uint8_t* dstU, uint8_t* dstV,
                                   uint32_t lumaStride, uint32_t chromaStride, uint32_t bw,
                                   uint32_t bh, uint32_t width, uint32_t height, uint32_t subType,
                                   uint8_t* intermediate, uint32_t intermediateStride, int32_t x,
                                   int32_t y, JexVp9FrameBuffer* const* references,
                                   const JexVp9BlockModeInfo* mode, const JexVp9BlockMotion* motion,
                                   uint32_t visibleWidth, uint32_t visibleHeight);

// One block of one plane. The caller guarantees every position and buffer:
// the reference is read up to w + 8 samples beyond the block (twice that
// at scale 2).
void JexVp9InterPredictBlock_(const uint8_t* reference, uint32_t referenceStride,
                              uint8_t* intermediate, uint32_t intermediateStride, uint32_t kind,
                              const JexVp9Mv* mv, int32_t x, int32_t y, uint32_t w, uint32_t h,
                              uint32_t xScale, uint32_t yScale, uint32_t xPhase, uint32_t yPhase,
                              uint8_t* dst, uint32_t dstStride);
void JexVp9InterPredictChromaBlocks_(const uint8_t* referenceU, const uint8_t* referenceV,
                                     uint32_t referenceStride, uint8_t* intermediate,
                                     uint32_t intermediateStride, uint32_t kind, const JexVp9Mv* mv,
                                     int32_t x, int32_t y, uint32_t w, uint32_t h, uint32_t xScale,
                                     uint32_t yScale, uint32_t xPhase, uint32_t yPhase,
                                     uint8_t* dstU, uint8_t* dstV, uint32_t dstStride);
// The same, averaged into the destination: (old + new + 1) >> 1.
void JexVp9InterPredictBlockAverage_(const uint8_t* reference, uint32_t referenceStride,
                                     uint8_t* intermediate, uint32_t intermediateStride,
                                     uint32_t kind, int32_t x, int32_t y, const JexVp9Mv* mv,
                                     uint32_t w, uint32_t h, uint32_t xScale, uint32_t yScale,
                                     uint32_t xPhase, uint32_t yPhase, uint8_t* dst,
                                     uint32_t dstStride);
void JexVp9InterPredictChromaBlocksAverage_(const uint8_t* referenceU, const uint8_t* referenceV,
                                            uint32_t referenceStride, uint8_t* intermediate,
                                            uint32_t intermediateStride, uint32_t kind, int32_t x,
                                            int32_t y, const JexVp9Mv* mv, uint32_t w, uint32_t h,
                                            uint32_t xScale, uint32_t yScale, uint32_t xPhase,
                                            uint32_t yPhase, uint8_t* dstU, uint8_t* dstV,
                                            uint32_t dstStride);
}

#endif
