// Audio playback device: the platform-neutral speaker, and its playback
// streams.
//
// The audio playback manager builds one per render endpoint. After Start
// the back end asks for each buffer from its render thread
// (JexAudioPlaybackDeviceGetSamples); the device answers from its mixer,
// which sums the playback streams (one per remote participant, plus the
// device's own "SOUND" stream), adds DTMF tones, applies mute and volume
// (saturating at full scale), and hands a copy of every buffer it played
// to the registered listeners (the capturers that use it as echo
// reference).
//
// States: stopped (2) -> started (0) by Start -> stopping (1) -> stopped by
// Stop. Listeners' frame callbacks run on the render thread under the
// device lock; their state callbacks (0 started, 1 stopped) run from Start
// and Stop after the device lock is released, so that a listener may take
// its own locks there: the one lock order is a listener's own lock, then
// the device lock.
#ifndef JEX_DEVICEMANAGER_JEXAUDIOPLAYBACKDEVICE_H
#define JEX_DEVICEMANAGER_JEXAUDIOPLAYBACKDEVICE_H

#include <atomic>

#include "jex/audio/common/jexaudiomixer.h"
#include "jex/audio/common/jexaudiotonegenerator.h"
#include "jex/devicemanager/jexdevicemanager.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexring.h"
#include "jex/os/jexsemaphore.h"
#include "jex/os/jexthread.h"

struct JexAudioPlaybackDevice;
typedef void (*JexAudioPlaybackDeviceFrameCallback)(JexAudioPlaybackDevice* device,
                                                    JexAudioFrame* frame, void* data);
typedef void (*JexAudioPlaybackDeviceStateCallback)(JexAudioPlaybackDevice* device,
                                                    uint32_t state, void* data);

#define JEX_AUDIOPLAYBACK_MAXLISTENERS 8
#define JEX_AUDIOPLAYBACK_MAXREQUEST 8192  // sample values per request
#define JEX_AUDIOPLAYBACK_MAXVOLUME 500

// One input of the device's mixer. Decoded frames go straight to the
// mixer-side stream (AddFrame); queued sounds (QueueFrame) are fed to it in
// real time, in 10 ms pieces, by the stream's own thread, each as often as
// its "stream-repeat" property says (0: until skipped).
typedef struct JexAudioPlaybackStream {
  JexAllocator* allocator;
  JexSharedPtr mixer;   // a share of the device's mixer
  JexSharedPtr stream;  // the mixer-side stream
  JexThread thread;
  JexAudioFrameRing queue;  // queued sounds, oldest first
  JexSemaphore wake;        // a sound queued, a skip or the end
  JexCriticalSection lock;  // guards skip against the empty-queue wait
  std::atomic<uint32_t> stop;  // 1: the thread ends
  std::atomic<bool> skip;      // the sound being fed ends now
  int64_t elapsed;             // ns of queued sound handed over
  // The monotonic time the thread waits for (INT64_MAX: a sound), 0 while
  // it works.
  std::atomic<int64_t> waitDue;
  JexString name;
} JexAudioPlaybackStream;

struct JexAudioPlaybackDevice {
  JexString type, name, id, manufacturer;
  JexVector<JexString> hardwareIds;
  void* userData;  // from the record
  JexCriticalSection lock;
  JexAllocator* allocator;
  std::atomic<bool> started;  // read by the back end's render thread without the lock
  std::atomic<int32_t> busy;  // raised while Start runs: requests get silence
  void* platform;             // the back end's object
  std::atomic<uint32_t> muted;
  uint32_t volume;  // percent, at most 500
  uint32_t sampleRate, numChannels;
  JexMediaFormat format;
  struct {
    JexAudioPlaybackDeviceFrameCallback frame;
    JexAudioPlaybackDeviceStateCallback state;
    void* data;
  } listeners[JEX_AUDIOPLAYBACK_MAXLISTENERS];
  uint32_t listenerCount;
  uint32_t state;  // 0 started, 1 stopping, 2 stopped
  JexAudioToneGenerator toneGenerator;
  int64_t lastSamplesTime, skewWindowStart;
  uint64_t skewSamples;
  uint32_t measuredSampleRate;
  JexAudioPlaybackStream* soundStream;
  bool soundLooping;
  bool soundThreadBuilt;  // the loop thread exists (until joined)
  bool soundEnding;       // a caller is joining it
  JexThread soundThread;
  JexAudioFramePool callbackFramePool;
  JexAudioFrame callbackFrame;  // kept while no listener holds it
  bool callbackPoolBuilt;
  uint64_t callbackPoolSamples;
  JexSharedPtr mixer;
  JexByteRing sampleFifo;  // mixed samples not yet handed out
  bool lastMixSpeech;
  std::atomic<bool> restartMixer;  // set by the back end after a format change
  uint32_t streamType;             // 3 (media)
};

extern "C" {

bool JexAudioPlaybackDeviceInitialize(void);
void JexAudioPlaybackDeviceUninitialize(void);
// device must be zero-filled; null after undoing on failure.
JexAudioPlaybackDevice* JexAudioPlaybackDeviceConstruct(JexAudioPlaybackDevice* device,
                                                        const JexAudioDeviceInfo* info,
                                                        JexAllocator* allocator);
void JexAudioPlaybackDeviceDestruct(JexAudioPlaybackDevice* device);
bool JexAudioPlaybackDeviceStart(JexAudioPlaybackDevice* device);
void JexAudioPlaybackDeviceStop(JexAudioPlaybackDevice* device);
bool JexAudioPlaybackDeviceIsStarted(JexAudioPlaybackDevice* device);
// The back end's request: count sample values (all channels) into buffer.
// False with silence before Start or while it runs; false with the buffer
// untouched above JEX_AUDIOPLAYBACK_MAXREQUEST values.
bool JexAudioPlaybackDeviceGetSamples(JexAudioPlaybackDevice* device, float* buffer,
                                      uint32_t count);
bool JexAudioPlaybackDeviceMixSamplesFromStreams(JexAudioPlaybackDevice* device, float* buffer,
                                                 uint32_t count, bool* speech);
void JexAudioPlaybackDeviceMute(JexAudioPlaybackDevice* device);
void JexAudioPlaybackDeviceUnmute(JexAudioPlaybackDevice* device);
void JexAudioPlaybackDeviceSetVolume(JexAudioPlaybackDevice* device, uint32_t percent);
uint32_t JexAudioPlaybackDeviceGetVolume(JexAudioPlaybackDevice* device);
uint32_t JexAudioPlaybackDeviceGetSampleRate(JexAudioPlaybackDevice* device);
uint32_t JexAudioPlaybackDeviceGetNumChannels(JexAudioPlaybackDevice* device);
JexMediaFormat JexAudioPlaybackDeviceGetFormat(JexAudioPlaybackDevice* device);
const char* JexAudioPlaybackDeviceGetName(const JexAudioPlaybackDevice* device);
const char* JexAudioPlaybackDeviceGetId(const JexAudioPlaybackDevice* device);
const char* JexAudioPlaybackDeviceGetType(const JexAudioPlaybackDevice* device);
bool JexAudioPlaybackDeviceEqual(const JexAudioPlaybackDevice* device,
                                 const JexAudioPlaybackDevice* other);
// Debug files of the mixer and its streams in folder (null: refused).
bool JexAudioPlaybackDeviceEnableDebugRecordings(JexAudioPlaybackDevice* device,
                                                 const char* folder);
void JexAudioPlaybackDeviceDisableDebugRecordings(JexAudioPlaybackDevice* device);
bool JexAudioPlaybackDeviceSetMode(JexAudioPlaybackDevice* device, uint32_t mode);
bool JexAudioPlaybackDeviceIsModeSwitchSupported(JexAudioPlaybackDevice* device);
bool JexAudioPlaybackDeviceSetStreamType(JexAudioPlaybackDevice* device, uint32_t type);
uint32_t JexAudioPlaybackDeviceGetStreamType(JexAudioPlaybackDevice* device);
bool JexAudioPlaybackDevicePlayTone(JexAudioPlaybackDevice* device, char key, uint32_t durationMs);
void JexAudioPlaybackDeviceStopTone(JexAudioPlaybackDevice* device);
bool JexAudioPlaybackDevicePlaySound(JexAudioPlaybackDevice* device, JexAudioFrame* frame,
                                     bool loop);
void JexAudioPlaybackDeviceStopSound(JexAudioPlaybackDevice* device);
// data must not be null; false when it is or the table is full.
bool JexAudioPlaybackDeviceRegisterCallbacks(JexAudioPlaybackDevice* device,
                                             JexAudioPlaybackDeviceFrameCallback frame,
                                             JexAudioPlaybackDeviceStateCallback state,
                                             void* data);
bool JexAudioPlaybackDeviceUnregisterCallbacks(JexAudioPlaybackDevice* device,
                                               JexAudioPlaybackDeviceFrameCallback frame,
                                               JexAudioPlaybackDeviceStateCallback state,
                                               void* data);
// Null on failure. Streams live until deleted.
JexAudioPlaybackStream* JexAudioPlaybackDeviceCreateStream(JexAudioPlaybackDevice* device,
                                                           const char* name);
void JexAudioPlaybackDeviceDeleteStream(JexAudioPlaybackDevice* device,
                                        JexAudioPlaybackStream* stream);

JexAudioPlaybackStream* JexAudioPlaybackStreamConstruct(JexAudioPlaybackStream* stream,
                                                        const JexSharedPtr* mixer, bool deJitter,
                                                        uint32_t maximumMs, const char* name,
                                                        JexAllocator* allocator);
// Ends the stream's thread, then frees the queue and the mixer-side stream.
void JexAudioPlaybackStreamDestruct(JexAudioPlaybackStream* stream);
bool JexAudioPlaybackStreamAddFrame(JexAudioPlaybackStream* stream, JexAudioFrame* frame);
// Queues a sound (shared, not copied) behind the others; false when the
// queue is full.
bool JexAudioPlaybackStreamQueueFrame(JexAudioPlaybackStream* stream, JexAudioFrame* frame);
// Ends the sound being fed; the next queued one follows.
void JexAudioPlaybackStreamSkip(JexAudioPlaybackStream* stream);
// Whether the stream's thread has handed over everything due by the
// monotonic clock's now and waits (for later or for a sound): the hook that
// lets a test clock step through the feeding.
bool JexAudioPlaybackStreamIsIdle(JexAudioPlaybackStream* stream);
bool JexAudioPlaybackStreamInitialize(void);
void JexAudioPlaybackStreamUninitialize(void);
void* JexAudioPlaybackStreamThreadFunction(JexThread* thread, void* argument);
bool JexAudioPlaybackStreamIsActive(JexAudioPlaybackStream* stream);
const JexAudioBufferStatistics* JexAudioPlaybackStreamGetStatistics(JexAudioPlaybackStream* stream);

}  // extern "C"

#endif
