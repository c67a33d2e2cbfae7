// Conditions on POSIX: a pthread condition over the critical section's
// recursive mutex.
#include <pthread.h>

#include "jex/os/jexcondition.h"
#include "jex/os/jexmutex_impl.h"

static_assert(sizeof(pthread_cond_t) <= sizeof(((JexCondition*)nullptr)->platform),
              "condition storage too small");
static_assert(alignof(pthread_cond_t) <= 8, "condition storage misaligned");

static pthread_cond_t* Cond_(JexCondition* condition) {
  return reinterpret_cast<pthread_cond_t*>(condition->platform);
}

JexCondition* JexConditionConstruct(JexCondition* condition, JexCriticalSection* lock) {
  if (condition == nullptr || lock == nullptr) return nullptr;
  pthread_condattr_t attributes;
  if (pthread_condattr_init(&attributes) != 0) return nullptr;
  int error = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  if (error == 0) error = pthread_cond_init(Cond_(condition), &attributes);
  pthread_condattr_destroy(&attributes);
  if (error != 0) {
    JEX_LOG_ERROR(JexMutexGetLogCategory_(), "pthread_cond_init failed (error=%d)", error);
    return nullptr;
  }
  condition->lock = lock;
  condition->waiterCount = 0;
  condition->reserved = 0;
  return condition;
}

void JexConditionDestruct(JexCondition* condition) {
  if (condition == nullptr) return;
  pthread_cond_destroy(Cond_(condition));
}

// A pthread condition wait releases a recursive mutex only once; a thread
// that holds the section several times would keep it locked and the
// notifier could never enter. The extra holds are therefore given up before
// the wait and taken back after it, and the depth is restored.
void JexConditionSleep_(JexCondition* condition) {
  JexCriticalSection* lock = condition->lock;
  pthread_mutex_t* mutex = reinterpret_cast<pthread_mutex_t*>(lock->platform);
  int32_t depth = lock->depth;
  if (depth <= 0) {
    JEX_LOG_ERROR(JexMutexGetLogCategory_(), "condition %p waited on without its lock held",
                  (void*)condition);
    return;
  }
  for (int32_t i = 1; i < depth; ++i) pthread_mutex_unlock(mutex);
  lock->depth = 0;
  pthread_cond_wait(Cond_(condition), mutex);
  lock->depth = depth;
  for (int32_t i = 1; i < depth; ++i) pthread_mutex_lock(mutex);
}

void JexConditionWake_(JexCondition* condition) { pthread_cond_signal(Cond_(condition)); }

void JexConditionWakeAll_(JexCondition* condition) { pthread_cond_broadcast(Cond_(condition)); }
