// Role conflicts: exactly one of two agents in the same role switches,
// whichever request arrives first, and a 487 answer switches the role and
// re-queues the check with priorities of the new role.
#include "common/heap.h"
#include "jex/ice/jexiceconnectivitycheck.h"

#include <gtest/gtest.h>

#include "ice/icesessionfixture.h"
#include "jex/ice/jexice.h"
#include "jex/ice/jexicemultimediasession.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextimermanager.h"

namespace {

// Two one-component streams share one session here, and both agents' role handling is driven by
// hand, with no packets sent. The tests write role, tie-breaker and remote state straight into the
// current instances, then pass one agent's values to the resolver of the other as if they had come
// in a request. The last test goes one step further: it builds a candidate pair, marks its check
// in progress and feeds it a conflict answer.
class IceRoleTest : public IceSessionFixture {
 protected:
  void SetUp() override {
    IceSessionFixture::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so it must be tested
    // for here before the session is used.
    if (HasFatalFailure()) return;
    JexVector<JexTransportAddress> interfaces;
    ASSERT_TRUE(LoopbackInterfaces(&interfaces));
    for (JexIceMediaStream* s : {&a_, &b_})
      ASSERT_NE(JexIceMediaStreamConstruct(s, 1, &handle_, &interfaces, nullptr, nullptr, nullptr,
                                           "agent", nullptr, Heap()),
                nullptr);
    JexTransportAddressVectorDestruct(&interfaces);
  }
  void TearDown() override {
    JexIceMediaStreamDestruct(&b_);
    JexIceMediaStreamDestruct(&a_);
    IceSessionFixture::TearDown();
  }
  // Borrows the stream's current instance; no reference is taken, so the pointer must not outlive
  // the stream's use of it.
  static JexIceStreamInstance* I(JexIceMediaStream* s) {
    return static_cast<JexIceStreamInstance*>(JexSharedPtrGet(&s->currentInstance));
  }
  JexIceMediaStream a_, b_;
};

TEST_F(IceRoleTest, ExactlyOneAgentSwitches) {
  // Equal tie-breakers appear only with both agents controlled, because two controlling agents
  // with equal values both refuse and would break the check for opposite roles. The rows pairing 1
  // with all bits set need an unsigned comparison: read as signed, the large value would be -1 and
  // lose.
  const struct {
    bool controlling;
    uint64_t tieA;
    uint64_t tieB;
  } cases[] = {
      {true, 10, 5},
      {true, 5, 10},
      {false, 10, 5},
      {false, 5, 10},
      {false, 7, 7},
      {true, 0xFFFFFFFFFFFFFFFFull, 1},
      {false, 1, 0xFFFFFFFFFFFFFFFFull},
  };
  for (const auto& c : cases) {
    for (bool aFirst : {true, false}) {
      SCOPED_TRACE(testing::Message()
                   << c.controlling << " " << c.tieA << " " << c.tieB << " " << aFirst);
      JexIceStreamInstance* a = I(&a_);
      JexIceStreamInstance* b = I(&b_);
      // The round before left the agents in opposite roles, so both are put back into the same
      // role. Without the remote state the resolver would report no conflict.
      for (JexIceStreamInstance* i : {a, b}) {
        i->remoteIceStateSet = true;
        i->controlling = c.controlling;
      }
      a->tieBreaker = c.tieA;
      b->tieBreaker = c.tieB;
      // Each agent handles the other's request, in either order; a request
      // sent after a switch carries the new role.
      JexIceStreamInstance* first = aFirst ? a : b;
      JexIceStreamInstance* second = aFirst ? b : a;
      // The second agent's values as its request carries them. With both controlling, ties 10 and
      // 5 and a first, a keeps its role on seeing 5, then b switches on seeing 10. With b first, b
      // switches at once.
      bool secondRole = second->controlling;
      uint64_t secondTie = second->tieBreaker;
      int32_t r1 = JexIceResolveRoleConflict(first, secondRole, secondTie);
      // Reads the first agent's role after its call. If it has just switched, the roles already
      // differ and this call finds no conflict, which is why the check below also accepts NONE.
      int32_t r2 = JexIceResolveRoleConflict(second, first->controlling, first->tieBreaker);
      EXPECT_NE(a->controlling, b->controlling);
      EXPECT_TRUE((r1 == JEX_ICE_ROLECONFLICT_SWITCHED) != (r2 == JEX_ICE_ROLECONFLICT_SWITCHED) ||
                  r2 == JEX_ICE_ROLECONFLICT_NONE);
      // The larger tie-breaker ends controlling (equal: the one that
      // answered first keeps or takes it).
      if (c.tieA != c.tieB) {
        EXPECT_EQ(a->controlling, c.tieA > c.tieB);
      }
    }
  }
}

// Equal tie-breakers (one chance in 2^64): two controlling agents both
// answer 487 and neither switches on the request.
TEST_F(IceRoleTest, EqualTieBreakersWhileControllingBothReject) {
  for (JexIceStreamInstance* i : {I(&a_), I(&b_)}) {
    i->remoteIceStateSet = true;
    i->controlling = true;
    i->tieBreaker = 7;
  }
  EXPECT_EQ(JexIceResolveRoleConflict(I(&a_), true, 7), JEX_ICE_ROLECONFLICT_REJECT);
  EXPECT_EQ(JexIceResolveRoleConflict(I(&b_), true, 7), JEX_ICE_ROLECONFLICT_REJECT);
  EXPECT_TRUE(I(&a_)->controlling && I(&b_)->controlling);
}

// The same role is no conflict while the remote state is unset, and a set remote state is no
// conflict while the roles differ. Neither case may touch the agent's own role.
TEST_F(IceRoleTest, NoConflictWithoutRemoteStateOrWithDifferentRoles) {
  JexIceStreamInstance* a = I(&a_);
  a->controlling = true;
  a->remoteIceStateSet = false;
  EXPECT_EQ(JexIceResolveRoleConflict(a, true, 1), JEX_ICE_ROLECONFLICT_NONE);
  a->remoteIceStateSet = true;
  EXPECT_EQ(JexIceResolveRoleConflict(a, false, 1), JEX_ICE_ROLECONFLICT_NONE);
  EXPECT_TRUE(a->controlling);
}

TEST_F(IceRoleTest, RoleConflictAnswerSwitchesAndRetriesWithNewPriorities) {
  JexIceStreamInstance* i = I(&a_);
  JexTransportAddress l = plugIns_.Address("127.0.0.1:5000");
  JexTransportAddressSetPriority(&l, 1000);
  JexTransportAddressSetHostCStr(&l, "H0");
  JexTransportAddress r = plugIns_.Address("127.0.0.1:6000");
  JexTransportAddressSetPriority(&r, 2000);
  JexTransportAddressSetHostCStr(&r, "H0");
  JexVector<JexTransportAddress> remotes;
  JexTransportAddressVectorConstructDefault(&remotes, Heap());
  ASSERT_TRUE(JexTransportAddressVectorPushBack(&remotes, &r));
  ASSERT_TRUE(JexIceMediaStreamSetRemoteAddresses(&a_, 1, nullptr, &remotes));
  // The lock is held while instance fields are written and the internal candidate and check
  // functions are called directly.
  JexCriticalSectionEnter(&session_->lock);
  i->controlling = true;
  i->checkingState = JEX_ICE_STATE_INPROGRESS;
  JexIceLocalCandidate* local = AddLocalCandidate(i, &l, 1, true);
  ASSERT_NE(local, nullptr);
  JexIceCandidatePair* pair =
      AddCheck(&a_, i, local, i->components[0].remoteCandidates, false, nullptr);
  ASSERT_NE(pair, nullptr);
  // Pair priority is the smaller candidate priority shifted up 32 bits, plus twice the larger,
  // plus 1 if the controlling side's is larger. Local 1000 is controlling against remote 2000, so
  // the last term is 0.
  EXPECT_EQ(pair->priority, (uint64_t(1000) << 32) + 4000);
  EXPECT_FALSE(JexIceRoleConflictResponseReceived(i, pair));  // not in progress
  ChangeCheckState(pair, i, JEX_ICEPAIRSTATE_INPROGRESS);
  EXPECT_TRUE(JexIceRoleConflictResponseReceived(i, pair));
  EXPECT_FALSE(i->controlling);
  EXPECT_EQ(pair->state, JEX_ICEPAIRSTATE_WAITING);
  // After the switch the remote side counts as controlling, and 2000 exceeds 1000, so the final
  // term becomes 1 while the rest stays the same.
  EXPECT_EQ(pair->priority, (uint64_t(1000) << 32) + 4000 + 1);
  EXPECT_EQ(i->components[0].inProgressCount, 0u);
  JexCriticalSectionLeave(&session_->lock);
  JexTransportAddressVectorDestruct(&remotes);
  JexTransportAddressDestruct(&r);
  JexTransportAddressDestruct(&l);
}

}  // namespace
