// The endpoint's local window shares: detection over the window capturer
// manager, the window-share list and the window-share events.
#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/ui/jexcapturesource.h"
#include "jex/ui/jexwindowcapturer.h"
#include "jex/ui/jexwindowcapturermanager.h"
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointdevices_impl.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlocal.h"
#include "jex/zelkaclient/endpoint/zelkaendpointshare.h"
#include "jex/zelkaclient/devices/zelkalocalwindowshare.h"

using namespace zelkadevices;

namespace {

// The share of a capturer as a new reference in out; false when none.
bool FindWindowShare(ZelkaEndpoint* e, const JexWindowCapturer* capturer, JexSharedVoidPtr* out) {
  Hold hold(&e->lock);
  JexVector<JexSharedPtr>* list = &e->shares.windowShares;
  for (JexSharedPtr* p = list->begin; p != list->end; ++p) {
    if (ZelkaLocalWindowShareIsWindowCapturer_(p, capturer)) {
      JexSharedVoidPtrConstructCopy(out, p);
      return true;
    }
  }
  return false;
}

void WindowShareEvent(ZelkaEndpoint* e, const JexSharedVoidPtr* share, int32_t state,
                      Outbox* out) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Local window share event: %s %s",
               NameOf(ZELKA_ENDPOINTLOCAL_WindowShare, share), ZelkaDeviceStateToString(state));
  ZelkaEndpointShares* s = &e->shares;
  if (state == ZELKA_DEVICESTATE_Added) {
    Hold hold(&e->lock);
    if (Find(&s->windowShares, share->object) == s->windowShares.end)
      Append(&s->windowShares, share);
  } else if (state == ZELKA_DEVICESTATE_Removed) {
    Hold hold(&e->lock);
    Unlink(&s->windowShares, share->object);
  }
  if (state == ZELKA_DEVICESTATE_ControlledByRemoteEntity ||
      state == ZELKA_DEVICESTATE_NotControlledByRemoteEntity || state > 20 || state < 0)
    return;
  out->Add(Outbox::kFamily, ZELKA_ENDPOINTLOCAL_WindowShare, share, state);
  if (state != ZELKA_DEVICESTATE_Removed) return;
  bool shared;
  {
    Hold hold(&e->lock);
    shared = Same(&s->window, share);
  }
  if (shared) SwitchShare(e, false, nullptr, false, out);
  out->Add(Outbox::kHideEverywhere, ZELKA_ENDPOINTLOCAL_WindowShare, share);
}

// Windows a share is not offered for: an untitled window of a browser or of
// the desktop shell draws nothing of its own.
bool Announced(JexWindowCapturer* capturer, const char* title) {
  if (title[0] != '\0') return true;
  JexString application;
  JexStringConstructDefault(&application, JexMemoryGetAllocator());
  bool known = JexWindowCapturerGetApplicationName(capturer, &application) != nullptr;
  const char* name = known ? JexStringGetCStr(&application) : "";
  const bool announced = strcmp(name, "Google Chrome") != 0 && strcmp(name, "explorer") != 0;
  JexStringDestruct(&application);
  return announced;
}

void OnWindowAdded(ZelkaEndpoint* e, const JexSharedVoidPtr* strong, JexWindowCapturer* capturer,
                   Outbox* out) {
  const JexString* titleText = JexWindowCapturerGetTitle(capturer);
  if (titleText == nullptr) return;
  const char* title = JexStringGetCStr(titleText);
  if (!Announced(capturer, title)) return;
  JexSharedVoidPtr share;
  if (FindWindowShare(e, capturer, &share)) {
    JexSharedVoidPtrDestruct(&share);  // known already
    return;
  }
  if (ZelkaLocalWindowShareConstruct(&share, strong, capturer, e->allocator) == nullptr) {
    JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(),
                  "Failed to construct the local window share for %s window", title);
    return;
  }
  WindowShareEvent(e, &share, ZELKA_DEVICESTATE_Added, out);
  JexSharedVoidPtrDestruct(&share);
}

void OnWindowStateChanged(ZelkaEndpoint* e, JexWindowCapturer* capturer, Outbox* out) {
  JexSharedVoidPtr share;
  if (!FindWindowShare(e, capturer, &share)) return;
  ZelkaLocalWindowShareUpdateWindowState_(&share);
  const bool visible = JexWindowCapturerGetWindowState(capturer) == JEX_WINDOWSTATE_VISIBLE;
  WindowShareEvent(e, &share,
                   visible ? ZELKA_DEVICESTATE_Unsuspended : ZELKA_DEVICESTATE_Suspended, out);
  JexSharedVoidPtrDestruct(&share);
}

void OnWindowRemoved(ZelkaEndpoint* e, JexWindowCapturer* capturer, Outbox* out) {
  JexSharedVoidPtr share;
  if (!FindWindowShare(e, capturer, &share)) return;
  ZelkaLocalWindowShareDisableIfWindowCapturer(&share, capturer);
  WindowShareEvent(e, &share, ZELKA_DEVICESTATE_Removed, out);
  JexSharedVoidPtrDestruct(&share);
}

// The manager's report, on its detection thread (on the stopping thread
// for the removals of a stop).
// The endpoint whose window report runs on this thread: a stop of its
// detection here would join this very thread.
thread_local ZelkaEndpoint* t_windowReports = nullptr;

void OnWindowEvent(JexWindowCapturerManager*, uint32_t event, JexWindowCapturer* capturer,
                   void* userData) {
  auto* e = static_cast<ZelkaEndpoint*>(userData);
  if (capturer == nullptr) return;
  struct Report {
    ZelkaEndpoint* outer = t_windowReports;
    explicit Report(ZelkaEndpoint* e) { t_windowReports = e; }
    ~Report() { t_windowReports = outer; }
  } report(e);
  JexSharedVoidPtr strong;
  if (!ZelkaApiObjectPromote_(&e->head, &strong)) {
    // The endpoint is going: its undo disabled every share before the stop
    // that reports this.
    return;
  }
  Outbox out(e);
  if (event == JEX_WINDOWCAPTURERMANAGER_ADDED)
    OnWindowAdded(e, &strong, capturer, &out);
  else if (event == JEX_WINDOWCAPTURERMANAGER_STATE_CHANGED)
    OnWindowStateChanged(e, capturer, &out);
  else if (event == JEX_WINDOWCAPTURERMANAGER_REMOVED)
    OnWindowRemoved(e, capturer, &out);
  out.Deliver();
  JexSharedVoidPtrDestruct(&strong);
}

void StopWindowShares(ZelkaEndpoint* e, uint64_t round);

// The stop handed to a clean-up thread; a start inside the reports while
// it was under way starts the detection again.
void StopWindowSharesAtRound(ZelkaEndpoint* e, int32_t, uint64_t round) {
  StopWindowShares(e, round);
  if (e->shares.windowRound.load() != round && !e->shares.windowDetection.load())
    ZelkaEndpointStartLocalWindowShareDetection(e);
}

// round: a stop handed over at that round (0: any), skipped when a start
// came after it.
void StopWindowShares(ZelkaEndpoint* e, uint64_t round) {
  ZelkaEndpointShares* s = &e->shares;
  if (t_windowReports == e && HandStopAway(e, ZELKA_ENDPOINTLOCAL_WindowShare,
                                           s->windowRound.load(), &StopWindowSharesAtRound))
    return;
  Hold hold(&s->windowLock);
  if (!s->windowDetection || (round != 0 && s->windowRound.load() != round)) return;
  JexWindowCapturerManagerStop(&s->windowManager);
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Local window share detection stopped");
  s->windowDetection = false;
}

}  // namespace

bool ZelkaEndpointStartLocalWindowShareDetection(ZelkaEndpoint* e) {
  ZelkaEndpointShares* s = &e->shares;
  if (t_windowReports == e && s->windowDetection.load()) {
    ++s->windowRound;  // inside its own report: the stop waits for this thread
    return true;
  }
  Hold hold(&s->windowLock);
  ++s->windowRound;
  if (s->windowDetection) return true;
  if (JexWindowCapturerManagerStart(&s->windowManager, &OnWindowEvent, e)) {
    s->windowDetection = true;
    JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Start local window share detection");
  } else {
    JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(), "Local window share detection failed");
  }
  return s->windowDetection;
}

void ZelkaEndpointStopLocalWindowShareDetection(ZelkaEndpoint* e) { StopWindowShares(e, 0); }

void ZelkaEndpointReleaseWindowShareDetection_(ZelkaEndpoint* e) {
  // No share may use a capturer the manager destroys when this client
  // stops; the reports of the stop find no live endpoint.
  JexVector<JexSharedPtr> copy;
  JexVectorSharedVoidPtrConstructDefault(&copy, e->allocator);
  {
    Hold hold(&e->lock);
    if (JexVectorSharedVoidPtrAssign(&copy, &e->shares.windowShares) == nullptr)
      JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Failed to copy a device list");
  }
  for (JexSharedPtr* p = copy.begin; p != copy.end; ++p) ZelkaLocalWindowShareDisable(p);
  JexVectorSharedVoidPtrDestruct(&copy);
  ZelkaEndpointStopLocalWindowShareDetection(e);
}

bool ZelkaEndpointDeviceManagerLocalWindowShareEvent(ZelkaEndpoint* e,
                                                     const JexSharedVoidPtr* windowShare,
                                                     int32_t state) {
  if (e == nullptr ||
      ZelkaLocalWindowShareGet(windowShare, "ZelkaEndpointDeviceManagerLocalWindowShareEvent") ==
          nullptr)
    return false;
  Outbox out(e);
  WindowShareEvent(e, windowShare, state, &out);
  out.Deliver();
  return true;
}

void ZelkaEndpointForEachWindowShare_(ZelkaEndpoint* e, ZelkaEndpointLocalVisit visit,
                                      void* context) {
  JexVector<JexSharedPtr> copy;
  JexVectorSharedVoidPtrConstructDefault(&copy, e->allocator);
  JexSharedVoidPtr shared;
  {
    Hold hold(&e->lock);
    if (JexVectorSharedVoidPtrAssign(&copy, &e->shares.windowShares) == nullptr)
      JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Failed to copy a device list");
    JexSharedVoidPtrConstructCopy(&shared, &e->shares.window);
  }
  for (JexSharedPtr* p = copy.begin; p != copy.end; ++p)
    visit(p, Same(p, &shared), static_cast<ZelkaLocalWindowShare*>(p->object)->lastState.load(),
          context);
  JexSharedVoidPtrDestruct(&shared);
  JexVectorSharedVoidPtrDestruct(&copy);
}
