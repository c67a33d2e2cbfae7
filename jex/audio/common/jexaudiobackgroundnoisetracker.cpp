/*
 * Follows the noise floor of a signal by remembering, for each frequency bin, the lowest smoothed
 * power of roughly the last searchLength hops. Construct sizes the search and allocates the
 * arrays, and Initialize sets the starting state. InsertDataFloat32 copies a spectrum into y,
 * seeds the arrays on the first hop and from then on hands over to MainProcessingMartin, which
 * smooths p, scales it by bias factors, files minima per sub-window in store and derives noise
 * from them. The getters return the tracker's own arrays, so their contents change with later
 * inserts and the pointers end with Destruct.
 */
#include "jex/audio/common/jexaudiobackgroundnoisetracker.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include <algorithm>

namespace {

#define BGN_LOG(level, ...) JEX_AUDIO_LOG(level, JEX_AUDIOLOG_BgnTracker, __VA_ARGS__)

const float kLengths[18] = {1, 2, 5, 8, 10, 15, 20, 30, 40, 60, 80, 120, 140, 160, 180, 220, 260, 300};
const float kBias[18] = {0,     0.26f, 0.48f, 0.58f, 0.61f, 0.668f, 0.705f, 0.762f, 0.8f,
                         0.841f, 0.865f, 0.89f, 0.9f, 0.91f, 0.92f,  0.93f,  0.935f, 0.94f};

// Takes the entry of the first tabled length that is not below the given one, without
// interpolating: 12 gives the entry for 15, 0.668. Lengths above 300 share the last value.
float BiasFor(float length) {
  for (int i = 0; i < 18; ++i)
    if (kLengths[i] >= length) return kBias[i];
  return 0.94f;
}

// The inverse degrees of freedom are bounded above by 0.05 and then below
// by this bound, which lies above it: every bin ends at this bound unless it
// is not a number.
const float kInverseQLower = 0.0714f;

// Numbers the eight per-bin float arrays so that allocation and release can loop over them. An
// array added here needs both loops' bound of 8 raised.
float** FloatArray(JexAudioBackgroundNoiseTracker* t, int i) {
  float** arrays[] = {&t->y, &t->p, &t->noise, &t->m1, &t->m2, &t->actmin, &t->actminSub, &t->pminU};
  return arrays[i];
}

// Also serves a half-built tracker, since Construct zeroes the record first and null pointers are
// skipped. bins and subWindows must still hold their construction values, because they give the
// sizes handed back to the allocator.
void Free_(JexAudioBackgroundNoiseTracker* t) {
  for (int i = 0; i < 8; ++i) {
    float** a = FloatArray(t, i);
    if (*a != nullptr) JexAllocatorDeallocateArray(t->allocator, *a, t->bins, sizeof(float));
    *a = nullptr;
  }
  if (t->store != nullptr)
    JexAllocatorDeallocateArray(t->allocator, t->store, (JexSizeT)t->bins * t->subWindows,
                                sizeof(float));
  if (t->mflag != nullptr) JexAllocatorDeallocate(t->allocator, t->mflag, t->bins);
  if (t->kmod != nullptr) JexAllocatorDeallocate(t->allocator, t->kmod, t->bins);
  t->store = nullptr;
  t->mflag = t->kmod = nullptr;
}

}  // namespace

JexAudioBackgroundNoiseTracker* JexAudioBackgroundNoiseTrackerConstruct(
    JexAudioBackgroundNoiseTracker* t, uint32_t sampleRate, float windowSeconds, float hopMs,
    uint32_t bins, JexAllocator* allocator) {
  memset(t, 0, sizeof *t);
  // The negated comparisons also turn away a window or hop that is not a number.
  if (bins == 0 || !(hopMs > 0) || !(windowSeconds > 0)) {
    BGN_LOG(JEX_LOGLEVEL_ERROR, "background noise object can't allocate the memory it needs.");
    return nullptr;
  }
  t->allocator = allocator;
  t->sampleRate = sampleRate;
  t->windowSeconds = windowSeconds;
  t->hopMs = hopMs;
  t->bins = bins;
  // The window is split into 20 sub-windows of v hops, rounded to nearest: 1.5 s at 10 ms per hop
  // gives v = 8 and a search of 160 hops. If v would be 3 or less, it is fixed at 4 and the number
  // of sub-windows shrinks instead: 0.5 s at 10 ms gives 12 sub-windows of 4 hops.
  int v = (int)floorf(windowSeconds * 1000.0f / (hopMs * 20.0f) + 0.5f);
  int u = 20;
  if (v <= 3) {
    v = 4;
    u = (int)ceilf(windowSeconds * 1000.0f / (hopMs * 4.0f) - 0.5f);
    if (u < 1) u = 1;
  }
  t->subLength = (uint32_t)v;
  t->subWindows = (uint32_t)u;
  t->searchLength = t->subLength * t->subWindows;
  bool ok = true;
  for (int i = 0; i < 8; ++i) {
    *FloatArray(t, i) = (float*)JexAllocatorAllocateArray(allocator, bins, sizeof(float));
    ok = ok && *FloatArray(t, i) != nullptr;
  }
  t->store = (float*)JexAllocatorAllocateArray(allocator, (JexSizeT)bins * t->subWindows,
                                               sizeof(float));
  t->mflag = (uint8_t*)JexAllocatorAllocate(allocator, bins);
  t->kmod = (uint8_t*)JexAllocatorAllocate(allocator, bins);
  if (!ok || t->store == nullptr || t->mflag == nullptr || t->kmod == nullptr) {
    BGN_LOG(JEX_LOGLEVEL_ERROR, "can't allocate memory.");
    BGN_LOG(JEX_LOGLEVEL_ERROR, "background noise object can't allocate the memory it needs.");
    Free_(t);
    return nullptr;
  }
  t->md = BiasFor((float)t->searchLength);
  t->mv = BiasFor((float)t->subLength);
  t->minus2Md = -2.0f * t->md;
  t->minus2Mv = -2.0f * t->mv;
  t->biasD = (float)(t->searchLength - 1) * 2.0f * (1.0f - t->md);
  t->biasV = (float)(t->subLength - 1) * 2.0f * (1.0f - t->mv);
  t->alphaMinExponent = hopMs * 0.015625f;
  t->lowerBoundSum = 0;
  t->momentLimit = 0.8f;
  // Added up bin by bin in double, as a running sum over the bins would be, rather than multiplied
  // out.
  for (uint32_t i = 0; i < bins; ++i) t->lowerBoundSum += kInverseQLower;
  JexAudioBackgroundNoiseTrackerInitialize(t);
  return t;
}

void JexAudioBackgroundNoiseTrackerDestruct(JexAudioBackgroundNoiseTracker* t) {
  Free_(t);
  memset(t, 0, sizeof *t);
}

void JexAudioBackgroundNoiseTrackerInitialize(JexAudioBackgroundNoiseTracker* t) {
  uint32_t n = t->bins;
  t->alphaC = 1.0f;
  memset(t->m1, 0, n * sizeof(float));
  memset(t->m2, 0, n * sizeof(float));
  memset(t->mflag, 0, n);
  memset(t->kmod, 0, n);
  // FLT_MAX marks "no minimum yet", so the first finite candidate below it is taken.
  for (uint32_t i = 0; i < n; ++i) t->actmin[i] = t->actminSub[i] = FLT_MAX;
  for (uint64_t i = 0; i < (uint64_t)n * t->subWindows; ++i) t->store[i] = FLT_MAX;
  memset(t->pminU, 0, n * sizeof(float));
  t->column = 0;
  // Starting with a full counter makes the first call of MainProcessingMartin close a sub-window
  // at once. That fills pminU from real data before noise is first taken from it; otherwise its
  // initial 0 would become the noise estimate.
  t->subCounter = t->subLength;
  t->hops = 0;
}

JexAudioBackgroundNoiseTracker* JexAudioBackgroundNoiseTrackerInsertDataFloat32(
    JexAudioBackgroundNoiseTracker* t, float* power, uint32_t n) {
  if (n != t->bins) {
    BGN_LOG(JEX_LOGLEVEL_ERROR, "input length is not correct.");
    return nullptr;
  }
  // The offset keeps silent bins above zero, as the main processing divides by the sum of y and by
  // each bin's noise.
  for (uint32_t i = 0; i < n; ++i) power[i] += 1e-9f;
  memcpy(t->y, power, n * sizeof(float));
  // The first spectrum serves as smoothed power, noise and first moment alike, so the next hop has
  // something to divide by and starts with zero variance.
  if (t->hops == 0) {
    memcpy(t->p, t->y, n * sizeof(float));
    memcpy(t->noise, t->y, n * sizeof(float));
    memcpy(t->m1, t->y, n * sizeof(float));
    for (uint32_t i = 0; i < n; ++i) t->m2[i] = t->y[i] * t->y[i];
    t->hops = 1;
    return t;
  }
  JexAudioBackgroundNoiseTrackerMainProcessingMartin(t);
  ++t->hops;
  return t;
}

// Expects y to hold the new spectrum while p and noise still hold the previous hop's results.
void JexAudioBackgroundNoiseTrackerMainProcessingMartin(JexAudioBackgroundNoiseTracker* t) {
  uint32_t n = t->bins;
  double sumY = 0, sumP = 0, sumNoise = 0;
  for (uint32_t i = 0; i < n; ++i) {
    sumY += t->y[i];
    sumP += t->p[i];
    sumNoise += t->noise[i];
  }
  // Compares the previous smoothed total with the new input total. If the input halves, r is 1 and
  // alphaTilde 0.5; values up to 0.7 count as 0.7 (0.21 is 0.3 * 0.7), so alphaC moves from 1 to
  // 0.91.
  double r = sumP / sumY - 1.0;
  float alphaTilde = (float)(1.0 / (r * r + 1.0));
  t->alphaC = alphaTilde > 0.7f ? 0.3f * alphaTilde + 0.7f * t->alphaC : 0.7f * t->alphaC + 0.21f;
  float alphaMin = std::min(0.3f, (float)pow(sumP / sumNoise, t->alphaMinExponent));
  // Every bin's inverse degrees of freedom ends at the lower bound unless
  // it is not a number, so their sum is the lower bounds' unless one is not.
  // The smoothing's bounds are written as the selects std::max and std::min
  // make (a not-a-number passes as through them), the moments' one read from
  // the record: so the compiler runs the loop over vectors.
  const float* __restrict y = t->y;
  float* __restrict p = t->p;
  float* __restrict m1 = t->m1;
  float* __restrict m2 = t->m2;
  const float* __restrict noise = t->noise;
  float alphaC = t->alphaC, momentLimit = t->momentLimit;
  int notANumber = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // A bin near its noise level is smoothed heavily, one far from it follows the input faster.
    // With alphaC 1, p equal to noise gives alpha 0.96, while p at three times noise gives 0.96 /
    // 5 = 0.192, which alphaMin may raise to at most 0.3.
    float ratio = p[i] / noise[i] - 1.0f;
    float alpha = 0.96f * alphaC / (1.0f + ratio * ratio);
    alpha = alpha < alphaMin ? alphaMin : alpha;
    p[i] = alpha * p[i] + (1.0f - alpha) * y[i];
    float square = alpha * alpha;
    float beta = momentLimit < square ? momentLimit : square;
    m1[i] = beta * m1[i] + (1.0f - beta) * p[i];
    m2[i] = beta * m2[i] + (1.0f - beta) * p[i] * p[i];
    float inverseQ = (m2[i] - m1[i] * m1[i]) / (2.0f * noise[i] * noise[i]);
    notANumber |= inverseQ != inverseQ;
  }
  // One bin that is not a number makes bc so too; no candidate then compares below actmin, and all
  // minima stay as they are for this hop.
  double sumInverseQ = notANumber ? (double)NAN : t->lowerBoundSum;
  float meanInverseQ = (float)(sumInverseQ / n);
  float bc = 1.0f + 2.12f * sqrtf(meanInverseQ);
  // Whatever the variance, the two bounds leave the lower one.
  float q = 1.0f / kInverseQLower;
  // A minimum lies below the mean, and more so the longer the search, hence the larger factor for
  // the whole window: with 160 and 8 hops, bmin is about 3.35 and bminSub about 1.46.
  float bmin = 1.0f + t->biasD / (q + t->minus2Md);
  float bminSub = 1.0f + t->biasV / (q + t->minus2Mv);
  float* __restrict actmin = t->actmin;
  float* __restrict actminSub = t->actminSub;
  uint8_t* __restrict kmod = t->kmod;
  for (uint32_t i = 0; i < n; ++i) {
    float candidate = p[i] * bmin * bc;
    kmod[i] = candidate < actmin[i];
    if (kmod[i]) {
      actmin[i] = candidate;
      actminSub[i] = p[i] * bminSub * bc;
    }
  }
  if (t->subCounter == t->subLength) {
    float slopeMax = meanInverseQ < 0.03f ? 8.0f : (meanInverseQ < 0.05f ? 4.0f : (meanInverseQ < 0.06f ? 2.0f : 1.0f));
    float* col = t->store + (uint64_t)t->column * n;
    for (uint32_t i = 0; i < n; ++i) {
      if (t->kmod[i]) t->mflag[i] = 0;
      col[i] = t->actmin[i];
    }
    // The minimum over the sub-windows, a row at a time (std::min in the
    // same order for each bin).
    float* __restrict pminU = t->pminU;
    for (uint32_t i = 0; i < n; ++i) pminU[i] = FLT_MAX;
    for (uint32_t u = 0; u < t->subWindows; ++u) {
      const float* __restrict row = t->store + (uint64_t)u * n;
      for (uint32_t i = 0; i < n; ++i) pminU[i] = row[i] < pminU[i] ? row[i] : pminU[i];
    }
    for (uint32_t i = 0; i < n; ++i) {
      if (t->mflag[i] && t->actminSub[i] < slopeMax * t->pminU[i] && t->actminSub[i] > t->pminU[i])
        col[i] = t->actminSub[i];
      t->mflag[i] = 0;
      t->actmin[i] = t->actminSub[i] = FLT_MAX;
    }
    // The columns form a ring, so a low minimum stops holding the estimate down once its column is
    // overwritten, subWindows closings later.
    t->column = (t->column + 1) % t->subWindows;
    t->subCounter = 1;
  } else {
    // The first hop of a sub-window is left out: the minima were just reset to FLT_MAX, so any
    // finite candidate would count as a new minimum there.
    if (t->subCounter > 1) {
      for (uint32_t i = 0; i < n; ++i) {
        if (t->kmod[i]) t->mflag[i] = 1;
        // Within a sub-window the estimate can only fall; it can rise again after a closing has
        // recomputed pminU from the store.
        t->noise[i] = std::min(t->actminSub[i], t->pminU[i]);
        t->pminU[i] = t->noise[i];
      }
    }
    ++t->subCounter;
  }
}

const float* JexAudioBackgroundNoiseTrackerGetSmoothedPower(const JexAudioBackgroundNoiseTracker* t) {
  return t->p;
}
const float* JexAudioBackgroundNoiseTrackerGetNoisePower(const JexAudioBackgroundNoiseTracker* t) {
  return t->noise;
}

#undef BGN_LOG
