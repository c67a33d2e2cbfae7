// The private heap on POSIX: the C runtime's heap, which is already
// serialised across threads. calloc gives the zero-filled memory that the
// heap promises.
#include <stdint.h>
#include <stdlib.h>

#include "jex/os/jexmemory_impl.h"

// The C heap needs no creation; the initial size is only a hint.
bool JexMemoryHeapCreate_(JexSizeT) { return true; }

void JexMemoryHeapDestroy_(void) {}

void* JexMemoryHeapAllocate_(JexSizeT size) {
  // No heap serves a block larger than the address space can index; refuse
  // such requests here instead of handing them to the runtime.
  if (size > (JexSizeT)PTRDIFF_MAX) return nullptr;
  return calloc(1, size == 0 ? 1 : size);
}

void JexMemoryHeapFree_(void* pointer) { free(pointer); }
