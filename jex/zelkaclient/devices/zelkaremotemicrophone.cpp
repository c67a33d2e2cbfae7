/*
 * Plays a remote participant's audio source through local speakers and tells the source whether it
 * is wanted. Construct builds the object behind a shared handle from a source link and a
 * participant link. Adding or removing a speaker edits the stream list under listLock, then the
 * streams' modes are folded into one showState under stateLock; the code here takes the two locks
 * in turn, not nested. Arriving frames go to a copy of the stream list, then their energy goes to
 * the participant. Disable is one-way: it hands back the source and drops the streams.
 */
#include "jex/zelkaclient/devices/zelkaremotemicrophone.h"
#include "jex/zelkaclient/devices/zelkaremotestats.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/os/jextime.h"
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/core/zelkarecord_impl.h"

namespace {

JexLogCategory RemoteMicrophoneCategory() {
  return JexLogRegisterCategory("ZelkaRemoteMicrophone", "Remote microphones");
}

using zelkaapi::HandleVector;

// Scoped lock: the destructor leaves the section on each way out, including early returns such as
// the one in ZelkaRemoteMicrophoneStreamChange_.
struct RemoteMicrophoneHold {
  explicit RemoteMicrophoneHold(JexCriticalSection* l) : l(l) { JexCriticalSectionEnter(l); }
  ~RemoteMicrophoneHold() { JexCriticalSectionLeave(l); }
  JexCriticalSection* l;
};

const char* Display(const ZelkaRemoteMicrophone* m) { return JexStringGetCStr(&m->displayName); }

const ZelkaRemoteSourceOps* Ops(const ZelkaRemoteSourceLink* l) { return l->operations; }

// The source's "paused" or "mute" property, whichever it has first.
bool PausedProperty(ZelkaRemoteMicrophone* m, bool* paused) {
  // Source and operations are copied together under the lock because Disable can swap the source
  // out; the extra reference keeps it alive while getProperty runs unlocked.
  JexSharedVoidPtr source;
  const ZelkaRemoteSourceOps* ops;
  {
    RemoteMicrophoneHold hold(&m->stateLock);
    JexSharedVoidPtrConstructCopy(&source, &m->remoteSource.source);
    ops = m->remoteSource.operations;
  }
  bool found = false;
  void* object = JexSharedVoidPtrGet(&source);
  if (object != nullptr && ops != nullptr && ops->getProperty != nullptr) {
    JexString value;
    JexStringConstructDefault(&value, m->allocator);
    // The first property the source has decides: "paused" with the value "false" gives not paused,
    // and "mute" is not asked. Only the exact text "true" counts as paused. With neither property,
    // or no source, paused stays untouched and the result is false.
    for (const char* name : {"paused", "mute"}) {
      if (ops->getProperty(object, name, &value)) {
        found = true;
        *paused = JexStringEqualCStr(&value, "true");
        break;
      }
    }
    JexStringDestruct(&value);
  }
  JexSharedVoidPtrDestruct(&source);
  return found;
}

// Under stateLock: asks for the source or releases the request.
void Request(ZelkaRemoteMicrophone* m, bool show) {
  // Drops repeats, so the source hears only changes: a step from HIDE to SHOWAUTO asks for false
  // again and ends here.
  if (m->requested == show) return;
  void* source = JexSharedVoidPtrGet(&m->remoteSource.source);
  if (source != nullptr && Ops(&m->remoteSource)->requestShow != nullptr)
    Ops(&m->remoteSource)->requestShow(source, show);
  m->requested = show;
}

// Recomputes showState from the streams' modes. AddToLocalSpeaker and RemoveFromLocalSpeaker call
// it once they have released listLock, because the count takes that lock itself.
void ZelkaRemoteMicrophoneStreamChange_(ZelkaRemoteMicrophone* m) {
  int shown = 0, automatic = 0;
  {
    RemoteMicrophoneHold hold(&m->listLock);
    for (JexSharedVoidPtr* p = m->localSpeakerStreams.begin; p != m->localSpeakerStreams.end;
         ++p) {
      const int32_t mode =
          ZelkaLocalSpeakerStreamGetShowMode(static_cast<ZelkaLocalSpeakerStream*>(p->object));
      shown += mode == ZELKA_REMOTEMICROPHONE_SHOW;
      automatic += mode == ZELKA_REMOTEMICROPHONE_SHOWAUTO;
    }
  }
  // One SHOW stream outweighs the automatic ones: 1 shown and 3 automatic give SHOW, 0 and 2 give
  // SHOWAUTO, 0 and 0 give HIDE.
  const int32_t state = shown > 0       ? ZELKA_REMOTEMICROPHONE_SHOW
                        : automatic > 0 ? ZELKA_REMOTEMICROPHONE_SHOWAUTO
                                        : ZELKA_REMOTEMICROPHONE_HIDE;
  RemoteMicrophoneHold hold(&m->stateLock);
  // A disabled microphone keeps its last showState and makes no request, as its source has been
  // handed back.
  if (!m->enabled || state == m->showState) return;
  m->showState = state;
  Request(m, state == ZELKA_REMOTEMICROPHONE_SHOW);
  // Indexed by state, so the names have to follow the numeric order of the HIDE, SHOW and SHOWAUTO
  // constants.
  static const char* const kNames[] = {"Hide", "Show", "ShowAuto"};
  JEX_LOG_INFO(RemoteMicrophoneCategory(), "Stream change for remote microphone %s %s", Display(m),
               kNames[state]);
}

// The order matters: the request is released while the source link and stateLock still exist, and
// each lock is destroyed only after its last use.
void ZelkaRemoteMicrophoneImplDestruct(ZelkaRemoteMicrophone* m) {
  JEX_LOG_INFO(RemoteMicrophoneCategory(), "Destruct remote microphone %s", Display(m));
  HandleVector::Destruct(&m->localSpeakerStreams);
  JexCriticalSectionDestruct(&m->listLock);
  {
    RemoteMicrophoneHold hold(&m->stateLock);
    // After Disable the request is already released and the source gone, so nothing is sent a
    // second time.
    if (m->enabled) Request(m, false);
  }
  JexSharedVoidPtrDestruct(&m->remoteSource.source);
  JexSharedVoidPtrDestruct(&m->participant.participant);
  JexCriticalSectionDestruct(&m->stateLock);
  JexStringDestruct(&m->id);
  JexStringDestruct(&m->displayName);
  JexStringDestruct(&m->name);
}

// The device row of the remote microphone kind.
ZelkaRemoteMicrophone* M(void* object) { return static_cast<ZelkaRemoteMicrophone*>(object); }

// Lets generic device code drive the microphone through untyped pointers, which M casts back.
// Construct registers this table before it makes the object.
const ZelkaDeviceKindOps kRemoteMicrophoneRow = {
    .getId = [](void* o) -> const JexString* { return &M(o)->id; },
    .getName = [](void* o) -> const JexString* { return &M(o)->name; },
    .addToLocalSpeaker =
        [](void* o, const JexSharedVoidPtr* speaker) {
          // Unprocessed audio is always asked for.
          return ZelkaRemoteMicrophoneAddToLocalSpeaker(M(o), speaker, M(o)->signalType == 1);
        },
    .removeFromLocalSpeaker =
        [](void* o, const JexSharedVoidPtr* speaker) {
          return ZelkaRemoteMicrophoneRemoveFromLocalSpeaker(M(o), speaker);
        },
    .addFrame =
        [](void* o, const JexSharedPtr* mediaFrame) {
          JexAudioFrame frame;
          // A media frame that cannot be taken as audio gives null and is dropped; no audio frame
          // exists then, so none is destructed.
          if (JexAudioFrameConstructCopyChecked(&frame, mediaFrame) == nullptr) return;
          ZelkaRemoteMicrophoneAddFrame(M(o), &frame);
          JexAudioFrameDestruct(&frame);
        },
    .disable = [](void* o) { ZelkaRemoteMicrophoneDisable(M(o)); },
    .onDecoderCreated =
        [](void* o, const char* codecName) {
          ZelkaRemoteMicrophoneHandleDecoderCreated(M(o), codecName);
        },
};

}  // namespace

// Needs a non-null source and both operations tables, which ZelkaRemoteMicrophoneConstruct checks.
// The source's getName and getId are called untested and so are mandatory; getAudioFormat and
// getSignalType may be null.
bool ZelkaRemoteMicrophoneImplConstructAfterSharedPtr(ZelkaRemoteMicrophone* m,
                                                      JexSharedVoidPtr* self,
                                                      const ZelkaRemoteParticipantLink* participant,
                                                      const ZelkaRemoteSourceLink* remoteSource,
                                                      JexAllocator* allocator) {
  void* source = JexSharedVoidPtrGet(&remoteSource->source);
  void* party = JexSharedVoidPtrGet(&participant->participant);
  const ZelkaRemoteSourceOps* ops = remoteSource->operations;

  ZelkaApiObjectStoreSelf_(&m->head, self);
  m->allocator = allocator;
  JexStringConstructDefault(&m->name, allocator);
  JexStringConstructDefault(&m->displayName, allocator);
  JexStringConstructDefault(&m->id, allocator);
  const char* sourceName = ops->getName(source);
  const char* partyName = party != nullptr ? participant->operations->getName(party) : "";
  // The display name is participant, then source in brackets: "Guest" and "Mic" give "Guest
  // (Mic)". Without a participant it is " (Mic)", leading space included.
  if (JexStringAssignCStr(&m->name, sourceName) == nullptr ||
      JexStringAssignCStr(&m->id, ops->getId(source)) == nullptr ||
      JexStringAssignCStr(&m->displayName, partyName) == nullptr ||
      JexStringAppendCStr(&m->displayName, " (") == nullptr ||
      JexStringAppendCStr(&m->displayName, sourceName) == nullptr ||
      JexStringAppendCStr(&m->displayName, ")") == nullptr) {
    // Only the strings need undoing here, because the link references, locks and stream vector are
    // set up further down. A step that acquires something above this point has to be undone here
    // too.
    JexStringDestruct(&m->id);
    JexStringDestruct(&m->displayName);
    JexStringDestruct(&m->name);
    return false;
  }
  // Defaults for a source that reports no format: 32000 Hz over 20 ms is 640 samples per channel
  // in a frame.
  JexMediaFormatConstructFromCStr(&m->format.format, "fl32");
  m->format.sampleRate = 32000;
  m->format.numChannels = 1;
  m->format.bitsPerSample = 32;
  m->format.frameIntervalMs = 20;
  uint32_t rate = 0, channels = 0;
  // Rate and channel count are taken together or not at all: a report of 48000 with 0 channels
  // keeps 32000 and 1.
  if (ops->getAudioFormat != nullptr && ops->getAudioFormat(source, &rate, &channels) &&
      rate != 0 && channels != 0) {
    m->format.sampleRate = rate;
    m->format.numChannels = channels;
  }
  const char* signal = ops->getSignalType != nullptr ? ops->getSignalType(source) : "";
  // 1 for "unprocessed", 0 for anything else, null included. The value picks the mode in which the
  // device row adds speakers and decides whether decoder reports are passed on.
  m->signalType = signal != nullptr && strcmp(signal, "unprocessed") == 0 ? 1 : 0;
  // Starts as automatic although no stream exists yet, so a first automatic stream changes
  // nothing, while a first SHOW stream triggers the request.
  m->showState = ZELKA_REMOTEMICROPHONE_SHOWAUTO;
  m->enabled = true;
  JexSharedVoidPtrConstructCopy(&m->participant.participant, &participant->participant);
  m->participant.operations = participant->operations;
  JexSharedVoidPtrConstructCopy(&m->remoteSource.source, &remoteSource->source);
  m->remoteSource.operations = ops;
  JexCriticalSectionConstruct(&m->stateLock);
  JexCriticalSectionConstruct(&m->listLock);
  zelkaapi::VectorConstructDefault(&m->localSpeakerStreams, allocator);
  JEX_LOG_INFO(RemoteMicrophoneCategory(), "Construct remote microphone %s", Display(m));
  // Set last, once the members above stand; the failure path returns before it.
  m->head.constructed = 1;
  return true;
}

JexSharedVoidPtr* ZelkaRemoteMicrophoneConstruct(JexSharedVoidPtr* handle,
                                                 const ZelkaRemoteParticipantLink* participant,
                                                 const ZelkaRemoteSourceLink* remoteSource,
                                                 JexAllocator* allocator) {
  ZelkaDeviceRegisterKind_(ZELKA_DEVICETYPE_RemoteMicrophone, &kRemoteMicrophoneRow);
  void* source = JexSharedVoidPtrGet(&remoteSource->source);
  // Emptied before the checks, so a refused construction leaves the caller an empty handle; the
  // failure branch below does the same.
  JexSharedVoidPtrConstructDefault(handle);
  if (source == nullptr || remoteSource->operations == nullptr || participant->operations == nullptr)
    return nullptr;
  auto after = [&](ZelkaRemoteMicrophone* m, JexSharedVoidPtr* self) {
    return ZelkaRemoteMicrophoneImplConstructAfterSharedPtr(m, self, participant, remoteSource,
                                                            allocator);
  };
  if (zelkaapi::ObjectConstruct<ZelkaRemoteMicrophone, &ZelkaRemoteMicrophoneImplDestruct>(handle, allocator, after) ==
      nullptr) {
    JexSharedVoidPtrConstructDefault(handle);
    return nullptr;
  }
  return handle;
}

// Name and id are written only during construction, so they are read without a lock. The returned
// pointers lead into the microphone and last only as long as it does.
const JexString* ZelkaRemoteMicrophoneGetName(const ZelkaRemoteMicrophone* m) { return &m->name; }
const JexString* ZelkaRemoteMicrophoneGetId(const ZelkaRemoteMicrophone* m) { return &m->id; }
int32_t ZelkaRemoteMicrophoneGetSignalType(const ZelkaRemoteMicrophone* m) {
  return m->signalType;
}
int32_t ZelkaRemoteMicrophoneGetShowState(ZelkaRemoteMicrophone* m) {
  RemoteMicrophoneHold hold(&m->stateLock);
  return m->showState;
}

// Keeps one stream per speaker: adding a speaker again only updates the mode. With show false and
// then true, the one stream goes from SHOWAUTO to SHOW and the source is asked to show.
bool ZelkaRemoteMicrophoneAddToLocalSpeaker(ZelkaRemoteMicrophone* m,
                                            const JexSharedVoidPtr* speaker, bool show) {
  const auto* s = static_cast<const ZelkaLocalSpeaker*>(JexSharedVoidPtrGet(speaker));
  if (s == nullptr) return false;
  const int32_t mode = show ? ZELKA_REMOTEMICROPHONE_SHOW : ZELKA_REMOTEMICROPHONE_SHOWAUTO;
  {
    // A disabled microphone takes no stream: its source is gone, and a
    // stream would hold it through its device handle.
    RemoteMicrophoneHold hold(&m->stateLock);
    if (!m->enabled) return false;
  }
  {
    RemoteMicrophoneHold hold(&m->listLock);
    bool found = false;
    for (JexSharedVoidPtr* p = m->localSpeakerStreams.begin; p != m->localSpeakerStreams.end;
         ++p) {
      auto* stream = static_cast<ZelkaLocalSpeakerStream*>(p->object);
      if (ZelkaLocalSpeakerStreamBelongsTo(stream, s)) {
        if (ZelkaLocalSpeakerStreamGetShowMode(stream) != mode)
          ZelkaLocalSpeakerStreamSetShowMode(stream, mode);
        found = true;
        break;
      }
    }
    if (!found) {
      JEX_LOG_INFO(RemoteMicrophoneCategory(), "RemoteMicrophone %s > %s", Display(m),
                   JexStringGetCStr(ZelkaLocalSpeakerGetName(s)));
      JexSharedVoidPtr self, device, stream;
      bool ok = ZelkaApiObjectPromote_(&m->head, &self) &&
                ZelkaDeviceConstructFromRemoteMicrophone(&device, &self, m->allocator) != nullptr;
      void* party = JexSharedVoidPtrGet(&m->participant.participant);
      const char* partyName = party != nullptr ? m->participant.operations->getName(party) : "";
      ok = ok && ZelkaLocalSpeakerStreamConstruct(
                     &stream, speaker,
                     party != nullptr ? &m->participant.participant : nullptr, partyName, &device,
                     mode, m->allocator) != nullptr;
      if (ok) {
        // The list keeps its own reference, so the local one is released whether or not the push
        // succeeded.
        ok = HandleVector::PushBack(&m->localSpeakerStreams, &stream);
        JexSharedVoidPtrDestruct(&stream);
      }
      if (!JexSharedPtrIsNull(&device)) JexSharedVoidPtrDestruct(&device);
      JexSharedVoidPtrDestruct(&self);
      if (!ok) return false;
    }
  }
  ZelkaRemoteMicrophoneStreamChange_(m);
  return true;
}

// Returns true also when the speaker had no stream here. If the only SHOW stream goes while an
// automatic one remains, the state falls to SHOWAUTO and the source request is released.
bool ZelkaRemoteMicrophoneRemoveFromLocalSpeaker(ZelkaRemoteMicrophone* m,
                                                 const JexSharedVoidPtr* speaker) {
  const auto* s = static_cast<const ZelkaLocalSpeaker*>(JexSharedVoidPtrGet(speaker));
  JexSharedVoidPtr removed;
  JexSharedVoidPtrConstructDefault(&removed);
  {
    RemoteMicrophoneHold hold(&m->listLock);
    for (JexSharedVoidPtr* p = m->localSpeakerStreams.begin; p != m->localSpeakerStreams.end;
         ++p) {
      if (ZelkaLocalSpeakerStreamBelongsTo(static_cast<ZelkaLocalSpeakerStream*>(p->object), s)) {
        JEX_LOG_INFO(RemoteMicrophoneCategory(), "RemoteMicrophone %s < %s", Display(m),
                     JexStringGetCStr(ZelkaLocalSpeakerGetName(s)));
        // Takes a reference before Erase drops the list's, so the stream survives until the lock
        // is released.
        JexSharedVoidPtrAssign(&removed, p);
        HandleVector::Erase(&m->localSpeakerStreams, p);
        // The loop has to end here, since Erase changes the range p walks; a speaker has at most
        // one stream in the list.
        break;
      }
    }
  }
  // The stream leaves its speaker outside the list lock.
  JexSharedVoidPtrDestruct(&removed);
  ZelkaRemoteMicrophoneStreamChange_(m);
  return true;
}

void ZelkaRemoteMicrophoneAddFrame(ZelkaRemoteMicrophone* m, JexAudioFrame* frame) {
  // Two clocks: the media timestamp carried by the frame, and the local monotonic arrival time
  // from which GetStats works out the frame's age.
  m->lastFrameTimestamp = JexMediaFrameGetTimestamp(frame);
  m->lastFrameTime = JexTimeGetCurrentMonotonicTime();
  JexVector<JexSharedVoidPtr> streams;
  zelkaapi::VectorConstructDefault(&streams, m->allocator);
  {
    RemoteMicrophoneHold hold(&m->listLock);
    // The copied handles keep the streams alive while they play without listLock, so playback does
    // not hold up adding or removing speakers. A stream removed meanwhile may still get this
    // frame.
    HandleVector::InsertRange(&streams, nullptr, m->localSpeakerStreams.begin,
                              m->localSpeakerStreams.end);
  }
  for (JexSharedVoidPtr* p = streams.begin; p != streams.end; ++p)
    ZelkaLocalSpeakerStreamPlayFrame(static_cast<ZelkaLocalSpeakerStream*>(p->object), frame);
  HandleVector::Destruct(&streams);
  const int32_t energy = JexAudioFrameGetEnergy(frame);
  bool paused = false;
  // A paused source's frame has been played by now; only its energy is withheld. A source with
  // neither property counts as not paused.
  if (PausedProperty(m, &paused) && paused) return;
  void* party = JexSharedVoidPtrGet(&m->participant.participant);
  if (party == nullptr || m->participant.operations->postMicrophoneEnergy == nullptr) return;
  JexSharedVoidPtr self;
  if (!ZelkaApiObjectPromote_(&m->head, &self)) return;
  m->participant.operations->postMicrophoneEnergy(party, &self, energy);
  JexSharedVoidPtrDestruct(&self);
}

bool ZelkaRemoteMicrophoneDisable(ZelkaRemoteMicrophone* m) {
  JexSharedVoidPtr source;
  JexSharedVoidPtrConstructDefault(&source);
  {
    RemoteMicrophoneHold hold(&m->stateLock);
    if (!m->enabled) return false;
    JEX_LOG_INFO(RemoteMicrophoneCategory(), "Disable remote microphone %s", Display(m));
    // Request needs the source still in place, and enabled has to be false before the lock is
    // released, so that StreamChange_ makes no new request.
    Request(m, false);
    m->enabled = false;
    // Moves the reference out and leaves an empty source, so the release, which may destroy the
    // source, happens outside stateLock. From then on GetState returns Error.
    JexSharedPtrSwap(&source, &m->remoteSource.source);
  }
  JexSharedVoidPtrDestruct(&source);
  // The streams hold the microphone through their device handles: without
  // a source they play nothing, and dropping them here ends that cycle.
  JexVector<JexSharedVoidPtr> streams;
  zelkaapi::VectorConstructDefault(&streams, m->allocator);
  {
    RemoteMicrophoneHold hold(&m->listLock);
    // Exchanges the two vectors by plain member copies: the handles change owner, and the
    // microphone is left with an empty, usable list.
    const JexVector<JexSharedVoidPtr> held = m->localSpeakerStreams;
    m->localSpeakerStreams = streams;
    streams = held;
  }
  // Nothing after this touches m, because releasing the streams can drop the last references to
  // the microphone.
  HandleVector::Destruct(&streams);
  return true;
}

int32_t ZelkaRemoteMicrophoneGetState(ZelkaRemoteMicrophone* m) {
  bool paused = false;
  if (!PausedProperty(m, &paused)) return ZELKA_DEVICESTATE_Error;
  return paused ? ZELKA_DEVICESTATE_Paused : ZELKA_DEVICESTATE_Resumed;
}

int64_t ZelkaRemoteMicrophoneGetLastFrameTimestamp(const ZelkaRemoteMicrophone* m) {
  return m->lastFrameTimestamp;
}
bool ZelkaRemoteMicrophoneGetStats(ZelkaRemoteMicrophone* m, ZelkaRemoteMicrophoneStats* stats) {
  constexpr int64_t kMs = 1000000;
  ZelkaRemoteSourceReceiveStats figures;
  {
    ZelkaRemoteSourceLink link;
    {
      RemoteMicrophoneHold hold(&m->stateLock);
      // The link is copied so that the source is queried for its figures without stateLock held.
      JexSharedVoidPtrConstructCopy(&link.source, &m->remoteSource.source);
      link.operations = m->remoteSource.operations;
    }
    (void)ZelkaRemoteSourceLinkGetReceiveStats(&link, &figures);
    JexSharedVoidPtrDestruct(&link.source);
  }
  const int64_t age = JexTimeGetCurrentMonotonicTime() - m->lastFrameTime.load();
  {
    RemoteMicrophoneHold hold(&m->stateLock);
    // 100000 times 1000000 ns is 100 s. A disabled microphone or an older last frame leaves stats
    // untouched; a failure further down may leave it partly filled.
    if (!m->enabled || age > 100000 * kMs) return false;
    if (!ZelkaRemoteMicrophoneStatsSetReceive(stats, &figures) ||
        JexStringAssign(&stats->name, &m->name) == nullptr ||
        JexStringAssign(&stats->id, &m->id) == nullptr)
      return false;
    stats->sampleRateSet = m->format.sampleRate;
    stats->bitsPerSample = m->format.bitsPerSample;
    stats->numberOfChannels = m->format.numChannels;
    // The cast fits, because age is at most 100 s here and so gives at most 100000; 250000000 ns
    // gives 250.
    stats->lastFrameMs = (int32_t)(age / kMs);
  }
  return ZelkaRemoteMicrophoneGetStreamStats(m, &stats->localSpeakerStreams);
}

bool ZelkaRemoteMicrophoneGetStreamStats(ZelkaRemoteMicrophone* m,
                                         JexVector<ZelkaLocalSpeakerStreamStats>* list) {
  using StatsVector = jexcontainers::Vector<zelkarecord::ElementOps<
      ZelkaLocalSpeakerStreamStats, ZelkaLocalSpeakerStreamStatsConstructCopy,
      ZelkaLocalSpeakerStreamStatsAssign, ZelkaLocalSpeakerStreamStatsDestruct>>;
  JexVector<JexSharedVoidPtr> streams;
  zelkaapi::VectorConstructDefault(&streams, m->allocator);
  {
    RemoteMicrophoneHold hold(&m->listLock);
    HandleVector::InsertRange(&streams, nullptr, m->localSpeakerStreams.begin,
                              m->localSpeakerStreams.end);
  }
  bool ok = true;
  for (JexSharedVoidPtr* p = streams.begin; p != streams.end && ok; ++p) {
    ZelkaLocalSpeakerStreamStats record;
    ZelkaLocalSpeakerStreamStatsConstructDefault(&record, m->allocator);
    // A stream that yields no figures is skipped without an error. Only a failed PushBack ends the
    // loop and returns false, with the records added so far left in the list.
    if (ZelkaLocalSpeakerStreamGetStats(static_cast<ZelkaLocalSpeakerStream*>(p->object), &record))
      ok = StatsVector::PushBack(list, &record);
    ZelkaLocalSpeakerStreamStatsDestruct(&record);
  }
  HandleVector::Destruct(&streams);
  return ok;
}

int64_t ZelkaRemoteMicrophoneGetLastFrameTime(const ZelkaRemoteMicrophone* m) {
  return m->lastFrameTime;
}

void ZelkaRemoteMicrophoneHandleDecoderCreated(ZelkaRemoteMicrophone* m, const char* codecName) {
  if (m->signalType != 1 || codecName == nullptr) return;
  void* party = JexSharedVoidPtrGet(&m->participant.participant);
  if (party == nullptr || m->participant.operations->setUnprocessedOpus == nullptr) return;
  // The match is exact and case-sensitive. Other codecs are reported as false, so a change away
  // from Opus reaches the participant too.
  m->participant.operations->setUnprocessedOpus(
      party, strcmp(codecName, "OPUS") == 0 || strcmp(codecName, "OPUS RED") == 0);
}

ZelkaRemoteMicrophone* ZelkaRemoteMicrophoneFromDevice(const JexSharedVoidPtr* device) {
  const auto* d = static_cast<const ZelkaDevice*>(JexSharedVoidPtrGet(device));
  // The kind is checked before the cast because the device's object is untyped. The result is a
  // borrowed pointer: no reference is taken, so the caller has to keep the device handle while
  // using it.
  if (d == nullptr || d->type != ZELKA_DEVICETYPE_RemoteMicrophone) return nullptr;
  return static_cast<ZelkaRemoteMicrophone*>(JexSharedVoidPtrGet(&d->object));
}

JexSharedVoidPtr* ZelkaRemoteMicrophoneConstructCopy(JexSharedVoidPtr* handle,
                                                     const JexSharedVoidPtr* other) {
  return JexSharedVoidPtrConstructCopy(handle, other);
}
void ZelkaRemoteMicrophoneDestruct(JexSharedVoidPtr* handle) { JexSharedVoidPtrDestruct(handle); }
void* ZelkaRemoteMicrophoneGetUserData(const ZelkaRemoteMicrophone* m) { return m->head.userData; }
void ZelkaRemoteMicrophoneSetUserData(ZelkaRemoteMicrophone* m, void* userData) {
  m->head.userData = userData;
}
