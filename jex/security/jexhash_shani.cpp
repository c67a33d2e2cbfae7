// SHA-1 and SHA-256 block routines on the processor's SHA instructions.
#include <immintrin.h>

#include "jex/security/jexsecurity.h"
#include "jex/security/jexsecurity_impl.h"

namespace {

// Compresses SHA-1 and SHA-256 blocks with the processor's SHA instructions, four and two rounds
// at a time. Both routines rearrange the chain words once into the lane order the instructions
// expect, keep them in registers across blocks and restore memory order at the end, so chain is
// written only after the last block. Nothing here probes the processor: SHA, SSSE3 and SSE4.1 must
// be present before either routine is called. The round selector is a template argument because
// the instruction takes it as an immediate.
template <int F>
inline __m128i Sha1Rounds4_(__m128i abcd, __m128i e) {
  return _mm_sha1rnds4_epu32(abcd, e, F);
}

void Sha1Ni_(uint32_t* chain, const uint8_t* data, JexSizeT length) {
  // Reverses all 16 bytes, which makes the words big-endian and also puts the first word in the
  // top lane, next to A.
  const __m128i swap = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  // A in the top lane, E in the top lane of its own register.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i*)chain), 0x1B);
  __m128i e0 = _mm_set_epi32((int)chain[4], 0, 0, 0);
  for (; length >= 64; length -= 64, data += 64) {
    __m128i abcdSaved = abcd, eSaved = e0;
    // w[g] holds W[4g] to W[4g+3] without round constants, which the round instruction adds
    // itself. The msg2 step also covers the last word's need for the first of its own group, as
    // W[19] needs W[16].
    __m128i w[20];
    for (int g = 0; g < 4; ++g)
      w[g] = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(data + 16 * g)), swap);
#pragma GCC unroll 16
    for (int g = 4; g < 20; ++g)
      w[g] = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(w[g - 4], w[g - 3]), w[g - 2]),
                                w[g - 1]);
    __m128i e = _mm_add_epi32(e0, w[0]);
    __m128i previous = abcd;
#pragma GCC unroll 20
    for (int g = 0; g < 20; ++g) {
      // A from before these four rounds, rotated left by 30, is E after them, so the next E is
      // derived from this copy.
      previous = abcd;
      if (g < 5)
        abcd = Sha1Rounds4_<0>(abcd, e);
      else if (g < 10)
        abcd = Sha1Rounds4_<1>(abcd, e);
      else if (g < 15)
        abcd = Sha1Rounds4_<2>(abcd, e);
      else
        abcd = Sha1Rounds4_<3>(abcd, e);
      // The last group has no successor, and w[20] would lie past the array; E is added to its
      // saved value after the loop instead.
      if (g < 19) e = _mm_sha1nexte_epu32(previous, w[g + 1]);
    }
    e0 = _mm_sha1nexte_epu32(previous, eSaved);
    abcd = _mm_add_epi32(abcd, abcdSaved);
  }
  _mm_storeu_si128((__m128i*)chain, _mm_shuffle_epi32(abcd, 0x1B));
  chain[4] = (uint32_t)_mm_extract_epi32(e0, 3);
}

void Sha256Ni_(uint32_t* chain, const uint8_t* data, JexSizeT length) {
  // Swaps bytes within each word only, so the first word stays in the lowest lane, unlike in the
  // SHA-1 routine.
  const __m128i swap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  const uint32_t* k = JexSha256RoundConstants();
  // The round instruction wants ABEF and CDGH; the letters at the right name the lanes from top to
  // bottom.
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i*)chain), 0xB1);           // CDAB
  __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i*)(chain + 4)), 0x1B);  // EFGH
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);                                        // ABEF
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);                                             // CDGH
  for (; length >= 64; length -= 64, data += 64) {
    __m128i saved0 = state0, saved1 = state1;
    __m128i w[16];
    for (int g = 0; g < 4; ++g)
      w[g] = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(data + 16 * g)), swap);
#pragma GCC unroll 16
    for (int g = 0; g < 16; ++g) {
      if (g >= 4)
        w[g] = _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(w[g - 4], w[g - 3]),
                                                  _mm_alignr_epi8(w[g - 1], w[g - 2], 4)),
                                    w[g - 1]);
      __m128i msg = _mm_add_epi32(w[g], _mm_loadu_si128((const __m128i*)(k + 4 * g)));
      // Uses the low two words of msg for two rounds and yields the new ABEF, while the old ABEF
      // becomes CDGH. The next line therefore swaps the roles and brings down the upper two words;
      // the order of the two cannot change.
      state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
      state0 = _mm_sha256rnds2_epu32(state0, state1, _mm_shuffle_epi32(msg, 0x0E));
    }
    state0 = _mm_add_epi32(state0, saved0);
    state1 = _mm_add_epi32(state1, saved1);
  }
  tmp = _mm_shuffle_epi32(state0, 0x1B);        // FEBA
  state1 = _mm_shuffle_epi32(state1, 0xB1);     // DCHG
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);  // DCBA
  state1 = _mm_alignr_epi8(state1, tmp, 8);     // HGFE
  _mm_storeu_si128((__m128i*)chain, state0);
  _mm_storeu_si128((__m128i*)(chain + 4), state1);
}

}  // namespace

const JexHashRoutine g_jexSha1Ni = {.block = Sha1Ni_, .name = "shani"};
const JexHashRoutine g_jexSha256Ni = {.block = Sha256Ni_, .name = "shani"};
