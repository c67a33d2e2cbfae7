// The XMPP signalling connection against a Prosody server the test starts:
// a SCRAM-SHA-1 sign-in that binds a resource, presence sent and reflected,
// an orderly sign-out; the result codes of a wrong password and of
// credentials no offered mechanism fits (reported at once); a second
// sign-in with the same resource ending the first one's stream (conflict);
// and a component signing in with the XEP-0114 handshake.
#include "jex/xmpp/plugin/jexxmppsignalingconnection.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "common/prosodyserver.h"
#include "jex/xmpp/plugin/jexxmppcore.h"
#include "jex/xmpp/plugin/jexxmppstanza.h"
#include "jex/xmpp/plugin/jexxmppstanza_gen.h"
#include "xmpp/xmppteststack.h"

namespace {

JexAllocator* Heap() { return JexMemoryGetAllocator(); }

// A server with the one user alice@localhost, password "s3cret".
JexTestProsodyOptions AliceOnly() {
  JexTestProsodyOptions o;
  o.users = {{"alice", "s3cret"}};
  return o;
}

// A connection with its own stack, recording what its listener and owner
// hear.
class Session {
 public:
  Session(const char* user, const char* secret, JexLoginType type, uint16_t port,
          const char* resource = "desk")
      : stack_() {
    listener_.base.ops = &kListenerOps;
    listener_.self = this;
    JexLoginCredentials credentials;
    JexLoginCredentialsConstruct(&credentials, user, secret, type, "", Heap());
    JexRemoteEntity* remote = stack_.RemoteTo(port);
    built_ = JexXmppSignalingConnectionConstruct(&c_, &kOwnerOps, this, remote, false, "localhost",
                                                 &credentials, stack_.Timers(), Heap()) != nullptr;
    JexRemoteEntityRelease(remote);
    JexLoginCredentialsDestruct(&credentials);
    EXPECT_TRUE(built_);
    if (built_) {
      JexXmppSignalingConnectionSetListener(&c_, &listener_.base);
      JexXmppSignalingConnectionSetResource(&c_, resource);
    }
  }
  ~Session() {
    if (built_) {
      // As the service does: timers, then the stack (no socket callback
      // runs after its stop), then the connection.
      JexXmppSignalingConnectionSetListener(&c_, nullptr);
      JexXmppSignalingConnectionStopTimers(&c_);
      JexXmppSignalingStackStop(stack_.Stack());
      JexXmppSignalingConnectionDestruct(&c_);
    }
  }
  JexXmppSignalingConnection* C() { return &c_; }
  // Waits (20 s at most) until `count` events begin with `event`.
  bool WaitFor(const std::string& event, size_t count = 1) {
    std::unique_lock<std::mutex> l(mutex_);
    return cv_.wait_for(l, std::chrono::seconds(20), [&] {
      size_t seen = 0;
      for (const std::string& e : events_)
        if (e.rfind(event, 0) == 0) ++seen;
      return seen >= count;
    });
  }
  std::string Dump() {
    std::lock_guard<std::mutex> l(mutex_);
    std::string out;
    for (const std::string& e : events_) out += e + "\n";
    return out;
  }
  // The report is made before the clean-up returns the state to idle.
  JexXmppSignalingConnectionState SettledState() {
    for (int i = 0; i < 1000; ++i) {
      const JexXmppSignalingConnectionState st = JexXmppSignalingConnectionGetState(&c_);
      if (st != JEX_XMPPCONNECTIONSTATE_Ended) return st;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return JexXmppSignalingConnectionGetState(&c_);
  }
  // Pings a JID; the answer's type is recorded.
  bool Ping(const std::string& to) {
    JexSharedPtr iq, empty, payload;
    bool ok = JexXmppIqConstructCStr(&iq, "", JEX_XMPPIQATTRSTYPE_Get, Heap()) != nullptr;
    if (!ok) return false;
    ok = JexXmppIqSetToCStr(&iq, to.c_str()) && JexXmppEmptyConstruct(&empty, Heap());
    if (ok) {
      ok = JexXmppIqPayloadConstructPing(&payload, &empty, Heap()) != nullptr;
      if (ok) {
        ok = JexXmppIqSetPayload(&iq, &payload) != nullptr &&
             JexXmppSignalingConnectionSendIq(&c_, &iq, &OnPingAnswer_, this) != nullptr;
        JexXmppIqPayloadDestruct(&payload);
      }
      JexXmppEmptyDestruct(&empty);
    }
    JexXmppIqDestruct(&iq);
    return ok;
  }
  std::string BoundJid() {
    JexString jid;
    JexStringConstructDefault(&jid, Heap());
    std::string out = JexXmppSignalingConnectionGetBoundJid(&c_, &jid) ? jid.text : "(none)";
    JexStringDestruct(&jid);
    return out;
  }

 private:
  void Record(const std::string& e) {
    std::lock_guard<std::mutex> l(mutex_);
    events_.push_back(e);
    cv_.notify_all();
  }
  struct Listener {
    JexXmppSignalingConnectionListener base;
    Session* self;
  };
  static Session* Of_(JexXmppSignalingConnectionListener* l) {
    return reinterpret_cast<Listener*>(l)->self;
  }
  static void Result_(JexXmppSignalingConnectionListener* l, JexXmppSignalingConnection*,
                      int32_t code) {
    Of_(l)->Record("result " + std::to_string(code));
  }
  static void Disconnected_(JexXmppSignalingConnectionListener* l, JexXmppSignalingConnection*,
                            int32_t reason) {
    Of_(l)->Record("disconnected " + std::to_string(reason));
  }
  static void OnPingAnswer_(JexTransaction*, void* response, void* data) {
    const JexXmppResponse* r = static_cast<const JexXmppResponse*>(response);
    const JexXmppIqElement* e = r != nullptr ? (const JexXmppIqElement*)r->iq->object : nullptr;
    const JexXmppIqAttrs* a = e != nullptr ? (const JexXmppIqAttrs*)e->attributes.object : nullptr;
    static_cast<Session*>(data)->Record(
        a == nullptr ? "ping unanswered" : std::string("ping ") + JexXmppIqAttrsTypeToString(a->type));
  }
  static void Connected_(void* owner) { static_cast<Session*>(owner)->Record("connected"); }
  static void Presence_(void* owner, const JexSharedPtr*) {
    static_cast<Session*>(owner)->Record("presence");
  }
  static inline const JexXmppSignalingConnectionListenerOps kListenerOps = {
      &Result_, &Disconnected_, nullptr, nullptr};
  static void IqRequest_(void* owner, const JexSharedPtr*, JexSharedPtr*) {
    static_cast<Session*>(owner)->Record("iq request");
  }
  static inline const JexXmppSignalingConnectionOwnerOps kOwnerOps = {&Connected_, &Presence_,
                                                                      nullptr, &IqRequest_};

  XmppTestStack stack_;
  JexXmppSignalingConnection c_;
  bool built_ = false;
  Listener listener_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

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
  const uint16_t componentPort = jextest::FreeLoopbackPort();
  JexTestProsodyOptions options;
  options.extra = "component_ports = { " + std::to_string(componentPort) +
                  " }\ncomponent_interfaces = { \"127.0.0.1\" }\n";
  options.hosts = "VirtualHost \"localhost\"\nComponent \"svc.localhost\"\n"
                  "  component_secret = \"comp-secret\"\n";
  JexTestProsody prosody(options);
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  for (int i = 0; i < 500 && !jextest::LoopbackAccepts(componentPort); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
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

// XEP-0114's handshake: SHA-1 over the stream id and the secret (the value
// python3's hashlib gives).
TEST(XmppSignalingConnectionTest, HandshakeDigest) {
  char out[41];
  JexXmppComponentHandshake("3BF96D32", "secret", out);
  EXPECT_STREQ(out, "b09ea9b3b7f586be8a08d0a3dd7466f110aeb136");
}

}  // namespace
