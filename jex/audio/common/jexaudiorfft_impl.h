// Private to the real FFT unit and its tests: the transform routines of one
// instruction-set variant, and the kernels every variant compiles from this
// one source (jexaudiorfft.cpp for the portable form, jexaudiorfft_avx2.cpp
// with AVX2 flags). The kernels keep each butterfly's operations in one
// order and the compiler contracts none of them, so that every variant
// gives the portable form's results bit for bit. Only basic types here:
// the variants include nothing that an inline function of another unit
// could be taken from.
#ifndef JEX_AUDIO_COMMON_JEXAUDIORFFT_IMPL_H
#define JEX_AUDIO_COMMON_JEXAUDIORFFT_IMPL_H

#include "jex/os/jextypes.h"

// What a transform of N = 2 m samples reads and the work it may overwrite.
typedef struct JexAudioRFFTTables {
  uint32_t half;               // m
  const uint32_t* bitReverse;  // m indices of the half-length transform
  // 4 m floats: each stage's twiddles (real parts, then imaginary parts;
  // stage of span h at offset h - 1, e^(-2 pi i j / (2 h)) for j < h), then
  // the real split's e^(-2 pi i k / N), k < m (real parts, imaginary parts).
  const float* twiddles;
  float* work;                 // 4 m floats
} JexAudioRFFTTables;

// Packed spectra are those of jexaudiorfft.h; split spectra are K = m + 1
// real parts and K imaginary parts (those of bins 0 and m zero).
typedef struct JexAudioRFFTRoutine {
  const char* name;
  void (*forwardPacked)(const JexAudioRFFTTables* t, const float* input, float* output, float scale);
  void (*forwardSplit)(const JexAudioRFFTTables* t, const float* input, float* real,
                       float* imaginary, float scale);
  void (*inversePacked)(const JexAudioRFFTTables* t, const float* input, float* output, float scale);
  void (*inverseSplit)(const JexAudioRFFTTables* t, const float* real, const float* imaginary,
                       float* output, float scale);
} JexAudioRFFTRoutine;

extern const JexAudioRFFTRoutine g_jexAudioRFFTPortable;
extern const JexAudioRFFTRoutine g_jexAudioRFFTAvx2;

// Forces one variant by name ("portable", "avx2"), or the best one again
// for null; false when the processor lacks it or no variant has the name.
bool JexAudioRFFTForceVariant_(const char* name);
const char* JexAudioRFFTGetVariant_(void);

// The kernels, with internal linkage: each variant's file has its own copy,
// compiled with its own flags.
namespace {

// The stages of span h from `from` on, in place over m values (real parts
// re, imaginary parts im); the forward transform (the inverse runs it on the
// conjugate).
inline void JexAudioRFFTStages_(float* __restrict re, float* __restrict im, uint32_t m,
                                uint32_t from, const float* __restrict wr,
                                const float* __restrict wi) {
  for (uint32_t h = from; h < m; h *= 2) {
    const float* __restrict cr = wr + h - 1;
    const float* __restrict ci = wi + h - 1;
    for (uint32_t start = 0; start < m; start += 2 * h) {
      float* __restrict ar = re + start;
      float* __restrict ai = im + start;
      float* __restrict br = re + start + h;
      float* __restrict bi = im + start + h;
      for (uint32_t j = 0; j < h; ++j) {
        float tr = br[j] * cr[j] - bi[j] * ci[j];
        float ti = br[j] * ci[j] + bi[j] * cr[j];
        br[j] = ar[j] - tr;
        bi[j] = ai[j] - ti;
        ar[j] += tr;
        ai[j] += ti;
      }
    }
  }
}

// The whole complex transform of m values: read in bit-reversed order
// through load(index, &re, &im), the spans 1 and 2 on each group of four as
// it is read, then the wider spans.
template <typename Load>
inline void JexAudioRFFTComplex_(float* __restrict re, float* __restrict im, uint32_t m,
                                 const uint32_t* __restrict bitReverse,
                                 const float* __restrict wr, const float* __restrict wi,
                                 Load load) {
  if (m < 4) {
    for (uint32_t i = 0; i < m; ++i) load(bitReverse[i], &re[i], &im[i]);
    if (m == 2) {
      float ar = re[0], ai = im[0], br = re[1], bi = im[1];
      re[0] = ar + br;
      im[0] = ai + bi;
      re[1] = ar - br;
      im[1] = ai - bi;
    }
    return;
  }
  float w0r = wr[1], w0i = wi[1], w1r = wr[2], w1i = wi[2];  // span 2
  for (uint32_t g = 0; g < m; g += 4) {
    float xr[4], xi[4];
    for (uint32_t q = 0; q < 4; ++q) load(bitReverse[g + q], &xr[q], &xi[q]);
    float b0r = xr[0] + xr[1], b0i = xi[0] + xi[1], b1r = xr[0] - xr[1], b1i = xi[0] - xi[1];
    float b2r = xr[2] + xr[3], b2i = xi[2] + xi[3], b3r = xr[2] - xr[3], b3i = xi[2] - xi[3];
    float tr = b2r * w0r - b2i * w0i, ti = b2r * w0i + b2i * w0r;
    re[g] = b0r + tr;
    im[g] = b0i + ti;
    re[g + 2] = b0r - tr;
    im[g + 2] = b0i - ti;
    tr = b3r * w1r - b3i * w1i;
    ti = b3r * w1i + b3i * w1r;
    re[g + 1] = b1r + tr;
    im[g + 1] = b1i + ti;
    re[g + 3] = b1r - tr;
    im[g + 3] = b1i - ti;
  }
  JexAudioRFFTStages_(re, im, m, 4, wr, wi);
}

// Forward: the even samples as real parts and the odd ones as imaginary
// parts of the half-length transform Z, then
// X[k] = (Z[k] + conj(Z[m-k])) / 2 + e^(-2 pi i k / N) (Z[k] - conj(Z[m-k])) / 2i.
// Bins 1 .. m-1 go to re[(k - 1) kStride] and im[(k - 1) kStride]; bins 0
// and m are returned in x0 and xm.
template <uint32_t kStride>
inline void JexAudioRFFTForward_(const JexAudioRFFTTables* t, const float* __restrict input,
                                 float* __restrict re, float* __restrict im, float scale, float* x0,
                                 float* xm) {
  uint32_t m = t->half;
  float* __restrict zr = t->work;
  float* __restrict zi = t->work + m;
  JexAudioRFFTComplex_(zr, zi, m, t->bitReverse, t->twiddles, t->twiddles + m,
                       [input](uint32_t r, float* a, float* b) {
                         *a = input[2 * r];
                         *b = input[2 * r + 1];
                       });
  *x0 = (zr[0] + zi[0]) * scale;
  *xm = (zr[0] - zi[0]) * scale;
  const float* __restrict wr = t->twiddles + 2 * m;
  const float* __restrict wi = t->twiddles + 3 * m;
  // Interleaved output goes through split rows first, so that both loops
  // run over whole vectors.
  float* __restrict outRe = kStride == 1 ? re : t->work + 2 * m;
  float* __restrict outIm = kStride == 1 ? im : t->work + 3 * m;
  for (uint32_t k = 1; k < m; ++k) {
    float ar = zr[k], ai = zi[k];
    float br = zr[m - k], bi = -zi[m - k];
    float er = 0.5f * (ar + br), ei = 0.5f * (ai + bi);
    float dr = 0.5f * (ar - br), di = 0.5f * (ai - bi);
    float orr = di, oi = -dr;
    outRe[k - 1] = (er + wr[k] * orr - wi[k] * oi) * scale;
    outIm[k - 1] = (ei + wr[k] * oi + wi[k] * orr) * scale;
  }
  if (kStride != 1) {
    for (uint32_t k = 0; k + 1 < m; ++k) {
      re[k * kStride] = outRe[k];
      im[k * kStride] = outIm[k];
    }
  }
}

// Inverse of the same layout (x0 and xm the real bins 0 and m): Z[k] =
// Xe + i Xo with Xe = (X[k] + conj(X[m-k])) / 2 and Xo = (X[k] -
// conj(X[m-k])) / 2 e^(2 pi i k / N), conjugated into the forward kernel
// and back.
template <uint32_t kStride>
inline void JexAudioRFFTInverse_(const JexAudioRFFTTables* t, const float* __restrict re,
                                 const float* __restrict im, float x0, float xm,
                                 float* __restrict output, float scale) {
  uint32_t m = t->half;
  float* __restrict zr = t->work;
  float* __restrict zi = t->work + m;
  float* __restrict nr = t->work + 2 * m;  // Z in natural order
  float* __restrict ni = t->work + 3 * m;
  const float* __restrict wr = t->twiddles + 2 * m;
  const float* __restrict wi = t->twiddles + 3 * m;
  {
    float er = 0.5f * (x0 + xm), ei = 0.0f;
    float dr = 0.5f * (x0 - xm), di = 0.0f;
    float cr = wr[0], ci = -wi[0];
    float orr = dr * cr - di * ci, oi = dr * ci + di * cr;
    nr[0] = er - oi;
    ni[0] = -(ei + orr);
  }
  for (uint32_t k = 1; k < m; ++k) {
    float ar = re[(k - 1) * kStride], ai = im[(k - 1) * kStride];
    float br = re[(m - k - 1) * kStride], bi = -im[(m - k - 1) * kStride];
    float er = 0.5f * (ar + br), ei = 0.5f * (ai + bi);
    float dr = 0.5f * (ar - br), di = 0.5f * (ai - bi);
    float cr = wr[k], ci = -wi[k];
    float orr = dr * cr - di * ci, oi = dr * ci + di * cr;
    nr[k] = er - oi;
    ni[k] = -(ei + orr);
  }
  // Bit reversal is its own inverse: the transform gathers Z back.
  JexAudioRFFTComplex_(zr, zi, m, t->bitReverse, t->twiddles, t->twiddles + m,
                       [nr, ni](uint32_t r, float* a, float* b) {
                         *a = nr[r];
                         *b = ni[r];
                       });
  for (uint32_t i = 0; i < m; ++i) {
    output[2 * i] = zr[i] * scale;
    output[2 * i + 1] = -zi[i] * scale;
  }
}

}  // namespace

// One variant's routine table from the kernels, under the given name.
#define JEX_AUDIO_RFFT_ROUTINES(variable, variantName)                                          \
  namespace {                                                                                  \
  void JexAudioRFFTForwardPacked_(const JexAudioRFFTTables* t, const float* input, float* out, \
                                  float scale) {                                               \
    float x0, xm;                                                                              \
    JexAudioRFFTForward_<2>(t, input, out + 1, out + 2, scale, &x0, &xm);                      \
    out[0] = x0;                                                                               \
    out[2 * t->half - 1] = xm;                                                                 \
  }                                                                                            \
  void JexAudioRFFTForwardSplit_(const JexAudioRFFTTables* t, const float* input, float* re,   \
                                 float* im, float scale) {                                     \
    uint32_t m = t->half;                                                                      \
    float x0, xm;                                                                              \
    JexAudioRFFTForward_<1>(t, input, re + 1, im + 1, scale, &x0, &xm);                        \
    re[0] = x0;                                                                                \
    re[m] = xm;                                                                                \
    im[0] = im[m] = 0.0f;                                                                      \
  }                                                                                            \
  void JexAudioRFFTInversePacked_(const JexAudioRFFTTables* t, const float* input, float* out, \
                                  float scale) {                                               \
    uint32_t n = 2 * t->half;                                                                  \
    JexAudioRFFTInverse_<2>(t, input + 1, input + 2, input[0], input[n - 1], out, scale);      \
  }                                                                                            \
  void JexAudioRFFTInverseSplit_(const JexAudioRFFTTables* t, const float* re, const float* im, \
                                 float* out, float scale) {                                    \
    JexAudioRFFTInverse_<1>(t, re + 1, im + 1, re[0], re[t->half], out, scale);                \
  }                                                                                            \
  }                                                                                            \
  const JexAudioRFFTRoutine variable = {                                                       \
      .name = variantName,                                                                     \
      .forwardPacked = JexAudioRFFTForwardPacked_,                                             \
      .forwardSplit = JexAudioRFFTForwardSplit_,                                               \
      .inversePacked = JexAudioRFFTInversePacked_,                                             \
      .inverseSplit = JexAudioRFFTInverseSplit_,                                               \
  };

#endif
