/* The endpoint's media sources and levels: the virtual sources the endpoint
 * creates, selects and feeds, and the microphone energy families. Included
 * by ZelkaClient.h; compiles as C99 and as C++.
 *
 * Virtual sources made with ZelkaEndpointCreateVirtual...SourceNative
 * belong to the endpoint: the application meets them in the Added callback
 * of their family (copy the borrowed handle to keep one) and ends them with
 * ZelkaEndpointDestroyVirtual...SourceNative. Up to 10 of each kind exist
 * at once. A virtual audio source takes frames through the endpoint only
 * while it is the selected virtual microphone or the audio content share.
 *
 * Threads. Added, Removed and Selected run on the thread of the call that
 * made the change, after the endpoint's locks are released; a registration
 * replays Added (and Selected for the virtual microphone) before it returns.
 * StateUpdated runs on the endpoint's executor, a released external buffer
 * on the thread that dropped the last reference to it. Energy callbacks run
 * on the endpoint's energy worker, one level after the other in posting
 * order. Callbacks may call the endpoint; a callback may register or
 * unregister its own family. */
#ifndef ZELKA_ZELKAAPI_ENDPOINTMEDIA_H
#define ZELKA_ZELKAAPI_ENDPOINTMEDIA_H

#include "zelkaexport.h"
#include "zelkaapi_plugin.h"

ZELKA_EXTERN_C_BEGIN

/* The type of a virtual video source. */
typedef enum ZelkaVirtualVideoSourceType {
  ZELKA_VIRTUALVIDEOSOURCETYPE_WindowShare = 0,
  ZELKA_VIRTUALVIDEOSOURCETYPE_Camera = 1
} ZelkaVirtualVideoSourceType;

/* ---- Virtual source families --------------------------------------------
 * state is a ZelkaDeviceState: Started, Stopped, ConfigurationChanged (video)
 * or what the source reports (audio). A Selected source of null means none. */
typedef void (*ZelkaEndpointOnVirtualSourceNative)(const JexSharedVoidPtr* endpoint,
                                                   const JexSharedVoidPtr* source);
typedef void (*ZelkaEndpointOnVirtualSourceStateUpdatedNative)(const JexSharedVoidPtr* endpoint,
                                                               const JexSharedVoidPtr* source,
                                                               int32_t state);
typedef void (*ZelkaEndpointOnVirtualSourceExternalMediaBufferReleasedNative)(
    const JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* source, void* buffer, JexSizeT size);

ZELKA_EXPORT bool ZelkaEndpointRegisterVirtualVideoSourceEventListenerNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnVirtualSourceNative onAdded,
    ZelkaEndpointOnVirtualSourceNative onRemoved,
    ZelkaEndpointOnVirtualSourceStateUpdatedNative onStateUpdated,
    ZelkaEndpointOnVirtualSourceExternalMediaBufferReleasedNative onExternalMediaBufferReleased);
ZELKA_EXPORT bool ZelkaEndpointUnregisterVirtualVideoSourceEventListenerNative(
    JexSharedVoidPtr* endpoint);
ZELKA_EXPORT bool ZelkaEndpointRegisterVirtualAudioSourceEventListenerNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnVirtualSourceNative onAdded,
    ZelkaEndpointOnVirtualSourceNative onRemoved,
    ZelkaEndpointOnVirtualSourceStateUpdatedNative onStateUpdated,
    ZelkaEndpointOnVirtualSourceNative onSelected,
    ZelkaEndpointOnVirtualSourceExternalMediaBufferReleasedNative onExternalMediaBufferReleased);
ZELKA_EXPORT bool ZelkaEndpointUnregisterVirtualAudioSourceEventListenerNative(
    JexSharedVoidPtr* endpoint);

/* ---- Virtual sources ----------------------------------------------------
 * configuration as for ZelkaVirtualAudioSourceConstructNative ("{}" for the
 * defaults). False for a missing argument, an eleventh source or a source
 * that cannot be built. */
ZELKA_EXPORT bool ZelkaEndpointCreateVirtualAudioSourceNative(JexSharedVoidPtr* endpoint,
                                                              const char* name, const char* id,
                                                              const char* configuration);
/* Destroying any virtual audio source leaves no virtual microphone
 * selected; the audio content share ends with its source. */
ZELKA_EXPORT bool ZelkaEndpointDestroyVirtualAudioSourceNative(JexSharedVoidPtr* endpoint,
                                                               const JexSharedVoidPtr* source);
ZELKA_EXPORT bool ZelkaEndpointCreateVirtualVideoSourceNative(JexSharedVoidPtr* endpoint,
                                                              int32_t type, const char* id,
                                                              const char* name);
ZELKA_EXPORT bool ZelkaEndpointDestroyVirtualVideoSourceNative(JexSharedVoidPtr* endpoint,
                                                               const JexSharedVoidPtr* source);
/* A null source selects none. The camera and window-share selections
 * refuse a source of the other type or one already selected. */
ZELKA_EXPORT bool ZelkaEndpointSelectVirtualMicrophoneNative(JexSharedVoidPtr* endpoint,
                                                             const JexSharedVoidPtr* source);
ZELKA_EXPORT bool ZelkaEndpointSelectVirtualAudioContentShareNative(JexSharedVoidPtr* endpoint,
                                                                    const JexSharedVoidPtr* source);
ZELKA_EXPORT bool ZelkaEndpointSelectVirtualCameraNative(JexSharedVoidPtr* endpoint,
                                                         const JexSharedVoidPtr* source);
ZELKA_EXPORT bool ZelkaEndpointSelectVirtualSourceWindowShareNative(JexSharedVoidPtr* endpoint,
                                                                    const JexSharedVoidPtr* source);
/* frame is an audio frame handle; it is not kept. */
ZELKA_EXPORT bool ZelkaEndpointSendVirtualAudioSourceFrameNative(JexSharedVoidPtr* endpoint,
                                                                 const JexSharedVoidPtr* source,
                                                                 const JexSharedVoidPtr* frame);
/* numberOfSamples counts every channel; timestamp in ms. The buffer comes
 * back through the family's buffer-released callback. */
ZELKA_EXPORT bool ZelkaEndpointSendVirtualAudioSourceFrameWithExternalDataNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* source, void* buffer,
    uint64_t numberOfSamples, int64_t timestamp);

/* ---- Energy families ----------------------------------------------------
 * energy in dB (-100 when a device stops or pauses); participant is the
 * remote microphone's owner. */
typedef void (*ZelkaEndpointOnLocalMicrophoneEnergyNative)(const JexSharedVoidPtr* endpoint,
                                                           const JexSharedVoidPtr* microphone,
                                                           int32_t energy);
typedef void (*ZelkaEndpointOnRemoteMicrophoneEnergyNative)(const JexSharedVoidPtr* endpoint,
                                                            const JexSharedVoidPtr* microphone,
                                                            const JexSharedVoidPtr* participant,
                                                            int32_t energy);
ZELKA_EXPORT bool ZelkaEndpointRegisterLocalMicrophoneEnergyListenerNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnLocalMicrophoneEnergyNative onEnergy);
ZELKA_EXPORT bool ZelkaEndpointUnregisterLocalMicrophoneEnergyListenerNative(
    JexSharedVoidPtr* endpoint);
ZELKA_EXPORT bool ZelkaEndpointRegisterRemoteMicrophoneEnergyListenerNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnRemoteMicrophoneEnergyNative onEnergy);
ZELKA_EXPORT bool ZelkaEndpointUnregisterRemoteMicrophoneEnergyListenerNative(
    JexSharedVoidPtr* endpoint);

/* ---- Remote device families ---------------------------------------------
 * Rooms and calls report the other participants' cameras, microphones and
 * window shares (sources, with their participant) and the remote renderers
 * and speakers local media goes to (sinks). call, room and participant may
 * be null. A registration replays Added, then StateUpdated with the last
 * state, for every known device, holding the endpoint lock: a callback must
 * not wait for a thread that calls the endpoint. Other callbacks run on the
 * conference engine's threads. */
typedef void (*ZelkaEndpointOnRemoteSourceNative)(const JexSharedVoidPtr* endpoint,
                                                  const JexSharedVoidPtr* source,
                                                  const JexSharedVoidPtr* user,
                                                  const JexSharedVoidPtr* call,
                                                  const JexSharedVoidPtr* room,
                                                  const JexSharedVoidPtr* participant);
typedef void (*ZelkaEndpointOnRemoteSourceStateUpdatedNative)(
    const JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* source, const JexSharedVoidPtr* user,
    const JexSharedVoidPtr* call, const JexSharedVoidPtr* room, const JexSharedVoidPtr* participant,
    int32_t state);
typedef void (*ZelkaEndpointOnRemoteSinkNative)(const JexSharedVoidPtr* endpoint,
                                                const JexSharedVoidPtr* sink,
                                                const JexSharedVoidPtr* user,
                                                const JexSharedVoidPtr* call,
                                                const JexSharedVoidPtr* room);
typedef void (*ZelkaEndpointOnRemoteSinkStateUpdatedNative)(
    const JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* sink, const JexSharedVoidPtr* user,
    const JexSharedVoidPtr* call, const JexSharedVoidPtr* room, int32_t state);
ZELKA_EXPORT bool ZelkaEndpointRegisterRemoteCameraEventListenerNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnRemoteSourceNative onAdded,
    ZelkaEndpointOnRemoteSourceNative onRemoved,
    ZelkaEndpointOnRemoteSourceStateUpdatedNative onStateUpdated);
ZELKA_EXPORT bool ZelkaEndpointUnregisterRemoteCameraEventListenerNative(
    JexSharedVoidPtr* endpoint);
ZELKA_EXPORT bool ZelkaEndpointRegisterRemoteMicrophoneEventListenerNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnRemoteSourceNative onAdded,
    ZelkaEndpointOnRemoteSourceNative onRemoved,
    ZelkaEndpointOnRemoteSourceStateUpdatedNative onStateUpdated);
ZELKA_EXPORT bool ZelkaEndpointUnregisterRemoteMicrophoneEventListenerNative(
    JexSharedVoidPtr* endpoint);
ZELKA_EXPORT bool ZelkaEndpointRegisterRemoteWindowShareEventListenerNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnRemoteSourceNative onAdded,
    ZelkaEndpointOnRemoteSourceNative onRemoved,
    ZelkaEndpointOnRemoteSourceStateUpdatedNative onStateUpdated);
ZELKA_EXPORT bool ZelkaEndpointUnregisterRemoteWindowShareEventListenerNative(
    JexSharedVoidPtr* endpoint);
ZELKA_EXPORT bool ZelkaEndpointRegisterRemoteRendererEventListenerNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnRemoteSinkNative onAdded,
    ZelkaEndpointOnRemoteSinkNative onRemoved,
    ZelkaEndpointOnRemoteSinkStateUpdatedNative onStateUpdated);
ZELKA_EXPORT bool ZelkaEndpointUnregisterRemoteRendererEventListenerNative(
    JexSharedVoidPtr* endpoint);
ZELKA_EXPORT bool ZelkaEndpointRegisterRemoteSpeakerEventListenerNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnRemoteSinkNative onAdded,
    ZelkaEndpointOnRemoteSinkNative onRemoved,
    ZelkaEndpointOnRemoteSinkStateUpdatedNative onStateUpdated);
ZELKA_EXPORT bool ZelkaEndpointUnregisterRemoteSpeakerEventListenerNative(
    JexSharedVoidPtr* endpoint);

/* ---- Connection and layout families ------------------------------------
 * Reconnection reports run on the endpoint's executor; reason is a
 * ZelkaRoomMediaFailReason. The low-bandwidth pair runs when the endpoint
 * switches video off for a low bandwidth and on again, the layout result
 * when a layout request completes, the camera-effect error when the camera
 * effect fails (refused while the endpoint has no camera effect). */
typedef void (*ZelkaEndpointOnReconnectingNative)(const JexSharedVoidPtr* endpoint,
                                                  uint32_t attempt, uint32_t attemptTimeout,
                                                  int32_t reason);
typedef void (*ZelkaEndpointOnReconnectedNative)(const JexSharedVoidPtr* endpoint);
typedef void (*ZelkaEndpointOnConferenceLostNative)(const JexSharedVoidPtr* endpoint,
                                                    int32_t reason);
typedef void (*ZelkaEndpointOnDisableVideoOnLowBwNative)(const JexSharedVoidPtr* endpoint);
typedef void (*ZelkaEndpointOnNGRResultNative)(const JexSharedVoidPtr* endpoint, int32_t action,
                                               bool success, const char* errorText);
typedef void (*ZelkaEndpointOnCameraEffectErrorNative)(const JexSharedVoidPtr* endpoint,
                                                       int32_t error);
ZELKA_EXPORT bool ZelkaEndpointRegisterReconnectEventListenerNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnReconnectingNative onReconnecting,
    ZelkaEndpointOnReconnectedNative onReconnected,
    ZelkaEndpointOnConferenceLostNative onConferenceLost);
ZELKA_EXPORT bool ZelkaEndpointUnregisterReconnectEventListenerNative(JexSharedVoidPtr* endpoint);
ZELKA_EXPORT bool ZelkaEndpointRegisterDisableVideoOnLowBwEventListenerNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnDisableVideoOnLowBwNative onStarted,
    ZelkaEndpointOnDisableVideoOnLowBwNative onEnded);
ZELKA_EXPORT bool ZelkaEndpointUnregisterDisableVideoOnLowBwEventListenerNative(
    JexSharedVoidPtr* endpoint);
ZELKA_EXPORT bool ZelkaEndpointRegisterNGRResultEventListenerNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnNGRResultNative onResult);
ZELKA_EXPORT bool ZelkaEndpointUnregisterNGRResultEventListenerNative(JexSharedVoidPtr* endpoint);
ZELKA_EXPORT bool ZelkaEndpointRegisterCameraEffectErrorListenerNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnCameraEffectErrorNative onError);
ZELKA_EXPORT bool ZelkaEndpointUnregisterCameraEffectErrorListenerNative(
    JexSharedVoidPtr* endpoint);

/* ---- Local device families ----------------------------------------------
 * Registering a family starts the detection of its devices and replays
 * Added, Selected and StateUpdated for every known device before it
 * returns; the camera, monitor, window-share and speaker families are
 * refused (false) when their detection cannot run. Unregistering stops the
 * detection. Callbacks run on the device managers' threads, or on the
 * caller's for changes its calls make. A Selected device of null means
 * none. */
typedef void (*ZelkaEndpointOnLocalDeviceNative)(const JexSharedVoidPtr* endpoint,
                                                 const JexSharedVoidPtr* device);
typedef void (*ZelkaEndpointOnLocalDeviceStateUpdatedNative)(const JexSharedVoidPtr* endpoint,
                                                             const JexSharedVoidPtr* device,
                                                             int32_t state);
ZELKA_EXPORT bool ZelkaEndpointRegisterLocalCameraEventListenerNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnLocalDeviceNative onAdded,
    ZelkaEndpointOnLocalDeviceNative onRemoved, ZelkaEndpointOnLocalDeviceNative onSelected,
    ZelkaEndpointOnLocalDeviceStateUpdatedNative onStateUpdated);
ZELKA_EXPORT bool ZelkaEndpointUnregisterLocalCameraEventListenerNative(JexSharedVoidPtr* endpoint);
ZELKA_EXPORT bool ZelkaEndpointRegisterLocalMicrophoneEventListenerNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnLocalDeviceNative onAdded,
    ZelkaEndpointOnLocalDeviceNative onRemoved, ZelkaEndpointOnLocalDeviceNative onSelected,
    ZelkaEndpointOnLocalDeviceStateUpdatedNative onStateUpdated);
ZELKA_EXPORT bool ZelkaEndpointUnregisterLocalMicrophoneEventListenerNative(
    JexSharedVoidPtr* endpoint);
ZELKA_EXPORT bool ZelkaEndpointRegisterLocalMonitorEventListenerNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnLocalDeviceNative onAdded,
    ZelkaEndpointOnLocalDeviceNative onRemoved, ZelkaEndpointOnLocalDeviceNative onSelected,
    ZelkaEndpointOnLocalDeviceStateUpdatedNative onStateUpdated);
ZELKA_EXPORT bool ZelkaEndpointUnregisterLocalMonitorEventListenerNative(
    JexSharedVoidPtr* endpoint);
ZELKA_EXPORT bool ZelkaEndpointRegisterLocalWindowShareEventListenerNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnLocalDeviceNative onAdded,
    ZelkaEndpointOnLocalDeviceNative onRemoved, ZelkaEndpointOnLocalDeviceNative onSelected,
    ZelkaEndpointOnLocalDeviceStateUpdatedNative onStateUpdated);
ZELKA_EXPORT bool ZelkaEndpointUnregisterLocalWindowShareEventListenerNative(
    JexSharedVoidPtr* endpoint);
ZELKA_EXPORT bool ZelkaEndpointRegisterLocalSpeakerEventListenerNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnLocalDeviceNative onAdded,
    ZelkaEndpointOnLocalDeviceNative onRemoved, ZelkaEndpointOnLocalDeviceNative onSelected,
    ZelkaEndpointOnLocalDeviceStateUpdatedNative onStateUpdated);
ZELKA_EXPORT bool ZelkaEndpointUnregisterLocalSpeakerEventListenerNative(
    JexSharedVoidPtr* endpoint);

/* ---- Local renderers ----------------------------------------------------
 * Added and Removed run when a view's renderer (composite, standalone or
 * virtual) joins or leaves the endpoint, Selected when it is selected; the
 * renderers of raw frames and custom views come and go untold. Registering
 * replays Added for every renderer the endpoint holds then (those included)
 * before it returns.
 * Callbacks run on the thread of the call that made the change; a renderer
 * handle is borrowed for the call (ZelkaLocalRendererPauseNative and
 * ZelkaLocalRendererResumeNative take it).
 * StateUpdated is kept for the family's shape; nothing raises it yet. */
typedef void (*ZelkaEndpointOnLocalRendererNative)(const JexSharedVoidPtr* endpoint,
                                                   const JexSharedVoidPtr* renderer);
typedef void (*ZelkaEndpointOnLocalRendererStateUpdatedNative)(const JexSharedVoidPtr* endpoint,
                                                               const JexSharedVoidPtr* renderer,
                                                               int32_t state);
ZELKA_EXPORT bool ZelkaEndpointRegisterLocalRendererEventListenerNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnLocalRendererNative onAdded,
    ZelkaEndpointOnLocalRendererNative onRemoved, ZelkaEndpointOnLocalRendererNative onSelected,
    ZelkaEndpointOnLocalRendererStateUpdatedNative onStateUpdated);
ZELKA_EXPORT bool ZelkaEndpointUnregisterLocalRendererEventListenerNative(
    JexSharedVoidPtr* endpoint);

/* ---- Raw video frames ---------------------------------------------------
 * The frames of one device go to the callback instead of a view, on the
 * device's delivery thread, with the endpoint, the device's own handle (a
 * local camera, monitor or window share; a remote camera or window share
 * with its participant) and a ZelkaVideoFrame handle valid during the call.
 * width, height and frameInterval (ns) ask for the frames' size and rate.
 * Registering a device again replaces its callback; unregistering is false
 * for a device without a listener. The renderer model becomes RawFrames
 * when no other model is in use. */
typedef void (*ZelkaEndpointOnLocalVideoFrameNative)(const JexSharedVoidPtr* endpoint,
                                                     const JexSharedVoidPtr* device,
                                                     const JexSharedVoidPtr* frame);
typedef void (*ZelkaEndpointOnRemoteVideoFrameNative)(const JexSharedVoidPtr* endpoint,
                                                      const JexSharedVoidPtr* device,
                                                      const JexSharedVoidPtr* participant,
                                                      const JexSharedVoidPtr* frame);
ZELKA_EXPORT bool ZelkaEndpointRegisterLocalCameraFrameListenerNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* camera,
    ZelkaEndpointOnLocalVideoFrameNative callback, int32_t width, int32_t height,
    uint64_t frameInterval);
ZELKA_EXPORT bool ZelkaEndpointUnregisterLocalCameraFrameListenerNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* camera);
ZELKA_EXPORT bool ZelkaEndpointRegisterLocalMonitorFrameListenerNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* monitor,
    ZelkaEndpointOnLocalVideoFrameNative callback, int32_t width, int32_t height,
    uint64_t frameInterval);
ZELKA_EXPORT bool ZelkaEndpointUnregisterLocalMonitorFrameListenerNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* monitor);
ZELKA_EXPORT bool ZelkaEndpointRegisterLocalWindowShareFrameListenerNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* windowShare,
    ZelkaEndpointOnLocalVideoFrameNative callback, int32_t width, int32_t height,
    uint64_t frameInterval);
ZELKA_EXPORT bool ZelkaEndpointUnregisterLocalWindowShareFrameListenerNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* windowShare);
ZELKA_EXPORT bool ZelkaEndpointRegisterRemoteCameraFrameListenerNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* camera,
    ZelkaEndpointOnRemoteVideoFrameNative callback, int32_t width, int32_t height,
    uint64_t frameInterval);
ZELKA_EXPORT bool ZelkaEndpointUnregisterRemoteCameraFrameListenerNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* camera);
ZELKA_EXPORT bool ZelkaEndpointRegisterRemoteWindowShareFrameListenerNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* windowShare,
    ZelkaEndpointOnRemoteVideoFrameNative callback, int32_t width, int32_t height,
    uint64_t frameInterval);
ZELKA_EXPORT bool ZelkaEndpointUnregisterRemoteWindowShareFrameListenerNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* windowShare);

/* ---- Remote video requests ----------------------------------------------
 * Asks a remote camera or window share the endpoint lists (reported by its
 * room, not removed) for video of that size and frame interval in
 * nanoseconds; any of the three 0 stops it. Refused (false, logged) while
 * the views are of a model other than Custom, which chooses its remote
 * video itself. onComplete runs once, on the media thread of the source,
 * when its first frame after the request arrives; a stop or the source's
 * removal first drops it, and a second request before the first frame
 * keeps the first one's callback. */
typedef void (*ZelkaEndpointOnVideoRequestCompleteNative)(const JexSharedVoidPtr* endpoint,
                                                          const JexSharedVoidPtr* device);
ZELKA_EXPORT bool ZelkaEndpointRequestVideoForRemoteCameraNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* camera, uint32_t width, uint32_t height,
    int64_t frameInterval, ZelkaEndpointOnVideoRequestCompleteNative onComplete);
ZELKA_EXPORT bool ZelkaEndpointRequestVideoForRemoteWindowShareNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* windowShare, uint32_t width,
    uint32_t height, int64_t frameInterval, ZelkaEndpointOnVideoRequestCompleteNative onComplete);

/* ---- Plug-ins -----------------------------------------------------------
 * The plug-in's instance, or null when its registerPlugin refuses, the
 * descriptor lacks it or the instance is registered already (its
 * unregisterPlugin is then called for it). Unregistering returns the
 * plug-in's unregisterPlugin result, false for an instance not registered;
 * the endpoint's destruction unregisters every instance still registered.
 * The descriptor is read during the call only. */
ZELKA_EXPORT void* ZelkaEndpointRegisterPluginNative(JexSharedVoidPtr* endpoint,
                                                     const ZelkaPluginDescriptor* plugin);
ZELKA_EXPORT bool ZelkaEndpointUnregisterPluginNative(JexSharedVoidPtr* endpoint, void* plugin);

ZELKA_EXTERN_C_END

#endif
