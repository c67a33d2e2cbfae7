// The echo canceller's delay-estimator kernels compiled for AVX2: eight
// lanes a vector.
#include "jex/audio/common/jexaudioaec_impl.h"

JEX_AUDIO_AEC_ESTIMATOR_ROUTINES(g_jexAudioAecEstimatorAvx2, "avx2")
