// Pre-analysis of each input picture before any layer is coded: every
// 16x16 block of the top layer is compared with the previous source of the
// picture's temporal chain through the temporal filter's kernels (still or
// not in each plane) and its SAD; blocks that stay still over several
// temporal-layer-0 pictures converge to background, which the layers'
// 16x16 statistics receive (the top layer's cleaned of lone blocks, each
// lower layer's carried down); with the temporal filter on, the picture
// coded is the filtered one. The background threshold follows a histogram
// of the metrics kept from picture to picture, a coarse motion search of
// layer 0's 16x16 blocks against its reference gives the picture's motion
// cost, and the scene-change decision turns a cut into a key picture (or
// a temporal-layer-0 picture) once the stream has run long enough since
// its last key picture. Log category "JexVp9EncoderSts".
//
// Lifecycle: one record per encoder, built with it for the top layer's
// size, fed every picture by the analysis threads (each on its own share
// of the blocks between the barriers); a delivered picture is committed
// (its analysed picture becomes the previous source of the chains whose
// reference layer 0's reconstruction of it becomes, of none when nothing
// predicts from it), a picture that is not delivered is rolled back.
#ifndef JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCPREANALYSIS_H
#define JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCPREANALYSIS_H

#include "jex/os/jexallocator.h"
#include "jex/os/jexlog.h"
#include "jex/os/jextypes.h"
#include "jex/video/codeccommon/jexprefilter.h"
#include "jex/video/vp9/codec/encoder/jexvp9encworkers.h"

struct JexVp9EncBlockStat;

// Bits 0..2 of a block's flags all set: a still (background) block; bit
// 3: last seen in a temporal-layer-0 picture; bit 4 (16x16 statistics
// only): changed in a nearly still picture; bit 7: converged background.
#define JEX_VP9_ENC_ANALYSIS_STILL 0x07u
#define JEX_VP9_ENC_ANALYSIS_TL0 0x08u
#define JEX_VP9_ENC_ANALYSIS_CHANGED 0x10u
#define JEX_VP9_ENC_ANALYSIS_CONVERGED 0x80u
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

// Analysis pictures: two previous sources (the one temporal-layer-0
// pictures compare with and filter into, and the one of the pictures above
// temporal layer 0) and the spare each picture is filtered into until it
// is delivered. Each covers the whole 16x16 blocks of the top layer.
#define JEX_VP9_ENC_ANALYSIS_PICTURES 3

typedef struct JexVp9EncPreAnalysis {
  uint32_t width, height;          // top layer
  uint32_t blockCols, blockRows;   // whole 16x16 blocks of it
  JexVp9EncAnalysisBlock* blocks;  // blockCols x blockRows
  // The filter passes' records, one a block beside the analysis records
  // (the passes keep their own layout).
  JexPreProcessingBlock* filterBlocks;
  // The records, histogram and threshold as the last delivered picture
  // left them: a picture that is not delivered changes nothing.
  JexVp9EncAnalysisBlock* kept;
  uint32_t keptHistogram[JEX_VP9_ENC_ANALYSIS_BINS];
  uint32_t keptThreshold;
  // Pictures of blockCols x 16 by blockRows x 16 luma samples (planes
  // Y, U, V; pitch and chromaPitch).
  uint8_t* pictures[JEX_VP9_ENC_ANALYSIS_PICTURES][3];
  uint32_t pitch, chromaPitch;
  // Which picture holds each previous source (0: temporal layer 0's, 1:
  // the upper temporal layers'), which is the spare, and whether each
  // previous source holds a picture.
  uint8_t chain[2];
  uint8_t spare;
  bool chainValid[2];
  bool previousValid;  // the previous source of temporal layer 0
  uint32_t histogram[JEX_VP9_ENC_ANALYSIS_BINS];  // kept across pictures
  // The background threshold F of the block metrics: the histogram's
  // threshold, taken again on every temporal-layer-0 picture.
  uint32_t threshold;
  // A block converges to background once it stayed still this many
  // temporal-layer-0 pictures.
  uint32_t convergeThreshold;
  // The filter's settings (the standard thresholds; `on` is the frame's
  // choice) and the luma range (none).
  JexTemporalFilter filter;
  JexDynamicRange range;
  bool settingsBuilt;
  // The settings of the last picture filtered below full strength (its
  // settings with the sample thresholds scaled; held with the two above),
  // and whether the picture being analysed uses them.
  JexTemporalFilter scaled;
  bool scaledInUse;
  // Of the last picture analysed.
  uint32_t staticBlocks;
  uint32_t largestMetric;
  uint32_t motionCost, motionBlocks;
  uint32_t sceneLevel;
  JexAllocator* allocator;
  // The spatially filtered luma of the picture coded (pitch, whole
  // blocks): never a previous source.
  uint8_t* spatial;
  // The background threshold the active configuration's filter settings
  // hold as far as the analysis knows (what it last took from them or
  // wrote into them; 0 before either): a different value there is the
  // caller's, which the threshold then follows.
  uint32_t settingsThreshold;
  // The last picture analysed had neither the temporal filter in use nor a
  // background SAD limit: its commit keeps no previous source, so the
  // next picture is compared with nothing and nothing is marked still.
  bool keepNoSource;
  // Without the filter, the picture whose samples the background blocks of
  // the last picture analysed keep when it is committed (the one it was
  // compared with; -1 none), as the filter's background pass keeps them:
  // the next picture is compared with the background as it was, so a slow
  // drift adds up until the block is no longer background, instead of
  // each picture being compared with the one just before while the coded
  // block stays skipped. A still picture (every block static, so every
  // block is coded unchanged) keeps the whole previous source, filtered
  // or not: a picture drifting a little each time is compared with the
  // one last coded until it no longer counts as still.
  int8_t keepBackgroundOf;
  bool keepWholePrevious;
  // The previous source the last picture analysed was compared with (its
  // chain, 0 or 1).
  uint8_t comparedChain;
  // The samples beyond the whole blocks (the strip of part blocks at the
  // right and bottom of each plane, edgeSize of them in a fixed order),
  // kept beside each analysis picture: a picture whose strip differs from
  // its previous source's is not the same picture, however still its
  // whole blocks are.
  uint8_t* edges[JEX_VP9_ENC_ANALYSIS_PICTURES];
  uint32_t edgeSize;
  // Of the last picture analysed: the sum of absolute differences of its
  // strip against the previous source's (0 without one); largestMetric
  // is at least this.
  uint32_t edgeDifference;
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
  const uint8_t* chroma[2];  // its U and V (null: a plane of 128 stands in)
  uint32_t chromaPitch;
  // With filter set, the filtered picture replaces the input's whole
  // blocks in these planes (the top layer's coding source).
  bool filter;
  uint8_t* coded[3];
  uint32_t codedPitch[3];
  // The frame: every layer codes a key frame; the top layer's temporal
  // layer; the temporal-layer-0 frames it coded since its key frame.
  bool keyFrame;
  uint32_t temporalLayer;
  uint32_t tl0Coded;
  // Each band layer's 16x16 statistics (null: none), which receive the
  // still flags: the top layer's from the tracking and the clean-up,
  // the lower ones carried down the pairs below.
  struct JexVp9EncBlockStat* stats[JEX_VP9_ENC_BAND_LAYERS];
  uint32_t statCols[JEX_VP9_ENC_BAND_LAYERS], statRows[JEX_VP9_ENC_BAND_LAYERS];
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
  // The previous source the picture compares with (its chain: 0 or 1).
  uint32_t chain;
  // The spatial filter level in use for the top layer (a JexSpatialFilter
  // value, 0 none) and the quantiser its strength follows: with a level,
  // the coded luma of a changing picture is the filtered picture smoothed
  // block by block.
  uint32_t spatialLevel;
  int16_t quantiser;
  // With a level, the lower layer's luma (baseWidth x baseHeight, baseRows
  // rows of basePitch, complete once the layers are made) smoothed into
  // baseSmoothed: whole 16x16 blocks filtered, the rest copied.
  const uint8_t* baseLuma;
  uint8_t* baseSmoothed;
  uint32_t basePitch, baseWidth, baseHeight, baseRows;
  uint32_t baseLevel;
  // Drawn pictures at a fixed frame rate (see the tracking and clean-up).
  bool syntheticWithoutAfr;
  // Each band layer's whole 16x16 blocks: the part blocks beyond them in
  // the lower layers' statistics are never still.
  uint32_t wholeCols[JEX_VP9_ENC_BAND_LAYERS], wholeRows[JEX_VP9_ENC_BAND_LAYERS];
  // The temporal filter settings whose thresholds the kernels, the still
  // test and the strong background pass apply (the active configuration's;
  // null: the record's own standard ones).
  const JexTemporalFilter* settings;
  // With scaleFilter, how much of the settings' smoothing the picture
  // gets, in 256ths (256 and above: all of it): the thresholds under which
  // a sample is blended with or replaced by the previous source's scale by
  // it, while the still tests keep theirs. Without, all of it.
  bool scaleFilter;
  uint32_t filterStrength;
} JexVp9EncPreAnalysisFrame;

// The frame's pre-analysis over the analysis threads, each thread on its
// share of the top layer's blocks and its bands:
// 1. the block statistics against the previous source of the picture's
//    temporal layer (the filter kernels' still bits and metric), filtered
//    into the spare picture when the filter is on (barrier 1);
// 2. unless the frame is a key frame: background tracking (age, change
//    count, convergence, refresh countdown; F the threshold) and, after
//    barrier 2, the still neighbours' count and the published flags into
//    the top layer's statistics;
// 3. unless every block is still, the filter's second pass over the
//    share; the filtered share into the coding source (barrier 3); with
//    a spatial filter level, the share's luma smoothed (its neighbours
//    final since the barrier) into the spatial plane and the coded luma;
// 4. the clean-up of lone background and lone changed blocks in the top
//    layer's statistics;
// 5. the lower layers' sources band by band (barrier 4);
// 6. the flags carried down the layers (barriers 5 and 7 in turn between
//    two pairs);
//    with a base level, the thread's rows of blocks of the lower layer's
//    luma smoothed (a barrier before the coarse motion reads them);
// 7. the coarse motion of the share; the outputs added under the thread
//    lock (final barrier).
// Then the threshold follows the metrics of a temporal-layer-0 picture.
// When neither the filter is in use nor the settings' background SAD
// limit is above 0, the picture is kept as no previous source (its commit
// leaves none) and 0 is returned.
// The strip beyond the whole blocks is compared with the previous
// source's and kept with the analysed picture.
// Returns the static count (0 without a previous source: every record
// is cleared). The results do not depend on the thread count.
uint32_t JexVp9EncoderPreAnalysis_(JexVp9EncAnalysisThreads* threads,
                                   const JexVp9EncPreAnalysisFrame* frame);
// What one analysis thread runs (records first .. first + carried - 1).
void JexVp9EncoderPreAnalysisWorker_(JexVp9EncThreadData* first, uint32_t carried);
// The block statistics of the blocks [first, end) in raster order against
// analysis picture `previous`, written into picture `output` (filtered
// with filter set, else copied). Returns the share's static count; raises
// *largest to its largest metric.
uint32_t JexVp9EncBlockStatistics_(JexVp9EncPreAnalysis* analysis,
                                   const JexVp9EncPreAnalysisFrame* frame, uint32_t previous,
                                   uint32_t output, uint32_t first, uint32_t end, uint8_t* scratch,
                                   uint32_t* largest);
// Background tracking of the blocks [first, end) (the first half of step
// 2: the metrics of every block are final). Drawn pictures at a fixed
// frame rate (synthetic) keep every block's age, change count and flags.
void JexVp9EncTrackBackground_(JexVp9EncPreAnalysis* analysis, uint32_t first, uint32_t end,
                               uint32_t temporalLayer, uint32_t tl0Coded, bool synthetic = false);
// The second half: each block's still neighbours and its published flags
// (into stats, statCols to a row; may be null).
void JexVp9EncPublishFlags_(JexVp9EncPreAnalysis* analysis, uint32_t first, uint32_t end,
                            uint32_t tl0Coded, struct JexVp9EncBlockStat* stats, uint32_t statCols);
// The clean-up of the blocks [first, end) in stats, reading the published
// flags of their neighbours: a still block between two changed ones
// (above and below, or left and right) is no longer still; a changed
// block whose four neighbours are still (the picture's edges count as
// still) becomes still while its metric is under twice the threshold (a
// larger change is kept); with synthetic, so does every block identical
// to the previous picture.
void JexVp9EncCleanUpBackground_(const JexVp9EncPreAnalysis* analysis, uint32_t first, uint32_t end,
                                 struct JexVp9EncBlockStat* stats, uint32_t statCols,
                                 bool synthetic = false);
// The rows [firstRow, endRow) of a lower layer's statistics from the layer
// above (JexVp9EncoderPropagateFlags_'s rule), vectors and costs kept; a
// part block (column wholeCols or more, row wholeRows or more) is never
// still.
void JexVp9EncPropagateStatFlags_(const struct JexVp9EncBlockStat* upper, uint32_t upperCols,
                                  uint32_t upperRows, struct JexVp9EncBlockStat* lower,
                                  uint32_t lowerCols, uint32_t firstRow, uint32_t endRow,
                                  bool stillPicture, uint32_t wholeCols = UINT32_MAX,
                                  uint32_t wholeRows = UINT32_MAX);
// The picture filtered into the spare becomes the previous source of the
// given chain's pictures (the frame was delivered, and it is their
// reference), and the analysis state is kept as the next picture's start. Without the filter,
// the picture's background blocks keep their previous source's samples in
// it (keepBackgroundOf). After a picture analysed with keepNoSource,
// neither previous source is valid.
void JexVp9EncPreAnalysisCommit_(JexVp9EncPreAnalysis* analysis, uint32_t chain);
// A delivered picture whose analysed picture becomes the previous source
// of the chains in the mask (bit k: chain k), with its background kept as
// JexVp9EncPreAnalysisCommit_ keeps it; the chain it was compared with
// holds the source of its reference and stays valid. A mask of 0 (a
// picture no later picture predicts from) leaves both previous sources
// as they were, and only the analysis state is kept. Two chains may share
// one picture; the spare is always a third one.
void JexVp9EncPreAnalysisCommitSources_(JexVp9EncPreAnalysis* analysis, uint32_t chains);
// A picture not delivered: the analysis state back to the last commit.
void JexVp9EncPreAnalysisRestore_(JexVp9EncPreAnalysis* analysis);
// Zero vectors and costs in count statistics, their still flags kept.
void JexVp9EncClearStatVectors_(struct JexVp9EncBlockStat* stats, size_t count);
// The previous source of a picture on the temporal layer: 0 for layer 0
// and for the layers predicting from it, 1 for a layer-2 picture after a
// layer-1 one (pattern position 3 of three layers).
uint32_t JexVp9EncPreAnalysisChainOf_(uint32_t temporalLayers, uint32_t position);
// The chains (bit k: chain k) whose pictures' references layer 0's frame
// refreshes with its reconstruction, given the slots it refreshes for
// later pictures (not the slot it fills for the layers above it in the
// same picture): slot 0, which temporal-layer-0 pictures and the layers
// predicting from them read, for chain 0; slot 3, which the last
// picture of a three-layer pattern reads, for chain 1 (with three
// temporal layers; no picture reads it otherwise).
uint32_t JexVp9EncPreAnalysisChainsOfRefresh_(uint32_t refreshSlots, uint32_t temporalLayers);
// The still flags of a layer's 16x16 blocks (upperCols x upperRows, one
// byte each) carried to the layer below, half the size: on a still
// picture every block takes the first upper block's flags; otherwise block
// (x, y) takes those of upper block (2x, 2y), keeping bits 0..2 only when
// the four upper blocks 2x..2x + 1, 2y..2y + 1 are all still (the last
// column or row stands in where the upper layer has no second one).
void JexVp9EncoderPropagateFlags_(const uint8_t* upperFlags, uint32_t upperCols,
                                  uint32_t upperRows, uint8_t* lowerFlags, uint32_t lowerCols,
                                  uint32_t lowerRows, bool stillPicture);
// Keeps a delivered picture (luma, and U and V with chromaPitch; null
// chroma: 128) as the previous source of temporal layer 0.
void JexVp9EncPreAnalysisKeepInput(JexVp9EncPreAnalysis* analysis, const uint8_t* luma,
                                   uint32_t pitch, const uint8_t* u = nullptr,
                                   const uint8_t* v = nullptr, uint32_t chromaPitch = 0);

// The active configuration's temporal filter settings of an encoder (null
// for an encoder built from coding parameters alone, or when they hold no
// record).
struct JexVp9Encoder;
const JexTemporalFilter* JexVp9EncActiveTemporalFilter_(const struct JexVp9Encoder* encoder);
// Before a picture's analysis: a background threshold the caller changed
// in the active settings becomes the analysis's threshold.
void JexVp9EncAdoptFilterThreshold_(const struct JexVp9Encoder* encoder,
                                    JexVp9EncPreAnalysis* analysis);
// After it: the analysis's threshold (a temporal-layer-0 picture's
// histogram, or a rolled-back one) into the active settings' background
// detection threshold, the caller's configuration untouched (the active
// one is detached first when the caller shares it). False when the copy
// cannot be made (the settings keep their value).
bool JexVp9EncStoreFilterThreshold_(struct JexVp9Encoder* encoder,
                                    JexVp9EncPreAnalysis* analysis);
// How much of its settings' smoothing the temporal filter gives a picture
// coded near the given quantiser index, in 256ths.
uint32_t JexVp9EncFilterStrength_(uint32_t qindex);
// The pre-analysis record of the encoder's top layer (null without layers).
const JexVp9EncPreAnalysis* JexVp9EncGetPreAnalysis_(const struct JexVp9Encoder* encoder);

// The coarse motion cost of whole 16x16 blocks [first, end) (raster order
// over width x height): for each, twice the SAD over its even rows against
// the reference at the best whole-pixel vector of a short pattern search
// from zero. Adds to *cost and *blocks.
void JexVp9EncCoarseMotion_(const uint8_t* source, uint32_t sourcePitch, const uint8_t* reference,
                            uint32_t referencePitch, uint32_t width, uint32_t height,
                            uint32_t first, uint32_t end, uint32_t* cost, uint32_t* blocks);

// The scene-change decision for the picture analysed: the level of the
// video-common detection (0 same picture, 1 none, 2 normal, 3 strong)
// from the static count, the block count and the motion cost, and what
// becomes of the picture: with a level above 1 after more than 5
// temporal-layer-0 pictures (tl0SinceKey: the encoder counts them since
// the last key picture or picture a change converted), a strong change
// is coded as a key picture ("Convert TL%u to intra frame") and a normal
// one on a temporal layer above 0 as a temporal-layer-0 picture ("Convert
// TL%u to TL0 frame"); else it is kept. *action (may be null) receives
// JEX_VP9_ENC_SCENE_*.
uint32_t JexVp9EncoderProcessSceneChange(JexVp9EncPreAnalysis* analysis, JexLogCategory category,
                                         uint32_t temporalLayer, uint32_t tl0SinceKey,
                                         bool synthetic, uint32_t* action);
}

#endif
