// Fixed-size block pools: a JexAllocator whose context is a pool of pages
// cut into equal blocks, for small records allocated and freed often.
#ifndef JEX_OS_JEXPOOLALLOCATOR_H
#define JEX_OS_JEXPOOLALLOCATOR_H

#include "jex/os/jexallocator.h"

// Process-wide statistic counters, by code. Codes from BlockAllocationFailed
// on are also logged by name at ERROR in "JexPoolAllocator".
typedef enum JexPoolAllocatorStat {
  JEX_POOLALLOCATORSTAT_BlockAllocated = 0,
  JEX_POOLALLOCATORSTAT_BlockDeallocated = 1,
  JEX_POOLALLOCATORSTAT_PageAllocated = 2,
  JEX_POOLALLOCATORSTAT_PageDeallocated = 3,
  JEX_POOLALLOCATORSTAT_BlockAllocationFailed = 4,
  JEX_POOLALLOCATORSTAT_PageAllocationFailed = 5,
  JEX_POOLALLOCATORSTAT_NotInitialized = 6,
  JEX_POOLALLOCATORSTAT_AlreadyInitialized = 7,
  JEX_POOLALLOCATORSTAT_InitializationFailed = 8,
  JEX_POOLALLOCATORSTAT_InvalidConstructParameters = 9,
  JEX_POOLALLOCATORSTAT_RequestedPageIsTooLarge = 10,
  JEX_POOLALLOCATORSTAT_NullPoolAllocatorPointer = 11,
  JEX_POOLALLOCATORSTAT_InvalidAllocatorType = 12,
  JEX_POOLALLOCATORSTAT_InvalidAllocationSize = 13,
  JEX_POOLALLOCATORSTAT_InvalidUserPointer = 14,
  JEX_POOLALLOCATORSTAT_BlockIsAlreadyDeallocated = 15,
  JEX_POOLALLOCATORSTAT_InvalidFreeBlockCounter = 16,
  JEX_POOLALLOCATORSTAT_InvalidPageAllocator = 17,
  JEX_POOLALLOCATORSTAT_Count = 18
} JexPoolAllocatorStat;

// Not counted: a second start records AlreadyInitialized and returns false.
bool JexPoolAllocatorInitialize(void);
void JexPoolAllocatorUninitialize(void);

// Fills allocator with a pool of blocks of up to max(blockSize, 8) bytes,
// blocksPerPage to a page. Pages come from pageAllocator, the pool record
// from recordAllocator. No page is allocated until the first block is.
// Returns allocator, or null (statistic recorded).
JexAllocator* JexPoolAllocatorConstruct(JexAllocator* allocator, JexAllocator* pageAllocator,
                                        JexAllocator* recordAllocator, JexSizeT blockSize,
                                        JexSizeT blocksPerPage);
// Frees every page (warning about blocks still in use) and zeroes allocator.
void JexPoolAllocatorDestruct(JexAllocator* allocator);

void JexPoolAllocatorStatAdd_(JexPoolAllocatorStat code);
// Diagnostics: a counter, a statistic's name, and the bytes of pages that
// all pools hold right now.
uint64_t JexPoolAllocatorGetStat(JexPoolAllocatorStat code);
const char* JexPoolAllocatorGetStatName(JexPoolAllocatorStat code);
uint64_t JexPoolAllocatorGetPageBytes(void);

#endif
