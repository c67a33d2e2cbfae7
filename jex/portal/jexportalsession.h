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
#include <atomic>

#include "jex/os/jexdatabuffer.h"
#include "jex/os/jexproperties.h"
#include "jex/os/jexqueue.h"
#include "jex/os/jexthread.h"
#include "jex/conferenceserver/epclient/jexcsepclient.h"
#include "jex/portal/jexportalresponse.h"
#include "jex/portal/jexportalserverroute.h"
#include "jex/portal/jexportalservertransport.h"
#include "jex/transport/jexnetworkinterface.h"
#include "jex/transport/jexnetworkinterfacemanager.h"
#include "jex/portal/jexportalwebproxy.h"
#include "jex/scip/plugin/jexscipuri.h"
#include "jex/web/jexjson.h"
#include "jex/signaling/jexlogincredentials.h"
#include "jex/signaling/jexreflectorcontext.h"
#include "jex/utils/jexvectorstring.h"

// Log-in kinds (the access-key form of credentials belongs to kind 5).
#define JEX_PORTALSESSION_LOGINKIND_NONE 0
#define JEX_PORTALSESSION_LOGINKIND_PASSWORD 1
#define JEX_PORTALSESSION_LOGINKIND_TOKEN 2
#define JEX_PORTALSESSION_LOGINKIND_SMARTCARD 3
#define JEX_PORTALSESSION_LOGINKIND_EXTDATA 4
#define JEX_PORTALSESSION_LOGINKIND_SINGLESIGNON 5
#define JEX_PORTALSESSION_LOGINKIND_LOGINTYPE 6

// The session's state as its enumeration is named.
typedef JexPortalSessionState JEX_PORTALSESSION_STATE;

// The conference being joined: the router and the endpoint's own address
// as SCIP URIs, the conference and display name, the application data's
// router-proxy rule and media ports, the numeric conference id (0 for a
// guest). present: the record holds join data; retried: the router
// connection was tried again through the other path.
struct JexPortalSessionJoinConfData {
  JexScipUri routerUri;
  JexString conferenceId;
  JexScipUri participantUri;
  JexString displayName;
  int32_t zrProxyAlways;  // 0 for "AUTO", else 1
  int32_t minMediaPort;
  int32_t maxMediaPort;
  int32_t conferenceNumber;
  bool retried;
  bool present;
};

// What a manager's join or ring message says (defaults: ports 50000 to
// 65535, the router proxy used automatically, the rest 0).
struct JexPortalSessionJoinParameters {
  uint32_t minMediaPort;
  uint32_t maxMediaPort;
  bool zrProxyAlways;
  uint32_t conferenceId;
  uint32_t recurring;
  uint32_t inviterEntityId;
};

struct JexPortalSessionImpl;
// The handle of a session; public operations take a pointer to it.
typedef JexPortalSessionImpl* JexPortalSession;

// Status values of the state-changed callback.
#define JEX_PORTALSESSION_STATUS_LoggedIn 0
#define JEX_PORTALSESSION_STATUS_ManagerLost 2
#define JEX_PORTALSESSION_STATUS_NoValidInterface 3
#define JEX_PORTALSESSION_STATUS_BindFailed 6

// The owner's callbacks; the session handle first, the owner's user data
// last. A null slot is skipped. They are called with no session lock held.
struct JexPortalSessionCallbacks {
  void (*ringCallback)(JexPortalSession* session, const char* source, uint32_t duration,
                       const char* conferenceId, bool recurring, const char* inviterId, bool direct,
                       void* userData);
  void (*cancelRingCallback)(JexPortalSession* session, void* userData);
  // The manager asks the endpoint to join: the router's signalling URI,
  // the conference, the endpoint's own URI towards the router, the display
  // name, TLS to the manager, and whether the router is reached through a
  // proxy. True when the owner takes the join.
  bool (*joinRequestCallback)(JexPortalSession* session, const char* routerUri,
                              const char* conferenceId, const char* participantUri,
                              const char* displayName, bool zmSecure, bool throughProxy,
                              void* userData);
  void (*startAlertCallback)(JexPortalSession* session, const char* alert, void* userData);
  void (*leaveRequestCallback)(JexPortalSession* session, uint32_t reason, void* userData);
  void (*loggedOutCallback)(JexPortalSession* session, uint32_t reason, void* userData);
  void (*mediaControlCallback)(JexPortalSession* session, int32_t command, int32_t mediaType,
                               void* userData);
  void (*lectureModeStatusCallback)(JexPortalSession* session, bool enabled, const char* presenter,
                                    uint32_t muteAudio, void* userData);
  void (*handDismissedCallback)(JexPortalSession* session, void* userData);
  void (*stateChangedCallback)(JexPortalSession* session, uint32_t status, void* userData);
  // properties: the tenant capabilities and endpoint behaviour, or null.
  void (*loginResultCallback)(JexPortalSession* session, uint32_t result, JexProperties* properties,
                              void* userData);
  // tokens: count records (access token, JWT, refresh token, as held);
  // valid during the call only.
  void (*tokensReceivedCallback)(JexPortalSession* session, const JexLoginCredentials* tokens,
                                 JexSizeT count, void* userData);
  // result: the conference's numeric id; routerData: the media route's
  // JexReflectorContext, valid during the call.
  void (*routerDiscoveryCompletedCallback)(JexPortalSession* session, uint32_t result,
                                           const void* routerData, void* userData);
  void (*mediaEnableFailedCallback)(JexPortalSession* session, uint32_t reason, void* userData);
  // The manager's join answers the direct call this endpoint placed: the
  // conference id (the session's current room id now). Raised on the event
  // worker before the join's route is decided, so that the owner can make
  // the call's membership current. True when the owner takes the
  // conference; otherwise (or with no slot) the join fails as any join
  // that cannot be completed: media failure 18 and a leave.
  bool (*directCallJoinedCallback)(JexPortalSession* session, const char* conferenceId,
                                   void* userData);
  // The manager's stop alert ended the direct call placed here before it
  // was answered: reason 101 not answered, 102 rejected, 103 busy, 106
  // otherwise (as the leave request's). Raised on the event worker.
  void (*directCallEndedCallback)(JexPortalSession* session, uint32_t reason, void* userData);
};

// The invite being rung.
struct JexPortalSessionPendingInvite {
  JexString conferenceId;
  JexString inviter;
  uint32_t value;
  bool present;
};

// A media control kept while a ring is pending.
struct JexPortalSessionMediaControlPair {
  int32_t command;    // JexPortalSessionMediaControlAction
  int32_t mediaType;  // JexPortalSessionMediaType
};
struct JexPortalSessionMediaControlList {
  JexPortalSessionMediaControlPair* begin;
  JexPortalSessionMediaControlPair* end;
  JexPortalSessionMediaControlPair* capacity;
  JexAllocator* allocator;
};

struct JexPortalSessionImpl {
  JexPortalHttpClient httpClient;
  JexString portalAddress;  // host, as the application gave it
  uint32_t portalPort;      // the port the next send connects to
  uint32_t securePort;      // 443 (tests point it elsewhere)
  uint32_t plainPort;       // 80
  JexString requestUrl;
  JexString portalScheme;  // "https", "http" or empty (probe)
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
  JexString zmAddress;  // the conference manager
  JexString proxyAddress;
  JexString locationTag;
  JexString externalAddress;
  JexString roomKey;  // the guest log-in's
  JexString roomName;
  JexString roomDisplayName;
  JexString jwtToken;
  JexString refreshToken;
  // Routes to the conference manager and the router (guarded by routeLock).
  JexString routerProxyAddress;  // the router-side ZelkaProxy
  JexString zmUserPart;          // the manager address's user part, if any
  bool routerProxyAvailable;
  bool locationTagOverride;  // the application set the location tag
  int32_t alwaysUseZelkaProxy;
  uint16_t zelkaProxyPort;  // 443
  bool zelkaProxyTls;       // true
  JexAllocator* allocator;
  // --- the session object (JexPortalSessionImplAlloc_ builds these) ------
  bool objectBuilt;
  JexPortalSessionImpl* self;  // the handle the callbacks are given
  std::atomic<int32_t> refCount;
  JexCriticalSection sessionLock;   // state, ringing, login bookkeeping
  JexCriticalSection epClientLock;  // taken after sessionLock, never before
  JexCriticalSection routeLock;     // web-proxy data and route decisions
  // One worker sends requests at a time (the command worker, the bind's
  // requests on the event worker, a login continued after discovery);
  // taken before every other lock.
  JexCriticalSection requestLock;
  bool requestLockBuilt;
  JexPortalSessionState state;
  bool ringing;
  // A direct call this endpoint placed was accepted by the portal and waits
  // for the manager's join (under sessionLock); a leave, the callee's stop
  // alert or a reset ends the wait.
  bool directCallPending;
  // The manager's join of that call was taken and waits, with its router
  // data kept, for the call's membership to ask for the conference (under
  // sessionLock): the route is decided then, with the membership ready for
  // it. A leave or a reset ends it.
  bool directCallJoinParked;
  bool loginPending;
  bool contactListSuppressed;
  bool endpointDetailsFailed;  // resent after the next bind
  bool hasValidInterfaces;  // under interfaceLock once the watch runs
  // The interface watch (jexportalsessioninterfaces.cpp).
  JexNetworkInterfaceManagerClient interfaceClient;
  bool interfaceClientBuilt;
  JexCriticalSection interfaceLock;
  bool interfaceLockBuilt;
  JexSocketAddress validAddresses[16];
  JexSizeT validAddressCount;
  bool interfaceListSeen;           // under interfaceLock
  bool interfacesLostInConference;  // the interface watch's own
  bool forceEpClientRestart;        // under epClientLock
  bool logOutFromPortal;
  bool retryWithWebProxy;
  bool autoAnswer;
  bool portalSupportsJwt;
  bool portalSupportsHtmlContent;
  bool portalSupportsExtData;
  // Version flags of the last version check (JexPortalSessionIsVersionSupported).
  bool portalAtLeast345;
  bool portalSupportsEndpointBehavior;
  bool portalSupportsAuthToken;
  bool portalSupportsAdditionalInfo;
  JexCsEpClient* epClient;  // the registration with the conference manager, or null
  JexPortalEntity* selfEntity;
  // The room of the conference being joined, under sessionLock: copied in
  // by a join, its id (the current room id, which finds the room's
  // membership) rewritten by the manager's JoinConf, router discovery and
  // a legacy direct call. Lives as long as the record.
  JexPortalEntity joinEntity;
  bool joinEntityBuilt;
  JexPortalSessionPendingInvite pendingInvite;
  JexVector<JexStringPair> portalFeatures;    // name, "enabled" or "disabled"
  JexVector<JexStringPair> endpointBehavior;  // name, value as text
  JexVector<JexStringPair> endpointProperties;
  JexPortalSessionMediaControlList pendingMediaControls;
  JexString extData;
  JexString recordingProfile;  // the application's choice; else the default
  JexString replayLibraryUrl;
  int32_t userAccountType;
  JexTimerManager* timerManager;
  JexTimer ringTimer;
  JexQueue commandQueue;    // JexPortalSessionCommand*, 32
  JexQueue eventQueue;      // JexPortalSessionEvent*, 32
  JexThread commandThread;  // "PortalSessionCmds"
  JexThread eventThread;    // "PortalSessionEvents"
  JexPortalWebProxyData webProxyData;
  JexPortalServerRoute zmRoute;
  JexPortalServerRouterRoute zrRoute;
  JexPortalServerTransport serverTransport;  // the router signalling stack
  JexPortalSessionJoinConfData routerJoinData;  // the event worker's
  bool restartAfterCall;     // a restart the manager asked for during a call
  bool loginConnection;      // the manager connection being started is a login's
  bool dnsLookupInProgress;  // under epClientLock
  // The login and bind watches (timer threads).
  JexTimer epClientLoginTimer;  // 10 s, GetEpClientStateDuringLogin
  JexTimer bindCheckTimer;      // 30 s, JexPortalSessionBindCheckTimerExpired
  JexTimer bindMonitorTimer;    // 30 s, JexPortalSessionBindQrspMonitor
  bool watchTimersBuilt;
  std::atomic<bool> bindMonitorArmed;
  std::atomic<uint32_t> epClientCheckCount;  // checks that found the client not running
  // A stalled login's 1046 has been reported (once per login).
  std::atomic<bool> zmFailureReported;
  bool epClientRunning;  // under epClientLock
  bool waitingForPortalProxy;
  bool zmSecure;           // the conference manager is reached over TLS
  bool noZmAddressPrefix;  // the log-in answer's manager address had no "@" part
  // What the login that waits for the portal's proxy does next.
  void (*loginContinuation)(JexPortalSessionImpl* session);
  JexPortalSessionCallbacks callbacks;
  void* userData;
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

// The value of the tenant capability of exactly that name; "" when none.
const char* JexPortalSessionGetTenantCapabilityValue(const JexPortalSessionImpl* session,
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
uint32_t JexPortalHttpClientSendRequestSync(JexPortalSessionImpl* session, JexHttpRequest* request,
                                            JexHttpResponse* response);

// A POST to requestUrl and its empty response: 200, or 1001 (logged) with
// nothing left.
uint32_t JexPortalSessionConstructExchange_(JexPortalSessionImpl* session, JexHttpRequest* request,
                                            JexHttpResponse* response);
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
const JexXsdHandle* JexPortalSessionAnswer_(
    const JexHttpResponse* response, JexAllocator* a,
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

// logIn (the scheme probe adds the credentials over TLS): the answer's
// token (reusable), keys, manager and proxy addresses, location tag,
// external address, JWT and refresh token and PIN and port limits into the
// session. 1006 for 401, 1050 for 503, 1004 for another status or an
// answer that does not read (its text into responseText when given).
uint32_t JexPortalSessionDoLogIn_(JexPortalSessionImpl* session, JexString* responseText);
// getLogInType to the general service without credentials: the portal's
// first log-in type (PORTAL 0, FACEBOOK_OAUTH2_CLIENT 1, SAML_BROWSER 2, CAC
// 3) into type. 1006 for 401, 1050 for 503, 1004 for another status or an
// answer that does not read.
uint32_t JexPortalSessionDoGetLogInType_(JexPortalSessionImpl* session, int32_t* type);
// Reads a LogInResponse into the session; false for an answer without one
// or without a conference manager address.
bool ParseLogInResponse_(JexPortalSessionImpl* session, const char* text, JexSizeT length);
// getPortalFeatures with credentials: each feature into portalFeatures
// ("enabled" or "disabled") and the banner flags. 401 logs the user out
// (reason 14) and gives 1006; another status 1004.
uint32_t JexPortalSessionDoGetPortalFeatures_(JexPortalSessionImpl* session);
// linkEndpoint with credentials: the endpoint id, client type W, the
// application's name, version, system (the system's own name and release
// when the application names none) and device model, pak2 true.
uint32_t JexPortalSessionDoLinkEndpoint_(JexPortalSessionImpl* session);
// logOut with credentials to requestUrl; the state is not changed.
uint32_t JexPortalSessionDoLogOut_(JexPortalSessionImpl* session);

// --- logins -------------------------------------------------------------------------
// Each runs the portal phase on the command thread and ends in the route to
// the conference manager (the bind then reports the login). A failure
// before the route is reported once through the login-result callback.

// The version text "<anything>-<major>.<minor>.<release>(<build>)": true
// when it is at least 3.4.4 (3.4.5 for check code 7); the version flags
// set as the text says. A text without ")" is never supported and changes
// no flag; a missing part reads as 0.
bool JexPortalSessionIsVersionSupported(const char* version, JexPortalSessionImpl* session,
                                        int32_t checkCode);
uint32_t JexPortalSessionLogInInternal_(JexPortalSessionImpl* session);
uint32_t JexPortalSessionLogInAsGuest_(JexPortalSessionImpl* session);
uint32_t JexPortalSessionLogInWithToken_(JexPortalSessionImpl* session);
uint32_t JexPortalSessionLogInWithCac_(JexPortalSessionImpl* session);
uint32_t JexPortalSessionLogInWithSaml_(JexPortalSessionImpl* session);
// The REST log-in with the external data ("/api/v1/user/login", JSON):
// every failure, the route's included, is reported through the login
// callback; after the answer was read, a failure also logs out at the
// portal.
uint32_t JexPortalSessionLogInWithExtData_(JexPortalSessionImpl* session);
// The login of loginKind, run when the portal's web-proxy discovery ended.
uint32_t JexPortalSessionContinueLogin(JexPortalSessionImpl* session);
// A single-sign-on key (its JSON object): user name, manager address,
// ZelkaProxy address and TLS, location tag, the access key (login key 2),
// the capabilities and the portal's scheme into the session. False, with
// the login's failure (1010) reported once, when a required member is
// missing.
bool JexPortalSessionProcessSAMLKey(JexPortalSessionImpl* session, JexJson* key);
// "MinimumPinLength", "MaximumPinLength", "MinMediaPort", "MaxMediaPort"
// and "ZelkaRouterProxyConfig" from the key (what is missing is logged).
void JexPortalSessionSetTenantCapabilitiesFromSAMLKey(JexPortalSessionImpl* session, JexJson* key);
// The login commands' handler: the command's portal address, port,
// credentials and trust into the session, then the login at once, or 200
// when a web-proxy discovery for the portal runs first (the login follows
// when it ends).
uint32_t JexPortalSessionDispatchLoginCmd_(JexPortalSessionImpl* session,
                                           JexPortalSessionCommand* command);

// The log-in type query: the type into the command's login block, then the
// guest service's version checked with it (1057 when unsupported).
uint32_t JexPortalSessionDispatchGetAuthTypeCmd_(JexPortalSessionImpl* session,
                                                 JexPortalSessionCommand* command);
// The command worker's run of one command: its handler, then the closing
// step: after 1047 the portal's web-proxy credentials are taken again and
// the command runs once more (only when a command succeeded since the last
// retry); 1006, a second 1047 and 1051 log the user out (reasons 14, 15).
void DispatchOneCmd_(JexPortalSessionImpl* session, JexPortalSessionCommand* command);
// The forced log-out of the closing step.
void JexPortalSessionDispatchLogOut(JexPortalSessionImpl* session, uint32_t result);
// The portal's web proxy, with its credentials when it is the configured
// one, put under the HTTP client: false when no proxy is known or it cannot
// be set.
bool JexPortalSessionResetWebProxyCredentials(JexPortalSessionImpl* session);
// Before the version exchange of a login: the portal's web proxy, when one
// is known for it, put under the HTTP client (the stack keeps it). 200
// when there is none or it was set; when it cannot be set 1001 if the
// proxy had both a user name and a password, else 1047.
uint32_t JexPortalSessionUseWebProxyForPortal_(JexPortalSessionImpl* session);

// --- joining a conference --------------------------------------------------------

// The join data built (what it held released first): null, with the record
// empty, when a text cannot be copied or an address is no SCIP URI.
JexPortalSessionJoinConfData* JexPortalSessionJoinConfDataConstruct(
    JexPortalSessionJoinConfData* data, const char* routerAddress, const char* conferenceId,
    const char* participantAddress, const char* displayName, int32_t zrProxyAlways,
    int32_t minMediaPort, int32_t maxMediaPort, int32_t conferenceNumber, JexAllocator* allocator);
// Empties the record (nothing when it holds nothing).
void JexPortalSessionJoinConfDataRelease(JexPortalSessionJoinConfData* data);
// The tags of a manager's message (under 512 bytes) into out, defaults
// first; false, with the defaults, for no message or a longer one.
bool JexPortalSessionParseJoinParameters_(const char* message, JexPortalSessionJoinParameters* out);
// The router's signalling stack built for the router route and the join
// handed to the owner (through the proxy: the router URI's transport
// "PROXY-SIG"); false, with the stack torn down, when there is no callback,
// no join data or the owner refuses.
bool JexPortalSessionConnectToZelkaRouter(JexPortalSessionImpl* session);
// The owner ended the router connection: when it failed and was not tried
// again yet, a RetryZrConnection event (true when queued); otherwise the
// manager is told the endpoint is idle and the session is Active again.
bool JexPortalSessionDoTerminate_(JexPortalSessionImpl* session, bool routerConnectionFailed);
// The router connection once more through the other path (direct and
// proxy swap); a second retry, or a refused one, reports media-enable
// failure 18 and leaves the conference.
bool JexPortalSessionRetryZrConnection(JexPortalSessionImpl* session);
// Leaves the conference: the manager told, the join data and the router
// stack released, Active (not when Dead); a restart deferred during the
// call runs now. Always true.
bool JexPortalSessionDoLeave_(JexPortalSessionImpl* session);
// The media route to the owner: a reflector context (the router-side
// proxy's address, the conference id) whose properties say how media
// reaches the router (WEBPROXY_*, PROXY_*, MEDIA_LOW_PORT/HIGH_PORT),
// through the router-discovery callback with the numeric conference id.
// False when the context cannot be built.
bool JexPortalSessionReportZelkaRouterDiscoveryResult(JexPortalSessionImpl* session);
// The StartZrConnection and RetryZrConnection events.
void JexPortalSessionStartZrConnection_(JexPortalSessionImpl* session);
void JexPortalSessionRetryZrConnection_(JexPortalSessionImpl* session);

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

// --- the session object ----------------------------------------------------------
//
// Lifecycle. JexPortalSessionConstruct builds the record with one
// reference (the owner's) and starts its two workers: "PortalSessionCmds"
// runs the command queue in order, "PortalSessionEvents" the event queue
// (32 records each). Anything that touches the record from another thread
// (timer callbacks, web-proxy discovery) holds a reference meanwhile.
// JexPortalSessionStop makes the state Dead, stops the queues (records
// still queued are destroyed unrun), the timers and the discoveries, joins
// both workers and returns the owner's reference; the record is freed when
// the last reference goes. Locks: sessionLock before epClientLock; the
// route lock alone. Callbacks run with no session lock held.

// The record: request layer, locks, timers, queues and threads, web-proxy
// data (the proxy setting and autoDiscover), both property lists copied.
// With no endpoint id a generated one. Null, logged, with nothing left.
JexPortalSessionImpl* JexPortalSessionImplAlloc_(
    JexTimerManager* timerManager, const char* portalAddress, const char* endpointId,
    void* userData, const JexWebProxy* webProxy, bool autoDiscover,
    const JexVector<JexStringPair>* applicationProperties,
    const JexVector<JexStringPair>* endpointProperties, JexAllocator* allocator);
// Frees the record (run by the last reference's release).
void JexPortalSessionImplDealloc_(JexPortalSessionImpl* session);
// *session = the new record; null when it cannot be built.
JexPortalSession* JexPortalSessionConstruct(
    JexPortalSession* session, JexTimerManager* timerManager, const char* portalAddress,
    const char* endpointId, void* userData, const JexWebProxy* webProxy, bool autoDiscover,
    const JexVector<JexStringPair>* applicationProperties,
    const JexVector<JexStringPair>* endpointProperties, JexAllocator* allocator);
// Ends the session (see the model above); *session becomes null.
void JexPortalSessionStop(JexPortalSession* session);
void JexPortalSessionAddRef_(JexPortalSessionImpl* session);
void JexPortalSessionRelease_(JexPortalSessionImpl* session);

// The hardware address of the first interface that is not a loopback and
// has one ("%X" per byte), "-" and the low 32 bits of the time in
// nanoseconds ("%X"); with no such interface "-" and the whole time. Null
// (logged, nothing left) when the interfaces cannot be listed or none
// exist.
JexString* ConstructAndGenerateEndpointId_(JexString* string, JexAllocator* allocator);
// The signed-in user's entity becomes a copy of entity (one record reused);
// false, logged, with no self entity left, when it cannot be copied.
bool CreatePortalEntityAsSelf_(JexPortalSessionImpl* session, const JexPortalEntity* entity);

JexPortalSessionState JexPortalSessionGetState(JexPortalSession* session);
const char* JexPortalSessionGetStateName(JexPortalSession* session);
bool JexPortalSessionIsRinging(JexPortalSession* session);
// A pending invite whose conference id equals text.
bool JexPortalSessionIsPendingInvite(JexPortalSession* session, const char* text);
// The portal feature of that name (any case) is enabled; false when none.
bool JexPortalSessionIsPortalFeatureEnabled(JexPortalSession* session, const char* name);
// False: a Logout ends the session without the portal's log-out request.
void JexPortalSessionSetLogOutFromPortal(JexPortalSession* session, bool logOut);
// Appends an endpoint behaviour item (dropped, logged, when out of memory).
void JexPortalSessionAddEndpointBehavior(JexPortalSession* session, const char* name,
                                         const char* text);
void JexPortalSessionAddEndpointBehaviorNumber(JexPortalSession* session, const char* name,
                                               int32_t number);
// Unless Dead: the logged-out callback with reason, then a Reset command.
void JexPortalSessionLogOut(JexPortalSession* session, uint32_t reason);
// The Reset command: no endpoint client, no self entity, Idle, no version
// and no portal features.
void JexPortalSessionDoReset_(JexPortalSessionImpl* session);

// Pending media controls: pair filled; the list grown to count entries
// (false, unchanged, when out of memory); an entry appended, the list
// doubling (2 when empty) when full ("Failed to push." when it cannot).
void JexPortalSessionMediaControlConstruct(JexPortalSessionMediaControlPair* pair, int32_t command,
                                           int32_t mediaType);
bool JexPortalSessionMediaControlListReserve(JexPortalSessionMediaControlList* list,
                                             JexSizeT count);
bool JexPortalSessionMediaControlListAppend(JexPortalSessionMediaControlList* list, int32_t command,
                                            int32_t mediaType);

// --- commands and events ---------------------------------------------------------------

// Active, RingAccepted, InConference or WaitJoinResponse with a valid
// interface; otherwise false with the reasons logged.
bool IsConnectionStatusActive(JexPortalSessionImpl* session);
// Queues the command without waiting. While inactive only the login family
// (and Logout, the room-key lookup) passes. False when refused or the queue
// is full or stopped: the caller keeps the record.
bool PostPortalCmd_(JexPortalSessionImpl* session, JexPortalSessionCommand* command);
// Posts a filled command with its completion (both may be null): 200, or
// 1010 with "Failed to post, command : %s" logged and the command
// destroyed when it is refused.
uint32_t JexPortalSessionPostFilledRequest_(JexPortalSessionImpl* session,
                                           JexPortalSessionCommand* command,
                                           JexPortalSessionCommandDone done, void* userData);
// Queues the event without waiting; false (logged) when full or stopped:
// the caller keeps the record.
bool JexPortalSessionPostEvent_(JexPortalSessionImpl* session, JexPortalSessionEvent* event);
// Runs one command on the calling thread (the command worker): its result,
// also given to the command's done callback.
uint32_t JexPortalSessionDispatchCommand_(JexPortalSessionImpl* session,
                                          JexPortalSessionCommand* command);
// Runs one event on the calling thread (the event worker).
void JexPortalSessionDispatchEvent_(JexPortalSessionImpl* session, JexPortalSessionEvent* event);
// The manager's calls on the event thread: a ring offered to the owner
// (accepted at once with auto-answer), a join turned into the router's join
// data and route (a failure reports media-enable failure 18 and leaves),
// start and stop of an alert.
void JexPortalSessionDispatchRingEvent_(JexPortalSessionImpl* session, JexPortalSessionEvent* event);
void JexPortalSessionDispatchJoinEvent_(JexPortalSessionImpl* session, JexPortalSessionEvent* event);
// The manager's join taken as the answer of the direct call placed (in
// Active with a call pending: WaitJoinResponse, the wait ended); false
// otherwise. The second ends the wait without a join.
bool JexPortalSessionTakeDirectCallJoin_(JexPortalSessionImpl* session);
void JexPortalSessionEndDirectCallWait_(JexPortalSessionImpl* session);
// The route of the manager's join decided and reported (the join event's
// last step; the parked direct call's, on the event worker): a failure
// reports media failure 18 and leaves.
void JexPortalSessionDecideJoinRoute_(JexPortalSessionImpl* session);
// A caller's hang-up of a direct call still ringing: the manager's join, if
// it comes, is no longer the call's.
void JexPortalSessionCancelDirectCallWait(JexPortalSession* session);
void JexPortalSessionDispatchStartAlertEvent_(JexPortalSessionImpl* session,
                                              JexPortalSessionEvent* event);
void JexPortalSessionDispatchStopAlertEvent_(JexPortalSessionImpl* session,
                                             JexPortalSessionEvent* event);
// The posters: 200 when queued, 1010 when the record cannot be made or is
// refused ("Failed to post, command : %s").
uint32_t JexPortalSessionPostRequest_(JexPortalSessionImpl* session,
                                      JexPortalSessionCommandType kind, const char* roomId,
                                      JexPortalSessionCommandDone done, void* userData);
uint32_t JexPortalSessionRemoveModeratorPinRequest(JexPortalSession* session, const char* roomId,
                                                   JexPortalSessionCommandDone done,
                                                   void* userData);
uint32_t JexPortalSessionRemoveRoomPinRequest(JexPortalSession* session, const char* roomId,
                                              JexPortalSessionCommandDone done, void* userData);
uint32_t JexPortalSessionCreateModeratorPinRequest(JexPortalSession* session, const char* roomId,
                                                   const char* pin,
                                                   JexPortalSessionCommandDone done,
                                                   void* userData);
uint32_t JexPortalSessionDestroyRoom(JexPortalSession* session, const char* roomId,
                                     JexPortalSessionCommandDone done, void* userData);
// GetRecordingProfiles posted: true when queued.
bool JexPortalSessionGetRecordingServiceProfiles(JexPortalSession* session,
                                                 JexPortalSessionCommandDone done, void* userData);
// The bit-rate limit of the bind request's user profile for media source
// keyOne (1 local: sending, 2 remote: receiving) and media type keyTwo:
// the first such entry decides; null when it has no value or none exists.
const uint32_t* JexPortalSessionFindBandwidthLimit(const JexSharedPtr* bindUser, uint32_t keyOne,
                                                   uint32_t keyTwo);
// The tenant capabilities (each logged), owned by the session.
const JexVector<JexStringPair>* JexPortalSessionGetTenantCapabilities(JexPortalSession* session);
// A guest may not run command: its done callback with 1009 (1010 for
// RefreshAccessToken); "Unknown command : %s" for kinds without a report.
void ReportCmdFailure(JexPortalSessionImpl* session, JexPortalSessionCommand* command);

// --- state and bind -----------------------------------------------------------------------

// Stores the state (logged), without telling the owner.
void UpdateThePortalSessionCurrentState_(JexPortalSessionImpl* session,
                                         JexPortalSessionState state);
void PrintTheCurrentStateOfPortalSession_(JexPortalSessionImpl* session);
// Stores the state; the state-changed callback with status when the
// session crosses between logged out (Idle, Connected, Connecting, Dead)
// and logged in.
void JexPortalSessionUpdateState(JexPortalSessionImpl* session, JexPortalSessionState state,
                                 uint32_t status);
// The bind's outcome: Active and the pending login's follow-ups (its
// result to the login callback), or Idle and the login's failure (1023) or
// a log-out (EndpointNotBound). A login that fails after the bind leaves
// no login pending.
void JexPortalSessionOnBindSuccess(JexPortalSessionImpl* session, bool bound);
// The guest's JWT and refresh token to the tokens callback (never logged).
void JexPortalSessionTriggerTokenRecvCallbackGuest(JexPortalSessionImpl* session);
// The wanted tokens the session holds to the tokens callback: the access
// token as a JSON document {username, reusable, endpointId, authToken,
// portal}, the JWT, the refresh token; then the stored password is
// cleared. Without a callback only a warning.
void SendTokenCallback(JexPortalSessionImpl* session, bool accessToken, bool jwt,
                       bool refreshToken);
// RefreshAccessToken posted (refused while inactive, logged): true when
// queued; done gets its result.
bool JexPortalSessionRefreshAccessToken(JexPortalSession* session, JexPortalSessionCommandDone done,
                                        void* userData);
// A log-in asking only for a new auth token (credentials over TLS only):
// 200 with the token (and login key 1) replaced; 1004 for another status or
// an answer that does not read (the session stays on its scheme); 1006 for
// 401, after the user is reported logged out (reason 14); 1001 when the
// request cannot be built.
uint32_t JexPortalSessionRefreshAccessToken_(JexPortalSessionImpl* session);
// The tenant capabilities and "EndpointBehavior\.<name>" items into
// properties, read-only. 200.
uint32_t JexPortalSessionDoGetTenantCapabilities_(JexPortalSessionImpl* session,
                                                  JexProperties* properties);
uint32_t JexPortalSessionSuppressContactList_(JexPortalSessionImpl* session);
uint32_t JexPortalSessionAllowContactList_(JexPortalSessionImpl* session);
// The media-enable-failed callback with reason; true (also for null).
bool JexPortalSessionReportMediaEnableFailed(JexPortalSessionImpl* session, uint32_t reason);
// Empties a pending invite; nothing when none is pending.
void JexPortalSessionPendingCallClear_(JexPortalSessionPendingInvite* invite);
// The ring timer: the ring and the pending invite end.
void JexPortalSessionRingTimerExpired_(JexTimer* timer, void* data);
// The event worker's half of an unanswered ring's end: the manager told,
// the pending call cleared.
void JexPortalSessionRingExpiredEvent_(JexPortalSessionImpl* session);

// --- generic requests -----------------------------------------------------------------------

// myAccount: the user's own entity becomes the self entity. 1010 when the
// request cannot be built, the transport's result or the fault's code,
// 1004 for an answer that does not read.
uint32_t JexPortalSessionDoGetMyEntity_(JexPortalSessionImpl* session);
// Builds the request element of action's kind from command's request
// arguments as the body of request; false (logged "Unsupported SOAP
// request : %s" for a word without a request) when it cannot be built.
bool JexPortalSessionGenerateSoapRequestBody(JexPortalSessionImpl* session, JexHttpRequest* request,
                                             JexPortalSessionCommand* command, const char* action);
// One user-service request for action: 200 with the answer read into the
// command, 1010 when nothing could be built (nothing sent), the
// transport's result, the fault's code, 1011 for an answer that does not
// read.
uint32_t JexPortalSessionDoSoapRequest_(JexPortalSessionImpl* session,
                                        JexPortalSessionCommand* command, const char* action);
// The action word the dispatcher sends for a generic command (the flag of
// a two-word kind chooses); null for kinds with no generic request.
const char* JexPortalSessionSoapActionFor(const JexPortalSessionCommand* command);

// --- builders with answers of their own -------------------------------------------

// search: the entities found appended to entities, the answer's total.
// Kind 0 member, 1 room, 2 legacy, any other no type. 1010 when the request
// cannot be built, the transport's result or the fault's code, 1004 for an
// answer that does not read.
uint32_t JexPortalSessionDoSearch_(JexPortalSessionImpl* session, const char* query, int32_t kind,
                                   int32_t start, int32_t limit,
                                   JexVector<JexPortalEntity>* entities, int64_t* total);
// getParticipants: each participant appended in answer order (a
// conversion failure stops the walk with 1004; those before it stay).
uint32_t JexPortalSessionDoGetRoomParticipants_(JexPortalSessionImpl* session,
                                                const char* conferenceId,
                                                JexVector<JexPortalEntity>* entities);
// getEntityByEntityId for the entity's id: exactly one entity answered
// replaces it (200); none or several leave it as it was (1008).
uint32_t JexPortalSessionDoGetEntity_(JexPortalSessionImpl* session, JexPortalEntity* entity);
// The rooms of a room entity appended: searchByEntityID, or, when the log-in
// gave no manager prefix, the entity itself looked up as a room. False for
// any failure.
bool JexPortalSessionDoGetRooms_(JexPortalSessionImpl* session, const JexPortalEntity* room,
                                 JexVector<JexPortalEntity>* entities);
// createTestCallRoom (the guest service's for a guest session), no
// credentials: the room key. 1011 for an answer without one.
uint32_t JexPortalSessionGetTestCallRoomKey(JexPortalSessionImpl* session, JexString* roomKey);
// joinConference with the dial string, the PIN when given and the
// application's extData when the portal takes it: InConference on 200. A
// session waiting for the join's answer is Active again afterwards
// whatever the result.
uint32_t JexPortalSessionDoJoinConference_(JexPortalSessionImpl* session, const char* dial,
                                           const char* pin);
// directCall to the entity id.
uint32_t JexPortalSessionDoMakeCall_(JexPortalSessionImpl* session, const char* entityId);
// searchMyContacts with a filter of query, start and limit and the entity
// type of kind (0 member, 1 room unless the tenant has personal rooms, 2
// legacy, else none): the contacts and total.
uint32_t JexPortalSessionDoSearchMyContacts_(JexPortalSessionImpl* session, const char* query,
                                             int32_t kind, int32_t start, int32_t limit,
                                             JexVector<JexPortalEntity>* entities, int64_t* total);
bool GenerateSearchMyContactsRequest(JexPortalSessionImpl* session, JexHttpRequest* request,
                                     const char* query, int32_t kind, int32_t start,
                                     int32_t limit);
// The room behind a room key, through the guest service without
// credentials (the guest version request first): the room entity into
// room. Results as the guest requests'.
uint32_t JexPortalSessionDoGetEntityDetailsByRoomKey_(JexPortalSessionImpl* session,
                                                      const char* roomKey, JexPortalEntity* room);

// --- event creators -------------------------------------------------------------------
// Each creates the event and queues it without waiting; a refused post is
// logged ("Failed to post, event : %s") and the event destroyed.

// The restart's first step: the manager's address is resolved on the
// host service's resolver pool (up to 9 attempts with waits of 1 to 3 s in
// between, never on the event worker); the answer comes back as a
// ManagerAddressResolved event, whose handler goes on with the restart.
bool JexPortalSessionCanResovleAddress(JexPortalSessionImpl* session, const char* address);
uint32_t JexPortalSessionContinueRestartEpClient_(JexPortalSessionImpl* session, bool resolved);
// Tests: the unit of the waits between attempts (1 s unless set; 0 resets).
void JexPortalSessionSetResolveWaitUnit_(JexTime unit);
bool JexPortalSessionCreateRestartEpClientEvent(JexPortalSessionImpl* session,
                                                JexPortalSessionEpClientRestartReason reason);
void JexPortalSessionCreateAndSendZmConnectionCheckCompletedEvent(JexPortalSessionImpl* session,
                                                                  bool startZmConnection,
                                                                  void* check);
void JexPortalSessionCreateZmConnectivityResultCompletedEvent(JexPortalSessionImpl* session);
void JexPortalSessionCreateZmConnectivityResultTimedoutEvent(JexPortalSessionImpl* session);
void JexPortalSessionCreateWebProxyDiscoveryCompletedEvent(JexPortalSessionImpl* session,
                                                           JexPortalDestination destination);
void JexPortalSessionCreateWebProxyDiscoveryTimedoutEvent(JexPortalSessionImpl* session,
                                                          JexPortalDestination destination);

// The application's SetEndpointDetails fields, for either service's
// element: name, version, system (the system's own name and release when
// the application names none), device, and extData and its type when
// extData is allowed. False, logged, for a property of another name or a
// setter that fails.
struct JexPortalSessionApplicationSetters {
  JexString* (*name)(JexXsdHandle* element, const char* value);
  JexString* (*version)(JexXsdHandle* element, const char* value);
  JexString* (*os)(JexXsdHandle* element, const char* value);
  JexString* (*device)(JexXsdHandle* element, const char* value);
  JexString* (*extData)(JexXsdHandle* element, const char* value);
  int32_t* (*extDataType)(JexXsdHandle* element, int32_t value);
};
// One feature per endpoint property (enabled when its value is "Enable"),
// or one unnamed disabled feature when there are none, made with construct
// (either service's EndpointFeature). False when one cannot be made.
bool JexPortalSessionBuildEndpointFeatures_(JexPortalSessionImpl* session,
                                            JexXsdHandle* (*construct)(JexXsdHandle*, const char*,
                                                                       bool, JexAllocator*),
                                            JexVector<JexSharedPtr>* features);
bool JexPortalSessionSetApplicationFields_(JexPortalSessionImpl* session, JexXsdHandle* element,
                                           const JexPortalSessionApplicationSetters* setters,
                                           bool extDataAllowed);

// --- guest operations (the guest service, no credentials) -------------------------------

// guestJoinConference with the guest id, the PIN (empty when null) and the
// application's extData when the portal takes it: InConference on 200; a
// session waiting for the join's answer is Active again whatever the result.
uint32_t JexPortalSessionDoGuestJoinConference_(JexPortalSessionImpl* session, const char* pin);
// The guest service's SetEndpointDetails (sent with action): 200 with its OK
// element, 1011 without, 1010 when it cannot be built (nothing sent).
uint32_t JexPortalSessionDoGuestSetEndpointDetailsRequest_(JexPortalSessionImpl* session,
                                                           const char* action);
// "raiseHand" or "unraiseHand" with the guest id and the portal's user name
// for the guest: 200 with the OK element, 1011 without, 1010 for another
// action (nothing sent).
uint32_t JexPortalSessionGuestDoSoapRequest_(JexPortalSessionImpl* session, const char* action);
// A guest's GetEntityByRoomKey: the log-in's room as one entity (200), or
// 1006 and no entity for another room key. The callback (may be null) gets
// the key, the entities, the result and the owner's user data.
typedef void (*JexPortalSessionGuestEntityDone)(JexPortalSessionImpl* session, const char* roomKey,
                                                const JexVector<JexPortalEntity>* entities,
                                                uint32_t result, void* userData);
uint32_t JexPortalSessionGetGuestEntity_(JexPortalSessionImpl* session, const char* roomKey,
                                         JexPortalSessionGuestEntityDone done);

// --- smart-card log-in ---------------------------------------------------------------
//
// The portal's CAC service takes the user's identity from the client
// certificate of the TLS connection, which a smart card supplies through
// the platform's certificate store. This build has no smart-card stack:
// the connection presents no client certificate, so a portal that insists
// on one refuses the log-in, and that refusal's code is the result.

// cacLogIn over TLS on the secure port (never plain HTTP, no redirect, no
// credentials): the real user name and the token into the session, with
// the keys, addresses and capabilities of the answer. 1004 for an answer
// without both (or that does not read), 1006 for 401, 1050 for 503, else
// the transport's result or the fault's code.
uint32_t JexPortalSessionDoLogInWithCac_(JexPortalSessionImpl* session);
// Reads a CACLoginResponse: token and user name, the keys, the manager
// and proxy addresses, location tag and external address into the session,
// and its capabilities. False, logged, for an answer without a user name or
// a token, or that does not read; what was stored before stays.
bool ParseLogInWithCacResponse_(JexPortalSessionImpl* session, const char* text, JexSizeT length,
                                JexString* token, JexString* userName);
// "MaximumPinLength", "MinimumPinLength", "MinMediaPort", "MaxMediaPort"
// and "ZelkaRouterProxyConfig" from the answer, stopping (with a warning)
// at the first one missing.
void SetTenantCapabilitiesFromCacLogInResponse(JexPortalSessionImpl* session,
                                               const JexSharedPtr* login);

// --- the conference manager's bind ---------------------------------------------------

// Longest challenge answered.
#define JEX_PORTALSESSION_MAX_CHALLENGE 256

// Makes the string exactly length long: cut from its end, or extended with
// copies of its text (the last cut to fit). False when an empty string
// must grow or memory runs out.
bool JexStringResizeRepeating(JexString* string, JexSizeT length);
// The answer to a bind challenge: one byte per challenge byte, written as
// "%02x"; byte i is byte i mod 32 of HMAC-SHA-256 under the login key of the
// challenge followed by i / 32 (4 bytes, big-endian), so that the key cannot
// be read back from a challenge and its answer. The conference manager
// computes the same. False for an empty key, an empty challenge or one over
// JEX_PORTALSESSION_MAX_CHALLENGE bytes.
bool JexPortalSessionChallengeAnswer(const void* key, JexSizeT keyLength, const void* challenge,
                                     JexSizeT challengeLength, JexString* answer);
// "DSCPSignaling", "mediaAudio", "mediaVideo", "mediaData",
// "maxSendBandWidth" and "maxRecvBandWidth" from the request's user profile
// (what is missing is logged and left out).
void SetTenantCapabilitiesFromBindRequest(JexPortalSessionImpl* session, const JexSharedPtr* bind);
// The BindUser request: answered (into reply) from login key 1 for a
// 16-byte challenge, key 2 otherwise, with the profile's capabilities
// taken; unanswered without a challenge or key, or for a challenge over
// the limit.
void ProcessQrspBindUserRequest_(JexPortalSessionImpl* session, void* epClient,
                                 const JexSharedPtr* bind, uint32_t requestId,
                                 JexDataBuffer* reply);
// The BindUserAck request: a BindUserAck event with its flag (the event
// worker runs the bind outcome) and the answer.
void ProcessQrspBindUserAckRequest_(JexPortalSessionImpl* session, void* epClient,
                                    const JexSharedPtr* ack, uint32_t requestId,
                                    JexDataBuffer* reply);
// The UnbindUser request: unless Idle, the logged-out callback (reason
// LoggedInElsewhere; not when Dead) and a Reset; always the answer.
void ProcessQrspUnbindUserRequest_(JexPortalSessionImpl* session, void* epClient,
                                   const JexSharedPtr* unbind, uint32_t requestId,
                                   JexDataBuffer* reply);

// The LectureMode request, unanswered: a lecture status update to the
// lecture-mode callback (absent values false or empty), a user status
// update with a dismissed hand to the hand-dismissed callback; anything
// else nothing.
void ProcessQrspLectureModeRequest_(JexPortalSessionImpl* session, void* epClient,
                                    const JexSharedPtr* request);

// --- the session's posting operations (any thread) ------------------------------------
// Each copies its arguments into a command and posts it without waiting:
// 200 posted (done, which may be null, follows on the command worker), 1010
// when the command cannot be built or the posting rule refuses it.
#define JEX_PORTALSESSION_MODERATION_DECL(name)                                               \
  uint32_t name(JexPortalSession* session, const char* conferenceId, const char* participantId, \
                const char* moderatorPin, JexPortalSessionCommandDone done, void* userData);
JEX_PORTALSESSION_MODERATION_DECL(JexPortalSessionStartLectureMode)
JEX_PORTALSESSION_MODERATION_DECL(JexPortalSessionStopLectureMode)
JEX_PORTALSESSION_MODERATION_DECL(JexPortalSessionSetPresenter)
JEX_PORTALSESSION_MODERATION_DECL(JexPortalSessionRemovePresenter)
JEX_PORTALSESSION_MODERATION_DECL(JexPortalSessionRaiseHandRequest)
JEX_PORTALSESSION_MODERATION_DECL(JexPortalSessionUnraiseHandRequest)
JEX_PORTALSESSION_MODERATION_DECL(JexPortalSessionDismissRaisedHandRequest)
JEX_PORTALSESSION_MODERATION_DECL(JexPortalSessionDismissAllRaisedHandsRequest)
JEX_PORTALSESSION_MODERATION_DECL(JexPortalSessionUnmuteAudioRequest)
JEX_PORTALSESSION_MODERATION_DECL(JexPortalSessionStartVideoRequest)
JEX_PORTALSESSION_MODERATION_DECL(JexPortalSessionMuteAudioClientAllRequest)
JEX_PORTALSESSION_MODERATION_DECL(JexPortalSessionMuteVideoClientAllRequest)
JEX_PORTALSESSION_MODERATION_DECL(JexPortalSessionDisconnectConferenceOneRequest)
JEX_PORTALSESSION_MODERATION_DECL(JexPortalSessionDisconnectConferenceAllRequest)
JEX_PORTALSESSION_MODERATION_DECL(JexPortalSessionCancelOutboundCall)
#undef JEX_PORTALSESSION_MODERATION_DECL
uint32_t JexPortalSessionMuteAudioRequest(JexPortalSession* session, const char* conferenceId,
                                          const char* participantId, const char* moderatorPin,
                                          bool remoteCanOverride, JexPortalSessionCommandDone done,
                                          void* userData);
uint32_t JexPortalSessionStopVideoRequest(JexPortalSession* session, const char* conferenceId,
                                          const char* participantId, const char* moderatorPin,
                                          bool remoteCanOverride, JexPortalSessionCommandDone done,
                                          void* userData);
uint32_t JexPortalSessionCreateRoomPinRequest(JexPortalSession* session, const char* roomId,
                                              const char* pin, JexPortalSessionCommandDone done,
                                              void* userData);
uint32_t JexPortalSessionLockRoom(JexPortalSession* session, const char* roomId,
                                  const char* moderatorPin, JexPortalSessionCommandDone done,
                                  void* userData);
uint32_t JexPortalSessionUnlockRoom(JexPortalSession* session, const char* roomId,
                                    const char* moderatorPin, JexPortalSessionCommandDone done,
                                    void* userData);
uint32_t JexPortalSessionStartRecording(JexPortalSession* session, const char* conferenceId,
                                        const char* recorderPrefix, const char* moderatorPin,
                                        JexPortalSessionCommandDone done, void* userData);
uint32_t JexPortalSessionStopRecording(JexPortalSession* session, const char* conferenceId,
                                       int64_t recorderId, const char* moderatorPin,
                                       JexPortalSessionCommandDone done, void* userData);
uint32_t JexPortalSessionPauseRecording(JexPortalSession* session, const char* conferenceId,
                                        int64_t recorderId, const char* moderatorPin,
                                        JexPortalSessionCommandDone done, void* userData);
uint32_t JexPortalSessionResumeRecording(JexPortalSession* session, const char* conferenceId,
                                         int64_t recorderId, const char* moderatorPin,
                                         JexPortalSessionCommandDone done, void* userData);
// With the session's endpoint id; the result is only logged.
uint32_t JexPortalSessionGenerateAuthToken(JexPortalSession* session);
uint32_t JexPortalSessionSetEndpointDetails(JexPortalSession* session);
uint32_t JexPortalSessionLogoutAllOtherSessions(JexPortalSession* session);
uint32_t JexPortalSessionSetEndpointDetailsGuest(JexPortalSession* session);
uint32_t JexPortalSessionGetUserAccountType(JexPortalSession* session);
uint32_t JexPortalSessionGetZelkaReplayLibrary(JexPortalSession* session);
uint32_t JexPortalSessionGetModeratorUrlWithToken(JexPortalSession* session, const char* roomId,
                                                  JexPortalSessionCommandDone done,
                                                  void* userData);
uint32_t JexPortalSessionGetChangePasswordUrl(JexPortalSession* session,
                                              JexPortalSessionCommandDone done, void* userData);
// The logins posted (any thread): 200 queued, 1010 refused or not built.
// The result follows through the login-result callback (a failure of the
// portal phase, or the bind's outcome). port is the portal's TLS port (0:
// 443); caList (PEM, may be null) is trusted for this login's connections.
// A token login takes the access token text the tokens callback gave.
uint32_t JexPortalSessionLogIn(JexPortalSession* session, const char* portalAddress, uint32_t port,
                               const char* userName, const char* password, const char* caList);
uint32_t JexPortalSessionLogInWithToken(JexPortalSession* session, const char* portalAddress,
                                        uint32_t port, const char* accessToken,
                                        const char* caList);
uint32_t JexPortalSessionLogInAsGuest(JexPortalSession* session, const char* portalAddress,
                                      uint32_t port, const char* guestName, const char* roomKey,
                                      const char* caList);
uint32_t JexPortalSessionLogInWithCAC(JexPortalSession* session, const char* portalAddress,
                                      uint32_t port, const char* caList);
// key: the single-sign-on key, base64 of its JSON object.
uint32_t JexPortalSessionLogInWithSAML(JexPortalSession* session, const char* portalAddress,
                                       uint32_t port, const char* key, const char* caList);
// extData: the application's external data, sent as the REST log-in's
// "ZelkaExtData1" authorization.
uint32_t JexPortalSessionLogInWithExtData(JexPortalSession* session, const char* portalAddress,
                                          uint32_t port, const char* extData, const char* caList);
// The portal's log-in type asked (no credentials); done gets the result and
// reads the type from the command's login block (authType).
uint32_t JexPortalSessionGetAuthType(JexPortalSession* session, const char* portalAddress,
                                     uint32_t port, JexPortalSessionCommandDone done,
                                     void* userData);
// A Reset posted: the manager connection closed, Idle; done gets 200.
uint32_t JexPortalSessionReset(JexPortalSession* session, JexPortalSessionCommandDone done,
                               void* userData);
// --- calls, contacts, rooms and the join (any thread) ---------------------------------
// The endpoint's idle state goes to the manager first; true when posted.
bool JexPortalSessionCallDirect(JexPortalSession* session, const char* entityId,
                                JexPortalSessionCommandDone done, void* userData);
// With done: posted (200) and the contacts follow in the command's search
// block; without: the search runs now into entities and total (its result).
uint32_t JexPortalSessionGetContacts(JexPortalSession* session, const char* query, int32_t filter,
                                     int64_t start, int64_t limit,
                                     JexVector<JexPortalEntity>* entities, int64_t* total,
                                     JexPortalSessionCommandDone done, void* userData);
// A search of the portal's members (target 0) or rooms (1) for the query,
// of the given type, from start with at most limit answers; the entities
// and total follow in the command's search block. False for another target
// (nothing posted); entities and total are not used.
bool JexPortalSessionSearch(JexPortalSession* session, const char* query, int32_t type,
                            int32_t target, int64_t start, int64_t limit,
                            JexVector<JexPortalEntity>* entities, int64_t* total,
                            JexPortalSessionCommandDone done, void* userData);
bool JexPortalSessionCreateRoom(JexPortalSession* session, const char* name, const char* extension,
                                JexPortalSessionCommandDone done, void* userData);
bool JexPortalSessionCreateScheduledRoom(JexPortalSession* session, bool setPin, int32_t recurring,
                                         JexPortalSessionCommandDone done, void* userData);
// The room key of a new test-call room follows in the command's text block.
bool JexPortalSessionCreateTestCallRoom(JexPortalSession* session,
                                        JexPortalSessionCommandDone done, void* userData);
// False without done (nothing posted).
bool JexPortalSessionAddContact(JexPortalSession* session, const char* entityId,
                                JexPortalSessionCommandDone done, void* userData);
bool JexPortalSessionRemoveContact(JexPortalSession* session, const char* entityId,
                                   JexPortalSessionCommandDone done, void* userData);
// invitee: "dial:<number>" or "User_<entity id>" (anything else ends the
// command with 1010, nothing sent).
uint32_t JexPortalSessionInviteToConference(JexPortalSession* session, const char* conferenceId,
                                            const char* invitee, const char* moderatorPin,
                                            JexPortalSessionCommandDone done, void* userData);
// Active: WaitJoinResponse, the manager told the endpoint is idle, a Join
// posted (200, 1010). After an accepted ring: InConference without a
// request (200), done called at once with 200 (and a null command). 1044
// when the manager cannot be told.
uint32_t JexPortalSessionJoinAsync(JexPortalSession* session, const char* dial, const char* pin,
                                   int32_t roomType, JexPortalSessionCommandDone done,
                                   void* userData);
// The same with the room's entity, which becomes the session's join
// entity (JexPortalSessionJoinAsync makes a room entity of the dial text
// alone); the dial text is the entity's id.
uint32_t JexPortalSessionJoinEntityAsync(JexPortalSession* session, const JexPortalEntity* room,
                                         const char* pin, int32_t roomType,
                                         JexPortalSessionCommandDone done, void* userData);
// The join entity copied into entity (constructed by the caller): false
// when a text cannot be copied.
bool JexPortalSessionGetJoinEntity(JexPortalSession* session, JexPortalEntity* entity);
// The join entity's id (the current room id), and its replacement.
bool JexPortalSessionGetCurrentRoomId(JexPortalSession* session, JexString* roomId);
bool JexPortalSessionSetCurrentRoomId(JexPortalSession* session, const char* roomId);
// JoinConf's rewrite of the join entity's id under sessionLock: outside a
// guest session the conference number (decimal, unless 0) replaces it,
// except that a scheduled room ("Scheduled_" id) keeps its id for a
// conference whose id begins with the room's extension; otherwise a
// pending legacy direct call's id replaces it and the pending call is
// cleared. True when the id changed.
bool JexPortalSessionUpdateJoinEntityForJoinConf_(JexPortalSessionImpl* session,
                                                  const char* conferenceId,
                                                  uint32_t conferenceNumber);
// A pending ring accepted (RingAccepted): true; otherwise the manager is
// told the endpoint is idle and false.
bool JexPortalSessionAcceptCall(JexPortalSession* session);
void JexPortalSessionRejectCall(JexPortalSession* session);
// Leave and the end of the router connection on the caller's thread;
// false while the session is not logged in.
bool JexPortalSessionLeave(JexPortalSession* session);
bool JexPortalSessionTerminate(JexPortalSession* session, uint8_t retry);
// The application's recorder prefix for later recordings (null: the
// portal's default again).
bool JexPortalSessionSetRecorderPrefix(JexPortalSession* session, const char* prefix);

// Posts a StartZrConnection event: whether it was queued.
bool JexPortalSessionStartSignalingConnection(JexPortalSession* session);
bool JexPortalSessionSendStartZrConnectionEvent(JexPortalSessionImpl* session);
// The session's own entity assigned to entity (left unchanged while the
// session has none); entity.
JexPortalEntity* JexPortalSessionGetSelfEntity(JexPortalSession* session, JexPortalEntity* entity);

// --- what a login answer says of the way to the manager --------------------------------
// The manager address text "[user@]host:port[;secure=TLS[&proxytls=true]]"
// (at most 255 bytes read): the address, the user part (the manager's id)
// and the TLS flags; with zelkaProxyTlsToo (the login answers) the second
// parameter decides TLS towards the ZelkaProxy. False when a user part is
// followed by no address.
bool JexPortalSessionTakeZmAddress_(JexPortalSessionImpl* session, const char* text,
                                    bool zelkaProxyTlsToo);
// "host:port[;...]": the ZelkaProxy's host and port (0 or none: 443).
bool JexPortalSessionTakeZelkaProxyAddress_(JexPortalSessionImpl* session, const char* text);
bool JexPortalSessionSetZelkaProxyAddress_(JexPortalSessionImpl* session, const char* host,
                                           const char* port);
// The portal's tag unless the application overrode it; the application's
// (override) always. False when the tag is kept or cannot be stored.
bool JexPortalSessionSetLocationTag(JexPortalSessionImpl* session, const char* tag, bool override);
// Both vectors replaced by copies.
bool JexPortalSessionSetProductInfo(JexPortalSessionImpl* session,
                                    const JexVector<JexStringPair>* applicationInfo,
                                    const JexVector<JexStringPair>* endpointFeatures);
void JexPortalSessionUpdateTenantCapabilities(JexPortalSessionImpl* session, const char* name,
                                              const char* value);

// The usable local addresses among interfaces (up, not loopback, not link
// local) copied into addresses (at most capacity; more are dropped), their
// number into count: true when there is one at least (logged as one line).
bool JexPortalSessionGetAllValidNetworkInferfaceAddresses(
    JexAllocator* allocator, const JexVector<JexNetworkInterface>* interfaces,
    JexSocketAddress* addresses, JexSizeT capacity, JexSizeT* count);
void JexPortalSessionPrintValidinterfaceAddresses(const JexSocketAddress* addresses,
                                                  JexSizeT count, JexAllocator* allocator);

// --- the endpoint client ------------------------------------------------------------
// The session holds at most one endpoint client (epClient, under
// epClientLock); while it does, the client holds a session reference. Its
// commands become session events (a full queue refuses the command to the
// manager, never waits), its control messages run the QRSP requests and are
// answered, and its failure statuses count towards a route reset.

const JexCsEpClientCallbacks* JexPortalSessionEpClientCallbacks_(void);
// Builds and starts a client on the manager route's path and address: 200,
// or 1005 with no client left.
uint32_t JexPortalSessionStartEpClient(JexPortalSessionImpl* session);
// A login's start: Connecting on 200; otherwise the login-complete callback
// with the failure.
uint32_t JexPortalSessionStartZmConnectionLogin(JexPortalSessionImpl* session);
// A restart's start: on failure the logged-out callback (EpClientStartFailure).
uint32_t JexPortalSessionStartZmConnectionRestart(JexPortalSessionImpl* session);
// Decides the manager route for a login or restart (startedBy) and starts
// the connection once it is decided; a wait ends in an event that
// continues it. 200 while waiting.
uint32_t JexPortalSessionStartManagerRoute_(JexPortalSessionImpl* session, int32_t startedBy);
uint32_t JexPortalSessionContinueManagerRoute_(JexPortalSessionImpl* session,
                                               JexPortalServerRouteState state);
// Drops the client and decides the route again (no manager address: the
// logged-out callback with NetworkInterfaceChanged).
uint32_t JexPortalSessionRestartEpClient(JexPortalSessionImpl* session);
// The watches of a login: the endpoint client's progress every 10 s (a
// stall reports 1046 once per login while it is pending, and restarts the
// client on the 30th check), the bind acknowledgement within 30 s of the
// bind answer, and the bind request within 30 s of the client's updates.
void GetEpClientStateDuringLogin(JexTimer* timer, void* session);
void JexPortalSessionBindCheckTimerExpired(JexTimer* timer, void* session);
void JexPortalSessionBindQrspMonitor(JexTimer* timer, void* session);
void JexPortalSessionArmBindQrspMonitor_(JexPortalSessionImpl* session);
void JexPortalSessionStopBindQrspMonitorTimer(JexPortalSessionImpl* session);
// The bind answer's 30 s wait for the acknowledgement; stopped by the
// acknowledgement, or with the login watch by an unbind.
void JexPortalSessionStartBindCheck_(JexPortalSessionImpl* session);
void JexPortalSessionStopBindCheck_(JexPortalSessionImpl* session, bool loginWatchToo);
// At most 10 polls 25 ms apart while the client waits for its Exit's
// acknowledgement: false (logged) when it still waits.
bool JexPortalSessionWaitEpClientExitAck(JexCsEpClient* client);
// The exit handshake: Exit, its acknowledgement awaited, the client stopped
// and freed.
void JexPortalSessionCloseZMConnection(JexPortalSessionImpl* session);

// --- network interfaces ------------------------------------------------------------
// Most usable addresses kept.
#define JEX_PORTALSESSION_MAX_ADDRESSES 16

// The usable addresses of the list stored (hasValidInterfaces set from
// them): true when they changed.
bool JexPortalSessionUpdateValidIpAddressList(JexPortalSessionImpl* session,
                                              const JexVector<JexNetworkInterface>* interfaces);
// The interface manager's report: without a usable address a signed-in
// session becomes Connecting (status 3); a changed list restarts the
// endpoint client (after a wake-up), or tests the manager connection with
// an endpoint-changed notification (a failure restarts the client).
void OnNetworkInterfaceChangeReceived(JexNetworkInterfaceManagerClient* client,
                                      const JexVector<JexNetworkInterface>* interfaces,
                                      void* session);
// A NetworkInterfaceChanged event with its reason: whether it was queued.
bool JexPortalSessionCreateNetworkInterfaceChangedEvent(JexPortalSessionImpl* session,
                                                        JexPortalSessionErrorReason reason);
// The watch: the current list taken at once, then the manager's reports.
// Stopped (no report runs after it returns) before the workers are joined.
bool JexPortalSessionStartInterfaceWatch_(JexPortalSessionImpl* session);
void JexPortalSessionStopInterfaceWatch_(JexPortalSessionImpl* session);
void JexPortalSessionDestructInterfaceWatch_(JexPortalSessionImpl* session);

// --- system power events ----------------------------------------------------------------
// One process-wide facility (an entry of the module table) with a thread
// that reads the system's power events; on a wake-up every registered
// session drops its manager connection and web-proxy answers and restarts
// its endpoint client. Sessions register when constructed and leave when
// stopped; each registration holds a session reference. The events come
// from the login manager's sleep signal (below) and from
// JexPortalSessionSystemPowerPost.
#define JEX_PORTALSESSION_POWER_Suspend 4
#define JEX_PORTALSESSION_POWER_ResumeSuspend 7

bool JexPortalSessionSystemPowerInitialize(void);
void JexPortalSessionSystemPowerUninitialize(void);
void* JexPortalSessionSystemPowerThread(void);
// One power event on the facility's thread.
void JexPortalSessionMessageWndProc(int32_t powerEvent);
// Queues a power event for the facility's thread (false when it is not
// running or its queue is full).
bool JexPortalSessionSystemPowerPost(int32_t powerEvent);
// The system's own source of those events: the login manager's sleep
// signal on the system bus, read by a thread of its own that posts them.
// Start reports false (logged) when there is no system bus; the facility
// then hears only the posts.
bool JexPortalSessionPowerBusStart_(void);
void JexPortalSessionPowerBusStop_(void);
void JexPortalSessionRegisterForPowerEvents(JexPortalSessionImpl* session);
void JexPortalSessionUnregisterFromPowerEvents(JexPortalSessionImpl* session);
void JexPortalSessionOnWakeup(JexPortalSessionImpl* session);

// The module: the web-proxy resolver, the random source and the log
// category, counted.
bool JexPortalSessionInitialize(void);
void JexPortalSessionUninitialize(void);

#endif  // JEX_PORTAL_JEXPORTALSESSION_H
