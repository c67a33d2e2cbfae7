// The local microphone: one capture device as the application sees it.
//
// Model. The endpoint builds one microphone per capturer the device manager
// reports (the capturer stays the manager's and outlives the microphone).
// Attaching it to local speakers (loopback playback) and remote speakers
// (the conference) makes speaker streams through the speaker side's sink
// operations. Every change that may start or stop capture (first sink,
// last sink, pause, resume, energy demand crossing 0/1, a setting that
// needs a restart) posts ZelkaLocalMicrophoneReconfigure on the endpoint's
// executor, which alone starts, restarts and stops the capturer and reports
// each new device state once. energyDemand starts at 1: a selected
// microphone captures for the endpoint's meters even with no speaker.
//
// Delivery. The capture thread only takes a new reference to each frame
// and try-pushes it into a queue of 20; a full queue drops the newest
// frame. The send thread "ZelkaLocalMicrophoneSendFramesThread" (highest
// priority) pops the frames and hands them to every remote and local
// speaker stream under listLock, then posts the frame's energy to the
// endpoint.
//
// Locks, in this order: the endpoint's, a paired speaker's lock, then the
// microphone's lock, then listLock. Echo cancellation holds the endpoint's
// lock throughout; pairing, unpairing and a disable take the speaker's
// before the microphone's, from whichever side they start. The signal type a new remote stream
// needs is read (under the lock) before listLock is taken; the send thread
// takes listLock only, and capture is stopped (the send thread joined)
// after the lock is released.
#ifndef JEX_ZELKACLIENT_DEVICES_ZELKALOCALMICROPHONE_H
#define JEX_ZELKACLIENT_DEVICES_ZELKALOCALMICROPHONE_H

#include <atomic>

#include "jex/devicemanager/jexaudiocapturer.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexqueue.h"
#include "jex/os/jexsharedptr.h"
#include "jex/os/jexthread.h"
#include "jex/utils/jexstring.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"
#include "jex/zelkaclient/devices/zelkavirtualaudiosource.h"

#define ZELKA_LOCALMICROPHONE_QUEUE_CAPACITY 20
#define ZELKA_LOCALMICROPHONE_NO_BOOST 3.4028235e38f

struct ZelkaLocalMicrophone {
  ZelkaApiObject head;  // constructed flag, weak self, user data
  JexWeakVoidPtr endpoint;
  JexAllocator* allocator;
  JexString type, name, id;
  std::atomic<bool> started, enabled, selected, speakerLoopback, paused, audioContentShare;
  std::atomic<bool> forceReconfigure, interrupted;
  std::atomic<int32_t> lastState;
  ZelkaVirtualAudioFormat format;  // interval 20 ms
  uint64_t voiceProcessing;        // wanted components (bit 0, 1, 2)
  int32_t voiceProcessingMode;     // 1 platform, 0 built-in
  int32_t signalType;              // 0 processed, 1 unprocessed
  JexCriticalSection listLock;
  ZelkaVirtualAudioSink* remoteSpeakerStreams;
  ZelkaVirtualAudioSink* localSpeakerStreams;
  JexWeakVoidPtr pairedSpeaker;
  bool paired, echoCancellation;
  // What the pairing registered (lock): the speaker's object and its device,
  // so that a speaker going away can be unpaired without reaching it.
  const void* pairedSpeakerObject;
  JexAudioPlaybackDevice* pairedDevice;
  JexCriticalSection lock;  // settings and capturer calls
  JexAudioCapturer* capturer;  // the device manager's
  int32_t userVolume, systemVolume, minMicrophoneVolume;
  float userBoost, systemBoost, maxBoostLevel;
  bool exclusive;
  // Delivery; built by the start, torn down by the stop.
  JexQueue frameQueue;
  bool queueMade;
  JexThread sendThread;
  bool threadMade;
  // The audio debug window, built the first time it is shown (lock).
  struct JexAudioDebugDialog* debugDialog;
  std::atomic<int32_t> energyDemand;
  std::atomic<uint64_t> framesDropped, framesDelivered;
  // The full queue's line: when last logged (ns, monotonic; 0 never) and
  // the drops since.
  std::atomic<int64_t> dropLoggedAt;
  std::atomic<uint32_t> dropsUnlogged;
};

// ---- Process-wide seams
// The speaker side's stream makers (as for the virtual audio sources).
void ZelkaLocalMicrophoneSetSinkOps(const ZelkaVirtualAudioSinkOps* ops);
// The room's sender operations and the device handle's row for microphones
// (once; by the construct).
void ZelkaLocalMicrophoneRegister_(void);
// Installs the local and remote speaker stream makers
// (zelkalocalmicrophonesinks.cpp); the renderers' sink registration calls it.
void ZelkaLocalMicrophoneRegisterSinkOps_(void);
// Pauses (or resumes) the microphone's streams toward one remote speaker;
// false when it sends nothing there.
bool ZelkaLocalMicrophoneSetPausedTowardRemoteSpeaker_(const JexSharedVoidPtr* microphone,
                                                      const JexSharedVoidPtr* speaker,
                                                      bool paused);

// Pauses (paused) or resumes every remote speaker stream of the microphone,
// or only those on speaker when it is given; a resumed stream sends again.
// True.
bool ZelkaLocalMicrophoneSetRemoteStreamsPaused(const JexSharedVoidPtr* microphone,
                                                const JexSharedVoidPtr* speaker, bool paused);
// Statistics while enabled and started (false otherwise): name, id, the
// capture format, and one record per speaker stream that yields one,
// appended to the record's two lists (a constructed record).
bool ZelkaLocalMicrophoneGetStats(const JexSharedVoidPtr* microphone,
                                  ZelkaLocalMicrophoneStats* stats);

// ---- Construction
JexSharedVoidPtr* ZelkaLocalMicrophoneConstruct(JexSharedVoidPtr* handle,
                                                const JexSharedVoidPtr* endpoint,
                                                JexAudioCapturer* capturer,
                                                JexAllocator* allocator);
ZelkaLocalMicrophone* ZelkaLocalMicrophoneImplConstructAfterSharedPtr(
    ZelkaLocalMicrophone* microphone, const JexSharedVoidPtr* self);
void ZelkaLocalMicrophoneImplDestruct(ZelkaLocalMicrophone* microphone);
ZelkaLocalMicrophone* ZelkaLocalMicrophoneGet(const JexSharedVoidPtr* handle, const char* api);
const char* ZelkaLocalMicrophoneGetName(const JexSharedVoidPtr* microphone);
const char* ZelkaLocalMicrophoneGetId(const JexSharedVoidPtr* microphone);
const char* ZelkaLocalMicrophoneGetType(const JexSharedVoidPtr* microphone);

// ---- Sinks: false when already attached (or detached) or no stream can
// be made.
bool ZelkaLocalMicrophoneAddToLocalSpeaker(const JexSharedVoidPtr* microphone,
                                           const JexSharedVoidPtr* speaker);
bool ZelkaLocalMicrophoneRemoveFromLocalSpeaker(const JexSharedVoidPtr* microphone,
                                                const JexSharedVoidPtr* speaker);
bool ZelkaLocalMicrophoneAddToRemoteSpeaker(const JexSharedVoidPtr* microphone,
                                            const JexSharedVoidPtr* speaker);
bool ZelkaLocalMicrophoneRemoveFromRemoteSpeaker(const JexSharedVoidPtr* microphone,
                                                 const JexSharedVoidPtr* speaker);

// ---- Capture control
bool ZelkaLocalMicrophoneRequestReconfigure(ZelkaLocalMicrophone* microphone);
// Stops a running capture: the capturer under the lock, then (after the
// lock is released) the queue, the send thread and the frames still
// queued. Without the lock held; true when it stopped a capture.
bool ZelkaLocalMicrophoneStop(ZelkaLocalMicrophone* microphone);
void ZelkaLocalMicrophoneReconfigure(JexProperties* properties);
bool ZelkaLocalMicrophonePause(const JexSharedVoidPtr* microphone);
bool ZelkaLocalMicrophoneResume(const JexSharedVoidPtr* microphone);
bool ZelkaLocalMicrophonePause_(const JexSharedVoidPtr* microphone, bool pause);
bool ZelkaLocalMicrophoneIsPaused(const JexSharedVoidPtr* microphone);
// Restarts a running capture with the wanted settings, under the lock.
bool ZelkaLocalMicrophoneRestart(const JexSharedVoidPtr* microphone);
void ZelkaLocalMicrophoneSetEnergyDemand(const JexSharedVoidPtr* microphone, bool on);
void ZelkaLocalMicrophoneSetSelected(const JexSharedVoidPtr* microphone, bool selected);
bool ZelkaLocalMicrophoneIsInterrupted(const JexSharedVoidPtr* microphone);
// The device went away or came back (as the capturer reports it).
void ZelkaLocalMicrophoneOnInterrupt_(ZelkaLocalMicrophone* microphone, bool resumed);
void ZelkaLocalMicrophoneHandleInterruption(JexProperties* properties);
bool ZelkaLocalMicrophoneDisable(const JexSharedVoidPtr* microphone);
bool ZelkaLocalMicrophoneDisableIfAudioCapturer(const JexSharedVoidPtr* microphone,
                                                const JexAudioCapturer* capturer);
bool ZelkaLocalMicrophoneHoldsCapturer(const JexSharedVoidPtr* microphone,
                                       const JexAudioCapturer* capturer);

// ---- Frame path
void ZelkaLocalMicrophoneCallbackFromJexAudioCapturer(JexAudioCapturer* capturer,
                                                      JexAudioFrame* frame, void* data);
bool ZelkaLocalMicrophoneAddAudioFrame(ZelkaLocalMicrophone* microphone, JexAudioFrame* frame);
void* ZelkaLocalMicrophoneSendFramesThread(JexThread* thread, void* data);

// ---- Settings (false, 0 or -1 once disabled)
void ZelkaLocalMicrophoneSetVolume(const JexSharedVoidPtr* microphone, int32_t volume);
int32_t ZelkaLocalMicrophoneGetVolume(const JexSharedVoidPtr* microphone);
bool ZelkaLocalMicrophoneSetBoost(const JexSharedVoidPtr* microphone, float boost);
float ZelkaLocalMicrophoneGetBoost(const JexSharedVoidPtr* microphone);
bool ZelkaLocalMicrophoneSetMaxBoostLevel(const JexSharedVoidPtr* microphone, float level);
bool ZelkaLocalMicrophoneSetMinMicrophoneVolume(const JexSharedVoidPtr* microphone,
                                                int32_t volume);
// Apply (app) or withdraw the application's defaults.
bool ZelkaLocalMicrophoneResetVolume(const JexSharedVoidPtr* microphone, bool app);
bool ZelkaLocalMicrophoneResetBoost(const JexSharedVoidPtr* microphone, bool app);
bool ZelkaLocalMicrophoneSetAutoGain(const JexSharedVoidPtr* microphone, bool on);
bool ZelkaLocalMicrophoneGetAutoGain(const JexSharedVoidPtr* microphone);
bool ZelkaLocalMicrophoneSetVoiceProcessing(const JexSharedVoidPtr* microphone, bool on,
                                            int32_t mode);
bool ZelkaLocalMicrophoneGetVoiceProcessing(const JexSharedVoidPtr* microphone);
bool ZelkaLocalMicrophoneSetSignalType(const JexSharedVoidPtr* microphone, int32_t type);
int32_t ZelkaLocalMicrophoneGetSignalType(const JexSharedVoidPtr* microphone);
void ZelkaLocalMicrophonePlayTone(const JexSharedVoidPtr* microphone, char tone);
// Pairs with (or unpairs from) a local speaker as the echo reference. The
// speaker's lock is taken before the microphone's.
bool ZelkaLocalMicrophonePairLocalSpeaker(const JexSharedVoidPtr* microphone,
                                          const JexSharedVoidPtr* speaker, bool pair);
bool ZelkaLocalMicrophoneSetEchoCancellation(const JexSharedVoidPtr* microphone,
                                             const JexSharedVoidPtr* speaker, bool on);
bool ZelkaLocalMicrophoneGetEchoCancellation(const JexSharedVoidPtr* microphone);
// A paired speaker (object) is going: its device is no longer the echo
// reference. Nothing when the microphone is paired with another speaker.
void ZelkaLocalMicrophoneForgetSpeaker_(const JexSharedVoidPtr* microphone, const void* speaker);
// Starts the running counts again (frames delivered and dropped, the
// capturer's blocked, dropped and processing times); nothing once disabled.
void ZelkaLocalMicrophoneResetStats(const JexSharedVoidPtr* microphone);

// ---- Handles, flags and diagnostics (zelkalocalmicrophonesettings.cpp)
JexSharedVoidPtr* ZelkaLocalMicrophoneConstructCopy(JexSharedVoidPtr* copy,
                                                    const JexSharedVoidPtr* microphone);
void ZelkaLocalMicrophoneDestruct(JexSharedVoidPtr* microphone);
// The microphone a device record holds; null (handle empty) for another
// kind of device.
JexSharedVoidPtr* ZelkaLocalMicrophoneFromDevice(JexSharedVoidPtr* microphone,
                                                 const struct ZelkaDevice* device);
void* ZelkaLocalMicrophoneGetUserData(const JexSharedVoidPtr* microphone);
bool ZelkaLocalMicrophoneSetUserData(const JexSharedVoidPtr* microphone, void* userData);
void ZelkaLocalMicrophoneSetSpeakerLoopback(const JexSharedVoidPtr* microphone, bool on);
bool ZelkaLocalMicrophoneIsSpeakerLoopback(const JexSharedVoidPtr* microphone);
// Content share sends unprocessed audio (signal type 1); a running capture
// restarts with it.
bool ZelkaLocalMicrophoneSetAudioContentShare(const JexSharedVoidPtr* microphone, bool on);
bool ZelkaLocalMicrophoneIsAudioContentShare(const JexSharedVoidPtr* microphone);
// Exclusive use of the device where the device layer offers it; a running
// capture restarts. False when nothing changed, the mode is refused or the
// capture did not start again.
bool ZelkaLocalMicrophoneSetExclusiveMode(const JexSharedVoidPtr* microphone, bool on);
// True when paired and both names contain entry.
bool ZelkaLocalMicrophoneMatchesWhitelistEntry(const JexSharedVoidPtr* microphone,
                                               const char* entry);
// The capturer's debug recordings into folder (see JexAudioCapturer).
bool ZelkaLocalMicrophoneEnableDebugRecording(const JexSharedVoidPtr* microphone,
                                              const char* folder);
bool ZelkaLocalMicrophoneDisableDebugRecording(const JexSharedVoidPtr* microphone);
bool ZelkaLocalMicrophoneIsDebugRecordingEnabled(const JexSharedVoidPtr* microphone);
// The audio debug window of the capturer and the paired speaker's device.
bool ZelkaLocalMicrophoneShowDebugDialog(const JexSharedVoidPtr* microphone);
void ZelkaLocalMicrophoneHideDebugDialog(const JexSharedVoidPtr* microphone);

// The "ZelkaLocalMicrophone" log category of the microphone's sources.
JexLogCategory ZelkaLocalMicrophoneLogCategory_(void);

#endif
