// The local microphone: construction, sinks, the reconfigure machine, the
// queue and send thread, and the settings.
#include "jex/zelkaclient/devices/zelkalocalmicrophone.h"

#include "jex/ui/jexaudiodebugdialog.h"

#include <cstring>
#include <new>

#include "jex/os/jexlog.h"
#include "jex/os/jexproperties.h"
#include "jex/os/jextime.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/devices/zelkadeviceendpoint.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/devices/zelkalocalspeaker.h"
#include "jex/zelkaclient/devices/zelkavirtualsourceendpoint.h"

JexLogCategory ZelkaLocalMicrophoneLogCategory_(void) {
  return JexLogRegisterCategory("ZelkaLocalMicrophone", "Local microphone");
}

namespace {

// Scope-bound hold on one of the microphone's two locks. lock covers the capturer, its settings
// and the pairing; listLock covers the two sink lists. No function here takes one of them while
// holding the other, and new code should keep it so.
struct MicrophoneHold {
  explicit MicrophoneHold(JexCriticalSection* s) : section(s) { JexCriticalSectionEnter(s); }
  ~MicrophoneHold() { JexCriticalSectionLeave(section); }
  JexCriticalSection* section;
};

// In nanoseconds: 20 ms of sound per frame, which StartMicrophone hands to the capturer as 20.
constexpr int64_t kFrameInterval = 20000000;

// Set by ZelkaLocalMicrophoneSetSinkOps. The release there and the acquire in AddToSpeaker and
// RemoveFromSpeaker make the table's contents visible together with its pointer. While it is null,
// no sink can be added.
std::atomic<const ZelkaVirtualAudioSinkOps*> gMicrophoneSinkOps{nullptr};

const char* MicrophoneText(const JexString* s) { return s->text != nullptr ? s->text : ""; }

// Releases a whole chain and its nodes; a null list is fine. next is read before the node is
// freed. RemoveFromSpeaker passes a single node and therefore has to cut its next pointer first.
void MicrophoneFreeSinks(ZelkaLocalMicrophone* m, ZelkaVirtualAudioSink* list) {
  while (list != nullptr) {
    ZelkaVirtualAudioSink* next = list->next;
    list->release(list->stream);
    JexAllocatorDeallocate(m->allocator, list, sizeof *list);
    list = next;
  }
}

// A queued frame: one reference to the capturer's frame.
struct QueuedFrame {
  JexAudioFrame frame;
};

void FreeQueued(ZelkaLocalMicrophone* m, QueuedFrame* q) {
  JexAudioFrameDestruct(&q->frame);
  JexAllocatorDeallocate(m->allocator, q, sizeof *q);
}

// Stops the queue, joins the send thread and frees what is still queued.
// Without the microphone's lock: the send thread takes listLock.
void TearDownDelivery(ZelkaLocalMicrophone* m, bool queueMade, bool threadMade) {
  // Stopping comes first: it releases a send thread that waits in JexQueuePop, without which the
  // join would not end. Only after the join is this function the sole user of the queue.
  if (queueMade) JexQueueStop(&m->frameQueue);
  if (threadMade) JexThreadDestruct(&m->sendThread);
  if (queueMade) {
    void* item = nullptr;
    // After the stop, the queue still hands out what is left and then reports StoppedAndEmpty, the
    // only way out of this loop. On a queue that was not stopped the loop would go on for ever.
    while (JexQueueTryPop(&m->frameQueue, &item) != JEX_QUEUESTATUS_StoppedAndEmpty) {
      if (item != nullptr) FreeQueued(m, static_cast<QueuedFrame*>(item));
      item = nullptr;
    }
    JexQueueDestruct(&m->frameQueue);
  }
}

// Under the lock. The delivery pieces that the caller must tear down after
// releasing the lock are handed back in *queueMade and *threadMade.
void StopCapture(ZelkaLocalMicrophone* m, bool* queueMade, bool* threadMade) {
  // The capturer stops before the queue, because its callback pushes into the queue. That callback
  // takes neither of the microphone's locks, so it can finish while the caller holds this one.
  JexAudioCapturerStop(m->capturer);
  *queueMade = m->queueMade;
  *threadMade = m->threadMade;
  // Stopped here already, so the send thread discards what is left while the caller still works.
  // TearDownDelivery stops the queue again and joins the thread.
  if (m->queueMade) JexQueueStop(&m->frameQueue);
  // The flags are cleared while the pieces still exist: from here on the caller's two copies are
  // the only record of them, and a caller that ignores them leaks the queue and the thread.
  m->queueMade = m->threadMade = false;
  m->started.store(false);
}

// Under the lock; false with nothing left running.
bool StartMicrophone(ZelkaLocalMicrophone* m) {
  const ZelkaVirtualAudioFormat& f = m->format;
  uint32_t intervalMs = (uint32_t)(kFrameInterval / 1000000);
  char code[8];
  JexMediaFormatGetCStr(&f.format, code);
  JEX_LOG_DEBUG(ZelkaLocalMicrophoneLogCategory_(), "Turn off keyboard suppression feature");
  // The bit is taken out of the wanted set as well, not only off the capturer, so that
  // ApplySettings and later comparisons work with the set that really runs.
  m->voiceProcessing &= ~(uint64_t)JEX_AUDIOCAPTURER_SPECIALVOICEPROCESSING;
  JexAudioCapturerSetVoiceProcessingComponents(m->capturer, (uint32_t)m->voiceProcessing);
  JexAudioCapturerUseOldVoiceProcessing(m->capturer, true);
  // The order is queue, send thread, capturer: the thread pops from the queue as soon as it runs,
  // and the callback may push as soon as the capturer starts. A failure at this point leaves no
  // piece to tear down.
  if (JexQueueConstruct(&m->frameQueue, ZELKA_LOCALMICROPHONE_QUEUE_CAPACITY, m->allocator) ==
      nullptr)
    return false;
  m->queueMade = true;
  if (JexThreadConstruct(&m->sendThread, "ZelkaLocalMicrophoneSendFramesThread",
                         JexThreadGetMaxPriority(), nullptr, &ZelkaLocalMicrophoneSendFramesThread,
                         m) != nullptr) {
    m->threadMade = true;
    JexThreadStart(&m->sendThread);
  }
  if (m->threadMade &&
      JexAudioCapturerStart(m->capturer, f.sampleRate, f.numChannels, f.format, intervalMs,
                            &ZelkaLocalMicrophoneCallbackFromJexAudioCapturer, m)) {
    JEX_LOG_INFO(ZelkaLocalMicrophoneLogCategory_(),
                 "ZelkaLocalMicrophone %s started with sampleRate: %d channels:%d mediaFormat:%s "
                 "frameInterval:%d",
                 MicrophoneText(&m->name), (int)f.sampleRate, (int)f.numChannels, code,
                 (int)intervalMs);
    // Set last. Frames captured before this line are queued, but ZelkaLocalMicrophoneAddAudioFrame
    // drops them while started is false.
    m->started.store(true);
    return true;
  }
  JEX_LOG_ERROR(ZelkaLocalMicrophoneLogCategory_(),
                "ZelkaLocalMicrophone %s failed to start with sampleRate: %d channels:%d "
                "mediaFormat:%s frameInterval:%d",
                MicrophoneText(&m->name), (int)f.sampleRate, (int)f.numChannels, code,
                (int)intervalMs);
  // The send thread only waits on the queue: stopping the queue ends it.
  TearDownDelivery(m, m->queueMade, m->threadMade);
  m->queueMade = m->threadMade = false;
  return false;
}

// Under the lock: the wanted voice processing and signal type reach the
// capturer while it is stopped.
bool ApplySettings(ZelkaLocalMicrophone* m) {
  // Writes only the values that differ from the capturer's. The &= goes on after a failure, so the
  // remaining settings are still tried, and the result tells whether all writes were accepted.
  bool ok = true;
  if (JexAudioCapturerGetVoiceProcessingComponents(m->capturer) != (uint32_t)m->voiceProcessing)
    ok &= JexAudioCapturerSetVoiceProcessingComponents(m->capturer, (uint32_t)m->voiceProcessing);
  if (JexAudioCapturerGetVoiceProcessingMode(m->capturer) != (uint32_t)m->voiceProcessingMode)
    ok &= JexAudioCapturerSetVoiceProcessingMode(m->capturer, (uint32_t)m->voiceProcessingMode);
  if (m->capturer->signalType != (uint32_t)m->signalType)
    ok &= JexAudioCapturerSetSignalType(m->capturer, (uint32_t)m->signalType);
  return ok;
}

// Whether something wants sound. Besides the two lists, a positive energyDemand counts while the
// microphone is selected, so a level display can keep it running with no speaker attached. The
// caller holds listLock.
bool HasSinks(ZelkaLocalMicrophone* m) {
  return m->localSpeakerStreams != nullptr || m->remoteSpeakerStreams != nullptr ||
         (m->energyDemand.load() != 0 && m->selected.load());
}

void MicrophoneSetRemotePaused(ZelkaLocalMicrophone* m, bool paused) {
  (void)m;
  (void)paused;  // remote streams pause themselves with their speaker
}

void MicrophoneDeleter(void* object, JexAllocator*) {
  ZelkaLocalMicrophoneImplDestruct(static_cast<ZelkaLocalMicrophone*>(object));
}

// The allocator is fetched first because it is stored in the object whose life ends on the next
// line. Members that need their own destruct calls must be gone before this runs.
void MicrophoneFree(ZelkaLocalMicrophone* m) {
  JexAllocator* a = m->allocator;
  m->~ZelkaLocalMicrophone();
  JexAllocatorDeallocate(a, m, sizeof *m);
}

// Clears the pairing's record (the lock).
void ForgetPairing(ZelkaLocalMicrophone* m) {
  // The weak pointer is constructed anew after the destruct, because
  // ZelkaLocalMicrophoneImplDestruct destructs it in either case. The capturer is not told here;
  // the callers deal with the registered device first.
  m->paired = m->echoCancellation = false;
  JexWeakVoidPtrDestruct(&m->pairedSpeaker);
  JexWeakVoidPtrConstructDefault(&m->pairedSpeaker);
  m->pairedSpeakerObject = nullptr;
  m->pairedDevice = nullptr;
}

// Unpairs the paired speaker on both sides, under the speaker's lock and
// then the microphone's; true when there was a pairing.
bool UnpairBothSides(ZelkaLocalMicrophone* m, const JexSharedVoidPtr* microphone) {
  JexSharedVoidPtr old;
  bool paired, found = false;
  const void* object;
  {
    // Only a snapshot is taken under the microphone's lock. The speaker's lock comes first in the
    // order, so this one must be released before ZelkaLocalSpeakerLock is called.
    MicrophoneHold hold(&m->lock);
    paired = m->paired;
    object = m->pairedSpeakerObject;
    found = paired && JexSharedVoidPtrConstructFromWeakPtr(&old, &m->pairedSpeaker) != nullptr;
  }
  if (!found) {
    // A speaker that is going: its device is no longer the reference.
    if (paired) ZelkaLocalMicrophoneForgetSpeaker_(microphone, object);
    return paired;
  }
  auto* s = static_cast<ZelkaLocalSpeaker*>(JexSharedVoidPtrGet(&old));
  // ZelkaLocalMicrophonePairLocalSpeaker takes this lock again on the same thread, so it has to be
  // re-entrant. Held across both calls, it hides the moment when only one side is unpaired.
  ZelkaLocalSpeakerLock(s);
  ZelkaLocalMicrophonePairLocalSpeaker(microphone, &old, false);
  ZelkaLocalSpeakerForgetMicrophone_(s, m);
  ZelkaLocalSpeakerUnlock(s);
  // The last reference may be this one: the speaker's destruction takes
  // this microphone's lock, which is not held here.
  JexSharedVoidPtrDestruct(&old);
  return true;
}

}  // namespace

void ZelkaLocalMicrophoneSetSinkOps(const ZelkaVirtualAudioSinkOps* ops) {
  gMicrophoneSinkOps.store(ops, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// Construction

ZelkaLocalMicrophone* ZelkaLocalMicrophoneGet(const JexSharedVoidPtr* handle, const char* api) {
  // The deleter passed along is the one ZelkaLocalMicrophoneConstruct gives to the handles it
  // makes. A null result means refusal, and the operations below then return their neutral value.
  return static_cast<ZelkaLocalMicrophone*>(
      ZelkaApiHandleObject_(handle, &MicrophoneDeleter, api, "local microphone"));
}

// On failure the handle is left empty and null is returned. On success the capturer's present
// settings have become the microphone's starting values. The microphone stores the capturer but
// does not free it, so the capturer has to outlive it.
JexSharedVoidPtr* ZelkaLocalMicrophoneConstruct(JexSharedVoidPtr* handle,
                                                const JexSharedVoidPtr* endpoint,
                                                JexAudioCapturer* capturer,
                                                JexAllocator* allocator) {
  ZelkaLocalMicrophoneRegister_();
  JexSharedVoidPtrConstructDefault(handle);
  if (capturer == nullptr) {
    JEX_LOG_ERROR(ZelkaLocalMicrophoneLogCategory_(), "A local microphone needs a capturer");
    return nullptr;
  }
  void* storage = JexAllocatorAllocate(allocator, sizeof(ZelkaLocalMicrophone));
  if (storage == nullptr) return nullptr;
  auto* m = new (storage) ZelkaLocalMicrophone();
  m->head.constructed = 0;
  m->head.userData = nullptr;
  JexWeakVoidPtrConstructDefault(&m->head.weakSelf);
  m->allocator = allocator;
  m->capturer = capturer;
  JexMediaFormat code = JexAudioCapturerGetFormat(capturer);
  m->format = {code, JexAudioCapturerGetSampleRate(capturer),
               JexAudioCapturerGetNumChannels(capturer), 16u, 20.0};
  char text[8];
  if (strcmp(JexMediaFormatGetCStr(&code, text), "fl32") == 0) m->format.bitsPerSample = 32;
  m->enabled.store(true);
  m->voiceProcessing = JexAudioCapturerGetVoiceProcessingComponents(capturer);
  m->voiceProcessingMode = (int32_t)JexAudioCapturerGetVoiceProcessingMode(capturer);
  m->signalType = (int32_t)capturer->signalType;
  // -1 means that no value is known: for userVolume that none was set through this class, for
  // systemVolume that the capturer gave none. ZelkaLocalMicrophoneResetVolume relies on both.
  m->userVolume = m->systemVolume = -1;
  m->minMicrophoneVolume = 50;
  uint32_t volume = 0;
  if (JexAudioCapturerHasVolumeControl(capturer) && JexAudioCapturerGetVolume(capturer, &volume))
    m->systemVolume = (int32_t)volume;
  m->userBoost = m->systemBoost = ZELKA_LOCALMICROPHONE_NO_BOOST;
  m->maxBoostLevel = 12.0f;
  float boost = 0;
  if (JexAudioCapturerGetBoost(capturer, &boost)) m->systemBoost = boost;
  m->remoteSpeakerStreams = m->localSpeakerStreams = nullptr;
  JexWeakVoidPtrConstructDefault(&m->pairedSpeaker);
  // Held weakly, so the microphone does not keep its endpoint alive. Without an endpoint an empty
  // weak pointer is built, since the destruct calls expect a constructed one.
  if (endpoint != nullptr && !JexSharedPtrIsNull(endpoint))
    JexWeakVoidPtrConstructFromShared(&m->endpoint, endpoint);
  else
    JexWeakVoidPtrConstructDefault(&m->endpoint);
  // Counts the members that were made, in order, as && stops at the first failure. If the id
  // fails, built is 2, and the switch below destructs name and then type by falling through.
  int built = 0;
  bool ok = JexStringConstructCStr(&m->type, JexAudioCapturerGetType(capturer), allocator) &&
            ++built && JexStringConstructCStr(&m->name, JexAudioCapturerGetName(capturer), allocator) &&
            ++built && JexStringConstructCStr(&m->id, JexAudioCapturerGetId(capturer), allocator) &&
            ++built && JexCriticalSectionConstruct(&m->lock) != nullptr && ++built &&
            JexCriticalSectionConstruct(&m->listLock) != nullptr && ++built;
  if (ok && JexSharedVoidPtrConstruct(handle, m, allocator, &MicrophoneDeleter) != nullptr) {
    ZelkaLocalMicrophoneImplConstructAfterSharedPtr(m, handle);
    return handle;
  }
  // When all five members were made and only the shared pointer failed, built is 5 and all of them
  // go.
  switch (built) {
    case 5: JexCriticalSectionDestruct(&m->listLock); [[fallthrough]];
    case 4: JexCriticalSectionDestruct(&m->lock); [[fallthrough]];
    case 3: JexStringDestruct(&m->id); [[fallthrough]];
    case 2: JexStringDestruct(&m->name); [[fallthrough]];
    case 1: JexStringDestruct(&m->type); [[fallthrough]];
    default: break;
  }
  JexWeakVoidPtrDestruct(&m->endpoint);
  JexWeakVoidPtrDestruct(&m->pairedSpeaker);
  JexWeakVoidPtrDestruct(&m->head.weakSelf);
  MicrophoneFree(m);
  return nullptr;
}

ZelkaLocalMicrophone* ZelkaLocalMicrophoneImplConstructAfterSharedPtr(
    ZelkaLocalMicrophone* m, const JexSharedVoidPtr* self) {
  // weakSelf can be filled only now, because it needs the shared handle that owns the object.
  // Posted requests such as ZelkaLocalMicrophoneRequestReconfigure depend on it.
  ZelkaApiObjectStoreSelf_(&m->head, self);
  m->lastState.store(ZELKA_DEVICESTATE_Stopped);
  // The count starts at 1, so a selected microphone runs for its level until
  // ZelkaLocalMicrophoneSetEnergyDemand is called with false.
  m->energyDemand.store(1);
  m->head.constructed = 1;
  JEX_LOG_INFO(ZelkaLocalMicrophoneLogCategory_(), "%s", MicrophoneText(&m->name));
  return m;
}

// Runs from the deleter when the last shared reference goes, so no strong handle can be made any
// more. The order matters: capture and delivery end first, then the sinks, then the pairing, and
// the locks go only after the code that takes them.
void ZelkaLocalMicrophoneImplDestruct(ZelkaLocalMicrophone* m) {
  JEX_LOG_INFO(ZelkaLocalMicrophoneLogCategory_(), "%s", MicrophoneText(&m->name));
  m->head.constructed = 0;
  bool queueMade = false, threadMade = false;
  {
    MicrophoneHold hold(&m->lock);
    if (m->started.load()) StopCapture(m, &queueMade, &threadMade);
    m->enabled.store(false);
  }
  TearDownDelivery(m, queueMade, threadMade);
  ZelkaVirtualAudioSink *local, *remote;
  {
    MicrophoneHold hold(&m->listLock);
    // Detached under listLock and freed after it, so the sinks' release calls run with no lock of
    // the microphone held.
    local = m->localSpeakerStreams;
    remote = m->remoteSpeakerStreams;
    m->localSpeakerStreams = m->remoteSpeakerStreams = nullptr;
  }
  MicrophoneFreeSinks(m, local);
  MicrophoneFreeSinks(m, remote);
  if (m->paired) {
    // The speaker's weak reference no longer leads to this microphone: it
    // is told which microphone goes.
    JexSharedVoidPtr speaker;
    // If the speaker still exists, its lock is held while the capturer lets go of the device and
    // the speaker's side is cleared. If it is gone, only the capturer has to be told.
    if (JexSharedVoidPtrConstructFromWeakPtr(&speaker, &m->pairedSpeaker) != nullptr) {
      auto* s = static_cast<ZelkaLocalSpeaker*>(JexSharedVoidPtrGet(&speaker));
      ZelkaLocalSpeakerLock(s);
      if (m->pairedDevice != nullptr)
        JexAudioCapturerUnregisterPlaybackDevice(m->capturer, m->pairedDevice);
      ZelkaLocalSpeakerForgetMicrophone_(s, m);
      ZelkaLocalSpeakerUnlock(s);
      JexSharedVoidPtrDestruct(&speaker);
    } else if (m->pairedDevice != nullptr) {
      JexAudioCapturerUnregisterPlaybackDevice(m->capturer, m->pairedDevice);
    }
    m->paired = m->echoCancellation = false;
    m->pairedDevice = nullptr;
    m->pairedSpeakerObject = nullptr;
  }
  if (m->debugDialog != nullptr) {
    JexAudioDebugDialogDestruct(m->debugDialog);
    JexAllocatorDeallocate(m->allocator, m->debugDialog, sizeof(JexAudioDebugDialog));
    m->debugDialog = nullptr;
  }
  JexCriticalSectionDestruct(&m->listLock);
  JexCriticalSectionDestruct(&m->lock);
  JexStringDestruct(&m->id);
  JexStringDestruct(&m->name);
  JexStringDestruct(&m->type);
  JexWeakVoidPtrDestruct(&m->pairedSpeaker);
  JexWeakVoidPtrDestruct(&m->endpoint);
  JexWeakVoidPtrDestruct(&m->head.weakSelf);
  MicrophoneFree(m);
}

// The returned pointer is the microphone's own text, valid while the microphone lives; an invalid
// handle gives an empty string, never null. The same holds for the id and type below.
const char* ZelkaLocalMicrophoneGetName(const JexSharedVoidPtr* microphone) {
  ZelkaLocalMicrophone* m = ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophoneGetName");
  return m != nullptr ? MicrophoneText(&m->name) : "";
}
const char* ZelkaLocalMicrophoneGetId(const JexSharedVoidPtr* microphone) {
  ZelkaLocalMicrophone* m = ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophoneGetId");
  return m != nullptr ? MicrophoneText(&m->id) : "";
}
const char* ZelkaLocalMicrophoneGetType(const JexSharedVoidPtr* microphone) {
  ZelkaLocalMicrophone* m = ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophoneGetType");
  return m != nullptr ? MicrophoneText(&m->type) : "";
}

// ---------------------------------------------------------------------------
// Sinks

namespace {

// Common part of both add operations: a sink node is allocated, its stream is built by the
// registered table, and the node goes to the front of its list. The capturer is not started here
// but by the reconfiguration requested at the end.
bool AddToSpeaker(const JexSharedVoidPtr* handle, const JexSharedVoidPtr* speaker, bool remote) {
  const char* api = remote ? "ZelkaLocalMicrophoneAddToRemoteSpeaker"
                           : "ZelkaLocalMicrophoneAddToLocalSpeaker";
  ZelkaLocalMicrophone* m = ZelkaLocalMicrophoneGet(handle, api);
  if (m == nullptr || !ZelkaApiCheckArgument_(speaker, api, "speaker")) return false;
  const ZelkaVirtualAudioSinkOps* ops = gMicrophoneSinkOps.load(std::memory_order_acquire);
  if (ops == nullptr) {
    JEX_LOG_ERROR(ZelkaLocalMicrophoneLogCategory_(), "%s: no speaker streams can be made", api);
    return false;
  }
  const void* object = ops->speakerObject(speaker);
  if (object == nullptr) return false;
  // The signal type is the capturer's, read under the lock before the list
  // lock is taken (the two are never nested the other way); one set while a
  // reconfiguration is pending is the wanted one and stays.
  bool unprocessed = false;
  if (remote) {
    MicrophoneHold hold(&m->lock);
    if (m->enabled.load() && !m->forceReconfigure.load())
      m->signalType = (int32_t)m->capturer->signalType;
    unprocessed = m->signalType == 1;
  }
  bool wasEmpty;
  {
    MicrophoneHold hold(&m->listLock);
    ZelkaVirtualAudioSink** list = remote ? &m->remoteSpeakerStreams : &m->localSpeakerStreams;
    // Speakers are told apart by the address of their object. Each may be in a list once, so a
    // second add to the same list gives false; the other list is not searched.
    for (ZelkaVirtualAudioSink* k = *list; k != nullptr; k = k->next)
      if (k->speaker == object) return false;
    JEX_LOG_INFO(ZelkaLocalMicrophoneLogCategory_(),
                 remote ? "Add %s local microphone to %s remote speaker."
                        : "Add %s local microphone to %s local speaker.",
                 MicrophoneText(&m->name), ops->speakerName(speaker));
    auto* sink = static_cast<ZelkaVirtualAudioSink*>(
        JexAllocatorAllocate(m->allocator, sizeof(ZelkaVirtualAudioSink)));
    if (sink == nullptr) return false;
    *sink = ZelkaVirtualAudioSink{};
    sink->speaker = object;
    bool made;
    if (remote) {
      ZelkaVirtualAudioRemoteStreamParameters p{&m->name, m->format, unprocessed,
                                                m->audioContentShare.load()};
      made = ops->makeRemoteStream(handle, speaker, &p, sink);
    } else {
      made = ops->makeLocalStream(handle, speaker, &m->format, sink);
    }
    // The node is not linked into a list yet, so after a failed stream only its memory has to be
    // given back.
    if (!made) {
      JexAllocatorDeallocate(m->allocator, sink, sizeof *sink);
      return false;
    }
    // Taken before the node is linked. Only the first sink of either kind can make the lists ask
    // for capture, so later ones skip the reconfiguration.
    wasEmpty = m->localSpeakerStreams == nullptr && m->remoteSpeakerStreams == nullptr;
    sink->next = *list;
    *list = sink;
  }
  if (wasEmpty) return ZelkaLocalMicrophoneRequestReconfigure(m);
  return true;
}

bool RemoveFromSpeaker(const JexSharedVoidPtr* handle, const JexSharedVoidPtr* speaker,
                       bool remote) {
  const char* api = remote ? "ZelkaLocalMicrophoneRemoveFromRemoteSpeaker"
                           : "ZelkaLocalMicrophoneRemoveFromLocalSpeaker";
  ZelkaLocalMicrophone* m = ZelkaLocalMicrophoneGet(handle, api);
  if (m == nullptr || !ZelkaApiCheckArgument_(speaker, api, "speaker")) return false;
  const ZelkaVirtualAudioSinkOps* ops = gMicrophoneSinkOps.load(std::memory_order_acquire);
  if (ops == nullptr) return false;
  const void* object = ops->speakerObject(speaker);
  ZelkaVirtualAudioSink* found = nullptr;
  bool empty;
  {
    MicrophoneHold hold(&m->listLock);
    // link points at the pointer that leads to the current node, the list head included, so
    // unlinking is one assignment and the first node needs no special case.
    ZelkaVirtualAudioSink** link = remote ? &m->remoteSpeakerStreams : &m->localSpeakerStreams;
    for (; *link != nullptr; link = &(*link)->next) {
      if ((*link)->speaker == object) {
        found = *link;
        *link = found->next;
        // Without this, MicrophoneFreeSinks would walk on and free the rest of the list as well.
        found->next = nullptr;
        break;
      }
    }
    empty = m->localSpeakerStreams == nullptr && m->remoteSpeakerStreams == nullptr;
    // Released under the list lock: the send thread never delivers to it
    // afterwards.
    if (found != nullptr) MicrophoneFreeSinks(m, found);
  }
  if (found == nullptr) return false;
  if (empty) return ZelkaLocalMicrophoneRequestReconfigure(m);
  return true;
}

}  // namespace

bool ZelkaLocalMicrophoneAddToLocalSpeaker(const JexSharedVoidPtr* microphone,
                                           const JexSharedVoidPtr* speaker) {
  return AddToSpeaker(microphone, speaker, false);
}
bool ZelkaLocalMicrophoneRemoveFromLocalSpeaker(const JexSharedVoidPtr* microphone,
                                                const JexSharedVoidPtr* speaker) {
  return RemoveFromSpeaker(microphone, speaker, false);
}
bool ZelkaLocalMicrophoneAddToRemoteSpeaker(const JexSharedVoidPtr* microphone,
                                            const JexSharedVoidPtr* speaker) {
  return AddToSpeaker(microphone, speaker, true);
}
bool ZelkaLocalMicrophoneRemoveFromRemoteSpeaker(const JexSharedVoidPtr* microphone,
                                                 const JexSharedVoidPtr* speaker) {
  return RemoveFromSpeaker(microphone, speaker, true);
}

// ---------------------------------------------------------------------------
// Capture control

bool ZelkaLocalMicrophoneRequestReconfigure(ZelkaLocalMicrophone* m) {
  // Only posts: the result is that of the posting and says nothing about whether the capturer
  // runs. ZelkaLocalMicrophoneReconfigure decides by the state it finds when it runs, so several
  // requests in a row end in the same state as one.
  return ZelkaDeviceEndpoints_()->virtualSourcePostOnEndpoint(
      &m->endpoint, &m->head.weakSelf, &ZelkaLocalMicrophoneReconfigure, m->allocator, 0);
}

// Brings the capturer in line with what is wanted. Needed and stopped: start. Needed with
// forceReconfigure: restart. Needed and running: at most report Resumed. Not needed and running:
// stop, or report a pause. next stays -1 when there is nothing to tell.
void ZelkaLocalMicrophoneReconfigure(JexProperties* properties) {
  JexSharedVoidPtr* handle = JexPropertiesGetSharedVoidPtr(properties, "pointer");
  if (handle == nullptr || JexSharedPtrIsNull(handle)) {
    JEX_LOG_WARNING(ZelkaLocalMicrophoneLogCategory_(), "ZelkaLocalMicrophone is invalid");
    return;
  }
  auto* m = static_cast<ZelkaLocalMicrophone*>(JexSharedVoidPtrGet(handle));
  bool hasSinks;
  {
    MicrophoneHold hold(&m->listLock);
    // Answered under listLock alone, before lock is taken. The lists may change in between, but a
    // first sink added or a last one removed posts its own request, so a later run corrects the
    // outcome.
    hasSinks = HasSinks(m);
  }
  int32_t next = -1;
  bool queueMade = false, threadMade = false;
  {
    MicrophoneHold hold(&m->lock);
    bool paused = m->paused.load();
    bool shouldRun = hasSinks && !paused;
    if (!m->enabled.load()) {
      // A removed device reports nothing.
    } else if (shouldRun && !m->started.load()) {
      next = ZELKA_DEVICESTATE_Started;
      // Started is assumed first and replaced on failure. started stays false then, so a later
      // request tries again.
      if (!StartMicrophone(m)) {
        JEX_LOG_ERROR(ZelkaLocalMicrophoneLogCategory_(), "Failed to start local microphone %s.",
                      MicrophoneText(&m->name));
        next = ZELKA_DEVICESTATE_ConfigureError;
      }
    } else if (shouldRun && m->forceReconfigure.load()) {
      StopCapture(m, &queueMade, &threadMade);
      bool ok = ApplySettings(m);
      // The old send thread must be gone before a new one starts; it
      // needs only the list lock, which nobody holds here.
      TearDownDelivery(m, queueMade, threadMade);
      // Already torn down. Without this, the call after the lock would tear down the pieces of the
      // old capture a second time.
      queueMade = threadMade = false;
      // StartMicrophone stands left of && so that it runs even when a setting was refused: the
      // microphone comes back without that setting rather than staying silent.
      ok = StartMicrophone(m) && ok;
      // The report after a forced restart: Resumed if it ended an interruption, otherwise
      // ConfigureSuccess. After a failure, ConfigureError means that the capturer runs without a
      // wanted setting, and Stopped that it does not run at all.
      next = ok ? (m->interrupted.load() ? ZELKA_DEVICESTATE_Resumed
                                         : ZELKA_DEVICESTATE_ConfigureSuccess)
                : (m->started.load() ? ZELKA_DEVICESTATE_ConfigureError
                                     : ZELKA_DEVICESTATE_Stopped);
      m->forceReconfigure.store(false);
      m->interrupted.store(false);
      JEX_LOG_INFO(ZelkaLocalMicrophoneLogCategory_(), "%s force reconfigure is done.",
                   MicrophoneText(&m->name));
    } else if (shouldRun) {
      if (m->lastState.load() == ZELKA_DEVICESTATE_Paused) next = ZELKA_DEVICESTATE_Resumed;
    } else if (m->started.load()) {
      // Muting with sinks present keeps the capturer running: ZelkaLocalMicrophoneAddAudioFrame
      // drops the frames while paused is set, so an ordinary resume needs no restart.
      if (paused && hasSinks) {
        next = ZELKA_DEVICESTATE_Paused;
        JEX_LOG_INFO(ZelkaLocalMicrophoneLogCategory_(), "%s Paused on mute",
                     MicrophoneText(&m->name));
      } else {
        StopCapture(m, &queueMade, &threadMade);
        next = ZELKA_DEVICESTATE_Stopped;
        JEX_LOG_INFO(ZelkaLocalMicrophoneLogCategory_(), "%s Stopped", MicrophoneText(&m->name));
      }
    }
  }
  // The send thread is joined after the lock is released.
  TearDownDelivery(m, queueMade, threadMade);
  // exchange filters repeats: a state equal to the last one is not sent again. The notification
  // runs with neither of the microphone's locks held.
  if (next >= 0 && m->lastState.exchange(next) != next)
    ZelkaDeviceEndpoints_()->localMicrophoneNotifyStateUpdate(m, next);
}

// Returns false if nothing changes, so a second pause in a row gives false. A resume during an
// interruption counts as a change even when the microphone was not paused, because it brings the
// capturer back.
bool ZelkaLocalMicrophonePause_(const JexSharedVoidPtr* microphone, bool pause) {
  ZelkaLocalMicrophone* m = ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophonePause");
  if (m == nullptr) return false;
  bool changed = false;
  {
    MicrophoneHold hold(&m->lock);
    bool interrupted = m->interrupted.load();
    if (pause != m->paused.load() || (!pause && interrupted)) {
      JEX_LOG_INFO(
          ZelkaLocalMicrophoneLogCategory_(), "%s microphone, previous state %s, isInterrupted: %d",
          pause ? "Pause" : "Resume", m->paused.load() ? "paused" : "resumed", (int)interrupted);
      m->paused.store(pause);
      // After an interruption the capturer is restarted, not just unmuted; without one, resuming
      // only lets the frames through again.
      if (!pause) m->forceReconfigure.store(interrupted);
      changed = true;
    }
  }
  if (!changed) return false;
  MicrophoneSetRemotePaused(m, pause);
  return ZelkaLocalMicrophoneRequestReconfigure(m);
}

bool ZelkaLocalMicrophonePause(const JexSharedVoidPtr* microphone) {
  return ZelkaLocalMicrophonePause_(microphone, true);
}
bool ZelkaLocalMicrophoneResume(const JexSharedVoidPtr* microphone) {
  return ZelkaLocalMicrophonePause_(microphone, false);
}
bool ZelkaLocalMicrophoneIsPaused(const JexSharedVoidPtr* microphone) {
  ZelkaLocalMicrophone* m = ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophoneIsPaused");
  return m != nullptr && m->paused.load();
}

// Restarts at once on the caller's thread, unlike the posted reconfiguration; a microphone that is
// not running gives false. A forced reconfiguration that was pending is taken over: its settings
// are applied here and the flag is cleared.
bool ZelkaLocalMicrophoneRestart(const JexSharedVoidPtr* microphone) {
  ZelkaLocalMicrophone* m = ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophoneRestart");
  if (m == nullptr) return false;
  bool ok = false, report = false;
  {
    // Under the lock: the executor may start or stop the same capturer.
    MicrophoneHold hold(&m->lock);
    if (!m->started.load()) return false;
    bool queueMade = false, threadMade = false;
    StopCapture(m, &queueMade, &threadMade);
    ok = ApplySettings(m);
    // StartMicrophone builds the new queue and thread in the same fields of the microphone, so the
    // old ones must be joined and destructed before it is called.
    TearDownDelivery(m, queueMade, threadMade);
    ok = StartMicrophone(m) && ok;
    report = !m->forceReconfigure.exchange(false);
  }
  if (report) {
    int32_t state = ok ? ZELKA_DEVICESTATE_ConfigureSuccess : ZELKA_DEVICESTATE_ConfigureError;
    m->lastState.store(state);
    ZelkaDeviceEndpoints_()->localMicrophoneNotifyStateUpdate(m, state);
  }
  return ok;
}

// Counts the users of the sound level. Only the steps from 0 to 1 and from 1 to 0 can change
// whether the capturer is needed for it, so only these ask for a reconfiguration.
void ZelkaLocalMicrophoneSetEnergyDemand(const JexSharedVoidPtr* microphone, bool on) {
  ZelkaLocalMicrophone* m =
      ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophoneSetEnergyDemand");
  if (m == nullptr) return;
  bool crossed;
  if (on) {
    crossed = m->energyDemand.fetch_add(1) == 0;
  } else {
    int32_t v = m->energyDemand.load();
    // Counts down without going below 0; a failed exchange reloads v and tries again. On success v
    // keeps the value before the step: from 1 it is 1, which is a crossing, and from 2 it is 2. At
    // 0 the loop is not entered.
    while (v > 0 && !m->energyDemand.compare_exchange_weak(v, v - 1)) {
    }
    crossed = v == 1;
  }
  if (crossed && m->enabled.load() && m->selected.load()) ZelkaLocalMicrophoneRequestReconfigure(m);
}

void ZelkaLocalMicrophoneSetSelected(const JexSharedVoidPtr* microphone, bool selected) {
  ZelkaLocalMicrophone* m = ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophoneSetSelected");
  // Only stores the flag. HasSinks reads it at the next reconfiguration, which this call does not
  // request.
  if (m != nullptr) m->selected.store(selected);
}

bool ZelkaLocalMicrophoneIsInterrupted(const JexSharedVoidPtr* microphone) {
  ZelkaLocalMicrophone* m =
      ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophoneIsInterrupted");
  return m != nullptr && m->interrupted.load();
}

void ZelkaLocalMicrophoneOnInterrupt_(ZelkaLocalMicrophone* m, bool resumed) {
  JEX_LOG_INFO(ZelkaLocalMicrophoneLogCategory_(), "Audio cupturer device was %s",
               resumed ? "resumed" : "interrupted");
  // The token carries the kind of event: 1 for an interruption, 2 for its end.
  // ZelkaLocalMicrophoneHandleInterruption reads it back.
  ZelkaDeviceEndpoints_()->virtualSourcePostOnEndpoint(&m->endpoint, &m->head.weakSelf,
                                                       &ZelkaLocalMicrophoneHandleInterruption,
                                                       m->allocator, resumed ? 2 : 1);
}

void ZelkaLocalMicrophoneHandleInterruption(JexProperties* properties) {
  JexSharedVoidPtr* handle = JexPropertiesGetSharedVoidPtr(properties, "pointer");
  if (handle == nullptr || JexSharedPtrIsNull(handle)) {
    JEX_LOG_WARNING(ZelkaLocalMicrophoneLogCategory_(), "ZelkaLocalMicrophone is invalid");
    return;
  }
  auto* m = static_cast<ZelkaLocalMicrophone*>(JexSharedVoidPtrGet(handle));
  const uint64_t* token = JexPropertiesGetUint64(properties, "token");
  // A missing token counts as the end of an interruption.
  bool interrupted = token != nullptr && *token == 1;
  {
    MicrophoneHold hold(&m->lock);
    m->interrupted.store(interrupted);
  }
  // While the microphone is paused only the flag is recorded. ZelkaLocalMicrophonePause_ looks at
  // it on resume and then forces a restart.
  if (m->paused.load()) return;
  MicrophoneSetRemotePaused(m, interrupted);
  int32_t state = interrupted ? ZELKA_DEVICESTATE_Paused : ZELKA_DEVICESTATE_Resumed;
  // Stored without a comparison, so unlike in ZelkaLocalMicrophoneReconfigure the notification
  // goes out even if the state repeats.
  m->lastState.store(state);
  ZelkaDeviceEndpoints_()->localMicrophoneNotifyStateUpdate(m, state);
}

bool ZelkaLocalMicrophoneHoldsCapturer(const JexSharedVoidPtr* microphone,
                                       const JexAudioCapturer* capturer) {
  ZelkaLocalMicrophone* m =
      ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophoneHoldsCapturer");
  return m != nullptr && m->enabled.load() && m->capturer == capturer;
}

bool ZelkaLocalMicrophoneDisableIfAudioCapturer(const JexSharedVoidPtr* microphone,
                                                const JexAudioCapturer* capturer) {
  ZelkaLocalMicrophone* m =
      ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophoneDisableIfAudioCapturer");
  if (m == nullptr || m->capturer != capturer) return false;
  return ZelkaLocalMicrophoneDisable(microphone);
}

bool ZelkaLocalMicrophoneDisable(const JexSharedVoidPtr* microphone) {
  ZelkaLocalMicrophone* m = ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophoneDisable");
  if (m == nullptr || !m->enabled.load()) return false;
  JEX_LOG_INFO(ZelkaLocalMicrophoneLogCategory_(), "%s", MicrophoneText(&m->name));
  // Before enabled is cleared: ZelkaLocalMicrophonePairLocalSpeaker unregisters the playback
  // device only while the microphone is enabled, so in the other order the capturer would keep it.
  UnpairBothSides(m, microphone);
  {
    // Once cleared under the lock, no reconfiguration starts it again.
    MicrophoneHold hold(&m->lock);
    m->enabled.store(false);
  }
  ZelkaLocalMicrophoneStop(m);
  return true;
}

bool ZelkaLocalMicrophoneStop(ZelkaLocalMicrophone* m) {
  bool queueMade = false, threadMade = false, stopped = false;
  {
    MicrophoneHold hold(&m->lock);
    if (m->started.load()) {
      StopCapture(m, &queueMade, &threadMade);
      stopped = true;
    }
  }
  TearDownDelivery(m, queueMade, threadMade);
  return stopped;
}

// ---------------------------------------------------------------------------
// Frame path

void ZelkaLocalMicrophoneCallbackFromJexAudioCapturer(JexAudioCapturer*, JexAudioFrame* frame,
                                                      void* data) {
  // Runs for each captured frame. It only takes a reference and queues it, so slow sinks hold up
  // the send thread and not the capture.
  auto* m = static_cast<ZelkaLocalMicrophone*>(data);
  auto* q = static_cast<QueuedFrame*>(JexAllocatorAllocate(m->allocator, sizeof(QueuedFrame)));
  if (q == nullptr) return;
  if (JexAudioFrameConstructCopy(&q->frame, frame) == nullptr) {
    JexAllocatorDeallocate(m->allocator, q, sizeof *q);
    return;
  }
  // Only while a capture runs is there a queue; the capturer is stopped
  // before the queue goes. A full queue (the send thread starved) gives up
  // its oldest frame, so that what is sent stays within the queue's 200 ms
  // of the microphone; the line comes at most once a second.
  void* replaced = nullptr;
  // A refused push leaves q with this function, which counts it as dropped and frees it. An
  // accepted push may hand back the oldest entry, which then has to be freed here too.
  if (!JexQueuePushReplacingOldest(&m->frameQueue, q, &replaced)) {
    m->framesDropped.fetch_add(1);
    FreeQueued(m, q);
    return;
  }
  if (replaced == nullptr) return;
  FreeQueued(m, static_cast<QueuedFrame*>(replaced));
  m->framesDropped.fetch_add(1);
  const int64_t now = JexTimeGetCurrentMonotonicTime();
  // 0 means that no line was written yet. For example, a drop at 5.0 s is logged, those at 5.3 and
  // 5.8 s only raise dropsUnlogged, and one at 6.1 s is logged again and reports 2 more.
  int64_t last = m->dropLoggedAt.load(std::memory_order_relaxed);
  // The exchange lets only one of several competing threads write the line; the loser is counted
  // instead. A clock value of 0 is stored as 1, to keep 0 free for its special meaning.
  if ((last != 0 && now - last < JEX_TIME_NANOSECONDS_PER_SECOND) ||
      !m->dropLoggedAt.compare_exchange_strong(last, now != 0 ? now : 1)) {
    m->dropsUnlogged.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  JEX_LOG_WARNING(ZelkaLocalMicrophoneLogCategory_(),
                  "Dropped the oldest captured frame because the queue is full (%u more since the "
                  "last line)",
                  (unsigned)m->dropsUnlogged.exchange(0, std::memory_order_relaxed));
}

// Ends only on StoppedAndEmpty, not on Stopped: entries that come out with Stopped are freed
// undelivered, so a join does not have to wait for slow sinks to take the whole backlog.
void* ZelkaLocalMicrophoneSendFramesThread(JexThread*, void* data) {
  auto* m = static_cast<ZelkaLocalMicrophone*>(data);
  for (;;) {
    void* item = nullptr;
    JexQueueStatus status = JexQueuePop(&m->frameQueue, &item);
    if (status == JEX_QUEUESTATUS_StoppedAndEmpty) break;
    auto* q = static_cast<QueuedFrame*>(item);
    if (q == nullptr) continue;
    if (status == JEX_QUEUESTATUS_Ok) ZelkaLocalMicrophoneAddAudioFrame(m, &q->frame);
    FreeQueued(m, q);
    if (status == JEX_QUEUESTATUS_Stopped) continue;
  }
  return nullptr;
}

// Delivers a frame to the remote sinks, then to the local ones, and posts its energy. False means
// that it was dropped because the microphone is paused or not started; true that it went through,
// even if there was no sink at all.
bool ZelkaLocalMicrophoneAddAudioFrame(ZelkaLocalMicrophone* m, JexAudioFrame* frame) {
  int64_t durationMs = JexAudioFrameGetDuration(frame) / 1000000;
  if (m->paused.load() || !m->started.load()) return false;
  JexTime t0 = JexTimeGetCurrentMonotonicTime();
  {
    // listLock is held while the sinks deliver, so none of them can be released on the way. It is
    // let go between the two lists, which gives a waiting add or remove a chance.
    MicrophoneHold hold(&m->listLock);
    for (ZelkaVirtualAudioSink* k = m->remoteSpeakerStreams; k != nullptr; k = k->next)
      k->deliver(k->stream, frame);
  }
  JexTime t1 = JexTimeGetCurrentMonotonicTime();
  // A frame has to be passed on in less time than it lasts, or the queue fills up. With 20 ms
  // frames a delivery of 25 ms is reported, while 20.9 ms is cut to 20 and is not.
  if ((t1 - t0) / 1000000 > durationMs)
    JEX_LOG_WARNING(ZelkaLocalMicrophoneLogCategory_(), "Sending to remote took %lldmsecs",
                    (long long)((t1 - t0) / 1000000));
  {
    MicrophoneHold hold(&m->listLock);
    for (ZelkaVirtualAudioSink* k = m->localSpeakerStreams; k != nullptr; k = k->next)
      k->deliver(k->stream, frame);
  }
  JexTime t2 = JexTimeGetCurrentMonotonicTime();
  if ((t2 - t1) / 1000000 > durationMs)
    JEX_LOG_WARNING(ZelkaLocalMicrophoneLogCategory_(), "Sending to loopback took %lldmsecs",
                    (long long)((t2 - t1) / 1000000));
  m->framesDelivered.fetch_add(1);
  // Paused during the delivery: the sinks have had the frame, but no level is posted for a muted
  // microphone.
  if (m->paused.load()) return true;
  ZelkaDeviceEndpoints_()->localMicrophonePostEnergy(m, JexAudioFrameGetEnergy(frame));
  JexTime t3 = JexTimeGetCurrentMonotonicTime();
  if (t3 - t2 >= 101000000)
    JEX_LOG_WARNING(ZelkaLocalMicrophoneLogCategory_(), "Drawing volume bar took %lldmsecs",
                    (long long)((t3 - t2) / 1000000));
  return true;
}

// ---------------------------------------------------------------------------
// Settings

void ZelkaLocalMicrophoneSetVolume(const JexSharedVoidPtr* microphone, int32_t volume) {
  ZelkaLocalMicrophone* m = ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophoneSetVolume");
  if (m == nullptr) return;
  MicrophoneHold hold(&m->lock);
  if (!m->enabled.load()) return;
  bool ok = volume >= 0 && volume <= 100 && JexAudioCapturerSetVolume(m->capturer, (uint32_t)volume);
  // Recorded only on success. From then on ZelkaLocalMicrophoneResetVolume leaves the volume
  // alone, as an explicit choice outranks the defaults.
  if (ok) m->userVolume = volume;
  JEX_LOG_INFO(ZelkaLocalMicrophoneLogCategory_(), "%s mic vol level to %d for %s",
               ok ? "Set" : "Fail to set", volume, MicrophoneText(&m->name));
}

// 0 also stands for an invalid handle, a disabled microphone or a failed read, so callers cannot
// tell these from a volume of 0.
int32_t ZelkaLocalMicrophoneGetVolume(const JexSharedVoidPtr* microphone) {
  ZelkaLocalMicrophone* m = ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophoneGetVolume");
  if (m == nullptr) return 0;
  MicrophoneHold hold(&m->lock);
  uint32_t volume = 0;
  if (!m->enabled.load() || !JexAudioCapturerGetVolume(m->capturer, &volume)) return 0;
  return (int32_t)volume;
}

bool ZelkaLocalMicrophoneSetBoost(const JexSharedVoidPtr* microphone, float boost) {
  ZelkaLocalMicrophone* m = ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophoneSetBoost");
  if (m == nullptr) return false;
  JEX_LOG_DEBUG(ZelkaLocalMicrophoneLogCategory_(), "Setting boost level to %f for %s", boost,
                MicrophoneText(&m->name));
  MicrophoneHold hold(&m->lock);
  if (!m->enabled.load()) return false;
  bool ok = JexAudioCapturerSetBoost(m->capturer, boost);
  // Plays the same part as userVolume: once it is set, ZelkaLocalMicrophoneResetBoost refuses.
  if (ok) m->userBoost = boost;
  JEX_LOG_INFO(ZelkaLocalMicrophoneLogCategory_(), "%s microphone boost level to %f",
               ok ? "Set" : "Fail to set", boost);
  return ok;
}

float ZelkaLocalMicrophoneGetBoost(const JexSharedVoidPtr* microphone) {
  ZelkaLocalMicrophone* m = ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophoneGetBoost");
  if (m == nullptr) return -1;
  JEX_LOG_DEBUG(ZelkaLocalMicrophoneLogCategory_(), "Getting boost level for %s",
                MicrophoneText(&m->name));
  MicrophoneHold hold(&m->lock);
  float boost = 0;
  if (!m->enabled.load() || !JexAudioCapturerGetBoost(m->capturer, &boost)) return -1;
  return boost;
}

bool ZelkaLocalMicrophoneSetMaxBoostLevel(const JexSharedVoidPtr* microphone, float level) {
  ZelkaLocalMicrophone* m =
      ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophoneSetMaxBoostLevel");
  if (m == nullptr) return false;
  JEX_LOG_DEBUG(ZelkaLocalMicrophoneLogCategory_(), "Setting max boost level to %f for %s", level,
                MicrophoneText(&m->name));
  MicrophoneHold hold(&m->lock);
  m->maxBoostLevel = level;
  return true;
}

bool ZelkaLocalMicrophoneSetMinMicrophoneVolume(const JexSharedVoidPtr* microphone,
                                                int32_t volume) {
  ZelkaLocalMicrophone* m =
      ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophoneSetMinMicrophoneVolume");
  if (m == nullptr) return false;
  JEX_LOG_DEBUG(ZelkaLocalMicrophoneLogCategory_(), "Setting min mic vol level to %d for %s",
                volume, MicrophoneText(&m->name));
  MicrophoneHold hold(&m->lock);
  m->minMicrophoneVolume = volume;
  return true;
}

// With app set, a quiet microphone is raised to minMicrophoneVolume; otherwise the level saved in
// systemVolume is put back. At a minimum of 50, a volume of 30 is saved and raised to 50, and a
// later system reset returns to 30. Once userVolume is set, both refuse.
bool ZelkaLocalMicrophoneResetVolume(const JexSharedVoidPtr* microphone, bool app) {
  ZelkaLocalMicrophone* m =
      ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophoneResetVolume");
  if (m == nullptr) return false;
  const char* word = app ? "app" : "system";
  JEX_LOG_DEBUG(ZelkaLocalMicrophoneLogCategory_(), "Attempt to reset mic vol to %s default for %s",
                word, MicrophoneText(&m->name));
  MicrophoneHold hold(&m->lock);
  bool usable = m->enabled.load();
  if (!usable || m->userVolume != -1) {
    JEX_LOG_INFO(ZelkaLocalMicrophoneLogCategory_(),
                 "Mic vol remains unchanged - isVirtual %s, uninitialized %s, userSetVol %s", "no",
                 usable ? "no" : "yes", m->userVolume != -1 ? "yes" : "no");
    return false;
  }
  uint32_t current = 0;
  if (!JexAudioCapturerGetVolume(m->capturer, &current)) return false;
  int32_t target;
  if (app) {
    // At exactly the minimum the default still applies (and saves it).
    if ((int32_t)current > m->minMicrophoneVolume) return true;
    m->systemVolume = (int32_t)current;
    target = m->minMicrophoneVolume;
  } else {
    if (m->systemVolume == (int32_t)current || m->systemVolume < 0) return true;
    target = m->systemVolume;
  }
  bool ok = JexAudioCapturerSetVolume(m->capturer, (uint32_t)target);
  JEX_LOG_INFO(ZelkaLocalMicrophoneLogCategory_(), "%s microphone volume level to %s default %d",
               ok ? "Reset" : "Fail to reset", word, target);
  return ok;
}

// Like ZelkaLocalMicrophoneResetVolume, but the app default is a ceiling here: with maxBoostLevel
// at 12, a boost of 20 is saved and lowered to 12, while 6 stays as it is.
bool ZelkaLocalMicrophoneResetBoost(const JexSharedVoidPtr* microphone, bool app) {
  ZelkaLocalMicrophone* m = ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophoneResetBoost");
  if (m == nullptr) return false;
  const char* word = app ? "app" : "system";
  JEX_LOG_DEBUG(ZelkaLocalMicrophoneLogCategory_(), "Resetting boost level to %s default for %s",
                word, MicrophoneText(&m->name));
  MicrophoneHold hold(&m->lock);
  if (!m->enabled.load() || m->userBoost != ZELKA_LOCALMICROPHONE_NO_BOOST) return false;
  float current = 0;
  if (!JexAudioCapturerGetBoost(m->capturer, &current)) return false;
  float target;
  if (app) {
    if (current < m->maxBoostLevel) return true;
    m->systemBoost = current;
    target = m->maxBoostLevel;
  } else {
    if (m->systemBoost == current || m->systemBoost == ZELKA_LOCALMICROPHONE_NO_BOOST) return true;
    target = m->systemBoost;
  }
  bool ok = JexAudioCapturerSetBoost(m->capturer, target);
  JEX_LOG_DEBUG(ZelkaLocalMicrophoneLogCategory_(), "%s microphone boost level to %s default %f",
                ok ? "Reset" : "Fail to reset", word, target);
  return ok;
}

namespace {

// Stores a wanted component set; applies it at once while stopped, else
// leaves it to a restart. Under the lock; *post asks for the reconfigure.
bool WantComponents(ZelkaLocalMicrophone* m, uint64_t set, int32_t mode, bool* post) {
  if (set == m->voiceProcessing && mode == m->voiceProcessingMode) return true;
  m->voiceProcessing = set;
  m->voiceProcessingMode = mode;
  // While the microphone runs, only the wanted values and the flag are stored; ApplySettings
  // brings them to the capturer between stop and start. The true here means accepted, not yet in
  // effect.
  if (m->started.load()) {
    m->forceReconfigure.store(true);
    *post = true;
    return true;
  }
  bool ok = JexAudioCapturerSetVoiceProcessingComponents(m->capturer, (uint32_t)set);
  // The call stands on the left so that the mode is written even if the component set was refused.
  ok = JexAudioCapturerSetVoiceProcessingMode(m->capturer, (uint32_t)mode) && ok;
  return ok;
}

}  // namespace

bool ZelkaLocalMicrophoneSetAutoGain(const JexSharedVoidPtr* microphone, bool on) {
  ZelkaLocalMicrophone* m = ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophoneSetAutoGain");
  if (m == nullptr) return false;
  bool post = false, ok;
  {
    MicrophoneHold hold(&m->lock);
    if (!m->enabled.load()) return false;
    uint64_t set = JexAudioCapturerGetVoiceProcessingComponents(m->capturer);
    set = on ? (set | JEX_AUDIOCAPTURER_AUTOGAIN) : (set & ~(uint64_t)JEX_AUDIOCAPTURER_AUTOGAIN);
    ok = WantComponents(m, set, m->voiceProcessingMode, &post);
  }
  // Posted after the lock is released. The result is that of the request if one is needed,
  // otherwise that of the direct write.
  return post ? ZelkaLocalMicrophoneRequestReconfigure(m) : ok;
}

bool ZelkaLocalMicrophoneGetAutoGain(const JexSharedVoidPtr* microphone) {
  ZelkaLocalMicrophone* m = ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophoneGetAutoGain");
  if (m == nullptr) return false;
  MicrophoneHold hold(&m->lock);
  if (!m->enabled.load()) return false;
  m->voiceProcessing = JexAudioCapturerGetVoiceProcessingComponents(m->capturer);
  return (m->voiceProcessing & JEX_AUDIOCAPTURER_AUTOGAIN) != 0;
}

// mode has this call's own numbering: 2 asks for the platform's voice processing and becomes 1 for
// the capturer, while 0 and 1 both become 0. Numbers outside 0 to 2 only get a warning and keep
// the capturer's mode; on is still applied.
bool ZelkaLocalMicrophoneSetVoiceProcessing(const JexSharedVoidPtr* microphone, bool on,
                                            int32_t mode) {
  ZelkaLocalMicrophone* m =
      ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophoneSetVoiceProcessing");
  if (m == nullptr) return false;
  bool post = false, ok;
  {
    MicrophoneHold hold(&m->lock);
    if (!m->enabled.load()) return false;
    if (mode == 2 && !JexAudioCapturerIsPlatformVoiceProcessingSupported(m->capturer)) {
      JEX_LOG_ERROR(ZelkaLocalMicrophoneLogCategory_(),
                    "Platform voice processing is not supported");
      return false;
    }
    int32_t wantedMode;
    if (mode < 0 || mode > 2) {
      JEX_LOG_WARNING(ZelkaLocalMicrophoneLogCategory_(), "Ignore invalid voice processing mode %d",
                      mode);
      wantedMode = (int32_t)JexAudioCapturerGetVoiceProcessingMode(m->capturer);
    } else {
      wantedMode = mode == 2 ? 1 : 0;
    }
    uint64_t set = JexAudioCapturerGetVoiceProcessingComponents(m->capturer);
    set = on ? (set | JEX_AUDIOCAPTURER_VOICEPROCESSING)
             : (set & ~(uint64_t)JEX_AUDIOCAPTURER_VOICEPROCESSING);
    ok = WantComponents(m, set, wantedMode, &post);
  }
  return post ? ZelkaLocalMicrophoneRequestReconfigure(m) : ok;
}

bool ZelkaLocalMicrophoneGetVoiceProcessing(const JexSharedVoidPtr* microphone) {
  ZelkaLocalMicrophone* m =
      ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophoneGetVoiceProcessing");
  if (m == nullptr) return false;
  MicrophoneHold hold(&m->lock);
  if (!m->enabled.load()) return false;
  m->voiceProcessing = JexAudioCapturerGetVoiceProcessingComponents(m->capturer);
  return (m->voiceProcessing & JEX_AUDIOCAPTURER_VOICEPROCESSING) != 0;
}

bool ZelkaLocalMicrophoneSetSignalType(const JexSharedVoidPtr* microphone, int32_t type) {
  ZelkaLocalMicrophone* m =
      ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophoneSetSignalType");
  if (m == nullptr) return false;
  bool post = false, ok = true, echoOff = false;
  {
    MicrophoneHold hold(&m->lock);
    if (!m->enabled.load()) return false;
    // Another number stands for the capturer's present type, so the call changes nothing unless a
    // different type is waiting for a restart.
    if (type != 0 && type != 1) type = (int32_t)m->capturer->signalType;
    if (type == m->signalType) return true;
    m->signalType = type;
    if (m->started.load()) {
      m->forceReconfigure.store(true);
      post = true;
    } else {
      ok = JexAudioCapturerSetSignalType(m->capturer, (uint32_t)type);
      echoOff = ok && type == 1;
    }
  }
  // ZelkaLocalMicrophoneSetEchoCancellation pairs only for type 0, so an existing pairing is
  // undone for type 1. It runs after the block because it takes the endpoint's and the speaker's
  // locks, which come before this microphone's.
  if (echoOff) ZelkaLocalMicrophoneSetEchoCancellation(microphone, nullptr, false);
  return post ? ZelkaLocalMicrophoneRequestReconfigure(m) : ok;
}

int32_t ZelkaLocalMicrophoneGetSignalType(const JexSharedVoidPtr* microphone) {
  ZelkaLocalMicrophone* m =
      ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophoneGetSignalType");
  if (m == nullptr) return 0;
  MicrophoneHold hold(&m->lock);
  if (!m->enabled.load()) return 0;
  // A type set while the microphone runs reaches the capturer with the
  // pending reconfiguration: until then the wanted type is the answer, and
  // the capturer's older one must not replace it.
  if (!m->forceReconfigure.load()) m->signalType = (int32_t)m->capturer->signalType;
  return m->signalType == 1 ? 1 : 0;
}

void ZelkaLocalMicrophonePlayTone(const JexSharedVoidPtr* microphone, char tone) {
  ZelkaLocalMicrophone* m = ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophonePlayTone");
  if (m == nullptr) return;
  MicrophoneHold hold(&m->lock);
  if (m->enabled.load()) JexAudioCapturerPlayTone(m->capturer, tone, 600);
}

// The microphone's half of a pairing: it registers or unregisters the speaker's playback device
// with the capturer and keeps the record. The speaker's half is
// ZelkaLocalSpeakerPairLocalMicrophone, and ZelkaLocalMicrophoneSetEchoCancellation runs both.
bool ZelkaLocalMicrophonePairLocalSpeaker(const JexSharedVoidPtr* microphone,
                                          const JexSharedVoidPtr* speaker, bool pair) {
  ZelkaLocalMicrophone* m =
      ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophonePairLocalSpeaker");
  auto* s = speaker != nullptr ? static_cast<ZelkaLocalSpeaker*>(JexSharedVoidPtrGet(speaker))
                               : nullptr;
  if (m == nullptr || s == nullptr) return false;
  JEX_LOG_INFO(ZelkaLocalMicrophoneLogCategory_(), "%s %s with %s", MicrophoneText(&m->name),
               pair ? "Pairing" : "Unpairing", MicrophoneText(&s->name));
  // The speaker's lock before the microphone's, as everywhere.
  ZelkaLocalSpeakerLock(s);
  bool result = true;
  {
    MicrophoneHold hold(&m->lock);
    JexAudioPlaybackDevice* device = ZelkaLocalSpeakerGetPlaybackDevice(s);
    if (!pair && m->paired && m->pairedSpeakerObject == s && device == nullptr) {
      // The speaker lost its device (disabled) after the pairing: the
      // reference recorded then is the one the capturer lets go of.
      if (m->enabled.load() && m->pairedDevice != nullptr)
        result = JexAudioCapturerUnregisterPlaybackDevice(m->capturer, m->pairedDevice);
      if (result) ForgetPairing(m);
    } else if (device != nullptr && m->enabled.load()) {
      if (pair) {
        result = JexAudioCapturerRegisterPlaybackDevice(m->capturer, device);
        if (result) {
          m->paired = m->echoCancellation = true;
          // The old weak pointer, empty or not, is destructed before the new one is built in its
          // place. It keeps no speaker alive, and pairedSpeakerObject serves only to compare
          // addresses.
          JexWeakVoidPtrDestruct(&m->pairedSpeaker);
          JexWeakVoidPtrConstructFromShared(&m->pairedSpeaker, speaker);
          m->pairedSpeakerObject = s;
          m->pairedDevice = device;
        }
      } else {
        result = JexAudioCapturerUnregisterPlaybackDevice(m->capturer, device);
        // If the capturer refuses, the record is kept, so that a later try still finds the device.
        if (result) ForgetPairing(m);
      }
    }
  }
  ZelkaLocalSpeakerUnlock(s);
  return result;
}

bool ZelkaLocalMicrophoneSetEchoCancellation(const JexSharedVoidPtr* microphone,
                                             const JexSharedVoidPtr* speaker, bool on) {
  ZelkaLocalMicrophone* m =
      ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophoneSetEchoCancellation");
  if (m == nullptr) return false;
  JexSharedVoidPtr endpoint;
  // Without a living endpoint there is neither its lock nor its whitelist, so nothing is changed,
  // not even when on is false.
  if (JexSharedVoidPtrConstructFromWeakPtr(&endpoint, &m->endpoint) == nullptr) return false;
  ZelkaEndpoint* e =
      ZelkaDeviceEndpoints_()->get(&endpoint, "ZelkaLocalMicrophoneSetEchoCancellation");
  if (e == nullptr) {
    JexSharedVoidPtrDestruct(&endpoint);
    return false;
  }
  // The endpoint's lock throughout, so that one change of pairing runs at a
  // time; each pairing below takes the speaker's lock, then this
  // microphone's.
  JexCriticalSectionEnter(ZelkaDeviceEndpoints_()->getLock(e));
  // An existing pairing is undone first whatever on says. Turning echo cancellation off is just
  // this step, and a new speaker replaces the old one rather than joining it.
  if (UnpairBothSides(m, microphone))
    JEX_LOG_INFO(ZelkaLocalMicrophoneLogCategory_(),
                 "Disabled echo cancellation for microphone: %s", MicrophoneText(&m->name));
  auto* s = speaker != nullptr ? static_cast<ZelkaLocalSpeaker*>(JexSharedVoidPtrGet(speaker))
                               : nullptr;
  bool made = false, refused = false;
  bool eligible;
  {
    MicrophoneHold hold(&m->lock);
    // A pairing is made only for an enabled microphone whose capturer has signal type 0 and does
    // not use the platform's voice processing. A call with on false or without a speaker ends
    // after the unpairing.
    eligible = m->enabled.load() && s != nullptr && on && m->capturer->signalType == 0 &&
               !JexAudioCapturerUsesPlatformVoiceProcessing(m->capturer);
  }
  if (eligible) {
    // A pair whose names share a whitelisted entry cancels echo itself.
    const bool whitelisted = ZelkaDeviceEndpoints_()->isAudioDeviceWhitelisted(
        e, MicrophoneText(&m->name), JexStringGetCStr(ZelkaLocalSpeakerGetName(s)));
    if (!whitelisted) {
      // The speaker's lock across both halves: nobody sees one side paired
      // and the other not.
      ZelkaLocalSpeakerLock(s);
      made = ZelkaLocalMicrophonePairLocalSpeaker(microphone, speaker, true);
      // Both halves or none: if the speaker refuses its half, the microphone's registration is
      // taken back.
      if (made && !ZelkaLocalSpeakerPairLocalMicrophone(s, microphone)) {
        ZelkaLocalMicrophonePairLocalSpeaker(microphone, speaker, false);
        made = false;
      }
      ZelkaLocalSpeakerUnlock(s);
      // Only an attempt that failed is reported to the application. Ineligible and whitelisted
      // cases also return false, but without a notification.
      refused = !made;
    }
    JEX_LOG_INFO(ZelkaLocalMicrophoneLogCategory_(), "For microphone: %s echo cancellation %s",
                 MicrophoneText(&m->name), made ? "enabled" : "cannot be enabled");
  }
  JexCriticalSectionLeave(ZelkaDeviceEndpoints_()->getLock(e));
  // Told with no lock held: the application's listener may call back into
  // the endpoint or the devices from any thread.
  if (refused)
    ZelkaDeviceEndpoints_()->localMicrophoneNotifyStateUpdate(m, ZELKA_DEVICESTATE_ConfigureError);
  JexSharedVoidPtrDestruct(&endpoint);
  return made;
}

// The speaker is named by its address, which is compared and never followed, so the object may
// already be going. The address of another speaker, or a second call, changes nothing.
void ZelkaLocalMicrophoneForgetSpeaker_(const JexSharedVoidPtr* microphone, const void* speaker) {
  ZelkaLocalMicrophone* m = ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophoneForgetSpeaker_");
  if (m == nullptr || speaker == nullptr) return;
  MicrophoneHold hold(&m->lock);
  if (!m->paired || m->pairedSpeakerObject != speaker) return;
  if (m->pairedDevice != nullptr)
    JexAudioCapturerUnregisterPlaybackDevice(m->capturer, m->pairedDevice);
  ForgetPairing(m);
  JEX_LOG_INFO(ZelkaLocalMicrophoneLogCategory_(), "Disabled echo cancellation for microphone: %s",
               MicrophoneText(&m->name));
}

void ZelkaLocalMicrophoneResetStats(const JexSharedVoidPtr* microphone) {
  ZelkaLocalMicrophone* m = ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophoneResetStats");
  if (m == nullptr) return;
  MicrophoneHold hold(&m->lock);
  if (!m->enabled.load()) return;
  m->framesDelivered.store(0);
  m->framesDropped.store(0);
  JexAudioCapturerResetStatistics(m->capturer);
}

bool ZelkaLocalMicrophoneGetEchoCancellation(const JexSharedVoidPtr* microphone) {
  ZelkaLocalMicrophone* m =
      ZelkaLocalMicrophoneGet(microphone, "ZelkaLocalMicrophoneGetEchoCancellation");
  if (m == nullptr) return false;
  MicrophoneHold hold(&m->lock);
  JEX_LOG_INFO(ZelkaLocalMicrophoneLogCategory_(), "Echo cancellation status for microphone: %s",
               MicrophoneText(&m->name));
  // Answers from the pairing's record; the capturer is not asked.
  return m->paired && m->echoCancellation;
}
