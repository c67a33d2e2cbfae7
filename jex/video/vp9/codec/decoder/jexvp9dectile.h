// Tiles, superblocks and coding units of one VP9 frame: the partition
// walk, the mode information and tokens of each unit, its reconstruction
// into the picture and the edge words of the loop filter. The frame state
// is set up by the decoder for each frame; the tile walk only reads the
// frame's bytes it is given and writes the picture, the block arrays and
// the contexts. With edge words and a filter level, and not in the reduced
// form, it also runs the loop filter over the picture, each superblock row
// once the row below it is decoded; the reduced form is left to the caller.
#ifndef JEX_VIDEO_VP9_CODEC_DECODER_JEXVP9DECTILE_H
#define JEX_VIDEO_VP9_CODEC_DECODER_JEXVP9DECTILE_H

#include "jex/os/jexallocator.h"
#include "jex/os/jextypes.h"
#include "jex/video/vp9/codec/common/jexvp9framebuffer.h"
#include "jex/video/vp9/codec/common/jexvp9loopfilter.h"
#include "jex/video/vp9/codec/common/jexvp9mvref.h"
#include "jex/video/vp9/codec/common/jexvp9probadaptation.h"
#include "jex/video/vp9/codec/decoder/jexvp9dechdr.h"

// What one frame's tile decoding works on.
typedef struct JexVp9DecFrameState {
  const JexVp9DecFrameHeader* header;
  const JexVp9DecLayerSize* size;
  const JexVp9FrameContext* probabilities;
  JexVp9Counts* counts;            // symbol counts; null: not counted
  JexVp9FrameBuffer* picture;      // written
  JexVp9BlockModeInfo* modes;      // stride x (sb64Rows x 8)
  JexVp9BlockMotion* motion;       // same layout
  const JexVp9BlockMotion* previousMotion;  // the last frame's, when its vectors may be used
  JexVp9FrameBuffer* references[3];  // LAST, GOLDEN, ALTREF of an inter frame
  uint32_t stride;                 // sb64Cols x 8
  uint8_t* aboveEntropy[3];        // per plane, one per 4x4 column (16 / 8 per superblock)
  uint8_t* abovePartition;         // one per 8x8 column
  uint8_t* aboveSegmentPrediction; // one per 8x8 column
  const uint8_t* previousSegmentIds;  // segment-id map of earlier frames, or null
  uint32_t previousSegmentStride;
  JexVp9LoopFilterInfo* loopFilter;  // null: no edge words
  bool reducedLoopFilter;            // fast-mode edge words
  void* scratch;  // the tile walk's working record, JexVp9DecTileScratchSize_() bytes, kept by the caller
} JexVp9DecFrameState;

extern "C" {

// Bytes of the working record the caller keeps for the tile walk (allocated
// once, so that a frame's decoding allocates nothing).
JexSizeT JexVp9DecTileScratchSize_(void);

// Decodes every tile of the frame from data (size bytes after the
// compressed header). 0 or 23 for a corrupt frame; 35 for a frame kind the
// decoder does not reconstruct.
JexVp9Sts JexVp9DecodeTiles_(JexVp9DecFrameState* state, const uint8_t* data, uint32_t size);
}

#endif
