// The video jitter buffer against a test clock: minimum and maximum delay,
// the 16-frame limit, pacing by media time, and its statistics.
#include "jex/video/common/jexvideobuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jextime.h"
#include "jex/utils/jexmediaframe.h"
#include "jex/video/common/jexvideocommon.h"
#include "jex/video/common/jexvideoformat.h"

namespace {

constexpr int64_t kMs = 1000000;

class VideoBuffer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexVideoCommonInitialize());
    JexTimeTestClockStart(1000 * kMs * 1000);
    ASSERT_NE(JexVideoBufferConstruct(&b, JexMemoryGetAllocator()), nullptr);
    ASSERT_TRUE(JexVideoBufferSetName(&b, "cam"));
  }
  void TearDown() override {
    JexVideoBufferDestruct(&b);
    JexTimeTestClockStop();
    JexVideoCommonUninitialize();
  }
  // A frame at the given media time, added at the current wall time.
  void Add(int64_t mediaMs) {
    JexVideoFrame f;
    ASSERT_NE(JexVideoFrameConstructFromKnownFormat(&f, JexVideoFourcc("I420"), 16, 16, nullptr, 0,
                                                    nullptr, JexMemoryGetAllocator(),
                                                    JexMemoryGetAllocator()),
              nullptr);
    ASSERT_TRUE(JexMediaFrameSetTimes(&f, mediaMs * kMs, 0));
    JexVideoBufferAddFrame(&b, &f);
    JexVideoFrameDestruct(&f);
  }
  // The media time in ms of the frame taken, or -1 when none is.
  int64_t Take(bool blocking = false) {
    JexVideoFrame out;
    JexSharedPtrConstructDefault(&out);
    bool ok = blocking ? JexVideoBufferGetFrameBlocking(&b, &out)
                       : JexVideoBufferGetFrame(&b, &out);
    int64_t t = ok ? JexMediaFrameGetElapsedTime(&out) / kMs : -1;
    JexVideoFrameDestruct(&out);
    return t;
  }
  void Wait(int64_t ms) { JexTimeTestClockAdvance(ms * kMs); }
  JexVideoBuffer b;
};

TEST_F(VideoBuffer, MinimumDelayHoldsFramesBackUntilItIsBuffered) {
  JexVideoBufferSetDelayLimits(&b, 100 * kMs, 1000 * kMs);
  for (int i = 0; i < 3; ++i) Add(i * 33);
  EXPECT_EQ(Take(), -1);
  EXPECT_EQ(b.statistics.underruns, 1u);
  EXPECT_EQ(b.buffering, 1);
  for (int i = 3; i < 5; ++i) Add(i * 33);  // 132 ms buffered
  EXPECT_EQ(Take(), 0);                     // the first frame ever goes at once
  EXPECT_EQ(b.buffering, 0);
  // A stalled stream: more than three minimum delays since the last add.
  JexVideoBufferClear(&b);
  Add(1000);
  JexTestLogCapture log("debug@JexVideoBuffer");
  Wait(301);
  EXPECT_EQ(Take(), 1000);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "Assuming stream stopped transmitting."), 1)
      << log.Dump();
}

TEST_F(VideoBuffer, SeventeenFramesKeepTheNewestSixteen) {
  JexVideoBufferSetDelayLimits(&b, 0, 10000 * kMs);
  for (int i = 0; i < 17; ++i) Add(i * 10);
  EXPECT_EQ(b.statistics.overruns, 1u);
  EXPECT_EQ(b.read->sequence, 2u);
  EXPECT_EQ(JexVideoBufferGetSizeMs(&b), 150u);
  // An older media time empties the queue first.
  JexTestLogCapture log("warning@JexVideoBuffer");
  Add(5);
  EXPECT_EQ(JexVideoBufferGetSize(&b), 0);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "earlier then the last frame time"), 1);
  EXPECT_EQ(Take(), 5);
}

TEST_F(VideoBuffer, MaximumDelayDropsTheOldestAtTheNextTake) {
  for (int i = 0; i < 4; ++i) Add(i * 33);  // 99 ms, above the default 70
  JexTestLogCapture log("info@JexVideoBuffer");
  EXPECT_EQ(Take(), 33);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Dropping frame 1 for (cam) due to maximum delay limit"),
            1)
      << log.Dump();
  EXPECT_EQ(b.statistics.overruns, 1u);
}

TEST_F(VideoBuffer, EarlyFramesWaitForTheirTime) {
  JexVideoBufferSetDelayLimits(&b, 0, 1000 * kMs);
  // A steady rhythm of 20 ms for two tracker windows: the first take's
  // interval (from the clock's start) has left the tracker's maximum.
  int64_t media = 1000;
  for (int i = 0; i < 560; ++i) {
    Add(media);
    EXPECT_EQ(Take(), media);
    media += 20;
    Wait(20);
  }
  // Two takes 5 ms apart with frames 33 ms apart: the second one is 28 ms
  // early, more than the 20 ms jitter of the draws.
  Add(media);
  Add(media + 33);
  EXPECT_EQ(Take(), media);
  Wait(5);
  JexTestLogCapture log("info@JexVideoBuffer");
  EXPECT_EQ(Take(), -1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "ms early for (cam)"), 1) << log.Dump();
  EXPECT_EQ(b.statistics.fps, 50);
  // The blocking take hands the frame out and sleeps (the test clock is not
  // the sleep's clock: the wait is real and short).
  EXPECT_EQ(Take(true), media + 33);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "early for (cam), sleep."), 1) << log.Dump();
}

TEST_F(VideoBuffer, StatisticsAndCopies) {
  Add(0);
  Add(40);
  Wait(10);
  const JexVideoBufferStatistics* s = JexVideoBufferGetStatistics(&b);
  EXPECT_EQ(s->totalDelay, 50 * kMs);
  Wait(2000);
  EXPECT_EQ(JexVideoBufferGetStatistics(&b)->totalDelay, 40 * kMs);
  EXPECT_STREQ(s->name.text, "cam");
  JexVideoBuffer copy;
  ASSERT_NE(JexVideoBufferConstructCopy(&copy, &b), nullptr);
  EXPECT_EQ(JexVideoBufferGetSize(&copy), 40 * kMs);  // the size, not the frames
  EXPECT_EQ(copy.read, copy.write);
  EXPECT_TRUE(JexVideoBufferStatisticsEqual(&copy.statistics, &b.statistics));
  JexVideoBufferDestruct(&copy);
}

// The decoder adds while the renderer takes: every frame is either taken,
// dropped by a limit or still queued.
TEST_F(VideoBuffer, AddAndTakeOnTwoThreads) {
  JexTimeTestClockStop();
  JexVideoBufferSetDelayLimits(&b, 0, 10000 * kMs);
  std::atomic<bool> done{false};
  std::atomic<int> taken{0};
  std::thread renderer([&] {
    while (!done.load()) {
      if (Take() >= 0) ++taken;
    }
  });
  for (int i = 0; i < 300; ++i) Add(1000 + i);
  done = true;
  renderer.join();
  JexSizeT queued = 0;
  for (JexVideoBufferEntry* e = b.read; e != b.write; e = e + 1 == b.storageEnd ? b.storage : e + 1)
    ++queued;
  EXPECT_EQ((uint32_t)taken.load() + b.statistics.overruns + queued, 300u);
  EXPECT_EQ(b.taken, (uint32_t)taken.load());
}

TEST(VideoBufferTracker, OutliersDoNotRaiseTheMaximumAtOnce) {
  JexVideoBufferDelayTracker t;
  JexVideoBufferDelayTrackerConstruct(&t, 5000 * kMs);
  int64_t now = 0;
  for (int i = 0; i < 20; ++i) JexVideoBufferDelayTrackerUpdate(&t, now += 33 * kMs, 33 * kMs);
  EXPECT_EQ(t.maxCurrent, 33 * kMs);
  JexVideoBufferDelayTrackerUpdate(&t, now += 33 * kMs, 500 * kMs);
  EXPECT_EQ(t.maxCurrent, 33 * kMs);  // the first outliers of a window count as the maximum
  EXPECT_EQ(t.outlierCount, 1);
  // After a window the current values move to the previous ones.
  JexVideoBufferDelayTrackerUpdate(&t, now += 5100 * kMs, 33 * kMs);
  EXPECT_EQ(t.maxPrevious, 33 * kMs);
  EXPECT_EQ(t.outlierCount, 0);
}

}  // namespace
