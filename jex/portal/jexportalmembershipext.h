// What the portal membership's invitation, camera, moderation and
// property-change code shares: its log category, the way it reaches the
// portal (the service's session, the posting of a filled command, the
// lookup of the membership an answer belongs to), the local camera-control
// listener, and the calls of the room's listener.
//
// The portal seam is one table of function pointers, the portal's own by
// default; a test installs its own table to see every command the
// membership posts and to answer it (JexPortalMembershipSetPortal_).
//
// Answers. A completion never gets a pointer to a membership: it finds the
// membership again by the room id the command carries (the conference id
// or room id of the request), so that an answer arriving after the
// membership is gone does nothing. Texts a completion needs beside the
// answer travel in request fields the command's request never sends:
//   moderation commands (12-19, 30-40): endpointId = the action text,
//   displayName = the sender of the request;
//   lecture-mode participant pages: searchKind = which chain asked (below).
#ifndef JEX_PORTAL_JEXPORTALMEMBERSHIPEXT_H
#define JEX_PORTAL_JEXPORTALMEMBERSHIPEXT_H

#include "jex/os/jexlog.h"
#include "jex/portal/jexportalmembership.h"
#include "jex/video/common/jexcameracontrol.h"

// Which chain asked for a page of lecture-mode participants (searchKind).
#define JEX_PORTALMEMBERSHIP_PAGES_PROPERTIES 1  // the properties chain
#define JEX_PORTALMEMBERSHIP_PAGES_HANDS 2       // the raised-hand poll
#define JEX_PORTALMEMBERSHIP_PAGES_CLEARANCE 3   // the moderator PIN check

struct JexPortalMembershipPortal {
  // The session the membership posts to (no reference taken), or null.
  JexPortalSessionImpl* (*session)(JexPortalMembership* m);
  // Posts a filled command (the session's posting rule): 200, or 1010 with
  // the command destroyed.
  uint32_t (*post)(JexPortalSessionImpl* session, JexPortalSessionCommand* command,
                   JexPortalSessionCommandDone done, void* userData);
  // The membership registered under roomId, with one reference, or null.
  JexPortalMembership* (*find)(JexPortalSessionImpl* session, const char* roomId);
  // The membership of the session's current room id (the conference being
  // joined or rung for), with one reference, or null; the current room id
  // copied into roomId when it is not null.
  JexPortalMembership* (*current)(JexPortalSessionImpl* session, JexString* roomId);
  // Hands commands for one of the endpoint's own cameras to the service's
  // camera-control listener; false when there is none.
  bool (*localCameraControl)(JexPortalMembership* m, const char* sender,
                             const JexString* cameraId,
                             const JexVector<JexCameraCommand>* commands);
  // The service's incoming-call relays (ring and ring cancelled).
  void (*incomingCall)(JexPortalMembership* m, const JexContact* inviter, const char* text);
  void (*callCancelled)(JexPortalMembership* m, const JexRoomProperties* room, const char* text);
};

extern "C" {

JexLogCategory JexPortalMembershipExtLogCategory(void);

// The table in use; null restores the portal's own.
const JexPortalMembershipPortal* JexPortalMembershipGetPortal_(void);
void JexPortalMembershipSetPortal_(const JexPortalMembershipPortal* portal);

// A command of kind from the membership's allocator (null when it cannot be
// made) and its post through the seam (the command is consumed): 200 or
// 1010 (also without a session).
JexPortalSessionCommand* JexPortalMembershipNewCommand_(JexPortalMembership* m,
                                                        JexPortalSessionCommandType kind);
uint32_t JexPortalMembershipPostCommand_(JexPortalMembership* m, JexPortalSessionCommand* command,
                                         JexPortalSessionCommandDone done);
// The membership of an answer, by the room id, with one reference (release
// it with JexPortalMembershipRelease), or null.
JexPortalMembership* JexPortalMembershipOfAnswer_(JexPortalSessionImpl* session,
                                                  const char* roomId);

// The membership of the session's current room (one reference) or null.
JexPortalMembership* JexPortalMembershipCurrent_(JexPortalSessionImpl* session);

// Completions of the moderation requests (userData unused): the portal's
// answer becomes a "moderationResult" message to the room, with the
// request's action and sender; the participant form names the participant
// the request was for. The disconnect answers report the actions
// "DisconnectAll" and "DisconnectOne".
void JexPortalMembershipModerationResult_(JexPortalSessionImpl* session,
                                          const JexPortalSessionCommand* command,
                                          uint32_t result, void* userData);
void JexPortalMembershipModerationResultNoParticipant_(JexPortalSessionImpl* session,
                                                       const JexPortalSessionCommand* command,
                                                       uint32_t result, void* userData);
void JexPortalMembershipDisconnectAllResult_(JexPortalSessionImpl* session,
                                             const JexPortalSessionCommand* command,
                                             uint32_t result, void* userData);
void JexPortalMembershipDisconnectOneResult_(JexPortalSessionImpl* session,
                                             const JexPortalSessionCommand* command,
                                             uint32_t result, void* userData);
// The page answers of the lecture-mode participants (which chain asked is
// the command's searchKind) and of the favourite requests.
void JexPortalMembershipLectureModeParticipantsResult_(JexPortalSessionImpl* session,
                                                       const JexPortalSessionCommand* command,
                                                       uint32_t result, void* userData);
void JexPortalMembershipFavoriteResult_(JexPortalSessionImpl* session,
                                        const JexPortalSessionCommand* command, uint32_t result,
                                        void* userData);
// A page of the properties chain's lecture-mode participants (the invite
// file): added to the participant map, the next page asked or the report.
void JexPortalMembershipPropertiesParticipantsPage_(JexPortalMembership* m,
                                                    const JexPortalSessionCommand* command,
                                                    uint32_t result);
// Asks for a page of lecture-mode participants for chain (the
// JEX_PORTALMEMBERSHIP_PAGES_* value), with the moderator PIN when withPin:
// whether it was posted.
bool JexPortalMembershipAskLectureModeParticipants_(JexPortalMembership* m, int32_t chain,
                                                   int64_t start, bool withPin);
// The capabilities of conference-data camera control flags and presets,
// into a constructed record; false when they cannot be built.
bool JexPortalMembershipCameraCapabilities_(JexCameraControlCapabilities* c, uint32_t flags,
                                            const JexVector<JexSharedPtr>* presets,
                                            JexAllocator* allocator);
bool TranslateRemotePresetCapabilitiesFromCsConfDataParserPresetData(
    JexCameraControlCapabilities* capabilities, const JexVector<JexSharedPtr>* presets,
    JexAllocator* allocator);
// Answers of the room creation and lookup requests (the requests name the
// room in request.roomId; the room-key lookup finds its membership by the
// key in the room URL) and of an invitation (request.conferenceId; the
// invite handle is request.invitee).
void JexPortalMembershipRoomCreatedCallback_(JexPortalSessionImpl* session,
                                             const JexPortalSessionCommand* command,
                                             uint32_t result, void* userData);
void JexPortalMembershipScheduledRoomCreatedCallback_(JexPortalSessionImpl* session,
                                                      const JexPortalSessionCommand* command,
                                                      uint32_t result, void* userData);
void JexPortalMembershipTestCallRoomCreatedCallback_(JexPortalSessionImpl* session,
                                                     const JexPortalSessionCommand* command,
                                                     uint32_t result, void* userData);
void JexPortalMembershipRoomByKeyCallback_(JexPortalSessionImpl* session,
                                           const JexPortalSessionCommand* command,
                                           uint32_t result, void* userData);
void JexPortalMembershipRoomDeletedCallback_(JexPortalSessionImpl* session,
                                             const JexPortalSessionCommand* command,
                                             uint32_t result, void* userData);
void JexPortalMembershipInviteCallback_(JexPortalSessionImpl* session,
                                        const JexPortalSessionCommand* command, uint32_t result,
                                        void* userData);
// The InviteResult number of a portal result; the room language code ("en"
// for anything but 1 to 8).
int32_t JexPortalMembershipInviteResultNumber(uint32_t result);
const char* JexPortalMembershipLanguageCode(uint32_t language);
// Where a "moderation" app message may come from.
typedef enum JexPortalMembershipSender {
  JEX_PORTALMEMBERSHIPSENDER_SERVER = 0,       // the conference server (no sender)
  JEX_PORTALMEMBERSHIPSENDER_ROUTER = 1,       // the membership's media router
  JEX_PORTALMEMBERSHIPSENDER_PARTICIPANT = 2,  // a participant of the room
  JEX_PORTALMEMBERSHIPSENDER_UNKNOWN = 3,
} JexPortalMembershipSender;
JexPortalMembershipSender JexPortalMembershipClassifySender_(JexPortalMembership* m,
                                                            const char* sender);
// The status text of a moderation answer ("ok", "unauthorized",
// "invalidInput", "miscServerError"); disconnect answers never give
// "invalidInput".
const char* JexPortalMembershipModerationStatus(uint32_t result, bool disconnect);

// The room's listener, read under the lock, or null.
JexRoomMembershipListenerPtr* JexPortalMembershipListener_(JexPortalMembership* m);
// AppMessageReceived with a copy of text; inside the callback guard when
// guarded.
void JexPortalMembershipTellAppMessage_(JexPortalMembership* m, const char* sender,
                                        const JexString* text, bool guarded);
// PropertiesChanged with a copy of the room properties taken under the lock.
void JexPortalMembershipTellPropertiesChanged_(JexPortalMembership* m, bool guarded);

// The local user's participant id ("User_..." or "Guest_..."), or empty
// when there is no session.
bool JexPortalMembershipSelfId_(JexPortalMembership* m, JexString* out);
// The participant record of id, or null (under the caller's lock).
JexPortalParticipant* JexPortalMembershipFindParticipant_(JexPortalMembership* m,
                                                         const JexString* id);

}  // extern "C"

#endif  // JEX_PORTAL_JEXPORTALMEMBERSHIPEXT_H
