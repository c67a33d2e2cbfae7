// The clocks on POSIX: CLOCK_MONOTONIC, CLOCK_REALTIME and the calling
// thread's CLOCK_THREAD_CPUTIME_ID.
#include <time.h>

#include "jex/os/jexthreadcputime.h"
#include "jex/os/jextime.h"
#include "jex/os/jextime_impl.h"

// Reads the POSIX clocks and folds each timespec into one signed 64-bit count of nanoseconds.
JexTime JexTimeGetSystemMonotonicTime_(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (JexTime)ts.tv_sec * JEX_TIME_NANOSECONDS_PER_SECOND + ts.tv_nsec;
}

bool JexTimeCheckSystemClock_(void) {
  struct timespec ts;
  // Checks the same reading that JexTimeGetSystemMonotonicTime_ later makes without looking at the
  // result.
  return clock_getres(CLOCK_MONOTONIC, &ts) == 0 && clock_gettime(CLOCK_MONOTONIC, &ts) == 0;
}

JexTime JexTimeGetCurrentSystemTime(void) {
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
  return (JexTime)ts.tv_sec * JEX_TIME_NANOSECONDS_PER_SECOND + ts.tv_nsec;
}

JexTime JexTimeGetCurrentThreadCpuTime(void) {
  struct timespec ts;
  // A failure is -1 here, because 0 could be a genuine CPU time.
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return -1;
  return (JexTime)ts.tv_sec * JEX_TIME_NANOSECONDS_PER_SECOND + ts.tv_nsec;
}
