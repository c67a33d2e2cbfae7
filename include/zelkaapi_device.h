/* Devices as the application holds them when the kind does not matter: the
 * one device handle over every local, remote and virtual device, its type
 * and the states the device events report. Included by ZelkaClient.h;
 * compiles as C99 and as C++.
 *
 * A device handle comes from the library (device events, renderer streams,
 * participants' sources); the application copies it with
 * ZelkaDeviceConstructCopyNative and gives each copy back with
 * ZelkaDeviceDestructNative. A handle keeps the device object behind it
 * alive. The exports may be called on any thread; a null handle is refused
 * with a logged reason. */
#ifndef ZELKA_ZELKAAPI_DEVICE_H
#define ZELKA_ZELKAAPI_DEVICE_H

#include "zelkaexport.h"

/* The kind of device behind a handle; ZelkaDeviceTypeToString gives the
 * texts the constants are named after. */
typedef enum ZelkaDeviceType {
  ZELKA_DEVICETYPE_LocalCamera = 0,
  ZELKA_DEVICETYPE_LocalMicrophone = 1,
  ZELKA_DEVICETYPE_LocalMonitor = 2,
  ZELKA_DEVICETYPE_LocalWindowShare = 3,
  ZELKA_DEVICETYPE_LocalSpeaker = 4,
  ZELKA_DEVICETYPE_LocalRenderer = 5,
  ZELKA_DEVICETYPE_RemoteCamera = 6,
  ZELKA_DEVICETYPE_RemoteMicrophone = 7,
  ZELKA_DEVICETYPE_RemoteWindowShare = 8,
  ZELKA_DEVICETYPE_RemoteSpeaker = 9,
  ZELKA_DEVICETYPE_RemoteRenderer = 10,
  ZELKA_DEVICETYPE_VirtualVideoSource = 11,
  ZELKA_DEVICETYPE_VirtualAudioSource = 12
} ZelkaDeviceType;

/* What a device event reports; ZelkaDeviceStateToString gives the texts. */
typedef enum ZelkaDeviceState {
  ZELKA_DEVICESTATE_Added = 0,
  ZELKA_DEVICESTATE_Removed = 1,
  ZELKA_DEVICESTATE_Started = 2,
  ZELKA_DEVICESTATE_Stopped = 3,
  ZELKA_DEVICESTATE_Suspended = 4,
  ZELKA_DEVICESTATE_Unsuspended = 5,
  ZELKA_DEVICESTATE_InUse = 6,
  ZELKA_DEVICESTATE_Available = 7,
  ZELKA_DEVICESTATE_Paused = 8,
  ZELKA_DEVICESTATE_Resumed = 9,
  ZELKA_DEVICESTATE_ControlledByRemoteEntity = 10,
  ZELKA_DEVICESTATE_NotControlledByRemoteEntity = 11,
  ZELKA_DEVICESTATE_Controllable = 12,
  ZELKA_DEVICESTATE_NotControllable = 13,
  ZELKA_DEVICESTATE_DefaultChanged = 14,
  ZELKA_DEVICESTATE_ConfigureSuccess = 15,
  ZELKA_DEVICESTATE_ConfigureError = 16,
  ZELKA_DEVICESTATE_ConfigurationChanged = 17,
  ZELKA_DEVICESTATE_Error = 18,
  ZELKA_DEVICESTATE_UnableGetDeviceData = 19,
  ZELKA_DEVICESTATE_UnexpectedEvent = 20
} ZelkaDeviceState;

/* Directions of far-end camera moves (pan, tilt, zoom). */
typedef enum ZelkaCameraControlDirection {
  ZELKA_CAMERACONTROLDIRECTION_PanLeft = 0,
  ZELKA_CAMERACONTROLDIRECTION_PanRight = 1,
  ZELKA_CAMERACONTROLDIRECTION_TiltUp = 2,
  ZELKA_CAMERACONTROLDIRECTION_TiltDown = 3,
  ZELKA_CAMERACONTROLDIRECTION_ZoomIn = 4,
  ZELKA_CAMERACONTROLDIRECTION_ZoomOut = 5,
  ZELKA_CAMERACONTROLDIRECTION_Invalid = 6
} ZelkaCameraControlDirection;

/* What a local speaker plays, as the playback device classes its streams. */
typedef enum ZelkaLocalSpeakerStreamType {
  ZELKA_LOCALSPEAKERSTREAMTYPE_Voice = 0,
  ZELKA_LOCALSPEAKERSTREAMTYPE_System = 1,
  ZELKA_LOCALSPEAKERSTREAMTYPE_Ring = 2,
  ZELKA_LOCALSPEAKERSTREAMTYPE_Media = 3,
  ZELKA_LOCALSPEAKERSTREAMTYPE_Alarm = 4,
  ZELKA_LOCALSPEAKERSTREAMTYPE_Notification = 5
} ZelkaLocalSpeakerStreamType;

/* Called once, on whichever thread drops the last reference to a frame's
 * pixels, when a frame built over the application's buffer no longer needs
 * it: data and size are the buffer as given, releaseData the word given with
 * the callback. */
typedef void (*ZelkaVideoFrameReleaseCallback)(void* data, JexSizeT size, void* releaseData);

ZELKA_EXTERN_C_BEGIN

/* The texts of the two enumerations; "Unknown" for any other value. */
ZELKA_EXPORT const char* ZelkaDeviceTypeToStringNative(int32_t type);
ZELKA_EXPORT const char* ZelkaDeviceStateToStringNative(int32_t state);

/* A further handle to the same device; null on failure. */
ZELKA_EXPORT JexSharedVoidPtr* ZelkaDeviceConstructCopyNative(const JexSharedVoidPtr* device);
ZELKA_EXPORT void ZelkaDeviceDestructNative(JexSharedVoidPtr* device);
/* The device's id and name; "" when it has none. The text stays valid
 * while the handle lives. */
ZELKA_EXPORT const char* ZelkaDeviceGetIdNative(const JexSharedVoidPtr* device);
ZELKA_EXPORT const char* ZelkaDeviceGetNameNative(const JexSharedVoidPtr* device);
/* A ZelkaDeviceType value. */
ZELKA_EXPORT int32_t ZelkaDeviceGetTypeNative(const JexSharedVoidPtr* device);
/* True when both handles stand for the same device object. */
ZELKA_EXPORT bool ZelkaDeviceDerivedEqualNative(const JexSharedVoidPtr* device,
                                                const JexSharedVoidPtr* other);
/* The application's word kept with this device handle; null until set. */
ZELKA_EXPORT void* ZelkaDeviceGetUserDataNative(const JexSharedVoidPtr* device);
ZELKA_EXPORT void ZelkaDeviceSetUserDataNative(JexSharedVoidPtr* device, void* userData);

ZELKA_EXTERN_C_END

#endif
