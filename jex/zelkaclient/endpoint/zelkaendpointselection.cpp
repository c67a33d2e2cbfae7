// Which local camera, microphone and speaker the endpoint uses: the simple
// and advanced selection, the default-camera choice, cycling and the
// privacy switches.
#include <string.h>

#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointdevices.h"
#include "jex/zelkaclient/endpoint/zelkaendpointdevices_impl.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlocal.h"
#include "jex/zelkaclient/endpoint/zelkaendpointvirtual.h"
#include "jex/zelkaclient/devices/zelkalocalcamera.h"
#include "jex/zelkaclient/devices/zelkalocalmicrophone.h"
#include "jex/zelkaclient/devices/zelkalocalspeaker.h"
#include "jex/zelkaclient/core/zelkaoptions.h"

using namespace zelkadevices;

namespace {

// Null for an empty handle; another object's handle is refused (logged).
ZelkaLocalSpeaker* SelectionSpeakerOf(const JexSharedVoidPtr* h) {
  return IsEmpty(h) ? nullptr : ZelkaLocalSpeakerGet(h, "ZelkaEndpoint");
}

// Names go to "%s" and to DeviceChanged, and a null there would be undefined behaviour in
// printf-style formatting. An empty selection, which has no name, therefore shows up as "NONE".
const char* OrNone(const char* name) { return name != nullptr ? name : "NONE"; }

// A snapshot: the lock is released before the value is used, so the mode may change right
// afterwards. SwitchMicrophone reads it once, so that its handling of the old and the new device
// agrees.
int32_t MediaMode(ZelkaEndpoint* e) {
  Hold hold(&e->lock);
  return e->mediaMode;
}

// A copy of a list taken under the endpoint lock, walked outside it.
struct ListCopy {
  JexVector<JexSharedPtr> items;
  ListCopy(ZelkaEndpoint* e, JexVector<JexSharedPtr>* list) {
    JexVectorSharedVoidPtrConstructDefault(&items, e->allocator);
    Hold hold(&e->lock);
    if (JexVectorSharedVoidPtrAssign(&items, list) == nullptr)
      JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Failed to copy a device list");
  }
  ~ListCopy() { JexVectorSharedVoidPtrDestruct(&items); }
};

}  // namespace

namespace zelkadevices {

// ---------------------------------------------------------------------------
// Advanced selection.

void CameraSelectAdvanced(ZelkaEndpoint* e, const JexSharedVoidPtr* camera, Outbox* out) {
  // A refused handle ends the call before anything has changed, so no flag, list entry or outbox
  // entry is left half done.
  if (ZelkaLocalCameraGet(camera, "ZelkaEndpointLocalCameraSelectAdvanced") == nullptr) return;
  ZelkaLocalCameraSetSelected(camera, true);
  ZelkaLocalCameraSetContentShare(camera, false);
  Hold hold(&e->lock);
  ZelkaEndpointDevices* d = &e->devices;
  // A preview belongs to the green room or to a live call, each with its own switch. With
  // previewInGreenRoom set and previewWhenLive clear, a camera selected in GreenRoom is shown and
  // one selected in Live is not. A moderation mute overrides both, and in other media modes
  // nothing is shown.
  bool show = ((e->mediaMode == ZELKA_ENDPOINTMEDIAMODE_GreenRoom && d->previewInGreenRoom) ||
               (e->mediaMode == ZELKA_ENDPOINTMEDIAMODE_Live && d->previewWhenLive)) &&
              !d->cameraModerationMute;
  if (show) out->Add(Outbox::kShow, ZELKA_ENDPOINTLOCAL_Camera, camera);
  // Advanced and simple selection share this list, so the same camera can arrive twice. The search
  // keeps it to one entry; the announcement below is queued again all the same.
  if (Find(&d->selectedCameras, camera->object) == d->selectedCameras.end)
    Append(&d->selectedCameras, camera);
  // The last argument is 0 on the select paths and 1 on the unselect paths, for all three device
  // kinds.
  out->Add(Outbox::kAnnounce, ZELKA_ENDPOINTLOCAL_Camera, camera, 0);
}

void CameraUnselectAdvanced(ZelkaEndpoint* e, const JexSharedVoidPtr* camera, Outbox* out) {
  if (ZelkaLocalCameraGet(camera, "ZelkaEndpointLocalCameraUnselectAdvanced") == nullptr) return;
  // Queued without asking whether a preview was ever shown, because the mode and preview switches
  // may have changed since the selection.
  out->Add(Outbox::kHide, ZELKA_ENDPOINTLOCAL_Camera, camera);
  ZelkaLocalCameraSetSelected(camera, false);
  {
    Hold hold(&e->lock);
    // Only the log line depends on the camera having been listed. Unselecting a camera that is not
    // in the list still queues the hide and the announcement.
    if (Unlink(&e->devices.selectedCameras, camera->object))
      JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(),
                   "ZelkaEndpointLocalCameraUnselectAdvanced: %s",
                   OrNone(ZelkaLocalCameraGetName(camera)));
  }
  out->Add(Outbox::kAnnounce, ZELKA_ENDPOINTLOCAL_Camera, camera, 1);
}

namespace {

void MicrophoneSelectAdvanced(ZelkaEndpoint* e, const JexSharedVoidPtr* microphone,
                              bool localPlayback, Outbox* out) {
  ZelkaLocalMicrophone* m =
      ZelkaLocalMicrophoneGet(microphone, "ZelkaEndpointLocalMicrophoneSelectAdvanced");
  if (m == nullptr) return;
  ZelkaLocalMicrophoneSetSelected(microphone, true);
  ZelkaLocalMicrophoneSetSignalType(microphone, 0);  // voice
  // Remembered on the microphone because the speaker may come later: SpeakerSelectAdvanced reads
  // it to make the link that could not be made here.
  m->speakerLoopback = localPlayback;
  Hold hold(&e->lock);
  ZelkaEndpointDevices* d = &e->devices;
  // Loopback links exist only in the green room. With a microphone selected first and no speaker
  // yet, this loop runs zero times, and the speaker selected next makes the link. In the opposite
  // order the link is made here. Outside the green room, or without local playback, the microphone
  // is only asked to reconfigure.
  if (localPlayback && e->mediaMode == ZELKA_ENDPOINTMEDIAMODE_GreenRoom) {
    for (JexSharedPtr* s = d->selectedSpeakers.begin; s != d->selectedSpeakers.end; ++s)
      ZelkaLocalMicrophoneAddToLocalSpeaker(microphone, s);
  } else {
    ZelkaLocalMicrophoneRequestReconfigure(m);
  }
  if (Find(&d->selectedMicrophones, microphone->object) == d->selectedMicrophones.end)
    Append(&d->selectedMicrophones, microphone);
  out->Add(Outbox::kAnnounce, ZELKA_ENDPOINTLOCAL_Microphone, microphone, 0);
}

void MicrophoneUnselectAdvanced(ZelkaEndpoint* e, const JexSharedVoidPtr* microphone,
                                Outbox* out) {
  if (ZelkaLocalMicrophoneGet(microphone, "ZelkaEndpointLocalMicrophoneUnselectAdvanced") ==
      nullptr)
    return;
  {
    Hold hold(&e->lock);
    ZelkaEndpointDevices* d = &e->devices;
    // Links are removed from every selected speaker whatever the current mode and speakerLoopback
    // say, since either may have changed after the link was made. The call therefore also reaches
    // pairs that were never linked.
    for (JexSharedPtr* s = d->selectedSpeakers.begin; s != d->selectedSpeakers.end; ++s)
      ZelkaLocalMicrophoneRemoveFromLocalSpeaker(microphone, s);
    ZelkaLocalMicrophoneSetSelected(microphone, false);
    if (Unlink(&d->selectedMicrophones, microphone->object))
      JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(),
                   "ZelkaEndpointLocalMicrophoneUnselectAdvanced: %s",
                   OrNone(ZelkaLocalMicrophoneGetName(microphone)));
  }
  out->Add(Outbox::kAnnounce, ZELKA_ENDPOINTLOCAL_Microphone, microphone, 1);
}

void SpeakerSelectAdvanced(ZelkaEndpoint* e, const JexSharedVoidPtr* speaker, Outbox* out) {
  ZelkaLocalSpeaker* s = SelectionSpeakerOf(speaker);
  if (s == nullptr) return;
  ZelkaLocalSpeakerSetSelected(s, true);
  Hold hold(&e->lock);
  ZelkaEndpointDevices* d = &e->devices;
  // A speaker selected while speaker privacy is on joins the list paused, and
  // ZelkaEndpointSetSpeakerPrivacy resumes it later if it is the simple selection.
  if (d->speakerPrivacy)
    ZelkaLocalSpeakerPause(s);
  else
    ZelkaLocalSpeakerResume(s);
  if (e->mediaMode == ZELKA_ENDPOINTMEDIAMODE_GreenRoom) {
    // The counterpart of the loop in MicrophoneSelectAdvanced: whichever of the two devices is
    // selected second makes the link. Microphones selected without local playback are passed over.
    for (JexSharedPtr* m = d->selectedMicrophones.begin; m != d->selectedMicrophones.end; ++m) {
      // The cast relies on this list holding nothing but local microphones;
      // MicrophoneSelectAdvanced checks the handle with ZelkaLocalMicrophoneGet before it appends.
      auto* mic = static_cast<ZelkaLocalMicrophone*>(m->object);
      if (mic->speakerLoopback) ZelkaLocalMicrophoneAddToLocalSpeaker(m, speaker);
    }
  }
  if (Find(&d->selectedSpeakers, speaker->object) == d->selectedSpeakers.end)
    Append(&d->selectedSpeakers, speaker);
  out->Add(Outbox::kAnnounce, ZELKA_ENDPOINTLOCAL_Speaker, speaker, 0);
}

void SpeakerUnselectAdvanced(ZelkaEndpoint* e, const JexSharedVoidPtr* speaker, Outbox* out) {
  ZelkaLocalSpeaker* s = SelectionSpeakerOf(speaker);
  if (s == nullptr) return;
  {
    Hold hold(&e->lock);
    ZelkaEndpointDevices* d = &e->devices;
    // As for microphones, every pair is taken apart regardless of mode, so no selected microphone
    // keeps playing into a speaker that is no longer selected.
    for (JexSharedPtr* m = d->selectedMicrophones.begin; m != d->selectedMicrophones.end; ++m)
      ZelkaLocalMicrophoneRemoveFromLocalSpeaker(m, speaker);
    ZelkaLocalSpeakerSetSelected(s, false);
    if (Unlink(&d->selectedSpeakers, speaker->object))
      JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(),
                   "ZelkaEndpointLocalSpeakerUnselectAdvanced: %s",
                   JexStringGetCStr(ZelkaLocalSpeakerGetName(s)));
  }
  out->Add(Outbox::kAnnounce, ZELKA_ENDPOINTLOCAL_Speaker, speaker, 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Simple selection.

void SwitchCamera(ZelkaEndpoint* e, const JexSharedVoidPtr* camera, bool privacy, Outbox* out) {
  // Held over the whole switch so that selectedCamera, cameraPrivacy and the list change together.
  // The advanced functions called below take the same lock again, as do callers such as
  // ZelkaEndpointSelectLocalCamera, so this lock has to be re-entrant.
  Hold hold(&e->lock);
  ZelkaEndpointDevices* d = &e->devices;
  const char* oldName =
      IsEmpty(&d->selectedCamera) ? nullptr : ZelkaLocalCameraGetName(&d->selectedCamera);
  const char* newName = IsEmpty(camera) ? nullptr : ZelkaLocalCameraGetName(camera);
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Switch camera simple from %s to %s",
               OrNone(oldName), OrNone(newName));
  // With the same camera only a change of privacy does something. Going from false to true
  // unselects the camera in the advanced sense but leaves it in selectedCamera, and going back
  // selects it again. Both tests compare with the old flag, so the flag is stored after them. No
  // kSelected entry or device change is queued.
  if (Same(&d->selectedCamera, camera)) {
    if (!d->cameraPrivacy && privacy) CameraUnselectAdvanced(e, &d->selectedCamera, out);
    if (d->cameraPrivacy && !privacy) CameraSelectAdvanced(e, &d->selectedCamera, out);
    d->cameraPrivacy = privacy;
    return;
  }
  // The old name may belong to the camera, which can be destroyed along with the reference dropped
  // below. It is copied first because DeviceChanged needs it at the end; names over 127 characters
  // are cut. The new name needs no copy, as the caller's handle keeps that camera alive.
  char old[128];
  snprintf(old, sizeof(old), "%s", OrNone(oldName));
  if (!IsEmpty(&d->selectedCamera)) {
    JexSharedVoidPtr previous;
    JexSharedVoidPtrConstructDefault(&previous);
    // The swap empties selectedCamera and moves its reference to previous, which keeps the old
    // camera alive until its unselection is done.
    JexSharedPtrSwap(&previous, &d->selectedCamera);
    CameraUnselectAdvanced(e, &previous, out);
    JexSharedVoidPtrDestruct(&previous);
  }
  d->cameraPrivacy = privacy;
  if (!IsEmpty(camera)) {
    // A real camera takes the place of a virtual one. Leaving the virtual camera is only queued
    // here, so it stays in place until the outbox is delivered. Selecting no camera does not
    // trigger this.
    if (ZelkaEndpointGetVirtualCamera_(e) != nullptr)
      out->Add(Outbox::kLeaveVirtualCamera, ZELKA_ENDPOINTLOCAL_Camera, nullptr);
    Set(&d->selectedCamera, camera);
    // Under privacy the camera is remembered as selected but is neither added to selectedCameras
    // nor announced as selected. When privacy is later turned off, the same-camera branch above
    // sees true change to false and makes up for it.
    if (!privacy) CameraSelectAdvanced(e, camera, out);
  }
  out->Add(Outbox::kSelected, ZELKA_ENDPOINTLOCAL_Camera, camera);
  out->DeviceChanged(ZELKA_ENDPOINTLOCAL_Camera, old, OrNone(newName));
}

void ChooseDefaultCamera(ZelkaEndpoint* e, const JexSharedVoidPtr* candidate, Outbox* out) {
  Hold hold(&e->lock);
  ZelkaEndpointDevices* d = &e->devices;
  // A given candidate is used without a look at its suspended state; only without one is the list
  // searched.
  const JexSharedVoidPtr* chosen = IsEmpty(candidate) ? nullptr : candidate;
  if (chosen == nullptr) {
    // The last front camera that is not suspended, else the last one not
    // suspended.
    for (JexSharedPtr* c = d->cameras.begin; c != d->cameras.end; ++c) {
      // For the usable cameras back A, front B, front C, back D the result is C: A is taken
      // because nothing was chosen, B and C because they face front, and D is passed over because
      // a front camera is already held. If every camera is suspended, chosen stays null and the
      // switch below ends with no camera selected.
      if (ZelkaLocalCameraIsSuspended(c)) continue;
      if (chosen == nullptr || ZelkaLocalCameraGetPosition(c) == ZELKA_CAMERAPOSITION_Front ||
          ZelkaLocalCameraGetPosition(chosen) != ZELKA_CAMERAPOSITION_Front)
        chosen = c;
    }
  } else if (!IsEmpty(&d->defaultCamera) &&
             ZelkaLocalCameraGetPosition(&d->defaultCamera) == ZELKA_CAMERAPOSITION_Front &&
             ZelkaLocalCameraGetPosition(chosen) != ZELKA_CAMERAPOSITION_Front) {
    return;
  }
  JexSharedVoidPtr keep;  // chosen may be an element the switch moves
  if (chosen != nullptr)
    JexSharedVoidPtrConstructCopy(&keep, chosen);
  else
    JexSharedVoidPtrConstructDefault(&keep);
  // The default is recorded before the switch, and the switch is given the stored privacy value,
  // so a new default camera does not start while privacy is on.
  Set(&d->defaultCamera, &keep);
  SwitchCamera(e, &keep, d->cameraPrivacy, out);
  JexSharedVoidPtrDestruct(&keep);
}

void SwitchMicrophone(ZelkaEndpoint* e, const JexSharedVoidPtr* microphone, bool privacy,
                      bool deviceGone, Outbox* out) {
  // The caller must hold virtualSources.microphoneLock, as every caller here does; it guards the
  // selected and default microphone and microphonePrivacy. The endpoint lock is not held
  // throughout, only briefly inside MediaMode and the advanced functions.
  ZelkaEndpointDevices* d = &e->devices;
  const char* oldName = IsEmpty(&d->selectedMicrophone)
                            ? nullptr
                            : ZelkaLocalMicrophoneGetName(&d->selectedMicrophone);
  const char* newName = IsEmpty(microphone) ? nullptr : ZelkaLocalMicrophoneGetName(microphone);
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Switch microphone simple from %s to %s",
               OrNone(oldName), OrNone(newName));
  bool live = MediaMode(e) == ZELKA_ENDPOINTMEDIAMODE_Live;
  // Unlike a camera, a microphone under privacy stays selected and announced and is merely paused.
  // Pause and resume are called only when the flag really changes, so repeating the same value
  // does nothing.
  if (Same(&d->selectedMicrophone, microphone)) {
    if (!d->microphonePrivacy && privacy) ZelkaLocalMicrophonePause(microphone);
    if (d->microphonePrivacy && !privacy) ZelkaLocalMicrophoneResume(microphone);
    d->microphonePrivacy = privacy;
    return;
  }
  // Copied for the same reason as in SwitchCamera: dropping the previous reference may free the
  // device and its name.
  char old[128];
  snprintf(old, sizeof(old), "%s", OrNone(oldName));
  if (!IsEmpty(&d->selectedMicrophone)) {
    JexSharedVoidPtr previous;
    JexSharedVoidPtrConstructDefault(&previous);
    JexSharedPtrSwap(&previous, &d->selectedMicrophone);
    MicrophoneUnselectAdvanced(e, &previous, out);
    // Volume and boost are touched only in a live call, with false for the device being left and
    // true for the one taken up. A device that has gone away is skipped.
    if (live && !deviceGone) {
      ZelkaLocalMicrophoneResetVolume(&previous, false);
      ZelkaLocalMicrophoneResetBoost(&previous, false);
    }
    JexSharedVoidPtrDestruct(&previous);
  }
  d->microphonePrivacy = privacy;
  if (!IsEmpty(microphone)) {
    Set(&d->selectedMicrophone, microphone);
    if (live) {
      ZelkaLocalMicrophoneResetVolume(microphone, true);
      ZelkaLocalMicrophoneResetBoost(microphone, true);
    }
    // Simple selection never plays the microphone back locally. This also clears a speakerLoopback
    // flag left by an earlier advanced selection, so a speaker selected afterwards is not linked
    // to it.
    MicrophoneSelectAdvanced(e, microphone, false, out);
    // One of the two is called in any case, unlike in the same-device branch: the old privacy
    // value described the previous microphone and tells nothing about the state of this one.
    if (privacy)
      ZelkaLocalMicrophonePause(microphone);
    else
      ZelkaLocalMicrophoneResume(microphone);
  }
  out->Add(Outbox::kSelected, ZELKA_ENDPOINTLOCAL_Microphone, microphone);
  out->DeviceChanged(ZELKA_ENDPOINTLOCAL_Microphone, old, OrNone(newName));
}

void SwitchSpeaker(ZelkaEndpoint* e, const JexSharedVoidPtr* speaker, bool privacy,
                   bool deviceGone, Outbox* out) {
  (void)deviceGone;  // exclusive mode is not offered by these speakers
  Hold hold(&e->lock);
  ZelkaEndpointDevices* d = &e->devices;
  ZelkaLocalSpeaker* selected = SelectionSpeakerOf(&d->selectedSpeaker);
  ZelkaLocalSpeaker* next = SelectionSpeakerOf(speaker);
  const char* oldName = selected != nullptr ? JexStringGetCStr(ZelkaLocalSpeakerGetName(selected))
                                            : nullptr;
  const char* newName =
      next != nullptr ? JexStringGetCStr(ZelkaLocalSpeakerGetName(next)) : nullptr;
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Switch speaker simple from %s to %s",
               OrNone(oldName), OrNone(newName));
  if (Same(&d->selectedSpeaker, speaker)) {
    if (privacy && !d->speakerPrivacy) ZelkaLocalSpeakerPause(next);
    if (!privacy && d->speakerPrivacy) ZelkaLocalSpeakerResume(next);
    return;
  }
  char old[128];
  snprintf(old, sizeof(old), "%s", OrNone(oldName));
  if (selected != nullptr) {
    JexSharedVoidPtr previous;
    JexSharedVoidPtrConstructDefault(&previous);
    JexSharedPtrSwap(&previous, &d->selectedSpeaker);
    SpeakerUnselectAdvanced(e, &previous, out);
    // This may destroy the old speaker, so selected and oldName, which both point at it, must not
    // be used from here on. The code below works with next and the copy in old.
    JexSharedVoidPtrDestruct(&previous);
  }
  if (next != nullptr) {
    Set(&d->selectedSpeaker, speaker);
    SpeakerSelectAdvanced(e, speaker, out);
  }
  out->Add(Outbox::kSelected, ZELKA_ENDPOINTLOCAL_Speaker, speaker);
  out->DeviceChanged(ZELKA_ENDPOINTLOCAL_Speaker, old, OrNone(newName));
}

void DropMicrophone(ZelkaEndpoint* e, const JexSharedVoidPtr* microphone, Outbox* out) {
  // Both switches below pass deviceGone as true, so that the volume and boost of the vanished
  // microphone are left alone even in a live call.
  Hold microphoneLock(&e->virtualSources.microphoneLock);
  ZelkaEndpointDevices* d = &e->devices;
  if (Same(&d->defaultMicrophone, microphone)) {
    Set(&d->defaultMicrophone, nullptr);
    SwitchMicrophone(e, nullptr, d->microphonePrivacy, true, out);
  }
  // Reached with the microphone still selected when it was not the default one. The default then
  // takes over, and the selection follows the default again. If there is no default, next is empty
  // and no microphone stays selected.
  if (Same(&d->selectedMicrophone, microphone)) {
    d->microphoneFollowsDefault = true;
    JexSharedVoidPtr next;
    JexSharedVoidPtrConstructCopy(&next, &d->defaultMicrophone);
    SwitchMicrophone(e, &next, d->microphonePrivacy, true, out);
    JexSharedVoidPtrDestruct(&next);
  }
}

}  // namespace zelkadevices

// ---------------------------------------------------------------------------
// The operations.

void ZelkaEndpointLocalCameraSelectAdvanced(ZelkaEndpoint* e, const JexSharedVoidPtr* camera) {
  // Entries are gathered in the outbox while locks are held, and Deliver comes after the working
  // function has released them. The other operations keep this order; calling Deliver inside a
  // locked block would run the deliveries under the endpoint's locks.
  Outbox out(e);
  CameraSelectAdvanced(e, camera, &out);
  out.Deliver();
}

void ZelkaEndpointLocalCameraUnselectAdvanced(ZelkaEndpoint* e, const JexSharedVoidPtr* camera) {
  Outbox out(e);
  CameraUnselectAdvanced(e, camera, &out);
  out.Deliver();
}

void ZelkaEndpointLocalMicrophoneSelectAdvanced(ZelkaEndpoint* e,
                                                const JexSharedVoidPtr* microphone,
                                                bool localPlayback) {
  Outbox out(e);
  MicrophoneSelectAdvanced(e, microphone, localPlayback, &out);
  out.Deliver();
}

void ZelkaEndpointLocalMicrophoneUnselectAdvanced(ZelkaEndpoint* e,
                                                  const JexSharedVoidPtr* microphone) {
  Outbox out(e);
  MicrophoneUnselectAdvanced(e, microphone, &out);
  out.Deliver();
}

void ZelkaEndpointLocalSpeakerSelectAdvanced(ZelkaEndpoint* e, const JexSharedVoidPtr* speaker) {
  Outbox out(e);
  SpeakerSelectAdvanced(e, speaker, &out);
  out.Deliver();
}

void ZelkaEndpointLocalSpeakerUnselectAdvanced(ZelkaEndpoint* e,
                                               const JexSharedVoidPtr* speaker) {
  Outbox out(e);
  SpeakerUnselectAdvanced(e, speaker, &out);
  out.Deliver();
}

bool ZelkaEndpointSwitchCameraSimple_(ZelkaEndpoint* e, const JexSharedVoidPtr* camera,
                                      bool privacy) {
  Outbox out(e);
  SwitchCamera(e, camera, privacy, &out);
  out.Deliver();
  return true;
}

bool ZelkaEndpointSwitchMicrophoneSimple_(ZelkaEndpoint* e, const JexSharedVoidPtr* microphone,
                                          bool privacy, bool deviceGone) {
  Outbox out(e);
  {
    // SwitchMicrophone does not take this lock itself, whereas SwitchCamera and SwitchSpeaker take
    // the endpoint lock on their own. The inner block releases it before Deliver.
    Hold hold(&e->virtualSources.microphoneLock);
    SwitchMicrophone(e, microphone, privacy, deviceGone, &out);
  }
  out.Deliver();
  return true;
}

bool ZelkaEndpointSwitchSpeakerSimple_(ZelkaEndpoint* e, const JexSharedVoidPtr* speaker,
                                       bool privacy, bool deviceGone) {
  Outbox out(e);
  SwitchSpeaker(e, speaker, privacy, deviceGone, &out);
  out.Deliver();
  return true;
}

void ZelkaEndpointChooseDefaultCamera(ZelkaEndpoint* e, const JexSharedVoidPtr* candidate) {
  Outbox out(e);
  ChooseDefaultCamera(e, candidate, &out);
  out.Deliver();
}

void ZelkaEndpointDropLocalMicrophone(ZelkaEndpoint* e, const JexSharedVoidPtr* microphone) {
  Outbox out(e);
  DropMicrophone(e, microphone, &out);
  out.Deliver();
}

bool ZelkaEndpointSelectLocalCamera(ZelkaEndpoint* e, const JexSharedVoidPtr* camera) {
  // An empty handle is a valid request and means no camera. A handle of another kind is refused
  // before automatic selection is turned off, so a failed call changes nothing.
  if (!IsEmpty(camera) && ZelkaLocalCameraGet(camera, "ZelkaEndpointSelectLocalCamera") == nullptr)
    return false;
  Outbox out(e);
  {
    // The outer lock makes turning off automatic selection, reading cameraPrivacy and switching
    // one step.
    Hold hold(&e->lock);
    e->devices.automaticCameraSelection = false;
    SwitchCamera(e, camera, e->devices.cameraPrivacy, &out);
  }
  out.Deliver();
  return true;
}

bool ZelkaEndpointSelectDefaultCamera(ZelkaEndpoint* e) {
  Outbox out(e);
  bool present;
  {
    Hold hold(&e->lock);
    // Set even when there is no default camera. The call then returns false and leaves the current
    // selection as it is, but automatic selection stays on.
    e->devices.automaticCameraSelection = true;
    present = !IsEmpty(&e->devices.defaultCamera);
    if (present) {
      JexSharedVoidPtr camera;
      JexSharedVoidPtrConstructCopy(&camera, &e->devices.defaultCamera);
      SwitchCamera(e, &camera, e->devices.cameraPrivacy, &out);
      JexSharedVoidPtrDestruct(&camera);
    }
  }
  out.Deliver();
  return present;
}

bool ZelkaEndpointSelectLocalMicrophone(ZelkaEndpoint* e, const JexSharedVoidPtr* microphone) {
  if (!IsEmpty(microphone) &&
      ZelkaLocalMicrophoneGet(microphone, "ZelkaEndpointSelectLocalMicrophone") == nullptr)
    return false;
  Outbox out(e);
  {
    Hold hold(&e->virtualSources.microphoneLock);
    e->devices.microphoneFollowsDefault = false;
    // The virtual microphone is left at once, under the microphone lock, and not through the
    // outbox as the virtual camera is. This happens even if the new handle is empty.
    if (ZelkaEndpointGetVirtualMicrophone_(e) != nullptr)
      ZelkaEndpointSwitchToVirtualMicrophoneSimple_(e, nullptr);
    SwitchMicrophone(e, microphone, e->devices.microphonePrivacy, false, &out);
  }
  out.Deliver();
  return true;
}

bool ZelkaEndpointSelectDefaultMicrophone(ZelkaEndpoint* e) {
  Outbox out(e);
  bool present;
  {
    Hold hold(&e->virtualSources.microphoneLock);
    // As with the camera, the flag stays set when there is no default to switch to, and only the
    // return value tells the caller.
    e->devices.microphoneFollowsDefault = true;
    present = !IsEmpty(&e->devices.defaultMicrophone);
    if (present) {
      JexSharedVoidPtr microphone;
      JexSharedVoidPtrConstructCopy(&microphone, &e->devices.defaultMicrophone);
      SwitchMicrophone(e, &microphone, e->devices.microphonePrivacy, false, &out);
      JexSharedVoidPtrDestruct(&microphone);
    }
  }
  out.Deliver();
  return present;
}

bool ZelkaEndpointSelectLocalSpeaker(ZelkaEndpoint* e, const JexSharedVoidPtr* speaker) {
  if (!IsEmpty(speaker) &&
      ZelkaLocalSpeakerGet(speaker, "ZelkaEndpointSelectLocalSpeaker") == nullptr)
    return false;
  Outbox out(e);
  {
    Hold hold(&e->lock);
    // An explicit choice ends following the default; ZelkaEndpointSelectDefaultSpeaker turns it on
    // again.
    e->devices.speakerFollowsDefault = false;
    SwitchSpeaker(e, speaker, e->devices.speakerPrivacy, false, &out);
  }
  out.Deliver();
  return true;
}

bool ZelkaEndpointSelectDefaultSpeaker(ZelkaEndpoint* e) {
  Outbox out(e);
  bool present;
  {
    Hold hold(&e->lock);
    e->devices.speakerFollowsDefault = true;
    present = !IsEmpty(&e->devices.defaultSpeaker);
    if (present) {
      JexSharedVoidPtr speaker;
      JexSharedVoidPtrConstructCopy(&speaker, &e->devices.defaultSpeaker);
      SwitchSpeaker(e, &speaker, e->devices.speakerPrivacy, false, &out);
      JexSharedVoidPtrDestruct(&speaker);
    }
  }
  out.Deliver();
  return present;
}

namespace {

// The device after the selected one in the list; at the end the default
// device when the selected one was not listed and the default is, else the
// first device. Empty when the list is.
void NextOf(JexVector<JexSharedPtr>* list, const JexSharedVoidPtr* selected,
            const JexSharedVoidPtr* fallback, JexSharedVoidPtr* next) {
  // With A, B, C listed and B selected, passed becomes true at B and C is returned. With C
  // selected the loop runs out and A is returned. With an unlisted device selected, a listed
  // default B is returned, and without one A. A list of one device returns that device, which the
  // switch treats as no change.
  bool passed = false;
  for (JexSharedPtr* p = list->begin; p != list->end; ++p) {
    if (passed) {
      Set(next, p);
      return;
    }
    if (Same(p, selected)) passed = true;
  }
  // next is left untouched here, so callers must pass it constructed and empty.
  if (list->begin == list->end) return;
  if (!passed && !IsEmpty(fallback) && Find(list, fallback->object) != list->end)
    Set(next, fallback);
  else
    Set(next, list->begin);
}

}  // namespace

bool ZelkaEndpointCycleCamera(ZelkaEndpoint* e) {
  Outbox out(e);
  bool selected;
  {
    Hold hold(&e->lock);
    ZelkaEndpointDevices* d = &e->devices;
    d->automaticCameraSelection = false;
    JexSharedVoidPtr next;
    JexSharedVoidPtrConstructDefault(&next);
    bool passed = false, listed = false;
    // NextOf is not used because suspended cameras have to be skipped. With A selected, B
    // suspended and C usable, A sets passed, B is passed over and C is taken. The test of passed
    // comes before the comparison, so the selected camera cannot be its own successor.
    for (JexSharedPtr* c = d->cameras.begin; c != d->cameras.end; ++c) {
      if (passed && !ZelkaLocalCameraIsSuspended(c)) {
        Set(&next, c);
        break;
      }
      if (Same(c, &d->selectedCamera)) passed = listed = true;
    }
    if (IsEmpty(&next) && d->cameras.begin != d->cameras.end) {
      if (!listed && !IsEmpty(&d->defaultCamera) &&
          Find(&d->cameras, d->defaultCamera.object) != d->cameras.end)
        Set(&next, &d->defaultCamera);
      else
        Set(&next, d->cameras.begin);
    }
    // Without cameras there is nothing to switch to; the result then still tells whether a camera
    // is selected, not whether the cycling moved.
    if (!IsEmpty(&next)) SwitchCamera(e, &next, d->cameraPrivacy, &out);
    JexSharedVoidPtrDestruct(&next);
    selected = !IsEmpty(&d->selectedCamera);
  }
  out.Deliver();
  return selected;
}

bool ZelkaEndpointCycleMicrophone(ZelkaEndpoint* e) {
  Outbox out(e);
  bool selected;
  {
    Hold microphoneLock(&e->virtualSources.microphoneLock);
    ZelkaEndpointDevices* d = &e->devices;
    d->microphoneFollowsDefault = false;
    JexSharedVoidPtr next;
    JexSharedVoidPtrConstructDefault(&next);
    {
      // The device list is guarded by the endpoint lock, which is taken inside the microphone
      // lock. Keep this order: SwitchMicrophone nests them the same way, and the reverse could
      // deadlock. next holds a strong reference, so the list may change once the lock is released.
      Hold hold(&e->lock);
      NextOf(&d->microphones, &d->selectedMicrophone, &d->defaultMicrophone, &next);
    }
    if (!IsEmpty(&next)) SwitchMicrophone(e, &next, d->microphonePrivacy, false, &out);
    JexSharedVoidPtrDestruct(&next);
    selected = !IsEmpty(&d->selectedMicrophone);
  }
  out.Deliver();
  return selected;
}

bool ZelkaEndpointCycleSpeaker(ZelkaEndpoint* e) {
  Outbox out(e);
  bool selected;
  {
    Hold hold(&e->lock);
    ZelkaEndpointDevices* d = &e->devices;
    d->speakerFollowsDefault = false;
    JexSharedVoidPtr next;
    JexSharedVoidPtrConstructDefault(&next);
    NextOf(&d->speakers, &d->selectedSpeaker, &d->defaultSpeaker, &next);
    if (!IsEmpty(&next)) SwitchSpeaker(e, &next, d->speakerPrivacy, false, &out);
    JexSharedVoidPtrDestruct(&next);
    selected = !IsEmpty(&d->selectedSpeaker);
  }
  out.Deliver();
  return selected;
}

void ZelkaEndpointGetSelectedCamera_(ZelkaEndpoint* e, JexSharedVoidPtr* out) {
  Hold hold(&e->lock);
  // out is constructed here, so the caller passes unconstructed storage and destructs it
  // afterwards. The copy keeps the device alive after the lock is released.
  JexSharedVoidPtrConstructCopy(out, &e->devices.selectedCamera);
}

void ZelkaEndpointGetSelectedMicrophone_(ZelkaEndpoint* e, JexSharedVoidPtr* out) {
  // The selected microphone changes under this lock and not under the endpoint lock, so the
  // endpoint lock alone would not protect the copy.
  Hold hold(&e->virtualSources.microphoneLock);
  JexSharedVoidPtrConstructCopy(out, &e->devices.selectedMicrophone);
}

void ZelkaEndpointGetSelectedSpeaker_(ZelkaEndpoint* e, JexSharedVoidPtr* out) {
  Hold hold(&e->lock);
  JexSharedVoidPtrConstructCopy(out, &e->devices.selectedSpeaker);
}

// ---------------------------------------------------------------------------
// Privacy.

bool ZelkaEndpointSetCameraPrivacy(ZelkaEndpoint* e, bool privacy) {
  Outbox out(e);
  {
    Hold hold(&e->lock);
    ZelkaEndpointDevices* d = &e->devices;
    // Leaves without delivering, as nothing has been queued yet.
    if (d->cameraPrivacy == privacy) return true;
    d->cameraPrivacyByModeration = false;
    // Rooms are not asked to resume their renderer here: a moderation mute
    // ends only through the room's unmute.
    if (!privacy) d->cameraModerationMute = false;
    JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Set camera privacy to %s",
                 privacy ? "true" : "false");
    // The moderation mute is cleared before this point so that CameraSelectAdvanced, reached
    // through the switch, may show the preview again. cameraPrivacy must still hold the old value:
    // SwitchCamera compares with it and would do nothing if the new one were already stored.
    if (!IsEmpty(&d->selectedCamera)) {
      JexSharedVoidPtr camera;
      JexSharedVoidPtrConstructCopy(&camera, &d->selectedCamera);
      SwitchCamera(e, &camera, privacy, &out);
      JexSharedVoidPtrDestruct(&camera);
    }
    // SwitchCamera has stored this already if a camera was selected; without one, this line alone
    // keeps the setting for the next camera.
    d->cameraPrivacy = privacy;
    // While a moderation mute is in force, turning privacy on queues no further mute. Turning it
    // off has just cleared that flag, so the unmute is queued.
    if (!d->cameraModerationMute)
      out.Add(Outbox::kMute, ZELKA_ENDPOINTLOCAL_Camera, nullptr, privacy ? 1 : 0);
  }
  out.Deliver();
  return true;
}

bool ZelkaEndpointSetMicrophonePrivacy(ZelkaEndpoint* e, bool privacy) {
  Outbox out(e);
  {
    Hold hold(&e->virtualSources.microphoneLock);
    ZelkaEndpointDevices* d = &e->devices;
    // As for the camera, the flag is stored only after the switch, which needs the old value to
    // see the change.
    if (d->microphonePrivacy != privacy) {
      d->microphonePrivacyByModeration = false;
      JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Set microphone privacy to %s",
                   privacy ? "true" : "false");
      if (!IsEmpty(&d->selectedMicrophone)) {
        JexSharedVoidPtr microphone;
        JexSharedVoidPtrConstructCopy(&microphone, &d->selectedMicrophone);
        SwitchMicrophone(e, &microphone, privacy, false, &out);
        JexSharedVoidPtrDestruct(&microphone);
      }
      d->microphonePrivacy = privacy;
      if (!privacy) {
        // The moderation flag is guarded by the endpoint lock, while microphonePrivacy is guarded
        // by the microphone lock already held.
        Hold endpointLock(&e->lock);
        d->microphoneModerationMute = false;
      }
      bool muted;
      {
        Hold endpointLock(&e->lock);
        muted = d->microphoneModerationMute;
      }
      if (!muted)
        out.Add(Outbox::kMute, ZELKA_ENDPOINTLOCAL_Microphone, nullptr, privacy ? 1 : 0);
    } else if (!privacy && !IsEmpty(&d->selectedMicrophone) &&
               ZelkaLocalMicrophoneIsInterrupted(&d->selectedMicrophone)) {
      // Asking for privacy off when it is already off restarts a microphone that was interrupted.
      // Repeating a request to turn it on does nothing.
      JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(),
                   "Restarting microphone due to the interruption happened previously");
      ZelkaLocalMicrophoneResume(&d->selectedMicrophone);
    }
  }
  out.Deliver();
  return true;
}

bool ZelkaEndpointSetSpeakerPrivacy(ZelkaEndpoint* e, bool privacy) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Set speaker privacy to %s",
               privacy ? "true" : "false");
  Outbox out(e);
  // True only if a selected speaker was switched or restarted. Without a selected speaker a
  // changed setting is still stored and its mute queued, but the result is false.
  bool result = false;
  {
    Hold hold(&e->lock);
    ZelkaEndpointDevices* d = &e->devices;
    if (d->speakerPrivacy != privacy) {
      if (!IsEmpty(&d->selectedSpeaker)) {
        JexSharedVoidPtr speaker;
        JexSharedVoidPtrConstructCopy(&speaker, &d->selectedSpeaker);
        SwitchSpeaker(e, &speaker, privacy, false, &out);
        JexSharedVoidPtrDestruct(&speaker);
        result = true;
      }
      // SwitchSpeaker compares with speakerPrivacy but does not write it, so the new value is
      // stored here, after the comparison, with or without a selected speaker.
      d->speakerPrivacy = privacy;
      out.Add(Outbox::kMute, ZELKA_ENDPOINTLOCAL_Speaker, nullptr, privacy ? 1 : 0);
    } else if (!privacy && SelectionSpeakerOf(&d->selectedSpeaker) != nullptr &&
               ZelkaLocalSpeakerIsInterrupted(SelectionSpeakerOf(&d->selectedSpeaker))) {
      JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(),
                   "Restarting speaker due to the interruption happened previously");
      // The same restart as for the microphone: privacy was already off and the speaker had been
      // interrupted.
      ZelkaLocalSpeakerResume(SelectionSpeakerOf(&d->selectedSpeaker));
      result = true;
    }
  }
  out.Deliver();
  return result;
}
