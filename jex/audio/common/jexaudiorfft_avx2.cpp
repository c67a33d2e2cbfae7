// The real FFT's kernels compiled for AVX2: eight butterflies a vector.
#include "jex/audio/common/jexaudiorfft_impl.h"

JEX_AUDIO_RFFT_ROUTINES(g_jexAudioRFFTAvx2, "avx2")
