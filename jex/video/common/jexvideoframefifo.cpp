/*
 * Hands frames from pushing to popping threads through a ring of handles, so entries share frame
 * objects and no pixels are copied. Positions, stop flag and ring are guarded by one lock, with
 * one condition for poppers waiting for an entry and one for pushers waiting for room. Stopping
 * refuses new entries and wakes the waiters, while entries already queued can still be popped. Log
 * lines are written after the lock is left.
 */
#include "jex/video/common/jexvideoframefifo.h"

#include <string.h>

#include "jex/os/jexlog.h"

namespace {

// The local static registers the category once, on first use, even when several threads log at the
// same time.
JexLogCategory FifoCategory_() {
  static JexLogCategory category = JexLogRegisterCategory("JexFifo", "FIFO management");
  return category;
}

JexSizeT Size_(const JexFifo_JexVideoFrame* q) {
  // Adding slotCount keeps the unsigned difference from wrapping: with 5 slots, read at 4 and
  // write at 1, (1 + 5 - 4) % 5 gives 2 entries.
  return (q->writePosition + q->slotCount - q->readPosition) % q->slotCount;
}

// Needs the lock and a free place. The slot holds no live handle, so it is constructed, not
// assigned. One entry was added, so one waiter is woken.
void Append_(JexFifo_JexVideoFrame* q, const JexVideoFrame* item) {
  JexVideoFrameConstructCopy(&q->ring[q->writePosition], item);
  q->writePosition = (q->writePosition + 1) % q->slotCount;
  JexConditionNotify(&q->notEmpty);
}

// Moves the oldest entry into item (or only releases it when item is null).
void TakeOldest_(JexFifo_JexVideoFrame* q, JexVideoFrame* item) {
  JexVideoFrame* slot = &q->ring[q->readPosition];
  if (item != nullptr) JexVideoFrameAssign(item, slot);
  // Ends the slot's use, leaving raw storage for the next append. If it was the last use, the
  // frame's release callback runs here, under the lock when called from a push or pop.
  JexVideoFrameDestruct(slot);
  q->readPosition = (q->readPosition + 1) % q->slotCount;
}

// Waits in a loop because another popper may take the entry before this thread gets the lock back.
JexQueueStatus PopLocked_(JexFifo_JexVideoFrame* q, JexVideoFrame* item, bool wait) {
  while (wait && Size_(q) == 0 && !q->stopped) JexConditionWait(&q->notEmpty);
  if (Size_(q) == 0) return q->stopped ? JEX_QUEUESTATUS_StoppedAndEmpty : JEX_QUEUESTATUS_Empty;
  TakeOldest_(q, item);
  // No pusher is woken after a stop, since pushes are refused from then on.
  if (q->stopped) return JEX_QUEUESTATUS_Stopped;
  JexConditionNotify(&q->notFull);
  return JEX_QUEUESTATUS_Ok;
}

}  // namespace

JexFifo_JexVideoFrame* JexFifo_JexVideoFrameConstruct(JexFifo_JexVideoFrame* q, JexSizeT capacity,
                                                      JexAllocator* allocator) {
  memset(q, 0, sizeof *q);
  // The largest value is refused too, because the extra slot would wrap the count to 0.
  if (capacity == 0 || capacity == (JexSizeT)-1) return nullptr;
  q->capacity = capacity;
  // One slot always stays free, so equal positions can only mean empty, not full.
  q->slotCount = capacity + 1;
  q->allocator = allocator;
  if (JexCriticalSectionConstruct(&q->lock) == nullptr) return nullptr;
  if (JexConditionConstruct(&q->notEmpty, &q->lock) == nullptr) goto on_error_lock;
  if (JexConditionConstruct(&q->notFull, &q->lock) == nullptr) goto on_error_not_empty;
  q->ring =
      (JexVideoFrame*)JexAllocatorAllocateArray(allocator, q->slotCount, sizeof(JexVideoFrame));
  if (q->ring == nullptr) goto on_error_not_full;
  return q;
// The labels fall through and undo the finished steps in reverse order.
on_error_not_full:
  JexConditionDestruct(&q->notFull);
on_error_not_empty:
  JexConditionDestruct(&q->notEmpty);
on_error_lock:
  JexCriticalSectionDestruct(&q->lock);
  return nullptr;
}

// Takes no lock, so no other thread may still use the queue or wait on it. Queued frames are
// released before the ring is freed.
void JexFifo_JexVideoFrameDestruct(JexFifo_JexVideoFrame* q) {
  while (Size_(q) != 0) TakeOldest_(q, nullptr);
  JexAllocatorDeallocateArray(q->allocator, q->ring, q->slotCount, sizeof(JexVideoFrame));
  JexConditionDestruct(&q->notFull);
  JexConditionDestruct(&q->notEmpty);
  JexCriticalSectionDestruct(&q->lock);
}

// Blocks while the queue is full. False means it was stopped and nothing was queued; the caller
// keeps its own handle in either case.
bool JexFifo_JexVideoFramePush(JexFifo_JexVideoFrame* q, const JexVideoFrame* item) {
  JexCriticalSectionEnter(&q->lock);
  while (!q->stopped && Size_(q) == q->capacity) JexConditionWait(&q->notFull);
  bool ok = !q->stopped;
  if (ok) Append_(q, item);
  JexCriticalSectionLeave(&q->lock);
  JEX_LOG_DEBUG(FifoCategory_(), "Pushing item %p onto queue %p: %s", (const void*)item, (void*)q,
                ok ? "success" : "error");
  return ok;
}

bool JexFifo_JexVideoFrameTryPush(JexFifo_JexVideoFrame* q, const JexVideoFrame* item) {
  JexCriticalSectionEnter(&q->lock);
  bool ok = !q->stopped && Size_(q) != q->capacity;
  if (ok) Append_(q, item);
  JexCriticalSectionLeave(&q->lock);
  JEX_LOG_DEBUG(FifoCategory_(), "Trying to push item %p onto queue %p: %s", (const void*)item,
                (void*)q, ok ? "success" : "error");
  return ok;
}

bool JexFifo_JexVideoFrameForcePush(JexFifo_JexVideoFrame* q, const JexVideoFrame* item) {
  JexCriticalSectionEnter(&q->lock);
  bool ok = !q->stopped;
  if (ok) {
    // Dropping the oldest entry makes room without waiting: at capacity 3 the size stays 3, and
    // the result is still true.
    if (Size_(q) == q->capacity) TakeOldest_(q, nullptr);
    Append_(q, item);
  }
  JexCriticalSectionLeave(&q->lock);
  JEX_LOG_DEBUG(FifoCategory_(), "Force push item %p onto queue %p: %s", (const void*)item,
                (void*)q, ok ? "success" : "error");
  return ok;
}

// Because it waits, it returns "Empty" in no case. A null item discards the entry; otherwise item
// must be a constructed handle, whose old frame is released.
JexQueueStatus JexFifo_JexVideoFramePop(JexFifo_JexVideoFrame* q, JexVideoFrame* item) {
  JexCriticalSectionEnter(&q->lock);
  JexQueueStatus status = PopLocked_(q, item, true);
  JexCriticalSectionLeave(&q->lock);
  JEX_LOG_DEBUG(FifoCategory_(), "Popping item from queue %p: %s; *item=%p", (void*)q,
                JexQueueStatusGetName(status),
                status == JEX_QUEUESTATUS_StoppedAndEmpty ? nullptr : (void*)item);
  return status;
}

JexQueueStatus JexFifo_JexVideoFrameTryPop(JexFifo_JexVideoFrame* q, JexVideoFrame* item) {
  JexCriticalSectionEnter(&q->lock);
  JexQueueStatus status = PopLocked_(q, item, false);
  JexCriticalSectionLeave(&q->lock);
  bool none = status == JEX_QUEUESTATUS_Empty || status == JEX_QUEUESTATUS_StoppedAndEmpty;
  JEX_LOG_DEBUG(FifoCategory_(), "Trying to pop item from queue %p: %s; *item=%p", (void*)q,
                JexQueueStatusGetName(status), none ? nullptr : (void*)item);
  return status;
}

bool JexFifo_JexVideoFramePeek(JexFifo_JexVideoFrame* q, JexVideoFrame* item) {
  JexCriticalSectionEnter(&q->lock);
  bool ok = Size_(q) != 0;
  // Shared under the lock, so no popper can release the slot meanwhile. Unlike in a pop, the entry
  // stays queued.
  if (ok) JexVideoFrameAssign(item, &q->ring[q->readPosition]);
  JexCriticalSectionLeave(&q->lock);
  JEX_LOG_DEBUG(FifoCategory_(), "Peeking at item from queue %p: %s; *item=%p", (void*)q,
                ok ? "ok" : "no item", ok ? (void*)item : nullptr);
  return ok;
}

void JexFifo_JexVideoFrameStop(JexFifo_JexVideoFrame* q) {
  JexCriticalSectionEnter(&q->lock);
  // Set under the lock, so a waiter cannot test the flag and then miss the wake-up. All waiters
  // are woken because each has to leave.
  q->stopped = true;
  JexConditionNotifyAll(&q->notFull);
  JexConditionNotifyAll(&q->notEmpty);
  JexCriticalSectionLeave(&q->lock);
  JEX_LOG_DEBUG(FifoCategory_(), "Stopping queue %p", (void*)q);
}

// The size may be out of date as soon as the lock is left.
JexSizeT JexFifo_JexVideoFrameGetSize(JexFifo_JexVideoFrame* q) {
  JexCriticalSectionEnter(&q->lock);
  JexSizeT size = Size_(q);
  JexCriticalSectionLeave(&q->lock);
  return size;
}

JexSizeT JexFifo_JexVideoFrameGetCapacity(JexFifo_JexVideoFrame* q) {
  JexCriticalSectionEnter(&q->lock);
  JexSizeT capacity = q->capacity;
  JexCriticalSectionLeave(&q->lock);
  return capacity;
}

bool JexFifo_JexVideoFrameIsFull(JexFifo_JexVideoFrame* q) {
  JexCriticalSectionEnter(&q->lock);
  bool full = Size_(q) == q->capacity;
  JexCriticalSectionLeave(&q->lock);
  return full;
}

bool JexFifo_JexVideoFrameIsStopped(JexFifo_JexVideoFrame* q) {
  JexCriticalSectionEnter(&q->lock);
  bool stopped = q->stopped;
  JexCriticalSectionLeave(&q->lock);
  return stopped;
}
