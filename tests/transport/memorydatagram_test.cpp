// The test-support datagram plug-in and test-clock timers: sockets on
// virtual addresses exchange datagrams through the plug-in tables, replies
// sent from a callback are queued, losses are counted, port pairs are even
// and odd, and timers run in order as the test clock advances.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jex/os/jexos.h"
#include "jex/transport/jextransportmanager.h"
#include "transport/memorydatagram.h"

namespace {

// A receiver handle is a pointer to a table pointer, so table has to stay the first member: the
// tests cast a Peer to JexTransportReceiver, and the callbacks cast the handle back. A started
// socket keeps only that pointer, so the Peer must outlive the last Pump or RemoveAddress that can
// reach it.
struct Peer {
  JexTransportReceiverPlugIn* table = &kTable;
  std::vector<std::string> got;
  std::vector<std::string> sources;
  // Set this on one side of an exchange only. Two peers echoing each other would queue an answer
  // for every answer, and Pump, which runs until the queue is empty, would not return.
  JexTransportConnection reply = nullptr;  // echoes with "re:" when set
  // -1 means that no close was reported.
  JexSocketStatus closed = -1;

  static void Packet(JexTransportReceiver r, JexTransportSocket*, const uint8_t* bytes,
                     JexSizeT length, JexTransportPlugIn**, const JexTransportAddress* source,
                     const JexSocketPacketInfo*) {
    Peer* p = reinterpret_cast<Peer*>(r);
    // The payload carries no terminating zero, so the length has to be passed.
    std::string text(reinterpret_cast<const char*>(bytes), length);
    p->got.push_back(text);
    char s[64];
    JexSocketAddressToString(&source->socketAddress, s, sizeof(s));
    p->sources.push_back(s);
    if (p->reply != nullptr) {
      std::string answer = "re:" + text;
      EXPECT_TRUE((*p->reply)->send(p->reply, answer.data(), answer.size()));
    }
  }
  static void Closed(JexTransportReceiver r, JexTransportSocket*, JexSocketStatus status) {
    reinterpret_cast<Peer*>(r)->closed = status;
  }
  // Callbacks not named here are null; the plug-in tests a callback for null before calling it.
  static inline JexTransportReceiverPlugIn kTable = {.socketClosed = &Peer::Closed,
                                                     .processPacket = &Peer::Packet};
};

// The caller destructs the returned address.
JexTransportAddress At(JexTransportPlugIn** plugIn, const char* text) {
  JexTransportAddress a;
  EXPECT_NE(JexTransportAddressConstructFromName(&a, plugIn, text, strlen(text)), nullptr) << text;
  return a;
}

}  // namespace

TEST(MemoryDatagram, ExchangeThroughThePlugInTables) {
  JexTestMemoryDatagram net("UDP");
  JexTransportPlugIn** udp = net.PlugIn();
  EXPECT_STREQ((*udp)->getAddressType(udp), "UDP");
  EXPECT_TRUE((*udp)->isDatagram(udp));
  JexTransportAddress a = At(udp, "192.0.2.1:5000"), b = At(udp, "192.0.2.2:0");
  JexSocketStatus status;
  JexTransportSocket* sa = (*udp)->createSocket(udp, &a, &status);
  JexTransportSocket* sb = (*udp)->createSocket(udp, &b, &status);
  ASSERT_NE(sa, nullptr);
  ASSERT_NE(sb, nullptr);
  EXPECT_EQ((*udp)->createSocket(udp, &a, &status), nullptr);  // the port is held
  EXPECT_EQ(status, JEX_SOCKETSTATUS_ADDRESS_IN_USE);
  Peer pa, pb;
  int32_t state;
  ASSERT_TRUE(
      sa->plugIn->startAsync(sa, reinterpret_cast<JexTransportReceiver>(&pa), &state, &status));
  ASSERT_TRUE(
      sb->plugIn->startAsync(sb, reinterpret_cast<JexTransportReceiver>(&pb), &state, &status));
  // Left unconstructed, because getLocalAddress constructs it.
  JexTransportAddress local;
  ASSERT_TRUE(sb->plugIn->getLocalAddress(sb, &local));
  EXPECT_EQ(local.socketAddress.port, 40000u);
  JexTransportConnection toA = sb->plugIn->createConnection(sb, &a, nullptr, &state, &status);
  // The target is local, not b: b still says port 0, while the socket is bound to 40000, and Pump
  // would drop a datagram sent to port 0.
  JexTransportConnection toB = sa->plugIn->createConnection(sa, &local, nullptr, &state, &status);
  pa.reply = toB;
  ASSERT_TRUE((*toA)->send(toA, "ping", 4));
  // The buffers of one sendMsg are joined into a single datagram, "ab", so two datagrams are
  // queued rather than three.
  JexSocketBuffer parts[] = {{"a", 1}, {"b", 1}};
  ASSERT_TRUE((*toA)->sendMsg(toA, parts, 2));
  EXPECT_EQ(net.Queued(), 2u);
  EXPECT_TRUE(pa.got.empty());  // nothing is delivered inside a send
  EXPECT_EQ(net.Pump(), 4u);    // two datagrams and their two replies
  // Replies join the end of the queue, so the delivery order is ping, ab, re:ping, re:ab.
  EXPECT_EQ(pa.got, (std::vector<std::string>{"ping", "ab"}));
  EXPECT_EQ(pa.sources[0], "192.0.2.2:40000");
  EXPECT_EQ(pb.got, (std::vector<std::string>{"re:ping", "re:ab"}));
  EXPECT_EQ(pb.sources[0], "192.0.2.1:5000");

  // The loss happens at the send, which still returns true: "lost" uses up the count of 1 and is
  // never queued, so "kept" goes through.
  net.DropNext(1);
  ASSERT_TRUE((*toA)->send(toA, "lost", 4));
  ASSERT_TRUE((*toA)->send(toA, "kept", 4));
  // Cleared before Pump, since the echo is decided at delivery; "kept" gets no answer.
  pa.reply = nullptr;
  net.Pump();
  EXPECT_EQ(pa.got.back(), "kept");
  EXPECT_EQ(net.Dropped(), 1u);

  net.RemoveAddress(&a.socketAddress);
  EXPECT_EQ(pa.closed, JEX_SOCKETSTATUS_NETWORK_DOWN);
  EXPECT_EQ(pb.closed, -1);

  // Connections point to their socket, so they go before it.
  sb->plugIn->destroyConnection(sb, toA);
  sa->plugIn->destroyConnection(sa, toB);
  (*udp)->destroySocket(udp, sa);
  (*udp)->destroySocket(udp, sb);
  JexTransportAddressDestruct(&local);
  JexTransportAddressDestruct(&a);
  JexTransportAddressDestruct(&b);
}

TEST(MemoryDatagram, PairsAreEvenAndOdd) {
  JexTestMemoryDatagram net;
  JexTransportPlugIn** udp = net.PlugIn();
  JexTransportAddress a = At(udp, "192.0.2.1:0");
  JexTransportSocket *s1, *s2, *t1, *t2;
  JexSocketStatus st1, st2;
  JexTransportSocket* odd = (*udp)->createSocket(udp, &a, &st1);  // takes 40000
  // The search resumes at 40001, skips it as odd and yields 40002 and 40003; the next pair gets
  // 40004 and 40005. The second address may be null because both ports are derived from the first.
  ASSERT_TRUE((*udp)->createSocketPair(udp, &a, nullptr, &s1, &s2, &st1, &st2));
  ASSERT_TRUE((*udp)->createSocketPair(udp, &a, nullptr, &t1, &t2, &st1, &st2));
  JexTransportAddress x, y;
  s1->plugIn->getLocalAddress(s1, &x);
  s2->plugIn->getLocalAddress(s2, &y);
  EXPECT_EQ(x.socketAddress.port % 2, 0u);
  EXPECT_EQ(y.socketAddress.port, x.socketAddress.port + 1);
  JexTransportAddressDestruct(&x);
  JexTransportAddressDestruct(&y);
  for (JexTransportSocket* s : {odd, s1, s2, t1, t2}) (*udp)->destroySocket(udp, s);
  JexTransportAddressDestruct(&a);
}

TEST(TestClockTimers, TimersRunInOrderAsTheClockAdvances) {
  ASSERT_TRUE(JexOsInitialize());
  {
    // The inner scope destroys the timer manager before JexOsUninitialize runs.
    JexTestClockTimers clock;
    ASSERT_TRUE(clock.Built());
    struct Fired {
      std::vector<JexTime> at;
      JexTestClockTimers* clock;
    } fired{{}, &clock};
    JexTime start = clock.Now();
    JexTimer a, b;
    auto note = [](JexTimer*, void* data) {
      Fired* f = static_cast<Fired*>(data);
      f->at.push_back(f->clock->Now());
    };
    ASSERT_NE(JexTimerConstruct(&a, note, &fired, clock.Manager()), nullptr);
    ASSERT_NE(JexTimerConstruct(&b, note, &fired, clock.Manager()), nullptr);
    // The later expiry is started first, so the expected order can only come from the expiry
    // times.
    ASSERT_TRUE(JexTimerStart(&a, 300000000));
    ASSERT_TRUE(JexTimerStart(&b, 100000000));
    clock.Advance(50000000);
    EXPECT_TRUE(fired.at.empty());
    // The target is start + 1050000000. The clock stops at start + 100000000 for b and at start +
    // 300000000 for a, so each callback reads its exact expiry, and then moves on to the target.
    clock.Advance(1000000000);
    EXPECT_EQ(fired.at, (std::vector<JexTime>{start + 100000000, start + 300000000}));
    EXPECT_EQ(clock.Now(), start + 1050000000);
    // Timers are destructed while their manager still exists.
    JexTimerDestruct(&a);
    JexTimerDestruct(&b);
  }
  JexOsUninitialize();
}
