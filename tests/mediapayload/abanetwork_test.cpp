// Bandwidth estimation over a shaped link: two network namespaces of the
// test joined by a veth pair whose sending side is rate-limited with tc
// (token bucket filter; the kernel here has no netem). A media connection
// in each sends and receives RTP with the ABA header elements; the receiver
// estimates and sends ABA feedback, the sender runs its algorithm on it and
// paces its RTP at the local rate. The estimate climbs to the link rate,
// follows a step down of the link, and a step back up.
//
// Bounds of the waits come from the algorithm's constants: decisions are at
// least 500 ms apart, a congestion decision cuts 5 to 25 percent, probing
// adds at most 10 percent; each wait allows several times the decisions the
// step needs.
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "jex/mediapayload/jexmediaconnection.h"
#include "jex/mediapayload/jexmediapayloadmodule.h"
#include "rtp/rtpsessiontestutil.h"
#include "transport/netnamespace.h"

namespace {

// OnRtp looks these two keys up among a packet's parsed header elements. It expects 8 bytes of
// data under the first and 4 under the second.
const uint32_t kTfr = JEX_MEDIA_PAYLOAD_KEY('#', 'T', 'F', 'R');
const uint32_t kSsq = JEX_MEDIA_PAYLOAD_KEY('#', 'S', 'S', 'Q');

// One end of the call. Its address is both the owner of the connection and the context of the ABA
// callback, so a Side must stay in place until FreeSide has run on it. abaMade tells whether aba
// was constructed, and guards its use in the callbacks and its destruction.
struct Side {
  RtpSessionWorld* world = nullptr;
  JexMediaConnection* connection = nullptr;
  JexAba aba;
  bool abaMade = false;
};

// Called by the estimator with the Side given to JexAbaConstruct. The report leaves through that
// side's own RTCP session and reaches the other side in OnRtcp.
void ReceiverFeedback(void* context, uint32_t timestamp, uint32_t hold, uint32_t rate,
                      uint32_t loss, uint32_t abaRate, int32_t dd, uint32_t ad, int32_t) {
  auto* side = (Side*)context;
  (void)JexRtcpSessionSendAbaFeedback(&side->connection->session.rtcp, timestamp, hold, rate,
                                      loss, abaRate, dd, ad);
}

// Feeds the estimator: takes the ABA elements from the header, updates the receive rate with this
// packet, and hands both over with the receive time.
void OnRtp(JexRtpSession* session, const JexRtpPacket* packet, const JexDataBuffer* payload, bool,
           const JexTransportAddress*, const JexTransportReceiveTime* receiveTime) {
  auto* object = (JexMediaConnection*)JexRtpSessionGetOwner(session);
  JexMediaConnection* c = nullptr;
  JexMediaConnectionTryAcquire(&c, object);
  if (c == nullptr) return;
  Side* side = (Side*)c->owner;
  JexMediaPayload mp;
  JexMediaPayloadConstruct(&mp, Heap());
  (void)JexMediaConnectionParseExtensionHeader(c, packet, &mp);
  const JexMediaPayloadDescription* t = JexMediaPayloadFind(&mp, kTfr);
  const JexMediaPayloadDescription* s = JexMediaPayloadFind(&mp, kSsq);
  // The data is copied out byte for byte before mp is destructed, and only at the exact length, so
  // a short element is never read past its end.
  uint32_t tfrc[2] = {0, 0}, ssq = 0;
  if (t != nullptr && t->data.length == 8) memcpy(tfrc, t->data.data, 8);
  if (s != nullptr && s->data.length == 4) memcpy(&ssq, s->data.data, 4);
  JexMediaPayloadDestruct(&mp);
  int64_t now = JexTimeGetCurrentMonotonicTime();
  // Counts the packet at its size on the wire: 28 bytes equal an IPv4 header without options plus
  // a UDP header. With a 12-byte RTP header, a 1000-byte payload gives 1040 bytes, or 8320 bits,
  // the size the pacer reckons with too.
  uint64_t bits = (payload->length + JexRtpPacketGetHeaderLength(packet) + 28) * 8;
  uint64_t rate = JexRateTrackerUpdateAndGetRate(&c->receiveRate, bits, now);
  // A packet without the first element still counts towards the receive rate above, but is not
  // given to the estimator.
  if (side->abaMade && t != nullptr)
    JexAbaRtpPacketReceived(&side->aba, tfrc, s != nullptr ? &ssq : nullptr, nullptr, now,
                            rate > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)rate, receiveTime, 1,
                            INT64_MAX);
  // Pairs with the TryAcquire above, so a new early return after the null check must come through
  // here as well.
  JexMediaConnectionDestruct(&c);
}

void OnRtcp(JexRtpSession* session, const JexRtcpPacket* packet) {
  auto* c = (JexMediaConnection*)JexRtpSessionGetOwner(session);
  Side* side = (Side*)c->owner;
  // The tests run from the outside in: the feedback fields are read only once the packet type says
  // they apply, and the subtype only once the format does.
  if (side->abaMade && packet->packetType == JEX_RTCP_PSFB && packet->feedback.fmt == 15 &&
      packet->abafb.subtype == 1)
    (void)JexAbaFeedbackReceived(&side->aba, &packet->abafb);
}

// Builds a local video description with RTP and RTCP on one port, and destructs it at the end of
// the scope.
struct Description {
  JexConnection d;
  Description(RtpSessionWorld* w, const char* ip) {
    JexConnectionConstruct(&d, 2, JEX_MEDIATYPE_Video, 2, Heap());
    d.rtcpMux = true;
    JexVector<JexTransportAddress> a = w->Addresses(ip, 0);
    JexComponent c;
    JexComponentConstruct(&c, 0, &a, Heap());
    EXPECT_TRUE(JexVectorComponentPushBack(&d.components, &c));
    JexComponentDestruct(&c);
    JexTransportAddressVectorDestruct(&a);
    EXPECT_TRUE(JexConnectionAddDefaultRtpExtensions(&d, false, Heap()));
    EXPECT_TRUE(JexConnectionAddDefaultRtcpFeedback(&d, Heap()));
  }
  ~Description() { JexConnectionDestruct(&d); }
};

// Must run on a thread inside the side's namespace, because a socket belongs to the namespace of
// the thread that creates it.
bool MakeSide(Side* side, const char* ip, const char* name) {
  side->world = new RtpSessionWorld();
  if (!side->world->ok) return false;
  JexMediaConnectionConfig config;
  memset(&config, 0, sizeof config);
  config.rtcpMode = 1;
  config.rtpReceived = &OnRtp;
  config.rtcpEvent = &OnRtcp;
  config.timerManager = &side->world->timers;
  config.feedbackInterval = 100000000;
  config.allocator = Heap();
  // Made before the connection, which is given a pointer to it.
  side->abaMade = JexAbaConstruct(&side->aba, &ReceiverFeedback, name, nullptr, false, side,
                                  Heap()) != nullptr;
  Description d(side->world, ip);
  JexMediaConnectionConstruct(&side->connection, &config, &d.d, nullptr, "cname", name, name, 1,
                              nullptr, &side->aba, nullptr, side, Heap());
  bool ready = false;
  return side->abaMade && side->connection != nullptr &&
         JexMediaConnectionStart(side->connection, nullptr, &ready);
}

// Takes a Side down in reverse order: the connection refers to aba and to the world's timers, so
// it goes first and the world last. The checks let it take a Side that was only partly made.
void FreeSide(Side* side) {
  if (side->connection != nullptr) {
    JexMediaConnectionStop(side->connection);
    JexMediaConnectionDestruct(&side->connection);
  }
  if (side->abaMade) JexAbaDestruct(&side->aba);
  delete side->world;
}

// Copies the description under the connection's lock. The caller owns the result and must call
// JexConnectionDestruct on it before delete.
JexConnection* CopyLocal(Side* side) {
  auto* d = new JexConnection;
  JexCriticalSectionEnter(&side->connection->lock);
  EXPECT_NE(JexConnectionConstructCopy(d, &side->connection->localDescription), nullptr);
  JexCriticalSectionLeave(&side->connection->lock);
  return d;
}

TEST(AbaNetwork, EstimateFollowsTheLinkRate) {
  NetNamespace nsA, nsB;
  if (!nsA.Available() || !nsB.Available()) GTEST_SKIP() << nsA.Reason();
  if (system("which tc >/dev/null 2>&1") != 0) GTEST_SKIP() << "tc missing";
  ASSERT_TRUE(JexMediaPayloadInitialize());
  pid_t tidB = 0;
  // Namespaces belong to threads, so the thread's id is needed here; the process id would name the
  // main thread's namespace.
  nsB.Run([&] { tidB = (pid_t)syscall(SYS_gettid); });
  ASSERT_TRUE(nsA.Ip("link add va type veth peer name vb"));
  // The move comes before vb gets its address, since a device loses its addresses when it changes
  // namespace.
  ASSERT_TRUE(nsA.Ip("link set vb netns " + std::to_string(tidB)));
  ASSERT_TRUE(nsA.Ip("addr add 10.77.0.1/24 dev va"));
  ASSERT_TRUE(nsA.Ip("link set va up"));
  ASSERT_TRUE(nsA.Ip("link set lo up"));
  ASSERT_TRUE(nsB.Ip("addr add 10.77.0.2/24 dev vb"));
  ASSERT_TRUE(nsB.Ip("link set vb up"));
  ASSERT_TRUE(nsB.Ip("link set lo up"));
  auto tc = [&](const std::string& args) {
    std::string line;
    nsA.Run([&] {
      line = "tc qdisc " + args + " >/dev/null 2>&1";
      EXPECT_EQ(system(line.c_str()), 0) << line;
    });
  };
  // Tries the discipline on vb and removes it again, so a kernel without it skips the test and va
  // stays untouched.
  if (system(("nsenter --net=/proc/" + std::to_string(getpid()) + "/task/" +
              std::to_string(tidB) + "/ns/net tc qdisc add dev vb root tbf rate 1mbit burst 16kb "
              "latency 300ms >/dev/null 2>&1 && nsenter --net=/proc/" + std::to_string(getpid()) +
              "/task/" + std::to_string(tidB) + "/ns/net tc qdisc del dev vb root >/dev/null 2>&1")
                 .c_str()) != 0)
    GTEST_SKIP() << "the tbf queueing discipline is missing";
  // Only the sender's outgoing side is shaped; feedback returns unshaped. At 2 Mbit/s, 400 ms of
  // latency allows a queue of about 100,000 bytes beyond the burst.
  tc("add dev va root tbf rate 2mbit burst 16kb latency 400ms");

  Side sender, receiver;
  bool made = false;
  nsA.Run([&] { made = MakeSide(&sender, "10.77.0.1", "A"); });
  ASSERT_TRUE(made);
  nsB.Run([&] { made = MakeSide(&receiver, "10.77.0.2", "B"); });
  ASSERT_TRUE(made);
  JexConnection* da = CopyLocal(&sender);
  JexConnection* db = CopyLocal(&receiver);
  bool connected = false;
  // Each side connects to the other's local description, hence the crossed db and da.
  ASSERT_TRUE(JexMediaConnectionConnect(sender.connection, db, true, true, &connected));
  ASSERT_TRUE(JexMediaConnectionConnect(receiver.connection, da, true, false, &connected));
  JexAbaSetFeedbackType(&sender.aba, JexConnectionGetFeedbackType(db));
  JexAbaSetFeedbackType(&receiver.aba, JexConnectionGetFeedbackType(da));
  ASSERT_EQ(JexAbaGetFeedbackType(&sender.aba), JEX_ABA_FEEDBACK_Abafb);

  // The sender paces 1000-byte packets at its local rate (300 kbit/s
  // before the first estimate).
  std::atomic<bool> stop{false};
  std::thread pacer([&] {
    std::vector<uint8_t> bytes(1000, 0x33);
    TestBuffer payload(bytes);
    uint16_t seq = 1;
    auto next = std::chrono::steady_clock::now();
    while (!stop) {
      uint32_t rate = JexAbaGetLocalRate(&sender.aba);
      // Also keeps zero out of the division below.
      if (rate == JEX_ABA_RATE_UNSET || rate == 0) rate = 300000;
      TestRtp header(0x4242, seq, 96, 90u * seq);
      ++seq;
      JexMediaConnectionSendRtp(sender.connection, &header.p, nullptr, &payload.buffer, INT64_MAX,
                                0, nullptr);
      // At 300 kbit/s the 8320 bits take about 27.7 ms, at 2 Mbit/s 4.16 ms. The 64-bit cast is
      // needed because the product is about 8.3e12.
      next += std::chrono::nanoseconds((int64_t)1040 * 8 * 1000000000 / rate);
      std::this_thread::sleep_until(next);
      // After a delay of more than 100 ms the schedule starts again from now; otherwise the missed
      // packets would go out in one burst and look like congestion.
      if (std::chrono::steady_clock::now() - next > std::chrono::milliseconds(100))
        next = std::chrono::steady_clock::now();
    }
  });
  // Polls every 100 ms and returns at the first match, so the seconds are a limit and not a fixed
  // wait. At 10 percent a decision, 300 kbit/s passes 1.2 Mbit/s after 15 decisions, or 7.5 s at
  // their closest spacing, against the 40 s allowed.
  auto waitFor = [&](auto predicate, int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
      if (predicate(JexAbaGetLocalRate(&sender.aba))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  };
  auto known = [](uint32_t r) { return r != JEX_ABA_RATE_UNSET; };
  // Up from 300 kbit/s towards 2 Mbit/s: at most 10 percent a decision.
  EXPECT_TRUE(waitFor([&](uint32_t r) { return known(r) && r > 1200000; }, 40))
      << JexAbaGetLocalRate(&sender.aba);
  // Step down to 600 kbit/s: the queue grows and the rate is cut.
  tc("change dev va root tbf rate 600kbit burst 16kb latency 400ms");
  // From 2 Mbit/s, cuts of only 5 percent need 18 decisions to get under 800 kbit/s, about 9 s at
  // the closest spacing.
  EXPECT_TRUE(waitFor([&](uint32_t r) { return known(r) && r < 800000; }, 30))
      << JexAbaGetLocalRate(&sender.aba);
  // And back up to 2 Mbit/s.
  tc("change dev va root tbf rate 2mbit burst 16kb latency 400ms");
  EXPECT_TRUE(waitFor([&](uint32_t r) { return known(r) && r > 1200000; }, 40))
      << JexAbaGetLocalRate(&sender.aba);
  // The pacer uses the sender's connection and estimator, so it is joined before FreeSide. The
  // waits above use EXPECT because an ASSERT would return with the thread still joinable, and its
  // destructor would end the process.
  stop = true;
  pacer.join();
  JexConnectionDestruct(da);
  JexConnectionDestruct(db);
  delete da;
  delete db;
  nsA.Run([&] { FreeSide(&sender); });
  nsB.Run([&] { FreeSide(&receiver); });
  JexMediaPayloadUninitialize();
}

}  // namespace
