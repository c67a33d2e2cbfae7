// Semaphores on POSIX: a count under a mutex, with a condition timed on
// CLOCK_MONOTONIC.
#include <errno.h>
#include <pthread.h>
#include <time.h>

#include "jex/os/jexmutex_impl.h"
#include "jex/os/jextimeposix_impl.h"
#include "jex/os/jexsemaphore.h"

namespace {
// Lives in the opaque bytes of JexSemaphore. The mutex guards the count from construction on;
// waiters sleep on the condition until a release raises the count above 0.
struct SemaphorePlatform {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
};
}  // namespace

static_assert(sizeof(SemaphorePlatform) <= sizeof(((JexSemaphore*)nullptr)->platform),
              "semaphore storage too small");
static_assert(alignof(SemaphorePlatform) <= 8, "semaphore storage misaligned");

static SemaphorePlatform* Platform_(JexSemaphore* semaphore) {
  return reinterpret_cast<SemaphorePlatform*>(semaphore->platform);
}

JexSemaphore* JexSemaphoreConstructWithCount(JexSemaphore* semaphore, int64_t initialCount,
                                             int64_t maximumCount) {
  if (semaphore == nullptr || maximumCount < 1 || initialCount < 0 || initialCount > maximumCount) {
    JEX_LOG_ERROR(JexMutexGetLogCategory_(), "invalid semaphore counts (initial=%lld, max=%lld)",
                  (long long)initialCount, (long long)maximumCount);
    return nullptr;
  }
  SemaphorePlatform* p = Platform_(semaphore);
  int error = pthread_mutex_init(&p->mutex, nullptr);
  if (error != 0) {
    JEX_LOG_ERROR(JexMutexGetLogCategory_(), "pthread_mutex_init failed (error=%d)", error);
    return nullptr;
  }
  // A condition times its waits on the wall clock by default; with the monotonic clock, setting
  // the system time neither shortens nor stretches a time-out.
  pthread_condattr_t attributes;
  error = pthread_condattr_init(&attributes);
  if (error == 0) {
    error = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    if (error == 0) error = pthread_cond_init(&p->cond, &attributes);
    pthread_condattr_destroy(&attributes);
  }
  if (error != 0) {
    JEX_LOG_ERROR(JexMutexGetLogCategory_(), "pthread_cond_init failed (error=%d)", error);
    // The mutex already exists here, so it is undone before the failure is reported.
    pthread_mutex_destroy(&p->mutex);
    return nullptr;
  }
  semaphore->count = initialCount;
  semaphore->maximum = maximumCount;
  return semaphore;
}

JexSemaphore* JexSemaphoreConstruct(JexSemaphore* semaphore) {
  return JexSemaphoreConstructWithCount(semaphore, 0, 1);
}

void JexSemaphoreDestruct(JexSemaphore* semaphore) {
  if (semaphore == nullptr) return;
  SemaphorePlatform* p = Platform_(semaphore);
  pthread_cond_destroy(&p->cond);
  pthread_mutex_destroy(&p->mutex);
}

// Negative milliseconds wait without limit, 0 polls, and a positive value bounds the wait.
bool JexSemaphoreWaitMilliseconds_(JexSemaphore* semaphore, int64_t milliseconds) {
  SemaphorePlatform* p = Platform_(semaphore);
  pthread_mutex_lock(&p->mutex);
  if (semaphore->count == 0 && milliseconds != 0) {
    if (milliseconds < 0) {
      while (semaphore->count == 0) pthread_cond_wait(&p->cond, &p->mutex);
    } else {
      // The deadline is fixed once, before the loop, so a wake-up that finds the count at 0 again
      // goes back to sleep for the remaining time only.
      struct timespec deadline = JexMonotonicDeadlineAfterMilliseconds_(milliseconds);
      while (semaphore->count == 0) {
        if (pthread_cond_timedwait(&p->cond, &p->mutex, &deadline) == ETIMEDOUT) break;
      }
    }
  }
  // The count decides, not the reason the wait ended: a release that lands just as the time runs
  // out is still taken.
  bool signalled = semaphore->count > 0;
  if (signalled) --semaphore->count;
  pthread_mutex_unlock(&p->mutex);
  return signalled;
}

bool JexSemaphoreRelease(JexSemaphore* semaphore) {
  SemaphorePlatform* p = Platform_(semaphore);
  pthread_mutex_lock(&p->mutex);
  // At the maximum the release is dropped: with maximum 1, three releases before a wait leave the
  // count at 1.
  if (semaphore->count < semaphore->maximum) {
    ++semaphore->count;
    // One unit was added, so waking one waiter is enough.
    pthread_cond_signal(&p->cond);
  }
  pthread_mutex_unlock(&p->mutex);
  return true;
}
