// TURN transport sockets against coturn, started by the test on 127.0.0.1
// with long-term credentials: a TURN-UDP socket over the UDP plug-in whose
// connections are channels to a python3 UDP peer, and a TURN-TCP socket
// over the TCP plug-in whose connections are TCP relay connections to and
// from a python3 TCP peer. Data goes both ways through the relay using the
// transport's socket and connection operations only.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "common/peerprocess.h"
#include "common/tempfolder.h"
#include "transport/tls/processpeer.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexos.h"
#include "jex/os/jextimermanager.h"
#include "jex/security/jexsecurity.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jextcptransport.h"
#include "jex/transport/jextransportplugininline.h"
#include "jex/transport/jexudptransport.h"
#include "jex/turn/jexturn.h"
#include "jex/turn/jexturnclient.h"
#include "jex/turn/jexturntransport.h"
#include "turn/coturn.h"

namespace turnsocket_test {

namespace {

// The peers: a UDP socket that answers "echo:<payload>", and a TCP
// listener whose accepted connections answer the same way. A line
// "connect <port>" on stdin makes the peer connect to that port on
// 127.0.0.1, send "hello from peer" and echo on that connection too.
// The first line of output holds the UDP and TCP ports. Ends after 60 s.
const char kPeer[] = R"(
import socket, sys, select, time
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); u.bind(('127.0.0.1', 0))
t = socket.socket(socket.AF_INET, socket.SOCK_STREAM); t.bind(('127.0.0.1', 0)); t.listen(8)
print(u.getsockname()[1], t.getsockname()[1], file=results)
streams = []
end = time.time() + 60
while time.time() < end:
    r, _, _ = select.select([u, t, sys.stdin] + streams, [], [], 0.5)
    for s in r:
        if s is u:
            data, source = u.recvfrom(70000)
            u.sendto(b'echo:' + data, source)
        elif s is t:
            c, _ = t.accept(); streams.append(c)
        elif s is sys.stdin:
            line = sys.stdin.readline()
            if not line: end = 0; break
            c = socket.create_connection(('127.0.0.1', int(line.split()[1])))
            c.sendall(b'hello from peer'); streams.append(c)
        else:
            try:
                data = s.recv(65536)
                if data: s.sendall(b'echo:' + data)
            except OSError:
                data = b''
            if not data: streams.remove(s); s.close()
)";

// Runs the script as a child process and reads its two ports from the first line of output. If the
// process does not start or the line does not parse, both ports stay 0, which the tests check
// before they use the peer.
class Peer {
 public:
  Peer() : process_(JexTestProcessPeer::Python(kPeer), true) {
    std::string line;
    unsigned udp = 0, tcp = 0;
    if (process_.ReadLine(&line) && sscanf(line.c_str(), "%u %u", &udp, &tcp) == 2) {
      udp_ = (uint16_t)udp;
      tcp_ = (uint16_t)tcp;
    }
  }
  // The newline is needed, since the script reads whole lines. It takes the second word as the
  // port, so "connect 50000" makes it connect to 50000.
  void ConnectTo(uint16_t port) { process_.Write("connect " + std::to_string(port) + "\n"); }
  uint16_t Udp() const { return udp_; }
  uint16_t Tcp() const { return tcp_; }

 private:
  JexTestProcessPeer process_;
  uint16_t udp_ = 0;
  uint16_t tcp_ = 0;
};

// Records every receiver event.
struct Receiver {
  // Has to stay the first member: Get() hands out its address as the receiver, and From() casts
  // that address back to the whole object.
  JexTransportReceiverPlugIn* table;
  JexTransportReceiverPlugIn operations{};
  // Guards the recorded events. The callbacks take it to append, and WaitFor holds it while it
  // evaluates a condition.
  std::mutex mutex;
  std::condition_variable changed;
  struct Complete {
    // The pointer given to createConnection. It is how the tests tell which connection an event
    // belongs to, as the connection handle itself is not recorded here.
    void* userData;
    bool success;
    JexSocketStatus status;
  };
  // Filled by startComplete, which belongs to asynchronous starts. A synchronous start reports
  // through its return value and leaves this empty, as the tests verify.
  std::vector<std::pair<bool, JexSocketStatus>> starts;
  std::vector<Complete> completes;
  std::vector<void*> closes;
  struct Packet {
    std::string bytes;
    JexSocketAddress source;
    bool fromTurn;
  };
  std::vector<Packet> packets;
  std::vector<JexTransportConnection> accepted;
  std::string stream;  // bytes of every relay connection, in order
  // Its address, not its value, serves as the user data of connections a peer has opened.
  int acceptedTag = 0;

  Receiver() {
    table = &operations;
    operations.startComplete = [](JexTransportReceiver r, JexTransportSocket*, bool ok,
                                  JexSocketStatus status) {
      Receiver* self = From(r);
      std::lock_guard<std::mutex> lock(self->mutex);
      self->starts.push_back({ok, status});
      self->changed.notify_all();
    };
    operations.connectComplete = [](JexTransportReceiver r, JexTransportConnection, void* userData,
                                    bool ok, JexSocketStatus status) {
      Receiver* self = From(r);
      std::lock_guard<std::mutex> lock(self->mutex);
      self->completes.push_back({userData, ok, status});
      self->changed.notify_all();
    };
    operations.connectionClosed = [](JexTransportReceiver r, JexTransportConnection, void* userData,
                                     JexSocketStatus) {
      Receiver* self = From(r);
      std::lock_guard<std::mutex> lock(self->mutex);
      self->closes.push_back(userData);
      self->changed.notify_all();
    };
    operations.processPacket = [](JexTransportReceiver r, JexTransportSocket*, const uint8_t* bytes,
                                  JexSizeT n, JexTransportPlugIn**,
                                  const JexTransportAddress* source, const JexSocketPacketInfo*) {
      Receiver* self = From(r);
      std::lock_guard<std::mutex> lock(self->mutex);
      // Copies the bytes and the source address, so that a test can compare them after the
      // callback has returned. A packet counts as coming through TURN when the name of its
      // source's plug-in begins with "TURN ", the space included.
      self->packets.push_back(
          {std::string(reinterpret_cast<const char*>(bytes), n),
           *JexTransportAddressGetSocketAddress(source),
           source->plugIn != nullptr &&
               strncmp((*source->plugIn)->getName(source->plugIn), "TURN ", 5) == 0});
      self->changed.notify_all();
    };
    operations.newConnection = [](JexTransportReceiver r, JexTransportSocket*,
                                  JexTransportConnection c, JexTransportPlugIn**) -> void* {
      Receiver* self = From(r);
      std::lock_guard<std::mutex> lock(self->mutex);
      self->accepted.push_back(c);
      self->changed.notify_all();
      // The returned pointer becomes the user data of the new connection.
      return &self->acceptedTag;
    };
    operations.processData = [](JexTransportReceiver r, JexTransportConnection, void*,
                                const uint8_t* bytes, JexSizeT n, bool,
                                const JexSocketPacketInfo*) {
      Receiver* self = From(r);
      std::lock_guard<std::mutex> lock(self->mutex);
      // A TCP stream keeps no message borders: one send may arrive in several calls, or two in
      // one. So the bytes are joined, and tests look at the accumulated text instead of at single
      // calls.
      self->stream.append(reinterpret_cast<const char*>(bytes), n);
      self->changed.notify_all();
    };
  }
  static Receiver* From(JexTransportReceiver r) { return reinterpret_cast<Receiver*>(r); }
  JexTransportReceiver Get() { return &table; }
  template <typename Pred>
  bool WaitFor(Pred pred, int seconds = 20) {
    // The condition is tested before the deadline, so one that already holds succeeds without
    // waiting. It runs with the mutex held and therefore must not lock it. The 50 ms limit on each
    // wait lets the deadline be noticed even when no event arrives.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::unique_lock<std::mutex> lock(mutex);
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      changed.wait_for(lock, std::chrono::milliseconds(50));
    }
    return true;
  }
  // Counts successful completions alone, so a failed one has to be found through completes.size().
  // It takes no lock itself: it is meant for conditions inside WaitFor, where the mutex is already
  // held and a second lock would hang.
  int CompletesFor(void* userData) {
    int n = 0;
    for (auto& c : completes) n += c.userData == userData && c.success ? 1 : 0;
    return n;
  }
};

// Gives each test a fresh socket loop, both lower transports and a timer manager. Tests build
// their TURN transport on top and must destruct it before they return, because TearDown takes
// these lower parts away.
class TurnSocketTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(JexOsInitialize());
    ASSERT_TRUE(JexSecurityInitialize());
    ASSERT_TRUE(JexTurnInitialize());
  }
  static void TearDownTestSuite() { JexTurnUninitialize(); }
  void SetUp() override {
    // The loop comes first, since the UDP and TCP transports are both built on its engine.
    ASSERT_NE(JexSocketTimerLoopConstruct(&loop_, "Sockets-0", JexThreadGetNormalPriority(),
                                          JexMemoryGetAllocator()),
              nullptr);
    JexSocketEngine* engines[] = {&loop_.engine};
    ASSERT_NE(JexUdpTransportConstruct(&udp_, engines, 1, JexMemoryGetAllocator()), nullptr);
    ASSERT_NE(JexTcpTransportConstruct(&tcp_, engines, 1, JexMemoryGetAllocator()), nullptr);
    ASSERT_NE(JexTimerManagerConstruct(&timers_, "TurnTest", JexThreadGetNormalPriority(), 1,
                                       JexMemoryGetAllocator()),
              nullptr);
  }
  void TearDown() override {
    // Reverse order of SetUp: the loop goes last, after the transports that use its engine.
    JexTimerManagerDestruct(&timers_);
    JexTcpTransportDestruct(&tcp_);
    JexUdpTransportDestruct(&udp_);
    JexSocketTimerLoopDestruct(&loop_);
  }
  static JexSocketAddress Loopback(uint16_t port) {
    // Zero-initialized, so the two middle address bytes are 0 and the result is 127.0.0.1. Port 0
    // is used for local addresses, where no particular port is asked for.
    JexSocketAddress sa{};
    sa.family = JEX_SOCKETADDRESS_FAMILY_IPV4;
    sa.address[0] = 127;
    sa.address[3] = 1;
    sa.port = port;
    return sa;
  }
  // A TURN transport over the lower plug-in to the coturn on port.
  void BuildTurn(JexTurnUdpTransport* turn, JexTransportPlugIn** lower, uint16_t port, bool tcp,
                 const char* password = "secret") {
    JexSocketAddress sa = Loopback(port);
    JexTransportAddress server;
    ASSERT_NE(JexTransportAddressConstructFromSocketAddress(&server, lower, &sa), nullptr);
    // Both constructors fill the same structure; `tcp` chooses which one runs and has to agree
    // with `lower`. The user is fixed, while the password can be replaced to provoke a refused
    // login.
    JexTurnUdpTransport* made =
        tcp ? JexTurnTcpTransportConstruct(turn, lower, nullptr, &server, "zelka", password,
                                           &timers_, JexMemoryGetAllocator())
            : JexTurnUdpTransportConstruct(turn, lower, nullptr, &server, "zelka", password,
                                           &timers_, JexMemoryGetAllocator());
    // Destructed before the assertion, so the address is released on a failed construction too.
    JexTransportAddressDestruct(&server);
    ASSERT_NE(made, nullptr);
  }
  // A local TURN address (127.0.0.1) with the given permissions.
  static void LocalAddress(JexTurnUdpTransport* turn, JexTransportAddress* local,
                           const std::vector<JexIpAddress>& permissions) {
    JexSocketAddress sa = Loopback(0);
    ASSERT_NE(JexTransportAddressConstructFromSocketAddress(local, &turn->plugIn, &sa), nullptr);
    // The address was made for the TURN plug-in, so its plug-in data is a JexTurnAddressData, the
    // place for permissions and for credentials of its own. The caller destructs `local`.
    auto* data = static_cast<JexTurnAddressData*>(local->plugInData);
    ASSERT_NE(data, nullptr);
    for (const JexIpAddress& ip : permissions)
      ASSERT_TRUE(JexIpAddressVectorPushBack(&data->permissions, &ip));
  }
  JexSocketTimerLoop loop_;
  JexUdpTransport udp_;
  JexTcpTransport tcp_;
  JexTimerManager timers_;
};

TEST_F(TurnSocketTest, UdpSocketCarriesDataBothWaysOverChannels) {
  JexTestTempFolder folder("turnsocket");
  Coturn server(folder, {});
  ASSERT_TRUE(server.Ready());
  Peer peer;
  ASSERT_NE(peer.Udp(), 0);
  JexTestLogCapture log("info@JexTurn");
  JexTurnUdpTransport turn;
  BuildTurn(&turn, &udp_.plugIn, server.Port(), false);
  JexTransportPlugIn** plugIn = &turn.plugIn;
  JexTransportAddress local;
  LocalAddress(&turn, &local, {});
  // Set to -1 so that the check below shows that createSocket really wrote a status.
  JexSocketStatus status = -1;
  JexTransportSocket* socket = (*plugIn)->createSocket(plugIn, &local, &status);
  ASSERT_NE(socket, nullptr) << log.Dump();
  EXPECT_EQ(status, JEX_SOCKETSTATUS_OK);

  // No local address before the allocation is established.
  JexTransportAddress relayed;
  // `relayed` is not constructed yet and the call must fail, so there is nothing to destruct at
  // this point. The successful call after the start fills it.
  EXPECT_FALSE(socket->plugIn->getLocalAddress(socket, &relayed));

  // Peers: UDP over IPv4 only.
  JexSocketAddress to = Loopback(peer.Udp());
  JexTransportAddress peerAddress, tcpPeer, v6Peer;
  ASSERT_NE(JexTransportAddressConstructFromSocketAddress(&peerAddress, &udp_.plugIn, &to),
            nullptr);
  ASSERT_NE(JexTransportAddressConstructFromSocketAddress(&tcpPeer, &tcp_.plugIn, &to), nullptr);
  // This is ::1 with the peer's port. It differs from the accepted peer in address family, as
  // tcpPeer differs in plug-in, so each refusal has a single cause.
  JexSocketAddress six{};
  six.family = JEX_SOCKETADDRESS_FAMILY_IPV6;
  six.address[15] = 1;
  six.port = peer.Udp();
  ASSERT_NE(JexTransportAddressConstructFromSocketAddress(&v6Peer, &udp_.plugIn, &six), nullptr);
  EXPECT_TRUE(socket->plugIn->canConnectTo(socket, &peerAddress));
  EXPECT_FALSE(socket->plugIn->canConnectTo(socket, &tcpPeer));
  EXPECT_FALSE(socket->plugIn->canConnectTo(socket, &v6Peer));

  // Two connections to the same peer made before the allocation is
  // established share one channel, and each hears its own outcome.
  Receiver receiver;
  // The addresses of these variables are the user data that tells the three connections apart;
  // their values play no part.
  int first = 1, second = 2, third = 3;
  int32_t state1 = 0, state2 = 0, state3 = 0;
  JexTransportConnection c1 =
      socket->plugIn->createConnection(socket, &peerAddress, &first, &state1, &status);
  JexTransportConnection c2 =
      socket->plugIn->createConnection(socket, &peerAddress, &second, &state2, &status);
  ASSERT_NE(c1, nullptr);
  ASSERT_NE(c2, nullptr);
  EXPECT_EQ(state1, JEX_TRANSPORT_CONNECTSTATE_CONNECTING);
  EXPECT_EQ(state2, JEX_TRANSPORT_CONNECTSTATE_CONNECTING);
  EXPECT_EQ((*c2)->getState(c2), JEX_TRANSPORTCONNECTIONSTATE_CONNECTING);

  // The synchronous start waits for the allocation.
  ASSERT_TRUE(JexTransportSocketStart(socket, receiver.Get(), &status)) << log.Dump();
  EXPECT_EQ(status, JEX_SOCKETSTATUS_OK);
  // The outcome came back through the return value, so startComplete must not report it a second
  // time.
  EXPECT_TRUE(receiver.starts.empty());
  ASSERT_TRUE(socket->plugIn->getLocalAddress(socket, &relayed));
  const JexSocketAddress* relayedSocket = JexTransportAddressGetSocketAddress(&relayed);
  ASSERT_NE(relayedSocket, nullptr);
  EXPECT_EQ(relayedSocket->address[0], 127);
  EXPECT_NE(relayedSocket->port, 0);
  // The relayed address belongs to the TURN plug-in and not to the UDP one below it, and it
  // carries a related address as well.
  EXPECT_EQ(relayed.plugIn, plugIn);
  ASSERT_NE(JexTransportAddressGetRelated(&relayed), nullptr);
  auto* relayedData = static_cast<JexTurnAddressData*>(relayed.plugInData);
  ASSERT_NE(relayedData, nullptr);
  EXPECT_TRUE(relayedData->destinationPresent);
  // The local address named no credentials, so the socket uses the transport's own destination.
  // Credentials in the address data would have given it a separate one.
  EXPECT_EQ(relayedData->destination, &turn.destination);

  ASSERT_TRUE(receiver.WaitFor([&] {
    return receiver.CompletesFor(&first) == 1 && receiver.CompletesFor(&second) == 1;
  })) << log.Dump();
  // CompletesFor ignores failures, so the total is checked too: two events, one for each
  // connection and none besides.
  EXPECT_EQ(receiver.completes.size(), 2u);
  EXPECT_EQ((*c1)->getState(c1), JEX_TRANSPORTCONNECTIONSTATE_CONNECTED);
  // One bind for two connections is the proof that they share a channel.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Successful TURN ChannelBind"), 1) << log.Dump();
  // A third made after the bind is connected at once.
  JexTransportConnection c3 =
      socket->plugIn->createConnection(socket, &peerAddress, &third, &state3, &status);
  ASSERT_NE(c3, nullptr);
  // The channel is already bound, so the state is final on return and no connectComplete has to be
  // awaited.
  EXPECT_EQ(state3, JEX_TRANSPORT_CONNECTSTATE_CONNECTED);
  char text[64];
  (*c3)->getRemoteAddressText(c3, text, sizeof text);
  EXPECT_EQ(std::string(text), "127.0.0.1:" + std::to_string(peer.Udp()));

  // Out through the relay and back, from the peer's address on this
  // transport.
  ASSERT_TRUE((*c1)->send(c1, "hello", 5));
  const char a[] = "two ", b[] = "parts";
  // Two pieces that must leave as one datagram. The lengths 4 and 5 leave out the terminating
  // zeros, and the peer's answer "echo:two parts" shows that the pieces were joined in order.
  JexSocketBuffer parts[] = {{a, 4}, {b, 5}};
  ASSERT_TRUE((*c2)->sendMsg(c2, parts, 2));
  ASSERT_TRUE(receiver.WaitFor([&] { return receiver.packets.size() >= 2; })) << log.Dump();
  std::vector<std::string> got = {receiver.packets[0].bytes, receiver.packets[1].bytes};
  // UDP does not promise order, so the two answers are sorted before they are compared:
  // "echo:hello" comes before "echo:two parts".
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got[0], "echo:hello");
  EXPECT_EQ(got[1], "echo:two parts");
  // The source has to be the peer itself and not the TURN server that delivered the packet, or a
  // receiver could not tell its peers apart.
  EXPECT_TRUE(JexSocketAddressEqual(&receiver.packets[0].source, &to));
  EXPECT_TRUE(receiver.packets[0].fromTurn);

  // Buffer sizes reach the lower socket.
  uint32_t size = 0;
  EXPECT_TRUE(socket->plugIn->setReceiveBufferSize(socket, 65536));
  EXPECT_TRUE(socket->plugIn->getReceiveBufferSize(socket, &size));
  // Compared with "at least", since a system may grant more than was asked; Linux, for one,
  // reports double the requested size.
  EXPECT_GE(size, 65536u);

  // Destroying one sharer leaves the channel to the others.
  socket->plugIn->destroyConnection(socket, c2);
  ASSERT_TRUE((*c3)->send(c3, "still", 5));
  ASSERT_TRUE(receiver.WaitFor([&] { return receiver.packets.size() >= 3; })) << log.Dump();
  EXPECT_EQ(receiver.packets[2].bytes, "echo:still");

  // The deallocation may close the channel before the owner destroys the
  // last two connections; a destroyed connection hears nothing more.
  socket->plugIn->stop(socket);
  socket->plugIn->destroyConnection(socket, c1);
  socket->plugIn->destroyConnection(socket, c3);
  (*plugIn)->destroySocket(plugIn, socket);
  // The second connection was destroyed before the stop, so its user data must not turn up. The
  // other two may be listed, depending on whether the deallocation was quicker than their
  // destruction.
  for (void* closed : receiver.closes) EXPECT_NE(closed, &second);
  EXPECT_EQ(receiver.starts.size(), 0u);
  // The addresses go before the transport, because `relayed` and `local` were made by its plug-in.
  JexTransportAddressDestruct(&relayed);
  JexTransportAddressDestruct(&v6Peer);
  JexTransportAddressDestruct(&tcpPeer);
  JexTransportAddressDestruct(&peerAddress);
  JexTransportAddressDestruct(&local);
  JexTurnUdpTransportDestruct(&turn);
}

// An RTP/RTCP pair: an even relayed port and the next one, the second
// allocated with the first's reservation token; the second waits for the
// first when it is started first.
TEST_F(TurnSocketTest, UdpSocketPairTakesAnEvenPortAndTheNext) {
  JexTestTempFolder folder("turnsocket");
  Coturn server(folder, {});
  ASSERT_TRUE(server.Ready());
  JexTestLogCapture log("info@JexTurn");
  JexTurnUdpTransport turn;
  BuildTurn(&turn, &udp_.plugIn, server.Port(), false);
  JexTransportPlugIn** plugIn = &turn.plugIn;
  JexTransportAddress local;
  LocalAddress(&turn, &local, {});
  JexTransportSocket *rtp = nullptr, *rtcp = nullptr;
  JexSocketStatus s1 = -1, s2 = -1;
  ASSERT_TRUE((*plugIn)->createSocketPair(plugIn, &local, &local, &rtp, &rtcp, &s1, &s2))
      << log.Dump();
  Receiver receiver;
  bool started = true;
  JexSocketStatus status;
  // The second socket is started first on purpose. The call succeeds, yet `started` comes back
  // false, since its allocation needs the reservation token that the first one has still to
  // obtain.
  ASSERT_TRUE(JexTransportSocketStartAsync(rtcp, receiver.Get(), &started, &status));
  EXPECT_FALSE(started);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "is not yet established; queueing allocation start"), 1)
      << log.Dump();
  // Once the first allocation is established, the queued one can go ahead. This start is
  // synchronous and records nothing, so the entry that appears in `starts` is the second socket's.
  ASSERT_TRUE(JexTransportSocketStart(rtp, receiver.Get(), &status)) << log.Dump();
  ASSERT_TRUE(receiver.WaitFor([&] { return !receiver.starts.empty(); })) << log.Dump();
  EXPECT_TRUE(receiver.starts[0].first) << log.Dump();
  JexTransportAddress a1, a2;
  ASSERT_TRUE(rtp->plugIn->getLocalAddress(rtp, &a1));
  ASSERT_TRUE(rtcp->plugIn->getLocalAddress(rtcp, &a2));
  uint32_t p1 = JexTransportAddressGetSocketAddress(&a1)->port;
  uint32_t p2 = JexTransportAddressGetSocketAddress(&a2)->port;
  // If the first port is 50000, the second has to be 50001. An odd first port would break the pair
  // even if the two were neighbours.
  EXPECT_EQ(p1 % 2, 0u) << p1;
  EXPECT_EQ(p2, p1 + 1);
  JexTransportAddressDestruct(&a1);
  JexTransportAddressDestruct(&a2);
  // A pair's odd allocation needs an even one that is free.
  auto* first = reinterpret_cast<JexTurnSocket*>(rtp);
  JexTurnAllocation extra;
  JexTestLogCapture warnings("warning@JexTurn");
  // The even allocation already has the second socket's as its partner, so the construction has to
  // fail. `extra` is then never constructed and must not be destructed.
  EXPECT_EQ(JexTurnAllocationConstructPair(&extra, first->client, JEX_TURN_TRANSPORT_UDP, true,
                                           first->allocation, first->destination, &first->listener,
                                           JexMemoryGetAllocator()),
            nullptr);
  EXPECT_EQ(warnings.Count(JEX_LOGLEVEL_WARNING, "is already a member of another port pair"), 1);
  (*plugIn)->destroySocket(plugIn, rtcp);
  (*plugIn)->destroySocket(plugIn, rtp);
  JexTransportAddressDestruct(&local);
  JexTurnUdpTransportDestruct(&turn);
}

TEST_F(TurnSocketTest, UnanswerableChallengeFailsTheStart) {
  JexTestTempFolder folder("turnsocket");
  Coturn server(folder, {});
  ASSERT_TRUE(server.Ready());
  JexTestLogCapture log("info@JexTurn");
  JexTurnUdpTransport turn;
  // The user name is right and the password wrong, so the client can sign a request but the server
  // refuses it, and there are no other credentials to try.
  BuildTurn(&turn, &udp_.plugIn, server.Port(), false, "wrong");
  JexTransportPlugIn** plugIn = &turn.plugIn;
  JexTransportAddress local;
  LocalAddress(&turn, &local, {});
  // Asynchronous start: StartComplete(false, 17).
  JexSocketStatus status = -1;
  JexTransportSocket* socket = (*plugIn)->createSocket(plugIn, &local, &status);
  ASSERT_NE(socket, nullptr);
  Receiver receiver;
  bool started = true;
  // Returns true although the start is bound to fail: the refusal needs answers from the server
  // and arrives later through startComplete.
  ASSERT_TRUE(JexTransportSocketStartAsync(socket, receiver.Get(), &started, &status));
  EXPECT_FALSE(started);
  ASSERT_TRUE(receiver.WaitFor([&] { return !receiver.starts.empty(); })) << log.Dump();
  EXPECT_FALSE(receiver.starts[0].first);
  EXPECT_EQ(receiver.starts[0].second, JEX_SOCKETSTATUS_SHUT_DOWN);
  (*plugIn)->destroySocket(plugIn, socket);
  // Synchronous start: false with status 17.
  socket = (*plugIn)->createSocket(plugIn, &local, &status);
  ASSERT_NE(socket, nullptr);
  EXPECT_FALSE(JexTransportSocketStart(socket, receiver.Get(), &status));
  EXPECT_EQ(status, JEX_SOCKETSTATUS_SHUT_DOWN);
  // Still the one entry from the asynchronous start. The synchronous failure was reported by the
  // return value and the status alone.
  EXPECT_EQ(receiver.starts.size(), 1u);
  (*plugIn)->destroySocket(plugIn, socket);
  JexTransportAddressDestruct(&local);
  JexTurnUdpTransportDestruct(&turn);
}

TEST_F(TurnSocketTest, TcpRelayConnectionsBothWays) {
  JexTestTempFolder folder("turnsocket");
  Coturn server(folder, {});
  ASSERT_TRUE(server.Ready());
  Peer peer;
  ASSERT_NE(peer.Tcp(), 0);
  JexTestLogCapture log("info@JexTurn");
  JexTurnTcpTransport turn;
  BuildTurn(&turn, &tcp_.plugIn, server.Port(), true);
  JexTransportPlugIn** plugIn = &turn.plugIn;
  // The name tells the transport's kind, while the address type is that of the relayed side.
  // Receiver relies on the "TURN " prefix of such names to recognize packets from the relay.
  EXPECT_STREQ((*plugIn)->getName(plugIn), "TURN TCP/TCP");
  EXPECT_STREQ((*plugIn)->getAddressType(plugIn), "TCP");
  JexTransportAddress local;
  JexIpAddress loopback{JEX_SOCKETADDRESS_FAMILY_IPV4, {127, 0, 0, 1}};
  LocalAddress(&turn, &local, {loopback});
  JexSocketStatus status = -1;
  JexTransportSocket* socket = (*plugIn)->createSocket(plugIn, &local, &status);
  ASSERT_NE(socket, nullptr) << log.Dump();
  Receiver receiver;
  // Made before the allocation is established: it waits, then connects.
  JexSocketAddress to = Loopback(peer.Tcp());
  JexTransportAddress peerAddress;
  ASSERT_NE(JexTransportAddressConstructFromSocketAddress(&peerAddress, &tcp_.plugIn, &to),
            nullptr);
  EXPECT_TRUE(socket->plugIn->canConnectTo(socket, &peerAddress));
  bool started = true;
  // Started asynchronously, so that the connection below can be requested while the allocation is
  // still being set up.
  ASSERT_TRUE(JexTransportSocketStartAsync(socket, receiver.Get(), &started, &status))
      << log.Dump();
  int tag = 7;
  int32_t state = 0;
  JexTransportConnection out =
      socket->plugIn->createConnection(socket, &peerAddress, &tag, &state, &status);
  ASSERT_NE(out, nullptr) << log.Dump();
  EXPECT_EQ(state, JEX_TRANSPORT_CONNECTSTATE_CONNECTING);
  // The waits follow the order of dependence: first the allocation, then the relay connection that
  // was held back for it. A failure thus shows which of the two steps went wrong.
  ASSERT_TRUE(receiver.WaitFor([&] { return !receiver.starts.empty(); })) << log.Dump();
  ASSERT_TRUE(receiver.starts[0].first) << log.Dump();
  ASSERT_TRUE(receiver.WaitFor([&] { return !receiver.completes.empty(); })) << log.Dump();
  EXPECT_TRUE(receiver.completes[0].success) << log.Dump();
  EXPECT_EQ(receiver.completes[0].userData, &tag);
  EXPECT_EQ((*out)->getState(out), JEX_TRANSPORTCONNECTIONSTATE_CONNECTED);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Successful TURN ConnectionBind"), 1) << log.Dump();
  // Buffer sizes: the relay connection's are its data connection's, the
  // socket's come from the server connection when the lower socket has none.
  uint32_t size = 0;
  EXPECT_TRUE((*out)->setReceiveBufferSize(out, 65536));
  EXPECT_TRUE((*out)->getReceiveBufferSize(out, &size));
  EXPECT_GE(size, 65536u);
  size = 0;
  // A size other than 0 shows that the socket found a connection to ask, as `size` was reset just
  // before.
  EXPECT_TRUE(socket->plugIn->getSendBufferSize(socket, &size));
  EXPECT_NE(size, 0u);
  // So are its traffic class and close-on-exec flag.
  int32_t typeOfService = -1;
  EXPECT_TRUE((*out)->setPrecedence(out, 46));
  EXPECT_TRUE((*out)->getPrecedence(out, &typeOfService));
  // 46 << 2 is 184, the whole traffic class byte with its lower two bits zero. The setter takes
  // the bare class, the getter returns the shifted byte.
  EXPECT_EQ(typeOfService, 46 << 2);  // the class sits in the upper six bits
  bool closeOnExec = false;
  EXPECT_TRUE((*out)->setCloseOnExec(out, true));
  EXPECT_TRUE((*out)->getCloseOnExec(out, &closeOnExec));
  EXPECT_TRUE(closeOnExec);

  // The peer's stream through the relay, unchanged, also bytes that look
  // like STUN or ChannelData.
  ASSERT_TRUE((*out)->send(out, "outgoing", 8));
  ASSERT_TRUE(receiver.WaitFor([&] { return receiver.stream == "echo:outgoing"; }))
      << receiver.stream << log.Dump();
  const uint8_t lookalike[] = {0x00, 0x01, 0x00, 0x00, 0x40, 0x00, 0x00, 0x01};
  ASSERT_TRUE((*out)->send(out, lookalike, sizeof lookalike));
  // The stream still holds the first answer: 13 bytes of "echo:outgoing", 5 of the next "echo:"
  // and the 8 bytes sent, 26 together. The echoed bytes therefore begin at offset 13 + 5 = 18.
  ASSERT_TRUE(receiver.WaitFor([&] { return receiver.stream.size() == 13 + 5 + 8; })) << log.Dump();
  EXPECT_EQ(memcmp(receiver.stream.data() + 18, lookalike, sizeof lookalike), 0);

  // A peer connects to the relayed address: a new connection is offered.
  JexTransportAddress relayed;
  ASSERT_TRUE(socket->plugIn->getLocalAddress(socket, &relayed));
  // The peer connects to the relayed port as to any TCP listener, without speaking TURN. The relay
  // tells the client, which then offers the connection through newConnection.
  peer.ConnectTo(JexTransportAddressGetSocketAddress(&relayed)->port);
  ASSERT_TRUE(receiver.WaitFor([&] { return !receiver.accepted.empty(); })) << log.Dump();
  ASSERT_TRUE(receiver.WaitFor([&] {
    // Searched for and not compared, because `stream` collects the bytes of both relay connections
    // and already holds the earlier echoes.
    return receiver.stream.find("hello from peer") != std::string::npos;
  })) << log.Dump();
  JexTransportConnection in = receiver.accepted[0];
  EXPECT_EQ((*in)->getState(in), JEX_TRANSPORTCONNECTIONSTATE_CONNECTED);
  // The answer proves that the accepted connection also carries data outward, after the greeting
  // has shown the inward direction.
  ASSERT_TRUE((*in)->send(in, "back", 4));
  ASSERT_TRUE(receiver.WaitFor([&] {
    return receiver.stream.find("echo:back") != std::string::npos;
  })) << log.Dump();

  // A closed relay connection refuses to send.
  (*out)->shutDown(out);
  // Refused at once by the connection's own state, which the log line names as well, so nothing is
  // queued for a connection that is closed.
  EXPECT_FALSE((*out)->send(out, "late", 4));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Not sending data on TURN connection in state 5"), 1);

  // The test owns the accepted connection just as it owns the one it opened, and it destroys both
  // before the socket they belong to.
  socket->plugIn->destroyConnection(socket, out);
  socket->plugIn->destroyConnection(socket, in);
  socket->plugIn->stop(socket);
  (*plugIn)->destroySocket(plugIn, socket);
  JexTransportAddressDestruct(&relayed);
  JexTransportAddressDestruct(&peerAddress);
  JexTransportAddressDestruct(&local);
  JexTurnTcpTransportDestruct(&turn);
}

TEST_F(TurnSocketTest, UdpAllocationRefusesRelayConnectionsAndTcpChannels) {
  JexTestTempFolder folder("turnsocket");
  JexTestLogCapture log("all@JexTurn");
  JexTurnUdpTransport turn;
  // No server is started here. The socket is created but never started, and the checks below are
  // answered locally, so the port is a mere placeholder.
  BuildTurn(&turn, &udp_.plugIn, 3478, false);
  JexTransportAddress local;
  LocalAddress(&turn, &local, {});
  JexTransportPlugIn** plugIn = &turn.plugIn;
  JexSocketStatus status;
  JexTransportSocket* socket = (*plugIn)->createSocket(plugIn, &local, &status);
  ASSERT_NE(socket, nullptr);
  auto* s = reinterpret_cast<JexTurnSocket*>(socket);
  JexSocketAddress to = Loopback(9);
  // Calls the client layer directly, since a UDP socket of the transport makes channels and would
  // not come this way.
  EXPECT_EQ(JexTurnConnectionOpen(s->allocation, &to, nullptr), nullptr);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "TURN/UDP must use channels, not connections"), 1);
  // A remote address without a socket address cannot be connected.
  JexTransportAddress none;
  // Constructed without any address, so there is no peer to bind a channel to, and
  // createConnection has to return null instead of a connection that never completes.
  ASSERT_NE(JexTransportAddressConstructDefault(&none, &udp_.plugIn), nullptr);
  int32_t state;
  EXPECT_EQ(socket->plugIn->createConnection(socket, &none, nullptr, &state, &status), nullptr);
  JexTransportAddressDestruct(&none);
  (*plugIn)->destroySocket(plugIn, socket);
  JexTransportAddressDestruct(&local);
  JexTurnUdpTransportDestruct(&turn);
}

TEST_F(TurnSocketTest, CreateSocketUnderAllocationFailure) {
  JexSocketAddress sa = Loopback(3478);
  JexTestLogCapture quiet("all@all");
  for (bool tcp : {false, true}) {
    JexTransportPlugIn** lower = tcp ? &tcp_.plugIn : &udp_.plugIn;
    JexTransportAddress server;
    ASSERT_NE(JexTransportAddressConstructFromSocketAddress(&server, lower, &sa), nullptr);
    // The function is run with allocators that fail at different points and returns true when a
    // socket was made. Whatever had been built by then is released on every path, or a failed
    // attempt would leave memory behind.
    JexSizeT points = JexTestForEachAllocationFailure([&](JexAllocator* allocator) {
      JexTurnUdpTransport turn;
      JexTurnUdpTransport* made =
          tcp ? JexTurnTcpTransportConstruct(&turn, lower, nullptr, &server, "zelka", "secret",
                                             &timers_, allocator)
              : JexTurnUdpTransportConstruct(&turn, lower, nullptr, &server, "zelka", "secret",
                                             &timers_, allocator);
      // A failed constructor leaves nothing to destruct, so this path returns directly. From here
      // on the transport exists and the other exits destruct it.
      if (made == nullptr) return false;
      JexTransportPlugIn** plugIn = &turn.plugIn;
      JexTransportAddress local;
      // The address data carries its own credentials: the socket makes its
      // own destination.
      JexSocketAddress any = Loopback(0);
      if (JexTransportAddressConstructFromSocketAddress(&local, plugIn, &any) == nullptr) {
        JexTurnUdpTransportDestruct(&turn);
        return false;
      }
      auto* data = static_cast<JexTurnAddressData*>(local.plugInData);
      // Both strings are allocated and either assignment can fail; the second is skipped when the
      // first did. `ok` then keeps createSocket from running with incomplete credentials.
      bool ok = JexStringAssignCStr(&data->username, "other") != nullptr &&
                JexStringAssignCStr(&data->password, "pass") != nullptr;
      data->usernamePresent = data->passwordPresent = 1;
      JexSocketStatus status;
      JexTransportSocket* socket = ok ? (*plugIn)->createSocket(plugIn, &local, &status) : nullptr;
      if (socket != nullptr) (*plugIn)->destroySocket(plugIn, socket);
      JexTransportAddressDestruct(&local);
      JexTurnUdpTransportDestruct(&turn);
      // The socket is already destroyed here. The pointer is compared with null and not followed.
      return socket != nullptr;
    });
    // Guards the test itself: with too few failure points the allocator would hardly have been
    // used, and the run would prove little.
    EXPECT_GT(points, 3u);
    // Released after the loop over the failure points, because each run builds its transport from
    // this same address.
    JexTransportAddressDestruct(&server);
  }
}

}  // namespace

}  // namespace turnsocket_test
