// The framework's containers: vectors, lists, hash maps, ordered sets and
// maps, bit sets and the pointer ring, with every named instance.
#ifndef JEX_UTILS_JEXCONTAINERS_H
#define JEX_UTILS_JEXCONTAINERS_H

#include "jex/utils/jexavl.h"
#include "jex/utils/jexbitset.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexhashmap.h"
#include "jex/utils/jexlist.h"
#include "jex/utils/jexvector.h"

// Ring of pointers: {storage begin, storage end, read position, write
// position, allocator}. The entries run from the read position up to the
// write position, wrapping from the storage end to the storage begin; one
// slot always stays free, so read == write means empty.
struct JexPointerDeque {
  void** storageBegin;
  void** storageEnd;
  void** read;
  void** write;
  JexAllocator* allocator;
};

JexPointerDeque* JexPointerDequeConstruct(JexPointerDeque* d, JexAllocator* allocator);
void JexPointerDequeDestruct(JexPointerDeque* d);
JexSizeT JexPointerDequeGetSize(const JexPointerDeque* d);
// Gives the ring storage for n entries, the current entries laid out in
// order at its start. False (ring unchanged) when the allocation fails or n
// leaves no free slot beside the current entries.
bool JexPointerDequeReserve(JexPointerDeque* d, JexSizeT n);
// Appends at the write position, doubling the storage when full (16 entries
// at first); false on allocation failure.
bool JexPointerDequePushBack(JexPointerDeque* d, void* p);
// Takes the entry at the read position; false when the ring is empty.
bool JexPointerDequePopFront(JexPointerDeque* d, void** p);

#endif
