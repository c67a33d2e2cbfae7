// The column pass of the 16x16 and 32x32 inverse DCT in 256-bit registers:
// sixteen columns at a time through the same 16-bit arithmetic as the SSE2
// forms, each result rounded, shifted by 6 and added with saturation into
// sixteen pixels, which are clamped to 0 .. 255.
#include <immintrin.h>

#include "jex/video/vp9/codec/common/jexvp9transform_impl.h"

namespace {

// Sixteen 16-bit lanes; products in two registers of eight 32-bit lanes
// (the low and high four of each 128-bit half, put back in order by the
// pack of Round).
struct Avx2Ops_ {
  typedef __m256i V;
  struct P {
    __m256i lo, hi;
  };
  static V Zero() { return _mm256_setzero_si256(); }
  static V Add(V a, V b) { return _mm256_add_epi16(a, b); }
  static V Sub(V a, V b) { return _mm256_sub_epi16(a, b); }
  static V Neg(V a) { return _mm256_sub_epi16(_mm256_setzero_si256(), a); }
  static P Mul2(V a, int ca, V b, int cb) {
    const __m256i k = _mm256_set1_epi32(
        (int)((uint32_t)(uint16_t)(int16_t)ca | ((uint32_t)(uint16_t)(int16_t)cb << 16)));
    return {_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), k),
            _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), k)};
  }
  static P AddP(P a, P b) { return {_mm256_add_epi32(a.lo, b.lo), _mm256_add_epi32(a.hi, b.hi)}; }
  static P SubP(P a, P b) { return {_mm256_sub_epi32(a.lo, b.lo), _mm256_sub_epi32(a.hi, b.hi)}; }
  static V Round(P p) {
    const __m256i r = _mm256_set1_epi32(8192);
    return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(p.lo, r), 14),
                              _mm256_srai_epi32(_mm256_add_epi32(p.hi, r), 14));
  }
};

// Rows K .. N-1 of the row pass's result are zero.
template <int N, int K>
void ColumnsAdd_(const int16_t* work, uint8_t* dst, uint64_t stride) {
  const __m256i round = _mm256_set1_epi16(32);
  for (int c0 = 0; c0 < N; c0 += 16) {
    __m256i v[N], w[N];
    for (int i = 0; i < N; ++i)
      v[i] = i < K ? _mm256_loadu_si256((const __m256i*)(work + i * N + c0))
                   : _mm256_setzero_si256();
    JexVp9IdctFirst<Avx2Ops_, N, K>(v, w);
    for (int i = 0; i < N; ++i) {
      __m256i residual = _mm256_srai_epi16(_mm256_add_epi16(w[i], round), 6);
      uint8_t* d = dst + i * stride + c0;
      __m256i sum =
          _mm256_adds_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)d)), residual);
      __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(sum, sum), 0x08);
      _mm_storeu_si128((__m128i*)d, _mm256_castsi256_si128(packed));
    }
  }
}

}  // namespace

void JexVp9InvDctColumnsAdd16x16Avx2_(const int16_t* work, uint32_t rows, uint8_t* destination,
                                      uint64_t destinationStride) {
  if (rows <= 4)
    ColumnsAdd_<16, 4>(work, destination, destinationStride);
  else if (rows <= 8)
    ColumnsAdd_<16, 8>(work, destination, destinationStride);
  else
    ColumnsAdd_<16, 16>(work, destination, destinationStride);
}

void JexVp9InvDctColumnsAdd32x32Avx2_(const int16_t* work, uint32_t rows, uint8_t* destination,
                                      uint64_t destinationStride) {
  if (rows <= 4)
    ColumnsAdd_<32, 4>(work, destination, destinationStride);
  else if (rows <= 8)
    ColumnsAdd_<32, 8>(work, destination, destinationStride);
  else if (rows <= 16)
    ColumnsAdd_<32, 16>(work, destination, destinationStride);
  else
    ColumnsAdd_<32, 32>(work, destination, destinationStride);
}
