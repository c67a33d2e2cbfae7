// The portal session's record as the request layer reads and writes it:
// where the portal is, the endpoint's identity and credentials, what the
// portal said of itself, and the HTTP client every request goes through.
//
// The session's command thread is the only writer of these fields while a
// request runs; a request blocks that thread for at most 30 s per send.
// Secrets (password, tokens, access key) are cleared before their storage
// is released and never logged.
#ifndef JEX_PORTAL_JEXPORTALSESSION_H
#define JEX_PORTAL_JEXPORTALSESSION_H

#include "jex/portal/jexhttpstack.h"
#include "jex/portal/jexportalresponse.h"
#include "jex/utils/jexvectorstring.h"

// Destinations of web-proxy discovery.
#define JEX_PORTAL_DESTINATION_ZelkaPortal 0
#define JEX_PORTAL_DESTINATION_ZelkaManager 1
#define JEX_PORTAL_DESTINATION_ZelkaProxy 2
#define JEX_PORTAL_DESTINATION_ZelkaRouter 3
#define JEX_PORTAL_DESTINATION_ZelkaMax 4

// Log-in kinds (the access-key form of credentials belongs to kind 5).
#define JEX_PORTALSESSION_LOGINKIND_SINGLESIGNON 5

struct JexPortalSessionImpl {
  JexPortalHttpClient httpClient;
  JexString portalAddress;  // host, as the application gave it
  uint32_t portalPort;      // the port the next send connects to
  uint32_t securePort;      // 443 (tests point it elsewhere)
  uint32_t plainPort;       // 80
  JexString requestUrl;
  JexString portalScheme;   // "https", "http" or empty (probe)
  // A portal URL without a scheme may fall back from TLS to plain HTTP
  // (without credentials) only when this is set (default off). Credentials
  // and tokens never go over plain HTTP.
  bool allowPlainHttp;
  JexString endpointId;
  JexString userName;
  JexString password;
  JexString authToken;
  bool authTokenReusable;
  JexString pak2;  // the second access key
  int32_t loginKind;
  bool guest;
  JexVector<JexStringPair> applicationProperties;
  JexVector<JexStringPair> tenantCapabilities;
  JexString portalVersion;
  bool loginBannerEnabled;
  bool welcomeBannerEnabled;
  JexPortalSessionResponseState responseState;
  // What a guest log-in answer says.
  int32_t guestId;
  bool roomIsLocked;
  bool roomHasPin;
  JexString pak;
  JexString zmAddress;      // the conference manager
  JexString proxyAddress;
  JexString locationTag;
  JexString externalAddress;
  JexString roomName;
  JexString roomDisplayName;
  JexString jwtToken;
  JexString refreshToken;
  JexAllocator* allocator;
};

// The record with empty texts, ports 443/80, plain HTTP client; portal
// address and endpoint id copied. Null, with nothing left, on failure.
JexPortalSessionImpl* JexPortalSessionImplConstruct_(JexPortalSessionImpl* session,
                                                     JexTimerManager* timerManager,
                                                     const char* portalAddress,
                                                     const char* endpointId,
                                                     JexAllocator* allocator);
void JexPortalSessionImplDestruct_(JexPortalSessionImpl* session);
// Adds or replaces a tenant capability; false when it cannot be stored.
bool JexPortalSessionSetTenantCapability_(JexPortalSessionImpl* session, const char* name,
                                          const char* value);
// The value of a tenant capability, or null.
const char* JexPortalSessionGetTenantCapability_(const JexPortalSessionImpl* session,
                                                 const char* name);

// --- requests ---------------------------------------------------------------

// Sets requestUrl for service (a text naming "ZelkaPortalGeneralService",
// "ZelkaPortalCACService" or "ZelkaPortalGuestService"; anything else is the
// user service, the guest service for a guest session). Always true.
bool GeneratePortalUrl_(JexPortalSessionImpl* session, const char* service);
// Adds, in order, Authorization (withCredentials), User-Agent, SOAPAction
// and QGUID (when the endpoint id is not empty). Always true.
bool JexPortalHttpRequestSetHeaders_(JexHttpRequest* request, JexPortalSessionImpl* session,
                                     const char* action, const char* userAgent,
                                     bool withCredentials);
// Adds one "Authorization: Basic ..." header: userName:pak2 in the
// access-key form, else the token (alone when reusable, after the endpoint
// id otherwise), else userName:password. A request that has one keeps it.
bool JexPortalHttpRequestSetAuthHeader(JexPortalSessionImpl* session, JexHttpRequest* request,
                                       bool accessKeyForm);
// One exchange with the session's portal address and port.
uint32_t JexPortalHttpClientSendRequestSync(JexPortalSessionImpl* session,
                                            JexHttpRequest* request, JexHttpResponse* response);

// The request of a builder: a default element of the operation (made with
// construct, released with destruct) as the body of a POST to requestUrl.
// False with *result set (1001, logged with message) when anything cannot
// be built.
bool JexPortalSessionPrepareRequest_(JexPortalSessionImpl* session, uint32_t selector,
                                     JexXsdHandle* (*construct)(JexXsdHandle*, JexAllocator*),
                                     void (*destruct)(JexXsdHandle*), const char* message,
                                     JexHttpRequest* request, JexHttpResponse* response,
                                     uint32_t* result);
// The standard exchange up to the status: the headers set (credentials only
// over TLS), 200 with the answer in response, else the transport's result
// or the fault's code (logged with action).
uint32_t JexPortalSessionExchange_(JexPortalSessionImpl* session, JexHttpRequest* request,
                                   JexHttpResponse* response, const char* action,
                                   bool withCredentials);
// The element of a 200 answer's Body that getter finds, or null; delete
// *envelope (the parsed answer, possibly null) afterwards.
const JexXsdHandle* JexPortalSessionAnswer_(const JexHttpResponse* response, JexAllocator* a,
                                            const JexXsdHandle* (*getter)(const JexPortalSoapBodyType*),
                                            JexPortalSoapEnvelopeType** envelope);

// --- request builders ---------------------------------------------------------

// getPortalVersion with the scheme probe: portalVersion on 200.
uint32_t JexPortalSessionDoGetPortalVersion_(JexPortalSessionImpl* session);
// getLoginAndWelcomeBanner: the banners as the tenant capabilities
// "LoginBannerData", "WelcomeBannerData" (and the password expiry date as
// "WelcomeBannerPasswordExpiryDate"). 200 without a request when both
// banners are off; 1004 for an answer that does not read.
uint32_t JexPortalSessionDoGetLoginAndWelcomeBanner_(JexPortalSessionImpl* session);
// getUserNameRequest: realUserName into userName. An HTTP error status is
// the fault's code, an answer that does not read 1004.
uint32_t JexPortalSessionDoGetUserName_(JexPortalSessionImpl* session);

// --- guest requests (the guest service, no credentials) --------------------------

// getPortalVersion to the guest service (requestUrl becomes the guest
// service): portalVersion on 200; 1006 for 401, 1050 for 503, the fault's
// code for another status, 1004 for an answer that does not read.
uint32_t JexPortalSessionDoGetPortalVersionGuest_(JexPortalSessionImpl* session);
// logInAsGuest with the room key and the guest's name: the answer's guest
// id, room flags, user name, keys, addresses, room names and tokens into
// the session. Results as the version request.
uint32_t JexPortalSessionDoLogInAsGuest_(JexPortalSessionImpl* session, const char* roomKey,
                                         const char* guestName);

// getPortalFeatures to the guest service: each feature becomes the tenant
// capability of its name, "enabled" or "disabled" (the websocket gateway's
// address with it). 200 on an HTTP 200 even when the answer does not read,
// else the transport's result or the fault's code.
uint32_t JexPortalSessionDoGetPortalFeaturesGuest_(JexPortalSessionImpl* session);
// LinkEndpointToGuestRequest: the guest id, the endpoint id and the
// application's name, version, operating system (the system's own name and
// release when the application names none) and device model. 200 on an
// HTTP 200 (the body is not read), else the transport's result or the
// fault's code.
uint32_t JexPortalSessionDoLinkEndpointGuest_(JexPortalSessionImpl* session);

#endif  // JEX_PORTAL_JEXPORTALSESSION_H
