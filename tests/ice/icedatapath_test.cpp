// Receiving media: packets from the selected or a validated pair's remote
// address are delivered with their source; anything else is dropped.
#include "common/heap.h"
#include "jex/ice/jexicedatapath.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "ice/icesessionfixture.h"
#include "jex/ice/jexice.h"
#include "jex/ice/jexicemultimediasession.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextimermanager.h"

namespace {

// A transport connection whose remote address the test sets per packet.
struct FakeConnection {
  // Comes first because the struct's own address is passed off as a JexTransportConnection,
  // through which the function table is reached.
  JexTransportConnectionPlugIn* table;
  // Points at the fixture's plug-in pointer, needed to turn the socket address into a transport
  // address.
  JexTransportPlugIn** plugIn;
  JexSocketAddress remote;
  // Stands in for the connection's address query: casts the handle back to the fake and constructs
  // a new address in out from whatever remote holds at that moment. It returns false if the
  // construction fails.
  static bool GetRemote(JexTransportConnection c, JexTransportAddress* out) {
    FakeConnection* f = reinterpret_cast<FakeConnection*>(c);
    return JexTransportAddressConstructFromSocketAddress(out, f->plugIn, &f->remote) != nullptr;
  }
};

// Feeds packets into the receive path without a socket. Packet sets the fake connection's remote
// address and hands the payload to the stream, which calls back into Arrived and Received; these
// count and record what got through. A test must first set the endpoint's userData to a local
// candidate, since SetUp leaves it null.
class IceDataPathTest : public IceSessionFixture {
 protected:
  void SetUp() override {
    IceSessionFixture::SetUp();
    if (HasFatalFailure()) return;
    JexVector<JexTransportAddress> interfaces;
    ASSERT_TRUE(LoopbackInterfaces(&interfaces));
    // Passing this as user data is what lets the static callbacks find the fixture again.
    ASSERT_NE(JexIceMediaStreamConstruct(&stream_, 1, &handle_, &interfaces, &Arrived, &Received,
                                         nullptr, "audio", this, Heap()),
              nullptr);
    JexTransportAddressVectorDestruct(&interfaces);
    instance_ = static_cast<JexIceStreamInstance*>(JexSharedPtrGet(&stream_.currentInstance));
    // Zeroed first, so that the address query is the one entry that is not null.
    memset(&table_, 0, sizeof(table_));
    table_.getRemoteAddress = &FakeConnection::GetRemote;
    fake_.table = &table_;
    fake_.plugIn = &plugIns_.udp;
    memset(&stunConnection_, 0, sizeof(stunConnection_));
    stunConnection_.connection = reinterpret_cast<JexTransportConnection>(&fake_);
    memset(&endpoint_, 0, sizeof(endpoint_));
  }
  void TearDown() override {
    JexIceMediaStreamDestruct(&stream_);
    IceSessionFixture::TearDown();
  }
  static void Arrived(JexIceMediaStream* s, uint32_t, const JexSocketPacketInfo*) {
    ++static_cast<IceDataPathTest*>(s->userData)->arrivals_;
  }
  static void Received(JexIceMediaStream* s, uint32_t componentId, const uint8_t* bytes,
                       JexSizeT length, const JexTransportAddress* source,
                       const JexSocketPacketInfo*) {
    char text[96];
    JexSocketAddressToString(&source->socketAddress, text, sizeof(text));
    static_cast<IceDataPathTest*>(s->userData)
        ->received_.push_back(std::to_string(componentId) + " " + text + " " +
                              std::string(reinterpret_cast<const char*>(bytes), length));
  }
  // The caller owns the returned address and has to destruct it.
  JexTransportAddress Candidate(const char* text, uint32_t priority) {
    JexTransportAddress a = plugIns_.Address(text);
    JexTransportAddressSetPriority(&a, priority);
    JexTransportAddressSetHostCStr(&a, "H0");
    return a;
  }
  // The source address must be in place before the call, because the receive path asks the
  // connection for it. The payload goes in without its terminating zero.
  void Packet(const char* from, const char* payload) {
    JexSocketAddressConstructFromString(&fake_.remote, from);
    JexIceMediaStreamNonStunPacketReceived(&endpoint_, reinterpret_cast<const uint8_t*>(payload),
                                           strlen(payload), &stunConnection_, nullptr, nullptr);
  }
  JexIceMediaStream stream_;
  JexIceStreamInstance* instance_ = nullptr;
  JexTransportConnectionPlugIn table_;
  FakeConnection fake_;
  JexStunConnection stunConnection_;
  JexStunEndpoint endpoint_;
  int arrivals_ = 0;
  std::vector<std::string> received_;
};

TEST_F(IceDataPathTest, OnlyValidatedSourcesAreDelivered) {
  JexTransportAddress l = Candidate("127.0.0.1:5000", 1000);
  JexTransportAddress r1 = Candidate("127.0.0.1:6000", 900);
  JexTransportAddress r2 = Candidate("127.0.0.1:6001", 800);
  JexVector<JexTransportAddress> remotes;
  JexTransportAddressVectorConstructDefault(&remotes, Heap());
  ASSERT_TRUE(JexTransportAddressVectorPushBack(&remotes, &r1));
  ASSERT_TRUE(JexTransportAddressVectorPushBack(&remotes, &r2));
  ASSERT_TRUE(JexIceMediaStreamSetRemoteIceState(&stream_, "abcd", "passwordpasswordpasswo", false,
                                                 true, nullptr));
  ASSERT_TRUE(JexIceMediaStreamSetRemoteAddresses(&stream_, 1, nullptr, &remotes));
  JexCriticalSectionEnter(&session_->lock);
  // Both states are set by hand, as no gathering or checking runs in this test.
  instance_->gatheringState = JEX_ICE_STATE_COMPLETE;
  instance_->checkingState = JEX_ICE_STATE_INPROGRESS;
  JexIceLocalCandidate* local = AddLocalCandidate(instance_, &l, 1, true);
  ASSERT_NE(local, nullptr);
  // Ties the endpoint to the local candidate of component 1, the component number expected in the
  // recorded deliveries.
  endpoint_.userData = local;
  // The list follows the order of the vector, so first is port 6000 and second is port 6001. The
  // ports expected further down depend on this.
  JexIceRemoteCandidate* first = instance_->components[0].remoteCandidates;
  JexIceRemoteCandidate* second = first->next;
  JexCriticalSectionLeave(&session_->lock);

  Packet("127.0.0.1:6000", "early");  // nothing validated yet
  EXPECT_TRUE(received_.empty());

  JexCriticalSectionEnter(&session_->lock);
  JexIceCandidatePair* p1 = AddCheck(&stream_, instance_, local, first, false, nullptr);
  JexIceCandidatePair* p2 = AddCheck(&stream_, instance_, local, second, false, nullptr);
  ASSERT_TRUE(p1 && p2);
  // The second pair gets a valid entry but is not selected, while the first is selected without a
  // valid entry. The two accepted sources below therefore get through for different reasons.
  ASSERT_NE(AddValid(&stream_, instance_, local, second, p2), nullptr);  // second validated
  ChangeCheckState(p1, instance_, JEX_ICEPAIRSTATE_SELECTED);            // first selected
  JexCriticalSectionLeave(&session_->lock);

  const struct {
    const char* from;
    bool delivered;
  } cases[] = {
      {"127.0.0.1:6000", true},   // selected pair's remote
      {"127.0.0.1:6001", true},   // a validated pair's remote
      {"127.0.0.1:6002", false},  // foreign port
      {"127.0.0.2:6000", false},  // foreign IP
      {"[::1]:6000", false},      // foreign family
  };
  // The size is compared before and after each packet, so a wrong delivery is reported against the
  // row that caused it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    size_t before = received_.size();
    Packet(c.from, "media");
    EXPECT_EQ(received_.size(), before + (c.delivered ? 1 : 0));
  }
  ASSERT_EQ(received_.size(), 2u);
  EXPECT_EQ(received_[0], "1 127.0.0.1:6000 media");
  // The arrival callback is held to the same rule as delivery: the early packet and the three
  // foreign ones do not count.
  EXPECT_EQ(arrivals_, 2);

  // The selected getters: the pair's own addresses, the valid pair's once
  // it has one; component 0 and 2 are refused.
  JexTransportAddress out;
  EXPECT_FALSE(
      JexIceMediaStreamGetSelectedLocalAddress(&stream_, 1, nullptr, &out));  // no valid pair yet
  // The candidate and base getters need just the selected pair itself, so they already answer with
  // p1's remote port 6000 and local port 5000.
  ASSERT_TRUE(JexIceMediaStreamGetSelectedRemoteCandidateAddress(&stream_, 1, nullptr, &out));
  EXPECT_EQ(out.socketAddress.port, 6000u);
  // A successful getter leaves an address in out that the test owns, so it is destructed before
  // out is filled again.
  JexTransportAddressDestruct(&out);
  ASSERT_TRUE(JexIceMediaStreamGetSelectedLocalBaseAddress(&stream_, 1, nullptr, &out));
  EXPECT_EQ(out.socketAddress.port, 5000u);
  JexTransportAddressDestruct(&out);
  JexCriticalSectionEnter(&session_->lock);
  p1->validPair = instance_->components[0].validList;  // borrow the validated pair's record
  JexCriticalSectionLeave(&session_->lock);
  // The borrowed record belongs to the second remote, so the answer moves from 6000 to 6001. This
  // shows that the getter reads the valid pair and not the selected pair's own candidate.
  ASSERT_TRUE(JexIceMediaStreamGetSelectedRemoteAddress(&stream_, 1, nullptr, &out));
  EXPECT_EQ(out.socketAddress.port, 6001u);
  JexTransportAddressDestruct(&out);
  ASSERT_TRUE(JexIceMediaStreamGetSelectedLocalAddress(&stream_, 1, nullptr, &out));
  JexTransportAddressDestruct(&out);
  // Component ids start at 1 and this stream has one component, so 0 and 2 lie just outside the
  // range on either side.
  EXPECT_FALSE(JexIceMediaStreamGetSelectedRemoteAddress(&stream_, 0, nullptr, &out));
  EXPECT_FALSE(JexIceMediaStreamGetSelectedRemoteAddress(&stream_, 2, nullptr, &out));
  EXPECT_EQ(JexIceMediaStreamGetSelectedSocket(&stream_, 1), nullptr);  // no active instance yet
  EXPECT_EQ(JexIceMediaStreamGetSelectedConnection(&stream_, 1), nullptr);
  JexTransportAddressVectorDestruct(&remotes);
  JexTransportAddressDestruct(&r2);
  JexTransportAddressDestruct(&r1);
  JexTransportAddressDestruct(&l);
}

// A peer that gives no ICE credentials has no checks to validate a source, so the remote address
// flagged as default is the one that may send. No pair is created here at all.
TEST_F(IceDataPathTest, PeerWithoutIceOnlyFromTheDefaultAddress) {
  JexTransportAddress l = Candidate("127.0.0.1:5000", 1000);
  JexTransportAddress r = plugIns_.Address("127.0.0.1:7000");
  // The flag is set before the address is pushed and handed over, so that the stream's remote
  // candidate carries it.
  r.flags |= JEX_TRANSPORTADDRESS_DEFAULT;
  JexVector<JexTransportAddress> remotes;
  JexTransportAddressVectorConstructDefault(&remotes, Heap());
  ASSERT_TRUE(JexTransportAddressVectorPushBack(&remotes, &r));
  // The two null pointers in place of a user fragment and password are what mark the peer as one
  // without ICE.
  ASSERT_TRUE(JexIceMediaStreamSetRemoteIceState(&stream_, nullptr, nullptr, false, true, nullptr));
  ASSERT_TRUE(JexIceMediaStreamSetRemoteAddresses(&stream_, 1, nullptr, &remotes));
  JexCriticalSectionEnter(&session_->lock);
  instance_->gatheringState = JEX_ICE_STATE_COMPLETE;
  endpoint_.userData = AddLocalCandidate(instance_, &l, 1, true);
  JexCriticalSectionLeave(&session_->lock);
  Packet("127.0.0.1:7000", "rtp");
  Packet("127.0.0.1:7001", "rtp");
  // Port 7001 has the right IP but not the default port, so one of the two packets is left.
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0], "1 127.0.0.1:7000 rtp");
  JexTransportAddressVectorDestruct(&remotes);
  JexTransportAddressDestruct(&r);
  JexTransportAddressDestruct(&l);
}

}  // namespace
