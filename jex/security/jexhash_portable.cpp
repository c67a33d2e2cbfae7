// Block routines of MD5, SHA-1 and SHA-256 in portable C++: the reference
// every processor variant is checked against.
#include <string.h>

#include "jex/security/jexsecurity.h"
#include "jex/security/jexsecurity_impl.h"

namespace {

// Folds whole 64-byte blocks into a chaining value for MD5, SHA-1 and SHA-256. Each block is
// loaded as 16 words, extended to a longer schedule for the SHA hashes, run through the rounds on
// copies of the chain words and added back, so one block's result is the next one's input. A tail
// shorter than 64 bytes is ignored, which leaves buffering and padding to the caller. The SHA-1
// rounds and the round constants are also exported, because the SSSE3 and SHA-instruction variants
// reuse them.
inline uint32_t Rotl_(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
// In both rotations n has to stay within 1 to 31, since at 0 the opposite shift would be by 32,
// which is undefined on a 32-bit value. The amounts used here run from 1 to 30.
inline uint32_t Rotr_(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
// MD5 reads its words little-endian, unlike the SHA hashes: bytes 01 02 03 04 give 0x04030201.
// Going byte by byte also works at any alignment.
inline uint32_t LoadLe32_(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

const uint32_t kMd5T[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
const int kMd5S[16] = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};

const uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

const uint32_t kSha1K[4] = {0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xca62c1d6};

}  // namespace

// Adds no constants itself, so wk must hold 80 words that already include them. The chain is
// updated in place.
void JexSha1Rounds(uint32_t* chain, const uint32_t* wk) {
  uint32_t a = chain[0], b = chain[1], c = chain[2], d = chain[3], e = chain[4];
  for (int t = 0; t < 80; ++t) {
    uint32_t f;
    if (t < 20)
      f = (b & c) | (~b & d);
    else if (t < 40 || t >= 60)
      f = b ^ c ^ d;
    else
      f = (b & c) | (b & d) | (c & d);
    // Needs the old a and e, so it comes before the shift below, which runs from e up to a so that
    // each word is read before it is overwritten.
    uint32_t temp = Rotl_(a, 5) + f + e + wk[t];
    e = d;
    d = c;
    c = Rotl_(b, 30);
    b = a;
    a = temp;
  }
  chain[0] += a;
  chain[1] += b;
  chain[2] += c;
  chain[3] += d;
  chain[4] += e;
}

namespace {

void Sha1Portable_(uint32_t* chain, const uint8_t* data, JexSizeT length) {
  uint32_t w[80];
  for (; length >= 64; length -= 64, data += 64) {
    for (int t = 0; t < 16; ++t) w[t] = JexLoadBe32(data + 4 * t);
    for (int t = 16; t < 80; ++t) w[t] = Rotl_(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    // A separate pass, because the recurrence above reads earlier words without their constants.
    // Word 45, for example, gets kSha1K[2].
    for (int t = 0; t < 80; ++t) w[t] += kSha1K[t / 20];
    JexSha1Rounds(chain, w);
  }
  // The schedule holds message words, and a plain memset of a local about to go out of scope could
  // be dropped by the compiler.
  JexSecurityClearMemory(w, sizeof(w));
}

void Sha256Portable_(uint32_t* chain, const uint8_t* data, JexSizeT length) {
  uint32_t w[64];
  for (; length >= 64; length -= 64, data += 64) {
    for (int t = 0; t < 16; ++t) w[t] = JexLoadBe32(data + 4 * t);
    for (int t = 16; t < 64; ++t) {
      uint32_t s0 = Rotr_(w[t - 15], 7) ^ Rotr_(w[t - 15], 18) ^ (w[t - 15] >> 3);
      uint32_t s1 = Rotr_(w[t - 2], 17) ^ Rotr_(w[t - 2], 19) ^ (w[t - 2] >> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint32_t a = chain[0], b = chain[1], c = chain[2], d = chain[3];
    uint32_t e = chain[4], f = chain[5], g = chain[6], h = chain[7];
    for (int t = 0; t < 64; ++t) {
      uint32_t t1 = h + (Rotr_(e, 6) ^ Rotr_(e, 11) ^ Rotr_(e, 25)) + ((e & f) ^ (~e & g)) +
                    kSha256K[t] + w[t];
      uint32_t t2 = (Rotr_(a, 2) ^ Rotr_(a, 13) ^ Rotr_(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      // Must follow f = e, which saves the old e, and precede d = c, which overwrites the d used
      // here.
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    chain[0] += a;
    chain[1] += b;
    chain[2] += c;
    chain[3] += d;
    chain[4] += e;
    chain[5] += f;
    chain[6] += g;
    chain[7] += h;
  }
  JexSecurityClearMemory(w, sizeof(w));
}

}  // namespace

const uint32_t* JexSha256RoundConstants(void) { return kSha256K; }
const uint32_t* JexSha1RoundConstants(void) { return kSha1K; }

void JexMd5Block(uint32_t* chain, const uint8_t* data, JexSizeT length) {
  uint32_t x[16];
  for (; length >= 64; length -= 64, data += 64) {
    for (int i = 0; i < 16; ++i) x[i] = LoadLe32_(data + 4 * i);
    uint32_t a = chain[0], b = chain[1], c = chain[2], d = chain[3];
    for (int i = 0; i < 64; ++i) {
      uint32_t f;
      int g;
      if (i < 16) {
        f = (b & c) | (~b & d);
        g = i;
      } else if (i < 32) {
        f = (d & b) | (~d & c);
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
      } else {
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
      }
      uint32_t temp = d;
      d = c;
      c = b;
      // At i = 21, g is (5 * 21 + 1) % 16 = 10 and the shift index is 1 * 4 + 1 = 5, so x[10] is
      // added and the sum is rotated by 9. The a read here is still the old one; temp replaces it
      // only afterwards.
      b = b + Rotl_(a + f + kMd5T[i] + x[g], kMd5S[(i / 16) * 4 + i % 4]);
      a = temp;
    }
    chain[0] += a;
    chain[1] += b;
    chain[2] += c;
    chain[3] += d;
  }
  JexSecurityClearMemory(x, sizeof(x));
}

// JexSecurityGetSha1Variant reports this name while the routine is installed.
const JexHashRoutine g_jexSha1Portable = {.block = Sha1Portable_, .name = "portable"};
const JexHashRoutine g_jexSha256Portable = {.block = Sha256Portable_, .name = "portable"};
