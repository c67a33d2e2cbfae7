// The endpoint's functions that the devices call through
// ZelkaDeviceEndpointOps (devices/zelkadeviceendpoint.h), which the endpoint
// fills with them (zelkaendpoint.cpp).
#ifndef JEX_ZELKACLIENT_ENDPOINT_ZELKAENDPOINTDEVICECALLS_H
#define JEX_ZELKACLIENT_ENDPOINT_ZELKAENDPOINTDEVICECALLS_H

#include "jex/zelkaclient/devices/zelkadeviceendpoint.h"

// The endpoint behind a handle; null (logged under api) for a null handle or
// an object not constructed.
ZelkaEndpoint* ZelkaEndpointGet(const JexSharedVoidPtr* handle, const char* api);
// The lock that guards the endpoint's record; a device takes it around a
// change that must not run twice at once (a pairing for echo
// cancellation).
JexCriticalSection* ZelkaEndpointGetLock_(ZelkaEndpoint* endpoint);
// Queues a job with a copy of `properties` on the application-event
// executor; false when it cannot be queued, and without queuing after
// Disable unless the set holds "portalService".
bool ZelkaEndpointExecuteAsync(ZelkaEndpoint* endpoint, ZelkaExecutorFunction function,
                               const JexProperties* properties);
// True when one entry is contained in both names (byte-wise, case
// matters).
bool ZelkaEndpointIsAudioDeviceWhitelisted(ZelkaEndpoint* endpoint, const char* microphoneName,
                                           const char* speakerName);
// What a local device tells its endpoint (handle) about itself: type is
// the device's ZELKA_DEVICETYPE_ (camera, microphone, monitor, window
// share, speaker), relayed as ZelkaEndpointOnLocalDeviceEvent does; a
// device that is gone, an empty endpoint and other types are ignored.
void ZelkaEndpointNotifyDeviceState_(const JexSharedVoidPtr* endpoint,
                                     const JexWeakVoidPtr* device, int32_t type, int32_t state);
// The resource manager's factors of the profile: the default source limits
// and bit rates, and the profile's CPU settings. INFO "Use %s CPU Profile".
void ZelkaEndpointGetResourceManagerFactors_(int32_t profile, JexResourceManagerParameters* out);
// Reports a ZelkaDeviceState to the endpoint's local camera family.
void ZelkaLocalCameraNotifyStateUpdate(ZelkaLocalCamera* camera, int32_t state);
// To the endpoint (zelkalocalmicrophoneendpoint.cpp).
void ZelkaLocalMicrophoneNotifyStateUpdate(ZelkaLocalMicrophone* microphone, int32_t state);
bool ZelkaLocalMicrophonePostEnergy_(ZelkaLocalMicrophone* microphone, int32_t energy);
// Reports a ZelkaDeviceState to the endpoint's monitor family.
void ZelkaLocalMonitorNotifyStateUpdate(ZelkaLocalMonitor* monitor, int32_t state);
// Posts function with a set holding "pointer" = self (and "token" = token
// when token is not 0) on the endpoint's executor; false when the endpoint
// or self is gone or the job is refused.
bool ZelkaVirtualSourcePostOnEndpoint_(const JexWeakVoidPtr* endpoint,
                                       const JexWeakVoidPtr* self,
                                       ZelkaExecutorFunction function, JexAllocator* allocator,
                                       uint64_t token = 0);
// The endpoint's CPU trade-off profile; Medium (1) once it is gone.
int32_t ZelkaVirtualSourceEndpointProfile_(const JexWeakVoidPtr* endpoint);

#endif
