// The guest service's requests of the portal session: the portal version
// and the log-in as a guest with a room key.
#include <string.h>

#include "jex/portal/jexportalguestprotocol_gen.h"
#include "jex/portal/jexportalresult.h"
#include "jex/portal/jexportalrequest.h"
#include "jex/portal/jexportalsession.h"
#include "jex/portal/jexportalsystem.h"

namespace {

// The result of a guest exchange that did not end in 200: transport
// results as they are, 401 and 503 by status, other statuses by the fault.
uint32_t GuestFailure(uint32_t result, const JexHttpResponse* response, const char* message,
                      JexAllocator* a) {
  if (result != JEX_PORTALRESULT_OK) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "JexPortalHttpClientSendRequestSync returned error!");
    return result;
  }
  JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), message, response->status);
  if (response->status == 401) return JEX_PORTALRESULT_IncorrectUserNamePassword;
  if (response->status == 503) return JEX_PORTALRESULT_ServiceUnavailable;
  return JexPortalSessionParseFaultResponse_(response, response->status, a);
}

bool TakeGuestText(JexString* to, const JexString* from) {
  return from == nullptr || JexStringAssign(to, from) != nullptr;
}

uint32_t SendGuestRequest(JexPortalSessionImpl* s, JexHttpRequest* request,
                          JexHttpResponse* response, const char* action) {
  JexPortalHttpRequestSetHeaders_(request, s, action,
                                  JexPortalSessionGetApplicationName(&s->applicationProperties),
                                  false);
  return JexPortalHttpClientSendRequestSync(s, request, response);
}

}  // namespace

uint32_t JexPortalSessionDoGetPortalVersionGuest_(JexPortalSessionImpl* session) {
  GeneratePortalUrl_(session, "ZelkaPortalGuestService");
  JexHttpRequest request;
  JexHttpResponse response;
  uint32_t result;
  if (!JexPortalSessionPrepareRequest_(
          session, JEX_PORTALSOAPBODYTYPE_JEXPORTALGUESTPROTOCOLGETPORTALVERSIONREQUEST,
          &JexPortalGuestProtocolGetPortalVersionRequestConstructDefault,
          &JexPortalGuestProtocolGetPortalVersionRequestDestruct,
          "GenerateGetPortalVersionGuestRequest() returned error!", &request, &response, &result))
    return result;
  result = JexPortalSessionUseWebProxyForPortal_(session);
  if (result == JEX_PORTALRESULT_OK)
    result = SendGuestRequest(session, &request, &response, "getPortalVersion");
  if (result != JEX_PORTALRESULT_OK || response.status != 200) {
    result = GuestFailure(result, &response, "GetPortalVersion failed, result code %u",
                          session->allocator);
  } else {
    JexPortalSoapEnvelopeType* envelope = nullptr;
    const JexXsdHandle* answer = JexPortalSessionAnswer_(
        &response, session->allocator,
        JexPortalSoapBodyTypeGetJexPortalGuestProtocolGetPortalVersionResponseConst, &envelope);
    const JexString* version =
        answer != nullptr ? JexPortalGuestProtocolGetPortalVersionResponseGetPortalVersion(answer)
                          : nullptr;
    if (version == nullptr || version->length == 0) {
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                    "ParseGetPortalVersionResponseGuest_ returned error!");
      result = JEX_PORTALRESULT_ParseFailureForResponse;
    } else if (!TakeGuestText(&session->portalVersion, version)) {
      result = JEX_PORTALRESULT_MiscConstructFailure;
    } else {
      JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "Portal Version: %s",
                      session->portalVersion.text);
    }
    JexPortalSoapEnvelopeDelete(envelope);
  }
  JexHttpResponseDestruct(&response);
  JexHttpRequestDestruct(&request);
  return result;
}

uint32_t JexPortalSessionDoLogInAsGuest_(JexPortalSessionImpl* session, const char* roomKey,
                                         const char* guestName) {
  if (roomKey == nullptr || roomKey[0] == '\0' || guestName == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "GenerateLogInAsGuestRequest() returned error!");
    return JEX_PORTALRESULT_MiscConstructFailure;
  }
  session->guest = true;
  GeneratePortalUrl_(session, "ZelkaPortalGuestService");
  JexPortalGuestProtocolLogInAsGuestRequest element;
  if (JexPortalGuestProtocolLogInAsGuestRequestConstruct(&element, roomKey, guestName,
                                                         session->allocator) == nullptr ||
      (session->endpointId.length != 0 &&
       (JexPortalGuestProtocolLogInAsGuestRequestSetReturnJwtTokens(&element, true) == nullptr ||
        JexPortalGuestProtocolLogInAsGuestRequestSetEndpointGuid(&element, session->endpointId.text) ==
            nullptr))) {
    JexPortalGuestProtocolLogInAsGuestRequestDestruct(&element);
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "GenerateLogInAsGuestRequest() returned error!");
    return JEX_PORTALRESULT_MiscConstructFailure;
  }
  JexHttpRequest request;
  JexHttpResponse response;
  uint32_t result = JEX_PORTALRESULT_MiscConstructFailure;
  const bool made = JexHttpRequestConstruct(&request, session->requestUrl.text, "POST",
                                            session->allocator) != nullptr;
  const bool answered = made && JexHttpResponseConstruct(&response, session->allocator) != nullptr;
  const bool body = answered && JexPortalGenerateAndSetHttpRequestBody(
                                    &request, JEX_PORTALSOAPBODYTYPE_LOGINASGUESTREQUEST, &element);
  JexPortalGuestProtocolLogInAsGuestRequestDestruct(&element);
  if (!body) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "GenerateLogInAsGuestRequest() returned error!");
  } else {
    result = SendGuestRequest(session, &request, &response, "logInAsGuest");
    if (result != JEX_PORTALRESULT_OK || response.status != 200) {
      result = GuestFailure(result, &response, "Login failed, result code %u", session->allocator);
    } else {
      JexPortalSoapEnvelopeType* envelope = nullptr;
      const JexXsdHandle* a = JexPortalSessionAnswer_(
          &response, session->allocator, JexPortalSoapBodyTypeGetLogInAsGuestResponseConst,
          &envelope);
      const int32_t* guestId = a != nullptr ? JexPortalGuestProtocolLogInAsGuestResponseGetGuestID(a)
                                            : nullptr;
      if (guestId == nullptr) {
        JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                      "ParseLogInAsGuestResponse_ returned error!");
        result = JEX_PORTALRESULT_ParseFailureForResponse;
      } else {
        session->guestId = *guestId;
        JexStringAssignCStr(&session->roomKey, roomKey);
        const bool* locked = JexPortalGuestProtocolLogInAsGuestResponseGetIsLocked(a);
        const bool* pin = JexPortalGuestProtocolLogInAsGuestResponseGetHasPin(a);
        session->roomIsLocked = locked != nullptr && *locked;
        session->roomHasPin = pin != nullptr && *pin;
        const bool ok =
            TakeGuestText(&session->userName, JexPortalGuestProtocolLogInAsGuestResponseGetUn(a)) &&
            TakeGuestText(&session->pak, JexPortalGuestProtocolLogInAsGuestResponseGetPak(a)) &&
            TakeGuestText(&session->zmAddress,
                          JexPortalGuestProtocolLogInAsGuestResponseGetZmaddress(a)) &&
            TakeGuestText(&session->proxyAddress,
                          JexPortalGuestProtocolLogInAsGuestResponseGetProxyaddress(a)) &&
            TakeGuestText(&session->locationTag,
                          JexPortalGuestProtocolLogInAsGuestResponseGetLoctag(a)) &&
            TakeGuestText(
                &session->externalAddress,
                JexPortalGuestProtocolLogInAsGuestResponseGetEndpointExternalIPAddress(a)) &&
            TakeGuestText(&session->portalVersion,
                          JexPortalGuestProtocolLogInAsGuestResponseGetPortalVersion(a)) &&
            TakeGuestText(&session->roomName,
                          JexPortalGuestProtocolLogInAsGuestResponseGetRoomName(a)) &&
            TakeGuestText(&session->roomDisplayName,
                          JexPortalGuestProtocolLogInAsGuestResponseGetRoomDisplayName(a)) &&
            TakeGuestText(&session->jwtToken,
                          JexPortalGuestProtocolLogInAsGuestResponseGetJwtToken(a)) &&
            TakeGuestText(&session->refreshToken,
                          JexPortalGuestProtocolLogInAsGuestResponseGetRefreshToken(a));
        // The manager address carries the manager's id and TLS parameters,
        // the proxy address its port.
        bool read = true;
        if (ok && JexPortalGuestProtocolLogInAsGuestResponseGetZmaddress(a) != nullptr)
          read = JexPortalSessionTakeZmAddress_(session, session->zmAddress.text, true);
        if (ok && read && JexPortalGuestProtocolLogInAsGuestResponseGetProxyaddress(a) != nullptr)
          read = JexPortalSessionTakeZelkaProxyAddress_(session, session->proxyAddress.text);
        if (!ok) result = JEX_PORTALRESULT_MiscConstructFailure;
        else if (!read) result = JEX_PORTALRESULT_ParseFailureForResponse;
      }
      JexPortalSoapEnvelopeDelete(envelope);
    }
  }
  if (answered) JexHttpResponseDestruct(&response);
  if (made) JexHttpRequestDestruct(&request);
  return result;
}

uint32_t JexPortalSessionDoLinkEndpointGuest_(JexPortalSessionImpl* session) {
  JexPortalGuestProtocolLinkEndpointToGuestRequest element;
  if (JexPortalGuestProtocolLinkEndpointToGuestRequestConstruct(
          &element, session->guestId, session->endpointId.text, session->allocator) == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "GenerateLinkEndpointRequest() returned error!");
    return JEX_PORTALRESULT_MiscConstructFailure;
  }
  bool ok = JexPortalGuestProtocolLinkEndpointToGuestRequestSetClientType(&element, "W") != nullptr;
  bool haveOs = false;
  const JexVector<JexStringPair>* pairs = &session->applicationProperties;
  for (const JexStringPair* p = pairs->begin; ok && p != pairs->end; ++p) {
    const char* value = p->second.text;
    if (JexStringEqualCStr(&p->first, "ApplicationName"))
      ok = JexPortalGuestProtocolLinkEndpointToGuestRequestSetApplicationName(&element, value);
    else if (JexStringEqualCStr(&p->first, "ApplicationVersion"))
      ok = JexPortalGuestProtocolLinkEndpointToGuestRequestSetApplicationVersion(&element, value);
    else if (JexStringEqualCStr(&p->first, "ApplicationOS"))
      ok = haveOs = JexPortalGuestProtocolLinkEndpointToGuestRequestSetApplicationOs(&element, value);
    else if (JexStringEqualCStr(&p->first, "DeviceModel"))
      ok = JexPortalGuestProtocolLinkEndpointToGuestRequestSetDeviceModel(&element, value);
  }
  if (ok && !haveOs) {
    // Without the application's word, the system's own name and release.
    JexString system;
    if (JexStringConstructDefault(&system, session->allocator) != nullptr) {
      if (JexPortalGetSystemName(&system))
        ok = JexPortalGuestProtocolLinkEndpointToGuestRequestSetApplicationOs(&element,
                                                                              system.text);
      JexStringDestruct(&system);
    }
  }
  JexHttpRequest request;
  JexHttpResponse response;
  uint32_t result = JEX_PORTALRESULT_MiscConstructFailure;
  const bool made = ok && JexHttpRequestConstruct(&request, session->requestUrl.text, "POST",
                                                  session->allocator) != nullptr;
  const bool answered = made && JexHttpResponseConstruct(&response, session->allocator) != nullptr;
  const bool body = answered && JexPortalGenerateAndSetHttpRequestBody(
                                    &request, JEX_PORTALSOAPBODYTYPE_LINKENDPOINTTOGUESTREQUEST,
                                    &element);
  JexPortalGuestProtocolLinkEndpointToGuestRequestDestruct(&element);
  if (!body) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "GenerateLinkEndpointRequest() returned error!");
  } else {
    result = SendGuestRequest(session, &request, &response, "LinkEndpointToGuestRequest");
    if (result != JEX_PORTALRESULT_OK) {
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                    "JexPortalHttpClientSendRequestSync() returned error!");
    } else if (response.status != 200) {
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "Link endpoint failed, result code %u",
                    response.status);
      result = JexPortalSessionParseFaultResponse_(&response, response.status, session->allocator);
    }
  }
  if (answered) JexHttpResponseDestruct(&response);
  if (made) JexHttpRequestDestruct(&request);
  return result;
}

uint32_t JexPortalSessionDoGetPortalFeaturesGuest_(JexPortalSessionImpl* session) {
  JexHttpRequest request;
  JexHttpResponse response;
  uint32_t result;
  if (!JexPortalSessionPrepareRequest_(
          session, JEX_PORTALSOAPBODYTYPE_JEXPORTALGUESTPROTOCOLGETPORTALFEATURESREQUEST,
          &JexPortalGuestProtocolGetPortalFeaturesRequestConstructDefault,
          &JexPortalGuestProtocolGetPortalFeaturesRequestDestruct,
          "GenerateGetPortalFeaturesRequest() returned error!", &request, &response, &result))
    return result;
  result = SendGuestRequest(session, &request, &response, "getPortalFeatures");
  if (result != JEX_PORTALRESULT_OK) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "JexPortalHttpClientSendRequestSync() returned error!");
  } else if (response.status != 200) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "GetPortalFeaturesGuest failed, result code %u",
                  response.status);
    result = JexPortalSessionParseFaultResponse_(&response, response.status, session->allocator);
  } else {
    // The answer's features become tenant capabilities; one that does not
    // read leaves them as they were (the login goes on without them).
    JexPortalSoapEnvelopeType* envelope = nullptr;
    const JexXsdHandle* answer = JexPortalSessionAnswer_(
        &response, session->allocator,
        JexPortalSoapBodyTypeGetJexPortalGuestProtocolGetPortalFeaturesResponseConst, &envelope);
    const JexVector<JexSharedPtr>* features =
        answer != nullptr ? JexPortalGuestProtocolGetPortalFeaturesResponseGetPortalFeature(answer)
                          : nullptr;
    if (answer == nullptr) {
      JEX_LOG_ERROR(
          JexPortalSessionGetLogCategory(), "%s",
          "JexPortalSoapBodyTypeGetJexPortalGuestProtocolGetPortalFeaturesResponseConst() "
          "returned error!");
    } else {
      bool gateway = false;
      for (const JexSharedPtr* f = features != nullptr ? features->begin : nullptr;
           features != nullptr && f != features->end; ++f) {
        const JexString* name = JexPortalGuestProtocolPortalFeatureGetFeature(f);
        const bool* enable = JexPortalGuestProtocolPortalFeatureGetEnable(f);
        if (name == nullptr) continue;
        const bool on = enable != nullptr && *enable;
        JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "Portal feature %s: %s", name->text,
                     on ? "enabled" : "disabled");
        JexPortalSessionSetTenantCapability_(session, name->text, on ? "enabled" : "disabled");
        if (JexStringEqualCStr(name, "ZelkaWebsocketGatewayMicroservice")) {
          const JexString* value = JexPortalGuestProtocolPortalFeatureGetValue(f);
          JexPortalSessionSetTenantCapability_(session, "ZelkaWebsocketGatewayMicroserviceAddress",
                                               on && value != nullptr ? value->text : "");
          gateway = true;
        }
      }
      if (!gateway) {
        JexPortalSessionSetTenantCapability_(session, "ZelkaWebsocketGatewayMicroservice",
                                             "disabled");
        JexPortalSessionSetTenantCapability_(session, "ZelkaWebsocketGatewayMicroserviceAddress",
                                             "");
      }
    }
    JexPortalSoapEnvelopeDelete(envelope);
  }
  JexHttpResponseDestruct(&response);
  JexHttpRequestDestruct(&request);
  return result;
}
