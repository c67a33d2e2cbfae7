// The UDP transport over a real socket-timer loop on loopback: sockets and
// connections through the plug-in tables, datagrams with their source,
// RTP/RTCP port pairs and their searches, engine placement, address text,
// loss of the local address in a network namespace, and rollback on
// allocation failure.
#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/failingallocator.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexos.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextime.h"
#include "jex/transport/jexhost.h"
#include "jex/transport/jexnetworkinterfacemanager.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jexudptransport.h"
#include "transport/transportlog.h"
#include "transport/netnamespace.h"

namespace {

struct Datagram {
  std::string bytes;
  std::string source;
  bool terminated;
  bool hasInfo;
  JexSocketPacketInfo info;
};

// A socket owner: records datagrams and closures.
struct Owner {
  JexTransportReceiverPlugIn* table;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Datagram> datagrams;
  std::vector<JexSocketStatus> closed;
  // Called on the engine's thread after each datagram, with how many came.
  std::function<void(JexTransportSocket*, size_t)> after;

  Owner() : table(&kTable) {}
  JexTransportReceiver Receiver() { return &table; }

  static Owner* Of(JexTransportReceiver r) { return reinterpret_cast<Owner*>(r); }
  static void Packet(JexTransportReceiver r, JexTransportSocket* socket, const uint8_t* bytes,
                     JexSizeT length, JexTransportPlugIn**, const JexTransportAddress* source,
                     const JexSocketPacketInfo* info) {
    char text[64];
    JexSocketAddressToString(&source->socketAddress, text, sizeof(text));
    Owner* o = Of(r);
    size_t count;
    {
      std::lock_guard<std::mutex> lock(o->mutex);
      o->datagrams.push_back({std::string(reinterpret_cast<const char*>(bytes), length), text,
                              bytes[length] == 0, info != nullptr,
                              info != nullptr ? *info : JexSocketPacketInfo{}});
      count = o->datagrams.size();
      o->changed.notify_all();
    }
    if (o->after) o->after(socket, count);
  }
  static void Closed(JexTransportReceiver r, JexTransportSocket*, JexSocketStatus status) {
    Owner* o = Of(r);
    std::lock_guard<std::mutex> lock(o->mutex);
    o->closed.push_back(status);
    o->changed.notify_all();
  }
  void WaitDatagrams(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(
        changed.wait_for(lock, std::chrono::seconds(60), [&] { return datagrams.size() >= n; }));
  }
  void WaitClosed(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(
        changed.wait_for(lock, std::chrono::seconds(60), [&] { return closed.size() >= n; }));
  }
  static JexTransportReceiverPlugIn kTable;
};
JexTransportReceiverPlugIn Owner::kTable = {nullptr, nullptr, &Owner::Closed, nullptr,
                                            nullptr, nullptr, &Owner::Packet};

class UdpTransportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexOsInitialize()); }
  static void TearDownTestSuite() { JexOsUninitialize(); }
  void SetUp() override {
    ASSERT_NE(JexSocketTimerLoopConstruct(&loop_, "Sockets-0", JexThreadGetNormalPriority(),
                                          JexMemoryGetAllocator()),
              nullptr);
    JexSocketEngine* engines[] = {&loop_.engine};
    ASSERT_NE(JexUdpTransportConstruct(&udp_, engines, 1, JexMemoryGetAllocator()), nullptr);
  }
  void TearDown() override {
    JexUdpTransportDestruct(&udp_);
    JexSocketTimerLoopDestruct(&loop_);
    JexNetworkInterfaceManagerUninitialize();
  }
  JexTransportPlugIn** PlugIn() { return &udp_.plugIn; }

  // A local address on the text's IP with a port and an optional range.
  JexTransportAddress Local(const char* ip, uint32_t port, int low = -1, int high = -1) {
    JexSocketAddress s;
    EXPECT_TRUE(JexHostParseAddressLiteral(ip, &s));
    s.port = port;
    JexTransportAddress a;
    EXPECT_NE(JexTransportAddressConstructFromSocketAddress(&a, PlugIn(), &s), nullptr);
    if (low >= 0) a.portLow = (uint16_t)low;
    if (high >= 0) a.portHigh = (uint16_t)high;
    return a;
  }
  JexTransportSocket* Open(const char* ip, uint32_t port, JexSocketStatus* status = nullptr) {
    JexTransportAddress a = Local(ip, port);
    JexSocketStatus st = -1;
    JexTransportSocket* s = JexUdpTransportCreateSocket(PlugIn(), &a, &st);
    if (status != nullptr) *status = st;
    JexTransportAddressDestruct(&a);
    return s;
  }
  static uint32_t BoundPort(JexTransportSocket* s) {
    JexTransportAddress a;
    EXPECT_TRUE(s->plugIn->getLocalAddress(s, &a));
    uint32_t port = a.socketAddress.port;
    JexTransportAddressDestruct(&a);
    return port;
  }
  bool Start(JexTransportSocket* s, Owner* owner) {
    int32_t state = 0;
    JexSocketStatus status = -1;
    bool ok = s->plugIn->startAsync(s, owner->Receiver(), &state, &status);
    EXPECT_EQ(state, JEX_TRANSPORT_STARTSTATE_STARTED);
    EXPECT_EQ(status, 0);
    return ok;
  }

  JexSocketTimerLoop loop_;
  JexUdpTransport udp_;
};

}  // namespace

TEST_F(UdpTransportTest, TableAndAddressText) {
  const JexTransportPlugIn* t = udp_.plugIn;
  EXPECT_STREQ(t->getAddressType(PlugIn()), "UDP");
  EXPECT_STREQ(t->getName(PlugIn()), "UDP");
  EXPECT_FALSE(t->isReliable(PlugIn()));
  EXPECT_TRUE(t->isDatagram(PlugIn()));
  EXPECT_TRUE(t->isMessageOriented(PlugIn()));
  EXPECT_FALSE(t->isRelayed(PlugIn()));
  struct Case {
    const char* text;
    const char* address;
  } cases[] = {
      {"127.0.0.1:5060", "127.0.0.1:5060"}, {"[::1]:9", "[::1]:9"}, {"192.0.2.4", "192.0.2.4:0"}};
  for (const Case& c : cases) {
    JexTransportAddress a;
    ASSERT_NE(JexTransportAddressConstructFromName(&a, PlugIn(), c.text, strlen(c.text)), nullptr)
        << c.text;
    char text[64];
    JexSocketAddressToString(&a.socketAddress, text, sizeof(text));
    EXPECT_STREQ(text, c.address);
    EXPECT_NE(a.flags & JEX_TRANSPORTADDRESS_SOCKETADDRESS, 0u);
    EXPECT_EQ(a.portLow, 0);
    EXPECT_EQ(a.portHigh, 65535);
    JexTransportAddressDestruct(&a);
  }
  JexTestTransportLog log("all@JexTransport");
  JexTransportAddress bad;
  EXPECT_EQ(JexTransportAddressConstructFromName(&bad, PlugIn(), "[::1", 4), nullptr);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Error resolving address [::1: "), 1) << log.Dump();
}

TEST_F(UdpTransportTest, DatagramsBetweenTwoSockets) {
  for (const char* ip : {"127.0.0.1", "::1"}) {
    Owner a, b;
    JexTransportSocket* sa = Open(ip, 0);
    JexTransportSocket* sb = Open(ip, 0);
    ASSERT_NE(sa, nullptr);
    ASSERT_NE(sb, nullptr);
    ASSERT_TRUE(Start(sa, &a));
    ASSERT_TRUE(Start(sb, &b));
    uint32_t portA = BoundPort(sa), portB = BoundPort(sb);
    EXPECT_NE(portA, 0u);
    JexTransportAddress toA = Local(ip, portA);
    int32_t connectState = 0;
    JexSocketStatus status = -1;
    JexTransportConnection c =
        sb->plugIn->createConnection(sb, &toA, nullptr, &connectState, &status);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(connectState, JEX_TRANSPORT_CONNECTSTATE_CONNECTED);
    char text[64];
    (*c)->getRemoteAddressText(c, text, sizeof(text));
    EXPECT_EQ(std::string(text),
              std::string(strchr(ip, ':') ? "[::1]:" : "127.0.0.1:") + std::to_string(portA));
    uint64_t sentBefore = JexUdpTransportGetBytesSent(&udp_);
    ASSERT_TRUE((*c)->send(c, "hello", 5));
    JexSocketBuffer parts[] = {{"RT", 2}, {"P-", 2}, {"pair", 4}};
    ASSERT_TRUE((*c)->sendMsg(c, parts, 3));
    // The largest IPv4 datagram (65535 less the IP and UDP headers).
    std::string big(65507, 'x');
    if (strchr(ip, ':') == nullptr) {
      ASSERT_TRUE((*c)->send(c, big.data(), big.size()));
    }
    size_t expected = strchr(ip, ':') == nullptr ? 3 : 2;
    a.WaitDatagrams(expected);
    std::string source = std::string(strchr(ip, ':') ? "[::1]:" : "127.0.0.1:") +
                         std::to_string(portB);
    ASSERT_EQ(a.datagrams.size(), expected);
    EXPECT_EQ(a.datagrams[0].bytes, "hello");
    EXPECT_EQ(a.datagrams[0].source, source);
    EXPECT_TRUE(a.datagrams[0].terminated);
    EXPECT_EQ(a.datagrams[1].bytes, "RTP-pair");
    if (expected == 3) {
      EXPECT_EQ(a.datagrams[2].bytes, big);
      EXPECT_TRUE(a.datagrams[2].terminated);
    }
    EXPECT_EQ(JexUdpTransportGetBytesSent(&udp_) - sentBefore,
              13u + (expected == 3 ? big.size() : 0));
    // The socket thread counts a batch's bytes after handing its datagrams
    // on, so the count may come a moment after the datagrams (bounded wait).
    for (int i = 0; i < 200 && JexUdpTransportGetBytesReceived(&udp_) < 13u; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(JexUdpTransportGetBytesReceived(&udp_), 13u);
    // More than ten buffers is refused.
    std::vector<JexSocketBuffer> eleven(11, JexSocketBuffer{"z", 1});
    EXPECT_FALSE((*c)->sendMsg(c, eleven.data(), eleven.size()));
    sb->plugIn->destroyConnection(sb, c);
    JexTransportAddressDestruct(&toA);
    sa->plugIn->stop(sa);
    JexUdpTransportDestroySocket(PlugIn(), sa);
    JexUdpTransportDestroySocket(PlugIn(), sb);
  }
}

// Datagrams that wait together are taken several per system call and
// handed over one by one, in order, each followed by its 0 byte; a receiver
// that stops or destroys its socket on one of them ends the batch there (the
// rest of the batch is dropped, nothing touches the socket afterwards).
TEST_F(UdpTransportTest, WaitingDatagramsComeInOrderAndASocketEndedMidBatchIsLeftAlone) {
  enum { kAll, kStop, kDestroy };
  for (int mode : {kAll, kStop, kDestroy}) {
    SCOPED_TRACE(mode);
    Owner a, marker;
    JexTransportSocket* sa = Open("127.0.0.1", 0);
    JexTransportSocket* sb = Open("127.0.0.1", 0);
    JexTransportSocket* sm = Open("127.0.0.1", 0);
    ASSERT_TRUE(sa != nullptr && sb != nullptr && sm != nullptr);
    ASSERT_TRUE(sa->plugIn->setReceiveBufferSize(sa, 1 << 20));
    JexTransportAddress toA = Local("127.0.0.1", BoundPort(sa));
    JexTransportAddress toM = Local("127.0.0.1", BoundPort(sm));
    JexTransportConnection c = sb->plugIn->createConnection(sb, &toA, nullptr, nullptr, nullptr);
    JexTransportConnection cm = sb->plugIn->createConnection(sb, &toM, nullptr, nullptr, nullptr);
    ASSERT_TRUE(c != nullptr && cm != nullptr);
    // Queued before the socket starts, so that the first wake-up finds them all.
    const int kCount = 100;
    for (int i = 0; i < kCount; ++i) {
      std::string text = "datagram " + std::to_string(i);
      ASSERT_TRUE((*c)->send(c, text.data(), text.size()));
    }
    if (mode == kStop) {
      a.after = [](JexTransportSocket* s, size_t n) {
        if (n == 3) s->plugIn->stop(s);
      };
    } else if (mode == kDestroy) {
      a.after = [this](JexTransportSocket* s, size_t n) {
        if (n == 3) JexUdpTransportDestroySocket(PlugIn(), s);
      };
    }
    ASSERT_TRUE(Start(sm, &marker));
    ASSERT_TRUE(Start(sa, &a));
    a.WaitDatagrams(mode == kAll ? kCount : 3);
    // The engine serves one socket at a time: once the marker arrived, the
    // batch that ended has returned.
    ASSERT_TRUE((*cm)->send(cm, "marker", 6));
    marker.WaitDatagrams(1);
    {
      std::lock_guard<std::mutex> lock(a.mutex);
      ASSERT_EQ(a.datagrams.size(), mode == kAll ? (size_t)kCount : 3u);
      for (size_t i = 0; i < a.datagrams.size(); ++i) {
        EXPECT_EQ(a.datagrams[i].bytes, "datagram " + std::to_string(i));
        EXPECT_TRUE(a.datagrams[i].terminated);
      }
    }
    sb->plugIn->destroyConnection(sb, c);
    sb->plugIn->destroyConnection(sb, cm);
    JexTransportAddressDestruct(&toA);
    JexTransportAddressDestruct(&toM);
    if (mode != kDestroy) JexUdpTransportDestroySocket(PlugIn(), sa);
    JexUdpTransportDestroySocket(PlugIn(), sb);
    JexUdpTransportDestroySocket(PlugIn(), sm);
  }
}

// Datagrams read in one pass share the pass's times (its wake-up, the
// socket's first trigger, the callback's start), which say when the loop
// ran, not when each arrived: each one also carries its own arrival, the
// system's receive stamp on the monotonic clock. Two groups queued a pause
// apart before the socket starts are read together, the second group's
// stamps after the pause, all of them before the pass began.
TEST_F(UdpTransportTest, EachDatagramOfAPassCarriesItsOwnArrival) {
  for (const char* ip : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(ip);
    Owner a, marker;
    JexTransportSocket* sa = Open(ip, 0);
    JexTransportSocket* sb = Open(ip, 0);
    JexTransportSocket* sm = Open(ip, 0);
    ASSERT_TRUE(sa != nullptr && sb != nullptr && sm != nullptr);
    JexTransportAddress toA = Local(ip, BoundPort(sa));
    JexTransportAddress toM = Local(ip, BoundPort(sm));
    JexTransportConnection c = sb->plugIn->createConnection(sb, &toA, nullptr, nullptr, nullptr);
    JexTransportConnection cm = sb->plugIn->createConnection(sb, &toM, nullptr, nullptr, nullptr);
    ASSERT_TRUE(c != nullptr && cm != nullptr);
    const int kGroup = 5;
    const JexTime kPause = 50 * JEX_TIME_NANOSECONDS_PER_MILLISECOND;
    const JexTime before = JexTimeGetCurrentMonotonicTime();
    for (int i = 0; i < 2 * kGroup; ++i) {
      if (i == kGroup) std::this_thread::sleep_for(std::chrono::nanoseconds(kPause));
      std::string text = "datagram " + std::to_string(i);
      ASSERT_TRUE((*c)->send(c, text.data(), text.size()));
    }
    const JexTime queued = JexTimeGetCurrentMonotonicTime();
    ASSERT_TRUE(Start(sm, &marker));
    ASSERT_TRUE(Start(sa, &a));
    a.WaitDatagrams(2 * kGroup);
    ASSERT_TRUE((*cm)->send(cm, "marker", 6));
    marker.WaitDatagrams(1);
    {
      std::lock_guard<std::mutex> lock(a.mutex);
      ASSERT_EQ(a.datagrams.size(), (size_t)(2 * kGroup));
      for (size_t i = 0; i < a.datagrams.size(); ++i) {
        SCOPED_TRACE(i);
        const Datagram& d = a.datagrams[i];
        ASSERT_TRUE(d.hasInfo);
        EXPECT_EQ(d.bytes, "datagram " + std::to_string(i));
        EXPECT_GE(d.info.datagramArrival, before);
        EXPECT_LE(d.info.datagramArrival, queued);
        EXPECT_LE(d.info.datagramArrival, d.info.callbackStart);
        if (i > 0) {
          EXPECT_GE(d.info.datagramArrival, a.datagrams[i - 1].info.datagramArrival);
        }
        // The pass's own times are the engine's, the same for the batch.
        EXPECT_EQ(d.info.previousWaitReturn, a.datagrams[0].info.previousWaitReturn);
        EXPECT_EQ(d.info.firstTrigger, a.datagrams[0].info.firstTrigger);
        EXPECT_EQ(d.info.callbackStart, a.datagrams[0].info.callbackStart);
      }
      EXPECT_GE(a.datagrams[kGroup].info.datagramArrival -
                    a.datagrams[kGroup - 1].info.datagramArrival,
                kPause / 2)
          << "the pause between the groups";
    }
    sb->plugIn->destroyConnection(sb, c);
    sb->plugIn->destroyConnection(sb, cm);
    JexTransportAddressDestruct(&toA);
    JexTransportAddressDestruct(&toM);
    JexUdpTransportDestroySocket(PlugIn(), sa);
    JexUdpTransportDestroySocket(PlugIn(), sb);
    JexUdpTransportDestroySocket(PlugIn(), sm);
  }
}

// A receiving thread that is behind finds the oldest datagrams of its
// socket's buffer stale: RTP media that waited longer than the bound is
// dropped unread (counted, told once), while RTCP, STUN and what is fresh
// go on, in order. The receiver then sees only what is still worth having.
TEST_F(UdpTransportTest, MediaThatWaitedInTheReceiveBufferPastTheBoundIsDroppedAtTheFront) {
  // Generous: the stale datagrams wait four bounds, the fresh ones are read
  // at once (a bound of a second leaves a busy machine room).
  const int64_t kBound = 1000 * 1000000LL;
  JexUdpTransportSetStaleReceiveBound(&udp_, kBound);
  Owner a, marker;
  JexTransportSocket* sa = Open("127.0.0.1", 0);
  JexTransportSocket* sb = Open("127.0.0.1", 0);
  JexTransportSocket* sm = Open("127.0.0.1", 0);
  ASSERT_TRUE(sa != nullptr && sb != nullptr && sm != nullptr);
  JexTransportAddress toA = Local("127.0.0.1", BoundPort(sa));
  JexTransportAddress toM = Local("127.0.0.1", BoundPort(sm));
  JexTransportConnection c = sb->plugIn->createConnection(sb, &toA, nullptr, nullptr, nullptr);
  JexTransportConnection cm = sb->plugIn->createConnection(sb, &toM, nullptr, nullptr, nullptr);
  ASSERT_TRUE(c != nullptr && cm != nullptr);
  // An RTP packet of payload type 96 (or an RTCP one of type pt) with its
  // number in the payload.
  auto rtp = [](int number, uint8_t pt = 96) {
    std::string p(12, '\0');
    p[0] = (char)0x80;
    p[1] = (char)pt;
    return p + "n" + std::to_string(number);
  };
  const std::string stun = std::string("\x00\x01\x00\x00\x21\x12\xa4\x42", 8) + "stun-old";
  const int kStale = 40;
  for (int i = 0; i < kStale; ++i) {
    std::string p = rtp(i);
    ASSERT_TRUE((*c)->send(c, p.data(), p.size()));
  }
  const std::string rtcp = rtp(1000, 200);
  ASSERT_TRUE((*c)->send(c, rtcp.data(), rtcp.size()));
  ASSERT_TRUE((*c)->send(c, stun.data(), stun.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(4 * kBound / 1000000));
  const int kFresh = 10;
  for (int i = 0; i < kFresh; ++i) {
    std::string p = rtp(100 + i);
    ASSERT_TRUE((*c)->send(c, p.data(), p.size()));
  }
  ASSERT_TRUE(Start(sm, &marker));
  ASSERT_TRUE(Start(sa, &a));
  a.WaitDatagrams(2 + kFresh);
  // Once the marker came, the batch that held the stale ones has returned.
  ASSERT_TRUE((*cm)->send(cm, "marker", 6));
  marker.WaitDatagrams(1);
  {
    std::lock_guard<std::mutex> lock(a.mutex);
    EXPECT_EQ(a.datagrams.size(), (size_t)(2 + kFresh));
    if (a.datagrams.size() == (size_t)(2 + kFresh)) {
      EXPECT_EQ(a.datagrams[0].bytes, rtcp);
      EXPECT_EQ(a.datagrams[1].bytes, stun);
      for (int i = 0; i < kFresh; ++i) EXPECT_EQ(a.datagrams[2 + i].bytes, rtp(100 + i));
    }
  }
  EXPECT_EQ(JexUdpTransportGetStaleDrops(&udp_), (uint64_t)kStale);
  sb->plugIn->destroyConnection(sb, c);
  sb->plugIn->destroyConnection(sb, cm);
  JexTransportAddressDestruct(&toA);
  JexTransportAddressDestruct(&toM);
  JexUdpTransportDestroySocket(PlugIn(), sa);
  JexUdpTransportDestroySocket(PlugIn(), sb);
  JexUdpTransportDestroySocket(PlugIn(), sm);
}

// Datagrams sent inside a send batch leave together when it ends, in the
// order sent, across the flush of a full batch and a datagram too large to
// keep; one the kernel refuses mid-batch is counted, logged once and left
// out, and an inner End sends nothing yet.
TEST_F(UdpTransportTest, SendBatchKeepsOrderAndCountsARefusedDatagram) {
  Owner a;
  JexTransportSocket* sa = Open("127.0.0.1", 0);
  JexTransportSocket* sb = Open("127.0.0.1", 0);
  ASSERT_TRUE(sa != nullptr && sb != nullptr);
  ASSERT_TRUE(sa->plugIn->setReceiveBufferSize(sa, 1 << 20));
  JexTransportAddress toA = Local("127.0.0.1", BoundPort(sa));
  JexTransportAddress nowhere = Local("127.0.0.1", 0);
  JexTransportConnection c = sb->plugIn->createConnection(sb, &toA, nullptr, nullptr, nullptr);
  JexTransportConnection bad =
      sb->plugIn->createConnection(sb, &nowhere, nullptr, nullptr, nullptr);
  ASSERT_TRUE(c != nullptr && bad != nullptr);
  ASSERT_TRUE(Start(sa, &a));
  JexTestTransportLog log("all@JexTransport");
  const int kCount = JEX_UDP_SENDBATCH_DATAGRAMS + 10;
  std::vector<std::string> expected;
  uint64_t bytesBefore = JexUdpTransportGetBytesSent(&udp_);
  JexUdpTransportBeginSendBatch();
  JexUdpTransportBeginSendBatch();
  for (int i = 0; i < 3; ++i) {
    std::string text = "datagram " + std::to_string(expected.size());
    ASSERT_TRUE((*c)->send(c, text.data(), text.size()));
    expected.push_back(text);
  }
  EXPECT_EQ(JexUdpTransportEndSendBatch(), 0u);  // inner: kept still
  EXPECT_EQ(JexUdpTransportGetBytesSent(&udp_), bytesBefore);
  ASSERT_TRUE((*bad)->send(bad, "refused", 7));  // kept: its fate comes at the flush
  for (int i = 0; i < kCount; ++i) {
    std::string text = "datagram " + std::to_string(expected.size());
    if (i == 20) text.append(3000, 'x');  // too large to keep: goes after what was kept
    JexSocketBuffer parts[] = {{text.data(), 9}, {text.data() + 9, text.size() - 9}};
    ASSERT_TRUE((*c)->sendMsg(c, parts, 2));
    expected.push_back(text);
  }
  EXPECT_EQ(JexUdpTransportEndSendBatch(), 1u);
  EXPECT_EQ(JexUdpTransportGetSendFailures(&udp_), 1u);
  uint64_t bytes = 0;
  for (const std::string& t : expected) bytes += t.size();
  EXPECT_EQ(JexUdpTransportGetBytesSent(&udp_) - bytesBefore, bytes);
  // The refused one went in the flush before the large datagram: 3, itself
  // and 20 more.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Error writing 1 of 24 datagrams to UDP socket"), 1)
      << log.Dump();
  a.WaitDatagrams(expected.size());
  {
    std::lock_guard<std::mutex> lock(a.mutex);
    ASSERT_EQ(a.datagrams.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(a.datagrams[i].bytes, expected[i]);
  }
  // Outside a batch a send goes at once, and End without Begin does nothing.
  EXPECT_EQ(JexUdpTransportEndSendBatch(), 0u);
  ASSERT_TRUE((*c)->send(c, "alone", 5));
  a.WaitDatagrams(expected.size() + 1);
  sb->plugIn->destroyConnection(sb, c);
  sb->plugIn->destroyConnection(sb, bad);
  JexTransportAddressDestruct(&toA);
  JexTransportAddressDestruct(&nowhere);
  JexUdpTransportDestroySocket(PlugIn(), sa);
  JexUdpTransportDestroySocket(PlugIn(), sb);
}

// A socket destroyed on another thread while this thread's batch keeps
// datagrams for it sends them first; the batch then ends empty.
TEST_F(UdpTransportTest, SocketDestroyedWhileABatchKeepsItsDatagramsSendsThemFirst) {
  Owner a;
  JexTransportSocket* sa = Open("127.0.0.1", 0);
  JexTransportSocket* sb = Open("127.0.0.1", 0);
  ASSERT_TRUE(sa != nullptr && sb != nullptr);
  JexTransportAddress toA = Local("127.0.0.1", BoundPort(sa));
  JexTransportConnection c = sb->plugIn->createConnection(sb, &toA, nullptr, nullptr, nullptr);
  ASSERT_TRUE(c != nullptr);
  ASSERT_TRUE(Start(sa, &a));
  JexUdpTransportBeginSendBatch();
  ASSERT_TRUE((*c)->send(c, "one", 3));
  ASSERT_TRUE((*c)->send(c, "two", 3));
  sb->plugIn->destroyConnection(sb, c);
  std::thread other([&] { JexUdpTransportDestroySocket(PlugIn(), sb); });
  other.join();
  EXPECT_EQ(JexUdpTransportEndSendBatch(), 0u);
  a.WaitDatagrams(2);
  {
    std::lock_guard<std::mutex> lock(a.mutex);
    ASSERT_EQ(a.datagrams.size(), 2u);
    EXPECT_EQ(a.datagrams[0].bytes, "one");
    EXPECT_EQ(a.datagrams[1].bytes, "two");
  }
  JexTransportAddressDestruct(&toA);
  JexUdpTransportDestroySocket(PlugIn(), sa);
}

TEST_F(UdpTransportTest, SocketOptionsAndMissingAddress) {
  JexTransportSocket* s = Open("127.0.0.1", 0);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->plugIn->setReceiveBufferSize(s, 65536));
  uint32_t size = 0;
  EXPECT_TRUE(s->plugIn->getReceiveBufferSize(s, &size));
  EXPECT_GE(size, 65536u);
  EXPECT_TRUE(s->plugIn->setSendBufferSize(s, 32768));
  EXPECT_TRUE(s->plugIn->getSendBufferSize(s, &size));
  EXPECT_TRUE(s->plugIn->setPrecedence(s, 46));
  int32_t tos = -1;
  EXPECT_TRUE(s->plugIn->getPrecedence(s, &tos));
  JexTransportAddress noSocketAddress;
  ASSERT_NE(JexTransportAddressConstructDefault(&noSocketAddress, PlugIn()), nullptr);
  JexSocketStatus status = -1;
  EXPECT_EQ(s->plugIn->createConnection(s, &noSocketAddress, nullptr, nullptr, &status), nullptr);
  EXPECT_EQ(status, JEX_SOCKETSTATUS_MISCELLANEOUS);
  EXPECT_EQ(JexUdpTransportCreateSocket(PlugIn(), &noSocketAddress, &status), nullptr);
  EXPECT_EQ(status, JEX_SOCKETSTATUS_MISCELLANEOUS);
  JexTransportAddressDestruct(&noSocketAddress);
  JexUdpTransportDestroySocket(PlugIn(), s);
}

TEST_F(UdpTransportTest, PortPairs) {
  struct Case {
    int low, high;
    uint32_t minimum, maximum;  // of the RTP port
  } cases[] = {{50000, 65535, 50000, 65534}, {50001, 50010, 50002, 50008}, {-1, -1, 1, 65534}};
  for (const Case& c : cases) {
    JexTransportAddress a = Local("127.0.0.1", 0, c.low, c.high);
    JexTransportSocket *s1 = nullptr, *s2 = nullptr;
    JexSocketStatus st1 = -1, st2 = -1;
    if (!JexUdpTransportCreateSocketPair(PlugIn(), &a, nullptr, &s1, &s2, &st1, &st2)) {
      // Another process may hold every port in the small range.
      JexTransportAddressDestruct(&a);
      continue;
    }
    uint32_t p1 = BoundPort(s1), p2 = BoundPort(s2);
    EXPECT_EQ(p1 % 2, 0u) << c.low;
    EXPECT_EQ(p2, p1 + 1) << c.low;
    EXPECT_GE(p1, c.minimum);
    EXPECT_LE(p1, c.maximum);
    EXPECT_EQ(reinterpret_cast<JexUdpSocket*>(s1)->engine,
              reinterpret_cast<JexUdpSocket*>(s2)->engine);
    EXPECT_EQ(st1, 0);
    EXPECT_EQ(st2, 0);
    JexUdpTransportDestroySocket(PlugIn(), s1);
    JexUdpTransportDestroySocket(PlugIn(), s2);
    // A first address with that port binds exactly it and the next one.
    JexTransportAddress fixed = Local("127.0.0.1", p1);
    ASSERT_TRUE(JexUdpTransportCreateSocketPair(PlugIn(), &fixed, nullptr, &s1, &s2, &st1, &st2));
    EXPECT_EQ(BoundPort(s1), p1);
    EXPECT_EQ(BoundPort(s2), p1 + 1);
    // The same port again cannot be had.
    JexSocketStatus status = -1;
    EXPECT_EQ(Open("127.0.0.1", p1, &status), nullptr);
    EXPECT_EQ(status, JEX_SOCKETSTATUS_ADDRESS_IN_USE);
    JexUdpTransportDestroySocket(PlugIn(), s1);
    JexUdpTransportDestroySocket(PlugIn(), s2);
    JexTransportAddressDestruct(&fixed);
    JexTransportAddressDestruct(&a);
  }
}

TEST_F(UdpTransportTest, ExhaustedPairSearchFails) {
  // Hold the two even ports of a four-port range, then ask for a pair in it.
  JexTransportSocket* probe = Open("127.0.0.1", 0);
  ASSERT_NE(probe, nullptr);
  uint32_t base = BoundPort(probe) & ~1u;
  JexUdpTransportDestroySocket(PlugIn(), probe);
  if (base + 3 > 65535) GTEST_SKIP() << "no room above " << base;
  JexTransportSocket* held1 = Open("127.0.0.1", base);
  JexTransportSocket* held2 = Open("127.0.0.1", base + 2);
  if (held1 == nullptr || held2 == nullptr) {
    if (held1 != nullptr) JexUdpTransportDestroySocket(PlugIn(), held1);
    if (held2 != nullptr) JexUdpTransportDestroySocket(PlugIn(), held2);
    GTEST_SKIP() << "ports near " << base << " are taken";
  }
  JexTestTransportLog log("all@JexTransport");
  JexTransportAddress a = Local("127.0.0.1", 0, (int)base, (int)base + 3);
  JexTransportSocket *s1 = nullptr, *s2 = nullptr;
  JexSocketStatus st1 = -1, st2 = -1;
  EXPECT_FALSE(JexUdpTransportCreateSocketPair(PlugIn(), &a, nullptr, &s1, &s2, &st1, &st2));
  EXPECT_EQ(s1, nullptr);
  EXPECT_EQ(s2, nullptr);
  EXPECT_EQ(st1, JEX_SOCKETSTATUS_ADDRESS_IN_USE);
  EXPECT_EQ(st2, JEX_SOCKETSTATUS_MISCELLANEOUS);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Unable to assign local port pair: "), 1) << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "Unable to open receive socket 1 on port "), 2)
      << log.Dump();
  JexTransportAddressDestruct(&a);
  JexUdpTransportDestroySocket(PlugIn(), held1);
  JexUdpTransportDestroySocket(PlugIn(), held2);
}

TEST(UdpTransportEngines, PlacementPrefersTheQuietEngine) {
  ASSERT_TRUE(JexOsInitialize());
  JexSocketEngine e0, e1;
  ASSERT_NE(JexSocketEngineConstruct(&e0, JexMemoryGetAllocator()), nullptr);
  ASSERT_NE(JexSocketEngineConstruct(&e1, JexMemoryGetAllocator()), nullptr);
  JexSocketEngine* engines[] = {&e0, &e1};
  JexUdpTransport udp;
  ASSERT_NE(JexUdpTransportConstruct(&udp, engines, 2, JexMemoryGetAllocator()), nullptr);
  JexSocketAddress s;
  JexHostParseAddressLiteral("127.0.0.1", &s);
  JexTransportAddress a;
  JexTransportAddressConstructFromSocketAddress(&a, &udp.plugIn, &s);
  JexSocketStatus status;
  JexTransportSocket* first = JexUdpTransportCreateSocket(&udp.plugIn, &a, &status);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(reinterpret_cast<JexUdpSocket*>(first)->engine, &udp.engines[0]);
  EXPECT_EQ(udp.engines[0].byteCount, 10000u);
  JexTransportSocket* second = JexUdpTransportCreateSocket(&udp.plugIn, &a, &status);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(udp.engines[0].weight, 10u);
  EXPECT_EQ(udp.engines[1].weight, 1000u);
  EXPECT_EQ(udp.engines[0].socketCount + udp.engines[1].socketCount, 2);
  JexUdpTransportDestroySocket(&udp.plugIn, first);
  JexUdpTransportDestroySocket(&udp.plugIn, second);
  EXPECT_EQ(udp.engines[0].socketCount + udp.engines[1].socketCount, 0);
  JexTransportAddressDestruct(&a);
  JexUdpTransportDestruct(&udp);
  JexSocketEngineDestruct(&e0);
  JexSocketEngineDestruct(&e1);
  JexNetworkInterfaceManagerUninitialize();
  JexOsUninitialize();
}

TEST_F(UdpTransportTest, LostLocalAddressClosesTheSocket) {
  NetNamespace ns;
  if (!ns.Available()) GTEST_SKIP() << ns.Reason();
  JexNetworkInterfaceManagerSetDefaultPollInterval(50000000);
  ASSERT_TRUE(ns.AddLink("t0"));
  ASSERT_TRUE(ns.Ip("addr add 192.0.2.1/24 dev t0"));
  Owner owner;
  JexTransportSocket* s = nullptr;
  ns.Run([&] {
    s = Open("192.0.2.1", 0);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(Start(s, &owner));
  });
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(ns.Ip("addr del 192.0.2.1/24 dev t0"));
  owner.WaitClosed(1);
  EXPECT_EQ(owner.closed, std::vector<JexSocketStatus>{JEX_SOCKETSTATUS_NETWORK_DOWN});
  s->plugIn->stop(s);
  JexUdpTransportDestroySocket(PlugIn(), s);
  JexNetworkInterfaceManagerSetDefaultPollInterval(1000000000);
}

TEST_F(UdpTransportTest, ConstructorsUndoOnAllocationFailure) {
  JexSocketEngine* engines[] = {&loop_.engine};
  JexTestForEachAllocationFailure([&](JexAllocator* allocator) {
    JexUdpTransport udp;
    if (JexUdpTransportConstruct(&udp, engines, 1, allocator) == nullptr) return false;
    JexSocketAddress s;
    JexHostParseAddressLiteral("127.0.0.1", &s);
    JexTransportAddress a;
    JexTransportAddressConstructFromSocketAddress(&a, &udp.plugIn, &s);
    JexSocketStatus status = -1;
    bool ok = false;
    JexTransportSocket* one = JexUdpTransportCreateSocket(&udp.plugIn, &a, &status);
    if (one != nullptr) {
      JexTransportConnection c = one->plugIn->createConnection(one, &a, nullptr, nullptr, &status);
      if (c != nullptr) {
        JexTransportSocket *p1 = nullptr, *p2 = nullptr;
        JexSocketStatus st1, st2;
        if (JexUdpTransportCreateSocketPair(&udp.plugIn, &a, nullptr, &p1, &p2, &st1, &st2)) {
          Owner owner;
          int32_t state;
          ok = one->plugIn->startAsync(one, owner.Receiver(), &state, &status);
          if (ok) one->plugIn->stop(one);
          JexUdpTransportDestroySocket(&udp.plugIn, p1);
          JexUdpTransportDestroySocket(&udp.plugIn, p2);
        } else {
          EXPECT_TRUE(st1 == JEX_SOCKETSTATUS_NOT_ENOUGH_MEMORY ||
                      st2 == JEX_SOCKETSTATUS_NOT_ENOUGH_MEMORY ||
                      st1 == JEX_SOCKETSTATUS_MISCELLANEOUS);
        }
        one->plugIn->destroyConnection(one, c);
      } else {
        EXPECT_EQ(status, JEX_SOCKETSTATUS_NOT_ENOUGH_MEMORY);
      }
      JexUdpTransportDestroySocket(&udp.plugIn, one);
    }
    JexTransportAddressDestruct(&a);
    JexUdpTransportDestruct(&udp);
    JexNetworkInterfaceManagerUninitialize();
    return ok;
  });
}
