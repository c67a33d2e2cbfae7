// Table implementations: AES with four 256-entry round tables and the S-box,
// GHASH with Shoup's 4-bit tables. The tables are computed at compile time
// from the field arithmetic of AES, so they are constant data.
#include <string.h>

#include <array>

#include "jex/security/jexaes.h"
#include "jex/security/jexsecurity.h"
#include "jex/security/jexsecurity_impl.h"

namespace {

// Multiplies by x in the AES field. The cast drops bit 8 and the 0x1B stands in for it, so 0x80
// becomes 0x1B.
constexpr uint8_t XTime_(uint8_t x) { return (uint8_t)((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }
// Shift-and-add product: each set bit of b adds the matching doubling of a. GfMul_(0x57, 3) adds
// 0x57 and 0xAE and gives 0xF9.
constexpr uint8_t GfMul_(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = XTime_(a);
    b >>= 1;
  }
  return r;
}
// Inverses through powers of the generator 3: a^-1 = 3^(255 - log3(a)).
constexpr std::array<uint8_t, 256> MakeInverse_() {
  // The zero fill matters: 0 has no inverse, the loops below leave inverse[0] alone, and AES
  // defines it as 0.
  std::array<uint8_t, 256> power{}, log{}, inverse{};
  uint8_t x = 1;
  // The powers of 3 run through all 255 nonzero values before they repeat, so log gets an entry
  // for each of them.
  for (int i = 0; i < 255; ++i) {
    power[i] = x;
    log[x] = (uint8_t)i;
    x = (uint8_t)(x ^ XTime_(x));  // x * 3
  }
  // The % 255 is for a = 1, whose log is 0: index 255 was never filled, while index 0 holds the
  // right answer, 1. For a = 2 the log is 25 and power[230] is 0x8D.
  for (int a = 1; a < 256; ++a) inverse[a] = power[(255 - log[a]) % 255];
  return inverse;
}
constexpr std::array<uint8_t, 256> kInverse = MakeInverse_();

constexpr uint8_t Rotl8_(uint8_t x, int n) { return (uint8_t)((x << n) | (x >> (8 - n))); }

// The AES affine step applied to the field inverse. Input 0 gives 0x63; input 1 gives 0x1F ^ 0x63
// = 0x7C.
constexpr std::array<uint8_t, 256> MakeSbox_() {
  std::array<uint8_t, 256> s{};
  for (int i = 0; i < 256; ++i) {
    uint8_t b = kInverse[i];
    s[i] = (uint8_t)(b ^ Rotl8_(b, 1) ^ Rotl8_(b, 2) ^ Rotl8_(b, 3) ^ Rotl8_(b, 4) ^ 0x63);
  }
  return s;
}
constexpr std::array<uint8_t, 256> kSbox = MakeSbox_();

constexpr std::array<uint8_t, 256> MakeInvSbox_() {
  std::array<uint8_t, 256> s{};
  // The S-box is a permutation, so this writes each of the 256 entries exactly once.
  for (int i = 0; i < 256; ++i) s[kSbox[i]] = (uint8_t)i;
  return s;
}
constexpr std::array<uint8_t, 256> kInvSbox = MakeInvSbox_();

// n must be 1 to 31, since n = 0 would shift by 32, which is undefined. The table builders
// therefore use the unrotated word for k = 0.
constexpr uint32_t Ror32_(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Te[k][x]: the column (2s, s, s, 3s) of s = S(x), rotated right by 8k bits.
constexpr std::array<std::array<uint32_t, 256>, 4> MakeTe_() {
  std::array<std::array<uint32_t, 256>, 4> t{};
  for (int i = 0; i < 256; ++i) {
    uint8_t s = kSbox[i];
    // For x = 0, s is 0x63, so w is 0xC66363A5 and the k = 1 table holds 0xA5C66363.
    uint32_t w = ((uint32_t)GfMul_(s, 2) << 24) | ((uint32_t)s << 16) | ((uint32_t)s << 8) |
                 GfMul_(s, 3);
    for (int k = 0; k < 4; ++k) t[k][i] = k ? Ror32_(w, 8 * k) : w;
  }
  return t;
}
constexpr std::array<std::array<uint32_t, 256>, 4> kTe = MakeTe_();

// Td[k][x]: the column (14s, 9s, 13s, 11s) of s = InvS(x), rotated.
constexpr std::array<std::array<uint32_t, 256>, 4> MakeTd_() {
  std::array<std::array<uint32_t, 256>, 4> t{};
  for (int i = 0; i < 256; ++i) {
    uint8_t s = kInvSbox[i];
    // For x = 0, s is 0x52 and w is 0x51F4A750.
    uint32_t w = ((uint32_t)GfMul_(s, 14) << 24) | ((uint32_t)GfMul_(s, 9) << 16) |
                 ((uint32_t)GfMul_(s, 13) << 8) | GfMul_(s, 11);
    for (int k = 0; k < 4; ++k) t[k][i] = k ? Ror32_(w, 8 * k) : w;
  }
  return t;
}
constexpr std::array<std::array<uint32_t, 256>, 4> kTd = MakeTd_();

// Indexed by i / nk - 1. A 16-byte key uses all ten entries, a 24-byte key the first eight and a
// 32-byte key the first seven.
constexpr uint8_t kRcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36};

uint32_t SubWord_(uint32_t w) {
  return ((uint32_t)kSbox[w >> 24] << 24) | ((uint32_t)kSbox[(w >> 16) & 0xFF] << 16) |
         ((uint32_t)kSbox[(w >> 8) & 0xFF] << 8) | kSbox[w & 0xFF];
}

// keyBytes must be 16, 24 or 32; the largest gives 4 * (8 + 7) = 60 words, the exact size of w.
void ExpandKey_(uint8_t* roundKeys, const uint8_t* key, int keyBytes) {
  int nk = keyBytes / 4;
  int total = 4 * (nk + 7);  // 4 * (rounds + 1)
  uint32_t w[60];
  for (int i = 0; i < nk; ++i) w[i] = JexLoadBe32(key + 4 * i);
  for (int i = nk; i < total; ++i) {
    uint32_t t = w[i - 1];
    // In big-endian words a left rotation by 8 moves the first byte to the end, and the constant
    // goes into the top byte, which is the first in memory. The second branch is the extra
    // substitution that only 32-byte keys have, halfway between two multiples of 8.
    if (i % nk == 0)
      t = SubWord_((t << 8) | (t >> 24)) ^ ((uint32_t)kRcon[i / nk - 1] << 24);
    else if (nk > 6 && i % nk == 4)
      t = SubWord_(t);
    w[i] = w[i - nk] ^ t;
  }
  // Storing big-endian makes the schedule a plain byte sequence that begins with the key itself,
  // so it does not depend on the byte order of the machine.
  for (int i = 0; i < total; ++i) JexStoreBe32(roundKeys + 4 * i, w[i]);
  JexSecurityClearMemory(w, sizeof(w));
}

// Keeps the state as four big-endian columns. Input is read in full before any output is written,
// so in and out may be the same buffer.
void EncryptBlock_(const uint8_t* rk, int rounds, const uint8_t* in, uint8_t* out) {
  uint32_t s0 = JexLoadBe32(in) ^ JexLoadBe32(rk);
  uint32_t s1 = JexLoadBe32(in + 4) ^ JexLoadBe32(rk + 4);
  uint32_t s2 = JexLoadBe32(in + 8) ^ JexLoadBe32(rk + 8);
  uint32_t s3 = JexLoadBe32(in + 12) ^ JexLoadBe32(rk + 12);
  for (int r = 1; r < rounds; ++r) {
    const uint8_t* k = rk + 16 * r;
    // Each lookup does the substitution and the column mix for one byte. Taking the bytes from s0,
    // s1, s2 and s3 in turn does the row shift.
    uint32_t t0 = kTe[0][s0 >> 24] ^ kTe[1][(s1 >> 16) & 0xFF] ^ kTe[2][(s2 >> 8) & 0xFF] ^
                  kTe[3][s3 & 0xFF] ^ JexLoadBe32(k);
    uint32_t t1 = kTe[0][s1 >> 24] ^ kTe[1][(s2 >> 16) & 0xFF] ^ kTe[2][(s3 >> 8) & 0xFF] ^
                  kTe[3][s0 & 0xFF] ^ JexLoadBe32(k + 4);
    uint32_t t2 = kTe[0][s2 >> 24] ^ kTe[1][(s3 >> 16) & 0xFF] ^ kTe[2][(s0 >> 8) & 0xFF] ^
                  kTe[3][s1 & 0xFF] ^ JexLoadBe32(k + 8);
    uint32_t t3 = kTe[0][s3 >> 24] ^ kTe[1][(s0 >> 16) & 0xFF] ^ kTe[2][(s1 >> 8) & 0xFF] ^
                  kTe[3][s2 & 0xFF] ^ JexLoadBe32(k + 12);
    // Every new column reads all four old ones, so the state is replaced only after t0 to t3 are
    // complete.
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  const uint8_t* k = rk + 16 * rounds;
  uint32_t s[4] = {s0, s1, s2, s3};
  // The last round has no column mix, so it uses the bare S-box. The & 3 wraps the row shift:
  // column 3 takes its bytes from s[3], s[0], s[1] and s[2].
  for (int c = 0; c < 4; ++c) {
    uint32_t w = ((uint32_t)kSbox[s[c] >> 24] << 24) |
                 ((uint32_t)kSbox[(s[(c + 1) & 3] >> 16) & 0xFF] << 16) |
                 ((uint32_t)kSbox[(s[(c + 2) & 3] >> 8) & 0xFF] << 8) |
                 kSbox[s[(c + 3) & 3] & 0xFF];
    JexStoreBe32(out + 4 * c, w ^ JexLoadBe32(k + 4 * c));
  }
}

// Expects the schedule made by DeriveDecrypt_, not the encryption schedule. It has the same shape
// as EncryptBlock_, but the rows shift the other way, so column 0 draws on s0, s3, s2 and s1.
void DecryptBlock_(const uint8_t* rk, int rounds, const uint8_t* in, uint8_t* out) {
  uint32_t s0 = JexLoadBe32(in) ^ JexLoadBe32(rk);
  uint32_t s1 = JexLoadBe32(in + 4) ^ JexLoadBe32(rk + 4);
  uint32_t s2 = JexLoadBe32(in + 8) ^ JexLoadBe32(rk + 8);
  uint32_t s3 = JexLoadBe32(in + 12) ^ JexLoadBe32(rk + 12);
  for (int r = 1; r < rounds; ++r) {
    const uint8_t* k = rk + 16 * r;
    uint32_t t0 = kTd[0][s0 >> 24] ^ kTd[1][(s3 >> 16) & 0xFF] ^ kTd[2][(s2 >> 8) & 0xFF] ^
                  kTd[3][s1 & 0xFF] ^ JexLoadBe32(k);
    uint32_t t1 = kTd[0][s1 >> 24] ^ kTd[1][(s0 >> 16) & 0xFF] ^ kTd[2][(s3 >> 8) & 0xFF] ^
                  kTd[3][s2 & 0xFF] ^ JexLoadBe32(k + 4);
    uint32_t t2 = kTd[0][s2 >> 24] ^ kTd[1][(s1 >> 16) & 0xFF] ^ kTd[2][(s0 >> 8) & 0xFF] ^
                  kTd[3][s3 & 0xFF] ^ JexLoadBe32(k + 8);
    uint32_t t3 = kTd[0][s3 >> 24] ^ kTd[1][(s2 >> 16) & 0xFF] ^ kTd[2][(s1 >> 8) & 0xFF] ^
                  kTd[3][s0 & 0xFF] ^ JexLoadBe32(k + 12);
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  const uint8_t* k = rk + 16 * rounds;
  uint32_t s[4] = {s0, s1, s2, s3};
  for (int c = 0; c < 4; ++c) {
    uint32_t w = ((uint32_t)kInvSbox[s[c] >> 24] << 24) |
                 ((uint32_t)kInvSbox[(s[(c + 3) & 3] >> 16) & 0xFF] << 16) |
                 ((uint32_t)kInvSbox[(s[(c + 2) & 3] >> 8) & 0xFF] << 8) |
                 kInvSbox[s[(c + 1) & 3] & 0xFF];
    JexStoreBe32(out + 4 * c, w ^ JexLoadBe32(k + 4 * c));
  }
}

// The kTd tables include the inverse S-box. Passing each byte through kSbox first cancels it and
// leaves only the inverse column mix.
uint32_t InvMixColumn_(uint32_t w) {
  return kTd[0][kSbox[w >> 24]] ^ kTd[1][kSbox[(w >> 16) & 0xFF]] ^ kTd[2][kSbox[(w >> 8) & 0xFF]] ^
         kTd[3][kSbox[w & 0xFF]];
}

// Reverses the order of the round keys and applies the inverse column mix to all but the first and
// last, so that DecryptBlock_ can mix before it adds the key. dk must not overlap ek.
void DeriveDecrypt_(uint8_t* dk, const uint8_t* ek, int rounds) {
  memcpy(dk, ek + 16 * rounds, 16);
  for (int r = 1; r < rounds; ++r)
    for (int c = 0; c < 4; ++c)
      JexStoreBe32(dk + 16 * r + 4 * c, InvMixColumn_(JexLoadBe32(ek + 16 * (rounds - r) + 4 * c)));
  memcpy(dk + 16 * rounds, ek, 16);
}

// Only the last four bytes count: FF FF FF FF wraps to zero with no carry into the first twelve,
// as GCM requires.
void PortableIncrement32_(uint8_t* counter) {
  JexStoreBe32(counter + 12, JexLoadBe32(counter + 12) + 1);
}

// Returns how many bytes of keystream the tail used, or 0 if length was a multiple of 16, in which
// case keystream is not written. For length 40 it handles two whole blocks and returns 8.
uint64_t CtrBulk_(const uint8_t* rk, int rounds, uint8_t* counter, uint8_t* keystream,
                  const uint8_t* in, uint8_t* out, JexSizeT length) {
  uint8_t block[16];
  while (length >= 16) {
    EncryptBlock_(rk, rounds, counter, block);
    for (int i = 0; i < 16; ++i) out[i] = (uint8_t)(in[i] ^ block[i]);
    PortableIncrement32_(counter);
    in += 16;
    out += 16;
    length -= 16;
  }
  // Done before the early return so that both exits wipe the last whole keystream block.
  JexSecurityClearMemory(block, sizeof(block));
  if (length == 0) return 0;
  // The counter is not advanced for the tail block; it still holds the value used here.
  EncryptBlock_(rk, rounds, counter, keystream);
  for (JexSizeT i = 0; i < length; ++i) out[i] = (uint8_t)(in[i] ^ keystream[i]);
  return length;
}

// GHASH, Shoup's 4-bit method. Work area: accumulator (2 words, big-endian
// halves) then M[16] = the multiples of H by every 4-bit value, each two
// 64-bit words (high, low).
struct GhashTableWork {
  uint64_t acc[2];
  uint64_t m[16][2];
};
static_assert(sizeof(GhashTableWork) <= JEX_GHASH_WORK_SIZE, "work area");

// Reduction of the 4 bits shifted out of the low end when a value is
// multiplied by x^4.
constexpr std::array<uint64_t, 16> MakeGhashReduction_() {
  // Entry v is what four one-bit right shifts of v fold back into the high word. For v = 1 the
  // first shift brings in 0xE1 at the top and three more move it down, giving 0x1C20000000000000.
  std::array<uint64_t, 16> r{};
  for (uint64_t v = 0; v < 16; ++v) {
    uint64_t hi = 0, lo = v;
    for (int i = 0; i < 4; ++i) {
      uint64_t carry = lo & 1;
      lo = (lo >> 1) | (hi << 63);
      hi >>= 1;
      if (carry) hi ^= 0xE100000000000000ull;
    }
    r[v] = hi;
  }
  return r;
}
constexpr std::array<uint64_t, 16> kGhashReduction = MakeGhashReduction_();

void GhashTableSetup_(uint8_t* work, const uint8_t* hashKey) {
  GhashTableWork* w = (GhashTableWork*)work;
  // Also sets the accumulator and m[0], the multiple for nibble 0, to zero.
  memset(w, 0, sizeof(*w));
  uint64_t hi = JexLoadBe64(hashKey), lo = JexLoadBe64(hashKey + 8);
  w->m[8][0] = hi;
  w->m[8][1] = lo;
  // In GHASH bit order the top bit of a nibble is the lowest power of x, so m[8] is H itself, and
  // each one-bit right shift multiplies by x to give m[4], m[2] and m[1].
  for (int i = 4; i > 0; i >>= 1) {
    uint64_t carry = lo & 1;
    lo = (lo >> 1) | (hi << 63);
    hi = (hi >> 1) ^ (carry ? 0xE100000000000000ull : 0);
    w->m[i][0] = hi;
    w->m[i][1] = lo;
  }
  // The other entries are sums of the single-bit ones. Going upwards matters: m[11] = m[8] ^ m[3]
  // needs m[3], which the pass for i = 2 has made.
  for (int i = 2; i < 16; i <<= 1)
    for (int j = 1; j < i; ++j) {
      w->m[i + j][0] = w->m[i][0] ^ w->m[j][0];
      w->m[i + j][1] = w->m[i][1] ^ w->m[j][1];
    }
}

// For each block, sets the accumulator to (accumulator ^ block) * H. With blocks = 0 it stays as
// it was.
void GhashTableAbsorb_(uint8_t* work, const uint8_t* data, JexSizeT blocks) {
  GhashTableWork* w = (GhashTableWork*)work;
  uint8_t x[16];
  for (; blocks > 0; --blocks, data += 16) {
    JexStoreBe64(x, w->acc[0] ^ JexLoadBe64(data));
    JexStoreBe64(x + 8, w->acc[1] ^ JexLoadBe64(data + 8));
    uint64_t zh = 0, zl = 0;
    bool first = true;
    // Works from the last byte and its low nibble, the highest powers of x, towards the first:
    // multiply the sum by x^4, then add the multiple for the next nibble.
    for (int i = 15; i >= 0; --i) {
      for (int half = 0; half < 2; ++half) {
        int nibble = half == 0 ? (x[i] & 0xF) : (x[i] >> 4);
        if (!first) {
          // These four bits are about to be shifted out, so they must be saved first to look up
          // their reduction.
          uint64_t rem = zl & 0xF;
          zl = (zl >> 4) | (zh << 60);
          zh = (zh >> 4) ^ kGhashReduction[rem];
        }
        first = false;
        zh ^= w->m[nibble][0];
        zl ^= w->m[nibble][1];
      }
    }
    w->acc[0] = zh;
    w->acc[1] = zl;
  }
  JexSecurityClearMemory(x, sizeof(x));
}

// Leaves the work area unchanged, and adds no padding or length block.
void GhashTableRead_(const uint8_t* work, uint8_t* output) {
  const GhashTableWork* w = (const GhashTableWork*)work;
  JexStoreBe64(output, w->acc[0]);
  JexStoreBe64(output + 8, w->acc[1]);
}

}  // namespace

const JexAesRoutines g_jexAesPortable = {.expandKey = ExpandKey_,
                                         .encryptBlock = EncryptBlock_,
                                         .deriveDecrypt = DeriveDecrypt_,
                                         .decryptBlock = DecryptBlock_,
                                         .ctrBulk = CtrBulk_,
                                         .name = "table"};
// setup must run before absorb, because it builds the table and clears the accumulator.
const JexGhashRoutines g_jexGhashTable = {.setup = GhashTableSetup_,
                                          .absorb = GhashTableAbsorb_,
                                          .read = GhashTableRead_,
                                          .name = "table"};
