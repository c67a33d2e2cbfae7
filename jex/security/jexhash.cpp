// MD5, SHA-1, SHA-256 and HMAC over the installed block routines, with their
// known-answer tests.
#include "jex/security/jexhash.h"

#include <string.h>

#include "jex/security/jexsecurity.h"
#include "jex/security/jexsecurity_impl.h"
#include "jex/security/jexsecuritytesting.h"
#include "jex/security/jexselftest_impl.h"

// Computes streaming MD5, SHA-1 and SHA-256 digests and builds HMAC on the two SHA hashes. Shared
// templates do the buffering and padding, while the compression runs through a block routine that
// the SHA Initialize calls choose for the processor. SHA updates and finals fail until that choice
// is made, so Initialize comes before any SHA hashing or HMAC. An HMAC state keeps two hashes
// already fed with the key and a working copy for the message. The self-tests check known answers
// and that destroyed states are wiped.
JexHashRoutine g_jexSha1;
// All zero outside a successful JexSha256Initialize; the null block pointer then makes Update and
// Final return false.
JexHashRoutine g_jexSha256;

namespace {

// One scheme for the three hashes: State has bitCount, chain, block, fill.
template <typename State>
bool HashUpdate_(State* state, const uint8_t* data, JexSizeT length, JexHashBlockFunc block) {
  // A valid fill is 0 to 63 buffered bytes. Final and Destruct set it to -1, so a finished or
  // destroyed hash is refused here.
  if (state == nullptr || state->fill < 0 || state->fill > 63 || block == nullptr) return false;
  if (length == 0) return true;
  // The message length is kept in bits in 64 bits, so a length that would overflow when multiplied
  // by 8 or added is refused. This comes before any change, so the hash can still go on after a
  // refusal.
  if (data == nullptr || length > (UINT64_MAX >> 3) ||
      state->bitCount > UINT64_MAX - 8 * (uint64_t)length)
    return false;
  state->bitCount += 8 * (uint64_t)length;
  if (state->fill > 0) {
    // Tops up a partly filled block first. With fill 60 and 100 new bytes, 4 complete the block,
    // 64 of the remaining 96 are hashed directly and 32 are buffered.
    JexSizeT take = 64 - (JexSizeT)state->fill;
    // Strictly less: input that exactly fills the block is compressed at once, so fill never rests
    // at 64.
    if (length < take) {
      memcpy(state->block + state->fill, data, length);
      state->fill += (int32_t)length;
      return true;
    }
    memcpy(state->block + state->fill, data, take);
    block(state->chain, state->block, 64);
    state->fill = 0;
    data += take;
    length -= take;
  }
  // Whole blocks are hashed straight from the caller's memory, without passing through the buffer.
  if (length >= 64) block(state->chain, data, length & ~(JexSizeT)63);
  JexSizeT rest = length & 63;
  if (rest > 0) memcpy(state->block, data + length - rest, rest);
  state->fill = (int32_t)rest;
  return true;
}

// Pads, compresses the last block and writes Words * 4 bytes. BigEndian sets the byte order of
// both the length field and the digest: true for the SHA hashes, false for MD5.
template <typename State, int Words, bool BigEndian>
bool HashFinal_(State* state, uint8_t* output, JexHashBlockFunc block) {
  if (state == nullptr || state->fill < 0 || state->fill > 63 || block == nullptr ||
      output == nullptr)
    return false;
  int position = state->fill;
  // There is always room for this byte, because fill is at most 63.
  state->block[position++] = 0x80;
  // The last 8 bytes of a block are kept for the length. A 55-byte tail ends at position 56 and
  // fits; a 56-byte tail ends at 57, so this block is zero-filled and compressed and the length
  // goes into another.
  if (position > 56) {
    memset(state->block + position, 0, 64 - (size_t)position);
    block(state->chain, state->block, 64);
    position = 0;
  }
  memset(state->block + position, 0, 56 - (size_t)position);
  uint64_t bits = state->bitCount;
  // For "abc" the count is 24 bits: the SHA hashes store 24 in byte 63, MD5 in byte 56.
  for (int i = 0; i < 8; ++i)
    state->block[BigEndian ? 63 - i : 56 + i] = (uint8_t)(bits >> (8 * i));
  block(state->chain, state->block, 64);
  for (int i = 0; i < Words; ++i) {
    uint32_t w = state->chain[i];
    if (BigEndian) {
      JexStoreBe32(output + 4 * i, w);
    } else {
      for (int j = 0; j < 4; ++j) output[4 * i + j] = (uint8_t)(w >> (8 * j));
    }
  }
  // The buffer may still hold the end of the message. The chain stays until Destruct wipes it.
  JexSecurityClearMemory(state->block, sizeof(state->block));
  state->fill = -1;
  return true;
}

// Marks the state with -1 after zeroing, since a plain zero fill would pass for a live hash with a
// zero chain.
template <typename State>
void HashDestruct_(State* state) {
  if (state == nullptr) return;
  JexSecurityClearMemory(state, sizeof(*state));
  state->fill = -1;
}

// HMAC over a hash with the given construct/update/final functions.
template <typename Hash, int D>
struct HmacOps {
  Hash* (*construct)(Hash*);
  bool (*update)(Hash*, const void*, JexSizeT);
  // Needs room for D bytes, the full digest length.
  bool (*final)(Hash*, uint8_t*);
  void (*destruct)(Hash*);
};

// Absorbs the key once into two hashes: inner with the key XOR 0x36, outer with the key XOR 0x5C.
// The message later goes only into working, so those two stay reusable. On failure all three are
// destroyed and null is returned.
template <typename Hmac, typename Hash, int D>
Hmac* HmacConstruct_(Hmac* state, const void* key, JexSizeT keyLength,
                     const HmacOps<Hash, D>& ops) {
  if (state == nullptr) return nullptr;
  uint8_t pad[64];
  memset(pad, 0, sizeof(pad));
  bool ok = key != nullptr || keyLength == 0;
  ops.construct(&state->inner);
  ops.construct(&state->outer);
  ops.construct(&state->working);
  // A key longer than a block is replaced by its digest, and the rest of pad stays zero. A key of
  // exactly 64 bytes is used as it is.
  if (ok && keyLength > 64) {
    Hash temp;
    ok = ops.construct(&temp) && ops.update(&temp, key, keyLength) && ops.final(&temp, pad);
    ops.destruct(&temp);
  } else if (ok && keyLength > 0) {
    memcpy(pad, key, keyLength);
  }
  if (ok) {
    for (uint8_t& b : pad) b ^= 0x36;
    // The pad is one full block, so it is compressed at once and no key bytes stay in the hash's
    // buffer.
    ok = ops.update(&state->inner, pad, 64);
    // Turns the inner pad into the outer one without needing the key again: key byte 0x0B became
    // 0x3D above and becomes 0x57 here, which is 0x0B ^ 0x5C.
    for (uint8_t& b : pad) b ^= 0x6A;  // 0x36 ^ 0x6A == 0x5C
    ok = ok && ops.update(&state->outer, pad, 64);
  }
  JexSecurityClearMemory(pad, sizeof(pad));
  if (!ok) {
    ops.destruct(&state->working);
    ops.destruct(&state->inner);
    ops.destruct(&state->outer);
    return nullptr;
  }
  // From here working stands where the message begins.
  memcpy(&state->working, &state->inner, sizeof(Hash));
  return state;
}

// Finishes the inner hash, then hashes its digest behind the outer pad. A length under D gives the
// leading bytes of the code, and output is written only on success.
template <typename Hmac, typename Hash, int D>
bool HmacFinal_(Hmac* state, uint8_t* output, JexSizeT length, const HmacOps<Hash, D>& ops) {
  if (state == nullptr || length > D || (output == nullptr && length > 0)) return false;
  uint8_t digest[D];
  bool ok = ops.final(&state->working, digest);
  if (ok) {
    // The finished hash refuses updates, so it is replaced by a copy of outer, which is ready to
    // take the digest.
    memcpy(&state->working, &state->outer, sizeof(Hash));
    ok = ops.update(&state->working, digest, D) && ops.final(&state->working, digest);
  }
  // After success working is finished too; another message needs working set back to inner first.
  if (ok && length > 0) memcpy(output, digest, length);
  JexSecurityClearMemory(digest, sizeof(digest));
  return ok;
}

}  // namespace

// Zeroing gives an empty buffer and a zero bit count; the chain then takes the standard starting
// values. MD5 calls one fixed block routine, so it works without an Initialize step.
JexMd5* JexMd5Construct(JexMd5* state) {
  if (state == nullptr) return nullptr;
  memset(state, 0, sizeof(*state));
  state->chain[0] = 0x67452301;
  state->chain[1] = 0xefcdab89;
  state->chain[2] = 0x98badcfe;
  state->chain[3] = 0x10325476;
  return state;
}
bool JexMd5Update(JexMd5* state, const void* data, JexSizeT length) {
  return HashUpdate_(state, (const uint8_t*)data, length, JexMd5Block);
}
bool JexMd5Final(JexMd5* state, uint8_t* output) {
  return HashFinal_<JexMd5, 4, false>(state, output, JexMd5Block);
}
void JexMd5Destruct(JexMd5* state) { HashDestruct_(state); }

// Works before JexSha1Initialize, but Update and Final on the state need the routine that call
// installs.
JexSha1* JexSha1Construct(JexSha1* state) {
  if (state == nullptr) return nullptr;
  memset(state, 0, sizeof(*state));
  state->chain[0] = 0x67452301;
  state->chain[1] = 0xefcdab89;
  state->chain[2] = 0x98badcfe;
  state->chain[3] = 0x10325476;
  state->chain[4] = 0xc3d2e1f0;
  return state;
}
bool JexSha1Update(JexSha1* state, const void* data, JexSizeT length) {
  return HashUpdate_(state, (const uint8_t*)data, length, g_jexSha1.block);
}
bool JexSha1Final(JexSha1* state, uint8_t* output) {
  return HashFinal_<JexSha1, 5, true>(state, output, g_jexSha1.block);
}
void JexSha1Destruct(JexSha1* state) { HashDestruct_(state); }
// Copies a hash in mid-message, buffered bytes included, so both can go on separately. Copying
// onto itself is skipped because memcpy must not get overlapping memory. A null argument leaves
// destination unchanged.
JexSha1* JexSha1Assign(JexSha1* destination, const JexSha1* source) {
  if (destination != nullptr && source != nullptr && destination != source)
    memcpy(destination, source, sizeof(*destination));
  return destination;
}

JexSha256* JexSha256Construct(JexSha256* state) {
  if (state == nullptr) return nullptr;
  static const uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  memset(state, 0, sizeof(*state));
  memcpy(state->chain, kInitial, sizeof(kInitial));
  return state;
}
// An empty update succeeds and changes nothing, provided the state is live and a routine is
// installed.
bool JexSha256Update(JexSha256* state, const void* data, JexSizeT length) {
  return HashUpdate_(state, (const uint8_t*)data, length, g_jexSha256.block);
}
bool JexSha256Final(JexSha256* state, uint8_t* output) {
  return HashFinal_<JexSha256, 8, true>(state, output, g_jexSha256.block);
}
void JexSha256Destruct(JexSha256* state) { HashDestruct_(state); }
// A finished or destroyed source passes on its -1 fill, so the copy refuses input as well.
JexSha256* JexSha256Assign(JexSha256* destination, const JexSha256* source) {
  if (destination != nullptr && source != nullptr && destination != source)
    memcpy(destination, source, sizeof(*destination));
  return destination;
}

namespace {
// Lets the HMAC templates serve both hashes; the digest length in the type must agree with the
// functions listed.
const HmacOps<JexSha1, 20> kSha1Ops = {JexSha1Construct, JexSha1Update, JexSha1Final,
                                       JexSha1Destruct};
const HmacOps<JexSha256, 32> kSha256Ops = {JexSha256Construct, JexSha256Update, JexSha256Final,
                                           JexSha256Destruct};
}  // namespace

JexHmacSha1* JexHmacSha1Construct(JexHmacSha1* state, const void* key, JexSizeT keyLength) {
  return HmacConstruct_<JexHmacSha1, JexSha1, 20>(state, key, keyLength, kSha1Ops);
}
// Only working takes message bytes. After Final it is finished, so this returns false until a
// Reset.
bool JexHmacSha1Update(JexHmacSha1* state, const void* data, JexSizeT length) {
  return state != nullptr && JexSha1Update(&state->working, data, length);
}
bool JexHmacSha1Final(JexHmacSha1* state, uint8_t* output, JexSizeT length) {
  return HmacFinal_<JexHmacSha1, JexSha1, 20>(state, output, length, kSha1Ops);
}
// Starts a new message under the same key by copying inner back, whether or not the last one was
// finished. The key itself is not needed.
void JexHmacSha1Reset(JexHmacSha1* state) {
  if (state != nullptr) memcpy(&state->working, &state->inner, sizeof(JexSha1));
}
// Wipes all three hashes, since inner and outer can produce codes under the key just as the key
// can.
void JexHmacSha1Destruct(JexHmacSha1* state) {
  if (state == nullptr) return;
  JexSha1Destruct(&state->working);
  JexSha1Destruct(&state->inner);
  JexSha1Destruct(&state->outer);
}

JexHmacSha256* JexHmacSha256Construct(JexHmacSha256* state, const void* key, JexSizeT keyLength) {
  return HmacConstruct_<JexHmacSha256, JexSha256, 32>(state, key, keyLength, kSha256Ops);
}
bool JexHmacSha256Update(JexHmacSha256* state, const void* data, JexSizeT length) {
  return state != nullptr && JexSha256Update(&state->working, data, length);
}
// A length of 16 gives the leading 16 of the 32 bytes; more than 32 is refused.
bool JexHmacSha256Final(JexHmacSha256* state, uint8_t* output, JexSizeT length) {
  return HmacFinal_<JexHmacSha256, JexSha256, 32>(state, output, length, kSha256Ops);
}
void JexHmacSha256Destruct(JexHmacSha256* state) {
  if (state == nullptr) return;
  JexSha256Destruct(&state->working);
  JexSha256Destruct(&state->inner);
  JexSha256Destruct(&state->outer);
}

// ---------------------------------------------------------------------------
// Known-answer tests.

namespace {

// Tells whether Destruct did its work: the -1 mark is set, and the count, chain and buffer are
// zero.
template <typename State>
bool ClearedState_(const State& s) {
  return s.fill == -1 && s.bitCount == 0 && JexSelfTestIsZero(s.chain, sizeof(s.chain)) &&
         JexSelfTestIsZero(s.block, sizeof(s.block));
}

// FIPS 180 examples: "abc", the 56-byte two-block message, one million 'a'.
template <typename State, int D>
bool HashSelfTest_(State* (*construct)(State*), bool (*update)(State*, const void*, JexSizeT),
                   bool (*final)(State*, uint8_t*), void (*destruct)(State*),
                   const char* const expected[3]) {
  // With 56 bytes the second message leaves no room for the length in its first block, so it tests
  // the extra padding block.
  static const char* const kMessages[2] = {
      "abc", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"};
  uint8_t digest[D], want[D];
  for (int m = 0; m < 3; ++m) {
    State state;
    bool ok = construct(&state) != nullptr;
    if (m < 2) {
      ok = ok && update(&state, kMessages[m], strlen(kMessages[m]));
    } else {
      // Pieces of 10 bytes do not divide a block evenly: fill reaches 60, the next piece gives 4
      // bytes to the block and leaves 6. This exercises the path that tops up a partial block.
      for (int i = 0; ok && i < 100000; ++i) ok = update(&state, "aaaaaaaaaa", 10);
    }
    ok = ok && final(&state, digest) && JexSelfTestHex(expected[m], want, D) == D &&
         JexSecurityMemoryEqual(digest, want, D);
    // Runs even after a failure, and the state is examined afterwards to prove it was wiped.
    destruct(&state);
    if (!ok || !ClearedState_(state)) return false;
  }
  return true;
}

// In the order of the messages in HashSelfTest_, with the million 'a' last.
const char* const kSha1Expected[3] = {"a9993e364706816aba3e25717850c26c9cd0d89d",
                                      "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
                                      "34aa973cd4c4daa4f61eeb2bdbad27316534016f"};
const char* const kSha256Expected[3] = {
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
    "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
    "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"};

// One test case. A null keyHex selects the repeated key byte, and a null data selects the repeated
// data byte.
struct HmacCase {
  const char* keyHex;  // key as hex, or
  uint8_t keyByte;     // the key byte repeated keyRepeat times
  int keyRepeat;
  const char* data;  // text, or
  uint8_t dataByte;  // the data byte repeated 50 times
  // Hex digits; their number also sets how many bytes of the code are requested and compared.
  const char* expected;
};

const char kLongKeyData[] = "Test Using Larger Than Block-Size Key - Hash Key First";

// RFC 2202.
const HmacCase kHmacSha1Cases[] = {
    {nullptr, 0x0b, 20, "Hi There", 0, "b617318655057264e28bc0b6fb378c8ef146be00"},
    {"4a656665", 0, 0, "what do ya want for nothing?", 0,
     "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
    {nullptr, 0xaa, 20, nullptr, 0xdd, "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
    {"0102030405060708090a0b0c0d0e0f10111213141516171819", 0, 0, nullptr, 0xcd,
     "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
    {nullptr, 0x0c, 20, "Test With Truncation", 0, "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
    {nullptr, 0xaa, 80, kLongKeyData, 0, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    {nullptr, 0xaa, 80, "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
     0, "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
};

// RFC 4231; case 5 compares the leading 16 bytes.
const HmacCase kHmacSha256Cases[] = {
    {nullptr, 0x0b, 20, "Hi There", 0,
     "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {"4a656665", 0, 0, "what do ya want for nothing?", 0,
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    {nullptr, 0xaa, 20, nullptr, 0xdd,
     "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
    {"0102030405060708090a0b0c0d0e0f10111213141516171819", 0, 0, nullptr, 0xcd,
     "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
    {nullptr, 0x0c, 20, "Test With Truncation", 0, "a3b6167473100ee06e0c796c2955552b"},
    {nullptr, 0xaa, 131, kLongKeyData, 0,
     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    {nullptr, 0xaa, 131,
     "This is a test using a larger than block-size key and a larger than block-size data. The "
     "key needs to be hashed before being used by the HMAC algorithm.",
     0, "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
};

template <typename Hmac, int D>
bool HmacSelfTest_(const HmacCase* cases, int count,
                   Hmac* (*construct)(Hmac*, const void*, JexSizeT),
                   bool (*update)(Hmac*, const void*, JexSizeT),
                   bool (*final)(Hmac*, uint8_t*, JexSizeT), void (*destruct)(Hmac*)) {
  for (int i = 0; i < count; ++i) {
    const HmacCase& c = cases[i];
    // The key buffer fits the longest key in the tables, 131 repeated bytes. A longer case needs a
    // larger buffer.
    uint8_t key[131], data[50], want[D], mac[D];
    JexSizeT keyLength, dataLength;
    if (c.keyHex != nullptr) {
      keyLength = JexSelfTestHex(c.keyHex, key, sizeof(key));
    } else {
      keyLength = (JexSizeT)c.keyRepeat;
      memset(key, c.keyByte, keyLength);
    }
    const void* message = c.data;
    if (c.data != nullptr) {
      dataLength = strlen(c.data);
    } else {
      memset(data, c.dataByte, sizeof(data));
      message = data;
      dataLength = sizeof(data);
    }
    // A shortened answer tests truncation: 32 hex digits give 16 bytes, so Final is asked for just
    // those 16.
    JexSizeT wantLength = JexSelfTestHex(c.expected, want, sizeof(want));
    Hmac state;
    bool ok = construct(&state, key, keyLength) != nullptr && update(&state, message, dataLength) &&
              final(&state, mac, wantLength) && JexSecurityMemoryEqual(mac, want, wantLength);
    destruct(&state);
    // All three inner hashes must be wiped, not only the one that took the message.
    if (!ok || !ClearedState_(state.working) || !ClearedState_(state.inner) ||
        !ClearedState_(state.outer))
      return false;
  }
  return true;
}

}  // namespace

// Needs the SHA-1 routine installed first, or the first update fails. The count of 7 must match
// the table. An injected fault 4 fails the test even when the codes are right.
bool JexHmacSha1SelfTest(void) {
  return HmacSelfTest_<JexHmacSha1, 20>(kHmacSha1Cases, 7, JexHmacSha1Construct, JexHmacSha1Update,
                                        JexHmacSha1Final, JexHmacSha1Destruct) &&
         !JexSecurityInjectedFault(4);
}

// Depends on JexSha256Initialize in the same way, and fails on injected fault 5.
bool JexHmacSha256SelfTest(void) {
  return HmacSelfTest_<JexHmacSha256, 32>(kHmacSha256Cases, 7, JexHmacSha256Construct,
                                          JexHmacSha256Update, JexHmacSha256Final,
                                          JexHmacSha256Destruct) &&
         !JexSecurityInjectedFault(5);
}

// Installs the first routine that is both allowed by the feature mask and supported by the
// processor: SHA instructions, then SSSE3, then the portable one. The first choice also needs
// SSE4.1.
bool JexSha1Initialize(void) {
  uint32_t allowed = JexSecurityAllowedFeatures();
  if ((allowed & JEX_SECURITY_FEATURE_SHA) && JexSecurityHasShaInstructions() &&
      JexSecurityHasSse41())
    g_jexSha1 = g_jexSha1Ni;
  else if ((allowed & JEX_SECURITY_FEATURE_SSSE3) && JexSecurityHasSsse3())
    g_jexSha1 = g_jexSha1Ssse3;
  else
    g_jexSha1 = g_jexSha1Portable;
  // Runs after the choice, so the test covers the very routine that later hashing will use.
  if (!HashSelfTest_<JexSha1, 20>(JexSha1Construct, JexSha1Update, JexSha1Final, JexSha1Destruct,
                                  kSha1Expected) ||
      JexSecurityInjectedFault(3)) {
    // Removing the routine makes later SHA-1 calls return false instead of giving digests from a
    // routine that failed its test.
    JexSha1Uninitialize();
    return false;
  }
  return true;
}

// Hashes still in progress can no longer be updated or finished after this, though Destruct still
// wipes them.
void JexSha1Uninitialize(void) { memset(&g_jexSha1, 0, sizeof(g_jexSha1)); }

// Has two choices only: the SHA instructions, again with SSE4.1, or the portable routine. The
// known answers are then checked on the one chosen, and a mismatch removes it.
bool JexSha256Initialize(void) {
  uint32_t allowed = JexSecurityAllowedFeatures();
  if ((allowed & JEX_SECURITY_FEATURE_SHA) && JexSecurityHasShaInstructions() &&
      JexSecurityHasSse41())
    g_jexSha256 = g_jexSha256Ni;
  else
    g_jexSha256 = g_jexSha256Portable;
  if (!HashSelfTest_<JexSha256, 32>(JexSha256Construct, JexSha256Update, JexSha256Final,
                                    JexSha256Destruct, kSha256Expected)) {
    JexSha256Uninitialize();
    return false;
  }
  return true;
}

// Also stops HMAC-SHA-256, which reaches the same routine through its inner hashes.
void JexSha256Uninitialize(void) { memset(&g_jexSha256, 0, sizeof(g_jexSha256)); }
