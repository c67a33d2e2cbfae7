// The connector: one object through which an application joins one
// conference at a time. It owns an endpoint, a user and, during a connect,
// the room; it reports the connect through three callbacks.
//
// States. Construction ends in Ready. A connect that starts its login moves
// to EstablishingConnection, then FindingResource (room lookup),
// ConnectingToResource (entering), EnablingMedia and Connected (onSuccess).
// ZelkaConnectorDisconnect from Connected goes through Disconnecting back to
// Ready (onDisconnected). A failure after the connect call returned true is
// reported once through onFailure and unwinds to Ready without
// onDisconnected. ZelkaConnectorDisable leads through Disabling to Dead,
// which refuses everything but destruction; destruction ends in Idle.
// The transient state says how far a connect got; the teardown code (the
// disconnect engine and ZelkaConnectorTerminate) switches on it.
//
// Threads. Application calls come on any thread. The user and the room
// report on their own threads; their callbacks reach the connector through
// the weak self-reference stored as their user data, promoted for the
// length of the callback (an event for a connector already gone is dropped).
// onSuccess, onFailure and onDisconnected run without the connector lock
// (ZelkaConnectorDisconnect checks its state under the lock and enters the
// disconnect engine after letting go of it). Failures found before the
// login started are reported on the endpoint's "Execute Async" worker.
//
// Locks. The connector lock (recursive) guards the states, the flags, the
// room handle, the callback slots, the connect settings and the one-shot
// slots. The room is terminated with the lock released and the terminate
// guard set; a teardown running meanwhile returns "already disabling". The
// engine also lets go of the lock around the room's media disable and leave,
// since the layers below wait for their own event deliveries, whose
// callbacks take this lock; a report that moved the transient state on
// meanwhile has taken the unwind over, and the engine stops there.
//
// The connector calls the user and the room directly: their settings,
// logins, lifecycle, requests with results, queries and event families
// (zelkaroomconnector.h lists the calls several of its sources share). Tests
// that script the user and the room link a fake of that row in its place.
// The endpoint's and the devices' families are reached through
// ZelkaConnectorPeerOps (below).
#ifndef JEX_ZELKACLIENT_CONNECTOR_ZELKACONNECTOR_H
#define JEX_ZELKACLIENT_CONNECTOR_ZELKACONNECTOR_H

#include <atomic>

#include "jex/os/jexmutex.h"
#include "jex/os/jexsharedptr.h"
#include "jex/os/jextimer.h"
#include "jex/utils/jexstring.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/connector/zelkaconnectorlisteners.h"
#include "zelkaapi_connector.h"
#include "zelkaapi_room.h"
#include "zelkaapi_user.h"

// The enumerations, the view styles and the connect callbacks are the
// application's (zelkaapi_connector.h).

// Names for the log: "ZELKA_CONNECTORSTATE_Ready"; "Unknown state" /
// "Unknown" / "ZELKA_CONNECTORDISCONNECTREASON_MiscError" for other values.
const char* ZelkaConnectorStateName(int32_t state);
const char* ZelkaConnectorFailReasonName(int32_t reason);
const char* ZelkaConnectorDisconnectReasonName(int32_t reason);

// ---------------------------------------------------------------------------
// What the connector needs of the user and the room. Handles are borrowed.
// The user's and the room's callbacks hand back the user object or room;
// the connector finds itself through their user data.

typedef void (*ZelkaConnectorUserLoginComplete)(const JexSharedVoidPtr* user, int32_t result);
typedef void (*ZelkaConnectorUserLoggedOut)(const JexSharedVoidPtr* user, int32_t reason);
typedef void (*ZelkaConnectorUserRoomCreated)(const JexSharedVoidPtr* user,
                                              const JexSharedVoidPtr* room, int32_t result);
typedef void (*ZelkaConnectorRoomEntered)(const JexSharedVoidPtr* room, int32_t result);
typedef void (*ZelkaConnectorRoomExited)(const JexSharedVoidPtr* room, int32_t reason);
typedef void (*ZelkaConnectorRoomMediaRouteAcquired)(const JexSharedVoidPtr* room);
typedef void (*ZelkaConnectorRoomMediaFailed)(const JexSharedVoidPtr* room, int32_t reason);
typedef void (*ZelkaConnectorRoomMediaEnabled)(const JexSharedVoidPtr* room);
typedef void (*ZelkaConnectorRoomMediaDisabled)(const JexSharedVoidPtr* room, int32_t reason);
// Room events of the listener families.
typedef void (*ZelkaConnectorRoomParticipantEvent)(const JexSharedVoidPtr* room,
                                                   const JexSharedVoidPtr* participant);
// A decoded frame of a remote device, raised by the endpoint.
typedef void (*ZelkaConnectorRemoteFrameRelay)(const JexSharedVoidPtr* endpoint,
                                               const JexSharedVoidPtr* device,
                                               const JexSharedVoidPtr* participant,
                                               const JexSharedVoidPtr* frame);
// A remote source's answer to a video request: its first frame arrived.
typedef void (*ZelkaConnectorRemoteVideoRelay)(const JexSharedVoidPtr* endpoint,
                                               const JexSharedVoidPtr* source);
// The result of a room operation (a moderation result, or a hand state).
typedef void (*ZelkaConnectorRoomResult)(const JexSharedVoidPtr* room, int32_t result);
// A chat message the room received (the sender may be null).
typedef void (*ZelkaConnectorRoomMessageEvent)(const JexSharedVoidPtr* room,
                                               const JexSharedVoidPtr* participant,
                                               const struct ZelkaChatMessage* message);
// Whether a recorder is in the conference, and whether it pauses.
typedef void (*ZelkaConnectorRoomRecorderEvent)(const JexSharedVoidPtr* room, bool recording,
                                                bool paused);
// Energy of a local or a remote microphone, raised by the endpoint.
typedef void (*ZelkaConnectorLocalEnergyRelay)(const JexSharedVoidPtr* endpoint,
                                               const JexSharedVoidPtr* microphone, int32_t energy);
typedef void (*ZelkaConnectorRemoteEnergyRelay)(const JexSharedVoidPtr* endpoint,
                                                const JexSharedVoidPtr* microphone,
                                                const JexSharedVoidPtr* participant,
                                                int32_t energy);
// A remote device added or removed, or its state updated, raised by the
// endpoint with the participant that owns it.
typedef void (*ZelkaConnectorRemoteDeviceRelay)(const JexSharedVoidPtr* endpoint,
                                                const JexSharedVoidPtr* device,
                                                const JexSharedVoidPtr* participant);
typedef void (*ZelkaConnectorRemoteDeviceStateRelay)(const JexSharedVoidPtr* endpoint,
                                                     const JexSharedVoidPtr* device,
                                                     const JexSharedVoidPtr* participant,
                                                     int32_t state);

// The tokens the service gave at login (count records), and a web proxy's
// request for credentials (its address).
typedef void (*ZelkaConnectorUserTokensReceived)(const JexSharedVoidPtr* user,
                                                 const struct ZelkaUserTokenInfo* tokens,
                                                 JexSizeT count);
typedef void (*ZelkaConnectorUserWebProxyRequest)(const JexSharedVoidPtr* user,
                                                  const JexString* webProxyAddress);

// One page of the user directory: the search text, the start index, the
// user's result, the contacts found and the number of records the service
// holds.
typedef void (*ZelkaConnectorUserSearchResults)(JexSharedVoidPtr* user,
                                                const JexString* requestText, int32_t start,
                                                ZelkaUserSearchResult result,
                                                const JexVector<struct ZelkaContactInfo>* contacts,
                                                JexSizeT numRecords);

// The user's paged search for the connector: one page of the user
// directory, refused for a text under 2 characters, max above 100, start
// 100 or more, or while a search is pending; false for a handle that is no
// user.
bool ZelkaUserSearchUsersForConnector(const JexSharedVoidPtr* user, const char* searchText,
                                      uint32_t start, uint32_t max,
                                      ZelkaConnectorUserSearchResults result);

// The endpoint's video request of a remote camera or window share at that
// size and rate, or its stop (any of them zero); the relay runs once, with
// the endpoint and the source, when the requested video's first frame
// arrives. False while the endpoint's views are of another model than
// custom views, for a source the endpoint did not report, or when the
// source refuses (zelkaconnectorpeers.cpp).
bool ZelkaConnectorEndpointRequestVideoForRemoteCamera_(const JexSharedVoidPtr* endpoint,
                                                        const JexSharedVoidPtr* camera,
                                                        uint32_t width, uint32_t height,
                                                        int64_t frameInterval,
                                                        ZelkaConnectorRemoteVideoRelay relay);
bool ZelkaConnectorEndpointRequestVideoForRemoteWindowShare_(
    const JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* windowShare, uint32_t width,
    uint32_t height, int64_t frameInterval, ZelkaConnectorRemoteVideoRelay relay);

// The login's callbacks, one record for every login variant.
struct ZelkaConnectorLoginCallbacks {
  ZelkaConnectorUserLoginComplete loginComplete;
  ZelkaConnectorUserLoggedOut loggedOut;
  ZelkaConnectorUserTokensReceived tokensReceived;
  ZelkaConnectorUserWebProxyRequest webProxyRequest;
};

// The login variants. Each starts an asynchronous login; true when started
// (then loginComplete follows), false when refused (nothing follows).
struct ZelkaConnectorLogin {
  const char* host;
  uint32_t port;       // 80 for an "http://" host, else 0 (the scheme's default)
  const char* scheme;  // "wss" or "v"
};

// What the connector reaches through a table rather than by a direct
// call: the endpoint's and the devices' rows, which tests replace while
// they drive the connector without a conference. A null row is a refusal
// unless its comment says otherwise.
struct ZelkaConnectorPeerOps {
  // Remote devices: the id text of a device (a null row: no id), and the
  // endpoint's delivery of a remote camera's frames (a null unregistration
  // answers true).
  const char* (*deviceGetId)(const JexSharedVoidPtr* device);
  bool (*endpointRegisterRemoteCameraFrameListener)(const JexSharedVoidPtr* endpoint,
                                                    const JexSharedVoidPtr* camera,
                                                    ZelkaConnectorRemoteFrameRelay relay,
                                                    uint32_t width, uint32_t height,
                                                    int64_t frameInterval);
  bool (*endpointUnregisterRemoteCameraFrameListener)(const JexSharedVoidPtr* endpoint,
                                                      const JexSharedVoidPtr* camera);

  // Endpoint families. A null row: the endpoint raises none of the
  // family's events yet, and a registration keeps the callbacks only.
  bool (*endpointRegisterLocalMicrophoneEnergyListener)(const JexSharedVoidPtr* endpoint,
                                                        ZelkaConnectorLocalEnergyRelay energy);
  bool (*endpointUnregisterLocalMicrophoneEnergyListener)(const JexSharedVoidPtr* endpoint);
  bool (*endpointRegisterRemoteMicrophoneEnergyListener)(const JexSharedVoidPtr* endpoint,
                                                         ZelkaConnectorRemoteEnergyRelay energy);
  bool (*endpointUnregisterRemoteMicrophoneEnergyListener)(const JexSharedVoidPtr* endpoint);
  bool (*endpointRegisterRemoteCameraEventListener)(const JexSharedVoidPtr* endpoint,
                                                    ZelkaConnectorRemoteDeviceRelay added,
                                                    ZelkaConnectorRemoteDeviceRelay removed,
                                                    ZelkaConnectorRemoteDeviceStateRelay updated);
  bool (*endpointUnregisterRemoteCameraEventListener)(const JexSharedVoidPtr* endpoint);
  bool (*endpointRegisterRemoteMicrophoneEventListener)(const JexSharedVoidPtr* endpoint,
                                                        ZelkaConnectorRemoteDeviceRelay added,
                                                        ZelkaConnectorRemoteDeviceRelay removed,
                                                        ZelkaConnectorRemoteDeviceStateRelay updated);
  bool (*endpointUnregisterRemoteMicrophoneEventListener)(const JexSharedVoidPtr* endpoint);
};

// The table over the real endpoint and devices (zelkaconnectorpeers.cpp),
// the one connectors use unless another is set.
const ZelkaConnectorPeerOps* ZelkaConnectorGetPeerOps_();
// Tests: the table used by connectors constructed from now on (null: the
// real one); null entries are treated as refusals.
void ZelkaConnectorSetPeerOps(const ZelkaConnectorPeerOps* ops);
// Tests: the timer manager of the disconnect timer of connectors
// constructed from now on (null: the shared transport's).
void ZelkaConnectorSetTimerManager_(JexTimerManager* manager);
// Tests: the allocator of connectors constructed from now on (null: the
// process's default allocator).
void ZelkaConnectorSetAllocator_(JexAllocator* allocator);
// Tests: construction fails at its member `step` (1 lock, 2 endpoint,
// 3 timer, 4 user, 5 listener registries, 6 sandbox picture); 0 turns it
// off.
void ZelkaConnectorSetFailingStep_(int32_t step);
#define ZELKA_CONNECTOR_CONSTRUCT_STEPS 6

// ---------------------------------------------------------------------------
// The object.

// The one-shot result slots.
enum ZelkaConnectorOneShot {
  ZELKA_CONNECTORONESHOT_RequestModeratorRole = 0,
  ZELKA_CONNECTORONESHOT_RemoveModeratorRole,
  ZELKA_CONNECTORONESHOT_InviteParticipant,
  ZELKA_CONNECTORONESHOT_LockRoom,
  ZELKA_CONNECTORONESHOT_UnlockRoom,
  ZELKA_CONNECTORONESHOT_SetRoomPin,
  ZELKA_CONNECTORONESHOT_RemoveRoomPin,
  ZELKA_CONNECTORONESHOT_RaiseHand,
  ZELKA_CONNECTORONESHOT_RecordingServiceProfiles,
  ZELKA_CONNECTORONESHOT_StartRecording,
  ZELKA_CONNECTORONESHOT_StopRecording,
  ZELKA_CONNECTORONESHOT_PauseRecording,
  ZELKA_CONNECTORONESHOT_ResumeRecording,
  ZELKA_CONNECTORONESHOT_SearchUsers,
  ZELKA_CONNECTORONESHOT_AutoReconnectSetting,
  ZELKA_CONNECTORONESHOT_AnalyticsEventTable,
  ZELKA_CONNECTORONESHOT_AnalyticsOptions,
  ZELKA_CONNECTORONESHOT_ActiveNetworkInterface,
  ZELKA_CONNECTORONESHOT_CameraBackgroundEffect,
  ZELKA_CONNECTORONESHOT_WhitelistedAudioDevices,
  ZELKA_CONNECTOR_ONESHOT_COUNT
};

// The sign-in-again road: None; Unwinding (the server logged the user out,
// the conference unwinds without onDisconnected, onReconnecting told);
// Waiting (Ready, the disconnect timer holds the attempt's wait); Attempting
// (the connect road runs again, bounded at 15 s by the disconnect timer:
// onReconnected instead of onSuccess, a failure schedules the next attempt, reported as reconnecting, or once
// the attempts run out is reported as conference lost and then
// onDisconnected ConnectionLost); Cancelled (the application disconnected
// meanwhile: the road ends with onDisconnected Disconnected).
#define ZELKA_CONNECTORAGAIN_None 0
#define ZELKA_CONNECTORAGAIN_Unwinding 1
#define ZELKA_CONNECTORAGAIN_Waiting 2
#define ZELKA_CONNECTORAGAIN_Attempting 3
#define ZELKA_CONNECTORAGAIN_Cancelled 4

struct ZelkaConnector {
  ZelkaApiObject head;  // constructed flag, weak self-reference, user data
  JexAllocator* allocator;
  const ZelkaConnectorPeerOps* ops;
  std::atomic<int32_t> state;  // written under the lock, read by anyone
  int32_t transientState;
  uint8_t terminateGuard;   // a teardown runs with the lock released
  uint8_t disconnectGuard;  // a disconnect is in progress
  uint8_t connectFailed;    // onFailure reported for this connect
  uint8_t roomConnect;      // a ConnectToRoom variant is in progress
  uint8_t userLoggedOut;    // the user reported its logout during this connect
  // The login is being started (the connect worker holds the lock), and
  // it answered with a failure inside that call: the connect then answers
  // once, from the worker, and the answer is not acted on as well.
  uint8_t loginStarting;
  uint8_t loginFailedWhileStarting;
  // Signing in again after the server logged the user out of a connected
  // conference, while automatic reconnection is on (zelkaconnectorconnect.cpp):
  // the road's state (ZELKA_CONNECTORAGAIN_*), the attempt and its wait in
  // seconds, and the texts of the tenant-token connect it repeats. The
  // token is a secret: never logged, wiped when the road ends.
  uint8_t againState;
  uint32_t againAttempt;
  uint32_t againWait;
  // An attempt is a window of againWait seconds (ending at againWindowEnd,
  // monotonic ns) in which the road tries at once and then again after
  // short pauses (againPauseMs, growing while the tries fail), so that it
  // follows a server that comes back rather than its back-off.
  int64_t againWindowEnd;
  uint32_t againPauseMs;
  JexString againHost;
  JexString againToken;
  JexString againName;
  JexString againResource;
  // A connect the application started inside this connector's onFailure,
  // while the failed connect still unwinds: run once the unwind reaches
  // Ready (zelkaconnectorconnect.cpp). Its texts may hold a secret: wiped.
  struct ZelkaConnectorQueuedConnect* queuedConnect;
  // Calls of the disconnect engine under way (nested and on other threads):
  // the queued connect runs when the outermost one ends, so that no engine
  // call goes on over a connect that started inside it.
  uint32_t unwindDepth;
  JexString roomKey;
  JexString roomPin;
  JexString roomId;
  // The reason the unwind in progress reports: the first one given, kept
  // once pendingDisconnectReasonKept is set (Disconnected is a reason as
  // much as any, so 0 never stands for "none yet").
  uint32_t pendingDisconnectReason;
  uint8_t pendingDisconnectReasonKept;
  JexCriticalSection lock;
  JexTimer disconnectTimer;
  JexSharedVoidPtr endpoint;
  JexString host;
  uint32_t port;
  JexString resourceId;
  bool reportLocalParticipant;
  ZelkaConnectorOnSuccess onSuccess;
  ZelkaConnectorOnFailure onFailure;
  ZelkaConnectorOnDisconnected onDisconnected;
  JexSharedVoidPtr user;
  JexSharedVoidPtr room;  // empty outside a connect
  JexSharedPtr sandboxPicture;  // a video frame, handed to the endpoint by the sandbox login
  // Connect settings handed to the user before each login.
  JexString proxyAddress;
  uint32_t proxyPort;
  JexString proxyUserName;
  JexString proxyPassword;  // a secret: never logged
  bool proxyAutomatic;
  JexString caList;
  JexString caFile;
  bool udpTransport;
  bool tcpTransport;
  bool webProxyTransport;
  int32_t logLevels[4];  // per logger type: console 0, file 0, feedback 2, HTTP 2
  // One-shot result slots of the room operations and queries: a callback
  // waiting for its result. Cleared when a disconnect reaches Ready, since
  // a result lost with the room would otherwise refuse the operation for
  // good.
  std::atomic<void*> oneShot[ZELKA_CONNECTOR_ONESHOT_COUNT];
  // Listener families and the remote frame registries.
  ZelkaConnectorListeners listeners;
  // The tokens of the latest login (refresh tokens as type 0, JWTs as type
  // 1), handed to the token-received family once the connect succeeds.
  ZelkaConnectorTokenInfo* tokens;
  uint32_t tokenCount, tokenCapacity;
};

// The connector behind a handle; null (logged under api) for a null handle
// or an object not constructed.
ZelkaConnector* ZelkaConnectorGet(const JexSharedVoidPtr* handle, const char* api);
// The application-data word given at construction.
uint64_t ZelkaConnectorGetUserDataWord(ZelkaConnector* c);

// Builds the connector (the library is started for it). Null on any
// failure, with the library's start count as it was. View styles 2 and 3
// are refused.
JexSharedVoidPtr* ZelkaConnectorConstruct(JexSharedVoidPtr* handle, void* viewId,
                                          int32_t viewStyle, uint32_t remoteParticipants,
                                          const char* logFilter, uint64_t userData);
// The library's version texts ("26.1.3.2", "26.1.3"), logged.
const char* ZelkaConnectorGetVersion(void);
const char* ZelkaConnectorGetVersionWithoutBuildNumber(void);
// The counted start and stop of the library.
bool ZelkaConnectorInitialize(const char* logFileName);
void ZelkaConnectorUninitialize(void);
// Ends a connect in flight without reporting it, stops the endpoint and
// makes the connector Dead. False when already disconnecting or dead.
bool ZelkaConnectorDisable(ZelkaConnector* connector);
int32_t ZelkaConnectorGetState(ZelkaConnector* connector);

// A strong connector handle from the user data of a user object; false
// (logged) when the user has none or the connector is gone.
bool ZelkaConnectorConstructFromHandleFromUser(JexSharedVoidPtr* out,
                                               const JexSharedVoidPtr* user);
// The same from the room's user data.
bool ZelkaConnectorConstructFromHandleFromRoom(JexSharedVoidPtr* out,
                                               const JexSharedVoidPtr* room);

// The same from the endpoint's user data; false, silently, when the
// connector is gone (an endpoint's answer after destruction is dropped).
bool ZelkaConnectorConstructFromHandleFromEndpoint_(JexSharedVoidPtr* out,
                                                    const JexSharedVoidPtr* endpoint);

// Internal.
void ZelkaConnectorSetState(ZelkaConnector* connector, int32_t state, const char* caller);
void ZelkaConnectorSetTransientState(ZelkaConnector* connector, int32_t state,
                                     const char* caller);
bool ZelkaConnectorInReadyState(ZelkaConnector* connector, const char* caller);
bool ZelkaConnectorInConnectedState(ZelkaConnector* connector, const char* caller);
bool ZelkaConnectorInDeadOrDisablingState(ZelkaConnector* connector, const char* caller);
bool ZelkaConnectorInDeadOrDisconnectingState(ZelkaConnector* connector, const char* caller);
// Tears down the connect in progress at once, without waiting for the
// lower layers and without reporting; false in Ready or while another
// teardown runs.
bool ZelkaConnectorTerminate(ZelkaConnector* connector);
// Drops the handle's reference and leaves it empty.
inline void ZelkaConnectorResetHandle_(JexSharedVoidPtr* handle) {
  JexSharedVoidPtrDestruct(handle);
  JexSharedVoidPtrConstructDefault(handle);
}
// The connector's weak self-reference as the user's and the room's data
// word (null to clear it). The data points into the connector's record:
// writing it and reading it back (ZelkaConnectorConstructFromHandleFrom...)
// share one lock, so that a user or room event that read the word has
// promoted it before the connector's record can be freed after the clear.
void ZelkaConnectorSetUserPeerData_(const JexSharedVoidPtr* user, void* data);
void ZelkaConnectorSetRoomPeerData_(const JexSharedVoidPtr* room, void* data);
// The log category "ZelkaConnector".
JexLogCategory ZelkaConnectorGetLogCategory(void);
// The token list (zelkaconnectortokens.cpp), under the connector lock.
// Store replaces it with the user's tokens of type 0 (kept as 0) and 2
// (kept as 1), skipping others; when a record cannot be kept the list is
// left empty (logged). Clear empties it.
void ZelkaConnectorStoreTokens_(ZelkaConnector* connector, const ZelkaUserTokenInfo* tokens,
                                JexSizeT count);
void ZelkaConnectorClearTokens_(ZelkaConnector* connector);
// After onSuccess: takes the list and, when it is not empty and the
// token-received family is set, hands it over (no lock held).
void ZelkaConnectorReportTokens_(ZelkaConnector* connector, const JexSharedVoidPtr* self);
// The user's relays of its tokens and web-proxy requests.
void ZelkaConnectorFromUserOnTokenReceivedCallback_(const JexSharedVoidPtr* user,
                                                    const ZelkaUserTokenInfo* tokens,
                                                    JexSizeT count);
void ZelkaConnectorFromUserOnWebProxyCallback_(const JexSharedVoidPtr* user,
                                               const JexString* webProxyAddress);
// Clears every one-shot result slot.
void ZelkaConnectorClearOneShots_(ZelkaConnector* connector);
// Claims a one-shot slot for callback with one compare-and-swap, so two
// callers can never both pass; false, with busy logged at WARNING, while
// the slot still waits for an earlier result.
bool ZelkaConnectorClaimOneShot_(ZelkaConnector* connector, int32_t slot, void* callback,
                                 const char* busy);
// Gives the slot back when it still holds callback (a request that was not
// sent); an answer may already have freed it for another caller.
void ZelkaConnectorReleaseOneShot_(ZelkaConnector* connector, int32_t slot, void* callback);
// The road of a one-at-a-time query: a callback is required (false,
// logged under caller), the slot is claimed, ask() sends the request and
// the slot is given back when it is refused.
template <typename Ask>
bool ZelkaConnectorAskOnce_(ZelkaConnector* connector, const char* caller, int32_t slot,
                            void* callback, const char* busy, Ask ask) {
  if (callback == nullptr) {
    JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "%s: no callback", caller);
    return false;
  }
  if (!ZelkaConnectorClaimOneShot_(connector, slot, callback, busy)) return false;
  if (ask()) return true;
  ZelkaConnectorReleaseOneShot_(connector, slot, callback);
  return false;
}
// The endpoint's answer to such a query: the connector behind the
// endpoint's user data is promoted and, when the slot holds a callback, it
// is taken (the slot freed) and deliver(self, callback) runs without any
// connector lock. An answer for a connector already gone is dropped.
template <typename Callback, typename Deliver>
void ZelkaConnectorAnswerOnce_(const JexSharedVoidPtr* endpoint, int32_t slot, Deliver deliver) {
  JexSharedVoidPtr self;
  if (!ZelkaConnectorConstructFromHandleFromEndpoint_(&self, endpoint)) return;
  auto* c = static_cast<ZelkaConnector*>(self.object);
  auto callback = reinterpret_cast<Callback>(c->oneShot[slot].exchange(nullptr));
  if (callback != nullptr) deliver(&self, callback);
  JexSharedVoidPtrDestruct(&self);
}

bool ZelkaConnectorModuleInitialize(void);
void ZelkaConnectorModuleUninitialize(void);

// ---------------------------------------------------------------------------
// Connecting and disconnecting (zelkaconnectorconnect.cpp). All return
// whether the connect was started: true means one report follows
// (onFailure, or onSuccess and later onDisconnected) unless Disable or
// destruction ends it first.

bool ZelkaConnectorConnect(ZelkaConnector* connector, const char* host, const char* token,
                           const char* displayName, const char* resourceId,
                           ZelkaConnectorOnSuccess onSuccess, ZelkaConnectorOnFailure onFailure,
                           ZelkaConnectorOnDisconnected onDisconnected);
bool ZelkaConnectorConnectToRoomAsGuest(ZelkaConnector* connector, const char* host,
                                        const char* displayName, const char* roomKey,
                                        const char* roomPin, ZelkaConnectorOnSuccess onSuccess,
                                        ZelkaConnectorOnFailure onFailure,
                                        ZelkaConnectorOnDisconnected onDisconnected);
bool ZelkaConnectorConnectToRoomWithId(ZelkaConnector* connector, const char* host,
                                       const char* userName, const char* password,
                                       const char* roomId, const char* roomPin,
                                       ZelkaConnectorOnSuccess onSuccess,
                                       ZelkaConnectorOnFailure onFailure,
                                       ZelkaConnectorOnDisconnected onDisconnected);
bool ZelkaConnectorConnectToRoomWithKey(ZelkaConnector* connector, const char* host,
                                        const char* userName, const char* password,
                                        const char* roomKey, const char* roomPin,
                                        ZelkaConnectorOnSuccess onSuccess,
                                        ZelkaConnectorOnFailure onFailure,
                                        ZelkaConnectorOnDisconnected onDisconnected);
bool ZelkaConnectorConnectToRoomWithTokenAndId(ZelkaConnector* connector, const char* host,
                                               const char* userName, const char* token,
                                               const char* roomId, const char* roomPin,
                                               ZelkaConnectorOnSuccess onSuccess,
                                               ZelkaConnectorOnFailure onFailure,
                                               ZelkaConnectorOnDisconnected onDisconnected);
bool ZelkaConnectorConnectToRoomWithTokenAndKey(ZelkaConnector* connector, const char* host,
                                                const char* userName, const char* token,
                                                const char* roomKey, const char* roomPin,
                                                ZelkaConnectorOnSuccess onSuccess,
                                                ZelkaConnectorOnFailure onFailure,
                                                ZelkaConnectorOnDisconnected onDisconnected);
// Starts a graceful disconnect of a Connected connector; true while one is
// already running; false in any other state.
bool ZelkaConnectorDisconnect(ZelkaConnector* connector);

// The disconnect engine: unwinds the connect one step at a time, each
// continued by the lower layer's answer; a step that never answers is ended
// by the 10-second disconnect timer.
bool ZelkaConnectorDisconnect_(ZelkaConnector* connector, bool hasReason, uint32_t reason);
// The forced end: tears down at once and reports onDisconnected.
void ZelkaConnectorDisconnectNow(ZelkaConnector* connector);
// Forgets a connect queued inside onFailure (its texts wiped). Under the
// connector's lock or while nothing else can reach the connector.
void ZelkaConnectorDropQueuedConnect_(ZelkaConnector* connector);
// The disconnect timer's expiry while the sign-in-again road waits: starts
// the next attempt. False (nothing done) in any other state of the road.
bool ZelkaConnectorSignInAgainDue_(ZelkaConnector* connector);
// The room's media fail reasons (0 Cancelled .. 19 MiscRemoteError).
typedef int32_t ZELKA_ROOMMEDIAFAILREASON;
int32_t ZelkaConnectorMediaFailReasonToFailReason(ZELKA_ROOMMEDIAFAILREASON mediaFailReason);

// Tokens. The tenant resource id: resourceId "_" the part of the user JID
// after its last "@"; false (logged) for a token that does not parse or a
// JID without "@".
bool ZelkaConnectorTenantResourceId_(const char* token, const char* resourceId, JexString* out);
// The JID and number fields of a tenant token (base64 of NUL-separated
// fields: anything, JID, decimal number); false when it does not decode or
// has fewer than three fields.
bool ZelkaConnectorParseTenantToken_(const char* token, JexString* jid, uint64_t* number);
// The access token of the token-and-room connects: compact JSON of
// "username", "reusable", "endpointId", "authToken" (the token decoded),
// "portal"; false (logged without the token) when the token does not decode.
bool ZelkaConnectorSerializeAccessToken_(const char* userName, const char* token,
                                         const char* endpointId, const char* host,
                                         JexString* out);
// The connection port a host text implies: 80 when it begins with "http://"
// in any letter case, 0 (the transport's own default) otherwise.
uint32_t ZelkaConnectorDefaultHostPort_(const char* host);
// A host text may name the service's port after its last ":" ("conf.test:5443",
// "[::1]:5443"; a bare IPv6 address names none). Splits it into the name and
// the port: the named port, else the port the host implies (above). False,
// with both outputs cleared, for a named port that is not 1 to 65535 in
// decimal digits.
bool ZelkaConnectorSplitHostPort_(const char* host, JexString* name, uint32_t* port);

#endif
