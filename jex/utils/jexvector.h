// JexVector: the framework's growable array, one layout for every element
// type. The named operations of each element type (JexVectorStringPushBack,
// JexVectorVoidPtrInsert, ...) are declared in jexcontainers_gen.h.
#ifndef JEX_UTILS_JEXVECTOR_H
#define JEX_UTILS_JEXVECTOR_H

#include "jex/os/jexallocator.h"

// {allocator, begin, end, capacity end}. Size = end - begin, capacity =
// capacityEnd - begin, in elements. An empty vector without storage has all
// three pointers null. The storage is one block of capacity * sizeof(T)
// bytes from the allocator, freed with that size.
template <typename T>
struct JexVector {
  JexAllocator* allocator;
  T* begin;
  T* end;
  T* capacityEnd;
};

template <typename T>
inline JexSizeT JexVectorGetSize(const JexVector<T>* x) {
  return (JexSizeT)(x->end - x->begin);
}
template <typename T>
inline JexSizeT JexVectorGetCapacity(const JexVector<T>* x) {
  return (JexSizeT)(x->capacityEnd - x->begin);
}
template <typename T>
inline bool JexVectorIsEmpty(const JexVector<T>* x) {
  return x->end == x->begin;
}

#endif
