// The dequantisation, inverse transform and reconstruction kernels under
// their names: on x86-64 the SSE2 forms, eight 16-bit lanes per register
// (a row pass over eight rows at a time between two 8 x 8 transposes, then
// a column pass over eight columns at a time), else the portable forms; the
// eob forms of the 16x16 and 32x32 DCT skip the work on coefficients known
// to be zero and run their column pass in AVX2 where the processor has it. And the reconstruction
// dispatchers, which have one form.
#include "jex/video/vp9/codec/common/jexvp9transform.h"

#include "jex/os/jexcpufeatures.h"
#include "jex/video/vp9/codec/common/jexvp9tables_gen.h"
#include "jex/video/vp9/codec/common/jexvp9transform_impl.h"

#ifdef __SSE2__
#include <emmintrin.h>

#include <atomic>
#include <utility>

namespace {

// Eight 16-bit lanes; products in two registers of four 32-bit lanes.
struct Sse2Ops_ {
  // The names from here to Round are the operation set that the shared transform templates are
  // instantiated with, so one butterfly description serves any lane type that supplies them.
  typedef __m128i V;
  // lo carries the products of lanes 0 .. 3 and hi those of lanes 4 .. 7. Round relies on that
  // order to put the results back into their lanes.
  struct P {
    __m128i lo, hi;
  };
  static V Zero() { return _mm_setzero_si128(); }
  // Add, Sub and Neg wrap modulo 2^16 and do not saturate. Saturation happens in Round, when
  // products are narrowed again.
  static V Add(V a, V b) { return _mm_add_epi16(a, b); }
  static V Sub(V a, V b) { return _mm_sub_epi16(a, b); }
  static V Neg(V a) { return _mm_sub_epi16(_mm_setzero_si128(), a); }
  // Computes a * ca + b * cb per lane at 32-bit precision. Interleaving a with b puts each pair
  // side by side, and the multiply-add then does both products and their sum in one instruction.
  static P Mul2(V a, int ca, V b, int cb) {
    // ca sits in the low half and cb in the high half of every 32-bit element, matching the
    // interleave order. The cast through uint16_t stops a negative ca from sign-extending over cb.
    // Both constants must fit in 16 signed bits.
    const __m128i k = _mm_set1_epi32(
        (int)((uint32_t)(uint16_t)(int16_t)ca | ((uint32_t)(uint16_t)(int16_t)cb << 16)));
    return {_mm_madd_epi16(_mm_unpacklo_epi16(a, b), k),
            _mm_madd_epi16(_mm_unpackhi_epi16(a, b), k)};
  }
  static P AddP(P a, P b) { return {_mm_add_epi32(a.lo, b.lo), _mm_add_epi32(a.hi, b.hi)}; }
  static P SubP(P a, P b) { return {_mm_sub_epi32(a.lo, b.lo), _mm_sub_epi32(a.hi, b.hi)}; }
  // Removes the 14 fraction bits of the cosine constants, rounding to nearest by adding half of
  // 2^14. For a = b = 100 and both constants 11585 the sum is 2317000, and (2317000 + 8192) >> 14
  // = 141. The pack saturates to 16 bits.
  static V Round(P p) {
    const __m128i r = _mm_set1_epi32(8192);
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(p.lo, r), 14),
                           _mm_srai_epi32(_mm_add_epi32(p.hi, r), 14));
  }
};

typedef JexVp9Tx<Sse2Ops_> Tx_;
// One 1-D pass: N registers in, N out, where register i holds element i of eight independent
// vectors. Row and column passes share this type, so any pairing of transforms can be handed to
// the 2-D drivers.
typedef void (*OneD_)(const __m128i* in, __m128i* out);

// Wraps the transform of size N as a plain function whose address fits OneD_. N is a compile-time
// constant, so one branch remains in each instantiation.
template <int N>
void Idct_(const __m128i* in, __m128i* out) {
  if (N == 4) Tx_::Idct4(in, out);
  if (N == 8) Tx_::Idct8(in, out);
  if (N == 16) Tx_::Idct16(in, out);
  if (N == 32) Tx_::Idct32(in, out);
}
// VP9 has no 32-point ADST, so N = 32 would match no branch and leave out unwritten. It is
// instantiated for 4, 8 and 16.
template <int N>
void Iadst_(const __m128i* in, __m128i* out) {
  if (N == 4) Tx_::Iadst4(in, out);
  if (N == 8) Tx_::Iadst8(in, out);
  if (N == 16) Tx_::Iadst16(in, out);
}

// The 4-point inverse Walsh-Hadamard step of lossless blocks, built from adds, subtracts and one
// halving. The inputs are not in natural order: in[1] is c, in[2] is d and in[3] is b. With shift
// 0, an input of 4, 0, 0, 0 gives e = 2 and the output 2, 2, 2, 2.
void WhtLanes_(const __m128i* in, __m128i* out, int shift) {
  __m128i a = _mm_srai_epi16(in[0], shift), c = _mm_srai_epi16(in[1], shift);
  __m128i d = _mm_srai_epi16(in[2], shift), b = _mm_srai_epi16(in[3], shift);
  a = _mm_add_epi16(a, c);
  d = _mm_sub_epi16(d, b);
  // e must be taken after a and d are updated. b and c are then rebuilt from e, and the last two
  // lines need these new values, so the order of the statements is part of the transform.
  __m128i e = _mm_srai_epi16(_mm_sub_epi16(a, d), 1);
  b = _mm_sub_epi16(e, b);
  c = _mm_sub_epi16(e, c);
  a = _mm_sub_epi16(a, b);
  d = _mm_add_epi16(d, c);
  out[0] = a;
  out[1] = b;
  out[2] = c;
  out[3] = d;
}
// The row pass drops the two scale bits of the coefficients and the column pass drops none, so the
// 2-D drivers run this pair with a final shift of 0.
void WhtRow_(const __m128i* in, __m128i* out) { WhtLanes_(in, out, 2); }
void WhtCol_(const __m128i* in, __m128i* out) { WhtLanes_(in, out, 0); }

// Lane l of o[k] becomes lane k of r[l], through interleaves of 16, 32 and 64 bits. Every input is
// read before the first output is written, so r and o may be the same array.
inline void Transpose8_(const __m128i* r, __m128i* o) {
  __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  o[0] = _mm_unpacklo_epi64(b0, b4);
  o[1] = _mm_unpackhi_epi64(b0, b4);
  o[2] = _mm_unpacklo_epi64(b1, b5);
  o[3] = _mm_unpackhi_epi64(b1, b5);
  o[4] = _mm_unpacklo_epi64(b2, b6);
  o[5] = _mm_unpackhi_epi64(b2, b6);
  o[6] = _mm_unpacklo_epi64(b3, b7);
  o[7] = _mm_unpackhi_epi64(b3, b7);
}

// Loads n = 4 or 8 values.
inline __m128i Load_(const int16_t* p, int n) {
  // The 4-value form reads exactly eight bytes and clears the upper lanes, so a 4x4 block is not
  // read past its row.
  return n == 8 ? _mm_loadu_si128((const __m128i*)p) : _mm_loadl_epi64((const __m128i*)p);
}
inline void Store_(int16_t* p, __m128i v, int n) {
  if (n == 8)
    _mm_storeu_si128((__m128i*)p, v);
  else
    _mm_storel_epi64((__m128i*)p, v);
}

// The dequantisation factors of one row of eight (or four) values: dc in
// lane 0 of row 0, ac elsewhere.
struct Factors_ {
  // on tells the row pass whether to multiply at all. When it is false the two vectors are not
  // used.
  __m128i first, other;
  bool on;
};

// The row pass into a work block (stride N). With factors, each loaded row
// is dequantised first, keeping the low 16 bits of each product. A group
// of rows that holds only zeros transforms to zeros: the sparse blocks of
// real streams skip most of the pass.
template <int N>
void Rows_(const int16_t* in, uint64_t inStride, int16_t* work, OneD_ row, const Factors_& q) {
  constexpr int L = N < 8 ? N : 8;  // lanes used
  for (int g = 0; g < N; g += L) {
    // Gathers the bits of every coefficient in the L rows of this group, so a single compare can
    // tell whether the group is entirely zero.
    __m128i any = _mm_setzero_si128();
    for (int l = 0; l < L; ++l)
      for (int c0 = 0; c0 < N; c0 += L)
        any = _mm_or_si128(any, Load_(in + (g + l) * inStride + c0, L));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF) {
      // The zeros must still be stored: the work block starts uninitialised and the column pass
      // reads all of it.
      for (int l = 0; l < L; ++l)
        for (int k0 = 0; k0 < N; k0 += L) Store_(work + (g + l) * N + k0, _mm_setzero_si128(), L);
      continue;
    }
    __m128i v[N], w[N], t[8], u[8];
    for (int c0 = 0; c0 < N; c0 += L) {
      for (int l = 0; l < 8; ++l) {
        // A 4x4 block fills half of the eight lanes. The other rows are set to zero so that the
        // transpose has defined input.
        t[l] = l < L ? Load_(in + (g + l) * inStride + c0, L) : _mm_setzero_si128();
        // The factors are applied before the transpose, while lane 0 of row 0 is still the DC
        // coefficient. Any later and the DC factor would hit the wrong lanes.
        if (q.on && l < L) t[l] = _mm_mullo_epi16(t[l], g + l == 0 && c0 == 0 ? q.first : q.other);
      }
      Transpose8_(t, u);
      // After the transpose, register c0 + k holds coefficient k of this column group for every
      // row in the group, which is the layout the 1-D pass expects.
      for (int k = 0; k < L; ++k) v[c0 + k] = u[k];
    }
    row(v, w);
    for (int k0 = 0; k0 < N; k0 += L) {
      // Transposing the result back leaves the work block in plain row order, so the column pass
      // can load its rows directly as lanes.
      for (int l = 0; l < 8; ++l) t[l] = l < L ? w[k0 + l] : _mm_setzero_si128();
      Transpose8_(t, u);
      for (int l = 0; l < L; ++l) Store_(work + (g + l) * N + k0, u[l], L);
    }
  }
}

// The column pass of the work block, handing each group of rounded column
// results (rows i, columns c0 ..) to emit.
template <int N, typename Emit>
void Columns_(const int16_t* work, OneD_ col, int shift, Emit emit) {
  constexpr int L = N < 8 ? N : 8;
  for (int c0 = 0; c0 < N; c0 += L) {
    __m128i v[N], w[N];
    // No transpose is needed here: a row of the work block already holds one element for each of L
    // neighbouring columns.
    for (int i = 0; i < N; ++i) v[i] = Load_(work + i * N + c0, L);
    col(v, w);
    for (int i = 0; i < N; ++i) {
      // Rounds by adding half of the divisor before the arithmetic shift: with shift 5, 47 becomes
      // (47 + 16) >> 5 = 1. Shift 0 has to bypass this, as 1 << (shift - 1) would then shift by a
      // negative count.
      __m128i x = w[i];
      if (shift > 0)
        x = _mm_sra_epi16(_mm_add_epi16(x, _mm_set1_epi16((short)(1 << (shift - 1)))),
                          _mm_cvtsi32_si128(shift));
      emit(i, c0, x);
    }
  }
}

// The final scaling of the DCT and ADST by block size: 4 bits for 4x4, 5 for 8x8, 6 for 16x16 and
// 32x32. The Walsh-Hadamard pair does not use it.
constexpr int Shift_(int n) { return n == 4 ? 4 : (n == 8 ? 5 : 6); }

Factors_ NoFactors_() { return {_mm_setzero_si128(), _mm_setzero_si128(), false}; }
// The mask keeps both indices inside the 256-entry lookup tables. setr lists lanes from 0 upwards,
// so dc lands in lane 0.
Factors_ DequantFactors_(uint32_t dcQIndex, uint32_t acQIndex) {
  short dc = JexVp9DcQLookup[dcQIndex & 255], ac = JexVp9AcQLookup[acQIndex & 255];
  return {_mm_setr_epi16(dc, ac, ac, ac, ac, ac, ac, ac), _mm_set1_epi16(ac), true};
}

template <int N>
void TwoD_(const int16_t* in, uint64_t inStride, int16_t* out, uint64_t outStride, OneD_ row,
           OneD_ col, const Factors_& q, int shift) {
  // Rows_ has read the whole input before Columns_ writes its first output, so this block also
  // lets the output overlay the coefficients.
  alignas(16) int16_t work[N * N];
  Rows_<N>(in, inStride, work, row, q);
  constexpr int L = N < 8 ? N : 8;
  Columns_<N>(work, col, shift,
              [&](int i, int c0, __m128i x) { Store_(out + i * outStride + c0, x, L); });
}

// Adds n = 4 or 8 residuals into a row of pixels, clamped by packing with
// unsigned saturation.
inline void AddRow_(uint8_t* d, __m128i residual, int n) {
  // With the DCT and ADST shifts of 4 or 5, a residual lies within -2048 .. 2047 and the plain
  // 16-bit sum cannot wrap. Packing then clamps: 250 + 20 is stored as 255, and 5 - 9 as 0.
  __m128i px;
  if (n == 8) {
    px = _mm_loadl_epi64((const __m128i*)d);
  } else {
    int32_t v;
    // Four bytes are copied through an integer, so that neither pixels beyond a 4-wide block nor
    // unaligned integer access come into play. The store below does the same, leaving the
    // neighbouring pixels alone.
    __builtin_memcpy(&v, d, 4);
    px = _mm_cvtsi32_si128(v);
  }
  __m128i sum = _mm_add_epi16(_mm_unpacklo_epi8(px, _mm_setzero_si128()), residual);
  __m128i out = _mm_packus_epi16(sum, sum);
  if (n == 8) {
    _mm_storel_epi64((__m128i*)d, out);
  } else {
    int32_t v = _mm_cvtsi128_si32(out);
    __builtin_memcpy(d, &v, 4);
  }
}

// 4x4 and 8x8: the residual goes straight from registers into the pixels.
template <int N>
void TwoDAdd_(const int16_t* in, uint64_t inStride, uint8_t* dst, uint64_t dstStride, OneD_ row,
              OneD_ col, const Factors_& q, int shift) {
  // The block holds the row results in raster order with stride N, whatever the coefficient stride
  // is.
  alignas(16) int16_t work[N * N];
  Rows_<N>(in, inStride, work, row, q);
  Columns_<N>(work, col, shift,
              [&](int i, int c0, __m128i x) { AddRow_(dst + i * dstStride + c0, x, N); });
}

// 16x16 and 32x32: the residual added straight into the pixels with a
// saturating 16-bit sum (as the block add of the residual would).
inline void AddRowSaturating_(uint8_t* d, __m128i residual) {
  // Handles eight pixels per call, so the 16- and 32-wide blocks reach it once for each column
  // group of eight.
  __m128i px = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)d), _mm_setzero_si128());
  __m128i sum = _mm_adds_epi16(px, residual);
  _mm_storel_epi64((__m128i*)d, _mm_packus_epi16(sum, sum));
}

template <int N>
void TwoDAddBlock_(const int16_t* in, uint64_t inStride, uint8_t* dst, uint64_t dstStride,
                   OneD_ row, OneD_ col) {
  // Takes no factors: at these sizes the coefficients must have been dequantised beforehand,
  // unlike in the fused 4x4 and 8x8 forms.
  alignas(16) int16_t work[N * N];
  Rows_<N>(in, inStride, work, row, NoFactors_());
  Columns_<N>(work, col, Shift_(N),
              [&](int i, int c0, __m128i x) { AddRowSaturating_(dst + i * dstStride + c0, x); });
}

template <int N>
void Dequant_(const int16_t* in, uint64_t inStride, int16_t* out, uint64_t outStride,
              uint32_t dcQIndex, uint32_t acQIndex) {
  constexpr int L = N < 8 ? N : 8;
  Factors_ q = DequantFactors_(dcQIndex, acQIndex);
  for (int i = 0; i < N; ++i)
    for (int c0 = 0; c0 < N; c0 += L) {
      // The DC factor belongs to the first vector of the first row. Every other vector uses the AC
      // factor in all its lanes.
      __m128i f = i == 0 && c0 == 0 ? q.first : q.other;
      __m128i x = Load_(in + i * inStride + c0, L);
      // Up to 16x16 the product is cut to its low 16 bits without saturation, so 200 * 200 = 40000
      // is stored as -25536. The 32x32 path below needs the full product because it halves it
      // first.
      if (N != 32) {
        Store_(out + i * outStride + c0, _mm_mullo_epi16(x, f), L);
        continue;
      }
      // The exact product halved toward zero, saturated.
      __m128i lo = _mm_mullo_epi16(x, f), hi = _mm_mulhi_epi16(x, f);
      // Interleaving the low and high halves rebuilds the exact 32-bit products, lanes 0 .. 3 in
      // p0 and 4 .. 7 in p1.
      __m128i p0 = _mm_unpacklo_epi16(lo, hi), p1 = _mm_unpackhi_epi16(lo, hi);
      // Adding the sign bit first makes the arithmetic shift round toward zero: -7 becomes (-7 +
      // 1) >> 1 = -3, just as 7 becomes 3. A bare shift would give -4.
      p0 = _mm_srai_epi32(_mm_add_epi32(p0, _mm_srli_epi32(p0, 31)), 1);
      p1 = _mm_srai_epi32(_mm_add_epi32(p1, _mm_srli_epi32(p1, 31)), 1);
      Store_(out + i * outStride + c0, _mm_packs_epi32(p0, p1), L);
    }
}

// Binds the SSE2 operations to the shortened N-point DCT. Callers guarantee that inputs K and up
// are zero.
template <int N, int K>
void IdctFirstAny_(const __m128i* in, __m128i* out) {
  JexVp9IdctFirst<Sse2Ops_, N, K>(in, out);
}

// The N x N inverse DCT added into the prediction for a block whose
// coefficients outside the top-left K x K are zero: the row pass over the
// first K rows (eight when K is 4) and their first K columns, the column
// pass over the first K rows of its result, added straight into the pixels.
// -1 until the first eob form asks, then whether their column passes run
// in AVX2.
std::atomic<int> gAvx2Columns{-1};

bool CpuHasAvx2_() { return (JexCpuReadFeatures() & JEX_CPU_AVX2) != 0; }

// The answer is looked up once and cached. Threads that arrive together on the first call may each
// query the processor, but they store the same value and nothing else depends on it, so relaxed
// ordering is enough.
bool UseAvx2Columns_() {
  int use = gAvx2Columns.load(std::memory_order_relaxed);
  if (use < 0) {
    use = CpuHasAvx2_() ? 1 : 0;
    gAvx2Columns.store(use, std::memory_order_relaxed);
  }
  return use != 0;
}

template <int N>
void ColumnsAvx2_(const int16_t* work, uint32_t rows, uint8_t* dst, uint64_t dstStride) {
  // Any N other than 16 goes to the 32x32 kernel, so the template is meant for those two sizes.
  // rows tells the kernel how many leading rows of work to use.
  if (N == 16)
    JexVp9InvDctColumnsAdd16x16Avx2_(work, rows, dst, dstStride);
  else
    JexVp9InvDctColumnsAdd32x32Avx2_(work, rows, dst, dstStride);
}

template <int N, int K, bool kMayUseAvx2 = true>
void DctAddFirst_(const int16_t* in, uint64_t inStride, uint8_t* dst, uint64_t dstStride) {
  // Rows are transformed eight at a time, so K = 4 still processes eight. Rows 4 .. 7 are loaded
  // from the block and must be zero there.
  constexpr int kRows = K < 8 ? 8 : K;
  // Holds kRows rows, not N, so nothing may read past row kRows - 1. The aligned loads of the
  // column pass depend on the alignment, with c0 and N both multiples of eight.
  alignas(32) int16_t work[kRows * N];
  for (int g = 0; g < kRows; g += 8) {
    __m128i v[N], w[N], t[8], u[8];
    for (int c0 = 0; c0 < N; c0 += 8) {
      // Column groups at or beyond K are known to be zero and are not read. For N = 32 and K = 8,
      // one group of four is loaded.
      if (c0 >= K) {
        for (int k = 0; k < 8; ++k) v[c0 + k] = _mm_setzero_si128();
        continue;
      }
      for (int l = 0; l < 8; ++l)
        t[l] = _mm_loadu_si128((const __m128i*)(in + (g + l) * inStride + c0));
      Transpose8_(t, u);
      for (int k = 0; k < 8; ++k) v[c0 + k] = u[k];
    }
    IdctFirstAny_<N, K>(v, w);
    for (int k0 = 0; k0 < N; k0 += 8) {
      // The row pass yields N full columns even from K inputs, so every group is transposed back
      // and stored.
      Transpose8_(w + k0, u);
      for (int l = 0; l < 8; ++l) _mm_storeu_si128((__m128i*)(work + (g + l) * N + k0), u[l]);
    }
  }
  // Sizes below 16 have no AVX2 column kernel, and kMayUseAvx2 lets a caller insist on the SSE2
  // pass whatever the cached setting says.
  if (N >= 16 && kMayUseAvx2 && UseAvx2Columns_()) {
    ColumnsAvx2_<N>(work, K, dst, dstStride);
    return;
  }
  constexpr int shift = Shift_(N);
  // Half of the final divisor, 32 for the 16x16 and 32x32 shift of 6, so that the shift rounds to
  // nearest.
  const __m128i round = _mm_set1_epi16((short)(1 << (shift - 1)));
  for (int c0 = 0; c0 < N; c0 += 8) {
    __m128i v[N], w[N];
    for (int i = 0; i < K; ++i) v[i] = _mm_load_si128((const __m128i*)(work + i * N + c0));
    // Rows from K on are supplied as zeros instead of being loaded, because the work block does
    // not extend to row N.
    for (int i = K; i < N; ++i) v[i] = _mm_setzero_si128();
    IdctFirstAny_<N, K>(v, w);
    for (int i = 0; i < N; ++i) {
      __m128i residual = _mm_srai_epi16(_mm_add_epi16(w[i], round), shift);
      if (N == 8) {
        AddRow_(dst + i * dstStride + c0, residual, 8);
        continue;
      }
      AddRowSaturating_(dst + i * dstStride + c0, residual);
    }
  }
}

}  // namespace

void JexVp9InvQuant4x4_(JEX_VP9_INVQUANT_ARGS) {
  Dequant_<4>(coefficients, coefficientStride, output, outputStride, dcQIndex, acQIndex);
}
void JexVp9InvQuant8x8_(JEX_VP9_INVQUANT_ARGS) {
  Dequant_<8>(coefficients, coefficientStride, output, outputStride, dcQIndex, acQIndex);
}
void JexVp9InvQuant16x16_(JEX_VP9_INVQUANT_ARGS) {
  Dequant_<16>(coefficients, coefficientStride, output, outputStride, dcQIndex, acQIndex);
}
void JexVp9InvQuant32x32_(JEX_VP9_INVQUANT_ARGS) {
  Dequant_<32>(coefficients, coefficientStride, output, outputStride, dcQIndex, acQIndex);
}
// Dequantises inside the row pass, so this form needs no scratch block between the two steps. The
// literal shifts here and in the three functions below equal Shift_ for their size.
void JexVp9InvQuantDct4x4_(JEX_VP9_INVQUANT_ARGS) {
  TwoD_<4>(coefficients, coefficientStride, output, outputStride, Idct_<4>, Idct_<4>,
           DequantFactors_(dcQIndex, acQIndex), 4);
}
void JexVp9InvQuantDct8x8_(JEX_VP9_INVQUANT_ARGS) {
  TwoD_<8>(coefficients, coefficientStride, output, outputStride, Idct_<8>, Idct_<8>,
           DequantFactors_(dcQIndex, acQIndex), 5);
}
void JexVp9InvQuantDctAdd4x4_(JEX_VP9_INVQUANT_ADD_ARGS) {
  TwoDAdd_<4>(coefficients, coefficientStride, destination, destinationStride, Idct_<4>, Idct_<4>,
              DequantFactors_(dcQIndex, acQIndex), 4);
}
void JexVp9InvQuantDctAdd8x8_(JEX_VP9_INVQUANT_ADD_ARGS) {
  TwoDAdd_<8>(coefficients, coefficientStride, destination, destinationStride, Idct_<8>, Idct_<8>,
              DequantFactors_(dcQIndex, acQIndex), 5);
}

// Defines one residual-output kernel. row is the transform of the first pass, along the rows, and
// col that of the second, down the columns.
#define JEX_TX_(base, size, n, row, col)                                                 \
  void base##size##_(JEX_VP9_INVTX_ARGS) {                                               \
    TwoD_<n>(input, inputStride, residual, residualStride, row<n>, col<n>, NoFactors_(), \
             Shift_(n));                                                                 \
  }
// The sizes 4 and 8, whose residual is added with the plain 16-bit sum.
#define JEX_TX_ADD_SMALL_(base, size, n, row, col)                                                \
  void base##Add##size##_(JEX_VP9_INVTX_ADD_ARGS) {                                               \
    TwoDAdd_<n>(input, inputStride, destination, destinationStride, row<n>, col<n>, NoFactors_(), \
                Shift_(n));                                                                       \
  }
// The 16x16 kernels that mix or repeat the ADST. They use the full passes and the saturating add.
#define JEX_TX_ADD_BLOCK_(base, size, n, row, col)                                        \
  void base##Add##size##_(JEX_VP9_INVTX_ADD_ARGS) {                                       \
    TwoDAddBlock_<n>(input, inputStride, destination, destinationStride, row<n>, col<n>); \
  }
// In a mixed name the first transform runs along the rows: InvAdstInvDct is the ADST over rows,
// then the DCT over columns. The adding 16x16 and 32x32 DCT are missing from this list because
// they are defined further down with a choice of reduced passes.
JEX_TX_(JexVp9InvDct, 4x4, 4, Idct_, Idct_)
JEX_TX_(JexVp9InvDct, 8x8, 8, Idct_, Idct_)
JEX_TX_(JexVp9InvDct, 16x16, 16, Idct_, Idct_)
JEX_TX_(JexVp9InvDct, 32x32, 32, Idct_, Idct_)
JEX_TX_(JexVp9InvAdst, 4x4, 4, Iadst_, Iadst_)
JEX_TX_(JexVp9InvAdst, 8x8, 8, Iadst_, Iadst_)
JEX_TX_(JexVp9InvAdst, 16x16, 16, Iadst_, Iadst_)
JEX_TX_(JexVp9InvAdstInvDct, 4x4, 4, Iadst_, Idct_)
JEX_TX_(JexVp9InvAdstInvDct, 8x8, 8, Iadst_, Idct_)
JEX_TX_(JexVp9InvAdstInvDct, 16x16, 16, Iadst_, Idct_)
JEX_TX_(JexVp9InvDctInvAdst, 4x4, 4, Idct_, Iadst_)
JEX_TX_(JexVp9InvDctInvAdst, 8x8, 8, Idct_, Iadst_)
JEX_TX_(JexVp9InvDctInvAdst, 16x16, 16, Idct_, Iadst_)
JEX_TX_ADD_SMALL_(JexVp9InvDct, 4x4, 4, Idct_, Idct_)
JEX_TX_ADD_SMALL_(JexVp9InvDct, 8x8, 8, Idct_, Idct_)
JEX_TX_ADD_SMALL_(JexVp9InvAdst, 4x4, 4, Iadst_, Iadst_)
JEX_TX_ADD_SMALL_(JexVp9InvAdst, 8x8, 8, Iadst_, Iadst_)
JEX_TX_ADD_BLOCK_(JexVp9InvAdst, 16x16, 16, Iadst_, Iadst_)
JEX_TX_ADD_SMALL_(JexVp9InvAdstInvDct, 4x4, 4, Iadst_, Idct_)
JEX_TX_ADD_SMALL_(JexVp9InvAdstInvDct, 8x8, 8, Iadst_, Idct_)
JEX_TX_ADD_BLOCK_(JexVp9InvAdstInvDct, 16x16, 16, Iadst_, Idct_)
JEX_TX_ADD_SMALL_(JexVp9InvDctInvAdst, 4x4, 4, Idct_, Iadst_)
JEX_TX_ADD_SMALL_(JexVp9InvDctInvAdst, 8x8, 8, Idct_, Iadst_)
JEX_TX_ADD_BLOCK_(JexVp9InvDctInvAdst, 16x16, 16, Idct_, Iadst_)
#undef JEX_TX_
#undef JEX_TX_ADD_SMALL_
#undef JEX_TX_ADD_BLOCK_

namespace {

// Comparing bytes with zero sets all 16 mask bits exactly when the whole register is zero.
inline bool AllZero_(__m128i x) {
  return _mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_setzero_si128())) == 0xFFFF;
}

// The smallest of 4, 8, 16 and N that holds every nonzero coefficient of
// the block in its top-left square.
template <int N>
int Extent_(const int16_t* in, uint64_t stride) {
  __m128i rows4 = _mm_setzero_si128(), rows8 = rows4, rows16 = rows4;  // rows 4-7, 8-15, 16-
  // cols[k] collects the bits of columns 8k .. 8k + 7 over all rows, while the row registers
  // collect whole rows. Together they bound the nonzero area in both directions after one scan.
  __m128i cols[N / 8];
  for (__m128i& c : cols) c = _mm_setzero_si128();
  for (int i = 0; i < N; ++i) {
    __m128i any = _mm_setzero_si128();
    for (int c0 = 0; c0 < N; c0 += 8) {
      __m128i x = _mm_loadu_si128((const __m128i*)(in + i * stride + c0));
      cols[c0 / 8] = _mm_or_si128(cols[c0 / 8], x);
      any = _mm_or_si128(any, x);
    }
    if (i >= 16)
      rows16 = _mm_or_si128(rows16, any);
    else if (i >= 8)
      rows8 = _mm_or_si128(rows8, any);
    else if (i >= 4)
      rows4 = _mm_or_si128(rows4, any);
  }
  // Shifting by eight bytes drops columns 0 .. 3 of the first group and leaves columns 4 .. 7, the
  // part that lies outside a 4 x 4 square.
  __m128i beyond16 = rows16, beyond8 = rows8, beyond4 = _mm_srli_si128(cols[0], 8);
  for (int k = 2; k < N / 8; ++k) beyond16 = _mm_or_si128(beyond16, cols[k]);
  // Each wider region is folded into the narrower test, so the checks can run from the smallest
  // square up. A lone coefficient at row 2, column 5 shows in beyond4 but not in beyond8, and the
  // result is 8.
  beyond8 = _mm_or_si128(_mm_or_si128(beyond8, cols[1]), beyond16);
  beyond4 = _mm_or_si128(_mm_or_si128(beyond4, rows4), beyond8);
  if (AllZero_(beyond4)) return 4;
  if (AllZero_(beyond8)) return 8;
  if (N > 16 && AllZero_(beyond16)) return 16;
  return N;
}

// The 2-D DCT reconstruction of any block: the reduced passes for the
// square its nonzero coefficients occupy, in SSE2.
template <int N>
void DctAddAnyBlock_(const int16_t* in, uint64_t inStride, uint8_t* dst, uint64_t dstStride) {
  // Here the extent is measured from the coefficients, since the caller passes no end-of-block
  // position. The false argument keeps these passes in SSE2 even when the AVX2 setting is on.
  switch (Extent_<N>(in, inStride)) {
    case 4:
      DctAddFirst_<N, 4, false>(in, inStride, dst, dstStride);
      return;
    case 8:
      DctAddFirst_<N, 8, false>(in, inStride, dst, dstStride);
      return;
    case 16:
      // For N = 16 an extent of 16 is the whole block, so there is no reduced form and control
      // falls through to the full transform. The constexpr test also keeps that pointless
      // instantiation from being compiled.
      if constexpr (N > 16) {
        DctAddFirst_<N, 16, false>(in, inStride, dst, dstStride);
        return;
      }
      [[fallthrough]];
    default:
      TwoDAddBlock_<N>(in, inStride, dst, dstStride, Idct_<N>, Idct_<N>);
  }
}

}  // namespace

void JexVp9InvDctAdd16x16_(JEX_VP9_INVTX_ADD_ARGS) {
  DctAddAnyBlock_<16>(input, inputStride, destination, destinationStride);
}
void JexVp9InvDctAdd32x32_(JEX_VP9_INVTX_ADD_ARGS) {
  DctAddAnyBlock_<32>(input, inputStride, destination, destinationStride);
}

// The column pass gets a final shift of 0 because WhtRow_ has already removed the scaling.
void JexVp9InvWht4x4_(JEX_VP9_INVTX_ARGS) {
  TwoD_<4>(input, inputStride, residual, residualStride, WhtRow_, WhtCol_, NoFactors_(), 0);
}
void JexVp9InvWhtAdd4x4_(JEX_VP9_INVTX_ADD_ARGS) {
  TwoDAdd_<4>(input, inputStride, destination, destinationStride, WhtRow_, WhtCol_, NoFactors_(),
              0);
}

// Every coefficient in use: the full row pass, then the AVX2 column pass
// where it runs.
template <int N>
void DctAddAll_(const int16_t* in, uint64_t inStride, uint8_t* dst, uint64_t dstStride) {
  // Without AVX2 columns this is the ordinary full transform. The row pass is the same in both
  // cases and still skips groups of eight rows that are zero.
  if (!UseAvx2Columns_()) {
    TwoDAddBlock_<N>(in, inStride, dst, dstStride, Idct_<N>, Idct_<N>);
    return;
  }
  alignas(32) int16_t work[N * N];
  Rows_<N>(in, inStride, work, Idct_<N>, NoFactors_());
  ColumnsAvx2_<N>(work, N, dst, dstStride);
}

// The 8x8 transform is cheap beside its loads, transposes and adds: every
// eob takes the full form.
void JexVp9InvDctAddEob8x8_(JEX_VP9_INVTX_ADD_ARGS, uint32_t) {
  JexVp9InvDctAdd8x8_(input, inputStride, destination, destinationStride);
}
void JexVp9InvDctAddEob16x16_(JEX_VP9_INVTX_ADD_ARGS, uint32_t eob) {
  // A bound is valid only if that many leading scan positions all lie inside the top-left K x K
  // square. Raising one beyond that would silently drop coefficients, as the reduced passes do not
  // look outside the square. An eob of 20, for example, takes the 8 x 8 form.
  if (eob <= 10)
    DctAddFirst_<16, 4>(input, inputStride, destination, destinationStride);
  else if (eob <= 38)
    DctAddFirst_<16, 8>(input, inputStride, destination, destinationStride);
  else
    DctAddAll_<16>(input, inputStride, destination, destinationStride);
}
void JexVp9InvDctAddEob32x32_(JEX_VP9_INVTX_ADD_ARGS, uint32_t eob) {
  // The 32x32 scan has its own bounds and one more step: an eob of 100 uses the 16 x 16 square,
  // and anything above 135 the full transform.
  if (eob <= 9)
    DctAddFirst_<32, 4>(input, inputStride, destination, destinationStride);
  else if (eob <= 34)
    DctAddFirst_<32, 8>(input, inputStride, destination, destinationStride);
  else if (eob <= 135)
    DctAddFirst_<32, 16>(input, inputStride, destination, destinationStride);
  else
    DctAddAll_<32>(input, inputStride, destination, destinationStride);
}

// Overrides the cached choice for the whole process, which affects the 16x16 and 32x32 eob forms.
// Asking for AVX2 on a processor that lacks it returns false and leaves the setting as it was.
bool JexVp9TransformUseAvx2_(bool on) {
  if (on && !CpuHasAvx2_()) return false;
  gAvx2Columns.store(on ? 1 : 0, std::memory_order_relaxed);
  return true;
}

#else  // no SSE2: the names are the portable forms

// Defines the public name as a call to the portable function of the same stem. args and pass are
// themselves macros that expand to comma-separated lists, so each travels as a single macro
// argument.
#define JEX_FWD_(name, args, pass) \
  void name##_(args) { name##Portable_(pass); }
#define JEX_Q_ coefficients, coefficientStride, output, outputStride, dcQIndex, acQIndex
#define JEX_QA_ coefficients, coefficientStride, destination, destinationStride, dcQIndex, acQIndex
#define JEX_T_ input, inputStride, residual, residualStride
#define JEX_TA_ input, inputStride, destination, destinationStride
JEX_FWD_(JexVp9InvQuant4x4, JEX_VP9_INVQUANT_ARGS, JEX_Q_)
JEX_FWD_(JexVp9InvQuant8x8, JEX_VP9_INVQUANT_ARGS, JEX_Q_)
JEX_FWD_(JexVp9InvQuant16x16, JEX_VP9_INVQUANT_ARGS, JEX_Q_)
JEX_FWD_(JexVp9InvQuant32x32, JEX_VP9_INVQUANT_ARGS, JEX_Q_)
JEX_FWD_(JexVp9InvQuantDct4x4, JEX_VP9_INVQUANT_ARGS, JEX_Q_)
JEX_FWD_(JexVp9InvQuantDct8x8, JEX_VP9_INVQUANT_ARGS, JEX_Q_)
JEX_FWD_(JexVp9InvQuantDctAdd4x4, JEX_VP9_INVQUANT_ADD_ARGS, JEX_QA_)
JEX_FWD_(JexVp9InvQuantDctAdd8x8, JEX_VP9_INVQUANT_ADD_ARGS, JEX_QA_)
JEX_FWD_(JexVp9InvDct4x4, JEX_VP9_INVTX_ARGS, JEX_T_)
JEX_FWD_(JexVp9InvDct8x8, JEX_VP9_INVTX_ARGS, JEX_T_)
JEX_FWD_(JexVp9InvDct16x16, JEX_VP9_INVTX_ARGS, JEX_T_)
JEX_FWD_(JexVp9InvDct32x32, JEX_VP9_INVTX_ARGS, JEX_T_)
JEX_FWD_(JexVp9InvAdst4x4, JEX_VP9_INVTX_ARGS, JEX_T_)
JEX_FWD_(JexVp9InvAdst8x8, JEX_VP9_INVTX_ARGS, JEX_T_)
JEX_FWD_(JexVp9InvAdst16x16, JEX_VP9_INVTX_ARGS, JEX_T_)
JEX_FWD_(JexVp9InvAdstInvDct4x4, JEX_VP9_INVTX_ARGS, JEX_T_)
JEX_FWD_(JexVp9InvAdstInvDct8x8, JEX_VP9_INVTX_ARGS, JEX_T_)
JEX_FWD_(JexVp9InvAdstInvDct16x16, JEX_VP9_INVTX_ARGS, JEX_T_)
JEX_FWD_(JexVp9InvDctInvAdst4x4, JEX_VP9_INVTX_ARGS, JEX_T_)
JEX_FWD_(JexVp9InvDctInvAdst8x8, JEX_VP9_INVTX_ARGS, JEX_T_)
JEX_FWD_(JexVp9InvDctInvAdst16x16, JEX_VP9_INVTX_ARGS, JEX_T_)
JEX_FWD_(JexVp9InvWht4x4, JEX_VP9_INVTX_ARGS, JEX_T_)
JEX_FWD_(JexVp9InvDctAdd4x4, JEX_VP9_INVTX_ADD_ARGS, JEX_TA_)
JEX_FWD_(JexVp9InvDctAdd8x8, JEX_VP9_INVTX_ADD_ARGS, JEX_TA_)
JEX_FWD_(JexVp9InvDctAdd16x16, JEX_VP9_INVTX_ADD_ARGS, JEX_TA_)
JEX_FWD_(JexVp9InvDctAdd32x32, JEX_VP9_INVTX_ADD_ARGS, JEX_TA_)
JEX_FWD_(JexVp9InvAdstAdd4x4, JEX_VP9_INVTX_ADD_ARGS, JEX_TA_)
JEX_FWD_(JexVp9InvAdstAdd8x8, JEX_VP9_INVTX_ADD_ARGS, JEX_TA_)
JEX_FWD_(JexVp9InvAdstAdd16x16, JEX_VP9_INVTX_ADD_ARGS, JEX_TA_)
JEX_FWD_(JexVp9InvAdstInvDctAdd4x4, JEX_VP9_INVTX_ADD_ARGS, JEX_TA_)
JEX_FWD_(JexVp9InvAdstInvDctAdd8x8, JEX_VP9_INVTX_ADD_ARGS, JEX_TA_)
JEX_FWD_(JexVp9InvAdstInvDctAdd16x16, JEX_VP9_INVTX_ADD_ARGS, JEX_TA_)
JEX_FWD_(JexVp9InvDctInvAdstAdd4x4, JEX_VP9_INVTX_ADD_ARGS, JEX_TA_)
JEX_FWD_(JexVp9InvDctInvAdstAdd8x8, JEX_VP9_INVTX_ADD_ARGS, JEX_TA_)
JEX_FWD_(JexVp9InvDctInvAdstAdd16x16, JEX_VP9_INVTX_ADD_ARGS, JEX_TA_)
JEX_FWD_(JexVp9InvWhtAdd4x4, JEX_VP9_INVTX_ADD_ARGS, JEX_TA_)
#undef JEX_FWD_
void JexVp9InvDctAddEob8x8_(JEX_VP9_INVTX_ADD_ARGS, uint32_t) {
  // The portable eob forms ignore the eob and run the complete transform, which is correct for any
  // block because the skipped work is only an optimisation.
  JexVp9InvDctAdd8x8Portable_(input, inputStride, destination, destinationStride);
}
void JexVp9InvDctAddEob16x16_(JEX_VP9_INVTX_ADD_ARGS, uint32_t) {
  JexVp9InvDctAdd16x16Portable_(input, inputStride, destination, destinationStride);
}
void JexVp9InvDctAddEob32x32_(JEX_VP9_INVTX_ADD_ARGS, uint32_t) {
  JexVp9InvDctAdd32x32Portable_(input, inputStride, destination, destinationStride);
}
// There is no AVX2 path in this build, so switching it off succeeds and switching it on is
// refused.
bool JexVp9TransformUseAvx2_(bool on) { return !on; }

#endif

// The dispatchers: sizes 4, 8 and 16 by type, any other size the 32x32 DCT.
namespace {

typedef void (*Quant_)(JEX_VP9_INVQUANT_ARGS);
typedef void (*Tx2_)(JEX_VP9_INVTX_ARGS);
typedef void (*TxAdd_)(JEX_VP9_INVTX_ADD_ARGS);

// One transform type of the residual-output dispatcher. tx is indexed by SizeIndex_ for 4, 8 and
// 16; 32 has no entry because the DCT is its one transform.
struct Type_ {
  Quant_ fused4, fused8;  // the fused DCT paths, or null
  Tx2_ tx[3];
};

// Indexed by SizeIndex_, so the order must stay 4, 8, 16, 32.
const Quant_ kQuant[4] = {JexVp9InvQuant4x4_, JexVp9InvQuant8x8_, JexVp9InvQuant16x16_,
                          JexVp9InvQuant32x32_};

// Every size other than 4, 8 and 16 maps to 3, so an unexpected value is handled as a 32x32 block
// and touches that much memory.
int SizeIndex_(int32_t size) { return size == 4 ? 0 : (size == 8 ? 1 : (size == 16 ? 2 : 3)); }

void Dispatch_(const Type_& t, JEX_VP9_DISPATCH_ARGS) {
  int k = SizeIndex_(size);
  // A fused kernel dequantises and transforms in one go, so scratch stays untouched on this path.
  // The k < 2 test comes first because there are fused forms for two sizes only.
  if (k < 2 && (k == 0 ? t.fused4 : t.fused8) != nullptr) {
    (k == 0 ? t.fused4 : t.fused8)(coefficients, coefficientStride, residual, residualStride,
                                   dcQIndex, acQIndex);
    return;
  }
  // The two-step path: the dequantised coefficients go to scratch, which must hold a block of this
  // size, and are transformed from there. Size index 3 bypasses t.tx, which has three entries, so
  // the type makes no difference at 32x32.
  kQuant[k](coefficients, coefficientStride, scratch, scratchStride, dcQIndex, acQIndex);
  (k == 3 ? JexVp9InvDct32x32_ : t.tx[k])(scratch, scratchStride, residual, residualStride);
}

typedef void (*QuantAdd_)(JEX_VP9_INVQUANT_ADD_ARGS);
// The same arrangement for kernels that add into the prediction instead of writing a residual.
struct TypeAdd_ {
  QuantAdd_ fused4, fused8;
  TxAdd_ tx[3];
};

void DispatchAdd_(const TypeAdd_& t, JEX_VP9_DISPATCH_ADD_ARGS) {
  int k = SizeIndex_(size);
  if (k < 2 && (k == 0 ? t.fused4 : t.fused8) != nullptr) {
    (k == 0 ? t.fused4 : t.fused8)(coefficients, coefficientStride, destination, destinationStride,
                                   dcQIndex, acQIndex);
    return;
  }
  // Uses scratch for the dequantised coefficients just as Dispatch_ does. The destination is read
  // as well as written, so it must hold the prediction before the call.
  kQuant[k](coefficients, coefficientStride, scratch, scratchStride, dcQIndex, acQIndex);
  (k == 3 ? JexVp9InvDctAdd32x32_ : t.tx[k])(scratch, scratchStride, destination,
                                             destinationStride);
}

const Type_ kDct = {JexVp9InvQuantDct4x4_,
                    JexVp9InvQuantDct8x8_,
                    {JexVp9InvDct4x4_, JexVp9InvDct8x8_, JexVp9InvDct16x16_}};
// Null fused entries send 4x4 and 8x8 through the two-step path. The DCT is the one type with
// fused kernels.
const Type_ kAdst = {nullptr, nullptr, {JexVp9InvAdst4x4_, JexVp9InvAdst8x8_, JexVp9InvAdst16x16_}};
const Type_ kAdstDct = {
    nullptr,
    nullptr,
    {JexVp9InvAdstInvDct4x4_, JexVp9InvAdstInvDct8x8_, JexVp9InvAdstInvDct16x16_}};
const Type_ kDctAdst = {
    nullptr,
    nullptr,
    {JexVp9InvDctInvAdst4x4_, JexVp9InvDctInvAdst8x8_, JexVp9InvDctInvAdst16x16_}};
// The null transforms for 4 and 8 are not reached, because the fused kernels take those sizes
// first. Removing a fused entry would require filling in its tx slot.
const TypeAdd_ kDctAdd = {
    JexVp9InvQuantDctAdd4x4_, JexVp9InvQuantDctAdd8x8_, {nullptr, nullptr, JexVp9InvDctAdd16x16_}};
const TypeAdd_ kAdstAdd = {
    nullptr, nullptr, {JexVp9InvAdstAdd4x4_, JexVp9InvAdstAdd8x8_, JexVp9InvAdstAdd16x16_}};
const TypeAdd_ kAdstDctAdd = {
    nullptr,
    nullptr,
    {JexVp9InvAdstInvDctAdd4x4_, JexVp9InvAdstInvDctAdd8x8_, JexVp9InvAdstInvDctAdd16x16_}};
const TypeAdd_ kDctAdstAdd = {
    nullptr,
    nullptr,
    {JexVp9InvDctInvAdstAdd4x4_, JexVp9InvDctInvAdstAdd8x8_, JexVp9InvDctInvAdstAdd16x16_}};

}  // namespace

#define JEX_DISPATCH_PASS_                                                                     \
  coefficients, coefficientStride, residual, residualStride, scratch, scratchStride, acQIndex, \
      dcQIndex, size
#define JEX_DISPATCH_ADD_PASS_                                                             \
  coefficients, coefficientStride, destination, destinationStride, scratch, scratchStride, \
      acQIndex, dcQIndex, size
// The public entry points differ only in the table they pass. The table fixes the transform type
// and the size argument picks the kernel within it.
void JexVp9InvQuantInvDct_(JEX_VP9_DISPATCH_ARGS) { Dispatch_(kDct, JEX_DISPATCH_PASS_); }
void JexVp9InvQuantInvAdst_(JEX_VP9_DISPATCH_ARGS) { Dispatch_(kAdst, JEX_DISPATCH_PASS_); }
void JexVp9InvQuantInvAdstInvDct_(JEX_VP9_DISPATCH_ARGS) {
  Dispatch_(kAdstDct, JEX_DISPATCH_PASS_);
}
void JexVp9InvQuantInvDctInvAdst_(JEX_VP9_DISPATCH_ARGS) {
  Dispatch_(kDctAdst, JEX_DISPATCH_PASS_);
}
void JexVp9InvQuantInvDctAdd_(JEX_VP9_DISPATCH_ADD_ARGS) {
  DispatchAdd_(kDctAdd, JEX_DISPATCH_ADD_PASS_);
}
void JexVp9InvQuantInvAdstAdd_(JEX_VP9_DISPATCH_ADD_ARGS) {
  DispatchAdd_(kAdstAdd, JEX_DISPATCH_ADD_PASS_);
}
void JexVp9InvQuantInvAdstInvDctAdd_(JEX_VP9_DISPATCH_ADD_ARGS) {
  DispatchAdd_(kAdstDctAdd, JEX_DISPATCH_ADD_PASS_);
}
void JexVp9InvQuantInvDctInvAdstAdd_(JEX_VP9_DISPATCH_ADD_ARGS) {
  DispatchAdd_(kDctAdstAdd, JEX_DISPATCH_ADD_PASS_);
}
// For coefficients that are already dequantised. Lossless is tested first and overrides both
// txSize and txType, since such blocks use the 4x4 Walsh-Hadamard transform.
void JexVp9InvTxAdd_(JEX_VP9_INVTX_ADD_ARGS, uint32_t txSize, uint32_t txType, bool lossless) {
  typedef void (*InverseAdd)(JEX_VP9_INVTX_ADD_ARGS);
  // Rows are the sizes 4, 8 and 16. Columns follow the VP9 transform type: DCT, ADST down the
  // columns, ADST along the rows, ADST both ways. txSize 1 with txType 2 therefore selects the 8x8
  // kernel with ADST rows and DCT columns. Any txSize of 3 or more skips the table and ignores
  // txType.
  static constexpr InverseAdd kInverseAdd[3][4] = {
      {&JexVp9InvDctAdd4x4_, &JexVp9InvDctInvAdstAdd4x4_, &JexVp9InvAdstInvDctAdd4x4_,
       &JexVp9InvAdstAdd4x4_},
      {&JexVp9InvDctAdd8x8_, &JexVp9InvDctInvAdstAdd8x8_, &JexVp9InvAdstInvDctAdd8x8_,
       &JexVp9InvAdstAdd8x8_},
      {&JexVp9InvDctAdd16x16_, &JexVp9InvDctInvAdstAdd16x16_, &JexVp9InvAdstInvDctAdd16x16_,
       &JexVp9InvAdstAdd16x16_}};
  if (lossless)
    JexVp9InvWhtAdd4x4_(input, inputStride, destination, destinationStride);
  else if (txSize < 3)
    kInverseAdd[txSize][txType & 3](input, inputStride, destination, destinationStride);
  else
    JexVp9InvDctAdd32x32_(input, inputStride, destination, destinationStride);
}

#undef JEX_T_
#undef JEX_TA_
#undef JEX_Q_
#undef JEX_QA_
#undef JEX_DISPATCH_PASS_
#undef JEX_DISPATCH_ADD_PASS_
