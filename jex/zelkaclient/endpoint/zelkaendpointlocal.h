// The local device families of the endpoint: cameras, microphones,
// monitors, window shares and speakers.
//
// Model. Detection belongs to the device module, which registers its
// operations here (ZelkaEndpointSetDetectionOps): start and stop a kind's
// detection and walk the kind's known devices. Registering a family starts
// its detection (the camera, monitor and window-share families are refused
// when it does not run afterwards, the speaker family unless both speaker
// and microphone detection run; the microphone family is stored whatever
// they return), stores the callbacks and replays Added, Selected for the
// selected device and StateUpdated with the last state for every known
// device. Unregistering stops the detection and clears the family (from a
// callback on the thread that reports the kind, the family at once and the
// detection right after, on a clean-up thread: zelkaendpointdevices.h). Local
// devices report their own changes through ZelkaEndpointOnLocalDeviceEvent,
// which relays them to the family of their kind on the reporting thread.
#ifndef JEX_ZELKACLIENT_ENDPOINT_ZELKAENDPOINTLOCAL_H
#define JEX_ZELKACLIENT_ENDPOINT_ZELKAENDPOINTLOCAL_H

#include "jex/os/jexsharedptr.h"
#include "jex/zelkaclient/core/zelkalisteners.h"
#include "jex/zelkaclient/devices/zelkadeviceendpoint.h"

struct ZelkaEndpoint;

// The kinds, as local devices report them.
enum ZelkaEndpointLocalKind {
  ZELKA_ENDPOINTLOCAL_Camera = 0,
  ZELKA_ENDPOINTLOCAL_Microphone,
  ZELKA_ENDPOINTLOCAL_Monitor,
  ZELKA_ENDPOINTLOCAL_WindowShare,
  ZELKA_ENDPOINTLOCAL_Speaker,
  ZELKA_ENDPOINTLOCAL_COUNT
};

typedef void (*ZelkaEndpointOnLocalDevice)(const JexSharedVoidPtr* endpoint,
                                           const JexSharedVoidPtr* device);
typedef void (*ZelkaEndpointOnLocalDeviceState)(const JexSharedVoidPtr* endpoint,
                                                const JexSharedVoidPtr* device, int32_t state);
// onSelected gets a null device when none is selected.
struct ZelkaEndpointLocalCallbacks {
  ZelkaEndpointOnLocalDevice onAdded;
  ZelkaEndpointOnLocalDevice onRemoved;
  ZelkaEndpointOnLocalDevice onSelected;
  ZelkaEndpointOnLocalDeviceState onStateUpdated;
};

// What the device module offers. visit gets each known device of a kind in
// list order, whether it is selected, and its last state (-1 when none).
typedef void (*ZelkaEndpointLocalVisit)(const JexSharedVoidPtr* device, bool selected,
                                        int32_t state, void* context);
struct ZelkaEndpointDetectionOps {
  bool (*start)(ZelkaEndpoint* endpoint, int32_t kind);  // true when it runs afterwards
  void (*stop)(ZelkaEndpoint* endpoint, int32_t kind);
  void (*forEach)(ZelkaEndpoint* endpoint, int32_t kind, ZelkaEndpointLocalVisit visit,
                  void* context);
};
// Null (the default): no detection can start.
void ZelkaEndpointSetDetectionOps(const ZelkaEndpointDetectionOps* ops);

struct ZelkaEndpointLocalDevices {
  ZelkaListenerFamily<ZelkaEndpointLocalCallbacks> families[ZELKA_ENDPOINTLOCAL_COUNT];
};

bool ZelkaEndpointLocalDevicesBuild(ZelkaEndpoint* endpoint);
void ZelkaEndpointLocalDevicesUndo(ZelkaEndpoint* endpoint);

// False (WARNING) when the kind's detection does not run (above).
bool ZelkaEndpointRegisterLocalDeviceListener_(ZelkaEndpoint* endpoint, int32_t kind,
                                               const ZelkaEndpointLocalCallbacks* callbacks);
bool ZelkaEndpointUnregisterLocalDeviceListener_(ZelkaEndpoint* endpoint, int32_t kind);

// A local device's own change (Added, Removed, or a state); nothing happens
// once the device is gone, and other kinds are ignored.
void ZelkaEndpointOnLocalDeviceEvent(ZelkaEndpoint* endpoint, const JexWeakVoidPtr* device,
                                     int32_t kind, int32_t state);
// A selection change of a kind (device null for none).
void ZelkaEndpointRaiseLocalDeviceSelected_(ZelkaEndpoint* endpoint, int32_t kind,
                                            const JexSharedVoidPtr* device);

// The families by name.
bool ZelkaEndpointRegisterLocalCameraEventListener(ZelkaEndpoint* endpoint,
                                                   const ZelkaEndpointLocalCallbacks* callbacks);
bool ZelkaEndpointUnregisterLocalCameraEventListener(ZelkaEndpoint* endpoint);
bool ZelkaEndpointRegisterLocalMicrophoneEventListener(
    ZelkaEndpoint* endpoint, const ZelkaEndpointLocalCallbacks* callbacks);
bool ZelkaEndpointUnregisterLocalMicrophoneEventListener(ZelkaEndpoint* endpoint);
bool ZelkaEndpointRegisterLocalMonitorEventListener(ZelkaEndpoint* endpoint,
                                                    const ZelkaEndpointLocalCallbacks* callbacks);
bool ZelkaEndpointUnregisterLocalMonitorEventListener(ZelkaEndpoint* endpoint);
bool ZelkaEndpointRegisterLocalWindowShareEventListener(
    ZelkaEndpoint* endpoint, const ZelkaEndpointLocalCallbacks* callbacks);
bool ZelkaEndpointUnregisterLocalWindowShareEventListener(ZelkaEndpoint* endpoint);
bool ZelkaEndpointRegisterLocalSpeakerEventListener(ZelkaEndpoint* endpoint,
                                                    const ZelkaEndpointLocalCallbacks* callbacks);
bool ZelkaEndpointUnregisterLocalSpeakerEventListener(ZelkaEndpoint* endpoint);

#endif
