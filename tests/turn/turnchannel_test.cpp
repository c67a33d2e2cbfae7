// TURN permissions and channels against coturn, started by the test on
// 127.0.0.1 with long-term credentials and loopback peers allowed; a
// python3 UDP peer behind the relay echoes what reaches it, through the
// channel's port or, for data indications, from a second port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "common/peerprocess.h"
#include "common/tempfolder.h"
#include "transport/tls/processpeer.h"
#include "turn/coturn.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexos.h"
#include "jex/os/jextimermanager.h"
#include "jex/security/jexsecurity.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jexudptransport.h"
#include "jex/transport/jextransportplugininline.h"
#include "jex/turn/jexturnclient.h"

namespace {

const JexTime kSecond = 1000000000;

// The peer: answers "echo:<payload>" from its first port, or from a second
// port when the payload starts with "two"; ends by itself after 60 s.
const char kPeer[] = R"(
import socket, sys, select, time
a = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); a.bind(('127.0.0.1', 0))
b = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); b.bind(('127.0.0.1', 0))
print(a.getsockname()[1], file=results)
end = time.time() + 60
while time.time() < end:
    r, _, _ = select.select([a], [], [], 0.5)
    if not r: continue
    data, source = a.recvfrom(70000)
    (b if data.startswith(b'two') else a).sendto(b'echo:' + data, source)
)";

class Peer {
 public:
  Peer() : process_(JexTestProcessPeer::Python(kPeer), true) {
    std::string line;
    if (process_.ReadLine(&line)) port_ = (uint16_t)atoi(line.c_str());
  }
  uint16_t Port() const { return port_; }

 private:
  JexTestProcessPeer process_;
  uint16_t port_ = 0;
};

struct Listener {
  JexTurnAllocationListenerPlugIn* table;
  JexTurnAllocationListenerPlugIn operations{};
  std::mutex mutex;
  std::condition_variable changed;
  int completes = 0;
  bool success = false;
  std::vector<std::pair<std::vector<JexIpAddress>, bool>> permissions;
  std::vector<std::pair<bool, int32_t>> binds;
  std::vector<int32_t> closes;
  struct Datum {
    std::string bytes;
    bool onChannel;
    JexSocketAddress peer;
  };
  std::vector<Datum> data;

  Listener() {
    table = &operations;
    operations.allocateComplete = [](JexTurnAllocationListener l, JexTurnAllocation*, bool ok,
                                     int32_t) {
      Listener* self = From(l);
      std::lock_guard<std::mutex> lock(self->mutex);
      ++self->completes;
      self->success = ok;
      self->changed.notify_all();
    };
    operations.permissionCreated = [](JexTurnAllocationListener l, JexTurnAllocation*,
                                      const JexVector<JexIpAddress>* v, bool ok) {
      Listener* self = From(l);
      std::lock_guard<std::mutex> lock(self->mutex);
      self->permissions.push_back({std::vector<JexIpAddress>(v->begin, v->end), ok});
      self->changed.notify_all();
    };
    operations.channelBindComplete = [](JexTurnAllocationListener l, JexTurnAllocation*,
                                        JexTurnChannel*, bool ok, int32_t status) {
      Listener* self = From(l);
      std::lock_guard<std::mutex> lock(self->mutex);
      self->binds.push_back({ok, status});
      self->changed.notify_all();
    };
    operations.channelClosed = [](JexTurnAllocationListener l, JexTurnAllocation*, JexTurnChannel*,
                                  int32_t status) {
      Listener* self = From(l);
      std::lock_guard<std::mutex> lock(self->mutex);
      self->closes.push_back(status);
      self->changed.notify_all();
    };
    operations.dataReceived = [](JexTurnAllocationListener l, JexTurnAllocation*,
                                 const uint8_t* bytes, JexSizeT n, JexTurnChannel* channel,
                                 const JexSocketAddress* peer, const JexSocketPacketInfo*) {
      Listener* self = From(l);
      std::lock_guard<std::mutex> lock(self->mutex);
      self->data.push_back(
          {std::string(reinterpret_cast<const char*>(bytes), n), channel != nullptr, *peer});
      self->changed.notify_all();
    };
  }
  static Listener* From(JexTurnAllocationListener l) { return reinterpret_cast<Listener*>(l); }
  JexTurnAllocationListener Get() { return &table; }
  template <typename Pred>
  bool WaitFor(Pred pred, int seconds = 20) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::unique_lock<std::mutex> lock(mutex);
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      changed.wait_for(lock, std::chrono::milliseconds(50));
    }
    return true;
  }
};

JexIpAddress Ip(uint8_t last) {
  JexIpAddress ip{};
  ip.family = JEX_SOCKETADDRESS_FAMILY_IPV4;
  ip.address[0] = 127;
  ip.address[3] = last;
  return ip;
}

JexSocketAddress Loopback(uint16_t port) {
  JexSocketAddress sa{};
  sa.family = JEX_SOCKETADDRESS_FAMILY_IPV4;
  sa.address[0] = 127;
  sa.address[3] = 1;
  sa.port = port;
  return sa;
}

class TurnChannelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(JexOsInitialize());
    ASSERT_TRUE(JexSecurityInitialize());
    JexTransportRegisterLogCategories();
    JexStunGetLogCategory();
    JexTurnGetLogCategory();
  }
  void SetUp() override {
    ASSERT_NE(JexSocketTimerLoopConstruct(&loop_, "Sockets-0", JexThreadGetNormalPriority(),
                                          JexMemoryGetAllocator()),
              nullptr);
    JexSocketEngine* engines[] = {&loop_.engine};
    ASSERT_NE(JexUdpTransportConstruct(&udp_, engines, 1, JexMemoryGetAllocator()), nullptr);
    ASSERT_NE(JexTimerManagerConstruct(&timers_, "TurnTest", JexThreadGetNormalPriority(), 1,
                                       JexMemoryGetAllocator()),
              nullptr);
  }
  void TearDown() override {
    // A test that failed before its own teardown left its client built: end
    // it here, so that the failure is reported rather than the transport's
    // release waiting for the sockets still open.
    if (built_ & kAllocation) JexTurnAllocationStopNow(&allocation_);
    Finish();
    JexTimerManagerDestruct(&timers_);
    JexUdpTransportDestruct(&udp_);
    JexSocketTimerLoopDestruct(&loop_);
  }
  JexTransportPlugIn** Udp() { return &udp_.plugIn; }

  // Client, destination and an allocation constructed (not started).
  void Build(uint16_t port, Listener* listener) {
    JexTransportAddress from;
    ASSERT_NE(JexTransportAddressConstructFromName(&from, Udp(), "127.0.0.1:0", 11), nullptr);
    JexSocketStatus status;
    socket_ = (*Udp())->createSocket(Udp(), &from, &status);
    JexTransportAddressDestruct(&from);
    ASSERT_NE(socket_, nullptr);
    built_ |= kSocket;
    std::string text = "127.0.0.1:" + std::to_string(port);
    JexTransportAddress server;
    ASSERT_NE(JexTransportAddressConstructFromName(&server, Udp(), text.c_str(), text.size()),
              nullptr);
    ASSERT_NE(JexTurnDestinationConstruct(&destination_, &server, JexMemoryGetAllocator()),
              nullptr);
    built_ |= kDestination;
    JexTransportAddressDestruct(&server);
    ASSERT_TRUE(JexTurnDestinationSetCredentials(&destination_, "zelka", "secret"));
    ASSERT_NE(JexTurnClientConstruct(&client_, Udp(), socket_, &timers_, JexMemoryGetAllocator()),
              nullptr);
    built_ |= kClient;
    ASSERT_NE(JexTurnAllocationConstruct(&allocation_, &client_, JEX_TURN_TRANSPORT_UDP,
                                         &destination_, listener->Get(), JexMemoryGetAllocator()),
              nullptr);
    built_ |= kAllocation;
    ASSERT_TRUE(JexTurnClientStart(&client_, nullptr));
  }
  void TearDownClient() {
    JexTurnAllocationStopNow(&allocation_);
    Finish();
  }
  // Ends what Build made, each part once.
  void Finish() {
    if (built_ & kClient) JexTurnClientStop(&client_);
    if (built_ & kAllocation) JexTurnAllocationDestruct(&allocation_);
    if (built_ & kClient) JexTurnClientDestruct(&client_);
    if (built_ & kDestination) JexTurnDestinationDestruct(&destination_);
    if (built_ & kSocket) (*Udp())->destroySocket(Udp(), socket_);
    built_ = 0;
  }

  enum : unsigned { kSocket = 1, kDestination = 2, kClient = 4, kAllocation = 8 };
  unsigned built_ = 0;
  // The tests' listener lives as long as the fixture, so that an allocation
  // a failed test left running still has it while the teardown ends it.
  Listener listener_;

  JexSocketTimerLoop loop_;
  JexUdpTransport udp_;
  JexTimerManager timers_;
  JexTransportSocket* socket_ = nullptr;
  JexTurnDestination destination_;
  JexTurnClient client_;
  JexTurnAllocation allocation_;
};

TEST_F(TurnChannelTest, ChannelDataBothWaysAndDataIndication) {
  JexTestTempFolder folder("turnchannel");
  Coturn server(folder, {"--denied-peer-ip=127.0.0.2"});
  ASSERT_TRUE(server.Ready());
  Peer peer;
  ASSERT_NE(peer.Port(), 0);
  JexTestLogCapture log("info@JexTurn");
  Listener& listener = listener_;
  Build(server.Port(), &listener);
  allocation_.channelRefreshInterval = 1 * kSecond;
  // Created before the allocation is established: it waits, then binds.
  JexSocketAddress to = Loopback(peer.Port());
  JexTurnChannel* channel = nullptr;
  ASSERT_NE(JexTurnChannelConstruct(&channel, &allocation_, &to, nullptr), nullptr);
  EXPECT_EQ(channel->state, JEX_TURNCHANNEL_STATE_WAITING);
  EXPECT_EQ(channel->number, 0x4000);
  ASSERT_TRUE(JexTurnAllocationStart(&allocation_, nullptr));
  ASSERT_TRUE(listener.WaitFor([&] { return listener.binds.size() > 0; })) << log.Dump();
  EXPECT_TRUE(listener.success);
  EXPECT_TRUE(listener.binds[0].first) << log.Dump();
  EXPECT_EQ(listener.binds[0].second, 0);
  EXPECT_EQ(channel->state, JEX_TURNCHANNEL_STATE_BOUND);
  // The same peer gives the same channel; another port a new number.
  JexTurnChannel* again = JexTurnChannelConstruct(nullptr, &allocation_, &to, nullptr);
  EXPECT_EQ(again, channel);
  JexTurnChannelRelease(again);

  // ChannelData out through the relay and back.
  const char hello[] = "hello ";
  const char world[] = "peer";
  JexSocketBuffer buffers[] = {{hello, 6}, {world, 4}};
  ASSERT_TRUE(JexTurnChannelSendMsg(channel, buffers, 2));
  ASSERT_TRUE(listener.WaitFor([&] { return listener.data.size() > 0; })) << log.Dump();
  EXPECT_EQ(listener.data[0].bytes, "echo:hello peer");
  EXPECT_TRUE(listener.data[0].onChannel);
  EXPECT_EQ(listener.data[0].peer.port, peer.Port());
  // 65535 bytes go, 65536 do not.
  std::string big(65536, 'x');
  JexSocketBuffer tooBig = {big.data(), big.size()};
  EXPECT_FALSE(JexTurnChannelSendMsg(channel, &tooBig, 1));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "is greater than maximum TURN channel length 65535"), 1);
  // The largest message passes the check (a UDP datagram cannot carry it
  // whole, so the socket may still refuse it).
  JexSocketBuffer largest = {big.data(), 65535};
  JexTurnChannelSendMsg(channel, &largest, 1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "is greater than maximum TURN channel length"), 1);

  // An answer from the peer's second port arrives as a data indication:
  // the channel's reference keeps the IP's permission.
  const char two[] = "two";
  JexSocketBuffer second = {two, 3};
  ASSERT_TRUE(JexTurnChannelSendMsg(channel, &second, 1));
  ASSERT_TRUE(listener.WaitFor([&] {
    for (auto& d : listener.data)
      if (!d.onChannel) return true;
    return false;
  })) << log.Dump();
  for (auto& d : listener.data) {
    if (d.onChannel) continue;
    EXPECT_EQ(d.bytes, "echo:two");
    EXPECT_NE(d.peer.port, peer.Port());
  }
  // Refreshed every second.
  ASSERT_TRUE(listener.WaitFor([&] {
    return log.Count(JEX_LOGLEVEL_INFO, "Successful TURN ChannelBind") >= 3;
  })) << log.Dump();
  EXPECT_TRUE(listener.closes.empty());

  // Stopped: no data is sent, nothing is raised.
  EXPECT_TRUE(JexTurnChannelStop(channel));
  EXPECT_FALSE(JexTurnChannelSendMsg(channel, buffers, 2));
  JexTurnChannelRelease(channel);
  EXPECT_EQ(allocation_.permissionCount, 0u);
  EXPECT_EQ(listener.binds.size(), 1u);
  TearDownClient();
}

TEST_F(TurnChannelTest, PermissionsInstalledRefusedAndRefreshedAfterFailure) {
  JexTestTempFolder folder("turnchannel");
  Coturn server(folder, {"--denied-peer-ip=127.0.0.2"});
  ASSERT_TRUE(server.Ready());
  JexTestLogCapture log("info@JexTurn");
  Listener& listener = listener_;
  Build(server.Port(), &listener);
  // The regular refresh lies beyond the test; only the retry after a
  // failure can refresh the installed entry.
  allocation_.permissionRefreshInterval = 600 * kSecond;
  allocation_.permissionRetryInterval = 1 * kSecond;
  JexVector<JexIpAddress> ips{JexMemoryGetAllocator(), nullptr, nullptr, nullptr};
  JexIpAddress one = Ip(1);
  ASSERT_TRUE(JexIpAddressVectorPushBack(&ips, &one));
  ASSERT_TRUE(JexIpAddressVectorPushBack(&ips, &one));
  // Added before the allocation: pending until it is established.
  ASSERT_TRUE(JexTurnAllocationAddPermissions(&allocation_, &ips));
  EXPECT_EQ(allocation_.permissionCount, 1u);
  EXPECT_EQ(allocation_.permissions[0].permissionReferences, 2u);
  EXPECT_EQ(allocation_.pendingPermissions, 1u);
  ASSERT_TRUE(JexTurnAllocationStart(&allocation_, nullptr));
  ASSERT_TRUE(listener.WaitFor([&] { return listener.permissions.size() > 0; })) << log.Dump();
  EXPECT_TRUE(listener.permissions[0].second);
  ASSERT_EQ(listener.permissions[0].first.size(), 1u);
  EXPECT_EQ(listener.permissions[0].first[0].address[3], 1);
  EXPECT_EQ(allocation_.installedPermissions, 1u);

  // A refused address fails alone; the installed one stays.
  JexVector<JexIpAddress> refused{JexMemoryGetAllocator(), nullptr, nullptr, nullptr};
  JexIpAddress denied = Ip(2);
  ASSERT_TRUE(JexIpAddressVectorPushBack(&refused, &denied));
  ASSERT_TRUE(JexTurnAllocationAddPermissions(&allocation_, &refused));
  ASSERT_TRUE(listener.WaitFor([&] { return listener.permissions.size() > 1; })) << log.Dump();
  EXPECT_FALSE(listener.permissions[1].second);
  ASSERT_EQ(listener.permissions[1].first.size(), 1u);
  EXPECT_EQ(listener.permissions[1].first[0].address[3], 2);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Received error response to CREATE-PERMISSION: 403"), 1)
      << log.Dump();
  EXPECT_EQ(allocation_.permissionCount, 1u);
  EXPECT_EQ(allocation_.installedPermissions, 1u);
  // After the failure the installed permission is still refreshed.
  ASSERT_TRUE(listener.WaitFor([&] {
    return log.Count(JEX_LOGLEVEL_INFO,
                     "Successful TURN CreatePermission for 0 new permissions, 1 existing") > 0;
  })) << log.Dump();
  EXPECT_EQ(listener.permissions.size(), 2u);  // a pure refresh raises nothing
  JexIpAddressVectorDestruct(&refused);
  JexIpAddressVectorDestruct(&ips);
  TearDownClient();
}

// A channel that ends gives its number back for its own peer: the server
// keeps the binding, so a new channel to that peer binds the same number
// again, and other peers get fresh numbers.
TEST_F(TurnChannelTest, EndedChannelNumberReturnsForItsPeer) {
  JexTestTempFolder folder("turnchannel");
  Coturn server(folder, {});
  ASSERT_TRUE(server.Ready());
  Peer peer;
  ASSERT_NE(peer.Port(), 0);
  JexTestLogCapture log("info@JexTurn");
  Listener& listener = listener_;
  Build(server.Port(), &listener);
  ASSERT_TRUE(JexTurnAllocationStart(&allocation_, nullptr));
  ASSERT_TRUE(listener.WaitFor([&] { return listener.completes > 0; })) << log.Dump();
  ASSERT_TRUE(listener.success) << log.Dump();
  JexSocketAddress to = Loopback(peer.Port());
  for (int round = 0; round < 3; ++round) {
    JexTurnChannel* c = JexTurnChannelConstruct(nullptr, &allocation_, &to, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->number, 0x4000);
    ASSERT_TRUE(listener.WaitFor([&] { return listener.binds.size() > (size_t)round; }))
        << log.Dump();
    EXPECT_TRUE(listener.binds[round].first) << log.Dump();
    const char ping[] = "ping";
    JexSocketBuffer b = {ping, 4};
    ASSERT_TRUE(JexTurnChannelSendMsg(c, &b, 1));
    ASSERT_TRUE(listener.WaitFor([&] { return listener.data.size() > (size_t)round; }))
        << log.Dump();
    JexTurnChannelRelease(c);
    // The listener's own references go when its calls return; then the
    // channel ends.
    ASSERT_TRUE(listener.WaitFor([&] {
      JexCriticalSectionEnter(&allocation_.lock);
      JexSizeT n = allocation_.channelCount;
      JexCriticalSectionLeave(&allocation_.lock);
      return n == 0;
    }));
  }
  JexSocketAddress other = Loopback(peer.Port() == 9 ? 10 : 9);
  JexTurnChannel* c = JexTurnChannelConstruct(nullptr, &allocation_, &other, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->number, 0x4001);
  JexTurnChannelRelease(c);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Received error response to CHANNEL-BIND"), 0)
      << log.Dump();
  TearDownClient();
}

TEST_F(TurnChannelTest, ChannelNumbersRunOut) {
  JexTestTempFolder folder("turnchannel");
  JexTestLogCapture log("error@JexTurn");
  Listener& listener = listener_;
  Build(jextest::FreeLoopbackPort(), &listener);
  // Not started: channels wait, so numbers can be used up without a server.
  std::vector<JexTurnChannel*> channels;
  for (uint32_t i = 0; i < 0x4000; ++i) {
    JexSocketAddress to = Loopback((uint16_t)(1 + i));
    JexTurnChannel* c = JexTurnChannelConstruct(nullptr, &allocation_, &to, nullptr);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->number, 0x4000 + i);
    channels.push_back(c);
  }
  JexSocketAddress last = Loopback(60000);
  EXPECT_EQ(JexTurnChannelConstruct(nullptr, &allocation_, &last, nullptr), nullptr);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR,
                      "Cannot create TURN channel: next channel ID is 0x8000, out of valid range"),
            1);
  JexTurnAllocationStopNow(&allocation_);
  // Ended with the allocation: each waiting channel reported once.
  EXPECT_EQ(listener.binds.size(), channels.size());
  for (JexTurnChannel* c : channels) {
    EXPECT_EQ(c->state, JEX_TURNCHANNEL_STATE_STOPPED);
    JexTurnChannelRelease(c);
  }
  Finish();
}

// The STUN endpoint lets go of a transaction before it hands the request
// record to the client; a channel released in that moment must live until
// the delivery is over, and go with it.
TEST_F(TurnChannelTest, ReleaseDuringADeliveryLeavesTheFreeingToIt) {
  JexTestTempFolder folder("turnchannel");
  Listener& listener = listener_;
  Build(jextest::FreeLoopbackPort(), &listener);
  JexSocketAddress to = Loopback(5000);
  JexTurnChannel* c = JexTurnChannelConstruct(nullptr, &allocation_, &to, nullptr);
  ASSERT_NE(c, nullptr);
  // A ChannelBind answer on its way: the endpoint no longer holds it.
  JexCriticalSectionEnter(&allocation_.lock);
  ++c->inFlight;
  JexCriticalSectionLeave(&allocation_.lock);
  JexTurnChannelRelease(c);
  JexCriticalSectionEnter(&allocation_.lock);
  EXPECT_TRUE(c->freeWhenLanded);  // still readable: the delivery owns it now
  EXPECT_EQ(c->state, JEX_TURNCHANNEL_STATE_STOPPED);
  JexCriticalSectionLeave(&allocation_.lock);
  // The delivery (here a time-out) lands and frees the channel; the leak
  // check at the end of the test sees whether it did.
  JexTurnClientStunRequestFailed(nullptr, JEX_STUNENDPOINT_FAILURE_TIMEOUT, &c->request);
  JexTurnAllocationStopNow(&allocation_);
  Finish();
}

TEST(TurnChannelDataTest, ParseTable) {
  struct Case {
    JexSizeT size;
    uint16_t declared;
    bool accepted;
  } cases[] = {{3, 0, false},     {4, 0, true},    {104, 100, true},
               {104, 101, false}, {104, 96, true}, {4, 1, false}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(c.size, 0xAB);
    if (c.size >= 4) {
      bytes[0] = 0x40;
      bytes[1] = 0x01;
      bytes[2] = (uint8_t)(c.declared >> 8);
      bytes[3] = (uint8_t)c.declared;
    }
    uint16_t number = 0;
    const uint8_t* payload = nullptr;
    JexSizeT length = 0;
    EXPECT_EQ(JexTurnParseChannelData(bytes.data(), c.size, &number, &payload, &length), c.accepted)
        << c.size;
    if (c.accepted) {
      EXPECT_EQ(number, 0x4001);
      EXPECT_EQ(length, c.declared);
      EXPECT_EQ(payload, bytes.data() + 4);
    }
  }
}

TEST(TurnChannelConstructTest, UnderAllocationFailure) {
  ASSERT_TRUE(JexOsInitialize());
  JexTimerManager timers;
  ASSERT_NE(JexTimerManagerConstruct(&timers, "TurnAlloc", JexThreadGetNormalPriority(), 1,
                                     JexMemoryGetAllocator()),
            nullptr);
  Listener listener;
  JexTestForEachAllocationFailure([&](JexAllocator* al) {
    JexTransportAddress server;
    JexSocketAddress sa = Loopback(3478);
    JexTransportAddressConstructFromSocketAddress(&server, nullptr, &sa);
    JexTurnDestination d;
    bool ok = JexTurnDestinationConstruct(&d, &server, al) != nullptr;
    JexTransportAddressDestruct(&server);
    if (!ok) return false;
    JexTurnClient c;
    if ((ok = JexTurnClientConstruct(&c, nullptr, nullptr, &timers, al) != nullptr)) {
      JexTurnAllocation a;
      if ((ok = JexTurnAllocationConstruct(&a, &c, JEX_TURN_TRANSPORT_UDP, &d, listener.Get(),
                                           al) != nullptr)) {
        JexVector<JexIpAddress> ips{al, nullptr, nullptr, nullptr};
        JexIpAddress one = Ip(1);
        ok = JexIpAddressVectorPushBack(&ips, &one) && JexTurnAllocationAddPermissions(&a, &ips);
        JexSocketAddress peer = Loopback(5000);
        JexTurnChannel* channel = ok ? JexTurnChannelConstruct(nullptr, &a, &peer, nullptr)
                                     : nullptr;
        ok = ok && channel != nullptr;
        JexTurnChannelRelease(channel);
        // The pending entry is reported failed when the allocation ends;
        // that report needs memory too.
        listener.permissions.clear();
        JexTurnAllocationStopNow(&a);
        ok = ok && listener.permissions.size() == 1 && !listener.permissions[0].second;
        JexIpAddressVectorDestruct(&ips);
        JexTurnAllocationDestruct(&a);
      }
      JexTurnClientDestruct(&c);
    }
    JexTurnDestinationDestruct(&d);
    return ok;
  });
  JexTimerManagerDestruct(&timers);
}

}  // namespace
