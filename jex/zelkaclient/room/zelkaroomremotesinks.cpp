// The room's remote renderer and remote speaker: the sinks that carry the
// local video and audio sources into the conference. Each stream a source
// opens on them gets a local source of the framework room's media session;
// the sinks reach it through the small tables below.
#include <atomic>
#include <new>

#include "jex/client/jexclientroom_impl.h"
#include "jex/client/jexlocalsource.h"
#include "jex/utils/jexstringpair.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointaudioframes.h"
#include "jex/zelkaclient/endpoint/zelkaendpointremote.h"
#include "jex/zelkaclient/endpoint/zelkaendpointviews.h"
#include "jex/zelkaclient/renderers/zelkaenginesource.h"
#include "jex/zelkaclient/renderers/zelkaremoterenderer.h"
#include "jex/zelkaclient/devices/zelkaremotespeaker.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/room/zelkaroom_impl.h"

namespace {

// The room's streams open their sources on the framework room.
JexSharedPtr* ConstructOnRoom(void* party, JexSharedPtr* out, int32_t type, const char* name,
                              JexAllocator* allocator) {
  return JexRoomConstructLocalSource(&static_cast<ZelkaRoomImpl*>(party)->jexRoom, out, type,
                                     nullptr, name, nullptr, allocator);
}

ZelkaEngineSourceMaker RemoteSinksMakerOf(void* party) {
  auto* room = static_cast<ZelkaRoomImpl*>(party);
  return {room, room->allocator, &ConstructOnRoom, ZelkaRoomGetLogCategory(), "room"};
}

bool RendererHasEndpoint(void* party) {
  JexSharedVoidPtr e;
  if (JexSharedVoidPtrConstructFromWeakPtr(&e, &static_cast<ZelkaRoomImpl*>(party)->endpoint) == nullptr)
    return false;
  JexSharedVoidPtrDestruct(&e);
  return true;
}

// The room's endpoint and the room's own handle, held for one call; false
// (nothing held) when the endpoint is gone. The room handle is empty while
// the room is being destroyed.
struct Held {
  JexSharedVoidPtr endpoint{};
  JexSharedVoidPtr self{};
  ZelkaEndpoint* e = nullptr;
  ~Held() {
    if (endpoint.refCount != nullptr) JexSharedVoidPtrDestruct(&endpoint);
    if (self.refCount != nullptr) JexSharedVoidPtrDestruct(&self);
  }
  const JexSharedVoidPtr* Room() const { return JexSharedPtrIsNull(&self) ? nullptr : &self; }
};

bool RemoteSinksHold(ZelkaRoomImpl* room, Held* held) {
  if (JexSharedVoidPtrConstructFromWeakPtr(&held->endpoint, &room->endpoint) == nullptr) {
    JexSharedVoidPtrConstructDefault(&held->endpoint);
    return false;
  }
  if (JexSharedPtrIsNull(&held->endpoint)) return false;
  held->e = ZelkaEndpointGet(&held->endpoint, "ZelkaRoom");
  if (JexSharedVoidPtrConstructFromWeakPtr(&held->self, &room->self) == nullptr)
    JexSharedVoidPtrConstructDefault(&held->self);
  return held->e != nullptr;
}

// A room's video sources offer the camera's control to the far end.
bool CreateRemoteVideoSource(void* party, int32_t sourceType, const char* name,
                             JexSharedVoidPtr* source, const ZelkaVideoLocalSourceOps** ops) {
  ZelkaEngineSourceMaker maker = RemoteSinksMakerOf(party);
  return ZelkaEngineSourceCreateVideo(&maker, sourceType, name, true, source, ops);
}

// A pause of the renderer (the application's or a moderator's) stops every
// detected camera's stream toward it; a resume restarts them. A camera the
// application paused itself stays paused.
void SetCameraStreamsPaused(void* party, const JexSharedVoidPtr* renderer, bool paused) {
  auto* room = static_cast<ZelkaRoomImpl*>(party);
  Held held;
  if (!RemoteSinksHold(room, &held)) return;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
               "%s the local cameras toward the remote renderer of room %p",
               paused ? "Pause" : "Resume", (void*)room);
  if (paused)
    ZelkaEndpointPauseLocalCamerasForRemoteRenderer(held.e, renderer);
  else
    ZelkaEndpointResumeLocalCamerasForRemoteRenderer(held.e, renderer);
}

// The application's own pause and resume reach the endpoint's remote
// renderer family (a moderator's are reported by the moderation itself).
void ReportRendererPause(void* party, const JexSharedVoidPtr* renderer, bool paused, bool) {
  auto* room = static_cast<ZelkaRoomImpl*>(party);
  Held held;
  if (!RemoteSinksHold(room, &held)) return;
  if (paused)
    ZelkaEndpointOnRemoteRendererPaused_(held.e, renderer, &room->user, nullptr, held.Room());
  else
    ZelkaEndpointOnRemoteRendererResumed_(held.e, renderer, &room->user, nullptr, held.Room());
}

const ZelkaRemoteRendererPartyOps kRemoteRendererParty = {
    .hasEndpoint = &RendererHasEndpoint,
    .setCameraStreamsPaused = &SetCameraStreamsPaused,
    .reportPause = &ReportRendererPause,
    .createLocalSource = &CreateRemoteVideoSource};

// ---- Audio

bool CreateRemoteAudioSource(void* party, const char* name, int32_t mediaType,
                             JexSharedVoidPtr* source, const ZelkaLocalSourceOps** ops) {
  ZelkaEngineSourceMaker maker = RemoteSinksMakerOf(party);
  return ZelkaEngineSourceCreateAudio(&maker, name, mediaType, source, ops);
}

// The speaker's pause mutes every local microphone's stream toward it but
// the audio content share's; a resume unmutes them.
void SetMicrophoneStreamsPaused(void* party, const JexSharedVoidPtr* speaker, bool paused) {
  auto* room = static_cast<ZelkaRoomImpl*>(party);
  Held held;
  if (!RemoteSinksHold(room, &held)) return;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
               "%s the local microphones toward the remote speaker of room %p",
               paused ? "Pause" : "Resume", (void*)room);
  if (paused)
    ZelkaEndpointPauseLocalMicrophonesForRemoteSpeaker(held.e, speaker);
  else
    ZelkaEndpointResumeLocalMicrophonesForRemoteSpeaker(held.e, speaker);
}

void ReportSpeaker(void* party, const JexSharedVoidPtr* speaker, bool paused) {
  auto* room = static_cast<ZelkaRoomImpl*>(party);
  Held held;
  if (!RemoteSinksHold(room, &held)) return;
  if (paused)
    ZelkaEndpointOnRemoteSpeakerPaused(held.e, speaker, &room->user, nullptr, held.Room());
  else
    ZelkaEndpointOnRemoteSpeakerResumed_(held.e, speaker, &room->user, nullptr, held.Room());
}

const ZelkaRemoteSpeakerPartyOps kRemoteSpeakerParty = {
    .hasEndpoint = &RendererHasEndpoint,
    .setMicrophoneStreamsPaused = &SetMicrophoneStreamsPaused,
    .onPaused = [](void* party,
                   const JexSharedVoidPtr* speaker) { ReportSpeaker(party, speaker, true); },
    .onResumed = [](void* party,
                    const JexSharedVoidPtr* speaker) { ReportSpeaker(party, speaker, false); },
    .createLocalSource = &CreateRemoteAudioSource,
};

ZelkaRemoteRenderer* RemoteSinksRendererOf(ZelkaRoomImpl* room) {
  return static_cast<ZelkaRemoteRenderer*>(JexSharedVoidPtrGet(&room->remoteRenderer));
}
ZelkaRemoteSpeaker* SpeakerOf(ZelkaRoomImpl* room) {
  return static_cast<ZelkaRemoteSpeaker*>(JexSharedVoidPtrGet(&room->remoteSpeaker));
}

}  // namespace

bool ZelkaRoomRemoteSinksConstruct_(ZelkaRoomImpl* room, const JexSharedVoidPtr* handle) {
  room->remoteSinksAnnounced.store(false);
  const char* name = room->createToken.text != nullptr ? room->createToken.text : "";
  if (ZelkaRemoteRendererConstruct_(&room->remoteRenderer, handle, true, &kRemoteRendererParty,
                                    name, room->allocator) == nullptr) {
    JexSharedVoidPtrConstructDefault(&room->remoteSpeaker);
    return false;
  }
  if (ZelkaRemoteSpeakerConstructForRoom(&room->remoteSpeaker, handle, &kRemoteSpeakerParty, name,
                                         room->allocator) == nullptr) {
    JexSharedVoidPtrDestruct(&room->remoteRenderer);
    JexSharedVoidPtrConstructDefault(&room->remoteRenderer);
    return false;
  }
  return true;
}

namespace {

// The endpoint's list of remote sinks (and its renderer and speaker
// families) hears of the room's sinks while media runs. The room handle
// goes along while the room is alive (not on its destruction).
void TellEndpoint(ZelkaRoomImpl* room, bool on) {
  JexSharedVoidPtr endpoint;
  if (JexSharedVoidPtrConstructFromWeakPtr(&endpoint, &room->endpoint) == nullptr) return;
  ZelkaEndpoint* e = JexSharedPtrIsNull(&endpoint) ? nullptr
                                                   : ZelkaEndpointGet(&endpoint, "ZelkaRoom");
  if (e != nullptr) {
    JexSharedVoidPtr self;
    if (JexSharedVoidPtrConstructFromWeakPtr(&self, &room->self) == nullptr)
      JexSharedVoidPtrConstructDefault(&self);
    const JexSharedVoidPtr* handle = JexSharedPtrIsNull(&self) ? nullptr : &self;
    if (on) {
      ZelkaEndpointOnRemoteRendererAdded_(e, &room->remoteRenderer, &room->user, nullptr, handle);
      ZelkaEndpointOnRemoteSpeakerAdded_(e, &room->remoteSpeaker, &room->user, nullptr, handle);
    } else {
      ZelkaEndpointOnRemoteRendererRemoved_(e, &room->remoteRenderer, &room->user, nullptr,
                                            handle);
      ZelkaEndpointOnRemoteSpeakerRemoved_(e, &room->remoteSpeaker, &room->user, nullptr, handle);
    }
    JexSharedVoidPtrDestruct(&self);
  }
  JexSharedVoidPtrDestruct(&endpoint);
}

}  // namespace

void ZelkaRoomRemoteSinksDestruct_(ZelkaRoomImpl* room) {
  // Still listed with the endpoint (media never ended): withdrawn, so that
  // the endpoint's list lets go of the sinks.
  if (room->remoteSinksAnnounced.exchange(false)) TellEndpoint(room, false);
  if (ZelkaRemoteRenderer* r = RemoteSinksRendererOf(room)) ZelkaRemoteRendererDisable(r);
  if (ZelkaRemoteSpeaker* s = SpeakerOf(room)) ZelkaRemoteSpeakerDisable(s);
  JexSharedVoidPtrDestruct(&room->remoteRenderer);
  JexSharedVoidPtrDestruct(&room->remoteSpeaker);
}

void ZelkaRoomAnnounceRemoteSinks_(ZelkaRoomImpl* room, bool on) {
  if (room == nullptr) return;
  // The flag keeps the resume operations honest and the endpoint hears
  // each change once.
  bool was = room->remoteSinksAnnounced.exchange(on);
  if (was != on) {
    JEX_LOG_DEBUG(ZelkaRoomGetLogCategory(), "Remote sinks of room %p %s", (void*)room,
                  on ? "announced" : "withdrawn");
    TellEndpoint(room, on);
  }
  // Media ended: the participants' remote devices go with it.
  if (!on) ZelkaRoomWithdrawRemoteDevices_(room);
}

void ZelkaRoomResetRemoteSinksPause_(ZelkaRoomImpl* room) {
  if (ZelkaRemoteSpeaker* s = SpeakerOf(room)) ZelkaRemoteSpeakerResetPause(s);
  if (ZelkaRemoteRenderer* r = RemoteSinksRendererOf(room)) ZelkaRemoteRendererSetResumed_(r);
}

namespace {

template <typename Sink>
bool Resume(const JexSharedVoidPtr* handle, Sink* (*sinkOf)(ZelkaRoomImpl*),
            bool (*isPaused)(Sink*), bool (*resume)(Sink*)) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || !room->remoteSinksAnnounced.load() ||
      room->state.load() != ZELKA_ROOMSTATE_MediaEnabled)
    return false;
  Sink* sink = sinkOf(room);
  if (sink == nullptr) return false;
  return isPaused(sink) ? resume(sink) : true;
}

}  // namespace

bool ZelkaRoomResumeRemoteRenderer_(const JexSharedVoidPtr* room) {
  return Resume<ZelkaRemoteRenderer>(room, &RemoteSinksRendererOf, &ZelkaRemoteRendererIsPaused,
                                     &ZelkaRemoteRendererResume);
}

bool ZelkaRoomResumeRemoteSpeaker_(const JexSharedVoidPtr* room) {
  return Resume<ZelkaRemoteSpeaker>(room, &SpeakerOf, &ZelkaRemoteSpeakerIsPaused,
                                    &ZelkaRemoteSpeakerResume);
}
