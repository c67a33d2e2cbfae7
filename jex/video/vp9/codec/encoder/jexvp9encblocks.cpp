// Coding one block: token walks and rates, prediction, residual coding,
// segment and quantiser choices and the per-block mode searches the
// superblock decisions build on.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "jex/video/common/jexblockmemory.h"
#include "jex/video/vp9/codec/common/jexblockmetric.h"
#include "jex/video/vp9/codec/common/jexvp9codingcontext.h"
#include "jex/video/vp9/codec/common/jexvp9entropytables_gen.h"
#include "jex/video/vp9/codec/common/jexvp9interpred.h"
#include "jex/video/vp9/codec/common/jexvp9tables_gen.h"
#include "jex/video/vp9/codec/encoder/jexvp9encblockcoding_impl.h"
#include "jex/video/vp9/codec/encoder/jexvp9encinterlayer.h"
#include "jex/video/vp9/codec/encoder/jexvp9encsse.h"
#include "jex/video/vp9/codec/encoder/jexvp9enctxsize.h"

using namespace jexvp9enc;

namespace jexvp9enc {

uint32_t BlockSse(const uint8_t* a, uint32_t aStride, const uint8_t* b, uint32_t bStride,
                  uint32_t n) {
  tDecisionWork += n * n;
  return JexVp9EncBlockSse_(a, aStride, b, bStride, n == 4 || n == 8 || n == 16 || n == 32 ? n : 64,
                                n);
}

void WriteTreeLeaf(JexVp9EncSymbols* e, const int8_t* tree, const uint8_t* probs, int32_t leaf) {
  JexVp9EncWriteTreeLeaf(e, tree, probs, leaf);
}

uint32_t TreeCost(const int8_t* tree, const uint8_t* probs, int32_t leaf) {
  uint32_t bits = 0, n = 0;
  JexVp9EncTreePath(tree, 0, leaf, &bits, &n);
  uint32_t cost = 0;
  int32_t node = 0;
  for (int32_t k = (int32_t)n - 1; k >= 0; --k) {
    const uint32_t b = (bits >> k) & 1;
    cost += BitCost(b, probs[node >> 1]);
    node = tree[node + (int32_t)b];
  }
  return cost;
}

const JexVp9FrameContext* Defaults() {
  static const JexVp9FrameContext kDefaults = [] {
    JexVp9FrameContext c;
    JexVp9DecSetDefaultProbs(&c);
    return c;
  }();
  return &kDefaults;
}

}  // namespace jexvp9enc

namespace {

uint32_t MvComponentCost(uint32_t comp, int32_t v) {
  const JexVp9FrameContext* fc = Defaults();
  const JexVp9EncMvParts m = JexVp9EncSplitMvComponent(v);
  uint32_t cost = BitCost(m.sign, fc->mvSign[comp]) +
                  TreeCost(JexVp9MvClassTree, fc->mvClasses[comp], (int32_t)m.mvClass);
  if (m.mvClass == 0) {
    cost += BitCost(m.integer, fc->mvClass0[comp][0]);
  } else {
    for (uint32_t i = 0; i < m.mvClass; ++i)
      cost += BitCost((m.integer >> i) & 1, fc->mvBits[comp][i]);
  }
  return cost + TreeCost(JexVp9MvFpTree,
                         m.mvClass == 0 ? fc->mvClass0Fp[comp][m.integer] : fc->mvFp[comp],
                         (int32_t)m.fraction);
}

uint32_t MvJoint(const JexVp9Mv& d) { return (d.row != 0 ? 2u : 0u) | (d.col != 0 ? 1u : 0u); }

}  // namespace

namespace jexvp9enc {

void WriteMv(JexVp9EncSymbols* e, const JexVp9FrameContext* fc, const JexVp9Mv& mv,
             const JexVp9Mv& reference) {
  const JexVp9Mv d = {(int16_t)(mv.col - reference.col), (int16_t)(mv.row - reference.row)};
  const uint32_t joint = MvJoint(d);
  WriteTreeLeaf(e, JexVp9MvJointTree, fc->mvJoints, (int32_t)joint);
  if (d.row != 0) JexVp9EncWriteMvComponent_(e, fc, 0, d.row);
  if (d.col != 0) JexVp9EncWriteMvComponent_(e, fc, 1, d.col);
}

uint32_t MvCost(const JexVp9Mv& mv, const JexVp9Mv& reference) {
  const JexVp9Mv d = {(int16_t)(mv.col - reference.col), (int16_t)(mv.row - reference.row)};
  uint32_t cost = TreeCost(JexVp9MvJointTree, Defaults()->mvJoints, (int32_t)MvJoint(d));
  if (d.row != 0) cost += MvComponentCost(0, d.row);
  if (d.col != 0) cost += MvComponentCost(1, d.col);
  return cost;
}

bool SameMv(const JexVp9Mv& a, const JexVp9Mv& b) { return a.col == b.col && a.row == b.row; }

const JexVp9EncMvRateView* EncoderMvRates() {
  static constexpr int32_t kReach = 16383;
  struct Tables {
    uint32_t modes[7][4];
    uint32_t joints[4];
    std::array<uint32_t, 2 * kReach + 1> column, row;
    JexVp9EncMvRateView view;
  };
  static const Tables* const kTables = [] {
    static Tables t;
    const JexVp9FrameContext* fc = Defaults();
    for (uint32_t c = 0; c < 7; ++c)
      for (uint32_t m = 0; m < 4; ++m) t.modes[c][m] = TreeCost(JexVp9InterModeTree, fc->interMode[c], (int32_t)m);
    for (uint32_t j = 0; j < 4; ++j) t.joints[j] = TreeCost(JexVp9MvJointTree, fc->mvJoints, (int32_t)j);
    for (int32_t d = -kReach; d <= kReach; ++d) {
      t.column[(size_t)(d + kReach)] = d == 0 ? 0 : MvComponentCost(1, d);
      t.row[(size_t)(d + kReach)] = d == 0 ? 0 : MvComponentCost(0, d);
    }
    t.view = {t.modes, t.joints, t.column.data() + kReach, t.row.data() + kReach, kReach};
    return &t;
  }();
  return &kTables->view;
}

GridNeighbours Neighbours(const JexVp9EncSLyrData* L, uint32_t miRow, uint32_t miCol,
                          bool haveAbove, bool haveLeft) {
  const size_t at = (size_t)miRow * L->gridStride + miCol;
  return {haveAbove ? L->modes + at - L->gridStride : nullptr,
          haveLeft ? L->modes + at - 1 : nullptr,
          haveAbove ? L->motion + at - L->gridStride : nullptr,
          haveLeft ? L->motion + at - 1 : nullptr};
}

uint32_t IntraInterContext(const GridNeighbours& n) {
  if (n.above != nullptr && n.left != nullptr) {
    const bool ai = n.above->refFrame[0] == 0, li = n.left->refFrame[0] == 0;
    return li && ai ? 3 : (li || ai);
  }
  if (n.above != nullptr || n.left != nullptr)
    return 2 * ((n.above != nullptr ? n.above : n.left)->refFrame[0] == 0);
  return 0;
}

uint32_t LastRefContext(const GridNeighbours& n) {
  const bool aboveInter = n.above != nullptr && n.above->refFrame[0] != 0;
  const bool leftInter = n.left != nullptr && n.left->refFrame[0] != 0;
  return aboveInter || leftInter ? 4 : 2;
}

bool FullPelLegal(const SearchBlock& b, int32_t col, int32_t row) {
  const int32_t X = b.x + (col >> 3), Y = b.y + (row >> 3);
  return X >= 1 - b.size && X <= b.width - 1 && Y >= 1 - b.size && Y <= b.height - 1;
}

}  // namespace jexvp9enc

namespace {

// The SAD kernel of a square block of side 2^log2.
// The searches' distortion of a square block of side 1 << log2 in the
// layer's distortion row (SAD, or at speed levels above 0 the SAD of
// every second line doubled), counted as decision work.
template <uint32_t Row, uint32_t Log2>
uint32_t CountedDistortion(const uint8_t* a, uint32_t aStride, const uint8_t* b, uint32_t bStride) {
  tDecisionWork += (1u << (2 * Log2)) >> (Row == JEX_BLOCKMETRIC_HALFROW_SAD ? 1 : 0);
  return JexVp9BlockDistortionTable[Row][Log2][Log2](a, aStride, b, bStride);
}

template <uint32_t Row>
JexVp9EncDistortionFunc CountedDistortionOf(uint32_t log2) {
  switch (log2) {
    case 2: return &CountedDistortion<Row, 2>;
    case 3: return &CountedDistortion<Row, 3>;
    case 4: return &CountedDistortion<Row, 4>;
    case 5: return &CountedDistortion<Row, 5>;
    default: return &CountedDistortion<Row, 6>;
  }
}

}  // namespace

namespace jexvp9enc {

JexVp9EncDistortionFunc SadOf(const JexVp9EncSLyrData* L, uint32_t log2) {
  return L->distortionRow == JEX_BLOCKMETRIC_HALFROW_SAD
             ? CountedDistortionOf<JEX_BLOCKMETRIC_HALFROW_SAD>(log2)
             : CountedDistortionOf<JEX_BLOCKMETRIC_SAD>(log2);
}

// ---- Inter-layer reference: what blocks predicting from the layer below read ----

bool JexVp9EncInterLayerAvailable_(const JexVp9EncSLyrData* L) {
  return L->interLayerSlot != 0 && L->interLayerRef != nullptr;
}

}  // namespace jexvp9enc

namespace {

// The frame's pictures by reference frame (LAST, GOLDEN, ALTREF) as its
// header names them: GOLDEN is the layer below's picture where blocks
// predict from it in an inter frame, else every reference is LAST's.
void FrameReferences(const JexVp9EncSLyrData* L, JexVp9FrameBuffer* references[3]) {
  references[0] = references[1] = references[2] = L->reference;
  if (L->interLayerSlot == 2) references[1] = L->interLayerRef;
}

// The reference frame an inter candidate predicts from: GOLDEN where its
// record names it, else LAST (the searches' records leave it 0).
uint8_t CandidateReference(const JexVp9EncInterCandidate* c) { return c->refFrame == 2 ? 2 : 1; }

}  // namespace

namespace jexvp9enc {

// ---- end of inter-layer reference ----

void JexVp9InterPredictCu_(JexVp9EncSLyrData* L, uint32_t miRow, uint32_t miCol, uint32_t side,
                           const JexVp9EncCuInfo* info, const JexVp9EncCuMotion* motion) {
  static thread_local uint8_t intermediate[kIntermediateStride * kIntermediateRows];
  JexVp9FrameBuffer* references[3];
  FrameReferences(L, references);
  uint32_t stride, chromaStride;
  uint8_t* y = ReconPlane(L, 0, &stride) + (size_t)miRow * 8 * stride + miCol * 8;
  uint8_t* u = ReconPlane(L, 1, &chromaStride) + (size_t)miRow * 4 * chromaStride + miCol * 4;
  uint8_t* v = ReconPlane(L, 2, &chromaStride) + (size_t)miRow * 4 * chromaStride + miCol * 4;
  JexVp9PredictInterVisible_(y, u, v, stride, chromaStride, side, side, L->width, L->height, 0,
                             intermediate, kIntermediateStride, (int32_t)miCol * 8,
                             (int32_t)miRow * 8, references, info, motion, side, side);
}

}  // namespace jexvp9enc

namespace {

// Squared error of the block's reconstruction, all three planes.
uint32_t ReconError(JexVp9EncSLyrData* L, const uint8_t* lumaSource, uint32_t miRow, uint32_t miCol,
                    uint32_t side) {
  uint32_t stride;
  const uint8_t* y = ReconPlane(L, 0, &stride) + (size_t)miRow * 8 * stride + miCol * 8;
  uint32_t error = BlockSse(y, stride, lumaSource, L->sourceStride[0], side);
  for (uint32_t plane = 1; plane < 3; ++plane) {
    const uint8_t* c = ReconPlane(L, plane, &stride) + (size_t)miRow * 4 * stride + miCol * 4;
    const uint8_t* s = L->source[plane] + (size_t)miRow * 4 * L->sourceStride[plane] + miCol * 4;
    error += BlockSse(c, stride, s, L->sourceStride[plane], side / 2);
  }
  return error;
}

}  // namespace

namespace jexvp9enc {

SbScratch* ThreadScratch() {
  static thread_local SbScratch s;
  return &s;
}

JexVp9EncSbCoefs* SbCoefsOf(const JexVp9EncSLyrData* L, uint32_t miRow, uint32_t miCol) {
  return L->sbCoefs + (size_t)(miRow >> 3) * L->sbCols + (miCol >> 3);
}

PlaneCoefs PlaneCoefsOf(JexVp9EncSbCoefs* s, uint32_t plane) {
  switch (plane) {
    case 0:
      return {s->luma, s->lumaCount, 64, 16};
    case 1:
      return {s->u, s->uCount, 32, 8};
    default:
      return {s->v, s->vCount, 32, 8};
  }
}

uint32_t LargestTx(const JexVp9EncSLyrData* L, uint32_t bsl) {
  return L->lossless ? 0 : std::min(bsl + 1, 3u);
}

void ScanOf(const JexVp9EncSLyrData* L, uint32_t plane, bool isInter, uint8_t mode, uint32_t txSize,
            const uint16_t** scan, const uint16_t** neighbours) {
  JexVp9GetScanOrder_(txSize, (isInter || plane > 0 || L->lossless) ? 0 : mode, scan, neighbours);
}

uint32_t EndOfBlock(const int16_t* levels, uint32_t pitch, uint32_t n, const uint16_t* scan,
                    uint32_t count) {
  // Counted down without a branch on the level: whether a level is zero
  // is as good as random, the end of the count is not.
  for (uint32_t c = 0; c < n * n && count > 0; ++c) {
    const uint16_t pos = scan[c];
    const int32_t level = levels[(size_t)(pos >> 8) * pitch + (pos & 0xFF)];
    count -= (uint32_t)(level | -level) >> 31;
    if (count == 0) return c + 1;
  }
  return 0;
}

BlockNonzero NonzeroAt(TileCoder* t, uint32_t miRow, uint32_t miCol) {
  BlockNonzero b;
  for (uint32_t plane = 0; plane < 3; ++plane) {
    const uint32_t ss = plane > 0 ? 1 : 0;
    b.above[plane] = t->L->aboveNonzero[plane] + ((miCol * 2) >> ss);
    b.left[plane] = t->leftNonzero[plane] + (((miRow & 7) * 2) >> ss);
  }
  return b;
}

bool CodePlaneResidual(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl,
                       uint32_t plane, uint32_t lumaTx, bool isInter, uint8_t mode) {
  JexVp9EncSLyrData* L = t->L;
  SbScratch* sc = ThreadScratch();
  const uint32_t ss = plane > 0 ? 1 : 0;
  const uint32_t txSize = plane == 0 ? lumaTx : std::min(lumaTx, bsl);
  const uint32_t n = 4u << txSize, step = 1u << txSize, n4w = (2u << bsl) >> ss;
  const PlaneCoefs pc = PlaneCoefsOf(SbCoefsOf(L, miRow, miCol), plane);
  const uint32_t x4 = ((miCol & 7) * 2) >> ss, y4 = ((miRow & 7) * 2) >> ss;
  uint32_t stride;
  uint8_t* base = ReconPlane(L, plane, &stride);
  const uint32_t fw = (L->miCols * 8) >> ss, fh = (L->miRows * 8) >> ss;
  const bool haveAbove = miRow > 0, haveLeft = miCol > t->miColStart;
  const uint8_t q = t->blockQ != 0 ? t->blockQ : L->baseQ;
  bool any = false;
  for (uint32_t row = 0; row < n4w; row += step)
    for (uint32_t col = 0; col < n4w; col += step) {
      const uint32_t px = ((miCol * 8) >> ss) + col * 4, py = ((miRow * 8) >> ss) + row * 4;
      uint8_t* dst = base + (size_t)py * stride + px;
      const uint8_t* s = L->source[plane] + (size_t)py * L->sourceStride[plane] + px;
      int16_t* levels = pc.levels + (size_t)(y4 + row) * 4 * pc.pitch + (x4 + col) * 4;
      uint32_t count = 0;
      if (isInter) {
        // Frames above temporal layer 0 are referenced by few frames or
        // none: their nearly empty transform blocks (a DC level of
        // magnitude at most 1 and at most temporal-layer-id levels) are
        // dropped.
        JexVp9EncoderCodeBlockDct_(s, L->sourceStride[plane], dst, stride, sc->residual, n,
                                   levels, pc.pitch, sc->dequantised, n, (int32_t)n, q, q, 1,
                                   L->temporalLayer, &count);
      } else {
        // The edges a decoder sees: inside the block, or the neighbours'.
        const bool top = row > 0 || haveAbove;
        const bool left = col > 0 || haveLeft;
        const bool aboveRight = col + step < n4w && n == 4;
        JexVp9PredictIntra_(dst, stride, dst, stride, (uint8_t)(txSize + 2),
                            top ? std::min(aboveRight ? 2 * n : n, fw - px) : 0,
                            left ? std::min(n, fh - py) : 0, aboveRight ? 1 : 0, mode);
        if (plane == 0)
          JexVp9EncoderCodeBlockIntra_(s, L->sourceStride[plane], dst, stride, sc->residual, n,
                                       levels, pc.pitch, sc->dequantised, n, (int32_t)n, q, q, 1,
                                       mode, &count);
        else
          JexVp9EncoderCodeBlockDct_(s, L->sourceStride[plane], dst, stride, sc->residual, n,
                                     levels, pc.pitch, sc->dequantised, n, (int32_t)n, q, q, 1, 0,
                                     &count);
      }
      pc.counts[(y4 + row) * pc.countPitch + x4 + col] = (int16_t)count;
      any = any || count != 0;
    }
  return any;
}

}  // namespace jexvp9enc

namespace {

// Clears the non-zero counts of a block's transform blocks: it is coded
// without tokens.
void ClearCounts(const JexVp9EncSLyrData* L, uint32_t miRow, uint32_t miCol, uint32_t bsl) {
  JexVp9EncSbCoefs* coefs = SbCoefsOf(L, miRow, miCol);
  for (uint32_t plane = 0; plane < 3; ++plane) {
    const uint32_t ss = plane > 0 ? 1 : 0;
    const PlaneCoefs pc = PlaneCoefsOf(coefs, plane);
    const uint32_t x4 = ((miCol & 7) * 2) >> ss, y4 = ((miRow & 7) * 2) >> ss;
    const uint32_t n4w = (2u << bsl) >> ss;
    for (uint32_t i = 0; i < n4w; ++i)
      memset(pc.counts + (y4 + i) * pc.countPitch + x4, 0, n4w * sizeof(int16_t));
  }
}

}  // namespace

namespace jexvp9enc {

void SaveBlock(JexVp9EncSLyrData* L, uint32_t miRow, uint32_t miCol, uint32_t side, bool restore) {
  SbScratch* sc = ThreadScratch();
  uint32_t stride, chromaStride;
  const size_t sbY = (size_t)(miRow & ~7u) * 8, sbX = (miCol & ~7u) * 8;
  uint8_t* y = ReconPlane(L, 0, &stride) + sbY * stride + sbX;
  uint8_t* u = ReconPlane(L, 1, &chromaStride) + sbY / 2 * chromaStride + sbX / 2;
  uint8_t* v = ReconPlane(L, 2, &chromaStride) + sbY / 2 * chromaStride + sbX / 2;
  if (restore)
    JexVp9EncCopyBlock_(miCol & 7, miRow & 7, side, 1, sc->saveY, sc->saveU, sc->saveV, 64, 32, y,
                        u, v, stride, chromaStride, nullptr, nullptr);
  else
    JexVp9EncCopyBlock_(miCol & 7, miRow & 7, side, 1, y, u, v, stride, chromaStride, sc->saveY,
                        sc->saveU, sc->saveV, 64, 32, nullptr, nullptr);
}

// Frame segmentation. Each layer frame sets up which segments exist and
// what they force (the roles mode decision reads):
// - a key frame of the base layer (or of a simulcast layer) has none;
// - the layer frame of a key picture above it, which predicts from the
//   layer below, has an inter-layer segment (reference forced) and, where
//   it may also code intra blocks (inter-layer mode 2), an intra segment;
// - an unchanged picture above temporal layer 0 has the skip segment
//   alone (LAST, zero vector, no residual): every block codes nothing but
//   its segment id;
// - other inter frames have a skip segment, an ordinary LAST segment, an
//   intra segment (where the layer below does not stand in for intra
//   blocks: inter-layer mode 1 names a GOLDEN segment instead), on upper
//   layers of inter-layer mode 2 a GOLDEN segment as well, and in
//   temporal layer 0 a boost segment at a finer quantiser for still
//   blocks that were coded at about the frame's quantiser before.
// All three references of a key picture's upper layer frame name the one
// slot holding the lower layer's picture, so its inter-layer segment
// forces LAST. Each completed block takes the segment of its role; the
// writers leave out what a segment's features fix.

bool SegmentFeature(const JexVp9EncSLyrData* L, uint32_t segment, uint32_t feature) {
  return L->header.segmentationEnabled != 0 && L->header.featureEnabled[segment & 7][feature] != 0;
}

}  // namespace jexvp9enc

namespace {

void SetSegmentFeature(JexVp9EncSLyrData* L, uint32_t segment, uint32_t feature, int16_t value) {
  L->header.featureEnabled[segment][feature] = 1;
  L->header.featureData[segment][feature] = value;
}

}  // namespace

namespace jexvp9enc {

bool IntraAllowed(const JexVp9EncSLyrData* L) {
  return L->header.segmentationEnabled == 0 || L->intraSegment < 8;
}

bool AllSkipFrame(const JexVp9EncSLyrData* L) {
  return L->interFrame && !L->interLayer && L->reference != nullptr && L->changeLevel == 0 &&
         L->temporalLayer > 0;
}

void JexVp9EncSetupFrameSegmentation_(JexVp9EncSLyrData* L, const JexRC* rc) {
  JexVp9FrameHeader* h = &L->header;
  // The loop filter's per-segment levels follow the features set here.
  L->filterLimitsSet = false;
  memset(h->featureEnabled, 0, sizeof h->featureEnabled);
  memset(h->featureData, 0, sizeof h->featureData);
  memset(L->segmentTreeProbs, 255, sizeof L->segmentTreeProbs);
  memcpy(L->qIndexMap, L->qIndexMapKept, (size_t)L->gridStride * L->miRows);
  L->boostQIndex = L->baseQ;
  L->skipSegment = L->lastSegment = L->boostSegment = L->interLayerSegment = L->intraSegment = 8;
  h->segmentationEnabled = 0;
  h->segmentationAbsOrDeltaUpdate = 1;
  // A key picture's frame without the layer below codes intra blocks
  // only: nothing to steer. So does an inter frame left without a
  // picture to predict from.
  const bool keyPicture = !L->interFrame || L->interLayer;
  if ((keyPicture && L->interLayerMode == 0) || (!keyPicture && L->reference == nullptr)) {
    L->intraSegment = 0;
    return;
  }
  h->segmentationEnabled = 1;
  if (keyPicture) {
    SetSegmentFeature(L, 0, JEX_VP9_SEG_LVL_REF_FRAME, 1);
    L->interLayerSegment = 0;
    if (L->interLayerMode != 1) {
      SetSegmentFeature(L, 1, JEX_VP9_SEG_LVL_REF_FRAME, 0);
      L->intraSegment = 1;
    }
    return;
  }
  SetSegmentFeature(L, 0, JEX_VP9_SEG_LVL_REF_FRAME, 1);
  SetSegmentFeature(L, 0, JEX_VP9_SEG_LVL_SKIP, 1);
  L->skipSegment = 0;
  if (AllSkipFrame(L)) return;
  SetSegmentFeature(L, 1, JEX_VP9_SEG_LVL_REF_FRAME, 1);
  L->lastSegment = 1;
  uint32_t next = 3;
  if (L->interLayerMode == 1) {
    SetSegmentFeature(L, 2, JEX_VP9_SEG_LVL_REF_FRAME, 2);
    L->interLayerSegment = 2;
  } else {
    SetSegmentFeature(L, 2, JEX_VP9_SEG_LVL_REF_FRAME, 0);
    L->intraSegment = 2;
    if (L->index > 0 && L->interLayerMode != 0) {
      SetSegmentFeature(L, 3, JEX_VP9_SEG_LVL_REF_FRAME, 2);
      L->interLayerSegment = 3;
      next = 4;
    }
  }
  // The boost quantiser, in temporal layer 0 only; never index 0 in a
  // frame that codes with DCT (decoders would read the segment as
  // lossless).
  const int32_t frameQ = L->baseQ;
  if (L->temporalLayer != 0 || L->lossless || frameQ < 30) return;
  const int32_t q = std::max({frameQ - 30, rc != nullptr ? rc->minQp : 0, 1});
  if (q >= frameQ) return;
  SetSegmentFeature(L, next, JEX_VP9_SEG_LVL_REF_FRAME, 1);
  SetSegmentFeature(L, next, JEX_VP9_SEG_LVL_ALT_Q, (int16_t)q);
  // Its finer steps leave smaller edges: the filter level falls with the
  // step (never to 0, which would leave the segment unfiltered).
  if (h->loopFilterLevel != 0) {
    const uint32_t stepQ = (uint32_t)JexVp9AcQLookup[q], stepFrame = (uint32_t)JexVp9AcQLookup[frameQ];
    const uint32_t level = (h->loopFilterLevel * stepQ + stepFrame / 2) / stepFrame;
    SetSegmentFeature(L, next, JEX_VP9_SEG_LVL_ALT_LF, (int16_t)std::max<uint32_t>(1, level));
  }
  L->boostQIndex = (uint8_t)q;
  L->boostSegment = (uint8_t)next;
}

}  // namespace jexvp9enc

namespace {

// The quantiser index an inter block of 8 << bsl with vector mv is coded
// at: the boost segment's for a still block (zero vector) whose units
// were last coded in temporal layer 0 at no more than 10 above the frame's
// index, refining what is already about right; else 0 (the frame's).
// *refined: every unit was last coded at the boost index or finer, so the
// block is as good as the boost makes it.
uint8_t JexVp9EncBoostBlockQ_(const JexVp9EncSLyrData* L, uint32_t miRow, uint32_t miCol,
                              uint32_t bsl, const JexVp9Mv& mv, bool* refined) {
  *refined = false;
  if (L->boostSegment >= 8 || mv.col != 0 || mv.row != 0) return 0;
  const uint32_t n8 = 1u << bsl;
  uint32_t coarsest = 0;
  for (uint32_t i = 0; i < n8 && miRow + i < L->miRows; ++i)
    for (uint32_t j = 0; j < n8 && miCol + j < L->miCols; ++j)
      coarsest = std::max<uint32_t>(coarsest, L->qIndexMapKept[(size_t)(miRow + i) * L->gridStride + miCol + j]);
  *refined = coarsest <= L->boostQIndex;
  return coarsest <= (uint32_t)L->baseQ + 10 ? L->boostQIndex : 0;
}

// The segment of a completed block's role (coded at quantiser index q):
// intra blocks the intra segment; in a frame predicting from the layer
// below the inter-layer segment; a skipped block with the zero vector the
// skip segment (its mode becomes ZEROMV, which is what a decoder infers;
// the prediction is the same); a block at the boost quantiser the boost
// segment; other inter blocks the LAST segment. 0 without segmentation.
// The decisions keep to the frame's roles (no intra block without an
// intra segment, only skipped zero-vector blocks in an all-skip frame), so
// the segment is always one the frame defines.
uint8_t JexVp9EncBlockSegment_(const JexVp9EncSLyrData* L, JexVp9EncCuInfo* info,
                               const JexVp9EncCuMotion& motion, uint8_t q) {
  if (L->header.segmentationEnabled == 0) return 0;
  if (motion.refFrame[0] == 0) return L->intraSegment;
  if (L->interLayer || motion.refFrame[0] == 2) return L->interLayerSegment;
  const JexVp9Mv& mv = motion.mv[3][0];
  const bool still = mv.col == 0 && mv.row == 0 && info->blockSize >= 3;
  if (info->skip && still && L->skipSegment < 8) {
    memset(info->subModes, JEX_VP9_ZEROMV, sizeof info->subModes);
    return L->skipSegment;
  }
  if (q != L->baseQ && L->boostSegment < 8 && !info->skip) return L->boostSegment;
  return L->lastSegment;
}

}  // namespace

namespace jexvp9enc {

void CompleteBlock(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl,
                   const JexVp9EncCuInfo& decided, const JexVp9EncCuMotion& motion,
                   const JexVp9EncInterCandidate* inter) {
  JexVp9EncSLyrData* L = t->L;
  const uint32_t n8 = 1u << bsl, r = miRow & 7;
  const bool isInter = motion.refFrame[0] != 0;
  const size_t at = (size_t)miRow * L->gridStride + miCol;
  const uint8_t q = t->blockQ != 0 ? t->blockQ : L->baseQ;
  JexVp9EncCuInfo info = decided;
  info.segmentId = JexVp9EncBlockSegment_(L, &info, motion, q);
  if (info.skip) ClearCounts(L, miRow, miCol, bsl);
  for (uint32_t i = 0; i < n8 && miRow + i < L->miRows; ++i)
    for (uint32_t j = 0; j < n8 && miCol + j < L->miCols; ++j) {
      L->modes[at + (size_t)i * L->gridStride + j] = info;
      L->motion[at + (size_t)i * L->gridStride + j] = motion;
    }
  JexVp9EncCuRefContext& rc = L->refContexts[at];
  memset(&rc, 0, sizeof rc);
  if (inter != nullptr && isInter) {
    rc.interModeContext = inter->modeContext;
    rc.newMvReference = inter->best;
    rc.nearest = inter->nearest;
  }
  // A skipped inter block keeps the reference's samples, and their index.
  if (!(info.skip && isInter))
    JexVp9EncStoreQIndexMap_(L->qIndexMap, L->gridStride, miCol, miRow, n8, L->miCols, L->miRows,
                             q, L->temporalLayer);
  const uint32_t lumaTx = info.transformSize;
  if (L->header.loopFilterLevel != 0)
    JexVp9LoopFilterBuildMask(&L->loopFilter, miCol, miRow, 3 + bsl, 3 + bsl, L->miCols,
                              L->miRows, lumaTx, std::min(lumaTx, bsl), info.segmentId,
                              motion.refFrame[0], info.subModes[0],
                              info.skip && isInter ? 3u : 0xFFFFFFFFu);
  memset(L->aboveSkip + miCol, info.skip, n8);
  memset(t->leftSkip + r, info.skip, n8);
  const BlockNonzero nz = NonzeroAt(t, miRow, miCol);
  if (info.skip) {
    for (uint32_t plane = 0; plane < 3; ++plane) {
      const uint32_t n = (2u << bsl) >> (plane > 0 ? 1 : 0);
      memset(nz.above[plane], 0, n);
      memset(nz.left[plane], 0, n);
    }
    return;
  }
  JexVp9EncSbCoefs* coefs = SbCoefsOf(L, miRow, miCol);
  for (uint32_t plane = 0; plane < 3; ++plane) {
    const uint32_t ss = plane > 0 ? 1 : 0;
    const uint32_t txSize = plane == 0 ? lumaTx : std::min(lumaTx, bsl);
    const uint32_t step = 1u << txSize, n4w = (2u << bsl) >> ss;
    const PlaneCoefs pc = PlaneCoefsOf(coefs, plane);
    const uint32_t x4 = ((miCol & 7) * 2) >> ss, y4 = ((miRow & 7) * 2) >> ss;
    for (uint32_t row = 0; row < n4w; row += step)
      for (uint32_t col = 0; col < n4w; col += step) {
        const uint8_t nonzero = pc.counts[(y4 + row) * pc.countPitch + x4 + col] != 0;
        memset(nz.above[plane] + col, nonzero, step);
        memset(nz.left[plane] + row, nonzero, step);
      }
  }
}

void IntraRecords(uint32_t bsl, uint8_t mode, JexVp9EncCuInfo* info, JexVp9EncCuMotion* motion) {
  memset(info, 0, sizeof *info);
  memset(motion, 0, sizeof *motion);
  info->blockSize = (uint8_t)(3 + 3 * bsl);
  memset(info->subModes, mode, 4);
}

bool JexVp9EncIntraModeSearchFast_(TileCoder* t, uint32_t miRow, uint32_t miCol,
                                          uint32_t bsl, bool skip, uint32_t* bestCost,
                                          uint8_t* bestMode) {
  JexVp9EncSLyrData* L = t->L;
  *bestCost = UINT32_MAX;
  *bestMode = 0;
  if (bsl == 3 || skip) return false;
  static thread_local uint8_t prediction[32 * 32];
  const uint32_t side = 8u << bsl;
  uint32_t stride;
  const uint8_t* recon = ReconPlane(L, 0, &stride) + (size_t)miRow * 8 * stride + miCol * 8;
  const uint8_t* src = L->source[0] + (size_t)miRow * 8 * L->sourceStride[0] + miCol * 8;
  const uint32_t frameW = L->miCols * 8, frameH = L->miRows * 8;
  const bool haveAbove = miRow > 0, haveLeft = miCol > t->miColStart;
  for (uint8_t m : kCandidateModes) {
    JexVp9PredictIntraBlock_(prediction, side, recon, stride, (uint8_t)(3 + bsl),
                             haveAbove ? std::min(side, frameW - miCol * 8) : 0,
                             haveLeft ? std::min(side, frameH - miRow * 8) : 0, m);
    const uint32_t sse = BlockSse(prediction, side, src, L->sourceStride[0], side);
    if (sse < *bestCost) {
      *bestCost = sse;
      *bestMode = m;
    }
  }
  return false;
}

uint8_t JexVp9EncIntraChromaResidual_(TileCoder* t, JexVp9EncCuInfo* info, uint32_t miCol,
                                             uint32_t miRow, uint32_t bsl) {
  info->uvMode = 0;
  bool any = false;
  for (uint32_t plane = 1; plane < 3; ++plane)
    any = CodePlaneResidual(t, miRow, miCol, bsl, plane, info->transformSize, false, 0) || any;
  info->skip = (uint8_t)(info->skip && !any);
  return info->skip;
}

uint8_t JexVp9EncIntraResidual_(TileCoder* t, JexVp9EncCuInfo* info, uint32_t miCol,
                                       uint32_t miRow, uint32_t bsl, bool chromaHandled) {
  info->transformSize = (uint8_t)LargestTx(t->L, bsl);
  const bool any = CodePlaneResidual(t, miRow, miCol, bsl, 0, info->transformSize, false,
                                     info->subModes[0]);
  info->skip = (uint8_t)!any;
  if (!chromaHandled) JexVp9EncIntraChromaResidual_(t, info, miCol, miRow, bsl);
  return info->skip;
}

uint8_t JexVp9EncIntraCodeBlockFast_(TileCoder* t, uint32_t miRow, uint32_t miCol,
                                            uint32_t bsl) {
  uint32_t cost;
  uint8_t mode;
  JexVp9EncIntraModeSearchFast_(t, miRow, miCol, bsl, false, &cost, &mode);
  return JexVp9EncIntraFinish_(t, miRow, miCol, bsl, mode);
}

[[maybe_unused]] uint64_t JexVp9EncIntraPartitionSearch_(TileCoder* t, uint32_t miRow, uint32_t miCol,
                                               uint32_t bsl, bool skip, uint8_t* mode) {
  JexVp9EncSLyrData* L = t->L;
  uint32_t best;
  JexVp9EncIntraModeSearchFast_(t, miRow, miCol, bsl, skip, &best, mode);
  if (best == UINT32_MAX) return UINT64_MAX;
  const GridNeighbours n = Neighbours(L, miRow, miCol, miRow > 0, miCol > t->miColStart);
  const JexVp9FrameContext* fc = Defaults();
  return (uint64_t)best * 262144 +
         L->lambda * (BitCost(0, fc->intraInter[IntraInterContext(n)]) +
                      TreeCost(JexVp9IntraModeTree, fc->yMode[std::min(bsl + 1, 3u)], *mode));
}

}  // namespace jexvp9enc

namespace {

// ---- Inter residual coding ----

// Puts the luma prediction of a block of side samples at unit (miCol,
// miRow) back from the save buffer (SaveBlock) into the reconstruction.
void RestoreSavedLuma(JexVp9EncSLyrData* L, uint32_t miRow, uint32_t miCol, uint32_t side) {
  SbScratch* sc = ThreadScratch();
  uint32_t stride;
  uint8_t* y = ReconPlane(L, 0, &stride) + (size_t)miRow * 8 * stride + miCol * 8;
  const uint8_t* saved = sc->saveY + (size_t)(miRow & 7) * 8 * 64 + (miCol & 7) * 8;
  for (uint32_t i = 0; i < side; ++i) memcpy(y + (size_t)i * stride, saved + i * 64, side);
}

// Keeps (restore false) or puts back the luma a block's coding at
// transform size tx left: the reconstruction of the block of side samples,
// its levels and its transform blocks' counts. What is put back is what
// coding the same prediction at that size again writes.
void KeptLuma(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl, uint32_t tx,
              bool restore) {
  JexVp9EncSLyrData* L = t->L;
  SbScratch* sc = ThreadScratch();
  const uint32_t side = 8u << bsl, n4 = 2u << bsl, step = 1u << tx;
  uint32_t stride;
  uint8_t* y = ReconPlane(L, 0, &stride) + (size_t)miRow * 8 * stride + miCol * 8;
  const PlaneCoefs pc = PlaneCoefsOf(SbCoefsOf(L, miRow, miCol), 0);
  const uint32_t x4 = (miCol & 7) * 2, y4 = (miRow & 7) * 2;
  int16_t* levels = pc.levels + (size_t)y4 * 4 * pc.pitch + x4 * 4;
  int16_t* counts = pc.counts + (size_t)y4 * pc.countPitch + x4;
  for (uint32_t i = 0; i < side; ++i) {
    uint8_t* recon = y + (size_t)i * stride;
    int16_t* row = levels + (size_t)i * pc.pitch;
    if (restore) {
      memcpy(recon, sc->keptY + i * side, side);
      memcpy(row, sc->keptLevels + i * side, side * sizeof *row);
    } else {
      memcpy(sc->keptY + i * side, recon, side);
      memcpy(sc->keptLevels + i * side, row, side * sizeof *row);
    }
  }
  uint32_t k = 0;
  for (uint32_t row = 0; row < n4; row += step)
    for (uint32_t col = 0; col < n4; col += step, ++k) {
      int16_t* count = counts + (size_t)row * pc.countPitch + col;
      if (restore)
        *count = sc->keptCounts[k];
      else
        sc->keptCounts[k] = *count;
    }
}

// The token rate (1/512 bit) of a block's luma levels as coded at
// transform size txSize, each transform block priced from the working
// non-zero contexts above and left (the block's 4x4 columns and rows),
// which it then updates as the writer will. The walk stops at the last
// non-zero level (the transform block's count says how many there are).
uint32_t InterLumaTokenRate(const JexVp9EncSLyrData* L, uint32_t miRow, uint32_t miCol,
                            uint32_t bsl, uint32_t txSize, uint8_t* above, uint8_t* left) {
  const JexVp9EncRateTables* tables = JexVp9EncDefaultRateTables();
  const PlaneCoefs pc = PlaneCoefsOf(SbCoefsOf(L, miRow, miCol), 0);
  const uint32_t x4 = (miCol & 7) * 2, y4 = (miRow & 7) * 2;
  const uint32_t step = 1u << txSize, n4 = 2u << bsl;
  const uint16_t* scan;
  const uint16_t* neighbours;
  JexVp9GetScanOrder_(txSize, 0, &scan, &neighbours);
  uint32_t rate = 0;
  for (uint32_t r = 0; r < n4; r += step)
    for (uint32_t c = 0; c < n4; c += step) {
      uint32_t aboveNz = 0, leftNz = 0;
      for (uint32_t i = 0; i < step; ++i) {
        aboveNz |= above[c + i];
        leftNz |= left[r + i];
      }
      const uint32_t ctx = (aboveNz != 0) + (leftNz != 0);
      const int16_t* levels = pc.levels + (size_t)(y4 + r) * 4 * pc.pitch + (x4 + c) * 4;
      const int16_t count = pc.counts[(y4 + r) * pc.countPitch + x4 + c];
      // The decided block's walk: the size's own loop, to the last of the
      // count levels.
      rate += JexVp9EncTokenRateToCount_(levels, pc.pitch, (uint32_t)count, scan, neighbours, ctx,
                                         txSize + 2, 0, 1, tables);
      memset(above + c, count != 0, step);
      memset(left + r, count != 0, step);
    }
  return rate;
}

// The sum of source less prediction over the n x n block (n 4 to 64).
int64_t ResidualSum(const uint8_t* src, uint32_t srcStride, const uint8_t* pred,
                    uint32_t predStride, uint32_t n) {
#if defined(__SSE2__)
  // Each side's samples summed apart, 8 or 16 of a row at once by the
  // sum of absolute differences from zero, then one less the other.
  const __m128i zero = _mm_setzero_si128();
  __m128i a = zero, b = zero;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* x = src + (size_t)i * srcStride;
    const uint8_t* y = pred + (size_t)i * predStride;
    if (n == 4) {
      uint32_t u, v;
      memcpy(&u, x, 4);
      memcpy(&v, y, 4);
      a = _mm_add_epi64(a, _mm_sad_epu8(_mm_cvtsi32_si128((int)u), zero));
      b = _mm_add_epi64(b, _mm_sad_epu8(_mm_cvtsi32_si128((int)v), zero));
    } else if (n == 8) {
      a = _mm_add_epi64(a, _mm_sad_epu8(_mm_loadl_epi64((const __m128i*)x), zero));
      b = _mm_add_epi64(b, _mm_sad_epu8(_mm_loadl_epi64((const __m128i*)y), zero));
    } else {
      for (uint32_t j = 0; j < n; j += 16) {
        a = _mm_add_epi64(a, _mm_sad_epu8(_mm_loadu_si128((const __m128i*)(x + j)), zero));
        b = _mm_add_epi64(b, _mm_sad_epu8(_mm_loadu_si128((const __m128i*)(y + j)), zero));
      }
    }
  }
  const __m128i d = _mm_sub_epi64(a, b);
  return (int64_t)_mm_cvtsi128_si64(d) + (int64_t)_mm_cvtsi128_si64(_mm_unpackhi_epi64(d, d));
#else
  int64_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* a = src + (size_t)i * srcStride;
    const uint8_t* b = pred + (size_t)i * predStride;
    for (uint32_t j = 0; j < n; ++j) sum += (int)a[j] - (int)b[j];
  }
  return sum;
#endif
}

// The DC level (its magnitude) a transform of size tx (0 4x4 .. 3 32x32)
// codes for a residual summing to sum over the transform block, at DC
// step dcq: for the block's mean m, (m x (32 << tx) + 3/8 step) / step,
// the quantiser's rounding. The larger the transform, the finer its DC
// step in samples (a 4x4's DC level moves its samples by the step / 32, a
// 32x32's by the step / 256), so an even change of brightness that a 4x4
// leaves uncoded a 32x32 codes.
int64_t DcLevel(int64_t sum, uint32_t tx, int64_t dcq) {
  const int64_t area = (int64_t)(4u << tx) * (4u << tx);
  return (std::llabs(sum) * (32 << tx) * 8 + 3 * dcq * area) / (8 * dcq * area);
}

// Whether a transform of size tx would code a DC level of at least
// minLevel in one of the transform blocks of the side x side residual
// (source less prediction) at quantiser index q.
bool DcCodedAt(const uint8_t* src, uint32_t srcStride, const uint8_t* pred, uint32_t predStride,
               uint32_t side, uint32_t tx, uint8_t q, uint32_t minLevel = 1) {
  const uint32_t n = 4u << tx;
  const int64_t dcq = JexVp9DcQLookup[q];
  for (uint32_t y = 0; y < side; y += n)
    for (uint32_t x = 0; x < side; x += n) {
      const int64_t sum = ResidualSum(src + (size_t)y * srcStride + x, srcStride,
                                      pred + (size_t)y * predStride + x, predStride, n);
      if (DcLevel(sum, tx, dcq) >= (int64_t)minLevel) return true;
    }
  return false;
}

// Codes the luma of an inter block as the means of its transform blocks
// of size tx alone (DC levels, every other level 0), at the quantiser's
// rounding, into the reconstruction: what a block whose residual lies
// within the quantiser step but for its mean needs, without the forward
// transform of every sample. Above temporal layer 0 a lone level of 1 is
// dropped, as CodeBlock's zero threshold drops it. Whether any level is
// left.
bool CodeLumaMeans(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl, uint32_t tx,
                   uint8_t q) {
  JexVp9EncSLyrData* L = t->L;
  SbScratch* sc = ThreadScratch();
  const uint32_t n = 4u << tx, step = 1u << tx, n4 = 2u << bsl;
  const PlaneCoefs pc = PlaneCoefsOf(SbCoefsOf(L, miRow, miCol), 0);
  const uint32_t x4 = (miCol & 7) * 2, y4 = (miRow & 7) * 2;
  uint32_t stride;
  uint8_t* base = ReconPlane(L, 0, &stride);
  const int64_t dcq = JexVp9DcQLookup[q];
  bool any = false;
  for (uint32_t row = 0; row < n4; row += step)
    for (uint32_t col = 0; col < n4; col += step) {
      const uint32_t px = miCol * 8 + col * 4, py = miRow * 8 + row * 4;
      uint8_t* dst = base + (size_t)py * stride + px;
      const uint8_t* src = L->source[0] + (size_t)py * L->sourceStride[0] + px;
      const int64_t sum = ResidualSum(src, L->sourceStride[0], dst, stride, n);
      int64_t level = DcLevel(sum, tx, dcq);
      if (L->temporalLayer > 0 && level <= 1) level = 0;
      level = std::min<int64_t>(level, 1000);
      int16_t* levels = pc.levels + (size_t)(y4 + row) * 4 * pc.pitch + (x4 + col) * 4;
      JexMemZeroWxHInt16_(levels, pc.pitch, n, n);
      levels[0] = (int16_t)(sum < 0 ? -level : level);
      pc.counts[(y4 + row) * pc.countPitch + x4 + col] = level != 0 ? 1 : 0;
      if (level == 0) continue;
      any = true;
      JexVp9EncReconstruct_(levels, pc.pitch, tx, 0, q, q, false, sc->dequantised, dst, stride);
    }
  return any;
}

}  // namespace

namespace {

// Whether the prediction error of a block of side (its prediction in
// recon) spreads evenly over it, as a camera's grain does: none of its
// 4x4 parts (of an 8x8 block; 8x8 parts of larger ones) holds more than
// share times its share (twice by default). An edge or a line of text
// gathers it in a few.
bool EvenError(const uint8_t* recon, uint32_t reconStride, const uint8_t* src, uint32_t srcStride,
               uint32_t side, uint32_t bsl, uint32_t share = 2) {
  const uint32_t part = bsl == 0 ? 4 : 8, n = side / part;
  uint64_t total = 0, most = 0;
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < n; ++j) {
      const uint64_t e = JexVp9EncBlockSse_(recon + (size_t)i * part * reconStride + j * part,
                                            reconStride, src + (size_t)i * part * srcStride + j * part,
                                            srcStride, part, part);
      total += e;
      most = std::max(most, e);
    }
  tDecisionWork += side * side;
  return most * n * n <= share * total;
}

// The AC rounding of an inter block's luma at quantiser index q (its
// prediction in recon): the layer's grainRounding at an index below the
// frame's grainRoundingBelowQ where no 8x8 part of the block holds more
// than four times its share of the prediction's error (every block up to
// 16x16), as a camera's grain spreads it; else 0, the quantiser's own.
uint32_t GrainRoundingOf(const JexVp9EncSLyrData* L, uint8_t q, const uint8_t* recon,
                         uint32_t reconStride, const uint8_t* src, uint32_t srcStride,
                         uint32_t side, uint32_t bsl) {
  if (L->grainRounding == 0 || q >= L->grainRoundingBelowQ) return 0;
  if (bsl >= 2 && !EvenError(recon, reconStride, src, srcStride, side, bsl, 4)) return 0;
  return L->grainRounding;
}

}  // namespace

namespace jexvp9enc {

uint32_t JexVp9EncInterResidualRd_(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl,
                                   uint8_t mode, bool* lumaCoded, bool* anyLuma,
                                   uint32_t* distortion, uint32_t* rate, bool* weighed) {
  JexVp9EncSLyrData* L = t->L;
  if (distortion != nullptr) *distortion = 0x7FFFFFFF;
  if (rate != nullptr) *rate = 0;
  if (weighed != nullptr) *weighed = false;
  const uint32_t side = 8u << bsl, n4 = 2u << bsl;
  uint32_t sizes[3];
  const uint8_t* src = L->source[0] + (size_t)miRow * 8 * L->sourceStride[0] + miCol * 8;
  uint32_t stride;
  const uint8_t* recon = ReconPlane(L, 0, &stride) + (size_t)miRow * 8 * stride + miCol * 8;
  const bool even = L->tools.eightByEightInter != 0 &&
                    EvenError(recon, stride, src, L->sourceStride[0], side, bsl);
  const QuantRoundingScope rounding(GrainRoundingOf(L, t->blockQ != 0 ? t->blockQ : L->baseQ, recon,
                                                    stride, src, L->sourceStride[0], side, bsl));
  const uint32_t count =
      JexVp9EncInterTrialSizes_(LargestTx(L, bsl), L->header.txMode, L->tools.twoTxSizes != 0,
                                L->tools.eightByEightInter != 0, even, sizes);
  const BlockNonzero nz = NonzeroAt(t, miRow, miCol);
  uint32_t chosen = sizes[0];
  bool any = false, coded = false;
  if (count > 1) {
    const uint8_t q = t->blockQ != 0 ? t->blockQ : L->baseQ;
    const uint32_t lambda = JexVp9EncInterTrialLambda_(L->lambda2Table, q, L->temporalLayer);
    uint64_t best = UINT64_MAX;
    uint32_t bestDistortion = 0, bestRate = 0, last = sizes[0];
    // The best size so far is kept before a later one is coded over it,
    // so that it need not be coded again when it stays the best.
    bool kept = false, lastWon = false;
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t s = sizes[k];
      if (k > 0) {
        if (lastWon) {
          KeptLuma(t, miRow, miCol, bsl, last, false);
          kept = true;
        }
        RestoreSavedLuma(L, miRow, miCol, side);
      }
      last = s;
      uint8_t above[16], left[16];
      memcpy(above, nz.above[0], n4);
      memcpy(left, nz.left[0], n4);
      const bool anyHere = CodePlaneResidual(t, miRow, miCol, bsl, 0, s, true, mode);
      const uint32_t r = InterLumaTokenRate(L, miRow, miCol, bsl, s, above, left);
      const uint32_t d = BlockSse(recon, stride, src, L->sourceStride[0], side);
      const uint64_t cost = JexVp9EncInterTrialCost_(d, r, lambda);
      lastWon = cost < best;
      if (lastWon) {
        best = cost;
        chosen = s;
        bestDistortion = d;
        bestRate = r;
        any = anyHere;
      }
      // A size that leaves no level leaves the larger ones little to code
      // (stopping there moved BD-rate by 0.0-0.1 % and saved 3-5 % of
      // the time), but for the block's mean, which the largest size codes
      // finer: where that one would code it, it is tried next. Without
      // it a camera's slow change of light was never coded in the blocks
      // whose 4x4 residual quantised to nothing, and the picture drifted
      // 7 levels from its source in a third of a second.
      if (!anyHere) {
        if (k + 1 >= count || !DcCodedAt(src, L->sourceStride[0], recon, stride, side,
                                         sizes[count - 1], q))
          break;
        k = count - 2;
      }
    }
    if (distortion != nullptr) *distortion = bestDistortion;
    if (rate != nullptr) *rate = bestRate;
    if (weighed != nullptr) *weighed = true;
    // The last size tried stays as coded, and an earlier one that won was
    // kept when the next was tried: coding either again would give the
    // same levels and pixels.
    if (chosen != last && kept) KeptLuma(t, miRow, miCol, bsl, chosen, true);
    coded = chosen == last || kept;
    if (!coded) RestoreSavedLuma(L, miRow, miCol, side);
  }
  if (!coded) {
    any = CodePlaneResidual(t, miRow, miCol, bsl, 0, chosen, true, mode);
    if (distortion != nullptr && rate != nullptr && *distortion == 0x7FFFFFFF) {
      uint8_t above[16], left[16];
      memcpy(above, nz.above[0], n4);
      memcpy(left, nz.left[0], n4);
      *distortion = BlockSse(recon, stride, src, L->sourceStride[0], side);
      *rate = InterLumaTokenRate(L, miRow, miCol, bsl, chosen, above, left);
    }
  }
  *lumaCoded = true;
  *anyLuma = any;
  return chosen;
}

}  // namespace jexvp9enc

namespace {

// Whether the block of 8 << bsl covers a 16x16 block that changed in a
// nearly still picture: the picture's whole change is there, and dropped
// as not worth its bits it would never show (every later picture decides
// the same), so its residual stays whatever the cost.
bool ChangedInNearlyStill(const JexVp9EncSLyrData* L, uint32_t miRow, uint32_t miCol,
                          uint32_t bsl) {
  if (!L->nearlyStill || L->blockStats == nullptr) return false;
  const uint32_t r0 = miRow / 2, c0 = miCol / 2, n16 = std::max(1u, (1u << bsl) / 2);
  for (uint32_t r = r0; r < r0 + n16 && r < L->mb16Rows; ++r)
    for (uint32_t c = c0; c < c0 + n16 && c < L->mb16Cols; ++c)
      if ((L->blockStats[(size_t)r * L->mb16Cols + c].flags & JEX_VP9_ENC_ANALYSIS_CHANGED) != 0)
        return true;
  return false;
}

// The residual of an inter block of 8 << bsl over its prediction (in the
// reconstruction and saved, SaveBlock) at luma transform lumaTx: the
// planes from luma, or from chroma when lumaCoded (anyLuma: whether that
// luma has a non-zero level), each coded once. The levels stay only when
// what they gain over the prediction alone (error predictionError)
// outweighs their bits; else the prediction is back. (Keeping every
// non-zero level left still content coding residual picture after
// picture, and cost 1.1 to 1.8 % BD-rate at speed levels 2 and 3.)
// Unless weigh is false: then what was coded stays. Whether any level
// stays. lumaRate: the coded luma's token rate where the caller knows it
// (the size choice priced it), which the weighing then takes.
bool JexVp9EncInterResidual_(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl,
                             uint8_t mode, uint32_t lumaTx, bool lumaCoded, bool anyLuma,
                             uint32_t predictionError, bool weigh, const uint32_t* lumaRate) {
  JexVp9EncSLyrData* L = t->L;
  const uint32_t side = 8u << bsl;
  const uint8_t* src = L->source[0] + (size_t)miRow * 8 * L->sourceStride[0] + miCol * 8;
  bool anyCoefficient = anyLuma;
  if (!lumaCoded) {
    uint32_t stride;
    const uint8_t* recon = ReconPlane(L, 0, &stride) + (size_t)miRow * 8 * stride + miCol * 8;
    const QuantRoundingScope rounding(GrainRoundingOf(L, t->blockQ != 0 ? t->blockQ : L->baseQ,
                                                      recon, stride, src, L->sourceStride[0], side,
                                                      bsl));
    anyCoefficient = CodePlaneResidual(t, miRow, miCol, bsl, 0, lumaTx, true, mode);
  }
  for (uint32_t plane = 1; plane < 3; ++plane)
    anyCoefficient =
        CodePlaneResidual(t, miRow, miCol, bsl, plane, lumaTx, true, mode) || anyCoefficient;
  if (!anyCoefficient || !weigh) return anyCoefficient;
  const JexVp9FrameContext* fc = Defaults();
  const uint32_t skipCtx = (miRow > 0 ? L->aboveSkip[miCol] : 0) +
                           (miCol > t->miColStart ? t->leftSkip[miRow & 7] : 0);
  NonzeroCopy copy(t, miRow, miCol, bsl);
  RateSink rate;
  if (lumaRate != nullptr) rate.rate = *lumaRate;
  JexVp9EncWriteBlockTokens_(&rate, fc, L, miRow, miCol, bsl, lumaTx, true, mode, copy.aboveAt,
                             copy.leftAt, 3, lumaRate != nullptr ? 1 : 0);
  const uint64_t coded = (uint64_t)ReconError(L, src, miRow, miCol, side) * 262144 +
                         L->lambda * (rate.rate + BitCost(0, fc->skip[skipCtx]));
  const uint64_t skipped =
      (uint64_t)predictionError * 262144 + L->lambda * BitCost(1, fc->skip[skipCtx]);
  if (skipped <= coded && !ChangedInNearlyStill(L, miRow, miCol, bsl)) {
    SaveBlock(L, miRow, miCol, side, true);
    return false;
  }
  return true;
}

}  // namespace

namespace jexvp9enc {

// ---- End of inter residual coding ----

void PredictInterCandidate(JexVp9EncSLyrData* L, uint32_t miRow, uint32_t miCol, uint32_t bsl,
                           const JexVp9EncInterCandidate* inter, JexVp9EncCuInfo* info,
                           JexVp9EncCuMotion* motion) {
  memset(info, 0, sizeof *info);
  memset(motion, 0, sizeof *motion);
  info->blockSize = (uint8_t)(3 + 3 * bsl);
  memset(info->subModes, inter->mode, 4);
  info->interpFilter = 1;
  motion->refFrame[0] = CandidateReference(inter);
  for (uint32_t k = 0; k < 4; ++k) motion->mv[k][0] = inter->mv;
  JexVp9InterPredictCu_(L, miRow, miCol, 8u << bsl, info, motion);
}

}  // namespace jexvp9enc

namespace {

// Codes an inter block from its candidate: the whole prediction into the
// reconstruction, then, unless it is within a fraction of the quantiser
// step, the residual; under per-block transform sizes with trySizes the
// luma transform that costs least. Completes the block. (A block from
// GOLDEN, the layer below, is coded at the frame's quantiser in the
// inter-layer segment.)
uint8_t SetInterCu(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl,
                   const JexVp9EncInterCandidate* inter, bool trySizes) {
  JexVp9EncSLyrData* L = t->L;
  const uint32_t side = 8u << bsl;
  const uint32_t largestTx = LargestTx(L, bsl);
  const bool txSelect = L->header.txMode == JEX_VP9_ENC_TX_MODE_SELECT;
  const uint8_t* src = L->source[0] + (size_t)miRow * 8 * L->sourceStride[0] + miCol * 8;
  // A still block may be coded at the boost segment's finer quantiser.
  bool refined = false;
  t->blockQ = CandidateReference(inter) == 1
                  ? JexVp9EncBoostBlockQ_(L, miRow, miCol, bsl, inter->mv, &refined)
                  : 0;
  JexVp9EncCuInfo info;
  JexVp9EncCuMotion motion;
  PredictInterCandidate(L, miRow, miCol, bsl, inter, &info, &motion);
  const uint32_t predictionError = ReconError(L, src, miRow, miCol, side);
  uint32_t reconStride;
  const uint8_t* recon =
      ReconPlane(L, 0, &reconStride) + (size_t)miRow * 8 * reconStride + miCol * 8;
  uint32_t lumaTx = largestTx;
  bool anyCoefficient = false, saved = false;
  // The luma token rate of the size choice, where it weighed sizes.
  uint32_t lumaRate = 0;
  bool weighed = false;
  // The residual at quantiser index q (0: the frame's), or none.
  auto code = [&](uint8_t q) {
    t->blockQ = q;
    const uint64_t step = (uint64_t)JexVp9AcQLookup[q != 0 ? q : L->baseQ];
    // A prediction error well within the quantiser step codes no residual,
    // unless its mean is one the largest transform codes: an even change
    // of light stays within the step in every sample, but left uncoded
    // it drifts on from picture to picture.
    // Such a mean alone is coded at the largest transform, without trying
    // the others (whose DC steps are coarser). Above temporal layer 0 a
    // lone DC level of 1 is dropped (CodeBlock's zero threshold): there
    // it takes 2.
    const bool withinStep = (uint64_t)predictionError * 2048 < step * step * side * side * 3;
    const bool meanOnly = withinStep && largestTx > 0 &&
                          DcCodedAt(src, L->sourceStride[0], recon, reconStride, side, largestTx,
                                    q != 0 ? q : L->baseQ, L->temporalLayer > 0 ? 2 : 1);
    lumaTx = largestTx;
    anyCoefficient = false;
    weighed = false;
    if (withinStep && !meanOnly) return;
    if (!saved) SaveBlock(L, miRow, miCol, side, false);
    saved = true;
    bool lumaCoded = false, anyLuma = false;
    if (meanOnly) {
      anyLuma = CodeLumaMeans(t, miRow, miCol, bsl, largestTx, q != 0 ? q : L->baseQ);
      lumaCoded = true;
    } else if (trySizes && txSelect && largestTx > 0 &&
               L->tools.largestTxOnly < (L->temporalLayer > 0 ? 1 : 2)) {
      lumaTx = JexVp9EncInterResidualRd_(t, miRow, miCol, bsl, inter->mode, &lumaCoded, &anyLuma,
                                         nullptr, &lumaRate, &weighed);
    }
    // Far beyond the step the residual pays for its bits without weighing.
    const uint32_t keep = L->tools.keepResidualAbove;
    const bool weigh = keep == 0 || (uint64_t)predictionError * 2048 <
                                        step * step * side * side * 3 * keep;
    anyCoefficient = JexVp9EncInterResidual_(t, miRow, miCol, bsl, inter->mode, lumaTx, lumaCoded,
                                             anyLuma, predictionError, weigh,
                                             weighed ? &lumaRate : nullptr);
  };
  // A still block at the boost quantiser first; one that codes nothing
  // there tries the frame's, whose coarser levels cost less, unless it is
  // refined already (coarser levels would undo that).
  const uint8_t boostQ = t->blockQ;
  code(boostQ);
  if (boostQ != 0 && !anyCoefficient && !refined) code(0);
  info.skip = anyCoefficient ? 0 : 1;
  // A skipped inter block has the largest transform: decoders read none.
  info.transformSize = (uint8_t)(info.skip ? largestTx : lumaTx);
  CompleteBlock(t, miRow, miCol, bsl, info, motion, inter);
  t->blockQ = 0;
  return info.skip;
}

}  // namespace

namespace jexvp9enc {

uint8_t JexVp9EncSetInterCuRd_(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl,
                                      const JexVp9EncInterCandidate* inter) {
  return SetInterCu(t, miRow, miCol, bsl, inter, true);
}

}  // namespace jexvp9enc

namespace {

// The same with the largest transform the block allows.
[[maybe_unused]] uint8_t JexVp9EncSetInterCuFast_(TileCoder* t, uint32_t miRow,
                                                  uint32_t miCol, uint32_t bsl,
                                                  const JexVp9EncInterCandidate* inter) {
  return SetInterCu(t, miRow, miCol, bsl, inter, false);
}

}  // namespace

namespace jexvp9enc {

uint8_t JexVp9EncSetInterLayerCu_(TileCoder* t, uint32_t miRow, uint32_t miCol,
                                         uint32_t bsl, const JexVp9EncInterCandidate* inter) {
  JexVp9EncSLyrData* L = t->L;
  if (!JexVp9EncInterLayerAvailable_(L)) return 0;
  if (L->interLayerSlot == 1) return SetInterCu(t, miRow, miCol, bsl, inter, true);
  // GOLDEN in an inter frame: the zero vector, whatever the record held.
  JexVp9EncInterCandidate zero = *inter;
  zero.mode = JEX_VP9_ZEROMV;
  zero.mv = {0, 0};
  zero.refFrame = 2;
  return SetInterCu(t, miRow, miCol, bsl, &zero, true);
}

void JexVp9FindMvRefs_(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl,
                              JexVp9EncInterCandidate* c) {
  JexVp9EncSLyrData* L = t->L;
  const size_t at = (size_t)miRow * L->gridStride + miCol;
  JexVp9BlockModeInfo* mi = L->modes + at;
  JexVp9BlockMotion* mo = L->motion + at;
  mi->blockSize = (uint8_t)(3 + 3 * bsl);
  memset(mo, 0, sizeof *mo);
  mo->refFrame[0] = 1;
  const uint32_t rowsAbove = std::min<uint32_t>(miRow, 3);
  const uint32_t colsLeft = std::min<uint32_t>(miCol - t->miColStart, 3);
  const uint8_t refs[2] = {1, 0};
  JexVp9Mv nearest[2] = {}, nearMv[2] = {}, best[2] = {};
  uint8_t contexts[2] = {};
  c->modeContext = JexVp9GetMvModeContext_(mi, L->gridStride, miCol, miRow, 3 + bsl, 3 + bsl,
                                           t->miColEnd, L->miRows, rowsAbove, colsLeft);
  JexVp9FindBestMvsInTile_(&L->header, mi, mo, nullptr, L->gridStride, refs, miCol, miRow, 3 + bsl,
                           3 + bsl, t->miColEnd, L->miCols, L->miRows, rowsAbove, colsLeft, nearest,
                           nearMv, best, contexts);
  c->nearest = nearest[0];
  c->nearMv = nearMv[0];
  c->best = best[0];
}

bool PredictInterLayerLuma(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl,
                           uint8_t* luma) {
  JexVp9EncSLyrData* L = t->L;
  if (!JexVp9EncInterLayerAvailable_(L)) return false;
  const uint32_t side = 8u << bsl;
  static thread_local uint8_t chroma[2 * 32 * 32];
  static thread_local uint8_t scaled[kIntermediateStride * kIntermediateRows];
  JexVp9BlockModeInfo info;
  JexVp9BlockMotion motion;
  memset(&info, 0, sizeof info);
  memset(&motion, 0, sizeof motion);
  info.blockSize = (uint8_t)(3 + 3 * bsl);
  memset(info.subModes, JEX_VP9_ZEROMV, 4);
  info.interpFilter = 1;
  motion.refFrame[0] = L->interLayerSlot;
  JexVp9FrameBuffer* references[3];
  FrameReferences(L, references);
  JexVp9PredictInterVisible_(luma, chroma, chroma + 32 * 32, 64, 32, side, side, L->width,
                             L->height, 0, scaled, kIntermediateStride, (int32_t)miCol * 8,
                             (int32_t)miRow * 8, references, &info, &motion, side, side);
  return true;
}

void JexVp9EncInterLayerCost_(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl,
                                     JexVp9EncInterCandidate* c) {
  JexVp9EncSLyrData* L = t->L;
  static thread_local uint8_t luma[64 * 64];
  c->mode = JEX_VP9_ZEROMV;
  c->mv = {0, 0};
  c->refFrame = L->interLayerSlot == 2 ? 2 : 0;
  c->rate = TreeCost(JexVp9InterModeTree, Defaults()->interMode[c->modeContext],
                     JEX_VP9_ZEROMV - JEX_VP9_NEARESTMV);
  c->sse = 0x7FFFFFFF;
  if (!PredictInterLayerLuma(t, miRow, miCol, bsl, luma)) return;
  c->sse = BlockSse(luma, 64, L->source[0] + (size_t)miRow * 8 * L->sourceStride[0] + miCol * 8,
                    L->sourceStride[0], 8u << bsl);
}

SearchBlock SearchBlockOf(const JexVp9EncSLyrData* L, uint32_t miRow, uint32_t miCol,
                          uint32_t bsl, const JexVp9Mv& predicted) {
  SearchBlock b;
  b.sourceStride = L->sourceStride[0];
  b.source = L->source[0] + (size_t)miRow * 8 * b.sourceStride + miCol * 8;
  b.reference = L->reference->y;
  b.referenceStride = L->reference->lumaPitch;
  b.width = (int32_t)L->width;
  b.height = (int32_t)L->height;
  b.size = 8 << bsl;
  b.x = (int32_t)miCol * 8;
  b.y = (int32_t)miRow * 8;
  b.lambda = L->searchLambda;
  b.predicted = predicted;
  return b;
}

SearchBuffers* ThreadSearchBuffers() {
  static thread_local SearchBuffers s;
  return &s;
}

}  // namespace jexvp9enc

namespace {

// The squared error known for mv, or false.
bool FindKnownSse(const KnownSse* known, const JexVp9Mv& mv, uint32_t* sse) {
  if (known == nullptr) return false;
  for (uint32_t i = 0; i < known->count; ++i)
    if (SameMv(known->mv[i], mv)) {
      *sse = known->sse[i];
      return true;
    }
  return false;
}
// ---- end of rate-distortion search: reuse ----

// The new vector's search at rate-distortion cost (2 SAD + rate) from the
// candidate's neighbours and the given starts: the neighbours' vectors set
// the bar (ZEROMV only when neither is zero), the starts that are none of
// them follow, then the whole-pixel pattern from the best so far and the
// half and quarter-pixel refinement (over both range values rangeOverride
// when it is not 0, else the layer's pair). The searched vector, and its
// cost (the largest when no start beat the bar).
uint32_t SearchNewMv(TileCoder* t, const SearchBlock& b, uint32_t bsl,
                     const JexVp9EncInterCandidate* c, const JexVp9Mv* starts, uint32_t startCount,
                     JexVp9Mv* searched, int16_t rangeOverride = 0, KnownSse* known = nullptr) {
  JexVp9EncSLyrData* L = t->L;
  if (known != nullptr) known->count = 0;
  SearchBuffers* sb = ThreadSearchBuffers();
  const int32_t side = b.size;
  const JexVp9EncMvRateView* rates = EncoderMvRates();
  const JexVp9EncDistortionFunc sad = SadOf(L, 3 + bsl);
  const uint32_t lambdaRd = L->searchLambdaRd;
  const uint32_t ctx = c->modeContext;
  uint32_t bar = UINT32_MAX;
  JexVp9Mv barMv = {0, 0};
  const bool zeroNeighbour = (c->nearest.col == 0 && c->nearest.row == 0) ||
                             (c->nearMv.col == 0 && c->nearMv.row == 0);
  const struct {
    uint32_t mode;
    JexVp9Mv mv;
    bool tried;
  } neighbours[3] = {{0, c->nearest, true},
                     {1, c->nearMv, !SameMv(c->nearMv, c->nearest)},
                     {2, {0, 0}, !zeroNeighbour}};
  for (const auto& n : neighbours) {
    if (!n.tried) continue;
    const JexVp9Mv mv = JexVp9ClampMv_(n.mv, b.x, b.y, side, b.width, b.height);
    JexVp9InterPredictBlock_(b.reference, b.referenceStride, sb->intermediate,
                             kIntermediateStride, 1, &mv, b.x, b.y, (uint32_t)side,
                             (uint32_t)side, 16384, 16384, 0, 0, sb->prediction, 64);
    if (known != nullptr && SameMv(mv, n.mv)) {
      known->mv[known->count] = mv;
      known->sse[known->count++] = BlockSse(sb->prediction, 64, b.source, b.sourceStride, side);
    }
    const uint32_t cost = JexVp9EncRdCost_(sad(b.source, b.sourceStride, sb->prediction, 64),
                                           lambdaRd, rates->interModeRate[ctx][n.mode]);
    if (cost < bar) {
      bar = cost;
      barMv = mv;
    }
  }
  uint32_t newCost = bar, newRate = 0;
  *searched = {(int16_t)(barMv.col & ~7), (int16_t)(barMv.row & ~7)};
  bool haveNew = false;
  for (uint32_t i = 0; i < startCount; ++i) {
    const JexVp9Mv clamped = JexVp9ClampMv_(starts[i], b.x, b.y, side, b.width, b.height);
    const JexVp9Mv start = {(int16_t)(clamped.col & ~7), (int16_t)(clamped.row & ~7)};
    if (SameMv(start, c->nearest) || SameMv(start, c->nearMv) ||
        (start.col == 0 && start.row == 0))
      continue;
    if (!FullPelLegal(b, start.col, start.row)) continue;
    const uint8_t* r = b.reference + (ptrdiff_t)(b.y + (start.row >> 3)) * b.referenceStride +
                       (b.x + (start.col >> 3));
    const uint32_t rate = JexVp9EncNewMvRate_(rates, ctx, b.predicted, start);
    const uint32_t cost =
        JexVp9EncRdCost_(sad(b.source, b.sourceStride, r, b.referenceStride), lambdaRd, rate);
    if (cost < newCost) {
      newCost = cost;
      newRate = rate;
      *searched = start;
      haveNew = true;
    }
  }
  JexVp9Mv v = *searched;
  uint32_t rate = newRate;
  const uint32_t cost = JexVp9EncFullPelSearchRd_(
      b.reference, b.referenceStride, b.source, b.sourceStride, b.width, b.height, side, side, b.x,
      b.y, rangeOverride != 0 ? rangeOverride : L->searchRange[0],
      rangeOverride != 0 ? rangeOverride : L->searchRange[1], sad, lambdaRd, rates, ctx, b.predicted, &v,
      newCost, &rate);
  if (cost < newCost) {
    newCost = cost;
    newRate = rate;
    *searched = v;
    haveNew = true;
  }
  if (L->subPelRoutine != 0 &&
      JexVp9EncHalfQuarterPelRefineRd_(b.reference, b.referenceStride, b.source, b.sourceStride,
                                       b.width, b.height, side, side, b.x, b.y, sb->prediction, 64,
                                       sb->intermediate, kIntermediateStride, 1, sad, lambdaRd,
                                       rates, ctx, b.predicted, &v, &newCost, &newRate)) {
    *searched = v;
    haveNew = true;
  }
  return haveNew ? newCost : UINT32_MAX;
}

}  // namespace

namespace jexvp9enc {

void JexVp9EncSubPelCandidates_(const JexVp9EncSLyrData* L, const SearchBlock& b,
                                       const JexVp9Mv& searched, bool haveNew,
                                       JexVp9EncInterCandidate* c,
                                       const KnownSse* known) {
  SearchBuffers* sb = ThreadSearchBuffers();
  const struct {
    uint8_t mode;
    JexVp9Mv mv;
  } candidates[4] = {{JEX_VP9_NEARESTMV, c->nearest},
                     {JEX_VP9_NEARMV, c->nearMv},
                     {JEX_VP9_ZEROMV, {0, 0}},
                     {JEX_VP9_NEWMV, searched}};
  const uint8_t* modeProbs = Defaults()->interMode[c->modeContext];
  uint64_t bestCost = UINT64_MAX;
  for (uint32_t i = 0; i < 4; ++i) {
    const JexVp9Mv& mv = candidates[i].mv;
    bool seen = false;
    for (uint32_t k = 0; k < i; ++k) seen = seen || SameMv(candidates[k].mv, mv);
    if (seen) continue;
    if (i == 3 && !haveNew) continue;
    uint32_t sse;
    if (i == 3 || !FindKnownSse(known, mv, &sse)) {
      JexVp9InterPredictBlock_(b.reference, b.referenceStride, sb->intermediate,
                               kIntermediateStride, 1, &mv, b.x, b.y, (uint32_t)b.size,
                               (uint32_t)b.size, 16384, 16384, 0, 0, sb->prediction, 64);
      sse = BlockSse(sb->prediction, 64, b.source, b.sourceStride, (uint32_t)b.size);
    }
    const uint32_t rate =
        TreeCost(JexVp9InterModeTree, modeProbs, candidates[i].mode - JEX_VP9_NEARESTMV) +
        (candidates[i].mode == JEX_VP9_NEWMV ? MvCost(mv, c->best) : 0);
    const uint64_t cost = (uint64_t)sse * 262144 + L->lambda * rate;
    if (cost < bestCost) {
      bestCost = cost;
      c->mode = candidates[i].mode;
      c->mv = mv;
      c->sse = sse;
      c->rate = rate;
    }
  }
}

[[maybe_unused]] uint64_t CandidateCost(const JexVp9EncSLyrData* L,
                                        const JexVp9EncInterCandidate& c) {
  return (uint64_t)c.sse * 262144 + L->lambda * c.rate;
}

void JexVp9EncInterModeSearchRd_(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl,
                                 const JexVp9Mv* starts, uint32_t startCount,
                                 int16_t rangeOverride, JexVp9EncInterCandidate* c) {
  memset(c, 0, sizeof *c);
  JexVp9FindMvRefs_(t, miRow, miCol, bsl, c);
  const SearchBlock b = SearchBlockOf(t->L, miRow, miCol, bsl, c->best);
  JexVp9Mv searched;
  KnownSse known;
  const bool haveNew =
      SearchNewMv(t, b, bsl, c, starts, startCount, &searched, rangeOverride, &known) !=
      UINT32_MAX;
  JexVp9EncSubPelCandidates_(t->L, b, searched, haveNew, c, &known);
  c->depth = (uint8_t)(3 - bsl);
}

}  // namespace jexvp9enc

namespace {

// The luma sums and sums of squares of a superblock's 8x8 units (row * 8
// + column), from which the variance of every block inside the picture
// follows exactly: the source is read once.
struct UnitMoments {
  uint32_t sum[64];
  uint32_t squares[64];
};

void ComputeUnitMoments(const JexVp9EncSLyrData* L, uint32_t miRow, uint32_t miCol,
                        UnitMoments* m) {
  const uint32_t rows = std::min(8u, L->miRows - miRow), cols = std::min(8u, L->miCols - miCol);
  const uint32_t stride = L->sourceStride[0], width = cols * 8;
  for (uint32_t r = 0; r < rows; ++r) {
    // Per sample column over the unit row's eight lines (the compiler
    // vectorises this), then per unit.
    uint32_t columnSum[64] = {}, columnSquares[64] = {};
    const uint8_t* s = L->source[0] + (size_t)(miRow + r) * 8 * stride + miCol * 8;
    for (uint32_t i = 0; i < 8; ++i, s += stride)
      for (uint32_t j = 0; j < width; ++j) {
        columnSum[j] += s[j];
        columnSquares[j] += (uint32_t)s[j] * s[j];
      }
    for (uint32_t c = 0; c < cols; ++c) {
      uint32_t sum = 0, squares = 0;
      for (uint32_t j = 0; j < 8; ++j) {
        sum += columnSum[c * 8 + j];
        squares += columnSquares[c * 8 + j];
      }
      m->sum[r * 8 + c] = sum;
      m->squares[r * 8 + c] = squares;
    }
  }
}

// Whether a block inside the frame is smooth enough to be coded whole: the
// variance of its luma source within a small part of the quantiser step.
bool CodeWhole(const JexVp9EncSLyrData* L, const UnitMoments& m, uint32_t miRow, uint32_t miCol,
               uint32_t bsl) {
  if (bsl == 0) return true;
  if (L->lossless || miRow + (1u << bsl) > L->miRows || miCol + (1u << bsl) > L->miCols)
    return false;
  const uint32_t n8 = 1u << bsl, u = (miRow & 7) * 8 + (miCol & 7);
  uint64_t sum = 0, squares = 0;
  for (uint32_t i = 0; i < n8; ++i)
    for (uint32_t j = 0; j < n8; ++j) {
      sum += m.sum[u + i * 8 + j];
      squares += m.squares[u + i * 8 + j];
    }
  const uint64_t count = (uint64_t)64 << (2 * bsl);
  const uint64_t variance = (squares - sum * sum / count) / count;
  const uint64_t step = (uint64_t)JexVp9AcQLookup[L->baseQ];
  return variance * 64 < step * step;
}

void PlanVariance(const JexVp9EncSLyrData* L, const UnitMoments& m, JexVp9EncSbWorkspace* ws,
                  uint32_t miRow, uint32_t miCol, uint32_t bsl) {
  if (miRow >= L->miRows || miCol >= L->miCols) return;
  if (CodeWhole(L, m, miRow, miCol, bsl)) {
    ws->depthMap[(miRow & 7) * 8 + (miCol & 7)] = (uint8_t)(3 - bsl);
    return;
  }
  const uint32_t half = 1u << (bsl - 1);
  PlanVariance(L, m, ws, miRow, miCol, bsl - 1);
  PlanVariance(L, m, ws, miRow, miCol + half, bsl - 1);
  PlanVariance(L, m, ws, miRow + half, miCol, bsl - 1);
  PlanVariance(L, m, ws, miRow + half, miCol + half, bsl - 1);
}

}  // namespace

namespace jexvp9enc {

void JexVp9EncVariancePartition_(const JexVp9EncSLyrData* L, uint32_t miRow, uint32_t miCol,
                                 JexVp9EncSbWorkspace* ws) {
  memset(ws->depthMap, 0xFF, sizeof ws->depthMap);
  memset(ws->splitMap, 0, sizeof ws->splitMap);
  UnitMoments m;
  ComputeUnitMoments(L, miRow, miCol, &m);
  PlanVariance(L, m, ws, miRow, miCol, 3);
}

}  // namespace jexvp9enc
