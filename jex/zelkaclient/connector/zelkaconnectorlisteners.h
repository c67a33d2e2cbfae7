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
// under its own lock. The frame relays do not take that lock: they read a
// published copy of the map (its snapshot), counted in one of the
// registry's two reader counts for as long as they may call the
// application. Every change of the map publishes a new snapshot and then
// waits until no relay counted before the change runs any more (unless it
// is called from inside one of them), so an unregistration of the device
// returns only after its last frame was delivered, and the old snapshot is
// freed only when no relay can read it. Registering a device again
// replaces its callback; when the endpoint refuses the new registration the
// earlier callback is put back.
#ifndef JEX_ZELKACLIENT_CONNECTOR_ZELKACONNECTORLISTENERS_H
#define JEX_ZELKACLIENT_CONNECTOR_ZELKACONNECTORLISTENERS_H

#include <atomic>

#include "jex/os/jexmutex.h"
#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "zelkaapi_connector.h"

struct ZelkaConnector;

#define ZELKA_CONNECTOR_FAMILY_SLOTS 5

struct ZelkaConnectorListenerFamily {
  std::atomic<void*> slots[ZELKA_CONNECTOR_FAMILY_SLOTS];
  std::atomic<int32_t> running;  // relays of the family that may call out now
};

struct ZelkaConnectorFrameSnapshot;  // the relays' copy of the map

struct ZelkaConnectorFrameRegistry {
  JexCriticalSection lock;
  JexUnorderedMap<JexString, JexVoidPtr> map;  // device id -> callback
  std::atomic<ZelkaConnectorFrameSnapshot*> snapshot;  // null: no device
  // The relays count themselves in readers[epoch]; a change moves the
  // epoch on and waits for the other count to drain. One change waits at a
  // time (grace); snapshots replaced from inside a relay wait in retired
  // (under lock) for the next change that waits.
  std::atomic<uint32_t> epoch;
  std::atomic<int32_t> readers[2];
  JexCriticalSection grace;
  ZelkaConnectorFrameSnapshot* retired;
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
  // added, removed, selected, state updated
  ZelkaConnectorListenerFamily localCamera, localMicrophone, localSpeaker, localMonitor,
      localWindowShare, networkInterface;
  // added, removed, state updated
  ZelkaConnectorListenerFamily remoteWindowShare, remoteSpeaker, remoteRenderer;
  ZelkaConnectorListenerFamily reconnect;  // reconnecting, reconnected, conference lost
  ZelkaConnectorListenerFamily error, cameraEffectError, ngrResult, log;  // one each
  // Room families: conference mode; connection properties; host; presenter
  // changed, hand raised; moderation command; moderation result; in-call.
  ZelkaConnectorListenerFamily conferenceMode, connectionProperties, host, lectureMode,
      moderationCommand, moderationResult, inCall;
  // Kept by the connector alone: available resources, maximum remote
  // sources; token received; web proxy credentials request.
  ZelkaConnectorListenerFamily resourceManager, tokenReceived, webProxy;
  ZelkaConnectorFrameRegistry remoteCameraFrames;
  ZelkaConnectorFrameRegistry remoteMicrophoneFrames;
  // Local cameras', monitors' and window shares' frames, by device id.
  ZelkaConnectorFrameRegistry localVideoFrames;
  ZelkaConnectorFrameRegistry remoteWindowShareFrames;
  // Remote video requests waiting for their first frame: "customLayout_"
  // and the source's id -> the application's callback.
  ZelkaConnectorFrameRegistry remoteCameraRequests, remoteWindowShareRequests;
  // The one callback every local microphone's frames go to; written and
  // called under remoteMicrophoneFrames.lock.
  void* localMicrophoneFrame;
};

// Every family, for loops over all of them.
template <typename F>
void ZelkaConnectorForEachFamily_(ZelkaConnectorListeners* l, F&& f) {
  for (ZelkaConnectorListenerFamily* family :
       {&l->participant, &l->bot, &l->message, &l->localMicrophoneEnergy,
        &l->remoteMicrophoneEnergy, &l->remoteCamera, &l->remoteMicrophone, &l->recorder,
        &l->virtualVideoSource, &l->virtualAudioSource, &l->localCamera, &l->localMicrophone,
        &l->localSpeaker, &l->localMonitor, &l->localWindowShare, &l->networkInterface,
        &l->remoteWindowShare, &l->remoteSpeaker, &l->remoteRenderer, &l->reconnect, &l->error,
        &l->cameraEffectError, &l->ngrResult, &l->log, &l->conferenceMode,
        &l->connectionProperties, &l->host, &l->lectureMode, &l->moderationCommand,
        &l->moderationResult, &l->inCall, &l->resourceManager, &l->tokenReceived, &l->webProxy})
    f(family);
}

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

// A relay's view of its connector and family, for the length of the relay:
// a strong reference to the connector and the family's running count. The
// relay runs inside the library's code (a log line written inside the XMPP
// reader, a media session's event): when the application let go of the
// connector meanwhile, inside the callback or from another thread, the
// hold's is the last reference, and on one of the library's threads it goes
// to a clean-up thread (ZelkaExecutorReleaseHeld), so that the connector's
// end (its room's, its user's) never runs on that stack.
struct ZelkaConnectorRelayHold {
  JexSharedVoidPtr self;
  ZelkaConnectorListenerFamily* family = nullptr;
  ZelkaConnector* c() const { return static_cast<ZelkaConnector*>(self.object); }
  template <typename Callback>
  Callback Slot(int slot) const {
    return reinterpret_cast<Callback>(family->slots[slot].load());
  }
  ~ZelkaConnectorRelayHold() {
    if (family != nullptr) ZelkaConnectorFamilyLeave_(family);
    ZelkaExecutorReleaseHeld(&self);
  }
};
// The hold of a room's or the endpoint's event (false: the connector is
// gone, or the object has none; the event is dropped).
bool ZelkaConnectorHoldFromRoom_(ZelkaConnectorRelayHold* hold, const JexSharedVoidPtr* room,
                                 ZelkaConnectorListenerFamily ZelkaConnectorListeners::*member);
bool ZelkaConnectorHoldFromEndpoint_(ZelkaConnectorRelayHold* hold,
                                     const JexSharedVoidPtr* endpoint,
                                     ZelkaConnectorListenerFamily ZelkaConnectorListeners::*member);
// A strong reference to the current room while one is present
// (ConnectingToResource, EnablingMedia, Connected); else false, room empty.
bool ZelkaConnectorRoomPresent_(ZelkaConnector* connector, JexSharedVoidPtr* room);
// The id text of a device handle, or null.
const char* ZelkaConnectorDeviceId_(ZelkaConnector* connector, const JexSharedVoidPtr* device);
// Installs the room relays of the families of zelkaconnectorfamilies.cpp
// whose callbacks are set on a new room.
void ZelkaConnectorInstallRoomFamilies_(ZelkaConnector* connector, const JexSharedVoidPtr* room);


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
// The common worker of the two above: both callbacks register, anything
// else unregisters; false when the guard or the room refuses.
bool ZelkaConnectorRegisterBotEventListener_(ZelkaConnector* connector,
                                             ZelkaConnectorOnBotEvent joined,
                                             ZelkaConnectorOnBotEvent removed);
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

// The families added above, by table (zelkaconnectorfamilies.cpp). Local
// device families: the endpoint starts the kind's detection and replays
// the devices it knows before the registration returns; false when the
// detection cannot run.
bool ZelkaConnectorRegisterLocalCameraEventListener(ZelkaConnector* connector,
                                                    ZelkaConnectorOnLocalDeviceEvent added,
                                                    ZelkaConnectorOnLocalDeviceEvent removed,
                                                    ZelkaConnectorOnLocalDeviceEvent selected,
                                                    ZelkaConnectorOnLocalDeviceStateUpdated updated);
bool ZelkaConnectorUnregisterLocalCameraEventListener(ZelkaConnector* connector);
bool ZelkaConnectorRegisterLocalMicrophoneEventListener(
    ZelkaConnector* connector, ZelkaConnectorOnLocalDeviceEvent added,
    ZelkaConnectorOnLocalDeviceEvent removed, ZelkaConnectorOnLocalDeviceEvent selected,
    ZelkaConnectorOnLocalDeviceStateUpdated updated);
bool ZelkaConnectorUnregisterLocalMicrophoneEventListener(ZelkaConnector* connector);
bool ZelkaConnectorRegisterLocalSpeakerEventListener(ZelkaConnector* connector,
                                                     ZelkaConnectorOnLocalDeviceEvent added,
                                                     ZelkaConnectorOnLocalDeviceEvent removed,
                                                     ZelkaConnectorOnLocalDeviceEvent selected,
                                                     ZelkaConnectorOnLocalDeviceStateUpdated updated);
bool ZelkaConnectorUnregisterLocalSpeakerEventListener(ZelkaConnector* connector);
bool ZelkaConnectorRegisterLocalMonitorEventListener(ZelkaConnector* connector,
                                                     ZelkaConnectorOnLocalDeviceEvent added,
                                                     ZelkaConnectorOnLocalDeviceEvent removed,
                                                     ZelkaConnectorOnLocalDeviceEvent selected,
                                                     ZelkaConnectorOnLocalDeviceStateUpdated updated);
bool ZelkaConnectorUnregisterLocalMonitorEventListener(ZelkaConnector* connector);
bool ZelkaConnectorRegisterLocalWindowShareEventListener(
    ZelkaConnector* connector, ZelkaConnectorOnLocalDeviceEvent added,
    ZelkaConnectorOnLocalDeviceEvent removed, ZelkaConnectorOnLocalDeviceEvent selected,
    ZelkaConnectorOnLocalDeviceStateUpdated updated);
bool ZelkaConnectorUnregisterLocalWindowShareEventListener(ZelkaConnector* connector);
bool ZelkaConnectorRegisterNetworkInterfaceEventListener(
    ZelkaConnector* connector, ZelkaConnectorOnNetworkInterfaceEvent added,
    ZelkaConnectorOnNetworkInterfaceEvent removed, ZelkaConnectorOnNetworkInterfaceSelected selected,
    ZelkaConnectorOnNetworkInterfaceStateUpdated updated);
bool ZelkaConnectorUnregisterNetworkInterfaceEventListener(ZelkaConnector* connector);
bool ZelkaConnectorRegisterRemoteWindowShareEventListener(
    ZelkaConnector* connector, ZelkaConnectorOnRemoteDeviceEvent added,
    ZelkaConnectorOnRemoteDeviceEvent removed, ZelkaConnectorOnRemoteDeviceStateUpdated updated);
bool ZelkaConnectorUnregisterRemoteWindowShareEventListener(ZelkaConnector* connector);
bool ZelkaConnectorRegisterRemoteSpeakerEventListener(ZelkaConnector* connector,
                                                      ZelkaConnectorOnRemoteSinkEvent added,
                                                      ZelkaConnectorOnRemoteSinkEvent removed,
                                                      ZelkaConnectorOnRemoteSinkStateUpdated updated);
bool ZelkaConnectorUnregisterRemoteSpeakerEventListener(ZelkaConnector* connector);
bool ZelkaConnectorRegisterRemoteRendererEventListener(
    ZelkaConnector* connector, ZelkaConnectorOnRemoteSinkEvent added,
    ZelkaConnectorOnRemoteSinkEvent removed, ZelkaConnectorOnRemoteSinkStateUpdated updated);
bool ZelkaConnectorUnregisterRemoteRendererEventListener(ZelkaConnector* connector);
bool ZelkaConnectorRegisterReconnectEventListener(ZelkaConnector* connector,
                                                  ZelkaConnectorOnReconnecting reconnecting,
                                                  ZelkaConnectorOnReconnected reconnected,
                                                  ZelkaConnectorOnConferenceLost lost);
bool ZelkaConnectorUnregisterReconnectEventListener(ZelkaConnector* connector);
// Cleared again when the endpoint refuses.
bool ZelkaConnectorRegisterErrorEventListener(ZelkaConnector* connector,
                                              ZelkaConnectorOnError onError);
bool ZelkaConnectorUnregisterErrorEventListener(ZelkaConnector* connector);
// Kept only once the endpoint accepted the relay (it refuses while it has
// no camera effect).
bool ZelkaConnectorRegisterCameraEffectErrorListener(ZelkaConnector* connector,
                                                     ZelkaConnectorOnCameraEffectError onError);
bool ZelkaConnectorUnregisterCameraEffectErrorListener(ZelkaConnector* connector);
bool ZelkaConnectorRegisterNGRResultEventListener(ZelkaConnector* connector,
                                                  ZelkaConnectorOnNGRResult onResult);
// Clears the callback only when the endpoint's unregistration succeeds.
bool ZelkaConnectorUnregisterNGRResultEventListener(ZelkaConnector* connector);
// Both arguments required; kept only when the endpoint accepted the filter.
// Unregistration sets the feedback logger's level back to 2.
bool ZelkaConnectorRegisterLogEventListener(ZelkaConnector* connector, ZelkaConnectorOnLog onLog,
                                            const char* filter);
bool ZelkaConnectorUnregisterLogEventListener(ZelkaConnector* connector);

// Room families: with a room present (ConnectingToResource, EnablingMedia,
// Connected) installed on it at once, else on the next room.
bool ZelkaConnectorRegisterConferenceModeEventListener(
    ZelkaConnector* connector, ZelkaConnectorOnConferenceModeChanged changed);
bool ZelkaConnectorUnregisterConferenceModeEventListener(ZelkaConnector* connector);
// The room reports its current properties at once; cleared on failure.
bool ZelkaConnectorRegisterConnectionPropertiesEventListener(
    ZelkaConnector* connector, ZelkaConnectorOnConnectionPropertiesChanged changed);
bool ZelkaConnectorUnregisterConnectionPropertiesEventListener(ZelkaConnector* connector);
bool ZelkaConnectorRegisterHostEventListener(ZelkaConnector* connector,
                                             ZelkaConnectorOnHostEvent onHost);
bool ZelkaConnectorUnregisterHostEventListener(ZelkaConnector* connector);
bool ZelkaConnectorRegisterLectureModeEventListener(ZelkaConnector* connector,
                                                    ZelkaConnectorOnPresenterChanged presenter,
                                                    ZelkaConnectorOnHandRaised handRaised);
bool ZelkaConnectorUnregisterLectureModeEventListener(ZelkaConnector* connector);
bool ZelkaConnectorRegisterModerationCommandEventListener(
    ZelkaConnector* connector, ZelkaConnectorOnModerationCommand command);
bool ZelkaConnectorUnregisterModerationCommandEventListener(ZelkaConnector* connector);
bool ZelkaConnectorRegisterModerationResultEventListener(
    ZelkaConnector* connector, ZelkaConnectorOnModerationResultEvent result);
bool ZelkaConnectorUnregisterModerationResultEventListener(ZelkaConnector* connector);
// A null callback is refused; true whatever the room answers.
bool ZelkaConnectorRegisterInCallEventListener(ZelkaConnector* connector,
                                               ZelkaConnectorOnInCallEvent onEvent);
bool ZelkaConnectorUnregisterInCallEventListener(ZelkaConnector* connector);
// The common worker of the two above (null: unregister).
bool ZelkaConnectorRegisterUnregisterForInCallEvents_(ZelkaConnector* connector,
                                                      ZelkaConnectorOnInCallEvent onEvent);

// Families the connector raises itself. The resource manager's pair is
// written under the connector lock; token received and web proxy register
// only while Ready.
bool ZelkaConnectorRegisterResourceManagerEventListener(
    ZelkaConnector* connector, ZelkaConnectorOnAvailableResourcesChanged availableResources,
    ZelkaConnectorOnMaxRemoteSourcesChanged maxRemoteSources);
bool ZelkaConnectorUnregisterResourceManagerEventListener(ZelkaConnector* connector);
bool ZelkaConnectorRegisterTokenReceivedEventListener(ZelkaConnector* connector,
                                                      ZelkaConnectorOnTokenReceived received);
bool ZelkaConnectorUnregisterTokenReceivedEventListener(ZelkaConnector* connector);
bool ZelkaConnectorRegisterWebProxyEventListener(
    ZelkaConnector* connector, ZelkaConnectorOnWebProxyCredentialsRequest request);
bool ZelkaConnectorUnregisterWebProxyEventListener(ZelkaConnector* connector);

// Local video frames: a camera, monitor or window share the endpoint lists
// (a detected camera or monitor; a selected or shared window) is shown at
// the size asked for on a hidden renderer and its frames reach onFrame on
// its capture thread; a second registration for the device replaces the
// callback. An unlisted handle, a null callback or a connector that is not
// connected is refused (false, logged). Unregistering returns once no
// frame of the device is being delivered.
bool ZelkaConnectorRegisterLocalCameraFrameListener(ZelkaConnector* connector,
                                                    ZelkaConnectorOnLocalVideoFrame onFrame,
                                                    const JexSharedVoidPtr* camera, uint32_t width,
                                                    uint32_t height, int64_t frameInterval);
bool ZelkaConnectorUnregisterLocalCameraFrameListener(ZelkaConnector* connector,
                                                      const JexSharedVoidPtr* camera);
bool ZelkaConnectorRegisterLocalMonitorFrameListener(ZelkaConnector* connector,
                                                     ZelkaConnectorOnLocalVideoFrame onFrame,
                                                     const JexSharedVoidPtr* monitor, uint32_t width,
                                                     uint32_t height, int64_t frameInterval);
bool ZelkaConnectorUnregisterLocalMonitorFrameListener(ZelkaConnector* connector,
                                                       const JexSharedVoidPtr* monitor);
bool ZelkaConnectorRegisterLocalWindowShareFrameListener(ZelkaConnector* connector,
                                                         ZelkaConnectorOnLocalVideoFrame onFrame,
                                                         const JexSharedVoidPtr* windowShare,
                                                         uint32_t width, uint32_t height,
                                                         int64_t frameInterval);
bool ZelkaConnectorUnregisterLocalWindowShareFrameListener(ZelkaConnector* connector,
                                                           const JexSharedVoidPtr* windowShare);
// Frame families whose frames the endpoint does not deliver yet, and
// plug-ins, which it does not host yet: refused (false; null for the
// plug-in) with the reason logged, after the state guard.
bool ZelkaConnectorRegisterLocalMicrophoneFrameListener(ZelkaConnector* connector,
                                                        ZelkaConnectorOnLocalAudioFrame onFrame,
                                                        const JexSharedVoidPtr* microphone);
bool ZelkaConnectorUnregisterLocalMicrophoneFrameListener(ZelkaConnector* connector,
                                                          const JexSharedVoidPtr* microphone);
bool ZelkaConnectorRegisterRemoteMicrophoneFrameListener(ZelkaConnector* connector,
                                                         ZelkaConnectorOnRemoteFrame onFrame,
                                                         const JexSharedVoidPtr* microphone);
bool ZelkaConnectorUnregisterRemoteMicrophoneFrameListener(ZelkaConnector* connector,
                                                           const JexSharedVoidPtr* microphone);
bool ZelkaConnectorRegisterRemoteWindowShareFrameListener(ZelkaConnector* connector,
                                                          ZelkaConnectorOnRemoteFrame onFrame,
                                                          const JexSharedVoidPtr* windowShare,
                                                          uint32_t width, uint32_t height,
                                                          int64_t frameInterval);
bool ZelkaConnectorUnregisterRemoteWindowShareFrameListener(ZelkaConnector* connector,
                                                            const JexSharedVoidPtr* windowShare);
void* ZelkaConnectorRegisterPlugin(ZelkaConnector* connector,
                                   const struct ZelkaPluginDescriptor* plugin);
bool ZelkaConnectorUnregisterPlugin(ZelkaConnector* connector, void* pluginInstance);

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
