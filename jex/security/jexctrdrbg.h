// CTR_DRBG (AES-128 with the block-cipher derivation function). The owner
// serialises every call; only the process-wide nonce counter is shared.
#ifndef JEX_SECURITY_JEXCTRDRBG_H
#define JEX_SECURITY_JEXCTRDRBG_H

#include "jex/os/jextypes.h"
#include "jex/security/jexaes.h"

// Declares the generator's limits, its state and its calls. Ordinary use is Construct, GetBytes as
// often as needed, then Destruct. Instantiate, Reseed, Generate, Update and Derive are the steps
// beneath, which the self-test drives directly after injecting entropy.
#define JEX_CTRDRBG_MAX_REQUEST 500
#define JEX_CTRDRBG_RESEED_INTERVAL 100000
#define JEX_CTRDRBG_ENTROPY_LENGTH 125
#define JEX_CTRDRBG_MAX_PERSONALIZATION 100
#define JEX_CTRDRBG_MAX_ADDITIONAL 100

typedef struct JexCtrDrbg {
  JexAesKey key;
  // The last counter block used, not the next one.
  uint8_t v[16];
  uint64_t reseedCounter;
  // The latest output block, kept to catch a repeat.
  uint8_t previousBlock[16];
  // Borrowed from the caller and dropped once a seeding has taken it.
  const uint8_t* injectedEntropy;
  uint64_t injectedEntropyLength;
  uint8_t instantiated;
  uint8_t testMode;
} JexCtrDrbg;

JexCtrDrbg* JexCtrDrbgConstruct(JexCtrDrbg* state, const uint8_t* personalization,
                                JexSizeT personalizationLength);
// At most JEX_CTRDRBG_MAX_REQUEST bytes; reseeds by itself when due.
bool JexCtrDrbgGetBytes(JexCtrDrbg* state, uint8_t* output, JexSizeT count);
void JexCtrDrbgDestruct(JexCtrDrbg* state);

bool JexCtrDrbgInstantiate(JexCtrDrbg* state, const uint8_t* personalization,
                           JexSizeT personalizationLength, const uint8_t* nonce,
                           JexSizeT nonceLength);
bool JexCtrDrbgReseed(JexCtrDrbg* state, const uint8_t* additional, JexSizeT additionalLength);
bool JexCtrDrbgGenerate(JexCtrDrbg* state, uint8_t* output, JexSizeT count,
                        const uint8_t* additional, JexSizeT additionalLength, bool* reseedRequired,
                        bool priming);
// Takes exactly 32 bytes in provided.
bool JexCtrDrbgUpdate(JexCtrDrbg* state, const uint8_t* provided);
bool JexCtrDrbgDerive(const uint8_t* input, JexSizeT inputLength, uint8_t* output,
                      JexSizeT outputLength);

// Module steps of the JexSecurity start and stop.
bool JexCtrDrbgInitialize(void);
void JexCtrDrbgUninitialize(void);
bool JexCtrDrbgSelfTest(void);

#endif
