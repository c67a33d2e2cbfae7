// Writing decided blocks and partitions into a tile's symbols, and the
// counting pass that gathers the symbol counts for the probability updates.
#include "jex/video/vp9/codec/common/jexvp9entropytables_gen.h"
#include "jex/video/vp9/codec/encoder/jexvp9encblockcoding_impl.h"
#include "jex/video/vp9/codec/encoder/jexvp9enctxsize.h"

using namespace jexvp9enc;

namespace {

// ---- End of the intra partition search, re-check and quarter starts.

// The modes above and to the left of sub-block b (raster order) of the
// unit at (miRow, miCol) whose sub-block modes are modes: inside the unit,
// or the adjacent quarter of the neighbouring unit's record; DC_PRED where
// there is no neighbour or it is inter. Intra frames select their mode
// probabilities by them.
void SubBlockModeContext(const JexVp9EncSLyrData* L, uint32_t miRow, uint32_t miCol,
                         bool haveAbove, bool haveLeft, const uint8_t* modes, uint32_t b,
                         uint8_t* above, uint8_t* left) {
  const size_t at = (size_t)miRow * L->gridStride + miCol;
  if (b >= 2)
    *above = modes[b - 2];
  else if (!haveAbove || L->motion[at - L->gridStride].refFrame[0] != 0)
    *above = 0;
  else
    *above = L->modes[at - L->gridStride].subModes[b + 2];
  if ((b & 1) != 0)
    *left = modes[b - 1];
  else if (!haveLeft || L->motion[at - 1].refFrame[0] != 0)
    *left = 0;
  else
    *left = L->modes[at - 1].subModes[b + 1];
}

// The tokens of an 8x8 unit coded as four 4x4 blocks, from the
// superblock's record: luma in raster order, each block with the scan of
// its own mode, then one 4x4 block per chroma plane; the non-zero contexts
// at above and left (per plane, the unit's first entry) follow the walk.
template <typename Sink>
void WriteSplitTokens(Sink* sink, const JexVp9FrameContext* fc, const JexVp9EncSLyrData* L,
                      uint32_t miRow, uint32_t miCol, const uint8_t* subModes,
                      uint8_t* const* above, uint8_t* const* left, uint32_t planeEnd = 3) {
  JexVp9EncSbCoefs* coefs = SbCoefsOf(L, miRow, miCol);
  for (uint32_t plane = 0; plane < planeEnd; ++plane) {
    const uint32_t ss = plane > 0 ? 1 : 0, n4w = 2u >> ss;
    const PlaneCoefs pc = PlaneCoefsOf(coefs, plane);
    const uint32_t x4 = ((miCol & 7) * 2) >> ss, y4 = ((miRow & 7) * 2) >> ss;
    for (uint32_t row = 0; row < n4w; ++row)
      for (uint32_t col = 0; col < n4w; ++col) {
        const uint8_t mode = plane == 0 ? subModes[row * 2 + col] : 0;
        const uint16_t* scan;
        const uint16_t* neighbours;
        ScanOf(L, plane, false, mode, 0, &scan, &neighbours);
        const int16_t* levels = pc.levels + (size_t)(y4 + row) * 4 * pc.pitch + (x4 + col) * 4;
        const uint32_t count = (uint32_t)pc.counts[(y4 + row) * pc.countPitch + x4 + col];
        TxBlockTokens(sink, fc, plane, false, 0, levels, pc.pitch, scan, neighbours,
                      (above[plane][col] != 0) + (left[plane][row] != 0), count);
        above[plane][col] = count > 0;
        left[plane][row] = count > 0;
      }
  }
}

// Codes the luma of an 8x8 unit as four 4x4 blocks in raster order into
// the superblock's record, each predicted from the edges a decoder sees
// (the blocks of the unit coded before it among them) with the mode whose
// prediction costs least in squared error and mode bits; the modes go to
// modes, their bits (1/512 bit) to modeRate. Whether any level is
// non-zero.
bool CodeSplitLuma(TileCoder* t, uint32_t miRow, uint32_t miCol, uint8_t* modes,
                   uint32_t* modeRate) {
  JexVp9EncSLyrData* L = t->L;
  const JexVp9FrameContext* fc = Defaults();
  const bool haveAbove = miRow > 0, haveLeft = miCol > t->miColStart;
  uint64_t cost;
  return CodeLuma4x4Blocks(
      t, miRow, miCol, modes,
      [&](uint32_t b) {
        uint8_t aboveMode, leftMode;
        SubBlockModeContext(L, miRow, miCol, haveAbove, haveLeft, modes, b, &aboveMode,
                            &leftMode);
        const uint8_t* probs =
            L->interFrame ? fc->yMode[0] : JexVp9KfYModeProb[aboveMode][leftMode];
        return [L, probs](uint8_t m, const uint8_t* prediction, const uint8_t* s, uint32_t* r) {
          *r = TreeCost(JexVp9IntraModeTree, probs, m);
          return (uint64_t)BlockSse(prediction, 4, s, L->sourceStride[0], 4) * 262144 +
                 L->lambda * *r;
        };
      },
      &cost, modeRate);
}

}  // namespace

namespace jexvp9enc {

void JexVp9EncIntraCodeUnit8x8_(TileCoder* t, uint32_t miRow, uint32_t miCol) {
  JexVp9EncSLyrData* L = t->L;
  uint32_t stride;
  const uint8_t* recon = ReconPlane(L, 0, &stride) + (size_t)miRow * 8 * stride + miCol * 8;
  const uint8_t* src = L->source[0] + (size_t)miRow * 8 * L->sourceStride[0] + miCol * 8;
  const bool haveAbove = miRow > 0, haveLeft = miCol > t->miColStart;
  const size_t at = (size_t)miRow * L->gridStride + miCol;
  const JexVp9FrameContext* fc = Defaults();
  // The partition context at 8x8: whether the unit above and the unit to
  // the left are split.
  const uint32_t ctx = (haveLeft && L->modes[at - 1].blockSize == 0 ? 2u : 0u) +
                       (haveAbove && L->modes[at - L->gridStride].blockSize == 0 ? 1u : 0u);
  const uint8_t* partitionProbs = JexVp9KfPartitionProbs[ctx];
  uint32_t searchCost;
  uint8_t mode;
  JexVp9EncIntraModeSearchFast_(t, miRow, miCol, 0, false, &searchCost, &mode);
  SaveBlock(L, miRow, miCol, 8, false);
  const uint32_t lumaTx = LargestTx(L, 0);
  CodePlaneResidual(t, miRow, miCol, 0, 0, lumaTx, false, mode);
  uint64_t wholeCost;
  {
    uint8_t aboveMode, leftMode;
    const uint8_t none[4] = {mode, mode, mode, mode};
    SubBlockModeContext(L, miRow, miCol, haveAbove, haveLeft, none, 0, &aboveMode, &leftMode);
    NonzeroCopy copy(t, miRow, miCol, 0);
    RateSink rate;
    JexVp9EncWriteBlockTokens_(&rate, fc, L, miRow, miCol, 0, lumaTx, false, mode, copy.aboveAt,
                               copy.leftAt, 1);
    wholeCost = (uint64_t)BlockSse(recon, stride, src, L->sourceStride[0], 8) * 262144 +
                L->lambda * (rate.rate + TreeCost(JexVp9PartitionTree, partitionProbs, 0) +
                             TreeCost(JexVp9IntraModeTree, JexVp9KfYModeProb[aboveMode][leftMode],
                                      mode));
  }
  SaveBlock(L, miRow, miCol, 8, true);
  JexVp9EncCuInfo info;
  JexVp9EncCuMotion motion;
  IntraRecords(0, 0, &info, &motion);
  uint32_t modeRate;
  const bool any = CodeSplitLuma(t, miRow, miCol, info.subModes, &modeRate);
  NonzeroCopy copy(t, miRow, miCol, 0);
  RateSink rate;
  WriteSplitTokens(&rate, fc, L, miRow, miCol, info.subModes, copy.aboveAt, copy.leftAt, 1);
  const uint64_t splitCost =
      (uint64_t)BlockSse(recon, stride, src, L->sourceStride[0], 8) * 262144 +
      L->lambda * (rate.rate + TreeCost(JexVp9PartitionTree, partitionProbs, 3) + modeRate);
  if (splitCost >= wholeCost) {
    SaveBlock(L, miRow, miCol, 8, true);
    JexVp9EncIntraFinish_(t, miRow, miCol, 0, mode);
    return;
  }
  info.blockSize = 0;  // BLOCK_4X4
  info.transformSize = 0;
  info.skip = (uint8_t)!any;
  JexVp9EncIntraChromaResidual_(t, &info, miCol, miRow, 0);
  CompleteBlock(t, miRow, miCol, 0, info, motion, nullptr);
}

}  // namespace jexvp9enc

namespace {

// The modes of an 8x8 unit coded as four 4x4 intra blocks, in raster
// order: in intra frames each with the key-frame probabilities of the
// modes above and to its left, in inter frames with the smallest size
// group's; then the chroma mode under the last block's mode.
void JexVp9EncWriteSub8x8IntraModes_(TileCoder* t, uint32_t miRow, uint32_t miCol,
                                     const JexVp9EncCuInfo& info) {
  JexVp9EncSLyrData* L = t->L;
  JexVp9EncSymbols* e = t->symbols;
  const JexVp9FrameContext* wc = &L->fc;
  const bool haveAbove = miRow > 0, haveLeft = miCol > t->miColStart;
  for (uint32_t b = 0; b < 4; ++b) {
    if (L->interFrame) {
      WriteTreeLeaf(e, JexVp9IntraModeTree, wc->yMode[0], info.subModes[b]);
      continue;
    }
    uint8_t aboveMode, leftMode;
    SubBlockModeContext(L, miRow, miCol, haveAbove, haveLeft, info.subModes, b, &aboveMode,
                        &leftMode);
    WriteTreeLeaf(e, JexVp9IntraModeTree, JexVp9KfYModeProb[aboveMode][leftMode],
                  info.subModes[b]);
  }
  WriteTreeLeaf(e, JexVp9IntraModeTree,
                L->interFrame ? wc->uvMode[info.subModes[3]] : JexVp9KfUvModeProb[info.subModes[3]],
                info.uvMode);
}

// Writes an 8x8 unit coded as four 4x4 intra blocks from its records:
// skip (in inter frames then the intra flag; no transform size, which
// such units do not have), the modes, the tokens; then the writer's
// contexts past it, a larger block below or to the right reading the
// adjacent quarter's mode.
void JexVp9EncWriteBlock8x8Split_(TileCoder* t, uint32_t miRow, uint32_t miCol) {
  JexVp9EncSLyrData* L = t->L;
  const bool haveAbove = miRow > 0, haveLeft = miCol > t->miColStart;
  const uint32_t r = miRow & 7;
  const JexVp9EncCuInfo& info = L->modes[(size_t)miRow * L->gridStride + miCol];
  const uint32_t skip = info.skip;
  const uint32_t skipCtx = (haveAbove ? L->aboveSkip[miCol] : 0) + (haveLeft ? t->leftSkip[r] : 0);
  JexVp9EncSymbols* e = t->symbols;
  const JexVp9FrameContext* wc = &L->fc;
  // The segment id first; its features fix the skip and intra flags.
  if (L->header.segmentationEnabled) JexVp9EncSymbolsSegmentId(e, info.segmentId);
  if (!SegmentFeature(L, info.segmentId, JEX_VP9_SEG_LVL_SKIP))
    JexVp9EncSymbolsBool(e, skip, &wc->skip[skipCtx]);
  if (L->interFrame && !SegmentFeature(L, info.segmentId, JEX_VP9_SEG_LVL_REF_FRAME))
    JexVp9EncSymbolsBool(
        e, 0, &wc->intraInter[IntraInterContext(Neighbours(L, miRow, miCol, haveAbove, haveLeft))]);
  JexVp9EncWriteSub8x8IntraModes_(t, miRow, miCol, info);
  const BlockNonzero nz = NonzeroAt(t, miRow, miCol);
  if (skip) {
    for (uint32_t plane = 0; plane < 3; ++plane) {
      const uint32_t n = plane > 0 ? 1 : 2;
      memset(nz.above[plane], 0, n);
      memset(nz.left[plane], 0, n);
    }
  } else {
    WriterSink sink{e};
    WriteSplitTokens(&sink, wc, L, miRow, miCol, info.subModes, nz.above, nz.left);
  }
  L->aboveSkip[miCol] = (uint8_t)skip;
  t->leftSkip[r] = (uint8_t)skip;
  L->aboveMode[miCol] = info.subModes[2];
  t->leftMode[r] = info.subModes[1];
}

// Writes a decided block from its records and the superblock's
// coefficient record: skip, then the modes (or the reference, mode and
// vector), then the tokens, all with the probabilities of the frame's own
// context; then the writer's contexts past it.
void WriteBlock(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl) {
  JexVp9EncSLyrData* L = t->L;
  const bool haveAbove = miRow > 0, haveLeft = miCol > t->miColStart;
  const uint32_t r = miRow & 7, n8 = 1u << bsl;
  const size_t at = (size_t)miRow * L->gridStride + miCol;
  const JexVp9EncCuInfo& info = L->modes[at];
  const JexVp9EncCuMotion& motion = L->motion[at];
  const JexVp9EncCuRefContext& rc = L->refContexts[at];
  const GridNeighbours neighbours = Neighbours(L, miRow, miCol, haveAbove, haveLeft);
  const bool isInter = motion.refFrame[0] != 0;
  const uint32_t skip = info.skip;
  const uint8_t mode = info.subModes[0];
  const uint8_t uvMode = 0;
  const uint32_t largestTx = LargestTx(L, bsl);
  const bool txSelect = L->header.txMode == JEX_VP9_ENC_TX_MODE_SELECT;
  const uint32_t skipCtx = (haveAbove ? L->aboveSkip[miCol] : 0) + (haveLeft ? t->leftSkip[r] : 0);
  JexVp9EncSymbols* e = t->symbols;
  const JexVp9FrameContext* wc = &L->fc;
  // The segment id first; its features fix the skip flag, the reference
  // (and with it the intra flag) and, with skip, the inter mode.
  const bool segmentSkip = SegmentFeature(L, info.segmentId, JEX_VP9_SEG_LVL_SKIP);
  const bool segmentRef = SegmentFeature(L, info.segmentId, JEX_VP9_SEG_LVL_REF_FRAME);
  if (L->header.segmentationEnabled) JexVp9EncSymbolsSegmentId(e, info.segmentId);
  if (!segmentSkip) JexVp9EncSymbolsBool(e, skip, &wc->skip[skipCtx]);
  if (!L->interFrame) {
    const uint8_t aboveMode = haveAbove ? L->aboveMode[miCol] : 0;
    const uint8_t leftMode = haveLeft ? t->leftMode[r] : 0;
    WriteTreeLeaf(e, JexVp9IntraModeTree, JexVp9KfYModeProb[aboveMode][leftMode], mode);
    WriteTreeLeaf(e, JexVp9IntraModeTree, JexVp9KfUvModeProb[mode], uvMode);
  } else {
    if (!segmentRef)
      JexVp9EncSymbolsBool(e, isInter, &wc->intraInter[IntraInterContext(neighbours)]);
    if (txSelect && !(isInter && skip))
      JexVp9EncWriteTxSize_(
          e, wc, largestTx,
          JexVp9EncTxSizeContext_(neighbours.aboveMode, neighbours.leftMode, largestTx),
          info.transformSize);
    if (!isInter) {
      WriteTreeLeaf(e, JexVp9IntraModeTree, wc->yMode[std::min(bsl + 1, 3u)], mode);
      WriteTreeLeaf(e, JexVp9IntraModeTree, wc->uvMode[mode], uvMode);
    } else {
      if (!segmentRef) JexVp9EncSymbolsBool(e, 0, &wc->singleRef[LastRefContext(neighbours)][0]);
      if (!segmentSkip)
        WriteTreeLeaf(e, JexVp9InterModeTree, wc->interMode[rc.interModeContext],
                      mode - JEX_VP9_NEARESTMV);
      if (mode == JEX_VP9_NEWMV) WriteMv(e, wc, motion.mv[3][0], rc.newMvReference);
    }
  }
  const BlockNonzero nz = NonzeroAt(t, miRow, miCol);
  if (skip) {
    for (uint32_t plane = 0; plane < 3; ++plane) {
      const uint32_t n = (2u << bsl) >> (plane > 0 ? 1 : 0);
      memset(nz.above[plane], 0, n);
      memset(nz.left[plane], 0, n);
    }
  } else {
    WriterSink sink{e};
    JexVp9EncWriteBlockTokens_(&sink, wc, L, miRow, miCol, bsl, info.transformSize, isInter, mode,
                               nz.above, nz.left);
  }
  memset(L->aboveSkip + miCol, (int)skip, n8);
  memset(t->leftSkip + r, (int)skip, n8);
  memset(L->aboveMode + miCol, mode, n8);
  memset(t->leftMode + r, mode, n8);
}

}  // namespace

namespace jexvp9enc {

void WritePartition(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl) {
  JexVp9EncSLyrData* L = t->L;
  if (miRow >= L->miRows || miCol >= L->miCols) return;
  const uint32_t half = bsl == 0 ? 0 : 1u << (bsl - 1);
  const bool hasRows = (miRow + half) < L->miRows;
  const bool hasCols = (miCol + half) < L->miCols;
  const uint32_t above = (L->abovePartition[miCol] >> bsl) & 1;
  const uint32_t left = (t->leftPartition[miRow & 7] >> bsl) & 1;
  const uint32_t ctx = bsl * 4 + left * 2 + above;
  const uint8_t* p = L->interFrame ? L->fc.partition[ctx] : JexVp9KfPartitionProbs[ctx];
  const bool whole = L->modes[(size_t)miRow * L->gridStride + miCol].blockSize == 3 + 3 * bsl;
  JexVp9EncSymbols* e = t->symbols;
  if (hasRows && hasCols)
    JexVp9EncSymbolsTree(e, JexVp9PartitionTree, p, whole ? 0 : 7, whole ? 1 : 3);
  else if (hasCols)
    JexVp9EncSymbolsBool(e, 1, &p[1]);
  else if (hasRows)
    JexVp9EncSymbolsBool(e, 1, &p[2]);
  if (!whole && bsl == 0) {
    JexVp9EncWriteBlock8x8Split_(t, miRow, miCol);
    L->abovePartition[miCol] = 15;
    t->leftPartition[miRow & 7] = 15;
    return;
  }
  if (whole) {
    WriteBlock(t, miRow, miCol, bsl);
    // A whole block marks the bits of the smaller sizes over its columns
    // and rows: their contexts read them as "split below".
    static constexpr uint8_t kContext[4] = {14, 12, 8, 0};
    memset(L->abovePartition + miCol, kContext[bsl], 1u << bsl);
    memset(t->leftPartition + (miRow & 7), kContext[bsl], 1u << bsl);
    return;
  }
  WritePartition(t, miRow, miCol, bsl - 1);
  WritePartition(t, miRow, miCol + half, bsl - 1);
  WritePartition(t, miRow + half, miCol, bsl - 1);
  WritePartition(t, miRow + half, miCol + half, bsl - 1);
}

void KeepContexts(TileCoder* t, uint32_t miCol, SbContexts* s, bool restore) {
  JexVp9EncSLyrData* L = t->L;
  auto move = [restore](uint8_t* live, uint8_t* kept, size_t n) {
    if (restore)
      memcpy(live, kept, n);
    else
      memcpy(kept, live, n);
  };
  for (uint32_t plane = 0; plane < 3; ++plane) {
    const uint32_t ss = plane > 0 ? 1 : 0;
    move(L->aboveNonzero[plane] + ((miCol * 2) >> ss), s->aboveNonzero[plane], 16u >> ss);
    move(t->leftNonzero[plane], s->leftNonzero[plane], 16u >> ss);
  }
  move(L->aboveSkip + miCol, s->aboveSkip, 8);
  move(t->leftSkip, s->leftSkip, 8);
}

void JexVp9ResetAboveContexts(JexVp9EncThreadCtx* ctx) {
  const TileCoder* t = (const TileCoder*)ctx->coder;
  JexVp9EncSLyrData* L = t->L;
  // The last tile also clears the room beyond the picture.
  const bool last = t->miColEnd >= L->miCols;
  const uint32_t cols = (last ? L->sbCols * 8 : t->miColEnd) - t->miColStart;
  for (uint32_t p = 0; p < 3; ++p) {
    const uint32_t from = (t->miColStart * 2) >> (p > 0);
    memset(L->aboveNonzero[p] + from, 0, last ? L->sbCols * 16 + 16 - from : (cols * 2) >> (p > 0));
  }
  memset(L->abovePartition + t->miColStart, 0, cols);
  memset(L->aboveMode + t->miColStart, 0, cols);
  memset(L->aboveSkip + t->miColStart, 0, cols);
}

void JexVp9ResetLeftContexts(JexVp9EncThreadCtx* ctx) {
  TileCoder* t = (TileCoder*)ctx->coder;
  memset(t->leftNonzero, 0, sizeof t->leftNonzero);
  memset(t->leftPartition, 0, sizeof t->leftPartition);
  memset(t->leftMode, 0, sizeof t->leftMode);
  memset(t->leftSkip, 0, sizeof t->leftSkip);
}

}  // namespace jexvp9enc

namespace {

CountSink CountSinkOf(TileCoder* t) { return CountSink{t->symbols->counts}; }

// One component (0 vertical, 1 horizontal) of a non-zero vector
// difference v in eighths of a sample: sign, class, the class-0 bit and
// its fraction or the offset bits and the fraction, and the
// high-precision bit that is implied 1 (high precision is off).
void JexVp9EncCountMvComponent_(uint32_t comp, int32_t v, const JexVp9FrameContext*,
                                JexVp9FrameCounts* counts) {
  const JexVp9EncMvParts m = JexVp9EncSplitMvComponent(v);
  counts->mvSign[comp][m.sign & 1] += 1;
  counts->mvClasses[comp][std::min<uint32_t>(m.mvClass, 10)] += 1;
  if (m.mvClass == 0) {
    counts->mvClass0[comp][m.integer & 1] += 1;
    counts->mvClass0Fp[comp][m.integer & 1][m.fraction & 3] += 1;
    counts->mvClass0Hp[comp][1] += 1;
  } else {
    for (uint32_t i = 0; i < m.mvClass && i < 10; ++i)
      counts->mvBits[comp][i][(m.integer >> i) & 1] += 1;
    counts->mvFp[comp][m.fraction & 3] += 1;
    counts->mvHp[comp][1] += 1;
  }
}

}  // namespace

namespace jexvp9enc {

void JexVp9EncCountTxBlockTokens_(CountSink* sink, const JexVp9FrameContext*, uint32_t plane,
                                  bool inter, uint32_t txSize, const int16_t* levels,
                                  uint32_t levelStride, const uint16_t* scan,
                                  const uint16_t* neighbours, uint32_t ctx, uint32_t eob) {
  JexVp9FrameCounts* counts = sink->counts;
  const uint32_t type = plane > 0 ? 1 : 0, ref = inter ? 1 : 0;
  counts->txTotals[txSize] += 1;
  uint32_t(*model)[6][4] = counts->coefModel[txSize][type][ref];
  uint32_t(*full)[6][12] = counts->coef[txSize][type][ref];
  uint32_t(*checks)[6] = counts->moreCoefs[txSize][type][ref];
  const uint32_t log2n = 2 + txSize;
  const uint32_t maxEob = 16u << (2 * txSize);
  const uint8_t* bands = txSize == 0 ? JexVp9CoefbandTrans4x4 : JexVp9CoefbandTrans8x8Plus;
  auto raster = [log2n](uint16_t pos) { return ((uint32_t)(pos >> 8) << log2n) + (pos & 0xFF); };
  uint8_t tokenCache[1024];
  bool check = true;
  for (uint32_t c = 0; c < maxEob; ++c) {
    const uint32_t band = bands[c];
    if (check) {
      checks[band][ctx] += 1;
      if (c >= eob) {
        model[band][ctx][3] += 1;
        full[band][ctx][11] += 1;
        return;
      }
    }
    const int32_t level = levels[(size_t)(scan[c] >> 8) * levelStride + (scan[c] & 0xFF)];
    const uint32_t magnitude = (uint32_t)(level < 0 ? -level : level);
    uint32_t token = magnitude <= 4 ? magnitude : 10;
    if (magnitude > 4)
      for (uint32_t k = 0; k < 5; ++k)
        if (magnitude < (uint32_t)kJexVp9TokenCategoryBase[k + 1]) {
          token = 5 + k;
          break;
        }
    model[band][ctx][std::min<uint32_t>(token, 2)] += 1;
    full[band][ctx][token] += 1;
    tokenCache[raster(scan[c])] = kEnergyClass[token];
    check = token != 0;
    if (c + 1 < maxEob) {
      const uint32_t next = raster(scan[c + 1]);
      ctx = (1 + tokenCache[neighbours[2 * next]] + tokenCache[neighbours[2 * next + 1]]) >> 1;
    }
  }
}

}  // namespace jexvp9enc

namespace {

// The tokens of a decided block's transform blocks in coding order
// (luma in raster order, then U, then V), each from its non-zero context,
// which then becomes whether it has levels.
void JexVp9EncCountBlockTokens_(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl,
                                const JexVp9EncCuInfo& info, bool isInter) {
  CountSink sink = CountSinkOf(t);
  const BlockNonzero nz = NonzeroAt(t, miRow, miCol);
  if (info.blockSize == 0) {
    WriteSplitTokens(&sink, &t->L->fc, t->L, miRow, miCol, info.subModes, nz.above, nz.left);
    return;
  }
  JexVp9EncWriteBlockTokens_(&sink, &t->L->fc, t->L, miRow, miCol, bsl, info.transformSize,
                             isInter, info.subModes[0], nz.above, nz.left);
}

// One decided block (8 << bsl, or an 8x8 unit of four 4x4 blocks): skip
// in its context (kept in the block's reference contexts), the segment id
// in a segmented frame; in inter frames the
// modes, or the inter mode and vector; then its tokens, or cleared non-zero flags for a
// skipped block; the skip contexts past it.
void JexVp9EncCountBlock_(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl) {
  JexVp9EncSLyrData* L = t->L;
  const bool haveAbove = miRow > 0, haveLeft = miCol > t->miColStart;
  const uint32_t r = miRow & 7, n8 = 1u << bsl;
  const size_t at = (size_t)miRow * L->gridStride + miCol;
  const JexVp9EncCuInfo& info = L->modes[at];
  const JexVp9EncCuMotion& motion = L->motion[at];
  JexVp9EncCuRefContext& rc = L->refContexts[at];
  JexVp9FrameCounts* counts = t->symbols->counts;
  const bool split = info.blockSize == 0;
  const bool isInter = motion.refFrame[0] != 0;
  const uint32_t skip = info.skip ? 1 : 0;
  const uint8_t mode = info.subModes[0];
  const uint32_t skipCtx = (haveAbove ? L->aboveSkip[miCol] : 0) + (haveLeft ? t->leftSkip[r] : 0);
  const bool segmentSkip = SegmentFeature(L, info.segmentId, JEX_VP9_SEG_LVL_SKIP);
  rc.skipContext = (uint8_t)skipCtx;
  if (!segmentSkip) counts->skip[skipCtx][skip] += 1;
  // Segment ids wherever the frame codes them: the tree's probabilities
  // come from these counts.
  if (L->header.segmentationEnabled) counts->segmentId[info.segmentId & 7] += 1;
  if (L->interFrame) {
    if (split) {
      for (uint32_t b = 0; b < 4; ++b) counts->yMode[0][info.subModes[b] % 10] += 1;
      counts->uvMode[info.subModes[3] % 10][info.uvMode % 10] += 1;
    } else if (!isInter) {
      counts->yMode[std::min(bsl + 1, 3u)][mode % 10] += 1;
      counts->uvMode[mode % 10][0] += 1;  // blocks of 8x8 and more code DC chroma
    } else {
      // Whatever the reference (LAST, or GOLDEN for the layer below), the
      // mode in the block's own context and the vector against its own
      // best reference vector.
      if (!segmentSkip && mode >= JEX_VP9_NEARESTMV && mode <= JEX_VP9_NEWMV)
        counts->interMode[rc.interModeContext % 7][mode - JEX_VP9_NEARESTMV] += 1;
      if (mode == JEX_VP9_NEWMV) {
        const JexVp9Mv& mv = motion.mv[3][0];
        const int32_t dRow = mv.row - rc.newMvReference.row;
        const int32_t dCol = mv.col - rc.newMvReference.col;
        counts->mvJoints[(dRow != 0 ? 2 : 0) | (dCol != 0 ? 1 : 0)] += 1;
        if (dRow != 0) JexVp9EncCountMvComponent_(0, dRow, &L->fc, counts);
        if (dCol != 0) JexVp9EncCountMvComponent_(1, dCol, &L->fc, counts);
      }
    }
  }
  if (skip) {
    const BlockNonzero nz = NonzeroAt(t, miRow, miCol);
    for (uint32_t plane = 0; plane < 3; ++plane) {
      const uint32_t n = (2u << bsl) >> (plane > 0 ? 1 : 0);
      memset(nz.above[plane], 0, n);
      memset(nz.left[plane], 0, n);
    }
  } else {
    JexVp9EncCountBlockTokens_(t, miRow, miCol, bsl, info, isInter);
  }
  memset(L->aboveSkip + miCol, (int)skip, n8);
  memset(t->leftSkip + r, (int)skip, n8);
}

// Walks a decided square block of 8 << bsl as the writer does: its
// partition in its context (NONE for a whole block, else SPLIT, also where
// the picture's edge forces the split), then the whole block or the four
// quarters inside the picture; the partition contexts past it.
void JexVp9EncCountPartitionTree_(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl) {
  JexVp9EncSLyrData* L = t->L;
  if (miRow >= L->miRows || miCol >= L->miCols) return;
  const uint32_t half = bsl == 0 ? 0 : 1u << (bsl - 1);
  const uint32_t above = (L->abovePartition[miCol] >> bsl) & 1;
  const uint32_t left = (t->leftPartition[miRow & 7] >> bsl) & 1;
  const bool whole = L->modes[(size_t)miRow * L->gridStride + miCol].blockSize == 3 + 3 * bsl;
  t->symbols->counts->partition[bsl * 4 + left * 2 + above][whole ? 0 : 3] += 1;
  if (whole || bsl == 0) {
    JexVp9EncCountBlock_(t, miRow, miCol, bsl);
    static constexpr uint8_t kContext[4] = {14, 12, 8, 0};
    const uint8_t mark = whole ? kContext[bsl] : 15;
    memset(L->abovePartition + miCol, mark, 1u << bsl);
    memset(t->leftPartition + (miRow & 7), mark, 1u << bsl);
    return;
  }
  JexVp9EncCountPartitionTree_(t, miRow, miCol, bsl - 1);
  JexVp9EncCountPartitionTree_(t, miRow, miCol + half, bsl - 1);
  JexVp9EncCountPartitionTree_(t, miRow + half, miCol, bsl - 1);
  JexVp9EncCountPartitionTree_(t, miRow + half, miCol + half, bsl - 1);
}

// The writer's contexts over a superblock that counting moves.
struct CountContexts {
  SbContexts flags;
  uint8_t abovePartition[8], leftPartition[8];
};

}  // namespace

namespace jexvp9enc {

void JexVp9EncCountSuperblock_(TileCoder* t, uint32_t miRow, uint32_t miCol) {
  JexVp9EncSLyrData* L = t->L;
  CountContexts kept;
  KeepContexts(t, miCol, &kept.flags, false);
  memcpy(kept.abovePartition, L->abovePartition + miCol, 8);
  memcpy(kept.leftPartition, t->leftPartition, 8);
  JexVp9EncCountPartitionTree_(t, miRow, miCol, 3);
  KeepContexts(t, miCol, &kept.flags, true);
  memcpy(L->abovePartition + miCol, kept.abovePartition, 8);
  memcpy(t->leftPartition, kept.leftPartition, 8);
}

}  // namespace jexvp9enc
