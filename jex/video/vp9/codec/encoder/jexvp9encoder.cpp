#include "jex/video/vp9/codec/encoder/jexvp9encoder.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "jex/os/jexlog.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexthread.h"
#include "jex/utils/jexinittable.h"
#include "jex/video/vp9/codec/decoder/jexvp9decoder.h"
#include "jex/video/vp9/codec/common/jexblockmetric.h"
#include "jex/video/vp9/codec/common/jexvp9codingcontext.h"
#include "jex/video/vp9/codec/common/jexvp9entropytables_gen.h"
#include "jex/video/vp9/codec/common/jexvp9frameheader.h"
#include "jex/video/vp9/codec/common/jexvp9interpred.h"
#include "jex/video/vp9/codec/common/jexvp9intra.h"
#include "jex/video/vp9/codec/common/jexvp9loopfilter.h"
#include "jex/video/vp9/codec/common/jexvp9mvref.h"
#include "jex/video/vp9/codec/common/jexvp9probadaptation.h"
#include "jex/video/vp9/codec/common/jexvp9tables_gen.h"
#include "jex/video/vp9/codec/common/jexvp9transform.h"
#include "jex/video/vp9/codec/decoder/jexvp9dechdr.h"
#include "jex/video/vp9/codec/decoder/jexvp9dectables_gen.h"
#include "jex/video/vp9/codec/encoder/jexvp9bitwriter.h"
#include "jex/video/vp9/codec/encoder/jexvp9enccu.h"
#include "jex/video/vp9/codec/encoder/jexvp9encframe.h"
#include "jex/video/vp9/codec/encoder/jexvp9encframeheader.h"
#include "jex/video/vp9/codec/encoder/jexvp9encintrasearch.h"
#include "jex/video/vp9/codec/encoder/jexvp9encprobupdate.h"
#include "jex/video/vp9/codec/encoder/jexvp9encsse.h"
#include "jex/video/vp9/codec/encoder/jexvp9encsymbols.h"
#include "jex/video/vp9/codec/encoder/jexvp9encspatialgd.h"
#include "jex/video/vp9/codec/encoder/jexvp9encwavefront.h"
#include "jex/video/vp9/codec/encoder/jexvp9encworkers.h"
#include "jex/video/vp9/codec/encoder/jexvp9encwriteblock.h"
#include "jex/video/vp9/codec/encoder/jexvp9fwdtransform.h"
#include "jex/video/vp9/codec/encoder/jexvp9interlayer.h"
#include "jex/video/vp9/codec/encoder/jexvp9motiongrid.h"
#include "jex/video/vp9/codec/encoder/jexvp9motionsearch.h"
#include "jex/video/vp9/codec/encoder/jexvp9preanalysis.h"
#include "jex/video/codeccommon/jexscenechange.h"
#include "jex/video/vp9/codec/encoder/jexvp9ratecontrol.h"
#include "jex/video/vp9/codec/encoder/jexvp9ratetables.h"
#include "jex/video/vp9/codec/encoder/jexvp9txsize.h"
#include "jex/video/vp9/codec/encoder/jexvp9enclambda.h"

namespace {

JexLogCategory g_category = JEX_LOGCATEGORY_INVALID;
int32_t g_count = 0;

bool EncoderModuleInitialize_(void) {
  (void)JexVp9EncoderSettingsLog();
  (void)JexVp9EncoderStsLog();
  JexVp9EncoderInstallKernels();
  return true;
}
void EncoderModuleUninitialize_(void) {}

// The codec's common modules (kernel tables, tables, log) come up with the
// decoder module, which the encoder shares them with.
const JexInitTableEntry kTable[] = {
    {JexVp9DecoderInitialize, JexVp9DecoderUninitialize, "JexVp9Decoder"},
    {EncoderModuleInitialize_, EncoderModuleUninitialize_, "JexVp9Encoder"},
};

JexLogCategory Cat() {
  if (g_category == JEX_LOGCATEGORY_INVALID)
    g_category = JexLogRegisterCategoryWithGroups("JexVp9Encoder", "VP9 encoder related log",
                                                  "Codec,Video,VP9");
  return g_category;
}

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

}  // namespace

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
  TileOutput tiles[kMaxTiles];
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

namespace {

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

uint32_t PlaneCount(const JexVp9EncSLyrData* L, uint32_t plane, bool rows) {
  const uint32_t n = rows ? L->alignedHeight : L->alignedWidth;
  return plane == 0 ? n : n >> 1;
}

// Room a tile starts with: about a byte per sample, which few frames use
// up; the buffer doubles during coding when a block might not fit.
uint64_t TileStartSize(const JexVp9EncSLyrData* L, uint32_t miCols) {
  return (uint64_t)miCols * 8 * L->alignedHeight * 3 / 2 + 4096;
}

// Grows the buffer to at least need bytes (at least doubling it), keeping
// the first keep bytes.
bool EnsureTileRoom(TileOutput* t, uint64_t need, JexAllocator* a, uint64_t keep = 0) {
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

uint8_t* ReconPlane(JexVp9EncSLyrData* L, uint32_t plane, uint32_t* stride) {
  *stride = plane == 0 ? L->recon->lumaPitch : L->recon->chromaPitch;
  return plane == 0 ? L->recon->y : plane == 1 ? L->recon->u : L->recon->v;
}

// The cost of a bit in 1/512 bit: 512 log2(256 / p) for a 0 whose
// probability is p / 256.
uint32_t BitCost(uint32_t bit, uint8_t probability) {
  return JexVp9EncBitCosts()[bit ? 256 - probability : probability];
}

// The coefficient tokens of one transform block with the probabilities
// of fc, walked once for the writer and once for the rate estimate: Sink
// takes the coded symbols with where their probabilities are.
template <typename Sink>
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
  uint32_t c = 0;
  for (; c < eob; ++c) {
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
    }
    if (c + 1 < maxEob) {
      const uint32_t next = raster(scan[c + 1]);
      ctx = (1 + tokenCache[neighbours[2 * next]] + tokenCache[neighbours[2 * next + 1]]) >> 1;
    }
  }
  if (c < maxEob) e->Bool(0, &probs[bands[c]][ctx][0]);
}

// One transform block's tokens into a sink: the writer's walk; a counting
// sink counts them through the counting pass's own routine (found by
// argument lookup where the block walks are instantiated).
template <typename Sink>
void TxBlockTokens(Sink* sink, const JexVp9FrameContext* fc, uint32_t plane, bool inter,
                   uint32_t txSize, const int16_t* levels, uint32_t levelStride,
                   const uint16_t* scan, const uint16_t* neighbours, uint32_t ctx, uint32_t eob) {
  JexVp9EncWriteTxBlockTokens_(sink, fc, plane, inter, txSize, levels, levelStride, scan,
                               neighbours, ctx, eob);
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

const JexVp9FrameContext* Defaults();

// A rate sink prices a transform block of the default probabilities (the
// decisions' own) from their token rate table, one look-up a level, the
// same sum as the bit by bit walk; other probabilities take the walk.
void TxBlockTokens(RateSink* sink, const JexVp9FrameContext* fc, uint32_t plane, bool inter,
                   uint32_t txSize, const int16_t* levels, uint32_t levelStride,
                   const uint16_t* scan, const uint16_t* neighbours, uint32_t ctx, uint32_t eob) {
  static const JexVp9FrameContext* const kDefaults = Defaults();
  if (fc == kDefaults) {
    sink->rate += JexVp9EncTokenRateToEnd_(levels, levelStride, eob, scan, neighbours, ctx,
                                           txSize + 2, plane, inter ? 1 : 0,
                                           JexVp9EncDefaultRateTables());
    return;
  }
  JexVp9EncWriteTxBlockTokens_(sink, fc, plane, inter, txSize, levels, levelStride, scan,
                               neighbours, ctx, eob);
}

// The samples the calling thread's decisions compared (in sums of
// squared differences and the searches' SADs): the work a speed level
// saves, read around each superblock.
thread_local uint64_t tDecisionWork = 0;

// The squared error of an n x n block (n 4 to 32; any other n is read as
// n rows of 64 samples).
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

// The format's default probabilities: every frame starts from them (no
// frame adapts them, each updates its own copy in its compressed header),
// and mode decision prices with them.
const JexVp9FrameContext* Defaults() {
  static const JexVp9FrameContext kDefaults = [] {
    JexVp9FrameContext c;
    JexVp9DecSetDefaultProbs(&c);
    return c;
  }();
  return &kDefaults;
}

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

void WriteMv(JexVp9EncSymbols* e, const JexVp9FrameContext* fc, const JexVp9Mv& mv,
             const JexVp9Mv& reference) {
  const JexVp9Mv d = {(int16_t)(mv.col - reference.col), (int16_t)(mv.row - reference.row)};
  const uint32_t joint = MvJoint(d);
  WriteTreeLeaf(e, JexVp9MvJointTree, fc->mvJoints, (int32_t)joint);
  if (d.row != 0) JexVp9EncWriteMvComponent_(e, fc, 0, d.row);
  if (d.col != 0) JexVp9EncWriteMvComponent_(e, fc, 1, d.col);
}

// Clamped to the component rate table's reach: far vectors cost the most.
uint32_t MvCost(const JexVp9Mv& mv, const JexVp9Mv& reference) {
  const JexVp9Mv d = {(int16_t)(mv.col - reference.col), (int16_t)(mv.row - reference.row)};
  uint32_t cost = TreeCost(JexVp9MvJointTree, Defaults()->mvJoints, (int32_t)MvJoint(d));
  if (d.row != 0) cost += MvComponentCost(0, d.row);
  if (d.col != 0) cost += MvComponentCost(1, d.col);
  return cost;
}

bool SameMv(const JexVp9Mv& a, const JexVp9Mv& b) { return a.col == b.col && a.row == b.row; }

// The rates the rate-distortion searches price vectors with, from the
// default probabilities every frame is decided with: mode rates per
// context, joints, and each component's rate for every difference a
// vector can code (the format's component 1 is the column, 0 the row).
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

// The neighbours' records a block's contexts read: above and left of its
// top-left 8x8 block, null where the frame or the tile ends.
struct GridNeighbours {
  const JexVp9BlockModeInfo* aboveMode;
  const JexVp9BlockModeInfo* leftMode;
  const JexVp9BlockMotion* above;
  const JexVp9BlockMotion* left;
};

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

// The first single-reference context where every inter block predicts
// from LAST: 4 when a neighbour is inter, else 2.
uint32_t LastRefContext(const GridNeighbours& n) {
  const bool aboveInter = n.above != nullptr && n.above->refFrame[0] != 0;
  const bool leftInter = n.left != nullptr && n.left->refFrame[0] != 0;
  return aboveInter || leftInter ? 4 : 2;
}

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

bool FullPelLegal(const SearchBlock& b, int32_t col, int32_t row) {
  const int32_t X = b.x + (col >> 3), Y = b.y + (row >> 3);
  return X >= 1 - b.size && X <= b.width - 1 && Y >= 1 - b.size && Y <= b.height - 1;
}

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

JexVp9EncDistortionFunc SadOf(const JexVp9EncSLyrData* L, uint32_t log2) {
  return L->distortionRow == JEX_BLOCKMETRIC_HALFROW_SAD
             ? CountedDistortionOf<JEX_BLOCKMETRIC_HALFROW_SAD>(log2)
             : CountedDistortionOf<JEX_BLOCKMETRIC_SAD>(log2);
}

// Intermediate rows of the interpolation: a 64-wide block at scale 2.
constexpr uint32_t kIntermediateStride = 128;
constexpr uint32_t kIntermediateRows = 144;

// ---- Inter-layer reference: what blocks predicting from the layer below read ----

// Whether the frame's blocks may predict from the layer below's picture of
// the same picture (with the zero vector, scaled up).
bool JexVp9EncInterLayerAvailable_(const JexVp9EncSLyrData* L) {
  return L->interLayerSlot != 0 && L->interLayerRef != nullptr;
}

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

// ---- end of inter-layer reference ----

// The whole block's inter prediction, luma and chroma, as a decoder makes
// it from the block's records, into the reconstruction.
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
};

SbScratch* ThreadScratch() {
  static thread_local SbScratch s;
  return &s;
}

// The coefficient record of the superblock holding a unit.
JexVp9EncSbCoefs* SbCoefsOf(const JexVp9EncSLyrData* L, uint32_t miRow, uint32_t miCol) {
  return L->sbCoefs + (size_t)(miRow >> 3) * L->sbCols + (miCol >> 3);
}

// One plane's part of a superblock's coefficient record.
struct PlaneCoefs {
  int16_t* levels;
  int16_t* counts;
  uint32_t pitch;       // of the levels
  uint32_t countPitch;  // of the counts
};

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

// The largest transform a block of 8 << bsl allows (a lossless frame: 4x4).
uint32_t LargestTx(const JexVp9EncSLyrData* L, uint32_t bsl) {
  return L->lossless ? 0 : std::min(bsl + 1, 3u);
}

// The scan of a transform block: the intra luma mode's, else the DCT's.
void ScanOf(const JexVp9EncSLyrData* L, uint32_t plane, bool isInter, uint8_t mode, uint32_t txSize,
            const uint16_t** scan, const uint16_t** neighbours) {
  JexVp9GetScanOrder_(txSize, (isInter || plane > 0 || L->lossless) ? 0 : mode, scan, neighbours);
}

// The end of block: one past the last of the count non-zero levels in
// scan order (found from the start: coded levels crowd the low
// frequencies).
uint32_t EndOfBlock(const int16_t* levels, uint32_t pitch, uint32_t n, const uint16_t* scan,
                    uint32_t count) {
  for (uint32_t c = 0; c < n * n && count > 0; ++c) {
    const uint16_t pos = scan[c];
    if (levels[(size_t)(pos >> 8) * pitch + (pos & 0xFF)] != 0 && --count == 0) return c + 1;
  }
  return 0;
}

// The tokens of every transform block of a decided block in coding order,
// from the superblock's record, with the non-zero contexts at above and
// left (per plane, the block's first entry), which the walk updates.
template <typename Sink>
void JexVp9EncWriteBlockTokens_(Sink* sink, const JexVp9FrameContext* fc,
                                const JexVp9EncSLyrData* L, uint32_t miRow, uint32_t miCol,
                                uint32_t bsl, uint32_t lumaTx, bool isInter, uint8_t mode,
                                uint8_t* const* above, uint8_t* const* left,
                                uint32_t planeEnd = 3) {
  JexVp9EncSbCoefs* coefs = SbCoefsOf(L, miRow, miCol);
  const uint32_t n4 = 2u << bsl;
  for (uint32_t plane = 0; plane < planeEnd; ++plane) {
    const uint32_t ss = plane > 0 ? 1 : 0;
    const uint32_t txSize = plane == 0 ? lumaTx : std::min(lumaTx, bsl);
    const uint32_t n = 4u << txSize, step = 1u << txSize, n4w = n4 >> ss;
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
        const uint32_t eob = EndOfBlock(levels, pc.pitch, n, scan,
                                        (uint32_t)pc.counts[(y4 + row) * pc.countPitch + x4 + col]);
        TxBlockTokens(sink, fc, plane, isInter, txSize, levels, pc.pitch, scan, neighbours,
                      (aboveNz != 0) + (leftNz != 0), eob);
        memset(a + col, eob > 0, step);
        memset(l + row, eob > 0, step);
      }
  }
}

// The non-zero contexts of a block: the frame's above flags and the row's
// left flags at the block, per plane.
struct BlockNonzero {
  uint8_t* above[3];
  uint8_t* left[3];
};

BlockNonzero NonzeroAt(TileCoder* t, uint32_t miRow, uint32_t miCol) {
  BlockNonzero b;
  for (uint32_t plane = 0; plane < 3; ++plane) {
    const uint32_t ss = plane > 0 ? 1 : 0;
    b.above[plane] = t->L->aboveNonzero[plane] + ((miCol * 2) >> ss);
    b.left[plane] = t->leftNonzero[plane] + (((miRow & 7) * 2) >> ss);
  }
  return b;
}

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

// Codes one plane's transform blocks of a block of 8 << bsl at the luma
// transform size lumaTx (chroma: no larger than its block) into the
// superblock's record, reconstructing over the prediction; an intra block
// predicts each transform block first with the mode, from the edges a
// decoder sees. Whether any level is non-zero.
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

// Saves the block's reconstruction (luma and chroma) into the thread's
// save buffers, or restores it from them.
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

void SetSegmentFeature(JexVp9EncSLyrData* L, uint32_t segment, uint32_t feature, int16_t value) {
  L->header.featureEnabled[segment][feature] = 1;
  L->header.featureData[segment][feature] = value;
}

// Whether the frame's blocks may be intra: always without segmentation,
// else only where the frame has an intra segment.
bool IntraAllowed(const JexVp9EncSLyrData* L) {
  return L->header.segmentationEnabled == 0 || L->intraSegment < 8;
}

// An unchanged picture above temporal layer 0 that predicts from its
// layer's earlier picture: every block skipped from LAST.
bool AllSkipFrame(const JexVp9EncSLyrData* L) {
  return L->interFrame && !L->interLayer && L->reference != nullptr && L->changeLevel == 0 &&
         L->temporalLayer > 0;
}

// The segmentation of the layer's next frame into its header and the
// roles (the frame's inter-layer mode set); rc gives the layer's lowest
// quantiser, below which the boost segment never goes.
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

// Block completion: the block's records over every unit it covers inside
// the frame, its writer contexts at its top-left unit, its quantiser in
// the map, its loop-filter edges, and the decision's skip and non-zero
// contexts past it.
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

// The record of an intra block of 8 << bsl with luma mode mode.
void IntraRecords(uint32_t bsl, uint8_t mode, JexVp9EncCuInfo* info, JexVp9EncCuMotion* motion) {
  memset(info, 0, sizeof *info);
  memset(motion, 0, sizeof *motion);
  info->blockSize = (uint8_t)(3 + 3 * bsl);
  memset(info->subModes, mode, 4);
}

// The intra modes of a whole block by their prediction error alone (sum of
// squared differences against the source); a 64x64 block, or one whose
// inter prediction leaves intra nothing to win (skip), keeps DC_PRED and
// the largest cost. Ties keep the lower mode. False: the winner is not
// left in the reconstruction, the residual coding predicts per transform
// block.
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

// The chroma of an intra block: DC_PRED, each transform block predicted
// and coded in turn. The block's skip flag: no level in luma (the record's
// skip as the luma coding left it) and none in chroma.
uint8_t JexVp9EncIntraChromaResidual_(TileCoder* t, JexVp9EncCuInfo* info, uint32_t miCol,
                                             uint32_t miRow, uint32_t bsl) {
  info->uvMode = 0;
  bool any = false;
  for (uint32_t plane = 1; plane < 3; ++plane)
    any = CodePlaneResidual(t, miRow, miCol, bsl, plane, info->transformSize, false, 0) || any;
  info->skip = (uint8_t)(info->skip && !any);
  return info->skip;
}

// The residual of an intra block with the modes of its record: luma at
// the largest transform the block allows, then, unless chromaHandled, the
// chroma. Sets the record's transform size and skip flag and returns it.
uint8_t JexVp9EncIntraResidual_(TileCoder* t, JexVp9EncCuInfo* info, uint32_t miCol,
                                       uint32_t miRow, uint32_t bsl, bool chromaHandled) {
  info->transformSize = (uint8_t)LargestTx(t->L, bsl);
  const bool any = CodePlaneResidual(t, miRow, miCol, bsl, 0, info->transformSize, false,
                                     info->subModes[0]);
  info->skip = (uint8_t)!any;
  if (!chromaHandled) JexVp9EncIntraChromaResidual_(t, info, miCol, miRow, bsl);
  return info->skip;
}

// Codes an intra block whose mode is chosen and completes it.
uint8_t JexVp9EncIntraFinish_(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl,
                                     uint8_t mode) {
  JexVp9EncCuInfo info;
  JexVp9EncCuMotion motion;
  IntraRecords(bsl, mode, &info, &motion);
  JexVp9EncIntraResidual_(t, &info, miCol, miRow, bsl, false);
  CompleteBlock(t, miRow, miCol, bsl, info, motion, nullptr);
  return info.skip;
}

// A block of an intra frame: its mode by the fast search, then its luma
// and chroma coded and the block completed. The skip flag.
uint8_t JexVp9EncIntraCodeBlockFast_(TileCoder* t, uint32_t miRow, uint32_t miCol,
                                            uint32_t bsl) {
  uint32_t cost;
  uint8_t mode;
  JexVp9EncIntraModeSearchFast_(t, miRow, miCol, bsl, false, &cost, &mode);
  return JexVp9EncIntraFinish_(t, miRow, miCol, bsl, mode);
}

// The intra alternative of a block in an inter frame: the fast search's
// mode, priced by its prediction error and the bits of the intra flag and
// the mode (the largest cost when the search is skipped). The full
// variant searches intra partitions (below); this whole-block form is for
// the faster variants.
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
  const uint8_t* bands = txSize == 0 ? JexVp9CoefbandTrans4x4 : JexVp9CoefbandTrans8x8Plus;
  uint8_t cache[32 * 32];
  uint32_t rate = 0;
  for (uint32_t r = 0; r < n4; r += step)
    for (uint32_t c = 0; c < n4; c += step) {
      const uint32_t ctx = (memchr(above + c, 1, step) != nullptr) +
                           (memchr(left + r, 1, step) != nullptr);
      const int16_t* levels = pc.levels + (size_t)(y4 + r) * 4 * pc.pitch + (x4 + c) * 4;
      const int16_t count = pc.counts[(y4 + r) * pc.countPitch + x4 + c];
      rate += JexVp9EncCoefTokenRate_(levels, pc.pitch, (uint16_t)count, cache, bands, ctx,
                                      txSize + 2, 0, 1, 0, tables);
      memset(above + c, count != 0, step);
      memset(left + r, count != 0, step);
    }
  return rate;
}

// The luma transform of an inter block of 8 << bsl whose prediction is in
// the reconstruction and saved (SaveBlock), and its luma coded at that
// size (*lumaCoded; *anyLuma: whether a level is non-zero). Where the
// frame chooses the size per block, the sizes of JexVp9EncInterTrialSizes_
// are tried in turn (up to the first that leaves no level), each coded on
// the restored prediction and priced by
// its squared error and luma token rate at the block quantiser's second
// lambda (halved in temporal layer 0); otherwise the largest size is
// coded. The chosen size's luma distortion and token rate (1/512 bit) go
// to the outputs given.
uint32_t JexVp9EncInterResidualRd_(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl,
                                   uint8_t mode, bool* lumaCoded, bool* anyLuma,
                                   uint32_t* distortion, uint32_t* rate) {
  JexVp9EncSLyrData* L = t->L;
  if (distortion != nullptr) *distortion = 0x7FFFFFFF;
  if (rate != nullptr) *rate = 0;
  const uint32_t side = 8u << bsl, n4 = 2u << bsl;
  uint32_t sizes[3];
  const uint32_t count = JexVp9EncInterTrialSizes_(LargestTx(L, bsl), L->header.txMode,
                                                   L->tools.twoTxSizes != 0, sizes);
  const uint8_t* src = L->source[0] + (size_t)miRow * 8 * L->sourceStride[0] + miCol * 8;
  uint32_t stride;
  const uint8_t* recon = ReconPlane(L, 0, &stride) + (size_t)miRow * 8 * stride + miCol * 8;
  const BlockNonzero nz = NonzeroAt(t, miRow, miCol);
  uint32_t chosen = sizes[0];
  bool any = false, coded = false;
  if (count > 1) {
    const uint8_t q = t->blockQ != 0 ? t->blockQ : L->baseQ;
    const uint32_t lambda = JexVp9EncInterTrialLambda_(L->lambda2Table, q, L->temporalLayer);
    uint64_t best = UINT64_MAX;
    uint32_t bestDistortion = 0, bestRate = 0, last = sizes[0];
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t s = sizes[k];
      if (k > 0) RestoreSavedLuma(L, miRow, miCol, side);
      last = s;
      uint8_t above[16], left[16];
      memcpy(above, nz.above[0], n4);
      memcpy(left, nz.left[0], n4);
      const bool anyHere = CodePlaneResidual(t, miRow, miCol, bsl, 0, s, true, mode);
      const uint32_t r = InterLumaTokenRate(L, miRow, miCol, bsl, s, above, left);
      const uint32_t d = BlockSse(recon, stride, src, L->sourceStride[0], side);
      const uint64_t cost = JexVp9EncInterTrialCost_(d, r, lambda);
      if (cost < best) {
        best = cost;
        chosen = s;
        bestDistortion = d;
        bestRate = r;
        any = anyHere;
      }
      // A size that leaves no level leaves the larger ones little to code
      // (stopping there moved BD-rate by 0.0-0.1 % and saved 3-5 % of
      // the time).
      if (!anyHere) break;
    }
    if (distortion != nullptr) *distortion = bestDistortion;
    if (rate != nullptr) *rate = bestRate;
    // The last size tried stays as coded: coding it again would give the
    // same levels and pixels.
    coded = chosen == last;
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
// Whether any level stays.
bool JexVp9EncInterResidual_(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl,
                             uint8_t mode, uint32_t lumaTx, bool lumaCoded, bool anyLuma,
                             uint32_t predictionError) {
  JexVp9EncSLyrData* L = t->L;
  const uint32_t side = 8u << bsl;
  const uint8_t* src = L->source[0] + (size_t)miRow * 8 * L->sourceStride[0] + miCol * 8;
  bool anyCoefficient = anyLuma;
  for (uint32_t plane = lumaCoded ? 1 : 0; plane < 3; ++plane)
    anyCoefficient =
        CodePlaneResidual(t, miRow, miCol, bsl, plane, lumaTx, true, mode) || anyCoefficient;
  if (!anyCoefficient) return false;
  const JexVp9FrameContext* fc = Defaults();
  const uint32_t skipCtx = (miRow > 0 ? L->aboveSkip[miCol] : 0) +
                           (miCol > t->miColStart ? t->leftSkip[miRow & 7] : 0);
  NonzeroCopy copy(t, miRow, miCol, bsl);
  RateSink rate;
  JexVp9EncWriteBlockTokens_(&rate, fc, L, miRow, miCol, bsl, lumaTx, true, mode, copy.aboveAt,
                             copy.leftAt);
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

// ---- End of inter residual coding ----

// The record of an inter candidate of a (8 << bsl)-sample block (its
// reference frame, the regular filter, its mode and vector on every
// quarter) into *info and *motion, and its prediction into the
// reconstruction.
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
  uint32_t lumaTx = largestTx;
  bool anyCoefficient = false, saved = false;
  // The residual at quantiser index q (0: the frame's), or none.
  auto code = [&](uint8_t q) {
    t->blockQ = q;
    const uint64_t step = (uint64_t)JexVp9AcQLookup[q != 0 ? q : L->baseQ];
    // A prediction error well within the quantiser step codes no residual.
    const bool residual = (uint64_t)predictionError * 2048 >= step * step * side * side * 3;
    lumaTx = largestTx;
    anyCoefficient = false;
    if (!residual) return;
    if (!saved) SaveBlock(L, miRow, miCol, side, false);
    saved = true;
    bool lumaCoded = false, anyLuma = false;
    if (trySizes && txSelect && largestTx > 0)
      lumaTx = JexVp9EncInterResidualRd_(t, miRow, miCol, bsl, inter->mode, &lumaCoded, &anyLuma,
                                         nullptr, nullptr);
    anyCoefficient = JexVp9EncInterResidual_(t, miRow, miCol, bsl, inter->mode, lumaTx, lumaCoded,
                                             anyLuma, predictionError);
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

// Codes an inter block from LAST with its candidate at rate-distortion
// cost (the transform size tried where the frame chooses it per block).
uint8_t JexVp9EncSetInterCuRd_(TileCoder* t, uint32_t miRow, uint32_t miCol, uint32_t bsl,
                                      const JexVp9EncInterCandidate* inter) {
  return SetInterCu(t, miRow, miCol, bsl, inter, true);
}

// The same with the largest transform the block allows.
[[maybe_unused]] uint8_t JexVp9EncSetInterCuFast_(TileCoder* t, uint32_t miRow,
                                                  uint32_t miCol, uint32_t bsl,
                                                  const JexVp9EncInterCandidate* inter) {
  return SetInterCu(t, miRow, miCol, bsl, inter, false);
}

// Codes a block predicted from the layer below (its candidate from
// JexVp9EncInterLayerCost_: the zero vector) with the reference frame
// that names it; nothing without the layer below's picture.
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

// The candidate vectors of a square block of 8 << bsl against LAST as a
// decoder lists them (nearest, near, the reference of a new vector) and
// its mode context; leaves the block's own records as a decoder holds
// them while it reads vectors.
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

// The luma of a block of 8 << bsl predicted from the layer below's
// picture, scaled up, with the zero vector (pitch 64); false when the
// frame has no such picture.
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

// The block predicted from the layer below, scaled up: the zero vector
// alone from the reference that names it, priced by its luma error (sse;
// 0x7FFFFFFF, losing every comparison, when the frame has no picture of
// the layer below) and the ZEROMV bits at the candidate's mode context.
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

// The search of a block of 8 << bsl: its source and reference.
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

// The predictor's buffers of a search.
struct SearchBuffers {
  uint8_t prediction[64 * 65];
  uint8_t intermediate[kIntermediateStride * kIntermediateRows];
};

SearchBuffers* ThreadSearchBuffers() {
  static thread_local SearchBuffers s;
  return &s;
}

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

// The block's mode among NEARESTMV, NEARMV, ZEROMV and, when the search
// found one (haveNew), NEWMV with the searched vector: each distinct
// vector predicted at its sub-pixel position and priced by its luma error
// and the bits of its mode and vector.
void JexVp9EncSubPelCandidates_(const JexVp9EncSLyrData* L, const SearchBlock& b,
                                       const JexVp9Mv& searched, bool haveNew,
                                       JexVp9EncInterCandidate* c,
                                       const KnownSse* known = nullptr) {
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

// The rate-distortion cost a candidate is compared with: squared error and
// lambda times the rate.
[[maybe_unused]] uint64_t CandidateCost(const JexVp9EncSLyrData* L,
                                        const JexVp9EncInterCandidate& c) {
  return (uint64_t)c.sse * 262144 + L->lambda * c.rate;
}

// The inter candidate of a square block of 8 << bsl against LAST:
// NEARESTMV, NEARMV, ZEROMV, or NEWMV from the full-pixel search started
// at the cheapest of those vectors and the given starts (whole pixels,
// skipped where they repeat a neighbour's vector or zero), rangeOverride
// rounds when not 0, refined to a quarter sample; each priced by its luma
// prediction error and the bits of its mode and vector.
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

// The superblock's partition by the variance of its source: from 64x64
// down, a block is planned whole when its luma variance stays within a
// small part of the quantiser step (at 8x8 always); blocks that do not fit
// in the picture are split. Fills the workspace's depth map (0xFF inside a
// planned block) and clears its split map.
void JexVp9EncVariancePartition_(const JexVp9EncSLyrData* L, uint32_t miRow, uint32_t miCol,
                                 JexVp9EncSbWorkspace* ws) {
  memset(ws->depthMap, 0xFF, sizeof ws->depthMap);
  memset(ws->splitMap, 0, sizeof ws->splitMap);
  UnitMoments m;
  ComputeUnitMoments(L, miRow, miCol, &m);
  PlanVariance(L, m, ws, miRow, miCol, 3);
}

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

// The intra partition search of a block of 8 << bsl lying inside the
// picture (bsl 0 the 8x8 search alone): each level decided as soon as its
// four quarters are, in Z order; a 64x64 block is never one intra block,
// its cost the sum of its four 32x32 results. Leaves the kept partition
// in search with its luma coded; the cost, its rate to *rate. A caller
// for whom intra loses at any cost of at least lostAt learns no more than
// that: a 64x64 search whose first quarters already cost that much ends
// there (the quarters' results only add up), its partial cost returned.
uint64_t JexVp9EncIntraPartitionSearch_(TileCoder* t, JexVp9EncIntraSearch* search,
                                        uint32_t miRow, uint32_t miCol, uint32_t bsl, bool rdMode,
                                        uint32_t* rate, uint64_t lostAt = UINT64_MAX) {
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

// Finishes the partition the intra search kept in the block of 8 << bsl:
// every leaf inside the picture, in Z order, gets its records, its chroma
// coded and its completion.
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
        const uint32_t eob = EndOfBlock(levels, pc.pitch, 4, scan,
                                        (uint32_t)pc.counts[(y4 + row) * pc.countPitch + x4 + col]);
        TxBlockTokens(sink, fc, plane, false, 0, levels, pc.pitch, scan, neighbours,
                      (above[plane][col] != 0) + (left[plane][row] != 0), eob);
        above[plane][col] = eob > 0;
        left[plane][row] = eob > 0;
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

// An 8x8 block of an intra frame: whole with the fast search's mode, or as
// four 4x4 blocks with modes of their own where that costs less in luma
// squared error and bits (partition, modes, tokens); chroma is coded the
// same either way. Completes the block.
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

// Writes the partition tree of a decided square block of 8 << bsl: whole
// where the records hold a block of that size at its top-left unit.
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

// The contexts mode decision and the writer both walk over a superblock
// (skip and non-zero flags): the decision's walk is undone before the
// writer's, which sees them as they were.
struct SbContexts {
  uint8_t aboveNonzero[3][16];
  uint8_t aboveSkip[8];
  uint8_t leftNonzero[3][16];
  uint8_t leftSkip[8];
};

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

// The above contexts over the tile's columns, cleared before its first
// superblock row.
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

// The left contexts, cleared at the start of every superblock row.
void JexVp9ResetLeftContexts(JexVp9EncThreadCtx* ctx) {
  TileCoder* t = (TileCoder*)ctx->coder;
  memset(t->leftNonzero, 0, sizeof t->leftNonzero);
  memset(t->leftPartition, 0, sizeof t->leftPartition);
  memset(t->leftMode, 0, sizeof t->leftMode);
  memset(t->leftSkip, 0, sizeof t->leftSkip);
}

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

void TxBlockTokens(CountSink* sink, const JexVp9FrameContext* fc, uint32_t plane, bool inter,
                   uint32_t txSize, const int16_t* levels, uint32_t levelStride,
                   const uint16_t* scan, const uint16_t* neighbours, uint32_t ctx, uint32_t eob) {
  JexVp9EncCountTxBlockTokens_(sink, fc, plane, inter, txSize, levels, levelStride, scan,
                               neighbours, ctx, eob);
}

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

// Counts the decided superblock at (miRow, miCol), leaving the writer's
// contexts as they were.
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

// ---- End of the full superblock decision ----

// ---- Speed levels and the fast and guided superblock decisions ----

// The intra threshold by quantiser index / 4: an inter block whose cost
// (SAD of an 8x8 block, scaled by the block's area) stays below it tries
// no other prediction.
constexpr uint16_t kJexVp9EncIntraThreshold[64] = {
    0,   0,   0,   0,   0,   0,   0,   0,   32,  33,  34,  35,  36,  37,  38,  39,
    40,  41,  42,  43,  44,  45,  46,  47,  48,  49,  50,  51,  52,  53,  54,  56,
    58,  61,  64,  68,  72,  77,  102, 108, 115, 122, 130, 140, 150, 160, 170, 180,
    190, 200, 210, 220, 230, 240, 250, 260, 270, 280, 290, 300, 310, 320, 330, 340};

uint32_t IntraThresholdAt(uint8_t q) { return kJexVp9EncIntraThreshold[q >> 2]; }

// 3: every block skipped from LAST with the zero vector (an unchanged
// picture above temporal layer 0).
enum : uint8_t { kSbVariantFull = 0, kSbVariantFast = 1, kSbVariantGuided = 2, kSbVariantSkipped = 3 };

// The half-size analysis layer that guides the base layer's decisions,
// when the encoder keeps one; none yet.
JexVp9EncSLyrData* JexVp9EncAnalysisLayerOf_(const JexVp9Encoder* enc) {
  return enc->analysisLayerInUse ? enc->analysisLayer : nullptr;
}

// A key picture's layer frame: a key frame, or above layer 0 a frame that
// predicts only from the layer below.
bool KeyPictureFrame(const JexVp9EncSLyrData* L) { return !L->interFrame || L->interLayer; }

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
  // Level 3: the layer below guides the frames whose reference is the
  // previous picture (the bits they cost for about a tenth of the time),
  // symbols counted in temporal layer 0 alone, intra tried only far past
  // the threshold, no 8x8 split of guided 16x16 blocks.
  t.guidedReach = 1;
  t.countSymbols = 1;
  t.intraScaleTl0 = t.intraScaleUpper = 4;
  t.guidedSplit = 0;
  return t;
}

namespace {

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

// ---- Motion search settings ----
// The motion search of a layer frame from its temporal layer's settings:
// layer 0 searches over its configured range (16 by 16 unless set), the
// layers above start from the layer below's vectors and search 2 by 2
// (one pattern round, three at rate-distortion cost). The vectors are
// refined below a pixel unless the temporal layer searches whole pixels
// or the top layer codes a drawn picture without an adaptive frame rate
// (whose text and edges sit on whole pixels); the half-then-quarter
// refinement at speed levels 0 and 1, the quarter steps above.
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

// The prediction from the layer below of a layer frame: none on layer 0
// and for simulcast layers; else 2 (against intra per block) at speed
// level 0 in temporal layer 0, 1 (in place of intra) otherwise.
uint8_t JexVp9EncInterLayerModeOf_(const JexVp9Encoder* enc, const JexVp9EncSLyrData* L) {
  if (L->index == 0 || enc->config.simulcast != 0) return 0;
  return L->tools.interLayerAgainstIntra != 0 && L->temporalLayer == 0 ? 2 : 1;
}

// The per-frame effort of a layer frame set up for coding: speed level,
// inter-layer prediction mode, distortion row, symbol counting, cost
// tables, the layers around it and the superblock decision.
void JexVp9EncSetUpLayerSpeed_(const JexVp9Encoder* enc, JexVp9EncSLyrData* L) {
  const uint32_t s = L->index, t = L->temporalLayer;
  const bool key = KeyPictureFrame(L);
  L->speedLevel = std::min<uint8_t>(enc->config.speedLevel, 3);
  // Pictures from the frame back to its reference: temporal layer 0 steps
  // over every picture of the layers above, each layer above over half as
  // many.
  const uint32_t layers = std::clamp<uint32_t>(enc->config.numTemporalLayers, 1, 3);
  L->referenceDistance = (uint8_t)((1u << (layers - 1)) >> std::min(t, layers - 1));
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

// The fast search of an 8x8 block: the cheapest of its start vectors
// (above, left, zero, the layer below's; start i costs its distortion and
// (i + 1) lambda), then the whole-pixel pattern search from it with the
// fast vector cost against the first start. The record takes the vector;
// returns its cost.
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
  const uint32_t stop = (uint32_t)L->tools.earlyStop * (uint32_t)JexVp9AcQLookup[L->baseQ];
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

// The fast merge of four searched quarters into one block of 8 << bsl:
// tried when enough quarters agree with the first (more may differ at
// coarser quantisers), from the quarters' vectors and one pattern round.
// True, with the record's vector and *cost, when it costs less than
// threshold.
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

// The neighbour vectors of the 8x8 unit u of the superblock: above, the
// unit's candidate inside the superblock, else the bottom-left quarter of
// the inter block above; left likewise (the top-right quarter, inside the
// tile). Null where there is none.
struct UnitNeighbours {
  JexVp9Mv above, left;
  bool haveAbove = false, haveLeft = false;
};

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
// first: each block planned whole with its guess refined by one pattern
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
  plan(0, 3);
  for (uint32_t z = 0; z < 64; z += 16) plan(kJexVp9EncZOrder[z], 2);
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
  if (AboveIntraThreshold(L, cost, bsl)) {
    if (L->interLayerMode == 0) {
      if (IntraAllowed(L) && IntraWinsFast(t, miRow, miCol, bsl, cost)) return;
    } else if (InterLayerWinsFast(t, miRow, miCol, bsl, &c, cost)) {
      return;
    }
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
  for (uint32_t z = 0; z < 64; z += 4) {
    const uint32_t u = kJexVp9EncZOrder[z];
    if (InsidePicture(L, miRow + (u >> 3), miCol + (u & 7), 1)) merge(u, 1, 1);
  }
  for (uint32_t z = 0; z < 64; z += 16) {
    const uint32_t u = kJexVp9EncZOrder[z];
    if (InsidePicture(L, miRow + (u >> 3), miCol + (u & 7), 2)) merge(u, 2, 2);
  }
  if (InsidePicture(L, miRow, miCol, 3)) merge(0, 4, 3);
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

JexVp9EncSbFunction JexVp9EncSbDecideOf_(uint8_t variant) {
  switch (variant) {
    case kSbVariantFast: return &CountedSbDecide<JexVp9EncSbDecideFast_>;
    case kSbVariantGuided: return &CountedSbDecide<JexVp9EncSbDecideGuided_>;
    case kSbVariantSkipped: return &CountedSbDecide<JexVp9EncSbDecideSkipped_>;
    default: return &CountedSbDecide<JexVp9EncSbDecideFull_>;
  }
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

// Copies the layer's source over whole 8x8 blocks, replicating the last
// column and row.
void CopyPlane(const uint8_t* src, uint32_t srcStride, uint32_t w, uint32_t h, uint8_t* dst,
               uint32_t dstStride, uint32_t dw, uint32_t dh) {
  for (uint32_t i = 0; i < dh; ++i) {
    const uint8_t* s = src + (size_t)std::min(i, h - 1) * srcStride;
    uint8_t* d = dst + (size_t)i * dstStride;
    memcpy(d, s, w);
    memset(d + w, s[w - 1], dw - w);
  }
}

// A 2:1 box down-scale of a plane.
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

void DestructMotionExtras(JexVp9EncSLyrData* L, JexAllocator* a);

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

// The layer's quantiser for the frame set up (JexRCGetFrameQpForVp9).
void ChooseLayerQuantiser(JexRC* rc, JexVp9EncSLyrData* L, uint32_t temporalLayers,
                          uint32_t spatialIndex, bool key, uint8_t initialQuantiser,
                          const JexGdState* degradation) {
  const JexVp9EncFrameRate frame = {L->temporalLayer,  temporalLayers,   spatialIndex, key,
                                    initialQuantiser, &LayerComplexity, L,            degradation};
  L->frameQuantiser = (uint8_t)std::clamp(JexRCGetFrameQpForVp9(rc, &frame), 0, 255);
}

// A rate-controlled inter frame of spatial layer s keeps to the layer's
// quantiser floor.
void KeepToQuantiserFloor(JexVp9Encoder* enc, uint32_t s, bool key) {
  JexRC* rc = &enc->rateControl[s];
  JexVp9EncSLyrData* L = enc->layers[s];
  const int32_t floor = std::min<int32_t>(enc->quantiserFloor[s], rc->maxQp);
  if (key || rc->enabled == 0 || rc->frameCount == 0 || L->frameQuantiser >= floor) return;
  L->frameQuantiser = (uint8_t)floor;
  rc->frameQp = floor;
}

// After spatial layer s's frame of bits was delivered, before its rate
// model takes it: a frame at a quantiser the model lowered that cost ten
// times its budget or more sets the floor where the model's own rule (15
// index steps for each doubling of the bits) would have kept it within;
// else the floor falls towards the quantiser that overshot. A key picture
// clears both. (At four budgets a fractal zoom's top layer, whose detail
// grows, kept above the quantiser it needed and fell to 0.7 of its target
// at some rates.)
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
  if (budget > 0 && (int64_t)bits > 10 * budget && q < rc->layerQp[rc->layer & 3] &&
      q < rc->maxQp) {
    const int32_t asked = q + (int32_t)std::lround(15.0 * std::log2((double)bits / budget));
    overshot = (uint8_t)q;
    floor = (uint8_t)std::clamp(asked, q + 1, std::max(rc->maxQp, q + 1));
    enc->floorFrames[s] = 0;
    return;
  }
  if (floor > overshot + 1) {
    --floor;
  } else if (overshot != 0 && ++enc->floorFrames[s] == 16) {
    enc->floorFrames[s] = 0;
    if (--overshot == 0)
      floor = 0;
    else
      floor = (uint8_t)(overshot + 1);
  }
}

// Graceful degradation runs on the base layer's rate model: a fixed
// quantiser says nothing about load.
bool Degrading(const JexVp9Encoder* enc) {
  return enc->config.gracefulDegradation != 0 && enc->rateControl[0].enabled != 0;
}

// Whether graceful degradation codes spatial layer s's frame of temporal
// layer t: always without it; else the layer's state must keep t, and the
// temporal level d codes the temporal layers below count - d, at least
// layer 0 (a stream of one temporal layer loses no frame).
bool JexVp9EncLayerFrameCoded_(const JexVp9Encoder* enc, uint32_t s, uint32_t t) {
  const JexGdState* g = &enc->gd;
  if (!Degrading(enc) || t == 0) return true;
  const uint32_t count = enc->config.numTemporalLayers;
  const uint32_t kept = g->temporalLevel + 1 < count ? count - g->temporalLevel : 1;
  return t < kept && (s >= JEX_GD_MAX_SPATIAL_LAYERS || g->layerEnable[s][t] != 0);
}

// ---- Inter-layer reference: set-up ----

// Sets up a layer frame's prediction from the layer below, right after
// SetUpLayerFrame (dropped: the layers below left out of this picture).
// A key picture's upper layer predicts from the layer below alone, which
// LAST names. In an upper layer's inter frame GOLDEN is the layer below's
// picture of the same picture: that layer's frame refreshes it into the
// slot of its spatial and temporal layer (slots the pattern leaves unused
// above temporal layer 0, which nothing else reads) and the frame above
// names it. Not where the picture is unchanged (its own layer's earlier
// picture serves it, and a frame that refreshes nothing may repeat it),
// nor where the layer below left the picture out.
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

// Sets a layer up for the picture at position pos of the temporal
// pattern (0 at a key picture) and takes a free reconstruction picture.
// Slots: layer s at temporal layer t is held in the decoder's slot s + 3t.
// A key picture is a key frame on layer 0 and, above it, an inter frame
// that predicts from layer s - 1's picture, scaled up with zero vectors,
// or codes intra blocks (a key frame would refresh every slot); simulcast
// layers, each a stream of its own, all code key frames.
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

// The layer below's vectors, just decided, as the search starts of an
// inter frame that predicts from the layer's own earlier picture (frames
// from the layer below use the zero vector alone, simulcast layers are
// streams of their own).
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

// The motion grid of a layer's 16x16 blocks (two-by-two sparse, +-8
// samples, 8-sample windows on the quarter-size pictures), its motion
// picture and the quarter-size companions of its pictures. False, nothing
// left, when one cannot be built.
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
// ---- end of the motion grid on the analysis threads ----

// A nearly still picture: the blocks of the top layer's analysis that
// differ at all from the picture they were compared with lose their still
// flags in every layer's 16x16 statistics and the analysis layer's (each
// layer half the size of the one above), and every other whole block, one
// equal to that picture in each top-layer block it covers, is still: the
// changed blocks are searched and coded on their own, never merged with
// the unchanged ones around them into a block whose residual is not worth
// its bits (a clock's digits lost in a skipped 32x32 block), and what did
// not change is skipped as the picture would be were it equal. The
// picture, no longer a still one, is what the next picture compares with,
// these blocks as they are now: compared with the older picture, a return
// to it would count as the same picture although the reference shows the
// change.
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

// Before the layers are coded, after the pre-analysis: the still flags
// carried down into the analysis layer, and, with hierarchical motion
// on an inter picture, the motion grid's coarse vectors and their costs
// in the statistics of the lowest analysed layer (the analysis layer in
// use, else layer 0). from: the temporal layer (0 or 1) the picture
// predicts from.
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

// After a delivered picture: the analysis layer keeps its reconstruction
// where layer 0 refreshed its slots 0 and 3 (a picture the pre-pass did
// not code, a key picture's among them, takes its source); companions of
// pictures no longer referenced are out of date.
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

// After a layer frame: the slots it refreshed hold its picture, with
// replicated borders for the motion search of the frames that use it.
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

// Codes one layer's frame, set up by SetUpLayerFrame, from its source copy
// into out.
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
  L->lambda = (uint64_t)JexVp9EncLambda2_(L->baseQ, L->temporalLayer == 0) * 512;
  L->tools = enc->speedTools;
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

}  // namespace

extern "C" {

// The bodies of encoding and reconfiguring, under the main lock.
static JexVp9Sts JexVp9EncoderEncodeLocked_(JexVp9Encoder* encoder, const uint8_t* y,
                                            uint32_t yStride, const uint8_t* u, const uint8_t* v,
                                            uint32_t uvStride, bool keyFrame, uint8_t* out,
                                            uint64_t capacity, uint64_t* size,
                                            uint64_t layerSizes[JEX_VP9_ENCODER_MAX_SLYRS]);
static JexVp9Sts JexVp9EncoderSetConfigLocked_(JexVp9Encoder* encoder,
                                               const JexVp9EncoderCodingParams* config);

bool JexVp9EncoderModuleInitialize(void) {
  return JexInitTableInitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_count);
}

void JexVp9EncoderModuleUninitialize(void) {
  JexInitTableUninitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_count);
}

bool JexVp9EncoderInitialize(void) { return JexVp9EncoderModuleInitialize(); }

void JexVp9EncoderUninitialize(void) { JexVp9EncoderModuleUninitialize(); }

void JexVp9EncoderInstallKernels(void) { JexBlockMetricTableInitialize(); }

JexVp9EncoderCodingParams* JexVp9EncoderCodingParamsConstructDefault(JexVp9EncoderCodingParams* config,
                                                         uint32_t width, uint32_t height) {
  memset(config, 0, sizeof *config);
  config->width = width;
  config->height = height;
  config->numSpatialLayers = 1;
  config->numTemporalLayers = 1;
  config->initialQuantiser = 60;
  config->loopFilterLevel = 10;
  config->maxThreads = 1;
  config->tileColumnsLog2 = JEX_VP9_ENC_TILES_BY_THREADS;
  config->frameRate = 30;
  config->minQuantiser = 1;
  config->maxQuantiser = 255;
  config->sceneChangeHandling = 1;
  config->bkgConvergeThresh = 6;
  return config;
}

JexVp9Sts JexVp9EncoderCodingParamsValidate(const JexVp9EncoderCodingParams* c) {
  if (c == nullptr) return JEX_VP9_STS_INVALID_VALUE;
  if (c->width < 2 || c->height < 2 || c->width > JEX_VP9_ENCODER_MAX_WIDTH ||
      c->height > JEX_VP9_ENCODER_MAX_HEIGHT)
    return JEX_VP9_STS_INVALID_RESOLUTION;
  if (c->numSpatialLayers < 1 || c->numSpatialLayers > JEX_VP9_ENCODER_MAX_SLYRS)
    return JEX_VP9_STS_INVALID_LAYER;
  if (c->numTemporalLayers < 1 || c->numTemporalLayers > 3)
    return JEX_VP9_STS_INVALID_TEMPORAL_LAYER;
  if (c->loopFilterLevel > 63 || c->loopFilterSharpness > 7) return JEX_VP9_STS_INVALID_VALUE;
  if (c->maxThreads < 1 || c->maxThreads > 16) return JEX_VP9_STS_INVALID_VALUE;
  if (c->speedLevel > 3) return JEX_VP9_STS_INVALID_VALUE;
  const uint32_t maxQuantiser = c->maxQuantiser != 0 ? c->maxQuantiser : 255;
  if (c->frameRate > 240 || c->minQuantiser > maxQuantiser ||
      c->targetBitRate > 1000000)
    return JEX_VP9_STS_INVALID_VALUE;
  return JEX_VP9_STS_OK;
}

namespace {

JexCriticalSection* CreateLock(JexAllocator* a) {
  JexCriticalSection* lock = (JexCriticalSection*)JexAllocatorAllocate(a, sizeof *lock);
  if (lock != nullptr && JexCriticalSectionConstruct(lock) == nullptr) {
    JexAllocatorDeallocate(a, lock, sizeof *lock);
    return nullptr;
  }
  return lock;
}

void DestroyLock(JexAllocator* a, JexCriticalSection* lock) {
  if (lock == nullptr) return;
  JexCriticalSectionDestruct(lock);
  JexAllocatorDeallocate(a, lock, sizeof *lock);
}

// The spatial layers of the given sizes, lowest first; false (logged) when
// one cannot be built, those built so far kept for the destructor.
bool JexVp9EncoderConstructSLyrs_(JexVp9Encoder* encoder, const uint32_t* widths,
                                  const uint32_t* heights) {
  for (uint32_t i = 0; i < encoder->numLayers; ++i) {
    encoder->layers[i] =
        ConstructLayer(widths[i], heights[i], &encoder->config, encoder->allocator);
    if (encoder->layers[i] == nullptr) {
      JEX_LOG_ERROR(Cat(), "Out of memory for spatial layer %u", i);
      return false;
    }
    encoder->layers[i]->index = i;
  }
  // Layer 0's motion grid; with one layer and fast intra coding, the
  // analysis layer of half its size (rounded down to even, at least 2),
  // with a motion grid of its own.
  if (!ConstructMotionExtras(encoder->layers[0], encoder->allocator)) {
    JEX_LOG_ERROR(Cat(), "Out of memory for the motion grid of spatial layer 0");
    return false;
  }
  if (encoder->numLayers == 1 && encoder->config.fastIntraMode != 0) {
    const JexVp9EncSLyrData* L0 = encoder->layers[0];
    JexVp9EncSLyrData* A = ConstructLayer(std::max(2u, (L0->width / 2) & ~1u),
                                          std::max(2u, (L0->height / 2) & ~1u), &encoder->config,
                                          encoder->allocator);
    if (A != nullptr && !ConstructMotionExtras(A, encoder->allocator)) {
      DestructLayer(A, encoder->allocator);
      A = nullptr;
    }
    if (A == nullptr) {
      JEX_LOG_ERROR(Cat(), "Encoder failed to construct hiearchical layer data for layer");
      return false;
    }
    A->index = 0;
    A->tools = JexVp9EncSpeedToolsOf(0);
    A->analysisUpper = encoder->layers[0];
    encoder->analysisLayer = A;
    encoder->analysisLayerInUse = true;
  }
  return true;
}

void JexVp9EncoderDestructSLyrs_(JexVp9Encoder* encoder) {
  for (uint32_t i = 0; i < JEX_VP9_ENCODER_MAX_SLYRS; ++i) {
    DestructLayer(encoder->layers[i], encoder->allocator);
    encoder->layers[i] = nullptr;
  }
  DestructLayer(encoder->analysisLayer, encoder->allocator);
  encoder->analysisLayer = nullptr;
  encoder->analysisLayerInUse = false;
  encoder->numLayers = 0;
}

// ---- Pre-analysis threads ----
// The analysed layers from the lowest (the analysis layer in use, else
// layer 0) up, as the bands of the analysis threads take them; returns
// their count.
uint32_t JexVp9EncAnalysedLayers_(const JexVp9Encoder* enc,
                                  const JexVp9EncSLyrData* layers[JEX_VP9_ENC_BAND_LAYERS]) {
  uint32_t n = 0;
  if (enc->analysisLayerInUse && enc->analysisLayer != nullptr) layers[n++] = enc->analysisLayer;
  for (uint32_t i = 0; i < enc->numLayers; ++i) layers[n++] = enc->layers[i];
  return n;
}

JexVp9EncAnalysisThreads* JexVp9EncConstructAnalysisThreads_(const JexVp9Encoder* enc,
                                                             uint32_t maxThreads,
                                                             JexVp9EncWorkers* workers) {
  const JexVp9EncSLyrData* layers[JEX_VP9_ENC_BAND_LAYERS];
  const uint32_t n = JexVp9EncAnalysedLayers_(enc, layers);
  JexVp9EncBandLayer bands[JEX_VP9_ENC_BAND_LAYERS];
  for (uint32_t k = 0; k < n; ++k)
    bands[k] = {layers[k]->height, layers[k]->alignedHeight,
                layers[k]->mb16Cols * layers[k]->mb16Rows,
                (layers[k]->width / 16) * (layers[k]->height / 16)};
  return JexVp9EncAnalysisThreadsConstruct(maxThreads, bands, n, workers, enc->allocator);
}

// The pairs of layers a frame downscales, from the top down.
struct AnalysisDownscale {
  const JexVp9EncSLyrData* upper[JEX_VP9_ENC_BAND_LAYERS];
  JexVp9EncSLyrData* lower[JEX_VP9_ENC_BAND_LAYERS];
};

// One thread's band of a lower layer from its band of the layer above,
// padded as the whole plane would be.
void JexVp9EncDownscaleBand_(void* context, uint32_t pair, uint32_t firstChromaRow,
                             uint32_t endChromaRow) {
  const AnalysisDownscale* d = (const AnalysisDownscale*)context;
  const JexVp9EncSLyrData* U = d->upper[pair];
  JexVp9EncSLyrData* L = d->lower[pair];
  for (uint32_t p = 0; p < 3; ++p) {
    const uint32_t ss = p > 0 ? 1 : 0;
    const uint32_t w = (L->width + ss) >> ss, h = (L->height + ss) >> ss;
    const uint32_t uw = (U->width + ss) >> ss, uh = (U->height + ss) >> ss;
    const uint32_t cols = PlaneCount(L, p, false), rows = PlaneCount(L, p, true);
    const uint32_t first = firstChromaRow << (1 - ss);
    const uint32_t end = std::min(endChromaRow << (1 - ss), rows);
    const uint32_t stride = L->sourceStride[p], upperStride = U->sourceStride[p];
    uint8_t* plane = L->source[p];
    const uint32_t inside = std::min(end, h);
    if (first < inside) {
      HalvePlane(U->source[p] + (size_t)2 * first * upperStride, upperStride, uw, uh - 2 * first,
                 plane + (size_t)first * stride, stride, w, inside - first);
      for (uint32_t i = first; i < inside; ++i) {
        uint8_t* row = plane + (size_t)i * stride;
        memset(row + w, row[w - 1], cols - w);
      }
    }
    // Below the picture (the last band only, which holds its last row).
    for (uint32_t i = std::max(first, h); i < end; ++i)
      memcpy(plane + (size_t)i * stride, plane + (size_t)(h - 1) * stride, cols);
  }
}

// The frame's pre-analysis over the analysis threads: the lower layers'
// sources (and the analysis layer's) made band by band, the top layer's
// blocks against the previous input, and, with coarse set, layer 0's
// coarse motion against its last reference.
// key: every layer codes a key frame; position: the picture's place in
// the temporal pattern; with the temporal filter on, the top layer codes
// the filtered picture.
uint32_t JexVp9EncRunPreAnalysis_(JexVp9Encoder* enc, bool coarse, bool key, uint32_t position) {
  static constexpr uint8_t kTemporalOf[3][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 2, 1, 2}};
  const JexVp9EncSLyrData* layers[JEX_VP9_ENC_BAND_LAYERS];
  const uint32_t n = JexVp9EncAnalysedLayers_(enc, layers);
  const uint32_t base = enc->analysisLayerInUse && enc->analysisLayer != nullptr ? 1 : 0;
  JexVp9EncSLyrData* top = enc->layers[enc->numLayers - 1];
  const uint32_t temporalLayers = std::clamp<uint32_t>(enc->config.numTemporalLayers, 1, 3);
  AnalysisDownscale pairs = {};
  JexVp9EncPreAnalysisFrame f = {};
  f.analysis = &top->analysis;
  f.analysis->convergeThreshold = enc->config.bkgConvergeThresh;
  // A configured encoder's filter thresholds are its active configuration's.
  f.settings = JexVp9EncActiveTemporalFilter_(enc);
  JexVp9EncAdoptFilterThreshold_(enc, f.analysis);
  f.luma = top->source[0];
  f.pitch = top->sourceStride[0];
  f.chroma[0] = top->source[1];
  f.chroma[1] = top->source[2];
  f.chromaPitch = top->sourceStride[1];
  f.filter = enc->config.temporalFilter != 0;
  for (uint32_t p = 0; p < 3; ++p) {
    f.coded[p] = top->source[p];
    f.codedPitch[p] = top->sourceStride[p];
  }
  f.keyFrame = key;
  f.temporalLayer = key ? 0 : kTemporalOf[temporalLayers - 1][position & 3];
  f.tl0Coded = top->tl0SinceKey;
  f.chain = key ? 0 : JexVp9EncPreAnalysisChainOf_(temporalLayers, position);
  // The spatial filter's level for the picture, its strength following
  // the top layer's last quantiser (on the strength rule's scale).
  f.spatialLevel = JexVp9EncTopSpatialLevel_(enc);
  f.quantiser = JexVp9EncSpatialFilterQuantiser_(top->baseQ);
  f.syntheticWithoutAfr = enc->config.syntheticWithoutAfr != 0;
  for (uint32_t k = 0; k < n; ++k) {
    f.stats[k] = layers[k]->blockStats;
    f.statCols[k] = layers[k]->mb16Cols;
    f.statRows[k] = layers[k]->mb16Rows;
    f.wholeCols[k] = layers[k]->width / 16;
    f.wholeRows[k] = layers[k]->height / 16;
    // Flags of a picture that is not tracked say nothing.
    if (key || !top->analysis.chainValid[f.chain])
      for (size_t i = 0; i < (size_t)layers[k]->mb16Cols * layers[k]->mb16Rows; ++i)
        layers[k]->blockStats[i].flags = 0;
  }
  f.topLayer = n - 1;
  for (uint32_t k = n - 1; k >= 1; --k) {
    pairs.upper[f.pairs] = layers[k];
    pairs.lower[f.pairs] = (JexVp9EncSLyrData*)layers[k - 1];
    f.pairLower[f.pairs++] = k - 1;
  }
  f.downscale = JexVp9EncDownscaleBand_;
  f.context = &pairs;
  JexVp9EncSLyrData* L0 = enc->layers[0];
  // With two spatial layers and no analysis layer, layer 0 codes its
  // source smoothed at its own level (its whole 16x16 blocks).
  const uint32_t baseLevel = JexVp9EncBaseSpatialLevel_(enc);
  const bool smoothBase = enc->numLayers == 2 && base == 0 && baseLevel != 0 &&
                          L0->spatialSource != nullptr;
  if (smoothBase) {
    f.baseLuma = L0->source[0];
    f.baseSmoothed = L0->spatialSource;
    f.basePitch = L0->sourceStride[0];
    f.baseWidth = L0->width;
    f.baseHeight = L0->height;
    f.baseRows = L0->alignedHeight;
    f.baseLevel = baseLevel;
  }
  if (coarse) {
    const JexVp9FrameBuffer* last = L0->refSlots[0];
    f.motionSource = smoothBase ? L0->spatialSource : L0->source[0];
    f.motionSourcePitch = L0->sourceStride[0];
    f.motionReference = last->y;
    f.motionReferencePitch = last->lumaPitch;
    f.motionWidth = L0->width;
    f.motionHeight = L0->height;
    f.motionLayer = base;
  }
  const uint32_t status = JexVp9EncoderPreAnalysis_(enc->analysisThreads, &f);
  if (smoothBase) std::swap(L0->source[0], L0->spatialSource);
  // The background threshold of a temporal-layer-0 picture into the active
  // configuration (a failed copy keeps it in the analysis alone).
  if (!JexVp9EncStoreFilterThreshold_(enc, f.analysis))
    JEX_LOG_WARNING(JexVp9EncoderStsLog(), "Background threshold not stored in the configuration");
  return status;
}
// ---- end of the pre-analysis threads ----

// ---- Worker pool size and the loop filter split ----
// The pool's threads for maxThreads on the encoder's layers: the analysis
// threads of the lowest analysed layer, the top layer's tile columns and
// its row workers per column (the widest and tallest layer: every other
// needs no more). 0 for an invalid maxThreads, which the analysis threads
// then refuse.
uint32_t JexVp9EncPoolThreadsOf_(const JexVp9Encoder* enc, uint32_t maxThreads) {
  const JexVp9EncSLyrData* layers[JEX_VP9_ENC_BAND_LAYERS];
  if (maxThreads == 0 || maxThreads > JEX_VP9_ENCWORKERS_MAX ||
      JexVp9EncAnalysedLayers_(enc, layers) == 0)
    return 0;
  const uint32_t analysis = JexVp9EncAnalysisThreadCount_(
      maxThreads, layers[0]->height, layers[0]->mb16Cols * layers[0]->mb16Rows);
  const JexVp9EncSLyrData* top = enc->layers[enc->numLayers - 1];
  const uint32_t columns =
      1u << JexVp9EncTileColumnsLog2_(enc->config.tileColumnsLog2, maxThreads, top->sbCols);
  const uint32_t rows = JexVp9EncRowWorkers_(maxThreads, top->sbRows);
  return JexVp9EncPoolThreads_(maxThreads, analysis, columns, rows);
}

// Every layer's tile columns (the analysis layer's too) for maxThreads and
// the asked count: a new thread count takes them from the next frame on,
// which VP9 allows on any frame (no reference depends on the tiles).
void JexVp9EncApplyTileColumns_(JexVp9Encoder* enc, uint32_t maxThreads) {
  JexVp9EncSLyrData* layers[JEX_VP9_ENCODER_MAX_SLYRS + 1] = {enc->analysisLayer};
  for (uint32_t i = 0; i < enc->numLayers; ++i) layers[i + 1] = enc->layers[i];
  for (JexVp9EncSLyrData* L : layers)
    if (L != nullptr)
      L->tileColsLog2 = JexVp9EncTileColumnsLog2_(enc->config.tileColumnsLog2, maxThreads, L->sbCols);
}
// ---- end of the worker pool size and the loop filter split ----

// The workers for maxThreads (JexVp9EncPoolThreadsOf_ beside the caller,
// at the lowest priority for synthetic pictures), the frame work over them
// and the pre-analysis threads. False, logged, nothing held, when they
// cannot be built.
bool JexVp9EncoderConstructMaxThreads_(JexVp9Encoder* encoder, uint32_t maxThreads,
                                       JexVp9EncWorkers** workers,
                                       JexVp9EncWavefront** wavefront,
                                       JexVp9EncAnalysisThreads** analysisThreads,
                                       bool synthetic) {
  bool failed = false;
  const int32_t priority = synthetic ? JexThreadGetMinPriority() : JexThreadGetNormalPriority();
  *workers = JexVp9EncWorkersConstructWithPriority(
      JexVp9EncPoolThreadsOf_(encoder, maxThreads) + 1, priority, encoder->allocator, &failed);
  *wavefront = failed ? nullptr : JexVp9EncWavefrontConstruct(*workers, encoder->allocator);
  *analysisThreads = *wavefront == nullptr
                         ? nullptr
                         : JexVp9EncConstructAnalysisThreads_(encoder, maxThreads, *workers);
  if (*analysisThreads == nullptr) {
    JexVp9EncWavefrontDestruct(*wavefront);
    *wavefront = nullptr;
    JexVp9EncWorkersDestruct(*workers);
    *workers = nullptr;
    JEX_LOG_ERROR(Cat(), "Encoder failed to allocate/construct thread data.");
    return false;
  }
  JexVp9EncApplyTileColumns_(encoder, maxThreads);
  return true;
}

void JexVp9EncoderDestructMaxThreads_(JexVp9Encoder* encoder) {
  JexVp9EncAnalysisThreadsDestruct(encoder->analysisThreads);
  encoder->analysisThreads = nullptr;
  JexVp9EncWavefrontDestruct(encoder->wavefront);
  encoder->wavefront = nullptr;
  JexVp9EncWorkersDestruct(encoder->workers);
  encoder->workers = nullptr;
}

// The quantiser a layer's rate model starts from: the initial quantiser,
// raised to the floor the model keeps for every later key picture (130)
// and held within the bounds. initialQuantiser is the key pictures'
// quantiser of fixed-quantiser coding; taken as it is (60 by default) the
// first picture of a low-rate layer spends a second of its bits or more,
// and the model, whose buffer holds at most a tenth of a second's
// overspend, never pays that back.
int32_t RateModelStartQuantiser(const JexVp9EncoderCodingParams* config) {
  constexpr int32_t kKeyFloor = 130;
  const int32_t maxQ = config->maxQuantiser != 0 ? config->maxQuantiser : 255;
  return std::min(std::max<int32_t>(config->initialQuantiser, kKeyFloor), maxQ);
}

// Each spatial layer's rate, the frame period and the quantiser bounds,
// into the layers' rate models; what the models learnt of the pictures
// stays. A layer's rate is what the caller set for it or, until the caller
// sets layer rates, its share of the total (each layer weighs twice the
// one below).
void SetRateTargets(JexVp9Encoder* encoder) {
  const JexVp9EncoderCodingParams* config = &encoder->config;
  const uint32_t weightSum = (1u << encoder->numLayers) - 1;
  for (uint32_t i = 0; i < encoder->numLayers; ++i) {
    JexRC* rc = &encoder->rateControl[i];
    const bool byCaller = encoder->ratesSetByCaller && encoder->layerBitRate[i] != 0;
    rc->enabled = config->targetBitRate > 0 || byCaller;
    rc->initialQp = RateModelStartQuantiser(config);
    rc->minQp = config->minQuantiser;
    rc->maxQp = config->maxQuantiser != 0 ? config->maxQuantiser : 255;
    rc->bitRate =
        byCaller
            ? (uint32_t)std::min<uint64_t>((uint64_t)encoder->layerBitRate[i] * 1000, INT32_MAX)
            : (uint32_t)((uint64_t)config->targetBitRate * 1000 * (1u << i) / weightSum);
    rc->framePeriod = encoder->framePeriod;
    JexRCSetFrameBudget(rc, config->numTemporalLayers, (int32_t)i, false);
  }
}

int64_t FramePeriodOf(uint32_t frameRate) { return 1000000000 / (frameRate != 0 ? frameRate : 30); }

// The frame periods of 240 and 1 pictures per second.
constexpr int64_t kShortestFramePeriod = 1000000000 / 240;
constexpr int64_t kLongestFramePeriod = 1000000000;

}  // namespace

JexVp9Encoder* JexVp9EncoderConstruct(JexVp9Encoder* encoder, const JexVp9EncoderCodingParams* config,
                                      JexAllocator* allocator) {
  if (encoder == nullptr) {
    JEX_LOG_ERROR(Cat(), "Invalid encoder pointer.");
    return nullptr;
  }
  const JexVp9Sts sts = JexVp9EncoderCodingParamsValidate(config);
  if (sts != JEX_VP9_STS_OK) {
    JEX_LOG_ERROR(Cat(), "Refused encoder configuration: %s", JexVp9StsToString(sts));
    return nullptr;
  }
  // The searches read the block-distortion table: filled once, also for
  // an encoder built without the module's start (as the plug-ins do).
  static const bool kKernelsInstalled = (JexVp9EncoderInstallKernels(), true);
  (void)kKernelsInstalled;
  memset(encoder, 0, sizeof *encoder);
  encoder->config = *config;
  encoder->speedToolsLevel = std::min<uint8_t>(config->speedLevel, 3);
  encoder->speedTools = JexVp9EncSpeedToolsOf(encoder->speedToolsLevel);
  encoder->allocator = allocator != nullptr ? allocator : JexMemoryGetAllocator();
  encoder->numLayers = config->numSpatialLayers;
  encoder->framePeriod = FramePeriodOf(config->frameRate);
  // Layers from the top down: each halving rounds down to even, keeping at
  // least 2 (1366 gives 682).
  uint32_t widths[JEX_VP9_ENCODER_MAX_SLYRS], heights[JEX_VP9_ENCODER_MAX_SLYRS];
  for (int32_t i = (int32_t)encoder->numLayers - 1; i >= 0; --i) {
    const bool top = i == (int32_t)encoder->numLayers - 1;
    widths[i] = top ? config->width : std::max(2u, (widths[i + 1] / 2) & ~1u);
    heights[i] = top ? config->height : std::max(2u, (heights[i + 1] / 2) & ~1u);
  }
  for (uint32_t i = 0; i < encoder->numLayers; ++i)
    JexRCConstruct(&encoder->rateControl[i], config->targetBitRate > 0, config->numTemporalLayers,
                   RateModelStartQuantiser(config), RateModelStartQuantiser(config), 0, 255,
                   config->minQuantiser,
                   config->maxQuantiser != 0 ? config->maxQuantiser : 255, (int32_t)i, 0);
  SetRateTargets(encoder);
  // The VP9 defaults of graceful degradation, on the 0..255 scale.
  static constexpr uint32_t kDropOne[4] = {185, 185, 195, 200}, kDropTwo[4] = {220, 220, 230, 240},
                            kLower[4] = {150, 150, 150, 150};
  JexGdStateConstruct(&encoder->gd, encoder->numLayers, kDropOne, kDropTwo, kLower);
  // Level count - 1 already codes temporal layer 0 alone.
  JexGdSetLowestTemporalLevel(&encoder->gd, config->numTemporalLayers - 1);
  encoder->gd.enabled = config->gracefulDegradation;
  JexVp9EncSpatialGdReset_(encoder);
  encoder->lock = CreateLock(encoder->allocator);
  if (encoder->lock == nullptr) {
    JEX_LOG_ERROR(Cat(), "Encoder failed to construct mutex.");
    return nullptr;
  }
  for (uint32_t i = 0; i < JEX_VP9_ENCODER_MAX_SLYRS; ++i)
    encoder->packetOverhead[i][0] = encoder->packetOverhead[i][1] = encoder->packetOverhead[i][2] =
        416;
  if (!JexVp9EncoderConstructSLyrs_(encoder, widths, heights) ||
      !JexVp9EncoderConstructMaxThreads_(encoder, config->maxThreads, &encoder->workers,
                                         &encoder->wavefront, &encoder->analysisThreads,
                                         config->synthetic != 0)) {
    JexVp9EncoderDestruct(encoder);
    return nullptr;
  }
  return encoder;
}

JexVp9Sts JexVp9EncoderSetConfig(JexVp9Encoder* encoder, const JexVp9EncoderCodingParams* config) {
  if (encoder == nullptr || encoder->lock == nullptr) {
    JEX_LOG_ERROR(Cat(), "Invalid arguments to reconfigure");
    return JEX_VP9_STS_INVALID_VALUE;
  }
  JexCriticalSectionEnter(encoder->lock);
  const JexVp9Sts sts = JexVp9EncoderSetConfigLocked_(encoder, config);
  JexCriticalSectionLeave(encoder->lock);
  return sts;
}

static JexVp9Sts JexVp9EncoderSetConfigLocked_(JexVp9Encoder* encoder,
                                               const JexVp9EncoderCodingParams* config) {
  if (encoder == nullptr || config == nullptr || encoder->numLayers == 0) {
    JEX_LOG_ERROR(Cat(), "Invalid arguments to reconfigure");
    return JEX_VP9_STS_INVALID_VALUE;
  }
  const JexVp9Sts sts = JexVp9EncoderCodingParamsValidate(config);
  if (sts != JEX_VP9_STS_OK) {
    JEX_LOG_ERROR(Cat(), "Refused encoder configuration: %s; the previous one runs on",
                  JexVp9StsToString(sts));
    return JEX_VP9_STS_RECONFIGURE_FAILED;
  }
  const JexVp9EncoderCodingParams* c = &encoder->config;
  const bool rebuild = config->width != c->width || config->height != c->height ||
                       config->numSpatialLayers != c->numSpatialLayers ||
                       config->numTemporalLayers != c->numTemporalLayers ||
                       config->simulcast != c->simulcast ||
                       config->tileColumnsLog2 != c->tileColumnsLog2 ||
                       config->fastIntraMode != c->fastIntraMode;
  if (!rebuild) {
    // A new thread count or priority gets its workers (the old ones run on when they
    // cannot be had); the rest is read per frame: the layers, their
    // references and the temporal pattern run on.
    if (config->maxThreads != c->maxThreads || config->synthetic != c->synthetic) {
      JexVp9EncWorkers* workers = nullptr;
      JexVp9EncWavefront* wavefront = nullptr;
      JexVp9EncAnalysisThreads* analysisThreads = nullptr;
      if (!JexVp9EncoderConstructMaxThreads_(encoder, config->maxThreads, &workers, &wavefront,
                                             &analysisThreads, config->synthetic != 0))
        return JEX_VP9_STS_RECONFIGURE_FAILED;
      JexVp9EncoderDestructMaxThreads_(encoder);
      encoder->workers = workers;
      encoder->wavefront = wavefront;
      encoder->analysisThreads = analysisThreads;
    }
    // A frame rate given here replaces one set since.
    if (config->frameRate != c->frameRate) encoder->framePeriod = FramePeriodOf(config->frameRate);
    // Graceful degradation switched on or off starts from no degradation.
    if (config->gracefulDegradation != c->gracefulDegradation) {
      const JexGdState g = encoder->gd;
      JexGdStateConstruct(&encoder->gd, encoder->numLayers, g.dropOneLevelQp, g.dropTwoLevelsQp,
                          g.qpLower);
      JexGdSetLowestTemporalLevel(&encoder->gd, g.lowestTemporalLevel);
      encoder->gd.enabled = config->gracefulDegradation;
    }
    const uint32_t before = c->targetBitRate;
    encoder->config = *config;
    if (std::min<uint8_t>(config->speedLevel, 3) != encoder->speedToolsLevel) {
      encoder->speedToolsLevel = std::min<uint8_t>(config->speedLevel, 3);
      encoder->speedTools = JexVp9EncSpeedToolsOf(encoder->speedToolsLevel);
    }
    SetRateTargets(encoder);
    JexVp9EncoderTakeTargetCut_(encoder, before);
    return JEX_VP9_STS_OK;
  }
  // The rebuilt encoder keeps the rates and the frame period set since.
  const int64_t framePeriod = config->frameRate != c->frameRate ? FramePeriodOf(config->frameRate)
                                                                : encoder->framePeriod;
  const bool ratesSetByCaller = encoder->ratesSetByCaller;
  uint32_t layerBitRate[JEX_VP9_ENCODER_MAX_SLYRS];
  uint8_t rateLimited[JEX_VP9_ENCODER_MAX_SLYRS];
  memcpy(layerBitRate, encoder->layerBitRate, sizeof layerBitRate);
  memcpy(rateLimited, encoder->rateLimited, sizeof rateLimited);
  JexVp9Encoder fresh;
  if (JexVp9EncoderConstruct(&fresh, config, encoder->allocator) == nullptr) {
    JEX_LOG_ERROR(Cat(),
                  "Encoder failed to rebuild with the new configuration; the previous one "
                  "runs on");
    return JEX_VP9_STS_RECONFIGURE_FAILED;
  }
  // The main lock (held by this thread) stays: the fresh one goes. So do
  // the configuration slots and the frame scratch.
  JexCriticalSection* lock = encoder->lock;
  encoder->lock = nullptr;
  JexVp9EncoderConfig slots[2] = {encoder->configSlots[0], encoder->configSlots[1]};
  const int32_t activeSlot = encoder->activeSlot;
  uint8_t* scratch = encoder->frameScratch;
  const uint64_t scratchCapacity = encoder->frameScratchCapacity;
  JexSharedPtrConstructDefault(&encoder->configSlots[0]);
  JexSharedPtrConstructDefault(&encoder->configSlots[1]);
  encoder->frameScratch = nullptr;
  JexVp9EncoderDestruct(encoder);
  *encoder = fresh;
  encoder->configSlots[0] = slots[0];
  encoder->configSlots[1] = slots[1];
  encoder->activeSlot = activeSlot;
  encoder->frameScratch = scratch;
  encoder->frameScratchCapacity = scratchCapacity;
  DestroyLock(encoder->allocator, encoder->lock);
  encoder->lock = lock;
  encoder->framePeriod = framePeriod;
  encoder->ratesSetByCaller = ratesSetByCaller;
  memcpy(encoder->layerBitRate, layerBitRate, sizeof layerBitRate);
  memcpy(encoder->rateLimited, rateLimited, sizeof rateLimited);
  SetRateTargets(encoder);
  return JEX_VP9_STS_OK;
}

JexVp9Sts JexVp9EncoderSetBitRate(JexVp9Encoder* encoder, uint32_t kbps) {
  if (encoder == nullptr || kbps == 0 || kbps > 1000000) return JEX_VP9_STS_INVALID_VALUE;
  const uint32_t before = encoder->config.targetBitRate;
  encoder->config.targetBitRate = kbps;
  if (encoder->numLayers > 0) {
    SetRateTargets(encoder);
    JexVp9EncoderTakeTargetCut_(encoder, before);
  }
  return JEX_VP9_STS_OK;
}

JexVp9Sts JexVp9EncoderSetLayerBitRate(JexVp9Encoder* encoder, uint8_t spatialLayer,
                                       uint8_t qualityLayer, uint32_t kbps, uint8_t rateLimited) {
  if (spatialLayer >= JEX_VP9_ENCODER_MAX_SLYRS) return JEX_VP9_STS_INVALID_LAYER;
  if (qualityLayer != 0) return JEX_VP9_STS_INVALID_QUALITY_LAYER;
  if (encoder == nullptr || kbps == 0 || kbps > 1000000) return JEX_VP9_STS_INVALID_VALUE;
  encoder->layerBitRate[spatialLayer] = kbps;
  encoder->ratesSetByCaller = true;
  encoder->rateLimited[spatialLayer] = rateLimited;
  if (encoder->numLayers > 0) SetRateTargets(encoder);
  return JEX_VP9_STS_OK;
}

JexVp9Sts JexVp9EncoderSetFrameRate(JexVp9Encoder* encoder, uint32_t fps) {
  if (encoder == nullptr || fps == 0) return JEX_VP9_STS_INVALID_VALUE;
  // Rates of 123 and above are not real cameras' and are ignored.
  if (fps < 123 && fps != encoder->config.frameRate) {
    encoder->config.frameRate = fps;
    encoder->framePeriod = 1000000000 / fps;
    if (encoder->numLayers > 0) SetRateTargets(encoder);
  }
  return JEX_VP9_STS_OK;
}

JexVp9Sts JexVp9EncoderSetFramePeriod(JexVp9Encoder* encoder, int64_t nanoseconds) {
  if (encoder == nullptr || nanoseconds <= 0) return JEX_VP9_STS_INVALID_VALUE;
  // The periods of the picture rates the encoder codes: the rate models'
  // budgets (rate times period) hold at every rate within them.
  if (nanoseconds < kShortestFramePeriod || nanoseconds > kLongestFramePeriod) {
    JEX_LOG_ERROR(Cat(), "Frame period of %lld ns outside %lld..%lld", (long long)nanoseconds,
                  (long long)kShortestFramePeriod, (long long)kLongestFramePeriod);
    return JEX_VP9_STS_INVALID_VALUE;
  }
  encoder->framePeriod = nanoseconds;
  encoder->config.frameRate = (uint32_t)std::clamp<int64_t>(1000000000 / nanoseconds, 1, 240);
  if (encoder->numLayers > 0) SetRateTargets(encoder);
  return JEX_VP9_STS_OK;
}

void JexVp9EncoderDestruct(JexVp9Encoder* encoder) {
  if (encoder == nullptr) return;
  JexVp9EncoderConfigDestruct(&encoder->configSlots[1]);
  JexVp9EncoderConfigDestruct(&encoder->configSlots[0]);
  JexSharedPtrConstructDefault(&encoder->configSlots[1]);
  JexSharedPtrConstructDefault(&encoder->configSlots[0]);
  if (encoder->frameScratch != nullptr)
    JexAllocatorDeallocate(encoder->allocator, encoder->frameScratch,
                           encoder->frameScratchCapacity);
  encoder->frameScratch = nullptr;
  encoder->frameScratchCapacity = 0;
  JexVp9EncoderDestructMaxThreads_(encoder);
  DestroyLock(encoder->allocator, encoder->lock);
  encoder->lock = nullptr;
  JexVp9EncoderDestructSLyrs_(encoder);
}

namespace {

// Whether an encoder is built (not null, not destructed): the operations
// that take its lock refuse one that is not, with the reason logged.
bool Built(const JexVp9Encoder* encoder, const char* operation) {
  if (encoder != nullptr && encoder->lock != nullptr) return true;
  JEX_LOG_ERROR(Cat(), "%s on an encoder that is not built", operation);
  return false;
}

}  // namespace

uint32_t JexVp9EncoderGetNumStreams(const JexVp9Encoder* encoder) {
  if (!Built(encoder, "Stream count")) return 0;
  JexCriticalSectionEnter(encoder->lock);
  const uint32_t streams = encoder->config.simulcast ? encoder->numLayers : 1;
  JexCriticalSectionLeave(encoder->lock);
  return streams;
}

void JexVp9EncoderLock(JexVp9Encoder* encoder) {
  if (Built(encoder, "Lock")) JexCriticalSectionEnter(encoder->lock);
}

void JexVp9EncoderUnlock(JexVp9Encoder* encoder) {
  if (Built(encoder, "Unlock")) JexCriticalSectionLeave(encoder->lock);
}

JexVp9EncoderCodingParams* JexVp9EncoderGetParamsAndLock(JexVp9Encoder* encoder,
                                                   JexVp9EncoderCodingParams* out) {
  if (out == nullptr || !Built(encoder, "Reading the parameters")) return nullptr;
  JexCriticalSectionEnter(encoder->lock);
  *out = encoder->config;
  return out;
}

JexVp9Sts JexVp9EncoderSetParamsAndUnlock(JexVp9Encoder* encoder,
                                          const JexVp9EncoderCodingParams* config) {
  if (!Built(encoder, "Reconfiguring")) return JEX_VP9_STS_INVALID_VALUE;
  const JexVp9Sts sts = JexVp9EncoderSetConfigLocked_(encoder, config);
  JexCriticalSectionLeave(encoder->lock);
  return sts;
}

void JexVp9EncoderGetConfig(JexVp9Encoder* encoder, JexVp9EncoderCodingParams* out) {
  if (out == nullptr || !Built(encoder, "Reading the parameters")) return;
  JexCriticalSectionEnter(encoder->lock);
  *out = encoder->config;
  JexCriticalSectionLeave(encoder->lock);
}

JexVp9Sts JexVp9EncoderSetPacketOverhead(JexVp9Encoder* encoder, uint32_t spatialLayer,
                                         uint32_t temporalLayer, int32_t bits) {
  if (spatialLayer >= JEX_VP9_ENCODER_MAX_SLYRS) return JEX_VP9_STS_INVALID_LAYER;
  if (temporalLayer >= 3) return JEX_VP9_STS_INVALID_TEMPORAL_LAYER;
  if (encoder == nullptr || encoder->lock == nullptr) return JEX_VP9_STS_INVALID_VALUE;
  JexCriticalSectionEnter(encoder->lock);
  encoder->packetOverhead[spatialLayer][temporalLayer] = bits;
  JexCriticalSectionLeave(encoder->lock);
  return JEX_VP9_STS_OK;
}

void JexVp9EncoderSetOverheadCallback(JexVp9Encoder* encoder,
                                      JexVp9EncoderOverheadCallback callback) {
  if (!Built(encoder, "Setting the overhead callback")) return;
  JexCriticalSectionEnter(encoder->lock);
  encoder->overheadCallback = callback;
  JexCriticalSectionLeave(encoder->lock);
}

uint32_t JexVp9EncoderGetLayerWidth(const JexVp9Encoder* encoder, uint32_t layer) {
  return encoder != nullptr && layer < encoder->numLayers ? encoder->layers[layer]->width : 0;
}

uint32_t JexVp9EncoderGetAnalysisLayerWidth(const JexVp9Encoder* encoder) {
  return encoder != nullptr && encoder->analysisLayer != nullptr ? encoder->analysisLayer->width
                                                                 : 0;
}

uint32_t JexVp9EncoderGetAnalysisLayerHeight(const JexVp9Encoder* encoder) {
  return encoder != nullptr && encoder->analysisLayer != nullptr ? encoder->analysisLayer->height
                                                                 : 0;
}

const JexVp9EncBlockStat* JexVp9EncoderGetBlockStats(const JexVp9Encoder* encoder, uint32_t layer,
                                                     uint32_t* cols, uint32_t* rows) {
  if (encoder == nullptr || cols == nullptr || rows == nullptr) return nullptr;
  const JexVp9EncSLyrData* L = layer == JEX_VP9_ENCODER_MAX_SLYRS ? encoder->analysisLayer
                               : layer < encoder->numLayers        ? encoder->layers[layer]
                                                                   : nullptr;
  if (L == nullptr) return nullptr;
  *cols = L->mb16Cols;
  *rows = L->mb16Rows;
  return L->blockStats;
}

// ---- The top layer's pre-analysis record ----
const JexVp9EncPreAnalysis* JexVp9EncoderGetPreAnalysis_(const JexVp9Encoder* encoder) {
  return encoder == nullptr || encoder->numLayers == 0
             ? nullptr
             : &encoder->layers[encoder->numLayers - 1]->analysis;
}
// ---- end of the top layer's pre-analysis record ----

uint32_t JexVp9EncoderGetLayerHeight(const JexVp9Encoder* encoder, uint32_t layer) {
  return encoder != nullptr && layer < encoder->numLayers ? encoder->layers[layer]->height : 0;
}

JexVp9Sts JexVp9EncoderEncodeKeyFrame(JexVp9Encoder* encoder, const uint8_t* y, uint32_t yStride,
                                      const uint8_t* u, const uint8_t* v, uint32_t uvStride,
                                      uint8_t* out, uint64_t capacity, uint64_t* size,
                                      uint64_t layerSizes[JEX_VP9_ENCODER_MAX_SLYRS]) {
  return JexVp9EncoderEncode(encoder, y, yStride, u, v, uvStride, true, out, capacity, size,
                             layerSizes);
}

JexVp9Sts JexVp9EncoderEncode(JexVp9Encoder* encoder, const uint8_t* y, uint32_t yStride,
                              const uint8_t* u, const uint8_t* v, uint32_t uvStride, bool keyFrame,
                              uint8_t* out, uint64_t capacity, uint64_t* size,
                              uint64_t layerSizes[JEX_VP9_ENCODER_MAX_SLYRS]) {
  if (encoder == nullptr || encoder->lock == nullptr) {
    JEX_LOG_ERROR(Cat(), "Invalid arguments to encode");
    return JEX_VP9_STS_INVALID_VALUE;
  }
  JexCriticalSectionEnter(encoder->lock);
  const JexVp9Sts sts = JexVp9EncoderEncodeLocked_(encoder, y, yStride, u, v, uvStride, keyFrame,
                                                   out, capacity, size, layerSizes);
  JexCriticalSectionLeave(encoder->lock);
  return sts;
}

static JexVp9Sts JexVp9EncoderEncodeLocked_(JexVp9Encoder* encoder, const uint8_t* y,
                                            uint32_t yStride, const uint8_t* u, const uint8_t* v,
                                            uint32_t uvStride, bool keyFrame, uint8_t* out,
                                            uint64_t capacity, uint64_t* size,
                                            uint64_t layerSizes[JEX_VP9_ENCODER_MAX_SLYRS]) {
  if (encoder == nullptr || encoder->numLayers == 0 || y == nullptr || u == nullptr ||
      v == nullptr || size == nullptr || (out == nullptr && capacity > 0)) {
    JEX_LOG_ERROR(Cat(), "Invalid arguments to encode");
    return JEX_VP9_STS_INVALID_VALUE;
  }
  const uint32_t n = encoder->numLayers;
  // The top layer's source; the pre-analysis halves it for each layer below.
  JexVp9EncSLyrData* top = encoder->layers[n - 1];
  // Each row is read whole: a pitch shorter than a row would read past the
  // plane.
  if (yStride < top->width || uvStride < (top->width + 1) / 2) {
    JEX_LOG_ERROR(Cat(), "Pitches %u and %u too short for rows of %u samples", yStride, uvStride,
                  top->width);
    return JEX_VP9_STS_INVALID_VALUE;
  }
  {
    JexVp9EncSLyrData* L = top;
    const uint32_t cw = (L->width + 1) >> 1, ch = (L->height + 1) >> 1;
    CopyPlane(y, yStride, L->width, L->height, L->source[0], L->sourceStride[0], L->alignedWidth,
              L->alignedHeight);
    CopyPlane(u, uvStride, cw, ch, L->source[1], L->sourceStride[1], L->alignedWidth / 2,
              L->alignedHeight / 2);
    CopyPlane(v, uvStride, cw, ch, L->source[2], L->sourceStride[2], L->alignedWidth / 2,
              L->alignedHeight / 2);
  }
  bool key = keyFrame || !encoder->started;
  uint32_t pos = key ? 0 : encoder->frameIndex;
  // The temporal layer of each position of the pattern, by layer count.
  static constexpr uint8_t kPatternOf[3][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 2, 1, 2}};
  // Where the quantiser cannot hold the rate the picture is left out
  // whole: nothing is delivered, and the pattern goes on past a picture
  // nothing predicts from or waits for the next to take its place.
  const uint32_t patternLayer = kPatternOf[encoder->config.numTemporalLayers - 1][pos & 3];
  if (!key && JexVp9EncoderDropForRate_(encoder, patternLayer)) {
    *size = 0;
    if (layerSizes != nullptr)
      for (uint32_t i = 0; i < n; ++i) layerSizes[i] = 0;
    encoder->lastTemporalLayer = patternLayer;
    // Passed, the picture keeps its id (the pattern's references stay where
    // the picture group puts them); waited for, the next one takes it.
    const bool passed = JexVp9EncoderDropLeavesNoReference_(encoder, patternLayer);
    if (passed) encoder->frameIndex = pos + 1;
    encoder->pictureIdAdvance = passed ? 1 : 0;
    return JEX_VP9_STS_OK;
  }
  // Pre-analysis on the analysis threads: the lower layers' sources, the
  // picture against the one before, and the coarse motion; a cut after a
  // long enough run becomes a key picture or a temporal-layer-0 one.
  JexVp9EncSLyrData* base = encoder->layers[0];
  const bool coarse = !key && encoder->config.sceneChangeHandling != 0 &&
                      top->analysis.previousValid && base->refSlots[0] != nullptr;
  JexVp9EncRunPreAnalysis_(encoder, coarse, key, pos);
  // 0: the picture is the one before (its still blocks within the noise).
  uint32_t sceneLevel = JEX_SCENECHANGE_NONE;
  bool nearlyStill = false, cut = false;
  if (coarse) {
    uint32_t action = JEX_VP9_ENC_SCENE_KEEP;
    // The run a cut needs is counted from the last cut too: content that
    // changes whole with every picture (noise, fast texture) would else
    // make every picture a temporal-layer-0 one, each planned at that
    // layer's share, and run the stream at several times its target.
    sceneLevel =
        JexVp9EncoderProcessSceneChange(&top->analysis, JexVp9EncoderStsLog(),
                                        kPatternOf[encoder->config.numTemporalLayers - 1][pos & 3],
                                        std::min(top->tl0SinceKey, top->tl0SinceCut),
                                        encoder->config.syntheticWithoutAfr != 0, &action);
    if (action == JEX_VP9_ENC_SCENE_TO_KEY) key = true;
    if (action != JEX_VP9_ENC_SCENE_KEEP) pos = 0;
    cut = action != JEX_VP9_ENC_SCENE_KEEP;
    // Every block within the noise is not yet the same picture: a clock's
    // digits or a cursor change a few blocks by less than the still
    // threshold. Only a picture equal to the one it is compared with is
    // repeated or skipped whole; otherwise its changed blocks are coded.
    if (sceneLevel == JEX_SCENECHANGE_SAME_FRAME && top->analysis.largestMetric != 0) {
      sceneLevel = JEX_SCENECHANGE_NONE;
      nearlyStill = true;
      MarkChangedBlocks(encoder);
    }
  }
  {
    // The analysis layer's source and the coarse motion, for the temporal
    // layer of the picture and the one it predicts from.
    const uint32_t layers = encoder->config.numTemporalLayers;
    JexVp9EncPrepareAnalysedLayers_(encoder, key, !key && layers == 3 && (pos & 3) == 3 ? 1 : 0,
                                    key ? 0 : kPatternOf[layers - 1][pos & 3], sceneLevel);
  }
  uint64_t total = 0;
  uint64_t sizes[JEX_VP9_ENCODER_MAX_SLYRS] = {};
  bool tooSmall = false;
  // The layers' rates and quantiser limits from the configuration, if any.
  JexVp9EncoderLoadLayerRates_(encoder);
  // The rate models and graceful degradation as they were: a frame not
  // delivered leaves them so.
  JexRC saved[JEX_VP9_ENCODER_MAX_SLYRS];
  memcpy(saved, encoder->rateControl, sizeof saved);
  const JexGdState savedGd = encoder->gd;
  const bool degrade = Degrading(encoder);
  bool dropped[JEX_VP9_ENCODER_MAX_SLYRS] = {};
  uint32_t codedLayers = 0;
  for (uint32_t i = 0; i < n; ++i) {
    SetUpLayerFrame(encoder, i, key, pos);
    JexVp9EncSetUpInterLayer_(encoder, i, sceneLevel == JEX_SCENECHANGE_SAME_FRAME, dropped);
    JexVp9EncSLyrData* L = encoder->layers[i];
    JexRC* rc = &encoder->rateControl[i];
    const uint32_t t = L->temporalLayer;
    L->repeat = false;
    // Graceful degradation: the picture counts as coded when its base
    // layer frame is; a frame left out keeps its layer's quantiser, and
    // its planned bits go back to every layer's buffer.
    const bool coded = JexVp9EncLayerFrameCoded_(encoder, i, t);
    if (degrade && i == 0) JexGdFrameHistoryPush(&encoder->gd, coded);
    if (coded) {
      if (i > 0 && !dropped[i - 1]) ProjectLowerLayerMotion(encoder->layers[i - 1], L);
      ChooseLayerQuantiser(rc, L, encoder->config.numTemporalLayers, i, key,
                           encoder->config.initialQuantiser, degrade ? &encoder->gd : nullptr);
      KeepToQuantiserFloor(encoder, i, key);
    }
    // What the rate model asked for: at the ceiling the quantiser itself
    // would never cross the thresholds the ceiling reaches. Only while the
    // ceiling does not hold the rate, though (the layer's buffer beyond its
    // upper bound): a model asking for more than a ceiling whose frames
    // still fit their budgets would give up frame rate for nothing.
    if (degrade) {
      const bool held = rc->frameQp >= rc->maxQp && JexRCBufferFullness(rc) <= rc->bufferHigh;
      JexGdCalculateNextLevel_(&encoder->gd, i, t,
                               (uint32_t)std::max(held ? rc->frameQp : rc->gdQp, 0));
    }
    if (!coded) {
      if (rc->enabled)
        JexRCSetFrameBudget(rc, encoder->config.numTemporalLayers, (int32_t)i, false);
      JexGdDropFrameRateUpdate(&encoder->gd, encoder->rateControl, n, i, t);
      dropped[i] = true;
      sizes[i] = 0;
      continue;
    }
    ++codedLayers;
    // An unchanged picture in a frame nothing predicts from repeats the
    // picture it would predict from.
    L->repeat = sceneLevel == JEX_SCENECHANGE_SAME_FRAME && t != 0 && L->refreshFlags == 0 &&
                L->interFrame && !L->interLayer && L->reference != nullptr;
    L->changeLevel = (uint8_t)sceneLevel;
    L->nearlyStill = nearlyStill;
    const uint64_t room = (!tooSmall && capacity > total) ? capacity - total : 0;
    JexVp9Sts sts = JexVp9EncoderEncodeLayerFrame_(encoder, encoder->layers[i], room > 0 ? out + total : nullptr,
                                room, &sizes[i]);
    if (sts == JEX_VP9_STS_BUFFER_TOO_SMALL) tooSmall = true;
    else if (sts != JEX_VP9_STS_OK) {
      memcpy(encoder->rateControl, saved, sizeof saved);
      encoder->gd = savedGd;
      JexVp9EncPreAnalysisRestore_(&top->analysis);
      return sts;
    }
    total += sizes[i];
  }
  // The superframe index of the frames coded: marker, four-byte sizes,
  // marker.
  const uint64_t index = codedLayers > 1 ? 2 + 4 * (uint64_t)codedLayers : 0;
  *size = total + index;
  if (layerSizes != nullptr)
    for (uint32_t i = 0; i < n; ++i) layerSizes[i] = sizes[i];
  if (tooSmall || *size > capacity) {
    memcpy(encoder->rateControl, saved, sizeof saved);
    encoder->gd = savedGd;
    JexVp9EncPreAnalysisRestore_(&top->analysis);
    JEX_LOG_ERROR(Cat(), "Output buffer of %llu bytes too small for %llu",
                  (unsigned long long)capacity, (unsigned long long)*size);
    return JEX_VP9_STS_BUFFER_TOO_SMALL;
  }
  if (codedLayers > 1) {
    uint8_t* p = out + total;
    const uint8_t marker = (uint8_t)(0xC0 | (3 << 3) | (codedLayers - 1));
    *p++ = marker;
    for (uint32_t i = 0; i < n; ++i)
      if (!dropped[i])
        for (uint32_t k = 0; k < 4; ++k) *p++ = (uint8_t)(sizes[i] >> (8 * k));
    *p++ = marker;
  }
  // The frame is delivered: its pictures become references.
  for (uint32_t i = 0; i < n; ++i) {
    if (dropped[i]) continue;
    KeepLayerFrame(encoder->layers[i], key);
    // Every block codes at the frame's quantiser: that is their average (a
    // repeat codes none and keeps the last).
    JexRC* rc = &encoder->rateControl[i];
    if (!encoder->layers[i]->repeat) FollowQuantiserFloor(encoder, i, key, sizes[i] * 8);
    JexRCFrameDoneForVp9(
        rc, encoder->layers[i]->repeat ? rc->layerQp[rc->layer] : encoder->layers[i]->baseQ,
        sizes[i] * 8, key);
  }
  JexVp9EncStoreAnalysisRecon_(encoder, key);
  encoder->started = true;
  encoder->lastKey = key;
  encoder->lastTemporalLayer = encoder->layers[0]->temporalLayer;
  {
    // A cut that starts the pattern again without a key picture takes the
    // id of the old run's next position 0: its reference, the last
    // temporal-layer-0 picture, then lies a whole group back, as the
    // picture group says of position 0.
    static constexpr uint32_t kPeriodOf[3] = {1, 2, 4};
    const uint32_t period = kPeriodOf[encoder->config.numTemporalLayers - 1];
    const uint32_t from = encoder->frameIndex % period;
    encoder->pictureIdAdvance = 1 + (cut && !key && from != 0 ? period - from : 0);
  }
  encoder->frameIndex = pos + 1;
  // The analysed picture (filtered or not) is the previous source of the
  // pictures that predict from layer 0's reconstruction of it: of no
  // picture when that reconstruction is no reference (a temporal layer
  // nothing predicts from, or layer 0 left out of the picture).
  {
    const JexVp9EncSLyrData* L0 = encoder->layers[0];
    const uint32_t slots = dropped[0] ? 0u : key ? 0xFFu : (uint32_t)(L0->refreshFlags & ~L0->feedRefresh);
    JexVp9EncPreAnalysisCommitSources_(
        &top->analysis,
        JexVp9EncPreAnalysisChainsOfRefresh_(slots, encoder->config.numTemporalLayers));
  }
  top->tl0SinceKey = key ? 0 : top->tl0SinceKey + (top->temporalLayer == 0 ? 1 : 0);
  top->tl0SinceCut = key || cut ? 0 : top->tl0SinceCut + (top->temporalLayer == 0 ? 1 : 0);
  // The layers' long-run quantisers, filter levels and quality levels
  // (also after a picture graceful degradation left out).
  JexVp9EncUpdateLongTermQp_(encoder, encoder->layers[0]->temporalLayer);
  return JEX_VP9_STS_OK;
}

uint32_t JexVp9EncoderGetLastTemporalLayer(const JexVp9Encoder* encoder) {
  return encoder != nullptr ? encoder->lastTemporalLayer : 0;
}

uint32_t JexVp9EncoderGetPictureIdAdvance(const JexVp9Encoder* encoder) {
  return encoder != nullptr ? encoder->pictureIdAdvance : 0;
}

bool JexVp9EncoderLastWasKeyFrame(const JexVp9Encoder* encoder) {
  return encoder != nullptr && encoder->lastKey;
}

const JexVp9FrameBuffer* JexVp9EncoderGetReconstruction(const JexVp9Encoder* encoder,
                                                        uint32_t layer) {
  if (encoder == nullptr || layer >= encoder->numLayers || !encoder->layers[layer]->coded)
    return nullptr;
  return encoder->layers[layer]->recon;
}

int32_t JexVp9EncoderGetLayerDecision(const JexVp9Encoder* encoder, uint32_t layer) {
  if (encoder == nullptr || layer >= encoder->numLayers) return -1;
  return encoder->layers[layer]->sbVariant;
}

uint64_t JexVp9EncoderGetDecisionWork(const JexVp9Encoder* encoder, uint32_t layer) {
  if (encoder == nullptr || layer >= encoder->numLayers) return 0;
  return __atomic_load_n(&encoder->layers[layer]->decisionWork, __ATOMIC_RELAXED);
}

bool JexVp9EncoderGetLayerMotionSearch(const JexVp9Encoder* encoder, uint32_t layer,
                                       int32_t* rangeX, int32_t* rangeY, uint32_t* subPel) {
  if (encoder == nullptr || rangeX == nullptr || rangeY == nullptr || subPel == nullptr)
    return false;
  const JexVp9EncSLyrData* L = layer < encoder->numLayers           ? encoder->layers[layer]
                               : layer == JEX_VP9_ENCODER_MAX_SLYRS ? encoder->analysisLayer
                                                                    : nullptr;
  if (L == nullptr) return false;
  *rangeX = L->searchRange[0];
  *rangeY = L->searchRange[1];
  *subPel = L->subPelRoutine;
  return true;
}
}
