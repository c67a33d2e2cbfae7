// Private block coding of the VP9 encoder, shared by the superblock
// decisions, the bitstream writer and the symbol counting pass: contexts
// and neighbours, residual coding, intra and inter searches, and the walks
// over a block's coefficient tokens with their sinks.
#ifndef JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCBLOCKCODING_IMPL_H
#define JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCBLOCKCODING_IMPL_H

#include "jex/video/vp9/codec/common/jexvp9intra.h"
#include "jex/video/vp9/codec/encoder/jexvp9encfwdtransform.h"
#include "jex/video/vp9/codec/encoder/jexvp9encintrasearch.h"
#include "jex/video/vp9/codec/encoder/jexvp9encmotionsearch.h"
#include "jex/video/vp9/codec/encoder/jexvp9encratetables.h"
#include "jex/video/vp9/codec/encoder/jexvp9encstate_impl.h"
#include "jex/video/vp9/codec/encoder/jexvp9encwavefront.h"
#include "jex/video/vp9/codec/encoder/jexvp9encwriteblock.h"

namespace jexvp9enc {

// The quantisers of the calling thread at an AC rounding of the given
// sixteenths of the step (JexVp9QuantTableOfRounding_; 0: their own) while
// the scope lives, their own table back at its end.
class QuantRoundingScope {
 public:
  explicit QuantRoundingScope(uint32_t sixteenths) : set_(sixteenths != 0) {
    if (set_) JexVp9ActiveQuantTable = JexVp9QuantTableOfRounding_(sixteenths);
  }
  ~QuantRoundingScope() {
    if (set_) JexVp9ActiveQuantTable = &JexVp9QuantTable;
  }
  QuantRoundingScope(const QuantRoundingScope&) = delete;
  QuantRoundingScope& operator=(const QuantRoundingScope&) = delete;

 private:
  const bool set_;
};

// The squared error of an n x n block (n 4 to 32; any other n is read as
// n rows of 64 samples).
uint32_t BlockSse(const uint8_t* a, uint32_t aStride, const uint8_t* b, uint32_t bStride,
                  uint32_t n);
void WriteTreeLeaf(JexVp9EncSymbols* e, const int8_t* tree, const uint8_t* probs, int32_t leaf);
uint32_t TreeCost(const int8_t* tree, const uint8_t* probs, int32_t leaf);
// The format's default probabilities: every frame starts from them (no
// frame adapts them, each updates its own copy in its compressed header),
// and mode decision prices with them.
const JexVp9FrameContext* Defaults();
void WriteMv(JexVp9EncSymbols* e, const JexVp9FrameContext* fc, const JexVp9Mv& mv,
             const JexVp9Mv& reference);
// Clamped to the component rate table's reach: far vectors cost the most.
uint32_t MvCost(const JexVp9Mv& mv, const JexVp9Mv& reference);
bool SameMv(const JexVp9Mv& a, const JexVp9Mv& b);
// The rates the rate-distortion searches price vectors with, from the
// default probabilities every frame is decided with: mode rates per
// context, joints, and each component's rate for every difference a
// vector can code (the format's component 1 is the column, 0 the row).
const JexVp9EncMvRateView* EncoderMvRates();
GridNeighbours Neighbours(const JexVp9EncSLyrData* L, uint32_t miRow, uint32_t miCol,
                          bool haveAbove, bool haveLeft);
uint32_t IntraInterContext(const GridNeighbours& n);
// The first single-reference context where every inter block predicts
// from LAST: 4 when a neighbour is inter, else 2.
uint32_t LastRefContext(const GridNeighbours& n);
bool FullPelLegal(const SearchBlock& b, int32_t col, int32_t row);
JexVp9EncDistortionFunc SadOf(const JexVp9EncSLyrData* L, uint32_t log2);
// Whether the frame's blocks may predict from the layer below's picture of
// the same picture (with the zero vector, scaled up).
bool JexVp9EncInterLayerAvailable_(const JexVp9EncSLyrData* L);
// The whole block's inter prediction, luma and chroma, as a decoder makes
// it from the block's records, into the reconstruction.
void JexVp9InterPredictCu_(JexVp9EncSLyrData* L, uint32_t miRow, uint32_t miCol, uint32_t side,
                           const JexVp9EncCuInfo* info, const JexVp9EncCuMotion* motion);
SbScratch* ThreadScratch();
// The coefficient record of the superblock holding a unit.
JexVp9EncSbCoefs* SbCoefsOf(const JexVp9EncSLyrData* L, uint32_t miRow, uint32_t miCol);
PlaneCoefs PlaneCoefsOf(JexVp9EncSbCoefs* s, uint32_t plane);
// The largest transform a block of 8 << bsl allows (a lossless frame: 4x4).
uint32_t LargestTx(const JexVp9EncSLyrData* L, uint32_t bsl);
// The scan of a transform block: the intra luma mode's, else the DCT's.
void ScanOf(const JexVp9EncSLyrData* L, uint32_t plane, bool isInter, uint8_t mode, uint32_t txSize,
            const uint16_t** scan, const uint16_t** neighbours);
// The end of block: one past the last of the count non-zero levels in
// scan order (found from the start: coded levels crowd the low
// frequencies).
uint32_t EndOfBlock(const int16_t* levels, uint32_t pitch, uint32_t n, const uint16_t* scan,
                    uint32_t count);
BlockNonzero NonzeroAt(TileCoder* t, uint32_t miRow, uint32_t miCol);
// Codes one plane's transform blocks of a block of 8 << bsl at the luma
// transform size lumaTx (chroma: no larger than its block) into the
// superblock's record, reconstructing over the prediction; an intra block
// predicts each transform block first with the mode, from the edges a
// decoder sees. Whether any level is non-zero.
bool CodePlaneResidual(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl, uint32_t plane,
                       uint32_t lumaTx, bool isInter, uint8_t mode);
// Saves the block's reconstruction (luma and chroma) into the thread's
// save buffers, or restores it from them.
void SaveBlock(JexVp9EncSLyrData* L, uint32_t miRow, uint32_t miCol, uint32_t side, bool restore);
bool SegmentFeature(const JexVp9EncSLyrData* L, uint32_t segment, uint32_t feature);
// Whether the frame's blocks may be intra: always without segmentation,
// else only where the frame has an intra segment.
bool IntraAllowed(const JexVp9EncSLyrData* L);
// An unchanged picture above temporal layer 0 that predicts from its
// layer's earlier picture: every block skipped from LAST.
bool AllSkipFrame(const JexVp9EncSLyrData* L);
// The segmentation of the layer's next frame into its header and the
// roles (the frame's inter-layer mode set); rc gives the layer's lowest
// quantiser, below which the boost segment never goes.
void JexVp9EncSetupFrameSegmentation_(JexVp9EncSLyrData* L, const JexRC* rc);
// Block completion: the block's records over every unit it covers inside
// the frame, its writer contexts at its top-left unit, its quantiser in
// the map, its loop-filter edges, and the decision's skip and non-zero
// contexts past it.
void CompleteBlock(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl,
                   const JexVp9EncCuInfo& decided, const JexVp9EncCuMotion& motion,
                   const JexVp9EncInterCandidate* inter);
// The record of an intra block of 8 << bsl with luma mode mode.
void IntraRecords(uint32_t bsl, uint8_t mode, JexVp9EncCuInfo* info, JexVp9EncCuMotion* motion);
// The intra modes of a whole block by their prediction error alone (sum of
// squared differences against the source); a 64x64 block, or one whose
// inter prediction leaves intra nothing to win (skip), keeps DC_PRED and
// the largest cost. Ties keep the lower mode. False: the winner is not
// left in the reconstruction, the residual coding predicts per transform
// block.
bool JexVp9EncIntraModeSearchFast_(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl,
                                   bool skip, uint32_t* bestCost, uint8_t* bestMode);
// The chroma of an intra block: DC_PRED, each transform block predicted
// and coded in turn. The block's skip flag: no level in luma (the record's
// skip as the luma coding left it) and none in chroma.
uint8_t JexVp9EncIntraChromaResidual_(TileCoder* t, JexVp9EncCuInfo* info, uint32_t miCol,
                                      uint32_t miRow, uint32_t bsl);
// The residual of an intra block with the modes of its record: luma at
// the largest transform the block allows, then, unless chromaHandled, the
// chroma. Sets the record's transform size and skip flag and returns it.
uint8_t JexVp9EncIntraResidual_(TileCoder* t, JexVp9EncCuInfo* info, uint32_t miCol, uint32_t miRow,
                                uint32_t bsl, bool chromaHandled);
// Codes an intra block whose mode is chosen and completes it.
uint8_t JexVp9EncIntraFinish_(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl,
                              uint8_t mode);
// A block of an intra frame: its mode by the fast search, then its luma
// and chroma coded and the block completed. The skip flag.
uint8_t JexVp9EncIntraCodeBlockFast_(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl);
// The intra alternative of a block in an inter frame: the fast search's
// mode, priced by its prediction error and the bits of the intra flag and
// the mode (the largest cost when the search is skipped). The full
// variant searches intra partitions (below); this whole-block form is for
// the faster variants.
[[maybe_unused]] uint64_t JexVp9EncIntraPartitionSearch_(TileCoder* t, uint32_t miRow,
                                                         uint32_t miCol, uint32_t bsl, bool skip,
                                                         uint8_t* mode);
// The luma transform of an inter block of 8 << bsl whose prediction is in
// the reconstruction and saved (SaveBlock), and its luma coded at that
// size (*lumaCoded; *anyLuma: whether a level is non-zero). Where the
// frame chooses the size per block, the sizes of JexVp9EncInterTrialSizes_
// are tried in turn (up to the first that leaves no level), each coded on
// the restored prediction and priced by
// its squared error and luma token rate at the block quantiser's second
// lambda (halved in temporal layer 0); otherwise the largest size is
// coded. The chosen size's luma distortion and token rate (1/512 bit) go
// to the outputs given; *weighed (when given) says whether sizes were
// tried, so that without distortion the rate is the chosen size's then
// (and 0 else).
uint32_t JexVp9EncInterResidualRd_(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl,
                                   uint8_t mode, bool* lumaCoded, bool* anyLuma,
                                   uint32_t* distortion, uint32_t* rate, bool* weighed = nullptr);
// The record of an inter candidate of a (8 << bsl)-sample block (its
// reference frame, the regular filter, its mode and vector on every
// quarter) into *info and *motion, and its prediction into the
// reconstruction.
void PredictInterCandidate(JexVp9EncSLyrData* L, uint32_t miRow, uint32_t miCol, uint32_t bsl,
                           const JexVp9EncInterCandidate* inter, JexVp9EncCuInfo* info,
                           JexVp9EncCuMotion* motion);
// Codes an inter block from LAST with its candidate at rate-distortion
// cost (the transform size tried where the frame chooses it per block).
uint8_t JexVp9EncSetInterCuRd_(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl,
                               const JexVp9EncInterCandidate* inter);
// Codes a block predicted from the layer below (its candidate from
// JexVp9EncInterLayerCost_: the zero vector) with the reference frame
// that names it; nothing without the layer below's picture.
uint8_t JexVp9EncSetInterLayerCu_(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl,
                                  const JexVp9EncInterCandidate* inter);
// The candidate vectors of a square block of 8 << bsl against LAST as a
// decoder lists them (nearest, near, the reference of a new vector) and
// its mode context; leaves the block's own records as a decoder holds
// them while it reads vectors.
void JexVp9FindMvRefs_(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl,
                       JexVp9EncInterCandidate* c);
// The luma of a block of 8 << bsl predicted from the layer below's
// picture, scaled up, with the zero vector (pitch 64); false when the
// frame has no such picture.
bool PredictInterLayerLuma(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl,
                           uint8_t* luma);
// The block predicted from the layer below, scaled up: the zero vector
// alone from the reference that names it, priced by its luma error (sse;
// 0x7FFFFFFF, losing every comparison, when the frame has no picture of
// the layer below) and the ZEROMV bits at the candidate's mode context.
void JexVp9EncInterLayerCost_(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl,
                              JexVp9EncInterCandidate* c);
// The search of a block of 8 << bsl: its source and reference.
SearchBlock SearchBlockOf(const JexVp9EncSLyrData* L, uint32_t miRow, uint32_t miCol, uint32_t bsl,
                          const JexVp9Mv& predicted);
SearchBuffers* ThreadSearchBuffers();
// The block's mode among NEARESTMV, NEARMV, ZEROMV and, when the search
// found one (haveNew), NEWMV with the searched vector: each distinct
// vector predicted at its sub-pixel position and priced by its luma error
// and the bits of its mode and vector.
void JexVp9EncSubPelCandidates_(const JexVp9EncSLyrData* L, const SearchBlock& b,
                                const JexVp9Mv& searched, bool haveNew, JexVp9EncInterCandidate* c,
                                const KnownSse* known = nullptr);
// The rate-distortion cost a candidate is compared with: squared error and
// lambda times the rate.
[[maybe_unused]] uint64_t CandidateCost(const JexVp9EncSLyrData* L,
                                        const JexVp9EncInterCandidate& c);
// The inter candidate of a square block of 8 << bsl against LAST:
// NEARESTMV, NEARMV, ZEROMV, or NEWMV from the full-pixel search started
// at the cheapest of those vectors and the given starts (whole pixels,
// skipped where they repeat a neighbour's vector or zero), rangeOverride
// rounds when not 0, refined to a quarter sample; each priced by its luma
// prediction error and the bits of its mode and vector.
void JexVp9EncInterModeSearchRd_(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl,
                                 const JexVp9Mv* starts, uint32_t startCount, int16_t rangeOverride,
                                 JexVp9EncInterCandidate* c);
// The superblock's partition by the variance of its source: from 64x64
// down, a block is planned whole when its luma variance stays within a
// small part of the quantiser step (at 8x8 always); blocks that do not fit
// in the picture are split. Fills the workspace's depth map (0xFF inside a
// planned block) and clears its split map.
void JexVp9EncVariancePartition_(const JexVp9EncSLyrData* L, uint32_t miRow, uint32_t miCol,
                                 JexVp9EncSbWorkspace* ws);
// The intra partition search of a block of 8 << bsl lying inside the
// picture (bsl 0 the 8x8 search alone): each level decided as soon as its
// four quarters are, in Z order; a 64x64 block is never one intra block,
// its cost the sum of its four 32x32 results. Leaves the kept partition
// in search with its luma coded; the cost, its rate to *rate. A caller
// for whom intra loses at any cost of at least lostAt learns no more than
// that: a 64x64 search whose first quarters already cost that much ends
// there (the quarters' results only add up), its partial cost returned.
uint64_t JexVp9EncIntraPartitionSearch_(TileCoder* t, JexVp9EncIntraSearch* search, uint32_t miRow,
                                        uint32_t miCol, uint32_t bsl, bool rdMode, uint32_t* rate,
                                        uint64_t lostAt = UINT64_MAX);
// Finishes the partition the intra search kept in the block of 8 << bsl:
// every leaf inside the picture, in Z order, gets its records, its chroma
// coded and its completion.
void JexVp9EncIntraFinish_(TileCoder* t, const JexVp9EncIntraSearch* search, uint32_t miRow,
                           uint32_t miCol, uint32_t bsl);
// An 8x8 block of an intra frame: whole with the fast search's mode, or as
// four 4x4 blocks with modes of their own where that costs less in luma
// squared error and bits (partition, modes, tokens); chroma is coded the
// same either way. Completes the block.
void JexVp9EncIntraCodeUnit8x8_(TileCoder* t, uint32_t miRow, uint32_t miCol);
// Writes the partition tree of a decided square block of 8 << bsl: whole
// where the records hold a block of that size at its top-left unit.
void WritePartition(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl);
void KeepContexts(TileCoder* t, uint32_t miCol, SbContexts* s, bool restore);
// The above contexts over the tile's columns, cleared before its first
// superblock row.
void JexVp9ResetAboveContexts(JexVp9EncThreadCtx* ctx);
// The left contexts, cleared at the start of every superblock row.
void JexVp9ResetLeftContexts(JexVp9EncThreadCtx* ctx);
// The tokens of one transform block with end of block eob: the block in
// its size's total; an end-of-block check at the start and after every
// non-zero token, each token in the model and the full counts of its band
// and context, the end of block unless the block is full. The totals
// count transform blocks, not the blocks that hold them: a size whose
// updates are skipped for want of blocks really has few (a 64x64 block of
// 4x4 transforms codes 384 of them).
void JexVp9EncCountTxBlockTokens_(CountSink* sink, const JexVp9FrameContext*, uint32_t plane,
                                  bool inter, uint32_t txSize, const int16_t* levels,
                                  uint32_t levelStride, const uint16_t* scan,
                                  const uint16_t* neighbours, uint32_t ctx, uint32_t eob);
// Counts the decided superblock at (miRow, miCol), leaving the writer's
// contexts as they were.
void JexVp9EncCountSuperblock_(TileCoder* t, uint32_t miRow, uint32_t miCol);
// A key picture's layer frame: a key frame, or above layer 0 a frame that
// predicts only from the layer below.
bool KeyPictureFrame(const JexVp9EncSLyrData* L);

// The coefficient tokens of one transform block with the probabilities
// of fc, walked once for the writer and once for the rate estimate: Sink
// takes the coded symbols with where their probabilities are. The walk
// ends at eob; with kToCount eob is the block's count of non-zero levels
// instead, and the walk ends after the last of them (finding the end on
// the way rather than by a walk of its own before).
template <typename Sink, bool kToCount = false>
void JexVp9EncWriteTxBlockTokens_(Sink* e, const JexVp9FrameContext* fc, uint32_t plane, bool inter,
                                  uint32_t txSize, const int16_t* levels, uint32_t levelStride,
                                  const uint16_t* scan, const uint16_t* neighbours, uint32_t ctx,
                                  uint32_t eob) {
  const uint32_t log2n = 2 + txSize;
  const uint32_t maxEob = 16u << (2 * txSize);
  const uint8_t* bands = txSize == 0 ? JexVp9CoefbandTrans4x4 : JexVp9CoefbandTrans8x8Plus;
  const uint8_t(*probs)[6][3] = fc->coef[txSize][plane > 0][inter];
  uint8_t tokenCache[1024];
  auto raster = [log2n](uint16_t pos) { return ((uint32_t)(pos >> 8) << log2n) + (pos & 0xFF); };
  bool afterZero = false;
  uint32_t c = 0, remaining = eob;
  for (; kToCount ? remaining != 0 && c < maxEob : c < eob; ++c) {
    const uint8_t* p = probs[bands[c]][ctx];
    const uint32_t at = raster(scan[c]);
    const int32_t level = levels[(size_t)(scan[c] >> 8) * levelStride + (scan[c] & 0xFF)];
    if (!afterZero) e->Bool(1, &p[0]);
    if (level == 0) {
      e->Bool(0, &p[1]);
      tokenCache[at] = 0;
      afterZero = true;
    } else {
      e->Bool(1, &p[1]);
      const uint32_t magnitude = (uint32_t)(level < 0 ? -level : level);
      uint32_t token;
      if (magnitude == 1) {
        token = 1;
        e->Bool(0, &p[2]);
      } else {
        e->Bool(1, &p[2]);
        if (magnitude <= 4) {
          token = magnitude;
        } else {
          token = 10;
          for (uint32_t k = 0; k < 5; ++k)
            if (magnitude < (uint32_t)kJexVp9TokenCategoryBase[k + 1]) {
              token = 5 + k;
              break;
            }
        }
        static constexpr int8_t kTree[16] = {2, 6, -2, 4, -3, -4, 8, 10,
                                             -5, -6, 12, 14, -7, -8, -9, -10};
        e->Tail(kTree, &p[2], kTokenPath[token][0], kTokenPath[token][1]);
        if (token >= 5) JexVp9WriteTokenExtraBits(e, token, magnitude);
      }
      e->Bit(level < 0);
      tokenCache[at] = kEnergyClass[token];
      afterZero = false;
      if (kToCount) --remaining;
    }
    if (c + 1 < maxEob) {
      const uint32_t next = raster(scan[c + 1]);
      ctx = (1 + tokenCache[neighbours[2 * next]] + tokenCache[neighbours[2 * next + 1]]) >> 1;
    }
  }
  if (c < maxEob) e->Bool(0, &probs[bands[c]][ctx][0]);
}

// One transform block's tokens into a sink, count its non-zero levels:
// the writer's walk to the last of them; a counting sink counts them
// through the counting pass's own routine (found by argument lookup where
// the block walks are instantiated).
template <typename Sink>
void TxBlockTokens(Sink* sink, const JexVp9FrameContext* fc, uint32_t plane, bool inter,
                   uint32_t txSize, const int16_t* levels, uint32_t levelStride,
                   const uint16_t* scan, const uint16_t* neighbours, uint32_t ctx, uint32_t count) {
  JexVp9EncWriteTxBlockTokens_<Sink, true>(sink, fc, plane, inter, txSize, levels, levelStride,
                                           scan, neighbours, ctx, count);
}

// The tile's symbol record as a token sink.
struct WriterSink {
  JexVp9EncSymbols* s;
  void Bool(uint32_t bit, const uint8_t* p) { JexVp9EncSymbolsBool(s, bit, p); }
  void Bit(uint32_t bit) { JexVp9EncSymbolsLiteral(s, bit, 128); }
  void Tail(const int8_t* tree, const uint8_t* pivot, uint32_t bits, uint32_t n) {
    JexVp9EncSymbolsTail(s, tree, pivot, bits, n);
  }
};

// The tile's symbol record as a token sink over room reserved ahead for
// a whole transform block: each symbol stored at a pointer held in a
// register, without the record's check for room and its count through
// memory; the record's own keys (JexVp9EncSymbolKey_ and the rest).
struct ReservedWriterSink {
  uint16_t* at;
  const uint8_t* context;
  void Put(uint32_t key, uint32_t bit) { *at++ = (uint16_t)(key << 1 | bit); }
  void Bool(uint32_t bit, const uint8_t* p) { Put(JexVp9EncSymbolKey_(context, p), bit & 1); }
  void Bit(uint32_t bit) { Put(128, bit & 1); }
  void Tail(const int8_t* tree, const uint8_t* pivot, uint32_t bits, uint32_t n) {
    int32_t node = 0;
    for (int32_t i = (int32_t)n - 1; i >= 0; --i) {
      const uint32_t bit = (bits >> i) & 1;
      Put(JexVp9EncSymbolTailKey_(context, pivot, (uint32_t)node >> 1), bit);
      node = tree[node + (int32_t)bit];
    }
  }
};

// The most symbols one level of a transform block takes: the more-levels,
// zero and one flags, the token's tail beyond the pivot, the largest
// category's extra bits and the sign.
inline constexpr uint32_t kMostSymbolsOfALevel =
    3 + kTokenPath[10][1] + kJexVp9TokenCategoryBits[5] + 1;

// The writer's walk over one transform block with its worst case reserved
// in the record first (every level as large as can be, and the end of
// block): the record grows, if it must, once a block rather than at any
// symbol. Nothing is recorded when the room cannot be had (the record
// failed).
inline void TxBlockTokens(WriterSink* sink, const JexVp9FrameContext* fc, uint32_t plane,
                          bool inter, uint32_t txSize, const int16_t* levels,
                          uint32_t levelStride, const uint16_t* scan, const uint16_t* neighbours,
                          uint32_t ctx, uint32_t count) {
  JexVp9EncSymbols* s = sink->s;
  const size_t need = (size_t)(16u << (2 * txSize)) * kMostSymbolsOfALevel + 1;
  while (s->capacity - s->count < need)
    if (!JexVp9EncSymbolsGrow_(s)) return;
  ReservedWriterSink reserved{s->data + s->count, s->context};
  JexVp9EncWriteTxBlockTokens_<ReservedWriterSink, true>(&reserved, fc, plane, inter, txSize,
                                                         levels, levelStride, scan, neighbours,
                                                         ctx, count);
  s->count = (size_t)(reserved.at - s->data);
}

// The bits the symbols would cost, in 1/512 bit.
struct RateSink {
  uint32_t rate = 0;
  void Bool(uint32_t bit, const uint8_t* p) { rate += BitCost(bit, *p); }
  void Bit(uint32_t) { rate += 512; }
  void Tail(const int8_t* tree, const uint8_t* pivot, uint32_t bits, uint32_t n) {
    const uint8_t* probs = JexVp9Pareto8Full[*pivot - 1];
    int32_t node = 0;
    for (int32_t k = (int32_t)n - 1; k >= 0; --k) {
      const uint32_t b = (bits >> k) & 1;
      rate += BitCost(b, probs[node >> 1]);
      node = tree[node + (int32_t)b];
    }
  }
};

// A rate sink prices a transform block of the default probabilities (the
// decisions' own) from their token rate table, one look-up a level, the
// same sum as the bit by bit walk; other probabilities take the walk.
inline void TxBlockTokens(RateSink* sink, const JexVp9FrameContext* fc, uint32_t plane, bool inter,
                          uint32_t txSize, const int16_t* levels, uint32_t levelStride,
                          const uint16_t* scan, const uint16_t* neighbours, uint32_t ctx,
                          uint32_t count) {
  static const JexVp9FrameContext* const kDefaults = Defaults();
  if (fc == kDefaults) {
    sink->rate += JexVp9EncTokenRateToCount_(levels, levelStride, count, scan, neighbours, ctx,
                                             txSize + 2, plane, inter ? 1 : 0,
                                             JexVp9EncDefaultRateTables());
    return;
  }
  JexVp9EncWriteTxBlockTokens_<RateSink, true>(sink, fc, plane, inter, txSize, levels, levelStride,
                                               scan, neighbours, ctx, count);
}

// The samples the calling thread's decisions compared (in sums of
// squared differences and the searches' SADs): the work a speed level
// saves, read around each superblock.
inline thread_local uint64_t tDecisionWork = 0;

// The neighbours' records a block's contexts read: above and left of its
// top-left 8x8 block, null where the frame or the tile ends.
struct GridNeighbours {
  const JexVp9BlockModeInfo* aboveMode;
  const JexVp9BlockModeInfo* leftMode;
  const JexVp9BlockMotion* above;
  const JexVp9BlockMotion* left;
};

// The block a search reads: its source, the reference plane (borders
// extended), the picture's visible size, its side and position, the weight
// of the vector distance and the vector that distance is measured from.
struct SearchBlock {
  const uint8_t* source;
  uint32_t sourceStride;
  const uint8_t* reference;  // plane origin, borders extended
  uint32_t referenceStride;
  int32_t width, height;  // the reference's visible size
  int32_t size;           // block side
  int32_t x, y;           // block position
  uint32_t lambda;
  JexVp9Mv predicted;
};

// Intermediate rows of the interpolation: a 64-wide block at scale 2.
constexpr uint32_t kIntermediateStride = 128;
constexpr uint32_t kIntermediateRows = 144;

// The buffers a thread decides superblocks with: the superblock's plan,
// and the saved pixels of one candidate (luma pitch 64, chroma 32) at the
// block's place within the superblock.
struct SbScratch {
  JexVp9EncSbWorkspace workspace;
  alignas(32) uint8_t saveY[64 * 64];
  alignas(32) uint8_t saveU[32 * 32];
  alignas(32) uint8_t saveV[32 * 32];
  alignas(32) int16_t residual[32 * 32];
  alignas(32) int16_t dequantised[32 * 32];
  // The luma of the best transform size so far where a later size is
  // tried: its reconstruction, levels and the count of each transform
  // block, in block order (KeptLuma).
  alignas(32) uint8_t keptY[64 * 64];
  alignas(32) int16_t keptLevels[64 * 64];
  int16_t keptCounts[16 * 16];
};

// One plane's part of a superblock's coefficient record.
struct PlaneCoefs {
  int16_t* levels;
  int16_t* counts;
  uint32_t pitch;       // of the levels
  uint32_t countPitch;  // of the counts
};

// The tokens of every transform block of a decided block in coding order,
// from the superblock's record, with the non-zero contexts at above and
// left (per plane, the block's first entry), which the walk updates.
template <typename Sink>
void JexVp9EncWriteBlockTokens_(Sink* sink, const JexVp9FrameContext* fc,
                                const JexVp9EncSLyrData* L, uint32_t miRow, uint32_t miCol,
                                uint32_t bsl, uint32_t lumaTx, bool isInter, uint8_t mode,
                                uint8_t* const* above, uint8_t* const* left,
                                uint32_t planeEnd = 3, uint32_t planeBegin = 0) {
  JexVp9EncSbCoefs* coefs = SbCoefsOf(L, miRow, miCol);
  const uint32_t n4 = 2u << bsl;
  for (uint32_t plane = planeBegin; plane < planeEnd; ++plane) {
    const uint32_t ss = plane > 0 ? 1 : 0;
    const uint32_t txSize = plane == 0 ? lumaTx : std::min(lumaTx, bsl);
    const uint32_t step = 1u << txSize, n4w = n4 >> ss;
    const PlaneCoefs pc = PlaneCoefsOf(coefs, plane);
    const uint32_t x4 = ((miCol & 7) * 2) >> ss, y4 = ((miRow & 7) * 2) >> ss;
    const uint16_t* scan;
    const uint16_t* neighbours;
    ScanOf(L, plane, isInter, mode, txSize, &scan, &neighbours);
    uint8_t* a = above[plane];
    uint8_t* l = left[plane];
    for (uint32_t row = 0; row < n4w; row += step)
      for (uint32_t col = 0; col < n4w; col += step) {
        uint32_t aboveNz = 0, leftNz = 0;
        for (uint32_t i = 0; i < step; ++i) {
          aboveNz |= a[col + i];
          leftNz |= l[row + i];
        }
        const int16_t* levels = pc.levels + (size_t)(y4 + row) * 4 * pc.pitch + (x4 + col) * 4;
        const uint32_t count = (uint32_t)pc.counts[(y4 + row) * pc.countPitch + x4 + col];
        TxBlockTokens(sink, fc, plane, isInter, txSize, levels, pc.pitch, scan, neighbours,
                      (aboveNz != 0) + (leftNz != 0), count);
        memset(a + col, count > 0, step);
        memset(l + row, count > 0, step);
      }
  }
}

// The non-zero contexts of a block: the frame's above flags and the row's
// left flags at the block, per plane.
struct BlockNonzero {
  uint8_t* above[3];
  uint8_t* left[3];
};

// Copies of a block's non-zero contexts for a rate walk that must not
// change them.
struct NonzeroCopy {
  uint8_t above[3][16], left[3][16];
  uint8_t* aboveAt[3];
  uint8_t* leftAt[3];
  NonzeroCopy(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl) {
    const BlockNonzero b = NonzeroAt(t, miRow, miCol);
    for (uint32_t plane = 0; plane < 3; ++plane) {
      const uint32_t n = (2u << bsl) >> (plane > 0 ? 1 : 0);
      memcpy(above[plane], b.above[plane], n);
      memcpy(left[plane], b.left[plane], n);
      aboveAt[plane] = above[plane];
      leftAt[plane] = left[plane];
    }
  }
};

// The predictor's buffers of a search.
struct SearchBuffers {
  uint8_t prediction[64 * 65];
  uint8_t intermediate[kIntermediateStride * kIntermediateRows];
};

// ---- Rate-distortion search: reuse ----
// The squared errors of the neighbours' predictions the new vector's
// search made for its bar: the mode choice that follows prices the same
// vectors by squared error, and takes them from here instead of
// predicting them again (only vectors the clamp left as they were, which
// the choice predicts unclamped).
struct KnownSse {
  JexVp9Mv mv[3];
  uint32_t sse[3];
  uint32_t count;
};

// Codes the luma of an 8x8 unit as four 4x4 blocks in raster order into
// the superblock's record, each predicted from the edges a decoder sees
// (the blocks of the unit coded before it among them) with the candidate
// mode of least cost. costOf(b) gives block b's pricing, called once the
// modes of the blocks before it stand in modes: a function of a mode, its
// prediction (pitch 4) and the source that returns the cost and writes its
// rate. The chosen modes go to modes, the sums of their costs and rates to
// *cost and *rate. Whether any level is non-zero.
template <typename CostOf>
bool CodeLuma4x4Blocks(TileCoder* t, uint32_t miRow, uint32_t miCol, uint8_t* modes,
                       CostOf costOf, uint64_t* cost, uint32_t* rate) {
  JexVp9EncSLyrData* L = t->L;
  SbScratch* sc = ThreadScratch();
  const PlaneCoefs pc = PlaneCoefsOf(SbCoefsOf(L, miRow, miCol), 0);
  const uint32_t x4 = (miCol & 7) * 2, y4 = (miRow & 7) * 2;
  uint32_t stride;
  uint8_t* base = ReconPlane(L, 0, &stride);
  const uint32_t fw = L->miCols * 8, fh = L->miRows * 8;
  const bool haveAbove = miRow > 0, haveLeft = miCol > t->miColStart;
  const uint8_t q = L->baseQ;
  bool any = false;
  *cost = 0;
  *rate = 0;
  for (uint32_t b = 0; b < 4; ++b) {
    const uint32_t row = b >> 1, col = b & 1;
    const uint32_t px = miCol * 8 + col * 4, py = miRow * 8 + row * 4;
    uint8_t* dst = base + (size_t)py * stride + px;
    const uint8_t* s = L->source[0] + (size_t)py * L->sourceStride[0] + px;
    // The right column's above-right samples lie in the unit to the right,
    // which a decoder has not reconstructed yet.
    const bool aboveRight = col == 0;
    const uint32_t aboveCount =
        row > 0 || haveAbove ? std::min(aboveRight ? 8u : 4u, fw - px) : 0;
    const uint32_t leftCount = col > 0 || haveLeft ? std::min(4u, fh - py) : 0;
    const auto candidateCost = costOf(b);
    alignas(16) uint8_t prediction[16];
    uint64_t bestCost = UINT64_MAX;
    uint32_t bestRate = 0;
    uint8_t best = 0;
    for (uint8_t m : kCandidateModes) {
      JexVp9PredictIntra_(prediction, 4, dst, stride, 2, aboveCount, leftCount,
                          aboveRight ? 1 : 0, m);
      uint32_t r;
      const uint64_t c = candidateCost(m, prediction, s, &r);
      if (c < bestCost) {
        bestCost = c;
        bestRate = r;
        best = m;
      }
    }
    modes[b] = best;
    *cost += bestCost;
    *rate += bestRate;
    JexVp9PredictIntra_(dst, stride, dst, stride, 2, aboveCount, leftCount, aboveRight ? 1 : 0,
                        best);
    int16_t* levels = pc.levels + (size_t)(y4 + row) * 4 * pc.pitch + (x4 + col) * 4;
    uint32_t count = 0;
    JexVp9EncoderCodeBlockIntra_(s, L->sourceStride[0], dst, stride, sc->residual, 4, levels,
                                 pc.pitch, sc->dequantised, 4, 4, q, q, 1, best, &count);
    pc.counts[(y4 + row) * pc.countPitch + x4 + col] = (int16_t)count;
    any = any || count != 0;
  }
  return any;
}

// The contexts mode decision and the writer both walk over a superblock
// (skip and non-zero flags): the decision's walk is undone before the
// writer's, which sees them as they were.
struct SbContexts {
  uint8_t aboveNonzero[3][16];
  uint8_t aboveSkip[8];
  uint8_t leftNonzero[3][16];
  uint8_t leftSkip[8];
};

// Symbol counting. After a superblock is decided its blocks are counted
// into the thread's own record (cleared when the thread starts its rows,
// added into the frame's record under the thread lock when it ends): each
// symbol the frame will contain, by its family's context and value
// (partitions, skip flags, segment ids, modes, vectors, and per
// coefficient context the tokens and end-of-block checks, with the coded
// transform blocks of each size). The compressed header derives each probability's branches from
// them. The walk reads only the decided records and the superblock's
// levels, and moves the writer's contexts (partition, skip, non-zero
// flags) as the writer will; they are restored for the writer afterwards.
// The symbol record itself counts nothing. The is-inter, reference and
// transform-size choices are not counted: their probabilities keep their
// values.

// The block walks' sink for counting: each transform block goes to
// JexVp9EncCountTxBlockTokens_.
struct CountSink {
  JexVp9FrameCounts* counts;
};

inline void TxBlockTokens(CountSink* sink, const JexVp9FrameContext* fc, uint32_t plane, bool inter,
                          uint32_t txSize, const int16_t* levels, uint32_t levelStride,
                          const uint16_t* scan, const uint16_t* neighbours, uint32_t ctx,
                          uint32_t count) {
  JexVp9EncCountTxBlockTokens_(sink, fc, plane, inter, txSize, levels, levelStride, scan,
                               neighbours, ctx,
                               EndOfBlock(levels, levelStride, 4u << txSize, scan, count));
}

}  // namespace jexvp9enc

#endif
