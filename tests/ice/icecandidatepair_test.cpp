// ICE remote candidates and check lists: pair priorities, remote ICE state
// and restarts, remote candidate sets and merges, initial pair states, the
// bounded check list and priorities after a role change.
#include "common/heap.h"
#include "jex/ice/jexicecandidatepair.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "ice/icesessionfixture.h"
#include "jex/ice/jexice.h"
#include "jex/ice/jexicemultimediasession.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextimermanager.h"

namespace {

// Local candidates are inserted by hand with AddLocal instead of being gathered, and remote ones
// go in through the public setter. StartChecks then builds the pairs, so a test can read each
// component's lists and counters directly. Internal calls that touch these lists are made with
// session_->lock held.
class IceCheckListTest : public IceSessionFixture {
 protected:
  void SetUp() override {
    IceSessionFixture::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so its failure has to
    // be tested before going on here.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(LoopbackInterfaces(&interfaces_));
  }
  void TearDown() override {
    JexTransportAddressVectorDestruct(&interfaces_);
    IceSessionFixture::TearDown();
  }
  // Installs no receive or close callback and no user data, because these tests look at the
  // stream's structures rather than at traffic. Returns null when construction fails.
  JexIceMediaStream* Make(JexIceMediaStream* s, JexSizeT components, const char* name) {
    return JexIceMediaStreamConstruct(s, components, &handle_, &interfaces_, nullptr, nullptr,
                                      nullptr, name, nullptr, Heap());
  }
  // Gives a borrowed pointer that holds no reference. An ICE restart replaces currentInstance, so
  // call this again afterwards rather than keep an earlier result.
  static JexIceStreamInstance* Current(JexIceMediaStream* s) {
    return static_cast<JexIceStreamInstance*>(JexSharedPtrGet(&s->currentInstance));
  }
  // A candidate address with foundation and priority.
  JexTransportAddress Candidate(const char* text, const char* foundation, uint32_t priority,
                                int32_t type = JEX_TRANSPORTADDRESSTYPE_HOST) {
    JexTransportAddress a = plugIns_.Address(text);
    JexTransportAddressSetType(&a, type);
    // The foundation travels in the address's host field. A null one leaves that field unset,
    // which is how a test offers a candidate without a foundation.
    if (foundation != nullptr) {
      EXPECT_TRUE(JexTransportAddressSetHostCStr(&a, foundation));
    }
    // Zero stands for "no priority given" and is not written into the address.
    if (priority != 0) JexTransportAddressSetPriority(&a, priority);
    // The caller owns the result and must destruct it. AddLocal does so for its own temporary and
    // SetRemote for every element of its list.
    return a;
  }
  // componentId counts from 1. The result is the stream's own candidate, or null when it could not
  // be added, and the caller must not free it.
  JexIceLocalCandidate* AddLocal(JexIceMediaStream* s, const char* text, const char* foundation,
                                 uint32_t priority, uint32_t componentId) {
    JexTransportAddress a = Candidate(text, foundation, priority);
    JexCriticalSectionEnter(&session_->lock);
    JexIceLocalCandidate* c = AddLocalCandidate(Current(s), &a, componentId, true);
    JexCriticalSectionLeave(&session_->lock);
    JexTransportAddressDestruct(&a);
    return c;
  }
  // Consumes the addresses: each element is destructed here after it is pushed, so the caller must
  // neither destruct nor reuse them, even when it passed a named vector. With the default null
  // handle the candidates end up in the stream's current instance.
  bool SetRemote(JexIceMediaStream* s, uint64_t componentId, std::vector<JexTransportAddress> list,
                 JexSharedPtr* handle = nullptr) {
    JexVector<JexTransportAddress> v;
    // Built on the ordinary heap, not on the stream's allocator, so the allocation failure test
    // does not make this helper's own vector fail.
    JexTransportAddressVectorConstructDefault(&v, Heap());
    for (auto& a : list) {
      EXPECT_TRUE(JexTransportAddressVectorPushBack(&v, &a));
      JexTransportAddressDestruct(&a);
    }
    bool ok = JexIceMediaStreamSetRemoteAddresses(s, componentId, handle, &v);
    JexTransportAddressVectorDestruct(&v);
    return ok;
  }
  // Starts checks the way the connectivity checks do: every local candidate
  // of every component paired in list order.
  bool StartChecks(JexIceMediaStream* s) {
    JexIceMultimediaSessionSetStreamCheckListActive(&handle_, s, true);
    JexCriticalSectionEnter(&session_->lock);
    JexIceStreamInstance* i = Current(s);
    // The state has to be in progress before pairing. Later tests count on a SetRemote after this
    // point pairing its candidates straight away, and on a completed instance ignoring them.
    i->checkingState = JEX_ICE_STATE_INPROGRESS;
    bool ok = true;
    // A failed pairing ends both loops through ok instead of returning, so the lock below is
    // released on every path.
    for (JexSizeT k = 0; k < i->componentCount && ok; ++k)
      for (JexIceLocalCandidate* c = i->components[k].localCandidates; c != nullptr && ok;
           c = c->next)
        ok = AddChecksForLocalCandidate(s, i, c, false);
    JexCriticalSectionLeave(&session_->lock);
    return ok;
  }
  JexVector<JexTransportAddress> interfaces_;
};

// A pair's round trip: the first answer sets it, a shorter one takes over
// at once, a longer one (an answer to a retransmission counts the wait
// before it) moves it by an eighth of at most twice the current value.
TEST(IceCandidatePairRoundTrip, ShorterAtOnceLongerByAnEighth) {
  const JexTime kMs = 1000000;
  struct Case {
    // Worked through: from 120 with sample 200 the step is (200 - 120) / 8 = 10, giving 130.
    // Sample 620 is first cut to 2 * 120 = 240, so the step is 120 / 8 = 15, giving 135.
    JexTime before, sample, after;  // ms; -1: none
  } kCases[] = {
      {-1, 120, 120},  // the first answer
      {120, 80, 80},   // shorter: at once
      {120, 200, 130},  // longer: an eighth of the way
      {120, 620, 135},  // a retransmission's answer: clamped to twice first
      {120, -3, 120},  // a sample from before the request is ignored
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.before << " " << c.sample);
    JexIceCandidatePair pair;
    // The pair belongs to no stream. All its fields are zero except roundTrip, where INT64_MAX
    // means that nothing has been measured yet.
    memset((void*)&pair, 0, sizeof pair);
    pair.roundTrip = c.before < 0 ? INT64_MAX : c.before * kMs;
    // Times are in nanoseconds. A negative sample is passed unscaled, since the case only needs a
    // value below zero.
    JexIceCandidatePairAddRoundTrip(&pair, c.sample < 0 ? c.sample : c.sample * kMs);
    EXPECT_EQ(pair.roundTrip, c.after * kMs);
  }
}

TEST_F(IceCheckListTest, PairPriorityIsTheSameOnBothSides) {
  JexIceMediaStream s;
  ASSERT_NE(Make(&s, 1, "audio"), nullptr);
  JexIceLocalCandidate* local = AddLocal(&s, "127.0.0.1:5000", "H0", 0x7EFFFFFF, 1);
  ASSERT_TRUE(SetRemote(&s, 1, {Candidate("127.0.0.1:6000", "H0", 0x6E7FFFFF)}));
  JexIceStreamInstance* i = Current(&s);
  JexIceRemoteCandidate* remote = i->components[0].remoteCandidates;
  ASSERT_NE(remote, nullptr);
  // With G the controlling side's candidate priority and D the controlled side's, the pair
  // priority is 2^32 * min(G, D) + 2 * max(G, D), plus 1 if G > D. Here G is 0x7EFFFFFF and D is
  // 0x6E7FFFFF, so D fills the upper half and the final 1 is added.
  uint64_t expected = (uint64_t(0x6E7FFFFF) << 32) + 2 * uint64_t(0x7EFFFFFF) + 1;
  i->controlling = true;
  EXPECT_EQ(JexIceCandidatePairComputePriority(local, remote, i), expected);
  // The controlled peer sees the candidates the other way round.
  JexIceMediaStream peer;
  ASSERT_NE(Make(&peer, 1, "peer"), nullptr);
  JexIceLocalCandidate* peerLocal = AddLocal(&peer, "127.0.0.1:6000", "H0", 0x6E7FFFFF, 1);
  ASSERT_TRUE(SetRemote(&peer, 1, {Candidate("127.0.0.1:5000", "H0", 0x7EFFFFFF)}));
  // The peer is controlled, so its remote candidate now supplies G and its local one D. These are
  // the same two numbers as before, hence the same result; if the roles were not taken into
  // account, the last bit would differ.
  Current(&peer)->controlling = false;
  EXPECT_EQ(JexIceCandidatePairComputePriority(
                peerLocal, Current(&peer)->components[0].remoteCandidates, Current(&peer)),
            expected);
  // Without a remote priority: 2L + 1 controlling, 2L controlled.
  JexIceRemoteCandidate bare = *remote;
  // bare is a plain copy that shares its members with the stream's candidate, so it is not
  // destructed. Clearing the flag makes the priority count as absent although the number is still
  // in the field.
  bare.address.flags &= ~JEX_TRANSPORTADDRESS_PRIORITY;
  // This equals the usual formula with the missing priority taken as 0: the minimum is 0, the
  // maximum is L, and the extra 1 appears only when L belongs to the controlling side.
  EXPECT_EQ(JexIceCandidatePairComputePriority(local, &bare, i), 2 * uint64_t(0x7EFFFFFF) + 1);
  i->controlling = false;
  EXPECT_EQ(JexIceCandidatePairComputePriority(local, &bare, i), 2 * uint64_t(0x7EFFFFFF));
  JexIceMediaStreamDestruct(&peer);
  JexIceMediaStreamDestruct(&s);
}

// Changing the role swaps G and D but leaves their minimum and maximum alone. With 1000 and 2000
// only the last bit can move, which makes a stale priority visible as a difference of exactly 1.
TEST_F(IceCheckListTest, RoleChangeRecomputesPairPriorities) {
  JexIceMediaStream s;
  ASSERT_NE(Make(&s, 1, "audio"), nullptr);
  AddLocal(&s, "127.0.0.1:5000", "H0", 1000, 1);
  ASSERT_TRUE(SetRemote(&s, 1, {Candidate("127.0.0.1:6000", "H0", 2000)}));
  ASSERT_TRUE(StartChecks(&s));
  JexIceStreamInstance* i = Current(&s);
  JexIceCandidatePair* p = i->components[0].checkList;
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->priority, (uint64_t(1000) << 32) + 4000);  // controlling: G = 1000 < D
  JexCriticalSectionEnter(&session_->lock);
  i->controlling = false;
  // p is read again after this call, so the recomputation has to update the existing pairs in
  // place and not rebuild them.
  JexIceRecomputePairPriorities(i);
  JexCriticalSectionLeave(&session_->lock);
  EXPECT_EQ(p->priority, (uint64_t(1000) << 32) + 4000 + 1);  // G = 2000 > D now
  JexIceMediaStreamDestruct(&s);
}

TEST_F(IceCheckListTest, RemoteIceStateAndRestarts) {
  JexTestLogCapture log("debug@JexIce");
  JexIceMediaStream s;
  ASSERT_NE(Make(&s, 1, "audio"), nullptr);
  JexSharedPtr h;
  JexSharedPtrConstructDefault(&h);
  ASSERT_TRUE(
      JexIceMediaStreamSetRemoteIceState(&s, "abcd", "passwordpasswordpasswo", false, false, &h));
  // The handle went in empty, which lets the stream choose the instance. The first remote state
  // fits the instance that already exists, so the handle stays empty; it is filled further down,
  // once a restart makes a new instance.
  EXPECT_TRUE(JexSharedPtrIsNull(&h));  // nothing was restarted
  JexIceStreamInstance* first = Current(&s);
  EXPECT_TRUE(first->remoteIceStateSet);
  EXPECT_FALSE(first->controlling);
  EXPECT_TRUE(JexIceMediaStreamIsRemoteIceStateSet(&s, nullptr));
  // The same state again: unchanged.
  ASSERT_TRUE(JexIceMediaStreamSetRemoteIceState(&s, "abcd", "passwordpasswordpasswo", false, false,
                                                 nullptr));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "remote ICE state unchanged"), 1);
  // A different state for a named instance is refused.
  EXPECT_FALSE(JexIceMediaStreamSetRemoteIceState(&s, "efgh", "passwordpasswordpasswo", false,
                                                  false, nullptr));
  // A null handle refers to the existing instance, whose remote credentials are fixed once set.
  // Changing them takes a restart, which needs the empty handle used next.
  EXPECT_EQ(
      log.Count(JEX_LOGLEVEL_ERROR, "attempt to change remote ICE state for specific instance"), 1);
  // The stream-chosen form restarts: new instance, new credentials, answerer.
  std::string oldUfrag = JexStringGetCStr(&session_->localUfrag);
  ASSERT_TRUE(
      JexIceMediaStreamSetRemoteIceState(&s, "efgh", "passwordpasswordpasswo", false, true, &h));
  EXPECT_EQ(JexIceMediaStreamGetInstanceNumber(&h), 2);
  // oldUfrag is a copy taken before the call, because the restart replaces the session's local
  // credentials.
  EXPECT_NE(oldUfrag, JexStringGetCStr(&session_->localUfrag));
  // The call passed true for the role, yet the instance made by a restart from the remote side is
  // the controlled one.
  EXPECT_FALSE(Current(&s)->controlling);
  EXPECT_EQ(session_->offerer, 0);
  EXPECT_EQ(session_->credentialsInUse, 1);
  // The replaced instance is not freed at once but kept on the stream's list of old instances.
  EXPECT_NE(s.oldInstances, nullptr);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO,
                      "remote initiated an ICE-restart; remote ufrag: efgh, new instance: 2"),
            1);
  // A lite peer forces the controlling role.
  JexIceMediaStream t;
  ASSERT_NE(Make(&t, 1, "video"), nullptr);
  ASSERT_TRUE(JexIceMediaStreamSetRemoteIceState(&t, nullptr, nullptr, true, false, nullptr));
  // The role argument was false, so the controlling role comes from the lite flag alone. The
  // missing credentials are what make remoteUsesIce false.
  EXPECT_TRUE(Current(&t)->controlling);
  EXPECT_FALSE(Current(&t)->remoteUsesIce);
  // h still holds a reference to instance 2, so it is let go before the stream is destructed.
  JexSharedPtrDestruct(&h);
  JexIceMediaStreamDestruct(&t);
  JexIceMediaStreamDestruct(&s);
}

TEST_F(IceCheckListTest, RemoteCandidatesStoredAndMerged) {
  JexTestLogCapture log("debug@JexIce");
  JexIceMediaStream s;
  ASSERT_NE(Make(&s, 2, "audio"), nullptr);
  // Component ids run from 1 to the component count, here 2, so both 0 and 3 are out of range.
  EXPECT_FALSE(SetRemote(&s, 0, {}));
  EXPECT_FALSE(SetRemote(&s, 3, {}));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG,
                      "ignoring remote candidates for component 3: max local component is 2"),
            1);
  // Missing foundation while the peer uses ICE: refused after the first.
  EXPECT_FALSE(SetRemote(
      &s, 1, {Candidate("127.0.0.1:6000", "H0", 100), Candidate("127.0.0.1:6001", nullptr, 100)}));
  JexIceComponent* c = &Current(&s)->components[0];
  // A refused call is not undone: the candidates ahead of the bad one stay stored, so false does
  // not mean that nothing changed.
  ASSERT_NE(c->remoteCandidates, nullptr);
  EXPECT_EQ(c->remoteCandidates->next, nullptr);
  // Merging: changed foundation and priority warn; a new one is appended.
  ASSERT_TRUE(SetRemote(
      &s, 1, {Candidate("127.0.0.1:6000", "H9", 200), Candidate("127.0.0.1:6002", "H1", 50)}));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "changed foundation from H0 to H9"), 1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "changed priority from 0x64 to 0xc8"), 1);
  ASSERT_NE(c->remoteCandidates->next, nullptr);
  EXPECT_EQ(c->remoteCandidates->address.priority, 200u);
  // After completion remote candidates are ignored.
  Current(&s)->checkingState = JEX_ICE_STATE_COMPLETE;
  // Late candidates are dropped without an error: the call returns true and the list keeps its two
  // entries.
  EXPECT_TRUE(SetRemote(&s, 1, {Candidate("127.0.0.1:6003", "H2", 50)}));
  EXPECT_EQ(c->remoteCandidates->next->next, nullptr);
  JexIceMediaStreamDestruct(&s);
}

// All three pairs have the foundations H0/H0: component 1 and component 2 of a, and component 1 of
// b. Only one pair of a foundation may start out waiting, across components and across streams,
// and the others stay frozen until a check with that foundation succeeds.
TEST_F(IceCheckListTest, InitialPairStatesFollowFoundations) {
  JexIceMediaStream a, b;
  ASSERT_NE(Make(&a, 2, "audio"), nullptr);
  ASSERT_NE(Make(&b, 1, "video"), nullptr);
  AddLocal(&a, "127.0.0.1:5000", "H0", 0x7EFFFFFF, 1);
  AddLocal(&a, "127.0.0.1:5001", "H0", 0x7EFFFFFE, 2);
  AddLocal(&b, "127.0.0.1:5002", "H0", 0x7EFFFFFF, 1);
  ASSERT_TRUE(SetRemote(&a, 1, {Candidate("127.0.0.1:6000", "H0", 0x7EFFFFFF)}));
  ASSERT_TRUE(SetRemote(&a, 2, {Candidate("127.0.0.1:6001", "H0", 0x7EFFFFFE)}));
  ASSERT_TRUE(SetRemote(&b, 1, {Candidate("127.0.0.1:6002", "H0", 0x7EFFFFFF)}));
  // The order matters. a starts first and so gets the waiting pair; b then finds the foundation
  // already represented and starts frozen.
  ASSERT_TRUE(StartChecks(&a));
  ASSERT_TRUE(StartChecks(&b));
  EXPECT_EQ(Current(&a)->components[0].checkList->state, JEX_ICEPAIRSTATE_WAITING);
  EXPECT_EQ(Current(&a)->components[1].checkList->state, JEX_ICEPAIRSTATE_FROZEN);
  EXPECT_EQ(Current(&b)->components[0].checkList->state, JEX_ICEPAIRSTATE_FROZEN);
  // The per-component counters are kept beside the pair states and have to agree with them.
  EXPECT_EQ(Current(&a)->components[0].waitingCount, 1u);
  EXPECT_EQ(Current(&a)->components[1].frozenCount, 1u);
  // Success on the first stream unfreezes the same foundations elsewhere.
  JexIceMultimediaSessionUnfreezeFoundations(&handle_, &a, "H0", "H0");
  EXPECT_EQ(Current(&b)->components[0].checkList->state, JEX_ICEPAIRSTATE_WAITING);
  EXPECT_TRUE(b.checkingActive);
  JexIceMediaStreamDestruct(&b);
  JexIceMediaStreamDestruct(&a);
}

TEST_F(IceCheckListTest, PairingRulesForModesAndLoopback) {
  JexIceMediaStream s;
  ASSERT_NE(Make(&s, 1, "audio"), nullptr);
  AddLocal(&s, "127.0.0.1:5000", "H0", 0x7EFFFFFF, 1);
  // Loopback with non-loopback is never paired; other types by address type.
  ASSERT_TRUE(SetRemote(&s, 1,
                        {Candidate("127.0.0.1:6000", "H0", 10),
                         Candidate("192.0.2.1:6000", "H1", 20), Candidate("::1:6000", "H2", 30)}));
  ASSERT_TRUE(StartChecks(&s));
  JexIceComponent* c = &Current(&s)->components[0];
  EXPECT_EQ(c->checkListSize, 1u);  // the IPv6 one waits for NAT64, the public one is not loopback
  // A learned candidate whose address the peer then signals is paired.
  JexTransportAddress source = plugIns_.Address("127.0.0.1:7000");
  JexCriticalSectionEnter(&session_->lock);
  JexIceRemoteCandidate* learned = AddRemotePeerReflexiveCandidate(&s, Current(&s), 1, &source);
  JexCriticalSectionLeave(&session_->lock);
  JexTransportAddressDestruct(&source);
  ASSERT_NE(learned, nullptr);
  EXPECT_TRUE(learned->learnedFromCheck);
  // A learned candidate has no signalled foundation, so one is made up. The asterisk is not a
  // character ICE permits in a foundation, so the name cannot collide with one the peer sends.
  EXPECT_STREQ(JexStringGetCStr(&learned->address.host), "*P0");
  ASSERT_TRUE(SetRemote(&s, 1, {Candidate("127.0.0.1:7000", "H5", 40)}));
  // The signalled address matches the learned entry, which is converted in place, so the pointer
  // stays valid and no second candidate appears. Its pair takes the check list from 1 to 2.
  EXPECT_FALSE(learned->learnedFromCheck);
  EXPECT_EQ(c->checkListSize, 2u);
  JexIceMediaStreamDestruct(&s);
}

// The local priority is far above every remote one, so the pairs rank by remote priority, 1000 to
// 1119. Pruning 20 of the 120 removes 1000 to 1019 and leaves 1020 as the lowest.
TEST_F(IceCheckListTest, CheckListIsBoundedAndDropsTheLowestPairs) {
  JexIceMediaStream s;
  ASSERT_NE(Make(&s, 1, "audio"), nullptr);
  AddLocal(&s, "127.0.0.1:5000", "H0", 0x7EFFFFFF, 1);
  std::vector<JexTransportAddress> remotes;
  for (int k = 0; k < 120; ++k) {
    std::string text = "127.0.0.1:" + std::to_string(6000 + k);
    std::string foundation = "R" + std::to_string(k);
    remotes.push_back(Candidate(text.c_str(), foundation.c_str(), 1000 + k));  // rising priorities
  }
  // SetRemote destructs the addresses through its copy of the vector, so remotes must not be
  // cleaned up or used again after this.
  ASSERT_TRUE(SetRemote(&s, 1, remotes));
  ASSERT_TRUE(StartChecks(&s));
  JexIceComponent* c = &Current(&s)->components[0];
  EXPECT_EQ(c->checkListSize, (JexSizeT)JEX_ICE_MAX_CHECK_LIST_SIZE);
  EXPECT_EQ(c->prunedCount, 20u);
  // The 20 lowest-priority pairs went; the highest stayed.
  uint32_t lowest = UINT32_MAX;
  JexSizeT n = 0;
  // Walks the links themselves, so that the stored checkListSize is compared with the real length
  // and not just with the limit.
  for (JexIceCandidatePair* p = c->checkList; p != nullptr; p = p->next, ++n)
    lowest = std::min(lowest, p->remoteCandidate->address.priority);
  EXPECT_EQ(n, (JexSizeT)JEX_ICE_MAX_CHECK_LIST_SIZE);
  EXPECT_EQ(lowest, 1020u);
  EXPECT_EQ(c->frozenCount + c->waitingCount, (uint64_t)JEX_ICE_MAX_CHECK_LIST_SIZE);
  // A pair with a running check is never dropped: a lower new pair is.
  for (JexIceCandidatePair* p = c->checkList; p != nullptr; p = p->next) {
    JexCriticalSectionEnter(&session_->lock);
    // ChangeCheckState is used instead of writing the state field because it also moves the pair
    // from one state counter to another, and inProgressCount is compared below.
    ChangeCheckState(p, Current(&s), JEX_ICEPAIRSTATE_INPROGRESS);
    JexCriticalSectionLeave(&session_->lock);
  }
  // Priority 5000 outranks every listed pair, whose remote priorities end at 1119. With all of
  // them in progress there is still nothing to evict, so the new pair is the one that goes.
  ASSERT_TRUE(SetRemote(&s, 1, {Candidate("127.0.0.1:9000", "Z", 5000)}));
  EXPECT_EQ(c->checkListSize, (JexSizeT)JEX_ICE_MAX_CHECK_LIST_SIZE);
  EXPECT_EQ(c->inProgressCount, (uint64_t)JEX_ICE_MAX_CHECK_LIST_SIZE);
  // Dropped pairs are first set aside on removedPairs and are freed only when garbage is
  // collected, so the list is empty after this call.
  JexIceMediaStreamCollectGarbage(&s);
  EXPECT_EQ(c->removedPairs, nullptr);
  JexIceMediaStreamDestruct(&s);
}

// Selections of two streams with different foundations warn once per
// pair of selections; two remote peer-reflexive foundations never warn.
TEST_F(IceCheckListTest, CompareSelectedFoundationsWarnsOnMismatch) {
  JexTestLogCapture log("warning@JexIce");
  JexIceMediaStream a, b;
  ASSERT_NE(Make(&a, 1, "audio"), nullptr);
  ASSERT_NE(Make(&b, 1, "video"), nullptr);
  // Builds a selected pair by hand, without any check being sent: one local and one remote
  // candidate, a check for them, its valid pair, then the selected state.
  auto select = [&](JexIceMediaStream* s, const char* lf, const char* rf) {
    JexIceLocalCandidate* l = AddLocal(s, "127.0.0.1:5000", lf, 100, 1);
    EXPECT_TRUE(SetRemote(s, 1, {Candidate("127.0.0.1:6000", rf, 100)}));
    JexCriticalSectionEnter(&session_->lock);
    JexIceStreamInstance* i = Current(s);
    JexIceRemoteCandidate* r = i->components[0].remoteCandidates;
    while (r->next != nullptr) r = r->next;
    JexIceCandidatePair* p = AddCheck(s, i, l, r, false, nullptr);
    // The valid pair is attached before the state changes, so the change to selected already finds
    // it in place.
    p->validPair = AddValid(s, i, l, r, p);
    ChangeCheckState(p, i, JEX_ICEPAIRSTATE_SELECTED);
    JexCriticalSectionLeave(&session_->lock);
  };
  select(&a, "H0", "H0");
  select(&b, "H1", "H0");
  JexIceMultimediaSessionCompareSelectedFoundations(&handle_, &a);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "stream 0 component 1 selected candidate pair H0/H0"),
            1);
  // Forgets the first warning, so that the count at the end covers the second comparison alone.
  log.Clear();
  // Each stream is destructed and constructed again to start from an instance without a selection.
  // Adding a second selection to the old one would mix the two cases.
  JexIceMediaStreamDestruct(&b);
  ASSERT_NE(Make(&b, 1, "video2"), nullptr);
  select(&b, "H1", "*P0");
  JexIceMediaStreamDestruct(&a);
  ASSERT_NE(Make(&a, 1, "audio2"), nullptr);
  // The local foundations still differ, H0 against H1, as they did when the warning came. What
  // silences it is that both remote foundations are generated ones, *P1 and *P0, which say nothing
  // about a common path.
  select(&a, "H0", "*P1");
  JexIceMultimediaSessionCompareSelectedFoundations(&handle_, &a);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "does not match"), 0);
  JexIceMediaStreamDestruct(&b);
  JexIceMediaStreamDestruct(&a);
}

TEST_F(IceCheckListTest, ConstructUnderAllocationFailure) {
  // The callback returns false when any step failed for lack of memory and true only when the
  // whole sequence ran. A failed construction returns without a destruct, whereas every later
  // failure still goes through the destruct at the end.
  JexTestForEachAllocationFailure([&](JexAllocator* al) {
    JexIceMediaStream s;
    if (JexIceMediaStreamConstruct(&s, 1, &handle_, &interfaces_, nullptr, nullptr, nullptr, "f",
                                   nullptr, al) == nullptr)
      return false;
    // The chain stops at the first failure because each step needs the one before it. Its last
    // term makes sure there is a pair, which the AddValid call below dereferences.
    bool ok = AddLocal(&s, "127.0.0.1:5000", "H0", 100, 1) != nullptr &&
              SetRemote(&s, 1, {Candidate("127.0.0.1:6000", "H0", 100)}) && StartChecks(&s) &&
              Current(&s)->components[0].checkList != nullptr;
    if (ok) {
      JexCriticalSectionEnter(&session_->lock);
      ok = AddValid(&s, Current(&s), Current(&s)->components[0].localCandidates,
                    Current(&s)->components[0].remoteCandidates,
                    Current(&s)->components[0].checkList) != nullptr;
      JexCriticalSectionLeave(&session_->lock);
    }
    // Also runs on a stream that is only partly filled, so destruction has to cope with missing
    // candidates, pairs and valid pairs.
    JexIceMediaStreamDestruct(&s);
    return ok;
  });
}

}  // namespace
