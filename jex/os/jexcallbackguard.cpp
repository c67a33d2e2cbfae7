// The callback guard.
#include "jex/os/jexcallbackguard.h"

#include "jex/os/jexmutex_impl.h"
#include "jex/os/jexthread.h"
#include "jex/utils/jexcontainers_gen.h"

namespace {
typedef JexUnorderedMapNode<int32_t, void*> EntryNode;

int64_t Count_(const EntryNode* node) { return (int64_t)(intptr_t)node->value; }
void SetCount_(EntryNode* node, int64_t count) { node->value = (void*)(intptr_t)count; }

EntryNode* FindCaller_(JexCallbackGuard* guard) {
  int32_t key = (int32_t)JexThreadGetCurrentId();
  EntryNode* node = JexUnorderedMapIntFind(&guard->entries, &key);
  return node == JexUnorderedMapIntEnd(&guard->entries) ? nullptr : node;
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
    void* zero = nullptr;
    JexUnorderedMapInsertResult<int32_t, void*> inserted;
    JexUnorderedMapIntInsert(&inserted, &guard->entries, &key, &zero);
    if (inserted.node != nullptr) {
      SetCount_(inserted.node, Count_(inserted.node) + 1);
      ++guard->total;
      entered = true;
    }
  }
  JexCriticalSectionLeave(&guard->lock);
  return entered;
}

void JexCallbackGuardLeave(JexCallbackGuard* guard) {
  bool release = false;
  JexCriticalSectionEnter(&guard->lock);
  EntryNode* node = FindCaller_(guard);
  if (node == nullptr || Count_(node) <= 0) {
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
  EntryNode* own = FindCaller_(guard);
  guard->closerEntries = own != nullptr ? Count_(own) : 0;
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
