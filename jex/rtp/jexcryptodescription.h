// Security records of a media description: the SRTP cipher and
// authentication of a transport component, the SDES master keys of a
// connection, and the DTLS-SRTP certificate fingerprints and setup role.
//
// The records belong to the connection or component that holds them and
// have no locking of their own. Every operation that allocates returns null
// (constructors) or false on allocation failure and leaves nothing behind.
#ifndef JEX_RTP_JEXCRYPTODESCRIPTION_H
#define JEX_RTP_JEXCRYPTODESCRIPTION_H

#include "jex/rtp/jexrtpcontainers_gen.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

// SRTP authentication of a component.
struct JexAuthDescription {
  JexString method;    // "SHA-1", "AES", ...
  JexString mode;      // "HMAC", "GCM", ...; empty unless modePresent
  uint32_t keyLength;  // bits, for example 160
  uint32_t tagLength;  // bits, for example 80 or 32
  bool modePresent;    // mode was given
  JexAllocator* allocator;
};

// SRTP encryption of a component.
struct JexEncryptDescription {
  JexString method;  // "AES", ...
  JexString mode;    // "CM", "GCM", ...
  bool modePresent;
  uint32_t keyLength;  // bits, for example 128 or 256
  JexAllocator* allocator;
};

// One SRTP master key with its salt (both raw bytes).
struct JexMasterKey {
  JexString salt;
  JexSizeT saltLength;  // bytes
  JexString key;
  JexSizeT keyLength;          // bytes
  uint32_t keyDerivationRate;  // 0 = not given
  bool mkiPresent;             // the key has a master key identifier
  JexString mki;               // MKI value text
  uint32_t mkiLength;          // bytes
  uint32_t replayWindowSize;   // 0 = not given (the SRTP layer then uses 1024)
  uint32_t lifeTime;           // packets; 0 = not given
  JexAllocator* allocator;
};

// The optional master keys of a connection.
struct JexMasterKeyList {
  JexVector<JexMasterKey> keys;
  JexAllocator* allocator;
};

// A certificate fingerprint: the hash algorithm name as given (compared
// without regard to ASCII case) and the raw digest bytes.
struct JexFingerprint {
  JexString hashFunction;
  JexString digest;
};

// DTLS setup roles.
enum JexDtlsSetupRole {
  JEX_DTLS_SETUP_ACTIVE = 0,
  JEX_DTLS_SETUP_PASSIVE = 1,
  JEX_DTLS_SETUP_ACTPASS = 2,
  JEX_DTLS_SETUP_HOLDCONN = 3,
};

extern "C" {

// ---- Authentication and encryption descriptions
// Method copied; mode empty, modePresent false, numbers 0. Null on failure.
JexAuthDescription* JexAuthDescriptionConstruct(JexAuthDescription* description, const char* method,
                                                JexAllocator* allocator);
JexAuthDescription* JexAuthDescriptionConstructCopy(JexAuthDescription* description,
                                                    const JexAuthDescription* other);
// Null, description unchanged, on failure.
JexAuthDescription* JexAuthDescriptionAssign(JexAuthDescription* description,
                                             const JexAuthDescription* other);
// Frees both texts and zeroes the numbers and the mode flag.
void JexAuthDescriptionDestruct(JexAuthDescription* description);

JexEncryptDescription* JexEncryptDescriptionConstruct(JexEncryptDescription* description,
                                                      const char* method, JexAllocator* allocator);
JexEncryptDescription* JexEncryptDescriptionConstructCopy(JexEncryptDescription* description,
                                                          const JexEncryptDescription* other);
JexEncryptDescription* JexEncryptDescriptionAssign(JexEncryptDescription* description,
                                                   const JexEncryptDescription* other);
void JexEncryptDescriptionDestruct(JexEncryptDescription* description);

// ---- Master keys
// Salt and key built from the given bytes; every optional number 0, no MKI.
JexMasterKey* JexMasterKeyConstruct(JexMasterKey* key, const void* salt, JexSizeT saltLength,
                                    const void* keyBytes, JexSizeT keyLength,
                                    JexAllocator* allocator);
JexMasterKey* JexMasterKeyConstructCopy(JexMasterKey* key, const JexMasterKey* other);
// Null, key unchanged, on failure.
JexMasterKey* JexMasterKeyAssign(JexMasterKey* key, const JexMasterKey* other);
// Frees the three strings and zeroes the numbers and the MKI flag.
void JexMasterKeyDestruct(JexMasterKey* key);

JexMasterKeyList* JexMasterKeyListConstruct(JexMasterKeyList* list, JexAllocator* allocator);
JexMasterKeyList* JexMasterKeyListConstructCopy(JexMasterKeyList* list,
                                                const JexMasterKeyList* other);
// Null, list unchanged, on failure.
JexMasterKeyList* JexMasterKeyListAssign(JexMasterKeyList* list, const JexMasterKeyList* other);
void JexMasterKeyListClear(JexMasterKeyList* list);
bool JexMasterKeyListReserve(JexMasterKeyList* list, JexSizeT n);
void JexMasterKeyListDestruct(JexMasterKeyList* list);

// ---- Fingerprints
JexFingerprint* JexFingerprintConstruct(JexFingerprint* fingerprint, const char* hashFunction,
                                        const void* digest, JexSizeT length,
                                        JexAllocator* allocator);
// Reads text of two-digit hexadecimal bytes separated by ":" (either case),
// such as "0a:FF". Null for anything else, including an empty text, a
// trailing separator or a one-digit byte.
JexFingerprint* JexFingerprintConstructFromString(JexFingerprint* fingerprint,
                                                  const char* hashFunction, const char* text,
                                                  JexAllocator* allocator);
JexFingerprint* JexFingerprintConstructCopy(JexFingerprint* fingerprint,
                                            const JexFingerprint* other);
JexFingerprint* JexFingerprintAssign(JexFingerprint* fingerprint, const JexFingerprint* other);
// Hash names equal ignoring ASCII case and digests byte-equal.
bool JexFingerprintEqual(const JexFingerprint* a, const JexFingerprint* b);
// Writes the digest as upper-case hex pairs joined by ":" into buffer
// (always NUL-terminated when size > 0, cut after the last whole byte that
// fits) and returns the full length of the text, 3n - 1 for n bytes (0 for
// no bytes).
JexSizeT JexFingerprintToString(const JexFingerprint* fingerprint, char* buffer, JexSizeT size);
void JexFingerprintDestruct(JexFingerprint* fingerprint);

// Same length and pairwise JexFingerprintEqual.
bool JexFingerprintVectorEqual(const JexVector<JexFingerprint>* a,
                               const JexVector<JexFingerprint>* b);

// "active", "passive", "actpass", "holdconn"; null for any other value.
const char* JexDtlsSetupRoleGetName(int32_t role);

}  // extern "C"

#endif
