// Member and record helpers shared by the generated schema bindings: one
// overload per stored form, so that every generated record operation reads
// the same. Included only by generated sources.
#ifndef JEX_XML_JEXBINDING_IMPL_H
#define JEX_XML_JEXBINDING_IMPL_H

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/xml/jexxmlwriter.h"
#include "jex/xml/jexxsd.h"

// A schema uses only some of the helpers below (clang reports the others).
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wunused-function"
#endif
// Member helpers: one overload per stored form, so that the generated record
// operations read the same for every member.
namespace {

inline void Default_(JexString* x, JexAllocator* a) { JexStringConstructDefault(x, a); }
inline void Default_(JexSharedPtr* x, JexAllocator*) { JexSharedPtrConstructDefault(x); }
inline void Default_(JexVector<JexSharedPtr>* x, JexAllocator* a) { JexVectorSharedVoidPtrConstructDefault(x, a); }
inline void Default_(JexVector<JexString>* x, JexAllocator* a) { JexVectorStringConstructDefault(x, a); }
inline void Default_(JexVector<uint32_t>* x, JexAllocator* a) { JexVectorUint32ConstructDefault(x, a); }
template <typename T>
inline void Default_(T* x, JexAllocator*) { *x = T(); }

inline bool Copy_(JexString* x, const JexString* y) { return JexStringConstructCopy(x, y) != nullptr; }
inline bool Copy_(JexSharedPtr* x, const JexSharedPtr* y) { return JexSharedPtrConstructCopy(x, y) != nullptr; }
inline bool Copy_(JexVector<JexSharedPtr>* x, const JexVector<JexSharedPtr>* y) {
  return JexVectorSharedVoidPtrConstructCopy(x, y) != nullptr;
}
inline bool Copy_(JexVector<JexString>* x, const JexVector<JexString>* y) {
  return JexVectorStringConstructCopy(x, y) != nullptr;
}
inline bool Copy_(JexVector<uint32_t>* x, const JexVector<uint32_t>* y) {
  return JexVectorUint32ConstructCopy(x, y) != nullptr;
}
template <typename T>
inline bool Copy_(T* x, const T* y) {
  *x = *y;
  return true;
}

inline bool Assign_(JexString* x, const JexString* y) { return JexStringAssign(x, y) != nullptr; }
inline bool Assign_(JexSharedPtr* x, const JexSharedPtr* y) { return JexSharedPtrAssign(x, y) != nullptr; }
inline bool Assign_(JexVector<JexSharedPtr>* x, const JexVector<JexSharedPtr>* y) {
  return JexVectorSharedVoidPtrAssign(x, y) != nullptr;
}
inline bool Assign_(JexVector<JexString>* x, const JexVector<JexString>* y) {
  return JexVectorStringAssign(x, y) != nullptr;
}
inline bool Assign_(JexVector<uint32_t>* x, const JexVector<uint32_t>* y) {
  return JexVectorUint32Assign(x, y) != nullptr;
}
template <typename T>
inline bool Assign_(T* x, const T* y) {
  *x = *y;
  return true;
}

inline void Destruct_(JexString* x) { JexStringDestruct(x); }
inline void Destruct_(JexSharedPtr* x) { JexSharedPtrDestruct(x); }
inline void Destruct_(JexVector<JexSharedPtr>* x) { JexVectorSharedVoidPtrDestruct(x); }
inline void Destruct_(JexVector<JexString>* x) { JexVectorStringDestruct(x); }
inline void Destruct_(JexVector<uint32_t>* x) { JexVectorUint32Destruct(x); }
template <typename T>
inline void Destruct_(T*) {}

// Stores a value into a member: assigned when the member holds one (its
// presence bit is set, or it is mandatory: bit 0), else constructed and
// marked present. Returns the member or null.
template <typename T>
T* Store_(T* member, uint32_t* presence, uint32_t bit, const T* value) {
  if (bit == 0 || (*presence & bit) != 0) return Assign_(member, value) ? member : nullptr;
  if (!Copy_(member, value)) return nullptr;
  *presence |= bit;
  return member;
}

// Copy-on-write of one record behind a handle.
template <typename R>
inline bool MakeUnique_(JexSharedPtr* h, R* (*copy)(R*, const R*)) {
  if (h == nullptr || h->object == nullptr) return false;
  if (h->refCount != nullptr && __atomic_load_n(&h->refCount->useCount, __ATOMIC_ACQUIRE) == 1) return true;
  JexAllocator* a = h->allocator;
  R* r = (R*)JexAllocatorAllocate(a, sizeof(R));
  if (r == nullptr) return false;
  if (copy(r, (const R*)h->object) == nullptr) {
    JexAllocatorDeallocate(a, r, sizeof(R));
    return false;
  }
  JexSharedPtr fresh;
  if (JexSharedPtrConstruct(&fresh, r, a, h->deleter) == nullptr) {
    h->deleter(r, a);
    return false;
  }
  JexSharedPtr old = *h;
  *h = fresh;
  JexSharedPtrDestruct(&old);
  return true;
}

// Allocates a record, fills it with fill (which undoes itself on failure)
// and wraps it in a new handle.
template <typename R, typename F>
JexSharedPtr* NewRecord_(JexSharedPtr* h, JexAllocator* a, JexSharedPtrDeleter deleter, F fill) {
  if (h == nullptr || a == nullptr) return nullptr;
  R* r = (R*)JexAllocatorAllocate(a, sizeof(R));
  if (r == nullptr) return nullptr;
  if (!fill(r)) {
    JexAllocatorDeallocate(a, r, sizeof(R));
    return nullptr;
  }
  if (JexSharedPtrConstruct(h, r, a, deleter) == nullptr) {
    deleter(r, a);
    return nullptr;
  }
  return h;
}

// Deep copy of a vector of handles with the element type's clone.
inline JexVector<JexSharedPtr>* VectorClone_(JexVector<JexSharedPtr>* x, const JexVector<JexSharedPtr>* y,
                                      JexSharedPtr* (*clone)(JexSharedPtr*, const JexSharedPtr*)) {
  if (x == nullptr || y == nullptr) return nullptr;
  JexVectorSharedVoidPtrConstructDefault(x, y->allocator);
  if (!JexVectorSharedVoidPtrReserve(x, JexVectorGetSize(y))) return nullptr;
  for (const JexSharedPtr* e = y->begin; e != y->end; ++e) {
    JexSharedPtr c;
    JexSharedPtrConstructDefault(&c);
    bool ok = clone(&c, e) != nullptr && JexVectorSharedVoidPtrPushBack(x, &c);
    JexSharedPtrDestruct(&c);
    if (!ok) {
      JexVectorSharedVoidPtrDestruct(x);
      return nullptr;
    }
  }
  return x;
}

// The namespace of the children: none when the context is already the
// schema's, else the schema's, which then becomes the children's context.
inline void ChildNamespace_(const char* context, const char* schemaNs, const char** ns, const char** childContext) {
  if (context != nullptr && strcmp(context, schemaNs) == 0) {
    *ns = "";
    *childContext = context;
  } else {
    *ns = schemaNs;
    *childContext = schemaNs;
  }
}

inline const char* Name_(int shortNames, const char* longName, const char* shortName) {
  return shortNames != 0 && shortName[0] != 0 ? shortName : longName;
}

// Parser value thunks.
template <typename T>
inline void* NewValue_(JexAllocator* a) {
  T* v = (T*)JexAllocatorAllocate(a, sizeof(T));
  if (v != nullptr) Default_(v, a);
  return v;
}
template <typename T>
inline void FreeValue_(void* v, JexAllocator* a) {
  if (v == nullptr) return;
  Destruct_((T*)v);
  JexAllocatorDeallocate(a, v, sizeof(T));
}
template <typename T>
inline bool AssignValue_(void* v, const void* c) {
  return Assign_((T*)v, (const T*)c);
}
inline bool PushHandle_(void* v, const void* c) {
  return JexVectorSharedVoidPtrPushBack((JexVector<JexSharedPtr>*)v, (const JexSharedPtr*)c);
}
inline bool PushString_(void* v, const void* c) {
  return JexVectorStringPushBack((JexVector<JexString>*)v, (const JexString*)c);
}
inline bool PushUint_(void* v, const void* c) {
  return JexVectorUint32PushBack((JexVector<uint32_t>*)v, (const uint32_t*)c);
}

// An enumeration value while it is parsed: zero until a converter matched a
// value name; a text that names no value leaves matched clear, and the copy
// into the member then fails instead of storing an undefined number.
struct EnumHolder_ {
  uint32_t value;
  uint32_t matched;
};
inline void* NewEnum_(JexAllocator* a) {
  EnumHolder_* v = (EnumHolder_*)JexAllocatorAllocate(a, sizeof(EnumHolder_));
  if (v != nullptr) *v = EnumHolder_{0, 0};
  return v;
}
inline void FreeEnum_(void* v, JexAllocator* a) {
  if (v != nullptr) JexAllocatorDeallocate(a, v, sizeof(EnumHolder_));
}
inline bool CopyEnum_(void* v, const void* c) {
  const EnumHolder_* from = (const EnumHolder_*)c;
  if (from->matched == 0) return false;
  *(EnumHolder_*)v = *from;
  return true;
}
inline bool AcceptAnyText_(const void*, const JexString*) { return true; }

}  // namespace

#endif
