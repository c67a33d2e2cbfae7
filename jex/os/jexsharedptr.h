// Reference-counted shared pointers, weak pointers and the intrusive count.
//
// A shared pointer is four words {count block, object, allocator, deleter}.
// The count block (8 bytes from the pointer's allocator) holds the number of
// strong references and the number of weak references plus one for the whole
// group of strong references while any of them is alive. The deleter runs
// exactly once, when the last strong reference goes; the count block is freed
// when the last weak reference (including the strong group's) goes.
//
// One layout and one set of operations serves every pointed-to type: the
// untyped forms JexSharedVoidPtr and JexWeakVoidPtr are the same records as
// JexSharedPtr and JexWeakPtr, so a handle of any type can be passed to any of
// these functions. The pointer records themselves are not locked; distinct
// copies may be used on different threads at the same time.
#ifndef JEX_OS_JEXSHAREDPTR_H
#define JEX_OS_JEXSHAREDPTR_H

#include "jex/os/jexallocator.h"

// The count block shared by every copy of one shared pointer.
struct JexSharedPtrRefCount {
  int32_t useCount;
  int32_t weakCount;
};

// Destroys and frees the shared object; it is given the pointer's allocator.
typedef void (*JexSharedPtrDeleter)(void* object, JexAllocator* allocator);

struct JexSharedPtr {
  JexSharedPtrRefCount* refCount;  // null for a null shared pointer
  void* object;
  JexAllocator* allocator;  // the count block came from it; handed to the deleter
  JexSharedPtrDeleter deleter;
};
typedef JexSharedPtr JexSharedVoidPtr;

// Same four words; holds one weak reference only.
struct JexWeakPtr {
  JexSharedPtrRefCount* refCount;
  void* object;
  JexAllocator* allocator;
  JexSharedPtrDeleter deleter;
};
typedef JexWeakPtr JexWeakVoidPtr;

// The strong form in which every holder also owns a one-byte token allocated
// from the allocator (room handles); weak references of this form use the
// same five words with no token.
struct JexTokenSharedPtr {
  void* object;
  JexSharedPtrRefCount* refCount;
  void* token;
  JexAllocator* allocator;
  JexSharedPtrDeleter deleter;
};
typedef JexTokenSharedPtr JexTokenWeakPtr;

// Intrusive count embedded in objects that manage their own lifetime.
struct JexRefCount;
typedef void (*JexRefCountDestroyFunc)(JexRefCount* record);
struct JexRefCount {
  int32_t count;
  JexRefCountDestroyFunc destroy;
};

// Count block steps of the release. DecUseCount returns true when it dropped
// the last strong reference (and ran the deleter).
bool JexSharedPtrRefCountDecUseCount(JexSharedPtrRefCount* refCount, void* object,
                                     JexAllocator* allocator, JexSharedPtrDeleter deleter);
void JexSharedPtrRefCountDecWeakCount(JexSharedPtrRefCount* refCount, JexAllocator* allocator);

// Shared pointers. Construct fails (null) only when the count block cannot be
// allocated; the object is then still the caller's and has not been deleted,
// and the pointer is left empty (as ConstructDefault leaves it).
JexSharedPtr* JexSharedPtrConstruct(JexSharedPtr* p, void* object, JexAllocator* allocator,
                                    JexSharedPtrDeleter deleter);
inline JexSharedPtr* JexSharedPtrConstructDefault(JexSharedPtr* p) {
  p->refCount = nullptr;
  p->object = nullptr;
  p->allocator = nullptr;
  p->deleter = nullptr;
  return p;
}

// The object and its count block in one allocation, for objects made and
// dropped by the thousand (the records of a parsed document). Allocate gives
// room for size bytes (aligned as the allocator's blocks) behind a count
// block, null when it cannot be had; Construct makes that room the object of
// a new pointer (it allocates nothing and cannot fail); an object never
// constructed goes back with Free. The deleter is the type's usual one: it
// runs when the last strong reference goes and is given, in place of the
// allocator, a record whose deallocation of the object itself is left to the
// count block (every other request goes to the allocator), so that the one
// block is freed when the last weak reference goes too.
void* JexSharedPtrAllocateInline(JexAllocator* allocator, JexSizeT size);
void JexSharedPtrFreeInline(void* object);

// The head of an object allocated with its count block: the counts first
// (the pointer's count block), then the record handed to the deleter, then
// the object, 16-byte aligned as the heap's blocks are.
struct JexSharedPtrInlineHead_ {
  JexSharedPtrRefCount counts;
  JexSizeT size;           // the whole allocation
  JexAllocator deferring;  // given to the deleter: the object's own block stays; its
                           // context is the allocator the block came from and goes back to
};
static_assert(sizeof(JexSharedPtrInlineHead_) % 16 == 0,
              "the object starts aligned as the heap's blocks");

inline JexSharedPtr* JexSharedPtrConstructInline(JexSharedPtr* p, void* object,
                                                 JexSharedPtrDeleter deleter) {
  JexSharedPtrInlineHead_* b =
      (JexSharedPtrInlineHead_*)((char*)object - sizeof(JexSharedPtrInlineHead_));
  p->refCount = &b->counts;
  p->object = object;
  p->allocator = (JexAllocator*)b->deferring.context;
  p->deleter = deleter;
  return p;
}

// Every count change is a full-barrier read-modify-write.
inline JexSharedPtr* JexSharedPtrConstructCopy(JexSharedPtr* p, const JexSharedPtr* other) {
  p->refCount = other->refCount;
  p->object = other->object;
  p->allocator = other->allocator;
  p->deleter = other->deleter;
  if (p->refCount != nullptr) __atomic_fetch_add(&p->refCount->useCount, 1, __ATOMIC_SEQ_CST);
  return p;
}
// A strong reference from a weak one; null, with the destination empty (no
// count block and no object), when the object is already gone.
JexSharedPtr* JexSharedPtrConstructFromWeakPtr(JexSharedPtr* p, const JexWeakPtr* weak);
JexSharedPtr* JexSharedPtrAssign(JexSharedPtr* p, const JexSharedPtr* other);
// The release of a pointer that holds a count block (Destruct's work).
void JexSharedPtrRelease_(JexSharedPtr* p);
inline void JexSharedPtrDestruct(JexSharedPtr* p) {
  if (p->refCount != nullptr) JexSharedPtrRelease_(p);
}
// Releases p (which then reads as null) unless it is the last strong
// reference: then false and p is left as it was, so that a caller on a
// thread that must not run the deleter can hand it elsewhere.
bool JexSharedPtrReleaseUnlessLast(JexSharedPtr* p);
void JexSharedPtrDestructThunk(void* p);  // JexSharedPtrDestruct for untyped tables
inline void* JexSharedPtrGet(const JexSharedPtr* p) { return p->object; }
inline bool JexSharedPtrIsNull(const JexSharedPtr* p) { return p->refCount == nullptr; }
bool JexSharedPtrSwap(JexSharedPtr* a, JexSharedPtr* b);

JexSharedVoidPtr* JexSharedVoidPtrConstruct(JexSharedVoidPtr* p, void* object,
                                            JexAllocator* allocator, JexSharedPtrDeleter deleter);
inline JexSharedVoidPtr* JexSharedVoidPtrConstructDefault(JexSharedVoidPtr* p) {
  return JexSharedPtrConstructDefault(p);
}
inline JexSharedVoidPtr* JexSharedVoidPtrConstructCopy(JexSharedVoidPtr* p,
                                                       const JexSharedVoidPtr* other) {
  return JexSharedPtrConstructCopy(p, other);
}
JexSharedVoidPtr* JexSharedVoidPtrConstructFromWeakPtr(JexSharedVoidPtr* p,
                                                       const JexWeakVoidPtr* weak);
JexSharedVoidPtr* JexSharedVoidPtrAssign(JexSharedVoidPtr* p, const JexSharedVoidPtr* other);
inline void JexSharedVoidPtrDestruct(JexSharedVoidPtr* p) { JexSharedPtrDestruct(p); }
// The same release as Destruct.
inline void JexSharedVoidPtrRelease(JexSharedVoidPtr* p) { JexSharedPtrDestruct(p); }
inline void* JexSharedVoidPtrGet(const JexSharedVoidPtr* p) { return p->object; }

// Weak pointers.
JexWeakPtr* JexWeakPtrConstructDefault(JexWeakPtr* w);
JexWeakPtr* JexWeakPtrConstructFromShared(JexWeakPtr* w, const JexSharedPtr* shared);
JexWeakPtr* JexWeakPtrConstructCopy(JexWeakPtr* w, const JexWeakPtr* other);
JexWeakPtr* JexWeakPtrAssign(JexWeakPtr* w, const JexWeakPtr* other);
void JexWeakPtrDestruct(JexWeakPtr* w);

JexWeakVoidPtr* JexWeakVoidPtrConstructDefault(JexWeakVoidPtr* w);
JexWeakVoidPtr* JexWeakVoidPtrConstructFromShared(JexWeakVoidPtr* w,
                                                  const JexSharedVoidPtr* shared);
JexWeakVoidPtr* JexWeakVoidPtrConstructCopy(JexWeakVoidPtr* w, const JexWeakVoidPtr* other);
JexWeakVoidPtr* JexWeakVoidPtrAssign(JexWeakVoidPtr* w, const JexWeakVoidPtr* other);
void JexWeakVoidPtrDestruct(JexWeakVoidPtr* w);

// Token-holding strong form. ConstructCopy and ConstructFromWeakPtr return
// null (with the destination's count block word cleared) when the token cannot
// be allocated or, for the promotion, when the object is already gone.
JexTokenSharedPtr* JexTokenSharedPtrConstruct(JexTokenSharedPtr* p, void* object,
                                              JexAllocator* allocator, JexSharedPtrDeleter deleter);
JexTokenSharedPtr* JexTokenSharedPtrConstructDefault(JexTokenSharedPtr* p);
JexTokenSharedPtr* JexTokenSharedPtrConstructCopy(JexTokenSharedPtr* p,
                                                  const JexTokenSharedPtr* other);
JexTokenSharedPtr* JexTokenSharedPtrConstructFromWeakPtr(JexTokenSharedPtr* p,
                                                         const JexTokenWeakPtr* weak);
void JexTokenSharedPtrDestruct(JexTokenSharedPtr* p);
JexTokenWeakPtr* JexTokenWeakPtrConstructFromShared(JexTokenWeakPtr* w,
                                                    const JexTokenSharedPtr* shared);
void JexTokenWeakPtrDestruct(JexTokenWeakPtr* w);

// Intrusive count: Construct sets the count to 1; whoever lowers it from 1 to
// 0 calls destroy with the record. Both return the count after the change.
JexRefCount* JexRefCountConstruct(JexRefCount* record, JexRefCountDestroyFunc destroy);
int32_t JexRefCountAddRef(JexRefCount* record);
int32_t JexRefCountRelease(JexRefCount* record);
// Takes a reference only while another is left: false once the count has
// reached zero (the record's destruction may then be under way, for
// instance waiting for the timer callback that asks).
bool JexRefCountTryAddRef(JexRefCount* record);

#endif
