/*
 * Turns raw device samples into processed, converted packets for a client callback. Samples enter
 * through JexAudioCapturerAddSamples, are cut into fixed packets by the repacketizer and are
 * processed at once (platform voice mode) or after a ring buffer, normally on a worker thread;
 * tone, gain and energy follow before delivery. A registered playback device feeds the echo
 * reference into the same processing object. The busy flag serializes start, stop and registration
 * and makes both sample inputs drop data meanwhile, while lock guards the settings, the callback
 * and the playback input. Processing mode, components and signal type must be chosen before Start.
 */
#include "jex/devicemanager/jexaudiocapturer_impl.h"

#include <stdint.h>
#include <string.h>

#include "jex/audio/common/jexaudioutils.h"
#include "jex/devicemanager/jexaudioplaybackdevice.h"
#include "jex/devicemanager/jexdeviceframes_impl.h"
#include "jex/devicemanager/jexdeviceplatform.h"
#include "jex/os/jextime.h"

namespace {

// In nanoseconds, the unit of the clock readings, intervals and statistics here.
constexpr int64_t kSecond = 1000000000;
// Handed to each of the three frame pools of a run; 100 packets of 20 ms are 2 s of audio.
constexpr uint32_t kPoolFrames = 100;

#define CAPLOG(level, ...) JEX_DEVICE_LOG(level, JEX_DEVICELOG_AudioCapturer, __VA_ARGS__)

const char* N(const JexAudioCapturer* c) { return JexStringGetCStr(&c->name); }
const char* I(const JexAudioCapturer* c) { return JexStringGetCStr(&c->id); }
const char* OnOff(bool on) { return on ? "on" : "off"; }

void TakeBusy(JexAudioCapturer* c) { JexAudioCapturerTakeBusy(c); }
void ReleaseBusy(JexAudioCapturer* c) { JexAudioCapturerReleaseBusy(c); }

// Builds a capturer in the stopped state, or returns null with everything undone. built counts the
// members constructed so far and the ladder at undo tests it from the top down: when the
// manufacturer string fails, built is 4, so id, name, type and the lock are destroyed and nothing
// else.
JexAudioCapturer* Construct(JexAudioCapturer* c, const JexAudioDeviceInfo* info,
                            JexAllocator* allocator, bool loopback) {
  int built = 0;
  c->allocator = allocator;
  c->busy.store(0);
  c->threadRunning.store(false);
  c->rebuildRepacketizer.store(false);
  c->resetStatistics.store(false);
  c->callbackData = info->userData;
  c->packetInterval = 20;
  c->packetIntervalNs = 20 * 1000000LL;
  c->gain = 100;
  // 7 is the largest mask the setter accepts, so a new capturer has all its components on.
  c->voiceProcessingComponents = 7;
  c->outputSampleRate = 32000;
  c->outputChannels = 1;
  c->outputFormat = JEX_AUDIO_FORMAT_FL32;
  c->processingSampleRate = 16000;
  c->processingChannels = 1;
  c->processingFormat = JEX_AUDIO_FORMAT_FL32;
  // States: 0 is running, 1 is stopping, 2 is stopped. Start only acts when the state is not 0,
  // Stop only when it is 0.
  c->state = 2;
  c->loopback = loopback;
  if (JexCriticalSectionConstruct(&c->lock) == nullptr) goto undo;
  built = 1;
  if (JexStringConstructCopy(&c->type, &info->type) == nullptr) goto undo;
  built = 2;
  if (JexStringConstructCopy(&c->name, &info->name) == nullptr) goto undo;
  built = 3;
  if (JexStringConstructCopy(&c->id, &info->id) == nullptr) goto undo;
  built = 4;
  if (JexStringConstructCopy(&c->manufacturer, &info->manufacturer) == nullptr) goto undo;
  built = 5;
  if (JexVectorStringConstructCopy(&c->hardwareIds, &info->hardwareIds) == nullptr) goto undo;
  built = 6;
  if (JexAudioToneGeneratorConstruct(&c->toneGenerator, allocator) == nullptr) goto undo;
  built = 7;
  if (JexStringConstructDefault(&c->debugDirectory, allocator) == nullptr) goto undo;
  built = 8;
  // The back end comes last: it is handed a capturer whose members are all built, and the ladder
  // below needs no step for it.
  if (!JexDevicePlatformGet()->audioCapturerConstruct(c)) goto undo;
  return c;
undo:
  if (built >= 8) JexStringDestruct(&c->debugDirectory);
  if (built >= 7) JexAudioToneGeneratorDestruct(&c->toneGenerator);
  if (built >= 6) JexVectorStringDestruct(&c->hardwareIds);
  if (built >= 5) JexStringDestruct(&c->manufacturer);
  if (built >= 4) JexStringDestruct(&c->id);
  if (built >= 3) JexStringDestruct(&c->name);
  if (built >= 2) JexStringDestruct(&c->type);
  if (built >= 1) JexCriticalSectionDestruct(&c->lock);
  return nullptr;
}

void JexAudioCapturerAddSamplesFrameReady(JexAudioRepacketizer* repacketizer, void* packet, uint32_t packetSize,
                void* context);
void* JexAudioCapturerThread(JexThread* thread, void* argument);
bool ProcessOneFromRing(JexAudioCapturer* c, bool wait);

// The parts Start builds for a run, in reverse.
void DestructRunParts(JexAudioCapturer* c, int built) {
  // The frames were taken from the pools below, so they are given up before the pools go. Each is
  // then reset to empty, which leaves the members ready for the next run.
  JexAudioFrameDestruct(&c->inputFrame);
  JexSharedPtrConstructDefault(&c->inputFrame);
  JexAudioFrameDestruct(&c->outputFrame);
  JexSharedPtrConstructDefault(&c->outputFrame);
  JexAudioFrameDestruct(&c->threadFrame);
  JexSharedPtrConstructDefault(&c->threadFrame);
  // built is the count returned by BuildRunParts: with 3, only the repacketizer, the converter and
  // the ring are destroyed. A new part needs its number in both functions.
  if (built >= 7) JexSemaphoreDestruct(&c->sleeper);
  if (built >= 6) JexAudioFramePoolDestruct(&c->outputFramePool);
  if (built >= 5) JexAudioFramePoolDestruct(&c->threadFramePool);
  if (built >= 4) JexAudioFramePoolDestruct(&c->inputFramePool);
  if (built >= 3) JexAudioRepacketizerDestruct(&c->repacketizer);
  if (built >= 2) JexAudioFrameConverterDestruct(&c->outputConverter);
  if (built >= 1) JexAudioRingBufferDestruct(&c->ringBuffer);
}
// The count after the last step of BuildRunParts. Start takes anything lower as a failure; Stop
// passes it to tear down a complete run.
constexpr int kAllRunParts = 7;

// Also called from JexAudioCapturerAddSamples when a rebuild was requested, so it must depend on
// nothing but the capturer's current fields. It converts from the device's format to mono float at
// the processing rate.
bool BuildRepacketizer(JexAudioCapturer* c) {
  JexAudioDataFormat in, out;
  JexAudioDataFormatConstruct(&in, c->deviceSampleRate, c->deviceChannels, c->deviceFormat);
  JexAudioDataFormatConstruct(&out, c->processingSampleRate, 1, JEX_AUDIO_FORMAT_FL32);
  // Samples per packet, widened to 64 bits before the product: 32000 Hz and 20 ms give 640.
  uint32_t packet = (uint32_t)((uint64_t)c->processingSampleRate * c->packetInterval / 1000);
  bool ok = JexAudioRepacketizerConstruct(&c->repacketizer, &in, &out, packet, &JexAudioCapturerAddSamplesFrameReady, c,
                                          N(c), c->allocator) != nullptr;
  JexAudioDataFormatDestruct(&out);
  JexAudioDataFormatDestruct(&in);
  return ok;
}

// Builds the parts in the order that DestructRunParts reverses and returns how many exist. A
// failing step returns the number of steps before it, so the caller can pass the result straight
// to DestructRunParts.
int BuildRunParts(JexAudioCapturer* c) {
  uint64_t packet = (uint64_t)c->processingSampleRate * c->packetInterval / 1000;
  // Unlike the mono processing packet, this counts the samples of all output channels: 48000 Hz
  // stereo at 20 ms gives 1920.
  uint64_t outPacket = (uint64_t)c->outputSampleRate * c->outputChannels * c->packetInterval / 1000;
  if (JexAudioRingBufferConstruct(&c->ringBuffer, c->processingSampleRate, 1,
                                  JEX_AUDIO_FORMAT_FL32, c->packetInterval, 1000, N(c),
                                  c->allocator) == nullptr)
    return 0;
  if (JexAudioFrameConverterConstruct(&c->outputConverter, c->outputFormat, c->outputSampleRate,
                                      c->outputChannels, c->allocator) == nullptr)
    return 1;
  if (!BuildRepacketizer(c)) return 2;
  if (JexAudioFramePoolConstruct(&c->inputFramePool, c->processingSampleRate, 1,
                                 JEX_AUDIO_FORMAT_FL32, packet, kPoolFrames, N(c),
                                 c->allocator) == nullptr)
    return 3;
  if (JexAudioFramePoolConstruct(&c->threadFramePool, c->processingSampleRate, 1,
                                 JEX_AUDIO_FORMAT_FL32, packet, kPoolFrames, N(c),
                                 c->allocator) == nullptr) {
    CAPLOG(JEX_LOGLEVEL_ERROR, "Capturer %s: error building processing frame factory.", N(c));
    return 4;
  }
  if (JexAudioFramePoolConstruct(&c->outputFramePool, c->outputSampleRate, c->outputChannels,
                                 c->outputFormat, outPacket, kPoolFrames, N(c),
                                 c->allocator) == nullptr) {
    CAPLOG(JEX_LOGLEVEL_ERROR, "Capturer %s: error building output frame factory.", N(c));
    return 5;
  }
  if (JexSemaphoreConstruct(&c->sleeper) == nullptr) {
    CAPLOG(JEX_LOGLEVEL_ERROR, "Capturer %s: error building interruptable sleeper.", N(c));
    return 6;
  }
  return kAllRunParts;
}

// useOldVoiceProcessing selects which of the two objects to destroy, so it must still have the
// value it had in BuildProcessing. processingBuilt makes a call without a built object do nothing.
void DestructProcessing(JexAudioCapturer* c) {
  if (!c->processingBuilt) return;
  if (c->useOldVoiceProcessing)
    JexAudioProcessingDestruct(&c->processing);
  else
    JexAudioVoiceProcessingDestruct(&c->voiceProcessing);
  c->processingBuilt = false;
}

// Builds one of two interchangeable processing objects; the capture and playback paths pick the
// same one by testing useOldVoiceProcessing again. The old one takes the packet interval in
// milliseconds, the other in nanoseconds.
bool BuildProcessing(JexAudioCapturer* c) {
  if (c->useOldVoiceProcessing) {
    c->processingBuilt =
        JexAudioProcessingConstruct(&c->processing, c->processingSampleRate, 1,
                                    JEX_AUDIO_FORMAT_FL32, c->packetInterval, true, N(c),
                                    c->allocator) != nullptr;
  } else {
    c->processingBuilt =
        JexAudioVoiceProcessingConstruct(&c->voiceProcessing, c->signalType != 1,
                                         c->processingSampleRate, 1, c->packetIntervalNs, N(c),
                                         c->allocator) != nullptr;
  }
  if (!c->processingBuilt) return false;
  // An echo reference is set up only when the capturer does the voice processing itself (mode 0)
  // on signal type 0. If adding it fails, this is logged and the capturer still starts, but
  // without the playback side.
  if (c->playbackDevice != nullptr && c->voiceProcessingMode == 0 && c->signalType == 0) {
    bool added = !c->useOldVoiceProcessing || true;
    if (c->useOldVoiceProcessing) added = JexAudioProcessingAddPlayback(&c->processing);
    if (added)
      CAPLOG(JEX_LOGLEVEL_INFO, "Added playback processing to audio capturer %s (%s).", N(c), I(c));
    else
      CAPLOG(JEX_LOGLEVEL_WARNING, "unable to add playback to audio capturer %s (%s) processing.",
             N(c), I(c));
  }
  return true;
}

// One setter of the processing path in use, logged in the capturer's words.
bool SetProcessing(JexAudioCapturer* c, bool (*old)(JexAudioProcessing*, bool),
                   bool (*unit)(JexAudioVoiceProcessing*, bool), bool on, const char* done,
                   const char* failed) {
  // The two function pointers must be the same setting on either object; only the one for the
  // object in use is called. done and failed are format strings that take the on/off word, the
  // name and the id, in that order.
  bool ok = c->useOldVoiceProcessing ? old(&c->processing, on) : unit(&c->voiceProcessing, on);
  if (ok)
    CAPLOG(JEX_LOGLEVEL_INFO, done, OnOff(on), N(c), I(c));
  else
    CAPLOG(JEX_LOGLEVEL_WARNING, failed, OnOff(on), N(c), I(c));
  return ok;
}

// Applies the chosen settings to a freshly built processing object, before the worker thread
// exists. Failures are logged only, so a switch that cannot be set does not fail the start.
void ConfigureProcessing(JexAudioCapturer* c) {
  bool bypass = c->signalType == 1;
  bool ok = c->useOldVoiceProcessing ? JexAudioProcessingSetBypass(&c->processing, bypass)
                                     : JexAudioVoiceProcessingSetBypass(&c->voiceProcessing, bypass);
  if (ok)
    CAPLOG(JEX_LOGLEVEL_INFO, "Audio Processing set to %s for %s (%s)", bypass ? "off" : "on",
           N(c), I(c));
  else
    CAPLOG(JEX_LOGLEVEL_WARNING, "Failed to set bypass audio processing state to %s for %s (%s)",
           OnOff(bypass), N(c), I(c));
  // Signal type 1 bypasses the processing, so the component switches are left alone.
  if (bypass) return;
  uint32_t mask = c->voiceProcessingComponents;
  // In platform mode voice and special processing are both switched off here, whatever the mask
  // says, because the operating system is relied on for them. Auto gain below follows the mask in
  // either mode.
  bool voice = c->voiceProcessingMode == 0 && (mask & JEX_AUDIOCAPTURER_VOICEPROCESSING) != 0;
  bool special =
      c->voiceProcessingMode == 0 && (mask & JEX_AUDIOCAPTURER_SPECIALVOICEPROCESSING) != 0;
  const char* specialDone = "Zelka special voice processing set to %s for %s (%s)";
  const char* specialFailed = "Failed to set Zelka special voice processing %s for %s (%s)";
  const char* voiceDone = "Zelka voice processing set to %s for %s (%s)";
  const char* voiceFailed = "Failed to set Zelka voice processing %s for %s (%s)";
  // Special processing needs voice processing: switch it off first and on
  // last.
  if (!voice)
    SetProcessing(c, &JexAudioProcessingSetSpecialVoiceProcessing,
                  &JexAudioVoiceProcessingSetSpecialVoiceProcessing, special, specialDone,
                  specialFailed);
  // With mask 3 in mode 0 the calls are voice on, then special on. With mask 0 they are special
  // off, then voice off. Special processing is thus not switched while voice processing is off and
  // about to be turned on.
  SetProcessing(c, &JexAudioProcessingSetVoiceProcessing,
                &JexAudioVoiceProcessingSetVoiceProcessing, voice, voiceDone, voiceFailed);
  if (voice)
    SetProcessing(c, &JexAudioProcessingSetSpecialVoiceProcessing,
                  &JexAudioVoiceProcessingSetSpecialVoiceProcessing, special, specialDone,
                  specialFailed);
  SetProcessing(c, &JexAudioProcessingSetAutoGain, &JexAudioVoiceProcessingSetAutoGain,
                (mask & JEX_AUDIOCAPTURER_AUTOGAIN) != 0, "Zelka auto gain set to %s for %s (%s)",
                "Failed to set Zelka auto gain %s for %s (%s)");
}

// Receives the packets that JexAudioCapturerAddSamples feeds through the repacketizer. Platform
// mode processes a packet right here; otherwise it goes into the ring, which separates the
// device's timing from the cost of processing.
void JexAudioCapturerAddSamplesFrameReady(JexAudioRepacketizer* repacketizer, void* packet, uint32_t packetSize,
                void* context) {
  (void)repacketizer;
  JexAudioCapturer* c = (JexAudioCapturer*)context;
  // Kept while the ring no longer holds it.
  JexAudioFrame& frame = c->inputFrame;
  // The chain stops at the first failing step. A packet that could not be prepared is logged below
  // and leaves both clocks where they were.
  bool ok = JexDeviceTakeReusableFrame(&c->inputFramePool, &frame) &&
            JexAudioFrameCopyData(&frame, packet, packetSize, JEX_AUDIO_FORMAT_FL32) &&
            JexMediaFrameSetTimes(&frame, c->elapsedNs, c->nextTimestamp) &&
            JexAudioFrameSetSpeechDetected(&frame, false);
  if (ok) {
    if (c->voiceProcessingMode == 1) {
      JexAudioCapturerProcessAudioFrame(c, &frame);
    } else {
      bool dropped = false;
      ok = JexAudioRingBufferInsertAudioFrame(&c->ringBuffer, &frame, &dropped);
      if (ok && dropped) {
        // Drops are summed up instead of logged one by one: at 20 ms per packet, the warning comes
        // once per 500 dropped packets.
        c->ringDropNs += c->packetIntervalNs;
        if (c->ringDropNs >= 10 * kSecond) {
          CAPLOG(JEX_LOGLEVEL_WARNING,
                 "Audio Capturer %s: ring buffer is full dropped the last 10000ms of captured "
                 "audio.",
                 N(c));
          // Subtracted rather than zeroed, so an excess over 10 s counts towards the next report.
          c->ringDropNs -= 10 * kSecond;
        }
      } else if (ok) {
        // The ring takes packets again, so the rest of the loss is reported now: three dropped
        // packets of 20 ms give 60 ms.
        if (c->ringDropNs > 0) {
          CAPLOG(JEX_LOGLEVEL_WARNING,
                 "Audio capturer %s: ring buffer was full, dropped the last %ums of captured "
                 "audio.",
                 N(c), (unsigned)(c->ringDropNs / 1000000));
          c->ringDropNs = 0;
        }
        // Inline processing has no worker: the packet just inserted is taken out again on this
        // thread, without waiting. Otherwise the release wakes the worker that sleeps in
        // ProcessOneFromRing.
        if (c->inlineProcessing)
          ProcessOneFromRing(c, false);
        else
          JexSemaphoreRelease(&c->sleeper);
      }
    }
    // Several packets can come out of one input buffer, so both clocks move on by one interval
    // each time. nextTimestamp is set anew with each buffer, while elapsedNs runs on through the
    // whole run. A packet dropped by the ring still counts, which keeps later packets at their
    // true time.
    c->nextTimestamp += c->packetIntervalNs;
    c->elapsedNs += c->packetIntervalNs;
  }
  if (!ok)
    CAPLOG(JEX_LOGLEVEL_WARNING,
           "Audio Capturer %s: something went wrong in preparing/sending data to the processing "
           "thread.",
           N(c));
}

// Takes the oldest packet out of the ring and processes it. False when the
// thread must end.
bool ProcessOneFromRing(JexAudioCapturer* c, bool wait) {
  // The frame stays in the capturer between packets, so that JexDeviceTakeReusableFrame is given
  // the previous one back. Failing to get a frame ends the worker; the inline caller ignores the
  // result.
  JexAudioFrame& frame = c->threadFrame;
  if (!JexDeviceTakeReusableFrame(&c->threadFramePool, &frame)) {
    CAPLOG(JEX_LOGLEVEL_ERROR,
           "Capturer %s: can't construct copy frame factory frame, exiting capture thread.", N(c));
    return false;
  }
  // The condition is tested again after each wake-up, because a release may belong to a packet
  // that was already taken. The wait has no practical time limit: only a new packet or the release
  // in Stop ends it, and Stop clears threadRunning before it releases.
  while (wait && JexAudioRingBufferIsEmpty(&c->ringBuffer) &&
         c->threadRunning.load(std::memory_order_acquire))
    JexSemaphoreWaitTimeout(&c->sleeper, INT64_MAX);
  // Stopping wins over data: packets still in the ring are left unprocessed.
  if (wait && !c->threadRunning.load(std::memory_order_acquire)) return false;
  bool empty = false;
  // A failed or empty read is logged but returns true, so the worker carries on with the next
  // packet.
  if (!JexAudioRingBufferFillAudioFrame(&c->ringBuffer, &frame, &empty)) {
    CAPLOG(JEX_LOGLEVEL_ERROR, "Audio capturer %s: unable to fill frame from ring buffer, trying again.",
           N(c));
  } else if (empty) {
    CAPLOG(JEX_LOGLEVEL_WARNING,
           "Audio capturer %s: ring buffer is empty, this shouldn't have happened.", N(c));
  } else {
    // processingNs gathers the time spent, while ProcessAudioFrame adds the amount of audio
    // handled to processedNs. Comparing the two shows whether the worker keeps up.
    int64_t begin = JexTimeGetCurrentMonotonicTime();
    JexAudioCapturerProcessAudioFrame(c, &frame);
    c->processingNs += JexTimeGetCurrentMonotonicTime() - begin;
    // Reports once per 10 s of audio, 500 output packets at 20 ms. A line saying 10000ms in 800ms
    // means that processing took 8 percent of real time. Platform mode does not come through here
    // and so gives no such report.
    if (c->processedNs >= 10 * kSecond) {
      if (c->blockedNs != 0)
        CAPLOG(JEX_LOGLEVEL_WARNING,
               "Audio capturer %s: processed and pushed %ums data in %ums, sample callback "
               "blocked %ums.",
               N(c), (unsigned)(c->processedNs / 1000000), (unsigned)(c->processingNs / 1000000),
               (unsigned)(c->blockedNs / 1000000));
      else
        CAPLOG(JEX_LOGLEVEL_INFO, "Audio capturer %s: processed and pushed %ums data in %ums.",
               N(c), (unsigned)(c->processedNs / 1000000), (unsigned)(c->processingNs / 1000000));
      // All three restart together, so that each report covers one and the same stretch of audio.
      c->processedNs = c->processingNs = c->blockedNs = 0;
    }
  }
  return true;
}

void* JexAudioCapturerThread(JexThread* thread, void* argument) {
  (void)thread;
  JexAudioCapturer* c = (JexAudioCapturer*)argument;
  c->blockedNs = 0;
  // ProcessOneFromRing does the waiting, so this loop does not spin while the ring is empty.
  // Clearing either flag ends it after the packet in hand.
  while (c->threadRunning.load(std::memory_order_acquire) && c->started)
    if (!ProcessOneFromRing(c, true)) break;
  return nullptr;
}

// Converts a processed frame to the format the client asked for and hands it over synchronously.
// The output frame is reused for later packets, so a client must not count on its contents after
// the callback returns.
bool DeliverFrame(JexAudioCapturer* c, JexAudioFrame* frame) {
  JexAudioFrame& out = c->outputFrame;
  bool ok = JexDeviceTakeReusableFrame(&c->outputFramePool, &out);
  if (!ok) {
    CAPLOG(JEX_LOGLEVEL_ERROR, "Audio capturer %s: unable to construct copy callback audio frame",
           N(c));
  } else if (!JexAudioFrameConverterConvertFrame(&c->outputConverter, &out, frame)) {
    CAPLOG(JEX_LOGLEVEL_ERROR, "Audio capturer %s (%s): problem converting audio frame.", N(c),
           I(c));
    ok = false;
  } else {
    // Wall-clock time of the first sample: now on the system clock, less
    // how long ago it was captured on the monotonic one.
    int64_t age = JexTimeGetCurrentMonotonicTime() - JexMediaFrameGetTimestamp(frame);
    // With the monotonic clock at 5.03 s and a capture stamp of 5.00 s, the age is 30 ms and the
    // client gets the system time less 30 ms. The elapsed time is passed on unchanged.
    JexMediaFrameSetTimes(&out, JexMediaFrameGetElapsedTime(frame),
                          JexTimeGetCurrentSystemTime() - age);
    // The energy was measured on the processing frame, before conversion, and is carried over to
    // the new frame.
    JexAudioFrameSetEnergy(&out, JexAudioFrameGetEnergy(frame));
    // Taken before entering the lock, so time spent waiting for it counts as blocking as well.
    int64_t begin = JexTimeGetCurrentMonotonicTime();
    JexCriticalSectionEnter(&c->lock);
    // Callback and data are read together under the lock that Start holds when it sets them, so
    // they belong to the same run. The callback must not call JexAudioCapturerStop: on the worker
    // thread, Stop would join the very thread it runs on.
    JexAudioCapturerFrameCallback callback = c->frameCallback;
    void* data = c->callbackData;
    // The callback runs under the lock, so that once Stop has cleared it
    // under the same lock no call is under way or can begin.
    if (callback != nullptr) callback(c, &out, data);
    JexCriticalSectionLeave(&c->lock);
    int64_t took = JexTimeGetCurrentMonotonicTime() - begin;
    // Only the time beyond one packet interval is counted: a callback of 26 ms with 20 ms packets
    // adds 6 ms.
    if (took > c->packetIntervalNs) c->blockedNs += took - c->packetIntervalNs;
  }
  return ok;
}

}  // namespace

// Waits by polling once per millisecond. The flag is not recursive: a thread that holds it and
// calls Start, Stop or a register method would wait for itself for ever.
void JexAudioCapturerTakeBusy(JexAudioCapturer* c) {
  uint32_t expected = 0;
  while (!c->busy.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
    // A failed exchange writes the value it found, 1, into expected. Without this reset the next
    // attempt would match that 1 and succeed although another thread still holds the flag.
    expected = 0;
    JexThreadSleep(1000000);
  }
}

void JexAudioCapturerReleaseBusy(JexAudioCapturer* c) {
  // The release pairs with the acquire in JexAudioCapturerTakeBusy and in the two sample inputs:
  // whoever reads 0 here also sees the fields the holder changed.
  c->busy.store(0, std::memory_order_release);
}

bool JexAudioCapturerInitialize(void) { return true; }
void JexAudioCapturerUninitialize(void) {}

JexAudioCapturer* JexAudioCapturerConstruct(JexAudioCapturer* capturer,
                                            const JexAudioDeviceInfo* info,
                                            JexAllocator* allocator) {
  return Construct(capturer, info, allocator, false);
}

JexAudioCapturer* JexAudioCapturerConstructLoopback(JexAudioCapturer* capturer,
                                                    const JexAudioDeviceInfo* info,
                                                    JexAllocator* allocator) {
  // The flag is the one difference between the two constructors. It reaches the old processing
  // object with each playback frame.
  return Construct(capturer, info, allocator, true);
}

void JexAudioCapturerDestruct(JexAudioCapturer* c) {
  // Stopping first ends the worker and the back end before the members they use are destroyed. The
  // playback device is not unregistered here, and it holds the capturer as its callback data, so
  // the caller must unregister it beforehand.
  JexAudioCapturerStop(c);
  JexDevicePlatformGet()->audioCapturerDestruct(c);
  JexStringDestruct(&c->debugDirectory);
  JexAudioToneGeneratorDestruct(&c->toneGenerator);
  JexVectorStringDestruct(&c->hardwareIds);
  JexStringDestruct(&c->manufacturer);
  JexStringDestruct(&c->id);
  JexStringDestruct(&c->name);
  JexStringDestruct(&c->type);
  JexCriticalSectionDestruct(&c->lock);
}

// Starts the back end, then builds the run's parts, the processing object and, where needed, the
// worker. The lock is held throughout, so a getter that takes it sees a complete set of values. A
// failure jumps to the label that undoes just the stages reached.
bool JexAudioCapturerStart(JexAudioCapturer* c, uint32_t sampleRate, uint32_t numChannels,
                           JexMediaFormat format, uint32_t packetInterval,
                           JexAudioCapturerFrameCallback callback, void* data) {
  CAPLOG(JEX_LOGLEVEL_DEBUG, "%s called", N(c));
  TakeBusy(c);
  const char* bad = nullptr;
  uint32_t value = 0;
  if (sampleRate == 0) {
    bad = "sampling rate";
    value = sampleRate;
  } else if (numChannels == 0) {
    bad = "number of channels";
    // The interval must be a positive multiple of 20: 40 and 60 pass, 30 and 0 are refused.
    value = numChannels;
  } else if (packetInterval == 0 || packetInterval % 20 != 0) {
    bad = "packet interval - should be an integer multiple of 20ms.";
    value = packetInterval;
  }
  if (bad != nullptr) {
    CAPLOG(JEX_LOGLEVEL_ERROR,
           "Failed to start audio capturer %s (%s): Input parameter for \"%s\" has invalid value "
           "%u.",
           N(c), I(c), bad, value);
    ReleaseBusy(c);
    return false;
  }
  JexCriticalSectionEnter(&c->lock);
  // A start while running succeeds without applying the new rate, format or callback; the caller
  // must stop first to change them.
  if (c->state == 0) {
    JexCriticalSectionLeave(&c->lock);
    ReleaseBusy(c);
    return true;
  }
  int built = 0;
  c->outputSampleRate = sampleRate;
  c->outputChannels = numChannels;
  if (format != JEX_AUDIO_FORMAT_FL32 && format != JEX_AUDIO_FORMAT_IN16) {
    // The format is printed as its four bytes; the fifth, already zero, ends the string.
    char text[5] = {0};
    memcpy(text, &format, 4);
    CAPLOG(JEX_LOGLEVEL_ERROR, "Invalid format: %s for audio capturer: %s", text, N(c));
    goto fail;
  }
  c->outputFormat = format;
  c->processingChannels = 1;
  c->processingFormat = JEX_AUDIO_FORMAT_FL32;
  c->frameCallback = callback;
  c->callbackData = data;
  c->elapsedNs = 0;
  c->packetInterval = packetInterval;
  c->started = true;
  c->processedNs = c->processingNs = c->blockedNs = 0;
  c->packetIntervalNs = (int64_t)packetInterval * 1000000;
  // Zero marks that no samples have come yet, so the pause since the previous run is not reported
  // as a delay or measured as clock skew.
  c->lastSamplesTime = 0;
  c->skewSamples = 0;
  // This must precede the building steps: they read the device's rate, channel count and format,
  // which Start does not set itself.
  if (!JexDevicePlatformGet()->audioCapturerStart(c)) {
    CAPLOG(JEX_LOGLEVEL_ERROR, "Failed to start audio capturer %s (%s): OS specific failure.",
           N(c), I(c));
    goto fail;
  }
  // The back end pushes nothing while busy is held, so the parts below are
  // in place before the first sample is taken.
  if (c->voiceProcessingMode == 1)
    CAPLOG(JEX_LOGLEVEL_INFO, "Audio capturer %s (%s) is relying on OS for voice processing.",
           N(c), I(c));
  else
    CAPLOG(JEX_LOGLEVEL_INFO, "Audio capturer %s (%s) relying on Zelka SDK for voice processing.",
           N(c), I(c));
  CAPLOG(JEX_LOGLEVEL_INFO, "Audio capturer %s (%s) relying on Zelka SDK for auto gain control.",
         N(c), I(c));
  // Signal type 0 is processed at 32000 Hz whatever the device delivers. Other types keep the
  // device's rate, except that 22050 and 44100 are raised: a 44100 Hz device then runs at 48000
  // Hz, with 960 samples in a 20 ms packet.
  if (c->signalType == 0)
    c->processingSampleRate = 32000;
  else
    c->processingSampleRate = c->deviceSampleRate == 22050   ? 24000
                              : c->deviceSampleRate == 44100 ? 48000
                                                             : c->deviceSampleRate;
  // built must be assigned before any jump, as the cleanup passes it to DestructRunParts to know
  // which parts exist.
  built = BuildRunParts(c);
  if (built != kAllRunParts) goto failPlatform;
  // The processing object is built and configured before the worker starts, because the worker
  // uses it with its first packet.
  if (!BuildProcessing(c)) goto failPlatform;
  ConfigureProcessing(c);
  // The ring starts empty here rather than when the thread first runs:
  // packets may arrive before that, and they are the start of the run.
  if (c->voiceProcessingMode != 1) JexAudioRingBufferEmpty(&c->ringBuffer);
  // Platform mode processes within the repacketizer's callback and inline processing within the
  // sample input, so neither needs a worker.
  if (c->voiceProcessingMode != 1 && !c->inlineProcessing) {
    // Set before the thread exists: the thread's loop tests this flag first and would end at once
    // if it were still false.
    c->threadRunning.store(true);
    if (JexThreadConstruct(&c->thread, "JexAudioCapturer", JexThreadGetMaxPriority(), nullptr,
                           &JexAudioCapturerThread, c) == nullptr) {
      CAPLOG(JEX_LOGLEVEL_ERROR, "Failed to construct thread for audio capturer %s (%s).", N(c),
             I(c));
      c->threadRunning.store(false);
      goto failProcessing;
    }
    if (!JexThreadStart(&c->thread)) {
      CAPLOG(JEX_LOGLEVEL_ERROR, "Failed to start thread for audio capturer %s (%s)", N(c), I(c));
      c->threadRunning.store(false);
      JexThreadDestruct(&c->thread);
      goto failProcessing;
    }
  }
  // Only now does the capturer count as running; Stop ignores one that is in any other state.
  c->state = 0;
  c->ringDropNs = 0;
  CAPLOG(JEX_LOGLEVEL_INFO,
         "Audio capturer %s (%s) started with sample rate:  %u(output)/%u(processing)/%u(device), "
         "number of channels: %u(output)/%u(processing)%u(device), format: %s, packet interval: "
         "%u and registered playback device: %s.",
         N(c), I(c), c->outputSampleRate, c->processingSampleRate, c->deviceSampleRate,
         c->outputChannels, c->processingChannels, c->deviceChannels,
         c->outputFormat == JEX_AUDIO_FORMAT_FL32 ? "fl32" : "in16", c->packetInterval,
         c->playbackDevice != nullptr ? JexAudioPlaybackDeviceGetName(c->playbackDevice) : "none");
  JexCriticalSectionLeave(&c->lock);
  // A recording requested earlier begins with the run. The lock has been released by now, but busy
  // is still held, the same condition under which ReopenRecordings calls it.
  if (c->debugRecordingRequested) JexAudioCapturerStartDebugRecordings(c, true);
  ReleaseBusy(c);
  return true;
// Each label undoes its own stage and falls through to the ones below. A failed thread enters
// here; a failed part or processing object enters at failPlatform, where no processing object is
// left to destroy.
failProcessing:
  DestructProcessing(c);
failPlatform:
  c->started = false;
  // The back end stops before the parts go, since they are what its samples are fed into. built
  // may be anything from 0 up to the full count here.
  JexDevicePlatformGet()->audioCapturerStop(c);
  DestructRunParts(c, built);
fail:
  c->started = false;
  // A failed start keeps no callback, so nothing from this attempt can reach the client later.
  c->frameCallback = nullptr;
  c->state = 2;
  JexCriticalSectionLeave(&c->lock);
  ReleaseBusy(c);
  return false;
}

// Ends a run in an order that depends on which thread does the processing. When it returns, the
// worker has been joined and the callback cleared, so the client may release what the callback
// uses. Of two simultaneous calls, the second waits for busy and then finds nothing to stop.
void JexAudioCapturerStop(JexAudioCapturer* c) {
  CAPLOG(JEX_LOGLEVEL_DEBUG, "%s called", N(c));
  TakeBusy(c);
  JexCriticalSectionEnter(&c->lock);
  if (c->state != 0) {
    JexCriticalSectionLeave(&c->lock);
    ReleaseBusy(c);
    return;
  }
  bool wasStarted = c->started.load();
  // Cleared under the lock, so a playback frame that takes the lock after this finds the capturer
  // stopped and leaves the processing object alone.
  c->started = false;
  c->state = 1;
  // The lock must be free before the join below: the worker takes it in DeliverFrame, and joining
  // while holding it would leave both threads waiting for each other.
  JexCriticalSectionLeave(&c->lock);
  // In platform mode packets are processed on the path that brings the samples, so the back end is
  // stopped first and the callback cleared after that.
  if (c->voiceProcessingMode == 1) {
    JexDevicePlatformGet()->audioCapturerStop(c);
    JexCriticalSectionEnter(&c->lock);
    c->frameCallback = nullptr;
    JexCriticalSectionLeave(&c->lock);
  } else {
    // The exchange tells whether a worker was started at all; with inline processing there is none
    // to join. The release is needed because the worker may be asleep without a time limit.
    if (c->threadRunning.exchange(false)) {
      JexSemaphoreRelease(&c->sleeper);
      JexThreadJoin(&c->thread);
      JexThreadDestruct(&c->thread);
    }
    JexCriticalSectionEnter(&c->lock);
    c->frameCallback = nullptr;
    JexCriticalSectionLeave(&c->lock);
    // The back end may still push samples until this call, but JexAudioCapturerAddSamples discards
    // them while busy is held.
    JexDevicePlatformGet()->audioCapturerStop(c);
  }
  JexAudioCapturerStopDebugRecordings(c);
  // By now neither the worker nor the back end is running, so the ring, the pools and the
  // repacketizer can go.
  if (wasStarted) DestructRunParts(c, kAllRunParts);
  DestructProcessing(c);
  CAPLOG(JEX_LOGLEVEL_INFO, "Audio capturer %s (%s) stopped.", N(c), I(c));
  JexCriticalSectionEnter(&c->lock);
  // Set at the very end: until then the state reads 1, and busy keeps a new start out.
  c->state = 2;
  JexCriticalSectionLeave(&c->lock);
  ReleaseBusy(c);
}

// The entry point for captured samples. count covers all channels, and timestamp is the monotonic
// time of the first sample. False means that the samples could not be taken; samples discarded
// during a start or stop still give true.
bool JexAudioCapturerAddSamples(JexAudioCapturer* c, const void* samples, uint64_t count,
                                JexMediaFormat format, int64_t timestamp) {
  (void)format;
  int64_t now = JexTimeGetCurrentMonotonicTime();
  if (c->deviceChannels == 0 || c->deviceSampleRate == 0) return false;
  // 960 samples of 48000 Hz stereo last 10 ms, or 10000000 ns. The check above keeps the divisor
  // from being zero.
  int64_t duration = (int64_t)(count * (uint64_t)kSecond / (c->deviceChannels * c->deviceSampleRate));
  // Samples are dropped here instead of making the device's thread wait. While the flag is set,
  // the repacketizer and the processing object may be under construction or going away.
  if (c->busy.load(std::memory_order_acquire) != 0) return true;
  if (c->started) {
    if (c->lastSamplesTime != 0) {
      int64_t durationMs = duration / 1000000;
      int64_t gap = now - c->lastSamplesTime;
      // A gap of more than three buffer lengths counts as a delay, with the length cut to whole
      // milliseconds. For 10 ms buffers a gap of 45 ms is logged as 35 ms, since one buffer length
      // is normal.
      if (gap > 3 * durationMs * 1000000)
        CAPLOG(JEX_LOGLEVEL_DEBUG, "Audio capturer %s (%s) delayed for %lld ms.", N(c), I(c),
               (long long)((gap - duration) / 1000000));
      // Measures the device's real rate over windows of more than 10 s: 480480 mono samples in
      // 10.01 s give 48000. The current buffer is added after this test, so it counts towards the
      // next window.
      if (now - c->skewWindowStart > 10 * kSecond) {
        c->measuredSampleRate = (uint32_t)(c->skewSamples * (uint64_t)kSecond /
                                           (c->deviceChannels * (uint64_t)(now - c->skewWindowStart)));
        CAPLOG(JEX_LOGLEVEL_INFO, "Audio capturer %s (%s) clock skew %u samples/sec", N(c), I(c),
               c->measuredSampleRate);
        c->skewSamples = 0;
        c->skewWindowStart = now;
      }
    } else {
      // The first buffer of a run opens the measuring window.
      c->skewWindowStart = now;
    }
    c->skewSamples += count;
    c->lastSamplesTime = now;
    JexAudioCapturerRecordDeviceSamples(c, samples, count, timestamp, now);
    // Others only set the flag; the swap happens here, between two inputs, so the repacketizer is
    // not replaced while it is working. The exchange consumes the request, so one request leads to
    // one rebuild.
    if (c->rebuildRepacketizer.exchange(false)) {
      JexAudioRepacketizerDestruct(&c->repacketizer);
      if (!BuildRepacketizer(c)) {
        CAPLOG(JEX_LOGLEVEL_ERROR, "Capturer %s unable to input data to repacketizer.", N(c));
        return false;
      }
    }
    int64_t sampleNs = kSecond / (int64_t)(c->processingChannels * c->processingSampleRate);
    // The repacketizer may still hold the start of a packet from earlier buffers, so that packet
    // began before timestamp. With 320 samples held at 32000 Hz, 31250 ns each, it began 10 ms
    // earlier. JexAudioCapturerAddSamplesFrameReady stamps packets with this value.
    c->nextTimestamp = timestamp - (int64_t)c->repacketizer.packetPosition * sampleNs;
    if (!JexAudioRepacketizerInputData(&c->repacketizer, samples, count)) {
      CAPLOG(JEX_LOGLEVEL_ERROR, "Capturer %s unable to input data to repacketizer.", N(c));
      return false;
    }
  }
  int64_t took = JexTimeGetCurrentMonotonicTime() - now;
  // Handling a buffer for longer than it plays means falling behind the device: 12 ms spent on a
  // 10 ms buffer logs 2000 microseconds. It is a warning only; the samples were taken.
  if (took > duration)
    CAPLOG(JEX_LOGLEVEL_WARNING,
           "Capturer %s: callback took longer than the amount of samples indicated by %i "
           "microseconds.",
           N(c), (int)((took - duration) / 1000));
  return true;
}

// Mixes a running tone into the frame in place, and returns true at once when no tone is active.
// The samples must be float, as the processing frames are.
bool JexAudioCapturerAddToneToSamples(JexAudioCapturer* c, JexAudioFrame* frame) {
  if (!JexAudioToneGeneratorIsActive(&c->toneGenerator)) return true;
  uint32_t channels = JexAudioFrameGetNumChannels(frame);
  if (channels == 0) return false;
  uint64_t frames = JexAudioFrameGetNumSamples(frame) / channels;
  float* samples = (float*)JexAudioFrameGetData(frame);
  // In pieces through a stack buffer: no allocation on the capture path.
  float tone[960];
  // step counts samples per channel: 960 for mono, 480 for stereo. A mono packet of 60 ms at 32000
  // Hz has 1920 samples and takes two rounds.
  const uint64_t step = sizeof(tone) / sizeof(tone[0]) / channels;
  for (uint64_t done = 0; done < frames && JexAudioToneGeneratorIsActive(&c->toneGenerator);) {
    uint64_t n = frames - done < step ? frames - done : step;
    if (!JexAudioToneGeneratorGetSamples(&c->toneGenerator, tone, (uint32_t)n,
                                         c->processingSampleRate, channels)) {
      // A tone can end or be stopped between the loop's test and this call. That is a normal end
      // and not an error, so the samples mixed so far stay.
      if (!JexAudioToneGeneratorIsActive(&c->toneGenerator)) break;
      CAPLOG(JEX_LOGLEVEL_ERROR, "Audio capturer %s (%s) can't get tones from the tone generator.",
             N(c), I(c));
      CAPLOG(JEX_LOGLEVEL_ERROR, "Audio capturer %s (%s) Unable to add tone to samples.", N(c),
             I(c));
      return false;
    }
    // done counts per channel, so it is multiplied by channels to get the position in the
    // interleaved data.
    JexAudioVectorAdd(tone, samples + done * channels, n * channels);
    done += n;
  }
  return true;
}

namespace {

bool ProcessAudioFrame(JexAudioCapturer* c, JexAudioFrame* frame);

}  // namespace

// The capture path counts itself busy for the whole packet, so that closing
// the debug recordings waits for a packet being processed.
void JexAudioCapturerResetStatistics(JexAudioCapturer* c) {
  // Only leaves a request. The counters are not atomic and belong to the capture path, which
  // clears them itself at its next packet.
  c->resetStatistics.store(true, std::memory_order_release);
}

bool JexAudioCapturerProcessAudioFrame(JexAudioCapturer* c, JexAudioFrame* frame) {
  // The plain load keeps the usual packet cheap; the costlier exchange runs only when a reset was
  // requested, and takes the request once.
  if (c->resetStatistics.load(std::memory_order_relaxed) &&
      c->resetStatistics.exchange(false, std::memory_order_acq_rel))
    c->processedNs = c->processingNs = c->blockedNs = 0;
  c->captureBusy.fetch_add(1);
  // ProcessAudioFrame has several exits; calling it from here keeps the count balanced for each of
  // them.
  bool ok = ProcessAudioFrame(c, frame);
  c->captureBusy.fetch_sub(1);
  return ok;
}

namespace {

// Feeds one packet into the processing object and then drains it, since one input may yield no
// output, one or several. The same frame carries the input and then each output in turn. False
// means that the input was refused.
bool ProcessAudioFrame(JexAudioCapturer* c, JexAudioFrame* frame) {
  float* samples = (float*)JexAudioFrameGetData(frame);
  uint64_t count = JexAudioFrameGetNumSamples(frame);
  // Muting blanks the input but still runs it through the processing, which so keeps an unbroken
  // stream. The input recording comes after this and is silent too.
  if (c->mute) memset(samples, 0, count * sizeof(float));
  if (c->capturing.load() != 0)
    JexAudioCapturerRecordFrame(c, &c->inputRecording, JEX_AUDIOCAPTURER_SYNC_CAPTURE, frame);
  bool ok = c->useOldVoiceProcessing
                ? JexAudioProcessingInputCaptureData(&c->processing, frame)
                : JexAudioVoiceProcessingInputCaptureFrame(&c->voiceProcessing, frame);
  if (!ok) {
    CAPLOG(JEX_LOGLEVEL_ERROR, "Capturer %s: unable to input capture data to processing.", N(c));
    return false;
  }
  for (;;) {
    if (c->useOldVoiceProcessing) {
      bool produced = false;
      if (!JexAudioProcessingOutputCaptureData(&c->processing, frame, &produced)) {
        CAPLOG(JEX_LOGLEVEL_ERROR, "Capturer %s: unable to output capture data from processing.",
               N(c));
        return true;
      }
      // Nothing more to fetch: the packet is done, possibly without any output.
      if (!produced) break;
    } else {
      JexAudioFrame* out = JexAudioVoiceProcessingOutputCaptureFrame(&c->voiceProcessing);
      if (out == nullptr) break;
      // The other object returns a frame of its own; its samples are copied so that the steps
      // below work on one frame for both paths.
      JexAudioFrameCopyData(frame, JexAudioFrameGetData(out), JexAudioFrameGetNumSamples(out),
                            JEX_AUDIO_FORMAT_FL32);
    }
    // Read again, because the output step may have changed the frame's data or length since the
    // top of the function.
    samples = (float*)JexAudioFrameGetData(frame);
    count = JexAudioFrameGetNumSamples(frame);
    // The result is ignored on purpose of delivery: a tone that fails is logged inside, and the
    // captured audio still goes out.
    JexAudioCapturerAddToneToSamples(c, frame);
    if (c->capturing.load() != 0)
      JexAudioCapturerRecordFrame(c, &c->toneRecording, JEX_AUDIOCAPTURER_SYNC_NONE, frame);
    // While muted the client gets no callback at all, rather than silent frames, and so hears no
    // tones either. The processed time below still advances.
    if (!c->mute) {
      // The manual gain applies only while auto gain is off, so the two do not both change the
      // level. A gain of 50 multiplies by 0.5; 100 needs no work.
      if (c->gain != 100 && (c->voiceProcessingComponents & JEX_AUDIOCAPTURER_AUTOGAIN) == 0)
        JexAudioVectorScale(samples, (float)c->gain / 100.0f, count);
      JexAudioFrameSetEnergy(frame, JexAudioSamplesGetEnergy(samples, count, 1, true));
      // This test only saves the conversion when there is no client. DeliverFrame reads the
      // callback again under the lock, and that reading decides.
      if (c->frameCallback != nullptr) DeliverFrame(c, frame);
    }
    c->processedNs += c->packetIntervalNs;
  }
  return true;
}

}  // namespace

// Can be called while running. The back end decides whether the mode is accepted; any value but 0
// is merely named mixed in the log.
bool JexAudioCapturerSetMode(JexAudioCapturer* c, uint32_t mode) {
  const char* text = mode == 0 ? "exclusive" : "mixed";
  JexCriticalSectionEnter(&c->lock);
  bool ok = JexDevicePlatformGet()->audioCapturerSetMode(c, mode);
  JexCriticalSectionLeave(&c->lock);
  if (ok)
    CAPLOG(JEX_LOGLEVEL_INFO, "Audio capturer mode set to %s", text);
  else
    CAPLOG(JEX_LOGLEVEL_ERROR, "Audio capturer device %s (%s) failed to set audio playback mode to %s.",
           N(c), I(c), text);
  return ok;
}

bool JexAudioCapturerSetSignalType(JexAudioCapturer* c, uint32_t signalType) {
  JexCriticalSectionEnter(&c->lock);
  if (c->started) {
    JexCriticalSectionLeave(&c->lock);
    CAPLOG(JEX_LOGLEVEL_WARNING,
           "Can't set voice processing status for audio capturer %s (%s) while it's currently "
           "running.",
           N(c), I(c));
    return false;
  }
  c->signalType = signalType;
  // Type 1 bypasses the processing, so its components are cleared. Going back to another type does
  // not bring them back: the caller must set the mask again.
  if (signalType == 1) c->voiceProcessingComponents = 0;
  JexCriticalSectionLeave(&c->lock);
  return true;
}

// Takes the whole mask at once or leaves the old one untouched. With mode 0 and a signal type
// other than 1, mask 3 is accepted, 2 is refused because bit 2 needs bit 1, and 8 is out of range.
bool JexAudioCapturerSetVoiceProcessingComponents(JexAudioCapturer* c, uint32_t mask) {
  JexCriticalSectionEnter(&c->lock);
  // The tests only choose a message, so the lock has a single exit and the logging happens after
  // it is released.
  const char* warning = nullptr;
  bool result = false;
  if (c->started) {
    warning = "Can't set voice processing status for audio capturer %s (%s) while it's "
              "currently running.";
  } else if (mask >= 8) {
    warning = "Can't set signal processing for audio capturer %s (%s), invalid input.";
  } else if ((mask & 2) != 0 && (mask & 1) == 0) {
    // Refused: the mask stays as it was, and the call says so.
    warning = "Can't set signal processing for audio capturer %s (%s) for special voice "
              "processing to be on voice processing also should be on.";
  } else if (c->signalType == 1) {
    warning = "Can't set signal processing for audio capturer %s (%s) when the device type is "
              "other.";
  } else if ((mask & 2) != 0 && c->voiceProcessingMode == 1) {
    warning = "Can't set signal processing for audio capturer %s (%s) special signal processing "
              "is not supported when voice processing mode is platform.";
  } else {
    c->voiceProcessingComponents = mask;
    result = true;
  }
  JexCriticalSectionLeave(&c->lock);
  if (warning != nullptr) CAPLOG(JEX_LOGLEVEL_WARNING, warning, N(c), I(c));
  return result;
}

uint32_t JexAudioCapturerGetVoiceProcessingComponents(JexAudioCapturer* c) {
  return c->voiceProcessingComponents;
}

// Mode 1 needs support from the platform, and values above 1 are refused. The mode cannot change
// during a run because Start and Stop choose the worker and the order of shutdown by it.
bool JexAudioCapturerSetVoiceProcessingMode(JexAudioCapturer* c, uint32_t mode) {
  JexCriticalSectionEnter(&c->lock);
  if (c->started) {
    JexCriticalSectionLeave(&c->lock);
    CAPLOG(JEX_LOGLEVEL_ERROR, "Audio capturer %s (%s) can't set voice processing mode when running",
           N(c), I(c));
    return false;
  }
  const char* text = mode == 0 ? "Zelka" : mode == 1 ? "Platform" : "Invalid";
  bool ok = mode == 0 || (mode == 1 && c->platformVoiceProcessingSupported);
  if (ok) {
    // Each accepted call clears special processing, even one that sets mode 0 again, so set the
    // mode first and the component mask afterwards.
    c->voiceProcessingComponents &= ~JEX_AUDIOCAPTURER_SPECIALVOICEPROCESSING;
    c->voiceProcessingMode = mode;
  }
  JexCriticalSectionLeave(&c->lock);
  if (ok)
    CAPLOG(JEX_LOGLEVEL_INFO, "Audio capturer %s (%s) voice processing mode set to %s.", N(c), I(c),
           text);
  else
    CAPLOG(JEX_LOGLEVEL_WARNING, "Audio capturer %s (%s): Can't set voice processing mode to %s.",
           N(c), I(c), text);
  return ok;
}

uint32_t JexAudioCapturerGetVoiceProcessingMode(JexAudioCapturer* c) {
  JexCriticalSectionEnter(&c->lock);
  uint32_t mode = c->voiceProcessingMode;
  JexCriticalSectionLeave(&c->lock);
  return mode;
}

bool JexAudioCapturerIsPlatformVoiceProcessingSupported(JexAudioCapturer* c) {
  return c->platformVoiceProcessingSupported;
}

bool JexAudioCapturerUsesPlatformVoiceProcessing(JexAudioCapturer* c) {
  return c->voiceProcessingMode == 1;
}

bool JexAudioCapturerUseOldVoiceProcessing(JexAudioCapturer* c, bool use) {
  JexCriticalSectionEnter(&c->lock);
  // The flag decides which processing object is built, used and destroyed, so it must stay the
  // same throughout a run.
  bool ok = !c->started;
  if (ok) c->useOldVoiceProcessing = use;
  JexCriticalSectionLeave(&c->lock);
  if (!ok)
    CAPLOG(JEX_LOGLEVEL_ERROR,
           "Audio capturer %s (%s) can't switch to/from old voice processing when running", N(c),
           I(c));
  return ok;
}

bool JexAudioCapturerPlayTone(JexAudioCapturer* c, char key, uint32_t durationMs) {
  // Tones are mixed into processed frames, so a running capturer uses its processing rate. Before
  // a start it assumes 32000, the rate that signal type 0 will use.
  uint32_t rate = c->started ? c->processingSampleRate : 32000;
  if (!JexAudioToneGeneratorPlayTone(&c->toneGenerator, key, durationMs, rate)) {
    CAPLOG(JEX_LOGLEVEL_WARNING, "Audio capturer %s: unable to play tone %c", N(c), key);
    return false;
  }
  return true;
}

void JexAudioCapturerStopTone(JexAudioCapturer* c) { JexAudioToneGeneratorStop(&c->toneGenerator); }

void JexAudioCapturerSetGain(JexAudioCapturer* c, uint32_t percent) {
  // The gain can only lower the level: 250 is stored as 100, which leaves the samples unchanged.
  c->gain = percent > 100 ? 100 : percent;
}
uint32_t JexAudioCapturerGetGain(JexAudioCapturer* c) { return c->gain; }
void JexAudioCapturerSetMute(JexAudioCapturer* c, bool mute) { c->mute = mute; }
bool JexAudioCapturerGetMute(JexAudioCapturer* c) { return c->mute; }

bool JexAudioCapturerHasVolumeControl(JexAudioCapturer* c) {
  // Volume and boost go straight to the back end, without the lock or busy, and are separate from
  // the software gain above.
  return JexDevicePlatformGet()->audioCapturerHasVolumeControl(c);
}
bool JexAudioCapturerGetVolume(JexAudioCapturer* c, uint32_t* percent) {
  return JexDevicePlatformGet()->audioCapturerGetVolume(c, percent);
}
bool JexAudioCapturerSetVolume(JexAudioCapturer* c, uint32_t percent) {
  return JexDevicePlatformGet()->audioCapturerSetVolume(c, percent);
}
bool JexAudioCapturerGetBoost(JexAudioCapturer* c, float* decibels) {
  return JexDevicePlatformGet()->audioCapturerGetBoost(c, decibels);
}
bool JexAudioCapturerSetBoost(JexAudioCapturer* c, float decibels) {
  return JexDevicePlatformGet()->audioCapturerSetBoost(c, decibels);
}

uint32_t JexAudioCapturerGetSampleRate(JexAudioCapturer* c) {
  // Start holds this lock during its whole set-up, so a getter called meanwhile waits and then
  // returns the values of the finished start.
  JexCriticalSectionEnter(&c->lock);
  uint32_t v = c->outputSampleRate;
  JexCriticalSectionLeave(&c->lock);
  return v;
}
uint32_t JexAudioCapturerGetNumChannels(JexAudioCapturer* c) {
  JexCriticalSectionEnter(&c->lock);
  uint32_t v = c->outputChannels;
  JexCriticalSectionLeave(&c->lock);
  return v;
}
JexMediaFormat JexAudioCapturerGetFormat(JexAudioCapturer* c) { return c->outputFormat; }
uint32_t JexAudioCapturerGetPacketInterval(JexAudioCapturer* c) {
  JexCriticalSectionEnter(&c->lock);
  uint32_t v = c->packetInterval;
  JexCriticalSectionLeave(&c->lock);
  return v;
}
const char* JexAudioCapturerGetName(const JexAudioCapturer* c) { return N(c); }
const char* JexAudioCapturerGetId(const JexAudioCapturer* c) { return I(c); }
const char* JexAudioCapturerGetType(const JexAudioCapturer* c) { return JexStringGetCStr(&c->type); }

void JexAudioCapturerSetProblemCallback(JexAudioCapturer* c,
                                        JexAudioCapturerProblemCallback callback) {
  JexCriticalSectionEnter(&c->lock);
  c->problemCallback = callback;
  JexCriticalSectionLeave(&c->lock);
}
void JexAudioCapturerClearProblemCallback(JexAudioCapturer* c) {
  JexAudioCapturerSetProblemCallback(c, nullptr);
}

// --- echo reference -------------------------------------------------------

namespace {

const char* PN(const JexAudioPlaybackDevice* d) { return JexAudioPlaybackDeviceGetName(d); }
const char* PI(const JexAudioPlaybackDevice* d) { return JexAudioPlaybackDeviceGetId(d); }

// The device passes back the capturer given at registration. The same two functions and the same
// pointer must be used to unregister.
void OnPlayedFrame(JexAudioPlaybackDevice* device, JexAudioFrame* frame, void* data) {
  JexAudioCapturerProcessPlaybackAudio((JexAudioCapturer*)data, device, frame);
}

void OnPlaybackState(JexAudioPlaybackDevice* device, uint32_t state, void* data) {
  // State 0 means that playback started; any other state is treated as a stop.
  if (state == 0)
    JexAudioCapturerNotifyPlaybackDeviceStart((JexAudioCapturer*)data, device);
  else
    JexAudioCapturerNotifyPlaybackDeviceStop((JexAudioCapturer*)data, device);
}

// Removes the processing's playback side (under the lock, while started).
void RemovePlaybackPath(JexAudioCapturer* c) {
  // Without a built processing object there is no playback side to remove.
  if (!c->processingBuilt) return;
  if (c->useOldVoiceProcessing)
    JexAudioProcessingRemovePlayback(&c->processing);
  else
    JexAudioVoiceProcessingStopPlayback(&c->voiceProcessing);
}

// Checks under the lock that device is the registered one.
bool IsRegistered(JexAudioCapturer* c, JexAudioPlaybackDevice* device) {
  if (c->playbackDevice == nullptr) {
    CAPLOG(JEX_LOGLEVEL_ERROR, "No audio playback is registered to audio capturer %s (%s).", N(c),
           I(c));
    return false;
  }
  // A null device ends up here too, since one is registered at this point; the log then shows
  // empty names for it.
  if (c->playbackDevice != device) {
    CAPLOG(JEX_LOGLEVEL_ERROR,
           "Audio playback %s (%s) is not currently registered to audio capturer %s (%s). Audio "
           "playback %s (%s) is the currently registered audio playback.",
           device != nullptr ? PN(device) : "", device != nullptr ? PI(device) : "", N(c), I(c),
           PN(c->playbackDevice), PI(c->playbackDevice));
    return false;
  }
  return true;
}

// A running recording run is opened again so that its playback file follows
// the echo reference (the caller holds busy, not the lock).
void ReopenRecordings(JexAudioCapturer* c) {
  if (c->capturing.load() == 0) return;
  JexAudioCapturerStopDebugRecordings(c);
  JexAudioCapturerStartDebugRecordings(c, true);
}

}  // namespace

// Takes the frames the registered device plays, so that their echo can be removed from the
// capture. True also covers frames that need no work: the capturer is stopped, changing state or
// without its own voice processing.
bool JexAudioCapturerProcessPlaybackAudio(JexAudioCapturer* c, JexAudioPlaybackDevice* device,
                                          JexAudioFrame* frame) {
  // Tested before the lock, because Start holds the lock for its whole set-up and the playback
  // thread would otherwise wait for it.
  if (c->busy.load(std::memory_order_acquire) != 0) {
    CAPLOG(JEX_LOGLEVEL_INFO,
           "Audio captuer %s (%s) is starting or stopping, not processing any audio from from "
           "audio playback device %s (%s)",
           N(c), I(c), device != nullptr ? PN(device) : "", device != nullptr ? PI(device) : "");
    return true;
  }
  JexCriticalSectionEnter(&c->lock);
  bool ok = true;
  if (!c->started) {
  } else if (device == nullptr) {
    CAPLOG(JEX_LOGLEVEL_ERROR, "Audio capturer %s (%s): Pointer to playback device pushing audio is NULL.",
           N(c), I(c));
    ok = false;
  } else if (c->playbackDevice == nullptr) {
    CAPLOG(JEX_LOGLEVEL_ERROR,
           "Audio capturer %s (%s): No associated playback device registered with capturer.", N(c),
           I(c));
    ok = false;
  } else if (c->playbackDevice != device) {
    CAPLOG(JEX_LOGLEVEL_ERROR,
           "Audio capturer %s (%s): Input playback device %s (%s) is not the associated playback "
           "device %s (%s) registered with the capturer.",
           N(c), I(c), PN(device), PI(device), PN(c->playbackDevice), PI(c->playbackDevice));
    ok = false;
  } else if (c->voiceProcessingMode == 1 ||
             (c->voiceProcessingComponents & JEX_AUDIOCAPTURER_VOICEPROCESSING) == 0 ||
             !c->processingBuilt) {
  } else {
    // Reached only for the registered device, with voice processing enabled in mode 0 and a built
    // object. Holding the lock keeps that device registered during the call.
    ok = c->useOldVoiceProcessing
             ? JexAudioProcessingProcessPlaybackData(&c->processing, frame, c->loopback)
             : JexAudioVoiceProcessingInputPlaybackFrame(&c->voiceProcessing, frame);
    if (!ok)
      CAPLOG(JEX_LOGLEVEL_ERROR,
             "Audio capturer %s (%s): failed to process playback data, echo cancellation might "
             "not work.",
             N(c), I(c));
  }
  // Recording does not depend on the echo path: a frame is recorded even if voice processing is
  // off or has just failed, as long as it comes from the registered device. playbackBusy marks the
  // time in which the recording may be written.
  if (c->started && device != nullptr && device == c->playbackDevice) {
    c->playbackBusy.fetch_add(1);
    if (c->playbackRecordingOpen.load() != 0)
      JexAudioCapturerRecordFrame(c, &c->playbackRecording, JEX_AUDIOCAPTURER_SYNC_PLAYBACK,
                                  frame);
    c->playbackBusy.fetch_sub(1);
  }
  JexCriticalSectionLeave(&c->lock);
  return ok;
}

// Works both before a start and during a run. One device can be registered at a time: the same one
// again gives true without a second set of callbacks, another one is refused until the first is
// unregistered.
bool JexAudioCapturerRegisterPlaybackDevice(JexAudioCapturer* c, JexAudioPlaybackDevice* device) {
  CAPLOG(JEX_LOGLEVEL_DEBUG, "%s called", N(c));
  TakeBusy(c);
  bool ok = false;
  if (c->playbackDevice != nullptr) {
    if (c->playbackDevice == device) {
      CAPLOG(JEX_LOGLEVEL_INFO, "Audio playback %s (%s) already registered with audio capturer %s (%s).",
             PN(device), PI(device), N(c), I(c));
      ok = true;
    } else {
      CAPLOG(JEX_LOGLEVEL_ERROR,
             "Audio capturer %s (%s) already has audio playback %s (%s) registered to it, "
             "unregister it first before registering a new audio playback.",
             N(c), I(c), PN(c->playbackDevice), PI(c->playbackDevice));
    }
    ReleaseBusy(c);
    return ok;
  }
  if (device == nullptr) {
    CAPLOG(JEX_LOGLEVEL_ERROR,
           "Audio capturer %s (%s): registering a null playback device is not permitted", N(c), I(c));
    ReleaseBusy(c);
    return false;
  }
  // The callbacks are in place before playbackDevice is set. Frames that arrive in between are
  // turned away by the busy test in JexAudioCapturerProcessPlaybackAudio.
  if (!JexAudioPlaybackDeviceRegisterCallbacks(device, &OnPlayedFrame, &OnPlaybackState, c)) {
    CAPLOG(JEX_LOGLEVEL_ERROR, "Audio playback %s (%s) wasn't successfully registered to audio capturer %s (%s).",
           PN(device), PI(device), N(c), I(c));
    ReleaseBusy(c);
    return false;
  }
  JexCriticalSectionEnter(&c->lock);
  ok = true;
  // Needed only when joining a run that uses the old object. A stopped capturer gets its playback
  // side in BuildProcessing at the next start.
  if (c->started && c->voiceProcessingMode == 0 && c->signalType == 0 && c->processingBuilt &&
      c->useOldVoiceProcessing)
    ok = JexAudioProcessingAddPlayback(&c->processing);
  if (ok) c->playbackDevice = device;
  JexCriticalSectionLeave(&c->lock);
  if (!ok) {
    CAPLOG(JEX_LOGLEVEL_ERROR, "Audio capturer %s (%s): unable to add playback.", N(c), I(c));
    // The callbacks go again, so that the device does not keep calling a
    // capturer that refuses its frames.
    JexAudioPlaybackDeviceUnregisterCallbacks(device, &OnPlayedFrame, &OnPlaybackState, c);
    CAPLOG(JEX_LOGLEVEL_ERROR, "Audio playback %s (%s) wasn't successfully registered to audio capturer %s (%s).",
           PN(device), PI(device), N(c), I(c));
  } else {
    CAPLOG(JEX_LOGLEVEL_INFO, "Audio playback %s (%s) is registered to audio capturer %s (%s).",
           PN(device), PI(device), N(c), I(c));
    ReopenRecordings(c);
  }
  ReleaseBusy(c);
  return ok;
}

// Only the registered device is accepted; otherwise nothing changes and the result is false.
bool JexAudioCapturerUnregisterPlaybackDevice(JexAudioCapturer* c, JexAudioPlaybackDevice* device) {
  CAPLOG(JEX_LOGLEVEL_DEBUG, "%s called", N(c));
  TakeBusy(c);
  if (c->playbackDevice == nullptr) {
    CAPLOG(JEX_LOGLEVEL_INFO, "No audio playback is registered to audio capturer %s (%s).", N(c), I(c));
    ReleaseBusy(c);
    return false;
  }
  if (c->playbackDevice != device) {
    CAPLOG(JEX_LOGLEVEL_WARNING,
           "Unable to unregister audio playback %s (%s) from audio capturer %s (%s).  Currently "
           "registered audio playback device is %s (%s).",
           device != nullptr ? PN(device) : "", device != nullptr ? PI(device) : "", N(c), I(c),
           PN(c->playbackDevice), PI(c->playbackDevice));
    ReleaseBusy(c);
    return false;
  }
  // The callbacks go first and without the lock, because OnPlayedFrame needs that lock to finish a
  // frame.
  JexAudioPlaybackDeviceUnregisterCallbacks(device, &OnPlayedFrame, &OnPlaybackState, c);
  JexCriticalSectionEnter(&c->lock);
  // A stopped capturer has no playback side, so only the pointer is cleared.
  if (c->started) RemovePlaybackPath(c);
  c->playbackDevice = nullptr;
  JexCriticalSectionLeave(&c->lock);
  CAPLOG(JEX_LOGLEVEL_INFO, "Audio playback device %s (%s) is unregistered from audio capturer %s (%s).",
         PN(device), PI(device), N(c), I(c));
  ReopenRecordings(c);
  ReleaseBusy(c);
  return true;
}

// Called through OnPlaybackState, it restores the playback side that a playback stop removed. The
// result tells whether the device is the registered one, not whether the echo reference works.
bool JexAudioCapturerNotifyPlaybackDeviceStart(JexAudioCapturer* c, JexAudioPlaybackDevice* device) {
  CAPLOG(JEX_LOGLEVEL_DEBUG, "%s called", N(c));
  TakeBusy(c);
  JexCriticalSectionEnter(&c->lock);
  bool ok = IsRegistered(c, device);
  bool started = c->started.load();
  // Only the old object has a step for adding playback; the other one is simply given frames
  // again.
  if (ok && started && c->useOldVoiceProcessing && c->processingBuilt)
    JexAudioProcessingAddPlayback(&c->processing);
  JexCriticalSectionLeave(&c->lock);
  if (ok && !started) CAPLOG(JEX_LOGLEVEL_INFO, "Audio capturer %s (%s) not started yet.", N(c), I(c));
  if (ok) ReopenRecordings(c);
  ReleaseBusy(c);
  return ok;
}

bool JexAudioCapturerNotifyPlaybackDeviceStop(JexAudioCapturer* c, JexAudioPlaybackDevice* device) {
  CAPLOG(JEX_LOGLEVEL_DEBUG, "%s called", N(c));
  TakeBusy(c);
  JexCriticalSectionEnter(&c->lock);
  bool ok = IsRegistered(c, device);
  // The device stays registered, so a later playback start can add the echo reference again
  // without a new registration.
  if (ok && c->started) RemovePlaybackPath(c);
  JexCriticalSectionLeave(&c->lock);
  if (ok) ReopenRecordings(c);
  ReleaseBusy(c);
  return ok;
}

#undef CAPLOG
