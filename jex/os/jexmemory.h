// The framework's private heap, the heap allocator record over it, and the
// module that installs that record as the process-wide default allocator.
#ifndef JEX_OS_JEXMEMORY_H
#define JEX_OS_JEXMEMORY_H

#include "jex/os/jexallocator.h"

// Counted; the first call creates the heap, starts the log module and
// registers the "JexMemory" category.
bool JexMemoryInitialize(void);
void JexMemoryUninitialize(void);

// Zero-filled memory from the private heap, or null (logged at WARNING while
// the module runs). The heap serves requests before the module has started
// too, so low-level code and tests may allocate at any time.
void* JexMemoryAllocate(JexSizeT size);
void JexMemoryFree(void* pointer);

// The constant heap allocator record {allocate, deallocate, all ones, null}.
// Its memory is zero-filled, like JexMemoryAllocate's.
JexAllocator* JexMemoryGetAllocator(void);

void JexMemorySetTrackingEnabled(bool enabled);
bool JexMemoryIsTrackingEnabled(void);

// Counted; the first call starts JexMemory and installs the heap allocator
// record into the default slot.
bool JexMallocAllocatorInitialize(void);
void JexMallocAllocatorUninitialize(void);

#endif
