/*
 * Feeds the gain control blocks of known level and reads back both the scaled samples and its
 * public gain field. A block is 4 ms, so at 16000 Hz a call takes exactly 64 samples. The gain
 * carries over from call to call, so the steps of the long gain test depend on their order: quiet
 * speech drives it to the ceiling, and the loud block and the pause start from there.
 */
#include "jex/audio/common/jexaudioagc.h"

#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"

namespace {

TEST(AudioAgc, RatesAndBlockLength) {
  JexTestFailingAllocator fa;
  JexAudioAgc agc;
  JexTestLogCapture log("error@JexAudioAgc");
  EXPECT_EQ(JexAudioAgcConstruct(&agc, 8000, 4, fa), nullptr);
  EXPECT_EQ(JexAudioAgcConstruct(&agc, 44100, 4, fa), nullptr);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "unsupported sampling rate: 44100"), 1);
  ASSERT_NE(JexAudioAgcConstruct(&agc, 16000, 4, fa), nullptr);
  // One sample more than 16000 * 4 / 1000 = 64. The refusal has to come before scaling, so
  // block[0] still reads 0.1.
  std::vector<float> block(65, 0.1f);
  EXPECT_FALSE(JexAudioAgcAdjustVolume(&agc, block.data(), 65, true, 20));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "input number of samples should be 64"), 1);
  EXPECT_EQ(block[0], 0.1f);
  JexAudioAgcDestruct(&agc);
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexAudioAgc x;
    if (JexAudioAgcConstruct(&x, 32000, 4, a) == nullptr) return false;
    JexAudioAgcDestruct(&x);
    return true;
  });
  EXPECT_EQ(fa.Problems(), "");
}

// The weighting filter of every rate settles: its impulse response decays.
TEST(AudioAgc, WeightingFiltersAreStable) {
  JexTestFailingAllocator fa;
  for (uint32_t rate : {16000u, 24000u, 32000u, 48000u}) {
    JexAudioAgc agc;
    ASSERT_NE(JexAudioAgcConstruct(&agc, rate, 4, fa), nullptr);
    std::vector<float> x(rate, 0.0f);
    // A unit impulse followed by a second of silence, so what is left in the second half is the
    // filter's own ringing.
    x[0] = 1.0f;
    JexAudioBiquadCascadeProcess(&agc.filter, x.data(), x.size());
    float tail = 0;
    for (size_t i = rate / 2; i < x.size(); ++i) tail = std::max(tail, fabsf(x[i]));
    EXPECT_LT(tail, 1e-6f) << rate;
    JexAudioAgcDestruct(&agc);
  }
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioAgc, GainStepsLimitsAndPauses) {
  JexTestFailingAllocator fa;
  JexAudioAgc agc;
  ASSERT_NE(JexAudioAgcConstruct(&agc, 16000, 4, fa), nullptr);
  std::vector<float> block(64);
  float previous = 1.0f;
  for (int b = 0; b < 300; ++b) {
    for (int i = 0; i < 64; ++i) block[i] = 0.01f * sinf(2 * (float)M_PI * 1000 * (b * 64 + i) / 16000);
    ASSERT_TRUE(JexAudioAgcAdjustVolume(&agc, block.data(), 64, true, 20));
    // One block may raise the gain by 3 % or lower it by 10 %. From 1 to 8 takes at least 71
    // rises, since 1.03^70 is about 7.9, so 300 blocks are ample.
    EXPECT_LE(agc.gain, previous * 1.03f + 1e-6f);
    EXPECT_GE(agc.gain, previous * 0.9f - 1e-6f);
    EXPECT_LE(agc.gain, 8.0f);
    previous = agc.gain;
  }
  EXPECT_EQ(agc.gain, 8.0f);  // quiet speech: the gain's ceiling
  // A full-scale block is scaled by at most 0.9.
  for (int i = 0; i < 64; ++i) block[i] = i % 2 ? 1.0f : -1.0f;
  // The gain stood at 8 before this call, so the peak must be held down within this very block.
  ASSERT_TRUE(JexAudioAgcAdjustVolume(&agc, block.data(), 64, true, 20));
  EXPECT_LE(fabsf(block[0]), 0.9f + 1e-6f);
  // A pause brings the gain back to 1 within a second (250 blocks).
  agc.gain = 8.0f;
  for (int b = 0; b < 250; ++b) {
    for (float& v : block) v = 0.001f;
    ASSERT_TRUE(JexAudioAgcAdjustVolume(&agc, block.data(), 64, false, 0));
  }
  EXPECT_NEAR(agc.gain, 1.0f, 1e-3f);
  // Speech below the long-term mean of the levels leaves the gain alone.
  float before = agc.gain;
  for (float& v : block) v = 0.001f;
  // The level of -50 is far under the 20 passed earlier, and the exact comparison shows that no
  // step was taken.
  ASSERT_TRUE(JexAudioAgcAdjustVolume(&agc, block.data(), 64, true, -50));
  EXPECT_EQ(agc.gain, before);
  ASSERT_TRUE(JexAudioAgcSetEnabled(&agc, false));
  for (float& v : block) v = 0.5f;
  // When disabled, the call still succeeds but leaves the samples as they were.
  ASSERT_TRUE(JexAudioAgcAdjustVolume(&agc, block.data(), 64, true, 20));
  EXPECT_EQ(block[0], 0.5f);
  JexAudioAgcDestruct(&agc);
  EXPECT_EQ(fa.Problems(), "");
}

}  // namespace
