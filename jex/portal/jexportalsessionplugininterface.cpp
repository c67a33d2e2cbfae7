// The operations through which the rest of the system drives a portal
// session's room moderation, recording and endpoint requests. Each copies
// its arguments into a command record and posts it without waiting; the
// command worker runs it and calls the completion (may be null). 200 when
// posted; 1010 when the record cannot be built or the posting rule refuses
// it (the record is then destroyed).
#include "jex/portal/jexportalresult.h"
#include "jex/portal/jexportalsession.h"

namespace {

// The texts a request sends; null fields stay empty.
struct Texts {
  const char* conferenceId = nullptr;
  const char* participantId = nullptr;
  const char* moderatorPin = nullptr;
  const char* roomId = nullptr;
  const char* entityId = nullptr;
  const char* pin = nullptr;
};

bool Assign(JexString* to, const char* text) {
  return text == nullptr || JexStringAssignCStr(to, text) != nullptr;
}

template <class Fill>
uint32_t PostPluginCommand(JexPortalSession* session, JexPortalSessionCommandType kind,
                           const Texts& t, JexPortalSessionCommandDone done, void* userData,
                           Fill fill) {
  if (session == nullptr || *session == nullptr) return JEX_PORTALRESULT_MiscellaneousError;
  JexPortalSessionImpl* s = *session;
  JexPortalSessionCommand* c = JexPortalSessionCommandCreate_(kind, s->allocator);
  if (c == nullptr) return JEX_PORTALRESULT_MiscellaneousError;
  JexPortalSessionRequestArguments* r = &c->request;
  if (!Assign(&r->conferenceId, t.conferenceId) || !Assign(&r->participantId, t.participantId) ||
      !Assign(&r->moderatorPin, t.moderatorPin) || !Assign(&r->roomId, t.roomId) ||
      !Assign(&r->entityId, t.entityId) || !Assign(&r->pin, t.pin) || !fill(c)) {
    JexPortalSessionCommandDestroy_(c);
    return JEX_PORTALRESULT_MiscellaneousError;
  }
  return JexPortalSessionPostFilledRequest_(s, c, done, userData);
}

uint32_t PostPluginCommand(JexPortalSession* session, JexPortalSessionCommandType kind,
                           const Texts& t, JexPortalSessionCommandDone done, void* userData) {
  return PostPluginCommand(session, kind, t, done, userData,
                           [](JexPortalSessionCommand*) { return true; });
}

Texts Moderation(const char* conferenceId, const char* participantId, const char* moderatorPin) {
  Texts t;
  t.conferenceId = conferenceId;
  t.participantId = participantId;
  t.moderatorPin = moderatorPin;
  return t;
}

}  // namespace

#define JEX_PORTALSESSION_MODERATION(name, kind)                                                \
  uint32_t name(JexPortalSession* session, const char* conferenceId, const char* participantId, \
                const char* moderatorPin, JexPortalSessionCommandDone done, void* userData) {   \
    return PostPluginCommand(session, JEX_PORTALSESSION_COMMANDTYPE_##kind,                     \
                             Moderation(conferenceId, participantId, moderatorPin), done,       \
                             userData);                                                         \
  }

JEX_PORTALSESSION_MODERATION(JexPortalSessionStartLectureMode, StartLectureMode)
JEX_PORTALSESSION_MODERATION(JexPortalSessionStopLectureMode, StopLectureMode)
JEX_PORTALSESSION_MODERATION(JexPortalSessionSetPresenter, SetPresenter)
JEX_PORTALSESSION_MODERATION(JexPortalSessionRemovePresenter, RemovePresenter)
JEX_PORTALSESSION_MODERATION(JexPortalSessionRaiseHandRequest, RaiseHandRequest)
JEX_PORTALSESSION_MODERATION(JexPortalSessionUnraiseHandRequest, UnraiseHandRequest)
JEX_PORTALSESSION_MODERATION(JexPortalSessionDismissRaisedHandRequest, DismissRaisedHandRequest)
JEX_PORTALSESSION_MODERATION(JexPortalSessionDismissAllRaisedHandsRequest,
                             DismissAllRaisedHandsRequest)
JEX_PORTALSESSION_MODERATION(JexPortalSessionUnmuteAudioRequest, UnmuteAudioRequest)
JEX_PORTALSESSION_MODERATION(JexPortalSessionStartVideoRequest, StartVideoRequest)
JEX_PORTALSESSION_MODERATION(JexPortalSessionMuteAudioClientAllRequest, MuteAudioClientAllRequest)
JEX_PORTALSESSION_MODERATION(JexPortalSessionMuteVideoClientAllRequest, MuteVideoClientAllRequest)
JEX_PORTALSESSION_MODERATION(JexPortalSessionDisconnectConferenceOneRequest,
                             DisconnectConferenceOneRequest)
JEX_PORTALSESSION_MODERATION(JexPortalSessionDisconnectConferenceAllRequest,
                             DisconnectConferenceAllRequest)
JEX_PORTALSESSION_MODERATION(JexPortalSessionCancelOutboundCall, CancelOutboundCall)
#undef JEX_PORTALSESSION_MODERATION

uint32_t JexPortalSessionMuteAudioRequest(JexPortalSession* session, const char* conferenceId,
                                          const char* participantId, const char* moderatorPin,
                                          bool remoteCanOverride, JexPortalSessionCommandDone done,
                                          void* userData) {
  return PostPluginCommand(session, JEX_PORTALSESSION_COMMANDTYPE_MuteAudioRequest,
                           Moderation(conferenceId, participantId, moderatorPin), done, userData,
                           [&](JexPortalSessionCommand* c) {
                             c->arguments.mute.remoteCanOverride = remoteCanOverride ? 1 : 0;
                             return true;
                           });
}

uint32_t JexPortalSessionStopVideoRequest(JexPortalSession* session, const char* conferenceId,
                                          const char* participantId, const char* moderatorPin,
                                          bool remoteCanOverride, JexPortalSessionCommandDone done,
                                          void* userData) {
  return PostPluginCommand(session, JEX_PORTALSESSION_COMMANDTYPE_StopVideoRequest,
                           Moderation(conferenceId, participantId, moderatorPin), done, userData,
                           [&](JexPortalSessionCommand* c) {
                             c->arguments.mute.remoteCanOverride = remoteCanOverride ? 1 : 0;
                             return true;
                           });
}

uint32_t JexPortalSessionCreateRoomPinRequest(JexPortalSession* session, const char* roomId,
                                              const char* pin, JexPortalSessionCommandDone done,
                                              void* userData) {
  Texts t;
  t.roomId = roomId;
  t.pin = pin;
  return PostPluginCommand(session, JEX_PORTALSESSION_COMMANDTYPE_CreateRoomPinRequest, t, done,
                           userData);
}

uint32_t JexPortalSessionLockRoom(JexPortalSession* session, const char* roomId,
                                  const char* moderatorPin, JexPortalSessionCommandDone done,
                                  void* userData) {
  Texts t;
  t.roomId = roomId;
  t.moderatorPin = moderatorPin;
  return PostPluginCommand(session, JEX_PORTALSESSION_COMMANDTYPE_LockRoom, t, done, userData);
}

uint32_t JexPortalSessionUnlockRoom(JexPortalSession* session, const char* roomId,
                                    const char* moderatorPin, JexPortalSessionCommandDone done,
                                    void* userData) {
  Texts t;
  t.roomId = roomId;
  t.moderatorPin = moderatorPin;
  return PostPluginCommand(session, JEX_PORTALSESSION_COMMANDTYPE_UnlockRoom, t, done, userData);
}

uint32_t JexPortalSessionStartRecording(JexPortalSession* session, const char* conferenceId,
                                        const char* recorderPrefix, const char* moderatorPin,
                                        JexPortalSessionCommandDone done, void* userData) {
  // The request names the session's recording profile, else the portal's
  // prefix; a prefix given here is only logged.
  if (recorderPrefix != nullptr && recorderPrefix[0] != '\0')
    JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(), "StartRecording with prefix %s",
                  recorderPrefix);
  const Texts t = Moderation(conferenceId, nullptr, moderatorPin);
  return PostPluginCommand(session, JEX_PORTALSESSION_COMMANDTYPE_StartRecording, t, done, userData,
                           [](JexPortalSessionCommand* c) {
                             c->request.webcast = false;
                             return true;
                           });
}

#define JEX_PORTALSESSION_RECORDING(name, kind)                                               \
  uint32_t name(JexPortalSession* session, const char* conferenceId, int64_t recorderId,      \
                const char* moderatorPin, JexPortalSessionCommandDone done, void* userData) { \
    return PostPluginCommand(session, JEX_PORTALSESSION_COMMANDTYPE_##kind,                   \
                             Moderation(conferenceId, nullptr, moderatorPin), done, userData, \
                             [&](JexPortalSessionCommand* c) {                                \
                               c->request.recorderId = recorderId;                            \
                               return true;                                                   \
                             });                                                              \
  }

JEX_PORTALSESSION_RECORDING(JexPortalSessionStopRecording, StopRecording)
JEX_PORTALSESSION_RECORDING(JexPortalSessionPauseRecording, PauseRecording)
JEX_PORTALSESSION_RECORDING(JexPortalSessionResumeRecording, ResumeRecording)
#undef JEX_PORTALSESSION_RECORDING

// The requests about the session's own endpoint and account: no arguments
// but the session's endpoint id.
#define JEX_PORTALSESSION_OWN(name, kind)                                                        \
  uint32_t name(JexPortalSession* session) {                                                     \
    if (session == nullptr || *session == nullptr) return JEX_PORTALRESULT_MiscellaneousError;   \
    JexPortalSessionImpl* s = *session;                                                          \
    return PostPluginCommand(session, JEX_PORTALSESSION_COMMANDTYPE_##kind, Texts(), nullptr,    \
                             nullptr, [s](JexPortalSessionCommand* c) {                          \
                               return JexStringAssign(&c->request.endpointId, &s->endpointId) != \
                                      nullptr;                                                   \
                             });                                                                 \
  }

JEX_PORTALSESSION_OWN(JexPortalSessionGenerateAuthToken, GenerateAuthToken)
JEX_PORTALSESSION_OWN(JexPortalSessionSetEndpointDetails, SetEndpointDetails)
JEX_PORTALSESSION_OWN(JexPortalSessionLogoutAllOtherSessions, LogoutAllOtherSessions)
JEX_PORTALSESSION_OWN(JexPortalSessionSetEndpointDetailsGuest, SetEndpointDetailsGuest)
JEX_PORTALSESSION_OWN(JexPortalSessionGetUserAccountType, GetUserAccountType)
JEX_PORTALSESSION_OWN(JexPortalSessionGetZelkaReplayLibrary, GetZelkaReplayLibrary)
#undef JEX_PORTALSESSION_OWN

uint32_t JexPortalSessionGetModeratorUrlWithToken(JexPortalSession* session, const char* roomId,
                                                  JexPortalSessionCommandDone done,
                                                  void* userData) {
  Texts t;
  t.roomId = roomId;
  return PostPluginCommand(session, JEX_PORTALSESSION_COMMANDTYPE_GetModeratorUrlWithToken, t, done,
                           userData);
}

uint32_t JexPortalSessionGetChangePasswordUrl(JexPortalSession* session,
                                              JexPortalSessionCommandDone done, void* userData) {
  return PostPluginCommand(session, JEX_PORTALSESSION_COMMANDTYPE_ChangePasswordUrl, Texts(), done,
                           userData);
}

bool JexPortalSessionStartSignalingConnection(JexPortalSession* session) {
  if (session == nullptr || *session == nullptr) return false;
  JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
               "Starting signaling connection to ZelkaRouter");
  return JexPortalSessionSendStartZrConnectionEvent(*session);
}

bool JexPortalSessionSendStartZrConnectionEvent(JexPortalSessionImpl* s) {
  JexPortalSessionEvent* e =
      JexPortalSessionEventCreate_(JEX_PORTALSESSION_EVENTTYPE_StartZrConnection, s->allocator);
  if (e == nullptr) return false;
  if (JexPortalSessionPostEvent_(s, e)) return true;
  JexPortalSessionEventDestroy_(e);
  return false;
}

JexPortalEntity* JexPortalSessionGetSelfEntity(JexPortalSession* session, JexPortalEntity* entity) {
  if (session == nullptr || *session == nullptr || entity == nullptr) return entity;
  JexPortalSessionImpl* s = *session;
  JexCriticalSectionEnter(&s->sessionLock);
  if (s->selfEntity != nullptr) JexPortalEntityAssign(entity, s->selfEntity);
  JexCriticalSectionLeave(&s->sessionLock);
  return entity;
}
