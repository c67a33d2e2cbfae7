// The user's result codes: mappings, names and analytics actions.
#include "jex/zelkaclient/user/zelkausercodes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ZelkaUserCodesTest, LoginResultsMapWithTheirGaps) {
  struct Case {
    int32_t framework;
    int32_t delivered;
    const char* action;
  };
  const Case cases[] = {
      {0, 0, "LoginSuccess"},
      {1, 1, "LoginFailedConnect"},
      {2, 2, "LoginFailedConnect"},
      {3, 3, "LoginFailedConnect"},
      {4, 4, "LoginFailedResponseTimeout"},
      {5, 5, "LoginFailedMiscError"},
      {6, 6, "LoginFailedAuthentication"},
      {7, 7, "LoginFailedAuthentication"},
      {8, 8, "LoginFailedMiscError"},
      {9, 10, "LoginFailedMiscError"},
      {10, 9, "LoginFailedMiscError"},
      {11, 10, "LoginFailedMiscError"},
      {12, 11, "LoginFailedWebProxyAuthRequired"},
      {13, 12, "LoginFailedConnect"},
      {14, 13, "LoginFailedConnect"},
      {15, 14, "LoginFailedConnect"},
      {16, 15, "LoginFailedConnect"},
      {17, 16, "LoginFailedConnect"},
      {18, 17, "LoginFailedUnsupportedTenantVersion"},
      {19, 18, "LoginFailedConnect"},
      {20, 10, "LoginFailedMiscError"},
      {-1, 10, "LoginFailedMiscError"},
      {INT32_MAX, 10, "LoginFailedMiscError"},
  };
  for (const Case& c : cases) {
    ZelkaUserLoginResult r = ZelkaUserLoginResultFromFramework(c.framework);
    EXPECT_EQ((int32_t)r, c.delivered) << c.framework;
    EXPECT_STREQ(ZelkaUserLoginResultGetAnalyticsAction(r), c.action) << c.framework;
  }
}

TEST(ZelkaUserCodesTest, LoginResultNames) {
  EXPECT_STREQ(ZelkaUserLoginResultGetName(0), "ZELKA_USERLOGINRESULT_OK");
  EXPECT_STREQ(ZelkaUserLoginResultGetName(15), "ZELKA_USERLOGINRESULT_TlsFailed");
  EXPECT_STREQ(ZelkaUserLoginResultGetName(18), "ZELKA_USERLOGINRESULT_NoValidNetworkInterface");
  EXPECT_STREQ(ZelkaUserLoginResultGetName(19), "ZELKA_USERLOGINRESULT_MiscError");
  EXPECT_STREQ(ZelkaUserLoginResultGetName(-3), "ZELKA_USERLOGINRESULT_MiscError");
}

TEST(ZelkaUserCodesTest, LoginTypesAndTokenTypes) {
  const char* names[] = {"Guest",    "Password", "RefreshToken", "AccessToken",
                         "ProvisionToken", "Facebook", "GuestWithRoomKey", "SAML",
                         "CAC",      "ExtData",  "JWTToken"};
  for (int32_t i = 0; i < 11; ++i) EXPECT_STREQ(ZelkaUserLoginTypeGetName(i), names[i]);
  EXPECT_STREQ(ZelkaUserLoginTypeGetName(11), "Unknown");
  EXPECT_STREQ(ZelkaUserLoginTypeGetName(-1), "Unknown");
  EXPECT_EQ(ZelkaUserTokenTypeFromLoginType(ZELKA_USERLOGINTYPE_RefreshToken), 0);
  EXPECT_EQ(ZelkaUserTokenTypeFromLoginType(ZELKA_USERLOGINTYPE_AccessToken), 1);
  EXPECT_EQ(ZelkaUserTokenTypeFromLoginType(ZELKA_USERLOGINTYPE_JWTToken), 2);
  EXPECT_EQ(ZelkaUserTokenTypeFromLoginType(ZELKA_USERLOGINTYPE_ProvisionToken), 3);
  EXPECT_EQ(ZelkaUserTokenTypeFromLoginType(99), 3);
}

TEST(ZelkaUserCodesTest, LogoutReasonsWithoutARowAreMiscError) {
  const char* name = nullptr;
  EXPECT_EQ(ZelkaUserLogoutReasonFromFramework(0, &name), ZELKA_USERLOGOUTREASON_LoggedOut);
  EXPECT_STREQ(name, "ZELKA_USERLOGOUTREASON_LoggedOut");
  EXPECT_EQ(ZelkaUserLogoutReasonFromFramework(6, &name), ZELKA_USERLOGOUTREASON_LoggedInElsewhere);
  EXPECT_STREQ(name, "ZELKA_USERLOGOUTREASON_LoggedInElsewhere");
  EXPECT_EQ(ZelkaUserLogoutReasonFromFramework(19, &name),
            ZELKA_USERLOGOUTREASON_EpClientStartFailure);
  EXPECT_STREQ(name, "ZELKA_USERLOGOUTREASON_EpClientStartFailure");
  for (int32_t code : {8, 20, 21, -1}) {
    EXPECT_EQ(ZelkaUserLogoutReasonFromFramework(code, &name), ZELKA_USERLOGOUTREASON_MiscError)
        << code;
    EXPECT_STREQ(name, "DEFAULT") << code;
  }
  // Every named value maps to itself, under its own name.
  for (int32_t code = 0; code <= 19; ++code) {
    if (code == 8) continue;
    EXPECT_EQ((int32_t)ZelkaUserLogoutReasonFromFramework(code, nullptr), code);
  }
}

TEST(ZelkaUserCodesTest, AuthenticationTypesResultsAndTypes) {
  const int32_t delivered[] = {0, 1, 2, 3, 4, 9, 7, 6, 5, 10, 11};
  const char* name = nullptr;
  for (int32_t code = 0; code <= 10; ++code)
    EXPECT_EQ(ZelkaUserGetAuthTypesResultFromFramework(code, nullptr), delivered[code]) << code;
  EXPECT_EQ(ZelkaUserGetAuthTypesResultFromFramework(6, &name),
            ZELKA_USERGETAUTHTYPESRESULT_WebProxyAuthenticationFailed);
  EXPECT_STREQ(name, "ZELKA_USERGETAUTHTYPESRESULT_WebProxyAuthenticationFailed");
  EXPECT_EQ(ZelkaUserGetAuthTypesResultFromFramework(8, &name), ZELKA_USERGETAUTHTYPESRESULT_TlsFailed);
  EXPECT_STREQ(name, "ZELKA_USERGETAUTHTYPESRESULT_TlsFailed");
  EXPECT_EQ(ZelkaUserGetAuthTypesResultFromFramework(11, &name), 8);
  EXPECT_STREQ(name, "DEFAULT");
  const int32_t types[] = {0, 1, 3, 2, 4, 5, 6, 7, 8, 1, 1};
  for (int32_t t = 0; t <= 10; ++t) EXPECT_EQ(ZelkaUserAuthTypeFromFramework(t), types[t]) << t;
  EXPECT_EQ(ZelkaUserAuthTypeFromFramework(-5), 1);
}

TEST(ZelkaUserCodesTest, RefreshResults) {
  for (int32_t code = 0; code <= 3; ++code) EXPECT_EQ(ZelkaUserRefreshResultFromFramework(code), code);
  for (int32_t code : {4, 5, 6, 100, -1}) EXPECT_EQ(ZelkaUserRefreshResultFromFramework(code), 6);
}

TEST(ZelkaUserCodesTest, ConnectionStatusesWithoutARowAreFive) {
  struct Case {
    int32_t status;
    int32_t reason;
    const char* name;
  };
  const Case cases[] = {
      {0, 0, "ZELKA_USERCONNECTIONSTATUSCHANGEDREASON_OK"},
      {1, 5, "DEFAULT"},
      {2, 2, "ZELKA_USERCONNECTIONSTATUSCHANGEDREASON_NoCommunicationWithServer"},
      {3, 3, "ZELKA_USERCONNECTIONSTATUSCHANGEDREASON_NoValidNetworkInterfaces"},
      {4, 4, "ZELKA_USERCONNECTIONSTATUSCHANGEDREASON_NetworkInterfaceChanged"},
      {5, 5, "DEFAULT"},
      {6, 6, "ZELKA_USERCONNECTIONSTATUSCHANGEDREASON_ConnectionError"},
      {7, 5, "DEFAULT"},
      {-1, 5, "DEFAULT"},
  };
  for (const Case& c : cases) {
    const char* name = nullptr;
    EXPECT_EQ((int32_t)ZelkaUserConnectionStatusFromFramework(c.status, &name), c.reason);
    EXPECT_STREQ(name, c.name) << c.status;
  }
}

TEST(ZelkaUserCodesTest, ContactResults) {
  const char* name = nullptr;
  for (int32_t code = 0; code <= 4; ++code)
    EXPECT_EQ((int32_t)ZelkaUserGetContactResultFromFramework(code, nullptr), code);
  EXPECT_EQ(ZelkaUserGetContactResultFromFramework(2, &name), ZELKA_USERGETCONTACTRESULT_Unauthorized);
  EXPECT_STREQ(name, "ZELKA_USERGETCONTACTRESULT_Unauthorized");
  EXPECT_EQ(ZelkaUserGetContactResultFromFramework(9, &name), ZELKA_USERGETCONTACTRESULT_OK);
  EXPECT_STREQ(name, "ZELKA_USERGETCONTACTRESULT_OK");
}

}  // namespace
