// The blocks' sum of squared differences (and an 8x8 residual's moments).
// The SSE2 form (every x86-64
// target) widens each row's differences to 16 bits, squares and pairs
// them by _mm_madd_epi16 into 32-bit lanes, which hold at most 64 rows x
// 8 pairs x 2 x 255^2 (inside 31 bits) before the lanes are added; other
// targets sum row by row.
#include "jex/video/vp9/codec/encoder/jexvp9encsse.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace {

// Squares of the differences of 8 samples widened to 16 bits, paired.
inline __m128i SquaredPairs(__m128i a16, __m128i b16) {
  const __m128i d = _mm_sub_epi16(a16, b16);
  return _mm_madd_epi16(d, d);
}

// 16 samples of each row from a and b: both halves' squared pairs.
inline __m128i Squares16(const uint8_t* a, const uint8_t* b) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i va = _mm_loadu_si128((const __m128i*)a);
  const __m128i vb = _mm_loadu_si128((const __m128i*)b);
  return _mm_add_epi32(SquaredPairs(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero)),
                       SquaredPairs(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero)));
}

uint32_t LaneSum(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return (uint32_t)_mm_cvtsi128_si32(v);
}

}  // namespace

extern "C" uint32_t JexVp9EncBlockSse_(const uint8_t* a, uint32_t aStride, const uint8_t* b,
                                           uint32_t bStride, uint32_t width, uint32_t rows) {
  const __m128i zero = _mm_setzero_si128();
  __m128i sum = _mm_setzero_si128();
  if (width <= 8) {
    for (uint32_t i = 0; i < rows; ++i, a += aStride, b += bStride) {
      __m128i va, vb;
      if (width == 4) {
        int32_t x, y;
        __builtin_memcpy(&x, a, 4);
        __builtin_memcpy(&y, b, 4);
        va = _mm_cvtsi32_si128(x);
        vb = _mm_cvtsi32_si128(y);
      } else {
        va = _mm_loadl_epi64((const __m128i*)a);
        vb = _mm_loadl_epi64((const __m128i*)b);
      }
      sum = _mm_add_epi32(sum, SquaredPairs(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero)));
    }
    return LaneSum(sum);
  }
  for (uint32_t i = 0; i < rows; ++i, a += aStride, b += bStride)
    for (uint32_t j = 0; j < width; j += 16) sum = _mm_add_epi32(sum, Squares16(a + j, b + j));
  return LaneSum(sum);
}

// Each row's eight differences in 16-bit lanes: summed there (at most 8 x
// 255 per lane) and squared in pairs into 32-bit lanes.
extern "C" void JexVp9EncBlockMoments8x8_(const uint8_t* a, uint32_t aStride, const uint8_t* b,
                                          uint32_t bStride, int32_t* sum, uint32_t* squares) {
  const __m128i zero = _mm_setzero_si128();
  __m128i sums = _mm_setzero_si128(), sq = _mm_setzero_si128();
  for (uint32_t i = 0; i < 8; ++i, a += aStride, b += bStride) {
    const __m128i va = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)a), zero);
    const __m128i vb = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)b), zero);
    const __m128i d = _mm_sub_epi16(va, vb);
    sums = _mm_add_epi16(sums, d);
    sq = _mm_add_epi32(sq, _mm_madd_epi16(d, d));
  }
  *sum = (int32_t)LaneSum(_mm_madd_epi16(sums, _mm_set1_epi16(1)));
  *squares = LaneSum(sq);
}

#else

extern "C" uint32_t JexVp9EncBlockSse_(const uint8_t* a, uint32_t aStride, const uint8_t* b,
                                           uint32_t bStride, uint32_t width, uint32_t rows) {
  uint32_t sse = 0;
  for (uint32_t i = 0; i < rows; ++i, a += aStride, b += bStride)
    for (uint32_t j = 0; j < width; ++j) {
      const int32_t d = (int32_t)a[j] - (int32_t)b[j];
      sse += (uint32_t)(d * d);
    }
  return sse;
}

extern "C" void JexVp9EncBlockMoments8x8_(const uint8_t* a, uint32_t aStride, const uint8_t* b,
                                          uint32_t bStride, int32_t* sum, uint32_t* squares) {
  int32_t s = 0;
  uint32_t q = 0;
  for (uint32_t i = 0; i < 8; ++i, a += aStride, b += bStride)
    for (uint32_t j = 0; j < 8; ++j) {
      const int32_t d = (int32_t)a[j] - (int32_t)b[j];
      s += d;
      q += (uint32_t)(d * d);
    }
  *sum = s;
  *squares = q;
}

#endif
