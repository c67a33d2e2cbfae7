// The room's remote renderer and remote speaker: the sinks that carry the
// local video and audio sources into the conference. Each stream a source
// opens on them gets a local source of the framework room's media session;
// the sinks reach it through the small tables below.
#include <atomic>
#include <new>

#include "jex/client/jexclientroom_impl.h"
#include "jex/client/jexlocalsource.h"
#include "jex/utils/jexstringpair.h"
#include "jex/zelkaclient/zelkaendpoint.h"
#include "jex/zelkaclient/zelkaendpointremote.h"
#include "jex/zelkaclient/zelkaremoterenderer.h"
#include "jex/zelkaclient/zelkaremotespeaker.h"
#include "jex/zelkaclient/zelkaroom.h"
#include "jex/zelkaclient/zelkaroom_impl.h"

namespace {

// Taking the category from the room puts these messages together with the room's own ones in the
// log.
JexLogCategory Category() { return ZelkaRoomGetLogCategory(); }

// A framework local source behind a sink's stream: the stream keeps a
// strong handle to this record, which keeps the source.
struct EngineSource {
  // The record lives in raw allocator storage and no constructor runs on it:
  // JexRoomConstructLocalSource builds the member in place, and DeleteEngineSource has to end it
  // by hand.
  JexSharedPtr source;
};

// Runs as the deleter of the handle made in MakeEngineSource, once the last strong reference is
// gone. The order matters: the source is stopped while the record still holds it, then the
// reference is dropped, and the storage is freed last.
void DeleteEngineSource(void* object, JexAllocator* allocator) {
  auto* e = static_cast<EngineSource*>(object);
  // The stop does not depend on an earlier unshare or stop, so a stream dropped while it still
  // sends is ended too. It may therefore be the second stop of the same source.
  JexLocalSourceStop(&e->source);
  JexSharedPtrDestruct(&e->source);
  JexAllocatorDeallocate(allocator, e, sizeof(EngineSource));
}

// The pointer must be the EngineSource that MakeEngineSource put in the handle; the cast is
// unchecked.
JexSharedPtr* Engine(void* source) { return &static_cast<EngineSource*>(source)->source; }

// Allocates the record, builds the framework source in it and wraps both in a shared handle. A
// failure undoes the steps before it, so on false neither record nor source is left behind and the
// caller must not use *out.
bool MakeEngineSource(ZelkaRoomImpl* room, int32_t type, const char* name, JexSharedVoidPtr* out) {
  auto* e = static_cast<EngineSource*>(JexAllocatorAllocate(room->allocator, sizeof(EngineSource)));
  if (e == nullptr) return false;
  if (JexRoomConstructLocalSource(&room->jexRoom, &e->source, type, nullptr, name, nullptr,
                                  room->allocator) == nullptr) {
    // The source was not built, so only the storage goes back; a destruct here would act on
    // uninitialised memory.
    JexAllocatorDeallocate(room->allocator, e, sizeof(EngineSource));
    JEX_LOG_ERROR(Category(), "No local source %s could be made on the framework room", name);
    return false;
  }
  if (JexSharedVoidPtrConstruct(out, e, room->allocator, &DeleteEngineSource) == nullptr) {
    // The handle took nothing over and its deleter will not run, so source and storage are
    // released by hand. The source was never started, hence no stop.
    JexSharedPtrDestruct(&e->source);
    JexAllocatorDeallocate(room->allocator, e, sizeof(EngineSource));
    return false;
  }
  return true;
}

// ---- Video

const ZelkaVideoLocalSourceOperations kVideoOperations = {
    /*share*/ [](void* s) -> int32_t { return JexLocalSourceStart(Engine(s)); },
    /*unshare*/ [](void* s) { JexLocalSourceStop(Engine(s)); },
    /*sendFrame*/ [](void* s, const JexVideoFrame* f) { return JexLocalSourceSendFrame(Engine(s), f); },
    /*setHighFrameRate*/ nullptr,
    /*setTargetBitRate*/
    [](void* s, uint32_t bitRate) {
      // The framework takes a signed 32-bit rate. Without the clamp a large value would turn
      // negative in the cast: 3000000000 is passed as 2147483647 and not as -1294967296.
      JexLocalSourceSetMaxEncodeBitRate(Engine(s), bitRate > INT32_MAX ? INT32_MAX : (int32_t)bitRate);
    },
    /*getProperties*/
    [](void* s, JexVector<JexStringPair>* p) { return JexLocalSourceGetProperties(Engine(s), p); },
    /*setProperties*/
    [](void* s, const JexVector<JexStringPair>* p) {
      return JexLocalSourceSetProperties(Engine(s), p);
    },
    /*applyProperties*/
    [](void* s) {
      // A step apart from setProperties, which lets several changes share one notification. The
      // result is true without regard to the notify call.
      JexLocalSourceNotifyUpdated(Engine(s));
      return true;
    },
    /*setCameraControl*/
    [](void* s, const char* controlId, const JexCameraControlCapabilities* capabilities) {
      JexLocalSourceSetCameraControl(Engine(s), controlId, capabilities);
    }};

// Tells whether the endpoint is alive by trying to turn the room's weak reference into a strong
// one. The answer holds for that moment only, as the strong reference is dropped again before the
// return.
bool RendererHasEndpoint(void* party) {
  JexSharedVoidPtr e;
  if (JexSharedVoidPtrConstructFromWeakPtr(&e, &static_cast<ZelkaRoomImpl*>(party)->endpoint) == nullptr)
    return false;
  JexSharedVoidPtrDestruct(&e);
  return true;
}

// Refuses types other than the two video ones before anything is allocated. *ops is written only
// on success and points to a static table, so it stays valid for as long as the stream needs it.
bool CreateVideoSource(void* party, int32_t sourceType, const char* name, JexSharedVoidPtr* source,
                       const ZelkaVideoLocalSourceOperations** ops) {
  if (sourceType != JEX_SOURCETYPE_InteractiveVideo && sourceType != JEX_SOURCETYPE_NoninteractiveVideo)
    return false;
  if (!MakeEngineSource(static_cast<ZelkaRoomImpl*>(party), sourceType, name, source)) return false;
  *ops = &kVideoOperations;
  return true;
}

const ZelkaRemoteRendererPartyOperations kRendererParty = {
    &RendererHasEndpoint, /*setCameraStreamsPaused*/ nullptr, /*reportPause*/ nullptr,
    &CreateVideoSource};

// ---- Audio

bool SetAudioProperty(void* s, const char* name, const char* value) {
  // The pair lives for this call only, in the allocator of the source it is meant for.
  JexStringPair pair;
  JexSharedPtr* engine = Engine(s);
  // A null value becomes an empty string, so the framework gets the property with empty text and
  // the call still goes through.
  if (JexStringPairConstructCStr(&pair, name, value != nullptr ? value : "", engine->allocator) ==
      nullptr)
    return false;
  // The result is kept in a local because the pair has to be destructed before the return, whether
  // the set worked or not.
  bool ok = JexLocalSourceSetProperty(engine, &pair);
  JexStringPairDestruct(&pair);
  return ok;
}

// Start folds the framework's result code into a bool, where only JEX_LOCALSOURCESTART_Ok is true;
// the video table's share entry passes the code through instead.
const ZelkaLocalSourceOperations kAudioOperations = {
    /*sendFrame*/ [](void* s, JexAudioFrame* f) { return JexLocalSourceSendFrame(Engine(s), f); },
    &SetAudioProperty,
    /*setVoiceProcessing*/ [](void*, bool) {},
    /*setSignalType*/ [](void* s, const char* text) { JexLocalSourceSetSignal(Engine(s), text); },
    /*getSignalType*/ [](void*) -> const char* { return ""; },
    /*start*/
    [](void* s) { return JexLocalSourceStart(Engine(s)) == JEX_LOCALSOURCESTART_Ok; },
    /*stop*/ [](void* s) { JexLocalSourceStop(Engine(s)); }};

// Unlike CreateVideoSource this turns no type away: whatever is not noninteractive audio is opened
// as interactive audio.
bool CreateAudioSource(void* party, const char* name, int32_t mediaType, JexSharedVoidPtr* source,
                       const ZelkaLocalSourceOperations** ops) {
  int32_t type = mediaType == JEX_SOURCETYPE_NoninteractiveAudio ? JEX_SOURCETYPE_NoninteractiveAudio
                                                                  : JEX_SOURCETYPE_InteractiveAudio;
  if (!MakeEngineSource(static_cast<ZelkaRoomImpl*>(party), type, name, source)) return false;
  *ops = &kAudioOperations;
  return true;
}

// RendererHasEndpoint serves here too, because the party of both sinks is the ZelkaRoomImpl.
const ZelkaRemoteSpeakerPartyOperations kSpeakerParty = {
    &RendererHasEndpoint, /*setMicrophoneStreamsPaused*/ nullptr, /*onPaused*/ nullptr,
    /*onResumed*/ nullptr, &CreateAudioSource, /*setUnprocessedOpus*/ nullptr};

// Callers check the result for null, since a room whose sinks could not be built holds default
// handles.
ZelkaRemoteRenderer* RendererOf(ZelkaRoomImpl* room) {
  return static_cast<ZelkaRemoteRenderer*>(JexSharedVoidPtrGet(&room->remoteRenderer));
}
ZelkaRemoteSpeaker* SpeakerOf(ZelkaRoomImpl* room) {
  return static_cast<ZelkaRemoteSpeaker*>(JexSharedVoidPtrGet(&room->remoteSpeaker));
}

}  // namespace

// Builds the renderer first and the speaker second over the same room handle and name. The room
// gets both sinks or none.
bool ZelkaRoomRemoteSinksConstruct_(ZelkaRoomImpl* room, const JexSharedVoidPtr* handle) {
  // Starts as not announced, so the first announce counts as a change and a destruct before it has
  // nothing to withdraw.
  room->remoteSinksAnnounced.store(false);
  const char* name = room->createToken.text != nullptr ? room->createToken.text : "";
  if (ZelkaRemoteRendererConstruct_(&room->remoteRenderer, handle, true, &kRendererParty, name,
                                    room->allocator) == nullptr) {
    // The speaker was never built. The default handle gives a later destruct a valid member to
    // work on instead of raw memory.
    JexSharedVoidPtrConstructDefault(&room->remoteSpeaker);
    return false;
  }
  if (ZelkaRemoteSpeakerConstructForRoom(&room->remoteSpeaker, handle, &kSpeakerParty, name,
                                         room->allocator) == nullptr) {
    // Without a speaker the finished renderer is given up as well, and the reset to a default
    // handle keeps a later destruct from releasing it twice.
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
  // An endpoint that is already gone has no list to correct, so this is no error.
  if (JexSharedVoidPtrConstructFromWeakPtr(&endpoint, &room->endpoint) == nullptr) return;
  ZelkaEndpoint* e = JexSharedPtrIsNull(&endpoint) ? nullptr
                                                   : ZelkaEndpointGet(&endpoint, "ZelkaRoom");
  if (e != nullptr) {
    JexSharedVoidPtr self;
    // While the room is being destructed its weak self can no longer be promoted. The default
    // handle then gives the destruct below something valid, and the endpoint is passed a null room
    // handle.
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

// Must run while the room's endpoint, self and user members are still valid, as TellEndpoint reads
// them.
void ZelkaRoomRemoteSinksDestruct_(ZelkaRoomImpl* room) {
  // Still listed with the endpoint (media never ended): withdrawn, so that
  // the endpoint's list lets go of the sinks.
  if (room->remoteSinksAnnounced.exchange(false)) TellEndpoint(room, false);
  // Dropping the room's handle need not end a sink that others still hold, so both are disabled
  // first, while the room can still reach them.
  if (ZelkaRemoteRenderer* r = RendererOf(room)) ZelkaRemoteRendererDisable(r);
  if (ZelkaRemoteSpeaker* s = SpeakerOf(room)) ZelkaRemoteSpeakerDisable(s);
  JexSharedVoidPtrDestruct(&room->remoteRenderer);
  JexSharedVoidPtrDestruct(&room->remoteSpeaker);
}

// A repeated value tells the endpoint nothing, yet each off call withdraws the participants'
// devices. For on, on, off, off the endpoint hears two changes and ZelkaRoomWithdrawRemoteDevices_
// runs twice.
void ZelkaRoomAnnounceRemoteSinks_(ZelkaRoomImpl* room, bool on) {
  if (room == nullptr) return;
  // The flag keeps the resume operations honest and the endpoint hears
  // each change once.
  bool was = room->remoteSinksAnnounced.exchange(on);
  if (was != on) {
    JEX_LOG_DEBUG(Category(), "Remote sinks of room %p %s", (void*)room,
                  on ? "announced" : "withdrawn");
    // The flag has changed before the endpoint is told, so a resume that the endpoint asks for in
    // answer is already judged by the new value.
    TellEndpoint(room, on);
  }
  // Media ended: the participants' remote devices go with it.
  if (!on) ZelkaRoomWithdrawRemoteDevices_(room);
}

// Acts on both sinks without Resume's checks of flag and state, so it also works while they are
// not announced. A missing sink is skipped.
void ZelkaRoomResetRemoteSinksPause_(ZelkaRoomImpl* room) {
  if (ZelkaRemoteSpeaker* s = SpeakerOf(room)) ZelkaRemoteSpeakerResetPause(s);
  if (ZelkaRemoteRenderer* r = RendererOf(room)) ZelkaRemoteRendererSetResumed_(r);
}

namespace {

// One body for both sinks: the function pointers pick the sink, ask whether it is paused and
// resume it. False means that the room is not ready, that the sink is missing or that the resume
// itself failed.
template <typename Sink>
bool Resume(const JexSharedVoidPtr* handle, Sink* (*sinkOf)(ZelkaRoomImpl*),
            bool (*isPaused)(Sink*), bool (*resume)(Sink*)) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || !room->remoteSinksAnnounced.load() ||
      room->state.load() != ZELKA_ROOMSTATE_MediaEnabled)
    return false;
  Sink* sink = sinkOf(room);
  if (sink == nullptr) return false;
  // A sink that is not paused counts as resumed, so a needless request still gives true.
  return isPaused(sink) ? resume(sink) : true;
}

}  // namespace

bool ZelkaRoomResumeRemoteRenderer_(const JexSharedVoidPtr* room) {
  return Resume<ZelkaRemoteRenderer>(room, &RendererOf, &ZelkaRemoteRendererIsPaused,
                                     &ZelkaRemoteRendererResume);
}

bool ZelkaRoomResumeRemoteSpeaker_(const JexSharedVoidPtr* room) {
  return Resume<ZelkaRemoteSpeaker>(room, &SpeakerOf, &ZelkaRemoteSpeakerIsPaused,
                                    &ZelkaRemoteSpeakerResume);
}
