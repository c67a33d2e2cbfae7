/*
 * Tests the echo filter, the band sums and the delay search with spectra and band levels whose
 * results can be worked out by hand. The echo filter takes a capture and a playback segment per
 * call and keeps its learned transfer and its gains between calls. Its test therefore builds on
 * that state step by step: learn, skip, then hold still.
 */
#include "jex/audio/common/jexaudiofdaf.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"

namespace {

// Owns a capture and a playback segment of 128 samples. The tests keep it in an inner block, so
// that both are released before the allocator is checked.
struct Segments {
  JexAudioSegment capture, playback;
  explicit Segments(JexAllocator* a) {
    JexAudioSegmentConstruct(&capture, 128, 128, 0, 0, true, a);
    JexAudioSegmentConstruct(&playback, 128, 128, 0, 0, true, a);
  }
  ~Segments() {
    JexSharedPtrDestruct(&capture);
    JexSharedPtrDestruct(&playback);
  }
  JexAudioSegmentImpl* C() { return JexAudioSegmentGet(&capture); }
  JexAudioSegmentImpl* P() { return JexAudioSegmentGet(&playback); }
};

// Fills a segment's analysis spectrum with magnitude m in every bin and its
// powers so that every bin is active above its noise.
void Fill(JexAudioSegmentImpl* s, float m, float noise) {
  for (uint32_t i = 0; i < s->fftLength; ++i) s->inputSpectrum[i] = 0;
  // The spectrum is packed: the first and last entries stand alone, and each bin between them has
  // two entries. Only the first of the two is set to m, so the bin's magnitude is m and its power
  // m * m.
  s->inputSpectrum[0] = m;
  s->inputSpectrum[s->fftLength - 1] = m;
  for (uint32_t k = 1; k < s->fftLength / 2; ++k) s->inputSpectrum[2 * k - 1] = m;
  for (uint32_t k = 0; k < s->bins; ++k) {
    s->power[k] = s->smoothedPower[k] = m * m;
    s->noisePower[k] = noise;
  }
  // Clears a silent mark left by an earlier step, which would otherwise make the filter skip the
  // segment.
  s->silent = 0;
}

TEST(AudioFDAF, LearnsTheEchoPathAndSubtractsIt) {
  JexTestFailingAllocator fa;
  {
    Segments s(fa);
    JexAudioFDAF f;
    ASSERT_NE(JexAudioFDAFConstruct(&f, 128, 250, 1, fa), nullptr);
    // Echo only: the capture is 0.5 times the playback in every bin.
    Fill(s.P(), 2.0f, 0.01f);
    Fill(s.C(), 1.0f, 0.01f);
    // Fill() does not touch this flag, so it stays set for the later calls.
    s.P()->speech = 1;
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(JexAudioFDAFInsertSegment(&f, s.C(), s.P(), 128));
    EXPECT_NEAR(f.transfer[10], 1.5f, 1e-4);  // 3 x 0.5: over-estimated by design
    // The predicted echo is 1.5 * 2 = 3 against a capture of 1.
    EXPECT_EQ(f.gain[10], 0.0f);              // predicted echo louder: gain 0, never negative
    // A silent capture segment leaves the gains and sets skipped.
    s.C()->silent = 1;
    // A marker value: it survives only if the gains are not worked out again.
    f.gain[3] = 0.7f;
    ASSERT_TRUE(JexAudioFDAFInsertSegment(&f, s.C(), s.P(), 128));
    EXPECT_EQ(f.skipped, 1);
    EXPECT_EQ(f.gain[3], 0.7f);
    // Near end dominant in bins where the far end is quiet: no adaptation.
    Fill(s.C(), 10.0f, 0.01f);
    // The playback power is 2 * 2 = 4, below its noise of 10, while the capture is at 100 against
    // 0.01. Learning from this would take near-end speech for echo.
    Fill(s.P(), 2.0f, 10.0f);  // far not active anywhere
    float before = f.transfer[10];
    ASSERT_TRUE(JexAudioFDAFInsertSegment(&f, s.C(), s.P(), 128));
    EXPECT_EQ(f.transfer[10], before);
    JexTestLogCapture log("error@JexAudioFDAF");
    EXPECT_FALSE(JexAudioFDAFInsertSegment(&f, s.C(), s.P(), 64));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "framelength of capSigAfter and JexAudioFDAF don't match."), 1);
    JexAudioFDAFDestruct(&f);
  }
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexAudioFDAF x;
    if (JexAudioFDAFConstruct(&x, 256, 250, 1, a) == nullptr) return false;
    JexAudioFDAFDestruct(&x);
    return true;
  });
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioPowerAccumulator, SumsBandsFromBinOne) {
  JexTestFailingAllocator fa;
  JexAudioPowerAccumulator acc;
  // Three bands of two bins, starting at bin 1: 1 + 2 = 3, 3 + 4 = 7 and 5 + 6 = 11. The 100 in
  // bin 0 must not show up in any of them.
  ASSERT_NE(JexAudioPowerAccumulatorConstruct(&acc, 3, 2, fa), nullptr);
  const float power[8] = {100, 1, 2, 3, 4, 5, 6, 7};
  const float* bands = JexAudioPowerAccumulatorCalculateBins(&acc, power, 8);
  ASSERT_NE(bands, nullptr);
  EXPECT_EQ(bands[0], 3.0f);
  EXPECT_EQ(bands[2], 11.0f);
  JexTestLogCapture log("error@JexAudioEchoDelayDetector");
  // The bands reach up to bin 6 and so need seven values; six are refused with null.
  EXPECT_EQ(JexAudioPowerAccumulatorCalculateBins(&acc, power, 6), nullptr);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "input power array not sufficiently long enough."), 1);
  JexAudioPowerAccumulatorDestruct(&acc);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioEchoDelayDetector, FindsTheLagOfThePattern) {
  JexTestFailingAllocator fa;
  JexAudioEchoDelayDetector d;
  {
    JexTestLogCapture log("error@JexAudioEchoDelayDetector");
    // The construct failed, so d is not destructed here and is built afresh below.
    EXPECT_EQ(JexAudioEchoDelayDetectorConstruct(&d, 100, 10, 33, fa), nullptr);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "max num bins can be 32."), 1);
  }
  ASSERT_NE(JexAudioEchoDelayDetectorConstruct(&d, 400, 40, 16, fa), nullptr);
  std::mt19937 random(9);
  std::uniform_real_distribution<float> level(0.0f, 10.0f);
  std::vector<std::vector<float>> played;
  std::vector<float> threshold(16, 1.0f), silence(16, 0.0f);
  for (int hop = 0; hop < 1200; ++hop) {
    std::vector<float> p(16);
    for (float& v : p) v = level(random);
    played.push_back(p);
    // The capture repeats what was played 12 hops earlier, with silence until that much has been
    // played. The detector has to return this lag.
    const std::vector<float>& c = hop >= 12 ? played[hop - 12] : silence;
    ASSERT_TRUE(JexAudioEchoDelayDetectorInsertBins(&d, c.data(), threshold.data(), p.data(), threshold.data(), 16));
  }
  EXPECT_EQ(JexAudioEchoDelayDetectorGetDelay(&d), 12u);
  // The count is checked before the arrays are read, so null pointers do no harm with a wrong
  // count.
  EXPECT_FALSE(JexAudioEchoDelayDetectorInsertBins(&d, nullptr, nullptr, nullptr, nullptr, 15));
  JexAudioEchoDelayDetectorDestruct(&d);
  EXPECT_EQ(fa.Problems(), "");
}

}  // namespace
