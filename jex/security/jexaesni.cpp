// Processor-instruction implementations: AES with the AES round
// instructions (eight blocks in flight in counter mode) and GHASH with
// carry-less multiplication (eight blocks per reduction). Only 128-bit
// registers are used.
#include <immintrin.h>
#include <string.h>

#include "jex/security/jexaes.h"
#include "jex/security/jexsecurity.h"
#include "jex/security/jexsecurity_impl.h"

// Lets the compiler emit these instructions in the marked functions alone, without enabling them
// for the whole file. The functions may only be called on a processor that has them.
#define JEX_TARGET_AES __attribute__((target("aes,sse2,ssse3")))
// The helpers that use the intrinsics carry the attribute too, since an intrinsic cannot be
// inlined into a function without its target. SSSE3 is there for the byte shuffle.
#define JEX_TARGET_CLMUL __attribute__((target("pclmul,sse2,ssse3")))

namespace {

// SubWord(RotWord(w)) ^ Rcon for the word w (FIPS byte order in memory).
JEX_TARGET_AES uint32_t SubRotWord_(uint32_t w, int round) {
  __m128i x = _mm_set_epi32(0, 0, (int)w, 0);
  __m128i r;
  // A switch rather than a computed constant, because the instruction encodes it as an immediate.
  switch (round) {
    case 0: r = _mm_aeskeygenassist_si128(x, 0x01); break;
    case 1: r = _mm_aeskeygenassist_si128(x, 0x02); break;
    case 2: r = _mm_aeskeygenassist_si128(x, 0x04); break;
    case 3: r = _mm_aeskeygenassist_si128(x, 0x08); break;
    case 4: r = _mm_aeskeygenassist_si128(x, 0x10); break;
    case 5: r = _mm_aeskeygenassist_si128(x, 0x20); break;
    case 6: r = _mm_aeskeygenassist_si128(x, 0x40); break;
    case 7: r = _mm_aeskeygenassist_si128(x, 0x80); break;
    case 8: r = _mm_aeskeygenassist_si128(x, 0x1B); break;
    default: r = _mm_aeskeygenassist_si128(x, 0x36); break;
  }
  return (uint32_t)_mm_cvtsi128_si32(_mm_srli_si128(r, 4));
}

// Used only for 32-byte keys, at words 12, 20, 28 and so on, where i % 8 is 4.
JEX_TARGET_AES uint32_t SubWordNi_(uint32_t w) {
  __m128i x = _mm_set_epi32(0, 0, (int)w, 0);
  return (uint32_t)_mm_cvtsi128_si32(_mm_aeskeygenassist_si128(x, 0));
}

JEX_TARGET_AES void ExpandKeyNi_(uint8_t* roundKeys, const uint8_t* key, int keyBytes) {
  int nk = keyBytes / 4;
  int total = 4 * (nk + 7);
  uint32_t w[60];
  memcpy(w, key, (size_t)keyBytes);
  for (int i = nk; i < total; ++i) {
    uint32_t t = w[i - 1];
    if (i % nk == 0)
      t = SubRotWord_(t, i / nk - 1);
    else if (nk > 6 && i % nk == 4)
      t = SubWordNi_(t);
    w[i] = w[i - nk] ^ t;
  }
  // The words were loaded and kept in memory byte order, so they are copied out without a byte
  // swap.
  memcpy(roundKeys, w, (size_t)total * 4);
  JexSecurityClearMemory(w, sizeof(w));
}

JEX_TARGET_AES void EncryptBlockNi_(const uint8_t* rk, int rounds, const uint8_t* in,
                                    uint8_t* out) {
  const __m128i* k = (const __m128i*)rk;
  __m128i s = _mm_xor_si128(_mm_loadu_si128((const __m128i*)in), _mm_load_si128(k));
  for (int r = 1; r < rounds; ++r) s = _mm_aesenc_si128(s, _mm_load_si128(k + r));
  // The last round leaves out the column mix, so it has its own instruction and stays outside the
  // loop.
  s = _mm_aesenclast_si128(s, _mm_load_si128(k + rounds));
  _mm_storeu_si128((__m128i*)out, s);
}

// Takes the schedule from DeriveDecryptNi_, whose first key is the last encryption key, so the
// loop can run forwards.
JEX_TARGET_AES void DecryptBlockNi_(const uint8_t* rk, int rounds, const uint8_t* in,
                                    uint8_t* out) {
  const __m128i* k = (const __m128i*)rk;
  __m128i s = _mm_xor_si128(_mm_loadu_si128((const __m128i*)in), _mm_load_si128(k));
  for (int r = 1; r < rounds; ++r) s = _mm_aesdec_si128(s, _mm_load_si128(k + r));
  s = _mm_aesdeclast_si128(s, _mm_load_si128(k + rounds));
  _mm_storeu_si128((__m128i*)out, s);
}

// Both schedules must be 16-byte aligned. The first and last keys are copied as they are; only
// those between go through the inverse column mix.
JEX_TARGET_AES void DeriveDecryptNi_(uint8_t* dk, const uint8_t* ek, int rounds) {
  const __m128i* e = (const __m128i*)ek;
  __m128i* d = (__m128i*)dk;
  _mm_store_si128(d, _mm_load_si128(e + rounds));
  for (int r = 1; r < rounds; ++r) _mm_store_si128(d + r, _mm_aesimc_si128(_mm_load_si128(e + rounds - r)));
  _mm_store_si128(d + rounds, _mm_load_si128(e));
}

// in and out may be the same buffer, since each block is loaded before its place is overwritten.
// For length 200 it does one batch of eight, then four single blocks, and returns 8 for the tail.
JEX_TARGET_AES uint64_t CtrBulkNi_(const uint8_t* rk, int rounds, uint8_t* counter,
                                   uint8_t* keystream, const uint8_t* in, uint8_t* out,
                                   JexSizeT length) {
  const __m128i* k = (const __m128i*)rk;
  // Reverses all 16 bytes and is its own inverse, so it serves to load the counter and to turn it
  // back.
  const __m128i swap = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  // The counter with its bytes reversed: the last 32 bits are lane 0, so
  // adding to lane 0 increments them modulo 2^32.
  __m128i c = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)counter), swap);
  const __m128i one = _mm_set_epi32(0, 0, 0, 1);
  __m128i k0 = _mm_load_si128(k);
  __m128i kl = _mm_load_si128(k + rounds);
  while (length >= 128) {
    __m128i b[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      // Swaps the counter back to memory order and adds round key 0 in one step; the round loop
      // therefore starts at 1.
      b[i] = _mm_xor_si128(_mm_shuffle_epi8(c, swap), k0);
      c = _mm_add_epi32(c, one);
    }
    for (int r = 1; r < rounds; ++r) {
      __m128i kr = _mm_load_si128(k + r);
#pragma GCC unroll 8
      for (int i = 0; i < 8; ++i) b[i] = _mm_aesenc_si128(b[i], kr);
    }
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      b[i] = _mm_aesenclast_si128(b[i], kl);
      _mm_storeu_si128((__m128i*)out + i,
                       _mm_xor_si128(b[i], _mm_loadu_si128((const __m128i*)in + i)));
    }
    in += 128;
    out += 128;
    length -= 128;
  }
  while (length >= 16) {
    __m128i b = _mm_xor_si128(_mm_shuffle_epi8(c, swap), k0);
    c = _mm_add_epi32(c, one);
    for (int r = 1; r < rounds; ++r) b = _mm_aesenc_si128(b, _mm_load_si128(k + r));
    b = _mm_aesenclast_si128(b, kl);
    _mm_storeu_si128((__m128i*)out, _mm_xor_si128(b, _mm_loadu_si128((const __m128i*)in)));
    in += 16;
    out += 16;
    length -= 16;
  }
  // Written back before the tail, which does not advance it.
  _mm_storeu_si128((__m128i*)counter, _mm_shuffle_epi8(c, swap));
  if (length == 0) return 0;
  __m128i b = _mm_xor_si128(_mm_shuffle_epi8(c, swap), k0);
  for (int r = 1; r < rounds; ++r) b = _mm_aesenc_si128(b, _mm_load_si128(k + r));
  b = _mm_aesenclast_si128(b, kl);
  // The full 16 bytes are stored, although the tail uses only the first length of them.
  _mm_storeu_si128((__m128i*)keystream, b);
  for (JexSizeT i = 0; i < length; ++i) out[i] = (uint8_t)(in[i] ^ keystream[i]);
  return length;
}

// GHASH on byte-reversed blocks: a block loaded with its bytes reversed
// holds the field element with x^0 in the top bit, so carry-less products
// followed by a one-bit left shift give the reflected product, which the
// reduction folds modulo x^128 + x^7 + x^2 + x + 1.
// Work area: accumulator, H^1..H^8, then for each power (hi ^ lo) in its
// low 64 bits (the Karatsuba middle factor); all byte-reversed.
struct GhashClmulWork {
  // The __m128i members need a work area with 16-byte alignment.
  __m128i acc;
  __m128i h[8];
  __m128i hk[8];
};
static_assert(sizeof(GhashClmulWork) <= JEX_GHASH_WORK_SIZE, "work area");

// Turns the three sums of partial products into one 128-bit element. Every step is linear over
// XOR, so the sum of up to eight products needs only one call.
JEX_TARGET_CLMUL inline __m128i Reduce_(__m128i lo, __m128i hi, __m128i mid) {
  mid = _mm_xor_si128(mid, _mm_xor_si128(lo, hi));
  // With lo and hi removed, mid holds the cross terms, which straddle the middle of the 256-bit
  // product: the low half goes to the top of lo, the high half to the bottom of hi.
  __m128i t3 = _mm_xor_si128(lo, _mm_slli_si128(mid, 8));
  __m128i t6 = _mm_xor_si128(hi, _mm_srli_si128(mid, 8));
  // [t6:t3] <<= 1
  __m128i t7 = _mm_srli_epi32(t3, 31);
  // SSE2 has no one-bit shift across 128 bits, so the top bit of each dword is saved here and put
  // into the next dword. t9 carries the bit that crosses from the low register to the high one.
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
  // Must come before the next line overwrites t7: these are the bits that the first folding step
  // leaves for the second.
  t8 = _mm_srli_si128(t7, 4);
  t7 = _mm_slli_si128(t7, 12);
  t3 = _mm_xor_si128(t3, t7);
  // Right shifts by 1, 2 and 7 match the terms x, x^2 and x^7. The left shifts by 31, 30 and 25
  // above supplied the bits that these lose at dword borders.
  __m128i t2 = _mm_xor_si128(_mm_xor_si128(_mm_srli_epi32(t3, 1), _mm_srli_epi32(t3, 2)),
                             _mm_srli_epi32(t3, 7));
  t2 = _mm_xor_si128(t2, t8);
  t3 = _mm_xor_si128(t3, t2);
  return _mm_xor_si128(t6, t3);
}

// 0x4E swaps the 64-bit halves, so both halves of the result hold hi ^ lo; MulAdd_ reads the low
// one.
JEX_TARGET_CLMUL inline __m128i KaratsubaFactor_(__m128i h) {
  return _mm_xor_si128(h, _mm_shuffle_epi32(h, 0x4E));
}

// Adds one unreduced product to the sums with three multiplications instead of four. hk must be
// KaratsubaFactor_(h).
JEX_TARGET_CLMUL inline void MulAdd_(__m128i x, __m128i h, __m128i hk, __m128i& lo, __m128i& hi,
                                     __m128i& mid) {
  lo = _mm_xor_si128(lo, _mm_clmulepi64_si128(x, h, 0x00));
  hi = _mm_xor_si128(hi, _mm_clmulepi64_si128(x, h, 0x11));
  mid = _mm_xor_si128(mid, _mm_clmulepi64_si128(KaratsubaFactor_(x), hk, 0x00));
}

JEX_TARGET_CLMUL __m128i Multiply_(__m128i a, __m128i b) {
  __m128i lo = _mm_setzero_si128(), hi = lo, mid = lo;
  MulAdd_(a, b, KaratsubaFactor_(b), lo, hi, mid);
  return Reduce_(lo, hi, mid);
}

JEX_TARGET_CLMUL void GhashClmulSetup_(uint8_t* work, const uint8_t* hashKey) {
  const __m128i swap = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  GhashClmulWork* w = (GhashClmulWork*)work;
  __m128i h = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)hashKey), swap);
  w->acc = _mm_setzero_si128();
  w->h[0] = h;
  // h[i] is H^(i + 1), so h[7] is H^8.
  for (int i = 1; i < 8; ++i) w->h[i] = Multiply_(w->h[i - 1], h);
  for (int i = 0; i < 8; ++i) w->hk[i] = KaratsubaFactor_(w->h[i]);
}

// Gives the same result as multiplying by H after each block, but with one reduction for up to
// eight blocks. For three blocks it computes (acc ^ B0) * H^3 ^ B1 * H^2 ^ B2 * H.
JEX_TARGET_CLMUL void GhashClmulAbsorb_(uint8_t* work, const uint8_t* data, JexSizeT blocks) {
  const __m128i swap = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  GhashClmulWork* w = (GhashClmulWork*)work;
  __m128i acc = w->acc;
  const __m128i* p = (const __m128i*)data;
  while (blocks > 0) {
    JexSizeT n = blocks >= 8 ? 8 : blocks;
    __m128i lo = _mm_setzero_si128(), hi = lo, mid = lo;
    // The old accumulator joins the first block only, which then gets the highest power, h[n - 1].
    __m128i x = _mm_xor_si128(acc, _mm_shuffle_epi8(_mm_loadu_si128(p), swap));
    MulAdd_(x, w->h[n - 1], w->hk[n - 1], lo, hi, mid);
    if (n == 8) {
#pragma GCC unroll 7
      for (int i = 1; i < 8; ++i)
        MulAdd_(_mm_shuffle_epi8(_mm_loadu_si128(p + i), swap), w->h[7 - i], w->hk[7 - i], lo, hi,
                mid);
    } else {
      // A last group of one to seven blocks; with n = 1 the loop does not run.
      for (JexSizeT i = 1; i < n; ++i)
        MulAdd_(_mm_shuffle_epi8(_mm_loadu_si128(p + i), swap), w->h[n - 1 - i], w->hk[n - 1 - i],
                lo, hi, mid);
    }
    acc = Reduce_(lo, hi, mid);
    p += n;
    blocks -= n;
  }
  // The stored value is fully reduced, so data may be split over several calls at any block
  // border.
  w->acc = acc;
}

// Swaps the accumulator back to memory byte order and leaves the state as it was.
JEX_TARGET_CLMUL void GhashClmulRead_(const uint8_t* work, uint8_t* output) {
  const __m128i swap = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const GhashClmulWork* w = (const GhashClmulWork*)work;
  _mm_storeu_si128((__m128i*)output, _mm_shuffle_epi8(w->acc, swap));
}

}  // namespace

// These initializers go by position. encryptBlock and decryptBlock have the same signature, so
// exchanging them would still compile.
const JexAesRoutines g_jexAesNi = {ExpandKeyNi_, EncryptBlockNi_, DeriveDecryptNi_,
                                   DecryptBlockNi_, CtrBulkNi_, "aesni"};
const JexGhashRoutines g_jexGhashClmul = {GhashClmulSetup_, GhashClmulAbsorb_, GhashClmulRead_,
                                          "clmul"};
