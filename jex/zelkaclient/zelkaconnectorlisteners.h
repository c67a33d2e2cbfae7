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
// Connected only.
bool ZelkaConnectorRegisterRemoteCameraFrameListener(ZelkaConnector* connector,
                                                     ZelkaConnectorOnRemoteFrame onFrame,
                                                     const JexSharedVoidPtr* camera, uint32_t width,
                                                     uint32_t height, int64_t frameInterval);
bool ZelkaConnectorUnregisterRemoteCameraFrameListener(ZelkaConnector* connector,
                                                       const JexSharedVoidPtr* camera);

// Installs the registered room families on a new room (the connect road).
void ZelkaConnectorInstallRoomListeners_(ZelkaConnector* connector, const JexSharedVoidPtr* room);

// The frame relay the endpoint calls (exposed for benchmarks).
void FromEndpointOnRemoteCameraFrameCallback_(const JexSharedVoidPtr* endpoint,
                                              const JexSharedVoidPtr* device,
                                              const JexSharedVoidPtr* participant,
                                              const JexSharedVoidPtr* frame);

#endif
