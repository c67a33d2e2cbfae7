// Invitations, subject, favourite and deletion of a room.
#include "jex/zelkaclient/room/zelkaroominvite.h"

#include <string.h>

#include <atomic>

#include "jex/client/jexclientroom_impl.h"
#include "jex/os/jexloghash.h"
#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/room/zelkaroom_impl.h"
#include "jex/zelkaclient/user/zelkauser.h"
#include "jex/zelkaclient/core/zelkaapi.h"

namespace {

std::atomic<const ZelkaRoomServiceOps*> g_service{nullptr};

const char* InviteTextOf(const JexString* s) {
  return s != nullptr && s->text != nullptr ? s->text : "";
}
const char* RoomIdOf(const JexSharedVoidPtr* handle) {
  return InviteTextOf(ZelkaRoomGetId(handle));
}

// A temporary framework string.
struct InviteText {
  explicit InviteText(const char* text) {
    ok = JexStringConstructCStr(&value, text != nullptr ? text : "", JexMemoryGetAllocator()) !=
         nullptr;
    if (!ok) JexStringConstructDefault(&value, JexMemoryGetAllocator());
  }
  ~InviteText() { JexStringDestruct(&value); }
  InviteText(const InviteText&) = delete;
  InviteText& operator=(const InviteText&) = delete;
  JexString value;
  bool ok;
};

// The room behind a framework room's user data; logs under the relay's
// name when it is gone. Its own namespace keeps the name, which its log
// line shows, apart from the other rooms' sources.
namespace roominvite {

struct FrameworkRoom : ZelkaRoomPromoted {
  FrameworkRoom(const JexSharedPtr* jexRoom, const char* relay)
      : ZelkaRoomPromoted(jexRoom != nullptr ? JexRoomGetUserData(jexRoom) : nullptr) {
    if (room == nullptr) {
      JEX_LOG_ERROR(ZelkaRoomGetLogCategory(),
                    "%s: Failed to construct room from handle or get impl", relay);
    }
  }
};

}  // namespace roominvite

bool InvitableByName(int32_t type) {
  return type == ZELKA_ROOMTYPE_Topic || type == ZELKA_ROOMTYPE_Scheduled ||
         type == ZELKA_ROOM_TYPE_Personal;
}

void OnInviteResult(const JexSharedPtr* jexRoom, const JexString* invitee, int32_t code) {
  roominvite::FrameworkRoom r(jexRoom, "ZelkaRoomInviteResultCallback");
  if (r.room == nullptr) return;
  const int32_t result = ZelkaRoomInviteResultFromFramework(code);
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
               "Received invite result callback, room : %p, room id : %s, result : %s",
               (void*)r.room, RoomIdOf(&r.handle), ZelkaRoomInviteResultToString(result));
  InviteText none("");
  if (ZelkaRoomOnInviteResult f = r.room->onInviteResult.load()) {
    zelkaapi::CallApp(f, &r.handle, invitee != nullptr ? invitee : &none.value, result);
  }
}

void OnFavoriteResult(const JexSharedPtr* jexRoom, uint8_t favorite, int32_t code) {
  roominvite::FrameworkRoom r(jexRoom, "ZelkaRoomSetFavoriteResultCallback");
  if (r.room == nullptr) return;
  const int32_t result = ZelkaRoomSetFavoriteResultFromFramework(code);
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
               "Received set favourite result callback, room : %p, room id : %s, result : %s",
               (void*)r.room, RoomIdOf(&r.handle), ZelkaRoomSetFavoriteResultToString(result));
  if (ZelkaRoomOnSetFavoriteResult f = r.room->onSetFavoriteResult.load()) {
    zelkaapi::CallApp(f, &r.handle, favorite != 0, result);
  }
}

void OnDeleteResult(const JexSharedPtr* jexRoom, int32_t code) {
  roominvite::FrameworkRoom r(jexRoom, "ZelkaRoomDeleteResultCallback");
  if (r.room == nullptr) return;
  const int32_t result = ZelkaRoomDeleteResultFromFramework(code);
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
               "Received room delete callback, room : %p, room id : %s, result = %s", (void*)r.room,
               RoomIdOf(&r.handle), ZelkaRoomDeleteResultToString(result));
  if (ZelkaRoomOnDeleteResult f = r.room->onDeleteResult.load()) zelkaapi::CallApp(f, &r.handle, result);
}

}  // namespace

void ZelkaRoomSetServiceOps_(const ZelkaRoomServiceOps* operations) {
  g_service.store(operations);
  // The favourite request is the framework room's: it takes the service's
  // operation.
  JexRoomSetFavoriteOperation_(operations != nullptr ? operations->setFavorite : nullptr);
}

void ZelkaRoomInstallInviteRelays_(ZelkaRoomImpl* room) {
  room->onInviteResult.store(nullptr);
  room->onSetFavoriteResult.store(nullptr);
  room->onDeleteResult.store(nullptr);
  JexRoomSetInviteResultCallback(&room->jexRoom, &OnInviteResult);
  JexRoomSetFavoriteResultCallback(&room->jexRoom, &OnFavoriteResult);
  JexRoomSetDeleteResultCallback(&room->jexRoom, &OnDeleteResult);
}

// ---- Tables

int32_t ZelkaRoomInviteResultFromFramework(int32_t code) {
  return code >= 0 && code <= 7 ? code : ZELKA_ROOMINVITERESULT_MiscError;
}

int32_t ZelkaRoomSetFavoriteResultFromFramework(int32_t code) {
  switch (code) {
    case 0:
    case 1:
    case 2:
    case 3: return code;
    case 5: return ZELKA_ROOMSETFAVORITERESULT_NotAcceptable;
    case 6: return ZELKA_ROOMSETFAVORITERESULT_NotAllowed;
    case 8: return ZELKA_ROOMSETFAVORITERESULT_MiscRemoteError;
    default: return ZELKA_ROOMSETFAVORITERESULT_MiscLocalError;
  }
}

int32_t ZelkaRoomDeleteResultFromFramework(int32_t code) {
  return code >= 0 && code <= 3 ? code : ZELKA_ROOMDELETERESULT_MiscError;
}

const char* ZelkaRoomInviteResultToString(int32_t result) {
  static const char* const kNames[] = {
      "ZELKA_ROOMINVITERESULT_OK",          "ZELKA_ROOMINVITERESULT_NoResponse",
      "ZELKA_ROOMINVITERESULT_Unauthorized", "ZELKA_ROOMINVITERESULT_OutOfResources",
      "ZELKA_ROOMINVITERESULT_MiscError",   "ZELKA_ROOMINVITERESULT_UserIsOffline",
      "ZELKA_ROOMINVITERESULT_ServerError", "ZELKA_ROOMINVITERESULT_RoomFull"};
  return result >= 0 && result <= 7 ? kNames[result] : "Unknown";
}

const char* ZelkaRoomSetFavoriteResultToString(int32_t result) {
  static const char* const kNames[] = {
      "ZELKA_ROOMSETFAVORITERESULT_OK",           "ZELKA_ROOMSETFAVORITERESULT_NoResponse",
      "ZELKA_ROOMSETFAVORITERESULT_Conflict",     "ZELKA_ROOMSETFAVORITERESULT_Unauthorized",
      "ZELKA_ROOMSETFAVORITERESULT_NotAcceptable", "ZELKA_ROOMSETFAVORITERESULT_NotAllowed",
      "ZELKA_ROOMSETFAVORITERESULT_MiscLocalError", "ZELKA_ROOMSETFAVORITERESULT_MiscRemoteError"};
  return result >= 0 && result <= 7 ? kNames[result] : "Unknown";
}

const char* ZelkaRoomDeleteResultToString(int32_t result) {
  static const char* const kNames[] = {
      "ZELKA_ROOMDELETERESULT_OK", "ZELKA_ROOMDELETERESULT_NoResponse",
      "ZELKA_ROOMDELETERESULT_Unauthorized", "ZELKA_ROOMDELETERESULT_OutOfResources",
      "ZELKA_ROOMDELETERESULT_MiscError"};
  return result >= 0 && result <= 4 ? kNames[result] : "Unknown";
}

// ---- Requests

bool ZelkaRoomInvite(const JexSharedVoidPtr* handle, const JexString* userId,
                     const char* message, ZelkaRoomOnInviteResult result) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  JexString hashed;
  JexStringConstructDefault(&hashed, room->allocator);
  JexLogHashString(InviteTextOf(userId), &hashed);
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Invite, room : %p, room id : %s, participant id : %s",
               (void*)room, RoomIdOf(handle), InviteTextOf(&hashed));
  JexStringDestruct(&hashed);
  room->onInviteResult.store(result);
  if (!InvitableByName(room->type) || userId == nullptr) return false;
  InviteText text(message);
  return text.ok && JexRoomInvite(&room->jexRoom, userId, &text.value);
}

bool ZelkaRoomInviteAll(const JexSharedVoidPtr* handle, const char* message,
                        ZelkaRoomOnInviteResult result) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Invite all, room : %p, room id : %s", (void*)room,
               RoomIdOf(handle));
  room->onInviteResult.store(result);
  if (room->type != ZELKA_ROOMTYPE_Conversation) return false;
  JexVector<JexString> invitees;
  JexString self;
  JexVectorStringConstructDefault(&invitees, room->allocator);
  JexStringConstructDefault(&self, room->allocator);
  {
    ZelkaRoomStateLock lock(room);
    JexVectorStringAssign(&invitees, &room->invitees);
  }
  if (ZelkaUser* u = ZelkaUserGet(&room->user, "ZelkaRoomInviteAll")) {
    JexCriticalSectionEnter(&u->loginLock);
    JexStringAssign(&self, &u->userId);
    JexCriticalSectionLeave(&u->loginLock);
  }
  InviteText text(message);
  for (const JexString* id = invitees.begin; id != invitees.end; ++id) {
    if (strcmp(InviteTextOf(id), InviteTextOf(&self)) == 0) continue;
    JexRoomInvite(&room->jexRoom, id, &text.value);
  }
  JexStringDestruct(&self);
  JexVectorStringDestruct(&invitees);
  return true;
}

bool ZelkaRoomInviteN(const JexSharedVoidPtr* handle, const void* first, const void* second,
                      ZelkaRoomOnInviteResult result) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "InviteN, room : %p, room id : %s", (void*)room,
               RoomIdOf(handle));
  room->onInviteResult.store(result);
  return InvitableByName(room->type) && JexRoomInviteN(&room->jexRoom, first, second);
}

bool ZelkaRoomCancelInvite(const JexSharedVoidPtr* handle, const JexString* inviteeId) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || inviteeId == nullptr) return false;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
               "Cancel the invitation, room : %p, room id : %s, invitee id : %s", (void*)room,
               RoomIdOf(handle), InviteTextOf(inviteeId));
  return JexRoomCancelInvite(&room->jexRoom, inviteeId);
}

bool ZelkaRoomSetSubject(const JexSharedVoidPtr* handle, const char* subject) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Set subject, room %p, room id : %s", (void*)room,
               RoomIdOf(handle));
  if (!ZelkaRoomTextCanBeSent_(subject, "ZelkaRoomSetSubject", "subject")) return false;
  InviteText text(subject);
  return text.ok && JexRoomSetSubject(&room->jexRoom, &text.value);
}

void ZelkaRoomSetFavorite(const JexSharedVoidPtr* handle, bool favorite,
                          ZelkaRoomOnSetFavoriteResult result) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return;
  room->onSetFavoriteResult.store(result);
  if (JexRoomSetFavorite(&room->jexRoom, favorite)) return;
  JEX_LOG_WARNING(ZelkaRoomGetLogCategory(),
                  "Set favourite, room id : %s: no service takes the request", RoomIdOf(handle));
  if (result != nullptr) zelkaapi::CallApp(result, handle, favorite, ZELKA_ROOMSETFAVORITERESULT_MiscLocalError);
}

void ZelkaRoomDelete(const JexSharedVoidPtr* handle, ZelkaRoomOnDeleteResult result) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return;
  room->onDeleteResult.store(result);
  const ZelkaRoomServiceOps* ops = g_service.load();
  if (ops != nullptr && ops->deleteRoom != nullptr && ops->deleteRoom(&room->jexRoom)) return;
  JEX_LOG_WARNING(ZelkaRoomGetLogCategory(),
                  "Delete room, room id : %s: no service takes the request", RoomIdOf(handle));
  if (result != nullptr) zelkaapi::CallApp(result, handle, ZELKA_ROOMDELETERESULT_MiscError);
}
