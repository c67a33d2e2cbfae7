// Virtual audio source: a microphone whose frames come from the
// application (frame by frame, or over buffers the application keeps) or
// from a WAVE file the library plays.
//
// Lifecycle. The source is stopped (3) when built. Attaching it to a local
// or remote speaker makes a speaker stream (a sink) and posts a reconfigure
// on the endpoint's executor; the reconfigure starts the source (2) when a
// sink exists (calling onStarted, or starting the file playback) and stops
// it when none is left and a stop listener is registered (calling
// onStopped, or stopping the playback). A started source hands every frame
// it is given to its sinks on the caller's thread; a stopped one refuses
// frames. The file-playback setting takes effect at the next start.
//
// Threads. Listeners run on the endpoint's executor (onStarted, onStopped)
// or on the thread that drops the last reference to a frame over an
// external buffer (onExternalBufferReleased, any thread). Frames are
// delivered under the sink lock, which attaching and detaching also take,
// so a sink is never released while a frame is given to it.
//
// Locks: stateLock (format, configuration text, file settings) and sinkLock
// (both sink lists) are never held together.
#ifndef JEX_ZELKACLIENT_DEVICES_ZELKAVIRTUALAUDIOSOURCE_H
#define JEX_ZELKACLIENT_DEVICES_ZELKAVIRTUALAUDIOSOURCE_H

#include <atomic>

#include "jex/audio/common/jexaudioframe.h"
#include "jex/devicemanager/jexaudiofilecapturer.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexstring.h"
#include "jex/zelkaclient/core/zelkaapi.h"

#define ZELKA_VIRTUALAUDIOSOURCESTATE_Started 2
#define ZELKA_VIRTUALAUDIOSOURCESTATE_Stopped 3

// Largest sample rate and channel count a configuration may set: beyond
// them no speaker stream could carry the audio, and sizes stay far from
// overflow.
#define ZELKA_VIRTUALAUDIOSOURCE_MAX_SAMPLE_RATE 384000u
#define ZELKA_VIRTUALAUDIOSOURCE_MAX_CHANNELS 32u

// The audio format of the source's frames.
struct ZelkaVirtualAudioFormat {
  JexMediaFormat format;   // JEX_AUDIO_FORMAT_FL32 or JEX_AUDIO_FORMAT_IN16
  uint32_t sampleRate;     // Hz, never 0
  uint32_t numChannels;    // never 0
  uint32_t bitsPerSample;  // 32 for "fl32", else 16
  double frameInterval;    // ms, kept and reported back only
};

// Listeners; source is a strong handle borrowed for the call.
typedef void (*ZelkaVirtualAudioSourceOnStarted)(const JexSharedVoidPtr* source);
typedef void (*ZelkaVirtualAudioSourceOnStateUpdated)(const JexSharedVoidPtr* source,
                                                      int32_t state);
typedef void (*ZelkaVirtualAudioSourceOnStopped)(const JexSharedVoidPtr* source);
typedef void (*ZelkaVirtualAudioSourceOnExternalBufferReleased)(const JexSharedVoidPtr* source,
                                                                void* buffer, JexSizeT size);

// A speaker stream the source feeds. Built by the speaker side (see
// ZelkaVirtualAudioSinkOps); the source owns it from attachment on and
// calls release once when it unlinks it.
struct ZelkaVirtualAudioSink {
  const void* speaker;  // the speaker's object: one sink per speaker and list
  void* stream;
  bool (*deliver)(void* stream, JexAudioFrame* frame);  // send or play
  void (*release)(void* stream);
  // Remote streams: the stream's sending statistics; may be null (none).
  bool (*remoteStats)(void* stream, struct ZelkaRemoteSpeakerStreamStats* out);
  ZelkaVirtualAudioSink* next;  // the source's list
};

// What a remote speaker stream is built with.
struct ZelkaVirtualAudioRemoteStreamParameters {
  const JexString* name;  // the source's name
  ZelkaVirtualAudioFormat format;
  bool unprocessed;   // send the audio without voice processing
  bool contentShare;  // content type: shared content rather than voice
};

// The speaker side's stream makers, registered by the speakers module. Each
// fills sink (speaker, stream, deliver, release) and returns true, or false
// with nothing made. source and speaker are strong handles borrowed for the
// call; the remote maker starts its stream's sending.
struct ZelkaVirtualAudioSinkOps {
  const void* (*speakerObject)(const JexSharedVoidPtr* speaker);  // null for a bad handle
  const char* (*speakerName)(const JexSharedVoidPtr* speaker);
  bool (*makeLocalStream)(const JexSharedVoidPtr* source, const JexSharedVoidPtr* speaker,
                          const ZelkaVirtualAudioFormat* format, ZelkaVirtualAudioSink* sink);
  bool (*makeRemoteStream)(const JexSharedVoidPtr* source, const JexSharedVoidPtr* speaker,
                           const ZelkaVirtualAudioRemoteStreamParameters* parameters,
                           ZelkaVirtualAudioSink* sink);
};
// Null ops (the default) make every attachment fail.
void ZelkaVirtualAudioSourceSetSinkOps(const ZelkaVirtualAudioSinkOps* ops);

struct ZelkaVirtualAudioSource {
  ZelkaApiObject head;  // constructed flag, weak self, user data
  JexWeakVoidPtr endpoint;
  JexAllocator* allocator;
  // Forwards to the process default allocator, unlimited; its context
  // points to head.weakSelf, which is how a released external buffer finds
  // its source.
  JexAllocator bufferAllocator;
  JexString name, id;
  std::atomic<bool> selected;
  bool audioContentShare;
  bool unprocessed;
  std::atomic<int32_t> state;  // ZELKA_VIRTUALAUDIOSOURCESTATE_...
  // Listeners, replaced whole under listenerLock.
  JexCriticalSection listenerLock;
  ZelkaVirtualAudioSourceOnStarted onStarted;
  ZelkaVirtualAudioSourceOnStateUpdated onStateUpdated;
  ZelkaVirtualAudioSourceOnStopped onStopped;
  ZelkaVirtualAudioSourceOnExternalBufferReleased onExternalBufferReleased;

  JexCriticalSection stateLock;  // the four fields below
  ZelkaVirtualAudioFormat format;
  JexString configurationText;  // last text built by GetConfiguration
  bool filePlayback;
  JexString filePath;

  JexCriticalSection sinkLock;
  ZelkaVirtualAudioSink* remoteSinks;
  ZelkaVirtualAudioSink* localSinks;

  JexAudioFileCapturer fileCapturer;  // driven by the reconfigure job only
};

// The source behind a handle; null (logged under api) for a null handle or
// an object not constructed.
ZelkaVirtualAudioSource* ZelkaVirtualAudioSourceGet(const JexSharedVoidPtr* handle,
                                                    const char* api);

// Builds the source and applies the configuration text (null: defaults
// "fl32", 32,000 Hz, mono, 20 ms). Null on failure with nothing left; an
// id is required, a configuration that is refused fails the construction.
JexSharedVoidPtr* ZelkaVirtualAudioSourceConstruct(JexSharedVoidPtr* handle,
                                                   const JexSharedVoidPtr* endpoint,
                                                   const char* name, const char* id,
                                                   const char* configuration,
                                                   JexAllocator* allocator);
ZelkaVirtualAudioSource* ZelkaVirtualAudioSourceImplConstructAfterSharedPtr(
    ZelkaVirtualAudioSource* source, const JexSharedVoidPtr* self);

// The handle scheme: a further strong handle (null when none can be had)
// and its release.
inline JexSharedVoidPtr* ZelkaVirtualAudioSourceConstructCopy(const JexSharedVoidPtr* source) {
  return ZelkaApiHandleConstructCopy_(source, "ZelkaVirtualAudioSourceConstructCopy");
}
inline void ZelkaVirtualAudioSourceDestruct(JexSharedVoidPtr* source) {
  ZelkaApiHandleDestruct_(source, "ZelkaVirtualAudioSourceDestruct");
}
inline void* ZelkaVirtualAudioSourceGetUserData(ZelkaVirtualAudioSource* source) {
  return source->head.userData;
}
inline void ZelkaVirtualAudioSourceSetUserData(ZelkaVirtualAudioSource* source, void* userData) {
  source->head.userData = userData;
}
const JexString* ZelkaVirtualAudioSourceGetName(ZelkaVirtualAudioSource* source);
const JexString* ZelkaVirtualAudioSourceGetId(ZelkaVirtualAudioSource* source);
bool ZelkaVirtualAudioSourceIsSelected(ZelkaVirtualAudioSource* source);
void ZelkaVirtualAudioSourceSetSelected(ZelkaVirtualAudioSource* source, bool on);
int32_t ZelkaVirtualAudioSourceGetState(ZelkaVirtualAudioSource* source);

// Replaces all four listeners; true.
bool ZelkaVirtualAudioSourceRegisterEventListener(
    ZelkaVirtualAudioSource* source, ZelkaVirtualAudioSourceOnStarted onStarted,
    ZelkaVirtualAudioSourceOnStopped onStopped, ZelkaVirtualAudioSourceOnStateUpdated onStateUpdated,
    ZelkaVirtualAudioSourceOnExternalBufferReleased onExternalBufferReleased);
bool ZelkaVirtualAudioSourceUnregisterEventListener(ZelkaVirtualAudioSource* source);

// Updates the keys present in the JSON object text ("format",
// "sampleRate", "numberOfChannels", "frameInterval"). False, nothing
// changed, for text that does not parse as an object, a key of the wrong
// kind, or a rate or channel count of 0 or above the maxima.
bool ZelkaVirtualAudioSourceSetConfiguration(ZelkaVirtualAudioSource* source, const char* text);
// The format with all four keys; valid until the next call on the source.
// Null when memory runs out.
const char* ZelkaVirtualAudioSourceGetConfiguration(ZelkaVirtualAudioSource* source);
ZelkaVirtualAudioFormat ZelkaVirtualAudioSourceGetFormat(ZelkaVirtualAudioSource* source);
bool ZelkaVirtualAudioSourceSetAudioContentShare(ZelkaVirtualAudioSource* source, bool on);

// Attaching (one sink per speaker and list; a second attach is true and
// makes nothing). The result is whether the reconfigure could be posted.
bool ZelkaVirtualAudioSourceAddToLocalSpeaker(const JexSharedVoidPtr* source,
                                              const JexSharedVoidPtr* speaker);
bool ZelkaVirtualAudioSourceAddToRemoteSpeaker(const JexSharedVoidPtr* source,
                                               const JexSharedVoidPtr* remoteSpeaker);
bool ZelkaVirtualAudioSourceRemoveFromLocalSpeaker(const JexSharedVoidPtr* source,
                                                   const JexSharedVoidPtr* speaker);
bool ZelkaVirtualAudioSourceRemoveFromRemoteSpeaker(const JexSharedVoidPtr* source,
                                                    const JexSharedVoidPtr* remoteSpeaker);
// Links a sink the caller made (the makers' seam; tests use it directly).
// False, with the sink released, when one for the same speaker exists.
bool ZelkaVirtualAudioSourceAttachSink_(ZelkaVirtualAudioSource* source, bool remote,
                                        const ZelkaVirtualAudioSink* sink);
// Unlinks and releases the sink of speaker; false when there is none.
bool ZelkaVirtualAudioSourceDetachSink_(ZelkaVirtualAudioSource* source, bool remote,
                                        const void* speaker);
JexSizeT ZelkaVirtualAudioSourceGetSinkCount_(ZelkaVirtualAudioSource* source, bool remote);
// Posts the reconfigure job; false when the endpoint is gone or refuses.
bool ZelkaVirtualAudioSourcePostReconfigure_(ZelkaVirtualAudioSource* source);
// The reconfigure job (executor): "pointer" is a strong handle.
void ZelkaVirtualAudioSourceReconfigure(JexProperties* properties);

// Sending. Both refuse (false) while stopped or while the file plays.
bool ZelkaVirtualAudioSourceSendFrame(ZelkaVirtualAudioSource* source, JexAudioFrame* frame);
// numberOfSamples counts every channel and must be a multiple of the
// channel count; the buffer stays the application's until
// onExternalBufferReleased hands it back (not called when false is
// returned before a frame was built).
bool ZelkaVirtualAudioSourceSendFrameWithExternalData(ZelkaVirtualAudioSource* source,
                                                      void* buffer, uint64_t numberOfSamples,
                                                      int64_t timestamp);
// Path ending in ".wav" that names a regular file: stored and playback on
// (true). Empty while playback is on: playback off (true). Anything else is
// refused and changes nothing.
bool ZelkaVirtualAudioSourceSetFilePlayback(ZelkaVirtualAudioSource* source, const char* path);
bool ZelkaVirtualAudioSourceIsFilePlaying_(ZelkaVirtualAudioSource* source);
// For the endpoint: name, id, rate, bits per sample, channels and format
// (the speaker-stream entries are left as they were); false when a text
// cannot be copied.
struct ZelkaLocalMicrophoneStats;
bool ZelkaVirtualAudioSourceGetStats(ZelkaVirtualAudioSource* source,
                                     ZelkaLocalMicrophoneStats* stats);

// The virtual sources' rows of the device handle's operations (types 11
// and 12); installed by the first construction of either source.
void ZelkaVirtualSourcesRegisterDeviceKinds(void);

#endif
