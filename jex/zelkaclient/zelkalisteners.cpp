// The process-wide log listener sink and the relays' code mappings.
#include "jex/zelkaclient/zelkalisteners.h"

#include <mutex>

#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/zelkalog.h"

namespace {

struct LogListener_ {
  std::mutex startStop;  // serialises start and stop
  JexRwLock lock;        // read by the relays, written by start and stop
  bool lockBuilt = false;
  ZelkaLogListenerFunc callback = nullptr;
  void* context = nullptr;
  std::atomic<const void*> owner{nullptr};
};

LogListener_& State_() {
  static LogListener_* state = new LogListener_;  // relays may run until the process ends
  return *state;
}

// Set while this thread is inside the owner's callback.
thread_local bool t_inLogRelay = false;

void Relay_(JexLogSink*, const JexLogRecord* record) {
  if (t_inLogRelay) return;  // logged by the callback itself: not handed back to it
  LogListener_& s = State_();
  if (!JexRwLockTryReadLock(&s.lock)) return;
  if (s.callback != nullptr) {
    t_inLogRelay = true;
    s.callback(s.context, record);
    t_inLogRelay = false;
  }
  JexRwLockReadUnlock(&s.lock);
}

}  // namespace

bool ZelkaClientLogListenerSinkStart(ZelkaLogListenerFunc callback, void* context,
                                     const char* filter, const void* owner) {
  LogListener_& s = State_();
  std::lock_guard<std::mutex> guard(s.startStop);
  if (s.owner.load() != nullptr) return true;
  if (callback == nullptr || owner == nullptr) return false;
  if (!s.lockBuilt) {
    if (JexRwLockConstruct(&s.lock, JexMemoryGetAllocator()) == nullptr) return false;
    s.lockBuilt = true;
  }
  JexRwLockWriteLock(&s.lock);
  s.callback = callback;
  s.context = context;
  JexRwLockWriteUnlock(&s.lock);
  if (!ZelkaLogStartFeedback(&Relay_, nullptr, "warning") ||
      (filter != nullptr && filter[0] != 0 && !ZelkaLogSetFeedbackFilter(filter))) {
    ZelkaLogStopFeedback();
    JexRwLockWriteLock(&s.lock);
    s.callback = nullptr;
    s.context = nullptr;
    JexRwLockWriteUnlock(&s.lock);
    return false;
  }
  s.owner.store(owner);
  return true;
}

void ZelkaClientLogListenerSinkStop(const void* owner) {
  LogListener_& s = State_();
  std::lock_guard<std::mutex> guard(s.startStop);
  if (owner == nullptr || s.owner.load() != owner) return;
  ZelkaLogStopFeedback();
  // waits for relays running on other threads; one running on this thread
  // (a callback that unregisters) does not make it wait for itself
  JexRwLockWriteLock(&s.lock);
  s.callback = nullptr;
  s.context = nullptr;
  JexRwLockWriteUnlock(&s.lock);
  s.owner.store(nullptr);
}

const void* ZelkaClientLogListenerSinkGetOwner(void) { return State_().owner.load(); }

int32_t ZelkaListenerMapCameraEffectError(int32_t code) {
  if (code == 8) return 7;
  if (code > 9) return 10;
  return code;
}

int32_t ZelkaListenerMapReason(int32_t reason, int32_t count, int32_t unknownError) {
  return reason >= 0 && reason < count ? reason : unknownError;
}
