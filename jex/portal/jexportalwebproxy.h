// Which HTTP web proxy stands between the endpoint and each server the
// portal session reaches (the portal, the conference manager, the service's
// signalling proxy, the media router), from the application's configured
// proxy or by asynchronous discovery through the web-proxy resolver.
//
// Model. The data lives embedded in the session and dies with it. Each
// destination has one entry: unknown (3) until asked for, discovery running
// (2), then direct (0) or proxy known (1). Discover starts a discovery for
// a destination's text and arms a 20 s wait; the resolver's answer (on the
// resolver's worker) or the wait's expiry (on a timer lane) decides under
// the session's route lock whether the answer is awaited and posts a
// WebProxyDiscoveryCompleted or WebProxyDiscoveryTimedout event; what
// waited continues on the session's event thread. Every outstanding
// discovery and wait holds a session reference.
//
// Credentials. The application's proxy credentials go only to the proxy
// the application configured. A discovered proxy, which comes from the
// environment or a configuration script, is used without credentials, and
// only its host and port are read from its text.
#ifndef JEX_PORTAL_JEXPORTALWEBPROXY_H
#define JEX_PORTAL_JEXPORTALWEBPROXY_H

#include "jex/os/jextimer.h"
#include "jex/web/jexwebproxyresolver.h"

struct JexPortalSessionImpl;

// Destinations of web-proxy discovery.
typedef int32_t JexPortalDestination;
#define JEX_PORTAL_DESTINATION_ZelkaPortal 0
#define JEX_PORTAL_DESTINATION_ZelkaManager 1
#define JEX_PORTAL_DESTINATION_ZelkaProxy 2
#define JEX_PORTAL_DESTINATION_ZelkaRouter 3
#define JEX_PORTAL_DESTINATION_ZelkaMax 4

// Entry states.
#define JEX_PORTALWEBPROXY_STATE_Direct 0
#define JEX_PORTALWEBPROXY_STATE_Known 1
#define JEX_PORTALWEBPROXY_STATE_Discovering 2
#define JEX_PORTALWEBPROXY_STATE_Unknown 3

// Policy bits; 0 discovers every destination.
#define JEX_PORTALWEBPROXY_POLICY_Manual 0x1E0u

struct JexPortalWebProxy {
  int32_t state;
  JexString url;   // the destination text the entry was last discovered for
  JexString host;  // proxy host
  uint16_t port;
  bool configured;  // the application's own proxy: its credentials go with it
};

struct JexPortalWebProxyData {
  JexPortalWebProxy entries[JEX_PORTAL_DESTINATION_ZelkaMax];
  JexTimer refreshTimer;       // 60 s, PeriodicRefreshWebproxyData
  JexTimer waitTimer;          // 20 s, OnWebproxyDataWaitTimeout
  int32_t refreshIndex;        // destination being refreshed; 4 idle
  int32_t currentDestination;  // destination whose discovery is awaited; 4 none
  // Whether a discovery for the destination is awaited by the step that
  // started it (the login for the portal, a route decision for the others).
  bool waiting[JEX_PORTAL_DESTINATION_ZelkaMax];
  uint32_t policy;
  JexString proxyUserName;  // the configured proxy's credentials
  JexString proxyPassword;
  JexWebProxyResolver resolver;
  JexTime waitTime;  // 20 s (tests shorten it)
  bool resolverStopped;
  JexAllocator* allocator;
};

// The answer of JexPortalGetWebProxyFor (caller-owned).
struct JexPortalWebProxyInfo {
  int32_t state;  // 0 direct or 1 proxy when handed out; 3 after construction
  JexString url;
  JexString host;
  uint16_t port;
  JexString userName;
  JexString password;
};

// State 3, empty texts, port 0; null with nothing left on failure.
JexPortalWebProxyInfo* JexPortalWebProxyInfoConstruct(JexPortalWebProxyInfo* info,
                                                      JexAllocator* allocator);
// Wipes the credentials, frees the texts, state 3 and port 0.
void JexPortalWebProxyInfoDestruct(JexPortalWebProxyInfo* info);

// The destination's constant text; "Unknown" for any other value.
const char* JexPortalDestinationGetName(JexPortalDestination destination);

// Manual configuration when autoDiscover is false: every entry is the
// configured proxy (state 1) when its host is not empty, else direct.
// Automatic: every entry unknown. Null, logged, with nothing left, when
// anything cannot be built.
JexPortalWebProxyData* JexPortalWebProxyDataConstruct(
    JexPortalWebProxyData* data, JexAllocator* allocator, JexTimerManager* timerManager,
    const JexWebProxy* configuredProxy, bool autoDiscover, JexPortalSessionImpl* session);
// Stops the timers and ends the resolver: discoveries still queued end in
// their callbacks (empty answers) before this returns. Idempotent.
void JexPortalWebProxyDataStop(JexPortalWebProxyData* data);
// Stops (as above) and frees everything.
void JexPortalWebProxyDataDestruct(JexPortalWebProxyData* data);
// The manager and proxy entries back to unknown, so that the next route
// decision discovers them again.
void JexPortalWebProxyDataResetManagerAndProxy(JexPortalWebProxyData* data);

// Starts a discovery for the destination's url unless the policy fixes the
// answer or the entry already holds (or is discovering) that url: 0 nothing
// to wait for, 1 discovery started (WebProxyDiscoveryCompleted or
// WebProxyDiscoveryTimedout follows), 2 failed (the entry is direct).
int32_t JexPortalDiscoverWebProxyFor(JexPortalDestination destination, const char* url,
                                     JexPortalSessionImpl* session);
// True with a definitive answer in info (direct, or a proxy with the
// configured credentials when it is the configured one); false while the
// answer is not known. Info leaves with state 0 and empty texts whenever
// the answer is not a known proxy.
bool JexPortalGetWebProxyFor(JexPortalDestination destination, const char* url,
                             JexPortalSessionImpl* session, JexPortalWebProxyInfo* info);
// The first element of proxies becomes the destination's proxy (an empty
// list, or one without a usable host, makes it direct): true when the
// entry changed.
bool JexPortalWebProxyCopyWebProxy(JexPortalSessionImpl* session, JexPortalDestination destination,
                                   const char* url, const JexVector<JexWebProxy>* proxies);

// The copy into one entry behind JexPortalWebProxyCopyWebProxy (no lock):
// the first element's host (the URI's host when its text names a scheme,
// else the text before its first colon) and port; a host that is not a
// plain name or address (at most 253 characters of letters, digits, '.',
// '-', '_', or a bracketed IPv6 address) makes the entry direct. The entry
// never gets the application's credentials from here.
bool JexPortalWebProxyCopyInto_(JexPortalWebProxy* entry, JexPortalDestination destination,
                                const JexVector<JexWebProxy>* proxies, JexAllocator* allocator);

// The resolver's callback (resolver worker) and the wait timer's (timer
// lane); userData and data are the session.
void JexPortalWebProxyDiscoveryCallback(JexWebProxyResolver* resolver, const JexUri* request,
                                        const JexVector<JexWebProxy>* proxies, void* userData);
void OnWebproxyDataWaitTimeout(JexTimer* timer, void* data);

// The continuations, on the session's event thread.
void JexPortalWebProxyContinueAfterDiscoveryResponse(JexPortalSessionImpl* session,
                                                     JexPortalDestination destination);
void JexPortalWebProxyContinueAfterDiscoveryTimeout(JexPortalSessionImpl* session,
                                                    JexPortalDestination destination);
// The manager, proxy or router route decision that waited for the
// destination's answer, run again (a decided manager route starts the
// connection).
void JexPortalWebProxyContinueRoute_(JexPortalSessionImpl* session,
                                     JexPortalDestination destination);

// The refresh cycle: every 60 s each discovered destination is asked again
// for its stored text, one after the other, and a changed answer replaces
// the entry. It runs once started with JexPortalRefreshWebproxyData.
void JexPortalRefreshWebproxyData(JexPortalSessionImpl* session);
void JexPortalWebProxyRefreshCallback(JexWebProxyResolver* resolver, const JexUri* request,
                                      const JexVector<JexWebProxy>* proxies, void* userData);
void PeriodicRefreshWebproxyData(JexTimer* timer, void* data);

#endif  // JEX_PORTAL_JEXPORTALWEBPROXY_H
