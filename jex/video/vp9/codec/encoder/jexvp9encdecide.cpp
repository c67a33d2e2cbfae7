// The superblock decisions: partition and mode choice at each speed
// (full, fast, guided, skipped), the intra searches and the speed tools.
#include "jex/video/vp9/codec/common/jexblockmetric.h"
#include "jex/video/vp9/codec/common/jexvp9entropytables_gen.h"
#include "jex/video/vp9/codec/common/jexvp9interpred.h"
#include "jex/video/vp9/codec/common/jexvp9tables_gen.h"
#include "jex/video/vp9/codec/encoder/jexvp9encblockcoding_impl.h"
#include "jex/video/vp9/codec/encoder/jexvp9encinterlayer.h"
#include "jex/video/vp9/codec/encoder/jexvp9enclambda.h"
#include "jex/video/vp9/codec/encoder/jexvp9encspeed_impl.h"
#include "jex/video/vp9/codec/encoder/jexvp9encsse.h"
#include "jex/video/vp9/codec/encoder/jexvp9enctxsize.h"

using namespace jexvp9enc;

namespace jexvp9enc {

uint8_t JexVp9EncIntraFinish_(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl,
                                     uint8_t mode) {
  JexVp9EncCuInfo info;
  JexVp9EncCuMotion motion;
  IntraRecords(bsl, mode, &info, &motion);
  JexVp9EncIntraResidual_(t, &info, miCol, miRow, bsl, false);
  CompleteBlock(t, miRow, miCol, bsl, info, motion, nullptr);
  return info.skip;
}

}  // namespace jexvp9enc

namespace {

// ---- The bottom-up intra partition search of inter frames, the inter
// candidate's re-check and the search from four quarters' vectors.

// The thread's record of the intra search over the block it searches and
// the prediction of a whole candidate.
struct IntraSearchScratch {
  JexVp9EncIntraSearch search;
  alignas(32) uint8_t prediction[32 * 32];
  // The kept partition's luma while the inter candidate is priced coded:
  // reconstruction (pitch 64) and levels and counts of the superblock.
  alignas(32) uint8_t luma[64 * 64];
  JexVp9EncSbCoefs coefs;
};

IntraSearchScratch* ThreadIntraSearch() {
  static thread_local IntraSearchScratch s;
  return &s;
}

JexVp9EncIntraUnit* IntraUnitOf(JexVp9EncIntraSearch* s, uint32_t miRow, uint32_t miCol) {
  return &s->units[(miRow & 7) * 8 + (miCol & 7)];
}

// Squared differences in rate-distortion mode; in simple mode the layer's
// distortion row for 8x8 blocks and larger (what the fast searches price
// inter candidates with), the sum of absolute differences for 4x4 blocks.
uint32_t IntraDistortion(const JexVp9EncSLyrData* L, bool rdMode, const uint8_t* a,
                         uint32_t aStride, const uint8_t* b, uint32_t bStride, uint32_t n) {
  if (rdMode) return BlockSse(a, aStride, b, bStride, n);
  if (n >= 8) return SadOf(L, n == 8 ? 3 : n == 16 ? 4 : n == 32 ? 5 : 6)(b, bStride, a, aStride);
  uint32_t sad = 0;
  for (uint32_t i = 0; i < n; ++i, a += aStride, b += bStride)
    for (uint32_t j = 0; j < n; ++j) sad += (uint32_t)std::abs((int32_t)a[j] - (int32_t)b[j]);
  return sad;
}

uint64_t IntraSearchLambda(const JexVp9EncSLyrData* L, bool rdMode) {
  return rdMode ? L->lambda : L->searchLambda;
}

// An 8x8 unit of an inter frame for the intra search: four 4x4 blocks in
// raster order, each with the mode whose prediction (from the
// reconstruction, the unit's earlier blocks among it) costs least, coded
// as chosen; then one 8x8 block with each distinct mode the 4x4 blocks
// chose, in the order they first chose it, taken when strictly cheaper
// and then coded. Leaves the unit's choice in the search record and its
// luma in the reconstruction and the coefficient record; the cost, its
// rate to *rate.
uint64_t JexVp9EncIntraSearch8x8_(TileCoder* t, JexVp9EncIntraSearch* search, uint32_t miRow,
                                  uint32_t miCol, bool rdMode, uint32_t* rate) {
  JexVp9EncSLyrData* L = t->L;
  const JexVp9EncRateTables* tables = JexVp9EncDefaultRateTables();
  const uint64_t lambda = IntraSearchLambda(L, rdMode);
  JexVp9EncIntraUnit* u = IntraUnitOf(search, miRow, miCol);
  u->depth = 3;
  u->split = 1;
  u->txSize = 0;
  u->skip = 0;
  // Four blocks: half a bit of partition in rate-distortion mode, two
  // weights in simple mode.
  uint64_t total = rdMode ? JexVp9EncIntraSplitCost_(true, lambda) : 2 * lambda;
  uint32_t splitRate = rdMode ? 256 : 0;
  uint64_t blocksCost;
  uint32_t blocksRate;
  const bool any = CodeLuma4x4Blocks(
      t, miRow, miCol, u->modes,
      [&](uint32_t) {
        return [&](uint8_t m, const uint8_t* prediction, const uint8_t* s, uint32_t* r) {
          return JexVp9EncIntraCandidateCost_(
              rdMode, IntraDistortion(L, rdMode, prediction, 4, s, L->sourceStride[0], 4), m, 0,
              lambda, tables, r);
        };
      },
      &blocksCost, &blocksRate);
  total += blocksCost;
  splitRate += blocksRate;
  uint32_t stride;
  uint8_t* base = ReconPlane(L, 0, &stride);
  const uint32_t fw = L->miCols * 8, fh = L->miRows * 8;
  const bool haveAbove = miRow > 0, haveLeft = miCol > t->miColStart;
  // The whole block with each mode the 4x4 blocks chose.
  uint8_t distinct[4];
  uint32_t n = 0;
  for (uint32_t b = 0; b < 4; ++b)
    if (std::find(distinct, distinct + n, u->modes[b]) == distinct + n) distinct[n++] = u->modes[b];
  IntraSearchScratch* is = ThreadIntraSearch();
  uint8_t* recon = base + (size_t)miRow * 8 * stride + miCol * 8;
  const uint8_t* src = L->source[0] + (size_t)miRow * 8 * L->sourceStride[0] + miCol * 8;
  uint64_t best = total;
  uint32_t bestRate = splitRate;
  int32_t wholeMode = -1;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t m = distinct[i];
    JexVp9PredictIntraBlock_(is->prediction, 8, recon, stride, 3,
                             haveAbove ? std::min(8u, fw - miCol * 8) : 0,
                             haveLeft ? std::min(8u, fh - miRow * 8) : 0, m);
    uint32_t r;
    const uint64_t cost = JexVp9EncIntraCandidateCost_(
        rdMode, IntraDistortion(L, rdMode, is->prediction, 8, src, L->sourceStride[0], 8), m, 1,
        lambda, tables, &r);
    if (cost < best) {
      best = cost;
      bestRate = r;
      wholeMode = m;
      for (uint32_t row = 0; row < 8; ++row)
        memcpy(recon + (size_t)row * stride, is->prediction + row * 8, 8);
    }
  }
  *rate = bestRate;
  if (wholeMode < 0) {
    u->skip = (uint8_t)!any;
    return best;
  }
  memset(u->modes, wholeMode, 4);
  u->split = 0;
  u->txSize = (uint8_t)LargestTx(L, 0);
  u->skip = (uint8_t)!CodePlaneResidual(t, miRow, miCol, 0, 0, u->txSize, false, (uint8_t)wholeMode);
  return best;
}

// A 16x16 (bsl 1) or 32x32 (bsl 2) block of the intra search whose four
// quarters are searched (childrenCost, their rate in *rate): the whole
// block with each distinct intra mode the quarters' top-left units hold
// (top-left, top-right, bottom-left, bottom-right), taken when strictly
// cheaper, then its luma coded (chroma waits for the finish). The lower
// cost; *rate its rate.
uint64_t JexVp9EncIntraMergeSearch_(TileCoder* t, JexVp9EncIntraSearch* search, uint32_t miRow,
                                    uint32_t miCol, uint32_t bsl, uint64_t childrenCost,
                                    bool rdMode, uint32_t* rate) {
  JexVp9EncSLyrData* L = t->L;
  const JexVp9EncRateTables* tables = JexVp9EncDefaultRateTables();
  const uint64_t lambda = IntraSearchLambda(L, rdMode);
  const uint32_t half = 1u << (bsl - 1), side = 8u << bsl;
  uint8_t candidates[4];
  uint32_t n = 0;
  const uint32_t at[4][2] = {{0, 0}, {0, half}, {half, 0}, {half, half}};
  for (const auto& a : at) {
    const uint8_t m = IntraUnitOf(search, miRow + a[0], miCol + a[1])->modes[3];
    if (m >= JEX_VP9_NEARESTMV) continue;  // never an inter mode
    if (std::find(candidates, candidates + n, m) == candidates + n) candidates[n++] = m;
  }
  IntraSearchScratch* is = ThreadIntraSearch();
  uint32_t stride;
  const uint8_t* recon = ReconPlane(L, 0, &stride) + (size_t)miRow * 8 * stride + miCol * 8;
  const uint8_t* src = L->source[0] + (size_t)miRow * 8 * L->sourceStride[0] + miCol * 8;
  const uint32_t fw = L->miCols * 8, fh = L->miRows * 8;
  const bool haveAbove = miRow > 0, haveLeft = miCol > t->miColStart;
  uint64_t best = childrenCost;
  int32_t wholeMode = -1;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t m = candidates[i];
    JexVp9PredictIntraBlock_(is->prediction, side, recon, stride, (uint8_t)(3 + bsl),
                             haveAbove ? std::min(side, fw - miCol * 8) : 0,
                             haveLeft ? std::min(side, fh - miRow * 8) : 0, m);
    uint32_t r;
    const uint64_t cost = JexVp9EncIntraCandidateCost_(
        rdMode, IntraDistortion(L, rdMode, is->prediction, side, src, L->sourceStride[0], side), m,
        bsl + 1, lambda, tables, &r);
    if (cost < best) {
      best = cost;
      *rate = r;
      wholeMode = m;
    }
  }
  if (wholeMode < 0) return best;
  for (uint32_t i = 0; i < (1u << bsl); ++i)
    for (uint32_t j = 0; j < (1u << bsl); ++j) IntraUnitOf(search, miRow + i, miCol + j)->depth = 0xFF;
  JexVp9EncIntraUnit* u = IntraUnitOf(search, miRow, miCol);
  u->depth = (uint8_t)(3 - bsl);
  u->split = 0;
  memset(u->modes, wholeMode, 4);
  JexVp9EncCuInfo info;
  JexVp9EncCuMotion motion;
  IntraRecords(bsl, (uint8_t)wholeMode, &info, &motion);
  JexVp9EncIntraResidual_(t, &info, miCol, miRow, bsl, true);
  u->txSize = info.transformSize;
  u->skip = info.skip;
  return best;
}

}  // namespace

namespace jexvp9enc {

uint64_t JexVp9EncIntraPartitionSearch_(TileCoder* t, JexVp9EncIntraSearch* search,
                                        uint32_t miRow, uint32_t miCol, uint32_t bsl, bool rdMode,
                                        uint32_t* rate, uint64_t lostAt) {
  if (bsl == 0) return JexVp9EncIntraSearch8x8_(t, search, miRow, miCol, rdMode, rate);
  const uint32_t half = 1u << (bsl - 1);
  uint64_t cost = bsl == 3 ? 0 : JexVp9EncIntraSplitCost_(rdMode, IntraSearchLambda(t->L, rdMode));
  uint32_t sum = 256;
  const uint32_t at[4][2] = {{0, 0}, {0, half}, {half, 0}, {half, half}};
  for (const auto& a : at) {
    uint32_t r = 0;
    cost += JexVp9EncIntraPartitionSearch_(t, search, miRow + a[0], miCol + a[1], bsl - 1, rdMode,
                                           &r);
    sum += r;
    if (bsl == 3 && cost >= lostAt) break;
  }
  *rate = sum;
  if (bsl == 3) return cost;
  return JexVp9EncIntraMergeSearch_(t, search, miRow, miCol, bsl, cost, rdMode, rate);
}

void JexVp9EncIntraFinish_(TileCoder* t, const JexVp9EncIntraSearch* search, uint32_t miRow,
                           uint32_t miCol, uint32_t bsl) {
  JexVp9EncSLyrData* L = t->L;
  if (miRow >= L->miRows || miCol >= L->miCols) return;
  const JexVp9EncIntraUnit& u = search->units[(miRow & 7) * 8 + (miCol & 7)];
  if (bsl > 0 && u.depth != 3 - bsl) {
    const uint32_t half = 1u << (bsl - 1);
    JexVp9EncIntraFinish_(t, search, miRow, miCol, bsl - 1);
    JexVp9EncIntraFinish_(t, search, miRow, miCol + half, bsl - 1);
    JexVp9EncIntraFinish_(t, search, miRow + half, miCol, bsl - 1);
    JexVp9EncIntraFinish_(t, search, miRow + half, miCol + half, bsl - 1);
    return;
  }
  JexVp9EncCuInfo info;
  JexVp9EncCuMotion motion;
  IntraRecords(bsl, u.modes[0], &info, &motion);
  if (u.split) {
    info.blockSize = 0;  // BLOCK_4X4
    memcpy(info.subModes, u.modes, 4);
  }
  info.transformSize = u.txSize;
  info.skip = u.skip;
  JexVp9EncIntraChromaResidual_(t, &info, miCol, miRow, bsl);
  CompleteBlock(t, miRow, miCol, bsl, info, motion, nullptr);
}

}  // namespace jexvp9enc

namespace {

// The luma coefficient rate of the partition the intra search kept in
// the block of 8 << bsl, from the decision's non-zero contexts (left
// unchanged).
uint32_t IntraKeptLumaRate(TileCoder* t, const JexVp9EncIntraSearch* search, uint32_t miRow,
                           uint32_t miCol, uint32_t bsl) {
  NonzeroCopy copy(t, miRow, miCol, bsl);
  return JexVp9EncIntraPartitionRate_(search, SbCoefsOf(t->L, miRow, miCol), miCol & 7, miRow & 7,
                                      bsl, t->L->lossless, copy.aboveAt[0], copy.leftAt[0],
                                      JexVp9EncDefaultRateTables());
}

// The inter candidate of a square block of 8 << bsl looked at again once
// the blocks above and to the left are final: the vector candidates and
// the mode context found again (the record's mode and vector re-priced
// under them); a NEARESTMV candidate that changed is tried and taken when
// the record chose NEARESTMV or its vector, or when it costs no more; a
// NEARMV candidate is tried unless it stayed and equals NEARESTMV, and
// taken when the record chose NEARMV or when strictly cheaper; then the
// half and quarter-pixel refinement from the record's vector (in the
// search's 2 SAD + rate), whose vector becomes NEWMV when it also lowers
// the decision's cost (squared error and rate: the refinement's own
// measure alone lost 0.2 dB on mandelbrot). Blocks searched in Z order
// after their neighbours are final find the same candidates and context
// again: only the refinement can change the choice, and with nothing
// changed NEARMV is not priced again nor a NEWMV vector refined again.
// (On a panning texture the re-check still costs about a fifth of an
// inter frame's instructions, for bytes within 0.2 %.)
void JexVp9EncInterModeRecheckRd_(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl,
                                  JexVp9EncInterCandidate* c) {
  JexVp9EncSLyrData* L = t->L;
  SearchBuffers* sb = ThreadSearchBuffers();
  JexVp9EncInterCandidate found = *c;
  JexVp9FindMvRefs_(t, miRow, miCol, bsl, &found);
  const SearchBlock b = SearchBlockOf(L, miRow, miCol, bsl, found.best);
  const uint32_t side = (uint32_t)b.size;
  const uint8_t* modeProbs = Defaults()->interMode[found.modeContext];
  auto modeRate = [&](uint8_t mode) {
    return TreeCost(JexVp9InterModeTree, modeProbs, mode - JEX_VP9_NEARESTMV);
  };
  auto predict = [&](const JexVp9Mv& mv) {
    const JexVp9Mv clamped = JexVp9ClampMv_(mv, b.x, b.y, b.size, b.width, b.height);
    JexVp9InterPredictBlock_(b.reference, b.referenceStride, sb->intermediate,
                             kIntermediateStride, 1, &clamped, b.x, b.y, side, side, 16384, 16384,
                             0, 0, sb->prediction, 64);
  };
  auto take = [&](uint8_t mode, const JexVp9Mv& mv, uint32_t sse, uint32_t rate) {
    c->mode = mode;
    c->mv = mv;
    c->sse = sse;
    c->rate = rate;
  };
  // Candidates and context as the search found them: NEARMV would cost
  // what it cost then, and a NEWMV vector is the refinement's own result.
  const bool same = SameMv(found.nearest, c->nearest) && SameMv(found.nearMv, c->nearMv) &&
                    SameMv(found.best, c->best) && found.modeContext == c->modeContext;
  c->modeContext = found.modeContext;
  c->best = found.best;
  c->rate = modeRate(c->mode) + (c->mode == JEX_VP9_NEWMV ? MvCost(c->mv, c->best) : 0);
  if (!SameMv(found.nearest, c->nearest)) {
    predict(found.nearest);
    const uint32_t sse = BlockSse(sb->prediction, 64, b.source, b.sourceStride, side);
    const uint32_t rate = modeRate(JEX_VP9_NEARESTMV);
    const uint64_t k = (uint64_t)sse * 262144 + L->lambda * rate;
    if (c->mode == JEX_VP9_NEARESTMV || SameMv(c->mv, found.nearest) || k <= CandidateCost(L, *c))
      take(JEX_VP9_NEARESTMV, found.nearest, sse, rate);
  }
  c->nearest = found.nearest;
  if (!same && (!SameMv(c->nearMv, found.nearMv) || !SameMv(found.nearMv, found.nearest))) {
    predict(found.nearMv);
    const uint32_t sse = BlockSse(sb->prediction, 64, b.source, b.sourceStride, side);
    const uint32_t rate = modeRate(JEX_VP9_NEARMV);
    if (c->mode == JEX_VP9_NEARMV ||
        (uint64_t)sse * 262144 + L->lambda * rate < CandidateCost(L, *c))
      take(JEX_VP9_NEARMV, found.nearMv, sse, rate);
  }
  c->nearMv = found.nearMv;
  if (same && c->mode == JEX_VP9_NEWMV) return;
  // The refinement prices in the search's units: 2 SAD + rate.
  const JexVp9EncMvRateView* rates = EncoderMvRates();
  const JexVp9EncDistortionFunc sad = SadOf(L, 3 + bsl);
  predict(c->mv);
  uint32_t searchRate = c->mode == JEX_VP9_NEWMV
                            ? JexVp9EncNewMvRate_(rates, c->modeContext, c->best, c->mv)
                            : rates->interModeRate[c->modeContext][c->mode - JEX_VP9_NEARESTMV];
  uint32_t searchCost = JexVp9EncRdCost_(sad(b.source, b.sourceStride, sb->prediction, 64),
                                         L->searchLambdaRd, searchRate);
  JexVp9Mv v = c->mv;
  if (L->subPelRoutine != 0 &&
      JexVp9EncHalfQuarterPelRefineRd_(b.reference, b.referenceStride, b.source, b.sourceStride,
                                       b.width, b.height, b.size, b.size, b.x, b.y, sb->prediction,
                                       64, sb->intermediate, kIntermediateStride, 1, sad,
                                       L->searchLambdaRd, rates, c->modeContext, c->best, &v,
                                       &searchCost, &searchRate)) {
    predict(v);
    const uint32_t sse = BlockSse(sb->prediction, 64, b.source, b.sourceStride, side);
    const uint32_t rate = modeRate(JEX_VP9_NEWMV) + MvCost(v, c->best);
    if ((uint64_t)sse * 262144 + L->lambda * rate < CandidateCost(L, *c))
      take(JEX_VP9_NEWMV, v, sse, rate);
  }
}

// The inter candidate of a block of 8 << bsl (bsl 1..3) from its four
// quarters' vectors: the first, then each that differs from every earlier
// one, as whole-pixel starts of the new vector's search with a short
// range (three rounds). Its cost in the decision's units.
uint64_t JexVp9EncInterModeSearchRdStarts_(TileCoder* t, uint32_t miRow, uint32_t miCol,
                                           uint32_t bsl, const JexVp9Mv* quarters,
                                           JexVp9EncInterCandidate* c) {
  JexVp9Mv starts[4];
  uint32_t n = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    bool seen = false;
    for (uint32_t k = 0; k < i; ++k) seen = seen || SameMv(quarters[k], quarters[i]);
    if (!seen) starts[n++] = {(int16_t)(quarters[i].col & ~7), (int16_t)(quarters[i].row & ~7)};
  }
  JexVp9EncInterModeSearchRd_(t, miRow, miCol, bsl, starts, n, 2, c);
  return CandidateCost(t->L, *c);
}

// Keeps the luma of a block of side n (reconstruction, levels and counts)
// in the intra search's buffers, or puts it back.
void KeepIntraLuma(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t n, bool restore) {
  JexVp9EncSLyrData* L = t->L;
  IntraSearchScratch* is = ThreadIntraSearch();
  uint32_t stride;
  uint8_t* y = ReconPlane(L, 0, &stride) + (size_t)miRow * 8 * stride + miCol * 8;
  JexVp9EncSbCoefs* coefs = SbCoefsOf(L, miRow, miCol);
  const uint32_t x = (miCol & 7) * 8, yy = (miRow & 7) * 8;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t* live = y + (size_t)i * stride;
    uint8_t* kept = is->luma + i * 64;
    int16_t* liveLevels = coefs->luma + (yy + i) * 64 + x;
    int16_t* keptLevels = is->coefs.luma + (yy + i) * 64 + x;
    if (restore) {
      memcpy(live, kept, n);
      memcpy(liveLevels, keptLevels, n * sizeof(int16_t));
    } else {
      memcpy(kept, live, n);
      memcpy(keptLevels, liveLevels, n * sizeof(int16_t));
    }
  }
  for (uint32_t i = 0; i < n / 4; ++i) {
    int16_t* live = coefs->lumaCount + (yy / 4 + i) * 16 + x / 4;
    int16_t* kept = is->coefs.lumaCount + (yy / 4 + i) * 16 + x / 4;
    memcpy(restore ? live : kept, restore ? kept : live, n / 4 * sizeof(int16_t));
  }
}

// The luma cost of an inter candidate coded as the inter writer would:
// predicted, then the cheaper of no residual (skip) and its luma residual
// at the transform the block would choose, in squared error and the bits
// of the candidate (modeBits: its mode, vector and flags), the skip flag,
// the tokens and the transform size; the squared error of the cheaper
// one to *distortionOut when given. Leaves the block's pixels and luma
// levels changed.
uint64_t InterCodedLumaCost(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl,
                            const JexVp9EncInterCandidate* inter, uint32_t modeBits,
                            uint32_t* distortionOut = nullptr) {
  JexVp9EncSLyrData* L = t->L;
  const uint32_t side = 8u << bsl;
  const uint32_t largestTx = LargestTx(L, bsl);
  const JexVp9FrameContext* fc = Defaults();
  JexVp9EncCuInfo info;
  JexVp9EncCuMotion motion;
  PredictInterCandidate(L, miRow, miCol, bsl, inter, &info, &motion);
  uint32_t stride;
  const uint8_t* recon = ReconPlane(L, 0, &stride) + (size_t)miRow * 8 * stride + miCol * 8;
  const uint8_t* src = L->source[0] + (size_t)miRow * 8 * L->sourceStride[0] + miCol * 8;
  const uint32_t skipCtx = (miRow > 0 ? L->aboveSkip[miCol] : 0) +
                           (miCol > t->miColStart ? t->leftSkip[miRow & 7] : 0);
  const uint32_t predictionError = BlockSse(recon, stride, src, L->sourceStride[0], side);
  const uint64_t skipped = (uint64_t)predictionError * 262144 +
                           L->lambda * (modeBits + BitCost(1, fc->skip[skipCtx]));
  uint32_t distortion = 0, rate = 0;
  if (L->header.txMode == JEX_VP9_ENC_TX_MODE_SELECT && largestTx > 0) {
    SaveBlock(L, miRow, miCol, side, false);
    bool lumaCoded = false, anyLuma = false;
    JexVp9EncInterResidualRd_(t, miRow, miCol, bsl, inter->mode, &lumaCoded, &anyLuma,
                              &distortion, &rate);
  } else {
    CodePlaneResidual(t, miRow, miCol, bsl, 0, largestTx, true, inter->mode);
    NonzeroCopy copy(t, miRow, miCol, bsl);
    RateSink tokens;
    JexVp9EncWriteBlockTokens_(&tokens, fc, L, miRow, miCol, bsl, largestTx, true, inter->mode,
                               copy.aboveAt, copy.leftAt, 1);
    distortion = BlockSse(recon, stride, src, L->sourceStride[0], side);
    rate = tokens.rate;
  }
  const uint64_t coded = (uint64_t)distortion * 262144 +
                         L->lambda * (modeBits + rate + BitCost(0, fc->skip[skipCtx]));
  if (distortionOut != nullptr) *distortionOut = coded < skipped ? distortion : predictionError;
  return std::min(skipped, coded);
}

// ---- The full superblock decision ----
//
// Key pictures code the variance plan's intra blocks; above layer 0 they
// predict every block from the layer below (inter-layer mode 1), or
// compare each planned intra block, coded, with that prediction (mode 2).
// Inter frames plan bottom-up: every 8x8 unit's candidate is searched in Z
// order, and each 16x16, 32x32 and 64x64 block whose four children stayed
// single blocks of the level below is tried as one block from their
// vectors as soon as its last unit is done; still blocks (background, or
// an unchanged picture) search nothing and merge whenever all four
// children are still. A final pass then codes the planned blocks in Z
// order: still blocks with the zero vector, the others re-checked against
// their final neighbours and, where their cost is high, against the best
// intra partition and the prediction from the layer below, each
// alternative priced coded before it replaces the candidate.

bool StillUnit(const JexVp9EncSLyrData* L, uint32_t miRow, uint32_t miCol);
void CodeStillBlock(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl);
bool InsidePicture(const JexVp9EncSLyrData* L, uint32_t miRow, uint32_t miCol, uint32_t bsl);
uint32_t FittingBlock(const JexVp9EncSLyrData* L, uint32_t z, uint32_t miRow, uint32_t miCol,
                      uint32_t maxBsl);

// Visits the superblock at (miRow, miCol) in Z order, block by block:
// code(z, unit row, unit column) codes the block that starts there and
// returns its size code; a position whose top-left unit lies outside the
// picture is stepped over unit by unit.
template <typename CodeBlock>
void WalkBlocksInZOrder(const JexVp9EncSLyrData* L, uint32_t miRow, uint32_t miCol,
                        CodeBlock code) {
  for (uint32_t z = 0; z < 64;) {
    const uint32_t u = kJexVp9EncZOrder[z];
    const uint32_t r = miRow + (u >> 3), c = miCol + (u & 7);
    if (r >= L->miRows || c >= L->miCols) {
      ++z;
      continue;
    }
    z += 1u << (2 * code(z, r, c));
  }
}
uint32_t IntraThresholdAt(uint8_t q);

// How many levels of blocks end at Z position z of a superblock: the 8x8
// unit, then each enclosing 16x16, 32x32 and 64x64 block whose last unit
// it is.
constexpr uint32_t FullLevelsEndingAt(uint32_t z) {
  return z == 63 ? 4 : (z & 15) == 15 ? 3 : (z & 3) == 3 ? 2 : 1;
}

// Whether the layer below's picture is there to predict from: the one
// reference of a key picture's upper layer frame, or GOLDEN in an upper
// layer's inter frame.
bool InterLayerAvailable(const JexVp9EncSLyrData* L) { return JexVp9EncInterLayerAvailable_(L); }

// The luma squared error of the block of side n as reconstructed.
uint32_t FullLumaError(JexVp9EncSLyrData* L, uint32_t miRow, uint32_t miCol, uint32_t n) {
  uint32_t stride;
  const uint8_t* recon = ReconPlane(L, 0, &stride) + (size_t)miRow * 8 * stride + miCol * 8;
  const uint8_t* src = L->source[0] + (size_t)miRow * 8 * L->sourceStride[0] + miCol * 8;
  return BlockSse(recon, stride, src, L->sourceStride[0], n);
}

// Writes a planned block's candidate into the records of the units it
// covers, where the later searches of the superblock find their vector
// candidates.
void FullPlanRecords(JexVp9EncSLyrData* L, uint32_t miRow, uint32_t miCol, uint32_t bsl,
                     const JexVp9EncInterCandidate& c) {
  const uint32_t n8 = 1u << bsl;
  for (uint32_t i = 0; i < n8 && miRow + i < L->miRows; ++i)
    for (uint32_t j = 0; j < n8 && miCol + j < L->miCols; ++j) {
      const size_t at = (size_t)(miRow + i) * L->gridStride + miCol + j;
      L->modes[at].blockSize = (uint8_t)(3 + 3 * bsl);
      memset(L->modes[at].subModes, c.mode, 4);
      memset(&L->motion[at], 0, sizeof L->motion[at]);
      L->motion[at].refFrame[0] = 1;
      for (uint32_t k = 0; k < 4; ++k) L->motion[at].mv[k][0] = c.mv;
    }
}

// The 8x8 unit u of the superblock in the bottom-up plan: still (no
// search, cost 0, the zero vector) or searched from its 16x16 statistic's
// vector.
void FullPlanUnit(TileCoder* t, JexVp9EncSbWorkspace* ws, uint64_t* cost, uint32_t u,
                  uint32_t miRow, uint32_t miCol) {
  JexVp9EncSLyrData* L = t->L;
  JexVp9EncInterCandidate& c = ws->candidates[u];
  ws->depthMap[u] = 3;
  if (StillUnit(L, miRow, miCol)) {
    memset(&c, 0, sizeof c);
    c.still = 1;
    c.mode = JEX_VP9_ZEROMV;
    c.depth = 3;
    cost[u] = 0;
    FullPlanRecords(L, miRow, miCol, 0, c);
    return;
  }
  const JexVp9EncBlockStat& s = L->blockStats[(size_t)(miRow / 2) * L->mb16Cols + miCol / 2];
  const JexVp9Mv start = {(int16_t)std::clamp(2 * s.mvx, -32768, 32767),
                          (int16_t)std::clamp(2 * s.mvy, -32768, 32767)};
  JexVp9EncInterModeSearchRd_(t, miRow, miCol, 0, &start, 1, 0, &c);
  cost[u] = CandidateCost(L, c);
  FullPlanRecords(L, miRow, miCol, 0, c);
}

// The block of 8 << bsl (bsl 1..3) whose top-left unit is u, once its
// four children are planned: merged when all four are single blocks of
// the level below and either all still, or none still and one candidate
// from their vectors costs no more than theirs and one bit for the split.
// A rejected merge leaves the top-left child's candidate and records as
// they were.
void FullPlanMerge(TileCoder* t, JexVp9EncSbWorkspace* ws, uint64_t* cost, uint32_t u,
                   uint32_t miRow, uint32_t miCol, uint32_t bsl) {
  JexVp9EncSLyrData* L = t->L;
  const uint32_t half = 1u << (bsl - 1);
  const uint32_t q[4] = {u, u + half, u + 8 * half, u + 8 * half + half};
  const uint8_t childDepth = (uint8_t)(4 - bsl);
  uint32_t still = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    if (ws->depthMap[q[i]] != childDepth) return;
    still += ws->candidates[q[i]].still;
  }
  auto plan = [&](const JexVp9EncInterCandidate& c, uint64_t merged) {
    ws->depthMap[u] = (uint8_t)(3 - bsl);
    ws->depthMap[q[1]] = ws->depthMap[q[2]] = ws->depthMap[q[3]] = 0xFF;
    ws->candidates[u] = c;
    ws->candidates[u].depth = (uint8_t)(3 - bsl);
    cost[u] = merged;
    FullPlanRecords(L, miRow, miCol, bsl, c);
  };
  if (still == 4) {
    plan(ws->candidates[u], 0);
    return;
  }
  if (still != 0) return;
  const JexVp9Mv vectors[4] = {ws->candidates[q[0]].mv, ws->candidates[q[1]].mv,
                               ws->candidates[q[2]].mv, ws->candidates[q[3]].mv};
  const size_t at = (size_t)miRow * L->gridStride + miCol;
  const JexVp9BlockModeInfo childInfo = L->modes[at];
  const JexVp9BlockMotion childMotion = L->motion[at];
  JexVp9EncInterCandidate m;
  const uint64_t merged = JexVp9EncInterModeSearchRdStarts_(t, miRow, miCol, bsl, vectors, &m);
  const uint64_t split = cost[q[0]] + cost[q[1]] + cost[q[2]] + cost[q[3]] + L->lambda * 512;
  if (merged <= split) {
    plan(m, merged);
    return;
  }
  L->modes[at] = childInfo;
  L->motion[at] = childMotion;
}

// The candidate's cost in the searches' measure (twice the SAD of its
// prediction and its rate), which the intra threshold is set in.
uint32_t FullSearchCost(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl,
                        const JexVp9EncInterCandidate& c) {
  JexVp9EncSLyrData* L = t->L;
  SearchBuffers* sb = ThreadSearchBuffers();
  const SearchBlock b = SearchBlockOf(L, miRow, miCol, bsl, c.best);
  const JexVp9Mv clamped = JexVp9ClampMv_(c.mv, b.x, b.y, b.size, b.width, b.height);
  JexVp9InterPredictBlock_(b.reference, b.referenceStride, sb->intermediate, kIntermediateStride,
                           1, &clamped, b.x, b.y, (uint32_t)b.size, (uint32_t)b.size, 16384, 16384,
                           0, 0, sb->prediction, 64);
  const JexVp9EncMvRateView* rates = EncoderMvRates();
  const uint32_t rate = c.mode == JEX_VP9_NEWMV
                            ? JexVp9EncNewMvRate_(rates, c.modeContext, c.best, c.mv)
                            : rates->interModeRate[c.modeContext][c.mode - JEX_VP9_NEARESTMV];
  return JexVp9EncRdCost_(SadOf(L, 3 + bsl)(b.source, b.sourceStride, sb->prediction, 64),
                          L->searchLambdaRd, rate);
}

// Codes a planned block of an inter frame in the final pass.
void FullFinalBlock(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl,
                    const JexVp9EncInterCandidate& planned) {
  JexVp9EncSLyrData* L = t->L;
  if (planned.still) {
    CodeStillBlock(t, miRow, miCol, bsl);
    return;
  }
  const uint32_t side = 8u << bsl;
  JexVp9EncInterCandidate c = planned;
  JexVp9EncInterModeRecheckRd_(t, miRow, miCol, bsl, &c);
  const uint32_t s = (L->temporalLayer == 0 ? 2 : 4) * bsl;
  if ((uint64_t)FullSearchCost(t, miRow, miCol, bsl, c) <=
      2 * ((uint64_t)IntraThresholdAt(L->baseQ) << s)) {
    JexVp9EncSetInterCuRd_(t, miRow, miCol, bsl, &c);
    return;
  }
  // The alternatives by their searches' costs (in the candidate's units);
  // one not tried costs the most.
  const uint64_t candidateCost = CandidateCost(L, c);
  uint64_t layerCost = UINT64_MAX, intraCost = UINT64_MAX;
  JexVp9EncInterCandidate layer = c;
  if (L->interLayerSegment < 8 && InterLayerAvailable(L)) {
    JexVp9EncInterLayerCost_(t, miRow, miCol, bsl, &layer);
    layerCost = CandidateCost(L, layer);
  }
  JexVp9EncIntraSearch* search = &ThreadIntraSearch()->search;
  uint32_t intraRate = 0;
  if (L->interLayerMode != 1 && L->intraSegment < 8) {
    // Intra is taken only below both other costs, 256 of rate added.
    const uint64_t lostAt = std::min(candidateCost, layerCost);
    intraCost = JexVp9EncIntraPartitionSearch_(
        t, search, miRow, miCol, bsl, true, &intraRate,
        lostAt > L->lambda * 256 ? lostAt - L->lambda * 256 : 0);
    intraRate += 256;
    intraCost += L->lambda * 256;
  }
  // The alternative priced coded: squared error of the luma as coded and
  // the luma levels' and the modes' rate. Intra keeps its luma aside
  // (restored, not coded again, when it wins).
  enum { kNone, kIntra, kLayer } alternative = kNone;
  uint32_t intraError = 0, layerError = 0;
  uint64_t intraCoded = 0, layerCoded = 0;
  if (intraCost < layerCost && intraCost < candidateCost) {
    intraError = FullLumaError(L, miRow, miCol, side);
    intraCoded = (uint64_t)intraError * 262144 +
                 L->lambda * ((uint64_t)IntraKeptLumaRate(t, search, miRow, miCol, bsl) + intraRate);
    KeepIntraLuma(t, miRow, miCol, side, false);
    alternative = kIntra;
    if (layerCost != UINT64_MAX) {
      layerCoded = InterCodedLumaCost(t, miRow, miCol, bsl, &layer, layer.rate, &layerError);
      if (!(intraError < layerError && intraCoded < layerCoded)) alternative = kLayer;
    }
  } else if (layerCost < candidateCost) {
    layerCoded = InterCodedLumaCost(t, miRow, miCol, bsl, &layer, layer.rate, &layerError);
    alternative = kLayer;
  }
  if (alternative != kNone) {
    uint32_t interError = 0;
    const uint64_t interCoded = InterCodedLumaCost(t, miRow, miCol, bsl, &c, c.rate, &interError);
    if (alternative == kIntra && intraError < interError && intraCoded < interCoded) {
      KeepIntraLuma(t, miRow, miCol, side, true);
      JexVp9EncIntraFinish_(t, search, miRow, miCol, bsl);
      return;
    }
    if (alternative == kLayer && layerCoded < interCoded) {
      JexVp9EncSetInterLayerCu_(t, miRow, miCol, bsl, &layer);
      return;
    }
  }
  JexVp9EncSetInterCuRd_(t, miRow, miCol, bsl, &c);
}

// An inter frame's superblock: the bottom-up plan, then the final pass.
void FullInterFrame(TileCoder* t, JexVp9EncSbWorkspace* ws, uint32_t miRow, uint32_t miCol) {
  JexVp9EncSLyrData* L = t->L;
  uint64_t cost[64] = {};
  memset(ws->depthMap, 0xFF, sizeof ws->depthMap);
  memset(ws->candidates, 0, sizeof ws->candidates);
  for (uint32_t z = 0; z < 64; ++z)
    for (uint32_t k = 0; k < FullLevelsEndingAt(z); ++k) {
      const uint32_t u = kJexVp9EncZOrder[z & ~((1u << (2 * k)) - 1)];
      const uint32_t r = miRow + (u >> 3), c = miCol + (u & 7);
      if (k == 0) {
        if (r < L->miRows && c < L->miCols) FullPlanUnit(t, ws, cost, u, r, c);
      } else if (InsidePicture(L, r, c, k)) {
        FullPlanMerge(t, ws, cost, u, r, c, k);
      }
    }
  for (uint32_t z = 0; z < 64;) {
    const uint32_t u = kJexVp9EncZOrder[z];
    const uint32_t r = miRow + (u >> 3), c = miCol + (u & 7);
    if (r >= L->miRows || c >= L->miCols || ws->depthMap[u] > 3) {
      ++z;
      continue;
    }
    const uint32_t bsl = 3u - ws->depthMap[u];
    FullFinalBlock(t, r, c, bsl, ws->candidates[u]);
    z += 1u << (2 * bsl);
  }
}

// The luma tokens' rate of a completed block (records at its top-left
// unit) under the non-zero contexts ctx as they were before it.
uint32_t FullLumaTokenRate(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl,
                           const NonzeroCopy& ctx) {
  const JexVp9EncSLyrData* L = t->L;
  const size_t at = (size_t)miRow * L->gridStride + miCol;
  const JexVp9BlockModeInfo& info = L->modes[at];
  if (info.skip) return 0;
  uint8_t above[16], left[16];
  memcpy(above, ctx.above[0], sizeof above);
  memcpy(left, ctx.left[0], sizeof left);
  uint8_t* aboveAt[3] = {above, nullptr, nullptr};
  uint8_t* leftAt[3] = {left, nullptr, nullptr};
  RateSink rate;
  JexVp9EncWriteBlockTokens_(&rate, Defaults(), L, miRow, miCol, bsl, info.transformSize,
                             L->motion[at].refFrame[0] != 0, info.subModes[0], aboveAt, leftAt,
                             1);
  return rate.rate;
}

// The save area of one coded candidate of the key-picture comparison:
// reconstruction, levels and counts of the block (the inter coding uses
// the thread's other save buffers).
struct FullSavedBlock {
  alignas(32) uint8_t y[64 * 64];
  alignas(32) uint8_t u[32 * 32];
  alignas(32) uint8_t v[32 * 32];
  JexVp9EncSbCoefs coefs;
};

void FullKeepBlock(JexVp9EncSLyrData* L, uint32_t miRow, uint32_t miCol, uint32_t side,
                   bool restore) {
  static thread_local FullSavedBlock saved;
  uint32_t stride, chromaStride;
  const size_t sbY = (size_t)(miRow & ~7u) * 8, sbX = (miCol & ~7u) * 8;
  uint8_t* y = ReconPlane(L, 0, &stride) + sbY * stride + sbX;
  uint8_t* u = ReconPlane(L, 1, &chromaStride) + sbY / 2 * chromaStride + sbX / 2;
  uint8_t* v = ReconPlane(L, 2, &chromaStride) + sbY / 2 * chromaStride + sbX / 2;
  JexVp9EncSbCoefs* coefs = SbCoefsOf(L, miRow, miCol);
  if (restore)
    JexVp9EncCopyBlock_(miCol & 7, miRow & 7, side, 1, saved.y, saved.u, saved.v, 64, 32, y, u, v,
                        stride, chromaStride, &saved.coefs, coefs);
  else
    JexVp9EncCopyBlock_(miCol & 7, miRow & 7, side, 1, y, u, v, stride, chromaStride, saved.y,
                        saved.u, saved.v, 64, 32, coefs, &saved.coefs);
}

// A planned block of a key picture's upper layer frame with inter-layer
// mode 2: the intra block coded, then the prediction from the layer below
// coded over it; intra stays (restored) when its luma error is lower and
// so is its cost. Both costs weigh the luma levels' rate and the rate of
// the prediction's mode (the intra luma mode, ZEROMV) against the luma
// squared error, the rate at four times the inter frames' lambda2: the
// comparison prices luma alone, while the chroma of an intra block is
// coded afresh and that of the layer below comes predicted (weights 1, 4
// and 16 measured over key pictures of 2 and 3 layers, four clips and
// four quantisers: 4 gave the lowest bytes at like PSNR, 1 up to 40 %
// more bytes on a textured pan); the skip flag and the segment id, which
// both blocks code, stay out.
constexpr uint64_t kFullKeyRateWeight = 4;

void FullKeyBlockAgainstLayer(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl) {
  JexVp9EncSLyrData* L = t->L;
  const uint32_t side = 8u << bsl;
  const size_t at = (size_t)miRow * L->gridStride + miCol;
  SbContexts before;
  KeepContexts(t, miCol & ~7u, &before, false);
  const NonzeroCopy ctx(t, miRow, miCol, bsl);
  JexVp9EncIntraCodeBlockFast_(t, miRow, miCol, bsl);
  const JexVp9EncCuInfo intraInfo = L->modes[at];
  const JexVp9EncCuMotion intraMotion = L->motion[at];
  const uint32_t intraError = FullLumaError(L, miRow, miCol, side);
  const uint64_t intraCoded =
      (uint64_t)intraError * 262144 +
      kFullKeyRateWeight * L->lambda * ((uint64_t)FullLumaTokenRate(t, miRow, miCol, bsl, ctx) +
                   TreeCost(JexVp9IntraModeTree, Defaults()->yMode[std::min(bsl + 1, 3u)],
                            intraInfo.subModes[0]));
  FullKeepBlock(L, miRow, miCol, side, false);
  KeepContexts(t, miCol & ~7u, &before, true);
  JexVp9EncInterCandidate layer;
  memset(&layer, 0, sizeof layer);
  JexVp9FindMvRefs_(t, miRow, miCol, bsl, &layer);
  JexVp9EncInterLayerCost_(t, miRow, miCol, bsl, &layer);
  layer.depth = (uint8_t)(3 - bsl);
  JexVp9EncSetInterLayerCu_(t, miRow, miCol, bsl, &layer);
  const uint32_t layerError = FullLumaError(L, miRow, miCol, side);
  const uint64_t layerCoded =
      (uint64_t)layerError * 262144 +
      kFullKeyRateWeight * L->lambda * ((uint64_t)FullLumaTokenRate(t, miRow, miCol, bsl, ctx) + layer.rate);
  if (intraError < layerError && intraCoded < layerCoded) {
    FullKeepBlock(L, miRow, miCol, side, true);
    KeepContexts(t, miCol & ~7u, &before, true);
    CompleteBlock(t, miRow, miCol, bsl, intraInfo, intraMotion, nullptr);
  }
}

// Codes every block of the superblock at (miRow, miCol) from the layer
// below with the zero vector: at each Z position the largest block that
// fits inside the picture.
void KeyPictureFromLayerBelow(TileCoder* t, uint32_t miRow, uint32_t miCol) {
  WalkBlocksInZOrder(t->L, miRow, miCol, [t](uint32_t z, uint32_t r, uint32_t c) {
    const uint32_t bsl = FittingBlock(t->L, z, r, c, 3);
    JexVp9EncInterCandidate cand;
    memset(&cand, 0, sizeof cand);
    JexVp9FindMvRefs_(t, r, c, bsl, &cand);
    JexVp9EncInterLayerCost_(t, r, c, bsl, &cand);
    cand.depth = (uint8_t)(3 - bsl);
    JexVp9EncSetInterLayerCu_(t, r, c, bsl, &cand);
    return bsl;
  });
}

// A key picture's superblock: with inter-layer mode 1 the largest block
// that fits at each Z position, predicted from the layer below; else the
// variance plan's intra blocks (an intra frame's 8x8 units whole or as
// four 4x4 blocks), with mode 2 each compared with the layer below.
void FullKeyPicture(TileCoder* t, JexVp9EncSbWorkspace* ws, uint32_t miRow, uint32_t miCol) {
  JexVp9EncSLyrData* L = t->L;
  if (L->interLayer && L->interLayerMode == 1 && InterLayerAvailable(L)) {
    KeyPictureFromLayerBelow(t, miRow, miCol);
    return;
  }
  const bool againstLayer = L->interLayer && L->interLayerMode == 2 && InterLayerAvailable(L);
  JexVp9EncVariancePartition_(L, miRow, miCol, ws);
  for (uint32_t z = 0; z < 64; ++z) {
    const uint32_t u = kJexVp9EncZOrder[z];
    if (ws->depthMap[u] > 3) continue;
    const uint32_t r = miRow + (u >> 3), c = miCol + (u & 7), bsl = 3u - ws->depthMap[u];
    if (againstLayer)
      FullKeyBlockAgainstLayer(t, r, c, bsl);
    else if (bsl == 0 && !L->interFrame)
      JexVp9EncIntraCodeUnit8x8_(t, r, c);
    else
      JexVp9EncIntraCodeBlockFast_(t, r, c, bsl);
  }
}

// Decides the superblock at the context's position, then writes it: key
// pictures and frames without a reference as above, inter frames by the
// bottom-up plan and the final pass. Every decided block leaves its
// records and levels; the writer then walks the partition tree over them.
JexVp9Sts JexVp9EncSbDecideFull_(JexVp9EncThreadCtx* ctx) {
  TileCoder* t = (TileCoder*)ctx->coder;
  JexVp9EncSLyrData* L = t->L;
  const uint32_t miRow = (uint32_t)ctx->sbRow * 8, miCol = (uint32_t)ctx->sbCol * 8;
  JexVp9EncSbWorkspace* ws = &ThreadScratch()->workspace;
  SbContexts kept;
  KeepContexts(t, miCol, &kept, false);
  if (L->reference == nullptr || L->interLayer)
    FullKeyPicture(t, ws, miRow, miCol);
  else
    FullInterFrame(t, ws, miRow, miCol);
  KeepContexts(t, miCol, &kept, true);
  if (ctx->item->wavefront->counting) JexVp9EncCountSuperblock_(t, miRow, miCol);
  WritePartition(t, miRow, miCol, 3);
  return t->symbols->failed ? JEX_VP9_STS_OUTPUT_MEMORY : JEX_VP9_STS_OK;
}

uint32_t IntraThresholdAt(uint8_t q) { return kJexVp9EncIntraThreshold[q >> 2]; }

// 3: every block skipped from LAST with the zero vector (an unchanged
// picture above temporal layer 0).
enum : uint8_t { kSbVariantFull = 0, kSbVariantFast = 1, kSbVariantGuided = 2, kSbVariantSkipped = 3 };

// The half-size analysis layer that guides the base layer's decisions,
// when the encoder keeps one; none yet.
JexVp9EncSLyrData* JexVp9EncAnalysisLayerOf_(const JexVp9Encoder* enc) {
  return enc->analysisLayerInUse ? enc->analysisLayer : nullptr;
}

}  // namespace

namespace jexvp9enc {

bool KeyPictureFrame(const JexVp9EncSLyrData* L) { return !L->interFrame || L->interLayer; }

}  // namespace jexvp9enc

namespace {

// Whether the layer below decided this picture's frame as an inter frame
// from its own reference: then its records guide this layer's.
bool LowerGuides(const JexVp9EncSLyrData* L) {
  const JexVp9EncSLyrData* C = L->lower;
  return C != nullptr && C->interFrame && !C->interLayer && !C->repeat && C->coded &&
         C->reference != nullptr;
}

// Which decision codes the frame's superblocks, by speed level, layer,
// frame type and the temporal layer's intra coding mode.
// Frames of a temporal layer that the fast searches decide once the
// guided decision stopped paying (see JexVp9EncSetUpLayerSpeed_).
constexpr uint8_t kGuidedPause = 8;

}  // namespace

JexVp9EncSpeedTools JexVp9EncSpeedToolsOf(uint8_t speedLevel) {
  // Level 0: every inter frame by rate-distortion search.
  JexVp9EncSpeedTools t = {};
  t.rdDecision = 1;
  t.guidedReach = 255;
  t.countSymbols = 2;
  t.upperRange = 2;
  t.intraScaleTl0 = 1;
  t.intraScaleUpper = 2;
  t.guidedSplit = 1;
  t.interLayerAgainstIntra = 1;
  if (speedLevel == 0) return t;
  // Level 1: the fast searches. Their every-second-line SAD stays on
  // layer 0 and in guided frames, where each line's SAD codes more bits
  // (+11 to +19 % on a moving test card with two spatial layers), but the
  // fast frames of the layers above compare every line: about a fifth
  // fewer bits on a moving test card with three layers of each kind, at no
  // measurable cost in speed. The layer below guides only
  // frames whose reference is the previous picture: temporal layer 0 of
  // three, four pictures back, costs 60 to 90 % more bits guided, and
  // temporal layer 1, two back, about a fifth more on a moving test card
  // with three layers of each kind (BD-rate +23 % against +3 % at speed
  // level 2), where its own searches took about a tenth more time.
  t.rdDecision = 0;
  t.guidedReach = 1;
  t.halfRowSad = 1;
  t.fastLambda = 1;
  t.interLayerAgainstIntra = 0;
  // The fast 8x8 search ends at a start within one quantiser step: on a
  // moving test card with three layers of each kind 8 to 11 % faster at
  // at most 1.2 % more bits (none measurable on a fractal zoom or on
  // scrolling text); at two steps faster still, at up to 3.5 % more bits.
  t.earlyStop = 1;
  // Blocks whose residual at their guess stays within a 32nd of the
  // quantiser step are planned whole without the 8x8 searches inside
  // them: on the moving test card with three layers of each kind about as
  // fast as the searches the guided frames of temporal layer 1 gave up, at
  // no measurable cost in bits (at a 16th of the step, +10 % BD-rate).
  t.quietPlan = 32;
  if (speedLevel == 1) return t;
  // Level 2: quarter steps alone below a pixel and two transform sizes
  // (as fast, no more bits). The layers above search their own frames:
  // guided by the layer below, even the frames whose reference is the
  // previous picture cost a fifth more bits than searched (BD-rate on a
  // moving test card +18 % against -3 % with three layers of each kind,
  // +19 % against -17 % with two spatial layers; on scrolling text +49 %
  // against -44 %), for 5 to 20 % of the time. That time comes back from
  // the probability updates' branches tallied from the recorded symbols
  // rather than counted by a walk over every superblock (the same
  // updates but at the picture's edge, 4 to 8 % less time), and from
  // temporal layer 0 trying intra and the layer below at a threshold
  // four times as high per size step, as the layers above do (with two
  // spatial layers a tenth faster at 5 % more bits).
  t.quarterStepsOnly = 1;
  t.twoTxSizes = 1;
  t.guidedReach = 0;
  t.tallySymbols = 1;
  t.intraScaleTl0 = 2;
  if (speedLevel == 2) return t;
  // Level 3: intra tried only far past the threshold, no 8x8 split of
  // guided 16x16 blocks, every layer searching its own frames, symbols
  // counted in every frame, the loop filter's level by the quantiser and
  // the fast 8x8 search ending within two quantiser steps. Measured on a
  // camera-like clip (a pan and zoom over a textured still, a swaying
  // figure, breathing light, grain) at 720p against libvpx speed 7, from
  // the level before (the layer below guiding the frames whose reference
  // is the previous picture, symbols counted in temporal layer 0 alone:
  // +5.5 % BD-rate with three layers of each kind, +11.5 % with two
  // spatial layers, where every frame was guided):
  // - the layers' own searches: -15 % in both structures, for a sixth of
  //   the time (a fifth with two spatial layers);
  // - symbols counted in every frame, so that the probabilities follow
  //   the pictures above temporal layer 0 too: -7 %;
  // - the loop filter's level by the quantiser: -1 %;
  // - the early end of the 8x8 search: +1 %, a few per cent faster.
  // Luma of inter blocks at the largest transform alone would be a sixth
  // faster on the camera for +1.6 %, but a moving test card lost 3.7 dB
  // at one quantiser with it; residuals kept unweighed far beyond the step
  // and blocks planned whole up to a 16th of the step another fifth, but
  // a large cut of the target then overshot 1.5 times in its first second.
  t.intraScaleTl0 = t.intraScaleUpper = 4;
  // The layer below, though, sooner in a stream of a single temporal
  // layer: the threshold scaled by 4^(4 x size step) let the upper layers
  // take it almost nowhere, where its picture, scaled up, codes a camera's
  // grainy detail for fewer bits than the picture before. On the camera
  // clip at 360p in two spatial layers against libvpx speed 7 (BD-rate)
  // from +20.9 to +17.9 % with scale 1 below index 100, at 1.01 to 1.14
  // of its speed where it ran at 1.06 to 1.12 (scale 2 gained nothing; at
  // every index the rates up to 0.8 Mbit/s gained nothing and lost a tenth
  // of the speed).
  t.interLayerScaleSingle = 1;
  // With three layers of each kind, scale 2 in temporal layer 0 at every
  // quantiser (theirs sit above index 100 at camera rates) gained 4 to 5 %
  // at 720p and 1080p at the same speed (scale 1 gained more but lost a
  // sixth of the speed). Noise new in every picture then cost twice the
  // bits just below the quantiser where its bits leap, which the quantiser
  // floor's rule for such content (JexVp9EncoderRate's noise test) holds.
  t.interLayerScaleLayered = 2;
  t.guidedSplit = 0;
  t.guidedReach = 0;
  t.countSymbols = 2;
  t.filterByQuantiser = 1;
  t.earlyStop = 2;
  // In a stream of several temporal layers three steps: on the camera clip
  // against libvpx speed 7 BD-rate from -9.5 to -11.2 % at 720p and from
  // -13.2 to -14.4 % at 1080p in three layers of each kind, 1 to 3 % faster;
  // in two spatial layers of one temporal layer at 360p it cost 0.8 points
  // (+17.9 to +18.7 %), so a single temporal layer keeps two.
  t.earlyStopLayered = 3;
  // With the rate weight following the quantiser down, at the camera's
  // rates of 1 to 4 Mbit/s the level spent half its time coding each inter
  // block's luma twice (4x4 and the largest transform) and weighing every
  // residual's tokens against none. Luma at 8x8 alone where the
  // prediction's error is even over the block, 4x4 against the largest up
  // to 16x16 where it gathers (JexVp9EncInterTrialSizes_), and residuals
  // kept unweighed from eight times the error the step leaves uncoded: on
  // the camera clip at 360p in two spatial layers BD-rate against libvpx
  // speed 7 from +28.6 to +20.7 % and its lowest speed ratio over 0.3 to 4
  // Mbit/s from 0.66 to 0.86; at 720p in three layers of each kind from
  // -16.8 to -15.6 % and from 0.62 to 0.79 (at 4 Mbit/s). From four times
  // the error, noise new in every picture leapt to ten budgets twice in
  // five seconds at 60 kbit/s, and a camera at 360p cost 2 % more.
  t.eightByEightInter = 1;
  t.keepResidualAbove = 8;
  // The fast merge weighs a merged vector's SAD against its quarters' and
  // so takes 64x64 blocks wherever the four 32x32 vectors agree; in the
  // top layer at 640x360 they then covered 45 to 60 % of the picture,
  // where the rate-distortion decision keeps 2 to 40 % (it splits them to
  // predict and skip the parts apart, a third more of the area skipped).
  // Merging up to 32x32 there: on the camera clip against libvpx speed 7
  // BD-rate from +17.9 to +14.2 % at 360p in two spatial layers, from +0.6
  // to -0.7 % in three layers of each kind, from +32.2 to +31.6 % in one
  // layer and from +10.6 to +8.4 % at 270p in three layers of each kind,
  // at the same speed. The larger pictures lose by it (at 720p 0.4 points
  // in three layers of each kind, 1.9 in two spatial layers; more where
  // the layers below merge so too), and so does 360p's lower layer (0.3),
  // so they keep 64x64.
  t.smallTopLargestMerge = 2;
  // The same layer's quiet plan keeps to that size too (with the merges at
  // 32x32 it still planned 5 to 37 % of 360p's top layer, by the rate, at
  // 64x64 whole before any search), and its NEWMV vectors are weighed
  // against the decoder's candidates in squared error and bits (the fast
  // searches price a vector by its length in lambda, and coded NEWMV over
  // about twice the rate-distortion decision's area). On the camera clip
  // against libvpx speed 7 BD-rate at 360p in two spatial layers from
  // +14.2 to +13.8 %, in three layers of each kind from -0.7 to -2.5 %, in
  // one layer from +31.6 to +25.1 % and at 270p in three layers of each
  // kind from +8.4 to +7.7 %. The plan alone gave +13.3, -1.8, +31.2 and
  // +7.4 %, but two frames of noise new in every picture leapt to ten
  // budgets where one did. The mode check in every layer of the larger
  // pictures (-16.0 % at 720p and -22.7 % at 1080p in three layers of each
  // kind, from -11.2 and -14.4 %) cost a sixth of the mean speed at 1080p
  // and 0.02 of 720p's lowest speed ratio, under 1 at 4 Mbit/s already:
  // they keep the fast modes.
  t.smallTopModeCheck = 1;
  // Its inter blocks' luma is quantised with an AC rounding of 2
  // sixteenths of the step instead of 6 where the prediction's error is
  // spread as a camera's grain spreads it, at quantiser indices below 72,
  // below 120 in a frame whose source holds grain in its flattest parts
  // too (GrainRoundingLimit): the grain the larger rounding kept cost more
  // bits than the quality it gave. On the camera clip against libvpx speed
  // 7 BD-rate at 360p in two spatial layers from +13.8 to +4.3 %, in three
  // layers of each kind from -2.5 to -11.0 %, in one layer from +25.1 to
  // +15.0 % and at 270p in three layers of each kind from +7.7 to -4.5 %
  // (below 72 alone +8.3, -9.3, +18.1 and -2.4 %). At every index (with the
  // chroma's rounding too) it reached -2.3 % at 360p in two layers, but a
  // moving test card at index 80 lost 1.2 dB for 2 % fewer bytes, and a
  // slowly brightening picture's mean fell 2.1 levels behind its source's
  // at index 160. The chroma planes keep the quantiser's
  // own rounding (5 sixteenths there gave 1.4 more points in luma PSNR
  // for 2.7 points of the chroma's BD-rate and up to 0.11 dB of its PSNR,
  // 2 sixteenths 5.5 points for 19.7), and so do the larger
  // pictures (at 1080p the grain's frames overshot into the noise rule's
  // quantiser floor).
  t.smallTopGrainRounding = 2;
  // Its loop filter runs at ten sixteenths of the line's level below index
  // 120 (at index 45, where 4 Mbit/s codes it, 5 in place of 8): the line
  // was measured over every layer at fixed quantisers, before the small
  // rounding above coded this layer's grain, and here a lower level pays
  // (at fixed indices 60 and 80 0.4 to 2.5 % fewer bytes for as much
  // quality or more, under the rate model more than that). On the
  // camera clip against libvpx speed 7 BD-rate at 360p in two spatial
  // layers from +4.3 to +1.2 % (the clip's seeds 2 and 3: from +3.8 and
  // +3.6 to +0.9 and +0.5 %), in three layers of each kind from -11.0 to
  // -13.5 % and at 270p from -4.5 to -4.8 %, at the same speed. From seven
  // to thirteen sixteenths gained about as much, six a third of it; the
  // layer below, filtered so too, gained nothing.
  t.smallTopFilterShare = 10;
  return t;
}
namespace {

// The grain floor of a picture's luma (w x h samples): in each whole
// 16x16 block the sum over its central 4x4 samples of the absolute
// second difference across both directions (each sample four times less
// its four direct neighbours twice, plus the four diagonal ones), the
// value a tenth of the blocks lie below (to 4 units). A camera's grain,
// new in every picture, lays it under the flattest of its blocks as
// under every other (about 44 on the camera clip's light grain); a drawn
// picture's flat areas are flat, and a moving test card's floor is 0.
// 0 for a picture without a whole block.
uint32_t GrainFloor(const uint8_t* luma, uint32_t stride, uint32_t w, uint32_t h) {
  uint32_t histogram[256] = {};
  uint32_t blocks = 0;
  for (uint32_t by = 0; by + 16 <= h; by += 16)
    for (uint32_t bx = 0; bx + 16 <= w; bx += 16) {
      uint32_t sum = 0;
      for (uint32_t r = 6; r < 10; ++r) {
        const uint8_t* above = luma + (size_t)(by + r - 1) * stride + bx;
        const uint8_t* row = above + stride;
        const uint8_t* below = row + stride;
        for (uint32_t x = 6; x < 10; ++x) {
          const int v = above[x - 1] + above[x + 1] + below[x - 1] + below[x + 1] -
                        2 * (above[x] + below[x] + row[x - 1] + row[x + 1]) + 4 * row[x];
          sum += (uint32_t)(v < 0 ? -v : v);
        }
      }
      ++histogram[std::min<uint32_t>(sum / 4, 255)];
      ++blocks;
    }
  if (blocks == 0) return 0;
  uint32_t seen = 0;
  for (uint32_t k = 0; k < 255; ++k) {
    seen += histogram[k];
    if (seen * 10 > blocks) return k * 4;
  }
  return 255 * 4;
}

// The quantiser index from which the top layer's inter blocks keep the
// quantiser's own rounding under its grainRounding, for a frame of that
// source. At coarser steps the small rounding took a moving test card's
// detail with its residual (at index 80 1.2 dB of it for 2 % fewer
// bytes), while a camera's clip gains from it from index 40 to 130: 72
// where the source's grain floor stays below 16 (a quarter of a sample's
// second difference, a third of the camera clip's light grain), 120
// where the grain lies under every part of the picture, and 72 again
// from a floor of 256 (four times a sample's second difference: white
// noise of about 3 levels), where the noise is the picture rather than
// grain over a scene: such noise codes to almost nothing above some
// quantiser and to many budgets below it, and the small rounding there
// moved that edge into the indices the rate model works in (at 60
// kbit/s noise of a dozen levels new in every picture leapt to ten
// budgets twice in four seconds). At 360p in two
// spatial layers BD-rate against libvpx speed 7 from +8.3 to +4.3 % (100:
// +5.2 %, 112: +4.6 %; 128 gave +4.0 %, but at index 120 in three layers
// of each kind it took the gain of trying the layer below sooner in
// temporal layer 0, 1.3 % of bytes times quality below 72 alone and 3 %
// below 120, to 0.1 %).
uint8_t GrainRoundingLimit(const JexVp9EncSLyrData* L) {
  constexpr uint8_t kBelowQ = 72, kBelowQOnGrain = 120;
  constexpr uint32_t kGrainFloor = 16, kNoiseFloor = 256;
  const uint32_t floor = GrainFloor(L->source[0], L->sourceStride[0], L->width, L->height);
  return floor >= kGrainFloor && floor < kNoiseFloor ? kBelowQOnGrain : kBelowQ;
}

uint8_t JexVp9EncChooseSbVariant_(const JexVp9EncSLyrData* L) {
  const bool key = KeyPictureFrame(L);
  const bool baseOnly = L->intraCodingMode == JEX_VIDEOINTRACODINGMODE_BaseOnly;
  const bool guided = LowerGuides(L);
  if (AllSkipFrame(L)) return kSbVariantSkipped;
  if (L->tools.rdDecision != 0) {
    if (key || L->index == 0 || L->higher != nullptr || !baseOnly) return kSbVariantFull;
    return guided ? kSbVariantGuided : kSbVariantFull;
  }
  if (L->index > 0 && !key)
    return baseOnly && guided && L->referenceDistance <= L->tools.guidedReach ? kSbVariantGuided
                                                                              : kSbVariantFast;
  return !key && guided ? kSbVariantGuided : kSbVariantFast;
}

}  // namespace

namespace jexvp9enc {

void JexVp9EncSetUpLayerMotion_(const JexVp9Encoder* enc, JexVp9EncSLyrData* L) {
  const uint32_t s = L->index, t = std::min<uint32_t>(L->temporalLayer, 2);
  const JexVp9EncoderCodingParams& c = enc->config;
  if (s == 0) {
    L->searchRange[0] = c.searchRangeX[t] != 0 ? c.searchRangeX[t] : 16;
    L->searchRange[1] = c.searchRangeY[t] != 0 ? c.searchRangeY[t] : 16;
  } else {
    L->searchRange[0] = L->searchRange[1] = std::max<uint8_t>(1, L->tools.upperRange);
  }
  const bool top = s + 1 == enc->numLayers;
  const bool wholePel = (s < 3 && c.wholePelMotion[s][t] != 0) ||
                        (top && c.syntheticWithoutAfr != 0);
  L->subPelRoutine = wholePel ? 0 : L->tools.quarterStepsOnly != 0 ? 2 : 1;
}
// ---- end of motion search settings ----

bool JexVp9EncSmallTopLayer_(const JexVp9Encoder* enc, const JexVp9EncSLyrData* L) {
  return L->index + 1 == enc->numLayers && (uint64_t)L->width * L->height <= 640 * 360;
}

uint8_t JexVp9EncInterLayerModeOf_(const JexVp9Encoder* enc, const JexVp9EncSLyrData* L) {
  if (L->index == 0 || enc->config.simulcast != 0) return 0;
  return L->tools.interLayerAgainstIntra != 0 && L->temporalLayer == 0 ? 2 : 1;
}

void JexVp9EncSetUpLayerSpeed_(const JexVp9Encoder* enc, JexVp9EncSLyrData* L) {
  const uint32_t s = L->index, t = L->temporalLayer;
  const bool key = KeyPictureFrame(L);
  L->speedLevel = std::min<uint8_t>(enc->config.speedLevel, 3);
  // Pictures from the frame back to its reference: temporal layer 0 steps
  // over every picture of the layers above, each layer above over half as
  // many.
  const uint32_t layers = std::clamp<uint32_t>(enc->config.numTemporalLayers, 1, 3);
  L->referenceDistance = (uint8_t)((1u << (layers - 1)) >> std::min(t, layers - 1));
  L->earlyStopSteps = layers > 1 && L->tools.earlyStopLayered != 0 ? L->tools.earlyStopLayered
                                                                    : L->tools.earlyStop;
  const bool smallTop = JexVp9EncSmallTopLayer_(enc, L);
  L->largestMerge = smallTop && L->tools.smallTopLargestMerge != 0
                        ? std::min<uint8_t>(L->tools.smallTopLargestMerge, 3)
                        : 3;
  L->modeCheck = smallTop && L->tools.smallTopModeCheck != 0;
  L->grainRounding = smallTop ? L->tools.smallTopGrainRounding : 0;
  L->grainRoundingBelowQ = L->grainRounding != 0 ? GrainRoundingLimit(L) : 0;
  L->interLayerMode = JexVp9EncInterLayerModeOf_(enc, L);
  L->intraCodingMode = s < 3 && t < 3 ? enc->config.intraCodingMode[s][t] : 0;
  L->countInline = L->tools.countSymbols >= 2 || (L->tools.countSymbols == 1 && t == 0);
  L->lambdaTable =
      JexVp9EncLambdaTable_(JexVp9EncLambdaTableOf_(!key, L->tools.fastLambda != 0 ? 1 : 0, t));
  L->lambda2Table = JexVp9EncLambda2Table_();
  L->higher = s + 1 < enc->numLayers ? enc->layers[s + 1] : nullptr;
  L->lower = s > 0 ? (enc->config.simulcast != 0 ? nullptr : enc->layers[s - 1])
                   : (key ? nullptr : JexVp9EncAnalysisLayerOf_(enc));
  L->sbVariant = JexVp9EncChooseSbVariant_(L);
  // The layer below's decisions guide this layer's only while they pay: a
  // frame of the temporal layer that cost more than twice its budget with
  // the quantiser at the rate model's ceiling, while the layer below coded
  // its own frame of that temporal layer under its ceiling (detail the
  // coarse layer cannot see, such as text; a target out of every layer's
  // reach is no sign of it), hands the next frames of that temporal layer
  // to the fast searches, and the guidance is tried again after them.
  const uint32_t slot = std::min<uint32_t>(t, 2);
  if (L->sbVariant == kSbVariantGuided && s > 0) {
    const JexRC& rc = enc->rateControl[s];
    const JexRC& below = enc->rateControl[s - 1];
    if (L->guidedPause[slot] == 0 && rc.enabled != 0 && rc.frameCount > 4 &&
        rc.layerQp[slot] + 5 >= rc.maxQp && below.layerQp[slot] + 5 < below.maxQp &&
        (int64_t)rc.layerBits[slot] > 2 * (int64_t)rc.layerTarget[slot])
      L->guidedPause[slot] = kGuidedPause;
    if (L->guidedPause[slot] != 0) {
      --L->guidedPause[slot];
      L->sbVariant = kSbVariantFast;
    }
  }
  const bool halfRows = L->tools.halfRowSad >= 2 ||
                        (L->tools.halfRowSad == 1 && (L->sbVariant != kSbVariantFast || s == 0));
  L->distortionRow = halfRows ? JEX_BLOCKMETRIC_HALFROW_SAD : JEX_BLOCKMETRIC_SAD;
}

}  // namespace jexvp9enc

namespace {

bool InsidePicture(const JexVp9EncSLyrData* L, uint32_t miRow, uint32_t miCol, uint32_t bsl) {
  return miRow + (1u << bsl) <= L->miRows && miCol + (1u << bsl) <= L->miCols;
}

// The largest block of at most maxBsl at Z position z of the superblock
// at (miRow, miCol) that is aligned there and fits inside the picture.
uint32_t FittingBlock(const JexVp9EncSLyrData* L, uint32_t z, uint32_t miRow, uint32_t miCol,
                      uint32_t maxBsl) {
  uint32_t bsl = maxBsl;
  while (bsl > 0 && (z & ((1u << (2 * bsl)) - 1)) != 0) --bsl;
  while (bsl > 0 && !InsidePicture(L, miRow, miCol, bsl)) --bsl;
  return bsl;
}

// Codes an inter block of the fast and guided decisions from its
// candidate, with the luma transform size chosen per block at every
// speed level: the largest size alone cost 1.8 to 4 dB of luma and up to
// 78 % more bytes on a moving test card (on a smooth 720p pan, the largest
// size for blocks of 32x32 and up halved the time of speed level 3 at
// 14 % fewer bytes, but the test card lost 4 dB).
uint8_t SetInterCuOfSpeed(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl,
                          const JexVp9EncInterCandidate* c) {
  return JexVp9EncSetInterCuRd_(t, miRow, miCol, bsl, c);
}

// A block predicted from LAST with the zero vector: skipped (the
// prediction alone, no residual) or coded at the frame's quantiser.
void CodeZeroMvBlock(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl, bool skip) {
  JexVp9EncSLyrData* L = t->L;
  JexVp9EncInterCandidate c;
  memset(&c, 0, sizeof c);
  JexVp9FindMvRefs_(t, miRow, miCol, bsl, &c);
  c.mode = JEX_VP9_ZEROMV;
  c.mv = {0, 0};
  if (!skip) {
    SetInterCuOfSpeed(t, miRow, miCol, bsl, &c);
    return;
  }
  JexVp9EncCuInfo info;
  JexVp9EncCuMotion motion;
  memset(&info, 0, sizeof info);
  memset(&motion, 0, sizeof motion);
  info.blockSize = (uint8_t)(3 + 3 * bsl);
  memset(info.subModes, JEX_VP9_ZEROMV, 4);
  info.interpFilter = 1;
  motion.refFrame[0] = 1;
  JexVp9InterPredictCu_(L, miRow, miCol, 8u << bsl, &info, &motion);
  info.skip = 1;
  info.transformSize = (uint8_t)LargestTx(L, bsl);
  CompleteBlock(t, miRow, miCol, bsl, info, motion, &c);
}

// A still block (background, or an unchanged picture): the zero vector,
// skipped above temporal layer 0 and where the unit was last coded at the
// boost quantiser or finer.
void CodeStillBlock(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl) {
  JexVp9EncSLyrData* L = t->L;
  const uint8_t boost = L->boostSegment < 8 ? L->boostQIndex : L->baseQ;
  const bool skip = L->temporalLayer > 0 ||
                    L->qIndexMap[(size_t)miRow * L->gridStride + miCol] <= boost;
  CodeZeroMvBlock(t, miRow, miCol, bsl, skip);
}

// The fast searches' distortion of the block at a whole-pixel offset.
uint32_t OffsetDistortion(const SearchBlock& b, JexVp9EncDistortionFunc d, const JexVp9Mv& o) {
  return d(b.source, b.sourceStride,
           b.reference + (ptrdiff_t)(b.y + o.row) * b.referenceStride + (b.x + o.col),
           b.referenceStride);
}

// A vector as a whole-pixel search start: held within the block's border,
// then whole pixels (rounded towards minus infinity).
JexVp9Mv WholePelStart(const SearchBlock& b, const JexVp9Mv& v) {
  const JexVp9Mv c = JexVp9ClampMv_(v, b.x, b.y, b.size, b.width, b.height);
  return {(int16_t)(c.col >> 3), (int16_t)(c.row >> 3)};
}

}  // namespace

namespace jexvp9enc {

uint32_t JexVp9EncMotionSearch8x8_(TileCoder* t, uint32_t miRow, uint32_t miCol,
                                   const JexVp9Mv* above, const JexVp9Mv* left,
                                   const JexVp9Mv* analysis, uint32_t lambda,
                                   JexVp9EncInterCandidate* c) {
  JexVp9EncSLyrData* L = t->L;
  const SearchBlock b = SearchBlockOf(L, miRow, miCol, 0, JexVp9Mv{0, 0});
  const JexVp9EncDistortionFunc d = SadOf(L, 3);
  JexVp9Mv starts[4];
  uint32_t n = 0;
  auto add = [&](const JexVp9Mv& v) {
    const JexVp9Mv o = WholePelStart(b, v);
    for (uint32_t k = 0; k < n; ++k)
      if (SameMv(starts[k], o)) return;
    if (FullPelLegal(b, o.col * 8, o.row * 8)) starts[n++] = o;
  };
  if (above != nullptr) add(*above);
  if (left != nullptr) add(*left);
  add(JexVp9Mv{0, 0});
  if (analysis != nullptr) add(*analysis);
  uint32_t best = UINT32_MAX, winnerDistortion = UINT32_MAX;
  JexVp9Mv winner = {0, 0};
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t distortion = OffsetDistortion(b, d, starts[i]);
    const uint32_t cost = distortion + (i + 1) * lambda;
    if (cost < best) {
      best = cost;
      winner = starts[i];
      winnerDistortion = distortion;
    }
  }
  JexVp9Mv mv = {(int16_t)(winner.col * 8), (int16_t)(winner.row * 8)};
  const JexVp9Mv predicted = {(int16_t)(starts[0].col * 8), (int16_t)(starts[0].row * 8)};
  c->mv = mv;
  c->depth = 3;
  // A start that predicts the block within a few quantiser steps leaves
  // little for the search to find.
  const uint32_t stop = (uint32_t)L->earlyStopSteps * (uint32_t)JexVp9AcQLookup[L->baseQ];
  if (winnerDistortion < stop) return best;
  const uint32_t searched = JexVp9EncFullPelSearch_(
      b.reference, b.referenceStride, b.source, b.sourceStride, b.width, b.height, 8, 8, b.x, b.y,
      L->searchRange[0], L->searchRange[1], d, lambda, predicted, &mv, best);
  if (searched < best) {
    best = searched;
    c->mv = mv;
  }
  c->depth = 3;
  return best;
}

bool JexVp9EncMotionSearchMerged_(TileCoder* t, const JexVp9Mv* above, const JexVp9Mv* left,
                                  const JexVp9Mv quarters[4], uint32_t miRow, uint32_t miCol,
                                  uint32_t bsl, uint32_t lambda, uint64_t threshold,
                                  JexVp9EncInterCandidate* c, uint32_t* cost) {
  JexVp9EncSLyrData* L = t->L;
  uint32_t agree = 0;
  for (uint32_t k = 1; k < 4; ++k)
    agree += std::abs(quarters[k].col - quarters[0].col) <= 31 &&
             std::abs(quarters[k].row - quarters[0].row) <= 31;
  const uint32_t need = L->baseQ <= 129 ? 3 : L->baseQ <= 159 ? 2 : 1;
  if (agree < need) return false;
  const JexVp9Mv predicted = above != nullptr ? *above : left != nullptr ? *left : JexVp9Mv{0, 0};
  const SearchBlock b = SearchBlockOf(L, miRow, miCol, bsl, predicted);
  const JexVp9EncDistortionFunc d = SadOf(L, 3 + bsl);
  JexVp9Mv starts[4];
  uint32_t n = 0;
  for (uint32_t k = 0; k < 4; ++k) {
    const JexVp9Mv o = WholePelStart(b, quarters[k]);
    bool seen = !FullPelLegal(b, o.col * 8, o.row * 8);
    for (uint32_t j = 0; j < n && !seen; ++j) seen = SameMv(starts[j], o);
    if (!seen) starts[n++] = o;
  }
  uint32_t best = UINT32_MAX;
  JexVp9Mv winner = {0, 0};
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t s = OffsetDistortion(b, d, starts[i]) + (i + 1) * lambda;
    if (s < best) {
      best = s;
      winner = starts[i];
    }
  }
  if (n == 0) return false;
  JexVp9Mv mv = {(int16_t)(winner.col * 8), (int16_t)(winner.row * 8)};
  JexVp9Mv found = mv;
  const uint32_t searched =
      JexVp9EncFullPelSearch_(b.reference, b.referenceStride, b.source, b.sourceStride, b.width,
                              b.height, b.size, b.size, b.x, b.y, 2, 2, d, lambda, predicted,
                              &found, best);
  if (searched < best) {
    best = searched;
    mv = found;
  }
  if (best >= threshold) return false;
  c->mv = mv;
  c->depth = (uint8_t)(3 - bsl);
  *cost = best;
  return true;
}

}  // namespace jexvp9enc

namespace {

// The fast sub-pixel check of a block's vector mv (cost its fast cost,
// the largest when not known): the decoder's NEARESTMV (+ lambda) and
// NEARMV (+ 2 lambda) vectors, then the layer's sub-pixel refinement from
// the best. Returns the cost; mv is the winner.
uint32_t FastSubPel(const JexVp9EncSLyrData* L, const SearchBlock& b,
                    const JexVp9EncInterCandidate& refs, uint32_t lambda, JexVp9Mv* mv,
                    uint32_t cost) {
  SearchBuffers* sb = ThreadSearchBuffers();
  const uint32_t log2 = b.size == 8 ? 3 : b.size == 16 ? 4 : b.size == 32 ? 5 : 6;
  const JexVp9EncDistortionFunc d = SadOf(L, log2);
  if (cost == UINT32_MAX) {
    JexVp9InterPredictBlock_(b.reference, b.referenceStride, sb->intermediate,
                             kIntermediateStride, 1, mv, b.x, b.y, (uint32_t)b.size,
                             (uint32_t)b.size, 16384, 16384, 0, 0, sb->prediction, 64);
    cost = d(b.source, b.sourceStride, sb->prediction, 64) +
           JexVp9EncFastMvCost_(lambda, b.predicted, *mv);
  }
  const JexVp9Mv neighbours[2] = {refs.nearest, refs.nearMv};
  for (uint32_t k = 0; k < 2; ++k) {
    if (k == 1 && SameMv(refs.nearMv, refs.nearest)) break;
    const JexVp9Mv v = neighbours[k];
    JexVp9InterPredictBlock_(b.reference, b.referenceStride, sb->intermediate,
                             kIntermediateStride, 1, &v, b.x, b.y, (uint32_t)b.size,
                             (uint32_t)b.size, 16384, 16384, 0, 0, sb->prediction, 64);
    const uint32_t c = d(b.source, b.sourceStride, sb->prediction, 64) + (k + 1) * lambda;
    if (c < cost) {
      cost = c;
      *mv = v;
    }
  }
  if (L->subPelRoutine == 0) return cost;
  JexVp9Mv refined = *mv;
  const JexVp9EncSubPelRefineFunc refine =
      L->subPelRoutine == 2 ? &JexVp9EncQuarterPelRefine_ : &JexVp9EncHalfQuarterPelRefine_;
  const uint32_t r = refine(b.reference, b.referenceStride, b.source, b.sourceStride, b.width,
                            b.height, b.size, b.size, b.x, b.y, sb->prediction, 64,
                            sb->intermediate, kIntermediateStride, 1, d, lambda, nullptr, 0,
                            b.predicted, &refined, cost);
  if (r != JEX_VP9_ENC_SEARCH_OUT_OF_RANGE && r < cost) {
    cost = r;
    *mv = refined;
  }
  return cost;
}

// The fast form's mode of a vector: the decoder's candidate it equals,
// else ZEROMV for the zero vector, else NEWMV.
uint8_t FastModeOf(const JexVp9EncInterCandidate& c, const JexVp9Mv& mv) {
  if (SameMv(mv, c.nearest)) return JEX_VP9_NEARESTMV;
  if (SameMv(mv, c.nearMv)) return JEX_VP9_NEARMV;
  if (mv.col == 0 && mv.row == 0) return JEX_VP9_ZEROMV;
  return JEX_VP9_NEWMV;
}

// The mode check of a NEWMV candidate (the layer's modeCheck): its vector
// against the decoder's NEARESTMV and NEARMV vectors in the decision's
// units, squared error and bits (the mode's, and the vector's against the
// best reference), the cheapest taken; a tie goes to NEARESTMV, then to
// NEWMV. The fast searches price a new vector by its length in lambda,
// which made NEWMV about twice as common as under the rate-distortion
// decision.
void CheckNewMvMode(const JexVp9EncSLyrData* L, const SearchBlock& b, JexVp9EncInterCandidate* c) {
  SearchBuffers* sb = ThreadSearchBuffers();
  const uint32_t side = (uint32_t)b.size;
  const uint8_t* modeProbs = Defaults()->interMode[c->modeContext];
  auto cost = [&](const JexVp9Mv& v, uint8_t mode) {
    const JexVp9Mv clamped = JexVp9ClampMv_(v, b.x, b.y, b.size, b.width, b.height);
    JexVp9InterPredictBlock_(b.reference, b.referenceStride, sb->intermediate,
                             kIntermediateStride, 1, &clamped, b.x, b.y, side, side, 16384, 16384,
                             0, 0, sb->prediction, 64);
    const uint32_t sse = BlockSse(sb->prediction, 64, b.source, b.sourceStride, side);
    const uint32_t rate = TreeCost(JexVp9InterModeTree, modeProbs, mode - JEX_VP9_NEARESTMV) +
                          (mode == JEX_VP9_NEWMV ? MvCost(v, c->best) : 0);
    return (uint64_t)sse * 262144 + L->lambda * rate;
  };
  uint64_t best = cost(c->mv, JEX_VP9_NEWMV);
  const uint64_t nearest = cost(c->nearest, JEX_VP9_NEARESTMV);
  if (nearest <= best) {
    best = nearest;
    c->mv = c->nearest;
    c->mode = JEX_VP9_NEARESTMV;
  }
  if (!SameMv(c->nearMv, c->nearest) && cost(c->nearMv, JEX_VP9_NEARMV) < best) {
    c->mv = c->nearMv;
    c->mode = JEX_VP9_NEARMV;
  }
}

// An inter block's candidate from a searched vector: the decoder's
// candidate list at the block's final size, the fast sub-pixel check and
// the mode the vector is. Its fast cost (the search's, cost, when the
// vector stays as searched).
uint32_t PrepareSearchedBlock(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl,
                              const JexVp9Mv& searched, uint32_t cost, JexVp9EncInterCandidate* c) {
  JexVp9EncSLyrData* L = t->L;
  memset(c, 0, sizeof *c);
  JexVp9FindMvRefs_(t, miRow, miCol, bsl, c);
  const SearchBlock b = SearchBlockOf(L, miRow, miCol, bsl, c->best);
  JexVp9Mv mv = JexVp9ClampMv_(searched, b.x, b.y, b.size, b.width, b.height);
  if (!SameMv(mv, searched)) cost = UINT32_MAX;
  cost = FastSubPel(L, b, *c, L->lambdaTable[L->baseQ], &mv, cost);
  c->mv = mv;
  c->mode = FastModeOf(*c, mv);
  c->depth = (uint8_t)(3 - bsl);
  if (L->modeCheck && c->mode == JEX_VP9_NEWMV) CheckNewMvMode(L, b, c);
  return cost;
}

// The same, then coded.
void CodeSearchedBlock(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl,
                       const JexVp9Mv& searched, uint32_t cost) {
  JexVp9EncInterCandidate c;
  PrepareSearchedBlock(t, miRow, miCol, bsl, searched, cost, &c);
  SetInterCuOfSpeed(t, miRow, miCol, bsl, &c);
}

// Whether a block's fast cost exceeds the intra threshold of its size
// (four times the area per size step, more above temporal layer 0 and at
// speed level 3): then other predictions are tried.
bool AboveIntraThreshold(const JexVp9EncSLyrData* L, uint32_t cost, uint32_t bsl) {
  const uint32_t f = L->temporalLayer > 0 ? L->tools.intraScaleUpper : L->tools.intraScaleTl0;
  return (uint64_t)cost > ((uint64_t)kJexVp9EncIntraThreshold[L->baseQ >> 2] << (2 * f * bsl));
}

// A stream of a single temporal layer tries the layer below at its own
// scale only below this quantiser index: coarser, on the camera clip at
// 360p in two spatial layers, the tries (at 0.3 to 0.8 Mbit/s) cost a
// tenth of the speed and gained nothing.
constexpr uint32_t kInterLayerSingleBelowQ = 100;

// The same for the layer below in place of intra, at the tools' own scale
// in temporal layer 0: in a stream of a single temporal layer (its frames
// predict from the picture before) below kInterLayerSingleBelowQ, in one
// of several temporal layers at every quantiser.
bool AboveInterLayerThreshold(const JexVp9EncSLyrData* L, uint32_t cost, uint32_t bsl) {
  const bool single = L->referenceDistance <= 1;
  const uint32_t f = single ? L->tools.interLayerScaleSingle : L->tools.interLayerScaleLayered;
  if (L->temporalLayer > 0 || (single && L->baseQ >= kInterLayerSingleBelowQ) || f == 0)
    return AboveIntraThreshold(L, cost, bsl);
  return (uint64_t)cost > ((uint64_t)kJexVp9EncIntraThreshold[L->baseQ >> 2] << (2 * f * bsl));
}

// Key pictures at speed levels above 0: above layer 0 every block from
// the layer below, the largest that fits; else intra blocks as the
// variance plan lays them out, each with its mode by the fast search.
void FastKeyFrame(TileCoder* t, JexVp9EncSbWorkspace* ws, uint32_t miRow, uint32_t miCol) {
  JexVp9EncSLyrData* L = t->L;
  if (L->interLayer && L->interLayerMode != 0) {
    KeyPictureFromLayerBelow(t, miRow, miCol);
    return;
  }
  JexVp9EncVariancePartition_(L, miRow, miCol, ws);
  for (uint32_t z = 0; z < 64; ++z) {
    const uint32_t u = kJexVp9EncZOrder[z];
    if (ws->depthMap[u] > 3) continue;
    const uint32_t r = miRow + (u >> 3), c = miCol + (u & 7), bsl = 3u - ws->depthMap[u];
    JexVp9EncIntraCodeBlockFast_(t, r, c, bsl);
  }
}

// Whether the unit's block is expected unchanged: the picture is, or its
// 16x16 statistic marks background.
bool StillUnit(const JexVp9EncSLyrData* L, uint32_t miRow, uint32_t miCol) {
  if (L->changeLevel == 0) return true;
  const JexVp9EncBlockStat& s = L->blockStats[(size_t)(miRow / 2) * L->mb16Cols + miCol / 2];
  return (s.flags & 7) == 7;
}

// The vector of the motion record of the unit at (miRow, miCol) in the
// given quarter, when the unit is an inter block; else none (false).
bool RecordVector(const JexVp9EncSLyrData* L, uint32_t miRow, uint32_t miCol, uint32_t quarter,
                  JexVp9Mv* mv) {
  const JexVp9EncCuMotion& m = L->motion[(size_t)miRow * L->gridStride + miCol];
  if (m.refFrame[0] <= 0) return false;
  *mv = m.mv[quarter][0];
  return true;
}

}  // namespace

namespace jexvp9enc {

UnitNeighbours NeighboursOf(TileCoder* t, const JexVp9EncSbWorkspace* ws, uint32_t u, uint32_t r,
                            uint32_t c) {
  const JexVp9EncSLyrData* L = t->L;
  UnitNeighbours n;
  if ((u >> 3) > 0) {
    n.above = ws->candidates[u - 8].mv;
    n.haveAbove = true;
  } else if (r > 0) {
    n.haveAbove = RecordVector(L, r - 1, c, 2, &n.above);
  }
  if ((u & 7) > 0) {
    n.left = ws->candidates[u - 1].mv;
    n.haveLeft = true;
  } else if (c > t->miColStart) {
    n.haveLeft = RecordVector(L, r, c - 1, 1, &n.left);
  }
  return n;
}

}  // namespace jexvp9enc

namespace {

// The layer below's vector of a unit's 16x16 block, in this layer's
// eighths, when projected.
bool AnalysisVector(const JexVp9EncSLyrData* L, uint32_t r, uint32_t c, JexVp9Mv* v) {
  if (!L->projected) return false;
  const JexVp9EncBlockStat& s = L->blockStats[(size_t)(r / 2) * L->mb16Cols + c / 2];
  *v = {(int16_t)std::clamp(2 * s.mvx, -32768, 32767),
        (int16_t)std::clamp(2 * s.mvy, -32768, 32767)};
  return true;
}

// ---- The quiet plan of the fast inter frames ----

// Each 8x8 unit's residual moments against its guess: the whole pixel of
// its 16x16 block's vector from the layer below (else zero), the sum and
// the squares of source minus reference there.
struct QuietUnits {
  JexVp9Mv guess[64];  // whole pixels
  int32_t sum[64];
  uint32_t squares[64];
  bool known[64];  // inside the picture, not still, its guess legal
};

void QuietMoments(TileCoder* t, uint32_t miRow, uint32_t miCol, QuietUnits* q) {
  JexVp9EncSLyrData* L = t->L;
  for (uint32_t u = 0; u < 64; ++u) {
    const uint32_t r = miRow + (u >> 3), c = miCol + (u & 7);
    q->known[u] = false;
    if (r >= L->miRows || c >= L->miCols || StillUnit(L, r, c)) continue;
    const SearchBlock b = SearchBlockOf(L, r, c, 0, JexVp9Mv{0, 0});
    JexVp9Mv v = {0, 0};
    AnalysisVector(L, r, c, &v);
    const JexVp9Mv o = WholePelStart(b, v);
    if (!FullPelLegal(b, o.col * 8, o.row * 8)) continue;
    const uint8_t* ref = b.reference + (ptrdiff_t)(b.y + o.row) * b.referenceStride + (b.x + o.col);
    JexVp9EncBlockMoments8x8_(b.source, b.sourceStride, ref, b.referenceStride, &q->sum[u],
                              &q->squares[u]);
    tDecisionWork += 64;
    q->guess[u] = o;
    q->known[u] = true;
  }
}

// Whether the block of 8 << bsl at unit u is quiet: every unit known and of
// one guess, the residual's variance over the block and over each unit
// under the quantiser step over the tool's root.
bool QuietBlock(const JexVp9EncSLyrData* L, const QuietUnits& q, uint32_t u, uint32_t bsl) {
  const uint32_t n8 = 1u << bsl;
  const uint64_t step = (uint64_t)JexVp9AcQLookup[L->baseQ];
  const uint64_t bound = step * step, root = L->tools.quietPlan;
  int64_t sum = 0;
  uint64_t squares = 0;
  for (uint32_t i = 0; i < n8; ++i)
    for (uint32_t j = 0; j < n8; ++j) {
      const uint32_t k = u + i * 8 + j;
      if (!q.known[k] || !SameMv(q.guess[k], q.guess[u])) return false;
      const uint64_t unitVariance = (q.squares[k] - (uint64_t)((int64_t)q.sum[k] * q.sum[k]) / 64) /
                                    64;
      // A single busy unit keeps the block apart (twice the bound).
      if (unitVariance * root * root >= 2 * bound) return false;
      sum += q.sum[k];
      squares += q.squares[k];
    }
  const uint64_t count = (uint64_t)64 << (2 * bsl);
  const uint64_t variance = (squares - (uint64_t)(sum * sum) / count) / count;
  return variance * root * root < bound;
}

// Plans the quiet blocks of a fast inter frame's superblock, the largest
// (up to the layer's largest merge) first: each block planned whole with its guess refined by one pattern
// round at its size, its units covered; the units left are searched.
void PlanQuietBlocks(TileCoder* t, uint32_t miRow, uint32_t miCol, JexVp9EncSbWorkspace* ws,
                     uint32_t cost[64], bool covered[64]) {
  JexVp9EncSLyrData* L = t->L;
  QuietUnits q;
  QuietMoments(t, miRow, miCol, &q);
  const uint32_t lambda = L->lambdaTable[L->baseQ];
  auto plan = [&](uint32_t u, uint32_t bsl) {
    const uint32_t r = miRow + (u >> 3), c = miCol + (u & 7);
    if (covered[u] || ws->depthMap[u] != 0xFF || !InsidePicture(L, r, c, bsl) ||
        !QuietBlock(L, q, u, bsl))
      return;
    const JexVp9Mv o = q.guess[u];
    const SearchBlock b = SearchBlockOf(L, r, c, bsl, JexVp9Mv{0, 0});
    const JexVp9EncDistortionFunc d = SadOf(L, 3 + bsl);
    JexVp9Mv mv = {(int16_t)(o.col * 8), (int16_t)(o.row * 8)};
    uint32_t best = OffsetDistortion(b, d, o) + lambda;
    JexVp9Mv found = mv;
    const uint32_t searched = JexVp9EncFullPelSearch_(
        b.reference, b.referenceStride, b.source, b.sourceStride, b.width, b.height, b.size, b.size,
        b.x, b.y, 1, 1, d, lambda, mv, &found, best);
    if (searched < best) {
      best = searched;
      mv = found;
    }
    const uint32_t n8 = 1u << bsl;
    for (uint32_t i = 0; i < n8; ++i)
      for (uint32_t j = 0; j < n8; ++j) {
        covered[u + i * 8 + j] = i + j > 0;
        ws->candidates[u + i * 8 + j].mv = mv;
      }
    ws->depthMap[u] = (uint8_t)(3 - bsl);
    ws->candidates[u].depth = (uint8_t)(3 - bsl);
    cost[u] = best;
  };
  if (L->largestMerge >= 3) plan(0, 3);
  for (uint32_t z = 0; z < 64 && L->largestMerge >= 2; z += 16) plan(kJexVp9EncZOrder[z], 2);
  for (uint32_t z = 0; z < 64; z += 4) plan(kJexVp9EncZOrder[z], 1);
}

// ---- end of the quiet plan ----

// ---- Inter-layer alternative of the fast and guided decisions ----

// The fast cost of a block predicted from the layer below (the zero
// vector, scaled up): its distortion in the layer's row plus lambda, as
// the fast searches price a vector; 0x7FFFFFFF without the layer below.
uint32_t InterLayerFastCost(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl) {
  JexVp9EncSLyrData* L = t->L;
  static thread_local uint8_t luma[64 * 64];
  if (!PredictInterLayerLuma(t, miRow, miCol, bsl, luma)) return 0x7FFFFFFF;
  const uint8_t* src = L->source[0] + (size_t)miRow * 8 * L->sourceStride[0] + miCol * 8;
  const uint32_t d = SadOf(L, 3 + bsl)(luma, 64, src, L->sourceStride[0]);
  return (uint32_t)std::min<uint64_t>(0x7FFFFFFF, (uint64_t)d + L->lambdaTable[L->baseQ]);
}

// The inter-layer alternative of a poorly predicted block of an inter
// frame whose blocks may predict from the layer below (its inter-layer
// segment): taken, coded and completed, when its fast cost is below the
// candidate's (c: the block's candidate, its mode context set) and its
// luma, coded, costs less too. (Taken on the fast cost alone, the layer
// below's picture, scaled up, won blocks whose LAST prediction codes
// better: 0.3 dB of the top layer lost at 0.4 % fewer bytes on the test
// card at speed level 1.)
bool InterLayerWinsFast(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl,
                        const JexVp9EncInterCandidate* c, uint32_t cost) {
  JexVp9EncSLyrData* L = t->L;
  if (L->interLayer || L->interLayerSegment >= 8 || !JexVp9EncInterLayerAvailable_(L)) return false;
  if (InterLayerFastCost(t, miRow, miCol, bsl) >= cost) return false;
  const JexVp9FrameContext* fc = Defaults();
  const uint32_t lastBits = TreeCost(JexVp9InterModeTree, fc->interMode[c->modeContext],
                                     c->mode - JEX_VP9_NEARESTMV) +
                            (c->mode == JEX_VP9_NEWMV ? MvCost(c->mv, c->best) : 0);
  const uint32_t zeroBits = TreeCost(JexVp9InterModeTree, fc->interMode[c->modeContext],
                                     JEX_VP9_ZEROMV - JEX_VP9_NEARESTMV);
  JexVp9EncInterCandidate zero = *c;
  zero.mode = JEX_VP9_ZEROMV;
  zero.mv = {0, 0};
  zero.refFrame = 2;
  const uint64_t fromBelow = InterCodedLumaCost(t, miRow, miCol, bsl, &zero, zeroBits);
  const uint64_t fromLast = InterCodedLumaCost(t, miRow, miCol, bsl, c, lastBits);
  // The writers predict the whole block again.
  if (fromBelow >= fromLast) return false;
  JexVp9EncSetInterLayerCu_(t, miRow, miCol, bsl, c);
  return true;
}

// A block of the guided decision whose coarse block is not inter from
// LAST, with the inter-layer mode 1: from the layer below when the frame
// has it.
bool GuidedInterLayerBlock(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl) {
  JexVp9EncSLyrData* L = t->L;
  if (L->interLayerMode != 1 || L->interLayer || L->interLayerSegment >= 8 ||
      !JexVp9EncInterLayerAvailable_(L))
    return false;
  JexVp9EncInterCandidate c;
  memset(&c, 0, sizeof c);
  JexVp9FindMvRefs_(t, miRow, miCol, bsl, &c);
  c.depth = (uint8_t)(3 - bsl);
  JexVp9EncSetInterLayerCu_(t, miRow, miCol, bsl, &c);
  return true;
}

// ---- end of the inter-layer alternative ----

// ---- Fast intra alternative ----

// The intra alternative of a poorly predicted block of the fast decision
// (its candidate's fast cost cost; the guided decision passes no bound
// where the layer below chose intra): the bottom-up intra partition search
// in simple mode, whose costs (prediction error in the layer's distortion
// row plus each mode's weight in lambda) are in the candidate's units;
// taken when cheaper, its kept partition finished and completed. A 64x64
// search ends once its first quarters cost as much as the candidate. The
// search codes the luma of what it keeps as it goes: when intra loses,
// the inter block coded next writes the block's reconstruction and
// levels again.
bool IntraWinsFast(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl, uint32_t cost) {
  JexVp9EncIntraSearch* search = &ThreadIntraSearch()->search;
  uint32_t rate = 0;
  const uint64_t intra =
      JexVp9EncIntraPartitionSearch_(t, search, miRow, miCol, bsl, false, &rate, cost);
  if (intra >= cost) return false;
  JexVp9EncIntraFinish_(t, search, miRow, miCol, bsl);
  return true;
}

// ---- end of the fast intra alternative ----

// Codes a planned inter block of the fast decision: its vector checked at
// sub-pixel positions; where its cost exceeds the intra threshold, without
// prediction from the layer below intra when the intra partition search
// finds it cheaper, with it the block from the layer below when cheaper.
void FastInterBlock(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl,
                    const JexVp9Mv& searched, uint32_t cost) {
  JexVp9EncSLyrData* L = t->L;
  JexVp9EncInterCandidate c;
  cost = PrepareSearchedBlock(t, miRow, miCol, bsl, searched, cost, &c);
  if (L->interLayerMode == 0) {
    if (AboveIntraThreshold(L, cost, bsl) && IntraAllowed(L) &&
        IntraWinsFast(t, miRow, miCol, bsl, cost))
      return;
  } else if (AboveInterLayerThreshold(L, cost, bsl) &&
             InterLayerWinsFast(t, miRow, miCol, bsl, &c, cost)) {
    return;
  }
  SetInterCuOfSpeed(t, miRow, miCol, bsl, &c);
}

// Inter frames at speed levels above 0: 8x8 vectors from the fast search
// (still units none), merged bottom-up into 16x16, 32x32 and 64x64 blocks
// where one vector costs less than the quarters, then each planned block
// coded.
void FastInterFrame(TileCoder* t, JexVp9EncSbWorkspace* ws, uint32_t miRow, uint32_t miCol) {
  JexVp9EncSLyrData* L = t->L;
  JexVp9EncInterCandidate* cand = ws->candidates;
  uint8_t* planned = ws->depthMap;
  uint32_t cost[64] = {};
  memset(planned, 0xFF, 64);
  memset(cand, 0, sizeof ws->candidates);
  bool covered[64] = {};
  const uint32_t lambda = L->lambdaTable[L->baseQ];
  if (L->tools.quietPlan != 0) PlanQuietBlocks(t, miRow, miCol, ws, cost, covered);
  for (uint32_t z = 0; z < 64; ++z) {
    const uint32_t u = kJexVp9EncZOrder[z];
    const uint32_t r = miRow + (u >> 3), c = miCol + (u & 7);
    if (r >= L->miRows || c >= L->miCols || covered[u] || planned[u] != 0xFF) continue;
    planned[u] = 3;
    if (StillUnit(L, r, c)) {
      cand[u].still = 1;
      if ((z & 3) == 0 && InsidePicture(L, r, c, 1)) {
        planned[u] = 2;
        covered[u + 1] = covered[u + 8] = covered[u + 9] = true;
      }
      continue;
    }
    const UnitNeighbours n = NeighboursOf(t, ws, u, r, c);
    JexVp9Mv analysis;
    const bool haveAnalysis = AnalysisVector(L, r, c, &analysis);
    cost[u] = JexVp9EncMotionSearch8x8_(t, r, c, n.haveAbove ? &n.above : nullptr,
                                        n.haveLeft ? &n.left : nullptr,
                                        haveAnalysis ? &analysis : nullptr, lambda, &cand[u]);
  }
  auto plannedAll = [&](uint32_t u, uint32_t half, uint8_t depth) {
    return planned[u] == depth && planned[u + half] == depth && planned[u + 8 * half] == depth &&
           planned[u + 8 * half + half] == depth;
  };
  auto merge = [&](uint32_t u, uint32_t half, uint32_t bsl) {
    const uint32_t r = miRow + (u >> 3), c = miCol + (u & 7);
    const uint32_t q[4] = {u, u + half, u + 8 * half, u + 8 * half + half};
    const uint8_t depth = (uint8_t)(3 - bsl);
    const uint32_t still =
        cand[q[0]].still + cand[q[1]].still + cand[q[2]].still + cand[q[3]].still;
    if (!plannedAll(u, half, (uint8_t)(depth + 1))) return;
    if (still == 4 && bsl > 1) {
      planned[u] = depth;
      planned[q[1]] = planned[q[2]] = planned[q[3]] = 0xFF;
      return;
    }
    if (still != 0) return;
    const JexVp9Mv vectors[4] = {cand[q[0]].mv, cand[q[1]].mv, cand[q[2]].mv, cand[q[3]].mv};
    const UnitNeighbours n = NeighboursOf(t, ws, u, r, c);
    const uint64_t threshold =
        (uint64_t)cost[q[0]] + cost[q[1]] + cost[q[2]] + cost[q[3]] + 4 * (uint64_t)lambda;
    JexVp9EncInterCandidate m = cand[u];
    uint32_t merged;
    if (!JexVp9EncMotionSearchMerged_(t, n.haveAbove ? &n.above : nullptr,
                                      n.haveLeft ? &n.left : nullptr, vectors, r, c, bsl, lambda,
                                      threshold, &m, &merged))
      return;
    planned[u] = depth;
    planned[q[1]] = planned[q[2]] = planned[q[3]] = 0xFF;
    cand[u] = m;
    cost[u] = merged;
    // The merged vector where the later searches read their neighbours.
    const uint32_t n8 = 1u << bsl, row = u >> 3, col = u & 7;
    for (uint32_t i = 0; i < n8; ++i)
      for (uint32_t j = 0; j < n8; ++j)
        if (i + j > 0 && (bsl == 1 || i == n8 - 1 || j == n8 - 1))
          cand[(row + i) * 8 + col + j].mv = m.mv;
  };
  for (uint32_t z = 0; z < 64 && L->largestMerge >= 1; z += 4) {
    const uint32_t u = kJexVp9EncZOrder[z];
    if (InsidePicture(L, miRow + (u >> 3), miCol + (u & 7), 1)) merge(u, 1, 1);
  }
  for (uint32_t z = 0; z < 64 && L->largestMerge >= 2; z += 16) {
    const uint32_t u = kJexVp9EncZOrder[z];
    if (InsidePicture(L, miRow + (u >> 3), miCol + (u & 7), 2)) merge(u, 2, 2);
  }
  if (L->largestMerge >= 3 && InsidePicture(L, miRow, miCol, 3)) merge(0, 4, 3);
  for (uint32_t z = 0; z < 64; ++z) {
    const uint32_t u = kJexVp9EncZOrder[z];
    if (planned[u] > 3) continue;
    const uint32_t r = miRow + (u >> 3), c = miCol + (u & 7), bsl = 3u - planned[u];
    if (cand[u].still)
      CodeStillBlock(t, r, c, bsl);
    else
      FastInterBlock(t, r, c, bsl, cand[u].mv, cost[u]);
  }
}

// A superblock decided with the fast searches (speed levels above 0).
JexVp9Sts JexVp9EncSbDecideFast_(JexVp9EncThreadCtx* ctx) {
  TileCoder* t = (TileCoder*)ctx->coder;
  JexVp9EncSLyrData* L = t->L;
  const uint32_t miRow = (uint32_t)ctx->sbRow * 8, miCol = (uint32_t)ctx->sbCol * 8;
  JexVp9EncSbWorkspace* ws = &ThreadScratch()->workspace;
  SbContexts kept;
  KeepContexts(t, miCol, &kept, false);
  if (L->reference == nullptr || KeyPictureFrame(L))
    FastKeyFrame(t, ws, miRow, miCol);
  else
    FastInterFrame(t, ws, miRow, miCol);
  KeepContexts(t, miCol, &kept, true);
  if (ctx->item->wavefront->counting) JexVp9EncCountSuperblock_(t, miRow, miCol);
  WritePartition(t, miRow, miCol, 3);
  return t->symbols->failed ? JEX_VP9_STS_OUTPUT_MEMORY : JEX_VP9_STS_OK;
}

// A block of the guided decision whose co-located coarse block is inter
// with vector v (in this layer's eighths): the zero vector as it is; a
// 16x16 block whose quarters the fast search finds moving apart is split
// into four 8x8 blocks with their own vectors (not at speed level 3);
// else the block keeps v, checked at sub-pixel positions.
void GuidedInterBlock(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl,
                      const JexVp9Mv& v, uint8_t coarseSkip) {
  JexVp9EncSLyrData* L = t->L;
  if (v.col == 0 && v.row == 0) {
    // Skipped where the coarse block was and this layer's own statistics
    // see no change: at twice the size, the detail the coarse block had
    // no residual for is rarely without one (a skip copied from it alone
    // cost 7 dB of luma on a moving test card).
    bool skip = coarseSkip != 0 && StillUnit(L, miRow, miCol);
    if (L->index == 0) {
      // The analysis layer guides the base layer: skip still blocks above
      // temporal layer 0.
      const uint32_t r2 = std::min((miRow + (1u << bsl)) / 2, L->mb16Rows - 1);
      const uint32_t c2 = std::min((miCol + (1u << bsl)) / 2, L->mb16Cols - 1);
      skip = L->temporalLayer > 0 && StillUnit(L, miRow, miCol) &&
             (L->blockStats[(size_t)r2 * L->mb16Cols + c2].flags & 7) == 7;
    }
    CodeZeroMvBlock(t, miRow, miCol, bsl, skip);
    return;
  }
  if (L->tools.guidedSplit != 0 && bsl == 1 && miRow > 0 && miCol > 0 && miRow + 2 < L->miRows &&
      miCol + 2 < L->miCols) {
    const uint32_t lambda = L->lambdaTable[L->baseQ];
    JexVp9EncInterCandidate q[4];
    uint32_t cost[4];
    bool split = false;
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t r = miRow + (k >> 1), c = miCol + (k & 1);
      JexVp9Mv above, left;
      bool haveAbove = true, haveLeft = true;
      if (k >= 2)
        above = q[k - 2].mv;
      else
        haveAbove = RecordVector(L, r - 1, c, 2, &above);
      if (k & 1)
        left = q[k - 1].mv;
      else
        haveLeft = c > t->miColStart && RecordVector(L, r, c - 1, 1, &left);
      memset(&q[k], 0, sizeof q[k]);
      cost[k] = JexVp9EncMotionSearch8x8_(t, r, c, haveAbove ? &above : nullptr,
                                          haveLeft ? &left : nullptr, &v, lambda, &q[k]);
      split = split || std::abs(q[k].mv.col - v.col) >= 16 || std::abs(q[k].mv.row - v.row) >= 16;
    }
    if (split) {
      for (uint32_t k = 0; k < 4; ++k)
        CodeSearchedBlock(t, miRow + (k >> 1), miCol + (k & 1), 0, q[k].mv, cost[k]);
      return;
    }
  }
  CodeSearchedBlock(t, miRow, miCol, bsl, v, UINT32_MAX);
}

// A superblock decided from the layer below's decisions (its partition
// one size up, its vectors doubled), searching only where its blocks'
// quarters may move apart.
JexVp9Sts JexVp9EncSbDecideGuided_(JexVp9EncThreadCtx* ctx) {
  TileCoder* t = (TileCoder*)ctx->coder;
  JexVp9EncSLyrData* L = t->L;
  const JexVp9EncSLyrData* C = L->lower;
  const uint32_t miRow = (uint32_t)ctx->sbRow * 8, miCol = (uint32_t)ctx->sbCol * 8;
  SbContexts kept;
  KeepContexts(t, miCol, &kept, false);
  WalkBlocksInZOrder(L, miRow, miCol, [t, L, C](uint32_t z, uint32_t r, uint32_t c) {
    const size_t at = (size_t)std::min(r / 2, C->miRows - 1) * C->gridStride +
                      std::min(c / 2, C->miCols - 1);
    const JexVp9EncCuInfo& cm = C->modes[at];
    const JexVp9EncCuMotion& cmo = C->motion[at];
    const uint32_t coarseBsl = cm.blockSize >= 3 ? (cm.blockSize - 3u) / 3u : 0;
    const uint32_t bsl = FittingBlock(L, z, r, c, std::min(3u, coarseBsl + 1));
    if (cmo.refFrame[0] == 1) {
      const JexVp9Mv& cv = cmo.mv[3][0];
      const JexVp9Mv v = {(int16_t)std::clamp(2 * cv.col, -16383, 16383),
                          (int16_t)std::clamp(2 * cv.row, -16383, 16383)};
      GuidedInterBlock(t, r, c, bsl, v, cm.skip);
    } else if (GuidedInterLayerBlock(t, r, c, bsl)) {
    } else if (IntraAllowed(L) && IntraWinsFast(t, r, c, bsl, UINT32_MAX)) {
      // Intra where the layer below is: the partition search in simple
      // mode with no candidate to beat, its kept partition finished.
    } else {
      // No intra segment: the block's own search from the zero vector.
      JexVp9EncInterCandidate q;
      memset(&q, 0, sizeof q);
      const uint32_t cost = JexVp9EncMotionSearch8x8_(t, r, c, nullptr, nullptr, nullptr,
                                                      L->lambdaTable[L->baseQ], &q);
      CodeSearchedBlock(t, r, c, bsl, q.mv, bsl == 0 ? cost : UINT32_MAX);
    }
    return bsl;
  });
  KeepContexts(t, miCol, &kept, true);
  if (ctx->item->wavefront->counting) JexVp9EncCountSuperblock_(t, miRow, miCol);
  WritePartition(t, miRow, miCol, 3);
  return t->symbols->failed ? JEX_VP9_STS_OUTPUT_MEMORY : JEX_VP9_STS_OK;
}

// A superblock of an unchanged picture above temporal layer 0: the
// largest blocks that fit, each skipped from LAST with the zero vector
// (what the frame's only segment forces).
JexVp9Sts JexVp9EncSbDecideSkipped_(JexVp9EncThreadCtx* ctx) {
  TileCoder* t = (TileCoder*)ctx->coder;
  JexVp9EncSLyrData* L = t->L;
  const uint32_t miRow = (uint32_t)ctx->sbRow * 8, miCol = (uint32_t)ctx->sbCol * 8;
  SbContexts kept;
  KeepContexts(t, miCol, &kept, false);
  WalkBlocksInZOrder(L, miRow, miCol, [t, L](uint32_t z, uint32_t r, uint32_t c) {
    const uint32_t bsl = FittingBlock(L, z, r, c, 3);
    CodeZeroMvBlock(t, r, c, bsl, true);
    return bsl;
  });
  KeepContexts(t, miCol, &kept, true);
  if (ctx->item->wavefront->counting) JexVp9EncCountSuperblock_(t, miRow, miCol);
  WritePartition(t, miRow, miCol, 3);
  return t->symbols->failed ? JEX_VP9_STS_OUTPUT_MEMORY : JEX_VP9_STS_OK;
}

// A variant with its work counted: the samples it compared and
// the superblocks it decided go to the layer's sums.
template <JexVp9Sts (*Decide)(JexVp9EncThreadCtx*)>
JexVp9Sts CountedSbDecide(JexVp9EncThreadCtx* ctx) {
  JexVp9EncSLyrData* L = ((TileCoder*)ctx->coder)->L;
  const uint64_t before = tDecisionWork;
  const JexVp9Sts sts = Decide(ctx);
  __atomic_fetch_add(&L->decisionWork, tDecisionWork - before, __ATOMIC_RELAXED);
  return sts;
}

}  // namespace

namespace jexvp9enc {

JexVp9EncSbFunction JexVp9EncSbDecideOf_(uint8_t variant) {
  switch (variant) {
    case kSbVariantFast: return &CountedSbDecide<JexVp9EncSbDecideFast_>;
    case kSbVariantGuided: return &CountedSbDecide<JexVp9EncSbDecideGuided_>;
    case kSbVariantSkipped: return &CountedSbDecide<JexVp9EncSbDecideSkipped_>;
    default: return &CountedSbDecide<JexVp9EncSbDecideFull_>;
  }
}

}  // namespace jexvp9enc
