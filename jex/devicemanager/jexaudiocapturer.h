// Audio capturer: the platform-neutral microphone.
//
// The audio capturer manager builds one per capture endpoint. Start opens
// the endpoint through the back end, which then pushes raw device samples
// with JexAudioCapturerAddSamples from its own thread. There they are only
// repacketised into processing packets (mono "fl32" at the processing
// rate) and put into a ring; the capture thread "JexAudioCapturer" takes
// them out, runs the processing path (the voice processing unit, or the
// older processing chain), mixes DTMF tones, applies mute and gain, converts
// to the output format and calls the frame callback. In platform
// voice-processing mode there is no capture thread: the back end's thread
// does all of it.
//
// States: stopped (2) -> started (0) by Start -> stopping (1) -> stopped by
// Stop. Start on a started capturer succeeds at once; Stop on a stopped one
// does nothing. Setters that change the processing are refused while
// started. After Stop returns the frame callback is never called again.
//
// Locks: busy (a spin flag) serialises Start, Stop and the playback
// registration and is taken before the lock; while it is held the sample
// path drops its input. The lock guards configuration and the playback
// device; the capture thread processes without it.
#ifndef JEX_DEVICEMANAGER_JEXAUDIOCAPTURER_H
#define JEX_DEVICEMANAGER_JEXAUDIOCAPTURER_H

#include <atomic>

#include "jex/audio/common/jexaudiobuffer.h"
#include "jex/audio/common/jexaudioframe.h"
#include "jex/audio/common/jexaudioframeconverter.h"
#include "jex/audio/common/jexaudiointerpolator.h"
#include "jex/audio/common/jexaudioprocessing.h"
#include "jex/audio/common/jexaudiorecording.h"
#include "jex/audio/common/jexaudiotonegenerator.h"
#include "jex/audio/common/jexaudiovoiceprocessing.h"
#include "jex/devicemanager/jexdevicemanager.h"
#include "jex/os/jexbufferedfilewriter.h"
#include "jex/os/jexsemaphore.h"
#include "jex/os/jexthread.h"

struct JexAudioCapturer;
struct JexAudioPlaybackDevice;
typedef void (*JexAudioCapturerFrameCallback)(JexAudioCapturer* capturer, JexAudioFrame* frame,
                                              void* data);
// kind 0: 100 ready events in a row without data; 1: every 100 unexpected
// wake-ups.
typedef void (*JexAudioCapturerProblemCallback)(JexAudioCapturer* capturer, uint32_t kind);

// Bits of the voice-processing components mask.
#define JEX_AUDIOCAPTURER_VOICEPROCESSING 1u
#define JEX_AUDIOCAPTURER_SPECIALVOICEPROCESSING 2u
#define JEX_AUDIOCAPTURER_AUTOGAIN 4u

struct JexAudioCapturer {
  JexCriticalSection lock;  // configuration and state
  JexAllocator* allocator;
  JexString type, name, id, manufacturer;
  JexVector<JexString> hardwareIds;
  std::atomic<bool> started;  // read by the sample path and the capture thread
  std::atomic<uint32_t> busy;  // spin flag, see above
  JexAudioCapturerFrameCallback frameCallback;
  void* callbackData;
  uint32_t packetInterval;  // ms, 20 after construction
  void* platform;           // the back end's object
  uint32_t gain;            // percent, 0..100
  bool mute;
  int64_t packetIntervalNs;
  int64_t blockedNs;  // time the callback overran its packet, summed
  uint32_t signalType;  // 0 voice, 1 other
  uint32_t voiceProcessingComponents;
  bool debugRecordingRequested;
  uint32_t deviceSampleRate, deviceChannels;  // set by the back end before it pushes
  JexMediaFormat deviceFormat;
  uint32_t outputSampleRate, outputChannels;
  JexMediaFormat outputFormat;
  uint32_t processingSampleRate, processingChannels;
  JexMediaFormat processingFormat;
  uint32_t state;  // 0 started, 1 stopping, 2 stopped
  int64_t elapsedNs;
  JexAudioToneGenerator toneGenerator;
  JexAudioFrameConverter outputConverter;
  JexSemaphore sleeper;
  JexAudioRingBuffer ringBuffer;
  JexAudioRepacketizer repacketizer;
  JexAudioFramePool inputFramePool, threadFramePool, outputFramePool;
  // Kept from packet to packet while nobody else holds them, so that their
  // properties are updated in place instead of built again.
  JexAudioFrame inputFrame, threadFrame, outputFrame;
  int64_t nextTimestamp;
  int64_t ringDropNs;
  int64_t lastSamplesTime, skewWindowStart;
  uint64_t skewSamples;
  uint32_t measuredSampleRate;
  bool platformVoiceProcessingSupported;
  JexAudioVoiceProcessing voiceProcessing;
  JexAudioProcessing processing;
  bool processingBuilt;
  JexAudioPlaybackDevice* playbackDevice;
  JexString debugDirectory;
  JexThread thread;
  std::atomic<bool> threadRunning;
  uint32_t voiceProcessingMode;  // 0 this system's, 1 the platform's
  bool useOldVoiceProcessing;
  int64_t processedNs, processingNs;
  // Set by JexAudioCapturerResetStatistics; the processing thread, which
  // alone keeps the running times, starts them again before its next packet.
  std::atomic<bool> resetStatistics;
  std::atomic<bool> rebuildRepacketizer;
  JexAudioCapturerProblemCallback problemCallback;
  bool loopback;
  // Benchmarks: no capture thread; each packet goes through the ring and is
  // processed at once on the thread that delivered the samples.
  bool inlineProcessing;
  // Debug recordings. recordingLock serialises opening and closing a run,
  // directoryLock guards debugDirectory (both spin flags); capturing and
  // playbackRecordingOpen say which files are open; the capture and
  // playback paths count themselves in captureBusy and playbackBusy while
  // they write, and closing waits for those to fall to 0.
  // syncLock lets the capture and the render thread take turns on the
  // single-producer sync writer.
  std::atomic<uint8_t> recordingLock, directoryLock, syncLock;
  std::atomic<uint8_t> capturing, playbackRecordingOpen;
  std::atomic<uint32_t> captureBusy, playbackBusy;
  JexAudioRecording deviceRecording, inputRecording, aecRecording, agcRecording, toneRecording;
  JexAudioRecording playbackRecording;
  JexLogFileSlotWriter processingInfo;  // handed to the processing path
  JexLogFileSlotWriter syncInfo;        // 32-byte records of packet times
  JexLogFileWriter deviceInputInfo;     // 24-byte records of device deliveries
};

extern "C" {

bool JexAudioCapturerInitialize(void);
void JexAudioCapturerUninitialize(void);

// capturer must be zero-filled. Null after undoing when a part cannot be
// built.
JexAudioCapturer* JexAudioCapturerConstruct(JexAudioCapturer* capturer,
                                            const JexAudioDeviceInfo* info,
                                            JexAllocator* allocator);
JexAudioCapturer* JexAudioCapturerConstructLoopback(JexAudioCapturer* capturer,
                                                    const JexAudioDeviceInfo* info,
                                                    JexAllocator* allocator);
// Stops, then frees everything.
void JexAudioCapturerDestruct(JexAudioCapturer* capturer);

// False (logged) on a rate or channel count of 0, an interval that is not a
// multiple of 20 ms, a format other than "fl32" or "in16", or when the
// endpoint or a processing part cannot be had; the capturer is then stopped.
bool JexAudioCapturerStart(JexAudioCapturer* capturer, uint32_t sampleRate, uint32_t numChannels,
                           JexMediaFormat format, uint32_t packetInterval,
                           JexAudioCapturerFrameCallback callback, void* data);
void JexAudioCapturerStop(JexAudioCapturer* capturer);

// The back end's entry: count sample values (frames x channels) in the
// device format; timestamp is the monotonic time of the first one.
bool JexAudioCapturerAddSamples(JexAudioCapturer* capturer, const void* samples, uint64_t count,
                                JexMediaFormat format, int64_t timestamp);
bool JexAudioCapturerProcessAudioFrame(JexAudioCapturer* capturer, JexAudioFrame* frame);
bool JexAudioCapturerAddToneToSamples(JexAudioCapturer* capturer, JexAudioFrame* frame);

// The echo reference: the playback device whose played buffers reach this
// capturer's processing. One at a time; Register takes the capturer's busy
// flag, then the device's lock, never the other way round, and the device
// tells its start and stop outside its lock, so registering while the
// device starts or stops cannot deadlock.
bool JexAudioCapturerRegisterPlaybackDevice(JexAudioCapturer* capturer,
                                            JexAudioPlaybackDevice* device);
bool JexAudioCapturerUnregisterPlaybackDevice(JexAudioCapturer* capturer,
                                              JexAudioPlaybackDevice* device);
// A played buffer from the registered device (its render thread). True
// when it was used or deliberately dropped (stopped, busy, no processing).
bool JexAudioCapturerProcessPlaybackAudio(JexAudioCapturer* capturer,
                                          JexAudioPlaybackDevice* device, JexAudioFrame* frame);
bool JexAudioCapturerNotifyPlaybackDeviceStart(JexAudioCapturer* capturer,
                                               JexAudioPlaybackDevice* device);
bool JexAudioCapturerNotifyPlaybackDeviceStop(JexAudioCapturer* capturer,
                                              JexAudioPlaybackDevice* device);

// Starts the running statistics (processed, processing and blocked times)
// again from 0 before the next packet is processed; any thread.
void JexAudioCapturerResetStatistics(JexAudioCapturer* capturer);

bool JexAudioCapturerSetMode(JexAudioCapturer* capturer, uint32_t mode);
bool JexAudioCapturerSetSignalType(JexAudioCapturer* capturer, uint32_t signalType);
bool JexAudioCapturerSetVoiceProcessingComponents(JexAudioCapturer* capturer, uint32_t mask);
uint32_t JexAudioCapturerGetVoiceProcessingComponents(JexAudioCapturer* capturer);
bool JexAudioCapturerSetVoiceProcessingMode(JexAudioCapturer* capturer, uint32_t mode);
uint32_t JexAudioCapturerGetVoiceProcessingMode(JexAudioCapturer* capturer);
bool JexAudioCapturerIsPlatformVoiceProcessingSupported(JexAudioCapturer* capturer);
bool JexAudioCapturerUsesPlatformVoiceProcessing(JexAudioCapturer* capturer);
bool JexAudioCapturerUseOldVoiceProcessing(JexAudioCapturer* capturer, bool use);
bool JexAudioCapturerPlayTone(JexAudioCapturer* capturer, char key, uint32_t durationMs);
void JexAudioCapturerStopTone(JexAudioCapturer* capturer);
void JexAudioCapturerSetGain(JexAudioCapturer* capturer, uint32_t percent);
uint32_t JexAudioCapturerGetGain(JexAudioCapturer* capturer);
void JexAudioCapturerSetMute(JexAudioCapturer* capturer, bool mute);
bool JexAudioCapturerGetMute(JexAudioCapturer* capturer);
bool JexAudioCapturerHasVolumeControl(JexAudioCapturer* capturer);
bool JexAudioCapturerGetVolume(JexAudioCapturer* capturer, uint32_t* percent);
bool JexAudioCapturerSetVolume(JexAudioCapturer* capturer, uint32_t percent);
bool JexAudioCapturerGetBoost(JexAudioCapturer* capturer, float* decibels);
bool JexAudioCapturerSetBoost(JexAudioCapturer* capturer, float decibels);
uint32_t JexAudioCapturerGetSampleRate(JexAudioCapturer* capturer);
uint32_t JexAudioCapturerGetNumChannels(JexAudioCapturer* capturer);
JexMediaFormat JexAudioCapturerGetFormat(JexAudioCapturer* capturer);
uint32_t JexAudioCapturerGetPacketInterval(JexAudioCapturer* capturer);
const char* JexAudioCapturerGetName(const JexAudioCapturer* capturer);
const char* JexAudioCapturerGetId(const JexAudioCapturer* capturer);
const char* JexAudioCapturerGetType(const JexAudioCapturer* capturer);
// Debug recordings: every stage of the capture path as WAVE files, with
// timing records, in a folder. Files are named from "ZELKA_audio", a run id
// (a local time stamp) and the stage, so nothing from outside reaches a
// file name but the folder. They hold samples, times, the device names and
// the library and system versions, nothing else.
//
// Sets the folder (when path is not null: characters file names may not
// hold are removed from each component, then it is created with its
// parents) and asks for recording: at once when started, else from the
// next start. False (logged, nothing asked) when the folder cannot be had
// or, while started, the run cannot be opened.
bool JexAudioCapturerSetAudioDebugDirectory(JexAudioCapturer* capturer, const char* path);
// Closes a running run and stops asking for recordings; true.
bool JexAudioCapturerDisableDebugRecordings(JexAudioCapturer* capturer);
// While started: whether a run is open; otherwise whether one is asked for.
bool JexAudioCapturerIsDebugRecordingEnabled(JexAudioCapturer* capturer);
// Opens a run of a started capturer, with the echo reference's file when
// withPlayback and a started playback device is registered; false (logged,
// nothing left open) when a run is open already or a file cannot be made.
// The caller holds the capturer's busy flag.
bool JexAudioCapturerStartDebugRecordings(JexAudioCapturer* capturer, bool withPlayback);
// Closes whatever is open, after the paths writing into it have left.
void JexAudioCapturerStopDebugRecordings(JexAudioCapturer* capturer);

void JexAudioCapturerSetProblemCallback(JexAudioCapturer* capturer,
                                        JexAudioCapturerProblemCallback callback);
void JexAudioCapturerClearProblemCallback(JexAudioCapturer* capturer);

}  // extern "C"

#endif
