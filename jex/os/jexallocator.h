// The allocator record every constructor takes, and the process-wide default.
#ifndef JEX_OS_JEXALLOCATOR_H
#define JEX_OS_JEXALLOCATOR_H

#include "jex/os/jextypes.h"

struct JexAllocator;
typedef void* (*JexAllocatorAllocateFunc)(JexAllocator* allocator, JexSizeT size);
typedef void (*JexAllocatorDeallocateFunc)(JexAllocator* allocator, void* pointer, JexSizeT size);

// Four machine words. Memory is always given back through the record that
// provided it, with the size that was asked for.
struct JexAllocator {
  JexAllocatorAllocateFunc allocate;
  JexAllocatorDeallocateFunc deallocate;
  JexSizeT maximumSize;  // largest request served; all ones when unlimited
  void* context;         // the allocator's own private state
};

// The default slot is a copy, not a pointer; it is all zero until the
// JexMallocAllocator module has started.
JexAllocator* JexAllocatorGetDefault(void);
void JexAllocatorSetDefault(const JexAllocator* allocator);
void JexAllocatorDestruct(JexAllocator* allocator);

inline void* JexAllocatorAllocate(JexAllocator* allocator, JexSizeT size) {
  return allocator->allocate(allocator, size);
}
inline void JexAllocatorDeallocate(JexAllocator* allocator, void* pointer, JexSizeT size) {
  allocator->deallocate(allocator, pointer, size);
}

#endif
