#include "jex/mediapayload/jexaba.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "common/tempfolder.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jextime.h"

namespace {

// A framework vector viewing a std::vector's elements (nothing to free).
template <typename T>
JexVector<T> ViewOf(std::vector<T>& v) {
  return JexVector<T>{nullptr, v.data(), v.data() + v.size(), v.data() + v.size()};
}

const int64_t kMs = 1000000;
const int64_t kSecond = 1000 * kMs;
const int64_t kStart = 5000 * kSecond;

// ---- Algorithm

struct AlgorithmCase {
  const char* what;
  uint32_t measured, old;
  int64_t delayMs, arrivalMs;
  bool decided;
  uint32_t expected;
};

TEST(AbaAlgorithm, Decisions) {
  const AlgorithmCase cases[] = {
      {"congestion cut limited to 25 percent", 2000000, 2000000, 40, 100, true, 1500000},
      {"congestion cut at least 5 percent", 2000000, 2000000, 21, 1000, true, 1900000},
      {"congestion never below 50 kbit/s", 60000, 60000, 100, 100, true, 50000},
      {"probing at 1 Mbit/s", 1000000, 1000000, 0, 100, true, 1100000},
      {"probing capped at 200 kbit/s", 40000000, 40000000, 0, 100, true, 40200000},
      {"unset old rate takes the measured one", 1000000, 100000000, 0, 100, true, 1100000},
      {"hold between 10 and 20 ms", 1000000, 1000000, 15, 100, false, 0},
      {"hold at -10 ms and below", 1000000, 1000000, -10, 100, false, 0},
  };
  for (const AlgorithmCase& c : cases) {
    JexAbaAlgorithm a;
    ASSERT_NE(JexAbaAlgorithmConstruct(&a, nullptr, JexMemoryGetAllocator()), nullptr);
    uint32_t out = 0;
    bool decided = JexAbaAlgorithmCalculateBandwidth(&a, c.measured, c.old, &out, nullptr,
                                                     10 * kSecond, 0, c.delayMs * kMs,
                                                     c.arrivalMs * kMs, 0);
    EXPECT_EQ(decided, c.decided) << c.what;
    if (c.decided) {
      EXPECT_EQ(out, c.expected) << c.what;
    }
    JexAbaAlgorithmDestruct(&a);
  }
}

TEST(AbaAlgorithm, DecisionsAreSpaced) {
  JexAbaAlgorithm a;
  ASSERT_NE(JexAbaAlgorithmConstruct(&a, nullptr, JexMemoryGetAllocator()), nullptr);
  uint32_t out = 0;
  EXPECT_TRUE(JexAbaAlgorithmCalculateBandwidth(&a, 2000000, 2000000, &out, nullptr, 10 * kSecond,
                                                0, 40 * kMs, 100 * kMs, 0));
  // 300 ms later: a rate is computed but no decision made.
  out = 0;
  EXPECT_FALSE(JexAbaAlgorithmCalculateBandwidth(&a, 2000000, 1500000, &out, nullptr,
                                                 10 * kSecond + 300 * kMs, 0, 40 * kMs,
                                                 100 * kMs, 0));
  EXPECT_EQ(out, 1125000u);
  // A no-congestion decision may be followed by congestion at once.
  EXPECT_TRUE(JexAbaAlgorithmCalculateBandwidth(&a, 1500000, 1500000, &out, nullptr,
                                                11 * kSecond, 0, 0, 100 * kMs, 0));
  EXPECT_TRUE(JexAbaAlgorithmCalculateBandwidth(&a, 1500000, out, &out, nullptr,
                                                11 * kSecond + kMs, 0, 40 * kMs, 100 * kMs, 0));
  JexAbaAlgorithmDestruct(&a);
}

TEST(AbaAlgorithm, ZeroArrivalDifferenceIsLoggedNotDividedBy) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexAbaAlgorithm",
                         .onlyCategory = true});
  JexAbaAlgorithm a;
  ASSERT_NE(JexAbaAlgorithmConstruct(&a, nullptr, JexMemoryGetAllocator()), nullptr);
  uint32_t out = 0;
  EXPECT_TRUE(JexAbaAlgorithmCalculateBandwidth(&a, 2000000, 2000000, &out, nullptr, 10 * kSecond,
                                                0, 40 * kMs, 0, 0));
  EXPECT_EQ(out, 1900000u);  // 40 ms over 1 s: 4 percent, raised to 5
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "average_arrival_difference is zero!!!"), 1);
  JexAbaAlgorithmDestruct(&a);
}

TEST(AbaAlgorithm, RecordsSamplesToTheDebugFile) {
  JexTestTempFolder folder("abaalgorithm");
  std::string path = folder / "aba-send.log";
  JexAbaAlgorithm a;
  ASSERT_NE(JexAbaAlgorithmConstruct(&a, path.c_str(), JexMemoryGetAllocator()), nullptr);
  uint32_t out = 0;
  JexAbaAlgorithmCalculateBandwidth(&a, 1000, 1000, &out, "sender", 10 * kSecond, 7, 0, kMs, 0);
  JexAbaAlgorithmDestruct(&a);
  FILE* f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char line[300] = {0};
  ASSERT_NE(fgets(line, sizeof line, f), nullptr);
  fclose(f);
  EXPECT_EQ(std::string(line),
            "{\"sample\": 1, \"curTime\": 10000000000, \"ts\": 7, \"curDataRate\": 1000, "
            "\"abaDataRate\": 1000, \"avgDD\": 0, \"lossEventRate\": 0.000000, "
            "\"avgLongTermBandwidth\": 500}\n");
}

// ---- Send tracker

TEST(SendTracker, RangeDuplicatesAndJumps) {
  JexSendTracker t;
  ASSERT_NE(JexSendTrackerConstruct(&t, 8, JexMemoryGetAllocator()), nullptr);
  EXPECT_TRUE(JexSendTrackerPacketSent(&t, 100, 1000, 1, 0, 1));
  EXPECT_TRUE(JexSendTrackerPacketSent(&t, 101, 1001, 1, 0, 2));
  EXPECT_TRUE(JexSendTrackerPacketSent(&t, 101, 5, 0, 0, 3));  // duplicate: kept as it was
  EXPECT_EQ(JexSendTrackerGetEntry(&t, 101)->size, 1001u);
  EXPECT_FALSE(JexSendTrackerPacketSent(&t, 101 - 8, 1, 0, 0, 4));  // N behind
  EXPECT_TRUE(JexSendTrackerPacketSent(&t, 95, 1, 0, 0, 4));        // 6 behind: fine
  // A jump of more than N forward empties the ring.
  EXPECT_TRUE(JexSendTrackerPacketSent(&t, 200, 7, 2, 3, 5));
  int valid = 0;
  for (uint16_t s = 0; s < 8; ++s) valid += JexSendTrackerGetEntry(&t, s)->valid;
  EXPECT_EQ(valid, 1);
  JexSendTrackerEntry* e = JexSendTrackerGetEntry(&t, 200);
  EXPECT_EQ(e->size, 7u);
  EXPECT_EQ(e->mediaType, 2);
  EXPECT_EQ(e->precedence, 3);
  EXPECT_EQ(e->sessionSequence, 5u);
  JexSendTrackerDestruct(&t);
}

TEST(SendTracker, ResizeKeepsTheNewest) {
  JexTestFailingAllocator fa;
  JexSendTracker t;
  ASSERT_NE(JexSendTrackerConstruct(&t, 4, fa), nullptr);
  for (uint16_t s = 65530; s != 4; ++s) JexSendTrackerPacketSent(&t, s, s, 0, 0, 0);
  ASSERT_TRUE(JexSendTrackerResize(&t, 16));
  for (uint16_t s = 0; s < 4; ++s) EXPECT_EQ(JexSendTrackerGetEntry(&t, s)->size, s);
  EXPECT_FALSE(JexSendTrackerGetEntry(&t, 65535)->valid);  // was not among the newest 4
  fa.FailAt(1);
  EXPECT_FALSE(JexSendTrackerResize(&t, 2));
  EXPECT_EQ(t.size, 16u);
  ASSERT_TRUE(JexSendTrackerResize(&t, 2));
  EXPECT_EQ(JexSendTrackerGetEntry(&t, 3)->size, 3u);
  ASSERT_TRUE(JexSendTrackerResize(&t, 0));
  EXPECT_EQ(JexSendTrackerGetEntry(&t, 3), nullptr);
  EXPECT_FALSE(JexSendTrackerPacketSent(&t, 5, 1, 0, 0, 0));
  JexSendTrackerDestruct(&t);
  EXPECT_EQ(fa.Problems(), "");
}

// ---- Estimator

struct Feedback {
  int calls = 0;
  uint32_t rate = 0;
  uint32_t receivedRate = 0;
  int32_t type = -1;
};

void OnFeedback(void* context, uint32_t, uint32_t, uint32_t receivedRate, uint32_t, uint32_t rate,
                int32_t, uint32_t, int32_t type) {
  auto* f = (Feedback*)context;
  ++f->calls;
  f->rate = rate;
  f->receivedRate = receivedRate;
  f->type = type;
}

struct Estimator {
  JexAba aba;
  Feedback feedback;
  Estimator() {
    JexTimeTestClockStart(kStart);
    EXPECT_NE(JexAbaConstruct(&aba, &OnFeedback, "aba", nullptr, false, &feedback,
                              JexMemoryGetAllocator()),
              nullptr);
  }
  ~Estimator() {
    JexAbaDestruct(&aba);
    JexTimeTestClockStop();
  }
  // A packet with a TFRC element (50 ms round trip) sent at sendMs, arriving
  // now, with session sequence number seq.
  void Receive(uint32_t seq, int64_t sendMs, uint32_t rate) {
    uint32_t tfrc[2] = {50000, (uint32_t)(sendMs * 1000)};
    JexAbaRtpPacketReceived(&aba, tfrc, &seq, nullptr, JexTimeGetCurrentMonotonicTime(), rate,
                            nullptr, 0, INT64_MAX);
  }
};

TEST(Aba, ConstructionUnwindsOnAllocationFailure) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexAba aba;
    if (JexAbaConstruct(&aba, nullptr, "name", nullptr, false, nullptr, a) == nullptr)
      return false;
    JexAbaDestruct(&aba);
    return true;
  });
}

TEST(Aba, DebugRecordingFiles) {
  JexTestTempFolder folder("aba");
  std::string prefix = folder.Path() + "/";
  JexAba aba;
  ASSERT_NE(JexAbaConstruct(&aba, nullptr, "sess", prefix.c_str(), true, nullptr,
                            JexMemoryGetAllocator()),
            nullptr);
  std::string recv = JexStringGetCStr(&aba.receiveFileName);
  EXPECT_EQ(recv.rfind(prefix + "sess-recv-", 0), 0u) << recv;
  EXPECT_EQ(recv.substr(recv.size() - 4), ".log");
  JexAbaDestruct(&aba);
  // A folder that does not exist makes construction fail cleanly.
  EXPECT_EQ(JexAbaConstruct(&aba, nullptr, "sess", (prefix + "missing/").c_str(), true, nullptr,
                            JexMemoryGetAllocator()),
            nullptr);
}

TEST(Aba, FeedbackTypeNames) {
  EXPECT_STREQ(JexAbaGetFeedbackTypeName(0), "Old Zelka ABAFB");
  EXPECT_STREQ(JexAbaGetFeedbackTypeName(1), "Zelka ABAFB");
  EXPECT_STREQ(JexAbaGetFeedbackTypeName(2), "ALBR");
  EXPECT_STREQ(JexAbaGetFeedbackTypeName(3), "REMB");
  EXPECT_STREQ(JexAbaGetFeedbackTypeName(4), "CCFB");
  EXPECT_STREQ(JexAbaGetFeedbackTypeName(5), "Transport-CC");
  EXPECT_STREQ(JexAbaGetFeedbackTypeName(6), "Unknown");
  Estimator e;
  EXPECT_EQ(JexAbaGetFeedbackType(&e.aba), 1);
  JexAbaSetFeedbackType(&e.aba, 3);
  EXPECT_EQ(JexAbaGetFeedbackType(&e.aba), 3);
}

TEST(Aba, NoEstimateWithinTheFirstSecond) {
  Estimator e;
  uint32_t seq = 1;
  for (int i = 0; i < 19; ++i) {
    e.Receive(seq++, i * 50, 1000000);
    JexTimeTestClockAdvance(50 * kMs);
  }
  EXPECT_EQ(e.feedback.calls, 0);
  EXPECT_EQ(JexAbaGetRemoteRate(&e.aba), JEX_ABA_RATE_UNSET);
  for (int i = 19; i < 60; ++i) {
    e.Receive(seq++, i * 50, 1000000);
    JexTimeTestClockAdvance(50 * kMs);
  }
  EXPECT_GT(e.feedback.calls, 0);
  EXPECT_LT(e.feedback.calls, 41);  // at most once per round trip (50 ms)
  EXPECT_EQ(e.feedback.receivedRate, 1000000u);
  EXPECT_EQ(e.feedback.type, 1);
  EXPECT_NE(JexAbaGetRemoteRate(&e.aba), JEX_ABA_RATE_UNSET);
}

// On a short path a feedback, and a decision, follows almost every packet:
// its debug lines come once a second, each with the count of those left out
// since the one before, so that the lines with their counts tell every
// decision (but those of the last second).
TEST(Aba, DebugLinesOfTheFeedbackOnAShortPathComeOnceASecond) {
  JexTestLogCapture log({.filter = "debug@all", .category = "JexAba", .onlyCategory = true});
  Estimator e;
  uint32_t seq = 1;
  for (int i = 0; i < 500; ++i) {  // 5 s, a packet each 10 ms, a round trip of 1 ms
    uint32_t tfrc[2] = {1000, (uint32_t)(i * 10 * 1000)};
    JexAbaRtpPacketReceived(&e.aba, tfrc, &seq, nullptr, JexTimeGetCurrentMonotonicTime(),
                            1000000, nullptr, 0, INT64_MAX);
    ++seq;
    JexTimeTestClockAdvance(10 * kMs);
  }
  ASSERT_GT(e.feedback.calls, 300);
  int decisions = 0, decisionLines = 0, rateLines = 0;
  for (const std::string& m : log.Messages()) {
    if (m.find("ABA Feedback sent") != std::string::npos) {
      ++decisionLines;
      ++decisions;
      const size_t at = m.find("; ");
      if (at != std::string::npos) decisions += atoi(m.c_str() + at + 2);
    }
    if (m.find("delay-based rate") != std::string::npos) ++rateLines;
  }
  EXPECT_GE(decisionLines, 3) << log.Dump();
  EXPECT_LE(decisionLines, 6) << log.Dump();
  EXPECT_EQ(decisions + (int)e.aba.decisionLine.held, e.feedback.calls) << log.Dump();
  // The rate's line comes at once when its usage or streams change; here
  // they stay as they are.
  EXPECT_GE(rateLines, 1) << log.Dump();
  EXPECT_LE(rateLines, 8) << log.Dump();
}

TEST(Aba, ReceiveSideIgnoredInSenderModes) {
  Estimator e;
  JexAbaSetFeedbackType(&e.aba, JEX_ABA_FEEDBACK_TransportCc);
  for (int i = 0; i < 60; ++i) {
    e.Receive((uint32_t)i, i * 50, 1000000);
    JexTimeTestClockAdvance(50 * kMs);
  }
  EXPECT_EQ(e.feedback.calls, 0);
  EXPECT_EQ(e.aba.startTime, 0);
}

TEST(Aba, OldFeedbackSetsTheLocalRate) {
  Estimator e;
  EXPECT_EQ(JexAbaGetLocalRate(&e.aba), JEX_ABA_RATE_UNSET);
  JexRtcpRtpfbOldAbafb f;
  memset(&f, 0, sizeof f);
  f.bandwidth = 750000;
  f.timestamp = (uint32_t)(kStart / 1000) - 30000;  // echoed 30 ms ago
  EXPECT_TRUE(JexAbaOldFeedbackReceived(&e.aba, &f));
  EXPECT_EQ(JexAbaGetLocalRate(&e.aba), 750000u);
  EXPECT_EQ(JexAbaGetRoundTripTime(&e.aba), 30 * kMs);
}

// Both feedbacks that echo this side's timestamp give the round trip
// alike: the time since the timestamp less the peer's hold, in
// microseconds truncated to 32 bits (the test clock stands past 2^32 us),
// and none for one above 0xFFFFFF us.
TEST(Aba, AnEchoedTimestampGivesTheRoundTripInEitherFeedback) {
  const struct {
    int64_t agoUs;  // the echoed timestamp this long before now
    uint32_t holdUs;
    int64_t roundTrip;  // ns
  } cases[] = {
      {30000, 0, 30 * kMs}, {30000, 10000, 20 * kMs},
      {250, 0, 250000},     {0, 0, 0},
      {30000, 30000, 0},    {0xFFFFFF, 0, 0xFFFFFFll * 1000},
      {0x1000000, 0, 0},    {20000000, 0, 0},  // 20 s: not an echo of this clock
      {10000, 20000, 0},                       // held longer than the time since
  };
  for (const auto& c : cases) {
    Estimator e;
    const uint32_t timestamp = (uint32_t)(kStart / 1000 - c.agoUs);
    JexRtcpPsfbAfbAbafb f;
    memset(&f, 0, sizeof f);
    f.timestamp = timestamp;
    f.delay = c.holdUs;
    f.averageArrivalDifference = 100000;
    JexAbaSetRoundTripTime(&e.aba, 7 * kMs);
    EXPECT_TRUE(JexAbaFeedbackReceived(&e.aba, &f));
    EXPECT_EQ(JexAbaGetRoundTripTime(&e.aba), c.roundTrip)
        << "ABAFB " << c.agoUs << " " << c.holdUs;
    JexRtcpRtpfbOldAbafb o;
    memset(&o, 0, sizeof o);
    o.timestamp = timestamp;
    o.delay = c.holdUs;
    o.bandwidth = 500000;
    JexAbaSetRoundTripTime(&e.aba, 7 * kMs);
    EXPECT_TRUE(JexAbaOldFeedbackReceived(&e.aba, &o));
    EXPECT_EQ(JexAbaGetRoundTripTime(&e.aba), c.roundTrip) << "old " << c.agoUs << " " << c.holdUs;
  }
}

TEST(Aba, AbafbRunsTheSendSideAlgorithm) {
  Estimator e;
  JexRtcpPsfbAfbAbafb f;
  memset(&f, 0, sizeof f);
  f.rate = 2000000;
  f.averageDelayDifference = 40000;     // us
  f.averageArrivalDifference = 100000;  // us
  f.timestamp = (uint32_t)(kStart / 1000);
  JexTimeTestClockAdvance(kSecond);
  EXPECT_TRUE(JexAbaFeedbackReceived(&e.aba, &f));
  EXPECT_EQ(JexAbaGetLocalRate(&e.aba), 1500000u);
  f.averageArrivalDifference = 0;
  JexTimeTestClockAdvance(kSecond);
  EXPECT_TRUE(JexAbaFeedbackReceived(&e.aba, &f));
  EXPECT_EQ(JexAbaGetLocalRate(&e.aba), 1500000u);
}

JexRtpPacket MakePacket(uint32_t ssrc, uint16_t seq) {
  JexRtpPacket p;
  JexRtpPacketConstruct(&p, JexMemoryGetAllocator());
  p.ssrc = ssrc;
  p.sequenceNumber = seq;
  return p;
}

// Ten packets of SSRC 9, 20 ms apart on the test clock, each with the next
// transport-wide number after *tw (which ends at the last one sent).
bool SendTenNumbered(JexAba* aba, const JexDataBuffer* payload, uint16_t* tw) {
  for (int i = 0; i < 10; ++i) {
    JexRtpPacket p = MakePacket(9, (uint16_t)(*tw + 1));
    ++*tw;
    const bool sent = JexAbaRtpPacketSent(aba, &p, payload, tw, 1, 0);
    JexRtpPacketDestruct(&p);
    if (!sent) return false;
    JexTimeTestClockAdvance(20 * kMs);
  }
  return true;
}

// One packet of SSRC 7 (transport-wide number 1) for a fresh estimator,
// its error lines captured.
struct OnePacket {
  JexTestLogCapture log{{.filter = "all@all", .category = "JexAba", .onlyCategory = true}};
  Estimator e;
  JexRtpPacket p = MakePacket(7, 1);
  JexDataBuffer payload;
  uint16_t tw = 1;
  OnePacket() { JexDataBufferConstructDefault(&payload); }
  ~OnePacket() { JexRtpPacketDestruct(&p); }
};

TEST(Aba, PacketSentNeedsTheRightMode) {
  OnePacket one;
  auto& [log, e, p, payload, tw] = one;
  EXPECT_FALSE(JexAbaRtpPacketSent(&e.aba, &p, &payload, &tw, 1, 0));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "called unexpectedly for ABA feedback mechanism Zelka ABAFB"), 1);
  JexAbaSetFeedbackType(&e.aba, JEX_ABA_FEEDBACK_TransportCc);
  EXPECT_FALSE(JexAbaRtpPacketSent(&e.aba, &p, &payload, &tw, 1, 0));
  ASSERT_TRUE(JexAbaSetTransportCcPacketsTracked(&e.aba, 1024));
  EXPECT_TRUE(JexAbaRtpPacketSent(&e.aba, &p, &payload, &tw, 1, 0));
  EXPECT_EQ(JexSendTrackerGetEntry(&e.aba.transportCc, 1)->size, 12u + 28u);
  JexAbaSetFeedbackType(&e.aba, JEX_ABA_FEEDBACK_Ccfb);
  EXPECT_FALSE(JexAbaRtpPacketSent(&e.aba, &p, &payload, nullptr, 1, 0));
  ASSERT_TRUE(JexAbaSetCcfbPacketsTracked(&e.aba, 1024));
  EXPECT_TRUE(JexAbaRtpPacketSent(&e.aba, &p, &payload, nullptr, 1, 0));
  EXPECT_EQ(e.aba.ccfbCount, 1u);
  ASSERT_TRUE(JexAbaSetCcfbPacketsTracked(&e.aba, 0));
  EXPECT_EQ(e.aba.ccfbCount, 0u);
}

// The media connection's form for every packet it sends: in a mode of the
// peer's own feedback a packet the records do not take is left out without
// an error line (one for each packet sent), and one they take is recorded
// as before; in mode 5 it is the same as the plain form, errors and all.
TEST(Aba, PacketSentIfTrackedLeavesOutQuietlyWhatTheRecordsDoNotTake) {
  OnePacket one;
  auto& [log, e, p, payload, tw] = one;
  EXPECT_FALSE(JexAbaRtpPacketSentIfTracked(&e.aba, &p, &payload, &tw, 1, 0));
  EXPECT_FALSE(JexAbaRtpPacketSentIfTracked(&e.aba, &p, &payload, nullptr, 1, 0));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "called"), 0);
  ASSERT_TRUE(JexAbaSetTransportCcPacketsTracked(&e.aba, 1024));
  EXPECT_TRUE(JexAbaRtpPacketSentIfTracked(&e.aba, &p, &payload, &tw, 1, 0));
  EXPECT_EQ(JexSendTrackerGetEntry(&e.aba.transportCc, 1)->size, 12u + 28u);
  ASSERT_TRUE(JexAbaSetTransportCcPacketsTracked(&e.aba, 0));
  JexAbaSetFeedbackType(&e.aba, JEX_ABA_FEEDBACK_TransportCc);
  EXPECT_FALSE(JexAbaRtpPacketSentIfTracked(&e.aba, &p, &payload, &tw, 1, 0));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "called for TransportCC when"), 1);
}

TEST(Aba, CountersWrap) {
  Estimator e;
  e.aba.sessionSequence = 0xFFFFFF;
  EXPECT_EQ(JexAbaNextSessionSequence(&e.aba), 0u);
  e.aba.transportWideSequence = 0xFFFF;
  EXPECT_EQ(JexAbaNextTransportWideSequence(&e.aba), 0u);
}

struct TransportCc {
  JexRtcpRtpfbTransportCc record;
  std::vector<JexRtcpTransportCcResult> results;
  explicit TransportCc(uint16_t base, int32_t reference) {
    memset(&record, 0, sizeof record);
    record.baseSequence = base;
    record.referenceTime = reference;
    results.reserve(64);
  }
  void Add(bool received, int16_t delta) {
    results.push_back({(uint8_t)received, (uint8_t)received, delta});
    record.results = ViewOf(results);
  }
};

// While the estimate works from the peer's own feedback (ABAFB), a packet
// with a transport-wide number is recorded once the numbers are tracked,
// and the next hop's answers to them measure the path to it: what arrived
// and its spreads, what was lost, each packet once; the receiver's session
// sequence count is left as it was. In the mode whose estimate reads the
// answers itself they measure nothing here.
TEST(Aba, TheNextHopsAnswersMeasureThePathInOtherModes) {
  Estimator e;
  JexDataBuffer payload;
  JexDataBufferConstructDefault(&payload);
  uint16_t tw = 0;
  // Without records.
  TransportCc empty(1, 0);
  empty.Add(true, 40);
  JexAbaHopMeasure none = {};
  EXPECT_FALSE(JexAbaMeasureTransportCc(&e.aba, &empty.record, &none));
  ASSERT_TRUE(JexAbaSetTransportCcPacketsTracked(&e.aba, 1024));
  ASSERT_TRUE(SendTenNumbered(&e.aba, &payload, &tw));  // 1 to 10, 20 ms apart from kStart
  EXPECT_EQ(e.aba.sessionSequence, 0u);
  // At the hop 30 ms apart from 10 ms on (its clock), the fifth lost.
  TransportCc f(1, 0);
  for (int i = 1; i <= 10; ++i) {
    if (i == 5) {
      f.Add(false, 0);
      continue;
    }
    f.Add(true, (int16_t)(i == 1 ? 40 : i == 6 ? 240 : 120));
  }
  JexAbaHopMeasure m = {};
  ASSERT_TRUE(JexAbaMeasureTransportCc(&e.aba, &f.record, &m));
  EXPECT_EQ(m.received, 9u);
  EXPECT_EQ(m.lost, 1u);
  EXPECT_EQ(m.bytes, 9u * (12 + 28));
  EXPECT_EQ(m.lostBytes, 12u + 28);
  EXPECT_EQ(m.firstSend, kStart);
  EXPECT_EQ(m.lastSend, kStart + 180 * kMs);
  EXPECT_EQ(m.firstArrival, 10 * kMs);
  EXPECT_EQ(m.lastArrival, 280 * kMs);
  EXPECT_EQ(m.leastDelay, 10 * kMs - kStart);
  // The same answers again add nothing.
  JexAbaHopMeasure again = {};
  EXPECT_FALSE(JexAbaMeasureTransportCc(&e.aba, &f.record, &again));
  EXPECT_EQ(again.received + again.lost, 0u);
  ASSERT_TRUE(JexAbaSetFeedbackType(&e.aba, JEX_ABA_FEEDBACK_TransportCc));
  ASSERT_TRUE(SendTenNumbered(&e.aba, &payload, &tw));
  TransportCc g(11, 0);
  for (int i = 0; i < 10; ++i) g.Add(true, 80);
  EXPECT_FALSE(JexAbaMeasureTransportCc(&e.aba, &g.record, &again));
}

// After a change of the path to the next hop its answers to what was sent
// before are the old path's: they measure nothing, and those to the
// packets sent from then on measure as before. In mode 5, whose estimate
// reads every answer, nothing changes.
TEST(Aba, AChangeOfPathLeavesTheOldPathsAnswersOutOfTheMeasure) {
  Estimator e;
  JexDataBuffer payload;
  JexDataBufferConstructDefault(&payload);
  uint16_t tw = 0;
  ASSERT_TRUE(JexAbaSetTransportCcPacketsTracked(&e.aba, 1024));
  ASSERT_TRUE(SendTenNumbered(&e.aba, &payload, &tw));  // 1 to 10
  JexAbaRestartHopMeasure(&e.aba);
  ASSERT_TRUE(SendTenNumbered(&e.aba, &payload, &tw));  // 11 to 20
  TransportCc f(1, 0);
  for (int i = 1; i <= 20; ++i) f.Add(i != 3 && i != 13, 80);
  JexAbaHopMeasure m = {};
  ASSERT_TRUE(JexAbaMeasureTransportCc(&e.aba, &f.record, &m));
  EXPECT_EQ(m.received, 9u);
  EXPECT_EQ(m.lost, 1u);
  EXPECT_EQ(m.firstSend, kStart + 200 * kMs);
  EXPECT_EQ(m.lastSend, kStart + 380 * kMs);
  EXPECT_EQ(m.firstArrival, 10 * 20 * kMs);  // the tenth received
  // Mode 5 keeps its records as they are.
  ASSERT_TRUE(JexAbaSetFeedbackType(&e.aba, JEX_ABA_FEEDBACK_TransportCc));
  ASSERT_TRUE(SendTenNumbered(&e.aba, &payload, &tw));  // 21 to 30
  JexAbaRestartHopMeasure(&e.aba);
  EXPECT_EQ(JexSendTrackerGetEntry(&e.aba.transportCc, 25)->reported, 0);
}

// Ten packets sent (SendTenNumbered) and a transport-cc report of them,
// each received delta x 250 us after the one before (the first of the
// first report at its reference time), given the round trip rtt; the
// next report's reference time follows the arrivals.
bool SendAndReportTen(JexAba* aba, const JexDataBuffer* payload, uint16_t* tw,
                      int32_t* reference, bool first, int16_t delta, int64_t rtt) {
  uint16_t base = (uint16_t)(*tw + 1);
  if (!SendTenNumbered(aba, payload, tw)) return false;
  TransportCc r(base, *reference);
  for (int i = 0; i < 10; ++i) r.Add(true, (int16_t)(first && i == 0 ? 0 : delta));
  // The deltas carry on from the last arrival of the previous batch.
  *reference = (int32_t)(*reference + (10 * delta / 4) / 64);
  return JexAbaTransportCcReceived(aba, &r.record, rtt);
}

TEST(Aba, TransportCcDrivesTheSendSide) {
  Estimator e;
  JexAbaSetFeedbackType(&e.aba, JEX_ABA_FEEDBACK_TransportCc);
  ASSERT_TRUE(JexAbaSetTransportCcPacketsTracked(&e.aba, 1024));
  JexDataBuffer payload;
  JexDataBufferConstructDefault(&payload);
  // 3 s of packets every 20 ms, reported in batches of 10 with a growing
  // one-way delay (each packet 4 ms later than its spacing).
  uint16_t tw = 0;
  int32_t reference = 100;
  for (int batch = 0; batch < 15; ++batch)
    ASSERT_TRUE(SendAndReportTen(&e.aba, &payload, &tw, &reference, batch == 0, 96, 50 * kMs));
  EXPECT_NE(JexAbaGetLocalRate(&e.aba), JEX_ABA_RATE_UNSET);
  EXPECT_LT(JexAbaGetLocalRate(&e.aba), JEX_ABA_DEFAULT_RATE);
  // A second report of packets already reported changes nothing.
  JexSendTrackerEntry before = *JexSendTrackerGetEntry(&e.aba.transportCc, tw);
  TransportCc again((uint16_t)(tw - 9), reference);
  for (int i = 0; i < 10; ++i) again.Add(true, 1);
  uint64_t rate = JexRateTrackerGetRateAtTime(&e.aba.receiveRate, INT64_MAX / 2);
  ASSERT_TRUE(JexAbaTransportCcReceived(&e.aba, &again.record, 50 * kMs));
  EXPECT_EQ(JexRateTrackerGetRateAtTime(&e.aba.receiveRate, INT64_MAX / 2), rate);
  EXPECT_EQ(before.reported, 1);
}

// The estimator's round trip, which the senders take for the path's (their
// resend hold-off, their key-picture limits), is the one the session
// measured and gave with the feedback, in both modes whose decisions set it:
// whole above the 500 ms that bound how often it decides, and none (0, so
// that the senders fall back to the report blocks' own) while nothing was
// measured, not the stand-in its decisions are timed with until then.
TEST(Aba, TheRoundTripTakenIsTheMeasuredOne) {
  struct Case {
    const char* name;
    int32_t mode;
    int64_t given;     // the session's round trip handed over; INT64_MAX none
    int64_t expected;  // the estimator's round trip after 3 s of feedback
  };
  const Case cases[] = {
      {"transport-cc, 80 ms", JEX_ABA_FEEDBACK_TransportCc, 80 * kMs, 80 * kMs},
      {"transport-cc, 800 ms", JEX_ABA_FEEDBACK_TransportCc, 800 * kMs, 800 * kMs},
      {"transport-cc, none measured", JEX_ABA_FEEDBACK_TransportCc, INT64_MAX, 0},
      {"CCFB, 80 ms", JEX_ABA_FEEDBACK_Ccfb, 80 * kMs, 80 * kMs},
      {"CCFB, none measured", JEX_ABA_FEEDBACK_Ccfb, INT64_MAX, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Estimator e;
    JexAbaSetFeedbackType(&e.aba, c.mode);
    ASSERT_TRUE(JexAbaSetTransportCcPacketsTracked(&e.aba, 1024));
    ASSERT_TRUE(JexAbaSetCcfbPacketsTracked(&e.aba, 1024));
    JexDataBuffer payload;
    JexDataBufferConstructDefault(&payload);
    uint16_t tw = 0;
    int32_t reference = 100;
    for (int batch = 0; batch < 15; ++batch) {
      if (c.mode == JEX_ABA_FEEDBACK_TransportCc) {
        ASSERT_TRUE(
            SendAndReportTen(&e.aba, &payload, &tw, &reference, batch == 0, 80, c.given));
        continue;
      }
      uint16_t base = (uint16_t)(tw + 1);
      ASSERT_TRUE(SendTenNumbered(&e.aba, &payload, &tw));
      // Each packet arrived 20 ms after the one before, the last one as
      // the report was made (arrival offsets in 1/1024 s).
      JexRtcpRtpfbCcfb f;
      memset(&f, 0, sizeof f);
      f.reportTimestamp = (uint32_t)(0x10000 + batch * 13107);
      std::vector<JexRtcpCcfbMetric> metrics;
      for (int i = 0; i < 10; ++i) metrics.push_back({1, 0, (uint16_t)((9 - i) * 20)});
      std::vector<JexRtcpCcfbBlock> blocks(1);
      blocks[0].ssrc = 9;
      blocks[0].beginSequence = base;
      blocks[0].metrics = ViewOf(metrics);
      f.blocks = ViewOf(blocks);
      ASSERT_TRUE(JexAbaCcfbReceived(&e.aba, &f, c.given));
    }
    EXPECT_EQ(JexAbaGetRoundTripTime(&e.aba), c.expected);
    EXPECT_NE(JexAbaGetLocalRate(&e.aba), JEX_ABA_RATE_UNSET) << "the send side decided";
  }
}

// A change of mode mid-call (the session's estimate taking up the
// transport-wide feedback when the negotiated feedback does not come):
// the records of the packets sent before are not matched, the new mode's
// first decision waits for a packet it measured, its delay-based rate
// starts where it is told, and the rates decided stay; setting the same
// mode again changes nothing.
TEST(Aba, AChangeOfModeStartsItsMeasurementsAfreshAndKeepsTheRates) {
  Estimator e;
  ASSERT_TRUE(JexAbaSetTransportCcPacketsTracked(&e.aba, 1024));
  JexAbaSetLocalRate(&e.aba, 640000);
  // Warmed up by what the receive side measured.
  e.Receive(1, 0, 300000);
  JexTimeTestClockAdvance(1100 * kMs);
  e.Receive(2, 1100, 300000);
  JexDataBuffer payload;
  JexDataBufferConstructDefault(&payload);
  ASSERT_TRUE(JexAbaChangeFeedbackType(&e.aba, JEX_ABA_FEEDBACK_TransportCc, 450000));
  EXPECT_EQ(JexAbaGetFeedbackType(&e.aba), JEX_ABA_FEEDBACK_TransportCc);
  EXPECT_EQ(JexAbaGetLocalRate(&e.aba), 640000u);
  EXPECT_FALSE(JexAbaSendSideDecided(&e.aba));
  // A report of numbers sent before the change: nothing matched, nothing
  // decided.
  TransportCc old(1, 100);
  for (int i = 0; i < 10; ++i) old.Add(true, 80);
  ASSERT_TRUE(JexAbaTransportCcReceived(&e.aba, &old.record, 50 * kMs));
  EXPECT_FALSE(JexAbaSendSideDecided(&e.aba));
  EXPECT_EQ(JexAbaGetLocalRate(&e.aba), 640000u);
  // Packets sent from now on: the first decision is the delay-based rate
  // from where it was told to start.
  uint16_t tw = 100;
  const uint16_t base = (uint16_t)(tw + 1);
  ASSERT_TRUE(SendTenNumbered(&e.aba, &payload, &tw));
  TransportCc now(base, 200);
  for (int i = 0; i < 10; ++i) now.Add(true, (int16_t)(i == 0 ? 0 : 80));
  ASSERT_TRUE(JexAbaTransportCcReceived(&e.aba, &now.record, 50 * kMs));
  EXPECT_TRUE(JexAbaSendSideDecided(&e.aba));
  const uint32_t decided = JexAbaGetLocalRate(&e.aba);
  EXPECT_GE(decided, 450000u);
  EXPECT_LE(decided, 470000u);
  // The same mode again keeps everything; back to ABAFB keeps the rate.
  ASSERT_TRUE(JexAbaSetFeedbackType(&e.aba, JEX_ABA_FEEDBACK_TransportCc));
  EXPECT_TRUE(JexAbaSendSideDecided(&e.aba));
  EXPECT_TRUE(JexSendTrackerGetEntry(&e.aba.transportCc, tw)->valid);
  ASSERT_TRUE(JexAbaChangeFeedbackType(&e.aba, JEX_ABA_FEEDBACK_Abafb, 0));
  EXPECT_EQ(JexAbaGetLocalRate(&e.aba), decided);
  // A later stint in mode 5 does not match the records of the last one.
  ASSERT_TRUE(JexAbaChangeFeedbackType(&e.aba, JEX_ABA_FEEDBACK_TransportCc, 0));
  const JexSendTrackerEntry* stale = JexSendTrackerGetEntry(&e.aba.transportCc, tw);
  EXPECT_TRUE(stale == nullptr || !stale->valid);
}

TEST(Aba, TransportCcWithoutTrackerIsRefused) {
  Estimator e;
  TransportCc r(1, 0);
  r.Add(true, 1);
  EXPECT_FALSE(JexAbaTransportCcReceived(&e.aba, &r.record, INT64_MAX));
}

TEST(Aba, TransportCcReferenceTimeWraps) {
  Estimator e;
  JexAbaSetFeedbackType(&e.aba, JEX_ABA_FEEDBACK_TransportCc);
  ASSERT_TRUE(JexAbaSetTransportCcPacketsTracked(&e.aba, 16));
  const int32_t steps[][2] = {{0xFFFFFF, 0}, {0x000000, 1}, {0x7FFFFF, 1}, {0x800000, 1},
                              {0x7FFFF0, 1}};
  for (const auto& step : steps) {
    TransportCc r(1, step[0]);
    ASSERT_TRUE(JexAbaTransportCcReceived(&e.aba, &r.record, INT64_MAX));
    EXPECT_EQ(e.aba.transportCcBase.wraps, step[1]) << std::hex << step[0];
  }
}

TEST(Aba, CcfbMetricNotReceivedLeavesTheEntry) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexAba", .onlyCategory = true});
  Estimator e;
  JexAbaSetFeedbackType(&e.aba, JEX_ABA_FEEDBACK_Ccfb);
  ASSERT_TRUE(JexAbaSetCcfbPacketsTracked(&e.aba, 64));
  JexDataBuffer payload;
  JexDataBufferConstructDefault(&payload);
  for (uint16_t s = 10; s < 13; ++s) {
    JexRtpPacket p = MakePacket(42, s);
    ASSERT_TRUE(JexAbaRtpPacketSent(&e.aba, &p, &payload, nullptr, 1, 0));
    JexRtpPacketDestruct(&p);
  }
  JexRtcpRtpfbCcfb f;
  memset(&f, 0, sizeof f);
  f.reportTimestamp = 0x10000;
  std::vector<JexRtcpCcfbMetric> metrics = {{1, 0, 10}, {0, 0, 0}, {1, 0, 0x1FFE}};
  std::vector<JexRtcpCcfbBlock> blocks(2);
  blocks[0].ssrc = 42;
  blocks[1].ssrc = 43;
  for (JexRtcpCcfbBlock& b : blocks) {
    b.beginSequence = 10;
    b.metrics = ViewOf(metrics);
  }
  f.blocks = ViewOf(blocks);
  EXPECT_TRUE(JexAbaCcfbReceived(&e.aba, &f, INT64_MAX));
  JexSendTracker* t = JexAbaGetCcfbTracker(&e.aba, 42);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(JexSendTrackerGetEntry(t, 10)->reported, 1);
  EXPECT_EQ(JexSendTrackerGetEntry(t, 11)->reported, 0);
  EXPECT_EQ(JexSendTrackerGetEntry(t, 12)->reported, 0);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "CCFB received for unknown SSRC 43"), 1);
}

TEST(Aba, ResetKeepsTypeAndSizes) {
  Estimator e;
  JexAbaSetFeedbackType(&e.aba, JEX_ABA_FEEDBACK_TransportCc);
  ASSERT_TRUE(JexAbaSetTransportCcPacketsTracked(&e.aba, 32));
  JexAbaSetLocalRate(&e.aba, 5);
  EXPECT_TRUE(JexAbaReset(&e.aba));
  EXPECT_EQ(JexAbaGetLocalRate(&e.aba), JEX_ABA_RATE_UNSET);
  EXPECT_EQ(JexAbaGetFeedbackType(&e.aba), JEX_ABA_FEEDBACK_TransportCc);
  EXPECT_EQ(e.aba.transportCc.size, 32u);
}

}  // namespace

namespace {

// ---- Loss-based estimate

// A session whose delay-based estimate stands at 2 Mbit/s and whose encoder
// sends what it is given, up to 1 Mbit/s; a receiver report every second.
struct LossRun {
  Estimator e;
  uint32_t limit = 2000000;
  int64_t time = kStart;
  uint32_t Estimate() { return std::min(limit, JexAbaGetLossBasedRate(&e.aba)); }
  uint32_t Report(uint32_t fractionLost) {
    uint32_t sent = std::min(Estimate(), 1000000u);
    time += kSecond;
    (void)JexAbaReportedLoss(&e.aba, fractionLost, limit, sent, 0, time);
    return Estimate();
  }
};

TEST(AbaLossBased, TenSecondsOfLoss) {
  enum Way { kRises, kHolds, kFalls };
  struct Case {
    unsigned percent;
    uint32_t fractionLost;  // of 256, as a report block carries it
    Way way;
  };
  const Case cases[] = {{0, 0, kRises},   {1, 2, kRises},   {2, 6, kHolds},
                        {5, 12, kHolds},  {7, 20, kHolds},  {8, 21, kFalls},
                        {10, 25, kFalls}, {11, 28, kFalls}, {20, 51, kFalls},
                        {50, 128, kFalls}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.percent << " % lost");
    LossRun run;
    // A report of 11 % starts the controller: a fall from what is being sent.
    const uint32_t start = run.Report(28);
    ASSERT_EQ(start, 1000000u * 484 / 512);
    uint32_t previous = start;
    for (int second = 1; second <= 10; ++second) {
      uint32_t now = run.Report(c.fractionLost);
      switch (c.way) {
        case kRises:
          EXPECT_TRUE(now > previous || now == run.limit) << second << ": " << now;
          break;
        case kHolds:
          EXPECT_EQ(now, start) << second;
          break;
        case kFalls:
          // rate x (1 - loss / 2), one step per report, down to half the
          // rate the loss began at (1,000,000 sent)
          EXPECT_NEAR(now, std::max(previous * (1 - c.fractionLost / 512.0), 500000.0), 1.0)
              << second;
          break;
      }
      previous = now;
    }
    if (c.way == kRises) {
      // Back above what the encoder can send, it steps aside.
      EXPECT_EQ(JexAbaGetLossBasedRate(&run.e.aba), JEX_ABA_RATE_UNSET);
      EXPECT_EQ(run.Estimate(), run.limit);
    }
    if (c.way == kFalls) {
      EXPECT_LT(previous, 800000u);
    }
  }
}

TEST(AbaLossBased, RecoversWhenTheLossEnds) {
  LossRun run;
  for (int second = 0; second < 10; ++second) (void)run.Report(51);
  EXPECT_EQ(run.Estimate(), 500000u);  // half of what the loss began at
  int seconds = 0;
  while (run.Estimate() < 1000000u && seconds < 30) {
    uint32_t before = run.Estimate();
    EXPECT_GT(run.Report(0), before);
    ++seconds;
  }
  // Back at the rate it had before the loss within a few seconds.
  EXPECT_LE(seconds, 6);
  for (int second = 0; second < 10; ++second) (void)run.Report(0);
  EXPECT_EQ(JexAbaGetLossBasedRate(&run.e.aba), JEX_ABA_RATE_UNSET);
  EXPECT_EQ(run.Estimate(), 2000000u);
}

// A run of loss episodes: three reports of 20 % lost, then two clean ones
// in which the controller steps aside because the other estimate (a
// receiver's delay-based figure that follows what arrives) stands just
// above it. Each episode starts from what the last one left, yet the run
// as a whole takes at most half of the rate its first episode began at;
// once the loss ends and the other estimate lets go, the rate is back.
TEST(AbaLossBased, ARunOfEpisodesKeepsHalfOfWhereItBeganAndRecovers) {
  LossRun run;
  uint32_t lowest = 0xFFFFFFFFu;
  for (int episode = 0; episode < 8; ++episode) {
    SCOPED_TRACE(episode);
    for (int i = 0; i < 3; ++i) lowest = std::min(lowest, run.Report(51));
    run.limit = run.Estimate() + run.Estimate() / 8;
    for (int i = 0; i < 2; ++i) lowest = std::min(lowest, run.Report(0));
    EXPECT_EQ(JexAbaGetLossBasedRate(&run.e.aba), JEX_ABA_RATE_UNSET) << "stepped aside";
  }
  EXPECT_EQ(lowest, 500000u);
  run.limit = 2000000;
  int seconds = 0;
  while (run.Estimate() < 1000000u && seconds < 30) {
    (void)run.Report(0);
    ++seconds;
  }
  EXPECT_LE(seconds, 6);
}

// A run that began at 1 Mbit/s is capped at 700,000 (what the senders can
// send at all) after its first fall: its floor is half of that; a cap
// above where it began, or 0, changes nothing.
TEST(AbaLossBased, ARunCountsFromNoMoreThanItsCap) {
  struct Case {
    uint32_t cap;
    uint32_t floor;  // where ten reports of 20 % leave the rate
  } cases[] = {{700000, 350000}, {1500000, 500000}, {0, 500000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cap);
    LossRun run;
    (void)run.Report(51);
    for (int second = 0; second < 10; ++second) {
      JexAbaCapLossRun(&run.e.aba, c.cap);
      (void)run.Report(51);
    }
    EXPECT_EQ(run.Estimate(), c.floor);
  }
}

// A run of loss that has had no fall for 30 s is over: the next fall
// starts a new one, whose floor is half of where that one began.
TEST(AbaLossBased, ARunWithoutAFallFor30SecondsIsOver) {
  LossRun run;
  for (int i = 0; i < 10; ++i) (void)run.Report(51);
  ASSERT_EQ(run.Estimate(), 500000u);
  for (int i = 0; i < 20; ++i) (void)run.Report(13);  // 5 %: holds
  for (int i = 0; i < 10; ++i) EXPECT_EQ(run.Report(128), 500000u) << "the same run";
  for (int i = 0; i < 31; ++i) (void)run.Report(13);
  uint32_t rate = 0;
  for (int i = 0; i < 10; ++i) rate = run.Report(128);
  EXPECT_EQ(rate, 250000u) << "half of the 500,000 the new run began at";
}

TEST(AbaLossBased, FallsAtMostOncePerRoundTripAndNeverBelowTheFloor) {
  Estimator e;
  JexAbaSetRoundTripTime(&e.aba, 200 * kMs);
  int64_t t = kStart;
  EXPECT_EQ(JexAbaReportedLoss(&e.aba, 128, JEX_ABA_RATE_UNSET, 1000000, 0, t), 750000u);
  // Within 300 ms plus the round trip the same loss changes nothing.
  EXPECT_EQ(JexAbaReportedLoss(&e.aba, 128, JEX_ABA_RATE_UNSET, 750000, 0, t + 400 * kMs), 750000u);
  EXPECT_EQ(JexAbaReportedLoss(&e.aba, 128, JEX_ABA_RATE_UNSET, 750000, 0, t + 500 * kMs), 562500u);
  uint32_t rate = 0;
  for (int i = 1; i <= 50; ++i)
    rate = JexAbaReportedLoss(&e.aba, 255, JEX_ABA_RATE_UNSET, 0, 0, t + i * kSecond);
  // One episode takes at most half of the rate it began at.
  EXPECT_EQ(rate, 500000u);
  // From a rate whose half lies below 50,000 bits/s, the fall stops there.
  Estimator low;
  for (int i = 0; i <= 50; ++i)
    rate = JexAbaReportedLoss(&low.aba, 255, JEX_ABA_RATE_UNSET, 80000, 0, t + i * kSecond);
  EXPECT_EQ(rate, 50000u);
  // A fraction beyond 255 (not in any report block) counts as 255.
  EXPECT_EQ(JexAbaReportedLoss(&low.aba, 9999, JEX_ABA_RATE_UNSET, 0, 0, t + 60 * kSecond), 50000u);
}

TEST(AbaLossBased, AFallStopsAtTheOwnersFloor) {
  Estimator e;
  int64_t t = kStart;
  const uint32_t floor = 600000;  // above half of what the loss began at
  uint32_t rate = 0;
  for (int i = 0; i < 20; ++i)
    rate = JexAbaReportedLoss(&e.aba, 128, JEX_ABA_RATE_UNSET, 1000000, floor, t + i * kSecond);
  EXPECT_EQ(rate, floor);
  // Another estimate below the floor still counts: the floor never lifts it.
  EXPECT_EQ(JexAbaReportedLoss(&e.aba, 128, 200000, 1000000, floor, t + 30 * kSecond), 200000u);
}

// Loss with a queue standing on the path: the delay-based estimate stays
// at 480 kbit/s (a full drop-tail queue's delay no longer grows) while a
// 250 kbit/s link loses 18 % of what is sent. With the round trip well
// above its least (the queue), the fall goes on past the floor (twice the
// senders' least) and past half of where the run began, down to half the
// floor; at the round trip's least, or within 50 ms of it, it stops at the
// floor as before. Before, every case stopped at the floor, 224 kbit/s,
// which with its packets' overhead kept that link's queue full and losing.
// A queue built over tens of seconds (its round trips reported every
// second, each a little longer) is a queue all the same: the least is kept
// for a minute. Kept for 10 to 20 s, it rose with the queue, and a queue
// that took 40 s to build passed for the path's own round trip. But a path
// whose capacity fell (the other estimates at 1.8 Mbit/s when the least
// was measured, 480 kbit/s now) takes longer for each packet without a
// queue: there the least counts for 10 to 20 s only, as before.
TEST(AbaLossBased, LossWithAQueueStandingFallsPastTheFloor) {
  const uint32_t floor = 224000;
  struct Case {
    const char* name;
    int64_t least, now;  // ms: the round trips reported before and with the losses; 0 none
    int64_t builtS;      // s: the least measured this long before, the queue's since; 0 none
    bool slowly;         // the round trips since grow from the least to now, else stand at now
    uint32_t limitThen;  // bits/s: the other estimates while the least was measured
    uint32_t lowest;     // bits/s
  } kCases[] = {
      {"an 80 ms queue over a 2 ms path", 2, 82, 0, false, 480000, floor / 2},
      {"a 60 ms queue over a 40 ms path", 40, 100, 0, false, 480000, floor / 2},
      {"no queue", 2, 2, 0, false, 480000, floor},
      {"49 ms above the least", 2, 51, 0, false, 480000, floor},
      {"no round trip measured", 0, 0, 0, false, 480000, floor},
      {"an 80 ms queue built over 20 s", 2, 82, 20, true, 480000, floor / 2},
      {"an 80 ms queue built over 40 s", 2, 82, 40, true, 480000, floor / 2},
      {"an 80 ms queue standing for 40 s", 2, 82, 40, false, 480000, floor / 2},
      {"the least forgotten after 100 s", 2, 82, 100, false, 480000, floor},
      {"a path narrower for 40 s", 2, 82, 40, false, 1800000, floor},
      {"a path narrower for 5 s", 2, 82, 5, false, 1800000, floor / 2},
      {"a path a little narrower for 40 s", 2, 82, 40, false, 900000, floor / 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Estimator e;
    int64_t t = kStart;
    // Clean reports carry the other estimates (and start no fall).
    EXPECT_EQ(JexAbaReportedLoss(&e.aba, 0, c.limitThen, 250000, floor, t), JEX_ABA_RATE_UNSET);
    if (c.least > 0) JexAbaReportedRoundTrip(&e.aba, c.least * kMs, t);
    // A least measured long before, then only the queue's round trips.
    for (int64_t s = 1; s <= c.builtS; ++s) {
      t += kSecond;
      const int64_t rtt = c.slowly ? c.least + (c.now - c.least) * s / c.builtS : c.now;
      JexAbaReportedRoundTrip(&e.aba, rtt * kMs, t);
      (void)JexAbaReportedLoss(&e.aba, 0, s < 3 ? c.limitThen : 480000, 250000, floor, t);
    }
    uint32_t rate = 0;
    for (int i = 0; i < 30; ++i) {
      t += kSecond;
      if (c.now > 0) JexAbaReportedRoundTrip(&e.aba, c.now * kMs, t);
      rate = JexAbaReportedLoss(&e.aba, 45, 480000, 250000, floor, t);
    }
    EXPECT_EQ(rate, c.lowest);
  }
}

// A capacity that fell (2 Mbit/s to 300 kbit/s): the delay-based estimate
// is down to 250 kbit/s while what the senders sent over the last second is
// still 1.8 Mbit/s, and the report of that second says 46 % lost. That loss
// is the old rate's in the new capacity, answered already: it starts no
// fall (one took the rate to 177 kbit/s and held it there for seconds after
// the queues were gone). Once what is sent is down near the estimate, loss
// counts again, from the estimate.
TEST(AbaLossBased, LossOfARateAboveTheOtherEstimatesCutsNothingOfItsOwn) {
  Estimator e;
  int64_t t = kStart;
  EXPECT_EQ(JexAbaReportedLoss(&e.aba, 119, 250000, 1800000, 0, t), JEX_ABA_RATE_UNSET);
  EXPECT_EQ(JexAbaReportedLoss(&e.aba, 119, 250000, 900000, 0, t + kSecond), JEX_ABA_RATE_UNSET);
  EXPECT_EQ(JexAbaReportedLoss(&e.aba, 119, 250000, 300000, 0, t + 2 * kSecond),
            250000u * 393 / 512);
  // Started, it holds while the senders are above the estimate again.
  EXPECT_EQ(JexAbaReportedLoss(&e.aba, 119, 250000, 600000, 0, t + 3 * kSecond),
            250000u * 393 / 512);
}

// A camera whose encoder could use 945 kbit/s meets loss before the peer's
// first feedback, while the session sends at its start rate: the run of
// loss begins at the 945 kbit/s, a rate never sent. One report a second;
// the feedback comes at the second report. Behind a 250 kbit/s drop-tail
// queue overfilled from the start the path's estimate stays at what
// arrives and half as much again (470 kbit/s), the queue drops all that is
// sent beyond 250, and the run then counts from what is sent: the rate
// comes under the link and the loss all but ends. (Counted from the 945,
// its floor of 472 held the rate at the estimate's 470 and a third of
// every second was lost for as long as the call lasted.) Where the path
// is wide and loses 19 % whatever is sent (10 % on each of two legs), its
// estimate grows past the floor within a second or two and the run keeps
// its start: the rate stays where the estimate at the feedback put it,
// under the floor, and falls no further.
//
// The same camera may meet its first loss half a second after the
// feedback instead, while what the session sends still climbs from the
// start rate (350 kbit/s, 40 % more a second, up to what the estimate
// allows); for the first 3 s after the feedback the session reports what
// its senders could use beside what it sends. The run then counts as if
// the loss had come a report earlier: on the wide path the rate holds where
// it stood (counted from the 350 sent, its floor of 175 let the loss take
// the rate down to it within seconds, so that which report came first
// decided the call's rate), and behind the overfilled queue it comes under
// the link.
TEST(AbaLossBased, ARunBegunBeforeTheFeedbackCountsFromWhatIsSentWhereThePathIsNarrower) {
  const uint32_t wanted = 945000;
  struct Case {
    const char* path;
    bool afterFeedback;  // the first loss comes half a second after the feedback
    uint32_t link;       // bits/s; 0: wide, losing `lost` of 256 whatever is sent
    uint32_t lost;
    uint32_t estimate;   // the path's estimate at the feedback
    uint32_t growth;     // percent a second it grows by afterwards
    uint32_t least;      // what the rate may come down to from the 5th second on
    uint32_t most;       // what it may stand at from the 10th second on
  } cases[] = {
      {"a 250 kbit/s drop-tail queue overfilled", false, 250000, 0, 470000, 0, 200000, 272000},
      {"19 % lost on a wide path", false, 0, 49, 450000, 30, 450000, wanted},
      {"after the feedback, the queue overfilled", true, 250000, 0, 470000, 0, 200000, 272000},
      {"after the feedback, 19 % lost on a wide path", true, 0, 49, 400000, 30, 330000, wanted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Estimator e;
    uint32_t limit = JEX_ABA_RATE_UNSET, rate = JEX_ABA_RATE_UNSET;
    auto lossOf = [&](uint32_t sent) -> uint32_t {
      if (c.link == 0) return c.lost;
      return sent > c.link ? (uint32_t)((uint64_t)(sent - c.link) * 256 / sent) : 0;
    };
    double climb = c.afterFeedback ? 350000 : 4e9;
    if (!c.afterFeedback) {
      // Before the feedback: 300 kbit/s sent, the wanted 945 reported.
      rate = JexAbaReportedLossAtWantedRate(&e.aba, lossOf(300000), limit, wanted, wanted, 0,
                                            kStart);
      ASSERT_NE(rate, JEX_ABA_RATE_UNSET) << "the run began";
    }
    limit = c.estimate;
    for (int second = c.afterFeedback ? 0 : 1; second <= 20; ++second) {
      const int64_t t = kStart + second * kSecond + (c.afterFeedback ? kSecond / 2 : 0);
      const uint32_t sent = std::min({limit, rate, wanted, (uint32_t)climb});
      rate = c.afterFeedback && t - kStart < 3 * kSecond
                 ? JexAbaReportedLossAtWantedRate(&e.aba, lossOf(sent), limit, sent, wanted, 0, t)
                 : JexAbaReportedLoss(&e.aba, lossOf(sent), limit, sent, 0, t);
      if (second == 0) {
        ASSERT_NE(rate, JEX_ABA_RATE_UNSET) << "the run began";
      }
      const uint32_t estimate = std::min(limit, rate);
      if (second >= 5) {
        EXPECT_GE(estimate, c.least) << second;
      }
      if (second >= 10) {
        EXPECT_LE(estimate, c.most) << second;
      }
      limit = (uint32_t)std::min<uint64_t>((uint64_t)limit * (100 + c.growth) / 100, 2000000);
      climb *= 1.4;
    }
  }
}

// A peer that gives no rate feedback at all (no REMB, no transport-wide or
// CCFB estimate): the run of loss begins at what the senders could use
// (945 kbit/s) while the sender's start rate holds what it sends to
// 300 kbit/s, and no other estimate ever comes to confirm that start.
// After 3 s of reports that tell what is sent it counts from that, and
// falls under it: behind a 250 kbit/s drop-tail queue overfilled the rate
// comes under the link and the loss all but ends. (Held at its start, its
// floor of 472 kept the sender above the link for as long as the call
// lasted.) Where the loss was one burst, the clean reports do not lift the
// run out of the way at once while it still counts from the senders'
// figure (what is sent is the start rate's, not a sign of room); it steps
// aside once the rate is back where the run began.
TEST(AbaLossBased, ARunWithNoOtherEstimateEverCountsFromWhatIsSent) {
  const uint32_t wanted = 945000, start = 300000;
  struct Case {
    const char* path;
    uint32_t link;       // bits/s of a drop-tail queue; 0: one burst of loss, then none
    uint32_t most;       // what may be sent from the 15th second on
    bool asideAtEnd;     // the run has stepped aside by the 20th second
  } cases[] = {
      {"a 250 kbit/s drop-tail queue overfilled", 250000, 272000, false},
      {"one burst of loss on a wide path", 0, JEX_ABA_RATE_UNSET, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Estimator e;
    auto lossOf = [&](uint32_t sent) -> uint32_t {
      if (c.link == 0) return 0;
      return sent > c.link ? (uint32_t)((uint64_t)(sent - c.link) * 256 / sent) : 0;
    };
    uint32_t rate = JexAbaReportedLossAtWantedRate(&e.aba, 42, JEX_ABA_RATE_UNSET, wanted, wanted,
                                                   0, kStart);
    ASSERT_NE(rate, JEX_ABA_RATE_UNSET) << "the run began";
    ASSERT_GT(rate, start) << "from what the senders could use";
    for (int second = 1; second <= 20; ++second) {
      const int64_t t = kStart + second * kSecond;
      const uint32_t sent = std::min(rate, start);
      rate = JexAbaReportedLossAtWantedRate(&e.aba, lossOf(sent), JEX_ABA_RATE_UNSET, sent,
                                            wanted, 0, t);
      if (second == 1) {
        EXPECT_NE(rate, JEX_ABA_RATE_UNSET) << "not aside at the first clean report";
      }
      if (second >= 15 && rate != JEX_ABA_RATE_UNSET) {
        EXPECT_LE(std::min(rate, start), c.most) << second;
      }
    }
    EXPECT_EQ(rate == JEX_ABA_RATE_UNSET, c.asideAtEnd) << rate;
    if (c.link != 0) {
      EXPECT_LT(lossOf(std::min(rate, start)), 26u) << "under 10 % lost at the end";
    }
  }
}

TEST(AbaLossBased, StartsOnlyWithLossAndStaysBelowTheOtherEstimates) {
  Estimator e;
  int64_t t = kStart;
  // Without loss there is nothing to limit.
  EXPECT_EQ(JexAbaReportedLoss(&e.aba, 0, 900000, 800000, 0, t), JEX_ABA_RATE_UNSET);
  EXPECT_EQ(JexAbaReportedLoss(&e.aba, 5, 900000, 800000, 0, t + kSecond), JEX_ABA_RATE_UNSET);
  // Loss to hold at does not start it, and neither does a loss with nothing
  // to start from.
  EXPECT_EQ(JexAbaReportedLoss(&e.aba, 12, 900000, 800000, 0, t + kSecond), JEX_ABA_RATE_UNSET);
  EXPECT_EQ(JexAbaReportedLoss(&e.aba, 30, JEX_ABA_RATE_UNSET, 0, 0, t + 2 * kSecond),
            JEX_ABA_RATE_UNSET);
  // It falls from the other estimate when nothing is known to be sent.
  EXPECT_EQ(JexAbaReportedLoss(&e.aba, 30, 800000, 0, 0, t + 3 * kSecond), 800000u * 482 / 512);
  // A lower other estimate takes it down; a higher one does not lift it.
  EXPECT_EQ(JexAbaReportedLoss(&e.aba, 12, 600000, 0, 0, t + 4 * kSecond), 600000u);
  EXPECT_EQ(JexAbaReportedLoss(&e.aba, 12, 2000000, 0, 0, t + 5 * kSecond), 600000u);
  EXPECT_EQ(JexAbaGetLossBasedRate(&e.aba), 600000u);
  EXPECT_TRUE(JexAbaReset(&e.aba));
  EXPECT_EQ(JexAbaGetLossBasedRate(&e.aba), JEX_ABA_RATE_UNSET);
}

}  // namespace
