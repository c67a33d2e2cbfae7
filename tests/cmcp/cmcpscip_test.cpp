// Conference control over the wire: a member of the client joins a server
// member of the loopback SCIP router through CMCP packets carried in SCIP
// genericCommands (protocol "CMCP") of an active session over TLS on
// 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "cmcp/cmcproster.h"
#include "common/failingallocator.h"
#include "jex/cmcp/plugin/jexcmcpmember.h"
#include "jex/cmcp/plugin/jexcmcpplugin.h"
#include "jex/cmcp/plugin/jexcmcpscip.h"
#include "jex/cmcp/plugin/jexcmcpservermember.h"
#include "jex/cmcp/plugin/jexcmcpsignalingstack.h"
#include "jex/os/jexthread.h"
#include "jex/scip/plugin/jexscipservice.h"
#include "scip/plugin/scipsessionpeer.h"

namespace cmcpscip_test {

namespace {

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
  static constexpr JexCmcpMemberListenerOps kOps = {
      .onJoinResult = &JoinResult,
      .onLeft = &Left,
      .onRoster = &Roster,
  };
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
  static constexpr JexCmcpJoinListenerOps kOps = {.onJoin = &OnJoin};
  static constexpr JexCmcpServerMemberHandlerOps kHandlerOps = {
      .getRoster = &Roster,
  };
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

  // Conference control on both ends of the session: each SCIP stack owns a
  // CMCP stack, and each session serves its members.
  JexCmcpSignalingStack* clientCmcp = JexCmcpSignalingStackFromScip(client.Stack());
  JexCmcpSignalingStack* routerCmcp = JexCmcpSignalingStackFromScip(router.Stack());
  ASSERT_NE(clientCmcp, nullptr);
  ASSERT_NE(routerCmcp, nullptr);
  JexCmcpScipSessionOwner* clientSide = JexCmcpScipSessionOwnerCreate(
      clientCmcp, s, "cmcp:alice@127.0.0.1", "cmcp:router@127.0.0.1", JexMemoryGetAllocator());
  JexCmcpScipSessionOwner* routerSide = JexCmcpScipSessionOwnerCreate(
      routerCmcp, r, "cmcp:router@127.0.0.1", "cmcp:alice@127.0.0.1", JexMemoryGetAllocator());
  ASSERT_NE(clientSide, nullptr);
  ASSERT_NE(routerSide, nullptr);
  Router app;
  JexCmcpSignalingStackSetJoinListener(routerCmcp, &app.base);

  Events events;
  JexCmcpMember* m =
      JexCmcpSignalingStackCreateMember(clientCmcp, "room-1", &clientSide->base, nullptr, 0);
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

  JexCmcpMemberRelease(m);
  JexCmcpScipSessionOwnerDetach(clientSide);
  JexCmcpScipSessionOwnerDetach(routerSide);
  // A detached owner sends nothing more.
  JexCmcpMember* late =
      JexCmcpSignalingStackCreateMember(clientCmcp, "room-2", &clientSide->base, nullptr, 0);
  ASSERT_NE(late, nullptr);
  Events lateEvents;
  EXPECT_FALSE(JexCmcpMemberJoin(late, &lateEvents.base));
  JexCmcpMemberRelease(late);
  JexCmcpScipSessionOwnerRelease(clientSide);
  JexCmcpScipSessionOwnerRelease(routerSide);
  ASSERT_TRUE(s->ops->terminate(s));
  ASSERT_TRUE(listener.WaitFor("terminate completed"));
  JexScipSessionRelease(s);
  callee.Clear();
  ASSERT_EQ(JexScipSignalingConnectionLogout(c), 0);
  ASSERT_TRUE(login.WaitEvents(2));
}

// What the releasing thread of a round does: lets go of the member (closed
// first, as a membership ends it), its owner and the session, as soon as it
// runs (racing the service's stop and release) or only once the service's
// last reference is gone.
struct MemberReleaser {
  JexCmcpMember* member;
  JexCmcpScipSessionOwner* owner;
  JexScipSession* session;
  bool afterTheService;
  std::atomic<bool>* serviceGone;
  static void* Main(JexThread*, void* argument) {
    auto* r = static_cast<MemberReleaser*>(argument);
    while (r->afterTheService && !r->serviceGone->load()) JexThreadSleep(100000);
    JexCmcpMemberClose(r->member);
    JexCmcpMemberRelease(r->member);
    JexCmcpScipSessionOwnerDetach(r->owner);
    JexCmcpScipSessionOwnerRelease(r->owner);
    JexScipSessionRelease(r->session);
    return nullptr;
  }
};

// A member made on the CMCP stack of a service's SCIP stack is ended and
// released on another of the library's threads while the service stops and
// lets go of its stack, or after that: the member's connection keeps the
// CMCP stack (its manager and protocol stack) until it is destructed, and
// the stack goes with the last of them, on a clean-up thread when that is
// a library thread. Every round frees every block once.
TEST_F(CmcpOverScip, AMemberReleasedOnAnotherThreadWhileTheServiceStops) {
  sciptest::Network net;
  const char* peerText = "scip:router@127.0.0.1:9;transport=TCP";
  JexUri local, peer;
  ASSERT_NE(JexUriConstructStr(&local, "scip:ep@127.0.0.1;transport=TCP", JexMemoryGetAllocator()),
            nullptr);
  ASSERT_NE(JexUriConstructStr(&peer, peerText, JexMemoryGetAllocator()), nullptr);
  for (int round = 0; round < 120; ++round) {
    JexTestFailingAllocator fa;
    JexScipService* s = JexScipServiceCreate("scip:ep@127.0.0.1", net.Timers(), fa.Get());
    ASSERT_NE(s, nullptr);
    JexTransportAddress a;
    ASSERT_TRUE(net.Local(&a, false, false));
    ASSERT_TRUE(JexScipServiceAddListener(s, &local, &a));
    JexTransportAddressDestruct(&a);
    ASSERT_TRUE(JexScipServiceStart(s));
    JexScipSignalingStack* stack = JexScipServiceGetStack(s);
    JexCmcpSignalingStack* cmcp = JexCmcpSignalingStackFromScip(stack);
    ASSERT_NE(cmcp, nullptr);
    JexRemoteEntity* remote = JexScipSignalingStackGetRemote(&stack->core, &peer, nullptr);
    ASSERT_NE(remote, nullptr);
    JexScipSession* session =
        JexScipSignalingStackCreateSessionDialog(&stack->core, remote, "ep", peerText, false);
    JexRemoteEntityRelease(remote);
    ASSERT_NE(session, nullptr);
    JexCmcpScipSessionOwner* owner = JexCmcpScipSessionOwnerCreate(
        cmcp, session, "cmcp:ep@127.0.0.1", "cmcp:router@127.0.0.1", fa.Get());
    ASSERT_NE(owner, nullptr);
    JexCmcpMember* member =
        JexCmcpSignalingStackCreateMember(cmcp, "room-1", &owner->base, nullptr, 0);
    ASSERT_NE(member, nullptr);
    std::atomic<bool> serviceGone{false};
    MemberReleaser releaser{member, owner, session, round % 2 == 1, &serviceGone};
    JexThread thread;
    ASSERT_NE(JexThreadConstruct(&thread, "Releaser", JexThreadGetNormalPriority(), nullptr,
                                 &MemberReleaser::Main, &releaser),
              nullptr);
    ASSERT_TRUE(JexThreadStart(&thread));
    JexScipServiceStop(s);
    JexScipServiceRelease(s);
    serviceGone.store(true);
    JexThreadDestruct(&thread);
    // Released after the owner, the member took the CMCP stack with it and
    // the session the SCIP stack, each on a clean-up thread (a hand-over
    // joins the ones ended before it).
    const JexSizeT cleanUps = JexProtocolStackJoinCleanUps(true);
    if (releaser.afterTheService) {
      EXPECT_GE(cleanUps, 1u) << "round " << round;
    }
    ASSERT_EQ(fa.Problems(), "") << "round " << round;
  }
  JexUriDestruct(&peer);
  JexUriDestruct(&local);
}

}  // namespace

}  // namespace cmcpscip_test
