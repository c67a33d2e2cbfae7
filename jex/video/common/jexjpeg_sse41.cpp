// The JPEG inverse transform with SSE4.1: the row pass keeps its results in
// 32 bits, the column pass saturates to 16 bits before the level shift.
// For any block decoded from 8-bit samples (dequantised coefficients within
// -4096..4096) the bytes equal the portable form's. Such blocks take both
// passes on 16-bit lanes by pairwise multiply-adds (the same exact sums);
// others take the passes on 32-bit lanes.
#include <smmintrin.h>

#include "jex/video/common/jexjpeg_impl.h"

namespace {

// One-dimensional inverse transform of eight vectors (each four lanes of
// independent data): in[u] are the inputs, out[x] the outputs >> 9.
inline void Pass_(const __m128i in[8], __m128i out[8]) {
  auto k = [](int v) { return _mm_set1_epi32(v); };
  auto mul = [](__m128i a, __m128i b) { return _mm_mullo_epi32(a, b); };
  __m128i a04 = mul(_mm_add_epi32(in[0], in[4]), k(JEX_JPEG_C4));
  __m128i s04 = mul(_mm_sub_epi32(in[0], in[4]), k(JEX_JPEG_C4));
  __m128i c2t2 = mul(in[2], k(JEX_JPEG_C2)), c6t2 = mul(in[2], k(JEX_JPEG_C6));
  __m128i c2t6 = mul(in[6], k(JEX_JPEG_C2)), c6t6 = mul(in[6], k(JEX_JPEG_C6));
  __m128i e0 = _mm_add_epi32(a04, _mm_add_epi32(c2t2, c6t6));
  __m128i e1 = _mm_add_epi32(s04, _mm_sub_epi32(c6t2, c2t6));
  __m128i e2 = _mm_sub_epi32(s04, _mm_sub_epi32(c6t2, c2t6));
  __m128i e3 = _mm_sub_epi32(a04, _mm_add_epi32(c2t2, c6t6));
  __m128i t1 = in[1], t3 = in[3], t5 = in[5], t7 = in[7];
  __m128i o0 = _mm_add_epi32(_mm_add_epi32(mul(t1, k(JEX_JPEG_C1)), mul(t3, k(JEX_JPEG_C3))),
                             _mm_add_epi32(mul(t5, k(JEX_JPEG_C5)), mul(t7, k(JEX_JPEG_C7))));
  __m128i o1 = _mm_sub_epi32(_mm_sub_epi32(mul(t1, k(JEX_JPEG_C3)), mul(t3, k(JEX_JPEG_C7))),
                             _mm_add_epi32(mul(t5, k(JEX_JPEG_C1)), mul(t7, k(JEX_JPEG_C5))));
  __m128i o2 = _mm_add_epi32(_mm_sub_epi32(mul(t1, k(JEX_JPEG_C5)), mul(t3, k(JEX_JPEG_C1))),
                             _mm_add_epi32(mul(t5, k(JEX_JPEG_C7)), mul(t7, k(JEX_JPEG_C3))));
  __m128i o3 = _mm_sub_epi32(_mm_add_epi32(mul(t1, k(JEX_JPEG_C7)), mul(t5, k(JEX_JPEG_C3))),
                             _mm_add_epi32(mul(t3, k(JEX_JPEG_C5)), mul(t7, k(JEX_JPEG_C1))));
  out[0] = _mm_srai_epi32(_mm_add_epi32(e0, o0), 9);
  out[7] = _mm_srai_epi32(_mm_sub_epi32(e0, o0), 9);
  out[1] = _mm_srai_epi32(_mm_add_epi32(e1, o1), 9);
  out[6] = _mm_srai_epi32(_mm_sub_epi32(e1, o1), 9);
  out[2] = _mm_srai_epi32(_mm_add_epi32(e2, o2), 9);
  out[5] = _mm_srai_epi32(_mm_sub_epi32(e2, o2), 9);
  out[3] = _mm_srai_epi32(_mm_add_epi32(e3, o3), 9);
  out[4] = _mm_srai_epi32(_mm_sub_epi32(e3, o3), 9);
}

// 4x4 transposes of the 32-bit lanes of four vectors.
inline void Transpose4_(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpackhi_epi32(a, b);
  __m128i t2 = _mm_unpacklo_epi32(c, d), t3 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(t0, t2);
  b = _mm_unpackhi_epi64(t0, t2);
  c = _mm_unpacklo_epi64(t1, t3);
  d = _mm_unpackhi_epi64(t1, t3);
}

// Two 16-bit weights alternating, for multiply-adds of interleaved pairs.
inline __m128i Weights_(int a, int b) {
  return _mm_set1_epi32((int32_t)((uint32_t)(uint16_t)a | (uint32_t)(uint16_t)b << 16));
}

// The same transform on eight lanes of 16-bit inputs by pairwise
// multiply-adds: every sum is the exact 32-bit sum Pass_ forms.
// low[x] and high[x] are output x of lanes 0..3 and 4..7.
inline void PairPass_(const __m128i in[8], __m128i low[8], __m128i high[8]) {
  const __m128i k04 = Weights_(JEX_JPEG_C4, JEX_JPEG_C4), k0m4 = Weights_(JEX_JPEG_C4, -JEX_JPEG_C4);
  const __m128i k26 = Weights_(JEX_JPEG_C2, JEX_JPEG_C6), k6m2 = Weights_(JEX_JPEG_C6, -JEX_JPEG_C2);
  const __m128i k13 = Weights_(JEX_JPEG_C1, JEX_JPEG_C3), k57 = Weights_(JEX_JPEG_C5, JEX_JPEG_C7);
  const __m128i k3m7 = Weights_(JEX_JPEG_C3, -JEX_JPEG_C7);
  const __m128i km1m5 = Weights_(-JEX_JPEG_C1, -JEX_JPEG_C5);
  const __m128i k5m1 = Weights_(JEX_JPEG_C5, -JEX_JPEG_C1), k73 = Weights_(JEX_JPEG_C7, JEX_JPEG_C3);
  const __m128i k7m5 = Weights_(JEX_JPEG_C7, -JEX_JPEG_C5);
  const __m128i k3m1 = Weights_(JEX_JPEG_C3, -JEX_JPEG_C1);
  for (int h = 0; h < 2; ++h) {
    auto interleave = [h](__m128i a, __m128i b) {
      return h == 0 ? _mm_unpacklo_epi16(a, b) : _mm_unpackhi_epi16(a, b);
    };
    __m128i p04 = interleave(in[0], in[4]), p26 = interleave(in[2], in[6]);
    __m128i p13 = interleave(in[1], in[3]), p57 = interleave(in[5], in[7]);
    __m128i a04 = _mm_madd_epi16(p04, k04), s04 = _mm_madd_epi16(p04, k0m4);
    __m128i even26 = _mm_madd_epi16(p26, k26), odd26 = _mm_madd_epi16(p26, k6m2);
    __m128i e0 = _mm_add_epi32(a04, even26), e3 = _mm_sub_epi32(a04, even26);
    __m128i e1 = _mm_add_epi32(s04, odd26), e2 = _mm_sub_epi32(s04, odd26);
    __m128i o0 = _mm_add_epi32(_mm_madd_epi16(p13, k13), _mm_madd_epi16(p57, k57));
    __m128i o1 = _mm_add_epi32(_mm_madd_epi16(p13, k3m7), _mm_madd_epi16(p57, km1m5));
    __m128i o2 = _mm_add_epi32(_mm_madd_epi16(p13, k5m1), _mm_madd_epi16(p57, k73));
    __m128i o3 = _mm_add_epi32(_mm_madd_epi16(p13, k7m5), _mm_madd_epi16(p57, k3m1));
    __m128i* out = h == 0 ? low : high;
    out[0] = _mm_srai_epi32(_mm_add_epi32(e0, o0), 9);
    out[7] = _mm_srai_epi32(_mm_sub_epi32(e0, o0), 9);
    out[1] = _mm_srai_epi32(_mm_add_epi32(e1, o1), 9);
    out[6] = _mm_srai_epi32(_mm_sub_epi32(e1, o1), 9);
    out[2] = _mm_srai_epi32(_mm_add_epi32(e2, o2), 9);
    out[5] = _mm_srai_epi32(_mm_sub_epi32(e2, o2), 9);
    out[3] = _mm_srai_epi32(_mm_add_epi32(e3, o3), 9);
    out[4] = _mm_srai_epi32(_mm_sub_epi32(e3, o3), 9);
  }
}

// 8x8 transpose of 16-bit lanes.
inline void Transpose8_(const __m128i in[8], __m128i out[8]) {
  __m128i a[8], b[8];
  for (int i = 0; i < 4; ++i) {
    a[2 * i] = _mm_unpacklo_epi16(in[2 * i], in[2 * i + 1]);
    a[2 * i + 1] = _mm_unpackhi_epi16(in[2 * i], in[2 * i + 1]);
  }
  // a[0]: 00 10 01 11 02 12 03 13, a[1]: 04 14 ... 07 17, a[2]: 20 30 ..., ...
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) {
      b[4 * i + 2 * j] = _mm_unpacklo_epi32(a[4 * i + j], a[4 * i + 2 + j]);
      b[4 * i + 2 * j + 1] = _mm_unpackhi_epi32(a[4 * i + j], a[4 * i + 2 + j]);
    }
  // b[0]: 00 10 20 30 01 11 21 31, b[1]: 02 .. 33, b[2]: 04 .. 35, b[3]: 06 .. 37;
  // b[4..7] the same for rows 4..7.
  for (int i = 0; i < 4; ++i) {
    out[2 * i] = _mm_unpacklo_epi64(b[i], b[4 + i]);
    out[2 * i + 1] = _mm_unpackhi_epi64(b[i], b[4 + i]);
  }
}

}  // namespace

void JexJpegDequantizeAndInverseTransformSse41_(uint8_t* out, const int16_t* coefficients,
                                                const int16_t* quant) {
  __m128i t[8];  // dequantised, truncated to 16 bits as the portable form
  __m128i largest = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r) {
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + 8 * r));
    __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(quant + 8 * r));
    t[r] = _mm_mullo_epi16(c, q);
    largest = _mm_max_epu16(largest, _mm_abs_epi16(t[r]));
  }
  const __m128i level = _mm_set1_epi16(128);
  if (_mm_testz_si128(_mm_subs_epu16(largest, _mm_set1_epi16(4096)), _mm_set1_epi16(-1))) {
    // Every coefficient within -4096..4096: the row results lie within
    // -10825..10825, so they pass to the column pass as 16-bit lanes without
    // change, and the column results lie far inside the 16-bit range.
    __m128i columns[8], low[8], high[8], rowResults[8], byRow[8];
    Transpose8_(t, columns);  // columns[u]: coefficient u of rows 0..7
    PairPass_(columns, low, high);
    for (int x = 0; x < 8; ++x) rowResults[x] = _mm_packs_epi32(low[x], high[x]);
    Transpose8_(rowResults, byRow);  // byRow[r]: row r, columns 0..7
    PairPass_(byRow, low, high);
    for (int y = 0; y < 8; ++y) {
      __m128i s = _mm_add_epi16(_mm_packs_epi32(low[y], high[y]), level);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8 * y), _mm_packus_epi16(s, s));
    }
    return;
  }
  // Dequantised coefficients as 32-bit lanes: m[r][h] holds row r, columns
  // 4h..4h+3.
  __m128i m[8][2];
  for (int r = 0; r < 8; ++r) {
    m[r][0] = _mm_cvtepi16_epi32(t[r]);
    m[r][1] = _mm_cvtepi16_epi32(_mm_srli_si128(t[r], 8));
  }
  // The row pass works on columns of lanes: transpose so that vector u
  // holds coefficient u of four rows.
  __m128i rows[8][2];  // rows[u][g]: coefficient u of rows 4g..4g+3
  for (int g = 0; g < 2; ++g) {
    for (int h = 0; h < 2; ++h) {
      __m128i a = m[4 * g][h], b = m[4 * g + 1][h], c = m[4 * g + 2][h], d = m[4 * g + 3][h];
      Transpose4_(a, b, c, d);
      rows[4 * h][g] = a;
      rows[4 * h + 1][g] = b;
      rows[4 * h + 2][g] = c;
      rows[4 * h + 3][g] = d;
    }
  }
  __m128i r1[8][2];  // r1[x][g]: row-pass output x of rows 4g..4g+3
  for (int g = 0; g < 2; ++g) {
    __m128i in[8], o[8];
    for (int u = 0; u < 8; ++u) in[u] = rows[u][g];
    Pass_(in, o);
    for (int x = 0; x < 8; ++x) r1[x][g] = o[x];
  }
  // Column pass: vector v of the input is row v of the row-pass result,
  // four columns per group; r1[x][g] holds column x of rows 4g..4g+3, so
  // transpose back to rows.
  __m128i byRow[8][2];  // byRow[r][h]: row r, columns 4h..4h+3
  for (int g = 0; g < 2; ++g)
    for (int h = 0; h < 2; ++h) {
      __m128i a = r1[4 * h][g], b = r1[4 * h + 1][g], c = r1[4 * h + 2][g], d = r1[4 * h + 3][g];
      Transpose4_(a, b, c, d);
      byRow[4 * g][h] = a;
      byRow[4 * g + 1][h] = b;
      byRow[4 * g + 2][h] = c;
      byRow[4 * g + 3][h] = d;
    }
  __m128i result[8][2];
  for (int h = 0; h < 2; ++h) {
    __m128i in[8], o[8];
    for (int v = 0; v < 8; ++v) in[v] = byRow[v][h];
    Pass_(in, o);
    for (int y = 0; y < 8; ++y) result[y][h] = o[y];
  }
  for (int y = 0; y < 8; ++y) {
    __m128i s = _mm_packs_epi32(result[y][0], result[y][1]);  // saturated to 16 bits
    s = _mm_add_epi16(s, level);                              // wraps above 32639
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8 * y), _mm_packus_epi16(s, s));
  }
}
