// Random bytes: cryptographic bytes from the process-wide DRBG through a
// 500-byte pool, and a locked default generator for non-secret draws.
#ifndef JEX_OS_JEXRANDOM_H
#define JEX_OS_JEXRANDOM_H

#include "jex/os/jextypes.h"
#include "jex/utils/jexrandomgenerator.h"

// Counted start of the JexRandom module (starts the crypto module first);
// only the first start and the last stop do the work.
bool JexRandomInitialize(void);
void JexRandomUninitialize(void);

// Cryptographic random bytes; false when the DRBG fails (the buffer is then
// unspecified). A count of 0 succeeds without touching anything.
bool JexRandomGetBytes(void* buffer, JexSizeT count);

// The process-wide default generator: a locked 48-bit linear congruential
// generator seeded once per start from the pool. Not for secrets.
JexRandomGenerator* JexRandomGetDefault(void);

#endif
