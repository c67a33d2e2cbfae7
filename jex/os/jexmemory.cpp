// Portable half of the private heap: the module counts, the heap allocator
// record and the default-allocator module. The heap itself is in
// jexmemoryposix.cpp.
#include "jex/os/jexmemory.h"

#include <mutex>

#include "jex/os/jexlog.h"
#include "jex/os/jexmemory_impl.h"

namespace {

// Recursive: the allocator module starts JexMemory under the same lock.
std::recursive_mutex g_memoryLock;
int g_memoryCount;
int g_mallocAllocatorCount;
bool g_trackingEnabled;

// The record's two functions are in jexmemoryposix.cpp, next to the heap
// they call, so that a block costs no extra call on the way.
JexAllocator g_heapAllocator = {
    .allocate = JexMemoryHeapAllocatorAllocate_,
    .deallocate = JexMemoryHeapAllocatorDeallocate_,
    .maximumSize = (JexSizeT)-1,
};

}  // namespace

// Read by the allocate path without the lock: it only decides whether a
// failure is logged.
static JexLogCategory volatile g_memoryCategory = JEX_LOGCATEGORY_INVALID;

bool JexMemoryInitialize(void) {
  std::lock_guard<std::recursive_mutex> lock(g_memoryLock);
  if (g_memoryCount > 0) {
    ++g_memoryCount;
    return true;
  }
  JexLogCategory category;
  if (!JexMemoryHeapCreate_(104857600)) return false;
  if (!JexLogInitialize()) goto on_error_heap;
  category = JexLogRegisterCategory("JexMemory", "Memory allocation and deallocation");
  if (category == JEX_LOGCATEGORY_INVALID) goto on_error_log;
  g_memoryCategory = category;
  g_memoryCount = 1;
  return true;

on_error_log:
  JexLogUninitialize();
on_error_heap:
  JexMemoryHeapDestroy_();
  return false;
}

void JexMemoryUninitialize(void) {
  std::lock_guard<std::recursive_mutex> lock(g_memoryLock);
  if (g_memoryCount <= 0) return;
  if (--g_memoryCount > 0) return;
  g_memoryCategory = JEX_LOGCATEGORY_INVALID;
  JexLogUninitialize();
  JexMemoryHeapDestroy_();
}

void* JexMemoryAllocate(JexSizeT size) {
  void* pointer = JexMemoryHeapAllocate_(size);
  if (pointer == nullptr) JexMemoryReportFailure_(size);
  return pointer;
}

void JexMemoryFree(void* pointer) { JexMemoryHeapFree_(pointer); }

void JexMemoryReportFailure_(JexSizeT size) {
  JexLogCategory category = g_memoryCategory;
  if (category != JEX_LOGCATEGORY_INVALID)
    JEX_LOG_WARNING(category, "Allocation of %lu bytes failed", (unsigned long)size);
}

JexAllocator* JexMemoryGetAllocator(void) { return &g_heapAllocator; }

void JexMemorySetTrackingEnabled(bool enabled) { g_trackingEnabled = enabled; }
bool JexMemoryIsTrackingEnabled(void) { return g_trackingEnabled; }

bool JexMallocAllocatorInitialize(void) {
  std::lock_guard<std::recursive_mutex> lock(g_memoryLock);
  if (g_mallocAllocatorCount > 0) {
    ++g_mallocAllocatorCount;
    return true;
  }
  if (!JexMemoryInitialize()) return false;
  JexAllocatorSetDefault(&g_heapAllocator);
  ++g_mallocAllocatorCount;
  return true;
}

void JexMallocAllocatorUninitialize(void) {
  std::lock_guard<std::recursive_mutex> lock(g_memoryLock);
  if (g_mallocAllocatorCount <= 0) return;
  if (--g_mallocAllocatorCount > 0) return;
  JexAllocatorSetDefault(nullptr);
  JexMemoryUninitialize();
}
