// The SCIP stack against the loopback router over real TLS on loopback:
// login, refresh, logout and the router's terminate; refusals; credentials
// kept off plain TCP; dialog routing; and every exchanged message checked
// with xmllint against the SCIP schema.
#include "jex/scip/plugin/jexscipsignalingstack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "common/failingallocator.h"
#include "jex/scip/plugin/jexscipprotocol.h"
#include "jex/scip/plugin/jexscipsubscription.h"
#include "scip/plugin/scippeer.h"

namespace {

using sciptest::LoginListener;
using sciptest::Network;
using sciptest::Node;
using sciptest::Registrar;
using sciptest::Text;

// The fixture holds no per-test state. The suite initializes the process-wide parts once, and a
// test builds its own Network and Nodes, so tests share no connections or registrations.
class ScipStackTest : public ::testing::Test {
 protected:
  // Both steps are process-wide and run once before the first test of the suite. TLS comes up
  // before the SCIP plug-in, and TearDownTestSuite takes them down in the reverse order.
  static void SetUpTestSuite() {
    ASSERT_TRUE(JexCsTlsInitialize());
    ASSERT_TRUE(JexScipPlugInInitialize());
  }
  static void TearDownTestSuite() {
    JexScipPlugInUninitialize();
    JexCsTlsUninitialize();
  }

  // Points the client's signalling connection at the router.
  static bool SetPeer(Node& client, const std::string& uri, JexLoginType type, const char* secret) {
    JexUri peer;
    // A URI that does not construct ends the helper here, before the credentials exist, so there
    // is nothing to destruct on this path.
    if (JexUriConstructStr(&peer, uri.c_str(), JexMemoryGetAllocator()) == nullptr) return false;
    JexLoginCredentials credentials;
    // The user and the endpoint id are fixed; a test varies the kind of login and its secret. The
    // login test finds "alice" again on the router's side.
    JexLoginCredentialsConstruct(&credentials, "alice", secret, type, "ep-1",
                                 JexMemoryGetAllocator());
    // The result is kept in ok so that the credentials and the URI are destructed whether or not
    // the stack takes the peer. The call opens no login; a test starts that itself with
    // JexScipSignalingConnectionLogin.
    bool ok = JexScipSignalingStackSetPeer(client.Stack(), &peer, nullptr, &credentials);
    JexLoginCredentialsDestruct(&credentials);
    JexUriDestruct(&peer);
    return ok;
  }

  static std::vector<std::string> SentPackets(JexTestLogCapture& log) {
    return sciptest::SentPackets(log);
  }
  static bool Xmllint(JexTestTempFolder& temp, const std::vector<std::string>& packets) {
    return sciptest::Xmllint(temp, packets);
  }
};

TEST_F(ScipStackTest, LoginRefreshLogoutOverTls) {
  // Must exist before the nodes talk: SentPackets later takes the exchanged messages out of this
  // log, and the search for leaked secrets reads the same text.
  JexTestLogCapture log("all@JexProtocolStack,all@JexSignaling");
  Network net;
  Node router(net, "scip:router@127.0.0.1", true, true);
  Node client(net, "scip:client@127.0.0.1", true, false);
  Registrar registrar;
  // Set before the start and the login. A router without a registration handler refuses the login,
  // as the third case of RefusedLoginsReportTheirReason shows.
  JexScipSignalingStackSetRegistrationHandler(router.Stack(), registrar.Get());
  ASSERT_TRUE(JexScipSignalingStackStart(router.Stack()));
  ASSERT_TRUE(JexScipSignalingStackStart(client.Stack()));
  JexScipSignalingConnection* c = JexScipSignalingStackGetSignalingConnection(client.Stack());
  // Shortened before the login so that refreshes come quickly: three periods take 150 ms, which
  // keeps the wait for PeerAlive below short.
  c->refreshPeriod = 50 * JEX_TIME_NANOSECONDS_PER_MILLISECOND;
  LoginListener listener;
  JexScipSignalingConnectionSetListener(c, listener.Get());
  ASSERT_TRUE(SetPeer(client, router.Uri("router"), JEX_LOGINTYPE_Password, "s3cret"));
  EXPECT_EQ(JexScipSignalingConnectionLogin(c), 0);
  // Holds whether or not the router's answer has already come in, because both a login under way
  // and a finished one count as not logged out. The second call must also add no event of its own,
  // since exactly one is expected below.
  EXPECT_EQ(JexScipSignalingConnectionLogin(c), 1);  // not logged out
  // Login returning 0 means only that it was started; the outcome arrives as an event. The
  // assertion also guards the access to Events()[0] that follows.
  ASSERT_TRUE(listener.WaitEvents(1)) << log.Dump();
  if (listener.Events()[0] != "login 0") ADD_FAILURE() << log.Dump();
  EXPECT_EQ(listener.Events(), std::vector<std::string>{"login 0"});
  EXPECT_TRUE(JexScipSignalingConnectionIsSecure(c));
  // The id differs from the "alice" in the credentials: the client must take over the identity
  // granted by the router, not keep the name it logged in with.
  EXPECT_EQ(Text(JexScipSignalingConnectionGetUserId(c)), "user-1");
  EXPECT_EQ(Text(JexScipSignalingConnectionGetAccessToken(c)), "AT-user-1");
  EXPECT_EQ(Text(JexScipSignalingConnectionGetRefreshToken(c)), "RT-user-1");
  // Asserted rather than expected, because entry 0 is read in the next lines.
  ASSERT_EQ(registrar.Authorized().size(), 1u);
  EXPECT_EQ(registrar.Authorized()[0].secret, "s3cret");
  EXPECT_EQ(registrar.Authorized()[0].type, JEX_LOGINTYPE_Password);
  EXPECT_EQ(registrar.Authorized()[0].user, "alice");  // the registration's "from"
  // The silent router gets bare registers; each one shows the client alive.
  ASSERT_TRUE(registrar.Wait([&] { return registrar.PeerAlive() >= 3; }));
  EXPECT_EQ(registrar.Authorized().size(), 1u);  // refreshes are not authorized again
  EXPECT_EQ(JexScipSignalingConnectionLogout(c), 0);
  // Client and router finish the logout independently, so there are two waits: this one for the
  // client's event, and the one on the registrar for the router's side.
  ASSERT_TRUE(listener.WaitEvents(2));
  EXPECT_EQ(listener.Events()[1], "logout 0");
  ASSERT_TRUE(registrar.Wait([&] { return !registrar.Unregistered().empty(); }));
  EXPECT_EQ(registrar.Unregistered(), std::vector<std::string>{"user-1"});
  EXPECT_EQ(JexScipSignalingConnectionLogout(c), 2);  // not logged in
  // The exchange is valid SCIP, and no log line carries the secret.
  std::vector<std::string> packets = SentPackets(log);
  // A lower bound, since the number of refreshes depends on timing. Both nodes run in this process
  // and log into the same capture, so messages from either side can count.
  EXPECT_GE(packets.size(), 6u);
  EXPECT_TRUE(Xmllint(net.Temp(), packets));
  // The whole dump is searched, not just the packets, so a secret written by some other log line
  // would fail the test too.
  EXPECT_EQ(log.Dump().find("s3cret"), std::string::npos);
  // The trailing "<" makes this match the token where it stands as the text of an XML element,
  // directly before the closing tag.
  EXPECT_EQ(log.Dump().find("AT-user-1<"), std::string::npos);
}

TEST_F(ScipStackTest, RouterTerminatesTheRegistration) {
  JexTestLogCapture log("all@JexProtocolStack,all@JexSignaling");
  Network net;
  Node router(net, "scip:router@127.0.0.1", true, true);
  Node client(net, "scip:client@127.0.0.1", true, false);
  Registrar registrar;
  JexScipSignalingStackSetRegistrationHandler(router.Stack(), registrar.Get());
  ASSERT_TRUE(JexScipSignalingStackStart(router.Stack()));
  ASSERT_TRUE(JexScipSignalingStackStart(client.Stack()));
  JexScipSignalingConnection* c = JexScipSignalingStackGetSignalingConnection(client.Stack());
  LoginListener listener;
  JexScipSignalingConnectionSetListener(c, listener.Get());
  // Logs in with a token instead of a password; the registrar must see that type unchanged.
  ASSERT_TRUE(SetPeer(client, router.Uri("router"), JEX_LOGINTYPE_AccessToken, "tok"));
  ASSERT_EQ(JexScipSignalingConnectionLogin(c), 0);
  ASSERT_TRUE(listener.WaitEvents(1));
  ASSERT_EQ(listener.Events()[0], "login 0");
  EXPECT_EQ(registrar.Authorized()[0].type, JEX_LOGINTYPE_AccessToken);
  // The router's own object for this client. It has to be in the Registered state for the
  // terminate to go through; InterfaceTablesReachTheOperations shows an unregistered one answering
  // false.
  JexScipServerRegistration* r = registrar.Last();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(JexScipServerRegistrationGetState(r), JEX_SCIPSERVERREGISTRATIONSTATE_Registered);
  ASSERT_TRUE(JexScipServerRegistrationTerminate(r, 1));
  ASSERT_TRUE(listener.WaitEvents(2)) << log.Dump();
  // The client reports reason 4 although the router passed 1: the two numbers belong to different
  // sets, so do not expect the argument to come back in the event.
  EXPECT_EQ(listener.Events()[1], "logout 4");
  EXPECT_EQ(JexScipSignalingConnectionGetState(c), JEX_SCIPREGISTRATIONSTATE_LoggedOut);
  // The router keeps nothing of the client once its registration ended, so
  // it drops the connection; a fresh login opens a new one and works.
  for (int i = 0; i < 2000 && JexRemoteEntityGetSendState(c->peer) != 0; ++i)
    JexThreadSleep(10 * JEX_TIME_NANOSECONDS_PER_MILLISECOND);
  // The loop above also ends after 2000 rounds of 10 ms, about 20 seconds, so the state is checked
  // again to tell a dropped connection from a timeout. Without the wait, the new login could go
  // out on the connection the router is about to close.
  ASSERT_EQ(JexRemoteEntityGetSendState(c->peer), 0);
  ASSERT_EQ(JexScipSignalingConnectionLogin(c), 0);
  ASSERT_TRUE(listener.WaitEvents(3)) << log.Dump();
  // The listener keeps its earlier events, so the second login is at index 2, after "login 0" and
  // "logout 4".
  EXPECT_EQ(listener.Events()[2], "login 0");
}

// Follows one subscription from both ends, from subscribe through notify to unsubscribe, and then
// has a second one refused on the same login.
TEST_F(ScipStackTest, SubscribeNotifyUnsubscribeOverTls) {
  JexTestLogCapture log("all@JexProtocolStack,all@JexSignaling");
  Network net;
  Node router(net, "scip:router@127.0.0.1", true, true);
  Node client(net, "scip:client@127.0.0.1", true, false);
  Registrar registrar;
  sciptest::Subscriptions subscriptions;
  JexScipSignalingStackSetRegistrationHandler(router.Stack(), registrar.Get());
  // Set through the stack's interface table, before the start, so the handler is in place when the
  // first subscribe arrives.
  router.Stack()->ops->setSubscriptionHandler(router.Stack(), subscriptions.Get());
  ASSERT_TRUE(JexScipSignalingStackStart(router.Stack()));
  ASSERT_TRUE(JexScipSignalingStackStart(client.Stack()));
  JexScipSignalingConnection* c = JexScipSignalingStackGetSignalingConnection(client.Stack());
  LoginListener login;
  JexScipSignalingConnectionSetListener(c, login.Get());
  ASSERT_TRUE(SetPeer(client, router.Uri("router"), JEX_LOGINTYPE_Password, "pw"));
  ASSERT_EQ(JexScipSignalingConnectionLogin(c), 0);
  ASSERT_TRUE(login.WaitEvents(1));
  ASSERT_EQ(login.Events()[0], "login 0");
  // Used for both subscriptions in this test, so it is destructed only after the refused one has
  // been released.
  JexVector<JexString> resources;
  JexVectorStringConstructDefault(&resources, JexMemoryGetAllocator());
  JexString r1;
  JexStringConstructCStr(&r1, "room-1", JexMemoryGetAllocator());
  JexVectorStringPushBack(&resources, &r1);
  sciptest::SubscriptionListener listener;
  JexScipClientSubscription* s = JexScipSignalingStackCreateSubscription(
      client.Stack(), nullptr, nullptr, "presence", &resources, listener.Get());
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(JexScipClientSubscriptionSubscribe(s));
  // Shows that the router has taken the subscribe. The client learns of it later, from the answer,
  // which is why its state is polled separately below.
  ASSERT_TRUE(subscriptions.Wait([&] { return subscriptions.Last() != nullptr; }));
  for (int i = 0; i < 2000 && JexScipClientSubscriptionGetState(s) !=
                                  JEX_SCIPCLIENTSUBSCRIPTIONSTATE_Subscribed;
       ++i)
    JexThreadSleep(5 * JEX_TIME_NANOSECONDS_PER_MILLISECOND);
  // Tells success from the loop running out after 2000 rounds of 5 ms, about 10 seconds. The
  // notify below is sent only once both sides hold the subscription.
  ASSERT_EQ(JexScipClientSubscriptionGetState(s), JEX_SCIPCLIENTSUBSCRIPTIONSTATE_Subscribed);
  JexScipServerSubscription* server = subscriptions.Last();
  EXPECT_EQ(Text(&server->package), "presence");
  // Asserted because the first element is read through begin in the next line.
  ASSERT_EQ(JexVectorGetSize(&server->resources), 1u);
  EXPECT_EQ(Text(server->resources.begin), "room-1");
  ASSERT_TRUE(JexScipServerSubscriptionNotify(server, "room-1", "open"));
  ASSERT_TRUE(listener.WaitEvents(1));
  EXPECT_EQ(listener.Events()[0], "notify room-1 open");
  // The notify call passes no tag, yet the client ends up with one. It is read right after the
  // event without another wait, so the tag has to be stored before the listener is told.
  EXPECT_EQ(Text(&s->lastETag), "dummyEtag");
  ASSERT_TRUE(JexScipClientSubscriptionUnsubscribe(s));
  ASSERT_TRUE(listener.WaitEvents(2));
  EXPECT_EQ(listener.Events()[1], "ended true");
  // The client's "ended true" does not prove that the router's handler has been told, so the
  // router's side is waited for as well.
  ASSERT_TRUE(subscriptions.Wait([&] { return !subscriptions.Ended().empty(); }));
  EXPECT_EQ(subscriptions.Ended(), std::vector<std::string>{"presence"});
  JexScipClientSubscriptionRelease(s);
  // An unknown package is refused.
  sciptest::SubscriptionListener refused;
  JexScipClientSubscription* t = JexScipSignalingStackCreateSubscription(
      client.Stack(), nullptr, nullptr, "nope", &resources, refused.Get());
  ASSERT_NE(t, nullptr);
  // Subscribing succeeds even for a package that will be refused, because true only means that the
  // request went out. The refusal comes later, as the event "failed 4".
  ASSERT_TRUE(JexScipClientSubscriptionSubscribe(t));
  ASSERT_TRUE(refused.WaitEvents(1));
  EXPECT_EQ(refused.Events()[0], "failed 4");
  JexScipClientSubscriptionRelease(t);
  JexStringDestruct(&r1);
  JexVectorStringDestruct(&resources);
  // Placed after the second subscription so that the refused exchange is checked against the
  // schema too. The logout below is not part of this check.
  EXPECT_TRUE(Xmllint(net.Temp(), SentPackets(log)));
  EXPECT_EQ(JexScipSignalingConnectionLogout(c), 0);
  // The listener is declared after the nodes and so is destructed before them. Waiting here lets
  // the logout event arrive while the listener still exists.
  ASSERT_TRUE(login.WaitEvents(2));
}

TEST_F(ScipStackTest, RefusedLoginsReportTheirReason) {
  // Leads from what the handler returns, through the response code in the remark, to the event the
  // client reports. For example, result 1 is answered with 403 and shows up as "login 7", while
  // 502 and 501 both end as "login 11".
  const struct {
    int handlerResult;
    bool handler;
    const char* event;
  } cases[] = {
      {1, true, "login 7"},    // 403
      {2, true, "login 11"},   // 502
      {0, false, "login 11"},  // 501 without a registration handler
  };
  for (const auto& k : cases) {
    // New nodes for every case, so no state of a refused login or of a handler carries over to the
    // next one.
    Network net;
    Node router(net, "scip:router@127.0.0.1", true, true);
    Node client(net, "scip:client@127.0.0.1", true, false);
    Registrar registrar;
    registrar.result = k.handlerResult;
    // In the third case the handler result of 0 would accept the login, but with no handler set it
    // is not consulted and the router itself refuses.
    if (k.handler) JexScipSignalingStackSetRegistrationHandler(router.Stack(), registrar.Get());
    ASSERT_TRUE(JexScipSignalingStackStart(router.Stack()));
    ASSERT_TRUE(JexScipSignalingStackStart(client.Stack()));
    JexScipSignalingConnection* c = JexScipSignalingStackGetSignalingConnection(client.Stack());
    LoginListener listener;
    JexScipSignalingConnectionSetListener(c, listener.Get());
    ASSERT_TRUE(SetPeer(client, router.Uri("router"), JEX_LOGINTYPE_Password, "pw"));
    ASSERT_EQ(JexScipSignalingConnectionLogin(c), 0);
    ASSERT_TRUE(listener.WaitEvents(1));
    EXPECT_EQ(listener.Events()[0], k.event);
    // Read right after the event without a wait: the client has to be back in LoggedOut, with no
    // user id, by the time it reports the refusal.
    EXPECT_EQ(JexScipSignalingConnectionGetState(c), JEX_SCIPREGISTRATIONSTATE_LoggedOut);
    EXPECT_EQ(JexScipSignalingConnectionGetUserId(c), nullptr);
  }
}

TEST_F(ScipStackTest, ARefusalWithoutItsOwnCodeIsNotAnsweredOk) {
  JexTestLogCapture log("all@JexProtocolStack,all@JexSignaling");
  Network net;
  Node router(net, "scip:router@127.0.0.1", true, true);
  Node client(net, "scip:client@127.0.0.1", true, false);
  Registrar registrar;
  // A nonzero result that has no response code assigned to it, unlike the 1 and 2 of the test
  // above. It must still count as a refusal and must not reach the client as "login 0".
  registrar.result = 7;
  JexScipSignalingStackSetRegistrationHandler(router.Stack(), registrar.Get());
  ASSERT_TRUE(JexScipSignalingStackStart(router.Stack()));
  ASSERT_TRUE(JexScipSignalingStackStart(client.Stack()));
  JexScipSignalingConnection* c = JexScipSignalingStackGetSignalingConnection(client.Stack());
  LoginListener listener;
  JexScipSignalingConnectionSetListener(c, listener.Get());
  ASSERT_TRUE(SetPeer(client, router.Uri("router"), JEX_LOGINTYPE_Password, "pw"));
  ASSERT_EQ(JexScipSignalingConnectionLogin(c), 0);
  ASSERT_TRUE(listener.WaitEvents(1));
  EXPECT_EQ(listener.Events()[0], "login 11");
  // The event is the same as for a 502, so the log line is what shows that the router took the
  // path for unassigned results, and took it once.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "answered as a server error"), 1) << log.Dump();
  EXPECT_GE(log.Count(JEX_LOGLEVEL_ERROR, "Response 1 <register> ("), 1) << log.Dump();
}

// Both nodes are made without TLS here, as the first flag of each Node is false.
TEST_F(ScipStackTest, CredentialsAreNotSentOverPlainTcp) {
  JexTestLogCapture log("all@JexProtocolStack");
  Network net;
  Node router(net, "scip:router@127.0.0.1", false, true);
  Node client(net, "scip:client@127.0.0.1", false, false);
  Registrar registrar;
  JexScipSignalingStackSetRegistrationHandler(router.Stack(), registrar.Get());
  ASSERT_TRUE(JexScipSignalingStackStart(router.Stack()));
  ASSERT_TRUE(JexScipSignalingStackStart(client.Stack()));
  JexScipSignalingConnection* c = JexScipSignalingStackGetSignalingConnection(client.Stack());
  LoginListener listener;
  JexScipSignalingConnectionSetListener(c, listener.Get());
  ASSERT_TRUE(SetPeer(client, router.Uri("router"), JEX_LOGINTYPE_Password, "s3cret"));
  // Two outcomes are accepted. Either the login starts and then fails with the event "login 11",
  // or the call itself returns 4; in that case the test does not wait for an event.
  int started = JexScipSignalingConnectionLogin(c);
  if (started == 0) {
    ASSERT_TRUE(listener.WaitEvents(1));
    EXPECT_EQ(listener.Events()[0], "login 11");
  } else {
    EXPECT_EQ(started, 4);
  }
  // Whichever way the login failed, the router must not have been asked to authorize anyone, and
  // the client must have logged its reason exactly once.
  EXPECT_TRUE(registrar.Authorized().empty());
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "over a connection that is not secure"), 1) << log.Dump();
  EXPECT_FALSE(JexScipSignalingConnectionIsSecure(c));
}

// No peer is set and the stack is not started, so the login has to complete without any network.
TEST_F(ScipStackTest, LoginWithoutPeerIsLocal) {
  Network net;
  Node a(net, "scip:alone@127.0.0.1", true, false);
  JexScipSignalingConnection* c = JexScipSignalingStackGetSignalingConnection(a.Stack());
  LoginListener listener;
  JexScipSignalingConnectionSetListener(c, listener.Get());
  EXPECT_EQ(JexScipSignalingConnectionGetUserId(c), nullptr);
  EXPECT_EQ(JexScipSignalingConnectionLogin(c), 0);
  // Checked without a wait: a local login must deliver its event before the call returns. The user
  // id then is the stack's own URI.
  EXPECT_EQ(listener.Events(), std::vector<std::string>{"login 0"});
  EXPECT_EQ(Text(JexScipSignalingConnectionGetUserId(c)), "scip:alone@127.0.0.1");
  EXPECT_EQ(JexScipSignalingConnectionLogout(c), 0);
  EXPECT_EQ(listener.Events().back(), "logout 0");
  // Without a URI the user id is 20 random URL-safe characters.
  JexScipSignalingStack* s1 =
      JexScipSignalingStackConstruct(nullptr, net.Timers(), JexMemoryGetAllocator());
  JexScipSignalingStack* s2 =
      JexScipSignalingStackConstruct("", net.Timers(), JexMemoryGetAllocator());
  ASSERT_NE(s1, nullptr);
  ASSERT_NE(s2, nullptr);
  // Read from the connection's field, since the getter gives null before a login, as seen above,
  // and these two stacks do not log in.
  std::string id1 = Text(&s1->connection.userId), id2 = Text(&s2->connection.userId);
  EXPECT_EQ(id1.size(), 20u);
  EXPECT_EQ(
      id1.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
  // The alphabet has 26 + 26 + 10 + 2 = 64 characters, so 20 of them give 2^120 possible ids. Two
  // equal ones would point to a generator that repeats itself, not to chance.
  EXPECT_NE(id1, id2);
  JexScipSignalingStackRelease(s2);
  JexScipSignalingStackRelease(s1);
}

// Builds the dialog objects by hand on a client that is not started, to check their tables and the
// answers they give before any exchange has taken place.
TEST_F(ScipStackTest, InterfaceTablesReachTheOperations) {
  Network net;
  Node router(net, "scip:router@127.0.0.1", true, true);
  Node client(net, "scip:client@127.0.0.1", true, false);
  JexUri peer;
  ASSERT_NE(JexUriConstructStr(&peer, router.Uri("router").c_str(), JexMemoryGetAllocator()),
            nullptr);
  // Gives a reference that the test releases at the very end, after the objects constructed with
  // this remote are gone.
  JexRemoteEntity* remote = JexScipSignalingStackGetRemote(&client.Stack()->core, &peer, nullptr);
  JexUriDestruct(&peer);
  ASSERT_NE(remote, nullptr);
  JexScipClientSubscription sub;
  ASSERT_NE(JexScipClientSubscriptionConstruct(&sub, "me", 5, remote, "presence", nullptr, nullptr,
                                               &client.Stack()->core, JexMemoryGetAllocator()),
            nullptr);
  // The object points back at itself, so a plain copy of the struct would carry a pointer to the
  // old one.
  EXPECT_EQ(sub.self, &sub);
  EXPECT_EQ(sub.ops->subscribe, &JexScipClientSubscriptionSubscribe);
  EXPECT_EQ(sub.ops->stop, &JexScipClientSubscriptionStop);
  EXPECT_EQ(JexScipClientSubscriptionGetState(&sub), JEX_SCIPCLIENTSUBSCRIPTIONSTATE_Idle);
  EXPECT_EQ(Text(&sub.dialog.localUri), "me");
  // Called through the table, which shows that the entry is wired up and that an idle subscription
  // refuses to unsubscribe.
  EXPECT_FALSE(sub.ops->unsubscribe(&sub));  // idle
  // The subscription lives in the test's own frame and not on the heap, so its parts are
  // destructed one by one here; the two server objects below are released instead.
  JexScipDialogDestruct(&sub.dialog);
  JexStringDestruct(&sub.lastETag);
  JexVectorStringDestruct(&sub.resources);
  JexStringDestruct(&sub.package);
  JexCriticalSectionDestruct(&sub.listenerLock);
  JexCriticalSectionDestruct(&sub.stateLock);
  JexScipServerSubscription* server =
      JexScipServerSubscriptionConstruct(6, remote, &client.Stack()->core, JexMemoryGetAllocator());
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->ops->end, &JexScipServerSubscriptionEnd);
  JexScipServerSubscriptionRelease(server);
  JexScipServerRegistration* r =
      JexScipServerRegistrationConstruct(7, remote, &client.Stack()->core, JexMemoryGetAllocator());
  ASSERT_NE(r, nullptr);
  // No result is checked: the point is that both entries are filled in and can be called on a
  // registration that has not been used yet.
  r->ops->slot0(r);
  r->ops->slot1(r);
  EXPECT_FALSE(r->ops->terminate(r, 0));  // not registered
  JexScipServerRegistrationRelease(r);
  JexRemoteEntityRelease(remote);
}

TEST_F(ScipStackTest, DialogIdsCountFromOne) {
  Network net;
  Node a(net, "scip:a@127.0.0.1", true, false);
  JexScipStackCore* core = &a.Stack()->core;
  // A first id of 1 also means that constructing the stack takes no id and that a new stack does
  // not carry on an earlier one's count.
  EXPECT_EQ(JexScipSignalingStackTakeDialogId(core), 1u);
  EXPECT_EQ(JexScipSignalingStackTakeDialogId(core), 2u);
  EXPECT_EQ(JexScipSignalingStackTakeDialogId(core), 3u);
}

TEST_F(ScipStackTest, ConstructionUndoesEveryStepOnFailure) {
  Network net;
  // The callback tells whether construction got through: null stands for a failed allocation and
  // gives false, while a finished stack is released and gives true. The timers come from the
  // network and so stay outside the failing allocator.
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexScipSignalingStack* s = JexScipSignalingStackConstruct("scip:x@y", net.Timers(), a);
    if (s == nullptr) return false;
    JexScipSignalingStackRelease(s);
    return true;
  });
}

// A tunnel whose peer answers at once: its Send hands each request's answer
// in on another thread, which completes (and frees) the transaction before
// the send that wrote it has returned.
struct AnsweringTunnel {
  // Has to stay the first member. The stack holds the tunnel as a pointer to this field, and Send_
  // and Destruct_ cast that pointer back to the whole object.
  JexStackTunnel* table;
  JexRemoteEntity* remote;
  static bool Send_(JexStackTunnel** t, const char*, JexSizeT, JexVector<JexVoidPtr>* transactions) {
    AnsweringTunnel* self = reinterpret_cast<AnsweringTunnel*>(t);
    // Joining inside the send makes the order certain: the answers are handled before the send
    // returns, yet on a different thread from the sender's. A lock held by the sender across this
    // call and needed by the answer would hang here, where a recursive lock on one thread would go
    // unnoticed.
    std::thread([self, transactions] {
      for (JexVoidPtr* p = transactions->begin; p != transactions->end; ++p)
        JexTransactionOnRcvdResponse(static_cast<JexTransaction*>(*p), nullptr);
      // Comes after the answers on purpose, so the batch is reported as sent when its transactions
      // have already been completed.
      JexRemoteEntityTunnelSendComplete(self->remote, true, transactions);
    }).join();
    return true;
  }
  // Pairs with the new in Make_, which does not use the allocator it is given.
  static void Destruct_(JexStackTunnel** t) { delete reinterpret_cast<AnsweringTunnel*>(t); }
  static inline JexStackTunnel kTable = {.send = &Send_, .destruct = &Destruct_};
  // Returns the address of the table field, not of the table itself; from that address the other
  // functions recover their object and its remote.
  static JexStackTunnel** Make_(JexRemoteEntity* remote, void*, JexAllocator*) {
    return &(new AnsweringTunnel{&kTable, remote})->table;
  }
};

// Commands whose answer completes their transaction before the send returns
// get their one callback, and the send (which logs them with the id they
// went out with: debug logging is on) no longer reads the freed transaction.
TEST_F(ScipStackTest, CommandsAnsweredWhileTheyAreSentCompleteOnce) {
  JexTestLogCapture log("all@JexSignaling");
  Network net;
  Node a(net, "scip:a@127.0.0.1", false, false);
  JexScipStackCore* core = &a.Stack()->core;
  // The URI given here is the key by which the remote is looked up below, so the two strings have
  // to match.
  ASSERT_TRUE(JexProtocolStackAddTunnel(&core->stack, "scip:far@tunnel", &core->timeouts,
                                        &AnsweringTunnel::Make_));
  ASSERT_TRUE(JexScipSignalingStackStart(a.Stack()));
  JexRemoteEntity* remote = JexProtocolStackGetRemoteByTunnel(&core->stack, "scip:far@tunnel", nullptr);
  ASSERT_NE(remote, nullptr);
  // The entity's transactions come from the heap instead of the stack's
  // pool, so that the address sanitizer sees any read of a freed one.
  remote->transactions.transactionPool = JexMemoryGetAllocator();
  // Atomic because the callback runs on the tunnel's answering thread while the test reads the
  // count on its own.
  std::atomic<int> completions{0};
  // Captures nothing, so it converts to a plain function pointer; the counter reaches it through
  // the data argument.
  JexTransactionCallback done = [](JexTransaction*, void*, void* data) {
    ++*static_cast<std::atomic<int>*>(data);
  };
  for (int i = 0; i < 3; ++i) {
    JexTransaction* t = JexScipSignalingStackSendCommands(core, remote, "scip:a@127.0.0.1",
                                                          "scip:far@tunnel", nullptr, 0, false,
                                                          done, &completions);
    // The pointer may only be compared with null, since the transaction behind it can already be
    // freed.
    EXPECT_NE(t, nullptr);  // handed out: its one callback has come already
    // No wait is needed, because the tunnel joins its thread before the send returns. In the
    // second round i is 1 and the count must be 2: a 1 would mean a lost callback, a 3 a repeated
    // one.
    EXPECT_EQ(completions.load(), i + 1);
  }
  // Answered transactions must also have left the manager, so that nothing is still pending when
  // the stack stops.
  EXPECT_EQ(JexTransactionManagerGetCount(&remote->transactions, true), 0u);
  JexRemoteEntityRelease(remote);
  JexScipSignalingStackStop(a.Stack());
  // Checked again because stopping must not call back a second time for commands that were already
  // answered.
  EXPECT_EQ(completions.load(), 3);
}

}  // namespace
