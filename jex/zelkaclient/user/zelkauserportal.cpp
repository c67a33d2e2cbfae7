// The portal path of a login ("v"): the portal service a login binds to the
// framework user, built from the login's credentials, the user's settings
// (signalling trust, web proxy) and the endpoint's product information, and
// its stop once the user is done with it. The endpoint client the session
// speaks to the conference manager with is started for as long as a portal
// service of a user lives.
#include <string.h>

#include "jex/conferenceserver/epclient/jexcsepclient.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexproperties.h"
#include "jex/portal/jexhttpstack.h"
#include "jex/portal/jexportalservice.h"
#include "jex/signaling/jexlogincredentials.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/web/jexwebproxyresolver.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/core/zelkatransport.h"
#include "jex/zelkaclient/user/zelkauser.h"

namespace {

void AddPair(JexVector<JexStringPair>* list, const char* name, const JexString* value,
             JexAllocator* allocator) {
  JexStringPair pair;
  JexStringConstructCStr(&pair.first, name, allocator);
  JexStringConstructCopy(&pair.second, value);
  JexVectorStringPairPushBack(list, &pair);
  JexStringDestruct(&pair.second);
  JexStringDestruct(&pair.first);
}

}  // namespace

JexUserService* ZelkaUserCreatePortalService_(const ZelkaUserServiceRequest* r, void*) {
  JexSharedVoidPtr* shared = ZelkaClientGetSharedTransport();
  if (shared == nullptr) {
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "User %p: no transport for the portal service",
                  (void*)r->user);
    return nullptr;
  }
  JexAllocator* allocator = r->user->allocator;
  const ZelkaUserSettingsValues* s = r->settings;
  ZelkaEndpoint* e = ZelkaEndpointGet(ZelkaUserGetEndpoint(r->user), "ZelkaUser");
  const char* endpointId = e != nullptr ? ZelkaEndpointGetId(e) : "";
  // The product lists go to the portal with the login; the behaviour mode
  // of an extended-data login joins the first.
  JexVector<JexStringPair> info, features;
  JexVectorStringPairConstructDefault(&info, allocator);
  JexVectorStringPairConstructDefault(&features, allocator);
  if (e != nullptr && !ZelkaEndpointGetProductInfo(e, &info, &features))
    JEX_LOG_WARNING(ZelkaClientGetLogCategory(),
                    "User %p: the product information could not be read", (void*)r->user);
  if (!JexStringIsEmpty(&s->endpointBehaviorMode))
    AddPair(&info, "endpointBehaviorMode", &s->endpointBehaviorMode, allocator);
  JexWebProxy proxy;
  bool proxyBuilt =
      JexWebProxyConstruct(&proxy, JexStringGetCStr(&s->webProxyAddress),
                           s->webProxyPort & 0xFFFFu, JexStringGetCStr(&s->webProxyUserName),
                           JexStringGetCStr(&s->webProxyPassword), allocator) != nullptr;
  JexLoginCredentials credentials;
  bool credentialsBuilt =
      JexLoginCredentialsConstruct(&credentials, JexStringGetCStr(&r->credentials->user),
                                   JexStringGetCStr(&r->credentials->secret),
                                   (JexLoginType)r->credentials->type, endpointId,
                                   allocator) != nullptr;
  JexPortalService* service = nullptr;
  bool started = false;
  if (proxyBuilt && credentialsBuilt) {
    started = JexCsEpClientInitialize();
    // The session reads its trust as PEM text: the application's CA text
    // (the "default" list is the system's roots as text), or none, which
    // leaves the session to the system's trust store. It goes in as the
    // CA text, not the authority list, which the router's TLS listeners
    // take for a file name.
    if (started)
      service = JexPortalServiceCreate(
          r->host, r->target->port, &credentials, nullptr, nullptr, nullptr, "",
          JexStringGetCStr(&s->signallingTls.caFileContent),
          ZelkaTransportGetTimerManager(shared), 0, 0, nullptr, endpointId, &proxy,
          s->webProxyAutoDetect, JexVectorGetSize(&features) != 0 ? &features : nullptr,
          JexVectorGetSize(&info) != 0 ? &info : nullptr, allocator);
  }
  if (credentialsBuilt) JexLoginCredentialsDestruct(&credentials);
  if (proxyBuilt) {
    if (proxy.password.text != nullptr)
      memset(proxy.password.text, 0, JexStringGetLength(&proxy.password));
    JexWebProxyDestruct(&proxy);
  }
  JexVectorStringPairDestruct(&features);
  JexVectorStringPairDestruct(&info);
  if (service == nullptr) {
    if (started) JexCsEpClientUninitialize();
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "User %p: the portal service could not be created",
                  (void*)r->user);
    return nullptr;
  }
  // The session's requests outside a login (the authentication-types
  // query) trust what the login would.
  const char* pem = JexStringGetCStr(&s->signallingTls.caFileContent);
  if (*pem != '\0' &&
      !JexPortalHttpClientSetCertificateAuthority(&service->connection.session->httpClient, pem))
    JEX_LOG_WARNING(ZelkaClientGetLogCategory(), "User %p: the portal's trust could not be set",
                    (void*)r->user);
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "User %p: portal service %p created", (void*)r->user,
               (void*)service);
  return JexPortalServiceGetInterface(service);
}

bool ZelkaUserIsPortalService_(JexUserService* service) {
  return JexPortalServiceFromInterface(service) != nullptr;
}

void ZelkaUserStopPortalService_(JexUserService* service) {
  JexPortalService* portal = JexPortalServiceFromInterface(service);
  if (portal == nullptr) return;
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "Stopping JexPortalService");
  JexPortalServiceStop(portal);
  JexPortalServiceRelease(portal);
  JexCsEpClientUninitialize();
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "JexPortalService stopped");
}

void ZelkaUserStopPortalServiceAsync_(JexProperties* properties) {
  void** value = JexPropertiesGetVoidPtr(properties, "service");
  if (value != nullptr && *value != nullptr)
    ZelkaUserStopPortalService_(static_cast<JexUserService*>(*value));
}

bool ZelkaUserGetPortalWebProxyAddress_(JexUserService* service, JexString* address,
                                        uint32_t* port) {
  JexPortalService* portal = JexPortalServiceFromInterface(service);
  if (portal == nullptr || portal->connection.session == nullptr) return false;
  // The proxy the session reached the portal through ("" when direct).
  JexPortalSessionImpl* session = portal->connection.session;
  JexCriticalSectionEnter(&session->routeLock);
  const JexPortalWebProxy* entry = &session->webProxyData.entries[JEX_PORTAL_DESTINATION_ZelkaPortal];
  bool ok;
  *port = entry->port;
  if (entry->state != JEX_PORTALWEBPROXY_STATE_Known || JexStringIsEmpty(&entry->host))
    ok = JexStringAssignCStr(address, "") != nullptr;
  else
    ok = JexStringAssign(address, &entry->host) != nullptr;
  JexCriticalSectionLeave(&session->routeLock);
  return ok;
}
