/*
 * Runs one process-wide thread that takes snapshots of the network interfaces and reports them to
 * linked clients. A client gets a first report after it starts, and later ones when non-link-local
 * active addresses change or, one pass late, when only link-local ones do. The first client to
 * start launches the thread and the last to stop joins it, except from a callback, where the
 * thread can't join itself and keeps running. Clients own the manager through strong references;
 * the module keeps a weak one, plus a slot for a reference that must not be dropped on the
 * manager's thread.
 */
#include "jex/transport/jexnetworkinterfacemanager.h"

#include <string.h>

#include <atomic>

#include "jex/os/jexcondition.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexthread.h"
#include "jex/transport/jextransport.h"
#include "jex/utils/jexcontainers_impl.h"

namespace {

// Running is set before the thread is made and stopping lasts until it has been joined, so a start
// that finds stopping must wait before making another thread.
#define STATE_RUNNING 0
#define STATE_STOPPING 1
#define STATE_STOPPED 2

struct JexNetworkInterfaceManager {
  JexThread thread;
  bool threadMade;
  JexNetworkInterfaceWatch watch;  // wakes the thread: changes, new clients, stop
  int32_t state;
  JexNetworkInterfaceManagerClient* first;
  JexNetworkInterfaceManagerClient* last;
  // Callbacks read this with the lock released, so it is replaced only while inCallback is false.
  JexVector<JexNetworkInterface> current;
  JexCriticalSection lock;
  JexCondition condition;
  JexNetworkInterfaceManagerClient* walking;  // the client being called
  JexNetworkInterfaceManagerClient* walkNext;
  bool inCallback;
  std::atomic<JexThreadId> threadId;  // the manager thread, while it runs
  // Set when the latest pass saw an active change that was link-local only; the next pass reports
  // it.
  bool deferredActive;
  JexAllocator* allocator;
};

struct Module_ {
  JexCriticalSection lock;
  JexCriticalSection intervalLock;
  bool made = false;
  JexWeakVoidPtr weak;
  JexSharedVoidPtr deferred;
  int64_t defaultInterval = 1000000000;
};

Module_& Module() {
  static Module_ module;
  static bool once = [] {
    module.made = JexCriticalSectionConstruct(&module.lock) != nullptr &&
                  JexCriticalSectionConstruct(&module.intervalLock) != nullptr;
    JexWeakVoidPtrConstructDefault(&module.weak);
    JexSharedVoidPtrConstructDefault(&module.deferred);
    return true;
  }();
  (void)once;
  return module;
}

JexNetworkInterfaceManager* Of_(JexNetworkInterfaceManagerClient* client) {
  return static_cast<JexNetworkInterfaceManager*>(JexSharedVoidPtrGet(&client->manager));
}

// Reads only the atomic thread id (0 while no thread runs): callers hold
// the module lock or none, never necessarily the manager lock that guards
// the other fields, and the thread may be starting meanwhile.
bool OnManagerThread_(JexNetworkInterfaceManager* m) {
  return JexThreadIdIsCurrent(m->threadId.load(std::memory_order_acquire));
}

// Under the manager lock: takes a snapshot and, when it differs, logs the
// change and makes it current. Fills the change flags.
void JexNetworkInterfaceManagerInternalUpdateInterfaces(JexNetworkInterfaceManager* m,
                                                        JexNetworkInterfaceChange* change) {
  JexVector<JexNetworkInterface> fresh;
  JexNetworkInterfaceVectorConstruct(&fresh, m->allocator);
  if (!JexNetworkInterfaceGetInterfaces(&fresh, m->allocator)) {
    JEX_LOG_ERROR(JexTransportGetNetworkInterfaceLogCategory(),
                  "Error checking for new network interface vector.");
    // A failed read counts as no change: the old snapshot stays current and can still go out as a
    // first report.
    change->changed = change->activeChanged = change->nonLinkLocalChanged =
        change->activeNonLinkLocalChanged = false;
    JexNetworkInterfaceVectorDestruct(&fresh);
    return;
  }
  JexNetworkInterfaceClassifyChange(&m->current, &fresh, change);
  if (change->changed) {
    if (change->activeChanged &&
        JexLogIsEnabled(JEX_LOGLEVEL_INFO, JexTransportGetNetworkInterfaceLogCategory())) {
      JexString text;
      JexStringConstructDefault(&text, m->allocator);
      if (JexNetworkInterfaceVectorDescribe(&fresh, &text, false))
        JEX_LOG_INFO(JexTransportGetNetworkInterfaceLogCategory(),
                     "Active network interface addresses changed%s: %s",
                     change->nonLinkLocalChanged ? "" : " (link-local change only)",
                     JexStringGetCStr(&text));
      JexStringDestruct(&text);
    }
    if (JexLogIsEnabled(JEX_LOGLEVEL_DEBUG, JexTransportGetNetworkInterfaceLogCategory())) {
      JexString text;
      JexStringConstructDefault(&text, m->allocator);
      if (JexNetworkInterfaceVectorDescribe(&fresh, &text, true))
        JEX_LOG_DEBUG(JexTransportGetNetworkInterfaceLogCategory(),
                      "Network interfaces changed%s%s: %s",
                      change->activeChanged ? "" : " (trivial change only)",
                      change->nonLinkLocalChanged ? "" : " (link-local change only)",
                      JexStringGetCStr(&text));
      JexStringDestruct(&text);
    }
    // The swap leaves the old snapshot in fresh, which is then destroyed. A trivial change gets
    // here too: it replaces the snapshot and can yield a debug line, yet doesn't by itself cause a
    // callback.
    JexNetworkInterfaceVectorSwap(&m->current, &fresh);
  }
  JexNetworkInterfaceVectorDestruct(&fresh);
}

void* JexNetworkInterfaceManagerRun(JexThread* thread, void* argument) {
  (void)thread;
  JexNetworkInterfaceManager* m = static_cast<JexNetworkInterfaceManager*>(argument);
  // Published before the first callback, so calls made from one can tell that they run on this
  // thread.
  m->threadId.store(JexThreadGetCurrentId(), std::memory_order_release);
  JexCriticalSectionEnter(&m->lock);
  while (m->state == STATE_RUNNING) {
    JexNetworkInterfaceChange change;
    JexNetworkInterfaceManagerInternalUpdateInterfaces(m, &change);
    // Carries a link-local change over from the previous pass. Pass 1 sees activeChanged without
    // activeNonLinkLocalChanged and sets deferredActive; pass 2 reads it here and calls the
    // clients even if nothing else has changed.
    bool lateLinkLocal = m->deferredActive;
    m->inCallback = true;
    int64_t wait = INT64_MAX;
    // The shortest interval wins: clients with 1 s and 5 s give a wait of 1 s. With no clients it
    // stays INT64_MAX, and the thread sleeps until it is woken.
    for (JexNetworkInterfaceManagerClient* c = m->first; c != nullptr; c = c->next)
      if (c->pollInterval < wait) wait = c->pollInterval;
    for (JexNetworkInterfaceManagerClient* c = m->first; c != nullptr; c = m->walkNext) {
      // Saved before the call, since the callback may stop and free its own client, after which c
      // must not be read.
      m->walkNext = c->next;
      if (!(c->notifyNow || change.activeNonLinkLocalChanged || lateLinkLocal) ||
          c->callback == nullptr)
        continue;
      c->notifyNow = false;
      m->walking = c;
      JexNetworkInterfaceManagerCallback callback = c->callback;
      void* userData = c->userData;
      JexCriticalSectionLeave(&m->lock);
      callback(c, &m->current, userData);
      JexCriticalSectionEnter(&m->lock);
      // A stop on another thread waits for exactly this, so the client can't be unlinked in the
      // middle of its call.
      m->walking = nullptr;
      JexConditionNotifyAll(&m->condition);
    }
    m->walkNext = nullptr;
    m->deferredActive = change.activeChanged && !change.activeNonLinkLocalChanged;
    m->inCallback = false;
    JexCriticalSectionLeave(&m->lock);
    JexNetworkInterfaceWatchWait(&m->watch, wait);
    JexCriticalSectionEnter(&m->lock);
  }
  // The state stays "stopping" until the stopper has joined this thread.
  JexCriticalSectionLeave(&m->lock);
  return nullptr;
}

// Stops and joins the thread (never called on it).
void JexNetworkInterfaceManagerStop(JexNetworkInterfaceManager* m) {
  JexCriticalSectionEnter(&m->lock);
  // Decided under the lock, so of two concurrent stops one moves the state on and joins, and the
  // other returns at once.
  bool join = m->threadMade && m->state == STATE_RUNNING;
  if (join) m->state = STATE_STOPPING;
  JexCriticalSectionLeave(&m->lock);
  if (!join) return;
  // The state is changed before the wake, so the woken thread sees it. The join runs without the
  // lock, which the thread needs to leave its loop.
  JexNetworkInterfaceWatchWake(&m->watch);
  JexThreadJoin(&m->thread);
  JexThreadDestruct(&m->thread);
  JexCriticalSectionEnter(&m->lock);
  m->threadMade = false;
  m->state = STATE_STOPPED;
  // Reset only after the join, when no code on that thread can ask for it any more. The notify
  // lets a start that waits on stopping go on.
  m->threadId.store(0, std::memory_order_release);
  JexConditionNotifyAll(&m->condition);
  JexCriticalSectionLeave(&m->lock);
}

void DeleteInterfaceManager_(void* object, JexAllocator* allocator) {
  JexNetworkInterfaceManager* m = static_cast<JexNetworkInterfaceManager*>(object);
  // The thread uses what is destroyed below, so it is joined first. A thread can't join itself,
  // hence the deferral that keeps the last release off the manager's thread.
  JexNetworkInterfaceManagerStop(m);
  JexNetworkInterfaceVectorDestruct(&m->current);
  JexNetworkInterfaceWatchClose(&m->watch);
  JexConditionDestruct(&m->condition);
  JexCriticalSectionDestruct(&m->lock);
  jexcontainers::FreeOne(allocator, m);
}

// Releases a deferred reference unless the caller is that manager's thread.
void ReleaseDeferred_() {
  Module_& module = Module();
  if (!module.made) return;
  JexSharedVoidPtr taken;
  JexSharedVoidPtrConstructDefault(&taken);
  JexCriticalSectionEnter(&module.lock);
  JexNetworkInterfaceManager* m =
      static_cast<JexNetworkInterfaceManager*>(JexSharedVoidPtrGet(&module.deferred));
  if (m != nullptr && !OnManagerThread_(m)) {
    // A plain copy plus a reset moves the reference without touching its count. It is dropped
    // after the module lock is left, because deletion joins a thread whose callback may be waiting
    // for that lock.
    taken = module.deferred;
    JexSharedVoidPtrConstructDefault(&module.deferred);
  }
  JexCriticalSectionLeave(&module.lock);
  JexSharedVoidPtrDestruct(&taken);
}

// The process-wide manager: the live one, or a new one.
bool JexNetworkInterfaceManagerGet(JexSharedVoidPtr* out) {
  Module_& module = Module();
  if (!module.made) return false;
  // The common case needs no module lock. The lookup is repeated under it because another thread
  // may have made the manager in between.
  if (JexSharedVoidPtrConstructFromWeakPtr(out, &module.weak) != nullptr) return true;
  JexCriticalSectionEnter(&module.lock);
  bool ok = JexSharedVoidPtrConstructFromWeakPtr(out, &module.weak) != nullptr;
  if (!ok) {
    JexAllocator* allocator = JexMemoryGetAllocator();
    JexNetworkInterfaceManager* m =
        jexcontainers::AllocateOne<JexNetworkInterfaceManager>(allocator);
    // Counts the finished steps for the undo path. If the watch can't be opened it is 2, so the
    // condition and the lock are destroyed and the watch isn't closed.
    int built = 0;
    if (m == nullptr) goto done;
    memset((void*)m, 0, sizeof(*m));
    new (&m->threadId) std::atomic<JexThreadId>(0);
    m->allocator = allocator;
    m->state = STATE_STOPPED;
    JexNetworkInterfaceVectorConstruct(&m->current, allocator);
    if (JexCriticalSectionConstruct(&m->lock) == nullptr) goto undo;
    built = 1;
    if (JexConditionConstruct(&m->condition, &m->lock) == nullptr) goto undo;
    built = 2;
    if (!JexNetworkInterfaceWatchOpen(&m->watch)) goto undo;
    built = 3;
    if (JexSharedVoidPtrConstruct(out, m, allocator, &DeleteInterfaceManager_) == nullptr)
      goto undo;
    JexWeakVoidPtrDestruct(&module.weak);
    JexWeakVoidPtrConstructFromShared(&module.weak, out);
    ok = true;
    goto done;
  undo:
    if (built >= 3) JexNetworkInterfaceWatchClose(&m->watch);
    if (built >= 2) JexConditionDestruct(&m->condition);
    if (built >= 1) JexCriticalSectionDestruct(&m->lock);
    JexNetworkInterfaceVectorDestruct(&m->current);
    jexcontainers::FreeOne(allocator, m);
  }
done:
  JexCriticalSectionLeave(&module.lock);
  if (!ok) JexSharedVoidPtrConstructDefault(out);
  return ok;
}

}  // namespace

JexNetworkInterfaceManagerClient* JexNetworkInterfaceManagerClientConstruct(
    JexNetworkInterfaceManagerClient* client, JexAllocator* allocator) {
  (void)allocator;  // the manager is process-wide and uses the runtime's allocator
  memset((void*)client, 0, sizeof(*client));
  ReleaseDeferred_();
  if (!JexNetworkInterfaceManagerGet(&client->manager)) {
    JEX_LOG_ERROR(JexTransportGetNetworkInterfaceLogCategory(),
                  "Could not make the network interface manager");
    return nullptr;
  }
  client->pollInterval = JexNetworkInterfaceManagerGetDefaultPollInterval();
  return client;
}

bool JexNetworkInterfaceManagerClientStart(JexNetworkInterfaceManagerClient* client,
                                           JexNetworkInterfaceManagerCallback callback,
                                           void* userData) {
  JexNetworkInterfaceManager* m = Of_(client);
  if (m == nullptr || callback == nullptr) return false;
  ReleaseDeferred_();
  JexCriticalSectionEnter(&m->lock);
  if (client->listed) {
    JexCriticalSectionLeave(&m->lock);
    return false;
  }
  client->callback = callback;
  client->userData = userData;
  bool others = m->first != nullptr;
  client->previous = m->last;
  client->next = nullptr;
  if (m->last != nullptr)
    m->last->next = client;
  else
    m->first = client;
  m->last = client;
  client->listed = true;
  // Asks for a first report even when the interfaces don't change.
  client->notifyNow = true;
  if (others) {
    JexCriticalSectionLeave(&m->lock);
    JexNetworkInterfaceWatchWake(&m->watch);
    return true;
  }
  // The first client: make the snapshot current at once (unless a callback
  // still reads it), then make sure the thread runs.
  if (!m->inCallback) {
    JexNetworkInterfaceChange change;
    JexNetworkInterfaceManagerInternalUpdateInterfaces(m, &change);
  }
  while (m->state == STATE_STOPPING) JexConditionWait(&m->condition);
  bool ok = true;
  if (m->state == STATE_RUNNING) {
    // A thread left running by a client that stopped itself waits without
    // limit: wake it for the new client.
    JexNetworkInterfaceWatchWake(&m->watch);
  } else {
    // Set before the thread starts, since its loop runs only in this state. The new thread then
    // blocks on the lock held here until the client is set up.
    m->state = STATE_RUNNING;
    ok = JexThreadConstruct(&m->thread, "Network Interface Manager", JexThreadGetNormalPriority(),
                            nullptr, &JexNetworkInterfaceManagerRun, m) != nullptr;
    if (ok && !JexThreadStart(&m->thread)) {
      JexThreadDestruct(&m->thread);
      ok = false;
    }
    if (ok) {
      m->threadMade = true;
    } else {
      m->state = STATE_STOPPED;
      m->first = m->last = nullptr;
      client->listed = false;
      client->callback = nullptr;
      client->userData = nullptr;
      JEX_LOG_ERROR(JexTransportGetNetworkInterfaceLogCategory(),
                    "Could not start the network interface manager thread");
    }
  }
  JexCriticalSectionLeave(&m->lock);
  return ok;
}

bool JexNetworkInterfaceManagerClientGetInterfaces(JexNetworkInterfaceManagerClient* client,
                                                   JexVector<JexNetworkInterface>* interfaces) {
  JexNetworkInterfaceManager* m = Of_(client);
  if (m == nullptr) return false;
  JexCriticalSectionEnter(&m->lock);
  // A copy, so the caller can read it after the thread has replaced the snapshot. A client that
  // isn't started gets false.
  bool ok = client->listed && JexNetworkInterfaceVectorAssign(interfaces, &m->current);
  JexCriticalSectionLeave(&m->lock);
  return ok;
}

// Match runs with the manager's lock held, and the walk ends at the first hit. The pointer it gets
// is valid during that call alone, as the snapshot may be replaced afterwards.
bool JexNetworkInterfaceManagerClientFindInterface(
    JexNetworkInterfaceManagerClient* client,
    bool (*match)(const JexNetworkInterface* interface, void* context), void* context) {
  JexNetworkInterfaceManager* m = Of_(client);
  if (m == nullptr) return false;
  JexCriticalSectionEnter(&m->lock);
  bool found = false;
  if (client->listed)
    for (const JexNetworkInterface* i = m->current.begin; i != m->current.end && !found; ++i)
      found = match(i, context);
  JexCriticalSectionLeave(&m->lock);
  return found;
}

void JexNetworkInterfaceManagerClientStop(JexNetworkInterfaceManagerClient* client) {
  JexNetworkInterfaceManager* m = Of_(client);
  if (m == nullptr) return;
  ReleaseDeferred_();
  JexCriticalSectionEnter(&m->lock);
  if (!client->listed) {
    JexCriticalSectionLeave(&m->lock);
    return;
  }
  // True when this stop comes from a callback. Waiting for the walk to finish would then be
  // waiting for itself.
  bool own = m->inCallback && OnManagerThread_(m);
  if (m->inCallback && !own) {
    while (m->walking == client) JexConditionWait(&m->condition);
  }
  // Keeps the walk off an unlinked client: if A's callback stops B in the list A, B, C, walkNext
  // moves from B to C.
  if (m->walkNext == client) m->walkNext = client->next;
  if (client->previous != nullptr)
    client->previous->next = client->next;
  else
    m->first = client->next;
  if (client->next != nullptr)
    client->next->previous = client->previous;
  else
    m->last = client->previous;
  client->previous = client->next = nullptr;
  client->listed = false;
  client->callback = nullptr;
  client->userData = nullptr;
  bool empty = m->first == nullptr;
  JexCriticalSectionLeave(&m->lock);
  // When the last client stops inside a callback the thread stays up, as it can't join itself; the
  // next first client finds it running and wakes it.
  if (empty && !own) JexNetworkInterfaceManagerStop(m);
}

void JexNetworkInterfaceManagerClientDestruct(JexNetworkInterfaceManagerClient* client) {
  JexNetworkInterfaceManager* m = Of_(client);
  if (m == nullptr) return;
  JexNetworkInterfaceManagerClientStop(client);
  if (OnManagerThread_(m)) {
    // Never the last release on the manager's own thread: keep it for a
    // later call on another thread.
    Module_& module = Module();
    JexCriticalSectionEnter(&module.lock);
    if (JexSharedVoidPtrGet(&module.deferred) == nullptr) {
      // Moved, so the destruct below finds an empty handle and the count stays up.
      module.deferred = client->manager;
      JexSharedVoidPtrConstructDefault(&client->manager);
    }
    JexCriticalSectionLeave(&module.lock);
  }
  JexSharedVoidPtrDestruct(&client->manager);
}

void JexNetworkInterfaceManagerSetDefaultPollInterval(int64_t nanoseconds) {
  Module_& module = Module();
  if (!module.made || nanoseconds <= 0) return;
  JexCriticalSectionEnter(&module.intervalLock);
  // Affects clients constructed from now on; existing ones keep the interval they copied.
  module.defaultInterval = nanoseconds;
  JexCriticalSectionLeave(&module.intervalLock);
}

int64_t JexNetworkInterfaceManagerGetDefaultPollInterval(void) {
  Module_& module = Module();
  if (!module.made) return 1000000000;
  JexCriticalSectionEnter(&module.intervalLock);
  int64_t interval = module.defaultInterval;
  JexCriticalSectionLeave(&module.intervalLock);
  return interval;
}

bool JexNetworkInterfaceManagerInitialize(void) {
  Module_& module = Module();
  if (!module.made) return false;
  // Every start begins from the 1 s default, whatever an earlier run set.
  JexCriticalSectionEnter(&module.intervalLock);
  module.defaultInterval = 1000000000;
  JexCriticalSectionLeave(&module.intervalLock);
  return true;
}

void JexNetworkInterfaceManagerUninitialize(void) {
  Module_& module = Module();
  if (!module.made) return;
  JexSharedVoidPtr deferred;
  JexCriticalSectionEnter(&module.lock);
  deferred = module.deferred;
  JexSharedVoidPtrConstructDefault(&module.deferred);
  // Forgetting the weak reference makes the next client construct build a new manager, even if a
  // client still keeps the old one alive.
  JexWeakVoidPtrDestruct(&module.weak);
  JexWeakVoidPtrConstructDefault(&module.weak);
  JexCriticalSectionLeave(&module.lock);
  // Outside the module lock, because this may join the manager's thread.
  JexSharedVoidPtrDestruct(&deferred);
}

#undef STATE_RUNNING
#undef STATE_STOPPING
#undef STATE_STOPPED
