// The XMPP signalling connection against ejabberd, a second server beside
// Prosody: DIGEST-MD5 (the only mechanism left on) with a good and a wrong
// password, and X-OAUTH2 with a token ejabberd issued, over STARTTLS on the
// TLS transport (a token goes only over an encrypted stream), with a token
// it never issued refused; the library's room membership in ejabberd's own
// MUC service (XEP-0045): join, occupants, chat both ways, leave; and the
// sign-in over XMPP's WebSocket framing (RFC 7395) on ejabberd's HTTP
// listener. Where ejabberd is missing or cannot start, the tests skip with
// the reason.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "common/ejabberdserver.h"
#include "common/heap.h"
#include "common/logcapture.h"
#include "common/loopbackport.h"
#include "jex/transport/tls/jexcstlstransport.h"
#include "jex/utils/jexstring.h"
#include "jex/xmpp/plugin/jexxmppsignalingconnection.h"
#include "xmpp/xmppserviceclient.h"
#include "xmpp/xmppsession.h"
#include "xmpp/xmppwebsocketremote.h"

namespace {

// A certificate and key for "localhost", made with openssl into folder;
// the PEM text of both, or "" when openssl failed.
std::string EjabberdCertificate(const std::string& folder) {
  const std::string command =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
      "-addext subjectAltName=DNS:localhost -keyout '" +
      folder + "/ej.key' -out '" + folder + "/ej.crt' >/dev/null 2>&1";
  if (system(command.c_str()) != 0) return "";
  std::ifstream crt(folder + "/ej.crt"), key(folder + "/ej.key");
  std::stringstream both;
  both << crt.rdbuf() << key.rdbuf();
  return both.str();
}

std::string EjabberdCa(const std::string& folder) {
  std::ifstream crt(folder + "/ej.crt");
  return std::string(std::istreambuf_iterator<char>(crt), std::istreambuf_iterator<char>());
}

TEST(XmppEjabberdTest, DigestMd5SignIn) {
  JexTestEjabberdOptions o;
  o.users = {{"alice", "s3cret"}};
  o.disabledMechanisms = {"PLAIN", "SCRAM-SHA-1", "SCRAM-SHA-256", "SCRAM-SHA-512", "X-OAUTH2"};
  JexTestEjabberd server(o);
  if (!server.Up()) GTEST_SKIP() << server.Why();
  {
    Session s("alice@localhost", "s3cret", JEX_LOGINTYPE_Password, server.Port());
    ASSERT_EQ(JexXmppSignalingConnectionConnect(s.C()), 0);
    ASSERT_TRUE(s.WaitFor("result ")) << s.Dump() << server.Log();
    EXPECT_TRUE(s.WaitFor("result 0")) << s.Dump() << server.Log();
    EXPECT_EQ(s.BoundJid(), "alice@localhost/desk");
    ASSERT_TRUE(s.Ping("localhost"));
    EXPECT_TRUE(s.WaitFor("ping result")) << s.Dump();
  }
  {
    Session s("alice@localhost", "wrong", JEX_LOGINTYPE_Password, server.Port());
    ASSERT_EQ(JexXmppSignalingConnectionConnect(s.C()), 0);
    ASSERT_TRUE(s.WaitFor("result ")) << s.Dump();
    EXPECT_EQ(s.Dump().find("result 0"), std::string::npos) << s.Dump();
    EXPECT_EQ(s.SettledState(), JEX_XMPPCONNECTIONSTATE_Idle);
  }
}

// A session over STARTTLS: the stack's TLS transport over its TCP one,
// trusting the test's certificate, and the server's address marked for
// STARTTLS with the host name checked.
struct EjabberdTls {
  JexCsTlsTransport tls;
  bool built = false;
};

std::unique_ptr<Session> StartTlsSession(const char* secret, JexLoginType type, uint16_t port,
                                         const std::string& ca, EjabberdTls* t) {
  auto prepare = [t, ca](XmppTestStack& s) {
    t->built = JexCsTlsTransportConstruct(&t->tls, nullptr, s.Tcp(), nullptr, Heap()) != nullptr;
    ASSERT_TRUE(t->built);
    s.destroyUpper = [t] { JexCsTlsTransportDestruct(&t->tls); };
    JexTransportAddress local;
    ASSERT_NE(JexTransportAddressConstructFromName(
                  &local, JexCsTlsTransportGetPlugIn(&t->tls), "127.0.0.1:0", 11),
              nullptr);
    JexString pem;
    JexStringConstructCStr(&pem, ca.c_str(), Heap());
    EXPECT_TRUE(JexCsTlsTransportAddressSetTlsInfo(&local, nullptr, nullptr, nullptr, nullptr,
                                                   &pem, false, true));
    JexStringDestruct(&pem);
    EXPECT_TRUE(JexXmppSignalingStackAddListener(s.Stack(), "xmpp",
                                                 JexCsTlsTransportGetPlugIn(&t->tls), &local));
    JexTransportAddressDestruct(&local);
  };
  auto remote = [t, port](XmppTestStack& s) -> JexRemoteEntity* {
    const std::string text = "127.0.0.1:" + std::to_string(port);
    JexTransportAddress a;
    JexTransportPlugIn** plugIn = JexCsTlsTransportGetPlugIn(&t->tls);
    EXPECT_NE(JexTransportAddressConstructFromName(&a, plugIn, text.c_str(), text.size()),
              nullptr);
    JexString host;
    JexStringConstructCStr(&host, "localhost", Heap());
    EXPECT_TRUE(JexCsTlsTransportAddressSetHostName(&a, &host));
    JexStringDestruct(&host);
    EXPECT_TRUE(JexCsTlsTransportAddressSetStartTls(&a, true));
    JexRemoteEntity* r = JexXmppSignalingStackGetRemote(s.Stack(), plugIn, &a);
    JexTransportAddressDestruct(&a);
    return r;
  };
  return std::make_unique<Session>("alice@localhost", secret, type, prepare, remote, false);
}

TEST(XmppEjabberdTest, XOAuth2TokenOverStartTls) {
  JexTestTempFolder folder("ejtls");
  const std::string pem = EjabberdCertificate(folder.Path());
  if (pem.empty()) GTEST_SKIP() << "openssl could not make the server's certificate";
  JexTestEjabberdOptions o;
  o.users = {{"alice", "s3cret"}};
  o.certificatePem = pem;
  JexTestEjabberd server(o);
  if (!server.Up()) GTEST_SKIP() << server.Why();
  std::string issued = server.Run("oauth_issue_token alice@localhost 3600 sasl_auth");
  ASSERT_FALSE(issued.empty()) << server.LastOutput() << server.Log();
  const std::string token = issued.substr(0, issued.find_first_of(" \t\n"));
  ASSERT_FALSE(token.empty()) << issued;
  const std::string ca = EjabberdCa(folder.Path());
  JexTestLogCapture log({.filter = "debug@all"});
  {
    EjabberdTls t;
    std::unique_ptr<Session> s =
        StartTlsSession(token.c_str(), JEX_LOGINTYPE_AccessToken, server.Port(), ca, &t);
    ASSERT_EQ(JexXmppSignalingConnectionConnect(s->C()), 0);
    ASSERT_TRUE(s->WaitFor("result ")) << s->Dump() << server.Log();
    EXPECT_TRUE(s->WaitFor("result 0")) << s->Dump() << server.Log() << log.Dump();
    EXPECT_TRUE(JexXmppSignalingConnectionQueryTransport(s->C()));
  }
  {
    EjabberdTls t;
    std::unique_ptr<Session> s =
        StartTlsSession("not-a-token", JEX_LOGINTYPE_AccessToken, server.Port(), ca, &t);
    ASSERT_EQ(JexXmppSignalingConnectionConnect(s->C()), 0);
    ASSERT_TRUE(s->WaitFor("result ")) << s->Dump();
    EXPECT_EQ(s->Dump().find("result 0"), std::string::npos) << s->Dump();
  }
}

// ejabberd's MUC service at "conference.localhost": rooms made by their
// first occupant, open to every user.
const char kMucModule[] =
    "  mod_muc:\n    host: \"conference.localhost\"\n    access: all\n    access_create: all\n";

// Two clients of the library in a room of ejabberd's own MUC service: each
// joins, hears of the other, and gets the other's room message (and its
// own, as MUC echoes it); a leave reaches the one who stays.
TEST(XmppEjabberdTest, RoomJoinAndChatInItsMucService) {
  JexTestEjabberdOptions o;
  o.users = {{"alice", "s3cret"}, {"bob", "s3cret"}};
  o.modules = kMucModule;
  JexTestEjabberd server(o);
  if (!server.Up()) GTEST_SKIP() << server.Why();
  XmppServiceRuntime runtime;
  {
    xmppclient::Client alice(&runtime, "alice@localhost", server.Port());
    xmppclient::Client bob(&runtime, "bob@localhost", server.Port());
    ASSERT_TRUE(alice.SignIn("desk")) << alice.events.Dump() << server.Log();
    ASSERT_TRUE(bob.SignIn("phone")) << bob.events.Dump() << server.Log();
    xmppclient::Occupancy a(&alice, "talk@conference.localhost", "Alice");
    xmppclient::Occupancy b(&bob, "talk@conference.localhost", "Bob");
    ASSERT_TRUE(a.Join()) << a.events.Dump() << server.Log();
    ASSERT_TRUE(b.Join()) << b.events.Dump() << server.Log();
    EXPECT_TRUE(b.events.WaitForPart(" Alice")) << b.events.Dump();
    EXPECT_TRUE(a.events.WaitForPart(" Bob")) << a.events.Dump();

    ASSERT_TRUE(a.m->table->SendMessage(a.m, &XmppText("hello from Alice")));
    EXPECT_TRUE(b.events.WaitFor("message hello from Alice")) << b.events.Dump();
    EXPECT_TRUE(a.events.WaitFor("message hello from Alice")) << a.events.Dump();
    ASSERT_TRUE(b.m->table->SendMessage(b.m, &XmppText("hello from Bob")));
    EXPECT_TRUE(a.events.WaitFor("message hello from Bob")) << a.events.Dump();

    ASSERT_TRUE(b.m->table->Leave(b.m));
    EXPECT_TRUE(b.events.WaitFor("left")) << b.events.Dump();
    EXPECT_TRUE(a.events.WaitForPart("removed Bob")) << a.events.Dump();
    ASSERT_TRUE(a.m->table->Leave(a.m));
    EXPECT_TRUE(a.events.WaitFor("left")) << a.events.Dump();
  }
}

// The sign-in over XMPP's WebSocket framing on ejabberd's HTTP listener:
// bind, presence, a ping and the sign-out, as against Prosody.
TEST(XmppEjabberdTest, SignInOverWebSocket) {
  JexTestEjabberdOptions o;
  o.users = {{"alice", "s3cret"}};
  o.webSocketPath = "/ws-xmpp";
  JexTestEjabberd server(o);
  if (!server.Up()) GTEST_SKIP() << server.Why();
  ASSERT_TRUE(jextest::WaitForLoopback(server.HttpPort())) << "the HTTP port never opened";
  WebSocketRemote remote;
  remote.uri = "ws://127.0.0.1:" + std::to_string(server.HttpPort()) + "/ws-xmpp";
  JexTestLogCapture log("warning@all");
  Session s(
      "alice@localhost", "s3cret", JEX_LOGINTYPE_Password,
      [&remote](XmppTestStack& st) { remote.Prepare(st); },
      [&remote](XmppTestStack& st) { return remote.Remote(st); }, true);
  ASSERT_EQ(JexXmppSignalingConnectionConnect(s.C()), 0) << log.Dump();
  ASSERT_TRUE(s.WaitFor("result 0")) << s.Dump() << server.Log() << log.Dump();
  EXPECT_EQ(s.BoundJid(), "alice@localhost/desk");
  JexXmppPresence presence;
  ASSERT_NE(JexXmppPresenceConstruct(&presence, Heap()), nullptr);
  EXPECT_TRUE(JexXmppSignalingConnectionSendPresence(s.C(), &presence));
  JexXmppPresenceDestruct(&presence);
  ASSERT_TRUE(s.Ping("localhost"));
  EXPECT_TRUE(s.WaitFor("ping result")) << s.Dump() << server.Log();
  EXPECT_EQ(JexXmppSignalingConnectionDisconnect(s.C()), 0);
  ASSERT_TRUE(s.WaitFor("disconnected 0")) << s.Dump() << server.Log();
  EXPECT_EQ(s.SettledState(), JEX_XMPPCONNECTIONSTATE_Idle);
}

}  // namespace
