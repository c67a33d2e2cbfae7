/*
 * Plays audio on request: GetSamples drains a mixer through a byte ring, adds any tone, applies
 * mute and volume, and hands listeners a copy of the result. Playback streams feed that mixer,
 * each with a thread that hands over queued sounds in 10 ms pieces in real time. One-shot and
 * looping sounds share a private stream that lives from Start to Stop. The device has one lock and
 * each stream another; a thread is joined before the things it uses are destroyed. Samples flow
 * after Start has set up the platform, the callback pool and the mixer, in that order.
 */
#include "jex/devicemanager/jexaudioplaybackdevice.h"

#include <string.h>

#include "jex/audio/common/jexaudioutils.h"
#include "jex/audio/common/jexaudiovoiceprocessing.h"
#include "jex/devicemanager/jexdeviceframes_impl.h"
#include "jex/devicemanager/jexdeviceplatform.h"
#include "jex/os/jextime.h"

namespace {

constexpr int64_t kPlaybackSecond = 1000000000;
constexpr int64_t kMixPeriodNs = 10000000;
// A 10 ms mix at 48000 Hz with two channels of 4-byte floats takes 480 * 2 * 4 = 3840 bytes, so
// six such mixes fit. The ring is refilled when it holds less than one value, so one mix at a time
// has to fit.
constexpr JexSizeT kFifoBytes = 23040;

#define PBLOG(level, ...) JEX_DEVICE_LOG(level, JEX_DEVICELOG_AudioPlaybackDevice, __VA_ARGS__)
#define PSLOG(level, ...) JEX_DEVICE_LOG(level, JEX_DEVICELOG_AudioPlaybackStream, __VA_ARGS__)

// Both helpers return pointers into the device's own strings, which stay valid until the device is
// destructed.
const char* N(const JexAudioPlaybackDevice* d) { return JexStringGetCStr(&d->name); }
const char* I(const JexAudioPlaybackDevice* d) { return JexStringGetCStr(&d->id); }

JexAudioMixer* Mixer(JexAudioPlaybackDevice* d) { return (JexAudioMixer*)JexSharedPtrGet(&d->mixer); }

// The listeners as they are now, to be called outside the device lock.
struct ListenerCopy {
  decltype(JexAudioPlaybackDevice::listeners) entries;
  uint32_t count;
};

ListenerCopy CopyListeners(JexAudioPlaybackDevice* d) {
  // Call with the device lock held. The whole array is copied and count tells how many entries are
  // in use. A listener removed after the copy is still called from it, so its data must stay valid
  // until that round of calls has ended.
  ListenerCopy copy;
  memcpy((void*)copy.entries, (const void*)d->listeners, sizeof(copy.entries));
  copy.count = d->listenerCount;
  return copy;
}

// Called without the device lock, so a listener may use methods that take it. Entries registered
// with just a frame callback are passed over.
void TellState(JexAudioPlaybackDevice* d, const ListenerCopy& copy, uint32_t state) {
  for (uint32_t i = 0; i < copy.count; ++i)
    if (copy.entries[i].state != nullptr) copy.entries[i].state(d, state, copy.entries[i].data);
}

void DeleteSoundStream(JexAudioPlaybackDevice* d) {
  // A null stream means that none could be built or that it is already gone. Stop calls this with
  // the device lock held and the stream's destructor joins the stream's thread, so that thread
  // must not take the device lock.
  if (d->soundStream == nullptr) return;
  JexAudioPlaybackStreamDestruct(d->soundStream);
  JexAllocatorDeallocate(d->allocator, d->soundStream, sizeof(JexAudioPlaybackStream));
  d->soundStream = nullptr;
}

// Ends a looping sound: the thread sees the flag within 5 ms and is joined
// before anything it uses goes. The thread record stays claimed until it
// is joined, so no new loop starts in it meanwhile; a second caller waits
// for the first.
void EndSoundLoop(JexAudioPlaybackDevice* d) {
  // The caller must not hold the device lock: SoundLoop takes it to read soundLooping, so a join
  // under the lock would not return. With no loop running, neither join nor wait is set and the
  // call just clears the flag.
  JexCriticalSectionEnter(&d->lock);
  d->soundLooping = false;
  bool join = d->soundThreadBuilt && !d->soundEnding;
  if (join) d->soundEnding = true;
  bool wait = d->soundThreadBuilt && !join;
  JexCriticalSectionLeave(&d->lock);
  if (join) {
    JexThreadJoin(&d->soundThread);
    JexThreadDestruct(&d->soundThread);
    // The claim is given up after the thread record is destructed, because PlaySound constructs a
    // new thread in the same record as soon as soundThreadBuilt is false.
    JexCriticalSectionEnter(&d->lock);
    d->soundThreadBuilt = false;
    d->soundEnding = false;
    JexCriticalSectionLeave(&d->lock);
  }
  while (wait) {
    JexThreadSleep(1000000);
    JexCriticalSectionEnter(&d->lock);
    wait = d->soundThreadBuilt;
    JexCriticalSectionLeave(&d->lock);
  }
}

// A copy of the sound marked to be played count times (0: until skipped),
// so that the caller's frame is left as it was.
bool QueueSound(JexAudioPlaybackDevice* d, JexAudioFrame* sound, int32_t count) {
  JexAudioFrame copy;
  // An empty handle first, so that the failure path below can destruct it.
  JexSharedPtrConstructDefault(&copy);
  if (JexAudioFrameImplConstruct(&copy, JexAudioFrameGetFormat(sound), JexAudioFrameGetData(sound),
                                 JexAudioFrameGetSize(sound), JexAudioFrameGetNumSamples(sound),
                                 JexAudioFrameGetSampleRate(sound),
                                 JexAudioFrameGetNumChannels(sound), nullptr,
                                 d->allocator) == nullptr) {
    JexAudioFrameDestruct(&copy);
    return false;
  }
  JexAudioFrameImpl* impl = (JexAudioFrameImpl*)JexSharedPtrGet(&copy);
  // The play count travels with the frame as a property, which the stream's thread reads when the
  // sound's turn comes. A full queue makes the push fail, and the caller gets false.
  bool ok = JexPropertiesSetInt(&impl->media.properties, "stream-repeat", count, true) &&
            JexAudioPlaybackStreamQueueFrame(d->soundStream, &copy);
  JexAudioFrameDestruct(&copy);
  return ok;
}

// Skips every sound the sound stream holds; its thread takes a skip within
// a millisecond, so this ends after about a millisecond per sound.
void SkipSounds(JexAudioPlaybackStream* s) {
  // The bound of 1000 rounds of 1 ms lets the caller go on after about a second even if the
  // stream's thread does not empty its queue.
  for (int i = 0; i < 1000; ++i) {
    JexCriticalSectionEnter(&s->lock);
    // A sound stays in the ring while it plays and is popped afterwards, so an empty ring also
    // means that the sound being played has ended.
    bool empty = JexAudioFrameRingIsEmpty(&s->queue);
    JexCriticalSectionLeave(&s->lock);
    if (empty) return;
    JexAudioPlaybackStreamSkip(s);
    JexThreadSleep(1000000);
  }
}

// A looping sound sits in the sound stream's queue, whose thread feeds it
// to the mixer piece by piece in real time (handed over whole, a sound
// longer than the mixer stream's buffer would lose all but its end). This
// thread only waits for the end and then skips what the stream holds.
void* SoundLoop(JexThread*, void* argument) {
  JexAudioPlaybackDevice* d = (JexAudioPlaybackDevice*)argument;
  for (;;) {
    // PlaySound starts this thread while holding the lock, so the first read waits until PlaySound
    // has finished setting up.
    JexCriticalSectionEnter(&d->lock);
    bool looping = d->soundLooping;
    JexCriticalSectionLeave(&d->lock);
    if (!looping) break;
    JexThreadSleep(5000000);
  }
  // The device's stop deletes the stream only after this thread is joined.
  if (d->soundStream != nullptr) SkipSounds(d->soundStream);
  return nullptr;
}

bool BuildCallbackPool(JexAudioPlaybackDevice* d, uint64_t samples) {
  // The kept frame has the old size: it goes with the old pool.
  JexAudioFrameDestruct(&d->callbackFrame);
  // The handle is left empty and valid, so Stop or a later rebuild can destruct it even if the new
  // pool cannot be built.
  JexSharedPtrConstructDefault(&d->callbackFrame);
  if (d->callbackPoolBuilt) JexAudioFramePoolDestruct(&d->callbackFramePool);
  d->callbackPoolBuilt =
      JexAudioFramePoolConstruct(&d->callbackFramePool, d->sampleRate, d->numChannels,
                                 JEX_AUDIO_FORMAT_FL32, samples, 100, N(d), d->allocator) != nullptr;
  // The size counts values over all channels. Zero after a failure differs from the size of any
  // request that carries samples, so GetSamples tries to build the pool again the next time.
  d->callbackPoolSamples = d->callbackPoolBuilt ? samples : 0;
  return d->callbackPoolBuilt;
}

}  // namespace

bool JexAudioPlaybackDeviceInitialize(void) { return true; }
void JexAudioPlaybackDeviceUninitialize(void) {}

JexAudioPlaybackDevice* JexAudioPlaybackDeviceConstruct(JexAudioPlaybackDevice* d,
                                                        const JexAudioDeviceInfo* info,
                                                        JexAllocator* allocator) {
  // Counts the finished steps. A step that fails leaves the count at the one before it, and undo
  // takes the steps back in reverse: if the hardware ids cannot be copied, built is 5 and the lock
  // and the four strings are destructed.
  int built = 0;
  const char* failure = nullptr;
  d->allocator = allocator;
  d->userData = info->userData;
  // The state is 0 while running, 1 while stopping and 2 when stopped. Start waits while it is 1,
  // and Stop acts just when it is 0.
  d->state = 2;
  d->volume = 100;
  d->format = JEX_AUDIO_FORMAT_FL32;
  d->streamType = 3;
  // Counts the starts in progress. GetSamples answers with silence and IsStarted waits while it is
  // above zero.
  d->busy.store(0);
  d->muted.store(0);
  d->restartMixer.store(false);
  if (JexStringConstructCopy(&d->type, &info->type) == nullptr) {
    failure = "Type";
    goto undo;
  }
  built = 1;
  if (JexStringConstructCopy(&d->id, &info->id) == nullptr) {
    failure = "ID";
    goto undo;
  }
  built = 2;
  if (JexStringConstructCopy(&d->name, &info->name) == nullptr) {
    failure = "Name";
    goto undo;
  }
  built = 3;
  if (JexStringConstructCopy(&d->manufacturer, &info->manufacturer) == nullptr) {
    failure = "Manufacturer";
    goto undo;
  }
  built = 4;
  if (JexCriticalSectionConstruct(&d->lock) == nullptr) {
    failure = "Mutex";
    goto undo;
  }
  built = 5;
  if (JexVectorStringConstructCopy(&d->hardwareIds, &info->hardwareIds) == nullptr) goto undo;
  built = 6;
  if (JexAudioToneGeneratorConstruct(&d->toneGenerator, allocator) == nullptr) goto undo;
  JexAudioToneGeneratorSetLevel(&d->toneGenerator, -12.0f);
  built = 7;
  if (!JexDevicePlatformGet()->audioPlaybackConstruct(d)) goto undo;
  built = 8;
  // The mixer and the ring take the device's name, so the name has to be constructed before them.
  if (JexAudioMixerConstruct(&d->mixer, N(d), true, allocator) == nullptr) goto undo;
  built = 9;
  // As the last step it needs no number: if it fails, there is nothing of its own to take back.
  if (JexByteRingConstruct(&d->sampleFifo, kFifoBytes, N(d), allocator) == nullptr) goto undo;
  return d;
undo:
  if (failure != nullptr)
    PBLOG(JEX_LOGLEVEL_ERROR, "Failed to construct audio playback device %s (%s): %s construction failed.",
          JexStringGetCStr(&info->name), JexStringGetCStr(&info->id), failure);
  if (built >= 9) JexSharedPtrDestruct(&d->mixer);
  if (built >= 8) JexDevicePlatformGet()->audioPlaybackDestruct(d);
  if (built >= 7) JexAudioToneGeneratorDestruct(&d->toneGenerator);
  if (built >= 6) JexVectorStringDestruct(&d->hardwareIds);
  if (built >= 5) JexCriticalSectionDestruct(&d->lock);
  if (built >= 4) JexStringDestruct(&d->manufacturer);
  if (built >= 3) JexStringDestruct(&d->name);
  if (built >= 2) JexStringDestruct(&d->id);
  if (built >= 1) JexStringDestruct(&d->type);
  return nullptr;
}

void JexAudioPlaybackDeviceDestruct(JexAudioPlaybackDevice* d) {
  PBLOG(JEX_LOGLEVEL_DEBUG, "%s called", N(d));
  JexAudioPlaybackDeviceStop(d);
  // Stop returns early when the device is not running, so the loop is ended here too; after a full
  // stop this finds no thread and does nothing.
  EndSoundLoop(d);
  JexByteRingDestruct(&d->sampleFifo);
  JexSharedPtrDestruct(&d->mixer);
  JexAudioToneGeneratorDestruct(&d->toneGenerator);
  JexVectorStringDestruct(&d->hardwareIds);
  JexCriticalSectionDestruct(&d->lock);
  JexStringDestruct(&d->manufacturer);
  JexStringDestruct(&d->name);
  JexStringDestruct(&d->id);
  JexStringDestruct(&d->type);
  JexDevicePlatformGet()->audioPlaybackDestruct(d);
}

bool JexAudioPlaybackDeviceStart(JexAudioPlaybackDevice* d) {
  PBLOG(JEX_LOGLEVEL_DEBUG, "%s called", N(d));
  // A stop in progress releases the lock between its steps, so holding the lock does not mean that
  // the stop is over. The state is polled every half second until it leaves 1.
  for (;;) {
    JexCriticalSectionEnter(&d->lock);
    bool stopping = d->state == 1;
    JexCriticalSectionLeave(&d->lock);
    if (!stopping) break;
    JexThreadSleep(500 * 1000000LL);
  }
  // Raised before the lock is taken, so that IsStarted waits for the outcome of this start and
  // GetSamples does not queue up for the lock meanwhile. Each way out below has to lower it again.
  d->busy.fetch_add(1);
  JexCriticalSectionEnter(&d->lock);
  // Starting a running device succeeds without touching it, and the listeners are not told again.
  if (d->state == 0) {
    JexCriticalSectionLeave(&d->lock);
    d->busy.fetch_sub(1);
    return true;
  }
  if (!JexDevicePlatformGet()->audioPlaybackStart(d)) {
    PBLOG(JEX_LOGLEVEL_ERROR, "Failed to start audio playback device %s (%s): OS specific failure.",
          N(d), I(d));
    d->state = 2;
    JexCriticalSectionLeave(&d->lock);
    d->busy.fetch_sub(1);
    return false;
  }
  d->state = 0;
  if (d->sampleRate == 0)
    PBLOG(JEX_LOGLEVEL_WARNING, "Playback device didn't update the sampling rate.");
  JexByteRingReset(&d->sampleFifo);
  // The platform's start has to leave a sample rate and a channel count; a zero in either counts
  // as a failed start. The pool gets 10 ms of values: 48000 * 2 / 100 = 960. GetSamples rebuilds
  // it if requests turn out to have another size.
  if (d->sampleRate == 0 || d->numChannels == 0 ||
      !BuildCallbackPool(d, (uint64_t)d->sampleRate * d->numChannels / 100) ||
      !JexAudioMixerImplStart(Mixer(d), d->sampleRate, d->numChannels, d->format, true,
                              kMixPeriodNs)) {
    // Takes back what was done so far: the pool if it was built, then the platform's start.
    // GetSamples does not reach the lock here, as started is still false.
    if (d->callbackPoolBuilt) JexAudioFramePoolDestruct(&d->callbackFramePool);
    d->callbackPoolBuilt = false;
    JexDevicePlatformGet()->audioPlaybackStop(d);
    d->state = 2;
    JexCriticalSectionLeave(&d->lock);
    d->busy.fetch_sub(1);
    return false;
  }
  // The device runs on without this stream if it cannot be made; PlaySound then refuses sounds
  // while the other streams still play.
  d->soundStream =
      (JexAudioPlaybackStream*)JexAllocatorAllocate(d->allocator, sizeof(JexAudioPlaybackStream));
  if (d->soundStream != nullptr &&
      JexAudioPlaybackStreamConstruct(d->soundStream, &d->mixer, true, 2000, "SOUND",
                                      d->allocator) == nullptr) {
    JexAllocatorDeallocate(d->allocator, d->soundStream, sizeof(JexAudioPlaybackStream));
    d->soundStream = nullptr;
  }
  d->started = true;
  d->skewSamples = 0;
  // Zero makes the next GetSamples open a new measuring window, so the time spent stopped does not
  // count as skew.
  d->lastSamplesTime = 0;
  ListenerCopy listeners = CopyListeners(d);
  JexCriticalSectionLeave(&d->lock);
  // Lowered before the listeners are told, so a listener that calls IsStarted does not wait for
  // this very start.
  d->busy.fetch_sub(1);
  TellState(d, listeners, 0);
  PBLOG(JEX_LOGLEVEL_INFO,
        "Audio playback device %s (%s) started with sample rate:  %u, number of channels: %u.",
        N(d), I(d), d->sampleRate, d->numChannels);
  return true;
}

void JexAudioPlaybackDeviceStop(JexAudioPlaybackDevice* d) {
  PBLOG(JEX_LOGLEVEL_DEBUG, "%s called", N(d));
  JexCriticalSectionEnter(&d->lock);
  // A second caller finds state 1 or 2 and returns at once, possibly before the first caller's
  // stop is complete.
  if (d->state != 0) {
    JexCriticalSectionLeave(&d->lock);
    return;
  }
  bool wasStarted = d->started;
  // State 1 keeps other starts and stops out while the lock is released. The next two steps need
  // it released: GetSamples and SoundLoop both take the lock, so waiting for either while holding
  // it could hang.
  d->state = 1;
  JexCriticalSectionLeave(&d->lock);
  if (wasStarted) JexDevicePlatformGet()->audioPlaybackStop(d);
  // The sound loop uses the sound stream: it ends before the stream goes.
  EndSoundLoop(d);
  JexCriticalSectionEnter(&d->lock);
  d->started = false;
  // The kept frame comes from the pool and goes before it. No request can use either now, since
  // GetSamples holds the lock while it works with them.
  JexAudioFrameDestruct(&d->callbackFrame);
  JexSharedPtrConstructDefault(&d->callbackFrame);
  if (d->callbackPoolBuilt) JexAudioFramePoolDestruct(&d->callbackFramePool);
  d->callbackPoolBuilt = false;
  // Deleted before the mixer stops, and after EndSoundLoop, whose thread skips sounds on this
  // stream. Streams made by CreateStream are left to their callers.
  DeleteSoundStream(d);
  JexAudioMixerImplStop(Mixer(d));
  ListenerCopy listeners = CopyListeners(d);
  JexCriticalSectionLeave(&d->lock);
  // The state is still 1 during these calls, so a listener must not call Start from here: Start
  // would wait for the state 2 that is set after the last listener returns.
  TellState(d, listeners, 1);
  PBLOG(JEX_LOGLEVEL_INFO, "Audio Playback device stopped: %s (%s)", N(d), I(d));
  JexCriticalSectionEnter(&d->lock);
  d->state = 2;
  JexCriticalSectionLeave(&d->lock);
}

// Waits, in steps of a millisecond, until no start is in progress, so the answer reflects the
// start's result rather than a point halfway through it.
bool JexAudioPlaybackDeviceIsStarted(JexAudioPlaybackDevice* d) {
  while (d->busy.load() > 0) JexThreadSleep(1000000);
  JexCriticalSectionEnter(&d->lock);
  bool started = d->started;
  JexCriticalSectionLeave(&d->lock);
  return started;
}

// Call with the device lock held, a nonzero channel count and at most JEX_AUDIOPLAYBACK_MAXREQUEST
// values, as GetSamples does. The mixer's frame size and the request need not match: for 1024
// values and mixes of 960, the second mix gives 64 values and the other 896 wait in the ring for
// the next call.
bool JexAudioPlaybackDeviceMixSamplesFromStreams(JexAudioPlaybackDevice* d, float* buffer,
                                                 uint32_t count, bool* speech) {
  *speech = false;
  uint32_t done = 0;
  const uint32_t valueBytes = d->format == JEX_AUDIO_FORMAT_FL32 ? 4 : 2;
  while (done < count) {
    // The exchange takes the request once, even if it is set again meanwhile. What is left in the
    // ring was mixed before the change and is dropped, so old and new samples do not meet in one
    // buffer.
    if (d->restartMixer.exchange(false)) {
      JexByteRingReset(&d->sampleFifo);
      JexAudioMixerImplStop(Mixer(d));
      if (!JexAudioMixerImplStart(Mixer(d), d->sampleRate, d->numChannels, d->format, true,
                                  kMixPeriodNs))
        PBLOG(JEX_LOGLEVEL_WARNING, "unable to start mixer because of a format change (%s).", N(d));
    }
    while (done < count && JexByteRingGetAvailable(&d->sampleFifo) >= valueBytes) {
      // Float mixes are copied in one read of as many values as the ring has. The other branch
      // takes 16-bit values one by one and scales them: -32768 becomes -1.0 and 16384 becomes 0.5.
      if (valueBytes == 4) {
        uint32_t n = count - done;
        JexSizeT got = JexByteRingRead(&d->sampleFifo, buffer + done, (JexSizeT)n * 4);
        done += (uint32_t)(got / 4);
      } else {
        int16_t v = 0;
        JexByteRingRead(&d->sampleFifo, &v, 2);
        buffer[done++] = v / 32768.0f;
      }
      *speech = *speech || d->lastMixSpeech;
    }
    if (done >= count) break;
    JexAudioFrame mixed;
    JexSharedPtrConstructDefault(&mixed);
    // Having no mix ready is not an error: the rest of the buffer becomes silence and the call
    // still returns true.
    if (JexAudioMixerImplGetFrame(&d->mixer, &mixed) == nullptr) {
      JexAudioFrameDestruct(&mixed);
      memset(buffer + done, 0, (size_t)(count - done) * sizeof(float));
      break;
    }
    bool frameSpeech = false;
    JexAudioFrameGetSpeechDetected(&mixed, &frameSpeech);
    // Kept in the device because the end of this mix may be played by a later call. The ring held
    // less than one value before this mix, so what is read next belongs to it and takes its speech
    // flag.
    d->lastMixSpeech = frameSpeech;
    JexByteRingWrite(&d->sampleFifo, JexAudioFrameGetData(&mixed),
                     (JexSizeT)JexAudioFrameGetNumSamples(&mixed) * valueBytes);
    JexAudioFrameDestruct(&mixed);
  }
  // The tone is added to the finished mix and before GetSamples applies mute and volume, so both
  // act on the tone as well. The generator is given samples per channel: 960 values in two
  // channels are 480.
  if (JexAudioToneGeneratorIsActive(&d->toneGenerator)) {
    float tone[JEX_AUDIOPLAYBACK_MAXREQUEST];
    if (JexAudioToneGeneratorGetSamples(&d->toneGenerator, tone, count / d->numChannels,
                                        d->sampleRate, d->numChannels))
      JexAudioVectorAdd(tone, buffer, count);
    else if (JexAudioToneGeneratorIsActive(&d->toneGenerator))
      PBLOG(JEX_LOGLEVEL_ERROR, "Audio playback device %s (%s): Unable to get tone from the generator.",
            N(d), I(d));
  }
  return true;
}

// Fills one request of count values over all channels. False means that the device is not running
// or is being started, that the request is too large, or that the listeners' copy could not be
// made.
bool JexAudioPlaybackDeviceGetSamples(JexAudioPlaybackDevice* d, float* buffer, uint32_t count) {
  int64_t now = JexTimeGetCurrentMonotonicTime();
  if (!d->started || d->busy.load() > 0 || d->numChannels == 0 || d->sampleRate == 0) {
    if (count <= JEX_AUDIOPLAYBACK_MAXREQUEST) memset(buffer, 0, (size_t)count * sizeof(float));
    return false;
  }
  // The playing time of the request in nanoseconds: 960 values at 48000 Hz in two channels last
  // 10000000, or 10 ms. Zero rates and channel counts were turned away above, so the division is
  // defined.
  int64_t duration = (int64_t)count * kPlaybackSecond / (int64_t)(d->numChannels * d->sampleRate);
  // The first request after a start opens the window. Once more than ten seconds have passed, the
  // rate is worked out from the requests before this one, and this one is counted in the new
  // window.
  if (d->lastSamplesTime == 0) {
    d->skewWindowStart = now;
  } else if (now - d->skewWindowStart > 10 * kPlaybackSecond) {
    // Values per channel and second as really requested: 1056000 values over 11 s in two channels
    // give 48000.
    d->measuredSampleRate = (uint32_t)(d->skewSamples * (uint64_t)kPlaybackSecond /
                                       (d->numChannels * (uint64_t)(now - d->skewWindowStart)));
    PBLOG(JEX_LOGLEVEL_INFO, "Audio playback device %s (%s) clock skew %u samples/sec", N(d), I(d),
          d->measuredSampleRate);
    d->skewSamples = 0;
    d->skewWindowStart = now;
  }
  d->skewSamples += count;
  d->lastSamplesTime = now;
  // Mixing uses a tone buffer of this many values, so a larger request is refused with the
  // caller's buffer left as it was.
  if (count > JEX_AUDIOPLAYBACK_MAXREQUEST) return false;
  JexCriticalSectionEnter(&d->lock);
  bool speech = false;
  if (!JexAudioPlaybackDeviceMixSamplesFromStreams(d, buffer, count, &speech)) {
    PBLOG(JEX_LOGLEVEL_WARNING, "Audio playback device %s: problem mixing samples from streams", N(d));
    memset(buffer, 0, (size_t)count * sizeof(float));
  }
  // Mute and volume come before the listeners' copy, so they receive what is played. A muted
  // request is also marked as having no speech, since the copy is silent. A volume of 50 turns a
  // value of 0.8 into 0.4.
  if (d->muted.load() != 0) {
    memset(buffer, 0, (size_t)count * sizeof(float));
    speech = false;
  } else if (d->volume != 100) {
    // Louder than 100 % saturates at full scale rather than wrapping.
    JexAudioVectorScale(buffer, (float)d->volume / 100.0f, count);
    if (d->volume > 100)
      for (uint32_t i = 0; i < count; ++i)
        buffer[i] = buffer[i] > 1.0f ? 1.0f : buffer[i] < -1.0f ? -1.0f : buffer[i];
  }
  if (d->listenerCount > 0) {
    // The pool's frames have one fixed size, so a request of another size replaces the pool.
    // Without listeners neither pool nor copy is touched.
    if (d->callbackPoolSamples != count && !BuildCallbackPool(d, count)) {
      PBLOG(JEX_LOGLEVEL_WARNING, "Audio playback device %s: problem construct copy audio frame.", N(d));
      JexCriticalSectionLeave(&d->lock);
      return false;
    }
    JexAudioFrame& copy = d->callbackFrame;
    if (!JexDeviceTakeReusableFrame(&d->callbackFramePool, &copy) ||
        !JexAudioFrameCopyData(&copy, buffer, count, JEX_AUDIO_FORMAT_FL32)) {
      PBLOG(JEX_LOGLEVEL_WARNING, "Audio playback device %s: problem construct copy audio frame.", N(d));
      JexCriticalSectionLeave(&d->lock);
      return false;
    }
    JexAudioFrameSetSpeechDetected(&copy, speech);
    JexMediaFrameSetTimes(&copy, 0, now);
    // Frame callbacks run on the requesting thread with the device lock held. They have to be
    // quick, as their time counts against the request, and must not wait for another thread that
    // needs this lock.
    for (uint32_t i = 0; i < d->listenerCount; ++i)
      if (d->listeners[i].frame != nullptr) d->listeners[i].frame(d, &copy, d->listeners[i].data);
  }
  JexCriticalSectionLeave(&d->lock);
  // Measured from the entry, so time spent waiting for the lock counts too. A request worth 10 ms
  // that took 12 ms is reported as 2000 microseconds over.
  int64_t took = JexTimeGetCurrentMonotonicTime() - now;
  if (took > duration)
    PBLOG(JEX_LOGLEVEL_WARNING,
          "Audio playback device %s (%s): Playback get samples function took longer than the time "
          "reflected by the number of samples requested by %i microseconds.",
          N(d), I(d), (int)((took - duration) / 1000));
  return true;
}

// Needs no lock: the flag is atomic and GetSamples reads it once for each request it mixes. The
// compare-exchange tells a real change from a repeated call, which just affects the message; mutes
// are not counted, so one unmute ends them.
void JexAudioPlaybackDeviceMute(JexAudioPlaybackDevice* d) {
  uint32_t expected = 0;
  if (d->muted.compare_exchange_strong(expected, 1))
    PBLOG(JEX_LOGLEVEL_INFO, "Playback device %s is muted.", N(d));
  else
    PBLOG(JEX_LOGLEVEL_INFO, "Playback device %s was already muted.", N(d));
}

void JexAudioPlaybackDeviceUnmute(JexAudioPlaybackDevice* d) {
  uint32_t expected = 1;
  if (d->muted.compare_exchange_strong(expected, 0))
    PBLOG(JEX_LOGLEVEL_INFO, "Playback device %s is unmuted.", N(d));
  else
    PBLOG(JEX_LOGLEVEL_INFO, "Playback device %s was already unmuted.", N(d));
}

// Values above the maximum are cut to it rather than refused. Taking the lock means that the
// volume does not change in the middle of a request.
void JexAudioPlaybackDeviceSetVolume(JexAudioPlaybackDevice* d, uint32_t percent) {
  JexCriticalSectionEnter(&d->lock);
  d->volume = percent > JEX_AUDIOPLAYBACK_MAXVOLUME ? JEX_AUDIOPLAYBACK_MAXVOLUME : percent;
  JexCriticalSectionLeave(&d->lock);
}

uint32_t JexAudioPlaybackDeviceGetVolume(JexAudioPlaybackDevice* d) {
  JexCriticalSectionEnter(&d->lock);
  uint32_t v = d->volume;
  JexCriticalSectionLeave(&d->lock);
  return v;
}

uint32_t JexAudioPlaybackDeviceGetSampleRate(JexAudioPlaybackDevice* d) {
  JexCriticalSectionEnter(&d->lock);
  uint32_t v = d->sampleRate;
  JexCriticalSectionLeave(&d->lock);
  return v;
}

uint32_t JexAudioPlaybackDeviceGetNumChannels(JexAudioPlaybackDevice* d) {
  JexCriticalSectionEnter(&d->lock);
  uint32_t v = d->numChannels;
  JexCriticalSectionLeave(&d->lock);
  return v;
}

JexMediaFormat JexAudioPlaybackDeviceGetFormat(JexAudioPlaybackDevice* d) {
  JexCriticalSectionEnter(&d->lock);
  JexMediaFormat v = d->format;
  JexCriticalSectionLeave(&d->lock);
  return v;
}

const char* JexAudioPlaybackDeviceGetName(const JexAudioPlaybackDevice* d) { return N(d); }
const char* JexAudioPlaybackDeviceGetId(const JexAudioPlaybackDevice* d) { return I(d); }
const char* JexAudioPlaybackDeviceGetType(const JexAudioPlaybackDevice* d) {
  return JexStringGetCStr(&d->type);
}

// Compares id, name and type; the manufacturer and the hardware ids play no part.
bool JexAudioPlaybackDeviceEqual(const JexAudioPlaybackDevice* d,
                                 const JexAudioPlaybackDevice* other) {
  return strcmp(I(d), I(other)) == 0 && strcmp(N(d), N(other)) == 0 &&
         strcmp(JexStringGetCStr(&d->type), JexStringGetCStr(&other->type)) == 0;
}

bool JexAudioPlaybackDeviceEnableDebugRecordings(JexAudioPlaybackDevice* d, const char* folder) {
  if (folder == nullptr) return false;
  JexCriticalSectionEnter(&d->lock);
  // The folder is set first, and recording is switched on just if that worked.
  bool ok = JexAudioMixerImplSetDebugDir(&d->mixer, folder) &&
            JexAudioMixerImplSetDebug(&d->mixer, true);
  JexCriticalSectionLeave(&d->lock);
  return ok;
}

void JexAudioPlaybackDeviceDisableDebugRecordings(JexAudioPlaybackDevice* d) {
  JexCriticalSectionEnter(&d->lock);
  JexAudioMixerImplSetDebug(&d->mixer, false);
  JexCriticalSectionLeave(&d->lock);
}

bool JexAudioPlaybackDeviceSetMode(JexAudioPlaybackDevice* d, uint32_t mode) {
  const char* text = mode == 0 ? "exclusive" : mode == 1 ? "mixed" : "ducked";
  JexCriticalSectionEnter(&d->lock);
  // Modes above 2 are refused here, before the platform is asked.
  bool ok = mode <= 2 && JexDevicePlatformGet()->audioPlaybackSetMode(d, mode);
  JexCriticalSectionLeave(&d->lock);
  if (ok)
    PBLOG(JEX_LOGLEVEL_INFO, "Audio playback mode set to %s", text);
  else
    PBLOG(JEX_LOGLEVEL_ERROR, "Audio playback device %s (%s) failed to set audio playback mode to %s.",
          N(d), I(d), text);
  return ok;
}

bool JexAudioPlaybackDeviceIsModeSwitchSupported(JexAudioPlaybackDevice* d) {
  return JexDevicePlatformGet()->audioPlaybackIsModeSwitchSupported(d);
}

bool JexAudioPlaybackDeviceSetStreamType(JexAudioPlaybackDevice* d, uint32_t type) {
  (void)d;
  (void)type;
  PBLOG(JEX_LOGLEVEL_WARNING, "Audio playback stream type is not supported.");
  return false;
}

uint32_t JexAudioPlaybackDeviceGetStreamType(JexAudioPlaybackDevice* d) { return d->streamType; }

bool JexAudioPlaybackDevicePlayTone(JexAudioPlaybackDevice* d, char key, uint32_t durationMs) {
  // Before a start has set the rate, 48000 is used so that the generator gets a nonzero one. The
  // tone is heard when GetSamples next mixes.
  uint32_t rate = d->sampleRate != 0 ? d->sampleRate : 48000;
  if (!JexAudioToneGeneratorPlayTone(&d->toneGenerator, key, durationMs, rate)) {
    PBLOG(JEX_LOGLEVEL_WARNING, "Audio playback device %s: unable to play tone %c", N(d), key);
    return false;
  }
  return true;
}

void JexAudioPlaybackDeviceStopTone(JexAudioPlaybackDevice* d) {
  JexAudioToneGeneratorStop(&d->toneGenerator);
}

// Queues a copy of the sound and returns without waiting for it to play. The lock is held
// throughout, so EndSoundLoop sees the loop either fully set up or not at all. While a loop is
// running, one-shot sounds are refused as well.
bool JexAudioPlaybackDevicePlaySound(JexAudioPlaybackDevice* d, JexAudioFrame* frame, bool loop) {
  JexCriticalSectionEnter(&d->lock);
  bool ok = false;
  if (!d->started) {
    PBLOG(JEX_LOGLEVEL_INFO,
          "Audio playback device %s (%s) could not play the sound since it has not been started.",
          N(d), I(d));
  } else if (d->soundThreadBuilt) {
    PBLOG(JEX_LOGLEVEL_ERROR, "Audio playback device %s (%s) is currently already playing a sound in loop mode.",
          N(d), I(d));
  } else if (JexAudioFrameGetNumChannels(frame) == 0 || JexAudioFrameGetSampleRate(frame) == 0) {
    PBLOG(JEX_LOGLEVEL_ERROR, "Audio playback device %s (%s) failed to play the sound audio frame.",
          N(d), I(d));
  } else if (!loop) {
    ok = d->soundStream != nullptr && QueueSound(d, frame, 1);
    if (!ok)
      PBLOG(JEX_LOGLEVEL_ERROR, "Audio playback device %s (%s) failed to play the sound audio frame.",
            N(d), I(d));
  } else if (JexThreadConstruct(&d->soundThread, "JexAudioPlaybackDeviceSound",
                                JexThreadGetNormalPriority(), nullptr, &SoundLoop, d) == nullptr) {
    PBLOG(JEX_LOGLEVEL_ERROR,
          "Audio playback device %s (%s) failed to construct thread for playing the sound.", N(d), I(d));
  } else if (d->soundStream == nullptr || !QueueSound(d, frame, 0)) {
    PBLOG(JEX_LOGLEVEL_ERROR,
          "Audio playback device %s (%s) failed to construct the sound's audio frame.", N(d), I(d));
    // The thread is constructed before the sound is queued and started after it, so this path has
    // just an unstarted thread to take back and no sound.
    JexThreadDestruct(&d->soundThread);
  } else {
    // Set before the thread starts, because SoundLoop ends as soon as it reads false.
    d->soundLooping = true;
    d->soundThreadBuilt = true;
    ok = JexThreadStart(&d->soundThread);
    if (!ok) {
      PBLOG(JEX_LOGLEVEL_ERROR,
            "Audio playback device %s (%s) failed to start the thread to play the sound.", N(d), I(d));
      d->soundLooping = false;
      d->soundThreadBuilt = false;
      JexThreadDestruct(&d->soundThread);
      // The sound was queued with a count of 0 and would repeat until skipped, with no thread left
      // to end it. This clears the whole queue, including one-shot sounds queued earlier.
      SkipSounds(d->soundStream);
    }
  }
  JexCriticalSectionLeave(&d->lock);
  return ok;
}

// Acts on a looping sound. One-shot sounds play to their end when no loop is running; when one is,
// they are skipped along with it.
void JexAudioPlaybackDeviceStopSound(JexAudioPlaybackDevice* d) { EndSoundLoop(d); }

bool JexAudioPlaybackDeviceRegisterCallbacks(JexAudioPlaybackDevice* d,
                                             JexAudioPlaybackDeviceFrameCallback frame,
                                             JexAudioPlaybackDeviceStateCallback state,
                                             void* data) {
  bool ok = false;
  // A null data pointer is refused, while either callback may be null and is then not called. The
  // same callbacks and data can be registered twice; they are then called twice and have to be
  // unregistered twice.
  if (data != nullptr) {
    JexCriticalSectionEnter(&d->lock);
    if (d->listenerCount < JEX_AUDIOPLAYBACK_MAXLISTENERS) {
      d->listeners[d->listenerCount].frame = frame;
      d->listeners[d->listenerCount].state = state;
      d->listeners[d->listenerCount].data = data;
      ++d->listenerCount;
      ok = true;
    }
    JexCriticalSectionLeave(&d->lock);
  }
  if (ok)
    PBLOG(JEX_LOGLEVEL_INFO, "Playback Device %s: callback registration successfull.", N(d));
  else
    PBLOG(JEX_LOGLEVEL_ERROR, "Playback Device %s: unable to register callback to playback device.", N(d));
  return ok;
}

bool JexAudioPlaybackDeviceUnregisterCallbacks(JexAudioPlaybackDevice* d,
                                               JexAudioPlaybackDeviceFrameCallback frame,
                                               JexAudioPlaybackDeviceStateCallback state,
                                               void* data) {
  JexCriticalSectionEnter(&d->lock);
  bool found = false;
  for (uint32_t i = 0; i < d->listenerCount && !found; ++i) {
    if (d->listeners[i].frame == frame && d->listeners[i].state == state &&
        d->listeners[i].data == data) {
      // Closes the gap and keeps the order of the others: removing entry 1 of 4 moves 4 - 1 - 1 =
      // 2 entries down. For the last entry nothing is moved.
      memmove((void*)&d->listeners[i], (const void*)&d->listeners[i + 1],
              (d->listenerCount - i - 1) * sizeof(d->listeners[0]));
      --d->listenerCount;
      found = true;
    }
  }
  JexCriticalSectionLeave(&d->lock);
  if (!found)
    PBLOG(JEX_LOGLEVEL_ERROR, "Playback Device %s: did not find the callback/data in the callback vector.",
          N(d));
  return found;
}

// The caller owns the stream and gives it back through DeleteStream, which uses the same
// allocator; Stop does not delete it. Null means that the memory or one of the stream's parts
// could not be had.
JexAudioPlaybackStream* JexAudioPlaybackDeviceCreateStream(JexAudioPlaybackDevice* d,
                                                           const char* name) {
  JexCriticalSectionEnter(&d->lock);
  JexAudioPlaybackStream* s =
      (JexAudioPlaybackStream*)JexAllocatorAllocate(d->allocator, sizeof(JexAudioPlaybackStream));
  if (s != nullptr &&
      JexAudioPlaybackStreamConstruct(s, &d->mixer, true, 2000, name, d->allocator) == nullptr) {
    JexAllocatorDeallocate(d->allocator, s, sizeof(JexAudioPlaybackStream));
    s = nullptr;
  }
  JexCriticalSectionLeave(&d->lock);
  return s;
}

void JexAudioPlaybackDeviceDeleteStream(JexAudioPlaybackDevice* d, JexAudioPlaybackStream* s) {
  if (s == nullptr) return;
  JexCriticalSectionEnter(&d->lock);
  // Joins the stream's thread with the device lock held, which works because that thread takes the
  // stream's own lock and not the device's.
  JexAudioPlaybackStreamDestruct(s);
  JexAllocatorDeallocate(d->allocator, s, sizeof(JexAudioPlaybackStream));
  JexCriticalSectionLeave(&d->lock);
}

// --- playback streams -----------------------------------------------------

namespace {

constexpr uint32_t kQueueCapacity = 16;  // holds 15 sounds
constexpr uint32_t kPieceMs = 10;

// Sleeps until due on the monotonic clock; false when the stream ends or
// a skip came first. The end and a skip post the stream's semaphore, so the
// wait sleeps through the piece; a post for a newly queued sound only ends
// one wait early (the queue is read again before the thread idles).
bool WaitPiece(JexAudioPlaybackStream* s, int64_t due) {
  // Published for IsIdle, which takes a due time in the future to mean that the thread is asleep.
  s->waitDue.store(due);
  bool going = true;
  // Checked again after each wake-up, since a post for a new sound ends the wait early. A due time
  // already past means no sleep, so a thread that has fallen behind catches up.
  while (going && JexTimeGetCurrentMonotonicTime() < due) {
    going = s->stop.load() == 0 && !s->skip.load();
    if (going) JexSemaphoreWaitUntil(&s->wake, due);
  }
  s->waitDue.store(0);
  return going && s->stop.load() == 0;
}

// Feeds one pass of a queued sound in 10 ms pieces; false when the sound
// must end (refused, skipped, stopped or not cut). The queued frame stays
// as it was: the pass works on a copy stamped with the stream's time.
bool FeedOnce(JexAudioPlaybackStream* s, JexAudioFrame* queued) {
  uint32_t rate = JexAudioFrameGetSampleRate(queued);
  uint32_t channels = JexAudioFrameGetNumChannels(queued);
  JexMediaFormat format = JexAudioFrameGetFormat(queued);
  JexAudioFrame copy;
  JexAudioFrame* sound = &copy;
  if (JexAudioFrameImplConstruct(&copy, format, JexAudioFrameGetData(queued),
                                 JexAudioFrameGetSize(queued), JexAudioFrameGetNumSamples(queued),
                                 rate, channels, nullptr, s->allocator) == nullptr)
    return false;
  JexAudioFrameSetSpeechDetected(sound, true);
  // Stamped with the playing time the stream has handed out so far, so repeats and later sounds
  // carry on from each other.
  JexMediaFrameSetTimes(sound, s->elapsed, JexTimeGetCurrentSystemTime());
  // Values in one piece: 48000 * 2 * 10 / 1000 = 960. If rate times channels is below 100 the
  // result is zero, and the sound is refused below.
  uint64_t pieceSamples = (uint64_t)rate * channels * kPieceMs / 1000;
  JexAudioFramePool pool;
  JexAudioFrameRepacketizer repacketizer;
  if (pieceSamples == 0 ||
      JexAudioFramePoolConstruct(&pool, rate, channels, format, pieceSamples, 4,
                                 JexStringGetCStr(&s->name), s->allocator) == nullptr) {
    JexAudioFrameDestruct(&copy);
    return false;
  }
  bool going = false;
  if (JexAudioFrameRepacketizerConstruct(&repacketizer, format, rate, channels, kPieceMs,
                                         s->allocator) != nullptr) {
    bool available = false;
    going = JexAudioFrameRepacketizerInputAudioFrame(&repacketizer, sound, &available);
    // Deadlines count from this moment and not from the last wake-up, so delays do not add up: the
    // third piece is followed by a wait until 30 ms after it, even if the second wait ended late.
    int64_t taken = JexTimeGetCurrentMonotonicTime();
    int64_t handed = 0;
    while (going && available) {
      JexAudioFrame piece;
      JexSharedPtrConstructDefault(&piece);
      going = JexAudioFramePoolGetFrame(&pool, &piece) &&
              JexAudioFrameRepacketizerFillAudioFrame(&repacketizer, &piece, &available);
      if (going) {
        s->elapsed += (int64_t)kPieceMs * 1000000;
        handed += (int64_t)kPieceMs * 1000000;
        if (!JexAudioStreamImplAddFrame(&s->stream, &piece)) {
          PSLOG(JEX_LOGLEVEL_WARNING, "Unable to add frame to stream %s", JexStringGetCStr(&s->name));
          going = false;
        }
      }
      JexAudioFrameDestruct(&piece);
      // Waits after each piece, so the mixer's stream receives 10 ms of sound about every 10 ms
      // rather than the whole sound at once.
      if (going && !WaitPiece(s, taken + handed)) going = false;
    }
    JexAudioFrameRepacketizerDestruct(&repacketizer);
  }
  JexAudioFramePoolDestruct(&pool);
  JexAudioFrameDestruct(&copy);
  return going;
}

}  // namespace

// Plays the queued sounds in order until the stream is stopped. Sounds still queued at that point
// are left for the destructor to clear.
void* JexAudioPlaybackStreamThreadFunction(JexThread* thread, void* argument) {
  (void)thread;
  JexAudioPlaybackStream* s = (JexAudioPlaybackStream*)argument;
  while (s->stop.load() == 0) {
    JexCriticalSectionEnter(&s->lock);
    if (JexAudioFrameRingIsEmpty(&s->queue)) {
      // A skip that came just as the last sound ended has nothing left to act on; clearing it here
      // keeps it from cutting off the next sound.
      s->skip.store(false);
      // Set under the same lock as the check for an empty queue, so a sound pushed after the check
      // finds this mark and takes it back. Its post is kept by the semaphore, even if it comes
      // before the wait below begins.
      s->waitDue.store(INT64_MAX);
      JexCriticalSectionLeave(&s->lock);
      JexSemaphoreWaitTimeout(&s->wake, INT64_MAX);
      s->waitDue.store(0);
      continue;
    }
    JexAudioFrame sound;
    JexSharedPtrConstructDefault(&sound);
    // The sound is looked at and stays in the queue while it plays, so Skip can tell that there is
    // something to skip.
    JexAudioFrameRingPeek(&s->queue, &sound);
    JexCriticalSectionLeave(&s->lock);
    // "stream-repeat": n > 1 plays n times, 1 once, 0 until skipped.
    JexAudioFrameImpl* impl = (JexAudioFrameImpl*)JexSharedPtrGet(&sound);
    int32_t* repeat = impl != nullptr ? JexPropertiesGetInt(&impl->media.properties, "stream-repeat")
                                      : nullptr;
    int64_t left = repeat != nullptr ? *repeat : 1;
    if (repeat == nullptr)
      PSLOG(JEX_LOGLEVEL_ERROR, "Stream %s, not stream-repeat property in audio packet",
            JexStringGetCStr(&s->name));
    // With 3, left goes 2, 1, 0 and three passes are played; with 1 a single pass is. With 0 the
    // count is not touched, and the sound repeats until FeedOnce returns false. A missing property
    // counts as 1.
    while (s->stop.load() == 0 && FeedOnce(s, &sound) && (left == 0 || --left > 0)) {
    }
    // A skip ends one sound, with its remaining repeats, and must not carry over to the next.
    s->skip.store(false);
    JexAudioFrameDestruct(&sound);
    JexAudioFrameRingPop(&s->queue);
  }
  return nullptr;
}

bool JexAudioPlaybackStreamInitialize(void) { return true; }
void JexAudioPlaybackStreamUninitialize(void) {}

JexAudioPlaybackStream* JexAudioPlaybackStreamConstruct(JexAudioPlaybackStream* s,
                                                        const JexSharedPtr* mixer, bool deJitter,
                                                        uint32_t maximumMs, const char* name,
                                                        JexAllocator* allocator) {
  s->allocator = allocator;
  // The thread reads these fields as soon as it runs, so they are set before it is started.
  s->stop.store(0);
  s->skip.store(false);
  s->waitDue.store(0);
  s->elapsed = 0;
  int built = 0;
  // Nothing else is built yet, so a failure here returns directly instead of going through undo.
  if (JexStringConstructCStr(&s->name, name, allocator) == nullptr) return nullptr;
  // The stream holds its own handle on the mixer, which it needs at the end to remove itself.
  JexSharedPtrConstructCopy(&s->mixer, mixer);
  JexSharedPtrConstructDefault(&s->stream);
  if (JexAudioMixerCreateStream(&s->mixer, &s->stream, name, deJitter, maximumMs) == nullptr) {
    PSLOG(JEX_LOGLEVEL_ERROR, "Stream %s: unable to create the mixer stream.", name);
    goto undo;
  }
  built = 1;
  if (JexSemaphoreConstruct(&s->wake) == nullptr) goto undo;
  built = 2;
  if (JexAudioFrameRingConstruct(&s->queue, kQueueCapacity, name, allocator) == nullptr) goto undo;
  built = 3;
  if (JexCriticalSectionConstruct(&s->lock) == nullptr) goto undo;
  built = 4;
  if (JexThreadConstruct(&s->thread, name, JexThreadGetNormalPriority(), nullptr,
                         &JexAudioPlaybackStreamThreadFunction, s) == nullptr)
    goto undo;
  // Started last, when the queue, the semaphore and the lock it uses exist. The thread has no
  // number in built, so a failed start destructs it on the spot.
  if (!JexThreadStart(&s->thread)) {
    JexThreadDestruct(&s->thread);
    goto undo;
  }
  return s;
undo:
  if (built >= 4) JexCriticalSectionDestruct(&s->lock);
  if (built >= 3) JexAudioFrameRingDestruct(&s->queue);
  if (built >= 2) JexSemaphoreDestruct(&s->wake);
  if (built >= 1) JexAudioMixerRemoveStream(&s->mixer, &s->stream);
  JexSharedPtrDestruct(&s->stream);
  JexSharedPtrDestruct(&s->mixer);
  JexStringDestruct(&s->name);
  return nullptr;
}

void JexAudioPlaybackStreamDestruct(JexAudioPlaybackStream* s) {
  // The flag is set before the post, so the woken thread finds it whether it was idle or between
  // two pieces. The join comes before anything the thread uses is destroyed; no other caller may
  // be using the stream by then.
  s->stop.store(1);
  JexSemaphoreRelease(&s->wake);
  JexThreadJoin(&s->thread);
  JexThreadDestruct(&s->thread);
  JexAudioFrameRingClear(&s->queue);
  JexAudioFrameRingDestruct(&s->queue);
  JexSemaphoreDestruct(&s->wake);
  JexCriticalSectionDestruct(&s->lock);
  // Removing the stream releases the handle too.
  JexAudioMixerRemoveStream(&s->mixer, &s->stream);
  JexSharedPtrDestruct(&s->mixer);
  JexStringDestruct(&s->name);
}

bool JexAudioPlaybackStreamQueueFrame(JexAudioPlaybackStream* s, JexAudioFrame* frame) {
  bool wasFull = false;
  JexCriticalSectionEnter(&s->lock);
  // A full queue counts as a refusal, and the caller gets false.
  bool ok = JexAudioFrameRingPush(&s->queue, frame, &wasFull) && !wasFull;
  // Makes IsIdle answer false at once, before the thread has woken up. A due time between two
  // pieces is left alone, as the thread is already busy with a sound then.
  if (ok && s->waitDue.load() == INT64_MAX) s->waitDue.store(0);  // it has work now
  JexCriticalSectionLeave(&s->lock);
  if (ok) JexSemaphoreRelease(&s->wake);
  return ok;
}

void JexAudioPlaybackStreamSkip(JexAudioPlaybackStream* s) {
  JexCriticalSectionEnter(&s->lock);
  // With nothing queued no skip is set, so it cannot hit a sound that is queued later. Otherwise
  // the sound at the front ends, and those behind it stay.
  bool skipped = !JexAudioFrameRingIsEmpty(&s->queue);
  if (skipped) {
    s->skip.store(true);
    s->waitDue.store(0);  // it has work now
  }
  JexCriticalSectionLeave(&s->lock);
  if (skipped) JexSemaphoreRelease(&s->wake);
}

// True while the thread sleeps towards a time still ahead: INT64_MAX when it has no sound, or the
// next due time between two pieces. It can therefore be true while a sound is playing.
bool JexAudioPlaybackStreamIsIdle(JexAudioPlaybackStream* s) {
  return s->waitDue.load() > JexTimeGetCurrentMonotonicTime();
}

// Hands the frame straight to the mixer's stream, past the queue and its 10 ms pacing, so the
// timing is up to the caller. Skip does not act on such frames.
bool JexAudioPlaybackStreamAddFrame(JexAudioPlaybackStream* s, JexAudioFrame* frame) {
  return JexAudioStreamImplAddFrame(&s->stream, frame);
}

// The mixer gives this answer, not the stream's thread, so it is independent of IsIdle.
bool JexAudioPlaybackStreamIsActive(JexAudioPlaybackStream* s) {
  return JexAudioMixerIsStreamActive((JexAudioMixer*)JexSharedPtrGet(&s->mixer), &s->stream);
}

const JexAudioBufferStatistics* JexAudioPlaybackStreamGetStatistics(JexAudioPlaybackStream* s) {
  return JexAudioStreamImplGetStatistics(&s->stream);
}

#undef PBLOG
#undef PSLOG
