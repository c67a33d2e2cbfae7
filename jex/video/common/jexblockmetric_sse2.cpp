// SSE2 forms of the SAD and SSD kernels: SAD through the byte-wise
// absolute-difference sums, SSD by widening to 16 bits and multiply-adding
// pairs into 32-bit lanes, one row per step; the averaging kernels through
// the byte-average instruction, which rounds halves up as the portable forms
// do.
#include <emmintrin.h>
#include <string.h>

#include "jex/video/common/jexblockmetric_impl.h"

namespace {

// Up to 16 bytes of a row into the low lanes.
template <uint32_t W>
inline __m128i Load_(const uint8_t* p) {
  if constexpr (W >= 16) {
    return _mm_loadu_si128((const __m128i*)p);
  } else if constexpr (W == 8) {
    return _mm_loadl_epi64((const __m128i*)p);
  } else {
    int32_t v;
    memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
  }
}

// The two 64-bit halves of a byte-difference sum.
inline uint32_t Fold_(__m128i v) {
  return (uint32_t)(_mm_cvtsi128_si32(v) + _mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
}

// The four 32-bit lanes, wrapping modulo 2^32.
inline uint32_t Sum32_(__m128i v) {
  v = _mm_add_epi32(v, _mm_srli_si128(v, 8));
  v = _mm_add_epi32(v, _mm_srli_si128(v, 4));
  return (uint32_t)_mm_cvtsi128_si32(v);
}

// Two rows of 8 bytes in one register.
inline __m128i LoadTwo8_(const uint8_t* p, uint32_t stride) {
  return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64((const __m128i*)p)),
                                       (const double*)(p + stride)));
}

template <uint32_t W, uint32_t H>
uint32_t Sad_(JEX_BLOCKMETRIC_IMPL_ARGS) {
  constexpr uint32_t kStep = W < 16 ? W : 16;
  __m128i sum = _mm_setzero_si128();
  if constexpr (W == 8 && H % 2 == 0) {
    // Width 8: two rows per difference sum.
    for (uint32_t r = 0; r < H; r += 2, a += 2 * aStride, b += 2 * bStride)
      sum = _mm_add_epi64(sum, _mm_sad_epu8(LoadTwo8_(a, aStride), LoadTwo8_(b, bStride)));
    return Fold_(sum);
  }
  for (uint32_t r = 0; r < H; ++r, a += aStride, b += bStride)
    for (uint32_t c = 0; c < W; c += kStep) {
      sum = _mm_add_epi64(sum, _mm_sad_epu8(Load_<kStep>(a + c), Load_<kStep>(b + c)));
    }
  return (uint32_t)(_mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_srli_si128(sum, 8)));
}

template <uint32_t W, uint32_t H>
uint32_t Ssd_(JEX_BLOCKMETRIC_IMPL_ARGS) {
  constexpr uint32_t kStep = W < 16 ? W : 16;
  const __m128i zero = _mm_setzero_si128();
  __m128i sum = zero;
  for (uint32_t r = 0; r < H; ++r, a += aStride, b += bStride)
    for (uint32_t c = 0; c < W; c += kStep) {
      __m128i x = Load_<kStep>(a + c), y = Load_<kStep>(b + c);
      __m128i d0 = _mm_sub_epi16(_mm_unpacklo_epi8(x, zero), _mm_unpacklo_epi8(y, zero));
      sum = _mm_add_epi32(sum, _mm_madd_epi16(d0, d0));
      if constexpr (kStep == 16) {
        __m128i d1 = _mm_sub_epi16(_mm_unpackhi_epi8(x, zero), _mm_unpackhi_epi8(y, zero));
        sum = _mm_add_epi32(sum, _mm_madd_epi16(d1, d1));
      }
    }
  sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 8));
  sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 4));
  return (uint32_t)_mm_cvtsi128_si32(sum);
}

}  // namespace

extern "C" {

uint32_t JexSad16x1_x16Sse2_(const uint8_t* row, const uint8_t* candidates, uint32_t* out) {
  __m128i x = _mm_loadu_si128((const __m128i*)row);
  for (int k = 0; k < 16; ++k) out[k] = Fold_(_mm_sad_epu8(x, Load_<16>(candidates + 16 * k)));
  return 0;
}

uint32_t JexSad16x1_x9Sse2_(const uint8_t* row, const uint8_t* candidates, uint32_t* out) {
  __m128i x = _mm_loadu_si128((const __m128i*)row);
  for (int k = 0; k < 9; ++k) out[k] = Fold_(_mm_sad_epu8(x, Load_<16>(candidates + 16 * k)));
  return 0;
}

uint32_t JexSad4x1Sse2_(const uint8_t* a, const uint8_t* b) {
  return (uint32_t)_mm_cvtsi128_si32(_mm_sad_epu8(Load_<4>(a), Load_<4>(b)));
}

uint32_t JexSad16x16Uint8WithUint8Int16Sse2_(JEX_BLOCKMETRIC_RESIDUAL_ARGS) {
  const __m128i zero = _mm_setzero_si128();
  __m128i sum = zero;
  for (int r = 0; r < 16; ++r, a += aStride, b += bStride, s += sStride) {
    __m128i x = Load_<16>(a), y = Load_<16>(b);
    __m128i s0 = _mm_loadu_si128((const __m128i*)s), s1 = _mm_loadu_si128((const __m128i*)(s + 8));
    __m128i v0 = _mm_sub_epi16(_mm_add_epi16(_mm_unpacklo_epi8(y, zero), s0),
                               _mm_unpacklo_epi8(x, zero));
    __m128i v1 = _mm_sub_epi16(_mm_add_epi16(_mm_unpackhi_epi8(y, zero), s1),
                               _mm_unpackhi_epi8(x, zero));
    // Magnitudes as unsigned 16-bit numbers (-32768 gives 32768).
    v0 = _mm_max_epi16(v0, _mm_sub_epi16(zero, v0));
    v1 = _mm_max_epi16(v1, _mm_sub_epi16(zero, v1));
    sum = _mm_add_epi32(sum, _mm_add_epi32(_mm_unpacklo_epi16(v0, zero), _mm_unpackhi_epi16(v0, zero)));
    sum = _mm_add_epi32(sum, _mm_add_epi32(_mm_unpacklo_epi16(v1, zero), _mm_unpackhi_epi16(v1, zero)));
  }
  return Sum32_(sum);
}

uint32_t JexSsdWxHInt16Sse2_(const int16_t* a, uint32_t aStride, const int16_t* b,
                             uint32_t bStride, uint32_t width, uint32_t height) {
  uint32_t rows;
  if (width == 4 || width == 8 || width == 16) {
    rows = width;
  } else if (width == 32) {
    rows = height;
  } else {
    return 0;
  }
  // The saturating difference keeps its order, so limiting it afterwards
  // gives the limit of the exact difference.
  const __m128i low = _mm_set1_epi16(-4096), high = _mm_set1_epi16(4095);
  __m128i sum = _mm_setzero_si128();
  for (uint32_t r = 0; r < rows; ++r, a += aStride, b += bStride) {
    for (uint32_t c = 0; c < width; c += 8) {
      __m128i x, y;
      if (width == 4) {
        x = _mm_loadl_epi64((const __m128i*)a);
        y = _mm_loadl_epi64((const __m128i*)b);
      } else {
        x = _mm_loadu_si128((const __m128i*)(a + c));
        y = _mm_loadu_si128((const __m128i*)(b + c));
      }
      __m128i d = _mm_min_epi16(_mm_max_epi16(_mm_subs_epi16(x, y), low), high);
      if (width == 4) d = _mm_unpacklo_epi64(d, _mm_setzero_si128());
      sum = _mm_add_epi32(sum, _mm_madd_epi16(d, d));
    }
  }
  return Sum32_(sum);
}

void JexAverageSse2_(const uint8_t* a, const uint8_t* b, uint32_t stride, uint8_t* dst,
                     uint32_t dstStride, uint32_t width, uint32_t height) {
  if (width != 16 && width != 8 && width != 4) {
    JexAveragePortable_(a, b, stride, dst, dstStride, width, height);
    return;
  }
  for (uint32_t r = 0; r < height; ++r, a += stride, b += stride, dst += dstStride) {
    if (width == 16) {
      _mm_storeu_si128((__m128i*)dst, _mm_avg_epu8(Load_<16>(a), Load_<16>(b)));
    } else if (width == 8) {
      _mm_storel_epi64((__m128i*)dst, _mm_avg_epu8(Load_<8>(a), Load_<8>(b)));
    } else {
      int32_t v = _mm_cvtsi128_si32(_mm_avg_epu8(Load_<4>(a), Load_<4>(b)));
      memcpy(dst, &v, 4);
    }
  }
}

uint32_t JexAverageThenSadSse2_(const uint8_t* a, uint32_t aStride, const uint8_t* b,
                                uint32_t bStride, const uint8_t* c, uint32_t cStride,
                                uint32_t width, uint32_t height) {
  if (width != 16 && width != 8 && width != 4)
    return JexAverageThenSadPortable_(a, aStride, b, bStride, c, cStride, width, height);
  __m128i sum = _mm_setzero_si128();
  for (uint32_t r = 0; r < height; ++r, a += aStride, b += bStride, c += cStride) {
    __m128i avg, ref;
    if (width == 16) {
      avg = _mm_avg_epu8(Load_<16>(a), Load_<16>(b));
      ref = Load_<16>(c);
    } else if (width == 8) {
      avg = _mm_avg_epu8(Load_<8>(a), Load_<8>(b));
      ref = Load_<8>(c);
    } else {
      avg = _mm_avg_epu8(Load_<4>(a), Load_<4>(b));
      ref = Load_<4>(c);
    }
    sum = _mm_add_epi64(sum, _mm_sad_epu8(avg, ref));
  }
  return Fold_(sum);
}

uint32_t JexAbsDiffSumSse2_(const uint8_t* a, uint64_t aStride, const uint8_t* b,
                            uint64_t bStride, uint64_t width, uint64_t height) {
  if (width == 0 || width % 8 != 0)
    return JexAbsDiffSumPortable_(a, aStride, b, bStride, width, height);
  // Each block's sum as its bytes' absolute differences from zero, eight
  // at a time (the 64-bit lanes wrap modulo 2^32 on folding, as the
  // portable sums do).
  const __m128i zero = _mm_setzero_si128();
  __m128i sumA = zero, sumB = zero;
  for (uint64_t r = 0; r < height; ++r, a += aStride, b += bStride) {
    uint64_t c = 0;
    for (; c + 16 <= width; c += 16) {
      sumA = _mm_add_epi64(sumA, _mm_sad_epu8(Load_<16>(a + c), zero));
      sumB = _mm_add_epi64(sumB, _mm_sad_epu8(Load_<16>(b + c), zero));
    }
    if (c < width) {
      sumA = _mm_add_epi64(sumA, _mm_sad_epu8(Load_<8>(a + c), zero));
      sumB = _mm_add_epi64(sumB, _mm_sad_epu8(Load_<8>(b + c), zero));
    }
  }
  const uint32_t x = Fold_(sumA), y = Fold_(sumB);
  return x > y ? x - y : y - x;
}

#define JEX_BLOCKMETRIC_DEFINE(w, h)                            \
  uint32_t JexSad##w##x##h##Sse2_(JEX_BLOCKMETRIC_IMPL_ARGS) { \
    return Sad_<w, h>(a, aStride, b, bStride);                  \
  }                                                             \
  uint32_t JexSsd##w##x##h##Sse2_(JEX_BLOCKMETRIC_IMPL_ARGS) { \
    return Ssd_<w, h>(a, aStride, b, bStride);                  \
  }
JEX_BLOCKMETRIC_SIZE_LIST(JEX_BLOCKMETRIC_DEFINE)
#undef JEX_BLOCKMETRIC_DEFINE
}
