/*
 * Checks the pitch estimator on a tone and then on noise, the non-stationary noise detector on a
 * steady level, and the rule that ties special voice processing to voice processing. The first two
 * are fed hop by hop and keep their history between calls, so the later phase of a test starts
 * from the state the earlier one left.
 */
#include "jex/audio/common/jexaudionoisedetector.h"

#include <gtest/gtest.h>
#include <math.h>

#include <random>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/audio/common/jexaudioprocessing.h"

namespace {

TEST(AudioPitchEstimator, FindsTheFundamental) {
  JexTestFailingAllocator fa;
  JexAudioPitchEstimator p;
  ASSERT_NE(JexAudioPitchEstimatorConstruct(&p, 16000, 128, 64, fa), nullptr);
  std::vector<float> hop(64);
  for (int h = 0; h < 20; ++h) {
    for (int i = 0; i < 64; ++i) {
      // Time runs on across hops, so the tone is continuous. The 400 Hz part repeats every 40
      // samples and the sum only every 80, so the estimator has to settle on 16000 / 80 = 200 Hz
      // and not on the octave above.
      double t = (h * 64 + i) / 16000.0;
      hop[i] = (float)(0.5 * sin(2 * M_PI * 200 * t) + 0.25 * sin(2 * M_PI * 400 * t));
    }
    ASSERT_TRUE(JexAudioPitchEstimatorInsert(&p, hop.data()));
  }
  EXPECT_TRUE(p.voiced);
  EXPECT_NEAR(p.deepestPitch, 200.0f, 3.0f);
  // The first lag under 0.1 lies on the way down into the dip: a little high.
  EXPECT_GT(p.pitch, 195.0f);
  EXPECT_LT(p.pitch, 225.0f);
  // A fixed seed keeps the noise repeatable. The same estimator is used again, so 20 hops of noise
  // have to clear the voiced state left by the tone.
  std::mt19937 random(1);
  std::normal_distribution<float> noise(0, 0.3f);
  for (int h = 0; h < 20; ++h) {
    for (float& v : hop) v = noise(random);
    JexAudioPitchEstimatorInsert(&p, hop.data());
  }
  EXPECT_FALSE(p.voiced);
  JexAudioPitchEstimatorDestruct(&p);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioNonStationaryNoiseDetector, VoicedSteadySpeechIsNeverMutedAndStaleHistoryResets) {
  JexTestFailingAllocator fa;
  JexAudioNonStationaryNoiseDetector d;
  {
    JexTestLogCapture log("error@JexAudioNoiseSuppression");
    // 6 is no multiple of 4 and is refused; 8 below is accepted.
    EXPECT_EQ(JexAudioNonStationaryNoiseDetectorConstruct(&d, 10000, 16000, 6, 4, 500, 8000, fa), nullptr);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "framelength should be an integer multiple of advance."), 1);
  }
  ASSERT_NE(JexAudioNonStationaryNoiseDetectorConstruct(&d, 10000, 16000, 8, 4, 500, 8000, fa), nullptr);
  // Starts as true so that a call that left it unwritten would be counted as muted.
  bool mute = true;
  int muted = 0;
  for (int hop = 0; hop < 500; ++hop) {
    ASSERT_TRUE(JexAudioNonStationaryNoiseDetectorInsertData(&d, -20.0f, 0.05f, true, &mute));
    muted += mute;
  }
  EXPECT_EQ(muted, 0);
  JexTestLogCapture log("info@JexAudioNoiseSuppression");
  // A level that stays at -20 brings no new extremum, so the detector's wait for one runs out and
  // it logs the message at least once.
  for (int hop = 0; hop < 2600; ++hop) JexAudioNonStationaryNoiseDetectorInsertData(&d, -20.0f, 1.0f, false, &mute);
  EXPECT_GE(log.Count(JEX_LOGLEVEL_INFO, "NonStationary Noise Detector: too many frames since last extrema."), 1);
  JexAudioNonStationaryNoiseDetectorDestruct(&d);
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexAudioNonStationaryNoiseDetector x;
    if (JexAudioNonStationaryNoiseDetectorConstruct(&x, 10000, 32000, 8, 4, 500, 8000, a) == nullptr) return false;
    JexAudioNonStationaryNoiseDetectorDestruct(&x);
    return true;
  });
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioProcessing, SpecialVoiceProcessingNeedsVoiceProcessing) {
  JexTestFailingAllocator fa;
  JexAudioProcessing p;
  ASSERT_NE(JexAudioProcessingConstruct(&p, 16000, 1, JEX_AUDIO_FORMAT_FL32, 20, true, "cap", fa), nullptr);
  // Special voice processing can be switched on only after voice processing, and the two have to
  // be switched off in the reverse order, as at the end of this test.
  EXPECT_FALSE(JexAudioProcessingSetSpecialVoiceProcessing(&p, true));
  ASSERT_TRUE(JexAudioProcessingSetVoiceProcessing(&p, true));
  ASSERT_TRUE(JexAudioProcessingSetSpecialVoiceProcessing(&p, true));
  {
    JexTestLogCapture log("error@JexAudioProcessing");
    EXPECT_FALSE(JexAudioProcessingSetVoiceProcessing(&p, false));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR,
                        "cap audio processing: special voice processing should be set to off prior to "
                        "setting voice processing off."),
              1);
  }
  // Clicks in silence run through the detector without harm.
  std::vector<float> x(320, 0.0f);
  for (int packet = 0; packet < 100; ++packet) {
    // Every fifth packet has a click of 0.8 each 97 samples. The rest is a repeatable pattern
    // between -0.006 and 0.006 rather than constant zero.
    for (int i = 0; i < 320; ++i) x[i] = (i % 97 == 0 && packet % 5 == 0) ? 0.8f : 0.001f * (float)((i * 7919) % 13 - 6);
    JexAudioFrame f;
    ASSERT_NE(JexAudioFrameImplConstruct(&f, JEX_AUDIO_FORMAT_FL32, x.data(), 1280, 320, 16000, 1, nullptr, fa), nullptr);
    ASSERT_TRUE(JexAudioProcessingProcessCaptureData(&p, &f));
    JexAudioFrameDestruct(&f);
  }
  ASSERT_TRUE(JexAudioProcessingSetSpecialVoiceProcessing(&p, false));
  ASSERT_TRUE(JexAudioProcessingSetVoiceProcessing(&p, false));
  JexAudioProcessingDestruct(&p);
  EXPECT_EQ(fa.Problems(), "");
}

}  // namespace
