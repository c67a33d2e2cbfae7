// Real FFT of one length (a power of two from 2 to 4096), for every
// frequency-domain audio block. The spectrum is packed into N floats:
//   [Re X0, Re X1, Im X1, ..., Re X(N/2-1), Im X(N/2-1), Re X(N/2)]
// with Xk = sum x[n] e^(-2 pi i k n / N). By default the forward transform is
// unscaled and the inverse multiplies by 1/N; JexAudioRFFTSetNormalizeForward
// moves the 1/N to the forward side. One thread per object; transforms
// allocate nothing.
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
  uint64_t length;                        // N
  JexAudioComplexArray forwardTwiddles;   // e^(-2 pi i j / (N/2)), j < N/4: the half-length FFT
  JexAudioComplexArray inverseTwiddles;   // e^(-2 pi i k / N), k < N/2: the real split
  uint32_t stages;                        // log2(N/2)
  uint32_t* bitReverse;                   // N/2 indices of the half-length FFT
  float* work;                            // N floats: N/2 complex values
  float scale;                            // 1/N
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
void JexAudioRFFTSetNormalizeForward(JexAudioRFFT* rfft, bool flag);

}  // extern "C"

#endif
