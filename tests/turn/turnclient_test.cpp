// TURN client against coturn, started by the test on 127.0.0.1 with
// long-term credentials and a short allocation lifetime, reached over our
// UDP transport: 401 challenge and signed retry, refresh, 438 stale nonce,
// credential update, deallocation; plus construction under allocation
// failure. A hostile in-process server then answers every signed request
// with 438 and a fresh nonce, refuses Allocates in malformed ways, and a
// third socket sends relay data that the server never relayed. Scripted
// hostile servers (python3) challenge every retry afresh, grant an
// allocation without a relayed address and flood Data indications from a
// peer without a permission.
#include "jex/turn/jexturnclient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "common/tempfolder.h"
#include "transport/pythonpeer.h"
#include "turn/coturn.h"
#include "jex/os/jexdatabuffer.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexos.h"
#include "jex/os/jextimermanager.h"
#include "jex/security/jexsecurity.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jexudptransport.h"
#include "jex/transport/jextransportplugininline.h"

namespace turnclient_test {

namespace {

struct Listener {
  JexTurnAllocationListenerPlugIn* table;
  JexTurnAllocationListenerPlugIn operations{};
  std::mutex mutex;
  std::condition_variable changed;
  int completes = 0;
  bool success = false;
  int32_t status = -1;
  int credentialsRequired = 0;
  std::string realm;
  int closed = 0;
  int32_t closedStatus = -1;
  int channelsBound = 0;
  std::vector<std::string> data;  // payloads of DataReceived

  Listener() {
    table = &operations;
    operations.allocateComplete = [](JexTurnAllocationListener l, JexTurnAllocation*, bool ok,
                                     int32_t st) {
      Listener* self = From(l);
      std::lock_guard<std::mutex> lock(self->mutex);
      ++self->completes;
      self->success = ok;
      self->status = st;
      self->changed.notify_all();
    };
    operations.credentialsRequired = [](JexTurnAllocationListener l, JexTurnAllocation*,
                                        JexTurnDestination*, const char* realm) {
      Listener* self = From(l);
      std::lock_guard<std::mutex> lock(self->mutex);
      ++self->credentialsRequired;
      self->realm = realm != nullptr ? realm : "";
      self->changed.notify_all();
    };
    operations.allocationClosed = [](JexTurnAllocationListener l, JexTurnAllocation*, int32_t st) {
      Listener* self = From(l);
      std::lock_guard<std::mutex> lock(self->mutex);
      ++self->closed;
      self->closedStatus = st;
      self->changed.notify_all();
    };
    operations.channelBindComplete = [](JexTurnAllocationListener l, JexTurnAllocation*,
                                        JexTurnChannel*, bool ok, int32_t) {
      Listener* self = From(l);
      std::lock_guard<std::mutex> lock(self->mutex);
      if (ok) ++self->channelsBound;
      self->changed.notify_all();
    };
    operations.dataReceived = [](JexTurnAllocationListener l, JexTurnAllocation*,
                                 const uint8_t* bytes, JexSizeT length, JexTurnChannel*,
                                 const JexSocketAddress*, const JexSocketPacketInfo*) {
      Listener* self = From(l);
      std::lock_guard<std::mutex> lock(self->mutex);
      self->data.emplace_back(reinterpret_cast<const char*>(bytes), length);
      self->changed.notify_all();
    };
  }
  static Listener* From(JexTurnAllocationListener l) { return reinterpret_cast<Listener*>(l); }
  JexTurnAllocationListener Get() { return &table; }
  template <typename Pred>
  bool WaitFor(Pred pred, int seconds = 20) {
    // Polls as well: some conditions are log records, which do not notify.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::unique_lock<std::mutex> lock(mutex);
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      changed.wait_for(lock, std::chrono::milliseconds(50));
    }
    return true;
  }
};

class TurnClientTest : public ::testing::Test {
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
    JexTimerManagerDestruct(&timers_);
    JexUdpTransportDestruct(&udp_);
    JexSocketTimerLoopDestruct(&loop_);
  }
  JexTransportPlugIn** Udp() { return &udp_.plugIn; }

  // Client socket, client and destination towards the server port.
  void Build(uint16_t port) {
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
    ASSERT_NE(JexTurnClientConstruct(&client_, Udp(), socket_, &timers_, JexMemoryGetAllocator()),
              nullptr);
    built_ |= kClient;
  }
  // Build, with the test credentials when asked, then the allocation
  // constructed and started; returns once AllocateComplete came.
  void Allocate(uint16_t port, bool credentials, Listener* listener, JexTurnAllocation* a) {
    Build(port);
    if (credentials) {
      ASSERT_TRUE(JexTurnDestinationSetCredentials(&destination_, "zelka", "secret"));
    }
    ASSERT_NE(JexTurnAllocationConstruct(a, &client_, JEX_TURN_TRANSPORT_UDP, &destination_,
                                         listener->Get(), JexMemoryGetAllocator()),
              nullptr);
    ASSERT_TRUE(JexTurnClientStart(&client_, nullptr));
    ASSERT_TRUE(JexTurnAllocationStart(a, nullptr));
    ASSERT_TRUE(listener->WaitFor([&] { return listener->completes > 0; }));
  }
  // Ends the allocation (null: none was made) and what Build made, each
  // part once.
  void TearDownClient(JexTurnAllocation* a) {
    if (a != nullptr) JexTurnAllocationStopNow(a);
    if (built_ & kClient) JexTurnClientStop(&client_);
    if (a != nullptr) JexTurnAllocationDestruct(a);
    if (built_ & kClient) JexTurnClientDestruct(&client_);
    if (built_ & kDestination) JexTurnDestinationDestruct(&destination_);
    if (built_ & kSocket) (*Udp())->destroySocket(Udp(), socket_);
    built_ = 0;
  }
  // Declared after a test's listener and allocation (value-initialised):
  // where the test fails before its own TearDownClient, ends them here, so
  // that the failure is reported rather than the transport's release at
  // the fixture's teardown waiting for the socket still open.
  struct Ending {
    TurnClientTest* test;
    JexTurnAllocation* allocation;
    ~Ending() {
      if (test->built_ != 0)
        test->TearDownClient(allocation->client != nullptr ? allocation : nullptr);
    }
  };

  enum : unsigned { kSocket = 1, kDestination = 2, kClient = 4 };
  unsigned built_ = 0;

  JexSocketTimerLoop loop_;
  JexUdpTransport udp_;
  JexTimerManager timers_;
  JexTransportSocket* socket_ = nullptr;
  JexTurnDestination destination_;
  JexTurnClient client_;
};

TEST_F(TurnClientTest, ChallengeRefreshAndDeallocate) {
  JexTestTempFolder folder("turnclient");
  Coturn server(folder, {"--max-allocate-lifetime=4"});
  ASSERT_TRUE(server.Ready());
  JexTestLogCapture log("info@JexTurn");
  Build(server.Port());
  ASSERT_TRUE(JexTurnDestinationSetCredentials(&destination_, "zelka", "secret"));
  Listener listener;
  JexTurnAllocation a{};
  Ending ending{this, &a};
  ASSERT_NE(JexTurnAllocationConstruct(&a, &client_, JEX_TURN_TRANSPORT_UDP, &destination_,
                                       listener.Get(), JexMemoryGetAllocator()),
            nullptr);
  // Started before its client: it waits and goes when the client starts.
  int32_t status = -1;
  ASSERT_TRUE(JexTurnAllocationStart(&a, &status));
  EXPECT_EQ(a.state, JEX_TURNALLOCATION_STATE_WAITCLIENT);
  ASSERT_TRUE(JexTurnClientStart(&client_, &status));
  ASSERT_TRUE(listener.WaitFor([&] { return listener.completes > 0; })) << log.Dump();
  ASSERT_TRUE(listener.success) << listener.status << log.Dump();
  EXPECT_EQ(listener.credentialsRequired, 0);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Received error response to ALLOCATE: 401"), 1)
      << log.Dump();
  JexSocketAddress relayed, mapped;
  ASSERT_TRUE(JexTurnAllocationGetRelayedAddress(&a, &relayed));
  ASSERT_TRUE(JexTurnAllocationGetMappedAddress(&a, &mapped));
  EXPECT_EQ(relayed.address[0], 127);
  EXPECT_NE(relayed.port, 0u);
  EXPECT_EQ(mapped.address[0], 127);
  // A lifetime of 4 s refreshes after 2 s.
  ASSERT_TRUE(listener.WaitFor([&] {
    return log.Count(JEX_LOGLEVEL_INFO, "Successful TURN Refresh") > 0 || listener.closed > 0;
  })) << log.Dump();
  EXPECT_EQ(listener.closed, 0) << log.Dump();
  JexTurnAllocationStop(&a);
  ASSERT_TRUE(listener.WaitFor([&] { return listener.closed > 0; })) << log.Dump();
  EXPECT_EQ(listener.closedStatus, 0);
  EXPECT_EQ(listener.completes, 1);
  TearDownClient(&a);
}

TEST_F(TurnClientTest, StaleNonceRetried) {
  JexTestTempFolder folder("turnclient");
  Coturn server(folder, {"--max-allocate-lifetime=6", "--stale-nonce=1"});
  ASSERT_TRUE(server.Ready());
  JexTestLogCapture log("info@JexTurn");
  Build(server.Port());
  ASSERT_TRUE(JexTurnDestinationSetCredentials(&destination_, "zelka", "secret"));
  Listener listener;
  JexTurnAllocation a{};
  Ending ending{this, &a};
  ASSERT_NE(JexTurnAllocationConstruct(&a, &client_, JEX_TURN_TRANSPORT_UDP, &destination_,
                                       listener.Get(), JexMemoryGetAllocator()),
            nullptr);
  ASSERT_TRUE(JexTurnClientStart(&client_, nullptr));
  ASSERT_TRUE(JexTurnAllocationStart(&a, nullptr));
  ASSERT_TRUE(listener.WaitFor([&] { return listener.completes > 0; })) << log.Dump();
  ASSERT_TRUE(listener.success) << log.Dump();
  // The nonce goes stale before the refresh at 3 s: 438, then a retry with
  // the new nonce succeeds.
  ASSERT_TRUE(listener.WaitFor([&] {
    return log.Count(JEX_LOGLEVEL_INFO, "Successful TURN Refresh") > 0 || listener.closed > 0;
  })) << log.Dump();
  EXPECT_EQ(listener.closed, 0) << log.Dump();
  EXPECT_GE(log.Count(JEX_LOGLEVEL_INFO, "Received error response to REFRESH: 438"), 1)
      << log.Dump();
  TearDownClient(&a);
}

TEST_F(TurnClientTest, CredentialsRequiredThenUpdated) {
  JexTestTempFolder folder("turnclient");
  Coturn server(folder, {"--max-allocate-lifetime=30"});
  ASSERT_TRUE(server.Ready());
  JexTestLogCapture log("info@JexTurn");
  Build(server.Port());
  Listener listener;
  JexTurnAllocation a{};
  Ending ending{this, &a};
  ASSERT_NE(JexTurnAllocationConstruct(&a, &client_, JEX_TURN_TRANSPORT_UDP, &destination_,
                                       listener.Get(), JexMemoryGetAllocator()),
            nullptr);
  ASSERT_TRUE(JexTurnClientStart(&client_, nullptr));
  ASSERT_TRUE(JexTurnAllocationStart(&a, nullptr));
  ASSERT_TRUE(listener.WaitFor([&] { return listener.credentialsRequired > 0; })) << log.Dump();
  EXPECT_EQ(listener.realm, "zelka.test");
  EXPECT_EQ(a.state, JEX_TURNALLOCATION_STATE_WAITCREDENTIALS);
  // Wrong password: the signed Allocate is refused with the current
  // generation, so credentials are asked for again.
  ASSERT_TRUE(JexTurnDestinationSetCredentials(&destination_, "zelka", "wrong"));
  ASSERT_TRUE(listener.WaitFor([&] { return listener.credentialsRequired > 1; })) << log.Dump();
  EXPECT_EQ(listener.completes, 0);
  EXPECT_TRUE(JexTurnDestinationSetCredentials(&destination_, "zelka",
                                               "wrong"));  // unchanged: nothing sent
  ASSERT_TRUE(JexTurnDestinationSetCredentials(&destination_, "zelka", "secret"));
  ASSERT_TRUE(listener.WaitFor([&] { return listener.completes > 0; })) << log.Dump();
  EXPECT_TRUE(listener.success);
  TearDownClient(&a);
}

// A hostile TURN server on a UDP socket of its own: it answers what the
// mode says and counts the requests it saw. Messages are built with the
// library's own STUN code; the wire is what matters here.
class FakeTurnServer {
 public:
  enum Mode {
    kAllow,           // every request succeeds
    kStaleNonce,      // 401 to the first request, then 438 with a fresh nonce to each
    kRefuse486,       // 486 Allocation Quota Reached
    kRefuseOddAttr,   // 403 with a comprehension-required attribute nobody knows
    kRefuseNoCode,    // an error response without ERROR-CODE
    kSuccessOddAttr,  // a success response with that unknown attribute
  };
  explicit FakeTurnServer(Mode mode) : mode_(mode) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) == 0)
      port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run_(); });
  }
  ~FakeTurnServer() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  uint16_t Port() const { return port_; }
  int Requests(uint16_t method) const {
    return method == JEX_STUN_METHOD_ALLOCATE ? allocates_.load() : others_.load();
  }
  bool ClientKnown() const { return clientKnown_; }
  // Sends bytes to the client from the server's own address.
  void SendToClient(const std::string& bytes) {
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&client_),
           sizeof client_);
  }
  // A Data indication from peer with the payload, and a ChannelData
  // message on channel 0x4000.
  static std::string DataIndication(const JexSocketAddress& peer, const std::string& payload) {
    JexAllocator* al = JexMemoryGetAllocator();
    JexStunMessage m;
    JexStunMessageConstruct(&m, JEX_STUN_METHOD_DATA, JEX_STUNMESSAGECLASS_Indication, al);
    JexStunAttribute at;
    JexStunAttributeConstructXorAddress(&at, JEX_STUN_ATTRIBUTE_XOR_PEER_ADDRESS, &peer, &m.header,
                                        al);
    JexStunMessageAddAttribute(&m, &at);
    JexStunAttributeDestruct(&at);
    JexStunAttributeConstruct(&at, JEX_STUN_ATTRIBUTE_DATA, payload.data(), payload.size(), al);
    JexStunMessageAddAttribute(&m, &at);
    JexStunAttributeDestruct(&at);
    std::string wire = Wire_(&m);
    JexStunMessageDestruct(&m);
    return wire;
  }
  static std::string ChannelData(const std::string& payload) {
    std::string wire = {'\x40', '\x00', (char)(payload.size() >> 8), (char)(payload.size() & 0xFF)};
    return wire + payload;
  }

 private:
  static std::string Wire_(const JexStunMessage* m) {
    JexDataBuffer b;
    JexDataBufferConstructDefault(&b);
    std::string wire;
    if (JexStunMessageSerialize(m, &b, JexMemoryGetAllocator()))
      wire.assign(reinterpret_cast<const char*>(b.data), b.length);
    JexDataBufferDestruct(&b);
    return wire;
  }
  static void Add_(JexStunMessage* m, uint16_t type, const void* bytes, size_t n) {
    JexStunAttribute at;
    JexStunAttributeConstruct(&at, type, bytes, n, JexMemoryGetAllocator());
    JexStunMessageAddAttribute(m, &at);
    JexStunAttributeDestruct(&at);
  }
  static void AddError_(JexStunMessage* m, int32_t code) {
    JexStunAttribute at;
    JexStunAttributeConstructErrorCode(&at, code, nullptr, (JexSizeT)-1, JexMemoryGetAllocator());
    JexStunMessageAddAttribute(m, &at);
    JexStunAttributeDestruct(&at);
  }
  std::string Answer_(const JexStunMessage* request) {
    JexAllocator* al = JexMemoryGetAllocator();
    uint16_t method = JexStunMessageGetMethod(request);
    bool allocate = method == JEX_STUN_METHOD_ALLOCATE;
    // Transactions, not datagrams: a retransmission is the same request.
    std::string id(reinterpret_cast<const char*>(request->header.data), request->header.length);
    if (seen_.insert(id).second) (allocate ? allocates_ : others_)++;
    Mode mode = mode_;
    if (!allocate && mode != kStaleNonce) mode = kAllow;
    bool error = mode == kRefuse486 || mode == kRefuseOddAttr || mode == kRefuseNoCode ||
                 mode == kStaleNonce;
    JexStunMessage r;
    JexStunMessageConstructResponse(
        &r, error ? JEX_STUNMESSAGECLASS_ErrorResponse : JEX_STUNMESSAGECLASS_SuccessResponse,
        request, al);
    static const uint8_t kOdd[4] = {1, 2, 3, 4};
    switch (mode) {
      case kStaleNonce: {
        bool first = ++nonces_ == 1;
        AddError_(&r, first ? 401 : 438);
        Add_(&r, JEX_STUN_ATTRIBUTE_REALM, "zelka.test", 10);
        std::string nonce = "nonce" + std::to_string(nonces_);
        Add_(&r, JEX_STUN_ATTRIBUTE_NONCE, nonce.data(), nonce.size());
        break;
      }
      case kRefuse486:
        AddError_(&r, 486);
        break;
      case kRefuseOddAttr:
        AddError_(&r, 403);
        Add_(&r, 0x7F01, kOdd, sizeof kOdd);
        break;
      case kRefuseNoCode:
        break;
      case kSuccessOddAttr:
        Add_(&r, 0x7F01, kOdd, sizeof kOdd);
        [[fallthrough]];
      case kAllow:
        if (allocate) {
          JexSocketAddress relayed{};
          relayed.family = JEX_SOCKETADDRESS_FAMILY_IPV4;
          relayed.address[0] = 127;
          relayed.address[3] = 1;
          relayed.port = 40000;
          JexStunAttribute at;
          JexStunAttributeConstructXorAddress(&at, JEX_STUN_ATTRIBUTE_XOR_RELAYED_ADDRESS, &relayed,
                                              &r.header, al);
          JexStunMessageAddAttribute(&r, &at);
          JexStunAttributeDestruct(&at);
          JexStunAttributeConstructLifetime(&at, 600 * 1000000000LL, al);
          JexStunMessageAddAttribute(&r, &at);
          JexStunAttributeDestruct(&at);
        }
        break;
    }
    std::string wire = Wire_(&r);
    JexStunMessageDestruct(&r);
    return wire;
  }
  void Run_() {
    uint8_t buffer[2048];
    while (!stop_) {
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      sockaddr_in from{};
      socklen_t n = sizeof from;
      ssize_t got = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &n);
      if (got <= 0) continue;
      client_ = from;
      clientKnown_ = true;
      JexDataBuffer packet = {nullptr, buffer, (JexSizeT)got, 0};
      JexStunMessage m;
      bool errorBuilt = false;
      if (JexStunMessageConstructFromBuffer(&m, &packet, true, &errorBuilt,
                                            JexMemoryGetAllocator()) == nullptr)
        continue;
      if (!errorBuilt && JexStunMessageGetClass(&m) == JEX_STUNMESSAGECLASS_Request) {
        std::string wire = Answer_(&m);
        sendto(fd_, wire.data(), wire.size(), 0, reinterpret_cast<sockaddr*>(&from), n);
      }
      JexStunMessageDestruct(&m);
    }
  }

  Mode mode_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> allocates_{0}, others_{0}, nonces_{0};
  sockaddr_in client_{};
  std::atomic<bool> clientKnown_{false};
  std::set<std::string> seen_;  // server thread only
  std::thread thread_;
};

// Every signed request answered by 438 with a fresh nonce: the Allocate is
// retried a few times, then fails with 438, and the requests stop.
TEST_F(TurnClientTest, EndlessStaleNonceEndsTheRequest) {
  FakeTurnServer server(FakeTurnServer::kStaleNonce);
  ASSERT_NE(server.Port(), 0);
  JexTestLogCapture log("info@JexTurn");
  Listener listener;
  JexTurnAllocation a{};
  Ending ending{this, &a};
  Allocate(server.Port(), true, &listener, &a);
  if (HasFatalFailure()) return;
  EXPECT_FALSE(listener.success);
  EXPECT_EQ(listener.status, 438);
  // The unsigned first try, its signed retry after 401, then three 438
  // retries: nothing more, however long the server keeps answering.
  int seen = server.Requests(JEX_STUN_METHOD_ALLOCATE);
  EXPECT_LE(seen, 5) << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Giving up TURN request after"), 1) << log.Dump();
  TearDownClient(&a);
  EXPECT_EQ(server.Requests(JEX_STUN_METHOD_ALLOCATE), seen);
}

// A refused Allocate reports a failure status, never 0.
TEST_F(TurnClientTest, RefusedAllocateReportsItsStatus) {
  struct Case {
    FakeTurnServer::Mode mode;
    int32_t status;
  };
  const Case cases[] = {
      {FakeTurnServer::kRefuse486, 486},
      {FakeTurnServer::kRefuseOddAttr, 403},
      {FakeTurnServer::kRefuseNoCode, JEX_SOCKETSTATUS_MISCELLANEOUS},
      {FakeTurnServer::kSuccessOddAttr, JEX_SOCKETSTATUS_MISCELLANEOUS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    FakeTurnServer server(c.mode);
    ASSERT_NE(server.Port(), 0);
    Listener listener;
    JexTurnAllocation a{};
    Ending ending{this, &a};
    Allocate(server.Port(), false, &listener, &a);
    if (HasFatalFailure()) return;
    EXPECT_FALSE(listener.success);
    EXPECT_EQ(listener.status, c.status);
    TearDownClient(&a);
  }
}

// Relay data that does not come from the allocation's server is dropped
// and counted; the server's own Data indication and ChannelData arrive.
TEST_F(TurnClientTest, RelayDataOnlyFromTheServer) {
  FakeTurnServer server(FakeTurnServer::kAllow);
  ASSERT_NE(server.Port(), 0);
  JexTestLogCapture log("info@JexTurn");
  Listener listener;
  JexTurnAllocation a{};
  Ending ending{this, &a};
  Allocate(server.Port(), false, &listener, &a);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(listener.success) << listener.status << log.Dump();
  JexSocketAddress peer{};
  peer.family = JEX_SOCKETADDRESS_FAMILY_IPV4;
  peer.address[0] = 127;
  peer.address[3] = 9;
  peer.port = 5004;
  JexTurnChannel* channel = nullptr;
  ASSERT_NE(JexTurnChannelConstruct(&channel, &a, &peer, nullptr), nullptr);
  ASSERT_TRUE(listener.WaitFor([&] { return listener.channelsBound > 0; })) << log.Dump();
  ASSERT_TRUE(server.ClientKnown());
  // The spoofer: a socket of its own, sending to the client's address.
  int spoofer = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(spoofer, 0);
  JexTransportAddress local;
  ASSERT_TRUE(socket_->plugIn->getLocalAddress(socket_, &local));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons((uint16_t)local.socketAddress.port);
  JexTransportAddressDestruct(&local);
  const int kBurst = 100;
  std::string indication = FakeTurnServer::DataIndication(peer, "spoofed");
  std::string channelData = FakeTurnServer::ChannelData("spoofed");
  for (int i = 0; i < kBurst; ++i) {
    sendto(spoofer, indication.data(), indication.size(), 0, reinterpret_cast<sockaddr*>(&to),
           sizeof to);
    sendto(spoofer, channelData.data(), channelData.size(), 0, reinterpret_cast<sockaddr*>(&to),
           sizeof to);
  }
  close(spoofer);
  server.SendToClient(FakeTurnServer::DataIndication(peer, "relayed-1"));
  server.SendToClient(FakeTurnServer::ChannelData("relayed-2"));
  ASSERT_TRUE(listener.WaitFor([&] { return listener.data.size() >= 2; })) << log.Dump();
  {
    std::lock_guard<std::mutex> lock(listener.mutex);
    for (const std::string& d : listener.data) EXPECT_NE(d, "spoofed");
    EXPECT_EQ(listener.data.size(), 2u);
  }
  uint64_t dropped;
  {
    JexCriticalSectionEnter(&a.lock);
    dropped = a.foreignDropped;
    JexCriticalSectionLeave(&a.lock);
  }
  EXPECT_GT(dropped, 0u);
  EXPECT_LE(dropped, (uint64_t)(2 * kBurst));
  EXPECT_GE(log.Count(JEX_LOGLEVEL_WARNING, "Dropping relay data from"), 1) << log.Dump();
  JexTurnChannelRelease(channel);
  TearDownClient(&a);
}

// A hostile TURN server on UDP, as the mode given says:
//   realm   every Allocate gets 401 with a realm and nonce of its own;
//   stale   401, then 438, 438, 438 and a 401 with a new realm, over and over;
//   norelay the Allocate succeeds without XOR-RELAYED-ADDRESS;
//   flood   the Allocate succeeds; the first CreatePermission (for
//           127.0.0.10) is answered, then 20000 Data indications come from
//           127.0.0.9, which has no permission, and after them a Data
//           indication "end" from 127.0.0.10 every 100 ms.
// Every other request succeeds. Prints its port; on any input it prints
// "allocates N" (distinct Allocate transactions it saw) and ends.
const char kHostileServer[] = R"(
import os, select, socket, struct, sys, time
mode = sys.argv[1]
MAGIC = 0x2112A442
def xaddr(ip, port):
    raw = bytes(b ^ m for b, m in zip(socket.inet_aton(ip), struct.pack('!I', MAGIC)))
    return struct.pack('!BBH', 0, 1, port ^ (MAGIC >> 16)) + raw
def attr(t, v):
    return struct.pack('!HH', t, len(v)) + v + b'\0' * (-len(v) % 4)
def message(t, tid, attrs):
    body = b''.join(attrs)
    return struct.pack('!HHI', t, len(body), MAGIC) + tid + body
def error(code):
    return attr(0x0009, struct.pack('!HBB', 0, code // 100, code % 100) + b'go on')
def challenge(code, realm, nonce):
    return [error(code), attr(0x0014, realm.encode()), attr(0x0015, nonce.encode())]
def data(ip, payload):
    return message(0x0017, os.urandom(12), [attr(0x0012, xaddr(ip, 5004)), attr(0x0013, payload)])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(('127.0.0.1', 0))
print(s.getsockname()[1], file=results)
answers = {}
allocates = 0
realm = 'realm-1'
client = None
marking = 0
end = time.time() + 60
while time.time() < end:
    r, _, _ = select.select([s, sys.stdin], [], [], 0.1)
    if sys.stdin in r:
        break
    if marking and time.time() >= marking:
        s.sendto(data('127.0.0.10', b'end'), client)
        marking = time.time() + 0.1
    if s not in r:
        continue
    packet, client = s.recvfrom(65536)
    if len(packet) < 20 or packet[0] & 0xC0 or packet[1] & 0x10 or packet[0] & 0x01:
        continue
    t = struct.unpack('!H', packet[:2])[0]
    tid = packet[8:20]
    if tid not in answers:
        method = t & 0x3EEF
        attrs, kind = [], 0x0100
        if method == 0x0003:
            allocates += 1
            n = allocates
            if mode == 'realm' or (mode == 'stale' and (n == 1 or (n - 2) % 4 == 3)):
                realm = 'realm-%d' % n
                attrs, kind = challenge(401, realm, 'nonce-%d' % n), 0x0110
            elif mode == 'stale':
                attrs, kind = challenge(438, realm, 'nonce-%d' % n), 0x0110
            else:
                attrs = [attr(0x0020, xaddr(client[0], client[1])),
                         attr(0x000D, struct.pack('!I', 600))]
                if mode != 'norelay':
                    attrs.append(attr(0x0016, xaddr('127.0.0.1', 40000)))
        elif method == 0x0004:
            attrs = [attr(0x000D, struct.pack('!I', 600))]
        answers[tid] = message(t | kind, tid, attrs)
        s.sendto(answers[tid], client)
        if method == 0x0008 and mode == 'flood' and not marking:
            for i in range(20000):
                s.sendto(data('127.0.0.9', b'flood'), client)
            print('flooded', file=results)
            marking = time.time()
        continue
    s.sendto(answers[tid], client)
print('allocates %d' % allocates, file=results)
)";

class HostileTurnTest : public TurnClientTest {
 protected:
  // The hostile server in the mode, then an allocation on it, started;
  // returns once AllocateComplete came.
  void AllocateOn(const std::string& mode, bool credentials, Listener* listener,
                  JexTurnAllocation* a) {
    server_.reset(new JexTestPythonPeer(kHostileServer, {mode}));
    std::string line;
    ASSERT_TRUE(server_->ReadLine(&line));
    Allocate((uint16_t)std::stoi(line), credentials, listener, a);
  }
  // The next line of the server's results that starts with prefix.
  std::string ServerLine(const std::string& prefix) {
    std::string line;
    while (server_->ReadLine(&line))
      if (line.rfind(prefix, 0) == 0) return line;
    return "";
  }
  // Ends the server; the Allocate transactions it saw in all.
  int StopServer() {
    server_->WriteLine("quit");
    std::string line = ServerLine("allocates ");
    return line.empty() ? -1 : std::stoi(line.substr(10));
  }
  std::unique_ptr<JexTestPythonPeer> server_;
};

// Servers that ask for a retry every time: a realm of its own in every
// 401, or 438 three times and then a 401 with a new realm. Every retry of
// the Allocate counts against one bound, whatever asked for it, so the
// Allocate fails after a few requests with the last answer's code and
// nothing more is sent.
TEST_F(HostileTurnTest, RetryLoopsEndInAFailure) {
  struct Case {
    const char* mode;
    int32_t status;
  };
  const Case cases[] = {{"realm", 401}, {"stale", 401}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    JexTestLogCapture log("info@JexTurn");
    Listener listener;
    JexTurnAllocation a{};
    Ending ending{this, &a};
    AllocateOn(c.mode, true, &listener, &a);
    if (HasFatalFailure()) return;
    EXPECT_FALSE(listener.success);
    EXPECT_EQ(listener.status, c.status) << log.Dump();
    EXPECT_EQ(listener.credentialsRequired, 0);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Giving up TURN request after"), 1) << log.Dump();
    TearDownClient(&a);
    // The unsigned first try and four retries.
    int seen = StopServer();
    EXPECT_GE(seen, 2);
    EXPECT_LE(seen, 5) << log.Dump();
  }
}

// An Allocate success without XOR-RELAYED-ADDRESS is a failed Allocate:
// there is no relayed address to report.
TEST_F(HostileTurnTest, SuccessWithoutRelayedAddressFails) {
  JexTestLogCapture log("info@JexTurn");
  Listener listener;
  JexTurnAllocation a{};
  Ending ending{this, &a};
  AllocateOn("norelay", false, &listener, &a);
  if (HasFatalFailure()) return;
  EXPECT_FALSE(listener.success);
  EXPECT_EQ(listener.status, JEX_SOCKETSTATUS_MISCELLANEOUS);
  EXPECT_EQ(a.state, JEX_TURNALLOCATION_STATE_ENDED);
  JexSocketAddress relayed;
  EXPECT_FALSE(JexTurnAllocationGetRelayedAddress(&a, &relayed));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "did not include XOR-RELAYED-ADDRESS"), 1)
      << log.Dump();
  TearDownClient(&a);
  EXPECT_EQ(StopServer(), 1);
}

// 20000 Data indications from a peer without a permission: one log
// record, every dropped one counted, nothing delivered; the permitted
// peer's data still arrives.
TEST_F(HostileTurnTest, DataIndicationFloodIsLoggedOnceAndCounted) {
  JexTestLogCapture log("info@JexTurn");
  Listener listener;
  JexTurnAllocation a{};
  Ending ending{this, &a};
  AllocateOn("flood", false, &listener, &a);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(listener.success) << listener.status << log.Dump();
  JexVector<JexIpAddress> ips{JexMemoryGetAllocator(), nullptr, nullptr, nullptr};
  JexIpAddress permitted{};
  permitted.family = JEX_SOCKETADDRESS_FAMILY_IPV4;
  permitted.address[0] = 127;
  permitted.address[3] = 10;
  ASSERT_TRUE(JexIpAddressVectorPushBack(&ips, &permitted));
  ASSERT_TRUE(JexTurnAllocationAddPermissions(&a, &ips));
  JexIpAddressVectorDestruct(&ips);
  EXPECT_EQ(ServerLine("flooded"), "flooded");
  // The marker comes after the flood on the same socket: once it is
  // delivered, every flooded datagram the socket kept has been read.
  ASSERT_TRUE(listener.WaitFor([&] { return !listener.data.empty(); })) << log.Dump();
  {
    std::lock_guard<std::mutex> lock(listener.mutex);
    for (const std::string& d : listener.data) EXPECT_EQ(d, "end");
  }
  uint64_t dropped;
  {
    JexCriticalSectionEnter(&a.lock);
    dropped = a.unpermittedDropped;
    JexCriticalSectionLeave(&a.lock);
  }
  EXPECT_GT(dropped, 0u);
  EXPECT_LE(dropped, 20000u);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Ignoring received DATA indication"), 1)
      << log.Dump();
  TearDownClient(&a);
  EXPECT_EQ(StopServer(), 1);
}

TEST(TurnConstructTest, UnderAllocationFailure) {
  ASSERT_TRUE(JexOsInitialize());
  JexTimerManager timers;
  ASSERT_NE(JexTimerManagerConstruct(&timers, "TurnAlloc", JexThreadGetNormalPriority(), 1,
                                     JexMemoryGetAllocator()),
            nullptr);
  Listener listener;
  JexTestForEachAllocationFailure([&](JexAllocator* al) {
    JexSocketAddress sa{};
    sa.family = JEX_SOCKETADDRESS_FAMILY_IPV4;
    sa.address[0] = 127;
    sa.address[3] = 1;
    sa.port = 3478;
    JexTransportAddress server;
    JexTransportAddressConstructFromSocketAddress(&server, nullptr, &sa);
    JexTurnDestination d;
    bool ok = JexTurnDestinationConstruct(&d, &server, al) != nullptr;
    JexTransportAddressDestruct(&server);
    if (!ok) return false;
    ok = JexTurnDestinationSetCredentials(&d, "user", "password");
    JexTurnClient c;
    if (ok && (ok = JexTurnClientConstruct(&c, nullptr, nullptr, &timers, al) != nullptr)) {
      JexTurnAllocation a{};
      if ((ok = JexTurnAllocationConstruct(&a, &c, JEX_TURN_TRANSPORT_UDP, &d, listener.Get(),
                                           al) != nullptr)) {
        JexTurnAllocationStopNow(&a);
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

}  // namespace turnclient_test
