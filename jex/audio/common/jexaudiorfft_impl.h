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
  float* work;                 // 6 m floats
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

// One butterfly of span h: (a, b) -> (a + b w, a - b w).
#define JEX_AUDIO_RFFT_BUTTERFLY(ar, ai, br, bi, cr, ci) \
  do {                                                   \
    float tr_ = (br) * (cr) - (bi) * (ci);               \
    float ti_ = (br) * (ci) + (bi) * (cr);               \
    (br) = (ar) - tr_;                                   \
    (bi) = (ai) - ti_;                                   \
    (ar) += tr_;                                         \
    (ai) += ti_;                                         \
  } while (0)

// The spans h and 2 h over one group of 4 h values (quarters 0..3 of the
// real and imaginary rows), each butterfly as the span's own pass would
// compute it: w the span's twiddles, v the next span's.
inline void JexAudioRFFTQuarters_(float* __restrict r0, float* __restrict r1, float* __restrict r2,
                                  float* __restrict r3, float* __restrict i0, float* __restrict i1,
                                  float* __restrict i2, float* __restrict i3, JexSizeT h,
                                  const float* __restrict wr, const float* __restrict wi,
                                  const float* __restrict vr, const float* __restrict vi) {
  for (JexSizeT j = 0; j < h; ++j) {
    float a0r = r0[j], a0i = i0[j], a1r = r1[j], a1i = i1[j];
    float a2r = r2[j], a2i = i2[j], a3r = r3[j], a3i = i3[j];
    JEX_AUDIO_RFFT_BUTTERFLY(a0r, a0i, a1r, a1i, wr[j], wi[j]);
    JEX_AUDIO_RFFT_BUTTERFLY(a2r, a2i, a3r, a3i, wr[j], wi[j]);
    JEX_AUDIO_RFFT_BUTTERFLY(a0r, a0i, a2r, a2i, vr[j], vi[j]);
    JEX_AUDIO_RFFT_BUTTERFLY(a1r, a1i, a3r, a3i, vr[h + j], vi[h + j]);
    r0[j] = a0r;
    i0[j] = a0i;
    r1[j] = a1r;
    i1[j] = a1i;
    r2[j] = a2r;
    i2[j] = a2i;
    r3[j] = a3r;
    i3[j] = a3i;
  }
}

// The span h alone over one group of 2 h values.
inline void JexAudioRFFTHalves_(float* __restrict r0, float* __restrict r1, float* __restrict i0,
                                float* __restrict i1, JexSizeT h, const float* __restrict wr,
                                const float* __restrict wi) {
  for (JexSizeT j = 0; j < h; ++j) {
    float ar = r0[j], ai = i0[j], br = r1[j], bi = i1[j];
    JEX_AUDIO_RFFT_BUTTERFLY(ar, ai, br, bi, wr[j], wi[j]);
    r0[j] = ar;
    i0[j] = ai;
    r1[j] = br;
    i1[j] = bi;
  }
}

// The spans from `from` on, in place over m values (real parts re,
// imaginary parts im), two spans a pass; the forward transform (the inverse
// runs it on the conjugate).
inline void JexAudioRFFTStages_(float* re, float* im, JexSizeT m, JexSizeT from, const float* wr,
                                const float* wi) {
  JexSizeT h = from;
  for (; 4 * h <= m; h *= 4) {
    for (JexSizeT s = 0; s < m; s += 4 * h)
      JexAudioRFFTQuarters_(re + s, re + s + h, re + s + 2 * h, re + s + 3 * h, im + s,
                            im + s + h, im + s + 2 * h, im + s + 3 * h, h, wr + h - 1, wi + h - 1,
                            wr + 2 * h - 1, wi + 2 * h - 1);
  }
  if (h < m) {
    for (JexSizeT s = 0; s < m; s += 2 * h)
      JexAudioRFFTHalves_(re + s, re + s + h, im + s, im + s + h, h, wr + h - 1, wi + h - 1);
  }
}

// The whole complex transform of m values: read in bit-reversed order
// through load(index, &re, &im), the spans 1 and 2 on each group of four as
// it is read, then the wider spans.
template <typename Load>
inline void JexAudioRFFTComplex_(float* __restrict re, float* __restrict im, JexSizeT m,
                                 const uint32_t* __restrict bitReverse,
                                 const float* __restrict wr, const float* __restrict wi,
                                 Load load) {
  if (m < 4) {
    for (JexSizeT i = 0; i < m; ++i) load(bitReverse[i], &re[i], &im[i]);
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
  for (JexSizeT g = 0; g < m; g += 4) {
    float xr[4], xi[4];
    for (JexSizeT q = 0; q < 4; ++q) load(bitReverse[g + q], &xr[q], &xi[q]);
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

// out[2 k] = a[k] sa, out[2 k + 1] = b[k] sb for k < count.
inline void JexAudioRFFTInterleave_(const float* __restrict a, const float* __restrict b,
                                    JexSizeT count, float sa, float sb, float* __restrict out) {
  for (JexSizeT k = 0; k < count; ++k) {
    out[2 * k] = a[k] * sa;
    out[2 * k + 1] = b[k] * sb;
  }
}

// a[k] = in[2 k], b[k] = in[2 k + 1] for k < count.
inline void JexAudioRFFTDeinterleave_(const float* __restrict in, JexSizeT count,
                                      float* __restrict a, float* __restrict b) {
  for (JexSizeT k = 0; k < count; ++k) {
    a[k] = in[2 * k];
    b[k] = in[2 * k + 1];
  }
}

// The real split of a forward transform: X[k] = (Z[k] + conj(Z[m-k])) / 2 +
// e^(-2 pi i k / N) (Z[k] - conj(Z[m-k])) / 2i for k = 1 .. m-1 into
// xr[k - 1], xi[k - 1].
inline void JexAudioRFFTSplitForward_(const float* __restrict zr, const float* __restrict zi,
                                      JexSizeT m, const float* __restrict wr,
                                      const float* __restrict wi, float scale,
                                      float* __restrict xr, float* __restrict xi) {
  for (JexSizeT k = 1; k < m; ++k) {
    float ar = zr[k], ai = zi[k];
    float br = zr[m - k], bi = -zi[m - k];
    float er = 0.5f * (ar + br), ei = 0.5f * (ai + bi);
    float dr = 0.5f * (ar - br), di = 0.5f * (ai - bi);
    float orr = di, oi = -dr;
    xr[k - 1] = (er + wr[k] * orr - wi[k] * oi) * scale;
    xi[k - 1] = (ei + wr[k] * oi + wi[k] * orr) * scale;
  }
}

// Its inverse for k = 1 .. m-1 (bins 1 .. m-1 at xr[k - 1], xi[k - 1]):
// Z[k] = Xe + i Xo with Xe = (X[k] + conj(X[m-k])) / 2 and Xo = (X[k] -
// conj(X[m-k])) / 2 e^(2 pi i k / N), conjugated for the forward kernel.
inline void JexAudioRFFTSplitInverse_(const float* __restrict xr, const float* __restrict xi,
                                      JexSizeT m, const float* __restrict wr,
                                      const float* __restrict wi, float* __restrict zr,
                                      float* __restrict zi) {
  for (JexSizeT k = 1; k < m; ++k) {
    float ar = xr[k - 1], ai = xi[k - 1];
    float br = xr[m - k - 1], bi = -xi[m - k - 1];
    float er = 0.5f * (ar + br), ei = 0.5f * (ai + bi);
    float dr = 0.5f * (ar - br), di = 0.5f * (ai - bi);
    float cr = wr[k], ci = -wi[k];
    float orr = dr * cr - di * ci, oi = dr * ci + di * cr;
    zr[k] = er - oi;
    zi[k] = -(ei + orr);
  }
}

// Forward: the even samples as real parts and the odd ones as imaginary
// parts of the half-length transform Z, then the real split; bins 1 .. m-1
// go to re[k - 1] and im[k - 1], bins 0 and m to x0 and xm. Reads 2 m floats
// of work.
inline void JexAudioRFFTForward_(const JexAudioRFFTTables* t, const float* __restrict input,
                                 float* __restrict re, float* __restrict im, float scale, float* x0,
                                 float* xm) {
  JexSizeT m = t->half;
  float* zr = t->work;
  float* zi = t->work + m;
  JexAudioRFFTComplex_(zr, zi, m, t->bitReverse, t->twiddles, t->twiddles + m,
                       [input](uint32_t r, float* a, float* b) {
                         *a = input[2 * r];
                         *b = input[2 * r + 1];
                       });
  *x0 = (zr[0] + zi[0]) * scale;
  *xm = (zr[0] - zi[0]) * scale;
  JexAudioRFFTSplitForward_(zr, zi, m, t->twiddles + 2 * m, t->twiddles + 3 * m, scale, re, im);
}

// Inverse of the same layout (x0 and xm the real bins 0 and m); uses 4 m
// floats of work.
inline void JexAudioRFFTInverse_(const JexAudioRFFTTables* t, const float* __restrict re,
                                 const float* __restrict im, float x0, float xm,
                                 float* __restrict output, float scale) {
  JexSizeT m = t->half;
  float* zr = t->work;
  float* zi = t->work + m;
  float* nr = t->work + 2 * m;  // Z in natural order
  float* ni = t->work + 3 * m;
  const float* wr = t->twiddles + 2 * m;
  const float* wi = t->twiddles + 3 * m;
  {
    float er = 0.5f * (x0 + xm), ei = 0.0f;
    float dr = 0.5f * (x0 - xm), di = 0.0f;
    float cr = wr[0], ci = -wi[0];
    float orr = dr * cr - di * ci, oi = dr * ci + di * cr;
    nr[0] = er - oi;
    ni[0] = -(ei + orr);
  }
  JexAudioRFFTSplitInverse_(re, im, m, wr, wi, nr, ni);
  // Bit reversal is its own inverse: the transform gathers Z back.
  JexAudioRFFTComplex_(zr, zi, m, t->bitReverse, t->twiddles, t->twiddles + m,
                       [nr, ni](uint32_t r, float* a, float* b) {
                         *a = nr[r];
                         *b = ni[r];
                       });
  JexAudioRFFTInterleave_(zr, zi, m, scale, -scale, output);
}

}  // namespace

// One variant's routine table from the kernels, under the given name.
// One variant's routine table from the kernels, under the given name. The
// packed forms go through split rows in the work beyond the kernels' 4 m
// floats.
#define JEX_AUDIO_RFFT_ROUTINES(variable, variantName)                                          \
  namespace {                                                                                  \
  void JexAudioRFFTForwardPacked_(const JexAudioRFFTTables* t, const float* input, float* out, \
                                  float scale) {                                               \
    JexSizeT m = t->half;                                                                      \
    float x0, xm;                                                                              \
    JexAudioRFFTForward_(t, input, t->work + 4 * m, t->work + 5 * m, scale, &x0, &xm);        \
    JexAudioRFFTInterleave_(t->work + 4 * m, t->work + 5 * m, m - 1, 1.0f, 1.0f, out + 1);     \
    out[0] = x0;                                                                               \
    out[2 * m - 1] = xm;                                                                       \
  }                                                                                            \
  void JexAudioRFFTForwardSplit_(const JexAudioRFFTTables* t, const float* input, float* re,   \
                                 float* im, float scale) {                                     \
    JexSizeT m = t->half;                                                                      \
    float x0, xm;                                                                              \
    JexAudioRFFTForward_(t, input, re + 1, im + 1, scale, &x0, &xm);                           \
    re[0] = x0;                                                                                \
    re[m] = xm;                                                                                \
    im[0] = im[m] = 0.0f;                                                                      \
  }                                                                                            \
  void JexAudioRFFTInversePacked_(const JexAudioRFFTTables* t, const float* input, float* out, \
                                  float scale) {                                               \
    JexSizeT m = t->half;                                                                      \
    JexAudioRFFTDeinterleave_(input + 1, m - 1, t->work + 4 * m, t->work + 5 * m);             \
    JexAudioRFFTInverse_(t, t->work + 4 * m, t->work + 5 * m, input[0], input[2 * m - 1], out, \
                         scale);                                                               \
  }                                                                                            \
  void JexAudioRFFTInverseSplit_(const JexAudioRFFTTables* t, const float* re, const float* im, \
                                 float* out, float scale) {                                    \
    JexAudioRFFTInverse_(t, re + 1, im + 1, re[0], re[t->half], out, scale);                   \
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
