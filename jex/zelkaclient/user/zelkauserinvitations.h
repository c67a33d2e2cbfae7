// Invitations of the signed-in user (to a room, and their withdrawal), the
// user's call and room listener families, and the recording service's
// profiles.
//
// Listeners follow the endpoint's listener scheme (zelkalisteners.h): an
// invitation is relayed only when the family's read lock is free at that
// moment; a withdrawal is relayed without it. Invitations arrive on the
// socket loop; the profiles answer there too.
//
// One profiles request is pending at a time: a second is refused until the
// answer (or the logout, which drops a request whose answer never came).
#ifndef JEX_ZELKACLIENT_USER_ZELKAUSERINVITATIONS_H
#define JEX_ZELKACLIENT_USER_ZELKAUSERINVITATIONS_H

#include "ZelkaClient.h"
#include "jex/client/jexclientuser.h"
#include "jex/zelkaclient/core/zelkalisteners.h"

struct ZelkaUser;

struct ZelkaUserCallCallbacks {
  ZelkaUserOnCallInvited onCallInvited;
};
struct ZelkaUserRoomCallbacks {
  ZelkaUserOnRoomInvited onRoomInvited;
  ZelkaUserOnRoomInviteCancelled onRoomInviteCancelled;
};

// Register stores the callbacks, unregister clears them (each under the
// family's write lock); true for a user.
bool ZelkaUserRegisterCallEventListener(ZelkaUser* user, ZelkaUserOnCallInvited onCallInvited);
bool ZelkaUserUnregisterCallEventListener(ZelkaUser* user);
bool ZelkaUserRegisterRoomEventListener(ZelkaUser* user, ZelkaUserOnRoomInvited onRoomInvited,
                                        ZelkaUserOnRoomInviteCancelled onRoomInviteCancelled);
bool ZelkaUserUnregisterRoomEventListener(ZelkaUser* user);

// The framework's invitation into a room (value handed on unchanged): the
// room is wrapped for the application and given to onRoomInvited with the
// inviter (empty: the service names none). Type 0: the invitation carries
// no room properties.
void ZelkaUserInviteToRoomCallback(ZelkaUser* user, const JexSharedPtr* jexRoom, int32_t value);
// The framework's invitation to a call: the call is wrapped and given to
// onCallInvited with the caller's contact; with no listener registered (or
// one registering at that moment) the call is released, which ends it.
void ZelkaUserInviteToCallCallback(ZelkaUser* user, const JexSharedPtr* jexCall);
// The service withdrew an invitation; roomInfo describes the room as far
// as the service said (null: nothing known).
void ZelkaUserInviteToRoomCancelledCallback(ZelkaUser* user, const ZelkaRoomInfo* roomInfo,
                                            int32_t value);

// Profiles: false (nothing stored) while one is pending, or when the
// framework refuses (not logged in).
bool ZelkaUserGetRecordingServiceProfiles(ZelkaUser* user,
                                          ZelkaUserOnGetRecordingServiceProfiles onComplete);
// The framework's answer: profiles null or a JexVector<JexStringPair> of
// (profile, prefix); codes 0, 1, 3, 4, 5 and 6 pass, any other becomes 2.
void ZelkaUserOnGetRecordingServiceProfiles_(ZelkaUser* user, int32_t code, const void* profiles);
int32_t ZelkaUserRecordingProfilesResultFromFramework(int32_t code);
// The logout drops the pending request.
void ZelkaUserRecordingProfilesReset_(ZelkaUser* user);

#endif
