// Private: the platform half of the framework heap (jexmemoryposix.cpp).
#ifndef JEX_OS_JEXMEMORY_IMPL_H
#define JEX_OS_JEXMEMORY_IMPL_H

#include "jex/os/jextypes.h"

bool JexMemoryHeapCreate_(JexSizeT initialSize);
void JexMemoryHeapDestroy_(void);
void* JexMemoryHeapAllocate_(JexSizeT size);
void JexMemoryHeapFree_(void* pointer);
// Logs a failed request of size bytes (while the module runs).
void JexMemoryReportFailure_(JexSizeT size);

#endif
