// Gates for ordering events between threads in the lock, queue and thread
// tests, without relying on sleeps: spin (yielding) until a state is
// reached, with a generous bound so that a broken primitive fails the test
// instead of hanging it.
#ifndef TESTS_OS_LOCKGATES_H
#define TESTS_OS_LOCKGATES_H

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "jex/os/jexcondition.h"

template <typename Predicate>
inline bool JexTestSpinUntil(Predicate predicate) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > limit) {
      ADD_FAILURE() << "state not reached";
      return false;
    }
    std::this_thread::yield();
  }
  return true;
}

// True once `count` threads sleep on the condition. The count rises under
// the condition's lock just before the sleep releases it, so a thread that
// takes the lock after this returns finds the waiters truly asleep.
inline bool JexTestWaitForWaiters(JexCondition* condition, int32_t count) {
  return JexTestSpinUntil(
      [&] { return std::atomic_ref<int32_t>(condition->waiterCount).load() >= count; });
}

#endif
