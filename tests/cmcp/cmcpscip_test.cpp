// Conference control over the wire: a member of the client joins a server
// member of the loopback SCIP router through CMCP packets carried in SCIP
// genericCommands (protocol "CMCP") of an active session over TLS on
// 127.0.0.1.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "cmcp/cmcproster.h"
#include "jex/cmcp/plugin/jexcmcpmember.h"
#include "jex/cmcp/plugin/jexcmcpplugin.h"
#include "jex/cmcp/plugin/jexcmcpservermember.h"
#include "jex/cmcp/plugin/jexcmcpsignalingstack.h"
#include "jex/os/jexthread.h"
#include "scip/plugin/scipsessionpeer.h"

namespace {

// One side's session as the CMCP stack's owner and the session's tunnel
// receiver.
struct SessionOwner {
  JexCmcpMemberOwner base;
  JexScipTunnelHandler tunnel;
  JexScipSession* session = nullptr;
  JexCmcpSignalingStack* stack = nullptr;
  std::string self, peer;
  std::mutex mutex;
  std::vector<std::string> packets;  // what went out

  SessionOwner(const char* me, const char* other) : self(me), peer(other) {
    base.ops = &kOps;
    JexRefCountConstruct(&base.ref, &NoDestroy);
    tunnel.ops = &kTunnelOps;
  }
  static void NoDestroy(JexRefCount*) {}
  static SessionOwner* Of(JexCmcpMemberOwner* o) { return reinterpret_cast<SessionOwner*>(o); }
  static SessionOwner* Of(JexScipTunnelHandler* t) {
    return reinterpret_cast<SessionOwner*>(reinterpret_cast<char*>(t) -
                                           offsetof(SessionOwner, tunnel));
  }
  static bool PeerIdentity(JexCmcpMemberOwner* o, JexString* out) {
    return JexStringAssignCStr(out, Of(o)->peer.c_str()) != nullptr;
  }
  static bool LocalIdentity(JexCmcpMemberOwner* o, JexString* out) {
    return JexStringAssignCStr(out, Of(o)->self.c_str()) != nullptr;
  }
  struct Pending {
    JexCmcpTunnelCompletion completion;
    void* context;
  };
  static void Answered(JexScipSession*, void* data, bool success, JexTransaction*) {
    Pending* p = static_cast<Pending*>(data);
    p->completion(p->context, success);
    delete p;
  }
  static bool Send(JexCmcpMemberOwner* o, const char* protocol, const char* data, JexSizeT length,
                   JexCmcpTunnelCompletion completion, void* context) {
    SessionOwner* self = Of(o);
    std::string text(data, length);
    {
      std::lock_guard<std::mutex> l(self->mutex);
      self->packets.push_back(text);
    }
    Pending* p = new Pending{completion, context};
    if (self->session->ops->sendGenericCommandWithResult(self->session, protocol, text.c_str(),
                                                         nullptr, &Answered, p))
      return true;
    delete p;
    return false;
  }
  static void Tunnelled(JexScipTunnelHandler* t, JexScipSession*, const char* content,
                        JexSizeT length) {
    SessionOwner* self = Of(t);
    JexCmcpSignalingStackProcessTunnelPacket(self->stack, &self->base,
                                             std::string(content, length).c_str());
  }
  static constexpr JexCmcpMemberOwnerOps kOps = {nullptr, &PeerIdentity, &LocalIdentity, &Send};
  static constexpr JexScipTunnelHandlerOps kTunnelOps = {&Tunnelled};
};

struct Events {
  JexCmcpMemberListener base{&kOps};
  std::mutex mutex;
  std::vector<std::string> seen;
  static Events* Of(JexCmcpMemberListener* l) { return reinterpret_cast<Events*>(l); }
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> l(mutex);
    seen.push_back(e);
  }
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> l(mutex);
    return seen;
  }
  bool WaitCount(size_t n) {
    for (int i = 0; i < 4000 && Seen().size() < n; ++i)
      JexThreadSleep(5 * JEX_TIME_NANOSECONDS_PER_MILLISECOND);
    return Seen().size() >= n;
  }
  static void JoinResult(JexCmcpMemberListener* l, JexCmcpMember*, uint32_t r) {
    Of(l)->Add("join " + std::to_string(r));
  }
  static void Left(JexCmcpMemberListener* l, JexCmcpMember*, bool clean) {
    Of(l)->Add(clean ? "left clean" : "left unclean");
  }
  static void Roster(JexCmcpMemberListener* l, JexCmcpMember*,
                     const JexVector<JexRosterMember>* v) {
    Of(l)->Add("roster " + CmcpRosterIds(v));
  }
  static constexpr JexCmcpMemberListenerOps kOps = {&JoinResult, &Left,   nullptr, &Roster, nullptr,
                                                    nullptr,     nullptr, nullptr, nullptr};
};

// The router's application: accepts every join and has a roster.
struct Router {
  JexCmcpJoinListener base{&kOps};
  JexCmcpServerMemberHandler handler{&kHandlerOps, {}};
  std::mutex mutex;
  std::vector<std::string> joins;
  Router() { JexRefCountConstruct(&handler.ref, &NoDestroy); }
  static void NoDestroy(JexRefCount*) {}
  static uint32_t OnJoin(JexCmcpJoinListener* l, JexCmcpServerMember* m, const char* conference,
                         JexCmcpServerMemberHandler** out) {
    Router* self = reinterpret_cast<Router*>(l);
    {
      std::lock_guard<std::mutex> g(self->mutex);
      self->joins.push_back(std::string(conference) + " from " + JexStringGetCStr(&m->name));
    }
    JexCmcpServerMemberAccept(m);
    JexRefCountAddRef(&self->handler.ref);
    *out = &self->handler;
    return 0;
  }
  static bool Roster(JexCmcpServerMemberHandler*, JexCmcpServerMember*,
                     JexVector<JexRosterMember>* out) {
    return CmcpFillRoster({"alice"}, out);
  }
  static constexpr JexCmcpJoinListenerOps kOps = {&OnJoin};
  static constexpr JexCmcpServerMemberHandlerOps kHandlerOps = {
      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
      nullptr, nullptr, nullptr, &Roster,  nullptr, nullptr, nullptr};
};

class CmcpOverScip : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(JexCsTlsInitialize());
    ASSERT_TRUE(JexScipPlugInInitialize());
    ASSERT_TRUE(JexCmcpPlugInInitialize());
  }
  static void TearDownTestSuite() {
    JexCmcpPlugInUninitialize();
    JexScipPlugInUninitialize();
    JexCsTlsUninitialize();
  }
};

TEST_F(CmcpOverScip, MemberJoinsTheRoutersConferenceThroughGenericCommands) {
  sciptest::Network net;
  sciptest::Registrar registrar;
  sciptest::LoginListener login;
  sciptest::Callee callee;
  sciptest::SessionListener listener;
  sciptest::Node router(net, "scip:router@127.0.0.1", true, true);
  sciptest::Node client(net, "scip:client@127.0.0.1", true, false);
  router.Stack()->ops->setSessionHandler(router.Stack(), callee.Get());
  JexScipSignalingStackSetRegistrationHandler(router.Stack(), registrar.Get());
  ASSERT_TRUE(JexScipSignalingStackStart(router.Stack()));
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
  ASSERT_EQ(JexScipSignalingConnectionLogin(c), 0);
  ASSERT_TRUE(login.WaitEvents(1));

  // An active session carries the tunnel.
  JexScipSession* s = client.Stack()->ops->createSession(client.Stack(), "scip:router@127.0.0.1",
                                                         nullptr, nullptr, nullptr);
  ASSERT_NE(s, nullptr);
  sciptest::Capabilities caps(1000);
  EXPECT_EQ(s->ops->setLocalCapabilities(s, caps.Get()), 0);
  ASSERT_TRUE(s->ops->initiate(s, listener.Get()));
  ASSERT_TRUE(listener.WaitFor("accepted"));
  JexScipSession* r = callee.Last();
  ASSERT_NE(r, nullptr);

  // Conference control on both ends of the session.
  JexCmcpSignalingStack cmcp[2];
  for (auto& stack : cmcp) {
    ASSERT_NE(JexCmcpSignalingStackConstruct(&stack, net.Timers(), JexMemoryGetAllocator()),
              nullptr);
  }
  ASSERT_TRUE(JexCmcpSignalingStackAddListener(&cmcp[0], "cmcp:alice@127.0.0.1"));
  ASSERT_TRUE(JexCmcpSignalingStackAddListener(&cmcp[1], "cmcp:router@127.0.0.1"));
  for (auto& stack : cmcp) ASSERT_TRUE(JexCmcpSignalingStackStart(&stack));
  SessionOwner clientSide("cmcp:alice@127.0.0.1", "cmcp:router@127.0.0.1");
  SessionOwner routerSide("cmcp:router@127.0.0.1", "cmcp:alice@127.0.0.1");
  clientSide.session = s;
  clientSide.stack = &cmcp[0];
  routerSide.session = r;
  routerSide.stack = &cmcp[1];
  JexScipSessionSetTunnelHandler(s, &clientSide.tunnel);
  JexScipSessionSetTunnelHandler(r, &routerSide.tunnel);
  Router app;
  JexCmcpSignalingStackSetJoinListener(&cmcp[1], &app.base);

  Events events;
  JexCmcpMember* m =
      JexCmcpSignalingStackCreateMember(&cmcp[0], "room-1", &clientSide.base, nullptr, 0);
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(JexCmcpMemberJoin(m, &events.base));
  ASSERT_TRUE(events.WaitCount(2));  // the join result and the roster
  EXPECT_EQ(events.Seen(), (std::vector<std::string>{"join 0", "roster alice"}));
  {
    std::lock_guard<std::mutex> g(app.mutex);
    EXPECT_EQ(app.joins, (std::vector<std::string>{"room-1 from cmcp:alice@127.0.0.1"}));
  }
  ASSERT_TRUE(JexCmcpMemberLeave(m));
  ASSERT_TRUE(events.WaitCount(3));
  EXPECT_EQ(events.Seen().back(), "left clean");
  // Generic commands of another protocol still reach the session's listener.
  ASSERT_TRUE(s->ops->sendGenericCommand(s, "cmcp", "plain"));
  ASSERT_TRUE(callee.listener.WaitFor("generic cmcp plain"));
  EXPECT_FALSE(callee.listener.Has("generic CMCP"));
  {
    std::lock_guard<std::mutex> g(clientSide.mutex);
    ASSERT_FALSE(clientSide.packets.empty());
    EXPECT_NE(clientSide.packets[0].find("cJoin"), std::string::npos);
  }

  JexCmcpMemberRelease(m);
  JexScipSessionSetTunnelHandler(s, nullptr);
  JexScipSessionSetTunnelHandler(r, nullptr);
  ASSERT_TRUE(s->ops->terminate(s));
  ASSERT_TRUE(listener.WaitFor("terminate completed"));
  for (auto& stack : cmcp) JexCmcpSignalingStackDestruct(&stack);
  JexScipSessionRelease(s);
  callee.Clear();
  ASSERT_EQ(JexScipSignalingConnectionLogout(c), 0);
  ASSERT_TRUE(login.WaitEvents(2));
}

}  // namespace
