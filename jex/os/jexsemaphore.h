// Counting semaphores with nanosecond time-outs.
#ifndef JEX_OS_JEXSEMAPHORE_H
#define JEX_OS_JEXSEMAPHORE_H

#include "jex/os/jextypes.h"

// A count and its maximum, guarded by a lock, with a condition timed on the
// monotonic clock; all in opaque storage.
struct JexSemaphore {
  alignas(8) unsigned char platform[40 + 48];
  int64_t count;
  int64_t maximum;
};

// Count 0, maximum 1: several releases before a wait let one wait through.
JexSemaphore* JexSemaphoreConstruct(JexSemaphore* semaphore);
// Given initial count (0 .. maximum) and maximum (at least 1); null when
// the values are out of range or the operating system refuses.
JexSemaphore* JexSemaphoreConstructWithCount(JexSemaphore* semaphore, int64_t initialCount,
                                             int64_t maximumCount);
// No thread may be waiting.
void JexSemaphoreDestruct(JexSemaphore* semaphore);

// Waits until the count is above 0 and takes one. The time is rounded up to
// whole milliseconds; 0 or less polls; above 4,294,967,295,000,000
// nanoseconds waits without limit. True when a count was taken.
bool JexSemaphoreWaitTimeout(JexSemaphore* semaphore, int64_t nanoseconds);
// As WaitTimeout until an absolute time of JexTimeGetCurrentMonotonicTime.
// INT64_MAX waits without limit; 0 or a time already past polls.
bool JexSemaphoreWaitUntil(JexSemaphore* semaphore, int64_t monotonicNanoseconds);
// Adds 1 unless the count is at its maximum; always true.
bool JexSemaphoreRelease(JexSemaphore* semaphore);

#endif
