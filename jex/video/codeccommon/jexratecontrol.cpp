#include "jex/video/codeccommon/jexratecontrol.h"

#include <string.h>

#include <algorithm>

#include "jex/os/jexlog.h"
#include "jex/video/common/jexvideocommon.h"

namespace {

constexpr int64_t kHalf = 524288;  // 0.5 in Q20
constexpr int32_t kShare60 = 629145, kShare20 = 209715, kShare10 = 104857, kShare25 = 262144;
constexpr int32_t kShareStep = 52428;     // 0.05
constexpr int32_t kShareStray = 157286;   // 0.15
constexpr int32_t kComplexityLow = 734003, kComplexityHigh = 3460300;  // 0.7, 3.3

// Quantiser step per base QP: round(16384 x 2^(q / 6)).
constexpr int32_t kStep[52] = {
    16384,   18390,   20643,   23170,   26008,   29193,   32768,   36781,   41285,   46341,
    52016,   58386,   65536,   73562,   82570,   92682,   104032,  116772,  131072,  147123,
    165140,  185364,  208064,  233544,  262144,  294247,  330281,  370728,  416128,  467088,
    524288,  588493,  660561,  741455,  832255,  934175,  1048576, 1176987, 1321123, 1482910,
    1664511, 1868350, 2097152, 2353974, 2642246, 2965821, 3329021, 3736700, 4194304, 4707947,
    5284492, 5931642};

// round(log2(1 + 2^-k) x 2^32) for k = 1 ... 19.
constexpr int64_t kLog2Terms[20] = {0,        2512394810, 1382670639, 729822324, 375650043,
                                    190671291, 96069025,  48220695,   24157255,  12090400,
                                    6048149,   3024812,   1512591,    756342,    378182,
                                    189094,    94548,     47274,      23637,     11819};

// Base-layer cap levels: the level reached after k steps of the cap.
constexpr int32_t kCapLevel[52] = {0,   1,   3,   5,   7,   9,   11,  14,  17,  20,  23,
                                   26,  29,  33,  37,  41,  45,  49,  53,  57,  61,  66,
                                   71,  76,  82,  87,  92,  97,  102, 107, 112, 117, 122,
                                   127, 132, 137, 142, 147, 151, 156, 161, 166, 171, 176,
                                   181, 186, 191, 196, 201, 206, 211, 216};

int64_t RoundQ20_(int64_t x, int64_t fraction) { return (x * fraction + kHalf) >> 20; }

// The codec common module's category (unregistered, and so silent, while
// the module is stopped).
JexLogCategory Category_() { return JexVideoCodecCommonGetLogCategory(); }

// The bits of `frames` frame periods at the record's rate, held within a
// 32-bit budget: the product is formed in 128 bits, so that no rate and
// period the record can hold wraps it.
int64_t PeriodBits_(const JexRC* rc, int64_t frames) {
  const __int128 bits = (__int128)rc->bitRate * frames * rc->framePeriod / 1000000000;
  return (int64_t)std::clamp<__int128>(bits, INT32_MIN, INT32_MAX);
}

int64_t OneFrameBits_(const JexRC* rc) { return PeriodBits_(rc, 1); }

// (x << 40) / d >> 20 without wrapping the shifted value: the Q20 ratio of
// x to d, for d > 0.
int64_t RatioQ20_(int64_t x, int64_t d) { return (int64_t)((((__int128)x << 40) / d) >> 20); }

// The steps of the cap: the largest k whose level is at most v.
int32_t CapSteps_(int32_t v) {
  int32_t k = 0;
  while (k + 1 < 52 && kCapLevel[k + 1] <= v) ++k;
  return k;
}

// The buffer level becomes level within its bounds (what was carried is
// in level already): beyond either bound the level keeps the bound (the
// correction of the next frames stays as gentle as ever) and the excess
// is carried, up to a second's bits, owed above the upper bound, unspent
// below the lower one when bankUnspent (a layer whose frames swing
// around their budget would else lose what its small frames left and run
// under its rate).
void HoldLevel_(JexRC* rc, int64_t level, bool bankUnspent) {
  const int64_t high = 2 * (int64_t)rc->bufferHigh;
  const int64_t low = (int64_t)rc->bufferLow + rc->bufferLow / 100;
  const int64_t second = std::min<int64_t>(rc->bitRate, INT32_MAX);
  rc->overspend = 0;
  if (level > high) {
    rc->overspend = (int32_t)std::min(level - high, second);
    level = high;
  }
  if (level < low) {
    if (bankUnspent) rc->overspend = (int32_t)-std::min(low - level, second);
    level = low;
  }
  rc->bufferLevel = (int32_t)level;
}

}  // namespace

extern "C" {

int64_t JexRateControlLog2(int64_t x) {
  if (x <= 0) return 1;
  int64_t e = 0;
  while (x >= (1 << 21)) {
    x >>= 1;
    ++e;
  }
  while (x < (1 << 20)) {
    x <<= 1;
    --e;
  }
  int64_t sum = 0;
  for (int k = 1; k <= 19; ++k) {
    int64_t c = (int64_t)(1 << 20) >> k;
    if (x > (1 << 20) + c) {
      x = (int32_t)((x << 20) / ((1 << 20) + c));
      sum += kLog2Terms[k] >> 12;
    }
  }
  return sum + ((e + 20) << 20);
}

int32_t JexRCSetFrameBudget(JexRC* rc, uint32_t temporalCount, int32_t spatialIndex,
                            bool reserved) {
  (void)spatialIndex;
  (void)reserved;
  int64_t k;
  switch (temporalCount) {
    case 1: k = 1; break;
    case 2: k = 2; break;
    case 3:
    case 4: k = 4; break;
    default:
      rc->groupBudget = (int32_t)OneFrameBits_(rc);
      return 2;
  }
  int64_t G = PeriodBits_(rc, k);
  rc->groupBudget = (int32_t)G;
  const int32_t* s = rc->share;
  switch (temporalCount) {
    case 1:
      rc->layerTarget[0] = (int32_t)G;
      break;
    case 2:
      rc->layerTarget[0] = (int32_t)RoundQ20_(G, (int64_t)s[0] + s[2]);
      rc->layerTarget[1] = (int32_t)RoundQ20_(G, (int64_t)s[1] + s[2]);
      rc->layerTarget[2] = 0;
      rc->layerTarget[3] = 0;
      break;
    case 3:
      rc->layerTarget[0] = (int32_t)RoundQ20_(G, s[0]);
      rc->layerTarget[1] = (int32_t)RoundQ20_(G, s[1]);
      rc->layerTarget[2] = (int32_t)RoundQ20_(G, s[2]);
      rc->layerTarget[3] = (int32_t)RoundQ20_(G, s[2]);
      break;
    default:
      rc->layerTarget[0] = (int32_t)RoundQ20_(G, s[0]);
      rc->layerTarget[1] = (int32_t)RoundQ20_(G, s[0]);
      rc->layerTarget[2] = (int32_t)RoundQ20_(G, s[1]);
      rc->layerTarget[3] = (int32_t)RoundQ20_(G, s[2]);
      break;
  }
  if (rc->frameCount == 0) memcpy(rc->layerBits, rc->layerTarget, sizeof(rc->layerBits));
  rc->bufferHigh = (int32_t)RoundQ20_(rc->bitRate, 52428);
  rc->bufferLow = -rc->bufferHigh;
  return 0;
}

JexRC* JexRCConstruct(JexRC* rc, int32_t enabled, uint32_t temporalCount, int32_t initialQp,
                      int32_t frameQp, int32_t gdQpMin, int32_t gdQpMax, int32_t minQp,
                      int32_t maxQp, int32_t spatialIndex, int32_t reserved) {
  (void)reserved;
  memset(rc, 0, sizeof(*rc));
  rc->spatialIndex = spatialIndex;
  rc->frameQp = frameQp;
  rc->gdQp = frameQp;
  rc->enabled = enabled;
  rc->initialQp = initialQp;
  rc->bitRate = 100;
  rc->maxQp = maxQp;
  rc->minQp = minQp;
  rc->framePeriod = 66666666;
  rc->gdQpMin = gdQpMin;
  rc->gdQpMax = gdQpMax;
  rc->complexity = 750;
  for (int i = 0; i < 4; ++i) {
    rc->layerComplexity[i] = 250;
    rc->layerQp[i] = initialQp;
  }
  rc->share[0] = kShare60;
  rc->share[1] = kShare20;
  rc->share[2] = kShare10;
  rc->defaultShare[0] = kShare60;
  rc->defaultShare[1] = kShare20;
  rc->defaultShare[2] = kShare10;
  rc->baseShareCeiling = kShare60;
  rc->snapshotComplexity = 250;
  rc->snapshotQp = initialQp;
  rc->capPeriod = 37;
  rc->encoderWords[1] = 50000;
  JexRCSetFrameBudget(rc, temporalCount, spatialIndex, false);
  if (temporalCount == 2) {
    rc->layerTarget[0] = rc->groupBudget;
    rc->layerTarget[1] = rc->groupBudget;
  } else if (temporalCount == 3) {
    rc->layerTarget[3] = 0;
  }
  memcpy(rc->layerBits, rc->layerTarget, sizeof(rc->layerBits));
  rc->snapshotBits = rc->layerTarget[0];
  return rc;
}

void JexRCDestruct(JexRC* rc) { (void)rc; }

void JexRateControlSetThinnedBase(JexRC* rc, bool flag) { rc->thinnedBase = flag; }

bool JexRateControlGetThinnedBase(const JexRC* rc) { return rc->thinnedBase; }

int32_t JexRateControlAdaptLayerShares(JexRC* rc, uint32_t temporalCount) {
  int32_t* s = rc->share;
  switch (rc->phase) {
    case 0:
      for (int i = 0; i < 3; ++i) s[i] = (int32_t)rc->defaultShare[i];
      break;
    case 2: {
      int32_t step = kShareStep;
      if ((int64_t)s[0] + kShareStep > (int64_t)rc->baseShareCeiling) {
        step = (int32_t)rc->baseShareCeiling - s[0];
      }
      s[0] += step;
      int32_t q = (step + 1) / 3;
      s[1] -= q;
      s[2] -= q;
      break;
    }
    case 3: {
      int32_t step = kShareStep;
      if (s[0] - kShareStep < kShare20) step = s[0] - kShare20;
      s[0] -= step;
      int32_t q = (step + 1) / 3;
      s[1] += q;
      s[2] += q;
      break;
    }
    default:
      s[0] = s[1] = s[2] = kShare25;
      break;
  }
  JexRCSetFrameBudget(rc, temporalCount, rc->spatialIndex, false);
  rc->phase = 1;
  return 1;
}

void JexRCGetFrameQp(JexRC* rc, uint32_t temporalCount,
                     const JexRateControlDegradation* degradation, int32_t spatialIndex,
                     uint32_t topLayer, int32_t qpScale, bool relaxed, bool secondReference) {
  (void)spatialIndex;  // every spatial layer has the same step limits
  uint32_t L = rc->layer & 3;
  int32_t level = degradation ? degradation->temporalLevel : 0;
  int32_t configured = degradation ? degradation->configuredTemporalLevel : 0;
  bool snapshot = L == 0 && relaxed && secondReference;
  // 1. Previous QP and its base index.
  int32_t P = snapshot ? rc->snapshotQp : rc->layerQp[L];
  int32_t r0 = qpScale > 1 ? (qpScale + 1) >> 1 : 0;
  int32_t qb = qpScale > 0 ? (P + r0) / qpScale : 0;
  if (qb < 0) qb = 0;
  if (qb > 51) qb = 51;
  // 2. Complexity ratio.
  int64_t m = JEX_RATECONTROL_Q20_ONE;
  if (rc->frameCount > 4) {
    int64_t sref = snapshot ? rc->snapshotComplexity : rc->layerComplexity[L];
    if (sref > 0) m = RatioQ20_(rc->complexity, sref);
  }
  // 3, 4. Share phase and shares.
  if (level != 0) rc->phase = 4;
  if (rc->adaptShares) {
    if (L == 0 && rc->phase != 1) JexRateControlAdaptLayerShares(rc, temporalCount);
  } else {
    bool reset = false;
    for (int i = 0; i < 3; ++i) {
      if (rc->share[i] != (int32_t)rc->defaultShare[i]) {
        rc->share[i] = (int32_t)rc->defaultShare[i];
        reset = true;
      }
    }
    if (reset) JexRCSetFrameBudget(rc, temporalCount, spatialIndex, false);
  }
  // 5. Target.
  int64_t T = rc->layerTarget[snapshot ? 0 : L];
  if (rc->doubleBase == 1 && L == 0) T = (int64_t)((uint32_t)T >> 1);
  // 6. Complexity ratio limits.
  if (m < kComplexityLow) m = kComplexityLow;
  if (!relaxed && m > kComplexityHigh) m = kComplexityHigh;
  // 7. Buffer correction.
  int64_t u = RoundQ20_(T, kShare60);
  int64_t v = rc->bufferLevel;
  if (v < -u) v = -u;
  if (v > u) v = u;
  T -= v;
  if (T == 0) T = 1;
  rc->frameTarget = (int32_t)T;
  // 8. Bits ratio.
  int64_t bref = snapshot ? rc->snapshotBits : rc->layerBits[L];
  int64_t r = RatioQ20_(bref, T);
  int64_t low = 209715, high = 5242880;
  if (level == configured && !relaxed) {
    low = 314572;
    high = 3145728;
  }
  if (r > high) r = high;
  if (r < low) r = low;
  // 9. Square root of the ratio.
  int64_t F = r >> 1;
  for (int i = 0; i < 32; ++i) F = (F + (r << 20) / F) >> 1;
  // 10, 11. Logarithmic QP with the carried remainder.
  // Formed in 128 bits and held within 32: a relaxed complexity ratio has
  // no upper limit.
  const int32_t Y = (int32_t)std::clamp<__int128>(((__int128)F * m + kHalf) >> 20, 0, INT32_MAX);
  int64_t X = ((int64_t)Y * 16 * kStep[qb] + kHalf) >> 20;
  int64_t Q = (int64_t)qpScale * 6 * JexRateControlLog2(X) - rc->qpCarry[L];
  int64_t C = (Q + 1048575) >> 20;
  rc->qpCarry[L] = C * JEX_RATECONTROL_Q20_ONE - Q;
  C -= 108 * (int64_t)qpScale;
  // 12. Step limits.
  bool lowQp = P < 28 * qpScale;
  bool topColumn = L >= topLayer;
  int64_t up = topColumn ? 6 : 10;
  int64_t down = lowQp ? -2 : (topColumn ? -3 : -5);
  int64_t N = C;
  if (N < P + qpScale * down) N = P + qpScale * down;
  if (!relaxed && N > P + qpScale * up) N = P + qpScale * up;
  // 13. Buffer nudge.
  if (rc->bufferLevel > rc->bufferHigh) {
    N += 3 * qpScale;
  } else if (rc->bufferLevel < rc->bufferLow) {
    N -= qpScale;
  }
  // 14. Clamps.
  int64_t gd = N < rc->gdQpMin ? rc->gdQpMin : N;
  if (gd > rc->gdQpMax) gd = rc->gdQpMax;
  rc->gdQp = (int32_t)gd;
  int64_t fq = N < rc->minQp ? rc->minQp : N;
  if (fq > rc->maxQp) fq = rc->maxQp;
  if (L != 0 && fq < rc->layerQp[0]) fq = rc->layerQp[0];
  rc->frameQp = (int32_t)fq;
  // 15. Share phase from the top layer's distance to the base.
  if (rc->frameCount > 4 && L == topLayer) {
    int32_t d = rc->frameQp - rc->layerQp[0];
    rc->phase = d > 6 * qpScale ? 3 : (d < 2 * qpScale ? 2 : 1);
  }
}

void JexRCUpdateFrame(JexRC* rc, int32_t bits, int32_t codedCount, bool keyFrame, bool snapshot) {
  if (rc->enabled != 0) {
    uint32_t L = rc->layer & 3;
    if (!(L == 0 && keyFrame)) {
      if (codedCount == 0 && bits <= 5) bits = 10;
      if (L == 2 && rc->phase != 1) {
        int64_t total = (int64_t)rc->layerBits[1] + rc->layerBits[2] + rc->layerBits[0] + bits;
        if (total > 0) {
          int64_t a = RatioQ20_(rc->layerBits[0], total);
          int64_t d = a - rc->share[0];
          if (d > kShareStray || d < -kShareStray) rc->phase = 1;
        }
      }
    }
    rc->layerBits[L] = bits > 10 ? bits : 10;
    rc->layerComplexity[L] = rc->complexity;
    if (L == 0 && snapshot) {
      rc->snapshotQp = rc->layerQp[0];
      rc->snapshotBits = rc->layerBits[0];
      rc->snapshotComplexity = rc->layerComplexity[0];
    }
    int64_t level = (int64_t)rc->bufferLevel + bits - rc->layerTarget[L];
    if (rc->doubleBase == 1 && L == 0) level += bits;
    // What is still owed from earlier overspends comes back first: the
    // bits were sent, and the frames after must make room for them (and
    // bits left unspent, the frames after may spend).
    level += rc->overspend;
    if (rc->layerQp[L] == rc->minQp && !keyFrame && level <= 0) level = 0;
    HoldLevel_(rc, level, true);
    JEX_LOG(JEX_LOGLEVEL_DEBUG, Category_(), "VBV [%d]: target=%d, lastEncodedBits=%d, Sprev=%d, vb=%d ",
            (int)L, rc->layerTarget[L], rc->layerBits[L], rc->layerComplexity[L], rc->bufferLevel);
  }
  if (rc->frameCount < 8) ++rc->frameCount;
  rc->dropRun = 0;
}

int64_t JexRCBufferFullness(const JexRC* rc) { return (int64_t)rc->bufferLevel + rc->overspend; }

void JexRCFrameDropped(JexRC* rc, uint32_t layer, bool patternWaits) {
  if (rc->enabled == 0) return;
  const int64_t planned = patternWaits ? OneFrameBits_(rc) : rc->layerTarget[layer & 3];
  HoldLevel_(rc, JexRCBufferFullness(rc) - planned, false);
  if (rc->dropRun < UINT32_MAX) ++rc->dropRun;
}

int32_t JexRateControlSetBaseShareCeiling(JexRC* rc, uint32_t percent) {
  if (percent > 80) return 3;
  rc->baseShareCeiling = (percent << 20) / 100;
  return 0;
}

int32_t JexRateControlMaxQpForBitRate(int32_t rate, int32_t lowRate, int32_t highRate,
                                      uint32_t baseQp, uint32_t ceilingQp, uint32_t extraQp,
                                      uint32_t lowRateQp) {
  static const int32_t w[10] = {88, 77, 68, 60, 53, 46, 41, 36, 32, 28};
  // An empty rate range has no ramp: every rate at or above it counts as
  // the top of the range.
  int32_t p;
  if (highRate == lowRate) {
    p = rate < lowRate ? -1 : 100;
  } else {
    p = (int32_t)(((int64_t)rate - lowRate) * 100 / ((int64_t)highRate - lowRate));
  }
  if (p < 0) return (int32_t)(baseQp + extraQp < lowRateQp ? baseQp + extraQp : lowRateQp);
  uint32_t i = 0;
  if (p <= 40) {
    int32_t h = ((p * 10) >> 2) - 12;
    while (i < 10 && h <= w[i]) ++i;
  }
  return (int32_t)(baseQp + i < ceilingQp ? baseQp + i : ceilingQp);
}

int32_t JexRateControlOffsetClamp(int32_t a, int32_t low, int32_t high, int32_t offset) {
  int32_t v = a - offset;
  if (v < low) v = low;
  return v < high ? v : high;
}

int32_t JexRateControlCapBaseLayerQp(JexRC* rc, const JexRateControlCapLimits* limits,
                                     int32_t* level) {
  if ((rc->layer & 3) != 0) return rc->frameQp;
  rc->capCounter = rc->capCounter >= rc->capPeriod ? 0 : rc->capCounter + 1;
  if (*level <= 0) return rc->frameQp;
  int32_t A = limits->step, B = limits->floor;
  int32_t v = *level < 220 ? *level : 220;
  if (B > rc->maxQp - CapSteps_(v) * A) return rc->frameQp;
  if (rc->frameQp > rc->maxQp - 2 || rc->bufferLevel > (-3 * rc->frameTarget) / 100) {
    if (rc->capCounter != rc->capPeriod) {
      --v;
      --*level;
    }
  }
  if (A <= 0) {
    *level = 0;
    return rc->frameQp;
  }
  int32_t Q = rc->maxQp - CapSteps_(v) * A;
  int32_t floor = B < rc->frameQp ? B : rc->frameQp;
  if (Q < floor) Q = floor;
  if (Q > rc->frameQp) Q = rc->frameQp;
  int32_t index = (rc->maxQp - Q) / A;
  if (index < 0) index = 0;
  if (index > 51) index = 51;
  *level = v > kCapLevel[index] ? v : kCapLevel[index];
  return Q;
}
}
