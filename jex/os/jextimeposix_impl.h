// POSIX time helpers shared by the blocking primitives.
#ifndef JEX_OS_JEXTIMEPOSIX_IMPL_H
#define JEX_OS_JEXTIMEPOSIX_IMPL_H

#include <stdint.h>
#include <time.h>

// The CLOCK_MONOTONIC instant that lies the given milliseconds from now, for
// pthread_cond_timedwait on a monotonic condition and clock_nanosleep.
inline struct timespec JexMonotonicDeadlineAfterMilliseconds_(int64_t milliseconds) {
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += (time_t)(milliseconds / 1000);
  deadline.tv_nsec += (long)(milliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_nsec -= 1000000000L;
    ++deadline.tv_sec;
  }
  return deadline;
}

#endif
