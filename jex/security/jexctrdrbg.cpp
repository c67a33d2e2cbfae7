// CTR_DRBG with AES-128 and the block-cipher derivation function.
#include "jex/security/jexctrdrbg.h"

#include <string.h>

#include <mutex>

#include "jex/security/jexsecurity.h"
#include "jex/security/jexsecurity_impl.h"
#include "jex/security/jexsecuritytesting.h"
#include "jex/security/jexselftest_impl.h"

namespace {

// Implements a deterministic random bit generator around an AES-128 key and a 16-byte counter
// block V. Instantiate and Reseed collect entropy and other input into a buffer, Derive condenses
// that to 32 bytes, and Update turns those into the next key and V. Generate encrypts successive
// counter values for output and ends with another Update. GetBytes is the everyday entry point and
// reseeds when Generate asks for it. Failed seeding, or a failed Generate under GetBytes, wipes
// the whole state, after which it refuses requests.
constexpr JexSizeT kSeedLength = 32;
// Holds the largest input: 125 bytes of entropy, 8 of nonce and 100 of personalization make 233,
// which also stays under the 247 that Derive accepts.
constexpr JexSizeT kMaxSeedMaterial = 256;
constexpr JexSizeT kMaxDeriveInput = 247;
constexpr JexSizeT kMaxDeriveOutput = 64;
// Fits the longest Derive input exactly: a 16-byte counter block, 8 bytes of lengths, 247 of input
// and one 0x80 byte make 272. Raising kMaxDeriveInput means raising this too.
constexpr JexSizeT kDeriveWork = 272;
// Output blocks made at once by a generate call.
constexpr JexSizeT kGenerateChunk = 512;

// The nonce counter shared by every generator of the process; it lives as
// long as the library is loaded and is never reset.
std::mutex g_nonceLock;
// Read and advanced only under g_nonceLock, so two generators seeded at the same time get
// different nonces.
uint64_t g_nonceCounter = 0;

// Adds one to a 16-byte big-endian number. The carry moves left only while a byte wraps to zero,
// so a tail of 01 FF becomes 02 00; all FF wraps to all zero.
void AddOne_(uint8_t* v) {
  for (int i = 15; i >= 0; --i)
    if (++v[i] != 0) break;
}

// Zeroing the state also clears instantiated, so later Generate, Reseed and GetBytes calls fail
// until the state is seeded again.
void Kill_(JexCtrDrbg* state) { JexSecurityClearMemory(state, sizeof(*state)); }

// Writes 8 bytes. At the top of the range it fails rather than wrap, since wrapping would hand out
// old nonces again.
bool NextNonce_(uint8_t* nonce) {
  std::lock_guard<std::mutex> lock(g_nonceLock);
  if (g_nonceCounter == UINT64_MAX) return false;
  JexStoreBe64(nonce, g_nonceCounter++);
  return true;
}

// Entropy for instantiate and reseed: the injected bytes in test mode,
// otherwise the entropy source. Returns the length, 0 on failure.
JexSizeT GatherEntropy_(JexCtrDrbg* state, uint8_t* buffer) {
  // Injected entropy serves one seeding only. The pointer is dropped even when the length is
  // refused, so in test mode each further reseed needs its own injection.
  if (state->testMode) {
    JexSizeT n = state->injectedEntropyLength;
    bool ok = state->injectedEntropy != nullptr && n >= 1 && n <= JEX_CTRDRBG_ENTROPY_LENGTH;
    if (ok) memcpy(buffer, state->injectedEntropy, n);
    state->injectedEntropy = nullptr;
    state->injectedEntropyLength = 0;
    return ok ? n : 0;
  }
  return JexSecurityGetEntropy(buffer, JEX_CTRDRBG_ENTROPY_LENGTH);
}

// Seeds the state from seed material: key and V from zero, then update.
bool SeedFromMaterial_(JexCtrDrbg* state, const uint8_t* material, JexSizeT length, bool fromZero) {
  uint8_t seed[kSeedLength];
  bool ok = JexCtrDrbgDerive(material, length, seed, kSeedLength);
  // Only Instantiate starts from a zero key and V. Reseed skips this, so the new seed is mixed
  // into the current key and V and their earlier secrecy still counts.
  if (ok && fromZero) {
    uint8_t zero[16] = {0};
    JexAesKeyDestruct(&state->key);
    ok = JexAesKeyConstruct(&state->key, zero, 16) != nullptr;
    memset(state->v, 0, sizeof(state->v));
  }
  ok = ok && JexCtrDrbgUpdate(state, seed);
  JexSecurityClearMemory(seed, sizeof(seed));
  return ok;
}

}  // namespace

// Block-cipher derivation: CBC-MACs the length-framed input twice under a fixed key, then uses the
// result as a key and start block to produce the output. Refused arguments leave output untouched;
// a later failure clears it.
bool JexCtrDrbgDerive(const uint8_t* input, JexSizeT inputLength, uint8_t* output,
                      JexSizeT outputLength) {
  if (outputLength > kMaxDeriveOutput || inputLength > kMaxDeriveInput || output == nullptr ||
      (input == nullptr && inputLength > 0))
    return false;
  uint8_t work[kDeriveWork];
  memset(work, 0, sizeof(work));
  // The first 16 bytes stay reserved for the counter block; the framed input begins after them.
  uint8_t* s = work + 16;
  JexStoreBe32(s, (uint32_t)inputLength);
  JexStoreBe32(s + 4, (uint32_t)outputLength);
  if (inputLength > 0) memcpy(s + 8, input, inputLength);
  s[8 + inputLength] = 0x80;
  // Rounds lengths, input and the 0x80 byte up to whole blocks. For 32 input bytes, 41 becomes 48,
  // and total is 64, or four blocks. The padding is already zero from the memset.
  JexSizeT sLength = (8 + inputLength + 1 + 15) & ~(JexSizeT)15;
  JexSizeT total = 16 + sLength;

  static const uint8_t kDeriveKey[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  JexAesKey key;
  uint8_t temp[32], x[16];
  bool ok = JexAesKeyConstruct(&key, kDeriveKey, 16) != nullptr;
  // Two passes over the same data give 32 bytes. They differ only in the number stored in the
  // first four bytes of work, which is enough to make the two chains unrelated.
  for (uint32_t i = 0; ok && i < 2; ++i) {
    JexStoreBe32(work, i);
    uint8_t chain[16] = {0};
    for (JexSizeT offset = 0; ok && offset < total; offset += 16) {
      // CBC chaining: each block is mixed with the previous ciphertext before encryption, so the
      // last chain value depends on the whole input.
      for (int j = 0; j < 16; ++j) chain[j] ^= work[offset + j];
      ok = JexAesEncryptBlock(&key, chain, chain);
    }
    memcpy(temp + 16 * i, chain, 16);
    JexSecurityClearMemory(chain, sizeof(chain));
  }
  JexAesKeyDestruct(&key);
  // The first 16 bytes of temp become the new key and the last 16 the starting block x. The fixed
  // key is released first because the same key object is reused.
  ok = ok && JexAesKeyConstruct(&key, temp, 16) != nullptr;
  memcpy(x, temp + 16, 16);
  for (JexSizeT done = 0; ok && done < outputLength; done += 16) {
    // Each output block is the encryption of the one before. An outputLength of 40 takes 16, 16
    // and then 8 bytes.
    ok = JexAesEncryptBlock(&key, x, x);
    JexSizeT n = outputLength - done < 16 ? outputLength - done : 16;
    if (ok) memcpy(output + done, x, n);
  }
  JexAesKeyDestruct(&key);
  JexSecurityClearMemory(temp, sizeof(temp));
  JexSecurityClearMemory(x, sizeof(x));
  JexSecurityClearMemory(work, sizeof(work));
  if (!ok) JexSecurityClearMemory(output, outputLength);
  return ok;
}

// Replaces key and V with 32 bytes of key stream mixed with provided, which must hold 32 bytes.
// The old key is gone even on failure, so the state must not be used after a false return.
bool JexCtrDrbgUpdate(JexCtrDrbg* state, const uint8_t* provided) {
  uint8_t temp[32];
  // V holds the last counter used, so it moves on before encrypting; otherwise a key stream block
  // would be repeated.
  AddOne_(state->v);
  bool ok = JexAesCtrEncrypt(&state->key, state->v, provided, temp, 32);
  JexAesKeyDestruct(&state->key);
  ok = ok && JexAesKeyConstruct(&state->key, temp, 16) != nullptr;
  memcpy(state->v, temp + 16, 16);
  JexSecurityClearMemory(temp, sizeof(temp));
  return ok;
}

// Seeds a state whose testMode is already set, by Construct or by InjectEntropy. The seed material
// is entropy, then nonce, then personalization, in that order. A caller's nonce is accepted only
// in test mode and up to 8 bytes; otherwise the process counter supplies it. A failure, bad
// arguments included, wipes the state.
bool JexCtrDrbgInstantiate(JexCtrDrbg* state, const uint8_t* personalization,
                           JexSizeT personalizationLength, const uint8_t* nonce,
                           JexSizeT nonceLength) {
  if (state == nullptr) return false;
  uint8_t material[kMaxSeedMaterial];
  bool ok = personalizationLength <= JEX_CTRDRBG_MAX_PERSONALIZATION &&
            (personalization != nullptr || personalizationLength == 0) &&
            (nonceLength == 0 || (state->testMode && nonce != nullptr && nonceLength <= 8));
  JexSizeT length = 0;
  if (ok) {
    length = GatherEntropy_(state, material);
    ok = length > 0;
  }
  if (ok) {
    if (nonceLength > 0) {
      memcpy(material + length, nonce, nonceLength);
      length += nonceLength;
    } else {
      ok = NextNonce_(material + length);
      length += 8;
    }
  }
  if (ok && personalizationLength > 0) {
    memcpy(material + length, personalization, personalizationLength);
    length += personalizationLength;
  }
  ok = ok && SeedFromMaterial_(state, material, length, true);
  JexSecurityClearMemory(material, sizeof(material));
  if (!ok) {
    Kill_(state);
    return false;
  }
  // Counts from 1, so the value is one more than the number of successful Generate calls since
  // seeding.
  state->reseedCounter = 1;
  state->instantiated = 1;
  state->injectedEntropy = nullptr;
  state->injectedEntropyLength = 0;
  return true;
}

// Mixes fresh entropy and optional input into a live state. No nonce is added, and previousBlock
// is kept, so the repeat check carries on across the reseed. A failure wipes the state.
bool JexCtrDrbgReseed(JexCtrDrbg* state, const uint8_t* additional, JexSizeT additionalLength) {
  if (state == nullptr) return false;
  uint8_t material[kMaxSeedMaterial];
  bool ok = state->instantiated && additionalLength <= JEX_CTRDRBG_MAX_ADDITIONAL &&
            (additional != nullptr || additionalLength == 0);
  JexSizeT length = 0;
  if (ok) {
    length = GatherEntropy_(state, material);
    ok = length > 0;
  }
  if (ok && additionalLength > 0) {
    memcpy(material + length, additional, additionalLength);
    length += additionalLength;
  }
  ok = ok && SeedFromMaterial_(state, material, length, false);
  JexSecurityClearMemory(material, sizeof(material));
  if (!ok) {
    Kill_(state);
    return false;
  }
  state->reseedCounter = 1;
  return true;
}

// Produces count bytes, then replaces key and V. On failure the output is cleared but the state is
// not wiped; GetBytes does that for its callers. A count of zero still runs the final update and
// uses up one request.
bool JexCtrDrbgGenerate(JexCtrDrbg* state, uint8_t* output, JexSizeT count,
                        const uint8_t* additional, JexSizeT additionalLength, bool* reseedRequired,
                        bool priming) {
  if (state == nullptr || !state->instantiated || (output == nullptr && count > 0)) return false;
  // The counter starts at 1, so exactly 100000 requests pass per seeding. This refusal changes
  // nothing in the state, so the caller can reseed and try again.
  if (state->reseedCounter > JEX_CTRDRBG_RESEED_INTERVAL) {
    if (reseedRequired != nullptr) *reseedRequired = true;
    return false;
  }
  if (reseedRequired != nullptr) *reseedRequired = false;
  // Priming is one block straight after seeding, the one time there is no earlier block to compare
  // with.
  if (priming && (count != 16 || state->reseedCounter != 1)) return false;
  // Stays all zero without additional input. With it, the derived value goes into the update
  // before the output and again into the one after.
  uint8_t provided[kSeedLength] = {0};
  bool ok = true;
  if (additional != nullptr && additionalLength > 0) {
    ok = additionalLength <= kMaxDeriveInput &&
         JexCtrDrbgDerive(additional, additionalLength, provided, kSeedLength) &&
         JexCtrDrbgUpdate(state, provided);
  }
  // The blocks E(V + 1), E(V + 2), ... are the key stream of counter mode
  // from V + 1 over zeros: made a chunk at a time with several blocks in
  // flight, then checked block by block against the one before.
  static const uint8_t kZeros[kGenerateChunk] = {0};
  uint8_t stream[kGenerateChunk];
  JexSizeT streamUsed = 0;
  for (JexSizeT done = 0; ok && done < count;) {
    JexSizeT n = count - done < kGenerateChunk ? count - done : kGenerateChunk;
    JexSizeT blocks = (n + 15) / 16;
    // Together with the loop below, this moves V on by one per block: 500 bytes need 32 blocks, so
    // one step here and 31 there.
    AddOne_(state->v);
    ok = JexAesCtrEncrypt(&state->key, state->v, kZeros, stream, blocks * 16);
    for (JexSizeT b = 1; b < blocks; ++b) AddOne_(state->v);  // V is the last counter used
    streamUsed = blocks * 16 > streamUsed ? blocks * 16 : streamUsed;
    const uint8_t* previous = state->previousBlock;
    for (JexSizeT b = 0; ok && b < blocks; ++b) {
      const uint8_t* block = stream + 16 * b;
      // Two equal blocks in a row mean the generator is stuck, so the request fails. Whole blocks
      // are compared, even when the last one is only partly handed out.
      if (!priming && JexSecurityMemoryEqual(block, previous, 16)) ok = false;
      previous = block;
    }
    // A chunk reaches the caller only after all its blocks pass. Its last block is kept so the
    // next chunk or call is compared against it.
    if (ok) {
      memcpy(state->previousBlock, previous, 16);
      memcpy(output + done, stream, n);
    }
    done += n;
  }
  // Replacing the key after output means a later look at the state does not reveal the bytes
  // already given out.
  ok = ok && JexCtrDrbgUpdate(state, provided);
  JexSecurityClearMemory(stream, streamUsed);
  JexSecurityClearMemory(provided, sizeof(provided));
  if (!ok) {
    if (output != nullptr) JexSecurityClearMemory(output, count);
    return false;
  }
  state->reseedCounter += 1;
  return true;
}

// Switches test mode off before seeding, so entropy comes from the real source. The priming
// request takes one count, leaving 99999 requests before the first reseed. Returns null with the
// state wiped on failure.
JexCtrDrbg* JexCtrDrbgConstruct(JexCtrDrbg* state, const uint8_t* personalization,
                                JexSizeT personalizationLength) {
  if (state == nullptr) return nullptr;
  state->testMode = 0;
  state->injectedEntropy = nullptr;
  state->injectedEntropyLength = 0;
  if (!JexCtrDrbgInstantiate(state, personalization, personalizationLength, nullptr, 0)) {
    Kill_(state);
    return nullptr;
  }
  // Primes the continuous test with a block that is never given out.
  uint8_t block[16];
  bool reseed = false;
  bool ok = JexCtrDrbgGenerate(state, block, 16, nullptr, 0, &reseed, true);
  JexSecurityClearMemory(block, sizeof(block));
  if (!ok) {
    Kill_(state);
    return nullptr;
  }
  return state;
}

// Refuses an oversized request without harming the state. The loop runs at most twice: a reseed
// puts the counter back to 1, so the second attempt cannot ask for another.
bool JexCtrDrbgGetBytes(JexCtrDrbg* state, uint8_t* output, JexSizeT count) {
  if (state == nullptr || !state->instantiated || count > JEX_CTRDRBG_MAX_REQUEST) return false;
  for (;;) {
    bool reseed = false;
    if (JexCtrDrbgGenerate(state, output, count, nullptr, 0, &reseed, false)) return true;
    if (!reseed) {
      Kill_(state);
      return false;
    }
    if (!JexCtrDrbgReseed(state, nullptr, 0)) return false;
  }
}

void JexCtrDrbgDestruct(JexCtrDrbg* state) {
  if (state != nullptr) Kill_(state);
}

// Keeps the pointer, not a copy, so the buffer must stay valid until the next Instantiate or
// Reseed takes it. Test mode then lasts until Construct or a wipe.
bool JexCtrDrbgInjectEntropy(JexCtrDrbg* state, const uint8_t* entropy, JexSizeT length) {
  if (state == nullptr || entropy == nullptr || length < 1 || length > JEX_CTRDRBG_ENTROPY_LENGTH)
    return false;
  state->testMode = 1;
  state->injectedEntropy = entropy;
  state->injectedEntropyLength = length;
  return true;
}

// Eight cases, one per combination of prediction resistance, a 32-byte
// personalization string and 32-byte additional input: entropy 00..1F,
// nonce 20..27, personalization 40..5F, additional input 60..7F then
// A0..BF, reseed entropy 80..9F then C0..DF; the second 32-byte output.
bool JexCtrDrbgSelfTest(void) {
  static const char* const kExpected[8] = {
      "69cdef912c692d61b1da4c05146b52eb7b8849bd87937835328254ec25a9180e",
      "26b3f823b4dbafc23b141375e10b3aeb7a0b5def1c7d760b6f827d01ecd17ac7",
      "9888f1d38bb1cce31b363aa1bd9b39616876c30dee1ff0b7bd8c4c441715c833",
      "fddf99a08490ff7955d79c2f8c372418388135794c18b3d631e37b850ff5eb0f",
      "9bd2635137a52af7d0fcbefefb97ea93a0f4c438bd98956c0dacb04f15ee25b3",
      "99c628cdd87bd8c2f1fe443aa7f761da16886436326323354da6311fff5bc678",
      "78f4c840134f40dc001bfad3a90b5ef4debdbfac3cfdf0cd69a89dc4fd34713f",
      "2d59b89dc71c48d6c327a7e2c4328eceaf85fb5f8ee002261b0fc41290ece29f",
  };
  uint8_t entropy[32], nonce[8], personalization[32], additional[2][32], reseedEntropy[2][32];
  for (int i = 0; i < 32; ++i) {
    entropy[i] = (uint8_t)i;
    personalization[i] = (uint8_t)(0x40 + i);
    additional[0][i] = (uint8_t)(0x60 + i);
    additional[1][i] = (uint8_t)(0xA0 + i);
    reseedEntropy[0][i] = (uint8_t)(0x80 + i);
    reseedEntropy[1][i] = (uint8_t)(0xC0 + i);
  }
  for (int i = 0; i < 8; ++i) nonce[i] = (uint8_t)(0x20 + i);
  for (int c = 0; c < 8; ++c) {
    // The bits of c choose the case: c = 5 is binary 101, so prediction resistance and additional
    // input without personalization. The order must match kExpected.
    bool predictionResistance = (c >> 2) & 1, withPersonalization = (c >> 1) & 1,
         withAdditional = c & 1;
    JexCtrDrbg state;
    // Instantiate does not set previousBlock, so the zeroing here gives the repeat check a defined
    // first value.
    memset(&state, 0, sizeof(state));
    uint8_t out[32], want[32];
    bool ok = JexCtrDrbgInjectEntropy(&state, entropy, sizeof(entropy)) &&
              JexCtrDrbgInstantiate(&state, withPersonalization ? personalization : nullptr,
                                    withPersonalization ? 32 : 0, nonce, sizeof(nonce));
    for (int r = 0; ok && r < 2; ++r) {
      const uint8_t* adin = withAdditional ? additional[r] : nullptr;
      JexSizeT adinLength = withAdditional ? 32 : 0;
      bool reseed = false;
      // With prediction resistance the additional input goes into the reseed, so Generate gets
      // none; passing it to both would change the answer.
      if (predictionResistance) {
        ok = JexCtrDrbgInjectEntropy(&state, reseedEntropy[r], 32) &&
             JexCtrDrbgReseed(&state, adin, adinLength) &&
             JexCtrDrbgGenerate(&state, out, 32, nullptr, 0, &reseed, false);
      } else {
        ok = JexCtrDrbgGenerate(&state, out, 32, adin, adinLength, &reseed, false);
      }
    }
    ok = ok && JexSelfTestHex(kExpected[c], want, sizeof(want)) == 32 &&
         JexSecurityMemoryEqual(out, want, 32);
    JexCtrDrbgDestruct(&state);
    JexSecurityClearMemory(out, sizeof(out));
    // Also proves that Destruct left every byte of the state zero.
    if (!ok || !JexSelfTestIsZero(&state, sizeof(state))) return false;
  }
  return true;
}

// An injected fault 6 fails the step even when the answers match.
bool JexCtrDrbgInitialize(void) {
  // The nonce counter's lock is a process-wide mutex that needs no
  // creation; the step runs the known-answer tests.
  return JexCtrDrbgSelfTest() && !JexSecurityInjectedFault(6);
}

// Nothing to release; the nonce counter carries on through a stop and a new start.
void JexCtrDrbgUninitialize(void) {}
