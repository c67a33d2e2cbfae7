// NAT64: destinations synthesized from a prefix (RFC 6052) and zones of
// link-local peers, and the answer of a host candidate's NAT64 lookup
// pairing an IPv6 host candidate with an IPv4 remote candidate.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "common/heap.h"
#include "common/logcapture.h"
#include "jex/ice/jexice.h"
#include "jex/ice/jexicechecks.h"
#include "jex/ice/jexicelocalcandidate.h"
#include "jex/ice/jexicemultimediasession.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextimermanager.h"
#include "jex/transport/jexhost.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jexudptransport.h"

namespace {

// Checks how an IPv6 agent reaches an IPv4 peer through NAT64, first as plain address arithmetic
// and then inside a running stream. The table test feeds parsed addresses and a prefix to the
// destination builder and compares the result field by field. The fixture test sets up two agents
// on loopback, hands B's credentials and addresses to A, and then delivers a lookup answer to A's
// host candidate by direct call. Since the session's timer thread is running by then, the test
// takes the session's lock to change the lookup counter and to inspect the pairs.
JexSocketAddress Parse(const char* text) {
  JexSocketAddress a;
  EXPECT_NE(JexSocketAddressConstructFromString(&a, text), nullptr) << text;
  return a;
}

// The text needs a port because Parse reads an address with its port; only the 16 address bytes
// are kept. The length is in bits.
JexHostNat64Prefix Prefix(const char* ip, uint32_t length) {
  JexSocketAddress a = Parse(ip);
  JexHostNat64Prefix p{};
  p.family = JEX_SOCKETADDRESS_FAMILY_IPV6;
  memcpy(p.address, a.address, 16);
  p.prefixLength = length;
  return p;
}

TEST(IceDestinationTest, Nat64AndLinkLocalTable) {
  struct Case {
    const char* local;
    uint32_t localScope;
    const char* remote;
    const char* prefix;
    uint32_t length;
    const char* expected;
    uint32_t scope;
  } cases[] = {
      {"[2001:db8::1]:1000", 0, "192.0.2.33:5000", "[64:ff9b::]:0", 96, "[64:ff9b::c000:221]:5000",
       0},
      {"[2001:db8::1]:1000", 0, "192.0.2.33:5000", "[2001:db8:122::]:0", 48,
       "[2001:db8:122:c000:2:2100::]:5000", 0},
      {"[2001:db8::1]:1000", 0, "[2001:db8::2]:7", nullptr, 0, "[2001:db8::2]:7", 0},
      {"[fe80::1]:1000", 3, "[fe80::2]:7", nullptr, 0, "[fe80::2]:7", 3},
      {"[fe80::1]:1000", 0, "[fe80::2]:7", nullptr, 0, "[fe80::2]:7", 0},
      {"192.0.2.1:1000", 0, "192.0.2.33:5000", nullptr, 0, "192.0.2.33:5000", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    JexSocketAddress local = Parse(c.local), remote = Parse(c.remote), out;
    // The table's text carries no zone, so the scope is set after parsing. A link-local
    // destination takes it over (3 in the fourth row), while the other rows end with 0.
    local.scopeId = c.localScope;
    // Rows without a prefix pass a zeroed one, whose length 0 means no translation: the remote
    // address must come out as it went in.
    JexHostNat64Prefix prefix = c.prefix != nullptr ? Prefix(c.prefix, c.length)
                                                    : JexHostNat64Prefix{};
    ASSERT_TRUE(JexIceBuildDestinationSocketAddress(&local, &remote, &prefix, &out));
    JexSocketAddress expected = Parse(c.expected);
    EXPECT_EQ(out.family, expected.family);
    // Compares all 16 bytes for IPv4 as well, so the bytes behind the four of the address must
    // agree too.
    EXPECT_EQ(memcmp(out.address, expected.address, 16), 0);
    EXPECT_EQ(out.port, expected.port);
    EXPECT_EQ(out.scopeId, c.scope);
  }
  // A prefix whose reserved byte is set cannot embed an address.
  JexSocketAddress local = Parse("[2001:db8::1]:1"), remote = Parse("192.0.2.33:5000"), out;
  // Byte 8 is ff here. With a /64 prefix the IPv4 address starts right behind that byte, which has
  // to be zero.
  JexHostNat64Prefix bad = Prefix("[2001:db8:0:0:ff00::]:0", 64);
  EXPECT_FALSE(JexIceBuildDestinationSocketAddress(&local, &remote, &bad, &out));
}

class IceNat64Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexIceInitialize()); }
  static void TearDownTestSuite() { JexIceUninitialize(); }
  void SetUp() override {
    // The loop comes first because the UDP transport is built on its engine. TearDown goes in the
    // opposite order, so the transport is gone before the engine it uses.
    ASSERT_NE(
        JexSocketTimerLoopConstruct(&loop_, "Sockets-0", JexThreadGetNormalPriority(), Heap()),
        nullptr);
    JexSocketEngine* engines[] = {&loop_.engine};
    ASSERT_NE(JexUdpTransportConstruct(&udp_, engines, 1, Heap()), nullptr);
    ASSERT_NE(
        JexTimerManagerConstruct(&timers_, "IceNat64", JexThreadGetNormalPriority(), 1, Heap()),
        nullptr);
  }
  void TearDown() override {
    JexTimerManagerDestruct(&timers_);
    JexUdpTransportDestruct(&udp_);
    JexSocketTimerLoopDestruct(&loop_);
  }
  struct Agent {
    JexSharedPtr session;
    JexIceMediaStream stream;
    JexSharedPtr instance;
  };
  bool MakeAgent(Agent* a, const char* name, const char* where) {
    if (JexIceMultimediaSessionConstruct(&a->session, &timers_, name, Heap()) == nullptr)
      return false;
    JexVector<JexTransportAddress> interfaces;
    JexTransportAddressVectorConstructDefault(&interfaces, Heap());
    JexTransportAddress local;
    bool ok = JexTransportAddressConstructFromName(&local, &udp_.plugIn, where, strlen(where)) !=
              nullptr;
    ok = ok && JexTransportAddressVectorPushBack(&interfaces, &local) &&
         JexIceMediaStreamConstruct(&a->stream, 1, &a->session, &interfaces, nullptr, nullptr,
                                    nullptr, name, a, Heap()) != nullptr;
    JexTransportAddressDestruct(&local);
    JexTransportAddressVectorDestruct(&interfaces);
    // Done before the calls that may fail, so that DestroyAgent finds a constructed pointer even
    // if no instance was obtained.
    JexSharedPtrConstructDefault(&a->instance);
    // Gathering gets neither a callback nor a completion flag, and the test reads the addresses
    // straight afterwards. The session has no STUN server set.
    return ok && JexIceMediaStreamGetInstance(&a->stream, &a->instance) &&
           JexIceMediaStreamStartAddressGathering(&a->stream, &a->instance, nullptr, nullptr,
                                                  nullptr);
  }
  // Releases the instance before its stream, and the stream before the session it was registered
  // with.
  void DestroyAgent(Agent* a) {
    JexSharedPtrDestruct(&a->instance);
    JexIceMediaStreamDestruct(&a->stream);
    JexSharedPtrDestruct(&a->session);
  }
  JexSocketTimerLoop loop_;
  JexUdpTransport udp_;
  JexTimerManager timers_;
};

// An IPv6 host candidate has no pair with an IPv4 remote candidate until
// its lookup answers with NAT64 addresses; the prefix then gives it one.
TEST_F(IceNat64Test, LookupAnswerPairsIpv6HostWithIpv4Remote) {
  // Capturing has to begin before the answer is delivered, as the debug line is counted
  // afterwards.
  JexTestLogCapture log("debug@JexIce");
  Agent a, b;
  ASSERT_TRUE(MakeAgent(&a, "A", "[::1]:0"));
  ASSERT_TRUE(MakeAgent(&b, "B", "127.0.0.1:0"));
  JexString ufrag, password;
  JexStringConstructDefault(&ufrag, Heap());
  JexStringConstructDefault(&password, Heap());
  // Credentials and addresses go from B to A only; the test looks at A's pairs and never starts
  // checks on B.
  ASSERT_TRUE(
      JexIceMediaStreamGetLocalIceState(&b.stream, &b.instance, &ufrag, &password, nullptr));
  ASSERT_TRUE(JexIceMediaStreamSetRemoteIceState(
      &a.stream, JexStringGetCStr(&ufrag), JexStringGetCStr(&password), false, true, &a.instance));
  JexStringDestruct(&ufrag);
  JexStringDestruct(&password);
  JexVector<JexTransportAddress> remote;
  JexTransportAddressVectorConstructDefault(&remote, Heap());
  ASSERT_TRUE(JexIceMediaStreamGetLocalAddresses(&b.stream, 1, &b.instance, &remote, true));
  ASSERT_TRUE(JexIceMediaStreamSetRemoteAddresses(&a.stream, 1, &a.instance, &remote));
  JexTransportAddressVectorDestruct(&remote);
  ASSERT_TRUE(JexIceMediaStreamStartConnectivityChecking(&a.stream, &a.instance, nullptr, nullptr));

  auto* instance = static_cast<JexIceStreamInstance*>(JexSharedPtrGet(&a.instance));
  JexIceComponent* c = &instance->components[0];
  JexIceLocalCandidate* host = c->localCandidates;
  ASSERT_NE(host, nullptr);
  // A's IPv6 host and B's IPv4 address differ in family, so starting the checks has formed no pair
  // yet.
  EXPECT_EQ(c->checkList, nullptr);
  // The answer of "ipv4only.arpa." under the well-known prefix.
  JexHost answer;
  ASSERT_NE(JexHostConstructDefault(&answer, Heap()), nullptr);
  JexSocketAddress one = Parse("[64:ff9b::c000:aa]:0"), two = Parse("[64:ff9b::c000:ab]:0");
  ASSERT_TRUE(JexHostPushBack(&answer, &one));
  ASSERT_TRUE(JexHostPushBack(&answer, &two));
  JexIceMultimediaSession* session = JexIceMultimediaSessionGet(&a.session);
  JexCriticalSectionEnter(&session->lock);
  // Counts a pending lookup by hand, since the completion is called directly and lowers the
  // counter. It must end at 0: the second answer may not lower it again, which would wrap the
  // unsigned value.
  ++c->resolvingCandidates;
  JexCriticalSectionLeave(&session->lock);
  JexIceMediaStreamNat64ResolutionCompleted(nullptr, host, 0, &answer, false);
  // A second answer for the same lookup changes nothing.
  JexIceMediaStreamNat64ResolutionCompleted(nullptr, host, 0, &answer, false);
  // The answer is gone before the results are read, so the candidate cannot depend on it for its
  // prefixes.
  JexHostDestruct(&answer);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "NAT64 prefixes computed, 1 prefixes"), 1) << log.Dump();
  JexCriticalSectionEnter(&session->lock);
  EXPECT_EQ(c->resolvingCandidates, 0u);
  ASSERT_EQ(JexVectorGetSize(&host->nat64Prefixes), 1u);
  EXPECT_EQ(host->nat64Prefixes.begin[0].prefixLength, 96u);
  JexSizeT withPrefix = 0;
  // Walks the check list and then the removed pairs, because the running checks may already have
  // moved the pair from one to the other.
  for (JexIceCandidatePair* lists[2] = {c->checkList, c->removedPairs};
       JexIceCandidatePair * p : lists)
    for (; p != nullptr; p = p->next)
      if (p->localCandidate == host && p->nat64Prefix.prefixLength == 96) ++withPrefix;
  JexCriticalSectionLeave(&session->lock);
  // One host candidate, one remote candidate and one prefix make one pair; a prefix kept twice or
  // an answer applied twice would show as 2.
  EXPECT_EQ(withPrefix, 1u);
  // The agents go here, in the test's body, because TearDown destructs the timers and the
  // transport they run on.
  DestroyAgent(&a);
  DestroyAgent(&b);
}

}  // namespace
