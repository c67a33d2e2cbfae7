// SSSE3 forms of the packed YCbCr kernels: byte shuffles gather luma, Cb
// and Cr directly; chroma rows averaged with the rounded byte average.
#include <tmmintrin.h>

#include "jex/video/common/jexpackedyuvtoi420_x86_impl.h"

namespace {

// Shuffles of one 16-byte half (4 pixel pairs): luma into the low 8 bytes,
// Cb into bytes 0-3 and Cr into bytes 4-7.
template <bool lumaOdd>
inline void Step422Ssse3_(const uint8_t* a, const uint8_t* b, uint8_t* la, uint8_t* lb,
                          uint8_t* u, uint8_t* v) {
  const __m128i lumaShuffle =
      lumaOdd ? _mm_setr_epi8(1, 3, 5, 7, 9, 11, 13, 15, -1, -1, -1, -1, -1, -1, -1, -1)
              : _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i chromaShuffle =
      lumaOdd ? _mm_setr_epi8(0, 4, 8, 12, 2, 6, 10, 14, -1, -1, -1, -1, -1, -1, -1, -1)
              : _mm_setr_epi8(1, 5, 9, 13, 3, 7, 11, 15, -1, -1, -1, -1, -1, -1, -1, -1);
  __m128i a0 = _mm_loadu_si128((const __m128i*)a), a1 = _mm_loadu_si128((const __m128i*)(a + 16));
  __m128i b0 = _mm_loadu_si128((const __m128i*)b), b1 = _mm_loadu_si128((const __m128i*)(b + 16));
  auto luma = [&](__m128i x, __m128i y) {
    return _mm_unpacklo_epi64(_mm_shuffle_epi8(x, lumaShuffle), _mm_shuffle_epi8(y, lumaShuffle));
  };
  _mm_storeu_si128((__m128i*)la, luma(a0, a1));
  _mm_storeu_si128((__m128i*)lb, luma(b0, b1));
  __m128i c0 = _mm_shuffle_epi8(_mm_avg_epu8(a0, b0), chromaShuffle);
  __m128i c1 = _mm_shuffle_epi8(_mm_avg_epu8(a1, b1), chromaShuffle);
  __m128i c = _mm_unpacklo_epi32(c0, c1);  // Cb 0-3, Cb 4-7, Cr 0-3, Cr 4-7
  _mm_storel_epi64((__m128i*)u, c);
  _mm_storel_epi64((__m128i*)v, _mm_srli_si128(c, 8));
}

inline void SplitSsse3_(const uint8_t* c, uint8_t* u, uint8_t* v) {
  const __m128i split = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  __m128i x = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)c), split);
  _mm_storel_epi64((__m128i*)u, x);
  _mm_storel_epi64((__m128i*)v, _mm_srli_si128(x, 8));
}

}  // namespace

void JexYUY2ToI420Ssse3_(JEX_RGBTOI420_ARGS) {
  X86Packed422_(JEX_PACKED_X86_PASS_, kX86Yuy2, Step422Ssse3_<false>);
}
void JexUYVYToI420Ssse3_(JEX_RGBTOI420_ARGS) {
  X86Packed422_(JEX_PACKED_X86_PASS_, kX86Uyvy, Step422Ssse3_<true>);
}
void JexM420ToI420Ssse3_(JEX_RGBTOI420_ARGS) { X86M420_(JEX_PACKED_X86_PASS_, SplitSsse3_); }
