// The callback guard.
#include "jex/os/jexcallbackguard.h"

#include "jex/os/jexmutex_impl.h"
#include "jex/os/jexthread.h"
#include "jex/utils/jexcontainers_gen.h"

namespace {
typedef JexUnorderedMapNode<int32_t, void*> EntryNode;

int64_t Count_(const EntryNode* node) { return (int64_t)(intptr_t)node->value; }
void SetCount_(EntryNode* node, int64_t count) { node->value = (void*)(intptr_t)count; }

EntryNode* FindNode_(JexCallbackGuard* guard, int32_t thread) {
  EntryNode* node = JexUnorderedMapIntFind(&guard->entries, &thread);
  return node == JexUnorderedMapIntEnd(&guard->entries) ? nullptr : node;
}

// Mode 1: the caller's slot, else (free) the first free one when wanted.
JexCallbackGuardSlot* FindSlot_(JexCallbackGuard* guard, int32_t thread, bool orFree) {
  if (guard->mode != 1) return nullptr;
  JexCallbackGuardSlot* free = nullptr;
  for (JexCallbackGuardSlot& slot : guard->slots) {
    if (slot.count == 0) {
      if (free == nullptr) free = &slot;
    } else if (slot.thread == thread) {
      return &slot;
    }
  }
  return orFree ? free : nullptr;
}

// The caller's entries (0 when it has none).
int64_t CallerCount_(JexCallbackGuard* guard, int32_t thread) {
  if (JexCallbackGuardSlot* slot = FindSlot_(guard, thread, false)) return slot->count;
  EntryNode* node = FindNode_(guard, thread);
  return node != nullptr ? Count_(node) : 0;
}
}  // namespace

JexCallbackGuard* JexCallbackGuardConstruct(JexCallbackGuard* guard, int32_t mode,
                                            JexAllocator* allocator) {
  if (guard == nullptr || allocator == nullptr) return nullptr;
  if (JexCriticalSectionConstruct(&guard->lock) == nullptr) return nullptr;
  if (JexSemaphoreConstructWithCount(&guard->semaphore, 0, 32768) == nullptr) goto on_error_lock;
  if (JexUnorderedMapIntConstruct(&guard->entries, JexUnorderedMapHashInt, 4, allocator,
                                  allocator) == nullptr) {
    JEX_LOG_ERROR(JexMutexGetLogCategory_(), "cannot allocate the entry table");
    goto on_error_semaphore;
  }
  guard->state = JEX_CALLBACKGUARD_STATE_OPEN;
  guard->total = 0;
  guard->closerEntries = 0;
  guard->mode = mode;
  for (JexCallbackGuardSlot& slot : guard->slots) slot = {0, 0};
  return guard;

on_error_semaphore:
  JexSemaphoreDestruct(&guard->semaphore);
on_error_lock:
  JexCriticalSectionDestruct(&guard->lock);
  return nullptr;
}

void JexCallbackGuardDestruct(JexCallbackGuard* guard) {
  if (guard == nullptr) return;
  JexUnorderedMapIntDestruct(&guard->entries);
  JexSemaphoreDestruct(&guard->semaphore);
  JexCriticalSectionDestruct(&guard->lock);
}

bool JexCallbackGuardEnter(JexCallbackGuard* guard) {
  bool entered = false;
  JexCriticalSectionEnter(&guard->lock);
  if (guard->state == JEX_CALLBACKGUARD_STATE_OPEN) {
    int32_t key = (int32_t)JexThreadGetCurrentId();
    // A thread already in the map stays there until it has left.
    JexCallbackGuardSlot* slot = guard->entries.size == 0 || FindNode_(guard, key) == nullptr
                                     ? FindSlot_(guard, key, true)
                                     : nullptr;
    if (slot != nullptr) {
      slot->thread = key;
      ++slot->count;
      ++guard->total;
      entered = true;
    } else {
      void* zero = nullptr;
      JexUnorderedMapInsertResult<int32_t, void*> inserted;
      JexUnorderedMapIntInsert(&inserted, &guard->entries, &key, &zero);
      if (inserted.node != nullptr) {
        SetCount_(inserted.node, Count_(inserted.node) + 1);
        ++guard->total;
        entered = true;
      }
    }
  }
  JexCriticalSectionLeave(&guard->lock);
  return entered;
}

void JexCallbackGuardLeave(JexCallbackGuard* guard) {
  bool release = false;
  JexCriticalSectionEnter(&guard->lock);
  int32_t key = (int32_t)JexThreadGetCurrentId();
  JexCallbackGuardSlot* slot = FindSlot_(guard, key, false);
  EntryNode* node = slot == nullptr ? FindNode_(guard, key) : nullptr;
  if (slot != nullptr) {
    --slot->count;
    --guard->total;
    release = guard->state == JEX_CALLBACKGUARD_STATE_CLOSING &&
              guard->total == guard->closerEntries;
  } else if (node == nullptr || Count_(node) <= 0) {
    JEX_LOG_ERROR(JexMutexGetLogCategory_(), "leave of guard %p without an entry", (void*)guard);
  } else {
    SetCount_(node, Count_(node) - 1);
    if (guard->mode == 1 && Count_(node) == 0) JexUnorderedMapIntEraseNode(&guard->entries, node);
    --guard->total;
    release = guard->state == JEX_CALLBACKGUARD_STATE_CLOSING &&
              guard->total == guard->closerEntries;
  }
  JexCriticalSectionLeave(&guard->lock);
  if (release) JexSemaphoreRelease(&guard->semaphore);
}

bool JexCallbackGuardClose(JexCallbackGuard* guard) {
  JexCriticalSectionEnter(&guard->lock);
  if (guard->state != JEX_CALLBACKGUARD_STATE_OPEN) {
    JexCriticalSectionLeave(&guard->lock);
    return false;
  }
  guard->closerEntries = CallerCount_(guard, (int32_t)JexThreadGetCurrentId());
  if (guard->total > guard->closerEntries) {
    guard->state = JEX_CALLBACKGUARD_STATE_CLOSING;
    JexCriticalSectionLeave(&guard->lock);
    JexSemaphoreWaitTimeout(&guard->semaphore, INT64_MAX);
    JexCriticalSectionEnter(&guard->lock);
  }
  guard->state = JEX_CALLBACKGUARD_STATE_CLOSED;
  JexCriticalSectionLeave(&guard->lock);
  return true;
}
