/* The signed-in user's callbacks: logins, logout, connection status, tokens,
 * authentication types, the password-reset address, contacts and roster.
 * Included by ZelkaClient.h; compiles as C99 and as C++. The records and
 * enumerations they carry are in zelkaapi_gen.h.
 *
 * user is the user's handle block. Record, vector and text arguments are
 * borrowed for the call: copy what is kept (the ...ConstructCopyNative
 * exports). A callback may call the user, log out included; it runs on the
 * thread named beside its type:
 * - the socket loop: what the service reports (login complete, logged out,
 *   connection status, tokens, authentication types, password-reset
 *   address, contact answers and roster changes);
 * - the "ZelkaUserTimer" lane: a login that times out (45 s) completes there
 *   with ZELKA_USERLOGINRESULT_ConnectionTimeout;
 * - the endpoint's "Execute Async" worker: a logout the service refused
 *   completes there, and the current roster is handed out there.
 * Each login reports its completion once.
 *
 * The result and reason families the callbacks carry are the enumerations of
 * zelkaapi_gen.h, one type per family: ZELKA_USERLOGINRESULT values as
 * ZelkaUserLoginResult, ZELKA_USERLOGOUTREASON values as
 * ZelkaUserLogoutReason, ZELKA_USERGETAUTHTYPESRESULT values as
 * ZelkaUserGetAuthTypesResult. */
#ifndef ZELKA_ZELKAAPI_USER_H
#define ZELKA_ZELKAAPI_USER_H

#include "zelkaexport.h"
#include "zelkaapi_gen.h"

#ifndef __cplusplus
/* The vectors the callbacks hand out, declared at file scope. */
ZELKA_VECTOR(ZelkaUserTokenInfo);
ZELKA_VECTOR(ZelkaUserAuthenticationInfo);
ZELKA_VECTOR(ZelkaContact);
ZELKA_VECTOR(ZelkaRoomInfo);
ZELKA_VECTOR(ZelkaContactInfo);
ZELKA_VECTOR(JexString);
#endif

/* Socket loop, or the "ZelkaUserTimer" lane on a time-out. capabilities is
 * empty unless result is ZELKA_USERLOGINRESULT_OK. */
typedef void (*ZelkaUserOnLoginComplete)(JexSharedVoidPtr* user, ZelkaUserLoginResult result,
                                         bool secure,
                                         const ZelkaTenantCapabilities* capabilities);
/* Socket loop, or the "Execute Async" worker when the service refused the
 * logout (then with ZELKA_USERLOGOUTREASON_MiscError). */
typedef void (*ZelkaUserOnLoggedOut)(JexSharedVoidPtr* user, ZelkaUserLogoutReason reason);
/* Socket loop. */
typedef void (*ZelkaUserOnConnectionStatusChanged)(JexSharedVoidPtr* user,
                                                   ZelkaUserConnectionStatusChangedReason reason);
/* Socket loop; at least one token. */
typedef void (*ZelkaUserOnTokenReceived)(JexSharedVoidPtr* user,
                                         const ZELKA_VECTOR(ZelkaUserTokenInfo) * tokens);
/* Socket loop: the web proxy wants credentials (read the address with
 * ZelkaUserOnWebProxyCredentialsRequestGetwebProxyAddressCStr). */
typedef void (*ZelkaUserOnWebProxyCredentialsRequest)(JexSharedVoidPtr* user,
                                                      const JexString* webProxyAddress);
/* Socket loop. */
typedef void (*ZelkaUserOnAuthTypes)(JexSharedVoidPtr* user, ZelkaUserGetAuthTypesResult result,
                                     const ZELKA_VECTOR(ZelkaUserAuthenticationInfo) * authTypes);
/* Socket loop, after ZelkaUserOnAuthTypes with
 * ZELKA_USERGETAUTHTYPESRESULT_WebProxyAuthenticationFailed. */
typedef void (*ZelkaUserOnAuthTypesWebProxyCredentialsRequest)(JexSharedVoidPtr* user,
                                                               const JexString* webProxyAddress);
/* Socket loop. */
typedef void (*ZelkaUserOnPasswordResetUrl)(JexSharedVoidPtr* user,
                                            const JexString* passwordResetUrl);
/* Socket loop; result 0 to 3 as ZelkaUserLoginResult, 6 for every other
 * answer of the service. */
typedef void (*ZelkaUserOnRefreshAccessTokenComplete)(JexSharedVoidPtr* user,
                                                      ZelkaUserLoginResult result);
/* Socket loop; contact holds at least the requested id. */
typedef void (*ZelkaUserOnGetContact)(JexSharedVoidPtr* user, const ZelkaContact* contact,
                                      ZelkaUserGetContactResult result);
/* "Execute Async" worker; the user itself is never listed. */
typedef void (*ZelkaUserOnGetCurrentRosterComplete)(JexSharedVoidPtr* user,
                                                    const ZELKA_VECTOR(ZelkaContact) * roster);
/* Socket loop: the service's change of the user's own entry, of another
 * contact, and a contact's removal (read uri with
 * ZelkaUserOnRemoveRosterContactGeturiCStr). */
typedef void (*ZelkaUserOnSelfUpdated)(JexSharedVoidPtr* user, const ZelkaContact* contact);
typedef void (*ZelkaUserOnContactUpdated)(JexSharedVoidPtr* user, const ZelkaContact* contact);
typedef void (*ZelkaUserOnRemoveRosterContact)(JexSharedVoidPtr* user, const JexString* uri);

/* Directory queries. Socket loop (or the thread that ends the service,
 * with ZELKA_USERSEARCHRESULT_NoResponse). The callback stored by the
 * latest request of a kind serves every request of that kind still in
 * flight. requestText is the text or request id the query was made with;
 * numRecords is the service's total (for user search at least the number
 * of contacts handed out). */
typedef void (*ZelkaUserOnRoomSearchResults)(JexSharedVoidPtr* user, const JexString* requestText,
                                             ZelkaUserSearchResult result,
                                             const ZELKA_VECTOR(ZelkaRoomInfo) * roomInfo,
                                             JexSizeT numRecords);
typedef void (*ZelkaUserOnFavoriteRoomResults)(JexSharedVoidPtr* user,
                                               ZelkaUserSearchResult result,
                                               const ZELKA_VECTOR(ZelkaRoomInfo) * roomInfo);
typedef void (*ZelkaUserOnRecentRoomResults)(JexSharedVoidPtr* user, ZelkaUserSearchResult result,
                                             const ZELKA_VECTOR(ZelkaRoomInfo) * roomInfo);
typedef void (*ZelkaUserOnUserSearchResults)(JexSharedVoidPtr* user, const JexString* requestText,
                                             ZelkaUserSearchResult result,
                                             const ZELKA_VECTOR(ZelkaContactInfo) * contacts,
                                             JexSizeT numRecords);

/* Invitations (socket loop). call, room and contact are borrowed for the
 * call: copy a handle to keep the object. value is the service's, handed
 * on unchanged. An invitation is delivered only when no registration of
 * its family is in progress at that moment. */
typedef void (*ZelkaUserOnCallInvited)(JexSharedVoidPtr* user, JexSharedVoidPtr* call,
                                       const ZelkaContact* contact);
typedef void (*ZelkaUserOnRoomInvited)(JexSharedVoidPtr* user, JexSharedVoidPtr* room,
                                       const ZelkaContact* contact, int32_t value);
typedef void (*ZelkaUserOnRoomInviteCancelled)(JexSharedVoidPtr* user,
                                               const ZelkaRoomInfo* roomInfo, int32_t value);
/* Socket loop: the recording service's profiles and their prefixes (equal
 * counts); result 0, 1, 3, 4, 5 or 6 as the service gave it, 2 for any
 * other answer. */
typedef void (*ZelkaUserOnGetRecordingServiceProfiles)(JexSharedVoidPtr* user,
                                                       const ZELKA_VECTOR(JexString) * profiles,
                                                       const ZELKA_VECTOR(JexString) * prefixes,
                                                       int32_t result);

ZELKA_EXTERN_C_BEGIN

/* The elements of a vector a callback hands out: an array of count entries
 * pointing into the vector (valid while the callback runs), freed with the
 * matching Free...ArrayNative; null and count 0 for an empty vector. */
ZELKA_EXPORT const ZelkaContact** ZelkaUserOnGetCurrentRosterCompleteGetrosterArrayNative(
    const ZELKA_VECTOR(ZelkaContact) * roster, JexSizeT* count);
ZELKA_EXPORT void ZelkaUserOnGetCurrentRosterCompleteFreerosterArrayNative(
    const ZelkaContact** array, int32_t count);
ZELKA_EXPORT const ZelkaUserTokenInfo** ZelkaUserOnTokenReceivedGettokensArrayNative(
    const ZELKA_VECTOR(ZelkaUserTokenInfo) * tokens, JexSizeT* count);
ZELKA_EXPORT void ZelkaUserOnTokenReceivedFreetokensArrayNative(const ZelkaUserTokenInfo** array,
                                                               int32_t count);
ZELKA_EXPORT const ZelkaUserAuthenticationInfo** ZelkaUserOnAuthTypesGetauthTypesArrayNative(
    const ZELKA_VECTOR(ZelkaUserAuthenticationInfo) * authTypes, JexSizeT* count);
ZELKA_EXPORT void ZelkaUserOnAuthTypesFreeauthTypesArrayNative(
    const ZelkaUserAuthenticationInfo** array, int32_t count);

ZELKA_EXPORT const ZelkaRoomInfo** ZelkaUserOnRoomSearchResultsGetroomInfoArrayNative(
    const ZELKA_VECTOR(ZelkaRoomInfo) * roomInfo, JexSizeT* count);
ZELKA_EXPORT void ZelkaUserOnRoomSearchResultsFreeroomInfoArrayNative(const ZelkaRoomInfo** array,
                                                                      int32_t count);
ZELKA_EXPORT const ZelkaRoomInfo** ZelkaUserOnFavoriteRoomResultsGetroomInfoArrayNative(
    const ZELKA_VECTOR(ZelkaRoomInfo) * roomInfo, JexSizeT* count);
ZELKA_EXPORT void ZelkaUserOnFavoriteRoomResultsFreeroomInfoArrayNative(
    const ZelkaRoomInfo** array, int32_t count);
ZELKA_EXPORT const ZelkaRoomInfo** ZelkaUserOnRecentRoomResultsGetroomInfoArrayNative(
    const ZELKA_VECTOR(ZelkaRoomInfo) * roomInfo, JexSizeT* count);
ZELKA_EXPORT void ZelkaUserOnRecentRoomResultsFreeroomInfoArrayNative(const ZelkaRoomInfo** array,
                                                                      int32_t count);
ZELKA_EXPORT const ZelkaContactInfo** ZelkaUserOnUserSearchResultsGetcontactsArrayNative(
    const ZELKA_VECTOR(ZelkaContactInfo) * contacts, JexSizeT* count);
ZELKA_EXPORT void ZelkaUserOnUserSearchResultsFreecontactsArrayNative(
    const ZelkaContactInfo** array, int32_t count);
ZELKA_EXPORT const char** ZelkaUserOnGetRecordingServiceProfilesGetprofilesArrayNative(
    const ZELKA_VECTOR(JexString) * profiles, JexSizeT* count);
ZELKA_EXPORT void ZelkaUserOnGetRecordingServiceProfilesFreeprofilesArrayNative(
    const char** array, int32_t count);
ZELKA_EXPORT const char** ZelkaUserOnGetRecordingServiceProfilesGetprefixesArrayNative(
    const ZELKA_VECTOR(JexString) * prefixes, JexSizeT* count);
ZELKA_EXPORT void ZelkaUserOnGetRecordingServiceProfilesFreeprefixesArrayNative(
    const char** array, int32_t count);

ZELKA_EXTERN_C_END

#endif
