/*
 * Builds, copies, compares and destroys the records that make up a media line's description, and
 * turns DTLS fingerprints from text into bytes and back. RecordOps adapts a record's copy and
 * destroy functions to the vector template, so copying a JexMediaDescription descends through its
 * lists into the elements' own copy functions. A copy that fails part-way releases the members it
 * had finished and returns null. Optional parts carry a has flag: a transport's authentication and
 * encryption exist only while theirs is set, whereas a description's optional texts and lists are
 * constructed regardless and the flag says whether they count. Records must be constructed before
 * they are assigned or destructed, because both release the members already there.
 */
#include "jex/rtp/jexmediadescription.h"

#include <string.h>

#include "jex/security/jexsecurity.h"
#include "jex/utils/jexcontainers_impl.h"
#include "jex/utils/jexstringpair.h"

namespace {

// Element operations over a record's ConstructCopy and Destruct.
template <typename T, T* (*CopyFn)(T*, const T*), void (*DestructFn)(T*)>
struct RecordOps : JexElementOpsBase {
  using Type = T;
  // The record copies return null on failure; the container wants a bool, so the pointer is
  // reduced to one here.
  static bool Copy(T* to, const T* from) { return CopyFn(to, from) != nullptr; }
  // The new value is built in a local first, so a failed copy returns with the target still
  // holding its old value.
  static bool Assign(T* to, const T* from) {
    if (to == from) return true;
    T copy;
    if (CopyFn(&copy, from) == nullptr) return false;
    // The old members are released only once the copy exists. The bytes of the copy then replace
    // them and ownership moves along, so the local must not be destructed. Moving by memcpy works
    // only for records that hold no pointer into themselves; keep that in mind when adding fields.
    DestructFn(to);
    memcpy((void*)to, (const void*)&copy, sizeof(T));
    return true;
  }
  static void Destruct(T* x) { DestructFn(x); }
};

// Copies the handle, not the codec, so both bindings refer to the same codec object afterwards. It
// returns its target in every case, so RecordOps sees no failure from it.
JexPayloadBinding* PayloadBindingCopy(JexPayloadBinding* to, const JexPayloadBinding* from) {
  to->payloadType = from->payloadType;
  JexSharedPtrConstructCopy(&to->codec, &from->codec);
  return to;
}
void PayloadBindingDestruct(JexPayloadBinding* x) { JexSharedPtrDestruct(&x->codec); }

using TransportOps = RecordOps<JexMediaTransportDescription, JexMediaTransportDescriptionConstructCopy,
                               JexMediaTransportDescriptionDestruct>;
using CryptoOps = RecordOps<JexMediaCrypto, JexMediaCryptoConstructCopy, JexMediaCryptoDestruct>;
using FeedbackOps =
    RecordOps<JexMediaFeedback, JexFeedbackMessageConstructCopy, JexFeedbackMessageDestruct>;
using FingerprintOps = RecordOps<JexMediaFingerprint, JexMediaFingerprintConstructCopy,
                                 JexMediaFingerprintDestruct>;
using HeaderExtensionOps = RecordOps<JexMediaHeaderExtension, JexMediaHeaderExtensionConstructCopy,
                                     JexMediaHeaderExtensionDestruct>;
using BindingOps = RecordOps<JexPayloadBinding, PayloadBindingCopy, PayloadBindingDestruct>;

// String pairs have an assign function of their own, so this struct forwards to it instead of
// going through the copy-and-move of RecordOps.
struct PairOps : JexElementOpsBase {
  using Type = JexStringPair;
  static bool Copy(JexStringPair* to, const JexStringPair* from) {
    return JexStringPairConstructCopy(to, from) != nullptr;
  }
  static bool Assign(JexStringPair* to, const JexStringPair* from) {
    return JexStringPairAssign(to, from) != nullptr;
  }
  static void Destruct(JexStringPair* x) { JexStringPairDestruct(x); }
};

// Compares position by position: the same pairs in another order are unequal. Two empty vectors
// are equal, since the loop does not run.
bool PairsEqual(const JexVector<JexStringPair>* a, const JexVector<JexStringPair>* b) {
  JexSizeT n = JexVectorGetSize(a);
  if (n != JexVectorGetSize(b)) return false;
  for (JexSizeT i = 0; i < n; ++i) {
    if (!JexStringEqual(&a->begin[i].first, &b->begin[i].first) ||
        !JexStringEqual(&a->begin[i].second, &b->begin[i].second))
      return false;
  }
  return true;
}

// The sizes must match before the loop, because it indexes both vectors with one counter. As with
// pairs, order matters: {A, B} differs from {B, A}.
template <typename T, typename Eq>
bool ListsEqual(const JexVector<T>* a, const JexVector<T>* b, Eq eq) {
  JexSizeT n = JexVectorGetSize(a);
  if (n != JexVectorGetSize(b)) return false;
  for (JexSizeT i = 0; i < n; ++i) {
    if (!eq(&a->begin[i], &b->begin[i])) return false;
  }
  return true;
}

// Serves as the element comparison for the feedback list in JexMediaDescriptionEqual.
bool FeedbackEqual(const JexMediaFeedback* a, const JexMediaFeedback* b) {
  return JexStringEqual(&a->name, &b->name) && PairsEqual(&a->attributes, &b->attributes);
}

// When both flags are false the texts are not looked at, so leftover text in an absent field
// cannot make two records differ. One present and one absent are unequal even if the present text
// is empty.
bool OptionalTextEqual(bool hasA, const JexString* a, bool hasB, const JexString* b) {
  return hasA == hasB && (!hasA || JexStringEqual(a, b));
}

// A null text becomes an empty string, so the null returned from here means that construction
// failed, not that the argument was null.
JexString* ConstructText(JexString* x, const char* text, JexAllocator* allocator) {
  return JexStringConstructCStr(x, text != nullptr ? text : "", allocator);
}

}  // namespace

// Generates the five functions the header declares for a record vector, each forwarding to the
// template with the matching Ops. The Ops types live in the unnamed namespace, so other sources
// reach these vectors through the generated functions. A new record type needs an Ops alias, a
// line below and a declaration in the header.
#define JEX_MEDIA_VECTOR_DEFINE(Name, T, Ops)                                                   \
  JexVector<T>* JexVector##Name##ConstructDefault(JexVector<T>* v, JexAllocator* allocator) {   \
    return jexcontainers::Vector<Ops>::ConstructDefault(v, allocator);                          \
  }                                                                                             \
  JexVector<T>* JexVector##Name##ConstructCopy(JexVector<T>* v, const JexVector<T>* other) {    \
    return jexcontainers::Vector<Ops>::ConstructCopy(v, other);                                 \
  }                                                                                             \
  bool JexVector##Name##PushBack(JexVector<T>* v, const T* value) {                             \
    return jexcontainers::Vector<Ops>::PushBack(v, value);                                      \
  }                                                                                             \
  void JexVector##Name##Clear(JexVector<T>* v) { jexcontainers::Vector<Ops>::Clear(v); }        \
  void JexVector##Name##Destruct(JexVector<T>* v) { jexcontainers::Vector<Ops>::Destruct(v); }
JEX_MEDIA_VECTOR_DEFINE(MediaTransportDescription, JexMediaTransportDescription, TransportOps)
JEX_MEDIA_VECTOR_DEFINE(MediaCrypto, JexMediaCrypto, CryptoOps)
JEX_MEDIA_VECTOR_DEFINE(MediaFeedback, JexMediaFeedback, FeedbackOps)
JEX_MEDIA_VECTOR_DEFINE(MediaFingerprint, JexMediaFingerprint, FingerprintOps)
JEX_MEDIA_VECTOR_DEFINE(MediaHeaderExtension, JexMediaHeaderExtension, HeaderExtensionOps)
JEX_MEDIA_VECTOR_DEFINE(PayloadBinding, JexPayloadBinding, BindingOps)

// Authentication and encryption

JexMediaAuthentication* JexMediaAuthenticationConstruct(JexMediaAuthentication* record,
                                                        const char* method,
                                                        JexAllocator* allocator) {
  if (ConstructText(&record->method, method, allocator) == nullptr) return nullptr;
  // The mode is constructed although it is absent, because Destruct and ConstructCopy handle it
  // without looking at hasMode. To give a mode, assign this string and set the flag.
  JexStringConstructDefault(&record->mode, allocator);
  record->hasMode = false;
  record->keyLength = 0;
  record->tagLength = 0;
  record->allocator = allocator;
  return record;
}

JexMediaAuthentication* JexMediaAuthenticationConstructCopy(JexMediaAuthentication* record,
                                                            const JexMediaAuthentication* other) {
  if (JexStringConstructCopy(&record->method, &other->method) == nullptr) return nullptr;
  // The method already exists at this point, so it has to be released before returning null; the
  // caller will not destruct a record whose copy failed.
  if (JexStringConstructCopy(&record->mode, &other->mode) == nullptr) {
    JexStringDestruct(&record->method);
    return nullptr;
  }
  record->hasMode = other->hasMode;
  record->keyLength = other->keyLength;
  record->tagLength = other->tagLength;
  record->allocator = other->allocator;
  return record;
}

void JexMediaAuthenticationDestruct(JexMediaAuthentication* record) {
  JexStringDestruct(&record->mode);
  JexStringDestruct(&record->method);
}

// Lengths are compared even when they are 0 for none, so a record with an unstated tag length
// differs from one that states 80. The allocator takes no part.
bool JexMediaAuthenticationEqual(const JexMediaAuthentication* a, const JexMediaAuthentication* b) {
  return JexStringEqual(&a->method, &b->method) &&
         OptionalTextEqual(a->hasMode, &a->mode, b->hasMode, &b->mode) &&
         a->keyLength == b->keyLength && a->tagLength == b->tagLength;
}

// Follows the authentication record step by step, without a tag length; a change to how one treats
// its mode usually belongs in the other too.
JexMediaEncryption* JexMediaEncryptionConstruct(JexMediaEncryption* record, const char* method,
                                                JexAllocator* allocator) {
  if (ConstructText(&record->method, method, allocator) == nullptr) return nullptr;
  JexStringConstructDefault(&record->mode, allocator);
  record->hasMode = false;
  record->keyLength = 0;
  record->allocator = allocator;
  return record;
}

JexMediaEncryption* JexMediaEncryptionConstructCopy(JexMediaEncryption* record,
                                                    const JexMediaEncryption* other) {
  if (JexStringConstructCopy(&record->method, &other->method) == nullptr) return nullptr;
  // As in the authentication copy, a failure on the second string must undo the first.
  if (JexStringConstructCopy(&record->mode, &other->mode) == nullptr) {
    JexStringDestruct(&record->method);
    return nullptr;
  }
  record->hasMode = other->hasMode;
  record->keyLength = other->keyLength;
  record->allocator = other->allocator;
  return record;
}

void JexMediaEncryptionDestruct(JexMediaEncryption* record) {
  JexStringDestruct(&record->mode);
  JexStringDestruct(&record->method);
}

bool JexMediaEncryptionEqual(const JexMediaEncryption* a, const JexMediaEncryption* b) {
  return JexStringEqual(&a->method, &b->method) &&
         OptionalTextEqual(a->hasMode, &a->mode, b->hasMode, &b->mode) &&
         a->keyLength == b->keyLength;
}

// Transport descriptions

JexMediaTransportDescription* JexMediaTransportDescriptionConstruct(
    JexMediaTransportDescription* description, int32_t index,
    const JexVector<JexTransportAddress>* addresses, JexAllocator* allocator) {
  // The vector is built empty with the given allocator and then assigned, because copy
  // construction takes no allocator argument. The caller's vector is only read and stays the
  // caller's.
  if (addresses != nullptr) {
    if (JexTransportAddressVectorConstructDefault(&description->addresses, allocator) == nullptr ||
        JexTransportAddressVectorAssign(&description->addresses, addresses) == nullptr) {
      JexTransportAddressVectorDestruct(&description->addresses);
      return nullptr;
    }
  } else if (JexTransportAddressVectorConstructDefault(&description->addresses, allocator) ==
             nullptr) {
    return nullptr;
  }
  description->index = index;
  // Neither nested record is constructed here; their memory is left as it was. Code that adds one
  // must construct it first and then raise its flag, since Destruct, ConstructCopy and the getters
  // go by the flag alone.
  description->hasAuthentication = false;
  description->hasEncryption = false;
  description->allocator = allocator;
  return description;
}

JexMediaTransportDescription* JexMediaTransportDescriptionConstructCopy(
    JexMediaTransportDescription* description, const JexMediaTransportDescription* other) {
  if (JexTransportAddressVectorConstructCopy(&description->addresses, &other->addresses) == nullptr)
    return nullptr;
  // The source's flag decides whether there is anything to copy. Copying an absent record would
  // read strings that were never constructed.
  if (other->hasAuthentication &&
      JexMediaAuthenticationConstructCopy(&description->authentication, &other->authentication) ==
          nullptr)
    goto undo_addresses;
  if (other->hasEncryption &&
      JexMediaEncryptionConstructCopy(&description->encryption, &other->encryption) == nullptr)
    goto undo_authentication;
  // The flags are written only after every step that can fail. Until then the target's own flags
  // are not meaningful.
  description->index = other->index;
  description->hasAuthentication = other->hasAuthentication;
  description->hasEncryption = other->hasEncryption;
  description->allocator = other->allocator;
  return description;

undo_authentication:
  // Reached when the encryption copy failed. It tests the source's flag because the target's is
  // not set yet; that flag tells whether the authentication was built above. Control then runs on
  // into the release of the addresses.
  if (other->hasAuthentication) JexMediaAuthenticationDestruct(&description->authentication);
undo_addresses:
  JexTransportAddressVectorDestruct(&description->addresses);
  return nullptr;
}

// Takes the parts down in the reverse of the order in which the copy builds them. The flags keep
// it away from nested records that were never constructed.
void JexMediaTransportDescriptionDestruct(JexMediaTransportDescription* description) {
  if (description->hasEncryption) JexMediaEncryptionDestruct(&description->encryption);
  if (description->hasAuthentication) JexMediaAuthenticationDestruct(&description->authentication);
  JexTransportAddressVectorDestruct(&description->addresses);
}

// The hash is kept in the authentication's method and the MAC in its mode, so this getter and the
// next read different strings of the same record.
const char* JexMediaTransportDescriptionGetAuthHash(const JexMediaTransportDescription* d) {
  return d->hasAuthentication ? JexStringGetCStr(&d->authentication.method) : nullptr;
}

const char* JexMediaTransportDescriptionGetAuthMac(const JexMediaTransportDescription* d) {
  // The outer flag has to be tested first: without an authentication, hasMode itself is
  // uninitialized memory.
  return d->hasAuthentication && d->authentication.hasMode
             ? JexStringGetCStr(&d->authentication.mode)
             : nullptr;
}

uint32_t JexMediaTransportDescriptionGetAuthTagBits(const JexMediaTransportDescription* d) {
  // A 0 may mean that there is no authentication, or that there is one without a stated tag
  // length. Use GetAuthHash to tell the two apart, as it gives null only in the first case.
  return d->hasAuthentication ? d->authentication.tagLength : 0;
}

// The cipher getters mirror the authentication ones: the method is the cipher's name and the mode
// its mode of operation.
const char* JexMediaTransportDescriptionGetCipher(const JexMediaTransportDescription* d) {
  return d->hasEncryption ? JexStringGetCStr(&d->encryption.method) : nullptr;
}

const char* JexMediaTransportDescriptionGetCipherMode(const JexMediaTransportDescription* d) {
  // Tests the record's flag before the mode's, for the same reason as GetAuthMac.
  return d->hasEncryption && d->encryption.hasMode ? JexStringGetCStr(&d->encryption.mode)
                                                   : nullptr;
}

uint32_t JexMediaTransportDescriptionGetCipherKeyBits(const JexMediaTransportDescription* d) {
  return d->hasEncryption ? d->encryption.keyLength : 0;
}

// Once the flags are known to match, testing the flag on one side is enough to know that both
// nested records exist and can be read.
bool JexMediaTransportDescriptionEqual(const JexMediaTransportDescription* a,
                                       const JexMediaTransportDescription* b) {
  if (a->index != b->index || a->hasAuthentication != b->hasAuthentication ||
      a->hasEncryption != b->hasEncryption)
    return false;
  if (a->hasAuthentication && !JexMediaAuthenticationEqual(&a->authentication, &b->authentication))
    return false;
  if (a->hasEncryption && !JexMediaEncryptionEqual(&a->encryption, &b->encryption)) return false;
  return ListsEqual(&a->addresses, &b->addresses,
                    [](const JexTransportAddress* x, const JexTransportAddress* y) {
                      // Kind and flags are settled before the socket addresses are fetched. When
                      // the first address yields no socket address, matching kind and flags are
                      // enough; otherwise the socket addresses must be equal as well.
                      if (!JexTransportAddressIsSameKind(x, y) || x->flags != y->flags)
                        return false;
                      const JexSocketAddress* sx = JexTransportAddressGetSocketAddress(x);
                      const JexSocketAddress* sy = JexTransportAddressGetSocketAddress(y);
                      return sx == nullptr || JexSocketAddressEqual(sx, sy);
                    });
}

// SRTP keys

bool JexMediaCryptoIsValidKeyLength(JexSizeT length) {
  // The largest accepted length equals the size of the masterKey array, so a key that passes this
  // test fits in the record.
  return length == 16 || length == 24 || length == 32;
}

// Here too the upper value is the size of its array: 14 bytes fill masterSalt exactly, and 12
// leave two bytes unused.
bool JexMediaCryptoIsValidSaltLength(JexSizeT length) { return length == 12 || length == 14; }

JexMediaCrypto* JexMediaCryptoConstruct(JexMediaCrypto* crypto, JexAllocator* allocator) {
  // Both arrays are cleared in full because ConstructCopy copies them in full whatever the lengths
  // say; unset bytes are then zeros rather than stray memory.
  memset(crypto->masterKey, 0, sizeof crypto->masterKey);
  memset(crypto->masterSalt, 0, sizeof crypto->masterSalt);
  crypto->masterKeyLength = 0;
  crypto->masterSaltLength = 0;
  crypto->hasMki = false;
  JexStringConstructDefault(&crypto->mki, allocator);
  crypto->mkiLength = 0;
  crypto->keyDerivationRate = 0;
  crypto->replayWindowSize = 0;
  crypto->lifetime = 0;
  crypto->allocator = allocator;
  return crypto;
}

JexMediaCrypto* JexMediaCryptoConstructCopy(JexMediaCrypto* crypto, const JexMediaCrypto* other) {
  // The string comes first because it is the only step that can fail. On failure no key byte has
  // been written to the target, and there is nothing to undo.
  if (JexStringConstructCopy(&crypto->mki, &other->mki) == nullptr) return nullptr;
  memcpy(crypto->masterKey, other->masterKey, sizeof crypto->masterKey);
  memcpy(crypto->masterSalt, other->masterSalt, sizeof crypto->masterSalt);
  crypto->masterKeyLength = other->masterKeyLength;
  crypto->masterSaltLength = other->masterSaltLength;
  crypto->hasMki = other->hasMki;
  crypto->mkiLength = other->mkiLength;
  crypto->keyDerivationRate = other->keyDerivationRate;
  crypto->replayWindowSize = other->replayWindowSize;
  crypto->lifetime = other->lifetime;
  crypto->allocator = other->allocator;
  return crypto;
}

void JexMediaCryptoDestruct(JexMediaCrypto* crypto) {
  // Clears the whole arrays, not just the stated lengths, so bytes left from a longer key are
  // covered as well. A plain memset just before a record dies may be dropped by the compiler as a
  // store nobody reads.
  JexSecurityClearMemory(crypto->masterKey, sizeof crypto->masterKey);
  JexSecurityClearMemory(crypto->masterSalt, sizeof crypto->masterSalt);
  JexStringDestruct(&crypto->mki);
}

bool JexMediaCryptoEqual(const JexMediaCrypto* a, const JexMediaCrypto* b) {
  // The tests run left to right, and each memcmp relies on those before it: the lengths are equal
  // and lie within the arrays, so no read goes past the end. A record whose length exceeds its
  // array equals nothing, not even itself. The MKI length counts only when an MKI is present.
  return a->masterKeyLength == b->masterKeyLength && a->masterSaltLength == b->masterSaltLength &&
         a->masterKeyLength <= sizeof a->masterKey && a->masterSaltLength <= sizeof a->masterSalt &&
         memcmp(a->masterKey, b->masterKey, a->masterKeyLength) == 0 &&
         memcmp(a->masterSalt, b->masterSalt, a->masterSaltLength) == 0 &&
         OptionalTextEqual(a->hasMki, &a->mki, b->hasMki, &b->mki) &&
         (!a->hasMki || a->mkiLength == b->mkiLength) &&
         a->keyDerivationRate == b->keyDerivationRate &&
         a->replayWindowSize == b->replayWindowSize && a->lifetime == b->lifetime;
}

// Fingerprints

namespace {

// Gives 0 to 15, or -1 for anything else, which the caller can tell from every digit. For example
// 'c' gives 'c' - 'a' + 10 = 12, and 'C' gives the same.
int DescriptionHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

JexMediaFingerprint* JexMediaFingerprintConstruct(JexMediaFingerprint* fingerprint,
                                                  const char* hashFunction, const char* text,
                                                  JexSizeT textLength, JexAllocator* allocator) {
  // "XX" then ":XX" repeated: 3n - 1 characters for n bytes.
  if (text == nullptr || textLength < 2 || (textLength + 1) % 3 != 0 ||
      (textLength + 1) / 3 > JEX_MEDIAFINGERPRINT_MAX_BYTES)
    return nullptr;
  // The division is exact, as the length was tested above: "AB:0c:ff" has 8 characters, and (8 +
  // 1) / 3 gives 3 bytes.
  JexSizeT n = (textLength + 1) / 3;
  for (JexSizeT i = 0; i < n; ++i) {
    const char* p = text + 3 * i;
    int high = DescriptionHexValue(p[0]);
    int low = DescriptionHexValue(p[1]);
    // The separator is looked at only between bytes. For the last byte p[2] lies past the given
    // length (index 8 in the 8-character example), and the text need not be terminated, so the
    // index test must stand before the read.
    if (high < 0 || low < 0 || (i + 1 < n && p[2] != ':')) return nullptr;
    // For "0c" this is 0 * 16 + 12 = 12. Bytes go straight into the record, so a later bad digit
    // leaves some of them written, but they own nothing and need no release.
    fingerprint->bytes[i] = (uint8_t)(high * 16 + low);
  }
  // The string is built after the whole text has been accepted, so the early returns above have
  // nothing to release.
  if (ConstructText(&fingerprint->hashFunction, hashFunction, allocator) == nullptr) return nullptr;
  fingerprint->length = (uint32_t)n;
  fingerprint->allocator = allocator;
  return fingerprint;
}

JexMediaFingerprint* JexMediaFingerprintConstructCopy(JexMediaFingerprint* fingerprint,
                                                      const JexMediaFingerprint* other) {
  if (JexStringConstructCopy(&fingerprint->hashFunction, &other->hashFunction) == nullptr)
    return nullptr;
  // Only the used bytes are copied; those past the length stay unset in the copy, and Equal does
  // not read them. The length must not exceed the array, a limit that the parser keeps.
  memcpy(fingerprint->bytes, other->bytes, other->length);
  fingerprint->length = other->length;
  fingerprint->allocator = other->allocator;
  return fingerprint;
}

void JexMediaFingerprintDestruct(JexMediaFingerprint* fingerprint) {
  JexStringDestruct(&fingerprint->hashFunction);
}

bool JexMediaFingerprintEqual(const JexMediaFingerprint* a, const JexMediaFingerprint* b) {
  // The hash name is part of the value: the same bytes under another name are a different
  // fingerprint. The lengths are matched before memcmp uses one of them for both sides.
  return JexStringEqual(&a->hashFunction, &b->hashFunction) && a->length == b->length &&
         memcmp(a->bytes, b->bytes, a->length) == 0;
}

JexSizeT JexMediaFingerprintToString(const JexMediaFingerprint* fingerprint, char* buffer,
                                     JexSizeT size) {
  static const char kDigits[] = "0123456789ABCDEF";
  // Each byte takes two digits, and all but the first a colon, so 3 bytes give 8 characters. The
  // zero case is set apart because 3 * 0 - 1 would wrap round to a huge unsigned number.
  JexSizeT length = fingerprint->length == 0 ? 0 : 3 * (JexSizeT)fingerprint->length - 1;
  // The terminator needs one more place than the returned length: 3 bytes want a buffer of 9. A
  // caller can ask with a null buffer, allocate the result plus one and call again.
  if (buffer == nullptr || size < length + 1) return length;
  char* out = buffer;
  for (uint32_t i = 0; i < fingerprint->length; ++i) {
    // The colon goes before every byte but the first, so none trails at the end: the bytes 0xAB
    // and 0x0C become "AB:0C".
    if (i != 0) *out++ = ':';
    *out++ = kDigits[fingerprint->bytes[i] >> 4];
    *out++ = kDigits[fingerprint->bytes[i] & 15];
  }
  *out = '\0';
  return length;
}

// Header extensions

JexMediaHeaderExtension* JexMediaHeaderExtensionConstruct(JexMediaHeaderExtension* extension,
                                                          const char* uri, uint32_t id,
                                                          JexAllocator* allocator) {
  if (ConstructText(&extension->uri, uri, allocator) == nullptr) return nullptr;
  jexcontainers::Vector<PairOps>::ConstructDefault(&extension->parameters, allocator);
  extension->id = id;
  // Inactive is 1, not 0, so it must be set explicitly; a zeroed field would mean SendReceive.
  extension->direction = JEX_MEDIAHEADEREXTENSION_Inactive;
  extension->allocator = allocator;
  return extension;
}

JexMediaHeaderExtension* JexMediaHeaderExtensionConstructCopy(
    JexMediaHeaderExtension* extension, const JexMediaHeaderExtension* other) {
  if (JexStringConstructCopy(&extension->uri, &other->uri) == nullptr) return nullptr;
  if (jexcontainers::Vector<PairOps>::ConstructCopy(&extension->parameters, &other->parameters) ==
      nullptr) {
    // The URI is the only member finished when the parameters fail, so it is the only one to
    // release.
    JexStringDestruct(&extension->uri);
    return nullptr;
  }
  extension->id = other->id;
  extension->direction = other->direction;
  extension->allocator = other->allocator;
  return extension;
}

void JexMediaHeaderExtensionDestruct(JexMediaHeaderExtension* extension) {
  jexcontainers::Vector<PairOps>::Destruct(&extension->parameters);
  JexStringDestruct(&extension->uri);
}

bool JexMediaHeaderExtensionEqual(const JexMediaHeaderExtension* a,
                                  const JexMediaHeaderExtension* b) {
  // The parameters are compared in order, so two extensions that list the same pairs differently
  // are unequal.
  return JexStringEqual(&a->uri, &b->uri) && a->id == b->id && a->direction == b->direction &&
         PairsEqual(&a->parameters, &b->parameters);
}

namespace {

using DescriptionVector = jexcontainers::Vector<RecordOps<JexMediaDescription, JexMediaDescriptionConstructCopy, JexMediaDescriptionDestruct>>;

// Copies the fields that own no memory. Strings, lists and the allocator are left to the caller. A
// new plain field has to be added here as well as in Construct and Equal, or copies will carry an
// unset value.
void CopyValues(JexMediaDescription* to, const JexMediaDescription* from) {
  to->connectionId = from->connectionId;
  to->mediaKind = from->mediaKind;
  to->profile = from->profile;
  to->hasIceUserFragment = from->hasIceUserFragment;
  to->hasIcePassword = from->hasIcePassword;
  to->setupRole = from->setupRole;
  to->hasSetupRole = from->hasSetupRole;
  to->dtls = from->dtls;
  to->rtcpMux = from->rtcpMux;
  to->optional = from->optional;
  to->hasFeedback = from->hasFeedback;
  to->hasHeaderExtensions = from->hasHeaderExtensions;
  to->headerExtensionsSet = from->headerExtensionsSet;
  to->hasFingerprints = from->hasFingerprints;
}

}  // namespace

JexMediaDescription* JexMediaDescriptionConstruct(JexMediaDescription* description,
                                                  uint32_t connectionId, int32_t mediaKind,
                                                  int32_t profile, JexAllocator* allocator) {
  description->connectionId = connectionId;
  description->mediaKind = mediaKind;
  description->profile = profile;
  // All strings and lists are constructed now, present or not, so that Destruct and ConstructCopy
  // can treat them without asking the flags.
  JexStringConstructDefault(&description->iceUserFragment, allocator);
  JexStringConstructDefault(&description->icePassword, allocator);
  description->hasIceUserFragment = false;
  description->hasIcePassword = false;
  // A placeholder: 0 is itself a possible role, so only hasSetupRole tells whether one was given.
  description->setupRole = 0;
  description->hasSetupRole = false;
  description->dtls = false;
  description->rtcpMux = false;
  description->optional = false;
  JexVectorMediaTransportDescriptionConstructDefault(&description->transports, allocator);
  JexVectorMediaCryptoConstructDefault(&description->crypto, allocator);
  JexVectorPayloadBindingConstructDefault(&description->codecs, allocator);
  JexVectorMediaFeedbackConstructDefault(&description->feedback, allocator);
  description->hasFeedback = false;
  JexVectorMediaHeaderExtensionConstructDefault(&description->headerExtensions, allocator);
  description->hasHeaderExtensions = false;
  description->headerExtensionsSet = false;
  JexVectorMediaFingerprintConstructDefault(&description->fingerprints, allocator);
  description->hasFingerprints = false;
  description->allocator = allocator;
  return description;
}

JexMediaDescription* JexMediaDescriptionConstructCopy(JexMediaDescription* description,
                                                      const JexMediaDescription* other) {
  // Counts the members finished so far, and so tells on_error how many to release. The order of
  // the steps here and the case numbers below must be changed together.
  int built = 0;
  if (JexStringConstructCopy(&description->iceUserFragment, &other->iceUserFragment) == nullptr)
    goto on_error;
  ++built;  // 1
  if (JexStringConstructCopy(&description->icePassword, &other->icePassword) == nullptr)
    goto on_error;
  ++built;  // 2
  if (JexVectorMediaTransportDescriptionConstructCopy(&description->transports,
                                                      &other->transports) == nullptr)
    goto on_error;
  ++built;  // 3
  if (JexVectorMediaCryptoConstructCopy(&description->crypto, &other->crypto) == nullptr)
    goto on_error;
  ++built;  // 4
  if (JexVectorPayloadBindingConstructCopy(&description->codecs, &other->codecs) == nullptr)
    goto on_error;
  ++built;  // 5
  if (JexVectorMediaFeedbackConstructCopy(&description->feedback, &other->feedback) == nullptr)
    goto on_error;
  ++built;  // 6
  if (JexVectorMediaHeaderExtensionConstructCopy(&description->headerExtensions,
                                                 &other->headerExtensions) == nullptr)
    goto on_error;
  ++built;  // 7
  // The last step has no count of its own: if it fails, built is 7 and the seven members before it
  // are released. After it nothing can fail.
  if (JexVectorMediaFingerprintConstructCopy(&description->fingerprints, &other->fingerprints) ==
      nullptr)
    goto on_error;
  CopyValues(description, other);
  description->allocator = other->allocator;
  return description;

on_error:
  // Enters at the last finished member and falls through to the first. If the codecs fail, built
  // is 4, so the crypto list, transports, password and user fragment are released in that order.
  // The member that failed is not touched.
  switch (built) {
    case 7: JexVectorMediaHeaderExtensionDestruct(&description->headerExtensions); [[fallthrough]];
    case 6: JexVectorMediaFeedbackDestruct(&description->feedback); [[fallthrough]];
    case 5: JexVectorPayloadBindingDestruct(&description->codecs); [[fallthrough]];
    case 4: JexVectorMediaCryptoDestruct(&description->crypto); [[fallthrough]];
    case 3: JexVectorMediaTransportDescriptionDestruct(&description->transports); [[fallthrough]];
    case 2: JexStringDestruct(&description->icePassword); [[fallthrough]];
    case 1: JexStringDestruct(&description->iceUserFragment); [[fallthrough]];
    default: break;
  }
  return nullptr;
}

JexMediaDescription* JexMediaDescriptionAssign(JexMediaDescription* description,
                                               const JexMediaDescription* other) {
  // Assigning a description to itself changes nothing, so the full copy is skipped.
  if (description == other) return description;
  // Built aside and moved in, so that a failure leaves the description whole.
  JexMediaDescription copy;
  if (JexMediaDescriptionConstructCopy(&copy, other) == nullptr) return nullptr;
  // Kept aside because the memcpy below overwrites this field with the one that the copy took from
  // the other description.
  JexAllocator* allocator = description->allocator;
  JexMediaDescriptionDestruct(description);
  // The members now belong to the description, so the local copy is left without a Destruct;
  // calling it would release them a second time.
  memcpy((void*)description, (const void*)&copy, sizeof copy);
  description->allocator = allocator;
  return description;
}

// Releases in the reverse of construction order and ignores the has flags, since the members exist
// even when they do not count. It must therefore run only on a description that was constructed,
// and once.
void JexMediaDescriptionDestruct(JexMediaDescription* description) {
  JexVectorMediaFingerprintDestruct(&description->fingerprints);
  JexVectorMediaHeaderExtensionDestruct(&description->headerExtensions);
  JexVectorMediaFeedbackDestruct(&description->feedback);
  JexVectorPayloadBindingDestruct(&description->codecs);
  JexVectorMediaCryptoDestruct(&description->crypto);
  JexVectorMediaTransportDescriptionDestruct(&description->transports);
  JexStringDestruct(&description->icePassword);
  JexStringDestruct(&description->iceUserFragment);
}

bool JexMediaDescriptionEqual(const JexMediaDescription* a, const JexMediaDescription* b) {
  if (a->connectionId != b->connectionId || a->mediaKind != b->mediaKind ||
      a->profile != b->profile)
    return false;
  if (!OptionalTextEqual(a->hasIceUserFragment, &a->iceUserFragment, b->hasIceUserFragment,
                         &b->iceUserFragment) ||
      !OptionalTextEqual(a->hasIcePassword, &a->icePassword, b->hasIcePassword, &b->icePassword))
    return false;
  // The role is compared only when both sides have one; a leftover value in an absent role does
  // not count.
  if (a->hasSetupRole != b->hasSetupRole || (a->hasSetupRole && a->setupRole != b->setupRole))
    return false;
  if (a->dtls != b->dtls || a->rtcpMux != b->rtcpMux || a->optional != b->optional) return false;
  // These two lists have no has flag, so an empty list is simply a value and is compared like any
  // other.
  if (!ListsEqual(&a->transports, &b->transports, JexMediaTransportDescriptionEqual) ||
      !ListsEqual(&a->crypto, &b->crypto, JexMediaCryptoEqual))
    return false;
  if (!ListsEqual(&a->codecs, &b->codecs, [](const JexPayloadBinding* x, const JexPayloadBinding* y) {
        // The codecs are compared by value through their handles, so separate but equal codec
        // objects match if the payload types match as well.
        return x->payloadType == y->payloadType && JexMediaCodecEqual(&x->codec, &y->codec);
      }))
    return false;
  if (a->hasFeedback != b->hasFeedback ||
      (a->hasFeedback && !ListsEqual(&a->feedback, &b->feedback, FeedbackEqual)))
    return false;
  // headerExtensionsSet is compared even when there are no extensions: a list that was given and
  // one that was only defaulted make the descriptions unequal.
  if (a->hasHeaderExtensions != b->hasHeaderExtensions ||
      a->headerExtensionsSet != b->headerExtensionsSet ||
      (a->hasHeaderExtensions &&
       !ListsEqual(&a->headerExtensions, &b->headerExtensions, JexMediaHeaderExtensionEqual)))
    return false;
  return a->hasFingerprints == b->hasFingerprints &&
         (!a->hasFingerprints ||
          ListsEqual(&a->fingerprints, &b->fingerprints, JexMediaFingerprintEqual));
}

// The result points into the codecs list, so it must not be used after that list is changed or
// destroyed.
const uint32_t* JexMediaDescriptionGetPayloadType(const JexMediaDescription* description,
                                                  const JexSharedPtr* codec) {
  // The first pass looks for the very same codec object. If two bindings hold equal codecs under
  // types 96 and 97, passing the second one's handle gives 97, where a search by value alone would
  // stop at 96.
  for (const JexPayloadBinding* b = description->codecs.begin; b != description->codecs.end; ++b) {
    if (b->codec.object == codec->object) return &b->payloadType;
  }
  // Only when no binding holds that object does equality decide, and then the first match in list
  // order wins. An empty list falls through both loops to null.
  for (const JexPayloadBinding* b = description->codecs.begin; b != description->codecs.end; ++b) {
    if (JexMediaCodecEqual(&b->codec, codec)) return &b->payloadType;
  }
  return nullptr;
}

JexVector<JexMediaDescription>* JexVectorMediaDescriptionConstructDefault(
    JexVector<JexMediaDescription>* vector, JexAllocator* allocator) {
  return DescriptionVector::ConstructDefault(vector, allocator);
}

// The description is copied by JexMediaDescriptionConstructCopy, so the caller still owns its own
// and must destruct it.
bool JexVectorMediaDescriptionPushBack(JexVector<JexMediaDescription>* vector,
                                       const JexMediaDescription* description) {
  return DescriptionVector::PushBack(vector, description);
}

void JexVectorMediaDescriptionClear(JexVector<JexMediaDescription>* vector) {
  DescriptionVector::Clear(vector);
}

// The elements are descriptions with strings and lists of their own; DescriptionVector carries
// JexMediaDescriptionDestruct as the operation that releases them.
void JexVectorMediaDescriptionDestruct(JexVector<JexMediaDescription>* vector) {
  DescriptionVector::Destruct(vector);
}

#undef JEX_MEDIA_VECTOR_DEFINE
