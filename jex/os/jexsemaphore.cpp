// The portable half of semaphores: turning time-outs into waits.
#include "jex/os/jexsemaphore.h"

#include "jex/os/jexmutex_impl.h"

// Both waits reduce to one wait in milliseconds, where 0 polls and a negative value waits without
// limit; the conversions differ for relative and absolute times.
bool JexSemaphoreWaitTimeout(JexSemaphore* semaphore, int64_t nanoseconds) {
  return JexSemaphoreWaitMilliseconds_(semaphore, JexMutexTimeoutToMilliseconds_(nanoseconds));
}

bool JexSemaphoreWaitUntil(JexSemaphore* semaphore, int64_t monotonicNanoseconds) {
  return JexSemaphoreWaitMilliseconds_(semaphore,
                                       JexMutexDeadlineToMilliseconds_(monotonicNanoseconds));
}
