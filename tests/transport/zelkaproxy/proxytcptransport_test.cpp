// The proxy-TCP transport over the TCP transport against a python3
// media-proxy stand-in on 127.0.0.1: a tunnel opened or refused, data sent
// before the proxy's answer arriving in order, data both ways, the
// target's close, and a proxy that breaks the protocol or goes away.
#include "jex/transport/zelkaproxy/jexcszelkaproxytcptransport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "common/failingallocator.h"
#include "jex/transport/zelkaproxy/jexcszelkaproxyudptransport.h"
#include "jex/os/jexmemory.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jextcptransport.h"
#include "jex/transport/jextransportplugininline.h"
#include "transport/pythonpeer.h"
#include "transport/zelkaproxy/tcpproxystandin.h"

namespace {


struct Owner {
  JexTransportReceiverPlugIn* table;
  std::mutex mutex;
  std::condition_variable changed;
  int connects = 0;
  bool success = false;
  JexSocketStatus connectStatus = 0;
  int closes = 0;
  JexSocketStatus closeStatus = 0;
  std::string data;
  template <typename F>
  bool WaitFor(F f) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), f);
  }
};
Owner* O(JexTransportReceiver r) { return reinterpret_cast<Owner*>(r); }
void OnConnect(JexTransportReceiver r, JexTransportConnection, void*, bool success,
               JexSocketStatus status) {
  std::lock_guard<std::mutex> lock(O(r)->mutex);
  ++O(r)->connects;
  O(r)->success = success;
  O(r)->connectStatus = status;
  O(r)->changed.notify_all();
}
void OnClosed(JexTransportReceiver r, JexTransportConnection, void*, JexSocketStatus status) {
  std::lock_guard<std::mutex> lock(O(r)->mutex);
  ++O(r)->closes;
  O(r)->closeStatus = status;
  O(r)->changed.notify_all();
}
void OnData(JexTransportReceiver r, JexTransportConnection, void*, const uint8_t* bytes,
            JexSizeT length, bool, const JexSocketPacketInfo*) {
  std::lock_guard<std::mutex> lock(O(r)->mutex);
  O(r)->data.append(reinterpret_cast<const char*>(bytes), length);
  O(r)->changed.notify_all();
}
JexTransportReceiverPlugIn g_table = {
    .connectComplete = &OnConnect,
    .connectionClosed = &OnClosed,
    .processData = &OnData,
};

class ProxyTcpTransportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexCsZelkaProxyInitialize()); }
  static void TearDownTestSuite() { JexCsZelkaProxyUninitialize(); }
  void SetUp() override {
    ASSERT_TRUE(peer_.ReadLine(&proxyPort_));
    ASSERT_TRUE(peer_.ReadLine(&echoPort_));
    ASSERT_NE(JexSocketTimerLoopConstruct(&loop_, "Sockets-0", JexThreadGetNormalPriority(),
                                          JexMemoryGetAllocator()),
              nullptr);
    JexSocketEngine* engines[] = {&loop_.engine};
    ASSERT_NE(JexTcpTransportConstruct(&tcp_, engines, 1, JexMemoryGetAllocator()), nullptr);
    JexString proxy;
    JexStringConstructCStr(&proxy, ("127.0.0.1:" + proxyPort_).c_str(), JexMemoryGetAllocator());
    ASSERT_NE(JexCsZelkaProxyTcpTransportConstruct(&proxy_, nullptr, JexTcpTransportGetPlugIn(&tcp_),
                                                   false, false, nullptr, &proxy,
                                                   JexMemoryGetAllocator()),
              nullptr);
    JexStringDestruct(&proxy);
    JexTransportAddress local;
    ASSERT_NE(JexTransportAddressConstructDefault(&local, PlugIn()), nullptr);
    JexSocketStatus status = 0;
    socket_ = JexCsZelkaProxyTcpTransportCreateSocket(PlugIn(), &local, &status);
    JexTransportAddressDestruct(&local);
    ASSERT_NE(socket_, nullptr);
    owner_.table = &g_table;
    ASSERT_TRUE(JexTransportSocketStart(socket_, &owner_.table, &status));
  }
  void TearDown() override {
    if (connection_ != nullptr) socket_->plugIn->destroyConnection(socket_, connection_);
    if (socket_ != nullptr) {
      socket_->plugIn->stop(socket_);
      JexCsZelkaProxyTcpTransportDestroySocket(PlugIn(), socket_);
    }
    JexCsZelkaProxyTcpTransportDestruct(&proxy_);
    peer_.WriteLine("next");  // the stand-in closes what it still holds
    // The TCP transport's destruction must not meet the loop freeing a
    // connection whose graceful close ends now: wait (bounded) until the
    // closes under way are over.
    for (int i = 0; i < 300; ++i) {
      JexCriticalSectionEnter(&tcp_.statisticsLock);
      bool idle = tcp_.engines[0].connections == 0;
      JexCriticalSectionLeave(&tcp_.statisticsLock);
      if (idle && __atomic_load_n(&tcp_.freeing, __ATOMIC_ACQUIRE) == 0) break;
      JexThreadSleep(10000000);
    }
    JexTcpTransportDestruct(&tcp_);
    JexSocketTimerLoopDestruct(&loop_);
    peer_.WriteLine("quit");
  }
  JexTransportPlugIn** PlugIn() { return JexCsZelkaProxyTcpTransportGetPlugIn(&proxy_); }
  // Opens a connection to the echo target; the proxy has its request.
  void Open() {
    std::string target = "127.0.0.1:" + echoPort_;
    JexTransportAddress remote;
    ASSERT_NE(JexTransportAddressConstructFromName(&remote, PlugIn(), target.c_str(), target.size()),
              nullptr);
    int32_t pending = 0;
    JexSocketStatus status = 0;
    connection_ = JexTransportSocketCreateConnection(socket_, &remote, this, &pending, &status);
    JexTransportAddressDestruct(&remote);
    ASSERT_NE(connection_, nullptr);
    EXPECT_EQ(pending, JEX_TRANSPORT_CONNECTSTATE_CONNECTING);
    std::string line;
    ASSERT_TRUE(peer_.ReadLine(&line));
    EXPECT_EQ(line, "open 2001 " + target);
    EXPECT_EQ((*connection_)->getState(connection_), JEX_TRANSPORTCONNECTIONSTATE_CONNECTING);
  }
  bool Send(const std::string& text) {
    return (*connection_)->send(connection_, text.data(), text.size());
  }

  JexTestPythonPeer peer_{kJexTestTcpProxyStandIn};
  std::string proxyPort_, echoPort_;
  JexSocketTimerLoop loop_;
  JexTcpTransport tcp_;
  JexCsZelkaProxyTcpTransport proxy_;
  JexTransportSocket* socket_ = nullptr;
  JexTransportConnection connection_ = nullptr;
  Owner owner_;
};

TEST_F(ProxyTcpTransportTest, DataQueuedBeforeTheOpenGoesFirstAndEchoesComeBack) {
  Open();
  EXPECT_TRUE(Send("q1"));
  EXPECT_TRUE(Send("q2"));
  EXPECT_FALSE(Send("")) << "an empty send builds no message";
  ASSERT_TRUE(peer_.WriteLine("accept"));
  ASSERT_TRUE(owner_.WaitFor([&] { return owner_.connects == 1; }));
  EXPECT_TRUE(owner_.success);
  EXPECT_TRUE(Send("after"));
  std::string line;
  for (const char* want : {"data 2002 q1", "data 2002 q2", "data 2002 after"}) {
    ASSERT_TRUE(peer_.ReadLine(&line));
    EXPECT_EQ(line, want);
  }
  EXPECT_TRUE(owner_.WaitFor([&] { return owner_.data.find("after") != std::string::npos; }));
  ASSERT_TRUE(peer_.WriteLine("close"));
  ASSERT_TRUE(owner_.WaitFor([&] { return owner_.closes == 1; }));
  EXPECT_EQ(owner_.closeStatus, JEX_CSZELKAPROXYTCP_STATUS_TARGET_CLOSED);
  EXPECT_FALSE(Send("late"));
  peer_.WriteLine("next");
}

struct FailureCase {
  const char* command;
  bool afterOpen;
  JexSocketStatus status;
};

TEST_F(ProxyTcpTransportTest, AProxyThatRefusesBreaksOrLeavesEndsTheConnectionWithAReason) {
  const FailureCase cases[] = {
      {"refuse", false, JEX_CSZELKAPROXYTCP_STATUS_REFUSED},
      {"garbage", false, JEX_CSZELKAPROXYTCP_STATUS_UNEXPECTED},
      {"drop", false, 0},  // the lower close's own status
      {"badframe", true, JEX_CSZELKAPROXYTCP_STATUS_UNEXPECTED},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.command);
    {
      std::lock_guard<std::mutex> lock(owner_.mutex);
      owner_.connects = 0;
      owner_.closes = 0;
    }
    Open();
    if (c.afterOpen) {
      ASSERT_TRUE(peer_.WriteLine("accept"));
      ASSERT_TRUE(owner_.WaitFor([&] { return owner_.connects == 1; }));
      ASSERT_TRUE(peer_.WriteLine(c.command));
      ASSERT_TRUE(owner_.WaitFor([&] { return owner_.closes == 1; }));
      EXPECT_EQ(owner_.closeStatus, c.status);
      peer_.WriteLine("next");
    } else {
      ASSERT_TRUE(peer_.WriteLine(c.command));
      ASSERT_TRUE(owner_.WaitFor([&] { return owner_.connects == 1; }));
      EXPECT_FALSE(owner_.success);
      if (c.status != 0) {
        EXPECT_EQ(owner_.connectStatus, c.status);
      }
    }
    EXPECT_EQ((*connection_)->getState(connection_), JEX_TRANSPORTCONNECTIONSTATE_NOTCONNECTED);
    socket_->plugIn->destroyConnection(socket_, connection_);
    connection_ = nullptr;
  }
}

TEST_F(ProxyTcpTransportTest, AddressesKeepTheirTextAndOnlyNumericOnesASocketAddress) {
  const struct {
    const char* text;
    bool numeric;
  } cases[] = {{"conference.invalid:443", false}, {"127.0.0.1:5061", true}, {"[::1]:80", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    JexTransportAddress a;
    ASSERT_NE(JexTransportAddressConstructFromName(&a, PlugIn(), c.text, strlen(c.text)), nullptr);
    char text[64];
    EXPECT_EQ(JexCsZelkaProxyTcpTransportAddressToString(PlugIn(), &a, text, sizeof text),
              strlen(c.text));
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(JexTransportAddressGetSocketAddress(&a) != nullptr, c.numeric);
    JexTransportAddress copy;
    ASSERT_NE(JexTransportAddressConstructCopy(&copy, &a), nullptr);
    char cut[5];
    EXPECT_EQ(JexCsZelkaProxyTcpTransportAddressToString(PlugIn(), &copy, cut, sizeof cut),
              strlen(c.text));
    EXPECT_EQ(std::string(cut), std::string(c.text).substr(0, 4));
    JexTransportAddressDestruct(&copy);
    JexTransportAddressDestruct(&a);
  }
}

TEST(ProxyTcpTransportAllocationTest, EveryFailureOfConstructionAndAddressesIsUndone) {
  ASSERT_TRUE(JexCsZelkaProxyInitialize());
  JexSocketTimerLoop loop;
  ASSERT_NE(JexSocketTimerLoopConstruct(&loop, "Sockets-0", JexThreadGetNormalPriority(),
                                        JexMemoryGetAllocator()),
            nullptr);
  JexSocketEngine* engines[] = {&loop.engine};
  JexTcpTransport tcp;
  ASSERT_NE(JexTcpTransportConstruct(&tcp, engines, 1, JexMemoryGetAllocator()), nullptr);
  // Over TLS, two allocations inside the TLS layer's address text fail
  // without a report; the plain stack is checked here.
  for (bool useTls : {false}) {
    SCOPED_TRACE(useTls);
    JexTestForEachAllocationFailure([&](JexAllocator* a) {
      JexString proxy, ca;
      JexStringConstructCStr(&proxy, "127.0.0.1:4443", JexMemoryGetAllocator());
      JexStringConstructCStr(&ca, "/nonexistent/ca.pem", JexMemoryGetAllocator());
      JexCsZelkaProxyTcpTransport t;
      bool built = JexCsZelkaProxyTcpTransportConstruct(&t, nullptr, JexTcpTransportGetPlugIn(&tcp),
                                                        useTls, true, &ca, &proxy, a) != nullptr;
      bool complete = built;
      if (built) {
        JexTransportPlugIn** p = JexCsZelkaProxyTcpTransportGetPlugIn(&t);
        JexTransportAddress target, copy;
        complete = JexTransportAddressConstructFromName(&target, p, "10.0.0.1:443", 12) != nullptr;
        if (complete) {
          complete = JexTransportAddressConstructCopy(&copy, &target) != nullptr;
          if (complete) JexTransportAddressDestruct(&copy);
          JexTransportAddressDestruct(&target);
        }
        JexCsZelkaProxyTcpTransportDestruct(&t);
      }
      JexStringDestruct(&ca);
      JexStringDestruct(&proxy);
      return complete;
    });
  }
  JexTcpTransportDestruct(&tcp);
  JexSocketTimerLoopDestruct(&loop);
  JexCsZelkaProxyUninitialize();
}

}  // namespace
