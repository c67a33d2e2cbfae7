// Private to the echo canceller and its tests: the delay estimator's
// per-candidate kernels, the adaptive filters' kernels and the residual
// echo suppression's of one instruction-set variant, compiled from this one
// source by jexaudioaec.cpp (portable) and jexaudioaec_avx2.cpp (AVX2
// flags). Each lane's operations keep one order and none is contracted, so
// every variant gives the portable form's results bit for bit. Only basic
// types here, as in jexaudiorfft_impl.h.
//
// The loops are written so that the compiler runs them over vectors: the
// halves of a split spectrum reach a loop as pointers of their own (a loop
// over y[k] and y[K + k] is not vectorised), a choice between two values
// is made on their bits (Pick_: a choice whose value goes on into
// arithmetic stays a branch where floating point may trap), and a square
// root is Root_'s (sqrtf may set errno, a call in every lane).
#ifndef JEX_AUDIO_COMMON_JEXAUDIOAEC_IMPL_H
#define JEX_AUDIO_COMMON_JEXAUDIOAEC_IMPL_H

#include <string.h>

#include "jex/os/jextypes.h"

// Candidate delays (in blocks) and the lanes of each candidate's row: the
// scored bins, padded with zeros to whole vectors.
#define JEX_AUDIO_AEC_CANDIDATES 130
#define JEX_AUDIO_AEC_LANES 48

// Rows are JEX_AUDIO_AEC_LANES floats; candidate i pairs with far row
// (i + w) % JEX_AUDIO_AEC_CANDIDATES, for first <= i < end.
typedef struct JexAudioAecEstimatorRoutine {
  const char* name;
  // cross[i] = 0.1 conj(Y) far[b] + 0.9 cross[i], conj(Y) given as (yr, yi).
  void (*crossSpectra)(const float* yr, const float* yi, const float* farReal,
                       const float* farImaginary, float* crossReal, float* crossImaginary,
                       int32_t first, int32_t end, int32_t w);
  // counts[4 i + slot] = the lanes whose coherence |cross[i]|^2 /
  // ((farPower[b] + 1e-6) (nearPower + 1e-6)) exceeds 0.25.
  void (*coherenceCounts)(const float* crossReal, const float* crossImaginary,
                          const float* farPower, const float* nearPower, int32_t first,
                          int32_t end, int32_t w, int32_t* counts, int32_t slot);
} JexAudioAecEstimatorRoutine;

extern const JexAudioAecEstimatorRoutine g_jexAudioAecEstimatorPortable;
extern const JexAudioAecEstimatorRoutine g_jexAudioAecEstimatorAvx2;

// Forces one variant by name ("portable", "avx2"), or the best again for
// null; false when the processor lacks it or no variant has the name.
bool JexAudioAecEstimatorForceVariant_(const char* name);
const char* JexAudioAecEstimatorGetVariant_(void);

// The adaptive filters' kernels over split spectra (K real parts, then K
// imaginary parts): X holds the far spectra of the filter's partitions,
// W the filter (the partitions one after the other, 2K floats each).
typedef struct JexAudioAecFilterRoutine {
  const char* name;
  // spectrum = the sum over the partitions of X[p] W[p].
  void (*echoSpectrum)(const float* const* X, const float* W, uint32_t partitions, uint32_t K,
                       float* spectrum);
  // W[p] += conj(X[p]) step for every partition.
  void (*updateFilter)(const float* const* X, float* W, uint32_t partitions, uint32_t K,
                       const float* step);
  // power = the sum over the partitions of |X[p]|^2 (K floats).
  void (*partitionPower)(const float* const* X, uint32_t partitions, uint32_t K, float* power);
  // spectrum += step power, total += step.
  void (*takeStep)(const float* step, const float* power, uint32_t K, float* spectrum,
                   float* total);
  // step = mu c e / S with c = root, e the error spectrum and 1 / S given,
  // e / S no longer than rho c.
  void (*step)(const float* error, const float* inverseS, const float* root, uint32_t K, float mu,
               float rho, float* step);
  // inverseS = 1 / (S + 1e-10), root = sqrt(coherence).
  void (*prepareStep)(const float* S, const float* coherence, uint32_t K, float* inverseS,
                      float* root);
  // e = d - y over n samples; the sum of e^2, in eight partial sums (n a
  // multiple of 8).
  float (*errorEnergy)(const float* d, const float* y, uint32_t n, float* e);
} JexAudioAecFilterRoutine;

// The residual echo suppression's per-bin state (K floats each; the cross
// spectra 2K, real parts then imaginary ones).
typedef struct JexAudioAecSpectra {
  float *Sd, *Se, *Sx;     // smoothed powers: near, error, far
  float *Sde, *Sdx, *Sxe;  // smoothed cross spectra: conj(Y) E, conj(Y) X, conj(E) X
  float *cohDe, *cohXd, *cohXe;
} JexAudioAecSpectra;

// The residual echo suppression's kernels over split spectra.
typedef struct JexAudioAecSuppressionRoutine {
  const char* name;
  // Smooths the powers and cross spectra of near Y, error E and far X
  // (1/16 new) and takes their coherences, each limited to [0, 1].
  void (*coherence)(const float* Y, const float* E, const float* X, uint32_t K,
                    const JexAudioAecSpectra* s);
  // gain = min(gain^(weight overdrive), sqrt(max(1 - 4 residual / |E|^2, 0))), E *= gain.
  void (*limitGain)(float* gain, float* E, const float* residual, const float* weight,
                    float overdrive, uint32_t K);
  // The sum of |X[k]|^2 over bins from..K-1, in eight partial sums.
  float (*binPower)(const float* X, uint32_t from, uint32_t K);
  // The sums of Se and of max(Se - (residual + scale noise), 0); noise null: none.
  void (*unexplained)(const float* Se, const float* residual, const float* noise, float scale,
                      uint32_t K, float* smoothed, float* left);
} JexAudioAecSuppressionRoutine;

extern const JexAudioAecSuppressionRoutine g_jexAudioAecSuppressionPortable;
extern const JexAudioAecSuppressionRoutine g_jexAudioAecSuppressionAvx2;

bool JexAudioAecSuppressionForceVariant_(const char* name);
const char* JexAudioAecSuppressionGetVariant_(void);

extern const JexAudioAecFilterRoutine g_jexAudioAecFilterPortable;
extern const JexAudioAecFilterRoutine g_jexAudioAecFilterAvx2;

bool JexAudioAecFilterForceVariant_(const char* name);
const char* JexAudioAecFilterGetVariant_(void);

namespace {

inline void JexAudioAecCrossSpectra_(const float* __restrict yr, const float* __restrict yi,
                                     const float* __restrict farReal,
                                     const float* __restrict farImaginary,
                                     float* __restrict crossReal, float* __restrict crossImaginary,
                                     int32_t first, int32_t end, int32_t w) {
  for (int32_t i = first; i < end; ++i) {
    JexSizeT b = (JexSizeT)((i + w) % JEX_AUDIO_AEC_CANDIDATES) * JEX_AUDIO_AEC_LANES;
    const float* __restrict fr = farReal + b;
    const float* __restrict fi = farImaginary + b;
    float* __restrict cr = crossReal + (JexSizeT)i * JEX_AUDIO_AEC_LANES;
    float* __restrict ci = crossImaginary + (JexSizeT)i * JEX_AUDIO_AEC_LANES;
    for (JexSizeT j = 0; j < JEX_AUDIO_AEC_LANES; ++j) {
      cr[j] = 0.1f * (yr[j] * fr[j] - yi[j] * fi[j]) + 0.9f * cr[j];
      ci[j] = 0.1f * (yr[j] * fi[j] + yi[j] * fr[j]) + 0.9f * ci[j];
    }
  }
}

inline void JexAudioAecCoherenceCounts_(const float* __restrict crossReal,
                                        const float* __restrict crossImaginary,
                                        const float* __restrict farPower,
                                        const float* __restrict nearPower, int32_t first,
                                        int32_t end, int32_t w, int32_t* __restrict counts,
                                        int32_t slot) {
  for (int32_t i = first; i < end; ++i) {
    JexSizeT b = (JexSizeT)((i + w) % JEX_AUDIO_AEC_CANDIDATES) * JEX_AUDIO_AEC_LANES;
    const float* __restrict cr = crossReal + (JexSizeT)i * JEX_AUDIO_AEC_LANES;
    const float* __restrict ci = crossImaginary + (JexSizeT)i * JEX_AUDIO_AEC_LANES;
    const float* __restrict fp = farPower + b;
    int32_t count = 0;
    for (JexSizeT j = 0; j < JEX_AUDIO_AEC_LANES; ++j) {
      float coherence = (cr[j] * cr[j] + ci[j] * ci[j]) / ((fp[j] + 1e-6f) * (nearPower[j] + 1e-6f));
      count += coherence > 0.25f ? 1 : 0;
    }
    counts[4 * i + slot] = count;
  }
}

inline void JexAudioAecEchoSpectrum_(const float* const* X, const float* W, uint32_t partitions,
                                     uint32_t K, float* spectrum) {
  float* __restrict sr = spectrum;
  float* __restrict si = spectrum + K;
  for (uint32_t k = 0; k < 2 * K; ++k) spectrum[k] = 0.0f;
  for (uint32_t p = 0; p < partitions; ++p) {
    const float* __restrict xr = X[p];
    const float* __restrict xi = X[p] + K;
    const float* __restrict wr = W + (JexSizeT)p * 2 * K;
    const float* __restrict wi = wr + K;
    for (uint32_t k = 0; k < K; ++k) {
      sr[k] += xr[k] * wr[k] - xi[k] * wi[k];
      si[k] += xr[k] * wi[k] + xi[k] * wr[k];
    }
  }
}

inline void JexAudioAecUpdateFilter_(const float* const* X, float* W, uint32_t partitions,
                                     uint32_t K, const float* step) {
  const float* __restrict sr = step;
  const float* __restrict si = step + K;
  for (uint32_t p = 0; p < partitions; ++p) {
    const float* __restrict xr = X[p];
    const float* __restrict xi = X[p] + K;
    float* __restrict wr = W + (JexSizeT)p * 2 * K;
    float* __restrict wi = wr + K;
    for (uint32_t k = 0; k < K; ++k) {
      wr[k] += xr[k] * sr[k] + xi[k] * si[k];
      wi[k] += xr[k] * si[k] - xi[k] * sr[k];
    }
  }
}

inline void JexAudioAecPartitionPower_(const float* const* X, uint32_t partitions, uint32_t K,
                                       float* power) {
  float* __restrict out = power;
  for (uint32_t k = 0; k < K; ++k) out[k] = 0.0f;
  for (uint32_t p = 0; p < partitions; ++p) {
    const float* __restrict xr = X[p];
    const float* __restrict xi = X[p] + K;
    for (uint32_t k = 0; k < K; ++k) out[k] += xr[k] * xr[k] + xi[k] * xi[k];
  }
}

// a where c holds, else b, chosen on their bits.
inline float JexAudioAecPick_(bool c, float a, float b) {
  uint32_t x, y;
  memcpy(&x, &a, sizeof x);
  memcpy(&y, &b, sizeof y);
  uint32_t m = 0u - (uint32_t)c;
  uint32_t r = (x & m) | (y & ~m);
  float f;
  memcpy(&f, &r, sizeof f);
  return f;
}

// The square root of x in [0, 1e36] to about a part in 10^7: three Newton
// steps of the inverse root from a guess made on the bits.
inline float JexAudioAecRoot_(float x) {
  uint32_t bits;
  memcpy(&bits, &x, sizeof bits);
  bits = 0x5f3759dfu - (bits >> 1);
  float y;
  memcpy(&y, &bits, sizeof y);
  float half = 0.5f * x;
  y = y * (1.5f - half * y * y);
  y = y * (1.5f - half * y * y);
  y = y * (1.5f - half * y * y);
  return x * y;
}

inline void JexAudioAecTakeStepHalves_(const float* __restrict sr, const float* __restrict si,
                                       const float* __restrict pw, uint32_t K,
                                       float* __restrict yr, float* __restrict yi,
                                       float* __restrict tr, float* __restrict ti) {
  for (uint32_t k = 0; k < K; ++k) {
    yr[k] += sr[k] * pw[k];
    yi[k] += si[k] * pw[k];
    tr[k] += sr[k];
    ti[k] += si[k];
  }
}

inline void JexAudioAecTakeStep_(const float* step, const float* power, uint32_t K, float* spectrum,
                                 float* total) {
  JexAudioAecTakeStepHalves_(step, step + K, power, K, spectrum, spectrum + K, total, total + K);
}

inline void JexAudioAecStepHalves_(const float* __restrict er, const float* __restrict ei,
                                   const float* __restrict is, const float* __restrict c,
                                   uint32_t K, float mu, float rho, float* __restrict sr,
                                   float* __restrict si) {
  for (uint32_t k = 0; k < K; ++k) {
    float r = er[k] * is[k], i = ei[k] * is[k];
    float limit = rho * c[k];
    float square = r * r + i * i;
    float magnitude = JexAudioAecRoot_(JexAudioAecPick_(square < 1e36f, square, 1e36f));
    float scale = JexAudioAecPick_(magnitude > limit, limit / (magnitude + 1e-10f), 1.0f);
    r *= scale;
    i *= scale;
    sr[k] = mu * c[k] * r;
    si[k] = mu * c[k] * i;
  }
}

inline void JexAudioAecStep_(const float* error, const float* inverseS, const float* root,
                             uint32_t K, float mu, float rho, float* step) {
  JexAudioAecStepHalves_(error, error + K, inverseS, root, K, mu, rho, step, step + K);
}

inline void JexAudioAecPrepareStep_(const float* S, const float* coherence, uint32_t K,
                                    float* inverseS, float* root) {
  const float* __restrict s = S;
  const float* __restrict c = coherence;
  float* __restrict is = inverseS;
  float* __restrict r = root;
  for (uint32_t k = 0; k < K; ++k) {
    is[k] = 1.0f / (s[k] + 1e-10f);
    r[k] = JexAudioAecRoot_(c[k]);
  }
}

// Eight partial sums added in one order, whatever the vector width.
inline float JexAudioAecLanes_(const float* a) {
  return ((a[0] + a[1]) + (a[2] + a[3])) + ((a[4] + a[5]) + (a[6] + a[7]));
}

inline float JexAudioAecErrorEnergy_(const float* d, const float* y, uint32_t n, float* e) {
  const float* __restrict dd = d;
  const float* __restrict yy = y;
  float* __restrict ee = e;
  for (uint32_t i = 0; i < n; ++i) ee[i] = dd[i] - yy[i];
  float sums[8] = {};
  for (uint32_t i = 0; i < n; i += 8)
    for (uint32_t j = 0; j < 8; ++j) sums[j] += ee[i + j] * ee[i + j];
  return JexAudioAecLanes_(sums);
}

inline void JexAudioAecCoherenceHalves_(
    const float* __restrict yr, const float* __restrict yi, const float* __restrict er,
    const float* __restrict ei, const float* __restrict xr, const float* __restrict xi, uint32_t K,
    float* __restrict Sd, float* __restrict Se, float* __restrict Sx, float* __restrict SdeR,
    float* __restrict SdeI, float* __restrict SdxR, float* __restrict SdxI, float* __restrict SxeR,
    float* __restrict SxeI, float* __restrict cohDe, float* __restrict cohXd,
    float* __restrict cohXe) {
  for (uint32_t k = 0; k < K; ++k) {
    float x2 = xr[k] * xr[k] + xi[k] * xi[k];
    float sd = 0.9375f * Sd[k] + 0.0625f * (yr[k] * yr[k] + yi[k] * yi[k]);
    float se = 0.9375f * Se[k] + 0.0625f * (er[k] * er[k] + ei[k] * ei[k]);
    float sx = 0.9375f * Sx[k] + 0.0625f * JexAudioAecPick_(x2 < 15.0f, 15.0f, x2);
    // conj(Y) E, conj(Y) X, conj(E) X
    float deR = 0.9375f * SdeR[k] + 0.0625f * (yr[k] * er[k] + yi[k] * ei[k]);
    float deI = 0.9375f * SdeI[k] + 0.0625f * (yr[k] * ei[k] - yi[k] * er[k]);
    float dxR = 0.9375f * SdxR[k] + 0.0625f * (yr[k] * xr[k] + yi[k] * xi[k]);
    float dxI = 0.9375f * SdxI[k] + 0.0625f * (yr[k] * xi[k] - yi[k] * xr[k]);
    float xeR = 0.9375f * SxeR[k] + 0.0625f * (er[k] * xr[k] + ei[k] * xi[k]);
    float xeI = 0.9375f * SxeI[k] + 0.0625f * (er[k] * xi[k] - ei[k] * xr[k]);
    Sd[k] = sd;
    Se[k] = se;
    Sx[k] = sx;
    SdeR[k] = deR;
    SdeI[k] = deI;
    SdxR[k] = dxR;
    SdxI[k] = dxI;
    SxeR[k] = xeR;
    SxeI[k] = xeI;
    float de = (deR * deR + deI * deI) / (sd * se + 1e-10f);
    float xd = (dxR * dxR + dxI * dxI) / (sd * sx + 1e-10f);
    float xe = (xeR * xeR + xeI * xeI) / (se * sx + 1e-10f);
    // Limited to [0, 1] as std::max and std::min would (a quotient that is
    // not a number stays one).
    de = JexAudioAecPick_(de < 0.0f, 0.0f, de);
    xd = JexAudioAecPick_(xd < 0.0f, 0.0f, xd);
    xe = JexAudioAecPick_(xe < 0.0f, 0.0f, xe);
    cohDe[k] = JexAudioAecPick_(1.0f < de, 1.0f, de);
    cohXd[k] = JexAudioAecPick_(1.0f < xd, 1.0f, xd);
    cohXe[k] = JexAudioAecPick_(1.0f < xe, 1.0f, xe);
  }
}

inline void JexAudioAecCoherence_(const float* Y, const float* E, const float* X, uint32_t K,
                                  const JexAudioAecSpectra* s) {
  JexAudioAecCoherenceHalves_(Y, Y + K, E, E + K, X, X + K, K, s->Sd, s->Se, s->Sx, s->Sde,
                              s->Sde + K, s->Sdx, s->Sdx + K, s->Sxe, s->Sxe + K, s->cohDe,
                              s->cohXd, s->cohXe);
}

// g to the power a, for a gain g in [0, 1] and a > 0, to a few parts in
// 10^4: 2^(a log2 g) with the logarithm of the mantissa and the power of
// the fraction as short polynomials (powf runs one bin at a time).
inline float JexAudioAecGainPower_(float g, float a) {
  uint32_t bits;
  memcpy(&bits, &g, sizeof bits);
  float exponent = (float)((int32_t)(bits >> 23) - 127);
  bits = (bits & 0x007fffffu) | 0x3f800000u;  // the mantissa in [1, 2)
  float m;
  memcpy(&m, &bits, sizeof m);
  // log2 of the mantissa: (m - 1) / (m + 1) = t, 2 / ln 2 (t + t^3 / 3 + t^5 / 5 + t^7 / 7).
  float t = (m - 1.0f) / (m + 1.0f), t2 = t * t;
  float log2g = exponent + t * (2.8853900818f +
                                t2 * (0.9617966939f + t2 * (0.5770780164f + t2 * 0.4121985831f)));
  float x = a * log2g;
  // Below 2^-126 (and for a gain of 0 or not a number) the power is 0.
  float y = JexAudioAecPick_(g > 1e-30f, JexAudioAecPick_(x < -126.0f, 0.0f, x), 0.0f);
  // floorf(y), from the conversion's truncation (floorf keeps a loop off
  // vectors where floating point may trap).
  float truncated = (float)(int32_t)y;
  float whole = JexAudioAecPick_(truncated > y, truncated - 1.0f, truncated), f = y - whole;
  // 2^f for f in [0, 1).
  float p = 1.0f + f * (0.6931471806f +
                        f * (0.2402265070f +
                             f * (0.0555041087f + f * (0.0096181291f + f * 0.0013333558f))));
  int32_t e = (int32_t)whole + 127;
  uint32_t scale = (uint32_t)e << 23;
  float s;
  memcpy(&s, &scale, sizeof s);
  return JexAudioAecPick_(g > 1e-30f, JexAudioAecPick_(x < -126.0f, 0.0f, p * s), 0.0f);
}

inline void JexAudioAecLimitGainHalves_(float* __restrict g, float* __restrict er,
                                        float* __restrict ei, const float* __restrict r,
                                        const float* __restrict w, float overdrive, uint32_t K) {
  for (uint32_t k = 0; k < K; ++k) {
    float e2 = er[k] * er[k] + ei[k] * ei[k];
    float left = 1.0f - 4.0f * r[k] / JexAudioAecPick_(e2 > 0.0f, e2, 1.0f);
    left = JexAudioAecPick_(e2 > 0.0f, JexAudioAecPick_(left < 0.0f, 0.0f, left), 0.0f);
    float p = JexAudioAecGainPower_(g[k], w[k] * overdrive), root = JexAudioAecRoot_(left);
    float v = JexAudioAecPick_(root < p, root, p);
    g[k] = v;
    er[k] *= v;
    ei[k] *= v;
  }
}

inline void JexAudioAecLimitGain_(float* gain, float* E, const float* residual,
                                  const float* weight, float overdrive, uint32_t K) {
  JexAudioAecLimitGainHalves_(gain, E, E + K, residual, weight, overdrive, K);
}

inline float JexAudioAecBinPowerHalves_(const float* __restrict xr, const float* __restrict xi,
                                        uint32_t from, uint32_t K) {
  float sums[8] = {};
  uint32_t k = from;
  for (; k + 8 <= K; k += 8)
    for (uint32_t j = 0; j < 8; ++j) sums[j] += xr[k + j] * xr[k + j] + xi[k + j] * xi[k + j];
  for (uint32_t j = 0; k < K; ++k, ++j) sums[j] += xr[k] * xr[k] + xi[k] * xi[k];
  return JexAudioAecLanes_(sums);
}

inline float JexAudioAecBinPower_(const float* X, uint32_t from, uint32_t K) {
  return JexAudioAecBinPowerHalves_(X, X + K, from, K);
}

inline void JexAudioAecUnexplained_(const float* Se, const float* residual, const float* noise,
                                    float scale, uint32_t K, float* smoothed, float* left) {
  const float* __restrict se = Se;
  const float* __restrict r = residual;
  const float* __restrict n = noise;
  float a[8] = {}, b[8] = {};
  uint32_t k = 0;
  for (; k + 8 <= K; k += 8)
    for (uint32_t j = 0; j < 8; ++j) {
      float d = se[k + j] - (r[k + j] + (n != nullptr ? n[k + j] * scale : 0.0f));
      a[j] += se[k + j];
      b[j] += JexAudioAecPick_(d > 0.0f, d, 0.0f);
    }
  for (uint32_t j = 0; k < K; ++k, ++j) {
    float d = se[k] - (r[k] + (n != nullptr ? n[k] * scale : 0.0f));
    a[j] += se[k];
    b[j] += JexAudioAecPick_(d > 0.0f, d, 0.0f);
  }
  *smoothed = JexAudioAecLanes_(a);
  *left = JexAudioAecLanes_(b);
}

}  // namespace

#define JEX_AUDIO_AEC_SUPPRESSION_ROUTINES(variable, variantName) \
  const JexAudioAecSuppressionRoutine variable = {                \
      .name = variantName,                                        \
      .coherence = JexAudioAecCoherence_,                         \
      .limitGain = JexAudioAecLimitGain_,                         \
      .binPower = JexAudioAecBinPower_,                           \
      .unexplained = JexAudioAecUnexplained_,                     \
  };

#define JEX_AUDIO_AEC_FILTER_ROUTINES(variable, variantName) \
  const JexAudioAecFilterRoutine variable = {                \
      .name = variantName,                                   \
      .echoSpectrum = JexAudioAecEchoSpectrum_,              \
      .updateFilter = JexAudioAecUpdateFilter_,              \
      .partitionPower = JexAudioAecPartitionPower_,          \
      .takeStep = JexAudioAecTakeStep_,                      \
      .step = JexAudioAecStep_,                              \
      .prepareStep = JexAudioAecPrepareStep_,                \
      .errorEnergy = JexAudioAecErrorEnergy_,                \
  };

#define JEX_AUDIO_AEC_ESTIMATOR_ROUTINES(variable, variantName) \
  const JexAudioAecEstimatorRoutine variable = {                \
      .name = variantName,                                      \
      .crossSpectra = JexAudioAecCrossSpectra_,                 \
      .coherenceCounts = JexAudioAecCoherenceCounts_,           \
  };

#endif
