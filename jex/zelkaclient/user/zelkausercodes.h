// The user's result codes: how the framework user's codes map to the values
// the application receives, their log names and the analytics actions of a
// login. Pure tables; no state.
#ifndef JEX_ZELKACLIENT_USER_ZELKAUSERCODES_H
#define JEX_ZELKACLIENT_USER_ZELKAUSERCODES_H

#include "zelkaapi_gen.h"

// Login: framework codes 0..8 keep their value, 10 gives 9, 12..19 give
// 11..18, every other code (9, 11, negative, above 19) MiscError.
ZelkaUserLoginResult ZelkaUserLoginResultFromFramework(int32_t code);
// "ZELKA_USERLOGINRESULT_<name>"; a value outside the enumeration is named
// as MiscError.
const char* ZelkaUserLoginResultGetName(int32_t result);
// The analytics action reported for a completed login ("LoginSuccess",
// "LoginFailedConnect", ...).
const char* ZelkaUserLoginResultGetAnalyticsAction(ZelkaUserLoginResult result);

// Login credential types: 0 Guest .. 10 JWTToken.
enum ZelkaUserLoginType : int32_t {
  ZELKA_USERLOGINTYPE_Guest = 0,
  ZELKA_USERLOGINTYPE_Password = 1,
  ZELKA_USERLOGINTYPE_RefreshToken = 2,
  ZELKA_USERLOGINTYPE_AccessToken = 3,
  ZELKA_USERLOGINTYPE_ProvisionToken = 4,
  ZELKA_USERLOGINTYPE_Facebook = 5,
  ZELKA_USERLOGINTYPE_GuestWithRoomKey = 6,
  ZELKA_USERLOGINTYPE_SAML = 7,
  ZELKA_USERLOGINTYPE_CAC = 8,
  ZELKA_USERLOGINTYPE_ExtData = 9,
  ZELKA_USERLOGINTYPE_JWTToken = 10,
};
// "Guest", "Password", ...; "Unknown" for any other value.
const char* ZelkaUserLoginTypeGetName(int32_t type);
// The token type a received credential is handed out with: refresh 0,
// access 1, JWT 2, any other kind 3.
int32_t ZelkaUserTokenTypeFromLoginType(int32_t type);

// Logout: codes with a name keep their value; 8 and codes outside 0..19
// give MiscError (5). *logName (may be null): the name, or "DEFAULT" for a
// code without one.
ZelkaUserLogoutReason ZelkaUserLogoutReasonFromFramework(int32_t code, const char** logName);

// Authentication-types query: the framework's codes 0..10 to the delivered
// values (TlsFailed and WebProxyAuthenticationFailed trade places with
// their neighbours); any other code gives 8, logged "DEFAULT".
int32_t ZelkaUserGetAuthTypesResultFromFramework(int32_t code, const char** logName);
// Authentication type: 0 stays, 2 and 3 trade places, 4..8 stay, every
// other value (1 included) gives 1.
int32_t ZelkaUserAuthTypeFromFramework(int32_t type);
// Token refresh: 0..3 stay, every other code gives 6.
int32_t ZelkaUserRefreshResultFromFramework(int32_t code);

// Connection status: 0, 2, 3, 4 and 6 stay, every other status gives 5,
// logged "DEFAULT".
ZelkaUserConnectionStatusChangedReason ZelkaUserConnectionStatusFromFramework(
    int32_t status, const char** logName);

// Contact lookup: 0..4 stay, every other code gives OK (0).
ZelkaUserGetContactResult ZelkaUserGetContactResultFromFramework(int32_t code,
                                                                 const char** logName);

#endif
