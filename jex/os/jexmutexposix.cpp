// Critical sections on POSIX: recursive pthread mutexes.
#include <pthread.h>

#include "jex/os/jexmutex.h"
#include "jex/os/jexmutex_impl.h"

static_assert(sizeof(pthread_mutex_t) <= sizeof(((JexCriticalSection*)nullptr)->platform),
              "critical section storage too small");
static_assert(alignof(pthread_mutex_t) <= 8, "critical section storage misaligned");

static pthread_mutex_t* Mutex_(JexCriticalSection* section) {
  return reinterpret_cast<pthread_mutex_t*>(section->platform);
}

JexCriticalSection* JexCriticalSectionConstruct(JexCriticalSection* section) {
  if (section == nullptr) return nullptr;
  pthread_mutexattr_t attributes;
  if (pthread_mutexattr_init(&attributes) != 0) return nullptr;
  int error = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  if (error == 0) error = pthread_mutex_init(Mutex_(section), &attributes);
  pthread_mutexattr_destroy(&attributes);
  if (error != 0) {
    JEX_LOG_ERROR(JexMutexGetLogCategory_(), "pthread_mutex_init failed (error=%d)", error);
    return nullptr;
  }
  section->depth = 0;
  section->reserved = 0;
  return section;
}

void JexCriticalSectionDestruct(JexCriticalSection* section) {
  if (section == nullptr) return;
  pthread_mutex_destroy(Mutex_(section));
}

void JexCriticalSectionEnter(JexCriticalSection* section) {
  pthread_mutex_lock(Mutex_(section));
  ++section->depth;
}

bool JexCriticalSectionTryEnter(JexCriticalSection* section) {
  if (pthread_mutex_trylock(Mutex_(section)) != 0) return false;
  ++section->depth;
  return true;
}

void JexCriticalSectionLeave(JexCriticalSection* section) {
  --section->depth;
  pthread_mutex_unlock(Mutex_(section));
}
