// The portal phase of each login kind: the version check, the log-in
// request of the kind, features, banners and link, and the start of the way
// to the conference manager; the login commands that prepare the session
// for them; and the user service's features, link and log-out requests.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "jex/portal/jexportalrequest.h"
#include "jex/portal/jexportalresult.h"
#include "jex/portal/jexportalsession.h"
#include "jex/portal/jexportalsystem.h"
#include "jex/portal/jexportaluserprotocol_gen.h"
#include "jex/utils/jexbase64.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/web/jexjson.h"
#include "jex/networkservice/jexnetworkservice.h"
#include "jex/networkservice/jexrestservice.h"

namespace {

const char kVersionRefused[] = "Login to portal failed as the portal version %s is not supported";

// The login's failure to the owner (null detail), unless the session is
// ending; the result passes through. Nothing is left pending: a later bind
// does not complete this login.
uint32_t LoginFailed(JexPortalSessionImpl* s, uint32_t result) {
  JexCriticalSectionEnter(&s->sessionLock);
  s->loginPending = false;
  s->loginKind = JEX_PORTALSESSION_LOGINKIND_NONE;
  JexCriticalSectionLeave(&s->sessionLock);
  if (JexPortalSessionGetState(&s->self) != JEX_PORTALSESSION_STATE_Dead &&
      s->callbacks.loginResultCallback != nullptr)
    s->callbacks.loginResultCallback(&s->self, result, nullptr, s->userData);
  return result;
}

// loginKind is read by the bind on the event worker: written and read
// under the session lock.
void SetLoginKind(JexPortalSessionImpl* s, int32_t kind) {
  JexCriticalSectionEnter(&s->sessionLock);
  s->loginKind = kind;
  JexCriticalSectionLeave(&s->sessionLock);
}

int32_t LoginKindOf(JexPortalSessionImpl* s) {
  JexCriticalSectionEnter(&s->sessionLock);
  const int32_t kind = s->loginKind;
  JexCriticalSectionLeave(&s->sessionLock);
  return kind;
}

void SetLoginPending(JexPortalSessionImpl* s) {
  JexCriticalSectionEnter(&s->sessionLock);
  s->loginPending = true;
  JexCriticalSectionLeave(&s->sessionLock);
}

// The route to the conference manager, common to every login: the
// connection starts once the route is known (now, or when its event comes).
uint32_t RouteTail(JexPortalSessionImpl* s) {
  JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
               "Determine right path to Zelka Manager and attempt to connect");
  return JexPortalSessionStartManagerRoute_(s, JEX_PORTAL_SERVER_ROUTE_STARTEDBY_Login);
}

// The portal's version through the user service, checked with code: 200,
// the request's failure, or 1057.
uint32_t VersionStep(JexPortalSessionImpl* s, int32_t code, bool guestService) {
  const uint32_t result = guestService ? JexPortalSessionDoGetPortalVersionGuest_(s)
                                       : JexPortalSessionDoGetPortalVersion_(s);
  if (result != JEX_PORTALRESULT_OK) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "GetPortalVersion_ failed");
    return result;
  }
  if (!JexPortalSessionIsVersionSupported(s->portalVersion.text, s, code)) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), kVersionRefused, s->portalVersion.text);
    return JEX_PORTALRESULT_PortalVersionNotSupported;
  }
  return JEX_PORTALRESULT_OK;
}

// Features, banners and link after a user-service log-in; a failure of
// features or link is logged with its message and, when logOut is set,
// followed by the portal's log-out request.
uint32_t UserFollowUps(JexPortalSessionImpl* s, const char* featuresFailed,
                       const char* linkFailed, bool logOut) {
  uint32_t result = JexPortalSessionDoGetPortalFeatures_(s);
  if (result != JEX_PORTALRESULT_OK) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", featuresFailed);
    if (logOut) JexPortalSessionDoLogOut_(s);
    return result;
  }
  JexPortalSessionDoGetLoginAndWelcomeBanner_(s);  // its result does not matter
  result = JexPortalSessionDoLinkEndpoint_(s);
  if (result != JEX_PORTALRESULT_OK) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", linkFailed);
    if (logOut) JexPortalSessionDoLogOut_(s);
  }
  return result;
}

// Reads "a.b.c": up to a separator, as a decimal number; a missing part 0.
int32_t TakePart(char** cursor, char separator) {
  char* start = *cursor;
  if (start == nullptr) return 0;
  char* end = strchr(start, separator);
  if (end != nullptr) {
    *end = '\0';
    *cursor = end + 1;
  } else {
    *cursor = nullptr;
  }
  return (int32_t)strtol(start, nullptr, 10);
}

bool AtLeast(int32_t major, int32_t minor, int32_t release, int32_t a, int32_t b, int32_t c) {
  if (major != a) return major > a;
  if (minor != b) return minor > b;
  return release >= c;
}

bool CopyNonEmpty(JexString* to, const JexString* from) {
  return from->length == 0 || JexStringAssign(to, from) != nullptr;
}

// The preamble of every login command: portal address and port, the trust
// material, the HTTP client pointed at it.
bool TakePortalAndTrust(JexPortalSessionImpl* s, JexPortalSessionCommand* c) {
  if (JexStringAssign(&s->portalAddress, &c->arguments.login.portalAddress) == nullptr)
    return false;
  if (c->arguments.login.port != 0) s->securePort = c->arguments.login.port;
  // TLS unless the application's portal URL named plain HTTP.
  const bool secure =
      s->portalScheme.length == 0 || strncasecmp(s->portalScheme.text, "https", 5) == 0;
  // The trust first: a client still on plain HTTP only stores it, so that
  // the TLS stack is built once, with it (and not first with the system's
  // whole bundle).
  if (c->arguments.login.caList.length != 0 &&
      !JexPortalHttpClientSetCertificateAuthority(&s->httpClient, c->arguments.login.caList.text)) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "The login's CA list cannot be used");
    return false;
  }
  if (!JexPortalHttpClientSetSecure(&s->httpClient, secure)) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "JexPortalSessionSetPortalSecure returned error!");
    return false;
  }
  s->portalPort = secure ? s->securePort : s->plainPort;
  return true;
}

// The access token of a token login: {username, endpointId, authToken,
// reusable, portal}. False (logged) with what was read before kept.
bool TakeAccessToken(JexPortalSessionImpl* s, const JexString* text) {
  JexJson json;
  if (JexJsonConstruct(&json, text->text != nullptr ? text->text : "", s->allocator) == nullptr ||
      !JexJsonIsObject(&json)) {
    JexJsonDestruct(&json);
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "Incorrect access token format.Login will fail.");
    return false;
  }
  bool ok = false;
  const JexString* name = JexJsonGetString(JexJsonObjectGet(&json, "username"));
  const JexString* endpoint = JexJsonGetString(JexJsonObjectGet(&json, "endpointId"));
  const JexString* token = JexJsonGetString(JexJsonObjectGet(&json, "authToken"));
  const JexString* portal = JexJsonGetString(JexJsonObjectGet(&json, "portal"));
  if (name == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "Username not a part of the accesstoken.Login will fail.");
  } else if (JexStringAssign(&s->userName, name) == nullptr) {
  } else if (endpoint == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "EndpointId not a part of the accesstoken.Login will fail.");
  } else if (JexStringAssign(&s->endpointId, endpoint) == nullptr) {
  } else if (token == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "AuthToken not a part of the accesstoken.Login will fail.");
  } else if (JexStringAssign(&s->authToken, token) == nullptr) {
  } else if (portal == nullptr) {
    s->authTokenReusable = JexJsonGetBool(JexJsonObjectGet(&json, "reusable"));
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "portal not a part of the accesstoken.Login will fail.");
  } else {
    s->authTokenReusable = JexJsonGetBool(JexJsonObjectGet(&json, "reusable"));
    JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(), "%s", "The access token was read");
    JexSizeT n = 0;
    while (n < portal->length && portal->text[n] != ':' && portal->text[n] != '/') ++n;
    ok = JexStringAssignCStrLen(&s->portalScheme, portal->text, n) != nullptr;
  }
  JexJsonDestruct(&json);
  return ok;
}

}  // namespace

// --- user-service requests -----------------------------------------------------------

uint32_t JexPortalSessionDoGetPortalFeatures_(JexPortalSessionImpl* s) {
  GeneratePortalUrl_(s, "v1_1/ZelkaPortalUserService");
  JexPortalUserProtocolGetPortalFeaturesRequest element;
  bool built =
      JexPortalUserProtocolGetPortalFeaturesRequestConstructDefault(&element, s->allocator) != nullptr;
  bool ok = built && (!s->portalSupportsAdditionalInfo ||
                      JexPortalUserProtocolGetPortalFeaturesRequestSetReturnAdditionalInfo(
                          &element, true) != nullptr);
  JexHttpRequest request;
  JexHttpResponse response;
  uint32_t result = ok ? JexPortalSessionConstructExchange_(s, &request, &response)
                       : JEX_PORTALRESULT_MiscConstructFailure;
  const bool made = ok && result == JEX_PORTALRESULT_OK;
  const bool body = made && JexPortalGenerateAndSetHttpRequestBody(
                                &request,
                                JEX_PORTALSOAPBODYTYPE_JEXPORTALUSERPROTOCOLGETPORTALFEATURESREQUEST,
                                &element);
  if (built) JexPortalUserProtocolGetPortalFeaturesRequestDestruct(&element);
  if (!body) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "GenerateGetPortalFeaturesRequest() returned error!");
    if (made) {
      JexHttpResponseDestruct(&response);
      JexHttpRequestDestruct(&request);
    }
    return JEX_PORTALRESULT_MiscConstructFailure;
  }
  JexPortalHttpRequestSetHeaders_(&request, s, "getPortalFeatures",
                                  JexPortalSessionGetApplicationName(&s->applicationProperties),
                                  s->httpClient.secure);
  result = JexPortalHttpClientSendRequestSync(s, &request, &response);
  if (result != JEX_PORTALRESULT_OK) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(),
                  "JexPortalHttpClientSendRequestSync returned error, code : %s",
                  JexPortalSessionResultCodeGetName(result));
  } else if (response.status == 401) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "GetPortalFeatures failed, result code %u",
                  response.status);
    JexPortalSessionLogOut(&s->self, JEX_PORTALSESSION_ERRORREASON_InvalidPassword);
    result = JEX_PORTALRESULT_IncorrectUserNamePassword;
  } else if (response.status != 200) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "GetPortalFeatures failed, result code %u",
                  response.status);
    result = JEX_PORTALRESULT_ParseFailureForResponse;
  } else {
    JexPortalSoapEnvelopeType* envelope = nullptr;
    const JexXsdHandle* answer = JexPortalSessionAnswer_(
        &response, s->allocator,
        JexPortalSoapBodyTypeGetJexPortalUserProtocolGetPortalFeaturesResponseConst, &envelope);
    if (answer == nullptr) {
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                    "ParseGetPortalFeaturesResponse_ returned error!");
      result = JEX_PORTALRESULT_ParseFailureForResponse;
    } else {
      const JexVector<JexSharedPtr>* features =
          JexPortalUserProtocolGetPortalFeaturesResponseGetPortalFeature(answer);
      JexVectorStringPairClear(&s->portalFeatures);
      for (const JexSharedPtr* f = features != nullptr ? features->begin : nullptr;
           features != nullptr && f != features->end; ++f) {
        const JexString* name = JexPortalUserProtocolPortalFeatureGetFeature(f);
        const bool* enable = JexPortalUserProtocolPortalFeatureGetEnable(f);
        if (name == nullptr) continue;
        const bool on = enable != nullptr && *enable;
        JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "Portal feature %s: %s", name->text,
                     on ? "enabled" : "disabled");
        JexStringPair pair;
        if (JexStringConstructCopy(&pair.first, name) == nullptr) continue;
        if (JexStringConstructCStr(&pair.second, on ? "enabled" : "disabled", s->allocator) !=
            nullptr) {
          JexVectorStringPairPushBack(&s->portalFeatures, &pair);
          JexStringDestruct(&pair.second);
        }
        JexStringDestruct(&pair.first);
        if (strcasecmp(name->text, "LoginBanner") == 0) s->loginBannerEnabled = on;
        if (strcasecmp(name->text, "WelcomeBanner") == 0) s->welcomeBannerEnabled = on;
        JexPortalSessionSetTenantCapability_(s, name->text, on ? "enabled" : "disabled");
      }
    }
    JexPortalSoapEnvelopeDelete(envelope);
  }
  JexHttpResponseDestruct(&response);
  JexHttpRequestDestruct(&request);
  return result;
}

uint32_t JexPortalSessionDoLinkEndpoint_(JexPortalSessionImpl* s) {
  GeneratePortalUrl_(s, "v1_1/ZelkaPortalUserService");
  JexPortalUserProtocolLinkEndpointRequest element;
  const bool built = JexPortalUserProtocolLinkEndpointRequestConstruct(
                         &element, s->endpointId.text, s->allocator) != nullptr;
  bool ok = built && JexPortalUserProtocolLinkEndpointRequestSetClientType(&element, "W") != nullptr;
  bool haveOs = false;
  for (const JexStringPair* p = s->applicationProperties.begin;
       ok && p != s->applicationProperties.end; ++p) {
    const char* value = p->second.text;
    if (JexStringEqualCStr(&p->first, "ApplicationName"))
      ok = JexPortalUserProtocolLinkEndpointRequestSetApplicationName(&element, value) != nullptr;
    else if (JexStringEqualCStr(&p->first, "ApplicationVersion"))
      ok = JexPortalUserProtocolLinkEndpointRequestSetApplicationVersion(&element, value) != nullptr;
    else if (JexStringEqualCStr(&p->first, "ApplicationOS"))
      ok = haveOs =
          JexPortalUserProtocolLinkEndpointRequestSetApplicationOs(&element, value) != nullptr;
    else if (JexStringEqualCStr(&p->first, "DeviceModel"))
      ok = JexPortalUserProtocolLinkEndpointRequestSetDeviceModel(&element, value) != nullptr;
  }
  if (ok && !haveOs) {
    // Without the application's word, the system's own name and release.
    JexString system;
    if (JexStringConstructDefault(&system, s->allocator) != nullptr) {
      if (JexPortalGetSystemName(&system))
        ok = JexPortalUserProtocolLinkEndpointRequestSetApplicationOs(&element, system.text) !=
             nullptr;
      JexStringDestruct(&system);
    }
  }
  ok = ok && JexPortalUserProtocolLinkEndpointRequestSetPak2(&element, true) != nullptr;
  JexHttpRequest request;
  JexHttpResponse response;
  uint32_t result = ok ? JexPortalSessionConstructExchange_(s, &request, &response)
                       : JEX_PORTALRESULT_MiscConstructFailure;
  const bool made = ok && result == JEX_PORTALRESULT_OK;
  const bool body =
      made && JexPortalGenerateAndSetHttpRequestBody(
                  &request, JEX_PORTALSOAPBODYTYPE_JEXPORTALUSERPROTOCOLLINKENDPOINTREQUEST, &element);
  if (built) JexPortalUserProtocolLinkEndpointRequestDestruct(&element);
  if (!body) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "GenerateLinkEndpointRequest() returned error!");
    if (made) {
      JexHttpResponseDestruct(&response);
      JexHttpRequestDestruct(&request);
    }
    return JEX_PORTALRESULT_MiscConstructFailure;
  }
  result = JexPortalSessionExchange_(s, &request, &response, "linkEndpoint", true);
  if (result != JEX_PORTALRESULT_OK)
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "Link endpoint failed, result code %u",
                  response.status);
  JexHttpResponseDestruct(&response);
  JexHttpRequestDestruct(&request);
  return result;
}

uint32_t JexPortalSessionDoLogOut_(JexPortalSessionImpl* s) {
  JexHttpRequest request;
  JexHttpResponse response;
  uint32_t result;
  if (!JexPortalSessionPrepareRequest_(s, JEX_PORTALSOAPBODYTYPE_LOGOUTREQUEST,
                                       &JexPortalUserProtocolLogOutRequestConstructDefault,
                                       &JexPortalUserProtocolLogOutRequestDestruct,
                                       "GenerateLogOutRequest() returned error!", &request,
                                       &response, &result))
    return JEX_PORTALRESULT_MiscellaneousError;
  result = JexPortalSessionExchange_(s, &request, &response, "logOut", true);
  if (result != JEX_PORTALRESULT_OK)
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "GetStatusCode() returned HTTP code %i !",
                  (int)response.status);
  JexHttpResponseDestruct(&response);
  JexHttpRequestDestruct(&request);
  // The signed-out user's connections are not kept for the next login.
  JexPortalHttpClientCloseIdleConnections(&s->httpClient);
  return result;
}

// --- the version check -------------------------------------------------------------

bool JexPortalSessionIsVersionSupported(const char* version, JexPortalSessionImpl* s,
                                        int32_t checkCode) {
  if (version == nullptr || s == nullptr) return false;
  JexPortalSessionAddRef_(s);
  char text[256];
  snprintf(text, sizeof(text), "%s", version);
  bool supported = false;
  if (strchr(text, ')') != nullptr) {
    char* cursor = strchr(text, '-');
    cursor = cursor != nullptr ? cursor + 1 : text;
    const int32_t major = TakePart(&cursor, '.');
    const int32_t minor = TakePart(&cursor, '.');
    const int32_t release = TakePart(&cursor, '(');
    JEX_LOG_WARNING(JexPortalSessionGetLogCategory(),
                    "Portal version is : Major: %d, Minor: %d, Release version %d", (int)major,
                    (int)minor, (int)release);
    supported = AtLeast(major, minor, release, 3, 4, checkCode == 7 ? 5 : 4);
    if (supported) s->portalAtLeast345 = AtLeast(major, minor, release, 3, 4, 5);
    if (AtLeast(major, minor, release, 3, 4, 7)) {
      s->portalSupportsEndpointBehavior = true;
      s->portalSupportsHtmlContent = true;
    }
    if (AtLeast(major, minor, release, 3, 4, 8) &&
        LoginKindOf(s) != JEX_PORTALSESSION_LOGINKIND_SINGLESIGNON)
      s->portalSupportsAuthToken = true;
    if (major >= 3 && minor >= 4 && release >= 10) s->portalSupportsAdditionalInfo = true;
    if (AtLeast(major, minor, release, 3, 4, 13)) s->portalSupportsExtData = true;
    s->portalSupportsJwt = (major == 21 && AtLeast(major, minor, release, 21, 6, 5)) ||
                           AtLeast(major, minor, release, 22, 4, 9);
  }
  JexPortalSessionRelease_(s);
  return supported;
}

// --- the logins ---------------------------------------------------------------------

uint32_t JexPortalSessionLogInInternal_(JexPortalSessionImpl* s) {
  uint32_t result = VersionStep(s, 1, false);
  if (result != JEX_PORTALRESULT_OK) return LoginFailed(s, result);
  SetLoginPending(s);
  result = JexPortalSessionDoLogIn_(s, nullptr);
  if (result != JEX_PORTALRESULT_OK) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "DoLogin_ failed");
    return LoginFailed(s, result);
  }
  result = UserFollowUps(s, "GetPortalVersion_ failed", "DoLinkEndpoint_ failed", true);
  if (result != JEX_PORTALRESULT_OK) return LoginFailed(s, result);
  return RouteTail(s);
}

uint32_t JexPortalSessionLogInAsGuest_(JexPortalSessionImpl* s) {
  uint32_t result = VersionStep(s, 0, true);
  if (result != JEX_PORTALRESULT_OK) return LoginFailed(s, result);
  if (s->roomKey.length == 0) {
    result = JexPortalSessionGetTestCallRoomKey(s, &s->roomKey);
    if (result != JEX_PORTALRESULT_OK) return LoginFailed(s, result);
  }
  SetLoginPending(s);
  JexString key;
  if (JexStringConstructCopy(&key, &s->roomKey) == nullptr)
    return LoginFailed(s, JEX_PORTALRESULT_MiscConstructFailure);
  result = JexPortalSessionDoLogInAsGuest_(s, key.text, s->userName.text);
  JexStringDestruct(&key);
  if (result != JEX_PORTALRESULT_OK) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "DoLogInAsGuest_ failed");
    return LoginFailed(s, result);
  }
  result = JexPortalSessionDoGetPortalFeaturesGuest_(s);
  if (result != JEX_PORTALRESULT_OK) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "GetPortalVersion_ failed");
    return LoginFailed(s, result);
  }
  result = JexPortalSessionDoLinkEndpointGuest_(s);
  if (result != JEX_PORTALRESULT_OK) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "DoLinkEndpoint_ failed");
    return LoginFailed(s, result);
  }
  return RouteTail(s);
}

uint32_t JexPortalSessionLogInWithToken_(JexPortalSessionImpl* s) {
  SetLoginPending(s);
  uint32_t result = VersionStep(s, 3, false);
  if (result != JEX_PORTALRESULT_OK) return LoginFailed(s, result);
  result = JexPortalSessionDoLogIn_(s, nullptr);
  if (result != JEX_PORTALRESULT_OK) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "DoLogin_ with token failed");
    return LoginFailed(s, result);
  }
  result = UserFollowUps(s, "GetPortalVersion_ with token failed",
                         "DoLinkEndpoint_ with token failed", true);
  if (result != JEX_PORTALRESULT_OK) return LoginFailed(s, result);
  return RouteTail(s);
}

uint32_t JexPortalSessionLogInWithCac_(JexPortalSessionImpl* s) {
  uint32_t result = VersionStep(s, 8, false);
  if (result != JEX_PORTALRESULT_OK) return LoginFailed(s, result);
  SetLoginPending(s);
  result = JexPortalSessionDoLogInWithCac_(s);
  if (result != JEX_PORTALRESULT_OK) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "DoLogInWithCac_ failed");
    return LoginFailed(s, result);
  }
  GeneratePortalUrl_(s, "v1_1/ZelkaPortalUserService");
  result = UserFollowUps(s, "GetPortalVersion_ failed", "DoLinkEndpoint_ API failed", false);
  if (result != JEX_PORTALRESULT_OK) return LoginFailed(s, result);
  return RouteTail(s);
}

uint32_t JexPortalSessionLogInWithSaml_(JexPortalSessionImpl* s) {
  SetLoginPending(s);
  if (!JexPortalHttpClientSetSecure(&s->httpClient, true)) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "JexPortalSessionSetPortalSecure returned error!");
    JexPortalSessionDoLogOut_(s);
    return LoginFailed(s, JEX_PORTALRESULT_MiscConstructFailure);
  }
  s->portalPort = s->securePort;
  if (JexPortalSessionDoGetPortalVersion_(s) != JEX_PORTALRESULT_OK)
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "Failed to get portal version");
  else if (!JexPortalSessionIsVersionSupported(s->portalVersion.text, s, 7))
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "Portal version %s is not supported",
                  s->portalVersion.text);
  const uint32_t result =
      UserFollowUps(s, "GetPortalFeatures_ failed", "DoLinkEndpoint_ with token failed", false);
  if (result != JEX_PORTALRESULT_OK) {
    JexPortalSessionDoLogOut_(s);
    return LoginFailed(s, result);
  }
  return RouteTail(s);
}

namespace {

// The REST log-in answer into the session; false when it names no manager.
bool TakeRestAnswer(JexPortalSessionImpl* s, const JexRestServiceLoginWithExtData* a) {
  auto take = [&](JexString* to, const JexString* from) {
    return from->length == 0 || JexStringAssign(to, from) != nullptr;
  };
  bool ok = take(&s->pak, &a->pak) && take(&s->pak2, &a->pak2) &&
            take(&s->jwtToken, &a->jwtToken) && take(&s->refreshToken, &a->refreshToken) &&
            take(&s->externalAddress, &a->endpointExternalIPAddress);
  if (ok && a->authToken.length != 0) {
    ok = JexStringAssign(&s->authToken, &a->authToken) != nullptr;
    s->authTokenReusable = true;
  }
  if (ok && a->zmaddress.length != 0)
    ok = JexPortalSessionTakeZmAddress_(s, a->zmaddress.text, true);
  if (ok && a->proxyaddress.length != 0)
    ok = JexStringAssign(&s->proxyAddress, &a->proxyaddress) != nullptr &&
         JexPortalSessionTakeZelkaProxyAddress_(s, s->proxyAddress.text);
  if (ok && a->loctag.length != 0) JexPortalSessionSetLocationTag(s, a->loctag.text, false);
  if (ok && a->zrProxyConfig.length != 0)
    JexPortalSessionSetTenantCapability_(s, "ZelkaRouterProxyConfig", a->zrProxyConfig.text);
  const struct {
    const char* name;
    int32_t value;
  } numbers[] = {{"MinimumPinLength", a->minimumPINLength},
                 {"MaximumPinLength", a->maximumPINLength},
                 {"MinMediaPort", a->minMediaPort},
                 {"MaxMediaPort", a->maxMediaPort}};
  for (const auto& n : numbers) {
    if (n.value == 0) continue;
    char text[16];
    snprintf(text, sizeof(text), "%d", (int)n.value);
    JexPortalSessionSetTenantCapability_(s, n.name, text);
  }
  if (ok && s->zmAddress.length == 0) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "The log-in answer names no conference manager");
    ok = false;
  }
  return ok;
}

const char* PropertyOf(const JexVector<JexStringPair>* properties, const char* name) {
  for (const JexStringPair* p = properties->begin; p != properties->end; ++p)
    if (JexStringEqualCStr(&p->first, name)) return p->second.text;
  return nullptr;
}

}  // namespace

uint32_t JexPortalSessionLogInWithExtData_(JexPortalSessionImpl* s) {
  // The application's portal URL decides the scheme; TLS unless it named
  // plain HTTP.
  const bool secure =
      s->portalScheme.length == 0 || strncasecmp(s->portalScheme.text, "https", 5) == 0;
  s->portalPort = secure ? s->securePort : s->plainPort;
  if (!JexPortalHttpClientSetSecure(&s->httpClient, secure)) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "JexPortalSessionSetPortalSecure returned error!");
    return LoginFailed(s, JEX_PORTALRESULT_MiscConstructFailure);
  }
  uint32_t result = JexPortalSessionDoGetPortalVersion_(s);
  if (result != JEX_PORTALRESULT_OK) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "Failed to get portal version.");
    return LoginFailed(s, result);
  }
  if (!JexPortalSessionIsVersionSupported(s->portalVersion.text, s, 9)) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), kVersionRefused, s->portalVersion.text);
    return LoginFailed(s, JEX_PORTALRESULT_PortalVersionNotSupported);
  }
  // The scheme probe may have moved the client; the REST call follows it.
  const bool tls = s->httpClient.secure;
  JexString url, authorization, body;
  const bool texts = JexStringConstructDefault(&url, s->allocator) != nullptr;
  const bool auth = texts && JexStringConstructDefault(&authorization, s->allocator) != nullptr;
  const bool payload = auth && JexStringConstructDefault(&body, s->allocator) != nullptr;
  JexRestServiceMessage* message =
      payload ? JexRestServiceMessageCreate(JEX_RESTSERVICE_KIND_LOGIN_WITH_EXT_DATA, s->allocator)
              : nullptr;
  bool built = message != nullptr &&
               JexRestServiceLoginWithExtDataMessageConstruct(
                   &message->payload.login, "W",
                   PropertyOf(&s->applicationProperties, "endpointBehaviorMode"),
                   s->endpointId.text, true, s->portalSupportsJwt, true, true, true, true,
                   s->allocator) != nullptr;
  const bool payloadBuilt = built;
  const bool ownPort = s->portalPort == (tls ? 443u : 80u);
  built = built &&
          (ownPort ? JexStringAssignFormatted(&url, "%s%s/api/v1/user/login",
                                              tls ? "https://" : "http://", s->portalAddress.text)
                   : JexStringAssignFormatted(&url, "%s%s:%u/api/v1/user/login",
                                              tls ? "https://" : "http://", s->portalAddress.text,
                                              s->portalPort)) != nullptr &&
          JexStringAssignFormatted(&authorization, "ZelkaExtData1 %s", s->extData.text) != nullptr &&
          JexRestServiceMessageToJson(message, &body) != nullptr;
  JexSharedPtr service;
  bool serviceBuilt = false;
  JexNetworkServiceRequestHeader header;
  bool headerBuilt = false;
  JexHttpResponse response;
  bool responseBuilt = false;
  if (built) {
    headerBuilt = JexNetworkServiceRequestHeaderConstruct(
                      &header, "", url.text, JEX_NETWORKSERVICEREQUESTMETHOD_Post, body.text,
                      "application/json", authorization.text, nullptr, nullptr, s->allocator) !=
                  nullptr;
    responseBuilt = headerBuilt && JexHttpResponseConstruct(&response, s->allocator) != nullptr;
    serviceBuilt = responseBuilt &&
                   JexNetworkServiceConstruct(
                       &service, 1, s->httpClient.caPem.length != 0 ? s->httpClient.caPem.text
                                                                     : nullptr,
                       s->httpClient.authorityList.length != 0 ? s->httpClient.authorityList.text
                                                               : nullptr,
                       JexPortalSessionGetApplicationName(&s->applicationProperties),
                       s->allocator) != nullptr;
  }
  if (!serviceBuilt) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "Failed to construct network service.");
    result = JEX_PORTALRESULT_MiscConstructFailure;
  } else {
    JexNetworkServiceSetEndpointId(&service, s->endpointId.text);
    SetLoginPending(s);
    // The portal's proxy, with its credentials only when it is the one the
    // application configured.
    JexPortalWebProxyInfo info;
    const bool haveInfo = JexPortalWebProxyInfoConstruct(&info, s->allocator) != nullptr;
    JexNetworkServiceWebProxySettings proxy = {};
    const bool useProxy = haveInfo &&
                          JexPortalGetWebProxyFor(JEX_PORTAL_DESTINATION_ZelkaPortal,
                                                  s->portalAddress.text, s, &info) &&
                          info.state == 1;
    if (useProxy) {
      proxy.host = info.host.text;
      proxy.port = info.port;
      proxy.userName = info.userName.length != 0 ? info.userName.text : nullptr;
      proxy.password = info.password.length != 0 ? info.password.text : nullptr;
    }
    const int32_t sent = JexNetworkServiceHttpRequestSync(&service, &response, &header, false,
                                                          useProxy ? &proxy : nullptr);
    if (haveInfo) JexPortalWebProxyInfoDestruct(&info);
    if (sent != JEX_NETWORKSERVICERESULT_Success) {
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "Failed to send http request.");
      result = JEX_PORTALRESULT_HTTPSendFailure;
    } else if (response.status != 200) {
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "LoginWithExtData failed, rc : %u.",
                    response.status);
      result = response.status == 401 ? JEX_PORTALRESULT_IncorrectUserNamePassword
                                      : response.status;
    } else {
      JexString answer;
      const bool copied = JexStringConstructCStrLen(&answer, (const char*)response.body.data,
                                                    response.body.length, s->allocator) != nullptr;
      if (!copied || !JexRestServiceMessageFromJson(message, answer.text)) {
        JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "Failed to decode json format.");
        result = JEX_PORTALRESULT_ParseFailureForResponse;
      } else if (!TakeRestAnswer(s, &message->payload.login)) {
        result = JEX_PORTALRESULT_ParseFailureForResponse;
        JexPortalSessionDoLogOut_(s);
      } else {
        if (message->payload.login.username.length != 0) {
          result = JexStringAssign(&s->userName, &message->payload.login.username) != nullptr
                       ? JEX_PORTALRESULT_OK
                       : JEX_PORTALRESULT_MiscConstructFailure;
        } else {
          JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                       "UserName is not found in LoginWithExtData response. Calling getUserName "
                       "SOAP request.");
          result = JexPortalSessionDoGetUserName_(s);
          if (result != JEX_PORTALRESULT_OK)
            JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "GetUserName_ failed, rc : %u.",
                          result);
        }
        if (result == JEX_PORTALRESULT_OK)
          result = UserFollowUps(s, "GetPortalFeatures_ failed", "DoLinkEndpoint_ failed", false);
        if (result == JEX_PORTALRESULT_OK) {
          JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                       "Determine right path to Zelka Manager and attempt to connect.");
          result = JexPortalSessionStartManagerRoute_(s, JEX_PORTAL_SERVER_ROUTE_STARTEDBY_Login);
        }
        if (result != JEX_PORTALRESULT_OK) JexPortalSessionDoLogOut_(s);
      }
      if (copied) {
        if (answer.length != 0) memset(answer.text, 0, answer.length);
        JexStringDestruct(&answer);
      }
    }
  }
  if (serviceBuilt) JexSharedPtrDestruct(&service);
  if (responseBuilt) JexHttpResponseDestruct(&response);
  if (headerBuilt) JexNetworkServiceRequestHeaderDestruct(&header);
  if (payloadBuilt) JexRestServiceLoginWithExtDataMessageDestruct(&message->payload.login);
  if (message != nullptr) JexRestServiceMessageFree(message);
  if (payload) JexStringDestruct(&body);
  if (auth) {
    if (authorization.length != 0) memset(authorization.text, 0, authorization.length);
    JexStringDestruct(&authorization);
  }
  if (texts) JexStringDestruct(&url);
  if (result != JEX_PORTALRESULT_OK) return LoginFailed(s, result);
  return result;
}

uint32_t JexPortalSessionContinueLogin(JexPortalSessionImpl* s) {
  switch (LoginKindOf(s)) {
    case JEX_PORTALSESSION_LOGINKIND_TOKEN:
      return JexPortalSessionLogInWithToken_(s);
    case JEX_PORTALSESSION_LOGINKIND_SMARTCARD:
      return JexPortalSessionLogInWithCac_(s);
    case JEX_PORTALSESSION_LOGINKIND_SINGLESIGNON:
      return JexPortalSessionLogInWithSaml_(s);
    case JEX_PORTALSESSION_LOGINKIND_EXTDATA:
      return JexPortalSessionLogInWithExtData_(s);
    case JEX_PORTALSESSION_LOGINKIND_LOGINTYPE:
      // The log-in type query is not run by this session: refused with its
      // reason.
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                    "This login kind is not run by this session");
      return LoginFailed(s, JEX_PORTALRESULT_NotSupported);
    default:
      return s->guest ? JexPortalSessionLogInAsGuest_(s) : JexPortalSessionLogInInternal_(s);
  }
}

// --- the single-sign-on key ----------------------------------------------------------

namespace {

const JexString* LoginKeyMember(JexJson* key, const char* name) {
  return JexJsonGetString(JexJsonObjectGet(key, name));
}

void NumberCapability(JexPortalSessionImpl* s, JexJson* key, const char* member,
                      const char* capability, const char* missing) {
  JexJson* value = JexJsonObjectGet(key, member);
  if (value == nullptr || !JexJsonIsNumber(value)) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", missing);
    return;
  }
  char text[24];
  snprintf(text, sizeof(text), "%lld", (long long)JexJsonGetInt64(value));
  JexPortalSessionSetTenantCapability_(s, capability, text);
}

}  // namespace

void JexPortalSessionSetTenantCapabilitiesFromSAMLKey(JexPortalSessionImpl* s, JexJson* key) {
  NumberCapability(s, key, "minPinLen", "MinimumPinLength", "MinPinLen not a part of the SAML key.");
  NumberCapability(s, key, "maxPinLen", "MaximumPinLength", "MaxPinLen not a part of the SAML key.");
  NumberCapability(s, key, "minMediaPort", "MinMediaPort", "MinMediaPort not a part of the SAML key");
  NumberCapability(s, key, "maxMediaPort", "MaxMediaPort",
                   "MaxMediaPort not a part of the SAML key.");
  const JexString* proxy = LoginKeyMember(key, "zrProxyConfig");
  if (proxy == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "ZrProxyConfig not a part of the key.Login will fail.");
    return;
  }
  JexPortalSessionSetTenantCapability_(s, "ZelkaRouterProxyConfig",
                                       JexStringEqualCStr(proxy, "AUTO") ? "AUTO" : "ALWAYS");
}

bool JexPortalSessionProcessSAMLKey(JexPortalSessionImpl* s, JexJson* key) {
  if (s == nullptr) return true;
  const char* failure = nullptr;
  const JexString* name = LoginKeyMember(key, "username");
  const JexString* zm = LoginKeyMember(key, "zmAddr");
  const JexString* accessKey = LoginKeyMember(key, "accessKey");
  if (name == nullptr) {
    failure = "Username not a part of the key.Login will fail.";
  } else if (zm == nullptr) {
    failure = "ZmAddr not a part of the key.Login will fail.";
  } else if (JexStringAssign(&s->userName, name) == nullptr ||
             !JexPortalSessionTakeZmAddress_(s, zm->text, false)) {
    failure = "ZmAddr not a part of the key.Login will fail.";
  }
  if (failure == nullptr) {
    const JexString* tls = LoginKeyMember(key, "tlsProxy");
    if (tls == nullptr) {
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                    "No TLS information in login response. TLS disabled towards ZelkaProxy");
      s->zelkaProxyTls = false;
    } else {
      s->zelkaProxyTls = JexStringEqualCStr(tls, "true");
      JEX_LOG_INFO(
          JexPortalSessionGetLogCategory(), "%s",
          s->zelkaProxyTls ? "TLS Enabled towards ZelkaProxy" : "TLS disabled towards ZelkaProxy");
    }
    const JexString* proxy = LoginKeyMember(key, "proxyAddr");
    if (proxy == nullptr) {
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "ProxyAddr not a part of the key.");
    } else if (proxy->length != 0 && JexStringAssign(&s->proxyAddress, proxy) != nullptr &&
               JexPortalSessionTakeZelkaProxyAddress_(s, s->proxyAddress.text)) {
      JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "ZelkaProxy in login response is %s:%u",
                   s->proxyAddress.text, (unsigned)s->zelkaProxyPort);
    }
    const JexString* tag = LoginKeyMember(key, "loctag");
    if (tag == nullptr)
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "Loctag not a part of the key.");
    else JexPortalSessionSetLocationTag(s, tag->text, false);
    const JexString* version = LoginKeyMember(key, "portalVersion");
    if (version == nullptr)
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "portalVersion not a part of the key.");
    else
      JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "portalVersion is %s", version->text);
    if (accessKey == nullptr) {
      failure = "Key not a part of the key.Login will fail.";
    } else if (JexStringAssign(&s->pak2, accessKey) == nullptr) {
      failure = "Key not a part of the key.Login will fail.";
    }
  }
  if (failure == nullptr) {
    JexPortalSessionSetTenantCapabilitiesFromSAMLKey(s, key);
    const JexString* url = LoginKeyMember(key, "portalURL");
    if (url == nullptr) {
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "portal not a part of the key.");
    } else {
      const char* separator = strstr(url->text, "://");
      const JexSizeT n = separator != nullptr ? (JexSizeT)(separator - url->text) : 0;
      bool switched = true;
      if (n >= 5 && strncasecmp(url->text, "https", 5) == 0)
        switched = JexPortalHttpClientSetSecure(&s->httpClient, true);
      else if (n >= 4 && strncasecmp(url->text, "http", 4) == 0)
        switched = JexPortalHttpClientSetSecure(&s->httpClient, false);
      if (!switched) failure = "JexPortalSessionSetPortalSecure failed";
      else if (JexStringAssignCStrLen(&s->portalScheme, url->text, n) == nullptr)
        failure = "JexPortalSessionSetPortalSecure failed";
    }
  }
  if (failure != nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", failure);
    LoginFailed(s, JEX_PORTALRESULT_MiscellaneousError);
    return false;
  }
  return true;
}

namespace {

// The key of a single-sign-on login: base64 of a JSON object. False after
// the failure was reported (once).
bool TakeSamlKey(JexPortalSessionImpl* s, const JexString* coded) {
  JexString decoded;
  if (JexStringConstructDefault(&decoded, s->allocator) == nullptr) {
    LoginFailed(s, JEX_PORTALRESULT_MiscellaneousError);
    return false;
  }
  bool ok = coded->length != 0 &&
            JexBase64DecodeToString(coded->text, coded->length, &decoded) && decoded.length != 0;
  if (!ok) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "The single-sign-on key does not decode");
    LoginFailed(s, JEX_PORTALRESULT_MiscellaneousError);
  } else {
    JexJson key;
    if (JexJsonConstruct(&key, decoded.text, s->allocator) == nullptr || !JexJsonIsObject(&key)) {
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                    "The single-sign-on key is no JSON object");
      LoginFailed(s, JEX_PORTALRESULT_MiscellaneousError);
      ok = false;
    } else {
      ok = JexPortalSessionProcessSAMLKey(s, &key);  // reports its own failure
    }
    JexJsonDestruct(&key);
  }
  if (decoded.length != 0) memset(decoded.text, 0, decoded.length);
  JexStringDestruct(&decoded);
  return ok;
}

}  // namespace

namespace {

void ContinueLoginAfterDiscovery(JexPortalSessionImpl* s) {
  JexCriticalSectionEnter(&s->requestLock);
  JexPortalSessionContinueLogin(s);
  JexCriticalSectionLeave(&s->requestLock);
}

}  // namespace

uint32_t JexPortalSessionDispatchLoginCmd_(JexPortalSessionImpl* s, JexPortalSessionCommand* c) {
  JexPortalSessionAddRef_(s);
  bool ok = TakePortalAndTrust(s, c);
  uint32_t result = JEX_PORTALRESULT_MiscellaneousError;
  switch (c->kind) {
    case JEX_PORTALSESSION_COMMANDTYPE_Login:
      ok = ok && CopyNonEmpty(&s->userName, &c->arguments.login.userName) &&
           CopyNonEmpty(&s->password, &c->arguments.login.secret);
      SetLoginKind(s, JEX_PORTALSESSION_LOGINKIND_PASSWORD);
      break;
    case JEX_PORTALSESSION_COMMANDTYPE_LoginAsGuest:
      ok = ok && CopyNonEmpty(&s->userName, &c->arguments.login.userName) &&
           CopyNonEmpty(&s->roomKey, &c->arguments.login.secret);
      JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s", "enabling GuestMode");
      s->guest = true;
      break;
    case JEX_PORTALSESSION_COMMANDTYPE_LoginWithCac:
      SetLoginKind(s, JEX_PORTALSESSION_LOGINKIND_SMARTCARD);
      break;
    case JEX_PORTALSESSION_COMMANDTYPE_LoginWithExtData:
      ok = ok && CopyNonEmpty(&s->extData, &c->arguments.login.secret);
      SetLoginKind(s, JEX_PORTALSESSION_LOGINKIND_EXTDATA);
      break;
    case JEX_PORTALSESSION_COMMANDTYPE_LoginWithSAML:
      SetLoginKind(s, JEX_PORTALSESSION_LOGINKIND_SINGLESIGNON);
      s->portalSupportsAuthToken = false;
      if (ok && !TakeSamlKey(s, &c->arguments.login.secret)) {
        JexPortalSessionRelease_(s);
        return JEX_PORTALRESULT_MiscellaneousError;
      }
      break;
    case JEX_PORTALSESSION_COMMANDTYPE_LoginWithToken:
      if (ok && !TakeAccessToken(s, &c->arguments.login.secret)) {
        JexPortalSessionRelease_(s);
        return LoginFailed(s, JEX_PORTALRESULT_MiscellaneousError);
      }
      SetLoginKind(s, JEX_PORTALSESSION_LOGINKIND_TOKEN);
      break;
    default:
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "Commandtype %s is not run by this session",
                    JexPortalSessionCommandTypeGetName(c->kind));
      JexPortalSessionRelease_(s);
      return LoginFailed(s, JEX_PORTALRESULT_NotSupported);
  }
  if (!ok) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "The login's arguments cannot be taken");
    JexPortalSessionRelease_(s);
    return LoginFailed(s, JEX_PORTALRESULT_MiscellaneousError);
  }
  // The portal's web proxy is discovered first when it is not known yet;
  // the login then goes on when the discovery ends.
  s->loginContinuation = &ContinueLoginAfterDiscovery;
  if (JexPortalDiscoverWebProxyFor(JEX_PORTAL_DESTINATION_ZelkaPortal, s->portalAddress.text, s) ==
      1) {
    result = c->kind == JEX_PORTALSESSION_COMMANDTYPE_LoginWithToken ||
                     c->kind == JEX_PORTALSESSION_COMMANDTYPE_LoginWithSAML
                 ? JEX_PORTALRESULT_MiscellaneousError
                 : JEX_PORTALRESULT_OK;
  } else {
    result = JexPortalSessionContinueLogin(s);
  }
  JexPortalSessionRelease_(s);
  return result;
}

uint32_t JexPortalSessionDispatchGetAuthTypeCmd_(JexPortalSessionImpl* s,
                                                 JexPortalSessionCommand* c) {
  JexPortalSessionAddRef_(s);
  uint32_t result = JEX_PORTALRESULT_MiscellaneousError;
  if (TakePortalAndTrust(s, c)) {
    SetLoginKind(s, JEX_PORTALSESSION_LOGINKIND_LOGINTYPE);
    JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(),
                  "Dispatch get auth type command, portal : %s, port : %d", s->portalAddress.text,
                  (int)s->portalPort);
    c->arguments.login.authType = -1;
    result = JexPortalSessionDoGetLogInType_(s, &c->arguments.login.authType);
    if (result != JEX_PORTALRESULT_OK) {
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "DoGetLoginInType_ failed");
    } else {
      result = JexPortalSessionDoGetPortalVersionGuest_(s);
      if (result != JEX_PORTALRESULT_OK) {
        JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "GetPortalVersion_ failed");
      } else if (!JexPortalSessionIsVersionSupported(s->portalVersion.text, s,
                                                     c->arguments.login.authType)) {
        JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), kVersionRefused, s->portalVersion.text);
        result = JEX_PORTALRESULT_PortalVersionNotSupported;
      }
    }
    SetLoginKind(s, JEX_PORTALSESSION_LOGINKIND_NONE);
  }
  JexPortalSessionRelease_(s);
  return result;
}

// --- posting -------------------------------------------------------------------------

namespace {

uint32_t PostLogin(JexPortalSession* session, JexPortalSessionCommandType kind,
                   const char* portalAddress, uint32_t port, const char* userName,
                   const char* secret, const char* caList) {
  if (session == nullptr || *session == nullptr || portalAddress == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "A login needs a session and a portal address");
    return JEX_PORTALRESULT_MiscellaneousError;
  }
  JexPortalSessionImpl* s = *session;
  JexPortalSessionCommand* c = JexPortalSessionCommandCreate_(kind, s->allocator);
  bool ok = c != nullptr &&
            JexStringAssignCStr(&c->arguments.login.portalAddress, portalAddress) != nullptr &&
            JexStringAssignCStr(&c->arguments.login.userName, userName ? userName : "") != nullptr &&
            JexStringAssignCStr(&c->arguments.login.secret, secret ? secret : "") != nullptr &&
            JexStringAssignCStr(&c->arguments.login.caList, caList ? caList : "") != nullptr;
  if (ok) {
    c->arguments.login.port = port;
    return JexPortalSessionPostFilledRequest_(s, c, nullptr, nullptr);
  }
  JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "Failed to post, command : %s",
                JexPortalSessionCommandTypeGetName(kind));
  JexPortalSessionCommandDestroy_(c);
  return JEX_PORTALRESULT_MiscellaneousError;
}

}  // namespace

uint32_t JexPortalSessionLogIn(JexPortalSession* session, const char* portalAddress, uint32_t port,
                               const char* userName, const char* password, const char* caList) {
  return PostLogin(session, JEX_PORTALSESSION_COMMANDTYPE_Login, portalAddress, port, userName,
                   password, caList);
}

uint32_t JexPortalSessionLogInWithToken(JexPortalSession* session, const char* portalAddress,
                                        uint32_t port, const char* accessToken,
                                        const char* caList) {
  return PostLogin(session, JEX_PORTALSESSION_COMMANDTYPE_LoginWithToken, portalAddress, port,
                   nullptr, accessToken, caList);
}

uint32_t JexPortalSessionLogInAsGuest(JexPortalSession* session, const char* portalAddress,
                                      uint32_t port, const char* guestName, const char* roomKey,
                                      const char* caList) {
  return PostLogin(session, JEX_PORTALSESSION_COMMANDTYPE_LoginAsGuest, portalAddress, port,
                   guestName, roomKey, caList);
}

uint32_t JexPortalSessionLogInWithCAC(JexPortalSession* session, const char* portalAddress,
                                      uint32_t port, const char* caList) {
  return PostLogin(session, JEX_PORTALSESSION_COMMANDTYPE_LoginWithCac, portalAddress, port,
                   nullptr, nullptr, caList);
}

uint32_t JexPortalSessionLogInWithSAML(JexPortalSession* session, const char* portalAddress,
                                       uint32_t port, const char* key, const char* caList) {
  return PostLogin(session, JEX_PORTALSESSION_COMMANDTYPE_LoginWithSAML, portalAddress, port,
                   nullptr, key, caList);
}

uint32_t JexPortalSessionLogInWithExtData(JexPortalSession* session, const char* portalAddress,
                                          uint32_t port, const char* extData, const char* caList) {
  return PostLogin(session, JEX_PORTALSESSION_COMMANDTYPE_LoginWithExtData, portalAddress, port,
                   nullptr, extData, caList);
}

uint32_t JexPortalSessionGetAuthType(JexPortalSession* session, const char* portalAddress,
                                     uint32_t port, JexPortalSessionCommandDone done,
                                     void* userData) {
  if (session == nullptr || *session == nullptr || portalAddress == nullptr)
    return JEX_PORTALRESULT_MiscellaneousError;
  JexPortalSessionImpl* s = *session;
  JexPortalSessionCommand* c =
      JexPortalSessionCommandCreate_(JEX_PORTALSESSION_COMMANDTYPE_GetAuthType, s->allocator);
  bool ok = c != nullptr &&
            JexStringAssignCStr(&c->arguments.login.portalAddress, portalAddress) != nullptr;
  if (ok) {
    c->arguments.login.port = port;
    return JexPortalSessionPostFilledRequest_(s, c, done, userData);
  }
  JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "Failed to post, command : %s",
                JexPortalSessionCommandTypeGetName(JEX_PORTALSESSION_COMMANDTYPE_GetAuthType));
  JexPortalSessionCommandDestroy_(c);
  return JEX_PORTALRESULT_MiscellaneousError;
}

uint32_t JexPortalSessionReset(JexPortalSession* session, JexPortalSessionCommandDone done,
                               void* userData) {
  if (session == nullptr || *session == nullptr) return JEX_PORTALRESULT_MiscellaneousError;
  return JexPortalSessionPostRequest_(*session, JEX_PORTALSESSION_COMMANDTYPE_Reset, nullptr, done,
                                      userData);
}

// --- the step after every command -------------------------------------------------------

bool JexPortalSessionResetWebProxyCredentials(JexPortalSessionImpl* s) {
  JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
               "Web proxy auth failed, will reset credentials");
  if (s == nullptr) return false;
  JexPortalSessionAddRef_(s);
  bool result = false;
  JexPortalWebProxyInfo info;
  if (JexPortalWebProxyInfoConstruct(&info, s->allocator) != nullptr) {
    if (JexPortalGetWebProxyFor(JEX_PORTAL_DESTINATION_ZelkaPortal, s->portalAddress.text, s,
                                &info) &&
        info.state == 1) {
      JexPortalHttpClientProxy proxy = {};
      proxy.host = info.host.length != 0 ? info.host.text : nullptr;
      proxy.port = info.port;
      proxy.userName = info.userName.length != 0 ? info.userName.text : nullptr;
      proxy.password = info.password.length != 0 ? info.password.text : nullptr;
      JEX_LOG_INFO(JexPortalSessionGetLogCategory(),
                   "Using webproxy %s:%d to ZelkaPortal, haveUname : %d, havePassword : %d",
                   info.host.text, (int)info.port, proxy.userName != nullptr ? 1 : 0,
                   proxy.password != nullptr ? 1 : 0);
      result = JexPortalHttpClientSetWebProxy(&s->httpClient, &proxy);
      if (!result)
        JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                      "JexPortalHttpClientSetWebProxy() returned error.");
    }
    JexPortalWebProxyInfoDestruct(&info);
  }
  JexPortalSessionRelease_(s);
  return result;
}

uint32_t JexPortalSessionUseWebProxyForPortal_(JexPortalSessionImpl* s) {
  JexPortalWebProxyInfo info;
  if (JexPortalWebProxyInfoConstruct(&info, s->allocator) == nullptr)
    return JEX_PORTALRESULT_MiscConstructFailure;
  uint32_t result = JEX_PORTALRESULT_OK;
  if (JexPortalGetWebProxyFor(JEX_PORTAL_DESTINATION_ZelkaPortal, s->portalAddress.text, s,
                              &info) &&
      info.state == JEX_PORTALWEBPROXY_STATE_Known) {
    JexPortalHttpClientProxy proxy = {};
    proxy.host = info.host.length != 0 ? info.host.text : nullptr;
    proxy.port = info.port;
    proxy.userName = info.userName.length != 0 ? info.userName.text : nullptr;
    proxy.password = info.password.length != 0 ? info.password.text : nullptr;
    JEX_LOG_INFO(JexPortalSessionGetLogCategory(),
                 "Using WebProxy %s:%d to ZelkaPortal. Have Web Proxy UN? = %s and PWD? = %s",
                 info.host.text, (int)info.port, proxy.userName != nullptr ? "Yes" : "No",
                 proxy.password != nullptr ? "Yes" : "No");
    if (!JexPortalHttpClientSetWebProxy(&s->httpClient, &proxy)) {
      JEX_LOG_ERROR(
          JexPortalSessionGetLogCategory(), "%s",
          "JexPortalHttpClientSetWebProxy() returned error. But will try login without webproxy!");
      result = proxy.userName != nullptr && proxy.password != nullptr
                   ? JEX_PORTALRESULT_MiscConstructFailure
                   : JEX_PORTALRESULT_WebProxyAuthenticationRequired;
    }
  }
  JexPortalWebProxyInfoDestruct(&info);
  return result;
}

void JexPortalSessionDispatchLogOut(JexPortalSessionImpl* s, uint32_t result) {
  JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(), "Dispatch logout, errorCode : %d", (int)result);
  JexPortalSessionAddRef_(s);
  if (result == JEX_PORTALRESULT_IncorrectUserNamePassword) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "Logging out user due to Invalid Authentication");
    JexPortalSessionLogOut(&s->self, JEX_PORTALSESSION_ERRORREASON_InvalidPassword);
  } else {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "Logging out user due to Invalid WebProxy Authentication");
    JexPortalSessionLogOut(&s->self, JEX_PORTALSESSION_ERRORREASON_WebProxyAuthFailed);
  }
  JexPortalSessionRelease_(s);
}

namespace {

void DispatchOneCmdLocked(JexPortalSessionImpl* s, JexPortalSessionCommand* c);

}  // namespace

void DispatchOneCmd_(JexPortalSessionImpl* s, JexPortalSessionCommand* c) {
  JexCriticalSectionEnter(&s->requestLock);
  DispatchOneCmdLocked(s, c);
  JexCriticalSectionLeave(&s->requestLock);
}

namespace {

void DispatchOneCmdLocked(JexPortalSessionImpl* s, JexPortalSessionCommand* c) {
  for (;;) {
    // A guest session refuses a user's command before it runs, and no
    // closing step follows the refusal.
    const bool refused = s->guest && c->kind != JEX_PORTALSESSION_COMMANDTYPE_Logout &&
                         c->kind != JEX_PORTALSESSION_COMMANDTYPE_Reset &&
                         c->kind != JEX_PORTALSESSION_COMMANDTYPE_Join &&
                         c->kind != JEX_PORTALSESSION_COMMANDTYPE_RaiseHandRequest &&
                         c->kind != JEX_PORTALSESSION_COMMANDTYPE_UnraiseHandRequest &&
                         c->kind != JEX_PORTALSESSION_COMMANDTYPE_CreateTestCallRoom &&
                         c->kind != JEX_PORTALSESSION_COMMANDTYPE_GetEntityByRoomKey &&
                         c->kind != JEX_PORTALSESSION_COMMANDTYPE_SetEndpointDetailsGuest;
    uint32_t result = JexPortalSessionDispatchCommand_(s, c);
    if (refused) return;
    if (c->kind == JEX_PORTALSESSION_COMMANDTYPE_Reset ||
        c->kind == JEX_PORTALSESSION_COMMANDTYPE_LogoutAllOtherSessions ||
        c->kind == JEX_PORTALSESSION_COMMANDTYPE_ChangePasswordUrl)
      result = JEX_PORTALRESULT_OK;
    if (result == JEX_PORTALRESULT_OK) {
      s->retryWithWebProxy = true;
      return;
    }
    if (result == JEX_PORTALRESULT_WebProxyAuthenticationRequired && s->retryWithWebProxy &&
        JexPortalSessionResetWebProxyCredentials(s)) {
      // Once more with the proxy's credentials; a second 1047 in a row logs
      // the user out.
      s->retryWithWebProxy = false;
      continue;
    }
    if (result == JEX_PORTALRESULT_IncorrectUserNamePassword ||
        result == JEX_PORTALRESULT_WebProxyAuthenticationRequired ||
        result == JEX_PORTALRESULT_NotSupportedWebProxyAuthMethod)
      JexPortalSessionDispatchLogOut(s, result);
    return;
  }
}

}  // namespace
