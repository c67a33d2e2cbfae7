// The CMCP signalling stack: two stacks whose packets travel through their
// owners' tunnels (a queue the test pumps), a member of one joining a
// server member of the other.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/logcapture.h"
#include "jex/cmcp/plugin/jexcmcpmember.h"
#include "jex/cmcp/plugin/jexcmcpplugin.h"
#include "jex/cmcp/plugin/jexcmcpservermember.h"
#include "jex/cmcp/plugin/jexcmcpsignalingstack.h"

namespace cmcpstack_test {

namespace {

struct Ferry;

// The stacks see only base, and Ferry::Of casts that pointer back to the whole Owner, so base has
// to stay the first member.
struct Owner {
  JexCmcpMemberOwner base;
  Ferry* ferry;
  // Index of the stack this owner belongs to, 0 or 1; a packet it sends goes to stack 1 - side.
  int side;
  std::string peer, self;
};

// Carries tunnelled packets between the two stacks, in order.
struct Ferry {
  JexTimerManager timers;
  JexCmcpSignalingStack stacks[2];
  Owner owners[2];
  // One job per packet on its way, holding both the delivery and the completion report. Nothing
  // runs until the test calls Pump, so the exchange happens on the test's thread at a moment the
  // test picks.
  std::deque<std::function<void()>> jobs;
  // Every packet's text in the order sent, noted before its fate is decided, so lost and failed
  // packets count here too.
  std::vector<std::string> packets;
  bool deliver = true;  // false: packets are lost and reported undelivered
  // The owner reports a packet undelivered from another thread before its
  // send returns (its session went while the packet was on its way).
  bool failAtOnce = false;

  // Stack 0 plays the client and stack 1 the server. Each listens under its own name, and its
  // owner gives that same name as the local identity and the other one, names[1 - i], as the peer:
  // for i = 0 the peer is "cmcp:router@server".
  Ferry() {
    EXPECT_NE(JexTimerManagerConstruct(&timers, "cmcptest", 0, 1, JexAllocatorGetDefault()),
              nullptr);
    const char* names[2] = {"cmcp:ep@client", "cmcp:router@server"};
    for (int i = 0; i < 2; ++i) {
      EXPECT_NE(JexCmcpSignalingStackConstruct(&stacks[i], &timers, JexAllocatorGetDefault()),
                nullptr);
      EXPECT_TRUE(JexCmcpSignalingStackAddListener(&stacks[i], names[i]));
      EXPECT_TRUE(JexCmcpSignalingStackStart(&stacks[i]));
      owners[i].base.ops = &kOps;
      // The owners are members of the Ferry, so a count that falls to zero must not free them;
      // hence the empty destroy function.
      JexRefCountConstruct(&owners[i].base.ref, &NoDestroy);
      owners[i].ferry = this;
      owners[i].side = i;
      owners[i].self = names[i];
      owners[i].peer = names[1 - i];
    }
  }
  ~Ferry() {
    // Jobs still queued point at the stacks and hold completions that have not been reported, so
    // they run before anything is torn down. The stacks go next, and the timer manager they were
    // constructed with goes last.
    Pump();
    for (auto& s : stacks) JexCmcpSignalingStackDestruct(&s);
    JexTimerManagerDestruct(&timers);
  }
  // Runs until the queue is empty, not just over the jobs present at the start: delivering a
  // packet can make the receiving stack answer through Tunnel, which appends another job. One call
  // therefore carries a request and its replies.
  void Pump() {
    while (!jobs.empty()) {
      // The job leaves the queue before it runs, because running it may change the queue.
      auto job = std::move(jobs.front());
      jobs.pop_front();
      job();
    }
  }

  static void NoDestroy(JexRefCount*) {}
  static Owner* Of(JexCmcpMemberOwner* o) { return reinterpret_cast<Owner*>(o); }
  static bool Session(JexCmcpMemberOwner*, JexString* out) {
    return JexStringAssignCStr(out, "session-1") != nullptr;
  }
  static bool PeerIdentity(JexCmcpMemberOwner* o, JexString* out) {
    return JexStringAssignCStr(out, Of(o)->peer.c_str()) != nullptr;
  }
  static bool LocalIdentity(JexCmcpMemberOwner* o, JexString* out) {
    return JexStringAssignCStr(out, Of(o)->self.c_str()) != nullptr;
  }
  // Stands in for the owner's send. A true result means only that the packet was taken; what
  // became of it is told later through completion, once per packet on either path below.
  static bool Tunnel(JexCmcpMemberOwner* o, const char* protocol, const char* data,
                     JexSizeT length, JexCmcpTunnelCompletion completion, void* context) {
    Owner* self = Of(o);
    Ferry* f = self->ferry;
    EXPECT_STREQ(protocol, "CMCP");
    // Copied by length, as the job that delivers the text runs after this call has returned.
    std::string text(data, length);
    f->packets.push_back(text);
    if (f->failAtOnce) {
      // Joining the thread at once makes the completion run on another thread and still finish
      // before this function returns. The result is true all the same, so the sender sees an
      // accepted send whose failure has already been reported.
      std::thread([=] { completion(context, false); }).join();
      return true;
    }
    int to = 1 - self->side;
    // Everything is captured by value except the Ferry, which is held by pointer; so deliver is
    // read when the job runs, and a test may change it between sending and pumping.
    f->jobs.push_back([=] {
      if (f->deliver)
        JexCmcpSignalingStackProcessTunnelPacket(&f->stacks[to], &f->owners[to].base,
                                                 text.c_str());
      // Reported after the receiving stack has processed the packet, so any answer is already
      // queued when the sender learns of the delivery.
      completion(context, f->deliver);
    });
    return true;
  }
  static constexpr JexCmcpMemberOwnerOps kOps = {.writeSession = &Session,
                                                 .writePeerIdentity = &PeerIdentity,
                                                 .writeLocalIdentity = &LocalIdentity,
                                                 .sendTunnelled = &Tunnel};
};

// Writes down what a member reports as short texts, so that a test can compare both the events and
// their order in one expectation. Here too base must be first for the cast in Of.
struct Events {
  JexCmcpMemberListener base{&kOps};
  std::vector<std::string> seen;
  static Events* Of(JexCmcpMemberListener* l) { return reinterpret_cast<Events*>(l); }
  static void JoinResult(JexCmcpMemberListener* l, JexCmcpMember*, uint32_t r) {
    Of(l)->seen.push_back("join " + std::to_string(r));
  }
  static void Left(JexCmcpMemberListener* l, JexCmcpMember*, bool clean) {
    Of(l)->seen.push_back(clean ? "left clean" : "left unclean");
  }
  static constexpr JexCmcpMemberListenerOps kOps = {
      .onJoinResult = &JoinResult,
      .onLeft = &Left,
  };
};

// Accepts every join from inside the listener.
struct AcceptAll {
  JexCmcpJoinListener base{&kOps};
  // The handler lives inside this struct, so its reference count gets the empty NoDestroy and
  // never frees it.
  JexCmcpServerMemberHandler handler{&kHandlerOps, {}};
  std::vector<std::string> names;
  AcceptAll() { JexRefCountConstruct(&handler.ref, &NoDestroy); }
  static void NoDestroy(JexRefCount*) {}
  static uint32_t OnJoin(JexCmcpJoinListener* l, JexCmcpServerMember* m, const char*,
                         JexCmcpServerMemberHandler** out) {
    AcceptAll* self = reinterpret_cast<AcceptAll*>(l);
    self->names.push_back(JexStringGetCStr(&m->name));
    // The accept is made before the handler has been handed back, which checks that the stack
    // copes with an accept from within its own callback.
    JexCmcpServerMemberAccept(m);
    // A reference of its own goes with the handler handed out; the one from the constructor stays
    // with this struct.
    JexRefCountAddRef(&self->handler.ref);
    *out = &self->handler;
    return 0;
  }
  static constexpr JexCmcpJoinListenerOps kOps = {.onJoin = &OnJoin};
  // No callback is set, so the handler has nothing to do once the member is accepted.
  static constexpr JexCmcpServerMemberHandlerOps kHandlerOps = {};
};

// The plug-in is initialised once for the whole suite, before any test constructs a stack, and
// uninitialised after the last one.
class CmcpStack : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexCmcpPlugInInitialize()); }
  static void TearDownTestSuite() { JexCmcpPlugInUninitialize(); }
};

TEST_F(CmcpStack, MemberJoinsAndLeavesThroughTheTunnel) {
  // Declared before the Ferry, so it is destroyed after it and the capture spans the stacks' whole
  // life.
  JexTestLogCapture log({.filter = "debug@JexSignaling", .category = "JexSignaling"});
  Ferry f;
  AcceptAll server;
  JexCmcpSignalingStackSetJoinListener(&f.stacks[1], &server.base);
  Events events;
  JexCmcpMember* m =
      JexCmcpSignalingStackCreateMember(&f.stacks[0], "c1", &f.owners[0].base, nullptr, 0);
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(JexCmcpMemberJoin(m, &events.base));
  // Join has only queued its packet so far; this one call carries the request across and the
  // answer back, after which the state can be checked.
  f.Pump();
  EXPECT_EQ(JexCmcpMemberGetState(m), JEX_CMCPMEMBERSTATE_Accepted);
  // The server names the member by the identity its owner gives.
  EXPECT_EQ(server.names, (std::vector<std::string>{"cmcp:ep@client"}));
  ASSERT_TRUE(JexCmcpMemberLeave(m));
  f.Pump();
  EXPECT_EQ(events.seen, (std::vector<std::string>{"join 0", "left clean"}));
  // Both ends of the relationship carry their own tag.
  ASSERT_FALSE(f.packets.empty());
  // Packet 0 is the join, as packets are kept in sending order. The match ends at "tag=" because
  // the tag's value is not known to the test.
  EXPECT_NE(f.packets[0].find("srcUri=\"cmcp:ep@client;tag="), std::string::npos) << f.packets[0];
  EXPECT_NE(f.packets[0].find("dstUri=\"cmcp:router@server;tag="), std::string::npos);
  EXPECT_NE(f.packets[0].find("session-1"), std::string::npos);
  EXPECT_GE(log.Count(JEX_LOGLEVEL_DEBUG, "<conferenceJoin> ---> cmcp:router@server;tag="), 1)
      << log.Dump();
  EXPECT_GE(log.Count(JEX_LOGLEVEL_DEBUG, ". (Dialog 1/0)"), 1) << log.Dump();
  EXPECT_GE(log.Count(JEX_LOGLEVEL_DEBUG, "<conferenceJoin> <--- cmcp:ep@client;tag="), 1);
  JexCmcpMemberRelease(m);
}

// Both members are created with the same name and the same owner, so only what the stack adds can
// tell them apart: two remotes, with URIs that differ at both ends.
TEST_F(CmcpStack, EachMemberGetsItsOwnTaggedEntity) {
  Ferry f;
  JexCmcpMember* a =
      JexCmcpSignalingStackCreateMember(&f.stacks[0], "c1", &f.owners[0].base, nullptr, 0);
  JexCmcpMember* b =
      JexCmcpSignalingStackCreateMember(&f.stacks[0], "c1", &f.owners[0].base, nullptr, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(JexProtocolStackGetRemoteCount(&f.stacks[0].stack), 2u);
  JexCmcpConnection* ca = a->dialog.connection;
  JexCmcpConnection* cb = b->dialog.connection;
  EXPECT_STRNE(ca->ops->getPeerUri(ca), cb->ops->getPeerUri(cb));
  EXPECT_STRNE(ca->ops->getLocalUri(ca), cb->ops->getLocalUri(cb));
  for (JexCmcpMember* m : {a, b}) {
    JexCmcpMemberClose(m);
    JexCmcpMemberRelease(m);
  }
}

// The join itself succeeds, since the packet is merely queued. Only when Pump runs the job does
// the completion report false, and the listener then hears one "join 1".
TEST_F(CmcpStack, UndeliveredJoinFailsTheJoin) {
  JexTestLogCapture log({.filter = "error@JexSignaling", .category = "JexSignaling"});
  Ferry f;
  f.deliver = false;
  Events events;
  JexCmcpMember* m =
      JexCmcpSignalingStackCreateMember(&f.stacks[0], "c1", &f.owners[0].base, nullptr, 0);
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(JexCmcpMemberJoin(m, &events.base));
  f.Pump();
  ASSERT_EQ(events.seen.size(), 1u);
  EXPECT_EQ(events.seen[0], "join 1");
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "No response received for conferenceJoin"), 1)
      << log.Dump();
  JexCmcpMemberRelease(m);
}

// The join's packet is reported undelivered before the send that carried
// it returns: the join fails once, as a refused send, and the request's
// reply context and connection reference go with it (the leak check at
// exit sees them).
TEST_F(CmcpStack, JoinUndeliveredWhileBeingSentFailsOnce) {
  Ferry f;
  f.failAtOnce = true;
  Events events;
  JexCmcpMember* m =
      JexCmcpSignalingStackCreateMember(&f.stacks[0], "c1", &f.owners[0].base, nullptr, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_FALSE(JexCmcpMemberJoin(m, &events.base));
  // With failAtOnce nothing was queued, so this finds no work; it is here to show that no second
  // packet or late event follows.
  f.Pump();
  EXPECT_EQ(f.packets.size(), 1u);
  EXPECT_EQ(JexCmcpMemberGetState(m), JEX_CMCPMEMBERSTATE_Ended);
  // The failure is told by the return value of the join alone, so the listener must hear nothing.
  EXPECT_EQ(events.seen, std::vector<std::string>{});
  JexCmcpMemberRelease(m);
}

// The packet is fed straight into the server stack, without a sending member. It claims version 3
// where 2 is required, so one error is logged.
TEST_F(CmcpStack, PacketOfAnotherVersionIsDropped) {
  JexTestLogCapture log({.filter = "error@JexSignaling", .category = "JexSignaling"});
  Ferry f;
  JexCmcpSignalingStackProcessTunnelPacket(
      &f.stacks[1], &f.owners[1].base,
      "<packet xmlns=\"http://xml.zelkaclient.invalid/ns/JexCmcp.xsd\" srcUri=\"cmcp:x@y\" "
      "dstUri=\"cmcp:router@server\" version=\"3\"></packet>");
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR,
                      "Received packet with incompatible version 3 from cmcp:x@y. Version 2 "
                      "required."),
            1)
      << log.Dump();
  // Anything the stack sent would have passed through Tunnel and been noted, so an empty list
  // shows that the packet was not answered either.
  EXPECT_TRUE(f.packets.empty());
}

}  // namespace

}  // namespace cmcpstack_test
