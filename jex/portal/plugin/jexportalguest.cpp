/*
 * Asks the portal's guest service for the current client version in one blocking call and copies
 * the tag and installer location to the caller. The portal URL is split into scheme, host and
 * port, a SOAP body is built for the platform, and the request is sent at most twice: the second
 * send follows a redirect or repeats after a time-out or a 503. A 200 answer goes to ParseAnswer;
 * other outcomes become a result code. The objects of the call live on the stack and are torn down
 * through the two labels at the end, so an early exit must jump to the label that matches what
 * exists by then.
 */
#include "jex/portal/plugin/jexportalguest.h"

#include <string.h>
#include <strings.h>

#include "jex/portal/jexportalguestprotocol_gen.h"
#include "jex/portal/jexportalrequest.h"
#include "jex/portal/jexportalresponse.h"
#include "jex/portal/jexportalresult.h"

namespace {

JexLogCategory GuestClientCategory() {
  return JexLogRegisterCategoryWithGroups("ZelkaClient", "Zelka Client", "Api");
}

// One row of the platform table: the code a caller passes and the value the request carries for
// it.
struct PlatformType {
  const char* code;
  JexPortalGuestProtocolClientType type;
};

// Codes are compared whole and with case, so "W" does not match the "W32" row and the order of the
// rows does not matter. A code without a row makes Body fail, and nothing is sent.
const PlatformType kPlatforms[] = {
    {"W32", JEX_PORTALGUESTPROTOCOLCLIENTTYPE_W32}, {"W64", JEX_PORTALGUESTPROTOCOLCLIENTTYPE_W64},
    {"W", JEX_PORTALGUESTPROTOCOLCLIENTTYPE_W},     {"M", JEX_PORTALGUESTPROTOCOLCLIENTTYPE_M},
    {"L", JEX_PORTALGUESTPROTOCOLCLIENTTYPE_L},     {"S", JEX_PORTALGUESTPROTOCOLCLIENTTYPE_S},
    {"U", JEX_PORTALGUESTPROTOCOLCLIENTTYPE_U},     {"T", JEX_PORTALGUESTPROTOCOLCLIENTTYPE_T},
    {"X", JEX_PORTALGUESTPROTOCOLCLIENTTYPE_X},
};

// Fills the request body for the platform. False for a null or unknown code, or when the element
// or the body cannot be made.
bool Body(JexHttpRequest* request, const char* platform, JexAllocator* a) {
  if (platform == nullptr) return false;
  for (const PlatformType& p : kPlatforms) {
    if (strcmp(p.code, platform) != 0) continue;
    JexPortalGuestProtocolClientVersionRequest element;
    if (JexPortalGuestProtocolClientVersionRequestConstruct(&element, p.type, a) == nullptr)
      return false;
    // The outcome is kept in a variable so that the element is destructed on success and on
    // failure alike.
    const bool ok = JexPortalGenerateAndSetHttpRequestBody(
        request, JEX_PORTALSOAPBODYTYPE_CLIENTVERSIONREQUEST, &element);
    JexPortalGuestProtocolClientVersionRequestDestruct(&element);
    return ok;
  }
  return false;
}

// Reads a 200 answer into the outputs: 200 or 1004.
uint32_t ParseAnswer(const JexHttpResponse* response, JexString* currentTag,
                     JexString* installerUri, JexAllocator* a) {
  if (response->body.length == 0) {
    JEX_LOG_ERROR(GuestClientCategory(), "JexPortalGuestParseResponse: %s", "no data to parse!");
    return JEX_PORTALRESULT_ParseFailureForResponse;
  }
  JexPortalSoapEnvelopeType* envelope =
      JexPortalSessionParseResponse_((const char*)response->body.data, response->body.length, a);
  if (envelope == nullptr) {
    JEX_LOG_ERROR(GuestClientCategory(), "JexPortalGuestParseResponse: %s",
                  "JexPortalSoapEnvelopeCreateFromXml() returned error!");
    return JEX_PORTALRESULT_ParseFailureForResponse;
  }
  // Starts as the parse failure, so the branches below that only log return it unchanged.
  uint32_t result = JEX_PORTALRESULT_ParseFailureForResponse;
  auto* record = (const JexPortalSoapEnvelopeTypeRecord*)envelope->object;
  auto* content = (const JexPortalSoapEnvelopeTypeContentRecord*)record->content.object;
  // Each level of the envelope may be absent: no content record gives no answer, and an answer
  // handle may itself be empty. Both end in the same error.
  const JexXsdHandle* answer =
      content != nullptr ? JexPortalSoapBodyTypeGetClientVersionResponseConst(&content->Body)
                         : nullptr;
  if (answer == nullptr || answer->object == nullptr) {
    JEX_LOG_ERROR(GuestClientCategory(), "ParseClientVersionRequestResponse: %s",
                  "JexPortalSoapBodyTypeGetClientVersionResponse returned an error!");
  } else {
    const JexString* tag = JexPortalGuestProtocolClientVersionResponseGetCurrentTag(answer);
    const JexString* uri = JexPortalGuestProtocolClientVersionResponseGetInstallerURI(answer);
    // An installer fetched over plain HTTP could be swapped on the way.
    if (tag == nullptr || uri == nullptr || strncasecmp(uri->text, "https://", 8) != 0) {
      JEX_LOG_ERROR(GuestClientCategory(), "ParseClientVersionRequestResponse: %s",
                    "the answer names no https installer location");
    } else if (JexStringAssign(currentTag, tag) != nullptr &&
               JexStringAssign(installerUri, uri) != nullptr) {
      result = JEX_PORTALRESULT_OK;
    } else {
      result = JEX_PORTALRESULT_MiscConstructFailure;
    }
  }
  // The tag and the location point into the envelope, so it may go only after both were copied.
  JexPortalSoapEnvelopeDelete(envelope);
  return result;
}

// Puts the response back to its freshly constructed state for a second send. The allocator is read
// first because the destructed response can no longer be asked for it.
void ClearGuestResponse(JexHttpResponse* response) {
  JexAllocator* a = response->allocator;
  JexHttpResponseDestruct(response);
  JexHttpResponseConstruct(response, a);
}

}  // namespace

uint32_t JexPortalGuestClientVersionRequest(JexTimerManager* timerManager, const char* portalUrl,
                                            const char* platform,
                                            const JexVector<JexStringPair>* applicationProperties,
                                            JexString* currentTag, JexString* installerUri,
                                            const JexPortalHttpClientProxy* proxy,
                                            const char* trustList, JexAllocator* allocator) {
  if (timerManager == nullptr || currentTag == nullptr || installerUri == nullptr ||
      allocator == nullptr)
    return JEX_PORTALRESULT_MiscConstructFailure;
  // The https defaults stand before the URL is split.
  bool secure = true;
  uint32_t port = 443;
  JexString host;
  if (JexStringConstructDefault(&host, allocator) == nullptr)
    return JEX_PORTALRESULT_MiscConstructFailure;
  if (!JexPortalSplitUrl(portalUrl, &secure, &host, &port)) {
    JexStringDestruct(&host);
    return JEX_PORTALRESULT_MiscConstructFailure;
  }
  // Remembers the scheme the caller asked for. The redirect check uses this value and not the
  // current one, so a call that began on TLS cannot end on plain HTTP.
  const bool startedSecure = secure;
  JexString url;
  if (JexStringConstructFormatted(&url, allocator, "%s://%s:%u/services/ZelkaPortalGuestService",
                                  secure ? "https" : "http", host.text, port) == nullptr) {
    JexStringDestruct(&host);
    return JEX_PORTALRESULT_MiscConstructFailure;
  }
  // Holds until the first send, so a jump to the clean-up from any step before it reports a
  // construction failure.
  uint32_t result = JEX_PORTALRESULT_MiscConstructFailure;
  JexPortalHttpClient client;
  JexHttpRequest request;
  JexHttpResponse response;
  // The clean-up destructs the request and the response only when these say that they were
  // constructed.
  bool haveRequest = false, haveResponse = false;
  if (JexPortalHttpClientConstruct(&client, timerManager, nullptr, trustList, secure, allocator) ==
      nullptr) {
    JEX_LOG_ERROR(GuestClientCategory(), "%s", "JexPortalHttpClientConstruct returned error!");
    goto done;
  }
  if (proxy != nullptr && proxy->host != nullptr && proxy->host[0] != '\0') {
    const bool user = proxy->userName != nullptr && proxy->userName[0] != '\0';
    const bool password = proxy->password != nullptr && proxy->password[0] != '\0';
    JEX_LOG_INFO(GuestClientCategory(),
                 "Using WebProxy %s:%d to ZelkaPortal for GuestClientVersionRequest. Have Web "
                 "Proxy UN? = %s and PWD? = %s",
                 proxy->host, (int)proxy->port, user ? "Yes" : "No", password ? "Yes" : "No");
    if (!JexPortalHttpClientSetWebProxy(&client, proxy)) {
      JEX_LOG_ERROR(GuestClientCategory(), "%s",
                    "JexPortalHttpClientSetWebProxy() returned error.");
      // With a user name and a password at hand the refusal counts as a construction failure. With
      // either one missing the caller is told that the proxy wants credentials, so that it can ask
      // for them and call again.
      result = user && password ? JEX_PORTALRESULT_MiscConstructFailure
                                : JEX_PORTALRESULT_WebProxyAuthenticationRequired;
      goto destroyClient;
    }
  }
  haveRequest = JexHttpRequestConstruct(&request, url.text, "POST", allocator) != nullptr;
  if (!haveRequest) {
    JEX_LOG_ERROR(GuestClientCategory(), "%s", "HttpRequestConstruct returned error!");
    goto destroyClient;
  }
  haveResponse = JexHttpResponseConstruct(&response, allocator) != nullptr;
  if (!haveResponse) {
    JEX_LOG_ERROR(GuestClientCategory(), "%s", "HttpResponseConstruct returned error!");
    goto destroyClient;
  }
  // The steps run left to right and stop at the first failure; the platform code is checked here,
  // inside Body.
  if (!Body(&request, platform, allocator) ||
      JexHttpRequestAddHeader(&request, "User-Agent",
                              JexPortalSessionGetApplicationName(applicationProperties)) ==
          nullptr ||
      JexHttpRequestAddHeader(&request, "SOAPAction", "getClientVersion") == nullptr) {
    JEX_LOG_ERROR(GuestClientCategory(), "%s", "GenerateClientVersionRequest failed!");
    goto destroyClient;
  }
  result = JexPortalHttpClientSendRequestSyncWithoutSession(&client, host.text, port, &request,
                                                            &response, allocator);
  // A time-out passes through on purpose: the block below gives it a second try. Any other send
  // failure ends the call with its own code.
  if (result != JEX_PORTALRESULT_OK && result != JEX_PORTALRESULT_HTTPRequestTimedOut) {
    JEX_LOG_ERROR(GuestClientCategory(), "%s",
                  "JexPortalHttpClientSendRequestSync returned error!");
    goto destroyClient;
  }
  {
    // Status 0 stands for a time-out, which has no answer to read. The extra braces keep status
    // out of the scope of the destroyClient label, because C++ forbids a goto past an initialized
    // variable into its scope.
    uint32_t status = result == JEX_PORTALRESULT_OK ? response.status : 0;
    if (status == 0 || status == 301 || status == 302 || status == 503) {
      // One redirect, or one more try; never from TLS down to plain HTTP.
      const char* location = status != 0 ? JexHttpResponseGetHeader(&response, "Location") : nullptr;
      bool nextSecure = secure;
      if (location != nullptr) {
        JexString newHost;
        uint32_t newPort = 0;
        const bool read = JexStringConstructDefault(&newHost, allocator) != nullptr &&
                          JexPortalSplitUrl(location, &nextSecure, &newHost, &newPort);
        // From https to https, from http to http and from http to https may go on; only the step
        // down from a TLS start is refused.
        if (read && startedSecure && !nextSecure) {
          JEX_LOG_ERROR(GuestClientCategory(), "redirect from https to plain http refused: %s",
                        location);
          result = JEX_PORTALRESULT_RejectedByPortal;
        } else if (read) {
          JexStringAssign(&host, &newHost);
          port = newPort;
        }
        JexStringDestruct(&newHost);
        if (!read) result = JEX_PORTALRESULT_RejectedByPortal;
        // The result was OK when a Location header could be read, so this value can only come from
        // the two checks above.
        if (result == JEX_PORTALRESULT_RejectedByPortal) goto destroyClient;
      } else if (!startedSecure) {
        nextSecure = true;  // an upgrade to TLS is the only toggle made
        port = 443;
      }
      // Touches the client only when the scheme changes, for example when a call that began on
      // http is repeated on https.
      if (nextSecure != secure && !JexPortalHttpClientSetSecure(&client, nextSecure)) {
        JEX_LOG_ERROR(GuestClientCategory(), "%s", "JexPortalHttpClientSetSecure returned error!");
        result = JEX_PORTALRESULT_MiscConstructFailure;
        goto destroyClient;
      }
      secure = nextSecure;
      // Without this the second answer would be read into a response that still holds the status,
      // headers and body of the first.
      ClearGuestResponse(&response);
      result = JexPortalHttpClientSendRequestSyncWithoutSession(&client, host.text, port,
                                                                &request, &response, allocator);
      // No exception for a time-out here: the second send was the last.
      if (result != JEX_PORTALRESULT_OK) {
        JEX_LOG_ERROR(GuestClientCategory(), "%s",
                      "JexPortalHttpClientSendRequestSync returned error!");
        goto destroyClient;
      }
      status = response.status;
    }
    // A redirect in the second answer ends here as well: 302 followed by 302 is RejectedByPortal,
    // not a third send.
    if (status != 200) {
      JEX_LOG_ERROR(GuestClientCategory(), "client version request failed, result code %u", status);
      result = JEX_PORTALRESULT_RejectedByPortal;
    } else {
      result = ParseAnswer(&response, currentTag, installerUri, allocator);
    }
  }
// The request and the response go before the client that sent them. Jumps to done skip this part
// because the client was not constructed.
destroyClient:
  if (haveResponse) JexHttpResponseDestruct(&response);
  if (haveRequest) JexHttpRequestDestruct(&request);
  JexPortalHttpClientDestruct(&client);
done:
  JexStringDestruct(&url);
  JexStringDestruct(&host);
  return result;
}
