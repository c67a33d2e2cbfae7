// The signed-in user of one endpoint: the framework user beneath it, the
// service the framework user is bound to during a login, the user's
// settings, login state and roster, and the application's callbacks.
//
// States (ZELKA_USERSTATE): Idle -login-> LoggingIn -OK-> LoggedIn (any
// other result, the 45 s time-out or a login that cannot start: Idle);
// LoggedIn and Reconnecting move into each other with the connection
// status; a completed logout returns to Idle from any state. A login or an
// authentication-types query on a user that is not Idle is refused before
// anything is touched.
//
// Threads. Logins and settings run on the application's thread; the
// service's events (login complete, logged out, connection status) on the
// socket loop; the login time-out on the user's "ZelkaUserTimer" lane;
// logout on the endpoint's "Execute Async" worker. Callbacks are called
// with no lock held and may call the user. A strong reference taken on a
// framework thread is given back on the endpoint's worker, so that the
// user is never destroyed on a thread its destruction must join.
//
// The service. How a login path (XMPP over WebSocket or TLS, the portal)
// becomes a framework service is the service factory's: the user asks it
// for a service for the login's target, credentials and settings and binds
// what it gets to the framework user. Without a factory set, the user's own
// factory serves "wss", "ws" and "xmpp" with an XMPP agent and "v" with
// the portal service.
#ifndef JEX_ZELKACLIENT_USER_ZELKAUSER_H
#define JEX_ZELKACLIENT_USER_ZELKAUSER_H

#include "ZelkaClient.h"
#include "jex/client/jexclientuser.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jextimermanager.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/user/zelkausercodes.h"
#include "jex/zelkaclient/user/zelkauserlogin.h"
#include "jex/zelkaclient/user/zelkausermedia.h"
#include "jex/zelkaclient/user/zelkauserroster.h"
#include "jex/zelkaclient/user/zelkauserinvitations.h"
#include "jex/zelkaclient/user/zelkausersearch.h"
#include "jex/zelkaclient/user/zelkausersettings.h"
#include "jex/zelkaclient/user/zelkausertenant.h"
#include "jex/zelkaclient/user/zelkausertoken.h"

// Login credentials: the secret is cleared before it is freed.
struct ZelkaUserCredentials {
  int32_t type;  // ZelkaUserLoginType
  JexString user;
  JexString secret;
  JexString application;
};
// Null on failure (nothing held); null texts are empty.
ZelkaUserCredentials* ZelkaUserCredentialsConstruct(ZelkaUserCredentials* c, int32_t type,
                                                    const char* user, const char* secret,
                                                    const char* application,
                                                    JexAllocator* allocator);
void ZelkaUserCredentialsDestruct(ZelkaUserCredentials* c);

struct ZelkaUser;

// What a login asks the service factory for.
struct ZelkaUserServiceRequest {
  ZelkaUser* user;
  const ZelkaUserLoginTarget* target;  // path, port, URI
  const char* host;
  const ZelkaUserCredentials* credentials;
  const ZelkaUserSettingsValues* settings;  // the user's settings, copied for this login
};
// A service with one reference for the caller, or null (logged).
typedef JexUserService* (*ZelkaUserServiceFactory)(const ZelkaUserServiceRequest* request,
                                                   void* context);
// Process-wide; null removes it.
void ZelkaUserSetServiceFactory_(ZelkaUserServiceFactory factory, void* context);

struct ZelkaUserRooms;

struct ZelkaUser {
  ZelkaApiObject head;  // constructed flag, weak self, user data
  JexAllocator* allocator;
  JexSharedVoidPtr endpoint;  // strong
  JexTimerManager timerManager;  // one lane, "ZelkaUserTimer"
  bool timerManagerBuilt;
  ZelkaUserSettings settings;
  bool settingsBuilt;
  ZelkaUserLogin login;
  bool loginBuilt;
  ZelkaUserRoster roster;
  bool rosterBuilt;
  JexUser clientUser;
  bool clientUserBuilt;
  // Guards the members below and is held by logout and token invalidation
  // around the framework user. Never held while a callback runs.
  JexCriticalSection loginLock;
  bool loginLockBuilt;
  ZelkaUserTenantSettings tenant;
  ZelkaTenantCapabilities* tenantCapabilities;  // of the last completed login, or null
  JexString userId;
  JexString host;
  uint32_t port;
  bool tenantLogin;
  std::atomic<bool> secure;
  // Where the endpoint says the user is (minutes of arc) and its pool,
  // kept for the service of the next login. Under loginLock.
  bool hasLocation;
  double latitudeMinutes;
  double longitudeMinutes;
  JexString pool;
  // The XMPP agent of the last login, one reference; null when none.
  JexUserService* xmppService;
  // The portal service of the last "v" login, one reference; null when none.
  JexUserService* portalService;
  // The latency test a tenant-token login runs before it signs in, and the
  // service that waits for its end (one reference; null when none waits).
  JexSharedVoidPtr latencyTest;
  bool latencyTestBuilt;
  JexUserService* pendingService;
  // The callbacks of the token, authentication-types and password-reset
  // requests in progress, each taken once by its answer.
  ZelkaListenerSlot<ZelkaUserOnRefreshAccessTokenComplete> onRefreshAccessTokenComplete;
  ZelkaListenerSlot<ZelkaUserOnAuthTypes> onAuthTypesResult;
  ZelkaListenerSlot<ZelkaUserOnAuthTypesWebProxyCredentialsRequest> onAuthTypesProxy;
  ZelkaListenerSlot<ZelkaUserOnPasswordResetUrl> onPasswordResetUrl;
  ZelkaUserRooms* rooms;  // room creation and the rooms registry (zelkauserrooms.h)
  // The directory queries' callbacks (zelkausersearch.h), each replaced by
  // the next request of its kind and read by the answers; the paged user
  // search is pending while its callback is set.
  std::atomic<ZelkaUserOnRoomSearchResults> onRoomSearchResults;
  std::atomic<ZelkaUserOnFavoriteRoomResults> onFavoriteRoomsResults;
  std::atomic<ZelkaUserOnRecentRoomResults> onRecentRoomsResults;
  std::atomic<ZelkaUserOnUserSearchResults> onUserSearchResults;
  std::atomic<ZelkaUserOnPagedUserSearchResults> onPagedUserSearchResults;
  std::atomic<int32_t> pagedUserSearchStart;
  // The invitation listeners and the pending recording-profiles request
  // (zelkauserinvitations.h).
  ZelkaListenerFamily<ZelkaUserCallCallbacks> callListener;
  ZelkaListenerFamily<ZelkaUserRoomCallbacks> roomListener;
  ZelkaListenerSlot<ZelkaUserOnGetRecordingServiceProfiles> onRecordingProfilesResult;
  // The call creation's callback, replaced by each call made (zelkacall.h).
  std::atomic<ZelkaUserOnCallCreated> onCallCreated;
};

// The user behind a handle; null (logged under api) for a null handle or
// an object not constructed.
ZelkaUser* ZelkaUserGet(const JexSharedVoidPtr* handle, const char* api);

// Builds the user of the endpoint into handle; null on failure (nothing
// left allocated).
JexSharedVoidPtr* ZelkaUserConstruct(JexSharedVoidPtr* handle, const JexSharedVoidPtr* endpoint,
                                     JexAllocator* allocator);
// The endpoint handle the user belongs to.
const JexSharedVoidPtr* ZelkaUserGetEndpoint(ZelkaUser* user);
// The user's data word (the connector keeps its weak self-reference
// there): written by the application's thread and read by the user's event
// threads, so both sides are atomic.
void ZelkaUserSetUserData_(ZelkaUser* user, void* userData);
void* ZelkaUserGetUserData_(ZelkaUser* user);
int32_t ZelkaUserGetState(ZelkaUser* user);

// ---- Settings (plain stores read by the next login or media build)
bool ZelkaUserSetDisplayName(ZelkaUser* user, const char* name);
bool ZelkaUserSetCA(ZelkaUser* user, const char* authorityList, const char* authorityFile,
                    const char* third);
void ZelkaUserSetUDPTransport(ZelkaUser* user, bool on);
void ZelkaUserSetTCPTransport(ZelkaUser* user, bool on);
void ZelkaUserSetWebProxyTransport(ZelkaUser* user, bool on);
bool ZelkaUserSetWebProxyTransportAddress(ZelkaUser* user, const char* address, uint32_t port);
bool ZelkaUserSetWebProxyAddressCredentials(ZelkaUser* user, const char* address,
                                            const char* userName, const char* password);
// A copy of the web proxy address; false when it cannot be copied.
bool ZelkaUserGetWebProxyAddress(ZelkaUser* user, JexString* address);
// False without a service, or when it refuses.
bool ZelkaUserPauseUpdateNotification(ZelkaUser* user, bool pause);

// ---- Logins: true when the login went to the service; then exactly one
// onLoginComplete follows. False (no callback) on a refused argument, a
// user that is not Idle, or a login that cannot start.
bool ZelkaUserLogin(ZelkaUser* user, const char* userName, const char* password, const char* host,
                    uint32_t port, const char* scheme, const ZelkaUserLoginCallbacks* callbacks);
bool ZelkaUserLoginAsGuest(ZelkaUser* user, const char* displayName, const char* roomKey,
                           const char* host, uint32_t port, const char* scheme,
                           const ZelkaUserLoginCallbacks* callbacks);
bool ZelkaUserLoginWithAccessToken(ZelkaUser* user, const char* accessToken, const char* host,
                                   uint32_t port, const char* scheme,
                                   const ZelkaUserLoginCallbacks* callbacks);
bool ZelkaUserLoginWithRefreshToken(ZelkaUser* user, const char* refreshToken, const char* host,
                                    uint32_t port, const char* scheme,
                                    const ZelkaUserLoginCallbacks* callbacks);
bool ZelkaUserLoginWithSAML(ZelkaUser* user, const char* samlToken, const char* host,
                            uint32_t port, const char* scheme,
                            const ZelkaUserLoginCallbacks* callbacks);
bool ZelkaUserLoginWithCAC(ZelkaUser* user, const char* cacToken, const char* host, uint32_t port,
                           const char* scheme, const ZelkaUserLoginCallbacks* callbacks);
bool ZelkaUserLoginWithTenantToken(ZelkaUser* user, const char* tenantToken, const char* host,
                                   uint32_t port, const char* scheme,
                                   const ZelkaUserLoginCallbacks* callbacks);
// The worker every login variant calls.
bool ZelkaUserLogin_(ZelkaUser* user, const ZelkaUserCredentials* credentials, const char* host,
                     uint32_t port, const char* scheme, const ZelkaUserLoginCallbacks* callbacks);

// The framework's login answer (result as the framework gives it) and the
// time-out's: maps the result, completes the login once, fills the tenant
// capabilities from properties (may be null) and calls onLoginComplete.
void ZelkaUserLoginCompletedCallback(ZelkaUser* user, int32_t frameworkResult, bool secure,
                                     const JexVector<JexStringPair>* properties);
void ZelkaUserConnectionStatusChangedCallback(ZelkaUser* user, int32_t status);
void ZelkaUserLogoutCompletedCallback(ZelkaUser* user, int32_t frameworkReason);

// Queues the logout on the endpoint's worker; false when it cannot be queued.
bool ZelkaUserLogout(const JexSharedVoidPtr* handle);
// The job: asks the framework user to log out; a refusal completes the
// logout at once with ZELKA_USERLOGOUTREASON_MiscError.
void ZelkaUserLogout_(JexProperties* properties);

// ---- Roster
bool ZelkaUserRegisterContactEventListener(ZelkaUser* user, ZelkaUserOnSelfUpdated onSelfUpdated,
                                           ZelkaUserOnContactUpdated onContactUpdated,
                                           ZelkaUserOnRemoveRosterContact onContactRemoved);
bool ZelkaUserUnregisterContactEventListener(ZelkaUser* user);
// Queues the copy; onComplete runs on the endpoint's worker.
bool ZelkaUserGetCurrentRoster(const JexSharedVoidPtr* handle,
                               ZelkaUserOnGetCurrentRosterComplete onComplete);
void ZelkaUserGetCurrentRoster_(JexProperties* properties);


// ---- Contacts (the framework user refuses them unless logged in)
// The framework's contact as the application's record; false when a text
// or list cannot be copied (the record keeps what was copied).
bool ZelkaUserContactFromFramework(ZelkaContact* to, const JexContact* from);
bool ZelkaUserAddRosterContact(ZelkaUser* user, const ZelkaContact* contact);
bool ZelkaUserRemoveRosterContact(ZelkaUser* user, const char* contactId);
bool ZelkaUserAllowSubscriber(ZelkaUser* user, const char* subscriberId);
bool ZelkaUserBlockSubscriber(ZelkaUser* user, const char* subscriberId);
// state 1 to 5 as given, any other sent as 0; status may be null.
bool ZelkaUserUpdatePresence(ZelkaUser* user, int32_t state, const char* status);
// onComplete follows once when true is returned, with a contact that holds
// at least the requested id.
bool ZelkaUserGetContact(ZelkaUser* user, const char* contactId, ZelkaUserOnGetContact onComplete);
// The framework's roster notifications.
void ZelkaUserUpdateRosterContactCallback(ZelkaUser* user, const JexContact* contact);
void ZelkaUserRemoveRosterContactCallback(ZelkaUser* user, const JexString* uri);

// ---- Tokens, authentication types, password reset
// False (no callback) when the framework user is not logged in.
bool ZelkaUserRefreshAccessToken(ZelkaUser* user, ZelkaUserOnRefreshAccessTokenComplete onComplete);
void ZelkaUserRefreshAccessTokenCompletedCallback_(ZelkaUser* user, int32_t frameworkResult);
// Queues the flag for the framework user on the endpoint's worker.
bool ZelkaUserInvalidateTokenOnLogout(const JexSharedVoidPtr* handle, bool invalidate);
void ZelkaUserInvalidateToken_(JexProperties* properties);
// A token the service handed out (type: ZelkaUserLoginType of the
// credential it is, or -1 when the service does not say).
void ZelkaUserTokenReceivedCallback(ZelkaUser* user, const JexString* token, int32_t type);
// Scheme empty or "xmpp" (port 0: 5222), or "v"; refused, nothing touched,
// for any other scheme, an empty host or a user that is not Idle.
bool ZelkaUserGetAuthTypes(ZelkaUser* user, const char* host, uint32_t port, const char* scheme,
                           ZelkaUserOnAuthTypes onResult,
                           ZelkaUserOnAuthTypesWebProxyCredentialsRequest onProxy);
void ZelkaUserGetAuthTypesResultCallback(ZelkaUser* user, int32_t frameworkResult,
                                         const JexVector<ZelkaUserAuthenticationInfo>* types);
// False when the framework user has no service.
bool ZelkaUserGetPasswordResetUrl(ZelkaUser* user, ZelkaUserOnPasswordResetUrl onResult);
void ZelkaUserServiceResponseCallback(ZelkaUser* user, const JexProperties* response);

// ---- Codec choice and the portal's extended-data login
// The framework asks which offered codec to use: the index (the count of
// offered codecs when the user is gone).
int32_t ZelkaUserSelectCodecCallback(ZelkaUser* user, const JexVector<JexSharedPtr>* offered);
// Scheme "v"; a non-empty behaviour mode is kept for the portal.
bool ZelkaUserLoginWithExtData(ZelkaUser* user, const char* extData, const char* behaviourMode,
                               const char* host, uint32_t port,
                               const ZelkaUserLoginCallbacks* callbacks);

// ---- Endpoint pushes and product information
// The endpoint's location (minutes of arc) and pool for this user.
void ZelkaUserSetLocation(ZelkaUser* user, double latitudeMinutes, double longitudeMinutes);
void ZelkaUserSetPool(ZelkaUser* user, const char* pool);
// Copies of the location and pool; false when none was set (pool empty).
bool ZelkaUserGetLocation(ZelkaUser* user, double* latitudeMinutes, double* longitudeMinutes,
                          JexString* pool);
// The CPU trade-off profile's factors (a JexResourceManagerParameters
// record) into the framework user.
void ZelkaUserSetCpuProfile(ZelkaUser* user, const void* factors);
// Product information reaches a portal service only; without one (no
// portal login) nothing happens, analytics included.
void ZelkaUserSetProductInfo(ZelkaUser* user, const JexVector<JexStringPair>* pairs,
                             const JexVector<JexStringPair>* pairs2);

// ---- The XMPP paths
// The service of a "wss", "ws" or "xmpp" login over the process-wide
// transport, with one reference for the caller: its resource is the
// endpoint id, "_" and 16 random hexadecimal digits, its chat service
// "muc." and the host. Null (logged) on failure. The portal path is handed
// to ZelkaUserCreatePortalService_. The factory used when none is set. An "https"
// login's service signs in over the secure WebSocket its host-meta names
// (below); without one the login is refused (logged).
JexUserService* ZelkaUserCreateXmppService_(const ZelkaUserServiceRequest* request, void* context);
// Reads the host-meta document at hostMetaUri (an https URI) over TLS, the
// server's chain and host name checked against tls's trust (null: the
// default trust), and puts into wssUri the first WebSocket endpoint it
// names. False, logged with its reason, when the document cannot be had
// within timeout, is not a host-meta document or larger than 64 KiB, or
// names no endpoint, or one that is not a "wss" URI with a host (the
// document came over TLS; a plain endpoint is never taken). Blocks.
bool ZelkaUserXmppDiscoverWebSocket(const char* hostMetaUri, const ZelkaTransportTlsInfo* tls,
                                    JexTimerManager* timers, JexTime timeout, JexString* wssUri,
                                    JexAllocator* allocator);
bool ZelkaUserIsXmppService_(JexUserService* service);
// The portal service of a "v" login (zelkauserportal.cpp): the login's
// host and port as given, its credentials, the signalling CA text, the web
// proxy settings and the endpoint's product lists (with the behaviour mode
// of an extended-data login); one reference for the caller, or null.
JexUserService* ZelkaUserCreatePortalService_(const ZelkaUserServiceRequest* request,
                                              void* context);
bool ZelkaUserIsPortalService_(JexUserService* service);
// Stops the portal service (a login under way fails, the session ends) and
// releases the reference it was handed. The job form reads "service".
void ZelkaUserStopPortalService_(JexUserService* service);
void ZelkaUserStopPortalServiceAsync_(JexProperties* properties);
// The web proxy the portal session reached the portal through: its host
// ("" when direct) and port. False without a portal service.
bool ZelkaUserGetPortalWebProxyAddress_(JexUserService* service, JexString* address,
                                        uint32_t* port);
// Stops the agent, waits up to about 3 s for the other references to go
// and releases the one it was handed. The job form reads the service from
// "service".
void ZelkaUserStopXmppService_(JexUserService* service);
void ZelkaUserStopXmppServiceAsync_(JexProperties* properties);

// ---- Media connections
// Builds the candidates and the media descriptions of a room from the
// user's settings, the room's media settings and the endpoint's codecs,
// and appends the descriptions to out. interfaces null: the endpoint's
// media interfaces. False only without a user.
bool ZelkaUserCreateRoomMediaConnections(ZelkaUser* user,
                                         const JexVector<JexNetworkInterface>* interfaces,
                                         const ZelkaUserRoomMedia* room,
                                         JexVector<JexConnection>* out);
// Replaces the framework user's media descriptions (used by calls): UDP and
// TCP candidates, no relay, no port range. Run after every login. False
// when a description cannot be built or added.
bool ZelkaUserSetMediaConnections(ZelkaUser* user,
                                  const JexVector<JexNetworkInterface>* interfaces);

#endif
