// A lock held by a test on a thread of its own, to hold back what waits
// for it (a manager's thread that cannot report while its list is locked).
//
//   jextest::HeldLock held(&manager->lock);  // ... held.Release();
#ifndef TESTS_COMMON_HELDLOCK_H
#define TESTS_COMMON_HELDLOCK_H

#include <condition_variable>
#include <mutex>
#include <thread>

#include "jex/os/jexmutex.h"

namespace jextest {

// Holds a lock on a thread of its own until Release(): the holder takes no
// other lock, so holding it adds no lock order.
class HeldLock {
 public:
  explicit HeldLock(JexCriticalSection* lock)
      : thread_([this, lock] {
          JexCriticalSectionEnter(lock);
          std::unique_lock<std::mutex> hold(mutex_);
          held_ = true;
          changed_.notify_all();
          changed_.wait(hold, [this] { return released_; });
          JexCriticalSectionLeave(lock);
        }) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [this] { return held_; });
  }
  ~HeldLock() { Release(); }
  void Release() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      released_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
  std::thread thread_;  // last: it uses the members above
};

}  // namespace jextest

#endif
