// Conference control between two of our XMPP services on a Prosody server
// the test starts: Alice's service makes a member (slot 8) that joins a
// conference of Bob's; Bob's service answers through the join listener of
// slot 16, the way a conference host does: it takes the join with a
// handler, accepts it, hands out the roster and notifies changes; Alice
// leaves. Also: a join nobody answers for, a controller (slot 12) whose
// create reaches the create listener of slot 19, and refused peer JIDs.
//
// How a host answers (what this test's Host does):
//  1. slot 16 with a join listener; its onJoin gets the server member and
//     the conference id, returns 0 with a handler (one reference) to take
//     the join, anything else to refuse it (5: 403, 1: 502, 10: 501, ...);
//  2. JexCmcpServerMemberAccept (inside onJoin or later) sends the accept;
//  3. the member then subscribes to the roster: the handler's getRoster
//     gives the current one, JexCmcpServerMemberNotifyRoster the changes;
//  4. the member's leave reaches the handler as onTerminated(Left).
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "cmcp/cmcppair.h"
#include "cmcp/cmcproster.h"
#include "common/heap.h"
#include "common/prosodyserver.h"
#include "jex/cmcp/plugin/jexcmcpconference.h"
#include "jex/cmcp/plugin/jexcmcpmember.h"
#include "jex/cmcp/plugin/jexcmcpplugin.h"
#include "jex/cmcp/plugin/jexcmcpservermember.h"
#include "jex/xmpp/plugin/jexxmppservice.h"
#include "jex/xmpp/plugin/jexxmppservice_impl.h"
#include "xmpp/xmppservicefixture.h"

namespace {

// A client service of user@localhost, signed in.
class Side {
 public:
  Side(const char* user, uint16_t port) {
    s = runtime_.Service(user, "s3cret", JEX_XMPPSERVICETYPE_Client, port);
  }
  ~Side() {
    if (s != nullptr) {
      Table()->Stop(I());
      JexXmppServiceRelease(s);
    }
  }
  JexUserService* I() { return JexXmppServiceGetInterface(s); }
  const JexXmppServiceOps* Table() { return XmppServiceTableOf(s); }
  bool SignIn(const char* resource) {
    if (s == nullptr) return false;
    JexXmppServiceSetResource(s, resource);
    JexUserConnection* c = Table()->generic.GetConnection(I());
    login_.lines = &heard;
    c->table->SetListener(c, &login_.table);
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

  JexXmppService* s = nullptr;
  XmppLines heard;

 private:
  struct Login {
    const JexUserConnectionListener* table = &kTable;
    XmppLines* lines = nullptr;
    static inline const JexUserConnectionListener kTable = {
        .LoginResult =
            [](JexUserConnectionListenerPtr* l, int32_t code, const JexString*) {
              reinterpret_cast<Login*>(l)->lines->Add("login " + std::to_string(code));
            },
    };
  };
  XmppServiceRuntime runtime_;
  Login login_;
};

// The member's events, as lines.
struct MemberEvents {
  JexCmcpMemberListener base{&kOps};
  XmppLines* lines;

  static XmppLines* L(JexCmcpMemberListener* l) { return reinterpret_cast<MemberEvents*>(l)->lines; }
  static constexpr JexCmcpMemberListenerOps kOps = {
      .onJoinResult = [](JexCmcpMemberListener* l, JexCmcpMember*,
                         uint32_t r) { L(l)->Add("join " + std::to_string(r)); },
      .onLeft = [](JexCmcpMemberListener* l, JexCmcpMember*,
                   bool clean) { L(l)->Add(clean ? "left clean" : "left unclean"); },
      .onEnded = [](JexCmcpMemberListener* l, JexCmcpMember*,
                    uint32_t r) { L(l)->Add("ended " + std::to_string(r)); },
      .onRoster =
          [](JexCmcpMemberListener* l, JexCmcpMember*, const JexVector<JexRosterMember>* v) {
            L(l)->Add("roster " + CmcpRosterIds(v));
          },
      .onRosterChange =
          [](JexCmcpMemberListener* l, JexCmcpMember*, const JexVector<JexRosterMember>* joined,
             const JexVector<JexRosterMember>*, const JexVector<JexRosterMember>* left) {
            L(l)->Add("roster change +" + CmcpRosterIds(joined) + " -" + CmcpRosterIds(left));
          },
      .onGenericData = [](JexCmcpMemberListener* l, JexCmcpMember*, const char*, const char*,
                          const char* p,
                          const char* c) { L(l)->Add(std::string("data ") + p + " " + c); }};
};

// The conference host's side: takes every join for conference "room1",
// accepts it at once and gives the roster it holds.
struct Host {
  JexCmcpJoinListener listener{&kJoinOps};
  JexCmcpServerMemberHandler handler{&kHandlerOps, {}};
  XmppLines* lines = nullptr;
  std::mutex mutex;
  JexCmcpServerMember* member = nullptr;  // the last joined, with a reference

  Host() { JexRefCountConstruct(&handler.ref, [](JexRefCount*) {}); }
  ~Host() {
    if (member != nullptr) JexCmcpServerMemberRelease(member);
  }
  JexCmcpServerMember* Member() {
    std::lock_guard<std::mutex> l(mutex);
    return member;
  }
  static Host* Of(JexCmcpJoinListener* l) { return reinterpret_cast<Host*>(l); }
  static Host* Of(JexCmcpServerMemberHandler* h) {
    return reinterpret_cast<Host*>(reinterpret_cast<char*>(h) - offsetof(Host, handler));
  }
  static uint32_t OnJoin(JexCmcpJoinListener* l, JexCmcpServerMember* m, const char* conference,
                         JexCmcpServerMemberHandler** out) {
    Host* h = Of(l);
    if (std::string(conference) != "room1") {
      h->lines->Add(std::string("refused ") + conference);
      return 5;  // answered 403
    }
    JexCmcpServerMemberAddRef(m);
    {
      std::lock_guard<std::mutex> g(h->mutex);
      if (h->member != nullptr) JexCmcpServerMemberRelease(h->member);
      h->member = m;
    }
    JexRefCountAddRef(&h->handler.ref);
    *out = &h->handler;
    EXPECT_TRUE(JexCmcpServerMemberAccept(m));
    h->lines->Add(std::string("join ") + conference);
    return 0;
  }
  static constexpr JexCmcpJoinListenerOps kJoinOps = {.onJoin = &OnJoin};
  static constexpr JexCmcpServerMemberHandlerOps kHandlerOps = {
      .onTerminated =
          [](JexCmcpServerMemberHandler* h, JexCmcpServerMember*, uint32_t r) {
            Of(h)->lines->Add(std::string("terminated ") + JexCmcpEndReasonGetName(r));
          },
      .getRoster =
          [](JexCmcpServerMemberHandler*, JexCmcpServerMember*, JexVector<JexRosterMember>* out) {
            return CmcpFillRoster({"router", "alice"}, out);
          },
      .onGenericData =
          [](JexCmcpServerMemberHandler* h, JexCmcpServerMember*, const char*, const char*,
             const char* p,
             const char* c) { Of(h)->lines->Add(std::string("data ") + p + " " + c); }};
};

// A create listener that takes every conference.
struct Creator {
  JexCmcpCreateListener base{&kOps};
  XmppLines* lines;
  static constexpr JexCmcpCreateListenerOps kOps = {
      .onCreate =
          [](JexCmcpCreateListener* l, JexCmcpCreateParameters* p, JexCmcpServerConference*) {
            reinterpret_cast<Creator*>(l)->lines->Add(std::string("create ") +
                                                      JexStringGetCStr(&p->name));
            return 0u;
          },
  };
};

// A controller's listener that records the create result.
struct Created {
  JexCmcpConferenceListener base{&kOps};
  XmppLines* lines;
  static constexpr JexCmcpConferenceListenerOps kOps = {
      .onCreated =
          [](JexCmcpConferenceListener* l, JexCmcpConference*, uint32_t result,
             const JexCmcpCreateParameters*, const char*) {
            reinterpret_cast<Created*>(l)->lines->Add("created " + std::to_string(result));
          },
  };
};

JexTestProsodyOptions TwoUsers() {
  JexTestProsodyOptions o;
  o.users = {{"alice", "s3cret"}, {"bob", "s3cret"}};
  return o;
}

class XmppServiceCmcpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexCmcpPlugInInitialize()); }
  static void TearDownTestSuite() { JexCmcpPlugInUninitialize(); }
};

}  // namespace

TEST_F(XmppServiceCmcpTest, AMemberJoinsGetsTheRosterAndLeaves) {
  JexTestProsody prosody(TwoUsers());
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  Side alice("alice@localhost", prosody.Port()), bob("bob@localhost", prosody.Port());
  ASSERT_TRUE(alice.SignIn("desk")) << alice.heard.Dump() << prosody.Log();
  ASSERT_TRUE(bob.SignIn("router")) << bob.heard.Dump();
  Host host;
  host.lines = &bob.heard;
  bob.Table()->SetCmcpJoinListener(bob.I(), &host.listener);

  MemberEvents events;
  events.lines = &alice.heard;
  JexCmcpMember* m = JexXmppServiceOpsGetCreateCmcpMember(alice.Table())(
      alice.I(), bob.Jid().c_str(), "alice", "room1", nullptr, 0, "session-1");
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(JexCmcpMemberJoin(m, &events.base));
  ASSERT_TRUE(bob.heard.WaitFor("join room1")) << bob.heard.Dump() << prosody.Log();
  ASSERT_TRUE(alice.heard.WaitFor("join 0")) << alice.heard.Dump();
  // The accept opens the roster subscription: the host's roster at once.
  ASSERT_TRUE(alice.heard.WaitFor("roster router,alice")) << alice.heard.Dump();
  JexCmcpServerMember* sm = host.Member();
  ASSERT_NE(sm, nullptr);
  EXPECT_EQ(JexCmcpServerMemberGetState(sm), JEX_CMCPSERVERMEMBERSTATE_Joined);
  EXPECT_EQ(JexCmcpMemberGetState(m), JEX_CMCPMEMBERSTATE_Accepted);

  // A notify from the host; generic data both ways.
  JexVector<JexRosterMember> three;
  JexVectorRosterMemberConstructDefault(&three, Heap());
  ASSERT_TRUE(CmcpFillRoster({"router", "alice", "carol"}, &three));
  EXPECT_TRUE(JexCmcpServerMemberNotifyRoster(sm, &three));
  JexVectorRosterMemberDestruct(&three);
  EXPECT_TRUE(alice.heard.WaitFor("roster router,alice,carol")) << alice.heard.Dump();
  EXPECT_TRUE(JexCmcpMemberSendGenericData(m, nullptr, nullptr, "chat", "hi"));
  EXPECT_TRUE(bob.heard.WaitFor("data chat hi")) << bob.heard.Dump();
  EXPECT_TRUE(JexCmcpServerMemberSendGenericData(sm, "router", nullptr, "chat", "yo"));
  EXPECT_TRUE(alice.heard.WaitFor("data chat yo")) << alice.heard.Dump();

  // Leave ends both sides.
  ASSERT_TRUE(JexCmcpMemberLeave(m));
  EXPECT_TRUE(alice.heard.WaitFor("left clean")) << alice.heard.Dump();
  EXPECT_TRUE(bob.heard.WaitFor("terminated Left")) << bob.heard.Dump();
  EXPECT_EQ(JexCmcpMemberGetState(m), JEX_CMCPMEMBERSTATE_Ended);
  JexCmcpMemberRelease(m);
}

TEST_F(XmppServiceCmcpTest, CommandsNamingADialogCountOnlyFromItsPeer) {
  JexTestProsodyOptions o = TwoUsers();
  o.users.push_back({"carol", "s3cret"});
  JexTestProsody prosody(o);
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  Side alice("alice@localhost", prosody.Port()), bob("bob@localhost", prosody.Port()),
      carol("carol@localhost", prosody.Port());
  ASSERT_TRUE(alice.SignIn("desk")) << alice.heard.Dump() << prosody.Log();
  ASSERT_TRUE(bob.SignIn("router")) << bob.heard.Dump();
  ASSERT_TRUE(carol.SignIn("phone")) << carol.heard.Dump();
  Host host;
  host.lines = &bob.heard;
  bob.Table()->SetCmcpJoinListener(bob.I(), &host.listener);
  MemberEvents events;
  events.lines = &alice.heard;
  JexCmcpMember* m = JexXmppServiceCreateCmcpMember(alice.I(), bob.Jid().c_str(), "alice",
                                                    "room1", nullptr, 0, nullptr);
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(JexCmcpMemberJoin(m, &events.base));
  ASSERT_TRUE(alice.heard.WaitFor("join 0")) << alice.heard.Dump();
  JexCmcpServerMember* sm = host.Member();
  ASSERT_NE(sm, nullptr);

  // Carol names both dialog ids in a leave: refused as unknown (404).
  const std::string ids = "<local>" + std::to_string(m->dialog.localId) + "</local><remote>" +
                          std::to_string(sm->dialog.localId) + "</remote>";
  const std::string text =
      "<packet xmlns=\"http://xml.zelkaclient.invalid/ns/JexCmcp.xsd\" srcUri=\"a\" dstUri=\"b\" "
      "version=\"2\"><request transactionId=\"1\"><commands version=\"5\"><from>alice</from>"
      "<command><dialogId xmlns=\"http://xml.zelkaclient.invalid/ns/JexProtocol.xsd\">" +
      ids + "</dialogId><cLeave><conference>room1</conference></cLeave></command></commands>"
            "</request></packet>";
  JexSharedPtr commands;
  ASSERT_TRUE(cmcptest::ReadPacket(text, true, &commands));
  JexXmppPeer* peer =
      JexXmppSignalingConnectionGetPeer(JexXmppServiceGetConnection(carol.s), bob.Jid().c_str());
  ASSERT_NE(peer, nullptr);
  auto answered = [](JexXmppPeer*, const JexSharedPtr* replies, JexTransaction*, bool failed,
                     const JexXmppIqAnswer*, void* data) {
    std::string line = failed ? "failed" : "no replies";
    if (replies != nullptr) line = cmcptest::WriteResponse(replies, 1);
    static_cast<XmppLines*>(data)->Add("answer " + line);
  };
  ASSERT_NE(JexXmppPeerSendCommands(peer, &commands, answered, &carol.heard), nullptr);
  JexSharedPtrDestruct(&commands);
  JexRefCountRelease(&peer->ref);
  ASSERT_TRUE(carol.heard.WaitForPart("answer ")) << carol.heard.Dump();
  EXPECT_TRUE(carol.heard.WaitForPart("result=\"404\"")) << carol.heard.Dump();
  EXPECT_EQ(JexCmcpServerMemberGetState(sm), JEX_CMCPSERVERMEMBERSTATE_Joined);
  EXPECT_FALSE(bob.heard.Has("terminated Left"));

  // Alice's own leave still counts.
  ASSERT_TRUE(JexCmcpMemberLeave(m));
  EXPECT_TRUE(bob.heard.WaitFor("terminated Left")) << bob.heard.Dump();
  EXPECT_TRUE(alice.heard.WaitFor("left clean")) << alice.heard.Dump();
  JexCmcpMemberRelease(m);
}

TEST_F(XmppServiceCmcpTest, JoinsThatNoHostTakesAreRefused) {
  JexTestProsody prosody(TwoUsers());
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  Side alice("alice@localhost", prosody.Port()), bob("bob@localhost", prosody.Port());
  ASSERT_TRUE(alice.SignIn("desk")) << alice.heard.Dump() << prosody.Log();
  ASSERT_TRUE(bob.SignIn("router")) << bob.heard.Dump();
  struct Case {
    bool listener;
    const char* conference;
    const char* result;  // the member's join result
  } kCases[] = {
      {false, "room1", "join 10"},  // no join listener: 501
      {true, "other", "join 3"},    // the host refuses: 403
  };
  Host host;
  host.lines = &bob.heard;
  for (const Case& c : kCases) {
    bob.Table()->SetCmcpJoinListener(bob.I(), c.listener ? &host.listener : nullptr);
    alice.heard.Clear();
    MemberEvents events;
    events.lines = &alice.heard;
    JexCmcpMember* m = JexXmppServiceCreateCmcpMember(alice.I(), bob.Jid().c_str(), "alice",
                                                      c.conference, nullptr, 0, nullptr);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(JexCmcpMemberJoin(m, &events.base));
    EXPECT_TRUE(alice.heard.WaitFor(c.result)) << c.conference << "\n" << alice.heard.Dump();
    JexCmcpMemberClose(m);
    JexCmcpMemberRelease(m);
  }
  EXPECT_TRUE(bob.heard.Has("refused other"));

  // A join sent where nobody is: the server's error answer fails it at
  // once (2), where silence would have been a timeout (1).
  alice.heard.Clear();
  MemberEvents events;
  events.lines = &alice.heard;
  JexCmcpMember* m = JexXmppServiceCreateCmcpMember(alice.I(), "bob@localhost/gone", "alice",
                                                    "room1", nullptr, 0, nullptr);
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(JexCmcpMemberJoin(m, &events.base));
  EXPECT_TRUE(alice.heard.WaitFor("join 2")) << alice.heard.Dump();
  EXPECT_FALSE(alice.heard.Has("join 1"));
  JexCmcpMemberClose(m);
  JexCmcpMemberRelease(m);
}

TEST_F(XmppServiceCmcpTest, AControllersCreateReachesTheCreateListener) {
  JexTestProsody prosody(TwoUsers());
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  Side alice("alice@localhost", prosody.Port()), bob("bob@localhost", prosody.Port());
  ASSERT_TRUE(alice.SignIn("desk")) << alice.heard.Dump() << prosody.Log();
  ASSERT_TRUE(bob.SignIn("router")) << bob.heard.Dump();
  Creator creator;
  creator.lines = &bob.heard;
  bob.Table()->SetCmcpCreateListener(bob.I(), &creator.base);
  Created created;
  created.lines = &alice.heard;
  JexCmcpConference* c = JexXmppServiceOpsGetCreateCmcpConference(alice.Table())(
      alice.I(), bob.Jid().c_str(), "alice", &created.base);
  ASSERT_NE(c, nullptr);
  JexCmcpCreateParameters p;
  ASSERT_NE(JexCmcpCreateParametersConstruct(&p, Heap()), nullptr);
  JexStringAssignCStr(&p.name, "weekly");
  ASSERT_TRUE(JexCmcpConferenceSendCreate(c, &p));
  JexCmcpCreateParametersDestruct(&p);
  EXPECT_TRUE(bob.heard.WaitFor("create weekly")) << bob.heard.Dump() << prosody.Log();
  EXPECT_TRUE(alice.heard.WaitFor("created 0")) << alice.heard.Dump();
  JexCmcpConferenceRelease(c);
}

TEST_F(XmppServiceCmcpTest, PeersThatAreNoJidGetNoConferenceControl) {
  // No server needed: nothing is sent for a refused peer.
  Side alice("alice@localhost", 9);
  ASSERT_NE(alice.s, nullptr);
  const char* kPeers[] = {"", "\xff\xfe@localhost/x", "@localhost"};
  for (const char* peer : kPeers) {
    EXPECT_EQ(JexXmppServiceCreateCmcpMember(alice.I(), peer, "a", "c", nullptr, 0, nullptr),
              nullptr)
        << peer;
    EXPECT_EQ(JexXmppServiceCreateCmcpSubscriber(alice.I(), peer, "a", "participant", nullptr,
                                                 nullptr),
              nullptr)
        << peer;
    EXPECT_EQ(JexXmppServiceCreateCmcpConference(alice.I(), peer, "a", nullptr), nullptr) << peer;
  }
  EXPECT_EQ(JexXmppServiceCreateCmcpMember(alice.I(), nullptr, "a", "c", nullptr, 0, nullptr),
            nullptr);
  // A member towards a peer that is not signed in: the join gets no reply.
  XmppLines lines;
  MemberEvents events;
  events.lines = &lines;
  JexCmcpMember* m = JexXmppServiceCreateCmcpMember(alice.I(), "router@localhost/x", "alice",
                                                    "room1", nullptr, 0, nullptr);
  ASSERT_NE(m, nullptr);
  // Not connected: nothing can be sent, the join fails at once.
  EXPECT_FALSE(JexCmcpMemberJoin(m, &events.base));
  JexCmcpMemberClose(m);
  JexCmcpMemberRelease(m);
}
