// The process-wide log listener sink and the relays' code mappings.
#include "jex/zelkaclient/core/zelkalisteners.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "jex/zelkaclient/core/zelkalog.h"

namespace {

const uint32_t kWriter = 0x80000000u;

// The read holds of this thread, per lock (a thread is inside few relays at
// once; a deeper nesting is counted in the last slot's overflow).
struct Holds_ {
  static const int kSlots = 8;
  const ZelkaListenerLock* lock[kSlots];
  uint32_t count[kSlots];
  int used;
};
thread_local Holds_ t_holds = {};

uint32_t* HoldsOf_(const ZelkaListenerLock* lock, bool add) {
  Holds_& h = t_holds;
  for (int i = 0; i < h.used; ++i)
    if (h.lock[i] == lock) return &h.count[i];
  if (!add) return nullptr;
  for (int i = 0; i < h.used; ++i)
    if (h.count[i] == 0) {
      h.lock[i] = lock;
      return &h.count[i];
    }
  if (h.used == Holds_::kSlots) return nullptr;
  h.lock[h.used] = lock;
  h.count[h.used] = 0;
  return &h.count[h.used++];
}

}  // namespace

bool ZelkaListenerLockTryRead(ZelkaListenerLock* lock) {
  uint32_t* mine = HoldsOf_(lock, true);
  if (mine == nullptr) return false;  // too deep a nesting: the event is dropped
  if ((lock->state.fetch_add(1, std::memory_order_acquire) & kWriter) != 0) {
    lock->state.fetch_sub(1, std::memory_order_release);
    return false;
  }
  ++*mine;
  return true;
}

void ZelkaListenerLockReadUnlock(ZelkaListenerLock* lock) {
  uint32_t* mine = HoldsOf_(lock, false);
  if (mine != nullptr && *mine > 0) --*mine;
  lock->state.fetch_sub(1, std::memory_order_release);
}

void ZelkaListenerLockWrite(ZelkaListenerLock* lock) {
  void* self = &t_holds;
  if (lock->writerThread.load(std::memory_order_acquire) == self) {
    ++lock->writerDepth;  // re-entered by its holder
    return;
  }
  // A reader that must wait for another writer lends its read holds while
  // it waits: that writer may be waiting for exactly these holds to go.
  const uint32_t* mine = HoldsOf_(lock, false);
  const uint32_t lent = mine != nullptr ? *mine : 0;
  int32_t expected = 0;
  if (!lock->writer.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
    if (lent > 0) lock->state.fetch_sub(lent, std::memory_order_release);
    do {
      expected = 0;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    } while (!lock->writer.compare_exchange_weak(expected, 1, std::memory_order_acquire));
    if (lent > 0) lock->state.fetch_add(lent, std::memory_order_acquire);
  }
  lock->writerThread.store(self, std::memory_order_release);
  lock->writerDepth = 1;
  lock->state.fetch_or(kWriter, std::memory_order_acq_rel);
  if (lent > 0) return;  // a reader itself: waits for nobody
  while ((lock->state.load(std::memory_order_acquire) & ~kWriter) != 0)
    std::this_thread::sleep_for(std::chrono::microseconds(50));
}

void ZelkaListenerLockWriteUnlock(ZelkaListenerLock* lock) {
  if (--lock->writerDepth > 0) return;
  lock->writerThread.store(nullptr, std::memory_order_release);
  lock->state.fetch_and(~kWriter, std::memory_order_acq_rel);
  lock->writer.store(0, std::memory_order_release);
}

namespace {

struct LogListener_ {
  std::mutex startStop;  // serialises start and stop
  ZelkaListenerLock lock;  // read by the relays, written by start and stop
  ZelkaLogListenerFunc callback = nullptr;
  void* context = nullptr;
  std::atomic<const void*> owner{nullptr};
};

LogListener_& ListenersState_() {
  static LogListener_* state = new LogListener_;  // relays may run until the process ends
  return *state;
}

// Set while this thread is inside the owner's callback.
thread_local bool t_inLogRelay = false;

void Relay_(JexLogSink*, const JexLogRecord* record) {
  if (t_inLogRelay) return;  // logged by the callback itself: not handed back to it
  LogListener_& s = ListenersState_();
  if (!ZelkaListenerLockTryRead(&s.lock)) return;
  if (s.callback != nullptr) {
    t_inLogRelay = true;
    s.callback(s.context, record);
    t_inLogRelay = false;
  }
  ZelkaListenerLockReadUnlock(&s.lock);
}

}  // namespace

bool ZelkaClientLogListenerSinkStart(ZelkaLogListenerFunc callback, void* context,
                                     const char* filter, const void* owner) {
  LogListener_& s = ListenersState_();
  std::lock_guard<std::mutex> guard(s.startStop);
  if (s.owner.load() != nullptr) return true;
  if (callback == nullptr || owner == nullptr) return false;
  ZelkaListenerLockWrite(&s.lock);
  s.callback = callback;
  s.context = context;
  ZelkaListenerLockWriteUnlock(&s.lock);
  if (!ZelkaLogStartFeedback(&Relay_, nullptr, "warning") ||
      (filter != nullptr && filter[0] != 0 && !ZelkaLogSetFeedbackFilter(filter))) {
    ZelkaLogStopFeedback();
    ZelkaListenerLockWrite(&s.lock);
    s.callback = nullptr;
    s.context = nullptr;
    ZelkaListenerLockWriteUnlock(&s.lock);
    return false;
  }
  s.owner.store(owner);
  return true;
}

void ZelkaClientLogListenerSinkStop(const void* owner) {
  LogListener_& s = ListenersState_();
  std::lock_guard<std::mutex> guard(s.startStop);
  if (owner == nullptr || s.owner.load() != owner) return;
  ZelkaLogStopFeedback();
  // waits for relays running on other threads; one running on this thread
  // (a callback that unregisters) does not make it wait for itself
  ZelkaListenerLockWrite(&s.lock);
  s.callback = nullptr;
  s.context = nullptr;
  ZelkaListenerLockWriteUnlock(&s.lock);
  s.owner.store(nullptr);
}

const void* ZelkaClientLogListenerSinkGetOwner(void) { return ListenersState_().owner.load(); }

int32_t ZelkaListenerMapCameraEffectError(int32_t code) {
  if (code == 8) return 7;
  if (code > 9) return 10;
  return code;
}

int32_t ZelkaListenerMapReason(int32_t reason, int32_t count, int32_t unknownError) {
  return reason >= 0 && reason < count ? reason : unknownError;
}
