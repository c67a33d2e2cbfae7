// The room's remaining services over its framework room: invitations (and
// their cancelling), the subject, the favourite mark and the room's
// deletion, with the framework's answers relayed to the latest request's
// callback of each kind (the callbacks stay stored).
//
// Invitations by room type: Invite and InviteN only for topic, scheduled
// and personal rooms, InviteAll only for a conversation (every invitee but
// the signed-in user, the single answers ignored). A refused invitation has
// still replaced the stored callback.
//
// Favourite and deletion are carried by the service's operations, which
// the module that offers them sets; without them a request is answered at
// once, on the caller's thread, with the local error, so that no
// application waits for an answer that cannot come.
#ifndef JEX_ZELKACLIENT_ROOM_ZELKAROOMINVITE_H
#define JEX_ZELKACLIENT_ROOM_ZELKAROOMINVITE_H

#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexstring.h"
#include "zelkaapi_room.h"

struct ZelkaRoomImpl;

// userId is logged only hashed.
bool ZelkaRoomInvite(const JexSharedVoidPtr* room, const JexString* userId,
                     const char* message, ZelkaRoomOnInviteResult result);
bool ZelkaRoomInviteAll(const JexSharedVoidPtr* room, const char* message,
                        ZelkaRoomOnInviteResult result);
// The two arguments go to the membership unchanged.
bool ZelkaRoomInviteN(const JexSharedVoidPtr* room, const void* first, const void* second,
                      ZelkaRoomOnInviteResult result);
bool ZelkaRoomCancelInvite(const JexSharedVoidPtr* room, const JexString* inviteeId);
bool ZelkaRoomSetSubject(const JexSharedVoidPtr* room, const char* subject);
void ZelkaRoomSetFavorite(const JexSharedVoidPtr* room, bool favorite,
                          ZelkaRoomOnSetFavoriteResult result);
void ZelkaRoomDelete(const JexSharedVoidPtr* room, ZelkaRoomOnDeleteResult result);

// The service's favourite and delete requests (answered later through the
// framework room's result callbacks); true when the request went out.
struct ZelkaRoomServiceOps {
  bool (*setFavorite)(const JexSharedPtr* jexRoom, bool favorite);
  bool (*deleteRoom)(const JexSharedPtr* jexRoom);
};
void ZelkaRoomSetServiceOps_(const ZelkaRoomServiceOps* operations);

// Registers the framework room's three result callbacks (construction).
void ZelkaRoomInstallInviteRelays_(ZelkaRoomImpl* room);

// The framework's results in the room's numbering, and names for the log.
int32_t ZelkaRoomInviteResultFromFramework(int32_t code);
int32_t ZelkaRoomSetFavoriteResultFromFramework(int32_t code);
int32_t ZelkaRoomDeleteResultFromFramework(int32_t code);
const char* ZelkaRoomInviteResultToString(int32_t result);
const char* ZelkaRoomSetFavoriteResultToString(int32_t result);
const char* ZelkaRoomDeleteResultToString(int32_t result);

#endif
