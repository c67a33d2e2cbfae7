// The smart-card log-in exchange with the portal's CAC service and the
// reading of its answer.
#include <inttypes.h>
#include <string.h>

#include "jex/portal/jexportalcacprotocol_gen.h"
#include "jex/portal/jexportalrequest.h"
#include "jex/portal/jexportalresult.h"
#include "jex/portal/jexportalsession.h"
#include "jex/xml/jexxsdhandle.h"

namespace {

// An absent optional member counts as success and leaves the target as it was, so a value from an
// earlier log-in stays in the session. False means that a present value could not be copied.
bool Take(JexString* to, const JexString* from) {
  return from == nullptr || JexStringAssign(to, from) != nullptr;
}

// The request: the plain log-in request (client type W) inside the CAC
// request with the endpoint id. Null, logged, when it cannot be built.
JexXsdHandle* BuildRequest(JexPortalSessionImpl* s, JexXsdHandle* request) {
  // The handles nest from the inside out: the client type goes into login, login into base, base
  // and the endpoint id into the caller's request. The two inner handles are released here
  // whatever the outcome. The request is constructed only when the result is non-null, and the
  // caller must then release it with JexSharedPtrDestruct.
  JexXsdHandle login, base;
  if (JexXsdValueOptListChildHandleConstructDefault(&login, s->allocator) == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "JexPortalCACProtocolCacLogInRequestConstruct() returned error!");
    return nullptr;
  }
  JexXsdHandle* result = nullptr;
  // The || matters: base is constructed only after the client type was set, and its destruct call
  // stands in the else branch, where base is known to exist.
  if (JexXsdValueOptListChildHandleSetValue(&login, JEX_PORTALCACPROTOCOLCLIENTTYPE_W) == nullptr ||
      JexPortalCACProtocolLoginRequestTypeConstruct(&base, &login, s->allocator) == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "JexPortalCACProtocolLoginRequestTypeConstruct() returned error!");
  } else {
    if (JexPortalCACProtocolCacLogInRequestTypeConstruct(request, &base, s->endpointId.text,
                                                         s->allocator) != nullptr)
      result = request;
    else
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                    "JexPortalCACProtocolCacLogInRequestTypeConstruct() returned error!");
    JexSharedPtrDestruct(&base);
  }
  JexSharedPtrDestruct(&login);
  return result;
}

}  // namespace

// Stores the limits and the router proxy rule of the log-in answer as text capabilities. The
// caller has made sure that login and its object are not null. A missing member costs a warning
// and not the log-in, since nothing is returned to ParseLogInWithCacResponse_.
void SetTenantCapabilitiesFromCacLogInResponse(JexPortalSessionImpl* s, const JexSharedPtr* login) {
  // The row order decides what is stored when a member is missing: with no MinMediaPort, both PIN
  // lengths are set, but neither media port nor ZelkaRouterProxyConfig is.
  struct Row {
    const int32_t* (*get)(const JexPortalCACProtocolLogInResponse*);
    const char* name;
    const char* missing;
  };
  static const Row kRows[] = {
      {&JexPortalCACProtocolLogInResponseGetMaximumPINLength, "MaximumPinLength",
       "Unable to parse MaximumPINLength from loginResponse"},
      {&JexPortalCACProtocolLogInResponseGetMinimumPINLength, "MinimumPinLength",
       "Unable to parse MinimumPINLength from loginResponse"},
      {&JexPortalCACProtocolLogInResponseGetMinMediaPort, "MinMediaPort",
       "Unable to parse Min Media Port from loginResponse"},
      {&JexPortalCACProtocolLogInResponseGetMaxMediaPort, "MaxMediaPort",
       "Unable to parse Max Media Port from loginResponse"},
  };
  // The chain stops at the first member missing.
  for (const Row& row : kRows) {
    const int32_t* value = row.get(login);
    if (value == nullptr) {
      JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "%s", row.missing);
      return;
    }
    // The longest int32_t in decimal, -2147483648, takes 11 characters and a terminator, so 16
    // bytes hold any value without truncation.
    char text[16];
    snprintf(text, sizeof(text), "%" PRId32, *value);
    JexPortalSessionSetTenantCapability_(s, row.name, text);
  }
  const JexString* proxy = JexPortalCACProtocolLogInResponseGetZrProxyConfig(login);
  if (proxy == nullptr) {
    JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "%s",
                    "Unable to parse ZrProxyConfig from loginResponse");
    return;
  }
  JexPortalSessionSetTenantCapability_(s, "ZelkaRouterProxyConfig", proxy->text);
}

// True needs a user name, an auth token and successful copies; a missing portal version is just
// logged. The fields are written one after the other and not rolled back, so after false the
// caller must not rely on token, userName or the session's addresses.
bool ParseLogInWithCacResponse_(JexPortalSessionImpl* s, const char* text, JexSizeT length,
                                JexString* token, JexString* userName) {
  JexPortalSoapEnvelopeType* envelope = JexPortalSessionParseResponse_(text, length, s->allocator);
  if (envelope == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "ParseResponse() returned error!");
    return false;
  }
  auto* record = (const JexPortalSoapEnvelopeTypeRecord*)envelope->object;
  auto* content = (const JexPortalSoapEnvelopeTypeContentRecord*)record->content.object;
  // Content and body are tested before the response is asked for, so an envelope without them
  // takes the error branch below instead of a read through a null pointer.
  const JexXsdHandle* answer = content != nullptr && content->Body.object != nullptr
                                   ? JexPortalSoapBodyTypeGetCACLoginResponseConst(&content->Body)
                                   : nullptr;
  bool ok = false;
  if (answer == nullptr || answer->object == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "JexPortalSoapBodyTypeGetCACLoginResponseConst() returned error!");
  } else {
    // None of these pointers is released by itself. They are used up to the deletion of the
    // envelope, and what has to last longer is copied before that.
    const JexString* name = JexPortalCACProtocolCacLoginResponseTypeGetRealUsername(answer);
    const JexString* auth = JexPortalCACProtocolCacLoginResponseTypeGetAuthToken(answer);
    const JexString* version = JexPortalCACProtocolCacLoginResponseTypeGetPortalVersion(answer);
    const auto* base =
        &((const JexPortalCACProtocolCacLoginResponseTypeRecord*)answer->object)->base;
    const JexPortalCACProtocolLogInResponse* login =
        JexPortalCACProtocolLoginResponseTypeGetLogInResponse(base);
    if (name == nullptr) {
      JEX_LOG_ERROR(
          JexPortalSessionGetLogCategory(), "%s",
          "Login has failed as there was an issue getting the userName from loginResponse");
    } else if (auth == nullptr) {
      JEX_LOG_ERROR(
          JexPortalSessionGetLogCategory(), "%s",
          "Login has failed as there was an issue getting the authToken from loginResponse");
    } else if (JexStringAssign(userName, name) != nullptr &&
               JexStringAssign(token, auth) != nullptr) {
      if (version != nullptr)
        JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "Portal Version from LoginResponse is %s",
                     version->text);
      else
        JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                      "Error getting the portalVersion from loginResponse");
      ok = true;
      if (login != nullptr && login->object != nullptr) {
        // The && stops at the first copy that fails: the later fields keep their old values and
        // the log-in counts as failed.
        ok = Take(&s->pak2, JexPortalCACProtocolLogInResponseGetPak2(login)) &&
             Take(&s->pak, JexPortalCACProtocolLogInResponseGetPak(login)) &&
             Take(&s->zmAddress, JexPortalCACProtocolLogInResponseGetZmaddress(login)) &&
             Take(&s->locationTag, JexPortalCACProtocolLogInResponseGetLoctag(login)) &&
             Take(&s->externalAddress,
                  JexPortalCACProtocolLogInResponseGetEndpointExternalIPAddress(login)) &&
             Take(&s->proxyAddress, JexPortalCACProtocolLogInResponseGetProxyaddress(login));
        // The manager address carries the manager's id and TLS parameters,
        // the proxy address its port.
        if (ok && JexPortalCACProtocolLogInResponseGetZmaddress(login) != nullptr)
          ok = JexPortalSessionTakeZmAddress_(s, s->zmAddress.text, true);
        // An absent member skips its parsing. Without this test the address that Take left in the
        // session from an earlier log-in would be parsed again as if it had just arrived.
        if (ok && JexPortalCACProtocolLogInResponseGetProxyaddress(login) != nullptr)
          ok = JexPortalSessionTakeZelkaProxyAddress_(s, s->proxyAddress.text);
        // The capabilities come last, so an answer whose addresses could not be taken leaves them
        // unchanged.
        if (ok) SetTenantCapabilitiesFromCacLogInResponse(s, login);
      }
    }
  }
  JexPortalSoapEnvelopeDelete(envelope);
  return ok;
}

// Runs one blocking exchange with the portal. When a 200 answer leads to OK, authToken and
// userName are both non-empty and authTokenReusable is set.
uint32_t JexPortalSessionDoLogInWithCac_(JexPortalSessionImpl* s) {
  // Always over TLS on 443: no plain retry, no redirect.
  if (!JexPortalHttpClientSetSecure(&s->httpClient, true)) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "JexPortalSessionSetPortalSecure returned error!");
    return JEX_PORTALRESULT_MiscConstructFailure;
  }
  // Port and URL are set before the request is constructed, since JexHttpRequestConstruct takes
  // s->requestUrl.
  s->portalPort = s->securePort;
  GeneratePortalUrl_(s, "ZelkaPortalCACService");
  JexXsdHandle element;
  if (BuildRequest(s, &element) == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "GenerateLogInRequestForCAC() returned error!");
    return JEX_PORTALRESULT_MiscConstructFailure;
  }
  JexHttpRequest request;
  JexHttpResponse response;
  uint32_t result = JEX_PORTALRESULT_MiscConstructFailure;
  // The three flags chain: the response is constructed only if the request was, and the body is
  // set only if both exist. At the end made and answered decide which destructors run, so a
  // failure half-way does not destruct an object that was not constructed.
  const bool made = JexHttpRequestConstruct(&request, s->requestUrl.text, "POST", s->allocator) !=
                    nullptr;
  const bool answered = made && JexHttpResponseConstruct(&response, s->allocator) != nullptr;
  const bool body = answered && JexPortalGenerateAndSetHttpRequestBody(
                                    &request, JEX_PORTALSOAPBODYTYPE_CACLOGINREQUEST, &element);
  JexSharedPtrDestruct(&element);
  if (!body) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "GenerateLogInRequestForCAC() returned error!");
  } else {
    // No Authorization: the portal takes the identity from the client
    // certificate of the TLS connection (see the header).
    JexPortalHttpRequestSetHeaders_(&request, s, "cacLogIn",
                                    JexPortalSessionGetApplicationName(&s->applicationProperties),
                                    false);
    result = JexPortalHttpClientSendRequestSync(s, &request, &response);
    if (result != JEX_PORTALRESULT_OK) {
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                    "JexPortalHttpClientSendRequestSync returned error!");
    } else if (response.status == 200) {
      if (!ParseLogInWithCacResponse_(s, (const char*)response.body.data, response.body.length,
                                      &s->authToken, &s->userName)) {
        JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                      "ParseLogInResponse() returned error!");
        result = JEX_PORTALRESULT_ParseFailureForResponse;
      } else if (s->authToken.length == 0 || s->userName.length == 0) {
        // The lengths are logged and not the token itself.
        JEX_LOG_ERROR(JexPortalSessionGetLogCategory(),
                      "Login failed as str length of the authentication token or the userName we "
                      "recieved is <=0. AuthToken lenth = %ld username length = %ld",
                      (long)s->authToken.length, (long)s->userName.length);
        result = JEX_PORTALRESULT_ParseFailureForResponse;
      } else {
        s->authTokenReusable = true;
      }
    } else {
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "Login failed, result code %u",
                    response.status);
      // A 401 becomes IncorrectUserNamePassword and a 503 ServiceUnavailable without a look at the
      // body; another status, such as 500, takes its result from
      // JexPortalSessionParseFaultResponse_.
      result = response.status == 401 ? JEX_PORTALRESULT_IncorrectUserNamePassword
               : response.status == 503
                   ? JEX_PORTALRESULT_ServiceUnavailable
                   : JexPortalSessionParseFaultResponse_(&response, response.status, s->allocator);
    }
  }
  if (answered) JexHttpResponseDestruct(&response);
  if (made) JexHttpRequestDestruct(&request);
  return result;
}
