// ICE media streams: construction, instances, getters, local candidates,
// priorities and address indexes.
#include "common/heap.h"
#include "jex/ice/jexicemediastream.h"

#include <gtest/gtest.h>

#include <string>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "ice/icesessionfixture.h"
#include "jex/ice/jexice.h"
#include "jex/ice/jexicemultimediasession.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextimermanager.h"

namespace {

// Covers the stream object from construction to release: which arguments it refuses, how its
// instance is replaced while old handles stay readable, how candidates get priorities and
// foundations, and how the counters follow state changes. Make builds a stream on the shared
// loopback interfaces, and AddHost adds a candidate numbered by the session's address index, which
// is shared by the streams of that session. Tests reach into the current instance for fields that
// have no getter, and take the session lock around the internal functions that change candidates.
class IceStreamTest : public IceSessionFixture {
 protected:
  void SetUp() override {
    IceSessionFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(LoopbackInterfaces(&interfaces_));
  }
  void TearDown() override {
    JexTransportAddressVectorDestruct(&interfaces_);
    IceSessionFixture::TearDown();
  }
  // Constructs without callbacks or user data. The allocator can be replaced so that a test can
  // make allocations fail. On null the stream was not constructed and must not be destructed.
  JexIceMediaStream* Make(JexIceMediaStream* s, JexSizeT components, const char* name,
                          JexAllocator* allocator = Heap()) {
    return JexIceMediaStreamConstruct(s, components, &handle_, &interfaces_, nullptr, nullptr,
                                      nullptr, name, nullptr, allocator);
  }
  // The pointer is borrowed and goes out of date when the stream's instance is reset, so fetch it
  // again after that.
  static JexIceStreamInstance* Current(JexIceMediaStream* s) {
    return static_cast<JexIceStreamInstance*>(JexSharedPtrGet(&s->currentInstance));
  }
  // A valid host candidate on the text's IP with the priority and
  // foundation the session's rules give.
  JexIceLocalCandidate* AddHost(JexIceMediaStream* s, const char* text, uint32_t componentId,
                                bool tcp = false, int32_t mode = 0) {
    JexTransportAddress a = plugIns_.Address(text, tcp);
    // A start value that no test expects, so a lookup that fails to write the index shows up as
    // foundation "H99".
    uint32_t index = 99;
    EXPECT_TRUE(JexIceMultimediaSessionGetAddressIndex(&handle_, &a, &index));
    JexTransportAddressSetType(&a, JEX_TRANSPORTADDRESSTYPE_HOST);
    // Mode 0 means that no connection mode applies, so the flag that announces one stays off.
    if (mode != 0) {
      a.connectionMode = mode;
      a.flags |= JEX_TRANSPORTADDRESS_CONNECTIONMODE;
    }
    JexTransportAddressSetPriority(
        &a,
        JexIceComputeCandidatePriority(session_->interfaceIndexFirst, JEX_ICE_TYPEPREFERENCE_HOST,
                                       0, !tcp, mode, mode != 0, 0, index, componentId));
    // The foundation follows from the index alone, so candidates on the same IP share it across
    // components and streams.
    std::string foundation = "H" + std::to_string(index);
    EXPECT_TRUE(JexTransportAddressSetHostCStr(&a, foundation.c_str()));
    JexCriticalSectionEnter(&session_->lock);
    JexIceLocalCandidate* c = AddLocalCandidate(Current(s), &a, componentId, true);
    // Later index lookups go by the candidates already present, so the index is recorded under the
    // same hold of the lock that added the candidate.
    if (c != nullptr) c->addressIndex = (int32_t)index;
    JexCriticalSectionLeave(&session_->lock);
    JexTransportAddressDestruct(&a);
    return c;
  }
  JexVector<JexTransportAddress> interfaces_;
};

TEST_F(IceStreamTest, ConstructionRefusesZeroComponentsAndInterfaces) {
  JexTestLogCapture log("error@JexIce");
  JexIceMediaStream s;
  EXPECT_EQ(Make(&s, 0, "audio"), nullptr);
  EXPECT_EQ(
      log.Count(JEX_LOGLEVEL_ERROR, "audio: zero components when constructing ICE media stream"),
      1);
  JexVector<JexTransportAddress> none;
  JexTransportAddressVectorConstructDefault(&none, Heap());
  EXPECT_EQ(JexIceMediaStreamConstruct(&s, 2, &handle_, &none, nullptr, nullptr, nullptr, "video",
                                       nullptr, Heap()),
            nullptr);
  EXPECT_EQ(
      log.Count(JEX_LOGLEVEL_ERROR, "video: zero interfaces when constructing ICE media stream"),
      1);
  JexTransportAddressVectorDestruct(&none);
  // Neither refused construction may leave a registration behind in the session.
  EXPECT_EQ(session_->registeredStreams, 0u);
}

TEST_F(IceStreamTest, InstancesAreNumberedAndReplaced) {
  JexIceMediaStream s, other;
  ASSERT_NE(Make(&s, 2, "audio"), nullptr);
  ASSERT_NE(Make(&other, 1, "video"), nullptr);
  // Slots are handed out in order of construction, starting at 0.
  EXPECT_EQ(s.slot, 0u);
  EXPECT_EQ(other.slot, 1u);
  EXPECT_EQ(JexIceMediaStreamGetComponentCount(&s), 2u);
  JexSharedPtr first, again, foreign;
  // The handle must be constructed empty, because GetInstance refuses to write into one that
  // already holds an instance.
  JexSharedPtrConstructDefault(&first);
  JexSharedPtrConstructDefault(&again);
  JexSharedPtrConstructDefault(&foreign);
  ASSERT_TRUE(JexIceMediaStreamGetInstance(&s, &first));
  EXPECT_FALSE(JexIceMediaStreamGetInstance(&s, &first));  // not empty
  EXPECT_EQ(JexIceMediaStreamGetInstanceNumber(&first), 1);
  // An empty handle has no instance, which is reported as -1.
  EXPECT_EQ(JexIceMediaStreamGetInstanceNumber(&again), -1);
  EXPECT_EQ(JexIceMediaStreamGetGatheringState(&s, &first), JEX_ICE_STATE_STARTUP);
  // A null instance stands for the stream's current one.
  EXPECT_EQ(JexIceMediaStreamGetCheckingState(&s, nullptr), JEX_ICE_STATE_STARTUP);

  // Numbering goes on with each reset: 1 is replaced by 2, then 2 by 3.
  ASSERT_TRUE(JexIceMediaStreamResetInstance(&s));
  ASSERT_TRUE(JexIceMediaStreamResetInstance(&s));
  ASSERT_TRUE(JexIceMediaStreamGetInstance(&s, &again));
  EXPECT_EQ(JexIceMediaStreamGetInstanceNumber(&again), 3);
  // The owner's handle keeps the replaced instance alive and readable.
  EXPECT_EQ(JexIceMediaStreamGetInstanceNumber(&first), 1);
  EXPECT_EQ(JexIceMediaStreamGetGatheringState(&s, &first), JEX_ICE_STATE_STARTUP);

  // Another stream's instance is refused.
  ASSERT_TRUE(JexIceMediaStreamGetInstance(&other, &foreign));
  EXPECT_EQ(JexIceMediaStreamGetGatheringState(&s, &foreign), JEX_ICE_STATE_NOINSTANCE);
  EXPECT_EQ(JexIceMediaStreamGetCheckingState(&s, &foreign), JEX_ICE_STATE_NOINSTANCE);
  JexString u, p;
  JexStringConstructDefault(&u, Heap());
  JexStringConstructDefault(&p, Heap());
  // Starts as true so that the false expected after the successful call proves that the getter
  // wrote it.
  bool flag = true;
  EXPECT_FALSE(JexIceMediaStreamGetLocalIceState(&s, &foreign, &u, &p, &flag));
  EXPECT_FALSE(JexIceMediaStreamIsRemoteIceStateSet(&s, &foreign));
  EXPECT_FALSE(JexIceMediaStreamSetComponentCount(&s, &foreign, 1));
  ASSERT_TRUE(JexIceMediaStreamGetLocalIceState(&s, nullptr, &u, &p, &flag));
  EXPECT_FALSE(flag);
  // The stream reports the session's credentials and has none of its own here.
  EXPECT_STREQ(JexStringGetCStr(&u), JexStringGetCStr(&session_->localUfrag));
  EXPECT_STREQ(JexStringGetCStr(&p), JexStringGetCStr(&session_->localPassword));
  JexStringDestruct(&u);
  JexStringDestruct(&p);

  // The limit is the count given at construction, 2. Going to 1 and then back to 2 shows that
  // lowering the count does not lower the limit.
  const struct {
    JexSizeT count;
    bool ok;
  } counts[] = {{0, false}, {3, false}, {1, true}, {2, true}};
  for (const auto& c : counts)
    EXPECT_EQ(JexIceMediaStreamSetComponentCount(&s, nullptr, c.count), c.ok) << c.count;
  // Once checks are under way the count is frozen; 1 was accepted a moment ago and is now refused.
  Current(&s)->checkingState = JEX_ICE_STATE_INPROGRESS;
  EXPECT_FALSE(JexIceMediaStreamSetComponentCount(&s, nullptr, 1));

  JexSharedPtrDestruct(&foreign);
  JexSharedPtrDestruct(&again);
  JexSharedPtrDestruct(&first);
  JexIceMediaStreamDestruct(&other);
  JexIceMediaStreamDestruct(&s);
  EXPECT_EQ(session_->registeredStreams, 0u);
}

// A name lookup still under way keeps a stopped instance (and its
// candidates and pairs) alive after its stream, its session and the
// session's timer manager are gone: the instance's last release then
// touches no timer.
TEST_F(IceStreamTest, AStoppedInstanceOutlivesTheTimerManager) {
  JexIceMediaStream s;
  ASSERT_NE(Make(&s, 1, "audio"), nullptr);
  ASSERT_NE(AddHost(&s, "127.0.0.1:40000", 1), nullptr);
  JexIceLocalCandidate* local = Current(&s)->components[0].localCandidates;
  ASSERT_NE(local, nullptr);
  // A keep-alive timer of the candidate, as a server's answer makes one.
  ASSERT_NE(JexTimerConstruct(&local->keepAliveTimer, [](JexTimer*, void*) {}, nullptr, &timers_),
            nullptr);
  // Records that the timer member is constructed; the test sets it by hand because it built the
  // timer itself.
  local->keepAliveTimerMade = true;
  // Sixty seconds is far longer than the test runs, so the timer is still armed when the stream is
  // destructed.
  ASSERT_TRUE(JexTimerStart(&local->keepAliveTimer, 60 * JEX_TIME_NANOSECONDS_PER_SECOND));
  JexSharedPtr held;
  JexSharedPtrConstructDefault(&held);
  ASSERT_TRUE(JexIceMediaStreamGetInstance(&s, &held));
  // The order matters: stream, session, timer manager, and last the handle that keeps the instance
  // alive. The timer has to be dealt with while its manager still exists, not when the final
  // reference goes.
  JexIceMediaStreamDestruct(&s);
  JexSharedPtrDestruct(&handle_);
  JexTimerManagerDestruct(&timers_);
  JexSharedPtrDestruct(&held);
  // A fresh session for the fixture's tear-down.
  ASSERT_NE(JexTimerManagerConstruct(&timers_, "IceTest", JexThreadGetNormalPriority(), 1,
                                     JexAllocatorGetDefault()),
            nullptr);
  ASSERT_NE(JexIceMultimediaSessionConstruct(&handle_, &timers_, "session", JexAllocatorGetDefault()),
            nullptr);
  // The raw pointer still refers to the old session and has to be taken again from the new handle.
  session_ = JexIceMultimediaSessionGet(&handle_);
}

TEST_F(IceStreamTest, PriorityLayouts) {
  // Layout with the type first: type in bits 24 and up, a 16-bit local preference from bit 8, and
  // 256 minus the component at the bottom. The local preference packs transport, direction, 7
  // minus the mapping, and 63 minus the address index. A UDP host with index 0 and component 1
  // gives 126, 0xFFFF and 255, so 0x7EFFFFFF; address index 1 lowers the middle part to 0xFFFE.
  const struct {
    bool indexFirst;
    int32_t type;
    int32_t offset;
    bool datagram;
    int32_t mode;
    uint32_t mapping;
    uint32_t address;
    uint32_t component;
    uint32_t expected;
  } cases[] = {
      {false, JEX_ICE_TYPEPREFERENCE_HOST, 0, true, 0, 0, 0, 1, 0x7EFFFFFFu},
      {false, JEX_ICE_TYPEPREFERENCE_HOST, 0, true, 0, 0, 0, 2, 0x7EFFFFFEu},
      {false, JEX_ICE_TYPEPREFERENCE_HOST, 0, true, 0, 0, 1, 1, 0x7EFFFEFFu},
      // TCP: transport 6, direction active 5 / passive 2 / so 7.
      {false, JEX_ICE_TYPEPREFERENCE_HOST, 0, false, JEX_TRANSPORTCONNECTIONMODE_ACTIVE, 0, 0, 1,
       (126u << 24) + (((6u << 12) + (5u << 9) + (7u << 6) + 63u) << 8) + 255u},
      {false, JEX_ICE_TYPEPREFERENCE_HOST, 0, false, JEX_TRANSPORTCONNECTIONMODE_PASSIVE, 0, 0, 1,
       (126u << 24) + (((6u << 12) + (2u << 9) + (7u << 6) + 63u) << 8) + 255u},
      {false, JEX_ICE_TYPEPREFERENCE_HOST, 0, false, JEX_TRANSPORTCONNECTIONMODE_SO, 0, 0, 1,
       (126u << 24) + (((6u << 12) + (7u << 9) + (7u << 6) + 63u) << 8) + 255u},
      // Static mapping: 100 - 10, second mapping.
      {false, JEX_ICE_TYPEPREFERENCE_SRFLX, JEX_ICE_STATICMAPPING_OFFSET, true, 0, 1, 0, 1,
       (90u << 24) + (((15u << 12) + (7u << 9) + (6u << 6) + 63u) << 8) + 255u},
      {false, 120, 20, true, 0, 0, 0, 1, (127u << 24) + (0xFFFFu << 8) + 255u},  // clamped to 127
      {false, 5, -10, true, 0, 0, 0, 1, (0xFFFFu << 8) + 255u},                  // clamped to 0
      {true, JEX_ICE_TYPEPREFERENCE_SRFLX, 0, true, 0, 0, 0, 1,
       (63u << 25) + (100u << 18) + (15u << 14) + (7u << 11) + (7u << 8) + 255u},
  };
  // With the index first, 63 minus the address index moves to bit 25, above the type at bit 18.
  // One index step is then worth 2^25, more than the 26 shifted by 18 that separates host from
  // server-reflexive, so the interface decides before the type does.
  for (const auto& c : cases)
    EXPECT_EQ(JexIceComputeCandidatePriority(c.indexFirst, c.type, c.offset, c.datagram, c.mode,
                                             c.mode != 0, c.mapping, c.address, c.component),
              c.expected);
  // The same interface over UDP outranks every TCP mode.
  uint32_t udp = JexIceComputeCandidatePriority(false, 126, 0, true, 0, false, 0, 0, 1);
  // UDP has 15 in the top four bits of the local preference against 6 for TCP. That is at least
  // 61440 against at most 28671, so no direction value can close the gap.
  for (int32_t mode = 1; mode <= 3; ++mode)
    EXPECT_GT(udp, JexIceComputeCandidatePriority(false, 126, 0, false, mode, true, 0, 0, 1));
  // Interface index first: srflx on index 0 beats host on index 1.
  EXPECT_GT(JexIceComputeCandidatePriority(true, 100, 0, true, 0, false, 0, 0, 1),
            JexIceComputeCandidatePriority(true, 126, 0, true, 0, false, 0, 1, 1));
}

TEST_F(IceStreamTest, HostCandidatesShareFoundationsPerAddress) {
  JexIceMediaStream s, t;
  ASSERT_NE(Make(&s, 2, "audio"), nullptr);
  ASSERT_NE(Make(&t, 2, "video"), nullptr);
  JexIceLocalCandidate* a1 = AddHost(&s, "127.0.0.1:5000", 1);
  JexIceLocalCandidate* a2 = AddHost(&s, "127.0.0.1:5001", 2);
  JexIceLocalCandidate* b1 = AddHost(&s, "127.0.0.2:5002", 1);
  JexIceLocalCandidate* v1 = AddHost(&t, "127.0.0.2:6000", 1);  // same IP in another stream
  JexIceLocalCandidate* c1 = AddHost(&t, "::1:6002", 1);
  ASSERT_TRUE(a1 && a2 && b1 && v1 && c1);
  EXPECT_STREQ(JexStringGetCStr(&a1->address.host), "H0");
  EXPECT_STREQ(JexStringGetCStr(&a2->address.host), "H0");
  // The component sits in the lowest bits, so component 1 ranks exactly one above component 2.
  EXPECT_EQ(a1->address.priority, a2->address.priority + 1);
  EXPECT_STREQ(JexStringGetCStr(&b1->address.host), "H1");
  // The next address index lowers the local preference by 1, and that field starts at bit 8, hence
  // 256.
  EXPECT_EQ(b1->address.priority, a1->address.priority - 256);
  EXPECT_STREQ(JexStringGetCStr(&v1->address.host), "H1");
  // Index 2 although it is only the second IP in its stream: the session counts addresses over
  // both streams.
  EXPECT_STREQ(JexStringGetCStr(&c1->address.host), "H2");

  JexIceStreamInstance* i = Current(&s);
  // Array position 0 is component id 1, which holds a1 and b1 of this stream.
  EXPECT_EQ(i->components[0].totalCandidates, 2u);
  EXPECT_EQ(i->components[0].validCandidates, 2u);
  EXPECT_EQ(i->components[0].defaultLocalCandidate, a1);
  // Pending, in progress, removed: the counters follow every change.
  JexCriticalSectionEnter(&session_->lock);
  // Pending without a request under way counts as waiting. Setting the same state again with the
  // last argument true moves the candidate to the in-progress count.
  JexIceLocalCandidateSetState(i, b1, JEX_TRANSPORTADDRESSSTATE_PENDING, false);
  EXPECT_EQ(i->components[0].waitingCandidates, 1u);
  JexIceLocalCandidateSetState(i, b1, JEX_TRANSPORTADDRESSSTATE_PENDING, true);
  EXPECT_EQ(i->components[0].waitingCandidates, 0u);
  EXPECT_EQ(i->components[0].inProgressCandidates, 1u);
  // A duplicate is in neither the waiting nor the in-progress count and no longer counts as valid,
  // which leaves a1 as the one valid candidate.
  JexIceLocalCandidateSetState(i, b1, JEX_TRANSPORTADDRESSSTATE_DUPLICATE, false);
  EXPECT_EQ(i->components[0].inProgressCandidates, 0u);
  EXPECT_EQ(i->components[0].validCandidates, 1u);
  // Removal takes the candidate out of the counts and the default slot but parks it on a separate
  // list, so a1 can still be compared here.
  JexIceLocalCandidateRemove(i, a1);
  EXPECT_EQ(i->components[0].validCandidates, 0u);
  EXPECT_EQ(i->components[0].removedLocalCandidates, a1);
  EXPECT_EQ(i->components[0].defaultLocalCandidate, nullptr);
  JexCriticalSectionLeave(&session_->lock);
  // Empties the parked list; a1 must not be used after this.
  JexIceMediaStreamCollectGarbage(&s);
  EXPECT_EQ(i->components[0].removedLocalCandidates, nullptr);

  // New credentials: the old candidates no longer count for the index.
  ASSERT_TRUE(JexIceMultimediaSessionRenewCredentials(&handle_));
  JexTransportAddress other = plugIns_.Address("127.0.0.2:1");
  uint32_t index = 7;
  EXPECT_TRUE(JexIceMultimediaSessionGetAddressIndex(&handle_, &other, &index));
  // The same IP had index 1 before the renewal. Numbering starts afresh, so the first address
  // asked for gets 0.
  EXPECT_EQ(index, 0u);
  JexTransportAddressDestruct(&other);
  JexIceMediaStreamDestruct(&t);
  JexIceMediaStreamDestruct(&s);
}

TEST_F(IceStreamTest, ConstructUnderAllocationFailure) {
  // The callback returns false when a step ran out of memory and true once the whole sequence got
  // through.
  JexTestForEachAllocationFailure([&](JexAllocator* al) {
    JexIceMediaStream s;
    // A failed construction leaves nothing to destruct, so the callback returns at once.
    if (Make(&s, 2, "failing", al) == nullptr) return false;
    // A reset needs memory for a new instance, so it is a failure point of its own, as is adding
    // the candidate below.
    bool ok = JexIceMediaStreamResetInstance(&s);
    if (ok) {
      JexTransportAddress a = plugIns_.Address("127.0.0.1:7000");
      JexCriticalSectionEnter(&session_->lock);
      ok = AddLocalCandidate(Current(&s), &a, 1, true) != nullptr;
      JexCriticalSectionLeave(&session_->lock);
      JexTransportAddressDestruct(&a);
    }
    // Runs after a failed step as well as after success, so a stream whose reset or candidate
    // allocation failed must still be destructible.
    JexIceMediaStreamDestruct(&s);
    return ok;
  });
}

}  // namespace
