// Block distortion metrics of the VP9 encoder: the kernels that compare two
// 8-bit blocks (sum of absolute differences, Hadamard-transformed SATD, sum
// of squared differences, SAD over every other row) and one process-wide
// table that gives the kernel of a metric and block size, so that a search
// looks it up once instead of branching on the size at every call.
//
// The table is filled by JexBlockMetricTableInitialize (every encoder
// construction; refilling writes the same values) and read without a lock.
// The kernels that have processor-specific forms are pointers filled by the
// same call (portable forms until then); the others are fixed forms.
#ifndef JEX_VIDEO_VP9_CODEC_COMMON_JEXBLOCKMETRIC_H
#define JEX_VIDEO_VP9_CODEC_COMMON_JEXBLOCKMETRIC_H

#include "jex/os/jextypes.h"

#define JEX_BLOCKMETRIC_SAD 0
#define JEX_BLOCKMETRIC_SATD 1
#define JEX_BLOCKMETRIC_SSD 2
#define JEX_BLOCKMETRIC_HALFROW_SAD 3
#define JEX_BLOCKMETRIC_COUNT 4
#define JEX_BLOCKMETRIC_SIZES 7  // log2 of 1, 2, 4, 8, 16, 32, 64
#define JEX_BLOCKMETRIC_UNSUPPORTED 0xFFFFFFFFu

#define JEX_BLOCKMETRIC_ARGS const uint8_t *a, uint32_t aStride, const uint8_t *b, uint32_t bStride
typedef uint32_t (*JexBlockMetricFunc)(JEX_BLOCKMETRIC_ARGS);

extern "C" {

// [metric][log2 width][log2 height].
extern JexBlockMetricFunc JexBlockMetricTable[JEX_BLOCKMETRIC_COUNT][JEX_BLOCKMETRIC_SIZES]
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

// Sums of absolute differences.
uint32_t JexSadWxH_(const uint8_t* a, uint32_t aStride, const uint8_t* b, uint32_t bStride,
                    uint32_t width, uint32_t height);
uint32_t JexSad4x1_(const uint8_t* a, const uint8_t* b);
uint32_t JexSad4x4_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSad4x8_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSad8x4_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSad8x8_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSad8x16_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSad16x8_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSad16x16_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSad16x32_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSad4x4Generic(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSad8x8Generic(JEX_BLOCKMETRIC_ARGS);
// The sizes with processor-specific forms.
extern JexBlockMetricFunc JexSad32x16_;
extern JexBlockMetricFunc JexSad32x32_;
extern JexBlockMetricFunc JexSad32x64_;
extern JexBlockMetricFunc JexSad64x32_;
extern JexBlockMetricFunc JexSad64x64_;
// (sum |H| + 1) >> 1 over the 4x4 and (sum |H| + 2) >> 2 over the 8x8
// Hadamard transform of the differences a - b.
extern JexBlockMetricFunc JexHad4x4_;
extern JexBlockMetricFunc JexHad8x8_;
// SAD of a 16-byte block against each of 16 packed 16-byte candidates.
void JexSad16x1_x16_(const uint8_t* block, const uint8_t* candidates, uint32_t* sads);

// Sums of squared differences, in 32 bits.
uint32_t JexSsd4x4_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSsd4x8_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSsd8x4_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSsd8x8_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSsd8x16_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSsd16x8_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSsd16x16_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSsd16x32_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSsd32x16_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSsd32x32_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSsd32x64_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSsd64x32_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSsd64x64_(JEX_BLOCKMETRIC_ARGS);
uint32_t JexSsdWxH_(const uint8_t* a, uint32_t aStride, const uint8_t* b, uint32_t bStride,
                    uint32_t width, uint32_t height);
// 16-bit samples (strides in samples); each difference clamped to
// -4096..4095 before squaring.
uint32_t JexSsdWxHInt16_(const int16_t* a, uint32_t aStride, const int16_t* b, uint32_t bStride,
                         uint32_t width, uint32_t height);
}

// For tests and benchmarks: installs the form tagged tag ("C", "SSE2i") of
// the pointer kernel named kernel, or with a null kernel the forms for this
// processor. False, changing nothing, for an unknown kernel or tag or a form
// this processor cannot run.
bool JexBlockMetricForceVariant_(const char* kernel, const char* tag);

#endif
