// The proxy-UDP transport against a python3 media-proxy stand-in on
// 127.0.0.1 over TLS: socket creation, refusal, pairs, UDP data both ways,
// pings and connection replacement; the address helpers and the ping rule
// by the test clock; allocation failures of the construction.
#include "jex/transport/zelkaproxy/jexcszelkaproxyudptransport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "common/tempfolder.h"
#include "jex/transport/tls/jexcsutils.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jextime.h"
#include "jex/os/jextimermanager.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jextcptransport.h"
#include "jex/transport/jextransportplugininline.h"
#include "transport/tls/processpeer.h"
#include "transport/zelkaproxy/mediaproxystandin.h"

namespace proxyudptransport_test {

namespace {

// Waits (bounded) until the condition holds.
template <typename F>
bool PollFor(F condition, int milliseconds = 20000) {
  // With the default of 20000 this makes 2000 checks 10 ms apart. The bound covers only the
  // sleeps, so a slow condition stretches it.
  for (int i = 0; i < milliseconds / 10; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last check after the final sleep. It also means the condition is tested at least once when
  // the bound is under 10 ms and the loop body never runs.
  return condition();
}

// What the owner of a proxy-UDP socket receives.
struct Owner {
  // Has to stay the first member: the address of the whole struct is passed as the receiver
  // handle, and the operations table is reached through the pointer at its start.
  JexTransportReceiverPlugIn* table;
  // Guards packets and sources, which the callback fills while the test body polls them.
  std::mutex lock;
  std::vector<std::string> packets;
  std::vector<std::string> sources;
  JexTransportPlugIn** destroyOn = nullptr;  // destroy the socket from the callback
};

// Records the payload and the source text of each datagram, then destroys the socket if the test
// asked for it. The payload is copied, so the test can read it after the callback has returned.
void OwnerProcessPacket(JexTransportReceiver receiver, JexTransportSocket* socket,
                        const uint8_t* bytes, JexSizeT length, JexTransportPlugIn** plugIn,
                        const JexTransportAddress* source, const JexSocketPacketInfo*) {
  Owner* o = (Owner*)receiver;
  char text[64];
  (*plugIn)->addressToString(plugIn, source, text, sizeof text);
  {
    std::lock_guard<std::mutex> g(o->lock);
    o->packets.emplace_back((const char*)bytes, length);
    o->sources.emplace_back(text);
  }
  // Comes last and outside the lock: the datagram is already recorded when the socket goes, and a
  // test thread waiting for the lock is not held up by the destruction. The socket must not be
  // used after this line.
  if (o->destroyOn != nullptr) (*o->destroyOn)->destroySocket(o->destroyOn, socket);
}

JexTransportReceiverPlugIn g_ownerTable = {.processPacket = &OwnerProcessPacket};

// A plain UDP socket of the test on 127.0.0.1, the far end of the relay.
struct UdpPeer {
  // Opened by the member initialiser, so the descriptor exists before the constructor body binds
  // it.
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  uint16_t port = 0;
  UdpPeer() {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is still 0, so the kernel picks a free one; getsockname then tells
    // which, and ntohs brings it to host order for building address texts.
    bind(fd, (sockaddr*)&a, sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, (sockaddr*)&a, &n);
    port = ntohs(a.sin_port);
  }
  ~UdpPeer() { close(fd); }
  // Returns an empty string on a time-out, on an error and for an empty datagram alike, so a
  // missing datagram shows up as a failed text comparison instead of a hang.
  std::string Receive(int milliseconds = 20000) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, milliseconds) <= 0) return "";
    // One call takes one datagram, and anything beyond 2048 bytes of it would be cut off. The
    // payloads of these tests are a few bytes long.
    char buffer[2048];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, (size_t)n) : "";
  }
  void SendTo(uint16_t to, const std::string& data) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(to);
    sendto(fd, data.data(), data.size(), 0, (sockaddr*)&a, sizeof a);
  }
};

std::string AddressText(JexTransportPlugIn** plugIn, const JexTransportAddress* address) {
  // The longest plain IPv6 text with brackets and port takes 39 + 2 + 6 = 47 characters, which
  // fits with its terminator.
  char text[64];
  (*plugIn)->addressToString(plugIn, address, text, sizeof text);
  return text;
}

class ProxyUdpTransportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexCsZelkaProxyInitialize()); }
  static void TearDownTestSuite() { JexCsZelkaProxyUninitialize(); }

  void SetUp() override {
    // The order matters: the TCP transport is built on the loop's engine, so the loop comes first
    // here and goes last in TearDown.
    ASSERT_NE(JexSocketTimerLoopConstruct(&loop_, "Sockets-0", JexThreadGetNormalPriority(),
                                          JexMemoryGetAllocator()),
              nullptr);
    JexSocketEngine* engines[] = {&loop_.engine};
    ASSERT_NE(JexTcpTransportConstruct(&tcp_, engines, 1, JexMemoryGetAllocator()), nullptr);
    ASSERT_NE(JexTimerManagerConstruct(&timers_, "ProxyTimers", JexThreadGetNormalPriority(), 1,
                                       JexMemoryGetAllocator()),
              nullptr);
    // A self-signed certificate for 127.0.0.1 that the client trusts as its CA list.
    cert_ = temp_ / "proxy.crt";
    key_ = temp_ / "proxy.key";
    std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj "
        "/CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
        key_ + " -out " + cert_ + " >/dev/null 2>&1";
    // The command's own output is discarded, so a missing openssl or a rejected option is visible
    // only as a nonzero status here.
    ASSERT_EQ(system(command.c_str()), 0);
    std::ofstream(temp_ / "standin.py") << JexTestMediaProxyStandIn();
    peer_ = new JexTestProcessPeer({"/usr/bin/python3", temp_ / "standin.py", cert_, key_}, true);
    std::string line = peer_->WaitForLine("PORT ");
    ASSERT_NE(line, "") << peer_->Output();
    // Skips the five characters of "PORT " wherever they begin in the line: "PORT 41234" gives
    // "41234". The port stays a string because it is only ever joined into an address.
    port_ = line.substr(line.find("PORT ") + 5);
  }

  void TearDown() override {
    delete peer_;  // kills the stand-in by its pid
    JexTimerManagerDestruct(&timers_);
    JexTcpTransportDestruct(&tcp_);
    JexSocketTimerLoopDestruct(&loop_);
    // Only the transport under test is given allocator_, so this check concerns its allocations
    // alone. It is read last, when nothing is left running that could still return memory.
    EXPECT_EQ(allocator_.Problems(), "");
  }

  bool Construct(JexCsZelkaProxyUdpTransport* t) {
    JexString ca, proxy;
    JexStringConstructCStr(&ca, cert_.c_str(), JexMemoryGetAllocator());
    std::string address = "127.0.0.1:" + port_;
    JexStringConstructCStr(&proxy, address.c_str(), JexMemoryGetAllocator());
    // The null second argument leaves the address type at its default, which the relay test reads
    // back as "ZelkaProxyUDP"; the allocation test passes a name of its own there.
    bool ok = JexCsZelkaProxyUdpTransportConstruct(t, nullptr, JexTcpTransportGetPlugIn(&tcp_),
                                                   true, true, &ca, &proxy, &timers_,
                                                   allocator_.Get()) != nullptr;
    // Both strings end here while the transport lives on, so it has to work without them by the
    // time a test creates a socket.
    JexStringDestruct(&ca);
    JexStringDestruct(&proxy);
    return ok;
  }

  // Builds the local address with the transport's own plug-in, since an address of another
  // transport is refused as foreign, and ends it whether or not the socket was made. The check is
  // an EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
  JexTransportSocket* Create(JexCsZelkaProxyUdpTransport* t, const char* text,
                             JexSocketStatus* status) {
    JexTransportAddress local;
    EXPECT_NE(JexTransportAddressConstructFromName(&local, JexCsZelkaProxyUdpTransportGetPlugIn(t),
                                                   text, strlen(text)),
              nullptr);
    JexTransportSocket* s = JexCsZelkaProxyUdpTransportCreateSocket(
        JexCsZelkaProxyUdpTransportGetPlugIn(t), &local, status);
    JexTransportAddressDestruct(&local);
    return s;
  }

  JexTestTempFolder temp_{"zelkaproxy"};
  JexTestFailingAllocator allocator_;
  JexSocketTimerLoop loop_;
  JexTcpTransport tcp_;
  JexTimerManager timers_;
  std::string cert_, key_, port_;
  // A pointer because the process needs paths that exist only once SetUp has written the files.
  JexTestProcessPeer* peer_ = nullptr;
};

// Follows one socket through its whole life: created at the proxy, started, used in both
// directions, moved to a new connection after a drop, and taken down. The later steps depend on
// the port learned in the first one.
TEST_F(ProxyUdpTransportTest, RelaysDatagramsPingsAndSurvivesConnectionReplacement) {
  JexCsZelkaProxyUdpTransport t;
  ASSERT_TRUE(Construct(&t));
  JexTransportPlugIn** plugIn = JexCsZelkaProxyUdpTransportGetPlugIn(&t);
  EXPECT_STREQ((*plugIn)->getAddressType(plugIn), "ZelkaProxyUDP");
  EXPECT_STREQ((*plugIn)->getName(plugIn), "JexCsZelkaProxyUdp/JexCsTls/TCP");

  // Starts nonzero, so the check for 0 below proves that the call wrote it.
  JexSocketStatus status = 1;
  JexTransportSocket* s = Create(&t, "0.0.0.0:0", &status);
  ASSERT_NE(s, nullptr) << peer_->Output();
  EXPECT_EQ(status, 0u);
  std::string created = peer_->WaitForLine("CREATE 0 ");
  ASSERT_NE(created, "") << peer_->Output();
  std::string proxyPort = created.substr(created.rfind(' ') + 1);
  JexTransportAddress local;
  ASSERT_TRUE(s->plugIn->getLocalAddress(s, &local));
  EXPECT_EQ(AddressText(plugIn, &local), "127.0.0.1:" + proxyPort);
  JexTransportAddressDestruct(&local);

  Owner owner{&g_ownerTable, {}, {}, {}, nullptr};
  ASSERT_TRUE(JexTransportSocketStart(s, (JexTransportReceiver)&owner, &status));
  EXPECT_NE(peer_->WaitForLine("START"), "");

  UdpPeer far;
  std::string farText = "127.0.0.1:" + std::to_string(far.port);
  JexTransportAddress destination;
  ASSERT_NE(
      JexTransportAddressConstructFromName(&destination, plugIn, farText.c_str(), farText.size()),
      nullptr);
  int32_t established = 0;
  JexTransportConnection c =
      s->plugIn->createConnection(s, &destination, nullptr, &established, &status);
  ASSERT_NE(c, nullptr);
  // The connection counts as connected as soon as the call returns, so the test may send right
  // away without waiting for a callback.
  EXPECT_EQ(established, JEX_TRANSPORT_CONNECTSTATE_CONNECTED);

  // Client to far end, plain and gathered.
  ASSERT_TRUE((*c)->send(c, "hello", 5));
  EXPECT_EQ(far.Receive(), "hello");
  // Two pieces of four bytes have to leave as one datagram: a single Receive must return all eight
  // bytes, not just "gath".
  JexSocketBuffer pieces[2] = {{"gath", 4}, {"ered", 4}};
  ASSERT_TRUE((*c)->sendMsg(c, pieces, 2));
  EXPECT_EQ(far.Receive(), "gathered");
  // Far end to client, with the true source.
  far.SendTo((uint16_t)atoi(proxyPort.c_str()), "world");
  // The lock is taken anew for each check and released during the sleep, so the callback can get
  // in between.
  ASSERT_TRUE(PollFor([&] {
    std::lock_guard<std::mutex> g(owner.lock);
    return owner.packets.size() == 1;
  }));
  {
    std::lock_guard<std::mutex> g(owner.lock);
    EXPECT_EQ(owner.packets[0], "world");
    EXPECT_EQ(owner.sources[0], farText);
  }

  // The socket pings its connection every second.
  EXPECT_NE(peer_->WaitForLine("PING 1"), "") << peer_->Output();

  // The proxy drops the connection: the next tick opens a replacement and
  // moves the proxy's port to it; datagrams keep flowing both ways.
  peer_->Write("drop\n");
  EXPECT_NE(peer_->WaitForLine("REPLACE " + proxyPort), "") << peer_->Output();
  // A send may fail while the replacement is being set up, so it is repeated. Polling stops at the
  // first success, so one accepted "again" is what the far end should read next.
  ASSERT_TRUE(PollFor([&] { return (*c)->send(c, "again", 5); }));
  EXPECT_EQ(far.Receive(), "again");
  // Uses the port from the very first creation: a far end must not notice that the connection
  // behind it has changed.
  far.SendTo((uint16_t)atoi(proxyPort.c_str()), "back");
  ASSERT_TRUE(PollFor([&] {
    std::lock_guard<std::mutex> g(owner.lock);
    return owner.packets.size() == 2;
  }));
  {
    std::lock_guard<std::mutex> g(owner.lock);
    EXPECT_EQ(owner.packets[1], "back");
  }

  // The connection goes before the socket it was made on, and the socket before its transport.
  s->plugIn->destroyConnection(s, c);
  JexTransportAddressDestruct(&destination);
  JexCsZelkaProxyUdpTransportDestroySocket(plugIn, s);
  JexCsZelkaProxyUdpTransportDestruct(&t);
}

// The owner destroys the socket from its ProcessPacket callback: the
// connection delivering the packet and its socket go once that callback
// has returned, and the transport's destruction waits for them.
TEST_F(ProxyUdpTransportTest, OwnerDestroysTheSocketFromItsCallback) {
  JexTestLogCapture log("error@all,warning@all");
  for (int round = 0; round < 3; ++round) {
    JexCsZelkaProxyUdpTransport t;
    ASSERT_TRUE(Construct(&t));
    JexTransportPlugIn** plugIn = JexCsZelkaProxyUdpTransportGetPlugIn(&t);
    JexSocketStatus status = 1;
    JexTransportSocket* s = Create(&t, "0.0.0.0:0", &status);
    ASSERT_NE(s, nullptr) << "round " << round << ", status " << status << "\n"
                          << peer_->Output() << log.Dump();
    std::string created = peer_->WaitForLine("CREATE 0 ");
    ASSERT_NE(created, "") << peer_->Output();
    std::string proxyPort = created.substr(created.rfind(' ') + 1);
    // Setting the last member makes the callback destroy the socket on the first datagram. From
    // then on s must not be touched.
    Owner owner{&g_ownerTable, {}, {}, {}, plugIn};
    ASSERT_TRUE(JexTransportSocketStart(s, (JexTransportReceiver)&owner, &status));
    ASSERT_NE(peer_->WaitForLine("START"), "");
    UdpPeer far;
    // sent until one arrives: the stand-in may relay it ahead of its
    // answer to Start UDP, and the socket drops datagrams until then
    bool arrived = PollFor([&] {
      far.SendTo((uint16_t)atoi(proxyPort.c_str()), "last");
      std::lock_guard<std::mutex> g(owner.lock);
      // At least one rather than exactly one, so that an unexpected extra packet ends the wait and
      // is caught by the exact count further down.
      return owner.packets.size() >= 1;
    });
    // If no datagram arrived, the callback never ran and the socket still exists, so it is
    // destroyed here before the assertion leaves the test.
    if (!arrived) JexCsZelkaProxyUdpTransportDestroySocket(plugIn, s);
    ASSERT_TRUE(arrived);
    // a second datagram after the destruction reaches nobody
    far.SendTo((uint16_t)atoi(proxyPort.c_str()), "late");
    JexCsZelkaProxyUdpTransportDestruct(&t);
    std::lock_guard<std::mutex> g(owner.lock);
    // Several copies of "last" may have been sent before the first was seen, and "late" followed
    // them. The count must still be one, and it is final because the transport has been
    // destructed.
    ASSERT_EQ(owner.packets.size(), 1u);
    EXPECT_EQ(owner.packets[0], "last");
  }
}

TEST_F(ProxyUdpTransportTest, RefusedCreateFailsTheCall) {
  JexCsZelkaProxyUdpTransport t;
  ASSERT_TRUE(Construct(&t));
  peer_->Write("refuse\n");
  // Starts at 0, the success value, so the refusal must have been written by the call.
  JexSocketStatus status = 0;
  EXPECT_EQ(Create(&t, "0.0.0.0:0", &status), nullptr);
  EXPECT_EQ(status, (JexSocketStatus)JEX_CSZELKAPROXY_STATUS_REFUSED);
  EXPECT_NE(peer_->WaitForLine("REFUSED"), "");
  JexCsZelkaProxyUdpTransportDestruct(&t);
}

TEST_F(ProxyUdpTransportTest, PairAsksForTheNextPortAndSendsFailWhenStopped) {
  JexCsZelkaProxyUdpTransport t;
  ASSERT_TRUE(Construct(&t));
  JexTransportPlugIn** plugIn = JexCsZelkaProxyUdpTransportGetPlugIn(&t);
  JexTransportAddress first;
  ASSERT_NE(JexTransportAddressConstructFromName(&first, plugIn, "0.0.0.0:0", 9), nullptr);
  JexTransportSocket *s1 = nullptr, *s2 = nullptr;
  JexSocketStatus st1 = 0, st2 = 0;
  // No second address is given, so the transport has to work out the second port itself from the
  // one the proxy chose for the first.
  bool ok =
      JexCsZelkaProxyUdpTransportCreateSocketPair(plugIn, &first, nullptr, &s1, &s2, &st1, &st2);
  JexTransportAddressDestruct(&first);
  // The first port is picked freely, so its neighbour may already be in use. Only a refusal of the
  // second socket is excused that way; any other failure still fails the test.
  if (!ok && st2 == JEX_CSZELKAPROXY_STATUS_REFUSED)
    GTEST_SKIP() << "the next port was taken on this machine";
  ASSERT_TRUE(ok) << peer_->Output();
  JexTransportAddress a1, a2;
  ASSERT_TRUE(s1->plugIn->getLocalAddress(s1, &a1));
  ASSERT_TRUE(s2->plugIn->getLocalAddress(s2, &a2));
  // Reads the transport's private address data directly. The cast is valid only because both
  // addresses come from this transport's own sockets.
  const JexString* t1 = &((JexCsZelkaProxyAddressData*)a1.plugInData)->text;
  const JexString* t2 = &((JexCsZelkaProxyAddressData*)a2.plugInData)->text;
  // If the first socket got port 40000, the second must have 40001.
  EXPECT_EQ(ZelkaProxyUdpTransportGetPortNum(t2->text, t2->length),
            ZelkaProxyUdpTransportGetPortNum(t1->text, t1->length) + 1);
  JexTransportAddressDestruct(&a1);
  JexTransportAddressDestruct(&a2);

  // A TCP destination is refused; a stopped socket sends nothing.
  JexTransportAddress tcpAddress;
  ASSERT_NE(JexTransportAddressConstructFromName(&tcpAddress, JexTcpTransportGetPlugIn(&tcp_),
                                                 "127.0.0.1:9", 11),
            nullptr);
  JexSocketStatus status = 0;
  EXPECT_EQ(s1->plugIn->createConnection(s1, &tcpAddress, nullptr, nullptr, &status), nullptr);
  EXPECT_EQ(status, (JexSocketStatus)JEX_CSZELKAPROXY_STATUS_FOREIGN_ADDRESS);
  JexTransportAddressDestruct(&tcpAddress);
  JexTransportAddress destination;
  ASSERT_NE(JexTransportAddressConstructFromName(&destination, plugIn, "127.0.0.1:9", 11), nullptr);
  JexTransportConnection c =
      s2->plugIn->createConnection(s2, &destination, nullptr, nullptr, &status);
  ASSERT_NE(c, nullptr);
  s2->plugIn->stop(s2);
  // The stopped socket's connection object still exists: a send on it must return false, and it
  // still has to be destroyed below.
  EXPECT_FALSE((*c)->send(c, "x", 1));
  JexTransportAddress none;
  // The call is expected to fail, so the address is never constructed and must not be destructed.
  EXPECT_FALSE(s2->plugIn->getLocalAddress(s2, &none));
  s2->plugIn->destroyConnection(s2, c);
  JexTransportAddressDestruct(&destination);
  JexCsZelkaProxyUdpTransportDestroySocket(plugIn, s1);
  JexCsZelkaProxyUdpTransportDestroySocket(plugIn, s2);
  JexCsZelkaProxyUdpTransportDestruct(&t);
}

// Address texts: the port is the number after the last ":", so IPv6 hosts
// keep their colons.
TEST(ProxyUdpAddressText, PortAndHostOfEveryForm) {
  struct Case {
    const char* text;
    uint16_t port;
    const char* next;  // host with port 40001
  };
  // A port that does not fit 16 bits, has a non-digit or is missing reads as 0, the same as a
  // written 0, so callers cannot tell these apart. The new port still replaces whatever follows
  // the last colon, and a text without a colon gets one appended.
  const Case cases[] = {
      {"10.0.0.1:5000", 5000, "10.0.0.1:40001"},
      {"[2001:db8::1]:443", 443, "[2001:db8::1]:40001"},
      {"[::1]:0", 0, "[::1]:40001"},
      {"0.0.0.0:65535", 65535, "0.0.0.0:40001"},
      {"1.2.3.4:65536", 0, "1.2.3.4:40001"},
      {"1.2.3.4:123456", 0, "1.2.3.4:40001"},
      {"1.2.3.4:12a", 0, "1.2.3.4:40001"},
      {"1.2.3.4:", 0, "1.2.3.4:40001"},
      {"hostonly", 0, "hostonly:40001"},
      {"", 0, ":40001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ZelkaProxyUdpTransportGetPortNum(c.text, strlen(c.text)), c.port);
    JexString out;
    JexStringConstructDefault(&out, JexMemoryGetAllocator());
    ASSERT_TRUE(ZelkaProxyUdpTransportConstructNewAddress(&out, c.text, strlen(c.text), 40001));
    EXPECT_STREQ(JexStringGetCStr(&out), c.next);
    JexStringDestruct(&out);
  }
}

TEST(ProxyUdpTransportConstruct, UndoesOnEveryAllocationFailure) {
  // This test does not use the fixture, so it initialises the library itself and undoes that at
  // the end.
  ASSERT_TRUE(JexCsZelkaProxyInitialize());
  JexSocketTimerLoop loop;
  ASSERT_NE(JexSocketTimerLoopConstruct(&loop, "Sockets-0", JexThreadGetNormalPriority(),
                                        JexMemoryGetAllocator()),
            nullptr);
  JexSocketEngine* engines[] = {&loop.engine};
  JexTcpTransport tcp;
  ASSERT_NE(JexTcpTransportConstruct(&tcp, engines, 1, JexMemoryGetAllocator()), nullptr);
  JexTimerManager timers;
  ASSERT_NE(JexTimerManagerConstruct(&timers, "ProxyTimers", JexThreadGetNormalPriority(), 1,
                                     JexMemoryGetAllocator()),
            nullptr);
  JexString proxy, ca;
  // No socket is created in this test, so nothing has to listen at this address.
  JexStringConstructCStr(&proxy, "127.0.0.1:4443", JexMemoryGetAllocator());
  JexStringConstructCStr(&ca, "/nonexistent/ca.pem", JexMemoryGetAllocator());
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls);
    // The body returns true only if every step got its memory and false when one did not. On
    // either path it must end whatever it has built so far.
    JexTestForEachAllocationFailure([&](JexAllocator* a) {
      JexCsZelkaProxyUdpTransport t;
      // A null result means the construction has already undone its own partial work, so t is not
      // destructed on this path.
      if (JexCsZelkaProxyUdpTransportConstruct(&t, "UDPX", JexTcpTransportGetPlugIn(&tcp), tls,
                                               false, tls ? &ca : nullptr, &proxy, &timers,
                                               a) == nullptr)
        return false;
      JexTransportPlugIn** p = JexCsZelkaProxyUdpTransportGetPlugIn(&t);
      EXPECT_STREQ((*p)->getAddressType(p), "UDPX");
      // Addresses of the transport are made and copied through the same allocator.
      JexTransportAddress x, y;
      bool ok = JexTransportAddressConstructFromName(&x, p, "[::1]:5000", 10) != nullptr;
      if (ok) {
        EXPECT_EQ(JexTransportAddressGetSocketAddress(&x)->port, 5000u);
        if (JexTransportAddressConstructCopy(&y, &x) != nullptr) {
          EXPECT_EQ(AddressText(p, &y), "[::1]:5000");
          JexTransportAddressDestruct(&y);
        } else {
          // Only noted, not returned at once: x and the transport were built and still have to be
          // ended below.
          ok = false;
        }
        JexTransportAddressDestruct(&x);
      }
      JexCsZelkaProxyUdpTransportDestruct(&t);
      return ok;
    });
  }
  // Missing required arguments.
  JexCsZelkaProxyUdpTransport t;
  // First without a TCP plug-in, then without a proxy address. Both calls must return null and
  // leave nothing to end, which is why the same t can be used twice.
  EXPECT_EQ(JexCsZelkaProxyUdpTransportConstruct(&t, nullptr, nullptr, false, false, nullptr,
                                                 &proxy, &timers, JexMemoryGetAllocator()),
            nullptr);
  EXPECT_EQ(JexCsZelkaProxyUdpTransportConstruct(&t, nullptr, JexTcpTransportGetPlugIn(&tcp), false,
                                                 false, nullptr, nullptr, &timers,
                                                 JexMemoryGetAllocator()),
            nullptr);
  JexStringDestruct(&proxy);
  JexStringDestruct(&ca);
  JexTimerManagerDestruct(&timers);
  JexTcpTransportDestruct(&tcp);
  JexSocketTimerLoopDestruct(&loop);
  JexCsZelkaProxyUninitialize();
}

// The ping rule by the test clock: 120 ms, then 210 ms (below 220: kept),
// then 330 ms (not below 310: replacement wanted); a stale sequence is
// ignored.
TEST(ProxyUdpPingRule, AcceptsAndRejectsRoundTrips) {
  JexCsZelkaProxyUdpSocket s;
  // The socket is never constructed; zeroed memory plus the few fields set below is all the ping
  // rule needs here. The cast to void* quiets the compiler's warning about clearing a class
  // object.
  memset((void*)&s, 0, sizeof s);
  // Time moves only when the test advances it, so each round trip is exactly the step's value,
  // however slow the machine is.
  JexTimeTestClockStart(1000000000000LL);
  s.lastRoundTrip = 500000000;
  struct Step {
    JexTime rtt;
    int32_t state;
  };
  // The limit is the last accepted round trip plus 100 ms: 120 ms is accepted and sets it to 220,
  // 210 passes and sets it to 310, and 330 fails.
  const Step steps[] = {{120000000, JEX_CSZELKAPROXY_PING_ANSWERED},
                        {210000000, JEX_CSZELKAPROXY_PING_ANSWERED},
                        {330000000, JEX_CSZELKAPROXY_PING_REPLACE}};
  for (const Step& step : steps) {
    s.pingSequence += 1;
    s.pingState = JEX_CSZELKAPROXY_PING_OUTSTANDING;
    s.pingSentTime = JexTimeGetCurrentMonotonicTime();
    JexTimeTestClockAdvance(step.rtt);
    // An answer to another ping must not settle this one, even though its timing would be judged
    // the same.
    JexCsZelkaProxyUdpTransportSocketPingResponse(&s, s.pingSequence + 7);  // stale: ignored
    EXPECT_EQ(s.pingState, JEX_CSZELKAPROXY_PING_OUTSTANDING);
    JexCsZelkaProxyUdpTransportSocketPingResponse(&s, s.pingSequence);
    EXPECT_EQ(s.pingState, step.state);
  }
  // The rejected 330 ms was not stored; otherwise one slow answer would raise the limit for the
  // next to 430 ms.
  EXPECT_EQ(s.lastRoundTrip, 210000000);
  // A response over 500 ms is always too slow.
  s.pingSequence += 1;
  s.pingState = JEX_CSZELKAPROXY_PING_OUTSTANDING;
  // With 600 ms as the last value the relative limit would be 700 ms, so only the fixed ceiling
  // can reject this answer. Exactly 500 ms already counts as too slow.
  s.lastRoundTrip = 600000000;
  s.pingSentTime = JexTimeGetCurrentMonotonicTime();
  JexTimeTestClockAdvance(500000000);
  JexCsZelkaProxyUdpTransportSocketPingResponse(&s, s.pingSequence);
  EXPECT_EQ(s.pingState, JEX_CSZELKAPROXY_PING_REPLACE);
  // The clock is switched for the whole process, so it has to be given back before other tests
  // measure time.
  JexTimeTestClockStop();
}

}  // namespace

}  // namespace proxyudptransport_test
