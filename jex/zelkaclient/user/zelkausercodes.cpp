// The user's result codes and their names.
#include "jex/zelkaclient/user/zelkausercodes.h"

namespace {

// Translates integer codes from the framework into the values handed to the application, using
// tables indexed by code and a few range tests. The FromFramework functions test the code first
// and fall back to a fixed value, so an unexpected code never becomes a table index. Those that
// take logName also hand back a text through SetCodeLogName, and the same lookup decides both
// value and name. A login takes two steps: its code is mapped first, and the result then selects
// the name or the analytics action. The names are string literals, so callers never free them.
const char* const kLoginResultNames[] = {
    "ZELKA_USERLOGINRESULT_OK",
    "ZELKA_USERLOGINRESULT_ConnectionFailed",
    "ZELKA_USERLOGINRESULT_ConnectionLost",
    "ZELKA_USERLOGINRESULT_ConnectionTimeout",
    "ZELKA_USERLOGINRESULT_NoResponse",
    "ZELKA_USERLOGINRESULT_Terminated",
    "ZELKA_USERLOGINRESULT_InvalidUser",
    "ZELKA_USERLOGINRESULT_InvalidPassword",
    "ZELKA_USERLOGINRESULT_MiscAuthError",
    "ZELKA_USERLOGINRESULT_Cancelled",
    "ZELKA_USERLOGINRESULT_MiscError",
    "ZELKA_USERLOGINRESULT_WebProxyAuthenticationRequired",
    "ZELKA_USERLOGINRESULT_ServiceUnavailable",
    "ZELKA_USERLOGINRESULT_RoomIsFull",
    "ZELKA_USERLOGINRESULT_RoomIsDisabled",
    "ZELKA_USERLOGINRESULT_TlsFailed",
    "ZELKA_USERLOGINRESULT_CertificateVerificationFailed",
    "ZELKA_USERLOGINRESULT_UnsupportedTenantVersion",
    "ZELKA_USERLOGINRESULT_NoValidNetworkInterface",
};
// Counted from the table, so a name added there widens the accepted range by itself; with 19 names
// the valid results are 0 to 18.
constexpr int32_t kLoginResults = sizeof kLoginResultNames / sizeof kLoginResultNames[0];

// Indexed by ZelkaUserLoginType, so the order must follow that enumeration: entry 2 is
// RefreshToken, entry 10 JWTToken.
const char* const kLoginTypeNames[] = {"Guest",    "Password",         "RefreshToken",
                                       "AccessToken", "ProvisionToken", "Facebook",
                                       "GuestWithRoomKey", "SAML",     "CAC",
                                       "ExtData",  "JWTToken"};

// Logout reasons by value; value 8 has no name.
const char* const kLogoutNames[] = {
    "ZELKA_USERLOGOUTREASON_LoggedOut",
    "ZELKA_USERLOGOUTREASON_ConnectionLost",
    "ZELKA_USERLOGOUTREASON_ConnectionTimeout",
    "ZELKA_USERLOGOUTREASON_NoResponse",
    "ZELKA_USERLOGOUTREASON_Terminated",
    "ZELKA_USERLOGOUTREASON_MiscError",
    "ZELKA_USERLOGOUTREASON_LoggedInElsewhere",
    "ZELKA_USERLOGOUTREASON_NetworkInterfaceChanged",
    nullptr,
    "ZELKA_USERLOGOUTREASON_EpClientBadConnection",
    "ZELKA_USERLOGOUTREASON_EpClientBadVersion",
    "ZELKA_USERLOGOUTREASON_EpClientBadSessionId",
    "ZELKA_USERLOGOUTREASON_EpClientBadComms",
    "ZELKA_USERLOGOUTREASON_EpClientRebootRequested",
    "ZELKA_USERLOGOUTREASON_EpClientShutdownRequested",
    "ZELKA_USERLOGOUTREASON_EpClientRestartRequested",
    "ZELKA_USERLOGOUTREASON_EpClientInternalError",
    "ZELKA_USERLOGOUTREASON_EndpointNotBound",
    "ZELKA_USERLOGOUTREASON_InvalidAuth",
    "ZELKA_USERLOGOUTREASON_EpClientStartFailure",
};
// Counts the null entry too, which makes 20: being below this bound does not prove that a code has
// a name, so the lookup tests for null as well.
constexpr int32_t kLogoutCodes = sizeof kLogoutNames / sizeof kLogoutNames[0];

// Authentication-types results: delivered value and name per framework code.
struct AuthResult {
  // Differs from the row's position from row 5 on: row 5 delivers 9, row 8 delivers 5.
  int32_t value;
  const char* name;
};
// The row's position is the framework code, so the rows must not be sorted by value. No row
// delivers 8, which leaves that value to codes outside the table.
const AuthResult kAuthResults[] = {
    {0, "ZELKA_USERGETAUTHTYPESRESULT_OK"},
    {1, "ZELKA_USERGETAUTHTYPESRESULT_ConnectionFailed"},
    {2, "ZELKA_USERGETAUTHTYPESRESULT_ConnectionLost"},
    {3, "ZELKA_USERGETAUTHTYPESRESULT_ConnectionTimeout"},
    {4, "ZELKA_USERGETAUTHTYPESRESULT_NoResponse"},
    {9, "ZELKA_USERGETAUTHTYPESRESULT_MiscRemoteError"},
    {7, "ZELKA_USERGETAUTHTYPESRESULT_WebProxyAuthenticationFailed"},
    {6, "ZELKA_USERGETAUTHTYPESRESULT_ServiceUnavailable"},
    {5, "ZELKA_USERGETAUTHTYPESRESULT_TlsFailed"},
    {10, "ZELKA_USERGETAUTHTYPESRESULT_UnSupportedTenantVersion"},
    {11, "ZELKA_USERGETAUTHTYPESRESULT_NoValidNetworkInterface"},
};

// The nulls at 1 and 5 hold the places of statuses without a name; removing them would shift the
// later names, and 6 would no longer find ConnectionError.
const char* const kConnectionNames[] = {
    "ZELKA_USERCONNECTIONSTATUSCHANGEDREASON_OK",
    nullptr,
    "ZELKA_USERCONNECTIONSTATUSCHANGEDREASON_NoCommunicationWithServer",
    "ZELKA_USERCONNECTIONSTATUSCHANGEDREASON_NoValidNetworkInterfaces",
    "ZELKA_USERCONNECTIONSTATUSCHANGEDREASON_NetworkInterfaceChanged",
    nullptr,
    "ZELKA_USERCONNECTIONSTATUSCHANGEDREASON_ConnectionError",
};

const char* const kContactNames[] = {
    "ZELKA_USERGETCONTACTRESULT_OK",
    "ZELKA_USERGETCONTACTRESULT_NoResponse",
    "ZELKA_USERGETCONTACTRESULT_Unauthorized",
    "ZELKA_USERGETCONTACTRESULT_MiscLocalError",
    "ZELKA_USERGETCONTACTRESULT_MiscRemoteError",
};

// Lets a caller that wants no log name pass null.
void SetCodeLogName(const char** logName, const char* name) {
  if (logName != nullptr) *logName = name;
}

}  // namespace

ZelkaUserLoginResult ZelkaUserLoginResultFromFramework(int32_t code) {
  if (code >= 0 && code <= 8) return static_cast<ZelkaUserLoginResult>(code);
  // Code 9 must not pass through unchanged: 9 is the value of Cancelled, which belongs to
  // framework code 10.
  if (code == 10) return ZELKA_USERLOGINRESULT_Cancelled;
  // From here on the result lies one below the code: 12 gives 11, WebProxyAuthenticationRequired,
  // and 19 gives 18, NoValidNetworkInterface.
  if (code >= 12 && code <= 19) return static_cast<ZelkaUserLoginResult>(code - 1);
  return ZELKA_USERLOGINRESULT_MiscError;
}

const char* ZelkaUserLoginResultGetName(int32_t result) {
  // The value may lie outside the enumeration: -1 or 19 gets the name of MiscError instead of
  // reading past the table.
  if (result < 0 || result >= kLoginResults) return kLoginResultNames[ZELKA_USERLOGINRESULT_MiscError];
  return kLoginResultNames[result];
}

const char* ZelkaUserLoginResultGetAnalyticsAction(ZelkaUserLoginResult result) {
  switch (result) {
    case ZELKA_USERLOGINRESULT_OK:
      return "LoginSuccess";
    case ZELKA_USERLOGINRESULT_ConnectionFailed:
    case ZELKA_USERLOGINRESULT_ConnectionLost:
    case ZELKA_USERLOGINRESULT_ConnectionTimeout:
    case ZELKA_USERLOGINRESULT_ServiceUnavailable:
    case ZELKA_USERLOGINRESULT_RoomIsFull:
    case ZELKA_USERLOGINRESULT_RoomIsDisabled:
    case ZELKA_USERLOGINRESULT_TlsFailed:
    case ZELKA_USERLOGINRESULT_CertificateVerificationFailed:
    case ZELKA_USERLOGINRESULT_NoValidNetworkInterface:
      return "LoginFailedConnect";
    case ZELKA_USERLOGINRESULT_NoResponse:
      return "LoginFailedResponseTimeout";
    case ZELKA_USERLOGINRESULT_InvalidUser:
    case ZELKA_USERLOGINRESULT_InvalidPassword:
      return "LoginFailedAuthentication";
    case ZELKA_USERLOGINRESULT_WebProxyAuthenticationRequired:
      return "LoginFailedWebProxyAuthRequired";
    case ZELKA_USERLOGINRESULT_UnsupportedTenantVersion:
      return "LoginFailedUnsupportedTenantVersion";
    // Terminated, MiscAuthError, Cancelled and MiscError end here, so a cancelled login is
    // reported as a failure, and MiscAuthError does not count as LoginFailedAuthentication.
    default:
      return "LoginFailedMiscError";
  }
}

const char* ZelkaUserLoginTypeGetName(int32_t type) {
  // The bound is the last enumerator, not the table's size: a new login type needs a new name and
  // a new bound, or it stays "Unknown".
  if (type < 0 || type > ZELKA_USERLOGINTYPE_JWTToken) return "Unknown";
  return kLoginTypeNames[type];
}

int32_t ZelkaUserTokenTypeFromLoginType(int32_t type) {
  switch (type) {
    case ZELKA_USERLOGINTYPE_RefreshToken:
      return 0;
    case ZELKA_USERLOGINTYPE_AccessToken:
      return 1;
    case ZELKA_USERLOGINTYPE_JWTToken:
      return 2;
    // ProvisionToken lands here despite its name, together with values outside the enumeration.
    default:
      return 3;
  }
}

ZelkaUserLogoutReason ZelkaUserLogoutReasonFromFramework(int32_t code, const char** logName) {
  // The null test may read the table only once the range is known to hold. Code 8 passes the range
  // and fails on its null entry.
  if (code >= 0 && code < kLogoutCodes && kLogoutNames[code] != nullptr) {
    SetCodeLogName(logName, kLogoutNames[code]);
    return static_cast<ZelkaUserLogoutReason>(code);
  }
  SetCodeLogName(logName, "DEFAULT");
  return ZELKA_USERLOGOUTREASON_MiscError;
}

int32_t ZelkaUserGetAuthTypesResultFromFramework(int32_t code, const char** logName) {
  constexpr int32_t n = sizeof kAuthResults / sizeof kAuthResults[0];
  if (code >= 0 && code < n) {
    SetCodeLogName(logName, kAuthResults[code].name);
    // Value and name come from the same row: code 8 is delivered as 5 and logged as TlsFailed.
    return kAuthResults[code].value;
  }
  SetCodeLogName(logName, "DEFAULT");
  return 8;
}

int32_t ZelkaUserAuthTypeFromFramework(int32_t type) {
  if (type == 0) return 0;
  if (type == 2) return 3;
  if (type == 3) return 2;
  if (type >= 4 && type <= 8) return type;
  // After this, 1 itself, -1 and 9 can no longer be told apart.
  return 1;
}

int32_t ZelkaUserRefreshResultFromFramework(int32_t code) {
  return code >= 0 && code <= 3 ? code : 6;
}

ZelkaUserConnectionStatusChangedReason ZelkaUserConnectionStatusFromFramework(
    int32_t status, const char** logName) {
  constexpr int32_t n = sizeof kConnectionNames / sizeof kConnectionNames[0];
  if (status >= 0 && status < n && kConnectionNames[status] != nullptr) {
    SetCodeLogName(logName, kConnectionNames[status]);
    return static_cast<ZelkaUserConnectionStatusChangedReason>(status);
  }
  // Reached by 1 and 5 through their null entries, and by statuses below 0 or above 6.
  SetCodeLogName(logName, "DEFAULT");
  return ZELKA_USERCONNECTIONSTATUSCHANGEDREASON_MiscError;
}

ZelkaUserGetContactResult ZelkaUserGetContactResultFromFramework(int32_t code,
                                                                 const char** logName) {
  // The bound 4 is the last index of kContactNames; the two must change together, since r indexes
  // that table without a further test.
  ZelkaUserGetContactResult r =
      code >= 0 && code <= 4 ? static_cast<ZelkaUserGetContactResult>(code)
                             : ZELKA_USERGETCONTACTRESULT_OK;
  SetCodeLogName(logName, kContactNames[r]);
  return r;
}
