// Private: the templates behind the exports of value records, element
// arrays, application-allocated vectors and API object construction.
// Included only by .cpp files of jex/zelkaclient.
#ifndef JEX_ZELKACLIENT_CORE_ZELKAAPI_IMPL_H
#define JEX_ZELKACLIENT_CORE_ZELKAAPI_IMPL_H

#include <string.h>

#include <type_traits>

#include "jex/os/jexmemory.h"
#include "jex/security/jexsecurity.h"
#include "jex/utils/jexcontainers_impl.h"
#include "jex/zelkaclient/core/zelkaapi.h"

namespace zelkaapi {

// ---------------------------------------------------------------------------
// Record vectors (the record runtime, zelkarecord_impl.h, works through them).

template <typename T>
inline void VectorConstructDefault(JexVector<T>* x, JexAllocator* allocator) {
  x->allocator = allocator;
  x->begin = x->end = x->capacityEnd = nullptr;
}

// An array field's Set: empties the field (keeping its storage) and appends
// a copy of each given record in order; an element that cannot be stored is
// skipped. Given records that live inside the field itself are copied aside
// first, so that emptying the field does not destroy them.
template <typename Ops>
void SetRecordArray(JexVector<typename Ops::Type>* x, const typename Ops::Type* const* items,
                    int32_t count, const char* api) {
  using T = typename Ops::Type;
  using V = jexcontainers::Vector<Ops>;
  if (!ZelkaApiCheckCount_(count, api)) return;
  if (count > 0 && !ZelkaApiCheckArgument_(items, api, "element list")) return;
  bool aliased = false;
  for (int32_t i = 0; i < count; ++i) {
    if (items[i] != nullptr && V::Contains(x, items[i])) aliased = true;
  }
  JexVector<T> aside;
  VectorConstructDefault(&aside, x->allocator);
  if (aliased) {
    for (int32_t i = 0; i < count; ++i) {
      if (items[i] != nullptr && !V::PushBack(&aside, items[i])) {
        V::Destruct(&aside);
        JEX_LOG_ERROR(ZelkaApiGetLogCategory_(), "%s: the elements could not be copied", api);
        return;
      }
    }
  }
  V::Clear(x);
  if (aliased) {
    for (const T* p = aside.begin; p != aside.end; ++p) {
      if (!V::PushBack(x, p))
        JEX_LOG_ERROR(ZelkaApiGetLogCategory_(), "%s: an element was not stored", api);
    }
    V::Destruct(&aside);
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (!ZelkaApiCheckArgument_(items[i], api, "element")) continue;
    if (!V::PushBack(x, items[i]))
      JEX_LOG_ERROR(ZelkaApiGetLogCategory_(), "%s: an element was not stored", api);
  }
}

// ---------------------------------------------------------------------------
// Element arrays (ZelkaApiElementArrayAllocate_): entry i is the element's
// text for a vector of strings, a pointer to element i otherwise (for a
// vector of handles: the handle block in the vector). An empty vector gives
// count 0 and no array.

template <typename T>
void** GetElementArray(const JexVector<T>* vector, JexSizeT* count, const char* api) {
  if (!ZelkaApiCheckArgument_(count, api, "count pointer")) return nullptr;
  *count = 0;
  if (!ZelkaApiCheckArgument_(vector, api, "vector")) return nullptr;
  JexSizeT n = JexVectorGetSize(vector);
  if (n == 0) return nullptr;
  void** array = ZelkaApiElementArrayAllocate_(n);
  if (array == nullptr) return nullptr;
  for (JexSizeT i = 0; i < n; ++i) {
    if constexpr (std::is_same_v<T, JexString>) {
      array[i] = (void*)JexStringGetCStr(vector->begin + i);
    } else {
      array[i] = (void*)(vector->begin + i);
    }
  }
  if constexpr (std::is_same_v<T, JexSharedVoidPtr>) ZelkaApiElementArrayLendHandles_(array, n);
  *count = n;
  return array;
}

// ---------------------------------------------------------------------------
// Application-allocated vectors: a 32-byte block with an empty vector built
// with the heap allocator, released with its elements.

template <typename Ops>
JexVector<typename Ops::Type>* VectorAllocate(void) {
  using V = JexVector<typename Ops::Type>;
  JexAllocator* heap = JexMemoryGetAllocator();
  V* x = static_cast<V*>(JexAllocatorAllocate(heap, sizeof(V)));
  if (x == nullptr) return nullptr;
  VectorConstructDefault(x, heap);
  return x;
}

template <typename Ops>
void VectorDeallocate(JexVector<typename Ops::Type>* x, const char* api) {
  if (!ZelkaApiCheckArgument_(x, api, "vector")) return;
  jexcontainers::Vector<Ops>::Destruct(x);
  JexAllocatorDeallocate(JexMemoryGetAllocator(), x, sizeof(*x));
}

// Set...ArrayNative: appends to an application vector without clearing it.
// Items are element pointers (records: deep copies; handle blocks: new
// strong references).
template <typename Ops>
void AppendElements(JexVector<typename Ops::Type>* x, const typename Ops::Type* const* items,
                    int32_t count, const char* api) {
  if (!ZelkaApiCheckArgument_(x, api, "vector") || !ZelkaApiCheckCount_(count, api)) return;
  if (count > 0 && !ZelkaApiCheckArgument_(items, api, "item list")) return;
  for (int32_t i = 0; i < count; ++i) {
    if (!ZelkaApiCheckArgument_(items[i], api, "item")) continue;
    if constexpr (std::is_same_v<typename Ops::Type, JexSharedVoidPtr>) {
      // Handle items: the application's ids and lent blocks are looked up,
      // a refused one skipped.
      JexSharedVoidPtr item;
      if (!ZelkaApiHandleResolve_(items[i], &item, api)) continue;
      if (!jexcontainers::Vector<Ops>::PushBack(x, &item))
        JEX_LOG_ERROR(ZelkaApiGetLogCategory_(), "%s: an item was not stored", api);
      JexSharedVoidPtrDestruct(&item);
    } else {
      if (!jexcontainers::Vector<Ops>::PushBack(x, items[i]))
        JEX_LOG_ERROR(ZelkaApiGetLogCategory_(), "%s: an item was not stored", api);
    }
  }
}

// Strings: the items are C texts, each appended as a new string built with
// the heap allocator.
template <typename Ops>
void AppendTexts(JexVector<JexString>* x, const char* const* items, int32_t count,
                 const char* api) {
  if (!ZelkaApiCheckArgument_(x, api, "vector") || !ZelkaApiCheckCount_(count, api)) return;
  if (count > 0 && !ZelkaApiCheckArgument_(items, api, "item list")) return;
  for (int32_t i = 0; i < count; ++i) {
    if (!ZelkaApiCheckArgument_(items[i], api, "item")) continue;
    JexString temporary;
    if (JexStringConstructCStr(&temporary, items[i], JexMemoryGetAllocator()) == nullptr ||
        !jexcontainers::Vector<Ops>::PushBack(x, &temporary)) {
      JEX_LOG_ERROR(ZelkaApiGetLogCategory_(), "%s: an item was not stored", api);
    }
    JexStringDestruct(&temporary);
  }
}

// 32-bit values (enumerations): the items are an array of count values.
template <typename T>
void AppendValues(JexVector<T>* x, const T* items, int32_t count, const char* api) {
  static_assert(sizeof(T) == 4, "enumerations cross the boundary as 32-bit values");
  if (!ZelkaApiCheckArgument_(x, api, "vector") || !ZelkaApiCheckCount_(count, api)) return;
  if (count > 0 && !ZelkaApiCheckArgument_(items, api, "item list")) return;
  for (int32_t i = 0; i < count; ++i) {
    if (!jexcontainers::Vector<JexPlainElementOps<T>>::PushBack(x, items + i))
      JEX_LOG_ERROR(ZelkaApiGetLogCategory_(), "%s: an item was not stored", api);
  }
}

// ---------------------------------------------------------------------------
// Vectors of object handles: each element is one strong reference.

struct HandleElementOps : JexElementOpsBase {
  using Type = JexSharedVoidPtr;
  static bool Copy(JexSharedVoidPtr* to, const JexSharedVoidPtr* from) {
    return JexSharedVoidPtrConstructCopy(to, from) != nullptr;
  }
  static bool Assign(JexSharedVoidPtr* to, const JexSharedVoidPtr* from) {
    return JexSharedVoidPtrAssign(to, from) != nullptr;
  }
  static void Destruct(JexSharedVoidPtr* x) { JexSharedVoidPtrDestruct(x); }
};
using HandleVector = jexcontainers::Vector<HandleElementOps>;

// ---------------------------------------------------------------------------
// API objects. Impl is the object's private record, whose first member is a
// ZelkaApiObject. ImplDestruct destroys the members of a constructed record.

template <typename Impl, void (*ImplDestruct)(Impl*)>
void ObjectDeleter_(void* object, JexAllocator* allocator) {
  Impl* impl = static_cast<Impl*>(object);
  ZelkaApiObject* head = reinterpret_cast<ZelkaApiObject*>(impl);
  if (head->constructed) ImplDestruct(impl);
  if (head->weakSelf.refCount != nullptr) JexWeakVoidPtrDestruct(&head->weakSelf);
  JexAllocatorDeallocate(allocator, impl, sizeof(Impl));
}

// The object an ObjectConstruct of this kind built behind a handle; null
// (logged under api) for a null or empty handle, another object's handle or
// one not constructed (ZelkaApiHandleObject_ with the kind's deleter).
template <typename Impl, void (*ImplDestruct)(Impl*)>
Impl* ObjectGet(const JexSharedVoidPtr* handle, const char* api, const char* what) {
  return static_cast<Impl*>(
      ZelkaApiHandleObject_(handle, &ObjectDeleter_<Impl, ImplDestruct>, api, what));
}

// The object constructor: private record, count block, handle, then
// afterSharedPtr(impl, handle), which stores the weak self-reference first
// (ZelkaApiObjectStoreSelf_), builds the members, undoes them itself when it
// fails, and sets the constructed flag last. On failure the handle is
// released and the deleter frees the record exactly once.
template <typename Impl, void (*ImplDestruct)(Impl*), typename After>
JexSharedVoidPtr* ObjectConstruct(JexSharedVoidPtr* handle, JexAllocator* allocator,
                                  After afterSharedPtr) {
  static_assert(std::is_standard_layout_v<Impl>, "private records are plain structs");
  Impl* impl = static_cast<Impl*>(JexAllocatorAllocate(allocator, sizeof(Impl)));
  if (impl == nullptr) return nullptr;
  memset((void*)impl, 0, sizeof(Impl));
  if (JexSharedVoidPtrConstruct(handle, impl, allocator, &ObjectDeleter_<Impl, ImplDestruct>) ==
      nullptr) {
    JexAllocatorDeallocate(allocator, impl, sizeof(Impl));
    return nullptr;
  }
  if (!afterSharedPtr(impl, handle)) {
    JexSharedVoidPtrDestruct(handle);
    return nullptr;
  }
  return handle;
}

// The construct export: a handle block from the heap allocator, filled by
// construct(block), whose reference is handed out as the application's id
// (ZelkaApiHandleHandOut_); the block is freed either way. Null when
// construction fails or the table cannot take the handle (the object is
// then released again).
template <typename Construct>
JexSharedVoidPtr* ConstructExport(Construct construct, const char* api = "construct") {
  JexSharedVoidPtr* handle = ZelkaApiHandleAllocate_();
  if (handle == nullptr) return nullptr;
  JexSharedVoidPtr* id = nullptr;
  if (construct(handle) != nullptr) id = ZelkaApiHandleHandOut_(handle, api);
  ZelkaApiHandleFree_(handle);
  return id;
}

}  // namespace zelkaapi

// Secret texts (passwords, tokens, TURN credentials) are cleared before
// their storage can go, in a way the compiler cannot drop.
inline void ZelkaStringWipe(JexString* s) {
  if (s->length > 0) JexSecurityClearMemory(s->text, s->length);
}
inline void ZelkaStringWipeDestruct(JexString* s) {
  ZelkaStringWipe(s);
  JexStringDestruct(s);
}

#endif
