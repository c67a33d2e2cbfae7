// Private to the echo canceller and its tests: the delay estimator's
// per-candidate kernels of one instruction-set variant, compiled from this
// one source by jexaudioaec.cpp (portable) and jexaudioaec_avx2.cpp (AVX2
// flags). Each lane's operations keep one order and none is contracted, so
// every variant gives the portable form's results bit for bit. Only basic
// types here, as in jexaudiorfft_impl.h.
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

}  // namespace

#define JEX_AUDIO_AEC_ESTIMATOR_ROUTINES(variable, variantName) \
  const JexAudioAecEstimatorRoutine variable = {                \
      .name = variantName,                                      \
      .crossSpectra = JexAudioAecCrossSpectra_,                 \
      .coherenceCounts = JexAudioAecCoherenceCounts_,           \
  };

#endif
