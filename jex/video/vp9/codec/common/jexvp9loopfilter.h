// The frame half of the VP9 loop filter: per-frame filter parameters of
// every segment, reference and mode class, one edge word per 8x8 luma block
// saying which of its edges are filtered with which filter size and
// parameters, and the passes that walk the superblocks of a reconstructed
// picture and call the deblocking slots of the kernel jump table on it, in
// place.
//
// A JexVp9LoopFilterInfo belongs to one spatial layer of an encoder or a
// decoder. Per frame: JexVp9LoopFilterSetLevels once, the edge words of
// every coded block while it is reconstructed, then one pass over the
// finished picture. Words of blocks a frame does not code keep old values.
// The encoder may run the luma and the chroma passes of one picture on two
// threads at once: they touch different planes and only read the words.
//
// Parameter word (level table): bits 0-7 limit, 8-15 blimit, 16-23 thresh,
// 24-31 filter level. Edge word: bits 0-7 limit, 8-15 blimit, 16-17 luma
// thresh, 18 luma internal horizontal edge, 19 luma internal vertical edge,
// 20-21 luma top-edge size code, 22-23 luma left-edge size code, 24-25
// chroma thresh, 26 and 27 chroma internal horizontal and vertical edges,
// 28-29 chroma top and 30-31 chroma left size codes (0 not filtered, 1
// narrow, 2 up to 7 taps, 3 up to 15 taps). Chroma bits count only in the
// words of even rows and columns.
#ifndef JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9LOOPFILTER_H
#define JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9LOOPFILTER_H

#include "jex/os/jexallocator.h"
#include "jex/os/jextypes.h"
#include "jex/video/vp9/codec/common/jexvp9framebuffer.h"
#include "jex/video/vp9/codec/common/jexvp9frameheader.h"

#define JEX_VP9_LOOPFILTER_LEVEL_WORDS 64

typedef struct JexVp9LoopFilterInfo {
  uint32_t* levels;  // 64 parameter words, ((segment x 4 + reference) x 2 + mode class)
  uint32_t* edges;   // stride x rows edge words, row after row
  uint32_t stride;   // words per row: 8x8 columns in whole superblocks
  uint32_t rows;     // rows of words
} JexVp9LoopFilterInfo;

extern "C" {

// Null, nothing held, on allocation failure.
JexVp9LoopFilterInfo* JexVp9LoopFilterInfoConstruct(JexVp9LoopFilterInfo* info, uint32_t stride,
                                                    uint32_t rows, JexAllocator* allocator);
void JexVp9LoopFilterInfoDestruct(JexVp9LoopFilterInfo* info, uint32_t rows,
                                  JexAllocator* allocator);
// Fills the level table from the header's filter level, sharpness, deltas
// and segment features.
void JexVp9LoopFilterSetLevels(const JexVp9FrameHeader* header, uint32_t* levels);
// The record's level table for the header (JexVp9LoopFilterSetLevels): a
// frame calls it when its level, sharpness or deltas differ from those the
// table was filled for.
void JexVp9LoopFilterInit(const JexVp9FrameHeader* header, JexVp9LoopFilterInfo* info);
// Recomputes limit, blimit and thresh of all 64 words for a new sharpness.
void JexVp9LoopFilterUpdateSharpness(uint32_t sharpness, uint32_t* levels);
// Writes the edge words of every 8x8 block a coded block covers. log2
// sizes are in samples (2..6); frame sizes in 8x8 blocks; edgeMask is all
// ones for a block with residual or an intra block, 3 for a skipped inter
// block. Cells beyond the info's grid are not written.
void JexVp9LoopFilterBuildMask(JexVp9LoopFilterInfo* info, uint32_t col, uint32_t row,
                                   uint32_t log2Width, uint32_t log2Height, uint32_t frameCols,
                                   uint32_t frameRows, uint32_t txSize, uint32_t uvTxSize,
                                   uint32_t segment, uint32_t reference, uint32_t mode,
                                   uint32_t edgeMask);
// The words of the decoder's fast mode: one per 16x16 area; nothing for a
// block at an odd column or row.
void JexVp9LoopFilterSetBlockEdgesReduced(JexVp9LoopFilterInfo* info, uint32_t col, uint32_t row,
                                          uint32_t log2Width, uint32_t log2Height,
                                          uint32_t txSize, uint32_t segment, uint32_t reference,
                                          uint32_t edgeMask);
// Filters luma and chroma of a rectangle of superblocks of the picture.
void JexVp9LoopFilterFrame(uint32_t firstCol, uint32_t firstRow, uint32_t cols, uint32_t rows,
                           const JexVp9LoopFilterInfo* info, JexVp9FrameBuffer* picture,
                           uint32_t width, uint32_t height);
void JexVp9LoopFilterFrameLuma(uint32_t firstCol, uint32_t firstRow, uint32_t cols, uint32_t rows,
                               const JexVp9LoopFilterInfo* info, JexVp9FrameBuffer* picture,
                               uint32_t width, uint32_t height);
void JexVp9LoopFilterFrameChroma(uint32_t firstCol, uint32_t firstRow, uint32_t cols,
                                 uint32_t rows, const JexVp9LoopFilterInfo* info,
                                 JexVp9FrameBuffer* picture, uint32_t width, uint32_t height);
// The decoder's fast mode over reduced words: luma, inner superblocks only.
void JexVp9LoopFilterFrameReduced(uint32_t cols, uint32_t rows, const JexVp9LoopFilterInfo* info,
                                  JexVp9FrameBuffer* picture);
// Uniform narrow filtering at every 4th sample of a concealed frame's
// inner superblocks, parameters from level (0..63).
void JexVp9LoopFilterFrameFixedLevel(uint32_t cols, uint32_t rows,
                                     const JexVp9LoopFilterInfo* info,
                                     JexVp9FrameBuffer* picture, uint32_t level);
}

#endif
