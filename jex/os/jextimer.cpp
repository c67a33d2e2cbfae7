// Timers: start, stop and destruct on a lane, watchdog timers, and timers
// kept behind pointers.
#include "jex/os/jextimer.h"

#include <stddef.h>

#include "jex/os/jextimer_impl.h"

namespace {

// Whether the block's callback runs now on the calling thread (a call from
// inside the timer's own callback).
inline bool ExecutingHere_(const JexTimer* timer, const JexTimerBlock* block) {
  return timer->executingBlock == block && JexTimerLaneIsCurrent_(timer->lane);
}

// The block returned is in neither the heap nor the timer; TimerReset_ links it into both. Null
// when a Stop is under way or memory runs out.
JexTimerBlock* AllocateTimerBlock_(JexTimer* timer, JexTime expiry) {
  if (timer->busy != 0) return nullptr;
  JexAllocator* allocator = timer->lane->manager->allocator;
  JexTimerBlock* block =
      static_cast<JexTimerBlock*>(JexAllocatorAllocate(allocator, sizeof(JexTimerBlock)));
  if (block == nullptr) {
    JEX_LOG_ERROR(JexTimerGetLogCategory_(), "cannot allocate a timer block for timer %p",
                  (void*)timer);
    return nullptr;
  }
  block->heapIndex = 0;
  block->expiry = expiry;
  block->state = JEX_TIMERBLOCK_STATE_WAITING;
  block->timer = timer;
  JEX_LOG_DEBUG(JexTimerGetLogCategory_(), "Added timer block, expiry time=%lld.%09ld",
                JEX_TIMER_SECONDS_(expiry), JEX_TIMER_NANOS_(expiry));
  return block;
}

void FreeTimerBlock_(JexTimer* timer, JexTimerBlock* block) {
  JexAllocatorDeallocate(timer->lane->manager->allocator, block, sizeof *block);
}

// Wakes a lane that sleeps past the new block's expiry.
void WakeLane_(JexTimerManagerLane* lane, JexTimerBlock* block) {
  // The lane's own thread is awake if it is the one calling, so it needs no wake-up.
  if (lane->wakeUp == nullptr || JexTimerLaneIsCurrent_(lane)) return;
  // Index 0 is the front of the heap: the new block is now the lane's earliest expiry. A lane
  // sleeping until 500 has to be told about a block due at 300, but not about one due at 700.
  if (block->heapIndex == 0) {
    lane->wakeUp(lane->manager, lane->wakeUpData, block->expiry);
  } else if (lane->requestedWakeTime == JEX_TIME_INFINITE) {
    // The block is not the first, yet the lane last asked to sleep without end, so it is woken for
    // the first expiry in the heap rather than for this block's.
    JexTime first = JexTimerHeapFirst_(lane)->expiry;
    JEX_LOG_DEBUG(JexTimerGetLogCategory_(),
                  "Sending extra timer wakeup because last sleep for timer thread %zu was "
                  "infinite.  Inserting heap index %zu, with time %lld.%09ld; first expiry is "
                  "%lld.%09ld",
                  (JexSizeT)lane->index, block->heapIndex, JEX_TIMER_SECONDS_(block->expiry),
                  JEX_TIMER_NANOS_(block->expiry), JEX_TIMER_SECONDS_(first),
                  JEX_TIMER_NANOS_(first));
    lane->wakeUp(lane->manager, lane->wakeUpData, first);
  }
}

// The one routine behind the four start functions.
bool TimerReset_(JexTimer* timer, JexTime time, JexTimerCallback callback, bool relative) {
  // A null lane marks a destructed timer, which cannot be started again before it is constructed
  // anew.
  if (timer == nullptr || timer->lane == nullptr) return false;
  JexLogCategory category = JexTimerGetLogCategory_();
  JexTimerManagerLane* lane = timer->lane;
  JexCriticalSectionEnter(&lane->lock);
  // A time of 0 is refused for relative and absolute starts alike, and a Stop in progress wins
  // over a start.
  if (timer->busy != 0 || time == 0) {
    JexCriticalSectionLeave(&lane->lock);
    return false;
  }
  if (timer->pendingBlock != nullptr) {
    JEX_LOG_DEBUG(category, "Reset Lock: %p", (void*)timer->pendingBlock);
  }
  JexTimerBlock* reuse = nullptr;
  for (;;) {
    // Read afresh on each round, because the wait below gives up the lane's lock and the block may
    // be gone afterwards. A waiting block is reused; one that is no longer waiting has its
    // callback under way and cannot be moved.
    JexTimerBlock* pending = timer->pendingBlock;
    if (pending == nullptr) break;
    if (pending->state == JEX_TIMERBLOCK_STATE_WAITING) {
      reuse = pending;
      break;
    }
    // Waiting here would block the callback on itself. With reuse still null, a second block is
    // made and becomes pendingBlock, while the running one stays in executingBlock.
    if (ExecutingHere_(timer, pending)) break;  // restart from inside its callback
    JEX_LOG_DEBUG(category, "Reset Wait: %p", (void*)pending);
    JexConditionWait(&lane->condition);
    if (timer->busy != 0) {  // a Stop started meanwhile
      JexCriticalSectionLeave(&lane->lock);
      return false;
    }
  }
  // The clock is read after any wait, so a relative time counts from here: a start of 100 called
  // at 1000 that waits until 1040 expires at 1140.
  JexTime expiry = relative ? time + JexTimeGetCurrentMonotonicTime() : time;
  JexTimerBlock* block;
  if (reuse != nullptr) {
    // The block leaves the heap before its expiry changes, since the heap is ordered by expiry and
    // an edit in place would break that order.
    JexTimerHeapRemove_(lane, reuse->heapIndex);
    reuse->expiry = expiry;
    block = reuse;
  } else {
    // Room in the heap first, so that a failure leaves the timer as it was.
    if (!JexTimerHeapReserveOne_(lane)) {
      JEX_LOG_ERROR(category, "cannot grow the heap of timer lane %u", lane->index);
      JexCriticalSectionLeave(&lane->lock);
      return false;
    }
    block = AllocateTimerBlock_(timer, expiry);
    if (block == nullptr) {
      JexCriticalSectionLeave(&lane->lock);
      return false;
    }
    timer->pendingBlock = block;
  }
  // A null callback keeps the one already set. Callback and state change only after the last step
  // that can fail, so a failed start alters neither.
  if (callback != nullptr) timer->callback = callback;
  timer->state = JEX_TIMER_STATE_SCHEDULED;
  JexTimerHeapPush_(lane, block);
  JEX_LOG_DEBUG(category, "Reset Lock pushed: %p", (void*)block);
  // Comes after the push, as WakeLane_ decides by the heap index the block has there.
  WakeLane_(lane, block);
  JEX_LOG_DEBUG(category, "Reset Unlock: %p", (void*)block);
  JexCriticalSectionLeave(&lane->lock);
  return true;
}

// The steps of Stop, with the lane's lock held and the state scheduled.
bool StopLocked_(JexTimer* timer) {
  JexLogCategory category = JexTimerGetLogCategory_();
  JexTimerManagerLane* lane = timer->lane;
  bool result = true;
  // Raised before the loop because the wait releases the lock: TimerReset_ then refuses new
  // starts, which could otherwise keep this loop going. It is a count, not a flag, since several
  // threads can be stopping the timer at once.
  ++timer->busy;
  JEX_LOG_DEBUG(category, "Stop Lock: %p", (void*)timer->pendingBlock);
  for (;;) {
    JexTimerBlock* pending = timer->pendingBlock;
    if (pending == nullptr) break;
    if (pending->state == JEX_TIMERBLOCK_STATE_WAITING) {
      // Out of the heap before it is freed, or the heap would keep a pointer to released memory.
      JexTimerHeapRemove_(lane, pending->heapIndex);
      timer->pendingBlock = nullptr;
      FreeTimerBlock_(timer, pending);
      break;
    }
    // The callback cannot end while it waits for itself, so the stop gives up waiting and reports
    // false. The running block is not freed here.
    if (ExecutingHere_(timer, pending)) {
      result = false;
      break;
    }
    JEX_LOG_DEBUG(category, "Stop Wait: %p", (void*)pending);
    JexConditionWait(&lane->condition);
  }
  timer->state = JEX_TIMER_STATE_DONE;
  JEX_LOG_DEBUG(category, "Stop Unlock: %p", (void*)timer->pendingBlock);
  --timer->busy;
  return result;
}

}  // namespace

JexTimer* JexTimerConstruct(JexTimer* timer, JexTimerCallback callback, void* data,
                            JexTimerManager* manager) {
  // A manager without lanes is refused also because the modulo below would divide by zero.
  if (timer == nullptr || manager == nullptr || manager->laneCount == 0) {
    JEX_LOG_ERROR(JexTimerGetLogCategory_(), "invalid timer %p or manager %p", (void*)timer,
                  (void*)manager);
    return nullptr;
  }
  JexCriticalSectionEnter(&manager->nextLaneLock);
  uint32_t index = manager->nextLane;
  // Deals timers out to the lanes in turn: with three lanes the indices run 0, 1, 2, 0. The timer
  // keeps its lane until it is destructed, so the manager must outlive it.
  manager->nextLane = (index + 1) % manager->laneCount;
  JexCriticalSectionLeave(&manager->nextLaneLock);
  timer->callback = callback;
  timer->data = data;
  timer->lane = &manager->lanes[index];
  timer->busy = 0;
  timer->state = JEX_TIMER_STATE_IDLE;
  timer->pendingBlock = nullptr;
  timer->executingBlock = nullptr;
  return timer;
}

void JexTimerDestruct(JexTimer* timer) {
  if (timer == nullptr || timer->lane == nullptr) return;
  // Kept in a local because timer->lane is cleared before the lock is left.
  JexTimerManagerLane* lane = timer->lane;
  JexCriticalSectionEnter(&lane->lock);
  // The state under the lane's lock: the lane thread writes it after a
  // callback, possibly while another thread destructs the timer.
  if (timer->state == JEX_TIMER_STATE_NONE) {
    JexCriticalSectionLeave(&lane->lock);
    return;
  }
  if (timer->state == JEX_TIMER_STATE_SCHEDULED) StopLocked_(timer);
  // Waits out a callback still running on the lane, which may go on when the timer is no longer
  // scheduled or when the stop found only a restarted block to remove.
  while (timer->executingBlock != nullptr && !ExecutingHere_(timer, timer->executingBlock)) {
    JexConditionWait(&lane->condition);
  }
  // From inside its own callback: the manager frees the running block when
  // the callback returns, and must no longer reach this timer through it
  // (whether or not the callback had restarted the timer).
  if (timer->pendingBlock != nullptr) timer->pendingBlock->timer = nullptr;
  if (timer->executingBlock != nullptr) timer->executingBlock->timer = nullptr;
  timer->callback = nullptr;
  timer->data = nullptr;
  timer->busy = 0;
  timer->state = JEX_TIMER_STATE_NONE;
  timer->pendingBlock = nullptr;
  timer->executingBlock = nullptr;
  // With the lane null, later calls on this timer return at once, including a second destruct.
  timer->lane = nullptr;
  JexCriticalSectionLeave(&lane->lock);
}

bool JexTimerStart(JexTimer* timer, JexTime relativeNanoseconds) {
  return TimerReset_(timer, relativeNanoseconds, nullptr, true);
}

bool JexTimerStartAbsolute(JexTimer* timer, JexTime absoluteNanoseconds) {
  return TimerReset_(timer, absoluteNanoseconds, nullptr, false);
}

bool JexTimerStartWithCallback(JexTimer* timer, JexTime relativeNanoseconds,
                               JexTimerCallback callback) {
  return TimerReset_(timer, relativeNanoseconds, callback, true);
}

bool JexTimerStartAbsoluteWithCallback(JexTimer* timer, JexTime absoluteNanoseconds,
                                       JexTimerCallback callback) {
  return TimerReset_(timer, absoluteNanoseconds, callback, false);
}

bool JexTimerStop(JexTimer* timer) {
  // A timer that was destructed has nothing left to stop, so this counts as success.
  if (timer == nullptr || timer->lane == nullptr) return true;
  JexTimerManagerLane* lane = timer->lane;
  JexCriticalSectionEnter(&lane->lock);
  bool result = true;
  // Only a scheduled timer has work to undo. False comes back just when it is stopped from inside
  // its own callback.
  if (timer->state == JEX_TIMER_STATE_SCHEDULED) result = StopLocked_(timer);
  JexCriticalSectionLeave(&lane->lock);
  return result;
}

bool JexTimerIsPending(JexTimer* timer) {
  if (timer == nullptr || timer->lane == nullptr) return false;
  JexCriticalSectionEnter(&timer->lane->lock);
  // A block whose callback is running still counts as long as it is the timer's pendingBlock. The
  // answer can be out of date once the lock is left.
  bool pending = timer->pendingBlock != nullptr;
  JexCriticalSectionLeave(&timer->lane->lock);
  return pending;
}

bool JexTimerIsExecutingInCurrentThread(JexTimer* timer) {
  if (timer == nullptr || timer->lane == nullptr) return false;
  JexCriticalSectionEnter(&timer->lane->lock);
  // The null check matters: with no block executing, ExecutingHere_ would compare null with null
  // and answer true on the lane's thread.
  bool here = timer->executingBlock != nullptr && ExecutingHere_(timer, timer->executingBlock);
  JexCriticalSectionLeave(&timer->lane->lock);
  return here;
}

// ---------------------------------------------------------------------------
// Allocated timers

namespace {

// Keeps the allocator beside the timer, so that JexTimerFree needs nothing but the timer's
// pointer.
struct AllocatedTimer_ {
  JexAllocator* allocator;
  JexTimer timer;
};

// Steps back from the member to its record: if the timer lies 8 bytes in, 0x1008 leads to 0x1000.
// Valid only for timers from JexTimerCreate, as others have no record around them.
AllocatedTimer_* RecordOf_(JexTimer* timer) {
  return reinterpret_cast<AllocatedTimer_*>(reinterpret_cast<char*>(timer) -
                                            offsetof(AllocatedTimer_, timer));
}

}  // namespace

JexTimer* JexTimerCreate(JexTimerCallback callback, void* data, JexTimerManager* manager,
                         JexAllocator* allocator) {
  if (callback == nullptr || manager == nullptr || allocator == nullptr) {
    JEX_LOG_ERROR(JexTimerGetLogCategory_(), "JexTimerCreate: null argument");
    return nullptr;
  }
  AllocatedTimer_* record =
      static_cast<AllocatedTimer_*>(JexAllocatorAllocate(allocator, sizeof(AllocatedTimer_)));
  if (record == nullptr) {
    JEX_LOG_ERROR(JexTimerGetLogCategory_(), "JexTimerCreate: cannot allocate the timer");
    return nullptr;
  }
  record->allocator = allocator;
  if (JexTimerConstruct(&record->timer, callback, data, manager) == nullptr) {
    // The caller never sees the record on this path, so it is given back here.
    JexAllocatorDeallocate(allocator, record, sizeof *record);
    return nullptr;
  }
  return &record->timer;
}

void JexTimerFree(JexTimer* timer) {
  if (timer == nullptr) return;
  AllocatedTimer_* record = RecordOf_(timer);
  JexTimerDestruct(timer);
  // The allocator lies outside the timer, so the destruct just before has not touched it.
  JexAllocatorDeallocate(record->allocator, record, sizeof *record);
}

void JexTimerDelete(JexTimer* timer) { JexTimerFree(timer); }

// ---------------------------------------------------------------------------
// Watchdog timers

namespace {

void TimeoutFired_(JexTimer* /*timer*/, void* data) {
  JexTimeoutTimer* t = static_cast<JexTimeoutTimer*>(data);
  JexCriticalSectionEnter(&t->lock);
  // A Stop or Disable may have cleared its flag while this callback was on its way to the lock,
  // and a Restart in progress is about to set a later expiry; in each case this expiry is dropped.
  if (!t->enabled || !t->running || t->restarting) {
    JexCriticalSectionLeave(&t->lock);
    return;
  }
  t->firing = true;
  // Cleared before the user's callback runs, so that the callback can start the timer for another
  // period.
  t->running = false;
  t->firing = false;
  JexTimeoutTimerCallback callback = t->callback;
  void* userData = t->data;
  JexCriticalSectionLeave(&t->lock);
  // Called with the lock released, because the callback may call Start, Stop or Restart, which
  // take the same lock. Callback and data were copied while it was held.
  if (callback != nullptr) callback(t, userData);
}

}  // namespace

JexTimeoutTimer* JexTimeoutTimerConstruct(JexTimeoutTimer* timer, JexTime period,
                                          JexTimeoutTimerCallback callback, void* data,
                                          JexTimerManager* manager) {
  if (timer == nullptr) return nullptr;
  if (JexCriticalSectionConstruct(&timer->lock) == nullptr) return nullptr;
  // The inner timer carries the watchdog as its data, so the watchdog must stay at the same
  // address until it is destructed.
  if (JexTimerConstruct(&timer->timer, TimeoutFired_, timer, manager) == nullptr) {
    JexCriticalSectionDestruct(&timer->lock);
    return nullptr;
  }
  timer->period = period;
  timer->running = false;
  timer->enabled = true;
  timer->callback = callback;
  timer->data = data;
  timer->firing = false;
  timer->restarting = false;
  return timer;
}

void JexTimeoutTimerDestruct(JexTimeoutTimer* timer) {
  if (timer == nullptr) return;
  // The inner timer goes first: its destruct waits for a callback running on the lane, and that
  // callback still needs the lock.
  JexTimerDestruct(&timer->timer);
  JexCriticalSectionDestruct(&timer->lock);
}

bool JexTimeoutTimerStart(JexTimeoutTimer* timer) {
  JexCriticalSectionEnter(&timer->lock);
  bool result = true;
  // Starting a running timer leaves its expiry where it was, and starting a disabled one does
  // nothing; both return true.
  if (timer->enabled && !timer->running) {
    result = JexTimerStart(&timer->timer, timer->period);
    // Set only on success, so that a failed start can be tried again.
    if (result) timer->running = true;
  }
  JexCriticalSectionLeave(&timer->lock);
  return result;
}

bool JexTimeoutTimerRestart(JexTimeoutTimer* timer) {
  JexCriticalSectionEnter(&timer->lock);
  // Restart only moves the expiry of a running timer; it does not start a stopped or disabled one,
  // yet returns true for it.
  if (!timer->enabled || !timer->running) {
    JexCriticalSectionLeave(&timer->lock);
    return true;
  }
  if (timer->firing) {
    JexCriticalSectionLeave(&timer->lock);
    return false;
  }
  // The lock is released before the inner start, which may wait for a callback that needs this
  // lock. The flag makes such a callback return without firing.
  timer->restarting = true;
  JexCriticalSectionLeave(&timer->lock);
  bool result = JexTimerStart(&timer->timer, timer->period);
  JexCriticalSectionEnter(&timer->lock);
  timer->restarting = false;
  JexCriticalSectionLeave(&timer->lock);
  return result;
}

// Clears running under the flag lock, then stops the inner timer without
// it: a firing callback may be waiting for that lock, and the stop waits
// for the callback. A Start that slipped in between had its expiry taken
// by this stop, so it is marked not running again.
static void TimeoutStop_(JexTimeoutTimer* timer, bool disable) {
  JexCriticalSectionEnter(&timer->lock);
  // Noted before running is cleared, so of two stops at once only the first goes on to the inner
  // timer.
  bool stop = timer->enabled && timer->running;
  timer->running = false;
  if (disable) timer->enabled = false;
  JexCriticalSectionLeave(&timer->lock);
  if (!stop) return;
  JexTimerStop(&timer->timer);
  JexCriticalSectionEnter(&timer->lock);
  // A Start that came after the stop has a pending block and keeps its flag.
  if (timer->running && !JexTimerIsPending(&timer->timer)) timer->running = false;
  JexCriticalSectionLeave(&timer->lock);
}

bool JexTimeoutTimerStop(JexTimeoutTimer* timer) {
  TimeoutStop_(timer, false);
  return true;
}

bool JexTimeoutTimerDisable(JexTimeoutTimer* timer) {
  // Once enabled is cleared, JexTimeoutTimerStart no longer arms the timer, and an expiry already
  // on its way is dropped in TimeoutFired_.
  TimeoutStop_(timer, true);
  return true;
}
