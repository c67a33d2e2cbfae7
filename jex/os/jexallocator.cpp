// The process-wide default allocator slot.
#include "jex/os/jexallocator.h"

#include <string.h>

// A copy of the installed record, not a pointer to it: code that has no
// allocator of its own takes this slot's address, which never changes.
static JexAllocator g_defaultAllocator;

static thread_local JexSizeT t_failures;

void JexAllocatorNoteFailure(void) { ++t_failures; }

JexSizeT JexAllocatorGetFailureCount(void) { return t_failures; }

JexAllocator* JexAllocatorGetDefault(void) { return &g_defaultAllocator; }

void JexAllocatorSetDefault(const JexAllocator* allocator) {
  if (allocator == nullptr) {
    memset(&g_defaultAllocator, 0, sizeof g_defaultAllocator);
    return;
  }
  g_defaultAllocator = *allocator;
}

void JexAllocatorDestruct(JexAllocator* allocator) {
  if (allocator != nullptr) memset(allocator, 0, sizeof *allocator);
}

void* JexAllocatorReallocateArray(JexAllocator* allocator, void* pointer, JexSizeT oldCount,
                                  JexSizeT newCount, JexSizeT elementSize) {
  void* block = JexAllocatorAllocateArray(allocator, newCount, elementSize);
  if (block == nullptr) return nullptr;
  JexSizeT kept = oldCount < newCount ? oldCount : newCount;
  if (pointer != nullptr && kept != 0) memcpy(block, pointer, kept * elementSize);
  JexAllocatorDeallocateArray(allocator, pointer, oldCount, elementSize);
  return block;
}
