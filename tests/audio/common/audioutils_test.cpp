/*
 * Tests the small numeric building blocks of the audio code: windows, block division, sliding
 * statistics, extremum and dominance tracking, sorting, filtering, locking, vector arithmetic and
 * energy. They are independent of each other, so each test builds its own object, feeds a short
 * sequence whose results can be worked out by hand, and compares. Objects that allocate are
 * destructed before their allocator is asked for problems.
 */
#include "jex/audio/common/jexaudioutils.h"

#include <float.h>
#include <gtest/gtest.h>
#include <math.h>

#include <thread>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"

namespace {

TEST(AudioProcessingWindow, HammingAndSine) {
  JexTestFailingAllocator fa;
  JexAudioProcessingWindow w;
  ASSERT_NE(JexAudioProcessingWindowConstruct(&w, JEX_AUDIOWINDOWTYPE_Hamming, 5, fa), nullptr);
  // These are 0.54 - 0.46 cos(2 pi i / (n - 1)). Dividing by n - 1 makes the window symmetric:
  // with n = 5 both ends are 0.08 and the middle is 1.
  const float hamming[5] = {0.08f, 0.54f, 1.0f, 0.54f, 0.08f};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(w.coefficients[i], hamming[i], 1e-6);
  float samples[5] = {1, 1, 1, 1, 1};
  EXPECT_TRUE(JexAudioProcessingWindowApplyWindowInPlace(&w, samples, 5));
  EXPECT_NEAR(samples[1], 0.54f, 1e-6);
  {
    JexTestLogCapture log("error@JexAudioUtils");
    EXPECT_FALSE(JexAudioProcessingWindowApplyWindowInPlace(&w, samples, 4));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Invalid length"), 1);
  }
  JexAudioProcessingWindowDestruct(&w);
  ASSERT_NE(JexAudioProcessingWindowConstruct(&w, JEX_AUDIOWINDOWTYPE_Sine, 4, fa), nullptr);
  // Here the values are sin(pi i / n), dividing by n and not n - 1, so the window starts at 0 but
  // ends at 0.707.
  const float sine[4] = {0, 0.70710677f, 1, 0.70710677f};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(w.coefficients[i], sine[i], 1e-6);
  JexAudioProcessingWindowDestruct(&w);
  JexTestLogCapture log("error@JexAudioUtils");
  EXPECT_EQ(JexAudioProcessingWindowConstruct(&w, (JexAudioWindowType)3, 4, fa), nullptr);
  EXPECT_EQ(JexAudioProcessingWindowConstruct(&w, JEX_AUDIOWINDOWTYPE_Sine, 0, fa), nullptr);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "invalid window type."), 1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "window length can't be zero."), 1);
  EXPECT_EQ(fa.Problems(), "");
}

// Feeds count ramp samples and returns the input positions (1-based count of
// samples consumed) at which blocks came out, with their first values.
std::vector<std::pair<int, float>> Blocks(JexAudioSignalDivider* d, int total, int chunk) {
  std::vector<std::pair<int, float>> out;
  std::vector<float> input(chunk);
  for (int start = 0; start < total; start += chunk) {
    // The ramp makes each sample's value its 1-based position, so a block's first value tells
    // where it starts and 0 can only be a zero the divider put in itself.
    for (int i = 0; i < chunk; ++i) input[i] = (float)(start + i + 1);
    // The same chunk is offered again until null comes back, since one chunk may complete several
    // blocks; the divider keeps its place in the chunk between calls. The position recorded is the
    // index at which the chunk starts, not the sample that completed the block.
    while (const float* block = JexAudioSignalDividerGetBlock(d, input.data(), chunk))
      out.push_back({start, block[0]});
  }
  return out;
}

TEST(AudioSignalDivider, OverlapsAndGaps) {
  JexTestFailingAllocator fa;
  JexAudioSignalDivider d;
  // Blocks of 512 every 256 samples. The first is complete after 256 inputs, its older half being
  // zeros, and the fourth covers samples 513 to 1024.
  ASSERT_NE(JexAudioSignalDividerConstruct(&d, 512, 256, fa), nullptr);
  auto blocks = Blocks(&d, 1024, 256);
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[0], (std::pair<int, float>{0, 0.0f}));  // first half zeros
  EXPECT_EQ(blocks[1], (std::pair<int, float>{256, 1.0f}));
  EXPECT_EQ(blocks[3], (std::pair<int, float>{768, 513.0f}));
  JexAudioSignalDividerReset(&d);
  // Eleven chunks of 100 feed 1100 samples. Blocks complete at 256, 512, 768 and 1024, and a fifth
  // would need 1280.
  EXPECT_EQ(Blocks(&d, 1024, 100).size(), 4u);  // any chunking gives the same blocks
  JexAudioSignalDividerDestruct(&d);
  ASSERT_NE(JexAudioSignalDividerConstruct(&d, 256, 512, fa), nullptr);
  // With a step longer than the block, blocks complete at samples 256, 768, 1280 and 1792. The
  // 2100 samples fed fall short of the 2304 that a fifth needs.
  blocks = Blocks(&d, 2048, 100);
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[0].second, 1.0f);
  EXPECT_EQ(blocks[1].second, 513.0f);  // the 256 samples after a block are skipped
  EXPECT_EQ(blocks[3].second, 1537.0f);
  JexAudioSignalDividerDestruct(&d);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioSlidingStatistics, WindowOfThree) {
  JexTestFailingAllocator fa;
  JexAudioSlidingStatistics s;
  ASSERT_NE(JexAudioSlidingStatisticsConstruct(&s, 3, fa), nullptr);
  // Mean and median of an empty window are 0, which spares the caller a division by zero.
  EXPECT_EQ(JexAudioSlidingStatisticsGetMean(&s), 0.0f);
  EXPECT_EQ(JexAudioSlidingStatisticsGetMedian(&s), 0.0f);
  float evicted = 0;
  for (float x : {5.0f, 1.0f, 4.0f}) EXPECT_FALSE(JexAudioSlidingStatisticsAdd(&s, x, &evicted));
  // The return value tells whether a value was pushed out. The fourth value drops the oldest, 5,
  // and leaves 1, 4, 2: mean 7/3, median 2.
  EXPECT_TRUE(JexAudioSlidingStatisticsAdd(&s, 2.0f, &evicted));
  EXPECT_EQ(evicted, 5.0f);
  EXPECT_EQ(JexAudioSlidingStatisticsGetMax(&s), 4.0f);
  EXPECT_EQ(JexAudioSlidingStatisticsGetMin(&s), 1.0f);
  EXPECT_FLOAT_EQ(JexAudioSlidingStatisticsGetMean(&s), 7.0f / 3.0f);
  EXPECT_EQ(JexAudioSlidingStatisticsGetMedian(&s), 2.0f);
  JexAudioSlidingStatisticsReset(&s);
  // An empty window reports the lowest float as its maximum, so callers must not take it for a
  // sample.
  EXPECT_EQ(JexAudioSlidingStatisticsGetMax(&s), -FLT_MAX);
  JexAudioSlidingStatisticsDestruct(&s);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioExtremumDetector, ConfirmsAlternatingExtrema) {
  JexTestFailingAllocator fa;
  JexAudioExtremumDetector d;
  ASSERT_NE(JexAudioExtremumDetectorConstruct(&d, 64, 1.0f, fa), nullptr);
  // An extremum is confirmed once the signal has moved back from it by more than the threshold of
  // 1. The drop from 3 to 1.5 confirms a maximum; the rise from 1 to 1.8 is too small, and 2.2
  // confirms the minimum. The age counts the samples from the extremum to the current one, both
  // included: 1, 1.8, 2.2 gives 3. The opening rise from 0 is not reported as a minimum.
  struct Step {
    float x;
    bool found, isMaximum;
    uint64_t age;
  } steps[] = {{0, false, false, 0}, {2, false, false, 0}, {3, false, false, 0},
               {1.5f, true, true, 2}, {1.0f, false, false, 0}, {1.8f, false, false, 0},
               {2.2f, true, false, 3}, {2.5f, false, false, 0}, {1.4f, true, true, 2}};
  for (const Step& s : steps) {
    bool found = false, isMaximum = false;
    uint64_t age = 0;
    ASSERT_TRUE(JexAudioExtremumDetectorUpdate(&d, s.x, &found, &isMaximum, &age));
    EXPECT_EQ(found, s.found) << s.x;
    // Kind and age are compared only for steps that should report an extremum.
    if (s.found) {
      EXPECT_EQ(isMaximum, s.isMaximum) << s.x;
      EXPECT_EQ(age, s.age) << s.x;
    }
  }
  JexAudioExtremumDetectorDestruct(&d);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioTopList, LargestAndSmallest) {
  JexTestFailingAllocator fa;
  JexAudioTopList l;
  ASSERT_NE(JexAudioTopListConstruct(&l, 3, true, fa), nullptr);
  // After three values the list is 9, 4, 4. Then 1 is too small to enter, and 7 pushes out one of
  // the equal 4s, so duplicates take up places of their own.
  for (float x : {4.0f, 9.0f, 4.0f, 1.0f, 7.0f}) JexAudioTopListInsert(&l, x);
  EXPECT_EQ(std::vector<float>(l.values, l.values + 3), (std::vector<float>{9, 7, 4}));
  JexAudioTopListDestruct(&l);
  ASSERT_NE(JexAudioTopListConstruct(&l, 2, false, fa), nullptr);
  // Keeping the two smallest, the list goes from 4, 9 to 4, 4 and then 1, 4, and the final 7 is
  // turned away. In both modes the best value comes first.
  for (float x : {4.0f, 9.0f, 4.0f, 1.0f, 7.0f}) JexAudioTopListInsert(&l, x);
  EXPECT_EQ(std::vector<float>(l.values, l.values + 2), (std::vector<float>{1, 4}));
  JexAudioTopListDestruct(&l);
  EXPECT_EQ(fa.Problems(), "");
}

// Tells whether the held value still dominates the new one. The comparison is strict, so an equal
// newer value is not dominated.
bool Greater(float older, float newer) { return older > newer; }

TEST(AudioDominanceTracker, CountsBackToTheLastLargerValue) {
  JexTestFailingAllocator fa;
  JexAudioDominanceTracker t;
  EXPECT_EQ(JexAudioDominanceTrackerConstruct(&t, 0, &Greater, fa), nullptr);
  ASSERT_NE(JexAudioDominanceTrackerConstruct(&t, 8, &Greater, fa), nullptr);
  EXPECT_EQ(JexAudioDominanceTrackerUpdate(&t, 5), 0u);  // the held 0.0 is not greater
  EXPECT_EQ(JexAudioDominanceTrackerUpdate(&t, 3), 1u);
  // The count runs back to the 5, not to the nearer 3 that is also larger than 2. It goes on to 3
  // for the value 4, and 6 sets it back to 0 because the 5 no longer dominates.
  EXPECT_EQ(JexAudioDominanceTrackerUpdate(&t, 2), 2u);
  EXPECT_EQ(JexAudioDominanceTrackerUpdate(&t, 4), 3u);
  EXPECT_EQ(JexAudioDominanceTrackerUpdate(&t, 6), 0u);
  JexAudioDominanceTrackerDestruct(&t);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioBiquadCascade, FiltersEachChannel) {
  JexTestFailingAllocator fa;
  JexAudioBiquadCascade c;
  ASSERT_NE(JexAudioBiquadCascadeConstruct(&c, 2, 2, fa), nullptr);
  // Two one-pole smoothers y = 0.5 x + 0.5 y[-1], gain 4 spread over them.
  const float k[12] = {1, 0, 0, 2, -1, 0, 1, 0, 0, 2, -1, 0};
  ASSERT_TRUE(JexAudioBiquadCascadeSetCoefficients(&c, 4.0f, k));
  // Samples are interleaved, so channel 0 sits at the even indices. The odd ones must stay 0,
  // which shows that the channels do not share filter state.
  float s[8] = {1, 0, 0, 0, 0, 0, 0, 0};  // an impulse on channel 0 only
  ASSERT_TRUE(JexAudioBiquadCascadeProcess(&c, s, 8));
  // (2 * 0.5)^2 per section pair: 1, then 2 * 0.5^2 ... of the cascade.
  EXPECT_FLOAT_EQ(s[0], 1.0f);
  // The gain of 4 gives each section a factor of 2, so one section answers the impulse with 1,
  // 0.5, 0.25. Two in a row give (n + 1) * 0.5^n: 1, 1, 0.75.
  EXPECT_FLOAT_EQ(s[2], 1.0f);
  EXPECT_FLOAT_EQ(s[4], 0.75f);
  EXPECT_EQ(s[1], 0.0f);
  EXPECT_EQ(s[7], 0.0f);
  JexAudioBiquadCascadeDestruct(&c);
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexAudioBiquadCascade b;
    if (JexAudioBiquadCascadeConstruct(&b, 3, 2, a) == nullptr) return false;
    JexAudioBiquadCascadeDestruct(&b);
    return true;
  });
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioKeySorter, SortsItemsByKey) {
  JexTestFailingAllocator fa;
  JexAudioKeySorter s;
  ASSERT_NE(JexAudioKeySorterConstruct(&s, 4, fa), nullptr);
  const float keys[4] = {3, 1, 2, 0.5f};
  uint64_t items[4] = {30, 10, 20, 5};
  // The keys are const, so only the items are rearranged. Each item is ten times its key, which
  // makes the ascending order easy to see.
  EXPECT_TRUE(JexAudioKeySorterSort(&s, keys, items, 4));
  EXPECT_EQ(std::vector<uint64_t>(items, items + 4), (std::vector<uint64_t>{5, 10, 20, 30}));
  uint64_t many[5] = {};
  const float manyKeys[5] = {};
  // Five items exceed the capacity of 4 given at construction, and the sort is refused.
  EXPECT_FALSE(JexAudioKeySorterSort(&s, manyKeys, many, 5));
  JexAudioKeySorterDestruct(&s);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioSpinLock, ExcludesOtherThreads) {
  JexAudioSpinLock lock;
  EXPECT_EQ(JexAudioSpinLockConstruct(&lock, 0), nullptr);
  ASSERT_NE(JexAudioSpinLockConstruct(&lock, 1000000), nullptr);
  // Unlocking a lock that is not held reports false.
  EXPECT_FALSE(JexAudioSpinLockUnlock(&lock));
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        JexAudioSpinLockLock(&lock);
        // A plain int on purpose: if two threads were inside at once, increments could be lost and
        // the total would fall short of 4 * 500.
        ++counter;
        EXPECT_TRUE(JexAudioSpinLockUnlock(&lock));
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 2000);
  EXPECT_TRUE(JexAudioSpinLockTryLock(&lock));
  // The lock is not recursive, so a second attempt fails even on the thread that holds it.
  EXPECT_FALSE(JexAudioSpinLockTryLock(&lock));
}

TEST(AudioVector, Operations) {
  float a[4] = {1, 2, 3, 4}, b[4] = {2, 2, 2, 8}, out[4];
  JexAudioVectorMultiply(a, b, out, 4);
  EXPECT_EQ(out[3], 32.0f);
  JexAudioVectorDivide(a, b, out, 4);
  EXPECT_EQ(out[3], 0.5f);
  // Works in place, and the checks below build on it: a is now 2, 4, 6, 8, whose minimum is 2, and
  // shifting left by one gives 4, 6, 8 with a zero moved in.
  JexAudioVectorScale(a, 2, 4);
  EXPECT_EQ(a[0], 2.0f);
  float m;
  JexAudioVectorMax(b, &m, 4);
  EXPECT_EQ(m, 8.0f);
  JexAudioVectorMin(a, &m, 4);
  EXPECT_EQ(m, 2.0f);
  JexAudioVectorShiftLeft(a, 1, 4);
  EXPECT_EQ(std::vector<float>(a, a + 4), (std::vector<float>{4, 6, 8, 0}));
}

TEST(AudioEnergy, FloatAndInt16Scales) {
  std::vector<float> square(320), tenth(320, 0.1f), silence(320, 0.0f);
  for (size_t i = 0; i < square.size(); ++i) square[i] = i % 2 ? 1.0f : -1.0f;
  EXPECT_EQ(JexAudioSamplesGetEnergy(square.data(), 320, 1, true), 0);
  // The mean square of 0.1 is 0.01, or -20 dB, while the full-scale square wave above gives 0 dB.
  // Silence has no logarithm and gets the floor of -127.
  EXPECT_EQ(JexAudioSamplesGetEnergy(tenth.data(), 320, 1, true), -20);
  EXPECT_EQ(JexAudioSamplesGetEnergy(silence.data(), 320, 1, true), -127);
  // Zero channels give 0, which on the decibel scale is also the result for full scale.
  EXPECT_EQ(JexAudioSamplesGetEnergy(tenth.data(), 320, 0, true), 0);
  // Without decibels the mean square is scaled by 2^31, here to about 21474836; the tolerance
  // absorbs float rounding.
  EXPECT_NEAR(JexAudioSamplesGetEnergy(tenth.data(), 320, 1, false), 0.01 * 2147483648.0, 2000);
  // The louder channel counts.
  std::vector<float> stereo(320);
  // Left is at -40 dB and right at -20 dB. Averaging the two energies would give about -23.
  for (size_t i = 0; i < stereo.size(); ++i) stereo[i] = i % 2 ? 0.1f : 0.01f;
  EXPECT_EQ(JexAudioSamplesGetEnergy(stereo.data(), 320, 2, true), -20);
  std::vector<int16_t> thousand(160, 1000), zero(160, 0), full(160, -32768), one(160, 1);
  // The 16-bit scale differs from the float one: a mean square of 10^6 is 60 dB and reads -36, and
  // full scale reads -6 instead of 0. The floor of -127 stands for all zeros, as even samples of 1
  // read -95.
  EXPECT_EQ(JexAudioSamplesGetEnergyInt16(thousand.data(), 160, 1, true), -36);
  EXPECT_EQ(JexAudioSamplesGetEnergyInt16(zero.data(), 160, 1, true), -127);
  EXPECT_EQ(JexAudioSamplesGetEnergyInt16(full.data(), 160, 1, true), -6);  // 2^30 < 10^9.1
  EXPECT_EQ(JexAudioSamplesGetEnergyInt16(one.data(), 160, 1, true), -95);
  EXPECT_EQ(JexAudioSamplesGetEnergyInt16(thousand.data(), 160, 1, false), 1000000);
}

}  // namespace
