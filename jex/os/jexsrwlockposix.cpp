// The slim reader/writer lock on POSIX: a reader-preferring pthread rwlock.
#include <pthread.h>

#include "jex/os/jexmutex_impl.h"
#include "jex/os/jexsrwlock.h"

static_assert(sizeof(pthread_rwlock_t) <= sizeof(((JexSrwLock*)nullptr)->platform),
              "reader/writer lock storage too small");
static_assert(alignof(pthread_rwlock_t) <= 8, "reader/writer lock storage misaligned");

static pthread_rwlock_t* RwLock_(JexSrwLock* lock) {
  return reinterpret_cast<pthread_rwlock_t*>(lock->platform);
}

JexSrwLock* JexSrwLockConstruct(JexSrwLock* lock) {
  if (lock == nullptr) return nullptr;
  pthread_rwlockattr_t attributes;
  if (pthread_rwlockattr_init(&attributes) != 0) return nullptr;
  // A writer-preferring lock would block a thread's second shared hold
  // behind a waiting writer that itself waits for the first hold: deadlock.
  int error = pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_READER_NP);
  if (error == 0) error = pthread_rwlock_init(RwLock_(lock), &attributes);
  pthread_rwlockattr_destroy(&attributes);
  if (error != 0) {
    JEX_LOG_ERROR(JexMutexGetLogCategory_(), "pthread_rwlock_init failed (error=%d)", error);
    return nullptr;
  }
  return lock;
}

void JexSrwLockDestruct(JexSrwLock* lock) {
  if (lock != nullptr) pthread_rwlock_destroy(RwLock_(lock));
}

void JexSrwLockAcquireShared(JexSrwLock* lock) { pthread_rwlock_rdlock(RwLock_(lock)); }
void JexSrwLockReleaseShared(JexSrwLock* lock) { pthread_rwlock_unlock(RwLock_(lock)); }
void JexSrwLockAcquireExclusive(JexSrwLock* lock) { pthread_rwlock_wrlock(RwLock_(lock)); }
void JexSrwLockReleaseExclusive(JexSrwLock* lock) { pthread_rwlock_unlock(RwLock_(lock)); }
