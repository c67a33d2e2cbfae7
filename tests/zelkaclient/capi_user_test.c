/* A plain C99 application of the user's value records: reads every default
 * of a new record, replaces and reads the arrays, copies deeply and frees
 * everything. Run under AddressSanitizer: any leak, double free or overread
 * fails it. */
#include <stdio.h>
#include <string.h>

#include "ZelkaClient.h"

static int failures;

#define CHECK(condition)                                                            \
  do {                                                                              \
    if (!(condition)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                                   \
    }                                                                               \
  } while (0)

#define EMPTY(text) CHECK(strcmp((text), "") == 0)

static void TestTenantCapabilitiesDefaults(void) {
  ZelkaTenantCapabilities* c = ZelkaTenantCapabilitiesConstructDefaultNative();
  JexSizeT count = 99;
  CHECK(c != NULL);
  CHECK(!ZelkaTenantCapabilitiesGetisScheduledRoomEnabledNative(c));
  CHECK(!ZelkaTenantCapabilitiesGetisGuestEnabledNative(c));
  CHECK(!ZelkaTenantCapabilitiesGetisRoomModerationEnabledNative(c));
  CHECK(!ZelkaTenantCapabilitiesGetisClientSideRoomModerationEnabledNative(c));
  CHECK(!ZelkaTenantCapabilitiesGetisLoginBannerEnabledNative(c));
  CHECK(!ZelkaTenantCapabilitiesGetisWelcomeBannerEnabledNative(c));
  CHECK(!ZelkaTenantCapabilitiesGetisPublicChatEnabledNative(c));
  CHECK(!ZelkaTenantCapabilitiesGetisPrivateChatEnabledNative(c));
  CHECK(!ZelkaTenantCapabilitiesGetisCreatePublicRoomEnabledNative(c));
  CHECK(ZelkaTenantCapabilitiesGetminimumRoomPinLengthNative(c) == 0);
  CHECK(ZelkaTenantCapabilitiesGetmaximumRoomPinLengthNative(c) == 0);
  EMPTY(ZelkaTenantCapabilitiesGetloginBannerDataNative(c));
  EMPTY(ZelkaTenantCapabilitiesGetwelcomeBannerDataNative(c));
  CHECK(ZelkaTenantCapabilitiesGetLoginAttemptInfoArrayNative(
            ZelkaTenantCapabilitiesGetLoginAttemptInfoNative(c), &count) == NULL);
  CHECK(count == 0);
  EMPTY(ZelkaTenantCapabilitiesGetchangePasswordUrlNative(c));
  CHECK(!ZelkaTenantCapabilitiesGetisTestCallEnabledNative(c));
  CHECK(!ZelkaTenantCapabilitiesGetisPersonalRoomEnabledNative(c));
  count = 99;
  CHECK(ZelkaTenantCapabilitiesGetendpointBehaviorArrayNative(
            ZelkaTenantCapabilitiesGetendpointBehaviorNative(c), &count) == NULL);
  CHECK(count == 0);
  CHECK(!ZelkaTenantCapabilitiesGetisOpusAudioEnabledNative(c));
  CHECK(!ZelkaTenantCapabilitiesGetisSdk220EnabledNative(c));
  CHECK(!ZelkaTenantCapabilitiesGetisTytoCareEnabledNative(c));
  CHECK(!ZelkaTenantCapabilitiesGetisWSGMicroserviceEnabledNative(c));
  EMPTY(ZelkaTenantCapabilitiesGetWSGMicroserviceAddressNative(c));
  CHECK(!ZelkaTenantCapabilitiesGetisVP9EnabledNative(c));
  CHECK(ZelkaTenantCapabilitiesGetmaxSendBandWidthNative(c) == 4294967295u);
  CHECK(ZelkaTenantCapabilitiesGetmaxReceiveBandWidthNative(c) == 4294967295u);
  CHECK(!ZelkaTenantCapabilitiesGetisCcEnabledNative(c));
  CHECK(!ZelkaTenantCapabilitiesGetbrEnabledNative(c));
  ZelkaTenantCapabilitiesDestructNative(c);
}

static ZelkaUserLoginInfo* Attempt(const char* result, const char* ip, const char* time) {
  ZelkaUserLoginInfo* i = ZelkaUserLoginInfoConstructDefaultNative();
  ZelkaUserLoginInfoSetresultNative(i, result);
  ZelkaUserLoginInfoSetsourceIpNative(i, ip);
  ZelkaUserLoginInfoSettimestampNative(i, time);
  return i;
}

static void TestTenantCapabilitiesArrays(void) {
  ZelkaTenantCapabilities* c = ZelkaTenantCapabilitiesConstructDefaultNative();
  ZelkaTenantCapabilities* copy;
  ZelkaUserLoginInfo* a = Attempt("ok", "10.0.0.1", "t1");
  ZelkaUserLoginInfo* b = Attempt("bad", "10.0.0.2", "t2");
  const ZelkaUserLoginInfo* first[3];
  const ZelkaUserLoginInfo* second[2];
  const ZelkaUserLoginInfo** read;
  ZelkaProperty* p = ZelkaPropertyConstructDefaultNative();
  const ZelkaProperty* behavior[1];
  const ZelkaProperty** pairs;
  JexSizeT count = 0;
  first[0] = a;
  first[1] = a;
  first[2] = a;
  second[0] = b;
  second[1] = a;
  ZelkaTenantCapabilitiesSetLoginAttemptInfoNative(c, first, 3);
  /* A second set replaces the first, in order; the given records stay ours. */
  ZelkaTenantCapabilitiesSetLoginAttemptInfoNative(c, second, 2);
  ZelkaUserLoginInfoSetresultNative(b, "changed after the set");
  ZelkaPropertySetnameNative(p, "autoJoin");
  ZelkaPropertySetvalueNative(p, "true");
  behavior[0] = p;
  ZelkaTenantCapabilitiesSetendpointBehaviorNative(c, behavior, 1);
  copy = ZelkaTenantCapabilitiesConstructCopyNative(c);
  ZelkaTenantCapabilitiesDestructNative(c);
  read = ZelkaTenantCapabilitiesGetLoginAttemptInfoArrayNative(
      ZelkaTenantCapabilitiesGetLoginAttemptInfoNative(copy), &count);
  CHECK(count == 2);
  if (count == 2) {
    CHECK(strcmp(ZelkaUserLoginInfoGetresultNative(read[0]), "bad") == 0);
    CHECK(strcmp(ZelkaUserLoginInfoGetsourceIpNative(read[0]), "10.0.0.2") == 0);
    CHECK(strcmp(ZelkaUserLoginInfoGettimestampNative(read[1]), "t1") == 0);
  }
  ZelkaTenantCapabilitiesFreeLoginAttemptInfoArrayNative(read, (int32_t)count);
  pairs = ZelkaTenantCapabilitiesGetendpointBehaviorArrayNative(
      ZelkaTenantCapabilitiesGetendpointBehaviorNative(copy), &count);
  CHECK(count == 1);
  if (count == 1) {
    CHECK(strcmp(ZelkaPropertyGetnameNative(pairs[0]), "autoJoin") == 0);
    CHECK(strcmp(ZelkaPropertyGetvalueNative(pairs[0]), "true") == 0);
  }
  ZelkaTenantCapabilitiesFreeendpointBehaviorArrayNative(pairs, (int32_t)count);
  ZelkaTenantCapabilitiesDestructNative(copy);
  ZelkaPropertyDestructNative(p);
  ZelkaUserLoginInfoDestructNative(a);
  ZelkaUserLoginInfoDestructNative(b);
}

static void TestTokenAndAuthenticationInfo(void) {
  ZelkaUserLoginInfo* l = ZelkaUserLoginInfoConstructDefaultNative();
  ZelkaUserTokenInfo* t = ZelkaUserTokenInfoConstructDefaultNative();
  ZelkaUserTokenInfo* tc;
  ZelkaUserAuthenticationInfo* a = ZelkaUserAuthenticationInfoConstructDefaultNative();
  ZelkaUserAuthenticationInfo* ac;
  ZelkaProperty* p = ZelkaPropertyConstructDefaultNative();
  EMPTY(ZelkaUserLoginInfoGetresultNative(l));
  EMPTY(ZelkaUserLoginInfoGetsourceIpNative(l));
  EMPTY(ZelkaUserLoginInfoGettimestampNative(l));
  ZelkaUserLoginInfoDestructNative(l);
  EMPTY(ZelkaUserTokenInfoGettokenNative(t));
  CHECK(ZelkaUserTokenInfoGettokenTypeNative(t) == 3);
  ZelkaUserTokenInfoSettokenNative(t, "token text");
  ZelkaUserTokenInfoSettokenTypeNative(t, 1);
  tc = ZelkaUserTokenInfoConstructCopyNative(t);
  ZelkaUserTokenInfoDestructNative(t);
  CHECK(strcmp(ZelkaUserTokenInfoGettokenNative(tc), "token text") == 0);
  CHECK(ZelkaUserTokenInfoGettokenTypeNative(tc) == 1);
  ZelkaUserTokenInfoDestructNative(tc);
  CHECK(ZelkaUserAuthenticationInfoGetauthTypeNative(a) == 0);
  EMPTY(ZelkaPropertyGetnameNative(ZelkaUserAuthenticationInfoGetpropertyNative(a)));
  EMPTY(ZelkaPropertyGetvalueNative(ZelkaUserAuthenticationInfoGetpropertyNative(a)));
  ZelkaPropertySetnameNative(p, "url");
  ZelkaPropertySetvalueNative(p, "https://idp.example.test/");
  ZelkaUserAuthenticationInfoSetpropertyNative(a, p);
  ZelkaUserAuthenticationInfoSetauthTypeNative(a, 3);
  ZelkaPropertyDestructNative(p);
  ac = ZelkaUserAuthenticationInfoConstructCopyNative(a);
  ZelkaUserAuthenticationInfoDestructNative(a);
  CHECK(ZelkaUserAuthenticationInfoGetauthTypeNative(ac) == 3);
  CHECK(strcmp(ZelkaPropertyGetnameNative(ZelkaUserAuthenticationInfoGetpropertyNative(ac)),
               "url") == 0);
  ZelkaUserAuthenticationInfoDestructNative(ac);
}

static void TestContact(void) {
  ZelkaContact* c = ZelkaContactConstructDefaultNative();
  ZelkaContact* copy;
  ZelkaContactProperty* email = ZelkaContactPropertyConstructDefaultNative();
  ZelkaContactInfoProperty* phone = ZelkaContactInfoPropertyConstructDefaultNative();
  const ZelkaContactProperty* emails[1];
  const ZelkaContactProperty** read;
  const char* groups[3] = {"Friends", "Work", "Friends"};
  const char* types[2] = {"home", "internet"};
  const char** texts;
  JexSizeT count = 0;
  EMPTY(ZelkaContactGetidNative(c));
  EMPTY(ZelkaContactGetnameNative(c));
  EMPTY(ZelkaContactGethandleNative(c));
  EMPTY(ZelkaContactGetnicknameNative(c));
  EMPTY(ZelkaContactGetpresenceStatusNative(c));
  EMPTY(ZelkaContactGetphotoNative(c));
  EMPTY(ZelkaContactGettitleNative(c));
  EMPTY(ZelkaContactGetdepartmentNative(c));
  CHECK(ZelkaContactGetpresenceStateNative(c) == 0);
  CHECK(ZelkaContactGetpublicationStateNative(c) == 0);
  CHECK(ZelkaContactGetsubscriptionStateNative(c) == 0);
  CHECK(ZelkaContactGettimestampNative(c) == 0);
  CHECK(ZelkaContactGetgroupsArrayNative(ZelkaContactGetgroupsNative(c), &count) == NULL);
  CHECK(count == 0);
  ZelkaContactSetidNative(c, "alice@example.test");
  ZelkaContactPropertySetvalueNative(email, "alice@example.test");
  ZelkaContactPropertySettypesNative(email, types, 2);
  /* Texts read from the field itself may be given back to it. */
  texts = ZelkaContactPropertyGettypesArrayNative(ZelkaContactPropertyGettypesNative(email), &count);
  CHECK(count == 2);
  ZelkaContactPropertySettypesNative(email, texts, 1);
  ZelkaContactPropertyFreetypesArrayNative(texts, (int32_t)count);
  emails[0] = email;
  ZelkaContactSetemailsNative(c, emails, 1);
  ZelkaContactSetgroupsNative(c, groups, 3);
  ZelkaContactInfoPropertySetvalueNative(phone, "+1 555 0100");
  emails[0] = phone;
  ZelkaContactSettelephonesNative(c, emails, 1);
  copy = ZelkaContactConstructCopyNative(c);
  ZelkaContactDestructNative(c);
  ZelkaContactPropertyDestructNative(email);
  ZelkaContactInfoPropertyDestructNative(phone);
  CHECK(strcmp(ZelkaContactGetidNative(copy), "alice@example.test") == 0);
  texts = ZelkaContactGetgroupsArrayNative(ZelkaContactGetgroupsNative(copy), &count);
  CHECK(count == 3);
  if (count == 3) CHECK(strcmp(texts[1], "Work") == 0);
  ZelkaContactFreegroupsArrayNative(texts, (int32_t)count);
  read = ZelkaContactGetemailsArrayNative(ZelkaContactGetemailsNative(copy), &count);
  CHECK(count == 1);
  if (count == 1) {
    texts = ZelkaContactPropertyGettypesArrayNative(ZelkaContactPropertyGettypesNative(read[0]),
                                                    &count);
    CHECK(count == 1);
    if (count == 1) CHECK(strcmp(texts[0], "home") == 0);
    ZelkaContactPropertyFreetypesArrayNative(texts, (int32_t)count);
    count = 1;
  }
  ZelkaContactFreeemailsArrayNative(read, (int32_t)count);
  read = ZelkaContactGettelephonesArrayNative(ZelkaContactGettelephonesNative(copy), &count);
  CHECK(count == 1);
  if (count == 1) CHECK(strcmp(ZelkaContactInfoPropertyGetvalueNative(read[0]), "+1 555 0100") == 0);
  ZelkaContactFreetelephonesArrayNative(read, (int32_t)count);
  ZelkaContactDestructNative(copy);
}

static void TestEnumerations(void) {
  CHECK(ZELKA_USERLOGINRESULT_NoValidNetworkInterface == 18);
  CHECK(ZELKA_USERLOGOUTREASON_EpClientBadConnection == 9);
  CHECK(ZELKA_USERLOGOUTREASON_EpClientStartFailure == 19);
  CHECK(ZELKA_USERSTATE_GettingAuthTypes == 4);
  CHECK(ZELKA_USERGETAUTHTYPESRESULT_WebProxyAuthenticationFailed == 7);
  CHECK(ZELKA_USERGETAUTHTYPESRESULT_MiscRemoteError == 9);
  CHECK(ZELKA_USERGETAUTHTYPESRESULT_NoValidNetworkInterface == 11);
  CHECK(ZELKA_USERCONNECTIONSTATUSCHANGEDREASON_ConnectionError == 6);
  CHECK(ZELKA_USERGETCONTACTRESULT_MiscRemoteError == 4);
}

int main(void) {
  TestTenantCapabilitiesDefaults();
  TestTenantCapabilitiesArrays();
  TestTokenAndAuthenticationInfo();
  TestContact();
  TestEnumerations();
  if (failures != 0) {
    fprintf(stderr, "%d checks failed\n", failures);
    return 1;
  }
  printf("user records: all checks passed\n");
  return 0;
}
