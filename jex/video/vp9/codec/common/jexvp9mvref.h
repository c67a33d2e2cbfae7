// Motion vector prediction: for a block and a reference frame, the two
// candidate vectors gathered from neighbouring blocks and the previous
// frame, the inter-mode context, the nearest and near vectors with the
// precision lowering of the VP9 format, and the vectors of the sub-blocks
// of blocks smaller than 8x8.
//
// The grids hold one block mode record and one block motion record per 8x8
// position, row after row with a stride in records. The operations take
// pointers to the current block's records inside the grids and reach
// neighbours at column + stride x row; the previous frame's motion record
// at the same position is optional (null). Positions and counts are in 8x8
// units, sizes in log2 samples. Stateless; the grids are only read.
#ifndef JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9MVREF_H
#define JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9MVREF_H

#include "jex/os/jextypes.h"
#include "jex/video/vp9/codec/common/jexvp9frameheader.h"

// Eighths of a luma sample.
typedef struct JexVp9Mv {
  int16_t col;  // horizontal
  int16_t row;  // vertical
} JexVp9Mv;

// One per 8x8 position.
typedef struct JexVp9BlockMotion {
  JexVp9Mv mv[4][2];    // [sub-block in raster order][slot]; sub-block 3 is the block's
  uint8_t refFrame[2];  // 1 .. 3; 0 for an intra block or an unused slot
  uint8_t reserved[2];
} JexVp9BlockMotion;

// Block modes: 0 .. 9 intra, then these.
#define JEX_VP9_NEARESTMV 10
#define JEX_VP9_NEARMV 11
#define JEX_VP9_ZEROMV 12
#define JEX_VP9_NEWMV 13

// One per 8x8 position.
typedef struct JexVp9BlockModeInfo {
  uint8_t segmentId;  // first, as the segment-id maps read it
  uint8_t skip;
  uint8_t transformSize;
  uint8_t blockSize;
  uint8_t subModes[4];   // sub-block 3's mode is the block's
  uint8_t interpFilter;  // 0 smooth, 1 regular, 2 sharp, 3 bilinear
  uint8_t uvMode;
  uint8_t reserved[2];
} JexVp9BlockModeInfo;

extern "C" {

// The candidate list of reference frame `reference` and the mode context.
// subBlocks names which sub-block's vector the first and the second
// neighbour give: (3, 3) for a whole block, (2, 1), (3, 1), (2, 3), (3, 3)
// for sub-block 0 .. 3 of a block smaller than 8x8. Both entries are
// clamped to at most 16 samples beyond the picture.
void JexVp9FindMvCandidates_(const JexVp9FrameHeader* state, const JexVp9BlockModeInfo* mode,
                             const JexVp9BlockMotion* motion, const JexVp9BlockMotion* previous,
                             uint32_t stride, uint8_t reference, uint32_t column, uint32_t row,
                             uint32_t log2Width, uint32_t log2Height, uint32_t columnCount,
                             uint32_t rowCount, uint32_t rowsAbove, uint32_t columnsLeft,
                             uint32_t firstSubBlock, uint32_t secondSubBlock, JexVp9Mv list[2],
                             uint8_t* modeContext);
// The mode context alone.
uint8_t JexVp9GetMvModeContext_(const JexVp9BlockModeInfo* mode, uint32_t stride, uint32_t column,
                                uint32_t row, uint32_t log2Width, uint32_t log2Height,
                                uint32_t columnCount, uint32_t rowCount, uint32_t rowsAbove,
                                uint32_t columnsLeft);
// Nearest, near and best vectors and the mode context of each slot whose
// reference number is not 0 (the outputs of a slot with 0 stay untouched).
void JexVp9FindBestMvs_(const JexVp9FrameHeader* state, const JexVp9BlockModeInfo* mode,
                        const JexVp9BlockMotion* motion, const JexVp9BlockMotion* previous,
                        uint32_t stride, const uint8_t references[2], uint32_t column, uint32_t row,
                        uint32_t log2Width, uint32_t log2Height, uint32_t columnCount,
                        uint32_t rowCount, uint32_t rowsAbove, uint32_t columnsLeft,
                        JexVp9Mv nearest[2], JexVp9Mv nearMv[2], JexVp9Mv best[2],
                        uint8_t modeContext[2]);
// Nearest and near vectors of sub-block subBlock (0 .. 3) of a block
// smaller than 8x8, from the vectors its earlier sub-blocks already hold in
// the current motion record.
void JexVp9AppendSub8x8Mvs_(const JexVp9FrameHeader* state, const JexVp9BlockModeInfo* mode,
                            const JexVp9BlockMotion* motion, const JexVp9BlockMotion* previous,
                            uint32_t stride, const uint8_t references[2], uint32_t column,
                            uint32_t row, uint32_t columnCount, uint32_t rowCount,
                            uint32_t rowsAbove, uint32_t columnsLeft, uint32_t subBlock,
                            JexVp9Mv nearest[2], JexVp9Mv nearMv[2], uint8_t modeContext[2]);
// The same inside a tile: neighbours at or beyond column tileColumnEnd are
// not candidates, while the candidates are clamped at the frame's
// frameColumns.
void JexVp9FindBestMvsInTile_(const JexVp9FrameHeader* state, const JexVp9BlockModeInfo* mode,
                              const JexVp9BlockMotion* motion, const JexVp9BlockMotion* previous,
                              uint32_t stride, const uint8_t references[2], uint32_t column,
                              uint32_t row, uint32_t log2Width, uint32_t log2Height,
                              uint32_t tileColumnEnd, uint32_t frameColumns, uint32_t rowCount,
                              uint32_t rowsAbove, uint32_t columnsLeft, JexVp9Mv nearest[2],
                              JexVp9Mv nearMv[2], JexVp9Mv best[2], uint8_t modeContext[2]);
// The same with the search ended at `wanted` candidates (1: only nearest
// and best are right, as a NEARESTMV or NEWMV block needs; 2: all). Here
// and in JexVp9AppendSub8x8MvsInTile_ a null modeContext skips the mode
// context, for a caller that has it already.
void JexVp9FindBestMvsInTileUpTo_(const JexVp9FrameHeader* state, const JexVp9BlockModeInfo* mode,
                                  const JexVp9BlockMotion* motion, const JexVp9BlockMotion* previous,
                                  uint32_t stride, const uint8_t references[2], uint32_t column,
                                  uint32_t row, uint32_t log2Width, uint32_t log2Height,
                                  uint32_t tileColumnEnd, uint32_t frameColumns, uint32_t rowCount,
                                  uint32_t rowsAbove, uint32_t columnsLeft, uint32_t wanted,
                                  JexVp9Mv nearest[2], JexVp9Mv nearMv[2], JexVp9Mv best[2],
                                  uint8_t modeContext[2]);
void JexVp9AppendSub8x8MvsInTile_(const JexVp9FrameHeader* state, const JexVp9BlockModeInfo* mode,
                                  const JexVp9BlockMotion* motion,
                                  const JexVp9BlockMotion* previous, uint32_t stride,
                                  const uint8_t references[2], uint32_t column, uint32_t row,
                                  uint32_t tileColumnEnd, uint32_t frameColumns, uint32_t rowCount,
                                  uint32_t rowsAbove, uint32_t columnsLeft, uint32_t subBlock,
                                  JexVp9Mv nearest[2], JexVp9Mv nearMv[2],
                                  uint8_t modeContext[2]);
}

#endif
