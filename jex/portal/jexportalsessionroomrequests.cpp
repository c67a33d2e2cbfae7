/*
 * Fills and posts the portal commands that concern one room or conference, then runs the
 * lecture-mode page request when the worker reaches it. The exported posting functions all end in
 * PostRoomRequest, which makes a command, lets a lambda copy the caller's arguments into it, and
 * hands it over with the done callback. The caller's strings and entities are read during the
 * posting call alone, so they may be released once it returns. The functions share no state of
 * their own; what they have in common lives in the session behind the handle.
 */
#include "jex/portal/jexportalsessionroomrequests.h"

#include "jex/portal/jexportalresult.h"

namespace {

// A null text counts as success and leaves the target as the command was created, so optional
// arguments such as the name hint or the PIN may be null. False means that the assignment itself
// failed.
bool Copy(JexString* to, const char* text) {
  return text == nullptr || JexStringAssignCStr(to, text) != nullptr;
}

// Creates the command, lets fill set its arguments and posts it: 200 or
// 1010 (nothing left).
template <class Fill>
uint32_t PostRoomRequest(JexPortalSession* session, JexPortalSessionCommandType kind,
                         JexPortalSessionCommandDone done, void* userData, Fill fill) {
  // Both the handle and the session it points to are tested, because the allocator is taken from
  // the session in the next step.
  if (session == nullptr || *session == nullptr) return JEX_PORTALRESULT_MiscellaneousError;
  JexPortalSessionImpl* s = *session;
  JexPortalSessionCommand* c = JexPortalSessionCommandCreate_(kind, s->allocator);
  if (c == nullptr) return JEX_PORTALRESULT_MiscellaneousError;
  // Until it is posted the command belongs to this function, so a fill that fails halfway has to
  // destroy it here, along with the strings already copied.
  if (!fill(c)) {
    JexPortalSessionCommandDestroy_(c);
    return JEX_PORTALRESULT_MiscellaneousError;
  }
  // Nothing here touches the command after this call; the worker may already be running it when
  // the call returns.
  return JexPortalSessionPostFilledRequest_(s, c, done, userData);
}

uint32_t PostMuteAll(JexPortalSession* session, JexPortalSessionCommandType kind,
                     const char* conferenceId, int32_t muteState, const char* moderatorPin,
                     JexPortalSessionCommandDone done, void* userData) {
  return PostRoomRequest(session, kind, done, userData, [&](JexPortalSessionCommand* c) {
    // Any nonzero state becomes true, so 1 and 7 both mute and 0 lets go.
    c->request.muteState = muteState != 0;
    return Copy(&c->request.conferenceId, conferenceId) &&
           Copy(&c->request.moderatorPin, moderatorPin);
  });
}

}  // namespace

bool JexPortalSessionGetEntity(JexPortalSession* session, const JexPortalEntity* entity,
                               int32_t getDetails, JexPortalSessionCommandDone done,
                               void* userData) {
  // The entity is tested before posting because the lambda takes the address of its entityId
  // member, which PostRoomRequest's own checks would not cover.
  if (entity == nullptr) return false;
  return PostRoomRequest(session, JEX_PORTALSESSION_COMMANDTYPE_GetEntity, done, userData,
                         [&](JexPortalSessionCommand* c) {
                           c->request.recurrence = getDetails;
                           // The entity is copied into the answer block as well: the dispatcher
                           // gives that same block to the lookup, which uses it both as question
                           // and as answer.
                           return JexPortalEntityAssign(&c->arguments.contact.contact, entity) !=
                                      nullptr &&
                                  JexStringAssign(&c->request.entityId, &entity->entityId) !=
                                      nullptr;
                         }) == JEX_PORTALRESULT_OK;
}

bool JexPortalSessionGetLectureModeParticipants(JexPortalSession* session,
                                                const JexPortalEntity* conference,
                                                const char* nameHint, int64_t start,
                                                int64_t limit, const char* moderatorPin,
                                                JexPortalSessionCommandDone done, void* userData) {
  if (conference == nullptr) return false;
  return PostRoomRequest(session, JEX_PORTALSESSION_COMMANDTYPE_GetLectureModeParticipants, done,
                         userData, [&](JexPortalSessionCommand* c) {
                           // Out-of-range paging is corrected instead of refused: start -5 becomes
                           // 0, and limit 0 or -1 becomes 20.
                           c->request.start = start < 0 ? 0 : start;
                           c->request.limit = limit > 0 ? limit : 20;
                           return JexStringAssign(&c->request.conferenceId,
                                                  &conference->entityId) != nullptr &&
                                  Copy(&c->request.query, nameHint) &&
                                  Copy(&c->request.moderatorPin, moderatorPin);
                         }) == JEX_PORTALRESULT_OK;
}

bool JexPortalSessionGetEntityByRoomKey(JexPortalSession* session, const char* roomKey,
                                        JexPortalSessionCommandDone done, void* userData) {
  if (roomKey == nullptr) return false;
  return PostRoomRequest(session, JEX_PORTALSESSION_COMMANDTYPE_GetEntityByRoomKey, done,
                         userData, [&](JexPortalSessionCommand* c) {
                           return Copy(&c->arguments.roomKey.roomKey, roomKey);
                         }) == JEX_PORTALRESULT_OK;
}

uint32_t JexPortalSessionGetInviteContent(JexPortalSession* session, const char* roomId,
                                          int32_t returnHtml, JexPortalSessionCommandDone done,
                                          void* userData) {
  return PostRoomRequest(session, JEX_PORTALSESSION_COMMANDTYPE_GetInviteContent, done, userData,
                         [&](JexPortalSessionCommand* c) {
                           // This records the wish; the body builder passes it on when the
                           // session's portal supports HTML content.
                           c->request.htmlContent = returnHtml != 0;
                           return Copy(&c->request.roomId, roomId);
                         });
}

uint32_t JexPortalSessionMuteAudioServerAllRequest(JexPortalSession* session,
                                                   const char* conferenceId, int32_t muteState,
                                                   const char* moderatorPin,
                                                   JexPortalSessionCommandDone done,
                                                   void* userData) {
  return PostMuteAll(session, JEX_PORTALSESSION_COMMANDTYPE_MuteAudioServerAllRequest,
                     conferenceId, muteState, moderatorPin, done, userData);
}

uint32_t JexPortalSessionMuteVideoServerAllRequest(JexPortalSession* session,
                                                   const char* conferenceId, int32_t muteState,
                                                   const char* moderatorPin,
                                                   JexPortalSessionCommandDone done,
                                                   void* userData) {
  return PostMuteAll(session, JEX_PORTALSESSION_COMMANDTYPE_MuteVideoServerAllRequest,
                     conferenceId, muteState, moderatorPin, done, userData);
}

uint32_t JexPortalSessionDoGetLectureModeParticipants_(JexPortalSessionImpl* session,
                                                       JexPortalSessionCommand* command) {
  // The kind is checked because the action word below is fixed, and the answer would be read into
  // the command's search block.
  if (session == nullptr || command == nullptr ||
      command->kind != JEX_PORTALSESSION_COMMANDTYPE_GetLectureModeParticipants)
    return JEX_PORTALRESULT_MiscellaneousError;
  // The service address has to be set on the session before the exchange starts.
  GeneratePortalUrl_(session, "v1_1/ZelkaPortalUserService");
  return JexPortalSessionDoSoapRequest_(session, command, "getLectureModeParticipants");
}
