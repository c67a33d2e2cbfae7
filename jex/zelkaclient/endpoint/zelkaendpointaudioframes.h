// Raw audio frames: a microphone's frames handed to the application. Each
// microphone with a listener plays on a hidden virtual local speaker of the
// endpoint, named and identified by the microphone's id; the speaker hands
// each frame as an audio frame handle to the application's function, with
// the endpoint (held weakly by the sink) and the microphone's handle. The
// sink's properties hold the microphone's device handle.
//
// Threads. Registration runs on the caller's thread; frames arrive on the
// microphone's send thread (local) or the decoder's receiving thread
// (remote), and the speaker starts on the endpoint's "Execute Async"
// worker, so the first frames after a registration may be missed. An
// unregistration returns once no frame of the microphone is in the
// application's function any more.
//
// Locks: the frame-listener lock (`lock`) guards the sink list and is taken
// before the renderer lock (the view-model check of a registration), a
// speaker's and a microphone's locks; the endpoint lock is never taken
// while it is held.
#ifndef JEX_ZELKACLIENT_ENDPOINT_ZELKAENDPOINTAUDIOFRAMES_H
#define JEX_ZELKACLIENT_ENDPOINT_ZELKAENDPOINTAUDIOFRAMES_H

#include "jex/os/jexmutex.h"
#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexcontainers.h"
#include "zelkaapi_audioframe.h"

struct ZelkaEndpoint;
struct ZelkaLocalSpeaker;

struct ZelkaEndpointAudioFrames {
  JexCriticalSection lock;
  JexVector<JexSharedPtr> sinks;  // ZelkaLocalSpeaker handles, one per microphone
};

bool ZelkaEndpointAudioFramesBuild(ZelkaEndpoint* endpoint);
// Lets every sink's microphone go (a sink holds its microphone and the
// microphone its stream on the sink), then the list and the lock.
void ZelkaEndpointAudioFramesUndo(ZelkaEndpoint* endpoint);

// Registering again replaces the function (and a new microphone of the
// same id its predecessor). False for a null microphone or function, while
// a view model other than raw frames is in use (composite, custom, virtual;
// the renderer model stays as it is), or when the microphone cannot play on
// the sink. Unregistering is always true.
bool ZelkaEndpointRegisterLocalMicrophoneFrameListener(ZelkaEndpoint* endpoint,
                                                       const JexSharedVoidPtr* microphone,
                                                       ZelkaEndpointOnLocalAudioFrame callback);
bool ZelkaEndpointUnregisterLocalMicrophoneFrameListener(ZelkaEndpoint* endpoint,
                                                         const JexSharedVoidPtr* microphone);
bool ZelkaEndpointRegisterRemoteMicrophoneFrameListener(ZelkaEndpoint* endpoint,
                                                        const JexSharedVoidPtr* microphone,
                                                        ZelkaEndpointOnRemoteAudioFrame callback);
bool ZelkaEndpointUnregisterRemoteMicrophoneFrameListener(ZelkaEndpoint* endpoint,
                                                          const JexSharedVoidPtr* microphone);
// A microphone went away (device: its ZelkaDevice handle, or the typed
// microphone handle): every sink playing it lets it go.
void ZelkaEndpointDetachMicrophoneSinks(ZelkaEndpoint* endpoint,
                                        const JexSharedVoidPtr* microphone);

// ---- The sinks' parts
// The sink's frame callback (a virtual speaker's onFrame), on the
// microphone's delivery thread: the application's function with the
// endpoint and the typed microphone; the data is the sink's record.
void ZelkaEndpointOnRawAudioFrame(const JexSharedVoidPtr* speaker,
                                  const JexSharedVoidPtr* participant,
                                  const JexSharedVoidPtr* device, void* reserved,
                                  const JexSharedVoidPtr* frame, void* data);
// Stores the sink's record (which holds the endpoint weakly) under
// "customLayoutEndpoint"; false when it cannot.
bool ZelkaEndpointSetSpeakerEndpointProperty(ZelkaLocalSpeaker* speaker,
                                             const JexSharedVoidPtr* context);
// Stores the microphone's device handle under "customLayoutDevice" and adds
// the microphone to the sink; false with neither left when either fails.
bool ZelkaEndpointAttachDeviceToSpeaker(const JexSharedVoidPtr* speaker,
                                        const JexSharedVoidPtr* device);

// ---- Local microphones toward one remote speaker (a ZelkaRemoteSpeaker
// handle): every detected microphone that is not an audio content share
// mutes (or unmutes) its stream toward that speaker; resuming leaves a
// microphone the application paused as it is. True.
bool ZelkaEndpointPauseLocalMicrophonesForRemoteSpeaker(ZelkaEndpoint* endpoint,
                                                        const JexSharedVoidPtr* remoteSpeaker);
bool ZelkaEndpointResumeLocalMicrophonesForRemoteSpeaker(ZelkaEndpoint* endpoint,
                                                         const JexSharedVoidPtr* remoteSpeaker);

#endif
