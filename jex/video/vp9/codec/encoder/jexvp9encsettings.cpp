// Operating modes and CPU profiles of the VP9 encoder's configuration.
#include "jex/os/jexlog.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/video/codeccommon/jexvideocodeccommondefaults.h"
#include "jex/video/common/jexvideocommonconfig.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoderconfig.h"

namespace {

// One temporal layer's effort: intra coding, motion-search accuracy and range.
struct TemporalEffort_ {
  JexVideoIntraCodingMode intra;
  JexVideoMeAccuracyMode accuracy;
  // Used for both the X and the Y search range.
  uint32_t range;
};

// One profile: fastIntraMode goes to each spatial layer, and layers is indexed by temporal layer,
// with entry 0 for the base. The array's three entries match the most that TemporalLayersOf_
// returns.
struct CpuProfile_ {
  bool fastIntraMode;
  TemporalEffort_ layers[3];
};

constexpr TemporalEffort_ kBaseQtr16_ = {JEX_VIDEOINTRACODINGMODE_BaseOnly,
                                         JEX_VIDEOMEACCURACYMODE_QtrPel, 16};
constexpr TemporalEffort_ kBaseInt8_ = {JEX_VIDEOINTRACODINGMODE_BaseOnly,
                                        JEX_VIDEOMEACCURACYMODE_IntPel, 8};
constexpr TemporalEffort_ kFullQtr16_ = {JEX_VIDEOINTRACODINGMODE_Full,
                                         JEX_VIDEOMEACCURACYMODE_QtrPel, 16};

// From least work (0) to most (4).
constexpr CpuProfile_ kProfiles_[5] = {
    {true, {kBaseQtr16_, kBaseInt8_, kBaseInt8_}},
    {true, {kBaseQtr16_, kBaseQtr16_, kBaseQtr16_}},
    {false, {kFullQtr16_, kBaseQtr16_, kBaseQtr16_}},
    {false, {kFullQtr16_, kFullQtr16_, kBaseQtr16_}},
    {false, {kFullQtr16_, kFullQtr16_, kFullQtr16_}},
};

// Profile by [complexity][frame-rate level].
constexpr int32_t kProfileOf_[3][3] = {{1, 1, 0}, {2, 2, 2}, {3, 3, 3}};

// Levels from 3 up give a placeholder text, so an unknown level can be logged without reading past
// the table.
const char* LevelText_(uint32_t level) {
  static const char* const kTexts[3] = {"Low", "Med", "High"};
  return level < 3 ? kTexts[level] : "??";
}

// The content record of a generated two-level value (type record: content
// handle first).
template <class C>
const C* Content_(const JexSharedPtr* h) {
  // Both the handle and the type record behind it must exist; an empty content handle gives null
  // as well.
  if (h == nullptr || h->object == nullptr) return nullptr;
  return (const C*)((const JexSharedPtr*)h->object)->object;
}

// Temporal layers of a temporal mode: Dummy 0, IPPP 1, then 2, 3 (4 counts as 3).
uint32_t TemporalLayersOf_(JexVideoTemporalMode mode) { return mode >= 3 ? 3 : mode; }

// One temporal layer of profile entry e, the other members VP9 defaults;
// false when it cannot be built.
bool BuildTemporalLayer_(const TemporalEffort_& e, JexAllocator* allocator,
                         JexVideoEncoderTemporalLayerConfig* out) {
  // On success the caller owns out and must destruct it. On failure out holds nothing to release,
  // so the caller must leave it alone.
  if (JexVideoCodecCommonDefaultTemporalLayerConfig(out, allocator) == nullptr) return false;
  const auto* c = Content_<JexVideoEncoderTemporalLayerConfigContentRecord>(out);
  JexVideoMeConfig me;
  JexVideoHierarchicalMeConfig hme;
  // Both handles are copied before the first setter runs on out, because c points into out's
  // content and is not read after that. The setters work on these copies, which are stored back at
  // the end of the chain.
  JexSharedPtrConstructCopy(&me, &c->MeConfig);
  JexSharedPtrConstructCopy(&hme, &c->hierarchicalMeConfig);
  // The chain stops at the first setter that fails. Only the intra mode, accuracy and range come
  // from the profile; the hierarchical search values are the same for all profiles.
  bool ok = JexVideoEncoderTemporalLayerConfigSetIntraCodingMode(out, e.intra) != nullptr &&
            JexVideoMeConfigSetAccuracyMode(&me, e.accuracy) != nullptr &&
            JexVideoMeConfigSetSearchRangeX(&me, e.range) != nullptr &&
            JexVideoMeConfigSetSearchRangeY(&me, e.range) != nullptr &&
            JexVideoMeConfigSetRefineHme(&me, true) != nullptr &&
            JexVideoHierarchicalMeConfigSetSparseX(&hme, 2) != nullptr &&
            JexVideoHierarchicalMeConfigSetSparseY(&hme, 2) != nullptr &&
            JexVideoHierarchicalMeConfigSetSrX(&hme, 8) != nullptr &&
            JexVideoHierarchicalMeConfigSetSrY(&hme, 8) != nullptr &&
            JexVideoHierarchicalMeConfigSetBlkSize(&hme, 8) != nullptr &&
            JexVideoEncoderTemporalLayerConfigSetMeConfig(out, &me) != nullptr &&
            JexVideoEncoderTemporalLayerConfigSetHierarchicalMeConfig(out, &hme) != nullptr;
  JexSharedPtrDestruct(&hme);
  JexSharedPtrDestruct(&me);
  // A half-changed layer is released here, which is why the caller skips its own destruct after a
  // false return.
  if (!ok) JexSharedPtrDestruct(out);
  return ok;
}

// Bounds the first quality layer's quantisers of one layer configuration
// (VP9's 0..255 scale; a default on the 0..51 scale has its initial
// quantiser scaled by 5). A range the checked setter refuses is left.
bool BoundQuantisers_(JexVideoEncoderDependencyLayerConfig* basic, uint32_t qpMax,
                      bool noAutomaticMinMax) {
  const auto* d = Content_<JexVideoEncoderDependencyLayerConfigContentRecord>(basic);
  // No content or no quality layer means there is nothing to bound, and that counts as success.
  if (d == nullptr || JexVectorGetSize(&d->qualityLayerConfigs) == 0) return true;
  JexVideoEncoderQualityLayerConfig quality;
  JexSharedPtrConstructCopy(&quality, &d->qualityLayerConfigs.begin[0]);
  JexVideoRateController rc;
  JexSharedPtrConstructCopy(
      &rc, &Content_<JexVideoEncoderQualityLayerConfigContentRecord>(&quality)->rateController);
  // The codec maximum is raised to 255 before the range is set, since the new bounds are on that
  // scale. A refusal here skips the range and leaves the layer's stored controller in place.
  bool ok = JexVideoRateControllerSetCodecMaxQp(&rc, 255) != nullptr;
  if (ok) {
    const auto* r = Content_<JexVideoRateControllerContentRecord>(&rc);
    // A maximum of 37 or less is taken as the sign of the 0..51 scale. An initial quantiser of 26
    // with a maximum of 37 becomes 130; with a maximum of 200 it would stay 26.
    uint32_t q0 = r->qpMax <= 37 ? r->qpInit * 5 : r->qpInit;
    (void)JexVideoCodecCommonSetQpRange(&rc, q0, JEX_VP9_ENC_OPERATING_MODE_QP_MIN, qpMax);
    // Done after the range is set, and only for the mode that asks for it; otherwise the
    // controller keeps its own setting.
    if (noAutomaticMinMax) ok = JexVideoRateControllerSetAutomaticMinMaxQpControl(&rc, false);
  }
  if (ok) ok = JexVideoEncoderQualityLayerConfigSetRateController(&quality, &rc) != nullptr;
  if (ok) {
    // The layer configuration is private here: store the changed quality layer.
    JexVector<JexSharedPtr> list;
    // The content record is read-only through d, so a copy of the list gets the changed first
    // entry and replaces the whole list. Further quality layers keep their handles.
    ok = JexVectorSharedVoidPtrConstructCopy(&list, &d->qualityLayerConfigs) != nullptr;
    if (ok) {
      JexSharedPtrAssign(&list.begin[0], &quality);
      ok = JexVideoEncoderDependencyLayerConfigSetQualityLayerConfigs(basic, &list) != nullptr;
      JexVectorSharedVoidPtrDestruct(&list);
    }
  }
  JexSharedPtrDestruct(&rc);
  JexSharedPtrDestruct(&quality);
  return ok;
}

// The layer's basicDLyrCfg, changed by change, stored back.
template <class F>
bool ChangeBasic_(JexVp9EncoderDependencyLayerConfig* layer, F change) {
  // Copies the handle, lets change work on the copy and stores it only if change returned true.
  // The copy is released on both paths, so change must not keep the pointer it is given.
  const JexVp9EncoderDependencyLayerConfigRecord* r = JexVp9EncoderDependencyLayerConfigGet(layer);
  if (r == nullptr) return false;
  JexVideoEncoderDependencyLayerConfig basic;
  JexSharedPtrConstructCopy(&basic, &r->basicDLyrCfg);
  bool ok = change(&basic) &&
            JexVp9EncoderDependencyLayerConfigSetBasicDLyrCfg(layer, &basic) != nullptr;
  JexSharedPtrDestruct(&basic);
  return ok;
}

}  // namespace

// Low complexity at a High frame rate gives profile 0, at Low or Med it gives 1; Med gives 2 and
// High gives 3 at each frame rate. Profile 4 is not in the table and has to be set directly. A
// level above 2 gives -1.
int32_t JexVp9EncoderConfigCpuProfileOf(JexVideoOperatingModeLevel complexity,
                                        JexVideoOperatingModeLevel framerate) {
  if (complexity > 2 || framerate > 2) return -1;
  return kProfileOf_[complexity][framerate];
}

// The value checks come before the detach, so a refused profile or layer count leaves the
// configuration as it was. An allocation failure later on can leave some layers changed and others
// not.
JexVp9Sts JexVp9EncoderConfigSetCpuProfile(JexVp9EncoderConfig* config, uint32_t profile) {
  const JexVp9EncoderConfigRecord* current = JexVp9EncoderConfigGet(config);
  if (current == nullptr) return JEX_VP9STS_InvalidValue;
  if (profile > 4) return JEX_VP9STS_InvalidCpuProfile;
  if (current->numDependencyLayers > 3) return JEX_VP9STS_InvalidDependencyLayer;
  // From here on r is the record to use; current may no longer be the one that config refers to.
  JexVp9EncoderConfigRecord* r = JexVp9EncoderConfigDetach(config);
  if (r == nullptr) return JEX_VP9STS_MemoryAllocationError;
  const CpuProfile_& p = kProfiles_[profile];
  uint32_t t = TemporalLayersOf_(r->temporalMode);
  JexSizeT n = r->numDependencyLayers;
  // numDependencyLayers can be larger than the list, so the loop is held to the entries that
  // exist.
  if (n > JexVectorGetSize(&r->dependencyLayerConfigs))
    n = JexVectorGetSize(&r->dependencyLayerConfigs);
  // Collects failures without stopping, so the remaining layers still get their settings.
  bool complete = true;
  for (JexSizeT i = 0; i < n; ++i) {
    JexVp9EncoderDependencyLayerConfig* layer = &r->dependencyLayerConfigs.begin[i];
    // complete stands last in the chain so that an earlier failure does not stop this layer's
    // setters from running.
    complete = JexVp9EncoderDependencyLayerConfigSetAdaptiveTuFlag(layer, true) != nullptr &&
               JexVp9EncoderDependencyLayerConfigSetChromaCostMethod(
                   layer, JEX_VP9CHROMACOSTMETHOD_None) != nullptr &&
               JexVp9EncoderDependencyLayerConfigSetFastIntraMode(layer, p.fastIntraMode) !=
                   nullptr &&
               complete;
    // The temporal list is built afresh and replaces the old one. Its length follows the temporal
    // mode, so mode 0 stores an empty list.
    complete &= ChangeBasic_(layer, [&](JexVideoEncoderDependencyLayerConfig* basic) {
      JexVector<JexSharedPtr> temporal;
      JexVectorSharedVoidPtrConstructDefault(
          &temporal, JexVideoEncoderDependencyLayerConfigGetAllocator(basic));
      for (uint32_t j = 0; j < t; ++j) {
        JexVideoEncoderTemporalLayerConfig tl;
        if (!BuildTemporalLayer_(p.layers[j], r->allocator, &tl)) {
          complete = false;  // skipped, and reported
          continue;
        }
        JexSizeT size = JexVectorGetSize(&temporal);
        // Room is doubled when the list is full. Starting from no capacity, three temporal layers
        // reserve 2 for the first and 4 for the third.
        if ((size < JexVectorGetCapacity(&temporal) ||
             JexVectorSharedVoidPtrReserve(&temporal, size == 0 ? 2 : size * 2)) &&
            JexVectorSharedVoidPtrPushBack(&temporal, &tl)) {
        } else {
          complete = false;
        }
        // The local reference is given up whether or not the push succeeded; the list holds its
        // own.
        JexSharedPtrDestruct(&tl);
      }
      bool ok = JexVideoEncoderDependencyLayerConfigSetTemporalLayerConfigs(basic, &temporal) !=
                nullptr;
      JexVectorSharedVoidPtrDestruct(&temporal);
      return ok;
    });
  }
  return complete ? JEX_VP9STS_Ok : JEX_VP9STS_MemoryAllocationError;
}

// Sets the layers first, then the layer count and temporal mode, then the CPU profile, and the
// filters last. Once the record is detached, a false return does not undo the steps already taken.
bool JexVp9EncoderConfigSetOperatingMode(JexVp9EncoderConfig* config,
                                         const JexVideoOperatingMode* operatingMode) {
  const auto* mode = Content_<JexVideoOperatingModeContentRecord>(operatingMode);
  if (mode == nullptr) return false;
  const uint32_t c = mode->complexity, f = mode->framerate, n = mode->numberSpatialLayers;
  // The record counts its layers in 16 bits: more would wrap the count.
  if (n > UINT16_MAX) {
    JEX_LOG_ERROR(JexVp9EncoderSettingsLog(), "Operating mode of %u spatial layers refused", n);
    return false;
  }
  // The combination that maps to CPU profile 0; it also turns off the automatic quantiser bounds
  // in BoundQuantisers_.
  const bool lowHigh = c == JEX_VIDEOOPERATINGMODELEVEL_Low &&
                       f == JEX_VIDEOOPERATINGMODELEVEL_High;
  const uint32_t qpMax = JEX_VP9_ENC_OPERATING_MODE_QP_MAX;
  JEX_LOG_INFO(JexVp9EncoderSettingsLog(),
               "Changing the operating mode to : %s complexity %s rate %u scalability %s framerate",
               LevelText_(c), "High", n, LevelText_(f));
  JexVp9EncoderConfigRecord* r = JexVp9EncoderConfigDetach(config);
  if (r == nullptr) return false;
  // With an unchanged count the existing layers and their other settings are kept and only
  // adjusted below.
  if (n != r->numDependencyLayers) {
    JexVector<JexSharedPtr> layers;
    JexVectorSharedVoidPtrConstructDefault(&layers, r->allocator);
    // The new list is built to the side, so a failed append returns with the old layers still in
    // the record.
    for (uint32_t i = 0; i < n; ++i)
      if (!JexVp9EncoderConfigAppendDefaultLayer_(
              &layers, i == 0 ? JEX_VIDEOSPATIALMODE_OneToOne : JEX_VIDEOSPATIALMODE_OneToTwo,
              r->allocator)) {
        JexVectorSharedVoidPtrDestruct(&layers);
        return false;
      }
    JexVectorSharedVoidPtrSwap(&r->dependencyLayerConfigs, &layers);
    // After the swap this holds the old layers, which are released here.
    JexVectorSharedVoidPtrDestruct(&layers);
  }
  JexSizeT count = n;
  // When the count was unchanged the list was not rebuilt and may be shorter than n.
  if (count > JexVectorGetSize(&r->dependencyLayerConfigs))
    count = JexVectorGetSize(&r->dependencyLayerConfigs);
  bool ok = true;
  // Unlike the profile loop, this one stops at the first layer that fails.
  for (JexSizeT i = 0; ok && i < count; ++i)
    ok = ChangeBasic_(&r->dependencyLayerConfigs.begin[i],
                      [&](JexVideoEncoderDependencyLayerConfig* basic) {
                        // Set for kept layers too, since their spatial modes may differ from this
                        // pattern: the first layer OneToOne, the others OneToTwo.
                        return JexVideoEncoderDependencyLayerConfigSetSpatialMode(
                                   basic, i == 0 ? JEX_VIDEOSPATIALMODE_OneToOne
                                                 : JEX_VIDEOSPATIALMODE_OneToTwo) != nullptr &&
                               BoundQuantisers_(basic, qpMax, lowHigh);
                      });
  // The cast cannot lose bits, as n was checked against UINT16_MAX. This count and the temporal
  // mode must be stored before the profile call, which reads both: mode 3 makes it build three
  // temporal layers per spatial layer.
  r->numDependencyLayers = (uint16_t)n;
  r->temporalMode = JEX_VIDEOTEMPORALMODE_3;
  // A level outside the table gives -1, and the layers then keep the search effort they have.
  int32_t profile = JexVp9EncoderConfigCpuProfileOf(c, f);
  // A refused profile (more than three layers) is not reported; a profile
  // left incomplete by an allocation failure is.
  if (ok && profile >= 0 &&
      JexVp9EncoderConfigSetCpuProfile(config, (uint32_t)profile) ==
          JEX_VP9STS_MemoryAllocationError)
    ok = false;
  // Leaves before the filter settings and currentOperatingMode are touched.
  if (!ok) return false;
  r = JexVp9EncoderConfigDetach(config);  // still private: the same record
  r->spatialFilter = JEX_SPATIALFILTER_Adaptive;
  // The chain stops at the first setter that fails, so the later values may then be unset, and the
  // result is false.
  ok = JexVideoBackgroundRefreshSetFlatBackgroundCleanup(&r->backgroundRefresh, true) != nullptr &&
       JexVideoBackgroundRefreshSetQpStep(&r->backgroundRefresh, 1) != nullptr &&
       JexDynamicRangeSetOffsetY(&r->dynamicRange, 0) != nullptr &&
       JexDynamicRangeSetBase128SlopeY(&r->dynamicRange, 0) != nullptr &&
       JexDynamicRangeSetMinY(&r->dynamicRange, 0) != nullptr &&
       JexDynamicRangeSetMaxY(&r->dynamicRange, 0) != nullptr &&
       JexTemporalFilterSetLumaThresholdNonBackground(&r->temporalFilter, 2) != nullptr &&
       JexTemporalFilterSetChromaThresholdNonBackground(&r->temporalFilter, 2) != nullptr;
  JexSharedPtrAssign(&r->currentOperatingMode, operatingMode);
  return ok;
}
