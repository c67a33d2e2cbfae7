// Remote devices on the endpoint: the other participants' cameras,
// microphones and window shares (sources) and the remote renderers and
// speakers through which local media is sent (sinks), as rooms and calls
// report them, with their five event families.
//
// Model. Rooms and calls hand every change to the endpoint (the entries
// below) on the conference engine's threads. The endpoint keeps one list per
// kind, under the endpoint lock: the device (a strong reference, from Added
// to Removed), weak references to its user, call, room and participant, and
// the last state reported after Added. Callbacks run after the lock is
// released; a registration replays Added, then StateUpdated with the last
// state when there is one, for every listed device while holding the
// endpoint lock (a callback must not wait for a thread that calls the
// endpoint). A remote microphone reporting any state but Added, Started or
// Resumed also posts a level of -100 for it, so that renderers stop showing
// its energy.
#ifndef JEX_ZELKACLIENT_ENDPOINT_ZELKAENDPOINTREMOTE_H
#define JEX_ZELKACLIENT_ENDPOINT_ZELKAENDPOINTREMOTE_H

#include "jex/os/jexmutex.h"
#include "jex/os/jexsharedptr.h"
#include "jex/zelkaclient/core/zelkalisteners.h"

struct ZelkaEndpoint;

// The kinds, in list order.
enum ZelkaEndpointRemoteKind {
  ZELKA_ENDPOINTREMOTE_Camera = 0,
  ZELKA_ENDPOINTREMOTE_Microphone,
  ZELKA_ENDPOINTREMOTE_WindowShare,
  ZELKA_ENDPOINTREMOTE_Renderer,
  ZELKA_ENDPOINTREMOTE_Speaker,
  ZELKA_ENDPOINTREMOTE_COUNT
};

// Sources get the participant, sinks do not (null). call, room and
// participant may be null.
typedef void (*ZelkaEndpointOnRemoteDevice)(const JexSharedVoidPtr* endpoint,
                                            const JexSharedVoidPtr* device,
                                            const JexSharedVoidPtr* user,
                                            const JexSharedVoidPtr* call,
                                            const JexSharedVoidPtr* room,
                                            const JexSharedVoidPtr* participant);
typedef void (*ZelkaEndpointOnRemoteDeviceState)(
    const JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* device, const JexSharedVoidPtr* user,
    const JexSharedVoidPtr* call, const JexSharedVoidPtr* room, const JexSharedVoidPtr* participant,
    int32_t state);
typedef void (*ZelkaEndpointOnRemoteSink)(const JexSharedVoidPtr* endpoint,
                                          const JexSharedVoidPtr* sink,
                                          const JexSharedVoidPtr* user,
                                          const JexSharedVoidPtr* call,
                                          const JexSharedVoidPtr* room);
typedef void (*ZelkaEndpointOnRemoteSinkState)(const JexSharedVoidPtr* endpoint,
                                               const JexSharedVoidPtr* sink,
                                               const JexSharedVoidPtr* user,
                                               const JexSharedVoidPtr* call,
                                               const JexSharedVoidPtr* room, int32_t state);
// Source families fill the first three, sink families (renderer, speaker)
// the last three.
struct ZelkaEndpointRemoteCallbacks {
  ZelkaEndpointOnRemoteDevice onAdded;
  ZelkaEndpointOnRemoteDevice onRemoved;
  ZelkaEndpointOnRemoteDeviceState onStateUpdated;
  ZelkaEndpointOnRemoteSink onSinkAdded;
  ZelkaEndpointOnRemoteSink onSinkRemoved;
  ZelkaEndpointOnRemoteSinkState onSinkStateUpdated;
};

// A requested remote video arrived: (endpoint, the camera or window share).
typedef void (*ZelkaEndpointOnVideoRequestComplete)(const JexSharedVoidPtr* endpoint,
                                                    const JexSharedVoidPtr* device);

struct ZelkaEndpointRemoteEntry;
struct ZelkaEndpointVideoRequest;
struct ZelkaEndpointRemoteDevices {
  ZelkaEndpointRemoteEntry* lists[ZELKA_ENDPOINTREMOTE_COUNT];  // under the endpoint lock
  ZelkaListenerFamily<ZelkaEndpointRemoteCallbacks> families[ZELKA_ENDPOINTREMOTE_COUNT];
  // Pending video requests of cameras [0] and window shares [1], by source
  // object, under requestLock alone (completions arrive on media threads
  // and never take the endpoint lock); the token finds the endpoint from a
  // completion without a reference the camera would have to keep.
  JexCriticalSection requestLock;
  ZelkaEndpointVideoRequest* requests[2];
  uint64_t requestToken;
};

// Construction step and its undo (releases every listed device).
bool ZelkaEndpointRemoteDevicesBuild(ZelkaEndpoint* endpoint);
void ZelkaEndpointRemoteDevicesUndo(ZelkaEndpoint* endpoint);

// A remote camera, microphone or window share changed (device: a device
// handle of type 6, 7 or 8; other types are logged and ignored).
void ZelkaEndpointOnRemoteDeviceEvent_(ZelkaEndpoint* endpoint, const JexSharedVoidPtr* device,
                                       const JexSharedVoidPtr* user, const JexSharedVoidPtr* call,
                                       const JexSharedVoidPtr* room,
                                       const JexSharedVoidPtr* participant, int32_t state);
// Remote renderers and speakers (their own handles).
void ZelkaEndpointOnRemoteRendererAdded_(ZelkaEndpoint* endpoint, const JexSharedVoidPtr* renderer,
                                         const JexSharedVoidPtr* user, const JexSharedVoidPtr* call,
                                         const JexSharedVoidPtr* room);
void ZelkaEndpointOnRemoteRendererRemoved_(ZelkaEndpoint* endpoint,
                                           const JexSharedVoidPtr* renderer,
                                           const JexSharedVoidPtr* user,
                                           const JexSharedVoidPtr* call,
                                           const JexSharedVoidPtr* room);
void ZelkaEndpointOnRemoteRendererPaused_(ZelkaEndpoint* endpoint, const JexSharedVoidPtr* renderer,
                                          const JexSharedVoidPtr* user,
                                          const JexSharedVoidPtr* call,
                                          const JexSharedVoidPtr* room);
void ZelkaEndpointOnRemoteRendererResumed_(ZelkaEndpoint* endpoint,
                                           const JexSharedVoidPtr* renderer,
                                           const JexSharedVoidPtr* user,
                                           const JexSharedVoidPtr* call,
                                           const JexSharedVoidPtr* room);
void ZelkaEndpointOnRemoteSpeakerAdded_(ZelkaEndpoint* endpoint, const JexSharedVoidPtr* speaker,
                                        const JexSharedVoidPtr* user, const JexSharedVoidPtr* call,
                                        const JexSharedVoidPtr* room);
void ZelkaEndpointOnRemoteSpeakerRemoved_(ZelkaEndpoint* endpoint, const JexSharedVoidPtr* speaker,
                                          const JexSharedVoidPtr* user,
                                          const JexSharedVoidPtr* call,
                                          const JexSharedVoidPtr* room);
void ZelkaEndpointOnRemoteSpeakerPaused_(ZelkaEndpoint* endpoint, const JexSharedVoidPtr* speaker,
                                         const JexSharedVoidPtr* user, const JexSharedVoidPtr* call,
                                         const JexSharedVoidPtr* room);
// The same entry under the name the remote speaker's own pause uses.
void ZelkaEndpointOnRemoteSpeakerPaused(ZelkaEndpoint* endpoint, const JexSharedVoidPtr* speaker,
                                        const JexSharedVoidPtr* user, const JexSharedVoidPtr* call,
                                        const JexSharedVoidPtr* room);
void ZelkaEndpointOnRemoteSpeakerResumed_(ZelkaEndpoint* endpoint, const JexSharedVoidPtr* speaker,
                                          const JexSharedVoidPtr* user,
                                          const JexSharedVoidPtr* call,
                                          const JexSharedVoidPtr* room);
// Devices listed of a kind; tests.
JexSizeT ZelkaEndpointGetRemoteDeviceCount_(ZelkaEndpoint* endpoint, int32_t kind);
// Whether a remote source of the kind (camera, microphone, window share)
// with that typed object is listed: reported and not removed. With out, a
// new reference to the listed handle (empty when false).
bool ZelkaEndpointFindRemoteDevice_(ZelkaEndpoint* endpoint, int32_t kind, const void* object,
                                    JexSharedVoidPtr* out);

// Asks a listed remote camera (window share) for video of that size and
// frame interval (ns), or stops it when any of the three is 0. Only while
// the renderer model is None or Custom (other models choose their remote
// video themselves). A request keeps onComplete until the source's first
// frame, which calls it once on the media thread, or until a stop or the
// source's removal drops it; a second request before then keeps the
// first's callback. False for an unlisted source or a refused request.
bool ZelkaEndpointRequestVideoForRemoteCamera(ZelkaEndpoint* endpoint,
                                              const JexSharedVoidPtr* camera, uint32_t width,
                                              uint32_t height, int64_t frameInterval,
                                              ZelkaEndpointOnVideoRequestComplete onComplete);
bool ZelkaEndpointRequestVideoForRemoteWindowShare(ZelkaEndpoint* endpoint,
                                                   const JexSharedVoidPtr* windowShare,
                                                   uint32_t width, uint32_t height,
                                                   int64_t frameInterval,
                                                   ZelkaEndpointOnVideoRequestComplete onComplete);
// Requests waiting for their first frame; tests.
JexSizeT ZelkaEndpointGetPendingVideoRequestCount_(ZelkaEndpoint* endpoint, int32_t kind);

// The families: store and replay (null callbacks clear); true.
bool ZelkaEndpointRegisterRemoteDeviceListener_(ZelkaEndpoint* endpoint, int32_t kind,
                                                const ZelkaEndpointRemoteCallbacks* callbacks);
bool ZelkaEndpointUnregisterRemoteDeviceListener_(ZelkaEndpoint* endpoint, int32_t kind);

// The families by name.
bool ZelkaEndpointRegisterRemoteCameraEventListener(ZelkaEndpoint* endpoint,
                                                    const ZelkaEndpointRemoteCallbacks* callbacks);
bool ZelkaEndpointUnregisterRemoteCameraEventListener(ZelkaEndpoint* endpoint);
bool ZelkaEndpointRegisterRemoteMicrophoneEventListener(
    ZelkaEndpoint* endpoint, const ZelkaEndpointRemoteCallbacks* callbacks);
bool ZelkaEndpointUnregisterRemoteMicrophoneEventListener(ZelkaEndpoint* endpoint);
bool ZelkaEndpointRegisterRemoteWindowShareEventListener(
    ZelkaEndpoint* endpoint, const ZelkaEndpointRemoteCallbacks* callbacks);
bool ZelkaEndpointUnregisterRemoteWindowShareEventListener(ZelkaEndpoint* endpoint);
bool ZelkaEndpointRegisterRemoteRendererEventListener(
    ZelkaEndpoint* endpoint, const ZelkaEndpointRemoteCallbacks* callbacks);
bool ZelkaEndpointUnregisterRemoteRendererEventListener(ZelkaEndpoint* endpoint);
bool ZelkaEndpointRegisterRemoteSpeakerEventListener(ZelkaEndpoint* endpoint,
                                                     const ZelkaEndpointRemoteCallbacks* callbacks);
bool ZelkaEndpointUnregisterRemoteSpeakerEventListener(ZelkaEndpoint* endpoint);

#endif
