/* The endpoint's local devices: detection, selection, privacy and the
 * whitelist of audio devices that cancel echo themselves. Included by
 * ZelkaClient.h; compiles as C99 and as C++.
 *
 * Detection. Each kind of local device is detected while its detection
 * runs; microphones and speakers always start and stop together. Devices
 * reach the application through the local device families of
 * zelkaapi_endpointmedia.h. Camera reports arrive on the device layer's
 * threads; microphone and speaker reports, while detection runs, on the
 * endpoint's "EndpointAudioManager" thread. A callback must not start or
 * stop the detection that reported it.
 *
 * Selection. One camera, microphone and speaker are selected at a time.
 * Cameras are chosen automatically (a front camera first) until the
 * application selects one; the microphone and speaker follow the system
 * default until the application selects one. The Select...Default calls go
 * back to automatic choice; they are false when no default is known. A
 * null device selects none. Selected callbacks and what rooms are told run
 * after the endpoint's locks are released, on the caller's thread.
 *
 * Privacy keeps the selection: a camera in privacy is neither previewed
 * nor sent, a microphone or speaker in privacy is paused. */
#ifndef ZELKA_ZELKAAPI_ENDPOINTDEVICES_H
#define ZELKA_ZELKAAPI_ENDPOINTDEVICES_H

#include "zelkaapi_gen.h" /* ZelkaEndpointCameraEffectInfo, ZelkaEndpointShareOptions */
#include "zelkaexport.h"

ZELKA_EXTERN_C_BEGIN

/* ---- Detection ----------------------------------------------------------
 * Start is true when that detection runs afterwards (the microphone start
 * is always true; the speaker start only when both audio detections run). */
ZELKA_EXPORT bool ZelkaEndpointStartLocalCameraDetectionNative(JexSharedVoidPtr* endpoint);
ZELKA_EXPORT bool ZelkaEndpointStartLocalMicrophoneDetectionNative(JexSharedVoidPtr* endpoint);
ZELKA_EXPORT bool ZelkaEndpointStartLocalSpeakerDetectionNative(JexSharedVoidPtr* endpoint);
/* Stopping leaves nothing of the kind selected. */
ZELKA_EXPORT void ZelkaEndpointStopLocalCameraDetectionNative(JexSharedVoidPtr* endpoint);
ZELKA_EXPORT void ZelkaEndpointStopLocalMicrophoneDetectionNative(JexSharedVoidPtr* endpoint);
ZELKA_EXPORT void ZelkaEndpointStopLocalSpeakerDetectionNative(JexSharedVoidPtr* endpoint);
/* Monitors follow the machine's screens (reports on the screen manager's
 * thread); stopping keeps the monitors found and a monitor being shared. */
ZELKA_EXPORT bool ZelkaEndpointStartLocalMonitorDetectionNative(JexSharedVoidPtr* endpoint);
ZELKA_EXPORT void ZelkaEndpointStopLocalMonitorDetectionNative(JexSharedVoidPtr* endpoint);
/* Window shares follow the desktop's application windows (reports on the
 * thread "Zelka window capturer manager"); stopping reports every window
 * share removed, and a window being shared stops being shared. */
ZELKA_EXPORT bool ZelkaEndpointStartLocalWindowShareDetectionNative(JexSharedVoidPtr* endpoint);
ZELKA_EXPORT void ZelkaEndpointStopLocalWindowShareDetectionNative(JexSharedVoidPtr* endpoint);

/* ---- Selection ----------------------------------------------------------
 * Devices are the handles the local device families hand out. */
ZELKA_EXPORT bool ZelkaEndpointSelectLocalCameraNative(JexSharedVoidPtr* endpoint,
                                                       const JexSharedVoidPtr* camera);
ZELKA_EXPORT bool ZelkaEndpointSelectDefaultCameraNative(JexSharedVoidPtr* endpoint);
ZELKA_EXPORT bool ZelkaEndpointSelectLocalMicrophoneNative(JexSharedVoidPtr* endpoint,
                                                           const JexSharedVoidPtr* microphone);
ZELKA_EXPORT bool ZelkaEndpointSelectDefaultMicrophoneNative(JexSharedVoidPtr* endpoint);
ZELKA_EXPORT bool ZelkaEndpointSelectLocalSpeakerNative(JexSharedVoidPtr* endpoint,
                                                        const JexSharedVoidPtr* speaker);
ZELKA_EXPORT bool ZelkaEndpointSelectDefaultSpeakerNative(JexSharedVoidPtr* endpoint);
/* The next device of the kind (a suspended camera is skipped); true when
 * one is selected afterwards. */
ZELKA_EXPORT bool ZelkaEndpointCycleCameraNative(JexSharedVoidPtr* endpoint);
ZELKA_EXPORT bool ZelkaEndpointCycleMicrophoneNative(JexSharedVoidPtr* endpoint);
ZELKA_EXPORT bool ZelkaEndpointCycleSpeakerNative(JexSharedVoidPtr* endpoint);

/* ---- Shares -------------------------------------------------------------
 * One monitor and one window may be shared at a time; a camera may be sent
 * as video content and a microphone as audio content. A null device ends
 * the share of its kind. Monitor, window and video content selections are
 * refused (false) while the local participant may not share (lecture or
 * lobby mode without the presenter role); the error family is then called
 * with code 0 and the operation's name, e.g. "ZelkaEndpointSelectLocalMonitor".
 * The Advanced forms take options (null: no audio, 3 frames a second):
 * enableAudio adds the computer's sound where it can be recorded (else the
 * share goes on silent; false when recording is possible but does not
 * start, the old share of the kind having ended), enableHighFramerate asks
 * for 30 frames a second. Selected callbacks and what rooms are told run
 * after the endpoint's locks are released, on the caller's thread. */
ZELKA_EXPORT bool ZelkaEndpointSelectLocalMonitorNative(JexSharedVoidPtr* endpoint,
                                                        const JexSharedVoidPtr* monitor);
ZELKA_EXPORT bool ZelkaEndpointSelectLocalMonitorAdvancedNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* monitor,
    const ZelkaEndpointShareOptions* options);
ZELKA_EXPORT bool ZelkaEndpointSelectLocalWindowShareNative(JexSharedVoidPtr* endpoint,
                                                            const JexSharedVoidPtr* windowShare);
ZELKA_EXPORT bool ZelkaEndpointSelectLocalWindowShareAdvancedNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* windowShare,
    const ZelkaEndpointShareOptions* options);
ZELKA_EXPORT bool ZelkaEndpointSelectVideoContentShareNative(JexSharedVoidPtr* endpoint,
                                                             const JexSharedVoidPtr* camera);
ZELKA_EXPORT bool ZelkaEndpointSelectAudioContentShareNative(JexSharedVoidPtr* endpoint,
                                                             const JexSharedVoidPtr* microphone);
/* Advanced selection: a monitor or window joins or leaves the set rooms are
 * told about, without changing the current share. */
ZELKA_EXPORT void ZelkaEndpointLocalMonitorSelectAdvancedNative(JexSharedVoidPtr* endpoint,
                                                                const JexSharedVoidPtr* monitor);
ZELKA_EXPORT void ZelkaEndpointLocalMonitorUnselectAdvancedNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* monitor);
ZELKA_EXPORT void ZelkaEndpointLocalWindowShareSelectAdvancedNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* windowShare);
ZELKA_EXPORT void ZelkaEndpointLocalWindowShareUnselectAdvancedNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* windowShare);

/* ---- Privacy ------------------------------------------------------------
 * The speaker's is false when no speaker is selected (the value is kept). */
ZELKA_EXPORT bool ZelkaEndpointSetCameraPrivacyNative(JexSharedVoidPtr* endpoint, bool privacy);
ZELKA_EXPORT bool ZelkaEndpointSetMicrophonePrivacyNative(JexSharedVoidPtr* endpoint,
                                                          bool privacy);
ZELKA_EXPORT bool ZelkaEndpointSetSpeakerPrivacyNative(JexSharedVoidPtr* endpoint, bool privacy);

/* After a moderator's mute: ask every room to resume what it paused, then
 * leave privacy. Resuming video is false when a room could not resume its
 * video (privacy then stays on); the request to speak always goes out. */
ZELKA_EXPORT bool ZelkaEndpointRequestToResumeVideoNative(JexSharedVoidPtr* endpoint);
ZELKA_EXPORT bool ZelkaEndpointRequestToSpeakNative(JexSharedVoidPtr* endpoint);

/* ---- Bit-rate limits ----------------------------------------------------
 * Bits per second every room of the endpoint applies, now and when it is
 * entered later; -1 when never set. */
ZELKA_EXPORT void ZelkaEndpointSetMaxSendBitRateNative(JexSharedVoidPtr* endpoint, int32_t bitRate);
ZELKA_EXPORT void ZelkaEndpointSetMaxReceiveBitRateNative(JexSharedVoidPtr* endpoint,
                                                          int32_t bitRate);
ZELKA_EXPORT int32_t ZelkaEndpointGetMaxSendBitRateNative(JexSharedVoidPtr* endpoint);
ZELKA_EXPORT int32_t ZelkaEndpointGetMaxReceiveBitRateNative(JexSharedVoidPtr* endpoint);

/* ---- Camera effect and nudges -------------------------------------------
 * This build has no camera effect kit: the effect calls log why and return
 * false, and the information callback is never called. The nudge
 * configuration is a JSON array of {"OS", "Major Version", "Minor Version",
 * "Camera Name", "Pan", "Tilt", "Zoom"} with times in milliseconds; the
 * first item for this system and a camera's name sets that camera's nudge
 * times, now and when it is added. False for text that is no JSON (the old
 * configuration stays); negative times or times too large are refused and
 * the camera keeps its own. */
typedef void (*ZelkaEndpointOnGetCameraEffectInfoNative)(const JexSharedVoidPtr* endpoint,
                                                         const ZelkaEndpointCameraEffectInfo* info);
ZELKA_EXPORT bool ZelkaEndpointSetCameraBackgroundEffectNative(
    JexSharedVoidPtr* endpoint, const ZelkaEndpointCameraEffectInfo* info);
ZELKA_EXPORT bool ZelkaEndpointGetCameraBackgroundEffectNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnGetCameraEffectInfoNative onGetEffectInfo);
ZELKA_EXPORT bool ZelkaEndpointSetBlurIntensityNative(JexSharedVoidPtr* endpoint,
                                                      uint32_t intensity);
ZELKA_EXPORT bool ZelkaEndpointSetVirtualBackgroundPictureNative(JexSharedVoidPtr* endpoint,
                                                                 const char* path);
ZELKA_EXPORT bool ZelkaEndpointSetCameraNudgeConfigurationNative(JexSharedVoidPtr* endpoint,
                                                                 const char* configuration);

/* ---- Whitelist ----------------------------------------------------------
 * A microphone and speaker whose names both contain one entry (byte for
 * byte, case matters) run without the endpoint's echo cancellation. Add is
 * false for an empty name or one listed already, Remove for one not listed.
 * Get calls onComplete later on the endpoint's application-event worker
 * with the entries in byte order; the array is valid during the call. */
typedef void (*ZelkaEndpointOnWhitelistedAudioDevicesNative)(const JexSharedVoidPtr* endpoint,
                                                             const char* const* names,
                                                             uint32_t count);
ZELKA_EXPORT bool ZelkaEndpointAddAudioDeviceToWhitelistNative(JexSharedVoidPtr* endpoint,
                                                               const char* name);
ZELKA_EXPORT bool ZelkaEndpointRemoveAudioDeviceFromWhitelistNative(JexSharedVoidPtr* endpoint,
                                                                    const char* name);
ZELKA_EXPORT bool ZelkaEndpointGetWhitelistedAudioDevicesNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnWhitelistedAudioDevicesNative onComplete);

/* ---- Views ---------------------------------------------------------------
 * A view id points at the application's window handle (on X11 the address
 * of a Window value); the renderer is a child window covering it. The
 * endpoint works in one model at a time: a composite view, views each
 * showing one device (custom), or standalone renderers; a call of another
 * model is refused (false) until the last renderer of the model in use is
 * hidden or removed. Styles 3 and 4 are refused. A null view id (or one
 * whose handle is 0) makes no composite renderer and returns true.
 * cropped lets a device's tile crop its picture fully; allowZoom is handed
 * to the renderer (for a remote camera: a static placement). */
ZELKA_EXPORT bool ZelkaEndpointAssignViewToCompositeRendererNative(JexSharedVoidPtr* endpoint,
                                                                   void* viewId, int32_t viewStyle,
                                                                   int32_t remoteParticipants);
ZELKA_EXPORT bool ZelkaEndpointAssignViewToLocalCameraNative(JexSharedVoidPtr* endpoint,
                                                             void* viewId,
                                                             const JexSharedVoidPtr* camera,
                                                             bool cropped, bool allowZoom);
ZELKA_EXPORT bool ZelkaEndpointAssignViewToLocalMonitorNative(JexSharedVoidPtr* endpoint,
                                                              void* viewId,
                                                              const JexSharedVoidPtr* monitor,
                                                              bool cropped, bool allowZoom);
ZELKA_EXPORT bool ZelkaEndpointAssignViewToLocalWindowShareNative(
    JexSharedVoidPtr* endpoint, void* viewId, const JexSharedVoidPtr* windowShare, bool cropped,
    bool allowZoom);
ZELKA_EXPORT bool ZelkaEndpointAssignViewToRemoteCameraNative(JexSharedVoidPtr* endpoint,
                                                              void* viewId,
                                                              const JexSharedVoidPtr* camera,
                                                              bool cropped, bool allowZoom);
ZELKA_EXPORT bool ZelkaEndpointAssignViewToRemoteWindowShareNative(
    JexSharedVoidPtr* endpoint, void* viewId, const JexSharedVoidPtr* windowShare, bool cropped,
    bool allowZoom);
ZELKA_EXPORT bool ZelkaEndpointAssignViewToVirtualVideoSourceNative(
    JexSharedVoidPtr* endpoint, void* viewId, const JexSharedVoidPtr* source, bool cropped,
    bool allowZoom);
/* Standalone renderers: a window of its own on a monitor (null: the
 * default screen), a child of the window whose handle the text gives
 * (decimal or 0x hexadecimal), or one window per screen. */
ZELKA_EXPORT bool ZelkaEndpointCreateRendererNative(JexSharedVoidPtr* endpoint,
                                                    const JexSharedVoidPtr* localMonitor,
                                                    uint32_t width, uint32_t height);
ZELKA_EXPORT bool ZelkaEndpointCreateRendererFromViewIdNative(JexSharedVoidPtr* endpoint,
                                                              const char* viewId, int32_t x,
                                                              int32_t y, uint32_t width,
                                                              uint32_t height);
ZELKA_EXPORT bool ZelkaEndpointCreateRendererMultiScreenNative(JexSharedVoidPtr* endpoint);
/* Hiding a view removes its renderer; always true. */
ZELKA_EXPORT bool ZelkaEndpointHideViewNative(JexSharedVoidPtr* endpoint, void* viewId);

/* ---- Display operations -------------------------------------------------
 * They act on the view's renderer in the composite and custom models and
 * are true (nothing done) otherwise, except the swap (custom model, both
 * views shown) and the renderer options (false, or an empty text). The
 * options text returned stays valid until the next call on the endpoint.
 * ShowViewAt takes pixels, ShowViewAtPoints points. */
ZELKA_EXPORT bool ZelkaEndpointShowViewAtNative(JexSharedVoidPtr* endpoint, void* viewId,
                                                int32_t x, int32_t y, uint32_t width,
                                                uint32_t height);
ZELKA_EXPORT bool ZelkaEndpointShowViewAtPointsNative(JexSharedVoidPtr* endpoint, void* viewId,
                                                      int32_t x, int32_t y, uint32_t width,
                                                      uint32_t height);
ZELKA_EXPORT bool ZelkaEndpointShowViewLabelNative(JexSharedVoidPtr* endpoint, void* viewId,
                                                   bool show);
ZELKA_EXPORT bool ZelkaEndpointShowAudioMetersNative(JexSharedVoidPtr* endpoint, void* viewId,
                                                     bool show);
ZELKA_EXPORT bool ZelkaEndpointSetViewAnimationSpeedNative(JexSharedVoidPtr* endpoint,
                                                           void* viewId, int32_t speed);
ZELKA_EXPORT bool ZelkaEndpointSetViewBackgroundColorNative(JexSharedVoidPtr* endpoint,
                                                            void* viewId, uint32_t red,
                                                            uint32_t green, uint32_t blue);
ZELKA_EXPORT bool ZelkaEndpointSwapStreamsBetweenViewsNative(JexSharedVoidPtr* endpoint,
                                                             void* viewId1, void* viewId2);
ZELKA_EXPORT bool ZelkaEndpointSetRendererOptionsForViewIdNative(JexSharedVoidPtr* endpoint,
                                                                 void* viewId,
                                                                 const char* options);
ZELKA_EXPORT const char* ZelkaEndpointGetRendererOptionsForViewIdNative(
    JexSharedVoidPtr* endpoint, void* viewId);
/* Whether the selected cameras (window shares) show on the selected
 * renderers; a camera in privacy or muted by a moderator stays off. */
ZELKA_EXPORT bool ZelkaEndpointShowPreviewNative(JexSharedVoidPtr* endpoint, bool show);
ZELKA_EXPORT bool ZelkaEndpointShowWindowSharePreviewNative(JexSharedVoidPtr* endpoint,
                                                            bool show);

ZELKA_EXTERN_C_END

#endif
