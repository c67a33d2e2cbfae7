// Private to the CRC-32 unit and its tests: the variant routines and the
// hook that forces one.
#ifndef JEX_UTILS_JEXCRC32_IMPL_H
#define JEX_UTILS_JEXCRC32_IMPL_H

#include "jex/os/jextypes.h"

// Advances the CRC register (the running value complemented, as the
// byte-wise step keeps it) over length bytes.
typedef uint32_t (*JexCrc32Func)(uint32_t state, const uint8_t* data, JexSizeT length);

typedef struct JexCrc32Routine {
  JexCrc32Func update;
  const char* name;
} JexCrc32Routine;

// Slicing by eight: the reference (jexcrc32_portable.cpp).
uint32_t JexCrc32Portable(uint32_t state, const uint8_t* data, JexSizeT length);

extern const JexCrc32Routine g_jexCrc32Portable;
// Carry-less multiplication folding 64 bytes per step (jexcrc32_pclmul.cpp).
extern const JexCrc32Routine g_jexCrc32Pclmul;

// Installs the named variant ("portable", "pclmul"), or with null the best
// one the processor has. False, leaving the installed one, when the name is
// unknown or the processor lacks what the variant needs.
bool JexCrc32ForceVariant_(const char* name);
// The installed variant's name.
const char* JexCrc32GetVariant_(void);

#endif
