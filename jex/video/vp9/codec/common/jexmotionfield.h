// The coarse motion field of the VP9 encoder's frame analysis: one
// whole-pixel vector per cell, a 4x4 block of quarter-resolution pictures
// (16x16 at full resolution). Only every stepX-th column of every stepY-th
// row is searched (exhaustively, around a predicted start, with a rate term
// for the vector); the other cells take vectors from the searched cells
// around them.
//
// The encoder owns the field. Per frame it writes `skip`, sets the cost
// parameters, lets its worker threads search disjoint cell ranges at once,
// waits for all of them, lets them interpolate their ranges, and reads
// `vectors`. A range's search reads only vectors its own call wrote, so
// the ranges do not depend on one another; nothing here takes a lock.
#ifndef JEX_VIDEO_VP9_CODEC_COMMON_JEXMOTIONFIELD_H
#define JEX_VIDEO_VP9_CODEC_COMMON_JEXMOTIONFIELD_H

#include "jex/os/jexallocator.h"
#include "jex/os/jextypes.h"
#include "jex/video/vp9/codec/common/jexvp9framebuffer.h"

typedef struct JexMotionField {
  JexAllocator* allocator;  // owns every array below
  uint32_t cols, rows;      // grid size in cells
  uint32_t cellCount;
  uint32_t stepX, stepY;    // spacing of the searched cells
  int32_t rangeX, rangeY;   // search half-widths in quarter-resolution pixels
  int32_t* vectors;         // x in the low 16 bits, y in the high 16 bits
  uint32_t* costs;          // best cost of each searched cell
  uint8_t* skip;            // nonzero: neither searched nor filled (vector 0)
  uint8_t* sampled;         // 1 for the searched sub-grid
  int32_t* minX;            // per-cell vector bounds: the cell's corner stays
  int32_t* maxX;            // at most 16 pixels outside the picture
  int32_t* minY;
  int32_t* maxY;
  int32_t layer;    // temporal layer the cost parameters were set for
  int32_t qpIndex;  // base QP index 0..51 selecting the predictor threshold
  int32_t lambda;   // weight of the vector rate
  int32_t mode;     // 4: 4x4 blocks; otherwise 8x8 blocks anchored on the cell
} JexMotionField;

// Packs and unpacks a cell vector.
static inline int32_t JexMotionFieldPack(int32_t x, int32_t y) {
  return (int32_t)(((uint32_t)(uint16_t)(int16_t)y << 16) | (uint16_t)(int16_t)x);
}
static inline int32_t JexMotionFieldX(int32_t v) { return (int16_t)(v & 0xFFFF); }
static inline int32_t JexMotionFieldY(int32_t v) { return (int16_t)((uint32_t)v >> 16); }

extern "C" {

// Null, nothing held, on allocation failure.
JexMotionField* JexMotionFieldConstruct(JexMotionField* field, uint32_t cols, uint32_t rows,
                                        uint32_t stepX, uint32_t stepY, int32_t rangeX,
                                        int32_t rangeY, int32_t mode, JexAllocator* allocator);
void JexMotionFieldDestruct(JexMotionField* field);
// New sub-grid and search parameters; the arrays keep their size.
JexMotionField* JexMotionFieldReconfigure(JexMotionField* field, uint32_t stepX, uint32_t stepY,
                                          int32_t rangeX, int32_t rangeY, int32_t mode);
void JexMotionFieldSetCostParameters(JexMotionField* field, int32_t layer, int32_t qpIndex,
                                     int32_t lambda);
// Searches the sampled cells first..last (raster order, inclusive) of the
// quarter-resolution pictures. Reads of the reference reach 16 pixels
// beyond its left and top edges and 24 beyond its right and bottom ones.
void JexMotionFieldSearchRange(JexMotionField* field, const JexVp9FrameBuffer* current,
                               const JexVp9FrameBuffer* reference, uint32_t first, uint32_t last,
                               const uint32_t* thresholds);
// Gives the unsampled cells first..last their vectors, after every range
// has been searched; nothing when disable is set.
void JexMotionFieldInterpolate(JexMotionField* field, const JexVp9FrameBuffer* current,
                               const JexVp9FrameBuffer* reference, uint32_t first, uint32_t last,
                               bool disable);
}

#endif
