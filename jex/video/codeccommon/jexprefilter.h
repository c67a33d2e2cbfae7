// Pre-filter passes: the encoder cleans each captured frame before coding
// it. A temporal pass walks a slice of 16x16 blocks (each with its two 8x8
// chroma blocks), runs one temporal filter kernel per block against the
// previous filtered frame and keeps the per-block bookkeeping; a second pass
// may filter background blocks harder and low-pass the luma with a strength
// that follows each block's quantiser.
//
// Each encoder worker runs a pass over its own block range with its own
// scratch; the planes are shared, the ranges never overlap, and a range's
// block records are touched only by its pass.
#ifndef JEX_VIDEO_CODECCOMMON_JEXPREFILTER_H
#define JEX_VIDEO_CODECCOMMON_JEXPREFILTER_H

#include "jex/os/jextypes.h"
#include "jex/video/common/jexvideocommonconfigauto_gen.h"

// The members of the encoder's per-block pre-processing record that the
// passes read and write (the encoder keeps its own members after these).
typedef struct JexPreProcessingBlock {
  uint8_t filterFlags;       // bits 0-6 the temporal kernel's result; bit 7 the encoder's
  uint8_t background;        // bit 0 background; bits 4-7 background neighbours (0-8)
  int16_t qp;                // the block's quantiser
  uint32_t filterStatistic;  // the luma block difference the kernel wrote
} JexPreProcessingBlock;

extern "C" {

// Blocks first..last (raster order, blocksPerRow to a row; log2BlockSize
// must be 4). filterEnabled false: maps luma through the dynamic range into
// the output (and the second luma output when copyLuma), copies chroma, and
// returns 0. Otherwise runs the full filter (when the filter is on,
// allowFilter and not skipFilter) or the detection-only kernel per block,
// replaces bits 0-6 of each block's flags by its result, sets *maxStatistic
// to the largest block statistic and returns the count of blocks whose
// three low flag bits are set. A log2BlockSize other than 4 writes nothing
// and returns 0.
uint32_t JexVideoCodecCommonTemporalFilterPass(
    JexPreProcessingBlock* blocks, const JexTemporalFilter* filter, const JexDynamicRange* range,
    const uint8_t* curY, const uint8_t* curU, const uint8_t* curV, JexSizeT curLumaStride,
    JexSizeT curChromaStride, uint8_t* secondY, JexSizeT secondStride, uint8_t* scratch,
    const uint8_t* prevY, const uint8_t* prevU, const uint8_t* prevV, JexSizeT prevLumaStride,
    JexSizeT prevChromaStride, uint8_t* outY, uint8_t* outU, uint8_t* outV, JexSizeT outLumaStride,
    JexSizeT outChromaStride, uint32_t first, uint32_t last, uint32_t blocksPerRow,
    uint32_t log2BlockSize, bool filterEnabled, bool copyLuma, bool skipFilter,
    uint32_t* maxStatistic, bool allowFilter);
// The same with the fast filter (no range mapping); filterEnabled false
// copies all three planes.
uint32_t JexVideoCodecCommonFastTemporalFilterPass(
    JexPreProcessingBlock* blocks, const JexTemporalFilter* filter, const JexDynamicRange* range,
    const uint8_t* curY, const uint8_t* curU, const uint8_t* curV, JexSizeT curLumaStride,
    JexSizeT curChromaStride, uint8_t* secondY, JexSizeT secondStride, uint8_t* scratch,
    const uint8_t* prevY, const uint8_t* prevU, const uint8_t* prevV, JexSizeT prevLumaStride,
    JexSizeT prevChromaStride, uint8_t* outY, uint8_t* outU, uint8_t* outV, JexSizeT outLumaStride,
    JexSizeT outChromaStride, uint32_t first, uint32_t last, uint32_t blocksPerRow,
    uint32_t log2BlockSize, bool filterEnabled, bool copyLuma, bool skipFilter,
    uint32_t* maxStatistic, bool allowFilter);
// Strong temporal filter of the background blocks (filter on, allowFilter,
// strongEnabled, no range mapping), then the spatial low-pass of each output
// luma block into spatialY by the block's strength (a copy below strength
// 2, or for every block when strongEnabled is false); nothing spatial for
// level None.
void JexVideoCodecCommonStrongBackgroundFilterPass(
    JexPreProcessingBlock* blocks, const JexTemporalFilter* filter, const JexDynamicRange* range,
    const uint8_t* curY, const uint8_t* curU, const uint8_t* curV, JexSizeT curLumaStride,
    JexSizeT curChromaStride, const uint8_t* prevY, const uint8_t* prevU, const uint8_t* prevV,
    JexSizeT prevLumaStride, JexSizeT prevChromaStride, uint8_t* spatialY, JexSizeT spatialStride,
    uint8_t* scratch, uint8_t* outY, uint8_t* outU, uint8_t* outV, JexSizeT outLumaStride,
    JexSizeT outChromaStride, uint32_t first, uint32_t last, uint32_t blocksPerRow,
    uint32_t blockRows, uint32_t log2BlockSize, bool strongEnabled, JexSpatialFilter level,
    bool allowFilter);
// The whole luma plane through the low-pass of strength(60, level, 0), or
// copied below strength 2; width and height are multiples of 16.
void JexVideoCodecCommonSpatialFilterFramePass(const uint8_t* src, JexSizeT srcStride,
                                               uint8_t* dst, JexSizeT dstStride,
                                               JexSpatialFilter level, uint8_t* scratch,
                                               uint32_t width, uint32_t height);
// The low-pass strength for a block's quantiser, the spatial filter level
// and its number of background neighbours; at most 10.
uint32_t JexVideoCodecCommonSpatialFilterStrength(int16_t qp, JexSpatialFilter level,
                                                  uint32_t backgroundNeighbours);
}

#endif
