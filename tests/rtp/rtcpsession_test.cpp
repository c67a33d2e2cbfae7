// The RTCP session driven by the test clock and a driven timer manager:
// regular compounds, reception, feedback, stop and restart.
#include "jex/rtp/jexrtcpsession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "jex/rtp/jexrtcpafb.h"
#include "rtptestutil.h"
#include "tests/common/failingallocator.h"
#include "tests/common/logcapture.h"

namespace rtcpsession_test {

namespace {

::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new RtpModuleEnvironment);

const JexTime kSecond = 1000000000;
const JexTime kStart = 1000 * kSecond;

struct Harness {
  static Harness* current;
  JexCriticalSection lock;
  JexTimerManager manager;
  JexRtcpSession session;
  std::vector<std::vector<uint8_t>> sent;
  std::vector<JexTime> sentAt;
  std::vector<uint32_t> receivedTypes;
  bool made = false;

  explicit Harness(uint32_t profile = 2, uint64_t bandwidth = 25000,
                   JexAllocator* allocator = Heap()) {
    current = this;
    JexTimeTestClockStart(kStart);
    JexCriticalSectionConstruct(&lock);
    JexTimerManagerConstructExternal(&manager, 16, 1, Heap());
    made = JexRtcpSessionConstruct(&session, profile, 1, Send, Received, nullptr, nullptr, &manager,
                                   kSecond, false, bandwidth, "test", this, &lock,
                                   allocator) != nullptr;
  }
  ~Harness() {
    if (made) {
      JexRtcpSessionStopRtcp(&session);
      JexRtcpSessionDestruct(&session);
    }
    JexTimerManagerDestructExternal(&manager);
    JexCriticalSectionDestruct(&lock);
    JexTimeTestClockStop();
    current = nullptr;
  }
  static void Send(JexRtcpSession*, const JexString* packet) {
    current->sent.push_back(BytesOf(packet));
    current->sentAt.push_back(JexTimeGetCurrentMonotonicTime());
  }
  static void Received(JexRtcpSession*, const JexRtcpPacket* p) {
    current->receivedTypes.push_back(p->packetType);
  }
  void Run(JexTime advance) {
    JexTimeTestClockAdvance(advance);
    JexTimerManagerExecute(&manager, 0);
  }
  void Receive(const std::vector<uint8_t>& bytes) {
    TestBuffer b(bytes);
    JexRtcpSessionRtcpReceived(&session, &b.buffer, nullptr, nullptr);
  }
  std::vector<uint32_t> Types(size_t i) {
    Compound c(sent.at(i));
    std::vector<uint32_t> out;
    for (size_t k = 0; k < c.Size(); ++k) out.push_back(c[k].packetType);
    return out;
  }
};
Harness* Harness::current = nullptr;

TEST(RtcpSessionTest, ConstructionChecksProfileAndMode) {
  JexCriticalSection lock;
  JexCriticalSectionConstruct(&lock);
  JexTimerManager manager;
  JexTimerManagerConstructExternal(&manager, 4, 1, Heap());
  JexRtcpSession s;
  EXPECT_EQ(JexRtcpSessionConstruct(&s, 3, 1, Harness::Send, nullptr, nullptr, nullptr, &manager,
                                    kSecond, false, 1, "x", nullptr, &lock, Heap()),
            nullptr);
  EXPECT_EQ(JexRtcpSessionConstruct(&s, 2, 2, Harness::Send, nullptr, nullptr, nullptr, &manager,
                                    kSecond, false, 1, "x", nullptr, &lock, Heap()),
            nullptr);
  ASSERT_NE(JexRtcpSessionConstruct(&s, 1, 1, Harness::Send, nullptr, nullptr, nullptr, &manager,
                                    kSecond, true, 1, "x", nullptr, &lock, Heap()),
            nullptr);
  EXPECT_EQ(s.regularInterval, 5 * kSecond);
  EXPECT_FALSE(s.reducedSize);
  JexRtcpSessionDestruct(&s);
  JexTimerManagerDestructExternal(&manager);
  JexCriticalSectionDestruct(&lock);
}

TEST(RtcpSessionTest, FirstCompoundAtOnceThenAfterRandomizedInterval) {
  Harness h(1);
  ASSERT_TRUE(h.made);
  ASSERT_TRUE(JexRtcpSessionSetLocalReceiver(&h.session, 0x1111));
  ASSERT_TRUE(JexRtcpSessionSetLocalMemberSdesItem(&h.session, 0x1111, 1, "me@host"));
  ASSERT_TRUE(JexRtcpSessionStartRtcp(&h.session));
  h.Run(0);
  ASSERT_EQ(h.sent.size(), 1u);
  EXPECT_EQ(h.Types(0), (std::vector<uint32_t>{201, 202}));
  h.Run(2 * kSecond);
  EXPECT_EQ(h.sent.size(), 1u);  // at least half of 5 s
  h.Run(6 * kSecond);            // at most 1.5 x 5 s
  EXPECT_EQ(h.sent.size(), 2u);
  EXPECT_GT(h.session.averageSize, 0u);
}

TEST(RtcpSessionTest, SenderReportsAndReportBlocks) {
  Harness h(2);
  JexRtpPacket p;
  JexRtpPacketConstruct(&p, Heap());
  p.ssrc = 0x2222;
  p.timestamp = 0;
  JexRtcpSessionRtpSent(&h.session, &p, nullptr, 100, 1700000000LL * kSecond, 90000);
  JexRtcpSessionSetLocalMemberSdesItem(&h.session, 0x2222, 1, "sender");
  p.ssrc = 0x3333;
  for (uint16_t s = 1; s <= 10; ++s) {
    p.sequenceNumber = s;
    EXPECT_TRUE(JexRtcpSessionRtpReceived(&h.session, &p, nullptr, 90000, nullptr,
                                          JexTimeGetCurrentMonotonicTime()));
  }
  ASSERT_TRUE(JexRtcpSessionStartRtcp(&h.session));
  h.Run(0);
  ASSERT_EQ(h.sent.size(), 1u);
  Compound c(h.sent[0]);
  ASSERT_TRUE(c.ok);
  ASSERT_EQ(c[0].packetType, 200u);
  EXPECT_EQ(c[0].sr.ssrc, 0x2222u);
  ASSERT_EQ(JexVectorGetSize(&c[0].sr.reportBlocks), 1u);
  EXPECT_EQ(c[0].sr.reportBlocks.begin[0].ssrc, 0x3333u);
  EXPECT_EQ(c[0].sr.reportBlocks.begin[0].extendedHighestSequence, 10u);
  JexRtpPacketDestruct(&p);
}

TEST(RtcpSessionTest, ReceptionUpdatesMembersAndReachesOwner) {
  Harness h(2);
  JexRtcpSessionSetLocalReceiver(&h.session, 0x1111);
  JexTestLogCapture log("warning@JexRtcp");
  h.Receive(
      Hex("80 c8 0006 00005555 e8a1b2c3 00000000 00000001 00000002 00000003"
          "81 ca 0003 00005555 01 02 6162 00000000"));
  EXPECT_EQ(h.receivedTypes, (std::vector<uint32_t>{200, 202}));
  ASSERT_EQ(JexVectorGetSize(&h.session.remoteMembers), 1u);
  JexRtcpRemoteMember* m = h.session.remoteMembers.begin[0];
  EXPECT_EQ(m->lastSrNtp, 0xe8a1b2c300000000ull);
  EXPECT_TRUE(JexStringEqualCStr(&m->cname, "ab"));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "changed CNAMEs"), 0);
  h.Receive(Hex("81 ca 0003 00005555 01 02 6364 00000000"));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING,
                      "Remote member 21845 changed CNAMEs (was ab, now cd) -- SSRC collision?"),
            1);
  // An RR without blocks creates nothing; a BYE forgets the member.
  h.Receive(Hex("80 c9 0001 00006666"));
  EXPECT_EQ(JexVectorGetSize(&h.session.remoteMembers), 1u);
  ASSERT_TRUE(JexRtcpSessionSendFir(&h.session, 0x5555));
  EXPECT_EQ(h.session.firCount, 1u);
  h.Receive(Hex("81 cb 0001 00005555"));
  EXPECT_EQ(JexVectorGetSize(&h.session.remoteMembers), 0u);
  EXPECT_EQ(h.session.firCount, 0u);
  // A compound that does not parse reaches neither the state nor the owner.
  size_t delivered = h.receivedTypes.size();
  h.Receive(Hex("80 c8 0009 00005555"));
  EXPECT_EQ(h.receivedTypes.size(), delivered);
}

// A compound with a record that does not hold what it names (here a
// transport-wide feedback whose run names more packets than its count) is
// refused whole and counted; the first is logged, the rest only counted,
// and a well-formed compound after them is read as before.
TEST(RtcpSessionTest, RefusedCompoundsAreCountedAndLoggedOnce) {
  Harness h(2);
  JexRtcpSessionSetLocalReceiver(&h.session, 0x1111);
  JexTestLogCapture log("warning@JexRtcp");
  const std::vector<uint8_t> overlong =
      Hex("80 c9 0001 00005555"
          "8f cd 0006 00005555 00001111 0000 0003 000000 00 2004 01 02 03 000000");
  const std::vector<uint8_t> cut =
      Hex("80 c9 0001 00005555"
          "8f cd 0005 00005555 00001111 0000 0003 000000 00 2003 05 06");
  for (int i = 0; i < 50; ++i) h.Receive(i % 2 ? overlong : cut);
  EXPECT_TRUE(h.receivedTypes.empty());
  EXPECT_EQ(JexRtcpSessionGetRefusedCompoundCount(&h.session), 50u);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "refused as malformed"), 1) << log.Dump();
  h.Receive(Hex("80 c9 0001 00005555"
                "8f cd 0006 00005555 00001111 0000 0003 000000 00 2003 01 02 03 000000"));
  EXPECT_EQ(h.receivedTypes, (std::vector<uint32_t>{201, 205}));
  EXPECT_EQ(JexRtcpSessionGetRefusedCompoundCount(&h.session), 50u);
}

// A transport arrival time left over from earlier socket-engine passes
// (a busy socket keeps its first trigger) does not shorten the round
// trip: it is measured when the report is processed.
TEST(RtcpSessionTest, RoundTripFromReceiverReport) {
  for (JexTime stale : {JexTime(-1), JexTime(2000000000)}) {
    Harness h(2);
    JexRtpPacket p;
    JexRtpPacketConstruct(&p, Heap());
    p.ssrc = 0x2222;
    p.timestamp = 0;
    JexRtcpSessionRtpSent(&h.session, &p, nullptr, 100, 1700000000LL * kSecond, 90000);
    JexRtcpSessionSetLocalMemberSdesItem(&h.session, 0x2222, 1, "sender");
    ASSERT_TRUE(JexRtcpSessionStartRtcp(&h.session));
    h.Run(0);
    Compound c(h.sent.at(0));
    ASSERT_EQ(c[0].packetType, 200u);
    uint32_t lsr = (uint32_t)(c[0].sr.ntpTimestamp >> 16);
    // The peer answers 1.25 s later, having held the SR for 1 s.
    JexTimeTestClockAdvance(1250000000);
    char hex[200];
    snprintf(hex, sizeof hex,
             "81 c9 0007 00007777 00002222 00000000 00000000 00000000 %08x 00010000", lsr);
    TestBuffer b(Hex(hex));
    JexTransportReceiveTime time;
    time.reference = time.arrival = JexTimeGetCurrentMonotonicTime() - stale;
    JexRtcpSessionRtcpReceived(&h.session, &b.buffer, nullptr, stale < 0 ? nullptr : &time);
    EXPECT_EQ(h.session.smoothedRtt / 8, 250000000) << stale;
    JexRtpPacketDestruct(&p);
  }
}

// At a call's start the first sender report and the first echo of the
// peer's sender report go out within 100 ms of being due, not at the
// regular slots (profile 1: 2.5 s and more apart); later ones keep the
// regular schedule.
TEST(RtcpSessionTest, FirstSenderReportAndFirstEchoGoOutEarly) {
  const JexTime wake = 100000001;
  Harness h(1);
  ASSERT_TRUE(h.made);
  ASSERT_TRUE(JexRtcpSessionSetLocalReceiver(&h.session, 0x1111));
  ASSERT_TRUE(JexRtcpSessionStartRtcp(&h.session));
  h.Run(0);
  ASSERT_EQ(h.sent.size(), 1u);
  EXPECT_EQ(h.Types(0)[0], 201u) << "nothing sent yet: a receiver report";
  h.Run(kSecond / 2);
  EXPECT_EQ(h.sent.size(), 1u) << "nothing due early";
  JexRtpPacket p;
  JexRtpPacketConstruct(&p, Heap());
  p.ssrc = 0x2222;
  p.timestamp = 0;
  JexRtcpSessionRtpSent(&h.session, &p, nullptr, 100, 1700000000LL * kSecond, 90000);
  h.Run(wake);
  ASSERT_EQ(h.sent.size(), 2u) << "the first sender report";
  const std::vector<uint32_t> types = h.Types(1);
  EXPECT_NE(std::find(types.begin(), types.end(), 200u), types.end());
  // The peer sends media and its sender report; the echo follows.
  p.ssrc = 0x7777;
  p.sequenceNumber = 1;
  EXPECT_TRUE(JexRtcpSessionRtpReceived(&h.session, &p, nullptr, 90000, nullptr,
                                        JexTimeGetCurrentMonotonicTime()));
  h.Receive(Hex("80 c8 0006 00007777 83aa7e80 00000000 00000000 00000001 00000064"));
  h.Run(wake);
  ASSERT_EQ(h.sent.size(), 3u) << "the first echo";
  {
    Compound c(h.sent[2]);
    ASSERT_TRUE(c.ok);
    ASSERT_EQ(c[0].packetType, 201u);
    ASSERT_EQ(JexVectorGetSize(&c[0].rr.reportBlocks), 1u);
    EXPECT_EQ(c[0].rr.reportBlocks.begin[0].ssrc, 0x7777u);
    EXPECT_EQ(c[0].rr.reportBlocks.begin[0].lastSr, 0x7e800000u);
  }
  // Later reports wait for their regular slot (2.5 s after the start at
  // the earliest; 0.8 s have passed).
  p.ssrc = 0x2222;
  JexRtcpSessionRtpSent(&h.session, &p, nullptr, 100, 1700000001LL * kSecond, 90000);
  h.Receive(Hex("80 c8 0006 00007777 83aa7e81 00000000 00000000 00000002 000000c8"));
  for (int i = 0; i < 10; ++i) h.Run(wake);
  EXPECT_EQ(h.sent.size(), 3u);
  JexRtpPacketDestruct(&p);
}

TEST(RtcpSessionTest, FeedbackCompoundAfterFir) {
  Harness h(2);
  JexRtcpSessionSetLocalReceiver(&h.session, 0x1111);
  JexRtcpSessionSetLocalMemberSdesItem(&h.session, 0x1111, 1, "me");
  ASSERT_TRUE(JexRtcpSessionStartRtcp(&h.session));
  h.Run(0);
  ASSERT_EQ(h.sent.size(), 1u);
  EXPECT_FALSE(JexRtcpSessionIsFirPending(&h.session, 0x5555));
  ASSERT_TRUE(JexRtcpSessionSendFir(&h.session, 0x5555));
  ASSERT_TRUE(JexRtcpSessionSendFir(&h.session, 0x5555));
  EXPECT_EQ(h.session.firCount, 1u);
  EXPECT_TRUE(JexRtcpSessionIsFirPending(&h.session, 0x5555));
  h.Run(100000000);  // the next feedback slot, well before the next report
  ASSERT_EQ(h.sent.size(), 2u);
  Compound c(h.sent[1]);
  ASSERT_TRUE(c.ok);
  ASSERT_EQ(c.Size(), 3u);
  EXPECT_EQ(c[0].packetType, 201u);
  EXPECT_EQ(c[1].packetType, 202u);
  EXPECT_EQ(c[2].packetType, 206u);
  EXPECT_EQ(c[2].fir.entries.begin[0].ssrc, 0x5555u);
  // The second call asked for the key frame already awaited: same request.
  EXPECT_EQ(c[2].fir.entries.begin[0].sequenceNumber, 0);
  ASSERT_TRUE(JexRtcpSessionClearFir(&h.session, 0x5555));
  EXPECT_EQ(h.session.firCount, 0u);
}

// One key-frame request as it left the session.
struct KeyFrameRequest {
  JexTime at;
  uint32_t fmt;        // 1 PLI, 4 FIR
  uint32_t mediaSsrc;  // of the PLI; the FIR's entry otherwise
  uint8_t sequence;    // of the FIR entry
};

std::vector<KeyFrameRequest> KeyFrameRequests(const Harness& h) {
  std::vector<KeyFrameRequest> out;
  for (size_t i = 0; i < h.sent.size(); ++i) {
    Compound c(h.sent[i]);
    for (size_t k = 0; k < c.Size(); ++k) {
      const JexRtcpPacket& p = c[k];
      if (p.packetType != JEX_RTCP_PSFB) continue;
      if (p.feedback.fmt == 1) out.push_back({h.sentAt[i], 1, p.feedback.mediaSsrc, 0});
      for (const JexRtcpFirEntry* e = p.feedback.fmt == 4 ? p.fir.entries.begin : nullptr;
           e != nullptr && e != p.fir.entries.end; ++e)
        out.push_back({h.sentAt[i], 4, e->ssrc, e->sequenceNumber});
    }
  }
  return out;
}

// The stream of the awaited key frame goes on sending (so that it is
// heard in every report interval).
struct Stream {
  JexRtpPacket packet;
  Stream() {
    JexRtpPacketConstruct(&packet, Heap());
    packet.ssrc = 0x5555;
    packet.timestamp = 0;
    packet.sequenceNumber = 0;
  }
  ~Stream() { JexRtpPacketDestruct(&packet); }
  // With transport feedback, a packet that is also reported (answered at
  // most every 50 ms).
  void Send(Harness* h, bool transportFeedback = false) {
    ++packet.sequenceNumber;
    packet.timestamp += 900;
    JexTransportReceiveTime time;
    time.reference = time.arrival = JexTimeGetCurrentMonotonicTime();
    (void)JexRtcpSessionRtpReceived(&h->session, &packet, nullptr, 90000, nullptr, time.arrival);
    if (transportFeedback)
      (void)JexRtcpSessionTransportSeqReceived(&h->session, packet.ssrc, packet.sequenceNumber,
                                               &time);
  }
};

void StartReceiving(Harness* h) {
  JexRtcpSessionSetLocalReceiver(&h->session, 0x1111);
  JexRtcpSessionSetLocalMemberSdesItem(&h->session, 0x1111, 1, "me");
  ASSERT_TRUE(JexRtcpSessionStartRtcp(&h->session));
  h->Run(0);
}

// What an awaited key frame is asked with, by what the peer negotiated.
TEST(RtcpSessionTest, KeyFrameRequestFollowsNegotiation) {
  struct Case {
    const char* name;
    uint32_t kinds;
    uint32_t fmt;  // 0: nothing goes out
  };
  const Case cases[] = {
      {"pli only", JEX_RTCP_KEY_FRAME_PLI, 1},
      {"fir only", JEX_RTCP_KEY_FRAME_FIR, 4},
      {"both", JEX_RTCP_KEY_FRAME_PLI | JEX_RTCP_KEY_FRAME_FIR, 1},
      {"none", 0, 0},
  };
  for (const Case& k : cases) {
    Harness h(2);
    JexRtcpSessionSetKeyFrameRequests(&h.session, k.kinds);
    StartReceiving(&h);
    ASSERT_TRUE(JexRtcpSessionSendFir(&h.session, 0x5555)) << k.name;
    EXPECT_TRUE(JexRtcpSessionIsFirPending(&h.session, 0x5555)) << k.name;
    h.Run(100000000);
    std::vector<KeyFrameRequest> r = KeyFrameRequests(h);
    if (k.fmt == 0) {
      EXPECT_TRUE(r.empty()) << k.name;
      continue;
    }
    ASSERT_EQ(r.size(), 1u) << k.name;
    EXPECT_EQ(r[0].fmt, k.fmt) << k.name;
    EXPECT_EQ(r[0].mediaSsrc, 0x5555u) << k.name;  // PLI: the media source
  }
}

// While a key frame is awaited, its request is repeated once per
// max(round trip, 200 ms), however often the owner asks again.
TEST(RtcpSessionTest, KeyFrameRequestsArePacedByTheRoundTrip) {
  for (JexTime rtt : {JexTime(50000000), JexTime(400000000)}) {
    Harness h(2, 2000000);  // enough RTCP bandwidth not to hold feedback back
    JexRtcpSessionSetKeyFrameRequests(&h.session, JEX_RTCP_KEY_FRAME_PLI);
    StartReceiving(&h);
    h.session.smoothedRtt = 8 * rtt;
    ASSERT_TRUE(JexArrivalTrackerSetSize(&h.session.transportTracker, 1024));
    Stream stream;
    JexTime start = JexTimeGetCurrentMonotonicTime();
    size_t compounds = h.sent.size();
    const uint32_t source = 0x5555;
    while (JexTimeGetCurrentMonotonicTime() - start < 2 * kSecond) {
      stream.Send(&h, true);
      ASSERT_TRUE(JexRtcpSessionSendFir(&h.session, 0x5555));
      // A REMB every round: feedback compounds go out as often as the
      // schedule allows.
      ASSERT_TRUE(JexRtcpSessionSendRemoteEstimatedBitrateFor(&h.session, 1e6f, &source, 1));
      h.Run(10000000);
    }
    ASSERT_GT(h.sent.size() - compounds, 40u) << "feedback flows";
    std::vector<KeyFrameRequest> r = KeyFrameRequests(h);
    JexTime interval = rtt > 200000000 ? rtt : 200000000;
    ASSERT_GE(r.size(), (size_t)(2 * kSecond / interval) - 2) << rtt;
    EXPECT_LE(r.size(), (size_t)(2 * kSecond / interval) + 1) << rtt;
    for (size_t i = 1; i < r.size(); ++i) EXPECT_GE(r[i].at - r[i - 1].at, interval) << rtt;
    // A key frame arrives: the requests stop.
    ASSERT_TRUE(JexRtcpSessionClearFir(&h.session, 0x5555));
    size_t before = r.size();
    for (int i = 0; i < 200; ++i) {
      stream.Send(&h);
      h.Run(10000000);
    }
    EXPECT_EQ(KeyFrameRequests(h).size(), before) << rtt;
  }
}

// Sent compounds from `from` on that carry a NACK or a key-frame request.
size_t FeedbackCompoundsFrom(const Harness& h, size_t from, bool nack) {
  size_t n = 0;
  for (size_t i = from; i < h.sent.size(); ++i) {
    Compound c(h.sent[i]);
    for (size_t k = 0; k < c.Size(); ++k) {
      const JexRtcpPacket& p = c[k];
      const bool key = p.packetType == JEX_RTCP_PSFB &&
                       (p.feedback.fmt == 1 || p.feedback.fmt == 4);
      const bool isNack = p.packetType == JEX_RTCP_RTPFB && p.feedback.fmt == 1;
      if (nack ? isNack : key) {
        ++n;
        break;
      }
    }
  }
  return n;
}

// A new key-frame request and the NACKs of a gap leave in an early
// compound at the instant they are made, whether the feedback timer was
// idle or set for a later slot (transport feedback keeps it busy), at the
// RTCP bandwidth of a receiver that hears nothing (10 kbit/s) as at a
// larger one; once an early compound went out, the next waits for the
// next scheduled compound.
TEST(RtcpSessionTest, KeyFrameRequestsAndGapNacksLeaveEarly) {
  struct Case {
    const char* name;
    uint64_t bandwidth;
    bool transportFeedback;
    bool nack;  // a gap rather than a key-frame request
  };
  const Case cases[] = {
      {"key frame, quiet feedback", 10000, false, false},
      {"key frame, busy feedback", 10000, true, false},
      {"key frame, 200 kbit/s", 200000, true, false},
      {"gap, quiet feedback", 10000, false, true},
      {"gap, busy feedback", 10000, true, true},
  };
  for (const Case& k : cases) {
    Harness h(2, k.bandwidth);
    JexRtcpSessionSetKeyFrameRequests(&h.session, JEX_RTCP_KEY_FRAME_PLI);
    StartReceiving(&h);
    if (k.transportFeedback) {
      ASSERT_TRUE(JexArrivalTrackerSetSize(&h.session.transportTracker, 1024)) << k.name;
    }
    Stream stream;
    for (int round = 0; round < 8; ++round) {
      // 1.3 s of media (past a regular report), then the request.
      for (int i = 0; i < 130 + 7 * round; ++i) {
        stream.Send(&h, k.transportFeedback);
        h.Run(10000000);
      }
      if (round == 0 && k.nack) {
        ASSERT_TRUE(JexRtcpSessionSetNackTracking(&h.session, 0x5555, 64));
      }
      const size_t before = h.sent.size();
      if (k.nack) {
        // Two packets lost: the owner asks for them when the next arrives.
        stream.packet.sequenceNumber += 2;
        stream.Send(&h, k.transportFeedback);
        for (uint16_t lost = 1; lost <= 2; ++lost)
          ASSERT_TRUE(JexRtcpSessionSendNack(&h.session, 0x5555,
                                             (uint16_t)(stream.packet.sequenceNumber - lost)));
      } else {
        ASSERT_TRUE(JexRtcpSessionSendFir(&h.session, 0x5555)) << k.name;
      }
      h.Run(0);
      EXPECT_EQ(FeedbackCompoundsFrom(h, before, k.nack), 1u)
          << k.name << ", round " << round << ": not at once";
      // A second request just after it waits for the next scheduled
      // compound: no second early one at this instant.
      if (!k.nack) {
        ASSERT_TRUE(JexRtcpSessionClearFir(&h.session, 0x5555));
        const size_t after = h.sent.size();
        ASSERT_TRUE(JexRtcpSessionSendFir(&h.session, 0x5555));
        h.Run(0);
        EXPECT_EQ(h.sent.size(), after) << k.name << ": a second early compound";
        for (int i = 0; i < 110 && FeedbackCompoundsFrom(h, after, false) == 0; ++i)
          h.Run(10000000);
        EXPECT_EQ(FeedbackCompoundsFrom(h, after, false), 1u)
            << k.name << ": the second request by the next regular report at the latest";
        ASSERT_TRUE(JexRtcpSessionClearFir(&h.session, 0x5555));
      } else {
        // The lost packets arrive (resent): nothing more is asked for.
        const uint16_t latest = stream.packet.sequenceNumber;
        stream.packet.sequenceNumber = (uint16_t)(latest - 3);
        stream.Send(&h, k.transportFeedback);
        stream.Send(&h, k.transportFeedback);
        stream.packet.sequenceNumber = latest;
        EXPECT_EQ(h.session.nackCount, 0u) << k.name;
      }
    }
  }
}

// A repeated FIR keeps its request's sequence number however long the key
// frame takes; the next request takes the next number.
TEST(RtcpSessionTest, FirRepetitionKeepsItsNumberAndANewRequestIncrements) {
  Harness h(2);
  StartReceiving(&h);
  Stream stream;
  ASSERT_TRUE(JexRtcpSessionSendFir(&h.session, 0x5555));
  for (int i = 0; i < 600; ++i) {  // 6 s awaited
    stream.Send(&h);
    h.Run(10000000);
  }
  std::vector<KeyFrameRequest> r = KeyFrameRequests(h);
  ASSERT_GE(r.size(), 10u);
  for (const KeyFrameRequest& q : r) {
    EXPECT_EQ(q.fmt, 4u);
    EXPECT_EQ(q.sequence, r[0].sequence);
  }
  ASSERT_TRUE(JexRtcpSessionClearFir(&h.session, 0x5555));
  ASSERT_TRUE(JexRtcpSessionSendFir(&h.session, 0x5555));
  h.Run(100000000);
  std::vector<KeyFrameRequest> after = KeyFrameRequests(h);
  ASSERT_EQ(after.size(), r.size() + 1);
  EXPECT_EQ(after.back().sequence, (uint8_t)(r[0].sequence + 1));
}

TEST(RtcpSessionTest, ProfileOneRefusesFeedback) {
  Harness h(1);
  EXPECT_FALSE(JexRtcpSessionSendFir(&h.session, 1));
  EXPECT_FALSE(JexRtcpSessionSendAvailableLinkBitrate(&h.session, 1));
  EXPECT_FALSE(JexRtcpSessionSendAbaFeedback(&h.session, 1, 2, 3, 4, 5, 6, 7));
  EXPECT_FALSE(JexRtcpSessionSetNackTracking(&h.session, 1, 64));
  EXPECT_FALSE(JexRtcpSessionSendNack(&h.session, 1, 5));
}

TEST(RtcpSessionTest, CoalescingAndPendingBound) {
  Harness h(2);
  JexRtcpSessionSetLocalReceiver(&h.session, 0x1111);
  ASSERT_TRUE(JexRtcpSessionSendAbaFeedback(&h.session, 1, 2, 3, 4, 5, 6, 7));
  ASSERT_TRUE(JexRtcpSessionSendAbaFeedback(&h.session, 10, 20, 30, 40, 50, 60, 70));
  ASSERT_TRUE(JexRtcpSessionSendAvailableLinkBitrate(&h.session, 1000));
  ASSERT_TRUE(JexRtcpSessionSendAvailableLinkBitrate(&h.session, 2000));
  ASSERT_EQ(JexVectorGetSize(&h.session.pending), 2u);
  EXPECT_EQ(h.session.pending.begin[0].abafb.timestamp, 10u);
  EXPECT_EQ(h.session.pending.begin[1].albr.bitrate, 2000u);
  // Older-style records accumulate, but only up to the bound.
  for (int i = 0; i < 300; ++i)
    ASSERT_TRUE(JexRtcpSessionSendOldAbaFeedback(&h.session, i, 1, 2, 3, 4));
  EXPECT_EQ(JexVectorGetSize(&h.session.pending), (size_t)JEX_RTCP_MAX_PENDING_FEEDBACK);
  EXPECT_EQ(h.session.pending.end[-1].oldAbafb.timestamp, 299u);
  ASSERT_TRUE(JexRtcpSessionStartRtcp(&h.session));
  JexRtcpSessionStopRtcp(&h.session);
  EXPECT_EQ(JexVectorGetSize(&h.session.pending), 0u);
}

TEST(RtcpSessionTest, StopKeepsRtpReceptionAndRestartReopensRtcp) {
  Harness h(2);
  JexRtcpSessionSetLocalReceiver(&h.session, 0x1111);
  JexRtcpSessionSetLocalMemberSdesItem(&h.session, 0x1111, 1, "me");
  ASSERT_TRUE(JexRtcpSessionStartRtcp(&h.session));
  h.Run(0);
  // Bandwidth 0 stops RTCP: RTCP is dropped, RTP is still counted.
  ASSERT_TRUE(JexRtcpSessionSetSessionBandwidth(&h.session, 0));
  EXPECT_FALSE(h.session.started);
  h.Receive(Hex("80 c9 0001 00006666"));
  EXPECT_TRUE(h.receivedTypes.empty());
  JexRtpPacket p;
  JexRtpPacketConstruct(&p, Heap());
  p.ssrc = 0x4444;
  p.sequenceNumber = 9;
  p.timestamp = 0;
  EXPECT_TRUE(JexRtcpSessionRtpReceived(&h.session, &p, nullptr, 90000, nullptr,
                                        JexTimeGetCurrentMonotonicTime()));
  ASSERT_EQ(JexVectorGetSize(&h.session.remoteMembers), 1u);
  EXPECT_EQ(h.session.remoteMembers.begin[0]->received, 1u);
  size_t before = h.sent.size();
  h.Run(20 * kSecond);
  EXPECT_EQ(h.sent.size(), before);  // no timer runs while stopped
  // Back to a bandwidth: an immediate report, and RTCP is received again.
  ASSERT_TRUE(JexRtcpSessionSetSessionBandwidth(&h.session, 25000));
  h.Run(0);
  EXPECT_EQ(h.sent.size(), before + 1);
  h.Receive(Hex("80 c9 0001 00006666"));
  EXPECT_EQ(h.receivedTypes, (std::vector<uint32_t>{201}));
  JexRtpPacketDestruct(&p);
}

TEST(RtcpSessionTest, RemovingLastLocalMemberSendsGoodbyeAndStops) {
  Harness h(2);
  JexRtcpSessionSetLocalReceiver(&h.session, 0x1111);
  JexRtcpSessionSetLocalMemberSdesItem(&h.session, 0x1111, 1, "me");
  ASSERT_TRUE(JexRtcpSessionStartRtcp(&h.session));
  h.Run(0);
  EXPECT_FALSE(JexRtcpSessionRemoveLocalMember(&h.session, 0x9999, "x"));
  ASSERT_TRUE(JexRtcpSessionRemoveLocalMember(&h.session, 0x1111, "Session closed"));
  ASSERT_EQ(h.sent.size(), 2u);
  Compound c(h.sent[1]);
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(h.Types(1), (std::vector<uint32_t>{201, 202, 203}));
  EXPECT_TRUE(JexStringEqualCStr(&c[2].bye.reason, "Session closed"));
  EXPECT_FALSE(h.session.started);
}

TEST(RtcpSessionTest, NacksAndShowAcknowledgements) {
  Harness h(2);
  JexRtcpSessionSetLocalReceiver(&h.session, 0x1111);
  JexRtcpSessionSetLocalMemberSdesItem(&h.session, 0x1111, 1, "me");
  JexRtpPacket p;
  JexRtpPacketConstruct(&p, Heap());
  p.ssrc = 0x4444;
  p.timestamp = 0;
  p.sequenceNumber = 10;
  JexRtcpSessionRtpReceived(&h.session, &p, nullptr, 90000, nullptr,
                            JexTimeGetCurrentMonotonicTime());
  EXPECT_FALSE(JexRtcpSessionSendNack(&h.session, 0x4444, 12));  // no NACK tracking yet
  ASSERT_TRUE(JexRtcpSessionSetNackTracking(&h.session, 0x4444, 64));
  ASSERT_TRUE(JexRtcpSessionSendNack(&h.session, 0x4444, 12));
  EXPECT_EQ(h.session.nackCount, 1u);
  EXPECT_TRUE(JexRtcpSessionIsPacketNacked(&h.session, 0x4444, 12));
  // SHOW 10 then 9 from one sender: one pending acknowledgement with 10.
  h.Receive(Hex("8f ce 0004 00000009 00001111 517a0003 0a 000000"));
  h.Receive(Hex("8f ce 0004 00000009 00001111 517a0003 09 000000"));
  size_t acks = 0;
  for (JexRtcpPacket* q = h.session.pending.begin; q != h.session.pending.end; ++q)
    if (q->packetType == 206 && q->feedback.fmt == 15 && q->afb.subtype == 4) {
      ++acks;
      EXPECT_EQ(q->showAck.sequenceNumber, 10);
    }
  EXPECT_EQ(acks, 1u);
  ASSERT_TRUE(JexRtcpSessionStartRtcp(&h.session));
  h.Run(0);
  ASSERT_EQ(h.sent.size(), 1u);
  Compound c(h.sent[0]);
  ASSERT_TRUE(c.ok);
  bool sawNack = false, sawAck = false;
  for (size_t i = 0; i < c.Size(); ++i) {
    if (c[i].packetType == 205 && c[i].feedback.fmt == 1)
      sawNack = c[i].nack.items.begin[0].pid == 12;
    if (c[i].packetType == 206 && c[i].feedback.fmt == 15) sawAck = true;
  }
  EXPECT_TRUE(sawNack);
  EXPECT_TRUE(sawAck);
  JexRtpPacketDestruct(&p);
}

TEST(RtcpSessionTest, SixteenSourcesAndTwentyGoodbyes) {
  Harness h(2);
  for (uint32_t i = 0; i < 20; ++i) {
    char cname[16];
    snprintf(cname, sizeof cname, "m%u", i);
    ASSERT_TRUE(JexRtcpSessionSetLocalMemberSdesItem(&h.session, 0x100 + i, 1, cname));
  }
  JexRtpPacket p;
  JexRtpPacketConstruct(&p, Heap());
  p.timestamp = 0;
  p.sequenceNumber = 1;
  for (uint32_t i = 0; i < 16; ++i) {
    p.ssrc = 0x9000 + i;
    JexRtcpSessionRtpReceived(&h.session, &p, nullptr, 90000, nullptr,
                              JexTimeGetCurrentMonotonicTime());
  }
  ASSERT_TRUE(JexRtcpSessionStartRtcp(&h.session));
  h.Run(0);
  ASSERT_EQ(h.sent.size(), 1u);
  Compound c(h.sent[0]);
  ASSERT_TRUE(c.ok);
  ASSERT_GE(c.Size(), 3u);
  EXPECT_EQ(c[0].packetType, 201u);
  EXPECT_EQ(JexVectorGetSize(&c[0].rr.reportBlocks), 15u);
  EXPECT_EQ(c[1].packetType, 201u);
  EXPECT_EQ(JexVectorGetSize(&c[1].rr.reportBlocks), 1u);
  EXPECT_EQ(c[1].rr.ssrc, c[0].rr.ssrc);
  EXPECT_EQ(c[2].packetType, 202u);
  EXPECT_EQ(JexVectorGetSize(&c[2].sdes.chunks), 15u);
  ASSERT_TRUE(JexRtcpSessionRemoveAllLocalMembers(&h.session, "Session closed"));
  ASSERT_EQ(h.sent.size(), 2u);
  EXPECT_EQ(h.Types(1), (std::vector<uint32_t>{201, 202, 202, 203, 203}));
  Compound bye(h.sent[1]);
  EXPECT_EQ(JexVectorGetSize(&bye[3].bye.sources), 15u);
  EXPECT_EQ(JexVectorGetSize(&bye[4].bye.sources), 5u);
  EXPECT_TRUE(JexStringEqualCStr(&bye[4].bye.reason, "Session closed"));
  JexRtpPacketDestruct(&p);
}

TEST(RtcpSessionTest, LargeFeedbackSplitsWithPrefix) {
  Harness h(2);
  JexRtcpSessionSetLocalReceiver(&h.session, 0x1111);
  JexRtcpSessionSetLocalMemberSdesItem(&h.session, 0x1111, 1, "me");
  for (int i = 0; i < 60; ++i)
    ASSERT_TRUE(JexRtcpSessionSendOldAbaFeedback(&h.session, i, 1, 2, 3, 4));
  ASSERT_TRUE(JexRtcpSessionStartRtcp(&h.session));
  h.Run(0);
  ASSERT_EQ(h.sent.size(), 2u);  // 60 x 32 octets do not fit 1272
  EXPECT_LE(h.sent[0].size(), 1272u);
  std::vector<uint32_t> second = h.Types(1);
  ASSERT_GE(second.size(), 3u);
  EXPECT_EQ(second[0], 201u);
  EXPECT_EQ(second[1], 202u);
  EXPECT_EQ(second[2], 205u);
  size_t records = 0;
  for (size_t i = 0; i < 2; ++i)
    for (uint32_t t : h.Types(i))
      if (t == 205) ++records;
  EXPECT_EQ(records, 60u);
}

TEST(RtcpSessionTest, CongestionFeedbackFromArrivalTracking) {
  Harness h(2);
  JexRtcpSessionSetLocalReceiver(&h.session, 0x1111);
  JexRtcpSessionSetLocalMemberSdesItem(&h.session, 0x1111, 1, "me");
  ASSERT_TRUE(JexRtcpSessionSetArrivalTracking(&h.session, 1024));
  ASSERT_TRUE(JexRtcpSessionStartRtcp(&h.session));
  h.Run(0);
  JexRtpPacket p;
  JexRtpPacketConstruct(&p, Heap());
  p.ssrc = 0x4444;
  p.timestamp = 0;
  for (uint16_t s = 1; s <= 5; ++s) {
    p.sequenceNumber = s;
    JexTime now = JexTimeGetCurrentMonotonicTime();
    JexTransportReceiveTime t = {now, now};
    ASSERT_TRUE(JexRtcpSessionRtpReceived(&h.session, &p, nullptr, 90000, &t, now));
  }
  EXPECT_EQ(h.session.arrivalCount, 1u);
  h.Run(100000000);
  ASSERT_EQ(h.sent.size(), 2u);
  Compound c(h.sent[1]);
  ASSERT_TRUE(c.ok);
  const JexRtcpPacket& last = c[c.Size() - 1];
  ASSERT_EQ(last.packetType, 205u);
  ASSERT_EQ(last.feedback.fmt, 14u);
  ASSERT_EQ(JexVectorGetSize(&last.ccfb.blocks), 1u);
  EXPECT_EQ(JexVectorGetSize(&last.ccfb.blocks.begin[0].metrics), 5u);
  EXPECT_EQ(h.session.arrivalCount, 0u);
  ASSERT_TRUE(JexRtcpSessionSetArrivalTracking(&h.session, 0));
  EXPECT_FALSE(h.session.remoteMembers.begin[0]->hasArrivalTracker);
  JexRtpPacketDestruct(&p);
}

// Reception on two threads while a third stops and restarts RTCP: every
// owner callback sees an intact record of its own compound.
TEST(RtcpSessionTest, ConcurrentReceptionAndStops) {
  Harness h(2);
  JexRtcpSessionSetLocalReceiver(&h.session, 0x1111);
  JexRtcpSessionSetLocalMemberSdesItem(&h.session, 0x1111, 1, "me");
  static std::atomic<int> bad{0};
  static std::atomic<int> seen{0};
  bad = 0;
  seen = 0;
  h.session.packetReceived = [](JexRtcpSession*, const JexRtcpPacket* p) {
    ++seen;
    if (p->packetType == JEX_RTCP_RR && p->rr.ssrc != 0x7777) ++bad;
    if (p->packetType == JEX_RTCP_SDES &&
        (JexVectorGetSize(&p->sdes.chunks) != 1 || p->sdes.chunks.begin[0].ssrc != 0x8888))
      ++bad;
  };
  ASSERT_TRUE(JexRtcpSessionStartRtcp(&h.session));
  std::vector<uint8_t> rr = Hex("80 c9 0001 00007777");
  std::vector<uint8_t> sdes = Hex("81 ca 0003 00008888 01 02 6162 00000000");
  auto receiver = [&](const std::vector<uint8_t>& bytes) {
    TestBuffer b(bytes);
    // Compounds arriving while RTCP is stopped are dropped; a loaded machine
    // may stall the stopper in a stopped state for all 2000 of them. The
    // stopper ends with RTCP started, so going on until one got through ends.
    for (int i = 0; i < 2000 || seen.load() == 0; ++i)
      JexRtcpSessionRtcpReceived(&h.session, &b.buffer, nullptr, nullptr);
  };
  std::thread a(receiver, rr), b(receiver, sdes);
  std::thread c([&] {
    for (int i = 0; i < 200; ++i) {
      JexRtcpSessionSetSessionBandwidth(&h.session, 0);
      JexRtcpSessionSetSessionBandwidth(&h.session, 25000);
    }
  });
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(seen.load(), 0);
}

// An SR of that sender, without report blocks.
std::vector<uint8_t> SenderReport(uint32_t ssrc) {
  std::vector<uint8_t> b = Hex("80 c8 0006");
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back((uint8_t)(ssrc >> shift));
  b.resize(28, 0);
  return b;
}

void ReceiveRtp(Harness* h, uint32_t ssrc, uint16_t sequence) {
  JexRtpPacket p;
  JexRtpPacketConstruct(&p, Heap());
  p.ssrc = ssrc;
  p.sequenceNumber = sequence;
  p.timestamp = 0;
  JexRtcpSessionRtpReceived(&h->session, &p, nullptr, 90000, nullptr,
                            JexTimeGetCurrentMonotonicTime());
  JexRtpPacketDestruct(&p);
}

bool HasRemote(Harness* h, uint32_t ssrc) {
  for (JexRtcpRemoteMember** m = h->session.remoteMembers.begin; m != h->session.remoteMembers.end;
       ++m)
    if ((*m)->ssrc == ssrc) return true;
  return false;
}

// A source heard neither by RTP nor by RTCP for five report intervals (at
// least 5 s each) leaves the table and the reports; one that keeps sending
// stays. The regular interval here is 1 s, so the time-out is 25 s.
TEST(RtcpSessionTest, SilentRemoteMembersTimeOut) {
  Harness h(2);
  JexRtcpSessionSetLocalReceiver(&h.session, 0x1111);
  JexRtcpSessionSetLocalMemberSdesItem(&h.session, 0x1111, 1, "me");
  JexTestLogCapture log("info@JexRtcp");
  ASSERT_TRUE(JexRtcpSessionStartRtcp(&h.session));
  ReceiveRtp(&h, 0xA0A0, 1);
  h.Receive(SenderReport(0xB0B0));
  ASSERT_TRUE(JexRtcpSessionSendFir(&h.session, 0xB0B0));
  uint16_t sequence = 2;
  for (int second = 1; second <= 24; ++second) {
    ReceiveRtp(&h, 0xA0A0, sequence++);
    h.Run(kSecond);
  }
  EXPECT_TRUE(HasRemote(&h, 0xB0B0));  // 24 s: not yet
  for (int second = 25; second <= 28; ++second) {
    ReceiveRtp(&h, 0xA0A0, sequence++);
    h.Run(kSecond);
  }
  EXPECT_FALSE(HasRemote(&h, 0xB0B0));
  EXPECT_TRUE(HasRemote(&h, 0xA0A0));
  EXPECT_EQ(h.session.firCount, 0u);  // what the member held went with it
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "1 remote members timed out, 1 remain"), 1) << log.Dump();
  // A source that comes back is a new member.
  h.Receive(SenderReport(0xB0B0));
  EXPECT_TRUE(HasRemote(&h, 0xB0B0));
}

// A spray of random SSRCs over RTP and RTCP fills the table to its bound
// and no further: memory stays where it was once the table is full, the
// refusal is logged once, and a source that keeps sending outlives the
// spray's members, after which new sources are taken again.
TEST(RtcpSessionTest, RandomSsrcSprayKeepsTheTableBounded) {
  JexTestFailingAllocator fa;
  {
    Harness h(2, 25000, fa);
    ASSERT_TRUE(h.made);
    JexRtcpSessionSetLocalReceiver(&h.session, 0x1111);
    JexRtcpSessionSetLocalMemberSdesItem(&h.session, 0x1111, 1, "me");
    JexTestLogCapture log("warning@JexRtcp");
    ReceiveRtp(&h, 0xA0A0, 1);
    uint64_t random = 42;
    auto next = [&] {
      random = random * 6364136223846793005ull + 1442695040888963407ull;
      return (uint32_t)(random >> 32) | 0x10000u;  // never 0x1111 nor 0xA0A0
    };
    auto spray = [&](int count) {
      for (int i = 0; i < count; ++i) {
        if (i % 2 == 0)
          ReceiveRtp(&h, next(), (uint16_t)i);
        else
          h.Receive(SenderReport(next()));
      }
    };
    spray(JEX_RTCP_MAX_REMOTE_MEMBERS + 100);
    EXPECT_EQ(JexVectorGetSize(&h.session.remoteMembers), (JexSizeT)JEX_RTCP_MAX_REMOTE_MEMBERS);
    EXPECT_EQ(h.session.remoteIndex.size, (JexSizeT)JEX_RTCP_MAX_REMOTE_MEMBERS);
    JexSizeT full = fa.OutstandingBytes();
    spray(20000);
    EXPECT_EQ(JexVectorGetSize(&h.session.remoteMembers), (JexSizeT)JEX_RTCP_MAX_REMOTE_MEMBERS);
    EXPECT_EQ(fa.OutstandingBytes(), full);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "refusing source"), 1) << log.Dump();

    ASSERT_TRUE(JexRtcpSessionStartRtcp(&h.session));
    for (uint16_t second = 1; second <= 28; ++second) {
      ReceiveRtp(&h, 0xA0A0, (uint16_t)(1 + second));
      h.Run(kSecond);
    }
    EXPECT_EQ(JexVectorGetSize(&h.session.remoteMembers), 1u);
    EXPECT_EQ(h.session.remoteIndex.size, 1u);
    EXPECT_TRUE(HasRemote(&h, 0xA0A0));
    spray(JEX_RTCP_MAX_REMOTE_MEMBERS + 1);
    EXPECT_EQ(JexVectorGetSize(&h.session.remoteMembers), (JexSizeT)JEX_RTCP_MAX_REMOTE_MEMBERS);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "refusing source"), 2) << log.Dump();
  }
  EXPECT_EQ(fa.Problems(), "");
}

// A call in steady state: the local sender's reports with its SDES, the
// remote sender's reports and SDES received and its RTP packets counted.
// Once the records have been made, neither building nor reading a report
// allocates.
TEST(RtcpSessionTest, SteadyReportsAllocateNothing) {
  JexTestFailingAllocator fa;
  {
    Harness h(2, 25000, fa);
    ASSERT_TRUE(h.made);
    JexRtpPacket p;
    JexRtpPacketConstruct(&p, Heap());
    p.ssrc = 0x2222;
    ASSERT_TRUE(JexRtcpSessionSetLocalMemberSdesItem(&h.session, 0x2222, 1, "sender@host"));
    std::vector<uint8_t> remote = SenderReport(0x5555);
    std::vector<uint8_t> sdes = Hex("81 ca 0004 00005555 01 07 72656d6f7465 00 000000");
    remote.insert(remote.end(), sdes.begin(), sdes.end());
    ASSERT_TRUE(JexRtcpSessionStartRtcp(&h.session));
    uint16_t sequence = 1;
    JexSizeT warm = 0;
    for (int second = 0; second < 40; ++second) {
      if (second == 10) warm = fa.AllocationAttempts();
      for (int i = 0; i < 50; ++i) {
        p.sequenceNumber = sequence;
        p.timestamp = sequence * 1800u;
        JexRtcpSessionRtpSent(&h.session, &p, nullptr, 100, (1700000000LL + second) * kSecond,
                              90000);
        ReceiveRtp(&h, 0x5555, sequence++);
      }
      h.Receive(remote);
      h.Run(kSecond);
    }
    EXPECT_GT(h.sent.size(), 20u);
    EXPECT_EQ(fa.AllocationAttempts(), warm);
    // A longer CNAME and a second item reach the next report through the
    // kept records.
    ASSERT_TRUE(JexRtcpSessionSetLocalMemberSdesItem(&h.session, 0x2222, 1,
                                                     "a-much-longer-sender@host.example"));
    ASSERT_TRUE(JexRtcpSessionSetLocalMemberSdesItem(&h.session, 0x2222, 2, "Sender"));
    size_t before = h.sent.size();
    for (int second = 0; second < 3; ++second) {
      JexRtcpSessionRtpSent(&h.session, &p, nullptr, 100, 1700000100LL * kSecond, 90000);
      h.Run(kSecond);
    }
    ASSERT_GT(h.sent.size(), before);
    Compound c(h.sent.back());
    ASSERT_TRUE(c.ok);
    ASSERT_EQ(c.Size(), 2u);
    ASSERT_EQ(c[1].packetType, 202u);
    ASSERT_EQ(JexVectorGetSize(&c[1].sdes.chunks), 1u);
    const JexRtcpSdesChunk& chunk = c[1].sdes.chunks.begin[0];
    EXPECT_EQ(chunk.ssrc, 0x2222u);
    ASSERT_EQ(JexVectorGetSize(&chunk.items), 2u);
    EXPECT_TRUE(
        JexStringEqualCStr(&chunk.items.begin[0].text, "a-much-longer-sender@host.example"));
    EXPECT_TRUE(JexStringEqualCStr(&chunk.items.begin[1].text, "Sender"));
    JexRtpPacketDestruct(&p);
  }
  EXPECT_EQ(fa.Problems(), "");
}

// With more than two taking part (remote sources of two CNAMEs), the early
// compound waits a random share of half the feedback interval, never more.
// A gap seen on a decode thread while the feedback timer's callback runs
// on its lane and waits for the session's lock (a regular compound had
// moved the next feedback slot past now): the early compound is armed
// once the lock is let go. Armed under the lock, moving the timer waited
// for the callback, which waited for the lock the mover held, and the
// whole call stopped. The three threads meet in either order each round.
TEST(RtcpSessionTest, AGapWhileTheFeedbackCallbackWaitsForTheLockDoesNotStopTheSession) {
  Harness h(2);
  StartReceiving(&h);
  Stream stream;
  stream.Send(&h);
  ASSERT_TRUE(JexRtcpSessionSetNackTracking(&h.session, 0x5555, 64));
  for (int round = 0; round < 24; ++round) {
    stream.packet.sequenceNumber += 2;
    stream.Send(&h);
    const uint16_t lost = (uint16_t)(stream.packet.sequenceNumber - 1);
    // The first of the two asked for at once: the callback is due now.
    JexCriticalSectionEnter(&h.lock);
    h.session.allowEarly = true;
    JexCriticalSectionLeave(&h.lock);
    ASSERT_TRUE(JexRtcpSessionSendNack(&h.session, 0x5555, (uint16_t)(lost - 1)));
    ASSERT_TRUE(JexTimerIsPending(&h.session.feedbackTimer));
    JexCriticalSectionEnter(&h.lock);
    h.session.allowEarly = true;
    h.session.nextFeedbackTime = JexTimeGetCurrentMonotonicTime() + kSecond;
    // Each waits for the lock in turn (the first to wait is the first to
    // have it on most systems): the NACK first in even rounds.
    std::future<bool> gap;
    std::thread lane;
    for (int k = 0; k < 2; ++k) {
      if ((k == 0) == (round % 2 == 0))
        gap = std::async(std::launch::async,
                         [&] { return JexRtcpSessionSendNack(&h.session, 0x5555, lost); });
      else
        lane = std::thread([&] { JexTimerManagerExecute(&h.manager, 0); });
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    JexCriticalSectionLeave(&h.lock);
    if (gap.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      // The threads cannot be unwound: say so and end the process.
      fprintf(stderr, "round %d: a NACK and the feedback timer's callback wait for each other\n",
              round);
      fflush(stderr);
      std::_Exit(1);
    }
    EXPECT_TRUE(gap.get()) << "round " << round;
    lane.join();
    h.Run(0);
    h.Run(kSecond / 10);
  }
  EXPECT_GE(h.sent.size(), 24u);
}

TEST(RtcpSessionTest, EarlyFeedbackIsDitheredInALargerGroup) {
  Harness h(2, 10000);
  JexRtcpSessionSetKeyFrameRequests(&h.session, JEX_RTCP_KEY_FRAME_PLI);
  StartReceiving(&h);
  h.Receive(Hex("81 ca 0003 00005555 01 02 6162 00000000"));  // CNAME "ab"
  h.Receive(Hex("81 ca 0003 00006666 01 02 6364 00000000"));  // CNAME "cd"
  Stream stream;
  std::vector<JexTime> waits;
  for (int round = 0; round < 12; ++round) {
    for (int i = 0; i < 130; ++i) {
      stream.Send(&h);
      ReceiveRtp(&h, 0x6666, (uint16_t)(round * 200 + i));
      h.Run(10000000);
    }
    const size_t before = h.sent.size();
    const JexTime asked = JexTimeGetCurrentMonotonicTime();
    // Half the feedback interval: an average compound at the bandwidth.
    const JexTime half =
        (JexTime)(((h.session.averageSize + 8) >> 4) * 8 * kSecond / h.session.sessionBandwidth) /
        2;
    ASSERT_TRUE(JexRtcpSessionSendFir(&h.session, 0x5555));
    JexTime wait = -1;
    for (int i = 0; i <= 1000 && wait < 0; ++i) {
      if (i > 0) h.Run(1000000);
      for (size_t c = before; c < h.sent.size() && wait < 0; ++c)
        if (FeedbackCompoundsFrom(h, c, false) != FeedbackCompoundsFrom(h, c + 1, false))
          wait = h.sentAt[c] - asked;
    }
    ASSERT_GE(wait, 0) << round;
    EXPECT_LE(wait, half + 1000000) << round;
    waits.push_back(wait);
    ASSERT_TRUE(JexRtcpSessionClearFir(&h.session, 0x5555));
  }
  std::sort(waits.begin(), waits.end());
  EXPECT_LT(waits.front(), waits.back()) << "the same wait every time: no dithering";
}

// The transport-wide numbers of a busy leg (one packet a millisecond) as
// this session answers them: every number reported once, in answers at
// most every 50 ms, however often the feedback schedule of a session of
// this bandwidth would allow one.
struct TransportLeg {
  Harness* h;
  uint16_t sequence = 0;
  std::vector<JexTime> answers;  // when each compound with transport-wide feedback left
  std::vector<int> reported;     // times each number was reported as received
  explicit TransportLeg(Harness* harness) : h(harness), reported(65536, 0) {
    JexCriticalSectionEnter(&h->lock);
    EXPECT_TRUE(JexArrivalTrackerSetSize(&h->session.transportTracker, 1024));
    JexCriticalSectionLeave(&h->lock);
  }
  // One packet a millisecond for ms milliseconds.
  void Run(int ms) {
    for (int i = 0; i < ms; ++i) {
      JexTime now = JexTimeGetCurrentMonotonicTime();
      JexTransportReceiveTime t = {now, now};
      ASSERT_TRUE(JexRtcpSessionTransportSeqReceived(&h->session, 0x5555, ++sequence, &t));
      ReceiveRtp(h, 0x5555, sequence);
      size_t before = h->sent.size();
      h->Run(1000000);
      for (size_t k = before; k < h->sent.size(); ++k) Read(k);
    }
  }
  void Read(size_t k) {
    Compound c(h->sent[k]);
    ASSERT_TRUE(c.ok);
    bool any = false;
    for (size_t i = 0; i < c.Size(); ++i) {
      const JexRtcpPacket& p = c[i];
      if (p.packetType != JEX_RTCP_RTPFB || p.feedback.fmt != 15) continue;
      any = true;
      uint16_t q = p.transportCc.baseSequence;
      for (const JexRtcpTransportCcResult* r = p.transportCc.results.begin;
           r != p.transportCc.results.end; ++r, ++q)
        if (r->received) ++reported[q];
    }
    if (any) answers.push_back(h->sentAt[k]);
  }
};

TEST(RtcpSessionTest, TransportFeedbackIsBatched) {
  Harness h(2, 4000000);
  StartReceiving(&h);
  TransportLeg leg(&h);
  leg.Run(2000);
  leg.Run(100);  // the last numbers' answer
  ASSERT_GE(leg.answers.size(), 10u);
  EXPECT_LE(leg.answers.size(), 2100u / 50 + 2);
  for (size_t i = 1; i < leg.answers.size(); ++i)
    EXPECT_GE(leg.answers[i] - leg.answers[i - 1], 50 * 1000000) << "answer " << i;
  for (uint16_t q = 1; q <= 2000; ++q) EXPECT_EQ(leg.reported[q], 1) << "number " << q;
}

// Feedback on a busy leg (transport-wide answers, REMB beside them, with
// the full compound's report and SDES before them) reuses the records and
// buffers of the last: nothing is allocated once the first have gone.
TEST(RtcpSessionTest, SteadyFeedbackAllocatesNothing) {
  JexTestFailingAllocator fa;
  {
    Harness h(2, 4000000, fa);
    ASSERT_TRUE(h.made);
    StartReceiving(&h);
    TransportLeg leg(&h);
    const uint32_t ssrcs[] = {0x5555, 0x6666};
    JexSizeT warm = 0;
    for (int round = 0; round < 60; ++round) {
      if (round == 20) warm = fa.AllocationAttempts();
      ASSERT_TRUE(JexRtcpSessionSendRemoteEstimatedBitrateFor(&h.session, 1e6f + round, ssrcs, 2));
      leg.Run(250);
    }
    EXPECT_EQ(fa.AllocationAttempts(), warm);
    EXPECT_GT(leg.answers.size(), 100u);
    int remb = 0;
    for (size_t k = 0; k < h.sent.size(); ++k) {
      Compound c(h.sent[k]);
      for (size_t i = 0; i < c.Size(); ++i)
        if (c[i].packetType == JEX_RTCP_PSFB && c[i].feedback.fmt == 15 &&
            c[i].afb.subtype == JEX_RTCP_AFB_REMB) {
          ++remb;
          EXPECT_EQ(JexVectorGetSize(&c[i].remb.ssrcs), 2u);
        }
    }
    EXPECT_EQ(remb, 60);
  }
  EXPECT_EQ(fa.Problems(), "");
}

TEST(RtcpSessionTest, ConstructUnderFailingAllocator) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    Harness h(2, 25000, a);
    if (!h.made) return false;
    bool ok = JexRtcpSessionSetLocalReceiver(&h.session, 1) &&
              JexRtcpSessionSetLocalMemberSdesItem(&h.session, 1, 1, "me") &&
              JexRtcpSessionStartRtcp(&h.session);
    if (ok) h.Run(0);
    return ok && h.sent.size() == 1;
  });
}

}  // namespace

}  // namespace rtcpsession_test
