// Timer managers: lane heaps, the pass that runs due callbacks, and the
// managers that run their lanes on threads of their own.
#include "jex/os/jextimermanager.h"

#include <stdio.h>

#include <atomic>

#include "jex/os/jextimer_impl.h"
#include "jex/utils/jexcontainers_gen.h"

namespace {

// Holds the invalid category before JexTimerManagerInitialize and again after
// JexTimerManagerUninitialize. It is atomic because lane threads read it while logging; relaxed
// order is enough, since no other data is published through it.
std::atomic<JexLogCategory> g_timerCategory{JEX_LOGCATEGORY_INVALID};

// A callback running longer than this is reported at WARNING.
const JexTime kSlowCallbackNanoseconds = 50 * JEX_TIME_NANOSECONDS_PER_MILLISECOND;

// Maximum timer count of a manager with its own threads.
const JexSizeT kThreadedMaximumTimerCount = 16;

inline JexTime BlockExpiry_(JexTimerBlock* const* heap, JexSizeT i) { return heap[i]->expiry; }

// The heapIndex of both blocks must follow every move, because it is the position by which a block
// can be taken out of the middle of the heap without a search.
inline void Swap_(JexTimerBlock** heap, JexSizeT a, JexSizeT b) {
  JexTimerBlock* t = heap[a];
  heap[a] = heap[b];
  heap[b] = t;
  heap[a]->heapIndex = a;
  heap[b]->heapIndex = b;
}

}  // namespace

JexLogCategory JexTimerGetLogCategory_(void) {
  return g_timerCategory.load(std::memory_order_relaxed);
}

// The category is stored only once registration succeeded, so after a failure the getter still
// returns the value it had before.
bool JexTimerManagerInitialize(void) {
  JexLogCategory category = JexLogRegisterCategory("JexTimer", "Timer management");
  if (category == JEX_LOGCATEGORY_INVALID) return false;
  g_timerCategory.store(category, std::memory_order_relaxed);
  return true;
}

void JexTimerManagerUninitialize(void) {
  g_timerCategory.store(JEX_LOGCATEGORY_INVALID, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Lane heap

bool JexTimerHeapReserveOne_(JexTimerManagerLane* lane) {
  if (lane->heap.end != lane->heap.capacityEnd) return true;
  JexSizeT size = JexTimerHeapSize_(lane);
  JexSizeT wanted = size == 0 ? 2 : 2 * size;
  return JexVectorVoidPtrReserve(&lane->heap, wanted);
}

// Writes at the vector's end without a capacity check, so JexTimerHeapReserveOne_ must have
// returned true under the same hold of the lane's lock. Pushing 15 onto 10, 20, 30 puts it at
// position 3; its parent at (3 - 1) / 2 = 1 holds 20, so they swap, and it stops below 10.
void JexTimerHeapPush_(JexTimerManagerLane* lane, JexTimerBlock* block) {
  JexSizeT i = JexTimerHeapSize_(lane);
  *lane->heap.end++ = block;
  block->heapIndex = i;
  JexTimerBlock** heap = JexTimerHeapBegin_(lane);
  while (i > 0) {
    JexSizeT parent = (i - 1) / 2;
    if (!(BlockExpiry_(heap, i) < BlockExpiry_(heap, parent))) break;
    Swap_(heap, i, parent);
    i = parent;
  }
}

// Only takes the block out of the heap: the block is not freed and its heapIndex goes stale. A
// position past the end is ignored, which also covers an empty heap.
void JexTimerHeapRemove_(JexTimerManagerLane* lane, JexSizeT position) {
  JexSizeT size = JexTimerHeapSize_(lane);
  if (position >= size) return;
  JexTimerBlock** heap = JexTimerHeapBegin_(lane);
  // The last block has no children and nothing needs to fill its place, so shortening the vector
  // is enough.
  if (position == size - 1) {
    --lane->heap.end;
    return;
  }
  heap[position] = heap[size - 1];
  heap[position]->heapIndex = position;
  --lane->heap.end;
  --size;
  // Lift the moved block to the root (each ancestor moves down one level,
  // which keeps the order below it), then sift it down from there.
  JexSizeT i = position;
  // The moved block comes from another branch and may be earlier than its new parent, so sifting
  // down alone would not do. Removing 11 from 1, 10, 2, 11, 12, 3, 4 puts 4 under 10; lifting
  // gives 4, 1, 2, 10, 12, 3, and sifting down then gives 1, 4, 2, 10, 12, 3.
  while (i > 0) {
    JexSizeT parent = (i - 1) / 2;
    Swap_(heap, i, parent);
    i = parent;
  }
  for (;;) {
    JexSizeT left = 2 * i + 1;
    if (left >= size) break;
    JexSizeT right = left + 1;
    JexSizeT child = left;
    // The earlier child must be the one to rise, since it becomes the parent of the other.
    if (right < size && BlockExpiry_(heap, right) < BlockExpiry_(heap, left)) child = right;
    // On equal expiries the swap still happens, so the moved block sinks below blocks due at the
    // same time.
    if (BlockExpiry_(heap, i) < BlockExpiry_(heap, child)) break;
    Swap_(heap, i, child);
    i = child;
  }
}

// ---------------------------------------------------------------------------
// Driven managers

static void LaneDestruct_(JexTimerManager* manager, JexTimerManagerLane* lane) {
  JexSizeT size = JexTimerHeapSize_(lane);
  if (size != 0) {
    JEX_LOG_WARNING(JexTimerGetLogCategory_(),
                    "Timer manager %p lane %u destructed with %zu pending timers", (void*)manager,
                    lane->index, size);
  }
  JexTimerBlock** heap = JexTimerHeapBegin_(lane);
  for (JexSizeT i = 0; i < size; ++i) {
    JexTimerBlock* block = heap[i];
    if (block->timer != nullptr) {
      block->timer->pendingBlock = nullptr;
      block->timer->state = JEX_TIMER_STATE_DONE;
    }
    JexAllocatorDeallocate(manager->allocator, block, sizeof *block);
  }
  JexVectorVoidPtrDestruct(&lane->heap);
  JexConditionDestruct(&lane->condition);
  JexCriticalSectionDestruct(&lane->lock);
}

JexTimerManager* JexTimerManagerConstructExternal(JexTimerManager* manager,
                                                  JexSizeT maximumTimerCount, uint32_t laneCount,
                                                  JexAllocator* allocator) {
  // On failure the parts already built are undone in reverse order through the labels at the end.
  // Variables with initializers are declared ahead of the first goto because C++ forbids jumping
  // over them into their scope.
  JexLogCategory category = JexTimerGetLogCategory_();
  if (manager == nullptr || allocator == nullptr || laneCount == 0) {
    JEX_LOG_ERROR(category, "invalid timer manager arguments (lanes=%u)", laneCount);
    return nullptr;
  }
  manager->allocator = allocator;
  manager->lanes = nullptr;
  manager->laneCount = 0;
  manager->nextLane = 0;
  manager->threads = nullptr;
  if (JexCriticalSectionConstruct(&manager->nextLaneLock) == nullptr) {
    JEX_LOG_ERROR(category, "cannot construct the timer manager's lock");
    return nullptr;
  }
  // Rounds up: 16 timers over 3 lanes give (16 + 2) / 3 = 6 slots per lane. A maximum of 0
  // reserves nothing, and the first push then makes room for 2.
  JexSizeT perLane = (maximumTimerCount + laneCount - 1) / laneCount;
  uint32_t built = 0;
  manager->lanes = static_cast<JexTimerManagerLane*>(
      JexAllocatorAllocateArray(allocator, laneCount, sizeof(JexTimerManagerLane)));
  if (manager->lanes == nullptr) {
    JEX_LOG_ERROR(category, "cannot allocate %u timer lanes", laneCount);
    goto on_error_lock;
  }
  for (; built < laneCount; ++built) {
    JexTimerManagerLane* lane = &manager->lanes[built];
    lane->manager = manager;
    lane->index = built;
    JexVectorVoidPtrConstructDefault(&lane->heap, allocator);
    lane->wakeUp = nullptr;
    lane->wakeUpData = nullptr;
    lane->executingThread = 0;
    lane->requestedWakeTime = JEX_TIME_INFINITE;
    lane->executing = false;
    if (perLane != 0 && !JexVectorVoidPtrReserve(&lane->heap, perLane)) {
      JEX_LOG_ERROR(category, "cannot reserve %zu timer slots for lane %u", perLane, built);
      goto on_error_laneHeap;
    }
    if (JexCriticalSectionConstruct(&lane->lock) == nullptr) goto on_error_laneHeap;
    if (JexConditionConstruct(&lane->condition, &lane->lock) == nullptr) goto on_error_laneLock;
  }
  // Set last, so laneCount stays 0 until all lanes are usable. The error path therefore counts
  // with `built` and not with this field.
  manager->laneCount = laneCount;
  return manager;

  // The lane being built when a step failed, then the finished lanes.
on_error_laneLock:
  JexCriticalSectionDestruct(&manager->lanes[built].lock);
on_error_laneHeap:
  JexVectorVoidPtrDestruct(&manager->lanes[built].heap);
  while (built > 0) LaneDestruct_(manager, &manager->lanes[--built]);
  JexAllocatorDeallocateArray(allocator, manager->lanes, laneCount, sizeof(JexTimerManagerLane));
  // Null lanes mark the manager as not built, which turns a later JexTimerManagerDestructExternal
  // into a no-op.
  manager->lanes = nullptr;
on_error_lock:
  JexCriticalSectionDestruct(&manager->nextLaneLock);
  return nullptr;
}

// Null lanes make a second call harmless. The lanes are destructed without their locks, so no
// Execute, Start or Stop may be in progress on the manager.
void JexTimerManagerDestructExternal(JexTimerManager* manager) {
  if (manager == nullptr || manager->lanes == nullptr) return;
  for (uint32_t i = 0; i < manager->laneCount; ++i) LaneDestruct_(manager, &manager->lanes[i]);
  JexAllocatorDeallocate(manager->allocator, manager->lanes,
                         sizeof(JexTimerManagerLane) * manager->laneCount);
  manager->lanes = nullptr;
  manager->laneCount = 0;
  JexCriticalSectionDestruct(&manager->nextLaneLock);
}

void JexTimerManagerSetWakeUpCallback(JexTimerManager* manager, uint32_t laneIndex,
                                      JexTimerManagerWakeUpCallback callback, void* data) {
  if (manager == nullptr || laneIndex >= manager->laneCount) {
    JEX_LOG_ERROR(JexTimerGetLogCategory_(), "no lane %u for a wake-up callback", laneIndex);
    return;
  }
  JexTimerManagerLane* lane = &manager->lanes[laneIndex];
  // The wake-up callback is called with this lock held. Once a replacement returns, the old
  // callback is no longer running on another thread and will not be called again;
  // ThreadRecordDestruct_ relies on this before it destroys what the callback uses.
  JexCriticalSectionEnter(&lane->lock);
  lane->wakeUp = callback;
  lane->wakeUpData = data;
  JexCriticalSectionLeave(&lane->lock);
}

// Works on the absolute difference so that both parts print without a sign. A wake 1,234,500 ns
// late gives ms = 1 and thousandths = 234, printed as 1.234 ms.
static void LogWakeAccuracy_(JexLogCategory category, JexTime requested, JexTime now) {
  if (!JexLogIsEnabled(JEX_LOGLEVEL_DEBUG, category)) return;
  JexTime difference = now >= requested ? now - requested : requested - now;
  long long ms = (long long)(difference / JEX_TIME_NANOSECONDS_PER_MILLISECOND);
  long thousandths = (long)(difference % JEX_TIME_NANOSECONDS_PER_MILLISECOND /
                            JEX_TIME_NANOSECONDS_PER_MICROSECOND);
  if (now >= requested) {
    JEX_LOG_DEBUG(category,
                  "Timer manager was woken %lld.%03ld ms later than requested (requested "
                  "%lld.%09ld, woken at %lld.%09ld)",
                  ms, thousandths, JEX_TIMER_SECONDS_(requested), JEX_TIMER_NANOS_(requested),
                  JEX_TIMER_SECONDS_(now), JEX_TIMER_NANOS_(now));
  } else {
    JEX_LOG_DEBUG(category,
                  "Timer manager was woken %lld.%03ld ms earlier than requested (requested "
                  "%lld.%09ld, woken at %lld.%09ld)",
                  ms, thousandths, JEX_TIMER_SECONDS_(requested), JEX_TIMER_NANOS_(requested),
                  JEX_TIMER_SECONDS_(now), JEX_TIMER_NANOS_(now));
  }
}

// Pops due blocks one at a time and drops the lane's lock around each callback, so callbacks can
// start, stop or destruct timers of this same lane. Because the heap may change meanwhile, its
// first block is looked up afresh on each round. A lane must not be executed by two threads at
// once: the executing flag and thread id have room for one.
JexTime JexTimerManagerExecute(JexTimerManager* manager, uint32_t laneIndex) {
  JexLogCategory category = JexTimerGetLogCategory_();
  if (manager == nullptr || laneIndex >= manager->laneCount) {
    JEX_LOG_ERROR(category, "no lane %u to execute", laneIndex);
    return JEX_TIME_INFINITE;
  }
  JexTimerManagerLane* lane = &manager->lanes[laneIndex];
  JexCriticalSectionEnter(&lane->lock);
  lane->executing = true;
  lane->executingThread = JexThreadGetCurrentId();
  JexTime now = JexTimeGetCurrentMonotonicTime();

  // Nothing is measured when the lane had no wake time, as on the first pass or after one that
  // left the heap empty.
  if (lane->requestedWakeTime != JEX_TIME_INFINITE) {
    JexTime requested = lane->requestedWakeTime;
    JexTimerBlock* first = JexTimerHeapFirst_(lane);
    // A block added since the last pass may be due before the recorded wake time, and the lane was
    // then woken for that block. With a recorded time of 500 and a new expiry of 200, lateness is
    // counted from 200.
    if (first != nullptr && first->expiry < requested) requested = first->expiry;
    LogWakeAccuracy_(category, requested, now);
  }

  for (;;) {
    JexTimerBlock* block = JexTimerHeapFirst_(lane);
    // `now` is read once per pass. An expiry that a callback schedules after `now` waits for the
    // next pass even if it has come due meanwhile, so a timer that keeps restarting itself with a
    // short delay cannot hold the pass forever.
    if (block == nullptr || block->expiry > now) break;
    JEX_LOG_DEBUG(category, "Found timer block %p, expiry time=%lld.%09ld, start=%lld.%09ld",
                  (void*)block, JEX_TIMER_SECONDS_(block->expiry), JEX_TIMER_NANOS_(block->expiry),
                  JEX_TIMER_SECONDS_(now), JEX_TIMER_NANOS_(now));
    block->state = JEX_TIMERBLOCK_STATE_EXECUTING;
    JexTimerHeapRemove_(lane, 0);
    JexTimer* timer = block->timer;
    JEX_LOG_DEBUG(category, "Timer block popped: ptb=%p, ptb->timer=%p", (void*)block,
                  (void*)timer);
    // Callback and data are copied under the lock, because the timer may be changed or destructed
    // once the lock is released.
    JexTimerCallback callback = nullptr;
    void* data = nullptr;
    if (timer != nullptr) {
      callback = timer->callback;
      data = timer->data;
      // Must be set before the lock is released: it is how other threads see that the callback is
      // running and that they have to wait.
      timer->executingBlock = block;
    }
    JexCriticalSectionLeave(&lane->lock);

    JEX_LOG_DEBUG(category, "About to execute timer: ptb=%p, ptb->timer=%p, callback=%p, data=%p",
                  (void*)block, (void*)timer, (void*)callback, data);
    JexTime started = JexTimeGetCurrentMonotonicTime();
    if (callback != nullptr) callback(timer, data);
    JexTime took = JexTimeGetCurrentMonotonicTime() - started;
    // A callback of exactly 50 ms is still logged at DEBUG. The `timer` pointer is only printed
    // from here on, as the callback may have destructed the timer and freed its memory.
    JexLogLevel level = took > kSlowCallbackNanoseconds ? JEX_LOGLEVEL_WARNING : JEX_LOGLEVEL_DEBUG;
    JEX_LOG(level, category,
            "Timer execution took %lld.%06ld ms: ptb=%p, ptb->timer=%p, callback=%p, data=%p",
            (long long)(took / JEX_TIME_NANOSECONDS_PER_MILLISECOND),
            (long)(took % JEX_TIME_NANOSECONDS_PER_MILLISECOND), (void*)block, (void*)timer,
            (void*)callback, data);

    JexCriticalSectionEnter(&lane->lock);
    // The timer is read again from the block, not from the local variable: a timer destructed
    // inside its own callback has cleared this field and must not be touched.
    JexTimer* owner = block->timer;
    if (owner != nullptr) {
      owner->executingBlock = nullptr;
      // If the callback started the timer again, pendingBlock is a newer block, and the timer must
      // stay scheduled. It becomes done here only when this expiry is still its current one.
      if (owner->pendingBlock == block) {
        owner->state = JEX_TIMER_STATE_DONE;
        owner->pendingBlock = nullptr;
        block->timer = nullptr;
      }
    }
    // Wakes threads waiting in Stop or Destruct. They continue after the lock is released, when
    // executingBlock is already cleared.
    JexConditionNotifyAll(&lane->condition);
    JexAllocatorDeallocate(manager->allocator, block, sizeof *block);
  }

  // Read after the last callback, so expiries added during the pass count. The result may already
  // lie in the past if something came due meanwhile.
  JexTimerBlock* first = JexTimerHeapFirst_(lane);
  JexTime next = first == nullptr ? JEX_TIME_INFINITE : first->expiry;
  lane->requestedWakeTime = next;
  lane->executing = false;
  JexCriticalSectionLeave(&lane->lock);
  return next;
}

// ---------------------------------------------------------------------------
// Managers with their own threads

static void ThreadWakeUp_(JexTimerManager* /*manager*/, void* data, JexTime /*expiry*/) {
  JexTimerManagerThread* record = static_cast<JexTimerManagerThread*>(data);
  JexCriticalSectionEnter(&record->lock);
  JexSemaphoreRelease(&record->semaphore);
  JexCriticalSectionLeave(&record->lock);
}

// Alternates between a pass over the lane and a sleep until the time it returned. The record's
// lock guards the state but is released during both: holding it over JexTimerManagerExecute would
// reverse the lock order of ThreadWakeUp_ and could deadlock.
static void* LaneThreadMain_(JexThread* /*thread*/, void* argument) {
  JexTimerManagerThread* record = static_cast<JexTimerManagerThread*>(argument);
  JexCriticalSectionEnter(&record->lock);
  // A stop may be requested before the thread gets this far; it must not be overwritten with the
  // running state.
  if (record->state != JEX_TIMERTHREAD_STATE_STOP_REQUESTED) {
    record->state = JEX_TIMERTHREAD_STATE_RUNNING;
    for (;;) {
      JexCriticalSectionLeave(&record->lock);
      JexTime next = JexTimerManagerExecute(record->manager, record->laneIndex);
      JexCriticalSectionEnter(&record->lock);
      // Catches a stop requested during the pass, without going to sleep first. The check after
      // the wait catches one requested during the sleep.
      if (record->state == JEX_TIMERTHREAD_STATE_STOP_REQUESTED) break;
      JexCriticalSectionLeave(&record->lock);
      // A wake-up between the end of the pass and this wait is not lost: the semaphore keeps it
      // and the wait returns at once.
      JexSemaphoreWaitUntil(&record->semaphore, next);
      JexCriticalSectionEnter(&record->lock);
      if (record->state == JEX_TIMERTHREAD_STATE_STOP_REQUESTED) break;
    }
  }
  record->state = JEX_TIMERTHREAD_STATE_EXITED;
  JexCriticalSectionLeave(&record->lock);
  return nullptr;
}

// Must not be called from a timer callback on that lane, since the thread would then join itself.
// A callback in progress is allowed to finish, and blocks still in the heap stay there.
static void StopThread_(JexTimerManagerThread* record) {
  if (!record->started) return;
  JexCriticalSectionEnter(&record->lock);
  // An exited thread keeps its state, so a stop request does not hide that it has finished.
  if (record->state != JEX_TIMERTHREAD_STATE_EXITED) {
    record->state = JEX_TIMERTHREAD_STATE_STOP_REQUESTED;
    JexSemaphoreRelease(&record->semaphore);
  }
  JexCriticalSectionLeave(&record->lock);
  JexThreadJoin(&record->thread);
}

// Undoes the built parts of one thread record (its thread stopped first).
static void ThreadRecordDestruct_(JexTimerManager* manager, JexTimerManagerThread* record) {
  StopThread_(record);
  if (record->threadBuilt) JexThreadDestruct(&record->thread);
  if (record->lockBuilt && manager->lanes != nullptr) {
    JexTimerManagerSetWakeUpCallback(manager, record->laneIndex, nullptr, nullptr);
  }
  if (record->semaphoreBuilt) JexSemaphoreDestruct(&record->semaphore);
  if (record->lockBuilt) JexCriticalSectionDestruct(&record->lock);
  record->started = record->threadBuilt = record->semaphoreBuilt = record->lockBuilt = false;
}

JexTimerManager* JexTimerManagerConstruct(JexTimerManager* manager, const char* name,
                                          int32_t priority, uint32_t laneCount,
                                          JexAllocator* allocator) {
  JexLogCategory category = JexTimerGetLogCategory_();
  if (JexTimerManagerConstructExternal(manager, kThreadedMaximumTimerCount, laneCount, allocator) ==
      nullptr) {
    return nullptr;
  }
  const char* base = name != nullptr ? name : "JexTimer";
  bool ok = true;
  JexTimerManagerThread* records = static_cast<JexTimerManagerThread*>(
      JexAllocatorAllocateArray(allocator, laneCount, sizeof(JexTimerManagerThread)));
  if (records == nullptr) {
    JEX_LOG_ERROR(category, "cannot allocate %u timer thread records", laneCount);
    goto on_error_lanes;
  }
  // All flags are cleared before anything is built, because the error path visits every record,
  // including those the building loop never reached.
  for (uint32_t i = 0; i < laneCount; ++i) {
    records[i].manager = manager;
    records[i].laneIndex = i;
    records[i].state = JEX_TIMERTHREAD_STATE_CREATED;
    records[i].lockBuilt = records[i].semaphoreBuilt = false;
    records[i].threadBuilt = records[i].started = false;
  }
  for (uint32_t i = 0; i < laneCount && ok; ++i) {
    JexTimerManagerThread* record = &records[i];
    char threadName[JEX_THREAD_NAME_SIZE];
    // A long name is cut by snprintf, and the lane number at its end is the first part to go.
    snprintf(threadName, sizeof threadName, "%s-%u", base, i);
    // Stays false until the last step of this lane has succeeded, so any break below leads to the
    // error path.
    ok = false;
    if (JexCriticalSectionConstruct(&record->lock) == nullptr) break;
    record->lockBuilt = true;
    if (JexSemaphoreConstruct(&record->semaphore) == nullptr) break;
    record->semaphoreBuilt = true;
    if (JexThreadConstruct(&record->thread, threadName, priority, nullptr, LaneThreadMain_,
                           record) == nullptr) {
      JEX_LOG_ERROR(category, "cannot create the timer thread %s", threadName);
      break;
    }
    record->threadBuilt = true;
    // Installed before the thread starts, so the lane can be woken from its first sleep on.
    JexTimerManagerSetWakeUpCallback(manager, i, ThreadWakeUp_, record);
    if (!JexThreadStart(&record->thread)) {
      JEX_LOG_ERROR(category, "cannot start the timer thread %s", threadName);
      break;
    }
    record->started = true;
    ok = true;
  }
  if (!ok) goto on_error_records;
  // Set once all threads run. They get their records as the thread argument and do not need this
  // field.
  manager->threads = records;
  return manager;

  // Each record knows which of its parts were built.
on_error_records:
  for (uint32_t i = 0; i < laneCount; ++i) ThreadRecordDestruct_(manager, &records[i]);
  JexAllocatorDeallocateArray(allocator, records, laneCount, sizeof(JexTimerManagerThread));
on_error_lanes:
  JexTimerManagerDestructExternal(manager);
  return nullptr;
}

// Stops the lanes one after another, so callbacks of later lanes may still run while an earlier
// one is joined. The records stay in place until JexTimerManagerDestruct. For a driven manager
// this does nothing.
void JexTimerManagerStop(JexTimerManager* manager) {
  if (manager == nullptr || manager->threads == nullptr) return;
  for (uint32_t i = 0; i < manager->laneCount; ++i) StopThread_(&manager->threads[i]);
}

void JexTimerManagerStopThreads(JexTimerManager* manager) { JexTimerManagerStop(manager); }

// Threads go first because they use the lanes. A driven manager has no threads and goes straight
// to freeing its lanes.
void JexTimerManagerDestruct(JexTimerManager* manager) {
  if (manager == nullptr) return;
  if (manager->threads != nullptr) {
    for (uint32_t i = 0; i < manager->laneCount; ++i) {
      ThreadRecordDestruct_(manager, &manager->threads[i]);
    }
    JexAllocatorDeallocate(manager->allocator, manager->threads,
                           sizeof(JexTimerManagerThread) * manager->laneCount);
    manager->threads = nullptr;
  }
  JexTimerManagerDestructExternal(manager);
}
