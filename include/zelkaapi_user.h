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
 * Each login reports its completion once. */
#ifndef ZELKA_ZELKAAPI_USER_H
#define ZELKA_ZELKAAPI_USER_H

#include "zelkaexport.h"
#include "zelkaapi_gen.h"

#ifndef __cplusplus
/* The vectors the callbacks hand out, declared at file scope. */
ZELKA_VECTOR(ZelkaUserTokenInfo);
ZELKA_VECTOR(ZelkaUserAuthenticationInfo);
ZELKA_VECTOR(ZelkaContact);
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

ZELKA_EXTERN_C_END

#endif
