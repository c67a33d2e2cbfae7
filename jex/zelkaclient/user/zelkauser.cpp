// The signed-in user: construction, logins over the framework user, the
// completion and time-out, connection status, logout and the roster.
#include "jex/zelkaclient/user/zelkauser.h"

#include <string.h>

#include <atomic>
#include <new>

#include "jex/os/jexlog.h"
#include "jex/os/jexproperties.h"
#include "jex/os/jexsharedptr.h"
#include "jex/os/jextime.h"
#include "jex/portal/jexportalservice.h"
#include "jex/utils/jexstr.h"
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/core/zelkaaudiosettings.h"
#include "jex/zelkaclient/user/zelkausermedia.h"
#include "jex/analytics/jexanalytics.h"
#include "jex/client/jexclientroom_impl.h"
#include "jex/client/jexresourcemanager.h"
#include "jex/zelkaclient/core/zelkacodecs.h"
#include "jex/zelkaclient/endpoint/zelkaendpointanalytics.h"
#include "jex/zelkaclient/user/zelkalatencytest.h"
#include "jex/mediapayload/jexmediaconnection.h"
#include "jex/rtp/jexmediacodec.h"
#include "jex/utils/jexcontainers_impl.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/zelkaclient/user/zelkauserroomcalls.h"
#include "jex/zelkaclient/core/zelkatransport.h"
#include "jex/zelkaclient/user/zelkauserrooms.h"

namespace {

// Null makes LoginWorker and ZelkaUserGetAuthTypes fall back to ZelkaUserCreateXmppService_. Both
// read the factory first and the context second, the reverse of the order in which
// ZelkaUserSetServiceFactory_ stores them, so a login that sees a new factory also sees the
// context stored with it, or a later one.
std::atomic<ZelkaUserServiceFactory> gFactory{nullptr};
std::atomic<void*> gFactoryContext{nullptr};

// Counted with strlen, so in bytes: a name of 256 bytes passes and one of 257 is refused. A name
// in a multi-byte encoding reaches the limit with fewer characters.
constexpr JexSizeT kMaxDisplayName = 256;

// Holds the user's loginLock for a scope. The lock guards the service pointers, userId, host,
// port, pool, location, tenant settings and capabilities. Many functions open a bare block around
// it: they copy or swap members inside, then stop services, call the framework or call the
// application after the block, because much of that work takes the same lock again.
class UserHold {
 public:
  explicit UserHold(JexCriticalSection* s) : s_(s) { JexCriticalSectionEnter(s_); }
  ~UserHold() { JexCriticalSectionLeave(s_); }
  UserHold(const UserHold&) = delete;
  UserHold& operator=(const UserHold&) = delete;

 private:
  JexCriticalSection* s_;
};

ZelkaEndpoint* UserEndpointOf(ZelkaUser* u) { return ZelkaEndpointGet(&u->endpoint, "ZelkaUser"); }

// The job owns the heap-allocated handle under "held": it drops the reference, which may run
// UserDeleter on the worker, and then frees the holder itself. An absent or null entry leaves
// nothing to do.
void ReleaseHeldJob(JexProperties* properties) {
  void** held = JexPropertiesGetVoidPtr(properties, "held");
  if (held == nullptr || *held == nullptr) return;
  JexSharedVoidPtr* strong = static_cast<JexSharedVoidPtr*>(*held);
  JexSharedVoidPtrDestruct(strong);
  delete strong;
}

// References taken on framework threads are dropped where they were
// taken, unless it is the last one: that one goes to the endpoint's worker
// in a job of its own, or, once the endpoint is disabled and its worker
// takes no more jobs, to a clean-up thread. Released here it would destroy
// the user inside the framework's event, which still runs on the user's
// own members (its framework user, its socket loop, its timer lane).
void ReleaseOnWorker(ZelkaUser* u, JexSharedVoidPtr* strong) {
  // The common case ends here: other references remain, so this one can go on the current thread.
  // Past this line strong still holds what was the last reference, and exactly one of the paths
  // below must dispose of it.
  if (JexSharedPtrReleaseUnlessLast(strong)) return;
  ZelkaEndpoint* e = UserEndpointOf(u);
  // The reference moves to the heap because the job outlives this stack frame. The struct copy
  // adds no count: strong is reset to empty just below, so that a single owner remains.
  JexSharedVoidPtr* moved = e != nullptr ? new (std::nothrow) JexSharedVoidPtr(*strong) : nullptr;
  if (moved != nullptr) {
    JexSharedVoidPtrConstructDefault(strong);
    JexProperties set;
    bool posted = false;
    if (JexPropertiesConstruct(&set, u->allocator) != nullptr) {
      // The job is posted only when the property could be set; ReleaseHeldJob would otherwise find
      // nothing to release and the reference would be lost.
      posted = JexPropertiesSetVoidPtr(&set, "held", moved, false) &&
               ZelkaEndpointExecuteAsync(e, &ReleaseHeldJob, &set);
      JexPropertiesDestruct(&set);
    }
    // Once posted, the worker owns moved and may already have freed it, so it must not be touched
    // here. Otherwise the reference goes back into strong and only the empty holder is deleted.
    if (posted) return;
    *strong = *moved;
    delete moved;
  }
  // Reached when there is no endpoint, when memory ran out or when the worker refused the job. In
  // each case strong holds the last reference again.
  ZelkaExecutorReleaseOnCleanUpThread(strong);
}

// ---- Framework user events (userData is the user)

// Counts, per thread, the agent's reports being handled: the agent must not
// be stopped and freed on that thread, under its own report.
thread_local int t_agentReports = 0;
// Scope counter for t_agentReports. It is a count and not a flag, so that a report raised inside
// another one leaves the outer one still marked when it ends: 1, 2, back to 1, then 0.
// StopUserService reads it to decide whether stopping in place is allowed.
struct AgentReport {
  AgentReport() { ++t_agentReports; }
  ~AgentReport() { --t_agentReports; }
};

ZelkaUser* UserObjectOf(void* userData) { return static_cast<ZelkaUser*>(userData); }

void OnFrameworkLogin(JexUser*, int32_t result, uint8_t connectionState, const JexString* value,
                      void* userData) {
  AgentReport report;
  // The portal names the user as it logs in: "Guest_" and the guest's
  // number, or "User_" and the portal's user id.
  ZelkaUser* u = UserObjectOf(userData);
  // The name is taken only while a portal service is kept. On an XMPP path LoginWorker has already
  // stored the id that UserIdOf derived from the credentials, and this value must not replace it.
  // It is stored before the completion below, so the application can find it when its login
  // callback runs.
  if (result == 0 && value != nullptr) {
    UserHold hold(&u->loginLock);
    if (u->portalService != nullptr && JexStringAssign(&u->userId, value) == nullptr)
      JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "User %p: the portal's user id could not be kept",
                    (void*)u);
  }
  ZelkaUserLoginCompletedCallback(UserObjectOf(userData), result, connectionState != 0, nullptr);
}

void OnFrameworkLogout(JexUser*, int32_t reason, void* userData) {
  AgentReport report;
  ZelkaUserLogoutCompletedCallback(UserObjectOf(userData), reason);
}

// The status goes on untranslated: ZelkaUserConnectionStatusChangedCallback turns it into a reason
// for the application and also feeds it to the login's state.
void OnFrameworkStatus(JexUser*, int32_t value, void* userData) {
  ZelkaUserConnectionStatusChangedCallback(UserObjectOf(userData), value);
}

int32_t OnFrameworkSelectCodec(JexUser*, const JexSharedPtr*, const JexVector<JexSharedPtr>* codecs,
                               void* userData) {
  return ZelkaUserSelectCodecCallback(UserObjectOf(userData), codecs);
}

void OnFrameworkToken(JexUser*, const JexString* token, void* userData) {
  ZelkaUserTokenReceivedCallback(UserObjectOf(userData), token, -1);
}

// The service names the one type the tenant signs in with (negative: none
// named): the application gets it as a list of one, borrowed for the call.
void OnFrameworkAuthTypes(JexUser*, int32_t first, int32_t second, void* userData) {
  AgentReport report;  // the answer stops the query's service
  ZelkaUser* u = UserObjectOf(userData);
  ZelkaUserAuthenticationInfo one;
  // A failed query, a negative type and a record that cannot be built take the same way out: the
  // framework's result goes on with a null list, which ZelkaUserGetAuthTypesResultCallback turns
  // into an empty one. So a result of 0 can still come with no types.
  if (first != 0 || second < 0 ||
      ZelkaUserAuthenticationInfoConstructDefault(&one, u->allocator) == nullptr) {
    ZelkaUserGetAuthTypesResultCallback(u, first, nullptr);
    return;
  }
  one.authType = ZelkaUserAuthTypeFromFramework(second);
  // A vector laid over the single record on the stack: begin points at it, and both end and
  // capacityEnd lie one past it, so its size is 1. It owns no memory and is therefore never
  // destructed as a vector; only the record is. A listener that wants the types later has to copy
  // them.
  JexVector<ZelkaUserAuthenticationInfo> types;
  types.allocator = u->allocator;
  types.begin = &one;
  types.end = types.capacityEnd = &one + 1;
  ZelkaUserGetAuthTypesResultCallback(u, first, &types);
  ZelkaUserAuthenticationInfoDestruct(&one);
}

void OnFrameworkResponse(JexUser*, const JexProperties* response, void* userData) {
  ZelkaUserServiceResponseCallback(UserObjectOf(userData), response);
}

// Not in the callback table the constructor fills: ZelkaUserRefreshAccessToken passes it to the
// framework with each request.
void OnFrameworkTokenRefreshed(JexUser*, int32_t code, void* userData) {
  ZelkaUserRefreshAccessTokenCompletedCallback_(UserObjectOf(userData), code);
}

void OnFrameworkContactUpdated(JexUser*, const JexContact* contact, void* userData) {
  ZelkaUserUpdateRosterContactCallback(UserObjectOf(userData), contact);
}

void OnFrameworkContactRemoved(JexUser*, const JexString* id, void* userData) {
  ZelkaUserRemoveRosterContactCallback(UserObjectOf(userData), id);
}

// One framework event carries two meanings, told apart by third: the answer to a portal call this
// user placed, or an invitation from someone else. Only the invitation uses first.
void OnFrameworkInviteToRoom(JexUser*, const JexSharedPtr* room, int32_t first, int32_t,
                             int32_t third, void* userData) {
  if (third == JEX_USERROOMINVITE_PlacedCallAnswered)
    ZelkaUserPlacedPortalCallAnswered_(UserObjectOf(userData), room);
  else
    ZelkaUserInviteToRoomCallback(UserObjectOf(userData), room, first);
}

// The same split as for invitations, here by second. The meaning of first changes with it: it goes
// to the ended-call handler in one case and identifies the withdrawn invitation in the other.
void OnFrameworkInviteCancelled(JexUser*, int32_t first, int32_t second, void* userData) {
  if (second == JEX_USERROOMINVITE_PlacedCallEnded) {
    ZelkaUserPlacedPortalCallEnded_(UserObjectOf(userData), first);
    return;
  }
  // The service names the withdrawn invitation by its value alone.
  ZelkaUserInviteToRoomCancelledCallback(UserObjectOf(userData), nullptr, first);
}

// The call entries: each finds its call through the framework call.
void OnFrameworkInviteToCall(JexUser*, const JexSharedPtr* call, void* userData) {
  ZelkaUserInviteToCallCallback(UserObjectOf(userData), call);
}
void OnFrameworkCallAnswered(JexUser*, const JexSharedPtr* call, void*) {
  ZelkaCallOnInitiatedCallback(call);
}
void OnFrameworkCallEnded(JexUser*, const JexSharedPtr* call, int32_t reason, void*) {
  ZelkaCallOnEndedCallback(call, reason);
}
void OnFrameworkPeerCreated(JexUser*, const JexSharedPtr* call, const JexSharedPtr* participant,
                            void*) {
  ZelkaCallPeerCreatedCallback(call, participant);
}
void OnFrameworkPeerDestroyed(JexUser*, const JexSharedPtr* call, const JexSharedPtr* participant,
                              void*) {
  ZelkaCallPeerDestroyedCallback(call, participant);
}
// The three source events share one handler, which tells them apart by the last argument: 0 for
// added, 1 for updated, 2 for removed. The participant is not passed on.
void OnFrameworkPeerSourceAdded(JexUser*, const JexSharedPtr* call, const JexSharedPtr*,
                                const JexSharedPtr* source, void*) {
  ZelkaCallPeerSourceCallback_(call, source, 0);
}
void OnFrameworkPeerSourceUpdated(JexUser*, const JexSharedPtr* call, const JexSharedPtr*,
                                  const JexSharedPtr* source, void*) {
  ZelkaCallPeerSourceCallback_(call, source, 1);
}
void OnFrameworkPeerSourceRemoved(JexUser*, const JexSharedPtr* call, const JexSharedPtr*,
                                  const JexSharedPtr* source, void*) {
  ZelkaCallPeerSourceCallback_(call, source, 2);
}

void OnFrameworkEncoderCreated(JexUser*, const JexSharedPtr* source, void* encoder,
                               void* userData) {
  ZelkaUserOnEncoderCreated(UserObjectOf(userData), source, encoder);
}
void OnFrameworkDecoderCreated(JexUser*, const JexSharedPtr* source, void* decoder,
                               void* userData) {
  ZelkaUserOnDecoderCreated(UserObjectOf(userData), source, decoder);
}

// Runs when the login timer expires, with the user as owner. The framework's login is abandoned
// before the completion is reported, so that a login the application starts from its callback does
// not meet the old one. An answer that still arrives late finds no waiting login in
// ZelkaUserLoginCompletedCallback and is dropped there.
void OnLoginTimeout(void* owner) {
  ZelkaUser* u = UserObjectOf(owner);
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "Login time-out [user : %p]", (void*)u);
  // The framework gives the login up too: it would otherwise stay busy with
  // a server that never answers and refuse the next login.
  if (u != nullptr) JexUserAbandonLogin(&u->clientUser);
  // The framework's ConnectionTimeout, not secure, no tenant properties.
  ZelkaUserLoginCompletedCallback(u, 3, false, nullptr);
}

// Sends the analytics action of that name through the endpoint.
void SendAction(ZelkaUser* u, const char* name) {
  ZelkaEndpoint* e = UserEndpointOf(u);
  if (e == nullptr || name == nullptr) return;
  for (int32_t action = 0; action < JEX_ANALYTICS_ACTION_COUNT; ++action) {
    const char* n = JexAnalyticsEventActionName(action);
    if (n != nullptr && strcmp(n, name) == 0) {
      ZelkaEndpointGoogleAnalyticsSendAction(e, action);
      return;
    }
  }
}

// A variant's result, with its analytics action when the login started.
bool Reported(ZelkaUser* u, bool started, const char* action) {
  if (started && action != nullptr) SendAction(u, action);
  return started;
}

// The codec lists the tenant allows: Opus and RED only with both flags.
void ApplyCodecPreference(ZelkaUser* u) {
  ZelkaEndpoint* e = UserEndpointOf(u);
  if (e == nullptr) return;
  ZelkaUserTenantSettings tenant;
  {
    // The settings are copied so that the lock is not held while the endpoint's codec lists are
    // read and replaced.
    UserHold hold(&u->loginLock);
    tenant = u->tenant;
  }
  JexVector<JexSharedPtr> video, audio, full;
  if (!ZelkaEndpointGetAudioVideoCodecPreference(e, &video, &audio)) return;
  ZelkaCodecListConstruct(&full, u->allocator);
  // The endpoint's preference is changed only when the new list could be built; on a failure the
  // lists it had stay in force.
  if (ZelkaCodecListBuildAudio(&full, tenant.sdk220Enabled && tenant.opusEnabled, u->allocator))
    ZelkaEndpointSetAudioVideoCodecPreference(e, &video, &full);
  ZelkaCodecListDestruct(&full);
  ZelkaCodecListDestruct(&audio);
  ZelkaCodecListDestruct(&video);
}

// Gives the stop function the signature of a shared pointer's deleter. StopUserService can then
// wrap a bare service in a handle whose release, on a clean-up thread, performs the stop.
void StopServiceOnRelease(void* service, JexAllocator*) {
  ZelkaUserStopXmppService_(static_cast<JexUserService*>(service));
}

// Hands the XMPP agent of the last login to a stop job on the endpoint's
// worker, or stops it here when the worker takes no more jobs (after the
// endpoint was disabled).
void StopPortalServiceOnRelease(void* service, JexAllocator*) {
  ZelkaUserStopPortalService_(static_cast<JexUserService*>(service));
}

// Stops a service the user let go of: a job on the endpoint's worker (with
// jobKey set too, when given, for the jobs that still pass after the
// endpoint was disabled); else, inside one of the service's own reports
// (a logout that arrives after the endpoint stopped taking jobs), on a
// clean-up thread, since the stop would join or free what runs the report;
// else here.
void StopUserService(ZelkaUser* u, JexUserService* service, const char* jobKey,
                     void (*job)(JexProperties*), void (*release)(void*, JexAllocator*),
                     void (*stop)(JexUserService*), const char* what) {
  ZelkaEndpoint* e = UserEndpointOf(u);
  JexProperties set;
  bool queued = false;
  if (JexPropertiesConstruct(&set, u->allocator) != nullptr) {
    // The chain ends at the first step that fails, so a job is never posted with an incomplete set
    // of properties. A failure to build the set leaves queued false too, and the service is then
    // stopped by one of the ways below.
    queued = e != nullptr &&
             (jobKey == nullptr || JexPropertiesSetVoidPtr(&set, jobKey, service, false)) &&
             JexPropertiesSetVoidPtr(&set, "service", service, false) &&
             ZelkaEndpointExecuteAsync(e, job, &set);
    JexPropertiesDestruct(&set);
  }
  if (queued) return;
  JexSharedPtr handle;
  // Only a thread inside an agent's report needs the detour. If the handle cannot be built even
  // then, the stop runs in place, since the service has already been taken out of the user and no
  // one else would stop it.
  if (t_agentReports > 0 &&
      JexSharedPtrConstruct(&handle, service, u->allocator, release) != nullptr) {
    JEX_LOG_INFO(ZelkaClientGetLogCategory(), "User %p: the %s stops on a clean-up thread",
                 (void*)u, what);
    ZelkaExecutorReleaseOnCleanUpThread(&handle);
    return;
  }
  stop(service);
}

// Hands the portal service of the last "v" login to a stop job on the
// endpoint's worker ("portalService" jobs still pass after the endpoint was
// disabled), or stops it here when no job can be posted.
void StopPortalService(ZelkaUser* u) {
  JexUserService* service;
  {
    // The pointer is taken out and cleared in one locked step. When a logout and a failed login
    // stop the service at the same time, one of them gets the pointer and the other sees null, so
    // the kept reference is given up once.
    UserHold hold(&u->loginLock);
    service = u->portalService;
    u->portalService = nullptr;
    // The portal named the user; the name goes with its service.
    if (service != nullptr) JexStringClear(&u->userId);
  }
  if (service == nullptr) return;
  // The rooms are told before the service is stopped, and outside the lock.
  ZelkaUserRoomsServiceStopped_(u);
  StopUserService(u, service, "portalService", &ZelkaUserStopPortalServiceAsync_,
                  &StopPortalServiceOnRelease, &ZelkaUserStopPortalService_, "portal service");
}

// The general stop, also used for portal logins: a failed or refused login, a logout, the end of
// an authentication types query and the user's destruction come here without knowing which service
// they had. With none kept it does nothing, so calling it twice does no harm.
void StopXmppService(ZelkaUser* u) {
  // Whichever exists; the portal service first.
  StopPortalService(u);
  JexUserService* service;
  {
    // Swapped out under the lock for the same reason as in StopPortalService: only one caller can
    // get hold of the agent.
    UserHold hold(&u->loginLock);
    service = u->xmppService;
    u->xmppService = nullptr;
  }
  if (service == nullptr) return;
  ZelkaUserRoomsServiceStopped_(u);
  StopUserService(u, service, nullptr, &ZelkaUserStopXmppServiceAsync_, &StopServiceOnRelease,
                  &ZelkaUserStopXmppService_, "XMPP agent");
}

// Keeps a reference on the XMPP agent a login binds, in place of the last.
void KeepXmppService(ZelkaUser* u, JexUserService* service) {
  if (ZelkaUserIsPortalService_(service)) {
    StopXmppService(u);
    JexRefCountAddRef(service->refCount);
    UserHold hold(&u->loginLock);
    u->portalService = service;
    return;
  }
  if (!ZelkaUserIsXmppService_(service)) return;
  StopXmppService(u);
  JexRefCountAddRef(service->refCount);
  UserHold hold(&u->loginLock);
  u->xmppService = service;
}

// ---- The latency test of a login

bool PromoteUserObject(ZelkaUser* u, JexSharedVoidPtr* strong);

// Releases the service that waited for the latency test, if one still does.
void DropPendingService(ZelkaUser* u) {
  JexUserService* pending;
  {
    UserHold hold(&u->loginLock);
    pending = u->pendingService;
    u->pendingService = nullptr;
  }
  if (pending != nullptr) JexRefCountRelease(pending->refCount);
}

// Only logs. The round-trip time is in nanoseconds, so 23,500,000 is shown as 23 ms.
void OnLatencyFirstResponse(JexSharedVoidPtr*, JexSharedVoidPtr* probe, void*) {
  JEX_LOG_DEBUG(ZelkaClientGetLogCategory(),
                "Fastest response from: %s (%s) result: %s time: %lldms",
                ZelkaLatencyTestDataGetName(probe), ZelkaLatencyTestDataGetAddress(probe),
                ZelkaLatencyTestDataGetMappedAddress(probe),
                (long long)(ZelkaLatencyTestDataGetRoundTripTime(probe) / 1000000));
}

// The test's end: the nearest answering pool becomes the user's location,
// then the waiting service is signed in. A framework that refuses completes
// the login as any failure does, once.
void OnLatencyComplete(JexSharedVoidPtr*, const JexSharedVoidPtr* probes, JexSizeT count,
                       bool noEarlierResponse, void* userData) {
  // The test knows the user only as a bare pointer. Promoting it keeps the user alive for the rest
  // of the function; when the application has already let go of the user, the result is dropped.
  ZelkaUser* u = UserObjectOf(userData);
  JexSharedVoidPtr strong;
  if (!PromoteUserObject(u, &strong)) return;
  const JexSharedVoidPtr* nearest = nullptr;
  // With noEarlierResponse set the loop does not run at all, nearest stays null and the location
  // is left as it was. The login below still goes ahead, so the test can improve the choice of a
  // pool but cannot prevent a sign-in.
  for (JexSizeT i = 0; !noEarlierResponse && i < count; ++i) {
    const JexSharedVoidPtr* p = probes + i;
    long long ms = (long long)(ZelkaLatencyTestDataGetRoundTripTime(p) / 1000000);
    if (!ZelkaLatencyTestDataGetResponseReceived(p)) {
      JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "Failed from: %s (%s) ",
                    ZelkaLatencyTestDataGetName(p), ZelkaLatencyTestDataGetAddress(p));
      continue;
    }
    JEX_LOG_INFO(ZelkaClientGetLogCategory(), "Success from: %s (%s) result: %s time: %lldms",
                 ZelkaLatencyTestDataGetName(p), ZelkaLatencyTestDataGetAddress(p),
                 ZelkaLatencyTestDataGetMappedAddress(p), ms);
    // Compares full nanoseconds, not the rounded milliseconds that are logged. The comparison is
    // strict, so the first of two equal probes stays: for 30, 20 and 20 ms the second probe is
    // chosen.
    if (nearest == nullptr ||
        ZelkaLatencyTestDataGetRoundTripTime(p) < ZelkaLatencyTestDataGetRoundTripTime(nearest))
      nearest = p;
  }
  if (nearest != nullptr) {
    // Probes give degrees while the user keeps whole minutes of arc. The cast cuts toward zero:
    // 37.39 degrees gives 2243.4 and is stored as 2243, and -122.08 gives -7324.8 and is stored as
    // -7324.
    double lat = ZelkaLatencyTestDataGetLatitude(nearest);
    double lon = ZelkaLatencyTestDataGetLongitude(nearest);
    ZelkaUserSetLocation(u, (double)(int64_t)(lat * 60), (double)(int64_t)(lon * 60));
    JEX_LOG_INFO(ZelkaClientGetLogCategory(), "Nearest:%s, lat:%f, lon:%f",
                 ZelkaLatencyTestDataGetName(nearest), lat, lon);
  }
  JexUserService* service;
  {
    // Null here means that the login was completed while the test ran, by the time-out for
    // example, and DropPendingService took the service. Signing in now would start a login that
    // nobody waits for.
    UserHold hold(&u->loginLock);
    service = u->pendingService;
    u->pendingService = nullptr;
  }
  if (service != nullptr) {
    // The reference taken over from pendingService keeps the service alive through this call and
    // is released right after it, whatever the answer.
    int32_t answer = JexUserLogIn(&u->clientUser, service);
    JexRefCountRelease(service->refCount);
    if (answer != JEX_USERLOGIN_Started) {
      JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "User %p: the framework refused the login (%d)",
                    (void*)u, answer);
      // LoginWorker has already told its caller that the login started, so a refusal at this point
      // can reach the application only through the completion callback.
      ZelkaUserLoginCompletedCallback(u, -1, false, nullptr);
    }
  }
  ReleaseOnWorker(u, &strong);
}

// Whether the application placed the endpoint itself (a location or pool).
bool EndpointPlaced(ZelkaUser* u) {
  ZelkaEndpoint* e = UserEndpointOf(u);
  // A missing endpoint counts as placed, because the one caller uses true to skip the latency
  // test.
  if (e == nullptr) return true;
  JexCriticalSectionEnter(&e->lock);
  bool placed = e->locationSet || e->poolSet;
  JexCriticalSectionLeave(&e->lock);
  return placed;
}

// Starts the latency test with the service waiting for its end; false
// (logged, nothing waits) when the endpoint is placed or the test cannot
// start.
bool StartLatencyTest(ZelkaUser* u, JexUserService* service, const char* url) {
  if (EndpointPlaced(u)) return false;
  ZelkaUserSettingsValues settings;
  if (!ZelkaUserSettingsCopy(&u->settings, &settings)) return false;
  {
    // The service is parked, with a reference of its own, before the test starts:
    // OnLatencyComplete may run on another thread before ZelkaLatencyTestGetConfigAndRun returns,
    // and it has to find the service there.
    UserHold hold(&u->loginLock);
    JexRefCountAddRef(service->refCount);
    u->pendingService = service;
  }
  bool built;
  {
    // Under the lock: the statistics read the test from other threads.
    UserHold hold(&u->loginLock);
    // The test object is built at the first login that needs it and kept for later ones until the
    // user is destroyed. If building fails, the flag stays false and the next such login tries
    // again.
    if (!u->latencyTestBuilt) {
      u->latencyTestBuilt = ZelkaLatencyTestConstruct(&u->latencyTest,
                                                      ZelkaClientGetSharedTransport(),
                                                      u->allocator) != nullptr;
      if (u->latencyTestBuilt) ZelkaLatencyTestSetUserData(&u->latencyTest, u);
    }
    built = u->latencyTestBuilt;
  }
  // Runs outside the lock, since the end of the test takes loginLock. When the object could not be
  // built the run is skipped, and the code below handles both cases alike.
  bool started = built &&
                 ZelkaLatencyTestGetConfigAndRun(&u->latencyTest, url, 500000000,
                                                 &settings.signallingTls, &OnLatencyFirstResponse,
                                                 &OnLatencyComplete);
  ZelkaUserSettingsValuesDestruct(&settings);
  if (!started) {
    JEX_LOG_WARNING(ZelkaClientGetLogCategory(), "Could not perform latency test for %s", url);
    // Takes the service back, so that the caller can sign in directly with its own reference.
    DropPendingService(u);
  }
  return started;
}

// ---- Endpoint pushes

void PushTurnServer(const JexSharedVoidPtr* handle, const JexString* uri, bool required) {
  ZelkaUser* u = ZelkaUserGet(handle, "ZelkaUserSetTurnServer");
  if (u == nullptr) return;
  // Both values go into the user's settings even when the address is empty, so an empty address
  // replaces a former one. Only a non-empty address reaches the shared transport.
  ZelkaUserSettingsSetTurnAddress(&u->settings, JexStringGetCStr(uri));
  ZelkaUserSettingsSetTurnCertificateRequired(&u->settings, required);
  // The process-wide transport makes the server's relay transport once, so
  // that a room's media connections can offer a relayed candidate on it.
  if (!JexStringIsEmpty(uri))
    ZelkaTransportAddTurnServer(ZelkaClientGetSharedTransport(), JexStringGetCStr(uri));
}

void PushLocation(const JexSharedVoidPtr* handle, double latitude, double longitude) {
  ZelkaUser* u = ZelkaUserGet(handle, "ZelkaUserSetLocation");
  if (u != nullptr) ZelkaUserSetLocation(u, latitude, longitude);
}

void PushPool(const JexSharedVoidPtr* handle, const JexString* pool) {
  ZelkaUser* u = ZelkaUserGet(handle, "ZelkaUserSetPool");
  if (u != nullptr) ZelkaUserSetPool(u, JexStringGetCStr(pool));
}

void PushProductInfo(const JexSharedVoidPtr* handle, const JexVector<JexStringPair>* info,
                     const JexVector<JexStringPair>* features) {
  ZelkaUser* u = ZelkaUserGet(handle, "ZelkaUserSetProductInfo");
  if (u != nullptr) ZelkaUserSetProductInfo(u, info, features);
}

void PushFactors(const JexSharedVoidPtr* handle, const void* factors) {
  ZelkaUser* u = ZelkaUserGet(handle, "ZelkaUserSetCpuProfile");
  if (u != nullptr) ZelkaUserSetCpuProfile(u, factors);
}

// Every call of the user takes the device, over a copy of the registry: no
// lock of the user is held while a call attaches or detaches it, and a
// call ending meanwhile is held by the copy until it has been told.
void PushLocalDevice(const JexSharedVoidPtr* handle, const JexSharedVoidPtr* device,
                     bool unselected) {
  ZelkaUser* u = ZelkaUserGet(handle, "ZelkaUserOnLocalDeviceEvent");
  if (u == nullptr) return;
  JexVector<JexSharedPtr> calls;
  JexVectorSharedVoidPtrConstructDefault(&calls, u->allocator);
  ZelkaUserGetCalls_(u, &calls);
  for (JexSharedPtr* it = calls.begin; it != calls.end; ++it)
    ZelkaCallOnLocalDeviceEvent_(it, device, unselected);
  JexVectorSharedVoidPtrDestruct(&calls);
}

void PushMessageClasses(const JexSharedVoidPtr* handle, const JexVector<JexString>* classes,
                        bool raw) {
  ZelkaUser* u = ZelkaUserGet(handle, "ZelkaUserSetMessageClasses");
  if (u != nullptr) ZelkaUserSetRoomsMessageClasses_(u, classes, raw);
}

// The service the user is signed in to and its rooms, then the latest
// latency test's probes. The user's members are copied under the login
// lock; the rooms and the test are asked outside it.
bool GetStats(const JexSharedVoidPtr* handle, ZelkaUserStats* stats) {
  // The endpoint's entry points get a handle and not a user. As in the Push functions above, a
  // handle that yields no user ends the call without effect.
  ZelkaUser* u = ZelkaUserGet(handle, "ZelkaUserGetStats");
  if (u == nullptr || stats == nullptr) return false;
  JexSharedVoidPtr test;
  JexSharedVoidPtrConstructDefault(&test);
  // Every login of the user goes over the XMPP paths.
  const bool signedIn = ZelkaUserGetState(u) == ZELKA_USERSTATE_LoggedIn;
  // One flag gathers the failures. The copies stop at the first string that cannot be assigned,
  // and the rooms and the latency results are then skipped as well, so after a false result stats
  // may be partly filled.
  bool ok;
  {
    UserHold hold(&u->loginLock);
    ok = JexStringAssign(&stats->id, &u->userId) != nullptr &&
         JexStringAssign(&stats->host, &u->host) != nullptr &&
         JexStringAssignCStr(&stats->serviceType, signedIn ? "xmpp" : "") != nullptr;
    stats->port = u->port;
    // Takes a reference of its own on the test, which stays valid for the query below after the
    // lock is released.
    if (u->latencyTestBuilt) JexSharedVoidPtrAssign(&test, &u->latencyTest);
  }
  ok = ok && ZelkaUserAppendRoomStats_(u, &stats->roomStats);
  if (ok && !JexSharedPtrIsNull(&test))
    ZelkaLatencyTestGetResults(&test, &stats->latencyTestStats.latencyTestDataStats);
  JexSharedVoidPtrDestruct(&test);
  return ok;
}

// One table serves all users: each function finds its user through the handle it is given. The
// table is constant and lives as long as the program, so the endpoint can keep a pointer to it.
const ZelkaEndpointUserOps kEndpointOps = {
    .setLocation = &PushLocation,
    .setPool = &PushPool,
    .setTurnServer = &PushTurnServer,
    .setProductInfo = &PushProductInfo,
    .setMessageClasses = &PushMessageClasses,
    .getStats = &GetStats,
    .setFactors = &PushFactors,
    .announceLocalDevice = &PushLocalDevice,
};

// ---- Construction

void ZelkaUserImplDestruct(ZelkaUser* u);

// Builds the user in the memory that ZelkaUserConstruct has zeroed. The zeros matter: each built
// flag starts false, and ok stops the chain at the first failure, so ZelkaUserImplDestruct can
// undo exactly the parts that were made. A new member with a destructor needs a flag, or a zero
// value the destructor recognises.
bool ZelkaUserImplConstructAfterSharedPtr(ZelkaUser* u, const JexSharedVoidPtr* handle,
                             const JexSharedVoidPtr* endpoint, JexAllocator* allocator) {
  // The user needs a way back to its own handle: events arrive with a bare pointer, and
  // PromoteUserObject turns that into a counted reference through what is stored here.
  ZelkaApiObjectStoreSelf_(&u->head, handle);
  u->allocator = allocator;
  JexStringConstructDefault(&u->userId, allocator);
  JexStringConstructDefault(&u->host, allocator);
  JexStringConstructDefault(&u->pool, allocator);
  u->xmppService = nullptr;
  u->latencyTestBuilt = false;
  u->pendingService = nullptr;
  u->hasLocation = false;
  u->latitudeMinutes = 0;
  u->longitudeMinutes = 0;
  ZelkaUserTenantSettingsConstructDefault(&u->tenant);
  u->secure.store(true);
  bool ok = JexSharedVoidPtrConstructCopy(&u->endpoint, endpoint) != nullptr &&
            UserEndpointOf(u) != nullptr;
  if (ok) {
    // The timer manager comes before the login and the framework user because both are given its
    // address. The destructor keeps the matching order and destroys it after both of them.
    ok = u->timerManagerBuilt =
        JexTimerManagerConstruct(&u->timerManager, "ZelkaUserTimer", 0, 1, allocator) != nullptr;
  }
  if (ok) {
    ok = u->settingsBuilt = ZelkaUserSettingsConstruct(&u->settings, allocator) != nullptr;
  }
  if (ok) {
    ok = u->loginBuilt =
        ZelkaUserLoginConstruct(&u->login, &u->timerManager, &OnLoginTimeout, u) != nullptr;
  }
  if (ok) ok = u->rosterBuilt = ZelkaUserRosterConstruct(&u->roster, allocator) != nullptr;
  if (ok) ok = u->loginLockBuilt = JexCriticalSectionConstruct(&u->loginLock) != nullptr;
  if (ok) {
    // The user passes itself as the framework's userData, which is how the OnFramework functions
    // above find it again.
    ok = u->clientUserBuilt = JexUserConstruct(&u->clientUser, &u->timerManager, nullptr, nullptr,
                                               u, allocator) != nullptr;
  }
  if (ok) ok = ZelkaUserRoomsConstruct_(u);
  if (ok) {
    // The callbacks are filled in only after every part has been built, and before the user is
    // announced to the endpoint. No login can have started yet, so no event finds a half-filled
    // table.
    u->clientUser.callbacks.roomEvents = ZelkaRoomFrameworkEvents_();
    u->clientUser.callbacks.LoginCompleted = &OnFrameworkLogin;
    u->clientUser.callbacks.LogoutCompleted = &OnFrameworkLogout;
    u->clientUser.callbacks.ConnectionStatusChanged = &OnFrameworkStatus;
    u->clientUser.callbacks.SelectCodec = &OnFrameworkSelectCodec;
    u->clientUser.callbacks.TokenReceived = &OnFrameworkToken;
    u->clientUser.callbacks.AuthTypesResult = &OnFrameworkAuthTypes;
    u->clientUser.callbacks.ServiceResponse = &OnFrameworkResponse;
    u->clientUser.callbacks.RosterContactUpdated = &OnFrameworkContactUpdated;
    u->clientUser.callbacks.RosterContactRemoved = &OnFrameworkContactRemoved;
    u->clientUser.callbacks.InviteToRoom = &OnFrameworkInviteToRoom;
    u->clientUser.callbacks.InviteToRoomCancelled = &OnFrameworkInviteCancelled;
    u->clientUser.callbacks.InviteToCall = &OnFrameworkInviteToCall;
    u->clientUser.callbacks.CallAnswered = &OnFrameworkCallAnswered;
    u->clientUser.callbacks.CallEnded = &OnFrameworkCallEnded;
    u->clientUser.callbacks.PeerCreated = &OnFrameworkPeerCreated;
    u->clientUser.callbacks.PeerDestroyed = &OnFrameworkPeerDestroyed;
    u->clientUser.callbacks.PeerSourceAdded = &OnFrameworkPeerSourceAdded;
    u->clientUser.callbacks.PeerSourceUpdated = &OnFrameworkPeerSourceUpdated;
    u->clientUser.callbacks.PeerSourceRemoved = &OnFrameworkPeerSourceRemoved;
    u->clientUser.callbacks.EncoderCreated = &OnFrameworkEncoderCreated;
    u->clientUser.callbacks.DecoderCreated = &OnFrameworkDecoderCreated;
    JexUserSetRoomBuilder(&u->clientUser, &JexRoomBuildForUser);
    JexUserSetOption(&u->clientUser, true);
  }
  if (!ok) {
    // Cleans up what was built while constructed is still 0. The deleter that runs afterwards sees
    // that 0 and does not destroy the parts a second time.
    ZelkaUserImplDestruct(u);
    return false;
  }
  // Marks the user as complete before it is announced. From here the destructor also takes the
  // user off the endpoint's registry, and UserDeleter hands the destruction to the worker.
  u->head.constructed = 1;
  // The endpoint pushes its TURN server and certificate setting now.
  ZelkaEndpointSetUserOps(&kEndpointOps);
  ZelkaEndpointSetUserBackgroundHook(&ZelkaUserSetBackground_);
  ZelkaEndpointOnUserAdded(UserEndpointOf(u), handle);
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "Construct %p", (void*)u);
  return true;
}

// Undoes what was built, in reverse (also for a construction that failed
// part-way).
void ZelkaUserImplDestruct(ZelkaUser* u) {
  // A construction that failed part-way was never announced to the endpoint, so there is nothing
  // to remove from its registry.
  if (u->head.constructed) {
    ZelkaEndpoint* e = UserEndpointOf(u);
    JEX_LOG_INFO(ZelkaClientGetLogCategory(), "Destruct %p", (void*)u);
    // The registry holds weak references: a removal by the dying handle.
    JexSharedVoidPtr self;
    JexSharedVoidPtrConstructDefault(&self);
    if (e != nullptr) ZelkaEndpointOnUserRemoved(e, &self);
    JexSharedVoidPtrDestruct(&self);
  }
  // The latency test goes first: its callbacks carry this user as a bare pointer and use the
  // framework user and the settings, which are destroyed further down.
  if (u->latencyTestBuilt) {
    ZelkaLatencyTestStop(&u->latencyTest);
    JexSharedVoidPtrDestruct(&u->latencyTest);
    u->latencyTestBuilt = false;
  }
  // The lock exists only if construction got that far. No login can have begun before that, so
  // without the lock no service can be waiting either.
  if (u->loginLockBuilt) DropPendingService(u);
  // Ends the login and its time-out while the framework user still exists, since OnLoginTimeout
  // calls into it.
  if (u->loginBuilt) ZelkaUserLoginDestruct(&u->login);
  ZelkaUserRoomsDestruct_(u);
  if (u->clientUserBuilt) JexUserDestruct(&u->clientUser);
  u->clientUserBuilt = false;
  // The framework user gave its reference back: the agent stops now or on
  // the worker.
  if (u->loginLockBuilt) StopXmppService(u);
  // A media connection of the user's calls whose last reference went inside
  // a socket callback on another thread goes when that callback returns,
  // and stops its RTP session's timers then: the timers' manager waits for
  // it (a generous bound, so that a connection that never goes cannot hold
  // the user's end for ever).
  if (u->timerManagerBuilt &&
      !JexMediaConnectionWaitForHeldReleases(10 * JEX_TIME_NANOSECONDS_PER_SECOND))
    JEX_LOG_WARNING(ZelkaClientGetLogCategory(),
                    "Destruct %p: a media connection's release held back for 10 s", (void*)u);
  if (u->timerManagerBuilt) JexTimerManagerDestruct(&u->timerManager);
  u->timerManagerBuilt = false;
  // The lock must outlast StopXmppService above, which takes it to swap out the service pointers.
  if (u->loginLockBuilt) JexCriticalSectionDestruct(&u->loginLock);
  if (u->rosterBuilt) ZelkaUserRosterDestruct(&u->roster);
  if (u->settingsBuilt) ZelkaUserSettingsDestruct(&u->settings);
  // Null when no login ever completed, because the user's memory started zeroed. The record is a
  // single allocation owned by the user and replaced at each completion.
  if (u->tenantCapabilities != nullptr) {
    ZelkaTenantCapabilitiesDestruct(u->tenantCapabilities);
    JexAllocatorDeallocate(u->allocator, u->tenantCapabilities, sizeof(ZelkaTenantCapabilities));
    u->tenantCapabilities = nullptr;
  }
  JexStringDestruct(&u->host);
  JexStringDestruct(&u->userId);
  JexStringDestruct(&u->pool);
  ZelkaApiForgetLent_(&u->endpoint);
  // The endpoint goes last of the members, since stopping the services and leaving the registry
  // both need it. The count is tested because construction may have failed before the handle was
  // copied.
  if (u->endpoint.refCount != nullptr) JexSharedVoidPtrDestruct(&u->endpoint);
  u->head.constructed = 0;
}

// The user as the application holds it, promoted for an event; false once
// the application released its last handle.
bool PromoteUserObject(ZelkaUser* u, JexSharedVoidPtr* strong) {
  return ZelkaApiObjectPromote_(&u->head, strong);
}

// The id the service knows the user by: on an XMPP path the account of a
// token's secret, else the credentials' user. The portal reads its own
// secrets (the connector's access token is a JSON text) and names the user
// when the login completes: empty until then.
bool UserIdOf(const ZelkaUserCredentials* c, ZelkaUserLoginPath path, JexString* id) {
  JexStringClear(id);
  if (path == ZELKA_USERLOGINPATH_Portal) return true;
  // For these three login types the secret itself tells the account; the user field is left empty
  // by the public token logins. A token that names no account makes LoginWorker refuse the login
  // before it claims the user.
  if (c->type == ZELKA_USERLOGINTYPE_RefreshToken || c->type == ZELKA_USERLOGINTYPE_AccessToken ||
      c->type == ZELKA_USERLOGINTYPE_ProvisionToken)
    return ZelkaUserTokenGetAccount(JexStringGetCStr(&c->secret), id);
  return JexStringAssign(id, &c->user) != nullptr;
}

// Builds credentials with the user's application name and runs the worker.
bool LoginWorker(ZelkaUser* user, const ZelkaUserCredentials* credentials, const char* host,
                 uint32_t port, const char* scheme, bool latencyTest,
                 const ZelkaUserLoginCallbacks* callbacks);

// Common path of the public login variants. It fills the credentials with the application name
// from a short-lived copy of the settings, runs LoginWorker and destroys the credentials, which
// wipes the secret, whatever the result. Only the tenant-token login sets latencyTest.
bool LoginWith(ZelkaUser* u, int32_t type, const char* userName, const char* secret,
               const char* host, uint32_t port, const char* scheme,
               const ZelkaUserLoginCallbacks* callbacks, bool latencyTest = false) {
  ZelkaUserSettingsValues copy;
  if (!ZelkaUserSettingsCopy(&u->settings, &copy)) return false;
  ZelkaUserCredentials c;
  bool ok = ZelkaUserCredentialsConstruct(&c, type, userName, secret,
                                          JexStringGetCStr(&copy.applicationName),
                                          u->allocator) != nullptr;
  ZelkaUserSettingsValuesDestruct(&copy);
  if (!ok) return false;
  ok = LoginWorker(u, &c, host, port, scheme, latencyTest, callbacks);
  ZelkaUserCredentialsDestruct(&c);
  return ok;
}

bool NonEmpty(const char* text) { return text != nullptr && *text != '\0'; }

}  // namespace

// ---------------------------------------------------------------------------

ZelkaUserCredentials* ZelkaUserCredentialsConstruct(ZelkaUserCredentials* c, int32_t type,
                                                    const char* user, const char* secret,
                                                    const char* application,
                                                    JexAllocator* allocator) {
  // The three strings are default-constructed before any text is assigned, so the failure path can
  // destruct them together no matter which assignment failed. A null argument is stored as an
  // empty text.
  c->type = type;
  JexStringConstructDefault(&c->user, allocator);
  JexStringConstructDefault(&c->secret, allocator);
  JexStringConstructDefault(&c->application, allocator);
  bool ok = JexStringAssignCStr(&c->user, user != nullptr ? user : "") != nullptr &&
            JexStringAssignCStr(&c->secret, secret != nullptr ? secret : "") != nullptr &&
            JexStringAssignCStr(&c->application, application != nullptr ? application : "") !=
                nullptr;
  if (!ok) {
    ZelkaUserCredentialsDestruct(c);
    return nullptr;
  }
  return c;
}

void ZelkaUserCredentialsDestruct(ZelkaUserCredentials* c) {
  JexStringDestruct(&c->application);
  // The secret may be a password or a token, so its text is wiped as it is destructed; the other
  // two strings are simply freed.
  ZelkaStringWipeDestruct(&c->secret);
  JexStringDestruct(&c->user);
}

void ZelkaUserSetServiceFactory_(ZelkaUserServiceFactory factory, void* context) {
  // The context goes in first: once the factory becomes visible to a login on another thread, its
  // context is there already. A null factory restores the default one.
  gFactoryContext.store(context);
  gFactory.store(factory);
}

namespace {
void UserDeleter(void* object, JexAllocator* allocator);
}  // namespace

// Turns the application's handle into the user. UserDeleter is the deleter that ZelkaUserConstruct
// gives each user handle, and so it is what ties a handle to this type; api names the calling
// function.
ZelkaUser* ZelkaUserGet(const JexSharedVoidPtr* handle, const char* api) {
  return static_cast<ZelkaUser*>(ZelkaApiHandleObject_(handle, &UserDeleter, api, "user"));
}

namespace {

void DestroyUserNow(ZelkaUser* u, JexAllocator* allocator) {
  // When construction failed, ZelkaUserImplDestruct has already run and left constructed at 0, so
  // only the weak self reference and the memory remain. The weak reference goes last, because the
  // parts being destroyed above can still raise events that try to promote the user.
  if (u->head.constructed) ZelkaUserImplDestruct(u);
  if (u->head.weakSelf.refCount != nullptr) JexWeakVoidPtrDestruct(&u->head.weakSelf);
  JexAllocatorDeallocate(allocator, u, sizeof(ZelkaUser));
}

void DestroyUserJob(JexProperties* properties) {
  void** impl = JexPropertiesGetVoidPtr(properties, "impl");
  if (impl != nullptr && *impl != nullptr) {
    ZelkaUser* u = static_cast<ZelkaUser*>(*impl);
    // The allocator is read from the user for the argument before the call frees the user's
    // memory.
    DestroyUserNow(u, u->allocator);
  }
  ZelkaClientReleaseExit_();  // the hold the hand-off took, whatever came
}

void DestroyAway(void* object) {
  // Entry for the clean-up thread. As in DestroyUserJob, the allocator is fetched while the user
  // still exists.
  ZelkaUser* u = static_cast<ZelkaUser*>(object);
  DestroyUserNow(u, u->allocator);
}

// The handle's deleter: a constructed user is destroyed on the endpoint's
// worker (inline when already there, or when the worker takes no more
// jobs after the endpoint was disabled). The destruction waits for the
// media sessions of the user's rooms and calls; one of them may be held up
// the releasing thread's own stack (a room event that promoted the user),
// so while any is alive the destruction goes to a clean-up thread instead.
void UserDeleter(void* object, JexAllocator* allocator) {
  ZelkaUser* u = static_cast<ZelkaUser*>(object);
  // A user that was not fully constructed has no endpoint registration and no sessions, so it
  // takes none of the detours and is freed at the bottom.
  ZelkaEndpoint* e = u->head.constructed ? UserEndpointOf(u) : nullptr;
  // The worker job and the clean-up thread free the memory with the user's own allocator. They may
  // be used only when that is the allocator the handle was made with.
  if (e != nullptr && u->allocator == allocator) {
    const bool onWorker = ZelkaExecutorIsCurrent(static_cast<ZelkaExecutor*>(e->executor.object));
    JexProperties set;
    if (!onWorker && JexPropertiesConstruct(&set, allocator) != nullptr) {
      // Holds back the client's exit until the job has run. The hold is taken before posting,
      // because the job releases it and may run at once; if nothing was posted, it is released
      // here instead.
      ZelkaClientHoldExit_();
      bool posted = JexPropertiesSetVoidPtr(&set, "impl", u, false) &&
                    ZelkaEndpointExecuteAsync(e, &DestroyUserJob, &set);
      JexPropertiesDestruct(&set);
      if (posted) return;
      ZelkaClientReleaseExit_();
    }
    // Reached on the worker itself or when the job was refused. If no clean-up thread can be had
    // either, the user is destroyed here after all, so that it is not leaked.
    if (u->clientUserBuilt && JexUserCountMediaSessions(&u->clientUser) > 0 &&
        ZelkaExecutorRunOnCleanUpThread(&DestroyAway, u))
      return;
    if (!onWorker)
      JEX_LOG_WARNING(ZelkaClientGetLogCategory(), "User %p destroyed on the releasing thread",
                      (void*)u);
  }
  DestroyUserNow(u, allocator);
}

}  // namespace

// The handle is made before the user's contents, because the construction stores the handle and
// passes it to the endpoint. Until the handle exists, a failure frees the memory directly; after
// that, destructing the handle does it through UserDeleter. Null is returned on each failure, and
// the handle is then not to be used.
JexSharedVoidPtr* ZelkaUserConstruct(JexSharedVoidPtr* handle, const JexSharedVoidPtr* endpoint,
                                     JexAllocator* allocator) {
  if (!ZelkaApiCheckArgument_(endpoint, "ZelkaUserConstruct", "endpoint") ||
      ZelkaEndpointGet(endpoint, "ZelkaUserConstruct") == nullptr)
    return nullptr;
  ZelkaUser* u = static_cast<ZelkaUser*>(JexAllocatorAllocate(allocator, sizeof(ZelkaUser)));
  if (u == nullptr) return nullptr;
  // Required by ZelkaUserImplDestruct: a flag or pointer that construction never reached must read
  // as false or null.
  memset((void*)u, 0, sizeof(ZelkaUser));
  if (JexSharedVoidPtrConstruct(handle, u, allocator, &UserDeleter) == nullptr) {
    JexAllocatorDeallocate(allocator, u, sizeof(ZelkaUser));
    return nullptr;
  }
  // A failed construction leaves constructed clear: the deleter frees at once.
  if (!ZelkaUserImplConstructAfterSharedPtr(u, handle, endpoint, allocator)) {
    JexSharedVoidPtrDestruct(handle);
    return nullptr;
  }
  return handle;
}

// The endpoint is lent, not given: the user keeps the reference, and ZelkaUserImplDestruct ends
// the loan before it releases the endpoint.
const JexSharedVoidPtr* ZelkaUserGetEndpoint(ZelkaUser* user) {
  return ZelkaApiLendHeld_(&user->endpoint);
}

void ZelkaUserSetUserData_(ZelkaUser* user, void* userData) {
  // The field is an ordinary pointer, so both accessors go through atomic_ref; one thread can set
  // it while another reads it without a lock.
  std::atomic_ref<void*>(user->head.userData).store(userData);
}

void* ZelkaUserGetUserData_(ZelkaUser* user) {
  return std::atomic_ref<void*>(user->head.userData).load();
}

int32_t ZelkaUserGetState(ZelkaUser* user) { return ZelkaUserLoginGetState(&user->login); }

// ---- Settings

bool ZelkaUserSetDisplayName(ZelkaUser* user, const char* name) {
  if (name == nullptr) return false;
  // Rejected here and not cut short, so the name shown before stays in use.
  if (strlen(name) > kMaxDisplayName) {
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "Length of the display name is bigger than 256.");
    return false;
  }
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "User %p", (void*)user);
  return JexUserSetDisplayName(&user->clientUser, name);
}

// Like the setters that follow, this changes only the stored settings. A login or an
// authentication types query builds its service from a copy taken when it starts, so a change made
// meanwhile counts from the next one.
bool ZelkaUserSetCA(ZelkaUser* user, const char* authorityList, const char* authorityFile,
                    const char* third) {
  return ZelkaUserSettingsSetCA(&user->settings, authorityList, authorityFile, third);
}

void ZelkaUserSetUDPTransport(ZelkaUser* user, bool on) {
  ZelkaUserSettingsSetUdp(&user->settings, on);
}

void ZelkaUserSetTCPTransport(ZelkaUser* user, bool on) {
  ZelkaUserSettingsSetTcp(&user->settings, on);
}

void ZelkaUserSetWebProxyTransport(ZelkaUser* user, bool on) {
  ZelkaUserSettingsSetWebProxyTransport(&user->settings, on);
}

bool ZelkaUserSetWebProxyTransportAddress(ZelkaUser* user, const char* address, uint32_t port) {
  return ZelkaUserSettingsSetWebProxyAddress(&user->settings, address, port);
}

bool ZelkaUserSetWebProxyAddressCredentials(ZelkaUser* user, const char* address,
                                            const char* userName, const char* password) {
  return ZelkaUserSettingsSetWebProxyCredentials(&user->settings, address, userName, password);
}

bool ZelkaUserGetWebProxyAddress(ZelkaUser* user, JexString* address) {
  return ZelkaUserSettingsGetWebProxyAddress(&user->settings, address);
}

bool ZelkaUserPauseUpdateNotification(ZelkaUser* user, bool pause) {
  // The framework user refuses unless its service is logged in.
  bool ok = JexUserPauseUpdateNotification(&user->clientUser, nullptr, pause);
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "User %p pause update notification %d: %s", (void*)user,
               pause ? 1 : 0, ok ? "passed on" : "refused");
  return ok;
}

// ---- Logins

bool ZelkaUserLogin(ZelkaUser* user, const char* userName, const char* password, const char* host,
                    uint32_t port, const char* scheme, const ZelkaUserLoginCallbacks* callbacks) {
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "User %p login", (void*)user);
  // Checked before anything is claimed, so a false return leaves the user idle and none of the
  // callbacks will come.
  if (!NonEmpty(userName) || !NonEmpty(password) || !NonEmpty(host)) return false;
  return Reported(user,
                  LoginWith(user, ZELKA_USERLOGINTYPE_Password, userName, password, host, port,
                            scheme, callbacks),
                  "UserTypeRegularPassword");
}

bool ZelkaUserLoginAsGuest(ZelkaUser* user, const char* displayName, const char* roomKey,
                           const char* host, uint32_t port, const char* scheme,
                           const ZelkaUserLoginCallbacks* callbacks) {
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "User %p login as guest", (void*)user);
  // The result is ignored: a name that is too long is logged and the guest still signs in. The
  // name is set before the login so that the framework user already has it when it joins.
  if (NonEmpty(displayName)) ZelkaUserSetDisplayName(user, displayName);
  // The comparison ignores case, so "V" is the portal too. Only the portal receives the display
  // name and the room key as credentials; on other paths a guest signs in with both texts empty,
  // and the room key is not used.
  bool portal = scheme != nullptr && JexStrCaseCmp(scheme, "v") == 0;
  if (portal) {
    return Reported(user,
                    LoginWith(user, ZELKA_USERLOGINTYPE_GuestWithRoomKey, displayName, roomKey,
                              host, port, scheme, callbacks),
                    "UserTypeGuest");
  }
  return Reported(user,
                  LoginWith(user, ZELKA_USERLOGINTYPE_Guest, "", "", host, port, scheme, callbacks),
                  "UserTypeGuest");
}

bool ZelkaUserLoginWithAccessToken(ZelkaUser* user, const char* accessToken, const char* host,
                                   uint32_t port, const char* scheme,
                                   const ZelkaUserLoginCallbacks* callbacks) {
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "User %p login with access token", (void*)user);
  if (!NonEmpty(accessToken)) return false;
  return Reported(user,
                  LoginWith(user, ZELKA_USERLOGINTYPE_AccessToken, "", accessToken, host, port,
                            scheme, callbacks),
                  "UserTypeRegularToken");
}

bool ZelkaUserLoginWithRefreshToken(ZelkaUser* user, const char* refreshToken, const char* host,
                                    uint32_t port, const char* scheme,
                                    const ZelkaUserLoginCallbacks* callbacks) {
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "User %p login with refresh token", (void*)user);
  if (!NonEmpty(refreshToken)) return false;
  return Reported(user,
                  LoginWith(user, ZELKA_USERLOGINTYPE_RefreshToken, "", refreshToken, host, port,
                            scheme, callbacks),
                  "UserTypeRegularToken");
}

bool ZelkaUserLoginWithSAML(ZelkaUser* user, const char* samlToken, const char* host,
                            uint32_t port, const char* scheme,
                            const ZelkaUserLoginCallbacks* callbacks) {
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "User %p login with SAML", (void*)user);
  if (!NonEmpty(samlToken)) return false;
  return Reported(user,
                  LoginWith(user, ZELKA_USERLOGINTYPE_SAML, "", samlToken, host, port, scheme,
                            callbacks),
                  "UserTypeRegularSaml");
}

bool ZelkaUserLoginWithCAC(ZelkaUser* user, const char* cacToken, const char* host, uint32_t port,
                           const char* scheme, const ZelkaUserLoginCallbacks* callbacks) {
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "User %p login with CAC", (void*)user);
  if (!NonEmpty(cacToken)) return false;
  // Returned without Reported, so this variant sends only the LoginAttempt action of LoginWorker
  // and none for its user type.
  return LoginWith(user, ZELKA_USERLOGINTYPE_CAC, "", cacToken, host, port, scheme, callbacks);
}

bool ZelkaUserLoginWithTenantToken(ZelkaUser* user, const char* tenantToken, const char* host,
                                   uint32_t port, const char* scheme,
                                   const ZelkaUserLoginCallbacks* callbacks) {
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "User %p login with tenant token", (void*)user);
  if (!NonEmpty(tenantToken) || !NonEmpty(host)) return false;
  JexString name;
  JexStringConstructDefault(&name, user->allocator);
  // The account is derived from the token and the host, and the token then serves as the password.
  // The final true asks for the latency test, which can delay the framework's login until the
  // nearest pool is known.
  bool ok = ZelkaUserTenantTokenUserName(tenantToken, host, &name) &&
            LoginWith(user, ZELKA_USERLOGINTYPE_Password, JexStringGetCStr(&name), tenantToken,
                      host, port, scheme, callbacks, true);
  if (ok) {
    UserHold hold(&user->loginLock);
    user->tenantLogin = true;
  }
  // The derived name is wiped like a secret, as it comes out of the token.
  ZelkaStringWipeDestruct(&name);
  return Reported(user, ok, "UserTypeRegularToken");
}

// For credentials that are already complete: the application name is used as given, no user type
// action is sent and no latency test is made.
bool ZelkaUserLogin_(ZelkaUser* user, const ZelkaUserCredentials* credentials, const char* host,
                     uint32_t port, const char* scheme, const ZelkaUserLoginCallbacks* callbacks) {
  return LoginWorker(user, credentials, host, port, scheme, false, callbacks);
}

namespace {

// Works in three steps. The target and the account id are derived first, so bad arguments change
// nothing. ZelkaUserLoginBegin then claims the user, which lets only one login run at a time.
// Last, the service is made and handed to the framework. True means that the login has started;
// its result comes later, through ZelkaUserLoginCompletedCallback.
bool LoginWorker(ZelkaUser* user, const ZelkaUserCredentials* credentials, const char* host,
                 uint32_t port, const char* scheme, bool latencyTest,
                 const ZelkaUserLoginCallbacks* callbacks) {
  // Everything the arguments decide is checked before the user is touched.
  ZelkaUserLoginTarget target;
  ZelkaUserLoginTargetConstruct(&target, user->allocator);
  if (!ZelkaUserLoginTargetBuild(&target, scheme, host, port)) {
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(),
                  "User %p: no login path for this scheme, host and port", (void*)user);
    ZelkaUserLoginTargetDestruct(&target);
    return false;
  }
  JexString id;
  JexStringConstructDefault(&id, user->allocator);
  if (!UserIdOf(credentials, target.path, &id)) {
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "User %p: the credentials name no account",
                  (void*)user);
    ZelkaUserLoginTargetDestruct(&target);
    JexStringDestruct(&id);
    return false;
  }
  // A caller may pass no callbacks. The braces set each member to null, so the login runs and
  // reports to no one.
  ZelkaUserLoginCallbacks none{};
  if (!ZelkaUserLoginBegin(&user->login, callbacks != nullptr ? callbacks : &none)) {
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "User %p is not idle; login refused", (void*)user);
    ZelkaUserLoginTargetDestruct(&target);
    JexStringDestruct(&id);
    return false;
  }
  // Claimed: from here a failure gives the claim back.
  bool ok = false;
  ZelkaUserSettingsValues settings;
  JexUserService* service = nullptr;
  if (ZelkaUserSettingsCopy(&user->settings, &settings)) {
    ZelkaUserServiceFactory factory = gFactory.load();
    void* context = gFactoryContext.load();
    if (factory == nullptr) factory = &ZelkaUserCreateXmppService_;
    // The request only borrows: the target, the settings copy and the credentials are destroyed
    // soon after the factory returns. A factory has to take over what its service needs before it
    // returns, and it must not keep the request.
    ZelkaUserServiceRequest request{user, &target, host, credentials, &settings};
    service = factory(&request, context);
    if (service == nullptr)
      JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "User %p: no service for the login", (void*)user);
    ZelkaUserSettingsValuesDestruct(&settings);
  }
  // The factory's result carries one reference that belongs to this function. It lasts until the
  // framework has answered and is then released.
  if (service != nullptr) {
    {
      UserHold hold(&user->loginLock);
      ok = JexStringAssignCStr(&user->host, host) != nullptr &&
           JexStringAssign(&user->userId, &id) != nullptr;
      user->port = target.port;
    }
    // The service is kept before the framework sees it, because the completion may arrive on
    // another thread at once. OnFrameworkLogin tests portalService to accept the portal's user id,
    // and a failed completion has to find a service to stop.
    KeepXmppService(user, service);
    // A tenant-token login first looks for the nearest pool; the framework
    // login then follows from the test's end.
    bool deferred = ok && latencyTest && !JexStringIsEmpty(&target.latencyUrl) &&
                    StartLatencyTest(user, service, JexStringGetCStr(&target.latencyUrl));
    // A deferred login counts as started, since OnLatencyComplete will hand the service to the
    // framework. When the host or the id could not be stored, the framework is not asked at all
    // and -1 stands for the refusal.
    int32_t answer = deferred ? JEX_USERLOGIN_Started
                     : ok     ? JexUserLogIn(&user->clientUser, service)
                              : -1;
    // The framework user holds its own reference while bound.
    JexRefCountRelease(service->refCount);
    ok = answer == JEX_USERLOGIN_Started;
    if (!ok)
      JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "User %p: the framework refused the login (%d)",
                    (void*)user, answer);
    // Gives back the reference KeepXmppService took, so a refused login leaves no service behind.
    if (!ok) StopXmppService(user);
  }
  if (ok) {
    ZelkaEndpoint* e = UserEndpointOf(user);
    if (e != nullptr)
      ZelkaEndpointSetMilestone(e, ZELKA_ENDPOINTMILESTONE_LoginStart, JexTimeGetCurrentSystemTime());
    // The time-out also runs while a deferred login waits for its latency test, so the test's time
    // counts toward the login's limit. Without a timer the login still goes on and only the limit
    // is missing.
    if (!ZelkaUserLoginArmTimeout(&user->login))
      JEX_LOG_WARNING(ZelkaClientGetLogCategory(), "User %p: the login time-out could not start",
                      (void*)user);
    SendAction(user, "LoginAttempt");
  } else {
    // Returns the claim taken by ZelkaUserLoginBegin; otherwise each later login would be refused
    // as not idle.
    ZelkaUserLoginAbandon(&user->login);
  }
  ZelkaUserLoginTargetDestruct(&target);
  JexStringDestruct(&id);
  return ok;
}

}  // namespace

namespace {

// Must run before the service is stopped, because StopPortalService clears the pointer read here.
// On an XMPP path portalService is null and the settings stay as they are.
void CopyPortalWebProxy(ZelkaUser* u) {
  JexUserService* service;
  {
    UserHold hold(&u->loginLock);
    service = u->portalService;
    // The reference is added under the lock, so a stop on another thread cannot free the service
    // between the read and the query below.
    if (service != nullptr) JexRefCountAddRef(service->refCount);
  }
  if (service == nullptr) return;
  JexString address;
  JexStringConstructDefault(&address, u->allocator);
  uint32_t port = 0;
  if (ZelkaUserGetPortalWebProxyAddress_(service, &address, &port)) {
    (void)port;
    if (JexStringIsEmpty(&address)) {
      JEX_LOG_INFO(ZelkaClientGetLogCategory(), "webProxy address is not available");
    } else {
      JEX_LOG_INFO(ZelkaClientGetLogCategory(), "webProxy address is %s",
                   JexStringGetCStr(&address));
      // Only the address: the application's discovery choice stays.
      ZelkaUserSettingsSetWebProxyCredentials(&u->settings, JexStringGetCStr(&address), nullptr,
                                              nullptr);
    }
  }
  JexStringDestruct(&address);
  JexRefCountRelease(service->refCount);
}

}  // namespace

// The single end of a login, whether the framework answered, the time-out expired or the framework
// refused after the latency test. It settles the login's state, stores the tenant's data, stops
// the service on a failure and only then calls the application, whose callbacks may therefore
// start a new login.
void ZelkaUserLoginCompletedCallback(ZelkaUser* user, int32_t frameworkResult, bool secure,
                                     const JexVector<JexStringPair>* properties) {
  ZelkaUserLoginResult result = ZelkaUserLoginResultFromFramework(frameworkResult);
  JexSharedVoidPtr strong;
  if (!PromoteUserObject(user, &strong)) return;
  JEX_LOG_INFO(ZelkaClientGetLogCategory(),
               "Login complete callback received [result : %s] [user : %p]",
               ZelkaUserLoginResultGetName(result), (void*)user);
  // Read before the completion clears it on a failure.
  ZelkaUserOnWebProxyCredentialsRequest onProxy = user->login.onWebProxyCredentialsRequest.Load();
  ZelkaUserOnLoginComplete onComplete = nullptr;
  // Decides between competing ends of the same login, for example a time-out and a late answer.
  // The first one gets the callback; the other finds no login waiting, gives back its reference
  // and changes nothing.
  if (!ZelkaUserLoginComplete(&user->login, result, &onComplete)) {
    JEX_LOG_INFO(ZelkaClientGetLogCategory(), "User %p: no login waits for this completion",
                 (void*)user);
    ReleaseOnWorker(user, &strong);
    return;
  }
  // A time-out can strike while the latency test still runs. Dropping the parked service keeps the
  // end of the test from signing in after the login was reported as failed.
  DropPendingService(user);
  SendAction(user, ZelkaUserLoginResultGetAnalyticsAction(result));
  user->secure.store(secure);
  ZelkaTenantCapabilities* caps = static_cast<ZelkaTenantCapabilities*>(
      JexAllocatorAllocate(user->allocator, sizeof(ZelkaTenantCapabilities)));
  if (caps == nullptr) {
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "Failed to allocate memory for tenantCapabilities.");
  } else {
    // Made for a failed login as well, with default values, so the completion callback receives a
    // record with any result.
    ZelkaTenantCapabilitiesConstructDefault(caps, user->allocator);
    if (result == ZELKA_USERLOGINRESULT_OK) {
      JEX_LOG_INFO(
          ZelkaClientGetLogCategory(),
          secure ? "Connection is SECURE [user : %p]" : "Connection is NOT SECURE [user %p]",
          (void*)user);
      // Without properties the record keeps its defaults and the user's tenant settings stay as
      // they were. The lock covers only the fill, because ApplyCodecPreference below takes it
      // again to copy those settings.
      if (properties != nullptr) {
        UserHold hold(&user->loginLock);
        ZelkaUserTenantFill(caps, &user->tenant, properties);
      }
      ApplyCodecPreference(user);
      if (!ZelkaUserSetMediaConnections(user, nullptr))
        JEX_LOG_ERROR(ZelkaClientGetLogCategory(),
                      "User %p: the media descriptions could not be built", (void*)user);
    }
    // The new record is swapped in under the lock and the old one freed outside it. This ends the
    // life of the record passed to the application at the previous completion, so a pointer to it
    // must not be used past this point.
    ZelkaTenantCapabilities* previous;
    {
      UserHold hold(&user->loginLock);
      previous = user->tenantCapabilities;
      user->tenantCapabilities = caps;
    }
    if (previous != nullptr) {
      ZelkaTenantCapabilitiesDestruct(previous);
      JexAllocatorDeallocate(user->allocator, previous, sizeof(ZelkaTenantCapabilities));
    }
  }
  // On the portal path the proxy the session reached the portal through
  // becomes the user's web proxy address.
  CopyPortalWebProxy(user);
  // Comes after the proxy address was copied, since the copy needs the portal service, and before
  // the callbacks, so that a login started from one of them does not lose its new service to this
  // stop.
  if (result != ZELKA_USERLOGINRESULT_OK) StopXmppService(user);
  // The application hears of the proxy first and of the failed login second. The address is read
  // from the settings, where CopyPortalWebProxy may just have put it.
  if (result == ZELKA_USERLOGINRESULT_WebProxyAuthenticationRequired && onProxy != nullptr) {
    JexString address;
    JexStringConstructDefault(&address, user->allocator);
    ZelkaUserGetWebProxyAddress(user, &address);
    zelkaapi::CallApp(onProxy, &strong, &address);
    JexStringDestruct(&address);
  }
  // The record handed out is the one this completion made; a later login
  // replaces it only after its own completion.
  if (onComplete != nullptr && caps != nullptr) zelkaapi::CallApp(onComplete, &strong, result, secure, caps);
  // Set after the application's callback has returned, so the time between the two milestones
  // includes what the application did in it.
  ZelkaEndpoint* e = UserEndpointOf(user);
  if (e != nullptr)
    ZelkaEndpointSetMilestone(e, ZELKA_ENDPOINTMILESTONE_LoginEnd, JexTimeGetCurrentSystemTime());
  JEX_LOG_DEBUG(ZelkaClientGetLogCategory(), "Login completed callback is done.");
  ReleaseOnWorker(user, &strong);
}

namespace {

// Logged in again: a room waiting to reconnect tries at once.
void TryReconnectNow(ZelkaUser* user) {
  ZelkaEndpoint* e = UserEndpointOf(user);
  if (e != nullptr) ZelkaReconnectTryNow(&e->reconnect);
}

}  // namespace

void ZelkaUserConnectionStatusChangedCallback(ZelkaUser* user, int32_t status) {
  JexSharedVoidPtr strong;
  if (!PromoteUserObject(user, &strong)) return;
  const char* name = nullptr;
  ZelkaUserConnectionStatusChangedReason reason =
      ZelkaUserConnectionStatusFromFramework(status, &name);
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "%s %p", name, (void*)user);
  bool changed = false;
  // The login's state machine judges the status: the result is true when the user counts as logged
  // in again, and changed tells whether the state moved at all.
  bool tryNow = ZelkaUserLoginOnConnectionStatus(&user->login, status, &changed);
  if (changed) {
    JEX_LOG_INFO(ZelkaClientGetLogCategory(),
                 tryNow ? "Setting ZelkaUserState to ZELKA_USERSTATE_LoggedIn"
                        : "Setting ZelkaUserState to ZELKA_USERSTATE_Reconnecting");
  }
  if (tryNow) TryReconnectNow(user);
  // Loaded and not taken out, because the status can change many times during one login. The
  // application is told of each report, also when the state stayed the same.
  ZelkaUserOnConnectionStatusChanged cb = user->login.onConnectionStatusChanged.Load();
  if (cb != nullptr) zelkaapi::CallApp(cb, &strong, reason);
  JEX_LOG_DEBUG(ZelkaClientGetLogCategory(), "Exit");
  ReleaseOnWorker(user, &strong);
}

namespace {

// Shared by the framework's logout event and by ZelkaUserLogout_ when the framework refuses, so
// both reach the application in the same order.
void CompleteLogout(ZelkaUser* user, JexSharedVoidPtr* strong, ZelkaUserLogoutReason reason) {
  // A profiles request whose answer never came would refuse every later one.
  ZelkaUserRecordingProfilesReset_(user);
  // Returns the state to logged out and yields the callback before it is called, so the
  // application finds the user idle when it is told.
  ZelkaUserOnLoggedOut cb = ZelkaUserLoginLoggedOut(&user->login);
  if (cb != nullptr) zelkaapi::CallApp(cb, strong, reason);
  // After the logout's report, so that its listener hears the logout first;
  // a request needs a signed-in user, so none made since waits yet.
  ZelkaUserRoomsSignInEnded_(user, strong);
}

}  // namespace

void ZelkaUserLogoutCompletedCallback(ZelkaUser* user, int32_t frameworkReason) {
  JexSharedVoidPtr strong;
  if (!PromoteUserObject(user, &strong)) return;
  const char* name = nullptr;
  ZelkaUserLogoutReason reason = ZelkaUserLogoutReasonFromFramework(frameworkReason, &name);
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "%s %p", name, (void*)user);
  // The service stops before the application hears of the logout: a login
  // it begins in its report, or on another thread as soon as it hears,
  // binds an agent of its own, which this stop no longer reaches.
  StopXmppService(user);
  CompleteLogout(user, &strong, reason);
  ReleaseOnWorker(user, &strong);
}

// Only queues the logout on the endpoint's worker. True means that the job was accepted; the
// outcome arrives through the logged-out callback. False means that nothing was queued and no
// callback follows from this call.
bool ZelkaUserLogout(const JexSharedVoidPtr* handle) {
  ZelkaUser* user = ZelkaUserGet(handle, "ZelkaUserLogout");
  if (user == nullptr) return false;
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "User %p logout", (void*)user);
  ZelkaEndpoint* e = UserEndpointOf(user);
  JexProperties set;
  if (e == nullptr || JexPropertiesConstruct(&set, user->allocator) == nullptr) return false;
  bool ok = JexPropertiesSetSharedVoidPtr(&set, "pointer", handle, false) &&
            ZelkaEndpointExecuteAsync(e, &ZelkaUserLogout_, &set);
  JexPropertiesDestruct(&set);
  return ok;
}

void ZelkaUserLogout_(JexProperties* properties) {
  JexSharedVoidPtr* handle = JexPropertiesGetSharedVoidPtr(properties, "pointer");
  if (handle == nullptr || JexSharedPtrIsNull(handle)) {
    JEX_LOG_WARNING(ZelkaClientGetLogCategory(), "ZelkaUser is invalid");
    return;
  }
  ZelkaUser* user = static_cast<ZelkaUser*>(handle->object);
  // Stopped first, so that a login still under way does not report a time-out in the middle of the
  // logout.
  JexTimerStop(&user->login.timer);
  bool refused;
  {
    UserHold hold(&user->loginLock);
    // A framework that accepts reports the end later through OnFrameworkLogout. When it refuses,
    // this job reports the logout itself with MiscError, so the application is not left waiting.
    refused = !user->clientUserBuilt || JexUserLogOut(&user->clientUser) != 0;
  }
  if (refused) {
    JEX_LOG_INFO(ZelkaClientGetLogCategory(), "ZELKA_USERLOGOUTREASON_MiscError %p", (void*)user);
    CompleteLogout(user, handle, ZELKA_USERLOGOUTREASON_MiscError);
  }
}

// ---- Roster

bool ZelkaUserRegisterContactEventListener(ZelkaUser* user, ZelkaUserOnSelfUpdated onSelfUpdated,
                                           ZelkaUserOnContactUpdated onContactUpdated,
                                           ZelkaUserOnRemoveRosterContact onContactRemoved) {
  ZelkaUserRosterSetListener(&user->roster, onSelfUpdated, onContactUpdated, onContactRemoved);
  return true;
}

bool ZelkaUserUnregisterContactEventListener(ZelkaUser* user) {
  // Three null callbacks stand for no listener. The roster itself keeps its contacts, so
  // ZelkaUserGetCurrentRoster works without a listener.
  ZelkaUserRosterSetListener(&user->roster, nullptr, nullptr, nullptr);
  return true;
}

bool ZelkaUserGetCurrentRoster(const JexSharedVoidPtr* handle,
                               ZelkaUserOnGetCurrentRosterComplete onComplete) {
  ZelkaUser* user = ZelkaUserGet(handle, "ZelkaUserGetCurrentRoster");
  if (user == nullptr || onComplete == nullptr) return false;
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "User %p gets current roster", (void*)user);
  ZelkaEndpoint* e = UserEndpointOf(user);
  void* callback = nullptr;
  // The properties can carry only an object pointer. C++ does not promise a cast between function
  // and object pointers, so the bits are copied here and copied back in
  // ZelkaUserGetCurrentRoster_. This relies on both kinds having the same size.
  memcpy(&callback, &onComplete, sizeof callback);
  JexProperties set;
  if (e == nullptr || JexPropertiesConstruct(&set, user->allocator) == nullptr) return false;
  bool ok = JexPropertiesSetSharedVoidPtr(&set, "pointer", handle, false) &&
            JexPropertiesSetVoidPtr(&set, "onComplete", callback, false) &&
            ZelkaEndpointExecuteAsync(e, &ZelkaUserGetCurrentRoster_, &set);
  JexPropertiesDestruct(&set);
  return ok;
}

// Runs on the endpoint's worker. The user's id is copied under the lock and the roster into a
// vector of its own, so no lock of this file is held while the application runs. The vector is
// destroyed when the callback returns; a listener has to copy what it wants to keep.
void ZelkaUserGetCurrentRoster_(JexProperties* properties) {
  JexSharedVoidPtr* handle = JexPropertiesGetSharedVoidPtr(properties, "pointer");
  void** callback = JexPropertiesGetVoidPtr(properties, "onComplete");
  if (handle == nullptr || callback == nullptr || JexSharedPtrIsNull(handle)) {
    JEX_LOG_WARNING(
        ZelkaClientGetLogCategory(), "Fail to get data from properties, ZelkaUser %p, callback %p",
        handle != nullptr ? handle->object : nullptr, callback != nullptr ? *callback : nullptr);
    return;
  }
  ZelkaUser* user = static_cast<ZelkaUser*>(handle->object);
  ZelkaUserOnGetCurrentRosterComplete onComplete = nullptr;
  memcpy(&onComplete, callback, sizeof onComplete);
  JexString self;
  JexStringConstructDefault(&self, user->allocator);
  {
    UserHold hold(&user->loginLock);
    JexStringAssign(&self, &user->userId);
  }
  JexVector<ZelkaContact> roster;
  ZelkaUserContactVectorConstruct(&roster, user->allocator);
  ZelkaUserRosterCopy(&user->roster, JexStringGetCStr(&self), &roster);
  zelkaapi::CallApp(onComplete, handle, &roster);
  ZelkaUserContactVectorDestruct(&roster);
  JexStringDestruct(&self);
}

// ---- Contacts

namespace {

bool CopyTexts(JexVector<JexString>* to, const JexVector<JexString>* from) {
  return JexVectorStringAssign(to, from) != nullptr;
}

// A framework contact holding only id, for the requests that name one.
bool FrameworkContact(JexContact* c, const char* id, JexAllocator* allocator) {
  // An empty id is refused before c is constructed. On false the caller therefore must not
  // destruct c, and on true it must.
  if (id == nullptr || *id == '\0') return false;
  JexString text;
  // Wraps the caller's characters with no allocator, so text owns nothing and needs no
  // destruction.
  JexStringWrapCStrLen(&text, id, strlen(id), nullptr);
  return JexContactConstruct(c, &text, allocator) != nullptr;
}

// The self id a roster notification compares with.
void SelfId(ZelkaUser* user, JexString* id) {
  UserHold hold(&user->loginLock);
  JexStringAssign(id, &user->userId);
}

// One contact request on its way through the framework, passed as its data pointer. It holds the
// user weakly, so an unanswered request does not keep the user alive. ZelkaUserGetContactCallback
// frees it after the answer; ZelkaUserGetContact frees it only when the framework refuses the
// request.
struct ZelkaUserContactQuery {
  ZelkaUser* user;
  JexWeakVoidPtr weak;
  JexString id;
  ZelkaUserOnGetContact onComplete;
};

void ZelkaUserGetContactCallback(JexUser*, const JexContact* contact, int32_t code, void* data) {
  ZelkaUserContactQuery* q = static_cast<ZelkaUserContactQuery*>(data);
  JexSharedVoidPtr strong;
  JexAllocator* allocator = q->user->allocator;
  // When the application has released the user, there is nobody to call; the query is still taken
  // apart below, as this is its only answer.
  if (JexSharedVoidPtrConstructFromWeakPtr(&strong, &q->weak) == nullptr) {
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "Failed to construct ZelkaUser %s",
                  JexStringGetCStr(&q->id));
  } else {
    const char* name = nullptr;
    ZelkaUserGetContactResult result = ZelkaUserGetContactResultFromFramework(code, &name);
    JEX_LOG_INFO(ZelkaClientGetLogCategory(), "%s User %p Contact ID %s", name, strong.object,
                 JexStringGetCStr(&q->id));
    ZelkaContact answer;
    ZelkaContactConstructDefault(&answer, allocator);
    // Without a contact, after a failed search for example, the answer carries just the id that
    // was asked for, so the application can tell which request it belongs to.
    if (contact != nullptr) {
      ZelkaUserContactFromFramework(&answer, contact);
    } else {
      JexStringAssign(&answer.id, &q->id);
    }
    if (q->onComplete != nullptr) zelkaapi::CallApp(q->onComplete, &strong, &answer, result);
    ZelkaContactDestruct(&answer);
    ReleaseOnWorker(q->user, &strong);
  }
  JexStringDestruct(&q->id);
  JexWeakVoidPtrDestruct(&q->weak);
  JexAllocatorDeallocate(allocator, q, sizeof *q);
}

}  // namespace

// Expects to to be constructed already and overwrites it. A failed copy does not end the function:
// the string chain stops, but the states and the address lists are still filled in. False
// therefore means an incomplete contact, not an untouched one. The roster event and the contact
// query use the contact whatever this returns.
bool ZelkaUserContactFromFramework(ZelkaContact* to, const JexContact* from) {
  // The presence the contact shows now: its leading presence event (one per
  // resource, kept in order) when it has any, else the stored one; its
  // status is borrowed from from.
  const JexContactPresence presence = JexContactGetCurrentPresence(from);
  bool ok = JexStringAssign(&to->id, &from->id) != nullptr &&
            JexStringAssign(&to->name, &from->name) != nullptr &&
            JexStringAssign(&to->handle, &from->handle) != nullptr &&
            JexStringAssign(&to->nickname, &from->nickname) != nullptr &&
            JexStringAssign(&to->presenceStatus, &presence.status) != nullptr &&
            JexStringAssign(&to->photo, &from->photo) != nullptr &&
            JexStringAssign(&to->title, &from->title) != nullptr &&
            JexStringAssign(&to->department, &from->department) != nullptr &&
            CopyTexts(&to->groups, &from->groups);
  to->presenceState = presence.state;
  to->publicationState = from->publicationState;
  to->subscriptionState = from->subscriptionState;
  // Addresses with their kinds, through the records' own setters.
  const JexVector<JexContactProperty>* lists[2] = {&from->emails, &from->telephones};
  // The first pass copies the e-mail addresses and the second the telephones; only the setter at
  // the end differs.
  for (int k = 0; k < 2; ++k) {
    JexSizeT n = JexVectorGetSize(lists[k]);
    if (n == 0) continue;
    // The setters want an array of pointers to records, so two blocks are needed. For three
    // addresses, items holds three records and pointers the address of each.
    ZelkaContactProperty* items = static_cast<ZelkaContactProperty*>(
        JexAllocatorAllocate(to->id.allocator, n * sizeof(ZelkaContactProperty)));
    const ZelkaContactProperty** pointers = static_cast<const ZelkaContactProperty**>(
        JexAllocatorAllocate(to->id.allocator, n * sizeof(ZelkaContactProperty*)));
    if (items == nullptr || pointers == nullptr) {
      ok = false;
    } else {
      for (JexSizeT i = 0; i < n; ++i) {
        // Each of the n records is constructed before its texts are assigned, even after an
        // earlier failure. The destruct loop below can therefore run over the full range without
        // tracking how far the copying got.
        ZelkaContactPropertyConstructDefault(&items[i], to->id.allocator);
        const JexContactProperty* p = lists[k]->begin + i;
        // The earlier ok stands last in the chain, so the remaining records are still copied after
        // one has failed, while the failure is remembered.
        ok = JexStringAssign(&items[i].value, &p->value) != nullptr &&
             CopyTexts(&items[i].types, &p->types) && ok;
        pointers[i] = &items[i];
      }
      if (k == 0) {
        ZelkaContactSetemailsNative(to, pointers, (int32_t)n);
      } else {
        ZelkaContactSettelephonesNative(to, pointers, (int32_t)n);
      }
      for (JexSizeT i = 0; i < n; ++i) ZelkaContactPropertyDestruct(&items[i]);
    }
    // Freed one by one, because either allocation may have succeeded when the other failed.
    if (items != nullptr) JexAllocatorDeallocate(to->id.allocator, items, n * sizeof *items);
    if (pointers != nullptr)
      JexAllocatorDeallocate(to->id.allocator, pointers, n * sizeof *pointers);
  }
  return ok;
}

// Sends the id, name, handle, nickname and groups. The contact's other fields, such as photo,
// title and addresses, are not passed on. True means that the framework took the request.
bool ZelkaUserAddRosterContact(ZelkaUser* user, const ZelkaContact* contact) {
  if (contact == nullptr) return false;
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "User %p adds contact %s in roster", (void*)user,
               JexStringGetCStr(&contact->id));
  JexContact c;
  if (!FrameworkContact(&c, JexStringGetCStr(&contact->id), user->allocator)) return false;
  bool ok = JexStringAssign(&c.name, &contact->name) != nullptr &&
            JexStringAssign(&c.handle, &contact->handle) != nullptr &&
            JexStringAssign(&c.nickname, &contact->nickname) != nullptr &&
            CopyTexts(&c.groups, &contact->groups) &&
            JexUserAddRosterContact(&user->clientUser, &c);
  JexContactDestruct(&c);
  return ok;
}

namespace {

// The shared body of the three requests that need nothing but an id. The temporary contact lives
// only for the call, and an empty or null id returns false without asking the framework.
bool ById(ZelkaUser* user, const char* id, bool (*request)(JexUser*, const JexContact*)) {
  JexContact c;
  if (!FrameworkContact(&c, id, user->allocator)) return false;
  bool ok = request(&user->clientUser, &c);
  JexContactDestruct(&c);
  return ok;
}

}  // namespace

bool ZelkaUserRemoveRosterContact(ZelkaUser* user, const char* contactId) {
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "User %p removes contact %s from roster", (void*)user,
               contactId != nullptr ? contactId : "");
  return ById(user, contactId, &JexUserRemoveRosterContact);
}

bool ZelkaUserAllowSubscriber(ZelkaUser* user, const char* subscriberId) {
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "User %p allows subscriber %s", (void*)user,
               subscriberId != nullptr ? subscriberId : "");
  return ById(user, subscriberId, &JexUserAllowSubscriber);
}

bool ZelkaUserBlockSubscriber(ZelkaUser* user, const char* subscriberId) {
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "User %p blocks subscriber %s", (void*)user,
               subscriberId != nullptr ? subscriberId : "");
  return ById(user, subscriberId, &JexUserBlockSubscriber);
}

bool ZelkaUserUpdatePresence(ZelkaUser* user, int32_t state, const char* status) {
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "User %p", (void*)user);
  JexContactPresence presence;
  // The application's state number is translated into the framework's. A null status is sent as an
  // empty text.
  presence.state = ZelkaUserPresenceState(state);
  if (JexStringConstructCStr(&presence.status, status != nullptr ? status : "", user->allocator) ==
      nullptr)
    return false;
  bool ok = JexUserUpdatePresence(&user->clientUser, &presence);
  JexStringDestruct(&presence.status);
  return ok;
}

bool ZelkaUserGetContact(ZelkaUser* user, const char* contactId, ZelkaUserOnGetContact onComplete) {
  if (contactId == nullptr || *contactId == '\0') {
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "User %p can't get the contact for empty userId",
                  (void*)user);
    return false;
  }
  ZelkaUserContactQuery* q =
      static_cast<ZelkaUserContactQuery*>(JexAllocatorAllocate(user->allocator, sizeof(ZelkaUserContactQuery)));
  JexSharedVoidPtr strong;
  // A strong reference is needed only to derive the weak one. Promotion fails when the application
  // has already released its last handle, and the request is then refused.
  bool built = q != nullptr && PromoteUserObject(user, &strong);
  if (built) {
    q->user = user;
    q->onComplete = onComplete;
    built = JexWeakVoidPtrConstructFromShared(&q->weak, &strong) != nullptr;
    // If the id cannot be copied, the weak reference made just before is undone here, so the
    // failure path below only has to free the memory.
    if (built && JexStringConstructCStr(&q->id, contactId, user->allocator) == nullptr) {
      JexWeakVoidPtrDestruct(&q->weak);
      built = false;
    }
    JexSharedVoidPtrDestruct(&strong);
  }
  if (!built) {
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "User %p failed to create search token",
                  (void*)user);
    if (q != nullptr) JexAllocatorDeallocate(user->allocator, q, sizeof *q);
    return false;
  }
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "User %p gets contact %s", (void*)user, contactId);
  // Once the framework accepts, q belongs to ZelkaUserGetContactCallback, which may already have
  // run and freed it, so nothing after this may touch it. On a refusal the callback does not come
  // and the query is taken apart here.
  if (!JexUserGetContact(&user->clientUser, &q->id, &ZelkaUserGetContactCallback, q)) {
    JexStringDestruct(&q->id);
    JexWeakVoidPtrDestruct(&q->weak);
    JexAllocatorDeallocate(user->allocator, q, sizeof *q);
    return false;
  }
  return true;
}

void ZelkaUserUpdateRosterContactCallback(ZelkaUser* user, const JexContact* contact) {
  JexSharedVoidPtr strong;
  if (!PromoteUserObject(user, &strong)) return;
  ZelkaContact c;
  ZelkaContactConstructDefault(&c, user->allocator);
  ZelkaUserContactFromFramework(&c, contact);
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "User %p contact id %s", (void*)user,
               JexStringGetCStr(&c.id));
  JexString self;
  JexStringConstructDefault(&self, user->allocator);
  // The id is copied first because the roster compares contacts with it to tell the user's own
  // entry from the others, and it must not change during that comparison.
  SelfId(user, &self);
  ZelkaUserRosterOnContactUpdated(&user->roster, &strong, JexStringGetCStr(&self), &c);
  JexStringDestruct(&self);
  ZelkaContactDestruct(&c);
  ReleaseOnWorker(user, &strong);
}

void ZelkaUserRemoveRosterContactCallback(ZelkaUser* user, const JexString* uri) {
  JexSharedVoidPtr strong;
  if (!PromoteUserObject(user, &strong)) return;
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "User %p uri %s", (void*)user, JexStringGetCStr(uri));
  ZelkaUserRosterOnContactRemoved(&user->roster, &strong, uri);
  ReleaseOnWorker(user, &strong);
}

// ---- Tokens, authentication types, password reset

namespace {

// Tells the generated vector how to copy, assign and destroy a token record. Pushing a record thus
// makes a second copy of the token text, which ZelkaUserTokenReceivedCallback has to clear along
// with the first.
struct TokenOps : JexElementOpsBase {
  using Type = ZelkaUserTokenInfo;
  static bool Copy(ZelkaUserTokenInfo* to, const ZelkaUserTokenInfo* from) {
    return ZelkaUserTokenInfoConstructCopy(to, from) != nullptr;
  }
  static bool Assign(ZelkaUserTokenInfo* to, const ZelkaUserTokenInfo* from) {
    return ZelkaUserTokenInfoAssign(to, from) != nullptr;
  }
  static void Destruct(ZelkaUserTokenInfo* x) { ZelkaUserTokenInfoDestruct(x); }
};
using Tokens = jexcontainers::Vector<TokenOps>;

}  // namespace

bool ZelkaUserRefreshAccessToken(ZelkaUser* user,
                                 ZelkaUserOnRefreshAccessTokenComplete onComplete) {
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "User %p has requested a refresh access token",
               (void*)user);
  // Stored before the request goes out, because the answer may come on another thread before the
  // call returns. A refused request clears it again and produces no callback.
  user->onRefreshAccessTokenComplete.Store(onComplete);
  if (!JexUserRefreshAccessToken(&user->clientUser, &OnFrameworkTokenRefreshed)) {
    user->onRefreshAccessTokenComplete.Store(nullptr);
    return false;
  }
  return true;
}

void ZelkaUserRefreshAccessTokenCompletedCallback_(ZelkaUser* user, int32_t frameworkResult) {
  JexSharedVoidPtr strong;
  if (!PromoteUserObject(user, &strong)) return;
  JEX_LOG_INFO(ZelkaClientGetLogCategory(),
               "Refresh access token complete callback received, result: %s, user: %p",
               ZelkaUserLoginResultGetName(ZelkaUserLoginResultFromFramework(frameworkResult)),
               (void*)user);
  ZelkaUserOnRefreshAccessTokenComplete cb =
      user->onRefreshAccessTokenComplete.function.exchange(nullptr);
  if (cb != nullptr)
    zelkaapi::CallApp(cb, &strong, (ZelkaUserLoginResult)ZelkaUserRefreshResultFromFramework(frameworkResult));
  ReleaseOnWorker(user, &strong);
}

// Queued on the endpoint's worker like the logout, so a choice made just before ZelkaUserLogout is
// queued ahead of it. True means only that the job was accepted.
bool ZelkaUserInvalidateTokenOnLogout(const JexSharedVoidPtr* handle, bool invalidate) {
  ZelkaUser* user = ZelkaUserGet(handle, "ZelkaUserInvalidateTokenOnLogout");
  if (user == nullptr) return false;
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "User %p invalidates token", (void*)user);
  ZelkaEndpoint* e = UserEndpointOf(user);
  JexProperties set;
  if (e == nullptr || JexPropertiesConstruct(&set, user->allocator) == nullptr) return false;
  bool ok = JexPropertiesSetSharedVoidPtr(&set, "pointer", handle, false) &&
            JexPropertiesSetBool(&set, "invalidate", invalidate, false) &&
            ZelkaEndpointExecuteAsync(e, &ZelkaUserInvalidateToken_, &set);
  JexPropertiesDestruct(&set);
  return ok;
}

void ZelkaUserInvalidateToken_(JexProperties* properties) {
  JexSharedVoidPtr* handle = JexPropertiesGetSharedVoidPtr(properties, "pointer");
  bool* invalidate = JexPropertiesGetBool(properties, "invalidate");
  if (handle == nullptr || JexSharedPtrIsNull(handle) || invalidate == nullptr) {
    JEX_LOG_WARNING(ZelkaClientGetLogCategory(), "ZelkaUser is invalid");
    return;
  }
  ZelkaUser* user = static_cast<ZelkaUser*>(handle->object);
  // ZelkaUserLogout_ calls the framework's logout under the same lock, so the choice is made
  // either wholly before or wholly after it.
  UserHold hold(&user->loginLock);
  if (user->clientUserBuilt) JexUserInvalidateToken(&user->clientUser, *invalidate);
}

void ZelkaUserTokenReceivedCallback(ZelkaUser* user, const JexString* token, int32_t type) {
  JexSharedVoidPtr strong;
  if (!PromoteUserObject(user, &strong)) return;
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "Token received, keyType: %s",
               ZelkaUserLoginTypeGetName(type));
  ZelkaUserOnTokenReceived cb = user->login.onTokenReceived.Load();
  // An empty token is not reported. The callback is only loaded, since a service may send several
  // tokens during one login.
  if (token != nullptr && !JexStringIsEmpty(token) && cb != nullptr) {
    ZelkaUserTokenInfo info;
    ZelkaUserTokenInfoConstructDefault(&info, user->allocator);
    info.tokenType = ZelkaUserTokenTypeFromLoginType(type);
    JexVector<ZelkaUserTokenInfo> tokens;
    Tokens::ConstructDefault(&tokens, user->allocator);
    // The record is pushed as a copy, so two copies of the token now exist: one in info and one in
    // the vector. The application receives a list of one, valid only during the call.
    bool ok = JexStringAssign(&info.token, token) != nullptr && Tokens::PushBack(&tokens, &info);
    if (ok) {
      zelkaapi::CallApp(cb, &strong, &tokens);
    } else {
      JEX_LOG_WARNING(ZelkaClientGetLogCategory(),
                      "Fail to create zelka user token info container");
    }
    // Both copies are overwritten before their memory is given back, whether or not the
    // application was called. The framework's own token string is left alone.
    for (ZelkaUserTokenInfo* t = tokens.begin; t != tokens.end; ++t) {
      if (t->token.length > 0) memset(t->token.text, 0, t->token.length);
    }
    Tokens::Destruct(&tokens);
    if (info.token.length > 0) memset(info.token.text, 0, info.token.length);
    ZelkaUserTokenInfoDestruct(&info);
  }
  JEX_LOG_DEBUG(ZelkaClientGetLogCategory(), "Exit");
  ReleaseOnWorker(user, &strong);
}

bool ZelkaUserGetAuthTypes(ZelkaUser* user, const char* host, uint32_t port, const char* scheme,
                           ZelkaUserOnAuthTypes onResult,
                           ZelkaUserOnAuthTypesWebProxyCredentialsRequest onProxy) {
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "User %p", (void*)user);
  if (!NonEmpty(host)) return false;
  // No scheme means XMPP. Names other than "xmpp" and "v", in any case, are refused before the
  // target is built.
  const char* path = (scheme == nullptr || *scheme == '\0') ? "xmpp" : scheme;
  if (JexStrCaseCmp(path, "xmpp") != 0 && JexStrCaseCmp(path, "v") != 0) return false;
  ZelkaUserLoginTarget target;
  ZelkaUserLoginTargetConstruct(&target, user->allocator);
  bool ok = ZelkaUserLoginTargetBuild(&target, path, host, port);
  // Guest credentials with empty texts.
  ZelkaUserCredentials credentials;
  if (ok) {
    ok = ZelkaUserCredentialsConstruct(&credentials, ZELKA_USERLOGINTYPE_Guest, "", "", "",
                                       user->allocator) != nullptr;
  }
  // The query claims the user as a login does, so the two cannot run together. The credentials
  // exist in both branches from here on, and each branch destroys them once; when ok was already
  // false there are none to destroy.
  if (ok && !ZelkaUserLoginBeginAuthTypes(&user->login)) {
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "User %p is not idle; authentication types refused",
                  (void*)user);
    ZelkaUserCredentialsDestruct(&credentials);
    ok = false;
  } else if (ok) {
    // The callbacks are stored after the claim, so a refused call cannot overwrite those of a
    // query under way, and before the framework is asked, since the answer may come at once.
    user->onAuthTypesResult.Store(onResult);
    user->onAuthTypesProxy.Store(onProxy);
    JexUserService* service = nullptr;
    ZelkaUserSettingsValues settings;
    if (ZelkaUserSettingsCopy(&user->settings, &settings)) {
      ZelkaUserServiceFactory factory = gFactory.load();
      void* context = gFactoryContext.load();
      if (factory == nullptr) factory = &ZelkaUserCreateXmppService_;
      ZelkaUserServiceRequest request{user, &target, host, &credentials, &settings};
      // As in LoginWorker, the request is only borrowed for the call: the settings copy is
      // destroyed right after it.
      service = factory(&request, context);
      ZelkaUserSettingsValuesDestruct(&settings);
    }
    ok = service != nullptr;
    if (ok) {
      {
        UserHold hold(&user->loginLock);
        JexStringAssignCStr(&user->host, host);
        user->port = target.port;
      }
      // The query's portal service or XMPP agent is kept until its answer.
      KeepXmppService(user, service);
      ok = JexUserGetAuthTypes(&user->clientUser, service);
      JexRefCountRelease(service->refCount);
      if (!ok) StopXmppService(user);
    }
    // Covers a missing service as well as a refusing framework. Clearing both callbacks and ending
    // the claim leaves the user as it was, ready for a login.
    if (!ok) {
      user->onAuthTypesResult.Store(nullptr);
      user->onAuthTypesProxy.Store(nullptr);
      ZelkaUserLoginEndAuthTypes(&user->login);
    }
    ZelkaUserCredentialsDestruct(&credentials);
  }
  ZelkaUserLoginTargetDestruct(&target);
  return ok;
}

void ZelkaUserGetAuthTypesResultCallback(ZelkaUser* user, int32_t frameworkResult,
                                         const JexVector<ZelkaUserAuthenticationInfo>* types) {
  JexSharedVoidPtr strong;
  if (!PromoteUserObject(user, &strong)) return;
  const char* name = nullptr;
  int32_t result = ZelkaUserGetAuthTypesResultFromFramework(frameworkResult, &name);
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "%s %p", name, (void*)user);
  // The claim ends and the query's service is stopped before the application is called, so its
  // callback can start the login with the type it has just learned.
  ZelkaUserLoginEndAuthTypes(&user->login);
  // The query's service is done: the portal's proxy address is kept first.
  CopyPortalWebProxy(user);
  StopXmppService(user);
  // Both callbacks are taken out, whichever of them will be used, so nothing of this query remains
  // for the next one.
  ZelkaUserOnAuthTypes onResult = user->onAuthTypesResult.function.exchange(nullptr);
  ZelkaUserOnAuthTypesWebProxyCredentialsRequest onProxy =
      user->onAuthTypesProxy.function.exchange(nullptr);
  // Stands in for a null list, so that a listener can walk the types without testing the pointer.
  JexVector<ZelkaUserAuthenticationInfo> none;
  none.allocator = user->allocator;
  none.begin = none.end = none.capacityEnd = nullptr;
  if (onResult != nullptr)
    zelkaapi::CallApp(onResult, &strong, (ZelkaUserGetAuthTypesResult)result, types != nullptr ? types : &none);
  if (result == ZELKA_USERGETAUTHTYPESRESULT_WebProxyAuthenticationFailed && onProxy != nullptr) {
    JexString address;
    JexStringConstructDefault(&address, user->allocator);
    ZelkaUserGetWebProxyAddress(user, &address);
    zelkaapi::CallApp(onProxy, &strong, &address);
    JexStringDestruct(&address);
  }
  ReleaseOnWorker(user, &strong);
}

bool ZelkaUserGetPasswordResetUrl(ZelkaUser* user, ZelkaUserOnPasswordResetUrl onResult) {
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "User %p", (void*)user);
  user->onPasswordResetUrl.Store(onResult);
  JexString token;
  JexStringWrapCStrLen(&token, "PlaceHolder", 11, nullptr);
  return JexUserSendRequest(&user->clientUser, "GetPasswordResetURL", &token);
}

void ZelkaUserServiceResponseCallback(ZelkaUser* user, const JexProperties* response) {
  JexSharedVoidPtr strong;
  if (!PromoteUserObject(user, &strong)) return;
  // The property getters take a non-const set; only getters are used on it here.
  JexProperties* r = const_cast<JexProperties*>(response);
  JexString* kind = r != nullptr ? JexPropertiesGetString(r, "Response") : nullptr;
  // Responses are told apart by the name of the request they answer. Others, and those without a
  // "Response" entry, are ignored. An answer without an address still calls the application, with
  // an empty text, so it learns that no address came.
  if (kind != nullptr && strcmp(JexStringGetCStr(kind), "GetPasswordResetURL") == 0) {
    ZelkaUserOnPasswordResetUrl cb = user->onPasswordResetUrl.function.exchange(nullptr);
    JexString* url = JexPropertiesGetString(r, "Result.URL");
    JexString empty;
    JexStringConstructDefault(&empty, user->allocator);
    if (cb != nullptr) zelkaapi::CallApp(cb, &strong, url != nullptr ? url : &empty);
    JexStringDestruct(&empty);
  }
  ReleaseOnWorker(user, &strong);
}

// ---- Codec choice

int32_t ZelkaUserSelectCodecCallback(ZelkaUser* user, const JexVector<JexSharedPtr>* offered) {
  JexSharedVoidPtr strong;
  // With the user gone no choice is made: the size of the list is returned, which is one past the
  // last valid index. For four offered codecs that is 4, while valid choices run from 0 to 3.
  if (!PromoteUserObject(user, &strong)) return (int32_t)JexVectorGetSize(offered);
  const char* preferred = ZelkaEndpointGetPreferredAudioCodecName();
  bool matched = false;
  int32_t index = ZelkaUserSelectCodecIndex(offered, preferred, &matched);
  // Only when matched is set does index point at the preferred codec, so only then is the entry
  // read for the log.
  if (matched) {
    const JexMediaCodec* c = JexMediaCodecGet(offered->begin + index);
    JEX_LOG_INFO(ZelkaClientGetLogCategory(),
                 "Preferred audio codec name : %s, mime type : %s, clock rate : %u", preferred,
                 JexStringGetCStr(&c->name), c->clockRate);
  }
  // The rooms hear of the choice with the room objects that keep them.
  ReleaseOnWorker(user, &strong);
  return index;
}

// ---- Login with extended data (the portal path)

bool ZelkaUserLoginWithExtData(ZelkaUser* user, const char* extData, const char* behaviourMode,
                               const char* host, uint32_t port,
                               const ZelkaUserLoginCallbacks* callbacks) {
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "User %p login with extended data.", (void*)user);
  if (!NonEmpty(host)) {
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "Invalid host for login with extended data.");
    return false;
  }
  if (!NonEmpty(extData)) {
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(),
                  "Invalid parameter i.e. extData, for login with extended data.");
    return false;
  }
  // The mode is stored in the user's settings, so it also applies to later logins, even if this
  // one fails. An empty mode leaves the stored one unchanged. It has to be set before LoginWith,
  // whose worker copies the settings.
  if (NonEmpty(behaviourMode) &&
      !ZelkaUserSettingsSetEndpointBehaviorMode(&user->settings, behaviourMode)) {
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(),
                  "Failed to construct credentials for login with extended data.");
    return false;
  }
  bool ok = LoginWith(user, ZELKA_USERLOGINTYPE_ExtData, "", extData, host, port, "v", callbacks);
  if (!ok) JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "Failed to login with extended data.");
  return Reported(user, ok, "UserTypeRegularExtdata");
}

// ---- Endpoint pushes and product information

void ZelkaUserSetLocation(ZelkaUser* user, double latitudeMinutes, double longitudeMinutes) {
  UserHold hold(&user->loginLock);
  user->hasLocation = true;
  user->latitudeMinutes = latitudeMinutes;
  user->longitudeMinutes = longitudeMinutes;
}

void ZelkaUserSetPool(ZelkaUser* user, const char* pool) {
  UserHold hold(&user->loginLock);
  // A null pool is stored as an empty text, which ZelkaUserGetLocation treats as no pool.
  if (JexStringAssignCStr(&user->pool, pool != nullptr ? pool : "") == nullptr)
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "User %p: the pool could not be kept", (void*)user);
}

bool ZelkaUserGetLocation(ZelkaUser* user, double* latitudeMinutes, double* longitudeMinutes,
                          JexString* pool) {
  UserHold hold(&user->loginLock);
  *latitudeMinutes = user->latitudeMinutes;
  *longitudeMinutes = user->longitudeMinutes;
  JexStringAssign(pool, &user->pool);
  // True when either a location or a pool is known. With only a pool set, the coordinates are
  // still the zeros from construction, so a caller cannot take them for a real position on the
  // strength of this result alone.
  return user->hasLocation || !JexStringIsEmpty(&user->pool);
}

void ZelkaUserSetCpuProfile(ZelkaUser* user, const void* factors) {
  if (factors == nullptr) return;
  // These parameters belong to the framework user and are guarded by its lock, not by loginLock.
  // The whole structure is replaced in one step, so factors must point to a complete
  // JexResourceManagerParameters.
  JexCriticalSectionEnter(&user->clientUser.lock);
  user->clientUser.parameters = *static_cast<const JexResourceManagerParameters*>(factors);
  JexCriticalSectionLeave(&user->clientUser.lock);
}

void ZelkaUserSetProductInfo(ZelkaUser* user, const JexVector<JexStringPair>* info,
                             const JexVector<JexStringPair>* features) {
  // Only a portal service takes product information.
  JexUserService* service;
  {
    UserHold hold(&user->loginLock);
    service = user->portalService;
    // A reference of its own keeps the service alive for the call below, which runs outside the
    // lock. Without a portal service the information is dropped and not saved for a later login.
    if (service != nullptr) JexRefCountAddRef(service->refCount);
  }
  if (service == nullptr) {
    JEX_LOG_DEBUG(ZelkaClientGetLogCategory(),
                  "User %p: no portal service for the product information", (void*)user);
    return;
  }
  JexPortalServiceSetProductInfo(JexPortalServiceFromInterface(service), info, features);
  JexRefCountRelease(service->refCount);
}

bool ZelkaUserGetStats_(const JexSharedVoidPtr* user, ZelkaUserStats* stats) {
  return GetStats(user, stats);
}
