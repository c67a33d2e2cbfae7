// SSE2 forms of the SAD and SSD kernels: SAD through the byte-wise
// absolute-difference sums, SSD by widening to 16 bits and multiply-adding
// pairs into 32-bit lanes, one row per step.
#include <emmintrin.h>
#include <string.h>

#include "jex/video/vp9/codec/common/jexblockmetric_impl.h"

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

template <uint32_t W, uint32_t H>
uint32_t Sad_(JEX_BLOCKMETRIC_IMPL_ARGS) {
  constexpr uint32_t kStep = W < 16 ? W : 16;
  __m128i sum = _mm_setzero_si128();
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

void JexSad16x1_x16Sse2_(const uint8_t* block, const uint8_t* candidates, uint32_t* sads) {
  __m128i x = _mm_loadu_si128((const __m128i*)block);
  for (int k = 0; k < 16; ++k) {
    __m128i s = _mm_sad_epu8(x, _mm_loadu_si128((const __m128i*)(candidates + 16 * k)));
    sads[k] = (uint32_t)(_mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8)));
  }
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
