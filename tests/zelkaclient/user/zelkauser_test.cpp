// The user object over the framework user and a scripted service.
#include "common/heap.h"
#include "jex/zelkaclient/user/zelkauser.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/os/jexproperties.h"
#include "jex/client/jexresourcemanager.h"
#include "jex/rtp/jexrtpcontainers_gen.h"
#include "jex/zelkaclient/core/zelkacodecs.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointanalytics.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/core/zelkaidentity.h"
#include "tests/common/logcapture.h"
#include "tests/common/scriptedsignalling.h"
#include "tests/common/tempfolder.h"
#include "tests/common/zelkaendpointfixture.h"

namespace zelkauser_test {

namespace {

// What the application's callbacks saw, across threads.
struct Seen {
  // Guards events, because callbacks may arrive on the endpoint's worker or the user's timer lane
  // while the test thread reads.
  std::mutex mutex;
  std::vector<std::string> events;
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> l(mutex);
    events.push_back(e);
  }
  // Returns a copy, so a test can compare or index the events after the lock is gone while
  // callbacks keep adding more.
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> l(mutex);
    return events;
  }
  // Under the lock: the library's threads may still be reporting.
  void Clear() {
    std::lock_guard<std::mutex> l(mutex);
    events.clear();
  }
};
Seen seen;
// Null means that no release is wanted. A test sets it before the event it triggers; OnComplete
// uses it once and sets it back to null, which also proves to the test that the callback ran.
JexSharedVoidPtr* releaseInCallback = nullptr;  // the handle a callback releases

void OnComplete(JexSharedVoidPtr*, ZelkaUserLoginResult r, bool,
                const ZelkaTenantCapabilities* caps) {
  // Records the result and then the send bandwidth limit. The logins here end with 4294967295, the
  // largest 32-bit unsigned value, so a plain success reads "complete 0 4294967295".
  seen.Add("complete " + std::to_string(r) + " " +
           std::to_string(ZelkaTenantCapabilitiesGetmaxSendBandWidthNative(caps)));
  if (releaseInCallback != nullptr) {
    // Drops the handle while the library is still inside its own call to this callback, so the
    // user has to survive until that call has returned.
    JexSharedVoidPtrDestruct(releaseInCallback);
    releaseInCallback = nullptr;
  }
}
void OnOtherComplete(JexSharedVoidPtr*, ZelkaUserLoginResult r, bool,
                     const ZelkaTenantCapabilities*) {
  seen.Add("other complete " + std::to_string(r));
}
void OnLoggedOut(JexSharedVoidPtr*, ZelkaUserLogoutReason r) {
  seen.Add("logged out " + std::to_string(r));
}
void OnStatus(JexSharedVoidPtr*, ZelkaUserConnectionStatusChangedReason r) {
  seen.Add("status " + std::to_string(r));
}

// Members not named here, such as onTokenReceived, are null. A test that wants tokens copies this
// set and fills in that member.
const ZelkaUserLoginCallbacks kCallbacks = {
    .onLoginComplete = &OnComplete,
    .onLoggedOut = &OnLoggedOut,
    .onConnectionStatusChanged = &OnStatus,
};
// Differs from kCallbacks only in the completion function, so an "other complete" event would show
// that a refused login had replaced the callbacks of the running one.
const ZelkaUserLoginCallbacks kOtherCallbacks = {
    .onLoginComplete = &OnOtherComplete,
    .onLoggedOut = &OnLoggedOut,
    .onConnectionStatusChanged = &OnStatus,
};

// Polls every 10 ms for at most 1000 rounds, roughly ten seconds, then checks one last time so
// that a change during the final sleep still counts. The condition runs on the test thread.
bool WaitFor(const std::function<bool()>& condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// Waits until the endpoint's worker has run every job queued before this
// call (a user's destruction among them).
std::atomic<bool> drained{false};
// Works by queueing a marker job behind the others and waiting for it. An ASSERT that fails here
// leaves only this function; the calling test goes on with the failure recorded.
void Drain(const JexSharedVoidPtr* endpoint) {
  // Must come before the job is queued: a true left by an earlier call would end the wait at once,
  // and a reset after queueing could erase the new job's signal.
  drained = false;
  // The job captures nothing because it is passed as a plain function with a separate context
  // argument; that is why the flag lives at namespace scope.
  ASSERT_TRUE(ZelkaEndpointExecuteAsync(ZelkaEndpointGet(endpoint, "test"),
                                        [](JexProperties*) { drained = true; }, nullptr));
  ASSERT_TRUE(WaitFor([] { return drained.load(); }));
}

// Gives each test a fresh endpoint, one user on it and a scripted service in place of a real
// connection. Tests drive the user through its API, feed answers through service_, and compare the
// recorded events.
class ZelkaUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seen.Clear();
    setenv("TMPDIR", temp_.Path().c_str(), 1);
    machineIdPath_ = temp_ / "machine-id";
    std::ofstream(machineIdPath_) << "00112233445566778899aabbccddeeff\n";
    // The path points at a file with a fixed id, so the identity does not depend on the machine
    // that runs the test. TearDown puts the default back with a null path.
    ZelkaIdentitySetMachineIdPath_(machineIdPath_.c_str());
    ZelkaEndpointSetWatchInterfaces_(false);
    ASSERT_NE(ZelkaEndpointConstruct(&endpoint_, nullptr, 0, 8, nullptr, Heap()), nullptr);
    // Logins report analytics actions: no collector reaches out from tests.
    ZelkaEndpointStopGoogleAnalyticsService(ZelkaEndpointGet(&endpoint_, "test"));
    // Has to be in place before the first login, since that is when the user asks for a service.
    // The fixture itself travels as the context pointer.
    ZelkaUserSetServiceFactory_(&Factory, this);
    ASSERT_NE(ZelkaUserConstruct(&handle_, &endpoint_, Heap()), nullptr);
    // Borrows the object from handle_ without a reference of its own, so user_ must not be used
    // once the last handle is gone and the worker has run.
    user_ = ZelkaUserGet(&handle_, "test");
    ASSERT_NE(user_, nullptr);
  }
  void TearDown() override {
    // Tests that let a callback release the handle set refCount to null afterwards, so the same
    // reference is not given back twice here.
    if (handle_.refCount != nullptr) JexSharedVoidPtrDestruct(&handle_);
    // The user is destroyed on the endpoint's worker.
    Drain(&endpoint_);
    ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint_, "test");
    // Meaningful only after the drain: releasing the handle merely queues the destruction, and the
    // count drops when the worker has carried it out.
    EXPECT_EQ(ZelkaEndpointGetUserCount(e), 0u);
    // Every reference the user took on the service was given back.
    EXPECT_EQ(service_.RefCount(), 1);
    // A listener still registered would point into a user that no longer exists.
    EXPECT_FALSE(service_.HasListeners());
    ZelkaUserSetServiceFactory_(nullptr, nullptr);
    // The endpoint is disabled while endpoint_ still holds it, because e is only borrowed from
    // that handle; the handle is released on the next line.
    ZelkaEndpointDisable(e);
    JexSharedVoidPtrDestruct(&endpoint_);
    // Waits for the clean-up work before the process-wide settings below are reset, so that work
    // does not run against changed settings.
    ZelkaExecutorJoinCleanUps(true);
    ZelkaEndpointSetUserOps(nullptr);
    ZelkaEndpointSetWatchInterfaces_(true);
    ZelkaIdentitySetMachineIdPath_(nullptr);
    ZelkaTestAwaitLibraryStop();
  }
  // Static because the library takes a plain function pointer; the fixture comes back through
  // context. It notes what the login asked for, so tests can check the port, address and account
  // that were worked out.
  static JexUserService* Factory(const ZelkaUserServiceRequest* request, void* context) {
    auto* self = static_cast<ZelkaUserTest*>(context);
    // Counted before the service may be withheld, so factoryCalls_ tells how often a login got
    // this far, whether or not a service came out of it.
    ++self->factoryCalls_;
    self->lastPort_ = request->target->port;
    // Copied into a std::string, so the text stays readable after the request has ended.
    self->lastUri_ = JexStringGetCStr(&request->target->uri);
    self->lastUser_ = JexStringGetCStr(&request->credentials->user);
    if (!self->offerService_) return nullptr;
    // The caller receives a reference of its own and gives it back later; TearDown expects the
    // count to be 1 again, which is the fixture's own share.
    JexRefCountAddRef(self->service_.Service()->refCount);
    return self->service_.Service();
  }
  // Matches a whole recorded entry, arguments included, so "InvalidateToken" would not match
  // "InvalidateToken 1". It tells that a call happened at some point, not how often.
  bool Calls(const std::string& call) {
    for (const std::string& c : service_.Calls())
      if (c == call) return true;
    return false;
  }

  // Declared first and therefore destroyed last, so the folder outlives the other members.
  JexTestTempFolder temp_{"zelkauser"};
  std::string machineIdPath_;
  JexSharedVoidPtr endpoint_;
  JexSharedVoidPtr handle_;
  ZelkaUser* user_ = nullptr;
  JexTestScriptedService service_;
  // Set to false to make the factory return null, which is how a login without any service is
  // tested.
  bool offerService_ = true;
  int factoryCalls_ = 0;
  uint32_t lastPort_ = 0;
  std::string lastUri_;
  std::string lastUser_;
};

using Events = std::vector<std::string>;

TEST_F(ZelkaUserTest, ConstructsIdleWithTheEndpointsSettings) {
  EXPECT_EQ(ZelkaUserGetState(user_), ZELKA_USERSTATE_Idle);
  EXPECT_EQ(ZelkaUserGetEndpoint(user_)->object, endpoint_.object);
  EXPECT_EQ(ZelkaEndpointGetUserCount(ZelkaEndpointGet(&endpoint_, "test")), 1u);
  // The endpoint's TURN certificate setting starts required.
  EXPECT_EQ(user_->settings.values.turnTls.remoteCertificateRequired, 1);
  EXPECT_FALSE(ZelkaUserPauseUpdateNotification(user_, true));
  // One character over the limit: 257 is refused, and dropping the first character leaves 256,
  // which is accepted.
  std::string longName(257, 'n');
  EXPECT_FALSE(ZelkaUserSetDisplayName(user_, longName.c_str()));
  EXPECT_TRUE(ZelkaUserSetDisplayName(user_, longName.substr(1).c_str()));
}

TEST_F(ZelkaUserTest, LoginCompletesOnceWithCapabilities) {
  // Port 0 asks for the default of the service type, and the type is accepted in capitals: "WSS"
  // with port 0 becomes wss on port 443 with the path /ws-xmpp.
  ASSERT_TRUE(ZelkaUserLogin(user_, "alice", "pw", "chat.test", 0, "WSS", &kCallbacks));
  EXPECT_EQ(lastPort_, 443u);
  EXPECT_EQ(lastUri_, "wss://chat.test:443/ws-xmpp");
  EXPECT_EQ(lastUser_, "alice");
  EXPECT_TRUE(Calls("Login"));
  EXPECT_EQ(ZelkaUserGetState(user_), ZELKA_USERSTATE_LoggingIn);
  // The scripted service delivers its answer within this call, so the state can be checked on the
  // next line without waiting.
  service_.LoginResult(0, "");
  EXPECT_EQ(ZelkaUserGetState(user_), ZELKA_USERSTATE_LoggedIn);
  // A late or repeated answer finds no login waiting.
  ZelkaUserLoginCompletedCallback(user_, 0, true, nullptr);
  // Neither a second success nor a time-out result may reach the application, as the first answer
  // has already used up the waiting login.
  ZelkaUserLoginCompletedCallback(user_, 3, false, nullptr);
  EXPECT_EQ(seen.Get(), (Events{"complete 0 4294967295"}));
}

// The names of a codec description list.
std::vector<std::string> Names(const JexVector<JexSharedPtr>* list) {
  std::vector<std::string> out;
  for (const JexSharedPtr* h = list->begin; h != list->end; ++h)
    out.push_back(JexStringGetCStr(&static_cast<const ZelkaAudioCodec*>(h->object)->name));
  return out;
}

TEST_F(ZelkaUserTest, ALoginSetsTheTenantsCodecsAndTheMediaDescriptions) {
  ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint_, "test");
  ASSERT_TRUE(ZelkaUserLogin(user_, "alice", "pw", "chat.test", 0, "wss", &kCallbacks));
  // The tenant turns Opus off: the endpoint offers the audio list without it.
  JexVector<JexStringPair> properties;
  JexVectorStringPairConstructDefault(&properties, Heap());
  // Tenant properties are plain text pairs; this one is the switch that the login's completion
  // looks for.
  ASSERT_TRUE(JexVectorStringPairPushBackCStr(&properties, "OpusAudio", "disabled", Heap()));
  // Calls the completion directly instead of going through service_.LoginResult, because that is
  // the way to hand over a property list. The list stays the test's own and is destroyed right
  // after.
  ZelkaUserLoginCompletedCallback(user_, 0, true, &properties);
  JexVectorStringPairDestruct(&properties);
  EXPECT_EQ(seen.Get(), (Events{"complete 0 4294967295"}));
  JexVector<JexSharedPtr> video, audio;
  // Fills both lists for the caller, who must destroy each with ZelkaCodecListDestruct below.
  ASSERT_TRUE(ZelkaEndpointGetAudioVideoCodecPreference(e, &video, &audio));
  std::vector<std::string> names = Names(&audio);
  ASSERT_FALSE(names.empty());
  // With Opus removed, SPEEX moves to the front while PCMU stays last, and the two video entries
  // are untouched by the audio switch.
  EXPECT_EQ(names.front(), "SPEEX");
  EXPECT_EQ(names.back(), "PCMU");
  EXPECT_EQ(JexVectorGetSize(&video), 2u);
  ZelkaCodecListDestruct(&video);
  ZelkaCodecListDestruct(&audio);
  // The framework user's descriptions: audio, video and application, each
  // over both components.
  JexVector<JexConnection> connections;
  JexVectorConnectionConstructDefault(&connections, Heap());
  // Copies the descriptions out of the framework user, so the test owns the vector and destroys it
  // at the end.
  ASSERT_TRUE(JexUserCopyMediaConnections(&user_->clientUser, &connections));
  ASSERT_EQ(JexVectorGetSize(&connections), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    // Ids count from 1 and media types from 0: audio is id 1 with type 0, video id 2 with type 1,
    // application id 3 with type 2.
    EXPECT_EQ(connections.begin[i].connectionId, i + 1);
    EXPECT_EQ(connections.begin[i].mediaType, (int32_t)i);
    EXPECT_EQ(JexVectorGetSize(&connections.begin[i].components), 2u);
  }
  JexVectorConnectionDestruct(&connections);
}

TEST_F(ZelkaUserTest, ARoomsDescriptionsUseItsPortRangeOrTheDefault) {
  struct Case {
    bool configured;
    int32_t low, high;
    uint16_t wantLow, wantHigh;
  };
  // In the first case the range is not configured, so its zeros are ignored and 50000 to 65535
  // applies. In the second, 40000 to 40100 is taken over as it stands.
  const Case cases[] = {{false, 0, 0, 50000, 65535}, {true, 40000, 40100, 40000, 40100}};
  for (const Case& c : cases) {
    ZelkaUserRoomMedia room{nullptr, nullptr, c.configured, c.low, c.high};
    JexVector<JexConnection> out;
    JexVectorConnectionConstructDefault(&out, Heap());
    ASSERT_TRUE(ZelkaUserCreateRoomMediaConnections(user_, nullptr, &room, &out));
    ASSERT_EQ(JexVectorGetSize(&out), 3u);
    for (const JexConnection* k = out.begin; k != out.end; ++k) {
      ASSERT_EQ(JexVectorGetSize(&k->components), 2u);
      // Walks the addresses of the first component; each must carry the range of the case being
      // run.
      for (const JexTransportAddress* a = k->components.begin->addresses.begin;
           a != k->components.begin->addresses.end; ++a) {
        EXPECT_EQ(a->portLow, c.wantLow);
        EXPECT_EQ(a->portHigh, c.wantHigh);
        // The fixed port stays 0, so the range decides which port is used.
        EXPECT_EQ(a->socketAddress.port, 0u);
      }
    }
    JexVectorConnectionDestruct(&out);
  }
  // Null arguments are refused with false rather than read.
  EXPECT_FALSE(ZelkaUserCreateRoomMediaConnections(nullptr, nullptr, nullptr, nullptr));
}

TEST_F(ZelkaUserTest, TheEndpointPushesLocationPoolAndCpuProfile) {
  ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint_, "test");
  double latitude = 0, longitude = 0;
  JexString pool;
  JexStringConstructDefault(&pool, Heap());
  // Fails until the endpoint has been given a location, and the pool name comes through the same
  // call.
  EXPECT_FALSE(ZelkaUserGetLocation(user_, &latitude, &longitude, &pool));
  // Set on the endpoint and read back from the user: the endpoint passes the values on to a user
  // that already exists.
  ASSERT_TRUE(ZelkaEndpointSetLocation(e, 48.5, -2.25));
  ASSERT_TRUE(ZelkaEndpointSetPool(e, "pool-a"));
  ASSERT_TRUE(ZelkaUserGetLocation(user_, &latitude, &longitude, &pool));
  EXPECT_NE(latitude, 0);
  EXPECT_NE(longitude, 0);
  EXPECT_STREQ(JexStringGetCStr(&pool), "pool-a");
  JexStringDestruct(&pool);
  // Starts from a copy of the current parameters, so just the one changed factor differs when the
  // whole structure is written back.
  JexResourceManagerParameters factors = *JexUserGetParameters(&user_->clientUser);
  factors.encodePixelRateFactor = 1234;
  ZelkaUserSetCpuProfile(user_, &factors);
  EXPECT_EQ(JexUserGetParameters(&user_->clientUser)->encodePixelRateFactor, 1234u);
  // Product information needs a portal service: without one nothing changes.
  ZelkaUserSetProductInfo(user_, nullptr, nullptr);
}

TEST_F(ZelkaUserTest, ASecondLoginLeavesTheFirstToComplete) {
  ASSERT_TRUE(ZelkaUserLogin(user_, "alice", "pw", "chat.test", 0, "xmpp", &kCallbacks));
  // Port 0 for "xmpp" becomes 5222, and the address has no path, unlike the wss form.
  EXPECT_EQ(lastUri_, "xmpp:chat.test:5222");
  // Refused because the first login still holds the user. The factory count of 1 shows that the
  // refusal comes before a second service is asked for.
  EXPECT_FALSE(ZelkaUserLogin(user_, "bob", "pw", "chat.test", 0, "xmpp", &kOtherCallbacks));
  EXPECT_EQ(factoryCalls_, 1);
  service_.LoginResult(0, "");
  EXPECT_EQ(seen.Get(), (Events{"complete 0 4294967295"}));
  // Both callback sets share OnLoggedOut, so this shows that the refusal did not clear the stored
  // callback. That the first set stayed is shown by the missing "other complete" event.
  EXPECT_EQ(user_->login.onLoggedOut.Load(), &OnLoggedOut);
}

TEST_F(ZelkaUserTest, RefusedArgumentsTouchNothing) {
  EXPECT_FALSE(ZelkaUserLogin(user_, "alice", "pw", "chat.test", 0, "http", &kCallbacks));
  // 70000 does not fit a 16-bit port number, whose largest value is 65535.
  EXPECT_FALSE(ZelkaUserLogin(user_, "alice", "pw", "chat.test", 70000, "wss", &kCallbacks));
  EXPECT_FALSE(ZelkaUserLogin(user_, "", "pw", "chat.test", 0, "wss", &kCallbacks));
  EXPECT_FALSE(ZelkaUserLoginWithAccessToken(user_, "not a token", "chat.test", 0, "wss",
                                             &kCallbacks));
  EXPECT_FALSE(ZelkaUserLoginWithTenantToken(user_, "bm8gYXQ=", "chat.test", 0, "wss",
                                             &kCallbacks));
  // Each refusal above happens while the arguments are checked, before a service is requested or
  // the state changes.
  EXPECT_EQ(factoryCalls_, 0);
  EXPECT_EQ(ZelkaUserGetState(user_), ZELKA_USERSTATE_Idle);
  // Without a service the claim is given back.
  offerService_ = false;
  EXPECT_FALSE(ZelkaUserLogin(user_, "alice", "pw", "chat.test", 0, "wss", &kCallbacks));
  EXPECT_EQ(ZelkaUserGetState(user_), ZELKA_USERSTATE_Idle);
  // A login that returns false reports through its return value alone; the completion callback is
  // kept for logins that were accepted.
  EXPECT_TRUE(seen.Get().empty());
}

TEST_F(ZelkaUserTest, TenantTokenLoginNamesTheAccount) {
  // "t\0node@domain\0" "7\0" in base64.
  ASSERT_TRUE(ZelkaUserLoginWithTenantToken(user_, "dASsz2OpLKTphFNmdfE9LP==", "chat.test", 0,
                                            "wss", &kCallbacks));
  EXPECT_EQ(lastUser_, "node_domain@chat.test");
  // Result 7 reaches the application unchanged, and the failure returns the user to Idle.
  service_.LoginResult(7, "");
  EXPECT_EQ(seen.Get(), (Events{"complete 7 4294967295"}));
  EXPECT_EQ(ZelkaUserGetState(user_), ZELKA_USERSTATE_Idle);
}

TEST_F(ZelkaUserTest, TenantTokenLoginSignsInAfterTheLatencyTest) {
  // Nothing answers the pool document's address: the test ends at once
  // and the login goes on.
  ASSERT_TRUE(ZelkaUserLoginWithTenantToken(user_, "dASsz2OpLKTphFNmdfE9LP==", "127.0.0.1", 0,
                                            "wss", &kCallbacks));
  // The sign-in starts only when the latency test is over, after the login call has returned, so
  // the test waits for the service to see it.
  ASSERT_TRUE(WaitFor([&] { return Calls("Login"); }));
  service_.LoginResult(0, "");
  EXPECT_EQ(seen.Get(), (Events{"complete 0 4294967295"}));
}

TEST_F(ZelkaUserTest, AFrameworkRefusalAfterTheLatencyTestCompletesOnce) {
  // Any later refusal can no longer be returned by the login call, which has already answered
  // true. The service's 5 therefore arrives through the callback as result 10.
  service_.loginResult = 5;  // the connection refuses to start
  ASSERT_TRUE(ZelkaUserLoginWithTenantToken(user_, "dASsz2OpLKTphFNmdfE9LP==", "127.0.0.1", 0,
                                            "wss", &kCallbacks));
  ASSERT_TRUE(WaitFor([] { return !seen.Get().empty(); }));
  EXPECT_EQ(seen.Get(), (Events{"complete 10 4294967295"}));
  EXPECT_EQ(ZelkaUserGetState(user_), ZELKA_USERSTATE_Idle);
  // The time-out finds nothing to report.
  ZelkaUserLoginCompletedCallback(user_, 3, false, nullptr);
  EXPECT_EQ(seen.Get(), (Events{"complete 10 4294967295"}));
}

TEST_F(ZelkaUserTest, FrameworkResultsMapOnTheirWay) {
  // Paired by index with the results below: 9 and 11 both become 10, 19 becomes 18, and 12 becomes
  // 11.
  const int32_t framework[] = {9, 11, 19, 12};
  const int32_t delivered[] = {10, 10, 18, 11};
  for (int i = 0; i < 4; ++i) {
    seen.Clear();
    // Succeeds in each round because the failed login before it has put the user back to Idle.
    ASSERT_TRUE(ZelkaUserLogin(user_, "alice", "pw", "chat.test", 0, "wss", &kCallbacks));
    service_.LoginResult(framework[i], "");
    EXPECT_EQ(seen.Get(), (Events{"complete " + std::to_string(delivered[i]) + " 4294967295"}));
  }
}

TEST_F(ZelkaUserTest, TimeOutCompletesOnceOnTheTimerLane) {
  // The value is in nanoseconds and must be changed before the login, which arms the timer with
  // it.
  user_->login.timeout = 20000000;  // 20 ms instead of 45 s
  ASSERT_TRUE(ZelkaUserLogin(user_, "alice", "pw", "chat.test", 0, "wss", &kCallbacks));
  ASSERT_TRUE(WaitFor([] { return !seen.Get().empty(); }));
  EXPECT_EQ(seen.Get(), (Events{"complete 3 4294967295"}));
  EXPECT_EQ(ZelkaUserGetState(user_), ZELKA_USERSTATE_Idle);
  // A success that comes after the time-out finds no waiting login, so the application keeps the
  // one result it was given.
  service_.LoginResult(0, "");
  EXPECT_EQ(seen.Get(), (Events{"complete 3 4294967295"}));
}

TEST_F(ZelkaUserTest, LogoutWhileLoggedInAndDuringALogin) {
  ASSERT_TRUE(ZelkaUserLogin(user_, "alice", "pw", "chat.test", 0, "wss", &kCallbacks));
  service_.LoginResult(0, "");
  // Takes the handle rather than the bare user and returns before the service has been told, so
  // the next line has to wait for the call.
  ASSERT_TRUE(ZelkaUserLogout(&handle_));
  ASSERT_TRUE(WaitFor([&] { return Calls("Logout"); }));
  // Plays the service's confirmation; this is what moves the user to Idle and produces "logged out
  // 0".
  service_.LoggedOut(0);
  EXPECT_EQ(ZelkaUserGetState(user_), ZELKA_USERSTATE_Idle);
  EXPECT_EQ(seen.Get(), (Events{"complete 0 4294967295", "logged out 0"}));
  // During a login the framework refuses the logout: MiscError, once.
  seen.Clear();
  ASSERT_TRUE(ZelkaUserLogin(user_, "alice", "pw", "chat.test", 0, "wss", &kCallbacks));
  ASSERT_TRUE(ZelkaUserLogout(&handle_));
  ASSERT_TRUE(WaitFor([] { return !seen.Get().empty(); }));
  // The logout ends the pending login: just one "logged out 5" is reported, and no completion
  // comes with it.
  EXPECT_EQ(seen.Get(), (Events{"logged out 5"}));
  EXPECT_EQ(ZelkaUserGetState(user_), ZELKA_USERSTATE_Idle);
  // Its later answer finds no login.
  service_.LoginResult(0, "");
  EXPECT_EQ(seen.Get(), (Events{"logged out 5"}));
}

// The application changes the user's settings on its own thread while
// logins read them: every login gets whole texts (ThreadSanitizer runs
// this suite), and each login and logout completes once.
TEST_F(ZelkaUserTest, SettingsChangeWhileLoginsReadThem) {
  std::atomic<bool> stop{false};
  std::thread setter([&] {
    // Each pass writes different texts of changing length, so a login that read one halfway
    // through a change would have something to trip over.
    for (int i = 0; !stop.load(); ++i) {
      const std::string n = std::to_string(i);
      ZelkaUserSetCA(user_, ("-----BEGIN CERTIFICATE-----" + n).c_str(), nullptr, nullptr);
      ZelkaUserSetWebProxyTransportAddress(user_, ("proxy" + n + ".test").c_str(), 3128);
      ZelkaUserSetWebProxyAddressCredentials(user_, "proxy.test", ("u" + n).c_str(),
                                             ("p" + n).c_str());
      ZelkaUserSetDisplayName(user_, ("Name " + n).c_str());
      ZelkaUserSetTCPTransport(user_, i % 2 == 0);
    }
  });
  const int rounds = 20;
  for (int round = 0; round < rounds; ++round) {
    ASSERT_TRUE(ZelkaUserLogin(user_, "alice", "pw", "chat.test", 0, "wss", &kCallbacks));
    service_.LoginResult(0, "");
    ASSERT_TRUE(ZelkaUserLogout(&handle_));
    ASSERT_TRUE(WaitFor([&] {
      int n = 0;
      // Adds 1 for each match. The record is never cleared between rounds, so round 0 waits for
      // one Logout and round 19 for twenty; a mere check for presence would pass at once from the
      // second round on.
      for (const std::string& c : service_.Calls()) n += c == "Logout";
      return n > round;
    }));
    service_.LoggedOut(0);
  }
  stop = true;
  // The thread uses stop and user_ by reference, so it must have ended before either goes away.
  setter.join();
  std::vector<std::string> expected;
  for (int round = 0; round < rounds; ++round) {
    expected.push_back("complete 0 4294967295");
    expected.push_back("logged out 0");
  }
  EXPECT_EQ(seen.Get(), expected);
}

TEST_F(ZelkaUserTest, LastHandleReleasedInsideTheLoginCallback) {
  ASSERT_TRUE(ZelkaUserLogin(user_, "alice", "pw", "chat.test", 0, "wss", &kCallbacks));
  // OnComplete gives back the only handle during LoginResult below, while the service is still
  // delivering its event.
  releaseInCallback = &handle_;
  service_.LoginResult(0, "");
  // Null again, so the release really took place inside the callback.
  EXPECT_EQ(releaseInCallback, nullptr);
  // The user goes on the endpoint's worker, not inside the service's event.
  handle_.refCount = nullptr;
  Drain(&endpoint_);
  EXPECT_EQ(ZelkaEndpointGetUserCount(ZelkaEndpointGet(&endpoint_, "test")), 0u);
  EXPECT_FALSE(service_.HasListeners());
}

// The same on the user's own timer lane: the time-out's callback drops the
// last handle; the lane is not joined from itself (AddressSanitizer and
// the join's own check), and the user goes on the endpoint's worker.
TEST_F(ZelkaUserTest, LastHandleReleasedInsideTheTimeOut) {
  user_->login.timeout = 20000000;  // 20 ms instead of 45 s
  releaseInCallback = &handle_;  // read on the lane after the login armed it
  ASSERT_TRUE(ZelkaUserLogin(user_, "alice", "pw", "chat.test", 0, "wss", &kCallbacks));
  // Waits for the user count rather than the event: the event is recorded before the handle is
  // released, and the destruction follows later on another thread.
  ASSERT_TRUE(WaitFor([&] {
    return ZelkaEndpointGetUserCount(ZelkaEndpointGet(&endpoint_, "test")) == 0;
  }));
  EXPECT_EQ(releaseInCallback, nullptr);
  EXPECT_EQ(seen.Get(), (Events{"complete 3 4294967295"}));
  // The callback has already given this reference back; without the null, TearDown would release
  // it a second time.
  handle_.refCount = nullptr;
  EXPECT_FALSE(service_.HasListeners());
}

TEST_F(ZelkaUserTest, NoLogLineCarriesASecret) {
  // Created before the first secret is handed over, so the settings call is covered as well as the
  // logins.
  JexTestLogCapture log("all@all");
  ZelkaUserSetWebProxyAddressCredentials(user_, "proxy.test", "proxyuser", "Proxy-S3cret");
  ASSERT_TRUE(ZelkaUserLogin(user_, "alice", "Login-S3cret", "chat.test", 0, "wss", &kCallbacks));
  // The failed login frees the user for the tenant login that follows in the same capture.
  service_.LoginResult(12, "");
  // "t\0node@domain\0" "7\0": the token is the password of a tenant login.
  ASSERT_TRUE(ZelkaUserLoginWithTenantToken(user_, "dASsz2OpLKTphFNmdfE9LP==", "chat.test", 0,
                                            "wss", &kCallbacks));
  service_.LoginResult(0, "");
  ASSERT_TRUE(ZelkaUserLogout(&handle_));
  ASSERT_TRUE(WaitFor([&] { return Calls("Logout"); }));
  service_.LoggedOut(0);
  // A log sink another test of this process left running may take the
  // records first; then there is nothing to read here.
  if (log.Messages().empty()) GTEST_SKIP() << "the log capture received no record";
  for (const std::string& line : log.Messages()) {
    // The token is searched for without its trailing padding, so a line that printed it unpadded
    // would be found too.
    for (const char* secret : {"Proxy-S3cret", "Login-S3cret", "dASsz2OpLKTphFNmdfE9LP"})
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
}

void OnSelf(JexSharedVoidPtr*, const ZelkaContact* c) {
  seen.Add(std::string("self ") + ZelkaContactGetidNative(c));
}
// The group array is allocated for the caller and has to be freed with the count it came with; the
// group names themselves are not recorded, only how many there are.
void OnContact(JexSharedVoidPtr*, const ZelkaContact* c) {
  JexSizeT n = 0;
  const char** groups = ZelkaContactGetgroupsArrayNative(ZelkaContactGetgroupsNative(c), &n);
  seen.Add(std::string("contact ") + ZelkaContactGetidNative(c) + " " +
           ZelkaContactGetpresenceStatusNative(c) + " groups " + std::to_string(n));
  ZelkaContactFreegroupsArrayNative(groups, (int32_t)n);
}
void OnRemoved(JexSharedVoidPtr*, const JexString* uri) {
  seen.Add(std::string("removed ") + ZelkaUserOnRemoveRosterContactGeturiCStr(uri));
}
void OnGetContact(JexSharedVoidPtr*, const ZelkaContact* c, ZelkaUserGetContactResult r) {
  seen.Add(std::string("got ") + ZelkaContactGetidNative(c) + " " + std::to_string(r));
}

TEST_F(ZelkaUserTest, RosterRequestsAndNotifications) {
  // Not logged in: the framework refuses.
  EXPECT_FALSE(ZelkaUserAllowSubscriber(user_, "carol@x"));
  ASSERT_TRUE(ZelkaUserLogin(user_, "alice@x", "pw", "chat.test", 0, "wss", &kCallbacks));
  service_.LoginResult(0, "");
  // Drops the login's completion event, so the exact comparison further down sees contact events
  // only.
  seen.Clear();
  ASSERT_TRUE(ZelkaUserRegisterContactEventListener(user_, &OnSelf, &OnContact, &OnRemoved));
  ZelkaContact* bob = ZelkaContactConstructDefaultNative();
  ZelkaContactSetidNative(bob, "bob@x");
  EXPECT_TRUE(ZelkaUserAddRosterContact(user_, bob));
  // The test's contact is destroyed straight after the request, so the user must not hold on to
  // the pointer.
  ZelkaContactDestructNative(bob);
  EXPECT_TRUE(ZelkaUserRemoveRosterContact(user_, "bob@x"));
  EXPECT_TRUE(ZelkaUserAllowSubscriber(user_, "carol@x"));
  EXPECT_TRUE(ZelkaUserBlockSubscriber(user_, "dave@x"));
  EXPECT_TRUE(ZelkaUserUpdatePresence(user_, 7, nullptr));
  EXPECT_FALSE(ZelkaUserRemoveRosterContact(user_, ""));
  // Adding and removing record the contact's id with the call, while the subscriber and presence
  // calls are recorded by name only.
  EXPECT_TRUE(Calls("AddRosterContact bob@x"));
  EXPECT_TRUE(Calls("RemoveRosterContact bob@x"));
  EXPECT_TRUE(Calls("AllowSubscriber"));
  EXPECT_TRUE(Calls("BlockSubscriber"));
  EXPECT_TRUE(Calls("UpdatePresence"));
  // The service's notifications: the user's own entry, a contact, a removal.
  JexContact contacts[2];
  const char* ids[2] = {"alice@x", "bob@x"};
  for (int i = 0; i < 2; ++i) {
    JexString id;
    // Wraps the literal without copying it, so there is nothing to destroy for this string.
    JexStringWrapCStrLen(&id, ids[i], strlen(ids[i]), nullptr);
    ASSERT_NE(JexContactConstruct(&contacts[i], &id, Heap()), nullptr);
  }
  JexStringAssignCStr(&contacts[1].presence.status, "in a meeting");
  JexString group;
  JexStringConstructCStr(&group, "Work", Heap());
  ASSERT_TRUE(JexVectorStringPushBack(&contacts[1].groups, &group));
  // The push stored a copy, so the local string can go while the contact keeps its group.
  JexStringDestruct(&group);
  // Borrows the stack array by its begin and end pointers. The vector is never destroyed; the loop
  // after the notification destroys the two contacts one by one.
  JexVector<JexContact> updated{Heap(), contacts, contacts + 2, contacts + 2};
  service_.ContactsChanged(&updated, nullptr);
  for (JexContact& c : contacts) JexContactDestruct(&c);
  // The entry whose id equals the signed-in account goes to the self callback, and the other one
  // to the contact callback.
  EXPECT_EQ(seen.Get(), (Events{"self alice@x", "contact bob@x in a meeting groups 1"}));
  // Static because the callback below cannot capture. The start value -1 means "not called yet",
  // so that an empty roster, which gives 0, would also end the wait.
  static std::atomic<int> listed{-1};
  listed = -1;
  ASSERT_TRUE(ZelkaUserGetCurrentRoster(&handle_, [](JexSharedVoidPtr*, const JexVector<ZelkaContact>* r) {
    JexSizeT n = 0;
    const ZelkaContact** all = ZelkaUserOnGetCurrentRosterCompleteGetrosterArrayNative(r, &n);
    // The first element is read only when the count says there is one.
    if (n == 1) seen.Add(std::string("listed ") + ZelkaContactGetidNative(all[0]));
    ZelkaUserOnGetCurrentRosterCompleteFreerosterArrayNative(all, (int32_t)n);
    // Stored last, after the event was added: the waiting thread goes on as soon as it sees this
    // value and then expects "listed bob@x" to be there.
    listed = (int)n;
  }));
  ASSERT_TRUE(WaitFor([] { return listed.load() >= 0; }));
  EXPECT_EQ(listed.load(), 1);  // bob, not the user
  EXPECT_EQ(seen.Get().back(), "listed bob@x");
  JexString removed;
  JexStringConstructCStr(&removed, "bob@x", Heap());
  // A vector of one element placed over a local string; the string is destroyed separately below.
  JexVector<JexString> gone{Heap(), &removed, &removed + 1, &removed + 1};
  service_.ContactsChanged(nullptr, &gone);
  JexStringDestruct(&removed);
  EXPECT_EQ(seen.Get().back(), "removed bob@x");
  // A lookup the service answers without a contact names the asked id.
  EXPECT_FALSE(ZelkaUserGetContact(user_, "", &OnGetContact));
  ASSERT_TRUE(ZelkaUserGetContact(user_, "erin@x", &OnGetContact));
  // Checked without waiting because the scripted service answers during the request.
  EXPECT_EQ(seen.Get().back(), "got erin@x 0");
  EXPECT_TRUE(ZelkaUserUnregisterContactEventListener(user_));
}

void OnRefreshed(JexSharedVoidPtr*, ZelkaUserLoginResult r) {
  seen.Add("refreshed " + std::to_string(r));
}
void OnAuthTypes(JexSharedVoidPtr*, ZelkaUserGetAuthTypesResult r,
                 const JexVector<ZelkaUserAuthenticationInfo>* types) {
  seen.Add("auth types " + std::to_string(r) + " " + std::to_string(JexVectorGetSize(types)));
}
void OnAuthProxy(JexSharedVoidPtr*, const JexString* address) {
  seen.Add(std::string("auth proxy ") +
           ZelkaUserOnAuthTypesWebProxyCredentialsRequestGetwebProxyAddressCStr(address));
}
void OnResetUrl(JexSharedVoidPtr*, const JexString* url) {
  seen.Add(std::string("reset ") + ZelkaUserOnPasswordResetUrlGetpasswordResetUrlCStr(url));
}
void OnTokens(JexSharedVoidPtr*, const JexVector<ZelkaUserTokenInfo>* tokens) {
  // Records one event per token, so an empty list would leave no trace.
  for (const ZelkaUserTokenInfo* t = tokens->begin; t != tokens->end; ++t)
    seen.Add(std::string("token ") + JexStringGetCStr(&t->token) + " " + std::to_string(t->tokenType));
}

TEST_F(ZelkaUserTest, TokensAuthenticationTypesAndPasswordReset) {
  // Not logged in: no refresh, no reset address.
  EXPECT_FALSE(ZelkaUserRefreshAccessToken(user_, &OnRefreshed));
  EXPECT_FALSE(ZelkaUserGetPasswordResetUrl(user_, &OnResetUrl));
  // Authentication types: only "xmpp" (the default) and "v".
  EXPECT_FALSE(ZelkaUserGetAuthTypes(user_, "chat.test", 0, "ws", &OnAuthTypes, &OnAuthProxy));
  EXPECT_FALSE(ZelkaUserGetAuthTypes(user_, "", 0, "xmpp", &OnAuthTypes, &OnAuthProxy));
  // Set before the query so that the proxy callback has an address to name.
  ZelkaUserSetWebProxyAddressCredentials(user_, "proxy.test", nullptr, nullptr);
  // A null service type means "xmpp", which the address and port 5222 on the next line confirm.
  ASSERT_TRUE(ZelkaUserGetAuthTypes(user_, "chat.test", 0, nullptr, &OnAuthTypes, &OnAuthProxy));
  EXPECT_EQ(lastUri_, "xmpp:chat.test:5222");
  EXPECT_EQ(ZelkaUserGetState(user_), ZELKA_USERSTATE_GettingAuthTypes);
  EXPECT_TRUE(Calls("QueryAuthTypes"));
  // Refused while the query runs, like a login.
  EXPECT_FALSE(ZelkaUserLogin(user_, "alice", "pw", "chat.test", 0, "wss", &kCallbacks));
  service_.AuthTypes(6, 0);
  EXPECT_EQ(ZelkaUserGetState(user_), ZELKA_USERSTATE_Idle);
  // The framework's 6 arrives as 7 with no types listed, and the proxy callback follows with the
  // address set above. The order of the two events is part of the check.
  EXPECT_EQ(seen.Get(), (Events{"auth types 7 0", "auth proxy proxy.test"}));
  seen.Clear();

  ASSERT_TRUE(ZelkaUserLogin(user_, "alice", "pw", "chat.test", 0, "wss", &kCallbacks));
  service_.LoginResult(0, "");
  seen.Clear();
  ASSERT_TRUE(ZelkaUserRefreshAccessToken(user_, &OnRefreshed));
  // Delivered as 6. This answer uses up the request, so the second one below is dropped.
  service_.TokenRefreshed(5);
  service_.TokenRefreshed(1);  // no request waits for it
  EXPECT_EQ(seen.Get(), (Events{"refreshed 6"}));
  // Goes by handle and, like a logout, reaches the service later, which is why the next line waits
  // for it.
  ASSERT_TRUE(ZelkaUserInvalidateTokenOnLogout(&handle_, true));
  ASSERT_TRUE(WaitFor([&] { return Calls("InvalidateToken 1"); }));
  ASSERT_TRUE(ZelkaUserGetPasswordResetUrl(user_, &OnResetUrl));
  EXPECT_TRUE(Calls("GetPasswordResetUrl PlaceHolder"));
  JexProperties response;
  ASSERT_NE(JexPropertiesConstruct(&response, Heap()), nullptr);
  // Names the request this answers; without the matching name the address under Result.URL would
  // not be taken as a password reset.
  JexPropertiesSetStringCStr(&response, "Response", "GetPasswordResetURL", false);
  JexPropertiesSetStringCStr(&response, "Result.URL", "https://reset.test/", false);
  // Hands the response to the user directly in place of an answer from the service; the response
  // remains the test's to destroy.
  ZelkaUserServiceResponseCallback(user_, &response);
  JexPropertiesDestruct(&response);
  EXPECT_EQ(seen.Get().back(), "reset https://reset.test/");
}

TEST_F(ZelkaUserTest, TokensReachTheApplicationWithTheirType) {
  // A copy, since the shared set is constant and leaves the token callback null.
  ZelkaUserLoginCallbacks callbacks = kCallbacks;
  callbacks.onTokenReceived = &OnTokens;
  ASSERT_TRUE(ZelkaUserLogin(user_, "alice", "pw", "chat.test", 0, "wss", &callbacks));
  service_.LoginResult(0, "");
  seen.Clear();
  JexString token;
  JexStringConstructCStr(&token, "tok", Heap());
  ZelkaUserTokenReceivedCallback(user_, &token, ZELKA_USERLOGINTYPE_AccessToken);
  ZelkaUserTokenReceivedCallback(user_, &token, ZELKA_USERLOGINTYPE_RefreshToken);
  // A login type outside the known ones is still delivered, as token type 3.
  ZelkaUserTokenReceivedCallback(user_, &token, -1);
  JexStringClear(&token);
  ZelkaUserTokenReceivedCallback(user_, &token, ZELKA_USERLOGINTYPE_JWTToken);
  JexStringDestruct(&token);
  // Login types are translated on the way: an access token becomes 1 and a refresh token 0. There
  // are three events for four calls, because the emptied token is not reported.
  EXPECT_EQ(seen.Get(), (Events{"token tok 1", "token tok 0", "token tok 3"}));
}

TEST_F(ZelkaUserTest, CurrentRosterComesOnTheWorkerWithoutTheUser) {
  static std::atomic<int> calls{0};
  // Reset here because a static keeps its value if the test is run again in the same process.
  calls = 0;
  // No login has taken place, yet the request is accepted and answered once, with an empty roster.
  ASSERT_TRUE(ZelkaUserGetCurrentRoster(&handle_, [](JexSharedVoidPtr*, const JexVector<ZelkaContact>* r) {
    EXPECT_EQ(JexVectorGetSize(r), 0u);
    ++calls;
  }));
  ASSERT_TRUE(WaitFor([] { return calls.load() == 1; }));
}

}  // namespace

}  // namespace zelkauser_test
