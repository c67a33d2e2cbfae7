// The VP9 encoder object: a picture in, one frame per spatial layer out,
// bundled in a superframe when there is more than one layer. Layer 0 is
// the smallest; the top one has the configured size and each layer below
// half the one above, rounded down to even and at least 2 (1366 gives 682).
// A key picture is a key frame on layer 0 and, above it, frames that
// predict only from the layer below (scaled up) or code intra blocks;
// other pictures are inter frames, each layer predicting from its own
// earlier pictures, so a receiver may drop the upper layers. The
// reconstruction of each layer, loop-filtered, is what any VP9 decoder
// produces from the frames up to it. Every frame starts from the format's
// default probabilities (no frame depends on another's) and its compressed
// header replaces those that the frame's own symbols pay for.
//
// Lifecycle: construct with a configuration (copied), encode any number of
// pictures, destruct. One thread calls an encoder at a time; the encoder
// codes the tile columns of a frame, and the superblock rows of each column
// in a wavefront, on the calling thread and up to maxThreads - 1 threads of
// its own (one fewer than the most shares a stage of the configuration
// splits into), started with the encoder and asleep between stages
// (jexvp9encwavefront.h); the loop filter of a layer runs luma on one of
// them beside chroma on the calling thread.
#ifndef JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCODER_H
#define JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCODER_H

#include "jex/os/jexallocator.h"
#include "jex/os/jexdatabuffer.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jextypes.h"
#include "jex/video/codeccommon/jexgracefuldegradation.h"
#include "jex/video/codeccommon/jexratecontrol.h"
#include "jex/video/vp9/codec/common/jexvp9framebuffer.h"
#include "jex/video/common/jexvideoframe.h"
#include "jex/video/vp9/codec/common/jexvp9sts.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoderconfig.h"

#define JEX_VP9_ENCODER_MAX_SLYRS 3
#define JEX_VP9_ENCODER_MAX_WIDTH 8192
#define JEX_VP9_ENCODER_MAX_HEIGHT 65536
// JexVp9EncoderCodingParams.tileColumnsLog2: the tile columns follow the
// thread count.
#define JEX_VP9_ENC_TILES_BY_THREADS 0xFFFFFFFFu

// The coding parameters the encoder runs on. An encoder built from a
// JexVp9EncoderConfig derives them from it (JexVp9EncoderCodingParamsFromConfig);
// the members the configuration has no place for keep their defaults.
typedef struct JexVp9EncoderCodingParams {
  uint32_t width;              // top layer, 2..8192
  uint32_t height;             // top layer, 2..65536
  uint32_t numSpatialLayers;   // 1..3
  uint32_t numTemporalLayers;  // 1..3; key frames belong to layer 0
  uint8_t initialQuantiser;    // base quantiser index of key frames; 0 codes as 1
  uint8_t lossless;            // 1: quantiser 0, Walsh-Hadamard 4x4, no loop filter
  uint8_t loopFilterLevel;     // 0..63
  uint8_t loopFilterSharpness; // 0..7
  // Log2 of the tile columns asked for, held within each layer's bounds;
  // JEX_VP9_ENC_TILES_BY_THREADS (the default) lets the thread count
  // decide: two columns with more than one thread, where a layer is wide
  // enough, else one.
  uint32_t tileColumnsLog2;
  uint32_t maxThreads;         // 1..16
  uint8_t simulcast;           // 1: each spatial layer a stream of its own, never
                               // predicted from another (key frames on every layer)
  // Rate control: a target of 0 keeps every frame at initialQuantiser;
  // otherwise each spatial layer's quantiser follows its share of the
  // target (layer i weighs twice layer i - 1: 1/3 and 2/3 of two layers,
  // 1/7, 2/7 and 4/7 of three), within the quantiser bounds.
  uint32_t targetBitRate;  // kbps of all layers together
  uint32_t frameRate;      // pictures per second, 1..240; 0 counts as 30
  uint8_t minQuantiser;    // 0..255, at most maxQuantiser
  uint8_t maxQuantiser;    // 0 counts as 255 (a zeroed record has no bounds)
  // 1: a cut, found by comparing each picture with the one before, becomes
  // a key picture (or a temporal-layer-0 one) once more than five
  // temporal-layer-0 pictures followed the last key picture.
  uint8_t sceneChangeHandling;
  // 1: graceful degradation, with a target rate. While the rate model
  // holds temporal-layer-0 frames of the base layer at high quantisers
  // (the frame rate costs more than the rate allows) the encoder stops
  // coding its upper
  // temporal layers, the highest first (their frames are left out of the
  // picture and their planned bits go back to the rate models), and takes
  // them back when the quantiser falls low again (temporal layer 0 is
  // always coded). 0 (the default) codes every frame.
  uint8_t gracefulDegradation;
  uint8_t speedLevel;
  uint8_t intraCodingMode[3][3];
  // 1 with a single spatial layer: a layer of half its size, never sent,
  // is coded first on every inter picture with quick searches and 8x8
  // transforms, and its vectors start the layer's own searches.
  uint8_t fastIntraMode;
  // 1: before the layers are coded, a motion grid on pictures a quarter of
  // the lowest analysed layer's size (the half-size layer when it is in
  // use, else layer 0) finds each 16x16 block's coarse motion, which
  // starts that layer's searches.
  uint8_t hierarchicalMotion;
  // 1: each coarse vector is refined on the layer itself, two and then
  // one pixel around it, weighing the bits of its difference from the
  // block to the left (above in the first column).
  uint8_t refineHierarchicalMotion;
  // 1: the top layer codes its picture temporally filtered against the
  // previous one of its temporal chain (close samples blended, still
  // background taken from the previous picture); 0 (the default) codes it
  // as given. The still-block analysis runs either way.
  uint8_t temporalFilter;
  // A block whose picture stayed still for more than this many
  // temporal-layer-0 pictures (with enough still neighbours) is converged
  // background; 6 by default.
  uint32_t bkgConvergeThresh;
  // The top layer's spatial low-pass filter mode (a JexSpatialFilter
  // value: 0 none, 1 adaptive, 2 the first level, 3 the second; above 3
  // counts as 3; none for synthetic pictures): each 16x16 luma block of
  // the picture coded is smoothed with a strength that grows with the
  // layer's quantiser (less among still neighbours). The adaptive mode
  // starts unfiltered and moves one level at a time (up to 4, the
  // strongest) with the layer's long-run quantiser (jexvp9encspatialgd.h).
  // With two spatial layers the base layer's source is smoothed too while
  // its rate is limited and its long-run quantiser high. 0 by default.
  uint8_t spatialFilter;
  // 1: the pictures are drawn, not captured, and the frame rate does not
  // adapt to them: the still-block tracking neither ages nor resets
  // blocks, a block identical to the previous picture is background, and
  // the scene-change decision knows the content is drawn. 0 by default.
  uint8_t syntheticWithoutAfr;
  // 1: the pictures are drawn, not captured (a test pattern, a slide): the
  // encoder's own threads run at the lowest priority, behind everything
  // else of the process.
  uint8_t synthetic;
  // Motion search of each spatial layer's temporal layers [s][t]: 1 in
  // wholePelMotion searches whole pixels only (no sub-pixel refinement; 0,
  // the default, refines to a quarter pixel), and layer 0 searches whole
  // pixels over the range searchRangeX by searchRangeY (0 counts as 16).
  // The pattern search runs (x + y + 2) / 4 rounds, the rate-distortion
  // search (x + y + 2) / 2. Layers above 0 start from the layer below's
  // vectors and search with 2 by 2.
  uint8_t wholePelMotion[3][3];
  uint8_t searchRangeX[3];
  uint8_t searchRangeY[3];
} JexVp9EncoderCodingParams;

// One spatial layer: its size, its reconstruction and coding state.
typedef struct JexVp9EncSLyrData JexVp9EncSLyrData;
// The worker threads (null with one thread).
typedef struct JexVp9EncWorkers JexVp9EncWorkers;
// The frame work split over the workers (see jexvp9encwavefront.h).
typedef struct JexVp9EncWavefront JexVp9EncWavefront;
// The pre-analysis threads and their barriers (see jexvp9encworkers.h).
typedef struct JexVp9EncAnalysisThreads JexVp9EncAnalysisThreads;

// The transport overhead, in bits, of the layer just delivered.
typedef int32_t (*JexVp9EncoderOverheadCallback)(void* userData);

// Output of JexVp9EncoderEncodeFromVideoFrame, one layer frame at a time:
// Get returns the buffer for the next layer frame (its room, from data to
// the end of its block, in *capacity) or null; Deliver hands it back with
// its length set (0 after a failure). reserved is always null.
typedef JexDataBuffer* (*JexVp9EncoderOutputBufferGet)(void* reserved, int32_t* capacity,
                                                       void* userData);
typedef void (*JexVp9EncoderOutputBufferDeliver)(void* reserved, JexDataBuffer* buffer,
                                                 void* userData);

// The coding tools a speed level switches, one field each. Each level's
// set is JexVp9EncSpeedToolsOf's; the encoder takes its level's when it is
// built and when the level changes (a caller that sets fields of
// speedTools afterwards, as the speed benchmark does to weigh each tool,
// keeps them until then).
typedef struct JexVp9EncSpeedTools {
  // Inter frames decided by rate-distortion search and bottom-up merging
  // (else by the fast searches).
  uint8_t rdDecision;
  // Upper layers whose temporal layer's intra coding mode is BaseOnly take
  // partition and motion from the layer below in frames whose reference is
  // at most this many pictures back (0: never; 1: only from the previous
  // picture); other frames search their own.
  uint8_t guidedReach;
  // Distortion of the searches by the SAD of every second line, doubled
  // (else every line): 0 never; 1 on layer 0 and wherever the fast
  // searches do not decide the frame (every line in the upper layers'
  // fast frames); 2 in every frame.
  uint8_t halfRowSad;
  // Symbol counts for the probability updates: 0 none, 1 in temporal
  // layer 0, 2 in every frame.
  uint8_t countSymbols;
  // The inter frames' search weights: the fast table (else each temporal
  // layer's own).
  uint8_t fastLambda;
  // Sub-pixel refinement by quarter steps only (else half, then quarter).
  uint8_t quarterStepsOnly;
  // The upper layers' full-pixel search range around the layer below's
  // vectors.
  uint8_t upperRange;
  // The transform-size choice of large inter blocks tries 4x4 and the
  // largest only (else 8x8 too).
  uint8_t twoTxSizes;
  // Intra and inter-layer alternatives are tried past a threshold that
  // grows with the block by 4^(f x size step): f of temporal layer 0 and
  // of the layers above.
  uint8_t intraScaleTl0, intraScaleUpper;
  // In the fast frames of a stream of a single temporal layer (every frame
  // predicted from the picture before) the layer below in place of intra
  // (inter-layer mode 1) is tried, at quantiser indices below 100, past
  // the intra threshold grown by 4^(f x size step) with this f instead of
  // intraScaleTl0's (0: that one).
  uint8_t interLayerScaleSingle;
  // The same in temporal layer 0 of a stream of several temporal layers
  // (its frames predicted from a picture several pictures back), at every
  // quantiser (0: intraScaleTl0's).
  uint8_t interLayerScaleLayered;
  // Guided 16x16 blocks with a vector search their four 8x8 quarters and
  // split where they differ.
  uint8_t guidedSplit;
  // Upper layers of temporal layer 0 choose per block between intra and
  // the layer below (else the layer below in place of intra).
  uint8_t interLayerAgainstIntra;
  // The fast 8x8 search keeps its best start vector without the
  // whole-pixel pattern search when that start's distortion stays below
  // this many quantiser steps (the frame's AC step; 0: always searches).
  uint8_t earlyStop;
  // The same in a stream of several temporal layers (0: earlyStop's).
  uint8_t earlyStopLayered;
  // The fast inter frames plan a block of 16x16 and up whole, without the
  // 8x8 searches inside it, where the residual of its guess (the layer
  // below's vector, else the zero vector) varies by less than the frame's
  // quantiser step over this root: variance x this^2 < step^2 (0: every
  // unit searched).
  uint8_t quietPlan;
  // The probability updates' branches tallied from the symbols the
  // frame's superblocks recorded (else counted by a walk over each decided
  // superblock): the same branches, but for partitions at the picture's
  // edge, where the tally has the bits the writer codes.
  uint8_t tallySymbols;
  // The loop filter's level follows the frame's quantiser index (none at
  // the finest steps, in the 30s to 60s at the coarse ones) wherever the
  // configuration filters, instead of the configured level in every
  // frame: coarse steps leave edges that a fixed low level keeps.
  uint8_t filterByQuantiser;
  // Inter blocks code their luma at the largest transform the block
  // allows, without trying 4x4 (and 8x8): 0 never, 1 in frames above
  // temporal layer 0, 2 in every frame.
  uint8_t largestTxOnly;
  // A coded inter block keeps its residual without weighing it against
  // no residual (the bits of its tokens) where its prediction error is at
  // least this many times the error the quantiser step leaves uncoded (0:
  // always weighed).
  uint8_t keepResidualAbove;
  // Inter blocks under per-block transform sizes choose their luma's by
  // the spread of the prediction's error: 8x8 alone where it is even over
  // the block (a camera's grain), 4x4 against the largest up to 16x16
  // where a part of the block holds more than twice its share (edges,
  // text); else the trials of twoTxSizes.
  uint8_t eightByEightInter;
  // The largest block the fast inter frames merge their 8x8 searches into
  // and plan quiet blocks at (1: 16x16, 2: 32x32, 3: 64x64; 0: 64x64) in
  // the top spatial layer of a stream whose pictures hold at most 640x360
  // samples, where a 64x64 block spans a sixth of the picture's height.
  uint8_t smallTopLargestMerge;
  // In the same layer, a NEWMV vector of the fast searches weighed against
  // the decoder's NEARESTMV and NEARMV vectors in squared error and bits
  // (the mode's and the vector's), the cheapest taken (0: off).
  uint8_t smallTopModeCheck;
  // In the same layer, the AC rounding of the quantiser of an inter
  // block's luma at the finer quantisers where its prediction's error is
  // spread over the block as a camera's grain spreads it, in sixteenths of
  // the step (1 to 8; 0: the quantiser's own, 6).
  uint8_t smallTopGrainRounding;
  // In the same layer, the loop filter's level below quantiser index 120
  // (filterByQuantiser's line) at this many sixteenths of the line's,
  // rounded (0: the line's own).
  uint8_t smallTopFilterShare;
} JexVp9EncSpeedTools;

typedef struct JexVp9Encoder {
  JexVp9EncoderCodingParams config;
  JexAllocator* allocator;
  JexVp9EncSLyrData* layers[JEX_VP9_ENCODER_MAX_SLYRS];
  uint32_t numLayers;
  bool started;                // a first (key) frame was delivered
  bool lastKey;                // the last delivered frame was a key picture
  uint32_t lastTemporalLayer;  // temporal layer of the last delivered frame
  uint32_t frameIndex;         // pictures since the last key picture
  // Picture ids the last picture lies after the one before it that took
  // one: 1 for the next position of the temporal pattern (also when the
  // picture was left out and the pattern went on past it); 0 when it was
  // left out with the pattern waiting for the next picture to take its
  // place (it takes none); more where a scene cut started the pattern
  // again without a key picture, so that each picture's reference lies as
  // many ids back as the picture group says.
  uint32_t pictureIdAdvance;
  JexRC rateControl[JEX_VP9_ENCODER_MAX_SLYRS];  // one per spatial layer
  // Per spatial layer, where its rate model lowered the quantiser and the
  // frame came out at ten times its budget or more (content whose bits
  // leap below some quantiser, as noise does): that quantiser (0: none
  // since the last key picture or rise of the target), and the floor the
  // model's next frames keep to, from the quantiser the overshoot asks for
  // down by one index step per frame to a few steps above it, and from
  // there one step per 16 frames.
  uint8_t overshotQuantiser[JEX_VP9_ENCODER_MAX_SLYRS];
  uint8_t quantiserFloor[JEX_VP9_ENCODER_MAX_SLYRS];
  uint8_t floorFrames[JEX_VP9_ENCODER_MAX_SLYRS];
  // Per spatial layer, the frames left of its rate model's settling after
  // a key picture (JexVp9EncoderSettleRateModel_): while it settles the
  // bits its frames leave unspent are not saved up for later frames.
  uint8_t settlingFrames[JEX_VP9_ENCODER_MAX_SLYRS];
  // Graceful degradation: thresholds on the 0..255 scale (the defaults are
  // 185, 185, 195, 200 to drop one level, 220, 220, 230, 240 two, 150 to
  // come back), the level, the frame history. Used when
  // config.gracefulDegradation is set.
  JexGdState gd;
  JexVp9EncWorkers* workers;  // the tile workers beside the calling thread, or null
  JexVp9EncWavefront* wavefront;  // the frame work over them (always built)
  int64_t framePeriod;        // ns between pictures, from the frame rate or as set
  // Rates set per spatial layer (kbps, 0 none); once one is set, layers
  // with a rate of their own no longer share the total.
  uint32_t layerBitRate[JEX_VP9_ENCODER_MAX_SLYRS];
  // Whether a layer's rate is limited: as the caller said, or as the
  // configuration's caps decided for a layer the caller set no rate for
  // (with two layers a limited base layer may smooth its source).
  uint8_t rateLimited[JEX_VP9_ENCODER_MAX_SLYRS];
  bool ratesSetByCaller;
  // Transport overhead in bits per packet by [spatial][temporal] layer
  // (416 until set) and the callback that tells a delivered layer's; kept
  // for the caller's rate split.
  int32_t packetOverhead[JEX_VP9_ENCODER_MAX_SLYRS][3];
  JexVp9EncoderOverheadCallback overheadCallback;
  // The main lock: encoding, reconfiguring and the lock operations below
  // take it (recursive); the rate setters do not.
  JexCriticalSection* lock;
  // Built from a configuration: a private deep clone of it in the active
  // slot (the other empty or the previous one); both empty for an encoder
  // built from coding parameters. Kept across reconfigurations.
  JexVp9EncoderConfig configSlots[2];
  int32_t activeSlot;
  uint32_t frameKind;     // of the last frame: 4 temporal layer 0, 2 layer 1, 3 or 1 layer 2
  uint8_t* frameScratch;  // the layer frames of one picture before delivery
  uint64_t frameScratchCapacity;
  // The half-size analysis layer below layer 0 (config.fastIntraMode with
  // one spatial layer), built and torn down with the layers, and whether
  // it is in use; null and false without it.
  JexVp9EncSLyrData* analysisLayer;
  bool analysisLayerInUse;
  // The pre-analysis threads over the workers (always built).
  JexVp9EncAnalysisThreads* analysisThreads;
  // Each layer's long-term average quantiser and spatial filter level
  // (graceful degradation's view of its rate model), and its quality
  // level after the last picture (4 best .. 1; jexvp9encspatialgd.h).
  JexGdLayerRate gdLayers[JEX_VP9_ENCODER_MAX_SLYRS];
  uint8_t qualityLevel[JEX_VP9_ENCODER_MAX_SLYRS];
  // The coding tools in use and the speed level they were taken for.
  JexVp9EncSpeedTools speedTools;
  uint8_t speedToolsLevel;
} JexVp9Encoder;

extern "C" {

// Brings up (counted) the modules the encoder uses: the kernel tables
// among them. False when one of them fails; call before any encoder.
bool JexVp9EncoderModuleInitialize(void);
void JexVp9EncoderModuleUninitialize(void);

// The counted start-up of the encoder and what it uses (utilities, log,
// OS, video common, VP9 common): registers the log categories and installs
// the block-distortion kernels. False when a module fails.
bool JexVp9EncoderInitialize(void);
void JexVp9EncoderUninitialize(void);
// Fills the block-distortion table (refilling writes the same values).
void JexVp9EncoderInstallKernels(void);

// Defaults: 1 layer of each kind, quantiser 60, loop filter 10, 1 thread
// (tile columns by the threads),
// no rate control (30 pictures per second, quantisers 1..255 once on).
JexVp9EncoderCodingParams* JexVp9EncoderCodingParamsConstructDefault(JexVp9EncoderCodingParams* config,
                                                         uint32_t width, uint32_t height);
// JEX_VP9_STS_OK, or why the configuration is refused.
JexVp9Sts JexVp9EncoderCodingParamsValidate(const JexVp9EncoderCodingParams* config);

// speedLevel (0..3) trades search effort for bits: 0 decides every
// superblock by rate-distortion search, 1..3 by the fast searches (and,
// at levels 0 and 1, on upper spatial layers whose temporal layer's intra
// coding mode is BaseOnly, from the layer below's decisions in frames
// whose reference is the previous picture (any at level 0), except for
// the eight frames
// of a temporal layer after one such frame cost more than twice its
// budget at the rate model's ceiling while the layer below kept under
// its own); intraCodingMode holds the
// JexVideoIntraCodingMode of each [spatial][temporal] layer (0 Full by
// default). Both apply from the next picture on.
//
// The coding parameters of a configuration: size, spatial layers
// (numDependencyLayers), temporal layers (temporalMode IPPP 1, "2", "3"),
// the speed level from the operating mode (complexity High 0, Med and Low
// 3), each layer's intra coding modes,
// threads (their count decides the tile columns), simulcast, loop filter (off for deblocking Off), and the base
// layer's initial, minimum and maximum quantiser (on the 0..255 scale; a
// rate controller on the 0..51 scale is scaled by 5). JEX_VP9STS_Ok, or
// the refusal: UnsupportedTemporalMode for a temporal mode outside 1..3,
// InvalidDependencyLayer for a layer count outside 1..3 or one the list
// does not hold, InvalidQualityLayer for a layer of more than one quality
// layer, InvalidValue for an empty configuration or a size outside
// 2..8192 by 2..65536. params is written only on success.
JexVp9Sts JexVp9EncoderCodingParamsFromConfig(JexVp9EncoderCodingParams* params,
                                              const JexVp9EncoderConfig* config);
// The coding parameters of the configuration of an operating mode
// (complexity and frame-rate level, JexVideoOperatingModeLevel 0..2, and
// spatial layers 1..3) with temporalLayers (1..3) at width by height, as
// JexVp9EncoderCodingParamsFromConfig gives them: the CPU profile's speed
// level, intra coding modes and motion searches, the quantiser bounds and
// graceful degradation of the configuration. params is written only on
// success; JEX_VP9STS_InvalidValue for a level, layer count or size out of
// range, JEX_VP9STS_MemoryAllocationError when the configuration cannot be
// built.
JexVp9Sts JexVp9EncoderCodingParamsFromOperatingMode(JexVp9EncoderCodingParams* params,
                                                     uint32_t complexity, uint32_t spatialLayers,
                                                     uint32_t framerate, uint32_t temporalLayers,
                                                     uint32_t width, uint32_t height);
// An encoder built from a configuration, which it keeps as a private deep
// clone (later changes by the caller never reach it). Null, nothing held,
// the reason logged and in *status (may be null), on a refusal or failure.
JexVp9Encoder* JexVp9EncoderConstructWithConfig(JexVp9Encoder* encoder,
                                                const JexVp9EncoderConfig* config,
                                                JexAllocator* allocator, JexVp9Sts* status);
// Under the lock: the configuration adapted to operatingMode
// (JexVp9EncoderConfigSetOperatingMode on a copy), then reconfigured from
// it. True only when both succeed; on false the encoder runs on unchanged.
// False for an encoder not built from a configuration and, before anything
// is built, for a mode of spatial layers outside 1..3.
bool JexVp9EncoderSetOperatingMode(JexVp9Encoder* encoder,
                                   const JexVideoOperatingMode* operatingMode);
// Reconfigures from a configuration (kept as a deep clone on success):
// JexVp9EncoderSetEncoderConfig_'s rules (jexvp9encreconfigure.h):
// JEX_VP9STS_ReconfigureReverted, the previous configuration running on,
// for a refused configuration or a failed rebuild.
JexVp9Sts JexVp9EncoderSetConfiguration(JexVp9Encoder* encoder, const JexVp9EncoderConfig* config);
// The active configuration, shared (copy on write), into out, which is
// constructed; an empty handle for an encoder built from coding parameters
// or a null one (null for a null out).
JexVp9EncoderConfig* JexVp9EncoderGetConfiguration(JexVp9Encoder* encoder,
                                                   JexVp9EncoderConfig* out);
// The same, returning with the main lock held, so that the caller reads,
// changes and applies the configuration in one step: it ends the section
// with JexVp9EncoderSetConfigurationAndUnlock (as
// JexVp9EncoderSetConfiguration) or JexVp9EncoderUnlock. Null, out empty
// and no lock held, for a null or destructed encoder.
JexVp9EncoderConfig* JexVp9EncoderGetConfigurationAndLock(JexVp9Encoder* encoder,
                                                          JexVp9EncoderConfig* out);
JexVp9Sts JexVp9EncoderSetConfigurationAndUnlock(JexVp9Encoder* encoder,
                                                 const JexVp9EncoderConfig* config);
// Codes an I420 video frame of the configured size as the next frame of
// every layer and delivers each layer frame in a buffer from getBuffer,
// base layer first. A key picture when frameTypes[0] is 3 (key) or nothing
// was delivered yet; rateHints are not used yet (may be null).
// JEX_VP9STS_InvalidCodec for an encoder that is not built,
// JEX_VP9STS_UnsupportedInputFrame for another format (both before the
// lock), JEX_VP9STS_InvalidValue for a frame of another size, one whose
// planes do not hold it (a block, from its offset, too small for its rows
// at its pitch, a pitch shorter than a row or beyond 32 bits, chroma
// pitches that differ, a null buffer) or missing callbacks,
// JEX_VP9STS_OutputBufferAllocationError when getBuffer gives no buffer,
// JEX_VP9STS_BufferTooSmall when one cannot hold its layer frame. Every
// buffer is taken and checked before the picture is kept: on a failure no
// layer frame is delivered (each buffer taken is handed back empty, the
// one too small last), and the picture changes no reference, so the next
// is a key picture when none was delivered yet.
JexVp9Sts JexVp9EncoderEncodeFromVideoFrame(JexVp9Encoder* encoder, const int32_t frameTypes[3],
                                            const JexVideoFrame* frame,
                                            JexVp9EncoderOutputBufferGet getBuffer,
                                            JexVp9EncoderOutputBufferDeliver deliver,
                                            void* userData, const int32_t rateHints[3]);
// Whether a video frame's three planes hold its picture as the encoder
// reads it: each a buffer whose block, from the plane's offset, reaches the
// last sample of the last visible row (chroma half the size, rounded up)
// at a pitch of at least a row and within 32 bits, both chroma planes at
// one pitch. False, logged, otherwise (and for a frame that is not video).
bool JexVp9EncoderFrameHoldsPicture(const JexVideoFrame* frame);
// The frame kind of the last picture (4, 2, 3 or 1; 0 before the first or
// for a null encoder).
uint32_t JexVp9EncoderGetFrameKind(const JexVp9Encoder* encoder);

// Null, nothing held and the reason logged, on null storage (nothing
// written), a refused configuration or allocation failure. A null
// allocator means the process's memory allocator.
JexVp9Encoder* JexVp9EncoderConstruct(JexVp9Encoder* encoder, const JexVp9EncoderCodingParams* config,
                                      JexAllocator* allocator);
void JexVp9EncoderDestruct(JexVp9Encoder* encoder);
// Takes a new configuration between pictures. A new size, spatial or
// temporal layer count, simulcast setting or asked tile column count rebuilds
// the layers, so the next picture is a key picture; anything else (rate,
// frame rate, quantisers, loop filter, threads and the tile columns they
// decide) applies from the next
// picture on while the references and the temporal pattern run on, no key
// picture forced. JEX_VP9_STS_RECONFIGURE_FAILED, the previous
// configuration running on unchanged, when the new one is refused or the
// rebuild fails; JEX_VP9_STS_INVALID_VALUE for a null or destructed encoder.
JexVp9Sts JexVp9EncoderSetConfig(JexVp9Encoder* encoder, const JexVp9EncoderCodingParams* config);
// Rates between pictures, taking effect from the next one (no lock: the
// thread that encodes calls them). The total rate in kbps (1..1000000), which
// also turns rate control on; JEX_VP9_STS_INVALID_VALUE for a null encoder
// or 0.
JexVp9Sts JexVp9EncoderSetBitRate(JexVp9Encoder* encoder, uint32_t kbps);
// One spatial layer's rate: JEX_VP9_STS_INVALID_LAYER for a layer of 3 or
// more, JEX_VP9_STS_INVALID_QUALITY_LAYER for a quality layer other than
// 0, JEX_VP9_STS_INVALID_VALUE for a null encoder or 0 kbps (checked in that
// order). From then on that layer keeps this rate whatever the total.
JexVp9Sts JexVp9EncoderSetLayerBitRate(JexVp9Encoder* encoder, uint8_t spatialLayer,
                                       uint8_t qualityLayer, uint32_t kbps, uint8_t rateLimited);
// The picture rate: below 123 it sets the frame period to 1000000000 / fps
// ns; 123 and above are ignored (still JEX_VP9_STS_OK).
JexVp9Sts JexVp9EncoderSetFrameRate(JexVp9Encoder* encoder, uint32_t fps);
// The frame period in ns, and the rate it gives: JEX_VP9_STS_INVALID_VALUE
// (nothing changed) for a null encoder or a period outside those of 240
// and 1 pictures per second (4166666..1000000000 ns).
JexVp9Sts JexVp9EncoderSetFramePeriod(JexVp9Encoder* encoder, int64_t nanoseconds);
// Under the lock: the spatial layer count with simulcast (each layer a
// stream of its own), else 1 (the layers form one stream).
uint32_t JexVp9EncoderGetNumStreams(const JexVp9Encoder* encoder);
// The main lock, for a caller that reads the configuration and decides on
// a change in one step: GetParamsAndLock copies the configuration into out
// and returns with the lock held; SetParamsAndUnlock reconfigures (as
// JexVp9EncoderSetConfig) and leaves it, or Unlock leaves it unchanged.
// On a null or destructed encoder these and the other operations that take
// the lock do nothing (logged): GetParamsAndLock returns null without the
// lock (also for a null out), SetParamsAndUnlock JEX_VP9_STS_INVALID_VALUE,
// GetNumStreams 0; the getters below give 0, false or null.
void JexVp9EncoderLock(JexVp9Encoder* encoder);
void JexVp9EncoderUnlock(JexVp9Encoder* encoder);
JexVp9EncoderCodingParams* JexVp9EncoderGetParamsAndLock(JexVp9Encoder* encoder,
                                                   JexVp9EncoderCodingParams* out);
JexVp9Sts JexVp9EncoderSetParamsAndUnlock(JexVp9Encoder* encoder,
                                          const JexVp9EncoderCodingParams* config);
// The running configuration, under the lock.
void JexVp9EncoderGetConfig(JexVp9Encoder* encoder, JexVp9EncoderCodingParams* out);
// JEX_VP9_STS_INVALID_LAYER for a spatial layer of 3 or more, then
// JEX_VP9_STS_INVALID_TEMPORAL_LAYER for a temporal layer of 3 or more.
JexVp9Sts JexVp9EncoderSetPacketOverhead(JexVp9Encoder* encoder, uint32_t spatialLayer,
                                         uint32_t temporalLayer, int32_t bits);
void JexVp9EncoderSetOverheadCallback(JexVp9Encoder* encoder,
                                      JexVp9EncoderOverheadCallback callback);
uint32_t JexVp9EncoderGetLayerWidth(const JexVp9Encoder* encoder, uint32_t layer);
uint32_t JexVp9EncoderGetLayerHeight(const JexVp9Encoder* encoder, uint32_t layer);
// The analysis layer's size; 0 when there is none.
uint32_t JexVp9EncoderGetAnalysisLayerWidth(const JexVp9Encoder* encoder);
uint32_t JexVp9EncoderGetAnalysisLayerHeight(const JexVp9Encoder* encoder);
// A layer's 16x16 block statistics as the last picture left them (the
// vectors its searches started from), cols x rows in raster order; layer
// JEX_VP9_ENCODER_MAX_SLYRS is the analysis layer. Null for a layer that
// does not exist.
const struct JexVp9EncBlockStat* JexVp9EncoderGetBlockStats(const JexVp9Encoder* encoder,
                                                            uint32_t layer, uint32_t* cols,
                                                            uint32_t* rows);

// Codes the I420 picture of the configured size as a key picture (a key
// frame on layer 0, frames above it that predict only from the layer below)
// into out: the layer frames one after the other, followed by a
// superframe index when there are several. layerSizes (may be null)
// receives each layer frame's bytes. JEX_VP9_STS_BUFFER_TOO_SMALL leaves
// *size at the bytes that were needed; JEX_VP9_STS_INVALID_VALUE for a null
// plane or a pitch shorter than a row (yStride below the width, uvStride
// below half of it rounded up).
JexVp9Sts JexVp9EncoderEncodeKeyFrame(JexVp9Encoder* encoder, const uint8_t* y, uint32_t yStride,
                                      const uint8_t* u, const uint8_t* v, uint32_t uvStride,
                                      uint8_t* out, uint64_t capacity, uint64_t* size,
                                      uint64_t layerSizes[JEX_VP9_ENCODER_MAX_SLYRS]);
// Codes the picture as the next frame of every layer: a key picture when
// keyFrame is set or nothing was delivered yet, else inter frames that
// follow the temporal pattern (1 layer: 0 0 ...; 2: 0 1 0 1 ...; 3: 0 2 1
// 2 ...). Frames of temporal layer t predict only from layers up to t, so
// dropping the upper temporal layers, or the upper spatial layers, leaves
// a stream that decodes to the same pictures. Output and sizes as
// JexVp9EncoderEncodeKeyFrame's; a frame not delivered (any failure)
// changes no reference, so the same picture may be given again. A layer
// frame that graceful degradation leaves out has size 0 (all of them: an
// empty picture, *size 0); the superframe holds the others.
JexVp9Sts JexVp9EncoderEncode(JexVp9Encoder* encoder, const uint8_t* y, uint32_t yStride,
                              const uint8_t* u, const uint8_t* v, uint32_t uvStride, bool keyFrame,
                              uint8_t* out, uint64_t capacity, uint64_t* size,
                              uint64_t layerSizes[JEX_VP9_ENCODER_MAX_SLYRS]);
// Asked once a picture is coded and before it becomes a reference, with
// each layer frame's bytes (0 for one left out): whether the caller can
// deliver it.
typedef bool (*JexVp9EncoderPictureAccept)(void* data,
                                           const uint64_t layerSizes[JEX_VP9_ENCODER_MAX_SLYRS]);
// JexVp9EncoderEncode that asks accept (none when null) before keeping the
// picture: when it refuses, JEX_VP9_STS_BUFFER_TOO_SMALL and the picture
// changes no reference and no rate state, as a buffer too small.
JexVp9Sts JexVp9EncoderEncodeChecked(JexVp9Encoder* encoder, const uint8_t* y, uint32_t yStride,
                                     const uint8_t* u, const uint8_t* v, uint32_t uvStride,
                                     bool keyFrame, uint8_t* out, uint64_t capacity, uint64_t* size,
                                     uint64_t layerSizes[JEX_VP9_ENCODER_MAX_SLYRS],
                                     JexVp9EncoderPictureAccept accept, void* acceptData);
// What the last delivered frame was: its temporal layer, and whether it
// was a key picture.
uint32_t JexVp9EncoderGetLastTemporalLayer(const JexVp9Encoder* encoder);
bool JexVp9EncoderLastWasKeyFrame(const JexVp9Encoder* encoder);
// How many picture ids the last picture given (delivered or left out)
// lies after the one before it that took an id (0: it takes none); a
// sender in non-flexible mode that counts its ids so keeps every
// reference where the picture group puts it. 0 without an encoder.
uint32_t JexVp9EncoderGetPictureIdAdvance(const JexVp9Encoder* encoder);
// The loop-filtered reconstruction of a layer's last frame; null before
// the first frame or for a layer out of range.
const JexVp9FrameBuffer* JexVp9EncoderGetReconstruction(const JexVp9Encoder* encoder,
                                                        uint32_t layer);
// How a layer's last frame was decided: 0 by rate-distortion search of
// every block, 1 by the fast searches, 2 from the layer below's decisions;
// -1 for a layer out of range.
int32_t JexVp9EncoderGetLayerDecision(const JexVp9Encoder* encoder, uint32_t layer);
// The coding tools of a speed level (0..3; above 3 counts as 3).
JexVp9EncSpeedTools JexVp9EncSpeedToolsOf(uint8_t speedLevel);
// The samples the decisions of a layer's frames compared (in sums of
// squared differences and search SADs; a SAD of every second line counts
// half) since the layers were built: the work the speed level sets. 0 for
// a layer out of range.
uint64_t JexVp9EncoderGetDecisionWork(const JexVp9Encoder* encoder, uint32_t layer);
// How a layer's last frame searched motion: its full-pixel range pair and
// its sub-pixel refinement (0 none, 1 half then quarter pixels, 2 quarter
// steps). False for a layer out of range (layer JEX_VP9_ENCODER_MAX_SLYRS
// is the analysis layer, when there is one).
bool JexVp9EncoderGetLayerMotionSearch(const JexVp9Encoder* encoder, uint32_t layer,
                                       int32_t* rangeX, int32_t* rangeY, uint32_t* subPel);
}

#endif
