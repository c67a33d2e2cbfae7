// The window capturer manager's detection thread: every 3 s it lists the
// desktop's top-level windows, keeps the eligible ones, reports the
// differences from the windows it knew and updates every capturer's window
// state.
#include <algorithm>
#include <atomic>
#include <new>
#include <vector>

#include "jex/os/jexsemaphore.h"
#include "jex/os/jexthread.h"
#include "jex/ui/jexcapturesource.h"
#include "jex/ui/jexwindowcapturermanager.h"

// The sleeper lives as long as the record, while the thread and source exist only from a
// successful Start_ to Stop_. The thread uses known and source without a lock, so others may touch
// them only while it is not running.
struct JexWindowCapturerManagerImpl {
  JexAllocator* allocator;
  std::vector<uint64_t> known;  // reported added, not yet removed; the thread's, and Stop's after the join
  JexSemaphore sleeper;
  JexThread thread;
  JexCaptureSource* source;  // the thread's, opened by Start
};

namespace {

// In nanoseconds: 3,000,000,000 is 3 s.
const JexTime kPollInterval = 3000000000LL;

// Raised after a poll has returned, so a caller that sees it grow knows that poll's events have
// been delivered. It is not reset by a stop.
std::atomic<uint64_t> g_polls{0};
// The record whose thread can be woken, null while none runs; it lets Wake_ work without a manager
// argument.
std::atomic<JexWindowCapturerManagerImpl*> g_running{nullptr};

// The filters a listed window must pass; false (logged) skips it.
bool IsWindowPropertiesAllowed(JexCaptureSource* source, const JexDesktopVirtualWindow& w,
                               const char* process) {
  // Example: a window with owner 0 passes whatever app says; one with owner 5 passes only when app
  // is set.
  if (w.owner != 0 && !w.app) {
    JEX_LOG_DEBUG(JexWindowCapturerManagerGetCategory(),
                  "Skip window (%s): owned and not an application window.", process);
    return false;
  }
  if (w.tool) {
    JEX_LOG_DEBUG(JexWindowCapturerManagerGetCategory(), "Skip window (%s): tool window.", process);
    return false;
  }
  if (w.title == nullptr || w.title[0] == '\0') {
    JEX_LOG_DEBUG(JexWindowCapturerManagerGetCategory(), "Skip window (%s): without title.",
                  process);
    return false;
  }
  // Only hidden is refused, so a minimised window stays eligible. A known window that becomes
  // hidden fails here and Poll then reports it removed.
  if (JexCaptureSourceGetWindowState(source, w.id) == JEX_WINDOWSTATE_HIDDEN) {
    JEX_LOG_DEBUG(JexWindowCapturerManagerGetCategory(), "Skip window (%s): not visible.", process);
    return false;
  }
  return true;
}

// The eligible windows, from the top down.
void EnumerateWindows(JexWindowCapturerManagerImpl* p, std::vector<uint64_t>* current) {
  const JexDesktopVirtualWindow* windows = nullptr;
  JexSizeT n = JexCaptureSourceListWindows(p->source, &windows);
  JexString process;
  JexStringConstructDefault(&process, p->allocator);
  for (JexSizeT i = 0; i < n; ++i) {
    const JexDesktopVirtualWindow& w = windows[i];
    // One string is reused for all windows. A window whose process name cannot be read is left out
    // of this poll, even when it was known before.
    if (!JexCaptureSourceGetProcessName(w.pid, &process) || JexStringIsEmpty(&process)) {
      JEX_LOG_ERROR(JexWindowCapturerManagerGetCategory(), "Skip window id (%u): no process name.",
                    (uint32_t)w.id);
      continue;
    }
    if (IsWindowPropertiesAllowed(p->source, w, JexStringGetCStr(&process))) current->push_back(w.id);
  }
  JexStringDestruct(&process);
}

// Compares two sets of ids. Example: with known {1, 2} and current {2, 3}, 3 is reported added and
// known becomes {1, 2, 3}; then 1 is reported removed and known ends as {2, 3}. Additions are
// reported before removals.
void Poll(JexWindowCapturerManagerInternal* m) {
  JexWindowCapturerManagerImpl* p = m->platform;
  std::vector<uint64_t> current, removed;
  EnumerateWindows(p, &current);
  for (uint64_t& w : current)
    if (std::find(p->known.begin(), p->known.end(), w) == p->known.end()) {
      // Entered whatever the handler makes of it, so a window is offered once for as long as it
      // stays eligible.
      p->known.push_back(w);
      if (m->onWindowAdded != nullptr) m->onWindowAdded(m, &w);
    }
  for (uint64_t& w : p->known)
    if (std::find(current.begin(), current.end(), w) == current.end()) {
      // Collected first and erased after the loop, since erasing from known here would break the
      // walk over it.
      removed.push_back(w);
      if (m->onWindowRemoved != nullptr) m->onWindowRemoved(m, &w);
    }
  // The find always succeeds: each id came from known, which holds no id twice.
  for (uint64_t w : removed) p->known.erase(std::find(p->known.begin(), p->known.end(), w));
  // The capturer list changes only on this thread while it runs.
  for (JexVoidPtr* at = m->capturers.begin; at != m->capturers.end; ++at) {
    JexWindowCapturer* c = (JexWindowCapturer*)*at;
    // The update comes first in the test, so the stored state is refreshed even when no handler is
    // set.
    if (JexWindowCapturerUpdateWindowState(c) && m->onWindowStateChanged != nullptr)
      m->onWindowStateChanged(m, c);
  }
}

void* JexWindowCapturerManagerThread(JexThread*, void* argument) {
  JexWindowCapturerManagerInternal* m = static_cast<JexWindowCapturerManagerInternal*>(argument);
  if (!m->running) return nullptr;
  do {
    Poll(m);
    ++g_polls;
    // A timeout and a release end the wait alike, and the loop condition then decides. A release
    // made during Poll is kept by the semaphore, so a stop or wake at that moment is not lost.
    JexSemaphoreWaitTimeout(&m->platform->sleeper, kPollInterval);
  } while (m->running);
  return nullptr;
}

}  // namespace

bool JexWindowCapturerManagerPlatformInitialize(void) { return true; }

void JexWindowCapturerManagerPlatformUninitialize(void) {}

JexWindowCapturerManagerInternal* JexWindowCapturerManagerConstruct_(
    JexWindowCapturerManagerInternal* m) {
  void* block = JexAllocatorAllocate(m->allocator, sizeof(JexWindowCapturerManagerImpl));
  if (block == nullptr) return nullptr;
  // The record holds a vector, so it needs placement new here and an explicit destructor call
  // before its block is given back.
  JexWindowCapturerManagerImpl* p = new (block) JexWindowCapturerManagerImpl;
  p->allocator = JexAllocatorGetDefault();
  p->source = nullptr;
  if (JexSemaphoreConstruct(&p->sleeper) == nullptr) {
    JEX_LOG_ERROR(JexWindowCapturerManagerGetCategory(),
                  "Failed to construct interruptable sleeper");
    p->~JexWindowCapturerManagerImpl();
    JexAllocatorDeallocate(m->allocator, block, sizeof(JexWindowCapturerManagerImpl));
    return nullptr;
  }
  // Set only when everything is built, so a failure leaves no pointer to a freed record.
  m->platform = p;
  return m;
}

// The thread must have been stopped before, as it waits on the sleeper and reads this record.
void JexWindowCapturerManagerDestruct_(JexWindowCapturerManagerInternal* m) {
  JexWindowCapturerManagerImpl* p = m->platform;
  JexSemaphoreDestruct(&p->sleeper);
  p->~JexWindowCapturerManagerImpl();
  JexAllocatorDeallocate(m->allocator, p, sizeof(JexWindowCapturerManagerImpl));
  m->platform = nullptr;
}

bool JexWindowCapturerManagerStart_(JexWindowCapturerManagerInternal* m) {
  JexWindowCapturerManagerImpl* p = m->platform;
  // The desktop chosen now: a display picked after a stop is read from the
  // next start on.
  if ((p->source = JexCaptureSourceOpen(p->allocator)) == nullptr) {
    JEX_LOG_ERROR(JexWindowCapturerManagerGetCategory(),
                  "Failed to start the OS specific window capturer manager thread");
    return false;
  }
  // Takes up a release left from an earlier stop whose thread ended without waiting again.
  // Otherwise the first wait would return at once and a second poll would follow the first without
  // a pause.
  JexSemaphoreWaitTimeout(&p->sleeper, 0);
  if (JexThreadConstruct(&p->thread, "Zelka window capturer manager", JexThreadGetNormalPriority(),
                         nullptr, JexWindowCapturerManagerThread, m) == nullptr) {
    JEX_LOG_WARNING(
        JexWindowCapturerManagerGetCategory(),
        "Failed to construct thread of internal window capturer manager device detector");
    // Every failure closes the source again, so a later start can open a fresh one.
    JexCaptureSourceClose(p->source);
    p->source = nullptr;
    return false;
  }
  if (!JexThreadStart(&p->thread)) {
    JEX_LOG_ERROR(JexWindowCapturerManagerGetCategory(),
                  "Failed to start the OS specific window capturer manager thread");
    JexThreadDestruct(&p->thread);
    JexCaptureSourceClose(p->source);
    p->source = nullptr;
    return false;
  }
  // Published only once the thread runs, so a wake before this does nothing.
  g_running = p;
  return true;
}

// The caller has already set running to false; the release only cuts the wait short so that the
// thread sees it.
void JexWindowCapturerManagerStop_(JexWindowCapturerManagerInternal* m) {
  JexWindowCapturerManagerImpl* p = m->platform;
  g_running = nullptr;
  JexSemaphoreRelease(&p->sleeper);
  // Waits for the thread to end, so it must precede clearing known and closing the source, which a
  // poll may still be using.
  JexThreadDestruct(&p->thread);
  // Forgetting the windows makes the next start report every eligible one as added again, matching
  // the capturer list, which the last client's Stop empties too.
  p->known.clear();
  JexCaptureSourceClose(p->source);
  p->source = nullptr;
}

void JexWindowCapturerManagerWake_(void) {
  // Read once, so the test and the release use the same pointer even if a stop clears the global
  // in between.
  JexWindowCapturerManagerImpl* p = g_running;
  if (p != nullptr) JexSemaphoreRelease(&p->sleeper);
}

uint64_t JexWindowCapturerManagerGetPollCount_(void) { return g_polls; }
