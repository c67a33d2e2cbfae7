// Shared and weak pointers over one 8-byte count block.
#include "jex/os/jexsharedptr.h"

#include <stddef.h>

namespace {

// Every count change is a full-barrier read-modify-write; the returned value
// is the count before the change.
inline int32_t AtomicFetchAdd(int32_t* value, int32_t delta) {
  return __atomic_fetch_add(value, delta, __ATOMIC_SEQ_CST);
}

// The weak count of a count block that shares its allocation with its
// object carries this bit besides the count.
constexpr int32_t kInlineBit = 1 << 30;

// Memory runs head first, then object. The three helpers below step between the object, the head
// and the allocator record inside the head by fixed offsets alone.
typedef JexSharedPtrInlineHead_ InlineBlock;

// The context of the embedded record is the allocator that supplied the whole block.
JexAllocator* OwnerOf(const InlineBlock* b) { return (JexAllocator*)b->deferring.context; }

InlineBlock* BlockOfDeferring(JexAllocator* self) {
  return (InlineBlock*)((char*)self - offsetof(InlineBlock, deferring));
}

InlineBlock* InlineOf(void* object) {
  return (InlineBlock*)((char*)object - sizeof(InlineBlock));
}

void* DeferringAllocate(JexAllocator* self, JexSizeT size) {
  return JexAllocatorAllocate((JexAllocator*)self->context, size);
}

// Handed to the deleter in place of the real deallocate. The object lies in the middle of its
// allocation and weak references may still read the counts in front of it, so freeing the object
// itself does nothing here; storage the object owns elsewhere goes back to the real allocator at
// once.
void DeferringDeallocate(JexAllocator* self, void* pointer, JexSizeT size) {
  if (pointer == (void*)(BlockOfDeferring(self) + 1)) return;  // freed with the count block
  JexAllocatorDeallocate((JexAllocator*)self->context, pointer, size);
}

JexSharedPtrRefCount* AllocateRefCount(JexAllocator* allocator) {
  if (allocator == nullptr || allocator->allocate == nullptr) return nullptr;
  auto* refCount = static_cast<JexSharedPtrRefCount*>(
      JexAllocatorAllocate(allocator, sizeof(JexSharedPtrRefCount)));
  if (refCount == nullptr) return nullptr;
  refCount->useCount = 1;
  // This 1 is the share of all strong references together; it is given up once, after the last of
  // them has gone.
  refCount->weakCount = 1;
  return refCount;
}

void FreeRefCount(JexSharedPtrRefCount* refCount, JexAllocator* allocator) {
  // The inline bit tells which kind of block this is. The cast below it is valid because the
  // counts are the first member of the head.
  if ((__atomic_load_n(&refCount->weakCount, __ATOMIC_RELAXED) & kInlineBit) != 0) {
    InlineBlock* b = (InlineBlock*)refCount;
    // An inline block ignores the allocator passed in: its head knows both its owner and its full
    // size.
    JexAllocatorDeallocate(OwnerOf(b), b, b->size);
    return;
  }
  JexAllocatorDeallocate(allocator, refCount, sizeof(JexSharedPtrRefCount));
}

// Raises the use count by one only while it is above zero. False when the
// last strong reference has already gone.
bool TryAddUse(JexSharedPtrRefCount* refCount) {
  int32_t current = __atomic_load_n(&refCount->useCount, __ATOMIC_SEQ_CST);
  // A failed exchange reloads current, so the loop tests the fresh value each time. A plain add
  // could lift the count from 0 to 1 after the deleter had started, and the deleter would then run
  // a second time.
  while (current > 0) {
    if (__atomic_compare_exchange_n(&refCount->useCount, &current, current + 1, false,
                                    __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
      return true;
  }
  return false;
}

template <typename P>
void CopyWords(P* destination, const P* source) {
  destination->refCount = source->refCount;
  destination->object = source->object;
  destination->allocator = source->allocator;
  destination->deleter = source->deleter;
}

// Gives up one strong reference. With use 1 and weak 1 the deleter runs and the block is freed at
// once; with one weak pointer left (weak 2) the deleter runs, weak drops to 1, and the block waits
// for that pointer.
void Release(JexSharedPtrRefCount* refCount, void* object, JexAllocator* allocator,
             JexSharedPtrDeleter deleter) {
  if (refCount == nullptr) return;
  // While other strong references remain, the weak count is left alone, since the group's share
  // still belongs to them.
  if (!JexSharedPtrRefCountDecUseCount(refCount, object, allocator, deleter)) return;
  // With the strong references gone a weak one can only come from a weak
  // one: a count held by the strong group alone stays so, and the block
  // goes without another read-modify-write (most objects never had a weak
  // reference).
  if ((__atomic_load_n(&refCount->weakCount, __ATOMIC_ACQUIRE) & ~kInlineBit) == 1)
    FreeRefCount(refCount, allocator);
  else
    JexSharedPtrRefCountDecWeakCount(refCount, allocator);
}

void* AllocateToken(JexAllocator* allocator) {
  if (allocator == nullptr || allocator->allocate == nullptr) return nullptr;
  return JexAllocatorAllocate(allocator, 1);
}

void FreeToken(JexAllocator* allocator, void* token) {
  if (token != nullptr) JexAllocatorDeallocate(allocator, token, 1);
}

}  // namespace

bool JexSharedPtrRefCountDecUseCount(JexSharedPtrRefCount* refCount, void* object,
                                     JexAllocator* allocator, JexSharedPtrDeleter deleter) {
  if (refCount == nullptr) return false;
  // The add returns the count before the change, so of several threads releasing together just one
  // sees 1 and goes on to the deleter.
  if (AtomicFetchAdd(&refCount->useCount, -1) != 1) return false;
  // The allocator is read before the deleter runs: the deleter may free the
  // record that holds this pointer.
  if ((__atomic_load_n(&refCount->weakCount, __ATOMIC_RELAXED) & kInlineBit) != 0)
    allocator = &((InlineBlock*)refCount)->deferring;
  // The strong group's share of the weak count still stands here, so the count block outlives the
  // deleter even if the object drops weak pointers to itself on the way. A null object is passed
  // on like any other.
  if (deleter != nullptr) deleter(object, allocator);
  return true;
}

void JexSharedPtrRefCountDecWeakCount(JexSharedPtrRefCount* refCount, JexAllocator* allocator) {
  if (refCount == nullptr) return;
  // The bit is masked off before the test: an inline block with one reference left holds
  // 1073741824 + 1 and must compare as 1.
  if ((AtomicFetchAdd(&refCount->weakCount, -1) & ~kInlineBit) == 1)
    FreeRefCount(refCount, allocator);
}

// ---- shared pointers ----

JexSharedPtr* JexSharedPtrConstruct(JexSharedPtr* p, void* object, JexAllocator* allocator,
                                    JexSharedPtrDeleter deleter) {
  JexSharedPtrRefCount* refCount = AllocateRefCount(allocator);
  if (refCount == nullptr) {
    // Empty rather than left as it was: a caller that goes on with the
    // pointer (assigns it, destroys it) then handles a null pointer, not
    // whatever its memory held.
    JexSharedPtrConstructDefault(p);
    return nullptr;
  }
  p->refCount = refCount;
  p->object = object;
  p->allocator = allocator;
  p->deleter = deleter;
  return p;
}

// Makes one block of head and object and returns the address just past the head. The counts
// already stand for one strong reference, which JexSharedPtrConstructInline takes over without
// raising them.
void* JexSharedPtrAllocateInline(JexAllocator* allocator, JexSizeT size) {
  JexSizeT total;
  if (!JexAllocatorArrayBytes(allocator, 1, size, sizeof(InlineBlock), &total)) {
    JexAllocatorNoteFailure();
    return nullptr;
  }
  InlineBlock* b = (InlineBlock*)JexAllocatorAllocate(allocator, total);
  if (b == nullptr) return nullptr;
  b->counts.useCount = 1;
  b->counts.weakCount = 1 | kInlineBit;
  // Kept because deallocation needs the full size, and a weak pointer that frees the block later
  // knows nothing of the object's size.
  b->size = total;
  b->deferring.allocate = &DeferringAllocate;
  b->deferring.deallocate = &DeferringDeallocate;
  b->deferring.maximumSize = allocator->maximumSize;
  // Only the address is kept, so the allocator must outlive the block and its last weak reference.
  b->deferring.context = allocator;
  return b + 1;
}

// Looks at neither the counts nor a deleter, so it is only for room that no pointer has been
// constructed on.
void JexSharedPtrFreeInline(void* object) {
  if (object == nullptr) return;
  InlineBlock* b = InlineOf(object);
  JexAllocatorDeallocate(OwnerOf(b), b, b->size);
}

JexSharedPtr* JexSharedPtrConstructFromWeakPtr(JexSharedPtr* p, const JexWeakPtr* weak) {
  p->refCount = weak->refCount;
  p->object = weak->object;
  p->allocator = weak->allocator;
  p->deleter = weak->deleter;
  // The weak reference keeps the count block readable during the attempt, so the caller must hold
  // it until this returns.
  if (p->refCount == nullptr || !TryAddUse(p->refCount)) {
    // Empty as a whole: a failed promotion must not leave the address of an
    // object that may already be gone where callers look for the object.
    JexSharedPtrConstructDefault(p);
    return nullptr;
  }
  return p;
}

JexSharedPtr* JexSharedPtrAssign(JexSharedPtr* p, const JexSharedPtr* other) {
  // Both already share one count block (or both are null), so the counts stay as they are. This
  // also covers self-assignment, where releasing first could destroy the object before it was
  // copied.
  if (p->refCount == other->refCount) {
    p->object = other->object;
    p->allocator = other->allocator;
    p->deleter = other->deleter;
    return p;
  }
  // The old reference goes first and may run its deleter; other is read only after that and must
  // still be valid then.
  JexSharedPtrDestruct(p);
  return JexSharedPtrConstructCopy(p, other);
}

void JexSharedPtrRelease_(JexSharedPtr* p) {
  Release(p->refCount, p->object, p->allocator, p->deleter);
}

// A compare-and-exchange, not a subtraction, because the last reference must never be dropped
// here. If two threads hold the last two, one takes the count from 2 to 1; the other's exchange
// fails, reloads 1 and returns false.
bool JexSharedPtrReleaseUnlessLast(JexSharedPtr* p) {
  if (p->refCount != nullptr) {
    int32_t current = __atomic_load_n(&p->refCount->useCount, __ATOMIC_SEQ_CST);
    do {
      if (current <= 1) return false;
    } while (!__atomic_compare_exchange_n(&p->refCount->useCount, &current, current - 1, false,
                                          __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST));
    // Not the last: the strong references' share of the weak count stays
    // with the others.
  }
  // A null pointer also comes here and counts as released.
  JexSharedPtrConstructDefault(p);
  return true;
}

void JexSharedPtrDestructThunk(void* p) { JexSharedPtrDestruct(static_cast<JexSharedPtr*>(p)); }

// The number of holders does not change, so the four words trade places without touching any
// count.
bool JexSharedPtrSwap(JexSharedPtr* a, JexSharedPtr* b) {
  JexSharedPtr t = *a;
  *a = *b;
  *b = t;
  return true;
}

// The untyped names are typedefs of the same records, so these functions just forward.
JexSharedVoidPtr* JexSharedVoidPtrConstruct(JexSharedVoidPtr* p, void* object,
                                            JexAllocator* allocator, JexSharedPtrDeleter deleter) {
  return JexSharedPtrConstruct(p, object, allocator, deleter);
}
JexSharedVoidPtr* JexSharedVoidPtrConstructFromWeakPtr(JexSharedVoidPtr* p,
                                                       const JexWeakVoidPtr* weak) {
  return JexSharedPtrConstructFromWeakPtr(p, weak);
}
JexSharedVoidPtr* JexSharedVoidPtrAssign(JexSharedVoidPtr* p, const JexSharedVoidPtr* other) {
  return JexSharedPtrAssign(p, other);
}

// ---- weak pointers ----

JexWeakPtr* JexWeakPtrConstructDefault(JexWeakPtr* w) {
  w->refCount = nullptr;
  w->object = nullptr;
  w->allocator = nullptr;
  w->deleter = nullptr;
  return w;
}

// The shared pointer must stay alive during the call: its strong reference is what keeps the count
// block in place until the weak count is raised.
JexWeakPtr* JexWeakPtrConstructFromShared(JexWeakPtr* w, const JexSharedPtr* shared) {
  w->refCount = shared->refCount;
  w->object = shared->object;
  w->allocator = shared->allocator;
  w->deleter = shared->deleter;
  if (w->refCount != nullptr) AtomicFetchAdd(&w->refCount->weakCount, 1);
  return w;
}

JexWeakPtr* JexWeakPtrConstructCopy(JexWeakPtr* w, const JexWeakPtr* other) {
  CopyWords(w, other);
  if (w->refCount != nullptr) AtomicFetchAdd(&w->refCount->weakCount, 1);
  return w;
}

JexWeakPtr* JexWeakPtrAssign(JexWeakPtr* w, const JexWeakPtr* other) {
  // As in JexSharedPtrAssign: with the same count block the reference already held serves for the
  // new words too.
  if (w->refCount == other->refCount) {
    w->object = other->object;
    w->allocator = other->allocator;
    w->deleter = other->deleter;
    return w;
  }
  JexWeakPtrDestruct(w);
  return JexWeakPtrConstructCopy(w, other);
}

// Handles a null pointer through the check in the callee. The words of w are not cleared, so a
// second call would give up a reference that w no longer has.
void JexWeakPtrDestruct(JexWeakPtr* w) {
  JexSharedPtrRefCountDecWeakCount(w->refCount, w->allocator);
}

JexWeakVoidPtr* JexWeakVoidPtrConstructDefault(JexWeakVoidPtr* w) {
  return JexWeakPtrConstructDefault(w);
}
JexWeakVoidPtr* JexWeakVoidPtrConstructFromShared(JexWeakVoidPtr* w,
                                                  const JexSharedVoidPtr* shared) {
  return JexWeakPtrConstructFromShared(w, shared);
}
JexWeakVoidPtr* JexWeakVoidPtrConstructCopy(JexWeakVoidPtr* w, const JexWeakVoidPtr* other) {
  return JexWeakPtrConstructCopy(w, other);
}
JexWeakVoidPtr* JexWeakVoidPtrAssign(JexWeakVoidPtr* w, const JexWeakVoidPtr* other) {
  return JexWeakPtrAssign(w, other);
}
void JexWeakVoidPtrDestruct(JexWeakVoidPtr* w) { JexWeakPtrDestruct(w); }

// ---- token-holding form ----

JexTokenSharedPtr* JexTokenSharedPtrConstruct(JexTokenSharedPtr* p, void* object,
                                              JexAllocator* allocator,
                                              JexSharedPtrDeleter deleter) {
  // Both allocations are made before p is written, so a failure leaves p as it was and the object
  // with the caller.
  JexSharedPtrRefCount* refCount = AllocateRefCount(allocator);
  if (refCount == nullptr) return nullptr;
  void* token = AllocateToken(allocator);
  if (token == nullptr) {
    FreeRefCount(refCount, allocator);
    return nullptr;
  }
  p->object = object;
  p->refCount = refCount;
  p->token = token;
  p->allocator = allocator;
  p->deleter = deleter;
  return p;
}

JexTokenSharedPtr* JexTokenSharedPtrConstructDefault(JexTokenSharedPtr* p) {
  p->object = nullptr;
  p->refCount = nullptr;
  p->token = nullptr;
  p->allocator = nullptr;
  p->deleter = nullptr;
  return p;
}

JexTokenSharedPtr* JexTokenSharedPtrConstructCopy(JexTokenSharedPtr* p,
                                                  const JexTokenSharedPtr* other) {
  p->object = other->object;
  p->refCount = other->refCount;
  p->token = nullptr;
  p->allocator = other->allocator;
  p->deleter = other->deleter;
  if (p->refCount == nullptr) return p;
  // The token comes before the count is raised, so a failure has no reference to give back. The
  // plain add afterwards is enough because other holds a strong reference.
  p->token = AllocateToken(p->allocator);
  if (p->token == nullptr) {
    // With no count block, a later Destruct of p does nothing.
    p->refCount = nullptr;
    return nullptr;
  }
  AtomicFetchAdd(&p->refCount->useCount, 1);
  return p;
}

JexTokenSharedPtr* JexTokenSharedPtrConstructFromWeakPtr(JexTokenSharedPtr* p,
                                                         const JexTokenWeakPtr* weak) {
  p->object = weak->object;
  p->refCount = weak->refCount;
  p->token = nullptr;
  p->allocator = weak->allocator;
  p->deleter = weak->deleter;
  if (p->refCount == nullptr) {
    p->object = nullptr;
    return nullptr;
  }
  p->token = AllocateToken(p->allocator);
  // The token is allocated first here too: were the use count raised before a failed allocation,
  // undoing it could make this thread the last holder and run the deleter. If the promotion fails
  // instead, only the token has to go back.
  if (p->token == nullptr || !TryAddUse(p->refCount)) {
    FreeToken(p->allocator, p->token);
    p->token = nullptr;
    p->refCount = nullptr;
    p->object = nullptr;
    return nullptr;
  }
  return p;
}

void JexTokenSharedPtrDestruct(JexTokenSharedPtr* p) {
  if (p->refCount == nullptr) return;
  // The token goes back before the release, since the deleter may free the record that p lies in.
  FreeToken(p->allocator, p->token);
  Release(p->refCount, p->object, p->allocator, p->deleter);
}

JexTokenWeakPtr* JexTokenWeakPtrConstructFromShared(JexTokenWeakPtr* w,
                                                    const JexTokenSharedPtr* shared) {
  w->object = shared->object;
  w->refCount = shared->refCount;
  // Weak references carry no token, so JexTokenWeakPtrDestruct has only the weak count to lower.
  w->token = nullptr;
  w->allocator = shared->allocator;
  w->deleter = shared->deleter;
  if (w->refCount != nullptr) AtomicFetchAdd(&w->refCount->weakCount, 1);
  return w;
}

void JexTokenWeakPtrDestruct(JexTokenWeakPtr* w) {
  JexSharedPtrRefCountDecWeakCount(w->refCount, w->allocator);
}

// ---- intrusive count ----

JexRefCount* JexRefCountConstruct(JexRefCount* record, JexRefCountDestroyFunc destroy) {
  // The first reference belongs to whoever constructs the record.
  record->count = 1;
  record->destroy = destroy;
  return record;
}

// The caller must already hold a reference; JexRefCountTryAddRef is the form for when the count
// may have reached 0.
int32_t JexRefCountAddRef(JexRefCount* record) { return AtomicFetchAdd(&record->count, 1) + 1; }

bool JexRefCountTryAddRef(JexRefCount* record) {
  int32_t n = __atomic_load_n(&record->count, __ATOMIC_ACQUIRE);
  // The weak form of the exchange may fail even when the count matches; n is reloaded and the loop
  // tries again, ending once it reads 0.
  while (n > 0)
    if (__atomic_compare_exchange_n(&record->count, &n, n + 1, true, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE))
      return true;
  return false;
}

int32_t JexRefCountRelease(JexRefCount* record) {
  int32_t before = AtomicFetchAdd(&record->count, -1);
  if (before == 1 && record->destroy != nullptr) record->destroy(record);
  // Computed from the local copy, because destroy may have freed the record.
  return before - 1;
}
