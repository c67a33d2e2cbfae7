// The RTP session over the UDP transport on loopback: two sessions send RTP
// and RTCP to each other (separate and multiplexed RTCP, IPv4 and IPv6,
// with and without the test crypto plug-in), the demultiplexing rule, the
// clock-rate maps, the send header bound, stopping RTCP without stopping
// RTP, the receive record under concurrent receivers, the lock order of
// RTCP send failures, and construction under allocation failure.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/ice/jexice.h"
#include "jex/ice/jexicelocalcandidate.h"
#include "jex/ice/jexicemultimediasession.h"
#include "jex/transport/jextcptransport.h"
#include "rtpsessiontestutil.h"
#include "testcrypto.h"

namespace rtpsession_test {

namespace {

::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new RtpModuleEnvironment);

// Every test gets its own world_, built before the body runs and destroyed after it. Peers are
// locals of the test bodies, so C++ scope rules end them first, while the transport, timers and
// loop they use still exist.
class RtpSessionTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs on a world that did not
  // come up.
  void SetUp() override { ASSERT_TRUE(world_.ok); }

  // Gives `from` the address of `to` as its destination. This is one direction only: a test that
  // restarts or rebinds one side calls it again for the side whose destination went stale.
  void Connect(TestPeer* from, TestPeer* to, const char* ip, const JexConnection* remote,
               bool* connected = nullptr) {
    RtpSessionConnect(&world_, from, to, ip, remote, connected);
  }

  // The helper returns void, so a fatal assertion within it would not end the calling test by
  // itself. A test that cannot go on without the pair wraps the call in ASSERT_NO_FATAL_FAILURE.
  void StartPair(TestPeer* a, TestPeer* b, const char* ip, bool mux, bool encrypt = false,
                 JexCryptoPlugIn* const* crypto = nullptr) {
    RtpSessionStartPair(&world_, a, b, ip, mux, encrypt, crypto);
  }

  RtpSessionWorld world_;
};

// Byte i is the low byte of seq + i, so packets with neighbouring sequence numbers carry different
// payloads and a payload delivered with the wrong header shows up. For seq 1000 the first byte is
// 232 (1000 - 3 * 256), and the values wrap to 0 at i = 24.
std::vector<uint8_t> PayloadOf(uint16_t seq, size_t n = 40) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = (uint8_t)(seq + i);
  return v;
}

}  // namespace

// Runs the whole exchange once per address family and RTCP arrangement. The order within a round
// matters: RTP first, so that both sides count as senders and report with sender reports, and the
// stop last, because it ends A's reporting.
TEST_F(RtpSessionTest, RtpAndRtcpFlowBothWays) {
  struct Case {
    const char* ip;
    bool mux;
  } cases[] = {{"127.0.0.1", false}, {"127.0.0.1", true}, {"::1", false}, {"::1", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ip) + (c.mux ? " mux" : " separate RTCP"));
    // New peers in each round, so the packet counts waited for below start from zero.
    TestPeer a, b;
    StartPair(&a, &b, c.ip, c.mux);
    // The overhead is what IP and UDP headers add to a datagram: 20 + 8 = 28 bytes over IPv4 and
    // 40 + 8 = 48 over IPv6. A colon in the literal address tells the two families apart.
    EXPECT_EQ(a.session.rtcp.overhead, strchr(c.ip, ':') != nullptr ? 48u : 28u);
    // Media leaves in datagrams of the local address's family, direct and
    // clear.
    JexWireForm form;
    JexRtpSessionGetWireForm(&a.session, &form);
    EXPECT_EQ(form.ipv6, strchr(c.ip, ':') != nullptr);
    EXPECT_FALSE(form.relayed);
    EXPECT_EQ(form.srtpTrailer, 0u);
    if (!c.mux) {
      // Separate RTCP has a socket of its own on the port after RTP's.
      EXPECT_EQ(a.Port(2), a.Port(1) + 1);
    } else {
      // With mux there is no second socket, and the helper gives port 0 for it.
      EXPECT_EQ(a.Port(2), 0u);
    }
    // A sends 40-byte payloads as type 96 with timestamps in steps of 3000, while B sends the
    // first 10 bytes of the same payload as type 0. Packets 1003, 1004 and 1019 differ from the
    // rest by padding, a full CSRC list and the marker, each on one packet so that a value leaking
    // into the next packet would be noticed.
    for (uint16_t seq = 1000; seq < 1020; ++seq) {
      TestRtp p(0x11223344, seq, 96, seq * 3000u);
      if (seq == 1003) p.p.paddingCount = 4;
      if (seq == 1004) {
        // 15 is the most the 4-bit CSRC count of an RTP header can express.
        for (uint32_t i = 0; i < 15; ++i) ASSERT_TRUE(JexRtpPacketAddCsrc(&p.p, 100 + i));
      }
      p.p.marker = seq == 1019;
      std::vector<uint8_t> payload = PayloadOf(seq);
      ASSERT_TRUE(
          JexRtpSessionSendRtp(&a.session, &p.p, payload.data(), payload.size(), INT64_MAX));
      TestRtp q(0x55667788, seq, 0, seq);
      ASSERT_TRUE(JexRtpSessionSendRtp(&b.session, &q.p, payload.data(), 10, INT64_MAX));
    }
    // Both directions are waited for before anything is compared, since delivery happens on other
    // threads. The peer's mutex is then held just for the block that reads its lists and is
    // released before the RTCP waits.
    ASSERT_TRUE(b.WaitRtp(20));
    ASSERT_TRUE(a.WaitRtp(20));
    {
      std::lock_guard<std::mutex> l(b.mutex);
      ASSERT_EQ(b.rtp.size(), 20u);
      // Entry i is expected to be packet 1000 + i, so this checks order as well as content. A
      // lost, repeated or reordered packet shifts the entries that follow and fails the
      // comparison.
      for (size_t i = 0; i < 20; ++i) {
        uint16_t seq = (uint16_t)(1000 + i);
        EXPECT_EQ(b.rtp[i].ssrc, 0x11223344u);
        EXPECT_EQ(b.rtp[i].sequenceNumber, seq);
        EXPECT_EQ(b.rtp[i].timestamp, seq * 3000u);
        EXPECT_EQ(b.rtp[i].payload, PayloadOf(seq)) << seq;
        EXPECT_EQ(b.rtp[i].csrcCount, seq == 1004 ? 15u : 0u);
        EXPECT_EQ(b.rtp[i].marker, seq == 1019);
      }
      // The padded packet travelled as header, payload and 0, 0, 0, 4.
      bool found = false;
      // raw holds datagrams as they came off the wire. The padded one has 12 header bytes, 40 of
      // payload and 4 of padding, 56 in all, with padding bit 0x20 set in its first byte. The last
      // padding byte counts the whole padding including itself, hence 4.
      for (const auto& r : b.raw)
        if (r.size() == 12 + 40 + 4 && (r[0] & 0x20) != 0) {
          found = true;
          EXPECT_EQ(std::vector<uint8_t>(r.end() - 4, r.end()), (std::vector<uint8_t>{0, 0, 0, 4}));
        }
      EXPECT_TRUE(found);
    }
    // Reports both ways: a sender report from each (both send), and a
    // goodbye when one side stops.
    EXPECT_TRUE(b.WaitRtcp(JEX_RTCP_SR));
    EXPECT_TRUE(a.WaitRtcp(JEX_RTCP_SR));
    // Stopping A is what sends the goodbye B waits for next. It has to come after the waits for
    // reports, which need both sessions running.
    JexRtpSessionStop(&a.session, "done");
    EXPECT_TRUE(b.WaitRtcp(JEX_RTCP_BYE));
    EXPECT_TRUE(a.errors.empty());
  }
}

// The receive-time record handed on with a packet: the pass's wake-up as
// reference, its first trigger (else the callback's start) as the arrival,
// and the datagram's own arrival when the reader stamped one, unknown
// otherwise; no socket-layer times, no record.
TEST_F(RtpSessionTest, TheReceiveTimeRecordCarriesTheDatagramsOwnArrival) {
  // With mux allowed the session needs one socket, and the packets below are handed to it
  // directly, so no second peer and no destination are needed.
  TestDescription d(true);
  JexVector<JexTransportAddress> local = world_.Addresses("127.0.0.1", 0);
  TestPeer p;
  ASSERT_TRUE(p.Construct(&world_, &local, &d.d));
  JexTransportAddressVectorDestruct(&local);
  // The session has to be started even though no traffic flows: a session that is not started
  // drops what it is given.
  ASSERT_TRUE(JexRtpSessionStart(&p.session, nullptr, nullptr, nullptr, nullptr, nullptr));
  // An arbitrary base of 1000 seconds in nanoseconds. The cases are small offsets from it, so t -
  // 30 is 30 ns earlier, and each source value is distinct enough to show which one was picked.
  const JexTime t = 1000 * JEX_TIME_NANOSECONDS_PER_SECOND;
  // One row holds what the socket layer hands in and the three times the owner should see.
  // INT64_MAX stands for an unknown time, both going in and coming out.
  struct Case {
    const char* what;
    bool info;
    JexSocketPacketInfo given;
    JexTime reference, arrival, datagramArrival;
  };
  // The rows differ in what is missing. In the third the first trigger is INT64_MAX, so the
  // arrival falls back to the callback's start, t + 5. The second leaves out the last initializer,
  // which must then mean "no stamp" and come out as INT64_MAX rather than as time 0. The last
  // passes no record at all.
  const Case cases[] = {
      {"a datagram the reader stamped", true, {t, t - 30, t + 5, 7, t - 12}, t, t - 30, t - 12},
      {"the engine's times only", true, {t, t - 30, t + 5, 7}, t, t - 30, INT64_MAX},
      {"no first trigger", true, {t, INT64_MAX, t + 5, 7, t - 3}, t, t + 5, t - 3},
      {"no socket-layer times", false, {}, INT64_MAX, INT64_MAX, INT64_MAX},
  };
  // A minimal valid packet: version 2, payload type 0x60 = 96, sequence number 1, timestamp 1,
  // SSRC 2 and three payload bytes.
  std::vector<uint8_t> rtp = Hex("8060 0001 00000001 00000002 aabbcc");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same session serves all rows, so each row checks for one packet more than before it.
    const size_t before = p.RtpCount();
    // Calling the listener function directly puts the receive path on this thread, with the packet
    // information under the test's control. The owner's callback has run when it returns, which is
    // why the count is checked without waiting.
    JexRtpSessionProcessPacket(&p.session.listener, p.session.rtpSocket, rtp.data(), rtp.size(),
                               nullptr, nullptr, c.info ? &c.given : nullptr);
    ASSERT_EQ(p.RtpCount(), before + 1);
    std::lock_guard<std::mutex> l(p.mutex);
    const ReceivedRtp& r = p.rtp.back();
    EXPECT_EQ(r.timed, c.info);
    // Without a record the times have nothing to be compared with; the check that `timed` is false
    // was the whole point of that row.
    if (!c.info) continue;
    EXPECT_EQ(r.time.reference, c.reference);
    EXPECT_EQ(r.time.arrival, c.arrival);
    EXPECT_EQ(r.time.datagramArrival, c.datagramArrival);
  }
}

TEST_F(RtpSessionTest, DemultiplexingFollowsTheLocalMuxFlag) {
  // A sender report's bytes on the RTP path: RTCP when mux is allowed, RTP
  // (payload type 72, marker set) when it is not.
  std::vector<uint8_t> sr = Hex("80c8 0006 11111111 e8a1b2c3 00000000 00015f90 0000000a 00002ee0");
  // The second byte of the report, 0xc8, is RTCP packet type 200. Read as RTP it is marker bit
  // 0x80 plus payload type 0x48 = 72, so the bytes alone cannot settle which it is and the local
  // mux flag has to. The length field 6 means seven 32-bit words, the 28 bytes given.
  for (bool mux : {true, false}) {
    SCOPED_TRACE(mux ? "mux allowed" : "mux not allowed");
    TestDescription d(mux);
    JexVector<JexTransportAddress> local = world_.Addresses("127.0.0.1", 0);
    TestPeer p;
    ASSERT_TRUE(p.Construct(&world_, &local, &d.d));
    JexTransportAddressVectorDestruct(&local);
    ASSERT_TRUE(JexRtpSessionStart(&p.session, nullptr, nullptr, nullptr, nullptr, nullptr));
    // A new capture in each round keeps the expected counts the same for both. The default peer
    // name "peer" is the prefix of the messages looked for.
    JexTestLogCapture log("all@JexRtp");
    JexRtpSessionProcessPacket(&p.session.listener, p.session.rtpSocket, sr.data(), sr.size(),
                               nullptr, nullptr, nullptr);
    EXPECT_EQ(p.RtpCount(), mux ? 0u : 1u);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_RECEIVED, "peer: RTCP arrived"), mux ? 1 : 0) << log.Dump();
    if (!mux) {
      // Delivered as RTP, the report shows the two values its second byte breaks down to.
      EXPECT_EQ(p.rtp[0].payloadType, 72);
      EXPECT_TRUE(p.rtp[0].marker);
    }
    // One byte on the RTP path is RTP, and malformed.
    uint8_t one = 0x80;
    // The type that tells RTCP from RTP sits in the second byte, so a single byte cannot be
    // recognised as RTCP even with mux allowed. It goes to the RTP parser, which needs at least 12
    // bytes.
    JexRtpSessionProcessPacket(&p.session.listener, p.session.rtpSocket, &one, 1, nullptr, nullptr,
                               nullptr);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "peer: Malformed RTP"), 1) << log.Dump();
    // An unknown payload type is delivered with a warning.
    std::vector<uint8_t> rtp = Hex("807b 0001 00000001 00000002 aabbcc");
    // Second byte 0x7b is payload type 123 with the marker clear, a type the test description does
    // not list.
    JexRtpSessionProcessPacket(&p.session.listener, p.session.rtpSocket, rtp.data(), rtp.size(),
                               nullptr, nullptr, nullptr);
    // One more than after the report, not two: the malformed byte was logged but not delivered.
    // With mux the total is 1, because the report did not count as RTP; without mux it is 2.
    EXPECT_EQ(p.RtpCount(), mux ? 1u : 2u);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING,
                        "peer: No RTP sample rate specified for payload type 123 received"),
              1)
        << log.Dump();
  }
}

// Follows one sender through its states: stopped, started without a destination, and connected.
// B's list at the end shows which of the sends really left.
TEST_F(RtpSessionTest, SendRulesBeforeAndAfterDestinations) {
  TestPeer a, b;
  TestDescription d(true);
  // Port 0 lets the system choose, so both peers can be built from the same vector. The vector can
  // be destroyed as soon as construction returns, because the sessions do not use it later.
  JexVector<JexTransportAddress> local = world_.Addresses("127.0.0.1", 0);
  ASSERT_TRUE(a.Construct(&world_, &local, &d.d, nullptr, &d.d, "A"));
  ASSERT_TRUE(b.Construct(&world_, &local, &d.d, nullptr, &d.d, "B"));
  JexTransportAddressVectorDestruct(&local);
  JexTestLogCapture log("all@JexRtp");
  // Destinations before start fail.
  JexVector<JexTransportAddress> to = world_.Addresses("127.0.0.1", b.Port(1));
  // The session is constructed and has its socket but is not started, so the call must be refused
  // with an error and leave the later call, made after the start, able to succeed.
  EXPECT_FALSE(
      JexRtpSessionSetDestinations(&a.session, &to, nullptr, &d.d, 0, nullptr, nullptr, nullptr));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "A: SetDestinations called for stopped RTP session"), 1);
  ASSERT_TRUE(JexRtpSessionStart(&a.session, nullptr, &d.d, nullptr, nullptr, nullptr));
  ASSERT_TRUE(JexRtpSessionStart(&b.session, nullptr, &d.d, nullptr, nullptr, nullptr));
  // Without a destination: false, no transport error, and the send map is
  // still empty.
  std::vector<uint8_t> payload = PayloadOf(1);
  TestRtp p(7, 1);
  // A missing destination is a state of the session and not a failure of the transport. The caller
  // learns of it from the return value alone, and the owner's error callback stays quiet.
  EXPECT_FALSE(JexRtpSessionSendRtp(&a.session, &p.p, payload.data(), payload.size(), INT64_MAX));
  EXPECT_TRUE(a.errors.empty());
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING,
                      "A: No RTP sample rate specified for payload type 96 being sent"),
            1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "A: Unable to send RTP: no connection"), 1);
  bool connected = false;
  // The RTCP vector may be null here because RTCP shares the RTP connection. Over UDP without ICE
  // there is nothing to negotiate, so `connected` is already true on return.
  ASSERT_TRUE(JexRtpSessionSetDestinations(&a.session, &to, nullptr, &d.d, 0, nullptr, nullptr,
                                           &connected));
  EXPECT_TRUE(connected);
  JexTransportAddressVectorDestruct(&to);
  // Payload type 72 with mux in use: a warning, and it still goes.
  TestRtp q(7, 2, 72);
  // With the marker set, type 72 would read as RTCP type 200. This packet has the marker clear, so
  // its second byte is 72 and B, which also uses mux, still takes it as RTP.
  EXPECT_TRUE(JexRtpSessionSendRtp(&a.session, &q.p, payload.data(), payload.size(), INT64_MAX));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING,
                      "A: RTP packet with payload type 72 may conflict with RTCP when RTP/RTCP "
                      "mux is in use"),
            1);
  // 15 CSRCs and an extension larger than the send header buffer: refused
  // with a reason, nothing sent.
  TestRtp big(7, 3);
  // The fixed header takes 12 bytes, 15 CSRCs take 60 and the extension's own header 4, together
  // 76. Of the 1100-byte buffer that leaves 1024 for extension data. Extensions grow in 4-byte
  // words, so 4 bytes more is the smallest step over the bound.
  for (uint32_t i = 0; i < 15; ++i) ASSERT_TRUE(JexRtpPacketAddCsrc(&big.p, i));
  TestBuffer ext(std::vector<uint8_t>(JEX_RTPSESSION_MAX_EXTENSION_LENGTH + 4, 0x11));
  ASSERT_TRUE(JexRtpPacketSetExtension(&big.p, 0xBEDE, &ext.buffer));
  EXPECT_FALSE(JexRtpSessionSendRtp(&a.session, &big.p, payload.data(), payload.size(), INT64_MAX));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "is longer than the 1100-byte send header buffer"), 1)
      << log.Dump();
  // The largest header that fits goes out whole.
  TestRtp fits(7, 4);
  // The CSRC list is full here too: with fewer CSRCs the header would stay below the bound and the
  // exact fit would go untested.
  for (uint32_t i = 0; i < 15; ++i) ASSERT_TRUE(JexRtpPacketAddCsrc(&fits.p, i));
  TestBuffer ext2(std::vector<uint8_t>(JEX_RTPSESSION_MAX_EXTENSION_LENGTH, 0x22));
  ASSERT_TRUE(JexRtpPacketSetExtension(&fits.p, 0xBEDE, &ext2.buffer));
  EXPECT_TRUE(JexRtpSessionSendRtp(&a.session, &fits.p, payload.data(), payload.size(), INT64_MAX));
  // Two of the four packets were sent. Entry 0 being type 72 and entry 1 being sequence number 4
  // shows that neither the packet without a destination (1) nor the oversized one (3) reached the
  // wire.
  ASSERT_TRUE(b.WaitRtp(2));
  std::lock_guard<std::mutex> l(b.mutex);
  EXPECT_EQ(b.rtp[0].payloadType, 72);
  EXPECT_EQ(b.rtp[1].sequenceNumber, 4);
  EXPECT_EQ(b.rtp[1].csrcCount, 15u);
  EXPECT_EQ(b.rtp[1].payload, payload);
}

// Covers the three ways the RTCP destination and the two mux settings can combine wrongly or by
// default. Each refused call must name its reason in the log, since the return value is a plain
// false.
TEST_F(RtpSessionTest, DestinationRules) {
  TestDescription noMux(false), mux(true);
  JexVector<JexTransportAddress> local = world_.Addresses("127.0.0.1", 0);
  TestPeer a, b;
  // Neither A nor B multiplexes, so each has a second socket on the next port; the default RTCP
  // destination below relies on that.
  ASSERT_TRUE(a.Construct(&world_, &local, &noMux.d, nullptr, nullptr, "A"));
  ASSERT_TRUE(b.Construct(&world_, &local, &noMux.d, nullptr, nullptr, "B"));
  JexTransportAddressVectorDestruct(&local);
  ASSERT_TRUE(JexRtpSessionStart(&a.session, nullptr, nullptr, nullptr, nullptr, nullptr));
  ASSERT_TRUE(JexRtpSessionStart(&b.session, nullptr, nullptr, nullptr, nullptr, nullptr));
  JexTestLogCapture log("all@JexRtp");
  JexVector<JexTransportAddress> to = world_.Addresses("127.0.0.1", b.Port(1));
  // Without mux an RTCP address vector is needed ...
  EXPECT_FALSE(JexRtpSessionSetDestinations(&a.session, &to, nullptr, &noMux.d, 0, nullptr, nullptr,
                                            nullptr));
  EXPECT_EQ(
      log.Count(JEX_LOGLEVEL_ERROR, "A: No RTCP destinations specified when not using RTCP mux."),
      1);
  // ... and an empty one sends RTCP to the RTP port + 1, where B's RTCP
  // socket listens. A reports as a receiver.
  ASSERT_TRUE(JexRtcpSessionSetLocalReceiver(&a.session.rtcp, 0xa));
  // A null vector and an empty one mean different things: null says the caller forgot RTCP and is
  // refused, while empty asks for the default port. The vector is therefore constructed and passed
  // without entries.
  JexVector<JexTransportAddress> none;
  JexTransportAddressVectorConstructDefault(&none, Heap());
  ASSERT_TRUE(
      JexRtpSessionSetDestinations(&a.session, &to, &none, &noMux.d, 0, nullptr, nullptr, nullptr));
  // A sent no RTP, so its report is a receiver report. Its arrival proves the default port, as B's
  // RTCP socket is the one that sees it.
  EXPECT_TRUE(b.WaitRtcp(JEX_RTCP_RR));
  JexTransportAddressVectorDestruct(&none);
  JexTransportAddressVectorDestruct(&to);
  // A remote that does not multiplex while the local side requires it.
  TestPeer c;
  JexVector<JexTransportAddress> local2 = world_.Addresses("127.0.0.1", 0);
  ASSERT_TRUE(c.Construct(&world_, &local2, &mux.d, nullptr, &mux.d, "C"));
  JexTransportAddressVectorDestruct(&local2);
  ASSERT_TRUE(JexRtpSessionStart(&c.session, nullptr, &mux.d, nullptr, nullptr, nullptr));
  JexVector<JexTransportAddress> toB = world_.Addresses("127.0.0.1", b.Port(1));
  // C was set up for mux alone and has no separate RTCP socket to fall back on. The call must fail
  // on the remote description, although the address itself is a good one.
  EXPECT_FALSE(JexRtpSessionSetDestinations(&c.session, &toB, nullptr, &noMux.d, 0, nullptr,
                                            nullptr, nullptr));
  EXPECT_EQ(
      log.Count(JEX_LOGLEVEL_ERROR, "C: Remote is not using RTCP mux when it is required locally."),
      1);
  JexTransportAddressVectorDestruct(&toB);
}

TEST_F(RtpSessionTest, ExplicitLocalPortPutsRtcpOnTheNextPort) {
  // Declared outside the block so that the number outlives the probe. The probe has to be gone
  // before p is constructed, because it holds both the port and the one after it.
  uint32_t port;
  {
    // A free even port as the system hands it out.
    JexVector<JexTransportAddress> any = world_.Addresses("127.0.0.1", 0);
    TestDescription d(false);
    TestPeer probe;
    ASSERT_TRUE(probe.Construct(&world_, &any, &d.d));
    JexTransportAddressVectorDestruct(&any);
    port = probe.Port(1);
  }
  // An explicit port in the address takes the place of the 0 used elsewhere, so the session must
  // bind exactly this pair.
  JexVector<JexTransportAddress> at = world_.Addresses("127.0.0.1", port);
  TestDescription d(false);
  TestPeer p;
  ASSERT_TRUE(p.Construct(&world_, &at, &d.d));
  JexTransportAddressVectorDestruct(&at);
  EXPECT_EQ(p.Port(1), port);
  EXPECT_EQ(p.Port(2), port + 1);
}

TEST_F(RtpSessionTest, ClockRateMapSkipsBadEntriesAndKeepsTheFirst) {
  JexTestLogCapture log("all@JexRtp");
  // The entries are read in order. 130 is above the 7-bit limit of 127, 97 has no usable rate and
  // the second 96 repeats a type. The valid 8 stands last to show that a bad entry is skipped and
  // does not end the reading.
  TestDescription d(false, {{96, 90000}, {130, 8000}, {97, 0}, {96, 48000}, {8, 8000}});
  JexVector<JexTransportAddress> local = world_.Addresses("127.0.0.1", 0);
  TestPeer p;
  ASSERT_TRUE(p.Construct(&world_, &local, &d.d));
  JexTransportAddressVectorDestruct(&local);
  // The first 96 wins: the rate stays 90000, and the later 48000 is logged and dropped.
  EXPECT_EQ(p.session.receiveClockRates[96], 90000u);
  EXPECT_EQ(p.session.receiveClockRates[8], 8000u);
  // A rate of 0 in the map means no rate is known, so the rejected entry leaves the same value as
  // a type that was never listed.
  EXPECT_EQ(p.session.receiveClockRates[97], 0u);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR,
                      "peer: Invalid payload type 130 specified for media type video"),
            1);
  EXPECT_EQ(
      log.Count(JEX_LOGLEVEL_ERROR,
                "peer: Invalid clock rate 0 specified for media type video (payload type 97)"),
      1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR,
                      "peer: Error inserting payload type 96 (media type video, clock rate 48000) "
                      "into clock rate map: duplicate payload type"),
            1)
      << log.Dump();
  // The send map waits for the remote description.
  for (uint32_t pt = 0; pt < 128; ++pt) EXPECT_EQ(p.session.sendClockRates[pt], 0u);
}

TEST_F(RtpSessionTest, StoppingRtcpKeepsRtpFlowing) {
  // A bandwidth of 0 and lost keys both stop RTCP; RTP still arrives.
  TestCryptoPlugIn crypto;
  // The plug-in is declared before the peers so that it is destroyed after them; their crypto
  // sessions belong to it and report back to its counters.
  TestCryptoPlugInInit(&crypto);
  TestPeer a, b;
  StartPair(&a, &b, "127.0.0.1", true, true, crypto.Get());
  // Connectivity is reported through a callback once the keys are up, so the test waits for the
  // first report before reading it.
  EXPECT_TRUE(a.Wait([&] { return !a.connectivity.empty(); }));
  EXPECT_TRUE(a.connectivity[0]);
  std::vector<uint8_t> payload = PayloadOf(9);
  for (uint16_t seq = 0; seq < 3; ++seq) {
    TestRtp p(1, seq);
    ASSERT_TRUE(JexRtpSessionSendRtp(&a.session, &p.p, payload.data(), payload.size(), INT64_MAX));
  }
  ASSERT_TRUE(b.WaitRtp(3));
  EXPECT_TRUE(b.WaitRtcp(JEX_RTCP_SR));
  // This stops RTCP on B alone. B is the receiver of the RTP that follows, which is where a
  // wrongly coupled stop would show.
  ASSERT_TRUE(JexRtcpSessionSetSessionBandwidth(&b.session.rtcp, 0));
  EXPECT_FALSE(b.session.rtcp.started);
  // Keys lost on B: RTCP stays stopped, reception goes on, and the reason
  // is kept and told.
  TestCryptoSession* bCrypto = (TestCryptoSession*)b.session.cryptoSession;
  ASSERT_NE(bCrypto, nullptr);
  // Alert 40 is TLS's handshake_failure. The record lives on this stack frame, so what the session
  // hands out afterwards is read into separate storage and compared by content.
  JexCryptoFailure alert;
  JexCryptoFailureSet(&alert, JEX_CRYPTOFAILURE_PeerAlert, 40, "the peer sent the alert %s",
                      "\"handshake failure\"");
  (*bCrypto->callbacks)->keysLost(bCrypto->callbacks, &alert);
  // The keys no longer count as established, yet the sends below must still arrive. The flag
  // governs RTCP and what the owner is told, not whether received RTP is passed on.
  EXPECT_FALSE(b.session.cryptoEstablished);
  JexCryptoFailure kept = {};
  ASSERT_TRUE(JexRtpSessionGetCryptoFailure(&b.session, &kept));
  EXPECT_EQ(kept.kind, JEX_CRYPTOFAILURE_PeerAlert);
  EXPECT_EQ(kept.code, 40u);
  EXPECT_STREQ(kept.text, "the peer sent the alert \"handshake failure\"");
  {
    std::lock_guard<std::mutex> l(b.mutex);
    // The owner is told once, with the same text that the session keeps for later queries.
    ASSERT_EQ(b.keysFailed.size(), 1u);
    EXPECT_STREQ(b.keysFailed[0].text, kept.text);
  }
  JexCryptoFailure none = {};
  // The query returns false on A, where no keys were lost, so a caller can tell "no failure" from
  // a failure by the result alone.
  EXPECT_FALSE(JexRtpSessionGetCryptoFailure(&a.session, &none));
  for (uint16_t seq = 3; seq < 6; ++seq) {
    TestRtp p(1, seq);
    ASSERT_TRUE(JexRtpSessionSendRtp(&a.session, &p.p, payload.data(), payload.size(), INT64_MAX));
  }
  // The count covers the whole test: three packets from before the keys were lost and three after.
  ASSERT_TRUE(b.WaitRtp(6));
  EXPECT_FALSE(b.session.rtcp.started);
}

// Keys that fail before they are up: the owner hears why first, then the
// failed connectivity, and the reason stays readable.
TEST_F(RtpSessionTest, KeysThatFailTellTheirReasonBeforeTheConnectivity) {
  // The failure is planted in the plug-in that both peers share, so it strikes while the sessions
  // are being started and no keys ever come up.
  TestCryptoPlugIn crypto;
  TestCryptoPlugInInit(&crypto);
  JexCryptoFailure timeout;
  JexCryptoFailureSet(&timeout, JEX_CRYPTOFAILURE_HandshakeTimeout, 0,
                      "not complete %d ms after its start", 30000);
  // The plug-in keeps a pointer to this local record and not a copy. The record must stay alive
  // and unchanged until both sessions have started.
  crypto.failStart = &timeout;
  TestPeer a, b;
  StartPair(&a, &b, "127.0.0.1", true, true, crypto.Get());
  EXPECT_TRUE(a.Wait([&] { return !a.connectivity.empty(); }));
  {
    std::lock_guard<std::mutex> l(a.mutex);
    // The events list records callbacks of different kinds in one sequence, which the separate
    // lists could not show. The reason must come first, so that an owner reacting to the failed
    // connectivity can already say why.
    EXPECT_EQ(a.events, (std::vector<std::string>{"keys failed", "connectivity 0"}));
    ASSERT_EQ(a.keysFailed.size(), 1u);
    EXPECT_EQ(a.keysFailed[0].kind, JEX_CRYPTOFAILURE_HandshakeTimeout);
    EXPECT_STREQ(a.keysFailed[0].text, "not complete 30000 ms after its start");
  }
  JexCryptoFailure kept = {};
  ASSERT_TRUE(JexRtpSessionGetCryptoFailure(&a.session, &kept));
  EXPECT_STREQ(JexCryptoFailureKindGetName(kept.kind), "handshake-timeout");
  // A kind outside the known ones yields a name and not a null pointer, so callers can print the
  // result as it is.
  EXPECT_STREQ(JexCryptoFailureKindGetName(99), "unknown");
  // A text past the record's room is cut, still terminated.
  std::string longText(2 * JEX_CRYPTOFAILURE_TEXT, 'x');
  // The long text goes through "%s", so it is the formatted result that is cut. With twice the
  // room requested, the record keeps JEX_CRYPTOFAILURE_TEXT - 1 characters and uses the last place
  // for the terminator.
  JexCryptoFailureSet(&kept, JEX_CRYPTOFAILURE_HandshakeError, 1, "%s", longText.c_str());
  EXPECT_EQ(strlen(kept.text), (size_t)JEX_CRYPTOFAILURE_TEXT - 1);
}

TEST_F(RtpSessionTest, CryptoPlugInProtectsBothPaths) {
  TestCryptoPlugIn crypto;
  TestCryptoPlugInInit(&crypto);
  for (bool mux : {false, true}) {
    SCOPED_TRACE(mux ? "mux" : "separate RTCP");
    // The peers live inside the loop and the plug-in outside. After both rounds every session has
    // been destroyed, which makes the comparison of constructed and destructed at the end a check
    // for leaks.
    TestPeer a, b;
    StartPair(&a, &b, "127.0.0.1", mux, true, crypto.Get());
    ASSERT_NE(a.session.cryptoSession, nullptr);
    EXPECT_TRUE(a.Wait([&] { return !a.connectivity.empty(); }));
    // The wire form's SRTP trailer: the common suite's tag until a packet
    // was protected, then what the crypto session appended to it (the test
    // plug-in's 4-byte tag), whatever its RTCP grew by.
    JexWireForm form;
    JexRtpSessionGetWireForm(&a.session, &form);
    EXPECT_EQ(form.srtpTrailer, (uint32_t)JEX_WIRE_SRTP_DEFAULT_TRAILER);
    std::vector<uint8_t> payload = PayloadOf(3, 24);
    for (uint16_t seq = 0; seq < 5; ++seq) {
      TestRtp p(0xabc, seq);
      ASSERT_TRUE(
          JexRtpSessionSendRtp(&a.session, &p.p, payload.data(), payload.size(), INT64_MAX));
    }
    JexRtpSessionGetWireForm(&a.session, &form);
    EXPECT_EQ(form.srtpTrailer, 4u);
    // 20 bytes of IPv4 header, 8 of UDP and the 4-byte tag give 32 bytes around each RTP packet.
    EXPECT_EQ(JexWireFormDatagramOverhead(&form), 28u + 4u);
    ASSERT_TRUE(b.WaitRtp(5));
    EXPECT_TRUE(b.WaitRtcp(JEX_RTCP_SR));
    TestCryptoSession* s = (TestCryptoSession*)a.session.cryptoSession;
    // All five packets use SSRC 0xabc, so one new source is announced. The RTP count is exact,
    // while the number of RTCP packets depends on the report timer and is only bounded from below.
    EXPECT_EQ(s->newSources.load(), 1);
    EXPECT_EQ(s->protectedRtp.load(), 5);
    EXPECT_GE(s->protectedRtcp.load(), 1);
    std::lock_guard<std::mutex> l(b.mutex);
    EXPECT_EQ(b.rtp[4].payload, payload);
    // On the wire the payload is protected and tagged.
    bool protectedSeen = false;
    // The protected packet is 12 + 24 + 4 = 40 bytes long. The test of the second byte for type 96
    // keeps out a multiplexed RTCP packet that happens to have the same length. The 24 bytes
    // between header and tag must differ from the plain payload.
    for (const auto& r : b.raw)
      if (r.size() == 12 + 24 + 4 && r[1] == 96)
        protectedSeen = std::vector<uint8_t>(r.begin() + 12, r.end() - 4) != payload;
    EXPECT_TRUE(protectedSeen);
  }
  EXPECT_EQ(crypto.constructed.load(), crypto.destructed.load());
}

// A start that fails in crypto setup still leaves `started` set, so the caller must not take a
// false result to mean that the session is stopped.
TEST_F(RtpSessionTest, FailedCryptoSessionFailsStartButLeavesItStarted) {
  TestCryptoPlugIn crypto;
  TestCryptoPlugInInit(&crypto);
  // The plug-in constructs its session and then refuses the local description, which is the point
  // where a half-prepared crypto session has to be cleaned up.
  crypto.failSetLocal = true;
  TestDescription d(true, {{96, 90000}}, true);
  JexVector<JexTransportAddress> local = world_.Addresses("127.0.0.1", 0);
  TestPeer p;
  ASSERT_TRUE(p.Construct(&world_, &local, &d.d, crypto.Get()));
  JexTransportAddressVectorDestruct(&local);
  EXPECT_FALSE(JexRtpSessionStart(&p.session, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(p.session.started);
  EXPECT_EQ(p.session.cryptoSession, nullptr);
  EXPECT_EQ(crypto.constructed.load(), 1);
  // The peer is still alive here, so it was the failed start itself that destroyed the crypto
  // session and cleared the pointer, not the peer's teardown.
  EXPECT_EQ(crypto.destructed.load(), 1);
}

TEST_F(RtpSessionTest, ReceiveRecordIsTheCallbacksAlone) {
  // Two threads feed packets into one session at once; each callback checks
  // that its record still matches its payload after the other thread had
  // time to parse the next packet.
  TestDescription d(false);
  JexVector<JexTransportAddress> local = world_.Addresses("127.0.0.1", 0);
  TestPeer p;
  // The raw datagrams are not looked at in this test, so the 4000 packets are not stored.
  p.keepRaw = false;
  ASSERT_TRUE(p.Construct(&world_, &local, &d.d));
  JexTransportAddressVectorDestruct(&local);
  ASSERT_TRUE(JexRtpSessionStart(&p.session, nullptr, nullptr, nullptr, nullptr, nullptr));
  std::atomic<int> mismatches{0};
  // Runs on whichever feeding thread delivered the packet. It copies the sequence number, yields
  // so that the other thread can parse its own packet, and then compares. If the threads shared
  // one record, the fields would have changed by then. Mismatches go into an atomic counter, as
  // both threads can be here at once.
  p.onRtp = [&](const JexRtpPacket* packet, const JexDataBuffer* payload) {
    uint16_t seq = packet->sequenceNumber;
    std::this_thread::yield();
    if (payload->length != 2 || payload->data[0] != (uint8_t)(seq >> 8) ||
        payload->data[1] != (uint8_t)seq || packet->sequenceNumber != seq ||
        packet->ssrc != (uint32_t)(seq & 1) + 1)
      ++mismatches;
  };
  // Parity 0 feeds the even numbers 0 to 3998 and parity 1 the odd ones up to 3999, so no number
  // occurs twice. Even packets carry SSRC 1 and odd ones SSRC 2, and the payload repeats the
  // sequence number. Number 258, for example, has SSRC 1 and payload bytes 1 and 2.
  auto feed = [&](int parity) {
    for (int i = 0; i < 2000; ++i) {
      uint16_t seq = (uint16_t)(i * 2 + parity);
      uint8_t bytes[14] = {
          0x80, 96, (uint8_t)(seq >> 8),      (uint8_t)seq,        0,           0, 0, 0, 0,
          0,    0,  (uint8_t)((seq & 1) + 1), (uint8_t)(seq >> 8), (uint8_t)seq};
      JexRtpSessionProcessPacket(&p.session.listener, p.session.rtpSocket, bytes, sizeof(bytes),
                                 nullptr, nullptr, nullptr);
    }
  };
  std::thread t0(feed, 0), t1(feed, 1);
  t0.join();
  t1.join();
  EXPECT_EQ(mismatches.load(), 0);
  // 2 * 2000 packets: concurrent delivery must neither corrupt records nor drop a packet.
  EXPECT_EQ(p.RtpCount(), 4000u);
}

TEST_F(RtpSessionTest, RtcpSendFailureReachesTheOwnerWithoutTheSessionLock) {
  // RTCP goes to an IPv6 address from an IPv4 socket, so every RTCP send
  // fails on the RTCP timer thread. The owner's error callback takes the
  // owner's lock while the test thread holds that lock and asks the session
  // for a buffer size (the session's lock): a callback made under the
  // session's lock would deadlock here.
  TestDescription d(false);
  JexVector<JexTransportAddress> local = world_.Addresses("127.0.0.1", 0);
  // The sink provides a bound port for the RTP destination, so that RTCP is the only path with an
  // unusable address.
  TestPeer p, sink;
  ASSERT_TRUE(p.Construct(&world_, &local, &d.d));
  ASSERT_TRUE(sink.Construct(&world_, &local, &d.d));
  JexTransportAddressVectorDestruct(&local);
  std::mutex ownerLock;
  // Takes and releases the lock and does nothing else; being able to get it at all is what is
  // tested.
  p.onError = [&] { std::lock_guard<std::mutex> l(ownerLock); };
  ASSERT_TRUE(JexRtpSessionStart(&p.session, nullptr, nullptr, nullptr, nullptr, nullptr));
  // Without a local member RTCP would have no one to report for, and no send would be tried.
  ASSERT_TRUE(JexRtcpSessionSetLocalReceiver(&p.session.rtcp, 0xa));
  JexVector<JexTransportAddress> rtp = world_.Addresses("127.0.0.1", sink.Port(1));
  JexVector<JexTransportAddress> rtcp = world_.Addresses("::1", 9);
  ASSERT_TRUE(
      JexRtpSessionSetDestinations(&p.session, &rtp, &rtcp, &d.d, 0, nullptr, nullptr, nullptr));
  JexTransportAddressVectorDestruct(&rtp);
  JexTransportAddressVectorDestruct(&rtcp);
  std::atomic<bool> done{false};
  // Takes the owner's lock first and the session's second, over and over, so that an RTCP failure
  // is likely to fall into the time both are wanted.
  std::thread hammer([&] {
    while (!done) {
      std::lock_guard<std::mutex> l(ownerLock);
      uint32_t size = 0;
      JexRtpSessionGetReceiveBufferSize(&p.session, &size);
    }
  });
  // The result is stored and checked after the join. A fatal assertion here would leave the test
  // with the thread still running, and destroying a joinable std::thread terminates the program.
  bool reported = p.Wait([&] {
    for (auto& e : p.errors)
      if (e.first && e.second == JEX_RTPSESSION_TRANSPORT_ERROR_STATUS) return true;
    return false;
  });
  done = true;
  hammer.join();
  EXPECT_TRUE(reported);
  // The owner, holding its lock, removes its last local source, which stops
  // RTCP and waits for RTCP callbacks in flight; none of them waits for the
  // owner's lock.
  {
    std::lock_guard<std::mutex> l(ownerLock);
    EXPECT_TRUE(JexRtcpSessionRemoveLocalMember(&p.session.rtcp, 0xa, "gone"));
  }
  // Once its last local member is gone RTCP has nothing to report, so it is stopped while the RTP
  // session itself is still started.
  EXPECT_FALSE(p.session.rtcp.started);
  JexRtpSessionStop(&p.session, nullptr);
}

TEST_F(RtpSessionTest, StopWithRtcpRunningAndRestart) {
  TestPeer a, b;
  // The rest of the test needs a connected pair, so a fatal failure inside the helper ends the
  // test here.
  ASSERT_NO_FATAL_FAILURE(StartPair(&a, &b, "127.0.0.1", false));
  // Neither side has sent RTP, so both register as receivers to get RTCP going. Stopping B with
  // reports in progress is the case under test.
  ASSERT_TRUE(JexRtcpSessionSetLocalReceiver(&a.session.rtcp, 0xa));
  ASSERT_TRUE(JexRtcpSessionSetLocalReceiver(&b.session.rtcp, 0xb));
  EXPECT_TRUE(b.WaitRtcp(JEX_RTCP_RR));
  JexRtpSessionStop(&b.session, nullptr);
  EXPECT_FALSE(b.session.started);
  // Packets after the stop are dropped by the guard.
  std::vector<uint8_t> payload = PayloadOf(1);
  TestRtp p(5, 1);
  // UDP gives the sender no sign that the other side stopped, so the send still succeeds.
  EXPECT_TRUE(JexRtpSessionSendRtp(&a.session, &p.p, payload.data(), payload.size(), INT64_MAX));
  JexRtpSessionProcessPacket(&b.session.listener, b.session.rtpSocket, payload.data(), 20, nullptr,
                             nullptr, nullptr);
  EXPECT_EQ(b.RtpCount(), 0u);
  // Started again and given the destination again, it receives.
  TestDescription d(false);
  // The stop dropped B's destination, so after the restart it is set again. A kept its own, and
  // B's socket is still on the port A sends to.
  ASSERT_TRUE(JexRtpSessionStart(&b.session, nullptr, &d.d, nullptr, nullptr, nullptr));
  Connect(&b, &a, "127.0.0.1", &d.d);
  TestRtp q(5, 2);
  EXPECT_TRUE(JexRtpSessionSendRtp(&a.session, &q.p, payload.data(), payload.size(), INT64_MAX));
  EXPECT_TRUE(b.WaitRtp(1));
}

TEST_F(RtpSessionTest, SampleWindowKeepsTheLastSamples) {
  JexSampleWindow w;
  // A window without room is refused with null, and the same storage can then be constructed
  // properly.
  EXPECT_EQ(JexSampleWindowConstruct(&w, 0, Heap()), nullptr);
  ASSERT_NE(JexSampleWindowConstruct(&w, 3, Heap()), nullptr);
  // Four values go into a window of three. The 5 falls out when 2 is added, leaving 9, 1 and 2
  // with sum 12 and maximum 9.
  for (int64_t v : {5, 9, 1, 2}) JexSampleWindowAdd(&w, v);
  JexSizeT count;
  int64_t sum, maximum;
  JexSampleWindowGet(&w, &count, &sum, &maximum);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(sum, 12);
  EXPECT_EQ(maximum, 9);
  // Resetting empties the window but does not release it, so the destruct below is still due. An
  // empty window answers 0 for both sum and maximum.
  JexSampleWindowReset(&w);
  JexSampleWindowGet(&w, &count, &sum, &maximum);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(sum, 0);
  EXPECT_EQ(maximum, 0);
  JexSampleWindowDestruct(&w);
}

TEST_F(RtpSessionTest, ConstructionUndoesEverythingOnAllocationFailure) {
  TestDescription d(false);
  JexVector<JexTransportAddress> local = world_.Addresses("127.0.0.1", 0);
  // The body returns true only if both construction and start went through with the allocator it
  // was given. On false, everything allocated on the way must have been released again.
  JexTestForEachAllocationFailure([&](JexAllocator* allocator) {
    TestPeer p;
    // On this path the session is not destructed by the test, so a failed construction has to free
    // its own partial work.
    if (!p.Construct(&world_, &local, &d.d, nullptr, nullptr, "peer", allocator)) return false;
    bool ok = JexRtpSessionStart(&p.session, nullptr, nullptr, nullptr, nullptr, nullptr);
    JexRtpSessionDestruct(&p.session);
    // The session was destructed by hand just above, so the flag is cleared to keep the peer's
    // teardown from treating it as alive.
    p.constructed = false;
    return ok;
  });
  JexTransportAddressVectorDestruct(&local);
}

TEST_F(RtpSessionTest, StreamTransportFramesRtpAndRtcp) {
  // Over TCP (RFC 4571 framing) with RTCP multiplexed: B listens, A
  // connects; both send RTP and reports on the one connection.
  JexTcpTransport tcp;
  JexSocketEngine* engines[] = {&world_.loop.engine};
  ASSERT_NE(JexTcpTransportConstruct(&tcp, engines, 1, Heap()), nullptr);
  JexTransportPlugIn** plugIn = JexTcpTransportGetPlugIn(&tcp);
  // Builds a vector with a single loopback address for the TCP plug-in; the caller has to destruct
  // it. The active mode marks the side that opens the connection, while the others listen or name
  // a target.
  auto address = [&](uint32_t port, bool active) {
    JexVector<JexTransportAddress> v;
    JexTransportAddressVectorConstructDefault(&v, Heap());
    JexSocketAddress sa;
    EXPECT_TRUE(JexHostParseAddressLiteral("127.0.0.1", &sa));
    sa.port = port;
    JexTransportAddress a;
    EXPECT_NE(JexTransportAddressConstructFromSocketAddress(&a, plugIn, &sa), nullptr);
    if (active) JexTransportAddressSetConnectionMode(&a, JEX_TRANSPORTCONNECTIONMODE_ACTIVE);
    EXPECT_TRUE(JexTransportAddressVectorPushBack(&v, &a));
    JexTransportAddressDestruct(&a);
    return v;
  };
  {
    // The inner block ends both sessions before the TCP transport is destructed, as their
    // connections belong to it.
    TestDescription d(true);
    TestPeer a, b;
    JexVector<JexTransportAddress> listenAt = address(0, false), from = address(0, true);
    ASSERT_TRUE(b.Construct(&world_, &listenAt, &d.d, nullptr, &d.d, "B"));
    ASSERT_TRUE(a.Construct(&world_, &from, &d.d, nullptr, &d.d, "A"));
    JexTransportAddressVectorDestruct(&listenAt);
    JexTransportAddressVectorDestruct(&from);
    EXPECT_TRUE(b.session.streamFraming);
    ASSERT_TRUE(JexRtpSessionStart(&b.session, nullptr, &d.d, nullptr, nullptr, nullptr));
    ASSERT_TRUE(JexRtpSessionStart(&a.session, nullptr, &d.d, nullptr, nullptr, nullptr));
    // B listens on a port the system chose, so A's target can be built only after B was
    // constructed.
    JexVector<JexTransportAddress> to = address(b.Port(1), false);
    ASSERT_TRUE(
        JexRtpSessionSetDestinations(&a.session, &to, nullptr, &d.d, 0, nullptr, nullptr, nullptr));
    JexTransportAddressVectorDestruct(&to);
    // The connection is set up in the background, so success arrives as a callback and A must wait
    // for it before sending.
    EXPECT_TRUE(a.Wait([&] { return !a.connectivity.empty(); }));
    EXPECT_TRUE(a.connectivity[0]);
    // TCP keeps no packet boundaries, so each packet is preceded by a 16-bit length. Here that is
    // 12 + 1400 = 1412, or 0x0584. Large packets sent back to back make it likely that frames are
    // split or joined on reading.
    std::vector<uint8_t> big = PayloadOf(7, 1400);
    for (uint16_t seq = 0; seq < 10; ++seq) {
      TestRtp p(0x77, seq);
      ASSERT_TRUE(JexRtpSessionSendRtp(&a.session, &p.p, big.data(), big.size(), INT64_MAX));
    }
    ASSERT_TRUE(b.WaitRtp(10));
    // B's connection pointer is set when it accepts A, on another thread, so the test waits for it
    // before remembering it.
    ASSERT_TRUE(b.Wait([&] { return b.session.rtpPath.connection != nullptr; }));
    // B's destination call after the remote connected first changes nothing.
    JexTransportConnection accepted = b.session.rtpPath.connection;
    // Port 1 is deliberately not where A can be reached. Had the call replaced the accepted
    // connection, the three packets B sends next would not arrive at A.
    JexVector<JexTransportAddress> back = address(1, false);
    EXPECT_TRUE(JexRtpSessionSetDestinations(&b.session, &back, nullptr, &d.d, 0, nullptr, nullptr,
                                             nullptr));
    EXPECT_EQ(b.session.rtpPath.connection, accepted);
    JexTransportAddressVectorDestruct(&back);
    for (uint16_t seq = 0; seq < 3; ++seq) {
      TestRtp p(0x88, seq);
      ASSERT_TRUE(JexRtpSessionSendRtp(&b.session, &p.p, big.data(), 20, INT64_MAX));
    }
    ASSERT_TRUE(a.WaitRtp(3));
    EXPECT_TRUE(b.WaitRtcp(JEX_RTCP_SR));
    EXPECT_TRUE(a.WaitRtcp(JEX_RTCP_SR));
    std::lock_guard<std::mutex> l(b.mutex);
    // A single TCP connection keeps order and loses nothing, so the index equals the sequence
    // number.
    for (size_t i = 0; i < 10; ++i) {
      EXPECT_EQ(b.rtp[i].sequenceNumber, i);
      EXPECT_EQ(b.rtp[i].payload, big);
    }
  }
  JexTcpTransportDestruct(&tcp);
}

TEST_F(RtpSessionTest, NewInterfacesReplaceTheSockets) {
  TestPeer a, b;
  ASSERT_NO_FATAL_FAILURE(StartPair(&a, &b, "127.0.0.1", false));
  uint32_t oldPort = b.Port(1);
  JexVector<JexTransportAddress> again = world_.Addresses("127.0.0.1", 0);
  bool ready = false;
  // Port 0 in the new address asks for new sockets. No gathering is needed without ICE, so the
  // interfaces are ready on return.
  ASSERT_TRUE(JexRtpSessionSetInterfaces(&b.session, &again, nullptr, nullptr, &ready));
  EXPECT_TRUE(ready);
  EXPECT_NE(b.Port(1), oldPort);
  EXPECT_EQ(b.Port(2), b.Port(1) + 1);
  // Without addresses nothing changes.
  JexVector<JexTransportAddress> none;
  JexTransportAddressVectorConstructDefault(&none, Heap());
  uint32_t port = b.Port(1);
  // The empty vector is refused before the existing sockets are touched, so a failed call leaves
  // the session usable on its current ports.
  EXPECT_FALSE(JexRtpSessionSetInterfaces(&b.session, &none, nullptr, nullptr, &ready));
  EXPECT_EQ(b.Port(1), port);
  JexTransportAddressVectorDestruct(&none);
  JexTransportAddressVectorDestruct(&again);
  // A, pointed at the new sockets, reaches B again.
  TestDescription d(false);
  // A still sends to the port B gave up. The packet below can reach B only because A's destination
  // is set anew from B's current ports.
  Connect(&a, &b, "127.0.0.1", &d.d);
  std::vector<uint8_t> payload = PayloadOf(4);
  TestRtp p(3, 1);
  ASSERT_TRUE(JexRtpSessionSendRtp(&a.session, &p.p, payload.data(), payload.size(), INT64_MAX));
  EXPECT_TRUE(b.WaitRtp(1));
}

TEST_F(RtpSessionTest, IceStreamCarriesRtpAndRtcp) {
  // Paired with the uninitialize at the end, which comes after all ICE sessions and streams of the
  // three cases are gone.
  ASSERT_TRUE(JexIceInitialize());
  struct Case {
    const char* ip;
    bool mux;
  } cases[] = {{"127.0.0.1", false}, {"127.0.0.1", true}, {"::1", true}};
  for (const Case& c : cases) {
    const bool mux = c.mux;
    const bool ipv6 = strchr(c.ip, ':') != nullptr;
    SCOPED_TRACE(std::string(c.ip) + (mux ? " mux" : " separate RTCP"));
    // The ICE sessions are held outside the inner block, so they outlast the peers whose streams
    // are part of them.
    JexSharedPtr iceA, iceB;
    ASSERT_NE(JexIceMultimediaSessionConstruct(&iceA, &world_.timers, "A", Heap()), nullptr);
    ASSERT_NE(JexIceMultimediaSessionConstruct(&iceB, &world_.timers, "B", Heap()), nullptr);
    {
      TestDescription d(mux);
      JexVector<JexTransportAddress> local = world_.Addresses(c.ip, 0);
      TestPeer a, b;
      ASSERT_TRUE(a.Construct(&world_, &local, &d.d, nullptr, &d.d, "A", Heap(), nullptr, &iceA));
      ASSERT_TRUE(b.Construct(&world_, &local, &d.d, nullptr, &d.d, "B", Heap(), nullptr, &iceB));
      JexTransportAddressVectorDestruct(&local);
      JexSharedPtr handles[2];
      TestPeer* peers[2] = {&a, &b};
      // Each start fills a handle to that side's local ICE state, needed later to read its
      // credentials and candidates. Gathering may finish during the call or afterwards, and the
      // candidates are complete only then, so the loop waits when `ready` stayed false.
      for (int i = 0; i < 2; ++i) {
        JexSharedPtrConstructDefault(&handles[i]);
        bool ready = false;
        ASSERT_TRUE(
            JexRtpSessionStart(&peers[i]->session, nullptr, &d.d, nullptr, &handles[i], &ready));
        ASSERT_NE(handles[i].object, nullptr);
        if (!ready) {
          ASSERT_TRUE(peers[i]->Wait([&] { return !peers[i]->gathering.empty(); }));
        }
      }
      // Each side's credentials and candidates go to the other.
      for (int i = 0; i < 2; ++i) {
        // Peer i receives what peer 1 - i gathered, standing in for the signalling between two
        // real endpoints.
        TestPeer* from = peers[1 - i];
        TestDescription remote(mux);
        JexString ufrag, password;
        JexStringConstructDefault(&ufrag, Heap());
        JexStringConstructDefault(&password, Heap());
        bool flag = false;
        ASSERT_TRUE(JexIceMediaStreamGetLocalIceState(&from->session.ice, &handles[1 - i], &ufrag,
                                                      &password, &flag));
        JexStringAssign(&remote.d.iceUsername, &ufrag);
        JexStringAssign(&remote.d.icePassword, &password);
        remote.d.iceUsernamePresent = remote.d.icePasswordPresent = true;
        JexVector<JexTransportAddress> rtp, rtcp;
        JexTransportAddressVectorConstructDefault(&rtp, Heap());
        JexTransportAddressVectorConstructDefault(&rtcp, Heap());
        ASSERT_TRUE(JexIceMediaStreamGetLocalAddresses(&from->session.ice, 1, &handles[1 - i], &rtp,
                                                       false));
        if (!mux) {
          // Component 2 exists for RTCP of its own. With mux its vector stays empty and null is
          // passed in its place below.
          ASSERT_TRUE(JexIceMediaStreamGetLocalAddresses(&from->session.ice, 2, &handles[1 - i],
                                                         &rtcp, false));
        }
        EXPECT_TRUE(JexRtpSessionSetDestinations(&peers[i]->session, &rtp, mux ? nullptr : &rtcp,
                                                 &remote.d, i == 0 ? 1 : 0, &handles[i], nullptr,
                                                 nullptr));
        JexTransportAddressVectorDestruct(&rtp);
        JexTransportAddressVectorDestruct(&rtcp);
        JexStringDestruct(&ufrag);
        JexStringDestruct(&password);
      }
      for (TestPeer* p : peers) {
        // Both sides must have finished their checks before either sends, as each side's sending
        // depends on its own selected pair.
        ASSERT_TRUE(p->Wait([&] { return !p->connectivity.empty(); }));
        EXPECT_TRUE(p->connectivity[0]);
      }
      std::vector<uint8_t> payload = PayloadOf(5);
      for (uint16_t seq = 0; seq < 5; ++seq) {
        TestRtp p(0xA, seq), q(0xB, seq);
        ASSERT_TRUE(
            JexRtpSessionSendRtp(&a.session, &p.p, payload.data(), payload.size(), INT64_MAX));
        ASSERT_TRUE(
            JexRtpSessionSendRtp(&b.session, &q.p, payload.data(), payload.size(), INT64_MAX));
      }
      ASSERT_TRUE(b.WaitRtp(5));
      ASSERT_TRUE(a.WaitRtp(5));
      EXPECT_TRUE(b.WaitRtcp(JEX_RTCP_SR));
      EXPECT_TRUE(a.WaitRtcp(JEX_RTCP_SR));
      EXPECT_EQ(b.rtp[4].payload, payload);
      // The wire form is the selected pair's (host candidates of the
      // address's family, no relay), and RTCP counts its headers.
      JexWireForm form;
      JexRtpSessionGetWireForm(&a.session, &form);
      EXPECT_EQ(form.ipv6, ipv6);
      EXPECT_FALSE(form.relayed);
      EXPECT_EQ(a.session.rtcp.overhead, ipv6 ? 48u : 28u);
      // The buffer sizes act on the selected pair of component 1; asked over
      // ICE, the stream enlarges its sockets (never shrinks them).
      uint32_t size = 0, before = 0;
      EXPECT_TRUE(JexRtpSessionGetReceiveBufferSize(&a.session, &before));
      // 4096 is a request below the current size and must leave it as it was, while twice the
      // current size must raise it. The second result is compared with "greater", since the system
      // decides on the exact size.
      EXPECT_TRUE(JexRtpSessionSetReceiveBufferSize(&a.session, 4096));
      EXPECT_TRUE(JexRtpSessionGetReceiveBufferSize(&a.session, &size));
      EXPECT_EQ(size, before);
      EXPECT_TRUE(JexRtpSessionSetReceiveBufferSize(&a.session, before * 2));
      EXPECT_TRUE(JexRtpSessionGetReceiveBufferSize(&a.session, &size));
      EXPECT_GT(size, before);
      // A closed RTCP component stops B's RTCP, and only that.
      JexTestLogCapture log("all@JexRtp");
      // The listener function is called directly to stand for an event from the ICE stream, which
      // would be hard to provoke on loopback.
      JexRtpSessionOnIceComponentClosed(&b.session.ice, 2);
      EXPECT_FALSE(b.session.rtcp.started);
      EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO,
                          "B: ICE component 2 (RTCP connection) closed.  Stopping RTCP."),
                1);
      for (uint16_t seq = 5; seq < 8; ++seq) {
        TestRtp p(0xA, seq);
        ASSERT_TRUE(
            JexRtpSessionSendRtp(&a.session, &p.p, payload.data(), payload.size(), INT64_MAX));
      }
      // Five packets from before the RTCP component closed and three from after it.
      ASSERT_TRUE(b.WaitRtp(8));
      // The ICE path's changes reach the owner; a lost RTP component is a
      // lost media path, and the owner's restart makes a new generation
      // that gathers while the old one is kept.
      static std::vector<int32_t> paths;
      // The callback is a lambda converted to a plain function pointer and cannot capture, so it
      // writes to a static vector. That vector outlives a round and has to be emptied for each
      // case.
      paths.clear();
      JexRtpSessionSetMediaPathCallback(&b.session,
                                        [](JexRtpSession*, int32_t e) { paths.push_back(e); });
      // Four events go in and three come out: component 1 falls silent, answers again and is
      // closed, while the event for component 2 is ignored.
      JexRtpSessionOnIcePathState(&b.session.ice, 1, false);
      JexRtpSessionOnIcePathState(&b.session.ice, 2, false);  // RTP's path alone counts
      JexRtpSessionOnIcePathState(&b.session.ice, 1, true);
      JexRtpSessionOnIceComponentClosed(&b.session.ice, 1);
      EXPECT_EQ(paths, (std::vector<int32_t>{JEX_RTPSESSION_PATH_SILENT,
                                              JEX_RTPSESSION_PATH_ANSWERING,
                                              JEX_RTPSESSION_PATH_LOST}));
      EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "B: ICE component 1 closed.  Media path lost."), 1);
      JexSharedPtr fresh;
      JexSharedPtrConstructDefault(&fresh);
      bool restarted = false;
      EXPECT_TRUE(JexRtpSessionRestartIce(&b.session, &fresh, &restarted));
      EXPECT_NE(fresh.object, nullptr);
      // The restart hands out a new local state. The old handle is still held by the test, so the
      // two pointers cannot be equal by reuse of the same memory.
      EXPECT_NE(JexSharedPtrGet(&fresh), JexSharedPtrGet(&handles[1]));
      JexSharedPtrDestruct(&fresh);
      JexRtpSessionStop(&b.session, nullptr);
      EXPECT_FALSE(JexRtpSessionRestartIce(&b.session, nullptr, &restarted));  // not started
      // Checks that complete after the stop change nothing.
      JexRtpSessionOnIceConnectivityCheckingComplete(&b.session.ice, true, &handles[1], &b.session);
      EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG,
                          "B: connectivity checking complete (success=true) when !started -- race "
                          "with shutdown?"),
                1);
      EXPECT_FALSE(b.session.iceSuccess);
      JexRtpSessionStop(&a.session, "bye");
      // The handles are released before the ICE sessions they came from.
      for (JexSharedPtr& h : handles) JexSharedPtrDestruct(&h);
    }
    JexSharedPtrDestruct(&iceA);
    JexSharedPtrDestruct(&iceB);
  }
  JexIceUninitialize();
}

}  // namespace rtpsession_test
