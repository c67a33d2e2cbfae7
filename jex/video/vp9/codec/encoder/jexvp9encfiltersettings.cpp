// The temporal filter settings of an encoder built from a configuration:
// the pre-analysis applies the active configuration's thresholds and keeps
// its background threshold there (see jexvp9encpreanalysis.h).
#include <stdint.h>

#include <algorithm>

#include "jex/video/common/jexvideocommonconfigauto_gen.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoder.h"
#include "jex/video/vp9/codec/encoder/jexvp9encpreanalysis.h"

namespace {

const JexTemporalFilterContentRecord* SettingsContent(const JexTemporalFilter* h) {
  if (h == nullptr || h->object == nullptr) return nullptr;
  const JexTemporalFilterContent* c = &((const JexTemporalFilterRecord*)h->object)->content;
  return (const JexTemporalFilterContentRecord*)c->object;
}

}  // namespace

extern "C" {

const JexTemporalFilter* JexVp9EncActiveTemporalFilter_(const JexVp9Encoder* encoder) {
  if (encoder == nullptr || encoder->activeSlot < 0 || encoder->activeSlot > 1) return nullptr;
  const JexVp9EncoderConfigRecord* r =
      JexVp9EncoderConfigGet(&encoder->configSlots[encoder->activeSlot]);
  if (r == nullptr || SettingsContent(&r->temporalFilter) == nullptr) return nullptr;
  return &r->temporalFilter;
}

void JexVp9EncAdoptFilterThreshold_(const JexVp9Encoder* encoder, JexVp9EncPreAnalysis* analysis) {
  const JexTemporalFilterContentRecord* c =
      SettingsContent(JexVp9EncActiveTemporalFilter_(encoder));
  if (c == nullptr || c->backgroundDetectionLumaBlockThreshold == analysis->settingsThreshold)
    return;
  analysis->threshold = c->backgroundDetectionLumaBlockThreshold;
  analysis->settingsThreshold = c->backgroundDetectionLumaBlockThreshold;
}

bool JexVp9EncStoreFilterThreshold_(JexVp9Encoder* encoder, JexVp9EncPreAnalysis* analysis) {
  const JexTemporalFilter* active = JexVp9EncActiveTemporalFilter_(encoder);
  const JexTemporalFilterContentRecord* c = SettingsContent(active);
  if (c == nullptr) return true;
  const uint16_t value = (uint16_t)std::min<uint32_t>(analysis->threshold, UINT16_MAX);
  if (c->backgroundDetectionLumaBlockThreshold == value) {
    analysis->settingsThreshold = value;
    return true;
  }
  // A copy of the settings with the new threshold replaces the active
  // configuration's (detached first when the caller shares it), so the
  // caller's configuration and its settings never change.
  JexTemporalFilter changed;
  JexTemporalFilterConstructCopy(&changed, active);
  bool ok = JexTemporalFilterSetBackgroundDetectionLumaBlockThreshold(&changed, value) != nullptr &&
            JexVp9EncoderConfigSetTemporalFilter(&encoder->configSlots[encoder->activeSlot],
                                                 &changed) != nullptr;
  JexTemporalFilterDestruct(&changed);
  if (ok) analysis->settingsThreshold = value;
  return ok;
}

uint32_t JexVp9EncFilterStrength_(uint32_t qindex) {
  // Below the top of the index range the bits code a camera's grain better
  // than smoothing it away saves them: on grainy camera content the filter
  // at full strength costs quality at the same rate wherever the quantiser
  // stays below about index 220, and pays only where it reaches the top.
  constexpr uint32_t kNone = 220, kFull = 255;
  const uint32_t q = std::min<uint32_t>(qindex, 255);
  if (q <= kNone) return 0;
  return (q - kNone) * 256 / (kFull - kNone);
}

}  // extern "C"
