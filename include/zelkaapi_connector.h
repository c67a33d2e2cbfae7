/* The connector: one object through which an application joins one
 * conference at a time. Included by ZelkaClient.h; compiles as C99 and as
 * C++. The functions are declared in zelkaapi_connector_gen.h.
 *
 * A handle from ZelkaConnectorConstructNative or
 * ZelkaConnectorConstructCopyNative is the application's until it is passed
 * to ZelkaConnectorDestructNative. A connect call that returns true is
 * answered once, later, on a library thread: onFailure, or onSuccess and
 * afterwards onDisconnected (a media failure after onSuccess gives onFailure
 * and no onDisconnected); a connect ended by ZelkaConnectorDisableNative or
 * by destruction is not answered. A connect in flight cannot be cancelled
 * by ZelkaConnectorDisconnectNative. A connect called inside onFailure
 * (a retry) returns true and starts once the failed connect has unwound
 * to Ready; it is answered like any other, and a second one there is
 * refused.
 *
 * Callbacks run on library threads and must not block them for long.
 * onDisconnected may instead run on the application's own thread, inside
 * its call of ZelkaConnectorDisconnectNative, with the connector's lock
 * held: it may call the connector but must not wait for another thread
 * that does. Handles given to callbacks are borrowed for the call. */
#ifndef ZELKA_ZELKAAPI_CONNECTOR_H
#define ZELKA_ZELKAAPI_CONNECTOR_H

#include "zelkaexport.h"
#include "zelkaapi_gen.h"

/* The states a connector passes through. */
enum ZELKA_CONNECTORSTATE {
  ZELKA_CONNECTORSTATE_Idle = 0,
  ZELKA_CONNECTORSTATE_Ready = 1,
  ZELKA_CONNECTORSTATE_EstablishingConnection = 2,
  ZELKA_CONNECTORSTATE_FindingResource = 3,
  ZELKA_CONNECTORSTATE_ConnectingToResource = 4,
  ZELKA_CONNECTORSTATE_EnablingMedia = 5,
  ZELKA_CONNECTORSTATE_Connected = 6,
  ZELKA_CONNECTORSTATE_Disconnecting = 7,
  ZELKA_CONNECTORSTATE_Disabling = 8,
  ZELKA_CONNECTORSTATE_Dead = 9
};

/* Why a connect failed (onFailure). */
enum ZELKA_CONNECTORFAILREASON {
  ZELKA_CONNECTORFAILREASON_ConnectionFailed = 0,
  ZELKA_CONNECTORFAILREASON_ConnectionLost = 1,
  ZELKA_CONNECTORFAILREASON_ConnectionTimeout = 2,
  ZELKA_CONNECTORFAILREASON_NoResponse = 3,
  ZELKA_CONNECTORFAILREASON_Terminated = 4,
  ZELKA_CONNECTORFAILREASON_InvalidToken = 5,
  ZELKA_CONNECTORFAILREASON_InvalidRoomPin = 6,
  ZELKA_CONNECTORFAILREASON_UnableToCreateResource = 7,
  ZELKA_CONNECTORFAILREASON_NoResponseFromResource = 8,
  ZELKA_CONNECTORFAILREASON_InvalidResourceId = 9,
  ZELKA_CONNECTORFAILREASON_ResourceFull = 10,
  ZELKA_CONNECTORFAILREASON_NotMember = 11,
  ZELKA_CONNECTORFAILREASON_Banned = 12,
  ZELKA_CONNECTORFAILREASON_MediaNotEnabled = 13,
  ZELKA_CONNECTORFAILREASON_MediaFailed = 14,
  ZELKA_CONNECTORFAILREASON_MiscLocalError = 15,
  ZELKA_CONNECTORFAILREASON_MiscRemoteError = 16,
  ZELKA_CONNECTORFAILREASON_MiscError = 17,
  ZELKA_CONNECTORFAILREASON_InvalidDisplayNameLength = 18,
  ZELKA_CONNECTORFAILREASON_RoomLocked = 19,
  ZELKA_CONNECTORFAILREASON_RoomDisabled = 20,
  ZELKA_CONNECTORFAILREASON_AllLinesInUse = 21,
  ZELKA_CONNECTORFAILREASON_Rejected = 24
};

/* Why a connection ended (onDisconnected). */
enum ZELKA_CONNECTORDISCONNECTREASON {
  ZELKA_CONNECTORDISCONNECTREASON_Disconnected = 0,
  ZELKA_CONNECTORDISCONNECTREASON_ConnectionLost = 1,
  ZELKA_CONNECTORDISCONNECTREASON_ConnectionTimeout = 2,
  ZELKA_CONNECTORDISCONNECTREASON_NoResponse = 3,
  ZELKA_CONNECTORDISCONNECTREASON_Terminated = 4,
  ZELKA_CONNECTORDISCONNECTREASON_Booted = 5,
  ZELKA_CONNECTORDISCONNECTREASON_MiscLocalError = 6,
  ZELKA_CONNECTORDISCONNECTREASON_MiscRemoteError = 7,
  ZELKA_CONNECTORDISCONNECTREASON_MiscError = 8
};

/* The renderer layout asked for at construction; the two NGR styles are
 * refused. */
enum ZelkaConnectorViewStyle {
  ZELKA_CONNECTORVIEWSTYLE_Default = 0,
  ZELKA_CONNECTORVIEWSTYLE_Tiles = 1,
  ZELKA_CONNECTORVIEWSTYLE_NgrGrid = 2,
  ZELKA_CONNECTORVIEWSTYLE_NgrSpeaker = 3
};

/* The connect callbacks; reasons are the enumerations above. */
typedef void (*ZelkaConnectorOnSuccess)(const JexSharedVoidPtr* connector);
typedef void (*ZelkaConnectorOnFailure)(const JexSharedVoidPtr* connector, int32_t reason);
typedef void (*ZelkaConnectorOnDisconnected)(const JexSharedVoidPtr* connector, int32_t reason);

/* The result of a room operation started through the connector (0 for
 * success). Called once; until then a second call of the same operation is
 * refused. */
typedef void (*ZelkaConnectorOnModerationResult)(const JexSharedVoidPtr* connector,
                                                 int32_t result);
/* The room's answer to a raised hand (its hand state). */
typedef void (*ZelkaConnectorOnRaiseHandResponse)(const JexSharedVoidPtr* connector,
                                                  int32_t handState);

/* A participant joined or left the conference (the participant borrowed). */
typedef void (*ZelkaConnectorOnParticipantEvent)(const JexSharedVoidPtr* connector,
                                                 const JexSharedVoidPtr* participant);
/* A bot joined or left: its name, id and data texts. */
typedef void (*ZelkaConnectorOnBotEvent)(const JexSharedVoidPtr* connector, const char* name,
                                         const char* id, const char* data);
/* A decoded frame of a remote camera: the camera, its participant and the
 * frame, borrowed for the call. Called with the camera's listener map
 * locked: it must not register or unregister frame listeners of remote
 * cameras on another thread and wait for that. */
typedef void (*ZelkaConnectorOnRemoteFrame)(const JexSharedVoidPtr* connector,
                                            const JexSharedVoidPtr* device,
                                            const JexSharedVoidPtr* participant,
                                            const JexSharedVoidPtr* frame);

/* A chat message in the conference: the sender (null when the service
 * names none) and the message record, both borrowed for the call. */
struct ZelkaChatMessage;
typedef void (*ZelkaConnectorOnMessageEvent)(const JexSharedVoidPtr* connector,
                                             const JexSharedVoidPtr* participant,
                                             const struct ZelkaChatMessage* message);
/* The energy of the local microphone, or of a remote participant's
 * microphone, as the endpoint measures it. */
typedef void (*ZelkaConnectorOnLocalMicrophoneEnergy)(const JexSharedVoidPtr* connector,
                                                      const JexSharedVoidPtr* microphone,
                                                      int32_t energy);
typedef void (*ZelkaConnectorOnRemoteMicrophoneEnergy)(const JexSharedVoidPtr* connector,
                                                       const JexSharedVoidPtr* microphone,
                                                       const JexSharedVoidPtr* participant,
                                                       int32_t energy);
/* A remote camera or microphone added or removed with the participant that
 * owns it, or its state (a ZelkaDeviceState) updated; handles borrowed. */
typedef void (*ZelkaConnectorOnRemoteDeviceEvent)(const JexSharedVoidPtr* connector,
                                                  const JexSharedVoidPtr* device,
                                                  const JexSharedVoidPtr* participant);
typedef void (*ZelkaConnectorOnRemoteDeviceStateUpdated)(const JexSharedVoidPtr* connector,
                                                         const JexSharedVoidPtr* device,
                                                         const JexSharedVoidPtr* participant,
                                                         int32_t state);

/* A recorder joined or left the conference (hasRecorder); isPaused is
 * always false: a paused recording is only logged. */
typedef void (*ZelkaConnectorOnRecorderInCall)(const JexSharedVoidPtr* connector,
                                               bool hasRecorder, bool isPaused);

/* A virtual source of the connector's endpoint added, removed or selected
 * (a selected source of null: none), its state (a ZelkaDeviceState)
 * updated, or an external buffer it was sent given back; handles borrowed. */
typedef void (*ZelkaConnectorOnVirtualSourceEvent)(const JexSharedVoidPtr* connector,
                                                   const JexSharedVoidPtr* source);
typedef void (*ZelkaConnectorOnVirtualSourceStateUpdated)(const JexSharedVoidPtr* connector,
                                                          const JexSharedVoidPtr* source,
                                                          int32_t state);
typedef void (*ZelkaConnectorOnVirtualSourceBufferReleased)(const JexSharedVoidPtr* connector,
                                                            const JexSharedVoidPtr* source,
                                                            void* buffer, JexSizeT size);

/* A local camera, microphone, speaker, monitor or window share added,
 * removed or selected (a selected device of null: none), or its state (a
 * ZelkaDeviceState) updated; the device handle borrowed. Registration
 * replays the devices the endpoint knows as added before it returns. */
typedef void (*ZelkaConnectorOnLocalDeviceEvent)(const JexSharedVoidPtr* connector,
                                                 const JexSharedVoidPtr* device);
typedef void (*ZelkaConnectorOnLocalDeviceStateUpdated)(const JexSharedVoidPtr* connector,
                                                        const JexSharedVoidPtr* device,
                                                        int32_t state);
/* A network interface added, removed, selected (with the transport it was
 * selected for) or its state updated. */
typedef void (*ZelkaConnectorOnNetworkInterfaceEvent)(const JexSharedVoidPtr* connector,
                                                      const JexSharedVoidPtr* networkInterface);
typedef void (*ZelkaConnectorOnNetworkInterfaceSelected)(const JexSharedVoidPtr* connector,
                                                         const JexSharedVoidPtr* networkInterface,
                                                         int32_t transportType);
typedef void (*ZelkaConnectorOnNetworkInterfaceStateUpdated)(
    const JexSharedVoidPtr* connector, const JexSharedVoidPtr* networkInterface, int32_t state);
/* A remote speaker or renderer of the conference added, removed or its
 * state updated. */
typedef void (*ZelkaConnectorOnRemoteSinkEvent)(const JexSharedVoidPtr* connector,
                                                const JexSharedVoidPtr* sink);
typedef void (*ZelkaConnectorOnRemoteSinkStateUpdated)(const JexSharedVoidPtr* connector,
                                                       const JexSharedVoidPtr* sink, int32_t state);
/* Automatic reconnection: an attempt starts (its time-out in seconds and
 * the ZELKA_CONNECTORFAILREASON that caused it), it succeeded, or the
 * conference is lost for good. */
typedef void (*ZelkaConnectorOnReconnecting)(const JexSharedVoidPtr* connector, uint32_t attempt,
                                             uint32_t attemptTimeout, int32_t reason);
typedef void (*ZelkaConnectorOnReconnected)(const JexSharedVoidPtr* connector);
typedef void (*ZelkaConnectorOnConferenceLost)(const JexSharedVoidPtr* connector, int32_t reason);
/* A request the library refused later: error 0 to 3 and the name of the
 * connector operation (ZelkaConnectorOnErrorGetapiNameCStr). */
typedef void (*ZelkaConnectorOnError)(const JexSharedVoidPtr* connector, int32_t error,
                                      const JexString* apiName);
/* An error of the camera effect (0 to 7, 9; 10 for an unknown code). */
typedef void (*ZelkaConnectorOnCameraEffectError)(const JexSharedVoidPtr* connector,
                                                  int32_t error);
/* The outcome of a layout request: the action (0 to 9, 10 unknown),
 * success, and the error text (ZelkaConnectorOnNGRResultGeterrorCStr). */
typedef void (*ZelkaConnectorOnNGRResult)(const JexSharedVoidPtr* connector, int32_t action,
                                          bool success, const JexString* error);
/* A log record of the library, on the logging thread. */
struct ZelkaLogRecord;
typedef void (*ZelkaConnectorOnLog)(const JexSharedVoidPtr* connector,
                                    const struct ZelkaLogRecord* record);

/* Conference events, reported once a room exists: the conference mode (0
 * lobby, 1 lecture, 2 group), the connection properties (record borrowed),
 * the host joined (true) or left, the presenter (null: none) and the raised
 * hands, a moderator's command (device 0 camera, 1 microphone; hard: not a
 * request; mute) and the result of a moderation request (result, action,
 * the request id through ZelkaConnectorOnModerationResultGetrequestIdCStr). */
struct ZelkaConnectorConnectionProperties;
struct ZelkaConnectorInCallEvent;
typedef void (*ZelkaConnectorOnConferenceModeChanged)(const JexSharedVoidPtr* connector,
                                                      int32_t mode);
typedef void (*ZelkaConnectorOnConnectionPropertiesChanged)(
    const JexSharedVoidPtr* connector, const struct ZelkaConnectorConnectionProperties* properties);
typedef void (*ZelkaConnectorOnHostEvent)(const JexSharedVoidPtr* connector,
                                          const JexSharedVoidPtr* host, bool joined);
typedef void (*ZelkaConnectorOnPresenterChanged)(const JexSharedVoidPtr* connector,
                                                 const JexSharedVoidPtr* presenter);
typedef void (*ZelkaConnectorOnHandRaised)(const JexSharedVoidPtr* connector,
                                           const JexSharedVoidPtr* participants, int32_t count);
typedef void (*ZelkaConnectorOnModerationCommand)(const JexSharedVoidPtr* connector,
                                                  int32_t device, bool hard, bool mute);
typedef void (*ZelkaConnectorOnModerationResultEvent)(const JexSharedVoidPtr* connector,
                                                      const JexSharedVoidPtr* participant,
                                                      int32_t result, int32_t action,
                                                      const JexString* requestId);
/* A media event during the conference (record borrowed): type 0 to 2 (3
 * other), code 0 to 9 (10 other) and its details. */
typedef void (*ZelkaConnectorOnInCallEvent)(const JexSharedVoidPtr* connector,
                                            const struct ZelkaConnectorInCallEvent* event);
/* The resources left (percentages of the CPU for encoding and decoding,
 * of the bandwidth for sending and receiving) and the most remote sources
 * the conference can show now (0 while low-bandwidth mode holds video). */
typedef void (*ZelkaConnectorOnAvailableResourcesChanged)(const JexSharedVoidPtr* connector,
                                                          uint32_t cpuEncode, uint32_t cpuDecode,
                                                          uint32_t bandwidthSend,
                                                          uint32_t bandwidthReceive);
typedef void (*ZelkaConnectorOnMaxRemoteSourcesChanged)(const JexSharedVoidPtr* connector,
                                                        uint32_t maxRemoteSources);
/* The tokens the service gave at login, after a successful connect. */
struct ZelkaConnectorTokenInfo;
typedef void (*ZelkaConnectorOnTokenReceived)(const JexSharedVoidPtr* connector,
                                              const struct ZelkaConnectorTokenInfo* const* tokens,
                                              uint32_t count);
/* The web proxy asks for credentials (its address through
 * ZelkaConnectorOnWebProxyCredentialsRequestGetwebProxyAddressCStr). */
typedef void (*ZelkaConnectorOnWebProxyCredentialsRequest)(const JexSharedVoidPtr* connector,
                                                           const JexString* webProxyAddress);

/* The analytics collector's id and key (record borrowed), and its event
 * table: one entry per event action, in the collector's order. */
struct ZelkaConnectorGoogleAnalyticsOptions;
struct ZelkaConnectorGoogleAnalyticsEventTable;
typedef void (*ZelkaConnectorOnGetGoogleAnalyticsOptions)(
    const JexSharedVoidPtr* connector, const struct ZelkaConnectorGoogleAnalyticsOptions* options);
typedef void (*ZelkaConnectorOnGetGoogleAnalyticsEventTable)(
    const JexSharedVoidPtr* connector,
    const struct ZelkaConnectorGoogleAnalyticsEventTable* const* entries, JexSizeT count);

/* A frame of a local camera, monitor or window share (a video frame
 * handle), or of the local microphone (an audio frame handle); borrowed. */
typedef void (*ZelkaConnectorOnLocalVideoFrame)(const JexSharedVoidPtr* connector,
                                                const JexSharedVoidPtr* device,
                                                const JexSharedVoidPtr* frame);
typedef void (*ZelkaConnectorOnLocalAudioFrame)(const JexSharedVoidPtr* connector,
                                                const JexSharedVoidPtr* microphone,
                                                const JexSharedVoidPtr* frame);
struct ZelkaPluginDescriptor;

/* The network interfaces media and signalling use now (borrowed; either
 * may be null). */
typedef void (*ZelkaConnectorOnGetActiveNetworkInterface)(const JexSharedVoidPtr* connector,
                                                          const JexSharedVoidPtr* media,
                                                          const JexSharedVoidPtr* signaling);

/* The answers of the other one-at-a-time queries, each called once: the
 * camera background effect (null when it could not be copied), the names
 * of the whitelisted audio devices (count texts, valid during the call)
 * and the automatic reconnection settings (back-off in seconds). */
typedef void (*ZelkaConnectorOnGetCameraBackgroundEffect)(
    const JexSharedVoidPtr* connector, const ZelkaConnectorCameraEffectInfo* info);
typedef void (*ZelkaConnectorOnGetWhitelistedAudioDevices)(const JexSharedVoidPtr* connector,
                                                           const char* const* names,
                                                           JexSizeT count);
typedef void (*ZelkaConnectorOnGetAutoReconnectSetting)(const JexSharedVoidPtr* connector,
                                                        bool enabled, uint32_t backOff,
                                                        uint32_t maxAttempts);
/* A remote camera or window share answered a video request (the source
 * borrowed). */
typedef void (*ZelkaConnectorOnRemoteVideoRequest)(const JexSharedVoidPtr* connector,
                                                   const JexSharedVoidPtr* source);
/* The answer to a user search: the search text and start index asked
 * for, the result (0 to 3; 4 for an unknown one), count contacts
 * (borrowed, valid during the call) and the number of records the
 * directory holds for the text (at least count). */
typedef void (*ZelkaConnectorOnSearchUsers)(const JexSharedVoidPtr* connector,
                                            const char* searchText, uint32_t startIndex,
                                            int32_t result,
                                            const ZelkaContactInfo* const* contacts,
                                            uint32_t count, uint32_t numRecords);
/* The answer to an invitation: the invitee's id (its text through
 * ZelkaConnectorOnInviteResultGetinviteeIdCStr) and the result in the
 * numbering of ZelkaConnectorOnModerationResult. */
typedef void (*ZelkaConnectorOnInviteResult)(const JexSharedVoidPtr* connector,
                                             const JexString* inviteeId, int32_t result);
/* The recording service's profiles and their prefixes (equal counts; read
 * them with ZelkaConnectorOnGetRecordingServiceProfilesGet...ArrayNative)
 * and the result: 0 to 6, 2 for any other answer. */
typedef void (*ZelkaConnectorOnGetRecordingServiceProfiles)(
    const JexSharedVoidPtr* connector, const ZELKA_VECTOR(JexString) * profiles,
    const ZELKA_VECTOR(JexString) * prefixes, int32_t result);

ZELKA_EXTERN_C_BEGIN

/* Participant vectors for ZelkaConnectorDismissRaisedHandNative: allocate
 * one, append participant handles (each element holds its own reference),
 * pass it, then deallocate it (the references are released). */
ZELKA_EXPORT ZELKA_VECTOR(JexSharedVoidPtr) * ZelkaConnectorVectorZelkaParticipantAllocateNative(void);
ZELKA_EXPORT void ZelkaConnectorVectorZelkaParticipantDeallocateNative(
    ZELKA_VECTOR(JexSharedVoidPtr) * vector);
ZELKA_EXPORT void ZelkaConnectorDismissRaisedHandSetparticipantsArrayNative(
    ZELKA_VECTOR(JexSharedVoidPtr) * vector, const JexSharedVoidPtr* const* participants,
    int32_t count);
/* The elements of such a vector (or of the profiles and prefixes a
 * recording-profiles answer hands out): an array of count entries pointing
 * into the vector, freed with the matching Free...ArrayNative; null and
 * count 0 for an empty vector. */
ZELKA_EXPORT const JexSharedVoidPtr** ZelkaConnectorDismissRaisedHandGetparticipantsArrayNative(
    const ZELKA_VECTOR(JexSharedVoidPtr) * vector, JexSizeT* count);
ZELKA_EXPORT void ZelkaConnectorDismissRaisedHandFreeparticipantsArrayNative(
    const JexSharedVoidPtr** array, int32_t count);
ZELKA_EXPORT const char** ZelkaConnectorOnGetRecordingServiceProfilesGetprofilesArrayNative(
    const ZELKA_VECTOR(JexString) * profiles, JexSizeT* count);
ZELKA_EXPORT void ZelkaConnectorOnGetRecordingServiceProfilesFreeprofilesArrayNative(
    const char** array, int32_t count);
ZELKA_EXPORT const char** ZelkaConnectorOnGetRecordingServiceProfilesGetprefixesArrayNative(
    const ZELKA_VECTOR(JexString) * prefixes, JexSizeT* count);
ZELKA_EXPORT void ZelkaConnectorOnGetRecordingServiceProfilesFreeprefixesArrayNative(
    const char** array, int32_t count);

ZELKA_EXTERN_C_END

#include "zelkaapi_connector_gen.h"

#endif
