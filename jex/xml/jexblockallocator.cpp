#include "jex/xml/jexblockallocator.h"

#include <atomic>
#include <new>
#include <string.h>

#include "jex/os/jexmemory.h"

#if defined(__SANITIZE_ADDRESS__)
#define JEX_BLOCK_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define JEX_BLOCK_POISON 1
#endif
#endif
#if defined(JEX_BLOCK_POISON)
#include <sanitizer/asan_interface.h>
#define JEX_BLOCK_POISON_REGION(p, n) __asan_poison_memory_region((p), (n))
#define JEX_BLOCK_UNPOISON_REGION(p, n) __asan_unpoison_memory_region((p), (n))
#else
#define JEX_BLOCK_POISON_REGION(p, n) ((void)(p), (void)(n))
#define JEX_BLOCK_UNPOISON_REGION(p, n) ((void)(p), (void)(n))
#endif

struct JexBlockAllocatorBlock {
  // Values not yet given back, plus kHold while the scope serves from the
  // block: the scope counts what it serves on its own and settles once.
  std::atomic<JexSizeT> live;
  JexAllocator* allocator;
  JexSizeT bytes;  // of the whole allocation, this head included
  JexSizeT used;   // a spare's bytes served, to clear before it serves again
};

namespace {

// Before each value: the block it came from, or null and the allocator
// that served it alone. Sixteen bytes, so that values keep their alignment.
struct Head {
  JexBlockAllocatorBlock* block;
  JexAllocator* allocator;
};
static_assert(sizeof(Head) == 16, "a head keeps the values 16-byte aligned");

constexpr JexSizeT kAlign = 16;
constexpr JexSizeT kHeadRoom = (sizeof(JexBlockAllocatorBlock) + kAlign - 1) & ~(kAlign - 1);
constexpr JexSizeT kHold = (JexSizeT)1 << 62;
// A stanza's values mostly fit the first block; an element that fills its
// block takes one twice as large, up to the largest, and the elements after
// it keep that size: a stream whose larger stanzas come round again (a
// vCard among presences) would otherwise take a new block, and send part of
// that stanza's frees through the shared count, each time one came.
constexpr JexSizeT kFirstBlock = 4096;
constexpr JexSizeT kLargestBlock = 32768;
// A value over this comes from the allocator alone, so that a block is not
// left mostly empty behind it.
constexpr JexSizeT kLargestValue = 1024;

thread_local JexBlockScope* t_active = nullptr;
std::atomic<JexSizeT> g_liveBlocks{0};

void FreeBlock_(JexBlockAllocatorBlock* b) {
  JexAllocator* a = b->allocator;
  const JexSizeT bytes = b->bytes;
  JEX_BLOCK_UNPOISON_REGION(b, bytes);
  b->~JexBlockAllocatorBlock();
  JexAllocatorDeallocate(a, b, bytes);
  g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
}

// The scope lets go of its current block: freed now if nothing in it is
// held, else by the last value's release.
void ReleaseCurrent_(JexBlockScope* s) {
  JexBlockAllocatorBlock* b = s->block;
  if (b == nullptr) return;
  s->block = nullptr;
  s->next = s->end = nullptr;
  const JexSizeT settle = kHold - s->served + s->freed;
  s->served = 0;
  s->freed = 0;
  if (b->live.fetch_sub(settle, std::memory_order_acq_rel) == settle) FreeBlock_(b);
}

// A spare's count is its values held plus kHold.
void ReleaseSpare_(JexBlockAllocatorBlock* b) {
  if (b->live.fetch_sub(kHold, std::memory_order_acq_rel) == kHold) FreeBlock_(b);
}

// The scope serves from b, whose values have all gone, from its start. The
// values come zero-filled, as the heap's do: the bytes served before (used)
// are cleared here at once, not value by value.
void Serve_(JexBlockScope* s, JexBlockAllocatorBlock* b, JexSizeT used) {
  // Nothing is held, so no other thread touches the count.
  b->live.store(kHold, std::memory_order_relaxed);
  s->block = b;
  s->next = (char*)b + kHeadRoom;
  s->end = (char*)b + b->bytes;
  s->served = 0;
  s->freed = 0;
  JEX_BLOCK_UNPOISON_REGION(s->next, used);
  memset(s->next, 0, used);
  JEX_BLOCK_POISON_REGION(s->next, (JexSizeT)(s->end - s->next));
}

// A new block for the open element: of the scope's block size, twice it
// (kept for the elements after) when the element has filled its block.
bool NewBlock_(JexBlockScope* s, JexSizeT need) {
  JexSizeT size = s->nextSize;
  if (s->block != nullptr && size < kLargestBlock) size *= 2;
  while (size < need) size *= 2;
  const JexSizeT bytes = kHeadRoom + size;
  void* raw = JexAllocatorAllocate(s->allocator, bytes);
  if (raw == nullptr) return false;
  ReleaseCurrent_(s);
  JexBlockAllocatorBlock* b = new (raw) JexBlockAllocatorBlock;
  b->allocator = s->allocator;
  b->bytes = bytes;
  g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
  s->nextSize = size;
  Serve_(s, b, size);
  return true;
}

// The block of an open element's first request: the last block again when
// nothing in it is held any more, else the spare before it when free, else
// none yet (a new one comes with the request).
void Choose_(JexBlockScope* s) {
  s->choosing = false;
  JexBlockAllocatorBlock* b = s->block;
  if (b == nullptr) return;
  // The block of the last element serves this one too when nothing in it
  // is held any more (the usual case: an element's values go with it).
  if (b->live.load(std::memory_order_acquire) == kHold - s->served + s->freed) {
    Serve_(s, b, (JexSizeT)(s->next - ((char*)b + kHeadRoom)));
    return;
  }
  // Else it waits as the spare, its count settled into the shared one, and
  // the spare before it serves when its values have gone by now (a reader
  // may keep a value of one element until the next has been read).
  b->used = (JexSizeT)(s->next - ((char*)b + kHeadRoom));
  b->live.fetch_add(s->served - s->freed, std::memory_order_acq_rel);
  s->block = nullptr;
  s->next = s->end = nullptr;
  s->served = 0;
  s->freed = 0;
  JexBlockAllocatorBlock* spare = s->spare;
  s->spare = b;
  if (spare == nullptr) return;
  if (spare->live.load(std::memory_order_acquire) == kHold) {
    Serve_(s, spare, spare->used);
    return;
  }
  ReleaseSpare_(spare);
}

void* Allocate_(JexAllocator*, JexSizeT size) {
  if (size > ~(JexSizeT)0 - sizeof(Head) - kAlign) return nullptr;
  const JexSizeT total = (sizeof(Head) + size + kAlign - 1) & ~(kAlign - 1);
  JexBlockScope* s = t_active;
  if (s != nullptr && s->open && total <= kLargestValue + sizeof(Head)) {
    if (s->choosing) Choose_(s);
    if ((JexSizeT)(s->end - s->next) < total && !NewBlock_(s, total)) return nullptr;
    Head* h = (Head*)s->next;
    s->next += total;
    ++s->served;
    JEX_BLOCK_UNPOISON_REGION(h, total);
    h->block = s->block;
    h->allocator = nullptr;
    // Under the address sanitizer a write past the value before is caught
    // at the head.
    JEX_BLOCK_POISON_REGION(h, sizeof(Head));
    return h + 1;
  }
  JexAllocator* a = s != nullptr ? s->allocator : JexMemoryGetAllocator();
  Head* h = (Head*)JexAllocatorAllocate(a, total);
  if (h == nullptr) return nullptr;
  h->block = nullptr;
  h->allocator = a;
  return h + 1;
}

void Deallocate_(JexAllocator*, void* p, JexSizeT size) {
  if (p == nullptr) return;
  Head* h = (Head*)p - 1;
  JEX_BLOCK_UNPOISON_REGION(h, sizeof(Head));
  JexBlockAllocatorBlock* b = h->block;
  if (b == nullptr) {
    JexAllocatorDeallocate(h->allocator, h, (sizeof(Head) + size + kAlign - 1) & ~(kAlign - 1));
    return;
  }
  JEX_BLOCK_POISON_REGION(h, (sizeof(Head) + size + kAlign - 1) & ~(kAlign - 1));
  // The current block of the thread's scope counts on its own: no other
  // thread frees into it but through the shared count.
  JexBlockScope* s = t_active;
  if (s != nullptr && s->block == b) {
    ++s->freed;
    return;
  }
  if (b->live.fetch_sub(1, std::memory_order_acq_rel) == 1) FreeBlock_(b);
}

JexAllocator g_blockAllocator = {
    .allocate = &Allocate_, .deallocate = &Deallocate_, .maximumSize = ~(JexSizeT)0, .context = nullptr};

}  // namespace

JexAllocator* JexBlockAllocatorGet(void) { return &g_blockAllocator; }

JexSizeT JexBlockAllocatorGetLiveBlockCount(void) {
  return g_liveBlocks.load(std::memory_order_relaxed);
}

void JexBlockScopeConstruct(JexBlockScope* s, JexAllocator* allocator) {
  s->allocator = allocator;
  s->block = nullptr;
  s->spare = nullptr;
  s->next = s->end = nullptr;
  s->served = 0;
  s->freed = 0;
  s->nextSize = kFirstBlock;
  s->open = false;
  s->choosing = false;
  s->active = false;
  s->outer = nullptr;
}

void JexBlockScopeDestruct(JexBlockScope* s) {
  s->open = false;
  ReleaseCurrent_(s);
  if (s->spare != nullptr) ReleaseSpare_(s->spare);
  s->spare = nullptr;
  JexBlockScopeDeactivate(s);
}

void JexBlockScopeActivate(JexBlockScope* s) {
  if (s->active) return;
  s->outer = t_active;
  s->active = true;
  t_active = s;
}

void JexBlockScopeDeactivate(JexBlockScope* s) {
  if (!s->active || t_active != s) return;
  t_active = s->outer;
  s->outer = nullptr;
  s->active = false;
}

void JexBlockScopeBegin(JexBlockScope* s) {
  s->open = true;
  // The block is chosen at the element's first request: a reader may let
  // go of the last element's values as it reads the next one's start tag.
  s->choosing = true;
}

void JexBlockScopeEnd(JexBlockScope* s) {
  s->open = false;
  s->choosing = false;  // an element without a value keeps the block as it is
}
