// SSE2 forms of the packed YCbCr kernels: luma and chroma by masks, shifts
// and saturating packs, chroma rows averaged with the rounded byte average.
#include <emmintrin.h>

#include "jex/video/common/jexpackedyuvtoi420_x86_impl.h"

namespace {

// lumaOdd: the luma samples sit in the odd bytes (UYVY) rather than the even.
template <bool lumaOdd>
inline void Step422Sse2_(const uint8_t* a, const uint8_t* b, uint8_t* la, uint8_t* lb, uint8_t* u,
                         uint8_t* v) {
  const __m128i low = _mm_set1_epi16(0x00FF);
  __m128i a0 = _mm_loadu_si128((const __m128i*)a), a1 = _mm_loadu_si128((const __m128i*)(a + 16));
  __m128i b0 = _mm_loadu_si128((const __m128i*)b), b1 = _mm_loadu_si128((const __m128i*)(b + 16));
  auto luma = [&](__m128i x) { return lumaOdd ? _mm_srli_epi16(x, 8) : _mm_and_si128(x, low); };
  auto chroma = [&](__m128i x) { return lumaOdd ? _mm_and_si128(x, low) : _mm_srli_epi16(x, 8); };
  _mm_storeu_si128((__m128i*)la, _mm_packus_epi16(luma(a0), luma(a1)));
  _mm_storeu_si128((__m128i*)lb, _mm_packus_epi16(luma(b0), luma(b1)));
  // Cb Cr pairs of the 8 pixel pairs, then split into the two planes.
  __m128i c = _mm_packus_epi16(chroma(_mm_avg_epu8(a0, b0)), chroma(_mm_avg_epu8(a1, b1)));
  __m128i cb = _mm_and_si128(c, low), cr = _mm_srli_epi16(c, 8);
  _mm_storel_epi64((__m128i*)u, _mm_packus_epi16(cb, cb));
  _mm_storel_epi64((__m128i*)v, _mm_packus_epi16(cr, cr));
}

inline void SplitSse2_(const uint8_t* c, uint8_t* u, uint8_t* v) {
  const __m128i low = _mm_set1_epi16(0x00FF);
  __m128i x = _mm_loadu_si128((const __m128i*)c);
  __m128i cb = _mm_and_si128(x, low), cr = _mm_srli_epi16(x, 8);
  _mm_storel_epi64((__m128i*)u, _mm_packus_epi16(cb, cb));
  _mm_storel_epi64((__m128i*)v, _mm_packus_epi16(cr, cr));
}

}  // namespace

void JexYUY2ToI420Sse2_(JEX_RGBTOI420_ARGS) {
  X86Packed422_(JEX_PACKED_X86_PASS_, kX86Yuy2, Step422Sse2_<false>);
}
void JexUYVYToI420Sse2_(JEX_RGBTOI420_ARGS) {
  X86Packed422_(JEX_PACKED_X86_PASS_, kX86Uyvy, Step422Sse2_<true>);
}
void JexM420ToI420Sse2_(JEX_RGBTOI420_ARGS) { X86M420_(JEX_PACKED_X86_PASS_, SplitSse2_); }
