// The portal session's enumerations and their names, the map from a SOAP
// action word to the command kind it stands for, the event record and the
// command record with the argument blocks the response readers fill.
//
// A command or event record comes from one allocator and goes back to it
// through its destroy function, which releases the strings, vectors and
// entities of the record's kind. A record is touched by one thread at a
// time: its poster until the queue takes it, the worker afterwards.
#ifndef JEX_PORTAL_JEXPORTALSESSIONUTILS_H
#define JEX_PORTAL_JEXPORTALSESSIONUTILS_H

#include "jex/portal/jexportalentity.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

// Command kinds.
typedef int32_t JexPortalSessionCommandType;
#define JEX_PORTALSESSION_COMMANDTYPE_None 0
#define JEX_PORTALSESSION_COMMANDTYPE_Login 1
#define JEX_PORTALSESSION_COMMANDTYPE_Logout 2
#define JEX_PORTALSESSION_COMMANDTYPE_Reset 3
#define JEX_PORTALSESSION_COMMANDTYPE_LoginWithToken 4
#define JEX_PORTALSESSION_COMMANDTYPE_Join 5
#define JEX_PORTALSESSION_COMMANDTYPE_CallDirect 6
#define JEX_PORTALSESSION_COMMANDTYPE_Leave 7
#define JEX_PORTALSESSION_COMMANDTYPE_Search 8
#define JEX_PORTALSESSION_COMMANDTYPE_GetContacts 9
#define JEX_PORTALSESSION_COMMANDTYPE_GetParticipants 10
#define JEX_PORTALSESSION_COMMANDTYPE_GetLectureModeParticipants 11
#define JEX_PORTALSESSION_COMMANDTYPE_StartLectureMode 12
#define JEX_PORTALSESSION_COMMANDTYPE_StopLectureMode 13
#define JEX_PORTALSESSION_COMMANDTYPE_SetPresenter 14
#define JEX_PORTALSESSION_COMMANDTYPE_RemovePresenter 15
#define JEX_PORTALSESSION_COMMANDTYPE_RaiseHandRequest 16
#define JEX_PORTALSESSION_COMMANDTYPE_UnraiseHandRequest 17
#define JEX_PORTALSESSION_COMMANDTYPE_DismissRaisedHandRequest 18
#define JEX_PORTALSESSION_COMMANDTYPE_DismissAllRaisedHandsRequest 19
#define JEX_PORTALSESSION_COMMANDTYPE_GetRooms 20
#define JEX_PORTALSESSION_COMMANDTYPE_GetEntity 21
#define JEX_PORTALSESSION_COMMANDTYPE_GetEntityDetails 22
#define JEX_PORTALSESSION_COMMANDTYPE_CreateRoom 23
#define JEX_PORTALSESSION_COMMANDTYPE_DestroyRoom 24
#define JEX_PORTALSESSION_COMMANDTYPE_CreateScheduledRoom 25
#define JEX_PORTALSESSION_COMMANDTYPE_CreateTestCallRoom 26
#define JEX_PORTALSESSION_COMMANDTYPE_ChangePassword 27
#define JEX_PORTALSESSION_COMMANDTYPE_AddOrRemoveContact 29
#define JEX_PORTALSESSION_COMMANDTYPE_MuteAudioRequest 30
#define JEX_PORTALSESSION_COMMANDTYPE_UnmuteAudioRequest 31
#define JEX_PORTALSESSION_COMMANDTYPE_MuteAudioServerAllRequest 32
#define JEX_PORTALSESSION_COMMANDTYPE_MuteAudioClientAllRequest 33
#define JEX_PORTALSESSION_COMMANDTYPE_StopVideoRequest 34
#define JEX_PORTALSESSION_COMMANDTYPE_StartVideoRequest 35
#define JEX_PORTALSESSION_COMMANDTYPE_MuteVideoServerAllRequest 36
#define JEX_PORTALSESSION_COMMANDTYPE_MuteVideoClientAllRequest 37
#define JEX_PORTALSESSION_COMMANDTYPE_GetConferenceIDRequest 38
#define JEX_PORTALSESSION_COMMANDTYPE_DisconnectConferenceOneRequest 39
#define JEX_PORTALSESSION_COMMANDTYPE_DisconnectConferenceAllRequest 40
#define JEX_PORTALSESSION_COMMANDTYPE_CreateRoomPinRequest 41
#define JEX_PORTALSESSION_COMMANDTYPE_CreateRoomUrlRequest 42
#define JEX_PORTALSESSION_COMMANDTYPE_CreateWebcastPinRequest 43
#define JEX_PORTALSESSION_COMMANDTYPE_CreateWebcastUrlRequest 44
#define JEX_PORTALSESSION_COMMANDTYPE_CreateModeratorPinRequest 45
#define JEX_PORTALSESSION_COMMANDTYPE_CreateModeratorUrlRequest 46
#define JEX_PORTALSESSION_COMMANDTYPE_RemoveRoomPinRequest 47
#define JEX_PORTALSESSION_COMMANDTYPE_RemoveRoomUrlRequest 48
#define JEX_PORTALSESSION_COMMANDTYPE_RemoveWebcastPinRequest 49
#define JEX_PORTALSESSION_COMMANDTYPE_RemoveWebcastUrlRequest 50
#define JEX_PORTALSESSION_COMMANDTYPE_RemoveModeratorPinRequest 51
#define JEX_PORTALSESSION_COMMANDTYPE_RemoveModeratorUrlRequest 52
#define JEX_PORTALSESSION_COMMANDTYPE_LockRoom 53
#define JEX_PORTALSESSION_COMMANDTYPE_UnlockRoom 54
#define JEX_PORTALSESSION_COMMANDTYPE_InviteToConference 55
#define JEX_PORTALSESSION_COMMANDTYPE_CancelOutboundCall 56
#define JEX_PORTALSESSION_COMMANDTYPE_GenerateAuthToken 57
#define JEX_PORTALSESSION_COMMANDTYPE_GetEntityByRoomKey 58
#define JEX_PORTALSESSION_COMMANDTYPE_SetEndpointDetails 59
#define JEX_PORTALSESSION_COMMANDTYPE_LogoutAllOtherSessions 60
#define JEX_PORTALSESSION_COMMANDTYPE_GetMyAccountRequest 61
#define JEX_PORTALSESSION_COMMANDTYPE_LoginAsGuest 62
#define JEX_PORTALSESSION_COMMANDTYPE_SetEndpointDetailsGuest 63
#define JEX_PORTALSESSION_COMMANDTYPE_SearchMembers 64
#define JEX_PORTALSESSION_COMMANDTYPE_SearchRooms 65
#define JEX_PORTALSESSION_COMMANDTYPE_GetModeratorUrlWithToken 66
#define JEX_PORTALSESSION_COMMANDTYPE_GetInviteContent 67
#define JEX_PORTALSESSION_COMMANDTYPE_GetAuthType 68
#define JEX_PORTALSESSION_COMMANDTYPE_GetEntityDetailsByRoomKey 69
#define JEX_PORTALSESSION_COMMANDTYPE_LoginWithCac 70
#define JEX_PORTALSESSION_COMMANDTYPE_GetPortalFeatures 71
#define JEX_PORTALSESSION_COMMANDTYPE_ChangePasswordUrl 72
#define JEX_PORTALSESSION_COMMANDTYPE_GetTenantCapabilities 73
#define JEX_PORTALSESSION_COMMANDTYPE_GetLoginAndWelcomeBanner 74
#define JEX_PORTALSESSION_COMMANDTYPE_GetPortalVersion 75
#define JEX_PORTALSESSION_COMMANDTYPE_LoginWithSAML 76
#define JEX_PORTALSESSION_COMMANDTYPE_StartRecording 77
#define JEX_PORTALSESSION_COMMANDTYPE_StopRecording 78
#define JEX_PORTALSESSION_COMMANDTYPE_PauseRecording 79
#define JEX_PORTALSESSION_COMMANDTYPE_ResumeRecording 80
#define JEX_PORTALSESSION_COMMANDTYPE_GetRecordingProfiles 81
#define JEX_PORTALSESSION_COMMANDTYPE_GetUserAccountType 82
#define JEX_PORTALSESSION_COMMANDTYPE_GetZelkaReplayLibrary 83
#define JEX_PORTALSESSION_COMMANDTYPE_LoginWithExtData 84
#define JEX_PORTALSESSION_COMMANDTYPE_RefreshToken 85
#define JEX_PORTALSESSION_COMMANDTYPE_RefreshAccessToken 86

// Session events.
typedef int32_t JexPortalSessionEventType;
#define JEX_PORTALSESSION_EVENTTYPE_Ring 0
#define JEX_PORTALSESSION_EVENTTYPE_Join 1
#define JEX_PORTALSESSION_EVENTTYPE_StartAlert 2
#define JEX_PORTALSESSION_EVENTTYPE_StopAlert 3
#define JEX_PORTALSESSION_EVENTTYPE_MediaControl 4
#define JEX_PORTALSESSION_EVENTTYPE_LectureModeStatus 5
#define JEX_PORTALSESSION_EVENTTYPE_HandDismissed 6
#define JEX_PORTALSESSION_EVENTTYPE_RestartEpClient 7
#define JEX_PORTALSESSION_EVENTTYPE_NetworkInterfaceChanged 8
#define JEX_PORTALSESSION_EVENTTYPE_ZmConnectionCheckCompleted 9
#define JEX_PORTALSESSION_EVENTTYPE_StartZrConnection 10
#define JEX_PORTALSESSION_EVENTTYPE_RetryZrConnection 11
#define JEX_PORTALSESSION_EVENTTYPE_WebProxyDiscoveryCompleted 12
#define JEX_PORTALSESSION_EVENTTYPE_WebProxyDiscoveryTimedout 13
#define JEX_PORTALSESSION_EVENTTYPE_ZmConnectivityResultCompleted 14
#define JEX_PORTALSESSION_EVENTTYPE_ZmConnectivityResultTimedout 15
#define JEX_PORTALSESSION_EVENTTYPE_BindUserAck 16
// The manager's address resolved (value 1) or not (0) on the resolver pool:
// the restart of the endpoint client goes on.
#define JEX_PORTALSESSION_EVENTTYPE_ManagerAddressResolved 17
// A ring's minute ran out unanswered: the manager is told.
#define JEX_PORTALSESSION_EVENTTYPE_RingTimerExpired 18
// The direct call's membership asked for the parked join's conference: its
// route is decided.
#define JEX_PORTALSESSION_EVENTTYPE_DirectCallRoute 19

// The reason the session reports with a failure to its owner.
typedef int32_t JexPortalSessionErrorReason;
#define JEX_PORTALSESSION_ERRORREASON_LoggedInElsewhere 0
#define JEX_PORTALSESSION_ERRORREASON_MiscError 1
#define JEX_PORTALSESSION_ERRORREASON_NetworkInterfaceChanged 2
#define JEX_PORTALSESSION_ERRORREASON_EpClientBadConnection 4
#define JEX_PORTALSESSION_ERRORREASON_EpClientBadVersion 5
#define JEX_PORTALSESSION_ERRORREASON_EpClientBadSessionId 6
#define JEX_PORTALSESSION_ERRORREASON_EpClientBadComms 7
#define JEX_PORTALSESSION_ERRORREASON_EpClientRebootRequested 8
#define JEX_PORTALSESSION_ERRORREASON_EpClientShutdownRequested 9
#define JEX_PORTALSESSION_ERRORREASON_EpClientRestartRequested 10
#define JEX_PORTALSESSION_ERRORREASON_EpClientClearRequested 11
#define JEX_PORTALSESSION_ERRORREASON_EpClientInternalError 12
#define JEX_PORTALSESSION_ERRORREASON_EndpointNotBound 13
#define JEX_PORTALSESSION_ERRORREASON_InvalidPassword 14
#define JEX_PORTALSESSION_ERRORREASON_WebProxyAuthFailed 15
#define JEX_PORTALSESSION_ERRORREASON_EpClientStartFailure 16

// Why the endpoint client is restarted.
typedef int32_t JexPortalSessionEpClientRestartReason;
#define JEX_PORTALSESSION_EPCLIENTRESTARTREASON_NoCommunication 100
#define JEX_PORTALSESSION_EPCLIENTRESTARTREASON_NetworkInterfaceChanged 101
#define JEX_PORTALSESSION_EPCLIENTRESTARTREASON_DirectRouteFound 102
#define JEX_PORTALSESSION_EPCLIENTRESTARTREASON_SystemWakeUp 103
// What the name function gives for any other value.
#define JEX_PORTALSESSION_EPCLIENTRESTARTREASON_Undefined (-1)

// Session states: Connected means the endpoint client is connected and the
// bind is awaited; Active means bound and usable.
typedef int32_t JexPortalSessionState;
#define JEX_PORTALSESSION_STATE_Idle 0
#define JEX_PORTALSESSION_STATE_Connected 1
#define JEX_PORTALSESSION_STATE_Connecting 2
#define JEX_PORTALSESSION_STATE_Active 3
#define JEX_PORTALSESSION_STATE_RingAccepted 4
#define JEX_PORTALSESSION_STATE_InConference 5
#define JEX_PORTALSESSION_STATE_WaitJoinResponse 6
#define JEX_PORTALSESSION_STATE_Dead 7

typedef int32_t JexPortalSessionMediaControlAction;  // 0 None .. 5 Unpause
typedef int32_t JexPortalSessionMediaType;           // 0 None .. 4 Recording
typedef int32_t JexPortalSessionUserAccountType;     // 0 NORMAL, 1 OPERATOR, 2 ADMIN
#define JEX_PORTALSESSION_USERACCOUNTTYPE_NORMAL 0
#define JEX_PORTALSESSION_USERACCOUNTTYPE_OPERATOR 1
#define JEX_PORTALSESSION_USERACCOUNTTYPE_ADMIN 2

// Names of the values; "Unknown" (the restart reason: its Undefined
// constant's name) for a value outside the list. Never null.
const char* JexPortalSessionCommandTypeGetName(JexPortalSessionCommandType type);
const char* JexPortalSessionEventTypeGetName(JexPortalSessionEventType type);
const char* JexPortalSessionErrorReasonGetName(JexPortalSessionErrorReason reason);
const char* JexPortalSessionEpClientRestartReasonGetName(JexPortalSessionEpClientRestartReason r);
const char* JexPortalSessionStateGetName(JexPortalSessionState state);
const char* JexPortalSessionMediaControlActionGetName(JexPortalSessionMediaControlAction action);
const char* JexPortalSessionMediaTypeGetName(JexPortalSessionMediaType type);
const char* JexPortalSessionUserAccountTypeGetName(JexPortalSessionUserAccountType type);

// The endpoint client's failure status (5 bad connect .. 15 internal error)
// as the reason reported to the owner; MiscError for any other status.
JexPortalSessionErrorReason JexPortalSessionErrorReasonFromEpClientStatus(int32_t status);
// The command kind a SOAP action word stands for (exact, case-sensitive);
// None for a null or unknown word.
JexPortalSessionCommandType JexPortalSessionCommandTypeFromSoapAction(const char* action);

// Event record: one size for every kind.
struct JexPortalSessionEvent {
  JexPortalSessionEventType type;
  union {
    struct {
      JexString sourceId;
      uint32_t values[4];
      void* pointer;
    } ring;
    struct {
      JexString texts[5];  // four from the notification, the fifth filled later
      uint32_t values[4];
    } join;
    struct {
      JexString target;
      uint64_t value;
    } startAlert;
    uint32_t stopReason;
    struct {
      JexPortalSessionMediaControlAction action;
      JexPortalSessionMediaType mediaType;
    } mediaControl;
    struct {
      uint8_t status;
      JexString presenter;
      uint32_t muteAudio;
    } lectureMode;
    JexPortalSessionEpClientRestartReason restartReason;
    uint32_t value;  // NetworkInterfaceChanged, WebProxyDiscoveryCompleted/Timedout
    struct {
      uint32_t startConnection;
      void* check;
    } connectionCheck;
    uint8_t bindUserAck;
  } data;
  JexAllocator* allocator;
};

// A record of the type with its strings empty and numbers 0; null when the
// record or a string cannot be had (nothing left).
JexPortalSessionEvent* JexPortalSessionEventCreate_(JexPortalSessionEventType type,
                                                    JexAllocator* allocator);
// Releases the type's strings and the record; null does nothing.
void JexPortalSessionEventDestroy_(JexPortalSessionEvent* event);

struct JexPortalSessionImpl;
struct JexPortalSessionCommand;
// Called on the command thread when a command ends (or is refused), with
// its result code and the owner's user data; the record is valid during
// the call only.
typedef void (*JexPortalSessionCommandDone)(JexPortalSessionImpl* session,
                                            const JexPortalSessionCommand* command,
                                            uint32_t result, void* userData);

// What a request sends: the fields of the generic requests. Texts are
// built empty for every kind; a field is sent only where the request
// names it.
struct JexPortalSessionRequestArguments {
  JexString conferenceId;
  JexString participantId;
  JexString moderatorPin;
  JexString roomId;
  JexString entityId;
  JexString pin;
  JexString query;
  JexString invitee;      // "dial:<number>" or "User_<entity id>"
  JexString endpointId;   // GenerateAuthToken
  JexString displayName;  // CreateRoom
  int64_t start;
  int64_t limit;
  int64_t recorderId;
  int64_t validityTime;
  int32_t recurrence;
  int32_t searchKind;
  bool muteState;
  bool webcast;
  bool setPin;
  bool htmlContent;
  JexPortalSessionCommandDone done;  // may be null
  void* userData;
};

// Command record. The union holds the argument blocks the response
// readers write to; request holds what the request sends.
struct JexPortalSessionCommand {
  JexPortalSessionCommandType kind;
  JexPortalSessionRequestArguments request;
  union {
    struct {  // 29 AddOrRemoveContact; 21 GetEntity (the entity asked, replaced by the answer)
      int32_t add;
      JexPortalEntity contact;
    } contact;
    struct {  // 30, 34: mute audio, stop video
      int32_t remoteCanOverride;
    } mute;
    // 57 GenerateAuthToken, 83 GetZelkaReplayLibrary: result strings; 67
    // GetInviteContent: content, subject, HTML content
    struct {
      JexString results[3];
    } tokens;
    struct {  // 58 GetEntityByRoomKey
      JexString roomKey;
      JexVector<JexPortalEntity> entities;
    } roomKey;
    // 9 GetContacts, 64 SearchMembers, 65 SearchRooms, 11
    // GetLectureModeParticipants: what was found, the total
    struct {
      JexVector<JexPortalEntity> entities;
      int64_t total;
    } search;
    struct {  // 26 CreateTestCallRoom (the room key), 38 GetConferenceIDRequest, 66, 72
      JexString result;
    } text;
    // 23 CreateRoom, 25 CreateScheduledRoom: what the answer says of the
    // new room (texts empty when absent)
    struct {
      JexString roomId;
      JexString extension;
      JexString roomUrl;
      JexString pin;
      JexString inviteContent;
      JexString inviteSubject;
      JexString htmlContent;
      bool locked;
      bool hasPin;
    } room;
    struct {  // 81 GetRecordingProfiles
      JexVector<JexString> prefixes;
      JexVector<JexString> descriptions;
    } profiles;
    struct {  // 82 GetUserAccountType
      JexPortalSessionUserAccountType type;
    } account;
    // 1 Login, 4 LoginWithToken, 62 LoginAsGuest, 68 GetAuthType, 70 LoginWithCac, 76
    // LoginWithSAML, 84 LoginWithExtData. secret: the password, the access
    // token text, the room key, the single-sign-on key or the external data
    // (wiped before it is freed); userName: the user's or the guest's name.
    struct {
      JexString portalAddress;
      JexString userName;
      JexString secret;
      JexString caList;
      JexString caFile;
      uint32_t port;
      int32_t authType;  // 68 GetAuthType: the portal's log-in type
    } login;
  } arguments;
  JexAllocator* allocator;
};

// A record of the kind with its argument block built empty (strings empty,
// vectors empty, entities default, numbers 0); null when anything cannot be
// built (nothing left).
JexPortalSessionCommand* JexPortalSessionCommandCreate_(JexPortalSessionCommandType kind,
                                                        JexAllocator* allocator);
// Releases the kind's members and the record; a kind outside 1..86 is
// logged and only the record freed. Null does nothing.
void JexPortalSessionCommandDestroy_(JexPortalSessionCommand* command);

#endif  // JEX_PORTAL_JEXPORTALSESSIONUTILS_H
