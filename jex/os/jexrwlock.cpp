// The reader/writer lock with non-blocking readers.
#include "jex/os/jexrwlock.h"

#include "jex/os/jexmutex_impl.h"
#include "jex/utils/jexcontainers_gen.h"

namespace {
typedef JexUnorderedMapNode<int32_t, void*> HoldNode;

int32_t Key_(JexThreadId id) { return (int32_t)id; }
JexSizeT HoldCount_(const HoldNode* node) { return (JexSizeT)(uintptr_t)node->value; }
void SetHoldCount_(HoldNode* node, JexSizeT count) { node->value = (void*)(uintptr_t)count; }

// A thread's entry in the table stays when its last hold goes (its count
// 0), so that the threads that read beside each other again and again (a
// socket thread and a timer lane on one session) add and take no node each
// time; past this many entries a thread's entry goes with its last hold.
const JexSizeT kKeptHoldEntries = 8;

// The rest runs under the lock's critical section.
// The thread's entry in the table with holds in it, or null.
HoldNode* HeldEntry_(JexRwLock* lock, JexThreadId me) {
  int32_t key = Key_(me);
  HoldNode* node = JexUnorderedMapIntFind(&lock->holds, &key);
  return node != JexUnorderedMapIntEnd(&lock->holds) && HoldCount_(node) > 0 ? node : nullptr;
}

bool HoldsRead_(JexRwLock* lock, JexThreadId me) {
  if (lock->readers == 0) return false;
  if (lock->firstReader == me && lock->firstReaderHolds > 0) return true;
  return HeldEntry_(lock, me) != nullptr;
}

bool OwnsWrite_(JexRwLock* lock, JexThreadId me) {
  return lock->writerDepth > 0 && lock->writerThread == me;
}
}  // namespace

JexRwLock* JexRwLockConstruct(JexRwLock* lock, JexAllocator* allocator) {
  if (lock == nullptr || allocator == nullptr) return nullptr;
  if (JexCriticalSectionConstruct(&lock->lock) == nullptr) return nullptr;
  if (JexConditionConstruct(&lock->condition, &lock->lock) == nullptr) goto on_error_lock;
  if (JexUnorderedMapIntConstruct(&lock->holds, JexUnorderedMapHashInt, 2, allocator, allocator) ==
      nullptr) {
    JEX_LOG_ERROR(JexMutexGetLogCategory_(), "cannot allocate the reader table");
    goto on_error_condition;
  }
  lock->readers = 0;
  lock->firstReader = 0;
  lock->firstReaderHolds = 0;
  lock->writers = 0;
  lock->writerThread = 0;
  lock->writerDepth = 0;
  return lock;

on_error_condition:
  JexConditionDestruct(&lock->condition);
on_error_lock:
  JexCriticalSectionDestruct(&lock->lock);
  return nullptr;
}

void JexRwLockDestruct(JexRwLock* lock) {
  if (lock == nullptr) return;
  JexUnorderedMapIntDestruct(&lock->holds);
  JexConditionDestruct(&lock->condition);
  JexCriticalSectionDestruct(&lock->lock);
}

bool JexRwLockTryReadLock(JexRwLock* lock) {
  JexThreadId me = JexThreadGetCurrentId();
  bool locked = true;
  JexCriticalSectionEnter(&lock->lock);
  if (lock->writers > 0) {
    locked = false;
  } else if (lock->readers++ == 0) {
    lock->firstReader = me;
    lock->firstReaderHolds = 1;
  } else if (lock->firstReader == me) {
    ++lock->firstReaderHolds;
  } else {
    int32_t key = Key_(me);
    void* zero = nullptr;
    JexUnorderedMapInsertResult<int32_t, void*> inserted;
    JexUnorderedMapIntInsert(&inserted, &lock->holds, &key, &zero);
    if (inserted.node == nullptr) {
      --lock->readers;
      locked = false;
    } else {
      SetHoldCount_(inserted.node, HoldCount_(inserted.node) + 1);
    }
  }
  JexCriticalSectionLeave(&lock->lock);
  return locked;
}

bool JexRwLockReadUnlock(JexRwLock* lock) {
  JexThreadId me = JexThreadGetCurrentId();
  bool woke = false;
  JexCriticalSectionEnter(&lock->lock);
  bool first = lock->readers > 0 && lock->firstReader == me && lock->firstReaderHolds > 0;
  HoldNode* node = first ? nullptr : HeldEntry_(lock, me);
  if (lock->readers == 0 || (!first && node == nullptr)) {
    JEX_LOG_ERROR(JexMutexGetLogCategory_(), "read unlock of %p without a read lock", (void*)lock);
    JexCriticalSectionLeave(&lock->lock);
    return false;
  }
  --lock->readers;
  if (first) {
    --lock->firstReaderHolds;
  } else if (HoldCount_(node) > 1 || lock->holds.size <= kKeptHoldEntries) {
    SetHoldCount_(node, HoldCount_(node) - 1);
  } else {
    JexUnorderedMapIntEraseNode(&lock->holds, node);
  }
  // Waiting writers, not counting one that holds the lock already.
  uint32_t waiting = lock->writers - (lock->writerDepth > 0 ? 1 : 0);
  if (waiting > 0 && lock->readers == 0) {
    JexConditionNotifyAll(&lock->condition);
    woke = true;
  }
  JexCriticalSectionLeave(&lock->lock);
  return woke;
}

bool JexRwLockIsReadLockedByCurrentThread(JexRwLock* lock) {
  JexThreadId me = JexThreadGetCurrentId();
  JexCriticalSectionEnter(&lock->lock);
  bool held = HoldsRead_(lock, me);
  JexCriticalSectionLeave(&lock->lock);
  return held;
}

// Writers wait for the holder of the write lock to leave, so a second writer
// never runs beside the first, and a writer that holds no read lock also
// waits for every reader, so another writer's unlock cannot release it while
// readers remain.
void JexRwLockWriteLock(JexRwLock* lock) {
  JexThreadId me = JexThreadGetCurrentId();
  JexCriticalSectionEnter(&lock->lock);
  if (OwnsWrite_(lock, me)) {
    ++lock->writerDepth;
    JexCriticalSectionLeave(&lock->lock);
    return;
  }
  ++lock->writers;
  bool reading = HoldsRead_(lock, me);
  while (lock->writerDepth > 0 || (!reading && lock->readers > 0)) {
    JexConditionWait(&lock->condition);
  }
  lock->writerThread = me;
  lock->writerDepth = 1;
  JexCriticalSectionLeave(&lock->lock);
}

void JexRwLockWriteUnlock(JexRwLock* lock) {
  JexThreadId me = JexThreadGetCurrentId();
  JexCriticalSectionEnter(&lock->lock);
  if (!OwnsWrite_(lock, me)) {
    JEX_LOG_ERROR(JexMutexGetLogCategory_(), "write unlock of %p by a thread without the lock",
                  (void*)lock);
  } else if (--lock->writerDepth == 0) {
    lock->writerThread = 0;
    --lock->writers;
    JexConditionNotifyAll(&lock->condition);
  }
  JexCriticalSectionLeave(&lock->lock);
}
