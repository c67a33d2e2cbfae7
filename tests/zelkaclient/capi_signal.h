/* For the plain C99 applications of libZelkaClient: a count that a
 * library thread raises from a callback and the application's thread waits
 * for, under a mutex and a condition variable (a flag polled in a loop is a
 * data race even when volatile). What the callback writes before it raises
 * the count is seen by the thread that the wait returns to. The including
 * file defines _POSIX_C_SOURCE 200809L before its first system header. */
#ifndef TESTS_ZELKACLIENT_CAPI_SIGNAL_H
#define TESTS_ZELKACLIENT_CAPI_SIGNAL_H

#include <pthread.h>
#include <time.h>

typedef struct {
  pthread_mutex_t mutex;
  pthread_cond_t raised;
  long count;
} CapiSignal;

#define CAPI_SIGNAL_INITIALIZER {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0}

/* Adds n to the count and wakes the waiter. */
static void CapiSignalRaise(CapiSignal* s, long n) {
  pthread_mutex_lock(&s->mutex);
  s->count += n;
  pthread_cond_broadcast(&s->raised);
  pthread_mutex_unlock(&s->mutex);
}

/* Waits at most `seconds` for a count other than 0; the count then (0
 * after the time). */
static long CapiSignalWait(CapiSignal* s, int seconds) {
  struct timespec end;
  long count;
  clock_gettime(CLOCK_REALTIME, &end);
  end.tv_sec += seconds;
  pthread_mutex_lock(&s->mutex);
  while (s->count == 0 && pthread_cond_timedwait(&s->raised, &s->mutex, &end) == 0) {
  }
  count = s->count;
  pthread_mutex_unlock(&s->mutex);
  return count;
}

#endif
