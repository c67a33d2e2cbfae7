// Noise suppression, gain control and voice activity against known speech,
// beside speexdsp's preprocessor on the same signals.
#include <gtest/gtest.h>

#include "audio/common/audioharness.h"
#include "common/failingallocator.h"
#include "common/tempfolder.h"

namespace {

using namespace jexaudioharness;

// The two signals have the same length, and noisy is clean plus noise sample by sample. An empty
// noisy means that the speech or the noise could not be made, which the tests check before
// measuring.
struct Scene {
  std::vector<float> clean, noisy;
};

Scene MakeNoisyScene(const std::string& folder) {
  Scene s;
  s.clean = SpeechWithPauses(folder, 0.5f);
  // One second more noise than speech is requested, so the rounding of the duration cannot leave
  // the noise shorter than the speech. The mixing loop indexes noise by the speech length without
  // a check of its own.
  std::vector<float> noise = Noise(folder, "pinknoise", (double)s.clean.size() / kRate + 1, 0.01f);
  if (s.clean.empty() || noise.empty()) return s;
  s.noisy = s.clean;
  for (size_t i = 0; i < s.noisy.size(); ++i) s.noisy[i] += noise[i];
  return s;
}

TEST(AudioQuality, NoiseSuppressionSnrGain) {
  JexTestTempFolder temp("ns");
  Scene s = MakeNoisyScene(temp.Path());
  ASSERT_FALSE(s.noisy.empty()) << "espeak-ng or sox missing";
  JexTestFailingAllocator fa;
  NoiseFigures ours = MeasureNoise(s.clean, s.noisy, RunOursNoise(s.noisy, fa));
  NoiseFigures speex = MeasureNoise(s.clean, s.noisy, RunSpeexNoise(s.noisy));
  printf("Noise suppression SNR gain: ours %.1f dB (noise -%.1f dB, speech -%.1f dB), speexdsp "
         "%.1f dB (noise -%.1f dB, speech -%.1f dB)\n",
         ours.snrGain, ours.noiseReduction, ours.speechAttenuation, speex.snrGain,
         speex.noiseReduction, speex.speechAttenuation);
  // Only our own gain decides the result. The speexdsp figures are printed for comparison and have
  // no threshold.
  EXPECT_GT(ours.snrGain, 3.0);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioQuality, VoiceActivityAgainstKnownSpeech) {
  JexTestTempFolder temp("vad");
  Scene s = MakeNoisyScene(temp.Path());
  ASSERT_FALSE(s.noisy.empty()) << "espeak-ng or sox missing";
  JexTestFailingAllocator fa;
  std::vector<bool> ours, speex;
  RunOursNoise(s.noisy, fa, &ours);
  // The chain's decision of block b analyses the frame ending with block b.
  RunSpeexNoise(s.noisy, &speex);
  std::vector<bool> truth = SpeechTruth(s.clean);
  // The two decision lists advance by different steps, kBlock samples for ours and a hundredth of
  // a second for speexdsp, so each is compared with the truth at its own step.
  VadFigures o = MeasureVad(truth, ours, kBlock), x = MeasureVad(truth, speex, kRate / 100);
  printf("VAD: ours accuracy %.2f, hits %.2f, false alarms %.2f; speexdsp accuracy %.2f, hits "
         "%.2f, false alarms %.2f\n",
         o.accuracy, o.hitRate, o.falseAlarm, x.accuracy, x.hitRate, x.falseAlarm);
  EXPECT_GT(o.hitRate, 0.5);
  EXPECT_LT(o.falseAlarm, 0.5);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioQuality, GainControlBringsQuietSpeechToTheTarget) {
  JexTestTempFolder temp("agc");
  std::vector<float> quiet = SpeechWithPauses(temp.Path(), 0.08f);
  ASSERT_FALSE(quiet.empty()) << "espeak-ng or sox missing";
  JexTestFailingAllocator fa;
  // An amplitude takes the factor 20: 20 * log10(0.09765625) is about -20.2 dBFS. speexdsp is
  // given the same target as a linear value.
  double target = 20 * log10(0.09765625);
  double ours = RunOursAgcLevel(quiet, fa);
  double speex = RunSpeexAgcLevel(quiet, 0.09765625f);
  double input = 0;
  {
    std::vector<bool> truth = SpeechTruth(quiet);
    double sum = 0;
    size_t n = 0;
    // Only blocks that hold speech count, since the pauses would pull the average level down. The
    // sum is a power, hence the factor 10 below.
    for (size_t b = 0; b < truth.size(); ++b)
      if (truth[b]) sum += Power(quiet, b * kBlock, (b + 1) * kBlock), n += kBlock;
    input = 10 * log10(sum / n);
  }
  printf("AGC speech level: input %.1f dBFS, target %.1f dBFS, ours %.1f dBFS, speexdsp %.1f dBFS\n",
         input, target, ours, speex);
  // With a target near -20.2 dBFS, this accepts speech levels from about -24.2 to -16.2 dBFS.
  EXPECT_NEAR(ours, target, 4.0);
  EXPECT_EQ(fa.Problems(), "");
}

}  // namespace
