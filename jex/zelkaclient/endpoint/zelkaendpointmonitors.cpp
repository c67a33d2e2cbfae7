// The endpoint's local monitors: detection over the screen manager, the
// monitor list and the monitor events.
#include <string.h>

#include "jex/os/jexmemory.h"
#include "jex/ui/jexscreenmanager.h"
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointdevices_impl.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlocal.h"
#include "jex/zelkaclient/endpoint/zelkaendpointshare.h"
#include "jex/zelkaclient/devices/zelkalocalmonitor.h"

using namespace zelkadevices;

namespace {

// The monitor of a screen as a new reference in out; false when none.
bool FindMonitor(ZelkaEndpoint* e, const char* screenId, JexSharedVoidPtr* out) {
  Hold hold(&e->lock);
  JexVector<JexSharedPtr>* list = &e->shares.monitors;
  for (JexSharedPtr* p = list->begin; p != list->end; ++p) {
    if (ZelkaLocalMonitorIsScreen_(p, screenId)) {
      JexSharedVoidPtrConstructCopy(out, p);
      return true;
    }
  }
  return false;
}

void MonitorEvent(ZelkaEndpoint* e, const JexSharedVoidPtr* monitor, int32_t state, Outbox* out) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Local monitor event: %s %s",
               NameOf(ZELKA_ENDPOINTLOCAL_Monitor, monitor), ZelkaDeviceStateToString(state));
  ZelkaEndpointShares* s = &e->shares;
  if (state == ZELKA_DEVICESTATE_Added) {
    Hold hold(&e->lock);
    if (Find(&s->monitors, monitor->object) == s->monitors.end) Append(&s->monitors, monitor);
  } else if (state == ZELKA_DEVICESTATE_Removed) {
    Hold hold(&e->lock);
    Unlink(&s->monitors, monitor->object);
  }
  if (state == ZELKA_DEVICESTATE_ControlledByRemoteEntity ||
      state == ZELKA_DEVICESTATE_NotControlledByRemoteEntity || state > 20 || state < 0)
    return;
  out->Add(Outbox::kFamily, ZELKA_ENDPOINTLOCAL_Monitor, monitor, state);
  if (state != ZELKA_DEVICESTATE_Removed) return;
  bool shared;
  {
    Hold hold(&e->lock);
    shared = Same(&s->monitor, monitor);
  }
  if (shared) SwitchShare(e, true, nullptr, false, out);
  out->Add(Outbox::kHideEverywhere, ZELKA_ENDPOINTLOCAL_Monitor, monitor);
}

// The endpoint of a screen-manager report while it is alive and its
// monitor detection is not stopping (a stop reports every screen removed:
// the monitors and their share stay).
bool PromoteMonitors(void* userData, JexSharedVoidPtr* strong) {
  auto* e = static_cast<ZelkaEndpoint*>(userData);
  if (e->shares.monitorStopping.load()) return false;
  return ZelkaApiObjectPromote_(&e->head, strong);
}

// The endpoint whose screen manager reports on this thread (its list lock
// held): a stop of its detection here would wait for this very thread.
thread_local ZelkaEndpoint* t_screenReports = nullptr;

struct ScreenReport {
  ZelkaEndpoint* outer;
  explicit ScreenReport(void* userData) : outer(t_screenReports) {
    t_screenReports = static_cast<ZelkaEndpoint*>(userData);
  }
  ~ScreenReport() { t_screenReports = outer; }
};

void OnScreenAdded(JexScreenManager*, JexScreen* screen, void* userData) {
  ScreenReport report(userData);
  JexSharedVoidPtr strong;
  if (!PromoteMonitors(userData, &strong)) return;
  auto* e = static_cast<ZelkaEndpoint*>(userData);
  JexSharedVoidPtr monitor;
  Outbox out(e);
  if (FindMonitor(e, JexStringGetCStr(&screen->id), &monitor)) {
    // Detection started again: the monitor of the screen is kept.
    ZelkaLocalMonitorUpdateIfScreen(&monitor, screen);
    JexSharedVoidPtrDestruct(&monitor);
  } else if (ZelkaLocalMonitorConstruct(&monitor, &strong, screen, e->allocator) != nullptr) {
    MonitorEvent(e, &monitor, ZELKA_DEVICESTATE_Added, &out);
    JexSharedVoidPtrDestruct(&monitor);
  }
  out.Deliver();
  JexSharedVoidPtrDestruct(&strong);
}

void OnScreenRemoved(JexScreenManager*, JexScreen* screen, void* userData) {
  ScreenReport report(userData);
  JexSharedVoidPtr strong;
  if (!PromoteMonitors(userData, &strong)) return;
  auto* e = static_cast<ZelkaEndpoint*>(userData);
  JexSharedVoidPtr monitor;
  Outbox out(e);
  if (FindMonitor(e, JexStringGetCStr(&screen->id), &monitor)) {
    ZelkaLocalMonitorDisableIfScreen(&monitor, JexStringGetCStr(&screen->id));
    MonitorEvent(e, &monitor, ZELKA_DEVICESTATE_Removed, &out);
    JexSharedVoidPtrDestruct(&monitor);
  }
  out.Deliver();
  JexSharedVoidPtrDestruct(&strong);
}

void OnScreenChanged(JexScreenManager*, JexScreen* screen, uint32_t changeFlags, void* userData) {
  // Position, size and work area; the other changes leave the capture as it is.
  if ((changeFlags & (JEX_SCREEN_CHANGE_POSITION | JEX_SCREEN_CHANGE_SIZE |
                      JEX_SCREEN_CHANGE_WORK_AREA)) == 0)
    return;
  ScreenReport report(userData);
  JexSharedVoidPtr strong;
  if (!PromoteMonitors(userData, &strong)) return;
  auto* e = static_cast<ZelkaEndpoint*>(userData);
  JexSharedVoidPtr monitor;
  if (FindMonitor(e, JexStringGetCStr(&screen->id), &monitor)) {
    ZelkaLocalMonitorUpdateIfScreen(&monitor, screen);
    JexSharedVoidPtrDestruct(&monitor);
  }
  JexSharedVoidPtrDestruct(&strong);
}

void StopMonitors(ZelkaEndpoint* e, uint64_t round);

// The stop handed to a clean-up thread; a start inside the reports while
// it was under way starts the detection again.
void StopMonitorsAtRound(ZelkaEndpoint* e, int32_t, uint64_t round) {
  StopMonitors(e, round);
  if (e->shares.monitorRound.load() != round && !e->shares.monitorDetection.load())
    ZelkaEndpointStartLocalMonitorDetection(e);
}

// True when the stop went to a clean-up thread: asked for inside the
// endpoint's own screen report.
bool DeferMonitorStop(ZelkaEndpoint* e) {
  return t_screenReports == e && HandStopAway(e, ZELKA_ENDPOINTLOCAL_Monitor,
                                              e->shares.monitorRound.load(), &StopMonitorsAtRound);
}

// round: a stop handed over at that round (0: any), skipped when a start
// came after it.
void StopMonitors(ZelkaEndpoint* e, uint64_t round) {
  ZelkaEndpointShares* s = &e->shares;
  if (DeferMonitorStop(e)) return;
  Hold hold(&s->monitorLock);
  if (!s->monitorDetection || (round != 0 && s->monitorRound.load() != round)) return;
  s->monitorStopping = true;
  JexScreenManagerStop(&s->screenManager);
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Local monitor detection stopped");
  s->monitorDetection = false;
}

}  // namespace

bool ZelkaEndpointStartLocalMonitorDetection(ZelkaEndpoint* e) {
  ZelkaEndpointShares* s = &e->shares;
  if (t_screenReports == e && s->monitorDetection.load()) {
    ++s->monitorRound;  // inside its own report: the stop waits for this thread
    return true;
  }
  Hold hold(&s->monitorLock);
  ++s->monitorRound;
  if (s->monitorDetection) return true;
  if (!s->screenManagerMade) {
    if (JexScreenManagerConstruct(&s->screenManager, e, JexMemoryGetAllocator()) == nullptr) {
      JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(), "Local monitor detection failed");
      return false;
    }
    s->screenManager.onScreenAdded = &OnScreenAdded;
    s->screenManager.onScreenRemoved = &OnScreenRemoved;
    s->screenManager.onScreenChanged = &OnScreenChanged;
    s->screenManagerMade = true;
  }
  s->monitorStopping = false;
  if (JexScreenManagerStart(&s->screenManager)) {
    s->monitorDetection = true;
    JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Start local monitor detection");
  } else {
    JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(), "Local monitor detection failed");
  }
  return s->monitorDetection;
}

void ZelkaEndpointStopLocalMonitorDetection(ZelkaEndpoint* e) { StopMonitors(e, 0); }

void ZelkaEndpointReleaseMonitorDetection_(ZelkaEndpoint* e) {
  ZelkaEndpointStopLocalMonitorDetection(e);
  ZelkaEndpointShares* s = &e->shares;
  Hold hold(&s->monitorLock);
  if (s->screenManagerMade) {
    JexScreenManagerDestruct(&s->screenManager);
    s->screenManagerMade = false;
  }
}

bool ZelkaEndpointDeviceManagerLocalMonitorEvent(ZelkaEndpoint* e, const JexSharedVoidPtr* monitor,
                                                 int32_t state) {
  if (e == nullptr || ZelkaLocalMonitorGet(monitor, "ZelkaEndpointDeviceManagerLocalMonitorEvent") ==
                          nullptr)
    return false;
  Outbox out(e);
  MonitorEvent(e, monitor, state, &out);
  out.Deliver();
  return true;
}

void ZelkaEndpointForEachMonitor_(ZelkaEndpoint* e, ZelkaEndpointLocalVisit visit, void* context) {
  JexVector<JexSharedPtr> copy;
  JexVectorSharedVoidPtrConstructDefault(&copy, e->allocator);
  JexSharedVoidPtr shared;
  {
    Hold hold(&e->lock);
    if (JexVectorSharedVoidPtrAssign(&copy, &e->shares.monitors) == nullptr)
      JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Failed to copy a device list");
    JexSharedVoidPtrConstructCopy(&shared, &e->shares.monitor);
  }
  for (JexSharedPtr* p = copy.begin; p != copy.end; ++p)
    visit(p, Same(p, &shared), static_cast<ZelkaLocalMonitor*>(p->object)->lastState.load(),
          context);
  JexSharedVoidPtrDestruct(&shared);
  JexVectorSharedVoidPtrDestruct(&copy);
}
