// Fixed-size block pools.
//
// A page is {next page, free block count} followed by blocks of `stride`
// bytes; a block is a 16-byte header {owning page, in-use flag} followed by
// the user area, whose first word links the free list while the block is
// free. Blocks are handed out first in, first out; pages are kept until the
// pool is destructed.
#include "jex/os/jexpoolallocator.h"

#include <string.h>

#include <atomic>

#include "jex/os/jexlog.h"
#include "jex/os/jexmutex.h"

namespace {

// Serves allocations from pages cut into equal blocks, behind the ordinary JexAllocator function
// pointers. Constructing a pool checks the sizes, creates the record and puts it in the
// allocator's context, where the allocate, deallocate and destruct functions find it again.
// Allocation takes the head of the free list, adding a page first when the list is empty;
// deallocation finds the page through the block's header and puts the block at the tail. Each
// pool's lists and counts are guarded by its own lock, while the statistics are shared by the
// whole process. The module must be started before a pool is constructed and still be running when
// it is destructed.
const char kPoolTag[17] = "JexPoolAllocator";
constexpr JexSizeT kHeaderSize = 16;
constexpr JexSizeT kPageHeaderSize = 16;

struct PoolPage {
  PoolPage* next;
  uint64_t freeCount;
};
static_assert(sizeof(PoolPage) == kPageHeaderSize, "page header is two words");

// Sits directly before the user area, so stepping back one header from a user pointer finds it.
struct BlockHeader {
  PoolPage* page;
  uint8_t inUse;
  uint8_t reserved[7];
};
static_assert(sizeof(BlockHeader) == kHeaderSize, "block header is two words");

struct Pool {
  char tag[17];
  PoolPage* pageHead;
  PoolPage* pageTail;
  // The largest request accepted. It can be smaller than the user area, which is rounded up to a
  // multiple of 8.
  JexSizeT limit;
  JexSizeT stride;
  JexSizeT blocksPerPage;
  JexAllocator* pageAllocator;
  JexAllocator* recordAllocator;
  BlockHeader* freeHead;
  BlockHeader* freeTail;
  JexCriticalSection lock;
};

// Indexed by statistic code, so the order must match the enum; a forgotten entry would leave a
// null name.
const char* const kStatNames[JEX_POOLALLOCATORSTAT_Count] = {
    "Block allocated",
    "Block deallocated",
    "Page allocated",
    "Page deallocated",
    "Block allocation failed",
    "Page allocation failed",
    "Not Initialized",
    "Already Initialized",
    "Initialization Failed",
    "Invalid Construct Parameters",
    "Requested Page Is Too Large",
    "Null Pool Allocator Pointer",
    "Invalid Allocator Type",
    "Invalid Allocation Size",
    "Invalid user pointer",
    "Block is already deallocated",
    "Invalid free block counter",
    "Invalid page allocator",
};

// Diagnostics only: relaxed atomics, no ordering with the pools' lists.
std::atomic<uint64_t> g_stats[JEX_POOLALLOCATORSTAT_Count];
// Not reset by JexPoolAllocatorInitialize, unlike the counters in g_stats.
std::atomic<uint64_t> g_pageBytes;
std::atomic<bool> g_initialized;
std::atomic<JexLogCategory> g_poolCategory{JEX_LOGCATEGORY_INVALID};

inline JexSizeT PageSize_(const Pool* pool) {
  return pool->blocksPerPage * pool->stride + kPageHeaderSize;
}
inline BlockHeader* FirstBlock_(PoolPage* page) {
  return reinterpret_cast<BlockHeader*>(reinterpret_cast<char*>(page) + kPageHeaderSize);
}
// The link lies in the user area and is meaningful only while the block is free; once handed out,
// those bytes belong to the caller.
inline BlockHeader* NextFreeLink_(BlockHeader* block) {
  BlockHeader* next;
  memcpy(&next, reinterpret_cast<const char*>(block + 1), sizeof next);
  return next;
}
inline void SetFreeLink_(BlockHeader* block, BlockHeader* next) {
  memcpy(reinterpret_cast<char*>(block + 1), &next, sizeof next);
}

void AddPageBytes_(JexSizeT bytes) { g_pageBytes.fetch_add(bytes, std::memory_order_relaxed); }
void SubtractPageBytes_(JexSizeT bytes) {
  uint64_t current = g_pageBytes.load(std::memory_order_relaxed);
  uint64_t next;
  do {
    // Stops at 0 rather than wrapping. A failed exchange reloads current, so next is worked out
    // again from the new value.
    next = current > bytes ? current - bytes : 0;
  } while (!g_pageBytes.compare_exchange_weak(current, next, std::memory_order_relaxed));
}

// Any size up to the limit, zero included, gets one whole block.
void* PoolAllocate_(JexAllocator* allocator, JexSizeT size) {
  Pool* pool = static_cast<Pool*>(allocator->context);
  if (pool == nullptr) {
    JexPoolAllocatorStatAdd_(JEX_POOLALLOCATORSTAT_NullPoolAllocatorPointer);
    return nullptr;
  }
  if (size > pool->limit) {
    JexPoolAllocatorStatAdd_(JEX_POOLALLOCATORSTAT_InvalidAllocationSize);
    return nullptr;
  }
  JexCriticalSectionEnter(&pool->lock);
  if (pool->freeHead == nullptr) {
    JexSizeT pageSize = PageSize_(pool);
    // The page allocator runs with this pool's lock held, so other threads using the pool wait for
    // it.
    PoolPage* page =
        static_cast<PoolPage*>(pool->pageAllocator->allocate(pool->pageAllocator, pageSize));
    if (page == nullptr) {
      JexCriticalSectionLeave(&pool->lock);
      // Failure codes are also logged, so they are recorded after the lock is released;
      // PageAllocated below is only counted and may be recorded inside it.
      JexPoolAllocatorStatAdd_(JEX_POOLALLOCATORSTAT_PageAllocationFailed);
      JexPoolAllocatorStatAdd_(JEX_POOLALLOCATORSTAT_BlockAllocationFailed);
      return nullptr;
    }
    AddPageBytes_(pageSize);
    JexPoolAllocatorStatAdd_(JEX_POOLALLOCATORSTAT_PageAllocated);
    page->next = nullptr;
    page->freeCount = pool->blocksPerPage;
    if (pool->pageTail != nullptr) {
      pool->pageTail->next = page;
    } else {
      pool->pageHead = page;
    }
    pool->pageTail = page;
    char* blockBytes = reinterpret_cast<char*>(FirstBlock_(page));
    // Links the blocks in address order, so a new page is handed out from its first block on.
    for (JexSizeT i = 0; i < pool->blocksPerPage; ++i, blockBytes += pool->stride) {
      BlockHeader* block = reinterpret_cast<BlockHeader*>(blockBytes);
      block->page = page;
      block->inUse = 0;
      memset(block->reserved, 0, sizeof block->reserved);
      SetFreeLink_(block, nullptr);
      if (pool->freeTail != nullptr) {
        SetFreeLink_(pool->freeTail, block);
      } else {
        pool->freeHead = block;
      }
      pool->freeTail = block;
    }
  }
  BlockHeader* block = pool->freeHead;
  pool->freeHead = NextFreeLink_(block);
  // Taking the last free block empties the list, and the tail must be cleared too, or the next
  // page would be linked behind a block in use.
  if (block == pool->freeTail) {
    pool->freeHead = nullptr;
    pool->freeTail = nullptr;
  }
  bool badCount = false;
  // A count of 0 for a page that still had a free block is inconsistent; it is left at 0 rather
  // than wrapped, and reported once the lock is released.
  if (block->page->freeCount == 0) {
    badCount = true;
  } else {
    --block->page->freeCount;
  }
  block->inUse = 1;
  JexCriticalSectionLeave(&pool->lock);
  if (badCount) JexPoolAllocatorStatAdd_(JEX_POOLALLOCATORSTAT_InvalidFreeBlockCounter);
  JexPoolAllocatorStatAdd_(JEX_POOLALLOCATORSTAT_BlockAllocated);
  return block + 1;
}

void PoolDeallocate_(JexAllocator* allocator, void* pointer, JexSizeT size) {
  if (pointer == nullptr) return;
  Pool* pool = static_cast<Pool*>(allocator->context);
  if (pool == nullptr) {
    JexPoolAllocatorStatAdd_(JEX_POOLALLOCATORSTAT_NullPoolAllocatorPointer);
    return;
  }
  // A wrong size is only recorded; the block is still returned, since its place is found from the
  // header and not from the size.
  if (size > pool->limit) JexPoolAllocatorStatAdd_(JEX_POOLALLOCATORSTAT_InvalidAllocationSize);
  BlockHeader* block = static_cast<BlockHeader*>(pointer) - 1;
  PoolPage* page = block->page;
  // Checked by address only, before anything of the page is read: the
  // header must sit on a block boundary inside the page it names.
  uintptr_t first = (uintptr_t)page + kPageHeaderSize;
  uintptr_t address = (uintptr_t)block;
  // The order matters: the subtraction would wrap for an address below first. With stride 40, a
  // header 96 bytes into the page is 80 past first, so it is block 2 with remainder 0; a header at
  // 100 leaves remainder 4 and is refused.
  if (page == nullptr || address < first || (address - first) % pool->stride != 0 ||
      (address - first) / pool->stride >= pool->blocksPerPage) {
    JexPoolAllocatorStatAdd_(JEX_POOLALLOCATORSTAT_InvalidUserPointer);
    return;
  }
  JexCriticalSectionEnter(&pool->lock);
  // Read under the lock, so when two threads free the same block only one gets past this test.
  if (!block->inUse) {
    JexCriticalSectionLeave(&pool->lock);
    JexPoolAllocatorStatAdd_(JEX_POOLALLOCATORSTAT_BlockIsAlreadyDeallocated);
    return;
  }
  // Overwrites the first 8 bytes of the caller's data. The block becomes the tail, so its link
  // must be null before the old tail points to it.
  SetFreeLink_(block, nullptr);
  block->inUse = 0;
  // More free blocks than the page holds means the count is off; the block is still put back on
  // the list.
  bool badCount = ++page->freeCount > pool->blocksPerPage;
  if (pool->freeTail != nullptr) {
    SetFreeLink_(pool->freeTail, block);
  } else {
    pool->freeHead = block;
  }
  pool->freeTail = block;
  JexCriticalSectionLeave(&pool->lock);
  if (badCount) JexPoolAllocatorStatAdd_(JEX_POOLALLOCATORSTAT_InvalidFreeBlockCounter);
  JexPoolAllocatorStatAdd_(JEX_POOLALLOCATORSTAT_BlockDeallocated);
}

}  // namespace

void JexPoolAllocatorStatAdd_(JexPoolAllocatorStat code) {
  if ((unsigned)code >= JEX_POOLALLOCATORSTAT_Count) return;
  g_stats[code].fetch_add(1, std::memory_order_relaxed);
  // Relies on the enum's order: the codes below this one are ordinary events and are counted
  // without a log line.
  if (code >= JEX_POOLALLOCATORSTAT_BlockAllocationFailed) {
    JexLogCategory category = g_poolCategory.load(std::memory_order_relaxed);
    JEX_LOG_ERROR(category, "%s", kStatNames[code]);
  }
}

uint64_t JexPoolAllocatorGetStat(JexPoolAllocatorStat code) {
  if ((unsigned)code >= JEX_POOLALLOCATORSTAT_Count) return 0;
  return g_stats[code].load(std::memory_order_relaxed);
}

const char* JexPoolAllocatorGetStatName(JexPoolAllocatorStat code) {
  if ((unsigned)code >= JEX_POOLALLOCATORSTAT_Count) return nullptr;
  return kStatNames[code];
}

uint64_t JexPoolAllocatorGetPageBytes(void) { return g_pageBytes.load(std::memory_order_relaxed); }

bool JexPoolAllocatorInitialize(void) {
  // Nothing is changed by a repeated start, so one stop ends the module however many starts were
  // tried.
  if (g_initialized.load()) {
    JexPoolAllocatorStatAdd_(JEX_POOLALLOCATORSTAT_AlreadyInitialized);
    return false;
  }
  g_poolCategory.store(
      JexLogRegisterCategory("JexPoolAllocator", "Memory allocation using memory pools"));
  // Drops what was counted before the start, such as NotInitialized from calls that came too
  // early.
  for (auto& stat : g_stats) stat.store(0, std::memory_order_relaxed);
  g_initialized.store(true);
  return true;
}

void JexPoolAllocatorUninitialize(void) {
  if (!g_initialized.load()) {
    JexPoolAllocatorStatAdd_(JEX_POOLALLOCATORSTAT_NotInitialized);
  } else {
    g_initialized.store(false);
  }
  // Runs even when the module was not started, so later failures are logged without the category.
  g_poolCategory.store(JEX_LOGCATEGORY_INVALID);
}

JexAllocator* JexPoolAllocatorConstruct(JexAllocator* allocator, JexAllocator* pageAllocator,
                                        JexAllocator* recordAllocator, JexSizeT blockSize,
                                        JexSizeT blocksPerPage) {
  if (!g_initialized.load()) {
    JexPoolAllocatorStatAdd_(JEX_POOLALLOCATORSTAT_NotInitialized);
    return nullptr;
  }
  if (allocator == nullptr || pageAllocator == nullptr || recordAllocator == nullptr ||
      pageAllocator->allocate == nullptr || recordAllocator->allocate == nullptr) {
    JexPoolAllocatorStatAdd_(JEX_POOLALLOCATORSTAT_InvalidConstructParameters);
    return nullptr;
  }
  const JexSizeT kMax = (JexSizeT)-1;
  // Keeps the rounding and the added header below from wrapping around.
  if (blockSize > kMax - 8 - kHeaderSize) {
    JexPoolAllocatorStatAdd_(JEX_POOLALLOCATORSTAT_RequestedPageIsTooLarge);
    return nullptr;
  }
  // Rounds up to a multiple of 8 and adds the header: 20 becomes 24 + 16 = 40. User areas
  // therefore lie at multiples of 8 from the page start, not always of 16: with stride 40 the
  // second one is at 16 + 40 + 16 = 72.
  JexSizeT stride = ((blockSize + 7) & ~(JexSizeT)7) + kHeaderSize;
  // A page size that does not even fit a size is too large as well.
  JexSizeT pageSize;
  // Only the check matters here; PageSize_ works out the same size again from the record, for
  // example 100 blocks of 40 plus 16 = 4016.
  if (!JexAllocatorArrayBytes(pageAllocator, blocksPerPage, stride, kPageHeaderSize, &pageSize)) {
    JexPoolAllocatorStatAdd_(JEX_POOLALLOCATORSTAT_RequestedPageIsTooLarge);
    return nullptr;
  }
  if (blockSize == 0 || blocksPerPage == 0) {
    JexPoolAllocatorStatAdd_(JEX_POOLALLOCATORSTAT_InvalidConstructParameters);
    return nullptr;
  }
  Pool* pool = static_cast<Pool*>(recordAllocator->allocate(recordAllocator, sizeof(Pool)));
  if (pool == nullptr) {
    JexPoolAllocatorStatAdd_(JEX_POOLALLOCATORSTAT_InitializationFailed);
    return nullptr;
  }
  if (JexCriticalSectionConstruct(&pool->lock) == nullptr) {
    // The record is not yet reachable from the allocator, so it has to be given back here.
    recordAllocator->deallocate(recordAllocator, pool, sizeof(Pool));
    JexPoolAllocatorStatAdd_(JEX_POOLALLOCATORSTAT_InitializationFailed);
    return nullptr;
  }
  memcpy(pool->tag, kPoolTag, sizeof pool->tag);
  pool->pageHead = nullptr;
  pool->pageTail = nullptr;
  // Small blocks still have an 8-byte user area, needed for the free link, so requests up to 8 are
  // allowed.
  pool->limit = blockSize < 8 ? 8 : blockSize;
  pool->stride = stride;
  pool->blocksPerPage = blocksPerPage;
  pool->pageAllocator = pageAllocator;
  pool->recordAllocator = recordAllocator;
  pool->freeHead = nullptr;
  pool->freeTail = nullptr;
  // The allocator is written only after every step has succeeded, so a failed call leaves it as it
  // was.
  allocator->allocate = PoolAllocate_;
  allocator->deallocate = PoolDeallocate_;
  allocator->maximumSize = pool->limit;
  allocator->context = pool;
  return allocator;
}

void JexPoolAllocatorDestruct(JexAllocator* allocator) {
  // A stopped module frees nothing here: the pages and the record stay allocated and the allocator
  // stays filled.
  if (!g_initialized.load()) {
    JexPoolAllocatorStatAdd_(JEX_POOLALLOCATORSTAT_NotInitialized);
    return;
  }
  Pool* pool = allocator == nullptr ? nullptr : static_cast<Pool*>(allocator->context);
  if (pool == nullptr) {
    JexPoolAllocatorStatAdd_(JEX_POOLALLOCATORSTAT_NullPoolAllocatorPointer);
    return;
  }
  // The tag first: only a record that is a pool has pointers worth following.
  if (memcmp(pool->tag, kPoolTag, sizeof pool->tag) != 0) {
    JexPoolAllocatorStatAdd_(JEX_POOLALLOCATORSTAT_InvalidAllocatorType);
    return;
  }
  if (pool->pageAllocator == nullptr || pool->pageAllocator->allocate == nullptr) {
    JexPoolAllocatorStatAdd_(JEX_POOLALLOCATORSTAT_InvalidPageAllocator);
    return;
  }
  JexSizeT unreleased = 0;
  // Must equal the size the pages were allocated with; it does because stride and blocksPerPage do
  // not change after construction.
  JexSizeT pageSize = PageSize_(pool);
  JexCriticalSectionEnter(&pool->lock);
  for (PoolPage* page = pool->pageHead; page != nullptr;) {
    // Read before the page is given back, since the link lies inside the page.
    PoolPage* next = page->next;
    // Blocks still in use: a page of 100 with 97 free adds 3. Their memory goes with the page, so
    // pointers to them are dead from here on.
    unreleased += pool->blocksPerPage - page->freeCount;
    pool->pageAllocator->deallocate(pool->pageAllocator, page, pageSize);
    JexPoolAllocatorStatAdd_(JEX_POOLALLOCATORSTAT_PageDeallocated);
    SubtractPageBytes_(pageSize);
    page = next;
  }
  pool->pageHead = nullptr;
  pool->pageTail = nullptr;
  pool->freeHead = nullptr;
  pool->freeTail = nullptr;
  JexCriticalSectionLeave(&pool->lock);
  if (unreleased != 0) {
    // The size printed is the stride, header included: blocks of 20 bytes are reported as 40.
    JEX_LOG_WARNING(g_poolCategory.load(std::memory_order_relaxed),
                    "Pool allocator was destructed with %zu unreleased block%s of size %zu",
                    unreleased, unreleased == 1 ? "" : "s", pool->stride);
  }
  // The lock is part of the record, so it has to be destructed before the record is freed.
  JexCriticalSectionDestruct(&pool->lock);
  JexAllocator* recordAllocator = pool->recordAllocator;
  memset(pool->tag, 0, sizeof pool->tag);
  recordAllocator->deallocate(recordAllocator, pool, sizeof(Pool));
  JexAllocatorDestruct(allocator);
}
