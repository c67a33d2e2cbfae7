/*
 * Runs the jitter buffer, its ring and its state calculator with 20 ms frames under a clock that
 * the tests move by hand. Each frame's samples hold one constant value, so the first sample of a
 * filled frame tells which frame came out. Inserting checks the media time against the expected
 * one, and filling hands frames out once enough is held. The fixture starts the clock before it
 * builds the buffer and stops it after the buffer is gone.
 */
#include "jex/audio/common/jexaudiobuffer.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/os/jextime.h"

namespace {

// Times are in nanoseconds, so this is one millisecond.
const int64_t kMs = 1000000;

// 320 mono samples at 16000 Hz are 20 ms and take 640 bytes. The vector ends with this function,
// so the frame must hold its own copy of the samples. The caller destructs the returned frame.
JexAudioFrame Frame20(JexAllocator* a, int64_t elapsed, int16_t value, bool discontinuous = false) {
  JexAudioFrame f;
  JexSharedPtrConstructDefault(&f);
  std::vector<int16_t> samples(320, value);
  EXPECT_NE(JexAudioFrameImplConstruct(&f, JEX_AUDIO_FORMAT_IN16, samples.data(), 640, 320, 16000,
                                       1, nullptr, a),
            nullptr);
  JexMediaFrameSetTimes(&f, elapsed, 0);
  if (discontinuous) JexAudioFrameSetDiscontinuityBit(&f, true);
  return f;
}

class AudioBufferTest : public ::testing::Test {
 protected:
  // The output frame has the same shape as the inserted ones, 640 bytes and 320 samples, and
  // starts without source data.
  void SetUp() override {
    JexTimeTestClockStart(1000 * kMs);
    ASSERT_NE(JexAudioBufferConstruct(&buffer_, 16000, 1, JEX_AUDIO_FORMAT_IN16, 20, 400, false,
                                      "rx", fa_),
              nullptr);
    JexSharedPtrConstructDefault(&out_);
    ASSERT_NE(JexAudioFrameImplConstruct(&out_, JEX_AUDIO_FORMAT_IN16, nullptr, 640, 320, 16000, 1,
                                         nullptr, fa_),
              nullptr);
  }
  // Both objects took memory from fa_, so they must go before its problems are read.
  void TearDown() override {
    JexAudioFrameDestruct(&out_);
    JexAudioBufferDestruct(&buffer_);
    JexTimeTestClockStop();
    EXPECT_EQ(fa_.Problems(), "");
  }
  // Inserts frame n (20 ms of media time each) and advances the clock by
  // 20 ms.
  bool Insert(int n, bool discontinuous = false) {
    // Insert(2) gives a media time of 60 ms and the value 3. Media time and clock move together,
    // so consecutive inserts arrive without jitter.
    JexAudioFrame f = Frame20(fa_, (n + 1) * 20 * kMs, (int16_t)(n + 1), discontinuous);
    bool ok = JexAudioBufferInsertAudioFrame(&buffer_, &f);
    JexAudioFrameDestruct(&f);
    JexTimeTestClockAdvance(20 * kMs);
    return ok;
  }
  int16_t First() { return ((int16_t*)JexAudioFrameGetData(&out_))[0]; }
  JexTestFailingAllocator fa_;
  JexAudioBuffer buffer_;
  JexAudioFrame out_;
};

TEST_F(AudioBufferTest, ChargesUntilMoreThanFortyMsThenPlays) {
  JexTestLogCapture log("warning@JexAudioBuffer");
  EXPECT_FALSE(JexAudioBufferFillAudioFrame(&buffer_, &out_));  // charging: 20 ms underrun
  ASSERT_TRUE(Insert(0));
  ASSERT_TRUE(Insert(1));
  // Two frames are exactly 40 ms, and charging ends only above that, with the third. This second
  // failed fill also brings the underrun to the 40 ms named in the warning below.
  EXPECT_FALSE(JexAudioBufferFillAudioFrame(&buffer_, &out_));  // 40 ms: not more than 40
  ASSERT_TRUE(Insert(2));
  ASSERT_TRUE(JexAudioBufferFillAudioFrame(&buffer_, &out_));
  EXPECT_EQ(First(), 1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Buffer rx underran, total so far: 40ms"), 1) << log.Dump();
  ASSERT_TRUE(JexAudioBufferFillAudioFrame(&buffer_, &out_));
  EXPECT_EQ(First(), 2);
  JexAudioBufferStatistics stats;
  JexAudioBufferStatisticsConstruct(&stats, fa_);
  ASSERT_TRUE(JexAudioBufferGetStatistics(&buffer_, &stats));
  // Two frames of 20 ms were handed out; the failed fills do not count as played.
  EXPECT_EQ(stats.totalPlayed, 40 * kMs);
  EXPECT_EQ(stats.thresholds[4], 140 * kMs);
  JexAudioBufferStatisticsDestruct(&stats);
}

TEST_F(AudioBufferTest, LateFramesAreDroppedAndGapsLogged) {
  ASSERT_TRUE(Insert(0));
  ASSERT_TRUE(Insert(1));
  JexTestLogCapture log("warning@JexAudioBuffer");
  // The insert returns true although the frame is dropped, so success does not mean that the frame
  // was stored.
  ASSERT_TRUE(Insert(0));  // late: 20 ms is before the expected 60 ms
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING,
                      "Buffer rx received out of order frame, expected time 60msec, current time 20msec."),
            1)
      << log.Dump();
  // The dropped frame did not move the expected time, which is still 60 ms. It did move the clock,
  // so this frame with its 80 ms is on time.
  ASSERT_TRUE(Insert(3));  // frame 2 is missing: logged, inserted
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING,
                      "Buffer rx missing frame(s). Current elapsed time 80msec, expected time 60msec."),
            1);
  std::vector<int16_t> got;
  while (JexAudioBufferFillAudioFrame(&buffer_, &out_)) got.push_back(First());
  // Values are n + 1, so the last insert reads as 4. The second copy of frame 0 does not show up.
  EXPECT_EQ(got, (std::vector<int16_t>{1, 2, 4}));
}

TEST_F(AudioBufferTest, BurstIsDischargedAndDeJitterOffPlaysWhatIsHeld) {
  for (int n = 0; n < 3; ++n) ASSERT_TRUE(Insert(n));
  ASSERT_TRUE(JexAudioBufferFillAudioFrame(&buffer_, &out_));  // playing
  // A burst: eight frames at once.
  for (int n = 3; n < 11; ++n) {
    // Insert() is not used here because it would move the clock, and these frames must arrive at
    // one instant. With the two left from before, ten frames or 200 ms are then held.
    JexAudioFrame f = Frame20(fa_, (n + 1) * 20 * kMs, (int16_t)(n + 1));
    ASSERT_TRUE(JexAudioBufferInsertAudioFrame(&buffer_, &f));
    JexAudioFrameDestruct(&f);
  }
  JexTestLogCapture log("info@JexAudioBuffer");
  ASSERT_TRUE(JexAudioBufferFillAudioFrame(&buffer_, &out_));
  EXPECT_LT(JexAudioBufferGetBufferedMs(&buffer_), 200u);
  EXPECT_GE(log.Messages().size(), 1u) << log.Dump();
  // From here the buffer plays down to its last frame instead of holding a reserve against jitter.
  JexAudioBufferStateCalculatorSetDeJitter(&buffer_.calculator, false);
  while (JexAudioBufferFillAudioFrame(&buffer_, &out_)) {
  }
  // Once drained, a further fill keeps failing.
  EXPECT_FALSE(JexAudioBufferFillAudioFrame(&buffer_, &out_));
}

TEST(AudioRingBuffer, HoldsMaximumOverInterval) {
  JexTestFailingAllocator fa;
  JexAudioRingBuffer ring;
  ASSERT_NE(JexAudioRingBufferConstruct(&ring, 16000, 1, JEX_AUDIO_FORMAT_IN16, 20, 100, "r", fa),
            nullptr);
  // Starts as true so that the check in the loop proves that the call writes false.
  bool dropped = true;
  for (int i = 0; i < 5; ++i) {
    JexAudioFrame f = Frame20(fa, 0, (int16_t)i);
    ASSERT_TRUE(JexAudioRingBufferInsertAudioFrame(&ring, &f, &dropped));
    EXPECT_FALSE(dropped);
    JexAudioFrameDestruct(&f);
  }
  // 100 ms hold five frames of 20 ms. This sixth one is accepted at the cost of the oldest, whose
  // value is 0, and the duration stays at 100 ms.
  JexAudioFrame f = Frame20(fa, 0, 5);
  ASSERT_TRUE(JexAudioRingBufferInsertAudioFrame(&ring, &f, &dropped));
  EXPECT_TRUE(dropped);
  JexAudioFrameDestruct(&f);
  EXPECT_EQ(JexAudioRingBufferGetBufferedDuration(&ring), 100u * kMs);
  JexAudioFrame wrong;
  // 160 samples are 10 ms, while the ring takes frames of 20 ms.
  ASSERT_NE(JexAudioFrameImplConstruct(&wrong, JEX_AUDIO_FORMAT_IN16, nullptr, 320, 160, 16000, 1,
                                       nullptr, fa),
            nullptr);
  {
    JexTestLogCapture log("error@JexAudioBuffer");
    EXPECT_FALSE(JexAudioRingBufferInsertAudioFrame(&ring, &wrong, &dropped));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Ring buffer r, invalid input parameters for the audio frame."), 1);
  }
  JexAudioFrame out = Frame20(fa, 0, 0);
  bool empty = true;
  ASSERT_TRUE(JexAudioRingBufferFillAudioFrame(&ring, &out, &empty));
  EXPECT_FALSE(empty);
  // Value 0 was pushed out, so 1 is now the oldest.
  EXPECT_EQ(((int16_t*)JexAudioFrameGetData(&out))[0], 1);
  ASSERT_TRUE(JexAudioRingBufferEmpty(&ring));
  EXPECT_TRUE(JexAudioRingBufferIsEmpty(&ring));
  // Filling from an empty ring is not a failure: it returns true and reports through the flag. The
  // jitter buffer's fill returns false in that case.
  ASSERT_TRUE(JexAudioRingBufferFillAudioFrame(&ring, &out, &empty));
  EXPECT_TRUE(empty);
  JexAudioFrameDestruct(&out);
  JexAudioFrameDestruct(&wrong);
  JexAudioRingBufferDestruct(&ring);
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexAudioBuffer b;
    if (JexAudioBufferConstruct(&b, 48000, 2, JEX_AUDIO_FORMAT_FL32, 20, 200, true, "b", a) == nullptr)
      return false;
    JexAudioBufferDestruct(&b);
    return true;
  });
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioBufferJitterTracker, LargeSamplesAreIgnored) {
  JexTestFailingAllocator fa;
  JexAudioBuffer b;
  ASSERT_NE(JexAudioBufferConstruct(&b, 16000, 1, JEX_AUDIO_FORMAT_IN16, 20, 400, false, "j", fa), nullptr);
  JexTestLogCapture log("info@JexAudioBuffer");
  JexAudioBufferStateCalculatorUpdateInputs(&b.calculator, 20 * kMs, 1000 * kMs, false);
  // Media time moved by 20 ms and the clock by 1220 ms, which makes a delay of 1200 ms. That is
  // above the 1000 ms limit, so the sample is logged and left out.
  JexAudioBufferStateCalculatorUpdateInputs(&b.calculator, 40 * kMs, 2220 * kMs, false);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO,
                      "state calculator j: Large delay detected on input - 1200 ms is larger than "
                      "fluke delay 1000 ms, ignoring"),
            1)
      << log.Dump();
  JexAudioBufferDestruct(&b);
  EXPECT_EQ(fa.Problems(), "");
}

}  // namespace
