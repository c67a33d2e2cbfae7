// The portal's generic commands in one table: for each command kind, the
// SOAP action words its request is sent with and the answer element its
// reply must hold. The request builder and the reply reader both look a
// command up here, so that an action word and its answer are written once.
//
// A kind with a flag (a contact added rather than removed, a mute the
// remote side may override) has a second action and answer used when the
// flag is set. A kind whose answer carries values has no answer element
// here: its reader is a named function in the response reader.
#ifndef JEX_PORTAL_JEXPORTALCOMMANDTABLE_H
#define JEX_PORTAL_JEXPORTALCOMMANDTABLE_H

#include "jex/portal/jexportalsessionutils.h"
#include "jex/portal/jexportalsoap.h"

// An answer element: the body getter that finds it and the message logged
// when the body holds another.
struct JexPortalSessionCommandReply {
  const JexXsdHandle* (*get)(const JexPortalSoapBodyType*);  // null: none
  const char* message;
};

// One command kind.
struct JexPortalSessionCommandRow {
  JexPortalSessionCommandType kind;
  const char* action;                      // sent with the flag clear, or null: none
  const char* flagAction;                  // sent with the flag set, or null: action
  JexPortalSessionCommandReply reply;      // the only check of the answer, or none
  JexPortalSessionCommandReply flagReply;  // with the flag set, or none
};

inline constexpr JexPortalSessionCommandRow kJexPortalSessionCommands[] = {
    {.kind = 11, .action = "getLectureModeParticipants"},
    {.kind = 12,
     .action = "startLectureMode",
     .reply =
         {JexPortalSoapBodyTypeGetStartLectureModeResponseConst,
          "ParseStartLectureModeResponse_: JexPortalSoapBodyTypeGetStartLectureModeResponse() returned error!"}},
    {.kind = 13,
     .action = "stopLectureMode",
     .reply =
         {JexPortalSoapBodyTypeGetStopLectureModeResponseConst,
          "ParseStopLectureModeResponse_: JexPortalSoapBodyTypeGetStopLectureModeResponse() returned error!"}},
    {.kind = 14,
     .action = "setPresenter",
     .reply =
         {JexPortalSoapBodyTypeGetSetPresenterResponseConst,
          "ParseSetPresenterResponse_: JexPortalSoapBodyTypeGetSetPresenterResponse() returned error!"}},
    {.kind = 15,
     .action = "removePresenter",
     .reply =
         {JexPortalSoapBodyTypeGetRemovePresenterResponseConst,
          "ParseRemovePresenterResponse_: JexPortalSoapBodyTypeGetRemovePresenterResponse() returned error!"}},
    {.kind = 16,
     .action = "raiseHand",
     .reply = {JexPortalSoapBodyTypeGetJexPortalUserProtocolRaiseHandResponseConst,
               "JexPortalSoapBodyTypeGetJexPortalUserProtocolRaiseHandResponse() returned error!"}},
    {.kind = 17,
     .action = "unraiseHand",
     .reply =
         {JexPortalSoapBodyTypeGetJexPortalUserProtocolUnraiseHandResponseConst,
          "JexPortalSoapBodyTypeGetJexPortalUserProtocolUnraiseHandResponse() returned error!"}},
    {.kind = 18,
     .action = "dismissRaisedHand",
     .reply = {JexPortalSoapBodyTypeGetDismissRaisedHandResponseConst,
               "JexPortalSoapBodyTypeGetDismissRaisedHandResponse() returned error!"}},
    {.kind = 19,
     .action = "dismissAllRaisedHands",
     .reply = {JexPortalSoapBodyTypeGetDismissAllRaisedHandResponseConst,
               "JexPortalSoapBodyTypeC0ConstructDismissAllRaisedHandResponse() returned error!"}},
    {.kind = 23, .action = "createPublicRoom"},
    {.kind = 24,
     .action = "deleteRoom",
     .reply = {JexPortalSoapBodyTypeGetDeleteRoomResponseConst,
               "JexPortalSoapBodyTypeGetDeleteRoomResponse() returned error!"}},
    {.kind = 25, .action = "createScheduledRoom"},
    {.kind = 29,
     .action = "removeFromMyContacts",
     .flagAction = "addToMyContacts",
     .reply = {JexPortalSoapBodyTypeGetRemoveFromMyContactsResponseConst,
               "JexPortalSoapBodyTypeGetRemoveFromMyContactsResponse() returned error!"},
     .flagReply = {JexPortalSoapBodyTypeGetAddToMyContactsResponseConst,
                   "JexPortalSoapBodyTypeGetAddToMyContactsResponse() returned error!"}},
    {.kind = 30,
     .action = "muteAudio",
     .flagAction = "muteAudioLocal",
     .reply = {JexPortalSoapBodyTypeGetMuteAudioResponseConst,
               "JexPortalSoapBodyTypeGetmuteAudioResponse() returned error!"},
     .flagReply = {JexPortalSoapBodyTypeGetParticipantStatusResponseConst,
                   "JexPortalUserProtocolParticipantStatusResponse() returned error!"}},
    {.kind = 31,
     .action = "unmuteAudio",
     .reply = {JexPortalSoapBodyTypeGetUnmuteAudioResponseConst,
               "JexPortalSoapBodyTypeGetUnmuteAudioResponse() returned error!"}},
    {.kind = 32,
     .action = "muteAudioServerAll",
     .reply = {JexPortalSoapBodyTypeGetMuteAudioServerAllResponseConst,
               "JexPortalSoapBodyTypeGetMuteAudioServerAllResponse() returned error!"}},
    {.kind = 33,
     .action = "muteAudioClientAll",
     .reply = {JexPortalSoapBodyTypeGetMuteAudioClientAllResponseConst,
               "JexPortalSoapBodyTypeGetMuteAudioClientAllResponse() returned error!"}},
    {.kind = 34,
     .action = "stopVideo",
     .flagAction = "muteVideoLocal",
     .reply = {JexPortalSoapBodyTypeGetStopVideoResponseConst,
               "JexPortalSoapBodyTypeGetStopVideoResponse() returned error!"},
     .flagReply = {JexPortalSoapBodyTypeGetParticipantStatusResponseConst,
                   "JexPortalUserProtocolParticipantStatusResponse() returned error!"}},
    {.kind = 35,
     .action = "startVideo",
     .reply = {JexPortalSoapBodyTypeGetStartVideoResponseConst,
               "JexPortalSoapBodyTypeGetStartVideoResponse() returned error!"}},
    {.kind = 36,
     .action = "muteVideoServerAll",
     .reply = {JexPortalSoapBodyTypeGetMuteVideoServerAllResponseConst,
               "JexPortalSoapBodyTypeGetMuteVideoServerAllResponse() returned error!"}},
    {.kind = 37,
     .action = "muteVideoClientAll",
     .reply = {JexPortalSoapBodyTypeGetMuteVideoClientAllResponseConst,
               "JexPortalSoapBodyTypeGetMuteVideoClientAllResponse() returned error!"}},
    {.kind = 39,
     .action = "leaveConference",
     .reply = {JexPortalSoapBodyTypeGetLeaveConferenceResponseConst,
               "JexPortalSoapBodyTypeGetLeaveConferenceResponse() returned error!"}},
    {.kind = 40,
     .action = "disconnectConferenceAll",
     .reply = {JexPortalSoapBodyTypeGetDisconnectConferenceAllResponseConst,
               "JexPortalSoapBodyTypeGetDisconnectConferenceAllResponse() returned error!"}},
    {.kind = 41,
     .action = "createRoomPIN",
     .reply = {JexPortalSoapBodyTypeGetCreateRoomPINResponseConst,
               "JexPortalSoapBodyTypeGetCreateRoomPINResponse() returned error!"}},
    {.kind = 42,
     .reply = {JexPortalSoapBodyTypeGetCreateRoomURLResponseConst,
               "JexPortalSoapBodyTypeGetCreateRoomURLResponse() returned error!"}},
    {.kind = 43,
     .reply = {JexPortalSoapBodyTypeGetCreateWebcastPINResponseConst,
               "JexPortalSoapBodyTypeGetCreateWebcastPINResponse() returned error!"}},
    {.kind = 44,
     .reply = {JexPortalSoapBodyTypeGetCreateWebcastURLResponseConst,
               "JexPortalSoapBodyTypeGetCreateWebcastURLResponse() returned error!"}},
    {.kind = 45,
     .action = "createModeratorPIN",
     .reply = {JexPortalSoapBodyTypeGetCreateModeratorPINResponseConst,
               "JexPortalSoapBodyTypeGetCreateModeratorPINResponse() returned error!"}},
    {.kind = 46,
     .reply = {JexPortalSoapBodyTypeGetCreateModeratorURLResponseConst,
               "JexPortalSoapBodyTypeGetCreateModeratorURLResponse() returned error!"}},
    {.kind = 47,
     .action = "removeRoomPIN",
     .reply = {JexPortalSoapBodyTypeGetRemoveRoomPINResponseConst,
               "JexPortalSoapBodyTypeGetRemoveRoomPINResponse() returned error!"}},
    {.kind = 48,
     .reply = {JexPortalSoapBodyTypeGetRemoveRoomURLResponseConst,
               "JexPortalSoapBodyTypeGetRemoveRoomURLResponse() returned error!"}},
    {.kind = 49,
     .reply = {JexPortalSoapBodyTypeGetRemoveWebcastPINResponseConst,
               "JexPortalSoapBodyTypeGetRemoveWebcastPINResponse() returned error!"}},
    {.kind = 50,
     .reply = {JexPortalSoapBodyTypeGetRemoveWebcastURLResponseConst,
               "JexPortalSoapBodyTypeGetRemoveWebcastURLResponse() returned error!"}},
    {.kind = 51,
     .action = "removeModeratorPIN",
     .reply = {JexPortalSoapBodyTypeGetRemoveModeratorPINResponseConst,
               "JexPortalSoapBodyTypeGetRemoveModeratorPINResponse() returned error!"}},
    {.kind = 52,
     .reply = {JexPortalSoapBodyTypeGetRemoveModeratorURLResponseConst,
               "JexPortalSoapBodyTypeGetRemoveModeratorURLResponse() returned error!"}},
    {.kind = 53,
     .action = "lockRoom",
     .reply = {JexPortalSoapBodyTypeGetLockRoomResponseConst,
               "JexPortalSoapBodyTypeGetLockRoomResponse() returned error!"}},
    {.kind = 54,
     .action = "unlockRoom",
     .reply = {JexPortalSoapBodyTypeGetUnlockRoomResponseConst,
               "JexPortalSoapBodyTypeGetUnlockRoomResponse() returned error!"}},
    {.kind = 55,
     .action = "inviteToConference",
     .reply = {JexPortalSoapBodyTypeGetInviteToConferenceResponseConst,
               "JexPortalSoapBodyTypeGetInviteToConferenceResponse() returned error!"}},
    {.kind = 56,
     .action = "cancelOutboundCall",
     .reply = {JexPortalSoapBodyTypeGetCancelOutboundCallResponseConst,
               "JexPortalSoapBodyTypeGetCancelOutboundCallResponseResponse() returned error!"}},
    {.kind = 57, .action = "generateAuthToken"},
    {.kind = 58, .action = "getEntityByRoomKey"},
    {.kind = 59,
     .action = "setEndpointDetails",
     .reply =
         {JexPortalSoapBodyTypeGetJexPortalUserProtocolSetEndpointDetailsResponseConst,
          "JexPortalSoapBodyTypeGetJexPortalUserProtocolSetEndpointDetailsResponse() returned error!"}},
    {.kind = 60,
     .action = "logoutAllOtherSessions",
     .reply = {JexPortalSoapBodyTypeGetLogoutAllOtherSessionsResponseConst,
               "JexPortalSoapBodyTypeGetLogoutAllOtherSessionsResponse() returned error!"}},
    {.kind = 64, .action = "searchMembers"},
    {.kind = 65, .action = "searchRooms"},
    {.kind = 66, .action = "getModeratorUrlWithToken"},
    {.kind = 67, .action = "getInviteContent"},
    {.kind = 72, .action = "getChangePasswordHtmlUrlWithToken"},
    {.kind = 77, .action = "startRecording"},
    {.kind = 78, .action = "stopRecording"},
    {.kind = 79, .action = "pauseRecording"},
    {.kind = 80, .action = "resumeRecording"},
    {.kind = 81, .action = "getRecordingProfiles"},
    {.kind = 82, .action = "getUserAccountType"},
    {.kind = 83, .action = "getZelkaReplayLibrary"},
};

// The row of kind, or null when kind has none.
inline const JexPortalSessionCommandRow* JexPortalSessionCommandRowFor(
    JexPortalSessionCommandType kind) {
  for (const JexPortalSessionCommandRow& row : kJexPortalSessionCommands) {
    if (row.kind == kind) return &row;
  }
  return nullptr;
}

// The flag of command: a contact added, or a mute the remote side may
// override; false for every other kind.
inline bool JexPortalSessionCommandFlag(const JexPortalSessionCommand* command) {
  if (command->kind == JEX_PORTALSESSION_COMMANDTYPE_AddOrRemoveContact)
    return command->arguments.contact.add != 0;
  if (command->kind == JEX_PORTALSESSION_COMMANDTYPE_MuteAudioRequest ||
      command->kind == JEX_PORTALSESSION_COMMANDTYPE_StopVideoRequest)
    return command->arguments.mute.remoteCanOverride != 0;
  return false;
}

#endif  // JEX_PORTAL_JEXPORTALCOMMANDTABLE_H
