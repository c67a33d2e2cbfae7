// AVX2 forms of the 32- and 64-wide SAD kernels: 32 bytes of a row per step
// through the byte-wise absolute-difference sums.
#include <immintrin.h>

#include "jex/video/common/jexblockmetric_impl.h"

namespace {

template <uint32_t W, uint32_t H>
uint32_t Sad_(JEX_BLOCKMETRIC_IMPL_ARGS) {
  __m256i sum = _mm256_setzero_si256();
  for (uint32_t r = 0; r < H; ++r, a += aStride, b += bStride)
    for (uint32_t c = 0; c < W; c += 32) {
      __m256i x = _mm256_loadu_si256((const __m256i*)(a + c));
      __m256i y = _mm256_loadu_si256((const __m256i*)(b + c));
      sum = _mm256_add_epi64(sum, _mm256_sad_epu8(x, y));
    }
  __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  return (uint32_t)(_mm_cvtsi128_si32(half) + _mm_cvtsi128_si32(_mm_srli_si128(half, 8)));
}

}  // namespace

extern "C" {
#define JEX_BLOCKMETRIC_DEFINE(w, h)                            \
  uint32_t JexSad##w##x##h##Avx2_(JEX_BLOCKMETRIC_IMPL_ARGS) { \
    return Sad_<w, h>(a, aStride, b, bStride);                  \
  }
JEX_BLOCKMETRIC_WIDE_LIST(JEX_BLOCKMETRIC_DEFINE)
#undef JEX_BLOCKMETRIC_DEFINE
}
