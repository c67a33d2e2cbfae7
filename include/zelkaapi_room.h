/* The conference room: its states, the results and reasons its callbacks
 * carry, and the callback types. Included by ZelkaClient.h; compiles as C99
 * and as C++.
 *
 * room is a strong room handle valid for the length of the call; copy it to
 * keep the room. A callback may call the room back, and may release the
 * application's last handle of it (the room is then destroyed on the
 * endpoint's "Execute Async" worker, never inside the callback). Threads:
 * - the socket loop: entered, exited, media route acquired or failed,
 *   media enabled, failed and disabled as the service reports them;
 * - the "ZelkaTransportTimer" lane: media lost through the room's
 *   watchdogs, and the room's own timers. */
#ifndef ZELKA_ZELKAAPI_ROOM_H
#define ZELKA_ZELKAAPI_ROOM_H

#include "zelkaexport.h"
#include "zelkaapi_gen.h"

typedef enum ZelkaRoomState {
  ZELKA_ROOMSTATE_Creating = 0,
  ZELKA_ROOMSTATE_Created = 1,
  ZELKA_ROOMSTATE_Entering = 2,
  ZELKA_ROOMSTATE_Entered = 3,
  ZELKA_ROOMSTATE_MediaRouteAcquiring = 4,
  ZELKA_ROOMSTATE_MediaRouteAcquired = 5,
  ZELKA_ROOMSTATE_MediaEnabling = 6,
  ZELKA_ROOMSTATE_MediaEnabled = 7,
  ZELKA_ROOMSTATE_MediaDisabling = 8,
  ZELKA_ROOMSTATE_MediaDisabled = 9,
  ZELKA_ROOMSTATE_Exiting = 10,
  ZELKA_ROOMSTATE_Exited = 11
} ZelkaRoomState;

/* The second argument of the entered callback: 0 when the room was entered.
 * 6 is never given. */
typedef enum ZelkaRoomEnterResult {
  ZELKA_ROOMENTERRESULT_OK = 0,
  ZELKA_ROOMENTERRESULT_Cancelled = 1,
  ZELKA_ROOMENTERRESULT_NoResponse = 2,
  ZELKA_ROOMENTERRESULT_InvalidPassword = 3,
  ZELKA_ROOMENTERRESULT_UnknownRoom = 4,
  ZELKA_ROOMENTERRESULT_RoomFull = 5,
  ZELKA_ROOMENTERRESULT_NotMember = 7,
  ZELKA_ROOMENTERRESULT_Banned = 8,
  ZELKA_ROOMENTERRESULT_MiscLocalError = 9,
  ZELKA_ROOMENTERRESULT_MiscRemoteError = 10
} ZelkaRoomEnterResult;

/* The second argument of the exited callback; 1 to 3 are never given. */
typedef enum ZelkaRoomExitReason {
  ZELKA_ROOMEXITREASON_Left = 0,
  ZELKA_ROOMEXITREASON_NoResponse = 4,
  ZELKA_ROOMEXITREASON_ProtocolViolation = 5,
  ZELKA_ROOMEXITREASON_Booted = 6,
  ZELKA_ROOMEXITREASON_ShuttingDown = 7,
  ZELKA_ROOMEXITREASON_MiscLocalError = 8,
  ZELKA_ROOMEXITREASON_MiscRemoteError = 9
} ZelkaRoomExitReason;

/* Why a media route or media failed; 14 and 15 are never given. */
typedef enum ZelkaRoomMediaFailReason {
  ZELKA_ROOMMEDIAFAILREASON_Cancelled = 0,
  ZELKA_ROOMMEDIAFAILREASON_NoConference = 1,
  ZELKA_ROOMMEDIAFAILREASON_SignalingConnectionLost = 2,
  ZELKA_ROOMMEDIAFAILREASON_MediaConnectionLost = 3,
  ZELKA_ROOMMEDIAFAILREASON_NoResponse = 4,
  ZELKA_ROOMMEDIAFAILREASON_InvalidPassword = 5,
  ZELKA_ROOMMEDIAFAILREASON_InvalidRoomPin = 6,
  ZELKA_ROOMMEDIAFAILREASON_RoomIsFull = 7,
  ZELKA_ROOMMEDIAFAILREASON_InvalidRoomKey = 8,
  ZELKA_ROOMMEDIAFAILREASON_RoomDisabled = 9,
  ZELKA_ROOMMEDIAFAILREASON_AllLinesInUse = 10,
  ZELKA_ROOMMEDIAFAILREASON_ConnectionError = 11,
  ZELKA_ROOMMEDIAFAILREASON_InvalidRoom = 12,
  ZELKA_ROOMMEDIAFAILREASON_ConferenceLocked = 13,
  ZELKA_ROOMMEDIAFAILREASON_Rejected = 16,
  ZELKA_ROOMMEDIAFAILREASON_UnknownError = 17,
  ZELKA_ROOMMEDIAFAILREASON_MiscLocalError = 18,
  ZELKA_ROOMMEDIAFAILREASON_MiscRemoteError = 19
} ZelkaRoomMediaFailReason;

/* Why media ended. */
typedef enum ZelkaRoomMediaDisableReason {
  ZELKA_ROOMMEDIADISABLEREASON_Disabled = 0,
  ZELKA_ROOMMEDIADISABLEREASON_SignalingConnectionLost = 1,
  ZELKA_ROOMMEDIADISABLEREASON_MediaConnectionLost = 2,
  ZELKA_ROOMMEDIADISABLEREASON_Booted = 3,
  ZELKA_ROOMMEDIADISABLEREASON_SessionTerminated = 4,
  ZELKA_ROOMMEDIADISABLEREASON_ServerShuttingDown = 5,
  ZELKA_ROOMMEDIADISABLEREASON_ConferenceDestroyed = 6,
  ZELKA_ROOMMEDIADISABLEREASON_MiscLocalError = 7,
  ZELKA_ROOMMEDIADISABLEREASON_MiscRemoteError = 8
} ZelkaRoomMediaDisableReason;

/* What the user built the room as. */
typedef enum ZelkaRoomType {
  ZELKA_ROOMTYPE_Other = 0,
  ZELKA_ROOMTYPE_Conversation = 1,
  ZELKA_ROOMTYPE_Topic = 2,
  ZELKA_ROOMTYPE_Scheduled = 3
} ZelkaRoomType;

/* Socket loop. result 0: entered; otherwise the enter failed and the room
 * stays in ZELKA_ROOMSTATE_Entering (build a new room to try again). */
typedef void (*ZelkaRoomOnEntered)(const JexSharedVoidPtr* room, int32_t result);
/* Socket loop; reason is a ZelkaRoomExitReason. */
typedef void (*ZelkaRoomOnExited)(const JexSharedVoidPtr* room, int32_t reason);
/* Socket loop. */
typedef void (*ZelkaRoomOnMediaRouteAcquired)(const JexSharedVoidPtr* room);
/* Socket loop, or the "ZelkaTransportTimer" lane for a lost media
 * connection; reason is a ZelkaRoomMediaFailReason. */
typedef void (*ZelkaRoomOnMediaFailed)(const JexSharedVoidPtr* room, int32_t reason);
/* Socket loop. */
typedef void (*ZelkaRoomOnMediaEnabled)(const JexSharedVoidPtr* room);
/* Socket loop, or the "ZelkaTransportTimer" lane; reason is a
 * ZelkaRoomMediaDisableReason. */
typedef void (*ZelkaRoomOnMediaDisabled)(const JexSharedVoidPtr* room, int32_t reason);

/* The outcome of a room creation the user was asked for. 3, 6, 7 and 8 are
 * further refusals of the service, passed on with their own numbers. */
typedef enum ZelkaUserRoomCreateResult {
  ZELKA_USERROOMCREATERESULT_OK = 0,
  ZELKA_USERROOMCREATERESULT_NoResponse = 1,
  ZELKA_USERROOMCREATERESULT_NotFound = 2,
  ZELKA_USERROOMCREATERESULT_Refused = 3,
  ZELKA_USERROOMCREATERESULT_MiscLocalError = 4,
  ZELKA_USERROOMCREATERESULT_MiscRemoteError = 5,
  ZELKA_USERROOMCREATERESULT_Forbidden = 6,
  ZELKA_USERROOMCREATERESULT_Conflict = 7,
  ZELKA_USERROOMCREATERESULT_Unavailable = 8
} ZelkaUserRoomCreateResult;

/* Socket loop, or the caller's thread for a room reported at once. room is
 * null unless result is ZELKA_USERROOMCREATERESULT_OK; createToken names the
 * request. The latest request's callback is called for every outstanding
 * one. */
typedef void (*ZelkaUserOnRoomCreated)(const JexSharedVoidPtr* user, const JexSharedVoidPtr* room,
                                       int32_t result, const char* createToken);

/* The participant family, on the socket loop. participant is a strong
 * participant handle valid for the call. joined is also called, at
 * registration, for every reportable participant already in the room. */
typedef void (*ZelkaRoomOnParticipantJoined)(const JexSharedVoidPtr* room,
                                             const JexSharedVoidPtr* participant);
typedef void (*ZelkaRoomOnParticipantLeft)(const JexSharedVoidPtr* room,
                                           const JexSharedVoidPtr* participant);
/* participants: the selection in order (count handles). */
typedef void (*ZelkaRoomOnDynamicParticipantChanged)(const JexSharedVoidPtr* room,
                                                     const JexSharedVoidPtr* participants,
                                                     int32_t count);
typedef void (*ZelkaRoomOnLoudestParticipantChanged)(const JexSharedVoidPtr* room,
                                                     const JexSharedVoidPtr* participant,
                                                     bool audioOnly, bool isStatic);
/* The recorder family: recording true when the first recorder joined, false
 * when the last one left. */
typedef void (*ZelkaRoomOnRecorderInCall)(const JexSharedVoidPtr* room, bool recording,
                                          bool paused);

/* The message family, on the socket loop. message is valid for the call. A
 * received message reaches the application only from a participant of the
 * room, not when it is a dropped whiteboard message, and, when it carries a
 * message class, only for the classes the endpoint was given. */
typedef void (*ZelkaRoomOnMessageReceived)(const JexSharedVoidPtr* room,
                                           const JexSharedVoidPtr* participant,
                                           const ZelkaChatMessage* message);
typedef void (*ZelkaRoomOnMessageSecond)(const JexSharedVoidPtr* room,
                                         const ZelkaChatMessage* message);
typedef void (*ZelkaRoomOnMessageAcknowledged)(const JexSharedVoidPtr* room,
                                               const JexSharedVoidPtr* participant,
                                               const char* messageId);
/* state 0 to 5 as the service gives it. */
typedef void (*ZelkaRoomOnChatState)(const JexSharedVoidPtr* room,
                                     const JexSharedVoidPtr* participant, int32_t state);

/* The in-call event listener: called on the media thread that reported
 * the condition (a transport error, the encoder pausing or resuming, a
 * DTLS error) or on the socket loop (a codec first used in the
 * conference). event is valid for the call only. A DTLS error's details
 * say why a media connection's keys failed or were lost, as
 * "<kind>: <what went wrong>", kind one of handshake-timeout (a silent or
 * dead peer), cookie-exchange, fingerprint-mismatch (the peer's certificate
 * is not the one it announced), peer-alert, handshake-error, key-setup and
 * not-started. */
typedef void (*ZelkaRoomOnInCallEvent)(const JexSharedVoidPtr* room,
                                       const ZelkaRoomInCallEvent* event);

/* The other listener families, on the socket loop unless said otherwise.
 * Records and handles are valid for the call only. */
/* A bot participant joined or left. */
typedef void (*ZelkaRoomOnBotEvent)(const JexSharedVoidPtr* room, const ZelkaRoomBotInfo* bot);
/* The room's owner joined (left false) or left (left true). */
typedef void (*ZelkaRoomOnHostEvent)(const JexSharedVoidPtr* room,
                                     const JexSharedVoidPtr* participant, bool left);
/* mode is a ZelkaRoomConferenceMode. */
typedef void (*ZelkaRoomOnConferenceModeChanged)(const JexSharedVoidPtr* room, int32_t mode);
/* Also called on the registering thread, at registration, with the room's
 * current properties. */
typedef void (*ZelkaRoomOnConnectionPropertiesChanged)(
    const JexSharedVoidPtr* room, const ZelkaRoomConnectionProperties* properties);
/* The room's properties record comes with the properties operations. */
struct ZelkaRoomProperties;
typedef void (*ZelkaRoomOnRoomPropertiesChanged)(const JexSharedVoidPtr* room,
                                                 const struct ZelkaRoomProperties* properties);
typedef void (*ZelkaRoomOnSubjectChanged)(const JexSharedVoidPtr* room, const char* subject);
/* participant is null when the presenter was removed. */
typedef void (*ZelkaRoomOnPresenterChanged)(const JexSharedVoidPtr* room,
                                            const JexSharedVoidPtr* participant);
/* participants: the raised hands in order (count handles). */
typedef void (*ZelkaRoomOnHandsRaised)(const JexSharedVoidPtr* room,
                                       const JexSharedVoidPtr* participants, int32_t count);
/* device 0 camera, 1 microphone; hard: the moderator's, not a request. */
typedef void (*ZelkaRoomOnModerationCommand)(const JexSharedVoidPtr* room, int32_t device,
                                             bool hard, bool mute);
/* participant may be null. */
typedef void (*ZelkaRoomOnModerationResult)(const JexSharedVoidPtr* room,
                                            const JexSharedVoidPtr* participant, int32_t result,
                                            int32_t action, const char* requestId);
/* The statistics executor: percentages of the CPU (encode, decode) and of
 * the bandwidth (send, receive) left. */
typedef void (*ZelkaRoomOnAvailableResourcesChanged)(const JexSharedVoidPtr* room,
                                                     uint32_t cpuEncode, uint32_t cpuDecode,
                                                     uint32_t bandwidthSend,
                                                     int32_t bandwidthReceive);
typedef void (*ZelkaRoomOnMaxRemoteSourcesChanged)(const JexSharedVoidPtr* room,
                                                   uint32_t maxRemoteSources);

/* Moderation's per-request callbacks, on the thread that brings the
 * answer (the socket loop). Each serves every outstanding request of its
 * kind: the callback given to the latest request is the one called.
 * - raised hand: handState a ZelkaRoomHandState (2 approved: the service
 *   unmuted the microphone; 3 dismissed); called once, then forgotten;
 * - role change: result a ZelkaRoomRequestRoleChangeResult; requestId (read
 *   it with ZelkaRoomOnRequestRoleChangeResultGetrequestIdCStr) is the
 *   request's, borrowed for the call;
 * - lock, unlock, room PIN set and removed: result a
 *   ZelkaRoomSetPropertiesResult. */
typedef void (*ZelkaRoomOnRaiseHandResponse)(const JexSharedVoidPtr* room, int32_t handState);
typedef void (*ZelkaRoomOnRequestRoleChangeResult)(const JexSharedVoidPtr* room, int32_t result,
                                                   const JexString* requestId);
typedef void (*ZelkaRoomOnSetPropertiesResult)(const JexSharedVoidPtr* room, int32_t result);
/* Invitations, favourite and deletion, on the socket loop; each callback is
 * the latest request's (a Delete or SetFavorite that no service can take is
 * answered at once, on the caller's thread, with the local error). invitee
 * (read it with ZelkaRoomOnInviteResultGetinviteeIdCStr) is borrowed;
 * result a ZelkaRoomInviteResult, ZelkaRoomSetFavoriteResult or
 * ZelkaRoomDeleteResult. */
typedef void (*ZelkaRoomOnInviteResult)(const JexSharedVoidPtr* room, const JexString* inviteeId,
                                        int32_t result);
typedef void (*ZelkaRoomOnSetFavoriteResult)(const JexSharedVoidPtr* room, bool favorite,
                                             int32_t result);
typedef void (*ZelkaRoomOnDeleteResult)(const JexSharedVoidPtr* room, int32_t result);
/* A read of the room's properties: result a ZelkaRoomGetPropertiesResult;
 * the record is borrowed for the call. */
typedef void (*ZelkaRoomOnGetRoomPropertiesResult)(const JexSharedVoidPtr* room, int32_t result,
                                                   const struct ZelkaRoomProperties* properties);

/* A history answer on the socket loop: count messages (null when none),
 * oldest first; passThrough is the service's value (the total); result a
 * ZelkaRoomSearchResult. */
typedef void (*ZelkaRoomOnGetHistoryResult)(const JexSharedVoidPtr* room,
                                            const ZelkaChatMessage* messages, int32_t count,
                                            int64_t passThrough, int32_t result);
/* A message search's answer on the socket loop: searchText as it was
 * asked (borrowed), the messages found in the service's order (read them
 * with ZelkaRoomOnMessageSearchResultsGetrecordsArrayNative; empty unless
 * result is OK), result a ZelkaRoomSearchResult. An answer without a result
 * set is reported as MiscLocalError. */
typedef void (*ZelkaRoomOnMessageSearchResult)(const JexSharedVoidPtr* room,
                                               const char* searchText,
                                               const ZELKA_VECTOR(ZelkaChatMessage) * messages,
                                               int32_t result);

/* The unprocessed-audio family: the second callback is called, on the
 * media thread that showed or hid the source, when a local unprocessed
 * microphone source is shown (active true) or hidden in the conference;
 * the first is kept for the application and never called by the room. */
typedef void (*ZelkaRoomOnUnprocessedAudio)(const JexSharedVoidPtr* room, bool active);
/* The picture-in-picture family: stored for the renderers that float the
 * local camera; the room itself raises no picture-in-picture event. */
typedef void (*ZelkaRoomOnPipEvent)(const JexSharedVoidPtr* room, bool active);

/* The selected local devices of one kind, on the caller's thread before
 * the Get...Native returns: devices is a vector of device handles (each a
 * strong reference held for the call), read with
 * ZelkaRoomOnGetSelectedLocal...CompleteGet...ArrayNative. */
typedef void (*ZelkaRoomOnGetSelectedLocalCamerasComplete)(
    const JexSharedVoidPtr* room, const ZELKA_VECTOR(JexSharedVoidPtr) * cameras);
typedef void (*ZelkaRoomOnGetSelectedLocalMicrophonesComplete)(
    const JexSharedVoidPtr* room, const ZELKA_VECTOR(JexSharedVoidPtr) * microphones);
typedef void (*ZelkaRoomOnGetSelectedLocalMonitorsComplete)(
    const JexSharedVoidPtr* room, const ZELKA_VECTOR(JexSharedVoidPtr) * monitors);
typedef void (*ZelkaRoomOnGetSelectedLocalRenderersComplete)(
    const JexSharedVoidPtr* room, const ZELKA_VECTOR(JexSharedVoidPtr) * renderers);
typedef void (*ZelkaRoomOnGetSelectedLocalSpeakersComplete)(
    const JexSharedVoidPtr* room, const ZELKA_VECTOR(JexSharedVoidPtr) * speakers);
typedef void (*ZelkaRoomOnGetSelectedLocalWindowSharesComplete)(
    const JexSharedVoidPtr* room, const ZELKA_VECTOR(JexSharedVoidPtr) * windowShares);

/* The room handle. A handle block stays valid until its DestructNative;
 * the room lives until its last handle is released. */
#ifdef __cplusplus
extern "C" {
#endif
/* A further handle (its own 40-byte block and holder token) to the same
 * room; null for a handle that is not a live room. */
ZELKA_EXPORT JexSharedVoidPtr* ZelkaRoomConstructCopyNative(const JexSharedVoidPtr* room);
/* Releases a handle made by ZelkaRoomConstructCopyNative. */
ZELKA_EXPORT void ZelkaRoomDestructNative(JexSharedVoidPtr* room);
/* The application-data word (null until set). */
ZELKA_EXPORT void* ZelkaRoomGetUserDataNative(const JexSharedVoidPtr* room);
ZELKA_EXPORT void ZelkaRoomSetUserDataNative(const JexSharedVoidPtr* room, void* userData);
/* The user handle held inside the room, borrowed: copy it with
 * ZelkaUserConstructCopyNative to keep it. Null for a handle that is not a
 * live room. */
ZELKA_EXPORT const JexSharedVoidPtr* ZelkaRoomGetUserNative(const JexSharedVoidPtr* room);
/* The room id, "" while the room has none; valid while the room lives. */
ZELKA_EXPORT const char* ZelkaRoomGetIdNative(const JexSharedVoidPtr* room);
/* The room's type code as stored (0 for a handle that is not a live room). */
ZELKA_EXPORT int32_t ZelkaRoomGetTypeNative(const JexSharedVoidPtr* room);
#ifdef __cplusplus
}
#endif

/* The room's exports. */
#include "zelkaapi_room_gen.h"

#endif
