// Hooks for tests and benchmarks of the crypto primitives: forcing an
// implementation variant, replacing the entropy source, injecting a failing
// known-answer test, and reading the start count.
#ifndef JEX_SECURITY_JEXSECURITYTESTING_H
#define JEX_SECURITY_JEXSECURITYTESTING_H

#include "jex/os/jextypes.h"

struct JexCtrDrbg;

#define JEX_SECURITY_FEATURE_AES 0x1u
#define JEX_SECURITY_FEATURE_CLMUL 0x2u
#define JEX_SECURITY_FEATURE_SSSE3 0x4u
#define JEX_SECURITY_FEATURE_SHA 0x8u
#define JEX_SECURITY_FEATURE_ALL 0xFu

// Restricts the processor features the next start may use (a feature is
// used only when both the processor and the mask have it). Takes effect at
// the next start that finds the count at 0.
void JexSecuritySetFeatureMask(uint32_t mask);

// Names of the installed variants ("aesni", "table", "clmul", "shani",
// "ssse3", "portable"), or null when the module is stopped.
const char* JexSecurityGetAesVariant(void);
const char* JexSecurityGetGhashVariant(void);
const char* JexSecurityGetSha1Variant(void);
const char* JexSecurityGetSha256Variant(void);

int32_t JexSecurityGetStartCount(void);

// Makes the known-answer test of start step 1..6 fail (0: none).
void JexSecuritySetSelfTestFault(int step);

// Replaces the kernel's random generator behind JexSecurityGetEntropy;
// null restores it.
typedef struct JexSecurityEntropySource {
  bool (*open)(void* context);
  void (*close)(void* context);
  bool (*read)(void* context, uint8_t* buffer, JexSizeT length);
  void* context;
} JexSecurityEntropySource;
void JexSecuritySetEntropySource(const JexSecurityEntropySource* source);

// Puts a generator in test mode: the next instantiate or reseed consumes
// these entropy bytes (1 to 125) instead of the entropy source, and
// instantiate accepts a caller nonce of up to 8 bytes.
bool JexCtrDrbgInjectEntropy(struct JexCtrDrbg* state, const uint8_t* entropy, JexSizeT length);

#endif
