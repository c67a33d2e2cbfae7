// Content sharing from the endpoint: the monitor and window shares with the
// virtual loopback, and the camera and microphone sent as content.
#include "jex/zelkaclient/endpoint/zelkaendpointshare.h"

#include <stdio.h>

#include <atomic>

#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointdevices.h"
#include "jex/zelkaclient/endpoint/zelkaendpointdevices_impl.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlocal.h"
#include "jex/zelkaclient/endpoint/zelkaendpointvirtual.h"
#include "jex/zelkaclient/devices/zelkalocalcamera.h"
#include "jex/zelkaclient/devices/zelkalocalmicrophone.h"
#include "jex/zelkaclient/devices/zelkalocalmonitor.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"
#include "jex/zelkaclient/devices/zelkavirtualloopback.h"

using namespace zelkadevices;

namespace {

// This text goes to the log alone; what is queued for the application is code 0 and the
// operation's name.
const char* const kNotAllowed = "Only presenter is allowed to share in lecture/lobby mode.";

// The sharing-allowed rule: false (WARNING, OnError in out) when the local
// participant may not share.
bool MayShare(ZelkaEndpoint* e, const char* operation, Outbox* out) {
  {
    // The lock covers just the read and is released before the logging and the queued error. The
    // answer is therefore a snapshot: a change of sharingAllowed right afterwards does not undo a
    // selection that has already passed.
    Hold hold(&e->lock);
    if (e->shares.sharingAllowed) return true;
  }
  JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(), "%s", kNotAllowed);
  out->Error(0, operation);
  return false;
}

// Reads mediaMode and is given flags guarded by the endpoint lock, so call it with that lock held,
// as both callers do. A flag counts only in its own mode: in the green room, inGreenRoom false
// with whenLive true gives false. A media mode other than these two gives false whatever the
// flags.
bool ShowsInMode(ZelkaEndpoint* e, bool inGreenRoom, bool whenLive) {
  return (e->mediaMode == ZELKA_ENDPOINTMEDIAMODE_GreenRoom && inGreenRoom) ||
         (e->mediaMode == ZELKA_ENDPOINTMEDIAMODE_Live && whenLive);
}

const char* WindowName(const JexSharedVoidPtr* window) {
  return IsEmpty(window) ? "NONE" : NameOf(ZELKA_ENDPOINTLOCAL_WindowShare, window);
}
const char* MonitorName(const JexSharedVoidPtr* monitor) {
  return IsEmpty(monitor) ? "NONE" : NameOf(ZELKA_ENDPOINTLOCAL_Monitor, monitor);
}

// A window share handle the registered table can work with; null when it is
// empty, when no table is registered (logged), or when the handle is no
// window share (its reason logged): once any window share has registered the
// table, another object's handle must still be refused, not taken as a share.
const ZelkaEndpointWindowShareOps* WindowOps(const JexSharedVoidPtr* window, const char* api) {
  const ZelkaEndpointWindowShareOps* ops = ZelkaEndpointGetWindowShareOps_();
  // The missing table is logged even for an empty handle, because this test comes before the one
  // for emptiness.
  if (ops == nullptr)
    JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "%s: no window share can be used", api);
  if (IsEmpty(window) || ops == nullptr) return nullptr;
  // A table without an is function cannot confirm the kind of a handle, so the handle is refused
  // as if it were the wrong kind.
  return ops->is != nullptr && ops->is(window, api) ? ops : nullptr;
}

// ---------------------------------------------------------------------------
// Advanced selection.

void MonitorSelectAdvanced(ZelkaEndpoint* e, const JexSharedVoidPtr* monitor, Outbox* out) {
  // A handle that is no monitor ends the call before anything is marked, stored or queued.
  if (ZelkaLocalMonitorGet(monitor, "ZelkaEndpointLocalMonitorSelectAdvanced") == nullptr) return;
  ZelkaLocalMonitorSetSelected_(monitor, true);
  {
    Hold hold(&e->lock);
    JexVector<JexSharedPtr>* set = &e->shares.selectedMonitors;
    // The set is keyed by the object behind the handle, so selecting a monitor twice leaves one
    // entry. The announcement below is queued both times.
    if (Find(set, monitor->object) == set->end) Append(set, monitor);
  }
  out->Add(Outbox::kAnnounce, ZELKA_ENDPOINTLOCAL_Monitor, monitor, 0);
}

void MonitorUnselectAdvanced(ZelkaEndpoint* e, const JexSharedVoidPtr* monitor, Outbox* out) {
  if (ZelkaLocalMonitorGet(monitor, "ZelkaEndpointLocalMonitorUnselectAdvanced") == nullptr)
    return;
  // The hide is queued ahead of the announcement, and the outbox keeps that order: renderers let
  // go of the monitor before its unselection (last argument 1, against 0 for a selection) is told.
  out->Add(Outbox::kHide, ZELKA_ENDPOINTLOCAL_Monitor, monitor);
  ZelkaLocalMonitorSetSelected_(monitor, false);
  {
    Hold hold(&e->lock);
    // Only a monitor that was in the set is logged; for another one the hide and the announcement
    // are still queued.
    if (Unlink(&e->shares.selectedMonitors, monitor->object))
      JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(),
                   "ZelkaEndpointLocalMonitorUnselectAdvanced: %s", MonitorName(monitor));
  }
  out->Add(Outbox::kAnnounce, ZELKA_ENDPOINTLOCAL_Monitor, monitor, 1);
}

void WindowSelectAdvanced(ZelkaEndpoint* e, const JexSharedVoidPtr* window, Outbox* out) {
  const ZelkaEndpointWindowShareOps* ops =
      WindowOps(window, "ZelkaEndpointLocalWindowShareSelectAdvanced");
  if (ops == nullptr) return;
  // Table entries other than is may be left null. The share then just misses that notice and the
  // selection goes on.
  if (ops->setSelected != nullptr) ops->setSelected(window, true);
  {
    Hold hold(&e->lock);
    ZelkaEndpointShares* s = &e->shares;
    // The mode and the preview flags are read under one hold of the lock, so they belong together.
    // Only the request is queued here; the renderers are called at Deliver, after the lock is
    // gone. Monitors have no such step when they are selected.
    if (ShowsInMode(e, s->windowPreviewInGreenRoom, s->windowPreviewWhenLive))
      out->Add(Outbox::kShow, ZELKA_ENDPOINTLOCAL_WindowShare, window);
    if (Find(&s->selectedWindowShares, window->object) == s->selectedWindowShares.end)
      Append(&s->selectedWindowShares, window);
  }
  out->Add(Outbox::kAnnounce, ZELKA_ENDPOINTLOCAL_WindowShare, window, 0);
}

// Mirrors WindowSelectAdvanced, but queues the hide without asking for the mode: the mode or the
// preview flags may have changed since the window was shown.
void WindowUnselectAdvanced(ZelkaEndpoint* e, const JexSharedVoidPtr* window, Outbox* out) {
  const ZelkaEndpointWindowShareOps* ops =
      WindowOps(window, "ZelkaEndpointLocalWindowShareUnselectAdvanced");
  if (ops == nullptr) return;
  out->Add(Outbox::kHide, ZELKA_ENDPOINTLOCAL_WindowShare, window);
  if (ops->setSelected != nullptr) ops->setSelected(window, false);
  {
    Hold hold(&e->lock);
    if (Unlink(&e->shares.selectedWindowShares, window->object))
      JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(),
                   "ZelkaEndpointLocalWindowShareUnselectAdvanced: %s", WindowName(window));
  }
  out->Add(Outbox::kAnnounce, ZELKA_ENDPOINTLOCAL_WindowShare, window, 1);
}

// ---------------------------------------------------------------------------
// The virtual loopback. Started and stopped under the detection lock, so
// that the capture manager it records from stays while it does.

ZelkaVirtualLoopback* LoopbackOf(ZelkaEndpoint* e) {
  // The pointer is handed out without a reference of its own. It stays good after the lock is
  // released because BuildLoopback fills the slot once and, in this code, only
  // ZelkaEndpointSharesUndo empties it.
  Hold hold(&e->lock);
  return IsEmpty(&e->shares.loopback)
             ? nullptr
             : static_cast<ZelkaVirtualLoopback*>(e->shares.loopback.object);
}

// Builds the loopback when it is not built yet; null when it cannot be.
ZelkaVirtualLoopback* BuildLoopback(ZelkaEndpoint* e) {
  // The test and the later store are two separate holds of the endpoint lock. The detection lock,
  // held by StartLoopback around this call, is what stops two threads from each building a
  // loopback.
  ZelkaVirtualLoopback* l = LoopbackOf(e);
  if (l != nullptr) return l;
  JexSharedVoidPtr self, made;
  // The construction is given a counted handle to the endpoint, made from the bare pointer. When
  // none can be had there is nothing to build with, and the share goes on without sound.
  if (!ZelkaApiObjectPromote_(&e->head, &self)) return nullptr;
  if (ZelkaVirtualLoopbackConstruct(&made, &self, e->allocator) != nullptr) {
    Hold hold(&e->lock);
    // The slot takes its own reference, so dropping the local handle below leaves the loopback
    // alive and l usable.
    Set(&e->shares.loopback, &made);
    l = static_cast<ZelkaVirtualLoopback*>(made.object);
    JexSharedVoidPtrDestruct(&made);
  } else {
    JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(),
                    "The virtual loopback cannot be built: sharing goes on silent");
  }
  JexSharedVoidPtrDestruct(&self);
  return l;
}

// False only when a loopback that is built does not start.
bool StartLoopback(ZelkaEndpoint* e, Outbox* out) {
  ZelkaEndpointDevices* d = &e->devices;
  // Taken before the endpoint lock, which the calls below take for short moments. Taking them the
  // other way round could deadlock with a thread inside this function. It also keeps
  // captureManagerMade true until the start is done.
  Hold detection(&d->detectionLock);
  if (!d->captureManagerMade) {
    JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(), "No audio capture: sharing goes on silent");
    return true;
  }
  ZelkaVirtualLoopback* l = BuildLoopback(e);
  // A loopback that is already running serves a second share as it is. With a monitor shared with
  // audio, a window shared with audio comes through here without a second start and without
  // selecting the source again.
  if (l == nullptr || ZelkaVirtualLoopbackIsStarted(l)) return true;
  if (!ZelkaVirtualLoopbackStart(l, &d->captureManager)) return false;
  // Done after each start because StopLoopback switches the cancellation off again for the
  // selected speaker.
  ZelkaEndpointRefreshLoopbackEchoCancellation(e);
  const JexSharedVoidPtr* source = ZelkaVirtualLoopbackGetAudioSource(l);
  if (source != nullptr) {
    {
      Hold hold(&e->lock);
      // The record is what StopLoopback later uses to withdraw the source, so it is set together
      // with queuing the selection.
      Set(&e->shares.loopbackSource, source);
    }
    out->Add(Outbox::kLoopbackSource, 0, source, 0);
  }
  return true;
}

void StopLoopback(ZelkaEndpoint* e, Outbox* out) {
  ZelkaEndpointDevices* d = &e->devices;
  Hold detection(&d->detectionLock);
  JexSharedVoidPtr source;
  JexSharedVoidPtrConstructDefault(&source);
  {
    Hold hold(&e->lock);
    // Swapping with an empty handle takes the source out in one step, so a second stop finds
    // nothing and the source is withdrawn once.
    JexSharedPtrSwap(&source, &e->shares.loopbackSource);
  }
  // Comes before the test whether the loopback runs: ZelkaEndpointStopLoopbackCapture_ may have
  // stopped the recording already and left the source selected, and it must still be withdrawn.
  if (!IsEmpty(&source)) out->Add(Outbox::kLoopbackSource, 0, &source, 1);
  JexSharedVoidPtrDestruct(&source);
  ZelkaVirtualLoopback* l = LoopbackOf(e);
  if (l == nullptr || !ZelkaVirtualLoopbackIsStarted(l)) return;
  JexSharedVoidPtr speaker;
  ZelkaEndpointGetSelectedSpeaker_(e, &speaker);
  // Undoes the request made by ZelkaEndpointRefreshLoopbackEchoCancellation, for the speaker that
  // is selected now.
  if (!IsEmpty(&speaker)) ZelkaVirtualLoopbackSetEchoCancellation(l, &speaker, false);
  JexSharedVoidPtrDestruct(&speaker);
  // The loopback must be stopped with the manager it was started with, which the detection lock
  // keeps in place up to here.
  if (d->captureManagerMade) ZelkaVirtualLoopbackStop(l, &d->captureManager);
}

}  // namespace

namespace zelkadevices {

// ---------------------------------------------------------------------------
// The switches.

// The monitor or window switch; monitor says which.
bool SwitchShare(ZelkaEndpoint* e, bool monitor, const JexSharedVoidPtr* device, bool withAudio,
                 Outbox* out) {
  // Runs in a fixed order: take the old share out of its record, unselect it, start the sound if
  // asked for, store and select the new device, then queue the Selected callback. The endpoint
  // lock is held only around the records, because the helpers in between take it themselves or
  // need the detection lock first.
  ZelkaEndpointShares* s = &e->shares;
  JexSharedVoidPtr* record = monitor ? &s->monitor : &s->window;
  const int32_t kind = monitor ? ZELKA_ENDPOINTLOCAL_Monitor : ZELKA_ENDPOINTLOCAL_WindowShare;
  JexSharedVoidPtr old;
  JexSharedVoidPtrConstructDefault(&old);
  {
    Hold hold(&e->lock);
    const char* (*name)(const JexSharedVoidPtr*) = monitor ? &MonitorName : &WindowName;
    char from[128];
    // The old name is copied so that it does not depend on the second name call in the same log
    // line; a name longer than 127 characters is cut.
    snprintf(from, sizeof(from), "%s", name(record));
    JEX_LOG_INFO(
        ZelkaEndpointObjectLogCategory_(),
        monitor ? "Switch monitor simple from %s to %s" : "Switch window simple from %s to %s",
        from, name(device));
    // Choosing the current share again succeeds here with nothing queued, and withAudio is not
    // looked at.
    if (Same(record, device)) return true;
    // The record is empty from here until the new device is stored. A failed start of the loopback
    // therefore leaves no share of this kind, while the old one has been properly unselected.
    JexSharedPtrSwap(&old, record);
  }
  if (!IsEmpty(&old)) {
    if (monitor)
      MonitorUnselectAdvanced(e, &old, out);
    else
      WindowUnselectAdvanced(e, &old, out);
  }
  JexSharedVoidPtrDestruct(&old);
  if (!IsEmpty(device)) {
    // Applies to a new window only: a virtual window share is ended before a real one takes its
    // place. Ending a window share or switching monitors does not touch it.
    if (!monitor) ZelkaEndpointEndVirtualWindowShare_(e);
    if (withAudio && !StartLoopback(e, out)) {
      JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(),
                    monitor ? "Unable to start monitor sharing with audio"
                            : "Unable to start window sharing with audio");
      // Leaves before the record is set and before kSelected is queued. The caller still has to
      // deliver the outbox, which holds the unselection of the old share.
      return false;
    }
    {
      Hold hold(&e->lock);
      Set(record, device);
    }
    if (monitor)
      MonitorSelectAdvanced(e, device, out);
    else
      WindowSelectAdvanced(e, device, out);
  } else {
    bool otherShared;
    {
      Hold hold(&e->lock);
      // The loopback serves both kinds, so it stops only when the other record is empty too. With
      // monitor M and window W shared, ending W keeps it running, and ending M afterwards stops
      // it.
      otherShared = !IsEmpty(monitor ? &s->window : &s->monitor);
    }
    if (!otherShared) StopLoopback(e, out);
  }
  // Queued last, so the callback comes after the announcements of the same switch. An ended share
  // is reported with the empty handle.
  out->Add(Outbox::kSelected, kind, device);
  return true;
}

void SwitchVideoContent(ZelkaEndpoint* e, const JexSharedVoidPtr* camera, Outbox* out) {
  ZelkaEndpointShares* s = &e->shares;
  JexSharedVoidPtr old;
  JexSharedVoidPtrConstructDefault(&old);
  {
    Hold hold(&e->lock);
    char from[128];
    snprintf(from, sizeof(from), "%s", NameOf(ZELKA_ENDPOINTLOCAL_Camera, &s->videoContentShare));
    JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Switch video content share from %s to %s",
                 from, NameOf(ZELKA_ENDPOINTLOCAL_Camera, camera));
    // There is no test for the same camera here, so the old share is taken out each time, and the
    // steps below run in full.
    JexSharedPtrSwap(&old, &s->videoContentShare);
  }
  // The same camera given again is taken off and shown again.
  if (!IsEmpty(&old)) {
    out->Add(Outbox::kHide, ZELKA_ENDPOINTLOCAL_Camera, &old);
    out->Add(Outbox::kAnnounce, ZELKA_ENDPOINTLOCAL_Camera, &old, 1);
  }
  JexSharedVoidPtrDestruct(&old);
  if (IsEmpty(camera)) return;
  // The camera is marked as content before it is stored and announced, and outside the endpoint
  // lock.
  ZelkaLocalCameraSetContentShare(camera, true);
  Hold hold(&e->lock);
  Set(&s->videoContentShare, camera);
  ZelkaEndpointDevices* d = &e->devices;
  // Camera privacy or a moderation mute holds back the preview alone. In the live mode with
  // previewWhenLive true and cameraPrivacy true, no show is queued, yet the announcement below
  // still is.
  if (ShowsInMode(e, d->previewInGreenRoom, d->previewWhenLive) && !d->cameraPrivacy &&
      !d->cameraModerationMute)
    out->Add(Outbox::kShow, ZELKA_ENDPOINTLOCAL_Camera, camera);
  out->Add(Outbox::kAnnounce, ZELKA_ENDPOINTLOCAL_Camera, camera, 0);
}

void SwitchAudioContent(ZelkaEndpoint* e, const JexSharedVoidPtr* microphone, Outbox* out) {
  ZelkaEndpointShares* s = &e->shares;
  JexSharedVoidPtr old;
  JexSharedVoidPtrConstructDefault(&old);
  {
    Hold hold(&e->lock);
    char from[128];
    snprintf(from, sizeof(from), "%s",
             NameOf(ZELKA_ENDPOINTLOCAL_Microphone, &s->audioContentShare));
    JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Switch audio content share from %s to %s",
                 from, NameOf(ZELKA_ENDPOINTLOCAL_Microphone, microphone));
    // Unlike the camera, the same microphone given again changes nothing. Returning here is fine
    // for old, which is still empty.
    if (Same(&s->audioContentShare, microphone)) return;
    JexSharedPtrSwap(&old, &s->audioContentShare);
    if (!IsEmpty(&old)) {
      // The old microphone goes back to a voice signal and is taken off each selected speaker. The
      // lock is held throughout, so the list of speakers cannot change during the walk.
      ZelkaLocalMicrophoneSetSignalType(&old, 0);  // voice
      ZelkaEndpointDevices* d = &e->devices;
      for (JexSharedPtr* p = d->selectedSpeakers.begin; p != d->selectedSpeakers.end; ++p)
        ZelkaLocalMicrophoneRemoveFromLocalSpeaker(&old, p);
    }
  }
  if (!IsEmpty(&old)) out->Add(Outbox::kAnnounce, ZELKA_ENDPOINTLOCAL_Microphone, &old, 1);
  JexSharedVoidPtrDestruct(&old);
  if (IsEmpty(microphone)) return;
  {
    Hold hold(&e->lock);
    Set(&s->audioContentShare, microphone);
  }
  // The signal type is set and the microphone resumed before the caller delivers the outbox, so
  // whoever receives the announcement finds it already set up as content.
  ZelkaLocalMicrophoneSetSignalType(microphone, 1);  // content
  out->Add(Outbox::kAnnounce, ZELKA_ENDPOINTLOCAL_Microphone, microphone, 0);
  ZelkaLocalMicrophoneResume(microphone);
}

}  // namespace zelkadevices

namespace {

// The advanced selections' common steps: the rule, the interval, the switch.
bool SelectShareAdvanced(ZelkaEndpoint* e, bool monitor, const JexSharedVoidPtr* device,
                         const ZelkaEndpointShareOptions* options, const char* operation) {
  // Null options mean no audio and the low rate: 333333333 ns between frames, about 3 a second,
  // against 33333333 ns, about 30 a second, with enableHighFramerate.
  bool audio = options != nullptr && options->enableAudio;
  int64_t interval = options != nullptr && options->enableHighFramerate
                         ? ZELKA_ENDPOINTSHARE_HighFrameInterval
                         : ZELKA_ENDPOINTSHARE_LowFrameInterval;
  Outbox out(e);
  bool result = false;
  if (MayShare(e, operation, &out)) {
    if (!IsEmpty(device)) {
      JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(),
                   monitor ? "Select local monitor %s called with audio %s"
                           : "Select local window share %s called with audio %s",
                   monitor ? MonitorName(device) : WindowName(device),
                   audio ? "enabled" : "disabled");
      if (monitor) {
        // Set before the switch, so the share begins at the wanted rate. For a device that is
        // already shared, SwitchShare returns early and this interval is the one thing the call
        // changes.
        ZelkaLocalMonitorSetMinFrameInterval(device, interval);
      } else {
        const ZelkaEndpointWindowShareOps* ops = WindowOps(device, operation);
        if (ops != nullptr && ops->setMinFrameInterval != nullptr)
          ops->setMinFrameInterval(device, interval);
      }
    } else {
      JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(),
                   monitor ? "Stop local monitor sharing" : "Stop local window sharing");
    }
    result = SwitchShare(e, monitor, device, audio, &out);
    if (!result)
      JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(),
                    monitor ? "Unable to switch monitor simple to %s"
                            : "Unable to switch window simple to %s",
                    monitor ? MonitorName(device) : WindowName(device));
  }
  // Reached on refusal and failure as well, since the outbox then carries the error or the
  // unselection of the old share. No lock of the endpoint is held at this point.
  out.Deliver();
  return result;
}

// A handle of the wrong kind is refused before anything changes.
bool CheckMonitor(const JexSharedVoidPtr* monitor, const char* api) {
  // An empty handle passes because it is the request to end the share. A wrong handle is refused
  // before the sharing rule is asked, so no OnError is queued for it.
  return IsEmpty(monitor) || ZelkaLocalMonitorGet(monitor, api) != nullptr;
}
bool CheckWindow(const JexSharedVoidPtr* window, const char* api) {
  return IsEmpty(window) || WindowOps(window, api) != nullptr;
}

}  // namespace

bool ZelkaEndpointSharesBuild(ZelkaEndpoint* e) {
  ZelkaEndpointShares* s = &e->shares;
  s->sharingAllowed = true;
  s->windowPreviewInGreenRoom = s->windowPreviewWhenLive = false;
  // Each handle must be constructed empty before its first use, because the switches read and swap
  // the records without asking whether they were ever set.
  for (JexSharedVoidPtr* slot :
       {&s->monitor, &s->window, &s->videoContentShare, &s->audioContentShare, &s->loopback,
        &s->loopbackSource})
    JexSharedVoidPtrConstructDefault(slot);
  JexVectorSharedVoidPtrConstructDefault(&s->selectedMonitors, e->allocator);
  JexVectorSharedVoidPtrConstructDefault(&s->selectedWindowShares, e->allocator);
  JexVectorSharedVoidPtrConstructDefault(&s->monitors, e->allocator);
  s->screenManagerMade = s->monitorDetection = false;
  s->monitorRound = 1;
  s->monitorStopping = false;
  JexVectorSharedVoidPtrConstructDefault(&s->windowShares, e->allocator);
  s->windowDetection = false;
  s->windowRound = 1;
  s->windowManager = {};
  // The locks are the only steps here whose failure is tested, so they come last. If the second
  // fails, the first is destroyed and control falls into the clean-up below, which takes down the
  // vectors and handles and returns false.
  if (JexCriticalSectionConstruct(&s->monitorLock) != nullptr) {
    if (JexCriticalSectionConstruct(&s->windowLock) != nullptr) return true;
    JexCriticalSectionDestruct(&s->monitorLock);
  }
  JexVectorSharedVoidPtrDestruct(&s->windowShares);
  JexVectorSharedVoidPtrDestruct(&s->monitors);
  JexVectorSharedVoidPtrDestruct(&s->selectedWindowShares);
  JexVectorSharedVoidPtrDestruct(&s->selectedMonitors);
  for (JexSharedVoidPtr* slot :
       {&s->monitor, &s->window, &s->videoContentShare, &s->audioContentShare, &s->loopback,
        &s->loopbackSource})
    JexSharedVoidPtrDestruct(slot);
  return false;
}

void ZelkaEndpointStopLoopbackCapture_(ZelkaEndpoint* e) {
  ZelkaEndpointDevices* d = &e->devices;
  // The caller may hold this lock already, so it must remain one that the same thread can take
  // twice.
  Hold detection(&d->detectionLock);
  ZelkaVirtualLoopback* l = LoopbackOf(e);
  if (l != nullptr && ZelkaVirtualLoopbackIsStarted(l) && d->captureManagerMade) {
    JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(),
                    "Audio capture stops: sharing goes on silent");
    // Only the recording ends. The share records and loopbackSource stay as they are, and a later
    // share with audio can start the same loopback again once a capture manager exists.
    ZelkaVirtualLoopbackStop(l, &d->captureManager);
  }
}

void ZelkaEndpointSharesUndo(ZelkaEndpoint* e) {
  ZelkaEndpointShares* s = &e->shares;
  // Each detection is released before its lock is destroyed, since its stop still needs that lock
  // and its reports may still use the lists freed further down.
  ZelkaEndpointReleaseMonitorDetection_(e);
  JexCriticalSectionDestruct(&s->monitorLock);
  ZelkaEndpointReleaseWindowShareDetection_(e);
  JexCriticalSectionDestruct(&s->windowLock);
  // Has to come before the handles are destroyed, because it finds the loopback through its slot.
  ZelkaEndpointStopLoopbackCapture_(e);
  JexVectorSharedVoidPtrDestruct(&s->windowShares);
  JexVectorSharedVoidPtrDestruct(&s->monitors);
  JexVectorSharedVoidPtrDestruct(&s->selectedWindowShares);
  JexVectorSharedVoidPtrDestruct(&s->selectedMonitors);
  // Goes in the reverse order of construction, so the audio source is released before the loopback
  // it came from.
  for (JexSharedVoidPtr* slot :
       {&s->loopbackSource, &s->loopback, &s->audioContentShare, &s->videoContentShare,
        &s->window, &s->monitor})
    JexSharedVoidPtrDestruct(slot);
  // The devices' undo, which comes next, asks for the loopback once more.
  JexSharedVoidPtrConstructDefault(&s->loopback);
}

bool ZelkaEndpointCheckSharingAllowed_(ZelkaEndpoint* e, const char* operation) {
  Outbox out(e);
  bool allowed = MayShare(e, operation, &out);
  out.Deliver();
  return allowed;
}

void ZelkaEndpointSetSharingAllowed_(ZelkaEndpoint* e, bool allowed) {
  // Changes the rule for later selections only: a share that is already running is not ended here.
  Hold hold(&e->lock);
  e->shares.sharingAllowed = allowed;
}

void ZelkaEndpointSetWindowSharePreview_(ZelkaEndpoint* e, bool inGreenRoom, bool whenLive) {
  // The flags are read when a window is selected. A window that is selected already is neither
  // shown nor hidden by this call.
  Hold hold(&e->lock);
  e->shares.windowPreviewInGreenRoom = inGreenRoom;
  e->shares.windowPreviewWhenLive = whenLive;
}

bool ZelkaEndpointSelectLocalMonitor(ZelkaEndpoint* e, const JexSharedVoidPtr* monitor) {
  if (!CheckMonitor(monitor, "ZelkaEndpointSelectLocalMonitor")) return false;
  Outbox out(e);
  // The switch runs only when the rule allows it, and the outbox is delivered either way, so a
  // refusal reaches the application. No frame interval is set, so the monitor keeps the one it
  // had.
  bool result = MayShare(e, "ZelkaEndpointSelectLocalMonitor", &out) &&
                SwitchShare(e, true, monitor, false, &out);
  out.Deliver();
  return result;
}

bool ZelkaEndpointSelectLocalMonitorAdvanced(ZelkaEndpoint* e, const JexSharedVoidPtr* monitor,
                                             const ZelkaEndpointShareOptions* options) {
  if (!CheckMonitor(monitor, "ZelkaEndpointSelectLocalMonitorAdvanced")) return false;
  return SelectShareAdvanced(e, true, monitor, options, "ZelkaEndpointSelectLocalMonitorAdvanced");
}

bool ZelkaEndpointSelectLocalWindowShare(ZelkaEndpoint* e, const JexSharedVoidPtr* window) {
  if (!CheckWindow(window, "ZelkaEndpointSelectLocalWindowShare")) return false;
  Outbox out(e);
  bool result = MayShare(e, "ZelkaEndpointSelectLocalWindowShare", &out) &&
                SwitchShare(e, false, window, false, &out);
  out.Deliver();
  return result;
}

bool ZelkaEndpointSelectLocalWindowShareAdvanced(ZelkaEndpoint* e, const JexSharedVoidPtr* window,
                                                 const ZelkaEndpointShareOptions* options) {
  if (!CheckWindow(window, "ZelkaEndpointSelectLocalWindowShareAdvanced")) return false;
  return SelectShareAdvanced(e, false, window, options,
                             "ZelkaEndpointSelectLocalWindowShareAdvanced");
}

bool ZelkaEndpointSelectVideoContentShare(ZelkaEndpoint* e, const JexSharedVoidPtr* camera) {
  if (!IsEmpty(camera) &&
      ZelkaLocalCameraGet(camera, "ZelkaEndpointSelectVideoContentShare") == nullptr)
    return false;
  Outbox out(e);
  bool result = MayShare(e, "ZelkaEndpointSelectVideoContentShare", &out);
  // This switch has no failure of its own, so the result is simply whether sharing is allowed.
  if (result) SwitchVideoContent(e, camera, &out);
  out.Deliver();
  return result;
}

bool ZelkaEndpointSelectAudioContentShare(ZelkaEndpoint* e, const JexSharedVoidPtr* microphone) {
  if (!IsEmpty(microphone) &&
      ZelkaLocalMicrophoneGet(microphone, "ZelkaEndpointSelectAudioContentShare") == nullptr)
    return false;
  // Goes straight to the switch without MayShare, so a microphone can be sent as content while
  // sharingAllowed is false.
  return ZelkaEndpointSwitchAudioContentShare_(e, microphone);
}

// Works on the set of selected monitors alone: it asks no sharing rule, starts no loopback and
// leaves the current share's record as it is. A monitor added this way stays selected when a
// simple switch later ends another one.
void ZelkaEndpointLocalMonitorSelectAdvanced(ZelkaEndpoint* e, const JexSharedVoidPtr* monitor) {
  Outbox out(e);
  MonitorSelectAdvanced(e, monitor, &out);
  out.Deliver();
}

void ZelkaEndpointLocalMonitorUnselectAdvanced(ZelkaEndpoint* e,
                                               const JexSharedVoidPtr* monitor) {
  Outbox out(e);
  MonitorUnselectAdvanced(e, monitor, &out);
  out.Deliver();
}

void ZelkaEndpointLocalWindowShareSelectAdvanced(ZelkaEndpoint* e,
                                                 const JexSharedVoidPtr* window) {
  Outbox out(e);
  WindowSelectAdvanced(e, window, &out);
  out.Deliver();
}

void ZelkaEndpointLocalWindowShareUnselectAdvanced(ZelkaEndpoint* e,
                                                   const JexSharedVoidPtr* window) {
  Outbox out(e);
  WindowUnselectAdvanced(e, window, &out);
  out.Deliver();
}

// Skips the sharing rule, so a share can still be ended with an empty handle after sharing has
// been disallowed. False means only that the loopback did not start.
bool ZelkaEndpointSwitchMonitorSimple_(ZelkaEndpoint* e, const JexSharedVoidPtr* monitor,
                                       bool withAudio) {
  Outbox out(e);
  bool result = SwitchShare(e, true, monitor, withAudio, &out);
  out.Deliver();
  return result;
}

bool ZelkaEndpointSwitchWindowSimple_(ZelkaEndpoint* e, const JexSharedVoidPtr* window,
                                      bool withAudio) {
  Outbox out(e);
  bool result = SwitchShare(e, false, window, withAudio, &out);
  out.Deliver();
  return result;
}

bool ZelkaEndpointSwitchVideoContentShare_(ZelkaEndpoint* e, const JexSharedVoidPtr* camera) {
  Outbox out(e);
  SwitchVideoContent(e, camera, &out);
  out.Deliver();
  return true;
}

bool ZelkaEndpointSwitchAudioContentShare_(ZelkaEndpoint* e, const JexSharedVoidPtr* microphone) {
  Outbox out(e);
  SwitchAudioContent(e, microphone, &out);
  out.Deliver();
  // Also true when the microphone was already the current share and nothing was done.
  return true;
}

void ZelkaEndpointRefreshLoopbackEchoCancellation(ZelkaEndpoint* e) {
  ZelkaVirtualLoopback* l = LoopbackOf(e);
  if (l == nullptr) return;
  JexSharedVoidPtr speaker;
  bool wanted;
  {
    Hold hold(&e->lock);
    ZelkaEndpointDevices* d = &e->devices;
    // The copy holds a reference, so the speaker stays alive after the lock is released, and the
    // loopback is called without the endpoint lock.
    JexSharedVoidPtrConstructCopy(&speaker, &d->selectedSpeaker);
    // With speaker A selected, B the default and speakerFollowsDefault false, nothing is asked
    // for. If A is the default, or the selection follows it, cancellation is switched on. This
    // function never switches it off; StopLoopback does.
    wanted = !IsEmpty(&speaker) &&
             (d->speakerFollowsDefault || Same(&d->selectedSpeaker, &d->defaultSpeaker));
  }
  if (wanted) ZelkaVirtualLoopbackSetEchoCancellation(l, &speaker, true);
  JexSharedVoidPtrDestruct(&speaker);
}

bool ZelkaEndpointIsLoopbackRunning_(ZelkaEndpoint* e) {
  // The detection lock is not taken, so the loopback may start or stop right after the answer is
  // given.
  ZelkaVirtualLoopback* l = LoopbackOf(e);
  return l != nullptr && ZelkaVirtualLoopbackIsStarted(l);
}
