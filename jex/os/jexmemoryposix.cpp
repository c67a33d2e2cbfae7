// The private heap on POSIX: the C runtime's heap, which is already
// serialised across threads. calloc gives the zero-filled memory that the
// heap promises.
#include <malloc.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "jex/os/jexmemory.h"
#include "jex/os/jexmemory_impl.h"

namespace {

// Up to this size a block is taken from malloc and cleared by hand; larger
// ones come from calloc, which knows when fresh pages are already zero.
constexpr JexSizeT kSmallBlock = 1024;

}  // namespace

// The C heap needs no creation; the initial size is only a hint.
bool JexMemoryHeapCreate_(JexSizeT) { return true; }

void JexMemoryHeapDestroy_(void) {}

static inline void* CHeapAllocate_(JexSizeT size) {
  // No heap serves a block larger than the address space can index; refuse
  // such requests here instead of handing them to the runtime.
  if (size > (JexSizeT)PTRDIFF_MAX) return nullptr;
  if (size <= kSmallBlock) {
    // The runtime's per-thread cache serves malloc but not calloc: small
    // blocks are cleared here instead. The empty asm keeps the compiler from
    // folding the pair back into calloc.
    void* pointer = malloc(size == 0 ? 1 : size);
    if (pointer == nullptr) return nullptr;
    __asm__ volatile("" : "+r"(pointer));
    return memset(pointer, 0, size);
  }
  return calloc(1, size);
}

void* JexMemoryHeapAllocate_(JexSizeT size) { return CHeapAllocate_(size); }

void JexMemoryHeapFree_(void* pointer) { free(pointer); }

void* JexMemoryHeapAllocatorAllocate_(JexAllocator*, JexSizeT size) {
  void* pointer = CHeapAllocate_(size);
  if (pointer == nullptr) JexMemoryReportFailure_(size);
  return pointer;
}

void JexMemoryHeapAllocatorDeallocate_(JexAllocator*, void* pointer, JexSizeT) { free(pointer); }

void* JexMemoryResize(void* pointer, JexSizeT size) {
  if (size > (JexSizeT)PTRDIFF_MAX) {
    JexMemoryReportFailure_(size);
    return nullptr;
  }
  if (size == 0) size = 1;
  // The runtime rounds every block up to its own granule: a growing string
  // usually finds its next capacity already there, with no call at all. A
  // block shrinking by more than a little goes to the runtime, which gives
  // the rest back.
  size_t usable = malloc_usable_size(pointer);
  if (size <= usable && usable - size <= 256) return pointer;
  void* moved;
  if (size <= kSmallBlock) {
    // realloc would move a small block through the runtime's slow path;
    // malloc and free go through its per-thread cache.
    moved = malloc(size);
    if (moved != nullptr) {
      memcpy(moved, pointer, usable < size ? usable : size);
      free(pointer);
    }
  } else {
    moved = realloc(pointer, size);
  }
  if (moved == nullptr) JexMemoryReportFailure_(size);
  return moved;
}
