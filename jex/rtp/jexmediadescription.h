// The description of one media line as signalling exchanges it: which media
// connection it is, its kind and RTP profile, its transports with their
// candidate addresses, SRTP keys, the codecs it receives, RTCP feedback,
// RTP header extensions, ICE credentials and DTLS parameters, with the
// records it is made of. Session capabilities keep one per connection,
// keyed by the connection id. Plain values: copies are deep (codecs are
// shared copy-on-write handles), no lock. Constructors return their record
// or null with nothing left to release.
#ifndef JEX_RTP_JEXMEDIADESCRIPTION_H
#define JEX_RTP_JEXMEDIADESCRIPTION_H

#include "jex/os/jexallocator.h"
#include "jex/os/jexsharedptr.h"
#include "jex/rtp/jexmediacodec.h"
#include "jex/transport/jextransportaddress.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"
#include "jex/utils/jexvectorstring.h"

// SRTP authentication and encryption of a transport.

typedef struct JexMediaAuthentication {
  JexString method;
  JexString mode;  // counts only with hasMode
  bool hasMode;
  uint32_t keyLength;  // 0 = none
  uint32_t tagLength;  // 0 = none
  JexAllocator* allocator;
} JexMediaAuthentication;

typedef struct JexMediaEncryption {
  JexString method;
  JexString mode;  // counts only with hasMode
  bool hasMode;
  uint32_t keyLength;  // 0 = none
  JexAllocator* allocator;
} JexMediaEncryption;

// Null method gives an empty one.
JexMediaAuthentication* JexMediaAuthenticationConstruct(JexMediaAuthentication* record,
                                                        const char* method,
                                                        JexAllocator* allocator);
JexMediaAuthentication* JexMediaAuthenticationConstructCopy(JexMediaAuthentication* record,
                                                            const JexMediaAuthentication* other);
void JexMediaAuthenticationDestruct(JexMediaAuthentication* record);
bool JexMediaAuthenticationEqual(const JexMediaAuthentication* a, const JexMediaAuthentication* b);
JexMediaEncryption* JexMediaEncryptionConstruct(JexMediaEncryption* record, const char* method,
                                                JexAllocator* allocator);
JexMediaEncryption* JexMediaEncryptionConstructCopy(JexMediaEncryption* record,
                                                    const JexMediaEncryption* other);
void JexMediaEncryptionDestruct(JexMediaEncryption* record);
bool JexMediaEncryptionEqual(const JexMediaEncryption* a, const JexMediaEncryption* b);

// One transport (component) of a media line.

#define JEX_MEDIATRANSPORT_RTP 0
#define JEX_MEDIATRANSPORT_RTCP 1

typedef struct JexMediaTransportDescription {
  int32_t index;  // JEX_MEDIATRANSPORT_RTP or JEX_MEDIATRANSPORT_RTCP
  JexVector<JexTransportAddress> addresses;  // candidates in order
  JexMediaAuthentication authentication;     // valid only with hasAuthentication
  bool hasAuthentication;
  JexMediaEncryption encryption;  // valid only with hasEncryption
  bool hasEncryption;
  JexAllocator* allocator;
} JexMediaTransportDescription;

// Copies of the addresses when given (null: none); null when out of memory.
JexMediaTransportDescription* JexMediaTransportDescriptionConstruct(
    JexMediaTransportDescription* description, int32_t index,
    const JexVector<JexTransportAddress>* addresses, JexAllocator* allocator);
JexMediaTransportDescription* JexMediaTransportDescriptionConstructCopy(
    JexMediaTransportDescription* description, const JexMediaTransportDescription* other);
void JexMediaTransportDescriptionDestruct(JexMediaTransportDescription* description);
// Index, security records, and the addresses' count, kinds and socket
// addresses.
bool JexMediaTransportDescriptionEqual(const JexMediaTransportDescription* a,
                                       const JexMediaTransportDescription* b);

// The SRTP parts as the crypto-suite tables name them: the authentication's
// hash ("SHA-1"), MAC ("HMAC", its mode) and tag length in bits; the
// cipher ("AES"), its mode ("CM") and key length in bits. Text getters give
// null and the numbers 0 when the part (or the mode) is absent.
const char* JexMediaTransportDescriptionGetAuthHash(const JexMediaTransportDescription* d);
const char* JexMediaTransportDescriptionGetAuthMac(const JexMediaTransportDescription* d);
uint32_t JexMediaTransportDescriptionGetAuthTagBits(const JexMediaTransportDescription* d);
const char* JexMediaTransportDescriptionGetCipher(const JexMediaTransportDescription* d);
const char* JexMediaTransportDescriptionGetCipherMode(const JexMediaTransportDescription* d);
uint32_t JexMediaTransportDescriptionGetCipherKeyBits(const JexMediaTransportDescription* d);

// An SDES crypto attribute: one SRTP master key.

// Accepted lengths: keys of 16, 24 or 32 bytes (AES-128, -192, -256) and
// salts of 12 or 14 bytes (AES-GCM, AES-CM).
#define JEX_MEDIACRYPTO_MAX_KEY 32
#define JEX_MEDIACRYPTO_MAX_SALT 14

typedef struct JexMediaCrypto {
  uint8_t masterKey[JEX_MEDIACRYPTO_MAX_KEY];
  uint32_t masterKeyLength;
  uint8_t masterSalt[JEX_MEDIACRYPTO_MAX_SALT];
  uint32_t masterSaltLength;
  bool hasMki;
  JexString mki;  // counts only with hasMki
  uint32_t mkiLength;
  uint32_t keyDerivationRate;  // 0 when absent
  uint32_t replayWindowSize;   // 0 when absent
  uint32_t lifetime;           // 0 when absent
  JexAllocator* allocator;
} JexMediaCrypto;

// No key, no salt, no MKI, every number 0.
JexMediaCrypto* JexMediaCryptoConstruct(JexMediaCrypto* crypto, JexAllocator* allocator);
JexMediaCrypto* JexMediaCryptoConstructCopy(JexMediaCrypto* crypto, const JexMediaCrypto* other);
// Wipes the key material before the record goes.
void JexMediaCryptoDestruct(JexMediaCrypto* crypto);
bool JexMediaCryptoEqual(const JexMediaCrypto* a, const JexMediaCrypto* b);
// Whether the lengths are ones SRTP uses.
bool JexMediaCryptoIsValidKeyLength(JexSizeT length);
bool JexMediaCryptoIsValidSaltLength(JexSizeT length);

// RTCP feedback of a connection: the codec's feedback record.
typedef JexFeedbackMessage JexMediaFeedback;

// A DTLS certificate fingerprint.

#define JEX_MEDIAFINGERPRINT_MAX_BYTES 64  // SHA-512

typedef struct JexMediaFingerprint {
  JexString hashFunction;  // "sha-256", ...
  uint8_t bytes[JEX_MEDIAFINGERPRINT_MAX_BYTES];
  uint32_t length;
  JexAllocator* allocator;
} JexMediaFingerprint;

// Parses text of two-digit hexadecimal bytes separated by colons ("AB:0c:..",
// 1 to 64 bytes, either letter case); null, nothing kept, for any other
// text or when out of memory.
JexMediaFingerprint* JexMediaFingerprintConstruct(JexMediaFingerprint* fingerprint,
                                                  const char* hashFunction, const char* text,
                                                  JexSizeT textLength, JexAllocator* allocator);
JexMediaFingerprint* JexMediaFingerprintConstructCopy(JexMediaFingerprint* fingerprint,
                                                      const JexMediaFingerprint* other);
void JexMediaFingerprintDestruct(JexMediaFingerprint* fingerprint);
bool JexMediaFingerprintEqual(const JexMediaFingerprint* a, const JexMediaFingerprint* b);
// Upper-case hexadecimal pairs joined by colons, terminated; returns the
// text length. With a buffer of size below length + 1 nothing is written
// (a size query).
JexSizeT JexMediaFingerprintToString(const JexMediaFingerprint* fingerprint, char* buffer,
                                     JexSizeT size);

// An RTP header extension.

#define JEX_MEDIAHEADEREXTENSION_SendReceive 0
#define JEX_MEDIAHEADEREXTENSION_Inactive 1
#define JEX_MEDIAHEADEREXTENSION_ReceiveOnly 2
#define JEX_MEDIAHEADEREXTENSION_SendOnly 3

typedef struct JexMediaHeaderExtension {
  JexString uri;
  uint32_t id;
  int32_t direction;  // JEX_MEDIAHEADEREXTENSION_*; Inactive when built
  JexVector<JexStringPair> parameters;
  JexAllocator* allocator;
} JexMediaHeaderExtension;

JexMediaHeaderExtension* JexMediaHeaderExtensionConstruct(JexMediaHeaderExtension* extension,
                                                          const char* uri, uint32_t id,
                                                          JexAllocator* allocator);
JexMediaHeaderExtension* JexMediaHeaderExtensionConstructCopy(
    JexMediaHeaderExtension* extension, const JexMediaHeaderExtension* other);
void JexMediaHeaderExtensionDestruct(JexMediaHeaderExtension* extension);
bool JexMediaHeaderExtensionEqual(const JexMediaHeaderExtension* a,
                                  const JexMediaHeaderExtension* b);

// A payload type bound to a codec.
typedef struct JexPayloadBinding {
  uint32_t payloadType;
  JexSharedPtr codec;  // JexMediaCodec handle
} JexPayloadBinding;

// Vectors of the records above: construct-default, push back of a copy
// (false, vector unchanged, when out of memory), construct-copy, destruct.
#define JEX_MEDIA_VECTOR_DECLARE(Name, T)                                                        \
  JexVector<T>* JexVector##Name##ConstructDefault(JexVector<T>* v, JexAllocator* allocator);     \
  JexVector<T>* JexVector##Name##ConstructCopy(JexVector<T>* v, const JexVector<T>* other);      \
  bool JexVector##Name##PushBack(JexVector<T>* v, const T* value);                               \
  void JexVector##Name##Clear(JexVector<T>* v);                                                  \
  void JexVector##Name##Destruct(JexVector<T>* v);
JEX_MEDIA_VECTOR_DECLARE(MediaTransportDescription, JexMediaTransportDescription)
JEX_MEDIA_VECTOR_DECLARE(MediaCrypto, JexMediaCrypto)
JEX_MEDIA_VECTOR_DECLARE(MediaFeedback, JexMediaFeedback)
JEX_MEDIA_VECTOR_DECLARE(MediaFingerprint, JexMediaFingerprint)
JEX_MEDIA_VECTOR_DECLARE(MediaHeaderExtension, JexMediaHeaderExtension)
JEX_MEDIA_VECTOR_DECLARE(PayloadBinding, JexPayloadBinding)

// Media kinds of a description.
#define JEX_MEDIADESCRIPTION_KIND_Audio 0
#define JEX_MEDIADESCRIPTION_KIND_Video 1
#define JEX_MEDIADESCRIPTION_KIND_Application 2
// RTP profiles.
#define JEX_MEDIADESCRIPTION_PROFILE_Avp 1
#define JEX_MEDIADESCRIPTION_PROFILE_Avpf 2

typedef struct JexMediaDescription {
  uint32_t connectionId;  // keys the session capabilities' connection set
  int32_t mediaKind;      // JEX_MEDIADESCRIPTION_KIND_*
  int32_t profile;        // JEX_MEDIADESCRIPTION_PROFILE_*
  JexString iceUserFragment;  // counts only with hasIceUserFragment
  JexString icePassword;      // counts only with hasIcePassword
  bool hasIceUserFragment;
  bool hasIcePassword;
  int32_t setupRole;  // DTLS setup role 0 to 3; counts only with hasSetupRole
  bool hasSetupRole;
  bool dtls;     // DTLS-SRTP in use
  bool rtcpMux;  // RTP and RTCP share one transport
  bool optional;
  JexVector<JexMediaTransportDescription> transports;
  JexVector<JexMediaCrypto> crypto;  // SDES keys
  JexVector<JexPayloadBinding> codecs;  // the codecs received, by payload type
  JexVector<JexMediaFeedback> feedback;  // counts only with hasFeedback
  bool hasFeedback;
  JexVector<JexMediaHeaderExtension> headerExtensions;  // counts only with hasHeaderExtensions
  bool hasHeaderExtensions;
  bool headerExtensionsSet;  // the list was given (not only defaulted)
  JexVector<JexMediaFingerprint> fingerprints;  // counts only with hasFingerprints
  bool hasFingerprints;
  JexAllocator* allocator;
} JexMediaDescription;

// No ICE credentials, no setup role, every flag false, every list empty.
// Cannot fail.
JexMediaDescription* JexMediaDescriptionConstruct(JexMediaDescription* description,
                                                  uint32_t connectionId, int32_t mediaKind,
                                                  int32_t profile, JexAllocator* allocator);
// Deep copy with the other's allocator; null (nothing kept) when out of memory.
JexMediaDescription* JexMediaDescriptionConstructCopy(JexMediaDescription* description,
                                                      const JexMediaDescription* other);
// Every field but the allocator; null may leave the description partly
// assigned (still destructible).
JexMediaDescription* JexMediaDescriptionAssign(JexMediaDescription* description,
                                               const JexMediaDescription* other);
void JexMediaDescriptionDestruct(JexMediaDescription* description);
// Every field, list and codec equal; texts and lists only where their
// present flag is set.
bool JexMediaDescriptionEqual(const JexMediaDescription* a, const JexMediaDescription* b);
// The payload type bound to the codec (the same handle, or an equal codec);
// null when none is.
const uint32_t* JexMediaDescriptionGetPayloadType(const JexMediaDescription* description,
                                                  const JexSharedPtr* codec);

JexVector<JexMediaDescription>* JexVectorMediaDescriptionConstructDefault(
    JexVector<JexMediaDescription>* vector, JexAllocator* allocator);
// Appends a copy; false (vector unchanged) when out of memory.
bool JexVectorMediaDescriptionPushBack(JexVector<JexMediaDescription>* vector,
                                       const JexMediaDescription* description);
void JexVectorMediaDescriptionClear(JexVector<JexMediaDescription>* vector);
void JexVectorMediaDescriptionDestruct(JexVector<JexMediaDescription>* vector);

#endif
