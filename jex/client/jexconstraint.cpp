/*
 * Maps constraint type names to numeric ids and create/destroy functions, and handles the
 * constraints made from them through shared handles. JexConstraintRegistryStart has to run before
 * JexConstraintsInitialize, which registers the built-in types; JexConstraintRegistryCreate then
 * makes a handle that can be copied into vectors and is given back through
 * JexConstraintRegistryRelease. A constraint stores only its type id, so searching a vector goes
 * back through the running registry to get the name. The registry takes no lock, so changes to its
 * type list must not overlap with other uses of it.
 */
#include "jex/client/jexconstraint.h"

#include <new>

#include "jex/utils/jexcontainers_impl.h"

// Types are matched by the text of these names, not by their address, so a caller's own string
// with the same characters works too.
const char JexMinWidthConstraint[] = "JexMinWidthConstraint";
const char JexMaxWidthConstraint[] = "JexMaxWidthConstraint";
const char JexMinHeightConstraint[] = "JexMinHeightConstraint";
const char JexMaxHeightConstraint[] = "JexMaxHeightConstraint";
const char JexMinFrameIntervalConstraint[] = "JexMinFrameIntervalConstraint";
const char JexMaxFrameIntervalConstraint[] = "JexMaxFrameIntervalConstraint";
const char JexDecodePixelRateConstraint[] = "JexDecodePixelRateConstraint";
const char JexPreferenceConstraint[] = "JexPreferenceConstraint";
const char JexBitrateConstraint[] = "JexBitrateConstraint";

namespace {

// Null while the registry is stopped. It only ever points at the static storage below, so starting
// allocates nothing for the registry itself.
JexConstraintRegistry* g_registry = nullptr;
JexConstraintRegistry g_registryStorage;

// Tells the vector template how to copy, assign and destroy an element, so that the stored handles
// go through the shared pointer functions instead of being copied as bytes.
struct HandleOps : JexElementOpsBase {
  using Type = JexSharedPtr;
  static bool Copy(JexSharedPtr* to, const JexSharedPtr* from) {
    return JexSharedPtrConstructCopy(to, from) != nullptr;
  }
  static bool Assign(JexSharedPtr* to, const JexSharedPtr* from) {
    return JexSharedPtrAssign(to, from) != nullptr;
  }
  static void Destruct(JexSharedPtr* x) { JexSharedPtrDestruct(x); }
};
using HandleVector = jexcontainers::Vector<HandleOps>;

// Given to the shared pointer in Create_ as its deleter; the size must match the allocation made
// there.
void DeleteConstraint_(void* object, JexAllocator* allocator) {
  JexAllocatorDeallocate(allocator, object, sizeof(JexConstraint));
}

// Handle first, then the object, then the count block; what was made is
// freed again when a later step fails.
JexSharedPtr* Create_(uint32_t typeId, uint32_t instance, void* owner, JexAllocator* allocator,
                      bool wide) {
  JexSharedPtr* handle = (JexSharedPtr*)JexAllocatorAllocate(allocator, sizeof(JexSharedPtr));
  if (handle == nullptr) return nullptr;
  JexConstraint* c = (JexConstraint*)JexAllocatorAllocate(allocator, sizeof(JexConstraint));
  if (c == nullptr) goto on_object;
  c->typeId = typeId;
  c->instanceNumber = instance;
  c->kind = JEX_CONSTRAINT_KIND;
  c->owner = owner;
  c->allocator = allocator;
  // All eight bytes are cleared first, then a narrow type writes u32 as well, so the member last
  // written is the one its users read.
  c->value.u64 = 0;
  if (!wide) c->value.u32 = 0;
  // From here on the shared pointer owns c, and DeleteConstraint_ frees it; only on failure is c
  // still freed by hand.
  if (JexSharedPtrConstruct(handle, c, allocator, &DeleteConstraint_) == nullptr) goto on_count;
  return handle;
on_count:
  JexAllocatorDeallocate(allocator, c, sizeof(JexConstraint));
on_object:
  JexAllocatorDeallocate(allocator, handle, sizeof(JexSharedPtr));
  return nullptr;
}

JexSharedPtr* Create32_(uint32_t typeId, uint32_t instance, void* owner, JexAllocator* allocator) {
  return Create_(typeId, instance, owner, allocator, false);
}
JexSharedPtr* Create64_(uint32_t typeId, uint32_t instance, void* owner, JexAllocator* allocator) {
  return Create_(typeId, instance, owner, allocator, true);
}

void Destroy_(JexSharedPtr* handle, JexAllocator* allocator) {
  // Gives up this handle's reference only. Copies held in a vector keep the constraint alive,
  // while the handle's own block is freed in either case.
  JexSharedPtrDestruct(handle);
  JexAllocatorDeallocate(allocator, handle, sizeof(JexSharedPtr));
}

// Here wide selects Create64_ over Create32_ when the row is registered.
struct TypeRow {
  const char* name;
  bool wide;
};
const TypeRow kTypes[] = {
    {JexMinWidthConstraint, false},        {JexMaxWidthConstraint, false},
    {JexMinHeightConstraint, false},       {JexMaxHeightConstraint, false},
    {JexMinFrameIntervalConstraint, true}, {JexMaxFrameIntervalConstraint, true},
    {JexDecodePixelRateConstraint, true},  {JexPreferenceConstraint, false},
    {JexBitrateConstraint, true},
};

// Linear search; (JexSizeT)-1 stands for "not found", as 0 is a valid index.
JexSizeT IndexOfName_(const JexConstraintRegistry* r, const char* name) {
  for (JexSizeT i = 0; i < r->count; ++i)
    if (strcmp(JexStringGetCStr(&r->types[i]->name), name) == 0) return i;
  return (JexSizeT)-1;
}

// The entry was built by placement new in allocator memory, so its destructor is called explicitly
// before the block goes back.
void FreeEntry_(JexConstraintRegistry* r, JexConstraintTypeEntry* e) {
  JexStringDestruct(&e->name);
  e->~JexConstraintTypeEntry();
  JexAllocatorDeallocate(r->allocator, e, sizeof *e);
}

}  // namespace

JexConstraintRegistry* JexConstraintRegistryGet(void) { return g_registry; }

bool JexConstraintRegistryStart(void) {
  // A repeated start keeps the types already registered and the ids already given out.
  if (g_registry != nullptr) return true;
  JexConstraintRegistry* r = &g_registryStorage;
  r->types = nullptr;
  r->count = 0;
  r->capacity = 0;
  // Ids begin at 1 because JexConstraintRegistryRegister returns 0 for failure.
  r->nextId = 1;
  r->allocator = JexAllocatorGetDefault();
  g_registry = r;
  return true;
}

void JexConstraintRegistryStop(void) {
  JexConstraintRegistry* r = g_registry;
  if (r == nullptr) return;
  for (JexSizeT i = 0; i < r->count; ++i) FreeEntry_(r, r->types[i]);
  if (r->types != nullptr)
    JexAllocatorDeallocateArray(r->allocator, r->types, r->capacity, sizeof(void*));
  r->types = nullptr;
  r->count = r->capacity = 0;
  g_registry = nullptr;
}

uint32_t JexConstraintRegistryRegister(JexConstraintRegistry* r, const char* name,
                                       JexConstraintCreateFunc create,
                                       JexConstraintDestroyFunc destroy) {
  if (r == nullptr || name == nullptr) return 0;
  if (IndexOfName_(r, name) != (JexSizeT)-1) return 0;
  if (r->count == r->capacity) {
    // Capacity runs 2, 4, 8, 16, so nine types registered from empty end with room for 16. Only
    // pointers are moved; the entries keep their addresses.
    JexSizeT grown = r->capacity == 0 ? 2 : 2 * r->capacity;
    void* block = JexAllocatorReallocateArray(r->allocator, r->types, r->capacity, grown,
                                              sizeof(void*));
    if (block == nullptr) return 0;
    r->types = (JexConstraintTypeEntry**)block;
    r->capacity = grown;
  }
  void* storage = JexAllocatorAllocate(r->allocator, sizeof(JexConstraintTypeEntry));
  if (storage == nullptr) return 0;
  JexConstraintTypeEntry* e = new (storage) JexConstraintTypeEntry();
  if (JexStringConstructCStr(&e->name, name, r->allocator) == nullptr) {
    e->~JexConstraintTypeEntry();
    JexAllocatorDeallocate(r->allocator, storage, sizeof *e);
    return 0;
  }
  e->id = r->nextId;
  e->create = create;
  e->destroy = destroy;
  e->instanceCount.store(0, std::memory_order_relaxed);
  // The entry is linked in only once it is complete, so the earlier failures leave the list
  // unchanged and use up no id.
  r->types[r->count++] = e;
  return r->nextId++;
}

bool JexConstraintRegistryUnregister(JexConstraintRegistry* r, const char* name) {
  if (r == nullptr || name == nullptr) return false;
  JexSizeT i = IndexOfName_(r, name);
  // A name that is not registered counts as success, so unregistering twice is harmless.
  if (i == (JexSizeT)-1) return true;
  FreeEntry_(r, r->types[i]);
  // Closes the gap and keeps the order: with count 5 and i 1, three pointers move down. For the
  // last entry the length is 0.
  memmove(r->types + i, r->types + i + 1, (r->count - i - 1) * sizeof(void*));
  --r->count;
  return true;
}

// The returned text belongs to the entry and is valid only until that type is unregistered or the
// registry stops.
const char* JexConstraintRegistryGetName(const JexConstraintRegistry* r, uint32_t id) {
  if (r == nullptr) return nullptr;
  for (JexSizeT i = 0; i < r->count; ++i)
    if (r->types[i]->id == id) return JexStringGetCStr(&r->types[i]->name);
  return nullptr;
}

JexSharedPtr* JexConstraintRegistryCreate(JexConstraintRegistry* r, const char* typeName,
                                          void* owner) {
  if (r == nullptr || typeName == nullptr) return nullptr;
  JexSizeT i = IndexOfName_(r, typeName);
  if (i == (JexSizeT)-1) return nullptr;
  JexConstraintTypeEntry* e = r->types[i];
  // Takes the old value, so the first instance of a type is number 0. The number is spent even if
  // create then fails, which can leave gaps.
  uint32_t instance = e->instanceCount.fetch_add(1, std::memory_order_relaxed);
  return e->create(e->id, instance, owner, r->allocator);
}

void JexConstraintRegistryRelease(JexConstraintRegistry* r, JexSharedPtr* handle) {
  if (handle == nullptr) return;
  // Without a registry the default allocator is used, the same one JexConstraintRegistryStart
  // gives the registry, so handles can still be released after a stop.
  JexAllocator* allocator = r != nullptr ? r->allocator : JexAllocatorGetDefault();
  JexConstraint* c = (JexConstraint*)JexSharedPtrGet(handle);
  const char* name = c != nullptr ? JexConstraintRegistryGetName(r, c->typeId) : nullptr;
  JexSizeT i = name != nullptr ? IndexOfName_(r, name) : (JexSizeT)-1;
  // The type's own destroy function is used while the type is registered; a null constraint or an
  // unregistered type falls back to Destroy_.
  if (i != (JexSizeT)-1)
    r->types[i]->destroy(handle, allocator);
  else
    Destroy_(handle, allocator);
}

const JexSharedPtr* JexConstraintsFind(const JexConstraintVector* v, const char* typeName,
                                       const void* owner) {
  const JexConstraintRegistry* r = g_registry;
  if (r == nullptr || typeName == nullptr) return nullptr;
  for (const JexSharedPtr* p = v->begin; p != v->end; ++p) {
    const JexConstraint* c = (const JexConstraint*)JexSharedPtrGet(p);
    if (c == nullptr) continue;
    const char* name = JexConstraintRegistryGetName(r, c->typeId);
    // Both type name and owner address must match, and the first match wins. The result points
    // into the vector and adds no reference, so it must not be used after the vector changes.
    // Constraints whose type is no longer registered have no name and are passed over.
    if (name != nullptr && strcmp(name, typeName) == 0 && c->owner == owner) return p;
  }
  return nullptr;
}

JexConstraint* JexConstraintsFindObject(const JexConstraintVector* v, const char* typeName,
                                        const void* owner) {
  const JexSharedPtr* p = JexConstraintsFind(v, typeName, owner);
  return p != nullptr ? (JexConstraint*)JexSharedPtrGet(p) : nullptr;
}

JexConstraintVector* JexConstraintVectorConstruct(JexConstraintVector* v, JexAllocator* a) {
  v->allocator = a;
  v->begin = v->end = v->capacityEnd = nullptr;
  return v;
}

JexConstraintVector* JexConstraintVectorConstructCopy(JexConstraintVector* v,
                                                      const JexConstraintVector* other) {
  JexConstraintVectorConstruct(v, other->allocator);
  if (!JexConstraintVectorAssign(v, other)) return nullptr;
  return v;
}

bool JexConstraintVectorAssign(JexConstraintVector* v, const JexConstraintVector* other) {
  if (v == other) return true;
  JexConstraintVector work;
  // The copy is built aside with v's own allocator and then swapped in, so a failed insertion
  // leaves v's contents alone. After the swap, work holds the old handles, and destructing it
  // drops them.
  JexConstraintVectorConstruct(&work, v->allocator);
  if (!HandleVector::InsertRange(&work, work.end, other->begin, other->end)) return false;
  HandleVector::Swap(&work, v);
  HandleVector::Destruct(&work);
  return true;
}

// The caller keeps its own handle and still has to release it.
bool JexConstraintVectorPushBack(JexConstraintVector* v, const JexSharedPtr* handle) {
  return HandleVector::PushBack(v, handle);
}

void JexConstraintVectorClear(JexConstraintVector* v) { HandleVector::Clear(v); }
void JexConstraintVectorDestruct(JexConstraintVector* v) { HandleVector::Destruct(v); }

bool JexConstraintsInitialize(void) {
  JexConstraintRegistry* r = g_registry;
  for (const TypeRow& row : kTypes)
    JexConstraintRegistryRegister(r, row.name, row.wide ? &Create64_ : &Create32_, &Destroy_);
  return true;
}

// Removes only the built-in types; the registry stays started, and other registered types remain.
bool JexConstraintsUninitializeTypes(void) {
  bool result = true;
  for (const TypeRow& row : kTypes) result = JexConstraintRegistryUnregister(g_registry, row.name);
  return result;
}

void JexConstraintsUninitialize(void) { (void)JexConstraintsUninitializeTypes(); }
