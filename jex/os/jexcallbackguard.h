// A guard that an owner closes once so that no callback of its own runs
// after it has stopped: callbacks enter and leave it, closing waits for the
// entries of other threads.
#ifndef JEX_OS_JEXCALLBACKGUARD_H
#define JEX_OS_JEXCALLBACKGUARD_H

#include "jex/os/jexallocator.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexsemaphore.h"
#include "jex/utils/jexhashmap.h"

#define JEX_CALLBACKGUARD_STATE_OPEN 0
#define JEX_CALLBACKGUARD_STATE_CLOSING 1
#define JEX_CALLBACKGUARD_STATE_CLOSED 2

// Threads inside a mode-1 guard at once that need no map node.
#define JEX_CALLBACKGUARD_SLOTS 4

// A thread inside a mode-1 guard; free with count 0.
struct JexCallbackGuardSlot {
  int32_t thread;
  int64_t count;
};

struct JexCallbackGuard {
  JexCriticalSection lock;
  JexSemaphore semaphore;                   // count 0, maximum 32768
  JexUnorderedMap<int32_t, void*> entries;  // thread id -> entry count
  // Mode 1: the threads inside, before the map takes the rest, so that
  // entering and leaving allocate nothing.
  JexCallbackGuardSlot slots[JEX_CALLBACKGUARD_SLOTS];
  int32_t state;
  int64_t total;          // entries of all threads
  int64_t closerEntries;  // the closing thread's own, when it began
  // 1 removes a thread's entry when its count returns to zero; 0 keeps its
  // map entry.
  int32_t mode;
};

// Null for a null guard or allocator, or when the semaphore or the map
// cannot be made.
JexCallbackGuard* JexCallbackGuardConstruct(JexCallbackGuard* guard, int32_t mode,
                                            JexAllocator* allocator);
void JexCallbackGuardDestruct(JexCallbackGuard* guard);
// Whether the caller may run its callback; never blocks.
bool JexCallbackGuardEnter(JexCallbackGuard* guard);
// After a successful Enter, on the same thread.
void JexCallbackGuardLeave(JexCallbackGuard* guard);
// False when already closing or closed. Otherwise waits until every other
// thread has left (the caller's own entries, when it closes from inside a
// callback, do not hold it up); afterwards every Enter fails for good.
bool JexCallbackGuardClose(JexCallbackGuard* guard);

#endif
