// The arena allocator: chunks from the source, blocks cut from the newest
// one in address order.
#include "jex/os/jexarenaallocator.h"

#include <stdint.h>
#include <string.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define JEX_ARENA_POISON_(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define JEX_ARENA_UNPOISON_(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define JEX_ARENA_POISON_(p, n) ((void)(p), (void)(n))
#define JEX_ARENA_UNPOISON_(p, n) ((void)(p), (void)(n))
#endif

// {older chunk, bytes of the whole chunk with this header}; the blocks
// follow the header.
struct alignas(16) JexArenaChunk {
  JexArenaChunk* older;
  JexSizeT size;
};

namespace {

constexpr JexSizeT kAlignment = 16;
constexpr JexSizeT kDefaultChunk = 16 * 1024;
constexpr JexSizeT kLargestChunk = 1024 * 1024;

inline JexSizeT Rounded_(JexSizeT n) { return (n + (kAlignment - 1)) & ~(kAlignment - 1); }

inline char* Bytes_(JexArenaChunk* chunk) { return reinterpret_cast<char*>(chunk + 1); }

// A chunk of at least room block bytes, linked first; null when the source
// refuses it.
JexArenaChunk* NewChunk_(JexArenaAllocator* arena, JexSizeT room) {
  JexSizeT bytes;
  if (!JexAllocatorArrayBytes(arena->source, 1, room, sizeof(JexArenaChunk), &bytes)) return nullptr;
  JexArenaChunk* chunk = static_cast<JexArenaChunk*>(JexAllocatorAllocate(arena->source, bytes));
  if (chunk == nullptr) return nullptr;
  chunk->older = arena->chunks;
  chunk->size = bytes;
  arena->chunks = chunk;
  JEX_ARENA_POISON_(Bytes_(chunk), bytes - sizeof(JexArenaChunk));
  return chunk;
}

void* Allocate_(JexAllocator* allocator, JexSizeT size) {
  JexArenaAllocator* arena = static_cast<JexArenaAllocator*>(allocator->context);
  if (size > arena->allocator.maximumSize || size > (JexSizeT)-1 - kAlignment) return nullptr;
  if (arena->recycled != nullptr && size == arena->recycledSize) {
    void* block = arena->recycled;
    JEX_ARENA_UNPOISON_(block, sizeof(void*));
    memcpy(&arena->recycled, block, sizeof(void*));
    JEX_ARENA_UNPOISON_(block, size);
    return block;
  }
  JexSizeT n = Rounded_(size == 0 ? 1 : size);
  if ((JexSizeT)(arena->end - arena->next) < n) {
    if (n > arena->chunkSize / 4) {
      // A chunk of its own, behind the newest ordinary one: the free range
      // stays where it is.
      JexArenaChunk* newest = arena->chunks;
      JexArenaChunk* own = NewChunk_(arena, n);
      if (own == nullptr) return nullptr;
      if (newest != nullptr) {
        arena->chunks = newest;
        own->older = newest->older;
        newest->older = own;
      }
      JEX_ARENA_UNPOISON_(Bytes_(own), size);
      return Bytes_(own);
    }
    JexArenaChunk* chunk = NewChunk_(arena, arena->chunkSize);
    if (chunk == nullptr) return nullptr;
    arena->next = Bytes_(chunk);
    arena->end = Bytes_(chunk) + arena->chunkSize;
    if (arena->chunkSize < arena->largestChunk) arena->chunkSize *= 2;
  }
  char* block = arena->next;
  arena->next += n;
  JEX_ARENA_UNPOISON_(block, size);
  return block;
}

void Deallocate_(JexAllocator* allocator, void* pointer, JexSizeT size) {
  if (pointer == nullptr) return;
  JexArenaAllocator* arena = static_cast<JexArenaAllocator*>(allocator->context);
  char* block = static_cast<char*>(pointer);
  if (arena->recycledSize != 0 && size == arena->recycledSize) {
    memcpy(block, &arena->recycled, sizeof(void*));
    arena->recycled = block;
    JEX_ARENA_POISON_(block, size);
    return;
  }
  JexSizeT n = Rounded_(size == 0 ? 1 : size);
  JEX_ARENA_POISON_(block, n);
  // The last block cut is cut again; any other waits for the destruct.
  if (block + n == arena->next) arena->next = block;
}

}  // namespace

JexAllocator* JexArenaAllocatorConstruct(JexArenaAllocator* arena, JexAllocator* source,
                                         JexSizeT chunkSize, JexSizeT largestChunk) {
  if (arena == nullptr || source == nullptr) return nullptr;
  arena->allocator.allocate = &Allocate_;
  arena->allocator.deallocate = &Deallocate_;
  arena->allocator.maximumSize = source->maximumSize;
  arena->allocator.context = arena;
  arena->source = source;
  arena->chunks = nullptr;
  arena->next = nullptr;
  arena->end = nullptr;
  JexSizeT size = chunkSize == 0 ? kDefaultChunk : Rounded_(chunkSize);
  arena->chunkSize = size < 4 * kAlignment ? 4 * kAlignment : size;
  arena->largestChunk = largestChunk == 0 ? kLargestChunk : largestChunk;
  arena->recycled = nullptr;
  arena->recycledSize = 0;
  return &arena->allocator;
}

void JexArenaAllocatorSetRecycledSize(JexArenaAllocator* arena, JexSizeT size) {
  if (arena == nullptr) return;
  arena->recycledSize = size < sizeof(void*) ? 0 : size;
  arena->recycled = nullptr;
}

void JexArenaAllocatorReset(JexArenaAllocator* arena) { JexArenaAllocatorDestruct(arena); }

void JexArenaAllocatorDestruct(JexArenaAllocator* arena) {
  if (arena == nullptr) return;
  arena->recycled = nullptr;
  for (JexArenaChunk* chunk = arena->chunks; chunk != nullptr;) {
    JexArenaChunk* older = chunk->older;
    JexSizeT size = chunk->size;
    JEX_ARENA_UNPOISON_(Bytes_(chunk), size - sizeof(JexArenaChunk));
    JexAllocatorDeallocate(arena->source, chunk, size);
    chunk = older;
  }
  arena->chunks = nullptr;
  arena->next = arena->end = nullptr;
}

#undef JEX_ARENA_POISON_
#undef JEX_ARENA_UNPOISON_
