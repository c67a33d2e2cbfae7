// TURN refreshes answered by 401, against a scripted server on the
// in-memory plug-in: a Refresh challenged with a fresh nonce is signed again
// and sent once more; when the challenge repeats, the owner is asked for
// credentials and hears of the loss when the lifetime ends. And what a
// server's success may not mean: a Refresh granting LIFETIME 0 has ended
// the allocation, and an IPv4-mapped IPv6 relayed address is not the relay
// of an IPv4 allocation.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "common/heap.h"
#include "common/logcapture.h"
#include "jex/os/jexos.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextimermanager.h"
#include "jex/security/jexhash.h"
#include "jex/security/jexsecurity.h"
#include "jex/turn/jexturnclient.h"
#include "stun/fakenet.h"

namespace {

// Answers Allocate with a challenge, then success (lifetime 2 s), and
// every Refresh with 401 and a new nonce until `refreshChallenges` were
// sent, then with success.
struct ScriptedServer {
  // A receiver is passed around as the address of this pointer, and Packet_ casts that address
  // back to ScriptedServer. So `table` has to stay the first member; a field placed before it
  // would shift every access made through the cast.
  JexTransportReceiverPlugIn* table;
  JexTransportReceiverPlugIn operations{};
  FakeNet* net;
  int refreshChallenges;
  std::atomic<int> refreshes{0};
  // Starts at 1, and the unsigned Allocate takes the first value. An allocation's first challenged
  // Refresh is therefore handed "nonce2", which the test expects to see in the retry.
  std::atomic<int> nonceCounter{1};
  std::string lastRefreshNonce;
  std::mutex mutex;
  // Long-term credential key: MD5 over "user:realm:password". It has to agree with the realm sent
  // by Challenge and with the user name and password that Rig gives the destination, or the
  // integrity checks on both sides fail.
  uint8_t key[16];

  uint32_t refreshLifetime = 600;  // granted by a Refresh success
  bool mappedRelay = false;        // the relay as ::ffff:192.0.2.7

  ScriptedServer(FakeNet* n, int challenges) : net(n), refreshChallenges(challenges) {
    table = &operations;
    operations.processPacket = &Packet_;
    std::string text = "zelka:zelka.test:secret";
    JexMd5 md5;
    JexMd5Construct(&md5);
    JexMd5Update(&md5, text.data(), text.size());
    JexMd5Final(&md5, key);
    JexMd5Destruct(&md5);
  }

  // An ASSERT in these helpers returns from the helper alone. The caller goes on, with the test
  // already marked as failed.
  static void Add(JexStunMessage* m, uint16_t type, const std::string& value) {
    JexStunAttribute a;
    ASSERT_NE(JexStunAttributeConstruct(&a, type, value.data(), value.size(), Heap()), nullptr);
    ASSERT_TRUE(JexStunMessageAddAttribute(m, &a));
    JexStunAttributeDestruct(&a);
  }
  // Answers with an unsigned 401 that carries realm and nonce, the two values a client needs to
  // sign its next request. Each call uses up one nonce, so no two challenges of a server carry the
  // same one.
  void Challenge(JexStunMessage* request, uint32_t to) {
    JexStunMessage r;
    ASSERT_NE(
        JexStunMessageConstructResponse(&r, JEX_STUNMESSAGECLASS_ErrorResponse, request, Heap()),
        nullptr);
    JexStunAttribute e;
    ASSERT_NE(JexStunAttributeConstructErrorCode(&e, 401, nullptr, 0, Heap()), nullptr);
    ASSERT_TRUE(JexStunMessageAddAttribute(&r, &e));
    JexStunAttributeDestruct(&e);
    Add(&r, JEX_STUN_ATTRIBUTE_REALM, "zelka.test");
    Add(&r, JEX_STUN_ATTRIBUTE_NONCE, "nonce" + std::to_string(nonceCounter++));
    Send(&r, to);
  }
  // Builds a signed success response. `lifetime` is in seconds, and `addresses` adds the relayed
  // address, which an Allocate answer needs and a Refresh answer does not.
  void Succeed(JexStunMessage* request, uint32_t to, uint32_t lifetime, bool addresses) {
    JexStunMessage r;
    ASSERT_NE(
        JexStunMessageConstructResponse(&r, JEX_STUNMESSAGECLASS_SuccessResponse, request, Heap()),
        nullptr);
    JexStunAttribute a;
    // The attribute takes nanoseconds. The cast stands before the multiplication because 600 *
    // 1000000000 does not fit in 32 bits.
    ASSERT_NE(JexStunAttributeConstructLifetime(&a, (JexTime)lifetime * 1000000000, Heap()),
              nullptr);
    ASSERT_TRUE(JexStunMessageAddAttribute(&r, &a));
    JexStunAttributeDestruct(&a);
    if (addresses) {
      JexSocketAddress sa{};
      sa.family = JEX_SOCKETADDRESS_FAMILY_IPV4;
      sa.address[0] = 192, sa.address[1] = 0, sa.address[2] = 2, sa.address[3] = 7;
      if (mappedRelay) {
        // The mapped form is ten zero bytes, then ff ff, then the four IPv4 bytes. The address is
        // cleared first because the IPv4 bytes were already written to its start.
        sa.family = JEX_SOCKETADDRESS_FAMILY_IPV6;
        memset(sa.address, 0, sizeof sa.address);
        sa.address[10] = sa.address[11] = 0xff;
        sa.address[12] = 192, sa.address[13] = 0, sa.address[14] = 2, sa.address[15] = 7;
      }
      sa.port = 50000;
      // The XOR form mixes the address with fields of the message header, so it is built against
      // the header of the very response that carries it.
      ASSERT_NE(JexStunAttributeConstructXorAddress(&a, JEX_STUN_ATTRIBUTE_XOR_RELAYED_ADDRESS, &sa,
                                                    &r.header, Heap()),
                nullptr);
      ASSERT_TRUE(JexStunMessageAddAttribute(&r, &a));
      JexStunAttributeDestruct(&a);
    }
    // Comes after the other attributes, since the integrity value covers just what precedes it in
    // the message.
    ASSERT_TRUE(JexStunMessageAddMessageIntegrity(&r, key, sizeof key, Heap()));
    Send(&r, to);
  }
  // Serializes the message, delivers it from port 3478 to port `to` and then destructs it.
  // Challenge and Succeed must not touch their response after this call.
  void Send(JexStunMessage* r, uint32_t to) {
    JexDataBuffer wire;
    JexDataBufferConstructDefault(&wire);
    ASSERT_TRUE(JexStunMessageSerialize(r, &wire, Heap()));
    net->Inject(3478, to, std::string(reinterpret_cast<const char*>(wire.data), wire.length));
    JexDataBufferDestruct(&wire);
    JexStunMessageDestruct(r);
  }
  static void Packet_(JexTransportReceiver receiver, JexTransportSocket*, const uint8_t* bytes,
                      JexSizeT length, JexTransportPlugIn**, const JexTransportAddress* source,
                      const JexSocketPacketInfo*) {
    auto* s = reinterpret_cast<ScriptedServer*>(receiver);
    JexDataBuffer in;
    JexDataBufferConstructDefault(&in);
    // The bytes are copied into a buffer of their own: the message is parsed from it, and the
    // integrity check of a Refresh needs the same wire image again.
    ASSERT_TRUE(JexDataBufferReserveDiscard(&in, length, Heap()));
    memcpy(in.data, bytes, length);
    in.length = length;
    JexStunMessage m;
    bool built;
    ASSERT_NE(JexStunMessageConstructFromBuffer(&m, &in, true, &built, Heap()), nullptr);
    uint32_t to = source->socketAddress.port;
    // For Allocate the mere presence of the attribute tells the first attempt from the signed
    // second one. For Refresh the value itself is verified with the key.
    bool signed_ = JexStunMessageFindAttribute(&m, JEX_STUN_ATTRIBUTE_MESSAGE_INTEGRITY) != nullptr;
    if (JexStunMessageGetMethod(&m) == JEX_STUN_METHOD_ALLOCATE) {
      if (!signed_)
        s->Challenge(&m, to);
      else
        s->Succeed(&m, to, 2, true);
    } else if (JexStunMessageGetMethod(&m) == JEX_STUN_METHOD_REFRESH) {
      EXPECT_TRUE(JexStunMessageCheckMessageIntegrity(&m, &in, s->key, sizeof s->key, false));
      const JexStunAttribute* nonce = JexStunMessageFindAttribute(&m, JEX_STUN_ATTRIBUTE_NONCE);
      {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->lastRefreshNonce = nonce != nullptr ? std::string((const char*)nonce->rawValue.data,
                                                             nonce->rawValue.length)
                                               : "";
      }
      // The old count is compared. With refreshChallenges 1 the first Refresh sees 0 < 1 and is
      // challenged, the second sees 1 < 1 and succeeds; with 0 the first one succeeds at once.
      if (s->refreshes++ < s->refreshChallenges)
        s->Challenge(&m, to);
      else
        s->Succeed(&m, to, s->refreshLifetime, false);
    }
    JexStunMessageDestruct(&m);
    JexDataBufferDestruct(&in);
  }
};

struct Events {
  // First member for the same reason as in ScriptedServer: the callbacks cast the listener, which
  // is the address of this pointer, back to Events.
  JexTurnAllocationListenerPlugIn* table;
  JexTurnAllocationListenerPlugIn operations{};
  std::atomic<int> completes{0}, failures{0}, credentials{0}, closed{0};
  std::atomic<int32_t> closedStatus{-1};
  Events() {
    table = &operations;
    operations.allocateComplete = [](JexTurnAllocationListener l, JexTurnAllocation*, bool ok,
                                     int32_t) {
      if (ok)
        ++reinterpret_cast<Events*>(l)->completes;
      else
        ++reinterpret_cast<Events*>(l)->failures;
    };
    operations.credentialsRequired = [](JexTurnAllocationListener l, JexTurnAllocation*,
                                        JexTurnDestination*, const char*) {
      ++reinterpret_cast<Events*>(l)->credentials;
    };
    operations.allocationClosed = [](JexTurnAllocationListener l, JexTurnAllocation*,
                                     int32_t status) {
      Events* e = reinterpret_cast<Events*>(l);
      // The status is stored before the count goes up. A test waits for closed == 1 and then reads
      // closedStatus; in the other order it could still read the initial -1.
      e->closedStatus = status;
      ++e->closed;
    };
  }
};

template <typename Pred>
bool Eventually(Pred pred) {
  for (int i = 0; i < 400 && !pred(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  return pred();
}

// An allocation against the scripted server (set up by the caller's
// changes before Start), its client, destination and timers.
struct Rig {
  // Declared first, so that it goes last.
  struct Timers {
    // Members are destroyed in reverse order, so the timer manager outlives the network, the
    // server and the events. `built` keeps the destructor away from a manager whose construction
    // failed.
    JexTimerManager m;
    bool built = false;
    ~Timers() {
      if (built) JexTimerManagerDestruct(&m);
    }
  } timers;
  FakeNet net{true};
  ScriptedServer server;
  JexTurnDestination destination;
  JexTurnClient client;
  Events events;
  JexTurnAllocation a;
  // Uses EXPECT throughout, because the ASSERT macros return from the function and cannot be used
  // in a constructor. The scripted server is listening on port 3478 before the client is even
  // built.
  explicit Rig(int challenges) : server(&net, challenges) {
    timers.built = JexTimerManagerConstruct(&timers.m, "TurnRefresh",
                                            JexThreadGetNormalPriority(), 1, Heap()) != nullptr;
    EXPECT_TRUE(timers.built);
    JexTransportSocket* serverSocket = net.NewSocket(3478);
    JexSocketStatus status;
    EXPECT_TRUE(serverSocket->plugIn->start(serverSocket, &server.table, &status));
    JexTransportAddress serverAddress = net.Address(3478);
    EXPECT_NE(JexTurnDestinationConstruct(&destination, &serverAddress, Heap()), nullptr);
    JexTransportAddressDestruct(&serverAddress);
    EXPECT_TRUE(JexTurnDestinationSetCredentials(&destination, "zelka", "secret"));
    EXPECT_NE(
        JexTurnClientConstruct(&client, net.PlugIn(), net.NewSocket(1000), &timers.m, Heap()),
        nullptr);
    EXPECT_NE(JexTurnAllocationConstruct(&a, &client, JEX_TURN_TRANSPORT_UDP, &destination,
                                         &events.table, Heap()),
              nullptr);
  }
  // The client goes first, and the allocation is not started when the client fails to start.
  bool Start() { return JexTurnClientStart(&client, nullptr) && JexTurnAllocationStart(&a, nullptr); }
  ~Rig() {
    // Both are stopped and the network is flushed before anything is destructed. The destructs
    // then run from the allocation to the client to the destination, the reverse of construction,
    // as the allocation was built on the other two.
    JexTurnAllocationStopNow(&a);
    JexTurnClientStop(&client);
    net.Flush();
    JexTurnAllocationDestruct(&a);
    JexTurnClientDestruct(&client);
    JexTurnDestinationDestruct(&destination);
  }
};

class TurnRefreshTest : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(JexOsInitialize());
    ASSERT_TRUE(JexSecurityInitialize());
    JexTurnGetLogCategory();
  }
};

TEST_P(TurnRefreshTest, RefreshChallengedBy401) {
  const int challenges = GetParam();
  // Declared before the rig, so the capture still exists while the rig's destructor stops the
  // allocation.
  JexTestLogCapture log("info@JexTurn");
  auto rig = std::make_unique<Rig>(challenges);
  ASSERT_TRUE(rig->Start());
  Events& events = rig->events;
  ScriptedServer& server = rig->server;
  ASSERT_TRUE(Eventually([&] { return events.completes == 1; })) << log.Dump();
  if (challenges == 1) {
    // One challenge: the Refresh goes again with the new nonce and wins.
    ASSERT_TRUE(Eventually([&] {
      // Waits for the client's log line and not for the server's counter, which already rises when
      // the Refresh arrives, before the client has seen the answer.
      return log.Count(JEX_LOGLEVEL_INFO, "Successful TURN Refresh") == 1;
    })) << log.Dump();
    EXPECT_EQ(server.refreshes, 2);
    EXPECT_EQ(server.lastRefreshNonce, "nonce2");
    EXPECT_EQ(events.credentials, 0);
    EXPECT_EQ(events.closed, 0);
  } else {
    // Challenged again after the retry: credentials are asked for, and the
    // end of the 2 s lifetime is reported instead of passing silently.
    ASSERT_TRUE(Eventually([&] { return events.closed == 1; })) << log.Dump();
    // Asked once, although the server would go on challenging. Together with the two Refreshes
    // counted below this shows that the client stops retrying after the second 401.
    EXPECT_EQ(events.credentials, 1);
    // The status is the code of the server's error response, so the owner learns why the
    // allocation was lost.
    EXPECT_EQ(events.closedStatus, 401);
    EXPECT_EQ(server.refreshes, 2);
    EXPECT_EQ(rig->a.state, JEX_TURNALLOCATION_STATE_ENDED);
  }
}

// 100 lies far above the two Refreshes the client is expected to send, so in that run the server
// never reaches its success answer.
INSTANTIATE_TEST_SUITE_P(Challenges, TurnRefreshTest, ::testing::Values(1, 100));

TEST(TurnServerAnswersTest, ARefreshOfLifetimeZeroEndsAndAMappedRelayFails) {
  struct Case {
    const char* what;
    uint32_t refreshLifetime;
    bool mappedRelay;
    const char* warning;
  } cases[] = {
      {"refresh of lifetime 0", 0, false, "Received REFRESH Success response with LIFETIME 0"},
      {"IPv4-mapped relay", 600, true, "an IPv4-mapped IPv6 address"},
  };
  ASSERT_TRUE(JexOsInitialize());
  ASSERT_TRUE(JexSecurityInitialize());
  JexTurnGetLogCategory();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    JexTestLogCapture log("info@JexTurn");
    // With 0 challenges the first Refresh gets a success response, which leaves its lifetime as
    // the thing under test. The fields set below have to be in place before Start, when the first
    // request goes out.
    auto rig = std::make_unique<Rig>(0);
    rig->server.refreshLifetime = k.refreshLifetime;
    rig->server.mappedRelay = k.mappedRelay;
    ASSERT_TRUE(rig->Start());
    Events& events = rig->events;
    if (k.mappedRelay) {
      // The allocation fails; it never had a relay to give.
      ASSERT_TRUE(Eventually([&] { return events.failures == 1; })) << log.Dump();
      EXPECT_EQ(events.completes, 0);
      JexSocketAddress relayed;
      // The getter has to refuse, although the server's response did carry an address.
      EXPECT_FALSE(JexTurnAllocationGetRelayedAddress(&rig->a, &relayed));
    } else {
      // The Refresh after half the 2 s lifetime is granted 0 s: the
      // allocation is gone, and the owner hears it.
      ASSERT_TRUE(Eventually([&] { return events.completes == 1; })) << log.Dump();
      ASSERT_TRUE(Eventually([&] { return events.closed == 1; })) << log.Dump();
      EXPECT_EQ(events.closedStatus, JEX_SOCKETSTATUS_CONNECTION_RESET);
      EXPECT_EQ(rig->a.state, JEX_TURNALLOCATION_STATE_ENDED);
      // A grant of 0 s must not lead to another Refresh.
      EXPECT_EQ(rig->server.refreshes, 1);
    }
    // Exactly one warning: the reason is logged, and not repeated while the allocation winds down.
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, k.warning), 1) << log.Dump();
  }
}

}  // namespace
