// Real FFT of one length (a power of two from 2 to 4096), for every
// frequency-domain audio block. The spectrum is packed into N floats:
//   [Re X0, Re X1, Im X1, ..., Re X(N/2-1), Im X(N/2-1), Re X(N/2)]
// with Xk = sum x[n] e^(-2 pi i k n / N). By default the forward transform is
// unscaled and the inverse multiplies by 1/N; JexAudioRFFTSetNormalizeForward
// moves the 1/N to the forward side. The split forms read and write the
// echo canceller's layout instead: K = N/2 + 1 real parts and K imaginary
// parts (those of bins 0 and N/2 zero on output, not read on input). The
// transforms run through the fastest instruction-set variant the processor
// has, each giving the portable form's results bit for bit. One thread per
// object; transforms allocate nothing.
#ifndef JEX_AUDIO_COMMON_JEXAUDIORFFT_H
#define JEX_AUDIO_COMMON_JEXAUDIORFFT_H

#include "jex/audio/common/jexaudiocommon.h"
#include "jex/os/jexallocator.h"

#define JEX_AUDIO_RFFT_MAX_LENGTH 4096u

// Interleaved complex values.
typedef struct JexAudioComplexArray {
  float* data;        // re, im, re, im, ...
  uint32_t length;    // complex values
  uint32_t length2;   // floats
  JexAllocator* allocator;
} JexAudioComplexArray;

typedef struct JexAudioRFFT {
  uint64_t length;       // N
  float* twiddles;       // 2 N floats: the half-length transform's, then the real split's
  uint32_t stages;       // log2(N/2)
  uint32_t* bitReverse;  // N/2 indices of the half-length FFT
  float* work;           // 3 N floats
  float scale;           // 1/N
  bool normalizeForward;
  uint64_t forwardCount;
  uint64_t inverseCount;
  JexAllocator* allocator;
} JexAudioRFFT;

extern "C" {

JexAudioComplexArray* JexAudioComplexArrayConstruct(JexAudioComplexArray* array, uint32_t length,
                                                    JexAllocator* allocator);
void JexAudioComplexArrayDestruct(JexAudioComplexArray* array);
// Copies length complex values (2 * length floats); false when the lengths
// differ.
bool JexAudioComplexArrayFill(JexAudioComplexArray* array, const float* values, uint32_t length);

// Null (logged) for a length that is not a power of two from 2 to 4096.
JexAudioRFFT* JexAudioRFFTConstruct(JexAudioRFFT* rfft, uint64_t length, JexAllocator* allocator);
void JexAudioRFFTDestruct(JexAudioRFFT* rfft);
// length must be the object's N (else false, logged).
bool JexAudioRFFTForwardTransform(JexAudioRFFT* rfft, const float* input, uint64_t length,
                                  float* output);
bool JexAudioRFFTInverseTransform(JexAudioRFFT* rfft, const float* input, uint64_t length,
                                  float* output);
// The split forms: real and imaginary hold K = N/2 + 1 floats each.
bool JexAudioRFFTForwardTransformSplit(JexAudioRFFT* rfft, const float* input, uint64_t length,
                                       float* real, float* imaginary);
bool JexAudioRFFTInverseTransformSplit(JexAudioRFFT* rfft, const float* real,
                                       const float* imaginary, uint64_t length, float* output);
void JexAudioRFFTSetNormalizeForward(JexAudioRFFT* rfft, bool flag);

}  // extern "C"

#endif
