// Thread pools: work items {function, argument} taken from a bounded
// blocking queue by worker threads whose number can change while the pool
// runs.
#ifndef JEX_OS_JEXTHREADPOOL_H
#define JEX_OS_JEXTHREADPOOL_H

#include "jex/os/jexallocator.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexqueue.h"
#include "jex/utils/jexvector.h"

typedef void (*JexThreadPoolFunction)(void* argument);

// `lock` guards the counts and the slots; the queue has its own lock.
// Workers are named "<pool name>-<slot index>".
struct JexThreadPool {
  char* name;  // a copy from the pool's allocator
  JexCriticalSection lock;
  JexSizeT liveCount;      // workers currently owned
  JexSizeT targetCount;    // workers asked for
  JexQueue queue;          // work items and exit tokens
  JexVector<void*> slots;  // worker records by index; null when free
  int32_t priority;        // given to every worker
  JexAllocator* allocator;
  // Work items done, kept for the next ones (under `lock`, linked through
  // their argument words) so that a steady stream of work allocates nothing.
  // They live in blocks made as the depth of the work asks, each as large
  // as all before it, up to as many items as can be out at once (a full
  // queue and one on each worker); so a burst deeper than any before costs
  // one allocation, and a pool whose bursts reach a given depth has made at
  // most a handful of blocks for it.
  void* spareItems;
  JexSizeT spareCount;
  void* itemBlocks;    // JexThreadPoolItemBlock list, newest first
  JexSizeT itemCount;  // items in the blocks
};

// Starts threadCount workers; null, with everything undone, when one of
// them cannot be started. `attributes` is reserved (pass null).
JexThreadPool* JexThreadPoolConstruct(JexThreadPool* pool, const char* name, int32_t priority,
                                      void* attributes, JexSizeT threadCount,
                                      JexSizeT queueCapacity, JexAllocator* allocator);
// Lets the workers finish the items queued so far, joins them, and frees
// (without running) whatever is left in the queue.
void JexThreadPoolDestruct(JexThreadPool* pool);
// Queues the work, waiting while the queue is full. False for a null
// function, a pool without workers, or a stopped queue; the caller then
// keeps its argument.
bool JexThreadPoolExecute(JexThreadPool* pool, JexThreadPoolFunction function, void* argument);
// As Execute, but false at once when the queue is full.
bool JexThreadPoolTryExecute(JexThreadPool* pool, JexThreadPoolFunction function, void* argument);
JexSizeT JexThreadPoolGetThreadCount(JexThreadPool* pool);
// Grows by starting workers in free slots, or shrinks by queueing one exit
// token per surplus worker (behind the work already queued) and waiting for
// the workers that take them. Must not be called from a worker of the pool.
bool JexThreadPoolSetThreadCount(JexThreadPool* pool, JexSizeT count);

#endif
