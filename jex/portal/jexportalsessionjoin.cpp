// The conference the manager asks the endpoint to join: the join data and
// the parameters of the manager's message, the hand-over of the router
// connection to the owner with its one retry through the other path, and
// leaving the conference.
#include <stdlib.h>
#include <string.h>

#include "jex/portal/jexportalresult.h"
#include "jex/portal/jexportalsession.h"

namespace {

JexPortalSessionState StateOf(JexPortalSessionImpl* s) {
  return JexPortalSessionGetState(&s->self);
}

// The idle endpoint told to the manager (no conference, no ring, no alert).
void TellManagerIdle(JexPortalSessionImpl* s, bool logged) {
  JexCriticalSectionEnter(&s->epClientLock);
  if (s->epClient != nullptr) {
    const bool sent =
        JexCsEpClientSendEndpointChanged(s->epClient, nullptr, nullptr, nullptr, false, 0, false, 0);
    if (logged) {
      if (sent)
        JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                     "Leaving call - send EndpointChanged successful");
      else
        JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "%s",
                        "Leaving call - send EndpointChanged failed");
    }
  } else if (logged) {
    JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "%s",
                    "Leaving call - No valid EpClient for sending EndpointChanged");
  }
  JexCriticalSectionLeave(&s->epClientLock);
}

// The number after the tag's ">" up to its "<", or the default.
const char* TagText(const char* message, const char* tag, char* out, size_t size) {
  const char* at = strstr(message, tag);
  if (at == nullptr) return nullptr;
  const char* start = strchr(at + strlen(tag) - 1, '>');
  if (start == nullptr) return nullptr;
  ++start;
  const char* end = strchr(start, '<');
  const size_t n = end != nullptr ? (size_t)(end - start) : strlen(start);
  if (n + 1 > size) return nullptr;
  memcpy(out, start, n);
  out[n] = '\0';
  return out;
}

}  // namespace

// --- join data --------------------------------------------------------------------------

void JexPortalSessionJoinConfDataRelease(JexPortalSessionJoinConfData* data) {
  if (data == nullptr || !data->present) return;
  JexScipUriDestruct(&data->participantUri);
  JexScipUriDestruct(&data->routerUri);
  JexStringDestruct(&data->displayName);
  JexStringDestruct(&data->conferenceId);
  data->present = false;
  data->retried = false;
}

JexPortalSessionJoinConfData* JexPortalSessionJoinConfDataConstruct(
    JexPortalSessionJoinConfData* data, const char* routerAddress, const char* conferenceId,
    const char* participantAddress, const char* displayName, int32_t zrProxyAlways,
    int32_t minMediaPort, int32_t maxMediaPort, int32_t conferenceNumber, JexAllocator* allocator) {
  if (data == nullptr || allocator == nullptr) return nullptr;
  JexPortalSessionJoinConfDataRelease(data);
  bool id = false, name = false, router = false, participant = false;
  id = JexStringConstructCStr(&data->conferenceId, conferenceId ? conferenceId : "", allocator) !=
       nullptr;
  name = id && JexStringConstructCStr(&data->displayName, displayName ? displayName : "",
                                      allocator) != nullptr;
  if (!name)
    JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "%s", "JexStringConstructCopy failed");
  JexString text;
  if (name && JexStringConstructCStr(&text, routerAddress ? routerAddress : "", allocator) !=
                  nullptr) {
    router = JexScipUriConstructStr(&data->routerUri, &text, allocator) != nullptr;
    if (router && JexStringAssignCStr(&text, participantAddress ? participantAddress : "") !=
                      nullptr)
      participant = JexScipUriConstructStr(&data->participantUri, &text, allocator) != nullptr;
    JexStringDestruct(&text);
  }
  if (!participant) {
    if (name)
      JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "%s", "JexScipUriConstructStr failed");
    if (router) JexScipUriDestruct(&data->routerUri);
    if (name) JexStringDestruct(&data->displayName);
    if (id) JexStringDestruct(&data->conferenceId);
    return nullptr;
  }
  data->zrProxyAlways = zrProxyAlways;
  data->minMediaPort = minMediaPort;
  data->maxMediaPort = maxMediaPort;
  data->conferenceNumber = conferenceNumber;
  data->present = true;
  data->retried = false;
  return data;
}

bool JexPortalSessionParseJoinParameters_(const char* message, JexPortalSessionJoinParameters* out) {
  out->minMediaPort = 50000;
  out->maxMediaPort = 65535;
  out->zrProxyAlways = false;
  out->conferenceId = 0;
  out->recurring = 0;
  out->inviterEntityId = 0;
  if (message == nullptr || strlen(message) >= 512) return false;
  char text[512];
  struct Row {
    const char* tag;
    uint32_t* field;
  } rows[] = {{"<minMediaPort>", &out->minMediaPort},   {"<maxMediaPort>", &out->maxMediaPort},
              {"<conferenceId>", &out->conferenceId},   {"<recurring>", &out->recurring},
              {"<inviterEntityID>", &out->inviterEntityId}};
  for (const Row& r : rows) {
    if (TagText(message, r.tag, text, sizeof(text)) != nullptr)
      *r.field = (uint32_t)strtoul(text, nullptr, 10);
  }
  if (TagText(message, "<zrProxyConfig>", text, sizeof(text)) != nullptr)
    out->zrProxyAlways = strcmp(text, "AUTO") != 0;
  return true;
}

// --- the router connection --------------------------------------------------------------

bool JexPortalSessionConnectToZelkaRouter(JexPortalSessionImpl* s) {
  if (s->callbacks.joinRequestCallback == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "No callback for joinRequest");
    return false;
  }
  JexPortalServerTransportDestroyTransport(s);
  if (!JexPortalServerTransportCreateTransport(s)) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "JexPortalServerTransportCreateTransport failed");
    return false;
  }
  JexCriticalSectionEnter(&s->routeLock);
  const bool throughProxy = s->zrRoute.type != JEX_PORTAL_SERVER_ROUTE_TYPE_Direct;
  JexCriticalSectionLeave(&s->routeLock);
  JexPortalSessionJoinConfData* join = &s->routerJoinData;
  if (join->present) {
    if (throughProxy) {
      // The router is reached through the signalling proxy's own stack.
      JexStringAssignCStr(&join->routerUri.transport, "PROXY-SIG");
      JexScipUriUpdate(&join->routerUri);
    }
    if (s->callbacks.joinRequestCallback(&s->self, join->routerUri.uri.text.text,
                                         join->conferenceId.text,
                                         join->participantUri.uri.text.text,
                                         join->displayName.text, s->zmSecure, throughProxy,
                                         s->userData))
      return true;
  }
  JexPortalServerTransportDestroyTransport(s);
  JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "joinRequestCb failed");
  return false;
}

bool JexPortalSessionDoTerminate_(JexPortalSessionImpl* s, bool routerConnectionFailed) {
  if (routerConnectionFailed && !s->routerJoinData.retried) {
    JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "%s",
                    "ZelkaRouter connection failure received. May retry using ZelkaProxy");
    JexPortalSessionEvent* event =
        JexPortalSessionEventCreate_(JEX_PORTALSESSION_EVENTTYPE_RetryZrConnection, s->allocator);
    if (event != nullptr && JexPortalSessionPostEvent_(s, event)) return true;
    JexPortalSessionEventDestroy_(event);
  }
  JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "%s",
                  "ZelkaRouter connection failure received. Will not retry using ZelkaProxy");
  TellManagerIdle(s, false);
  JexCriticalSectionEnter(&s->sessionLock);
  const bool dead = s->state == JEX_PORTALSESSION_STATE_Dead;
  JexCriticalSectionLeave(&s->sessionLock);
  if (!dead) UpdateThePortalSessionCurrentState_(s, JEX_PORTALSESSION_STATE_Active);
  return false;
}

bool JexPortalSessionRetryZrConnection(JexPortalSessionImpl* s) {
  auto giveUp = [&]() {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "joinRequestCb failed even after retry");
    JexPortalSessionReportMediaEnableFailed(s, 18);
    JexPortalSessionDoLeave_(s);
    return false;
  };
  if (s->routerJoinData.retried) return giveUp();
  JexCriticalSectionEnter(&s->routeLock);
  s->zrRoute.type = s->zrRoute.type == JEX_PORTAL_SERVER_ROUTE_TYPE_Direct
                        ? JEX_PORTAL_SERVER_ROUTE_TYPE_ZelkaProxy
                        : JEX_PORTAL_SERVER_ROUTE_TYPE_Direct;
  s->zrRoute.state = JEX_PORTAL_SERVER_ROUTE_STATE_Finalized;
  const JexPortalServerRouteType type = s->zrRoute.type;
  JexCriticalSectionLeave(&s->routeLock);
  s->routerJoinData.retried = true;
  if (!JexPortalSessionConnectToZelkaRouter(s)) return giveUp();
  JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "joinRequest is retried using path %d", (int)type);
  return true;
}

bool JexPortalSessionDoLeave_(JexPortalSessionImpl* s) {
  JexPortalSessionEndDirectCallWait_(s);  // a call placed and left is over
  const JexPortalSessionState state = StateOf(s);
  JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "Leave conference call requested in state : %s",
               JexPortalSessionStateGetName(state));
  if (state == JEX_PORTALSESSION_STATE_Active || state == JEX_PORTALSESSION_STATE_RingAccepted ||
      state == JEX_PORTALSESSION_STATE_InConference ||
      state == JEX_PORTALSESSION_STATE_WaitJoinResponse || state == JEX_PORTALSESSION_STATE_Dead) {
    TellManagerIdle(s, true);
    JexPortalSessionJoinConfDataRelease(&s->routerJoinData);
    JexPortalServerTransportDestroyTransport(s);
    JexCriticalSectionEnter(&s->routeLock);
    if (s->webProxyData.currentDestination == JEX_PORTAL_DESTINATION_ZelkaRouter &&
        s->zrRoute.state == JEX_PORTAL_SERVER_ROUTE_STATE_WaitWPForZr) {
      s->zrRoute.state = JEX_PORTAL_SERVER_ROUTE_STATE_None;
      s->webProxyData.currentDestination = JEX_PORTAL_DESTINATION_ZelkaMax;
    }
    JexCriticalSectionLeave(&s->routeLock);
    if (state != JEX_PORTALSESSION_STATE_Dead) {
      JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s", "Endpoint state is set to active");
      UpdateThePortalSessionCurrentState_(s, JEX_PORTALSESSION_STATE_Active);
    }
  }
  if (s->restartAfterCall) {
    s->restartAfterCall = false;
    JexPortalSessionUpdateState(s, JEX_PORTALSESSION_STATE_Connecting,
                                JEX_PORTALSESSION_STATUS_ManagerLost);
    JexPortalSessionCreateRestartEpClientEvent(s,
                                               JEX_PORTALSESSION_EPCLIENTRESTARTREASON_NoCommunication);
  }
  return true;
}

// --- the router events ---------------------------------------------------------------------

namespace {

// Both the router connection and its retry failed: the manager is told,
// the conference ends for the owner.
void RouterConnectionLost(JexPortalSessionImpl* s) {
  TellManagerIdle(s, false);
  if (StateOf(s) != JEX_PORTALSESSION_STATE_Dead)
    UpdateThePortalSessionCurrentState_(s, JEX_PORTALSESSION_STATE_Active);
  JexPortalSessionReportMediaEnableFailed(s, 18);
  JexPortalSessionDoLeave_(s);
}

}  // namespace

void JexPortalSessionStartZrConnection_(JexPortalSessionImpl* s) {
  const JexPortalSessionState state = StateOf(s);
  JEX_LOG_INFO(JexPortalSessionGetLogCategory(),
               "Received start signaling connection to ZelkaRouter for media, state : %s",
               JexPortalSessionStateGetName(state));
  if (state != JEX_PORTALSESSION_STATE_RingAccepted &&
      state != JEX_PORTALSESSION_STATE_InConference &&
      state != JEX_PORTALSESSION_STATE_WaitJoinResponse)
    return;
  JexCriticalSectionEnter(&s->routeLock);
  const JexPortalServerRouteType type = s->zrRoute.type;
  JexCriticalSectionLeave(&s->routeLock);
  JEX_LOG_INFO(JexPortalSessionGetLogCategory(),
               "Path to Zelka Router is finalized and will attempt to connect via : %s",
               JexPortalServerRouteTypeName(type));
  if (JexPortalSessionConnectToZelkaRouter(s)) return;
  if (!JexPortalSessionRetryZrConnection(s)) RouterConnectionLost(s);
}

void JexPortalSessionRetryZrConnection_(JexPortalSessionImpl* s) {
  const JexPortalSessionState state = StateOf(s);
  if (state != JEX_PORTALSESSION_STATE_InConference) {
    JEX_LOG_WARNING(JexPortalSessionGetLogCategory(),
                    "Received retry signaling connection to ZelkaRouter request at state : %s",
                    JexPortalSessionStateGetName(state));
    return;
  }
  JEX_LOG_INFO(JexPortalSessionGetLogCategory(),
               "Received retry signaling connection to ZelkaRouter, state : %s",
               JexPortalSessionStateGetName(state));
  if (!JexPortalSessionRetryZrConnection(s)) RouterConnectionLost(s);
}

// --- the media route --------------------------------------------------------------------

bool JexPortalSessionReportZelkaRouterDiscoveryResult(JexPortalSessionImpl* s) {
  JexPortalServerRoutePath path;
  const JexPortalServerRouteType type = JexPortalServerRouteGetZrPath(s, &path, true);
  JEX_LOG_INFO(JexPortalSessionGetLogCategory(),
               "Path to be tried to connect to ZR for media is : %s",
               JexPortalServerRouteTypeName(type));
  JexReflectorContext context;
  if (JexReflectorContextConstructDefault(&context, s->allocator) == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "JexReflectorContextConstructDefault failed.");
    JexPortalServerRoutePathDestruct(&path);
    return false;
  }
  const JexPortalSessionJoinConfData* join = &s->routerJoinData;
  bool ok = (path.flags & JEX_PORTAL_SERVER_ROUTE_PATH_ZelkaProxy) == 0 ||
            JexStringAssign(&context.reflector, &path.proxyAddress) != nullptr;
  if (ok && join->present) ok = JexStringAssign(&context.id, &join->conferenceId) != nullptr;
  JexProperties* p = &context.properties;
  auto check = [](bool set, const char* key) {
    if (!set)
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "Failed to set property value of %s.", key);
  };
  if (ok && (path.flags & JEX_PORTAL_SERVER_ROUTE_PATH_WebProxy) != 0) {
    check(JexPropertiesSetStringCStr(p, "WEBPROXY_ADDR", path.webProxyHost.text, true),
          "WEBPROXY_ADDR");
    check(JexPropertiesSetInt(p, "WEBPROXY_PORT", path.webProxyPort != 0 ? path.webProxyPort : 443,
                              true),
          "WEBPROXY_PORT");
    // The credentials go only where the route carries them (a secret, not
    // logged).
    check(JexPropertiesSetStringCStr(p, "WEBPROXY_AUTH",
                                     (path.flags & JEX_PORTAL_SERVER_ROUTE_PATH_WebProxyAuth) != 0
                                         ? path.webProxyAuth.text
                                         : "",
                                     true),
          "WEBPROXY_AUTH");
    check(JexPropertiesSetBool(p, "WEBPROXY_ONTLS", path.webProxyTls, true), "WEBPROXY_ONTLS");
    check(JexPropertiesSetBool(p, "WEBPROXY_ONTLS12", path.webProxyTls12, true),
          "WEBPROXY_ONTLS12");
  }
  if (ok && (path.flags & JEX_PORTAL_SERVER_ROUTE_PATH_ZelkaProxy) != 0) {
    check(JexPropertiesSetStringCStr(p, "PROXY_ADDR", path.proxyAddress.text, true), "PROXY_ADDR");
    check(JexPropertiesSetInt(p, "PROXY_PORT", path.proxyPort != 0 ? path.proxyPort : 443, true),
          "PROXY_PORT");
    check(JexPropertiesSetBool(p, "PROXY_ONTLS", path.proxyTls, true), "PROXY_ONTLS");
    check(JexPropertiesSetBool(p, "PROXY_ONTLS12", path.proxyTls12Only, true), "PROXY_ONTLS12");
  }
  if (ok && join->present) {
    check(JexPropertiesSetInt(p, "MEDIA_LOW_PORT", join->minMediaPort, true), "MEDIA_LOW_PORT");
    check(JexPropertiesSetInt(p, "MEDIA_HIGH_PORT", join->maxMediaPort, true), "MEDIA_HIGH_PORT");
  }
  if (ok && s->callbacks.routerDiscoveryCompletedCallback != nullptr)
    s->callbacks.routerDiscoveryCompletedCallback(&s->self,
                                                  join->present ? (uint32_t)join->conferenceNumber
                                                                : 0u,
                                                  &context, s->userData);
  JexReflectorContextDestruct(&context);
  JexPortalServerRoutePathDestruct(&path);
  return ok;
}
