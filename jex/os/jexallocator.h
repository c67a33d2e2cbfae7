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
// JexMallocAllocator module has started. An all-zero record (the slot
// before the start, or after the last stop) serves nothing: every request
// through it gets null and is counted as a failure, and a block given back
// through it is ignored (none can have come from it).
JexAllocator* JexAllocatorGetDefault(void);
void JexAllocatorSetDefault(const JexAllocator* allocator);
void JexAllocatorDestruct(JexAllocator* allocator);

// Every request made through the functions of this header (and the string
// blocks) that gets no block, refused by the limit rule or by the allocator,
// is counted per thread. A caller that must not succeed with data missing,
// such as a document parse whose steps cannot all report a failure, compares
// the count before and after its work.
void JexAllocatorNoteFailure(void);
JexSizeT JexAllocatorGetFailureCount(void);

inline void* JexAllocatorAllocate(JexAllocator* allocator, JexSizeT size) {
  void* block = allocator->allocate != nullptr ? allocator->allocate(allocator, size) : nullptr;
  if (block == nullptr) JexAllocatorNoteFailure();
  return block;
}
inline void JexAllocatorDeallocate(JexAllocator* allocator, void* pointer, JexSizeT size) {
  if (allocator->deallocate != nullptr) allocator->deallocate(allocator, pointer, size);
}

// Arrays and blocks sized from a count. The one limit rule: a request of
// count * elementSize + extraBytes bytes is served when that sum fits a
// JexSizeT and is at most the allocator's maximum size (the maximum itself
// is served); anything else returns null without asking the allocator, as
// does an allocator record whose allocate word is null (the default slot
// before the allocator module starts). The heap allocator's maximum is all
// ones: it refuses requests above PTRDIFF_MAX itself, with its WARNING line.
// A zero count asks for extraBytes bytes (zero is a valid request).

// Sets *bytes to count * elementSize + extraBytes and returns true when the
// allocator may be asked for that many bytes; false (bytes unchanged) when
// the sum overflows or exceeds the maximum size.
inline bool JexAllocatorArrayBytes(const JexAllocator* allocator, JexSizeT count,
                                   JexSizeT elementSize, JexSizeT extraBytes, JexSizeT* bytes) {
  JexSizeT product, sum;
  if (allocator == nullptr || allocator->allocate == nullptr) return false;
  if (__builtin_mul_overflow(count, elementSize, &product)) return false;
  if (__builtin_add_overflow(product, extraBytes, &sum)) return false;
  if (sum > allocator->maximumSize) return false;
  *bytes = sum;
  return true;
}

// count elements of elementSize bytes; null when the limit rule refuses the
// size or the allocator fails.
inline void* JexAllocatorAllocateArray(JexAllocator* allocator, JexSizeT count,
                                       JexSizeT elementSize) {
  JexSizeT bytes;
  if (!JexAllocatorArrayBytes(allocator, count, elementSize, 0, &bytes)) {
    JexAllocatorNoteFailure();
    return nullptr;
  }
  return JexAllocatorAllocate(allocator, bytes);
}

// Gives back a block from JexAllocatorAllocateArray with the same count and
// element size; a null pointer is ignored.
inline void JexAllocatorDeallocateArray(JexAllocator* allocator, void* pointer, JexSizeT count,
                                        JexSizeT elementSize) {
  if (pointer != nullptr) JexAllocatorDeallocate(allocator, pointer, count * elementSize);
}

// Moves an array of oldCount elements into a new block of newCount elements
// (the first min(oldCount, newCount) elements copied bytewise, the rest left
// as the allocator gives them) and frees the old block. Null, old block
// untouched, when the new block cannot be had. pointer may be null with an
// oldCount of 0.
void* JexAllocatorReallocateArray(JexAllocator* allocator, void* pointer, JexSizeT oldCount,
                                  JexSizeT newCount, JexSizeT elementSize);

#endif
