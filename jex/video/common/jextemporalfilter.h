// Temporal filter kernels: per 16x16 luma block (with its two 8x8 chroma
// blocks of the 4:2:0 frame) they compare the captured block with the same
// block of the previous filtered frame, write the block that will be coded
// and classify each plane as background (static) or not.
//
// Result byte of the full, fast and detection kernels: bit 0 luma is
// background, bit 1 U, bit 2 V. The statistic they write is the luma block
// difference |sum current - sum reference|. d below is the absolute
// difference of two co-located samples; "d > T" compares full values in
// every form of every kernel.
//
// The kernels keep no state and only read the configuration; any number of
// threads may run them on disjoint blocks, each with its own scratch.
#ifndef JEX_VIDEO_COMMON_JEXTEMPORALFILTER_H
#define JEX_VIDEO_COMMON_JEXTEMPORALFILTER_H

#include "jex/os/jextypes.h"
#include "jex/video/common/jexvideocommonconfigauto_gen.h"

#define JEX_TFILTER_PLANES_ARGS                                                                \
  const uint8_t *curY, const uint8_t *curU, const uint8_t *curV, JexSizeT curLumaPitch,        \
      JexSizeT curChromaPitch, const uint8_t *refY, const uint8_t *refU, const uint8_t *refV,  \
      JexSizeT refLumaPitch, JexSizeT refChromaPitch, uint8_t *outY, uint8_t *outU,            \
      uint8_t *outV, JexSizeT outLumaPitch, JexSizeT outChromaPitch
#define JEX_TFILTER_PLANES_PASS                                                                \
  curY, curU, curV, curLumaPitch, curChromaPitch, refY, refU, refV, refLumaPitch,              \
      refChromaPitch, outY, outU, outV, outLumaPitch, outChromaPitch
// The full and detection kernels: the configuration, the planes, the
// statistic, the low bytes of the luma range mapping (slope 0: none) and a
// 16x16 scratch block (pitch 16) for the mapped luma.
#define JEX_TFILTER_ARGS                                                                          \
  const JexTemporalFilter *config, JEX_TFILTER_PLANES_ARGS, uint32_t *statistic, uint32_t minY, \
      uint32_t maxY, uint32_t offsetY, uint32_t base128SlopeY, uint8_t *scratch
#define JEX_TFILTER_PASS \
  config, JEX_TFILTER_PLANES_PASS, statistic, minY, maxY, offsetY, base128SlopeY, scratch
#define JEX_TFILTER_FAST_ARGS \
  const JexTemporalFilter *config, JEX_TFILTER_PLANES_ARGS, uint32_t *statistic
#define JEX_TFILTER_FAST_PASS config, JEX_TFILTER_PLANES_PASS, statistic

typedef uint8_t (*JexTFilterFunc)(JEX_TFILTER_ARGS);
typedef uint8_t (*JexTFilterFastFunc)(JEX_TFILTER_FAST_ARGS);
// The blend kernel on two horizontally adjacent blocks (the planes point at
// the first): the configuration, the planes, a statistic per block.
#define JEX_TFILTER_PAIR_ARGS \
  const JexTemporalFilter *config, JEX_TFILTER_PLANES_ARGS, uint32_t *statistics
#define JEX_TFILTER_PAIR_PASS config, JEX_TFILTER_PLANES_PASS, statistics
typedef uint16_t (*JexTFilterPairFunc)(JEX_TFILTER_PAIR_ARGS);

extern "C" {

// Blends each luma sample with d <= T to (9 ref + 7 cur + 8) >> 4 (the
// current luma range-mapped first when the slope is not 0), each chroma
// sample likewise with the chroma thresholds, and classifies all three
// planes. Through the jump table.
uint8_t JexTFilterProcessYuv420Blk16x16_(JEX_TFILTER_ARGS);
// JexTFilterProcessYuv420Blk16x16_ without range mapping on the 32x16 luma
// block at curY (two 16x16 blocks side by side) and its two 16x8 chroma
// blocks: the first block's result byte in the low byte, the second's in
// the high byte, their statistics in statistics[0] and [1]; every sample as
// the block kernel writes it. Through the jump table.
uint16_t JexTFilterProcessYuv420Blk32x16_(JEX_TFILTER_PAIR_ARGS);
// JexTFilterProcessYuv420Blk32x16_ for a caller that takes the blended
// samples and the statistics alone: the same samples and statistics, and a
// result that says nothing (the installed form's, or 0 where the AVX2 form
// is installed: that one leaves out the background decision's counts).
uint16_t JexTFilterBlendYuv420Blk32x16_(JEX_TFILTER_PAIR_ARGS);
// Averages each sample with d <= T with the reference, rounding up;
// classifies luma only (bits 1 and 2 are never set). Through the jump table.
uint8_t JexTFilterProcessYuv420Blk16x16FastFilter_(JEX_TFILTER_FAST_ARGS);
// Copies the block (luma range-mapped when the slope is not 0) and
// classifies it: 7 when background, else 0 with statistic = the luma block
// threshold + 1.
uint8_t JexTFilterProcessYuv420Blk16x16BkgDetectionOnly_(JEX_TFILTER_ARGS);
// For each plane whose bit is set in planes (1 luma, 2 U, 4 V): out = cur
// when d > threshold, else ref. Other planes are not written. Returns 0.
uint8_t JexTFilterProcessYuv420Blk16x16StrongFilter_(uint32_t threshold, JEX_TFILTER_PLANES_ARGS,
                                                     uint32_t planes);
}

#endif
