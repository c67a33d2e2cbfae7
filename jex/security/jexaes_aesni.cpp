// AES with the AES round instructions (eight blocks in flight in counter
// mode); only 128-bit registers are used.
#include <immintrin.h>
#include <string.h>

#include "jex/security/jexaes.h"
#include "jex/security/jexsecurity.h"
#include "jex/security/jexsecurity_impl.h"

namespace {

// SubWord(RotWord(w)) ^ Rcon for the word w (FIPS byte order in memory).
uint32_t SubRotWord_(uint32_t w, int round) {
  // The key-assist instruction works on dwords 1 and 3 of its operand, so w goes into dword 1 and
  // the rest stays zero.
  __m128i x = _mm_set_epi32(0, 0, (int)w, 0);
  __m128i r;
  // The round constant is an immediate operand and must be known at compile time, hence one case
  // per value. ExpandKeyNi_ passes 0 to 9, and only a 16-byte key reaches the default, at word 40
  // (40 / 4 - 1 = 9).
  switch (round) {
    case 0:
      r = _mm_aeskeygenassist_si128(x, 0x01);
      break;
    case 1:
      r = _mm_aeskeygenassist_si128(x, 0x02);
      break;
    case 2:
      r = _mm_aeskeygenassist_si128(x, 0x04);
      break;
    case 3:
      r = _mm_aeskeygenassist_si128(x, 0x08);
      break;
    case 4:
      r = _mm_aeskeygenassist_si128(x, 0x10);
      break;
    case 5:
      r = _mm_aeskeygenassist_si128(x, 0x20);
      break;
    case 6:
      r = _mm_aeskeygenassist_si128(x, 0x40);
      break;
    case 7:
      r = _mm_aeskeygenassist_si128(x, 0x80);
      break;
    case 8:
      r = _mm_aeskeygenassist_si128(x, 0x1B);
      break;
    default:
      r = _mm_aeskeygenassist_si128(x, 0x36);
      break;
  }
  // Dword 1 of the result holds the rotated word with the constant mixed in; dword 0 holds the
  // unrotated one.
  return (uint32_t)_mm_cvtsi128_si32(_mm_srli_si128(r, 4));
}

// Takes dword 0 of the result, which is substituted but neither rotated nor mixed with the
// constant.
uint32_t SubWordNi_(uint32_t w) {
  __m128i x = _mm_set_epi32(0, 0, (int)w, 0);
  return (uint32_t)_mm_cvtsi128_si32(_mm_aeskeygenassist_si128(x, 0));
}

// Expands a key of 16, 24 or 32 bytes into 44, 52 or 60 words, which is one 16-byte round key more
// than there are rounds.
void ExpandKeyNi_(uint8_t* roundKeys, const uint8_t* key, int keyBytes) {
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
  memcpy(roundKeys, w, (size_t)total * 4);
  JexSecurityClearMemory(w, sizeof(w));
}

// rk must be 16-byte aligned because of the aligned loads, while in and out may have any
// alignment. The block is read in full before the store, so in and out may be the same buffer.
void EncryptBlockNi_(const uint8_t* rk, int rounds, const uint8_t* in, uint8_t* out) {
  const __m128i* k = (const __m128i*)rk;
  __m128i s = _mm_xor_si128(_mm_loadu_si128((const __m128i*)in), _mm_load_si128(k));
  for (int r = 1; r < rounds; ++r) s = _mm_aesenc_si128(s, _mm_load_si128(k + r));
  s = _mm_aesenclast_si128(s, _mm_load_si128(k + rounds));
  _mm_storeu_si128((__m128i*)out, s);
}

// rk must come from DeriveDecryptNi_, because _mm_aesdec_si128 expects middle round keys that have
// been through InvMixColumns.
void DecryptBlockNi_(const uint8_t* rk, int rounds, const uint8_t* in, uint8_t* out) {
  const __m128i* k = (const __m128i*)rk;
  __m128i s = _mm_xor_si128(_mm_loadu_si128((const __m128i*)in), _mm_load_si128(k));
  for (int r = 1; r < rounds; ++r) s = _mm_aesdec_si128(s, _mm_load_si128(k + r));
  s = _mm_aesdeclast_si128(s, _mm_load_si128(k + rounds));
  _mm_storeu_si128((__m128i*)out, s);
}

// With 10 rounds, d[0] = e[10], d[1] to d[9] come from e[9] down to e[1], and d[10] = e[0]. dk and
// ek must be separate buffers, since e[0] is read last, after d[0] is written.
void DeriveDecryptNi_(uint8_t* dk, const uint8_t* ek, int rounds) {
  const __m128i* e = (const __m128i*)ek;
  __m128i* d = (__m128i*)dk;
  _mm_store_si128(d, _mm_load_si128(e + rounds));
  for (int r = 1; r < rounds; ++r)
    _mm_store_si128(d + r, _mm_aesimc_si128(_mm_load_si128(e + rounds - r)));
  _mm_store_si128(d + rounds, _mm_load_si128(e));
}

uint64_t CtrBulkNi_(const uint8_t* rk, int rounds, uint8_t* counter, uint8_t* keystream,
                    const uint8_t* in, uint8_t* out, JexSizeT length) {
  const __m128i* k = (const __m128i*)rk;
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
      b[i] = _mm_xor_si128(_mm_shuffle_epi8(c, swap), k0);
      c = _mm_add_epi32(c, one);
    }
    // All eight blocks finish a round before the next key is loaded. They do not depend on each
    // other, so the processor can overlap their rounds.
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
  // Stored before the tail is handled, so after a partial block the counter still has the value
  // that block was encrypted with.
  _mm_storeu_si128((__m128i*)counter, _mm_shuffle_epi8(c, swap));
  if (length == 0) return 0;
  __m128i b = _mm_xor_si128(_mm_shuffle_epi8(c, swap), k0);
  for (int r = 1; r < rounds; ++r) b = _mm_aesenc_si128(b, _mm_load_si128(k + r));
  b = _mm_aesenclast_si128(b, kl);
  _mm_storeu_si128((__m128i*)keystream, b);
  for (JexSizeT i = 0; i < length; ++i) out[i] = (uint8_t)(in[i] ^ keystream[i]);
  return length;
}

}  // namespace

// The output of expandKey feeds encryptBlock and ctrBulk; decryptBlock needs the output of
// deriveDecrypt.
const JexAesRoutines g_jexAesNi = {.expandKey = ExpandKeyNi_,
                                   .encryptBlock = EncryptBlockNi_,
                                   .deriveDecrypt = DeriveDecryptNi_,
                                   .decryptBlock = DecryptBlockNi_,
                                   .ctrBulk = CtrBulkNi_,
                                   .name = "aesni"};
