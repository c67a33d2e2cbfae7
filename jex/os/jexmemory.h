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
// Resizes a block of the heap to size bytes, in place when the heap has the
// room, keeping its first min(old size, size) bytes; bytes past the old
// size are not zero-filled. Null (logged like JexMemoryAllocate) with the
// block untouched on failure. For owners that rewrite every byte they use,
// such as growing strings.
void* JexMemoryResize(void* pointer, JexSizeT size);

// The constant heap allocator record {allocate, deallocate, all ones, null}.
// Its memory is zero-filled, like JexMemoryAllocate's.
JexAllocator* JexMemoryGetAllocator(void);
// Whether the record allocates from this heap: the heap allocator record or
// a copy of it (the default slot holds one).
void* JexMemoryHeapAllocatorAllocate_(JexAllocator* allocator, JexSizeT size);
void JexMemoryHeapAllocatorDeallocate_(JexAllocator* allocator, void* pointer, JexSizeT size);
inline bool JexMemoryIsHeapAllocator(const JexAllocator* allocator) {
  return allocator != nullptr && allocator->allocate == JexMemoryHeapAllocatorAllocate_ &&
         allocator->deallocate == JexMemoryHeapAllocatorDeallocate_;
}

void JexMemorySetTrackingEnabled(bool enabled);
bool JexMemoryIsTrackingEnabled(void);

// Counted; the first call starts JexMemory and installs the heap allocator
// record into the default slot.
bool JexMallocAllocatorInitialize(void);
void JexMallocAllocatorUninitialize(void);

#endif
