/*
 * Computes real FFTs of N samples by way of a complex transform of N/2 values. Construction
 * allocates and fills what a transform reads (stage and split twiddles, the bit-reversed order)
 * and its scratch; a transform then checks the length, passes these tables and a scale factor to
 * the installed variant's routine, and raises a counter. The variant is looked up at each call and
 * is common to all objects, whose tables suit either variant. The scale factors alone decide which
 * direction carries the 1/N.
 */
#include "jex/audio/common/jexaudiorfft.h"

#include <math.h>
#include <string.h>

#include "jex/audio/common/jexaudiorfft_impl.h"
#include "jex/os/jexcpufeatures.h"

namespace {

#define RFFT_LOG(level, ...) JEX_AUDIO_LOG(level, JEX_AUDIOLOG_Rfft, __VA_ARGS__)

// Fastest first.
const JexCpuVariant<JexAudioRFFTRoutine> kVariants[] = {
    {&g_jexAudioRFFTAvx2, JEX_CPU_AVX2 | JEX_CPU_AVX},
    {&g_jexAudioRFFTPortable, 0},
};

JexCpuDispatch g_dispatch(kVariants);

const JexAudioRFFTRoutine* Installed_() { return g_dispatch.Get(); }

// The view shares the object's work array, so two transforms of one object must not overlap in
// time. N = 512 gives a half of 256.
JexAudioRFFTTables Tables_(const JexAudioRFFT* rfft) {
  return {(uint32_t)(rfft->length / 2), rfft->bitReverse, rfft->twiddles, rfft->work};
}

bool LengthMatches_(const JexAudioRFFT* rfft, uint64_t length) {
  if (length == rfft->length) return true;
  RFFT_LOG(JEX_LOGLEVEL_ERROR, "input length and fft length don't match.");
  return false;
}

}  // namespace

JEX_AUDIO_RFFT_ROUTINES(g_jexAudioRFFTPortable, "portable")

bool JexAudioRFFTForceVariant_(const char* name) { return g_dispatch.Force(name); }

const char* JexAudioRFFTGetVariant_(void) { return Installed_()->name; }

// Null only when the allocation fails; a length of 0 succeeds with null data.
JexAudioComplexArray* JexAudioComplexArrayConstruct(JexAudioComplexArray* array, uint32_t length,
                                                    JexAllocator* allocator) {
  array->length = length;
  array->length2 = 2 * length;
  array->allocator = allocator;
  array->data = nullptr;
  if (length == 0) return array;
  array->data = (float*)JexAllocatorAllocateArray(allocator, array->length2, sizeof(float));
  if (array->data == nullptr) return nullptr;
  memset(array->data, 0, array->length2 * sizeof(float));
  return array;
}

void JexAudioComplexArrayDestruct(JexAudioComplexArray* array) {
  if (array->data != nullptr)
    JexAllocatorDeallocateArray(array->allocator, array->data, array->length2, sizeof(float));
  array->data = nullptr;
}

bool JexAudioComplexArrayFill(JexAudioComplexArray* array, const float* values, uint32_t length) {
  if (length != array->length) {
    RFFT_LOG(JEX_LOGLEVEL_ERROR, "complex array input length doesn't match.");
    return false;
  }
  // length counts complex values, so 3 of them copy 6 floats. An empty array has null data, which
  // must not reach memcpy.
  if (length != 0) memcpy(array->data, values, array->length2 * sizeof(float));
  return true;
}

JexAudioRFFT* JexAudioRFFTConstruct(JexAudioRFFT* rfft, uint64_t length, JexAllocator* allocator) {
  // The length tests work on the 64-bit value, since 2^32 + 512 narrowed to 32 bits would look
  // like a valid 512.
  if (length >= ((uint64_t)1 << 32)) {
    RFFT_LOG(JEX_LOGLEVEL_ERROR, "input length too long.");
    return nullptr;
  }
  // A power of two shares no bit with its predecessor: 512 & 511 is 0, but 768 & 767 is 512. Zero
  // would pass that mask, so the lower bound stops it.
  if (length < 2 || (length & (length - 1)) != 0) {
    RFFT_LOG(JEX_LOGLEVEL_ERROR, "input length should be a power of 2");
    return nullptr;
  }
  if (length > JEX_AUDIO_RFFT_MAX_LENGTH) {
    RFFT_LOG(JEX_LOGLEVEL_ERROR, "input length should be less than or equal to %u", 4192u);
    return nullptr;
  }
  uint32_t n = (uint32_t)length, m = n / 2;
  rfft->length = n;
  rfft->allocator = allocator;
  rfft->scale = 1.0f / (float)n;
  rfft->normalizeForward = false;
  rfft->forwardCount = rfft->inverseCount = 0;
  rfft->stages = 0;
  while ((1u << rfft->stages) < m) ++rfft->stages;
  rfft->bitReverse = (uint32_t*)JexAllocatorAllocateArray(allocator, m, sizeof(uint32_t));
  // Six rows of m floats: two for the half-length transform, two for the inverse's input in
  // natural order, two for the split rows of the packed forms.
  rfft->work = (float*)JexAllocatorAllocateArray(allocator, 3 * n, sizeof(float));
  rfft->twiddles = (float*)JexAllocatorAllocateArray(allocator, 2 * n, sizeof(float));
  // All three are requested before this test, so any mix may have failed and each is released by
  // itself.
  if (rfft->bitReverse == nullptr || rfft->work == nullptr || rfft->twiddles == nullptr) {
    RFFT_LOG(JEX_LOGLEVEL_ERROR, "problem with allocate objects function inside fft object.");
    RFFT_LOG(JEX_LOGLEVEL_ERROR, "can't allocate fft objects");
    if (rfft->twiddles != nullptr)
      JexAllocatorDeallocateArray(allocator, rfft->twiddles, 2 * n, sizeof(float));
    if (rfft->work != nullptr)
      JexAllocatorDeallocateArray(allocator, rfft->work, 3 * n, sizeof(float));
    if (rfft->bitReverse != nullptr)
      JexAllocatorDeallocateArray(allocator, rfft->bitReverse, m, sizeof(uint32_t));
    rfft->twiddles = rfft->work = nullptr;
    rfft->bitReverse = nullptr;
    return nullptr;
  }
  memset(rfft->work, 0, 3 * n * sizeof(float));
  memset(rfft->twiddles, 0, 2 * n * sizeof(float));
  // Stage of span h: e^(-2 pi i j / (2 h)) = e^(-2 pi i (j m / (2 h)) / m),
  // computed from the same angle for every span.
  float* stageReal = rfft->twiddles;
  float* stageImaginary = rfft->twiddles + m;
  // Span h fills h entries from offset h - 1: for m = 8 the spans 1, 2 and 4 take [0], [1..2] and
  // [3..6], and [7] stays zero.
  for (uint32_t h = 1; h < m; h *= 2) {
    for (uint32_t j = 0; j < h; ++j) {
      double angle = -2.0 * M_PI * (j * (m / (2 * h))) / m;
      stageReal[h - 1 + j] = (float)cos(angle);
      stageImaginary[h - 1 + j] = (float)sin(angle);
    }
  }
  float* splitReal = rfft->twiddles + 2 * m;
  float* splitImaginary = rfft->twiddles + 3 * m;
  for (uint32_t k = 0; k < m; ++k) {
    double angle = -2.0 * M_PI * k / n;
    splitReal[k] = (float)cos(angle);
    splitImaginary[k] = (float)sin(angle);
  }
  // Bit reversal built by doubling: [0] -> [0, 1] -> [0, 2, 1, 3] -> ...
  rfft->bitReverse[0] = 0;
  // Doubling an index appends a 0 bit and its copy in the upper half gets a 1: [0, 1] becomes [0,
  // 2], then [1, 3] follows. With m = 1 the single 0 remains.
  for (uint32_t a = 1; a < m; a *= 2) {
    for (uint32_t i = 0; i < a; ++i) rfft->bitReverse[i] *= 2;
    for (uint32_t i = 0; i < a; ++i) rfft->bitReverse[a + i] = rfft->bitReverse[i] + 1;
  }
  return rfft;
}

// The sizes are derived again from length, which must still be the constructed N. A failed
// construction has already released its arrays.
void JexAudioRFFTDestruct(JexAudioRFFT* rfft) {
  RFFT_LOG(JEX_LOGLEVEL_INFO, "%llu forward, %llu inverse transforms.",
           (unsigned long long)rfft->forwardCount, (unsigned long long)rfft->inverseCount);
  uint32_t n = (uint32_t)rfft->length;
  JexAllocatorDeallocateArray(rfft->allocator, rfft->twiddles, 2 * n, sizeof(float));
  JexAllocatorDeallocateArray(rfft->allocator, rfft->bitReverse, n / 2, sizeof(uint32_t));
  JexAllocatorDeallocateArray(rfft->allocator, rfft->work, 3 * n, sizeof(float));
  rfft->twiddles = nullptr;
  rfft->bitReverse = nullptr;
  rfft->work = nullptr;
}

// Forward and inverse must run under the same setting: a spectrum made with it off and inverted
// with it on comes back N times too large.
void JexAudioRFFTSetNormalizeForward(JexAudioRFFT* rfft, bool flag) {
  rfft->normalizeForward = flag;
}

bool JexAudioRFFTForwardTransform(JexAudioRFFT* rfft, const float* input, uint64_t length,
                                  float* output) {
  if (!LengthMatches_(rfft, length)) return false;
  JexAudioRFFTTables t = Tables_(rfft);
  Installed_()->forwardPacked(&t, input, output, rfft->normalizeForward ? rfft->scale : 1.0f);
  ++rfft->forwardCount;
  return true;
}

// length is N, not the size of real and imaginary: 512 goes with two arrays of 257 floats.
bool JexAudioRFFTForwardTransformSplit(JexAudioRFFT* rfft, const float* input, uint64_t length,
                                       float* real, float* imaginary) {
  if (!LengthMatches_(rfft, length)) return false;
  JexAudioRFFTTables t = Tables_(rfft);
  Installed_()->forwardSplit(&t, input, real, imaginary,
                             rfft->normalizeForward ? rfft->scale : 1.0f);
  ++rfft->forwardCount;
  return true;
}

bool JexAudioRFFTInverseTransform(JexAudioRFFT* rfft, const float* input, uint64_t length,
                                  float* output) {
  if (!LengthMatches_(rfft, length)) return false;
  JexAudioRFFTTables t = Tables_(rfft);
  // The half-length kernel returns N/2 times the signal, so 2/N restores it: for N = 512, 256 x
  // times 2/512 is x. A spectrum already divided by N needs the 2 alone.
  Installed_()->inversePacked(&t, input, output,
                              rfft->normalizeForward ? 2.0f : 2.0f * rfft->scale);
  ++rfft->inverseCount;
  return true;
}

bool JexAudioRFFTInverseTransformSplit(JexAudioRFFT* rfft, const float* real,
                                       const float* imaginary, uint64_t length, float* output) {
  if (!LengthMatches_(rfft, length)) return false;
  JexAudioRFFTTables t = Tables_(rfft);
  Installed_()->inverseSplit(&t, real, imaginary, output,
                             rfft->normalizeForward ? 2.0f : 2.0f * rfft->scale);
  ++rfft->inverseCount;
  return true;
}

#undef RFFT_LOG
