// The echo canceller's delay-estimator, filter and residual suppression
// kernels compiled for AVX2: eight lanes a vector.
#include "jex/audio/common/jexaudioaec_impl.h"

JEX_AUDIO_AEC_ESTIMATOR_ROUTINES(g_jexAudioAecEstimatorAvx2, "avx2")
JEX_AUDIO_AEC_FILTER_ROUTINES(g_jexAudioAecFilterAvx2, "avx2")
JEX_AUDIO_AEC_SUPPRESSION_ROUTINES(g_jexAudioAecSuppressionAvx2, "avx2")
