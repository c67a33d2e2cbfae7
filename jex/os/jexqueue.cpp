// The blocking queue.
#include "jex/os/jexqueue.h"

#include <atomic>

// Runs a fixed-size ring of pointers shared by producer and consumer threads under one lock.
// Pushes store at the write position and signal notEmpty; pops take at the read position and
// signal notFull, so each side wakes the other. The blocking calls test their condition again
// after every wait, while the Try calls, the peek and the replacing push return without waiting
// for room or items. Stopping sets a flag that no function here clears except construction: pushes
// then fail, and pops go on until the ring is empty. The log categories are kept apart from any
// queue, in atomics set by the module's start and stop.
static std::atomic<JexLogCategory> g_queueCategory{JEX_LOGCATEGORY_INVALID};
static std::atomic<JexLogCategory> g_fifoCategory{JEX_LOGCATEGORY_INVALID};

// Relaxed order is enough because the category is a lone value: no other data is published through
// it.
static JexLogCategory Category_(void) { return g_queueCategory.load(std::memory_order_relaxed); }

bool JexQueueInitialize(void) {
  JexLogCategory queue = JexLogRegisterCategory("JexQueue", "Queue management");
  JexLogCategory fifo = JexLogRegisterCategory("JexFifo", "FIFO management");
  // Both must register before either is stored, so a failed start leaves the two globals as they
  // were.
  if (queue == JEX_LOGCATEGORY_INVALID || fifo == JEX_LOGCATEGORY_INVALID) return false;
  g_queueCategory.store(queue, std::memory_order_relaxed);
  g_fifoCategory.store(fifo, std::memory_order_relaxed);
  return true;
}

void JexQueueUninitialize(void) {
  g_queueCategory.store(JEX_LOGCATEGORY_INVALID, std::memory_order_relaxed);
  g_fifoCategory.store(JEX_LOGCATEGORY_INVALID, std::memory_order_relaxed);
}

JexLogCategory JexQueueGetFifoLogCategory(void) {
  return g_fifoCategory.load(std::memory_order_relaxed);
}

const char* JexQueueStatusGetName(JexQueueStatus status) {
  switch (status) {
    case JEX_QUEUESTATUS_Ok:
      return "OK";
    case JEX_QUEUESTATUS_Stopped:
      return "Stopped";
    case JEX_QUEUESTATUS_Empty:
      return "Empty";
    case JEX_QUEUESTATUS_StoppedAndEmpty:
      return "Stopped and empty";
  }
  return "Invalid queue status";
}

JexQueue* JexQueueConstruct(JexQueue* queue, JexSizeT capacity, JexAllocator* allocator) {
  if (queue == nullptr || allocator == nullptr) return nullptr;
  // One slot more than the capacity: a full ring keeps one slot empty.
  JexSizeT ringBytes;
  // The one extra slot is passed as extra bytes: with 8-byte pointers a capacity of 4 gives 4 * 8
  // + 8 = 40 bytes, which is 5 slots. This runs before anything is constructed, so a refusal needs
  // no cleanup.
  if (!JexAllocatorArrayBytes(allocator, capacity, sizeof(void*), sizeof(void*), &ringBytes)) {
    JEX_LOG_ERROR(Category_(), "queue capacity %zu too large", capacity);
    return nullptr;
  }
  if (JexCriticalSectionConstruct(&queue->lock) == nullptr) return nullptr;
  // From here on a failure jumps to the label that undoes only what already exists; the labels
  // fall through in reverse order of construction.
  if (JexConditionConstruct(&queue->notEmpty, &queue->lock) == nullptr) goto on_error_lock;
  if (JexConditionConstruct(&queue->notFull, &queue->lock) == nullptr) goto on_error_notEmpty;
  queue->slotCount = capacity + 1;
  queue->ring = (void**)JexAllocatorAllocate(allocator, ringBytes);
  if (queue->ring == nullptr) {
    JEX_LOG_ERROR(Category_(), "cannot allocate %zu queue slots", queue->slotCount);
    goto on_error_notFull;
  }
  queue->readPosition = 0;
  queue->writePosition = 0;
  queue->stopped = false;
  queue->allocator = allocator;
  return queue;

on_error_notFull:
  JexConditionDestruct(&queue->notFull);
on_error_notEmpty:
  JexConditionDestruct(&queue->notEmpty);
on_error_lock:
  JexCriticalSectionDestruct(&queue->lock);
  return nullptr;
}

void JexQueueDestruct(JexQueue* queue) {
  if (queue == nullptr) return;
  // The size must equal the ringBytes allocated in construction, which slotCount * sizeof(void*)
  // gives again. No thread may still be using or waiting on the queue, since the lock and
  // conditions go next.
  JexAllocatorDeallocate(queue->allocator, queue->ring, queue->slotCount * sizeof(void*));
  queue->ring = nullptr;
  JexConditionDestruct(&queue->notFull);
  JexConditionDestruct(&queue->notEmpty);
  JexCriticalSectionDestruct(&queue->lock);
}

// Everything below runs with the queue's lock held.
static JexSizeT Next_(const JexQueue* queue, JexSizeT position) {
  return position + 1 == queue->slotCount ? 0 : position + 1;
}

static bool IsEmpty_(const JexQueue* queue) { return queue->readPosition == queue->writePosition; }

// With 5 slots, read at 0 and write at 4, the next write position wraps to 0 and meets read: full
// with 4 items. With a single slot this holds at all times, so a queue of capacity 0 is both empty
// and full.
static bool IsFull_(const JexQueue* queue) {
  return Next_(queue, queue->writePosition) == queue->readPosition;
}

// Whether a thread waits on the condition. Waiters count themselves in and
// out with the queue's lock held, so under the lock the count is exact: a
// notify with nobody waiting would wake no one, and skipping it keeps the
// lock's hold short (the notify is a third of an uncontended push).
static bool HasWaiters_(JexCondition* condition) {
  return std::atomic_ref<int32_t>(condition->waiterCount).load(std::memory_order_relaxed) != 0;
}

// The caller has made sure there is room; on a full ring the write position would land on read and
// the queue would look empty. One item can serve one consumer, so one wake is enough.
static void Store_(JexQueue* queue, void* item) {
  queue->ring[queue->writePosition] = item;
  queue->writePosition = Next_(queue, queue->writePosition);
  if (HasWaiters_(&queue->notEmpty)) JexConditionNotify(&queue->notEmpty);
}

// Takes the oldest item, which must exist. A stopped queue wakes no
// producer: they have all failed already.
static JexQueueStatus Take_(JexQueue* queue, void** item) {
  *item = queue->ring[queue->readPosition];
  // Moving the position is what removes the item; the old pointer stays in its slot until a later
  // push overwrites it.
  queue->readPosition = Next_(queue, queue->readPosition);
  if (queue->stopped) return JEX_QUEUESTATUS_Stopped;
  if (HasWaiters_(&queue->notFull)) JexConditionNotify(&queue->notFull);
  return JEX_QUEUESTATUS_Ok;
}

bool JexQueuePush(JexQueue* queue, void* item) {
  bool pushed = false;
  JexCriticalSectionEnter(&queue->lock);
  // The flag is tested again in the loop and after it, because the wait gives up the lock and a
  // stop may come in meanwhile. A push woken by a stop stores nothing, even if there is room by
  // then.
  if (!queue->stopped) {
    while (IsFull_(queue) && !queue->stopped) JexConditionWait(&queue->notFull);
    if (!queue->stopped) {
      Store_(queue, item);
      pushed = true;
    }
  }
  JexCriticalSectionLeave(&queue->lock);
  // Logged after the lock is released to keep the hold short. A consumer may already have taken
  // the item, so only the pointer's value is printed.
  JEX_LOG_DEBUG(Category_(), "Pushing item %p onto queue %p: %s", item, (void*)queue,
                pushed ? "success" : "error");
  return pushed;
}

bool JexQueueTryPush(JexQueue* queue, void* item) {
  bool pushed = false;
  JexCriticalSectionEnter(&queue->lock);
  if (!queue->stopped && !IsFull_(queue)) {
    Store_(queue, item);
    pushed = true;
  }
  JexCriticalSectionLeave(&queue->lock);
  JEX_LOG_DEBUG(Category_(), "Trying to push item %p onto queue %p: %s", item, (void*)queue,
                pushed ? "success" : "error");
  return pushed;
}

bool JexQueuePushReplacingOldest(JexQueue* queue, void* item, void** replaced) {
  bool pushed = false;
  void* oldest = nullptr;
  JexCriticalSectionEnter(&queue->lock);
  // A queue of capacity 0 has nothing to give up and no room.
  if (!queue->stopped && queue->slotCount > 1) {
    if (IsFull_(queue)) {
      // Read the oldest before the position moves: when the ring is full, the store below fills
      // the one empty slot, and the slot freed here becomes the new empty one.
      oldest = queue->ring[queue->readPosition];
      queue->readPosition = Next_(queue, queue->readPosition);
    }
    Store_(queue, item);
    pushed = true;
  }
  JexCriticalSectionLeave(&queue->lock);
  *replaced = oldest;
  JEX_LOG_DEBUG(Category_(), "Pushing item %p onto queue %p in place of the oldest %p: %s", item,
                (void*)queue, oldest, pushed ? "success" : "error");
  return pushed;
}

JexQueueStatus JexQueuePop(JexQueue* queue, void** item) {
  JexQueueStatus status = JEX_QUEUESTATUS_StoppedAndEmpty;
  void* taken = nullptr;
  JexCriticalSectionEnter(&queue->lock);
  while (!queue->stopped && IsEmpty_(queue)) JexConditionWait(&queue->notEmpty);
  // The loop ends with an item present or the queue stopped. Testing for an item first lets a
  // stopped queue drain; only a stopped and empty one keeps the initial status.
  if (!IsEmpty_(queue)) status = Take_(queue, &taken);
  JexCriticalSectionLeave(&queue->lock);
  if (status != JEX_QUEUESTATUS_StoppedAndEmpty) *item = taken;
  JEX_LOG_DEBUG(Category_(), "Popping item from queue %p: %s; *item=%p", (void*)queue,
                JexQueueStatusGetName(status), taken);
  return status;
}

JexQueueStatus JexQueueTryPop(JexQueue* queue, void** item) {
  JexQueueStatus status;
  void* taken = nullptr;
  JexCriticalSectionEnter(&queue->lock);
  if (!IsEmpty_(queue)) {
    status = Take_(queue, &taken);
  } else {
    status = queue->stopped ? JEX_QUEUESTATUS_StoppedAndEmpty : JEX_QUEUESTATUS_Empty;
  }
  JexCriticalSectionLeave(&queue->lock);
  // These two statuses are the ones that come with an item; otherwise the caller's variable is
  // left alone.
  if (status == JEX_QUEUESTATUS_Ok || status == JEX_QUEUESTATUS_Stopped) *item = taken;
  JEX_LOG_DEBUG(Category_(), "Trying to pop item from queue %p: %s; *item=%p", (void*)queue,
                JexQueueStatusGetName(status), taken);
  return status;
}

bool JexQueuePeek(JexQueue* queue, void** item) {
  bool found = false;
  void* oldest = nullptr;
  JexCriticalSectionEnter(&queue->lock);
  if (!IsEmpty_(queue)) {
    oldest = queue->ring[queue->readPosition];
    found = true;
  }
  JexCriticalSectionLeave(&queue->lock);
  // The item is still queued, so with several consumers another may pop it before the caller acts
  // on it.
  if (found) *item = oldest;
  JEX_LOG_DEBUG(Category_(), "Peeking at item from queue %p: %s; *item=%p", (void*)queue,
                found ? "ok" : "no item", oldest);
  return found;
}

void JexQueueStop(JexQueue* queue) {
  JexCriticalSectionEnter(&queue->lock);
  // Set under the lock, so a thread cannot test the flag, miss this change and then sleep through
  // the wake. Both sides are woken in full because every waiter has to see the stop.
  queue->stopped = true;
  JexConditionNotifyAll(&queue->notFull);
  JexConditionNotifyAll(&queue->notEmpty);
  JexCriticalSectionLeave(&queue->lock);
  JEX_LOG_DEBUG(Category_(), "Stopping queue %p", (void*)queue);
}

JexSizeT JexQueueGetSize(JexQueue* queue) {
  JexCriticalSectionEnter(&queue->lock);
  // When write has wrapped behind read, the two runs are added: 5 slots, read 3, write 1 gives 5 -
  // 3 + 1 = 3 items, in slots 3, 4 and 0.
  JexSizeT size = queue->writePosition >= queue->readPosition
                      ? queue->writePosition - queue->readPosition
                      : queue->slotCount - queue->readPosition + queue->writePosition;
  JexCriticalSectionLeave(&queue->lock);
  return size;
}

// A snapshot: the answer can be out of date once the lock is released, so use JexQueueTryPush
// rather than this test followed by a push that must not wait.
bool JexQueueIsFull(JexQueue* queue) {
  JexCriticalSectionEnter(&queue->lock);
  bool full = IsFull_(queue);
  JexCriticalSectionLeave(&queue->lock);
  return full;
}

// True is final for a constructed queue, while false may change at once.
bool JexQueueIsStopped(JexQueue* queue) {
  JexCriticalSectionEnter(&queue->lock);
  bool stopped = queue->stopped;
  JexCriticalSectionLeave(&queue->lock);
  return stopped;
}
