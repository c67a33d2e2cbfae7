// The XMPP service's Jingle sessions and its reserved and hello slots: two
// client services on a Prosody server the test starts, one opening a
// session to the other through slot 6, the other taking it through the
// incoming-session callback and accepting it; a session-initiate that no
// callback takes is refused; peers that are no full JID are refused
// without a session; Stop ends the sessions; a hello request reaches the
// hello callback.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/heap.h"
#include "common/prosodyserver.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexrandom.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jextcptransport.h"
#include "jex/xmpp/plugin/jexjinglesession.h"
#include "jex/xmpp/plugin/jexxmppcore.h"
#include "jex/xmpp/plugin/jexxmppservice.h"
#include "jex/xmpp/plugin/jexxmppservice_impl.h"
#include "jex/xmpp/plugin/jexxmppstanza.h"
#include "jex/xmpp/plugin/jexxmppstreamparser.h"
#include "xmpp/xmppservicefixture.h"

namespace xmppservicesessions_test {

namespace {

using Heard = XmppLines;

// A client service of user@localhost on its own socket loop and timers,
// with a Jingle listener, an incoming-session callback and a login
// listener that record into one list.
class Side {
 public:
  Side(const char* user, uint16_t port) {
    s = runtime_.Service(user, "s3cret", JEX_XMPPSERVICETYPE_Client, port);
    listener_.base.ops = &kListenerOps;
    listener_.side = this;
  }
  ~Side() {
    std::vector<JexJingleSession*> held;
    {
      // The socket thread keeps the sessions it is handed under the lock.
      std::lock_guard<std::mutex> l(mutex_);
      held.swap(sessions_);
    }
    for (JexJingleSession* js : held) {
      JexJingleSessionStop(js);
      JexJingleSessionRelease(js);
    }
    if (s != nullptr) {
      Table()->Stop(I());
      JexXmppServiceRelease(s);
    }
  }
  JexUserService* I() { return JexXmppServiceGetInterface(s); }
  const JexXmppServiceOps* Table() {
    return reinterpret_cast<const JexXmppServiceOps*>(I()->table);
  }
  bool SignIn(const char* resource) {
    if (s == nullptr) return false;
    JexXmppServiceSetResource(s, resource);
    JexUserConnection* c = Table()->generic.GetConnection(I());
    c->table->SetListener(c, &login_.table);
    login_.side = this;
    return c->table->Login(c) == 0 && heard.WaitFor("login 0");
  }
  std::string Jid() {
    JexString jid;
    JexStringConstructDefault(&jid, Heap());
    JexXmppSignalingConnectionGetBoundJid(JexXmppServiceGetConnection(s), &jid);
    std::string out = JexStringGetCStr(&jid);
    JexStringDestruct(&jid);
    return out;
  }
  // Slot 6; the session is kept (and stopped at the end) by the side.
  JexJingleSession* Open(const char* peer) {
    JexJingleSession* js = JexXmppServiceOpsGetCreateSession(Table())(I(), peer);
    if (js != nullptr) Keep(js);
    return js;
  }
  // Takes incoming sessions with the answer given.
  void Answer(int32_t answer) {
    answer_ = answer;
    JexXmppServiceSetIncomingSession(s, &Incoming, this);
  }
  JexJingleSession* Incoming() {
    std::lock_guard<std::mutex> l(mutex_);
    return incoming_;
  }
  JexJingleSessionListener* L() { return &listener_.base; }
  static std::string Sid(JexJingleSession* js) {
    JexString sid;
    JexStringConstructDefault(&sid, Heap());
    JexJingleSessionGetId(js, &sid);
    std::string out = JexStringGetCStr(&sid);
    JexStringDestruct(&sid);
    return out;
  }

  JexXmppService* s = nullptr;
  Heard heard;

 private:
  void Keep(JexJingleSession* js) {
    std::lock_guard<std::mutex> l(mutex_);
    sessions_.push_back(js);
  }
  static int32_t Incoming(void* context, JexJingleSession* js, bool focus) {
    Side* side = static_cast<Side*>(context);
    if (side->answer_ == 0) {
      JexJingleSessionAddRef(js);
      side->Keep(js);
      std::lock_guard<std::mutex> l(side->mutex_);
      side->incoming_ = js;
    }
    // Told last: whoever waits for the line finds the session kept.
    side->heard.Add("incoming " + Sid(js) + " focus=" + std::to_string(focus));
    return side->answer_;
  }
  struct Listener {
    JexJingleSessionListener base;
    Side* side;
  };
  static Side* Of(JexJingleSessionListener* l) { return reinterpret_cast<Listener*>(l)->side; }
  static inline const JexJingleSessionListenerOps kListenerOps = {
      .accepted = [](JexJingleSessionListener* l,
                     JexJingleSession*) { Of(l)->heard.Add("accepted"); },
      .terminated =
          [](JexJingleSessionListener* l, JexJingleSession*, JexSessionDialogEndReason r) {
            Of(l)->heard.Add("terminated " + std::to_string(r));
          },
      .terminateCompleted = [](JexJingleSessionListener* l,
                               JexJingleSession*) { Of(l)->heard.Add("terminate completed"); },
  };
  struct Login {
    const JexUserConnectionListener* table = &kTable;
    Side* side = nullptr;
    static inline const JexUserConnectionListener kTable = {
        .LoginResult =
            [](JexUserConnectionListenerPtr* l, int32_t code, const JexString*) {
              reinterpret_cast<Login*>(l)->side->heard.Add("login " + std::to_string(code));
            },
    };
  };

  XmppServiceRuntime runtime_;  // first: the service needs it from construction on
  Listener listener_;
  Login login_;
  std::mutex mutex_;
  int32_t answer_ = 6;
  JexJingleSession* incoming_ = nullptr;
  std::vector<JexJingleSession*> sessions_;
};

JexTestProsodyOptions TwoUsers() {
  JexTestProsodyOptions o;
  o.users = {{"alice", "s3cret"}, {"bob", "s3cret"}};
  return o;
}

}  // namespace

TEST(XmppServiceSessionsTest, ASessionOpenedThroughTheServiceIsTakenAndAccepted) {
  JexTestProsody prosody(TwoUsers());
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  Side alice("alice@localhost", prosody.Port()), bob("bob@localhost", prosody.Port());
  ASSERT_TRUE(alice.SignIn("desk")) << alice.heard.Dump() << prosody.Log();
  ASSERT_TRUE(bob.SignIn("phone")) << bob.heard.Dump();
  bob.Answer(0);

  JexJingleSession* a = alice.Open(bob.Jid().c_str());
  ASSERT_NE(a, nullptr);
  // 12 random bytes in base64; every session gets its own.
  const std::string sid = Side::Sid(a);
  EXPECT_EQ(sid.size(), 16u) << sid;
  JexJingleSession* other = alice.Open(bob.Jid().c_str());
  ASSERT_NE(other, nullptr);
  EXPECT_NE(Side::Sid(other), sid);
  JexJingleSessionStop(other);

  ASSERT_TRUE(JexJingleSessionInitiate_(a, alice.L()));
  ASSERT_TRUE(bob.heard.WaitFor("incoming " + sid + " focus=0")) << bob.heard.Dump() << prosody.Log();
  JexJingleSession* b = bob.Incoming();
  ASSERT_NE(b, nullptr);
  JexString peer;
  JexStringConstructDefault(&peer, Heap());
  ASSERT_TRUE(JexJingleSessionGetPeer(b, &peer));
  EXPECT_EQ(std::string(JexStringGetCStr(&peer)), alice.Jid());
  JexStringDestruct(&peer);
  ASSERT_TRUE(JexJingleSessionSetListener(b, bob.L()));
  ASSERT_TRUE(JexJingleSessionAccept(b));
  ASSERT_TRUE(alice.heard.WaitFor("accepted")) << alice.heard.Dump() << bob.heard.Dump();
  EXPECT_EQ(Side::Sid(b), sid);

  // Alice ends it; Bob hears the peer's terminate.
  ASSERT_TRUE(JexJingleSessionTerminate_(a));
  EXPECT_TRUE(alice.heard.WaitFor("terminate completed")) << alice.heard.Dump();
  EXPECT_TRUE(bob.heard.WaitForPart("terminated ")) << bob.heard.Dump();
}

TEST(XmppServiceSessionsTest, AnInitiateThatNoCallbackTakesIsRefused) {
  JexTestProsody prosody(TwoUsers());
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  Side alice("alice@localhost", prosody.Port()), bob("bob@localhost", prosody.Port());
  ASSERT_TRUE(alice.SignIn("desk")) << alice.heard.Dump() << prosody.Log();
  ASSERT_TRUE(bob.SignIn("phone")) << bob.heard.Dump();
  // Bob sets no callback: his service refuses, Alice's session ends.
  JexJingleSession* a = alice.Open(bob.Jid().c_str());
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(JexJingleSessionInitiate_(a, alice.L()));
  EXPECT_TRUE(alice.heard.WaitForPart("terminated ")) << alice.heard.Dump();
  EXPECT_EQ(bob.Incoming(), nullptr);
}

TEST(XmppServiceSessionsTest, PeersThatAreNoFullJidGetNoSession) {
  // No server needed: nothing is sent for a refused peer.
  Side alice("alice@localhost", 9);
  ASSERT_NE(alice.s, nullptr);
  const char* kPeers[] = {
      "",                   // empty
      "\xff\xfe@localhost/x", // no UTF-8: does not normalise
      "@localhost",         // no node before the at sign
      "bob@localhost",      // a bare JID that is no contact
      "nobody@example.org", // unknown and bare
  };
  for (const char* peer : kPeers) EXPECT_EQ(alice.Open(peer), nullptr) << peer;
  EXPECT_EQ(JexXmppServiceCreateSession(alice.I(), nullptr), nullptr);
  // Another plug-in's record is no XMPP service.
  JexUserService foreign = {nullptr, nullptr};
  EXPECT_EQ(JexXmppServiceCreateSession(&foreign, "bob@localhost/x"), nullptr);
  // A full JID is taken (nothing is sent before Initiate).
  EXPECT_NE(alice.Open("bob@localhost/phone"), nullptr);
  // Slot 7 is the SCIP session of the generic table: none here.
  JexString peer;
  JexStringConstructCStr(&peer, "bob@localhost/phone", Heap());
  EXPECT_EQ(alice.Table()->generic.CreateCallSession(alice.I(), &peer), nullptr);
  JexStringDestruct(&peer);
}

TEST(XmppServiceSessionsTest, StopEndsTheSessionsAndEmptiesTheMap) {
  Side alice("alice@localhost", 9);
  ASSERT_NE(alice.s, nullptr);
  JexJingleSession* js = alice.Open("bob@localhost/phone");
  ASSERT_NE(js, nullptr);
  JexString sid;
  JexStringConstructDefault(&sid, Heap());
  ASSERT_TRUE(JexJingleSessionGetId(js, &sid));
  JexString bob;
  JexStringConstructCStr(&bob, "bob@localhost/phone", Heap());
  JexJingleSession* found = JexJingleSessionMapFind(&alice.s->sessions, &sid, &bob);
  EXPECT_EQ(found, js);
  if (found != nullptr) JexJingleSessionRelease(found);
  alice.Table()->Stop(alice.I());
  EXPECT_EQ(JexJingleSessionMapFind(&alice.s->sessions, &sid, &bob), nullptr);
  JexStringDestruct(&bob);
  JexCriticalSectionEnter(&js->lock);
  const int32_t state = js->state;
  JexCriticalSectionLeave(&js->lock);
  EXPECT_EQ(state, JEX_JINGLESESSION_Terminated);
  // An ended session is not started again.
  EXPECT_FALSE(JexJingleSessionInitiate_(js, alice.L()));
  JexStringDestruct(&sid);
}

TEST(XmppServiceSessionsTest, HelloRequestsReachTheHelloCallbackAndReservedSlotsDoNothing) {
  Side alice("alice@localhost", 9);
  ASSERT_NE(alice.s, nullptr);
  alice.Table()->SetHelloReceived(
      alice.I(),
      [](void* context, const JexString* sender, const JexSharedPtr* hello) {
        static_cast<Heard*>(context)->Add(std::string("hello ") + JexStringGetCStr(sender) +
                                          (hello != nullptr ? " with element" : ""));
      },
      &alice.heard);
  const std::string text =
      "<iq xmlns='jabber:client' type='set' id='h1' from='svcs.localhost' to='alice@localhost/desk'>"
      "<hello xmlns='http://xml.zelkaclient.invalid/ns/JexXmppHello.xsd' type='svcs'/></iq>";
  struct Got {
    JexSharedPtr request;
    bool got = false;
  } got;
  JexXmppStreamParser p;
  ASSERT_NE(JexXmppStreamParserConstruct(
                &p,
                [](void* user, const char*, const char*, const JexSharedPtr* h) {
                  Got* g = static_cast<Got*>(user);
                  if (!g->got) g->got = JexSharedPtrConstructCopy(&g->request, h) != nullptr;
                },
                &got, Heap()),
            nullptr);
  JexXmppStreamParserFeed(&p, text.data(), text.size());
  JexXmppStreamParserDestruct(&p);
  ASSERT_TRUE(got.got);
  JexSharedPtr reply;
  ASSERT_NE(JexXmppIqConstructDefault(&reply, Heap()), nullptr);
  JexXmppServiceIqRequestReceived(alice.s, &got.request, &reply);
  EXPECT_TRUE(alice.heard.WaitFor("hello svcs.localhost with element")) << alice.heard.Dump();
  // Cleared: a second hello is answered without a call.
  alice.Table()->SetHelloReceived(alice.I(), nullptr, nullptr);
  JexXmppServiceIqRequestReceived(alice.s, &got.request, &reply);
  EXPECT_EQ(alice.heard.Dump(), "hello svcs.localhost with element\n");
  JexXmppIqDestruct(&reply);
  JexSharedPtrDestruct(&got.request);

  int marker = 0;
  alice.Table()->SetReserved(alice.I(), &marker);
  EXPECT_FALSE(alice.Table()->Reserved(alice.I()));
}

}  // namespace xmppservicesessions_test
