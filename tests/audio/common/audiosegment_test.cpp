/*
 * Tests a single audio segment and the factory that hands segments out. A segment is driven in the
 * order its data needs: set input, apply the window, transform forward, compute power, compute
 * noise power, then voice detection, with each step reading what the one before left in the
 * segment. The silent mark changes what the later steps produce. The factory test relies on shared
 * pointer references, which decide whether a segment can be handed out again. Each test ends by
 * asking its failing allocator for problems, after everything built on it has been destructed.
 */
#include "jex/audio/common/jexaudiosegment.h"

#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"

namespace {

// Each case breaks one size rule and must return null with its own message logged exactly once. In
// the last case 17 bands of 16 bins make 272, more than the transform length of 256.
TEST(AudioSegment, ConstructionChecks) {
  struct Case {
    uint32_t f, l, bands, bandLength;
    const char* error;
  } cases[] = {{0, 256, 0, 0, "Audio segment can't have zero framelength."},
               {128, 64, 0, 0, "Audio segment fft length can't be smaller than framelength."},
               {64, 96, 0, 0, "Audio segment fft length must be a power of 2."},
               {128, 256, 17, 16, "number of bins * bin length can't be greater than framelength fft."}};
  JexTestFailingAllocator fa;
  for (const Case& c : cases) {
    JexTestLogCapture log("error@JexAudioSegment");
    JexAudioSegmentImpl s;
    EXPECT_EQ(JexAudioSegmentImplConstruct(&s, c.f, c.l, c.bands, c.bandLength, false, fa), nullptr);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, c.error), 1) << log.Dump();
  }
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexAudioSegment s;
    // False reports that construction failed at the injected allocation, and nothing is destructed
    // then, because a failed construction leaves no handle to release.
    if (JexAudioSegmentConstruct(&s, 128, 256, 16, 16, true, a) == nullptr) return false;
    JexSharedPtrDestruct(&s);
    return true;
  });
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioSegment, AnalysisOfASineAndSilence) {
  JexTestFailingAllocator fa;
  JexAudioSegment handle;
  ASSERT_NE(JexAudioSegmentConstruct(&handle, 128, 256, 0, 0, false, fa), nullptr);
  JexAudioSegmentImpl* s = JexAudioSegmentGet(&handle);
  JexAudioProcessingWindow window;
  ASSERT_NE(JexAudioProcessingWindowConstruct(&window, JEX_AUDIOWINDOWTYPE_Sine, 128, fa), nullptr);
  JexAudioRFFT fft;
  ASSERT_NE(JexAudioRFFTConstruct(&fft, 256, fa), nullptr);
  JexAudioBackgroundNoiseTracker tracker;
  // 129 is 256 / 2 + 1, the bin count of a real transform of 256 samples, and it matches the range
  // of the peak search below.
  ASSERT_NE(JexAudioBackgroundNoiseTrackerConstruct(&tracker, 16000, 3.0f, 4.0f, 129, fa), nullptr);
  std::vector<float> x(128);
  // At 32 / 256 cycles per sample the sine repeats every 8 samples, so the 128 samples hold 16
  // whole periods.
  for (int i = 0; i < 128; ++i) x[i] = sinf(2 * (float)M_PI * 32 * i / 256.0f);  // bin 32
  ASSERT_TRUE(JexAudioSegmentImplSetInput(s, x.data(), 128));
  ASSERT_TRUE(JexAudioSegmentImplApplyWindow(s, &window));
  ASSERT_TRUE(JexAudioSegmentImplForwardTransform(s, &fft));
  ASSERT_TRUE(JexAudioSegmentImplCalculatePower(s));
  int peak = 0;
  for (int k = 0; k < 129; ++k)
    if (s->power[k] > s->power[peak]) peak = k;
  EXPECT_EQ(peak, 32);
  ASSERT_TRUE(JexAudioSegmentImplCalculateNoisePower(s, &tracker));
  EXPECT_EQ(tracker.hops, 1u);
  // Round trip: the inverse gives the windowed frame back.
  std::vector<float> windowed(s->timeData, s->timeData + 128);
  ASSERT_TRUE(JexAudioSegmentImplInverseTransform(s, &fft));
  for (int i = 0; i < 128; ++i) EXPECT_NEAR(s->timeData[i], windowed[i], 1e-5);
  // A silent segment: zero power and noise, speech 0, the tracker untouched.
  JexAudioSegmentImplMarkSilent(s);
  // A nonzero start value makes the later 0 prove that the voice detection step wrote it.
  s->speech = 1;
  JexAudioVadInternal vad;
  JexAudioVadInternalConstruct(&vad, 16000, 256, 15, fa);
  ASSERT_TRUE(JexAudioVadInternalSetBandInfo(&vad, kJexAudioVadTwelveBands, 12));
  // The silent mark outlasts this call: the same sine goes in again, yet power and noise come out
  // as zero until the mark is cleared.
  ASSERT_TRUE(JexAudioSegmentImplSetInput(s, x.data(), 128));
  ASSERT_TRUE(JexAudioSegmentImplForwardTransform(s, &fft));
  ASSERT_TRUE(JexAudioSegmentImplCalculatePower(s));
  ASSERT_TRUE(JexAudioSegmentImplCalculateNoisePower(s, &tracker));
  ASSERT_TRUE(JexAudioSegmentImplComputeVad(s, &vad));
  EXPECT_EQ(s->power[32], 0.0f);
  EXPECT_EQ(s->noisePower[32], 0.0f);
  EXPECT_EQ(s->speech, 0);
  // Still the one hop from the audible pass, so silence does not feed the noise estimate.
  EXPECT_EQ(tracker.hops, 1u);
  // Set input of another length keeps the samples (only the tail is zeroed).
  JexAudioSegmentImplClearSilent(s);
  ASSERT_TRUE(JexAudioSegmentImplSetInput(s, x.data(), 128));
  ASSERT_TRUE(JexAudioSegmentImplSetInput(s, x.data(), 64));
  EXPECT_EQ(s->input[1], x[1]);
  JexAudioVadInternalDestruct(&vad);
  JexAudioBackgroundNoiseTrackerDestruct(&tracker);
  JexAudioRFFTDestruct(&fft);
  JexAudioProcessingWindowDestruct(&window);
  JexSharedPtrDestruct(&handle);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioSegmentFactory, GrowsOnlyWhileSegmentsAreHeld) {
  JexTestFailingAllocator fa;
  JexAudioSegmentFactory f;
  ASSERT_NE(JexAudioSegmentFactoryConstruct(&f, 128, 256, 0, 0, false, "cap", fa), nullptr);
  JexAudioSegment held;
  // The copy holds a second reference to the first segment, which forces the next request to
  // allocate. The pointers returned by the factory are not destructed here, only this copy is.
  JexSharedPtrConstructCopy(&held, JexAudioSegmentFactoryGetSegment(&f));
  void* first = JexSharedPtrGet(&held);
  JexAudioSegment* next;
  {
    JexTestLogCapture log("debug@JexAudioSegment");
    next = JexAudioSegmentFactoryGetSegment(&f);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG,
                        "Audio segment factory cap allocated a new segment, total allocated 2"),
              1)
        << log.Dump();
  }
  EXPECT_NE(JexSharedPtrGet(next), first);
  JexSharedPtrDestruct(&held);
  EXPECT_EQ(f.count, 2u);
  // Neither is held now: the factory rotates and allocates nothing.
  void* a = JexSharedPtrGet(JexAudioSegmentFactoryGetSegment(&f));
  void* b = JexSharedPtrGet(JexAudioSegmentFactoryGetSegment(&f));
  EXPECT_NE(a, b);
  EXPECT_EQ(JexSharedPtrGet(JexAudioSegmentFactoryGetSegment(&f)), a);
  EXPECT_EQ(f.count, 2u);
  JexAudioSegmentFactoryDestruct(&f);
  EXPECT_EQ(fa.Problems(), "");
}

}  // namespace
