/*
 * Carries local audio to a room or a call participant, and lets both the application and the
 * party's endpoint pause it. A speaker holds a weak reference to its party and calls it through a
 * table of operations; each stream holds a strong reference to its speaker and owns the local
 * source that frames go to. A frame passes the stream's own pause flag, then the speaker's flags
 * under the speaker's lock, and then reaches the source. Pausing changes the flags under that
 * lock, releases it and then has the party mute its microphone streams. A stream can exist without
 * a source, so its methods test for one before they use the source's operations.
 */
#include "jex/zelkaclient/devices/zelkaremotespeaker.h"
#include "jex/zelkaclient/devices/zelkaremotestats.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/utils/jexmediatype.h"
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"
#include "jex/zelkaclient/devices/zelkavirtualaudiosource.h"

namespace {

// Registers on each call rather than keeping a static, so every log line here gets its category
// through this function.
JexLogCategory RemoteSpeakerCategory() {
  return JexLogRegisterCategory("ZelkaRemoteSpeaker", "Remote speakers");
}

// Scoped lock: entered on construction and left on every way out of the block, early returns
// included. The critical section must outlive the hold.
struct RemoteSpeakerHold {
  explicit RemoteSpeakerHold(JexCriticalSection* l) : l(l) { JexCriticalSectionEnter(l); }
  ~RemoteSpeakerHold() { JexCriticalSectionLeave(l); }
  JexCriticalSection* l;
};

const char* RemoteSpeakerName(const ZelkaRemoteSpeaker* s) { return JexStringGetCStr(&s->name); }

// Logs first, while the name still exists. Streams hold strong references to the speaker, so no
// stream can still need the lock when this runs.
void ZelkaRemoteSpeakerImplDestruct(ZelkaRemoteSpeaker* s) {
  JEX_LOG_INFO(RemoteSpeakerCategory(), "Destruct remote speaker %s", RemoteSpeakerName(s));
  JexCriticalSectionDestruct(&s->lock);
  JexWeakVoidPtrDestruct(&s->party);
  JexStringDestruct(&s->name);
  JexStringDestruct(&s->id);
}

// The party and its endpoint for one operation; false (party empty) when
// either is gone.
bool Party(ZelkaRemoteSpeaker* s, JexSharedVoidPtr* party) {
  // Promotes the weak reference. When this returns true the caller owns a strong reference that
  // keeps the party alive during the operation, and must destruct it.
  if (JexSharedVoidPtrConstructFromWeakPtr(party, &s->party) == nullptr) return false;
  // A table without hasEndpoint counts as an endpoint that is gone, so Pause_ and Resume_ then
  // return false without touching the flags.
  if (s->operations->hasEndpoint != nullptr && s->operations->hasEndpoint(party->object))
    return true;
  // Gives the promoted reference back and leaves an empty handle, so a caller that gets false has
  // nothing to release.
  JexSharedVoidPtrDestruct(party);
  JexSharedVoidPtrConstructDefault(party);
  return false;
}

}  // namespace

// Names the same type and destructor as ZelkaRemoteSpeakerConstruct_ does; keep the two pairs in
// step.
ZelkaRemoteSpeaker* ZelkaRemoteSpeakerGet(const JexSharedVoidPtr* handle, const char* api) {
  return zelkaapi::ObjectGet<ZelkaRemoteSpeaker, &ZelkaRemoteSpeakerImplDestruct>(handle, api, "remote speaker");
}

// The two strings are the steps that can fail, so they come first and the undo stays small: a
// failed id leaves nothing behind, a failed name takes the id with it. A null id or name becomes
// an empty string.
bool ZelkaRemoteSpeakerImplConstructAfterSharedPtr(ZelkaRemoteSpeaker* s, JexSharedVoidPtr* self,
                                                   const JexSharedVoidPtr* party, bool isRoom,
                                                   const ZelkaRemoteSpeakerPartyOps* operations,
                                                   const char* id, const char* name,
                                                   JexAllocator* allocator) {
  ZelkaApiObjectStoreSelf_(&s->head, self);
  s->allocator = allocator;
  if (JexStringConstructCStr(&s->id, id != nullptr ? id : "", allocator) == nullptr) return false;
  if (JexStringConstructCStr(&s->name, name != nullptr ? name : "", allocator) == nullptr) {
    JexStringDestruct(&s->id);
    return false;
  }
  // Weak on purpose of lifetime: the speaker does not keep its room or participant alive, and each
  // operation has to promote this reference and cope with failure.
  JexWeakVoidPtrConstructFromShared(&s->party, party);
  s->isRoom = isRoom;
  s->operations = operations;
  JexCriticalSectionConstruct(&s->lock);
  s->sendEnabled = true;
  // Meaningful even while not paused: Resume_ and ResetPause return to this same value, so
  // moderation's refusal does not outlast its pause.
  s->clientCanResume = true;
  JEX_LOG_INFO(RemoteSpeakerCategory(), "Construct remote speaker %s", RemoteSpeakerName(s));
  // Set last, when every member is in place, so the object is not marked constructed while half
  // built.
  s->head.constructed = 1;
  return true;
}

// Empties the handle before any check, so each null return leaves the caller an empty handle. The
// party and operations are required; id and name may be null.
JexSharedVoidPtr* ZelkaRemoteSpeakerConstruct_(JexSharedVoidPtr* handle,
                                               const JexSharedVoidPtr* party, bool isRoom,
                                               const ZelkaRemoteSpeakerPartyOps* operations,
                                               const char* id, const char* name,
                                               JexAllocator* allocator) {
  JexSharedVoidPtrConstructDefault(handle);
  if (party == nullptr || operations == nullptr) return nullptr;
  auto after = [&](ZelkaRemoteSpeaker* s, JexSharedVoidPtr* self) {
    return ZelkaRemoteSpeakerImplConstructAfterSharedPtr(s, self, party, isRoom, operations, id,
                                                         name, allocator);
  };
  if (zelkaapi::ObjectConstruct<ZelkaRemoteSpeaker, &ZelkaRemoteSpeakerImplDestruct>(handle, allocator, after) ==
      nullptr) {
    JexSharedVoidPtrConstructDefault(handle);
    return nullptr;
  }
  return handle;
}

JexSharedVoidPtr* ZelkaRemoteSpeakerConstructForRoom(JexSharedVoidPtr* handle,
                                                     const JexSharedVoidPtr* room,
                                                     const ZelkaRemoteSpeakerPartyOps* operations,
                                                     const char* roomId, JexAllocator* allocator) {
  // The room's id serves as its name too, so GetId and GetName return equal text.
  return ZelkaRemoteSpeakerConstruct_(handle, room, true, operations, roomId, roomId, allocator);
}

JexSharedVoidPtr* ZelkaRemoteSpeakerConstructForParticipant(
    JexSharedVoidPtr* handle, const JexSharedVoidPtr* participant,
    const ZelkaRemoteSpeakerPartyOps* operations, const char* identity, JexAllocator* allocator) {
  return ZelkaRemoteSpeakerConstruct_(handle, participant, false, operations, identity, identity,
                                      allocator);
}

// Points into the speaker, so the result is valid only while the speaker lives.
const JexString* ZelkaRemoteSpeakerGetId(const ZelkaRemoteSpeaker* s) { return &s->id; }
const JexString* ZelkaRemoteSpeakerGetName(const ZelkaRemoteSpeaker* s) { return &s->name; }

bool ZelkaRemoteSpeakerIsPaused(ZelkaRemoteSpeaker* s) {
  RemoteSpeakerHold hold(&s->lock);
  return s->paused;
}

bool ZelkaRemoteSpeakerIsClientCanResume(ZelkaRemoteSpeaker* s) {
  RemoteSpeakerHold hold(&s->lock);
  return s->clientCanResume;
}

// Returns true when the call changed something. Say the application pauses: paused and
// clientCanResume become true, and the microphone streams are muted. Moderation then pauses:
// clientCanResume turns false and the result is true, but nothing is muted again. A further pause
// from either side is logged and returns false.
bool ZelkaRemoteSpeakerPause_(ZelkaRemoteSpeaker* s, bool byClient) {
  JexSharedVoidPtr party, self;
  if (!Party(s, &party)) return false;
  bool ok = false, mute = false;
  {
    RemoteSpeakerHold hold(&s->lock);
    if (!s->paused) {
      s->paused = true;
      // Records who holds the pause: true lets Resume lift it, false leaves that to Resume_ or
      // ResetPause.
      s->clientCanResume = byClient;
      ok = mute = true;
    } else if (!byClient && s->clientCanResume) {
      // Moderation takes over a pause of the application.
      s->clientCanResume = false;
      ok = true;
    } else {
      JEX_LOG_WARNING(RemoteSpeakerCategory(), "Remote speaker %s already paused, ignore",
                      RemoteSpeakerName(s));
    }
  }
  // The lock is already released here, so the party's callback may call methods that take it, such
  // as IsPaused. The speaker promotes a handle to itself for the callback and drops it afterwards.
  if (mute && s->operations->setMicrophoneStreamsPaused != nullptr &&
      ZelkaApiObjectPromote_(&s->head, &self)) {
    s->operations->setMicrophoneStreamsPaused(party.object, &self, true);
    JexSharedVoidPtrDestruct(&self);
  }
  JexSharedVoidPtrDestruct(&party);
  return ok;
}

// Lifts a pause whoever set it; clientCanResume is not consulted, as that check belongs to Resume.
// Returns false when the party or its endpoint is gone or the speaker is not paused.
bool ZelkaRemoteSpeakerResume_(ZelkaRemoteSpeaker* s) {
  JexSharedVoidPtr party, self;
  if (!Party(s, &party)) return false;
  bool ok = false;
  {
    RemoteSpeakerHold hold(&s->lock);
    if (s->paused) {
      s->paused = false;
      s->clientCanResume = true;
      ok = true;
    } else {
      JEX_LOG_WARNING(RemoteSpeakerCategory(), "Remote speaker %s already resumed, ignore",
                      RemoteSpeakerName(s));
    }
  }
  // Unmutes outside the lock, as Pause_ mutes, and only after a real change from paused to not
  // paused.
  if (ok && s->operations->setMicrophoneStreamsPaused != nullptr &&
      ZelkaApiObjectPromote_(&s->head, &self)) {
    s->operations->setMicrophoneStreamsPaused(party.object, &self, false);
    JexSharedVoidPtrDestruct(&self);
  }
  JexSharedVoidPtrDestruct(&party);
  return ok;
}

// For a participant's speaker it returns false and changes nothing. The party is promoted a second
// time because Pause_ released its own reference; onPaused runs after Pause_ has returned, without
// the lock.
bool ZelkaRemoteSpeakerPause(ZelkaRemoteSpeaker* s) {
  if (!s->isRoom) return false;
  const bool ok = ZelkaRemoteSpeakerPause_(s, true);
  JexSharedVoidPtr party, self;
  if (Party(s, &party)) {
    if (s->operations->onPaused != nullptr && ZelkaApiObjectPromote_(&s->head, &self)) {
      s->operations->onPaused(party.object, &self);
      JexSharedVoidPtrDestruct(&self);
    }
    JexSharedVoidPtrDestruct(&party);
  }
  return ok;
}

// Refuses before Resume_ is reached, with a separate warning for each reason. Example: Pause
// followed by Pause_(s, false) leaves clientCanResume false, so this returns false and the speaker
// stays paused.
bool ZelkaRemoteSpeakerResume(ZelkaRemoteSpeaker* s) {
  {
    RemoteSpeakerHold hold(&s->lock);
    if (!s->paused) {
      JEX_LOG_WARNING(RemoteSpeakerCategory(), "Remote speaker %s is not paused",
                      RemoteSpeakerName(s));
      return false;
    }
    if (!s->clientCanResume) {
      JEX_LOG_WARNING(RemoteSpeakerCategory(), "Remote speaker %s resume is not allowed",
                      RemoteSpeakerName(s));
      return false;
    }
  }
  const bool ok = ZelkaRemoteSpeakerResume_(s);
  JexSharedVoidPtr party, self;
  if (Party(s, &party)) {
    if (s->operations->onResumed != nullptr && ZelkaApiObjectPromote_(&s->head, &self)) {
      s->operations->onResumed(party.object, &self);
      JexSharedVoidPtrDestruct(&self);
    }
    JexSharedVoidPtrDestruct(&party);
  }
  return ok;
}

// Resets the flags alone: unlike Resume_ it needs no party, calls no operation and succeeds on a
// speaker that was not paused.
bool ZelkaRemoteSpeakerResetPause(ZelkaRemoteSpeaker* s) {
  RemoteSpeakerHold hold(&s->lock);
  s->paused = false;
  s->clientCanResume = true;
  return true;
}

// Waits for a frame being sent, since sends hold the same lock. Once this returns, later frames
// are dropped and StreamDestruct no longer calls the source's stop.
bool ZelkaRemoteSpeakerDisable(ZelkaRemoteSpeaker* s) {
  RemoteSpeakerHold hold(&s->lock);
  s->sendEnabled = false;
  return s->sendEnabled;
}

// ---------------------------------------------------------------------------
// Streams.

namespace {

ZelkaRemoteSpeaker* RemoteSpeakerOf(const ZelkaRemoteSpeakerStream* stream) {
  return static_cast<ZelkaRemoteSpeaker*>(JexSharedVoidPtrGet(&stream->speaker));
}

// Null when the stream has no local source. Test this before using sourceOperations, which is
// filled together with the source.
void* SourceOf(const ZelkaRemoteSpeakerStream* stream) {
  return JexSharedVoidPtrGet(&stream->localSource);
}

// Stops the source before releasing it, and does so under the speaker's lock so that stop cannot
// overlap a send or Disable.
void StreamDestruct(ZelkaRemoteSpeakerStream* stream) {
  JEX_LOG_INFO(RemoteSpeakerCategory(), "Destruct speaker stream %s",
               JexStringGetCStr(&stream->name));
  ZelkaRemoteSpeaker* s = RemoteSpeakerOf(stream);
  if (s != nullptr && SourceOf(stream) != nullptr && stream->sourceOperations->stop != nullptr) {
    RemoteSpeakerHold hold(&s->lock);
    if (s->sendEnabled) stream->sourceOperations->stop(SourceOf(stream));
  }
  // The hold's block has ended by now, which matters because the lock lives in the speaker and the
  // release below may drop the last reference to it.
  JexSharedVoidPtrDestruct(&stream->localSource);
  JexPropertiesDestruct(&stream->properties);
  JexSharedVoidPtrDestruct(&stream->speaker);
  JexStringDestruct(&stream->name);
}

}  // namespace

bool ZelkaRemoteSpeakerStreamImplConstructAfterSharedPtr(ZelkaRemoteSpeakerStream* stream,
                                                         JexSharedVoidPtr* self,
                                                         const JexSharedVoidPtr* speaker,
                                                         const char* name, int32_t mediaType,
                                                         JexAllocator* allocator) {
  // Used without a null check; ZelkaRemoteSpeakerStreamConstruct validates the handle before it
  // gets here.
  auto* s = static_cast<ZelkaRemoteSpeaker*>(JexSharedVoidPtrGet(speaker));

  ZelkaApiObjectStoreSelf_(&stream->head, self);
  stream->allocator = allocator;
  if (JexStringConstructCStr(&stream->name, name != nullptr ? name : "", allocator) == nullptr)
    return false;
  if (JexPropertiesConstruct(&stream->properties, allocator) == nullptr) {
    JexStringDestruct(&stream->name);
    return false;
  }
  // Default format until SetFormat replaces it: 32000 samples a second in 20 ms frames is 640
  // samples a frame, or 2560 bytes at 32 bits mono.
  JexMediaFormatConstructFromCStr(&stream->format.format, "fl32");
  stream->format.sampleRate = 32000;
  stream->format.numChannels = 1;
  stream->format.bitsPerSample = 32;
  stream->format.frameIntervalMs = 20;
  // A strong reference, so the speaker and its lock stay valid for as long as the stream does.
  JexSharedVoidPtrConstructCopy(&stream->speaker, speaker);
  JexSharedVoidPtrConstructDefault(&stream->localSource);
  JexSharedVoidPtr party;
  // Promotes directly instead of through Party, so a local source can be requested without asking
  // whether the endpoint is there.
  if (JexSharedVoidPtrConstructFromWeakPtr(&party, &s->party) != nullptr) {
    if (s->operations->createLocalSource == nullptr ||
        !s->operations->createLocalSource(party.object, JexStringGetCStr(&stream->name),
                                          mediaType, &stream->localSource,
                                          &stream->sourceOperations)) {
      // Empties the handle whatever the failed call left in it. Construction still succeeds; the
      // lack of a source shows later, when Start returns false.
      JexSharedVoidPtrDestruct(&stream->localSource);
      JexSharedVoidPtrConstructDefault(&stream->localSource);
    }
    JexSharedVoidPtrDestruct(&party);
  }
  JEX_LOG_INFO(RemoteSpeakerCategory(), "Construct speaker stream %s",
               JexStringGetCStr(&stream->name));
  stream->head.constructed = 1;
  return true;
}

JexSharedVoidPtr* ZelkaRemoteSpeakerStreamConstruct(JexSharedVoidPtr* handle,
                                                    const JexSharedVoidPtr* speaker,
                                                    const char* name, int32_t mediaType,
                                                    JexAllocator* allocator) {
  JexSharedVoidPtrConstructDefault(handle);
  // Any object's handle may come from the application as the speaker.
  if (ZelkaRemoteSpeakerGet(speaker, "ZelkaRemoteSpeakerStream") == nullptr) return nullptr;
  auto after = [&](ZelkaRemoteSpeakerStream* stream, JexSharedVoidPtr* self) {
    return ZelkaRemoteSpeakerStreamImplConstructAfterSharedPtr(stream, self, speaker, name,
                                                               mediaType, allocator);
  };
  if (zelkaapi::ObjectConstruct<ZelkaRemoteSpeakerStream, &StreamDestruct>(handle, allocator,
                                                                           after) == nullptr) {
    JexSharedVoidPtrConstructDefault(handle);
    return nullptr;
  }
  return handle;
}

// Makes, configures and starts a stream in one go. Format, signal type and content type are set
// before Start, so the source has them when it begins to send.
JexSharedVoidPtr* ZelkaRemoteSpeakerStreamConstructStarted_(
    JexSharedVoidPtr* handle, const JexSharedVoidPtr* speaker,
    const ZelkaVirtualAudioRemoteStreamParameters* p, JexAllocator* allocator, const char* api) {
  const char* name = p->name != nullptr ? JexStringGetCStr(p->name) : "";
  const int32_t mediaType =
      p->contentShare ? JEX_SOURCETYPE_NoninteractiveAudio : JEX_SOURCETYPE_InteractiveAudio;
  if (ZelkaRemoteSpeakerStreamConstruct(handle, speaker, name, mediaType, allocator) == nullptr) {
    JEX_LOG_ERROR(RemoteSpeakerCategory(),
                  "%s: no stream of %s could be made on the remote speaker", api, name);
    return nullptr;
  }
  auto* stream = static_cast<ZelkaRemoteSpeakerStream*>(JexSharedVoidPtrGet(handle));
  ZelkaAudioFormat format = {};
  format.format = p->format.format;
  format.sampleRate = p->format.sampleRate;
  format.numChannels = p->format.numChannels;
  format.bitsPerSample = p->format.bitsPerSample;
  // A frame interval of zero or less falls back to 20 ms; 10 stays 10.
  format.frameIntervalMs =
      p->format.frameInterval > 0 ? static_cast<uint32_t>(p->format.frameInterval) : 20;
  ZelkaRemoteSpeakerStreamSetFormat(stream, &format);
  if (p->unprocessed) ZelkaRemoteSpeakerStreamSetUnprocessed(stream, true);
  if (p->contentShare) ZelkaRemoteSpeakerStreamSetContentShare(stream, true);
  if (!ZelkaRemoteSpeakerStreamStart(stream)) {
    JEX_LOG_ERROR(RemoteSpeakerCategory(), "%s: the stream of %s did not start", api, name);
    // Releases the stream that was made but did not start, then empties the handle, so the caller
    // has nothing to clean up.
    JexSharedVoidPtrDestruct(handle);
    JexSharedVoidPtrConstructDefault(handle);
    return nullptr;
  }
  return handle;
}

bool ZelkaRemoteSpeakerStreamBelongsTo(const ZelkaRemoteSpeakerStream* stream,
                                       const ZelkaRemoteSpeaker* speaker) {
  return RemoteSpeakerOf(stream) == speaker;
}

// Replaces the whole format, so the caller must fill every field. The source is not told.
void ZelkaRemoteSpeakerStreamSetFormat(ZelkaRemoteSpeakerStream* stream,
                                       const ZelkaAudioFormat* format) {
  stream->format = *format;
}

const ZelkaAudioFormat* ZelkaRemoteSpeakerStreamGetFormat(const ZelkaRemoteSpeakerStream* stream) {
  return &stream->format;
}

void ZelkaRemoteSpeakerStreamSendFrame(ZelkaRemoteSpeakerStream* stream, JexAudioFrame* frame) {
  // The flag is atomic and read before the lock, so a paused stream drops its frames without
  // waiting for the speaker.
  if (stream->paused) return;
  ZelkaRemoteSpeaker* s = RemoteSpeakerOf(stream);
  // Held across sendFrame, so streams of one speaker send one at a time, and a pause or Disable
  // that has taken the lock lets no later frame through.
  RemoteSpeakerHold hold(&s->lock);
  if (s->sendEnabled && !s->paused && SourceOf(stream) != nullptr)
    stream->sourceOperations->sendFrame(SourceOf(stream), frame);
}

bool ZelkaRemoteSpeakerStreamSetPaused(ZelkaRemoteSpeakerStream* stream, bool paused) {
  // Set before the source is tested: even when this returns false for want of a source, the flag
  // has changed.
  stream->paused = paused;
  if (SourceOf(stream) == nullptr) return false;
  return stream->sourceOperations->setProperty(SourceOf(stream), "paused",
                                               paused ? "true" : "false");
}

// Turns voice processing off when unprocessed is on, and the reverse. The source gets the signal
// type "unprocessed" while the stream's property says "other"; OnEncoderCreated reads the source's
// text. Returns true even without a source.
bool ZelkaRemoteSpeakerStreamSetUnprocessed(ZelkaRemoteSpeakerStream* stream, bool on) {
  if (SourceOf(stream) != nullptr) {
    stream->sourceOperations->setVoiceProcessing(SourceOf(stream), !on);
    stream->sourceOperations->setSignalType(SourceOf(stream), on ? "unprocessed" : "");
  }
  if (on) {
    JexPropertiesSetStringCStr(&stream->properties, "audio-signalType", "other", true);
  } else {
    JexPropertiesRemove(&stream->properties, "audio-signalType");
  }
  return true;
}

bool ZelkaRemoteSpeakerStreamSetContentShare(ZelkaRemoteSpeakerStream* stream, bool on) {
  if (SourceOf(stream) == nullptr) return false;
  return stream->sourceOperations->setProperty(SourceOf(stream), "ContentType",
                                               on ? "AudioContentShare" : "AudioContent");
}

// The place where a stream without a source is reported as a failure.
bool ZelkaRemoteSpeakerStreamStart(ZelkaRemoteSpeakerStream* stream) {
  return SourceOf(stream) != nullptr && stream->sourceOperations->start(SourceOf(stream));
}

// Does nothing unless the source's signal type is "unprocessed" and the speaker belongs to a room
// that still exists.
void ZelkaRemoteSpeakerStreamOnEncoderCreated(ZelkaRemoteSpeakerStream* stream,
                                              const char* codecName) {
  if (SourceOf(stream) == nullptr || codecName == nullptr) return;
  const char* signal = stream->sourceOperations->getSignalType(SourceOf(stream));
  if (signal == nullptr || strcmp(signal, "unprocessed") != 0) return;
  ZelkaRemoteSpeaker* s = RemoteSpeakerOf(stream);
  JexSharedVoidPtr party;
  if (!s->isRoom || JexSharedVoidPtrConstructFromWeakPtr(&party, &s->party) == nullptr) return;
  if (s->operations->setUnprocessedOpus != nullptr) {
    // The comparison is exact and case-sensitive: "OPUS" and "OPUS RED" report true, any other
    // name reports false.
    s->operations->setUnprocessedOpus(
        party.object, strcmp(codecName, "OPUS") == 0 || strcmp(codecName, "OPUS RED") == 0);
  }
  JexSharedVoidPtrDestruct(&party);
}

JexSharedVoidPtr* ZelkaRemoteSpeakerConstructCopy(JexSharedVoidPtr* handle,
                                                  const JexSharedVoidPtr* other) {
  return JexSharedVoidPtrConstructCopy(handle, other);
}
void ZelkaRemoteSpeakerDestruct(JexSharedVoidPtr* handle) { JexSharedVoidPtrDestruct(handle); }
void* ZelkaRemoteSpeakerGetUserData(const ZelkaRemoteSpeaker* s) { return s->head.userData; }
void ZelkaRemoteSpeakerSetUserData(ZelkaRemoteSpeaker* s, void* userData) {
  s->head.userData = userData;
}

// Fills name and format from the stream, then the send figures if the source can give them.
// Without figures the result is still true and the send fields keep what the caller had in them;
// false means a string could not be assigned.
bool ZelkaRemoteSpeakerStreamGetStats(ZelkaRemoteSpeakerStream* stream,
                                      ZelkaRemoteSpeakerStreamStats* stats) {
  if (JexStringAssign(&stats->name, &stream->name) == nullptr) return false;
  stats->sampleRate = (uint32_t)stream->format.sampleRate;
  stats->bitsPerSample = (uint32_t)stream->format.bitsPerSample;
  stats->numberOfChannels = (uint32_t)stream->format.numChannels;
  void* source = JexSharedVoidPtrGet(&stream->localSource);
  ZelkaLocalSourceSendStats figures{};
  if (source != nullptr && stream->sourceOperations != nullptr &&
      stream->sourceOperations->getSendStats != nullptr &&
      stream->sourceOperations->getSendStats(source, &figures) &&
      !ZelkaRemoteSpeakerStreamStatsSetSend(stats, &figures))
    return false;
  return true;
}
