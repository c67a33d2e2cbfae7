// The utilities module: build label and version text, and the grouping of
// the stack-trace and motion-profile modules.
#ifndef JEX_UTILS_JEXUTILS_H
#define JEX_UTILS_JEXUTILS_H

#include "jex/os/jextypes.h"

// Counted.
bool JexUtilsInitialize(void);
void JexUtilsUninitialize(void);

// The version parsed from the build label (0 before the first start).
uint32_t JexUtilsGetVersion(void);
// The version as "%u.%u.%u.%u" (empty before the first start).
const char* JexUtilsGetVersionText(void);
// Copies the build label into buffer (bounded, terminated); with size 0 the
// buffer is returned untouched.
char* JexUtilsGetBuildLabel(char* buffer, JexSizeT size);

#endif
