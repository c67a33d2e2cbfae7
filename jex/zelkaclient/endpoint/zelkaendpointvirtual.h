// Virtual sources on the endpoint: the sources the application feeds
// itself, created and destroyed by the endpoint, selected in place of a
// local camera, microphone or window share, and their event families.
//
// Model. The endpoint keeps the sources it created in two lists of at most
// ZELKA_ENDPOINT_MAX_VIRTUAL_SOURCES each (strong references; a source
// lives in its list from creation to destruction). A source is in use while
// it is recorded as the virtual microphone, the virtual audio content share,
// the virtual camera or the virtual window share; each of those is one
// strong reference, empty when none. The advanced selection keeps three
// sets (selected virtual audio sources, cameras, window shares); a source
// entering or leaving a set is announced to the endpoint's rooms as a
// device of type 11 or 12 (ZelkaEndpointAnnounceLocalDevice).
//
// Frames reach a virtual audio source through the endpoint only while it is
// the virtual microphone or the audio content share.
//
// Threads and locks. Every operation runs on the caller's thread. The
// virtual-microphone lock serialises the microphone switches and is taken
// before the endpoint lock; lists, records and sets are read and changed
// under the endpoint lock. Announcements to rooms and the family callbacks
// run after both locks are released, in the order the changes were made.
// The sources' own events (started, stopped, configuration changed, buffer
// released) reach the families on the thread that raised them.
#ifndef JEX_ZELKACLIENT_ENDPOINT_ZELKAENDPOINTVIRTUAL_H
#define JEX_ZELKACLIENT_ENDPOINT_ZELKAENDPOINTVIRTUAL_H

#include "jex/os/jexmutex.h"
#include "jex/os/jexsharedptr.h"
#include "jex/zelkaclient/core/zelkalisteners.h"
#include "zelkaapi_endpointmedia.h"  // ZelkaVirtualVideoSourceType

struct ZelkaEndpoint;

#define ZELKA_ENDPOINT_MAX_VIRTUAL_SOURCES 10

typedef void (*ZelkaEndpointOnVirtualSource)(const JexSharedVoidPtr* endpoint,
                                             const JexSharedVoidPtr* source);
typedef void (*ZelkaEndpointOnVirtualSourceState)(const JexSharedVoidPtr* endpoint,
                                                  const JexSharedVoidPtr* source, int32_t state);
typedef void (*ZelkaEndpointOnVirtualSourceBuffer)(const JexSharedVoidPtr* endpoint,
                                                   const JexSharedVoidPtr* source, void* buffer,
                                                   JexSizeT size);

struct ZelkaEndpointVirtualVideoCallbacks {
  ZelkaEndpointOnVirtualSource onAdded;
  ZelkaEndpointOnVirtualSource onRemoved;
  ZelkaEndpointOnVirtualSourceState onStateUpdated;
  ZelkaEndpointOnVirtualSourceBuffer onExternalMediaBufferReleased;
};
// onSelected gets a null source when none is selected.
struct ZelkaEndpointVirtualAudioCallbacks {
  ZelkaEndpointOnVirtualSource onAdded;
  ZelkaEndpointOnVirtualSource onRemoved;
  ZelkaEndpointOnVirtualSourceState onStateUpdated;
  ZelkaEndpointOnVirtualSource onSelected;
  ZelkaEndpointOnVirtualSourceBuffer onExternalMediaBufferReleased;
};

// A bounded set of strong source references, in insertion order.
struct ZelkaEndpointVirtualSourceSet {
  JexSharedVoidPtr items[ZELKA_ENDPOINT_MAX_VIRTUAL_SOURCES];
  JexSizeT count;
};

struct ZelkaEndpointVirtualSources {
  JexCriticalSection microphoneLock;  // taken before the endpoint lock
  // Under the endpoint lock.
  ZelkaEndpointVirtualSourceSet audio, video;                      // created through the endpoint
  JexSharedVoidPtr microphone, contentShare, camera, windowShare;  // empty: none
  ZelkaEndpointVirtualSourceSet selectedAudio, selectedCameras, selectedWindowShares;
  // The families (their own locks).
  ZelkaListenerFamily<ZelkaEndpointVirtualVideoCallbacks> videoEvents;
  ZelkaListenerFamily<ZelkaEndpointVirtualAudioCallbacks> audioEvents;
};

// Construction step and its undo (the undo releases every source and
// record; nothing is announced).
bool ZelkaEndpointVirtualSourcesBuild(ZelkaEndpoint* endpoint);
void ZelkaEndpointVirtualSourcesUndo(ZelkaEndpoint* endpoint);

// Creation. False (logged) for missing arguments, a full list or a source
// that cannot be built.
bool ZelkaEndpointCreateVirtualAudioSource(ZelkaEndpoint* endpoint, const char* name,
                                           const char* id, const char* configuration);
bool ZelkaEndpointCreateVirtualVideoSource(ZelkaEndpoint* endpoint, int32_t type, const char* id,
                                           const char* name);
// Destruction: the source leaves every record and set it is in, then its
// list. Destroying any virtual audio source leaves no virtual microphone
// selected; the audio content share ends when it is the source destroyed.
// True (also for a source the endpoint does not hold).
bool ZelkaEndpointDestroyVirtualAudioSource(ZelkaEndpoint* endpoint,
                                            const JexSharedVoidPtr* source);
bool ZelkaEndpointDestroyVirtualVideoSource(ZelkaEndpoint* endpoint,
                                            const JexSharedVoidPtr* source);

// Selection; a null or empty source selects none.
bool ZelkaEndpointSelectVirtualMicrophone(ZelkaEndpoint* endpoint, const JexSharedVoidPtr* source);
bool ZelkaEndpointSwitchToVirtualMicrophoneSimple_(ZelkaEndpoint* endpoint,
                                                   const JexSharedVoidPtr* source);
bool ZelkaEndpointSelectVirtualAudioContentShare(ZelkaEndpoint* endpoint,
                                                 const JexSharedVoidPtr* source);
bool ZelkaEndpointSwitchVirtualAudioContentShare_(ZelkaEndpoint* endpoint,
                                                  const JexSharedVoidPtr* source);
// False for a source of the other type or one already selected.
bool ZelkaEndpointSelectVirtualCamera(ZelkaEndpoint* endpoint, const JexSharedVoidPtr* source);
// The window share is refused while the local participant may not share
// (zelkaendpointshare.h).
bool ZelkaEndpointSelectVirtualSourceWindowShare(ZelkaEndpoint* endpoint,
                                                 const JexSharedVoidPtr* source);
// Ends the virtual window share (a local window is shared instead).
void ZelkaEndpointEndVirtualWindowShare_(ZelkaEndpoint* endpoint);
// The handle of the current record, or null when none (borrowed: valid
// while the record holds it).
const JexSharedVoidPtr* ZelkaEndpointGetVirtualCamera_(ZelkaEndpoint* endpoint);
const JexSharedVoidPtr* ZelkaEndpointGetVirtualMicrophone_(ZelkaEndpoint* endpoint);

// Advanced selection (the sets and their announcements).
void ZelkaEndpointVirtualAudioSourceSelectAdvanced(ZelkaEndpoint* endpoint,
                                                   const JexSharedVoidPtr* source, bool noSpeakers);
void ZelkaEndpointVirtualAudioSourceUnselectAdvanced(ZelkaEndpoint* endpoint,
                                                     const JexSharedVoidPtr* source);
void ZelkaEndpointVirtualCameraSelectAdvanced(ZelkaEndpoint* endpoint,
                                              const JexSharedVoidPtr* source);
void ZelkaEndpointVirtualSourceWindowShareSelectAdvanced(ZelkaEndpoint* endpoint,
                                                         const JexSharedVoidPtr* source);
void ZelkaEndpointVirtualVideoSourceUnselectAdvanced(ZelkaEndpoint* endpoint,
                                                     const JexSharedVoidPtr* source);

// Frames: false unless the source is the virtual microphone or the audio
// content share, and false for the virtual microphone while the microphone
// is muted (by the user or the service's moderation); otherwise the
// source's own result. frame is a JexAudioFrame.
bool ZelkaEndpointSendVirtualAudioSourceFrame(ZelkaEndpoint* endpoint,
                                              const JexSharedVoidPtr* source, JexSharedPtr* frame);
// The same with the application's audio frame handle (a ZelkaAudioFrame,
// not null): an empty handle is refused.
bool ZelkaEndpointSendVirtualAudioSourceFrameHandle(ZelkaEndpoint* endpoint,
                                                    const JexSharedVoidPtr* source,
                                                    const JexSharedVoidPtr* frame);
bool ZelkaEndpointSendVirtualAudioSourceFrameWithExternalData(ZelkaEndpoint* endpoint,
                                                              const JexSharedVoidPtr* source,
                                                              void* buffer,
                                                              uint64_t numberOfSamples,
                                                              int64_t timestamp);

// The families: store, then replay Added for every source of the list
// (the audio family also Selected for the virtual microphone); true.
bool ZelkaEndpointRegisterVirtualVideoSourceEventListener(
    ZelkaEndpoint* endpoint, const ZelkaEndpointVirtualVideoCallbacks* callbacks);
bool ZelkaEndpointUnregisterVirtualVideoSourceEventListener(ZelkaEndpoint* endpoint);
bool ZelkaEndpointRegisterVirtualAudioSourceEventListener(
    ZelkaEndpoint* endpoint, const ZelkaEndpointVirtualAudioCallbacks* callbacks);
bool ZelkaEndpointUnregisterVirtualAudioSourceEventListener(ZelkaEndpoint* endpoint);

// The selected virtual video sources (cameras, then window shares) or the
// selected virtual audio sources, each wrapped as a device handle, to
// visit; the lists are copied under the endpoint lock and visit runs
// outside it.
void ZelkaEndpointForEachSelectedVirtualSource_(ZelkaEndpoint* endpoint, bool video,
                                                void (*visit)(const JexSharedVoidPtr* device,
                                                              void* context),
                                                void* context);
// Announces the selected virtual sources to one room (a room arriving).
void ZelkaEndpointAnnounceVirtualSources_(ZelkaEndpoint* endpoint, const JexSharedVoidPtr* room,
                                          bool added);

// Statistics: one entry per source of the lists; false when an entry
// cannot be appended.
struct ZelkaEndpointStats;
bool ZelkaEndpointGetVirtualSourceStats_(ZelkaEndpoint* endpoint, ZelkaEndpointStats* stats);

// Gives the virtual sources the makers of the streams they open on a
// room's remote renderer and remote speaker; called when a room is built.
void ZelkaEndpointVirtualSinksRegister_(void);

#endif
