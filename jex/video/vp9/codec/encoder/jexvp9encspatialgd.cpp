// The spatial pre-filter levels and quality levels of the VP9 encoder's
// layers, from graceful degradation's long-term average quantiser.
#include "jex/video/vp9/codec/encoder/jexvp9encspatialgd.h"

#include <algorithm>

#include "jex/video/common/jexvideocommonconfigauto_gen.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoder.h"

namespace {

constexpr uint32_t kNeutralLongTermQp = 50000;

// The level a fixed mode filters at (as graceful degradation sets it).
uint32_t FixedLevelOf(uint32_t mode) {
  return mode == JEX_SPATIALFILTER_None ? 0 : mode == JEX_SPATIALFILTER_Level1 ? 2 : 3;
}

void SetQualityLevels(JexVp9Encoder* enc) {
  const uint32_t n = std::min<uint32_t>(enc->numLayers, JEX_VP9_ENCODER_MAX_SLYRS);
  for (uint32_t i = 0; i < n; ++i) {
    const JexGdLayerRate* l = &enc->gdLayers[i];
    // Only the top layer's rate state holds a filter mode.
    const bool capped = l->spatialFilterMode == JEX_SPATIALFILTER_Adaptive &&
                        l->spatialFilterLevel != 0;
    enc->qualityLevel[i] = JexVp9EncQualityLevelOf_(&enc->gd, l->longTermQp, capped);
  }
}

}  // namespace

extern "C" {

int16_t JexVp9EncSpatialFilterQuantiser_(uint32_t qindex) {
  return (int16_t)((std::min<uint32_t>(qindex, 255) + 2) / 5);
}

void JexVp9EncSpatialGdReset_(JexVp9Encoder* enc) {
  for (uint32_t i = 0; i < JEX_VP9_ENCODER_MAX_SLYRS; ++i) {
    JexGdLayerRate* l = &enc->gdLayers[i];
    *l = JexGdLayerRate{};
    l->spatialIndex = i;
    l->longTermQp = kNeutralLongTermQp;
  }
  SetQualityLevels(enc);
}

uint32_t JexVp9EncSpatialFilterMode_(const JexVp9Encoder* enc) {
  if (enc->config.synthetic != 0) return JEX_SPATIALFILTER_None;
  return std::min<uint32_t>(enc->config.spatialFilter, JEX_SPATIALFILTER_Level2);
}

uint32_t JexVp9EncTopSpatialLevel_(JexVp9Encoder* enc) {
  if (enc->numLayers == 0) return 0;
  JexGdLayerRate* top = &enc->gdLayers[enc->numLayers - 1];
  const uint32_t mode = JexVp9EncSpatialFilterMode_(enc);
  top->spatialFilterMode = mode;
  if (mode != JEX_SPATIALFILTER_Adaptive) top->spatialFilterLevel = FixedLevelOf(mode);
  // The filter switched off is off in every layer.
  if (mode == JEX_SPATIALFILTER_None) enc->gdLayers[0].spatialFilterLevel = 0;
  return top->spatialFilterLevel;
}

uint32_t JexVp9EncBaseSpatialLevel_(const JexVp9Encoder* enc) {
  if (enc->numLayers != 2 || JexVp9EncSpatialFilterMode_(enc) == JEX_SPATIALFILTER_None) return 0;
  return std::min<uint32_t>(enc->gdLayers[0].spatialFilterLevel, JEX_SPATIALFILTER_Level2);
}

void JexVp9EncUpdateLongTermQp_(JexVp9Encoder* enc, uint32_t temporalLayer) {
  const uint32_t n = std::min<uint32_t>(enc->numLayers, JEX_VP9_ENCODER_MAX_SLYRS);
  if (n == 0) return;
  for (uint32_t i = 0; i < n; ++i) {
    JexGdLayerRate* l = &enc->gdLayers[i];
    const JexRC* rc = &enc->rateControl[i];
    // The average places the frame's quantiser within the model's bounds
    // (on the index scale, like the bounds); one outside them (a fixed
    // quantiser beyond the bounds) counts as the nearer bound.
    const int32_t low = std::clamp(rc->minQp, 0, 255);
    const int32_t high = std::clamp(rc->maxQp, low, 255);
    l->spatialIndex = i;
    l->temporalIndex = temporalLayer;
    l->minQp = (uint32_t)low;
    l->maxQp = (uint32_t)high;
    l->frameQp = (uint32_t)std::clamp(rc->frameQp, low, high);
    l->spatialFilterMode = i + 1 == n ? JexVp9EncSpatialFilterMode_(enc) : JEX_SPATIALFILTER_None;
  }
  // Layer 0's pattern starts with each of its temporal-layer-0 frames.
  const bool patternStart = temporalLayer == 0;
  JexGdCalculateLongTermAvgQp_(&enc->gd, enc->gdLayers, n, temporalLayer != 0, enc->framePeriod,
                               patternStart, enc->rateLimited[0] != 0);
  if (enc->gdLayers[n - 1].spatialFilterMode == JEX_SPATIALFILTER_None)
    enc->gdLayers[0].spatialFilterLevel = 0;
  SetQualityLevels(enc);
}

uint8_t JexVp9EncQualityLevelOf_(const JexGdState* g, uint32_t longTermQp, bool capped) {
  const uint8_t level = longTermQp <= g->spatialGdQp[0]   ? 4
                        : longTermQp <= g->spatialGdQp[1] ? 3
                        : longTermQp <= g->spatialGdQp[3] ? 2
                                                          : 1;
  return capped ? std::min<uint8_t>(level, 2) : level;
}

uint8_t JexVp9EncGetLayerQualityLevel(const JexVp9Encoder* enc, uint32_t layer) {
  if (enc == nullptr || layer >= enc->numLayers) return 0;
  return enc->qualityLevel[layer];
}

uint32_t JexVp9EncGetLayerSpatialFilterLevel(const JexVp9Encoder* enc, uint32_t layer) {
  if (enc == nullptr || layer >= enc->numLayers) return 0;
  return enc->gdLayers[layer].spatialFilterLevel;
}

uint32_t JexVp9EncGetLayerLongTermQp(const JexVp9Encoder* enc, uint32_t layer) {
  if (enc == nullptr || layer >= enc->numLayers) return 0;
  return enc->gdLayers[layer].longTermQp;
}
}
