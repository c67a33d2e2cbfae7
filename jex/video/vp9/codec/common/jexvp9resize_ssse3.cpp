// The exact 2:1 upsampling kernels with byte multiply-adds: the half-pel
// samples of eight (or four, or two) source samples are filtered at once
// with the pair-sum filter of the interpolation kernels and interleaved with
// the source samples they lie between. The bilinear kind is the rounding
// byte average of the two neighbours. Widths 4, 8 and multiples of 16.
#include <string.h>
#include <tmmintrin.h>

#include "jex/video/vp9/codec/common/jexvp9resize_impl.h"
#include "jex/video/vp9/codec/common/jexvp9tables_gen.h"

namespace {

struct Taps_ {
  __m128i t01, t23, t45, t67;
  bool bilinear;
};

inline __m128i Pair_(const int8_t* t, int j) {
  return _mm_set1_epi16((short)(uint16_t)((uint8_t)t[j] | ((uint8_t)t[j + 1] << 8)));
}

inline Taps_ HalfPel_(uint32_t kind) {
  const int8_t* t = JexVp9SubPelFilters8[kind & 3][8];
  return {Pair_(t, 0), Pair_(t, 2), Pair_(t, 4), Pair_(t, 6), (kind & 3) == 3};
}

// Eight filtered samples from the interleaved pairs, packed to bytes.
inline __m128i Combine_(const Taps_& t, __m128i p01, __m128i p23, __m128i p45, __m128i p67) {
  __m128i s01 = _mm_maddubs_epi16(p01, t.t01), s23 = _mm_maddubs_epi16(p23, t.t23);
  __m128i s45 = _mm_maddubs_epi16(p45, t.t45), s67 = _mm_maddubs_epi16(p67, t.t67);
  __m128i sum = _mm_adds_epi16(s01, s67);
  sum = _mm_adds_epi16(sum, _mm_min_epi16(s23, s45));
  sum = _mm_adds_epi16(sum, _mm_max_epi16(s23, s45));
  sum = _mm_srai_epi16(_mm_adds_epi16(sum, _mm_set1_epi16(64)), 7);
  return _mm_packus_epi16(sum, sum);
}

inline __m128i Load4_(const uint8_t* p) {
  int32_t v;
  memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

inline __m128i LoadN_(const uint8_t* p, int n) {
  return n == 16 ? _mm_loadu_si128((const __m128i*)p)
                 : (n == 8 ? _mm_loadl_epi64((const __m128i*)p) : Load4_(p));
}

inline void StoreN_(uint8_t* p, __m128i v, int n) {
  if (n == 16) {
    _mm_storeu_si128((__m128i*)p, v);
  } else if (n == 8) {
    _mm_storel_epi64((__m128i*)p, v);
  } else {
    int32_t w = _mm_cvtsi128_si32(v);
    memcpy(p, &w, 4);
  }
}

// Source samples -3 .. m + 3 around m = 2, 4 or 8 samples at s, in lanes
// 0 .. m + 6, read without passing that footprint.
inline __m128i LoadRow_(const uint8_t* s, int m) {
  __m128i lo = _mm_loadl_epi64((const __m128i*)(s - 3));
  __m128i hi;
  if (m == 8)
    hi = _mm_srli_si128(_mm_loadl_epi64((const __m128i*)(s + 4)), 1);
  else if (m == 4)
    hi = _mm_srli_si128(Load4_(s + 4), 1);
  else
    hi = _mm_cvtsi32_si128(s[5]);
  return _mm_unpacklo_epi64(lo, hi);
}

// 2m outputs of one row from m source samples at s.
inline __m128i Row1to2_(const uint8_t* s, int m, const Taps_& t) {
  __m128i v = LoadRow_(s, m);
  __m128i source = _mm_srli_si128(v, 3);
  __m128i half;
  if (t.bilinear) {
    half = _mm_avg_epu8(source, _mm_srli_si128(v, 4));
  } else {
    const __m128i pairs = _mm_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8);
    auto at = [&](int k) {
      return _mm_shuffle_epi8(v, _mm_add_epi8(pairs, _mm_set1_epi8((char)k)));
    };
    half = Combine_(t, at(0), at(2), at(4), at(6));
  }
  return _mm_unpacklo_epi8(source, half);
}

}  // namespace

void JexVp9ResizeBlockHorizontal1to2Ssse3_(JEX_VP9_RESIZE_1TO2_ARGS) {
  Taps_ t = HalfPel_(kind);
  for (JexSizeT r = 0; r < height; ++r) {
    const uint8_t* s = src + (ptrdiff_t)r * srcStride;
    uint8_t* d = dst + (ptrdiff_t)r * dstStride;
    if (width == 4) {
      StoreN_(d, Row1to2_(s, 2, t), 4);
    } else if (width == 8) {
      StoreN_(d, Row1to2_(s, 4, t), 8);
    } else {
      for (JexSizeT j = 0; j + 16 <= width; j += 16) StoreN_(d + j, Row1to2_(s + j / 2, 8, t), 16);
    }
  }
}

void JexVp9ResizeBlockVertical1to2Ssse3_(JEX_VP9_RESIZE_1TO2_ARGS) {
  Taps_ t = HalfPel_(kind);
  const int n = width == 4 ? 4 : (width == 8 ? 8 : 16);
  for (JexSizeT j = 0; j < height / 2; ++j) {
    const uint8_t* s = src + (ptrdiff_t)j * srcStride;
    uint8_t* even = dst + (ptrdiff_t)(2 * j) * dstStride;
    uint8_t* odd = even + dstStride;
    for (JexSizeT c = 0; c + (JexSizeT)n <= width; c += (JexSizeT)n) {
      auto row = [&](int k) { return LoadN_(s + c + (ptrdiff_t)k * srcStride, n); };
      __m128i self = row(0), half;
      if (t.bilinear) {
        half = _mm_avg_epu8(self, row(1));
      } else {
        __m128i r[8];
        for (int k = 0; k < 8; ++k) r[k] = row(k - 3);
        half = Combine_(t, _mm_unpacklo_epi8(r[0], r[1]), _mm_unpacklo_epi8(r[2], r[3]),
                        _mm_unpacklo_epi8(r[4], r[5]), _mm_unpacklo_epi8(r[6], r[7]));
        if (n == 16) {
          __m128i hi = Combine_(t, _mm_unpackhi_epi8(r[0], r[1]), _mm_unpackhi_epi8(r[2], r[3]),
                                _mm_unpackhi_epi8(r[4], r[5]), _mm_unpackhi_epi8(r[6], r[7]));
          half = _mm_unpacklo_epi64(half, hi);
        }
      }
      StoreN_(even + c, self, n);
      StoreN_(odd + c, half, n);
    }
  }
}
