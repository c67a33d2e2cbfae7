/*
 * Applies a new configuration to a running encoder between pictures and goes back to the old one
 * when that fails. The encoder has two configuration slots: the new configuration is classified
 * against the active slot, cloned into the other one and made active, and Apply then builds from
 * whichever slot is active. Going back therefore only means restoring the slot index. The change
 * kind does not choose how the build is done here; it decides whether the next picture is a key
 * picture, and which error text is logged.
 */
#include "jex/video/vp9/codec/encoder/jexvp9encreconfigure.h"

#include "jex/os/jexlog.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoderconfig.h"

namespace jexvp9encreconfigure {

// Follows two handles: the outer one leads to a type record whose first member is the handle of
// the content. An empty handle at either level gives null, so callers test only the result.
template <class C>
const C* Content(const JexSharedPtr* h) {
  if (h == nullptr || h->object == nullptr) return nullptr;
  return (const C*)((const JexSharedPtr*)h->object)->object;
}

// What decides a rebuild of one spatial layer.
struct LayerShape {
  // False for a layer that is beyond the list or has no content; the other members are then zero,
  // so two absent layers compare equal.
  bool present;
  uint32_t spatialMode, numQualityLayers;
  bool urhEnable;
  uint32_t urhNumberRefFrames;
  bool operator!=(const LayerShape& o) const {
    return present != o.present || spatialMode != o.spatialMode ||
           numQualityLayers != o.numQualityLayers || urhEnable != o.urhEnable ||
           urhNumberRefFrames != o.urhNumberRefFrames;
  }
};

// Reads each level through a null check and returns what it has gathered so far when one is empty.
// The index may lie past the list, because numDependencyLayers and the list's size are separate
// values.
LayerShape ShapeOf(const JexVp9EncoderConfigRecord* r, uint32_t i) {
  LayerShape s{};
  if (i >= JexVectorGetSize(&r->dependencyLayerConfigs)) return s;
  const JexVp9EncoderDependencyLayerConfigRecord* d =
      JexVp9EncoderDependencyLayerConfigGet(&r->dependencyLayerConfigs.begin[i]);
  const auto* basic =
      d == nullptr ? nullptr
                   : Content<JexVideoEncoderDependencyLayerConfigContentRecord>(&d->basicDLyrCfg);
  if (basic == nullptr) return s;
  s.present = true;
  s.spatialMode = (uint32_t)basic->spatialMode;
  s.numQualityLayers = basic->numQualityLayers;
  // Only the first quality layer's handler is compared; Apply refuses layers with more than one. A
  // missing handler gives the same shape as a disabled one with 0 reference frames.
  if (JexVectorGetSize(&basic->qualityLayerConfigs) > 0) {
    const auto* q = Content<JexVideoEncoderQualityLayerConfigContentRecord>(
        &basic->qualityLayerConfigs.begin[0]);
    const auto* urh = q == nullptr ? nullptr
                                   : Content<JexVideoUncoveredRegionHandlerContentRecord>(
                                         &q->uncoveredRegionHandler);
    if (urh != nullptr) {
      s.urhEnable = urh->enable;
      s.urhNumberRefFrames = urh->numberRefFrames;
    }
  }
  return s;
}

// Leaves the slot as an empty handle, so it can be released again or overwritten without losing a
// reference.
void ReleaseSlot(JexVp9EncoderConfig* slot) {
  JexVp9EncoderConfigDestruct(slot);
  JexSharedPtrConstructDefault(slot);
}

}  // namespace jexvp9encreconfigure

extern "C" {

// Tests the costliest change first, so a new width together with a new maxThreads is a rebuild.
// Going from 4 to 8 threads with the same shape is a thread change, even if other parameters
// differ too.
JexVp9EncChangeKind JexVp9EncChangeKind_(const JexVp9EncoderConfig* active,
                                         const JexVp9EncoderConfig* next) {
  using namespace jexvp9encreconfigure;
  const JexVp9EncoderConfigRecord* a = JexVp9EncoderConfigGet(active);
  const JexVp9EncoderConfigRecord* n = JexVp9EncoderConfigGet(next);
  // With either side empty there is nothing to compare, so the answer is the costliest kind.
  if (a == nullptr || n == nullptr) return JEX_VP9_ENC_CHANGE_REBUILD;
  // Simulcast decides whether the layers predict from each other: this
  // encoder builds its layers for it.
  if (a->width != n->width || a->height != n->height || a->synthetic != n->synthetic ||
      a->temporalMode != n->temporalMode || a->numDependencyLayers != n->numDependencyLayers ||
      a->simulcast != n->simulcast)
    return JEX_VP9_ENC_CHANGE_REBUILD;
  // The layer counts are known to be equal here, so one loop covers both configurations.
  for (uint32_t i = 0; i < n->numDependencyLayers; ++i)
    if (ShapeOf(a, i) != ShapeOf(n, i)) return JEX_VP9_ENC_CHANGE_REBUILD;
  return a->maxThreads != n->maxThreads ? JEX_VP9_ENC_CHANGE_THREADS
                                        : JEX_VP9_ENC_CHANGE_PARAMETERS;
}

}  // extern "C"

namespace jexvp9encreconfigure {

// The build from the active configuration. A change of threads alone
// keeps the layers and their references: the tile columns the threads
// decide change with the workers.
bool Apply(JexVp9Encoder* encoder, JexVp9Sts* status) {
  const JexVp9EncoderConfigRecord* r =
      JexVp9EncoderConfigGet(&encoder->configSlots[encoder->activeSlot]);
  // The checks from here to the thread count come before any work on the encoder, so a refused
  // value leaves its layers and workers alone.
  if (r == nullptr || r->numDependencyLayers < 1 ||
      r->numDependencyLayers > JEX_VP9_ENCODER_MAX_SLYRS) {
    JEX_LOG_ERROR(JexVp9EncoderSettingsLog(), "Encoder config has invalid number of S layers.");
    *status = JEX_VP9STS_InvalidDependencyLayer;
    return false;
  }
  for (uint32_t i = 0; i < r->numDependencyLayers; ++i)
    if (jexvp9encreconfigure::ShapeOf(r, i).numQualityLayers > 1) {
      JEX_LOG_ERROR(JexVp9EncoderSettingsLog(), "Encoder confign has invalid number of Q layers.");
      *status = JEX_VP9STS_InvalidQualityLayer;
      return false;
    }
  if (r->maxThreads < 1 || r->maxThreads > 16) {
    JEX_LOG_ERROR(JexVp9EncoderSettingsLog(), "Num threads value not valid: %u, max supported %u",
                  (unsigned)r->maxThreads, 16u);
    *status = JEX_VP9STS_InvalidValue;
    return false;
  }
  JexVp9EncoderCodingParams params;
  *status = JexVp9EncoderCodingParamsFromConfig(&params, &encoder->configSlots[encoder->activeSlot]);
  // The conversion has already put its reason in *status.
  if (*status != JEX_VP9STS_Ok) return false;
  // The rates given since construction stay: the configuration has none.
  params.targetBitRate = encoder->config.targetBitRate;
  params.frameRate = encoder->config.frameRate;
  // New layers and workers are built before the running ones go: a
  // failure here has changed nothing.
  if (JexVp9EncoderSetConfig(encoder, &params) != JEX_VP9_STS_OK) {
    *status = JEX_VP9STS_MemoryAllocationError;
    return false;
  }
  *status = JEX_VP9STS_Ok;
  return true;
}

}  // namespace jexvp9encreconfigure

extern "C" {

// The configuration must already be in the active slot. *status is written on every path, so it
// must not be null.
bool JexVp9EncoderReconstructEncoderConfig(JexVp9Encoder* encoder, JexVp9Sts* status) {
  return jexvp9encreconfigure::Apply(encoder, status);
}

JexVp9Sts JexVp9EncoderSetEncoderConfig_(JexVp9Encoder* encoder, const JexVp9EncoderConfig* config) {
  using jexvp9encreconfigure::ReleaseSlot;
  if (encoder == nullptr || encoder->lock == nullptr) return JEX_VP9STS_InvalidCodec;
  const JexLogCategory log = JexVp9EncoderSettingsLog();
  const int32_t previous = encoder->activeSlot;
  // Must be taken while the previous slot is still the active one and config has not been applied.
  // An empty config counts as a rebuild.
  const JexVp9EncChangeKind kind = JexVp9EncChangeKind_(&encoder->configSlots[previous], config);
  JexVp9Sts status = JEX_VP9STS_Ok;
  JexVp9EncoderConfig clone;
  // The clone is made before either slot is touched. An empty config takes the same path as a
  // failed copy.
  if (JexVp9EncoderConfigGet(config) == nullptr ||
      JexVp9EncoderConfigConstructClone(&clone, config) == nullptr) {
    // Nothing was switched or torn down: the previous configuration runs.
    JEX_LOG_ERROR(log, "Encoder failed to copy new config.");
    status = JEX_VP9STS_MemoryAllocationError;
  } else {
    // The inactive slot may still hold an older configuration, whose reference would be lost if it
    // were simply overwritten. With previous 0, slot 1 is emptied, filled and made active.
    ReleaseSlot(&encoder->configSlots[1 - previous]);
    encoder->configSlots[1 - previous] = clone;  // the clone's reference moves in
    // The switch has to come before Apply, which reads the active slot.
    encoder->activeSlot = 1 - previous;
    if (jexvp9encreconfigure::Apply(encoder, &status)) {
      // A rebuilt encoder starts again with a key picture.
      if (kind == JEX_VP9_ENC_CHANGE_REBUILD) encoder->started = false;
      return JEX_VP9STS_Ok;
    }
    JEX_LOG_ERROR(log, kind == JEX_VP9_ENC_CHANGE_THREADS
                           ? "Encoder failed to reconstruct with new max threads value."
                           : "Encoder failed to reconstruct with new config.");
    // The refused clone stays in the inactive slot until the next call releases it.
    encoder->activeSlot = previous;
  }
  JEX_LOG_ERROR(log, "Failed to successfully set the encoder with new cfg: Error #%u",
                (unsigned)status);
  // The previous layers never stopped; as after a rebuild, the next
  // picture is a key picture.
  if (kind == JEX_VP9_ENC_CHANGE_REBUILD) encoder->started = false;
  JEX_LOG_WARNING(log, "Encoder reverted to previous config after failure to reconfig.");
  // The detailed status goes to the log only; the caller gets this one code for each failure after
  // the lock check.
  return JEX_VP9STS_ReconfigureReverted;
}

}
