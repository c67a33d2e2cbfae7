// Thread pools.
#include "jex/os/jexthreadpool.h"

#include <stdio.h>
#include <string.h>

#include "jex/os/jexsemaphore.h"
#include "jex/os/jexthread_impl.h"
#include "jex/os/jexthreadpool_impl.h"
#include "jex/utils/jexcontainers_gen.h"

namespace {

typedef JexThreadPoolWorkItem WorkItem;
typedef JexThreadPoolWorker Worker;

struct StartRecord {
  JexThreadPool* pool;
  JexSizeT index;
};

// On the stack of the call that shrinks the pool.
struct ShrinkRecord {
  JexSizeT remaining;  // exit tokens not yet consumed
  JexSemaphore semaphore;
};

template <typename T>
T* New_(JexAllocator* allocator) {
  T* p = static_cast<T*>(JexAllocatorAllocate(allocator, sizeof(T)));
  if (p != nullptr) memset(static_cast<void*>(p), 0, sizeof(T));
  return p;
}

template <typename T>
void Delete_(JexAllocator* allocator, T* p) {
  JexAllocatorDeallocate(allocator, p, sizeof(T));
}

// The smallest block of work items; later blocks are as large as all
// before them together.
constexpr JexSizeT kFirstBlockItems = 8;

// Puts a block's items on the spare list. Called with the pool's lock;
// false when no block can be made or the pool holds as many items as can be
// out at once.
bool GrowItems_(JexThreadPool* pool) {
  JexSizeT limit = pool->queue.slotCount - 1 + pool->targetCount;
  if (pool->itemCount >= limit) return false;
  JexSizeT count = pool->itemCount < kFirstBlockItems ? kFirstBlockItems : pool->itemCount;
  if (count > limit - pool->itemCount) count = limit - pool->itemCount;
  JexSizeT bytes = sizeof(JexThreadPoolItemBlock) + count * sizeof(WorkItem);
  auto* block = static_cast<JexThreadPoolItemBlock*>(JexAllocatorAllocate(pool->allocator, bytes));
  if (block == nullptr) return false;
  block->next = static_cast<JexThreadPoolItemBlock*>(pool->itemBlocks);
  block->count = count;
  pool->itemBlocks = block;
  pool->itemCount += count;
  auto* items = reinterpret_cast<WorkItem*>(block + 1);
  for (JexSizeT i = count; i-- > 0;) {
    items[i].function = nullptr;
    items[i].single = false;
    items[i].argument = pool->spareItems;
    pool->spareItems = &items[i];
  }
  pool->spareCount += count;
  return true;
}

// A work item: a spare one, else one of a new block, else one of its own
// (callers waiting on a full queue each hold one). Called with the pool's
// lock.
WorkItem* TakeItem_(JexThreadPool* pool) {
  if (pool->spareItems == nullptr && !GrowItems_(pool)) {
    WorkItem* item = New_<WorkItem>(pool->allocator);
    if (item != nullptr) item->single = true;
    return item;
  }
  auto* item = static_cast<WorkItem*>(pool->spareItems);
  pool->spareItems = item->argument;
  --pool->spareCount;
  return item;
}

void PutItem_(JexThreadPool* pool, WorkItem* item) {
  if (item->single) {
    Delete_(pool->allocator, item);
    return;
  }
  JexCriticalSectionEnter(&pool->lock);
  item->argument = pool->spareItems;
  pool->spareItems = item;
  ++pool->spareCount;
  JexCriticalSectionLeave(&pool->lock);
}

JexSizeT SlotCount_(JexThreadPool* pool) { return JexVectorGetSize(&pool->slots); }
Worker* Slot_(JexThreadPool* pool, JexSizeT index) {
  return static_cast<Worker*>(pool->slots.begin[index]);
}

void* WorkerLoop_(JexThread* thread, void* argument) {
  (void)thread;
  StartRecord* start = static_cast<StartRecord*>(argument);
  JexThreadPool* pool = start->pool;
  JexSizeT index = start->index;
  Delete_(pool->allocator, start);
  for (;;) {
    void* popped = nullptr;
    JexQueueStatus status = JexQueuePop(&pool->queue, &popped);
    if (status == JEX_QUEUESTATUS_StoppedAndEmpty) return nullptr;
    WorkItem* item = static_cast<WorkItem*>(popped);
    if (item->function == nullptr) {
      ShrinkRecord* shrink = static_cast<ShrinkRecord*>(item->argument);
      JexCriticalSectionEnter(&pool->lock);
      Slot_(pool, index)->exited = true;
      if (--shrink->remaining == 0) JexSemaphoreRelease(&shrink->semaphore);
      JexCriticalSectionLeave(&pool->lock);
      PutItem_(pool, item);
      return nullptr;
    }
    // The item goes back before its work runs: a caller the work wakes
    // (one waiting for it to finish) then finds it spare for its next
    // task instead of making another. An item still queued when the queue
    // was stopped is dropped unrun.
    JexThreadPoolFunction function = item->function;
    void* work = item->argument;
    PutItem_(pool, item);
    if (status == JEX_QUEUESTATUS_Ok) function(work);
  }
}

// Under the pool's lock.
bool StartWorker_(JexThreadPool* pool, JexSizeT index) {
  if (index >= SlotCount_(pool) || Slot_(pool, index) != nullptr) return false;
  Worker* worker = New_<Worker>(pool->allocator);
  StartRecord* start = New_<StartRecord>(pool->allocator);
  char name[JEX_THREAD_NAME_SIZE];
  if (worker == nullptr || start == nullptr) {
    JEX_LOG_ERROR(JexThreadGetLogCategory_(), "cannot allocate worker %zu of pool \"%s\"", index,
                  pool->name);
    goto on_error_records;
  }
  start->pool = pool;
  start->index = index;
  snprintf(name, sizeof name, "%s-%lu", pool->name, (unsigned long)index);
  if (JexThreadConstruct(&worker->thread, name, pool->priority, nullptr, WorkerLoop_, start) ==
      nullptr) {
    goto on_error_records;
  }
  pool->slots.begin[index] = worker;
  if (!JexThreadStart(&worker->thread)) {
    pool->slots.begin[index] = nullptr;
    goto on_error_thread;
  }
  ++pool->liveCount;
  return true;

on_error_thread:
  JexThreadDestruct(&worker->thread);  // it never ran, so the start record is ours
on_error_records:
  if (start != nullptr) Delete_(pool->allocator, start);
  if (worker != nullptr) Delete_(pool->allocator, worker);
  return false;
}

// Joins and frees the worker of a slot.
void ReleaseWorker_(JexThreadPool* pool, JexSizeT index) {
  Worker* worker = Slot_(pool, index);
  JexThreadDestruct(&worker->thread);
  Delete_(pool->allocator, worker);
  pool->slots.begin[index] = nullptr;
  --pool->liveCount;
}

bool Queue_(JexThreadPool* pool, JexThreadPoolFunction function, void* argument, bool wait) {
  if (function == nullptr) return false;
  JexCriticalSectionEnter(&pool->lock);
  JexSizeT target = pool->targetCount;
  WorkItem* item = target != 0 ? TakeItem_(pool) : nullptr;
  JexCriticalSectionLeave(&pool->lock);
  if (item == nullptr) return false;
  item->argument = argument;
  item->function = function;
  bool queued = wait ? JexQueuePush(&pool->queue, item) : JexQueueTryPush(&pool->queue, item);
  if (!queued) PutItem_(pool, item);
  return queued;
}

bool Grow_(JexThreadPool* pool, JexSizeT count) {
  JexSizeT needed = count - pool->targetCount;
  pool->targetCount = count;
  if (SlotCount_(pool) < count) {
    void* none = nullptr;
    if (!JexVectorVoidPtrResize(&pool->slots, count, &none)) {
      JEX_LOG_ERROR(JexThreadGetLogCategory_(), "cannot enlarge the worker slots of pool \"%s\"",
                    pool->name);
      return false;
    }
  }
  for (JexSizeT i = 0; i < SlotCount_(pool) && needed > 0; ++i) {
    if (Slot_(pool, i) != nullptr) continue;
    if (!StartWorker_(pool, i)) return false;
    --needed;
  }
  return true;
}

// Entered with the pool's lock held; returns with it held. The exit tokens
// are queued with the lock released: a full queue drains only through the
// workers, and a worker that takes a token, or runs work that queues more
// work on this pool, needs the lock.
bool Shrink_(JexThreadPool* pool, JexSizeT count) {
  ShrinkRecord shrink;
  if (JexSemaphoreConstructWithCount(&shrink.semaphore, 0, 32768) == nullptr) return false;
  JexSizeT surplus = pool->targetCount - count;
  pool->targetCount = count;
  shrink.remaining = surplus;
  JexCriticalSectionLeave(&pool->lock);

  JexSizeT queued = 0;
  for (; queued < surplus; ++queued) {
    WorkItem* token = New_<WorkItem>(pool->allocator);
    if (token == nullptr) break;
    token->argument = &shrink;
    token->function = nullptr;
    token->single = true;
    if (!JexQueuePush(&pool->queue, token)) {
      Delete_(pool->allocator, token);
      break;
    }
  }
  bool ok = queued == surplus;
  if (!ok)
    JEX_LOG_ERROR(JexThreadGetLogCategory_(), "cannot queue exit tokens for pool \"%s\"",
                  pool->name);

  JexCriticalSectionEnter(&pool->lock);
  shrink.remaining -= surplus - queued;  // wait only for the tokens that were queued
  bool wait = shrink.remaining > 0;
  JexCriticalSectionLeave(&pool->lock);
  if (wait) JexSemaphoreWaitTimeout(&shrink.semaphore, INT64_MAX);

  // The last worker releases the semaphore under the pool's lock, so once
  // the lock is taken again nobody touches the semaphore any more.
  JexCriticalSectionEnter(&pool->lock);
  JexSemaphoreDestruct(&shrink.semaphore);
  for (JexSizeT i = 0; i < SlotCount_(pool); ++i) {
    Worker* worker = Slot_(pool, i);
    if (worker != nullptr && worker->exited) ReleaseWorker_(pool, i);
  }
  return ok;
}

}  // namespace

JexThreadPool* JexThreadPoolConstruct(JexThreadPool* pool, const char* name, int32_t priority,
                                      void* attributes, JexSizeT threadCount,
                                      JexSizeT queueCapacity, JexAllocator* allocator) {
  (void)attributes;
  if (pool == nullptr || allocator == nullptr) return nullptr;
  if (name == nullptr) name = "";
  JexSizeT nameSize = strlen(name) + 1;
  void* none = nullptr;
  bool started = true;
  pool->name = static_cast<char*>(JexAllocatorAllocateArray(allocator, nameSize, 1));
  if (pool->name == nullptr) return nullptr;
  memcpy(pool->name, name, nameSize);
  pool->allocator = allocator;
  pool->priority = priority;
  pool->spareItems = nullptr;
  pool->spareCount = 0;
  pool->itemBlocks = nullptr;
  pool->itemCount = 0;
  if (JexCriticalSectionConstruct(&pool->lock) == nullptr) goto on_error_name;
  if (JexQueueConstruct(&pool->queue, queueCapacity, allocator) == nullptr) goto on_error_lock;
  if (JexVectorVoidPtrConstructN(&pool->slots, threadCount, &none, allocator) == nullptr)
    goto on_error_queue;
  pool->targetCount = threadCount;
  pool->liveCount = 0;
  JexCriticalSectionEnter(&pool->lock);
  for (JexSizeT i = 0; i < threadCount && started; ++i) started = StartWorker_(pool, i);
  JexCriticalSectionLeave(&pool->lock);
  if (!started) {
    JEX_LOG_ERROR(JexThreadGetLogCategory_(), "cannot start the workers of pool \"%s\"", name);
    goto on_error_workers;
  }
  return pool;

on_error_workers:
  JexQueueStop(&pool->queue);
  for (JexSizeT i = 0; i < threadCount; ++i) {
    if (Slot_(pool, i) != nullptr) ReleaseWorker_(pool, i);
  }
  JexVectorVoidPtrDestruct(&pool->slots);
on_error_queue:
  JexQueueDestruct(&pool->queue);
on_error_lock:
  JexCriticalSectionDestruct(&pool->lock);
on_error_name:
  JexAllocatorDeallocateArray(allocator, pool->name, nameSize, 1);
  pool->name = nullptr;
  return nullptr;
}

void JexThreadPoolDestruct(JexThreadPool* pool) {
  if (pool == nullptr) return;
  JexThreadPoolSetThreadCount(pool, 0);
  JexQueueStop(&pool->queue);
  JexCriticalSectionEnter(&pool->lock);
  for (JexSizeT i = 0; i < SlotCount_(pool); ++i) {
    if (Slot_(pool, i) != nullptr) ReleaseWorker_(pool, i);
  }
  JexCriticalSectionLeave(&pool->lock);
  void* left = nullptr;
  while (JexQueueTryPop(&pool->queue, &left) == JEX_QUEUESTATUS_Stopped) {
    auto* item = static_cast<WorkItem*>(left);
    if (item->single) Delete_(pool->allocator, item);  // a block's goes with its block
  }
  while (auto* block = static_cast<JexThreadPoolItemBlock*>(pool->itemBlocks)) {
    pool->itemBlocks = block->next;
    JexAllocatorDeallocate(pool->allocator, block,
                           sizeof(JexThreadPoolItemBlock) + block->count * sizeof(WorkItem));
  }
  pool->spareItems = nullptr;
  pool->spareCount = 0;
  pool->itemCount = 0;
  JexVectorVoidPtrDestruct(&pool->slots);
  JexAllocatorDeallocate(pool->allocator, pool->name, strlen(pool->name) + 1);
  pool->name = nullptr;
  JexQueueDestruct(&pool->queue);
  JexCriticalSectionDestruct(&pool->lock);
}

bool JexThreadPoolExecute(JexThreadPool* pool, JexThreadPoolFunction function, void* argument) {
  return Queue_(pool, function, argument, true);
}

bool JexThreadPoolTryExecute(JexThreadPool* pool, JexThreadPoolFunction function, void* argument) {
  return Queue_(pool, function, argument, false);
}

JexSizeT JexThreadPoolGetThreadCount(JexThreadPool* pool) {
  JexCriticalSectionEnter(&pool->lock);
  JexSizeT count = pool->targetCount;
  JexCriticalSectionLeave(&pool->lock);
  return count;
}

bool JexThreadPoolSetThreadCount(JexThreadPool* pool, JexSizeT count) {
  JexCriticalSectionEnter(&pool->lock);
  bool ok = true;
  if (count > pool->targetCount) {
    ok = Grow_(pool, count);
  } else if (count < pool->targetCount) {
    ok = Shrink_(pool, count);
  }
  JexCriticalSectionLeave(&pool->lock);
  return ok;
}
