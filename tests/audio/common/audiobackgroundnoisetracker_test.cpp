/*
 * Feeds a noise tracker one power spectrum per hop and checks its window sizes, its refusal of a
 * wrong length and its estimate on random noise. The input array is also written to, because a
 * small floor is added in place. The estimate is read through a pointer into the tracker, so it
 * has to be used before the tracker is destructed.
 */
#include "jex/audio/common/jexaudiobackgroundnoisetracker.h"

#include <gtest/gtest.h>
#include <math.h>

#include <random>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"

namespace {

TEST(AudioBackgroundNoiseTracker, WindowGeometry) {
  JexTestFailingAllocator fa;
  JexAudioBackgroundNoiseTracker t;
  ASSERT_NE(JexAudioBackgroundNoiseTrackerConstruct(&t, 16000, 3.0f, 4.0f, 129, fa), nullptr);
  // Read as seconds and milliseconds, 3.0 and 4.0 make 750 hops. Over 20 sub-windows that is 37.5,
  // taken up to 38, and 38 * 20 gives the 760 of the search length.
  EXPECT_EQ(t.subLength, 38u);
  EXPECT_EQ(t.subWindows, 20u);
  EXPECT_EQ(t.searchLength, 760u);
  EXPECT_FLOAT_EQ(t.md, 0.94f);
  EXPECT_FLOAT_EQ(t.mv, 0.8f);
  JexAudioBackgroundNoiseTrackerDestruct(&t);
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexAudioBackgroundNoiseTracker x;
    if (JexAudioBackgroundNoiseTrackerConstruct(&x, 16000, 3.0f, 4.0f, 65, a) == nullptr)
      return false;
    JexAudioBackgroundNoiseTrackerDestruct(&x);
    return true;
  });
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioBackgroundNoiseTracker, RefusesWrongLengthAndAddsTheFloor) {
  JexTestFailingAllocator fa;
  JexAudioBackgroundNoiseTracker t;
  ASSERT_NE(JexAudioBackgroundNoiseTrackerConstruct(&t, 16000, 3.0f, 4.0f, 4, fa), nullptr);
  std::vector<float> p(5, 1.0f);
  JexTestLogCapture log("error@JexAudioBgnTracker");
  // Five values against four bins. The length is checked first, so neither the hop count nor the
  // input changes.
  EXPECT_EQ(JexAudioBackgroundNoiseTrackerInsertDataFloat32(&t, p.data(), 5), nullptr);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "input length is not correct."), 1);
  EXPECT_EQ(t.hops, 0u);
  EXPECT_EQ(p[0], 1.0f);
  ASSERT_NE(JexAudioBackgroundNoiseTrackerInsertDataFloat32(&t, p.data(), 4), nullptr);
  EXPECT_EQ(p[0], 1.0f + 1e-9f);
  // After the first hop the estimate is simply that hop's power, so there is no ramp up from zero.
  EXPECT_EQ(JexAudioBackgroundNoiseTrackerGetNoisePower(&t)[0], p[0]);
  JexAudioBackgroundNoiseTrackerDestruct(&t);
  EXPECT_EQ(fa.Problems(), "");
}

// Noise of known power per bin (exponentially distributed periodogram
// values): the estimate settles near the true power within about two search
// windows, and a tone burst on top does not lift it.
TEST(AudioBackgroundNoiseTracker, TracksNoiseAndIgnoresBursts) {
  JexTestFailingAllocator fa;
  JexAudioBackgroundNoiseTracker t;
  const uint32_t bins = 65;
  ASSERT_NE(JexAudioBackgroundNoiseTrackerConstruct(&t, 16000, 1.0f, 4.0f, bins, fa), nullptr);
  std::mt19937 random(3);
  std::exponential_distribution<float> periodogram(1.0f);
  std::vector<float> p(bins);
  for (int hop = 0; hop < 1500; ++hop) {
    for (uint32_t k = 0; k < bins; ++k) {
      // Bin k has a mean power of k + 1, for example 41 in bin 40, so values that landed in a
      // neighbouring bin's place would not go unseen for low k.
      p[k] = (k + 1) * periodogram(random);
      // The burst lasts 99 hops, shorter than the 250 hops of a 1 s window, and lifts bin 10 from
      // a mean of 11 to about 1011.
      if (hop > 1000 && hop < 1100 && k == 10) p[k] += 1000.0f;  // a tone burst
    }
    ASSERT_NE(JexAudioBackgroundNoiseTrackerInsertDataFloat32(&t, p.data(), bins), nullptr);
  }
  const float* noise = JexAudioBackgroundNoiseTrackerGetNoisePower(&t);
  for (uint32_t k : {0u, 10u, 40u, 64u}) {
    // Dividing by the true mean lets one pair of bounds serve all four bins; bin 10 passes between
    // 3.3 and 33.
    float ratio = noise[k] / (float)(k + 1);
    EXPECT_GT(ratio, 0.3f) << k;
    EXPECT_LT(ratio, 3.0f) << k;
  }
  JexAudioBackgroundNoiseTrackerDestruct(&t);
  EXPECT_EQ(fa.Problems(), "");
}

}  // namespace
