// The low-bandwidth monitor on the virtual clock with a scripted bandwidth:
// the first samples, ignored samples, six low periods, a sample time of 0,
// pausing without remote video, recovery, and a room that goes away.
#include "jex/zelkaclient/room/zelkaroomlowbwmonitor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/os/jextime.h"
#include "jex/os/jextimermanager.h"
#include "tests/common/logcapture.h"

namespace zelkaroomlowbwmonitortest {

const JexTime kSecond = 1000000000;

uint32_t g_bandwidth = 0;
std::vector<int32_t> g_events;

uint32_t Sample(const JexSharedVoidPtr*) { return g_bandwidth; }
void OnEvent(const JexSharedVoidPtr*, int32_t event) { g_events.push_back(event); }

class ZelkaRoomLowBwMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_events.clear();
    g_bandwidth = 0;
    JexTimeTestClockStart(1000 * kSecond);
    ASSERT_NE(JexTimerManagerConstructExternal(&timers_, 4, 1, JexMemoryGetAllocator()), nullptr);
    JexSharedVoidPtrConstruct(&room_, &roomObject_, JexMemoryGetAllocator(), [](void*, JexAllocator*) {});
    ASSERT_NE(ZelkaRoomLowBwMonitorConstruct(&m_, &timers_, &OnEvent, &Sample, &room_), nullptr);
  }
  void TearDown() override {
    ZelkaRoomLowBwMonitorDestruct(&m_);
    if (!JexSharedPtrIsNull(&room_)) JexSharedVoidPtrDestruct(&room_);
    JexTimerManagerDestructExternal(&timers_);
    JexTimeTestClockStop();
  }
  void Seconds(int n) {
    for (int i = 0; i < n; ++i) {
      JexTimeTestClockAdvance(kSecond);
      JexTimerManagerExecute(&timers_, 0);
    }
  }
  int roomObject_ = 0;
  JexSharedVoidPtr room_;
  JexTimerManager timers_;
  ZelkaRoomLowBwMonitor m_;
};

TEST_F(ZelkaRoomLowBwMonitorTest, TheFirstSampleSetsTheAverageAndLargeSamplesAreIgnored) {
  const std::pair<uint32_t, uint32_t> rows[] = {{5000000, 50000000},
                                                {20000000, 80000000},
                                                {9999999, 99999990},
                                                {10000000, 77500000},
                                                {100000000, 100000000},
                                                {0xFFFFFFFFu, 100000000}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.first);
    ASSERT_TRUE(ZelkaRoomLowBwMonitorStart(&m_, 30, 5, 200, 0));
    g_bandwidth = row.first;
    Seconds(1);
    EXPECT_EQ(m_.average, row.second);
    EXPECT_EQ(m_.lastSample != 0, row.first < 100000000u);  // an ignored sample is no first sample
    EXPECT_TRUE(m_.running);
  }
}

TEST_F(ZelkaRoomLowBwMonitorTest, SixLowPeriodsTurnVideoOffOnce) {
  ASSERT_TRUE(ZelkaRoomLowBwMonitorStart(&m_, 30, 5, 200, 0));
  g_bandwidth = 1;  // the first sample: average 10
  Seconds(1);
  g_bandwidth = 0;
  Seconds(29);  // periods end at 6, 11, 16, 21, 26 seconds
  EXPECT_EQ(m_.lowCount, 5u);
  EXPECT_TRUE(g_events.empty());
  Seconds(1);  // the sixth, at 31 seconds
  EXPECT_EQ(g_events, std::vector<int32_t>{ZELKA_ROOMLOWBWEVENT_Started});
  EXPECT_FALSE(m_.running);
  EXPECT_FALSE(JexTimerIsPending(&m_.timer));
  Seconds(60);
  EXPECT_EQ(g_events.size(), 1u);
  // A good period in between starts the count over.
  ASSERT_TRUE(ZelkaRoomLowBwMonitorStart(&m_, 30, 5, 200, 0));
  g_bandwidth = 1;
  Seconds(11);
  EXPECT_EQ(m_.lowCount, 2u);
  g_bandwidth = 50000000;
  Seconds(5);
  EXPECT_EQ(m_.lowCount, 0u);
}

TEST_F(ZelkaRoomLowBwMonitorTest, ASampleTimeOfZeroIsOneSecond) {
  JexTestLogCapture log("warning@ZelkaClient");
  ASSERT_TRUE(ZelkaRoomLowBwMonitorStart(&m_, 4, 0, 200, 0));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "invalid sampleTime of 0 forced to 1"), 1) << log.Dump();
  EXPECT_EQ(m_.sampleTime, 1u);
  g_bandwidth = 1;
  Seconds(4);  // first sample, then three low periods
  EXPECT_TRUE(g_events.empty());
  Seconds(1);
  EXPECT_EQ(g_events, std::vector<int32_t>{ZELKA_ROOMLOWBWEVENT_Started});
}

TEST_F(ZelkaRoomLowBwMonitorTest, NoRemoteVideoPausesAndTheCountStartsOver) {
  ASSERT_TRUE(ZelkaRoomLowBwMonitorStart(&m_, 30, 5, 200, 0));
  g_bandwidth = 1;
  Seconds(16);
  EXPECT_EQ(m_.lowCount, 3u);
  ZelkaRoomLowBwMonitorRemoteSources(&m_, 0);
  EXPECT_TRUE(m_.paused);
  EXPECT_EQ(m_.lowCount, 0u);
  Seconds(100);  // no sample while paused
  EXPECT_TRUE(g_events.empty());
  EXPECT_EQ(m_.lowCount, 0u);
  ZelkaRoomLowBwMonitorRemoteSources(&m_, 2);
  EXPECT_FALSE(m_.paused);
  Seconds(5);
  EXPECT_EQ(m_.lowCount, 1u);
}

TEST_F(ZelkaRoomLowBwMonitorTest, VideoComesBackOnlyAfterTheRecoveryTime) {
  struct Row {
    uint32_t recovery;
    int away;  // seconds without remote video
    bool ended;
  };
  const Row rows[] = {{0, 100, false}, {10, 5, false}, {10, 11, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.recovery * 1000 + row.away);
    g_events.clear();
    ASSERT_TRUE(ZelkaRoomLowBwMonitorStart(&m_, 5, 5, 200, row.recovery));
    g_bandwidth = 1;
    Seconds(6);
    ASSERT_EQ(g_events, std::vector<int32_t>{ZELKA_ROOMLOWBWEVENT_Started});
    ZelkaRoomLowBwMonitorRemoteSources(&m_, 0);
    EXPECT_NE(m_.recoveryStart, 0);
    Seconds(row.away);
    ZelkaRoomLowBwMonitorRemoteSources(&m_, 1);
    EXPECT_EQ(m_.recoveryStart, 0);
    EXPECT_EQ(m_.running, row.ended);
    EXPECT_EQ(g_events.size(), row.ended ? 2u : 1u);
    if (row.ended) {
      EXPECT_EQ(g_events.back(), ZELKA_ROOMLOWBWEVENT_Ended);
      EXPECT_EQ(m_.average, ZELKA_ROOMLOWBW_IGNORED);
      EXPECT_TRUE(JexTimerIsPending(&m_.timer));
    }
    ZelkaRoomLowBwMonitorStop(&m_);
    EXPECT_FALSE(m_.running);
  }
}

TEST_F(ZelkaRoomLowBwMonitorTest, ARoomThatIsGoneEndsTheSampling) {
  ASSERT_TRUE(ZelkaRoomLowBwMonitorStart(&m_, 30, 5, 200, 0));
  g_bandwidth = 1;
  Seconds(2);
  JexSharedVoidPtrDestruct(&room_);
  JexSharedVoidPtrConstructDefault(&room_);
  Seconds(1);
  EXPECT_FALSE(JexTimerIsPending(&m_.timer));  // not started again
  Seconds(60);
  EXPECT_TRUE(g_events.empty());
}

}  // namespace zelkaroomlowbwmonitortest
