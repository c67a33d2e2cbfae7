/* The user as the factory of rooms: the seven ways to ask for a room.
 * Included by ZelkaClient.h; compiles as C99 and as C++.
 *
 * Each returns true when the request was taken: its outcome then always
 * arrives through onRoomCreated (on the socket loop, or on the caller's
 * thread before the call returns for a room reported at once); false when
 * it was refused at once, with no callback. The callback given with the
 * latest request is the one called for every request still outstanding.
 * createToken names the request in its answer; null or "" makes the user
 * draw one (20 Base64 characters), except that CreateRoomWithId keeps a
 * given "". Arguments are borrowed for the call; a null text that the
 * request needs is refused (false, logged). */
#ifndef ZELKA_ZELKAAPI_USERROOMS_H
#define ZELKA_ZELKAAPI_USERROOMS_H

#include "zelkaexport.h"
#include "zelkaapi_gen.h"
#include "zelkaapi_room.h"

#ifndef __cplusplus
ZELKA_VECTOR(JexString);
#endif

ZELKA_EXTERN_C_BEGIN

/* A text with an at sign is a room address: the existing room, reported at
 * once. Otherwise a new room of that id. Before the service has named its
 * room service the request waits for it. */
ZELKA_EXPORT bool ZelkaUserCreateRoomWithIdNative(JexSharedVoidPtr* user, const char* roomIdOrUri,
                                                  const char* createToken,
                                                  ZelkaUserOnRoomCreated onRoomCreated);
/* The existing room of that id, reported once its properties arrived. */
ZELKA_EXPORT bool ZelkaUserCreateRoomFromIdNative(JexSharedVoidPtr* user, const char* roomId,
                                                  const char* createToken,
                                                  ZelkaUserOnRoomCreated onRoomCreated);
/* The room a room key names, found through the room directory. */
ZELKA_EXPORT bool ZelkaUserCreateRoomFromKeyNative(JexSharedVoidPtr* user, const char* roomKey,
                                                   const char* createToken,
                                                   ZelkaUserOnRoomCreated onRoomCreated);
/* A new scheduled room carrying the event's schedule (null: none). */
ZELKA_EXPORT bool ZelkaUserCreateScheduledRoomNative(JexSharedVoidPtr* user,
                                                     const ZelkaEventSchedule* schedule,
                                                     const char* createToken,
                                                     ZelkaUserOnRoomCreated onRoomCreated);
ZELKA_EXPORT bool ZelkaUserCreateTestCallRoomNative(JexSharedVoidPtr* user, const char* createToken,
                                                    ZelkaUserOnRoomCreated onRoomCreated);
/* name and subject may be null (none). */
ZELKA_EXPORT bool ZelkaUserCreateTopicRoomNative(JexSharedVoidPtr* user, const char* name,
                                                 const char* subject, const char* createToken,
                                                 ZelkaUserOnRoomCreated onRoomCreated);
/* The private conversation of these members and the user (listed once,
 * last, whatever the vector holds): the earliest one the directory knows,
 * else a new one. userIds: a vector from ZelkaUserVectorJexStringAllocateNative,
 * filled with ZelkaUserGetConversationRoomSetuserIdsArrayNative. */
ZELKA_EXPORT bool ZelkaUserGetConversationRoomNative(JexSharedVoidPtr* user,
                                                     const ZELKA_VECTOR(JexString) * userIds,
                                                     const char* createToken,
                                                     ZelkaUserOnRoomCreated onRoomCreated);
/* Appends count C texts (a null entry is skipped, logged). */
ZELKA_EXPORT void ZelkaUserGetConversationRoomSetuserIdsArrayNative(ZELKA_VECTOR(JexString) * vector,
                                                                    const char* const* items,
                                                                    int32_t count);
/* The vector's texts, valid while it is unchanged; free the array with the
 * Free export. Null with *count 0 for an empty vector. */
ZELKA_EXPORT const char** ZelkaUserGetConversationRoomGetuserIdsArrayNative(
    const ZELKA_VECTOR(JexString) * vector, JexSizeT* count);
ZELKA_EXPORT void ZelkaUserGetConversationRoomFreeuserIdsArrayNative(const char** array,
                                                                     int32_t count);

ZELKA_EXTERN_C_END

#endif
