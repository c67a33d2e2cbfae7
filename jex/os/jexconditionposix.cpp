// Conditions on POSIX: a pthread condition over the critical section's
// mutex.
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

// The section's system lock is taken once however deep the owner's holds
// go, so the wait releases it whole: the holds are given up for the wait
// and taken back after it, the depth restored.
void JexConditionSleep_(JexCondition* condition) {
  JexCriticalSection* lock = condition->lock;
  if (!JexCriticalSectionIsHeld_(lock)) {
    JEX_LOG_ERROR(JexMutexGetLogCategory_(), "condition %p waited on without its lock held",
                  (void*)condition);
    return;
  }
  pthread_mutex_t* mutex = reinterpret_cast<pthread_mutex_t*>(lock->platform);
  int32_t depth = JexCriticalSectionRelinquish_(lock);
  pthread_cond_wait(Cond_(condition), mutex);
  JexCriticalSectionReclaim_(lock, depth);
}

void JexConditionWake_(JexCondition* condition) { pthread_cond_signal(Cond_(condition)); }

void JexConditionWakeAll_(JexCondition* condition) { pthread_cond_broadcast(Cond_(condition)); }
