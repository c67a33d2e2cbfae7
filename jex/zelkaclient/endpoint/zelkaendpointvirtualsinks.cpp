// The streams a virtual source opens on a room's remote renderer and remote
// speaker: the stream makers the virtual sources ask for when the room
// attaches them while media runs. A video stream is a remote renderer
// stream (its engine local source shared for as long as the sink lives); an
// audio stream is a remote speaker stream in the source's format, started
// at once. A local renderer stream is the renderers' own; local speakers
// have makers of their own module: asked here, they decline with a logged
// reason.
#include <new>

#include "jex/os/jexmemory.h"
#include "jex/utils/jexmediatype.h"
#include "jex/zelkaclient/endpoint/zelkaendpointvirtual.h"
#include "jex/zelkaclient/renderers/zelkalocalrenderer.h"
#include "jex/zelkaclient/renderers/zelkaremoterenderer.h"
#include "jex/zelkaclient/devices/zelkaremotespeaker.h"
#include "jex/zelkaclient/devices/zelkavirtualaudiosource.h"
#include "jex/zelkaclient/devices/zelkavirtualvideosource.h"
#include "jex/zelkaclient/core/zelkaclientcategories.h"

namespace {

// Until the conference's resource manager configures a stream, it sends
// what the source gives, up to 1920x1080 at 30 frames a second.
constexpr uint32_t kDefaultWidth = 1920, kDefaultHeight = 1080;
constexpr int64_t kDefaultFrameInterval = 1000000000 / 30;

// A sink's stream: the strong handle of the remote stream it feeds.
struct SinkStream {
  JexSharedVoidPtr handle;
  JexAllocator* allocator;
};

SinkStream* NewSinkStream(JexAllocator* allocator) {
  void* storage = JexAllocatorAllocate(allocator, sizeof(SinkStream));
  if (storage == nullptr) return nullptr;
  auto* s = new (storage) SinkStream;
  JexSharedVoidPtrConstructDefault(&s->handle);
  s->allocator = allocator;
  return s;
}

void DeleteSinkStream(SinkStream* s) {
  JexAllocator* allocator = s->allocator;
  JexSharedVoidPtrDestruct(&s->handle);
  s->~SinkStream();
  JexAllocatorDeallocate(allocator, s, sizeof(SinkStream));
}

const void* ObjectOf(const JexSharedVoidPtr* handle) {
  return handle != nullptr ? JexSharedVoidPtrGet(handle) : nullptr;
}
const char* SinkName(const JexSharedVoidPtr*) { return "sink"; }

// ---- Video

ZelkaRemoteRendererStream* VideoStream(void* stream) {
  return static_cast<ZelkaRemoteRendererStream*>(
      JexSharedVoidPtrGet(&static_cast<SinkStream*>(stream)->handle));
}

void DeliverVideo(void* stream, const JexVideoFrame* frame) {
  ZelkaRemoteRendererStreamSendFrame(VideoStream(stream), frame);
}
bool VideoWanted(void* stream) { return VideoStream(stream)->shared.load(); }
int64_t VideoMinFrameInterval(void* stream) { return VideoStream(stream)->frameInterval.load(); }
void VideoLowLatency(void* stream, bool on) {
  ZelkaRemoteRendererStreamSetLowLatencyProfile(VideoStream(stream), on);
}
bool VideoStats(void* stream, ZelkaRemoteRendererStreamStats* out) {
  return ZelkaRemoteRendererStreamGetStats_(VideoStream(stream), out);
}
bool VideoEncodeRequest(void* stream, uint32_t* width, uint32_t* height, int64_t* interval) {
  return ZelkaRemoteRendererStreamGetEncodeRequest_(VideoStream(stream), width, height, interval);
}
void VideoConstraints(void* stream, const JexVideoSourceConstraints* constraints) {
  ZelkaRemoteRendererStreamSetConstraints(VideoStream(stream), constraints);
}
void VideoPaused(void* stream, bool paused) {
  ZelkaRemoteRendererStreamSetPaused(VideoStream(stream), paused);
}
void ReleaseVideo(void* stream) {
  ZelkaRemoteRendererStreamDisable(VideoStream(stream));
  DeleteSinkStream(static_cast<SinkStream*>(stream));
}

bool MakeLocalVideo(const JexSharedVoidPtr* source, const JexSharedVoidPtr* renderer,
                    const JexWeakVoidPtr*, ZelkaVirtualVideoSink* sink) {
  return ZelkaLocalRendererMakeVirtualVideoSink_(source, renderer, sink);
}

bool MakeRemoteVideo(const JexSharedVoidPtr* source, const JexSharedVoidPtr* renderer,
                     int32_t kind, const char* contentType, const JexWeakVoidPtr*,
                     ZelkaVirtualVideoSink* sink) {
  const char* api = "ZelkaVirtualVideoSourceAddToRemoteRenderer";
  ZelkaVirtualVideoSource* v = ZelkaVirtualVideoSourceGet(source, api);
  if (v == nullptr) return false;
  SinkStream* s = NewSinkStream(v->allocator);
  if (s == nullptr) return false;
  const int32_t type =
      kind == 2 ? ZELKA_SOURCETYPE_INTERACTIVE_VIDEO : ZELKA_SOURCETYPE_NONINTERACTIVE_VIDEO;
  if (ZelkaRemoteRendererStreamConstruct(&s->handle, renderer, JexStringGetCStr(&v->id), type,
                                         v->allocator) == nullptr) {
    JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(),
                  "%s: no %s stream of %s could be made on the remote renderer", api, contentType,
                  JexStringGetCStr(&v->id));
    DeleteSinkStream(s);
    return false;
  }
  ZelkaRemoteRendererStream* stream = VideoStream(s);
  ZelkaEncoderConfiguration initial = {};
  initial.width = kDefaultWidth;
  initial.height = kDefaultHeight;
  initial.frameInterval = kDefaultFrameInterval;
  initial.flags = ZELKA_ENCODERCONFIG_SIZE;
  ZelkaRemoteRendererStreamUpdateEncoderConfiguration(stream, &initial, nullptr, nullptr);
  if (!ZelkaRemoteRendererStreamEnable(stream)) {
    JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "%s: the %s stream of %s was not shared", api,
                  contentType, JexStringGetCStr(&v->id));
    DeleteSinkStream(s);
    return false;
  }
  sink->stream = s;
  sink->deliver = &DeliverVideo;
  sink->wantsFrames = &VideoWanted;
  sink->minFrameInterval = &VideoMinFrameInterval;
  sink->setLabel = nullptr;
  sink->setLowLatencyProfile = &VideoLowLatency;
  sink->release = &ReleaseVideo;
  sink->remoteStats = &VideoStats;
  sink->encodeRequest = &VideoEncodeRequest;
  sink->setConstraints = &VideoConstraints;
  sink->setPaused = &VideoPaused;
  return true;
}

const ZelkaVirtualVideoSinkOps kVideoOps = {.rendererObject = &ObjectOf,
                                            .rendererName = &SinkName,
                                            .makeLocalStream = &MakeLocalVideo,
                                            .makeRemoteStream = &MakeRemoteVideo};

// ---- Audio

ZelkaRemoteSpeakerStream* AudioStream(void* stream) {
  return static_cast<ZelkaRemoteSpeakerStream*>(
      JexSharedVoidPtrGet(&static_cast<SinkStream*>(stream)->handle));
}

bool DeliverAudio(void* stream, JexAudioFrame* frame) {
  ZelkaRemoteSpeakerStreamSendFrame(AudioStream(stream), frame);
  return true;
}
bool AudioStats(void* stream, ZelkaRemoteSpeakerStreamStats* out) {
  return ZelkaRemoteSpeakerStreamGetStats(AudioStream(stream), out);
}
void ReleaseAudio(void* stream) { DeleteSinkStream(static_cast<SinkStream*>(stream)); }

bool MakeLocalAudio(const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                    const ZelkaVirtualAudioFormat*, ZelkaVirtualAudioSink*) {
  JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(),
                  "A virtual audio source has no local speaker stream here");
  return false;
}

bool MakeRemoteAudio(const JexSharedVoidPtr*, const JexSharedVoidPtr* speaker,
                     const ZelkaVirtualAudioRemoteStreamParameters* p,
                     ZelkaVirtualAudioSink* sink) {
  JexAllocator* allocator = JexMemoryGetAllocator();
  SinkStream* s = NewSinkStream(allocator);
  if (s == nullptr) return false;
  if (ZelkaRemoteSpeakerStreamConstructStarted_(&s->handle, speaker, p, allocator,
                                                "ZelkaVirtualAudioSourceAddToRemoteSpeaker") ==
      nullptr) {
    DeleteSinkStream(s);
    return false;
  }
  sink->stream = s;
  sink->deliver = &DeliverAudio;
  sink->release = &ReleaseAudio;
  sink->remoteStats = &AudioStats;
  return true;
}

const ZelkaVirtualAudioSinkOps kAudioOps = {.speakerObject = &ObjectOf,
                                            .speakerName = &SinkName,
                                            .makeLocalStream = &MakeLocalAudio,
                                            .makeRemoteStream = &MakeRemoteAudio};

}  // namespace

void ZelkaEndpointVirtualSinksRegister_(void) {
  ZelkaVirtualVideoSourceSetSinkOps(&kVideoOps);
  ZelkaVirtualAudioSourceSetSinkOps(&kAudioOps);
}
