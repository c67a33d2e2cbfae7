// The JexMutex module and the time-out arithmetic of the blocking waits.
#include "jex/os/jexmutex.h"

#include <atomic>

#include "jex/os/jexmutex_impl.h"
#include "jex/os/jextime.h"

// Holds the log category shared by the blocking primitives and turns nanosecond waits into the
// milliseconds they pass to the system. Relaxed access is enough for the category, because no
// other data is published through it.
static std::atomic<JexLogCategory> g_mutexCategory{JEX_LOGCATEGORY_INVALID};

JexLogCategory JexMutexGetLogCategory_(void) {
  return g_mutexCategory.load(std::memory_order_relaxed);
}

bool JexMutexInitialize(void) {
  JexLogCategory category =
      JexLogRegisterCategory("JexMutex", "Mutexes, semaphores, and condition variables");
  if (category == JEX_LOGCATEGORY_INVALID) return false;
  g_mutexCategory.store(category, std::memory_order_relaxed);
  return true;
}

void JexMutexUninitialize(void) {
  g_mutexCategory.store(JEX_LOGCATEGORY_INVALID, std::memory_order_relaxed);
}

// 4,294,967,295 ms is the longest finite wait the framework hands on.
static const int64_t kLongestFiniteWait = INT64_C(4294967295000000);

// Rounding up keeps a wait from ending early: 1,500,000 ns becomes 2 ms, and 1 ns becomes 1 ms
// instead of a poll. The upper limit is tested before the addition, which therefore cannot
// overflow.
int64_t JexMutexTimeoutToMilliseconds_(int64_t nanoseconds) {
  if (nanoseconds <= 0) return 0;
  if (nanoseconds > kLongestFiniteWait) return -1;
  return (nanoseconds + JEX_TIME_NANOSECONDS_PER_MILLISECOND - 1) /
         JEX_TIME_NANOSECONDS_PER_MILLISECOND;
}

int64_t JexMutexDeadlineToMilliseconds_(int64_t monotonicNanoseconds) {
  // Tested before the clock is read: no limit and an immediate poll need no current time.
  if (monotonicNanoseconds == JEX_TIME_INFINITE) return -1;
  if (monotonicNanoseconds == 0) return 0;
  JexTime now = JexTimeGetCurrentMonotonicTime();
  if (monotonicNanoseconds <= now) return 0;
  return JexMutexTimeoutToMilliseconds_(monotonicNanoseconds - now);
}
