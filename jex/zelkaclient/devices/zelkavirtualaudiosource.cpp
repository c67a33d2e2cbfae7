// Virtual audio source.
#include "jex/zelkaclient/devices/zelkavirtualaudiosource.h"

#include <math.h>
#include <string.h>

#include "jex/os/jexfile.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexpath.h"
#include "jex/os/jexproperties.h"
#include "jex/os/jextime.h"
#include "jex/web/jexjson.h"
#include "jex/zelkaclient/core/zelkarecord_impl.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"
#include "jex/zelkaclient/devices/zelkasinklist.h"
#include "jex/zelkaclient/devices/zelkavirtualsource.h"
#include "jex/zelkaclient/devices/zelkavirtualsourceendpoint.h"
#include "jex/zelkaclient/core/zelkaapi.h"

namespace {

using zelkavirtualsource::Hold;

// One table for the whole process, null until ZelkaVirtualAudioSourceSetSinkOps is called; until
// then Attach and Detach refuse. The pointer alone is kept, so the table must stay valid while
// sources use it.
std::atomic<const ZelkaVirtualAudioSinkOps*> gSinkOps{nullptr};

// Stands for each key that a configuration given at construction leaves out.
const ZelkaVirtualAudioFormat kDefaultFormat = {JEX_AUDIO_FORMAT_FL32, 32000, 1, 32, 20.0};

// ---------------------------------------------------------------------------
// Configuration.

// An unsigned decimal within [1, max]; false for any other value.
bool ReadCount(JexJson* value, uint32_t max, uint32_t* out) {
  if (!JexJsonIsNumber(value)) return false;
  double number = JexJsonGetFloat64(value);
  // Written as a negated range so that NaN, which fails every comparison, is refused too. With a
  // max of 48000, the values 0, 44100.5 and 48001 are refused and 44100 passes.
  if (!(number >= 1 && number <= max) || number != floor(number)) return false;
  *out = (uint32_t)number;
  return true;
}

// Reads the keys present into format; false (format as it was) on text
// that is not an object or a key of the wrong kind or range.
bool ParseConfiguration(const char* text, ZelkaVirtualAudioFormat* format,
                        JexAllocator* allocator) {
  JexJson doc;
  if (text == nullptr || JexJsonConstruct(&doc, text, allocator) == nullptr) {
    JexJsonDestruct(&doc);
    return false;
  }
  // The keys are read into a copy, so the update is all or nothing: a good sampleRate beside a
  // numberOfChannels of 0 changes neither.
  ZelkaVirtualAudioFormat next = *format;
  bool ok = JexJsonIsObject(&doc);
  if (ok) {
    if (JexJson* v = JexJsonObjectGet(&doc, "format")) {
      const JexString* s = JexJsonGetString(v);
      ok = s != nullptr;
      if (ok) {
        // Any string other than "fl32" selects 16-bit samples. bitsPerSample must change together
        // with the format, because ZelkaVirtualAudioSourceSendFrameWithExternalData computes
        // buffer sizes from it.
        bool fl32 = s->length == 4 && memcmp(s->text, "fl32", 4) == 0;
        next.format = fl32 ? JEX_AUDIO_FORMAT_FL32 : JEX_AUDIO_FORMAT_IN16;
        next.bitsPerSample = fl32 ? 32 : 16;
      }
    }
    // Once a key has been refused, ok keeps the later ones from being read; an absent key leaves
    // the current value.
    if (JexJson* v = JexJsonObjectGet(&doc, "sampleRate"); ok && v != nullptr)
      ok = ReadCount(v, ZELKA_VIRTUALAUDIOSOURCE_MAX_SAMPLE_RATE, &next.sampleRate);
    if (JexJson* v = JexJsonObjectGet(&doc, "numberOfChannels"); ok && v != nullptr)
      ok = ReadCount(v, ZELKA_VIRTUALAUDIOSOURCE_MAX_CHANNELS, &next.numChannels);
    if (JexJson* v = JexJsonObjectGet(&doc, "frameInterval"); ok && v != nullptr) {
      double interval = JexJsonGetFloat64(v);
      // 0 is accepted as an interval; negative and infinite values and NaN are not.
      ok = JexJsonIsNumber(v) && isfinite(interval) && interval >= 0;
      if (ok) next.frameInterval = interval;
    }
  }
  JexJsonDestruct(&doc);
  if (ok) *format = next;
  return ok;
}

bool BuildConfiguration(const ZelkaVirtualAudioFormat* format, JexString* out,
                        JexAllocator* allocator) {
  JexJson doc;
  if (JexJsonConstructObject(&doc, allocator) == nullptr) return false;
  bool fl32 = format->format == JEX_AUDIO_FORMAT_FL32;
  double interval = format->frameInterval;
  // A whole interval is written as an integer, so 20.0 comes out as 20 while 12.5 stays a
  // fraction. The bound keeps the cast within int64_t and sends infinity, which equals its own
  // floor, to the other branch.
  bool whole = interval == floor(interval) && interval < 9.0e15;
  bool ok = JexJsonObjectAddString(&doc, "format", fl32 ? "fl32" : "in16") &&
            JexJsonObjectAddUint(&doc, "sampleRate", format->sampleRate) &&
            JexJsonObjectAddUint(&doc, "numberOfChannels", format->numChannels) &&
            (whole ? JexJsonObjectAddInt64(&doc, "frameInterval", (int64_t)interval)
                   : JexJsonObjectAddFloat64(&doc, "frameInterval", interval));
  JexString text;
  ok = ok && JexStringConstructDefault(&text, allocator) != nullptr;
  if (ok) {
    // Serialized into a temporary first, so a failed serialization leaves out with its previous
    // text.
    ok = JexJsonSerialize(&doc, &text) && JexStringAssign(out, &text) != nullptr;
    JexStringDestruct(&text);
  }
  JexJsonDestruct(&doc);
  return ok;
}

// ---------------------------------------------------------------------------
// Sinks.

ZelkaVirtualAudioSink** ListOf(ZelkaVirtualAudioSource* s, bool remote) {
  // Returns the address of the list head, not the head itself, so that callers can link and unlink
  // through it. They hold sinkLock while they do.
  return remote ? &s->remoteSinks : &s->localSinks;
}

// Matches on the speaker's object pointer. The caller holds sinkLock, since the list may change
// otherwise.
ZelkaVirtualAudioSink* FindSink(ZelkaVirtualAudioSink* list, const void* speaker) {
  return zelkasinklist::Find<&ZelkaVirtualAudioSink::speaker>(list, speaker);
}

// For a node that is on neither list, because it was never linked or has just been unlinked.
// Callers have left sinkLock by then, so the stream's release does not run under it.
void ReleaseSink(ZelkaVirtualAudioSource* s, ZelkaVirtualAudioSink* sink) {
  zelkasinklist::Release(s->allocator, sink);
}

// Unlinks the sink of speaker under sinkLock; null when there is none.
ZelkaVirtualAudioSink* Unlink(ZelkaVirtualAudioSource* s, bool remote, const void* speaker) {
  return zelkasinklist::Unlink<&ZelkaVirtualAudioSink::speaker>(ListOf(s, remote), speaker);
}

// Hands one frame to the remote sinks, then to the local ones. True means that the source was not
// stopped, not that anyone listened: with both lists empty the result is still true. The state is
// read once, so a stop that comes later does not cut off a frame already on its way.
bool Deliver(ZelkaVirtualAudioSource* s, JexAudioFrame* frame) {
  if (s->state.load(std::memory_order_acquire) == ZELKA_VIRTUALAUDIOSOURCESTATE_Stopped)
    return false;
  {
    // Held across the callbacks, so a sink cannot be unlinked while it is being called. The lock
    // is let go between the two lists, which gives a waiting attach or detach a chance to get in.
    Hold hold(&s->sinkLock);
    for (ZelkaVirtualAudioSink* k = s->remoteSinks; k != nullptr; k = k->next)
      k->deliver(k->stream, frame);
  }
  Hold hold(&s->sinkLock);
  for (ZelkaVirtualAudioSink* k = s->localSinks; k != nullptr; k = k->next)
    k->deliver(k->stream, frame);
  return true;
}

// ---------------------------------------------------------------------------
// Frames from the file and over external buffers.

// The capturer's thread; the source outlives it (its destruct stops the
// capturer first), so no reference is taken here: a reference dropped on
// this thread could otherwise be the last and join the thread from itself.
void OnFileFrame(JexAudioFileCapturer*, JexAudioFrame* frame, void* data) {
  Deliver(static_cast<ZelkaVirtualAudioSource*>(data), frame);
}

// Each external frame carries its own weak reference to the source, freed
// here: the source may be gone long before the application's buffer comes
// back.
void OnExternalBufferReleased(void* data, JexSizeT size, void*, void* context) {
  zelkavirtualsource::BufferReleased<ZelkaVirtualAudioSource,
                                     &ZelkaVirtualAudioSource::onExternalBufferReleased>(
      static_cast<JexWeakVoidPtr*>(context), data, size);
}

// True means the caller must give up. It asks the capturer itself, not the filePlayback flag: with
// a file set but the source stopped this returns false, and Deliver then refuses the frame because
// of the state.
bool RefuseWhilePlaying(ZelkaVirtualAudioSource* s) {
  if (!JexAudioFileCapturerIsRunning(&s->fileCapturer)) return false;
  JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(), "Unable to send frame, file playback in use.");
  return true;
}

bool EndsWithWav(const char* path, JexSizeT length) {
  // The length is tested first so that the pointer never goes before the start of the path. The
  // match is case-sensitive: "a.wav" passes and "a.WAV" does not.
  return length >= 4 && memcmp(path + length - 4, ".wav", 4) == 0;
}

// Gives the answer of JexFileExists, and false also when the path object cannot be built.
bool IsRegularFile(const char* path, JexAllocator* allocator) {
  JexPath p;
  if (JexPathConstructCStr(&p, path, allocator) == nullptr) return false;
  bool exists = JexFileExists(&p);
  JexPathDestruct(&p);
  return exists;
}

void DestructImpl(ZelkaVirtualAudioSource* s) {
  JexAllocator* a = s->allocator;
  // Read up front and passed on to FreeSource. When it is false no member is touched here, since a
  // partial build is released by the undo ladder of ZelkaVirtualAudioSourceConstruct.
  const bool constructed = s->head.constructed;
  if (constructed) {
    JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(), "Destruct virtual audio source %s", s->id.text);
    // Goes first because the capturer's frames run through Deliver, which needs the sink lists and
    // sinkLock destructed below.
    JexAudioFileCapturerDestruct(&s->fileCapturer);
    ZelkaVirtualAudioSink* lists[2];
    {
      // The lists are taken off under the lock and released after it, as in
      // ZelkaVirtualAudioSourceDetachSink_.
      Hold hold(&s->sinkLock);
      lists[0] = s->remoteSinks;
      lists[1] = s->localSinks;
      s->remoteSinks = s->localSinks = nullptr;
    }
    for (ZelkaVirtualAudioSink* k : lists) zelkasinklist::ReleaseAll(a, k);
    JexStringDestruct(&s->filePath);
    JexStringDestruct(&s->configurationText);
    JexCriticalSectionDestruct(&s->sinkLock);
    JexCriticalSectionDestruct(&s->stateLock);
    JexCriticalSectionDestruct(&s->listenerLock);
    JexStringDestruct(&s->id);
    JexStringDestruct(&s->name);
  }
  // Must stay last, since the members above are reached through s.
  zelkavirtualsource::FreeSource(s, constructed);
}

// The allocator argument is not needed, as DestructImpl uses the source's own.
// ZelkaVirtualAudioSourceGet passes this same function along to recognise a handle of this kind.
void Deleter(void* object, JexAllocator*) {
  DestructImpl(static_cast<ZelkaVirtualAudioSource*>(object));
}

template <typename F>
void CallListener(ZelkaVirtualAudioSource* s, const JexSharedVoidPtr* handle, F pick) {
  // The callback is copied under the lock and called outside it, so the application may register
  // or unregister listeners from within the call. The price is that a callback already picked can
  // still run after ZelkaVirtualAudioSourceUnregisterEventListener has returned.
  JexCriticalSectionEnter(&s->listenerLock);
  auto callback = pick(s);
  JexCriticalSectionLeave(&s->listenerLock);
  if (callback != nullptr) zelkaapi::CallApp(callback, handle);
}

}  // namespace

void ZelkaVirtualAudioSourceSetSinkOps(const ZelkaVirtualAudioSinkOps* ops) {
  // Pairs with the acquire loads in Attach and Detach: whoever sees the pointer also sees the
  // table filled in before this call.
  gSinkOps.store(ops, std::memory_order_release);
}

ZelkaVirtualAudioSource* ZelkaVirtualAudioSourceGet(const JexSharedVoidPtr* handle,
                                                    const char* api) {
  return static_cast<ZelkaVirtualAudioSource*>(
      ZelkaApiHandleObject_(handle, &Deleter, api, "virtual audio source"));
}

// ---------------------------------------------------------------------------
// Construction.

ZelkaVirtualAudioSource* ZelkaVirtualAudioSourceImplConstructAfterSharedPtr(
    ZelkaVirtualAudioSource* s, const JexSharedVoidPtr* self) {
  return zelkavirtualsource::AfterSharedPtr(s, self, ZelkaClientLibraryLogCategory_(), __func__,
                                            "audio");
}

JexSharedVoidPtr* ZelkaVirtualAudioSourceConstruct(JexSharedVoidPtr* handle,
                                                   const JexSharedVoidPtr* endpoint,
                                                   const char* name, const char* id,
                                                   const char* configuration,
                                                   JexAllocator* allocator) {
  ZelkaVirtualSourcesRegisterDeviceKinds();
  // One ladder: each step runs only when the one before succeeded, and the
  // undo releases exactly what was built, in reverse.
  const char* function = __func__;
  // built counts the finished steps, and the increment yields at least 1, so it never breaks the
  // chain. If stateLock fails, built is 3, and undo enters at case 3 to release listenerLock, name
  // and id. A new member needs a step here, a case in undo and a line in DestructImpl.
  auto build = [&](ZelkaVirtualAudioSource* s, int* built) {
    s->format = kDefaultFormat;
    s->state.store(ZELKA_VIRTUALAUDIOSOURCESTATE_Stopped);
    bool ok =
        JexStringConstructCStr(&s->id, id, allocator) != nullptr && ++*built &&
        JexStringConstructCStr(&s->name, name != nullptr ? name : "", allocator) != nullptr &&
        ++*built && JexCriticalSectionConstruct(&s->listenerLock) != nullptr && ++*built &&
        JexCriticalSectionConstruct(&s->stateLock) != nullptr && ++*built &&
        JexCriticalSectionConstruct(&s->sinkLock) != nullptr && ++*built &&
        JexStringConstructDefault(&s->configurationText, allocator) != nullptr && ++*built &&
        JexStringConstructDefault(&s->filePath, allocator) != nullptr && ++*built &&
        JexAudioFileCapturerConstruct(&s->fileCapturer, allocator) != nullptr && ++*built;
    // Without a configuration the defaults stand. One that is refused fails the whole construction
    // with built at 8, so undo releases every member.
    if (ok && configuration != nullptr &&
        !ParseConfiguration(configuration, &s->format, allocator)) {
      // function was taken outside the lambda; in here __func__ would name the lambda's operator()
      // instead of the API.
      JexLogPrintf(JEX_LOGLEVEL_ERROR, ZelkaClientLibraryLogCategory_(), __FILE__, __LINE__,
                   function, "Virtual audio source %s: configuration refused", id);
      ok = false;
    }
    return ok;
  };
  auto undo = [](ZelkaVirtualAudioSource* s, int built) {
    // The case numbers are the values of built, and each case falls through to the members made
    // before it. The order must mirror the ladder above.
    switch (built) {
      case 8: JexAudioFileCapturerDestruct(&s->fileCapturer); [[fallthrough]];
      case 7: JexStringDestruct(&s->filePath); [[fallthrough]];
      case 6: JexStringDestruct(&s->configurationText); [[fallthrough]];
      case 5: JexCriticalSectionDestruct(&s->sinkLock); [[fallthrough]];
      case 4: JexCriticalSectionDestruct(&s->stateLock); [[fallthrough]];
      case 3: JexCriticalSectionDestruct(&s->listenerLock); [[fallthrough]];
      case 2: JexStringDestruct(&s->name); [[fallthrough]];
      case 1: JexStringDestruct(&s->id); [[fallthrough]];
      default: break;
    }
  };
  return zelkavirtualsource::Construct<ZelkaVirtualAudioSource>(
      handle, endpoint, id, allocator, ZelkaClientLibraryLogCategory_(), __func__, "audio",
      &Deleter, &ZelkaVirtualAudioSourceImplConstructAfterSharedPtr, build, undo);
}

const JexString* ZelkaVirtualAudioSourceGetName(ZelkaVirtualAudioSource* s) { return &s->name; }
const JexString* ZelkaVirtualAudioSourceGetId(ZelkaVirtualAudioSource* s) { return &s->id; }
bool ZelkaVirtualAudioSourceIsSelected(ZelkaVirtualAudioSource* s) { return s->selected.load(); }
// The value lasts until the next change by Attach, which sets the flag for a remote speaker, or by
// Detach, which clears it with the last remote one.
void ZelkaVirtualAudioSourceSetSelected(ZelkaVirtualAudioSource* s, bool on) {
  s->selected.store(on);
}
int32_t ZelkaVirtualAudioSourceGetState(ZelkaVirtualAudioSource* s) { return s->state.load(); }

bool ZelkaVirtualAudioSourceRegisterEventListener(
    ZelkaVirtualAudioSource* s, ZelkaVirtualAudioSourceOnStarted onStarted,
    ZelkaVirtualAudioSourceOnStopped onStopped, ZelkaVirtualAudioSourceOnStateUpdated onStateUpdated,
    ZelkaVirtualAudioSourceOnExternalBufferReleased onExternalBufferReleased) {
  // All four callbacks are replaced together, so a null argument drops the earlier callback for
  // that event. The lock keeps CallListener from reading one in the middle of the change.
  Hold hold(&s->listenerLock);
  s->onStarted = onStarted;
  s->onStopped = onStopped;
  s->onStateUpdated = onStateUpdated;
  s->onExternalBufferReleased = onExternalBufferReleased;
  return true;
}

bool ZelkaVirtualAudioSourceUnregisterEventListener(ZelkaVirtualAudioSource* s) {
  return ZelkaVirtualAudioSourceRegisterEventListener(s, nullptr, nullptr, nullptr, nullptr);
}

// Keys missing from the text keep their present values, not the defaults. Attached sinks are not
// told: the new format counts for streams made later and for later frames over external buffers.
bool ZelkaVirtualAudioSourceSetConfiguration(ZelkaVirtualAudioSource* s, const char* text) {
  Hold hold(&s->stateLock);
  if (ParseConfiguration(text, &s->format, s->allocator)) return true;
  JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(), "%s: configuration refused, format unchanged",
                s->name.text);
  return false;
}

const char* ZelkaVirtualAudioSourceGetConfiguration(ZelkaVirtualAudioSource* s) {
  Hold hold(&s->stateLock);
  // The text lives in the source and is rewritten by the next call, so a caller who needs it
  // longer must copy it.
  if (!BuildConfiguration(&s->format, &s->configurationText, s->allocator)) return nullptr;
  return s->configurationText.text;
}

ZelkaVirtualAudioFormat ZelkaVirtualAudioSourceGetFormat(ZelkaVirtualAudioSource* s) {
  // A copy taken under the lock, so the fields belong together even while the configuration is
  // being changed.
  Hold hold(&s->stateLock);
  return s->format;
}

bool ZelkaVirtualAudioSourceSetAudioContentShare(ZelkaVirtualAudioSource* s, bool on) {
  Hold hold(&s->stateLock);
  // Both flags move together. Attach reads them when it makes a remote stream, so a change reaches
  // the remote speakers attached after it.
  s->audioContentShare = on;
  s->unprocessed = on;
  return true;
}

// ---------------------------------------------------------------------------
// Attaching.

bool ZelkaVirtualAudioSourceAttachSink_(ZelkaVirtualAudioSource* s, bool remote,
                                        const ZelkaVirtualAudioSink* sink) {
  // The sink's stream is taken over whatever the outcome: it ends up in the list, or it is
  // released here. The caller must not release it after a false result.
  void* storage = JexAllocatorAllocate(s->allocator, sizeof(ZelkaVirtualAudioSink));
  if (storage == nullptr) {
    if (sink->release != nullptr) sink->release(sink->stream);
    return false;
  }
  auto* node = new (storage) ZelkaVirtualAudioSink(*sink);
  {
    Hold hold(&s->sinkLock);
    // Looked up again under the lock, because Attach made its own check before the stream was
    // built and another thread may have linked the same speaker since.
    if (FindSink(*ListOf(s, remote), sink->speaker) == nullptr) {
      node->next = *ListOf(s, remote);
      *ListOf(s, remote) = node;
      // Null now means that the list owns the node; a node still set after the lock is a duplicate
      // to be released.
      node = nullptr;
    }
  }
  if (node == nullptr) return true;
  ReleaseSink(s, node);
  return false;
}

bool ZelkaVirtualAudioSourceDetachSink_(ZelkaVirtualAudioSource* s, bool remote,
                                        const void* speaker) {
  ZelkaVirtualAudioSink* found;
  {
    Hold hold(&s->sinkLock);
    // Once unlinked the node belongs to this call alone, so two threads detaching the same speaker
    // cannot both release it.
    found = Unlink(s, remote, speaker);
  }
  // Released outside the lock: a frame in flight finished under it.
  if (found != nullptr) ReleaseSink(s, found);
  return found != nullptr;
}

// A snapshot: the number may be out of date as soon as the lock is left.
JexSizeT ZelkaVirtualAudioSourceGetSinkCount_(ZelkaVirtualAudioSource* s, bool remote) {
  Hold hold(&s->sinkLock);
  JexSizeT n = 0;
  for (ZelkaVirtualAudioSink* k = *ListOf(s, remote); k != nullptr; k = k->next) n++;
  return n;
}

namespace {

bool HasSink(ZelkaVirtualAudioSource* s, bool remote, const void* speaker) {
  Hold hold(&s->sinkLock);
  return FindSink(*ListOf(s, remote), speaker) != nullptr;
}

// Makes a stream for the speaker, links it as a sink and posts a reconfigure that may start the
// source. Streams are made without holding any of the source's locks, so the steps in between have
// to cope with another attach or detach running at the same time.
bool Attach(const JexSharedVoidPtr* handle, const JexSharedVoidPtr* speaker, bool remote,
            const char* api) {
  ZelkaVirtualAudioSource* s = ZelkaVirtualAudioSourceGet(handle, api);
  const ZelkaVirtualAudioSinkOps* ops = gSinkOps.load(std::memory_order_acquire);
  if (s == nullptr || !ZelkaApiCheckArgument_(speaker, api, "speaker")) return false;
  if (ops == nullptr) {
    JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(), "%s: no speaker streams can be made", api);
    return false;
  }
  // The object, not the handle passed in, is the key in the sink lists; Detach derives it in the
  // same way.
  const void* object = ops->speakerObject(speaker);
  if (object == nullptr) return false;
  // Attaching a speaker twice succeeds without a second stream or a reconfigure.
  if (HasSink(s, remote, object)) return true;
  const char* speakerName = ops->speakerName(speaker);
  ZelkaVirtualAudioSink sink = {};
  bool made;
  if (remote) {
    JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(),
                 "Add %s virtual audio source to %s remote speaker", s->name.text, speakerName);
    ZelkaVirtualAudioRemoteStreamParameters parameters;
    {
      // Format and flags are read in one locked step, so the stream gets a matching set; the lock
      // is left before the stream is made.
      Hold hold(&s->stateLock);
      parameters = {&s->name, s->format, s->unprocessed, s->audioContentShare};
    }
    made = ops->makeRemoteStream(handle, speaker, &parameters, &sink);
  } else {
    JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(),
                 "Add virtual audio source %s to %s local speaker", s->name.text, speakerName);
    ZelkaVirtualAudioFormat format = ZelkaVirtualAudioSourceGetFormat(s);
    made = ops->makeLocalStream(handle, speaker, &format, &sink);
  }
  if (!made) return false;
  // Set after the stream is made, so these two fields hold the list's values whatever the call
  // above wrote into sink.
  sink.speaker = object;
  sink.next = nullptr;
  // A racing attach of the same speaker made its stream first: ours goes.
  if (!ZelkaVirtualAudioSourceAttachSink_(s, remote, &sink)) return HasSink(s, remote, object);
  // Reached by the call that linked the sink. What is returned from here on is the result of the
  // post; the sink stays attached either way.
  if (remote) s->selected.store(true);
  return ZelkaVirtualAudioSourcePostReconfigure_(s);
}

bool Detach(const JexSharedVoidPtr* handle, const JexSharedVoidPtr* speaker, bool remote,
            const char* api) {
  ZelkaVirtualAudioSource* s = ZelkaVirtualAudioSourceGet(handle, api);
  const ZelkaVirtualAudioSinkOps* ops = gSinkOps.load(std::memory_order_acquire);
  if (s == nullptr || !ZelkaApiCheckArgument_(speaker, api, "speaker") || ops == nullptr)
    return false;
  const void* object = ops->speakerObject(speaker);
  if (object == nullptr) return false;
  if (remote)
    JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(),
                 "Remove virtual audio source %s from %s remote speaker", s->name.text,
                 ops->speakerName(speaker));
  else
    JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(),
                 "Remove virtual audio source %s from %s local speaker", s->name.text,
                 ops->speakerName(speaker));
  // The result is not used: removing a speaker that was never attached is no error and goes on
  // like any other removal.
  ZelkaVirtualAudioSourceDetachSink_(s, remote, object);
  // With other sinks of the same kind left the source has to go on, so there is nothing to
  // reconfigure.
  if (ZelkaVirtualAudioSourceGetSinkCount_(s, remote) > 0) return true;
  if (remote) s->selected.store(false);
  // Here one of the two lists is empty. Whether the source really stops is decided in
  // ZelkaVirtualAudioSourceReconfigure, which looks at both, so a local speaker keeps it going
  // after the last remote one has gone.
  return ZelkaVirtualAudioSourcePostReconfigure_(s);
}

}  // namespace

bool ZelkaVirtualAudioSourceAddToLocalSpeaker(const JexSharedVoidPtr* source,
                                              const JexSharedVoidPtr* speaker) {
  return Attach(source, speaker, false, "ZelkaVirtualAudioSourceAddToLocalSpeaker");
}
bool ZelkaVirtualAudioSourceAddToRemoteSpeaker(const JexSharedVoidPtr* source,
                                               const JexSharedVoidPtr* remoteSpeaker) {
  return Attach(source, remoteSpeaker, true, "ZelkaVirtualAudioSourceAddToRemoteSpeaker");
}
bool ZelkaVirtualAudioSourceRemoveFromLocalSpeaker(const JexSharedVoidPtr* source,
                                                   const JexSharedVoidPtr* speaker) {
  return Detach(source, speaker, false, "ZelkaVirtualAudioSourceRemoveFromLocalSpeaker");
}
bool ZelkaVirtualAudioSourceRemoveFromRemoteSpeaker(const JexSharedVoidPtr* source,
                                                    const JexSharedVoidPtr* remoteSpeaker) {
  return Detach(source, remoteSpeaker, true, "ZelkaVirtualAudioSourceRemoveFromRemoteSpeaker");
}

// ---------------------------------------------------------------------------
// Reconfigure.

bool ZelkaVirtualAudioSourcePostReconfigure_(ZelkaVirtualAudioSource* s) {
  // Starting and stopping are left to the posted function instead of being done in the attaching
  // or detaching call. It is given the weak reference, so a pending post does not keep the source
  // alive.
  return ZelkaDeviceEndpoints_()->virtualSourcePostOnEndpoint(
      &s->endpoint, &s->head.weakSelf, &ZelkaVirtualAudioSourceReconfigure, s->allocator, 0);
}

// Brings the state in line with the sinks present now, not with the call that posted it. Extra
// posts therefore do no harm: after two quick attaches the first run starts the source, and the
// second finds it started and changes nothing.
void ZelkaVirtualAudioSourceReconfigure(JexProperties* properties) {
  JexSharedVoidPtr* handle;
  auto* s = zelkavirtualsource::ReconfigureTarget<ZelkaVirtualAudioSource>(
      properties, &handle, ZelkaClientLibraryLogCategory_(), __func__, "ZelkaVirtualAudioSource");
  // Null when there is no source to work on, for example one that has gone since the post.
  if (s == nullptr) return;
  bool hasSinks;
  {
    Hold hold(&s->sinkLock);
    hasSinks = s->remoteSinks != nullptr || s->localSinks != nullptr;
  }
  bool filePlayback;
  JexString path;
  {
    Hold hold(&s->stateLock);
    filePlayback = s->filePlayback;
    // The path is copied so that the capturer can be started without holding stateLock. If the
    // copy fails the state stays as it was.
    if (JexStringConstructCopy(&path, &s->filePath) == nullptr) {
      JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(), "Unable to construct string");
      return;
    }
  }
  int32_t state = s->state.load();
  if (hasSinks && state == ZELKA_VIRTUALAUDIOSOURCESTATE_Stopped) {
    // Stored before the capturer or the listener starts, because Deliver refuses frames while the
    // state is Stopped and the first ones would be lost.
    s->state.store(ZELKA_VIRTUALAUDIOSOURCESTATE_Started);
    if (filePlayback) {
      // The capturer hands out 16-bit samples at the file's own rate.
      if (!JexAudioFileCapturerStart(&s->fileCapturer, path.text, &OnFileFrame, nullptr, 20,
                                     JEX_AUDIO_FORMAT_IN16, true, 0, s))
        JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(), "Unable to start file capturer");
    } else {
      CallListener(s, handle, [](ZelkaVirtualAudioSource* x) { return x->onStarted; });
    }
  } else if (!hasSinks && state == ZELKA_VIRTUALAUDIOSOURCESTATE_Started) {
    ZelkaVirtualAudioSourceOnStopped onStopped;
    {
      Hold hold(&s->listenerLock);
      onStopped = s->onStopped;
    }
    if (onStopped != nullptr) {
      // Stored before the capturer is stopped, so Deliver turns away the frames that still arrive
      // meanwhile.
      s->state.store(ZELKA_VIRTUALAUDIOSOURCESTATE_Stopped);
      // A running file playback is just stopped; the application hears onStopped when it supplies
      // the frames itself, just as onStarted is skipped for a file.
      if (JexAudioFileCapturerIsRunning(&s->fileCapturer))
        JexAudioFileCapturerStop(&s->fileCapturer);
      else
        zelkaapi::CallApp(onStopped, handle);
    }
  }
  JexStringDestruct(&path);
}

// ---------------------------------------------------------------------------
// Sending.

bool ZelkaVirtualAudioSourceSendFrame(ZelkaVirtualAudioSource* s, JexAudioFrame* frame) {
  if (s == nullptr || frame == nullptr || RefuseWhilePlaying(s)) return false;
  return Deliver(s, frame);
}

bool ZelkaVirtualAudioSourceSendFrameWithExternalData(ZelkaVirtualAudioSource* s, void* buffer,
                                                      uint64_t numberOfSamples,
                                                      int64_t timestamp) {
  if (s == nullptr || buffer == nullptr || RefuseWhilePlaying(s)) return false;
  // One copy serves the checks, the size and the frame, so a configuration change in the middle
  // cannot make them disagree.
  ZelkaVirtualAudioFormat format = ZelkaVirtualAudioSourceGetFormat(s);
  uint64_t bytesPerSample = format.bitsPerSample / 8;
  // numberOfSamples counts the samples of all channels together: with 2 channels, 960 are 480 per
  // channel and 961 are refused. The channel count is at least 1, by default and through
  // ReadCount, so the remainder is defined. Dividing the limit instead of multiplying the count
  // keeps the size from overflowing: 960 samples of 16 bits give 1920 bytes.
  if (numberOfSamples == 0 || numberOfSamples % format.numChannels != 0 ||
      numberOfSamples > (uint64_t)(JexSizeT)-1 / bytesPerSample) {
    JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(),
                  "%s: %llu samples do not fill whole frames of %u channels", s->name.text,
                  (unsigned long long)numberOfSamples, format.numChannels);
    return false;
  }
  JexSizeT size = (JexSizeT)(numberOfSamples * bytesPerSample);
  // The frame and its weak reference come from the heap, not from
  // bufferAllocator: the frame may outlive the source that record lives in.
  JexAllocator* heap = JexMemoryGetAllocator();
  JexWeakVoidPtr* weak = zelkavirtualsource::NewBufferReference(s);
  if (weak == nullptr) return false;
  JexAudioFrame frame;
  if (JexAudioFrameImplConstructWithExternalBuffer(
          &frame, buffer, size, nullptr, &OnExternalBufferReleased, weak, numberOfSamples,
          format.sampleRate, format.numChannels, format.format, nullptr, heap) == nullptr) {
    // There is no frame to carry the reference to OnExternalBufferReleased, so it is freed here.
    zelkavirtualsource::FreeBufferReference(weak);
    return false;
  }
  JexMediaFrameSetTimes(&frame, (JexTime)timestamp * 1000000,
                        JexTimeGetCurrentMonotonicTime());
  bool delivered = Deliver(s, &frame);
  // Gives up this function's reference. If no sink kept the frame, the buffer's release runs right
  // here, so the application can get onExternalBufferReleased before this call returns, even when
  // delivery was refused.
  JexAudioFrameDestruct(&frame);
  return delivered;
}

bool ZelkaVirtualAudioSourceSetFilePlayback(ZelkaVirtualAudioSource* s, const char* path) {
  // stateLock covers the flag and the path together, as ZelkaVirtualAudioSourceReconfigure reads
  // them. It does so for a start, so a change made while the source runs counts from the next
  // start.
  Hold hold(&s->stateLock);
  return zelkavirtualsource::SetFilePlayback(
      &s->filePlayback, path, s->name.text, ZelkaClientLibraryLogCategory_(), __func__,
      [&](JexSizeT length) {
        // The cheap checks come first and the stored path is replaced last, so a name that is
        // refused leaves the previous path in place.
        return length > 0 && EndsWithWav(path, length) && IsRegularFile(path, s->allocator) &&
               JexStringAssignCStr(&s->filePath, path) != nullptr;
      });
}

bool ZelkaVirtualAudioSourceIsFilePlaying_(ZelkaVirtualAudioSource* s) {
  return JexAudioFileCapturerIsRunning(&s->fileCapturer);
}

bool ZelkaVirtualAudioSourceGetStats(ZelkaVirtualAudioSource* s, ZelkaLocalMicrophoneStats* r) {
  ZelkaVirtualAudioFormat f = ZelkaVirtualAudioSourceGetFormat(s);
  // A false result, here or further down, can leave r partly filled.
  if (JexStringAssign(&r->name, &s->name) == nullptr || JexStringAssign(&r->id, &s->id) == nullptr)
    return false;
  r->sampleRateSet = f.sampleRate;
  r->bitsPerSample = f.bitsPerSample;
  r->numberOfChannels = f.numChannels;
  r->format = f.format == JEX_AUDIO_FORMAT_FL32 ? ZELKA_MEDIAFORMAT_FL32 : ZELKA_MEDIAFORMAT_IN16;
  // The sending streams' figures, one entry per remote stream that has them.
  using StreamStatsVector = jexcontainers::Vector<zelkarecord::ElementOps<
      ZelkaRemoteSpeakerStreamStats, ZelkaRemoteSpeakerStreamStatsConstructCopy,
      ZelkaRemoteSpeakerStreamStatsAssign, ZelkaRemoteSpeakerStreamStatsDestruct>>;
  // Held for the whole walk, so no stream can be detached and released while its remoteStats runs.
  Hold hold(&s->sinkLock);
  for (ZelkaVirtualAudioSink* k = s->remoteSinks; k != nullptr; k = k->next) {
    if (k->remoteStats == nullptr) continue;
    ZelkaRemoteSpeakerStreamStats one;
    ZelkaRemoteSpeakerStreamStatsConstructDefault(&one, s->allocator);
    // A stream that reports false has no figures yet and is passed over; a failed PushBack ends
    // the call. Entries are appended to those r already holds.
    bool ok = !k->remoteStats(k->stream, &one) || StreamStatsVector::PushBack(&r->remoteSpeakerStreams, &one);
    // Destructed on each round, whether or not the stream filled it; the vector keeps a copy of
    // its own.
    ZelkaRemoteSpeakerStreamStatsDestruct(&one);
    if (!ok) return false;
  }
  return true;
}
