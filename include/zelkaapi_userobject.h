/* The signed-in user as an object of the public interface: its handle,
 * logins, directory queries, recording profiles and listeners. Included by
 * ZelkaClient.h; compiles as C99 and as C++.
 *
 * Handles. ZelkaUserConstructNative gives a handle block the application
 * releases with ZelkaUserDestructNative; the user lives until its last
 * block is released (a copy from ZelkaUserConstructCopyNative is another
 * block). ZelkaUserGetEndpointNative's handle is borrowed: valid while the
 * user lives.
 *
 * Arguments are borrowed for the call; a null text is refused (false,
 * logged). The callbacks run on the threads zelkaapi_user.h names. The
 * callback stored by the latest request of a kind serves every request of
 * that kind still in flight. */
#ifndef ZELKA_ZELKAAPI_USEROBJECT_H
#define ZELKA_ZELKAAPI_USEROBJECT_H

#include "zelkaexport.h"
#include "zelkaapi_gen.h"
#include "zelkaapi_user.h"

#ifndef __cplusplus
/* The search-field vectors hold 32-bit codes. */
ZELKA_VECTOR(int32_t);
ZELKA_VECTOR(JexString);
#endif

ZELKA_EXTERN_C_BEGIN

/* ---- Handle, application data, identity */
ZELKA_EXPORT JexSharedVoidPtr* ZelkaUserConstructNative(const JexSharedVoidPtr* endpoint);
ZELKA_EXPORT JexSharedVoidPtr* ZelkaUserConstructCopyNative(const JexSharedVoidPtr* user);
ZELKA_EXPORT void ZelkaUserDestructNative(JexSharedVoidPtr* user);
ZELKA_EXPORT void* ZelkaUserGetUserDataNative(const JexSharedVoidPtr* user);
ZELKA_EXPORT void ZelkaUserSetUserDataNative(JexSharedVoidPtr* user, void* userData);
ZELKA_EXPORT const JexSharedVoidPtr* ZelkaUserGetEndpointNative(const JexSharedVoidPtr* user);
/* The id the service knows the user by ("" before a login named it). */
ZELKA_EXPORT const char* ZelkaUserGetIdNative(const JexSharedVoidPtr* user);

/* ---- Logins: true when the login went to the service (then one
 * onLoginComplete follows). */
ZELKA_EXPORT bool ZelkaUserLoginNative(JexSharedVoidPtr* user, const char* userName,
                                       const char* password, const char* host, uint32_t port,
                                       const char* scheme, ZelkaUserOnLoginComplete onLoginComplete,
                                       ZelkaUserOnLoggedOut onLoggedOut,
                                       ZelkaUserOnConnectionStatusChanged onConnectionStatusChanged,
                                       ZelkaUserOnTokenReceived onTokenReceived,
                                       ZelkaUserOnWebProxyCredentialsRequest onProxyRequest);
ZELKA_EXPORT bool ZelkaUserLoginWithAccessTokenNative(
    JexSharedVoidPtr* user, const char* accessToken, const char* host, uint32_t port,
    const char* scheme, ZelkaUserOnLoginComplete onLoginComplete, ZelkaUserOnLoggedOut onLoggedOut,
    ZelkaUserOnConnectionStatusChanged onConnectionStatusChanged,
    ZelkaUserOnTokenReceived onTokenReceived,
    ZelkaUserOnWebProxyCredentialsRequest onProxyRequest);
ZELKA_EXPORT bool ZelkaUserLogoutNative(JexSharedVoidPtr* user);

/* ---- Room queries and user search (true: the answer follows) */
ZELKA_EXPORT bool ZelkaUserGetFavoriteRoomsNative(JexSharedVoidPtr* user, int32_t start,
                                                  int32_t max,
                                                  ZelkaUserOnFavoriteRoomResults onResults);
ZELKA_EXPORT bool ZelkaUserGetRecentRoomsNative(JexSharedVoidPtr* user, int32_t start, int32_t max,
                                                ZelkaUserOnRecentRoomResults onResults);
ZELKA_EXPORT bool ZelkaUserSearchRoomsNative(JexSharedVoidPtr* user, const char* text,
                                             int32_t start, int32_t max,
                                             ZelkaUserOnRoomSearchResults onResults);
ZELKA_EXPORT bool ZelkaUserSearchTopicRoomsNative(JexSharedVoidPtr* user, const char* text,
                                                  int32_t start, int32_t max,
                                                  ZelkaUserOnRoomSearchResults onResults);
ZELKA_EXPORT bool ZelkaUserSearchConversationRoomsNative(JexSharedVoidPtr* user, const char* text,
                                                         int32_t start, int32_t max,
                                                         ZelkaUserOnRoomSearchResults onResults);
ZELKA_EXPORT bool ZelkaUserSearchRoomsWithNameNative(JexSharedVoidPtr* user, const char* text,
                                                     int32_t start, int32_t max,
                                                     ZelkaUserOnRoomSearchResults onResults);
ZELKA_EXPORT bool ZelkaUserSearchRoomsWithSubjectNative(JexSharedVoidPtr* user, const char* text,
                                                        int32_t start, int32_t max,
                                                        ZelkaUserOnRoomSearchResults onResults);
ZELKA_EXPORT bool ZelkaUserSearchRoomsWithOwnerNative(JexSharedVoidPtr* user, const char* text,
                                                      int32_t start, int32_t max,
                                                      ZelkaUserOnRoomSearchResults onResults);
/* fieldSet: 0 owner, 1 admin, 2 moderator, 3 member, 4 joined, 5 name,
 * 6 subject, 7 type, 8 is public, 9 member count; fieldRelations[k] 1
 * joins field k to the next with and, anything else with or. */
ZELKA_EXPORT bool ZelkaUserAdvancedSearchRoomsNative(
    JexSharedVoidPtr* user, const ZELKA_VECTOR(int32_t) * fieldSet,
    const ZELKA_VECTOR(int32_t) * fieldRelations, const ZELKA_VECTOR(JexString) * fieldValues,
    const char* requestText, int32_t start, int32_t max, ZelkaUserOnRoomSearchResults onResults);
ZELKA_EXPORT bool ZelkaUserSearchUsersNative(JexSharedVoidPtr* user, const char* searchText,
                                             int32_t start, int32_t max,
                                             ZelkaUserOnUserSearchResults onResults);
/* fieldSet: 0 uid, 1 mail, 2 display name, 3 telephone number; as many
 * values as fields. */
ZELKA_EXPORT bool ZelkaUserAdvancedSearchUsersNative(JexSharedVoidPtr* user,
                                                     const ZELKA_VECTOR(int32_t) * fieldSet,
                                                     const ZELKA_VECTOR(JexString) * fieldValues,
                                                     const char* requestText, int32_t start,
                                                     int32_t max,
                                                     ZelkaUserOnUserSearchResults onResults);
/* One request at a time: false while one is pending. */
ZELKA_EXPORT bool ZelkaUserGetRecordingServiceProfilesNative(
    JexSharedVoidPtr* user, ZelkaUserOnGetRecordingServiceProfiles onComplete);

/* ---- Listeners (true for a user) */
ZELKA_EXPORT bool ZelkaUserRegisterCallEventListenerNative(JexSharedVoidPtr* user,
                                                           ZelkaUserOnCallInvited onCallInvited);
ZELKA_EXPORT bool ZelkaUserUnregisterCallEventListenerNative(JexSharedVoidPtr* user);
ZELKA_EXPORT bool ZelkaUserRegisterRoomEventListenerNative(
    JexSharedVoidPtr* user, ZelkaUserOnRoomInvited onRoomInvited,
    ZelkaUserOnRoomInviteCancelled onRoomInviteCancelled);
ZELKA_EXPORT bool ZelkaUserUnregisterRoomEventListenerNative(JexSharedVoidPtr* user);
ZELKA_EXPORT bool ZelkaUserRegisterContactEventListenerNative(
    JexSharedVoidPtr* user, ZelkaUserOnSelfUpdated onSelfUpdated,
    ZelkaUserOnContactUpdated onContactUpdated, ZelkaUserOnRemoveRosterContact onContactRemoved);
ZELKA_EXPORT bool ZelkaUserUnregisterContactEventListenerNative(JexSharedVoidPtr* user);
ZELKA_EXPORT bool ZelkaUserGetCurrentRosterNative(JexSharedVoidPtr* user,
                                                  ZelkaUserOnGetCurrentRosterComplete onComplete);

/* ---- Vectors the application allocates for the advanced searches */
ZELKA_EXPORT ZELKA_VECTOR(JexString) * ZelkaUserVectorJexStringAllocateNative(void);
ZELKA_EXPORT void ZelkaUserVectorJexStringDeallocateNative(ZELKA_VECTOR(JexString) * vector);
ZELKA_EXPORT ZELKA_VECTOR(int32_t) * ZelkaUserVectorZelkaRoomSearchFieldAllocateNative(void);
ZELKA_EXPORT void ZelkaUserVectorZelkaRoomSearchFieldDeallocateNative(ZELKA_VECTOR(int32_t) *
                                                                      vector);
ZELKA_EXPORT ZELKA_VECTOR(int32_t) * ZelkaUserVectorZelkaRoomSearchFieldRelationAllocateNative(void);
ZELKA_EXPORT void ZelkaUserVectorZelkaRoomSearchFieldRelationDeallocateNative(
    ZELKA_VECTOR(int32_t) * vector);
ZELKA_EXPORT ZELKA_VECTOR(int32_t) * ZelkaUserVectorZelkaUserSearchFieldAllocateNative(void);
ZELKA_EXPORT void ZelkaUserVectorZelkaUserSearchFieldDeallocateNative(ZELKA_VECTOR(int32_t) *
                                                                      vector);
/* Set...Array appends (codes that cannot be stored are skipped, logged);
 * Get...Array hands out the elements (free with Free...Array). */
ZELKA_EXPORT void ZelkaUserAdvancedSearchRoomsSetfieldSetArrayNative(ZELKA_VECTOR(int32_t) * vector,
                                                                     const int32_t* items,
                                                                     int32_t count);
ZELKA_EXPORT const int32_t** ZelkaUserAdvancedSearchRoomsGetfieldSetArrayNative(
    const ZELKA_VECTOR(int32_t) * vector, JexSizeT* count);
ZELKA_EXPORT void ZelkaUserAdvancedSearchRoomsFreefieldSetArrayNative(const int32_t** array,
                                                                      int32_t count);
ZELKA_EXPORT void ZelkaUserAdvancedSearchRoomsSetfieldRelationsArrayNative(
    ZELKA_VECTOR(int32_t) * vector, const int32_t* items, int32_t count);
ZELKA_EXPORT const int32_t** ZelkaUserAdvancedSearchRoomsGetfieldRelationsArrayNative(
    const ZELKA_VECTOR(int32_t) * vector, JexSizeT* count);
ZELKA_EXPORT void ZelkaUserAdvancedSearchRoomsFreefieldRelationsArrayNative(const int32_t** array,
                                                                            int32_t count);
ZELKA_EXPORT void ZelkaUserAdvancedSearchRoomsSetfieldValuesArrayNative(
    ZELKA_VECTOR(JexString) * vector, const char* const* items, int32_t count);
ZELKA_EXPORT const char** ZelkaUserAdvancedSearchRoomsGetfieldValuesArrayNative(
    const ZELKA_VECTOR(JexString) * vector, JexSizeT* count);
ZELKA_EXPORT void ZelkaUserAdvancedSearchRoomsFreefieldValuesArrayNative(const char** array,
                                                                         int32_t count);
ZELKA_EXPORT void ZelkaUserAdvancedSearchUsersSetfieldSetArrayNative(ZELKA_VECTOR(int32_t) * vector,
                                                                     const int32_t* items,
                                                                     int32_t count);
ZELKA_EXPORT const int32_t** ZelkaUserAdvancedSearchUsersGetfieldSetArrayNative(
    const ZELKA_VECTOR(int32_t) * vector, JexSizeT* count);
ZELKA_EXPORT void ZelkaUserAdvancedSearchUsersFreefieldSetArrayNative(const int32_t** array,
                                                                      int32_t count);
ZELKA_EXPORT void ZelkaUserAdvancedSearchUsersSetfieldValuesArrayNative(
    ZELKA_VECTOR(JexString) * vector, const char* const* items, int32_t count);
ZELKA_EXPORT const char** ZelkaUserAdvancedSearchUsersGetfieldValuesArrayNative(
    const ZELKA_VECTOR(JexString) * vector, JexSizeT* count);
ZELKA_EXPORT void ZelkaUserAdvancedSearchUsersFreefieldValuesArrayNative(const char** array,
                                                                         int32_t count);

/* ZelkaGenerationDiff: its participant (the record's other accessors are in
   zelkaapi_gen.h). Get gives the address of the record's own handle (empty
   by default); Set keeps another reference to participant (null empties
   it). */
ZELKA_EXPORT JexSharedVoidPtr* ZelkaGenerationDiffGetparticipantNative(ZelkaGenerationDiff* record);
ZELKA_EXPORT void ZelkaGenerationDiffSetparticipantNative(ZelkaGenerationDiff* record,
                                                          const JexSharedVoidPtr* participant);

ZELKA_EXTERN_C_END

#endif
