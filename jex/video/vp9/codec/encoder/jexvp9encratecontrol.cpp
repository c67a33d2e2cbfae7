#include "jex/video/vp9/codec/encoder/jexvp9encratecontrol.h"

#include <algorithm>
#include <cmath>

#include "jex/os/jexlog.h"
#include "jex/video/codeccommon/jexratecontrol.h"
#include "jex/video/codeccommon/jexscenechange.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoderconfig.h"

namespace jexvp9encratecontrol {

// The VP9 row of the nominal-rate tables, and the rate model's percentage
// of its maximum.
constexpr uint32_t kCodecVp9 = 3;
constexpr uint32_t kRateModelPercent = 150;

template <class C>
const C* Content(const JexSharedPtr* h) {
  if (h == nullptr || h->object == nullptr) return nullptr;
  return (const C*)((const JexSharedPtr*)h->object)->object;
}

// Shares total among layers first..last by their chained weights.
void Share(const uint32_t* ratio, uint32_t first, uint32_t last, uint32_t total, uint32_t* kbps) {
  uint64_t weights[JEX_VP9_ENCODER_MAX_SLYRS] = {0}, sum = 0;
  for (uint32_t i = first; i <= last; ++i) {
    weights[i] = i == first ? ratio[i] : weights[i - 1] * ratio[i] / 100;
    sum += weights[i];
  }
  for (uint32_t i = first; i <= last; ++i)
    kbps[i] = sum == 0 ? 0 : (uint32_t)((uint64_t)total * weights[i] / sum);
}

// The rate controller of a configuration's layer, or null.
const JexVideoRateControllerContentRecord* LayerRateController(const JexVp9EncoderConfigRecord* r,
                                                               uint32_t layer) {
  if (layer >= JexVectorGetSize(&r->dependencyLayerConfigs)) return nullptr;
  const JexVp9EncoderDependencyLayerConfigRecord* d =
      JexVp9EncoderDependencyLayerConfigGet(&r->dependencyLayerConfigs.begin[layer]);
  const auto* basic =
      d == nullptr ? nullptr
                   : Content<JexVideoEncoderDependencyLayerConfigContentRecord>(&d->basicDLyrCfg);
  if (basic == nullptr || JexVectorGetSize(&basic->qualityLayerConfigs) == 0) return nullptr;
  const auto* quality =
      Content<JexVideoEncoderQualityLayerConfigContentRecord>(&basic->qualityLayerConfigs.begin[0]);
  return quality == nullptr ? nullptr
                            : Content<JexVideoRateControllerContentRecord>(&quality->rateController);
}

}  // namespace jexvp9encratecontrol

extern "C" {

void JexVp9EncoderCalculateBitrate_(const JexVp9EncLayerRateInput* layers, uint32_t count,
                                    uint32_t totalKbps, int64_t framePeriod,
                                    bool frameRatePreferred, JexVp9EncLayerRates* out) {
  using jexvp9encratecontrol::Share;
  *out = JexVp9EncLayerRates{};
  count = std::min<uint32_t>(count, JEX_VP9_ENCODER_MAX_SLYRS);
  if (count == 0) return;
  uint32_t ratio[JEX_VP9_ENCODER_MAX_SLYRS];
  for (uint32_t i = 0; i < count; ++i)
    ratio[i] = layers[i].bitRateRatio != 0 ? layers[i].bitRateRatio : (i == 0 ? 100 : 200);
  Share(ratio, 0, count - 1, totalKbps, out->kbps);
  uint32_t group = 0, sum = 0, rest = 0;
  bool cappedBefore = false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t n1 = JexVideoCodecCommonCalculateBitRate(
        jexvp9encratecontrol::kCodecVp9, 0, layers[i].width, layers[i].height, framePeriod, 1, 0);
    out->nominalMax[i] = JexVideoCodecCommonCalculateBitRate(
        jexvp9encratecontrol::kCodecVp9, 1, layers[i].width, layers[i].height, framePeriod, 1,
        jexvp9encratecontrol::kRateModelPercent);
    if (!frameRatePreferred) n1 += (3 * n1 + 5) / 10;
    out->nominal[i] = n1;
    uint32_t cap = layers[i].maxTargetLayerRate;
    if (cap != 0) {
      if (cap < n1) {
        out->capRaisedFrom[i] = cap;
        cap = n1;
      }
      sum += out->kbps[i];
      if (cap < sum) {
        Share(ratio, group, i, cap, out->kbps);
        rest = totalKbps > cap ? totalKbps - cap : 0;
        sum = cap;
        out->rateLimited[i] = 1;
        group = i + 1;
        cappedBefore = true;
      }
    } else if (cappedBefore && i == count - 1) {
      Share(ratio, group, i, rest, out->kbps);
    } else {
      sum += out->kbps[i];
    }
  }
}

uint32_t JexVp9EncScaledQuantiser_(uint32_t value, uint32_t scale) {
  return (uint32_t)std::min<uint64_t>((uint64_t)value * scale, 255);
}

int32_t JexRCAutoMaxQp(int32_t kbps, int32_t low, int32_t high, uint32_t base, uint32_t ceiling,
                       uint32_t extra, uint32_t lowRateCeiling) {
  return JexRateControlMaxQpForBitRate(kbps, low, high, base, ceiling, extra, lowRateCeiling);
}

int32_t JexRCAutoMinQp(int32_t maximum, int32_t low, int32_t offset, int32_t high) {
  return JexRateControlOffsetClamp(maximum, low, high, offset);
}

void JexVp9EncLoadLayerRates_(JexVp9Encoder* encoder) {
  using namespace jexvp9encratecontrol;
  const JexVp9EncoderConfigRecord* r = JexVp9EncoderConfigGet(&encoder->configSlots[encoder->activeSlot]);
  if (r == nullptr || encoder->numLayers == 0) return;
  const auto* gd = Content<JexVideoGracefulDegradationConfigContentRecord>(&r->gracefulDegradation);
  const bool frameRatePreferred =
      gd != nullptr && gd->frameRatePreference == JEX_VIDEOFRAMERATEPREFERENCE_High;
  // Graceful degradation's thresholds, given on the 0..51 scale: five
  // index steps each (a value beyond the scale held at the top), for
  // temporal layers 0 to 2.
  if (gd != nullptr) {
    for (uint32_t t = 0; t < 3; ++t) {
      if (JexVectorGetSize(&gd->tblDropOneLevelQpThreshold) > t)
        JexGdSetDropOneLevelQpThreshold(
            &encoder->gd, t, JexVp9EncScaledQuantiser_(gd->tblDropOneLevelQpThreshold.begin[t], 5),
            5, 250);
      if (JexVectorGetSize(&gd->tblDropTwoLevelsQpThreshold) > t)
        JexGdSetDropTwoLevelsQpThreshold(
            &encoder->gd, t, JexVp9EncScaledQuantiser_(gd->tblDropTwoLevelsQpThreshold.begin[t], 5),
            5, 250);
      if (JexVectorGetSize(&gd->tblQpLowerThreshold) > t)
        JexGdSetQpLowerThreshold(&encoder->gd, t,
                                 JexVp9EncScaledQuantiser_(gd->tblQpLowerThreshold.begin[t], 5), 5,
                                 245);
    }
    // Level count - 1 already codes temporal layer 0 alone.
    JexGdSetLowestTemporalLevel(
        &encoder->gd, std::min(gd->lowestTemporalLevel, encoder->config.numTemporalLayers - 1));
    // The long-run quantiser's thresholds for the spatial filter, in steps
    // of a 22-step quantiser range (entries not given keep the defaults;
    // anything above the range is never reached, held where its scaling
    // cannot wrap).
    uint32_t spatial[4] = {5, 8, 14, 17};
    for (uint32_t k = 0; k < 4 && k < JexVectorGetSize(&gd->tblSpatialGdQpThreshold); ++k)
      spatial[k] = std::min<uint32_t>(gd->tblSpatialGdQpThreshold.begin[k], 1000);
    JexGdSetSpatialGdQpThresholds(&encoder->gd, spatial);
  }
  const uint32_t n = encoder->numLayers;
  JexVp9EncLayerRateInput input[JEX_VP9_ENCODER_MAX_SLYRS] = {};
  const JexVideoRateControllerContentRecord* controllers[JEX_VP9_ENCODER_MAX_SLYRS] = {};
  for (uint32_t i = 0; i < n; ++i) {
    controllers[i] = LayerRateController(r, i);
    input[i].bitRateRatio = controllers[i] != nullptr ? controllers[i]->bitRateRatio : 0;
    input[i].maxTargetLayerRate = controllers[i] != nullptr ? controllers[i]->maxTargetLayerRate : 0;
    input[i].width = JexVp9EncoderGetLayerWidth(encoder, i);
    input[i].height = JexVp9EncoderGetLayerHeight(encoder, i);
  }
  JexVp9EncLayerRates rates;
  JexVp9EncoderCalculateBitrate_(input, n, encoder->config.targetBitRate, encoder->framePeriod,
                                 frameRatePreferred, &rates);
  for (uint32_t i = 0; i < n; ++i) {
    JexRC* rc = &encoder->rateControl[i];
    const JexVideoRateControllerContentRecord* c = controllers[i];
    const bool byCaller = encoder->ratesSetByCaller && encoder->layerBitRate[i] != 0;
    const uint32_t kbps = byCaller ? encoder->layerBitRate[i] : rates.kbps[i];
    const bool fixed = c != nullptr && c->method == JEX_VIDEORATECONTROLLERMETHOD_FixedQp;
    rc->enabled = (encoder->config.targetBitRate > 0 || byCaller) && !fixed;
    const uint32_t bitRate = (uint32_t)std::min<uint64_t>((uint64_t)kbps * 1000, INT32_MAX);
    // Said once for each new rate, not with every picture.
    if (rates.capRaisedFrom[i] != 0 && !byCaller && bitRate != rc->bitRate)
      JEX_LOG_INFO(JexVp9EncoderStsLog(),
                   "Target layer (sLyr %d) rate being limited to a bitrate value (%dkbps) lower "
                   "than the nominal rate (%dkbps), limit being increased to the nominal rate",
                   (int)i, (int)rates.capRaisedFrom[i], (int)rates.nominal[i]);
    rc->bitRate = bitRate;
    rc->framePeriod = encoder->framePeriod;
    // A layer whose rate the caps decided is rate-limited (a rate the
    // caller set says so itself).
    if (!byCaller) encoder->rateLimited[i] = rates.rateLimited[i];
    if (c == nullptr) continue;
    // Quantisers on the 0..51 scale are five index steps each; a maximum
    // above 37 says the values are indexes already.
    const uint32_t scale = c->qpMax > 37 ? 1 : 5;
    const int32_t qpInit = (int32_t)JexVp9EncScaledQuantiser_(c->qpInit, scale);
    if (qpInit != rc->initialQp) {
      rc->initialQp = qpInit;
      if (rc->frameCount == 0) rc->frameQp = qpInit;
    }
    int32_t maxQp = (int32_t)JexVp9EncScaledQuantiser_(c->qpMax, scale);
    int32_t minQp = (int32_t)JexVp9EncScaledQuantiser_(c->qpMin, scale);
    if (c->automaticMinMaxQpControl && !r->synthetic) {
      if (i > 0) {
        maxQp = encoder->rateControl[i - 1].maxQp;
        minQp = encoder->rateControl[i - 1].minQp;
      } else {
        const int32_t n1 = (int32_t)rates.nominal[0], n2 = (int32_t)rates.nominalMax[0];
        const int32_t low = frameRatePreferred ? n1 : std::max(n1 * 10 / 13, 50);
        maxQp = JexRCAutoMaxQp((int32_t)kbps, low, n2, 185, frameRatePreferred ? 225 : 205,
                               (uint32_t)std::max(rc->complexity, 0), 240);
        minQp = JexRCAutoMinQp(maxQp, JEX_VP9_ENC_OPERATING_MODE_QP_MIN,
                               JEX_VP9_ENC_OPERATING_MODE_QP_MIN, 110);
      }
    }
    rc->maxQp = std::clamp(maxQp, 0, 255);
    rc->minQp = std::clamp(std::min(minQp, rc->maxQp), 0, 255);
    if (rc->enabled) JexRCSetFrameBudget(rc, encoder->config.numTemporalLayers, (int32_t)i, false);
  }
}

namespace {

// A camera's intra picture (a textured still with grain) costs about a
// third of a bit per sample at index 130 and half that every 24 index
// steps above.
const int32_t kIntraModelQuantiser = 130;
const double kIntraModelSamplesPerBit = 3, kIntraModelStepsPerHalving = 24;

// The quantiser at which an intra picture of pixels samples costs about a
// share of a second of a rate of bitRate bit/s, by that model.
int32_t IntraQuantiserForRate(uint32_t pixels, int32_t bitRate, double seconds) {
  if (pixels == 0 || bitRate <= 0) return 0;
  const double atModel = pixels / kIntraModelSamplesPerBit, budget = bitRate * seconds;
  return (int32_t)std::lround(kIntraModelQuantiser +
                              kIntraModelStepsPerHalving * std::log2(atModel / budget));
}

// A layer's first picture in a key picture: the initial quantiser, held
// between those at which it costs a quarter and a tenth of a second.
// With the initial quantiser alone, the first picture of a 720p layer at
// 500 kbit/s spent 0.6 s of its rate, and the pictures after it, starved
// while the model paid that back, lost 5 dB in a third of a second; at a
// few Mbit/s it was far coarser than the rate affords (the operating
// mode's 200: a second of frames came down from it, at 12 % more bits
// over two seconds of a camera at 360p). A tenth of a second, not a
// quarter, below it: synthetic pictures cost several times a camera's,
// and one of a quarter second overflowed the buffer into left-out
// pictures.
int32_t FirstKeyQuantiser(int32_t initial, uint32_t pixels, int32_t bitRate) {
  if (pixels == 0 || bitRate <= 0) return initial;
  return std::clamp(initial, IntraQuantiserForRate(pixels, bitRate, 0.25),
                    IntraQuantiserForRate(pixels, bitRate, 0.1));
}

// What a camera's intra picture of pixels samples costs at quantiser q,
// in bits (the inverse of IntraQuantiserForRate).
double IntraBitsAtQuantiser(uint32_t pixels, int32_t q) {
  return pixels / kIntraModelSamplesPerBit *
         std::exp2((kIntraModelQuantiser - q) / kIntraModelStepsPerHalving);
}

// Below this index a camera's frames of a single temporal layer (each
// predicted from the picture before) halve their bits every 8 to 9 index
// steps, where the rate model takes 15 for a halving: on the benchmark's
// camera clip at 360p in two spatial layers the fixed quantisers 50 and
// 44 cost 2.6 and 4.1 Mbit/s, 58 and 50 1.9 and 2.6. Each step the model
// asked for there overshot by almost twice, and at 4 Mbit/s the layers'
// quantisers swung by 10 to 25 indices every two to four frames (q40 to
// q64 and back, frames of 1 to 12 kB for a budget of 5.5), the pictures'
// quality with them. From index 64 up the bits halve every 16 to 29
// steps, slower than the model's, and its full steps hold. Streams of
// several temporal layers keep them too: there each temporal layer's
// model goes on from its own last frame, pictures apart, and halved steps
// left the top layer short of its rate at 1080p in three layers of each
// kind (0.94 of it at 4 Mbit/s, 0.5 points of BD-rate lost).
constexpr int32_t kFineQuantiser = 64;

// Half the way from the previous frame's quantiser to the one the model
// asked for (rounded away from the previous), within the bounds.
int32_t HalfWay(int32_t previous, int32_t asked, int32_t minQp, int32_t maxQp) {
  const int32_t d = asked - previous;
  const int32_t half = d >= 0 ? (d + 1) / 2 : -((1 - d) / 2);
  return std::clamp(previous + half, minQp, std::max(minQp, maxQp));
}

}  // namespace

int32_t JexVp9EncFirstKeyRecode_(JexRC* rc, uint32_t pixels, int32_t q, uint64_t bits,
                                 uint64_t below, uint64_t pictureRate, bool top,
                                 JexVp9EncFirstKeyTrial* trial) {
  ++trial->codings;
  if (rc->enabled == 0 || rc->frameCount != 0 || rc->bitRate <= 0 || pixels == 0) return 0;
  if (trial->codings == 1)
    trial->planned = (uint64_t)std::llround(IntraBitsAtQuantiser(pixels, q));
  if (trial->codings > 2 || q >= rc->maxQp || bits * 4 <= trial->planned * 5 ||
      (!top && (below + bits) * 8 <= pictureRate))
    return 0;
  double slope = 64;
  if (trial->quantiser != 0)
    slope = bits < trial->bits
                ? std::clamp((q - trial->quantiser) / std::log2((double)trial->bits / bits), 24.0,
                             128.0)
                : 128.0;
  const int32_t next = std::min(
      rc->maxQp, q + (int32_t)std::ceil(slope * std::log2((double)bits / trial->planned)));
  trial->quantiser = q;
  trial->bits = bits;
  if (next <= q) return 0;
  JEX_LOG_INFO(JexVp9EncoderStsLog(),
               "A layer's first picture cost %llu bits at QP %d, %llu planned: coded again at QP %d",
               (unsigned long long)bits, (int)q, (unsigned long long)trial->planned, (int)next);
  rc->frameQp = rc->gdQp = next;
  return next;
}

int32_t JexRCGetFrameQpForVp9(JexRC* rc, const JexVp9EncFrameRate* frame) {
  rc->layer = frame->temporalLayer;
  rc->qpSum = 0;
  int32_t q = frame->initialQuantiser;
  int32_t previous = 0;
  bool fromModel = false;
  if (rc->enabled) {
    JexRCSetFrameBudget(rc, frame->temporalLayers, (int32_t)frame->spatialIndex, false);
    if (rc->frameCount == 0) {
      q = rc->initialQp;
      q = std::clamp(FirstKeyQuantiser(q, frame->intraPixels, rc->bitRate), rc->minQp,
                     std::max(rc->minQp, rc->maxQp));
    } else if (frame->key) {
      q = std::min(std::max(rc->layerQp[rc->layer] + 10, 130), rc->gdQpMax);
    } else {
      previous = rc->layerQp[rc->layer & 3];
      rc->complexity = std::max(frame->complexity(frame->layer), 10);
      const JexGdState* g = frame->degradation;
      const JexRateControlDegradation degradation = {
          g != nullptr ? (int32_t)g->temporalLevel : 0,
          g != nullptr ? (int32_t)g->bestTemporalLevel : 0};
      JexRCGetFrameQp(rc, frame->temporalLayers, &degradation, (int32_t)frame->spatialIndex, 2, 5,
                      false, false);
      q = rc->frameQp;
      fromModel = true;
      // While the model settles after a key picture a step down goes twice
      // as far as the model asks: going on from the key's coarse quantiser
      // the frames' bits grow far slower than the model's halving per
      // fifteen steps (185 to 144 gave 1.4 times the bits, not 6.6), and the
      // frames of the first second fell a fifth to a half short.
      if (frame->settling && q < previous) q = std::max(previous - 2 * (previous - q), rc->minQp);
      // Settled, a single temporal layer at the fine quantisers steps half
      // as far as the model asks.
      if (!frame->settling && frame->temporalLayers == 1 && previous < kFineQuantiser)
        q = HalfWay(previous, q, rc->minQp, rc->maxQp);
    }
  }
  rc->frameQp = q;
  if (!fromModel) rc->gdQp = q;
  JEX_LOG_INFO(JexVp9EncoderStsLog(),
               "Current spatial layer (%d) target rate = %d bps, for fps = %d and assigned QP = %d",
               (int)frame->spatialIndex, (int)rc->bitRate,
               (int)(rc->framePeriod > 0 ? 1000000000 / rc->framePeriod : 0), (int)q);
  return q;
}

void JexVp9EncTakeTargetCut_(JexVp9Encoder* encoder, uint32_t before) {
  const uint32_t now = encoder->config.targetBitRate;
  // A larger target may afford the quantisers that overshot the smaller.
  if (now > before)
    for (uint32_t i = 0; i < JEX_VP9_ENCODER_MAX_SLYRS; ++i)
      encoder->quantiserFloor[i] = encoder->overshotQuantiser[i] = encoder->floorFrames[i] = 0;
  if (encoder->config.gracefulDegradation == 0 || encoder->rateControl[0].enabled == 0 ||
      now == 0 || (uint64_t)now * 4 > before)
    return;
  JexGdState* g = &encoder->gd;
  const uint32_t level = (uint64_t)now * 8 > before
                             ? std::min(g->temporalLevel + 1, g->lowestTemporalLevel)
                             : g->lowestTemporalLevel;
  if (level > g->temporalLevel) {
    JEX_LOG_DEBUG(JexVp9EncoderStsLog(),
                  "Target cut from %u to %u kbps: graceful degradation from level %u to %u", before,
                  now, g->temporalLevel, level);
    g->temporalLevel = level;
    g->counter = 3;
  }
  // Below an eighth the quantisers the layers' models go on from rise at
  // once too, as far as the models' own rule takes a frame's bits down to
  // the new budget (15 index steps for each halving), up to the ceiling:
  // else the models climb their step limit one picture at a time and the
  // pictures of the first half second spend as at the old rate (500 to 30
  // kbit/s: 1.9 times the new target in the first second). A smaller cut
  // keeps the climb, whose overspend is what makes graceful degradation
  // give up the layer the rate needs (a rise there ran 500 to 100 kbit/s
  // at 1.5 times the new target for two seconds).
  const int32_t rise =
      (uint64_t)now * 8 > before ? 0 : (int32_t)std::lround(15.0 * std::log2((double)before / now));
  for (uint32_t i = 0; i < encoder->numLayers; ++i) {
    JexRC* rc = &encoder->rateControl[i];
    rc->overspend = std::min(rc->overspend, 0);
    rc->bufferLevel = std::min(rc->bufferLevel, rc->bufferHigh);
    for (uint32_t t = 0; t < 4; ++t)
      rc->layerQp[t] = std::max(rc->layerQp[t], std::min(rc->layerQp[t] + rise, rc->maxQp));
  }
}

bool JexVp9EncDropLeavesNoReference_(const JexVp9Encoder* encoder, uint32_t temporalLayer) {
  return encoder->config.numTemporalLayers > 1 &&
         temporalLayer + 1 == encoder->config.numTemporalLayers;
}

namespace {

// Whether a layer's budget does not hold even at its quantiser ceiling:
// its rate model sat at the ceiling (asking for it or more) on its last
// frame with more bits beyond plan than bounds upper buffer bounds (each a
// twentieth of a second's bits).
bool OverAtCeiling(const JexRC* rc, int64_t bounds) {
  return rc->enabled != 0 && rc->frameCount != 0 && rc->gdQp >= rc->maxQp &&
         rc->frameQp >= rc->maxQp && JexRCBufferFullness(rc) > (int64_t)rc->bufferHigh * bounds;
}

}  // namespace

uint32_t JexVp9EncGdQuantiser_(const JexVp9Encoder* encoder, uint32_t s, uint32_t t) {
  const JexRC* rc = &encoder->rateControl[s];
  const JexGdState* g = &encoder->gd;
  const uint32_t k = std::min(t, 3u);
  if (encoder->settlingFrames[s] == 0 && OverAtCeiling(rc, 1))
    return (uint32_t)std::max<int64_t>(rc->gdQp, (int64_t)g->dropOneLevelQp[k] + 1);
  const int32_t q = std::max(rc->frameQp, 0);
  // A halving of the frames' bits below the ceiling (fifteen index
  // steps) has room for the pictures left out: they come back.
  if (q + 15 < rc->maxQp) return std::min<uint32_t>((uint32_t)q, g->qpLower[k] > 0 ? g->qpLower[k] - 1 : 0);
  return std::min<uint32_t>((uint32_t)q, g->dropOneLevelQp[k]);
}

bool JexVp9EncDropForRate_(JexVp9Encoder* encoder, uint32_t temporalLayer) {
  const JexGdState* g = &encoder->gd;
  if (encoder->config.gracefulDegradation == 0) return false;
  // The temporal layers graceful degradation still codes (a picture of
  // another it leaves out itself), and how many of those lie below the
  // picture's. Until it has given up every layer it may, only pictures
  // nothing predicts from (the stream's top temporal layer) go here.
  const uint32_t count = encoder->config.numTemporalLayers;
  const uint32_t kept = count > g->temporalLevel + 1 ? count - g->temporalLevel : 1;
  if (temporalLayer >= kept) return false;
  const uint32_t below = kept - 1 - temporalLayer;
  if (!JexVp9EncDropLeavesNoReference_(encoder, temporalLayer) &&
      g->temporalLevel < g->lowestTemporalLevel)
    return false;
  JexVp9EncLoadLayerRates_(encoder);
  const uint32_t n = encoder->numLayers;
  int32_t deciding = -1;
  for (uint32_t i = 0; i < n && deciding < 0; ++i) {
    const JexRC* rc = &encoder->rateControl[i];
    if (encoder->settlingFrames[i] == 0 && OverAtCeiling(rc, 1 + below)) deciding = (int32_t)i;
  }
  if (deciding < 0) return false;
  const JexRC* d = &encoder->rateControl[deciding];
  if (d->dropRun == 0)
    JEX_LOG_DEBUG(JexVp9EncoderStsLog(),
                  "Leaving pictures out from TL%u on: layer %d asks for quantiser %d (at most "
                  "%d) with %lld bits over plan",
                  temporalLayer, deciding, (int)d->gdQp, (int)d->maxQp,
                  (long long)JexRCBufferFullness(d));
  const bool waits = !JexVp9EncDropLeavesNoReference_(encoder, temporalLayer);
  for (uint32_t i = 0; i < n; ++i)
    JexRCFrameDropped(&encoder->rateControl[i], temporalLayer, waits);
  return true;
}

void JexRCFrameDoneForVp9(JexRC* rc, int32_t averageQuantiser, uint64_t bits, bool key) {
  rc->layerQp[rc->layer] = averageQuantiser;
  JexRCUpdateFrame(rc, (int32_t)std::min<uint64_t>(bits, INT32_MAX), 0, key, false);
}

void JexVp9EncoderSettleRateModel_(JexVp9Encoder* encoder, uint32_t s, uint64_t bits, bool key) {
  if (s >= JEX_VP9_ENCODER_MAX_SLYRS) return;
  JexRC* rc = &encoder->rateControl[s];
  uint8_t& left = encoder->settlingFrames[s];
  // The frame rate's pictures, at most 255.
  const int64_t period = rc->framePeriod > 0 ? rc->framePeriod : 33333333;
  const uint8_t second = (uint8_t)std::clamp<int64_t>(1000000000 / period, 1, 255);
  if (key) {
    left = second;
    // The key picture's bits are no measure of the inter frames of
    // temporal layer 0 that go on from its quantiser: planned as if they
    // cost as much, the first of them kept the key's quantiser and came out
    // at a quarter to three quarters of it. Half is their reference.
    rc->layerBits[0] = std::max<int32_t>(rc->layerBits[0] / 2, 10);
  } else if (left > 0) {
    // A temporal-layer-0 frame at its budget: the model found its
    // quantiser.
    const bool reached = (rc->layer & 3) == 0 && bits >= (uint64_t)std::max(rc->layerTarget[0], 0);
    left = reached ? 0 : (uint8_t)(left - 1);
  }
  if (left == 0 || rc->enabled == 0) return;
  // After a key picture the model starts from the key's quantiser, and its
  // first frames fall far below their budgets until it has come down (half
  // of them for the first third of a second). Saved up, those bits came
  // back as soon as it had: frames at up to 1.6 times their budgets for a
  // third of a second, the link's queue filled, and the estimate (and with
  // it the target, and the layers just stepped up) fell. Bits over plan (a
  // key picture's) are still owed.
  rc->overspend = std::max(rc->overspend, 0);
  rc->bufferLevel = std::max(rc->bufferLevel, 0);
}
}
