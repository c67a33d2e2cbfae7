// Private to the echo canceller and its tests: the delay estimator's
// per-candidate kernels and the adaptive filters' kernels of one
// instruction-set variant, compiled from this one source by jexaudioaec.cpp
// (portable) and jexaudioaec_avx2.cpp (AVX2 flags). Each lane's operations keep one order and none
// is contracted, so every variant gives the portable form's results bit for bit. Only basic types
// here, as in jexaudiorfft_impl.h.
#ifndef JEX_AUDIO_COMMON_JEXAUDIOAEC_IMPL_H
#define JEX_AUDIO_COMMON_JEXAUDIOAEC_IMPL_H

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
  // step = mu c e / S with c = root, e the error spectrum and 1 / S given;
  // near[k] where |e / S|^2 comes within 1e-4 of (rho c)^2.
  void (*step)(const float* error, const float* inverseS, const float* root, uint32_t K, float mu,
               float rho, float* step, uint8_t* near);
} JexAudioAecFilterRoutine;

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

inline void JexAudioAecTakeStep_(const float* step, const float* power, uint32_t K, float* spectrum,
                                 float* total) {
  const float* __restrict s = step;
  const float* __restrict pw = power;
  float* __restrict y = spectrum;
  float* __restrict t = total;
  for (uint32_t k = 0; k < K; ++k) {
    y[k] += s[k] * pw[k];
    y[K + k] += s[K + k] * pw[k];
    t[k] += s[k];
    t[K + k] += s[K + k];
  }
}

inline void JexAudioAecStep_(const float* error, const float* inverseS, const float* root,
                             uint32_t K, float mu, float rho, float* step, uint8_t* near) {
  const float* __restrict er = error;
  const float* __restrict ei = error + K;
  const float* __restrict is = inverseS;
  const float* __restrict c = root;
  float* __restrict sr = step;
  float* __restrict si = step + K;
  uint8_t* __restrict n = near;
  for (uint32_t k = 0; k < K; ++k) {
    float r = er[k] * is[k], i = ei[k] * is[k];
    float limit = rho * c[k];
    n[k] = r * r + i * i > 0.9999f * (limit * limit);
    sr[k] = mu * c[k] * r;
    si[k] = mu * c[k] * i;
  }
}

}  // namespace

#define JEX_AUDIO_AEC_FILTER_ROUTINES(variable, variantName) \
  const JexAudioAecFilterRoutine variable = {                \
      .name = variantName,                                   \
      .echoSpectrum = JexAudioAecEchoSpectrum_,              \
      .updateFilter = JexAudioAecUpdateFilter_,              \
      .partitionPower = JexAudioAecPartitionPower_,          \
      .takeStep = JexAudioAecTakeStep_,                      \
      .step = JexAudioAecStep_,                              \
  };

#define JEX_AUDIO_AEC_ESTIMATOR_ROUTINES(variable, variantName) \
  const JexAudioAecEstimatorRoutine variable = {                \
      .name = variantName,                                      \
      .crossSpectra = JexAudioAecCrossSpectra_,                 \
      .coherenceCounts = JexAudioAecCoherenceCounts_,           \
  };

#endif
