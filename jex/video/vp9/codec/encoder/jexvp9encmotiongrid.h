// The hierarchical motion grid: a coarse motion search of a layer's 16x16
// blocks on pictures a quarter of the layer's size in each direction, run
// before the layer is coded so that its searches start near the motion.
// One 16x16 block is 4x4 samples there; each is matched with a window of
// `window` samples centred on it. The first pass searches every
// sparseX-th block of every sparseY-th row in full over +-rangeX by
// +-rangeY samples; the second gives every block the best of the vectors
// of the searched blocks around it (and zero), refined by one sample.
// Background blocks keep the zero vector and are not searched. Costs are
// the window's SAD plus weight x (|dx| + |dy|), weight following the
// quantiser (a coarse quantiser makes short vectors cheaper to code).
//
// Lifecycle: built with the layer, parameters set per picture, the two
// passes over row ranges (threads may run ranges of their own, the second
// pass after every range of the first has finished), destructed with the
// layer. No locks.
#ifndef JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCMOTIONGRID_H
#define JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCMOTIONGRID_H

#include "jex/os/jexallocator.h"
#include "jex/os/jextypes.h"
#include "jex/video/vp9/codec/common/jexvp9mvref.h"

typedef struct JexVp9MotionGrid {
  uint32_t cols, rows;        // 16x16 blocks of the layer
  uint32_t sparseX, sparseY;  // the first pass's block steps
  int32_t rangeX, rangeY;     // its search range, quarter-size samples
  uint32_t window;            // side of the matched window, quarter-size samples
  uint32_t temporalLayer, quantiserClass, weight;
  uint8_t* background;  // per block, 1: background (zero vector, never searched)
  JexVp9Mv* vectors;    // per block, quarter-size samples
  uint32_t* costs;      // per block, of its vector
  JexAllocator* allocator;
} JexVp9MotionGrid;

extern "C" {

// Null, nothing held, when an allocation fails or a parameter is 0.
JexVp9MotionGrid* JexVp9MotionGridConstruct(JexVp9MotionGrid* grid, uint32_t cols, uint32_t rows,
                                            uint32_t sparseX, uint32_t sparseY, uint32_t rangeX,
                                            uint32_t rangeY, uint32_t window,
                                            JexAllocator* allocator);
// Accepts a zeroed or destructed record.
void JexVp9MotionGridDestruct(JexVp9MotionGrid* grid);
// The picture's temporal layer, quantiser class (0..51) and vector weight.
void JexVp9MotionGridSetParams(JexVp9MotionGrid* grid, uint32_t temporalLayer,
                               uint32_t quantiserClass, uint32_t weight);
// The vector weight of a quantiser class (0..51, larger classes clamped):
// 1 up to class 17, rising to 58 at class 51.
uint32_t JexVp9MotionGridWeight(uint32_t quantiserClass);
// The first pass over block rows [firstRow, endRow): current and reference
// are the quarter-size pictures' luma (width x height samples), both with
// borders of at least window + max(rangeX, rangeY) samples around them.
void JexVp9MotionGridSearch(JexVp9MotionGrid* grid, const uint8_t* current, uint32_t currentPitch,
                            const uint8_t* reference, uint32_t referencePitch, int32_t width,
                            int32_t height, uint32_t firstRow, uint32_t endRow);
// The second pass over block rows [firstRow, endRow), after the first has
// covered every row.
void JexVp9MotionGridRefine(JexVp9MotionGrid* grid, const uint8_t* current, uint32_t currentPitch,
                            const uint8_t* reference, uint32_t referencePitch, int32_t width,
                            int32_t height, uint32_t firstRow, uint32_t endRow);
// A 4:1 box down-scale in each direction of a width x height plane into
// (width + 3) / 4 x (height + 3) / 4 samples (the last source row and
// column stand in beyond the plane), then replicated to dstWidth x
// dstHeight.
void JexVp9Downscale4to1(const uint8_t* src, uint32_t srcPitch, uint32_t width, uint32_t height,
                         uint8_t* dst, uint32_t dstPitch, uint32_t dstWidth, uint32_t dstHeight);
}

#endif
