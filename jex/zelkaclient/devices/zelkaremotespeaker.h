// The remote speaker: the sink that carries local audio to a remote party,
// a conference room or the other participant of a direct call. Each audio
// source attaches with a ZelkaRemoteSpeakerStream, which owns an engine
// local source that encodes and sends the frames given to it.
//
// Pause: not paused -> paused by the application (clientCanResume true)
// -> paused by moderation (clientCanResume false) -> not paused, only
// through the endpoint's resume or the room's reset. The application's
// resume is refused while moderation holds the pause. paused and
// clientCanResume are written by the application's and the endpoint's
// threads: both live under `lock`, which also guards sendEnabled and every
// send.
//
// The room, its endpoint and the engine's local sources are reached through
// tables of operations (the room relays fill them); the speaker keeps only
// a weak reference to its party.
#ifndef JEX_ZELKACLIENT_DEVICES_ZELKAREMOTESPEAKER_H
#define JEX_ZELKACLIENT_DEVICES_ZELKAREMOTESPEAKER_H

#include "jex/audio/common/jexaudioframe.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexproperties.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/devices/zelkalocalspeaker.h"
#include "jex/zelkaclient/devices/zelkaremotesource.h"

// An engine local source that sends one stream of audio.
struct ZelkaLocalSourceOps {
  bool (*sendFrame)(void* source, JexAudioFrame* frame);
  // Sets (value non-null) or removes a property and applies the set.
  bool (*setProperty)(void* source, const char* name, const char* value);
  void (*setVoiceProcessing)(void* source, bool on);
  void (*setSignalType)(void* source, const char* text);
  const char* (*getSignalType)(void* source);
  bool (*start)(void* source);
  void (*stop)(void* source);  // The source's sending; false (out untouched) without a sender. May be
  // null: no figures.
  bool (*getSendStats)(void* source, struct ZelkaLocalSourceSendStats* out);
};

// The party: a room (with its endpoint) or a call participant.
struct ZelkaRemoteSpeakerPartyOps {
  // False when the party's endpoint is gone.
  bool (*hasEndpoint)(void* party);
  // The endpoint mutes (or unmutes) the local microphone streams toward
  // the speaker, all but the audio content share's.
  void (*setMicrophoneStreamsPaused)(void* party, const JexSharedVoidPtr* speaker, bool paused);
  void (*onPaused)(void* party, const JexSharedVoidPtr* speaker);
  void (*onResumed)(void* party, const JexSharedVoidPtr* speaker);
  // A new audio local source on the party's call or conference; false when
  // there is neither.
  bool (*createLocalSource)(void* party, const char* name, int32_t mediaType,
                            JexSharedVoidPtr* source, const ZelkaLocalSourceOps** ops);
  void (*setUnprocessedOpus)(void* party, bool opus);
};

struct ZelkaRemoteSpeaker {
  ZelkaApiObject head;
  JexAllocator* allocator;
  JexString id, name;
  bool isRoom;                 // the room form (pause works only there)
  JexWeakVoidPtr party;        // the room or the participant
  const ZelkaRemoteSpeakerPartyOps* operations;
  JexCriticalSection lock;     // guards the three flags below and every send
  bool sendEnabled;
  bool paused;
  bool clientCanResume;
};

struct ZelkaRemoteSpeakerStream {
  ZelkaApiObject head;
  JexAllocator* allocator;
  JexString name;
  ZelkaAudioFormat format;
  JexSharedVoidPtr speaker;
  JexSharedVoidPtr localSource;  // empty when the party had no call or conference
  const ZelkaLocalSourceOps* sourceOperations;
  JexProperties properties;      // "audio-signalType"
  std::atomic<bool> paused;
};

// Null (handle empty) on failure. party is the room (isRoom) or the
// participant, id and name its identity.
struct ZelkaRemoteSpeakerStreamStats;
// The stream's name and format; true.
bool ZelkaRemoteSpeakerStreamGetStats(ZelkaRemoteSpeakerStream* stream,
                                      ZelkaRemoteSpeakerStreamStats* stats);
// The members once the handle exists; false with nothing left.
bool ZelkaRemoteSpeakerImplConstructAfterSharedPtr(ZelkaRemoteSpeaker* s, JexSharedVoidPtr* self,
                                                   const JexSharedVoidPtr* party, bool isRoom,
                                                   const ZelkaRemoteSpeakerPartyOps* operations,
                                                   const char* id, const char* name,
                                                   JexAllocator* allocator);
JexSharedVoidPtr* ZelkaRemoteSpeakerConstruct_(JexSharedVoidPtr* handle,
                                               const JexSharedVoidPtr* party, bool isRoom,
                                               const ZelkaRemoteSpeakerPartyOps* operations,
                                               const char* id, const char* name,
                                               JexAllocator* allocator);
JexSharedVoidPtr* ZelkaRemoteSpeakerConstructForRoom(JexSharedVoidPtr* handle,
                                                     const JexSharedVoidPtr* room,
                                                     const ZelkaRemoteSpeakerPartyOps* operations,
                                                     const char* roomId, JexAllocator* allocator);
JexSharedVoidPtr* ZelkaRemoteSpeakerConstructForParticipant(
    JexSharedVoidPtr* handle, const JexSharedVoidPtr* participant,
    const ZelkaRemoteSpeakerPartyOps* operations, const char* identity, JexAllocator* allocator);

const JexString* ZelkaRemoteSpeakerGetId(const ZelkaRemoteSpeaker* s);
const JexString* ZelkaRemoteSpeakerGetName(const ZelkaRemoteSpeaker* s);
bool ZelkaRemoteSpeakerIsPaused(ZelkaRemoteSpeaker* s);
bool ZelkaRemoteSpeakerIsClientCanResume(ZelkaRemoteSpeaker* s);
// The application's pause and resume.
bool ZelkaRemoteSpeakerPause(ZelkaRemoteSpeaker* s);
bool ZelkaRemoteSpeakerResume(ZelkaRemoteSpeaker* s);
// The endpoint's (byClient false: moderation).
bool ZelkaRemoteSpeakerPause_(ZelkaRemoteSpeaker* s, bool byClient);
bool ZelkaRemoteSpeakerResume_(ZelkaRemoteSpeaker* s);
// The room's reset: not paused, the client may resume. True.
bool ZelkaRemoteSpeakerResetPause(ZelkaRemoteSpeaker* s);
// No stream sends any more. Returns the new state (false).
bool ZelkaRemoteSpeakerDisable(ZelkaRemoteSpeaker* s);

JexSharedVoidPtr* ZelkaRemoteSpeakerConstructCopy(JexSharedVoidPtr* handle,
                                                  const JexSharedVoidPtr* other);
void ZelkaRemoteSpeakerDestruct(JexSharedVoidPtr* handle);
void* ZelkaRemoteSpeakerGetUserData(const ZelkaRemoteSpeaker* s);
void ZelkaRemoteSpeakerSetUserData(ZelkaRemoteSpeaker* s, void* userData);

// Streams.
// The members once the handle exists; false with nothing left.
bool ZelkaRemoteSpeakerStreamImplConstructAfterSharedPtr(ZelkaRemoteSpeakerStream* stream,
                                                         JexSharedVoidPtr* self,
                                                         const JexSharedVoidPtr* speaker,
                                                         const char* name, int32_t mediaType,
                                                         JexAllocator* allocator);
JexSharedVoidPtr* ZelkaRemoteSpeakerStreamConstruct(JexSharedVoidPtr* handle,
                                                    const JexSharedVoidPtr* speaker,
                                                    const char* name, int32_t mediaType,
                                                    JexAllocator* allocator);
// An audio source's stream on the speaker in the parameters' format, signal
// and content type, started: the stream makers of microphones and virtual
// audio sources. Null (handle empty, logged under api) when it cannot be
// made or does not start.
struct ZelkaVirtualAudioRemoteStreamParameters;
JexSharedVoidPtr* ZelkaRemoteSpeakerStreamConstructStarted_(
    JexSharedVoidPtr* handle, const JexSharedVoidPtr* speaker,
    const ZelkaVirtualAudioRemoteStreamParameters* parameters, JexAllocator* allocator,
    const char* api);
bool ZelkaRemoteSpeakerStreamBelongsTo(const ZelkaRemoteSpeakerStream* stream,
                                       const ZelkaRemoteSpeaker* speaker);
void ZelkaRemoteSpeakerStreamSetFormat(ZelkaRemoteSpeakerStream* stream,
                                       const ZelkaAudioFormat* format);
const ZelkaAudioFormat* ZelkaRemoteSpeakerStreamGetFormat(const ZelkaRemoteSpeakerStream* stream);
// Sent only while the stream and the speaker are not paused and the speaker
// is enabled.
void ZelkaRemoteSpeakerStreamSendFrame(ZelkaRemoteSpeakerStream* stream, JexAudioFrame* frame);
bool ZelkaRemoteSpeakerStreamSetPaused(ZelkaRemoteSpeakerStream* stream, bool paused);
bool ZelkaRemoteSpeakerStreamSetUnprocessed(ZelkaRemoteSpeakerStream* stream, bool on);
bool ZelkaRemoteSpeakerStreamSetContentShare(ZelkaRemoteSpeakerStream* stream, bool on);
bool ZelkaRemoteSpeakerStreamStart(ZelkaRemoteSpeakerStream* stream);
// The encoder of the stream was made: an unprocessed stream tells the room
// whether it is Opus.
void ZelkaRemoteSpeakerStreamOnEncoderCreated(ZelkaRemoteSpeakerStream* stream,
                                              const char* codecName);

// The remote speaker behind a handle; null (logged under api) for a null or empty
// handle, another object's handle or one not constructed.
ZelkaRemoteSpeaker* ZelkaRemoteSpeakerGet(const JexSharedVoidPtr* handle, const char* api);

#endif
