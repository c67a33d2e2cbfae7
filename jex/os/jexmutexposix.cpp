// Critical sections on POSIX: a plain pthread mutex taken by the first
// enter, with the owner's tag and the depth kept beside it for the nested
// enters.
#include <pthread.h>

#include <atomic>

#include "jex/os/jexmutex.h"
#include "jex/os/jexmutex_impl.h"

static_assert(sizeof(pthread_mutex_t) <= sizeof(((JexCriticalSection*)nullptr)->platform),
              "critical section storage too small");
static_assert(alignof(pthread_mutex_t) <= 8, "critical section storage misaligned");
static_assert(std::atomic_ref<uint32_t>::required_alignment <= alignof(uint32_t),
              "owner tag cannot be read atomically in place");

static pthread_mutex_t* Mutex_(JexCriticalSection* section) {
  return reinterpret_cast<pthread_mutex_t*>(section->platform);
}

// Each thread's tag: a number of its own, never 0, handed out on its first
// enter. Tags are not reused while the process runs (2^32 - 1 threads).
static std::atomic<uint32_t> g_lastTag{0};
static thread_local uint32_t t_tag = 0;

static uint32_t Self_() {
  uint32_t tag = t_tag;
  if (tag == 0) {
    do tag = g_lastTag.fetch_add(1, std::memory_order_relaxed) + 1;
    while (tag == 0);
    t_tag = tag;
  }
  return tag;
}

// Only the owner writes its own tag, and clears it before it unlocks, so a
// thread that reads its own tag holds the section; a relaxed read suffices.
static std::atomic_ref<uint32_t> Owner_(JexCriticalSection* section) {
  return std::atomic_ref<uint32_t>(section->owner);
}

JexCriticalSection* JexCriticalSectionConstruct(JexCriticalSection* section) {
  if (section == nullptr) return nullptr;
  int error = pthread_mutex_init(Mutex_(section), nullptr);
  if (error != 0) {
    JEX_LOG_ERROR(JexMutexGetLogCategory_(), "pthread_mutex_init failed (error=%d)", error);
    return nullptr;
  }
  section->depth = 0;
  section->owner = 0;
  return section;
}

void JexCriticalSectionDestruct(JexCriticalSection* section) {
  if (section == nullptr) return;
  pthread_mutex_destroy(Mutex_(section));
}

void JexCriticalSectionEnter(JexCriticalSection* section) {
  uint32_t self = Self_();
  if (Owner_(section).load(std::memory_order_relaxed) == self) {
    ++section->depth;
    return;
  }
  pthread_mutex_lock(Mutex_(section));
  Owner_(section).store(self, std::memory_order_relaxed);
  section->depth = 1;
}

bool JexCriticalSectionTryEnter(JexCriticalSection* section) {
  uint32_t self = Self_();
  if (Owner_(section).load(std::memory_order_relaxed) == self) {
    ++section->depth;
    return true;
  }
  if (pthread_mutex_trylock(Mutex_(section)) != 0) return false;
  Owner_(section).store(self, std::memory_order_relaxed);
  section->depth = 1;
  return true;
}

void JexCriticalSectionLeave(JexCriticalSection* section) {
  if (Owner_(section).load(std::memory_order_relaxed) != Self_()) {
    static std::atomic<bool> told{false};
    if (!told.exchange(true, std::memory_order_relaxed))
      JEX_LOG_ERROR(JexMutexGetLogCategory_(),
                    "critical section %p left by a thread not holding it (told once)",
                    (void*)section);
    return;
  }
  if (--section->depth > 0) return;
  Owner_(section).store(0, std::memory_order_relaxed);
  pthread_mutex_unlock(Mutex_(section));
}

// For the condition wait: gives up every hold (the caller holds the
// section) and returns the depth to restore.
int32_t JexCriticalSectionRelinquish_(JexCriticalSection* section) {
  int32_t depth = section->depth;
  section->depth = 0;
  Owner_(section).store(0, std::memory_order_relaxed);
  return depth;
}

void JexCriticalSectionReclaim_(JexCriticalSection* section, int32_t depth) {
  Owner_(section).store(Self_(), std::memory_order_relaxed);
  section->depth = depth;
}

bool JexCriticalSectionIsHeld_(JexCriticalSection* section) {
  return Owner_(section).load(std::memory_order_relaxed) == Self_() && section->depth > 0;
}
