/*
 * Runs a background software updater: a worker thread finds the web proxy for the server, asks the
 * portal for the current client version, and downloads the installer when that version is new.
 * Public calls, the timer, the resolver and the HTTP client post event bits; the worker collects
 * them and steps a state machine from idle through discovery and ready to downloading. A finished
 * or failed round starts a retry wait, which begins the next one. The event lock guards the bits
 * and the settings, the proxy lock the proxy data and credentials, and the two are not held
 * together.
 */
#include "jex/zelkaclient/endpoint/zelkaapplication.h"

#include <string.h>
#include <strings.h>

#include "jex/os/jexmemory.h"
#include "jex/os/jexpath.h"
#include "jex/portal/jexportalrequest.h"
#include "jex/portal/jexportalresult.h"
#include "jex/portal/plugin/jexportalguest.h"
#include "jex/transport/jextransportmanager.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/core/zelkatransport.h"

// Build settings (CMakeLists.txt): the client type named to the portal and
// the desktop client product whose ApplicationName entry the check needs.
#ifndef ZELKA_UPDATER_CLIENT_TYPE
#define ZELKA_UPDATER_CLIENT_TYPE "L"
#endif
#ifndef ZELKA_DESKTOP_CLIENT_NAME
#define ZELKA_DESKTOP_CLIENT_NAME "Zelka Desktop"
#endif

namespace {

// Both overrides are null by default: the timer manager then comes from the shared transport and
// the resolver keeps the source it was constructed with. They are read while an object is being
// built, so setting them later does not change an object that already exists.
std::atomic<JexTimerManager*> g_updaterTestTimers{nullptr};
std::atomic<JexWebProxySource*> g_updaterTestProxySource{nullptr};

JexLogCategory UpdaterCategory() { return ZelkaClientGetLogCategory(); }

JexTimerManager* UpdaterTimers(const ZelkaApplication* x) { return x->timers; }

// Posts events under the event lock and wakes the worker.
void UpdaterPost(ZelkaApplication* x, uint32_t events) {
  // Bits are OR-ed in, so equal events posted before the worker wakes collapse into one: five DATA
  // posts are handled as a single DATA. The worker tests the bits under this same lock, so a post
  // cannot slip in unseen between its test and its wait.
  JexCriticalSectionEnter(&x->eventLock);
  x->events |= events;
  JexConditionNotify(&x->wakeUp);
  JexCriticalSectionLeave(&x->eventLock);
}

// A copy of one of the texts kept under the event lock.
bool UpdaterReadText(ZelkaApplication* x, const JexString* field, JexString* out) {
  // The copy lets the caller work on the text with no lock held. The output string is constructed
  // here, so the caller destructs it only when this returned true.
  JexCriticalSectionEnter(&x->eventLock);
  const bool ok = JexStringConstructCStr(out, JexStringGetCStr(field), x->allocator) != nullptr;
  JexCriticalSectionLeave(&x->eventLock);
  return ok;
}

// The callbacks below drop their temporary reference with
// ZelkaExecutorReleaseAway: the destruction joins or stops the resolver and
// the timer lane they run on.
void UpdaterOnTimer(JexTimer*, void* data) {
  auto* x = static_cast<ZelkaApplication*>(data);
  JexSharedVoidPtr self;
  // Promotion fails once the last strong reference is gone. The destruction is then under way and
  // the tick must not be posted.
  if (!ZelkaApiObjectPromote_(&x->head, &self)) return;
  UpdaterPost(x, ZELKA_APPLICATION_EVENT_TIMER);
  ZelkaExecutorReleaseAway(&self);
}

// The object has one timer for all its waits, and a tick means whatever the state says: in idle
// the next round is due, in ready the version check runs, in downloading no data came in time. The
// discovery limit uses the same timer with another callback.
void UpdaterStartTimer(ZelkaApplication* x, JexTime wait) {
  if (!JexTimerStartWithCallback(&x->timer, wait, &UpdaterOnTimer))
    JEX_LOG_ERROR(UpdaterCategory(), "the update timer could not be started");
}

void UpdaterStopTimer(ZelkaApplication* x) { JexTimerStop(&x->timer); }

// Under the proxy lock.
void UpdaterClearProxyData(ZelkaApplication* x, const JexString* server) {
  // The server is remembered along with the direct state, so "no proxy" is a cached answer too,
  // and a restart with the same server does not search again.
  JexStringAssign(&x->lastResolvedServer, server);
  x->proxyState = ZELKA_APPLICATION_PROXY_DIRECT;
  JexStringAssignCStr(&x->proxyAddress, "");
  x->proxyPort = 0;
}

void UpdaterSetProxyState(ZelkaApplication* x, uint32_t state) {
  JexCriticalSectionEnter(&x->proxyLock);
  x->proxyState = state;
  JexCriticalSectionLeave(&x->proxyLock);
}

// Moves the worker state from discovering to discovery finished; true
// when it was discovering. Under the proxy lock.
bool UpdaterEndDiscovering(ZelkaApplication* x) {
  // The resolver's answer and the timeout can arrive together on different threads. The
  // compare-exchange lets just one of them leave the discovering state; the other gets false and
  // changes nothing. A stop that has already set idle makes both of them lose.
  uint32_t expected = ZELKA_APPLICATION_STATE_DISCOVERING;
  return x->state.compare_exchange_strong(expected, ZELKA_APPLICATION_STATE_DISCOVERED);
}

void UpdaterOnDiscoveryTimeout(JexTimer*, void* data) {
  auto* x = static_cast<ZelkaApplication*>(data);
  JexSharedVoidPtr self;
  if (!ZelkaApiObjectPromote_(&x->head, &self)) return;
  // State and proxy data change under one hold of the lock, so an answer from the resolver sees
  // either the search still open or the timeout fully applied.
  JexCriticalSectionEnter(&x->proxyLock);
  const bool waiting = UpdaterEndDiscovering(x);
  // The round goes on with a direct connection, recorded for the server the search was started
  // with and not for one set since.
  if (waiting) UpdaterClearProxyData(x, &x->discoveryServer);
  JexCriticalSectionLeave(&x->proxyLock);
  if (waiting) {
    JEX_LOG_WARNING(UpdaterCategory(),
                    "Timeout for WebProxy discovery received - will proceed without webproxy");
    // Posted after the proxy lock is left, because posting takes the event lock.
    UpdaterPost(x, ZELKA_APPLICATION_EVENT_DISCOVERED);
  } else {
    JEX_LOG_WARNING(UpdaterCategory(), "Timeout for WebProxy discovery received when not waiting for it. State = %d",
                    (int)x->state.load());
  }
  ZelkaExecutorReleaseAway(&self);
}

void UpdaterOnDiscovered(JexWebProxyResolver*, const JexUri* target, const JexVector<JexWebProxy>* proxies,
                  void* userData) {
  auto* x = static_cast<ZelkaApplication*>(userData);
  JexSharedVoidPtr self;
  if (!ZelkaApiObjectPromote_(&x->head, &self)) return;
  JexString server, destination;
  // The server text is read before the proxy lock is taken, which keeps the two locks from
  // nesting.
  if (!UpdaterReadText(x, &x->serverUrl, &server)) {
    ZelkaExecutorReleaseAway(&self);
    return;
  }
  if (JexStringConstructDefault(&destination, x->allocator) == nullptr ||
      !ZelkaApplicationConstructFinalDestinationFromServer(&server, &destination)) {
    JEX_LOG_ERROR(UpdaterCategory(), "ZelkaApplicationConstructFinalDestinationFromServer failed. "
                              "Downloading software cannot proceed");
    JexStringDestruct(&destination);
    JexStringDestruct(&server);
    ZelkaExecutorReleaseAway(&self);
    return;
  }
  const char* requested = target != nullptr ? JexStringGetCStr(&target->text) : "";
  JexCriticalSectionEnter(&x->proxyLock);
  const uint32_t state = x->state.load();
  bool expected = false;
  if (state == ZELKA_APPLICATION_STATE_DISCOVERING && JexStringEqualCStr(&destination, requested))
    expected = UpdaterEndDiscovering(x);
  if (expected) {
    JEX_LOG_INFO(UpdaterCategory(), "Webproxy discovery callback for software updater received");
    ZelkaApplicationSetWebProxyDiscoveryData(x, proxies);
  }
  JexCriticalSectionLeave(&x->proxyLock);
  if (expected) {
    // The timeout is no longer needed. Should it be running already, it finds the state moved on
    // and only logs.
    UpdaterStopTimer(x);
    UpdaterPost(x, ZELKA_APPLICATION_EVENT_DISCOVERED);
  } else {
    JEX_LOG_WARNING(UpdaterCategory(),
                    "Webproxy discovery callback for software updater received when not waiting "
                    "for it. State = %d for %s & current server = %s",
                    (int)state, requested, JexStringGetCStr(&destination));
  }
  JexStringDestruct(&destination);
  JexStringDestruct(&server);
  ZelkaExecutorReleaseAway(&self);
}

void UpdaterCloseFile(ZelkaApplication* x) {
  // The flag makes a second close harmless: both the HTTP callback and the worker's clean-up may
  // get here for the same download.
  if (x->fileBuilt) JexFileDestruct(&x->file);
  x->fileBuilt = false;
}

// The reason of a failed check: 0 when the web proxy wants credentials.
bool UpdaterCredentialFailure(uint32_t result) {
  return result == JEX_PORTALRESULT_WebProxyAuthenticationRequired;
}

void UpdaterCallFailed(ZelkaApplication* x, const JexSharedVoidPtr* self, uint32_t reason) {
  // The pointer is loaded once and then tested and called, so a listener cleared in between cannot
  // turn into a null call. The callers hold neither lock here, so the application may start, stop
  // or set credentials from inside its callback; those calls post events that the worker handles
  // after this batch.
  ZelkaApplicationUpdateFailedCallback failed = x->onUpdateFailed.load();
  if (failed != nullptr) zelkaapi::CallApp(failed, self, reason);
}

void UpdaterDownloadEnded(ZelkaApplication* x, const JexSharedVoidPtr* self, const JexString* tag) {
  // Handles the COMPLETE event on the worker. It is reached after success and after failure alike,
  // and writeError tells them apart.
  UpdaterStopTimer(x);
  // The connection's last call may still be returning: the client goes
  // first, so that nothing writes the file any more.
  ZelkaApplicationReleaseDownload(x);
  UpdaterCloseFile(x);
  if (!x->writeError) {
    // The tag becomes the current version only after a whole download. The next check then finds
    // the same version and fetches nothing, while a failed download leaves the old version in
    // place and is tried again.
    JexCriticalSectionEnter(&x->eventLock);
    JexStringAssign(&x->currentVersion, tag);
    JexCriticalSectionLeave(&x->eventLock);
    ZelkaApplicationDownloadCompletedCallback done = x->onDownloadCompleted.load();
    if (done != nullptr) zelkaapi::CallApp(done, self, tag, &x->installerFilePath);
  } else {
    JEX_LOG_WARNING(UpdaterCategory(), "The installer %s was not downloaded whole",
                    JexStringGetCStr(&x->installerFilePath));
    UpdaterCallFailed(x, self, JEX_PORTALRESULT_MiscConstructFailure);
  }
  // Idle and the retry wait come after the callback. A stop posted from within the callback is
  // handled in the next batch, in the idle state, and cancels this wait.
  x->state = ZELKA_APPLICATION_STATE_IDLE;
  UpdaterStartTimer(x, ZELKA_APPLICATION_RETRY_WAIT);
}

void UpdaterAbandonDownload(ZelkaApplication* x) {
  // The client is released before the file is closed, so no response callback can still be writing
  // to it. The partly written file stays on disk.
  ZelkaApplicationReleaseDownload(x);
  UpdaterCloseFile(x);
}

// One batch of events in the current state; the rows of a state are tried
// in order and the first that matches applies.
void UpdaterHandleEvents(ZelkaApplication* x, const JexSharedVoidPtr* self, uint32_t events,
                  JexString* tag) {
  // The batch may hold several bits at once. Start is tested before stop in each state that looks
  // at them, so a batch with both begins a new round.
  const bool start = (events & ZELKA_APPLICATION_EVENT_START) != 0;
  const bool stop = (events & ZELKA_APPLICATION_EVENT_STOP) != 0;
  const bool timer = (events & ZELKA_APPLICATION_EVENT_TIMER) != 0;
  const uint32_t state = x->state.load();
  switch (state) {
    case ZELKA_APPLICATION_STATE_IDLE:
    case ZELKA_APPLICATION_STATE_WAIT_CREDENTIALS:
      if (start || timer) {
        // A tick here means the retry wait has run out, and the network may have changed since the
        // last round, so the cached proxy answer is dropped. A start without a tick keeps the
        // cache and can go straight to the check.
        if (timer) UpdaterSetProxyState(x, ZELKA_APPLICATION_PROXY_UNKNOWN);
        ZelkaApplicationDiscoverWebProxy(x);
      } else if (stop) {
        if (state != ZELKA_APPLICATION_STATE_IDLE) x->state = ZELKA_APPLICATION_STATE_IDLE;
        UpdaterStopTimer(x);
      } else if (state == ZELKA_APPLICATION_STATE_WAIT_CREDENTIALS &&
                 (events & ZELKA_APPLICATION_EVENT_CREDENTIALS) != 0) {
        // New credentials repeat the version check at once with the proxy already found. In the
        // idle state the event does nothing by itself; the stored credentials are used by the next
        // check.
        ZelkaApplicationDoCheckForUpdateAndDownload(x, tag);
      }
      break;
    case ZELKA_APPLICATION_STATE_DISCOVERED:
      // The resolver or timeout callback has already moved the state here; the worker now sets
      // ready and a short wait, whose tick runs the version check.
      if ((events & ZELKA_APPLICATION_EVENT_DISCOVERED) != 0) {
        x->state = ZELKA_APPLICATION_STATE_READY;
        UpdaterStartTimer(x, ZELKA_APPLICATION_STEP_WAIT);
        break;
      }
      [[fallthrough]];
    case ZELKA_APPLICATION_STATE_DISCOVERING:
    case ZELKA_APPLICATION_STATE_READY:
      if (start) {
        ZelkaApplicationDiscoverWebProxy(x);
      } else if (stop) {
        x->state = ZELKA_APPLICATION_STATE_IDLE;
        UpdaterStopTimer(x);
      } else if (timer && state == ZELKA_APPLICATION_STATE_READY) {
        // Ticks count only in ready. One left over from an earlier wait that arrives during
        // discovery is ignored and does not start a check before the proxy is known.
        ZelkaApplicationDoCheckForUpdateAndDownload(x, tag);
      }
      break;
    case ZELKA_APPLICATION_STATE_DOWNLOADING:
      if (start || stop) {
        // Both start and stop throw the running transfer away. A start then goes through discovery
        // again, possibly for another server or folder.
        UpdaterAbandonDownload(x);
        if (start) {
          ZelkaApplicationDiscoverWebProxy(x);
        } else {
          x->state = ZELKA_APPLICATION_STATE_IDLE;
          UpdaterStopTimer(x);
        }
      } else if ((events & ZELKA_APPLICATION_EVENT_COMPLETE) != 0) {
        // COMPLETE is tested before DATA and the tick, so a download whose end shares a batch with
        // either of them is finished and not waited for or abandoned.
        UpdaterDownloadEnded(x, self, tag);
      } else if ((events & ZELKA_APPLICATION_EVENT_DATA) != 0) {
        // Each batch with data restarts the wait, which therefore limits the silence between
        // pieces and not the length of the whole download. Data also wins over a tick in the same
        // batch.
        UpdaterStartTimer(x, ZELKA_APPLICATION_STEP_WAIT);
      } else if (timer) {
        JEX_LOG_WARNING(UpdaterCategory(), "No installer data for 30 s: the download is abandoned");
        UpdaterAbandonDownload(x);
        x->state = ZELKA_APPLICATION_STATE_IDLE;
        UpdaterStartTimer(x, ZELKA_APPLICATION_RETRY_WAIT);
      }
      break;
    default:
      JEX_LOG_ERROR(UpdaterCategory(), "bad state: %u, event: %u", state, events);
      break;
  }
}

void* JexEnpointCheckForUpdateThread(JexThread*, void* argument) {
  auto* x = static_cast<ZelkaApplication*>(argument);
  // The tag outlives the batches on purpose: the version check fills it, and it is read again when
  // COMPLETE arrives many batches later.
  JexString tag;
  if (JexStringConstructDefault(&tag, x->allocator) == nullptr) return nullptr;
  for (;;) {
    JexCriticalSectionEnter(&x->eventLock);
    // Set and cleared under the event lock so that ZelkaApplicationIsSettled_ can tell a worker
    // that waits from one that is busy with a batch.
    x->workerWaiting = true;
    while (x->events == 0) JexConditionWait(&x->wakeUp);
    x->workerWaiting = false;
    const uint32_t events = x->events;
    // The whole set is taken and cleared in one step. A bit that the handler does not act on in
    // the current state is gone and is not seen again.
    x->events = 0;
    JexCriticalSectionLeave(&x->eventLock);
    JEX_LOG_DEBUG(UpdaterCategory(), "in state: %u, event: %u", x->state.load(), events);
    // Tested before the promotion, which would fail by now: the destructor posted this event and
    // is waiting to join the thread. The record stays valid until that join returns.
    if ((events & ZELKA_APPLICATION_EVENT_SHUTDOWN) != 0) break;
    // Held strongly for this batch only; when the object is going, its
    // destruction posts the shutdown.
    JexSharedVoidPtr self;
    if (!ZelkaApiObjectPromote_(&x->head, &self)) continue;
    UpdaterHandleEvents(x, &self, events, &tag);
    JEX_LOG_DEBUG(UpdaterCategory(), "out state: %u", x->state.load());
    // This may drop the last reference, when the application gave up its handle during the batch.
    // UpdaterDelete then runs right here on the worker, and the flag tested next ends the loop
    // before it touches the destructed lock or condition.
    JexSharedVoidPtrDestruct(&self);
    if (x->releasedOnWorker) break;  // the record waits for this thread's end
  }
  JexStringDestruct(&tag);
  return nullptr;
}

// The members of a constructed object, the worker thread excepted.
void UpdaterDestructMembers(ZelkaApplication* x) {
  // The sources of callbacks go first: timer, resolver, then the HTTP client inside the download.
  // The locks, condition and texts that those callbacks use are destructed only afterwards.
  JexTimerDestruct(&x->timer);
  JexWebProxyResolverDestruct(&x->resolver);  // queued discoveries end first
  ZelkaApplicationReleaseDownload(x);
  UpdaterCloseFile(x);
  JexConditionDestruct(&x->wakeUp);
  JexCriticalSectionDestruct(&x->eventLock);
  JexCriticalSectionDestruct(&x->proxyLock);
  JexStringDestruct(&x->currentVersion);
  JexStringDestruct(&x->serverUrl);
  JexStringDestruct(&x->downloadFolder);
  JexStringDestruct(&x->certificateAuthorities);
  JexStringDestruct(&x->installerFilePath);
  JexStringDestruct(&x->lastResolvedServer);
  JexStringDestruct(&x->discoveryServer);
  JexStringDestruct(&x->proxyAddress);
  // The credentials are overwritten before their memory is given back, unlike the other texts.
  ZelkaStringWipeDestruct(&x->proxyUserName);
  ZelkaStringWipeDestruct(&x->proxyPassword);
}

void UpdaterFreeRecord(ZelkaApplication* x, JexAllocator* allocator) {
  JexAllocatorDeallocate(allocator, x, sizeof(ZelkaApplication));
}

// The rest of a destruction that began on the worker: joins it elsewhere.
void UpdaterDeleteAfterWorker(void* object, JexAllocator* allocator) {
  auto* x = static_cast<ZelkaApplication*>(object);
  // Joining must come before the record is freed, because the worker still reads releasedOnWorker
  // from it on its way out.
  JexThreadDestruct(&x->worker);
  JexSharedVoidPtr owner = x->owner;
  UpdaterFreeRecord(x, allocator);
  JexSharedVoidPtrDestruct(&owner);
}

void UpdaterDelete(void* object, JexAllocator* allocator) {
  auto* x = static_cast<ZelkaApplication*>(object);
  // A record whose build failed has already undone its own members. What can remain is the weak
  // self reference, if it was stored, and the memory.
  if (!x->head.constructed) {
    if (x->head.weakSelf.refCount != nullptr) JexWeakVoidPtrDestruct(&x->head.weakSelf);
    UpdaterFreeRecord(x, allocator);
    return;
  }
  if (JexThreadIdIsCurrent(x->worker.id)) {
    // The last handle went inside a callback: the worker cannot join
    // itself. It ends after this batch; a clean-up thread joins it.
    UpdaterStopTimer(x);
    UpdaterDestructMembers(x);
    JexWeakVoidPtrDestruct(&x->head.weakSelf);
    // Read by the worker loop as soon as this destruction returns. The record must live until
    // then, so it is wrapped in a new shared pointer whose deleter joins the thread and frees the
    // memory.
    x->releasedOnWorker = true;
    JexSharedVoidPtr rest;
    if (JexSharedVoidPtrConstruct(&rest, x, allocator, &UpdaterDeleteAfterWorker) == nullptr ||
        !ZelkaExecutorReleaseOnCleanUpThread(&rest))
      JEX_LOG_ERROR(UpdaterCategory(), "the update worker is left to the process");
    return;
  }
  UpdaterStopTimer(x);
  // The worker sleeps until a bit is set, so the join on the next line would never return without
  // this post. The members follow the join because the worker uses them up to its end.
  UpdaterPost(x, ZELKA_APPLICATION_EVENT_SHUTDOWN);
  JexThreadDestruct(&x->worker);
  UpdaterDestructMembers(x);
  JexWeakVoidPtrDestruct(&x->head.weakSelf);
  // The reference is moved out of the record by a plain copy, as the record is freed before the
  // reference is dropped. It is destructed once, through the local.
  JexSharedVoidPtr owner = x->owner;
  UpdaterFreeRecord(x, allocator);
  JexSharedVoidPtrDestruct(&owner);  // last: the endpoint keeps the transport up
}

// Fills a constructed-empty record; false with everything it did undone.
bool UpdaterBuild(ZelkaApplication* x, JexSharedVoidPtr* self, const JexSharedVoidPtr* endpoint,
           JexAllocator* a) {
  // Stored first because the timer, resolver and worker callbacks all promote through this weak
  // reference.
  ZelkaApiObjectStoreSelf_(&x->head, self);
  x->allocator = a;
  JexTimerManager* timers = g_updaterTestTimers.load();
  if (timers == nullptr) timers = ZelkaTransportGetTimerManager(ZelkaClientGetSharedTransport());
  if (timers == nullptr) {
    JEX_LOG_ERROR(UpdaterCategory(), "no timer manager: the library is not started");
    return false;
  }
  x->timers = timers;
  if (JexSharedVoidPtrConstructCopy(&x->owner, endpoint) == nullptr) return false;
  // Counts the stages after the owner: 1 timer, 2 event lock, 3 condition, 4 proxy lock, 5
  // resolver. The texts have their own count. If the third text fails, built is 1 and textsBuilt
  // is 2, so two texts, the timer and the owner are undone.
  int built = 0;  // members built, undone in reverse on failure
  bool ok = JexTimerConstruct(&x->timer, &UpdaterOnTimer, x, UpdaterTimers(x)) != nullptr;
  JexString* texts[] = {&x->currentVersion, &x->serverUrl,          &x->downloadFolder,
                        &x->certificateAuthorities, &x->installerFilePath, &x->lastResolvedServer, &x->discoveryServer,
                        &x->proxyAddress,   &x->proxyUserName,      &x->proxyPassword};
  int textsBuilt = 0;
  if (ok) {
    built = 1;
    for (JexString* t : texts) {
      if (JexStringConstructDefault(t, a) == nullptr) {
        ok = false;
        break;
      }
      ++textsBuilt;
    }
  }
  // The comma joins two assignments under one if: ok takes the result, then built takes the stage
  // reached. When an earlier step failed, neither runs and built keeps its value, which is what
  // the undo below relies on.
  if (ok) ok = JexCriticalSectionConstruct(&x->eventLock) != nullptr, built = ok ? 2 : 1;
  if (ok) ok = JexConditionConstruct(&x->wakeUp, &x->eventLock) != nullptr, built = ok ? 3 : 2;
  if (ok) ok = JexCriticalSectionConstruct(&x->proxyLock) != nullptr, built = ok ? 4 : 3;
  if (ok) ok = JexWebProxyResolverConstruct(&x->resolver, a) != nullptr, built = ok ? 5 : 4;
  if (ok) {
    x->proxyState = ZELKA_APPLICATION_PROXY_UNKNOWN;
    JexWebProxySource* source = g_updaterTestProxySource.load();
    if (source != nullptr) JexWebProxyResolverSetSource(&x->resolver, source);
    // The worker comes last, since it uses the lock, the condition and the texts as soon as it
    // runs. No later step can fail, so the undo never has to stop a running thread.
    ok = JexThreadConstruct(&x->worker, "Endpoint Check For Update", JexThreadGetMinPriority(),
                            nullptr, &JexEnpointCheckForUpdateThread, x) != nullptr;
    if (ok && !JexThreadStart(&x->worker)) {
      JexThreadDestruct(&x->worker);  // never started: ends without running
      ok = false;
    }
  }
  if (ok) {
    // From here on UpdaterDelete takes the full path with shutdown and join. While this is 0 it
    // only frees the record.
    x->head.constructed = 1;
    return true;
  }
  if (built >= 5) JexWebProxyResolverDestruct(&x->resolver);
  if (built >= 4) JexCriticalSectionDestruct(&x->proxyLock);
  if (built >= 3) JexConditionDestruct(&x->wakeUp);
  if (built >= 2) JexCriticalSectionDestruct(&x->eventLock);
  for (int i = 0; i < textsBuilt; ++i) JexStringDestruct(texts[i]);
  if (built >= 1) JexTimerDestruct(&x->timer);
  JexSharedVoidPtrDestruct(&x->owner);
  return false;
}

bool UpdaterIsSecureUri(const JexString* uri) { return strncasecmp(JexStringGetCStr(uri), "https://", 8) == 0; }
bool UpdaterIsPlainUri(const JexString* uri) { return strncasecmp(JexStringGetCStr(uri), "http://", 7) == 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Helpers with their own tests.

bool ZelkaApplicationSameVersion(const char* a, const char* b) {
  // Text before the first digit is skipped and the rest must match exactly. "v2.4.1" equals
  // "2.4.1", but "2.4" and "2.4.0" differ, and "win32-2.4" is compared from "32-2.4" on. A null or
  // a text without digits equals nothing, which makes the caller download.
  if (a == nullptr || b == nullptr) return false;
  while (*a != 0 && (*a < '0' || *a > '9')) ++a;
  while (*b != 0 && (*b < '0' || *b > '9')) ++b;
  return *a != 0 && *b != 0 && strcmp(a, b) == 0;
}

bool ZelkaApplicationInstallerPath(const char* folder, const char* uri, JexString* path) {
  const char* slash = uri != nullptr ? strrchr(uri, '/') : nullptr;
  if (slash == nullptr) return false;
  JexString name;
  if (JexStringConstructCStr(&name, slash + 1, path->allocator) == nullptr) return false;
  // One component: not empty, not "." or "..", nothing a path refuses.
  const bool valid = name.length != 0 && !JexStringEqualCStr(&name, ".") &&
                     !JexStringEqualCStr(&name, "..") && JexPathIsValidComponent(&name);
  bool ok = false;
  if (valid && JexStringAssignCStr(path, folder != nullptr ? folder : "") != nullptr) {
    ok = true;
    // A folder that already ends in a separator gets no second one. An empty folder gets none
    // either, which leaves the bare file name, relative to the working directory.
    if (path->length != 0 && path->text[path->length - 1] != JEX_PATH_SEPARATOR)
      ok = JexStringAppendChar(path, JEX_PATH_SEPARATOR) != nullptr;
    ok = ok && JexStringAppend(path, &name) != nullptr;
  }
  JexStringDestruct(&name);
  return ok;
}

bool ZelkaApplicationConstructFinalDestinationFromServer(const JexString* server,
                                                         JexString* destination) {
  const char* text = JexStringGetCStr(server);
  if (strstr(text, "http") != nullptr) {
    if (JexStringAssign(destination, server) == nullptr) {
      JEX_LOG_WARNING(UpdaterCategory(), "JexStringAssignCStr failed");
      return false;
    }
    return true;
  }
  if (JexStringAssignCStr(destination, "https://") == nullptr ||
      JexStringAppend(destination, server) == nullptr) {
    JEX_LOG_WARNING(UpdaterCategory(), "JexStringAssignCStr failed");
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Worker steps.

void ZelkaApplicationDiscoverWebProxy(ZelkaApplication* x) {
  JexString server;
  if (!UpdaterReadText(x, &x->serverUrl, &server)) return;
  JexCriticalSectionEnter(&x->proxyLock);
  // The cached answer, proxy or direct, is good only for the server it was found for. When it
  // fits, the search is skipped and the state goes to ready as if an answer had just come.
  const bool known = x->proxyState != ZELKA_APPLICATION_PROXY_UNKNOWN &&
                     JexStringEqual(&x->lastResolvedServer, &server);
  JexCriticalSectionLeave(&x->proxyLock);
  if (known) {
    JEX_LOG_DEBUG(UpdaterCategory(), "Webproxy is already discovered and can reuse");
    JEX_LOG_DEBUG(UpdaterCategory(), "Webproxy is already discovered and hence will reuse it");
    x->state = ZELKA_APPLICATION_STATE_READY;
    UpdaterStartTimer(x, ZELKA_APPLICATION_STEP_WAIT);
    JexStringDestruct(&server);
    return;
  }
  bool started = false;
  JexString destination;
  if (JexStringConstructDefault(&destination, x->allocator) == nullptr) {
    JEX_LOG_WARNING(UpdaterCategory(), "JexStringConstructDefault failed");
    JEX_LOG_ERROR(UpdaterCategory(), "ZelkaApplicationConstructFinalDestinationFromServer failed");
  } else if (!ZelkaApplicationConstructFinalDestinationFromServer(&server, &destination)) {
    JEX_LOG_ERROR(UpdaterCategory(), "ZelkaApplicationConstructFinalDestinationFromServer failed");
  } else {
    JexUri uri;
    if (JexUriConstructStr(&uri, destination.text, x->allocator) != nullptr) {
      JexCriticalSectionEnter(&x->proxyLock);
      // The server and the state are set before the search begins, because the answer may come on
      // another thread before the call below returns. Set later, the state would make that answer
      // look unexpected and it would be dropped.
      JexStringAssign(&x->discoveryServer, &server);
      x->state = ZELKA_APPLICATION_STATE_DISCOVERING;
      JexCriticalSectionLeave(&x->proxyLock);
      // The limit is also started before the search, so an early answer finds a timer that it can
      // stop.
      if (!JexTimerStartWithCallback(&x->timer, ZELKA_APPLICATION_DISCOVERY_WAIT,
                                     &UpdaterOnDiscoveryTimeout))
        JEX_LOG_ERROR(UpdaterCategory(), "the discovery timer could not be started");
      started = JexWebProxyResolverDiscoverProxies(&x->resolver, &uri, &UpdaterOnDiscovered, x);
      if (!started) {
        JEX_LOG_ERROR(UpdaterCategory(), "JexWebProxyResolverDiscoverProxies failed");
        UpdaterStopTimer(x);
      }
      JexUriDestruct(&uri);
    }
  }
  JexStringDestruct(&destination);
  if (started) {
    JEX_LOG_DEBUG(UpdaterCategory(), "Waiting for webproxy discovery to complete");
  } else {
    JEX_LOG_WARNING(UpdaterCategory(),
                    "Failed the attempt to discover webproxy - Will proceed without webproxy");
    // A search that could not be started does not end the round. The direct connection is recorded
    // for this server and the check follows after the usual short wait.
    JexCriticalSectionEnter(&x->proxyLock);
    UpdaterClearProxyData(x, &server);
    JexCriticalSectionLeave(&x->proxyLock);
    x->state = ZELKA_APPLICATION_STATE_READY;
    UpdaterStartTimer(x, ZELKA_APPLICATION_STEP_WAIT);
  }
  JexStringDestruct(&server);
}

void ZelkaApplicationSetWebProxyDiscoveryData(ZelkaApplication* x,
                                              const JexVector<JexWebProxy>* proxies) {
  // Called with the proxy lock held, as it writes the proxy fields. A null list counts as an empty
  // one.
  const JexSizeT count = proxies != nullptr ? (JexSizeT)(proxies->end - proxies->begin) : 0;
  JEX_LOG_INFO(UpdaterCategory(), "Number of WebProxies received for software updater = %ld ",
               (long)count);
  const JexString* server = &x->discoveryServer;
  if (count == 0) {
    JEX_LOG_INFO(UpdaterCategory(), "There are no WebProxies for software updater. Will connect directly");
    UpdaterClearProxyData(x, server);
  } else {
    // Only the first entry is looked at. If its host is empty, the connection is direct even when
    // more entries follow.
    const JexWebProxy* first = proxies->begin;
    // The host without the scheme a proxy string may have named.
    const char* host = JexStringGetCStr(&first->host);
    const char* afterScheme = strstr(host, "://");
    if (afterScheme != nullptr) host = afterScheme + 3;
    if (host[0] != 0) {
      if (!JexStringEqualCStr(&x->proxyAddress, host)) JexStringAssignCStr(&x->proxyAddress, host);
      // The port may be 0 here. ZelkaApplicationConstructHttpClient then uses 443.
      x->proxyPort = JexWebProxyGetPort(first);
      JEX_LOG_INFO(UpdaterCategory(), "WebProxy received for software updater is %s:%d",
                   JexStringGetCStr(&x->proxyAddress), (int)x->proxyPort);
      x->proxyState = ZELKA_APPLICATION_PROXY_USE;
      JexStringAssign(&x->lastResolvedServer, server);
    } else {
      JEX_LOG_WARNING(UpdaterCategory(), "No valid webproxies in the list for software updater");
      UpdaterClearProxyData(x, server);
    }
  }
}

void ZelkaApplicationDoCheckForUpdateAndDownload(ZelkaApplication* x, JexString* softwareTag) {
  // Runs the blocking portal request on the worker and then picks the next state: idle when
  // nothing is new or on failure, downloading when an installer was offered, waiting for
  // credentials when the proxy refused. Holding a strong reference keeps the object alive during
  // the request and the callbacks.
  JexSharedVoidPtr self;
  if (!ZelkaApiObjectPromote_(&x->head, &self)) return;
  // Starts as a failure, so when a copy fails, the endpoint is gone or the product information is
  // missing, the request is skipped and the failure branch below runs.
  uint32_t result = JEX_PORTALRESULT_MiscConstructFailure;
  JexString server, version, authorities, installerUri, address, user, password;
  JexVector<JexStringPair> info, features;
  JexVectorStringPairConstructDefault(&info, x->allocator);
  JexVectorStringPairConstructDefault(&features, x->allocator);
  JexString* copies[] = {&server, &version, &authorities, &installerUri, &address, &user, &password};
  bool ok = true;
  // The construction stands to the left of && so that it runs for every string, even after one has
  // failed. The clean-up at the end destructs all of them without a count.
  for (JexString* s : copies) ok = JexStringConstructDefault(s, x->allocator) != nullptr && ok;
  // Everything the request needs is copied first, so neither lock is held during the network call
  // and the application can stop or change settings meanwhile.
  JexCriticalSectionEnter(&x->eventLock);
  ok = ok && JexStringAssign(&server, &x->serverUrl) && JexStringAssign(&version, &x->currentVersion) &&
       JexStringAssign(&authorities, &x->certificateAuthorities);
  JexCriticalSectionLeave(&x->eventLock);
  JexCriticalSectionEnter(&x->proxyLock);
  const bool useProxy = x->proxyState == ZELKA_APPLICATION_PROXY_USE;
  ok = ok && JexStringAssign(&address, &x->proxyAddress) && JexStringAssign(&user, &x->proxyUserName) &&
       JexStringAssign(&password, &x->proxyPassword);
  const uint16_t port = x->proxyPort;
  JexCriticalSectionLeave(&x->proxyLock);
  ZelkaEndpoint* endpoint = ZelkaEndpointGet(&x->owner, "ZelkaApplicationDoCheckForUpdateAndDownload");
  if (ok && endpoint != nullptr && ZelkaEndpointGetProductInfo(endpoint, &info, &features)) {
    // The client type names this platform to the portal, for the desktop
    // client product only; without it the request cannot be built.
    const char* clientType = "";
    // The name is matched as a part of the value, so an ApplicationName that only contains the
    // product name also passes.
    for (const JexStringPair* p = info.begin; p != info.end; ++p) {
      if (JexStringEqualCStr(&p->first, "ApplicationName") &&
          strstr(JexStringGetCStr(&p->second), ZELKA_DESKTOP_CLIENT_NAME) != nullptr)
        clientType = ZELKA_UPDATER_CLIENT_TYPE;
    }
    // This struct only points into the local copies. They must stay unchanged until the request
    // returns, which is why they are wiped and destructed at the very end.
    const JexPortalHttpClientProxy proxy = {JexStringGetCStr(&address), port,
                                            JexStringGetCStr(&user), JexStringGetCStr(&password)};
    result = JexPortalGuestClientVersionRequest(
        ZelkaTransportGetTimerManager(ZelkaClientGetSharedTransport()), JexStringGetCStr(&server),
        clientType, &info, softwareTag, &installerUri, useProxy ? &proxy : nullptr,
        authorities.length != 0 ? authorities.text : nullptr, x->allocator);
  }
  if (result == JEX_PORTALRESULT_OK) {
    JEX_LOG_WARNING(UpdaterCategory(), "Server returned client software tag: %s",
                    JexStringGetCStr(softwareTag));
    // An empty installer address is taken as "nothing to fetch". Otherwise the tag is compared
    // with the current version, which a finished download has set to the tag it fetched, so the
    // same release is not downloaded at every round.
    if (installerUri.length == 0 ||
        ZelkaApplicationSameVersion(JexStringGetCStr(softwareTag), JexStringGetCStr(&version))) {
      JEX_LOG_INFO(UpdaterCategory(), "Client software is already downloaded or no change");
      x->state = ZELKA_APPLICATION_STATE_IDLE;
      UpdaterStartTimer(x, ZELKA_APPLICATION_RETRY_WAIT);
    } else {
      x->state = ZELKA_APPLICATION_STATE_DOWNLOADING;
      if (ZelkaApplicationDownloadUpdate(x, &installerUri)) {
        // From now on this wait watches for silence: the DATA event restarts it, and a tick
        // abandons the download.
        UpdaterStartTimer(x, ZELKA_APPLICATION_STEP_WAIT);
      } else {
        JEX_LOG_WARNING(UpdaterCategory(), "Failed to download client software version from server");
        // ZelkaApplicationDownloadUpdate has already released its parts when it fails late, but
        // not when it refuses the address early. The release checks its flags, so repeating it
        // does no harm.
        ZelkaApplicationReleaseDownload(x);
        UpdaterCloseFile(x);
        x->state = ZELKA_APPLICATION_STATE_IDLE;
        UpdaterStartTimer(x, ZELKA_APPLICATION_RETRY_WAIT);
        UpdaterCallFailed(x, &self, JEX_PORTALRESULT_MiscConstructFailure);
      }
    }
  } else {
    // The retry wait runs in both outcomes. Even while waiting for credentials, a tick begins a
    // full new round, so the updater does not hang if the application never supplies them.
    UpdaterStartTimer(x, ZELKA_APPLICATION_RETRY_WAIT);
    uint32_t reason = result;
    if (UpdaterCredentialFailure(result)) {
      // Reason 0 tells the listener that the proxy wants credentials; other failures pass the
      // portal's own result code.
      reason = 0;
      x->state = ZELKA_APPLICATION_STATE_WAIT_CREDENTIALS;
      JEX_LOG_WARNING(UpdaterCategory(), "Client software request failed because webproxy credential is "
                                  "either not provided or not valid");
    } else {
      x->state = ZELKA_APPLICATION_STATE_IDLE;
      JEX_LOG_WARNING(UpdaterCategory(), "Failed to get client software version from server");
    }
    UpdaterCallFailed(x, &self, reason);
  }
  // The local copies of the credentials are overwritten before the loop frees them with the rest.
  ZelkaStringWipe(&password);
  ZelkaStringWipe(&user);
  for (JexString* s : copies) JexStringDestruct(s);
  JexVectorStringPairDestruct(&features);
  JexVectorStringPairDestruct(&info);
  JexSharedVoidPtrDestruct(&self);
}

bool ZelkaApplicationConstructHttpClientTransportAddress(ZelkaApplication* x,
                                                         JexTransportPlugIn** transport,
                                                         JexTransportAddress* address, bool tls) {
  // The address belongs to the caller only when this function returns true. Each failure after
  // this point destructs it here, so the caller must not do so again.
  if (JexTransportAddressConstructDefault(address, transport) == nullptr) {
    JEX_LOG_ERROR(UpdaterCategory(), "JexTransportAddressConstructDefault failed");
    return false;
  }
  if (!tls) return true;
  JexString authorities;
  if (!UpdaterReadText(x, &x->certificateAuthorities, &authorities)) {
    JexTransportAddressDestruct(address);
    return false;
  }
  // The authorities (PEM text; none: the system's) with the server's
  // certificate required, its host name checked, TLS 1.0 and 1.1 off.
  const bool ok = JexCsTlsTransportAddressSetTlsInfo(address, nullptr, nullptr, nullptr, nullptr,
                                                     authorities.length != 0 ? &authorities : nullptr,
                                                     false, true);
  // The three settings are tied together: if the certificate, host-name or protocol setting cannot
  // be made, the address is given up and the download fails instead of going on with weaker
  // checks.
  if (!ok) JEX_LOG_ERROR(UpdaterCategory(), "JexCsTlsTransportAddressSetTlsInfo failed");
  const bool checked = ok && JexCsTlsTransportAddressSetVerifyHostName(address) &&
                       JexCsTlsTransportAddressSetDisableOldTls(address, true);
  if (ok && !checked) JEX_LOG_ERROR(UpdaterCategory(), "the host-name check could not be set");
  JexStringDestruct(&authorities);
  if (!checked) JexTransportAddressDestruct(address);
  return checked;
}

bool ZelkaApplicationConstructHttpClient(ZelkaApplication* x, bool secure) {
  // Builds the layers from the bottom up. Secure without a proxy uses the shared TLS transport;
  // plain without a proxy uses TCP; with a proxy, the web-proxy transport sits on TCP, and for a
  // secure address a TLS transport of its own sits on top, so TLS reaches the server and not just
  // the proxy.
  ZelkaApplicationReleaseDownload(x);
  JexCriticalSectionEnter(&x->proxyLock);
  const bool useProxy = x->proxyState == ZELKA_APPLICATION_PROXY_USE;
  // Zeroed so that a null allocator shows below that the credentials were never constructed, as
  // happens when the host string fails first.
  JexString host{}, credentials{};
  bool ok = JexStringConstructDefault(&host, x->allocator) != nullptr;
  if (!ok) JEX_LOG_ERROR(UpdaterCategory(), "JexStringConstructDefault failed");
  ok = ok && JexStringConstructDefault(&credentials, x->allocator) != nullptr;
  const uint16_t proxyPort = x->proxyPort;
  // With port 8080 the host text ends in ":8080" and this is false. With port 0 the text ends in
  // ":443" and this is true, in step with the fallback a few lines down.
  const bool tunnelTls = proxyPort == 0 || proxyPort == 443;
  if (ok && useProxy) {
    ok = JexStringAssignFormatted(&host, "%s:%d", JexStringGetCStr(&x->proxyAddress),
                                  proxyPort != 0 ? (int)proxyPort : 443) != nullptr;
    if (!ok) JEX_LOG_ERROR(UpdaterCategory(), "JexStringConstructFormatted failed");
    if (ok && x->proxyUserName.length != 0) {
      JEX_LOG_INFO(UpdaterCategory(), "Have valid UN and PWD to connect to webproxy %s", host.text);
      ok = JexStringAssignFormatted(&credentials, "%s:%s", x->proxyUserName.text,
                                    JexStringGetCStr(&x->proxyPassword)) != nullptr;
      if (!ok) JEX_LOG_ERROR(UpdaterCategory(), "JexStringConstructFormatted failed");
    } else if (ok) {
      JEX_LOG_INFO(UpdaterCategory(), "No UN and PWD to connect to webproxy %s", host.text);
    }
  }
  JexCriticalSectionLeave(&x->proxyLock);
  JexTransportPlugIn** transport = nullptr;
  if (ok) {
    transport = JexTransportManagerGetTransport(JexTransportManagerGetDefault(),
                                                secure && !useProxy ? "TLS" : "TCP");
    ok = transport != nullptr;
    if (!ok) JEX_LOG_ERROR(UpdaterCategory(), "JexTransportManagerGetTransport failed");
  }
  if (ok && !useProxy) {
    JEX_LOG_INFO(UpdaterCategory(), "check for update does not require webproxy");
  } else if (ok) {
    // Each built flag is set from the result of its construction, so the release at the end undoes
    // exactly the layers that exist.
    x->webProxyBuilt =
        JexCsWebProxyTransportConstruct(&x->webProxy, nullptr, transport, tunnelTls, false, nullptr,
                                        nullptr, host.text, credentials.text, x->allocator) != nullptr;
    ok = x->webProxyBuilt;
    if (!ok) JEX_LOG_ERROR(UpdaterCategory(), "JexCsWebProxyTransportConstruct failed");
    transport = ok ? JexCsWebProxyTransportGetPlugIn(&x->webProxy) : nullptr;
    if (ok && secure) {
      x->tlsBuilt = JexCsTlsTransportConstruct(&x->tls, "TLS", transport, nullptr, x->allocator) !=
                    nullptr;
      ok = x->tlsBuilt;
      if (!ok) JEX_LOG_ERROR(UpdaterCategory(), "JexCsTlsTransportConstruct failed");
      transport = ok ? JexCsTlsTransportGetPlugIn(&x->tls) : nullptr;
    }
  }
  if (ok && secure) {
    // A secure download never goes without its checked TLS address.
    x->addressBuilt = ZelkaApplicationConstructHttpClientTransportAddress(x, transport, &x->address,
                                                                          secure);
    ok = x->addressBuilt;
  }
  if (ok) {
    // The object itself is the callback's user data, without a reference. That holds because the
    // client is destructed before the object's memory goes.
    x->httpClientBuilt =
        JexHttpClientConstruct(&x->httpClient, transport, secure ? &x->address : nullptr,
                               &ZelkaApplicationResponseRecieved, 0, x, x->allocator) != nullptr;
    ok = x->httpClientBuilt;
    if (!ok) JEX_LOG_ERROR(UpdaterCategory(), "JexHttpClientConstruct failed");
  }
  if (credentials.allocator != nullptr) ZelkaStringWipeDestruct(&credentials);
  JexStringDestruct(&host);
  if (!ok) ZelkaApplicationReleaseDownload(x);
  return ok;
}

bool ZelkaApplicationDownloadUpdate(ZelkaApplication* x, const JexString* installerUri) {
  const char* uri = JexStringGetCStr(installerUri);
  if (installerUri->length <= 7) {
    JEX_LOG_ERROR(UpdaterCategory(), "Bad installerUri: %s", uri);
    return false;
  }
  const bool secure = UpdaterIsSecureUri(installerUri);
  if (!secure && !(UpdaterIsPlainUri(installerUri) && x->allowPlainHttp.load())) {
    // An installer fetched in the clear could be replaced on the way.
    JEX_LOG_ERROR(UpdaterCategory(), "Bad installerUri: %s (installers come over https only)", uri);
    return false;
  }
  bool urlSecure = secure;
  uint32_t port = 0;
  JexString host;
  if (JexStringConstructDefault(&host, x->allocator) == nullptr) return false;
  // The splitter must agree with the prefix test on whether the address is secure. If they differ,
  // the download is refused, since the transport is chosen by one and the port comes from the
  // other.
  if (!JexPortalSplitUrl(uri, &urlSecure, &host, &port) || urlSecure != secure) {
    JEX_LOG_ERROR(UpdaterCategory(), "Bad installerUri: %s", uri);
    JexStringDestruct(&host);
    return false;
  }
  bool ok = ZelkaApplicationConstructHttpClient(x, secure);
  if (ok) {
    x->requestBuilt = JexHttpRequestConstruct(&x->request, uri, "GET", x->allocator) != nullptr;
    ok = x->requestBuilt;
  }
  if (ok) {
    JEX_LOG_INFO(UpdaterCategory(), "About to download %s", uri);
    x->responseBuilt = JexHttpResponseConstruct(&x->response, x->allocator) != nullptr;
    ok = x->responseBuilt &&
         JexHttpClientCreateConnection(&x->httpClient, &host, port, &x->connection);
    if (!ok) JEX_LOG_ERROR(UpdaterCategory(), "the connection to %s could not be made", host.text);
  }
  if (ok) {
    // The counters are reset before the request is sent, as the first response call may come at
    // once. The file is not opened here but when the first body bytes arrive, so an error answer
    // creates no file.
    x->bytesWritten = 0;
    x->writeError = false;
    JexString folder;
    ok = UpdaterReadText(x, &x->downloadFolder, &folder);
    if (ok) {
      ok = ZelkaApplicationInstallerPath(folder.text, uri, &x->installerFilePath);
      if (!ok) JEX_LOG_ERROR(UpdaterCategory(), "bad installer uri");
      JexStringDestruct(&folder);
    }
  }
  if (ok) {
    // Set before sending, because the response callback ignores calls while this is false and
    // would lose an early piece.
    x->downloading = true;
    ok = JexHttpClientSendRequest(&x->httpClient, x->connection, &x->request, &x->response);
    if (!ok) JEX_LOG_ERROR(UpdaterCategory(), "the installer request could not be sent");
  }
  JexStringDestruct(&host);
  if (!ok) ZelkaApplicationReleaseDownload(x);
  return ok;
}

void ZelkaApplicationResponseRecieved(JexHttpClient*, JexHttpRequest*, JexHttpResponse* response,
                                      JexHttpConnectionHandle connection, void* userData) {
  auto* x = static_cast<ZelkaApplication*>(userData);
  // Calls that come before the request is sent or after the download has ended are dropped here.
  if (response == nullptr || x == nullptr || !x->downloading) return;
  // The client calls this several times for one response: progress calls bring pieces of the body,
  // and a call that is not a progress call is the last.
  const bool last = !JexHttpClientIsProgressCall(connection);
  if (response->status != 200) {
    // Neither an error page nor a broken transfer becomes the installer.
    if (!last) return;
    JEX_LOG_ERROR(UpdaterCategory(), "The installer download failed with status 0x%x", response->status);
    // The failure is passed on as COMPLETE with writeError set. The worker then reports it at once
    // and need not wait for the silence limit.
    x->writeError = true;
    x->downloading = false;
    UpdaterCloseFile(x);
    UpdaterPost(x, ZELKA_APPLICATION_EVENT_COMPLETE);
    return;
  }
  const JexSizeT length = response->body.length;
  if (length == 0 && !last) return;
  if (length != 0) {
    // The file is opened only for the first bytes. After a failed open, writeError keeps later
    // pieces from trying again.
    if (x->bytesWritten == 0 && !x->fileBuilt && !x->writeError) {
      x->fileBuilt = JexFileConstruct(&x->file, &x->installerFilePath,
                                      JEX_FILEMODE_WriteBinary) != nullptr;
      if (!x->fileBuilt) {
        // The download goes on to its end, so that it ends as a failure
        // at once rather than after the wait for data.
        x->writeError = true;
        JEX_LOG_ERROR(UpdaterCategory(), "Failed to open file for writing: %s",
                      JexStringGetCStr(&x->installerFilePath));
      }
    }
    if (x->fileBuilt) {
      const JexSizeT written = JexFileWrite(&x->file, response->body.data, length);
      // A short write, for example on a full disk, marks the download as failed, but the pieces
      // that follow are still taken so that the end is reached and reported.
      if (written < length) {
        x->writeError = true;
        JEX_LOG_ERROR(UpdaterCategory(), "Failed to write %lu bytes: ", (unsigned long)length);
      }
    }
    // Counts bytes received, not bytes stored. Counting only successful writes would keep the
    // total below the content length after a write error, and the end would not be recognised.
    x->bytesWritten += length;
  }
  // With a content length of 1000 and pieces of 600 and 400, this is false and then true, even if
  // the second piece came in a progress call. Without a length, only the last call ends the body.
  const bool whole = response->contentLength != 0 ? x->bytesWritten >= response->contentLength : last;
  if (whole) {
    // When a progress call completed the body, the last call still follows. Clearing the flag
    // makes that call return at the top, so COMPLETE is posted once.
    x->downloading = false;
    if (x->fileBuilt && !JexFileClose(&x->file)) x->writeError = true;  // buffered bytes lost
    UpdaterCloseFile(x);
    if (!x->writeError)
      JEX_LOG_INFO(UpdaterCategory(), "Downloaded installer to %s", JexStringGetCStr(&x->installerFilePath));
    UpdaterPost(x, ZELKA_APPLICATION_EVENT_COMPLETE);
  } else {
    UpdaterPost(x, ZELKA_APPLICATION_EVENT_DATA);
  }
}

void ZelkaApplicationReleaseDownload(ZelkaApplication* x) {
  // Takes the layers down from the top: client, response and request, address, TLS, web proxy.
  // Each one uses those released after it. The flags allow a call at any stage of building, and a
  // repeated call does nothing.
  if (x->httpClientBuilt) JexHttpClientDestruct(&x->httpClient);  // no callback after it
  x->httpClientBuilt = false;
  x->downloading = false;
  x->connection = nullptr;
  if (x->responseBuilt) JexHttpResponseDestruct(&x->response);
  x->responseBuilt = false;
  if (x->requestBuilt) JexHttpRequestDestruct(&x->request);
  x->requestBuilt = false;
  if (x->addressBuilt) JexTransportAddressDestruct(&x->address);
  x->addressBuilt = false;
  if (x->tlsBuilt) JexCsTlsTransportDestruct(&x->tls);
  x->tlsBuilt = false;
  if (x->webProxyBuilt) JexCsWebProxyTransportDestruct(&x->webProxy);
  x->webProxyBuilt = false;
}

// ---------------------------------------------------------------------------
// The object and its operations.

ZelkaApplication* ZelkaApplicationGet(const JexSharedVoidPtr* handle, const char* api) {
  return static_cast<ZelkaApplication*>(
      ZelkaApiHandleObject_(handle, &UpdaterDelete, api, "application"));
}

JexSharedVoidPtr* ZelkaApplicationConstruct(JexSharedVoidPtr* handle,
                                            const JexSharedVoidPtr* endpoint,
                                            JexAllocator* allocator) {
  // The handle is valid and empty from the start, and each failure leaves it that way, so the
  // caller can destruct it whatever the result.
  JexSharedVoidPtrConstructDefault(handle);
  if (endpoint == nullptr || endpoint->object == nullptr) return nullptr;
  auto* x = static_cast<ZelkaApplication*>(JexAllocatorAllocate(allocator, sizeof(ZelkaApplication)));
  if (x == nullptr) return nullptr;
  // Zeroing clears all the built flags and the constructed mark, which the failure paths test. The
  // atomics are then constructed in place, since zeroed memory alone does not make them objects.
  memset((void*)x, 0, sizeof(*x));
  new (&x->state) std::atomic<uint32_t>(ZELKA_APPLICATION_STATE_IDLE);
  new (&x->allowPlainHttp) std::atomic<bool>(false);
  new (&x->onDownloadCompleted) std::atomic<ZelkaApplicationDownloadCompletedCallback>(nullptr);
  new (&x->onUpdateFailed) std::atomic<ZelkaApplicationUpdateFailedCallback>(nullptr);
  if (JexSharedVoidPtrConstruct(handle, x, allocator, &UpdaterDelete) == nullptr) {
    // No shared pointer owns the record yet, so it is freed by hand. After this step the handle's
    // deleter does it.
    UpdaterFreeRecord(x, allocator);
    JexSharedVoidPtrConstructDefault(handle);
    return nullptr;
  }
  if (!UpdaterBuild(x, handle, endpoint, allocator)) {
    // Dropping the only reference runs UpdaterDelete, which sees that the object was not
    // constructed and frees just the record.
    JexSharedVoidPtrDestruct(handle);
    JexSharedVoidPtrConstructDefault(handle);
    return nullptr;
  }
  return handle;
}

bool ZelkaApplicationRegisterUpdaterEventListener(ZelkaApplication* x,
                                                  ZelkaApplicationDownloadCompletedCallback done,
                                                  ZelkaApplicationUpdateFailedCallback failed) {
  // Null removes a listener. The two are stored one after the other, so the worker may briefly see
  // a new one beside an old one.
  x->onDownloadCompleted = done;
  x->onUpdateFailed = failed;
  return true;
}

void ZelkaApplicationSetWebProxyCredentials(ZelkaApplication* x, const char* userName,
                                            const char* password) {
  JexCriticalSectionEnter(&x->proxyLock);
  // The old texts are overwritten before the assignment, which might move to new memory and leave
  // the old characters behind. Null is stored as an empty text, and an empty user name means that
  // no credentials are sent to the proxy for a download.
  ZelkaStringWipe(&x->proxyUserName);
  ZelkaStringWipe(&x->proxyPassword);
  const bool ok = JexStringAssignCStr(&x->proxyUserName, userName != nullptr ? userName : "") &&
                  JexStringAssignCStr(&x->proxyPassword, password != nullptr ? password : "");
  JexCriticalSectionLeave(&x->proxyLock);
  if (!ok) JEX_LOG_ERROR(UpdaterCategory(), "the web-proxy credentials could not be stored");
  // Only a worker that waits for credentials acts on this; it then repeats the check without a new
  // proxy search.
  UpdaterPost(x, ZELKA_APPLICATION_EVENT_CREDENTIALS);
}

bool ZelkaApplicationStartUpdateService(ZelkaApplication* x, const char* currentVersion,
                                        const char* downloadFolder, const char* serverUrl,
                                        const char* certificateAuthorities,
                                        const char* proxyUserName, const char* proxyPassword) {
  // Refused before any field is touched, so a service that is already running keeps its settings
  // and goes on.
  if (serverUrl == nullptr || serverUrl[0] == 0) {
    JEX_LOG_ERROR(UpdaterCategory(), "No software download server specified. Download service will not work");
    return false;
  }
  auto text = [](const char* s) { return s != nullptr ? s : ""; };
  JEX_LOG_INFO(UpdaterCategory(),
               "Software download service started with server %s: current version %s, downloaded "
               "file will be placed in %s",
               serverUrl, text(currentVersion), text(downloadFolder));
  JexCriticalSectionEnter(&x->eventLock);
  bool ok = JexStringAssignCStr(&x->currentVersion, text(currentVersion)) &&
            JexStringAssignCStr(&x->downloadFolder, text(downloadFolder)) &&
            JexStringAssignCStr(&x->serverUrl, serverUrl) &&
            JexStringAssignCStr(&x->certificateAuthorities, text(certificateAuthorities));
  JexCriticalSectionLeave(&x->eventLock);
  // The credentials live with the proxy data (its lock), wiped when replaced.
  JexCriticalSectionEnter(&x->proxyLock);
  ZelkaStringWipe(&x->proxyUserName);
  ZelkaStringWipe(&x->proxyPassword);
  ok = ok && JexStringAssignCStr(&x->proxyUserName, text(proxyUserName)) &&
       JexStringAssignCStr(&x->proxyPassword, text(proxyPassword));
  JexCriticalSectionLeave(&x->proxyLock);
  if (!ok) JEX_LOG_ERROR(UpdaterCategory(), "the update service's settings could not be stored");
  // The call does not wait for the check; results reach the application through the listeners. If
  // a download is running, the worker abandons it and begins again with the new settings.
  UpdaterPost(x, ZELKA_APPLICATION_EVENT_START);
  return true;
}

// Returns at once. The worker stops the timer and gives up a running download when it gets to the
// event, so a callback already in progress can still finish after this call.
void ZelkaApplicationStopUpdateService(ZelkaApplication* x) { UpdaterPost(x, ZELKA_APPLICATION_EVENT_STOP); }

void ZelkaApplicationSetAllowPlainHttpInstaller(ZelkaApplication* x, bool allow) {
  x->allowPlainHttp = allow;
}

void ZelkaApplicationSetTimerManager_(JexTimerManager* timers) { g_updaterTestTimers = timers; }
void ZelkaApplicationSetWebProxySource_(JexWebProxySource* source) { g_updaterTestProxySource = source; }
uint32_t ZelkaApplicationGetState_(const ZelkaApplication* x) { return x->state.load(); }
bool ZelkaApplicationIsSettled_(ZelkaApplication* x) {
  // Both conditions are needed. Just after a post the worker is still marked as waiting although a
  // batch is due, and the event bits show that. A running timer, search or transfer does not
  // count: settled means only that no posted event is left to handle.
  JexCriticalSectionEnter(&x->eventLock);
  const bool settled = x->workerWaiting && x->events == 0;
  JexCriticalSectionLeave(&x->eventLock);
  return settled;
}

#undef ZELKA_UPDATER_CLIENT_TYPE
#undef ZELKA_DESKTOP_CLIENT_NAME
