// The platform half of the operating system's name and version.
#ifndef JEX_OS_JEXOS_IMPL_H
#define JEX_OS_JEXOS_IMPL_H

#include "jex/os/jextypes.h"

// The name, and the version text with its leading numbers; false when the
// version cannot be read.
const char* JexOsGetPlatformName_(void);
bool JexOsReadPlatformVersion_(char* text, JexSizeT size, uint32_t* major, uint32_t* minor,
                               uint32_t* build);

#endif
