#include "jex/portal/jexportalsessionutils.h"

#include <string.h>

#include <initializer_list>

#include "jex/portal/jexportalcommandtable.h"
#include "jex/portal/jexportalresult.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/security/jexsecurity.h"

namespace {

// Names indexed by value; null entries are values without a name.
const char* const kCommandNames[] = {
    "None", "Login", "Logout", "Reset", "LoginWithToken", "Join", "CallDirect", "Leave", "Search",
    "GetContacts", "GetParticipants", "GetLectureModeParticipants", "StartLectureMode",
    "StopLectureMode", "SetPresenter", "RemovePresenter", "RaiseHandRequest",
    "UnraiseHandRequest", "DismissRaisedHandRequest", "DismissAllRaisedHandsRequest", "GetRooms",
    "GetEntity", "GetEntityDetails", "CreateRoom", "DestroyRoom", "CreateScheduledRoom",
    "CreateTestCallRoom", "ChangePassword", nullptr, "AddOrRemoveContact", "MuteAudioRequest",
    "UnmuteAudioRequest", "MuteAudioServerAllRequest", "MuteAudioClientAllRequest",
    "StopVideoRequest", "StartVideoRequest", "MuteVideoServerAllRequest",
    "MuteVideoClientAllRequest", "GetConferenceIDRequest", "DisconnectConferenceOneRequest",
    "DisconnectConferenceAllRequest", "CreateRoomPinRequest", "CreateRoomUrlRequest",
    "CreateWebcastPinRequest", "CreateWebcastUrlRequest", "CreateModeratorPinRequest",
    "CreateModeratorUrlRequest", "RemoveRoomPinRequest", "RemoveRoomUrlRequest",
    "RemoveWebcastPinRequest", "RemoveWebcastUrlRequest", "RemoveModeratorPinRequest",
    "RemoveModeratorUrlRequest", "LockRoom", "UnlockRoom", "InviteToConference",
    "CancelOutboundCall", "GenerateAuthToken", "GetEntityByRoomKey", "SetEndpointDetails",
    "LogoutAllOtherSessions", "GetMyAccountRequest", "LoginAsGuest", "SetEndpointDetailsGuest",
    "SearchMembers", "SearchRooms", "GetModeratorUrlWithToken", "GetInviteContent", "GetAuthType",
    "GetEntityDetailsByRoomKey", "LoginWithCac", "GetPortalFeatures", "ChangePasswordUrl",
    "GetTenantCapabilities", "GetLoginAndWelcomeBanner", "GetPortalVersion", "LoginWithSAML",
    "StartRecording", "StopRecording", "PauseRecording", "ResumeRecording",
    "GetRecordingProfiles", "GetUserAccountType", "GetZelkaReplayLibrary", "LoginWithExtData",
    nullptr, "RefreshAccessToken"};

const char* const kEventNames[] = {
    "Ring", "Join", "StartAlert", "StopAlert", "MediaControl", "LectureModeStatus",
    "HandDismissed", "RestartEpClient", "NetworkInterfaceChanged", "ZmConnectionCheckCompleted",
    "StartZrConnection", "RetryZrConnection", "WebProxyDiscoveryCompleted",
    "WebProxyDiscoveryTimedout", "ZmConnectivityResultCompleted", "ZmConnectivityResultTimedout",
    "BindUserAck", "ManagerAddressResolved", "RingTimerExpired", "DirectCallRoute"};

const char* const kErrorReasonNames[] = {
    "LoggedInElsewhere", "MiscError", "NetworkInterfaceChanged", nullptr,
    "EpClientBadConnection", "EpClientBadVersion", "EpClientBadSessionId", "EpClientBadComms",
    "EpClientRebootRequested", "EpClientShutdownRequested", "EpClientRestartRequested",
    "EpClientClearRequested", "EpClientInternalError", "EndpointNotBound", "InvalidPassword",
    "WebProxyAuthFailed", "EpClientStartFailure"};

const char* const kRestartReasonNames[] = {
    "JEX_PORTALSESSION_EPCLIENTRESTARTREASON_NoCommunication",
    "JEX_PORTALSESSION_EPCLIENTRESTARTREASON_NetworkInterfaceChanged",
    "JEX_PORTALSESSION_EPCLIENTRESTARTREASON_DirectRouteFound",
    "JEX_PORTALSESSION_EPCLIENTRESTARTREASON_SystemWakeUp"};

const char* const kStateNames[] = {"Idle",         "Connected",    "Connecting",
                                   "Active",       "RingAccepted", "InConference",
                                   "WaitJoinResponse", "Dead"};
const char* const kMediaControlNames[] = {"None", "Mute", "Unmute", "Silence", "Pause", "Unpause"};
const char* const kMediaTypeNames[] = {"None", "Audio", "Video", "Application", "Recording"};
const char* const kAccountTypeNames[] = {"NORMAL", "OPERATOR", "ADMIN"};

template <size_t N>
const char* NameOf(const char* const (&names)[N], int64_t value, const char* unknown) {
  if (value < 0 || (uint64_t)value >= N || names[value] == nullptr) return unknown;
  return names[value];
}

struct ActionKind {
  const char* action;
  JexPortalSessionCommandType kind;
};

// The action words of the kinds without a row in the command table, whose
// bodies their own code builds and reads, so that a request or an answer
// named by one still finds its kind; every other word is the table's.
const ActionKind kActions[] = {
    {"getEntityByEntityID", 21}, {"getEntityDetailsByEntityID", 22}, {"createTestCallRoom", 26},
    {"updatePassword", 27},      {"getConferenceID", 38},            {"createRoomURL", 42},
    {"createWebcastPIN", 43},    {"createWebcastURL", 44},           {"createModeratorURL", 46},
    {"removeRoomURL", 48},       {"removeWebcastPIN", 49},           {"removeWebcastURL", 50},
    {"removeModeratorURL", 52},  {"loginAsGuest", 62},               {"getLoginType", 68},
    {"getPortalFeatures", 71},   {"getLoginAndWelcomeBanner", 74},
};

// Strings of an event type's payload.
void EventStrings(JexPortalSessionEvent* e, JexString** strings, size_t* count) {
  *count = 0;
  switch (e->type) {
    case JEX_PORTALSESSION_EVENTTYPE_Ring:
      strings[(*count)++] = &e->data.ring.sourceId;
      break;
    case JEX_PORTALSESSION_EVENTTYPE_Join:
      for (JexString& s : e->data.join.texts) strings[(*count)++] = &s;
      break;
    case JEX_PORTALSESSION_EVENTTYPE_StartAlert:
      strings[(*count)++] = &e->data.startAlert.target;
      break;
    case JEX_PORTALSESSION_EVENTTYPE_LectureModeStatus:
      strings[(*count)++] = &e->data.lectureMode.presenter;
      break;
    default:
      break;
  }
}

// Strings of a command kind's argument block.
constexpr size_t kMaxCommandStrings = 17;

void CommandStrings(JexPortalSessionCommand* c, JexString** strings, size_t* count) {
  *count = 0;
  JexPortalSessionRequestArguments* r = &c->request;
  for (JexString* s : {&r->conferenceId, &r->participantId, &r->moderatorPin, &r->roomId,
                       &r->entityId, &r->pin, &r->query, &r->invitee, &r->endpointId,
                       &r->displayName})
    strings[(*count)++] = s;
  switch (c->kind) {
    case JEX_PORTALSESSION_COMMANDTYPE_GenerateAuthToken:
    case JEX_PORTALSESSION_COMMANDTYPE_GetZelkaReplayLibrary:
    case JEX_PORTALSESSION_COMMANDTYPE_GetInviteContent:
      for (JexString& s : c->arguments.tokens.results) strings[(*count)++] = &s;
      break;
    case JEX_PORTALSESSION_COMMANDTYPE_GetEntityByRoomKey:
      strings[(*count)++] = &c->arguments.roomKey.roomKey;
      break;
    case JEX_PORTALSESSION_COMMANDTYPE_CreateRoom:
    case JEX_PORTALSESSION_COMMANDTYPE_CreateScheduledRoom:
      for (JexString* s : {&c->arguments.room.roomId, &c->arguments.room.extension,
                           &c->arguments.room.roomUrl, &c->arguments.room.pin,
                           &c->arguments.room.inviteContent, &c->arguments.room.inviteSubject,
                           &c->arguments.room.htmlContent})
        strings[(*count)++] = s;
      break;
    case JEX_PORTALSESSION_COMMANDTYPE_GetConferenceIDRequest:
    case JEX_PORTALSESSION_COMMANDTYPE_GetModeratorUrlWithToken:
    case JEX_PORTALSESSION_COMMANDTYPE_ChangePasswordUrl:
    case JEX_PORTALSESSION_COMMANDTYPE_CreateTestCallRoom:
      strings[(*count)++] = &c->arguments.text.result;
      break;
    case JEX_PORTALSESSION_COMMANDTYPE_Login:
    case JEX_PORTALSESSION_COMMANDTYPE_LoginWithToken:
    case JEX_PORTALSESSION_COMMANDTYPE_LoginAsGuest:
    case JEX_PORTALSESSION_COMMANDTYPE_LoginWithCac:
    case JEX_PORTALSESSION_COMMANDTYPE_LoginWithSAML:
    case JEX_PORTALSESSION_COMMANDTYPE_LoginWithExtData:
    case JEX_PORTALSESSION_COMMANDTYPE_GetAuthType:
      for (JexString* s : {&c->arguments.login.portalAddress, &c->arguments.login.userName,
                           &c->arguments.login.secret, &c->arguments.login.caList,
                           &c->arguments.login.caFile})
        strings[(*count)++] = s;
      break;
    default:
      break;
  }
}

}  // namespace

const char* JexPortalSessionCommandTypeGetName(JexPortalSessionCommandType type) {
  return NameOf(kCommandNames, type, "Unknown");
}
const char* JexPortalSessionEventTypeGetName(JexPortalSessionEventType type) {
  return NameOf(kEventNames, type, "Unknown");
}
const char* JexPortalSessionErrorReasonGetName(JexPortalSessionErrorReason reason) {
  return NameOf(kErrorReasonNames, reason, "Unknown");
}
const char* JexPortalSessionEpClientRestartReasonGetName(JexPortalSessionEpClientRestartReason r) {
  return NameOf(kRestartReasonNames, (int64_t)r - 100,
                "JEX_PORTALSESSION_EPCLIENTRESTARTREASON_Undefined");
}
const char* JexPortalSessionStateGetName(JexPortalSessionState state) {
  return NameOf(kStateNames, state, "Unknown");
}
const char* JexPortalSessionMediaControlActionGetName(JexPortalSessionMediaControlAction action) {
  return NameOf(kMediaControlNames, action, "Unknown");
}
const char* JexPortalSessionMediaTypeGetName(JexPortalSessionMediaType type) {
  return NameOf(kMediaTypeNames, type, "Unknown");
}
const char* JexPortalSessionUserAccountTypeGetName(JexPortalSessionUserAccountType type) {
  return NameOf(kAccountTypeNames, type, "Unknown");
}

JexPortalSessionErrorReason JexPortalSessionErrorReasonFromEpClientStatus(int32_t status) {
  switch (status) {
    case 5: return JEX_PORTALSESSION_ERRORREASON_EpClientBadConnection;
    case 6: return JEX_PORTALSESSION_ERRORREASON_EpClientBadVersion;
    case 7: return JEX_PORTALSESSION_ERRORREASON_EpClientBadSessionId;
    case 10: return JEX_PORTALSESSION_ERRORREASON_EpClientBadComms;
    case 11: return JEX_PORTALSESSION_ERRORREASON_EpClientRebootRequested;
    case 12: return JEX_PORTALSESSION_ERRORREASON_EpClientShutdownRequested;
    case 13: return JEX_PORTALSESSION_ERRORREASON_EpClientRestartRequested;
    case 14: return JEX_PORTALSESSION_ERRORREASON_EpClientClearRequested;
    case 15: return JEX_PORTALSESSION_ERRORREASON_EpClientInternalError;
    default: return JEX_PORTALSESSION_ERRORREASON_MiscError;
  }
}

JexPortalSessionCommandType JexPortalSessionCommandTypeFromSoapAction(const char* action) {
  if (action == nullptr) return JEX_PORTALSESSION_COMMANDTYPE_None;
  for (const JexPortalSessionCommandRow& row : kJexPortalSessionCommands) {
    for (const char* word : {row.action, row.flagAction}) {
      if (word != nullptr && strcmp(word, action) == 0) return row.kind;
    }
  }
  for (const ActionKind& a : kActions) {
    if (strcmp(a.action, action) == 0) return a.kind;
  }
  return JEX_PORTALSESSION_COMMANDTYPE_None;
}

JexPortalSessionEvent* JexPortalSessionEventCreate_(JexPortalSessionEventType type,
                                                    JexAllocator* allocator) {
  if (allocator == nullptr) return nullptr;
  auto* e = (JexPortalSessionEvent*)JexAllocatorAllocate(allocator, sizeof(JexPortalSessionEvent));
  if (e == nullptr) return nullptr;
  memset((void*)e, 0, sizeof(*e));
  e->type = type;
  e->allocator = allocator;
  JexString* strings[5];
  size_t count;
  EventStrings(e, strings, &count);
  for (size_t i = 0; i < count; ++i) {
    if (JexStringConstructDefault(strings[i], allocator) == nullptr) {
      while (i > 0) JexStringDestruct(strings[--i]);
      JexAllocatorDeallocate(allocator, e, sizeof(*e));
      return nullptr;
    }
  }
  return e;
}

void JexPortalSessionEventDestroy_(JexPortalSessionEvent* event) {
  if (event == nullptr) return;
  JexString* strings[5];
  size_t count;
  EventStrings(event, strings, &count);
  while (count > 0) JexStringDestruct(strings[--count]);
  JexAllocatorDeallocate(event->allocator, event, sizeof(*event));
}

JexPortalSessionCommand* JexPortalSessionCommandCreate_(JexPortalSessionCommandType kind,
                                                        JexAllocator* allocator) {
  if (allocator == nullptr) return nullptr;
  auto* c =
      (JexPortalSessionCommand*)JexAllocatorAllocate(allocator, sizeof(JexPortalSessionCommand));
  if (c == nullptr) return nullptr;
  memset((void*)c, 0, sizeof(*c));
  c->kind = kind;
  c->allocator = allocator;
  JexString* strings[kMaxCommandStrings];
  size_t count;
  CommandStrings(c, strings, &count);
  size_t built = 0;
  bool ok = true;
  for (; built < count && ok; ++built)
    ok = JexStringConstructDefault(strings[built], allocator) != nullptr;
  if (!ok) --built;
  if (ok && (kind == JEX_PORTALSESSION_COMMANDTYPE_AddOrRemoveContact ||
             kind == JEX_PORTALSESSION_COMMANDTYPE_GetEntity))
    ok = JexPortalEntityConstructDefault(&c->arguments.contact.contact, allocator) != nullptr;
  if (ok && kind == JEX_PORTALSESSION_COMMANDTYPE_GetEntityByRoomKey)
    ok = JexVectorPortalEntityConstruct(&c->arguments.roomKey.entities, allocator) != nullptr;
  if (ok && (kind == JEX_PORTALSESSION_COMMANDTYPE_SearchMembers ||
             kind == JEX_PORTALSESSION_COMMANDTYPE_SearchRooms ||
             kind == JEX_PORTALSESSION_COMMANDTYPE_GetContacts ||
             kind == JEX_PORTALSESSION_COMMANDTYPE_GetLectureModeParticipants))
    ok = JexVectorPortalEntityConstruct(&c->arguments.search.entities, allocator) != nullptr;
  if (ok && kind == JEX_PORTALSESSION_COMMANDTYPE_GetRecordingProfiles) {
    ok = JexVectorStringConstructDefault(&c->arguments.profiles.prefixes, allocator) != nullptr;
    if (ok &&
        JexVectorStringConstructDefault(&c->arguments.profiles.descriptions, allocator) == nullptr) {
      JexVectorStringDestruct(&c->arguments.profiles.prefixes);
      ok = false;
    }
  }
  if (!ok) {
    while (built > 0) JexStringDestruct(strings[--built]);
    JexAllocatorDeallocate(allocator, c, sizeof(*c));
    return nullptr;
  }
  return c;
}

void JexPortalSessionCommandDestroy_(JexPortalSessionCommand* command) {
  if (command == nullptr) return;
  if (command->kind <= 0 || command->kind > JEX_PORTALSESSION_COMMANDTYPE_RefreshAccessToken) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "Commandtype %d not supported in destroy",
                  (int)command->kind);
  } else {
    if (command->kind == JEX_PORTALSESSION_COMMANDTYPE_AddOrRemoveContact ||
        command->kind == JEX_PORTALSESSION_COMMANDTYPE_GetEntity)
      JexPortalEntityDestruct(&command->arguments.contact.contact);
    if (command->kind == JEX_PORTALSESSION_COMMANDTYPE_GetEntityByRoomKey)
      JexVectorPortalEntityDestruct(&command->arguments.roomKey.entities);
    if (command->kind == JEX_PORTALSESSION_COMMANDTYPE_SearchMembers ||
        command->kind == JEX_PORTALSESSION_COMMANDTYPE_SearchRooms ||
        command->kind == JEX_PORTALSESSION_COMMANDTYPE_GetContacts ||
        command->kind == JEX_PORTALSESSION_COMMANDTYPE_GetLectureModeParticipants)
      JexVectorPortalEntityDestruct(&command->arguments.search.entities);
    if (command->kind == JEX_PORTALSESSION_COMMANDTYPE_GetRecordingProfiles) {
      JexVectorStringDestruct(&command->arguments.profiles.descriptions);
      JexVectorStringDestruct(&command->arguments.profiles.prefixes);
    }
  }
  // The request's texts (and, for a known kind, its result texts).
  JexString* strings[kMaxCommandStrings];
  size_t count;
  CommandStrings(command, strings, &count);
  while (count > 0) {
    JexString* text = strings[--count];
    // Credentials never outlive the command in freed memory.
    if (text->length != 0) JexSecurityClearMemory(text->text, text->length);
    JexStringDestruct(text);
  }
  JexAllocatorDeallocate(command->allocator, command, sizeof(*command));
}
