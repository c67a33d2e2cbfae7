#include "jex/devicemanager/jexaudiofilecapturer.h"

#include <string.h>

#include "jex/audio/common/jexaudioutils.h"
#include "jex/devicemanager/jexdevicemanager.h"
#include "jex/os/jexrandom.h"
#include "jex/os/jextime.h"

namespace {

#define AFCLOG(level, ...) JEX_DEVICE_LOG(level, JEX_DEVICELOG_AudioFileCapturer, __VA_ARGS__)

constexpr uint32_t kStarting = 0, kRunning = 1, kStopping = 2, kStopped = 3;
constexpr uint32_t kReaderPacketMs = 20;
constexpr uint32_t kFilePoolFrames = 100;
constexpr uint32_t kRingMs = 2000;
constexpr int64_t kMs = 1000000;

// Energy of a frame's samples in its own format.
void SetEnergy(JexAudioFrame* frame) {
  const void* data = JexAudioFrameGetData(frame);
  uint64_t count = JexAudioFrameGetNumSamples(frame);
  uint32_t channels = JexAudioFrameGetNumChannels(frame);
  int32_t energy = JexAudioFrameGetFormat(frame) == JEX_AUDIO_FORMAT_FL32
                       ? JexAudioSamplesGetEnergy((const float*)data, count, channels, true)
                       : JexAudioSamplesGetEnergyInt16((const int16_t*)data, count, channels, true);
  JexAudioFrameSetEnergy(frame, energy);
}

// The thread's parts, in the order it builds them.
struct ThreadParts {
  JexAudioFileCapturer* c;
  int built = 0;
  ~ThreadParts() {
    if (built >= 4) JexAudioFramePoolDestruct(&c->outputFramePool);
    if (built >= 3) JexAudioRingBufferDestruct(&c->ringBuffer);
    if (built >= 2) JexAudioFrameRepacketizerDestruct(&c->repacketizer);
    if (built >= 1) JexAudioFramePoolDestruct(&c->readerFramePool);
  }
};

bool BuildThreadParts(JexAudioFileCapturer* c, ThreadParts* parts) {
  uint32_t rate = JexAudioWaveFileReaderGetSampleRate(&c->reader);
  uint32_t channels = JexAudioWaveFileReaderGetNumChannels(&c->reader);
  if (JexAudioFramePoolConstruct(&c->readerFramePool, rate, channels, c->reader.format,
                                 JexAudioWaveFileReaderGetSamplesPerPacket(&c->reader),
                                 kFilePoolFrames, "file capturer wfr", c->allocator) == nullptr)
    return false;
  parts->built = 1;
  if (JexAudioFrameRepacketizerConstruct(&c->repacketizer, c->outputFormat, rate, channels,
                                         c->packetInterval, c->allocator) == nullptr)
    return false;
  parts->built = 2;
  if (JexAudioRingBufferConstruct(&c->ringBuffer, rate, channels, c->outputFormat,
                                  c->packetInterval, kRingMs, "file capturer",
                                  c->allocator) == nullptr)
    return false;
  parts->built = 3;
  if (JexAudioFramePoolConstruct(&c->outputFramePool, rate, channels, c->outputFormat,
                                 (uint64_t)rate * channels * c->packetInterval / 1000,
                                 kFilePoolFrames, "file capturer", c->allocator) == nullptr)
    return false;
  parts->built = 4;
  return true;
}

// Moves every complete packet of the repacketizer into the ring.
void DrainRepacketizer(JexAudioFileCapturer* c, bool available) {
  while (available) {
    JexAudioFrame packet;
    JexSharedPtrConstructDefault(&packet);
    if (!JexAudioFramePoolGetFrame(&c->outputFramePool, &packet)) {
      AFCLOG(JEX_LOGLEVEL_ERROR, "unable to get factory frame.");
      JexAudioFrameDestruct(&packet);
      return;
    }
    if (!JexAudioFrameRepacketizerFillAudioFrame(&c->repacketizer, &packet, &available)) {
      AFCLOG(JEX_LOGLEVEL_WARNING, "unable to fill audio frame from repacketizer.");
      JexAudioFrameDestruct(&packet);
      return;
    }
    bool dropped = false;
    if (!JexAudioRingBufferInsertAudioFrame(&c->ringBuffer, &packet, &dropped))
      AFCLOG(JEX_LOGLEVEL_WARNING, "unable to insert audio frame to ring buffer.");
    JexAudioFrameDestruct(&packet);
  }
}

// Reads one 20 ms packet into the ring; false when the file is used up or
// cannot be read.
bool ReadPacket(JexAudioFileCapturer* c, int64_t* elapsed) {
  JexAudioFrame frame;
  JexSharedPtrConstructDefault(&frame);
  bool more = false;
  if (!JexAudioFramePoolGetFrame(&c->readerFramePool, &frame) ||
      !JexAudioWaveFileReaderFillAudioFrame(&c->reader, &frame, &more)) {
    AFCLOG(JEX_LOGLEVEL_WARNING, "can't read from audio wave file reader.");
    JexAudioFrameDestruct(&frame);
    return false;
  }
  JexMediaFrameSetTimes(&frame, *elapsed, JexTimeGetCurrentSystemTime());
  *elapsed += JexAudioFrameGetDuration(&frame);
  if (c->processingOn) {
    bool produced = false;
    if (!JexAudioProcessingInputCaptureData(&c->processing, &frame) ||
        !JexAudioProcessingOutputCaptureData(&c->processing, &frame, &produced))
      AFCLOG(JEX_LOGLEVEL_ERROR,
             "file capturer %s: unable to output capture data from processing.",
             JexStringGetCStr(JexFileGetPath(&c->reader.file)));
    SetEnergy(&frame);
  } else {
    SetEnergy(&frame);
    JexAudioFrameSetSpeechDetected(&frame, false);
  }
  bool available = false;
  if (!JexAudioFrameRepacketizerInputAudioFrame(&c->repacketizer, &frame, &available))
    AFCLOG(JEX_LOGLEVEL_WARNING, "unable to input audio frame to repacketizer.");
  else
    DrainRepacketizer(c, available);
  JexAudioFrameDestruct(&frame);
  return more;
}

void Deliver(JexAudioFileCapturer* c, JexAudioFrame* frame, int64_t* due) {
  SetEnergy(frame);
  c->frameCallback(c, frame, c->callbackData);
  AFCLOG(JEX_LOGLEVEL_DEBUG, "Audio file capturer callback called");
  *due += (int64_t)c->packetInterval * kMs;
  JexDeviceSleepUntil(*due, &c->state, kStopping);
}

}  // namespace

JexAudioFileCapturer* JexAudioFileCapturerConstruct(JexAudioFileCapturer* c,
                                                    JexAllocator* allocator) {
  if (JexCriticalSectionConstruct(&c->lock) == nullptr) return nullptr;
  c->state.store(kStopped);
  c->allocator = allocator;
  return c;
}

void JexAudioFileCapturerDestruct(JexAudioFileCapturer* c) {
  JexAudioFileCapturerStop(c);
  JexCriticalSectionDestruct(&c->lock);
}

bool JexAudioFileCapturerStart(JexAudioFileCapturer* c, const char* path,
                               JexAudioFileCapturerFrameCallback frameCallback,
                               JexAudioFileCapturerEndCallback endCallback,
                               uint32_t packetInterval, JexMediaFormat outputFormat, bool loop,
                               uint32_t meanPause, void* data) {
  if (packetInterval == 0 || packetInterval % 10 != 0) {
    AFCLOG(JEX_LOGLEVEL_ERROR, "packetization rate should be a multiple of 10 ms.");
    return false;
  }
  JexCriticalSectionEnter(&c->lock);
  if (c->state.load() != kStopped) {
    JexCriticalSectionLeave(&c->lock);
    return false;
  }
  c->state.store(kStarting);
  int built = 0;
  if (outputFormat != JEX_AUDIO_FORMAT_FL32 && outputFormat != JEX_AUDIO_FORMAT_IN16) {
    AFCLOG(JEX_LOGLEVEL_ERROR, "invalid media format for file capturer.");
    goto undo;
  }
  if (path == nullptr || frameCallback == nullptr) {
    AFCLOG(JEX_LOGLEVEL_ERROR, "can't construct filename string.");
    goto undo;
  }
  c->outputFormat = outputFormat;
  c->loop = loop;
  c->meanPause = meanPause;
  c->callbackData = data;
  c->frameCallback = frameCallback;
  c->endCallback = endCallback;
  c->packetInterval = packetInterval;
  if (JexAudioWaveFileReaderConstruct(&c->reader, path, kReaderPacketMs, c->allocator) ==
      nullptr) {
    AFCLOG(JEX_LOGLEVEL_ERROR, "can't construct audio wave file reader.");
    goto undo;
  }
  built = 1;
  if (c->reader.format != JEX_AUDIO_FORMAT_FL32)
    AFCLOG(JEX_LOGLEVEL_WARNING,
           "audio file format is not fl32, speech detected bit will not be valid.");
  c->processingOn = false;
  if (JexAudioWaveFileReaderGetSampleRate(&c->reader) % 8000 == 0 &&
      JexAudioWaveFileReaderGetNumChannels(&c->reader) == 1 &&
      c->reader.format == JEX_AUDIO_FORMAT_FL32) {
    // Only the voice activity decision runs: nothing changes the samples.
    if (JexAudioProcessingConstruct(&c->processing, JexAudioWaveFileReaderGetSampleRate(&c->reader),
                                    1, JEX_AUDIO_FORMAT_FL32, kReaderPacketMs, true, path,
                                    c->allocator) != nullptr) {
      JexAudioProcessingSetSpecialVoiceProcessing(&c->processing, false);
      JexAudioProcessingSetVoiceProcessing(&c->processing, false);
      JexAudioProcessingSetAutoGain(&c->processing, false);
      c->processingOn = true;
      built = 2;
    } else {
      AFCLOG(JEX_LOGLEVEL_WARNING, "can't start audio processing.");
    }
  }
  if (!JexDeviceThreadStart(&c->thread, "Audio File Capturer", &JexAudioFileCapturerThread, c, &c->state, kRunning))
    goto undo;
  JexCriticalSectionLeave(&c->lock);
  return true;
undo:
  if (built >= 2) JexAudioProcessingDestruct(&c->processing);
  if (built >= 1) JexAudioWaveFileReaderDestruct(&c->reader);
  c->processingOn = false;
  c->state.store(kStopped);
  JexCriticalSectionLeave(&c->lock);
  return false;
}

void JexAudioFileCapturerStop(JexAudioFileCapturer* c) {
  if (!JexDeviceThreadStop(&c->thread, &c->lock, &c->state, kRunning, kStopping)) return;
  JexCriticalSectionEnter(&c->lock);
  if (c->processingOn) JexAudioProcessingDestruct(&c->processing);
  c->processingOn = false;
  JexAudioWaveFileReaderDestruct(&c->reader);
  c->state.store(kStopped);
  JexCriticalSectionLeave(&c->lock);
}

bool JexAudioFileCapturerIsRunning(JexAudioFileCapturer* c) { return c->state.load() == kRunning; }

void* JexAudioFileCapturerThread(JexThread* thread, void* argument) {
  (void)thread;
  JexAudioFileCapturer* c = (JexAudioFileCapturer*)argument;
  ThreadParts parts{c};
  if (!BuildThreadParts(c, &parts)) return nullptr;
  int64_t elapsed = 0;
  int64_t due = JexTimeGetCurrentMonotonicTime();
  uint64_t pauseCount = 0;
  bool more = true;
  while (c->state.load(std::memory_order_acquire) != kStopping) {
    JexAudioFrame out;
    JexSharedPtrConstructDefault(&out);
    if (pauseCount > 0) {
      if (!JexAudioFramePoolGetFrame(&c->outputFramePool, &out)) {
        AFCLOG(JEX_LOGLEVEL_ERROR, "unable to get factory frame.");
        JexAudioFrameDestruct(&out);
        return nullptr;
      }
      memset(JexAudioFrameGetData(&out), 0, JexAudioFrameGetSize(&out));
      JexMediaFrameSetTimes(&out, elapsed, JexTimeGetCurrentSystemTime());
      elapsed += (int64_t)c->packetInterval * kMs;
      JexAudioFrameSetSpeechDetected(&out, false);
      --pauseCount;
      Deliver(c, &out, &due);
      JexAudioFrameDestruct(&out);
      continue;
    }
    while (more && JexAudioRingBufferIsEmpty(&c->ringBuffer)) more = ReadPacket(c, &elapsed);
    if (!JexAudioFramePoolGetFrame(&c->outputFramePool, &out)) {
      AFCLOG(JEX_LOGLEVEL_ERROR, "unable to get factory frame.");
      JexAudioFrameDestruct(&out);
      return nullptr;
    }
    bool empty = true;
    if (JexAudioRingBufferFillAudioFrame(&c->ringBuffer, &out, &empty) && !empty) {
      Deliver(c, &out, &due);
      JexAudioFrameDestruct(&out);
      continue;
    }
    JexAudioFrameDestruct(&out);
    // The file is used up and nothing was left to deliver.
    if (c->endCallback != nullptr) c->endCallback(c, c->callbackData);
    if (!c->loop) break;
    if (JexAudioWaveFileReaderRewind(&c->reader))
      more = true;
    else
      AFCLOG(JEX_LOGLEVEL_ERROR, "can't rewind wave file reader.");
    if (c->meanPause != 0) {
      double pause = JexRandomGetExponential(JexRandomGetDefault(), (double)c->meanPause);
      pauseCount = (uint64_t)(pause * 1000) / c->packetInterval;
    }
    JexAudioFrameRepacketizerReset(&c->repacketizer);
    if (!more) {
      // A file that cannot be rewound ends each round the same way; wait a
      // packet so that the end callback does not spin.
      due += (int64_t)c->packetInterval * kMs;
      JexDeviceSleepUntil(due, &c->state, kStopping);
    }
  }
  return nullptr;
}

#undef AFCLOG
