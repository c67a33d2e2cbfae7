// The room's moderation: raised hands, lecture mode and the presenter,
// silence requests (soft mutes: the participant may unmute itself) and
// revocations (hard mutes), the moderator role and its PIN, booting, locking
// the room and its PIN; in the other direction the moderation commands the
// service sends to the local participant and the results of the requests
// this client sent.
//
// Roads. Most requests are small JSON documents ("moderation" or
// "moderationAuthorization") handed to the framework room's application
// message with the request id as its target; lock, unlock and the room PIN
// are room-property changes; the role change is a clearance request. Every
// operation runs on the caller's thread and answers at once whether the
// request was composed and taken by the framework room; the answers come
// later on the thread that brings them.
//
// Senders. A moderation message changes the local microphone and camera, so
// only messages from the room itself (its address, without an occupant
// part) or from the service (an address without a user or resource part)
// are processed; any other sender's message is logged and dropped.
//
// State. The raised hand (the latest RaiseHand's callback until it is
// answered or the hand is lowered), the list of hands still to dismiss
// (dismissed one message at a time, last listed first, each after the
// previous result), the request id of the latest approval (whose automatic
// dismissal is not reported), the owner id the framework room announced,
// and the latest callback of each per-request kind. The lists and texts sit
// under the moderation lock, a leaf lock: it is never held across a call
// out of the module (framework room, log, application).
#ifndef JEX_ZELKACLIENT_ROOM_ZELKAROOMMODERATION_H
#define JEX_ZELKACLIENT_ROOM_ZELKAROOMMODERATION_H

#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"
#include "zelkaapi_room.h"

struct ZelkaRoomImpl;
struct ZelkaRoomModeration;

// Built and undone with the room (false: nothing kept).
bool ZelkaRoomModerationConstruct_(ZelkaRoomImpl* room);
void ZelkaRoomModerationDestruct_(ZelkaRoomImpl* room);

// ---- Hands and lecture mode (requestId may be null: an empty id)
// Refused while a hand is raised or without a local participant.
bool ZelkaRoomRaiseHand(const JexSharedVoidPtr* room, ZelkaRoomOnRaiseHandResponse response,
                        const JexString* requestId);
bool ZelkaRoomUnraiseHand(const JexSharedVoidPtr* room, const JexString* requestId);
// Unmutes the participant's microphone; when that succeeds the room
// dismisses the participant's raised hand by itself (not reported).
bool ZelkaRoomApproveRaisedHand(const JexSharedVoidPtr* room, const JexSharedVoidPtr* participant,
                                const JexString* requestId);
// One message per participant, last listed first, each after the previous
// result. Refused for an empty list, without a local participant, or while
// an earlier list is still being dismissed.
bool ZelkaRoomDismissRaisedHand(const JexSharedVoidPtr* room,
                                const JexVector<JexSharedPtr>* participants,
                                const JexString* requestId);
bool ZelkaRoomDismissAllRaisedHands(const JexSharedVoidPtr* room, const JexString* requestId);
bool ZelkaRoomStartLectureMode(const JexSharedVoidPtr* room, const JexString* requestId);
bool ZelkaRoomStopLectureMode(const JexSharedVoidPtr* room, const JexString* requestId);
bool ZelkaRoomSetPresenter(const JexSharedVoidPtr* room, const JexSharedVoidPtr* participant,
                           const JexString* requestId);
// Refused while the framework room names no presenter.
bool ZelkaRoomRemovePresenter(const JexSharedVoidPtr* room, const JexString* requestId);

// ---- Silence (soft) and revoke (hard; revoke false restores)
bool ZelkaRoomRequestAudioSilenceForAll(const JexSharedVoidPtr* room, const JexString* requestId);
bool ZelkaRoomRequestAudioSilenceForParticipant(const JexSharedVoidPtr* room,
                                                const JexString* participantId,
                                                const JexString* requestId);
bool ZelkaRoomRequestVideoSilenceForAll(const JexSharedVoidPtr* room, const JexString* requestId);
bool ZelkaRoomRequestVideoSilenceForParticipant(const JexSharedVoidPtr* room,
                                                const JexString* participantId,
                                                const JexString* requestId);
bool ZelkaRoomRevokeAudioForAll(const JexSharedVoidPtr* room, bool revoke,
                                const JexString* requestId);
bool ZelkaRoomRevokeAudioForParticipant(const JexSharedVoidPtr* room,
                                        const JexString* participantId, bool revoke,
                                        const JexString* requestId);
bool ZelkaRoomRevokeVideoForAll(const JexSharedVoidPtr* room, bool revoke,
                                const JexString* requestId);
bool ZelkaRoomRevokeVideoForParticipant(const JexSharedVoidPtr* room,
                                        const JexString* participantId, bool revoke,
                                        const JexString* requestId);

// ---- Roles (0 moderator, 1 participant)
// Asks for the moderator clearance (role 0) or the ordinary one for the
// signed-in user; authorization may be null. False (callback forgotten)
// when the framework room does not take the request.
bool ZelkaRoomRequestRoleChange(const JexSharedVoidPtr* room, int32_t newRole,
                                const ZelkaRoleAuthorization* authorization,
                                ZelkaRoomOnRequestRoleChangeResult result,
                                const JexString* requestId);
// The moderator PIN (role 1 refused); the pass code is never logged.
bool ZelkaRoomSetRoleChangeAuthorization(const JexSharedVoidPtr* room, int32_t role,
                                         const ZelkaRoleAuthorization* authorization,
                                         const JexString* requestId);
bool ZelkaRoomRemoveRoleChangeAuthorization(const JexSharedVoidPtr* room, int32_t role,
                                            const JexString* requestId);

// ---- Boot: the texts go to the membership unchanged; false when it has no
// such operation.
bool ZelkaRoomBootParticipant(const JexSharedVoidPtr* room, const JexString* first,
                              const JexString* second, const JexString* third);
bool ZelkaRoomBootAllParticipants(const JexSharedVoidPtr* room, const JexString* first,
                                  const JexString* second);
// Where boot requests go: the membership's boot operations. Until the
// memberships offer them, whoever links one in sets them (tests); without
// them a boot is refused.
struct ZelkaRoomBootOps {
  bool (*bootOne)(const JexSharedPtr* jexRoom, const JexString* first, const JexString* second,
                  const JexString* third);
  bool (*bootAll)(const JexSharedPtr* jexRoom, int32_t zero, const JexString* first,
                  const JexString* second);
};
void ZelkaRoomSetBootOps_(const ZelkaRoomBootOps* operations);

// ---- Lock and PIN (room-property changes). The callback is stored before
// the request; the lock and unlock callbacks stay until replaced, the PIN
// callbacks are called once.
bool ZelkaRoomLockRoom(const JexSharedVoidPtr* room, ZelkaRoomOnSetPropertiesResult result);
bool ZelkaRoomUnlockRoom(const JexSharedVoidPtr* room, ZelkaRoomOnSetPropertiesResult result);
// Refused for a null or empty PIN, or (with tenant capabilities) one whose
// length lies outside the tenant's limits. The PIN is never logged.
bool ZelkaRoomSetRoomPIN(const JexSharedVoidPtr* room, const JexString* pin,
                         ZelkaRoomOnSetPropertiesResult result);
bool ZelkaRoomRemoveRoomPIN(const JexSharedVoidPtr* room, ZelkaRoomOnSetPropertiesResult result);

// ---- Pinning (the connector's): every local renderer of the room pins or
// unpins the participant; the OR of their answers, false when the endpoint
// is gone.
bool ZelkaRoomPinParticipant(const JexSharedVoidPtr* room, const JexSharedVoidPtr* participant,
                             bool pin);

// ---- Recording (room-property changes: the recording flag to start and
// stop, the paused flag to pause and resume). Each kind's callback is the
// latest request's and stays stored. Start first selects the recording
// profile (null: the service's default) and is refused when the membership
// does not take it.
bool ZelkaRoomStartRecording(const JexSharedVoidPtr* room, const char* recordingProfile,
                             ZelkaRoomOnSetPropertiesResult result);
bool ZelkaRoomStopRecording(const JexSharedVoidPtr* room, ZelkaRoomOnSetPropertiesResult result);
bool ZelkaRoomPauseRecording(const JexSharedVoidPtr* room, ZelkaRoomOnSetPropertiesResult result);
bool ZelkaRoomResumeRecording(const JexSharedVoidPtr* room, ZelkaRoomOnSetPropertiesResult result);

// ---- Incoming
// A moderation command of the service: entity "microphone", "camera" or
// "LectureMode"; action "mute", "unmute" (or "dismissRaisedHand" for
// LectureMode); properties null or containing "canUnmute" (soft).
void ZelkaRoomProcessServerModerationMessage(const JexSharedVoidPtr* room, const char* entity,
                                             const char* action, const char* properties);
// The result of a request this client sent (participantId may be null).
void ZelkaRoomProcessModerationResultMessage(const JexSharedVoidPtr* room,
                                             const char* participantId, const char* status,
                                             const char* action, const char* requestId);
// A framework application message: checked against its sender, parsed and
// handed to one of the two above. The request id a result answers is the
// message's "requestId" member (empty when absent). False (logged) when the
// sender is not the room or the service, or the message is malformed.
bool ZelkaRoomProcessAppMessage_(const JexSharedVoidPtr* room, const char* sender,
                                 const char* message, JexSizeT length);
// Whether a sender may send the room moderation messages: the room's own
// address (roomAddress, exactly) or the service (no "@" and no "/").
bool ZelkaRoomIsModerationSender_(const char* sender, const char* roomAddress);

// The framework room's announcements (registered at construction).
void ZelkaRoomOnOwnerIdReceived_(const JexSharedVoidPtr* room, const JexString* ownerId);
void ZelkaRoomOnRaisedHands_(const JexSharedVoidPtr* room, const JexVector<JexString>* ids);
// A copy of the owner id last announced (empty when none).
bool ZelkaRoomGetOwnerId_(const JexSharedVoidPtr* room, JexString* out);

// ---- Tables for names and results
int32_t ZelkaRoomModerationActionFromText(const char* action);
int32_t ZelkaRoomModerationResultFromStatus(const char* status);
int32_t ZelkaRoomRequestRoleChangeResultFromFramework(int32_t code);
int32_t ZelkaRoomSetPropertiesResultFromFramework(int32_t code);
const char* ZelkaRoomSetPropertiesResultToString(int32_t result);
const char* ZelkaRoomRequestRoleChangeResultToString(int32_t result);
// The JSON text of a "moderation" request (participantId and properties
// null or empty: left out); false when it cannot be composed.
bool ZelkaRoomComposeModerationMessage_(const char* participantId, const char* entity,
                                        const char* action, const char* properties,
                                        JexString* out);

#endif
