// Inter-layer motion projection: once a superblock of a spatial layer is
// decided, its motion goes into the next higher layer's 16x16 block
// statistics, scaled to that layer, with the cost of predicting each
// higher-layer block with it. The higher layer's mode decision starts its
// searches from these vectors, its rate control may average the costs.
// One 8x8 unit of the lower layer is one 16x16 block of the higher, so a
// lower superblock feeds an 8 x 8 area of statistics. No state, no
// allocation; threads projecting different superblocks write disjoint
// areas.
#ifndef JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCINTERLAYER_H
#define JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCINTERLAYER_H

#include "jex/os/jextypes.h"
#include "jex/video/vp9/codec/common/jexvp9mvref.h"

extern "C" {

// The statistics of one 16x16 block of a layer.
typedef struct JexVp9EncBlockStat {
  uint32_t cost;     // of predicting the block with the vector
  int16_t mvx, mvy;  // quarter pixels of the layer
  uint8_t flags;     // low three bits all set: a background block
  uint8_t reserved[3];
} JexVp9EncBlockStat;

// What the projection reads of the lower layer.
typedef struct JexVp9EncProjectionSource {
  const JexVp9BlockMotion* motion;  // the frame's vectors, one record per 8x8 unit
  uint32_t motionStride;
  uint32_t miCols, miRows;
  bool key;                        // coded as a key frame: its own statistics serve
  const JexVp9EncBlockStat* stats;  // its 16x16 statistics (may be null: zero vectors)
  uint32_t mb16Cols, mb16Rows;
} JexVp9EncProjectionSource;

// The higher layer: its statistics, source and the reference its next
// frame predicts from (both planes with borders of at least 21 pixels
// left and above and 21 right and below).
typedef struct JexVp9EncProjectionTarget {
  JexVp9EncBlockStat* stats;
  uint32_t mb16Cols, mb16Rows;  // the statistics grid
  const uint8_t* source;
  uint32_t sourcePitch;
  const uint8_t* reference;  // luma plane origin
  uint32_t referencePitch;
  int32_t width, height;  // the reference's size
  // Blocks whose 16 x 16 samples lie in the source's storage (the grid
  // may reach beyond it): only they are costed, the others keep cost 0.
  uint32_t costCols, costRows;
  bool vectorsOnly;  // store the vectors, leave the costs
} JexVp9EncProjectionTarget;

// Projects the lower superblock at (sbCol, sbRow): for each higher 16x16
// block of columns 8 sbCol .. + 7 and rows 8 sbRow .. + 7 within the grid,
// the vector (a key lower layer: its statistic at (j / 2, i / 2) doubled;
// else the unit's first vector when the unit is inter, 0 when intra, for
// units inside the lower frame only) and, unless vectorsOnly, the cost:
// twice the SAD over every second row between the source block and the
// reference block at the vector, limited to between 21 pixels before and
// 5 pixels past the picture. A null upper (the top layer) does nothing.
void JexVp9EncProjectMotionToUpperLayer_(const JexVp9EncProjectionSource* lower,
                                         const JexVp9EncProjectionTarget* upper, uint32_t sbCol,
                                         uint32_t sbRow);
}

#endif
