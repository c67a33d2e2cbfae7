// CRC-32 by folding with carry-less multiplication.
//
// In the bit-reflected domain a 128-bit lane L that stands n bits ahead of
// the data still to come contributes L.low * (x^(n+32) mod P) and
// L.high * (x^(n-32) mod P) (each shifted left by one bit, as reflected
// products are), so four lanes fold onto the next 64 bytes with eight
// multiplications and the last lane folds onto each further 16 bytes with
// two. The 128 remaining bits then shrink to 64, and a Barrett reduction
// with mu = floor(x^64 / P) gives the 32-bit register. Below 64 bytes, and
// for the tail that is not a multiple of 16, the portable routine runs.
#include <immintrin.h>

#include "jex/utils/jexcrc32_impl.h"

namespace {

// Reflected constants of P = 0x104C11DB7.
alignas(16) const uint64_t kFold4[2] = {0x154442bd4u, 0x1c6e41596u};    // x^544, x^480
alignas(16) const uint64_t kFold1[2] = {0x1751997d0u, 0x0ccaa009eu};    // x^160, x^96
alignas(16) const uint64_t kFold64[2] = {0x163cd6124u, 0};              // x^64
alignas(16) const uint64_t kBarrett[2] = {0x1db710641u, 0x1f7011641u};  // P, mu

inline __m128i Fold_(__m128i lane, __m128i constants, __m128i next) {
  __m128i low = _mm_clmulepi64_si128(lane, constants, 0x00);
  __m128i high = _mm_clmulepi64_si128(lane, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

uint32_t Crc32Pclmul_(uint32_t crc, const uint8_t* p, JexSizeT length) {
  if (length < 64) return JexCrc32Portable(crc, p, length);
  JexSizeT folded = length & ~(JexSizeT)15;
  JexSizeT tail = length - folded;
  length = folded;

  __m128i x1 = _mm_loadu_si128((const __m128i*)(p + 0));
  __m128i x2 = _mm_loadu_si128((const __m128i*)(p + 16));
  __m128i x3 = _mm_loadu_si128((const __m128i*)(p + 32));
  __m128i x4 = _mm_loadu_si128((const __m128i*)(p + 48));
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128((int)crc));
  p += 64;
  length -= 64;

  __m128i k = _mm_load_si128((const __m128i*)kFold4);
  while (length >= 64) {
    x1 = Fold_(x1, k, _mm_loadu_si128((const __m128i*)(p + 0)));
    x2 = Fold_(x2, k, _mm_loadu_si128((const __m128i*)(p + 16)));
    x3 = Fold_(x3, k, _mm_loadu_si128((const __m128i*)(p + 32)));
    x4 = Fold_(x4, k, _mm_loadu_si128((const __m128i*)(p + 48)));
    p += 64;
    length -= 64;
  }

  k = _mm_load_si128((const __m128i*)kFold1);
  x1 = Fold_(x1, k, x2);
  x1 = Fold_(x1, k, x3);
  x1 = Fold_(x1, k, x4);
  while (length >= 16) {
    x1 = Fold_(x1, k, _mm_loadu_si128((const __m128i*)p));
    p += 16;
    length -= 16;
  }

  // 128 bits to 64: the low half moves 64 bits on, then the low 32 bits of
  // the result move 32 more.
  const __m128i mask32 = _mm_setr_epi32(~0, 0, ~0, 0);
  __m128i x = _mm_xor_si128(_mm_clmulepi64_si128(x1, k, 0x10), _mm_srli_si128(x1, 8));
  __m128i k64 = _mm_loadl_epi64((const __m128i*)kFold64);
  x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, mask32), k64, 0x00),
                    _mm_srli_si128(x, 4));

  // Barrett reduction to 32 bits.
  __m128i poly = _mm_load_si128((const __m128i*)kBarrett);
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), poly, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly, 0x00);
  crc = (uint32_t)_mm_extract_epi32(_mm_xor_si128(x, t), 1);

  return tail != 0 ? JexCrc32Portable(crc, p, tail) : crc;
}

}  // namespace

const JexCrc32Routine g_jexCrc32Pclmul = {.update = Crc32Pclmul_, .name = "pclmul"};
