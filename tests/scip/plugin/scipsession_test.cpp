// SCIP sessions against the loopback router over real TLS on loopback: a
// whole session (register, subscribe, initiate, answer, accept, refresh,
// re-initiate, update, show, generic command, terminate) with every message
// checked against the SCIP schema, and the router's script refusing,
// holding or answering late (glare, busy, time-out, deferred terminate).
#include "jex/scip/plugin/jexscipsessiondialog.h"

#include <gtest/gtest.h>

#include "common/failingallocator.h"
#include "jex/scip/plugin/jexscipsignalingstack.h"
#include "jex/scel/jexsceldocument.h"
#include "jex/scip/plugin/jexscipsubscription.h"
#include "jex/signaling/jexsceltranslation.h"
#include "scip/plugin/scipsessionpeer.h"

namespace {

using sciptest::Callee;
using sciptest::Capabilities;
using sciptest::LoginListener;
using sciptest::Network;
using sciptest::Node;
using sciptest::Registrar;
using sciptest::SessionListener;
using sciptest::Text;

// The filter serves two purposes: the tests count lines in the captured log, and
// sciptest::SentPackets reads the sent messages out of that same log. Narrowing it can therefore
// weaken the schema checks as well as the counts.
const char* kLog = "all@JexProtocolStack,all@JexSignaling,all@JexScipSessionDialog";

// The fixture holds no state, only static helpers, and each test builds its own Network and nodes.
// Tests that log in declare the registrar, login listener and callee before the nodes. Locals are
// destroyed in reverse order, so the nodes go first while the objects they call back into still
// exist. Keep that order in new tests.
class ScipSessionTest : public ::testing::Test {
 protected:
  // This runs once for the whole suite, not once per test. TLS comes up before the plug-in, and
  // the teardown goes the other way round.
  static void SetUpTestSuite() {
    ASSERT_TRUE(JexCsTlsInitialize());
    ASSERT_TRUE(JexScipPlugInInitialize());
  }
  static void TearDownTestSuite() {
    JexScipPlugInUninitialize();
    JexCsTlsUninitialize();
  }

  // Starts both nodes and logs the client in at the router.
  static void Login(Node& router, Node& client, Registrar& registrar, LoginListener& login,
                    bool startRouter = true) {
    // The handler is in place before the router starts, so no registration can arrive while there
    // is none.
    JexScipSignalingStackSetRegistrationHandler(router.Stack(), registrar.Get());
    // A second client of the same router passes false here, because the first call has already
    // started the router's stack.
    if (startRouter) {
      ASSERT_TRUE(JexScipSignalingStackStart(router.Stack()));
    }
    ASSERT_TRUE(JexScipSignalingStackStart(client.Stack()));
    JexScipSignalingConnection* c = JexScipSignalingStackGetSignalingConnection(client.Stack());
    JexScipSignalingConnectionSetListener(c, login.Get());
    JexUri peer;
    ASSERT_NE(JexUriConstructStr(&peer, router.Uri("router").c_str(), JexMemoryGetAllocator()),
              nullptr);
    JexLoginCredentials credentials;
    JexLoginCredentialsConstruct(&credentials, "alice", "pw", JEX_LOGINTYPE_Password, "ep-1",
                                 JexMemoryGetAllocator());
    EXPECT_TRUE(JexScipSignalingStackSetPeer(client.Stack(), &peer, nullptr, &credentials));
    JexLoginCredentialsDestruct(&credentials);
    JexUriDestruct(&peer);
    // A return of 0 says only that the login was begun. Its outcome arrives later as the
    // listener's first event, and tests need that event before they make sessions that use the
    // logged-in user id.
    ASSERT_EQ(JexScipSignalingConnectionLogin(c), 0);
    ASSERT_TRUE(login.WaitEvents(1));
    ASSERT_EQ(login.Events()[0], "login 0");
  }

  // A new outgoing session of the client with its capabilities set.
  static JexScipSession* NewSession(Node& client, uint32_t bandwidth) {
    JexScipSession* s =
        client.Stack()->ops->createSession(client.Stack(), "scip:router@127.0.0.1", nullptr,
                                           nullptr, nullptr);
    // The ASSERT macros cannot be used in a function that returns a value, so a failure is handed
    // back as null and each caller asserts on it.
    if (s == nullptr) return nullptr;
    // This object is gone before the caller initiates, yet its bandwidth still reaches the peer:
    // 1000 set here is read back as 1000 at the router.
    Capabilities c(bandwidth);
    EXPECT_EQ(s->ops->setLocalCapabilities(s, c.Get()), 0);  // idle: kept for the initiate
    EXPECT_TRUE(s->ops->setDisplayText(s, "Alice"));
    return s;
  }

  // Polls at most 4000 times with 5 ms between, so about 20 seconds before it gives up. It sees
  // only the state at each poll, so wait for states in which the session stays; one that is passed
  // through quickly can be missed. The state is read once more at the end to form the result.
  static bool WaitState(JexScipSession* s, JexScipSessionState state) {
    for (int i = 0; i < 4000 && JexScipSessionGetState(s) != state; ++i)
      JexThreadSleep(5 * JEX_TIME_NANOSECONDS_PER_MILLISECOND);
    return JexScipSessionGetState(s) == state;
  }

  // Returns 0 when the session has no remote capabilities, so use a nonzero bandwidth wherever the
  // value has to prove something. On that path focus is left untouched, which is why callers
  // preset it to the opposite of what they expect.
  static uint32_t RemoteBandwidth(JexScipSession* s, bool* focus = nullptr) {
    Capabilities c(0);
    if (!s->ops->getRemoteCapabilities(s, c.Get())) return 0;
    if (focus != nullptr) *focus = c.c.focus;
    return c.c.bandwidth;
  }
};

// One long exchange in which every step builds on the state left by the one before. The log is
// captured from the start because the schema check at the end covers all messages, those of the
// login included.
TEST_F(ScipSessionTest, WholeSessionOverTls) {
  JexTestLogCapture log(kLog);
  Network net;
  Registrar registrar;
  LoginListener login;
  Callee callee;
  SessionListener listener;
  sciptest::Subscriptions subscriptions;
  sciptest::SubscriptionListener notifications;
  Node router(net, "scip:router@127.0.0.1", true, true);
  Node client(net, "scip:client@127.0.0.1", true, false);
  // Both handlers are set before Login starts the stacks, so the first subscribe or initiate
  // already finds them.
  router.Stack()->ops->setSessionHandler(router.Stack(), callee.Get());
  router.Stack()->ops->setSubscriptionHandler(router.Stack(), subscriptions.Get());
  Login(router, client, registrar, login);
  // A failed ASSERT inside Login returns from Login alone. Without this check the test would go on
  // with a client that is not logged in.
  if (HasFatalFailure()) return;

  // Subscribe and get one notification.
  JexVector<JexString> resources;
  JexVectorStringConstructDefault(&resources, JexMemoryGetAllocator());
  JexString room;
  JexStringConstructCStr(&room, "room-1", JexMemoryGetAllocator());
  JexVectorStringPushBack(&resources, &room);
  JexStringDestruct(&room);
  JexScipClientSubscription* sub = JexScipSignalingStackCreateSubscription(
      client.Stack(), nullptr, nullptr, "presence", &resources, notifications.Get());
  ASSERT_NE(sub, nullptr);
  ASSERT_TRUE(JexScipClientSubscriptionSubscribe(sub));
  // The subscription is recorded when the router's handler runs, some time after the client's call
  // has returned. Last() can be used for the notify only once it is set.
  ASSERT_TRUE(subscriptions.Wait([&] { return subscriptions.Last() != nullptr; }));
  ASSERT_TRUE(JexScipServerSubscriptionNotify(subscriptions.Last(), "room-1", "open"));
  ASSERT_TRUE(notifications.WaitEvents(1));
  EXPECT_EQ(notifications.Events()[0], "notify room-1 open");

  // Initiate; the router answers and accepts inside its handler.
  listener.interval = 400 * JEX_TIME_NANOSECONDS_PER_MILLISECOND;
  callee.listener.interval = 0;  // only the client refreshes
  JexScipSession* s = NewSession(client, 1000);
  ASSERT_NE(s, nullptr);
  // The login name was "alice", but the session speaks as "user-1", the id the client got from
  // registering.
  EXPECT_EQ(Text(&s->localUri), "user-1");  // the logged-in user id
  ASSERT_TRUE(s->ops->initiate(s, listener.Get()));
  EXPECT_FALSE(s->ops->initiate(s, listener.Get()));  // not idle any more
  ASSERT_TRUE(listener.WaitFor("accepted")) << log.Dump();
  EXPECT_EQ(JexScipSessionGetState(s), JEX_SCIPSESSIONSTATE_Active);
  // Has is enough here where other checks need WaitFor: the answer comes before the accept, so its
  // event is already recorded once "accepted" has been seen.
  EXPECT_TRUE(listener.Has("remote updated answer"));
  EXPECT_EQ(RemoteBandwidth(s), 2000u);
  JexScipSession* r = callee.Last();
  ASSERT_NE(r, nullptr);
  // The client can hear "accepted" before the router's session has finished its own step, so the
  // router's state has to be waited for.
  ASSERT_TRUE(WaitState(r, JEX_SCIPSESSIONSTATE_Active));
  EXPECT_EQ(RemoteBandwidth(r), 1000u);
  JexString text;
  JexStringConstructDefault(&text, JexMemoryGetAllocator());
  EXPECT_TRUE(r->ops->getRemoteDisplayText(r, &text));
  EXPECT_EQ(Text(&text), "Alice");
  // With false as the last argument the session gives the other side's dialog id, hence the
  // comparison with the router's localId.
  EXPECT_TRUE(s->ops->getDialogId(s, &text, false));
  EXPECT_EQ(Text(&text), std::to_string(r->dialog.localId));
  EXPECT_TRUE(r->ops->getRemoteUri(r, &text));
  EXPECT_EQ(Text(&text), "user-1");  // the commands' "from" attribute

  // Refreshes: both refreshers run on the sessions' own timers; wait until
  // the router has seen one.
  for (int i = 0; i < 4000 && log.Count(JEX_LOGLEVEL_DEBUG, "Received a refresh initiate") == 0;
       ++i)
    JexThreadSleep(5 * JEX_TIME_NANOSECONDS_PER_MILLISECOND);
  // Refreshes repeat on a timer, so more than one may have arrived by now and the count is only
  // bounded from below.
  EXPECT_GE(log.Count(JEX_LOGLEVEL_DEBUG, "Received a refresh initiate"), 1) << log.Dump();
  // A refresh is an initiate without new capabilities and must leave the session's state alone.
  EXPECT_EQ(JexScipSessionGetState(s), JEX_SCIPSESSIONSTATE_Active);

  // Re-initiate from the client, answered and accepted by the router; a
  // second change meanwhile is postponed and sent after the accept.
  Capabilities c3(3000), c4(4000);
  // In the idle state the same call returned 0 and only kept the value. On an active session it
  // returns 1, and here the change goes out as a new initiate.
  EXPECT_EQ(s->ops->setLocalCapabilities(s, c3.Get()), 1);
  EXPECT_EQ(s->ops->setLocalCapabilities(s, c4.Get()), 1);  // postponed
  ASSERT_TRUE(callee.listener.WaitFor("remote updated offer"));
  // Reading 3000 here is no race. The 4000 set just after it cannot go out until this exchange is
  // over, and the exchange needs the router's answer and accept, which the test has not given yet.
  EXPECT_EQ(RemoteBandwidth(r), 3000u);
  Capabilities c5(5000);
  EXPECT_EQ(r->ops->setLocalCapabilities(r, c5.Get()), 1);  // the answer
  // The first set-up already recorded an event with this same text, so the wait alone does not
  // prove that the new answer has come. The poll for 5000 that follows does.
  ASSERT_TRUE(listener.WaitFor("remote updated answer"));
  for (int i = 0; i < 4000 && RemoteBandwidth(s) != 5000u; ++i)
    JexThreadSleep(5 * JEX_TIME_NANOSECONDS_PER_MILLISECOND);
  EXPECT_EQ(RemoteBandwidth(s), 5000u);
  // acceptUpdate returns false while there is nothing ready to accept, so it is retried. The loop
  // ends at the first true, so the update is accepted just once.
  for (int i = 0; i < 4000 && !r->ops->acceptUpdate(r, true); ++i)
    JexThreadSleep(5 * JEX_TIME_NANOSECONDS_PER_MILLISECOND);
  ASSERT_TRUE(listener.WaitFor("update completed true")) << log.Dump();
  // The postponed re-initiate went out; the router rejects this one.
  for (int i = 0; i < 4000 && RemoteBandwidth(r) != 4000u; ++i)
    JexThreadSleep(5 * JEX_TIME_NANOSECONDS_PER_MILLISECOND);
  EXPECT_EQ(RemoteBandwidth(r), 4000u);
  // The router has to answer this offer too before it can decide on it, so it offers the same 5000
  // again.
  EXPECT_EQ(r->ops->setLocalCapabilities(r, c5.Get()), 1);
  // The second argument carries the decision, while the return value says only whether the call
  // was taken. A rejection that succeeds therefore returns true as well, and the client then hears
  // "update completed false".
  for (int i = 0; i < 4000 && !r->ops->acceptUpdate(r, false); ++i)
    JexThreadSleep(5 * JEX_TIME_NANOSECONDS_PER_MILLISECOND);
  ASSERT_TRUE(listener.WaitFor("update completed false")) << log.Dump();

  // The router asks to see source 3 and to stop source 5; a generic command
  // each way; a CMCP one never reaches the listener.
  JexShowParameters fps{};
  // The flags say which fields of the parameters count. With the frame rate flagged the listener
  // gets "show 3 fps 15"; with null parameters, as for source 4, it gets just "show 4".
  fps.flags = JEX_SHOWPARAMETERS_FrameRate;
  fps.frameRate = 15;
  ASSERT_TRUE(r->ops->showSource(r, "3", &fps));
  ASSERT_TRUE(r->ops->showSource(r, "4", nullptr));
  ASSERT_TRUE(r->ops->hideSource(r, "5"));
  // A source id has to be a number as a whole. "5x" is refused by the call itself instead of being
  // read as 5.
  EXPECT_FALSE(r->ops->hideSource(r, "5x"));
  // The test waits for the last of the three commands and then only looks for the earlier two,
  // which relies on commands being delivered in the order they were sent.
  ASSERT_TRUE(listener.WaitFor("hide 5"));
  EXPECT_TRUE(listener.Has("show 3 fps 15"));
  EXPECT_TRUE(listener.Has("show 4"));
  // This one is sent first on purpose. Once "cmcp hello" has arrived, the tunnel command has had
  // its chance to show up, so its absence means something. The kind is compared with its case:
  // "CMCP" is withheld from the listener and "cmcp" is not.
  ASSERT_TRUE(s->ops->sendGenericCommand(s, "CMCP", "tunnel"));
  ASSERT_TRUE(s->ops->sendGenericCommand(s, "cmcp", "hello"));
  ASSERT_TRUE(callee.listener.WaitFor("generic cmcp hello"));
  EXPECT_FALSE(callee.listener.Has("generic CMCP tunnel"));

  // The client terminates: it hears TerminateCompleted, the router Terminated.
  ASSERT_TRUE(s->ops->terminate(s));
  ASSERT_TRUE(listener.WaitFor("terminate completed")) << log.Dump();
  ASSERT_TRUE(callee.listener.WaitFor("terminated 7"));
  EXPECT_EQ(JexScipSessionGetState(s), JEX_SCIPSESSIONSTATE_Terminated);
  EXPECT_EQ(JexScipSessionGetState(r), JEX_SCIPSESSIONSTATE_Terminated);
  // The session has already ended, so a second terminate is refused and sends nothing the listener
  // would hear.
  EXPECT_FALSE(s->ops->terminate(s));
  // Ending the session takes its dialog out of the stack's map, although the test still holds a
  // reference to the session itself.
  EXPECT_EQ(JexScipSignalingStackFindDialog(&client.Stack()->core, s->dialog.localId), nullptr);
  // Each side gets a single kind of ending: "terminate completed" for the one that asked, and
  // "terminated" with a reason for the other.
  EXPECT_FALSE(listener.Has("terminated 7"));

  ASSERT_TRUE(JexScipClientSubscriptionUnsubscribe(sub));
  ASSERT_TRUE(notifications.WaitEvents(2));
  JexScipClientSubscriptionRelease(sub);
  // Unsubscribing and logging out come before the packets are collected, so that their messages
  // are checked against the schema as well.
  ASSERT_EQ(JexScipSignalingConnectionLogout(JexScipSignalingStackGetSignalingConnection(client.Stack())), 0);
  ASSERT_TRUE(login.WaitEvents(2));

  // Every message of the exchange is valid SCIP.
  std::vector<std::string> packets = sciptest::SentPackets(log);
  EXPECT_TRUE(sciptest::Xmllint(net.Temp(), packets));
  int kinds = 0;
  // Each name is searched without a closing bracket, so an element with attributes matches too.
  // The packets go through LongForm first, since the names listed here are the long ones.
  for (const char* k : {"<sessionInitiate", "<sessionAnswer", "<sessionAccept", "<sessionReject",
                        "<sessionTerminate", "<genericCommand", "<subscribe", "<register",
                        "<notify"}) {
    bool seen = false;
    for (const auto& p : packets)
      seen = seen || sciptest::LongForm(p).find(k) != std::string::npos;
    EXPECT_TRUE(seen) << k;
    kinds += seen;
  }
  EXPECT_EQ(kinds, 9);
  JexStringDestruct(&text);
  JexVectorStringDestruct(&resources);
  JexScipSessionRelease(s);
  // The callee holds references to the router's sessions. They are dropped here, before the nodes
  // and their stacks are destroyed at the end of the scope.
  callee.Clear();
}

// What the caller sets arrives at the router as equal session capabilities:
// sources, connections with their media descriptions and SRTP keys, the
// bandwidth and the focus flag; a connection whose key length SRTP does not
// use goes out but is left out at the router, the ones around it kept.
// Identities travel both ways as name and version.
TEST_F(ScipSessionTest, CapabilitiesArriveAsEqualSessionCapabilities) {
  // Compared with kLog this adds the warnings of JexScel, because the test counts the warning
  // about the skipped connection further down.
  JexTestLogCapture log(
      "all@JexProtocolStack,all@JexSignaling,all@JexScipSessionDialog,warning@JexScel");
  Network net;
  Registrar registrar;
  LoginListener login;
  Callee callee;
  callee.mode = Callee::kNothing;  // the test answers for the router
  SessionListener listener;
  Node router(net, "scip:router@127.0.0.1", true, true);
  Node client(net, "scip:client@127.0.0.1", true, false);
  router.Stack()->ops->setSessionHandler(router.Stack(), callee.Get());
  Login(router, client, registrar, login);
  if (HasFatalFailure()) return;
  JexAllocator* al = JexMemoryGetAllocator();

  // The caller's capabilities: two sources (each stream with its SSRC pair
  // and connection) and connections 1 and 9 read from a description, then
  // connection 5, a copy of 1 with a 20-byte key.
  const std::string connection =
      "<username>ufrag</username><password>pass</password>"
      "<receiveMedia id=\"111\" name=\"opus\"><clockRate>48000</clockRate><channels>2</channels>"
      "</receiveMedia>"
      "<receiveMedia id=\"112\" name=\"rtx\"><clockRate>48000</clockRate><apt>111</apt>"
      "</receiveMedia>"
      "<srtp><keys><salt>c2FsdHNhbHRzYWx0MTI=</salt><key>MDEyMzQ1Njc4OWFiY2RlZg==</key>"
      "<replayWindowSize>64</replayWindowSize></keys></srtp>"
      "<rtcpMux>true</rtcpMux><setup>actpass</setup>"
      "<fingerprint><hashFunc>sha-256</hashFunc><fingerprint>ab:CD:01</fingerprint></fingerprint>";
  // The ids tie the parts together: source 7 runs over connection 9 with SSRCs 70 and 71, and
  // source 5 over connection 1 with SSRCs 5 and 6. The sources are deliberately not in the order
  // of their ids.
  const std::string text =
      "<capabilities xmlns=\"" JEX_SCEL_NAMESPACE "\">"
      "<connections id=\"1\" type=\"audio\" profile=\"AVPF\">" + connection + "</connections>"
      "<connections id=\"9\" type=\"video\" profile=\"AVP\">" + connection + "</connections>"
      "<sources id=\"7\" type=\"video\" idStr=\"cam\" name=\"Front\">"
      "<ssrcMap connId=\"9\"><ssrc>70</ssrc><ssrc>71</ssrc></ssrcMap></sources>"
      "<sources id=\"5\" type=\"audio\"><ssrcMap connId=\"1\"><ssrc>5</ssrc><ssrc>6</ssrc>"
      "</ssrcMap></sources>"
      "<bandwidth>1200</bandwidth></capabilities>";
  JexScelCapabilities* scel = JexScelParseBufferDefault(text.data(), text.size(), al);
  ASSERT_NE(scel, nullptr);
  Capabilities sent(0);
  // The wrapper has already constructed its capabilities. They are destructed first so that the
  // ones read from the description can be constructed in the same place, and the wrapper then
  // destructs those at the end.
  JexSessionCapabilitiesDestruct(sent.Get());
  ASSERT_NE(JexSessionCapabilitiesConstructFromScel(sent.Get(), scel, al), nullptr);
  JexScelCapabilitiesDelete(scel);
  sent.c.focus = true;
  ASSERT_EQ(sent.c.connections.count, 2u);
  ASSERT_EQ(sent.c.sources.count, 2u);
  JexVector<JexMediaDescription> connections;
  JexVectorMediaDescriptionConstructDefault(&connections, al);
  // This list is taken before connection 5 is added, so it holds only connections 1 and 9. It is
  // what the router's view is compared with later.
  JexSessionCapabilitiesGetConnections(sent.Get(), &connections);
  ASSERT_EQ(JexVectorGetSize(&connections), 2u);
  ASSERT_EQ(JexVectorGetSize(&connections.begin[0].crypto), 1u);
  EXPECT_EQ(connections.begin[0].crypto.begin[0].masterKeyLength, 16u);
  {
    JexMediaDescription bad;
    ASSERT_NE(JexMediaDescriptionConstructCopy(&bad, &connections.begin[0]), nullptr);
    bad.connectionId = 5;
    // Only the length changes, from 16 to 20, and only in the copy. Connection 1 keeps its valid
    // key, so a loss at the router can be put down to this one value.
    bad.crypto.begin[0].masterKeyLength = 20;
    JexVector<JexMediaDescription> one;
    JexVectorMediaDescriptionConstructDefault(&one, al);
    ASSERT_TRUE(JexVectorMediaDescriptionPushBack(&one, &bad));
    // Adding the connection succeeds: the length is not checked here, and the local count goes to
    // 3. The connection is left out only when the router translates what it received.
    EXPECT_TRUE(JexSessionCapabilitiesAddConnections(sent.Get(), &one));
    JexVectorMediaDescriptionDestruct(&one);
    JexMediaDescriptionDestruct(&bad);
  }
  ASSERT_EQ(sent.c.connections.count, 3u);
  JexVector<JexNameValue> identities;
  JexVectorNameValueConstructDefault(&identities, al);
  JexNameValue pair;
  ASSERT_NE(JexNameValueConstruct(&pair, "ZelkaClient", "4.2", al), nullptr);
  ASSERT_TRUE(JexVectorNameValuePushBack(&identities, &pair));
  JexNameValueDestruct(&pair);

  JexScipSession* s =
      client.Stack()->ops->createSession(client.Stack(), "scip:router@127.0.0.1", nullptr,
                                         nullptr, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->ops->setLocalCapabilities(s, sent.Get()), 0);
  EXPECT_TRUE(s->ops->setLocalIdentities(s, &identities));
  EXPECT_FALSE(s->ops->hasRemoteIdentity(s, "Router", "1.0"));  // idle: nothing heard yet
  ASSERT_TRUE(s->ops->initiate(s, listener.Get()));
  ASSERT_TRUE(callee.WaitSession());
  JexScipSession* r = callee.Last();
  // In the mode kNothing the callee takes the session and does no more, so the router's side stays
  // in this state until the test answers below.
  ASSERT_TRUE(WaitState(r, JEX_SCIPSESSIONSTATE_WaitLocalAnswer));

  // The router's view of what the client offers.
  Capabilities got(0);
  ASSERT_TRUE(r->ops->getRemoteCapabilities(r, got.Get()));
  EXPECT_EQ(got.c.bandwidth, 1200u);
  EXPECT_TRUE(got.c.focus);
  JexVector<JexSource> a, b;
  JexVectorSourceConstructDefault(&a, al);
  JexVectorSourceConstructDefault(&b, al);
  JexSessionCapabilitiesGetSources(sent.Get(), &a);
  JexSessionCapabilitiesGetSources(got.Get(), &b);
  ASSERT_EQ(JexVectorGetSize(&b), 2u);
  // The sources are compared by position, so this also checks that both lists come out in the same
  // order.
  for (JexSizeT i = 0; i < 2; ++i) EXPECT_TRUE(JexSourceEqual(&a.begin[i], &b.begin[i])) << i;
  JexVector<JexMediaDescription> arrived;
  JexVectorMediaDescriptionConstructDefault(&arrived, al);
  JexSessionCapabilitiesGetConnections(got.Get(), &arrived);
  // Three connections were sent and two arrive. Connection 5 is dropped alone, without failing the
  // initiate or disturbing the other two.
  ASSERT_EQ(JexVectorGetSize(&arrived), 2u);
  EXPECT_EQ(arrived.begin[0].connectionId, 1u);
  EXPECT_EQ(arrived.begin[1].connectionId, 9u);
  for (JexSizeT i = 0; i < 2; ++i)
    EXPECT_TRUE(JexMediaDescriptionEqual(&connections.begin[i], &arrived.begin[i])) << i;
  ASSERT_EQ(JexVectorGetSize(&arrived.begin[0].crypto), 1u);
  EXPECT_EQ(memcmp(arrived.begin[0].crypto.begin[0].masterKey, "0123456789abcdef", 16), 0);
  // Exactly one warning, naming connection 5, shows that it was skipped for its content and that
  // nothing else was.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Skipping SCEL connection 5 that could not be translated"),
            1)
      << log.Dump();
  JexVector<JexNameValue> heard;
  JexVectorNameValueConstructDefault(&heard, al);
  ASSERT_TRUE(r->ops->getRemoteIdentities(r, &heard));
  ASSERT_EQ(JexVectorGetSize(&heard), 1u);
  EXPECT_EQ(Text(&heard.begin[0].name), "ZelkaClient");
  EXPECT_EQ(Text(&heard.begin[0].value), "4.2");
  EXPECT_TRUE(r->ops->hasRemoteIdentity(r, "ZelkaClient", "4.2"));
  // Name and version must both match: a different version with the right name fails, and so does a
  // different name with the right version.
  EXPECT_FALSE(r->ops->hasRemoteIdentity(r, "ZelkaClient", "4.3"));
  EXPECT_FALSE(r->ops->hasRemoteIdentity(r, "Other", "4.2"));

  // The router answers with its own identity and accepts.
  JexVectorNameValueClear(&identities);
  ASSERT_NE(JexNameValueConstruct(&pair, "Router", "1.0", al), nullptr);
  ASSERT_TRUE(JexVectorNameValuePushBack(&identities, &pair));
  JexNameValueDestruct(&pair);
  // The identity is set before the capabilities because the next call already sends the answer.
  EXPECT_TRUE(r->ops->setLocalIdentities(r, &identities));
  Capabilities answer(800);
  EXPECT_EQ(r->ops->setLocalCapabilities(r, answer.Get()), 1);
  EXPECT_TRUE(r->ops->accept(r));
  ASSERT_TRUE(listener.WaitFor("accepted")) << log.Dump();
  // Preset to true so that the false expected below can only come from the capabilities received:
  // the router's answer does not set the focus flag.
  bool focus = true;
  EXPECT_EQ(RemoteBandwidth(s, &focus), 800u);
  EXPECT_FALSE(focus);
  EXPECT_TRUE(s->ops->hasRemoteIdentity(s, "Router", "1.0"));
  // The version is compared in full, so "1" does not match "1.0" as a prefix.
  EXPECT_FALSE(s->ops->hasRemoteIdentity(s, "Router", "1"));

  ASSERT_TRUE(s->ops->terminate(s));
  ASSERT_TRUE(listener.WaitFor("terminate completed"));
  EXPECT_EQ(JexScipSessionGetState(s), JEX_SCIPSESSIONSTATE_Terminated);
  EXPECT_FALSE(s->ops->getRemoteCapabilities(s, got.Get()));  // emptied with the session
  // The SRTP keys never reach the log in the clear.
  std::string dump = log.Dump();
  EXPECT_EQ(dump.find("MDEyMzQ1Njc4OWFiY2RlZg=="), std::string::npos);
  EXPECT_TRUE(sciptest::Xmllint(net.Temp(), sciptest::SentPackets(log)));
  JexVectorNameValueDestruct(&heard);
  JexVectorMediaDescriptionDestruct(&arrived);
  JexVectorSourceDestruct(&b);
  JexVectorSourceDestruct(&a);
  JexVectorMediaDescriptionDestruct(&connections);
  JexVectorNameValueDestruct(&identities);
  JexScipSessionRelease(s);
  callee.Clear();
}

// Each row follows a refusal from the router's handler to the client's listener. For example, a
// result of 3 is answered with 521, which the client reports as "terminated 5", the reason for
// glare. The last row sets no handler at all, so its result of 0 is never asked for.
TEST_F(ScipSessionTest, RefusedInitiatesEndWithTheirReason) {
  const struct {
    int result;
    bool handler;
    const char* event;
  } cases[] = {
      {1, true, "terminated 6"},    // 403: remote reject
      {2, true, "terminated 4"},    // 520: busy
      {3, true, "terminated 5"},    // 521: glare
      {4, true, "terminated 7"},    // 502: remote terminated
      {5, true, "terminated 10"},   // 503: miscellaneous remote error
      {0, false, "terminated 10"},  // no handler: 500
  };
  // Every row gets its own network, nodes and listeners, so that events, log lines and sessions of
  // one row cannot satisfy the checks of the next.
  for (const auto& k : cases) {
    JexTestLogCapture log(kLog);
    Network net;
    Registrar registrar;
    LoginListener login;
    Callee callee;
    callee.result = k.result;
    SessionListener listener;
    Node router(net, "scip:router@127.0.0.1", true, true);
    Node client(net, "scip:client@127.0.0.1", true, false);
    if (k.handler) router.Stack()->ops->setSessionHandler(router.Stack(), callee.Get());
    Login(router, client, registrar, login);
    if (HasFatalFailure()) return;
    JexScipSession* s = NewSession(client, 1000);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->ops->initiate(s, listener.Get()));
    ASSERT_TRUE(listener.WaitFor(k.event)) << k.result << log.Dump();
    // One event is the whole story for a refused session: no answer or accept was reported before
    // the end, and the end was reported once.
    EXPECT_EQ(listener.Events().size(), 1u);
    EXPECT_EQ(JexScipSessionGetState(s), JEX_SCIPSESSIONSTATE_Terminated);
    if (k.handler) {
      // The refused session left the router's dialog map.
      JexScipSession* r = callee.Last();
      // The callee remembers a session even when it refuses it, so the dialog id can still be read
      // here. In the row without a handler there is nothing to look at, hence the condition.
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(JexScipSignalingStackFindDialog(&router.Stack()->core, r->dialog.localId), nullptr);
    }
    EXPECT_TRUE(sciptest::Xmllint(net.Temp(), sciptest::SentPackets(log)));
    JexScipSessionRelease(s);
    callee.Clear();
  }
}

// While the initiate has no reply yet, a terminate cannot be carried out. It is remembered and
// completed once the reply is in, and the session sits in Terminating between the two.
TEST_F(ScipSessionTest, TerminateWhileInitiatingCompletesOnTheAnswer) {
  JexTestLogCapture log(kLog);
  Network net;
  Registrar registrar;
  LoginListener login;
  Callee callee;
  // With hold set, the callee's handler waits until Release is called. This pins the client in its
  // initiating phase for as long as the test needs.
  callee.hold = true;
  SessionListener listener;
  Node router(net, "scip:router@127.0.0.1", true, true);
  Node client(net, "scip:client@127.0.0.1", true, false);
  router.Stack()->ops->setSessionHandler(router.Stack(), callee.Get());
  Login(router, client, registrar, login);
  if (HasFatalFailure()) return;
  JexScipSession* s = NewSession(client, 1000);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->ops->initiate(s, listener.Get()));
  ASSERT_TRUE(callee.WaitHeld());  // the router holds the initiate
  // The call returns true although nothing has ended yet: it means that the terminate was taken,
  // not that it is done.
  EXPECT_TRUE(s->ops->terminate(s));
  EXPECT_EQ(JexScipSessionGetState(s), JEX_SCIPSESSIONSTATE_Terminating);
  callee.Release();
  ASSERT_TRUE(listener.WaitFor("terminate completed")) << log.Dump();
  // The whole list is compared, not just the last event. The router's late answer must not be
  // reported as an update or an accept once the caller has asked for the end.
  EXPECT_EQ(listener.Events(), std::vector<std::string>{"terminate completed"});
  EXPECT_EQ(JexScipSessionGetState(s), JEX_SCIPSESSIONSTATE_Terminated);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "Terminate() deferred for session"), 1);
  // The router, which had taken the session, is told it is gone.
  ASSERT_TRUE(callee.listener.WaitFor("terminated 7")) << log.Dump();
  JexScipSessionRelease(s);
  callee.Clear();
}

// Two waits are played against each other: the client's limit of 300 ms has to run out while the
// router's handler is still held. Letting the handler go any earlier could bring a reply in time
// and end the test differently.
TEST_F(ScipSessionTest, UnansweredInitiateTimesOut) {
  JexTestLogCapture log(kLog);
  Network net;
  Registrar registrar;
  LoginListener login;
  Callee callee;
  callee.hold = true;
  SessionListener listener;
  Node router(net, "scip:router@127.0.0.1", true, true);
  // The client's requests give up after 300 ms; the router holds the
  // initiate until the client has given up.
  Node client(net, "scip:client@127.0.0.1", true, false,
              300 * JEX_TIME_NANOSECONDS_PER_MILLISECOND);
  router.Stack()->ops->setSessionHandler(router.Stack(), callee.Get());
  Login(router, client, registrar, login);
  if (HasFatalFailure()) return;
  JexScipSession* s = NewSession(client, 1000);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->ops->initiate(s, listener.Get()));
  ASSERT_TRUE(callee.WaitHeld());
  ASSERT_TRUE(listener.WaitFor("terminated 1")) << log.Dump();  // no response
  // The handler is let go only after the client has reported its time-out. It must still be let
  // go, or the router would stay inside the callee.
  callee.Release();
  EXPECT_EQ(JexScipSessionGetState(s), JEX_SCIPSESSIONSTATE_Terminated);
  JexScipSessionRelease(s);
  callee.Clear();
}

TEST_F(ScipSessionTest, UpdateDuringSetupAndLateAccept) {
  JexTestLogCapture log(kLog);
  Network net;
  Registrar registrar;
  LoginListener login;
  Callee callee;
  callee.mode = Callee::kAnswerOnly;  // the router accepts only when the test says so
  SessionListener listener;
  Node router(net, "scip:router@127.0.0.1", true, true);
  Node client(net, "scip:client@127.0.0.1", true, false);
  router.Stack()->ops->setSessionHandler(router.Stack(), callee.Get());
  Login(router, client, registrar, login);
  if (HasFatalFailure()) return;
  JexScipSession* s = NewSession(client, 1000);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->ops->initiate(s, listener.Get()));
  ASSERT_TRUE(listener.WaitFor("remote updated answer"));
  // The event and the state are waited for separately, since seeing the first does not prove that
  // the second has been reached.
  ASSERT_TRUE(WaitState(s, JEX_SCIPSESSIONSTATE_WaitRemoteAccept));
  JexScipSession* r = callee.Last();
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(WaitState(r, JEX_SCIPSESSIONSTATE_WaitLocalAccept));
  // A change while the router has not accepted goes out as an update.
  Capabilities c(1500);
  // The same call sends different commands depending on the state: an update while the router's
  // accept is outstanding, but a new initiate once the session is active.
  EXPECT_EQ(s->ops->setLocalCapabilities(s, c.Get()), 1);
  // An update during set-up is reported to the router as an answer, not as an offer, so the router
  // does not owe a reply with capabilities of its own and can go straight on to accept.
  ASSERT_TRUE(callee.listener.WaitFor("remote updated answer"));
  EXPECT_EQ(RemoteBandwidth(r), 1500u);
  EXPECT_TRUE(r->ops->accept(r));
  ASSERT_TRUE(listener.WaitFor("accepted"));
  // In "active" an update is out of place.
  EXPECT_EQ(JexScipSessionGetState(r), JEX_SCIPSESSIONSTATE_Active);
  // An active session would send a change as an initiate, so the test builds the update by hand
  // and gives it straight to the router's session, without the network.
  JexScipSessionUpdate body;
  ASSERT_NE(JexScipSessionUpdateConstructDefault(&body, JexMemoryGetAllocator()), nullptr);
  JexScelCapabilities scel = sciptest::ScelCapabilities(1500);
  JexScipSessionUpdateSetCapabilities(&body, &scel);
  JexScelCapabilitiesDestruct(&scel);
  JexScipReply reply;
  JexSharedPtr header;
  ASSERT_NE(JexScipHeaderConstruct(&header, 1, 2, true, JexMemoryGetAllocator()), nullptr);
  // The reply starts out as 200, so the 407 read back below must have been set by the session
  // while it handled the update.
  ASSERT_NE(JexScipReplyConstruct(&reply, &header, 200, JexMemoryGetAllocator()), nullptr);
  JexScipSessionProcessUpdate(r, &body, &reply);
  EXPECT_EQ(JexScipReplyGetResult(&reply), 407u);
  JexScipReplyDestruct(&reply);
  JexProtocolHeaderInfoDestruct(&header);
  JexScipSessionUpdateDestruct(&body);
  // The router terminates this time.
  ASSERT_TRUE(r->ops->terminate(r));
  // The endings swap sides with the caller: the client is now told "terminated 7" and the router
  // "terminate completed".
  ASSERT_TRUE(listener.WaitFor("terminated 7"));
  ASSERT_TRUE(callee.listener.WaitFor("terminate completed"));
  EXPECT_TRUE(sciptest::Xmllint(net.Temp(), sciptest::SentPackets(log)));
  JexScipSessionRelease(s);
  callee.Clear();
}

TEST_F(ScipSessionTest, RouterInitiatesAndTheClientAcceptsFirst) {
  JexTestLogCapture log(kLog);
  Network net;
  Registrar registrar;
  LoginListener login;
  Callee callee;  // the client's handler this time
  callee.mode = Callee::kAcceptFirst;
  SessionListener listener;
  Node router(net, "scip:router@127.0.0.1", true, true);
  Node client(net, "scip:client@127.0.0.1", true, false);
  // The roles are reversed, so the handler for incoming sessions goes on the client's stack, again
  // before Login starts it.
  client.Stack()->ops->setSessionHandler(client.Stack(), callee.Get());
  Login(router, client, registrar, login);
  if (HasFatalFailure()) return;
  // The router reaches the client through the remote entity recorded with its registration, which
  // is why the login has to be complete before this session can be made.
  JexScipServerRegistration* reg = registrar.Last();
  ASSERT_NE(reg, nullptr);
  JexScipSession* s = JexScipSignalingStackCreateSessionDialog(
      &router.Stack()->core, reg->remote, nullptr, "user-1", false);
  ASSERT_NE(s, nullptr);
  // The second argument sets the focus flag, which the client's side reads back below.
  Capabilities c(700, true);
  s->ops->setLocalCapabilities(s, c.Get());
  ASSERT_TRUE(s->ops->initiate(s, listener.Get()));
  ASSERT_TRUE(listener.WaitFor("accepted")) << log.Dump();
  JexScipSession* in = callee.Last();
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(JexScipSessionGetState(in), JEX_SCIPSESSIONSTATE_Active);
  // Preset to false so that the true expected below has to come from the received initiate.
  bool focus = false;
  EXPECT_EQ(RemoteBandwidth(in, &focus), 700u);
  EXPECT_TRUE(focus);  // the initiate's focus flag
  // The router's session goes away silently; the client's next command is
  // answered 404 and its session ends with a connection failure.
  JexScipSessionStop(s);
  // True means that the command was sent. That the router no longer knows the dialog shows only in
  // its reply, and the session ends when that reply arrives.
  EXPECT_TRUE(in->ops->sendGenericCommand(in, "x", "y"));
  ASSERT_TRUE(callee.listener.WaitFor("terminated 0")) << log.Dump();
  EXPECT_FALSE(listener.Has("terminated 0"));  // Stop silences the listener
  JexScipSessionRelease(s);
  callee.Clear();
}

TEST_F(ScipSessionTest, DialogsBelongToTheirRemoteEntity) {
  // A session command from another connection that names the dialog ids of
  // a session is answered 404 and changes nothing.
  JexTestLogCapture log(kLog);
  Network net;
  Registrar registrar;
  LoginListener login, login2;
  // The callee answers but does not accept, which leaves the router's session in WaitLocalAccept.
  // A terminate that got through to it would be visible as a change of that state.
  Callee callee;
  callee.mode = Callee::kAnswerOnly;
  SessionListener listener;
  Node router(net, "scip:router@127.0.0.1", true, true);
  Node client(net, "scip:client@127.0.0.1", true, false);
  Node other(net, "scip:other@127.0.0.1", true, false);
  router.Stack()->ops->setSessionHandler(router.Stack(), callee.Get());
  Login(router, client, registrar, login);
  if (HasFatalFailure()) return;
  JexScipSession* s = NewSession(client, 1000);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->ops->initiate(s, listener.Get()));
  ASSERT_TRUE(listener.WaitFor("remote updated answer"));
  JexScipSession* r = callee.Last();
  ASSERT_NE(r, nullptr);
  // "other" builds a session whose ids copy the client's and terminates it.
  ASSERT_TRUE(JexScipSignalingStackStart(other.Stack()));
  JexUri peer;
  ASSERT_NE(JexUriConstructStr(&peer, router.Uri("router").c_str(), JexMemoryGetAllocator()),
            nullptr);
  // This node never logs in, so it has no registration to go through and gets its remote entity
  // straight from the router's address.
  JexRemoteEntity* remote = JexScipSignalingStackGetRemote(&other.Stack()->core, &peer, nullptr);
  JexUriDestruct(&peer);
  ASSERT_NE(remote, nullptr);
  JexScipSession* fake = JexScipSignalingStackCreateSessionDialog(
      &other.Stack()->core, remote, nullptr, "router", false);
  // The test's reference to the remote entity can go at once: the session's dialog keeps what it
  // needs of it.
  JexRemoteEntityRelease(remote);
  ASSERT_NE(fake, nullptr);
  SessionListener fakeListener;
  // With these two ids the terminate names the same dialogs as one from the real client would. The
  // connection it arrives on is the only thing left by which the router can tell them apart.
  fake->dialog.localId = s->dialog.localId;
  fake->dialog.remoteId = r->dialog.localId;
  // The state and the listener are set directly to skip the set-up, which this session never went
  // through. Its terminate is then sent as if the session had been accepted.
  fake->state = JEX_SCIPSESSIONSTATE_Active;
  fake->listener = fakeListener.Get();
  ASSERT_TRUE(fake->ops->terminate(fake));
  // The sender's own session completes even though the router answers 404. For the one who ends a
  // session, a dialog the other side does not know is as good as ended.
  ASSERT_TRUE(fakeListener.WaitFor("terminate completed"));
  EXPECT_EQ(JexScipSessionGetState(r), JEX_SCIPSESSIONSTATE_WaitLocalAccept);
  EXPECT_GE(log.Count(JEX_LOGLEVEL_ERROR, "Unknown dialog"), 1) << log.Dump();
  JexScipSessionRelease(fake);
  JexScipSessionRelease(s);
  callee.Clear();
}

TEST_F(ScipSessionTest, RelayingRouterCarriesASessionBetweenTwoUsers) {
  JexTestLogCapture log(kLog);
  Network net;
  Registrar registrar;
  LoginListener login1, login2;
  Callee callee;  // the second user's handler
  SessionListener listener, spoofed;
  // The last argument makes the router relay commands between its registered users instead of
  // handling them itself, so it needs no session handler here.
  Node router(net, "scip:router@127.0.0.1", true, true, 0, true);
  Node alice(net, "scip:alice@127.0.0.1", true, false);
  Node bob(net, "scip:bob@127.0.0.1", true, false);
  // The initiate of this node is never answered. The short limit of 300 ms makes it give up
  // quickly instead of after the usual wait.
  Node mallory(net, "scip:mallory@127.0.0.1", true, false,
               300 * JEX_TIME_NANOSECONDS_PER_MILLISECOND);
  bob.Stack()->ops->setSessionHandler(bob.Stack(), callee.Get());
  // The user ids follow the order of the logins: alice becomes "user-1" and bob "user-2". The
  // addresses used below depend on that order.
  Login(router, alice, registrar, login1);
  if (HasFatalFailure()) return;
  Login(router, bob, registrar, login2, false);
  if (HasFatalFailure()) return;
  EXPECT_EQ(Text(JexScipSignalingConnectionGetUserId(&bob.Stack()->connection)), "user-2");
  // Alice's session to "user-2" reaches Bob through the router and back.
  JexScipSession* s = alice.Stack()->ops->createSession(alice.Stack(), "user-2", nullptr, nullptr,
                                                        nullptr);
  ASSERT_NE(s, nullptr);
  Capabilities c(1000);
  s->ops->setLocalCapabilities(s, c.Get());
  ASSERT_TRUE(s->ops->initiate(s, listener.Get()));
  ASSERT_TRUE(listener.WaitFor("accepted")) << log.Dump();
  JexScipSession* in = callee.Last();
  ASSERT_NE(in, nullptr);
  // The ids pass through the router unchanged: the second user sees the first user's id as the
  // remote one, not the router's.
  EXPECT_EQ(Text(&in->remoteUri), "user-1");
  EXPECT_EQ(Text(&in->localUri), "user-2");
  EXPECT_EQ(RemoteBandwidth(in), 1000u);
  ASSERT_TRUE(s->ops->terminate(s));
  ASSERT_TRUE(listener.WaitFor("terminate completed"));
  ASSERT_TRUE(callee.listener.WaitFor("terminated 7"));
  // Mallory claims to be Alice over her own connection: dropped unanswered.
  ASSERT_TRUE(JexScipSignalingStackStart(mallory.Stack()));
  JexUri peer;
  ASSERT_NE(JexUriConstructStr(&peer, router.Uri("router").c_str(), JexMemoryGetAllocator()),
            nullptr);
  JexRemoteEntity* remote = JexScipSignalingStackGetRemote(&mallory.Stack()->core, &peer, nullptr);
  JexUriDestruct(&peer);
  ASSERT_NE(remote, nullptr);
  // The fifth node's session gives "user-1" as its sender, while its connection never registered
  // as that user. The router compares the two.
  JexScipSession* fake = JexScipSignalingStackCreateSessionDialog(&mallory.Stack()->core, remote,
                                                                  "user-1", "user-2", false);
  JexRemoteEntityRelease(remote);
  ASSERT_NE(fake, nullptr);
  Capabilities f(1);
  fake->ops->setLocalCapabilities(fake, f.Get());
  ASSERT_TRUE(fake->ops->initiate(fake, spoofed.Get()));
  // Reason 1 stands for no response. The router drops such a command without a reply, so the
  // sender sees only its time-out and not a refusal code.
  ASSERT_TRUE(spoofed.WaitFor("terminated 1")) << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "is attempting to spoof user-1. Request ignored."), 1);
  // The callee's last session is still the one from before, so nothing was passed on to the second
  // user.
  EXPECT_EQ(callee.Last(), in);  // Bob saw nothing of it
  EXPECT_TRUE(sciptest::Xmllint(net.Temp(), sciptest::SentPackets(log)));
  JexScipSessionRelease(fake);
  JexScipSessionRelease(s);
  callee.Clear();
}

// Received commands in every kind of state, answered without any network:
// the reply's code and the state afterwards.
TEST_F(ScipSessionTest, CommandsOutOfPlaceAreRefusedWithTheirCode) {
  // kNone gives the command no body at all, kEmpty a body without capabilities, and kCaps one with
  // them. For an initiate the difference decides its meaning: in the active state an empty one is
  // a refresh, one with capabilities is a change.
  enum Body { kNone, kEmpty, kCaps };
  // A row reads as command, starting state, body and pending flag, then the expected code and the
  // state afterwards. For example, an initiate with capabilities in Active gets 421 when an
  // incoming update is already pending, and the session stays active. In most refusals the state
  // must not move.
  const struct {
    uint32_t kind;
    JexScipSessionState state;
    Body body;
    bool updatePending;
    uint32_t code;
    JexScipSessionState after;
  } cases[] = {
      {JEX_SCIPCOMMANDCHOICEKIND_SessionInitiate, JEX_SCIPSESSIONSTATE_Idle, kEmpty, false, 407,
       JEX_SCIPSESSIONSTATE_Idle},
      {JEX_SCIPCOMMANDCHOICEKIND_SessionInitiate, JEX_SCIPSESSIONSTATE_Idle, kCaps, false, 500,
       JEX_SCIPSESSIONSTATE_Authorizing},  // no handler
      {JEX_SCIPCOMMANDCHOICEKIND_SessionInitiate, JEX_SCIPSESSIONSTATE_Authorizing, kCaps, false,
       407, JEX_SCIPSESSIONSTATE_Authorizing},
      {JEX_SCIPCOMMANDCHOICEKIND_SessionInitiate, JEX_SCIPSESSIONSTATE_WaitLocalAccept, kCaps,
       false, 407, JEX_SCIPSESSIONSTATE_WaitLocalAccept},
      {JEX_SCIPCOMMANDCHOICEKIND_SessionInitiate, JEX_SCIPSESSIONSTATE_WaitLocalAccept, kEmpty,
       false, 200, JEX_SCIPSESSIONSTATE_WaitLocalAccept},  // a refresh
      {JEX_SCIPCOMMANDCHOICEKIND_SessionInitiate, JEX_SCIPSESSIONSTATE_Active, kEmpty, false, 200,
       JEX_SCIPSESSIONSTATE_Active},
      {JEX_SCIPCOMMANDCHOICEKIND_SessionInitiate, JEX_SCIPSESSIONSTATE_Active, kCaps, true, 421,
       JEX_SCIPSESSIONSTATE_Active},
      {JEX_SCIPCOMMANDCHOICEKIND_SessionInitiate, JEX_SCIPSESSIONSTATE_Terminating, kCaps, false,
       502, JEX_SCIPSESSIONSTATE_Terminating},
      {JEX_SCIPCOMMANDCHOICEKIND_SessionInitiate, JEX_SCIPSESSIONSTATE_Terminated, kEmpty, false,
       407, JEX_SCIPSESSIONSTATE_Terminated},
      {JEX_SCIPCOMMANDCHOICEKIND_SessionInitiate, JEX_SCIPSESSIONSTATE_Idle, kNone, false, 400,
       JEX_SCIPSESSIONSTATE_Idle},
      {JEX_SCIPCOMMANDCHOICEKIND_SessionAnswer, JEX_SCIPSESSIONSTATE_Idle, kCaps, false, 520,
       JEX_SCIPSESSIONSTATE_Idle},
      {JEX_SCIPCOMMANDCHOICEKIND_SessionAnswer, JEX_SCIPSESSIONSTATE_Initiating, kEmpty, false, 400,
       JEX_SCIPSESSIONSTATE_Initiating},
      {JEX_SCIPCOMMANDCHOICEKIND_SessionAccept, JEX_SCIPSESSIONSTATE_Active, kEmpty, false, 407,
       JEX_SCIPSESSIONSTATE_Active},
      {JEX_SCIPCOMMANDCHOICEKIND_SessionReject, JEX_SCIPSESSIONSTATE_Active, kEmpty, false, 407,
       JEX_SCIPSESSIONSTATE_Active},
      {JEX_SCIPCOMMANDCHOICEKIND_SessionTerminate, JEX_SCIPSESSIONSTATE_Terminated, kEmpty, false,
       404, JEX_SCIPSESSIONSTATE_Terminated},
      {JEX_SCIPCOMMANDCHOICEKIND_SessionTerminate, JEX_SCIPSESSIONSTATE_Terminating, kEmpty, false,
       200, JEX_SCIPSESSIONSTATE_Terminating},
      {JEX_SCIPCOMMANDCHOICEKIND_SessionTerminate, JEX_SCIPSESSIONSTATE_Active, kEmpty, false, 200,
       JEX_SCIPSESSIONSTATE_Terminated},
      {JEX_SCIPCOMMANDCHOICEKIND_SessionUpdate, JEX_SCIPSESSIONSTATE_Active, kCaps, false, 407,
       JEX_SCIPSESSIONSTATE_Active},
      {JEX_SCIPCOMMANDCHOICEKIND_SessionUpdate, JEX_SCIPSESSIONSTATE_WaitLocalAccept, kEmpty, false,
       400, JEX_SCIPSESSIONSTATE_WaitLocalAccept},
      {JEX_SCIPCOMMANDCHOICEKIND_Unsubscribe, JEX_SCIPSESSIONSTATE_Active, kEmpty, false, 400,
       JEX_SCIPSESSIONSTATE_Active},
  };
  Network net;
  Node a(net, "scip:a@127.0.0.1", true, false);
  JexAllocator* al = JexMemoryGetAllocator();
  JexUri peer;
  ASSERT_NE(JexUriConstructStr(&peer, "scip:b@127.0.0.1:9;transport=TLS", al), nullptr);
  JexRemoteEntity* remote = JexScipSignalingStackGetRemote(&a.Stack()->core, &peer, nullptr);
  JexUriDestruct(&peer);
  ASSERT_NE(remote, nullptr);
  // Each row uses a fresh session, so no state is carried over from one command to the next. The
  // remote entity is shared by all of them.
  for (const auto& k : cases) {
    JexScipSession* s = JexScipSignalingStackCreateSessionDialog(&a.Stack()->core, remote, nullptr,
                                                                 "scip:b@127.0.0.1", false);
    ASSERT_NE(s, nullptr);
    // The state is written directly because reaching, say, Terminating by real messages would need
    // a peer, and here there is none.
    s->state = k.state;
    s->incomingUpdatePending = k.updatePending;
    // The same number goes into the header below as the sender's id, so the command looks as if it
    // came from the dialog's own peer.
    s->dialog.remoteId = 9;
    JexSharedPtr body;
    // An empty pointer stands for the missing body. The row with kNone keeps it, and the command
    // is then answered with 400.
    JexSharedPtrConstructDefault(&body);
    JexScelCapabilities caps = sciptest::ScelCapabilities(10);
    if (k.body != kNone) {
      // The empty pointer is destructed first, because each constructor below builds its body over
      // the same storage.
      JexSharedPtrDestruct(&body);
      switch (k.kind) {
        case JEX_SCIPCOMMANDCHOICEKIND_SessionInitiate:
          ASSERT_NE(JexScipSessionInitiateConstructCStr(&body, "peer", al), nullptr);
          if (k.body == kCaps) JexScipSessionInitiateSetCapabilities(&body, &caps);
          break;
        case JEX_SCIPCOMMANDCHOICEKIND_SessionAnswer:
          ASSERT_NE(JexScipSessionAnswerConstructCStr(&body, "peer", al), nullptr);
          if (k.body == kCaps) JexScipSessionAnswerSetCapabilities(&body, &caps);
          break;
        case JEX_SCIPCOMMANDCHOICEKIND_SessionUpdate:
          ASSERT_NE(JexScipSessionUpdateConstructDefault(&body, al), nullptr);
          if (k.body == kCaps) JexScipSessionUpdateSetCapabilities(&body, &caps);
          break;
        case JEX_SCIPCOMMANDCHOICEKIND_SessionAccept:
          ASSERT_NE(JexScipSessionAcceptConstructDefault(&body, al), nullptr);
          break;
        case JEX_SCIPCOMMANDCHOICEKIND_SessionReject:
          ASSERT_NE(JexScipSessionRejectConstructDefault(&body, al), nullptr);
          break;
        case JEX_SCIPCOMMANDCHOICEKIND_SessionTerminate:
          ASSERT_NE(JexScipSessionTerminateConstructDefault(&body, al), nullptr);
          break;
        // This is reached by the Unsubscribe row. It carries a valid body of its kind but is no
        // session command, so the session answers 400.
        default:
          ASSERT_NE(JexScipUnsubscribeConstructDefault(&body, al), nullptr);
          break;
      }
    }
    JexSharedPtr header, command;
    JexScipReply reply;
    ASSERT_NE(JexScipHeaderConstruct(&header, 9, s->dialog.localId, true, al), nullptr);
    ASSERT_NE(JexScipCommandConstructFrom(&command, &header, k.kind, &body, al), nullptr);
    // The reply starts as 200. A row that expects 200 therefore shows that the session raised no
    // objection, and every other code was set while the command was processed.
    ASSERT_NE(JexScipReplyConstruct(&reply, &header, 200, al), nullptr);
    // The command enters through the dialog's own table, so the choice of handler by kind is
    // tested along with the handlers.
    s->dialog.ops->processRequest(&s->dialog, "scip:b@127.0.0.1", &command, &reply);
    EXPECT_EQ(JexScipReplyGetResult(&reply), k.code) << k.kind << " in " << k.state;
    EXPECT_EQ(JexScipSessionGetState(s), k.after) << k.kind << " in " << k.state;
    JexScipReplyDestruct(&reply);
    JexScipCommandDestruct(&command);
    JexProtocolHeaderInfoDestruct(&header);
    JexSharedPtrDestruct(&body);
    JexScelCapabilitiesDestruct(&caps);
    // Many rows leave the session in a live state such as Active or Terminating, so each one is
    // stopped before its reference is dropped.
    JexScipSessionStop(s);
    JexScipSessionRelease(s);
  }
  // Without capabilities an initiate is not sent and the session stays idle;
  // ending a terminated session again does nothing.
  JexScipSession* s = JexScipSignalingStackCreateSessionDialog(&a.Stack()->core, remote, nullptr,
                                                               "scip:b@127.0.0.1", false);
  ASSERT_NE(s, nullptr);
  SessionListener listener;
  EXPECT_FALSE(s->ops->initiate(s, listener.Get()));
  EXPECT_EQ(JexScipSessionGetState(s), JEX_SCIPSESSIONSTATE_Idle);
  // Nor with capabilities that cannot be described: a DTLS connection
  // without fingerprints.
  {
    JexMediaDescription dtls;
    ASSERT_NE(JexMediaDescriptionConstruct(&dtls, 3, JEX_MEDIADESCRIPTION_KIND_Audio,
                                           JEX_MEDIADESCRIPTION_PROFILE_Avpf, al),
              nullptr);
    // Marking the connection as DTLS without adding a fingerprint makes it one that cannot be put
    // into a message.
    dtls.dtls = true;
    JexVector<JexMediaDescription> one;
    JexVectorMediaDescriptionConstructDefault(&one, al);
    ASSERT_TRUE(JexVectorMediaDescriptionPushBack(&one, &dtls));
    Capabilities bad(100);
    // Neither adding the connection nor setting the capabilities fails. The problem comes up when
    // initiate has to describe them, and the session is then still idle, as if initiate had not
    // been called.
    EXPECT_TRUE(JexSessionCapabilitiesAddConnections(bad.Get(), &one));
    EXPECT_EQ(s->ops->setLocalCapabilities(s, bad.Get()), 0);
    EXPECT_FALSE(s->ops->initiate(s, listener.Get()));
    EXPECT_EQ(JexScipSessionGetState(s), JEX_SCIPSESSIONSTATE_Idle);
    JexVectorMediaDescriptionDestruct(&one);
    JexMediaDescriptionDestruct(&dtls);
  }
  EXPECT_FALSE(s->ops->setListener(s, listener.Get()));  // only while authorizing
  EXPECT_FALSE(s->ops->accept(s));
  EXPECT_FALSE(s->ops->acceptUpdate(s, true));
  EXPECT_FALSE(s->ops->sendGenericCommand(s, "x", "y"));  // idle
  // The listener is set directly because setListener has just been refused and neither initiate
  // got as far as taking it.
  s->listener = listener.Get();
  // The first reason wins. Expired is reported as "terminated 8"; the glare after it would be
  // "terminated 5" but finds the session already ended, so the listener hears one event.
  JexScipSessionDoTerminate(s, JEX_SESSIONDIALOGENDREASON_Expired, true);
  JexScipSessionDoTerminate(s, JEX_SESSIONDIALOGENDREASON_Glare, true);
  EXPECT_EQ(listener.Events(), std::vector<std::string>{"terminated 8"});
  JexScipSessionRelease(s);
  JexRemoteEntityRelease(remote);
}

// One show command for two sources: the first (no enabled flag, with
// parameters) is shown, the second (enabled false) hidden, in order.
TEST_F(ScipSessionTest, ShowCommandShowsAndHidesItsSourcesInOrder) {
  Network net;
  Node a(net, "scip:a@127.0.0.1", true, false);
  JexAllocator* al = JexMemoryGetAllocator();
  JexUri peer;
  ASSERT_NE(JexUriConstructStr(&peer, "scip:b@127.0.0.1:9;transport=TLS", al), nullptr);
  JexRemoteEntity* remote = JexScipSignalingStackGetRemote(&a.Stack()->core, &peer, nullptr);
  JexUriDestruct(&peer);
  ASSERT_NE(remote, nullptr);
  JexScipSession* s = JexScipSignalingStackCreateSessionDialog(&a.Stack()->core, remote, nullptr,
                                                               "scip:b@127.0.0.1", false);
  ASSERT_NE(s, nullptr);
  SessionListener listener;
  // Only an established session acts on a show command, so the active state, the listener and the
  // peer's dialog id are filled in by hand.
  s->state = JEX_SCIPSESSIONSTATE_Active;
  s->listener = listener.Get();
  s->dialog.remoteId = 9;
  JexScelReceiveSource shown, hidden;
  JexProtocolShowParameters params;
  ASSERT_NE(JexScelReceiveSourceConstruct(&shown, al), nullptr);
  ASSERT_NE(JexScelReceiveSourceConstruct(&hidden, al), nullptr);
  ASSERT_NE(JexProtocolShowParametersConstruct(&params, al), nullptr);
  JexProtocolShowParametersSetFramesPerSec(&params, 30);
  // No enabled flag is set on this source. A missing flag counts as enabled, so it is shown, while
  // the other source needs an explicit false to be hidden.
  JexScelReceiveSourceSetSourceId(&shown, 3);
  JexScelReceiveSourceSetParams(&shown, &params);
  JexScelReceiveSourceSetSourceId(&hidden, 5);
  JexScelReceiveSourceSetEnabled(&hidden, false);
  JexVector<JexSharedPtr> list;
  JexVectorSharedVoidPtrConstructDefault(&list, al);
  // The position in this list sets the order in which the listener hears of the sources.
  JexVectorSharedVoidPtrPushBack(&list, &shown);
  JexVectorSharedVoidPtrPushBack(&list, &hidden);
  JexScelCapabilities caps;
  ASSERT_NE(JexScelCapabilitiesConstruct(&caps, al), nullptr);
  JexScelCapabilitiesSetReceiveSources(&caps, &list);
  // The show command travels as an initiate whose capabilities hold nothing but receive sources.
  JexScipSessionInitiate body;
  ASSERT_NE(JexScipSessionInitiateConstructCStr(&body, "peer", al), nullptr);
  JexScipSessionInitiateSetCapabilities(&body, &caps);
  JexSharedPtr header, command;
  JexScipReply reply;
  ASSERT_NE(JexScipHeaderConstruct(&header, 9, s->dialog.localId, true, al), nullptr);
  ASSERT_NE(JexScipCommandConstructFrom(&command, &header, JEX_SCIPCOMMANDCHOICEKIND_SessionInitiate,
                                        &body, al),
            nullptr);
  ASSERT_NE(JexScipReplyConstruct(&reply, &header, 200, al), nullptr);
  s->dialog.ops->processRequest(&s->dialog, "scip:b@127.0.0.1", &command, &reply);
  EXPECT_EQ(JexScipReplyGetResult(&reply), 200u);
  // The complete list is compared: the initiate must be taken as a show command alone, with no
  // event about updated capabilities, and the session remains active without an accept.
  EXPECT_EQ(listener.Events(), (std::vector<std::string>{"show 3 fps 30", "hide 5"}));
  EXPECT_EQ(JexScipSessionGetState(s), JEX_SCIPSESSIONSTATE_Active);
  JexScipReplyDestruct(&reply);
  JexScipCommandDestruct(&command);
  JexProtocolHeaderInfoDestruct(&header);
  JexScipSessionInitiateDestruct(&body);
  JexScelCapabilitiesDestruct(&caps);
  JexVectorSharedVoidPtrDestruct(&list);
  JexSharedPtrDestruct(&params);
  JexScelReceiveSourceDestruct(&hidden);
  JexScelReceiveSourceDestruct(&shown);
  JexScipSessionStop(s);
  EXPECT_EQ(listener.Events().size(), 2u);  // stopping tells nobody
  JexScipSessionRelease(s);
  JexRemoteEntityRelease(remote);
}

// The session is built again and again with a different allocation failing, until one run
// succeeds. The callback returns false for a run that failed and true for one that got through.
// The node, address and remote entity are made beforehand with the normal allocator, so the
// failures hit the session's construction alone.
TEST_F(ScipSessionTest, ConstructionUndoesEveryStepOnFailure) {
  Network net;
  Node a(net, "scip:a@127.0.0.1", true, false);
  JexUri peer;
  ASSERT_NE(JexUriConstructStr(&peer, "scip:b@127.0.0.1:9;transport=TLS", JexMemoryGetAllocator()),
            nullptr);
  JexRemoteEntity* remote = JexScipSignalingStackGetRemote(&a.Stack()->core, &peer, nullptr);
  JexUriDestruct(&peer);
  ASSERT_NE(remote, nullptr);
  JexTestForEachAllocationFailure([&](JexAllocator* al) {
    // The block for the session itself comes from the failing allocator too, so its failure is one
    // of the cases.
    JexScipSession* s = static_cast<JexScipSession*>(JexAllocatorAllocate(al, sizeof *s));
    if (s == nullptr) return false;
    if (JexScipSessionConstruct(s, 7, remote, nullptr, "scip:b@127.0.0.1", false,
                                &a.Stack()->core, al) == nullptr) {
      // When construction fails, the block still belongs to the caller and has to be given back
      // here with its size. After a success the release gives it back together with the session,
      // so freeing it here as well would free it twice.
      JexAllocatorDeallocate(al, s, sizeof *s);
      return false;
    }
    JexScipSessionRelease(s);
    return true;
  });
  JexRemoteEntityRelease(remote);
}

}  // namespace
