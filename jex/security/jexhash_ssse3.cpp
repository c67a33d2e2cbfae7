// SHA-1 block routine whose message schedule is computed with SSSE3 byte
// shuffles; the rounds are the portable ones.
#include <immintrin.h>

#include "jex/security/jexsecurity.h"
#include "jex/security/jexsecurity_impl.h"

namespace {

// The message schedule four words at a time: W[t..t+3] from the previous
// sixteen, with the last lane patched for its dependency on W[t].
void Sha1Ssse3_(uint32_t* chain, const uint8_t* data, JexSizeT length) {
  const uint32_t* kSha1K = JexSha1RoundConstants();
  const __m128i swap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  alignas(16) uint32_t wk[80];
  for (; length >= 64; length -= 64, data += 64) {
    __m128i w[20];
    for (int g = 0; g < 4; ++g)
      w[g] = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(data + 16 * g)), swap);
    for (int g = 4; g < 20; ++g) {
      __m128i x = _mm_srli_si128(w[g - 1], 4);             // W[t-3], W[t-2], W[t-1], 0
      __m128i z = _mm_alignr_epi8(w[g - 3], w[g - 4], 8);  // W[t-14..t-11]
      __m128i v = _mm_xor_si128(_mm_xor_si128(x, w[g - 2]), _mm_xor_si128(z, w[g - 4]));
      __m128i r = _mm_or_si128(_mm_slli_epi32(v, 1), _mm_srli_epi32(v, 31));
      __m128i fix = _mm_slli_si128(v, 12);
      fix = _mm_or_si128(_mm_slli_epi32(fix, 2), _mm_srli_epi32(fix, 30));
      w[g] = _mm_xor_si128(r, fix);
    }
    for (int g = 0; g < 20; ++g)
      _mm_store_si128((__m128i*)(wk + 4 * g),
                      _mm_add_epi32(w[g], _mm_set1_epi32((int)kSha1K[g / 5])));
    JexSha1Rounds(chain, wk);
    for (int g = 0; g < 20; ++g) w[g] = _mm_setzero_si128();
  }
  JexSecurityClearMemory(wk, sizeof(wk));
}

}  // namespace

const JexHashRoutine g_jexSha1Ssse3 = {.block = Sha1Ssse3_, .name = "ssse3"};
