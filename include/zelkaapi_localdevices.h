/* The machine's own capture devices: local cameras, microphones, monitors and
 * window shares.
 * Included by ZelkaClient.h; compiles as C99 and as C++.
 *
 * The library makes these objects from the devices it detects and hands
 * them to the application in device events; the application never
 * constructs one. A handle from ...ConstructCopyNative is the
 * application's until passed to the matching ...DestructNative; handles
 * given to callbacks are borrowed for the call. Texts returned stay valid
 * until the object's next call that changes them. Vectors and arrays
 * handed out are the caller's until given to the matching Deallocate or
 * Free export.
 *
 * Threads. Every call returns at once; starting and stopping capture runs
 * later on the endpoint's executor, which also reports the device states
 * to the endpoint's device listeners. */
#ifndef ZELKA_ZELKAAPI_LOCALDEVICES_H
#define ZELKA_ZELKAAPI_LOCALDEVICES_H

#include "zelkaapi_gen.h" /* ZelkaVideoCapability */
#include "zelkaexport.h"

ZELKA_EXTERN_C_BEGIN

/* Trade-off profiles of a camera's frame rate and resolution. */
typedef int32_t ZelkaLocalCameraTradeOffProfile;
#define ZELKA_LOCALCAMERATRADEOFFPROFILE_High 0
#define ZELKA_LOCALCAMERATRADEOFFPROFILE_Medium 1
#define ZELKA_LOCALCAMERATRADEOFFPROFILE_Low 2
#define ZELKA_LOCALCAMERATRADEOFFPROFILE_Max 3

/* Camera positions (ZelkaLocalCameraGetPositionNative). */
#define ZELKA_CAMERAPOSITION_Unknown 0
#define ZELKA_CAMERAPOSITION_Front 1
#define ZELKA_CAMERAPOSITION_Back 2

/* ---- Local camera ---------------------------------------------------------
 * Renderers are the application's local renderers (preview) and the room's
 * remote renderer (sending). Frame intervals are in nanoseconds. */
ZELKA_EXPORT JexSharedVoidPtr* ZelkaLocalCameraConstructCopyNative(const JexSharedVoidPtr* camera);
ZELKA_EXPORT void ZelkaLocalCameraDestructNative(JexSharedVoidPtr* camera);
ZELKA_EXPORT const char* ZelkaLocalCameraGetIdNative(const JexSharedVoidPtr* camera);
ZELKA_EXPORT const char* ZelkaLocalCameraGetNameNative(const JexSharedVoidPtr* camera);
ZELKA_EXPORT const char* ZelkaLocalCameraGetPreviewLabelNative(const JexSharedVoidPtr* camera);
ZELKA_EXPORT bool ZelkaLocalCameraSetPreviewLabelNative(const JexSharedVoidPtr* camera,
                                                        const char* label);
ZELKA_EXPORT bool ZelkaLocalCameraSetPreviewStreamLabelNative(const JexSharedVoidPtr* camera,
                                                              const char* label);
ZELKA_EXPORT int32_t ZelkaLocalCameraGetPositionNative(const JexSharedVoidPtr* camera);
ZELKA_EXPORT void* ZelkaLocalCameraGetUserDataNative(const JexSharedVoidPtr* camera);
ZELKA_EXPORT void ZelkaLocalCameraSetUserDataNative(JexSharedVoidPtr* camera, void* userData);
ZELKA_EXPORT bool ZelkaLocalCameraAddToLocalRendererNative(const JexSharedVoidPtr* camera,
                                                           const JexSharedVoidPtr* renderer);
ZELKA_EXPORT bool ZelkaLocalCameraRemoveFromLocalRendererNative(const JexSharedVoidPtr* camera,
                                                                const JexSharedVoidPtr* renderer);
ZELKA_EXPORT bool ZelkaLocalCameraAddToRemoteRendererNative(const JexSharedVoidPtr* camera,
                                                            const JexSharedVoidPtr* renderer);
ZELKA_EXPORT bool ZelkaLocalCameraRemoveFromRemoteRendererNative(
    const JexSharedVoidPtr* camera, const JexSharedVoidPtr* renderer);
ZELKA_EXPORT bool ZelkaLocalCameraIsPausedNative(const JexSharedVoidPtr* camera);
ZELKA_EXPORT bool ZelkaLocalCameraResumeNative(const JexSharedVoidPtr* camera);
ZELKA_EXPORT bool ZelkaLocalCameraIsSuspendedNative(const JexSharedVoidPtr* camera);
ZELKA_EXPORT bool ZelkaLocalCameraSetTargetBitRateNative(const JexSharedVoidPtr* camera,
                                                         int32_t bitsPerSecond);
ZELKA_EXPORT bool ZelkaLocalCameraGetBacklightCompensationNative(const JexSharedVoidPtr* camera);
ZELKA_EXPORT bool ZelkaLocalCameraSetBacklightCompensationNative(const JexSharedVoidPtr* camera,
                                                                 bool on);
/* No torch and no orientation control on this platform: false, and torch
 * mode 2. */
ZELKA_EXPORT bool ZelkaLocalCameraHasTorchNative(const JexSharedVoidPtr* camera);
ZELKA_EXPORT bool ZelkaLocalCameraIsTorchModeSupportedNative(const JexSharedVoidPtr* camera,
                                                             int32_t mode);
ZELKA_EXPORT bool ZelkaLocalCameraSetTorchModeNative(const JexSharedVoidPtr* camera, int32_t mode);
ZELKA_EXPORT int32_t ZelkaLocalCameraGetTorchModeNative(const JexSharedVoidPtr* camera);
ZELKA_EXPORT bool ZelkaLocalCameraSetOrientationNative(const JexSharedVoidPtr* camera,
                                                       int32_t orientation);
/* The capture constraints: the largest size and shortest interval wanted,
 * and the picture's aspect ratio. */
ZELKA_EXPORT bool ZelkaLocalCameraSetMaxConstraintNative(const JexSharedVoidPtr* camera,
                                                         uint32_t maxWidth, uint32_t maxHeight,
                                                         int64_t frameInterval);
ZELKA_EXPORT bool ZelkaLocalCameraSetAspectRatioConstraintNative(const JexSharedVoidPtr* camera,
                                                                 uint32_t width, uint32_t height);
ZELKA_EXPORT bool ZelkaLocalCameraSetFramerateTradeOffProfileNative(
    const JexSharedVoidPtr* camera, ZelkaLocalCameraTradeOffProfile profile);
ZELKA_EXPORT bool ZelkaLocalCameraSetResolutionTradeOffProfileNative(
    const JexSharedVoidPtr* camera, ZelkaLocalCameraTradeOffProfile profile);
ZELKA_EXPORT ZelkaLocalCameraTradeOffProfile
ZelkaLocalCameraGetFramerateTradeOffProfileNative(const JexSharedVoidPtr* camera);
ZELKA_EXPORT ZelkaLocalCameraTradeOffProfile
ZelkaLocalCameraGetResolutionTradeOffProfileNative(const JexSharedVoidPtr* camera);
/* The camera's capture capabilities, appended to a vector from
 * ZelkaLocalCameraVectorZelkaVideoCapabilityAllocateNative; read them
 * with ...GetcapabilitiesArrayNative (free the array with
 * ...FreecapabilitiesArrayNative). */
ZELKA_EXPORT ZELKA_VECTOR(ZelkaVideoCapability) *
    ZelkaLocalCameraVectorZelkaVideoCapabilityAllocateNative(void);
ZELKA_EXPORT void ZelkaLocalCameraVectorZelkaVideoCapabilityDeallocateNative(
    ZELKA_VECTOR(ZelkaVideoCapability) * vector);
ZELKA_EXPORT bool ZelkaLocalCameraGetVideoCapabilitiesNative(
    const JexSharedVoidPtr* camera, ZELKA_VECTOR(ZelkaVideoCapability) * capabilities);
ZELKA_EXPORT const ZelkaVideoCapability** ZelkaLocalCameraGetVideoCapabilitiesGetcapabilitiesArrayNative(
    const ZELKA_VECTOR(ZelkaVideoCapability) * capabilities, JexSizeT* count);
ZELKA_EXPORT void ZelkaLocalCameraGetVideoCapabilitiesFreecapabilitiesArrayNative(
    const ZelkaVideoCapability** array, int32_t count);
/* Pan, tilt and zoom: by the camera's motors, or by moving a crop window
 * once digital control is on. Steps and directions as in
 * ZelkaCameraControlDirection; timeout in nanoseconds (0: until stopped).
 * ZelkaLocalCameraSetControlDigitalNative answers the previous state. */
ZELKA_EXPORT bool ZelkaLocalCameraControlPTZNative(const JexSharedVoidPtr* camera, int32_t pan,
                                                   int32_t tilt, int32_t zoom);
ZELKA_EXPORT bool ZelkaLocalCameraControlPTZStartNative(const JexSharedVoidPtr* camera,
                                                        int32_t direction, int64_t timeout);
ZELKA_EXPORT bool ZelkaLocalCameraControlPTZStopNative(const JexSharedVoidPtr* camera);
ZELKA_EXPORT bool ZelkaLocalCameraSetNudgeTimesNative(const JexSharedVoidPtr* camera,
                                                      int64_t pan, int64_t tilt, int64_t zoom);
ZELKA_EXPORT bool ZelkaLocalCameraSetControlDigitalNative(const JexSharedVoidPtr* camera, bool on);
ZELKA_EXPORT bool ZelkaLocalCameraIsControlDigitalNative(const JexSharedVoidPtr* camera);
ZELKA_EXPORT bool ZelkaLocalCameraAllowRemoteCameraControlNative(const JexSharedVoidPtr* camera,
                                                                 bool allow);
ZELKA_EXPORT bool ZelkaLocalCameraShowCameraControlNative(const JexSharedVoidPtr* camera,
                                                          bool show);
/* What the camera offers the conference: size bounds, the longest and the
 * shortest frame interval, the aspect pair (a, b) and the temporal-spatial
 * trade-off c (passed to the resource manager as given); a capability list
 * (an empty vector keeps the camera's own); or both at once. Fill the
 * vector with ...SetcapabilitiesArrayNative, read it back with
 * ...GetcapabilitiesArrayNative. */
ZELKA_EXPORT bool ZelkaLocalCameraSetBoundsConstraintNative(
    const JexSharedVoidPtr* camera, uint32_t minWidth, uint32_t minHeight, uint32_t maxWidth,
    uint32_t maxHeight, int64_t longestFrameInterval, int64_t shortestFrameInterval, uint32_t a,
    uint32_t b, uint32_t c);
ZELKA_EXPORT bool ZelkaLocalCameraSetCapabilitiesConstraintNative(
    const JexSharedVoidPtr* camera, const ZELKA_VECTOR(ZelkaVideoCapability) * capabilities,
    uint32_t c);
ZELKA_EXPORT bool ZelkaLocalCameraSetConstraintsNative(
    const JexSharedVoidPtr* camera, uint32_t minWidth, uint32_t minHeight, uint32_t maxWidth,
    uint32_t maxHeight, int64_t longestFrameInterval, int64_t shortestFrameInterval, uint32_t a,
    uint32_t b, uint32_t c, const ZELKA_VECTOR(ZelkaVideoCapability) * capabilities);
/* Appends copies of count records to the vector; false when one cannot be
 * copied (the records before it stay). */
ZELKA_EXPORT bool ZelkaLocalCameraSetCapabilitiesConstraintSetcapabilitiesArrayNative(
    ZELKA_VECTOR(ZelkaVideoCapability) * capabilities, const ZelkaVideoCapability** array,
    int32_t count);
ZELKA_EXPORT const ZelkaVideoCapability**
ZelkaLocalCameraSetCapabilitiesConstraintGetcapabilitiesArrayNative(
    const ZELKA_VECTOR(ZelkaVideoCapability) * capabilities, JexSizeT* count);
ZELKA_EXPORT void ZelkaLocalCameraSetCapabilitiesConstraintFreecapabilitiesArrayNative(
    const ZelkaVideoCapability** array, int32_t count);
ZELKA_EXPORT bool ZelkaLocalCameraSetConstraintsSetcapabilitiesArrayNative(
    ZELKA_VECTOR(ZelkaVideoCapability) * capabilities, const ZelkaVideoCapability** array,
    int32_t count);
ZELKA_EXPORT const ZelkaVideoCapability** ZelkaLocalCameraSetConstraintsGetcapabilitiesArrayNative(
    const ZELKA_VECTOR(ZelkaVideoCapability) * capabilities, JexSizeT* count);
ZELKA_EXPORT void ZelkaLocalCameraSetConstraintsFreecapabilitiesArrayNative(
    const ZelkaVideoCapability** array, int32_t count);
/* The camera's place and frame interval (ns) in one of its local
 * renderers; false when the camera is not shown there. */
ZELKA_EXPORT bool ZelkaLocalCameraSetPositionInLocalRendererNative(
    const JexSharedVoidPtr* camera, const JexSharedVoidPtr* renderer, int32_t x, int32_t y,
    uint32_t width, uint32_t height, int64_t frameInterval);

/* ---- Local microphone ------------------------------------------------------
 * Speakers are the application's local speakers (loopback) and the room's
 * remote speaker (sending). Volume in percent (0-100), boost in dB; signal
 * type 0 processed, 1 unprocessed; voice processing mode 0 or 1 built-in,
 * 2 the platform's own (not offered here: false). */
ZELKA_EXPORT JexSharedVoidPtr* ZelkaLocalMicrophoneConstructCopyNative(
    const JexSharedVoidPtr* microphone);
ZELKA_EXPORT void ZelkaLocalMicrophoneDestructNative(JexSharedVoidPtr* microphone);
ZELKA_EXPORT const char* ZelkaLocalMicrophoneGetIdNative(const JexSharedVoidPtr* microphone);
ZELKA_EXPORT const char* ZelkaLocalMicrophoneGetNameNative(const JexSharedVoidPtr* microphone);
ZELKA_EXPORT const char* ZelkaLocalMicrophoneGetTypeNative(const JexSharedVoidPtr* microphone);
ZELKA_EXPORT void* ZelkaLocalMicrophoneGetUserDataNative(const JexSharedVoidPtr* microphone);
ZELKA_EXPORT void ZelkaLocalMicrophoneSetUserDataNative(JexSharedVoidPtr* microphone,
                                                        void* userData);
ZELKA_EXPORT bool ZelkaLocalMicrophoneAddToLocalSpeakerNative(const JexSharedVoidPtr* microphone,
                                                              const JexSharedVoidPtr* speaker);
ZELKA_EXPORT bool ZelkaLocalMicrophoneRemoveFromLocalSpeakerNative(
    const JexSharedVoidPtr* microphone, const JexSharedVoidPtr* speaker);
ZELKA_EXPORT bool ZelkaLocalMicrophoneAddToRemoteSpeakerNative(const JexSharedVoidPtr* microphone,
                                                               const JexSharedVoidPtr* speaker);
ZELKA_EXPORT bool ZelkaLocalMicrophoneRemoveFromRemoteSpeakerNative(
    const JexSharedVoidPtr* microphone, const JexSharedVoidPtr* speaker);
ZELKA_EXPORT bool ZelkaLocalMicrophonePauseNative(const JexSharedVoidPtr* microphone);
ZELKA_EXPORT bool ZelkaLocalMicrophoneResumeNative(const JexSharedVoidPtr* microphone);
ZELKA_EXPORT bool ZelkaLocalMicrophoneIsPausedNative(const JexSharedVoidPtr* microphone);
ZELKA_EXPORT bool ZelkaLocalMicrophoneRestartNative(const JexSharedVoidPtr* microphone);
ZELKA_EXPORT void ZelkaLocalMicrophoneSetVolumeNative(const JexSharedVoidPtr* microphone,
                                                      int32_t volume);
ZELKA_EXPORT int32_t ZelkaLocalMicrophoneGetVolumeNative(const JexSharedVoidPtr* microphone);
ZELKA_EXPORT bool ZelkaLocalMicrophoneSetBoostNative(const JexSharedVoidPtr* microphone,
                                                     float boost);
ZELKA_EXPORT float ZelkaLocalMicrophoneGetBoostNative(const JexSharedVoidPtr* microphone);
ZELKA_EXPORT bool ZelkaLocalMicrophoneSetAutoGainNative(const JexSharedVoidPtr* microphone,
                                                        bool on);
ZELKA_EXPORT bool ZelkaLocalMicrophoneGetAutoGainNative(const JexSharedVoidPtr* microphone);
ZELKA_EXPORT bool ZelkaLocalMicrophoneSetVoiceProcessingNative(const JexSharedVoidPtr* microphone,
                                                               bool on, int32_t mode);
ZELKA_EXPORT bool ZelkaLocalMicrophoneGetVoiceProcessingNative(const JexSharedVoidPtr* microphone);
ZELKA_EXPORT bool ZelkaLocalMicrophoneSetSignalTypeNative(const JexSharedVoidPtr* microphone,
                                                          int32_t type);
ZELKA_EXPORT int32_t ZelkaLocalMicrophoneGetSignalTypeNative(const JexSharedVoidPtr* microphone);
ZELKA_EXPORT void ZelkaLocalMicrophonePlayToneNative(const JexSharedVoidPtr* microphone,
                                                     char tone);
/* Echo cancellation against a local speaker (null with on false: none). */
ZELKA_EXPORT bool ZelkaLocalMicrophoneSetEchoCancellationNative(const JexSharedVoidPtr* microphone,
                                                                const JexSharedVoidPtr* speaker,
                                                                bool on);
ZELKA_EXPORT bool ZelkaLocalMicrophoneGetEchoCancellationNative(
    const JexSharedVoidPtr* microphone);
/* Debug recordings of the capture into folder (created when missing; only
 * file-name characters of each component are kept), and the audio debug
 * window of the microphone and its paired speaker. */
ZELKA_EXPORT bool ZelkaLocalMicrophoneEnableDebugRecordingNative(
    const JexSharedVoidPtr* microphone, const char* folder);
ZELKA_EXPORT bool ZelkaLocalMicrophoneDisableDebugRecordingNative(
    const JexSharedVoidPtr* microphone);
ZELKA_EXPORT bool ZelkaLocalMicrophoneIsDebugRecordingEnabledNative(
    const JexSharedVoidPtr* microphone);
ZELKA_EXPORT void ZelkaLocalMicrophoneShowDebugDialogNative(const JexSharedVoidPtr* microphone);
ZELKA_EXPORT void ZelkaLocalMicrophoneHideDebugDialogNative(const JexSharedVoidPtr* microphone);

/* ---- Local monitor ---------------------------------------------------------
 * One screen as a content share. Intervals in nanoseconds. The callbacks
 * run on the endpoint's executor (the capability query on the caller's
 * thread); texts they are given are valid only during the call. */
#define ZELKA_LOCALMONITORSTATE_Success 0
#define ZELKA_LOCALMONITORSTATE_MiscError 2
typedef void (*ZelkaLocalMonitorOnCapabilities)(const JexSharedVoidPtr* monitor, uint32_t width,
                                                uint32_t height, int64_t frameInterval);
/* videoFrame: the preview as "data:image/bmp;base64,..." (empty on
 * failure); result ZELKA_LOCALMONITORSTATE_Success or _MiscError. */
typedef void (*ZelkaLocalMonitorOnPreviewDataUriCompleteNative)(const JexSharedVoidPtr* monitor,
                                                                const char* videoFrame,
                                                                int32_t result);
ZELKA_EXPORT JexSharedVoidPtr* ZelkaLocalMonitorConstructCopyNative(
    const JexSharedVoidPtr* monitor);
ZELKA_EXPORT void ZelkaLocalMonitorDestructNative(JexSharedVoidPtr* monitor);
ZELKA_EXPORT const char* ZelkaLocalMonitorGetIdNative(const JexSharedVoidPtr* monitor);
ZELKA_EXPORT const char* ZelkaLocalMonitorGetNameNative(const JexSharedVoidPtr* monitor);
ZELKA_EXPORT bool ZelkaLocalMonitorIsPrimaryNative(const JexSharedVoidPtr* monitor);
ZELKA_EXPORT void* ZelkaLocalMonitorGetUserDataNative(const JexSharedVoidPtr* monitor);
ZELKA_EXPORT void ZelkaLocalMonitorSetUserDataNative(const JexSharedVoidPtr* monitor,
                                                     void* userData);
ZELKA_EXPORT bool ZelkaLocalMonitorAddToLocalRendererNative(const JexSharedVoidPtr* monitor,
                                                            const JexSharedVoidPtr* renderer);
ZELKA_EXPORT bool ZelkaLocalMonitorRemoveFromLocalRendererNative(const JexSharedVoidPtr* monitor,
                                                                 const JexSharedVoidPtr* renderer);
ZELKA_EXPORT bool ZelkaLocalMonitorAddToRemoteRendererNative(const JexSharedVoidPtr* monitor,
                                                             const JexSharedVoidPtr* renderer);
ZELKA_EXPORT bool ZelkaLocalMonitorRemoveFromRemoteRendererNative(
    const JexSharedVoidPtr* monitor, const JexSharedVoidPtr* renderer);
ZELKA_EXPORT bool ZelkaLocalMonitorSetPositionInLocalRendererNative(
    const JexSharedVoidPtr* monitor, const JexSharedVoidPtr* renderer, int32_t x, int32_t y,
    uint32_t width, uint32_t height, int64_t frameInterval);
/* 0 returns to the automatic interval. */
ZELKA_EXPORT bool ZelkaLocalMonitorSetCaptureIntervalNative(const JexSharedVoidPtr* monitor,
                                                            int64_t frameInterval);
ZELKA_EXPORT bool ZelkaLocalMonitorSetMaxConstraintsNative(const JexSharedVoidPtr* monitor,
                                                           uint32_t width, uint32_t height,
                                                           int64_t frameInterval);
ZELKA_EXPORT bool ZelkaLocalMonitorSetMinFrameIntervalNative(const JexSharedVoidPtr* monitor,
                                                             int64_t frameInterval);
ZELKA_EXPORT bool ZelkaLocalMonitorClearConstraintsNative(const JexSharedVoidPtr* monitor);
/* Older forms of the maximum (interval b and the first width and height
 * become it). */
ZELKA_EXPORT bool ZelkaLocalMonitorSetBoundsConstraintsNative(const JexSharedVoidPtr* monitor,
                                                              int64_t a, int64_t b, uint32_t w1,
                                                              uint32_t w2, uint32_t h1,
                                                              uint32_t h2);
ZELKA_EXPORT bool ZelkaLocalMonitorSetDiscreteConstraintsNative(const JexSharedVoidPtr* monitor,
                                                                int64_t a, int64_t b,
                                                                uint32_t width, uint32_t height);
ZELKA_EXPORT bool ZelkaLocalMonitorSetFrameIntervalNative(const JexSharedVoidPtr* monitor,
                                                          int64_t frameInterval);
ZELKA_EXPORT bool ZelkaLocalMonitorSetLowLatencyProfileNative(const JexSharedVoidPtr* monitor,
                                                              bool enable);
/* Calls onCapabilities once with the size and interval the monitor sends. */
ZELKA_EXPORT bool ZelkaLocalMonitoreGetCapabilitiesNative(
    const JexSharedVoidPtr* monitor, ZelkaLocalMonitorOnCapabilities onCapabilities);
/* The preview as a data URI written into dataUri (length bytes): 0 when
 * the whole text with its terminating NUL was written, 2 otherwise (a
 * buffer too small receives nothing). */
ZELKA_EXPORT int32_t ZelkaLocalMonitorGetPreviewFrameDataUriNative(
    const JexSharedVoidPtr* monitor, JexSizeT maxWidth, JexSizeT maxHeight, char* dataUri,
    JexSizeT length);
ZELKA_EXPORT bool ZelkaLocalMonitorGetPreviewFrameDataUriAsyncNative(
    const JexSharedVoidPtr* monitor, JexSizeT maxWidth, JexSizeT maxHeight,
    ZelkaLocalMonitorOnPreviewDataUriCompleteNative onComplete);

/* ---- Local window share ----------------------------------------------------
 * One application window as a content share. Window states: 0 visible, 1
 * not visible, 2 minimised, 3 closed. Previews answer 0, or 2 minimised, 3
 * closed, 4 failure. Callbacks run on the endpoint's executor (the
 * capability query on the caller's thread); their texts are valid only
 * during the call. */
typedef void (*ZelkaLocalWindowShareOnCapabilitiesNative)(const JexSharedVoidPtr* windowShare,
                                                          uint32_t width, uint32_t height,
                                                          int64_t frameInterval);
typedef void (*ZelkaLocalWindowShareOnPreviewDataUriCompleteNative)(
    const JexSharedVoidPtr* windowShare, const char* videoFrame, int32_t result);
/* icon: the application's icon as "data:image/bmp;base64,..." (empty when
 * none is smaller than the size asked). */
typedef void (*ZelkaLocalWindowShareOnApplicationIconDataUriCompleteNative)(
    const JexSharedVoidPtr* windowShare, const char* icon);
ZELKA_EXPORT JexSharedVoidPtr* ZelkaLocalWindowShareConstructCopyNative(
    const JexSharedVoidPtr* windowShare);
ZELKA_EXPORT void ZelkaLocalWindowShareDestructNative(JexSharedVoidPtr* windowShare);
ZELKA_EXPORT const char* ZelkaLocalWindowShareGetIdNative(const JexSharedVoidPtr* windowShare);
ZELKA_EXPORT const char* ZelkaLocalWindowShareGetNameNative(const JexSharedVoidPtr* windowShare);
ZELKA_EXPORT const char* ZelkaLocalWindowShareGetUpdatedNameNative(
    const JexSharedVoidPtr* windowShare);
ZELKA_EXPORT bool ZelkaLocalWindowShareIsNameSetNative(const JexSharedVoidPtr* windowShare);
ZELKA_EXPORT const char* ZelkaLocalWindowShareGetApplicationNameNative(
    const JexSharedVoidPtr* windowShare);
ZELKA_EXPORT bool ZelkaLocalWindowShareIsApplicationNameSetNative(
    const JexSharedVoidPtr* windowShare);
ZELKA_EXPORT const char* ZelkaLocalWindowShareGetProcessNameNative(
    const JexSharedVoidPtr* windowShare);
ZELKA_EXPORT uint32_t ZelkaLocalWindowShareGetProcessIdNative(const JexSharedVoidPtr* windowShare);
ZELKA_EXPORT int32_t ZelkaLocalWindowShareGetWindowStateNative(
    const JexSharedVoidPtr* windowShare);
ZELKA_EXPORT const char* ZelkaLocalWindowShareGetPreviewLabelNative(
    const JexSharedVoidPtr* windowShare);
ZELKA_EXPORT bool ZelkaLocalWindowShareSetPreviewLabelNative(const JexSharedVoidPtr* windowShare,
                                                             const char* label);
ZELKA_EXPORT void* ZelkaLocalWindowShareGetUserDataNative(const JexSharedVoidPtr* windowShare);
ZELKA_EXPORT void ZelkaLocalWindowShareSetUserDataNative(const JexSharedVoidPtr* windowShare,
                                                         void* userData);
ZELKA_EXPORT bool ZelkaLocalWindowShareAddToLocalRendererNative(
    const JexSharedVoidPtr* windowShare, const JexSharedVoidPtr* renderer);
ZELKA_EXPORT bool ZelkaLocalWindowShareRemoveFromLocalRendererNative(
    const JexSharedVoidPtr* windowShare, const JexSharedVoidPtr* renderer);
ZELKA_EXPORT bool ZelkaLocalWindowShareAddToRemoteRendererNative(
    const JexSharedVoidPtr* windowShare, const JexSharedVoidPtr* renderer);
ZELKA_EXPORT bool ZelkaLocalWindowShareRemoveFromRemoteRendererNative(
    const JexSharedVoidPtr* windowShare, const JexSharedVoidPtr* renderer);
ZELKA_EXPORT bool ZelkaLocalWindowShareSetPositionInLocalRendererNative(
    const JexSharedVoidPtr* windowShare, const JexSharedVoidPtr* renderer, int32_t x, int32_t y,
    uint32_t width, uint32_t height, int64_t frameInterval);
/* 0 is taken as 30 frames a second, the fastest a share captures. */
ZELKA_EXPORT bool ZelkaLocalWindowShareSetCaptureIntervalNative(
    const JexSharedVoidPtr* windowShare, int64_t frameInterval);
ZELKA_EXPORT bool ZelkaLocalWindowShareSetCapabilityNative(const JexSharedVoidPtr* windowShare,
                                                           int64_t frameInterval,
                                                           bool showCursor,
                                                           bool redactOccludedAreas);
ZELKA_EXPORT bool ZelkaLocalWindowShareSetCursorVisibilityNative(
    const JexSharedVoidPtr* windowShare, bool visible);
ZELKA_EXPORT bool ZelkaLocalWindowShareSetRedactOccludedAreasNative(
    const JexSharedVoidPtr* windowShare, bool redact);
ZELKA_EXPORT bool ZelkaLocalWindowShareSetMaxConstraintsNative(const JexSharedVoidPtr* windowShare,
                                                               uint32_t width, uint32_t height,
                                                               int64_t frameInterval);
ZELKA_EXPORT bool ZelkaLocalWindowShareSetMinFrameIntervalNative(
    const JexSharedVoidPtr* windowShare, int64_t frameInterval);
ZELKA_EXPORT bool ZelkaLocalWindowShareClearConstraintsNative(const JexSharedVoidPtr* windowShare);
ZELKA_EXPORT bool ZelkaLocalWindowShareSetBoundsConstraintsNative(
    const JexSharedVoidPtr* windowShare, int64_t a, int64_t b, uint32_t w1, uint32_t w2,
    uint32_t h1);
ZELKA_EXPORT bool ZelkaLocalWindowShareSetDiscreteConstraintsNative(
    const JexSharedVoidPtr* windowShare, int64_t a, int64_t b, uint32_t width, uint32_t height);
ZELKA_EXPORT bool ZelkaLocalWindowShareSetFrameIntervalNative(const JexSharedVoidPtr* windowShare,
                                                              int64_t frameInterval);
ZELKA_EXPORT bool ZelkaLocalWindowShareSetLowLatencyProfileNative(
    const JexSharedVoidPtr* windowShare, bool enable);
ZELKA_EXPORT bool ZelkaLocalWindowShareSetScaleFactorNative(const JexSharedVoidPtr* windowShare,
                                                            float factor);
ZELKA_EXPORT bool ZelkaLocalWindowShareGetCapabilitiesNative(
    const JexSharedVoidPtr* windowShare, ZelkaLocalWindowShareOnCapabilitiesNative onCapabilities);
ZELKA_EXPORT bool ZelkaLocalWindowShareGetPreviewFrameDataUriAsyncNative(
    const JexSharedVoidPtr* windowShare, JexSizeT maxWidth, JexSizeT maxHeight,
    ZelkaLocalWindowShareOnPreviewDataUriCompleteNative onComplete);
ZELKA_EXPORT bool ZelkaLocalWindowShareGetApplicationIconFrameDataUriAsyncNative(
    const JexSharedVoidPtr* windowShare, JexSizeT maxWidth, JexSizeT maxHeight,
    ZelkaLocalWindowShareOnApplicationIconDataUriCompleteNative onComplete);

ZELKA_EXTERN_C_END

#endif
