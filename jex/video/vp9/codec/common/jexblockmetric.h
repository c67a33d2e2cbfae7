// Block distortion metrics of the VP9 encoder: the kernels that compare two
// 8-bit blocks (sum of absolute differences, Hadamard-transformed SATD, sum
// of squared differences, SAD over every other row) and one process-wide
// table that gives the kernel of a metric and block size, so that a search
// looks it up once instead of branching on the size at every call.
//
// The table is filled by JexBlockMetricTableInitialize (every encoder
// construction; refilling writes the same values) and read without a lock.
// The kernels themselves are the video kernels' block metrics; the ones with
// processor-specific forms go through the video kernels' jump table.
#ifndef JEX_VIDEO_VP9_CODEC_COMMON_JEXBLOCKMETRIC_H
#define JEX_VIDEO_VP9_CODEC_COMMON_JEXBLOCKMETRIC_H

#include "jex/os/jextypes.h"
#include "jex/video/common/jexblockmetric.h"

#define JEX_BLOCKMETRIC_SAD 0
#define JEX_BLOCKMETRIC_SATD 1
#define JEX_BLOCKMETRIC_SSD 2
#define JEX_BLOCKMETRIC_HALFROW_SAD 3
#define JEX_BLOCKMETRIC_COUNT 4
#define JEX_BLOCKMETRIC_SIZES 7  // log2 of 1, 2, 4, 8, 16, 32, 64
#define JEX_BLOCKMETRIC_UNSUPPORTED 0xFFFFFFFFu

extern "C" {

// [metric][log2 width][log2 height].
extern JexBlockMetricFunc JexVp9BlockDistortionTable[JEX_BLOCKMETRIC_COUNT][JEX_BLOCKMETRIC_SIZES]
                                             [JEX_BLOCKMETRIC_SIZES];

void JexBlockMetricTableInitialize(void);
// The entry of a size no kernel serves: 0xFFFFFFFF, which a search keeping
// the strictly lower cost never selects.
uint32_t JexBlockMetricUnsupported(JEX_BLOCKMETRIC_ARGS);
// SAD of any block size, through the fixed kernels where one exists.
uint32_t JexSadBlock(const uint8_t* a, uint32_t aStride, const uint8_t* b, uint32_t bStride,
                     uint32_t width, uint32_t height);
// value x 2^(d / 3) approximately, d = (qpA mod 256) - (qpB mod 256) in
// -12..19; value unchanged outside that range.
uint32_t JexScaleByQpDelta(uint32_t value, uint32_t qpA, uint32_t qpB);

// Plain portable SAD of a 4x4 and an 8x8 block, called directly.
uint32_t JexSad4x4Generic(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSad8x8Generic(JEX_BLOCKMETRIC_ARGS);
}

#endif
