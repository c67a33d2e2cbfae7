// Route decisions for the conference manager and the media router, and
// their paths as connection parameters.
#include "jex/portal/jexportalserverroute.h"

#include <string.h>

#include "jex/os/jexthread.h"
#include "jex/portal/jexportalresult.h"
#include "jex/portal/jexportalsessionutils.h"
#include "jex/portal/jexportalsession.h"
#include "jex/security/jexsecurity.h"

namespace {

const char* const kRouteStateNames[] = {
    "JEX_PORTAL_SERVER_ROUTE_STATE_None",
    "JEX_PORTAL_SERVER_ROUTE_STATE_WaitWPForZm",
    "JEX_PORTAL_SERVER_ROUTE_STATE_WaitWPForZp",
    "JEX_PORTAL_SERVER_ROUTE_STATE_WaitDirectConnectionTestResultZm",
    "JEX_PORTAL_SERVER_ROUTE_STATE_WaitWPForZr",
    "JEX_PORTAL_SERVER_ROUTE_STATE_Finalized",
    "JEX_PORTAL_SERVER_ROUTE_STATE_ConnectionAttemptFailed",
    "JEX_PORTAL_SERVER_ROUTE_STATE_Connecting",
    "JEX_PORTAL_SERVER_ROUTE_STATE_ConnectionFailed",
    "JEX_PORTAL_SERVER_ROUTE_STATE_Connected",
};
const char* const kTypeNames[] = {
    "JEX_PORTAL_SERVER_ROUTE_TYPE_Direct",
    "JEX_PORTAL_SERVER_ROUTE_TYPE_ZelkaProxy",
    "JEX_PORTAL_SERVER_ROUTE_TYPE_WebProxyAndZelkaProxy",
    "JEX_PORTAL_SERVER_ROUTE_TYPE_WebProxy",
    "JEX_PORTAL_SERVER_ROUTE_TYPE_Unknown",
};

void Set(JexPortalServerRoute* r, JexPortalServerRouteState state, JexPortalServerRouteType type) {
  r->state = state;
  r->type = type;
}

// Stops and frees the direct test; the route lock is held by the caller,
// so the test's callbacks are told to give up waiting for it first.
void DropCheck(JexPortalServerRoute* r) {
  r->checkActive = false;
  if (r->connectionCheck == nullptr) return;
  const bool was = r->abandoning.exchange(true);
  JexCsEmcpConnectionCheckDestruct(r->connectionCheck);
  JexAllocatorDeallocate(r->allocator, r->connectionCheck, sizeof(JexCsEmcpConnectionCheck));
  r->connectionCheck = nullptr;
  r->abandoning.store(was);
}

// Enters the route lock from a callback thread; false (lock not held) when
// a holder of the lock is stopping the test meanwhile.
bool EnterFromCallback(JexPortalSessionImpl* s) {
  for (;;) {
    if (JexCriticalSectionTryEnter(&s->routeLock)) return true;
    if (s->zmRoute.abandoning.load()) return false;
    JexThreadSleep(1000000);
  }
}

// The host of "host:port" into host (at most 255 bytes of the address):
// false when the text holds no colon.
bool HostOf(const JexString* address, char* host, JexSizeT size) {
  char copy[256];
  const JexSizeT n = address->length < sizeof(copy) - 1 ? address->length : sizeof(copy) - 1;
  memcpy(copy, address->text != nullptr ? address->text : "", n);
  copy[n] = '\0';
  char* colon = strchr(copy, ':');
  if (colon == nullptr) return false;
  *colon = '\0';
  JexSizeT length = strlen(copy);
  if (length > size - 1) length = size - 1;
  memcpy(host, copy, length);
  host[length] = '\0';
  return true;
}

// Whether the destination's web-proxy answer is a definitive proxy: 1 yes,
// 0 no (direct or not definitive), -1 the answer record cannot be built.
int ProxyKnown(JexPortalSessionImpl* s, JexPortalDestination destination, const char* url,
               bool* definitive = nullptr) {
  JexPortalWebProxyInfo info;
  if (JexPortalWebProxyInfoConstruct(&info, s->allocator) == nullptr) return -1;
  const bool known = JexPortalGetWebProxyFor(destination, url, s, &info);
  if (definitive != nullptr) *definitive = known;
  const int result = known && info.state == JEX_PORTALWEBPROXY_STATE_Known ? 1 : 0;
  JexPortalWebProxyInfoDestruct(&info);
  return result;
}

JexPortalServerRouteState ZelkaProxyLocked(JexPortalSessionImpl* s) {
  JexPortalServerRoute* r = &s->zmRoute;
  JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(), "%s",
                "Start finding route to ZM thru ZelkaProxy");
  if (s->proxyAddress.length == 0) {
    JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s", "Direct route to ZM is finalized");
    Set(r, JEX_PORTAL_SERVER_ROUTE_STATE_Finalized, JEX_PORTAL_SERVER_ROUTE_TYPE_Direct);
    return r->state;
  }
  JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(), "%s", "Have ZelkaProxy");
  if (JexPortalDiscoverWebProxyFor(JEX_PORTAL_DESTINATION_ZelkaProxy, s->proxyAddress.text, s) ==
      1) {
    JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                 "Start finding route to ZM will wait to find WebProxy for ZelkaProxy");
    r->state = JEX_PORTAL_SERVER_ROUTE_STATE_WaitWPForZp;
    return r->state;
  }
  const int known = ProxyKnown(s, JEX_PORTAL_DESTINATION_ZelkaProxy, s->proxyAddress.text);
  if (known == 1) {
    JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                 "Route thru WebProxy and ZelkaProxy is finalized");
    Set(r, JEX_PORTAL_SERVER_ROUTE_STATE_Finalized,
        JEX_PORTAL_SERVER_ROUTE_TYPE_WebProxyAndZelkaProxy);
  } else {
    JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s", "Route thru ZelkaProxy is finalized");
    Set(r, JEX_PORTAL_SERVER_ROUTE_STATE_Finalized, JEX_PORTAL_SERVER_ROUTE_TYPE_ZelkaProxy);
  }
  return r->state;
}

// The web-proxy part of a path from the destination's entry.
bool FillWebProxy(JexPortalSessionImpl* s, JexPortalDestination destination,
                  JexPortalServerRoutePath* p) {
  JexCriticalSectionEnter(&s->routeLock);
  const JexPortalWebProxy* e = &s->webProxyData.entries[destination];
  bool ok = JexStringConstructCStr(&p->webProxyHost, e->host.text != nullptr ? e->host.text : "",
                                   s->allocator) != nullptr;
  if (ok) {
    p->flags |= JEX_PORTAL_SERVER_ROUTE_PATH_WebProxy;
    p->webProxyPort = e->port;
    p->webProxyTls = strstr(p->webProxyHost.text, "https://") != nullptr || e->port == 443;
    p->webProxyTls12 = false;
    // The application's credentials go only to the proxy it configured.
    const JexString* user = &s->webProxyData.proxyUserName;
    if (e->configured && user->length != 0) {
      ok = JexStringConstructFormatted(&p->webProxyAuth, s->allocator, "%s:%s", user->text,
                                       s->webProxyData.proxyPassword.text != nullptr
                                           ? s->webProxyData.proxyPassword.text
                                           : "") != nullptr;
      if (ok) p->flags |= JEX_PORTAL_SERVER_ROUTE_PATH_WebProxyAuth;
    }
  }
  JexCriticalSectionLeave(&s->routeLock);
  return ok;
}

bool FillZelkaProxy(JexPortalSessionImpl* s, const JexString* address, uint16_t port,
                    JexPortalServerRoutePath* p) {
  if (JexStringConstructCopy(&p->proxyAddress, address) == nullptr) return false;
  p->flags |= JEX_PORTAL_SERVER_ROUTE_PATH_ZelkaProxy;
  p->proxyPort = port;
  p->proxyTls = s->zelkaProxyTls;
  p->proxyTls12Only = s->zelkaProxyTls;
  return true;
}

JexPortalServerRouteType Undo(JexPortalServerRoutePath* p) {
  JexPortalServerRoutePathDestruct(p);
  return JEX_PORTAL_SERVER_ROUTE_TYPE_Direct;
}

}  // namespace

const char* JexPortalServerRouteStateName(JexPortalServerRouteState state) {
  return state >= 0 && state <= JEX_PORTAL_SERVER_ROUTE_STATE_Connected ? kRouteStateNames[state]
                                                                        : "Unknown";
}

const char* JexPortalServerRouteTypeName(JexPortalServerRouteType type) {
  return kTypeNames[type >= 0 && type < JEX_PORTAL_SERVER_ROUTE_TYPE_Unknown
                        ? type
                        : JEX_PORTAL_SERVER_ROUTE_TYPE_Unknown];
}

JexPortalServerRoute* JexPortalServerRouteConstruct(JexPortalServerRoute* r,
                                                    JexAllocator* allocator,
                                                    JexTimerManager* timerManager,
                                                    JexPortalSessionImpl* session) {
  if (r == nullptr) return nullptr;
  r->state = JEX_PORTAL_SERVER_ROUTE_STATE_None;
  r->type = JEX_PORTAL_SERVER_ROUTE_TYPE_Unknown;
  r->startedBy = JEX_PORTAL_SERVER_ROUTE_STARTEDBY_None;
  r->directTestState = JEX_PORTAL_SERVER_ROUTE_TEST_None;
  r->connectionCheck = nullptr;
  r->checkActive = false;
  r->recheckDirect = false;
  r->failureCount = 0;
  new (&r->abandoning) std::atomic<bool>(false);
  r->allocator = allocator;
  r->built = JexTimerConstruct(&r->directTestTimer, &OnZmConnectivityResultWaitTimeout, session,
                               timerManager) != nullptr;
  return r->built ? r : nullptr;
}

void JexPortalServerRouteDestruct(JexPortalServerRoute* r) {
  if (r == nullptr || !r->built) return;
  // The test's callbacks end first (they stop the timer), then the timer.
  r->abandoning.store(true);
  DropCheck(r);
  JexTimerDestruct(&r->directTestTimer);
  r->state = JEX_PORTAL_SERVER_ROUTE_STATE_None;
  r->type = JEX_PORTAL_SERVER_ROUTE_TYPE_Unknown;
  r->startedBy = JEX_PORTAL_SERVER_ROUTE_STARTEDBY_None;
  r->failureCount = 0;
  r->recheckDirect = false;
  r->built = false;
}

void JexPortalServerRouteStopDirectTest(JexPortalSessionImpl* s) {
  JexCriticalSectionEnter(&s->routeLock);
  DropCheck(&s->zmRoute);
  JexCriticalSectionLeave(&s->routeLock);
}

JexPortalServerRouterRoute* JexPortalServerRouterRouteConstruct(JexPortalServerRouterRoute* r) {
  if (r == nullptr) return nullptr;
  r->state = JEX_PORTAL_SERVER_ROUTE_STATE_None;
  r->type = JEX_PORTAL_SERVER_ROUTE_TYPE_Unknown;
  return r;
}

void JexPortalServerRouterRouteDestruct(JexPortalServerRouterRoute* r) {
  JexPortalServerRouterRouteConstruct(r);
}

JexPortalServerRouteState JexPortalServerRouteDetermineZelkaManagerRouteAll(
    JexPortalSessionImpl* s) {
  JexPortalServerRoute* r = &s->zmRoute;
  JexCriticalSectionEnter(&s->routeLock);
  JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(), "%s",
                "Start finding route to ZM using all options");
  char host[256];
  if (!HostOf(&s->zmAddress, host, sizeof(host))) {
    const JexPortalServerRouteState state = r->state;
    JexCriticalSectionLeave(&s->routeLock);
    return state;
  }
  if (JexPortalDiscoverWebProxyFor(JEX_PORTAL_DESTINATION_ZelkaManager, host, s) == 1) {
    JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                 "Start finding route to ZM will wait to find WebProxy for ZM");
    r->state = JEX_PORTAL_SERVER_ROUTE_STATE_WaitWPForZm;
  } else if (ProxyKnown(s, JEX_PORTAL_DESTINATION_ZelkaManager, host) == 1) {
    if (s->proxyAddress.length == 0) {
      JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                   "Route thru WebProxy to ZM is finalized");
      Set(r, JEX_PORTAL_SERVER_ROUTE_STATE_Finalized, JEX_PORTAL_SERVER_ROUTE_TYPE_WebProxy);
    } else if (JexPortalDiscoverWebProxyFor(JEX_PORTAL_DESTINATION_ZelkaProxy,
                                            s->proxyAddress.text, s) == 1) {
      JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                   "Start finding route to ZM will wait to find WebProxy for ZelkaProxy");
      r->state = JEX_PORTAL_SERVER_ROUTE_STATE_WaitWPForZp;
    } else {
      const int known = ProxyKnown(s, JEX_PORTAL_DESTINATION_ZelkaProxy, s->proxyAddress.text);
      if (known < 0) {
        JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                     "JexPortalWebProxyInfoConstruct failed - Route thru ZelkaProxy to ZM is "
                     "finalized");
        Set(r, JEX_PORTAL_SERVER_ROUTE_STATE_Finalized, JEX_PORTAL_SERVER_ROUTE_TYPE_ZelkaProxy);
      } else if (known == 1) {
        JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                     "Route thru WebProxy and ZelkaProxy to ZM is finalized");
        Set(r, JEX_PORTAL_SERVER_ROUTE_STATE_Finalized,
            JEX_PORTAL_SERVER_ROUTE_TYPE_WebProxyAndZelkaProxy);
      } else {
        JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                     "Route thru ZelkaProxy to ZM is finalized");
        Set(r, JEX_PORTAL_SERVER_ROUTE_STATE_Finalized, JEX_PORTAL_SERVER_ROUTE_TYPE_ZelkaProxy);
      }
    }
  } else if (s->proxyAddress.length == 0) {
    JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s", "Direct route to ZM is finalized");
    Set(r, JEX_PORTAL_SERVER_ROUTE_STATE_Finalized, JEX_PORTAL_SERVER_ROUTE_TYPE_Direct);
  } else {
    JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s", "Route to ZM - ZelkaProxy available");
    r->recheckDirect = false;
    switch (JexPortalServerRouteCheckDirectZmConnectivity(s)) {
      case 2:
        JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                     "Start finding route to ZM will wait to get direct connection test result");
        r->state = JEX_PORTAL_SERVER_ROUTE_STATE_WaitDirectConnectionTestResultZm;
        break;
      case 3:
        if (ZelkaProxyLocked(s) == JEX_PORTAL_SERVER_ROUTE_STATE_WaitWPForZp) {
          JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                       "Start finding route to ZM will wait to find WebProxy for ZelkaProxy");
        } else {
          JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                       "Route thru ZelkaProxy to ZM is finalized");
          Set(r, JEX_PORTAL_SERVER_ROUTE_STATE_Finalized, JEX_PORTAL_SERVER_ROUTE_TYPE_ZelkaProxy);
        }
        break;
      default:
        JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                     "Route is finalized and will use the last finalized route.");
        if (r->type == JEX_PORTAL_SERVER_ROUTE_TYPE_Unknown ||
            r->state != JEX_PORTAL_SERVER_ROUTE_STATE_Finalized)
          JEX_LOG_ERROR(JexPortalSessionGetLogCategory(),
                        "Unexpected ZM routing stage. Route State = %d and Route Type = %d",
                        (int)r->state, (int)r->type);
        break;
    }
  }
  const JexPortalServerRouteState state = r->state;
  JexCriticalSectionLeave(&s->routeLock);
  return state;
}

JexPortalServerRouteState JexPortalServerRouteDetermineZelkaManagerRouteZelkaProxy(
    JexPortalSessionImpl* s) {
  JexCriticalSectionEnter(&s->routeLock);
  const JexPortalServerRouteState state = ZelkaProxyLocked(s);
  JexCriticalSectionLeave(&s->routeLock);
  return state;
}

JexPortalServerRouteState JexPortalServerRouteDetermineZelkaRouterRouteAll(
    JexPortalSessionImpl* s) {
  JexPortalServerRouterRoute* zr = &s->zrRoute;
  JexCriticalSectionEnter(&s->routeLock);
  JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(), "%s",
                "Start finding route to ZR using all options");
  const char* proxy = s->routerProxyAddress.text;
  bool definitive = false;
  int known;
  if (!s->routerProxyAvailable || proxy == nullptr || proxy[0] == '\0') {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "JexStringConstructCStr failed - Direct route to ZM is finalized");
    zr->state = JEX_PORTAL_SERVER_ROUTE_STATE_Finalized;
    zr->type = JEX_PORTAL_SERVER_ROUTE_TYPE_Direct;
  } else if (JexPortalDiscoverWebProxyFor(JEX_PORTAL_DESTINATION_ZelkaRouter, proxy, s) == 1) {
    JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                 "Start finding route to ZR will wait to find WebProxy for ZR");
    zr->state = JEX_PORTAL_SERVER_ROUTE_STATE_WaitWPForZr;
  } else if ((known = ProxyKnown(s, JEX_PORTAL_DESTINATION_ZelkaRouter, proxy, &definitive)) < 0) {
    JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "%s",
                    "JexPortalWebProxyInfoConstruct failed - Direct route to ZM is finalized");
    zr->state = JEX_PORTAL_SERVER_ROUTE_STATE_Finalized;
    zr->type = JEX_PORTAL_SERVER_ROUTE_TYPE_Direct;
  } else {
    zr->state = JEX_PORTAL_SERVER_ROUTE_STATE_Finalized;
    if (known == 1) {
      // With a web proxy the router is always reached through the ZelkaProxy.
      JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                   "Route thru WebProxy and ZelkaProxy to ZR is finalized");
      zr->type = JEX_PORTAL_SERVER_ROUTE_TYPE_WebProxyAndZelkaProxy;
    } else if (definitive && s->alwaysUseZelkaProxy == 1) {
      JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                   "Configured for always use ZelkaProxy & route thru ZelkaProxy to ZR is "
                   "finalized");
      zr->type = JEX_PORTAL_SERVER_ROUTE_TYPE_ZelkaProxy;
    } else if (definitive) {
      JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s", "Direct route to ZR is finalized");
      zr->type = JEX_PORTAL_SERVER_ROUTE_TYPE_Direct;
    } else {
      JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                   "JexPortalGetWebProxyFor returned failure. Direct route to ZR is finalized");
      zr->type = JEX_PORTAL_SERVER_ROUTE_TYPE_Direct;
    }
  }
  const JexPortalServerRouteState state = zr->state;
  JexCriticalSectionLeave(&s->routeLock);
  return state;
}

int32_t JexPortalServerRouteCheckDirectZmConnectivity(JexPortalSessionImpl* s) {
  JexPortalServerRoute* r = &s->zmRoute;
  JexCriticalSectionEnter(&s->routeLock);
  if (r->directTestState == JEX_PORTAL_SERVER_ROUTE_TEST_ResultAvailable) {
    JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(), "%s",
                  "Direct ZM connection test result is already available");
    JexCriticalSectionLeave(&s->routeLock);
    return 1;
  }
  if (r->checkActive)
    JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "%s",
                    "ZelkaManager Connection check is already ongoing. So stopping the ongoing "
                    "activity to start new");
  DropCheck(r);
  bool ok = false;
  auto* check = (JexCsEmcpConnectionCheck*)JexAllocatorAllocate(
      r->allocator, sizeof(JexCsEmcpConnectionCheck));
  if (check == nullptr ||
      JexCsEmcpConnectionCheckConstruct(check, &s->endpointId, nullptr, -1, s->zmSecure,
                                        &JexPortalTestDirectZmConnectionResultCallback,
                                        s) == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "JexCsEpClientConnectionCheckConstruct failed");
  } else {
    const JexString* caList = &s->httpClient.authorityList;
    const JexString* caPem = &s->httpClient.caPem;
    // The manager's certificate is checked against its host name.
    if (JexCsEmcpConnectionCheckStart(check, nullptr, &s->zmAddress, s->zmSecure,
                                      caList->length != 0 ? caList : nullptr,
                                      caPem->length != 0 ? caPem : nullptr, nullptr, nullptr,
                                      nullptr, false, true)) {
      ok = true;
    } else {
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                    "JexCsEpClientConnectionCheckStart failed");
      JexCsEmcpConnectionCheckDestruct(check);
    }
  }
  if (!ok) {
    if (check != nullptr)
      JexAllocatorDeallocate(r->allocator, check, sizeof(JexCsEmcpConnectionCheck));
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "JexPortalServerRouteTestDirectZmConnection failed");
    JexCriticalSectionLeave(&s->routeLock);
    return 3;
  }
  r->connectionCheck = check;
  r->checkActive = true;
  r->directTestState = JEX_PORTAL_SERVER_ROUTE_TEST_Running;
  JexTimerStart(&r->directTestTimer, JEX_PORTAL_SERVER_ROUTE_DIRECT_TEST_WAIT);
  JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
               "Waiting for direction connection to ZM test result");
  JexCriticalSectionLeave(&s->routeLock);
  return 2;
}

void JexPortalTestDirectZmConnectionResultCallback(JexCsEmcpConnectionCheck* check, void* data,
                                                   bool connected,
                                                   const JexCsEmcpConnectionCheckResult*) {
  JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "Received ZM connection check result = %d",
               (int)connected);
  auto* s = (JexPortalSessionImpl*)data;
  if (s == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "JexPortalSessionConstructWithImpl_ failed");
    return;
  }
  JexPortalSessionAddRef_(s);
  JexPortalServerRoute* r = &s->zmRoute;
  // Stopped before the lock is taken: a running time-out may wait for it.
  JexTimerStop(&r->directTestTimer);
  if (!EnterFromCallback(s)) {  // the test is being replaced or stopped
    JexPortalSessionRelease_(s);
    return;
  }
  if (JexPortalSessionGetState(&s->self) == JEX_PORTALSESSION_STATE_Dead) {
    JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "%s",
                    "ZM connectivity check callback received after portal session is dead");
  } else if (r->checkActive && r->connectionCheck == check) {
    r->checkActive = false;
    r->directTestState = JEX_PORTAL_SERVER_ROUTE_TEST_ResultAvailable;
    bool restart = false;
    bool found = false;
    const bool recheck =
        r->recheckDirect && r->type == JEX_PORTAL_SERVER_ROUTE_TYPE_ZelkaProxy;
    if (connected) {
      if (recheck) {
        JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                     "Recheck route to ZM for direct connection succeeded. Will switch current "
                     "route to direct");
        restart = true;
      } else {
        found = true;
      }
      Set(r, JEX_PORTAL_SERVER_ROUTE_STATE_Finalized, JEX_PORTAL_SERVER_ROUTE_TYPE_Direct);
      JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                   "Route to ZM is finalized as direct connection");
    } else if (recheck) {
      JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                   "Recheck route to ZM for direct connection failed. Retain current route");
    } else {
      JexPortalSessionCreateZmConnectivityResultCompletedEvent(s);
    }
    r->recheckDirect = false;
    JexPortalSessionCreateAndSendZmConnectionCheckCompletedEvent(s, found, check);
    if (restart)
      JexPortalSessionCreateRestartEpClientEvent(
          s, JEX_PORTALSESSION_EPCLIENTRESTARTREASON_DirectRouteFound);
  }
  JexCriticalSectionLeave(&s->routeLock);
  JexPortalSessionRelease_(s);
}

void OnZmConnectivityResultWaitTimeout(JexTimer*, void* data) {
  JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
               "Timeout occured for waiting to get direct ZM connection test");
  auto* s = (JexPortalSessionImpl*)data;
  if (s == nullptr) return;
  JexPortalSessionAddRef_(s);
  JexPortalServerRoute* r = &s->zmRoute;
  if (JexPortalSessionGetState(&s->self) == JEX_PORTALSESSION_STATE_Dead) {
    JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "%s",
                    "ZM connectivity check timeout received after portal session is dead");
  } else if (EnterFromCallback(s)) {
    if (r->checkActive) {
      r->checkActive = false;
      if (r->directTestState == JEX_PORTAL_SERVER_ROUTE_TEST_Running) {
        r->directTestState = JEX_PORTAL_SERVER_ROUTE_TEST_ResultAvailable;
        r->recheckDirect = true;
        JexPortalSessionCreateZmConnectivityResultTimedoutEvent(s);
      } else {
        JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "%s",
                        "Timeout occured while NOT waiting for direct ZM connection test");
      }
    }
    JexCriticalSectionLeave(&s->routeLock);
  }
  JexPortalSessionRelease_(s);
}

void JexPortalServerRouteResetFailureCount(JexPortalSessionImpl* s) {
  JexCriticalSectionEnter(&s->routeLock);
  s->zmRoute.failureCount = 0;
  JexCriticalSectionLeave(&s->routeLock);
}

bool JexPortalServerRouteCountFailure(JexPortalSessionImpl* s) {
  JexCriticalSectionEnter(&s->routeLock);
  const bool reached = ++s->zmRoute.failureCount >= JEX_PORTAL_SERVER_ROUTE_MAX_FAILURES;
  if (reached) s->zmRoute.failureCount = 0;
  JexCriticalSectionLeave(&s->routeLock);
  return reached;
}

// --- paths ------------------------------------------------------------------------------

JexPortalServerRouteType JexPortalServerRouteGetZmPath(JexPortalSessionImpl* s,
                                                       JexPortalServerRoutePath* p) {
  p->flags = 0;
  JexCriticalSectionEnter(&s->routeLock);
  const JexPortalServerRouteType type = s->zmRoute.state == JEX_PORTAL_SERVER_ROUTE_STATE_Finalized
                                            ? s->zmRoute.type
                                            : JEX_PORTAL_SERVER_ROUTE_TYPE_Direct;
  JexCriticalSectionLeave(&s->routeLock);
  switch (type) {
    case JEX_PORTAL_SERVER_ROUTE_TYPE_ZelkaProxy:
      return FillZelkaProxy(s, &s->proxyAddress, s->zelkaProxyPort, p) ? type : Undo(p);
    case JEX_PORTAL_SERVER_ROUTE_TYPE_WebProxyAndZelkaProxy:
      return FillZelkaProxy(s, &s->proxyAddress, s->zelkaProxyPort, p) &&
                     FillWebProxy(s, JEX_PORTAL_DESTINATION_ZelkaProxy, p)
                 ? type
                 : Undo(p);
    case JEX_PORTAL_SERVER_ROUTE_TYPE_WebProxy:
      return FillWebProxy(s, JEX_PORTAL_DESTINATION_ZelkaManager, p) ? type : Undo(p);
    default:
      return JEX_PORTAL_SERVER_ROUTE_TYPE_Direct;
  }
}

JexPortalServerRouteType JexPortalServerRouteGetZrPath(JexPortalSessionImpl* s,
                                                       JexPortalServerRoutePath* p,
                                                       bool forMedia) {
  p->flags = 0;
  JexCriticalSectionEnter(&s->routeLock);
  const JexPortalServerRouteType type = s->zrRoute.state == JEX_PORTAL_SERVER_ROUTE_STATE_Finalized
                                            ? s->zrRoute.type
                                            : JEX_PORTAL_SERVER_ROUTE_TYPE_Direct;
  JexCriticalSectionLeave(&s->routeLock);
  const bool available = s->routerProxyAvailable && s->routerProxyAddress.length != 0;
  switch (type) {
    case JEX_PORTAL_SERVER_ROUTE_TYPE_Direct:
      if (forMedia && available && !FillZelkaProxy(s, &s->routerProxyAddress, 443, p)) Undo(p);
      return JEX_PORTAL_SERVER_ROUTE_TYPE_Direct;
    case JEX_PORTAL_SERVER_ROUTE_TYPE_ZelkaProxy:
      return available && FillZelkaProxy(s, &s->routerProxyAddress, 443, p) ? type : Undo(p);
    case JEX_PORTAL_SERVER_ROUTE_TYPE_WebProxyAndZelkaProxy:
      return available && FillZelkaProxy(s, &s->routerProxyAddress, 443, p) &&
                     FillWebProxy(s, JEX_PORTAL_DESTINATION_ZelkaRouter, p)
                 ? type
                 : Undo(p);
    case JEX_PORTAL_SERVER_ROUTE_TYPE_WebProxy:
      return FillWebProxy(s, JEX_PORTAL_DESTINATION_ZelkaRouter, p) ? type : Undo(p);
    default:
      return JEX_PORTAL_SERVER_ROUTE_TYPE_Direct;
  }
}

void JexPortalServerRoutePathDestruct(JexPortalServerRoutePath* p) {
  if (p == nullptr) return;
  if ((p->flags & JEX_PORTAL_SERVER_ROUTE_PATH_ZelkaProxy) != 0)
    JexStringDestruct(&p->proxyAddress);
  if ((p->flags & JEX_PORTAL_SERVER_ROUTE_PATH_WebProxy) != 0)
    JexStringDestruct(&p->webProxyHost);
  if ((p->flags & JEX_PORTAL_SERVER_ROUTE_PATH_WebProxyAuth) != 0) {
    if (p->webProxyAuth.length != 0)
      JexSecurityClearMemory(p->webProxyAuth.text, p->webProxyAuth.length);
    JexStringDestruct(&p->webProxyAuth);
  }
  p->flags = 0;
}
