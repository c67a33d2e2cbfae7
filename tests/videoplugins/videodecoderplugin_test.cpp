// The video decoder plug-in base on its own: the temporal-level and age
// checks, the display gate's lag and clock-rate rules, cache purging and
// the recording hook.
#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/video/codeccommon/jexscenechange.h"
#include "videoplugins/videopluginharness.h"

using namespace videoplugintest;

namespace {

const int64_t kMs = 1000000;

class VideoDecoderBaseTest : public ::testing::Test {
 protected:
  void Make(uint32_t sourceType) {
    ASSERT_NE(JexVideoDecoderConstruct(&base_, sourceType, 7, &codec_.handle, &receiver_.base,
                                       &record_, "video/VP8", JexAllocatorGetDefault()),
              nullptr);
    made_ = true;
  }
  void SetUp() override { memset(&record_, 0, sizeof record_); }
  void TearDown() override {
    JexDataBufferDestruct(&bytes_);
    if (made_) JexVideoDecoderDestruct(&base_);
  }
  // Caches a packet at seq with the fields given.
  JexVideoDecoderCacheEntry* Put(uint16_t seq, uint32_t ts, bool intra, uint8_t tid,
                                 int64_t received = 0) {
    if (bytes_.block == nullptr) {
      JexDataBufferConstructDefault(&bytes_);
      JexDataBufferReserveDiscard(&bytes_, 16, JexAllocatorGetDefault());
      bytes_.length = 16;
    }
    JexVideoDecoderCacheEntry* e = JexVideoDecoderGetCacheEntry(&base_, seq);
    EXPECT_TRUE(JexVideoDecoderCacheEntryCacheEntryAssignValues(
        e, &bytes_, ts, seq, intra, 0, 0, true, tid, 0, 0, true, 0, false, true, true, true, true,
        0, true, true, received));
    return e;
  }
  Codec codec_;
  FakeReceiver receiver_;
  JexDecoderRecord record_;
  JexVideoDecoderPlugIn base_;
  JexDataBuffer bytes_ = {nullptr, nullptr, 0, 0};
  bool made_ = false;
};

TEST_F(VideoDecoderBaseTest, TemporalLevelNeededDecidesAndDropsRefusedUpperLayers) {
  Make(2);
  struct Case {
    uint8_t tlNeeded;
    bool intra;
    uint8_t tid;
    bool pass;
    bool keepsPayload;
  } cases[] = {
      {JEX_VIDEODECODER_TL_ALL, false, 3, true, true},
      {JEX_VIDEODECODER_TL_INTRA, true, 0, true, true},
      {JEX_VIDEODECODER_TL_INTRA, false, 0, false, true},   // preserved in the cache
      {JEX_VIDEODECODER_TL_INTRA, false, 2, false, false},  // discarded
      {1, false, 1, true, true},
      {1, false, 2, false, false},
  };
  uint16_t seq = 1;
  for (const Case& c : cases) {
    base_.tlNeeded = c.tlNeeded;
    JexVideoDecoderCacheEntry* e = Put(seq++, 1000, c.intra, c.tid);
    EXPECT_EQ(JexVideoDecoderCheckTLayer(&base_, e), c.pass) << (int)c.tlNeeded << " " << (int)c.tid;
    EXPECT_EQ(e->payload.length != 0, c.keepsPayload) << (int)c.tlNeeded << " " << (int)c.tid;
  }
}

TEST(VideoDecoderRepairTiming, FollowsTheRoundTripAndJitterWithinTheDisplayLag) {
  struct Case {
    int64_t rtt, jitter, lag;
    int64_t retry, deadline;  // ms
  } kCases[] = {
      {INT64_MAX, 0, 500 * kMs, 105, 315},  // none measured: 100 ms assumed
      {5 * kMs, 0, 500 * kMs, 10, 150},     // both at their floors
      {20 * kMs, 2 * kMs, 500 * kMs, 33, 150},
      {50 * kMs, 0, 500 * kMs, 55, 165},
      {195 * kMs, 0, 500 * kMs, 200, 450},  // at most 50 ms short of the lag
      {203 * kMs, 0, 500 * kMs, 208, 468},  // or a second ask's answer and a quarter retry
      {200 * kMs, 2 * kMs, 1000 * kMs, 213, 639},
      {395 * kMs, 0, 500 * kMs, 400, 900},     // long paths
      {595 * kMs, 10 * kMs, 500 * kMs, 640, 1440},  // two 150 ms legs each way
      {2000 * kMs, 0, 500 * kMs, 2005, 3000},  // never above 3 s
      {-1, -1, 500 * kMs, 105, 315},  // nonsense is read as unknown
      {5 * kMs, 0, 0, 10, 150},        // and a display lag of none as the floor
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.rtt << " " << c.jitter << " " << c.lag);
    int64_t retry = 0, deadline = 0;
    JexVideoDecoderComputeRepairTiming(c.rtt, c.jitter, c.lag, &retry, &deadline);
    EXPECT_EQ(retry, c.retry * kMs);
    EXPECT_EQ(deadline, c.deadline * kMs);
  }
}

// The retry follows the next hop's round trip where that is shorter, the
// deadline the end-to-end one with a floor, and the asks the loss seen,
// each wait twice the one before, as many as begin within the deadline;
// where fewer than three begin so, three go a retry apart.
TEST(VideoDecoderRepairPolicy, AsksGrowWithTheLossWithinAWindowWithAFloor) {
  struct Case {
    int64_t hop, rtt, jitter, lag;
    uint32_t loss;  // per mille
    int64_t retry, answer, deadline;  // ms
    uint32_t tries;
    bool backoff;
  } kCases[] = {
      {INT64_MAX, 5 * kMs, 0, 500 * kMs, 0, 10, 10, 300, 3, true},  // the window's floor
      {INT64_MAX, 5 * kMs, 0, 500 * kMs, 100, 10, 10, 300, 3, true},  // 0.1 % left after three
      {INT64_MAX, 5 * kMs, 0, 500 * kMs, 190, 10, 10, 300, 5, true},  // 10 % each leg
      // 20 % each leg would take seven; five begin within the deadline
      // (0, 10, 30, 70 and 150 ms).
      {INT64_MAX, 5 * kMs, 0, 500 * kMs, 360, 10, 10, 300, 5, true},
      {INT64_MAX, 5 * kMs, 0, 500 * kMs, 5000, 10, 10, 300, 5, true},  // nonsense is bounded
      {INT64_MAX, 50 * kMs, 0, 500 * kMs, 360, 55, 55, 300, 3, true},  // 0, 55 and 165 ms
      {INT64_MAX, 195 * kMs, 0, 500 * kMs, 360, 200, 200, 450, 3, false},  // a retry apart
      {INT64_MAX, 5 * kMs, 0, 250 * kMs, 0, 10, 10, 200, 3, true},  // the floor within the lag
      {INT64_MAX, 5 * kMs, 0, 0, 0, 10, 10, 150, 3, true},          // and never below 150 ms
      // Two 150 ms legs each way, a relay answering after one: asked again
      // after the leg's round trip, waited for the end-to-end one's time.
      {295 * kMs, 595 * kMs, 10 * kMs, 500 * kMs, 60, 340, 640, 1440, 3, true},
      {295 * kMs, 595 * kMs, 10 * kMs, 500 * kMs, 360, 340, 640, 1440, 3, true},
      {295 * kMs, 95 * kMs, 0, 500 * kMs, 0, 100, 100, 300, 3, false},  // a longer hop is not taken
      {-1, 5 * kMs, 0, 500 * kMs, 0, 10, 10, 300, 3, true},             // nor nonsense
      {20 * kMs, INT64_MAX, 0, 500 * kMs, 0, 25, 105, 315, 3, true},    // known before the end-to-end
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.hop << " " << c.rtt << " " << c.lag << " " << c.loss);
    JexVideoDecoderRepairPolicy p;
    JexVideoDecoderComputeRepairPolicy(c.hop, c.rtt, c.jitter, c.lag, c.loss, &p);
    EXPECT_EQ(p.retry, c.retry * kMs);
    EXPECT_EQ(p.answer, c.answer * kMs);
    EXPECT_EQ(p.deadline, c.deadline * kMs);
    EXPECT_EQ(p.tries, c.tries);
    EXPECT_EQ(p.backoff, c.backoff);
  }
}

TEST(VideoDecoderPlayoutTarget, TheJitterAndWhileRepairingWhatARepairTakes) {
  const int64_t kNone = INT64_MAX;  // no repair timed yet
  struct Case {
    int64_t jitter, repair, deviation, interval;
    bool repairing;
    int64_t target;  // ms
  } kCases[] = {
      {4 * kMs, 120 * kMs, kNone, 33 * kMs, false, 4},      // no repairs: the jitter only
      {4 * kMs, 120 * kMs, kNone, 33 * kMs, true, 157},     // a repair, a picture, the jitter
      {4 * kMs, 120 * kMs, 30 * kMs, 33 * kMs, true, 157},  // repairs that stray: the same
      {4 * kMs, 120 * kMs, 9 * kMs, 33 * kMs, true, 157},   // from a quarter interval on
      {1 * kMs, 10 * kMs, 2 * kMs, 33 * kMs, true, 19},     // steady: four times the straying
      {1 * kMs, 10 * kMs, 0, 33 * kMs, true, 11},           // exactly steady: none of it
      {0, 300 * kMs, kNone, 33 * kMs, true, 333},           // two 150 ms legs
      {0, 300 * kMs, 1 * kMs, 33 * kMs, true, 304},         // two steady 150 ms legs
      {80 * kMs, 300 * kMs, kNone, 33 * kMs, true, 366},    // the jitter up to an interval
      {0, 100 * kMs, kNone, 0, true, 100},                  // interval not measured yet
      {20 * kMs, 2000 * kMs, kNone, 33 * kMs, true, 1000},  // never above 1 s
      {-5, -5, -5, -5, true, 0},                            // nonsense counts as none
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << c.jitter << " " << c.repair << " " << c.deviation << " " << c.repairing);
    EXPECT_EQ(JexVideoDecoderComputePlayoutTarget(c.jitter, c.repair, c.deviation, c.interval,
                                                  c.repairing),
              c.target * kMs);
  }
}

void Asked(JexVideoPacketTracker*, uint16_t) {}
void Answered(JexVideoPacketTracker*, uint16_t, int) {}

// Pictures are decoded in order: one after a gap waits while the gap is
// asked for within its deadline, and while its repair, seen by the
// tracker, is still on its way to the cache (queued, or not yet).
TEST_F(VideoDecoderBaseTest, PictureAfterAGapWaitsForItsRepairAndForTheRepairOnItsWay) {
  Make(2);
  JexVideoPacketTracker tracker;
  ASSERT_NE(JexVideoPacketTrackerConstruct(&tracker, 64, Asked, Answered, nullptr,
                                           JexAllocatorGetDefault()),
            nullptr);
  JexVideoPacketTrackerReset(&tracker, false, false);
  JexVideoPacketTrackerSetRepairPolicy(&tracker, 100 * kMs, 300 * kMs, 3, nullptr);
  JexVideoPacketTrackerRepair(&tracker, 1000 * kMs);
  bool again = false;
  JexVideoPacketTrackerPacketReceivedWithNoInfo(&tracker, 10, 0, 1, true, true, true, &again);
  JexVideoPacketTrackerPacketReceivedWithNoInfo(&tracker, 12, 0, 3, false, true, true, &again);
  base_.anythingDecoded = true;
  base_.lastDecodedSeq = 10;
  JexVideoDecoderCacheEntry* after = Put(12, 3, false, 0);
  EXPECT_TRUE(JexVideoDecoderWaitsForRepair(&base_, &tracker, after)) << "11 is asked for";
  EXPECT_TRUE(base_.repairCatchUp);
  JexVideoDecoderCacheEntry* intra = Put(13, 4, true, 0);
  EXPECT_FALSE(JexVideoDecoderWaitsForRepair(&base_, &tracker, intra));
  // 11 arrives: the tracker has it, its job is queued behind this one.
  JexVideoPacketTrackerPacketReceivedWithNoInfo(&tracker, 11, 0, 2, false, true, true, &again);
  base_.inPacketJob = true;
  base_.packetsInFlight = 2;
  EXPECT_TRUE(JexVideoDecoderWaitsForRepair(&base_, &tracker, after)) << "11 is on its way";
  base_.packetsInFlight = 1;
  EXPECT_FALSE(JexVideoDecoderWaitsForRepair(&base_, &tracker, after)) << "nothing more queued";
  base_.inPacketJob = false;
  EXPECT_TRUE(JexVideoDecoderWaitsForRepair(&base_, &tracker, after)) << "queued, from a rescan";
  // Not queued yet: the receiving thread parses it between the tracker and
  // the queue.
  base_.packetsInFlight = 0;
  JexVideoDecoderNotePacketTracked(&base_, &tracker, 1000 * kMs);
  EXPECT_TRUE(JexVideoDecoderWaitsForRepair(&base_, &tracker, after)) << "on its way to the queue";
  JexVideoDecoderDropTrackedPacket(&base_);
  EXPECT_FALSE(JexVideoDecoderWaitsForRepair(&base_, &tracker, after)) << "refused on its way";
  Put(11, 2, false, 0);
  EXPECT_FALSE(JexVideoDecoderWaitsForRepair(&base_, &tracker, after)) << "cached";
  // A gap past its deadline is no longer waited for.
  base_.packetsInFlight = 0;
  JexVideoPacketTrackerPacketReceivedWithNoInfo(&tracker, 15, 0, 6, false, true, true, &again);
  JexVideoDecoderCacheEntry* later = Put(15, 6, false, 0);
  base_.lastDecodedSeq = 13;
  EXPECT_TRUE(JexVideoDecoderWaitsForRepair(&base_, &tracker, later));
  JexVideoPacketTrackerRepair(&tracker, 1300 * kMs);
  EXPECT_FALSE(JexVideoDecoderWaitsForRepair(&base_, &tracker, later));
  JexVideoPacketTrackerDestruct(&tracker);
}

TEST_F(VideoDecoderBaseTest, OldUpperLayerPacketsAreRefusedAndCounted) {
  Make(2);
  const JexVideoDecoderConfiguration* config = &kJexVideoDecoderDefaultConfiguration;
  int64_t now = 10000 * kMs;
  // A packet may wait behind a gap as long as the gap's repair may still
  // come (the deadline, or the last of the asks a retry apart), and 50 ms
  // more; never less than the configured 150 ms.
  base_.repairRetry = 5 * kMs;
  base_.repairDeadline = 20 * kMs;
  JexVideoDecoderCacheEntry* upper = Put(1, 1000, false, 1, now - 151 * kMs);
  EXPECT_FALSE(JexVideoDecoderCheckPacketAge(&base_, upper, now, config));
  EXPECT_EQ(upper->payload.length, 0u);
  JexVideoDecoderCacheEntry* fresh = Put(2, 1000, false, 1, now - 150 * kMs);
  EXPECT_TRUE(JexVideoDecoderCheckPacketAge(&base_, fresh, now, config));
  JexVideoDecoderCacheEntry* base = Put(3, 1000, false, 0, now - 151 * kMs);
  EXPECT_TRUE(JexVideoDecoderCheckPacketAge(&base_, base, now, config));
  base_.repairRetry = 100 * kMs;
  base_.repairDeadline = 400 * kMs;
  JexVideoDecoderCacheEntry* waiting = Put(4, 1000, false, 2, now - 450 * kMs);
  EXPECT_TRUE(JexVideoDecoderCheckPacketAge(&base_, waiting, now, config));
  JexVideoDecoderCacheEntry* stale = Put(5, 1000, false, 2, now - 451 * kMs);
  EXPECT_FALSE(JexVideoDecoderCheckPacketAge(&base_, stale, now, config));
  // A long path: the third ask's answer comes after the deadline.
  base_.repairRetry = 640 * kMs;
  base_.repairDeadline = 1440 * kMs;
  JexVideoDecoderCacheEntry* behindBase = Put(6, 1000, false, 1, now - 1970 * kMs);
  EXPECT_TRUE(JexVideoDecoderCheckPacketAge(&base_, behindBase, now, config));
  JexVideoDecoderCacheEntry* gone = Put(7, 1000, false, 1, now - 1971 * kMs);
  EXPECT_FALSE(JexVideoDecoderCheckPacketAge(&base_, gone, now, config));
  JexVideoDecoderStats stats;
  JexVideoDecoderGetStats(&base_, &stats);
  EXPECT_EQ(stats.agedDropCount, 3u);
  EXPECT_EQ(stats.sourceId, 7u);
  JexVideoDecoderGetStats(&base_, &stats);
  EXPECT_EQ(stats.agedDropCount, 0u) << "each report restarts the count";
}

// A base-layer packet is never dropped for age alone (the pictures after
// it refer to it), but one that waited over a second to be decoded (a
// starved decoder, its queue seconds deep) resets the decoder and asks for
// a key picture, so that it starts again from the newest picture instead
// of decoding seconds of old ones; a decoder with nothing decoded yet
// waits for its key picture anyway.
TEST_F(VideoDecoderBaseTest, ABaseLayerPacketASecondOldStartsTheDecoderAgainFromAKeyPicture) {
  Make(2);
  const JexVideoDecoderConfiguration* config = &kJexVideoDecoderDefaultConfiguration;
  int64_t now = 10000 * kMs;
  JexVideoDecoderCacheEntry* idle = Put(1, 1000, false, 0, now - 5000 * kMs);
  EXPECT_TRUE(JexVideoDecoderCheckPacketAge(&base_, idle, now, config)) << "nothing decoded yet";
  base_.anythingDecoded = true;
  base_.tlNeeded = JEX_VIDEODECODER_TL_ALL;
  JexVideoDecoderCacheEntry* waited = Put(2, 1000, false, 0, now - 1000 * kMs);
  EXPECT_TRUE(JexVideoDecoderCheckPacketAge(&base_, waited, now, config));
  EXPECT_EQ(receiver_.firs, 0u);
  JexVideoDecoderCacheEntry* behind = Put(3, 1000, false, 0, now - 1001 * kMs);
  EXPECT_FALSE(JexVideoDecoderCheckPacketAge(&base_, behind, now, config));
  EXPECT_FALSE(base_.anythingDecoded);
  EXPECT_EQ(base_.tlNeeded, JEX_VIDEODECODER_TL_INTRA);
  EXPECT_FALSE(JexVideoDecoderGetCacheEntry(&base_, 2)->valid) << "the cache starts again";
  EXPECT_EQ(receiver_.firs, 1u);
  EXPECT_EQ(base_.fallenBehindCount, 1u);
  // A key picture is never too old to start from.
  JexVideoDecoderCacheEntry* key = Put(4, 2000, true, 0, now - 3000 * kMs);
  EXPECT_TRUE(JexVideoDecoderCheckPacketAge(&base_, key, now, config));
}

TEST_F(VideoDecoderBaseTest, DisplayLagDependsOnTheSourceType) {
  struct Case {
    uint32_t sourceType;
    uint32_t behind;  // samples behind the latest received timestamp
    bool shown;
    int64_t repairDeadline = 0;  // 0: as constructed
    int64_t repairRetry = 0;
  } cases[] = {
      {2, 45000, true},
      {2, 45001, false},
      {3, 45001, true},
      {3, 108000, false},  // 1.2 s
      // A picture that waited for a repair on a long path is let through
      // as far behind as the wait and 50 ms.
      {2, 85500, true, 900 * kMs},
      {2, 85501, false, 900 * kMs},
      // Behind a base-layer packet asked for three times, a retry apart
      // (two 150 ms legs each way): as late as the last ask's answer.
      {2, 177300, true, 1440 * kMs, 640 * kMs},
      {2, 177301, false, 1440 * kMs, 640 * kMs},
  };
  for (const Case& c : cases) {
    JexVideoDecoderPlugIn b;
    ASSERT_NE(JexVideoDecoderConstruct(&b, c.sourceType, 1, &codec_.handle, &receiver_.base,
                                       &record_, "video/VP8", JexAllocatorGetDefault()),
              nullptr);
    b.latestTimestamp = 1000000;
    if (c.repairDeadline != 0) b.repairDeadline = c.repairDeadline;
    if (c.repairRetry != 0) b.repairRetry = c.repairRetry;
    JexDecodedImageInfo info;
    JexDecodedImageInfoConstruct(&info, 1000000 - c.behind, 0, 0, 1);
    int64_t rate = 0;
    EXPECT_EQ(JexVideoDecoderDisplayCurrentFrame(&b, &info, 5000 * kMs, &rate,
                                                 &kJexVideoDecoderDefaultConfiguration),
              c.shown)
        << c.sourceType << " " << c.behind;
    JexVideoDecoderDestruct(&b);
  }
}

TEST_F(VideoDecoderBaseTest, ThreeFastPicturesInARowStopDisplayAndOneSlowRestartsTheCount) {
  Make(2);
  const JexVideoDecoderConfiguration* config = &kJexVideoDecoderDefaultConfiguration;
  // Steps of 3000 ticks: 33 ms is 90 kHz; 10 ms is 300 kHz.
  int64_t steps[] = {33, 10, 10, 10, 33, 10, 10};
  bool expected[] = {true, true, true, false, true, true, true};
  int64_t now = 1000 * kMs;
  uint32_t ts = 0;
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
    now += steps[i] * kMs;
    ts += 3000;
    base_.latestTimestamp = ts;
    JexDecodedImageInfo info;
    JexDecodedImageInfoConstruct(&info, ts, 0, 0, 1);
    int64_t rate = 0;
    EXPECT_EQ(JexVideoDecoderDisplayCurrentFrame(&base_, &info, now, &rate, config), expected[i]) << i;
  }
}

// The display gate counts a picture at the time the playout will show it:
// the plan measures nothing and is where the schedule then puts it (or
// now, where that has come), across the path's windows moving on, a
// pause of the camera, pictures late and early and a delay that moves.
TEST_F(VideoDecoderBaseTest, ThePlayoutsPlanIsWhereTheScheduleThenPutsThePicture) {
  Make(2);
  JexTimerManager timers;
  ASSERT_NE(JexTimerManagerConstructExternal(&timers, 8, 1, JexAllocatorGetDefault()), nullptr);
  receiver_.timerManager = &timers;
  base_.wake = [](JexVideoDecoderPlugIn*, int64_t) {};
  struct Step {
    uint32_t ticks;  // timestamp step
    int64_t waited;  // ms since the last picture was decoded
    int64_t delay;   // the playout delay, ms
  } steps[] = {
      {0, 0, 0},      {3000, 33, 0},    {3000, 33, 0},  {3000, 1, 0},   {3000, 0, 0},
      {3000, 0, 0},   {3000, 90, 40},   {3000, 33, 40}, {3000, 0, 40},  {3000, 2100, 40},
      {3000, 33, 10}, {27000, 300, 10}, {3000, 5, 10},  {3000, 0, 120}, {3000, 10000, 0},
      {3000, 33, 0},  {6000, 12, 0},    {3000, 0, 0},   {3000, 0, 0},   {3000, 70, 0},
  };
  int64_t now = 1000 * kMs;
  uint32_t ts = 0;
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
    SCOPED_TRACE(i);
    now += steps[i].waited * kMs;
    ts += steps[i].ticks;
    base_.playoutDelay = steps[i].delay * kMs;
    const int64_t planned = JexVideoDecoderPlanPlayout(&base_, ts, now);
    EXPECT_EQ(JexVideoDecoderPlanPlayout(&base_, ts, now), planned) << "measures nothing";
    const int64_t due = JexVideoDecoderSchedulePlayout(&base_, ts, now);
    EXPECT_EQ(planned, std::max(due, now));
    EXPECT_GE(planned, now);
  }
  JexVideoDecoderDestruct(&base_);
  made_ = false;
  JexTimerManagerDestructExternal(&timers);
}

// Without a wake-up nothing can hold a picture: it is shown, and counted,
// when it is decoded.
TEST_F(VideoDecoderBaseTest, WithoutAWakeUpThePlanIsTheDecodeTime) {
  Make(2);
  EXPECT_EQ(JexVideoDecoderPlanPlayout(&base_, 3000, 1000 * kMs), 1000 * kMs);
  base_.playoutDelay = 100 * kMs;
  (void)JexVideoDecoderSchedulePlayout(&base_, 3000, 1000 * kMs);
  EXPECT_EQ(JexVideoDecoderPlanPlayout(&base_, 6000, 1001 * kMs), 1001 * kMs);
}

// After a wait for a repair the pictures held back come in a burst: those
// well behind the newest are shown without counting in the display clock
// rate; from the first near the newest the count goes on as before.
TEST_F(VideoDecoderBaseTest, PicturesCaughtUpWithAfterARepairAreShownInABurst) {
  Make(2);
  const JexVideoDecoderConfiguration* config = &kJexVideoDecoderDefaultConfiguration;
  int64_t now = 1000 * kMs;
  uint32_t ts = 0;
  auto show = [&](int64_t step, uint32_t latest) {
    now += step * kMs;
    ts += 3000;
    base_.latestTimestamp = latest;
    JexDecodedImageInfo info;
    JexDecodedImageInfoConstruct(&info, ts, 0, 0, 1);
    int64_t rate = 0;
    return JexVideoDecoderDisplayCurrentFrame(&base_, &info, now, &rate, config);
  };
  EXPECT_TRUE(show(33, 3000));
  EXPECT_TRUE(show(33, 6000));
  base_.repairCatchUp = true;  // a repair was waited for 300 ms
  const uint32_t kLatest = 6000 + 10 * 3000;
  // The burst's last pictures, a frame behind the newest, are in it too.
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(show(i == 0 ? 300 : 1, kLatest)) << i;
  EXPECT_TRUE(base_.repairCatchUp);
  EXPECT_TRUE(show(1, kLatest)) << "the newest: counted from here";
  EXPECT_FALSE(base_.repairCatchUp);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(show(33, ts + 3000)) << "live again " << i;
  // Without a repair the same burst trips the clock rate.
  base_.latestTimestamp = ts;
  int shown = 0;
  for (int i = 0; i < 8; ++i) shown += show(1, ts + 3000 * 10) ? 1 : 0;
  EXPECT_LT(shown, 8);
}

TEST_F(VideoDecoderBaseTest, ReusedCacheEntryStillHoldingDataIsPurgedWithAMessage) {
  Make(2);
  JexTestLogCapture log({.filter = "debug@all", .category = "JexVideoDecoderPlugIn",
                         .onlyCategory = true});
  JexVideoDecoderCacheEntry* e = Put(5, 1000, false, 0);
  JexVideoDecoderCheckAndPurgeCacheEntry(&base_, e, 5 + JEX_VIDEODECODER_CACHE_SIZE);
  EXPECT_EQ(e->payload.length, 0u);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "Cache entry has not been purged after cache cycled"), 1)
      << log.Dump();
}

TEST_F(VideoDecoderBaseTest, IntraIsAskedForOnlyWhenNoneIsOnItsWay) {
  Make(2);
  JexVideoDecoderRequestIntra(&base_);
  EXPECT_EQ(receiver_.firs, 1u);
  base_.intraPacketsInFlight = 1;
  JexVideoDecoderRequestIntra(&base_);
  EXPECT_EQ(receiver_.firs, 1u);
}

TEST_F(VideoDecoderBaseTest, LayerIndexAndFragmentMatch) {
  Make(2);
  base_.temporalLayerCount = 2;
  base_.layerPairCount[1] = 2;
  base_.layers[1][0] = {0, 0};
  base_.layers[1][1] = {1, 0};
  EXPECT_EQ(JexVideoDecoderGetLayerIndex(&base_, 1, 1, 0), 1);
  EXPECT_EQ(JexVideoDecoderGetLayerIndex(&base_, 1, 2, 0), -1);
  EXPECT_EQ(JexVideoDecoderGetLayerIndex(&base_, 5, 0, 0), -1);
  JexVideoDecoderCacheEntry a = *Put(1, 1000, false, 1);
  JexVideoDecoderCacheEntry b = *Put(2, 1000, false, 1);
  EXPECT_TRUE(JexVideoDecoderFragmentMatch(&base_, &a, &b, true, "end"));
  b.timestamp = 1001;
  EXPECT_FALSE(JexVideoDecoderFragmentMatch(&base_, &a, &b, true, "end"));
  b.timestamp = 1000;
  b.tid = 2;
  EXPECT_FALSE(JexVideoDecoderFragmentMatch(&base_, &a, &b, true, "end"));
}

TEST_F(VideoDecoderBaseTest, DumpWriterThatRewritesTheTypeSuppressesTheBody) {
  Make(2);
  struct Dump {
    std::vector<uint8_t> bytes;
  } dump;
  auto writer = [](void*, uint8_t* bytes, JexSizeT n, void* user) {
    auto* d = (Dump*)user;
    d->bytes.insert(d->bytes.end(), bytes, bytes + n);
    if (n == 1 && bytes[0] == 5) bytes[0] = 0xFF;
  };
  JexVideoDecoderSetPacketDumpCallback(&base_, (void*)+writer, &dump);
  const uint8_t one = 9;
  JexVideoDecoderWriteDumpRecord(&base_, 5, &one, 1);
  JexVideoDecoderWriteDumpRecord(&base_, 1, &one, 1);
  EXPECT_EQ(dump.bytes, (std::vector<uint8_t>{6, 1, 3, 2, 0, 5, 1, 9}));
}

TEST_F(VideoDecoderBaseTest, RatesFollowTheReceivedStream) {
  Make(3);
  JexCodecFormat vga = {640, 480, 30};
  // Nothing measured: the fixed figures, and no size to rate for slot 12.
  EXPECT_EQ(JexVideoDecoderGetMeasuredBitRate(&base_, 2, 0), 50000u);
  EXPECT_EQ(JexVideoDecoderGetMeasuredBitRate(&base_, 2, 1), 110000u);
  JexCodecBitRates r;
  JexVideoDecoderGetBitRatesForFormat(&base_, 2, &vga, &r);
  EXPECT_EQ(r.maximum + r.nominal + r.actual, 0u);
  // A received 640 x 480 stream at 30 fps and 800 kbit/s.
  receiver_.hasMeasured = true;
  receiver_.measured = {30, 640, 480, 800000, false};
  uint32_t nominal = 1000 * JexVideoCodecCommonCalculateBitRate(2, 0, 640, 480, 33333333, 1, 0);
  EXPECT_EQ(JexVideoDecoderGetMeasuredBitRate(&base_, 2, 0), nominal);
  uint32_t full0 = 1000 * JexVideoCodecCommonCalculateBitRate(2, 0, 640, 480, 33333333, 2, 0);
  uint32_t full1 = 1000 * JexVideoCodecCommonCalculateBitRate(2, 1, 640, 480, 33333333, 2, 0);
  struct Case {
    uint32_t sourceType;
    JexCodecStreamStats measured;
    uint32_t nominal, maximum, actual;
  };
  const Case cases[] = {
      // Interactive video: the table's rates for the received size.
      {2, {30, 640, 480, 800000, false}, full0, full1, full1},
      // Non-interactive video spending 800 kbit/s on these pixels.
      {3, {30, 640, 480, 800000, false}, (full0 + 800000 - 400000) / 2, (full1 + 800000) / 2,
       800000},
      // Half the pixel rate measured: twice the cost per pixel asked for.
      {3, {15, 640, 480, 800000, false}, (full0 + 1600000 - 800000) / 2, (full1 + 1600000) / 2,
       1600000},
      // A shared application, or at most 3 fps: a tenth.
      {3, {30, 640, 480, 800000, true}, full0 * 3 / 30, full1 * 3 / 30, full1 * 3 / 30},
      {3, {3, 640, 480, 800000, false}, full0 * 3 / 30, full1 * 3 / 30, full1 * 3 / 30},
  };
  for (const Case& c : cases) {
    base_.sourceType = c.sourceType;
    receiver_.measured = c.measured;
    JexVideoDecoderGetBitRatesForFormat(&base_, 2, &vga, &r);
    EXPECT_EQ(r.nominal, c.nominal) << c.sourceType << " " << c.measured.frameRate;
    EXPECT_EQ(r.maximum, c.maximum) << c.sourceType << " " << c.measured.frameRate;
    EXPECT_EQ(r.actual, c.actual) << c.sourceType << " " << c.measured.frameRate;
  }
  // With a layer table the layer that covers half the asked-for area rates.
  base_.sourceType = 2;
  base_.spatialLayerCount = 2;
  base_.layerSize[0] = {320, 240, 0};
  base_.layerSize[1] = {1280, 960, 0};
  JexVideoDecoderGetBitRatesForFormat(&base_, 3, &vga, &r);
  EXPECT_EQ(r.nominal, 1000 * JexVideoCodecCommonCalculateBitRate(3, 0, 1280, 960, 33333333, 2, 0));
  JexCodecFormat small = {320, 240, 30};
  JexVideoDecoderGetBitRatesForFormat(&base_, 3, &small, &r);
  EXPECT_EQ(r.nominal, 1000 * JexVideoCodecCommonCalculateBitRate(3, 0, 320, 240, 33333333, 2, 0));
}

TEST(VideoDecoderBase, ConstructionUndoesEveryStep) {
  Codec codec;
  FakeReceiver receiver;
  JexDecoderRecord record;
  memset(&record, 0, sizeof record);
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexVideoDecoderPlugIn b;
    if (JexVideoDecoderConstruct(&b, 2, 1, &codec.handle, &receiver.base, &record, "video/VP8",
                                 a) == nullptr)
      return false;
    JexVideoDecoderDestruct(&b);
    return true;
  });
}

}  // namespace
