// The intra predictors in 128-bit registers: the edge pixels a mode reads
// are gathered once into one byte array (with the default values of missing
// edges), its 2-tap and 3-tap filters are formed sixteen at a time, and
// every row of the block is a window of the filtered arrays, written with
// 4-, 8- or 16-byte stores.
#include <string.h>
#include <tmmintrin.h>

#include "jex/video/vp9/codec/common/jexvp9intra_impl.h"

namespace {

// Room for the longest gathered array (2N + 1 = 65) plus the slack that
// 16-byte loads past its end read.
constexpr int kEdge = 128;

inline uint8_t* Row_(uint8_t* dst, uint32_t stride, uint32_t r) {
  return dst + (JexSizeT)r * stride;
}

inline void StoreRow_(uint8_t* d, const uint8_t* from, uint32_t n) {
  if (n == 4) {
    memcpy(d, from, 4);
  } else if (n == 8) {
    _mm_storel_epi64((__m128i*)d, _mm_loadl_epi64((const __m128i*)from));
  } else {
    for (uint32_t j = 0; j < n; j += 16)
      _mm_storeu_si128((__m128i*)(d + j), _mm_loadu_si128((const __m128i*)(from + j)));
  }
}

void Fill_(uint8_t* dst, uint32_t stride, uint32_t n, uint8_t v) {
  alignas(16) uint8_t row[32];
  _mm_store_si128((__m128i*)row, _mm_set1_epi8((char)v));
  _mm_store_si128((__m128i*)(row + 16), _mm_set1_epi8((char)v));
  for (uint32_t r = 0; r < n; ++r) StoreRow_(Row_(dst, stride, r), row, n);
}

// f2[k] = Round2(e[k] + e[k+1], 1) and f3[k] = Round2(e[k] + 2e[k+1] +
// e[k+2], 2) for k = 0 .. count-1; e is read up to count + 17.
void Filter_(const uint8_t* e, int count, uint8_t* f2, uint8_t* f3) {
  const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
  for (int k = 0; k < count; k += 16) {
    __m128i a = _mm_loadu_si128((const __m128i*)(e + k));
    __m128i b = _mm_loadu_si128((const __m128i*)(e + k + 1));
    __m128i c = _mm_loadu_si128((const __m128i*)(e + k + 2));
    if (f2 != nullptr) _mm_storeu_si128((__m128i*)(f2 + k), _mm_avg_epu8(a, b));
    __m128i ab = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
    __m128i bc = _mm_add_epi16(_mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
    __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(ab, bc), two), 2);
    ab = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
    bc = _mm_add_epi16(_mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
    __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(ab, bc), two), 2);
    _mm_storeu_si128((__m128i*)(f3 + k), _mm_packus_epi16(lo, hi));
  }
}

// Interleaves a[0 .. count-1] and b[0 .. count-1] into out[0 .. 2count-1].
void Interleave_(const uint8_t* a, const uint8_t* b, int count, uint8_t* out) {
  for (int k = 0; k < count; k += 16) {
    __m128i x = _mm_loadu_si128((const __m128i*)(a + k));
    __m128i y = _mm_loadu_si128((const __m128i*)(b + k));
    _mm_storeu_si128((__m128i*)(out + 2 * k), _mm_unpacklo_epi8(x, y));
    _mm_storeu_si128((__m128i*)(out + 2 * k + 16), _mm_unpackhi_epi8(x, y));
  }
}

struct Edges_ {
  const uint8_t* above;
  const uint8_t* left;
  uint32_t leftStride;
  uint8_t L(uint32_t i) const { return left != nullptr ? left[(JexSizeT)i * leftStride] : 129; }
  uint8_t A(uint32_t j) const { return above != nullptr ? above[j] : 127; }
  uint8_t Corner() const {
    if (above == nullptr) return 127;
    return left != nullptr ? above[-1] : 129;
  }
};

bool Vector_(uint32_t n) { return n == 8 || n == 16 || n == 32; }

// The row above extended by its last pixel to 2N + 18 bytes.
void GatherAbove_(const uint8_t* above, uint32_t n, uint8_t* e) {
  memcpy(e, above, n);
  memset(e + n, above[n - 1], n + 18);
}

}  // namespace

void JexVp9IntraGetPredDCSsse3_(JEX_VP9_INTRA_ARGS) {
  if (n != 4 && !Vector_(n)) {
    JexVp9IntraGetPredDCPortable_(dst, dstStride, n, above, left, leftStride);
    return;
  }
  if (above == nullptr && left == nullptr) {
    Fill_(dst, dstStride, n, 128);
    return;
  }
  alignas(16) uint8_t e[64 + 16] = {};
  uint32_t count = 0;
  if (left != nullptr)
    for (uint32_t i = 0; i < n; ++i) e[count++] = left[(JexSizeT)i * leftStride];
  if (above != nullptr) {
    memcpy(e + count, above, n);
    count += n;
  }
  __m128i sum = _mm_setzero_si128();
  for (uint32_t k = 0; k < count; k += 16)
    sum = _mm_add_epi64(sum,
                        _mm_sad_epu8(_mm_load_si128((const __m128i*)(e + k)), _mm_setzero_si128()));
  uint32_t total = (uint32_t)(_mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_srli_si128(sum, 8)));
  int shift = 0;
  while ((1u << shift) < count) ++shift;
  Fill_(dst, dstStride, n, (uint8_t)((total + count / 2) >> shift));
}

void JexVp9IntraGetPredTMSsse3_(JEX_VP9_INTRA_ARGS) {
  if (n != 4 && !Vector_(n)) {
    JexVp9IntraGetPredTMPortable_(dst, dstStride, n, above, left, leftStride);
    return;
  }
  if (above == nullptr && left == nullptr) {
    Fill_(dst, dstStride, n, 129);
    return;
  }
  Edges_ ed = {above, left, leftStride};
  alignas(16) uint8_t a[32] = {};
  for (uint32_t j = 0; j < n; ++j) a[j] = ed.A(j);
  const __m128i zero = _mm_setzero_si128(), corner = _mm_set1_epi16(ed.Corner());
  __m128i d[4];  // A[j] - A[-1] in 16-bit lanes
  for (int k = 0; k < 2; ++k) {
    __m128i v = _mm_load_si128((const __m128i*)(a + 16 * k));
    d[2 * k] = _mm_sub_epi16(_mm_unpacklo_epi8(v, zero), corner);
    d[2 * k + 1] = _mm_sub_epi16(_mm_unpackhi_epi8(v, zero), corner);
  }
  alignas(16) uint8_t row[32];
  for (uint32_t i = 0; i < n; ++i) {
    __m128i l = _mm_set1_epi16(ed.L(i));
    _mm_store_si128((__m128i*)row,
                    _mm_packus_epi16(_mm_add_epi16(d[0], l), _mm_add_epi16(d[1], l)));
    _mm_store_si128((__m128i*)(row + 16),
                    _mm_packus_epi16(_mm_add_epi16(d[2], l), _mm_add_epi16(d[3], l)));
    StoreRow_(Row_(dst, dstStride, i), row, n);
  }
}

void JexVp9IntraGetPredD45Ssse3_(JEX_VP9_INTRA_ABOVE_ARGS) {
  if (n != 4 && !Vector_(n)) {
    JexVp9IntraGetPredD45Portable_(dst, dstStride, n, above);
    return;
  }
  if (above == nullptr) {
    Fill_(dst, dstStride, n, 127);
    return;
  }
  uint8_t e[kEdge], f3[kEdge];
  GatherAbove_(above, n, e);
  Filter_(e, (int)(2 * n), nullptr, f3);
  for (uint32_t r = 0; r < n; ++r) StoreRow_(Row_(dst, dstStride, r), f3 + r, n);
}

void JexVp9IntraGetPredD63Ssse3_(JEX_VP9_INTRA_ABOVE_ARGS) {
  if (n != 4 && !Vector_(n)) {
    JexVp9IntraGetPredD63Portable_(dst, dstStride, n, above);
    return;
  }
  if (above == nullptr) {
    Fill_(dst, dstStride, n, 127);
    return;
  }
  uint8_t e[kEdge], f2[kEdge], f3[kEdge];
  GatherAbove_(above, n, e);
  Filter_(e, (int)(2 * n), f2, f3);
  for (uint32_t r = 0; r < n; ++r) StoreRow_(Row_(dst, dstStride, r), (r & 1 ? f3 : f2) + r / 2, n);
}

void JexVp9IntraGetPredD45_4x4_ARSsse3_(JEX_VP9_INTRA_AR_ARGS) {
  uint8_t e[kEdge] = {}, f3[kEdge];
  memcpy(e, above, 8);
  Filter_(e, 16, nullptr, f3);
  f3[6] = above[7];
  for (uint32_t r = 0; r < 4; ++r) memcpy(Row_(dst, dstStride, r), f3 + r, 4);
}

void JexVp9IntraGetPredD63_4x4_ARSsse3_(JEX_VP9_INTRA_AR_ARGS) {
  uint8_t e[kEdge] = {}, f2[kEdge], f3[kEdge];
  memcpy(e, above, 7);
  Filter_(e, 16, f2, f3);
  for (uint32_t r = 0; r < 4; ++r) memcpy(Row_(dst, dstStride, r), (r & 1 ? f3 : f2) + r / 2, 4);
}

void JexVp9IntraGetPredD135Ssse3_(JEX_VP9_INTRA_ARGS) {
  if (!Vector_(n)) {
    JexVp9IntraGetPredD135Portable_(dst, dstStride, n, above, left, leftStride);
    return;
  }
  Edges_ ed = {above, left, leftStride};
  uint8_t e[kEdge] = {}, f3[kEdge];
  for (uint32_t k = 0; k < n; ++k) e[k] = ed.L(n - 1 - k);
  e[n] = ed.Corner();
  for (uint32_t j = 0; j < n; ++j) e[n + 1 + j] = ed.A(j);
  Filter_(e, (int)(2 * n), nullptr, f3);
  for (uint32_t r = 0; r < n; ++r) StoreRow_(Row_(dst, dstStride, r), f3 + n - 1 - r, n);
}

void JexVp9IntraGetPredD117Ssse3_(JEX_VP9_INTRA_ARGS) {
  if (!Vector_(n)) {
    JexVp9IntraGetPredD117Portable_(dst, dstStride, n, above, left, leftStride);
    return;
  }
  Edges_ ed = {above, left, leftStride};
  uint8_t e[kEdge] = {}, f2[kEdge], f3[kEdge];
  for (uint32_t k = 0; k + 1 < n; ++k) e[k] = ed.L(n - 2 - k);
  e[n - 1] = ed.Corner();
  for (uint32_t j = 0; j < n; ++j) e[n + j] = ed.A(j);
  Filter_(e, (int)(2 * n), f2, f3);
  // Even rows are windows of [F3[1], F3[3], .., F3[N-3]] ++ row 0, odd rows
  // of [F3[0], F3[2], .., F3[N-4]] ++ row 1.
  const uint32_t m = n / 2 - 1;
  uint8_t even[kEdge], odd[kEdge];
  for (uint32_t k = 0; k < m; ++k) {
    even[k] = f3[n - 1 - 2 * (m - k)];
    odd[k] = f3[n - 2 - 2 * (m - k)];
  }
  memcpy(even + m, f2 + n - 1, n);
  memcpy(odd + m, f3 + n - 2, n);
  for (uint32_t r = 0; r < n; ++r)
    StoreRow_(Row_(dst, dstStride, r), (r & 1 ? odd : even) + m - r / 2, n);
}

void JexVp9IntraGetPredD153Ssse3_(JEX_VP9_INTRA_ARGS) {
  if (!Vector_(n)) {
    JexVp9IntraGetPredD153Portable_(dst, dstStride, n, above, left, leftStride);
    return;
  }
  Edges_ ed = {above, left, leftStride};
  uint8_t e[kEdge] = {}, f2[kEdge], f3[kEdge];
  for (uint32_t k = 0; k < n; ++k) e[k] = ed.L(n - 1 - k);
  e[n] = ed.Corner();
  for (uint32_t j = 0; j + 1 < n; ++j) e[n + 1 + j] = ed.A(j);
  Filter_(e, (int)(2 * n), f2, f3);
  // Pairs (F2[m], F3[m]) for m = 0 .. N-2, then row 0.
  uint8_t pairs[2 * kEdge];
  Interleave_(f2, f3, (int)n, pairs);
  uint8_t* row0 = pairs + 2 * (n - 1);
  row0[0] = f2[n - 1];
  memcpy(row0 + 1, f3 + n - 1, n - 1);
  for (uint32_t r = 0; r < n; ++r) StoreRow_(Row_(dst, dstStride, r), row0 - 2 * r, n);
}

void JexVp9IntraGetPredD207Ssse3_(JEX_VP9_INTRA_LEFT_ARGS) {
  if (!Vector_(n)) {
    JexVp9IntraGetPredD207Portable_(dst, dstStride, n, left, leftStride);
    return;
  }
  if (left == nullptr) {
    Fill_(dst, dstStride, n, 129);
    return;
  }
  uint8_t e[kEdge], f2[kEdge], f3[kEdge], pairs[2 * kEdge];
  for (uint32_t i = 0; i < n; ++i) e[i] = left[(JexSizeT)i * leftStride];
  memset(e + n, e[n - 1], n + 18);
  Filter_(e, (int)(2 * n), f2, f3);
  Interleave_(f2, f3, (int)(2 * n), pairs);
  for (uint32_t r = 0; r < n; ++r) StoreRow_(Row_(dst, dstStride, r), pairs + 2 * r, n);
}

namespace {

void Multi_(uint8_t* preds, uint32_t* sads, const uint8_t* src, uint32_t srcStride,
            const uint8_t* above, uint8_t aboveRight, const uint8_t* left, uint32_t leftStride) {
  bool ar = aboveRight != 0 && above != nullptr;
  JexVp9IntraGetPredDCSsse3_(preds + 0, 4, 4, above, left, leftStride);
  JexVp9IntraGetPredV_(preds + 16, 4, 4, above);
  JexVp9IntraGetPredH_(preds + 32, 4, 4, left, leftStride);
  if (ar)
    JexVp9IntraGetPredD45_4x4_ARSsse3_(preds + 48, 4, above);
  else
    JexVp9IntraGetPredD45Ssse3_(preds + 48, 4, 4, above);
  JexVp9IntraGetPredD135Portable_(preds + 64, 4, 4, above, left, leftStride);
  JexVp9IntraGetPredD117Portable_(preds + 80, 4, 4, above, left, leftStride);
  JexVp9IntraGetPredD153Portable_(preds + 96, 4, 4, above, left, leftStride);
  JexVp9IntraGetPredD207Portable_(preds + 112, 4, 4, left, leftStride);
  if (ar)
    JexVp9IntraGetPredD63_4x4_ARSsse3_(preds + 128, 4, above);
  else
    JexVp9IntraGetPredD63Ssse3_(preds + 128, 4, 4, above);
  JexVp9IntraGetPredTMSsse3_(preds + 144, 4, 4, above, left, leftStride);
  // The source's four rows in one register, against each prediction.
  int32_t rows[4];
  for (int r = 0; r < 4; ++r) memcpy(&rows[r], src + (JexSizeT)r * srcStride, 4);
  __m128i s = _mm_setr_epi32(rows[0], rows[1], rows[2], rows[3]);
  for (int mode = 0; mode < 10; ++mode) {
    __m128i sad = _mm_sad_epu8(s, _mm_loadu_si128((const __m128i*)(preds + 16 * mode)));
    sads[mode] = (uint32_t)(_mm_cvtsi128_si32(sad) + _mm_cvtsi128_si32(_mm_srli_si128(sad, 8)));
  }
}

}  // namespace

void JexVp9IntraGetMultiPredWithSad4x4Ssse3_(JEX_VP9_INTRA_MULTI_PRED_ARGS) {
  Multi_(preds, sads, src, srcStride, above, aboveRight, left, leftStride);
}

void JexVp9IntraGetMultiPredSad4x4Ssse3_(JEX_VP9_INTRA_MULTI_ARGS) {
  uint8_t preds[160];
  Multi_(preds, sads, src, srcStride, above, aboveRight, left, leftStride);
}
