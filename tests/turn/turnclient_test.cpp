// TURN client against coturn, started by the test on 127.0.0.1 with
// long-term credentials and a short allocation lifetime, reached over our
// UDP transport: 401 challenge and signed retry, refresh, 438 stale nonce,
// credential update, deallocation; plus construction under allocation
// failure.
#include "jex/turn/jexturnclient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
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
#include "common/tempfolder.h"
#include "turn/coturn.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexos.h"
#include "jex/os/jextimermanager.h"
#include "jex/security/jexsecurity.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jexudptransport.h"
#include "jex/transport/jextransportplugininline.h"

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
    std::string text = "127.0.0.1:" + std::to_string(port);
    JexTransportAddress server;
    ASSERT_NE(JexTransportAddressConstructFromName(&server, Udp(), text.c_str(), text.size()),
              nullptr);
    ASSERT_NE(JexTurnDestinationConstruct(&destination_, &server, JexMemoryGetAllocator()),
              nullptr);
    JexTransportAddressDestruct(&server);
    ASSERT_NE(JexTurnClientConstruct(&client_, Udp(), socket_, &timers_, JexMemoryGetAllocator()),
              nullptr);
  }
  void TearDownClient(JexTurnAllocation* a) {
    JexTurnAllocationStopNow(a);
    JexTurnClientStop(&client_);
    JexTurnAllocationDestruct(a);
    JexTurnClientDestruct(&client_);
    JexTurnDestinationDestruct(&destination_);
    (*Udp())->destroySocket(Udp(), socket_);
  }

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
  JexTurnAllocation a;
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
  JexTurnAllocation a;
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
  JexTurnAllocation a;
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
      JexTurnAllocation a;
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
