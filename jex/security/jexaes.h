// AES (128, 192 and 256-bit keys), counter mode and AES-GCM. Every record
// lives in caller storage; nothing allocates, locks or logs. Records keep
// pointers into themselves: they are never copied with memcpy.
#ifndef JEX_SECURITY_JEXAES_H
#define JEX_SECURITY_JEXAES_H

#include "jex/os/jextypes.h"

#define JEX_AES_BLOCK_SIZE 16
#define JEX_AES_MAX_ROUND_KEYS 15

typedef struct JexAesKey {
  uint8_t* roundKeys;     // 16-byte aligned, inside storage
  int32_t roundKeyCount;  // 11, 13 or 15; 0 when cleared or unusable
  uint8_t storage[JEX_AES_MAX_ROUND_KEYS * 16 + 15];
} JexAesKey;

typedef struct JexAesCtr {
  const JexAesKey* key;  // not owned
  uint8_t* counter;      // null until a counter is loaded
  uint8_t* keystream;
  uint8_t storage[32 + 15];
  uint64_t used;  // bytes of the keystream block already consumed
} JexAesCtr;

// Work area: the 16-byte accumulator followed by the key-dependent tables.
#define JEX_GHASH_WORK_SIZE (16 + 256)

typedef struct JexGhash {
  uint8_t* work;
  uint8_t storage[JEX_GHASH_WORK_SIZE + 15];
  uint8_t partial[16];
  uint64_t fill;
} JexGhash;

typedef struct JexAesGcm {
  JexAesCtr ctr;
  JexGhash ghash;
  uint64_t aadBits;
  uint64_t textBits;
  uint64_t tagLength;
  uint8_t* j0;
  uint8_t j0Storage[16 + 15];
  int32_t direction;  // 0 encrypt, 1 decrypt
  int32_t state;      // 0 unusable, 1 AAD, 2 text, 3 tag computed
} JexAesGcm;

#define JEX_AESGCM_ENCRYPT 0
#define JEX_AESGCM_DECRYPT 1

JexAesKey* JexAesKeyConstruct(JexAesKey* key, const uint8_t* material, JexSizeT length);
void JexAesKeyDestruct(JexAesKey* key);
bool JexAesKeyConstructDecrypt(JexAesKey* decryptKey, const JexAesKey* encryptKey);
bool JexAesEncryptBlock(const JexAesKey* key, const uint8_t* input, uint8_t* output);
bool JexAesDecryptBlock(const JexAesKey* decryptKey, const uint8_t* input, uint8_t* output);

JexAesCtr* JexAesCtrConstruct(JexAesCtr* ctr, const JexAesKey* key);
bool JexAesCtrSetCounter(JexAesCtr* ctr, const uint8_t* counter);
bool JexAesCtrProcess(JexAesCtr* ctr, const uint8_t* input, uint8_t* output, JexSizeT length);
bool JexAesCtrProcessInc32(JexAesCtr* ctr, const uint8_t* input, uint8_t* output, JexSizeT length);
void JexAesCtrDestruct(JexAesCtr* ctr);
bool JexAesCtrEncrypt(const JexAesKey* key, const uint8_t* counter, const uint8_t* input,
                      uint8_t* output, JexSizeT length);

// Sets up a GHASH record with the hash key H (16 bytes).
JexGhash* JexGhashConstruct(JexGhash* ghash, const uint8_t* hashKey);
bool JexGhashUpdate(JexGhash* ghash, const uint8_t* data, JexSizeT length);
bool JexGhashFlush(JexGhash* ghash);
// Reads the 16-byte accumulator.
bool JexGhashGetValue(const JexGhash* ghash, uint8_t* output);
void JexGhashDestruct(JexGhash* ghash);

JexAesGcm* JexAesGcmConstruct(JexAesGcm* gcm, int direction, const JexAesKey* key,
                              const uint8_t* iv, JexSizeT ivLength, JexSizeT tagLength);
bool JexAesGcmUpdateAad(JexAesGcm* gcm, const uint8_t* data, JexSizeT length);
bool JexAesGcmEncrypt(JexAesGcm* gcm, const uint8_t* plaintext, uint8_t* ciphertext,
                      JexSizeT length);
// Decrypts without checking anything: the caller must check the tag, with
// JexAesGcmVerifyTag, before it trusts the plaintext.
bool JexAesGcmDecrypt(JexAesGcm* gcm, const uint8_t* ciphertext, uint8_t* plaintext,
                      JexSizeT length);
// Computes the tag (tag length of the construction).
bool JexAesGcmGetTag(JexAesGcm* gcm, uint8_t* output, JexSizeT length);
// Computes the tag and compares it with the received one in constant time;
// false on any mismatch, wrong length or earlier failure.
bool JexAesGcmVerifyTag(JexAesGcm* gcm, const uint8_t* tag, JexSizeT length);
void JexAesGcmDestruct(JexAesGcm* gcm);

// One-shot authenticated decryption: decrypts length bytes (in place allowed)
// and checks the tag. On a forged or damaged message the output is zeroed
// and false is returned, so no unauthenticated plaintext escapes.
bool JexAesGcmDecryptVerify(const JexAesKey* key, const uint8_t* iv, JexSizeT ivLength,
                            const uint8_t* aad, JexSizeT aadLength, const uint8_t* ciphertext,
                            uint8_t* plaintext, JexSizeT length, const uint8_t* tag,
                            JexSizeT tagLength);
// One-shot encryption with the tag written to tag (tagLength bytes).
bool JexAesGcmEncryptTag(const JexAesKey* key, const uint8_t* iv, JexSizeT ivLength,
                         const uint8_t* aad, JexSizeT aadLength, const uint8_t* plaintext,
                         uint8_t* ciphertext, JexSizeT length, uint8_t* tag, JexSizeT tagLength);

// The same records under the names the SRTP cipher types use: a key
// schedule set from 16, 24 or 32 bytes (false otherwise) and cleared; one
// pass of counter mode from a counter block left unchanged; a GCM operation
// started, fed additional data and cleared.
bool JexAesSetKey(JexAesKey* key, const uint8_t* material, JexSizeT length);
void JexAesClear(JexAesKey* key);
bool JexAesCtrCrypt(const JexAesKey* key, const uint8_t* counter, const uint8_t* input,
                    uint8_t* output, JexSizeT length);
bool JexAesGcmStart(JexAesGcm* gcm, int direction, const JexAesKey* key, const uint8_t* iv,
                    JexSizeT ivLength, JexSizeT tagLength);
bool JexAesGcmAddAad(JexAesGcm* gcm, const uint8_t* data, JexSizeT length);
void JexAesGcmClear(JexAesGcm* gcm);

// Module steps of the JexSecurity start and stop.
bool JexAesInitialize(void);
void JexAesUninitialize(void);
bool JexGhashInitialize(void);
void JexGhashUninitialize(void);
bool JexAesGcmSelfTest(void);

#endif
