// The portable half of conditions: the diagnostic waiter count and log.
#include "jex/os/jexcondition.h"

#include <atomic>

#include "jex/os/jexmutex_impl.h"

// Waiters change the count with the lock held, so a reader that holds the
// lock sees it exactly (the queue skips notifies nobody waits for). Other
// notifiers need not hold the lock, so the count is read and changed with
// relaxed atomic operations.
static int32_t WaiterCountHint_(JexCondition* condition) {
  return std::atomic_ref<int32_t>(condition->waiterCount).load(std::memory_order_relaxed);
}

static void WaiterCountAdd_(JexCondition* condition, int32_t delta) {
  std::atomic_ref<int32_t>(condition->waiterCount).fetch_add(delta, std::memory_order_relaxed);
}

void JexConditionWait(JexCondition* condition) {
  JEX_LOG_DEBUG(JexMutexGetLogCategory_(), "x=%p, waiterCount=%d", (void*)condition,
                WaiterCountHint_(condition));
  WaiterCountAdd_(condition, 1);
  JexConditionSleep_(condition);
  WaiterCountAdd_(condition, -1);
}

void JexConditionNotify(JexCondition* condition) {
  JEX_LOG_DEBUG(JexMutexGetLogCategory_(), "x=%p, waiterCount=%d", (void*)condition,
                WaiterCountHint_(condition));
  JexConditionWake_(condition);
}

void JexConditionNotifyAll(JexCondition* condition) {
  JEX_LOG_DEBUG(JexMutexGetLogCategory_(), "x=%p, waiterCount=%d", (void*)condition,
                WaiterCountHint_(condition));
  JexConditionWakeAll_(condition);
}
