// Room secret: what a room password becomes on the wire, a key derived with
// PBKDF2-HMAC-SHA1 together with its salt and iteration count, and the
// answers that prove knowledge of the key.
//
// A plain password enters only JexRoomSecretSetPassword and is never kept.
// The record holds no lock: its owner (room properties, the XMPP client)
// guards it. Every key slot is zeroed before it is written and when the
// record is destructed.
#ifndef JEX_SIGNALING_JEXROOMSECRET_H
#define JEX_SIGNALING_JEXROOMSECRET_H

#include "jex/os/jexallocator.h"
#include "jex/os/jextime.h"
#include "jex/os/jextypes.h"
#include "jex/utils/jexstring.h"

#define JEX_ROOMSECRET_KEY_LENGTH 32
#define JEX_ROOMSECRET_SALT_CAPACITY 16
#define JEX_ROOMSECRET_DEFAULT_SALT_LENGTH 14
#define JEX_ROOMSECRET_PASSWORD_ITERATIONS 1000

typedef struct JexRoomSecret {
  uint8_t tokenKey[JEX_ROOMSECRET_KEY_LENGTH];      // random at construction; keys the time tokens
  uint8_t auxiliaryKey[JEX_ROOMSECRET_KEY_LENGTH];  // a key offered by the service
  uint8_t derivedKey[JEX_ROOMSECRET_KEY_LENGTH];    // PBKDF2 output or a key set directly
  uint8_t salt[JEX_ROOMSECRET_SALT_CAPACITY];       // saltLength bytes count
  uint64_t iterationCount;                          // derivation uses the low 32 bits
  void* auxiliaryData;                              // opaque, stored with the auxiliary key
  JexSizeT keyLength;                               // always 32
  JexSizeT saltLength;                              // 14 at construction, else the last salt set
  bool hasDerivedKey;
  JexAllocator* allocator;
} JexRoomSecret;

// Random token key, other keys and the salt zero, salt length 14, count 0,
// no derived key. Null (nothing kept) when the random source fails.
JexRoomSecret* JexRoomSecretConstruct(JexRoomSecret* secret, JexAllocator* allocator);
// Null unless the other's key length is 32 and its salt length at most 16.
JexRoomSecret* JexRoomSecretConstructCopy(JexRoomSecret* secret, const JexRoomSecret* other);
// As ConstructCopy on a built record; null leaves the record as it was.
JexRoomSecret* JexRoomSecretAssign(JexRoomSecret* secret, const JexRoomSecret* other);
// Zeroes every key and the salt.
void JexRoomSecretDestruct(JexRoomSecret* secret);
// Zeroes the derived key; the has-derived-key flag stays.
void JexRoomSecretWipeDerivedKey(JexRoomSecret* secret);

// New random salt of the current salt length, count 1000, derived key from
// the password. False (record as it was) when the random source fails.
bool JexRoomSecretSetPassword(JexRoomSecret* secret, const JexString* password);
// Takes a salt text shorter than 24 characters (null keeps the salt) and the
// count; when a derived key is held and the count's low 32 bits are not
// zero, derives the key again from itself and returns true, else false.
// A salt text that does not decode to at most 16 bytes is refused (false)
// and leaves the whole record as it was.
bool JexRoomSecretSetSaltAndIterations(JexRoomSecret* secret, const char* saltText,
                                       uint64_t iterationCount);
// Base64 salt shorter than 24 characters decoding to at most 16 bytes;
// false leaves the record as it was.
bool JexRoomSecretSetSaltText(JexRoomSecret* secret, const char* text);
// Base64 text shorter than 48 characters decoding to exactly 32 bytes
// becomes the derived key; false leaves the previous key in place.
bool JexRoomSecretSetDerivedKeyText(JexRoomSecret* secret, const char* text);
// 1 to 32 bytes become the derived key (the rest zero); false for none or
// more than 32 bytes, leaving the previous key in place.
bool JexRoomSecretSetDerivedKeyBytes(JexRoomSecret* secret, const void* bytes, JexSizeT length);
// As SetDerivedKeyText for the auxiliary key; the pointer is stored with it.
bool JexRoomSecretSetAuxiliaryKeyText(JexRoomSecret* secret, const char* text, void* auxiliaryData);

// Base64 of the derived key into out (constructed with the record's
// allocator); null when out cannot be built.
JexString* JexRoomSecretGetDerivedKeyText(const JexRoomSecret* secret, JexString* out);
// Base64 of the salt's saltLength bytes; null when out cannot be built.
JexString* JexRoomSecretGetSaltText(const JexRoomSecret* secret, JexString* out);
// out = base64 of HMAC-SHA256(token key, monotonic time as 8 bytes, least
// significant first); returns that time, 0 on failure (out not built).
JexTime JexRoomSecretMakeToken(const JexRoomSecret* secret, JexString* out);
// Answers a room's entry challenge: base64 of HMAC-SHA256(derived key,
// decoded challenge). Without a derived key, without a challenge (null or
// empty) or with one that does not decode to 1..32 bytes: false and out not
// built; the derived key itself is never handed out.
bool JexRoomSecretRespond(const JexRoomSecret* secret, const char* challenge, JexString* out);

// PBKDF2 (RFC 8018) with HMAC-SHA1; output of any length.
void JexPbkdf2HmacSha1(const void* password, JexSizeT passwordLength, const void* salt,
                       JexSizeT saltLength, uint32_t iterationCount, uint8_t* output,
                       JexSizeT outputLength);

#endif
