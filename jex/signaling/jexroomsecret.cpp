/*
 * Turns a room password into a 32-byte key with PBKDF2, keeps that key with its salt and iteration
 * count, and answers challenges with an HMAC keyed by it. The key enters a JexRoomSecret from a
 * password, from base64 text or from raw bytes; each way sets hasDerivedKey, which
 * JexRoomSecretSetSaltAndIterations and JexRoomSecretRespond require. A second key, tokenKey, is
 * drawn at random on construction and serves only to sign time stamps. Base64 input passes through
 * one bounded decoder, and key material in local buffers is wiped before return. Nothing here
 * locks, so callers must serialise changes to a secret.
 */
#include "jex/signaling/jexroomsecret.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/os/jexrandom.h"
#include "jex/security/jexhash.h"
#include "jex/security/jexsecurity.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/utils/jexbase64.h"

namespace {

// Base64 texts are refused from this length on: salt texts are at most 23
// characters (15 bytes), key texts at most 47 (a 32-byte key takes 44).
constexpr JexSizeT kSaltTextLimit = 24;
constexpr JexSizeT kKeyTextLimit = 48;

// Decodes a text shorter than limit into bytes; false for a null, too long
// or malformed text or more than capacity bytes. The scratch buffer holds
// the largest decoding of a text under the limit, so nothing is written
// outside it, and it is wiped before returning.
bool DecodeBounded_(const char* text, JexSizeT limit, uint8_t* output, JexSizeT capacity,
                    JexSizeT* length) {
  if (text == nullptr) return false;
  // strnlen stops at the limit, so an overlong text is never scanned to its end. A result equal to
  // the limit means "too long", not an exact length.
  JexSizeT textLength = strnlen(text, limit);
  if (textLength >= limit) {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(), "Base64 text of %zu or more characters refused",
                    (size_t)limit);
    return false;
  }
  // Sized for the larger of the two limits: 36 bytes, while 47 characters decode to at most 35. A
  // caller passing a limit above kKeyTextLimit would need a larger buffer.
  uint8_t scratch[3 * (kKeyTextLimit / 4)];
  JexSizeT decoded = 0;
  // Capacity is checked after decoding into scratch and before the copy, so output and length stay
  // untouched on every failure.
  bool ok = JexBase64Decode(text, scratch, &decoded) && decoded <= capacity;
  if (ok) {
    memcpy(output, scratch, decoded);
    *length = decoded;
  } else {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(), "Base64 text refused: malformed or over %zu bytes",
                    (size_t)capacity);
  }
  JexSecurityClearMemory(scratch, sizeof scratch);
  return ok;
}

// Constructs out itself, so the caller passes raw storage. After true the caller owns the string;
// after false it is already destructed and must not be destructed again.
bool EncodeInto_(const uint8_t* bytes, JexSizeT length, JexAllocator* allocator, JexString* out) {
  if (JexStringConstructDefault(out, allocator) == nullptr) return false;
  if (!JexBase64EncodeToString(bytes, length, out, false)) {
    JexStringDestruct(out);
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Out of memory for a base64 text");
    return false;
  }
  return true;
}

// Guards copying between records: later code uses saltLength as the number of bytes to read from
// or write to the fixed salt array.
bool IsSound_(const JexRoomSecret* secret) {
  return secret->keyLength == JEX_ROOMSECRET_KEY_LENGTH &&
         secret->saltLength <= JEX_ROOMSECRET_SALT_CAPACITY;
}

}  // namespace

// PBKDF2 with HMAC-SHA1, producing 20 bytes per block. A 32-byte key takes two blocks: all 20
// bytes of the first and 12 of the second. An iteration count of 0 gives the same result as 1, so
// callers that must refuse 0 check it themselves.
void JexPbkdf2HmacSha1(const void* password, JexSizeT passwordLength, const void* salt,
                       JexSizeT saltLength, uint32_t iterationCount, uint8_t* output,
                       JexSizeT outputLength) {
  JexHmacSha1 hmac;
  JexHmacSha1Construct(&hmac, password, passwordLength);
  uint8_t u[20];
  uint8_t block[20];
  for (uint32_t index = 1; outputLength > 0; ++index) {
    // The block number starts at 1 and is hashed after the salt in big-endian order, as PBKDF2
    // prescribes; changing either yields keys that no other implementation reproduces.
    const uint8_t counter[4] = {(uint8_t)(index >> 24), (uint8_t)(index >> 16),
                                (uint8_t)(index >> 8), (uint8_t)index};
    // Reset returns to the keyed state, so the password is processed once rather than on every
    // iteration.
    JexHmacSha1Reset(&hmac);
    JexHmacSha1Update(&hmac, salt, saltLength);
    JexHmacSha1Update(&hmac, counter, sizeof counter);
    JexHmacSha1Final(&hmac, u, sizeof u);
    memcpy(block, u, sizeof block);
    // Starts at 1 because the first HMAC, over salt and counter, already counts as an iteration.
    // Each further round hashes the previous result and folds it into the block by XOR.
    for (uint32_t j = 1; j < iterationCount; ++j) {
      JexHmacSha1Reset(&hmac);
      JexHmacSha1Update(&hmac, u, sizeof u);
      JexHmacSha1Final(&hmac, u, sizeof u);
      for (JexSizeT k = 0; k < sizeof block; ++k) block[k] ^= u[k];
    }
    JexSizeT take = outputLength < sizeof block ? outputLength : sizeof block;
    memcpy(output, block, take);
    output += take;
    outputLength -= take;
  }
  JexSecurityClearMemory(u, sizeof u);
  JexSecurityClearMemory(block, sizeof block);
  JexHmacSha1Destruct(&hmac);
  // The HMAC state was computed from the password, so it is wiped like the other buffers.
  JexSecurityClearMemory(&hmac, sizeof hmac);
}

// Starts with no derived key and an iteration count of 0. Null means no random bytes were
// available for tokenKey, and the record must then not be used.
JexRoomSecret* JexRoomSecretConstruct(JexRoomSecret* secret, JexAllocator* allocator) {
  memset(secret, 0, sizeof *secret);
  secret->keyLength = JEX_ROOMSECRET_KEY_LENGTH;
  secret->saltLength = JEX_ROOMSECRET_DEFAULT_SALT_LENGTH;
  secret->allocator = allocator;
  if (!JexRandomGetBytes(secret->tokenKey, sizeof secret->tokenKey)) {
    JexSecurityClearMemory(secret->tokenKey, sizeof secret->tokenKey);
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "No random bytes for the room secret's token key");
    return nullptr;
  }
  return secret;
}

// Copies every byte, including tokenKey, the allocator and the auxiliaryData pointer, so both
// records make the same token for the same time. A refused source leaves the target unwritten.
JexRoomSecret* JexRoomSecretConstructCopy(JexRoomSecret* secret, const JexRoomSecret* other) {
  if (!IsSound_(other)) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Room secret with key length %zu, salt length %zu refused",
                  (size_t)other->keyLength, (size_t)other->saltLength);
    return nullptr;
  }
  memcpy(secret, other, sizeof *secret);
  return secret;
}

JexRoomSecret* JexRoomSecretAssign(JexRoomSecret* secret, const JexRoomSecret* other) {
  // memcpy on overlapping memory is undefined, so self-assignment ends here.
  if (secret == other) return secret;
  if (!IsSound_(other)) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Room secret with key length %zu, salt length %zu refused",
                  (size_t)other->keyLength, (size_t)other->saltLength);
    return nullptr;
  }
  // Unlike the copy constructor, assignment keeps the target's own allocator, which later supplies
  // the storage for its texts.
  JexAllocator* allocator = secret->allocator;
  memcpy(secret, other, sizeof *secret);
  secret->allocator = allocator;
  return secret;
}

void JexRoomSecretDestruct(JexRoomSecret* secret) {
  JexSecurityClearMemory(secret->tokenKey, sizeof secret->tokenKey);
  JexSecurityClearMemory(secret->auxiliaryKey, sizeof secret->auxiliaryKey);
  JexSecurityClearMemory(secret->derivedKey, sizeof secret->derivedKey);
  JexSecurityClearMemory(secret->salt, sizeof secret->salt);
}

void JexRoomSecretWipeDerivedKey(JexRoomSecret* secret) {
  JexSecurityClearMemory(secret->derivedKey, sizeof secret->derivedKey);
}

bool JexRoomSecretSetPassword(JexRoomSecret* secret, const JexString* password) {
  // The salt is drawn into a local, so a failed draw leaves the old salt, count and key intact.
  // Bytes past saltLength stay zero.
  uint8_t salt[JEX_ROOMSECRET_SALT_CAPACITY] = {0};
  if (!JexRandomGetBytes(salt, secret->saltLength)) {
    JexSecurityClearMemory(salt, sizeof salt);
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "No random bytes for the room secret's salt");
    return false;
  }
  memcpy(secret->salt, salt, sizeof salt);
  secret->iterationCount = JEX_ROOMSECRET_PASSWORD_ITERATIONS;
  JexSecurityClearMemory(secret->derivedKey, sizeof secret->derivedKey);
  JexPbkdf2HmacSha1(JexStringGetCStr(password), JexStringGetLength(password), secret->salt,
                    secret->saltLength, JEX_ROOMSECRET_PASSWORD_ITERATIONS, secret->derivedKey,
                    sizeof secret->derivedKey);
  secret->hasDerivedKey = true;
  return true;
}

// Derives a second time, using the current derived key as the password and replacing it with the
// result. The key must therefore be set first, and each successful call derives again from the
// previous result. A null saltText keeps the present salt.
bool JexRoomSecretSetSaltAndIterations(JexRoomSecret* secret, const char* saltText,
                                       uint64_t iterationCount) {
  if (saltText != nullptr && !JexRoomSecretSetSaltText(secret, saltText)) return false;
  secret->iterationCount = iterationCount;
  uint32_t count = (uint32_t)iterationCount;
  // False here means no derivation took place, yet the new salt and iteration count have already
  // been stored.
  if (!secret->hasDerivedKey || count == 0) return false;
  uint8_t key[JEX_ROOMSECRET_KEY_LENGTH];
  JexPbkdf2HmacSha1(secret->derivedKey, sizeof secret->derivedKey, secret->salt,
                    secret->saltLength, count, key, sizeof key);
  memcpy(secret->derivedKey, key, sizeof key);
  JexSecurityClearMemory(key, sizeof key);
  return true;
}

// Replaces salt and saltLength together, and only after a successful decode; the rest of the array
// becomes zero.
bool JexRoomSecretSetSaltText(JexRoomSecret* secret, const char* text) {
  uint8_t salt[JEX_ROOMSECRET_SALT_CAPACITY] = {0};
  JexSizeT length = 0;
  if (!DecodeBounded_(text, kSaltTextLimit, salt, sizeof salt, &length)) return false;
  memcpy(secret->salt, salt, sizeof salt);
  secret->saltLength = length;
  return true;
}

bool JexRoomSecretSetDerivedKeyText(JexRoomSecret* secret, const char* text) {
  uint8_t key[JEX_ROOMSECRET_KEY_LENGTH];
  JexSizeT length = 0;
  // The decoder accepts fewer bytes than the capacity, so the exact length is tested separately; a
  // 20-byte key is refused here.
  bool ok = DecodeBounded_(text, kKeyTextLimit, key, sizeof key, &length) && length == sizeof key;
  if (ok) {
    memcpy(secret->derivedKey, key, sizeof key);
    secret->hasDerivedKey = true;
  } else {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(), "Derived room key refused: not 32 bytes of base64");
  }
  JexSecurityClearMemory(key, sizeof key);
  return ok;
}

// Accepts shorter keys, unlike the text form: 20 bytes are stored followed by 12 zeros. The old
// key is cleared before the copy, so bytes must not point into this secret's derivedKey.
bool JexRoomSecretSetDerivedKeyBytes(JexRoomSecret* secret, const void* bytes, JexSizeT length) {
  if (bytes == nullptr || length == 0 || length > JEX_ROOMSECRET_KEY_LENGTH) {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(), "Derived room key of %zu bytes refused",
                    (size_t)length);
    return false;
  }
  JexSecurityClearMemory(secret->derivedKey, sizeof secret->derivedKey);
  memcpy(secret->derivedKey, bytes, length);
  secret->hasDerivedKey = true;
  return true;
}

bool JexRoomSecretSetAuxiliaryKeyText(JexRoomSecret* secret, const char* text, void* auxiliaryData) {
  uint8_t key[JEX_ROOMSECRET_KEY_LENGTH];
  JexSizeT length = 0;
  bool ok = DecodeBounded_(text, kKeyTextLimit, key, sizeof key, &length) && length == sizeof key;
  if (ok) {
    memcpy(secret->auxiliaryKey, key, sizeof key);
    // Only the pointer is kept; JexRoomSecretDestruct does not release what it points to.
    secret->auxiliaryData = auxiliaryData;
  } else {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(), "Auxiliary room key refused: not 32 bytes of base64");
  }
  JexSecurityClearMemory(key, sizeof key);
  return ok;
}

JexString* JexRoomSecretGetDerivedKeyText(const JexRoomSecret* secret, JexString* out) {
  return EncodeInto_(secret->derivedKey, sizeof secret->derivedKey, secret->allocator, out) ? out
                                                                                           : nullptr;
}

JexString* JexRoomSecretGetSaltText(const JexRoomSecret* secret, JexString* out) {
  // Clamped so that encoding never reads past the salt array, whatever saltLength holds.
  JexSizeT length = secret->saltLength <= JEX_ROOMSECRET_SALT_CAPACITY
                        ? secret->saltLength
                        : (JexSizeT)JEX_ROOMSECRET_SALT_CAPACITY;
  return EncodeInto_(secret->salt, length, secret->allocator, out) ? out : nullptr;
}

// Signs the current monotonic time with tokenKey and returns that time, which is needed to compute
// the same token again. Zero means failure, and out then holds no string to destruct.
JexTime JexRoomSecretMakeToken(const JexRoomSecret* secret, JexString* out) {
  JexTime now = JexTimeGetCurrentMonotonicTime();
  uint8_t bytes[8];
  // Fixes the byte order as little-endian on every platform: a time of 258 becomes 2, 1 and six
  // zeros.
  for (int i = 0; i < 8; ++i) bytes[i] = (uint8_t)((uint64_t)now >> (8 * i));
  uint8_t mac[32];
  JexHmacSha256 hmac;
  JexHmacSha256Construct(&hmac, secret->tokenKey, sizeof secret->tokenKey);
  bool ok = JexHmacSha256Update(&hmac, bytes, sizeof bytes) && JexHmacSha256Final(&hmac, mac, sizeof mac);
  JexHmacSha256Destruct(&hmac);
  JexSecurityClearMemory(&hmac, sizeof hmac);
  ok = ok && EncodeInto_(mac, sizeof mac, secret->allocator, out);
  JexSecurityClearMemory(mac, sizeof mac);
  return ok ? now : 0;
}

// Answers with the base64 of an HMAC-SHA256 over the decoded challenge, keyed by derivedKey. Only
// true leaves a constructed string in out.
bool JexRoomSecretRespond(const JexRoomSecret* secret, const char* challenge, JexString* out) {
  if (!secret->hasDerivedKey) {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(), "No room key to answer a challenge with");
    return false;
  }
  if (challenge == nullptr || challenge[0] == '\0') {
    // The key itself would be the answer: it is never sent in the clear.
    JEX_LOG_WARNING(JexSignalingGetLogCategory(), "Room key not sent: no challenge to answer");
    return false;
  }
  uint8_t decoded[JEX_ROOMSECRET_KEY_LENGTH];
  JexSizeT length = 0;
  // The HMAC covers the decoded bytes, not the text. A full 32-byte challenge takes 44 characters,
  // within the key text limit; one that decodes to nothing is refused.
  if (!DecodeBounded_(challenge, kKeyTextLimit, decoded, sizeof decoded, &length) || length == 0) {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(), "Room challenge refused: not 1 to 32 bytes of base64");
    return false;
  }
  uint8_t mac[32];
  JexHmacSha256 hmac;
  JexHmacSha256Construct(&hmac, secret->derivedKey, sizeof secret->derivedKey);
  bool ok = JexHmacSha256Update(&hmac, decoded, length) && JexHmacSha256Final(&hmac, mac, sizeof mac);
  JexHmacSha256Destruct(&hmac);
  JexSecurityClearMemory(&hmac, sizeof hmac);
  JexSecurityClearMemory(decoded, sizeof decoded);
  // The short circuit skips encoding when the HMAC failed, so an unfinished mac never reaches out.
  ok = ok && EncodeInto_(mac, sizeof mac, secret->allocator, out);
  JexSecurityClearMemory(mac, sizeof mac);
  return ok;
}
