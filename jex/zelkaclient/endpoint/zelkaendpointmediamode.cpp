// The conference's media mode (green room or live) and what it shows, the
// moderation mutes, the requests to resume video and to speak, the
// bit-rate limits every room applies and remote camera control.
#include <string.h>

#include <atomic>

#include "jex/utils/jexcontainers_gen.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointdevices.h"
#include "jex/zelkaclient/endpoint/zelkaendpointdevices_impl.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlocal.h"
#include "jex/zelkaclient/endpoint/zelkaendpointremote.h"
#include "jex/zelkaclient/endpoint/zelkaendpointrooms.h"
#include "jex/zelkaclient/endpoint/zelkaendpointvirtual.h"
#include "jex/zelkaclient/devices/zelkalocalcamera.h"
#include "jex/zelkaclient/devices/zelkalocalmicrophone.h"
#include "jex/zelkaclient/renderers/zelkaremoterenderer.h"
#include "jex/zelkaclient/devices/zelkaremotespeaker.h"

using namespace zelkadevices;

namespace {

std::atomic<ZelkaEndpointMediaModeListener> g_modeListeners[2];
std::atomic<const ZelkaEndpointRoomResumeOps*> g_resumeOps{nullptr};

void TellMode(ZelkaEndpoint* e, int32_t mode) {
  for (auto& slot : g_modeListeners) {
    ZelkaEndpointMediaModeListener listener = slot.load();
    if (listener != nullptr) listener(e, mode);
  }
}

// Whether a selected camera (or virtual video source) is shown and sent in
// the mode; under the endpoint lock.
bool CamerasShown(ZelkaEndpoint* e, int32_t mode) {
  ZelkaEndpointDevices* d = &e->devices;
  if (d->cameraPrivacy) return false;
  if (mode == ZELKA_ENDPOINTMEDIAMODE_GreenRoom) return d->previewInGreenRoom;
  if (mode == ZELKA_ENDPOINTMEDIAMODE_Live) return d->previewWhenLive && !d->cameraModerationMute;
  return false;
}

// Copies of the selected devices and the renderers, taken under the locks
// and walked outside them.
struct Snapshot {
  JexVector<JexSharedPtr> renderers, cameras, microphones, speakers;
  JexSharedVoidPtr virtualCameras[ZELKA_ENDPOINT_MAX_VIRTUAL_SOURCES];
  JexSizeT virtualCount = 0;
  explicit Snapshot(ZelkaEndpoint* e) {
    for (JexVector<JexSharedPtr>* v : {&renderers, &cameras, &microphones, &speakers})
      JexVectorSharedVoidPtrConstructDefault(v, e->allocator);
    for (JexSharedVoidPtr& p : virtualCameras) JexSharedVoidPtrConstructDefault(&p);
    bool ok;
    {
      Hold hold(&e->energy.rendererLock);
      ok = JexVectorSharedVoidPtrAssign(&renderers, &e->energy.selectedRenderers) != nullptr;
    }
    Hold hold(&e->lock);
    ZelkaEndpointDevices* d = &e->devices;
    ok = ok && JexVectorSharedVoidPtrAssign(&cameras, &d->selectedCameras) != nullptr &&
         JexVectorSharedVoidPtrAssign(&microphones, &d->selectedMicrophones) != nullptr &&
         JexVectorSharedVoidPtrAssign(&speakers, &d->selectedSpeakers) != nullptr;
    if (!ok)
      JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Failed to copy the selected devices");
    const ZelkaEndpointVirtualSourceSet* set = &e->virtualSources.selectedCameras;
    for (JexSizeT i = 0; i < set->count; ++i)
      JexSharedVoidPtrAssign(&virtualCameras[virtualCount++], &set->items[i]);
  }
  ~Snapshot() {
    for (JexVector<JexSharedPtr>* v : {&renderers, &cameras, &microphones, &speakers})
      JexVectorSharedVoidPtrDestruct(v);
    for (JexSharedVoidPtr& p : virtualCameras) JexSharedVoidPtrDestruct(&p);
  }
};

void ShowOnRenderers(ZelkaEndpoint* e, const JexSharedVoidPtr* device, bool show,
                     const JexVector<JexSharedPtr>* renderers) {
  ZelkaDevice* d = ZelkaDeviceOf_(device, "ZelkaEndpointSetMediaMode");
  if (d == nullptr) return;
  (void)e;
  for (const JexSharedPtr* r = renderers->begin; r != renderers->end; ++r) {
    if (show)
      ZelkaDeviceAddToLocalRenderer(d, r, 0);
    else
      ZelkaDeviceRemoveFromLocalRenderer(d, r);
  }
}

void ChangeMode(ZelkaEndpoint* e, int32_t mode) {
  Snapshot s(e);
  bool shown;
  {
    Hold hold(&e->lock);
    if (e->mediaMode != mode) {
      bool live = mode == ZELKA_ENDPOINTMEDIAMODE_Live;
      for (JexSharedPtr* m = s.microphones.begin; m != s.microphones.end; ++m) {
        ZelkaLocalMicrophoneResetVolume(m, live);
        ZelkaLocalMicrophoneResetBoost(m, live);
      }
    }
    if (mode != ZELKA_ENDPOINTMEDIAMODE_Live)
      e->devices.cameraModerationMute = e->devices.microphoneModerationMute = false;
    e->mediaMode = mode;
    shown = CamerasShown(e, mode);
  }
  // Renderers and speakers are called with no lock of the endpoint held.
  for (JexSharedPtr* c = s.cameras.begin; c != s.cameras.end; ++c) {
    JexSharedVoidPtr device;
    if (ZelkaDeviceConstructFromLocalCamera(&device, c, e->allocator) == nullptr) continue;
    ShowOnRenderers(e, &device, shown, &s.renderers);
    JexSharedVoidPtrDestruct(&device);
  }
  for (JexSizeT i = 0; i < s.virtualCount; ++i) {
    JexSharedVoidPtr device;
    if (ZelkaDeviceConstructFromVirtualVideoSource(&device, &s.virtualCameras[i], e->allocator) ==
        nullptr)
      continue;
    ShowOnRenderers(e, &device, shown, &s.renderers);
    JexSharedVoidPtrDestruct(&device);
  }
  // In the green room the participant hears the microphones in use.
  for (JexSharedPtr* sp = s.speakers.begin; sp != s.speakers.end; ++sp) {
    for (JexSharedPtr* m = s.microphones.begin; m != s.microphones.end; ++m) {
      if (mode == ZELKA_ENDPOINTMEDIAMODE_GreenRoom)
        ZelkaLocalMicrophoneAddToLocalSpeaker(m, sp);
      else
        ZelkaLocalMicrophoneRemoveFromLocalSpeaker(m, sp);
    }
  }
}

struct ResumeWalk {
  bool video;
  bool all;
};

void AskRoom(const JexSharedVoidPtr* room, const ZelkaEndpointRoomOps*, void* context) {
  auto* walk = static_cast<ResumeWalk*>(context);
  const ZelkaEndpointRoomResumeOps* ops = g_resumeOps.load();
  bool (*ask)(const JexSharedVoidPtr*) =
      ops == nullptr ? nullptr : walk->video ? ops->resumeRenderer : ops->resumeSpeaker;
  if (ask != nullptr && !ask(room)) walk->all = false;
}

struct BitRate {
  bool send;
  int32_t value;
};

void SetRoomBitRate(const JexSharedVoidPtr* room, const ZelkaEndpointRoomOps* ops, void* context) {
  auto* rate = static_cast<BitRate*>(context);
  if (ops == nullptr) return;
  void (*set)(const JexSharedVoidPtr*, uint32_t) =
      rate->send ? ops->setMaxSendBitRate : ops->setMaxReceiveBitRate;
  if (set != nullptr) set(room, (uint32_t)rate->value);
}

// Records the "Mute" event of a moderation command.
void RecordModeration(ZelkaEndpoint* e, int32_t deviceType, bool on, bool hard) {
  ZelkaEndpointEventsNotifyMute(e, deviceType, on, hard ? 1 : 0);
}

}  // namespace

void ZelkaEndpointSetMediaModeListener_(int32_t slot, ZelkaEndpointMediaModeListener listener) {
  if (slot >= 0 && slot < 2) g_modeListeners[slot] = listener;
}

void ZelkaEndpointSetRoomResumeOps(const ZelkaEndpointRoomResumeOps* ops) { g_resumeOps = ops; }

void ZelkaEndpointSetMediaGreenRoom(ZelkaEndpoint* e, const char* reason, const char* roomId) {
  if (roomId != nullptr)
    JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(),
                 "Media green room set, reason: %s in room id: %s", reason != nullptr ? reason : "",
                 roomId);
  else
    JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Media green room set, reason: %s",
                 reason != nullptr ? reason : "");
  TellMode(e, ZELKA_ENDPOINTMEDIAMODE_GreenRoom);
  ChangeMode(e, ZELKA_ENDPOINTMEDIAMODE_GreenRoom);
}

void ZelkaEndpointSetMediaLive(ZelkaEndpoint* e) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "%s called", "ZelkaEndpointSetMediaLive");
  ChangeMode(e, ZELKA_ENDPOINTMEDIAMODE_Live);
  TellMode(e, ZELKA_ENDPOINTMEDIAMODE_Live);
}

int32_t ZelkaEndpointGetMediaMode_(ZelkaEndpoint* e) {
  Hold hold(&e->lock);
  return e->mediaMode;
}

uint32_t ZelkaEndpointGetSelectedVideoSourceCount_(ZelkaEndpoint* e) {
  Hold hold(&e->lock);
  ZelkaEndpointDevices* d = &e->devices;
  if (e->mediaMode == ZELKA_ENDPOINTMEDIAMODE_None) return d->previewInGreenRoom ? 1u : 0u;
  if (!CamerasShown(e, e->mediaMode)) return 0;
  return (uint32_t)(JexVectorGetSize(&d->selectedCameras) +
                    e->virtualSources.selectedCameras.count);
}

bool ZelkaEndpointRequestToResumeVideo_(ZelkaEndpoint* e) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Resume remote renderer.");
  ResumeWalk walk = {true, true};
  ZelkaEndpointForEachRoom_(e, &AskRoom, &walk);
  return walk.all;
}

bool ZelkaEndpointRequestToSpeak_(ZelkaEndpoint* e) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Resume remote speaker.");
  ResumeWalk walk = {false, true};
  ZelkaEndpointForEachRoom_(e, &AskRoom, &walk);
  return true;
}

bool ZelkaEndpointRequestToResumeVideo(ZelkaEndpoint* e) {
  if (!ZelkaEndpointRequestToResumeVideo_(e)) return false;
  return ZelkaEndpointSetCameraPrivacy(e, false);
}

bool ZelkaEndpointRequestToSpeak(ZelkaEndpoint* e) {
  ZelkaEndpointRequestToSpeak_(e);
  return ZelkaEndpointSetMicrophonePrivacy(e, false);
}

void ZelkaEndpointProcessModerationCameraMute(ZelkaEndpoint* e, const JexSharedVoidPtr* renderer,
                                              const JexSharedVoidPtr* user,
                                              const JexSharedVoidPtr* room, bool hard, bool mute) {
  {
    Hold hold(&e->lock);
    e->devices.cameraModerationMute = mute;
  }
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Process %s %s for camera",
               hard ? "hard" : "soft", mute ? "mute" : "unmute");
  auto* r = IsEmpty(renderer) ? nullptr : ZelkaRemoteRendererGet(renderer, __func__);
  if (mute) {
    if (r != nullptr && ZelkaRemoteRendererPause_(r, !hard)) {
      ZelkaEndpointOnRemoteRendererPaused_(e, renderer, user, nullptr, room);
      RecordModeration(e, 0, true, hard);
    }
    bool wasOff;
    {
      Hold hold(&e->lock);
      wasOff = !e->devices.cameraPrivacy;
    }
    ZelkaEndpointSetCameraPrivacy(e, true);
    if (wasOff) {
      Hold hold(&e->lock);
      e->devices.cameraPrivacyByModeration = e->devices.cameraPrivacy;
    }
    return;
  }
  if (r != nullptr && ZelkaRemoteRendererResume_(r))
    ZelkaEndpointOnRemoteRendererResumed_(e, renderer, user, nullptr, room);
  // The privacy the mute switched on goes with the mute; one the
  // participant chose stays.
  bool given;
  {
    Hold hold(&e->lock);
    given = e->devices.cameraPrivacyByModeration;
    e->devices.cameraPrivacyByModeration = false;
  }
  if (given) ZelkaEndpointSetCameraPrivacy(e, false);
  JexSharedVoidPtr camera;
  {
    Hold hold(&e->lock);
    if (e->devices.cameraPrivacy) return;
    JexSharedVoidPtrConstructCopy(&camera, &e->devices.selectedCamera);
  }
  RecordModeration(e, 0, false, hard);
  if (!IsEmpty(&camera)) ZelkaEndpointLocalCameraSelectAdvanced(e, &camera);
  JexSharedVoidPtrDestruct(&camera);
  const JexSharedVoidPtr* virtualCamera = ZelkaEndpointGetVirtualCamera_(e);
  if (virtualCamera != nullptr) {
    JexSharedVoidPtr keep;
    JexSharedVoidPtrConstructCopy(&keep, virtualCamera);
    ZelkaEndpointVirtualCameraSelectAdvanced(e, &keep);
    JexSharedVoidPtrDestruct(&keep);
  }
}

void ZelkaEndpointProcessModerationMicrophoneMute(ZelkaEndpoint* e,
                                                  const JexSharedVoidPtr* speaker,
                                                  const JexSharedVoidPtr* user,
                                                  const JexSharedVoidPtr* room, bool hard,
                                                  bool mute) {
  {
    Hold hold(&e->lock);
    e->devices.microphoneModerationMute = mute;
  }
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Process %s %s for microphone",
               hard ? "hard" : "soft", mute ? "mute" : "unmute");
  auto* s = IsEmpty(speaker) ? nullptr : ZelkaRemoteSpeakerGet(speaker, __func__);
  if (mute) {
    if (s != nullptr && ZelkaRemoteSpeakerPause_(s, !hard)) {
      ZelkaEndpointOnRemoteSpeakerPaused_(e, speaker, user, nullptr, room);
      RecordModeration(e, 1, true, hard);
    }
    bool wasOff;
    {
      Hold hold(&e->virtualSources.microphoneLock);
      wasOff = !e->devices.microphonePrivacy;
    }
    ZelkaEndpointSetMicrophonePrivacy(e, true);
    if (wasOff) {
      Hold hold(&e->virtualSources.microphoneLock);
      e->devices.microphonePrivacyByModeration = e->devices.microphonePrivacy;
    }
    return;
  }
  if (s != nullptr && ZelkaRemoteSpeakerResume_(s))
    ZelkaEndpointOnRemoteSpeakerResumed_(e, speaker, user, nullptr, room);
  bool given;
  {
    Hold hold(&e->virtualSources.microphoneLock);
    given = e->devices.microphonePrivacyByModeration;
    e->devices.microphonePrivacyByModeration = false;
  }
  if (given) ZelkaEndpointSetMicrophonePrivacy(e, false);
  JexSharedVoidPtr microphone;
  {
    Hold hold(&e->virtualSources.microphoneLock);
    if (e->devices.microphonePrivacy) return;
    JexSharedVoidPtrConstructCopy(&microphone, &e->devices.selectedMicrophone);
  }
  RecordModeration(e, 1, false, hard);
  if (!IsEmpty(&microphone)) ZelkaLocalMicrophoneResume(&microphone);
  JexSharedVoidPtrDestruct(&microphone);
}

void ZelkaEndpointSetMaxSendBitRate(ZelkaEndpoint* e, int32_t bitRate) {
  {
    Hold hold(&e->lock);
    e->maxSendBitRate = bitRate;
  }
  BitRate rate = {true, bitRate};
  if (bitRate >= 0) ZelkaEndpointForEachRoom_(e, &SetRoomBitRate, &rate);
}

void ZelkaEndpointSetMaxReceiveBitRate(ZelkaEndpoint* e, int32_t bitRate) {
  {
    Hold hold(&e->lock);
    e->maxReceiveBitRate = bitRate;
  }
  BitRate rate = {false, bitRate};
  if (bitRate >= 0) ZelkaEndpointForEachRoom_(e, &SetRoomBitRate, &rate);
}

int32_t ZelkaEndpointGetMaxSendBitRate(ZelkaEndpoint* e) {
  Hold hold(&e->lock);
  return e->maxSendBitRate;
}

int32_t ZelkaEndpointGetMaxReceiveBitRate(ZelkaEndpoint* e) {
  Hold hold(&e->lock);
  return e->maxReceiveBitRate;
}

bool ZelkaEndpointProcessRemoteFecc_(ZelkaEndpoint* e, const char* cameraName,
                                     const char* senderName,
                                     const JexVector<JexCameraCommand>* commands) {
  JexVector<JexSharedPtr> cameras;
  JexVectorSharedVoidPtrConstructDefault(&cameras, e->allocator);
  {
    Hold hold(&e->lock);
    if (JexVectorSharedVoidPtrAssign(&cameras, &e->devices.cameras) == nullptr)
      JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Failed to copy a device list");
  }
  bool taken = false;
  for (JexSharedPtr* c = cameras.begin; c != cameras.end && !taken; ++c) {
    ZelkaLocalCamera* camera = ZelkaLocalCameraGet(c, "ZelkaEndpointProcessRemoteFecc_");
    taken = camera != nullptr &&
            ZelkaLocalCameraControlProcessRemoteFecc_(camera, cameraName, senderName, commands);
  }
  if (!taken)
    JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(),
                    "Received remote control command for unknown camera [camera : %s].",
                    cameraName != nullptr ? cameraName : "");
  JexVectorSharedVoidPtrDestruct(&cameras);
  return true;
}
