// Pre-analysis of each input picture before any layer is coded: every
// 16x16 block of the top layer is compared with the previous input (its
// difference metric, still or not), the still-block threshold follows a
// histogram of the metrics kept from picture to picture, a coarse motion
// search of layer 0's 16x16 blocks against its reference gives the
// picture's motion cost, and the scene-change decision turns a cut into a
// key picture (or a temporal-layer-0 picture) once the stream has run long
// enough since its last key picture. Log category "JexVp9EncoderSts".
//
// Lifecycle: one record per encoder, built with it for the top layer's
// size, fed every picture by the analysis threads (each on its own share
// of the blocks between the barriers), reset with every key picture (the
// previous input is then that picture).
#ifndef JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9PREANALYSIS_H
#define JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9PREANALYSIS_H

#include "jex/os/jexallocator.h"
#include "jex/os/jexlog.h"
#include "jex/os/jextypes.h"
#include "jex/video/vp9/codec/encoder/jexvp9encworkers.h"

// Bits 0..2 of a block's flags all set: a still (background) block.
#define JEX_VP9_ENC_ANALYSIS_STILL 0x07u
#define JEX_VP9_ENC_ANALYSIS_BINS 120

// Scene-change actions.
#define JEX_VP9_ENC_SCENE_KEEP 0u
#define JEX_VP9_ENC_SCENE_TO_TL0 1u
#define JEX_VP9_ENC_SCENE_TO_KEY 2u

extern "C" {

// The analysis of one 16x16 block of the top layer.
typedef struct JexVp9EncAnalysisBlock {
  uint8_t flags;      // bits 0..2 all set: still
  uint8_t published;  // the flags the layers' statistics get
  uint16_t age;       // pictures the block stayed still
  uint16_t changes;   // pictures since it last became still
  int16_t refresh;    // 60 after a change, then down to -24
  uint32_t metric;    // difference from the previous input, 0 identical
  uint32_t statistic;
  uint8_t scratch[4];
} JexVp9EncAnalysisBlock;

typedef struct JexVp9EncPreAnalysis {
  uint32_t width, height;          // top layer
  uint32_t blockCols, blockRows;   // whole 16x16 blocks of it
  JexVp9EncAnalysisBlock* blocks;  // blockCols x blockRows
  uint8_t* previous;               // the previous input's luma, width x height
  bool previousValid;
  uint32_t histogram[JEX_VP9_ENC_ANALYSIS_BINS];  // kept across pictures
  uint32_t threshold;  // still-block metric threshold, from the histogram
  // Of the last picture analysed.
  uint32_t staticBlocks;
  uint32_t largestMetric;
  uint32_t motionCost, motionBlocks;
  uint32_t sceneLevel;
  JexAllocator* allocator;
} JexVp9EncPreAnalysis;

// Null (nothing held) when an allocation fails.
JexVp9EncPreAnalysis* JexVp9EncPreAnalysisConstruct(JexVp9EncPreAnalysis* analysis, uint32_t width,
                                                    uint32_t height, JexAllocator* allocator);
void JexVp9EncPreAnalysisDestruct(JexVp9EncPreAnalysis* analysis);

// The still-block threshold from this picture's block metrics added to the
// kept histogram: bin 0 under 16, else bin min(v / 4 - 3, 119); the peak
// is the first largest of bins 1..118, the threshold bin the first above
// it holding under 20 % of the peak (119 when none); min(bin x 4 + 32,
// 320). A peak above twice the block count divides every bin by 4.
uint32_t JexVp9EncoderFilterThreshold_(uint32_t histogram[JEX_VP9_ENC_ANALYSIS_BINS],
                                       const JexVp9EncAnalysisBlock* blocks, uint32_t count);

// One frame's pre-analysis as the analysis threads share it out.
// Downscaling makes, for each layer pair from the top down, a thread's band
// of the lower layer (chroma rows [first, end), luma rows twice those, with
// the padding of those rows; the band reaching the padded bottom also
// replicates the last row) from the same thread's band of the layer above.
typedef void (*JexVp9EncDownscaleBand)(void* context, uint32_t pair, uint32_t firstChromaRow,
                                       uint32_t endChromaRow);

typedef struct JexVp9EncPreAnalysisFrame {
  JexVp9EncPreAnalysis* analysis;
  const uint8_t* luma;  // the top layer's input, the record's width x height
  uint32_t pitch;
  uint32_t topLayer;  // its band layer (whole blocks: the record's blocks)
  // Layer pairs downscaled, in order, and the band layer each one makes.
  uint32_t pairs;
  uint32_t pairLower[JEX_VP9_ENC_BAND_LAYERS];
  JexVp9EncDownscaleBand downscale;
  void* context;
  // The coarse motion of a layer against its reference; null source: none.
  const uint8_t* motionSource;
  uint32_t motionSourcePitch;
  const uint8_t* motionReference;
  uint32_t motionReferencePitch;
  uint32_t motionWidth, motionHeight;
  uint32_t motionLayer;  // its band layer (whole blocks of width x height)
} JexVp9EncPreAnalysisFrame;

// The frame's pre-analysis over the analysis threads: each thread compares
// its share of the top layer's blocks with the previous input (each
// block's metric, SAD, and still flag, metric below the threshold; barrier
// 1), downscales its band of every lower layer (barrier 4), sums the
// coarse motion of its share of blocks, and adds its outputs under the
// thread lock (final barrier). Then the threshold for the next picture
// follows the metrics. Returns the static count (0 without a previous
// input: nothing is compared, every block record is cleared). The results
// do not depend on the thread count.
uint32_t JexVp9EncoderPreAnalysis_(JexVp9EncAnalysisThreads* threads,
                                   const JexVp9EncPreAnalysisFrame* frame);
// What one analysis thread runs (records first .. first + carried - 1).
void JexVp9EncoderPreAnalysisWorker_(JexVp9EncThreadData* first, uint32_t carried);
// The block statistics of the blocks [first, end) in raster order against
// the previous input. Returns the share's static count; raises *largest to
// its largest metric.
uint32_t JexVp9EncoderBlockStatistics_(JexVp9EncPreAnalysis* analysis, const uint8_t* luma,
                                       uint32_t pitch, uint32_t first, uint32_t end,
                                       uint32_t* largest);
// The still flags of a layer's 16x16 blocks (upperCols x upperRows, one
// byte each) carried to the layer below, half the size: on a still
// picture every block takes the first upper block's flags; otherwise block
// (x, y) takes those of upper block (2x, 2y), keeping bits 0..2 only when
// the four upper blocks 2x..2x + 1, 2y..2y + 1 are all still (the last
// column or row stands in where the upper layer has no second one).
void JexVp9EncoderPropagateFlags_(const uint8_t* upperFlags, uint32_t upperCols,
                                  uint32_t upperRows, uint8_t* lowerFlags, uint32_t lowerCols,
                                  uint32_t lowerRows, bool stillPicture);
// Keeps a delivered picture's luma as the previous input.
void JexVp9EncPreAnalysisKeepInput(JexVp9EncPreAnalysis* analysis, const uint8_t* luma,
                                   uint32_t pitch);

// The coarse motion cost of whole 16x16 blocks [first, end) (raster order
// over width x height): for each, twice the SAD over its even rows against
// the reference at the best whole-pixel vector of a short pattern search
// from zero. Adds to *cost and *blocks.
void JexVp9EncoderCoarseMotion_(const uint8_t* source, uint32_t sourcePitch,
                                const uint8_t* reference, uint32_t referencePitch, uint32_t width,
                                uint32_t height, uint32_t first, uint32_t end, uint32_t* cost,
                                uint32_t* blocks);

// The scene-change decision for the picture analysed: the level of the
// video-common detection (0 same picture, 1 none, 2 normal, 3 strong)
// from the static count, the block count and the motion cost, and what
// becomes of the picture: with a level above 1 after more than 5
// temporal-layer-0 pictures since the last key picture, a strong change
// is coded as a key picture ("Convert TL%u to intra frame") and a normal
// one on a temporal layer above 0 as a temporal-layer-0 picture ("Convert
// TL%u to TL0 frame"); else it is kept. *action (may be null) receives
// JEX_VP9_ENC_SCENE_*.
uint32_t JexVp9EncoderProcessSceneChange(JexVp9EncPreAnalysis* analysis, JexLogCategory category,
                                         uint32_t temporalLayer, uint32_t tl0SinceKey,
                                         bool synthetic, uint32_t* action);
}

#endif
