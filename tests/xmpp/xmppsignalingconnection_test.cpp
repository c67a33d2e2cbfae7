// The XMPP signalling connection against a Prosody server the test starts:
// a SCRAM-SHA-1 sign-in that binds a resource, presence sent and reflected,
// an orderly sign-out; the result codes of a wrong password and of
// credentials no offered mechanism fits (reported at once); a second
// sign-in with the same resource ending the first one's stream (conflict);
// and a component signing in with the XEP-0114 handshake. Against a
// hostile server (tests/xmpp/hostilefeatures.py): features twice on one
// stream, SASL offered again after its success, the bind offered twice or
// features after it, and a second SASL success each end the stream with a
// reason after one authentication and at most one bind.
#include "common/heap.h"
#include "jex/xmpp/plugin/jexxmppsignalingconnection.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "common/prosodyserver.h"
#include "common/logcapture.h"
#include "common/tempfolder.h"
#include "jex/xmpp/plugin/jexxmppcore.h"
#include "jex/xmpp/plugin/jexxmppstanza.h"
#include "jex/xmpp/plugin/jexxmppstanza_gen.h"
#include "transport/pythonpeer.h"
#include "xmpp/xmppsession.h"

namespace xmppsignalingconnection_test {

namespace {

// A server with the one user alice@localhost, password "s3cret".
JexTestProsodyOptions AliceOnly() {
  JexTestProsodyOptions o;
  o.users = {{"alice", "s3cret"}};
  return o;
}

TEST(XmppSignalingConnectionTest, SignsInBindsSendsPresenceAndSignsOut) {
  JexTestProsody prosody(AliceOnly());
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  Session s("Alice@LOCALHOST", "s3cret", JEX_LOGINTYPE_Password, prosody.Port());
  EXPECT_EQ(JexXmppSignalingConnectionGetState(s.C()), JEX_XMPPCONNECTIONSTATE_Idle);
  ASSERT_EQ(JexXmppSignalingConnectionConnect(s.C()), 0);
  EXPECT_EQ(JexXmppSignalingConnectionConnect(s.C()), 1);
  ASSERT_TRUE(s.WaitFor("connected")) << s.Dump() << prosody.Log();
  EXPECT_TRUE(s.WaitFor("result 0")) << s.Dump();
  EXPECT_EQ(s.BoundJid(), "alice@localhost/desk");
  JexXmppPresence presence;
  ASSERT_NE(JexXmppPresenceConstruct(&presence, Heap()), nullptr);
  EXPECT_TRUE(JexXmppSignalingConnectionSendPresence(s.C(), &presence));
  JexXmppPresenceDestruct(&presence);
  EXPECT_TRUE(s.WaitFor("presence")) << s.Dump();
  EXPECT_EQ(JexXmppSignalingConnectionDisconnect(s.C()), 0);
  ASSERT_TRUE(s.WaitFor("disconnected 0")) << s.Dump();
  EXPECT_EQ(s.SettledState(), JEX_XMPPCONNECTIONSTATE_Idle);
  EXPECT_EQ(s.BoundJid(), "(none)");
  EXPECT_EQ(JexXmppSignalingConnectionDisconnect(s.C()), 2);
}

TEST(XmppSignalingConnectionTest, ReceivedRequestsAreAnswered) {
  JexTestProsody prosody(AliceOnly());
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  Session a("alice@localhost", "s3cret", JEX_LOGINTYPE_Password, prosody.Port(), "a");
  Session b("alice@localhost", "s3cret", JEX_LOGINTYPE_Password, prosody.Port(), "b");
  ASSERT_EQ(JexXmppSignalingConnectionConnect(a.C()), 0);
  ASSERT_EQ(JexXmppSignalingConnectionConnect(b.C()), 0);
  ASSERT_TRUE(a.WaitFor("result 0") && b.WaitFor("result 0")) << a.Dump() << b.Dump();
  // The server answers a ping to itself; b answers one to it (the owner
  // adds nothing: an empty result).
  ASSERT_TRUE(a.Ping("localhost"));
  ASSERT_TRUE(a.WaitFor("ping ")) << a.Dump();
  EXPECT_TRUE(a.WaitFor("ping result")) << a.Dump();
  ASSERT_TRUE(a.Ping("alice@localhost/b"));
  EXPECT_TRUE(b.WaitFor("iq request")) << b.Dump();
  ASSERT_TRUE(a.WaitFor("ping ", 2)) << a.Dump();
  EXPECT_TRUE(a.WaitFor("ping result", 2)) << a.Dump();
}

TEST(XmppSignalingConnectionTest, FailedSignInsReportTheirCodes) {
  JexTestProsody prosody(AliceOnly());
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  {
    Session s("alice@localhost", "wrong", JEX_LOGINTYPE_Password, prosody.Port());
    ASSERT_EQ(JexXmppSignalingConnectionConnect(s.C()), 0);
    ASSERT_TRUE(s.WaitFor("result ")) << s.Dump();
    EXPECT_TRUE(s.WaitFor("result 7")) << s.Dump();
  }
  {
    // No mechanism fits a token over an unencrypted stream: the attempt
    // ends at once, not at the connect timer.
    Session s("alice@localhost", "token", JEX_LOGINTYPE_AccessToken, prosody.Port());
    ASSERT_EQ(JexXmppSignalingConnectionConnect(s.C()), 0);
    ASSERT_TRUE(s.WaitFor("result ")) << s.Dump();
    EXPECT_TRUE(s.WaitFor("result 8")) << s.Dump();
    EXPECT_EQ(s.SettledState(), JEX_XMPPCONNECTIONSTATE_Idle);
  }
}

// A server that requires STARTTLS, over a transport that cannot start TLS
// (plain TCP): the attempt ends at once with code 11, before SASL.
TEST(XmppSignalingConnectionTest, StartTlsOverATransportWithoutTlsEndsAtOnce) {
  JexTestTempFolder folder("xmppstarttls");
  const std::string dir = folder.Path();
  if (system(("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost -keyout '" +
              dir + "/server.key' -out '" + dir + "/server.crt' >/dev/null 2>&1")
                 .c_str()) != 0)
    GTEST_SKIP() << "openssl could not make the server's certificate";
  JexTestProsodyOptions o = AliceOnly();
  o.tlsKey = dir + "/server.key";
  o.tlsCertificate = dir + "/server.crt";
  JexTestProsody prosody(o);
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  Session s("alice@localhost", "s3cret", JEX_LOGINTYPE_Password, prosody.Port());
  ASSERT_EQ(JexXmppSignalingConnectionConnect(s.C()), 0);
  ASSERT_TRUE(s.WaitFor("result ")) << s.Dump();
  EXPECT_TRUE(s.WaitFor("result 11")) << s.Dump();
  EXPECT_EQ(s.SettledState(), JEX_XMPPCONNECTIONSTATE_Idle);
}

TEST(XmppSignalingConnectionTest, SameResourceTwiceEndsTheFirstStream) {
  JexTestProsody prosody(AliceOnly());
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  Session first("alice@localhost", "s3cret", JEX_LOGINTYPE_Password, prosody.Port());
  ASSERT_EQ(JexXmppSignalingConnectionConnect(first.C()), 0);
  ASSERT_TRUE(first.WaitFor("result 0")) << first.Dump();
  Session second("alice@localhost", "s3cret", JEX_LOGINTYPE_Password, prosody.Port());
  ASSERT_EQ(JexXmppSignalingConnectionConnect(second.C()), 0);
  ASSERT_TRUE(second.WaitFor("result 0")) << second.Dump();
  // The server ends the older stream with a conflict error.
  EXPECT_TRUE(first.WaitFor("disconnected 4")) << first.Dump() << prosody.Log();
}

TEST(XmppSignalingConnectionTest, ComponentSignsInWithTheHandshake) {
  JexTestProsodyOptions options;
  options.ListenOn({"component"});
  options.hosts = "VirtualHost \"localhost\"\nComponent \"svc.localhost\"\n"
                  "  component_secret = \"comp-secret\"\n";
  JexTestProsody prosody(options);
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  const uint16_t componentPort = prosody.MorePort(0);
  {
    Session s("svc.localhost", "comp-secret", JEX_LOGINTYPE_Password, componentPort);
    ASSERT_EQ(JexXmppSignalingConnectionConnect(s.C()), 0);
    ASSERT_TRUE(s.WaitFor("connected")) << s.Dump() << prosody.Log();
    EXPECT_EQ(s.BoundJid(), "svc.localhost");
  }
  {
    Session s("svc.localhost", "wrong", JEX_LOGINTYPE_Password, componentPort);
    ASSERT_EQ(JexXmppSignalingConnectionConnect(s.C()), 0);
    ASSERT_TRUE(s.WaitFor("result ")) << s.Dump();
    EXPECT_TRUE(s.WaitFor("result 7")) << s.Dump();
  }
}

// The hostile server of hostilefeatures.py in a mode: a guest signs in to
// it; what the server read and what the connection's listener heard.
struct HostileRun {
  std::vector<std::string> server;  // "auth", "bind", "closed", ...
  std::string heard;                // the session's events
  std::string log;
};
HostileRun RunAgainstHostile(const std::string& mode, const std::string& untilHeard,
                             const std::string& lastServerLine = "closed") {
  HostileRun run;
  JexTestPythonPeer peer(
      "import runpy, sys\nsys.argv = sys.argv[1:]\nrunpy.run_path(sys.argv[0], run_name='__main__')\n",
      {std::string(JEX_TEST_SOURCE_DIR) + "/tests/xmpp/hostilefeatures.py", mode});
  std::string line;
  EXPECT_TRUE(peer.ReadLine(&line));
  EXPECT_EQ(line.rfind("port ", 0), 0u) << line;
  if (line.rfind("port ", 0) != 0) return run;
  JexTestLogCapture log("all@all");
  {
    Session s("", "", JEX_LOGINTYPE_Guest, (uint16_t)std::stoi(line.substr(5)));
    EXPECT_EQ(JexXmppSignalingConnectionConnect(s.C()), 0);
    EXPECT_TRUE(s.WaitFor(untilHeard)) << s.Dump();
    run.heard = s.Dump();
    // what the server read until the client closed the stream
    while (peer.ReadLine(&line, 3000)) {
      run.server.push_back(line);
      if (line == lastServerLine || line == "eof") break;
    }
  }
  run.log = log.Dump();
  return run;
}

int Count(const std::vector<std::string>& lines, const std::string& what) {
  int n = 0;
  for (const std::string& l : lines) n += l == what;
  return n;
}

TEST(XmppSignalingConnectionTest, AServerThatAsksForAStepTwiceHasTheStreamEnded) {
  struct Case {
    const char* mode;
    const char* heard;  // the listener's report
    int auths, binds;
    const char* reason;
  } cases[] = {
      {"features-twice", "result 11", 1, 0, "stream features twice on one stream"},
      {"sasl-again", "result 11", 1, 0, "SASL offered again after a successful authentication"},
      {"bind-twice", "result 11", 1, 1, "stream features twice on one stream"},
      {"success-again", "result 11", 1, 0, "a SASL success with no authentication on its way"},
      {"features-after", "disconnected 4", 1, 1,
       "stream features after the session was established"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.mode);
    HostileRun run = RunAgainstHostile(k.mode, k.heard);
    EXPECT_EQ(Count(run.server, "auth"), k.auths) << ::testing::PrintToString(run.server);
    EXPECT_EQ(Count(run.server, "bind"), k.binds) << ::testing::PrintToString(run.server);
    EXPECT_EQ(Count(run.server, "closed"), 1) << ::testing::PrintToString(run.server);
    EXPECT_NE(run.heard.find(k.heard), std::string::npos) << run.heard;
    EXPECT_NE(run.log.find(k.reason), std::string::npos) << run.log;
  }
  // The same server answering as it should: one authentication, one bind.
  HostileRun normal = RunAgainstHostile("normal", "connected", "bind");
  EXPECT_EQ(Count(normal.server, "auth"), 1);
  EXPECT_NE(normal.heard.find("result 0"), std::string::npos) << normal.heard;
}

// XEP-0114's handshake: SHA-1 over the stream id and the secret (the value
// python3's hashlib gives).
TEST(XmppSignalingConnectionTest, HandshakeDigest) {
  char out[41];
  JexXmppComponentHandshake("3BF96D32", "secret", out);
  EXPECT_STREQ(out, "b09ea9b3b7f586be8a08d0a3dd7466f110aeb136");
}

}  // namespace

}  // namespace xmppsignalingconnection_test
