// The session's tokens: their delivery to the owner as login credentials
// and the refresh of the access token by a repeated log-in.
#include <string.h>

#include "jex/portal/jexportalrequest.h"
#include "jex/portal/jexportalresult.h"
#include "jex/portal/jexportalsession.h"
#include "jex/portal/jexportaluserprotocol_gen.h"
#include "jex/web/jexjson.h"

namespace {

void WipeToken(JexString* s) {
  if (s->length != 0) memset(s->text, 0, s->length);
}

// The access-token document: user name, reusable flag, endpoint id, token
// and the portal ("https://" or "http://" and the host, without port or
// path). False when it cannot be built.
bool AccessTokenDocument(JexPortalSessionImpl* s, JexString* out) {
  JexJson json;
  if (JexJsonConstructObject(&json, s->allocator) == nullptr) return false;
  JexString portal;
  bool ok = JexStringConstructDefault(&portal, s->allocator) != nullptr;
  if (ok) {
    JexSizeT host = 0;
    while (host < s->portalAddress.length && s->portalAddress.text[host] != '/' &&
           s->portalAddress.text[host] != ':')
      ++host;
    ok = JexStringAssignFormatted(&portal, "%s%.*s", s->httpClient.secure ? "https://" : "http://",
                                  (int)host, s->portalAddress.text) != nullptr &&
         JexJsonObjectAddString(&json, "username", s->userName.text) &&
         JexJsonObjectAddBool(&json, "reusable", s->authTokenReusable ? 1 : 0) &&
         JexJsonObjectAddString(&json, "endpointId", s->endpointId.text) &&
         JexJsonObjectAddString(&json, "authToken", s->authToken.text) &&
         JexJsonObjectAddString(&json, "portal", portal.text) && JexJsonSerialize(&json, out);
    JexStringDestruct(&portal);
  }
  JexJsonDestruct(&json);
  return ok;
}

}  // namespace

void SendTokenCallback(JexPortalSessionImpl* s, bool accessToken, bool jwt, bool refreshToken) {
  if (s == nullptr || s->callbacks.tokensReceivedCallback == nullptr) {
    JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "%s",
                    "Failed to send tokens. Check if the Callback is registered");
    return;
  }
  JexPortalSessionAddRef_(s);
  JexLoginCredentials records[3];
  JexSizeT count = 0;
  if (accessToken && s->authToken.length != 0) {
    JexString document;
    if (JexStringConstructDefault(&document, s->allocator) != nullptr) {
      if (AccessTokenDocument(s, &document) &&
          JexLoginCredentialsConstruct(&records[count], s->userName.text, document.text,
                                       JEX_LOGINTYPE_AccessToken, s->endpointId.text,
                                       s->allocator) != nullptr)
        ++count;
      WipeToken(&document);
      JexStringDestruct(&document);
    }
  }
  if (jwt && s->jwtToken.length != 0 &&
      JexLoginCredentialsConstruct(&records[count], "", s->jwtToken.text, JEX_LOGINTYPE_JWTToken,
                                   "", s->allocator) != nullptr)
    ++count;
  if (refreshToken && s->refreshToken.length != 0 &&
      JexLoginCredentialsConstruct(&records[count], "", s->refreshToken.text,
                                   JEX_LOGINTYPE_RefreshToken, "", s->allocator) != nullptr)
    ++count;
  if (count == 0)
    JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "%s",
                    "Failed to trigger token received callback as tokens not available");
  else
    s->callbacks.tokensReceivedCallback(&s->self, records, count, s->userData);
  while (count > 0) JexLoginCredentialsDestruct(&records[--count]);
  // The tokens stand in for the password from now on.
  WipeToken(&s->password);
  JexStringClear(&s->password);
  JexPortalSessionRelease_(s);
}

bool JexPortalSessionRefreshAccessToken(JexPortalSession* session, JexPortalSessionCommandDone done,
                                        void* userData) {
  JexPortalSessionImpl* s = *session;
  JexPortalSessionCommand* c = JexPortalSessionCommandCreate_(
      JEX_PORTALSESSION_COMMANDTYPE_RefreshAccessToken, s->allocator);
  if (c == nullptr) return false;
  c->request.done = done;
  c->request.userData = userData;
  if (PostPortalCmd_(s, c)) return true;
  JEX_LOG_ERROR(
      JexPortalSessionGetLogCategory(), "Failed to post, command : %s",
      JexPortalSessionCommandTypeGetName(JEX_PORTALSESSION_COMMANDTYPE_RefreshAccessToken));
  JexPortalSessionCommandDestroy_(c);
  return false;
}

uint32_t JexPortalSessionRefreshAccessToken_(JexPortalSessionImpl* s) {
  GeneratePortalUrl_(s, "v1_1/ZelkaPortalUserService");
  JexHttpRequest request;
  JexHttpResponse response;
  uint32_t result = JexPortalSessionConstructExchange_(s, &request, &response);
  if (result != JEX_PORTALRESULT_OK) return result;
  result = JEX_PORTALRESULT_MiscConstructFailure;
  JexXsdHandle element;
  bool built = JexPortalUserProtocolLogInRequestConstructDefault(&element, s->allocator) != nullptr;
  const bool body =
      built &&
      JexPortalUserProtocolLogInRequestSetClientType(
          &element, JEX_PORTALUSERPROTOCOLCLIENTTYPE_W) != nullptr &&
      JexPortalUserProtocolLogInRequestSetReturnAuthToken(&element, true) != nullptr &&
      JexPortalGenerateAndSetHttpRequestBody(
          &request, JEX_PORTALSOAPBODYTYPE_JEXPORTALUSERPROTOCOLLOGINREQUEST, &element);
  if (built) JexPortalUserProtocolLogInRequestDestruct(&element);
  if (!body) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "GenerateLogInRequestHC() returned error!");
  } else {
    // Credentials go over TLS only; the session stays on TLS whatever the
    // send's outcome (no switch to plain HTTP).
    JexPortalHttpRequestSetHeaders_(&request, s, "logIn",
                                    JexPortalSessionGetApplicationName(&s->applicationProperties),
                                    s->httpClient.secure);
    result = JexPortalHttpClientSendRequestSync(s, &request, &response);
    const uint32_t status = result == JEX_PORTALRESULT_OK ? response.status : 0;
    if (status == 200) {
      JexPortalSoapEnvelopeType* envelope = nullptr;
      const JexXsdHandle* a = JexPortalSessionAnswer_(
          &response, s->allocator, JexPortalSoapBodyTypeGetJexPortalUserProtocolLogInResponseConst,
          &envelope);
      const JexString* token = a != nullptr ? JexPortalUserProtocolLogInResponseGetAuthToken(a)
                                            : nullptr;
      if (a == nullptr) {
        // An answer that does not read is no refresh.
        JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                      "ParseLoginResponseForRefreshAccessToken_() returned error!");
        result = JEX_PORTALRESULT_ParseFailureForResponse;
      } else {
        const JexString* pak = JexPortalUserProtocolLogInResponseGetPak(a);
        if (token != nullptr && token->length != 0 &&
            JexStringAssign(&s->authToken, token) != nullptr)
          s->authTokenReusable = true;
        if (pak != nullptr) JexStringAssign(&s->pak, pak);
        result = JEX_PORTALRESULT_OK;
      }
      JexPortalSoapEnvelopeDelete(envelope);
    } else {
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "RefreshAccessToken failed, http status %u",
                    status);
      result = JEX_PORTALRESULT_ParseFailureForResponse;
      if (status == 401) {
        JexPortalSessionLogOut(&s->self, JEX_PORTALSESSION_ERRORREASON_InvalidPassword);
        result = JEX_PORTALRESULT_IncorrectUserNamePassword;
      }
    }
  }
  JexHttpResponseDestruct(&response);
  JexHttpRequestDestruct(&request);
  return result;
}
