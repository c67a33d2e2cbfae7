// The router signalling transport stack of the session.
#include "jex/portal/jexportalservertransport.h"

#include "jex/portal/jexportalresult.h"
#include "jex/portal/jexportalsession.h"
#include "jex/transport/jextransportmanager.h"

namespace {

// Turns a missing or empty string into null, so that an unset trust setting reaches the web-proxy
// layer as "none given" and not as an empty text.
const char* TextOr(const JexString* s) {
  return s != nullptr && s->length != 0 ? s->text : nullptr;
}

// Destructs in reverse order of construction and clears the flags.
void DestructTransports(JexPortalServerTransport* t) {
  // The top layer goes first because each layer was constructed over the plug-in of the one below
  // it. The flags alone decide what is destructed, so a stack with no layer built passes through
  // untouched.
  if (t->tlsUsed) JexCsTlsTransportDestruct(&t->tls);
  if (t->proxyUsed) JexCsZelkaProxyTcpTransportDestruct(&t->proxy);
  if (t->webProxyUsed) JexCsWebProxyTransportDestruct(&t->webProxy);
  t->tlsUsed = t->proxyUsed = t->webProxyUsed = false;
}

}  // namespace

// The layer members stay unconstructed here; a layer may be used or destructed only while its flag
// is true.
JexPortalServerTransport* JexPortalServerTransportConstruct(JexPortalServerTransport* t) {
  if (t == nullptr || JexCriticalSectionConstruct(&t->lock) == nullptr) return nullptr;
  t->created = t->webProxyUsed = t->proxyUsed = t->tlsUsed = false;
  t->top = nullptr;
  return t;
}

// Ends the lock and resets the marks but destructs no layer, so
// JexPortalServerTransportDestroyTransport has to run before it.
void JexPortalServerTransportDestruct(JexPortalServerTransport* t) {
  if (t == nullptr) return;
  JexCriticalSectionDestruct(&t->lock);
  t->created = t->webProxyUsed = t->proxyUsed = t->tlsUsed = false;
  t->top = nullptr;
}

// Builds the stack from the bottom up: lower starts as the TCP plug-in, and each layer is
// constructed over it and then takes its place. The lock is not taken here;
// JexPortalServerTransportCreateTransport holds it around the call.
bool JexPortalServerTransportCreateSignalingTransport(JexPortalSessionImpl* s) {
  JexPortalServerTransport* t = &s->serverTransport;
  JexTransportManager* manager = JexTransportManagerGetDefault();
  JexTransportPlugIn** lower = JexTransportManagerGetTransport(manager, "TCP");
  JexPortalServerRoutePath path;
  // With forMedia false a direct route gets no fallback proxy, so neither proxy layer is built for
  // it.
  const JexPortalServerRouteType type = JexPortalServerRouteGetZrPath(s, &path, false);
  JEX_LOG_INFO(JexPortalSessionGetLogCategory(),
               "Path to be tried to connect to ZR for signaling is %d", (int)type);
  // The portal's trust settings check every proxy hop's certificate.
  const char* caList = TextOr(&s->httpClient.authorityList);
  const char* caPem = TextOr(&s->httpClient.caPem);
  bool ok = lower != nullptr;
  if (ok && (path.flags & JEX_PORTAL_SERVER_ROUTE_PATH_WebProxy) != 0) {
    JexString address;
    // A web-proxy port of 0 means 443: host "wp" with port 0 gives "wp:443", with port 3128
    // "wp:3128". The ZelkaProxy port below has no such default.
    ok = JexStringConstructFormatted(&address, s->allocator, "%s:%d", path.webProxyHost.text,
                                     path.webProxyPort != 0 ? (int)path.webProxyPort : 443) !=
         nullptr;
    if (!ok) {
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                    "JexStringConstructFormatted() returned error!");
    } else {
      const bool auth = (path.flags & JEX_PORTAL_SERVER_ROUTE_PATH_WebProxyAuth) != 0;
      if (auth)
        JEX_LOG_DEBUG(JexPortalSessionGetLogCategory(), "%s",
                      "Web proxy for conference signaling is with a valid webproxy auth "
                      "credentials");
      ok = JexCsWebProxyTransportConstruct(&t->webProxy, JEX_PORTAL_SERVER_TRANSPORT_NAME, lower,
                                           path.webProxyTls, path.webProxyTls12, caList, caPem,
                                           address.text, auth ? path.webProxyAuth.text : "",
                                           s->allocator) != nullptr;
      if (ok) {
        t->webProxyUsed = true;
        JEX_LOG_INFO(JexPortalSessionGetLogCategory(),
                     "Connecting through web proxy at %s for signaling with WebProxy TLS = %d "
                     "TLS1.2 = %d",
                     address.text, (int)path.webProxyTls, (int)path.webProxyTls12);
        lower = JexCsWebProxyTransportGetPlugIn(&t->webProxy);
      } else {
        JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                      "JexCsWebProxyTransportConstruct() returned error!");
      }
      JexStringDestruct(&address);
    }
  }
  // When both flags are set, lower is the web proxy's plug-in by now, so the ZelkaProxy is reached
  // through the web proxy.
  if (ok && (path.flags & JEX_PORTAL_SERVER_ROUTE_PATH_ZelkaProxy) != 0) {
    JexString address;
    ok = JexStringConstructFormatted(&address, s->allocator, "%s:%d", path.proxyAddress.text,
                                     (int)path.proxyPort) != nullptr;
    if (!ok) {
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                    "JexStringConstructFormatted() returned error!");
    } else {
      ok = JexCsZelkaProxyTcpTransportConstruct(
               &t->proxy, JEX_PORTAL_SERVER_TRANSPORT_NAME, lower, path.proxyTls,
               path.proxyTls12Only,
               s->httpClient.authorityList.length != 0 ? &s->httpClient.authorityList : nullptr,
               &address, s->allocator) != nullptr;
      if (ok) {
        t->proxyUsed = true;
        JEX_LOG_INFO(JexPortalSessionGetLogCategory(),
                     "Using ZelkaProxy %s for conference signaling. ZelkaProxy TLS = %d TLS1.2 "
                     "Only = %d",
                     address.text, (int)path.proxyTls, (int)path.proxyTls12Only);
        lower = JexCsZelkaProxyTcpTransportGetPlugIn(&t->proxy);
      } else {
        JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                      "JexCsZelkaProxyTcpTransportConstruct() returned error!");
      }
      JexStringDestruct(&address);
    }
  }
  // TLS is added here only above a proxy. On a direct route lower stays the plain TCP plug-in, and
  // the SCIP listener picks the "TLS" transport by itself when it needs it.
  if (ok && (t->webProxyUsed || t->proxyUsed) && s->zmSecure) {
    ok = JexCsTlsTransportConstruct(&t->tls, JEX_PORTAL_SERVER_TRANSPORT_NAME, lower,
                                    s->timerManager, s->allocator) != nullptr;
    if (ok) {
      t->tlsUsed = true;
      JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                   "Using TLS for conference control signaling with router");
      lower = JexCsTlsTransportGetPlugIn(&t->tls);
    } else {
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                    "JexCsTlsTransportConstruct() returned error!");
    }
  }
  // Only a stack built here is registered; on a direct route lower is the TCP plug-in that came
  // from the manager. A refused registration is taken for a leftover under the same name, which is
  // removed before one more try. With no leftover to remove, the creation fails.
  if (ok && (t->webProxyUsed || t->proxyUsed || t->tlsUsed) &&
      !JexTransportManagerRegisterTransport(manager, lower)) {
    JexTransportPlugIn** stale =
        JexTransportManagerGetTransport(manager, JEX_PORTAL_SERVER_TRANSPORT_NAME);
    if (stale != nullptr) {
      JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "%s",
                      "Valid signaling transport of type PROXY-SIG registered. Unregister it and "
                      "proceed");
      JexTransportManagerUnregisterTransport(manager, stale);
    }
    ok = stale != nullptr && JexTransportManagerRegisterTransport(manager, lower);
    if (!ok)
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                    "JexTransportManagerRegisterTransport() returned error!");
  }
  // Reached on success and on failure alike, since the path can hold the web proxy's password,
  // which its destruct wipes.
  JexPortalServerRoutePathDestruct(&path);
  if (!ok) {
    DestructTransports(t);
    return false;
  }
  // Kept so that the destroy function can unregister exactly this plug-in later.
  t->top = lower;
  t->created = true;
  return true;
}

bool JexPortalServerTransportCreateTransport(JexPortalSessionImpl* s) {
  JexCriticalSectionEnter(&s->serverTransport.lock);
  const bool ok = JexPortalServerTransportCreateSignalingTransport(s);
  JexCriticalSectionLeave(&s->serverTransport.lock);
  return ok;
}

void JexPortalServerTransportDestroyTransport(JexPortalSessionImpl* s) {
  JexPortalServerTransport* t = &s->serverTransport;
  JexCriticalSectionEnter(&t->lock);
  // Unregistered before the layers are destructed, so the manager does not keep a plug-in of a
  // dead layer. On a direct route top is the shared TCP transport, which must stay registered for
  // its other users.
  if (t->created && (t->webProxyUsed || t->proxyUsed || t->tlsUsed))
    JexTransportManagerUnregisterTransport(JexTransportManagerGetDefault(), t->top);
  DestructTransports(t);
  t->created = false;
  t->top = nullptr;
  JexCriticalSectionLeave(&t->lock);
}
