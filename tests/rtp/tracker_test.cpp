// Receive tracking: the arrival tracker's windows and congestion-control
// feedback, and the NACK tracker's NACK records and loss fraction.
#include <gtest/gtest.h>

#include <vector>

#include "jex/rtp/jexarrivaltracker.h"
#include "jex/rtp/jexnacktracker.h"
#include "jex/rtp/jexrtcpafb.h"
#include "rtptestutil.h"
#include "tests/common/failingallocator.h"

namespace tracker_test {

namespace {

::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new RtpModuleEnvironment);

// Times are in nanoseconds.
const JexTime kSecond = 1000000000;

// Owns one tracker for the length of a test and shortens the reporting of arrivals.
struct Arrivals {
  JexArrivalTracker t;
  // EXPECT rather than ASSERT, because a fatal assertion returns from its function and GoogleTest
  // does not allow that in a constructor.
  explicit Arrivals(JexSizeT n) { EXPECT_NE(JexArrivalTrackerConstruct(&t, n, Heap()), nullptr); }
  ~Arrivals() { JexArrivalTrackerDestruct(&t); }
  // Without a reference, both times are the arrival. Passing an earlier reference imitates a loop
  // that woke late.
  bool At(uint16_t s, JexTime arrival, JexTime reference = -1) {
    JexTransportReceiveTime r = {reference < 0 ? arrival : reference, arrival};
    return JexArrivalTrackerPacketReceived(&t, s, &r);
  }
};

// With 8 slots and 100 as the latest number, the window runs from 93 to 100: 92 is refused and 93
// taken. The jump to 120 moves it to 113 to 120, which drops both earlier packets and leaves a
// count of 1. A tracker of size 0 takes nothing.
TEST(ArrivalTrackerTest, WindowEdges) {
  Arrivals a(8);
  ASSERT_TRUE(a.At(100, kSecond));
  EXPECT_FALSE(a.At(92, kSecond));
  EXPECT_TRUE(a.At(93, kSecond));
  EXPECT_EQ(a.t.receivedCount, 2u);
  EXPECT_TRUE(a.At(120, kSecond));
  EXPECT_EQ(a.t.receivedCount, 1u);
  EXPECT_EQ(a.t.latest, 120);
  Arrivals empty(0);
  EXPECT_FALSE(empty.At(1, kSecond));
}

// The feedback a peer's delay-based estimate reads carries each datagram's
// own arrival where the path stamped one: a pass of the loop that read three
// datagrams 4 ms apart, all stamped with the pass's wake-up 20 ms before
// the first, reports them 4 ms apart, not at once; without a stamp the
// loop's time stands.
TEST(ArrivalTrackerTest, FeedbackCarriesEachDatagramsOwnArrival) {
  struct Case {
    const char* what;
    bool stamped;
    // 4 ms is 16 steps of 250 us; datagrams with equal times give 0.
    int16_t delta;  // between the datagrams' reported arrivals, in 250 us
  } cases[] = {{"stamped", true, 16}, {"the loop's time only", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Arrivals a(64);
    const JexTime wake = kSecond;
    for (uint16_t s = 0; s < 3; ++s) {
      JexTransportReceiveTime r = {wake, wake - 20000000};
      if (c.stamped) r.datagramArrival = wake + s * 4000000;
      ASSERT_TRUE(JexArrivalTrackerPacketReceived(&a.t, s, &r));
    }
    Compound list;
    uint8_t count = 0;
    ASSERT_TRUE(JexArrivalTrackerAppendTransportFeedback(&a.t, 1, 2, &list.v, 1300, &count));
    ASSERT_EQ(list.Size(), 1u);
    const JexRtcpTransportCcResult* r = list[0].transportCc.results.begin;
    ASSERT_EQ(JexVectorGetSize(&list[0].transportCc.results), 3u);
    // The first delta is not compared, since in this feedback format it counts from the record's
    // reference time and not from another packet.
    EXPECT_EQ(r[1].delta, c.delta);
    EXPECT_EQ(r[2].delta, c.delta);
  }
}

// 65536 leaves a remainder of 2 when divided by 7, so slots chosen by s % 7 would clash at the
// wrap: 65534 and 0 both give 0, though they are just two apart. Eleven packets come in, 65530 to
// 4, and the last seven, from 65534 on, must all be held.
TEST(ArrivalTrackerTest, WrapAroundWithRingSizeNotDividing65536) {
  Arrivals a(7);
  // Relies on uint16_t wrapping from 65535 to 0, hence != and not < as the loop's condition.
  for (uint16_t s = 65530; s != 5; ++s) ASSERT_TRUE(a.At(s, kSecond + s));
  EXPECT_EQ(a.t.receivedCount, 7u);
  EXPECT_EQ(JexArrivalTrackerGetUnreportedCount(&a.t), 7u);
}

TEST(ArrivalTrackerTest, EarlierDuplicateBecomesUnreported) {
  Arrivals a(16);
  ASSERT_TRUE(a.At(10, 2 * kSecond));
  JexRtcpPacket ccfb;
  JexRtcpRtpfbCcfbConstruct(&ccfb, 1, 0, Heap());
  // Reporting marks the packet as reported, which is the state the two duplicates below are tried
  // against.
  ASSERT_TRUE(JexArrivalTrackerAppendCcfbReport(&a.t, 5, 2 * kSecond, &ccfb, 100));
  EXPECT_FALSE(JexArrivalTrackerHasUnreported(&a.t));
  ASSERT_TRUE(a.At(10, 3 * kSecond));  // later copy: ignored
  EXPECT_FALSE(JexArrivalTrackerHasUnreported(&a.t));
  // An earlier time replaces the stored one, and the packet counts as unreported again so that a
  // later report can carry the better time.
  ASSERT_TRUE(a.At(10, kSecond));  // earlier, certain copy
  EXPECT_TRUE(JexArrivalTrackerHasUnreported(&a.t));
  EXPECT_EQ(JexArrivalTrackerGetEarliestUnreportedArrival(&a.t), kSecond);
  JexRtcpPacketDestruct(&ccfb);
}

TEST(ArrivalTrackerTest, CcfbBlockMetrics) {
  Arrivals a(64);
  JexTime t = 100 * kSecond;
  // ATO, the age at report time, counts in 1/1024 s, so one second gives 1024.
  ASSERT_TRUE(a.At(1, t - kSecond));                   // ATO 1024
  ASSERT_TRUE(a.At(3, t - 10 * kSecond + 1));          // too old to be eligible, inside the block
  ASSERT_TRUE(a.At(4, t - 500000000, t - 560000000));  // 60 ms late wake-up: uncertain
  ASSERT_TRUE(JexArrivalTrackerPacketReceived(&a.t, 5, nullptr));  // unknown time
  JexRtcpPacket ccfb;
  JexRtcpRtpfbCcfbConstruct(&ccfb, 1, 0, Heap());
  ASSERT_TRUE(JexArrivalTrackerAppendCcfbReport(&a.t, 9, t, &ccfb, 100));
  ASSERT_EQ(JexVectorGetSize(&ccfb.ccfb.blocks), 1u);
  const JexRtcpCcfbBlock& b = ccfb.ccfb.blocks.begin[0];
  EXPECT_EQ(b.ssrc, 9u);
  EXPECT_EQ(b.beginSequence, 1);
  // Numbers 1 to 5, with an entry for 2 although it never came. Packet 3 does not open a block by
  // its age but lies between 1 and 5, so it is listed too.
  ASSERT_EQ(JexVectorGetSize(&b.metrics), 5u);
  EXPECT_EQ(b.metrics.begin[0].ato, 1024);
  EXPECT_EQ(b.metrics.begin[1].received, 0);
  // Almost 10 s would be about 10240 units, more than the 13-bit field can express; 8190 stands
  // for "older than that".
  EXPECT_EQ(b.metrics.begin[2].ato, 8190);
  // 8191 means that no usable arrival time exists: packet 4 has an uncertain one, packet 5 none at
  // all.
  EXPECT_EQ(b.metrics.begin[3].ato, 8191);
  EXPECT_EQ(b.metrics.begin[4].ato, 8191);
  EXPECT_FALSE(JexArrivalTrackerHasUnreported(&a.t));
  std::vector<uint8_t> w = WriteOne(&ccfb);
  // Five metrics of two bytes do not fill whole 32-bit words, so reading the record back also
  // tries its padding.
  Compound back(w);
  EXPECT_TRUE(back.ok);
  JexRtcpPacketDestruct(&ccfb);
}

TEST(ArrivalTrackerTest, TransportFeedbackWalksAndCounts) {
  Arrivals a(64);
  for (uint16_t s = 10; s < 20; ++s)
    if (s != 13) {
      ASSERT_TRUE(a.At(s, kSecond + s * 1000000));
    }
  Compound list;
  // The caller's feedback count goes up by one per record, here from 4 to 5.
  uint8_t count = 4;
  ASSERT_TRUE(JexArrivalTrackerAppendTransportFeedback(&a.t, 1, 2, &list.v, 1300, &count));
  ASSERT_EQ(list.Size(), 1u);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(list[0].transportCc.baseSequence, 10);
  // The walk covers 10 to 19 without a break, so the missing 13 takes a place of its own, at index
  // 3.
  EXPECT_EQ(JexVectorGetSize(&list[0].transportCc.results), 10u);
  EXPECT_EQ(list[0].transportCc.results.begin[3].received, 0);
  EXPECT_FALSE(JexArrivalTrackerHasUnreported(&a.t));
  // A small budget splits the walk over several records.
  Arrivals b(64);
  for (uint16_t s = 0; s < 40; ++s) ASSERT_TRUE(b.At(s, kSecond + s * 1000000));
  Compound small;
  // Starts at the top of uint8_t, so the very first record makes the count wrap to 0. The cast in
  // the last check is needed because 255 + Size() is not reduced to 8 bits by itself.
  count = 255;
  // Of the 40 bytes a record may take, 20 go to its fixed fields, too few being left for the
  // deltas of 40 packets.
  ASSERT_TRUE(JexArrivalTrackerAppendTransportFeedback(&b.t, 1, 2, &small.v, 40, &count));
  EXPECT_GT(small.Size(), 1u);
  size_t total = 0;
  for (size_t i = 0; i < small.Size(); ++i)
    total += JexVectorGetSize(&small[i].transportCc.results);
  // Adding up to exactly 40 shows that the records together neither skip nor repeat a number.
  EXPECT_EQ(total, 40u);
  EXPECT_EQ(count, (uint8_t)(255 + small.Size()));
}

// Each record goes on from the last number the one before gave: numbers
// lost between two records' packets are reported lost in the second (a
// walk begun at the next packet that came would never name them), and a
// record after a clean stretch begins at its first packet.
TEST(ArrivalTrackerTest, TransportFeedbackReportsTheLossesBetweenTwoRecords) {
  // In each case the second record must begin one past the last number of the first: 12 gives 13,
  // and 65535 gives 0.
  struct Case {
    const char* what;
    std::vector<uint16_t> before, after;  // received before and after the first record
    uint16_t base;                        // of the second record
    std::vector<bool> received;           // its results
  };
  const Case cases[] = {
      {"one lost after the first record", {10, 11, 12}, {14, 15}, 13, {false, true, true}},
      {"three lost", {10, 11, 12}, {16}, 13, {false, false, false, true}},
      {"none lost", {10, 11, 12}, {13, 14}, 13, {true, true}},
      {"lost in the first record and after it", {10, 12}, {15}, 13, {false, false, true}},
      {"across the wrap", {65534, 65535}, {1, 2}, 0, {false, true, true}},
  };
  for (const Case& c : cases) {
    Arrivals a(64);
    JexTime at = kSecond;
    for (uint16_t s : c.before) ASSERT_TRUE(a.At(s, at += 1000000)) << c.what;
    Compound first;
    uint8_t count = 0;
    ASSERT_TRUE(JexArrivalTrackerAppendTransportFeedback(&a.t, 1, 2, &first.v, 1300, &count));
    ASSERT_EQ(first.Size(), 1u) << c.what;
    EXPECT_EQ(first[0].transportCc.baseSequence, c.before.front()) << c.what;
    // The clock runs on from the first batch, so arrival times rise by 1 ms per packet across both
    // records.
    for (uint16_t s : c.after) ASSERT_TRUE(a.At(s, at += 1000000)) << c.what;
    Compound second;
    ASSERT_TRUE(JexArrivalTrackerAppendTransportFeedback(&a.t, 1, 2, &second.v, 1300, &count));
    ASSERT_EQ(second.Size(), 1u) << c.what;
    // The same count was passed to both calls, one record each.
    EXPECT_EQ(count, 2) << c.what;
    EXPECT_EQ(second[0].transportCc.baseSequence, c.base) << c.what;
    std::vector<bool> received;
    for (const JexRtcpTransportCcResult* r = second[0].transportCc.results.begin;
         r != second[0].transportCc.results.end; ++r)
      received.push_back(r->received != 0);
    EXPECT_EQ(received, c.received) << c.what;
    EXPECT_FALSE(JexArrivalTrackerHasUnreported(&a.t)) << c.what;
    // Written and read back whole.
    std::vector<uint8_t> w = WriteOne(&second[0]);
    Compound back(w);
    EXPECT_TRUE(back.ok) << c.what;
  }
  // Past the window since the last record: the walk begins in the window.
  Arrivals a(64);
  // The first record ends at 1, so the next would go on from 2. But 200 moves the window of 64 to
  // 137 to 200, and the walk begins at the first packet received in it, 200 itself.
  ASSERT_TRUE(a.At(1, kSecond));
  Compound first, second;
  uint8_t count = 0;
  ASSERT_TRUE(JexArrivalTrackerAppendTransportFeedback(&a.t, 1, 2, &first.v, 1300, &count));
  ASSERT_TRUE(a.At(200, 2 * kSecond));
  ASSERT_TRUE(JexArrivalTrackerAppendTransportFeedback(&a.t, 1, 2, &second.v, 1300, &count));
  ASSERT_EQ(second.Size(), 1u);
  EXPECT_EQ(second[0].transportCc.baseSequence, 200);
}

// Four slots keep 7 to 10 out of the ten packets, and these move to the larger ring still
// unreported. With 8 slots the window reaches back to 3, so 3 is now taken while 2 stays outside.
TEST(ArrivalTrackerTest, ResizeCarriesRecentPackets) {
  Arrivals a(4);
  for (uint16_t s = 1; s <= 10; ++s) ASSERT_TRUE(a.At(s, kSecond));
  ASSERT_TRUE(JexArrivalTrackerSetSize(&a.t, 8));
  EXPECT_EQ(a.t.receivedCount, 4u);
  EXPECT_EQ(a.t.firstUnreported, 7);
  EXPECT_TRUE(a.At(3, kSecond));  // 3 is inside the larger window now
  EXPECT_FALSE(a.At(2, kSecond));
}

TEST(NackTrackerTest, NackRecordsAndRepeats) {
  JexNackTracker t;
  ASSERT_NE(JexNackTrackerConstruct(&t, 64, Heap()), nullptr);
  ASSERT_TRUE(JexNackTrackerPacketReceived(&t, 49));
  for (uint16_t s : {50, 51, 70}) ASSERT_TRUE(JexNackTrackerSendNack(&t, s));
  Compound list;
  ASSERT_TRUE(JexNackTrackerAppendNackPackets(&t, 1, 2, &list.v));
  ASSERT_EQ(list.Size(), 2u);
  EXPECT_EQ(list[0].nack.items.begin[0].pid, 50);
  // Each item names one number and a bit mask for the 16 after it. Bit 0 stands for 51, while 70
  // is 20 past 50 and out of the mask's reach, so it comes in a record of its own.
  EXPECT_EQ(list[0].nack.items.begin[0].blp, 1);
  EXPECT_EQ(list[1].nack.items.begin[0].pid, 70);
  EXPECT_EQ(list[1].nack.items.begin[0].blp, 0);
  EXPECT_EQ(t.nacksSentCount, 3u);
  Compound again;
  ASSERT_TRUE(JexNackTrackerAppendNackPackets(&t, 1, 2, &again.v));
  EXPECT_EQ(again.Size(), 2u);
  // Numbers still missing are asked for again, but the count rises just the first time each is
  // sent.
  EXPECT_EQ(t.nacksSentCount, 3u);
  EXPECT_TRUE(JexNackTrackerIsNacked(&t, 50));
  // An arrival withdraws the request for its number, leaving 51 and 70 needed; clearing 51 by hand
  // then leaves 70.
  ASSERT_TRUE(JexNackTrackerPacketReceived(&t, 50));
  EXPECT_FALSE(JexNackTrackerIsNacked(&t, 50));
  EXPECT_EQ(t.neededCount, 2u);
  ASSERT_TRUE(JexNackTrackerClearNack(&t, 51));
  EXPECT_EQ(t.neededCount, 1u);
  JexNackTrackerDestruct(&t);
}

TEST(NackTrackerTest, LossFractionOverWrap) {
  JexNackTracker t;
  ASSERT_NE(JexNackTrackerConstruct(&t, 64, Heap()), nullptr);
  // Twelve numbers, 65530 to 5 across the wrap, of which 65533 and 2 are lost.
  for (uint16_t s = 65530; s != 6; ++s)
    if (s != 65533 && s != 2) {
      ASSERT_TRUE(JexNackTrackerPacketReceived(&t, s));
    }
  EXPECT_EQ(t.earliest, 65530);
  EXPECT_EQ(t.latest, 5);
  // The fraction is scaled to 2^32: 2 / 12 of 4294967296 is 715827882.67, cut to a whole number.
  EXPECT_EQ(JexNackTrackerGetLossFraction(&t), 715827882u);
  JexNackTrackerDestruct(&t);
}

// As in the arrival tracker, 7 to 10 survive the change from 4 to 8 slots. Number 3 comes into the
// window but must not appear as already asked for; it can then be requested like any other.
TEST(NackTrackerTest, ResizeCarriesOnlyRecent) {
  JexNackTracker t;
  ASSERT_NE(JexNackTrackerConstruct(&t, 4, Heap()), nullptr);
  for (uint16_t s = 1; s <= 10; ++s) ASSERT_TRUE(JexNackTrackerPacketReceived(&t, s));
  ASSERT_TRUE(JexNackTrackerSetSize(&t, 8));
  EXPECT_EQ(t.receivedCount, 4u);
  EXPECT_EQ(t.earliest, 7);
  EXPECT_FALSE(JexNackTrackerIsNacked(&t, 3));
  ASSERT_TRUE(JexNackTrackerSendNack(&t, 3));
  EXPECT_TRUE(JexNackTrackerIsNacked(&t, 3));
  JexNackTrackerDestruct(&t);
}

TEST(TrackerTest, ConstructorsUnderFailingAllocator) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexArrivalTracker at;
    if (JexArrivalTrackerConstruct(&at, 16, a) == nullptr) return false;
    JexArrivalTracker copy;
    bool ok = JexArrivalTrackerConstructCopy(&copy, &at) != nullptr;
    if (ok) JexArrivalTrackerDestruct(&copy);
    // The && skips the resize once the copy has failed. A resize that fails must still leave the
    // tracker fit for the destruct that follows.
    ok = ok && JexArrivalTrackerSetSize(&at, 32);
    JexArrivalTrackerDestruct(&at);
    if (!ok) return false;
    JexNackTracker nt;
    if (JexNackTrackerConstruct(&nt, 16, a) == nullptr) return false;
    JexNackTracker ncopy;
    ok = JexNackTrackerConstructCopy(&ncopy, &nt) != nullptr;
    if (ok) JexNackTrackerDestruct(&ncopy);
    ok = ok && JexNackTrackerSendNack(&nt, 5);
    JexRtcpPacketVector list;
    // Constructed even if ok is already false, so that the destruct below has a valid list on
    // every path.
    JexRtcpPacketVectorConstruct(&list, a);
    ok = ok && JexNackTrackerAppendNackPackets(&nt, 1, 2, &list);
    JexRtcpPacketVectorDestruct(&list);
    JexNackTrackerDestruct(&nt);
    return ok;
  });
}

}  // namespace

}  // namespace tracker_test
