// Security records of a media description.
#include "jex/rtp/jexcryptodescription.h"

#include <stdio.h>
#include <string.h>

#include "jex/utils/jexstr.h"

namespace {

// Copies method and mode of two descriptions that share the same layout of
// texts; the numbers are copied by the caller.
template <typename D>
D* ConstructTexts(D* description, const JexString* method, const JexString* mode,
                  JexAllocator* allocator) {
  // Texts are copied by pointer and length rather than as C strings, so the stored length decides
  // how much is taken. Nothing has been built yet if this first step fails, so there is nothing to
  // undo.
  if (JexStringConstructCStrLen(&description->method, JexStringGetCStr(method),
                                JexStringGetLength(method), allocator) == nullptr)
    return nullptr;
  if (JexStringConstructCStrLen(&description->mode, JexStringGetCStr(mode),
                                JexStringGetLength(mode), allocator) == nullptr) {
    // The method text already exists at this point and the caller gets only null, so it has to be
    // released here or it would leak.
    JexStringDestruct(&description->method);
    return nullptr;
  }
  description->allocator = allocator;
  return description;
}

// Builds the copy aside and swaps it in, so a failed assignment leaves the
// target as it was.
template <typename D, D* (*Copy)(D*, const D*), void (*Destruct)(D*)>
D* AssignByCopy(D* x, const D* y) {
  // Self-assignment returns early and so costs no allocation and cannot fail.
  if (x == y) return x;
  // Raw storage that Copy fills in. Since y is read completely before x is destructed, a failed
  // copy returns with x untouched.
  D copy;
  if (Copy(&copy, y) == nullptr) return nullptr;
  // Frees the old contents of x just before the struct assignment overwrites them. That assignment
  // hands the strings of copy over to x, so copy must not be destructed afterwards. The allocator
  // field moves along too: x ends up with the allocator of y, not its former one.
  Destruct(x);
  *x = copy;
  return x;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Authentication and encryption descriptions

JexAuthDescription* JexAuthDescriptionConstruct(JexAuthDescription* description, const char* method,
                                                JexAllocator* allocator) {
  // A null method is stored as an empty text. This is the one step whose failure is checked, and
  // it runs first, so the failure path has nothing to release.
  if (JexStringConstructCStr(&description->method, method != nullptr ? method : "", allocator) ==
      nullptr)
    return nullptr;
  JexStringConstructDefault(&description->mode, allocator);
  description->keyLength = 0;
  description->tagLength = 0;
  description->modePresent = false;
  description->allocator = allocator;
  return description;
}

// The copy takes its memory from the source's allocator, which therefore has to outlive the copy
// as well as the source. The plain numbers are filled in only after both texts exist.
JexAuthDescription* JexAuthDescriptionConstructCopy(JexAuthDescription* description,
                                                    const JexAuthDescription* other) {
  if (ConstructTexts(description, &other->method, &other->mode, other->allocator) == nullptr)
    return nullptr;
  description->keyLength = other->keyLength;
  description->tagLength = other->tagLength;
  description->modePresent = other->modePresent;
  return description;
}

JexAuthDescription* JexAuthDescriptionAssign(JexAuthDescription* description,
                                             const JexAuthDescription* other) {
  return AssignByCopy<JexAuthDescription, JexAuthDescriptionConstructCopy,
                      JexAuthDescriptionDestruct>(description, other);
}

void JexAuthDescriptionDestruct(JexAuthDescription* description) {
  JexStringDestruct(&description->method);
  JexStringDestruct(&description->mode);
  description->keyLength = 0;
  description->tagLength = 0;
  description->modePresent = false;
}

JexEncryptDescription* JexEncryptDescriptionConstruct(JexEncryptDescription* description,
                                                      const char* method, JexAllocator* allocator) {
  if (JexStringConstructCStr(&description->method, method != nullptr ? method : "", allocator) ==
      nullptr)
    return nullptr;
  JexStringConstructDefault(&description->mode, allocator);
  description->modePresent = false;
  description->keyLength = 0;
  description->allocator = allocator;
  return description;
}

JexEncryptDescription* JexEncryptDescriptionConstructCopy(JexEncryptDescription* description,
                                                          const JexEncryptDescription* other) {
  if (ConstructTexts(description, &other->method, &other->mode, other->allocator) == nullptr)
    return nullptr;
  description->modePresent = other->modePresent;
  description->keyLength = other->keyLength;
  return description;
}

JexEncryptDescription* JexEncryptDescriptionAssign(JexEncryptDescription* description,
                                                   const JexEncryptDescription* other) {
  return AssignByCopy<JexEncryptDescription, JexEncryptDescriptionConstructCopy,
                      JexEncryptDescriptionDestruct>(description, other);
}

void JexEncryptDescriptionDestruct(JexEncryptDescription* description) {
  JexStringDestruct(&description->method);
  JexStringDestruct(&description->mode);
  description->modePresent = false;
  description->keyLength = 0;
}

// ---------------------------------------------------------------------------
// Master keys

JexMasterKey* JexMasterKeyConstruct(JexMasterKey* key, const void* salt, JexSizeT saltLength,
                                    const void* keyBytes, JexSizeT keyLength,
                                    JexAllocator* allocator) {
  // With saltLength 0 the salt pointer is not used and may be null; the same holds for keyBytes
  // with keyLength 0. Explicit lengths are needed because raw key material can contain zero bytes,
  // which would end a C string early.
  if (JexStringConstructCStrLen(&key->salt, saltLength != 0 ? (const char*)salt : "", saltLength,
                                allocator) == nullptr)
    return nullptr;
  if (JexStringConstructCStrLen(&key->key, keyLength != 0 ? (const char*)keyBytes : "", keyLength,
                                allocator) == nullptr) {
    JexStringDestruct(&key->salt);
    return nullptr;
  }
  JexStringConstructDefault(&key->mki, allocator);
  // The byte counts are kept beside the strings, so code that replaces salt or key has to update
  // the matching count too.
  key->saltLength = saltLength;
  key->keyLength = keyLength;
  key->keyDerivationRate = 0;
  key->mkiPresent = false;
  key->mkiLength = 0;
  key->replayWindowSize = 0;
  key->lifeTime = 0;
  key->allocator = allocator;
  return key;
}

// Builds the three strings in order and copies the numbers only once all of them exist. Failures
// jump into the undo chain at the end, which releases what was built in reverse order.
JexMasterKey* JexMasterKeyConstructCopy(JexMasterKey* key, const JexMasterKey* other) {
  if (JexStringConstructCopy(&key->salt, &other->salt) == nullptr) return nullptr;
  if (JexStringConstructCopy(&key->key, &other->key) == nullptr) goto undoSalt;
  if (JexStringConstructCopy(&key->mki, &other->mki) == nullptr) goto undoKey;
  key->saltLength = other->saltLength;
  key->keyLength = other->keyLength;
  key->keyDerivationRate = other->keyDerivationRate;
  key->mkiPresent = other->mkiPresent;
  key->mkiLength = other->mkiLength;
  key->replayWindowSize = other->replayWindowSize;
  key->lifeTime = other->lifeTime;
  key->allocator = other->allocator;
  return key;
// Falls through on purpose: a failed mki copy releases key and then salt, while a failed key copy
// enters one label lower and releases salt alone.
undoKey:
  JexStringDestruct(&key->key);
undoSalt:
  JexStringDestruct(&key->salt);
  return nullptr;
}

JexMasterKey* JexMasterKeyAssign(JexMasterKey* key, const JexMasterKey* other) {
  return AssignByCopy<JexMasterKey, JexMasterKeyConstructCopy, JexMasterKeyDestruct>(key, other);
}

void JexMasterKeyDestruct(JexMasterKey* key) {
  JexStringDestruct(&key->salt);
  JexStringDestruct(&key->key);
  JexStringDestruct(&key->mki);
  key->saltLength = 0;
  key->keyLength = 0;
  key->keyDerivationRate = 0;
  key->mkiPresent = false;
  key->mkiLength = 0;
  key->replayWindowSize = 0;
  key->lifeTime = 0;
}

JexMasterKeyList* JexMasterKeyListConstruct(JexMasterKeyList* list, JexAllocator* allocator) {
  JexVectorMasterKeyConstructDefault(&list->keys, allocator);
  list->allocator = allocator;
  return list;
}

JexMasterKeyList* JexMasterKeyListConstructCopy(JexMasterKeyList* list,
                                                const JexMasterKeyList* other) {
  // The vector is copied first, so the allocator field is written only for a list that was really
  // built.
  if (JexVectorMasterKeyConstructCopy(&list->keys, &other->keys) == nullptr) return nullptr;
  list->allocator = other->allocator;
  return list;
}

JexMasterKeyList* JexMasterKeyListAssign(JexMasterKeyList* list, const JexMasterKeyList* other) {
  // Only the keys are replaced; the list keeps its own allocator field, unlike the copy
  // constructor, which takes over that of the source.
  if (JexVectorMasterKeyAssign(&list->keys, &other->keys) == nullptr) return nullptr;
  return list;
}

void JexMasterKeyListClear(JexMasterKeyList* list) { JexVectorMasterKeyClear(&list->keys); }

bool JexMasterKeyListReserve(JexMasterKeyList* list, JexSizeT n) {
  return JexVectorMasterKeyReserve(&list->keys, n);
}

void JexMasterKeyListDestruct(JexMasterKeyList* list) { JexVectorMasterKeyDestruct(&list->keys); }

// ---------------------------------------------------------------------------
// Fingerprints

JexFingerprint* JexFingerprintConstruct(JexFingerprint* fingerprint, const char* hashFunction,
                                        const void* digest, JexSizeT length,
                                        JexAllocator* allocator) {
  if (JexStringConstructCStr(&fingerprint->hashFunction,
                             hashFunction != nullptr ? hashFunction : "", allocator) == nullptr)
    return nullptr;
  // A null digest is accepted when length is 0. JexFingerprintConstructFromString relies on this
  // to start from an empty digest.
  if (JexStringConstructCStrLen(&fingerprint->digest, length != 0 ? (const char*)digest : "",
                                length, allocator) == nullptr) {
    JexStringDestruct(&fingerprint->hashFunction);
    return nullptr;
  }
  return fingerprint;
}

// Gives 0 to 15 for a digit of either case and -1 for any other character. The terminating NUL
// also gives -1, which is what stops the parser at the end of a text.
static int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only two hexadecimal digits make a byte: no blanks, signs or "0x" prefixes,
// which a general number reader would let through.
JexFingerprint* JexFingerprintConstructFromString(JexFingerprint* fingerprint,
                                                  const char* hashFunction, const char* text,
                                                  JexAllocator* allocator) {
  if (JexFingerprintConstruct(fingerprint, hashFunction, nullptr, 0, allocator) == nullptr)
    return nullptr;
  // Null is read as an empty text, which then fails at the first digit, so both give a null
  // result.
  const char* p = text != nullptr ? text : "";
  for (;;) {
    int high = HexDigitValue(p[0]);
    // The second character is looked at only when the first was a digit, and p[2] below only when
    // both were, so reading never runs past the terminating NUL.
    int low = high < 0 ? -1 : HexDigitValue(p[1]);
    if (low < 0) break;
    if (p[2] != ':' && p[2] != '\0') break;
    // For "0a:FF" the first pass appends 0 * 16 + 10 = 10 and moves on three characters; the
    // second appends 15 * 16 + 15 = 255, sees the NUL and returns. With "0a:" the second pass
    // starts on the NUL and fails, which is how a trailing separator is rejected.
    if (JexStringAppendChar(&fingerprint->digest, (char)(high * 16 + low)) == nullptr) break;
    if (p[2] == '\0') return fingerprint;
    p += 3;
  }
  // Each break in the loop ends up here, whether from a bad digit, a wrong separator or a failed
  // append. The bytes gathered so far are dropped together with the hash name.
  JexFingerprintDestruct(fingerprint);
  return nullptr;
}

JexFingerprint* JexFingerprintConstructCopy(JexFingerprint* fingerprint,
                                            const JexFingerprint* other) {
  if (JexStringConstructCopy(&fingerprint->hashFunction, &other->hashFunction) == nullptr)
    return nullptr;
  if (JexStringConstructCopy(&fingerprint->digest, &other->digest) == nullptr) {
    JexStringDestruct(&fingerprint->hashFunction);
    return nullptr;
  }
  return fingerprint;
}

JexFingerprint* JexFingerprintAssign(JexFingerprint* fingerprint, const JexFingerprint* other) {
  if (fingerprint == other) return fingerprint;
  JexFingerprint copy;
  if (JexFingerprintConstructCopy(&copy, other) == nullptr) return nullptr;
  // The copy is complete by now, so the old strings can go. The struct assignment then passes
  // ownership to fingerprint, and copy is not destructed.
  JexFingerprintDestruct(fingerprint);
  *fingerprint = copy;
  return fingerprint;
}

bool JexFingerprintEqual(const JexFingerprint* a, const JexFingerprint* b) {
  // "sha-256" and "SHA-256" count as the same hash name, whereas the digests get no such leniency
  // because they are raw bytes, not text.
  return JexStrCaseCmp(JexStringGetCStr(&a->hashFunction), JexStringGetCStr(&b->hashFunction)) ==
             0 &&
         JexStringEqual(&a->digest, &b->digest);
}

JexSizeT JexFingerprintToString(const JexFingerprint* fingerprint, char* buffer, JexSizeT size) {
  JexSizeT n = JexStringGetLength(&fingerprint->digest);
  // Handled apart because 3 * n - 1 does not give 0 for n = 0.
  if (n == 0) {
    if (size != 0) buffer[0] = '\0';
    return 0;
  }
  // Two digits per byte plus n - 1 separators; a 32-byte digest gives 95. The NUL is not counted,
  // so the caller needs a buffer of one more.
  JexSizeT total = 3 * n - 1;
  // Returns before buffer is touched, so a call with size 0 can be used to ask for the length
  // first.
  if (size == 0) return total;
  // Read as unsigned, since a byte above 127 in a signed char would give a negative index into
  // kHex after the shift.
  const unsigned char* digest = (const unsigned char*)JexStringGetCStr(&fingerprint->digest);
  static const char kHex[] = "0123456789ABCDEF";
  // Whole bytes only: the text ends before the first piece that does not
  // fit, so a short buffer never holds half a byte or a dangling separator.
  JexSizeT used = 0;
  for (JexSizeT i = 0; i < n; ++i) {
    JexSizeT piece = i == 0 ? 2 : 3;
    // The extra 1 keeps room for the NUL. For the bytes 0A FF and size 5, the first piece needs 0
    // + 2 + 1 = 3 and fits, the second needs 2 + 3 + 1 = 6 and does not, so the buffer holds "0A".
    // Size 6 takes the whole text.
    if (used + piece + 1 > size) break;
    if (i != 0) buffer[used++] = ':';
    buffer[used++] = kHex[digest[i] >> 4];
    buffer[used++] = kHex[digest[i] & 15];
  }
  buffer[used] = '\0';
  // The full length is returned even when the text was cut, so a result of size or more tells the
  // caller that the buffer was too short.
  return total;
}

void JexFingerprintDestruct(JexFingerprint* fingerprint) {
  JexStringDestruct(&fingerprint->hashFunction);
  JexStringDestruct(&fingerprint->digest);
}

bool JexFingerprintVectorEqual(const JexVector<JexFingerprint>* a,
                               const JexVector<JexFingerprint>* b) {
  return JexVectorFingerprintEqual(a, b);
}

const char* JexDtlsSetupRoleGetName(int32_t role) {
  // The order has to match the values of JexDtlsSetupRole, because the role is used directly as
  // the index. The names are static and not the caller's to free.
  static const char* const kNames[] = {"active", "passive", "actpass", "holdconn"};
  if (role < 0 || role > 3) return nullptr;
  return kNames[role];
}

}  // extern "C"
