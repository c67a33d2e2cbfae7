// "Execute Async" executors.
#include "jex/zelkaclient/core/zelkaexecutor.h"

#include <new>

#include "jex/os/jexcleanupthreads.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexthread.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/core/zelkaclient.h"

namespace {

struct Job {
  JexAllocator* allocator;  // the executor's; frees the job
  ZelkaExecutorFunction function;
  JexProperties properties;  // the poster's set, copied
  ZelkaExecutor* executor;
};

// The executor whose job the calling thread is running.
thread_local const ZelkaExecutor* t_running = nullptr;

void FreeJob(Job* job) {
  JexPropertiesDestruct(&job->properties);
  JexAllocatorDeallocate(job->allocator, job, sizeof(Job));
}

void RunJob(void* argument) {
  Job* job = static_cast<Job*>(argument);
  ZelkaExecutor* executor = job->executor;
  JexCriticalSectionEnter(&executor->slotLock);
  JexConditionNotifyAll(&executor->slotFreed);
  JexCriticalSectionLeave(&executor->slotLock);
  // Nothing of the executor is touched once the job has run: the job, or
  // the release of its property set, may drop the executor's last handle,
  // which must then see that it runs on its own worker.
  const ZelkaExecutor* outer = t_running;
  t_running = executor;
  job->function(&job->properties);
  FreeJob(job);
  t_running = outer;
}

Job* MakeJob(ZelkaExecutor* executor, ZelkaExecutorFunction function,
             const JexProperties* properties) {
  if (function == nullptr) return nullptr;
  Job* job = static_cast<Job*>(JexAllocatorAllocate(executor->allocator, sizeof(Job)));
  if (job == nullptr) return nullptr;
  job->allocator = executor->allocator;
  job->function = function;
  job->executor = executor;
  JexProperties* copied = properties != nullptr
                              ? JexPropertiesConstructCopy(&job->properties, properties)
                              : JexPropertiesConstruct(&job->properties, executor->allocator);
  if (copied == nullptr) {
    JexAllocatorDeallocate(executor->allocator, job, sizeof(Job));
    return nullptr;
  }
  return job;
}

// Queues a made job; on failure the job is still the caller's.
bool QueueKeep(ZelkaExecutor* executor, Job* job, bool wait) {
  JexThreadPool* pool = &executor->workQueue;
  return JexThreadPoolGetThreadCount(pool) != 0 &&
         (wait ? JexThreadPoolExecute(pool, &RunJob, job)
               : JexThreadPoolTryExecute(pool, &RunJob, job));
}

// Queues a made job; on failure the job is freed.
bool Queue(ZelkaExecutor* executor, Job* job, bool wait) {
  bool queued = QueueKeep(executor, job, wait);
  if (!queued) FreeJob(job);
  return queued;
}

bool Stopping(ZelkaExecutor* executor) {
  JexCriticalSectionEnter(&executor->slotLock);
  bool closing = executor->closing;
  JexCriticalSectionLeave(&executor->slotLock);
  return closing || JexThreadPoolGetThreadCount(&executor->workQueue) == 0 ||
         JexQueueIsStopped(&executor->workQueue.queue);
}

// Waits until the queue has room or the executor is stopping; false in the
// latter case.
bool WaitForSlot(ZelkaExecutor* executor) {
  JexCriticalSectionEnter(&executor->slotLock);
  while (!executor->closing && JexQueueIsFull(&executor->workQueue.queue))
    JexConditionWait(&executor->slotFreed);
  bool open = !executor->closing;
  JexCriticalSectionLeave(&executor->slotLock);
  return open;
}

void Close(ZelkaExecutor* executor) {
  JexCriticalSectionEnter(&executor->slotLock);
  executor->closing = true;
  JexConditionNotifyAll(&executor->slotFreed);
  JexCriticalSectionLeave(&executor->slotLock);
}

void Free(ZelkaExecutor* executor) {
  JexThreadPoolDestruct(&executor->workQueue);
  JexConditionDestruct(&executor->slotFreed);
  JexCriticalSectionDestruct(&executor->slotLock);
  JexAllocatorDeallocate(executor->allocator, executor, sizeof(ZelkaExecutor));
}

// Clean-up work: stop executors whose last handle went on their own
// worker, release references or make calls, each on a clean-up thread
// while the client's exit waits for it.
struct CleanUp {
  ZelkaExecutor* executor;  // or null, and
  JexSharedPtr handle;      // a reference to release, or
  void (*function)(void*);  // a call to make
  void* data;
};

void RunCleanUp(void* argument) {
  CleanUp* record = static_cast<CleanUp*>(argument);
  if (record->executor != nullptr) {
    Free(record->executor);
  } else if (record->function != nullptr) {
    record->function(record->data);
  } else {
    JexSharedPtrDestruct(&record->handle);
  }
  delete record;
  ZelkaClientReleaseExit_();
}

// Hands the record to a clean-up thread, which frees it; false (the record
// the caller's still) when no thread can be started.
bool StartCleanUp(CleanUp* record) {
  ZelkaClientHoldExit_();
  if (JexCleanUpThreadsRun("Execute Async clean-up", &RunCleanUp, record)) return true;
  ZelkaClientReleaseExit_();
  return false;
}

void Deleter(void* object, JexAllocator* allocator) {
  (void)allocator;
  ZelkaExecutor* executor = static_cast<ZelkaExecutor*>(object);
  Close(executor);
  if (t_running != executor) {
    Free(executor);
    return;
  }
  CleanUp* record = new (std::nothrow) CleanUp();
  if (record != nullptr) {
    record->executor = executor;
    JexSharedPtrConstructDefault(&record->handle);
    if (StartCleanUp(record)) return;
    delete record;
  }
  // No thread to hand the stop to: leave the executor to the process
  // rather than join the calling thread.
  JEX_LOG_ERROR(ZelkaApiGetLogCategory_(),
                "An executor released on its own worker could not be stopped");
}

}  // namespace

bool ZelkaExecutorReleaseOnCleanUpThread(JexSharedPtr* handle) {
  CleanUp* record = new (std::nothrow) CleanUp();
  if (record != nullptr) {
    record->executor = nullptr;
    JexSharedPtrConstructDefault(&record->handle);
    JexSharedPtrSwap(&record->handle, handle);
    if (StartCleanUp(record)) return true;
    JexSharedPtrSwap(&record->handle, handle);
    delete record;
  }
  JEX_LOG_ERROR(ZelkaApiGetLogCategory_(), "A reference could not be handed to a clean-up thread");
  JexSharedPtrConstructDefault(handle);  // left to the process
  return false;
}

bool ZelkaExecutorRunOnCleanUpThread(void (*function)(void*), void* data) {
  CleanUp* record = new (std::nothrow) CleanUp();
  if (record != nullptr) {
    record->executor = nullptr;
    JexSharedPtrConstructDefault(&record->handle);
    record->function = function;
    record->data = data;
    if (StartCleanUp(record)) return true;
    delete record;
  }
  JEX_LOG_ERROR(ZelkaApiGetLogCategory_(), "A call could not be handed to a clean-up thread");
  return false;
}

void ZelkaExecutorReleaseAway(JexSharedPtr* handle) {
  if (!JexSharedPtrReleaseUnlessLast(handle)) ZelkaExecutorReleaseOnCleanUpThread(handle);
}

void ZelkaExecutorReleaseHeld(JexSharedPtr* handle) {
  if (JexThreadGetCurrent() != nullptr)
    ZelkaExecutorReleaseAway(handle);
  else
    JexSharedPtrDestruct(handle);
}

JexSizeT ZelkaExecutorJoinCleanUps(bool wait) { return JexCleanUpThreadsJoin(wait); }

JexSharedPtr* ZelkaExecutorConstruct(JexSharedPtr* handle, JexSizeT workers, JexSizeT capacity,
                                     JexAllocator* allocator) {
  ZelkaExecutorJoinCleanUps(false);
  JexSharedPtrConstructDefault(handle);
  auto* executor =
      static_cast<ZelkaExecutor*>(JexAllocatorAllocate(allocator, sizeof(ZelkaExecutor)));
  if (executor == nullptr) return nullptr;
  executor->allocator = allocator;
  executor->reserved = false;
  executor->closing = false;
  int stage = 0;
  if (JexCriticalSectionConstruct(&executor->slotLock) != nullptr) {
    stage = 1;
    if (JexConditionConstruct(&executor->slotFreed, &executor->slotLock) != nullptr) {
      stage = 2;
      if (JexThreadPoolConstruct(&executor->workQueue, "Execute Async",
                                 JexThreadGetNormalPriority(), nullptr, workers, capacity,
                                 allocator) != nullptr) {
        stage = 3;
        if (JexSharedPtrConstruct(handle, executor, allocator, &Deleter) != nullptr)
          return handle;
      }
    }
  }
  JEX_LOG_ERROR(ZelkaApiGetLogCategory_(), "Failed to construct the executor");
  switch (stage) {
    case 3: JexThreadPoolDestruct(&executor->workQueue); [[fallthrough]];
    case 2: JexConditionDestruct(&executor->slotFreed); [[fallthrough]];
    case 1: JexCriticalSectionDestruct(&executor->slotLock); [[fallthrough]];
    default: break;
  }
  JexAllocatorDeallocate(allocator, executor, sizeof(ZelkaExecutor));
  JexSharedPtrConstructDefault(handle);
  return nullptr;
}

bool ZelkaExecutorIsCurrent(const ZelkaExecutor* executor) {
  return executor != nullptr && t_running == executor;
}

bool ZelkaExecutorPost(ZelkaExecutor* executor, ZelkaExecutorFunction function,
                       const JexProperties* properties) {
  if (executor == nullptr) return false;
  Job* job = MakeJob(executor, function, properties);
  if (job == nullptr) return false;
  bool self = ZelkaExecutorIsCurrent(executor);
  if (Queue(executor, job, !self)) return true;
  if (self)
    JEX_LOG_WARNING(ZelkaApiGetLogCategory_(), "A job's post to its own full executor was dropped");
  return false;
}

bool ZelkaExecutorTryPost(ZelkaExecutor* executor, ZelkaExecutorFunction function,
                          const JexProperties* properties) {
  if (executor == nullptr) return false;
  Job* job = MakeJob(executor, function, properties);
  return job != nullptr && Queue(executor, job, false);
}

bool ZelkaExecutorPostGated(ZelkaExecutor* executor, JexCriticalSection* lock, const bool* stopped,
                            ZelkaExecutorFunction function, const JexProperties* properties) {
  if (executor == nullptr) return false;
  bool portal = properties != nullptr &&
                JexPropertiesGetValue(const_cast<JexProperties*>(properties), "portalService") !=
                    nullptr;
  Job* job = MakeJob(executor, function, properties);
  if (job == nullptr) return false;
  for (;;) {
    JexCriticalSectionEnter(lock);
    bool refused = *stopped && !portal;
    bool queued = !refused && QueueKeep(executor, job, false);
    JexCriticalSectionLeave(lock);
    if (queued) return true;
    if (refused || Stopping(executor)) break;
    if (ZelkaExecutorIsCurrent(executor)) {
      JEX_LOG_WARNING(ZelkaApiGetLogCategory_(),
                      "A job's post to its own full executor was dropped");
      break;
    }
    if (!WaitForSlot(executor)) break;
  }
  FreeJob(job);
  return false;
}
