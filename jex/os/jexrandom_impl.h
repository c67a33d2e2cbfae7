// Private to the random module and its tests: replacing the DRBG behind the
// pool, so that tests can see exactly which bytes the pool hands out.
#ifndef JEX_OS_JEXRANDOM_IMPL_H
#define JEX_OS_JEXRANDOM_IMPL_H

#include "jex/os/jextypes.h"

// draw fills n (at most 500) bytes; null restores the DRBG. Takes effect for
// every later draw; the pool's current bytes are discarded.
typedef bool (*JexRandomDrawFunc)(void* context, uint8_t* out, JexSizeT n);
void JexRandomSetDrawHook(JexRandomDrawFunc draw, void* context);

#endif
