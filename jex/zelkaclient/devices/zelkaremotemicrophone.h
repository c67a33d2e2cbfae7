// The remote microphone: one audio source of a remote participant. The
// participant builds it when the engine reports the source and hands it
// every decoded frame; the microphone plays each frame on the local
// speakers it was added to (one ZelkaLocalSpeakerStream per speaker),
// reports the frame's energy to the endpoint and tells the engine whether
// the application wants the source explicitly.
//
// States: enabled in ShowAuto (2); a stream in mode 1 (Show) makes it Show,
// only streams in mode 2 make it ShowAuto, no stream Hide (0). Disable (the
// source went away) ends all of that: stream changes do nothing and frames
// no longer arrive.
//
// Threads and locks: frames arrive on the engine's receiving thread; the
// stream list is copied under listLock and played outside it. stateLock
// guards the state and the explicit request and is never taken while
// listLock is held.
#ifndef JEX_ZELKACLIENT_DEVICES_ZELKAREMOTEMICROPHONE_H
#define JEX_ZELKACLIENT_DEVICES_ZELKAREMOTEMICROPHONE_H

#include "jex/audio/common/jexaudioframe.h"
#include "jex/os/jexmutex.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/devices/zelkalocalspeaker.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"
#include "jex/zelkaclient/devices/zelkaremotesource.h"

#define ZELKA_REMOTEMICROPHONE_HIDE 0
#define ZELKA_REMOTEMICROPHONE_SHOW 1
#define ZELKA_REMOTEMICROPHONE_SHOWAUTO 2

struct ZelkaRemoteMicrophone {
  ZelkaApiObject head;
  JexAllocator* allocator;
  JexString name;
  JexString displayName;  // "<participant> (<source>)", in every log line
  JexString id;
  ZelkaAudioFormat format;
  int32_t signalType;     // 1 for "unprocessed"
  int32_t showState;      // under stateLock
  bool enabled;           // under stateLock
  bool requested;         // under stateLock: the explicit request is held
  JexCriticalSection stateLock;
  ZelkaRemoteParticipantLink participant;
  ZelkaRemoteSourceLink remoteSource;  // under stateLock; dropped by Disable
  JexCriticalSection listLock;
  JexVector<JexSharedVoidPtr> localSpeakerStreams;  // ZelkaLocalSpeakerStream handles
  std::atomic<int64_t> lastFrameTimestamp;
  std::atomic<int64_t> lastFrameTime;
};

// Built by the participant; null (handle empty) on failure.
// The members once the handle exists; false with nothing left.
bool ZelkaRemoteMicrophoneImplConstructAfterSharedPtr(ZelkaRemoteMicrophone* m,
                                                      JexSharedVoidPtr* self,
                                                      const ZelkaRemoteParticipantLink* participant,
                                                      const ZelkaRemoteSourceLink* remoteSource,
                                                      JexAllocator* allocator);
JexSharedVoidPtr* ZelkaRemoteMicrophoneConstruct(JexSharedVoidPtr* handle,
                                                 const ZelkaRemoteParticipantLink* participant,
                                                 const ZelkaRemoteSourceLink* remoteSource,
                                                 JexAllocator* allocator);
const JexString* ZelkaRemoteMicrophoneGetName(const ZelkaRemoteMicrophone* m);
const JexString* ZelkaRemoteMicrophoneGetId(const ZelkaRemoteMicrophone* m);
int32_t ZelkaRemoteMicrophoneGetSignalType(const ZelkaRemoteMicrophone* m);
int32_t ZelkaRemoteMicrophoneGetShowState(ZelkaRemoteMicrophone* m);
// show: the application wants the source (mode 1), else mode 2. False when
// no stream can be made on the speaker.
bool ZelkaRemoteMicrophoneAddToLocalSpeaker(ZelkaRemoteMicrophone* m,
                                            const JexSharedVoidPtr* speaker, bool show);
bool ZelkaRemoteMicrophoneRemoveFromLocalSpeaker(ZelkaRemoteMicrophone* m,
                                                 const JexSharedVoidPtr* speaker);
// The receive path: plays the frame and reports its energy.
void ZelkaRemoteMicrophoneAddFrame(ZelkaRemoteMicrophone* m, JexAudioFrame* frame);
// False when already disabled.
bool ZelkaRemoteMicrophoneDisable(ZelkaRemoteMicrophone* m);
// Paused (8) or Resumed (9) from the source's "paused" or "mute" property;
// 18 when it has neither.
int32_t ZelkaRemoteMicrophoneGetState(ZelkaRemoteMicrophone* m);
// Fills the microphone's statistics record; false (stats untouched) when
// disabled or its last frame came more than 100 s ago.
bool ZelkaRemoteMicrophoneGetStats(ZelkaRemoteMicrophone* m, ZelkaRemoteMicrophoneStats* stats);
// Appends one record per local speaker stream playing the microphone;
// false when the list cannot grow.
bool ZelkaRemoteMicrophoneGetStreamStats(ZelkaRemoteMicrophone* m,
                                         JexVector<ZelkaLocalSpeakerStreamStats>* list);
int64_t ZelkaRemoteMicrophoneGetLastFrameTimestamp(const ZelkaRemoteMicrophone* m);
int64_t ZelkaRemoteMicrophoneGetLastFrameTime(const ZelkaRemoteMicrophone* m);
// A decoder was made for the source: an unprocessed source tells the room
// whether the codec is Opus ("OPUS" or "OPUS RED").
void ZelkaRemoteMicrophoneHandleDecoderCreated(ZelkaRemoteMicrophone* m, const char* codecName);
JexSharedVoidPtr* ZelkaRemoteMicrophoneConstructCopy(JexSharedVoidPtr* handle,
                                                     const JexSharedVoidPtr* other);
void ZelkaRemoteMicrophoneDestruct(JexSharedVoidPtr* handle);
void* ZelkaRemoteMicrophoneGetUserData(const ZelkaRemoteMicrophone* m);
void ZelkaRemoteMicrophoneSetUserData(ZelkaRemoteMicrophone* m, void* userData);
// The microphone behind a device handle of type RemoteMicrophone; null
// otherwise.
ZelkaRemoteMicrophone* ZelkaRemoteMicrophoneFromDevice(const JexSharedVoidPtr* device);

#endif
