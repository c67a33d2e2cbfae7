// The audio capturer's debug recordings (see jexaudiocapturer.h).
#include <stdio.h>
#include <string.h>

#include "jex/devicemanager/jexaudiocapturer_impl.h"
#include "jex/devicemanager/jexaudioplaybackdevice.h"
#include "jex/os/jexdirectory.h"
#include "jex/os/jexfile.h"
#include "jex/os/jexos.h"
#include "jex/os/jextime.h"

#ifndef JEX_LIBRARY_VERSION
#define JEX_LIBRARY_VERSION 0u
#endif

namespace {

#define RECLOG(level, ...) JEX_DEVICE_LOG(level, JEX_DEVICELOG_AudioCapturer, __VA_ARGS__)

constexpr const char* kPrefixName = "ZELKA_audio";
constexpr JexSizeT kProcessingInfoSlots = 128, kProcessingInfoSlotSize = 64;
constexpr JexSizeT kSyncInfoSlots = 1024, kSyncInfoSlotSize = 32;
constexpr JexSizeT kDeviceInputInfoBuffer = 4096;

const char* RecName(const JexAudioCapturer* c) { return JexStringGetCStr(&c->name); }
const char* RecId(const JexAudioCapturer* c) { return JexStringGetCStr(&c->id); }

// The byte flags: a taker waits while the flag is set, yielding.
void TakeFlag(std::atomic<uint8_t>* flag) {
  uint8_t expected = 0;
  while (!flag->compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
    expected = 0;
    JexThreadSleep(0);
  }
}
void ReleaseFlag(std::atomic<uint8_t>* flag) { flag->store(0, std::memory_order_release); }
void WaitIdle(const std::atomic<uint32_t>* busy) {
  while (busy->load() != 0) JexThreadSleep(0);
}

void PutLe64(uint8_t* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = (uint8_t)(v >> (8 * i));
}

bool WriteLengthPrefixed(JexFile* file, const char* text) {
  uint8_t length[8];
  JexSizeT n = strlen(text);
  PutLe64(length, n);
  return JexFileWrite(file, length, 8) == 8 && (n == 0 || JexFileWrite(file, text, n) == n);
}

bool DatPath(JexString* out, const JexString* prefix, const char* suffix) {
  return JexStringAssign(out, prefix) != nullptr && JexStringAppendCStr(out, "_") != nullptr &&
         JexStringAppendCStr(out, JexAudioRecordingGetUniqueID()) != nullptr &&
         JexStringAppendCStr(out, suffix) != nullptr;
}

// prefix_id_device_info.dat: the capturer's name, the registered playback
// device's name, the library version and the system's name and version.
bool WriteDeviceInfo(JexAudioCapturer* c, const JexString* prefix, const char* playbackName) {
  JexString path, osName, osVersion;
  JexStringConstructDefault(&path, c->allocator);
  JexStringConstructDefault(&osName, c->allocator);
  JexStringConstructDefault(&osVersion, c->allocator);
  bool ok = DatPath(&path, prefix, "_device_info.dat") && JexOsGetName(&osName) != nullptr &&
            JexOsGetVersion(&osVersion) != nullptr;
  if (ok) {
    uint32_t v = JEX_LIBRARY_VERSION;
    char version[48];
    snprintf(version, sizeof version, "%u.%u.%u.%u", v >> 24, (v >> 16) & 0xff, (v >> 8) & 0xff,
             v & 0xff);
    JexFile file;
    ok = JexFileConstructCStr(&file, JexStringGetCStr(&path), JEX_FILEMODE_WriteBinary,
                              c->allocator) != nullptr;
    if (ok) {
      ok = (JexFileIsOpen(&file) || JexFileOpen(&file, JEX_FILEMODE_WriteBinary)) &&
           WriteLengthPrefixed(&file, RecName(c)) && WriteLengthPrefixed(&file, playbackName) &&
           WriteLengthPrefixed(&file, version) &&
           WriteLengthPrefixed(&file, JexStringGetCStr(&osName)) &&
           WriteLengthPrefixed(&file, JexStringGetCStr(&osVersion));
      JexFileDestruct(&file);
    }
  }
  JexStringDestruct(&osVersion);
  JexStringDestruct(&osName);
  JexStringDestruct(&path);
  return ok;
}

void SetProcessingRecordings(JexAudioCapturer* c, bool on) {
  if (!c->processingBuilt) return;
  if (c->useOldVoiceProcessing) {
    bool ok = on ? JexAudioProcessingSetDebugRecordings(&c->processing, &c->aecRecording,
                                                        &c->agcRecording, &c->processingInfo)
                 : JexAudioProcessingClearDebugRecordings(&c->processing);
    if (!ok && on)
      RECLOG(JEX_LOGLEVEL_ERROR,
             "problem registering recordings to audio processing module inside the capturer %s.",
             RecName(c));
  } else if (on) {
    JexAudioVoiceProcessingSetDebugRecordings(&c->voiceProcessing, &c->aecRecording,
                                              &c->agcRecording, &c->processingInfo);
  } else {
    JexAudioVoiceProcessingClearDebugRecordings(&c->voiceProcessing);
  }
}

// What one run opened, closed in reverse; withdraws the processing's
// recordings first.
struct RunParts {
  JexAudioCapturer* c;
  int built = 0;  // 1..5 capture files, 6 processing info, 7 tone, 8 sync, 9 device input
  bool playback = false;
  void Close() {
    if (built >= 9) {
      JexLogFileWriterStop(&c->deviceInputInfo);
      JexLogFileWriterDestruct(&c->deviceInputInfo);
    }
    if (built >= 8) {
      JexLogFileSlotWriterStop(&c->syncInfo);
      JexLogFileSlotWriterDestruct(&c->syncInfo);
    }
    if (built >= 7) JexAudioRecordingDestruct(&c->toneRecording);
    if (built >= 5) {
      JexLogFileSlotWriterStop(&c->processingInfo);
      JexLogFileSlotWriterDestruct(&c->processingInfo);
    }
    if (built >= 4) JexAudioRecordingDestruct(&c->agcRecording);
    if (built >= 3) JexAudioRecordingDestruct(&c->aecRecording);
    if (built >= 2) JexAudioRecordingDestruct(&c->inputRecording);
    if (built >= 1) JexAudioRecordingDestruct(&c->deviceRecording);
    built = 0;
  }
};

// The capture files of a run, in order; false at the first that fails.
bool OpenCaptureFiles(JexAudioCapturer* c, const char* prefix, RunParts* parts) {
  uint32_t rate = c->processingSampleRate;
  JexMediaFormat format = c->processingFormat;
  JexAllocator* a = c->allocator;
  if (JexAudioRecordingConstruct(&c->deviceRecording, prefix, "capture_0_device",
                                 c->deviceSampleRate, c->deviceChannels, c->deviceFormat,
                                 a) == nullptr)
    return false;
  parts->built = 1;
  if (JexAudioRecordingConstruct(&c->inputRecording, prefix, "capture_1_input", rate, 1, format,
                                 a) == nullptr)
    return false;
  parts->built = 2;
  if (JexAudioRecordingConstruct(&c->aecRecording, prefix, "capture_2_aec", rate, 1, format, a) ==
      nullptr)
    return false;
  parts->built = 3;
  if (JexAudioRecordingConstruct(&c->agcRecording, prefix, "capture_3_agc", rate, 1, format, a) ==
      nullptr)
    return false;
  parts->built = 4;
  return true;
}

}  // namespace

bool JexAudioCapturerStartDebugRecordings(JexAudioCapturer* c, bool withPlayback) {
  TakeFlag(&c->recordingLock);
  JexAudioPlaybackDevice* device = withPlayback ? c->playbackDevice : nullptr;
  uint32_t playbackRate = device != nullptr ? JexAudioPlaybackDeviceGetSampleRate(device) : 0;
  uint32_t playbackChannels = device != nullptr ? JexAudioPlaybackDeviceGetNumChannels(device) : 0;
  // A playback device that is not started has no format yet: its file
  // opens when it starts and the run is opened again.
  if (playbackRate == 0 || playbackChannels == 0) device = nullptr;
  JexString prefix, path;
  JexStringConstructDefault(&prefix, c->allocator);
  JexStringConstructDefault(&path, c->allocator);
  TakeFlag(&c->directoryLock);
  bool ok = JexStringAssign(&prefix, &c->debugDirectory) != nullptr &&
            JexStringAppendChar(&prefix, JEX_PATH_SEPARATOR) != nullptr &&
            JexStringAppendCStr(&prefix, kPrefixName) != nullptr;
  ReleaseFlag(&c->directoryLock);
  RunParts parts{c};
  const char* p = JexStringGetCStr(&prefix);
  if (!ok) {
  } else if (c->debugDirectory.length == 0) {
    // Never the current or the root folder: only a folder that was set.
    RECLOG(JEX_LOGLEVEL_ERROR, "Audio capturer %s (%s): no debug directory for recordings.",
           RecName(c), RecId(c));
    ok = false;
  } else if (c->capturing.load()) {
    RECLOG(JEX_LOGLEVEL_ERROR, "Recording already started on audio capturer %s (%s).", RecName(c),
           RecId(c));
    ok = false;
  } else if (c->state != 0) {
    RECLOG(JEX_LOGLEVEL_ERROR, "Audio capturer %s (%s) is not started yet, can't start recordings.",
           RecName(c), RecId(c));
    ok = false;
  } else {
    if (!JexAudioRecordingSetUniqueID())
      RECLOG(JEX_LOGLEVEL_WARNING, "problem setting unique id in recording module.");
    ok = OpenCaptureFiles(c, p, &parts) && DatPath(&path, &prefix, "_processing_info.dat") &&
         JexLogFileSlotWriterConstruct(&c->processingInfo, JexStringGetCStr(&path),
                                       kProcessingInfoSlots, kProcessingInfoSlotSize,
                                       c->allocator) != nullptr;
    if (ok) {
      parts.built = 5;
      JexLogFileSlotWriterStart(&c->processingInfo);
      SetProcessingRecordings(c, true);
      parts.built = 6;
      ok = JexAudioRecordingConstruct(&c->toneRecording, p, "capture_4_tone",
                                      c->processingSampleRate, 1, c->processingFormat,
                                      c->allocator) != nullptr;
    }
    if (ok) {
      parts.built = 7;
      if (device != nullptr && c->playbackRecordingOpen.load()) {
        RECLOG(JEX_LOGLEVEL_ERROR, "Debug recording already started for audio playback %s (%s).",
               JexAudioPlaybackDeviceGetName(device), JexAudioPlaybackDeviceGetId(device));
        ok = false;
      } else if (device != nullptr) {
        ok = JexAudioRecordingConstruct(&c->playbackRecording, p, "playback_0_input",
                                        playbackRate, playbackChannels, JEX_AUDIO_FORMAT_FL32,
                                        c->allocator) != nullptr;
        parts.playback = ok;
      }
    }
    ok = ok && DatPath(&path, &prefix, "_sync_info.dat") &&
         JexLogFileSlotWriterConstruct(&c->syncInfo, JexStringGetCStr(&path), kSyncInfoSlots,
                                       kSyncInfoSlotSize, c->allocator) != nullptr;
    if (ok) {
      parts.built = 8;
      JexLogFileSlotWriterStart(&c->syncInfo);
      ok = DatPath(&path, &prefix, "_device_input_info.dat") &&
           JexLogFileWriterConstruct(&c->deviceInputInfo, JexStringGetCStr(&path),
                                     kDeviceInputInfoBuffer, c->allocator) != nullptr;
    }
    if (ok) {
      parts.built = 9;
      ok = JexLogFileWriterStart(&c->deviceInputInfo) &&
           WriteDeviceInfo(c, &prefix, device != nullptr ? JexAudioPlaybackDeviceGetName(device) : "");
    }
    if (ok) {
      if (parts.playback) c->playbackRecordingOpen.store(1);
      RECLOG(JEX_LOGLEVEL_INFO, "Started debug recording for audio capturer %s (%s).", RecName(c),
             RecId(c));
      c->capturing.store(1);
    } else {
      RECLOG(JEX_LOGLEVEL_ERROR, "Audio capturer %s (%s): can't open the debug recordings in %s.",
             RecName(c), RecId(c), JexStringGetCStr(&c->debugDirectory));
      if (parts.built >= 6) SetProcessingRecordings(c, false);
      if (parts.playback) JexAudioRecordingDestruct(&c->playbackRecording);
      parts.Close();
    }
  }
  JexStringDestruct(&path);
  JexStringDestruct(&prefix);
  ReleaseFlag(&c->recordingLock);
  return ok;
}

void JexAudioCapturerStopDebugRecordings(JexAudioCapturer* c) {
  TakeFlag(&c->recordingLock);
  if (c->playbackRecordingOpen.exchange(0) != 0) {
    WaitIdle(&c->playbackBusy);
    JexAudioRecordingDestruct(&c->playbackRecording);
    RECLOG(JEX_LOGLEVEL_INFO, "Stopped recording for audio playback %s (%s).",
           c->playbackDevice != nullptr ? JexAudioPlaybackDeviceGetName(c->playbackDevice) : "",
           c->playbackDevice != nullptr ? JexAudioPlaybackDeviceGetId(c->playbackDevice) : "");
  }
  if (c->capturing.exchange(0) != 0) {
    // The processing lets go of its recordings before the capture path is
    // waited for, so that no packet processed after the wait writes into
    // them.
    SetProcessingRecordings(c, false);
    WaitIdle(&c->captureBusy);
    RunParts parts{c, 9};
    parts.Close();
    RECLOG(JEX_LOGLEVEL_INFO, "Stopped debug recording for audio capturer %s (%s).", RecName(c),
           RecId(c));
  }
  ReleaseFlag(&c->recordingLock);
}

bool JexAudioCapturerSetAudioDebugDirectory(JexAudioCapturer* c, const char* path) {
  if (path != nullptr) {
    // Any text without control characters is a folder name; characters
    // that file names may not hold are removed below.
    bool valid = path[0] != 0;
    for (const char* p = path; *p != 0; ++p)
      if ((unsigned char)*p < 32) valid = false;
    if (!valid) {
      RECLOG(JEX_LOGLEVEL_ERROR, "Path is not valid: %s", path);
      return false;
    }
    TakeFlag(&c->directoryLock);
    JexDirectory directory;
    directory.path.kind = JEX_PATH_KIND_DIRECTORY;
    bool ok = JexStringConstructCStr(&directory.path.string, path, c->allocator) != nullptr;
    if (!ok)
      RECLOG(JEX_LOGLEVEL_ERROR, "Audio capturer %s (%s): Can't assign new debug directory.",
             RecName(c), RecId(c));
    if (ok) {
      JexPathSanitize(&directory.path);
      ok = JexPathIsValid(&directory.path.string) &&
           (JexDirectoryExists(&directory) ||
            JexDirectoryCreate(&directory, JEX_DIRECTORY_CREATE_PARENTS)) &&
           JexStringAssign(&c->debugDirectory, &directory.path.string) != nullptr;
      if (ok) {
        RECLOG(JEX_LOGLEVEL_INFO, "Audio capturer %s (%s): Debug directory set to %s.", RecName(c),
               RecId(c), JexStringGetCStr(&c->debugDirectory));
      } else {
        RECLOG(JEX_LOGLEVEL_ERROR, "Failed to create directory for recordings: %s.",
               JexStringGetCStr(&directory.path.string));
        JexStringClear(&c->debugDirectory);
      }
      JexStringDestruct(&directory.path.string);
    }
    ReleaseFlag(&c->directoryLock);
    if (!ok) return false;
  }
  JexAudioCapturerTakeBusy(c);
  bool ok = true;
  if (!c->debugRecordingRequested) {
    if (c->state == 0) {
      ok = JexAudioCapturerStartDebugRecordings(c, true);
      c->debugRecordingRequested = ok;
    } else {
      c->debugRecordingRequested = true;
    }
  }
  JexAudioCapturerReleaseBusy(c);
  return ok;
}

bool JexAudioCapturerDisableDebugRecordings(JexAudioCapturer* c) {
  JexAudioCapturerTakeBusy(c);
  if (c->debugRecordingRequested) {
    if (c->state == 0) JexAudioCapturerStopDebugRecordings(c);
    c->debugRecordingRequested = false;
  }
  JexAudioCapturerReleaseBusy(c);
  return true;
}

bool JexAudioCapturerIsDebugRecordingEnabled(JexAudioCapturer* c) {
  JexCriticalSectionEnter(&c->lock);
  bool on = c->state == 0 ? c->capturing.load() != 0 : c->debugRecordingRequested;
  JexCriticalSectionLeave(&c->lock);
  return on;
}

void JexAudioCapturerRecordDeviceSamples(JexAudioCapturer* c, const void* samples, uint64_t count,
                                         int64_t timestamp, int64_t arrival) {
  c->captureBusy.fetch_add(1);
  // After a format change of the device the run's device file no longer
  // fits: those samples are left out until the run is opened again.
  if (c->capturing.load() != 0 && c->deviceRecording.sampleRate == c->deviceSampleRate &&
      c->deviceRecording.numChannels == c->deviceChannels &&
      c->deviceRecording.format == c->deviceFormat) {
    JexAudioRecordingInsertData(&c->deviceRecording, samples, count);
    uint8_t record[24];
    PutLe64(record, count);
    PutLe64(record + 8, (uint64_t)timestamp);
    PutLe64(record + 16, (uint64_t)arrival);
    JexLogFileWriterWrite(&c->deviceInputInfo, record, sizeof record);
  }
  c->captureBusy.fetch_sub(1);
}

void JexAudioCapturerRecordFrame(JexAudioCapturer* c, JexAudioRecording* recording, int kind,
                                 JexAudioFrame* frame) {
  if (kind != JEX_AUDIOCAPTURER_SYNC_NONE) {
    uint8_t record[32];
    uint64_t channels = JexAudioFrameGetNumChannels(frame);
    PutLe64(record, (uint64_t)kind);
    PutLe64(record + 8, channels != 0 ? JexAudioFrameGetNumSamples(frame) / channels : 0);
    PutLe64(record + 16, (uint64_t)JexMediaFrameGetTimestamp(frame));
    PutLe64(record + 24, (uint64_t)JexTimeGetCurrentMonotonicTime());
    TakeFlag(&c->syncLock);
    JexLogFileSlotWriterWrite(&c->syncInfo, record, sizeof record);
    ReleaseFlag(&c->syncLock);
  }
  if (!JexAudioRecordingInsertAudioFrame(recording, frame)) {
    if (recording == &c->playbackRecording)
      RECLOG(JEX_LOGLEVEL_WARNING,
             "Audio capturer %s (%s): Unable to insert audio frame into recording.", RecName(c),
             RecId(c));
    else
      RECLOG(JEX_LOGLEVEL_WARNING,
             "Audio capturer %s (%s) trouble inserting audio frame into recording for capturer",
             RecName(c), RecId(c));
  }
}

#undef RECLOG
