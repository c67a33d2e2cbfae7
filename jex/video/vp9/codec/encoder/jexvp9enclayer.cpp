// One spatial layer's frame: its state and references, quantiser choice,
// the analysis pre-pass and motion grid, and coding its tiles.
#include "jex/video/vp9/codec/common/jexblockmetric.h"
#include "jex/video/vp9/codec/common/jexvp9codingcontext.h"
#include "jex/video/vp9/codec/common/jexvp9interpred.h"
#include "jex/video/vp9/codec/common/jexvp9tables_gen.h"
#include "jex/video/vp9/codec/encoder/jexvp9encblockcoding_impl.h"
#include "jex/video/vp9/codec/encoder/jexvp9encframeheader.h"
#include "jex/video/vp9/codec/encoder/jexvp9encinterlayer.h"
#include "jex/video/vp9/codec/encoder/jexvp9enclambda.h"
#include "jex/video/vp9/codec/encoder/jexvp9enclayerframe_impl.h"
#include "jex/video/vp9/codec/encoder/jexvp9encratecontrol.h"
#include "jex/video/vp9/codec/encoder/jexvp9encspeed_impl.h"
#include "jex/video/vp9/codec/encoder/jexvp9enctxsize.h"

using namespace jexvp9enc;

namespace {

// The loop filter's level by the frame's quantiser index (filterByQuantiser),
// from index 120 up; below it FilterLevelByQuantiser's line.
constexpr uint8_t kFilterLevelByQuantiser[256] = {
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,   //
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,   //
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,   //
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,   //
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  1,  2,  3,   //
    4,  10, 15, 16, 17, 18, 18, 18, 19, 19, 21, 21, 21, 21, 22, 22,  //
    22, 24, 24, 23, 24, 25, 25, 24, 22, 20, 21, 22, 22, 21, 23, 24,  //
    23, 21, 21, 21, 24, 26, 25, 23, 28, 33, 33, 32, 32, 32, 27, 21,  //
    27, 33, 34, 34, 30, 26, 28, 30, 36, 41, 40, 38, 38, 37, 37, 37,  //
    33, 29, 31, 33, 33, 33, 36, 38, 44, 50, 49, 48, 45, 41, 39, 36,  //
    34, 32, 41, 49, 49, 48, 44, 40, 43, 45, 52, 59, 58, 57, 60, 62,  //
    58, 53, 53, 52, 56, 59, 56, 52, 57, 62, 56, 50, 53, 56, 59, 61,  //
    54, 46, 46, 45, 51, 56, 60, 63, 62, 60, 60, 59, 56, 52, 50, 48,  //
    51, 53, 53, 52, 56, 59, 58, 56, 55, 53, 54, 55, 59, 62, 62, 62,  //
    58, 54, 47, 39, 43, 46, 54, 61, 56, 51, 53, 54, 55, 55, 49, 43,  //
    53, 63, 62, 61, 49, 36, 50, 63, 57, 50, 55, 60, 58, 55, 58, 61};

// Below index 120 the level rises with the AC step, from 4 by one for
// each 12.6 of step (9 at index 60): a camera's pictures coded at the
// small steps keep blocking edges the filter smooths away. The table left
// the filter off below index 77, measured when the rate weight held every
// residual back there; with residuals coded the line gives 4 to 9 % fewer
// bits at 360p on a camera-like clip in two spatial layers (level 3, fixed
// quantisers from 160 to 40), and as many at 720p in three layers of each
// kind.
// share: sixteenths of the line's level (rounded) below index 120, 0 the
// line's own.
uint8_t FilterLevelByQuantiser(uint8_t q, uint32_t share) {
  if (q >= 120) return kFilterLevelByQuantiser[q];
  const uint32_t line =
      std::min<uint32_t>(63, 4 + ((uint32_t)JexVp9AcQLookup[q] * 81 + 512) / 1024);
  return (uint8_t)(share == 0 ? line : std::min<uint32_t>(63, (line * share + 8) / 16));
}

// ---- end of speed levels ----

// The uncompressed header's record of the layer's frame. Inter frames
// are error resilient: they read no vectors of the frame decoded before
// them, which a receiver dropping layers never had; all three references
// name the one slot the frame predicts from.
void SetUpFrameHeader(const JexVp9EncSLyrData* L, uint32_t compressedSize,
                      JexVp9EncFrameHeader* f) {
  memset(f, 0, sizeof *f);
  f->h = L->header;
  f->colorSpace = 1;  // BT.601
  f->refreshFrameFlags = L->interFrame ? L->refreshFlags : 0xFF;
  for (uint8_t& index : f->refFrameIdx) index = L->refSlot;
  if (L->interLayerSlot == 2) f->refFrameIdx[1] = L->goldenSlot;
  f->baseQIdx = L->baseQ;
  // Segmentation: a new map (ids coded with the tree probabilities, none
  // predicted) and new feature data every frame that has it.
  f->segmentationUpdateMap = f->segmentationUpdateData = L->header.segmentationEnabled;
  memcpy(f->segmentationTreeProbs, L->segmentTreeProbs, sizeof f->segmentationTreeProbs);
  memset(f->segmentationPredProbs, 255, sizeof f->segmentationPredProbs);
  f->headerSizeInBytes = (uint16_t)compressedSize;
}

}  // namespace

namespace jexvp9enc {

void CopyPlane(const uint8_t* src, uint32_t srcStride, uint32_t w, uint32_t h, uint8_t* dst,
               uint32_t dstStride, uint32_t dw, uint32_t dh) {
  for (uint32_t i = 0; i < dh; ++i) {
    const uint8_t* s = src + (size_t)std::min(i, h - 1) * srcStride;
    uint8_t* d = dst + (size_t)i * dstStride;
    memcpy(d, s, w);
    memset(d + w, s[w - 1], dw - w);
  }
}

void HalvePlane(const uint8_t* src, uint32_t srcStride, uint32_t sw, uint32_t sh, uint8_t* dst,
                uint32_t dstStride, uint32_t w, uint32_t h) {
  // Columns whose two source samples lie in the plane need no clamping.
  const uint32_t whole = std::min(w, sw / 2);
  for (uint32_t i = 0; i < h; ++i) {
    const uint8_t* r0 = src + (size_t)std::min(2 * i, sh - 1) * srcStride;
    const uint8_t* r1 = src + (size_t)std::min(2 * i + 1, sh - 1) * srcStride;
    uint8_t* d = dst + (size_t)i * dstStride;
    for (uint32_t j = 0; j < whole; ++j)
      d[j] = (uint8_t)((r0[2 * j] + r0[2 * j + 1] + r1[2 * j] + r1[2 * j + 1] + 2) >> 2);
    for (uint32_t j = whole; j < w; ++j) {
      const uint32_t x0 = std::min(2 * j, sw - 1), x1 = std::min(2 * j + 1, sw - 1);
      d[j] = (uint8_t)((r0[x0] + r0[x1] + r1[x0] + r1[x1] + 2) >> 2);
    }
  }
}

}  // namespace jexvp9enc

namespace {

void DestructMotionExtras(JexVp9EncSLyrData* L, JexAllocator* a);

}  // namespace

namespace jexvp9enc {

void DestructLayer(JexVp9EncSLyrData* L, JexAllocator* a) {
  if (L == nullptr) return;
  DestructMotionExtras(L, a);
  for (uint32_t p = 0; p < 3; ++p) {
    FreeArray(a, L->source[p], (size_t)L->sourceStride[p] * PlaneCount(L, p, true));
    FreeArray(a, L->aboveNonzero[p], (size_t)L->sbCols * 16 + 16);
    if (p == 0)
      FreeArray(a, L->spatialSource, (size_t)L->sourceStride[0] * PlaneCount(L, 0, true));
  }
  FreeArray(a, L->abovePartition, (size_t)L->sbCols * 8);
  FreeArray(a, L->aboveMode, (size_t)L->sbCols * 8);
  FreeArray(a, L->aboveSkip, (size_t)L->sbCols * 8);
  for (TileOutput& t : L->tiles) FreeArray(a, t.data, t.capacity);
  if (L->loopFilterBuilt) JexVp9LoopFilterInfoDestruct(&L->loopFilter, L->sbRows * 8, a);
  for (uint32_t i = 0; i < 3; ++i)
    if (L->picturesBuilt[i]) JexVp9FrameBufferDestruct(&L->pictures[i]);
  FreeArray(a, L->modes, (size_t)L->gridStride * L->miRows);
  FreeArray(a, L->motion, (size_t)L->gridStride * L->miRows);
  FreeArray(a, L->blockStats, (size_t)L->mb16Cols * L->mb16Rows);
  FreeArray(a, L->sbCoefs, (size_t)L->sbCols * L->sbRows);
  FreeArray(a, L->refContexts, (size_t)L->gridStride * L->miRows);
  FreeArray(a, L->qIndexMap, (size_t)L->gridStride * L->miRows);
  FreeArray(a, L->qIndexMapKept, (size_t)L->gridStride * L->miRows);
  if (L->analysisBuilt) JexVp9EncPreAnalysisDestruct(&L->analysis);
  JexAllocatorDeallocate(a, L, sizeof *L);
}

JexVp9EncSLyrData* ConstructLayer(uint32_t width, uint32_t height, const JexVp9EncoderCodingParams* c,
                                  JexAllocator* a) {
  JexVp9EncSLyrData* L = AllocArray<JexVp9EncSLyrData>(a, 1);
  if (L == nullptr) return nullptr;
  L->width = width;
  L->height = height;
  L->miCols = (width + 7) / 8;
  L->miRows = (height + 7) / 8;
  L->sbCols = (L->miCols + 7) / 8;
  L->sbRows = (L->miRows + 7) / 8;
  L->alignedWidth = L->miCols * 8;
  L->alignedHeight = L->miRows * 8;
  L->tileColsLog2 = JexVp9EncTileColumnsLog2_(c->tileColumnsLog2, c->maxThreads, L->sbCols);
  bool ok = (1u << L->tileColsLog2) <= kMaxTiles;
  for (uint32_t p = 0; p < 3 && ok; ++p) {
    L->sourceStride[p] = PlaneCount(L, p, false);
    L->source[p] = AllocArray<uint8_t>(a, (size_t)L->sourceStride[p] * PlaneCount(L, p, true));
    L->aboveNonzero[p] = AllocArray<uint8_t>(a, (size_t)L->sbCols * 16 + 16);
    ok = L->source[p] != nullptr && L->aboveNonzero[p] != nullptr;
  }
  if (ok && c->numSpatialLayers == 2) {
    L->spatialSource =
        AllocArray<uint8_t>(a, (size_t)L->sourceStride[0] * PlaneCount(L, 0, true));
    ok = L->spatialSource != nullptr;
  }
  if (ok) {
    L->abovePartition = AllocArray<uint8_t>(a, (size_t)L->sbCols * 8);
    L->aboveMode = AllocArray<uint8_t>(a, (size_t)L->sbCols * 8);
    L->aboveSkip = AllocArray<uint8_t>(a, (size_t)L->sbCols * 8);
    ok = L->abovePartition != nullptr && L->aboveMode != nullptr && L->aboveSkip != nullptr;
  }
  for (uint32_t i = 0; i < 3 && ok; ++i) {
    L->picturesBuilt[i] =
        JexVp9FrameBufferConstruct(&L->pictures[i], width, height, JEX_VP9_FRAMEBUFFER_LUMA_PADDING,
                                   JEX_VP9_FRAMEBUFFER_CHROMA_PADDING, 0, false, a, a) != nullptr;
    ok = L->picturesBuilt[i];
  }
  L->recon = &L->pictures[0];
  L->gridStride = L->miCols;
  if (ok) {
    L->modes = AllocArray<JexVp9BlockModeInfo>(a, (size_t)L->gridStride * L->miRows);
    L->motion = AllocArray<JexVp9BlockMotion>(a, (size_t)L->gridStride * L->miRows);
    ok = L->modes != nullptr && L->motion != nullptr;
  }
  if (ok) {
    L->sbCoefs = AllocArray<JexVp9EncSbCoefs>(a, (size_t)L->sbCols * L->sbRows);
    L->refContexts = AllocArray<JexVp9EncCuRefContext>(a, (size_t)L->gridStride * L->miRows);
    L->qIndexMap = AllocArray<uint8_t>(a, (size_t)L->gridStride * L->miRows);
    ok = L->sbCoefs != nullptr && L->refContexts != nullptr && L->qIndexMap != nullptr;
    if (ok) memset(L->qIndexMap, 255, (size_t)L->gridStride * L->miRows);
  }
  L->skipSegment = L->lastSegment = L->boostSegment = L->interLayerSegment = 8, L->intraSegment = 0, L->boostQIndex = 0;
  if (ok) {
    L->qIndexMapKept = AllocArray<uint8_t>(a, (size_t)L->gridStride * L->miRows);
    ok = L->qIndexMapKept != nullptr;
    if (ok) memset(L->qIndexMapKept, 255, (size_t)L->gridStride * L->miRows);
  }
  if (ok) {
    L->mb16Cols = (L->miCols + 1) / 2;
    L->mb16Rows = (L->miRows + 1) / 2;
    L->blockStats = AllocArray<JexVp9EncBlockStat>(a, (size_t)L->mb16Cols * L->mb16Rows);
    ok = L->blockStats != nullptr;
  }
  if (ok) {
    L->analysisBuilt = JexVp9EncPreAnalysisConstruct(&L->analysis, width, height, a) != nullptr;
    ok = L->analysisBuilt;
  }
  if (ok) {
    L->loopFilterBuilt =
        JexVp9LoopFilterInfoConstruct(&L->loopFilter, L->sbCols * 8, L->sbRows * 8, a) != nullptr;
    ok = L->loopFilterBuilt;
  }
  if (!ok) {
    DestructLayer(L, a);
    return nullptr;
  }
  return L;
}

}  // namespace jexvp9enc

namespace {

// How much the picture changed since the layer's reference: the mean SAD
// of its 16x16 blocks against the reference at the same place, at least
// 10 (a key picture has no reference: 10).
int32_t JexVp9EncMeanBlockCost_(const JexVp9EncSLyrData* L) {
  if (L->reference == nullptr) return 10;
  uint64_t sum = 0, count = 0;
  for (uint32_t y = 0; y + 16 <= L->height; y += 16)
    for (uint32_t x = 0; x + 16 <= L->width; x += 16, ++count)
      sum += JexSadBlock(L->source[0] + (size_t)y * L->sourceStride[0] + x, L->sourceStride[0],
                         L->reference->y + (size_t)y * L->reference->lumaPitch + x,
                         L->reference->lumaPitch, 16, 16);
  return count == 0 ? 10 : (int32_t)std::max<uint64_t>(10, sum / count);
}

int32_t LayerComplexity(const void* layer) {
  return JexVp9EncMeanBlockCost_((const JexVp9EncSLyrData*)layer);
}

}  // namespace

namespace jexvp9enc {

void ChooseLayerQuantiser(JexRC* rc, JexVp9EncSLyrData* L, uint32_t temporalLayers,
                          uint32_t spatialIndex, bool key, uint8_t initialQuantiser,
                          const JexGdState* degradation, bool settling) {
  const JexVp9EncFrameRate frame = {L->temporalLayer,
                                    temporalLayers,
                                    spatialIndex,
                                    key,
                                    initialQuantiser,
                                    &LayerComplexity,
                                    L,
                                    degradation,
                                    key ? L->width * L->height : 0u,
                                    settling};
  L->frameQuantiser = (uint8_t)std::clamp(JexRCGetFrameQpForVp9(rc, &frame), 0, 255);
}

void KeepToQuantiserFloor(JexVp9Encoder* enc, uint32_t s, bool key) {
  JexRC* rc = &enc->rateControl[s];
  JexVp9EncSLyrData* L = enc->layers[s];
  const int32_t floor = std::min<int32_t>(enc->quantiserFloor[s], rc->maxQp);
  if (key || rc->enabled == 0 || rc->frameCount == 0 || L->frameQuantiser >= floor) return;
  L->frameQuantiser = (uint8_t)floor;
  rc->frameQp = floor;
}

namespace {

// Where the quantiser floor rests above the quantiser that overshot: the
// bits of noise below a quantiser do not leap at one index but over a few
// (at 60 kbit/s frames of a fresh-noise layer cost 8 budgets at index 136,
// then 2 at 138 and 14 at 137, as the fast decision coded the grain or
// left it).
constexpr int32_t kLeapMargin = 4;

int32_t Rest(int32_t overshot) { return std::min(overshot + kLeapMargin, 255); }

}  // namespace

void FollowQuantiserFloor(JexVp9Encoder* enc, uint32_t s, bool key, uint64_t bits) {
  JexRC* rc = &enc->rateControl[s];
  uint8_t& floor = enc->quantiserFloor[s];
  uint8_t& overshot = enc->overshotQuantiser[s];
  if (key) {
    floor = overshot = enc->floorFrames[s] = 0;
    return;
  }
  if (rc->enabled == 0 || rc->frameCount == 0) return;
  const int32_t q = enc->layers[s]->baseQ;
  const int64_t budget = rc->layerTarget[rc->layer & 3];
  // A leap is ten of the frame's own budget; above a quantiser that
  // overshot, also ten of what the layer spends a picture where that is
  // less: the leap starts higher than first seen (the budget of temporal
  // layer 0 in a stream of three temporal layers is two to three pictures'
  // worth, and noise there cost eight budgets, a third of a second of the
  // layer's bits, 14 indices above where it first cost 28). Without a
  // quantiser that overshot, a camera's layer at 1080p took such frames for
  // a leap and lost 0.2 dB at 2 Mbit/s.
  const int64_t picture = (int64_t)rc->bitRate * rc->framePeriod / 1000000000;
  const int64_t leap =
      10 * (overshot != 0 && q > overshot && picture > 0 ? std::min(budget, picture) : budget);
  if (budget > 0 && (int64_t)bits > leap && q < rc->layerQp[rc->layer & 3] && q < rc->maxQp) {
    const int32_t asked = q + (int32_t)std::lround(15.0 * std::log2((double)bits / budget));
    overshot = (uint8_t)q;
    floor = (uint8_t)std::clamp(asked, Rest(q), std::max(rc->maxQp, Rest(q)));
    enc->floorFrames[s] = 0;
    return;
  }
  if (floor > Rest(overshot)) {
    --floor;
  } else if (overshot != 0 && ++enc->floorFrames[s] == 16) {
    enc->floorFrames[s] = 0;
    if (--overshot == 0)
      floor = 0;
    else
      floor = (uint8_t)Rest(overshot);
  }
}

bool Degrading(const JexVp9Encoder* enc) {
  return enc->config.gracefulDegradation != 0 && enc->rateControl[0].enabled != 0;
}

bool JexVp9EncLayerFrameCoded_(const JexVp9Encoder* enc, uint32_t s, uint32_t t) {
  const JexGdState* g = &enc->gd;
  if (!Degrading(enc) || t == 0) return true;
  const uint32_t count = enc->config.numTemporalLayers;
  const uint32_t kept = g->temporalLevel + 1 < count ? count - g->temporalLevel : 1;
  return t < kept && (s >= JEX_GD_MAX_SPATIAL_LAYERS || g->layerEnable[s][t] != 0);
}

// ---- Inter-layer reference: set-up ----

void JexVp9EncSetUpInterLayer_(const JexVp9Encoder* enc, uint32_t s, bool unchanged,
                               const bool* dropped) {
  JexVp9EncSLyrData* L = enc->layers[s];
  const uint32_t t = L->temporalLayer;
  L->interLayerRef = nullptr;
  L->interLayerSlot = 0;
  L->goldenSlot = L->refSlot;
  L->feedRefresh = 0;
  if (L->interLayer) {
    L->interLayerRef = L->reference;
    L->interLayerSlot = 1;
    return;
  }
  if (!L->interFrame || enc->config.simulcast != 0 || unchanged) return;
  if (s + 1 < enc->numLayers) {
    const uint8_t slot = (uint8_t)(1u << (s + 3 * t));
    L->feedRefresh = (uint8_t)(slot & ~L->refreshFlags);
    L->refreshFlags |= slot;
  }
  if (s == 0 || dropped[s - 1] || L->reference == nullptr) return;
  JexVp9EncSLyrData* B = enc->layers[s - 1];
  const uint32_t from = s - 1 + 3 * t;
  if (B->repeat || !B->interFrame || B->temporalLayer != t || ((B->refreshFlags >> from) & 1) == 0)
    return;
  // Scaled prediction reads the border as decoders have it: replicated.
  JexVp9PictureExtendBorders(B->recon);
  L->interLayerRef = B->recon;
  L->interLayerSlot = 2;
  L->goldenSlot = (uint8_t)from;
}

// ---- end of inter-layer set-up ----

void SetUpLayerFrame(const JexVp9Encoder* enc, uint32_t s, bool key, uint32_t pos) {
  JexVp9EncSLyrData* L = enc->layers[s];
  const uint32_t temporalLayers = enc->config.numTemporalLayers;
  static constexpr uint8_t kPattern[3][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 2, 1, 2}};
  const uint32_t t = key ? 0 : kPattern[temporalLayers - 1][pos & 3];
  L->temporalLayer = t;
  const bool simulcast = enc->config.simulcast != 0;
  L->interFrame = !(key && (s == 0 || simulcast));
  L->reference = nullptr;
  L->interLayer = key && s > 0 && !simulcast;
  if (L->interLayer) {
    // Scaled prediction reads the border as decoders have it: replicated.
    L->reference = enc->layers[s - 1]->recon;
    JexVp9PictureExtendBorders(L->reference);
  }
  if (key) {
    L->refSlot = (uint8_t)(s > 0 ? s - 1 : 0);
    L->refreshFlags = (uint8_t)(L->interLayer ? 1u << s : 0xFF);
  } else {
    // The third picture of a three-layer pattern predicts from the second.
    const uint32_t from = temporalLayers == 3 && (pos & 3) == 3 ? 1 : 0;
    L->refSlot = (uint8_t)(s + 3 * from);
    L->reference = L->refSlots[s + 3 * from];
    L->refreshFlags = (uint8_t)(t == 0                            ? 1u << s
                                : (t == 1 && temporalLayers == 3) ? 1u << (s + 3)
                                                                  : 0);
  }
  for (uint32_t i = 0; i < 3; ++i)
    if (&L->pictures[i] != L->refSlots[s] && &L->pictures[i] != L->refSlots[s + 3]) {
      L->recon = &L->pictures[i];
      // Coded afresh: borders extended for an earlier picture count no more.
      JexVp9FrameBufferSetBordersExtended(L->recon, 0);
      break;
    }
}

void ProjectLowerLayerMotion(const JexVp9EncSLyrData* lower, JexVp9EncSLyrData* L) {
  L->projected = L->interFrame && L->reference != nullptr && !L->interLayer && lower->interFrame &&
                 lower->reference != nullptr;
  if (!L->projected) return;
  const JexVp9EncProjectionSource from = {lower->motion, lower->gridStride, lower->miCols,
                                          lower->miRows, false, lower->blockStats,
                                          lower->mb16Cols, lower->mb16Rows};
  const JexVp9EncProjectionTarget to = {L->blockStats,       L->mb16Cols,
                                        L->mb16Rows,         L->source[0],
                                        L->sourceStride[0],  L->reference->y,
                                        L->reference->lumaPitch, (int32_t)L->width,
                                        (int32_t)L->height,  L->alignedWidth / 16,
                                        L->alignedHeight / 16, false};
  JexVp9EncClearStatVectors_(L->blockStats, (size_t)L->mb16Cols * L->mb16Rows);
  for (uint32_t r = 0; r < lower->sbRows; ++r)
    for (uint32_t c = 0; c < lower->sbCols; ++c) JexVp9EncProjectMotionToUpperLayer_(&from, &to, c, r);
}

// ---- The analysis layer, its pre-pass and the motion grid ----
//
// With one spatial layer and fast intra coding, a layer of half its size
// (never sent) is coded first on every inter picture: quick searches, 8x8
// transforms, no rate-distortion comparison. Its partition and vectors
// are the coarse layer of layer 0, and its vectors, projected after each
// superblock, start layer 0's searches. Before the layers are coded the
// motion grid may find coarse vectors of the lowest analysed layer on
// pictures a quarter of its size.

bool ConstructMotionExtras(JexVp9EncSLyrData* L, JexAllocator* a) {
  bool ok = JexVp9MotionGridConstruct(&L->motionGrid, L->mb16Cols, L->mb16Rows, 2, 2, 8, 8, 8, a) !=
            nullptr;
  L->motionBuilt = ok;
  const uint32_t w16 = (L->width + 15) & ~15u, h16 = (L->height + 15) & ~15u;
  if (ok) {
    L->motionPicture = JexVp9FrameBufferCreateQuarter(w16, h16, JEX_VP9_FRAMEBUFFER_COMPANION_LUMA_PADDING,
                                                      JEX_VP9_FRAMEBUFFER_COMPANION_CHROMA_PADDING, a);
    ok = L->motionPicture != nullptr;
  }
  for (uint32_t i = 0; i < 3 && ok; ++i) {
    L->companions[i] = JexVp9FrameBufferCreateQuarter(w16, h16, JEX_VP9_FRAMEBUFFER_COMPANION_LUMA_PADDING,
                                                      JEX_VP9_FRAMEBUFFER_COMPANION_CHROMA_PADDING, a);
    ok = L->companions[i] != nullptr;
  }
  if (!ok) DestructMotionExtras(L, a);
  return ok;
}

}  // namespace jexvp9enc

namespace {

void DestructMotionExtras(JexVp9EncSLyrData* L, JexAllocator* a) {
  (void)a;
  for (JexVp9FrameBuffer*& c : L->companions) {
    JexVp9FrameBufferDelete(c);
    c = nullptr;
  }
  JexVp9FrameBufferDelete(L->motionPicture);
  L->motionPicture = nullptr;
  if (L->motionBuilt) JexVp9MotionGridDestruct(&L->motionGrid);
  L->motionBuilt = false;
  memset(L->companionReady, 0, sizeof L->companionReady);
}

// A block's records over the units it covers inside the picture.
void PropagateRecords(JexVp9EncSLyrData* L, uint32_t miRow, uint32_t miCol, uint32_t bsl,
                      const JexVp9EncCuInfo& info, const JexVp9EncCuMotion& motion) {
  const uint32_t n8 = 1u << bsl;
  for (uint32_t i = 0; i < n8 && miRow + i < L->miRows; ++i)
    for (uint32_t j = 0; j < n8 && miCol + j < L->miCols; ++j) {
      L->modes[(size_t)(miRow + i) * L->gridStride + miCol + j] = info;
      L->motion[(size_t)(miRow + i) * L->gridStride + miCol + j] = motion;
    }
}

// An inter block of the analysis layer: predicted whole from the
// reference with the vector of its first quarter (held within 5 pixels
// beyond the picture, and written back), then, unless skipped, its luma
// residual in 8x8 transforms; nearly empty 8x8 blocks (by the zeroing
// threshold, the temporal layer) are dropped. Chroma is not coded.
void JexVp9EncAnalysisInterBlock_(TileCoder* t, uint32_t zeroThreshold, JexVp9EncCuInfo* info,
                                  JexVp9EncCuMotion* motion, uint32_t miCol, uint32_t miRow,
                                  uint32_t log2Width, uint32_t log2Height,
                                  const JexVp9FrameBuffer* reference, const uint8_t* source,
                                  uint32_t sourcePitch, JexVp9FrameBuffer* recon) {
  JexVp9EncSLyrData* L = t->L;
  const int32_t w = 1 << log2Width, h = 1 << log2Height;
  const int32_t x = (int32_t)miCol * 8, y = (int32_t)miRow * 8;
  JexVp9Mv mv = motion->mv[0][0];
  mv.col = (int16_t)std::clamp<int32_t>(mv.col, -(8 * (x + w)) - 40, 8 * ((int32_t)L->width - x) + 40);
  mv.row = (int16_t)std::clamp<int32_t>(mv.row, -(8 * (y + h)) - 40, 8 * ((int32_t)L->height - y) + 40);
  for (uint32_t k = 0; k < 4; ++k) motion->mv[k][0] = mv;
  SearchBuffers* sb = ThreadSearchBuffers();
  uint8_t* dst = recon->y + (size_t)y * recon->lumaPitch + x;
  JexVp9InterPredictBlock_(reference->y, reference->lumaPitch, sb->intermediate,
                           kIntermediateStride, info->interpFilter, &mv, x, y, (uint32_t)w,
                           (uint32_t)h, 16384, 16384, 0, 0, dst, recon->lumaPitch);
  info->transformSize = 1;
  if (info->skip) return;
  alignas(32) int16_t residual[64], levels[64], scratch[64];
  bool any = false;
  for (int32_t by = 0; by < h; by += 8)
    for (int32_t bx = 0; bx < w; bx += 8) {
      uint32_t count = 0;
      JexVp9EncoderCodeBlockDct_(source + (size_t)(y + by) * sourcePitch + x + bx, sourcePitch,
                                 dst + (size_t)by * recon->lumaPitch + bx, recon->lumaPitch,
                                 residual, 8, levels, 8, scratch, 8, 8, L->baseQ, L->baseQ, 1,
                                 zeroThreshold, &count);
      any = any || count != 0;
    }
  info->skip = any ? 0 : 1;
}

// An intra block of the analysis layer with the mode its search chose:
// luma only, in 8x8 transforms.
void AnalysisIntraBlock(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl, uint8_t mode) {
  JexVp9EncCuInfo info;
  JexVp9EncCuMotion motion;
  IntraRecords(bsl, mode, &info, &motion);
  info.transformSize = 1;
  info.skip = CodePlaneResidual(t, miRow, miCol, bsl, 0, 1, false, mode) ? 0 : 1;
  PropagateRecords(t->L, miRow, miCol, bsl, info, motion);
}

// The fast merge of the analysis: the four quarters of the block at unit u
// (quarters half units apart) tried as one block of 8 << bsl, which wins
// when it costs no more than their costs and 4 lambda; the merged
// candidate and cost then sit at u.
bool AnalysisMerge(TileCoder* t, JexVp9EncSbWorkspace* ws, uint32_t cost[64], uint32_t lambda,
                   uint32_t u, uint32_t half, uint32_t miRow, uint32_t miCol, uint32_t bsl) {
  const uint32_t q[4] = {u, u + half, u + 8 * half, u + 8 * half + half};
  const JexVp9Mv vectors[4] = {ws->candidates[q[0]].mv, ws->candidates[q[1]].mv,
                               ws->candidates[q[2]].mv, ws->candidates[q[3]].mv};
  const uint64_t threshold =
      (uint64_t)cost[q[0]] + cost[q[1]] + cost[q[2]] + cost[q[3]] + 4 * (uint64_t)lambda;
  const UnitNeighbours n = NeighboursOf(t, ws, u, miRow, miCol);
  JexVp9EncInterCandidate m = ws->candidates[u];
  uint32_t merged = 0;
  if (!JexVp9EncMotionSearchMerged_(t, n.haveAbove ? &n.above : nullptr,
                                    n.haveLeft ? &n.left : nullptr, vectors, miRow, miCol, bsl,
                                    lambda, threshold, &m, &merged))
    return false;
  ws->candidates[u] = m;
  cost[u] = merged;
  return true;
}

// Analyses the superblock at the context's position: 8x8 searches, merged
// into 16x16 and 32x32 blocks where the merged vector costs no more than
// the quarters and their split, then each block coded with its vector
// (ZEROMV as its mode) or, when its prediction is poor and intra is
// cheaper, intra. Still blocks (background, or an unchanged picture) take
// the zero vector unsearched and are skipped above temporal layer 0.
void JexVp9EncSbAnalyse_(JexVp9EncSLyrData* L, JexVp9EncThreadCtx* ctx, JexVp9EncSbWorkspace* ws) {
  TileCoder* t = (TileCoder*)ctx->coder;
  const uint32_t row0 = ctx->sbRow * 8u, col0 = ctx->sbCol * 8u;
  // The layer's transform mode (8x8) and its previous-frame vectors (none:
  // inter frames are error resilient) are the pre-pass set-up's.
  memset(ws->depthMap, 0xFF, sizeof ws->depthMap);
  memset((void*)ws->candidates, 0, sizeof ws->candidates);
  const auto fits = [&](uint32_t r, uint32_t c, uint32_t n8) {
    return row0 + r + n8 <= L->miRows && col0 + c + n8 <= L->miCols;
  };
  const auto statOf = [&](uint32_t r, uint32_t c) -> const JexVp9EncBlockStat& {
    return L->blockStats[(size_t)((row0 + r) / 2) * L->mb16Cols + (col0 + c) / 2];
  };
  const auto still = [&](uint32_t r, uint32_t c) {
    return L->changeLevel == 0 || (statOf(r, c).flags & JEX_VP9_ENC_ANALYSIS_STILL) == JEX_VP9_ENC_ANALYSIS_STILL;
  };
  const auto motionAt = [&](uint32_t miRow, uint32_t miCol) -> const JexVp9EncCuMotion& {
    return L->motion[(size_t)miRow * L->gridStride + miCol];
  };
  // The searches' SAD-domain weight and each unit's searched cost.
  const uint32_t lambda = L->searchLambda;
  uint32_t cost[64] = {};
  bool covered[64] = {};
  // 8x8 pass.
  for (uint32_t z = 0; z < 64; ++z) {
    const uint32_t u = kJexVp9EncZOrder[z], r = u / 8, c = u % 8;
    if (!fits(r, c, 1) || covered[u]) continue;
    JexVp9EncInterCandidate& cand = ws->candidates[u];
    ws->depthMap[u] = 3;
    if (still(r, c)) {
      cand.still = 1;
      cand.mode = JEX_VP9_ZEROMV;
      cand.depth = 3;
      if ((r & 1) == 0 && (c & 1) == 0 && fits(r, c, 2)) {
        ws->depthMap[u] = 2;
        cand.depth = 2;
        for (uint32_t k : {u + 1, u + 8, u + 9}) {
          covered[k] = true;
          memset((void*)&ws->candidates[k], 0, sizeof ws->candidates[k]);
        }
      }
      continue;
    }
    const uint32_t miRow = row0 + r, miCol = col0 + c;
    const JexVp9EncBlockStat& s = statOf(r, c);
    const JexVp9Mv coarse = {(int16_t)std::clamp(2 * s.mvx, -32768, 32767),
                             (int16_t)std::clamp(2 * s.mvy, -32768, 32767)};
    const UnitNeighbours n = NeighboursOf(t, ws, u, miRow, miCol);
    cost[u] = JexVp9EncMotionSearch8x8_(t, miRow, miCol, n.haveAbove ? &n.above : nullptr,
                                        n.haveLeft ? &n.left : nullptr, &coarse, lambda, &cand);
  }
  // 16x16 pass.
  for (uint32_t z = 0; z < 64; z += 4) {
    const uint32_t u = kJexVp9EncZOrder[z], r = u / 8, c = u % 8;
    if (!fits(r, c, 2) || ws->depthMap[u] != 3 || ws->candidates[u].still) continue;
    if (!AnalysisMerge(t, ws, cost, lambda, u, 1, row0 + r, col0 + c, 1)) continue;
    const JexVp9EncInterCandidate& merged = ws->candidates[u];
    ws->depthMap[u] = 2;
    for (uint32_t k : {u + 1, u + 8, u + 9}) {
      ws->depthMap[k] = 0xFF;
      ws->candidates[k].mv = merged.mv;
    }
  }
  // 32x32 pass.
  for (uint32_t z = 0; z < 64; z += 16) {
    const uint32_t u = kJexVp9EncZOrder[z], r = u / 8, c = u % 8;
    if (!fits(r, c, 4)) continue;
    const uint32_t q[4] = {u, u + 2, u + 16, u + 18};
    bool planned = true, allStill = true, anyStill = false;
    for (uint32_t k : q) {
      planned = planned && ws->depthMap[k] == 2;
      allStill = allStill && ws->candidates[k].still != 0;
      anyStill = anyStill || ws->candidates[k].still != 0;
    }
    if (!planned) continue;
    if (allStill) {
      for (uint32_t k : {q[1], q[2], q[3]}) ws->depthMap[k] = 0xFF;
      ws->depthMap[u] = 1;
      ws->candidates[u].depth = 1;
      continue;
    }
    if (anyStill) continue;
    if (!AnalysisMerge(t, ws, cost, lambda, u, 2, row0 + r, col0 + c, 2)) continue;
    const JexVp9EncInterCandidate& merged = ws->candidates[u];
    for (uint32_t k : {q[1], q[2], q[3]}) ws->depthMap[k] = 0xFF;
    ws->depthMap[u] = 1;
    // Later searches take neighbour vectors from the right column and
    // bottom row.
    for (uint32_t i = 0; i < 4; ++i) {
      if (c == 0) ws->candidates[(r + i) * 8 + c + 3].mv = merged.mv;
      if (r == 0) ws->candidates[(r + 3) * 8 + c + i].mv = merged.mv;
    }
  }
  // Final pass: each planned block coded.
  for (uint32_t z = 0; z < 64;) {
    const uint32_t u = kJexVp9EncZOrder[z], r = u / 8, c = u % 8;
    if (!fits(r, c, 1)) {
      ++z;
      continue;
    }
    const uint32_t depth = ws->depthMap[u] <= 3 ? ws->depthMap[u] : 3;
    const uint32_t bsl = 3 - depth;
    z += 64u >> (2 * depth);
    const uint32_t miRow = row0 + r, miCol = col0 + c;
    JexVp9EncInterCandidate& cand = ws->candidates[u];
    JexVp9EncCuInfo info;
    JexVp9EncCuMotion motion;
    memset(&info, 0, sizeof info);
    memset(&motion, 0, sizeof motion);
    info.blockSize = (uint8_t)(3 + 3 * bsl);
    info.interpFilter = 1;
    memset(info.subModes, JEX_VP9_ZEROMV, 4);
    motion.refFrame[0] = 1;
    if (cand.still) {
      info.skip = L->temporalLayer > 0 ? 1 : 0;
    } else {
      // Nearest: the unit above's bottom-left vector, else the left
      // unit's top-right one; both there: the left one is the near one.
      const bool above = miRow > 0 && motionAt(miRow - 1, miCol).refFrame[0] != 0;
      const bool left = miCol > t->miColStart && motionAt(miRow, miCol - 1).refFrame[0] != 0;
      cand.nearest = above  ? motionAt(miRow - 1, miCol).mv[2][0]
                     : left ? motionAt(miRow, miCol - 1).mv[1][0]
                            : JexVp9Mv{0, 0};
      cand.nearMv = above && left ? motionAt(miRow, miCol - 1).mv[1][0] : JexVp9Mv{0, 0};
      const SearchBlock b = SearchBlockOf(L, miRow, miCol, bsl, cand.best);
      JexVp9EncSubPelCandidates_(L, b, cand.mv, true, &cand);
      const uint32_t side = 8u << bsl;
      const uint64_t bound = (uint64_t)kJexVp9EncIntraThreshold[L->baseQ >> 2]
                             << ((L->temporalLayer == 0 ? 2 : 4) * bsl);
      // A SAD above the bound needs at least this squared error.
      if ((uint64_t)cand.sse * side * side > bound * bound) {
        uint8_t mode = 0;
        const uint64_t intra = JexVp9EncIntraPartitionSearch_(t, miRow, miCol, bsl, false, &mode);
        if (intra < CandidateCost(L, cand)) {
          AnalysisIntraBlock(t, miRow, miCol, bsl, mode);
          continue;
        }
      }
      for (uint32_t k = 0; k < 4; ++k) motion.mv[k][0] = cand.mv;
    }
    JexVp9EncAnalysisInterBlock_(t, L->temporalLayer, &info, &motion, miCol, miRow, 3 + bsl,
                                 3 + bsl, L->reference, L->source[0], L->sourceStride[0],
                                 L->recon);
    PropagateRecords(L, miRow, miCol, bsl, info, motion);
  }
}

JexVp9Sts AnalyseSuperblock(JexVp9EncThreadCtx* ctx) {
  JexVp9EncSbAnalyse_(((TileCoder*)ctx->coder)->L, ctx, &ThreadScratch()->workspace);
  return JEX_VP9_STS_OK;
}

// After a superblock of the analysis layer: its vectors into layer 0's
// 16x16 statistics, with their costs there.
JexVp9Sts ProjectAnalysedSuperblock(JexVp9EncThreadCtx* ctx) {
  const JexVp9EncSLyrData* A = ((TileCoder*)ctx->coder)->L;
  const JexVp9EncSLyrData* L = A->analysisUpper;
  const JexVp9EncProjectionSource from = {A->motion,  A->gridStride, A->miCols,  A->miRows,
                                          false,      A->blockStats, A->mb16Cols, A->mb16Rows};
  const JexVp9EncProjectionTarget to = {L->blockStats,          L->mb16Cols,
                                        L->mb16Rows,            L->source[0],
                                        L->sourceStride[0],     L->reference->y,
                                        L->reference->lumaPitch, (int32_t)L->width,
                                        (int32_t)L->height,     L->alignedWidth / 16,
                                        L->alignedHeight / 16,  false};
  JexVp9EncProjectMotionToUpperLayer_(&from, &to, ctx->sbCol, ctx->sbRow);
  return JEX_VP9_STS_OK;
}

// Prepares the encoder's wavefront for layer L's tile columns and as many
// row threads as its workers and the thread limit allow, and gives each of
// its contexts a coder of L from coders. False (logged) where the wavefront
// could not be prepared.
bool PrepareWavefrontCoders(JexVp9Encoder* enc, JexVp9EncSLyrData* L,
                            TileCoder coders[JEX_VP9_WAVEFRONT_MAX_CONTEXTS]) {
  const uint32_t tiles = 1u << L->tileColsLog2;
  JexVp9EncWavefront* wf = enc->wavefront;
  // The wavefront holds columns x row workers within its pool.
  if (!JexVp9EncWavefrontPrepare(wf, L, tiles, JexVp9EncRowWorkers_(enc->config.maxThreads, L->sbRows),
                                 L->miCols, L->miRows))
    return false;
  for (uint32_t i = 0; i < tiles; ++i)
    for (uint32_t k = 0; k < wf->rowThreads; ++k) {
      JexVp9EncThreadCtx* ctx = JexVp9EncWavefrontContext(wf, i, k);
      TileCoder& t = coders[i * wf->rowThreads + k];
      memset(&t, 0, sizeof t);
      t.L = L;
      t.miColStart = ctx->startCol;
      t.miColEnd = ctx->endCol;
      t.symbols = &ctx->symbols;
      ctx->coder = &t;
    }
  return true;
}

// The analysis pre-pass of an inter frame of layer 0 (set up for the
// frame): the analysis layer takes the frame's quantiser, weights, ranges
// and temporal layer, predicts from its own reconstruction of the
// temporal layer layer 0 predicts from, and is analysed over its tile
// columns in a wavefront; layer 0's statistics receive its vectors.
void JexVp9EncAnalysisPrePass_(JexVp9Encoder* enc, JexVp9EncSLyrData* L) {
  JexVp9EncSLyrData* A = enc->analysisLayer;
  if (A == nullptr || !enc->analysisLayerInUse || L->index != 0) return;
  // coded: what the guided decision of layer 0 asks of the layer below.
  A->analysisCoded = A->coded = A->repeat = false;
  if (!L->interFrame || L->interLayer || L->reference == nullptr || L->lossless) return;
  A->reference = A->analysisRefs[L->refSlot >= 3 ? 1 : 0];
  if (A->reference == nullptr) return;
  A->recon = nullptr;
  for (JexVp9FrameBuffer& p : A->pictures)
    if (&p != A->analysisRefs[0] && &p != A->analysisRefs[1]) {
      A->recon = &p;
      break;
    }
  JexVp9FrameBufferSetBordersExtended(A->recon, 0);
  A->temporalLayer = L->temporalLayer;
  A->interFrame = true;
  A->interLayer = false;
  A->lossless = false;
  A->baseQ = L->baseQ;
  A->lambda = L->lambda;
  A->searchLambda = L->searchLambda;
  A->searchLambdaRd = L->searchLambdaRd;
  A->searchRange[0] = L->searchRange[0];
  A->searchRange[1] = L->searchRange[1];
  A->subPelRoutine = 2;  // quarter steps
  A->header = L->header;
  A->header.txMode = 1;
  A->header.loopFilterLevel = 0;
  A->fc = L->fc;
  JexVp9EncWavefront* wf = enc->wavefront;
  TileCoder coders[JEX_VP9_WAVEFRONT_MAX_CONTEXTS];
  if (!PrepareWavefrontCoders(enc, A, coders))
    return;  // logged; layer 0 searches without the vectors
  wf->counting = false;
  wf->analyse = AnalyseSuperblock;
  wf->project = ProjectAnalysedSuperblock;
  JexVp9EncClearStatVectors_(L->blockStats, (size_t)L->mb16Cols * L->mb16Rows);
  JexVp9EncWavefrontAnalysis(wf);
  wf->project = nullptr;
  L->projected = true;
  A->analysisCoded = A->coded = true;
}

// Copies a picture's planes of the layer's size from its source.
void CopySourceInto(const JexVp9EncSLyrData* L, JexVp9FrameBuffer* p) {
  for (uint32_t plane = 0; plane < 3; ++plane) {
    const uint32_t ss = plane > 0 ? 1 : 0;
    const uint32_t w = (L->width + ss) >> ss, h = (L->height + ss) >> ss;
    uint8_t* dst = plane == 0 ? p->y : plane == 1 ? p->u : p->v;
    const uint32_t pitch = plane == 0 ? p->lumaPitch : p->chromaPitch;
    for (uint32_t i = 0; i < h; ++i)
      memcpy(dst + (size_t)i * pitch, L->source[plane] + (size_t)i * L->sourceStride[plane], w);
  }
}

// ---- The motion grid on the analysis threads ----
// The coarse search of the lowest analysed layer M, one frame's work.
struct GridPass {
  JexVp9EncSLyrData* M;
  JexVp9MotionGrid* grid;
  JexVp9FrameBuffer* motion;     // M's source at quarter size
  JexVp9FrameBuffer* companion;  // the reference's
  const JexVp9FrameBuffer* reference;
  bool makeCompanion;  // the companion is not made yet
  bool refine;
};

// Quarter-size samples are 16 quarter pixels of the layer; the cost is
// twice the eight-row SAD there, in whole pixels (held between 21 pixels
// before and 5 past the picture).
uint32_t GridBlockCost(const GridPass* g, uint32_t j, uint32_t i, int32_t mvx, int32_t mvy) {
  const JexVp9EncSLyrData* M = g->M;
  const JexVp9FrameBuffer* reference = g->reference;
  const int32_t x = 16 * (int32_t)j, y = 16 * (int32_t)i;
  const int32_t dx = std::clamp(mvx / 4, -(x + 21), (int32_t)reference->width - x + 5);
  const int32_t dy = std::clamp(mvy / 4, -(y + 21), (int32_t)reference->height - y + 5);
  return 2 * JexSad16x8_(M->source[0] + (size_t)y * M->sourceStride[0] + x, 2 * M->sourceStride[0],
                         reference->y + (ptrdiff_t)(y + dy) * reference->lumaPitch + x + dx,
                         2 * reference->lumaPitch);
}

// Block (j, i)'s vector and cost in M's statistics from the grid's vector;
// refined against the block to its left (above in the first column),
// which must be final.
void FinishGridBlock(const GridPass* g, uint32_t i, uint32_t j) {
  JexVp9EncSLyrData* M = g->M;
  const JexVp9MotionGrid* grid = g->grid;
  const uint32_t costCols = M->alignedWidth / 16, costRows = M->alignedHeight / 16;
  const size_t k = (size_t)i * M->mb16Cols + j;
  const JexVp9Mv v = grid->vectors[k];
  JexVp9EncBlockStat& s = M->blockStats[k];
  s.mvx = (int16_t)(16 * v.col);
  s.mvy = (int16_t)(16 * v.row);
  s.cost = 0;
  if (j >= costCols || i >= costRows) return;
  s.cost = GridBlockCost(g, j, i, s.mvx, s.mvy);
  if (!g->refine || grid->background[k] != 0) return;
  // 2 x SAD and the weighted bits of the difference from the predictor,
  // the eight neighbours 8 and then 4 quarter pixels away, each taken only
  // when strictly cheaper.
  const JexVp9EncBlockStat* p = j > 0 ? &s - 1 : i > 0 ? &s - M->mb16Cols : nullptr;
  const JexVp9Mv predictor = {(int16_t)(p != nullptr ? 2 * p->mvx : 0),
                              (int16_t)(p != nullptr ? 2 * p->mvy : 0)};
  const auto cost = [&](int32_t mvx, int32_t mvy) {
    const JexVp9Mv v8 = {(int16_t)(2 * mvx), (int16_t)(2 * mvy)};
    return GridBlockCost(g, j, i, mvx, mvy) + (grid->weight * MvCost(v8, predictor) + 256) / 512;
  };
  uint32_t best = cost(s.mvx, s.mvy);
  for (int32_t step : {8, 4}) {
    const int32_t cx = s.mvx, cy = s.mvy;
    for (int32_t dy = -step; dy <= step; dy += step)
      for (int32_t dx = -step; dx <= step; dx += step) {
        if (dx == 0 && dy == 0) continue;
        const uint32_t c = cost(cx + dx, cy + dy);
        if (c < best) {
          best = c;
          s.mvx = (int16_t)(cx + dx);
          s.mvy = (int16_t)(cy + dy);
        }
      }
  }
  s.cost = GridBlockCost(g, j, i, s.mvx, s.mvy);
}

// A thread's band of quarter-size rows [first, end) of a 4:1 downscale.
void Downscale4to1Band(const uint8_t* src, uint32_t srcPitch, uint32_t width, uint32_t height,
                       JexVp9FrameBuffer* dst, uint32_t first, uint32_t end) {
  end = std::min(end, dst->height);
  if (first >= end || 4 * first >= height) return;
  JexVp9Downscale4to1(src + (size_t)4 * first * srcPitch, srcPitch, width, height - 4 * first,
                      dst->y + (size_t)first * dst->lumaPitch, dst->lumaPitch, dst->width,
                      end - first);
}

// A thread's share of the grid's rows.
void GridRowsOf(const JexVp9EncThreadData* d, uint32_t rows, uint32_t* first, uint32_t* end) {
  const uint32_t T = d->threads->count;
  *first = (uint32_t)((uint64_t)rows * d->index / T);
  *end = (uint32_t)((uint64_t)rows * (d->index + 1) / T);
}

// The grid pass of the records carried: the quarter-size pictures band by
// band (barrier 5; the calling thread's record extends their borders),
// the background map (barrier 6), the search (barrier 7), the refinement
// (barrier 1), the first column's statistics on the calling thread, whose
// predictors run down it (barrier 2), then the other columns row by row.
void JexVp9EncMotionGridWorker_(JexVp9EncThreadData* first, uint32_t carried) {
  JexVp9EncAnalysisThreads* threads = first->threads;
  const GridPass* g = (const GridPass*)first->frame;
  JexVp9EncThreadData* const end = first + carried;
  const JexVp9EncSLyrData* M = g->M;
  JexVp9MotionGrid* grid = g->grid;
  JexVp9FrameBuffer* mp = g->motion;
  const uint32_t w16 = (M->width + 15) & ~15u, h16 = (M->height + 15) & ~15u;
  for (JexVp9EncThreadData* d = first; d != end; ++d) {
    const uint32_t r0 = d->unitFirst, r1 = d->unitFirst + d->unitCount;
    Downscale4to1Band(M->source[0], M->sourceStride[0], std::min(w16, M->alignedWidth),
                      std::min(h16, M->alignedHeight), mp, r0, r1);
    if (g->makeCompanion)
      Downscale4to1Band(g->reference->y, g->reference->lumaPitch, g->reference->width,
                        g->reference->height, g->companion, r0, r1);
  }
  JexVp9EncBarrier_(threads, 5, carried);
  const bool caller = first->index == 0;
  if (caller) {
    JexVp9FrameBufferExtendBorders(mp);
    if (g->makeCompanion) JexVp9FrameBufferExtendBorders(g->companion);
  }
  const auto eachRows = [&](auto&& f) {
    for (JexVp9EncThreadData* d = first; d != end; ++d) {
      uint32_t r0, r1;
      GridRowsOf(d, grid->rows, &r0, &r1);
      if (r0 < r1) f(r0, r1);
    }
  };
  eachRows([&](uint32_t r0, uint32_t r1) {
    for (size_t k = (size_t)r0 * grid->cols; k < (size_t)r1 * grid->cols; ++k)
      grid->background[k] = (M->blockStats[k].flags & JEX_VP9_ENC_ANALYSIS_STILL) ==
                            JEX_VP9_ENC_ANALYSIS_STILL;
  });
  JexVp9EncBarrier_(threads, 6, carried);
  const JexVp9FrameBuffer* c = g->companion;
  eachRows([&](uint32_t r0, uint32_t r1) {
    JexVp9MotionGridSearch(grid, mp->y, mp->lumaPitch, c->y, c->lumaPitch, (int32_t)mp->width,
                           (int32_t)mp->height, r0, r1);
  });
  JexVp9EncBarrier_(threads, 7, carried);
  eachRows([&](uint32_t r0, uint32_t r1) {
    JexVp9MotionGridRefine(grid, mp->y, mp->lumaPitch, c->y, c->lumaPitch, (int32_t)mp->width,
                           (int32_t)mp->height, r0, r1);
  });
  JexVp9EncBarrier_(threads, 1, carried);
  if (caller && M->mb16Cols > 0)
    for (uint32_t i = 0; i < M->mb16Rows; ++i) FinishGridBlock(g, i, 0);
  JexVp9EncBarrier_(threads, 2, carried);
  eachRows([&](uint32_t r0, uint32_t r1) {
    for (uint32_t i = r0; i < r1; ++i)
      for (uint32_t j = 1; j < M->mb16Cols; ++j) FinishGridBlock(g, i, j);
  });
  JexVp9EncBarrierFinal_(threads, carried);
}

}  // namespace

namespace jexvp9enc {

// ---- end of the motion grid on the analysis threads ----

void MarkChangedBlocks(JexVp9Encoder* enc) {
  const uint32_t n = enc->numLayers;
  JexVp9EncPreAnalysis* a = &enc->layers[n - 1]->analysis;
  JexVp9EncSLyrData* A = enc->analysisLayerInUse ? enc->analysisLayer : nullptr;
  a->keepWholePrevious = false;
  for (uint32_t i = 0; i <= n; ++i) {
    JexVp9EncSLyrData* L = i < n ? enc->layers[i] : A;
    if (L == nullptr || L->blockStats == nullptr) continue;
    const uint32_t shift = i < n ? n - 1 - i : n;  // the analysis layer halves layer 0
    for (uint32_t lr = 0; lr < L->mb16Rows; ++lr)
      for (uint32_t lc = 0; lc < L->mb16Cols; ++lc) {
        // A block reaching past the analysed blocks is coded from samples
        // never compared.
        bool unchanged = ((lr + 1) << shift) <= a->blockRows && ((lc + 1) << shift) <= a->blockCols;
        for (uint32_t r = lr << shift; unchanged && r < (lr + 1) << shift; ++r)
          for (uint32_t c = lc << shift; unchanged && c < (lc + 1) << shift; ++c)
            unchanged = a->blocks[r * a->blockCols + c].metric == 0;
        uint8_t& flags = L->blockStats[(size_t)lr * L->mb16Cols + lc].flags;
        flags = unchanged ? (uint8_t)((flags | JEX_VP9_ENC_ANALYSIS_STILL) &
                                      ~JEX_VP9_ENC_ANALYSIS_CHANGED)
                          : (uint8_t)((flags & ~JEX_VP9_ENC_ANALYSIS_STILL) |
                                      JEX_VP9_ENC_ANALYSIS_CHANGED);
      }
  }
  for (uint32_t k = 0; k < a->blockCols * a->blockRows; ++k)
    if (a->blocks[k].metric != 0)
      a->blocks[k].published = (uint8_t)(a->blocks[k].published & ~JEX_VP9_ENC_ANALYSIS_STILL);
}

void JexVp9EncPrepareAnalysedLayers_(JexVp9Encoder* enc, bool key, uint32_t from,
                                     uint32_t temporalLayer, uint32_t sceneLevel) {
  JexVp9EncSLyrData* L0 = enc->layers[0];
  JexVp9EncSLyrData* A = enc->analysisLayerInUse ? enc->analysisLayer : nullptr;
  L0->projected = false;
  if (A != nullptr) {
    // Its source is layer 0's, halved by the pre-analysis.
    A->changeLevel = (uint8_t)sceneLevel;
    // The still flags were carried down by the pre-analysis; the vectors
    // and costs start at zero.
    for (size_t k = 0; k < (size_t)A->mb16Cols * A->mb16Rows; ++k) {
      A->blockStats[k].mvx = A->blockStats[k].mvy = 0;
      A->blockStats[k].cost = 0;
    }
  }
  if (enc->config.hierarchicalMotion == 0 || key) return;
  JexVp9EncSLyrData* M = A != nullptr ? A : L0;
  JexVp9FrameBuffer* reference = A != nullptr ? A->analysisRefs[from] : L0->refSlots[3 * from];
  if (!M->motionBuilt || reference == nullptr) return;
  JexVp9MotionGrid* grid = &M->motionGrid;
  const JexRC* rc = &enc->rateControl[0];
  const int32_t q = rc->layerQp[std::min<uint32_t>(temporalLayer, 3)] > 0
                        ? rc->layerQp[std::min<uint32_t>(temporalLayer, 3)]
                        : enc->config.initialQuantiser;
  const uint32_t qClass = (uint32_t)(((q + 3) * 3276) >> 14);
  JexVp9MotionGridSetParams(grid, temporalLayer, qClass, JexVp9MotionGridWeight(qClass));
  if (sceneLevel == 0) {
    // The picture is the one before: no motion.
    for (size_t k = 0; k < (size_t)M->mb16Cols * M->mb16Rows; ++k) {
      M->blockStats[k].mvx = M->blockStats[k].mvy = 0;
      M->blockStats[k].cost = 0;
    }
    M->projected = M == L0;
    return;
  }
  const uint32_t index = (uint32_t)(reference - M->pictures);
  GridPass pass = {M, grid, M->motionPicture, M->companions[index], reference,
                   !M->companionReady[index], enc->config.refineHierarchicalMotion != 0};
  JexVp9EncAnalysisThreadsRun(enc->analysisThreads, &pass, JexVp9EncMotionGridWorker_);
  M->companionReady[index] = true;
  M->projected = M == L0;
}

void JexVp9EncStoreAnalysisRecon_(JexVp9Encoder* enc, bool key) {
  JexVp9EncSLyrData* L0 = enc->layers[0];
  JexVp9EncSLyrData* A = enc->analysisLayerInUse ? enc->analysisLayer : nullptr;
  if (A != nullptr && !L0->repeat) {
    const uint32_t mask = key ? 9u : L0->refreshFlags & 9u;
    if (mask != 0) {
      JexVp9FrameBuffer* picture = A->analysisCoded ? A->recon : nullptr;
      if (picture == nullptr) {
        for (JexVp9FrameBuffer& p : A->pictures)
          if (&p != A->analysisRefs[0] && &p != A->analysisRefs[1]) {
            picture = &p;
            break;
          }
        CopySourceInto(A, picture);
        JexVp9FrameBufferSetBordersExtended(picture, 0);
      }
      JexVp9PictureExtendBorders(picture);
      if ((mask & 1) != 0) A->analysisRefs[0] = picture;
      if ((mask & 8) != 0) A->analysisRefs[1] = picture;
    }
    A->analysisCoded = false;
  }
  for (JexVp9EncSLyrData* M : {L0, A}) {
    if (M == nullptr || !M->motionBuilt) continue;
    const JexVp9FrameBuffer* r0 = M == A ? A->analysisRefs[0] : L0->refSlots[0];
    const JexVp9FrameBuffer* r1 = M == A ? A->analysisRefs[1] : L0->refSlots[3];
    for (uint32_t i = 0; i < 3; ++i)
      if (&M->pictures[i] != r0 && &M->pictures[i] != r1) M->companionReady[i] = false;
  }
}

// ---- end of the analysis layer ----

void KeepLayerFrame(JexVp9EncSLyrData* L, bool key) {
  if (L->repeat) {
    // The picture taken for the frame goes back; the layer's picture is
    // the one shown, and the decoder's state is that of the frame before.
    JexVp9FrameBufferReset(L->recon);
    L->recon = L->reference;
    return;
  }
  // The layer's own slots of the refresh; a key picture fills both (the
  // layers above 0 refresh only slot s in the bitstream, and predict from
  // s + 3 only after refreshing it).
  const uint32_t own = (1u << L->index) | (1u << (L->index + 3));
  const uint32_t mask = key ? own : L->refreshFlags & own & ~(uint32_t)L->feedRefresh;
  if (mask != 0) JexVp9PictureExtendBorders(L->recon);
  JexVp9UpdateReferenceSlots(L->refSlots, L->recon, mask);
  JexVp9StoreReferenceState(&L->refState, &L->header, L->width, L->height);
  L->lastFrameType = L->header.frameType;
  memcpy(L->qIndexMapKept, L->qIndexMap, (size_t)L->gridStride * L->miRows);
}

}  // namespace jexvp9enc

namespace {

// The probability updates' branches of a layer frame from the symbols its
// superblocks recorded, as the writers will code them, in place of the
// counting walk: with them the coded transform blocks of each size (each
// starts with an end-of-block check at position 0) and the segment counts
// (the leaves of the segment tree's last nodes). The is-inter, reference
// and transform-size choices keep their probabilities, as with the walk.
void TallyFrameSymbols(JexVp9EncWavefront* wf, JexVp9EncBranchCounts* branches,
                       uint32_t txTotals[4], uint32_t segmentIds[8]) {
  JexVp9EncBranchCountsClear_(branches);
  for (uint32_t col = 0; col < wf->columns; ++col)
    for (uint32_t k = 0; k < wf->rowThreads; ++k) {
      const JexVp9EncThreadCtx* ctx = JexVp9EncWavefrontContext(wf, col, k);
      JexVp9EncSymbolsTally(&ctx->symbols, 0, ctx->symbols.count, branches);
    }
  static const JexVp9FrameContext layout = {};
  const auto clear = [branches](const uint8_t* from, size_t n) {
    const size_t at = (size_t)(from - (const uint8_t*)&layout);
    memset(branches->branch + at, 0, n * sizeof branches->branch[0]);
  };
  clear(&layout.tx8x8[0][0], sizeof layout.tx8x8);
  clear(&layout.tx16x16[0][0], sizeof layout.tx16x16);
  clear(&layout.tx32x32[0][0], sizeof layout.tx32x32);
  clear(layout.intraInter, sizeof layout.intraInter);
  clear(layout.compInter, sizeof layout.compInter);
  clear(&layout.singleRef[0][0], sizeof layout.singleRef);
  clear(layout.compRef, sizeof layout.compRef);
  // Band 0 of each size's contexts (plane type by reference, three
  // contexts): the check at position 0.
  for (uint32_t tx = 0; tx < 4; ++tx) {
    txTotals[tx] = 0;
    for (uint32_t type = 0; type < 4; ++type)
      for (uint32_t c = 0; c < 3; ++c) {
        const size_t at = offsetof(JexVp9FrameContext, coef) + ((tx * 4 + type) * 36 + c) * 3;
        txTotals[tx] += branches->branch[at][0] + branches->branch[at][1];
      }
  }
  for (uint32_t n = 0; n < 4; ++n) {
    segmentIds[2 * n] = branches->segmentTree[3 + n][0];
    segmentIds[2 * n + 1] = branches->segmentTree[3 + n][1];
  }
}

}  // namespace

namespace jexvp9enc {

JexVp9Sts JexVp9EncoderEncodeLayerFrame_(JexVp9Encoder* enc, JexVp9EncSLyrData* L, uint8_t* out,
                                         uint64_t capacity, uint64_t* size) {
  JexAllocator* a = enc->allocator;
  if (L->repeat) {
    // One byte: frame marker, profile 0, show_existing_frame and the slot.
    JexVp9EncFrameHeader repeat;
    memset(&repeat, 0, sizeof repeat);
    repeat.showExistingFrame = 1;
    repeat.frameToShowMapIdx = L->refSlot;
    uint8_t header[8] = {};
    JexVp9Bitstream hb;
    JexVp9BitstreamConstruct(&hb, header, sizeof header, 0);
    JexVp9EncWriteUncompressedHeader_(&repeat, L->width, L->height, 0, 0, 0, &hb, false);
    if (hb.bitOffset != 0) JexVp9BitstreamWriteBits(&hb, 0, 8 - hb.bitOffset);
    *size = hb.bytePosition;
    if (*size > capacity) return JEX_VP9_STS_BUFFER_TOO_SMALL;
    memcpy(out, header, hb.bytePosition);
    return JEX_VP9_STS_OK;
  }
  memset(&L->header, 0, sizeof L->header);
  L->header.frameType = L->interFrame ? 1 : 0;
  L->header.errorResilientMode = L->interFrame ? 1 : 0;
  L->header.interpFilter = 1;
  L->header.showFrame = 1;
  L->header.frameParallelDecodingMode = 1;
  L->lossless = enc->config.lossless != 0;
  // Inter frames choose the transform size per block.
  L->header.txMode = L->lossless ? 0 : L->interFrame ? JEX_VP9_ENC_TX_MODE_SELECT : kTxModeAllow32x32;
  // A lossless picture needs no filtering.
  L->header.loopFilterLevel = L->lossless ? 0 : enc->config.loopFilterLevel;
  L->header.loopFilterSharpness = enc->config.loopFilterSharpness;
  // Index 0 makes every decoder read the frame as lossless (Walsh-Hadamard,
  // 4x4 only): DCT frames start at 1.
  L->baseQ = L->lossless ? 0 : std::max<uint8_t>(1, L->frameQuantiser);
  const uint64_t step = (uint64_t)JexVp9AcQLookup[L->baseQ];
  // The rate weights of the frame's kind and speed level (a key picture's
  // upper layer, coded as an inter frame from the layer below, weighs as
  // a key frame, like its cost table).
  L->lambda = JexVp9EncLambda2_(L->baseQ, L->temporalLayer == 0);
  // Held at its ceiling, a layer whose rate model asked for a coarser
  // quantiser weighs its bits as that quantiser would: its frames shed
  // the residuals least worth their bits, where at the ceiling's weight
  // each frame graceful degradation still codes cost twenty budgets (a cut
  // from 500 to 30 kbit/s then ran at 1.34 times the new target in the
  // second after the first, 0.63 with the asked weight).
  {
    const JexRC& rc = enc->rateControl[L->index];
    if (rc.enabled != 0 && rc.frameCount != 0 && !L->lossless && L->baseQ >= rc.maxQp &&
        rc.gdQp > (int32_t)L->baseQ)
      L->lambda = JexVp9EncLambda2_((uint32_t)std::min(rc.gdQp, 255), L->temporalLayer == 0);
  }
  L->tools = enc->speedTools;
  if (L->tools.filterByQuantiser != 0 && L->header.loopFilterLevel != 0)
    L->header.loopFilterLevel = FilterLevelByQuantiser(
        L->baseQ, JexVp9EncSmallTopLayer_(enc, L) ? L->tools.smallTopFilterShare : 0);
  L->searchLambda = std::max<uint32_t>(
      1, JexVp9EncLambda_(
             JexVp9EncLambdaTableOf_(!KeyPictureFrame(L), L->tools.fastLambda, L->temporalLayer),
             L->baseQ));
  // About three SAD units a bit at the middle quantisers, rising slowly
  // with the step: 2 SAD + lambda x (rate in 1/512 bit) / 512.
  L->searchLambdaRd = (uint32_t)std::max<uint64_t>(1, (step * 21 + 4820) / 1000);
  JexVp9EncSetUpLayerMotion_(enc, L);
  // The segment roles follow the prediction from the layer below.
  L->interLayerMode = JexVp9EncInterLayerModeOf_(enc, L);
  JexVp9EncSetupFrameSegmentation_(L, &enc->rateControl[L->index]);
  if (!L->filterLimitsSet || L->filterLevelSet != L->header.loopFilterLevel ||
      L->filterSharpnessSet != L->header.loopFilterSharpness) {
    JexVp9LoopFilterInit(&L->header, &L->loopFilter);
    L->filterLimitsSet = true;
    L->filterLevelSet = L->header.loopFilterLevel;
    L->filterSharpnessSet = L->header.loopFilterSharpness;
  }
  L->fc = *Defaults();
  JexVp9EncAnalysisPrePass_(enc, L);

  // Mode decision in a wavefront over the tile columns and their rows.
  const uint32_t tiles = 1u << L->tileColsLog2;
  JexVp9EncWavefront* wf = enc->wavefront;
  TileCoder coders[JEX_VP9_WAVEFRONT_MAX_CONTEXTS];
  if (!PrepareWavefrontCoders(enc, L, coders)) return JEX_VP9_STS_OUTPUT_MEMORY;
  JexVp9EncSetUpLayerSpeed_(enc, L);
  const bool tallied = L->countInline && L->tools.tallySymbols != 0;
  wf->counting = L->countInline && !tallied;
  wf->decide = JexVp9EncSbDecideOf_(L->sbVariant);
  wf->resetAbove = JexVp9ResetAboveContexts;
  wf->resetLeft = JexVp9ResetLeftContexts;
  wf->recordContext = &L->fc;
  wf->expectedSymbols = TileStartSize(L, L->miCols / tiles + 8) / 8 / wf->rowThreads;
  if (JexVp9EncWavefrontModeDecision(wf) != JEX_VP9_STS_OK) {
    JEX_LOG_ERROR(Cat(), "Out of memory for the symbols of a tile");
    return JEX_VP9_STS_OUTPUT_MEMORY;
  }
  if (L->header.loopFilterLevel != 0)
    // Every edge of the 8x8 grid is filtered, also those beyond the visible
    // size in the last row and column of blocks, as decoders do; luma on a
    // worker beside chroma here when there are workers.
    JexVp9EncLoopFilterLayer_(enc->analysisThreads, &L->loopFilter, L->recon, L->sbCols,
                              L->sbRows, L->alignedWidth, L->alignedHeight);
  L->coded = true;

  // The compressed header chooses the probabilities from the tiles'
  // counts; the tiles are written with them, each into its own buffer.
  // Then the headers, and the tiles with the sizes of all but the last.
  JexVp9FrameCounts* counts = wf->counts;
  static thread_local JexVp9EncBranchCounts branches;
  uint32_t txTotals[4] = {};
  if (tallied) {
    JexVp9FrameCountsClear(counts);
    TallyFrameSymbols(wf, &branches, txTotals, counts->segmentId);
  }
  if (L->header.segmentationEnabled && !wf->counting && !tallied) {
    // Nothing counted: every node at even odds.
    memset(L->segmentTreeProbs, 128, sizeof L->segmentTreeProbs);
  } else if (L->header.segmentationEnabled) {
    // The segment counts are the leaves of the tree's last nodes.
    JexVp9EncSegmentTreeProbs_(L->segmentTreeProbs, counts->segmentId);
    // A node no segment id passes is left at 255, which costs the header
    // one bit instead of nine: nodes 0, 1 .. 2, 3 .. 6 split 8, 4, 2 ids.
    for (uint32_t k = 0; k < 7; ++k) {
      const uint32_t level = k == 0 ? 0 : k < 3 ? 1 : 2;
      const uint32_t span = 8u >> level, first = (k - ((1u << level) - 1)) * span;
      uint32_t passing = 0;
      for (uint32_t id = first; id < first + span; ++id) passing += counts->segmentId[id];
      if (passing == 0) L->segmentTreeProbs[k] = 255;
    }
  }
  memcpy(wf->segmentTreeProbs, L->segmentTreeProbs, sizeof wf->segmentTreeProbs);
  if (!wf->counting && !tallied) JexVp9FrameCountsClear(counts);
  // Every probability the header can update, each with its flag and the
  // longest index (17 bits), stays under 4 KiB; twice that is kept.
  static thread_local uint8_t compressed[8192];
  JexVp9Bitstream cb;
  JexVp9BitstreamConstruct(&cb, compressed, sizeof compressed, 0);
  if (tallied)
    JexVp9EncWriteCompressedHeaderOfBranches_(&cb, &L->fc, &branches, txTotals, L->lossless,
                                              L->interFrame,
                                              L->header.txMode == JEX_VP9_ENC_TX_MODE_SELECT);
  else
    JexVp9EncWriteCompressedHeader_(&cb, &L->fc, counts, L->lossless, L->interFrame,
                                    L->header.txMode == JEX_VP9_ENC_TX_MODE_SELECT);
  for (uint32_t i = 0; i < tiles; ++i) {
    TileOutput* out = &L->tiles[i];
    if (!EnsureTileRoom(out, JexVp9EncWavefrontColumnSymbols(wf, i) + 64, a)) {
      JEX_LOG_ERROR(Cat(), "Out of memory for the output of tile %u", i);
      return JEX_VP9_STS_OUTPUT_MEMORY;
    }
    wf->items[i].tileBuffer = out->data;
    wf->items[i].tileCapacity = out->capacity;
  }
  if (JexVp9EncWavefrontWriteTiles(wf, &L->fc) != JEX_VP9_STS_OK) {
    JEX_LOG_ERROR(Cat(), "A tile outgrew its buffer");
    return JEX_VP9_STS_OUTPUT_MEMORY;
  }
  // The longest uncompressed header (every segment feature and delta)
  // stays under 64 bytes, and the bit writer needs five bytes of room.
  uint8_t header[128] = {};
  JexVp9Bitstream hb;
  JexVp9BitstreamConstruct(&hb, header, sizeof header, 0);
  JexVp9EncFrameHeader frameHeader;
  SetUpFrameHeader(L, (uint32_t)cb.bytePosition, &frameHeader);
  uint32_t minLog2, maxLog2;
  JexVp9GetTileColsLog2Bounds(&minLog2, &maxLog2, L->sbCols);
  JexVp9EncWriteUncompressedHeader_(&frameHeader, L->width, L->height, L->tileColsLog2, minLog2,
                                    maxLog2, &hb, L->reference == nullptr || L->interLayer);
  if (hb.bitOffset != 0) JexVp9BitstreamWriteBits(&hb, 0, 8 - hb.bitOffset);
  uint64_t need = hb.bytePosition + cb.bytePosition;
  for (uint32_t i = 0; i < tiles; ++i)
    need += JexVp9EncWavefrontContext(wf, i, 0)->tileSize + (i + 1 < tiles ? 4 : 0);
  *size = need;
  if (need > capacity) return JEX_VP9_STS_BUFFER_TOO_SMALL;
  // Nothing to carry over: frames never refresh their context.
  JexVp9EndFrameProbabilities(&L->savedContext, &L->fc, counts, &L->header, L->lastFrameType);
  uint8_t* p = out;
  memcpy(p, header, hb.bytePosition);
  p += hb.bytePosition;
  memcpy(p, compressed, cb.bytePosition);
  p += cb.bytePosition;
  for (uint32_t i = 0; i < tiles; ++i) {
    const uint64_t n = JexVp9EncWavefrontContext(wf, i, 0)->tileSize;
    if (i + 1 < tiles) {
      for (int k = 3; k >= 0; --k) *p++ = (uint8_t)(n >> (8 * k));
    }
    memcpy(p, L->tiles[i].data, n);
    p += n;
  }
  return JEX_VP9_STS_OK;
}

}  // namespace jexvp9enc
