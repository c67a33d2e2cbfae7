// SSE2 forms of the forward transforms and the quantisers.
//
// A transform runs the shared one-dimensional transforms on four 32-bit
// lanes, four columns (pass 1) or four rows (pass 2) at a time, so every
// sum and rounding is the scalar form's own; pass 1 stores its result
// transposed so that pass 2 loads its rows whole.
//
// The DCTs of sizes 4 to 16 and the hybrid ADST kernels of sizes 8 and 16
// of a block whose residual lies in -255..255 (every residual an 8-bit
// picture gives) run on 16-bit lanes instead (jexvp9encfwdlanes16.h): the
// same sums and roundings, each product pair formed 32 bits wide by
// _mm_madd_epi16, and every stored value of both passes provably inside
// 16 bits for such blocks (the tests' bound analysis shows it); the 32x32
// DCT runs its first pass so, and the 4x4 DCT and hybrid ADSTs keep the
// whole block in two registers through both passes. Other blocks take the
// 32-bit lanes, and blocks beyond what 32-bit sums hold the scalar form.
//
// The quantisers take eight coefficients a step. The 32-bit product of a
// magnitude and a multiplier above 32767 comes from the low and the
// unsigned high halves of the 16-bit products.
#include <emmintrin.h>

#include <algorithm>

#include "jex/video/vp9/codec/encoder/jexvp9encfwdlanes16.h"
#include "jex/video/vp9/codec/encoder/jexvp9encfwdtransform.h"
#include "jex/video/vp9/codec/encoder/jexvp9encfwdtransform1d.h"

namespace {

using namespace jexvp9encfwd;

// Four 32-bit lanes with the arithmetic the 1-D transforms use; sums wrap
// as the scalar int32_t ones would (they never reach the limits).
struct V4 {
  __m128i v;
};
inline V4 operator+(V4 a, V4 b) { return {_mm_add_epi32(a.v, b.v)}; }
inline V4 operator-(V4 a, V4 b) { return {_mm_sub_epi32(a.v, b.v)}; }
inline V4 operator-(V4 a) { return {_mm_sub_epi32(_mm_setzero_si128(), a.v)}; }
inline V4 operator+(V4 a, int32_t c) { return {_mm_add_epi32(a.v, _mm_set1_epi32(c))}; }
inline V4 operator>>(V4 a, int count) { return {_mm_srai_epi32(a.v, count)}; }
// The low 32 bits of each product with a constant of magnitude below 2^16,
// the same bits as the signed product: with a = high x 2^16 + low (both
// halves unsigned), the low half is low(low x k) and the high half
// high(low x k) + low(high x k).
inline V4 operator*(int32_t k, V4 a) {
  const __m128i kk = _mm_set1_epi16((int16_t)(k < 0 ? -k : k));
  const __m128i p =
      _mm_add_epi16(_mm_mullo_epi16(a.v, kk), _mm_slli_epi32(_mm_mulhi_epu16(a.v, kk), 16));
  return {k < 0 ? _mm_sub_epi32(_mm_setzero_si128(), p) : p};
}
inline V4 operator*(V4 a, int32_t k) { return k * a; }

using TxV = void (*)(const V4*, V4*);

inline void Transpose4(__m128i* r) {
  const __m128i a = _mm_unpacklo_epi32(r[0], r[1]), b = _mm_unpacklo_epi32(r[2], r[3]);
  const __m128i c = _mm_unpackhi_epi32(r[0], r[1]), d = _mm_unpackhi_epi32(r[2], r[3]);
  r[0] = _mm_unpacklo_epi64(a, b);
  r[1] = _mm_unpackhi_epi64(a, b);
  r[2] = _mm_unpacklo_epi64(c, d);
  r[3] = _mm_unpackhi_epi64(c, d);
}

template <Scaling scaling>
inline __m128i RoundPass1(__m128i y) {
  const __m128i one = _mm_set1_epi32(1);
  if (scaling == k16x16Dct) return _mm_srai_epi32(_mm_add_epi32(y, one), 2);
  if (scaling == k16x16Hybrid)  // (y + 1 + (y < 0)) >> 2
    return _mm_srai_epi32(_mm_sub_epi32(_mm_add_epi32(y, one), _mm_srai_epi32(y, 31)), 2);
  if (scaling == k32x32)  // (y + 1 + (y > 0)) >> 2
    return _mm_srai_epi32(
        _mm_sub_epi32(_mm_add_epi32(y, one), _mm_cmpgt_epi32(y, _mm_setzero_si128())), 2);
  return y;
}

template <Scaling scaling>
inline __m128i RoundPass2(__m128i z) {
  const __m128i one = _mm_set1_epi32(1);
  if (scaling == k4x4) return _mm_srai_epi32(_mm_add_epi32(z, one), 2);
  if (scaling == k8x8)  // (z + (z < 0)) >> 1
    return _mm_srai_epi32(_mm_sub_epi32(z, _mm_srai_epi32(z, 31)), 1);
  if (scaling == k32x32)  // (z + 1 + (z < 0)) >> 2
    return _mm_srai_epi32(_mm_sub_epi32(_mm_add_epi32(z, one), _mm_srai_epi32(z, 31)), 2);
  return z;
}

template <int N, TxV vertical, TxV horizontal, Scaling scaling>
void Transform2DSse2(const int16_t* src, uint64_t srcStride, int16_t* dst, uint64_t dstStride) {
  alignas(16) int32_t t[N][N];  // t[h][v]: pass 1's result, transposed
  V4 in[N], out[N];
  for (int h = 0; h < N; h += 4) {
    for (int k = 0; k < N; ++k) {
      __m128i x = _mm_loadl_epi64((const __m128i*)(src + k * srcStride + h));
      x = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
      in[k].v = _mm_slli_epi32(x, N == 4 ? 4 : 2);
    }
    if (N == 4 && h == 0) {
      // The first sample gains 1 when it is not zero.
      const __m128i zero = _mm_setzero_si128();
      in[0].v = _mm_add_epi32(
          in[0].v, _mm_andnot_si128(_mm_cmpeq_epi32(in[0].v, zero), _mm_cvtsi32_si128(1)));
    }
    vertical(in, out);
    for (int v = 0; v < N; v += 4) {
      __m128i r[4];
      for (int i = 0; i < 4; ++i) r[i] = RoundPass1<scaling>(out[v + i].v);
      Transpose4(r);
      for (int i = 0; i < 4; ++i) _mm_store_si128((__m128i*)&t[h + i][v], r[i]);
    }
  }
  // Everything is read: the transform may run in place.
  for (int v = 0; v < N; v += 4) {
    for (int k = 0; k < N; ++k) in[k].v = _mm_load_si128((const __m128i*)&t[k][v]);
    horizontal(in, out);
    for (int h = 0; h < N; h += 4) {
      __m128i r[4];
      for (int i = 0; i < 4; ++i) r[i] = RoundPass2<scaling>(out[h + i].v);
      Transpose4(r);
      // Saturated to 16 bits, as the scalar form stores them.
      for (int i = 0; i < 4; ++i)
        _mm_storel_epi64((__m128i*)(dst + (v + i) * dstStride + h), _mm_packs_epi32(r[i], r[i]));
    }
  }
}

// The largest residual magnitude for which every sum of the 32-bit lanes
// holds in 32 bits (the tests' bound analysis gives 1023 for the DCTs of
// sizes 4 to 16, a little more for the hybrids, 255 at 32x32).
constexpr int32_t kWideBound[33] = {
    0, 0, 0, 0, 1023, 0, 0, 0, 1023, 0, 0, 0, 0, 0, 0, 0, 1023, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 255};

// The 32-bit lanes' form of a block outside -255..255, kept out of line
// so that the 16-bit forms stay small. A block beyond the lanes' bound
// takes the scalar form, whose sums are 64 bits wide.
template <int N, TxV vertical, TxV horizontal, Scaling scaling>
[[gnu::noinline, gnu::cold]] void Transform2DSse2Wide(const int16_t* src, uint64_t srcStride,
                                                      int16_t* dst, uint64_t dstStride) {
  int32_t largest = 0;
  for (int k = 0; k < N; ++k)
    for (int h = 0; h < N; ++h) {
      const int32_t x = src[k * srcStride + h];
      largest = std::max(largest, x < 0 ? -x : x);
    }
  if (largest > kWideBound[N]) {
    constexpr auto adst = [](TxV f) {
      return f == (TxV)Adst4<V4> || f == (TxV)Adst8<V4> || f == (TxV)Adst16<V4>;
    };
    constexpr uint32_t type = (adst(vertical) ? 1u : 0u) | (adst(horizontal) ? 2u : 0u);
    JexVp9FwdTransformScalar_(src, srcStride, dst, dstStride,
                              (uint32_t)__builtin_ctz((unsigned)N) - 2, type);
    return;
  }
  Transform2DSse2<N, vertical, horizontal, scaling>(src, srcStride, dst, dstStride);
}

// Eight 16-bit lanes for the lane types of jexvp9encfwdlanes16.h.
struct Lanes16 {
  using N = __m128i;
  struct W {
    __m128i lo, hi;
  };
  static N Add(N a, N b) { return _mm_add_epi16(a, b); }
  static N Sub(N a, N b) { return _mm_sub_epi16(a, b); }
  static N Neg(N a) { return _mm_sub_epi16(_mm_setzero_si128(), a); }
  static N Zero() { return _mm_setzero_si128(); }
  // a * ka + b * kb in each lane, 32 bits wide (|ka|, |kb| <= 16384).
  static W Madd(N a, N b, int32_t ka, int32_t kb) {
    const __m128i k = _mm_set1_epi32((int32_t)((uint32_t)(uint16_t)ka | ((uint32_t)kb << 16)));
    return {_mm_madd_epi16(_mm_unpacklo_epi16(a, b), k),
            _mm_madd_epi16(_mm_unpackhi_epi16(a, b), k)};
  }
  static W RoundShift14(W w) {
    const __m128i r = _mm_set1_epi32(8192);
    return {_mm_srai_epi32(_mm_add_epi32(w.lo, r), 14), _mm_srai_epi32(_mm_add_epi32(w.hi, r), 14)};
  }
  static N Pack(W w) { return _mm_packs_epi32(w.lo, w.hi); }
  static W AddW(W a, W b) { return {_mm_add_epi32(a.lo, b.lo), _mm_add_epi32(a.hi, b.hi)}; }
  static W SubW(W a, W b) { return {_mm_sub_epi32(a.lo, b.lo), _mm_sub_epi32(a.hi, b.hi)}; }
};
using V8 = Narrow16<Lanes16>;
using TxV8 = void (*)(const V8*, V8*);

inline void Transpose8(__m128i* r) {
  const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4);
  r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5);
  r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6);
  r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7);
  r[7] = _mm_unpackhi_epi64(b3, b7);
}

// Whether every residual of the n x n block (n a multiple of 8) lies in
// -255..255.
template <int N>
inline bool EightBitResidual(const int16_t* src, uint64_t stride) {
  __m128i hi = _mm_set1_epi16(-32768), lo = _mm_set1_epi16(32767);
  for (int k = 0; k < N; ++k)
    for (int h = 0; h < N; h += 8) {
      const __m128i x = _mm_loadu_si128((const __m128i*)(src + k * stride + h));
      hi = _mm_max_epi16(hi, x);
      lo = _mm_min_epi16(lo, x);
    }
  const __m128i out = _mm_or_si128(_mm_cmpgt_epi16(hi, _mm_set1_epi16(255)),
                                   _mm_cmplt_epi16(lo, _mm_set1_epi16(-255)));
  return _mm_movemask_epi8(out) == 0;
}

template <Scaling scaling>
inline __m128i RoundPass1x16(__m128i y) {
  const __m128i one = _mm_set1_epi16(1);
  if (scaling == k16x16Dct) return _mm_srai_epi16(_mm_add_epi16(y, one), 2);
  if (scaling == k16x16Hybrid)  // (y + 1 + (y < 0)) >> 2
    return _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(y, one), _mm_srai_epi16(y, 15)), 2);
  if (scaling == k32x32)  // (y + 1 + (y > 0)) >> 2
    return _mm_srai_epi16(
        _mm_sub_epi16(_mm_add_epi16(y, one), _mm_cmpgt_epi16(y, _mm_setzero_si128())), 2);
  return y;
}

template <Scaling scaling>
inline __m128i RoundPass2x16(__m128i z) {
  if (scaling == k4x4) return _mm_srai_epi16(_mm_add_epi16(z, _mm_set1_epi16(1)), 2);
  if (scaling == k8x8)  // (z + (z < 0)) >> 1
    return _mm_srai_epi16(_mm_sub_epi16(z, _mm_srai_epi16(z, 15)), 1);
  return z;
}

// Pass 1 on the eight columns from h of rows in (the residual, not yet
// scaled) into t[h..h + 7][v] (transposed), 16 bits.
template <int N, TxV8 tx, Scaling scaling>
[[gnu::always_inline]] inline void Pass1Columns8(V8* in, int h, int16_t (*t)[N]) {
  V8 out[N];
  for (int k = 0; k < N; ++k) in[k].v = _mm_slli_epi16(in[k].v, 2);
  tx(in, out);
  for (int v = 0; v < N; v += 8) {
    __m128i r[8];
    for (int i = 0; i < 8; ++i) r[i] = RoundPass1x16<scaling>(out[v + i].v);
    Transpose8(r);
    for (int i = 0; i < 8; ++i) _mm_storeu_si128((__m128i*)&t[h + i][v], r[i]);
  }
}

template <int N, TxV8 tx, Scaling scaling>
[[gnu::always_inline]] inline void Pass1x16(const int16_t* src, uint64_t srcStride,
                                            int16_t (*t)[N]) {
  for (int h = 0; h < N; h += 8) {
    V8 in[N];
    for (int k = 0; k < N; ++k)
      in[k].v = _mm_loadu_si128((const __m128i*)(src + k * srcStride + h));
    Pass1Columns8<N, tx, scaling>(in, h, t);
  }
}

// Pass 2 of an 8x8 or 16x16 DCT on 16-bit lanes from t into dst.
template <int N, TxV8 tx, Scaling scaling>
[[gnu::always_inline]] inline void Pass2x16(const int16_t (*t)[N], int16_t* dst,
                                            uint64_t dstStride) {
  for (int v = 0; v < N; v += 8) {
    V8 in[N], out[N];
    for (int k = 0; k < N; ++k) in[k].v = _mm_loadu_si128((const __m128i*)&t[k][v]);
    tx(in, out);
    for (int h = 0; h < N; h += 8) {
      __m128i r[8];
      for (int i = 0; i < 8; ++i) r[i] = RoundPass2x16<scaling>(out[h + i].v);
      Transpose8(r);
      for (int i = 0; i < 8; ++i) _mm_storeu_si128((__m128i*)(dst + (v + i) * dstStride + h), r[i]);
    }
  }
}

// A 16x16 transform (vertical down the columns, horizontal along the
// rows): the rows are read once for the range check and pass 1; blocks
// outside -255..255 take the 32-bit lanes (vertical32, horizontal32).
template <TxV8 vertical, TxV8 horizontal, TxV vertical32, TxV horizontal32, Scaling scaling>
void Tx16x16Sse2(const int16_t* src, uint64_t srcStride, int16_t* dst, uint64_t dstStride) {
  V8 rows[2][16];
  __m128i hi = _mm_set1_epi16(-32768), lo = _mm_set1_epi16(32767);
  for (int half = 0; half < 2; ++half)
    for (int k = 0; k < 16; ++k) {
      rows[half][k].v = _mm_loadu_si128((const __m128i*)(src + k * srcStride + 8 * half));
      hi = _mm_max_epi16(hi, rows[half][k].v);
      lo = _mm_min_epi16(lo, rows[half][k].v);
    }
  const __m128i outside = _mm_or_si128(_mm_cmpgt_epi16(hi, _mm_set1_epi16(255)),
                                       _mm_cmplt_epi16(lo, _mm_set1_epi16(-255)));
  if (_mm_movemask_epi8(outside) != 0) {
    Transform2DSse2Wide<16, vertical32, horizontal32, scaling>(src, srcStride, dst, dstStride);
    return;
  }
  alignas(16) int16_t t[16][16];
  Pass1Columns8<16, vertical, scaling>(rows[0], 0, t);
  Pass1Columns8<16, vertical, scaling>(rows[1], 8, t);
  Pass2x16<16, horizontal, scaling>(t, dst, dstStride);
}

// An 8x8 transform with its rows in registers from the range check to the
// store: pass 1 on the eight columns, a transposition, pass 2 on the
// eight rows, a transposition back.
template <TxV8 vertical, TxV8 horizontal, TxV vertical32, TxV horizontal32>
void Tx8x8Sse2(const int16_t* src, uint64_t srcStride, int16_t* dst, uint64_t dstStride) {
  V8 in[8], out[8];
  __m128i hi = _mm_set1_epi16(-32768), lo = _mm_set1_epi16(32767);
  for (int k = 0; k < 8; ++k) {
    in[k].v = _mm_loadu_si128((const __m128i*)(src + k * srcStride));
    hi = _mm_max_epi16(hi, in[k].v);
    lo = _mm_min_epi16(lo, in[k].v);
  }
  const __m128i outside = _mm_or_si128(_mm_cmpgt_epi16(hi, _mm_set1_epi16(255)),
                                       _mm_cmplt_epi16(lo, _mm_set1_epi16(-255)));
  if (_mm_movemask_epi8(outside) != 0) {
    Transform2DSse2Wide<8, vertical32, horizontal32, k8x8>(src, srcStride, dst, dstStride);
    return;
  }
  for (int k = 0; k < 8; ++k) in[k].v = _mm_slli_epi16(in[k].v, 2);
  vertical(in, out);
  __m128i r[8];
  for (int i = 0; i < 8; ++i) r[i] = out[i].v;
  Transpose8(r);
  for (int k = 0; k < 8; ++k) in[k].v = r[k];
  horizontal(in, out);
  for (int i = 0; i < 8; ++i) r[i] = RoundPass2x16<k8x8>(out[i].v);
  Transpose8(r);
  for (int i = 0; i < 8; ++i) _mm_storeu_si128((__m128i*)(dst + i * dstStride), r[i]);
}

// The 4x4 transforms on 16-bit lanes, the whole block in two registers.
// A pass takes a = the pairs (x0, x1) and b = the pairs (x3, x2) of four
// lanes and gives the four 32-bit sums of the outputs before their
// rounding, each product pair by one _mm_madd_epi16: the same integers as
// the scalar sums.
inline __m128i Pair16(int32_t k0, int32_t k1) {
  return _mm_set1_epi32((int32_t)((uint32_t)(uint16_t)k0 | ((uint32_t)k1 << 16)));
}

[[gnu::always_inline]] inline void Dct4Pass(__m128i a, __m128i b, __m128i* v) {
  const __m128i sum = _mm_add_epi16(a, b);   // pairs (s0, s1)
  const __m128i diff = _mm_sub_epi16(a, b);  // pairs (s3, s2)
  v[0] = _mm_madd_epi16(sum, Pair16(K[16], K[16]));
  v[2] = _mm_madd_epi16(sum, Pair16(K[16], -K[16]));
  v[1] = _mm_madd_epi16(diff, Pair16(K[8], K[24]));   // s3 K8 + s2 K24
  v[3] = _mm_madd_epi16(diff, Pair16(K[24], -K[8]));  // s3 K24 - s2 K8
}

[[gnu::always_inline]] inline void Adst4Pass(__m128i a, __m128i b, __m128i* v) {
  v[0] = _mm_add_epi32(_mm_madd_epi16(a, Pair16(S1, S2)), _mm_madd_epi16(b, Pair16(S4, S3)));
  v[1] = _mm_add_epi32(_mm_madd_epi16(a, Pair16(S3, S3)), _mm_madd_epi16(b, Pair16(-S3, 0)));
  v[2] = _mm_add_epi32(_mm_madd_epi16(a, Pair16(S4, -S1)), _mm_madd_epi16(b, Pair16(S2, -S3)));
  v[3] = _mm_add_epi32(_mm_madd_epi16(a, Pair16(S4 - S1, -S1 - S2)),
                       _mm_madd_epi16(b, Pair16(S2 - S4, S3)));
}

using Tx4Pass = void (*)(__m128i, __m128i, __m128i*);

// Vertical, then horizontal; blocks outside -255..255 take the 32-bit
// lanes (vertical32, horizontal32). For the other blocks every 16-bit
// value stays inside 16 bits (pass 1's outputs at most 11543, pass 2's
// DCT sums twice that; the tests' bound analysis shows it), so both
// passes run in registers.
template <Tx4Pass vertical, Tx4Pass horizontal, TxV vertical32, TxV horizontal32>
void Tx4x4Sse2(const int16_t* src, uint64_t srcStride, int16_t* dst, uint64_t dstStride) {
  const __m128i r0 = _mm_loadl_epi64((const __m128i*)src);
  const __m128i r1 = _mm_loadl_epi64((const __m128i*)(src + srcStride));
  const __m128i r2 = _mm_loadl_epi64((const __m128i*)(src + 2 * srcStride));
  const __m128i r3 = _mm_loadl_epi64((const __m128i*)(src + 3 * srcStride));
  // Per column (32-bit lane): the pairs (x0, x1) and (x3, x2), the
  // columns in the order 0, 1, 3, 2 so that pass 2 finds its pairs
  // (c0, c1) and (c3, c2) in place.
  __m128i a = _mm_shuffle_epi32(_mm_unpacklo_epi16(r0, r1), _MM_SHUFFLE(2, 3, 1, 0));
  __m128i b = _mm_shuffle_epi32(_mm_unpacklo_epi16(r3, r2), _MM_SHUFFLE(2, 3, 1, 0));
  const __m128i largest = _mm_max_epi16(a, b), smallest = _mm_min_epi16(a, b);
  const __m128i outside = _mm_or_si128(_mm_cmpgt_epi16(largest, _mm_set1_epi16(255)),
                                       _mm_cmplt_epi16(smallest, _mm_set1_epi16(-255)));
  if (_mm_movemask_epi8(outside) != 0) [[unlikely]] {
    Transform2DSse2Wide<4, vertical32, horizontal32, k4x4>(src, srcStride, dst, dstStride);
    return;
  }
  // The first sample gains 1 when it is not zero (tested before the
  // scaling, off the shift's path).
  const __m128i gain =
      _mm_andnot_si128(_mm_cmpeq_epi16(a, _mm_setzero_si128()), _mm_cvtsi32_si128(1));
  a = _mm_add_epi16(_mm_slli_epi16(a, 4), gain);
  b = _mm_slli_epi16(b, 4);
  __m128i v[4];
  vertical(a, b, v);
  const __m128i r = _mm_set1_epi32(8192);
  for (int i = 0; i < 4; ++i) v[i] = _mm_srai_epi32(_mm_add_epi32(v[i], r), 14);
  // Rows y0..y3 of pass 1 (lanes: columns 0, 1, 3, 2) to the pairs
  // (c0, c1) and (c3, c2) of each row.
  const __m128 p = _mm_castsi128_ps(_mm_packs_epi32(v[0], v[1]));
  const __m128 q = _mm_castsi128_ps(_mm_packs_epi32(v[2], v[3]));
  a = _mm_castps_si128(_mm_shuffle_ps(p, q, _MM_SHUFFLE(2, 0, 2, 0)));
  b = _mm_castps_si128(_mm_shuffle_ps(p, q, _MM_SHUFFLE(3, 1, 3, 1)));
  horizontal(a, b, v);
  // The pass's rounding and the final (z + 1) >> 2 in one: floor((floor(
  // (s + 2^13) / 2^14) + 1) / 4) = floor((s + 2^13 + 2^14) / 2^16), the
  // high half of each sum, whose 16 bits the output keeps.
  const __m128i r2nd = _mm_set1_epi32(8192 + 16384);
  for (int i = 0; i < 4; ++i) v[i] = _mm_add_epi32(v[i], r2nd);
  // v[h] over the rows (lanes) back to the rows of the output: the high
  // halves of v[0] and v[1] (v[2] and v[3]) paired in each lane, then
  // the pairs of each row side by side.
  const __m128i high = _mm_set1_epi32((int32_t)0xFFFF0000u);
  const __m128i z01 = _mm_or_si128(_mm_srli_epi32(v[0], 16), _mm_and_si128(v[1], high));
  const __m128i z23 = _mm_or_si128(_mm_srli_epi32(v[2], 16), _mm_and_si128(v[3], high));
  const __m128i rows01 = _mm_unpacklo_epi32(z01, z23), rows23 = _mm_unpackhi_epi32(z01, z23);
  _mm_storel_epi64((__m128i*)dst, rows01);
  _mm_storeh_pi((__m64*)(dst + dstStride), _mm_castsi128_ps(rows01));
  _mm_storel_epi64((__m128i*)(dst + 2 * dstStride), rows23);
  _mm_storeh_pi((__m64*)(dst + 3 * dstStride), _mm_castsi128_ps(rows23));
}

// The 32x32 DCT with pass 1 on 16-bit lanes and pass 2 on 32-bit ones.
void Dct32x32Sse2Mixed(const int16_t* src, uint64_t srcStride, int16_t* dst, uint64_t dstStride) {
  alignas(16) int16_t t[32][32];
  Pass1x16<32, Dct32<V8>, k32x32>(src, srcStride, t);
  V4 in[32], out[32];
  for (int v = 0; v < 32; v += 4) {
    for (int k = 0; k < 32; ++k) {
      const __m128i x = _mm_loadl_epi64((const __m128i*)&t[k][v]);
      in[k].v = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
    }
    Dct32(in, out);
    for (int h = 0; h < 32; h += 4) {
      __m128i r[4];
      for (int i = 0; i < 4; ++i) r[i] = RoundPass2<k32x32>(out[h + i].v);
      Transpose4(r);
      for (int i = 0; i < 4; ++i) {
        const __m128i w = _mm_srai_epi32(_mm_slli_epi32(r[i], 16), 16);
        _mm_storel_epi64((__m128i*)(dst + (v + i) * dstStride + h), _mm_packs_epi32(w, w));
      }
    }
  }
}

// The 4x4 quantiser on two rows per register, with the arithmetic of the
// general form below lane for lane (rows 0-1 in the first vector, whose lane
// 0 is the DC coefficient, rows 2-3 in the second).
void Quantise4x4Sse2(const int16_t* c, uint64_t cStride, int16_t* levels, uint64_t lStride,
                     uint8_t dcQ, uint8_t acQ, uint32_t* nonZeroCount) {
  const JexVp9QuantTableRecord& t = *JexVp9ActiveQuantTable;
  const __m128i acRound = _mm_set1_epi16((int16_t)t.acRounding[acQ]);
  const __m128i acMul = _mm_set1_epi16((int16_t)t.acMultiplier[acQ]);
  const __m128i acCount = _mm_cvtsi32_si128((int)t.acShift[acQ]);
  const __m128i dcRound = _mm_insert_epi16(acRound, (int)t.dcRounding[dcQ], 0);
  const __m128i dcMul = _mm_insert_epi16(acMul, t.dcMultiplier[dcQ], 0);
  const __m128i dcCount = _mm_cvtsi32_si128((int)t.dcShift[dcQ]);
  const __m128i zero = _mm_setzero_si128();
  auto rows = [](const int16_t* p, uint64_t stride) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)p),
                              _mm_loadl_epi64((const __m128i*)(p + stride)));
  };
  const __m128i x[2] = {rows(c, cStride), rows(c + 2 * cStride, cStride)};
  __m128i zeros = zero;
  for (int k = 0; k < 2; ++k) {
    const __m128i sign = _mm_srai_epi16(x[k], 15);
    __m128i a = _mm_sub_epi16(_mm_xor_si128(x[k], sign), sign);  // |c|
    a = _mm_adds_epi16(a, k == 0 ? dcRound : acRound);           // saturates at 32767
    const __m128i mul = k == 0 ? dcMul : acMul;
    const __m128i lo = _mm_mullo_epi16(a, mul), hi = _mm_mulhi_epu16(a, mul);
    const __m128i p0 = _mm_unpacklo_epi16(lo, hi);
    __m128i m = _mm_packs_epi32(_mm_srl_epi32(p0, acCount),
                                _mm_srl_epi32(_mm_unpackhi_epi16(lo, hi), acCount));
    if (k == 0) m = _mm_insert_epi16(m, _mm_cvtsi128_si32(_mm_srl_epi32(p0, dcCount)), 0);
    m = _mm_andnot_si128(_mm_cmpeq_epi16(x[k], zero), m);
    m = _mm_sub_epi16(_mm_xor_si128(m, sign), sign);
    zeros = _mm_sub_epi16(zeros, _mm_cmpeq_epi16(m, zero));
    int16_t* out = levels + 2 * k * lStride;
    _mm_storel_epi64((__m128i*)out, m);
    _mm_storeh_pi((__m64*)(out + lStride), _mm_castsi128_ps(m));
  }
  __m128i s = _mm_madd_epi16(zeros, _mm_set1_epi16(1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  *nonZeroCount = (uint32_t)(16 - _mm_cvtsi128_si32(s));
}

template <int N, bool kHalfStep>
void QuantiseSse2(const int16_t* c, uint64_t cStride, int16_t* levels, uint64_t lStride,
                  uint8_t dcQ, uint8_t acQ, uint32_t* nonZeroCount) {
  const JexVp9QuantTableRecord& t = *JexVp9ActiveQuantTable;
  uint32_t acRounding = t.acRounding[acQ], acShift = t.acShift[acQ];
  uint32_t dcRounding = t.dcRounding[dcQ], dcShift = t.dcShift[dcQ];
  if (kHalfStep) {
    acRounding = (acRounding + 1) >> 1;
    dcRounding = (dcRounding + 1) >> 1;
    acShift -= 1;
    dcShift -= 1;
  }
  const __m128i acRound = _mm_set1_epi16((int16_t)acRounding);
  const __m128i acMul = _mm_set1_epi16((int16_t)t.acMultiplier[acQ]);
  const __m128i acCount = _mm_cvtsi32_si128((int)acShift);
  // Lane 0 of the first vector is the DC coefficient.
  const __m128i dcRound = _mm_insert_epi16(acRound, (int)dcRounding, 0);
  const __m128i dcMul = _mm_insert_epi16(acMul, t.dcMultiplier[dcQ], 0);
  const __m128i dcCount = _mm_cvtsi32_si128((int)dcShift);
  const __m128i zero = _mm_setzero_si128();
  __m128i zeros = zero;  // per lane, the count of zero levels
  for (int v = 0; v < N; ++v) {
    for (int h = 0; h < N; h += (N == 4 ? 4 : 8)) {
      __m128i x = N == 4 ? _mm_loadl_epi64((const __m128i*)(c + v * cStride + h))
                         : _mm_loadu_si128((const __m128i*)(c + v * cStride + h));
      const bool first = v == 0 && h == 0;
      const __m128i sign = _mm_srai_epi16(x, 15);
      __m128i a = _mm_sub_epi16(_mm_xor_si128(x, sign), sign);  // |c|
      a = _mm_adds_epi16(a, first ? dcRound : acRound);         // saturates at 32767
      const __m128i mul = first ? dcMul : acMul;
      const __m128i lo = _mm_mullo_epi16(a, mul), hi = _mm_mulhi_epu16(a, mul);
      __m128i p0 = _mm_unpacklo_epi16(lo, hi), p1 = _mm_unpackhi_epi16(lo, hi);
      p0 = _mm_srl_epi32(p0, acCount);
      p1 = _mm_srl_epi32(p1, acCount);
      __m128i m = _mm_packs_epi32(p0, p1);
      if (first) {
        // The DC lane with its own shift.
        const __m128i d = _mm_srl_epi32(_mm_unpacklo_epi16(lo, hi), dcCount);
        m = _mm_insert_epi16(m, _mm_cvtsi128_si32(d), 0);
      }
      // Zero coefficients give zero levels; the sign comes back.
      m = _mm_andnot_si128(_mm_cmpeq_epi16(x, zero), m);
      m = _mm_sub_epi16(_mm_xor_si128(m, sign), sign);
      zeros = _mm_sub_epi16(zeros, _mm_cmpeq_epi16(m, zero));
      if (N == 4)
        _mm_storel_epi64((__m128i*)(levels + v * lStride + h), m);
      else
        _mm_storeu_si128((__m128i*)(levels + v * lStride + h), m);
    }
  }
  if (N == 4) zeros = _mm_unpacklo_epi64(zeros, zero);
  // Sum the eight lane counts.
  __m128i s = _mm_madd_epi16(zeros, _mm_set1_epi16(1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  *nonZeroCount = (uint32_t)(N * N - _mm_cvtsi128_si32(s));
}

}  // namespace

extern "C" {

// The DCTs take the 16-bit lanes for blocks of 8-bit residuals.
void JexVp9Dct4x4_(JEX_VP9_FWDTX_ARGS) {
  Tx4x4Sse2<Dct4Pass, Dct4Pass, Dct4, Dct4>(residual, residualStride, coefficients,
                                             coefficientStride);
}
void JexVp9Dct8x8_(JEX_VP9_FWDTX_ARGS) {
  Tx8x8Sse2<Dct8, Dct8, Dct8, Dct8>(residual, residualStride, coefficients, coefficientStride);
}
void JexVp9Dct16x16_(JEX_VP9_FWDTX_ARGS) {
  Tx16x16Sse2<Dct16, Dct16, Dct16, Dct16, k16x16Dct>(residual, residualStride, coefficients,
                                                     coefficientStride);
}
void JexVp9Dct32x32_(JEX_VP9_FWDTX_ARGS) {
  if (EightBitResidual<32>(residual, residualStride))
    Dct32x32Sse2Mixed(residual, residualStride, coefficients, coefficientStride);
  else
    Transform2DSse2Wide<32, Dct32, Dct32, k32x32>(residual, residualStride, coefficients,
                                                  coefficientStride);
}
#define JEX_VP9_FWD_SSE2_LANES(name, form)                                                  \
  void name(JEX_VP9_FWDTX_ARGS) { form(residual, residualStride, coefficients, coefficientStride); }
JEX_VP9_FWD_SSE2_LANES(JexVp9Adst8x8_, (Tx8x8Sse2<Adst8Lanes, Adst8Lanes, Adst8, Adst8>))
JEX_VP9_FWD_SSE2_LANES(JexVp9AdstDct8x8_, (Tx8x8Sse2<Adst8Lanes, Dct8, Adst8, Dct8>))
JEX_VP9_FWD_SSE2_LANES(JexVp9DctAdst8x8_, (Tx8x8Sse2<Dct8, Adst8Lanes, Dct8, Adst8>))
JEX_VP9_FWD_SSE2_LANES(JexVp9Adst16x16_,
                       (Tx16x16Sse2<Adst16Lanes, Adst16Lanes, Adst16, Adst16, k16x16Hybrid>))
JEX_VP9_FWD_SSE2_LANES(JexVp9AdstDct16x16_,
                       (Tx16x16Sse2<Adst16Lanes, Dct16, Adst16, Dct16, k16x16Hybrid>))
JEX_VP9_FWD_SSE2_LANES(JexVp9DctAdst16x16_,
                       (Tx16x16Sse2<Dct16, Adst16Lanes, Dct16, Adst16, k16x16Hybrid>))
JEX_VP9_FWD_SSE2_LANES(JexVp9Adst4x4_, (Tx4x4Sse2<Adst4Pass, Adst4Pass, Adst4, Adst4>))
JEX_VP9_FWD_SSE2_LANES(JexVp9AdstDct4x4_, (Tx4x4Sse2<Adst4Pass, Dct4Pass, Adst4, Dct4>))
JEX_VP9_FWD_SSE2_LANES(JexVp9DctAdst4x4_, (Tx4x4Sse2<Dct4Pass, Adst4Pass, Dct4, Adst4>))
#undef JEX_VP9_FWD_SSE2_LANES

void JexVp9Wht4x4_(JEX_VP9_FWDTX_ARGS) {
  V4 row[4], col[4];
  for (int k = 0; k < 4; ++k) {
    const __m128i x = _mm_loadl_epi64((const __m128i*)(residual + k * residualStride));
    row[k].v = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
  }
  WhtLift(row[0], row[1], row[2], row[3], col);
  __m128i r[4] = {col[0].v, col[1].v, col[2].v, col[3].v};
  Transpose4(r);
  WhtLift(V4{r[0]}, V4{r[1]}, V4{r[2]}, V4{r[3]}, col);
  r[0] = col[0].v, r[1] = col[1].v, r[2] = col[2].v, r[3] = col[3].v;
  Transpose4(r);
  for (int i = 0; i < 4; ++i) {
    const __m128i w = _mm_slli_epi32(r[i], 2);
    _mm_storel_epi64((__m128i*)(coefficients + i * coefficientStride), _mm_packs_epi32(w, w));
  }
}

void JexVp9Quant4x4_(JEX_VP9_QUANT_ARGS) {
  Quantise4x4Sse2(coefficients, coefficientStride, levels, levelStride, dcQIndex, acQIndex,
                  nonZeroCount);
}
void JexVp9Quant8x8_(JEX_VP9_QUANT_ARGS) {
  QuantiseSse2<8, false>(coefficients, coefficientStride, levels, levelStride, dcQIndex, acQIndex,
                         nonZeroCount);
}
void JexVp9Quant16x16_(JEX_VP9_QUANT_ARGS) {
  QuantiseSse2<16, false>(coefficients, coefficientStride, levels, levelStride, dcQIndex, acQIndex,
                          nonZeroCount);
}
void JexVp9Quant32x32_(JEX_VP9_QUANT_ARGS) {
  QuantiseSse2<32, true>(coefficients, coefficientStride, levels, levelStride, dcQIndex, acQIndex,
                         nonZeroCount);
}
}
