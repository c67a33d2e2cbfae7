// Private state of the VP9 encoder, shared by all its stages: the layer
// record, the coding state of a tile's row thread, their allocation and
// buffer helpers, and the encoder's log category.
#ifndef JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCSTATE_IMPL_H
#define JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCSTATE_IMPL_H

#include "jex/video/vp9/codec/encoder/jexvp9encoder.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "jex/video/vp9/codec/common/jexvp9loopfilter.h"
#include "jex/video/vp9/codec/encoder/jexvp9enccu.h"
#include "jex/video/vp9/codec/encoder/jexvp9encframe.h"
#include "jex/video/vp9/codec/encoder/jexvp9encmotiongrid.h"
#include "jex/video/vp9/codec/encoder/jexvp9encpreanalysis.h"
#include "jex/video/vp9/codec/encoder/jexvp9encprobupdate.h"

namespace jexvp9enc {

constexpr uint32_t kMaxTiles = 64;
constexpr uint32_t kTxModeAllow32x32 = 3;
constexpr uint8_t kEnergyClass[11] = {0, 1, 2, 3, 3, 4, 4, 5, 5, 5, 5};
// Intra modes the block decision tries: all ten.
constexpr uint8_t kCandidateModes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
// Coefficient token paths below the ONE token: (bits, count) through the
// tree whose node pairs take the Pareto probabilities.
constexpr uint8_t kTokenPath[11][2] = {{0, 0},   {0, 0},   {0, 2},    {2, 3},
                                       {3, 3},   {4, 3},   {5, 3},    {12, 4},
                                       {13, 4},  {14, 4},  {15, 4}};

template <typename T>
T* AllocArray(JexAllocator* a, size_t count) {
  T* p = (T*)JexAllocatorAllocateArray(a, count, sizeof(T));
  if (p != nullptr) memset(p, 0, count * sizeof(T));
  return p;
}

template <typename T>
void FreeArray(JexAllocator* a, T*& p, size_t count) {
  if (p != nullptr) JexAllocatorDeallocate(a, p, count * sizeof(T));
  p = nullptr;
}

// A growable output buffer of one tile: the symbols its blocks were
// decided with are written into it once the frame's probabilities are known.
struct TileOutput {
  uint8_t* data;
  uint64_t capacity;
};

}  // namespace jexvp9enc

struct JexVp9EncSLyrData {
  uint32_t width, height;
  uint32_t miCols, miRows, sbCols, sbRows;
  uint32_t alignedWidth, alignedHeight;  // whole 8x8 blocks
  uint32_t tileColsLog2;
  // Source copy over whole 8x8 blocks, edges replicated.
  uint8_t* source[3];
  uint32_t sourceStride[3];
  // Reconstructed pictures: the one being coded and those the reference
  // slots of temporal layers 0 and 1 hold (three cover every pattern).
  JexVp9FrameBuffer pictures[3];
  bool picturesBuilt[3];
  // The decoder's slots as this layer fills them (only its own two, s and
  // s + 3, ever hold its pictures); null where empty.
  JexVp9FrameBuffer* refSlots[JEX_VP9_REFERENCE_SLOTS];
  uint32_t index;                   // spatial layer
  JexVp9ReferenceState refState;    // of the last delivered frame
  JexVp9FrameContext savedContext;  // the context slot a refreshing frame would fill
  uint8_t lastFrameType;
  JexVp9FrameBuffer* recon;      // the picture being coded, then the last coded
  JexVp9FrameBuffer* reference;  // LAST of an inter frame; null: intra blocks only
  bool interLayer;               // the reference is the layer below: zero vectors only
  bool coded;
  // The frame repeats the picture of the LAST slot (show_existing_frame):
  // the picture has not changed and nothing predicts from this frame.
  bool repeat;
  bool interFrame;       // coded with the inter syntax
  uint8_t refSlot;       // the decoder's slot all three references name
  uint8_t refreshFlags;  // the decoder's slots this frame refreshes
  uint32_t temporalLayer;
  // Effort of the frame, set per layer frame (JexVp9EncSetUpLayerSpeed_):
  // the speed level 0..3; the prediction from the layer below (0 none, 1
  // always, 2 against intra per block); the distortion row of the block
  // metrics the searches use (0 SAD, 3 SAD of every second line doubled);
  // whether the frame's symbols are counted for the compressed header;
  // the temporal layer's intra coding mode; the two cost tables by
  // quantiser index; the layers below (whose decisions the guided variant
  // follows) and above; the picture's change level (0: unchanged); the
  // variant that decides the frame's superblocks (0 full, 1 fast, 2
  // guided) and the samples the decisions compared (decision work), summed
  // over the layer's frames.
  uint8_t speedLevel;
  uint8_t interLayerMode;
  uint8_t distortionRow;
  bool countInline;
  uint8_t intraCodingMode;
  uint8_t changeLevel;
  // The picture is nearly still (equal to the one it is compared with but
  // in a few blocks): the blocks marked changed keep their residual.
  bool nearlyStill;
  uint8_t sbVariant;
  // The coding tools of the frame (the encoder's speedTools), and how many
  // pictures back its reference is (1: the previous picture).
  JexVp9EncSpeedTools tools;
  uint8_t referenceDistance;
  // The fast 8x8 search's early end in quantiser steps: the tools'
  // earlyStop, or earlyStopLayered in a stream of several temporal layers.
  uint8_t earlyStopSteps;
  // The largest block the fast inter frames merge into and plan quiet
  // blocks at (bsl 1..3): the tools' smallTopLargestMerge in the top layer
  // of a small picture, else 64x64.
  uint8_t largestMerge;
  // The tools' smallTopModeCheck in the same layer, else off.
  bool modeCheck;
  // The tools' smallTopGrainRounding in the same layer, else 0 (the
  // quantiser's own rounding), and the quantiser index from which it
  // leaves the quantiser's own rounding: 72, or 120 in a frame whose
  // source shows a camera's grain (both set for each frame).
  uint8_t grainRounding;
  uint8_t grainRoundingBelowQ;
  // Per temporal layer: frames still decided by the fast searches where
  // the guided decision would run, after its frames cost far more than
  // their budget at the rate model's ceiling.
  uint8_t guidedPause[3];
  const uint32_t* lambdaTable;
  const uint32_t* lambda2Table;
  JexVp9EncSLyrData* lower;
  JexVp9EncSLyrData* higher;
  uint64_t decisionWork;
  // Mode and motion records of the frame, one per 8x8 block, as a decoder
  // keeps them: the vector candidates and the contexts read them.
  JexVp9BlockModeInfo* modes;
  JexVp9BlockMotion* motion;
  uint32_t gridStride;
  // The 16x16 block statistics, (miCols + 1) / 2 by (miRows + 1) / 2: the
  // layer below's motion projected into this layer when projected is set.
  JexVp9EncBlockStat* blockStats;
  uint32_t mb16Cols, mb16Rows;
  bool projected;
  // The comparison of each input with the one before (the top layer's
  // serves the picture) and the temporal-layer-0 pictures since the last
  // key picture, and since the last key picture or cut coded as a
  // temporal-layer-0 picture.
  JexVp9EncPreAnalysis analysis;
  bool analysisBuilt;
  uint32_t tl0SinceKey;
  uint32_t tl0SinceCut;
  uint64_t lambda;        // rate weight: squared error per 1/512 bit, times 262144
  uint32_t searchLambda;  // weight of the vector distance in the search's SAD costs
  uint32_t searchLambdaRd;  // weight of the rate in the search's 2 SAD + rate costs
  int16_t searchRange[2];  // the full-pixel search's range pair: (a + b + 2) / 4 rounds
  JexVp9LoopFilterInfo loopFilter;
  bool loopFilterBuilt;
  bool filterLimitsSet;  // the level table holds filterLevelSet and filterSharpnessSet
  uint8_t filterLevelSet, filterSharpnessSet;
  // Above contexts of the frame.
  uint8_t* aboveNonzero[3];  // per 4x4 column
  uint8_t* abovePartition;   // per 8x8 column
  uint8_t* aboveMode;
  uint8_t* aboveSkip;
  jexvp9enc::TileOutput tiles[jexvp9enc::kMaxTiles];
  JexVp9FrameHeader header;
  // The probabilities the frame is written with: the defaults while its
  // blocks are decided, then those the compressed header updates.
  JexVp9FrameContext fc;
  uint8_t baseQ;
  uint8_t frameQuantiser;  // the rate control's choice for the next frame
  bool lossless;  // quantiser 0, Walsh-Hadamard 4x4 blocks only
  // What mode decision leaves the writer: the levels of every superblock
  // (sbCols x sbRows), and per 8x8 unit (gridStride) the writer's contexts
  // and the quantiser index each unit was last coded with in temporal
  // layer 0 (255 until then).
  JexVp9EncSbCoefs* sbCoefs;
  JexVp9EncCuRefContext* refContexts;
  uint8_t* qIndexMap;
  // Segment roles of the frame (8: no such segment), set by JexVp9EncSetupFrameSegmentation_.
  uint8_t skipSegment, lastSegment, boostQIndex, boostSegment, interLayerSegment, intraSegment;
  // The segment-id tree probabilities of the frame (from its counts).
  uint8_t segmentTreeProbs[7];
  // The quantiser-index map as the last delivered frame left it: the
  // boost reads it, and each frame's coding starts from it (a frame not
  // delivered leaves no trace).
  uint8_t* qIndexMapKept;
  // The analysis layer and the motion grid. analysisUpper: on the
  // analysis layer, layer 0, whose statistics its vectors feed. Layer 0
  // and the analysis layer (motionBuilt) have the motion grid of their
  // 16x16 blocks, the picture a quarter of their 16-aligned size the
  // source is scaled into, and a quarter-size copy of each reconstructed
  // picture (companionReady while it still matches the picture).
  JexVp9EncSLyrData* analysisUpper;
  bool motionBuilt;
  JexVp9MotionGrid motionGrid;
  JexVp9FrameBuffer* motionPicture;
  JexVp9FrameBuffer* companions[3];
  bool companionReady[3];
  // The analysis layer's reconstruction of temporal layers 0 and 1 (what
  // its frames predict from, as layer 0's slots 0 and 3) and whether this
  // picture's pre-pass coded it.
  JexVp9FrameBuffer* analysisRefs[2];
  bool analysisCoded;
  // The prediction from the layer below (set by JexVp9EncSetUpInterLayer_):
  // its picture and the reference frame its blocks name (interLayerSlot: 1
  // LAST in a key picture's upper layer, whose every reference is that
  // picture; 2 GOLDEN in an upper layer's inter frame whose layer below
  // coded the same picture; 0 none), the decoder slot GOLDEN names, and
  // the slots this layer's frame refreshes only for the layer above to
  // read its picture from (the layer's own slot records leave them out).
  JexVp9FrameBuffer* interLayerRef;
  uint8_t interLayerSlot, goldenSlot;
  uint8_t feedRefresh;
  // With two spatial layers: a second luma plane of the source's size
  // that the spatial filter smooths the lower layer's source into (the two
  // swap, so the smoothed one is coded); null otherwise.
  uint8_t* spatialSource;
  // The sub-pixel refinement of the frame's vectors (JexVp9EncSetUpLayerMotion_):
  // 0 none (whole pixels only), 1 half then quarter pixels, 2 quarter steps.
  uint8_t subPelRoutine;
};

namespace jexvp9enc {

// The coding state of one row thread of a tile column, on cache lines of
// its own: its thread writes it with every symbol. The left contexts are
// those of the superblock row it codes.
struct alignas(64) TileCoder {
  JexVp9EncSLyrData* L;
  uint32_t miColStart, miColEnd;
  uint8_t leftNonzero[3][16];
  uint8_t leftPartition[8];
  uint8_t leftMode[8];
  uint8_t leftSkip[8];
  JexVp9EncSymbols* symbols;  // what the blocks write: the thread context's record
  uint8_t blockQ;  // quantiser index of the block being coded; 0: the frame's
};

inline uint32_t PlaneCount(const JexVp9EncSLyrData* L, uint32_t plane, bool rows) {
  const uint32_t n = rows ? L->alignedHeight : L->alignedWidth;
  return plane == 0 ? n : n >> 1;
}

// Room a tile starts with: about a byte per sample, which few frames use
// up; the buffer doubles during coding when a block might not fit.
inline uint64_t TileStartSize(const JexVp9EncSLyrData* L, uint32_t miCols) {
  return (uint64_t)miCols * 8 * L->alignedHeight * 3 / 2 + 4096;
}

// Grows the buffer to at least need bytes (at least doubling it), keeping
// the first keep bytes.
inline bool EnsureTileRoom(TileOutput* t, uint64_t need, JexAllocator* a, uint64_t keep = 0) {
  if (t->capacity >= need) return true;
  uint64_t grown = std::max<uint64_t>(t->capacity * 2, need);
  uint8_t* p = AllocArray<uint8_t>(a, grown);
  if (p == nullptr) return false;
  if (keep > 0) memcpy(p, t->data, keep);
  FreeArray(a, t->data, t->capacity);
  t->data = p;
  t->capacity = grown;
  return true;
}

inline uint8_t* ReconPlane(JexVp9EncSLyrData* L, uint32_t plane, uint32_t* stride) {
  *stride = plane == 0 ? L->recon->lumaPitch : L->recon->chromaPitch;
  return plane == 0 ? L->recon->y : plane == 1 ? L->recon->u : L->recon->v;
}

// The cost of a bit in 1/512 bit: 512 log2(256 / p) for a 0 whose
// probability is p / 256.
inline uint32_t BitCost(uint32_t bit, uint8_t probability) {
  return JexVp9EncBitCosts()[bit ? 256 - probability : probability];
}

struct WriterSink;
struct RateSink;
struct GridNeighbours;
struct SearchBlock;
struct SbScratch;
struct PlaneCoefs;
struct BlockNonzero;
struct NonzeroCopy;
struct SearchBuffers;
struct KnownSse;
struct SbContexts;
struct CountSink;
struct UnitNeighbours;

JexLogCategory Cat();

}  // namespace jexvp9enc

#endif
