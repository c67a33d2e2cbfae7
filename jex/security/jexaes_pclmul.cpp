// GHASH with carry-less multiplication (eight blocks per reduction); only
// 128-bit registers are used.
#include <immintrin.h>
#include <string.h>

#include "jex/security/jexaes.h"
#include "jex/security/jexsecurity.h"
#include "jex/security/jexsecurity_impl.h"

namespace {

// GHASH on byte-reversed blocks: a block loaded with its bytes reversed
// holds the field element with x^0 in the top bit, so carry-less products
// followed by a one-bit left shift give the reflected product, which the
// reduction folds modulo x^128 + x^7 + x^2 + x + 1.
// Work area: accumulator, H^1..H^8, then for each power (hi ^ lo) in its
// low 64 bits (the Karatsuba middle factor); all byte-reversed.
struct GhashClmulWork {
  __m128i acc;
  __m128i h[8];
  __m128i hk[8];
};
static_assert(sizeof(GhashClmulWork) <= JEX_GHASH_WORK_SIZE, "work area");

inline __m128i Reduce_(__m128i lo, __m128i hi, __m128i mid) {
  mid = _mm_xor_si128(mid, _mm_xor_si128(lo, hi));
  __m128i t3 = _mm_xor_si128(lo, _mm_slli_si128(mid, 8));
  __m128i t6 = _mm_xor_si128(hi, _mm_srli_si128(mid, 8));
  // [t6:t3] <<= 1
  __m128i t7 = _mm_srli_epi32(t3, 31);
  __m128i t8 = _mm_srli_epi32(t6, 31);
  t3 = _mm_slli_epi32(t3, 1);
  t6 = _mm_slli_epi32(t6, 1);
  __m128i t9 = _mm_srli_si128(t7, 12);
  t8 = _mm_slli_si128(t8, 4);
  t7 = _mm_slli_si128(t7, 4);
  t3 = _mm_or_si128(t3, t7);
  t6 = _mm_or_si128(_mm_or_si128(t6, t8), t9);
  // Reduction.
  t7 = _mm_xor_si128(_mm_xor_si128(_mm_slli_epi32(t3, 31), _mm_slli_epi32(t3, 30)),
                     _mm_slli_epi32(t3, 25));
  t8 = _mm_srli_si128(t7, 4);
  t7 = _mm_slli_si128(t7, 12);
  t3 = _mm_xor_si128(t3, t7);
  __m128i t2 = _mm_xor_si128(_mm_xor_si128(_mm_srli_epi32(t3, 1), _mm_srli_epi32(t3, 2)),
                             _mm_srli_epi32(t3, 7));
  t2 = _mm_xor_si128(t2, t8);
  t3 = _mm_xor_si128(t3, t2);
  return _mm_xor_si128(t6, t3);
}

inline __m128i KaratsubaFactor_(__m128i h) { return _mm_xor_si128(h, _mm_shuffle_epi32(h, 0x4E)); }

inline void MulAdd_(__m128i x, __m128i h, __m128i hk, __m128i& lo, __m128i& hi, __m128i& mid) {
  lo = _mm_xor_si128(lo, _mm_clmulepi64_si128(x, h, 0x00));
  hi = _mm_xor_si128(hi, _mm_clmulepi64_si128(x, h, 0x11));
  mid = _mm_xor_si128(mid, _mm_clmulepi64_si128(KaratsubaFactor_(x), hk, 0x00));
}

__m128i Multiply_(__m128i a, __m128i b) {
  __m128i lo = _mm_setzero_si128(), hi = lo, mid = lo;
  MulAdd_(a, b, KaratsubaFactor_(b), lo, hi, mid);
  return Reduce_(lo, hi, mid);
}

void GhashClmulSetup_(uint8_t* work, const uint8_t* hashKey) {
  const __m128i swap = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  GhashClmulWork* w = (GhashClmulWork*)work;
  __m128i h = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)hashKey), swap);
  w->acc = _mm_setzero_si128();
  w->h[0] = h;
  for (int i = 1; i < 8; ++i) w->h[i] = Multiply_(w->h[i - 1], h);
  for (int i = 0; i < 8; ++i) w->hk[i] = KaratsubaFactor_(w->h[i]);
}

void GhashClmulAbsorb_(uint8_t* work, const uint8_t* data, JexSizeT blocks) {
  const __m128i swap = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  GhashClmulWork* w = (GhashClmulWork*)work;
  __m128i acc = w->acc;
  const __m128i* p = (const __m128i*)data;
  while (blocks > 0) {
    JexSizeT n = blocks >= 8 ? 8 : blocks;
    __m128i lo = _mm_setzero_si128(), hi = lo, mid = lo;
    __m128i x = _mm_xor_si128(acc, _mm_shuffle_epi8(_mm_loadu_si128(p), swap));
    MulAdd_(x, w->h[n - 1], w->hk[n - 1], lo, hi, mid);
    if (n == 8) {
#pragma GCC unroll 7
      for (int i = 1; i < 8; ++i)
        MulAdd_(_mm_shuffle_epi8(_mm_loadu_si128(p + i), swap), w->h[7 - i], w->hk[7 - i], lo, hi,
                mid);
    } else {
      for (JexSizeT i = 1; i < n; ++i)
        MulAdd_(_mm_shuffle_epi8(_mm_loadu_si128(p + i), swap), w->h[n - 1 - i], w->hk[n - 1 - i],
                lo, hi, mid);
    }
    acc = Reduce_(lo, hi, mid);
    p += n;
    blocks -= n;
  }
  w->acc = acc;
}

void GhashClmulRead_(const uint8_t* work, uint8_t* output) {
  const __m128i swap = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const GhashClmulWork* w = (const GhashClmulWork*)work;
  _mm_storeu_si128((__m128i*)output, _mm_shuffle_epi8(w->acc, swap));
}

}  // namespace

const JexGhashRoutines g_jexGhashClmul = {.setup = GhashClmulSetup_,
                                          .absorb = GhashClmulAbsorb_,
                                          .read = GhashClmulRead_,
                                          .name = "clmul"};
