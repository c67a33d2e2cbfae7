// MD5, SHA-1, SHA-256 and HMAC over SHA-1 and SHA-256. Every state is a plain
// record in caller storage; nothing allocates, locks or logs.
#ifndef JEX_SECURITY_JEXHASH_H
#define JEX_SECURITY_JEXHASH_H

#include "jex/os/jextypes.h"

// Hashing here is a sequence on a caller-owned record: construct, update piece by piece, final to
// write the digest, destruct. Input short of a 64-byte block waits in the record, so pieces need
// not line up with blocks. HMAC is made of three such records of its hash. The start sequence in
// jexsecurity.cpp runs the SHA-1 and SHA-256 steps, each hash before the HMAC self-test built on
// it; MD5 has no step there.
#define JEX_MD5_DIGEST_SIZE 16
#define JEX_SHA1_DIGEST_SIZE 20
#define JEX_SHA256_DIGEST_SIZE 32
#define JEX_HASH_BLOCK_SIZE 64

typedef struct JexMd5 {
  uint64_t bitCount;
  // The digest is as long as the chain: 4 words make 16 bytes here, 5 make 20 for SHA-1 and 8 make
  // 32 for SHA-256.
  uint32_t chain[4];
  uint8_t block[64];
  int32_t fill;  // bytes buffered, -1 when finished or cleared
} JexMd5;

typedef struct JexSha1 {
  uint64_t bitCount;
  uint32_t chain[5];
  uint8_t block[64];
  int32_t fill;
} JexSha1;

typedef struct JexSha256 {
  uint64_t bitCount;
  uint32_t chain[8];
  uint8_t block[64];
  int32_t fill;
} JexSha256;

// Reset takes no key, so the key's effect has to stay in this record between messages; handle the
// record like the key itself.
typedef struct JexHmacSha1 {
  JexSha1 working;
  JexSha1 inner;
  JexSha1 outer;
} JexHmacSha1;

typedef struct JexHmacSha256 {
  JexSha256 working;
  JexSha256 inner;
  JexSha256 outer;
} JexHmacSha256;

JexMd5* JexMd5Construct(JexMd5* state);
bool JexMd5Update(JexMd5* state, const void* data, JexSizeT length);
bool JexMd5Final(JexMd5* state, uint8_t* output);
void JexMd5Destruct(JexMd5* state);

JexSha1* JexSha1Construct(JexSha1* state);
bool JexSha1Update(JexSha1* state, const void* data, JexSizeT length);
bool JexSha1Final(JexSha1* state, uint8_t* output);
void JexSha1Destruct(JexSha1* state);
JexSha1* JexSha1Assign(JexSha1* destination, const JexSha1* source);

JexSha256* JexSha256Construct(JexSha256* state);
bool JexSha256Update(JexSha256* state, const void* data, JexSizeT length);
bool JexSha256Final(JexSha256* state, uint8_t* output);
void JexSha256Destruct(JexSha256* state);
JexSha256* JexSha256Assign(JexSha256* destination, const JexSha256* source);

JexHmacSha1* JexHmacSha1Construct(JexHmacSha1* state, const void* key, JexSizeT keyLength);
bool JexHmacSha1Update(JexHmacSha1* state, const void* data, JexSizeT length);
bool JexHmacSha1Final(JexHmacSha1* state, uint8_t* output, JexSizeT length);
void JexHmacSha1Reset(JexHmacSha1* state);
void JexHmacSha1Destruct(JexHmacSha1* state);

JexHmacSha256* JexHmacSha256Construct(JexHmacSha256* state, const void* key, JexSizeT keyLength);
bool JexHmacSha256Update(JexHmacSha256* state, const void* data, JexSizeT length);
bool JexHmacSha256Final(JexHmacSha256* state, uint8_t* output, JexSizeT length);
void JexHmacSha256Destruct(JexHmacSha256* state);

// Module steps of the JexSecurity start and stop.
bool JexSha1Initialize(void);
void JexSha1Uninitialize(void);
bool JexSha256Initialize(void);
void JexSha256Uninitialize(void);
// On false the start sequence undoes the SHA-1 step and the steps before it, and the module does
// not start.
bool JexHmacSha1SelfTest(void);
bool JexHmacSha256SelfTest(void);

#endif
