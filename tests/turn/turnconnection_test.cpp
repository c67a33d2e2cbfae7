// TCP relay connections against a scripted TURN server (python3 on
// 127.0.0.1, no credentials): malformed Connect answers end the connection
// with a failure, a connection whose ConnectionBind is unanswered refuses
// to send, malformed ConnectionAttempt indications are ignored, and an
// incoming connection the listener refuses is closed.
#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/logcapture.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexos.h"
#include "jex/os/jextimermanager.h"
#include "jex/security/jexsecurity.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jextcptransport.h"
#include "jex/turn/jexturnclient.h"
#include "transport/pythonpeer.h"

namespace turnconnection_test {

namespace {

// Answers Allocate, Refresh and CreatePermission with success; Connect as
// the mode says ("noid": no CONNECTION-ID, "twoids": two, "silent": one,
// and no answer to the ConnectionBind); after the Allocate, "attempt"
// sends a ConnectionAttempt without CONNECTION-ID and then a good one,
// whose ConnectionBind is answered. Prints its port first; ends with its
// input.
const char kServer[] = R"(
import socket, struct, sys, select, time
mode = sys.argv[1]
MAGIC = 0x2112A442
def xaddr(ip, port):
    raw = socket.inet_aton(ip)
    x = bytes(b ^ m for b, m in zip(raw, struct.pack('!I', MAGIC)))
    return struct.pack('!BBH', 0, 1, port ^ (MAGIC >> 16)) + x
def attr(t, v):
    return struct.pack('!HH', t, len(v)) + v + b'\0' * ((4 - len(v) % 4) % 4)
def message(t, tid, attrs):
    body = b''.join(attrs)
    return struct.pack('!HHI', t, len(body), MAGIC) + tid + body
s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(8)
print(s.getsockname()[1], file=results)
conns = {}
control = None
end = time.time() + 30
while time.time() < end:
    r, _, _ = select.select([s, sys.stdin] + list(conns), [], [], 0.2)
    if sys.stdin in r and not sys.stdin.readline():
        break
    for c in r:
        if c is sys.stdin:
            continue
        if c is s:
            n, a = s.accept(); conns[n] = b''
            continue
        data = c.recv(65536)
        if not data:
            del conns[c]; continue
        conns[c] += data
        while len(conns[c]) >= 20:
            t, length = struct.unpack('!HH', conns[c][:4])
            if len(conns[c]) < 20 + length: break
            tid = conns[c][8:20]; conns[c] = conns[c][20 + length:]
            peer = c.getpeername()
            if t == 0x0003:
                control = c
                c.sendall(message(0x0103, tid, [attr(0x0016, xaddr('127.0.0.1', 40000)),
                                                attr(0x0020, xaddr(peer[0], peer[1])),
                                                attr(0x000D, struct.pack('!I', 600))]))
                if mode == 'attempt':
                    c.sendall(message(0x001C, b'A' * 12, [attr(0x0012, xaddr('127.0.0.1', 5000))]))
                    c.sendall(message(0x001C, b'B' * 12, [attr(0x0012, xaddr('127.0.0.1', 5000)),
                                                          attr(0x002A, struct.pack('!I', 77))]))
            elif t == 0x0004:
                c.sendall(message(0x0104, tid, [attr(0x000D, struct.pack('!I', 600))]))
            elif t == 0x0008:
                c.sendall(message(0x0108, tid, []))
            elif t == 0x000A:
                ids = {'noid': 0, 'twoids': 2}.get(mode, 1)
                c.sendall(message(0x010A, tid, [attr(0x002A, struct.pack('!I', 5 + i)) for i in range(ids)]))
            elif t == 0x000B and mode != 'silent':
                c.sendall(message(0x010B, tid, []))
)";

struct Listener {
  JexTurnAllocationListenerPlugIn* table;
  JexTurnAllocationListenerPlugIn operations{};
  std::mutex mutex;
  std::condition_variable changed;
  int completes = 0;
  bool success = false;
  std::vector<std::pair<bool, int32_t>> relayCompletes;
  int offered = 0;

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
    operations.newRelayConnection = [](JexTurnAllocationListener l, JexTurnAllocation*,
                                       JexTurnConnection*) -> void* {
      Listener* self = From(l);
      std::lock_guard<std::mutex> lock(self->mutex);
      ++self->offered;
      self->changed.notify_all();
      return nullptr;  // refused
    };
    operations.relayConnectComplete = [](JexTurnAllocationListener l, JexTurnAllocation*,
                                         JexTurnConnection*, bool ok, int32_t status) {
      Listener* self = From(l);
      std::lock_guard<std::mutex> lock(self->mutex);
      self->relayCompletes.push_back({ok, status});
      self->changed.notify_all();
    };
    operations.relayConnectionClosed = [](JexTurnAllocationListener, JexTurnAllocation*,
                                          JexTurnConnection*, int32_t) {};
    operations.relayConnectionData = [](JexTurnAllocationListener, JexTurnAllocation*,
                                        JexTurnConnection*, const uint8_t*, JexSizeT) {};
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

class TurnConnectionTest : public ::testing::Test {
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
    ASSERT_NE(JexTcpTransportConstruct(&tcp_, engines, 1, JexMemoryGetAllocator()), nullptr);
    ASSERT_NE(JexTimerManagerConstruct(&timers_, "TurnTest", JexThreadGetNormalPriority(), 1,
                                       JexMemoryGetAllocator()),
              nullptr);
  }
  void TearDown() override {
    JexTimerManagerDestruct(&timers_);
    JexTcpTransportDestruct(&tcp_);
    JexSocketTimerLoopDestruct(&loop_);
  }
  JexTransportPlugIn** Tcp() { return &tcp_.plugIn; }

  // A started TCP allocation on the scripted server in the given mode.
  void Build(JexTestPythonPeer* server, Listener* listener) {
    std::string line;
    ASSERT_TRUE(server->ReadLine(&line));
    std::string text = "127.0.0.1:" + line;
    JexTransportAddress from;
    ASSERT_NE(JexTransportAddressConstructDefault(&from, Tcp()), nullptr);
    JexTransportAddressSetConnectionMode(&from, JEX_TRANSPORTCONNECTIONMODE_ACTIVE);
    JexSocketStatus status;
    socket_ = (*Tcp())->createSocket(Tcp(), &from, &status);
    JexTransportAddressDestruct(&from);
    ASSERT_NE(socket_, nullptr);
    JexTransportAddress address;
    ASSERT_NE(JexTransportAddressConstructFromName(&address, Tcp(), text.c_str(), text.size()),
              nullptr);
    ASSERT_NE(JexTurnDestinationConstruct(&destination_, &address, JexMemoryGetAllocator()),
              nullptr);
    JexTransportAddressDestruct(&address);
    ASSERT_NE(JexTurnClientConstruct(&client_, Tcp(), socket_, &timers_, JexMemoryGetAllocator()),
              nullptr);
    ASSERT_NE(JexTurnAllocationConstruct(&allocation_, &client_, JEX_TURN_TRANSPORT_TCP,
                                         &destination_, listener->Get(), JexMemoryGetAllocator()),
              nullptr);
    built_ = true;
    ASSERT_TRUE(JexTurnClientStart(&client_, nullptr));
    ASSERT_TRUE(JexTurnAllocationStart(&allocation_, nullptr));
    ASSERT_TRUE(listener->WaitFor([&] { return listener->completes > 0; }));
    ASSERT_TRUE(listener->success);
  }
  void Finish() {
    if (!built_) return;
    JexTurnAllocationStopNow(&allocation_);
    JexTurnClientStop(&client_);
    JexTurnAllocationDestruct(&allocation_);
    JexTurnClientDestruct(&client_);
    JexTurnDestinationDestruct(&destination_);
    (*Tcp())->destroySocket(Tcp(), socket_);
  }

  JexSocketTimerLoop loop_;
  JexTcpTransport tcp_;
  JexTimerManager timers_;
  JexTransportSocket* socket_ = nullptr;
  JexTurnDestination destination_;
  JexTurnClient client_;
  JexTurnAllocation allocation_;
  bool built_ = false;
};

std::string ServerProgram(const char* mode) {
  return std::string("import sys\nsys.argv = ['server', '") + mode + "']\n" + kServer;
}

TEST_F(TurnConnectionTest, MalformedConnectAnswersEndTheConnection) {
  struct Case {
    const char* mode;
    const char* warning;
  } cases[] = {
      {"noid", "Received CONNECT response did not include CONNECTION-ID attribute"},
      {"twoids", "Received CONNECT response included duplicate CONNECTION-ID attribute"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    JexTestPythonPeer server(ServerProgram(c.mode));
    ASSERT_TRUE(server.Started());
    JexTestLogCapture log("info@JexTurn");
    Listener listener;
    Build(&server, &listener);
    JexSocketAddress peer{};
    peer.family = JEX_SOCKETADDRESS_FAMILY_IPV4;
    peer.address[0] = 127;
    peer.address[3] = 1;
    peer.port = 5000;
    JexTurnConnection* relay = JexTurnConnectionOpen(&allocation_, &peer, nullptr);
    ASSERT_NE(relay, nullptr) << log.Dump();
    ASSERT_TRUE(listener.WaitFor([&] { return !listener.relayCompletes.empty(); })) << log.Dump();
    EXPECT_FALSE(listener.relayCompletes[0].first);
    EXPECT_EQ(listener.relayCompletes[0].second, 0);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, c.warning), 1) << log.Dump();
    EXPECT_EQ(JexTurnConnectionGetState(relay), JEX_TURNCONNECTION_STATE_ENDED);
    const char bytes[] = "late";
    JexSocketBuffer b = {bytes, 4};
    EXPECT_FALSE(JexTurnConnectionSendMsg(relay, &b, 1));
    JexTurnConnectionRelease(relay);
    Finish();
    built_ = false;
  }
}

TEST_F(TurnConnectionTest, UnboundConnectionRefusesToSend) {
  JexTestPythonPeer server(ServerProgram("silent"));
  ASSERT_TRUE(server.Started());
  JexTestLogCapture log("info@JexTurn");
  Listener listener;
  Build(&server, &listener);
  JexSocketAddress peer{};
  peer.family = JEX_SOCKETADDRESS_FAMILY_IPV4;
  peer.address[0] = 127;
  peer.address[3] = 1;
  peer.port = 5000;
  JexTurnConnection* relay = JexTurnConnectionOpen(&allocation_, &peer, nullptr);
  ASSERT_NE(relay, nullptr);
  ASSERT_TRUE(listener.WaitFor([&] {
    return JexTurnConnectionGetState(relay) == JEX_TURNCONNECTION_STATE_BINDING;
  })) << log.Dump();
  const char bytes[] = "early";
  JexSocketBuffer b = {bytes, 5};
  EXPECT_FALSE(JexTurnConnectionSendMsg(relay, &b, 1));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Not sending data on TURN connection in state 3"), 1)
      << log.Dump();
  // Closed by its owner: nothing is raised.
  EXPECT_TRUE(JexTurnConnectionClose(relay));
  EXPECT_EQ(JexTurnConnectionGetState(relay), JEX_TURNCONNECTION_STATE_ENDED);
  JexTurnConnectionRelease(relay);
  EXPECT_TRUE(listener.relayCompletes.empty());
  Finish();
}

TEST_F(TurnConnectionTest, AttemptsWithoutIdIgnoredAndRefusedConnectionClosed) {
  JexTestPythonPeer server(ServerProgram("attempt"));
  ASSERT_TRUE(server.Started());
  JexTestLogCapture log("info@JexTurn");
  Listener listener;
  Build(&server, &listener);
  ASSERT_TRUE(listener.WaitFor([&] { return listener.offered == 1; })) << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING,
                      "Received CONNECTION-ATTEMPT indication did not include CONNECTION-ID "
                      "attribute."),
            1)
      << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO,
                      "Received CONNECTION-ATTEMPT indication from 127.0.0.1:5000, creating data "
                      "channel"),
            1)
      << log.Dump();
  ASSERT_TRUE(listener.WaitFor([&] { return log.Count(JEX_LOGLEVEL_INFO, "refused") == 1; }))
      << log.Dump();
  // The refusal is logged just before the connection is closed.
  for (int i = 0; i < 4000; ++i) {
    JexCriticalSectionEnter(&allocation_.lock);
    bool ended = allocation_.relayCount != 1 ||
                 allocation_.relays[0]->state == JEX_TURNCONNECTION_STATE_ENDED;
    JexCriticalSectionLeave(&allocation_.lock);
    if (ended) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  JexCriticalSectionEnter(&allocation_.lock);
  ASSERT_EQ(allocation_.relayCount, 1u);
  EXPECT_EQ(allocation_.relays[0]->state, JEX_TURNCONNECTION_STATE_ENDED);
  EXPECT_EQ(allocation_.relays[0]->dataConnection, nullptr);
  JexCriticalSectionLeave(&allocation_.lock);
  EXPECT_TRUE(listener.relayCompletes.empty());
  Finish();
}

// Connections made before the allocation is established wait; their
// number is bounded, and the allocation's end fails each with 437.
TEST_F(TurnConnectionTest, WaitingConnectionsAreBoundedAndEndWithTheAllocation) {
  JexTestLogCapture log("warning@JexTurn");
  Listener listener;
  JexTransportAddress from, address;
  ASSERT_NE(JexTransportAddressConstructDefault(&from, Tcp()), nullptr);
  JexTransportAddressSetConnectionMode(&from, JEX_TRANSPORTCONNECTIONMODE_ACTIVE);
  JexSocketStatus status;
  socket_ = (*Tcp())->createSocket(Tcp(), &from, &status);
  JexTransportAddressDestruct(&from);
  ASSERT_NE(socket_, nullptr);
  ASSERT_NE(JexTransportAddressConstructFromName(&address, Tcp(), "127.0.0.1:9", 11), nullptr);
  ASSERT_NE(JexTurnDestinationConstruct(&destination_, &address, JexMemoryGetAllocator()), nullptr);
  JexTransportAddressDestruct(&address);
  ASSERT_NE(JexTurnClientConstruct(&client_, Tcp(), socket_, &timers_, JexMemoryGetAllocator()),
            nullptr);
  ASSERT_NE(JexTurnAllocationConstruct(&allocation_, &client_, JEX_TURN_TRANSPORT_TCP,
                                       &destination_, listener.Get(), JexMemoryGetAllocator()),
            nullptr);
  built_ = true;
  JexSocketAddress peer{};
  peer.family = JEX_SOCKETADDRESS_FAMILY_IPV4;
  peer.address[0] = 127;
  peer.address[3] = 1;
  std::vector<JexTurnConnection*> relays;
  for (int i = 0; i < JEX_TURN_MAX_RELAY_CONNECTIONS; ++i) {
    peer.port = (uint32_t)(1000 + i);
    JexTurnConnection* r = nullptr;
    bool sendNow = true;
    ASSERT_TRUE(JexTurnConnectionConstruct_(&r, &allocation_, &peer, &sendNow));
    EXPECT_FALSE(sendNow);
    relays.push_back(r);
  }
  JexTurnConnection* extra = nullptr;
  bool sendNow = false;
  EXPECT_FALSE(JexTurnConnectionConstruct_(&extra, &allocation_, &peer, &sendNow));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "already has 1024 connections"), 1);
  JexTurnAllocationStopNow(&allocation_);
  EXPECT_EQ(listener.relayCompletes.size(), relays.size());
  for (auto& c : listener.relayCompletes) {
    EXPECT_FALSE(c.first);
    EXPECT_EQ(c.second, 437);
  }
  for (JexTurnConnection* r : relays) JexTurnConnectionRelease(r);
  Finish();
}

}  // namespace

}  // namespace turnconnection_test
