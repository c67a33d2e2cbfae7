// "Execute Async" executors: single-worker work queues that run jobs handed
// to them by other threads, in order, each with a private copy of the
// property set that carries its values.
//
// Ownership: an executor is held through a JexSharedPtr handle; the handle's
// deleter stops the worker after the jobs already queued (jobs queued behind
// the stop are dropped unrun) and frees the object. A job receives its
// property set for the duration of the call only.
//
// Threads: any thread may post. A job runs on the worker, never under a lock
// of the executor. A job may post to its own executor: when the queue is
// full such a post fails instead of waiting for the very worker that would
// have to empty it. The last handle may be released on the worker itself:
// the worker cannot join itself, so the rest of the stop is handed to a
// clean-up thread, which ZelkaExecutorJoinCleanUps joins later.
#ifndef JEX_ZELKACLIENT_CORE_ZELKAEXECUTOR_H
#define JEX_ZELKACLIENT_CORE_ZELKAEXECUTOR_H

#include "jex/os/jexcondition.h"
#include "jex/os/jexproperties.h"
#include "jex/os/jexsharedptr.h"
#include "jex/os/jexthreadpool.h"

typedef void (*ZelkaExecutorFunction)(JexProperties* properties);

struct ZelkaExecutor {
  JexAllocator* allocator;
  JexThreadPool workQueue;  // "Execute Async", normal priority
  bool reserved;            // cleared at construction; nothing reads it
  // Posters that must not wait inside the queue (because they hold a lock)
  // wait here for a free slot; the worker signals each item it takes.
  JexCriticalSection slotLock;
  JexCondition slotFreed;
  bool closing;  // under slotLock: the worker is being stopped
};

// Builds the executor behind `handle` with `workers` workers and a queue of
// `capacity` items. Null, with the handle empty, when anything fails.
JexSharedPtr* ZelkaExecutorConstruct(JexSharedPtr* handle, JexSizeT workers, JexSizeT capacity,
                                     JexAllocator* allocator);
// Queues a job with a deep copy of `properties` (null: an empty set).
// Waits while the queue is full, except on the executor's own worker, where
// a full queue fails the post. False (the job dropped) when the copy fails
// or the executor is stopping.
bool ZelkaExecutorPost(ZelkaExecutor* executor, ZelkaExecutorFunction function,
                       const JexProperties* properties);
// As Post, but false at once when the queue is full: for threads that must
// never block (audio capture).
bool ZelkaExecutorTryPost(ZelkaExecutor* executor, ZelkaExecutorFunction function,
                          const JexProperties* properties);
// Posts through a gate: under `lock`, refuses the job when `*stopped` is set
// and the set has no key "portalService", otherwise queues it without
// waiting. When the queue is full the lock is released, the caller waits for
// a free slot outside it and the test is made again, so no post is queued
// after `*stopped` was set under the lock and no post waits holding it. On
// the executor's own worker a full queue fails the post.
bool ZelkaExecutorPostGated(ZelkaExecutor* executor, JexCriticalSection* lock, const bool* stopped,
                            ZelkaExecutorFunction function, const JexProperties* properties);
// True on a worker thread of this executor, while it runs a job.
bool ZelkaExecutorIsCurrent(const ZelkaExecutor* executor);
// Hands the strong reference in handle (left null) to a clean-up thread
// that releases it: for a thread that holds the last reference to an object
// whose destruction must not run there (inside a log sink, on a worker the
// destruction joins). False, with the reference left to the process and the
// failure logged, when no thread can be started.
bool ZelkaExecutorReleaseOnCleanUpThread(JexSharedPtr* handle);
// Runs function(data) on a clean-up thread: for a destruction that would
// wait for something the calling thread holds. False, with nothing run and
// the failure logged, when no thread can be started.
bool ZelkaExecutorRunOnCleanUpThread(void (*function)(void*), void* data);
// Releases a temporary reference taken on such a thread (a worker, a timer
// lane, a device's or the interface manager's thread): in place unless it is
// the last one, which goes to a clean-up thread.
void ZelkaExecutorReleaseAway(JexSharedPtr* handle);
// Releases a reference a relay held for the length of a callback, which
// the application may have let go of meanwhile (inside the callback or
// from another thread): on one of the library's threads as
// ZelkaExecutorReleaseAway does, on any other thread (the application's
// own, inside one of its calls) in place.
void ZelkaExecutorReleaseHeld(JexSharedPtr* handle);
// An object behind a weak reference, held by a callback on one of the
// library's threads for the call (object null when it is gone). A last
// reference is handed to the clean-up thread: the object's destruction
// may join the very thread (a capture, worker, send or timer thread).
template <typename Object>
struct ZelkaExecutorHeld {
  JexSharedVoidPtr handle;
  Object* object = nullptr;
  explicit ZelkaExecutorHeld(const JexWeakVoidPtr* weak) {
    if (weak != nullptr && JexSharedVoidPtrConstructFromWeakPtr(&handle, weak) != nullptr)
      object = static_cast<Object*>(JexSharedVoidPtrGet(&handle));
    else
      JexSharedVoidPtrConstructDefault(&handle);
  }
  ~ZelkaExecutorHeld() {
    if (object != nullptr && !JexSharedPtrReleaseUnlessLast(&handle))
      ZelkaExecutorReleaseOnCleanUpThread(&handle);
    else if (object == nullptr)
      JexSharedVoidPtrDestruct(&handle);
  }
  ZelkaExecutorHeld(const ZelkaExecutorHeld&) = delete;
  ZelkaExecutorHeld& operator=(const ZelkaExecutorHeld&) = delete;
};

// Joins the clean-up threads that finished stopping executors released on
// their own worker. Called by the library's stop and by every construction;
// `wait` also waits for those still running. Returns how many it joined.
JexSizeT ZelkaExecutorJoinCleanUps(bool wait);

#endif
