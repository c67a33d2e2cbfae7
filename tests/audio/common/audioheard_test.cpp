// The measures of what the far end hears (audio/common/audioheard.h): that
// doing nothing cannot reach them, that the inverted echo takes a linear
// processor's output apart exactly, and that the rooms and the
// intelligibility measure are what they say.
#include "audio/common/audioheard.h"

#include <gtest/gtest.h>

#include "common/tempfolder.h"

namespace {

using namespace jexaudioharness;

// STOI scores the reference itself 1, silence 0, and speech in white noise
// lower the louder the noise.
TEST(AudioHeard, StoiScoresTheReferenceOneSilenceZeroAndNoiseBetween) {
  JexTestTempFolder temp("stoi");
  std::vector<float> clean = Speech(temp.Path(), "stoi", "en-us",
                                    "The figures for the third quarter look better than expected.",
                                    0.5f);
  ASSERT_FALSE(clean.empty()) << "espeak-ng or sox missing";
  EXPECT_NEAR(jexaudiostoi::Stoi(clean, clean, kRate), 1.0, 1e-6);
  EXPECT_NEAR(jexaudiostoi::Stoi(clean, std::vector<float>(clean.size(), 0.0f), kRate), 0.0, 1e-6);
  // A gain changes nothing: the processed envelopes are scaled to the
  // reference's.
  std::vector<float> quiet = clean;
  for (float& v : quiet) v *= 0.1f;
  EXPECT_NEAR(jexaudiostoi::Stoi(clean, quiet, kRate), 1.0, 1e-6);
  std::mt19937 random(3);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  double speech = Power(clean, 0, clean.size()) / (double)clean.size(), previous = 1.0;
  for (double snr : {20.0, 5.0, -5.0}) {
    std::vector<float> noisy = clean;
    float rms = (float)sqrt(speech * pow(10.0, -snr / 10));
    for (float& v : noisy) v += rms * normal(random);
    double score = jexaudiostoi::Stoi(clean, noisy, kRate);
    printf("STOI of speech in white noise at %+.0f dB SNR: %.3f\n", snr, score);
    EXPECT_LT(score, previous) << snr;
    EXPECT_GT(score, 0.2) << snr;
    previous = score;
  }
}

// The rooms that ring carry more energy in their reverberation than in the
// direct sound, and decay as a real room does.
TEST(AudioHeard, ReverberantRoomsRingAsRealOnes) {
  for (const HeardKind& kind : HeardKinds()) {
    if (std::string(kind.name) == "office") continue;
    for (const std::vector<float>* h : {&kind.before, &kind.after}) {
      double drr = DirectToReverberant(*h), rt60 = ReverberationTime(*h);
      printf("%s: DRR %+.1f dB, RT60 %.0f ms\n", kind.name, drr, rt60 * 1e3);
      EXPECT_LT(drr, 0.0) << kind.name;
      EXPECT_GT(rt60, 0.4) << kind.name;
      EXPECT_LT(rt60, 0.8) << kind.name;
    }
  }
}

// A linear processor's output comes apart exactly: a gain of one half
// hears half the echo (6 dB of ERLE in every block); the microphone as it
// is lets every echo block through; zeros leave nothing, not even the
// room, and score no intelligibility.
TEST(AudioHeard, TheInvertedEchoTakesTheOutputApart) {
  JexTestTempFolder temp("heard");
  CallScene scene = MakeHeardScene(temp.Path(), HeardKinds()[1], 0.0, 20);
  ASSERT_FALSE(scene.far.empty()) << "espeak-ng or sox missing";
  EXPECT_GT(scene.change, (size_t)10 * kRate);
  EXPECT_EQ(scene.nearSpans.size(), 3u);
  CallProcessor half{"half", 0, [](const std::vector<float>&, const std::vector<float>& mic) {
                       std::vector<float> out = mic;
                       for (float& v : out) v *= 0.5f;
                       return out;
                     }};
  HeardFigures h = MeasureHeard(scene, half), m = MeasureHeard(scene, MicrophoneProcessor()),
               z = MeasureHeard(scene, ZeroProcessor());
  EXPECT_NEAR(h.erleBefore, 6.02, 0.05);
  EXPECT_NEAR(h.worstBlock, 6.02, 0.05);
  EXPECT_NEAR(h.belowBefore, m.belowBefore, 0.05);
  EXPECT_NEAR(h.noiseReduction, 6.02, 0.05);
  EXPECT_NEAR(h.stoi, m.stoi, 1e-6);
  // The microphone: the echo well above the room's noise, all of it heard.
  EXPECT_NEAR(m.erleBefore, 0.0, 0.01);
  EXPECT_NEAR(m.erleAfter, 0.0, 0.01);
  EXPECT_LT(m.belowBefore, -10.0);
  EXPECT_LT(m.belowAfter, m.belowBefore);  // the room after the change is louder
  EXPECT_EQ(m.passedBlocks, 1.0);
  EXPECT_EQ(m.zeroBlocks, 0.0);
  for (int o = 0; o < kOctaveBands; ++o) EXPECT_NEAR(m.bands[o], 0.0, 1.5) << kOctaveCentres[o];
  EXPECT_GT(m.stoi, 0.3);
  EXPECT_LT(m.stoi, 0.9);
  // Zeros: no echo, but no room either.
  EXPECT_NEAR(z.belowBefore, 0.0, 0.01);
  EXPECT_NEAR(z.belowAfter, 0.0, 0.01);
  EXPECT_EQ(z.zeroBlocks, 1.0);
  EXPECT_NEAR(z.stoi, 0.0, 1e-6);
  EXPECT_FALSE(z.windows.empty());
}

// The rest's departure from the pauses is the processor's, not the near
// room's: music changes its chord every 2.5 s, so that at the untouched
// microphone the 125 Hz octave (which only one chord's lowest note
// reaches) stood 3.2 dB louder in far talk than in the pauses, and a
// processor that passed the room as it is read as one that changed its
// colour. Taken against the room's own change the microphone keeps it.
TEST(AudioHeard, TheRestsColourIsMeasuredAgainstTheRoomsOwn) {
  JexTestTempFolder temp("heard");
  for (const HeardKind& kind : {HeardKinds()[1], HeardKinds()[3]}) {
    CallScene scene = MakeHeardScene(temp.Path(), kind, 0.0, 20);
    ASSERT_FALSE(scene.far.empty()) << "espeak-ng or sox missing";
    HeardFigures m = MeasureHeard(scene, MicrophoneProcessor());
    for (int o = 0; o < kOctaveBands; ++o) {
      EXPECT_NEAR(m.bands[o], 0.0, 1.0) << kind.name << " " << kOctaveCentres[o] << " Hz";
      EXPECT_NEAR(m.bandsBefore[o], 0.0, 1.0) << kind.name << " " << kOctaveCentres[o] << " Hz";
    }
  }
  // The music itself does change between them.
  CallScene music = MakeHeardScene(temp.Path(), HeardKinds()[3], 0.0, 20);
  HeardFigures m = MeasureHeard(music, MicrophoneProcessor());
  EXPECT_GT(m.roomBands[1], 2.0);
}

}  // namespace
