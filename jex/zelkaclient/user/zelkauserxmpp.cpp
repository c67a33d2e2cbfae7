// The XMPP paths of a login: the service a "wss", "ws" or "xmpp" login
// ("xmpp": the client port, in the clear up to STARTTLS, then TLS on the
// same connection with the login's trust) binds to the framework user,
// built over the process-wide transport, and
// its stop once the user is done with it. An "https" login first reads the
// host's host-meta document over TLS (the server's chain and name checked
// against the login's trust) and signs in over the secure WebSocket it
// names.
#include <stdio.h>
#include <string.h>

#include <map>
#include <mutex>
#include <vector>

#include "jex/transport/tls/jexcstlstransport.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexproperties.h"
#include "jex/os/jexrandom.h"
#include "jex/os/jexthread.h"
#include "jex/portal/jexhttpstack.h"
#include "jex/signaling/jexlogincredentials.h"
#include "jex/utils/jexuri.h"
#include "jex/web/jexhttpmessage.h"
#include "jex/xmpp/plugin/jexxmppcore.h"
#include "jex/xmpp/plugin/jexxmppservice.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/core/zelkatransport.h"
#include "jex/zelkaclient/user/zelkauser.h"
#include "jex/zelkaclient/user/zelkauserrooms.h"

namespace {

// The cast holds only for a service whose table really is an XMPP one. ZelkaUserIsXmppService_ is
// the test for a service of unknown origin.
const JexXmppServiceOps* TableOf(JexUserService* s) {
  return reinterpret_cast<const JexXmppServiceOps*>(s->table);
}

// Both addresses of the path; false (logged, nothing to destruct) when one
// cannot be built.
bool BuildAddresses(const ZelkaUserServiceRequest* r, JexSharedVoidPtr* shared,
                    JexTransportAddress* remote, JexTransportAddress* local) {
  // The client port path and the WebSocket paths build their addresses separately. In both, remote
  // is built first and local second, so each later failure has to destruct remote before it
  // returns; on true the caller owns both.
  const ZelkaUserSettingsValues* s = r->settings;
  const char* uriText = JexStringGetCStr(&r->target->uri);
  const bool websocket = r->target->path != ZELKA_USERLOGINPATH_Xmpp;
  // Null stands for a connection without TLS and is chosen for "ws" alone. The "xmpp" path keeps
  // its TLS settings although it starts in the clear, because STARTTLS needs them later on the
  // same connection.
  const ZelkaTransportTlsInfo* tls =
      r->target->path == ZELKA_USERLOGINPATH_XmppWs ? nullptr : &s->signallingTls;
  JexCsTlsTransport* sharedTls = ZelkaTransportGetTlsTransport(shared);
  if (!websocket) {
    JexString server, text;
    JexStringConstructCStr(&server, r->host, r->user->allocator);
    char hostPort[300];
    snprintf(hostPort, sizeof hostPort, "%s:%u", r->host, r->target->port);
    JexStringConstructCStr(&text, hostPort, r->user->allocator);
    bool ok = ZelkaTransportBuildNamedTransportAddress(shared, remote, &server, &text, 1, tls, 1) !=
              nullptr;
    JexStringDestruct(&server);
    JexStringDestruct(&text);
    if (!ok) {
      JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "XMPP Agent Address Construct Failed: %s",
                    uriText);
      return false;
    }
    // The client port speaks XMPP in the clear up to STARTTLS; the stream
    // goes on only once TLS is up on the same connection. An address that
    // cannot do that is not used (the stream would stay in the clear).
    if (!JexCsTlsTransportAddressSetStartTls(remote, true)) {
      JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "No TLS transport for STARTTLS to %s", uriText);
      JexTransportAddressDestruct(remote);
      return false;
    }
    // The local address is made for the TLS plug-in, matching the remote one. Without the shared
    // TLS transport there is nothing to make it for, and the finished remote address is given
    // back.
    if (sharedTls == nullptr ||
        ZelkaTransportBuildLocalTransportAddress(shared, local, JexCsTlsTransportGetPlugIn(sharedTls),
                                                 tls, 1) == nullptr) {
      JexTransportAddressDestruct(remote);
      return false;
    }
    return true;
  }
  // The WebSocket transport of this URI, behind the web proxy when one is set.
  ZelkaTransportSetWebProxyCredentials(shared, JexStringGetCStr(&s->webProxyUserName),
                                       JexStringGetCStr(&s->webProxyPassword));
  ZelkaTransportSetWebProxyDiscovery(shared, s->useWebProxyTransport);
  // A configured proxy address is handed over only when detection is off. These settings go to the
  // process-wide transport, not to this user, and are put there before the agent's transport is
  // added and looked up.
  if (!s->webProxyAutoDetect)
    ZelkaTransportSetWebProxyAddress(shared, JexStringGetCStr(&s->webProxyAddress),
                                     s->webProxyPort);
  JexUri uri;
  // Nothing has been constructed for the caller at this point, so a plain return is enough.
  if (JexUriConstructStr(&uri, uriText, r->user->allocator) == nullptr) return false;
  ZelkaTransportAddXmppAgent(shared, &uri);
  // The URI is the key of the agent's transport set: the same URI that was added must be used for
  // the lookup, and it is destructed only after both calls.
  const ZelkaTransportSet* set = ZelkaTransportGetXmppAgentTransport(shared, &uri);
  JexUriDestruct(&uri);
  if (set == nullptr || set->transport == nullptr) {
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "No transport for the XMPP agent %s", uriText);
    return false;
  }
  if (JexTransportAddressConstructFromName(remote, set->transport, uriText, strlen(uriText)) ==
      nullptr) {
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "XMPP Agent Address Construct Failed: %s", uriText);
    return false;
  }
  // The WebSocket runs on top of another transport, and this picks which one. The set's TLS over a
  // proxy comes first, then the shared TLS transport when the path has TLS settings. For "ws" tls
  // is null, so without a proxy set the TCP transport is taken.
  JexTransportPlugIn** lowerPlugIn =
      set->tlsOverProxy != nullptr ? JexCsTlsTransportGetPlugIn(set->tlsOverProxy)
      : tls != nullptr && sharedTls != nullptr ? JexCsTlsTransportGetPlugIn(sharedTls)
                                               : ZelkaTransportGetTcpTransport(shared);
  JexTransportAddress lower;
  if (ZelkaTransportBuildLocalTransportAddress(shared, &lower, lowerPlugIn, tls, 1) == nullptr) {
    JexTransportAddressDestruct(remote);
    return false;
  }
  // The local address takes two steps: an empty address of the WebSocket transport, then the lower
  // address placed in it. If the second step fails, the half-made local address is destructed
  // here, because the caller destructs nothing after false.
  bool ok = JexTransportAddressConstructDefault(local, set->transport) != nullptr;
  if (ok && ZelkaTransportSetWebSocketLowerAddress(local, &lower) == nullptr) {
    JexTransportAddressDestruct(local);
    ok = false;
  }
  // The lower address is this function's own and ends on success and failure alike.
  JexTransportAddressDestruct(&lower);
  if (!ok) JexTransportAddressDestruct(remote);
  return ok;
}

// The user that follows each running agent's components, by agent. An
// announcement looks its user up here, so one that arrives while the agent
// stops finds none instead of a user that may be gone.
std::mutex gFollowersMutex;
// The map is allocated once and never destroyed, so an announcement arriving while the process
// ends its static objects still finds it intact. Each use must hold gFollowersMutex. The entries
// are weak and do not keep a user alive.
std::map<const JexUserService*, JexWeakVoidPtr>& Followers() {
  static auto* followers = new std::map<const JexUserService*, JexWeakVoidPtr>;
  return *followers;
}

// The agent's discovered components, as the user's rooms read them: an
// item's identity bits are its capability bits (1 a room service, 5 the
// administration component).
void OnComponentsAnnounced(JexUserService* service, const JexVector<JexVoidPtr>* items, int32_t,
                           bool, void*) {
  // An empty announcement changes nothing for the rooms, so it returns before taking the lock.
  if (items == nullptr || items->begin == items->end) return;
  JexSharedVoidPtr user;
  bool found = false;
  {
    std::lock_guard<std::mutex> hold(gFollowersMutex);
    auto it = Followers().find(service);
    // The weak pointer is turned into a strong one while the lock is held, since
    // UnfollowComponents could otherwise destruct the entry in between. When the user is already
    // gone the promotion fails and the announcement is dropped.
    found = it != Followers().end() &&
            JexSharedVoidPtrConstructFromWeakPtr(&user, &it->second) != nullptr;
  }
  if (!found) return;
  std::vector<ZelkaUserServiceInfo> added;
  for (const JexVoidPtr* it = items->begin; it != items->end; ++it) {
    const auto* item = static_cast<const JexXmppServiceItem*>(*it);
    // Only the pointer to the item's address text is taken. The entries are therefore good just
    // for the duration of the callback below, while the announced items still exist.
    if (item != nullptr) added.push_back({JexStringGetCStr(&item->jid), item->identities});
  }
  // Called after the lock is released, so the user's code may take its own locks or stop a service
  // without waiting on gFollowersMutex. The strong reference keeps the user alive throughout.
  ZelkaUserServicesChangedCallback(&user, added.data(), added.size(), nullptr, 0);
  JexSharedVoidPtrDestruct(&user);
}

bool FollowComponents(ZelkaUser* u, JexUserService* service) {
  {
    // The entry is placed before the listener is added, because AddListener may announce at once
    // and OnComponentsAnnounced must find the user. The inner block ends first for the same
    // reason: that announcement takes this mutex again, and a std::mutex cannot be locked twice by
    // one thread.
    std::lock_guard<std::mutex> hold(gFollowersMutex);
    JexWeakVoidPtr weak;
    if (JexWeakVoidPtrConstructCopy(&weak, &u->head.weakSelf) == nullptr) return false;
    auto placed = Followers().emplace(service, weak);
    // A placed entry takes over the weak reference, which UnfollowComponents later destructs. If
    // the service already had an entry, that one stays and the new reference is dropped here.
    if (!placed.second) JexWeakVoidPtrDestruct(&weak);
  }
  // A listener added late hears at once what is already known.
  return TableOf(service)->AddListener(service, &OnComponentsAnnounced, nullptr);
}

void UnfollowComponents(JexUserService* service) {
  // The listener goes first and the entry second. An announcement already under way either still
  // finds the entry and promotes it, or finds none and returns.
  TableOf(service)->RemoveListener(service, &OnComponentsAnnounced, nullptr);
  std::lock_guard<std::mutex> hold(gFollowersMutex);
  auto it = Followers().find(service);
  // A service without an entry is accepted, as a failed setup can come here before
  // FollowComponents has run.
  if (it == Followers().end()) return;
  // Erasing the entry does not give the weak reference back, so it is destructed by hand
  // beforehand.
  JexWeakVoidPtrDestruct(&it->second);
  Followers().erase(it);
}

// "<endpoint id>_" and 16 upper-case hexadecimal digits of 8 random bytes.
bool Resource(ZelkaUser* u, char* out, JexSizeT size) {
  // XMPP tells the connections of one account apart by their resource. The endpoint id alone would
  // repeat at each login from the same endpoint; the random part makes a clash unlikely. Without
  // an endpoint or random bytes no resource is made, and the login's setup fails.
  ZelkaEndpoint* e = ZelkaEndpointGet(ZelkaUserGetEndpoint(u), "ZelkaUser");
  uint8_t bytes[8];
  if (e == nullptr || !JexRandomGetBytes(bytes, sizeof bytes)) return false;
  int n = snprintf(out, size, "%s_", ZelkaEndpointGetId(e));
  for (uint8_t b : bytes) n += snprintf(out + n, size - (JexSizeT)n, "%02X", b);
  return (JexSizeT)n < size;
}

// A host-meta document is a few links; anything larger is not one.
constexpr JexSizeT kHostMetaMaxBytes = 65536;

}  // namespace

bool ZelkaUserXmppDiscoverWebSocket(const char* hostMetaUri, const ZelkaTransportTlsInfo* tls,
                                    JexTimerManager* timers, JexTime timeout, JexString* wssUri,
                                    JexAllocator* allocator) {
  // Works in three stages: fetch the document, parse it, then take its WebSocket link. The request
  // is synchronous, so the calling thread waits for up to the given timeout. wssUri is assigned
  // only from a link that passed the checks.
  if (hostMetaUri == nullptr || timers == nullptr || wssUri == nullptr || allocator == nullptr)
    return false;
  JexUri uri;
  if (JexUriConstructStr(&uri, hostMetaUri, allocator) == nullptr) {
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "Host-meta: %s is not a URI", hostMetaUri);
    return false;
  }
  const bool https = JexStrCaseCmp(JexStringGetCStr(&uri.scheme), "https") == 0;
  // Copied into a string of its own because the URI is destructed before the request needs the
  // host.
  std::string host = JexStringGetCStr(&uri.host);
  const uint32_t port = uri.port != 0 ? uri.port : 443;
  JexUriDestruct(&uri);
  if (!https || host.empty()) {
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "Host-meta: %s is not an https URI with a host",
                  hostMetaUri);
    return false;
  }
  const char* authorities = tls != nullptr ? JexStringGetCStr(&tls->caFilePath) : nullptr;
  const char* caPem = tls != nullptr ? JexStringGetCStr(&tls->caFileContent) : nullptr;
  JexPortalHttpClient client;
  // An empty text in the TLS settings means "not given", which the client is told by null rather
  // than by an empty path or certificate text.
  if (authorities != nullptr && *authorities == '\0') authorities = nullptr;
  if (caPem != nullptr && *caPem == '\0') caPem = nullptr;
  if (JexPortalHttpClientConstruct(&client, timers, authorities, caPem, true, allocator) ==
      nullptr) {
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "Host-meta: no HTTPS client for %s", hostMetaUri);
    return false;
  }
  JexHttpRequest request;
  JexHttpResponse response;
  bool found = false;
  std::string body;
  uint32_t result = 0;
  // The response is not constructed yet, so only the client has to be given back on this failure.
  if (JexHttpRequestConstruct(&request, hostMetaUri, "GET", allocator) == nullptr) {
    JexPortalHttpClientDestruct(&client);
    return false;
  }
  JexHttpResponseConstruct(&response, allocator);
  JexHttpRequestAddHeader(&request, "Accept", "application/xrd+xml");
  result = JexPortalHttpClientSendRequestSyncFor_(&client, host.c_str(), port, &request, &response,
                                                  timeout, allocator);
  // Two results are checked in turn: the first tells whether the exchange itself worked, the
  // second is the status the server answered with. Only when both are 200 is the body looked at;
  // 65536 bytes are still taken, 65537 or none are not.
  if (result != 200) {
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "Host-meta: %s could not be fetched (result %u)",
                  hostMetaUri, result);
  } else if (response.status != 200) {
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "Host-meta: %s answered HTTP %u", hostMetaUri,
                  response.status);
  } else if (response.body.length == 0 || response.body.length > kHostMetaMaxBytes) {
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "Host-meta: %s sent a body of %u bytes", hostMetaUri,
                  (unsigned)response.body.length);
  } else {
    // Copied out so that response, request and client can all be destructed before the parsing
    // starts. Each failure above leaves body empty, and the one check after the cleanup covers
    // them together.
    body.assign((const char*)response.body.data, response.body.length);
  }
  JexHttpResponseDestruct(&response);
  JexHttpRequestDestruct(&request);
  JexPortalHttpClientDestruct(&client);
  if (body.empty()) return false;
  // The parser gets a C string and would stop at the first NUL, so the rest of the document would
  // be dropped unnoticed.
  if (body.find('\0') != std::string::npos) {
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "Host-meta: %s holds a NUL byte", hostMetaUri);
    return false;
  }
  JexHostMetaXrdType xrd;
  if (JexHostMetaXrdParse(&xrd, body.c_str(), false, allocator) == nullptr) {
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "Host-meta: %s is not a host-meta document",
                  hostMetaUri);
    return false;
  }
  // This relation name marks the link to a WebSocket endpoint. The href is read until the end of
  // the function, which is why the document is destructed last.
  const JexString* href = JexHostMetaXrdFindLink(&xrd, "urn:xmpp:alt-connections:websocket");
  JexUri link;
  if (href == nullptr) {
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "Host-meta: %s names no WebSocket endpoint",
                  hostMetaUri);
  } else if (JexUriConstructStr(&link, JexStringGetCStr(href), allocator) == nullptr) {
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(),
                  "Host-meta: the WebSocket endpoint of %s is not a URI", hostMetaUri);
  } else {
    // The document came over a checked TLS connection: an endpoint in the
    // clear would give that up, so only a secure WebSocket is taken.
    if (JexStrCaseCmp(JexStringGetCStr(&link.scheme), "wss") != 0 ||
        JexStringIsEmpty(&link.host)) {
      JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "Host-meta: %s names %s, not a secure WebSocket",
                    hostMetaUri, JexStringGetCStr(href));
    } else {
      found = JexStringAssign(wssUri, href) != nullptr;
      if (found)
        JEX_LOG_INFO(ZelkaClientGetLogCategory(), "Host-meta: %s names %s", hostMetaUri,
                     JexStringGetCStr(href));
    }
    // Destructed inside this branch because link is constructed only when the parse of the href
    // succeeded.
    JexUriDestruct(&link);
  }
  JexHostMetaXrdTypeDestruct(&xrd);
  return found;
}

JexUserService* ZelkaUserCreateXmppService_(const ZelkaUserServiceRequest* r, void*) {
  // Handed on before the shared transport is asked for, so a portal login does not depend on it
  // here.
  if (r->target->path == ZELKA_USERLOGINPATH_Portal) return ZelkaUserCreatePortalService_(r, nullptr);
  JexSharedVoidPtr* shared = ZelkaClientGetSharedTransport();
  if (shared == nullptr || r->target->path == ZELKA_USERLOGINPATH_None) return nullptr;
  ZelkaUserLoginTarget discovered;
  ZelkaUserServiceRequest viaHostMeta;
  if (r->target->path == ZELKA_USERLOGINPATH_XmppHostMeta) {
    ZelkaUserLoginTargetConstruct(&discovered, r->user->allocator);
    // The discovered target poses as an ordinary "wss" one. That also ends the recursion: the
    // nested call cannot enter this branch again.
    discovered.path = ZELKA_USERLOGINPATH_XmppWss;
    // This is the port of the host-meta server, not of the link. It does no harm, since
    // BuildAddresses reads the port only on the "xmpp" path and otherwise goes by the URI.
    discovered.port = r->target->port;
    if (!ZelkaUserXmppDiscoverWebSocket(JexStringGetCStr(&r->target->uri),
                                        &r->settings->signallingTls,
                                        ZelkaTransportGetTimerManager(shared),
                                        JEX_PORTALHTTPCLIENT_TIMEOUT_NS, &discovered.uri,
                                        r->user->allocator)) {
      JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "User %p: no usable host-meta link; login refused",
                    (void*)r->user);
      ZelkaUserLoginTargetDestruct(&discovered);
      return nullptr;
    }
    // All but the target is taken from the original request. The host stays the login's own, so
    // the chat service name follows it even when the link names another host.
    viaHostMeta = *r;
    viaHostMeta.target = &discovered;
    JexUserService* service = ZelkaUserCreateXmppService_(&viaHostMeta, nullptr);
    // The nested call reads the URI through viaHostMeta, so discovered has to last until it
    // returns.
    ZelkaUserLoginTargetDestruct(&discovered);
    return service;
  }
  JexTransportAddress remote, local;
  if (!BuildAddresses(r, shared, &remote, &local)) return nullptr;
  ZelkaEndpoint* e = ZelkaEndpointGet(ZelkaUserGetEndpoint(r->user), "ZelkaUser");
  JexLoginCredentials credentials;
  // Stays null when the credentials cannot be constructed, so that failure and a failed create
  // share the cleanup and the log below.
  JexXmppService* s = nullptr;
  if (JexLoginCredentialsConstruct(&credentials, JexStringGetCStr(&r->credentials->user),
                                   JexStringGetCStr(&r->credentials->secret),
                                   (JexLoginType)r->credentials->type,
                                   e != nullptr ? ZelkaEndpointGetId(e) : "",
                                   r->user->allocator) != nullptr) {
    // The flag is true for both WebSocket paths and false for the client port. The structure only
    // points at remote, which must stay in place during the create call.
    JexXmppServiceServer where = {&remote, r->target->path != ZELKA_USERLOGINPATH_Xmpp, nullptr};
    s = JexXmppServiceCreate(&where, &local, &credentials, nullptr, "ZelkaUser",
                             JEX_XMPPSERVICETYPE_Client, ZelkaTransportGetTimerManager(shared),
                             r->user->allocator);
    JexLoginCredentialsDestruct(&credentials);
  }
  JexTransportAddressDestruct(&local);
  JexTransportAddressDestruct(&remote);
  if (s == nullptr) {
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "User %p: the XMPP agent could not be created",
                  (void*)r->user);
    return nullptr;
  }
  JexUserService* service = JexXmppServiceGetInterface(s);
  char resource[160];
  char chat[300];
  // The chat service is expected under the login's host: "h.test" gives "muc.h.test".
  snprintf(chat, sizeof chat, "muc.%s", r->host);
  // The order matters: following comes last, so components are first announced to the user when
  // the resource and the chat service are in place. The first failing step skips the others.
  if (!Resource(r->user, resource, sizeof resource) || !JexXmppServiceSetResource(s, resource) ||
      !TableOf(service)->AddChatServiceName(service, chat) || !FollowComponents(r->user, service)) {
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "User %p: the XMPP agent could not be set up",
                  (void*)r->user);
    // Must precede the release, as it still calls through the service's table and uses the pointer
    // as the map key.
    UnfollowComponents(service);
    JexXmppServiceRelease(s);
    return nullptr;
  }
  // The caller receives the reference that came with the creation; ZelkaUserStopXmppService_ is
  // what gives it back.
  return service;
}

bool ZelkaUserIsXmppService_(JexUserService* service) {
  return service != nullptr && JexXmppServiceFromInterface(service) != nullptr;
}

void ZelkaUserStopXmppServiceAsync_(JexProperties* properties) {
  void** value = JexPropertiesGetVoidPtr(properties, "service");
  // A missing property or a null service is ignored. The stop can sleep many times over, which
  // makes it unfit for a thread that must not wait.
  if (value != nullptr && *value != nullptr)
    ZelkaUserStopXmppService_(static_cast<JexUserService*>(*value));
}

void ZelkaUserStopXmppService_(JexUserService* service) {
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "Stopping JexXmppService");
  // Unfollowed before the stop, so announcements made while the agent shuts down no longer reach
  // the user.
  UnfollowComponents(service);
  TableOf(service)->Stop(service);
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "JexXmppService stopped");
  // The framework user gives its reference back as it unbinds; wait for
  // that a bounded time, then let go of ours anyway.
  int sleeps = 0;
  // A count of 1 means that only the reference released at the end is left. Other threads lower
  // the count, hence the atomic read on each round. There are at most 30 sleeps, with a log line
  // before the sleeps numbered 0, 10 and 20.
  for (; sleeps < 30 && __atomic_load_n(&service->refCount->count, __ATOMIC_ACQUIRE) != 1; ++sleeps) {
    if (sleeps % 10 == 0)
      JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "XMPP Service reference count is not 1");
    JexThreadSleep(100000000);
  }
  if (sleeps == 30)
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(),
                  "Timeout waiting for XMPP Service ref count to go down to 1");
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "Destructing JexXmppService");
  // Done after a timeout too. If somebody still holds a reference then, the service lives on until
  // that one is released.
  JexXmppServiceRelease(JexXmppServiceFromInterface(service));
}
