// Private to jex/security: the process-wide routine set chosen at start-up
// and the variant routines it is chosen from. Each variant lives in
// <unit>_<isa>.cpp (jexaes_aesni.cpp, jexhash_shani.cpp, ...) and the
// portable reference in <unit>_portable.cpp; the unit's Initialize is its
// one dispatch point.
#ifndef JEX_SECURITY_JEXSECURITY_IMPL_H
#define JEX_SECURITY_JEXSECURITY_IMPL_H

#include "jex/os/jextypes.h"

// Expands key (keyBytes 16, 24 or 32) into rounds + 1 round keys of 16
// bytes, stored in FIPS 197 byte order.
typedef void (*JexAesExpandKeyFunc)(uint8_t* roundKeys, const uint8_t* key, int keyBytes);
typedef void (*JexAesBlockFunc)(const uint8_t* roundKeys, int rounds, const uint8_t* input,
                                uint8_t* output);
typedef void (*JexAesDeriveDecryptFunc)(uint8_t* decryptKeys, const uint8_t* encryptKeys,
                                        int rounds);
// Counter-mode bulk: whole blocks advance the last 32 bits of counter; a
// final partial block leaves its keystream in keystream. Returns the number
// of keystream bytes used of that last block (0 when none is buffered).
typedef uint64_t (*JexAesCtrBulkFunc)(const uint8_t* roundKeys, int rounds, uint8_t* counter,
                                      uint8_t* keystream, const uint8_t* input, uint8_t* output,
                                      JexSizeT length);
typedef void (*JexGhashSetupFunc)(uint8_t* work, const uint8_t* hashKey);
typedef void (*JexGhashAbsorbFunc)(uint8_t* work, const uint8_t* data, JexSizeT blocks);
typedef void (*JexGhashReadFunc)(const uint8_t* work, uint8_t* output);
// Compresses the floor(length / 64) whole blocks at data into chain.
typedef void (*JexHashBlockFunc)(uint32_t* chain, const uint8_t* data, JexSizeT length);

struct JexAesRoutines {
  JexAesExpandKeyFunc expandKey;
  JexAesBlockFunc encryptBlock;
  JexAesDeriveDecryptFunc deriveDecrypt;
  JexAesBlockFunc decryptBlock;
  JexAesCtrBulkFunc ctrBulk;
  const char* name;
};

struct JexGhashRoutines {
  JexGhashSetupFunc setup;
  JexGhashAbsorbFunc absorb;
  JexGhashReadFunc read;
  const char* name;
};

struct JexHashRoutine {
  JexHashBlockFunc block;
  const char* name;
};

// Installed routines; written only by the module start and stop.
extern JexAesRoutines g_jexAes;
extern JexGhashRoutines g_jexGhash;
extern JexHashRoutine g_jexSha1;
extern JexHashRoutine g_jexSha256;

// Variants.
extern const JexAesRoutines g_jexAesPortable;
extern const JexAesRoutines g_jexAesNi;
extern const JexGhashRoutines g_jexGhashTable;
extern const JexGhashRoutines g_jexGhashClmul;
extern const JexHashRoutine g_jexSha1Portable;
extern const JexHashRoutine g_jexSha1Ssse3;
extern const JexHashRoutine g_jexSha1Ni;
extern const JexHashRoutine g_jexSha256Portable;
extern const JexHashRoutine g_jexSha256Ni;

void JexMd5Block(uint32_t* chain, const uint8_t* data, JexSizeT length);
// SHA-1's 80 rounds on a schedule that has the round constants added.
void JexSha1Rounds(uint32_t* chain, const uint32_t* wk);
// The round constants: 4 for SHA-1, 64 for SHA-256.
const uint32_t* JexSha1RoundConstants(void);
const uint32_t* JexSha256RoundConstants(void);

// Processor features allowed by the test hook (all by default).
uint32_t JexSecurityAllowedFeatures(void);
// True when the test hook asks the named start step's known-answer test to
// fail (steps numbered 1 to 6 as in the start sequence).
bool JexSecurityInjectedFault(int step);

static inline uint32_t JexLoadBe32(const uint8_t* p) {
  return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}
static inline void JexStoreBe32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)(v >> 24);
  p[1] = (uint8_t)(v >> 16);
  p[2] = (uint8_t)(v >> 8);
  p[3] = (uint8_t)v;
}
static inline uint64_t JexLoadBe64(const uint8_t* p) {
  return ((uint64_t)JexLoadBe32(p) << 32) | JexLoadBe32(p + 4);
}
static inline void JexStoreBe64(uint8_t* p, uint64_t v) {
  JexStoreBe32(p, (uint32_t)(v >> 32));
  JexStoreBe32(p + 4, (uint32_t)v);
}
static inline uint8_t* JexAlign16(uint8_t* p) {
  return (uint8_t*)(((uintptr_t)p + 15) & ~(uintptr_t)15);
}

#endif
