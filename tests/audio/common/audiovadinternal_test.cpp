/*
 * Checks the voice activity detector through its calls and by reading its bands, level and floor
 * directly. Frequency ranges must be set before a decision can be computed, since they are mapped
 * onto spectrum bins. The second test drives the state that carries from frame to frame: the noise
 * floor and the hangover after speech.
 */
#include "jex/audio/common/jexaudiovadinternal.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"

namespace {

TEST(AudioVadInternal, BandsOfTheTwelveBandTable) {
  JexTestFailingAllocator fa;
  JexAudioVadInternal v;
  ASSERT_NE(JexAudioVadInternalConstruct(&v, 48000, 512, 15, fa), nullptr);
  ASSERT_TRUE(JexAudioVadInternalSetBandInfo(&v, kJexAudioVadTwelveBands, 12));
  const uint32_t first[12] = {0, 2, 4, 7, 10, 13, 18, 23, 29, 37, 46, 57};
  for (int b = 0; b < 12; ++b) EXPECT_EQ(v.bands[b].firstBin, first[b]) << b;
  EXPECT_EQ(v.bands[0].binCount, 2u);  // bins 0 .. 2
  const float same[1][2] = {{100, 101}};
  ASSERT_TRUE(JexAudioVadInternalSetBandInfo(&v, same, 1));
  // A range gets at least one bin: 100 to 101 is far narrower than a bin, yet the count is 1 and
  // not 0.
  EXPECT_EQ(v.bands[0].binCount, 1u);
  JexTestLogCapture log("error@JexAudioVadInternal");
  const float bad[1][2] = {{300, 300}};
  EXPECT_FALSE(JexAudioVadInternalSetBandInfo(&v, bad, 1));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "illegal order in frequency ranges"), 1);
  std::vector<float> p(512, 1.0f);
  bool speech;
  float level;
  // The refused table also takes away the ranges set before it, so even well-formed input gets no
  // decision here.
  EXPECT_FALSE(JexAudioVadInternalComputeVad(&v, p.data(), p.data(), 512, &speech, &level));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "frequency ranges haven't been set."), 1);
  JexAudioVadInternalDestruct(&v);
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexAudioVadInternal x;
    JexAudioVadInternalConstruct(&x, 16000, 256, 15, a);
    // The construct result goes unchecked, so this call and the destruct also run on an object
    // whose construction failed.
    bool ok = JexAudioVadInternalSetBandInfo(&x, kJexAudioVadTwelveBands, 12);
    JexAudioVadInternalDestruct(&x);
    return ok;
  });
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioVadInternal, DecisionsFloorAndHangover) {
  JexTestFailingAllocator fa;
  JexAudioVadInternal v;
  ASSERT_NE(JexAudioVadInternalConstruct(&v, 16000, 256, 15, fa), nullptr);
  ASSERT_TRUE(JexAudioVadInternalSetBandInfo(&v, kJexAudioVadTwelveBands, 12));
  std::vector<float> noise(256, 1.0f), loud(256, 100.0f);
  bool speech = true;
  float level = 0;
  EXPECT_FALSE(JexAudioVadInternalComputeVad(&v, noise.data(), noise.data(), 255, &speech, &level));
  ASSERT_TRUE(JexAudioVadInternalComputeVad(&v, noise.data(), noise.data(), 256, &speech, &level));
  EXPECT_FALSE(speech);
  EXPECT_NEAR(v.level, 0.0f, 1e-5);
  EXPECT_NEAR(v.floor, 0.95f * 3.0f, 1e-5);  // drifts toward 0 dB by 5 % a frame
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(JexAudioVadInternalComputeVad(&v, loud.data(), noise.data(), 256, &speech, &level));
    EXPECT_TRUE(speech);
    // The inputs are powers: 10 * log10(100 / 1) = 20 dB.
    EXPECT_NEAR(v.level, 20.0f, 1e-4);
  }
  float floorAfterSpeech = v.floor;
  int hangover = 0;
  // Thirty quiet frames outlast the hangover of 15 - 1 = 14, so speech that never ended would be
  // counted too.
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(JexAudioVadInternalComputeVad(&v, noise.data(), noise.data(), 256, &speech, &level));
    if (speech) ++hangover;
  }
  EXPECT_EQ(hangover, 14);  // L - 1 frames after the burst
  EXPECT_NE(v.floor, floorAfterSpeech);
  ASSERT_TRUE(JexAudioVadInternalReset(&v));
  EXPECT_EQ(v.floor, 3.0f);
  JexAudioVadInternalDestruct(&v);
  EXPECT_EQ(fa.Problems(), "");
}

}  // namespace
