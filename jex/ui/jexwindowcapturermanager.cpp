// The window capturer manager's clients, the internal manager they share and
// the handlers the detection thread calls.
#include "jex/ui/jexwindowcapturermanager.h"

#include <algorithm>
#include <vector>

namespace {

JexLogCategory g_managerCategory = JEX_LOGCATEGORY_INVALID;
// The one record that client Start and Stop calls and the detection thread's handlers all work on.
// Its vectors and locks exist only between Initialize and Uninitialize.
JexWindowCapturerManagerInternal g_internal;
// Set last in a successful Initialize, so Uninitialize does nothing after a failed one or when
// called twice.
bool g_built = false;

// Capturers no longer listed wait here until no client's Stop is still
// reporting from a copy of the list that may hold them; both under
// listLock.
std::vector<JexWindowCapturer*> g_graveyard;
// Counts the Stops now reporting. Example: a Stop copies capturers c1 and c2 and raises this to 1;
// c1's window closes and c1 joins the graveyard, but Sweep sees 1 and leaves it. When the Stop
// ends, the count is 0 and its own Sweep frees c1.
int g_reporting = 0;

// Holds a lock for one scope, so an early return releases it too; two in the same scope are left
// in reverse order of entry.
struct Held_ {
  explicit Held_(JexCriticalSection* l) : lock(l) { JexCriticalSectionEnter(lock); }
  ~Held_() { JexCriticalSectionLeave(lock); }
  JexCriticalSection* lock;
};

// Handlers walk this copy instead of the list because callbacks must run without listLock: a
// callback may start or stop a client, which changes the list. A client that starts during a round
// is not told of that round's event.
std::vector<JexWindowCapturerManager*> Clients(JexWindowCapturerManagerInternal* m) {
  Held_ hold(&m->listLock);
  std::vector<JexWindowCapturerManager*> copy;
  for (JexVoidPtr* p = m->managers.begin; p != m->managers.end; ++p)
    copy.push_back((JexWindowCapturerManager*)*p);
  return copy;
}

// Callers hold neither listLock nor startLock here, since the callback may call back into the
// manager.
void Tell(JexWindowCapturerManager* client, uint32_t event, JexWindowCapturer* capturer) {
  if (client->callback != nullptr) client->callback(client, event, capturer, client->userData);
}

void LogRemoved(JexWindowCapturer* c) {
  JEX_LOG_INFO(g_managerCategory, "Window capturer for %s window ID %llu removed.",
               JexStringGetCStr(&c->title), (unsigned long long)c->window);
}

// Also takes a capturer that never got into the list. The size must match the allocation in
// OnWindowAdded.
void FreeCapturer(JexWindowCapturerManagerInternal* m, JexWindowCapturer* c) {
  JexWindowCapturerDestruct(c);
  JexAllocatorDeallocate(m->allocator, c, sizeof(JexWindowCapturer));
}

// Frees the capturers that wait, unless a Stop is still reporting.
void Sweep(JexWindowCapturerManagerInternal* m) {
  std::vector<JexWindowCapturer*> dead;
  {
    Held_ hold(&m->listLock);
    // Swapping the whole list out under the lock gives each capturer to one Sweep only, so two
    // threads cannot free the same one. The freeing itself happens after the lock is left, because
    // destructing a capturer may first have to stop its capture.
    if (g_reporting == 0) dead.swap(g_graveyard);
  }
  for (JexWindowCapturer* c : dead) FreeCapturer(m, c);
}

// Takes capturers that are already off the list. They are freed at once when no Stop is reporting,
// otherwise by a later Sweep.
void Bury(JexWindowCapturerManagerInternal* m, const std::vector<JexWindowCapturer*>& capturers) {
  {
    Held_ hold(&m->listLock);
    g_graveyard.insert(g_graveyard.end(), capturers.begin(), capturers.end());
  }
  Sweep(m);
}

void OnWindowAdded(JexWindowCapturerManagerInternal* m, const uint64_t* window) {
  void* block = JexAllocatorAllocate(m->allocator, sizeof(JexWindowCapturer));
  if (block == nullptr) return;
  JexWindowCapturer* c = (JexWindowCapturer*)block;
  if (JexWindowCapturerConstruct(c, window, m->allocator) == nullptr) {
    // A failed construct leaves nothing behind in the capturer, so only the raw block is given
    // back.
    JexAllocatorDeallocate(m->allocator, block, sizeof(JexWindowCapturer));
    return;
  }
  bool kept;
  {
    Held_ hold(&m->listLock);
    JexVoidPtr p = c;
    // The capturer is listed before any client hears of it, so a client that stops right after the
    // added event finds it in its copy and gets the matching removal.
    kept = JexVectorVoidPtrPushBack(&m->capturers, &p);
  }
  if (!kept) {
    FreeCapturer(m, c);
    return;
  }
  for (JexWindowCapturerManager* client : Clients(m)) {
    const char* application =
        JexStringIsEmpty(&c->applicationName) ? "[Unknown]" : JexStringGetCStr(&c->applicationName);
    JEX_LOG_INFO(g_managerCategory, "Window capturer for %s window ID %llu (%s) added.",
                 JexStringGetCStr(&c->title), (unsigned long long)c->window, application);
    Tell(client, JEX_WINDOWCAPTURERMANAGER_ADDED, c);
  }
}

void OnWindowRemoved(JexWindowCapturerManagerInternal* m, const uint64_t* window) {
  JexWindowCapturer* c = nullptr;
  {
    Held_ hold(&m->listLock);
    for (JexVoidPtr* p = m->capturers.begin; p != m->capturers.end; ++p)
      if (((JexWindowCapturer*)*p)->window == *window) {
        // Taken off the list before the clients are told, so a Stop that copies the list from now
        // on no longer holds it.
        c = (JexWindowCapturer*)*p;
        JexVectorVoidPtrErase(&m->capturers, p);
        // The erase changes the vector under p, so the walk must end here.
        break;
      }
  }
  // A window whose capturer could not be built or listed has no entry, so no client hears of its
  // removal, just as none heard it added.
  if (c == nullptr) return;
  for (JexWindowCapturerManager* client : Clients(m)) {
    LogRemoved(c);
    Tell(client, JEX_WINDOWCAPTURERMANAGER_REMOVED, c);
  }
  // Freed only after every client in the round has been told, and later still if a Stop's copy may
  // hold it.
  Bury(m, {c});
}

// No lock is needed to keep c alive: while the detection thread runs, only that thread takes
// capturers off the list, and it is busy here.
void OnWindowStateChanged(JexWindowCapturerManagerInternal* m, JexWindowCapturer* c) {
  for (JexWindowCapturerManager* client : Clients(m)) {
    JEX_LOG_INFO(g_managerCategory, "Window capturer for %s window ID %llu (%s) updated state.",
                 JexStringGetCStr(&c->title), (unsigned long long)c->window,
                 JexStringGetCStr(&c->applicationName));
    Tell(client, JEX_WINDOWCAPTURERMANAGER_STATE_CHANGED, c);
  }
}

void InternalStop(JexWindowCapturerManagerInternal* m) {
  JEX_LOG_INFO(g_managerCategory, "JexWindowCapturerManagerInternalStop");
  if (!m->running) {
    JEX_LOG_WARNING(g_managerCategory, "Window capturer manager internal is not running");
    return;
  }
  // Cleared before the platform stop, because the thread leaves its loop only when it wakes and
  // finds this false.
  m->running = false;
  JexWindowCapturerManagerStop_(m);
  // The handlers are cleared only once the thread has ended, as it tests and then calls them
  // without a lock.
  m->onWindowAdded = nullptr;
  m->onWindowRemoved = nullptr;
  m->onWindowStateChanged = nullptr;
  JEX_LOG_INFO(g_managerCategory, "Window capturer manager internal has been stopped");
}

}  // namespace

bool JexWindowCapturerManagerInitialize(void) {
  g_managerCategory = JexLogFindCategory("JexWindowCapturerManager");
  if (g_managerCategory == JEX_LOGCATEGORY_INVALID)
    g_managerCategory = JexLogRegisterCategoryWithGroups("JexWindowCapturerManager",
                                                         "window capturer manager logging", "Ui");
  if (g_managerCategory == JEX_LOGCATEGORY_INVALID ||
      !JexWindowCapturerManagerPlatformInitialize()) {
    g_managerCategory = JEX_LOGCATEGORY_INVALID;
    return false;
  }
  JexWindowCapturerManagerInternal* m = &g_internal;
  m->allocator = JexAllocatorGetDefault();
  m->running = false;
  m->onWindowAdded = nullptr;
  m->onWindowRemoved = nullptr;
  m->onWindowStateChanged = nullptr;
  m->platform = nullptr;
  JexVectorVoidPtrConstructDefault(&m->managers, m->allocator);
  JexVectorVoidPtrConstructDefault(&m->capturers, m->allocator);
  // Counts the locks built, so the failure path undoes just those. Example: if startLock fails,
  // built is 1 and only listLock is destructed; if the platform half fails, it is 2 and both are.
  int built = 0;
  if (JexCriticalSectionConstruct(&m->listLock) != nullptr && ++built &&
      JexCriticalSectionConstruct(&m->startLock) != nullptr && ++built &&
      JexWindowCapturerManagerConstruct_(m) != nullptr) {
    g_built = true;
    return true;
  }
  JEX_LOG_WARNING(g_managerCategory,
                  "Failed to construct platform specific window capturer manager");
  if (built > 1) JexCriticalSectionDestruct(&m->startLock);
  if (built > 0) JexCriticalSectionDestruct(&m->listLock);
  JexVectorVoidPtrDestruct(&m->capturers);
  JexVectorVoidPtrDestruct(&m->managers);
  JexWindowCapturerManagerPlatformUninitialize();
  g_managerCategory = JEX_LOGCATEGORY_INVALID;
  return false;
}

void JexWindowCapturerManagerUninitialize(void) {
  if (!g_built) return;
  JexWindowCapturerManagerInternal* m = &g_internal;
  if (m->running) {
    JEX_LOG_WARNING(g_managerCategory,
                    "JexWindowCapturerManagerInternal not stopped before Destruct");
    InternalStop(m);
  }
  // The thread is stopped by now, so the list is walked without its lock. Clients get no removal
  // events from here.
  for (JexVoidPtr* p = m->capturers.begin; p != m->capturers.end; ++p)
    FreeCapturer(m, (JexWindowCapturer*)*p);
  for (JexWindowCapturer* c : g_graveyard) FreeCapturer(m, c);
  g_graveyard.clear();
  g_reporting = 0;
  JexWindowCapturerManagerDestruct_(m);
  JexVectorVoidPtrDestruct(&m->capturers);
  JexVectorVoidPtrDestruct(&m->managers);
  JexCriticalSectionDestruct(&m->startLock);
  JexCriticalSectionDestruct(&m->listLock);
  JexWindowCapturerManagerPlatformUninitialize();
  g_built = false;
  g_managerCategory = JEX_LOGCATEGORY_INVALID;
}

JexLogCategory JexWindowCapturerManagerGetCategory(void) { return g_managerCategory; }

bool JexWindowCapturerManagerStart(JexWindowCapturerManager* manager,
                                   JexWindowCapturerManagerCallback callback, void* userData) {
  JexWindowCapturerManagerInternal* m = &g_internal;
  // The client's fields are filled before it is listed, because a running detection thread may
  // call its callback as soon as it is.
  manager->callback = callback;
  manager->userData = userData;
  manager->internal = nullptr;
  JEX_LOG_INFO(g_managerCategory, "JexWindowCapturerManagerStart");
  // Held to the end, so two clients starting together cannot both count as the first and start two
  // threads.
  Held_ start(&m->startLock);
  // The client is listed before the detection thread starts, so that its
  // first pass already reports the windows it finds to this client.
  bool first = JexVectorIsEmpty(&m->managers) && !m->running;
  {
    Held_ hold(&m->listLock);
    JexVoidPtr p = manager;
    if (!JexVectorVoidPtrPushBack(&m->managers, &p)) return false;
  }
  if (first) {
    m->onWindowAdded = OnWindowAdded;
    m->onWindowRemoved = OnWindowRemoved;
    m->onWindowStateChanged = OnWindowStateChanged;
    // Must be true before the thread starts, since the thread returns at once when it finds it
    // false.
    m->running = true;
    if (!JexWindowCapturerManagerStart_(m)) {
      m->running = false;
      // Takes the client off the list again, so the next Start counts as the first and tries the
      // detection anew.
      Held_ hold(&m->listLock);
      JexVoidPtr* at = std::find(m->managers.begin, m->managers.end, (JexVoidPtr)manager);
      if (at != m->managers.end) JexVectorVoidPtrErase(&m->managers, at);
      JEX_LOG_ERROR(g_managerCategory, "Failed to start internal window capturer manager");
      return false;
    }
    JEX_LOG_INFO(g_managerCategory, "Window capturer manager internal has been started");
  }
  // Set only on success, which makes Stop do nothing for a client whose Start failed.
  manager->internal = m;
  JEX_LOG_INFO(g_managerCategory, "Window capturer manager has been started");
  return true;
}

void JexWindowCapturerManagerStop(JexWindowCapturerManager* manager) {
  JexWindowCapturerManagerInternal* m = &g_internal;
  if (manager->internal == nullptr) return;
  std::vector<JexWindowCapturer*> known;
  bool last;
  {
    Held_ start(&m->startLock);
    JEX_LOG_INFO(g_managerCategory, "%s: %lld managers", "JexWindowCapturerManagerStop",
                 (long long)JexVectorGetSize(&m->managers));
    // The client list changes only under startLock, so its size can be read here without listLock.
    last = JexVectorGetSize(&m->managers) == 1;
    // Must come before listLock is taken: this waits for the detection thread, whose handlers need
    // listLock to finish.
    if (last) InternalStop(m);
    Held_ hold(&m->listLock);
    JexVoidPtr* at = std::find(m->managers.begin, m->managers.end, (JexVoidPtr)manager);
    if (at != m->managers.end) JexVectorVoidPtrErase(&m->managers, at);
    for (JexVoidPtr* p = m->capturers.begin; p != m->capturers.end; ++p)
      known.push_back((JexWindowCapturer*)*p);
    // The capturers now live only in the copy, and a Start that follows builds its own set.
    if (last) JexVectorVoidPtrClear(&m->capturers);
    // The copy's capturers stay alive until this report is over.
    ++g_reporting;
  }
  for (JexWindowCapturer* c : known) {
    LogRemoved(c);
    Tell(manager, JEX_WINDOWCAPTURERMANAGER_REMOVED, c);
  }
  // Cleared after the removals are reported, so the client still counts as started during those
  // callbacks.
  manager->internal = nullptr;
  {
    Held_ hold(&m->listLock);
    --g_reporting;
  }
  // The last Stop hands over the capturers it took off the list. An earlier one leaves them listed
  // for the remaining clients and only frees what was waiting for its report to end.
  if (last)
    Bury(m, known);
  else
    Sweep(m);
  JEX_LOG_INFO(g_managerCategory, "Window capturer manager has been stopped");
}
