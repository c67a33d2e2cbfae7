#include "jex/os/jexmemory.h"
#include "jex/os/jexos.h"
#include "jex/os/jexthread.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexutils.h"
#include "jex/video/codeccommon/jexscenechange.h"
#include "jex/video/common/jexvideocommon.h"
#include "jex/video/vp9/codec/common/jexblockmetric.h"
#include "jex/video/vp9/codec/common/jexvp9codeccommon.h"
#include "jex/video/vp9/codec/encoder/jexvp9encinterlayer.h"
#include "jex/video/vp9/codec/encoder/jexvp9enclayerframe_impl.h"
#include "jex/video/vp9/codec/encoder/jexvp9encratecontrol.h"
#include "jex/video/vp9/codec/encoder/jexvp9encspatialgd.h"
#include "jex/video/vp9/codec/encoder/jexvp9encstate_impl.h"
#include "jex/video/vp9/codec/encoder/jexvp9encwavefront.h"
#include "jex/video/vp9/payload/jexvp9payload.h"

using namespace jexvp9enc;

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

// The modules the encoder uses come up first: the codec's common modules
// (kernel tables, tables) among them, the same ones the decoder brings up.
const JexInitTableEntry kTable[] = {
    {JexUtilsInitialize, JexUtilsUninitialize, "JexUtils"},
    {JexLogInitialize, JexLogUninitialize, "JexLog"},
    {JexOsInitialize, JexOsUninitialize, "JexOs"},
    {JexVideoCommonInitialize, JexVideoCommonUninitialize, "JexVideoCommon"},
    {JexVp9CommonInitialize, JexVp9CommonUninitialize, "JexVp9Common"},
    {JexVp9CodecCommonInitialize, JexVp9CodecCommonUninitialize, "JexVp9CodecCommon"},
    {EncoderModuleInitialize_, EncoderModuleUninitialize_, "JexVp9Encoder"},
};

}  // namespace

namespace jexvp9enc {

JexLogCategory Cat() {
  if (g_category == JEX_LOGCATEGORY_INVALID)
    g_category = JexLogRegisterCategoryWithGroups("JexVp9Encoder", "VP9 encoder related log",
                                                  "Codec,Video,VP9");
  return g_category;
}

}  // namespace jexvp9enc

extern "C" {

// The bodies of encoding and reconfiguring, under the main lock.
static JexVp9Sts JexVp9EncEncodeLocked_(JexVp9Encoder* encoder, const uint8_t* y, uint32_t yStride,
                                        const uint8_t* u, const uint8_t* v, uint32_t uvStride,
                                        bool keyFrame, uint8_t* out, uint64_t capacity,
                                        uint64_t* size,
                                        uint64_t layerSizes[JEX_VP9_ENCODER_MAX_SLYRS],
                                        JexVp9EncoderPictureAccept accept, void* acceptData);
static JexVp9Sts JexVp9EncSetConfigLocked_(JexVp9Encoder* encoder,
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
  f.scaleFilter = true;
  f.filterStrength = JexVp9EncFilterStrength_(top->baseQ);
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
  const JexVp9Sts sts = JexVp9EncSetConfigLocked_(encoder, config);
  JexCriticalSectionLeave(encoder->lock);
  return sts;
}

static JexVp9Sts JexVp9EncSetConfigLocked_(JexVp9Encoder* encoder,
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
    JexVp9EncTakeTargetCut_(encoder, before);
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
    JexVp9EncTakeTargetCut_(encoder, before);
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
  const JexVp9Sts sts = JexVp9EncSetConfigLocked_(encoder, config);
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
const JexVp9EncPreAnalysis* JexVp9EncGetPreAnalysis_(const JexVp9Encoder* encoder) {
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
  return JexVp9EncoderEncodeChecked(encoder, y, yStride, u, v, uvStride, keyFrame, out, capacity,
                                    size, layerSizes, nullptr, nullptr);
}

JexVp9Sts JexVp9EncoderEncodeChecked(JexVp9Encoder* encoder, const uint8_t* y, uint32_t yStride,
                                     const uint8_t* u, const uint8_t* v, uint32_t uvStride,
                                     bool keyFrame, uint8_t* out, uint64_t capacity, uint64_t* size,
                                     uint64_t layerSizes[JEX_VP9_ENCODER_MAX_SLYRS],
                                     JexVp9EncoderPictureAccept accept, void* acceptData) {
  if (encoder == nullptr || encoder->lock == nullptr) {
    JEX_LOG_ERROR(Cat(), "Invalid arguments to encode");
    return JEX_VP9_STS_INVALID_VALUE;
  }
  JexCriticalSectionEnter(encoder->lock);
  const JexVp9Sts sts = JexVp9EncEncodeLocked_(encoder, y, yStride, u, v, uvStride, keyFrame, out,
                                               capacity, size, layerSizes, accept, acceptData);
  JexCriticalSectionLeave(encoder->lock);
  return sts;
}

static JexVp9Sts JexVp9EncEncodeLocked_(JexVp9Encoder* encoder, const uint8_t* y, uint32_t yStride,
                                        const uint8_t* u, const uint8_t* v, uint32_t uvStride,
                                        bool keyFrame, uint8_t* out, uint64_t capacity,
                                        uint64_t* size,
                                        uint64_t layerSizes[JEX_VP9_ENCODER_MAX_SLYRS],
                                        JexVp9EncoderPictureAccept accept, void* acceptData) {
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
  if (!key && JexVp9EncDropForRate_(encoder, patternLayer)) {
    *size = 0;
    if (layerSizes != nullptr)
      for (uint32_t i = 0; i < n; ++i) layerSizes[i] = 0;
    encoder->lastTemporalLayer = patternLayer;
    // Passed, the picture keeps its id (the pattern's references stay where
    // the picture group puts them); waited for, the next one takes it.
    const bool passed = JexVp9EncDropLeavesNoReference_(encoder, patternLayer);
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
  JexVp9EncLoadLayerRates_(encoder);
  // The rate models and graceful degradation as they were: a frame not
  // delivered leaves them so.
  JexRC saved[JEX_VP9_ENCODER_MAX_SLYRS];
  memcpy(saved, encoder->rateControl, sizeof saved);
  const JexGdState savedGd = encoder->gd;
  auto undo = [&]() {
    memcpy(encoder->rateControl, saved, sizeof saved);
    encoder->gd = savedGd;
    JexVp9EncPreAnalysisRestore_(&top->analysis);
  };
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
                           encoder->config.initialQuantiser, degrade ? &encoder->gd : nullptr,
                           encoder->settlingFrames[i] > 0);
      KeepToQuantiserFloor(encoder, i, key);
    }
    if (degrade) JexGdCalculateNextLevel_(&encoder->gd, i, t, JexVp9EncGdQuantiser_(encoder, i, t));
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
    // A layer's first picture that cost far more than its rate model
    // planned is coded again coarser (below the top layer only in a picture
    // over an eighth of a second of its rate): the sender's pacer lets a key picture's bytes
    // out over its 150 ms, and it steps up to a larger size only where the
    // key picture it foresees from this one leaves in that time (sharp
    // synthetic pictures at the planned tenth of a second's quantiser cost
    // near twice that and held it at the base layer).
    if (key && sts == JEX_VP9_STS_OK) {
      uint64_t pictureRate = 0;
      for (uint32_t k = 0; k < n; ++k) pictureRate += (uint64_t)encoder->rateControl[k].bitRate;
      JexVp9EncFirstKeyTrial trial = {};
      while (sts == JEX_VP9_STS_OK) {
        const int32_t q = JexVp9EncFirstKeyRecode_(rc, L->width * L->height, L->frameQuantiser,
                                                   sizes[i] * 8, total * 8, pictureRate, i + 1 == n,
                                                   &trial);
        if (q == 0) break;
        L->frameQuantiser = (uint8_t)q;
        sts = JexVp9EncoderEncodeLayerFrame_(encoder, L, room > 0 ? out + total : nullptr, room,
                                             &sizes[i]);
      }
    }
    if (sts == JEX_VP9_STS_BUFFER_TOO_SMALL) tooSmall = true;
    else if (sts != JEX_VP9_STS_OK) {
      undo();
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
    undo();
    JEX_LOG_ERROR(Cat(), "Output buffer of %llu bytes too small for %llu",
                  (unsigned long long)capacity, (unsigned long long)*size);
    return JEX_VP9_STS_BUFFER_TOO_SMALL;
  }
  // A picture the caller cannot deliver is not kept: the receiver never
  // sees it, so nothing may predict from it.
  if (accept != nullptr && !accept(acceptData, sizes)) {
    undo();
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
    JexVp9EncoderSettleRateModel_(encoder, i, sizes[i] * 8, key);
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
