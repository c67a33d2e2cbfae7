// The screen manager's platform half over a virtual monitor list: the
// "Screen Manager" thread updates once after it starts and again whenever
// the list is set; JexScreenVirtualWaitQuiet waits for those updates. A
// manager constructed while an X11 display is chosen hands every operation
// to the X11 half instead.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "jex/os/jexthread.h"
#include "jex/ui/jexscreenmanager.h"

struct JexScreenManagerImpl {
  JexThread thread;
  uint64_t seenGeneration;  // the list generation of the last update
  // Guarded by the display lock:
  bool stopping;
  bool updated;                 // an update has ended since the start
  uint64_t updatedGeneration;   // the generation the last ended update read
  JexScreenManagerImpl* next;   // the display's running managers
  JexScreenManagerX11_* x11;  // the X11 half's record, or null
};

namespace {

// The virtual display: the monitor list and a generation bumped by every
// change, under one lock the threads wait on, and the running managers
// whose updates a wait for quiet follows.
struct Display_ {
  std::mutex lock;
  std::condition_variable changed;
  std::condition_variable updated;  // an update ended or a manager left
  JexVector<JexScreen> monitors{};
  uint64_t generation = 0;
  JexScreenManagerImpl* running = nullptr;
};

Display_& VirtualDisplay() {
  static Display_ display;
  return display;
}

void* JexScreenManagerThread(JexThread*, void* argument) {
  auto* manager = static_cast<JexScreenManager*>(argument);
  JexScreenManagerImpl* p = manager->platform;
  Display_& d = VirtualDisplay();
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(d.lock);
      if (p->stopping) break;
      p->seenGeneration = d.generation;
    }
    JexScreenManagerUpdateScreens(manager);
    std::unique_lock<std::mutex> hold(d.lock);
    p->updated = true;
    p->updatedGeneration = p->seenGeneration;
    d.updated.notify_all();
    d.changed.wait(hold, [&] { return p->stopping || d.generation != p->seenGeneration; });
    if (p->stopping) break;
  }
  return nullptr;
}

// Takes p out of the running managers; the display lock is held.
void Unlink_(Display_& d, JexScreenManagerImpl* p) {
  for (JexScreenManagerImpl** at = &d.running; *at != nullptr; at = &(*at)->next) {
    if (*at == p) {
      *at = p->next;
      break;
    }
  }
  p->next = nullptr;
}

}  // namespace

bool JexScreenManagerConstruct_(JexScreenManager* manager) {
  void* block = JexAllocatorAllocate(manager->allocator, sizeof(JexScreenManagerImpl));
  if (!block) return false;
  manager->platform = static_cast<JexScreenManagerImpl*>(block);
  manager->platform->seenGeneration = 0;
  manager->platform->stopping = false;
  manager->platform->updated = false;
  manager->platform->updatedGeneration = 0;
  manager->platform->next = nullptr;
  manager->platform->x11 = nullptr;
  if (JexScreenManagerX11Active_() &&
      (manager->platform->x11 = JexScreenManagerX11Construct_(manager)) == nullptr) {
    JexAllocatorDeallocate(manager->allocator, block, sizeof(JexScreenManagerImpl));
    manager->platform = nullptr;
    return false;
  }
  return true;
}

void JexScreenManagerDestruct_(JexScreenManager* manager) {
  if (manager->platform->x11 != nullptr) JexScreenManagerX11Destruct_(manager->platform->x11);
  JexAllocatorDeallocate(manager->allocator, manager->platform, sizeof(JexScreenManagerImpl));
  manager->platform = nullptr;
}

bool JexScreenManagerStart_(JexScreenManager* manager) {
  JexScreenManagerImpl* p = manager->platform;
  if (p->x11 != nullptr) return JexScreenManagerX11Start_(p->x11);
  Display_& d = VirtualDisplay();
  {
    // Listed before its thread runs: a wait for quiet from here on waits
    // for its first update.
    std::lock_guard<std::mutex> hold(d.lock);
    p->stopping = false;
    p->updated = false;
    p->next = d.running;
    d.running = p;
  }
  bool started = JexThreadConstruct(&p->thread, "Screen Manager", JexThreadGetNormalPriority(),
                                    nullptr, JexScreenManagerThread, manager);
  if (!started) {
    JEX_LOG_ERROR(JexScreenManagerGetCategory(), "Unable to construct screen manager thread");
  } else if (!(started = JexThreadStart(&p->thread))) {
    JEX_LOG_ERROR(JexScreenManagerGetCategory(), "Unable to start screen manager thread");
    JexThreadDestruct(&p->thread);
  }
  if (started) return true;
  {
    std::lock_guard<std::mutex> hold(d.lock);
    Unlink_(d, p);
  }
  d.updated.notify_all();
  return false;
}

void JexScreenManagerStop_(JexScreenManager* manager) {
  JexScreenManagerImpl* p = manager->platform;
  if (p->x11 != nullptr) return JexScreenManagerX11Stop_(p->x11);
  Display_& d = VirtualDisplay();
  {
    std::lock_guard<std::mutex> hold(d.lock);
    p->stopping = true;
    Unlink_(d, p);
  }
  d.changed.notify_all();
  d.updated.notify_all();
  JexThreadDestruct(&p->thread);
}

bool JexScreenManagerProcessScreens(JexScreenManager* manager, JexVector<JexScreen>* out) {
  // The window layer asks without a manager: the virtual list.
  if (manager != nullptr && manager->platform->x11 != nullptr)
    return JexScreenManagerX11Enumerate_(manager->platform->x11, out);
  Display_& d = VirtualDisplay();
  std::lock_guard<std::mutex> hold(d.lock);
  for (const JexScreen* s = d.monitors.begin; s != d.monitors.end; ++s)
    if (!JexScreenVectorPushBack(out, s)) return false;
  return true;
}

bool JexScreenManagerPlatformInitialize(void) { return true; }

void JexScreenManagerPlatformUninitialize(void) {
  Display_& d = VirtualDisplay();
  std::lock_guard<std::mutex> hold(d.lock);
  JexScreenVectorDestruct(&d.monitors);
}

bool JexScreenVirtualSetMonitors(const JexScreen* screens, JexSizeT count) {
  JexVector<JexScreen> next{JexAllocatorGetDefault(), nullptr, nullptr, nullptr};
  for (JexSizeT i = 0; i < count; ++i) {
    // A shallow record whose strings are read, copied with the list's allocator.
    JexScreen source = screens[i];
    source.allocator = next.allocator;
    if (!JexScreenVectorPushBack(&next, &source)) {
      JexScreenVectorDestruct(&next);
      return false;
    }
  }
  Display_& d = VirtualDisplay();
  {
    std::lock_guard<std::mutex> hold(d.lock);
    JexVector<JexScreen> old = d.monitors;
    d.monitors = next;
    next = old;
    ++d.generation;
  }
  d.changed.notify_all();
  JexScreenVectorDestruct(&next);
  return true;
}

bool JexScreenVirtualWaitQuiet(void) {
  Display_& d = VirtualDisplay();
  std::unique_lock<std::mutex> hold(d.lock);
  return d.updated.wait_for(hold, std::chrono::seconds(20), [&] {
    for (const JexScreenManagerImpl* p = d.running; p != nullptr; p = p->next)
      if (!p->updated || p->updatedGeneration != d.generation) return false;
    return true;
  });
}
