// Private to the temporal filter kernels, the jump table and their tests:
// the per-plane step every form shares the decisions of, and the carried
// forms of each kernel.
#ifndef JEX_VIDEO_COMMON_JEXTEMPORALFILTER_IMPL_H
#define JEX_VIDEO_COMMON_JEXTEMPORALFILTER_IMPL_H

#include "jex/video/common/jextemporalfilter.h"

// What a plane step writes for a sample with d <= the blend threshold.
#define JEX_TFILTER_BLEND 0    // (9 ref + 7 cur + 8) >> 4
#define JEX_TFILTER_AVERAGE 1  // (cur + ref + 1) >> 1
#define JEX_TFILTER_COPY 2     // cur, whatever d is
#define JEX_TFILTER_REPLACE 3  // ref

// One size x size block (16 luma, 8 chroma): writes out by mode (samples
// with d > blendT keep cur), adds to *count the samples with d > countC and
// to *sumD the sum of d.
typedef void (*JexTFilterPlaneFunc)(const uint8_t* cur, JexSizeT curPitch, const uint8_t* ref,
                                    JexSizeT refPitch, uint8_t* out, JexSizeT outPitch,
                                    uint32_t size, uint32_t mode, uint32_t blendT, uint32_t countC,
                                    uint32_t* count, uint32_t* sumD);

extern "C" {
void JexTFilterPlanePortable_(const uint8_t* cur, JexSizeT curPitch, const uint8_t* ref,
                              JexSizeT refPitch, uint8_t* out, JexSizeT outPitch, uint32_t size,
                              uint32_t mode, uint32_t blendT, uint32_t countC, uint32_t* count,
                              uint32_t* sumD);
void JexTFilterPlaneSse2_(const uint8_t* cur, JexSizeT curPitch, const uint8_t* ref,
                          JexSizeT refPitch, uint8_t* out, JexSizeT outPitch, uint32_t size,
                          uint32_t mode, uint32_t blendT, uint32_t countC, uint32_t* count,
                          uint32_t* sumD);
void JexTFilterPlaneSse41_(const uint8_t* cur, JexSizeT curPitch, const uint8_t* ref,
                           JexSizeT refPitch, uint8_t* out, JexSizeT outPitch, uint32_t size,
                           uint32_t mode, uint32_t blendT, uint32_t countC, uint32_t* count,
                           uint32_t* sumD);

uint8_t JexTFilterProcessYuv420Blk16x16Portable_(JEX_TFILTER_ARGS);
uint8_t JexTFilterProcessYuv420Blk16x16Sse2_(JEX_TFILTER_ARGS);
uint8_t JexTFilterProcessYuv420Blk16x16Sse41_(JEX_TFILTER_ARGS);
uint8_t JexTFilterProcessYuv420Blk16x16Avx2_(JEX_TFILTER_ARGS);
uint16_t JexTFilterProcessYuv420Blk32x16Portable_(JEX_TFILTER_PAIR_ARGS);
uint16_t JexTFilterProcessYuv420Blk32x16Sse41_(JEX_TFILTER_PAIR_ARGS);
uint16_t JexTFilterProcessYuv420Blk32x16Avx2_(JEX_TFILTER_PAIR_ARGS);
// The AVX2 pair form's blend alone (JexTFilterBlendYuv420Blk32x16_).
uint16_t JexTFilterBlendYuv420Blk32x16Avx2_(JEX_TFILTER_PAIR_ARGS);
uint8_t JexTFilterProcessYuv420Blk16x16FastFilterPortable_(JEX_TFILTER_FAST_ARGS);
uint8_t JexTFilterProcessYuv420Blk16x16FastFilterSse41_(JEX_TFILTER_FAST_ARGS);
uint8_t JexTFilterProcessYuv420Blk16x16BkgDetectionOnlyPortable_(JEX_TFILTER_ARGS);
uint8_t JexTFilterProcessYuv420Blk16x16BkgDetectionOnlySse2_(JEX_TFILTER_ARGS);
uint8_t JexTFilterProcessYuv420Blk16x16StrongFilterPortable_(uint32_t threshold,
                                                             JEX_TFILTER_PLANES_ARGS,
                                                             uint32_t planes);
uint8_t JexTFilterProcessYuv420Blk16x16StrongFilterSse2_(uint32_t threshold,
                                                         JEX_TFILTER_PLANES_ARGS, uint32_t planes);
}

#endif
