// SSE4.1 forms of the Hadamard SATD kernels. The differences, every
// butterfly stage and the magnitudes stay in signed 16-bit lanes: an 8x8
// coefficient lies within +-16320 and a 4x4 one within +-4080, so nothing
// wraps and the sums equal the portable ones.
#include <smmintrin.h>
#include <string.h>

#include "jex/video/common/jexblockmetric_impl.h"

namespace {

inline __m128i Row8_(const uint8_t* a, const uint8_t* b) {
  return _mm_sub_epi16(_mm_cvtepu8_epi16(_mm_loadl_epi64((const __m128i*)a)),
                       _mm_cvtepu8_epi16(_mm_loadl_epi64((const __m128i*)b)));
}

inline __m128i Row4_(const uint8_t* a, const uint8_t* b) {
  int32_t x, y;
  memcpy(&x, a, 4);
  memcpy(&y, b, 4);
  return _mm_sub_epi16(_mm_cvtepu8_epi16(_mm_cvtsi32_si128(x)),
                       _mm_cvtepu8_epi16(_mm_cvtsi32_si128(y)));
}

// The unnormalised Hadamard transform across n registers, lane by lane.
template <int N>
inline void Butterflies_(__m128i* r) {
  for (int len = 1; len < N; len <<= 1)
    for (int k = 0; k < N; k += 2 * len)
      for (int j = k; j < k + len; ++j) {
        __m128i s = _mm_add_epi16(r[j], r[j + len]);
        __m128i d = _mm_sub_epi16(r[j], r[j + len]);
        r[j] = s;
        r[j + len] = d;
      }
}

inline void Transpose8_(__m128i* r) {
  __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4);
  r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5);
  r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6);
  r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7);
  r[7] = _mm_unpackhi_epi64(b3, b7);
}

inline uint32_t Sum32_(__m128i v) {
  v = _mm_add_epi32(v, _mm_srli_si128(v, 8));
  v = _mm_add_epi32(v, _mm_srli_si128(v, 4));
  return (uint32_t)_mm_cvtsi128_si32(v);
}

}  // namespace

extern "C" {

uint32_t JexHad8x8Sse41_(JEX_BLOCKMETRIC_IMPL_ARGS) {
  __m128i r[8];
  for (int i = 0; i < 8; ++i) r[i] = Row8_(a + (JexSizeT)i * aStride, b + (JexSizeT)i * bStride);
  Butterflies_<8>(r);
  Transpose8_(r);
  Butterflies_<8>(r);
  const __m128i ones = _mm_set1_epi16(1);
  __m128i sum = _mm_setzero_si128();
  for (int i = 0; i < 8; ++i) sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_abs_epi16(r[i]), ones));
  return (Sum32_(sum) + 2) >> 2;
}

uint32_t JexHad4x4Sse41_(JEX_BLOCKMETRIC_IMPL_ARGS) {
  __m128i r[4];
  for (int i = 0; i < 4; ++i) r[i] = Row4_(a + (JexSizeT)i * aStride, b + (JexSizeT)i * bStride);
  Butterflies_<4>(r);
  __m128i t0 = _mm_unpacklo_epi16(r[0], r[1]), t1 = _mm_unpacklo_epi16(r[2], r[3]);
  __m128i u0 = _mm_unpacklo_epi32(t0, t1), u1 = _mm_unpackhi_epi32(t0, t1);
  __m128i c[4] = {u0, _mm_srli_si128(u0, 8), u1, _mm_srli_si128(u1, 8)};
  Butterflies_<4>(c);
  __m128i all = _mm_add_epi16(_mm_abs_epi16(_mm_unpacklo_epi64(c[0], c[1])),
                              _mm_abs_epi16(_mm_unpacklo_epi64(c[2], c[3])));
  // The whole 4x4 sum stays below 16321, so 16-bit lanes would hold it too.
  return (Sum32_(_mm_madd_epi16(all, _mm_set1_epi16(1))) + 1) >> 1;
}
}
