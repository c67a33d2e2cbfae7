// The streams a local microphone opens on speakers: on a local speaker a
// ZelkaLocalSpeakerStream playing the microphone (into the device's mixer,
// or to a virtual speaker's onFrame), on a remote speaker a remote speaker
// stream sending it to the conference. The microphone asks for them
// through the sink table registered here.
//
// A local speaker stream holds the microphone's device handle (the speaker
// hands it to its listeners), so the microphone and the stream keep each
// other alive until the microphone is taken off the speaker or disabled.
#include <new>

#include "jex/os/jexlog.h"
#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/devices/zelkalocalmicrophone.h"
#include "jex/zelkaclient/devices/zelkalocalspeaker.h"
#include "jex/zelkaclient/core/zelkarecord_impl.h"
#include "jex/zelkaclient/devices/zelkaremotespeaker.h"
#include "jex/zelkaclient/devices/zelkavideoframe.h"

namespace {

// A sink's stream: the strong handle of the speaker stream it feeds.
struct MicrophoneSinkStream {
  JexSharedVoidPtr handle;
  // Kept here so that DeleteStream can free the record without reaching the microphone.
  JexAllocator* allocator;
};

// The handle starts out null, so the record can go to DeleteStream at any point after this, even
// when no speaker stream was ever built into it. Returns null when the allocation fails.
MicrophoneSinkStream* NewStream(JexAllocator* allocator) {
  void* storage = JexAllocatorAllocate(allocator, sizeof(MicrophoneSinkStream));
  if (storage == nullptr) return nullptr;
  auto* s = new (storage) MicrophoneSinkStream;
  JexSharedVoidPtrConstructDefault(&s->handle);
  s->allocator = allocator;
  return s;
}

// The allocator is read out first because the record that holds it is destroyed before its storage
// is given back. Dropping the handle may end the speaker stream, if this was its last reference.
void DeleteStream(MicrophoneSinkStream* s) {
  JexAllocator* allocator = s->allocator;
  JexSharedVoidPtrDestruct(&s->handle);
  s->~MicrophoneSinkStream();
  JexAllocatorDeallocate(allocator, s, sizeof(MicrophoneSinkStream));
}

// Borrowed, with no reference added: the pointer is good only as long as the record keeps its
// handle.
void* HandleObject(void* stream) {
  return JexSharedVoidPtrGet(&static_cast<MicrophoneSinkStream*>(stream)->handle);
}

// The object's address serves as the speaker's identity: sinks are matched by comparing it, so two
// handles to one speaker count as the same. A null pointer gives null instead of being
// dereferenced.
const void* SpeakerObject(const JexSharedVoidPtr* speaker) {
  return speaker != nullptr ? JexSharedVoidPtrGet(speaker) : nullptr;
}

// A fixed label; the speaker itself is not looked at.
const char* SpeakerName(const JexSharedVoidPtr*) { return "speaker"; }

// ---- Local speakers

bool PlayLocal(void* stream, JexAudioFrame* frame) {
  // The cast relies on MakeLocal having paired this function with a local stream. True is returned
  // for any frame, so the caller learns nothing here about the playing.
  ZelkaLocalSpeakerStreamPlayFrame(static_cast<ZelkaLocalSpeakerStream*>(HandleObject(stream)),
                                   frame);
  return true;
}

// The speaker stream leaves its speaker when its last handle goes.
void ReleaseLocal(void* stream) { DeleteStream(static_cast<MicrophoneSinkStream*>(stream)); }

// The sink is written only after everything has succeeded; on false it is as the caller passed it
// and nothing is left to release. The format argument is not used.
bool MakeLocal(const JexSharedVoidPtr* microphone, const JexSharedVoidPtr* speaker,
               const ZelkaVirtualAudioFormat*, ZelkaVirtualAudioSink* sink) {
  auto* m = static_cast<ZelkaLocalMicrophone*>(JexSharedVoidPtrGet(microphone));
  if (m == nullptr || JexSharedVoidPtrGet(speaker) == nullptr) return false;
  MicrophoneSinkStream* s = NewStream(m->allocator);
  if (s == nullptr) return false;
  // The stream takes its source as a device handle, so the microphone is wrapped in one first.
  // This local handle is dropped whether or not the stream was made.
  JexSharedVoidPtr device;
  bool ok = ZelkaDeviceConstructFromLocalMicrophone(&device, microphone, m->allocator) != nullptr;
  ok = ok && ZelkaLocalSpeakerStreamConstruct(&s->handle, speaker, nullptr, nullptr, &device, 1,
                                              m->allocator) != nullptr;
  JexSharedVoidPtrDestruct(&device);
  if (!ok) {
    JEX_LOG_ERROR(ZelkaLocalMicrophoneLogCategory_(),
                  "No stream of %s could be made on the local speaker", JexStringGetCStr(&m->name));
    DeleteStream(s);
    return false;
  }
  // From here the sink owns the record, and ReleaseLocal is what frees it.
  sink->stream = s;
  sink->deliver = &PlayLocal;
  // The release pointer also marks the kind of stream: ZelkaLocalMicrophoneGetStats compares it
  // with ReleaseLocal before it casts, so a different release function here would drop these
  // streams from the statistics.
  sink->release = &ReleaseLocal;
  return true;
}

// ---- Remote speakers

bool SendRemote(void* stream, JexAudioFrame* frame) {
  ZelkaRemoteSpeakerStreamSendFrame(static_cast<ZelkaRemoteSpeakerStream*>(HandleObject(stream)),
                                    frame);
  return true;
}

void ReleaseRemote(void* stream) { DeleteStream(static_cast<MicrophoneSinkStream*>(stream)); }

// Works like MakeLocal, but needs no device handle: the stream is built from the speaker and the
// caller's parameters alone, and is already started when it comes back.
bool MakeRemote(const JexSharedVoidPtr* microphone, const JexSharedVoidPtr* speaker,
                const ZelkaVirtualAudioRemoteStreamParameters* p, ZelkaVirtualAudioSink* sink) {
  auto* m = static_cast<ZelkaLocalMicrophone*>(JexSharedVoidPtrGet(microphone));
  if (m == nullptr || JexSharedVoidPtrGet(speaker) == nullptr) return false;
  MicrophoneSinkStream* s = NewStream(m->allocator);
  if (s == nullptr) return false;
  if (ZelkaRemoteSpeakerStreamConstructStarted_(&s->handle, speaker, p, m->allocator,
                                                "ZelkaLocalMicrophoneAddToRemoteSpeaker") ==
      nullptr) {
    DeleteStream(s);
    return false;
  }
  sink->stream = s;
  sink->deliver = &SendRemote;
  // PauseRemote and ZelkaLocalMicrophoneGetStats recognise their streams by this address.
  sink->release = &ReleaseRemote;
  return true;
}

const ZelkaVirtualAudioSinkOps kMicrophoneOps = {.speakerObject = &SpeakerObject,
                                                 .speakerName = &SpeakerName,
                                                 .makeLocalStream = &MakeLocal,
                                                 .makeRemoteStream = &MakeRemote};

// Pauses or resumes the remote speaker streams on speaker (null: all);
// how many it reached.
int PauseRemote(ZelkaLocalMicrophone* m, const void* speaker, bool paused) {
  int reached = 0;
  // The lock is held across the whole walk, so the SetPaused calls run under it as well.
  JexCriticalSectionEnter(&m->listLock);
  for (ZelkaVirtualAudioSink* k = m->remoteSpeakerStreams; k != nullptr; k = k->next) {
    // Sinks with another release function are passed over, since their stream is not a
    // MicrophoneSinkStream made by MakeRemote and the cast below would be wrong for them.
    if ((speaker != nullptr && k->speaker != speaker) || k->release != &ReleaseRemote) continue;
    ZelkaRemoteSpeakerStreamSetPaused(
        static_cast<ZelkaRemoteSpeakerStream*>(HandleObject(k->stream)), paused);
    ++reached;
  }
  JexCriticalSectionLeave(&m->listLock);
  return reached;
}

}  // namespace

void ZelkaLocalMicrophoneRegisterSinkOps_(void) { ZelkaLocalMicrophoneSetSinkOps(&kMicrophoneOps); }

// Needs a definite speaker and reports whether a stream toward it was found: with no matching sink
// the count is 0 and the result false.
bool ZelkaLocalMicrophoneSetPausedTowardRemoteSpeaker_(const JexSharedVoidPtr* microphone,
                                                      const JexSharedVoidPtr* speaker,
                                                      bool paused) {
  auto* m = static_cast<ZelkaLocalMicrophone*>(
      microphone != nullptr ? JexSharedVoidPtrGet(microphone) : nullptr);
  const void* object = SpeakerObject(speaker);
  if (m == nullptr || object == nullptr || !m->head.constructed) return false;
  return PauseRemote(m, object, paused) > 0;
}

// Unlike the function above, true means only that the microphone was valid; it is returned even
// when no stream was reached.
bool ZelkaLocalMicrophoneSetRemoteStreamsPaused(const JexSharedVoidPtr* microphone,
                                                const JexSharedVoidPtr* speaker, bool paused) {
  ZelkaLocalMicrophone* m =
      ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophoneSetRemoteStreamsPaused");
  if (m == nullptr) return false;
  PauseRemote(m, speaker != nullptr ? SpeakerObject(speaker) : nullptr, paused);
  return true;
}

// Works in two phases under two locks that are never held together: the microphone's own fields
// under lock, then the streams under listLock. Records are appended to the vectors and nothing is
// cleared first. On false the stats may be partly filled.
bool ZelkaLocalMicrophoneGetStats(const JexSharedVoidPtr* microphone,
                                  ZelkaLocalMicrophoneStats* stats) {
  using LocalStats = jexcontainers::Vector<zelkarecord::ElementOps<
      ZelkaLocalSpeakerStreamStats, ZelkaLocalSpeakerStreamStatsConstructCopy,
      ZelkaLocalSpeakerStreamStatsAssign, ZelkaLocalSpeakerStreamStatsDestruct>>;
  using RemoteStats = jexcontainers::Vector<zelkarecord::ElementOps<
      ZelkaRemoteSpeakerStreamStats, ZelkaRemoteSpeakerStreamStatsConstructCopy,
      ZelkaRemoteSpeakerStreamStatsAssign, ZelkaRemoteSpeakerStreamStatsDestruct>>;
  ZelkaLocalMicrophone* m = ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophoneGetStats");
  if (m == nullptr || stats == nullptr) return false;
  {
    JexCriticalSectionEnter(&m->lock);
    // A microphone that is not both enabled and started has no statistics, and the call ends
    // before the streams are visited.
    bool running = m->enabled.load() && m->started.load();
    bool ok = running && JexStringAssign(&stats->name, &m->name) != nullptr &&
              JexStringAssign(&stats->id, &m->id) != nullptr;
    if (ok) {
      stats->sampleRateSet = m->format.sampleRate;
      stats->bitsPerSample = m->format.bitsPerSample;
      stats->numberOfChannels = m->format.numChannels;
      stats->format = (ZelkaMediaFormat)ZelkaMediaFormatFromFourCC(m->format.format);
    }
    JexCriticalSectionLeave(&m->lock);
    if (!ok) return false;
  }
  bool ok = true;
  JexCriticalSectionEnter(&m->listLock);
  // ok is part of the loop condition, so the first failed append ends this walk and also keeps the
  // remote one from starting.
  for (ZelkaVirtualAudioSink* k = m->localSpeakerStreams; ok && k != nullptr; k = k->next) {
    if (k->release != &ReleaseLocal) continue;
    ZelkaLocalSpeakerStreamStats record;
    ZelkaLocalSpeakerStreamStatsConstructDefault(&record, m->allocator);
    // A stream that yields no statistics is left out without failing the call; only a failed
    // append does that. The vector makes its own copy, so the record is destructed on both paths.
    if (ZelkaLocalSpeakerStreamGetStats(static_cast<ZelkaLocalSpeakerStream*>(HandleObject(k->stream)),
                                        &record))
      ok = LocalStats::PushBack(&stats->localSpeakerStreams, &record);
    ZelkaLocalSpeakerStreamStatsDestruct(&record);
  }
  for (ZelkaVirtualAudioSink* k = m->remoteSpeakerStreams; ok && k != nullptr; k = k->next) {
    if (k->release != &ReleaseRemote) continue;
    ZelkaRemoteSpeakerStreamStats record;
    ZelkaRemoteSpeakerStreamStatsConstructDefault(&record, m->allocator);
    if (ZelkaRemoteSpeakerStreamGetStats(
            static_cast<ZelkaRemoteSpeakerStream*>(HandleObject(k->stream)), &record))
      ok = RemoteStats::PushBack(&stats->remoteSpeakerStreams, &record);
    ZelkaRemoteSpeakerStreamStatsDestruct(&record);
  }
  JexCriticalSectionLeave(&m->listLock);
  return ok;
}
