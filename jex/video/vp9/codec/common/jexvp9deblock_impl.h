// Private to the edge kernels, the jump table and their tests: the portable
// forms with their column and row routines, and the SSE4.1 forms with their
// sub-kernels.
#ifndef JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9DEBLOCK_IMPL_H
#define JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9DEBLOCK_IMPL_H

#include "jex/os/jextypes.h"
#include "jex/video/vp9/codec/common/jexvp9deblock.h"

extern "C" {

// The reference (jexvp9deblock_portable.cpp). The slot forms loop over the
// columns (rows) and hand each one to its routine.
void JexVp9DeblockHorizontalEdgePortable_(JEX_VP9_DEBLOCK_EDGE_ARGS);
void JexVp9DeblockVerticalEdgePortable_(JEX_VP9_DEBLOCK_EDGE_ARGS);
void JexVp9DeblockHorizontalEdgeDual8Portable_(JEX_VP9_DEBLOCK_DUAL8_ARGS);
void JexVp9DeblockVerticalEdgeDual8Portable_(JEX_VP9_DEBLOCK_DUAL8_ARGS);

// One column across a horizontal edge (neighbours stride bytes apart).
void JexVp9DeblockHorizontalEdgeColumn_(uint8_t* q0Pixel, int64_t stride, uint8_t limit,
                                        uint8_t blimit, uint8_t thresh, int32_t filterSizeCode);
// One row across a vertical edge (neighbours are adjacent bytes).
void JexVp9DeblockVerticalEdgeRow_(uint8_t* q0Pixel, uint8_t limit, uint8_t blimit, uint8_t thresh,
                                   int32_t filterSizeCode);
// The high-edge-variance test and the narrow filter on one column (row)
// whose q0, q1, p0 and p1 have been read; writes p1, p0, q0 and q1.
void JexVp9DeblockNarrowFilterColumn_(uint8_t* q0Pixel, int64_t stride, uint8_t thresh, uint8_t q0,
                                      uint8_t q1, uint8_t p0, uint8_t p1);
void JexVp9DeblockNarrowFilterRow_(uint8_t* q0Pixel, uint8_t thresh, uint8_t q0, uint8_t q1,
                                   uint8_t p0, uint8_t p1);

// The SSE4.1 forms (jexvp9deblock_sse41.cpp): 16, 8 or 4 columns (rows) per
// pass without a branch per column; 1 to 3 left over go to the portable form.
void JexVp9DeblockHorizontalEdgeSse41_(JEX_VP9_DEBLOCK_EDGE_ARGS);
void JexVp9DeblockVerticalEdgeSse41_(JEX_VP9_DEBLOCK_EDGE_ARGS);
void JexVp9DeblockHorizontalEdgeDual8Sse41_(JEX_VP9_DEBLOCK_DUAL8_ARGS);
void JexVp9DeblockVerticalEdgeDual8Sse41_(JEX_VP9_DEBLOCK_DUAL8_ARGS);

// The sub-kernels. N16 takes two parameter sets (columns 0..7 and 8..15),
// N8 and N4 one; Dual8 filters eight columns (rows) at each pointer.
#define JEX_VP9_DEBLOCK_N16_ARGS                                                     \
  uint8_t *pixels, int64_t stride, uint8_t limit0, uint8_t blimit0, uint8_t thresh0, \
      uint8_t limit1, uint8_t blimit1, uint8_t thresh1
#define JEX_VP9_DEBLOCK_N_ARGS \
  uint8_t *pixels, int64_t stride, uint8_t limit, uint8_t blimit, uint8_t thresh
#define JEX_VP9_DEBLOCK_SUBDUAL8_ARGS \
  uint8_t *pixels0, uint8_t *pixels1, int64_t stride, uint8_t limit, uint8_t blimit, uint8_t thresh
void JexVp9DeblockHorizontalEdgeS1N16_(JEX_VP9_DEBLOCK_N16_ARGS);
void JexVp9DeblockHorizontalEdgeS1N8_(JEX_VP9_DEBLOCK_N_ARGS);
void JexVp9DeblockHorizontalEdgeS1N4_(JEX_VP9_DEBLOCK_N_ARGS);
void JexVp9DeblockHorizontalEdgeS1Dual8_(JEX_VP9_DEBLOCK_SUBDUAL8_ARGS);
void JexVp9DeblockHorizontalEdgeS2N16_(JEX_VP9_DEBLOCK_N16_ARGS);
void JexVp9DeblockHorizontalEdgeS2N8_(JEX_VP9_DEBLOCK_N_ARGS);
void JexVp9DeblockHorizontalEdgeS2N4_(JEX_VP9_DEBLOCK_N_ARGS);
void JexVp9DeblockHorizontalEdgeS2Dual8_(JEX_VP9_DEBLOCK_SUBDUAL8_ARGS);
void JexVp9DeblockHorizontalEdgeS3N16_(JEX_VP9_DEBLOCK_N16_ARGS);
void JexVp9DeblockHorizontalEdgeS3N8_(JEX_VP9_DEBLOCK_N_ARGS);
void JexVp9DeblockHorizontalEdgeS3N4_(JEX_VP9_DEBLOCK_N_ARGS);
void JexVp9DeblockHorizontalEdgeS3Dual8_(JEX_VP9_DEBLOCK_SUBDUAL8_ARGS);
void JexVp9DeblockVerticalEdgeS1N16_(JEX_VP9_DEBLOCK_N16_ARGS);
void JexVp9DeblockVerticalEdgeS1N8_(JEX_VP9_DEBLOCK_N_ARGS);
void JexVp9DeblockVerticalEdgeS1N4_(JEX_VP9_DEBLOCK_N_ARGS);
void JexVp9DeblockVerticalEdgeS1Dual8_(JEX_VP9_DEBLOCK_SUBDUAL8_ARGS);
void JexVp9DeblockVerticalEdgeS2N16_(JEX_VP9_DEBLOCK_N16_ARGS);
void JexVp9DeblockVerticalEdgeS2N8_(JEX_VP9_DEBLOCK_N_ARGS);
void JexVp9DeblockVerticalEdgeS2N4_(JEX_VP9_DEBLOCK_N_ARGS);
void JexVp9DeblockVerticalEdgeS2Dual8_(JEX_VP9_DEBLOCK_SUBDUAL8_ARGS);
void JexVp9DeblockVerticalEdgeS3N8_(JEX_VP9_DEBLOCK_N_ARGS);
void JexVp9DeblockVerticalEdgeS3N4_(JEX_VP9_DEBLOCK_N_ARGS);
}

#endif
