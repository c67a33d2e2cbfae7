// The local speaker: one playback device, or in its virtual form a sink the
// application implements with callbacks, and the streams through which
// audio sources are heard on it.
//
// Sources do not push audio into the speaker: each source that wants to be
// heard builds a ZelkaLocalSpeakerStream on it, and the stream carries the
// source's frames into a mixer stream of the device (or to the virtual
// sink's onFrame). The speaker runs while it has a stream and is not
// paused: every stream added or removed, pause and resume post a
// reconfigure to the endpoint's "Execute Async" executor, which starts or
// stops the device and reports the resulting device state (Started,
// Stopped, Paused, Resumed, ConfigureSuccess, ConfigureError) once per
// change. A paused device speaker with streams stays open and muted.
//
// Locks: `lock` guards the device calls and the state; `streamLock` the
// stream list and count; each stream's own lock its mixer stream. The order
// is lock, then streamLock, then a stream's lock. Frames are played on the
// source's thread without the speaker's lock; the flags they read
// (paused, started, interrupted, enabled) are atomics.
#ifndef JEX_ZELKACLIENT_DEVICES_ZELKALOCALSPEAKER_H
#define JEX_ZELKACLIENT_DEVICES_ZELKALOCALSPEAKER_H

#include <atomic>

#include "jex/audio/common/jexaudioframe.h"
#include "jex/devicemanager/jexaudioplaybackdevice.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexproperties.h"
#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexcontainers.h"
#include "jex/utils/jexstring.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "zelkaapi_device.h"
#include "zelkaapi_mediacallbacks.h"

// What the speaker needs of its endpoint: the executor its reconfigures run
// on, and the sink of its device states (called on that executor).
struct ZelkaLocalSpeakerEndpoint {
  JexSharedPtr executor;  // ZelkaExecutor
  void (*reportState)(void* context, const JexSharedVoidPtr* speaker, int32_t state);
  void* context;
};

// The audio every stream hands over.
struct ZelkaAudioFormat {
  JexMediaFormat format;
  uint32_t sampleRate;
  uint32_t numChannels;
  uint32_t bitsPerSample;
  uint32_t frameIntervalMs;
};

struct ZelkaLocalSpeakerVirtualCallbacks {
  ZelkaLocalSpeakerOnStart onStart;
  ZelkaLocalSpeakerOnStop onStop;
  ZelkaLocalSpeakerOnAddStream onAddStream;
  ZelkaLocalSpeakerOnRemoveStream onRemoveStream;
  ZelkaLocalSpeakerOnFrame onFrame;
  ZelkaLocalSpeakerOnPlayTone onPlayTone;
  void* userData;
};

struct ZelkaLocalSpeakerStream;

struct ZelkaLocalSpeaker {
  ZelkaApiObject head;  // constructed flag, weak self, application word
  JexAllocator* allocator;
  ZelkaLocalSpeakerEndpoint endpoint;
  JexString type, name, id;
  std::atomic<bool> started;
  std::atomic<bool> enabled;
  std::atomic<bool> selected;
  std::atomic<bool> paused;
  std::atomic<bool> interrupted;
  ZelkaAudioFormat format;
  JexCriticalSection lock;
  JexAudioPlaybackDevice* device;  // borrowed from the endpoint's manager; null when virtual
  bool isVirtual;
  ZelkaLocalSpeakerVirtualCallbacks callbacks;
  JexCriticalSection streamLock;
  int32_t streamCount;
  JexVector<ZelkaLocalSpeakerStream*> streams;  // live streams (each removes itself)
  bool exclusive;
  bool forceReconfigure;
  int32_t lastState;  // the last state reported
  JexProperties properties;  // the endpoint's named values; lock
  JexWeakVoidPtr virtualLoopback;  // lock
  bool loopbackPaired;             // lock
  // The microphone using this speaker as its echo reference (lock); the
  // object is kept to recognise a microphone whose last reference is going.
  JexWeakVoidPtr pairedMicrophone;
  const void* pairedMicrophoneObject;
  bool micPaired, micEchoCancellation;
};

struct ZelkaLocalSpeakerStream {
  ZelkaApiObject head;
  JexAllocator* allocator;
  JexSharedVoidPtr participant;  // empty for a local source
  JexSharedVoidPtr device;       // the source's ZelkaDevice handle
  JexString name;                // "<participant> - <source>" or "LOCAL - <source>"
  std::atomic<int32_t> showMode;  // 1 shown, 2 shown automatically
  JexSharedVoidPtr speaker;
  JexCriticalSection lock;        // guards deviceStream, token, added
  JexAudioPlaybackStream* deviceStream;
  // The mixer stream's running totals when the statistics were last reset
  // (the mixer keeps counting; the speaker reports from here on).
  int64_t playedBase, underrunBase, overrunBase;
  void* token;
  bool added;
  bool listed;  // in the speaker's list: the destruct removes it
};

// Construction: handle gets the only reference; null (handle empty) on
// failure. The device form plays through device, which must stay valid
// until the speaker is disabled or destroyed.
JexSharedVoidPtr* ZelkaLocalSpeakerConstruct(JexSharedVoidPtr* handle,
                                             const ZelkaLocalSpeakerEndpoint* endpoint,
                                             JexAudioPlaybackDevice* device,
                                             JexAllocator* allocator);
// The members once the handle exists (a device speaker when device is
// set); false with nothing left.
bool ZelkaLocalSpeakerImplConstructAfterSharedPtr(
    ZelkaLocalSpeaker* s, JexSharedVoidPtr* self, const ZelkaLocalSpeakerEndpoint* endpoint,
    JexAudioPlaybackDevice* device, const char* type, const char* id, const char* name,
    const ZelkaLocalSpeakerVirtualCallbacks* callbacks, JexAllocator* allocator);
// Named values of the endpoint; the copy read is the caller's.
bool ZelkaLocalSpeakerSetProperty(ZelkaLocalSpeaker* s, const char* key,
                                  const JexPropertyValue* value);
bool ZelkaLocalSpeakerGetProperty(ZelkaLocalSpeaker* s, const char* key, JexPropertyValue* value);
bool ZelkaLocalSpeakerRemoveProperty(ZelkaLocalSpeaker* s, const char* key);
// Records (or, with null, drops) the microphone that uses this speaker as
// its echo reference; the microphone side registers the device
// (ZelkaLocalMicrophoneSetEchoCancellation). Pairing needs an enabled
// device speaker: false otherwise, with any earlier pairing dropped.
bool ZelkaLocalSpeakerPairLocalMicrophone(ZelkaLocalSpeaker* s, const JexSharedVoidPtr* microphone);
// A new reference to the paired microphone; false (out empty) when none.
bool ZelkaLocalSpeakerGetPairedMicrophone_(ZelkaLocalSpeaker* s, JexSharedVoidPtr* out);
// Drops the pairing when it names that microphone object (a microphone
// being destroyed, whose weak references no longer lead to it).
void ZelkaLocalSpeakerForgetMicrophone_(ZelkaLocalSpeaker* s, const void* microphone);
// Pairs the speaker with a virtual loopback (null unpairs); pairing needs
// an enabled speaker.
bool ZelkaLocalSpeakerPairVirtualLoopback(ZelkaLocalSpeaker* s, const JexSharedVoidPtr* loopback);
struct ZelkaLocalSpeakerStats;
struct ZelkaLocalSpeakerStreamStats;
// False unless the speaker is enabled and started.
bool ZelkaLocalSpeakerGetStats(ZelkaLocalSpeaker* s, ZelkaLocalSpeakerStats* stats);
// The stream's name, and its playback counters while it plays on a
// device; false when the device stream keeps no statistics.
// Starts every stream's played, underrun and overrun counts again from 0.
void ZelkaLocalSpeakerResetStats(ZelkaLocalSpeaker* s);
bool ZelkaLocalSpeakerStreamGetStats(ZelkaLocalSpeakerStream* stream,
                                     ZelkaLocalSpeakerStreamStats* stats);
JexSharedVoidPtr* ZelkaLocalSpeakerConstructVirtual(
    JexSharedVoidPtr* handle, const ZelkaLocalSpeakerEndpoint* endpoint, const char* id,
    const char* name, const ZelkaLocalSpeakerVirtualCallbacks* callbacks,
    JexAllocator* allocator);

const JexString* ZelkaLocalSpeakerGetName(const ZelkaLocalSpeaker* s);
const JexString* ZelkaLocalSpeakerGetId(const ZelkaLocalSpeaker* s);
const JexString* ZelkaLocalSpeakerGetType(const ZelkaLocalSpeaker* s);
bool ZelkaLocalSpeakerPause(ZelkaLocalSpeaker* s);
bool ZelkaLocalSpeakerResume(ZelkaLocalSpeaker* s);
// Acts when the wish differs or when resuming an interrupted speaker; the
// result of the reconfigure request, false when nothing changed.
bool ZelkaLocalSpeakerPause_(ZelkaLocalSpeaker* s, bool pause);
bool ZelkaLocalSpeakerIsPaused(const ZelkaLocalSpeaker* s);
// Device volume in percent; 0 and nothing done when virtual or disabled.
bool ZelkaLocalSpeakerSetVolume(ZelkaLocalSpeaker* s, uint32_t volume);
uint32_t ZelkaLocalSpeakerGetVolume(ZelkaLocalSpeaker* s);
bool ZelkaLocalSpeakerPlaySound(ZelkaLocalSpeaker* s, JexAudioFrame* frame, bool loop);
void ZelkaLocalSpeakerStopSound(ZelkaLocalSpeaker* s);
// The DTMF tone for 600 ms.
bool ZelkaLocalSpeakerPlayTone(ZelkaLocalSpeaker* s, char tone);
// ZelkaLocalSpeakerStreamType; refused (false, logged) when virtual; other
// values play as Media.
bool ZelkaLocalSpeakerSetStreamType(ZelkaLocalSpeaker* s, int32_t type);
int32_t ZelkaLocalSpeakerGetStreamType(ZelkaLocalSpeaker* s);
const char* ZelkaLocalSpeakerStreamTypeToString(int32_t type);
bool ZelkaLocalSpeakerEnableDebugRecordings(ZelkaLocalSpeaker* s, const char* folder);
bool ZelkaLocalSpeakerDisableDebugRecordings(ZelkaLocalSpeaker* s);
void ZelkaLocalSpeakerSetSelected(ZelkaLocalSpeaker* s, bool selected);
bool ZelkaLocalSpeakerSetExclusiveMode(ZelkaLocalSpeaker* s, bool exclusive);
// The device went away: the speaker stops using it; its streams lose their
// mixer streams. True when the speaker held that device.
bool ZelkaLocalSpeakerDisableIfAudioPlaybackDevice(ZelkaLocalSpeaker* s,
                                                   const JexAudioPlaybackDevice* device);
void ZelkaLocalSpeakerDisable(ZelkaLocalSpeaker* s);
bool ZelkaLocalSpeakerHoldsPlaybackDevice(ZelkaLocalSpeaker* s,
                                          const JexAudioPlaybackDevice* device);
JexAudioPlaybackDevice* ZelkaLocalSpeakerGetPlaybackDevice(ZelkaLocalSpeaker* s);
bool ZelkaLocalSpeakerIsInterrupted(const ZelkaLocalSpeaker* s);
// The device was interrupted (or resumed) by the system; handled on the
// executor.
void ZelkaLocalSpeakerOnInterrupt(ZelkaLocalSpeaker* s, bool resumed);
// Posts a reconfigure; false when it cannot be queued.
bool ZelkaLocalSpeakerRequestReconfigure(ZelkaLocalSpeaker* s);
// Runs a reconfigure now (on the executor).
void ZelkaLocalSpeakerReconfigure(ZelkaLocalSpeaker* s);
int32_t ZelkaLocalSpeakerGetStreamCount(ZelkaLocalSpeaker* s);
void* ZelkaLocalSpeakerGetUserData(const ZelkaLocalSpeaker* s);
void ZelkaLocalSpeakerSetUserData(ZelkaLocalSpeaker* s, void* userData);
// The speaker's lock, taken first when a microphone pairs with it.
void ZelkaLocalSpeakerLock(ZelkaLocalSpeaker* s);
void ZelkaLocalSpeakerUnlock(ZelkaLocalSpeaker* s);

// Streams. Construct adds the stream to the speaker; null when the speaker
// can take no stream (a disabled device speaker) or memory runs out.
// participant may be null; participantName names it in the stream's name.
JexSharedVoidPtr* ZelkaLocalSpeakerStreamConstruct(JexSharedVoidPtr* handle,
                                                   const JexSharedVoidPtr* speaker,
                                                   const JexSharedVoidPtr* participant,
                                                   const char* participantName,
                                                   const JexSharedVoidPtr* sourceDevice,
                                                   int32_t showMode, JexAllocator* allocator);
bool ZelkaLocalSpeakerStreamBelongsTo(const ZelkaLocalSpeakerStream* stream,
                                      const ZelkaLocalSpeaker* speaker);
int32_t ZelkaLocalSpeakerStreamGetShowMode(const ZelkaLocalSpeakerStream* stream);
void ZelkaLocalSpeakerStreamSetShowMode(ZelkaLocalSpeakerStream* stream, int32_t showMode);
// Plays a frame on the source's thread; nothing while the speaker is
// paused, stopped or interrupted.
void ZelkaLocalSpeakerStreamPlayFrame(ZelkaLocalSpeakerStream* stream, JexAudioFrame* frame);
const JexString* ZelkaLocalSpeakerStreamGetName(const ZelkaLocalSpeakerStream* stream);

// The local speaker behind a handle; null (logged under api) for a null or empty
// handle, another object's handle or one not constructed.
ZelkaLocalSpeaker* ZelkaLocalSpeakerGet(const JexSharedVoidPtr* handle, const char* api);

#endif
