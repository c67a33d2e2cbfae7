#include "jex/portal/jexportalwebproxy.h"

#include <string.h>

#include "jex/os/jextime.h"
#include "jex/portal/jexportalresult.h"
#include "jex/portal/jexportalsession.h"

namespace {

constexpr JexTime kWaitTime = 20 * JEX_TIME_NANOSECONDS_PER_SECOND;
constexpr JexTime kRefreshPeriod = 60 * JEX_TIME_NANOSECONDS_PER_SECOND;

enum class Rule { Never, AsStored, Lookup, Invalid };

Rule RuleFor(const JexPortalWebProxyData* d, JexPortalDestination dest) {
  if (dest < 0 || dest >= JEX_PORTAL_DESTINATION_ZelkaMax) return Rule::Invalid;
  const uint32_t p = d->policy;
  if (p == 0) return Rule::Lookup;
  const bool manager = dest == JEX_PORTAL_DESTINATION_ZelkaManager ||
                       dest == JEX_PORTAL_DESTINATION_ZelkaProxy;
  if ((dest == 0 && (p & 0x01)) || (manager && (p & 0x04)) || (dest == 3 && (p & 0x08)))
    return Rule::Never;
  if ((dest == 0 && (p & 0x20)) || (manager && (p & 0x40)) || (dest == 3 && (p & 0x80)))
    return Rule::AsStored;
  return Rule::Lookup;
}

void MakeDirect(JexPortalWebProxy* e) {
  e->state = JEX_PORTALWEBPROXY_STATE_Direct;
  JexStringClear(&e->host);
  e->port = 0;
  e->configured = false;
}

void InfoDirect(JexPortalWebProxyInfo* info) {
  info->state = JEX_PORTALWEBPROXY_STATE_Direct;
  JexStringClear(&info->host);
  JexStringClear(&info->userName);
  JexStringClear(&info->password);
  info->port = 0;
}

// A host name or address as a proxy may have: letters, digits, '.', '-',
// '_', and ':' inside brackets for IPv6. Anything else (blanks, line
// breaks, '@', '/') is refused, so that a discovered text can only name a
// proxy.
bool UsableHost(const char* text, JexSizeT length) {
  if (length == 0 || length > 253) return false;
  const bool bracketed = text[0] == '[';
  for (JexSizeT i = 0; i < length; ++i) {
    const char c = text[i];
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    const bool v6 = bracketed && (c == ':' || c == '[' || c == ']');
    if (!plain && !v6) return false;
  }
  return true;
}

// The host of a proxy element's text: the URI's host when the text names
// a scheme, else the text before its first colon (brackets kept whole).
bool ProxyHost(const JexWebProxy* proxy, JexString* host, JexAllocator* a) {
  const char* text = proxy->host.text != nullptr ? proxy->host.text : "";
  if (strstr(text, "://") != nullptr) {
    JexUri uri;
    if (JexUriConstructStr(&uri, text, a) == nullptr) return false;
    const bool ok = JexStringAssign(host, &uri.host) != nullptr;
    JexUriDestruct(&uri);
    return ok;
  }
  const char* end = text[0] == '[' ? strchr(text, ']') : strchr(text, ':');
  const JexSizeT length = end == nullptr ? strlen(text) : (JexSizeT)(end - text) + (text[0] == '[');
  return JexStringAssignCStrLen(host, text, length) != nullptr;
}

}  // namespace

bool JexPortalWebProxyCopyInto_(JexPortalWebProxy* e, JexPortalDestination dest,
                                const JexVector<JexWebProxy>* proxies, JexAllocator* a) {
  const JexSizeT count = proxies != nullptr ? (JexSizeT)(proxies->end - proxies->begin) : 0;
  JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "Number of WebProxies = %ld for %s", (long)count,
               JexPortalDestinationGetName(dest));
  const bool had = e->host.length != 0 || e->port != 0;
  if (count == 0) {
    JEX_LOG_INFO(JexPortalSessionGetLogCategory(),
                 "There are no WebProxies for %s. Will connect directly",
                 JexPortalDestinationGetName(dest));
    MakeDirect(e);
    return had;
  }
  const JexWebProxy* first = proxies->begin;
  JexString host;
  if (JexStringConstructDefault(&host, a) == nullptr) {
    MakeDirect(e);
    return had;
  }
  bool changed = false;
  const uint16_t port = JexWebProxyGetPort(first);
  const bool usable = ProxyHost(first, &host, a) && UsableHost(host.text, host.length);
  const bool same = usable && port == e->port && JexStringEqual(&host, &e->host);
  if (usable && (same || JexStringAssign(&e->host, &host) != nullptr)) {
    changed = !same;
    e->port = port;
    JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "WebProxy received for %s is %s:%d",
                 JexPortalDestinationGetName(dest), e->host.text, (int)e->port);
    e->state = JEX_PORTALWEBPROXY_STATE_Known;
    e->configured = false;  // discovered: never the application's credentials
  } else {
    JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "No valid webproxies in the list for %s",
                    JexPortalDestinationGetName(dest));
    MakeDirect(e);
    changed = had;
  }
  JexStringDestruct(&host);
  return changed;
}

namespace {

// Whether the answer for the destination is awaited: the one the data
// waits for, and its waiter still waiting. Consumes the wait. Route lock
// held.
bool TakeAwaited(JexPortalSessionImpl* s, JexPortalDestination* dest) {
  JexPortalWebProxyData* d = &s->webProxyData;
  const int32_t current = d->currentDestination;
  if (current < 0 || current >= JEX_PORTAL_DESTINATION_ZelkaMax || !d->waiting[current])
    return false;
  d->currentDestination = JEX_PORTAL_DESTINATION_ZelkaMax;
  d->waiting[current] = false;
  *dest = current;
  return true;
}

bool IsDead(JexPortalSessionImpl* s) {
  JexCriticalSectionEnter(&s->sessionLock);
  const bool dead = s->state == JEX_PORTALSESSION_STATE_Dead;
  JexCriticalSectionLeave(&s->sessionLock);
  return dead;
}

// The text to resolve for a destination's url.
bool DiscoveryTarget(JexPortalSessionImpl* s, JexPortalDestination dest, const char* url,
                     JexUri* uri) {
  JexString text;
  if (JexStringConstructDefault(&text, s->allocator) == nullptr) {
    JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "%s", "JexStringConstructDefault failed");
    return false;
  }
  if (strstr(url, "http") == nullptr) {
    const bool secure = dest == JEX_PORTAL_DESTINATION_ZelkaPortal || s->zmSecure;
    if (JexStringAssignCStr(&text, secure ? "https://" : "http://") == nullptr)
      JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "%s", "JexStringAssignCStr failed");
  }
  bool ok = JexStringAppendCStr(&text, url) != nullptr;
  if (ok && JexUriConstructStr(uri, text.text, s->allocator) == nullptr) {
    JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "%s", "JexUriConstructStr failed");
    ok = false;
  }
  JexStringDestruct(&text);
  return ok;
}

}  // namespace

const char* JexPortalDestinationGetName(JexPortalDestination destination) {
  static const char* const kNames[] = {
      "JEX_PORTAL_DESTINATION_ZelkaPortal", "JEX_PORTAL_DESTINATION_ZelkaManager",
      "JEX_PORTAL_DESTINATION_ZelkaProxy", "JEX_PORTAL_DESTINATION_ZelkaRouter",
      "JEX_PORTAL_DESTINATION_ZelkaMax"};
  if (destination < 0 || destination > JEX_PORTAL_DESTINATION_ZelkaMax) return "Unknown";
  return kNames[destination];
}

JexPortalWebProxyInfo* JexPortalWebProxyInfoConstruct(JexPortalWebProxyInfo* info,
                                                      JexAllocator* allocator) {
  info->state = JEX_PORTALWEBPROXY_STATE_Unknown;
  info->port = 0;
  JexString* texts[] = {&info->url, &info->host, &info->userName, &info->password};
  for (size_t i = 0; i < 4; ++i) {
    if (JexStringConstructDefault(texts[i], allocator) == nullptr) {
      while (i > 0) JexStringDestruct(texts[--i]);
      return nullptr;
    }
  }
  return info;
}

void JexPortalWebProxyInfoDestruct(JexPortalWebProxyInfo* info) {
  if (info->password.length != 0) memset(info->password.text, 0, info->password.length);
  JexStringDestruct(&info->password);
  JexStringDestruct(&info->userName);
  JexStringDestruct(&info->host);
  JexStringDestruct(&info->url);
  info->state = JEX_PORTALWEBPROXY_STATE_Unknown;
  info->port = 0;
}

JexPortalWebProxyData* JexPortalWebProxyDataConstruct(
    JexPortalWebProxyData* d, JexAllocator* allocator, JexTimerManager* timerManager,
    const JexWebProxy* configured, bool autoDiscover, JexPortalSessionImpl* session) {
  memset((void*)d, 0, sizeof(*d));
  d->allocator = allocator;
  if (JexTimerConstruct(&d->refreshTimer, &PeriodicRefreshWebproxyData, session, timerManager) ==
      nullptr)
    return nullptr;
  if (JexTimerConstruct(&d->waitTimer, &OnWebproxyDataWaitTimeout, session, timerManager) ==
      nullptr) {
    JexTimerDestruct(&d->refreshTimer);
    return nullptr;
  }
  int built = 0;  // entries with both texts
  bool ok = JexWebProxyResolverConstruct(&d->resolver, allocator) != nullptr;
  const bool resolver = ok;
  d->refreshIndex = JEX_PORTAL_DESTINATION_ZelkaMax;
  d->currentDestination = JEX_PORTAL_DESTINATION_ZelkaMax;
  d->policy = autoDiscover ? 0 : JEX_PORTALWEBPROXY_POLICY_Manual;
  d->waitTime = kWaitTime;
  const bool haveHost = configured != nullptr && configured->host.length != 0;
  for (; ok && built < JEX_PORTAL_DESTINATION_ZelkaMax; ++built) {
    JexPortalWebProxy* e = &d->entries[built];
    e->state = JEX_PORTALWEBPROXY_STATE_Unknown;
    if (JexStringConstructDefault(&e->url, allocator) == nullptr) {
      ok = false;
      break;
    }
    if (JexStringConstructDefault(&e->host, allocator) == nullptr) {
      JexStringDestruct(&e->url);
      ok = false;
      break;
    }
    if (!autoDiscover) {
      if (haveHost) {
        e->state = JEX_PORTALWEBPROXY_STATE_Known;
        e->configured = true;
        e->port = JexWebProxyGetPort(configured);
        ok = JexStringAssign(&e->host, &configured->host) != nullptr;
      } else {
        e->state = JEX_PORTALWEBPROXY_STATE_Direct;
      }
    }
    if (!ok) {
      ++built;
      break;
    }
  }
  if (!ok && resolver)
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "Failed to construct JexPortalWebProxy, bail out");
  bool user = false, password = false;
  ok = ok && (user = JexStringConstructDefault(&d->proxyUserName, allocator) != nullptr);
  ok = ok && (password = JexStringConstructDefault(&d->proxyPassword, allocator) != nullptr);
  if (ok && configured != nullptr && configured->hasUserName)
    ok = JexStringAssign(&d->proxyUserName, &configured->userName) != nullptr;
  if (ok && configured != nullptr && configured->hasPassword)
    ok = JexStringAssign(&d->proxyPassword, &configured->password) != nullptr;
  if (ok) return d;
  if (password) JexStringDestruct(&d->proxyPassword);
  if (user) JexStringDestruct(&d->proxyUserName);
  while (built > 0) {
    --built;
    JexStringDestruct(&d->entries[built].host);
    JexStringDestruct(&d->entries[built].url);
  }
  if (resolver) JexWebProxyResolverDestruct(&d->resolver);
  JexTimerDestruct(&d->waitTimer);
  JexTimerDestruct(&d->refreshTimer);
  return nullptr;
}

void JexPortalWebProxyDataStop(JexPortalWebProxyData* d) {
  JexTimerStop(&d->waitTimer);
  JexTimerStop(&d->refreshTimer);
  if (!d->resolverStopped) {
    d->resolverStopped = true;
    JexWebProxyResolverDestruct(&d->resolver);
  }
}

void JexPortalWebProxyDataDestruct(JexPortalWebProxyData* d) {
  JexPortalWebProxyDataStop(d);
  JexTimerDestruct(&d->waitTimer);
  JexTimerDestruct(&d->refreshTimer);
  if (d->proxyPassword.length != 0) memset(d->proxyPassword.text, 0, d->proxyPassword.length);
  JexStringDestruct(&d->proxyPassword);
  JexStringDestruct(&d->proxyUserName);
  for (int i = JEX_PORTAL_DESTINATION_ZelkaMax; i > 0; --i) {
    JexStringDestruct(&d->entries[i - 1].host);
    JexStringDestruct(&d->entries[i - 1].url);
  }
}

void JexPortalWebProxyDataResetManagerAndProxy(JexPortalWebProxyData* d) {
  for (int i : {JEX_PORTAL_DESTINATION_ZelkaManager, JEX_PORTAL_DESTINATION_ZelkaProxy}) {
    JexPortalWebProxy* e = &d->entries[i];
    e->state = JEX_PORTALWEBPROXY_STATE_Unknown;
    JexStringClear(&e->url);
    JexStringClear(&e->host);
    e->port = 0;
    e->configured = false;
  }
}

int32_t JexPortalDiscoverWebProxyFor(JexPortalDestination dest, const char* url,
                                     JexPortalSessionImpl* s) {
  JexPortalWebProxyData* d = &s->webProxyData;
  const Rule rule = RuleFor(d, dest);
  if (rule == Rule::Invalid) return 2;
  if (rule != Rule::Lookup) return 0;
  const char* text = url != nullptr ? url : "";
  JexPortalWebProxy* e = &d->entries[dest];
  JexUri uri;
  // The entry and the wait are changed under the route lock (recursive, so
  // a route decision that holds it may call in); the resolver is asked and
  // the wait timer stopped outside it, as their callbacks take it.
  JexCriticalSectionEnter(&s->routeLock);
  if (e->state != JEX_PORTALWEBPROXY_STATE_Unknown && JexStringEqualCStr(&e->url, text)) {
    JexCriticalSectionLeave(&s->routeLock);
    return 0;
  }
  if (!DiscoveryTarget(s, dest, text, &uri)) {
    e->state = JEX_PORTALWEBPROXY_STATE_Direct;
    JexCriticalSectionLeave(&s->routeLock);
    return 2;
  }
  if (JexStringAssignCStr(&e->url, text) == nullptr) {
    e->state = JEX_PORTALWEBPROXY_STATE_Direct;
    JexCriticalSectionLeave(&s->routeLock);
    JexUriDestruct(&uri);
    return 2;
  }
  e->state = JEX_PORTALWEBPROXY_STATE_Discovering;
  JexPortalSessionAddRef_(s);
  const int32_t previous = d->currentDestination;
  const bool previousWaiting = d->waiting[dest];
  d->currentDestination = dest;
  d->waiting[dest] = true;
  if (dest == JEX_PORTAL_DESTINATION_ZelkaPortal) s->waitingForPortalProxy = true;
  JexTimerStart(&d->waitTimer, d->waitTime);
  JexCriticalSectionLeave(&s->routeLock);
  if (!d->resolverStopped && JexWebProxyResolverDiscoverProxies(
                                 &d->resolver, &uri, &JexPortalWebProxyDiscoveryCallback, s)) {
    JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "Wait for Webproxy discovery for %s for %s",
                 uri.text.text, JexPortalDestinationGetName(dest));
    JexUriDestruct(&uri);
    return 1;
  }
  JexTimerStop(&d->waitTimer);
  JexCriticalSectionEnter(&s->routeLock);
  d->currentDestination = previous;
  d->waiting[dest] = previousWaiting;
  if (dest == JEX_PORTAL_DESTINATION_ZelkaPortal) s->waitingForPortalProxy = false;
  e->state = JEX_PORTALWEBPROXY_STATE_Direct;
  JexCriticalSectionLeave(&s->routeLock);
  JexUriDestruct(&uri);
  JexPortalSessionRelease_(s);
  return 2;
}

bool JexPortalGetWebProxyFor(JexPortalDestination dest, const char* url, JexPortalSessionImpl* s,
                             JexPortalWebProxyInfo* info) {
  JexPortalWebProxyData* d = &s->webProxyData;
  const Rule rule = RuleFor(d, dest);
  if (rule == Rule::Invalid) {
    InfoDirect(info);
    return false;
  }
  JexCriticalSectionEnter(&s->routeLock);
  bool definitive = true;
  const JexPortalWebProxy* e = &d->entries[dest];
  bool proxy = false;
  if (rule == Rule::Never) {
    proxy = false;
  } else if (rule == Rule::AsStored) {
    proxy = e->state == JEX_PORTALWEBPROXY_STATE_Known;
  } else if ((e->state == JEX_PORTALWEBPROXY_STATE_Direct ||
              e->state == JEX_PORTALWEBPROXY_STATE_Known) &&
             JexStringEqualCStr(&e->url, url != nullptr ? url : "")) {
    proxy = e->state == JEX_PORTALWEBPROXY_STATE_Known;
  } else {
    definitive = false;
  }
  bool ok = true;
  if (proxy) {
    info->state = JEX_PORTALWEBPROXY_STATE_Known;
    info->port = e->port;
    ok = JexStringAssign(&info->host, &e->host) != nullptr;
    // The application's credentials go to the application's proxy only.
    if (e->configured) {
      ok = ok && JexStringAssign(&info->userName, &d->proxyUserName) != nullptr &&
           JexStringAssign(&info->password, &d->proxyPassword) != nullptr;
    } else {
      JexStringClear(&info->userName);
      JexStringClear(&info->password);
    }
  }
  JexCriticalSectionLeave(&s->routeLock);
  if (!proxy || !ok) InfoDirect(info);
  return definitive && ok;
}

bool JexPortalWebProxyCopyWebProxy(JexPortalSessionImpl* s, JexPortalDestination dest,
                                   const char* url, const JexVector<JexWebProxy>* proxies) {
  if (dest < 0 || dest >= JEX_PORTAL_DESTINATION_ZelkaMax) return false;
  (void)url;
  JexCriticalSectionEnter(&s->routeLock);
  const bool changed =
      JexPortalWebProxyCopyInto_(&s->webProxyData.entries[dest], dest, proxies, s->allocator);
  JexCriticalSectionLeave(&s->routeLock);
  return changed;
}

void JexPortalWebProxyDiscoveryCallback(JexWebProxyResolver*, const JexUri*,
                                        const JexVector<JexWebProxy>* proxies, void* userData) {
  JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s", "Webproxy discovery callback received");
  auto* s = (JexPortalSessionImpl*)userData;
  if (s == nullptr) return;
  JexPortalSessionAddRef_(s);
  JexTimerStop(&s->webProxyData.waitTimer);
  if (IsDead(s)) {
    JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "%s",
                    "Webproxy discovery callback received after portal session is dead");
  } else {
    JexCriticalSectionEnter(&s->routeLock);
    JexPortalDestination dest = JEX_PORTAL_DESTINATION_ZelkaMax;
    const bool awaited = TakeAwaited(s, &dest);
    JexCriticalSectionLeave(&s->routeLock);
    if (awaited) {
      JexPortalWebProxyCopyWebProxy(s, dest, nullptr, proxies);
      JexPortalSessionCreateWebProxyDiscoveryCompletedEvent(s, dest);
    } else {
      JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "%s",
                      "Webproxy discovery callback received when not waiting for it");
    }
  }
  JexPortalSessionRelease_(s);  // this callback's
  JexPortalSessionRelease_(s);  // the discovery's
}

void OnWebproxyDataWaitTimeout(JexTimer*, void* data) {
  JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s", "Wait for WebProxy timedout");
  auto* s = (JexPortalSessionImpl*)data;
  JexPortalSessionAddRef_(s);
  if (IsDead(s)) {
    JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "%s",
                    "Webproxy discovery timeout received after portal session is dead");
  } else {
    JexCriticalSectionEnter(&s->routeLock);
    JexPortalDestination dest = JEX_PORTAL_DESTINATION_ZelkaMax;
    const bool awaited = TakeAwaited(s, &dest);
    JexCriticalSectionLeave(&s->routeLock);
    if (awaited)
      JexPortalSessionCreateWebProxyDiscoveryTimedoutEvent(s, dest);
    else
      JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "%s",
                      "WebProxy timeout received when not waiting for it");
  }
  JexPortalSessionRelease_(s);
}

void JexPortalWebProxyContinueAfterDiscoveryResponse(JexPortalSessionImpl* s,
                                                     JexPortalDestination dest) {
  if (dest == JEX_PORTAL_DESTINATION_ZelkaPortal) {
    JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                 "Route to ZelkaPortal finalized after Webproxy discovery - will Login");
    JexCriticalSectionEnter(&s->routeLock);
    s->waitingForPortalProxy = false;
    JexCriticalSectionLeave(&s->routeLock);
    if (s->loginContinuation != nullptr) s->loginContinuation(s);
    return;
  }
  JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "Webproxy discovery response for %s",
               JexPortalDestinationGetName(dest));
  JexPortalWebProxyContinueRoute_(s, dest);
}

void JexPortalWebProxyContinueRoute_(JexPortalSessionImpl* s, JexPortalDestination dest) {
  // The route decision that waited reads the entry again.
  switch (dest) {
    case JEX_PORTAL_DESTINATION_ZelkaManager:
      JexPortalSessionContinueManagerRoute_(s, JexPortalServerRouteDetermineZelkaManagerRouteAll(s));
      break;
    case JEX_PORTAL_DESTINATION_ZelkaProxy:
      JexPortalSessionContinueManagerRoute_(
          s, JexPortalServerRouteDetermineZelkaManagerRouteZelkaProxy(s));
      break;
    case JEX_PORTAL_DESTINATION_ZelkaRouter:
      if (JexPortalServerRouteDetermineZelkaRouterRouteAll(s) ==
          JEX_PORTAL_SERVER_ROUTE_STATE_Finalized)
        JexPortalSessionReportZelkaRouterDiscoveryResult(s);
      break;
    default:
      break;
  }
}

void JexPortalWebProxyContinueAfterDiscoveryTimeout(JexPortalSessionImpl* s,
                                                    JexPortalDestination dest) {
  if (dest >= 0 && dest < JEX_PORTAL_DESTINATION_ZelkaMax) {
    JexCriticalSectionEnter(&s->routeLock);
    MakeDirect(&s->webProxyData.entries[dest]);
    JexCriticalSectionLeave(&s->routeLock);
  }
  if (dest == JEX_PORTAL_DESTINATION_ZelkaPortal) {
    JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                 "Route to ZelkaPortal finalized after Webproxy timeout - will Login");
    JexCriticalSectionEnter(&s->routeLock);
    s->waitingForPortalProxy = false;
    JexCriticalSectionLeave(&s->routeLock);
    if (s->loginContinuation != nullptr) s->loginContinuation(s);
    return;
  }
  JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "Webproxy discovery timeout for %s",
                  JexPortalDestinationGetName(dest));
  JexPortalWebProxyContinueRoute_(s, dest);
}

// --- refresh ------------------------------------------------------------------------------

void JexPortalRefreshWebproxyData(JexPortalSessionImpl* s) {
  JexPortalWebProxyData* d = &s->webProxyData;
  JexCriticalSectionEnter(&s->routeLock);
  int32_t next = d->refreshIndex >= JEX_PORTAL_DESTINATION_ZelkaMax ? 0 : d->refreshIndex + 1;
  for (; next < JEX_PORTAL_DESTINATION_ZelkaMax; ++next) {
    const JexPortalWebProxy* e = &d->entries[next];
    if (RuleFor(d, next) == Rule::Lookup &&
        (e->state == JEX_PORTALWEBPROXY_STATE_Direct || e->state == JEX_PORTALWEBPROXY_STATE_Known))
      break;
  }
  d->refreshIndex = next;
  JexUri uri;
  bool started = false;
  if (next < JEX_PORTAL_DESTINATION_ZelkaMax &&
      DiscoveryTarget(s, next, d->entries[next].url.text, &uri)) {
    JexPortalSessionAddRef_(s);
    started = !d->resolverStopped && JexWebProxyResolverDiscoverProxies(
                                         &d->resolver, &uri, &JexPortalWebProxyRefreshCallback, s);
    if (started)
      JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "Wait for Webproxy refresh for %s for %d",
                   uri.text.text, (int)next);
    else
      JexPortalSessionRelease_(s);
    JexUriDestruct(&uri);
  }
  if (!started) {
    if (next >= JEX_PORTAL_DESTINATION_ZelkaMax)
      JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s", "Refresh WebProxy completed");
    d->refreshIndex = JEX_PORTAL_DESTINATION_ZelkaMax;
    JexTimerStart(&d->refreshTimer, kRefreshPeriod);
  }
  JexCriticalSectionLeave(&s->routeLock);
}

void JexPortalWebProxyRefreshCallback(JexWebProxyResolver*, const JexUri* request,
                                      const JexVector<JexWebProxy>* proxies, void* userData) {
  JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s", "Received webproxy refresh callback");
  auto* s = (JexPortalSessionImpl*)userData;
  if (!IsDead(s)) {
    JexPortalWebProxyData* d = &s->webProxyData;
    JexCriticalSectionEnter(&s->routeLock);
    const int32_t index = d->refreshIndex;
    if (index >= 0 && index < JEX_PORTAL_DESTINATION_ZelkaMax) {
      JexPortalWebProxy* e = &d->entries[index];
      JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "Received webproxy refresh callback for %s",
                   JexPortalDestinationGetName(index));
      // The answer still belongs to the entry when the entry's text is the
      // one that was asked for (a discovery since may have replaced it).
      const bool current = request != nullptr && e->url.length != 0 &&
                           strstr(request->text.text, e->url.text) != nullptr &&
                           e->state != JEX_PORTALWEBPROXY_STATE_Discovering;
      if (current) JexPortalWebProxyCopyInto_(e, index, proxies, s->allocator);
    }
    JexCriticalSectionLeave(&s->routeLock);
    JexPortalRefreshWebproxyData(s);
  }
  JexPortalSessionRelease_(s);
}

void PeriodicRefreshWebproxyData(JexTimer*, void* data) {
  auto* s = (JexPortalSessionImpl*)data;
  JexPortalSessionAddRef_(s);
  if (!IsDead(s)) JexPortalRefreshWebproxyData(s);
  JexPortalSessionRelease_(s);
}
