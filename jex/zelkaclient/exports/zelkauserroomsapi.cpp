// The exports of room creation: thin checks in front of the user's
// creation operations.
// The plain exports are generated from tools/genexports/tables/zelkauserroomsapi.txt.
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/core/zelkarecord_impl.h"
#include "jex/zelkaclient/user/zelkauser.h"
#include "jex/zelkaclient/user/zelkauserrooms.h"
#include "zelkaapi_userrooms.h"

namespace {

using MemberIdOps = zelkarecord::ElementOps<JexString, &JexStringConstructCopy, &JexStringAssign,
                                        &JexStringDestruct>;

// The user behind an export's handle; null, logged, for anything else.
bool IsCreatingUser(const JexSharedVoidPtr* user, const char* api) {
  // The pointer is used only for the test and then dropped, because the creation operations below
  // take the handle itself and not the ZelkaUser.
  return ZelkaUserGet(user, api) != nullptr;
}

}  // namespace

extern "C" {

ZELKA_EXPORT bool ZelkaUserCreateRoomWithIdNative(JexSharedVoidPtr* user, const char* roomIdOrUri,
                                                  const char* createToken,
                                                  ZelkaUserOnRoomCreated onRoomCreated) {
  ZELKA_API_HANDLES(false, &user);
  // The user is checked before the text, so a call with both wrong is reported for the user alone.
  // On either refusal the creation operation is not called and onRoomCreated is not handed over.
  if (!IsCreatingUser(user, __func__) || !ZelkaApiCheckArgument_(roomIdOrUri, __func__, "room id"))
    return false;
  // Only the room id is required at this level; createToken and onRoomCreated reach the operation
  // as the caller gave them, null included. The bool is the operation's own answer, while the room
  // is a matter for the callback.
  return ZelkaUserCreateRoomWithId(user, roomIdOrUri, createToken, onRoomCreated);
}

ZELKA_EXPORT bool ZelkaUserCreateRoomFromIdNative(JexSharedVoidPtr* user, const char* roomId,
                                                  const char* createToken,
                                                  ZelkaUserOnRoomCreated onRoomCreated) {
  ZELKA_API_HANDLES(false, &user);
  // The check has the same argument name as in the id-or-URI export, so the export's name in the
  // message is what tells the two apart.
  if (!IsCreatingUser(user, __func__) || !ZelkaApiCheckArgument_(roomId, __func__, "room id"))
    return false;
  return ZelkaUserCreateRoomFromId(user, roomId, createToken, onRoomCreated);
}

ZELKA_EXPORT bool ZelkaUserCreateRoomFromKeyNative(JexSharedVoidPtr* user, const char* roomKey,
                                                   const char* createToken,
                                                   ZelkaUserOnRoomCreated onRoomCreated) {
  ZELKA_API_HANDLES(false, &user);
  // The key is a separate kind of text with its own operation; passing an id here would compile
  // just as well, since both are const char*.
  if (!IsCreatingUser(user, __func__) || !ZelkaApiCheckArgument_(roomKey, __func__, "room key"))
    return false;
  return ZelkaUserCreateRoomFromKey(user, roomKey, createToken, onRoomCreated);
}

ZELKA_EXPORT bool ZelkaUserCreateScheduledRoomNative(JexSharedVoidPtr* user,
                                                     const ZelkaEventSchedule* schedule,
                                                     const char* createToken,
                                                     ZelkaUserOnRoomCreated onRoomCreated) {
  ZELKA_API_HANDLES(false, &user);
  if (!IsCreatingUser(user, __func__)) return false;
  // The schedule is forwarded as a pointer without a check of its own here, so how a null schedule
  // is treated is decided by the operation.
  return ZelkaUserCreateScheduledRoom(user, schedule, createToken, onRoomCreated);
}

ZELKA_EXPORT bool ZelkaUserCreateTestCallRoomNative(JexSharedVoidPtr* user, const char* createToken,
                                                    ZelkaUserOnRoomCreated onRoomCreated) {
  ZELKA_API_HANDLES(false, &user);
  if (!IsCreatingUser(user, __func__)) return false;
  // There is no room text to check for a test call, so the user is the only precondition.
  return ZelkaUserCreateTestCallRoom(user, createToken, onRoomCreated);
}

ZELKA_EXPORT bool ZelkaUserCreateTopicRoomNative(JexSharedVoidPtr* user, const char* name,
                                                 const char* subject, const char* createToken,
                                                 ZelkaUserOnRoomCreated onRoomCreated) {
  ZELKA_API_HANDLES(false, &user);
  if (!IsCreatingUser(user, __func__)) return false;
  // Name and subject are adjacent parameters of the same type, so their order must match the
  // operation's: name first, then subject.
  return ZelkaUserCreateTopicRoom(user, name, subject, createToken, onRoomCreated);
}

ZELKA_EXPORT bool ZelkaUserGetConversationRoomNative(JexSharedVoidPtr* user,
                                                     const JexVector<JexString>* userIds,
                                                     const char* createToken,
                                                     ZelkaUserOnRoomCreated onRoomCreated) {
  ZELKA_API_HANDLES(false, &user);
  // The check concerns the vector pointer only. A vector with no elements passes it and reaches
  // the operation as an empty list.
  if (!IsCreatingUser(user, __func__) || !ZelkaApiCheckArgument_(userIds, __func__, "user ids"))
    return false;
  return ZelkaUserGetConversationRoom(user, userIds, createToken, onRoomCreated);
}

ZELKA_EXPORT void ZelkaUserGetConversationRoomSetuserIdsArrayNative(JexVector<JexString>* vector,
                                                                    const char* const* items,
                                                                    int32_t count) {
  // This is how a caller with plain C texts fills the vector for the conversation room export, so
  // it comes before that call. MemberIdOps supplies the copy, assign and destruct functions of
  // JexString that the template needs to manage the elements. No user is involved, hence no handle
  // check, and nothing is returned to tell the caller how many texts went in.
  zelkaapi::AppendTexts<MemberIdOps>(vector, items, count, __func__);
}

}  // extern "C"
