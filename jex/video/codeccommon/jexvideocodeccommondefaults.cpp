// The encoder tuning defaults and the small codec utilities.
#include "jex/video/codeccommon/jexvideocodeccommondefaults.h"

#include <initializer_list>

#include "jex/utils/jexcontainers_gen.h"

namespace {

// A vector of 32-bit values holding the given entries. A default whose
// table could not be filled is not built: the per-layer tables are read by
// layer index, so a shorter one would leave layers without thresholds.
struct Uints {
  JexVector<uint32_t> v;
  // Once false it stays false, and the && in the constructor skips the remaining pushes.
  bool whole = true;
  Uints(std::initializer_list<uint32_t> values, JexAllocator* allocator) {
    JexVectorUint32ConstructDefault(&v, allocator);
    for (uint32_t x : values) whole = whole && JexVectorUint32PushBack(&v, &x);
  }
  // Runs on incomplete vectors too, so the early returns of the factories below need no cleanup of
  // their own.
  ~Uints() { JexVectorUint32Destruct(&v); }
};

// Releases a handle at the end of a scope.
template <typename H, void (*destruct)(H*)>
struct Held {
  // Left unset until a factory or copy constructor fills it; nothing may read it while made is
  // false.
  H h;
  // Set only after h has been built, as the destructor would otherwise release an unset handle.
  bool made = false;
  ~Held() {
    if (made) destruct(&h);
  }
};

// The replacements of temporal layer i of the dependency-layer default.
struct TemporalLayerDefault {
  JexVideoIntraSkipMode intraSkipMode;
  JexVideoMeAccuracyMode accuracyMode;
  // Written to both the X and the Y range of the motion search.
  uint32_t searchRange;
};
// Indexed by temporal layer, so it needs a row for each pass of the loop in
// JexVideoCodecCommonDefaultDependencyLayerConfig. The higher two layers search half as far, and
// only the last drops to half-pel accuracy.
constexpr TemporalLayerDefault kTemporalLayers[4] = {
    {JEX_VIDEOINTRASKIPMODE_Slow, JEX_VIDEOMEACCURACYMODE_QtrPel, 16},
    {JEX_VIDEOINTRASKIPMODE_Slow, JEX_VIDEOMEACCURACYMODE_QtrPel, 16},
    {JEX_VIDEOINTRASKIPMODE_Average, JEX_VIDEOMEACCURACYMODE_QtrPel, 8},
    {JEX_VIDEOINTRASKIPMODE_Average, JEX_VIDEOMEACCURACYMODE_HalPel, 8},
};

// Temporal layer i: the temporal-layer default with its row of the table.
bool TemporalLayer_(JexVideoEncoderTemporalLayerConfig* layer, int i, JexAllocator* allocator) {
  // On failure there is no layer to release, so the caller must not destruct it.
  if (JexVideoCodecCommonDefaultTemporalLayerConfig(layer, allocator) == nullptr) return false;
  const TemporalLayerDefault& d = kTemporalLayers[i];
  // A view into the layer's current content record. It is read only before the setters run,
  // because a setter may give the layer a different record.
  const auto* c =
      (const JexVideoEncoderTemporalLayerConfigContentRecord*)((const JexVideoEncoderTemporalLayerConfigRecord*)
                                                                   layer->object)
          ->content.object;
  Held<JexVideoMeConfig, &JexVideoMeConfigDestruct> me;
  Held<JexVideoHierarchicalMeConfig, &JexVideoHierarchicalMeConfigDestruct> hme;
  // The nested values are edited through handles of their own: copying shares the records, and the
  // first setter makes them private. The layer therefore keeps its old motion settings until the
  // edited handles are stored back.
  JexVideoMeConfigConstructCopy(&me.h, &c->MeConfig);
  me.made = true;
  JexVideoHierarchicalMeConfigConstructCopy(&hme.h, &c->hierarchicalMeConfig);
  hme.made = true;
  // The order matters: both nested configurations are finished before they are set on the layer.
  // The first setter to return null stops the chain.
  bool ok = JexVideoEncoderTemporalLayerConfigSetIntraSkipMode(layer, d.intraSkipMode) != nullptr &&
            JexVideoEncoderTemporalLayerConfigSetIntraCodingMode(
                layer, JEX_VIDEOINTRACODINGMODE_Fast) != nullptr &&
            JexVideoEncoderTemporalLayerConfigSetEarlySkipThresholdMode(
                layer, JEX_VIDEOEARLYSKIPTHRESHOLDMODE_Slowest) != nullptr &&
            JexVideoMeConfigSetAccuracyMode(&me.h, d.accuracyMode) != nullptr &&
            JexVideoMeConfigSetSearchRangeX(&me.h, d.searchRange) != nullptr &&
            JexVideoMeConfigSetSearchRangeY(&me.h, d.searchRange) != nullptr &&
            JexVideoHierarchicalMeConfigSetSrX(&hme.h, 4) != nullptr &&
            JexVideoHierarchicalMeConfigSetSrY(&hme.h, 4) != nullptr &&
            JexVideoEncoderTemporalLayerConfigSetMeConfig(layer, &me.h) != nullptr &&
            JexVideoEncoderTemporalLayerConfigSetHierarchicalMeConfig(layer, &hme.h) != nullptr;
  // A half-changed layer is released here, so the caller owns a layer only when true is returned.
  if (!ok) JexVideoEncoderTemporalLayerConfigDestruct(layer);
  return ok;
}

}  // namespace

// Builds four vectors of four entries first and the configuration last. If a vector is incomplete
// it returns null before result is constructed, so the caller has nothing to destruct.
JexVideoGracefulDegradationConfig* JexVideoCodecCommonDefaultGracefulDegradationConfig(
    JexVideoGracefulDegradationConfig* result, JexAllocator* allocator) {
  Uints dropOne({37, 37, 39, 40}, allocator), dropTwo({44, 44, 46, 48}, allocator),
      lower({30, 30, 30, 30}, allocator), spatial({5, 8, 14, 17}, allocator);
  if (!dropOne.whole || !dropTwo.whole || !lower.whole || !spatial.whole) return nullptr;
  return JexVideoGracefulDegradationConfigConstruct(
      result, true, false, 3, &dropOne.v, &dropTwo.v, &lower.v, &spatial.v,
      JEX_VIDEOFRAMERATEPREFERENCE_Default, allocator);
}

JexVideoAdaptiveFrameRateConfig* JexVideoCodecCommonDefaultAdaptiveFrameRateConfig(
    JexVideoAdaptiveFrameRateConfig* result, JexAllocator* allocator) {
  return JexVideoAdaptiveFrameRateConfigConstruct(result, true, 60, allocator);
}

JexVideoRateController* JexVideoCodecCommonDefaultRateController(JexVideoRateController* result,
                                                                 JexAllocator* allocator) {
  // The vector lives until this function returns, which is after the constructor call has finished
  // with it.
  Uints ratios({60, 60, 20, 10}, allocator);
  if (!ratios.whole) return nullptr;
  return JexVideoRateControllerConstruct(result, JEX_VIDEORATECONTROLLERMETHOD_FrameBased1, 40, 15,
                                         37, false, true, &ratios.v, 60, 0, 51, 0, allocator);
}

JexVideoBackgroundRefresh* JexVideoCodecCommonDefaultBackgroundRefresh(
    JexVideoBackgroundRefresh* result, JexAllocator* allocator) {
  return JexVideoBackgroundRefreshConstruct(result, 1, 25, true, allocator);
}

JexVideoNewBlockQualityEnhancer* JexVideoCodecCommonDefaultNewBlockQualityEnhancer(
    JexVideoNewBlockQualityEnhancer* result, JexAllocator* allocator) {
  return JexVideoNewBlockQualityEnhancerConstruct(result, 100, 16, true, false, allocator);
}

JexVideoUncoveredRegionHandler* JexVideoCodecCommonDefaultUncoveredRegionHandler(
    JexVideoUncoveredRegionHandler* result, JexAllocator* allocator) {
  return JexVideoUncoveredRegionHandlerConstruct(result, 4, 4, true, true, allocator);
}

// Also the starting point of the four temporal layers: TemporalLayer_ replaces the accuracy mode
// and both search ranges and keeps the other settings, so a change here reaches those layers too.
JexVideoMeConfig* JexVideoCodecCommonDefaultMeConfig(JexVideoMeConfig* result,
                                                     JexAllocator* allocator) {
  return JexVideoMeConfigConstruct(result, JEX_VIDEOMEMETHOD_Hierarchical,
                                   JEX_VIDEOMEACCURACYMODE_QtrPel, 8, 8, false, true, false, false,
                                   JEX_VIDEOMENONSQUAREBLOCKMODE_BiggerThan8x8, false, false, true,
                                   true, false, false, 1, true, allocator);
}

// TemporalLayer_ overrides SrX and SrY with 4 for the dependency-layer default; the remaining
// values carry through.
JexVideoHierarchicalMeConfig* JexVideoCodecCommonDefaultHierarchicalMeConfig(
    JexVideoHierarchicalMeConfig* result, JexAllocator* allocator) {
  return JexVideoHierarchicalMeConfigConstruct(result, 2, 2, 8, 8, 4, allocator);
}

// Builds the two nested motion configurations, then the layer from them. The local handles are
// released on every path when the Held objects leave scope, including after success.
JexVideoEncoderTemporalLayerConfig* JexVideoCodecCommonDefaultTemporalLayerConfig(
    JexVideoEncoderTemporalLayerConfig* result, JexAllocator* allocator) {
  Held<JexVideoMeConfig, &JexVideoMeConfigDestruct> me;
  Held<JexVideoHierarchicalMeConfig, &JexVideoHierarchicalMeConfigDestruct> hme;
  me.made = JexVideoCodecCommonDefaultMeConfig(&me.h, allocator) != nullptr;
  // Attempted only if the first was built, so hme.made alone tells that both exist.
  hme.made = me.made &&
             JexVideoCodecCommonDefaultHierarchicalMeConfig(&hme.h, allocator) != nullptr;
  if (!hme.made) return nullptr;
  return JexVideoEncoderTemporalLayerConfigConstruct(
      result, 0, JEX_VIDEOINTRASKIPMODE_Average, JEX_VIDEOINTRACODINGMODE_Fast,
      JEX_VIDEOEARLYSKIPTHRESHOLDMODE_Slowest, &me.h, &hme.h, allocator);
}

// Three nested defaults are built in a chain, each only after the one before succeeded. On failure
// those already built are released by their Held objects and null is returned with result
// unconstructed.
JexVideoEncoderQualityLayerConfig* JexVideoCodecCommonDefaultQualityLayerConfig(
    JexVideoEncoderQualityLayerConfig* result, JexAllocator* allocator) {
  Held<JexVideoRateController, &JexVideoRateControllerDestruct> rc;
  Held<JexVideoNewBlockQualityEnhancer, &JexVideoNewBlockQualityEnhancerDestruct> nbqe;
  Held<JexVideoUncoveredRegionHandler, &JexVideoUncoveredRegionHandlerDestruct> urh;
  rc.made = JexVideoCodecCommonDefaultRateController(&rc.h, allocator) != nullptr;
  nbqe.made = rc.made && JexVideoCodecCommonDefaultNewBlockQualityEnhancer(&nbqe.h, allocator);
  urh.made = nbqe.made && JexVideoCodecCommonDefaultUncoveredRegionHandler(&urh.h, allocator);
  // Because of the chain, this one flag stands for all three.
  if (!urh.made) return nullptr;
  return JexVideoEncoderQualityLayerConfigConstruct(
      result, JEX_VIDEOENTROPYCODINGMODE_Cavlc, JEX_VIDEOTRANSFORMSELECTION_4x4Only, &rc.h, &nbqe.h,
      &urh.h, true, 66, false, false, 0, allocator);
}

// Assembles one quality layer and four temporal layers, then constructs result from the two
// vectors. The first failure clears ok, which skips the remaining steps but still reaches the
// common cleanup at the end.
JexVideoEncoderDependencyLayerConfig* JexVideoCodecCommonDefaultDependencyLayerConfig(
    JexVideoEncoderDependencyLayerConfig* result, JexAllocator* allocator) {
  JexVector<JexSharedPtr> quality, temporal;
  // Both vectors are constructed before anything can fail, since the end of the function destructs
  // them unconditionally.
  JexVectorSharedVoidPtrConstructDefault(&quality, allocator);
  JexVectorSharedVoidPtrConstructDefault(&temporal, allocator);
  bool ok = true;
  JexVideoEncoderQualityLayerConfig q;
  if (JexVideoCodecCommonDefaultQualityLayerConfig(&q, allocator) == nullptr) {
    // q was never built here, so unlike in the other branch it must not be destructed.
    ok = false;
  } else {
    ok = JexVectorVideoEncoderQualityLayerConfigAppend(&quality, &q);
    // The local handle is released whether or not the append succeeded.
    JexVideoEncoderQualityLayerConfigDestruct(&q);
  }
  // Testing ok first means a failed quality layer, or a failed append in the previous pass, ends
  // the loop.
  for (int i = 0; ok && i < 4; ++i) {
    JexVideoEncoderTemporalLayerConfig t;
    // No destruct on this path: TemporalLayer_ has already released whatever it built.
    if (!TemporalLayer_(&t, i, allocator)) {
      ok = false;
      break;
    }
    ok = JexVectorVideoEncoderTemporalLayerConfigAppend(&temporal, &t);
    JexVideoEncoderTemporalLayerConfigDestruct(&t);
  }
  // result is constructed only when all five layers were appended; otherwise it is left alone and
  // null is returned.
  JexVideoEncoderDependencyLayerConfig* made =
      ok ? JexVideoEncoderDependencyLayerConfigConstruct(result, JEX_VIDEOSPATIALMODE_Empty, 1,
                                                         &quality, &temporal, 0, 0, allocator)
         : nullptr;
  JexVectorSharedVoidPtrDestruct(&quality);
  JexVectorSharedVoidPtrDestruct(&temporal);
  return made;
}

// Sets the three QPs together, or returns 3 and changes none of them. The handle must not be
// empty, because its records are read without a test.
uint32_t JexVideoCodecCommonSetQpRange(JexVideoRateController* rateController, uint32_t qpInit,
                                       uint32_t qpMin, uint32_t qpMax) {
  const auto* c = (const JexVideoRateControllerContentRecord*)((const JexVideoRateControllerRecord*)
                                                                   rateController->object)
                      ->content.object;
  uint32_t codecMaxQp = c->codecMaxQp;
  // All checks come before the first setter, so a refused range leaves the old one whole. With a
  // codecMaxQp of 51, a range of 20 to 52 is refused, as is 30 to 20; equal bounds pass.
  if (codecMaxQp < qpInit || codecMaxQp < qpMin || codecMaxQp < qpMax || qpMax < qpMin) return 3;
  JexVideoRateControllerSetQpInit(rateController, qpInit);
  JexVideoRateControllerSetQpMin(rateController, qpMin);
  JexVideoRateControllerSetQpMax(rateController, qpMax);
  return 0;
}

// Out-of-range values become 0 instead of the nearest level: 4 stays 4, but 5 and -1 both give 0.
uint32_t JexVideoCodecCommonNormalizeLevel(int32_t value) {
  return value >= 1 && value <= 4 ? (uint32_t)value : 0;
}

// Maps an H.264 aspect_ratio_idc to its ratio. Indexes without a row, such as 0, 1 and 17 to 254,
// fall through to square samples, 1:1.
void JexVideoCodecCommonGetSampleAspectRatio(uint32_t index, uint16_t* width, uint16_t* height) {
  static const uint16_t kRatios[15][2] = {{12, 11}, {10, 11},  {16, 11}, {40, 33}, {24, 11},
                                          {20, 11}, {32, 11},  {80, 33}, {18, 11}, {15, 11},
                                          {64, 33}, {160, 99}, {4, 3},   {3, 2},   {2, 1}};
  // Extended_SAR: the stream carries the ratio explicitly, so the caller's width and height are
  // left as they are and must already hold values.
  if (index == 255) return;
  // The table starts at index 2, hence the offset: 2 reads row 0 (12:11) and 16 reads row 14
  // (2:1).
  if (index >= 2 && index <= 16) {
    *width = kRatios[index - 2][0];
    *height = kRatios[index - 2][1];
    return;
  }
  *width = 1;
  *height = 1;
}

// Writes into the caller's storage and returns the same pointer; nothing is allocated.
JexVideoCodecCommonTriple* JexVideoCodecCommonTripleConstruct(JexVideoCodecCommonTriple* t,
                                                              int32_t first, int32_t second,
                                                              int32_t third) {
  *t = {first, second, third};
  return t;
}
JexVideoCodecCommonTriple* JexVideoCodecCommonTripleConstructDefault(JexVideoCodecCommonTriple* t) {
  return JexVideoCodecCommonTripleConstruct(t, 0, 0, 0);
}
// Nothing to release, as construction only stores three integers.
void JexVideoCodecCommonTripleDestruct(JexVideoCodecCommonTriple*) {}
JexVideoCodecCommonTripleB* JexVideoCodecCommonTripleBConstruct(JexVideoCodecCommonTripleB* t,
                                                                int32_t first, int32_t second,
                                                                int32_t third) {
  *t = {first, second, third};
  return t;
}
// Goes through the three-value constructor, so both ways of construction fill the same members.
JexVideoCodecCommonTripleB* JexVideoCodecCommonTripleBConstructDefault(
    JexVideoCodecCommonTripleB* t) {
  return JexVideoCodecCommonTripleBConstruct(t, 0, 0, 0);
}
void JexVideoCodecCommonTripleBDestruct(JexVideoCodecCommonTripleB*) {}
