#include "jex/audio/common/jexaudiorfft.h"

#include <math.h>
#include <string.h>

namespace {

#define RFFT_LOG(level, ...) JEX_AUDIO_LOG(level, JEX_AUDIOLOG_Rfft, __VA_ARGS__)

// In-place complex FFT of m values (m a power of two) in bit-reversed order
// input; twiddles hold e^(-2 pi i j / m) for j < m/2; sign -1 inverts.
void ComplexTransform(float* z, uint32_t m, const float* twiddles, bool inverse) {
  for (uint32_t size = 2; size <= m; size *= 2) {
    uint32_t half = size / 2;
    uint32_t step = m / size;
    for (uint32_t start = 0; start < m; start += size) {
      for (uint32_t j = 0; j < half; ++j) {
        float wr = twiddles[2 * j * step];
        float wi = inverse ? -twiddles[2 * j * step + 1] : twiddles[2 * j * step + 1];
        float* a = z + 2 * (start + j);
        float* b = z + 2 * (start + j + half);
        float tr = b[0] * wr - b[1] * wi;
        float ti = b[0] * wi + b[1] * wr;
        b[0] = a[0] - tr;
        b[1] = a[1] - ti;
        a[0] += tr;
        a[1] += ti;
      }
    }
  }
}

}  // namespace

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
  if (length != 0) memcpy(array->data, values, array->length2 * sizeof(float));
  return true;
}

JexAudioRFFT* JexAudioRFFTConstruct(JexAudioRFFT* rfft, uint64_t length, JexAllocator* allocator) {
  if (length >= ((uint64_t)1 << 32)) {
    RFFT_LOG(JEX_LOGLEVEL_ERROR, "input length too long.");
    return nullptr;
  }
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
  bool ok = false;
  rfft->bitReverse = (uint32_t*)JexAllocatorAllocateArray(allocator, m, sizeof(uint32_t));
  rfft->work = (float*)JexAllocatorAllocateArray(allocator, n, sizeof(float));
  bool forward = JexAudioComplexArrayConstruct(&rfft->forwardTwiddles, m / 2, allocator) != nullptr;
  bool inverse = JexAudioComplexArrayConstruct(&rfft->inverseTwiddles, m, allocator) != nullptr;
  ok = rfft->bitReverse != nullptr && rfft->work != nullptr && forward && inverse;
  if (!ok) {
    RFFT_LOG(JEX_LOGLEVEL_ERROR, "problem with allocate objects function inside fft object.");
    RFFT_LOG(JEX_LOGLEVEL_ERROR, "can't allocate fft objects");
    if (forward) JexAudioComplexArrayDestruct(&rfft->forwardTwiddles);
    if (inverse) JexAudioComplexArrayDestruct(&rfft->inverseTwiddles);
    if (rfft->bitReverse != nullptr)
      JexAllocatorDeallocateArray(allocator, rfft->bitReverse, m, sizeof(uint32_t));
    if (rfft->work != nullptr) JexAllocatorDeallocateArray(allocator, rfft->work, n, sizeof(float));
    return nullptr;
  }
  for (uint32_t j = 0; j < m / 2; ++j) {
    double angle = -2.0 * M_PI * j / m;
    rfft->forwardTwiddles.data[2 * j] = (float)cos(angle);
    rfft->forwardTwiddles.data[2 * j + 1] = (float)sin(angle);
  }
  for (uint32_t k = 0; k < m; ++k) {
    double angle = -2.0 * M_PI * k / n;
    rfft->inverseTwiddles.data[2 * k] = (float)cos(angle);
    rfft->inverseTwiddles.data[2 * k + 1] = (float)sin(angle);
  }
  // Bit reversal built by doubling: [0] -> [0, 1] -> [0, 2, 1, 3] -> ...
  rfft->bitReverse[0] = 0;
  for (uint32_t a = 1; a < m; a *= 2) {
    for (uint32_t i = 0; i < a; ++i) rfft->bitReverse[i] *= 2;
    for (uint32_t i = 0; i < a; ++i) rfft->bitReverse[a + i] = rfft->bitReverse[i] + 1;
  }
  return rfft;
}

void JexAudioRFFTDestruct(JexAudioRFFT* rfft) {
  RFFT_LOG(JEX_LOGLEVEL_INFO, "%llu forward, %llu inverse transforms.",
           (unsigned long long)rfft->forwardCount, (unsigned long long)rfft->inverseCount);
  uint32_t n = (uint32_t)rfft->length;
  JexAudioComplexArrayDestruct(&rfft->forwardTwiddles);
  JexAudioComplexArrayDestruct(&rfft->inverseTwiddles);
  JexAllocatorDeallocateArray(rfft->allocator, rfft->bitReverse, n / 2, sizeof(uint32_t));
  JexAllocatorDeallocateArray(rfft->allocator, rfft->work, n, sizeof(float));
  rfft->bitReverse = nullptr;
  rfft->work = nullptr;
}

void JexAudioRFFTSetNormalizeForward(JexAudioRFFT* rfft, bool flag) {
  rfft->normalizeForward = flag;
}

bool JexAudioRFFTForwardTransform(JexAudioRFFT* rfft, const float* input, uint64_t length,
                                  float* output) {
  if (length != rfft->length) {
    RFFT_LOG(JEX_LOGLEVEL_ERROR, "input length and fft length don't match.");
    return false;
  }
  uint32_t n = (uint32_t)length, m = n / 2;
  float* z = rfft->work;
  // The even samples as real parts and the odd ones as imaginary parts of a
  // half-length complex transform.
  for (uint32_t i = 0; i < m; ++i) {
    uint32_t r = rfft->bitReverse[i];
    z[2 * i] = input[2 * r];
    z[2 * i + 1] = input[2 * r + 1];
  }
  ComplexTransform(z, m, rfft->forwardTwiddles.data, false);
  float s = rfft->normalizeForward ? rfft->scale : 1.0f;
  output[0] = (z[0] + z[1]) * s;
  output[n - 1] = (z[0] - z[1]) * s;
  const float* w = rfft->inverseTwiddles.data;
  for (uint32_t k = 1; k < m; ++k) {
    float ar = z[2 * k], ai = z[2 * k + 1];
    float br = z[2 * (m - k)], bi = -z[2 * (m - k) + 1];  // conj(Z[M-k])
    float er = 0.5f * (ar + br), ei = 0.5f * (ai + bi);
    // (Z[k] - conj(Z[M-k])) / 2i
    float dr = 0.5f * (ar - br), di = 0.5f * (ai - bi);
    float orr = di, oi = -dr;
    float wr = w[2 * k], wi = w[2 * k + 1];
    output[2 * k - 1] = (er + wr * orr - wi * oi) * s;
    output[2 * k] = (ei + wr * oi + wi * orr) * s;
  }
  ++rfft->forwardCount;
  return true;
}

bool JexAudioRFFTInverseTransform(JexAudioRFFT* rfft, const float* input, uint64_t length,
                                  float* output) {
  if (length != rfft->length) {
    RFFT_LOG(JEX_LOGLEVEL_ERROR, "input length and fft length don't match.");
    return false;
  }
  uint32_t n = (uint32_t)length, m = n / 2;
  float* z = rfft->work;
  const float* w = rfft->inverseTwiddles.data;
  auto re = [&](uint32_t k) { return k == 0 ? input[0] : (k == m ? input[n - 1] : input[2 * k - 1]); };
  auto im = [&](uint32_t k) { return (k == 0 || k == m) ? 0.0f : input[2 * k]; };
  // Z[k] = Xe + i Xo with Xe = (X[k] + conj(X[M-k])) / 2 and
  // Xo = (X[k] - conj(X[M-k])) / 2 * e^(2 pi i k / N), written in
  // bit-reversed order for the half-length transform.
  for (uint32_t k = 0; k < m; ++k) {
    float ar = re(k), ai = im(k);
    float br = re(m - k), bi = -im(m - k);
    float er = 0.5f * (ar + br), ei = 0.5f * (ai + bi);
    float dr = 0.5f * (ar - br), di = 0.5f * (ai - bi);
    float wr = w[2 * k], wi = -w[2 * k + 1];
    float orr = dr * wr - di * wi, oi = dr * wi + di * wr;
    uint32_t r = rfft->bitReverse[k];
    z[2 * r] = er - oi;
    z[2 * r + 1] = ei + orr;
  }
  ComplexTransform(z, m, rfft->forwardTwiddles.data, true);
  float s = rfft->normalizeForward ? 2.0f : 2.0f * rfft->scale;
  for (uint32_t i = 0; i < n; ++i) output[i] = z[i] * s;
  ++rfft->inverseCount;
  return true;
}
