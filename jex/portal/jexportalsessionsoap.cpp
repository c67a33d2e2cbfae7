// The generic user-service requests: one element per action word, filled
// from the command's request arguments, one exchange, the answer read into
// the command; the own-account request; the command and event dispatch.
#include <string.h>

#include "jex/portal/jexportalcommandtable.h"
#include "jex/portal/jexportalrequest.h"
#include "jex/portal/jexportalresult.h"
#include "jex/portal/jexportalsession.h"
#include "jex/portal/jexportalsessionroomrequests.h"
#include "jex/portal/jexportalsystem.h"
#include "jex/portal/jexportaluserprotocol_gen.h"
#include "jex/utils/jexcontainers_gen.h"

namespace {

// Gives "" for a string without text, so strcmp, the log formats and the element constructors get
// a real pointer. The result is borrowed from the string and is good until that string is changed
// or destroyed.
const char* Text(const JexString* s) { return s->text != nullptr ? s->text : ""; }

// Builds element T with the constructor's arguments, runs the setters
// (each a pointer, null on failure) and writes it as the request's body.
#define JEX_BUILD(SELECTOR, T, ARGS, SETTERS)                                 \
  do {                                                                        \
    JexXsdHandle e;                                                           \
    if (JexPortalUserProtocol##T##Construct ARGS == nullptr) return false;    \
    bool ok = (SETTERS);                                                      \
    ok = ok && JexPortalGenerateAndSetHttpRequestBody(request, SELECTOR, &e); \
    JexPortalUserProtocol##T##Destruct(&e);                                   \
    return ok;                                                                \
  } while (0)
// The counterpart of JEX_BUILD for requests without arguments. Both macros use names of the
// function around them (request, and a for the allocator) and return from it on every path, which
// is why the cases that use them need no break.
#define JEX_EMPTY(SELECTOR, T)                                                      \
  do {                                                                              \
    JexXsdHandle e;                                                                 \
    if (JexPortalUserProtocol##T##ConstructDefault(&e, a) == nullptr) return false; \
    bool ok = JexPortalGenerateAndSetHttpRequestBody(request, SELECTOR, &e);        \
    JexPortalUserProtocol##T##Destruct(&e);                                         \
    return ok;                                                                      \
  } while (0)
// A moderator PIN sent always, or only when it is not empty.
#define JEX_PIN_ALWAYS(T) \
  (JexPortalUserProtocol##T##SetModeratorPIN(&e, Text(&r->moderatorPin)) != nullptr)
// With a PIN of length 0 the setter is skipped and the element is left out, which still counts as
// success. JEX_PIN_ALWAYS would set an empty string in that case. Which of the two a request uses
// is part of its format, so they are not interchangeable.
#define JEX_PIN_IF_SET(T)         \
  (r->moderatorPin.length == 0 || \
   JexPortalUserProtocol##T##SetModeratorPIN(&e, Text(&r->moderatorPin)) != nullptr)

// SetEndpointDetails: one feature per endpoint property ("Enable" enables),
// the application's name, version, system and device; extData only where
// the portal takes it. False, logged, for an unknown application property.
bool BuildSetEndpointDetails(JexPortalSessionImpl* s, JexHttpRequest* request) {
  JexAllocator* a = s->allocator;
  JexVector<JexSharedPtr> features;
  JexVectorSharedVoidPtrConstructDefault(&features, a);
  // The feature builder is shared, so the caller hands it the constructor of its own protocol's
  // feature type. The vector may hold some features even when this fails, so it is destroyed on
  // that path too.
  bool ok = JexPortalSessionBuildEndpointFeatures_(
      s, &JexPortalUserProtocolEndpointFeatureConstruct, &features);
  JexXsdHandle e;
  // When the features failed, the short circuit skips the constructor; in both failing cases e was
  // not built and must not be destructed.
  if (!ok || JexPortalUserProtocolSetEndpointDetailsRequestConstruct(&e, Text(&s->endpointId),
                                                                     &features, a) == nullptr) {
    JexVectorSharedVoidPtrDestruct(&features);
    return false;
  }
  JexVectorSharedVoidPtrDestruct(&features);
  // The field names and their rules live in JexPortalSessionSetApplicationFields_. This table
  // tells it which setters belong to this request type, so another request type can reuse the same
  // rules with its own table.
  static const JexPortalSessionApplicationSetters kSetters = {
      .name = &JexPortalUserProtocolSetEndpointDetailsRequestSetApplicationName,
      .version = &JexPortalUserProtocolSetEndpointDetailsRequestSetApplicationVersion,
      .os = &JexPortalUserProtocolSetEndpointDetailsRequestSetApplicationOs,
      .device = &JexPortalUserProtocolSetEndpointDetailsRequestSetDeviceModel,
      .extData = &JexPortalUserProtocolSetEndpointDetailsRequestSetExtData,
      .extDataType = &JexPortalUserProtocolSetEndpointDetailsRequestSetExtDataType};
  // The last argument lets extData and extDataType through. Without portal support they are
  // skipped quietly and the request still goes out.
  ok = JexPortalSessionSetApplicationFields_(s, &e, &kSetters, s->portalSupportsExtData);
  ok = ok &&
       JexPortalGenerateAndSetHttpRequestBody(
           request, JEX_PORTALSOAPBODYTYPE_JEXPORTALUSERPROTOCOLSETENDPOINTDETAILSREQUEST, &e);
  // Reached whether or not the fields and the body succeeded, since from the construction on the
  // element has to be destructed exactly once.
  JexPortalUserProtocolSetEndpointDetailsRequestDestruct(&e);
  return ok;
}

// Turns one command kind into the request body. Each case builds the protocol element from the
// command, writes it into the request and destroys it again; false means that no usable body was
// written and the request must not be sent. The kind comes from the caller's action word and not
// from c->kind, and most values come from c->request, with a few read from c->arguments.
bool BuildBody(JexPortalSessionImpl* s, JexHttpRequest* request, JexPortalSessionCommand* c,
               JexPortalSessionCommandType kind) {
  JexAllocator* a = s->allocator;
  const JexPortalSessionRequestArguments* r = &c->request;
  // These three are shorthand for the cases below. They point into the command, which therefore
  // has to stay unchanged while the body is built; an unset id becomes "".
  const char* conference = Text(&r->conferenceId);
  const char* participant = Text(&r->participantId);
  const char* room = Text(&r->roomId);
  switch (kind) {
    // The lecture-mode control requests carry the moderator PIN even when it is empty, unlike the
    // mute, lock and recording requests further down.
    case JEX_PORTALSESSION_COMMANDTYPE_StartLectureMode:
      JEX_BUILD(JEX_PORTALSOAPBODYTYPE_STARTLECTUREMODEREQUEST, StartLectureModeRequest,
                (&e, conference, a), JEX_PIN_ALWAYS(StartLectureModeRequest));
    case JEX_PORTALSESSION_COMMANDTYPE_StopLectureMode:
      JEX_BUILD(JEX_PORTALSOAPBODYTYPE_STOPLECTUREMODEREQUEST, StopLectureModeRequest,
                (&e, conference, a), JEX_PIN_ALWAYS(StopLectureModeRequest));
    case JEX_PORTALSESSION_COMMANDTYPE_SetPresenter:
      JEX_BUILD(JEX_PORTALSOAPBODYTYPE_SETPRESENTERREQUEST, SetPresenterRequest,
                (&e, conference, participant, a), JEX_PIN_ALWAYS(SetPresenterRequest));
    case JEX_PORTALSESSION_COMMANDTYPE_RemovePresenter:
      JEX_BUILD(JEX_PORTALSOAPBODYTYPE_REMOVEPRESENTERREQUEST, RemovePresenterRequest,
                (&e, conference, participant, a), JEX_PIN_ALWAYS(RemovePresenterRequest));
    // Raising and lowering one's own hand sends no conference or participant; the request element
    // is empty.
    case JEX_PORTALSESSION_COMMANDTYPE_RaiseHandRequest:
      JEX_EMPTY(JEX_PORTALSOAPBODYTYPE_JEXPORTALUSERPROTOCOLRAISEHANDREQUEST, RaiseHandRequest);
    case JEX_PORTALSESSION_COMMANDTYPE_UnraiseHandRequest:
      JEX_EMPTY(JEX_PORTALSOAPBODYTYPE_JEXPORTALUSERPROTOCOLUNRAISEHANDREQUEST, UnraiseHandRequest);
    case JEX_PORTALSESSION_COMMANDTYPE_GetLectureModeParticipants: {
      // One page: start and limit (0: 20), the name hint as the query.
      JexXsdHandle filter;
      // The filter is a separate element that this case owns, so it cannot use JEX_BUILD: every
      // way out after this line has to destroy it.
      if (JexPortalUserProtocolFilterConstructDefault(&filter, a) == nullptr) return false;
      // The limit default is repeated here for commands whose limit was left at 0. A page posted
      // with start 40 and limit 0 asks for 20 entries from 40. An empty hint leaves the query out
      // of the filter.
      bool made =
          JexPortalUserProtocolFilterSetStart(&filter, (int32_t)r->start) != nullptr &&
          JexPortalUserProtocolFilterSetLimit(&filter, r->limit > 0 ? (int32_t)r->limit : 20) !=
              nullptr &&
          (r->query.length == 0 ||
           JexPortalUserProtocolFilterSetQuery(&filter, Text(&r->query)) != nullptr);
      JexXsdHandle e;
      made = made &&
             JexPortalUserProtocolGetLectureModeParticipantsRequestConstruct(&e, conference, a) !=
                 nullptr;
      // The request element does not exist on this path, either because a filter setter failed
      // first or because its own construction did, so the filter alone is released.
      if (!made) {
        JexSharedPtrDestruct(&filter);
        return false;
      }
      // The filter is attached before the body is written, because writing serializes the element
      // as it stands at that moment. Both elements are then released whatever the outcome.
      const bool ok =
          JexPortalUserProtocolGetLectureModeParticipantsRequestSetFilter(&e, &filter) != nullptr &&
          JEX_PIN_IF_SET(GetLectureModeParticipantsRequest) &&
          JexPortalGenerateAndSetHttpRequestBody(
              request, JEX_PORTALSOAPBODYTYPE_GETLECTUREMODEPARTICIPANTSREQUEST, &e);
      JexPortalUserProtocolGetLectureModeParticipantsRequestDestruct(&e);
      JexSharedPtrDestruct(&filter);
      return ok;
    }
    case JEX_PORTALSESSION_COMMANDTYPE_DismissRaisedHandRequest:
      JEX_BUILD(JEX_PORTALSOAPBODYTYPE_DISMISSRAISEDHANDREQUEST, DismissRaisedHandRequest,
                (&e, conference, participant, a), JEX_PIN_ALWAYS(DismissRaisedHandRequest));
    case JEX_PORTALSESSION_COMMANDTYPE_DismissAllRaisedHandsRequest:
      JEX_BUILD(JEX_PORTALSOAPBODYTYPE_DISMISSALLRAISEDHANDREQUEST, DismissAllRaisedHandRequest,
                (&e, conference, a), JEX_PIN_ALWAYS(DismissAllRaisedHandRequest));
    // A plain true as the setters argument means that the constructor already took everything the
    // request needs.
    case JEX_PORTALSESSION_COMMANDTYPE_CreateRoom:
      JEX_BUILD(JEX_PORTALSOAPBODYTYPE_CREATEPUBLICROOMREQUEST, CreatePublicRoomRequest,
                (&e, Text(&r->displayName), a), true);
    case JEX_PORTALSESSION_COMMANDTYPE_DestroyRoom:
      JEX_BUILD(JEX_PORTALSOAPBODYTYPE_DELETEROOMREQUEST, DeleteRoomRequest, (&e, room, a), true);
    // The HTML invitation is requested when the portal supports it; otherwise the element is left
    // out and the setter does not count as failed.
    case JEX_PORTALSESSION_COMMANDTYPE_CreateScheduledRoom:
      JEX_BUILD(
          JEX_PORTALSOAPBODYTYPE_CREATESCHEDULEDROOMREQUEST, CreateScheduledRoomRequest, (&e, a),
          JexPortalUserProtocolCreateScheduledRoomRequestSetRecurring(&e, r->recurrence) &&
              JexPortalUserProtocolCreateScheduledRoomRequestSetSetPIN(&e, r->setPin) &&
              (!s->portalSupportsHtmlContent ||
               JexPortalUserProtocolCreateScheduledRoomRequestSetReturnHtmlContent(&e, true)));
    // One command kind covers two requests. JEX_BUILD returns, so the second one is reached when
    // add is 0. The action word for the command is chosen by a flag too, and the two choices have
    // to agree, or the body would not match its action.
    case JEX_PORTALSESSION_COMMANDTYPE_AddOrRemoveContact:
      if (c->arguments.contact.add != 0)
        JEX_BUILD(JEX_PORTALSOAPBODYTYPE_ADDTOMYCONTACTSREQUEST, AddToMyContactsRequest,
                  (&e, Text(&r->entityId), a), true);
      JEX_BUILD(JEX_PORTALSOAPBODYTYPE_REMOVEFROMMYCONTACTSREQUEST, RemoveFromMyContactsRequest,
                (&e, Text(&r->entityId), a), true);
    // With remoteCanOverride set, the mute is sent as the local variant of the request; otherwise
    // as the plain one. StopVideoRequest below follows the same pattern.
    case JEX_PORTALSESSION_COMMANDTYPE_MuteAudioRequest:
      if (c->arguments.mute.remoteCanOverride != 0)
        JEX_BUILD(JEX_PORTALSOAPBODYTYPE_MUTEAUDIOLOCALREQUEST, MuteAudioLocalRequest,
                  (&e, conference, participant, a), JEX_PIN_IF_SET(MuteAudioLocalRequest));
      JEX_BUILD(JEX_PORTALSOAPBODYTYPE_MUTEAUDIOREQUEST, MuteAudioRequest,
                (&e, conference, participant, a), JEX_PIN_IF_SET(MuteAudioRequest));
    case JEX_PORTALSESSION_COMMANDTYPE_UnmuteAudioRequest:
      JEX_BUILD(JEX_PORTALSOAPBODYTYPE_UNMUTEAUDIOREQUEST, UnmuteAudioRequest,
                (&e, conference, participant, a), JEX_PIN_IF_SET(UnmuteAudioRequest));
    // The server-wide mute carries a state and so serves for muting and for letting go. The
    // client-wide request that follows has no state argument.
    case JEX_PORTALSESSION_COMMANDTYPE_MuteAudioServerAllRequest:
      JEX_BUILD(JEX_PORTALSOAPBODYTYPE_MUTEAUDIOSERVERALLREQUEST, MuteAudioServerAllRequest,
                (&e, conference, r->muteState, a), JEX_PIN_IF_SET(MuteAudioServerAllRequest));
    case JEX_PORTALSESSION_COMMANDTYPE_MuteAudioClientAllRequest:
      JEX_BUILD(JEX_PORTALSOAPBODYTYPE_MUTEAUDIOCLIENTALLREQUEST, MuteAudioClientAllRequest,
                (&e, conference, a), JEX_PIN_IF_SET(MuteAudioClientAllRequest));
    case JEX_PORTALSESSION_COMMANDTYPE_StopVideoRequest:
      if (c->arguments.mute.remoteCanOverride != 0)
        JEX_BUILD(JEX_PORTALSOAPBODYTYPE_MUTEVIDEOLOCALREQUEST, MuteVideoLocalRequest,
                  (&e, conference, participant, a), JEX_PIN_IF_SET(MuteVideoLocalRequest));
      JEX_BUILD(JEX_PORTALSOAPBODYTYPE_STOPVIDEOREQUEST, StopVideoRequest,
                (&e, conference, participant, a), JEX_PIN_IF_SET(StopVideoRequest));
    case JEX_PORTALSESSION_COMMANDTYPE_StartVideoRequest:
      JEX_BUILD(JEX_PORTALSOAPBODYTYPE_STARTVIDEOREQUEST, StartVideoRequest,
                (&e, conference, participant, a), JEX_PIN_IF_SET(StartVideoRequest));
    case JEX_PORTALSESSION_COMMANDTYPE_MuteVideoServerAllRequest:
      JEX_BUILD(JEX_PORTALSOAPBODYTYPE_MUTEVIDEOSERVERALLREQUEST, MuteVideoServerAllRequest,
                (&e, conference, r->muteState, a), JEX_PIN_IF_SET(MuteVideoServerAllRequest));
    case JEX_PORTALSESSION_COMMANDTYPE_MuteVideoClientAllRequest:
      JEX_BUILD(JEX_PORTALSOAPBODYTYPE_MUTEVIDEOCLIENTALLREQUEST, MuteVideoClientAllRequest,
                (&e, conference, a), JEX_PIN_IF_SET(MuteVideoClientAllRequest));
    // Removing a single participant is sent as a leave request that names that participant, while
    // removing everybody has a request of its own.
    case JEX_PORTALSESSION_COMMANDTYPE_DisconnectConferenceOneRequest:
      JEX_BUILD(JEX_PORTALSOAPBODYTYPE_LEAVECONFERENCEREQUEST, LeaveConferenceRequest,
                (&e, conference, participant, a), JEX_PIN_IF_SET(LeaveConferenceRequest));
    case JEX_PORTALSESSION_COMMANDTYPE_DisconnectConferenceAllRequest:
      JEX_BUILD(JEX_PORTALSOAPBODYTYPE_DISCONNECTCONFERENCEALLREQUEST,
                DisconnectConferenceAllRequest, (&e, conference, a),
                JEX_PIN_IF_SET(DisconnectConferenceAllRequest));
    // The PIN given here is the new one to set on the room, taken from r->pin. It is not the
    // moderator PIN that authorizes other requests.
    case JEX_PORTALSESSION_COMMANDTYPE_CreateRoomPinRequest:
      JEX_BUILD(JEX_PORTALSOAPBODYTYPE_CREATEROOMPINREQUEST, CreateRoomPINRequest,
                (&e, room, Text(&r->pin), a), true);
    case JEX_PORTALSESSION_COMMANDTYPE_CreateModeratorPinRequest:
      JEX_BUILD(JEX_PORTALSOAPBODYTYPE_CREATEMODERATORPINREQUEST, CreateModeratorPINRequest,
                (&e, room, Text(&r->pin), a), true);
    case JEX_PORTALSESSION_COMMANDTYPE_RemoveRoomPinRequest:
      JEX_BUILD(JEX_PORTALSOAPBODYTYPE_REMOVEROOMPINREQUEST, RemoveRoomPINRequest, (&e, room, a),
                true);
    case JEX_PORTALSESSION_COMMANDTYPE_RemoveModeratorPinRequest:
      JEX_BUILD(JEX_PORTALSOAPBODYTYPE_REMOVEMODERATORPINREQUEST, RemoveModeratorPINRequest,
                (&e, room, a), true);
    // Locking and unlocking address the room by its room id, not by a conference id, and carry the
    // moderator PIN when there is one.
    case JEX_PORTALSESSION_COMMANDTYPE_LockRoom:
      JEX_BUILD(JEX_PORTALSOAPBODYTYPE_LOCKROOMREQUEST, LockRoomRequest, (&e, room, a),
                JEX_PIN_IF_SET(LockRoomRequest));
    case JEX_PORTALSESSION_COMMANDTYPE_UnlockRoom:
      JEX_BUILD(JEX_PORTALSOAPBODYTYPE_UNLOCKROOMREQUEST, UnlockRoomRequest, (&e, room, a),
                JEX_PIN_IF_SET(UnlockRoomRequest));
    case JEX_PORTALSESSION_COMMANDTYPE_InviteToConference: {
      // "dial:<number>" invites a number, "User_<id>" an entity.
      const JexString* invitee = &r->invitee;
      // The length test comes first, so strncmp does not run on an empty string, and it demands at
      // least one character after the five-character prefix. "dial:5551234" is accepted and sends
      // "5551234"; a bare "dial:" has length 5 and is refused.
      const bool dial = invitee->length > 5 && strncmp(invitee->text, "dial:", 5) == 0;
      const bool user = !dial && invitee->length > 5 && strncmp(invitee->text, "User_", 5) == 0;
      if (!dial && !user) {
        JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "Invalid entityID/inviteArg : %s",
                      Text(invitee));
        return false;
      }
      // The protocol takes either a number or an entity id, held in a choice element. Both
      // prefixes are five characters long, so the same offset skips either one.
      JexXsdHandle choice;
      if ((dial ? JexPortalUserProtocolInviteToConferenceRequestChoiceConstructInvite(
                      &choice, invitee->text + 5, a)
                : JexPortalUserProtocolInviteToConferenceRequestChoiceConstructEntityID(
                      &choice, invitee->text + 5, a)) == nullptr)
        return false;
      JexXsdHandle e;
      const bool made =
          JexPortalUserProtocolInviteToConferenceRequestConstruct(&e, conference, &choice, a) !=
          nullptr;
      // The choice is released before the result is looked at, so that the failing and the
      // succeeding path both free it. The cases below do not see it.
      JexSharedPtrDestruct(&choice);
      if (!made) return false;
      const bool ok = JEX_PIN_ALWAYS(InviteToConferenceRequest) &&
                      JexPortalGenerateAndSetHttpRequestBody(
                          request, JEX_PORTALSOAPBODYTYPE_INVITETOCONFERENCEREQUEST, &e);
      JexPortalUserProtocolInviteToConferenceRequestDestruct(&e);
      return ok;
    }
    // The call to cancel is named by the command's entityId, next to the conference it was placed
    // from.
    case JEX_PORTALSESSION_COMMANDTYPE_CancelOutboundCall:
      JEX_BUILD(JEX_PORTALSOAPBODYTYPE_CANCELOUTBOUNDCALLREQUEST, CancelOutboundCallRequest,
                (&e, conference, Text(&r->entityId), a), JEX_PIN_ALWAYS(CancelOutboundCallRequest));
    // JWT tokens are requested from portals that support them. The answer's tokens are stored on
    // the session by JexPortalSessionDispatchCommand_.
    case JEX_PORTALSESSION_COMMANDTYPE_GenerateAuthToken:
      JEX_BUILD(JEX_PORTALSOAPBODYTYPE_JEXPORTALUSERPROTOCOLGENERATEAUTHTOKENREQUEST,
                GenerateAuthTokenRequest, (&e, (int32_t)r->validityTime, Text(&r->endpointId), a),
                !s->portalSupportsJwt ||
                    JexPortalUserProtocolGenerateAuthTokenRequestSetReturnJwtTokens(&e, true));
    // The key is read from the answer block, not from c->request, because that is where
    // JexPortalSessionGetEntityByRoomKey puts it.
    case JEX_PORTALSESSION_COMMANDTYPE_GetEntityByRoomKey:
      JEX_BUILD(JEX_PORTALSOAPBODYTYPE_GETENTITYBYROOMKEYREQUEST, GetEntityByRoomKeyRequest,
                (&e, Text(&c->arguments.roomKey.roomKey), a), true);
    case JEX_PORTALSESSION_COMMANDTYPE_SetEndpointDetails:
      return BuildSetEndpointDetails(s, request);
    case JEX_PORTALSESSION_COMMANDTYPE_LogoutAllOtherSessions:
      JEX_EMPTY(JEX_PORTALSOAPBODYTYPE_LOGOUTALLOTHERSESSIONSREQUEST,
                LogoutAllOtherSessionsRequest);
    // Search kind 1 narrows the query to the email field; any other kind leaves the field out. The
    // results are restricted to members in either case.
    case JEX_PORTALSESSION_COMMANDTYPE_SearchMembers:
      JEX_BUILD(JEX_PORTALSOAPBODYTYPE_SEARCHMEMBERSREQUEST, SearchMembersRequest,
                (&e, Text(&r->query), a),
                JexPortalUserProtocolSearchMembersRequestSetStart(&e, r->start) &&
                    JexPortalUserProtocolSearchMembersRequestSetLimit(&e, r->limit) &&
                    (r->searchKind != 1 ||
                     JexPortalUserProtocolSearchMembersRequestSetQueryField(&e, "email")) &&
                    JexPortalUserProtocolSearchMembersRequestSetMemberType(&e, "Member"));
    case JEX_PORTALSESSION_COMMANDTYPE_SearchRooms: {
      // Kind 4 searches all three room types, kind 3 personal and legacy rooms, and every other
      // value public and legacy ones. Kind 3 also matches the query against the owner's name,
      // through the last setter below.
      const char* types = r->searchKind == 4   ? "Personal|Public|Legacy"
                          : r->searchKind == 3 ? "Personal|Legacy"
                                               : "Public|Legacy";
      JEX_BUILD(JEX_PORTALSOAPBODYTYPE_SEARCHROOMSREQUEST, SearchRoomsRequest,
                (&e, Text(&r->query), a),
                JexPortalUserProtocolSearchRoomsRequestSetStart(&e, r->start) &&
                    JexPortalUserProtocolSearchRoomsRequestSetLimit(&e, r->limit) &&
                    JexPortalUserProtocolSearchRoomsRequestSetRoomType(&e, types) &&
                    (r->searchKind != 3 ||
                     JexPortalUserProtocolSearchRoomsRequestSetQueryField(&e, "ownerName")));
    }
    case JEX_PORTALSESSION_COMMANDTYPE_GetModeratorUrlWithToken:
      JEX_BUILD(JEX_PORTALSOAPBODYTYPE_GETMODERATORURLWITHTOKENREQUEST,
                GetModeratorURLWithTokenRequest, (&e, room, a), true);
    // The caller's HTML flag is passed on when the portal supports HTML content; otherwise it is
    // dropped and the plain invitation is still requested.
    case JEX_PORTALSESSION_COMMANDTYPE_GetInviteContent:
      JEX_BUILD(JEX_PORTALSOAPBODYTYPE_GETINVITECONTENTREQUEST, GetInviteContentRequest, (&e, a),
                JexPortalUserProtocolGetInviteContentRequestSetRoomID(&e, room) &&
                    (!s->portalSupportsHtmlContent ||
                     JexPortalUserProtocolGetInviteContentRequestSetReturnHtmlContent(
                         &e, r->htmlContent)));
    case JEX_PORTALSESSION_COMMANDTYPE_ChangePasswordUrl:
      JEX_EMPTY(JEX_PORTALSOAPBODYTYPE_GETCHANGEPASSWORDHTMLURLWITHTOKENREQUEST,
                GetChangePasswordHtmlUrlWithTokenRequest);
    case JEX_PORTALSESSION_COMMANDTYPE_StartRecording: {
      // The application's prefix (set from any thread, under the session
      // lock) wins over the portal's default.
      JexString chosen;
      // A copy is made so that the lock is held for the assignment alone. Building the request
      // from the session's own string would need the lock for longer, since another thread may
      // replace the prefix meanwhile.
      if (JexStringConstructDefault(&chosen, a) == nullptr) return false;
      JexCriticalSectionEnter(&s->sessionLock);
      const bool copied = JexStringAssign(&chosen, s->recordingProfile.length != 0
                                                       ? &s->recordingProfile
                                                       : &s->responseState.recorderPrefix) !=
                          nullptr;
      // The lock is left before the copy's result is tested, so a failed copy cannot return with
      // the lock held.
      JexCriticalSectionLeave(&s->sessionLock);
      JexXsdHandle e;
      bool ok = copied && JexPortalUserProtocolStartRecordingRequestConstruct(
                              &e, conference, Text(&chosen), r->webcast, a) != nullptr;
      // The constructor has read the prefix by now and nothing below uses it, so it is released
      // ahead of the test and both paths free it.
      JexStringDestruct(&chosen);
      if (!ok) return false;
      ok = JEX_PIN_IF_SET(StartRecordingRequest) &&
           JexPortalGenerateAndSetHttpRequestBody(request,
                                                  JEX_PORTALSOAPBODYTYPE_STARTRECORDINGREQUEST, &e);
      JexPortalUserProtocolStartRecordingRequestDestruct(&e);
      return ok;
    }
    // Stop, pause and resume name a running recording by its recorder id, in addition to the
    // conference.
    case JEX_PORTALSESSION_COMMANDTYPE_StopRecording:
      JEX_BUILD(JEX_PORTALSOAPBODYTYPE_STOPRECORDINGREQUEST, StopRecordingRequest,
                (&e, conference, (int32_t)r->recorderId, a), JEX_PIN_IF_SET(StopRecordingRequest));
    case JEX_PORTALSESSION_COMMANDTYPE_PauseRecording:
      JEX_BUILD(JEX_PORTALSOAPBODYTYPE_PAUSERECORDINGREQUEST, PauseRecordingRequest,
                (&e, conference, (int32_t)r->recorderId, a), JEX_PIN_IF_SET(PauseRecordingRequest));
    case JEX_PORTALSESSION_COMMANDTYPE_ResumeRecording:
      JEX_BUILD(JEX_PORTALSOAPBODYTYPE_RESUMERECORDINGREQUEST, ResumeRecordingRequest,
                (&e, conference, (int32_t)r->recorderId, a),
                JEX_PIN_IF_SET(ResumeRecordingRequest));
    case JEX_PORTALSESSION_COMMANDTYPE_GetRecordingProfiles:
      JEX_EMPTY(JEX_PORTALSOAPBODYTYPE_GETRECORDINGPROFILESREQUEST, GetRecordingProfilesRequest);
    case JEX_PORTALSESSION_COMMANDTYPE_GetUserAccountType:
      JEX_EMPTY(JEX_PORTALSOAPBODYTYPE_GETUSERACCOUNTTYPEREQUEST, GetUserAccountTypeRequest);
    case JEX_PORTALSESSION_COMMANDTYPE_GetZelkaReplayLibrary:
      // The library request needs a recorder prefix to be known. When there is none, the recording
      // profiles are requested first, in a complete exchange nested inside the building of this
      // body.
      if (s->responseState.recorderPrefix.length == 0) {
        JexPortalSessionCommand* profiles =
            JexPortalSessionCommandCreate_(JEX_PORTALSESSION_COMMANDTYPE_GetRecordingProfiles, a);
        if (profiles != nullptr)
          JexPortalSessionDoSoapRequest_(s, profiles, "getRecordingProfiles");
        // The nested request's result code is not looked at; what counts is whether the prefix is
        // filled afterwards. If it is still empty, no body is written and the library request
        // fails.
        JexPortalSessionCommandDestroy_(profiles);
        if (s->responseState.recorderPrefix.length == 0) return false;
      }
      JEX_EMPTY(JEX_PORTALSOAPBODYTYPE_GETZELKAREPLAYLIBRARYREQUEST, GetZelkaReplayLibraryRequest);
    // Kinds without a body here, such as Join or GetEntity, are run by functions of their own in
    // the dispatcher. Reaching this point means that an action word maps to a kind this switch
    // does not build.
    default:
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "Unsupported SOAP request : %s",
                    JexPortalSessionCommandTypeGetName(kind));
      return false;
  }
}

#undef JEX_BUILD
#undef JEX_EMPTY
#undef JEX_PIN_ALWAYS
#undef JEX_PIN_IF_SET

// Reports a finished command to its poster. A null callback is allowed and means that nobody is
// told. The callback gets the command itself, with whatever the run has put into its answer block.
void Done(JexPortalSessionImpl* s, JexPortalSessionCommand* c, uint32_t result) {
  if (c->request.done != nullptr) c->request.done(s, c, result, c->request.userData);
}

}  // namespace

// Appends one feature element per endpoint property to the caller's vector. The constructor is
// passed in, so the routine does not depend on one protocol's feature type. On failure the
// features already added stay in the vector, and the caller destroys it either way.
bool JexPortalSessionBuildEndpointFeatures_(JexPortalSessionImpl* s,
                                            JexXsdHandle* (*construct)(JexXsdHandle*, const char*,
                                                                       bool, JexAllocator*),
                                            JexVector<JexSharedPtr>* features) {
  auto add = [&](const char* name, bool enable) {
    JexSharedPtr f;
    // A construction failure returns before the destruct, as there is no element yet. After that
    // point the local reference is dropped whether or not the push worked.
    if (construct(&f, name, enable, s->allocator) == nullptr) return false;
    const bool pushed = JexVectorSharedVoidPtrPushBack(features, &f);
    JexSharedPtrDestruct(&f);
    return pushed;
  };
  // Without any properties the list still gets one entry, a disabled feature with an empty name,
  // so the request does not go out with an empty list.
  if (s->endpointProperties.begin == s->endpointProperties.end) return add("", false);
  for (const JexStringPair* p = s->endpointProperties.begin; p != s->endpointProperties.end; ++p) {
    // The comparison is exact and case-sensitive: "Enable" switches the feature on, while
    // "enable", "1" or a missing value switch it off.
    if (!add(Text(&p->first), strcmp(Text(&p->second), "Enable") == 0)) return false;
  }
  return true;
}

// Copies the application's properties into a request element through the given setters. It stops
// at the first setter that fails or the first name it does not know and returns false; fields set
// before that stay set, so the caller should drop the element.
bool JexPortalSessionSetApplicationFields_(JexPortalSessionImpl* s, JexXsdHandle* e,
                                           const JexPortalSessionApplicationSetters* set,
                                           bool extDataAllowed) {
  bool ok = true;
  bool haveOs = false;
  // The default name applies when there are no properties whatsoever. A list that merely lacks
  // ApplicationName gets no name from here.
  if (s->applicationProperties.begin == s->applicationProperties.end)
    ok = set->name(e, "ZelkaConnect") != nullptr;
  for (const JexStringPair* p = s->applicationProperties.begin;
       ok && p != s->applicationProperties.end; ++p) {
    const char* name = Text(&p->first);
    const char* value = Text(&p->second);
    if (strcmp(name, "ApplicationName") == 0) {
      ok = set->name(e, value) != nullptr;
    } else if (strcmp(name, "ApplicationVersion") == 0) {
      ok = set->version(e, value) != nullptr;
    } else if (strcmp(name, "ApplicationOS") == 0) {
      // haveOs follows the setter's result, so the system's own name is filled in below when the
      // application gave none.
      ok = haveOs = set->os(e, value) != nullptr;
    } else if (strcmp(name, "DeviceModel") == 0) {
      ok = set->device(e, value) != nullptr;
    } else if (strcmp(name, "extData") == 0) {
      // When extData is not allowed, the property is recognized but not sent. It must not fall
      // through to the unknown-name branch, which would fail the whole request.
      if (extDataAllowed) ok = set->extData(e, value) != nullptr;
    } else if (strcmp(name, "extDataType") == 0) {
      // The type arrives as decimal text: "12" is sent as 12, and text that does not start with a
      // number gives 0.
      if (extDataAllowed) ok = set->extDataType(e, (int32_t)strtol(value, nullptr, 10)) != nullptr;
    } else if (strcmp(name, "conferenceReferenceNumber") != 0 &&
               strcmp(name, "endpointBehaviorMode") != 0) {
      // The two names tested in the condition are accepted without being sent. Any other name is
      // an error and ends the loop, so a new property has to be added to this chain before
      // applications may set it.
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(),
                    "Received an incorrect application Info Property called: %s. ApplicationInfo "
                    "or SetEndpointDetails may not have been set correctly on the portal.",
                    name);
      ok = false;
    }
  }
  // Without the application's word for its system, the system's own name
  // and release (never another system's name).
  if (ok && !haveOs) {
    JexString system;
    // Filling in the system name is best effort. If the string cannot be built or the name cannot
    // be found, the request goes out without it; a failing setter, however, makes the whole call
    // fail.
    if (JexStringConstructDefault(&system, s->allocator) != nullptr) {
      if (JexPortalGetSystemName(&system)) ok = set->os(e, system.text) != nullptr;
      JexStringDestruct(&system);
    }
  }
  return ok;
}

// Finds the SOAP action word for a command in the command table. Null means that the table has no
// row for the kind, or that the row has no word, and the dispatcher then answers that the command
// is not supported.
const char* JexPortalSessionSoapActionFor(const JexPortalSessionCommand* command) {
  const JexPortalSessionCommandRow* row = JexPortalSessionCommandRowFor(command->kind);
  if (row == nullptr) return nullptr;
  // Kinds that stand for two requests have a second word, used when the command's flag is set.
  // BuildBody makes its own matching choice from the command's arguments.
  if (row->flagAction != nullptr && JexPortalSessionCommandFlag(command)) return row->flagAction;
  return row->action;
}

// Writes the body for an action word into the request. The word is mapped back to a kind and that
// kind selects the body, so every word the command table or a direct caller uses must map back to
// a kind that BuildBody handles.
bool JexPortalSessionGenerateSoapRequestBody(JexPortalSessionImpl* session, JexHttpRequest* request,
                                             JexPortalSessionCommand* command, const char* action) {
  const JexPortalSessionCommandType kind = JexPortalSessionCommandTypeFromSoapAction(action);
  if (kind == JEX_PORTALSESSION_COMMANDTYPE_None) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "Unsupported SOAP request : %s",
                  action != nullptr ? action : "");
    return false;
  }
  return BuildBody(session, request, command, kind);
}

// Runs one complete request for an action word: prepares the request and response, builds the
// body, exchanges them with the portal and reads the answer into the command and the session's
// response state. It blocks until the exchange is over and does not call the done callback, which
// is left to the dispatcher. The service address has to be set on the session beforehand.
uint32_t JexPortalSessionDoSoapRequest_(JexPortalSessionImpl* s, JexPortalSessionCommand* command,
                                        const char* action) {
  JexHttpRequest request;
  JexHttpResponse response;
  uint32_t result = JexPortalSessionConstructExchange_(s, &request, &response);
  // On failure here the function leaves without destructing the pair. From this point on every
  // path runs through the two destructs at the end.
  if (result != JEX_PORTALRESULT_OK) return result;
  if (!JexPortalSessionGenerateSoapRequestBody(s, &request, command, action)) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "GenerateAndSetHttpRequest returned error!");
    result = JEX_PORTALRESULT_MiscellaneousError;
  } else {
    result = JexPortalSessionExchange_(s, &request, &response, action, true);
    // The body is parsed after a successful exchange alone; otherwise the exchange's own code is
    // returned unchanged. An answer that arrives but cannot be read turns the success into
    // RejectedByPortal.
    if (result == JEX_PORTALRESULT_OK &&
        !JexPortalSessionParseSoapResponseBody(&s->responseState, command, action,
                                               (const char*)response.body.data,
                                               response.body.length, s->allocator)) {
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "ParseSoapResponse() returned error for %s!",
                    action);
      result = JEX_PORTALRESULT_RejectedByPortal;
    }
  }
  JexHttpResponseDestruct(&response);
  JexHttpRequestDestruct(&request);
  return result;
}

// Fetches the signed-in user's own entity and stores it as the session's self. It does not go
// through a command: the request is prepared directly and the answer is read here, not by the
// general parser.
uint32_t JexPortalSessionDoGetMyEntity_(JexPortalSessionImpl* s) {
  GeneratePortalUrl_(s, "v1_1/ZelkaPortalUserService");
  JexHttpRequest request;
  JexHttpResponse response;
  uint32_t result;
  if (!JexPortalSessionPrepareRequest_(s, JEX_PORTALSOAPBODYTYPE_MYACCOUNTREQUEST,
                                       &JexPortalUserProtocolMyAccountRequestConstructDefault,
                                       &JexPortalUserProtocolMyAccountRequestDestruct,
                                       "GetMyEntityHC() returned error!", &request, &response,
                                       &result))
    return JEX_PORTALRESULT_MiscellaneousError;
  result = JexPortalSessionExchange_(s, &request, &response, "myAccount", true);
  if (result == JEX_PORTALRESULT_OK) {
    JexPortalSoapEnvelopeType* envelope = nullptr;
    // The answer is found inside the parsed envelope, which comes back through the last argument
    // and has to be deleted here. It is null when the response does not hold the expected body.
    const JexXsdHandle* answer = JexPortalSessionAnswer_(
        &response, s->allocator, JexPortalSoapBodyTypeGetMyAccountResponseConst, &envelope);
    const JexPortalUserProtocolEntity* soap =
        answer != nullptr ? JexPortalUserProtocolMyAccountResponseGetEntity(answer) : nullptr;
    JexPortalEntity entity;
    // The tests run from the outside in: an answer without an entity, an entity handle without an
    // object, then a failed conversion. All three end as a parse failure, and in none of them is
    // there a local entity to destruct.
    if (soap == nullptr || soap->object == nullptr ||
        JexPortalEntityConstructFromEntity(&entity, soap, s->allocator) == nullptr) {
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                    "ParseGetMyEntityResponse_() returned error!");
      result = JEX_PORTALRESULT_ParseFailureForResponse;
    } else {
      // The user's own entity is read by other threads under the session
      // lock (a reset frees it under that lock too).
      JexCriticalSectionEnter(&s->sessionLock);
      // Parsing and conversion were done before the lock was taken, so other threads wait for the
      // storing step and not for the whole answer.
      const bool stored = CreatePortalEntityAsSelf_(s, &entity);
      JexCriticalSectionLeave(&s->sessionLock);
      if (!stored) result = JEX_PORTALRESULT_MiscConstructFailure;
      // The local entity is released whether or not it was stored.
      JexPortalEntityDestruct(&entity);
    }
    // The envelope is deleted last because the entity was converted from data inside it. This also
    // runs after a parse failure.
    JexPortalSoapEnvelopeDelete(envelope);
  }
  JexHttpResponseDestruct(&response);
  JexHttpRequestDestruct(&request);
  return result;
}

// Runs one posted command to its end and reports it. Each kind either has a function of its own or
// takes the default path, where the command table supplies the SOAP action. The result goes both
// to the callback and to the caller. Most kinds share the Done call at the bottom; those that
// return earlier see to their own reporting, so a new case must do one or the other and not both.
uint32_t JexPortalSessionDispatchCommand_(JexPortalSessionImpl* s, JexPortalSessionCommand* c) {
  if (s->guest) {
    // A guest session runs its own requests and nothing of a user's.
    uint32_t result;
    switch (c->kind) {
      // For a guest, logging out is the same as a reset: the local state is cleared, no logout
      // request is sent, and the result is OK.
      case JEX_PORTALSESSION_COMMANDTYPE_Reset:
      case JEX_PORTALSESSION_COMMANDTYPE_Logout:
        JexPortalSessionDoReset_(s);
        result = JEX_PORTALRESULT_OK;
        break;
      case JEX_PORTALSESSION_COMMANDTYPE_RaiseHandRequest:
        result = JexPortalSessionGuestDoSoapRequest_(s, "raiseHand");
        break;
      case JEX_PORTALSESSION_COMMANDTYPE_UnraiseHandRequest:
        result = JexPortalSessionGuestDoSoapRequest_(s, "unraiseHand");
        break;
      case JEX_PORTALSESSION_COMMANDTYPE_SetEndpointDetailsGuest:
        result = JexPortalSessionDoGuestSetEndpointDetailsRequest_(s, "setEndpointDetails");
        break;
      case JEX_PORTALSESSION_COMMANDTYPE_Join:
        result = JexPortalSessionDoGuestJoinConference_(s, Text(&c->request.pin));
        break;
      case JEX_PORTALSESSION_COMMANDTYPE_GetEntityByRoomKey:
        result = JexPortalSessionGetGuestEntity_(s, Text(&c->arguments.roomKey.roomKey), nullptr);
        break;
      default:
        // An unsupported kind is reported through ReportCmdFailure, so this path returns without
        // going through Done below.
        ReportCmdFailure(s, c);
        return JEX_PORTALRESULT_NotSupported;
    }
    Done(s, c, result);
    return result;
  }
  uint32_t result = JEX_PORTALRESULT_OK;
  switch (c->kind) {
    case JEX_PORTALSESSION_COMMANDTYPE_Reset:
      JexPortalSessionDoReset_(s);
      break;
    case JEX_PORTALSESSION_COMMANDTYPE_Logout:
      // The local reset happens on every logout. The portal is told when logOutFromPortal is set,
      // and that request's code becomes the result; without it the logout reports OK.
      JexPortalSessionDoReset_(s);
      if (s->logOutFromPortal) result = JexPortalSessionDoLogOut_(s);
      break;
    case JEX_PORTALSESSION_COMMANDTYPE_Join:
      JEX_LOG_INFO(JexPortalSessionGetLogCategory(),
                   "Received request to join for conference at %s. Room type is %d",
                   Text(&c->request.entityId), (int)c->request.searchKind);
      result = JexPortalSessionDoJoinConference_(s, Text(&c->request.entityId),
                                                 Text(&c->request.pin));
      break;
    case JEX_PORTALSESSION_COMMANDTYPE_CallDirect:
      JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(), "%s", "Dispatch call direct command");
      result = JexPortalSessionDoMakeCall_(s, Text(&c->request.entityId));
      if (result == JEX_PORTALRESULT_OK) {
        // The callee is rung: the manager's next join is this call's.
        JexCriticalSectionEnter(&s->sessionLock);
        // Set under the session lock and after a successful call request alone, so a failed call
        // leaves the flag as it was and does not claim a later join.
        s->directCallPending = true;
        JexCriticalSectionLeave(&s->sessionLock);
      }
      break;
    case JEX_PORTALSESSION_COMMANDTYPE_CreateTestCallRoom:
      JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(), "%s",
                    "Dispatch create test call room command");
      // The key is written into the command's text block, where the done callback can pick it up.
      result = JexPortalSessionGetTestCallRoomKey(s, &c->arguments.text.result);
      break;
    case JEX_PORTALSESSION_COMMANDTYPE_GetContacts:
      JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(),
                    "Dispatch get contacts command, nameHint : %s, start : %zu, limit : %zu",
                    Text(&c->request.query), (size_t)c->request.start, (size_t)c->request.limit);
      // Contacts have their own search function, which fills the entities and the total of the
      // command's search block directly instead of going through the SOAP action table.
      result = JexPortalSessionDoSearchMyContacts_(
          s, Text(&c->request.query), c->request.searchKind, (int32_t)c->request.start,
          (int32_t)c->request.limit, &c->arguments.search.entities, &c->arguments.search.total);
      break;
    case JEX_PORTALSESSION_COMMANDTYPE_Login:
    case JEX_PORTALSESSION_COMMANDTYPE_LoginWithToken:
    case JEX_PORTALSESSION_COMMANDTYPE_LoginAsGuest:
    case JEX_PORTALSESSION_COMMANDTYPE_LoginWithCac:
    case JEX_PORTALSESSION_COMMANDTYPE_LoginWithSAML:
    case JEX_PORTALSESSION_COMMANDTYPE_LoginWithExtData:
      // Reported through the login-result callback.
      return JexPortalSessionDispatchLoginCmd_(s, c);
    case JEX_PORTALSESSION_COMMANDTYPE_GetAuthType:
      result = JexPortalSessionDispatchGetAuthTypeCmd_(s, c);
      break;
    case JEX_PORTALSESSION_COMMANDTYPE_GetLectureModeParticipants:
      // This function sets the service address itself, so the case does not call
      // GeneratePortalUrl_ the way GetEntity does.
      result = JexPortalSessionDoGetLectureModeParticipants_(s, c);
      break;
    case JEX_PORTALSESSION_COMMANDTYPE_GetEntity:
      GeneratePortalUrl_(s, "v1_1/ZelkaPortalUserService");
      // The posted copy of the entity goes in and is replaced by the portal's answer, so the
      // callback finds the full entity in the same place.
      result = JexPortalSessionDoGetEntity_(s, &c->arguments.contact.contact);
      break;
    case JEX_PORTALSESSION_COMMANDTYPE_RefreshAccessToken: {
      // The extra reference keeps the session alive across the two callbacks below, in case the
      // application lets go of it inside one of them. It is released after the last use of s.
      JexPortalSessionAddRef_(s);
      result = JexPortalSessionRefreshAccessToken_(s);
      if (result == JEX_PORTALRESULT_OK) SendTokenCallback(s, true, false, false);
      // The state is read after the token callback, since that callback may have ended the
      // session. A dead session does not get its done callback, only a log line.
      const JexPortalSessionState state = JexPortalSessionGetState(&s->self);
      if (state != JEX_PORTALSESSION_STATE_Dead && c->request.done != nullptr) {
        c->request.done(s, c, result, c->request.userData);
      } else {
        JEX_LOG_WARNING(JexPortalSessionGetLogCategory(),
                        "Callback is not triggered due to invalid state or callback is not "
                        "registered, state : %s, callback : %s",
                        JexPortalSessionStateGetName(state),
                        c->request.done != nullptr ? "registered" : "not registered");
      }
      JexPortalSessionRelease_(s);
      return result;
    }
    default: {
      const char* action = JexPortalSessionSoapActionFor(c);
      // A missing action word is answered with NotSupported and no exchange takes place. The break
      // still leads to Done, so the poster learns of it.
      if (action == nullptr) {
        JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "Commandtype %s is not run by this session",
                      JexPortalSessionCommandTypeGetName(c->kind));
        result = JEX_PORTALRESULT_NotSupported;
        break;
      }
      // The address is set before the request is prepared, because every action on this path goes
      // to the user service.
      GeneratePortalUrl_(s, "v1_1/ZelkaPortalUserService");
      result = JexPortalSessionDoSoapRequest_(s, c, action);
      // The failure is remembered on the session in addition to being returned, and just for this
      // one fault; other errors of SetEndpointDetails leave the flag alone.
      if (c->kind == JEX_PORTALSESSION_COMMANDTYPE_SetEndpointDetails &&
          result == JEX_PORTALRESULT_EndpointNotBoundFault)
        s->endpointDetailsFailed = true;
      // An OK answer without a token is not stored. The slots are in fixed order: 0 is the token,
      // 1 the JWT and 2 the refresh token.
      if (c->kind == JEX_PORTALSESSION_COMMANDTYPE_GenerateAuthToken &&
          result == JEX_PORTALRESULT_OK && c->arguments.tokens.results[0].length != 0) {
        // The token, JWT and refresh token of the answer go to the owner.
        if (JexStringAssign(&s->authToken, &c->arguments.tokens.results[0]) != nullptr)
          s->authTokenReusable = true;
        // An empty slot keeps the earlier JWT or refresh token instead of clearing it, for portals
        // whose answer holds the plain token alone.
        if (c->arguments.tokens.results[1].length != 0)
          JexStringAssign(&s->jwtToken, &c->arguments.tokens.results[1]);
        if (c->arguments.tokens.results[2].length != 0)
          JexStringAssign(&s->refreshToken, &c->arguments.tokens.results[2]);
        if (JexPortalSessionGetState(&s->self) != JEX_PORTALSESSION_STATE_Dead)
          SendTokenCallback(s, true, true, true);
      }
      // The account type is kept on the session as well as in the command, and changes on success
      // alone.
      if (c->kind == JEX_PORTALSESSION_COMMANDTYPE_GetUserAccountType &&
          result == JEX_PORTALRESULT_OK)
        s->userAccountType = c->arguments.account.type;
      break;
    }
  }
  // The session's fields are updated before this, so a callback that asks the session already sees
  // the new values.
  Done(s, c, result);
  return result;
}

// Handles one internal session event by calling the function that carries on the work in question.
// Nothing is returned and there is no done callback; failures are dealt with inside the called
// functions. The payload is a union-like data block whose valid member depends on the event type,
// so each case reads the member that belongs to it.
void JexPortalSessionDispatchEvent_(JexPortalSessionImpl* s, JexPortalSessionEvent* event) {
  switch (event->type) {
    case JEX_PORTALSESSION_EVENTTYPE_BindUserAck:
      JexPortalSessionOnBindSuccess(s, event->data.bindUserAck != 0);
      break;
    case JEX_PORTALSESSION_EVENTTYPE_WebProxyDiscoveryCompleted:
      // The destination travels as a plain number in value. The completed and the timed-out
      // discovery both carry it, so either way the waiting connection attempt can go on.
      JexPortalWebProxyContinueAfterDiscoveryResponse(s, (JexPortalDestination)event->data.value);
      break;
    case JEX_PORTALSESSION_EVENTTYPE_WebProxyDiscoveryTimedout:
      JexPortalWebProxyContinueAfterDiscoveryTimeout(s, (JexPortalDestination)event->data.value);
      break;
    case JEX_PORTALSESSION_EVENTTYPE_RestartEpClient:
      JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "Restarting EP client, reason : %s",
                   JexPortalSessionEpClientRestartReasonGetName(event->data.restartReason));
      JexPortalSessionRestartEpClient(s);
      break;
    case JEX_PORTALSESSION_EVENTTYPE_ManagerAddressResolved:
      // The address lookup runs apart from the restart, and this picks the restart up again. Any
      // nonzero value counts as resolved.
      JexPortalSessionContinueRestartEpClient_(s, event->data.value != 0);
      break;
    case JEX_PORTALSESSION_EVENTTYPE_RingTimerExpired:
      JexPortalSessionRingExpiredEvent_(s);
      break;
    case JEX_PORTALSESSION_EVENTTYPE_DirectCallRoute:
      JexPortalSessionDecideJoinRoute_(s);
      break;
    case JEX_PORTALSESSION_EVENTTYPE_NetworkInterfaceChanged: {
      JexCriticalSectionEnter(&s->routeLock);
      // The state is copied under the route lock and the copy is used from here on, so the test
      // and the log lines agree and the lock is not held while the client restarts.
      const JexPortalServerRouteState route = s->zmRoute.state;
      JexCriticalSectionLeave(&s->routeLock);
      JEX_LOG_INFO(JexPortalSessionGetLogCategory(),
                   "Received network interface change event, eventType : %s, reason : %s, "
                   "currentRouteState : %s",
                   JexPortalSessionEventTypeGetName(event->type),
                   JexPortalSessionErrorReasonGetName(event->data.value),
                   JexPortalServerRouteStateName(route));
      // This is a range test on the enum and relies on its order: every state from WaitWPForZm to
      // WaitDirectConnectionTestResultZm has to mean that a route search is under way. In that
      // range the restart is skipped so as not to disturb the search. A new waiting state belongs
      // between those two.
      if (route >= JEX_PORTAL_SERVER_ROUTE_STATE_WaitWPForZm &&
          route <= JEX_PORTAL_SERVER_ROUTE_STATE_WaitDirectConnectionTestResultZm) {
        JEX_LOG_INFO(JexPortalSessionGetLogCategory(),
                     "Received RestartEpClient event with reason as network interface changed. "
                     "But finding right route to ZM is already ongoing with state = %s",
                     JexPortalServerRouteStateName(route));
      } else {
        JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s", "Restart EpClient");
        JexPortalSessionRestartEpClient(s);
      }
      break;
    }
    // Both outcomes share one path. The route function returns the next state, and
    // JexPortalSessionContinueManagerRoute_ acts on it.
    case JEX_PORTALSESSION_EVENTTYPE_ZmConnectivityResultCompleted:
    case JEX_PORTALSESSION_EVENTTYPE_ZmConnectivityResultTimedout:
      // No direct connection: the route goes through the ZelkaProxy.
      JexPortalSessionContinueManagerRoute_(
          s, JexPortalServerRouteDetermineZelkaManagerRouteZelkaProxy(s));
      break;
    case JEX_PORTALSESSION_EVENTTYPE_StartZrConnection:
      JexPortalSessionStartZrConnection_(s);
      break;
    case JEX_PORTALSESSION_EVENTTYPE_RetryZrConnection:
      JexPortalSessionRetryZrConnection_(s);
      break;
    case JEX_PORTALSESSION_EVENTTYPE_ZmConnectionCheckCompleted:
      // With startConnection at 0 the event is consumed and nothing happens. Otherwise the route
      // is taken as settled and the connection goes on from the Finalized state.
      if (event->data.connectionCheck.startConnection != 0)
        JexPortalSessionContinueManagerRoute_(s, JEX_PORTAL_SERVER_ROUTE_STATE_Finalized);
      break;
    case JEX_PORTALSESSION_EVENTTYPE_Ring:
      JexPortalSessionDispatchRingEvent_(s, event);
      break;
    case JEX_PORTALSESSION_EVENTTYPE_Join:
      JexPortalSessionDispatchJoinEvent_(s, event);
      break;
    case JEX_PORTALSESSION_EVENTTYPE_StartAlert:
      JexPortalSessionDispatchStartAlertEvent_(s, event);
      break;
    case JEX_PORTALSESSION_EVENTTYPE_StopAlert:
      JexPortalSessionDispatchStopAlertEvent_(s, event);
      break;
    // An unknown event is logged and dropped, so it does not stop the events that come after it.
    default:
      JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "Event %s is not handled by this session",
                      JexPortalSessionEventTypeGetName(event->type));
      break;
  }
}
