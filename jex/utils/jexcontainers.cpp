// The pointer ring.
#include "jex/utils/jexcontainers.h"

#include "jex/utils/jexcontainers_impl.h"

JexPointerDeque* JexPointerDequeConstruct(JexPointerDeque* d, JexAllocator* allocator) {
  d->storageBegin = d->storageEnd = d->read = d->write = nullptr;
  d->allocator = allocator;
  return d;
}

void JexPointerDequeDestruct(JexPointerDeque* d) {
  jexcontainers::FreeArray(d->allocator, d->storageBegin,
                           (JexSizeT)(d->storageEnd - d->storageBegin));
  d->storageBegin = d->storageEnd = d->read = d->write = nullptr;
}

JexSizeT JexPointerDequeGetSize(const JexPointerDeque* d) {
  if (d->write >= d->read) return (JexSizeT)(d->write - d->read);
  return (JexSizeT)((d->storageEnd - d->read) + (d->write - d->storageBegin));
}

bool JexPointerDequeReserve(JexPointerDeque* d, JexSizeT n) {
  JexSizeT count = JexPointerDequeGetSize(d);
  // The entries and the free slot that tells a full ring from an empty one
  // must fit.
  if (n <= count) return false;
  void** block = jexcontainers::AllocateArray<void*>(d->allocator, n);
  if (block == nullptr) return false;
  if (d->storageBegin != nullptr) {
    void** out = block;
    for (void** p = d->read; p != d->write;) {
      *out++ = *p++;
      if (p == d->storageEnd) p = d->storageBegin;
    }
    jexcontainers::FreeArray(d->allocator, d->storageBegin,
                             (JexSizeT)(d->storageEnd - d->storageBegin));
  }
  d->storageBegin = d->read = block;
  d->write = block + count;
  d->storageEnd = block + n;
  return true;
}

bool JexPointerDequePushBack(JexPointerDeque* d, void* p) {
  JexSizeT capacity = (JexSizeT)(d->storageEnd - d->storageBegin);
  if (JexPointerDequeGetSize(d) + 1 >= capacity &&
      !JexPointerDequeReserve(d, capacity == 0 ? 16 : 2 * capacity)) {
    return false;
  }
  *d->write++ = p;
  if (d->write == d->storageEnd) d->write = d->storageBegin;
  return true;
}

bool JexPointerDequePopFront(JexPointerDeque* d, void** p) {
  if (d->read == d->write) return false;
  *p = *d->read++;
  if (d->read == d->storageEnd) d->read = d->storageBegin;
  return true;
}
