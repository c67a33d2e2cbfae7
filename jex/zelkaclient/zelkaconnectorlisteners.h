// The connector's listener families: the application's callbacks, kept in
// slots that relays read on framework threads, and the per-device
// registries of remote frame listeners.
//
// A family's slots are written and read with single atomic stores and
// loads. Each relay counts itself in the family's running count for as
// long as it may call the application; an unregistration clears the slots
// and then waits until no relay of the family runs any more (unless it is
// called from inside one of them), so that the application may free what
// its callbacks use as soon as the unregistration returns.
//
// A remote frame registry maps a device id to the application's callback
// under its own lock; the frame relay calls the application with that lock
// held, so an unregistration of the device returns only after its last
// frame was delivered. Registering a device again replaces its callback;
// when the endpoint refuses the new registration the earlier callback is
// put back.
#ifndef JEX_ZELKACLIENT_ZELKACONNECTORLISTENERS_H
#define JEX_ZELKACLIENT_ZELKACONNECTORLISTENERS_H

#include <atomic>

#include "jex/os/jexmutex.h"
#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexcontainers_gen.h"
#include "zelkaapi_connector.h"

struct ZelkaConnector;

#define ZELKA_CONNECTOR_FAMILY_SLOTS 5

struct ZelkaConnectorListenerFamily {
  std::atomic<void*> slots[ZELKA_CONNECTOR_FAMILY_SLOTS];
  std::atomic<int32_t> running;  // relays of the family that may call out now
};

struct ZelkaConnectorFrameRegistry {
  JexCriticalSection lock;
  JexUnorderedMap<JexString, JexVoidPtr> map;  // device id -> callback
};

struct ZelkaConnectorListeners {
  ZelkaConnectorListenerFamily participant;  // added, removed
  ZelkaConnectorListenerFamily bot;          // joined, removed
  ZelkaConnectorListenerFamily message;      // received
  ZelkaConnectorListenerFamily localMicrophoneEnergy;   // energy
  ZelkaConnectorListenerFamily remoteMicrophoneEnergy;  // energy
  ZelkaConnectorListenerFamily remoteCamera;       // added, removed, state updated
  ZelkaConnectorListenerFamily remoteMicrophone;   // added, removed, state updated
  ZelkaConnectorListenerFamily recorder;           // recording state changed
  // added, removed, state updated, buffer released
  ZelkaConnectorListenerFamily virtualVideoSource;
  // added, removed, state updated, selected, buffer released
  ZelkaConnectorListenerFamily virtualAudioSource;
  ZelkaConnectorFrameRegistry remoteCameraFrames;
};

// Builds the registries (16 buckets each); false (nothing left built) on
// failure. Destruct frees them.
bool ZelkaConnectorListenersConstruct(ZelkaConnectorListeners* listeners, JexAllocator* allocator);
void ZelkaConnectorListenersDestruct(ZelkaConnectorListeners* listeners);

// A relay's hold of its family: Enter counts it, Leave uncounts it.
void ZelkaConnectorFamilyEnter_(ZelkaConnectorListenerFamily* family);
void ZelkaConnectorFamilyLeave_(ZelkaConnectorListenerFamily* family);
// Clears the family's slots and waits for its running relays, unless the
// calling thread is inside one of them.
void ZelkaConnectorFamilyClear_(ZelkaConnectorListenerFamily* family);
// Clears every family without waiting (disable and destruction).
void ZelkaConnectorListenersClearAll_(ZelkaConnectorListeners* listeners);

// Registration. Refused (false) while Idle, Disabling or Dead. Room
// families are installed on the current room at once when there is one,
// else on the next room created.
bool ZelkaConnectorRegisterParticipantEventListener(ZelkaConnector* connector,
                                                    ZelkaConnectorOnParticipantEvent added,
                                                    ZelkaConnectorOnParticipantEvent removed);
bool ZelkaConnectorUnregisterParticipantEventListener(ZelkaConnector* connector);
// Both callbacks are required.
bool ZelkaConnectorRegisterBotEventListener(ZelkaConnector* connector, ZelkaConnectorOnBotEvent joined,
                                            ZelkaConnectorOnBotEvent removed);
bool ZelkaConnectorUnregisterBotEventListener(ZelkaConnector* connector);
// The room's chat messages; installed like the participant family.
bool ZelkaConnectorRegisterMessageEventListener(ZelkaConnector* connector,
                                                ZelkaConnectorOnMessageEvent received);
bool ZelkaConnectorUnregisterMessageEventListener(ZelkaConnector* connector);
// The room's recorder: installed on a room only while registered.
bool ZelkaConnectorRegisterRecorderInCallEventListener(ZelkaConnector* connector,
                                                       ZelkaConnectorOnRecorderInCall changed);
bool ZelkaConnectorUnregisterRecorderInCallEventListener(ZelkaConnector* connector);
// Endpoint families: refused (false) while Idle, Disabling or Dead; else
// the callbacks are kept and the relays registered on the endpoint, whose
// answer is the result (true while the endpoint raises none of the
// family's events).
bool ZelkaConnectorRegisterLocalMicrophoneEnergyListener(ZelkaConnector* connector,
                                                         ZelkaConnectorOnLocalMicrophoneEnergy energy);
bool ZelkaConnectorUnregisterLocalMicrophoneEnergyListener(ZelkaConnector* connector);
bool ZelkaConnectorRegisterRemoteMicrophoneEnergyListener(
    ZelkaConnector* connector, ZelkaConnectorOnRemoteMicrophoneEnergy energy);
bool ZelkaConnectorUnregisterRemoteMicrophoneEnergyListener(ZelkaConnector* connector);
bool ZelkaConnectorRegisterRemoteCameraEventListener(ZelkaConnector* connector,
                                                     ZelkaConnectorOnRemoteDeviceEvent added,
                                                     ZelkaConnectorOnRemoteDeviceEvent removed,
                                                     ZelkaConnectorOnRemoteDeviceStateUpdated updated);
bool ZelkaConnectorUnregisterRemoteCameraEventListener(ZelkaConnector* connector);
bool ZelkaConnectorRegisterRemoteMicrophoneEventListener(
    ZelkaConnector* connector, ZelkaConnectorOnRemoteDeviceEvent added,
    ZelkaConnectorOnRemoteDeviceEvent removed, ZelkaConnectorOnRemoteDeviceStateUpdated updated);
bool ZelkaConnectorUnregisterRemoteMicrophoneEventListener(ZelkaConnector* connector);

// The endpoint's virtual source families: refused while Idle, Disabling or
// Dead; the endpoint replays Added (and the selected microphone) before the
// registration returns.
bool ZelkaConnectorRegisterVirtualVideoSourceEventListener(
    ZelkaConnector* connector, ZelkaConnectorOnVirtualSourceEvent added,
    ZelkaConnectorOnVirtualSourceEvent removed, ZelkaConnectorOnVirtualSourceStateUpdated updated,
    ZelkaConnectorOnVirtualSourceBufferReleased released);
bool ZelkaConnectorUnregisterVirtualVideoSourceEventListener(ZelkaConnector* connector);
bool ZelkaConnectorRegisterVirtualAudioSourceEventListener(
    ZelkaConnector* connector, ZelkaConnectorOnVirtualSourceEvent added,
    ZelkaConnectorOnVirtualSourceEvent removed, ZelkaConnectorOnVirtualSourceStateUpdated updated,
    ZelkaConnectorOnVirtualSourceEvent selected, ZelkaConnectorOnVirtualSourceBufferReleased released);
bool ZelkaConnectorUnregisterVirtualAudioSourceEventListener(ZelkaConnector* connector);

// Connected only.
bool ZelkaConnectorRegisterRemoteCameraFrameListener(ZelkaConnector* connector,
                                                     ZelkaConnectorOnRemoteFrame onFrame,
                                                     const JexSharedVoidPtr* camera, uint32_t width,
                                                     uint32_t height, int64_t frameInterval);
bool ZelkaConnectorUnregisterRemoteCameraFrameListener(ZelkaConnector* connector,
                                                       const JexSharedVoidPtr* camera);

// Installs the registered room families on a new room (the connect road).
void ZelkaConnectorInstallRoomListeners_(ZelkaConnector* connector, const JexSharedVoidPtr* room);

// The relays the endpoint calls: the connector is the endpoint's user data.
void FromEndpointOnLocalMicrophoneEnergyCallback_(const JexSharedVoidPtr* endpoint,
                                                  const JexSharedVoidPtr* microphone,
                                                  int32_t energy);
void FromEndpointOnRemoteMicrophoneEnergyCallback_(const JexSharedVoidPtr* endpoint,
                                                   const JexSharedVoidPtr* microphone,
                                                   const JexSharedVoidPtr* participant,
                                                   int32_t energy);
void FromEndpointOnRemoteCameraAddedCallback_(const JexSharedVoidPtr* endpoint,
                                              const JexSharedVoidPtr* camera,
                                              const JexSharedVoidPtr* participant);
void FromEndpointOnRemoteCameraRemovedCallback_(const JexSharedVoidPtr* endpoint,
                                                const JexSharedVoidPtr* camera,
                                                const JexSharedVoidPtr* participant);
void FromEndpointOnRemoteCameraStateUpdatedCallback_(const JexSharedVoidPtr* endpoint,
                                                     const JexSharedVoidPtr* camera,
                                                     const JexSharedVoidPtr* participant,
                                                     int32_t state);
void FromEndpointOnRemoteMicrophoneAddedCallback_(const JexSharedVoidPtr* endpoint,
                                                  const JexSharedVoidPtr* microphone,
                                                  const JexSharedVoidPtr* participant);
void FromEndpointOnRemoteMicrophoneRemovedCallback_(const JexSharedVoidPtr* endpoint,
                                                    const JexSharedVoidPtr* microphone,
                                                    const JexSharedVoidPtr* participant);
void FromEndpointOnRemoteMicrophoneStateUpdatedCallback_(const JexSharedVoidPtr* endpoint,
                                                         const JexSharedVoidPtr* microphone,
                                                         const JexSharedVoidPtr* participant,
                                                         int32_t state);

// The frame relay the endpoint calls (exposed for benchmarks).
void FromEndpointOnRemoteCameraFrameCallback_(const JexSharedVoidPtr* endpoint,
                                              const JexSharedVoidPtr* device,
                                              const JexSharedVoidPtr* participant,
                                              const JexSharedVoidPtr* frame);

#endif
