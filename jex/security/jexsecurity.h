// The crypto primitives module: its counted start and stop, memory clearing,
// constant-time comparison, processor probes and the entropy source.
#ifndef JEX_SECURITY_JEXSECURITY_H
#define JEX_SECURITY_JEXSECURITY_H

#include "jex/os/jextypes.h"

// Counted start of the module: chooses the implementations for this
// processor, runs every known-answer test and opens the entropy source.
// Only the start that finds the count at 0 does the work; false when any
// step failed (nothing is then left installed and every primitive refuses
// service).
bool JexSecurityInitialize(void);
// Counted stop; the last one unsets every routine and closes the source.
void JexSecurityUninitialize(void);
// Load-time start and unload-time stop on the same count; both report 0.
int JexSecurityLoad(void);
int JexSecurityUnload(void);

// Writes length zero bytes in a way the compiler cannot drop.
void JexSecurityClearMemory(void* pointer, JexSizeT length);
// True when both ranges hold the same bytes; the time taken depends only on
// the length.
bool JexSecurityMemoryEqual(const void* first, const void* second, JexSizeT length);

// Processor probes (jex/os/jexcpufeatures.h), for the dispatch points of
// this module.
bool JexSecurityHasAesInstructions(void);
bool JexSecurityHasCarrylessMultiply(void);
bool JexSecurityHasSsse3(void);
bool JexSecurityHasSse41(void);
bool JexSecurityHasShaInstructions(void);

// The process-wide entropy source (the kernel's random generator).
bool JexSecurityOpenProvider(void);
void JexSecurityCloseProvider(void);
// Fills length bytes (time, monotonic counter, then random bytes); the
// number of bytes written, or 0 with the buffer zeroed.
JexSizeT JexSecurityGetEntropy(uint8_t* buffer, JexSizeT length);

#endif
