// The portal session's posting operations for a room membership: the
// entity and invite-content lookups, the lecture-mode participant pages, the
// room-key lookup and the all-participant mutes. Each copies its arguments
// into a command and posts it without waiting (any thread); the command
// worker runs it and calls done (may be null) with the command, whose
// answer block holds what the portal answered:
//   GetEntity: arguments.contact.contact (the entity, replaced by the answer)
//   GetInviteContent: arguments.tokens.results[0..2] (content, subject, HTML)
//   GetLectureModeParticipants: arguments.search.entities and .total; the
//     page asked is request.start
//   GetEntityByRoomKey: arguments.roomKey.entities (the key in .roomKey)
// The "code" forms return 200 posted or 1010; the bool forms whether posted.
#ifndef JEX_PORTAL_JEXPORTALSESSIONROOMREQUESTS_H
#define JEX_PORTAL_JEXPORTALSESSIONROOMREQUESTS_H

#include "jex/portal/jexportalsession.h"

// getEntityByEntityId for a copy of entity; getDetails is carried (the
// answer is always the whole entity).
bool JexPortalSessionGetEntity(JexPortalSession* session, const JexPortalEntity* entity,
                               int32_t getDetails, JexPortalSessionCommandDone done,
                               void* userData);
// One page of the conference's lecture-mode participants: start, limit (0
// means 20), the name hint (may be null or empty) and the moderator PIN
// (sent only when not empty). The conference is the entity's id.
bool JexPortalSessionGetLectureModeParticipants(JexPortalSession* session,
                                                const JexPortalEntity* conference,
                                                const char* nameHint, int64_t start,
                                                int64_t limit, const char* moderatorPin,
                                                JexPortalSessionCommandDone done, void* userData);
bool JexPortalSessionGetEntityByRoomKey(JexPortalSession* session, const char* roomKey,
                                        JexPortalSessionCommandDone done, void* userData);
// The room's invitation texts, in HTML too when returnHtml is not 0 and the
// portal offers it.
uint32_t JexPortalSessionGetInviteContent(JexPortalSession* session, const char* roomId,
                                          int32_t returnHtml, JexPortalSessionCommandDone done,
                                          void* userData);
// Everybody's audio (video) muted (muteState 1) or let go (0) by the server.
uint32_t JexPortalSessionMuteAudioServerAllRequest(JexPortalSession* session,
                                                   const char* conferenceId, int32_t muteState,
                                                   const char* moderatorPin,
                                                   JexPortalSessionCommandDone done,
                                                   void* userData);
uint32_t JexPortalSessionMuteVideoServerAllRequest(JexPortalSession* session,
                                                   const char* conferenceId, int32_t muteState,
                                                   const char* moderatorPin,
                                                   JexPortalSessionCommandDone done,
                                                   void* userData);

// The command worker's run of a GetLectureModeParticipants command: one
// page asked of the user service, the participants and total read into the
// command's search block. The transport's result, the fault's code, 1010
// when nothing could be built, 1011 for an answer that does not read.
uint32_t JexPortalSessionDoGetLectureModeParticipants_(JexPortalSessionImpl* session,
                                                       JexPortalSessionCommand* command);

#endif  // JEX_PORTAL_JEXPORTALSESSIONROOMREQUESTS_H
