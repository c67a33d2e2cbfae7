/*
 * Drives the mixer and its streams on a test clock that moves only when told to, so buffering can
 * be checked without waiting. MixerFixture starts the clock and a mixer, and its Feed puts frames
 * of one constant value into a stream while stepping the clock. The tests then pull mixed frames
 * and compare a sample with the expected sum. Streams have to be removed or their handles dropped
 * before the fixture goes, because its destructor ends by checking the allocator.
 */
#include "jex/audio/common/jexaudiomixer.h"

#include <gtest/gtest.h>

#include <vector>

#include "audio/common/audiotestsupport.h"
#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/os/jextime.h"

namespace audiomixer_test {

namespace {

// Times are in nanoseconds, so this is one millisecond.
const int64_t kMs = 1000000;

// Makes 10 ms of mono sound at 16000 Hz, 160 samples of the same value, written after construction
// because no data is passed in. speech has three states: -1 leaves the frame without a speech
// flag, 0 and 1 set it. The caller has to destruct the returned frame.
JexAudioFrame Frame(JexAllocator* a, JexMediaFormat format, float value, int64_t elapsed,
                    int speech = -1) {
  JexAudioFrame f;
  JexSharedPtrConstructDefault(&f);
  bool isFloat = format == JEX_AUDIO_FORMAT_FL32;
  EXPECT_NE(JexAudioFrameImplConstruct(&f, format, nullptr, 160 * (isFloat ? 4 : 2), 160, 16000, 1,
                                       nullptr, a),
            nullptr);
  for (int i = 0; i < 160; ++i) {
    if (isFloat)
      ((float*)JexAudioFrameGetData(&f))[i] = value;
    else
      ((int16_t*)JexAudioFrameGetData(&f))[i] = (int16_t)value;
  }
  JexMediaFrameSetTimes(&f, elapsed, 0);
  if (speech >= 0) JexAudioFrameSetSpeechDetected(&f, speech != 0);
  return f;
}

struct MixerFixture {
  JexTestFailingAllocator fa;
  JexSharedPtr mixer;
  JexAudioFrame out;
  MixerFixture(JexMediaFormat format, bool alwaysOutput) {
    // The clock starts before the mixer exists and stops after it is gone, so the mixer lives
    // wholly on test time.
    JexTimeTestClockStart(1000 * kMs);
    EXPECT_NE(JexAudioMixerConstruct(&mixer, "mix", alwaysOutput, fa), nullptr);
    EXPECT_TRUE(JexAudioMixerImplStart((JexAudioMixer*)JexSharedPtrGet(&mixer), 16000, 1, format,
                                       false, 10 * kMs));
    JexSharedPtrConstructDefault(&out);
  }
  ~MixerFixture() {
    // Both references have to go before Problems() is read. fa is still alive here, since members
    // are destroyed after the destructor's body.
    JexSharedPtrDestruct(&out);
    JexSharedPtrDestruct(&mixer);
    JexTimeTestClockStop();
    EXPECT_EQ(fa.Problems(), "");
  }
  JexAudioMixer* M() { return (JexAudioMixer*)JexSharedPtrGet(&mixer); }
  // Feeds n frames of value to the stream, 10 ms apart.
  void Feed(JexSharedPtr* stream, JexMediaFormat format, float value, int n, int64_t* elapsed,
            int speech = -1) {
    // *elapsed is advanced in place, so a later Feed on the same stream continues with newer times
    // instead of repeating old ones.
    for (int i = 0; i < n; ++i) {
      *elapsed += 10 * kMs;
      JexAudioFrame f = Frame(fa, format, value, *elapsed, speech);
      EXPECT_TRUE(JexAudioStreamImplAddFrame(stream, &f));
      JexAudioFrameDestruct(&f);
      JexTimeTestClockAdvance(10 * kMs);
    }
  }
};

TEST(AudioMixer, AlwaysOutputGivesZeroFramesWithMediaTime) {
  MixerFixture f(JEX_AUDIO_FORMAT_IN16, true);
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(JexAudioMixerImplGetFrame(&f.mixer, &f.out), nullptr);
    EXPECT_EQ(JexMediaFrameGetElapsedTime(&f.out), i * 10 * kMs);
    EXPECT_EQ(((int16_t*)JexAudioFrameGetData(&f.out))[5], 0);
  }
  MixerFixture quiet(JEX_AUDIO_FORMAT_IN16, false);
  // With alwaysOutput off and no streams the mixer returns null instead of a frame of zeros.
  EXPECT_EQ(JexAudioMixerImplGetFrame(&quiet.mixer, &quiet.out), nullptr);
}

TEST(AudioMixer, SumsSaturateIn16AndSpeechIsAnyStreams) {
  MixerFixture f(JEX_AUDIO_FORMAT_IN16, true);
  JexSharedPtr a, b;
  ASSERT_NE(JexAudioMixerCreateStream(&f.mixer, &a, "alice", true, 200), nullptr);
  ASSERT_NE(JexAudioMixerCreateStream(&f.mixer, &b, "bob", true, 200), nullptr);
  int64_t ea = 0, eb = 0;
  f.Feed(&a, JEX_AUDIO_FORMAT_IN16, 30000, 6, &ea, 1);
  f.Feed(&b, JEX_AUDIO_FORMAT_IN16, 30000, 6, &eb, 0);
  EXPECT_TRUE(JexAudioMixerIsStreamActive(f.M(), &a));
  EXPECT_TRUE(JexAudioMixerIsStreamActive(f.M(), &b));
  ASSERT_NE(JexAudioMixerImplGetFrame(&f.mixer, &f.out), nullptr);
  // 30000 + 30000 = 60000 has to stop at 32767; wrapped to 16 bits it would read -5536.
  EXPECT_EQ(((int16_t*)JexAudioFrameGetData(&f.out))[0], 32767);
  bool speech = false;
  EXPECT_TRUE(JexAudioFrameGetSpeechDetected(&f.out, &speech));
  EXPECT_TRUE(speech);  // one of the two speaks
  // Drain: streams without a frame leave the active list.
  for (int i = 0; i < 10; ++i) JexAudioMixerImplGetFrame(&f.mixer, &f.out);
  // Each stream got six frames and gave one to the pull above, so ten more pulls outrun the rest.
  // The mixer's list and the stream's own flag have to agree.
  EXPECT_FALSE(JexAudioMixerIsStreamActive(f.M(), &a));
  EXPECT_FALSE(JexAudioStreamImplIsActive(&a));
  // Filling again brings it back.
  f.Feed(&a, JEX_AUDIO_FORMAT_IN16, 100, 6, &ea, 0);
  EXPECT_TRUE(JexAudioMixerIsStreamActive(f.M(), &a));
  JexAudioBufferStatistics stats[4];
  for (auto& s : stats) JexAudioBufferStatisticsConstruct(&s, f.fa);
  JexSizeT count = 0;
  ASSERT_TRUE(JexAudioMixerGetStatistics(f.M(), stats, 4, &count));
  // Both streams are counted although only a was filled again, so statistics do not depend on
  // being active.
  EXPECT_EQ(count, 2u);
  // All four were constructed, so all four are destructed, not just the two that were filled.
  for (auto& s : stats) JexAudioBufferStatisticsDestruct(&s);
  JexAudioMixerRemoveStream(&f.mixer, &a);
  EXPECT_FALSE(JexAudioMixerIsStreamActive(f.M(), &a));
  JexAudioMixerRemoveStream(&f.mixer, &b);
}

TEST(AudioMixer, FloatSumsAreNotLimited) {
  MixerFixture f(JEX_AUDIO_FORMAT_FL32, false);
  JexSharedPtr a, b;
  ASSERT_NE(JexAudioMixerCreateStream(&f.mixer, &a, "a", true, 200), nullptr);
  ASSERT_NE(JexAudioMixerCreateStream(&f.mixer, &b, "b", true, 200), nullptr);
  int64_t ea = 0, eb = 0;
  f.Feed(&a, JEX_AUDIO_FORMAT_FL32, 0.8f, 6, &ea);
  f.Feed(&b, JEX_AUDIO_FORMAT_FL32, 0.8f, 6, &eb);
  ASSERT_NE(JexAudioMixerImplGetFrame(&f.mixer, &f.out), nullptr);
  // 0.8 + 0.8 passes above 1.0 unclipped, unlike the 16-bit sum.
  EXPECT_FLOAT_EQ(((float*)JexAudioFrameGetData(&f.out))[0], 1.6f);
  bool speech;
  // Feed was called without a speech value, so no input frame had the flag and the mix must not
  // invent one.
  EXPECT_FALSE(JexAudioFrameGetSpeechDetected(&f.out, &speech));  // none carried it
  // Only the handles are dropped here; the streams were not removed, and what the mixer still
  // holds goes when the fixture destructs it.
  JexSharedPtrDestruct(&a);
  JexSharedPtrDestruct(&b);
}

TEST(AudioMixer, RefusesBadIntervalsAndBuffers) {
  JexTestFailingAllocator fa;
  JexSharedPtr m, s;
  ASSERT_NE(JexAudioMixerConstruct(&m, "m", true, fa), nullptr);
  // 15 ms is a whole 240 samples at 16000 Hz, so it is the interval itself that is refused.
  EXPECT_FALSE(JexAudioMixerImplStart((JexAudioMixer*)JexSharedPtrGet(&m), 16000, 1,
                                      JEX_AUDIO_FORMAT_IN16, false, 15 * kMs));
  {
    JexTestLogCapture log("error@JexAudioStream");
    EXPECT_EQ(JexAudioMixerCreateStream(&m, &s, "x", true, 25), nullptr);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Unable to construct impl x"), 1) << log.Dump();
  }
  ASSERT_NE(JexAudioStreamConstruct(&s, &m, true, 200, "y", fa), nullptr);
  EXPECT_FALSE(JexAudioStreamImplStart((JexAudioStream*)JexSharedPtrGet(&s), 16000, 1,
                                       JEX_AUDIO_FORMAT_IN16, false, 15 * kMs));
  JexSharedPtrDestruct(&s);
  JexSharedPtrDestruct(&m);
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexSharedPtr mixer, stream;
    if (JexAudioMixerConstruct(&mixer, "m", true, a) == nullptr) return false;
    // The && chain stops at the first failure, so stream is set up only when ok is true and is
    // destructed on that path alone. The mixer was constructed in either case.
    bool ok = JexAudioMixerImplStart((JexAudioMixer*)JexSharedPtrGet(&mixer), 16000, 1,
                                     JEX_AUDIO_FORMAT_IN16, false, 10 * kMs) &&
              JexAudioMixerCreateStream(&mixer, &stream, "s", true, 200) != nullptr;
    if (ok) JexSharedPtrDestruct(&stream);
    JexSharedPtrDestruct(&mixer);  // the mixer's own references go with it
    return ok;
  });
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioMixer, DebugFilesWithSafeNames) {
  JexTestTempFolder temp("mixdebug");
  {
    // This scope destroys the mixer before the folder is read, while temp outlives it and keeps
    // the files in place.
    MixerFixture f(JEX_AUDIO_FORMAT_IN16, true);
    ASSERT_TRUE(JexAudioMixerImplSetDebugDir(&f.mixer, temp.Path().c_str()));
    JexSharedPtr a;
    ASSERT_NE(JexAudioMixerCreateStream(&f.mixer, &a, "../../evil/name", true, 200), nullptr);
    ASSERT_TRUE(JexAudioMixerImplSetDebug(&f.mixer, true));
    int64_t ea = 0;
    f.Feed(&a, JEX_AUDIO_FORMAT_IN16, 100, 5, &ea);
    for (int i = 0; i < 3; ++i) JexAudioMixerImplGetFrame(&f.mixer, &f.out);
    ASSERT_TRUE(JexAudioMixerImplSetDebug(&f.mixer, false));
    JexAudioMixerRemoveStream(&f.mixer, &a);
  }
  int inputs = 0, outputs = 0, waves = 0;
  for (const std::string& name : temp.Names()) {
    EXPECT_EQ(name.find('/'), std::string::npos);
    std::vector<char> bytes = JexAudioTestReadBytes(temp / name);
    // The length test comes first because size() - 10 is unsigned and would wrap for a shorter
    // name.
    if (name.size() > 10 && name.substr(name.size() - 10) == "_input.jex") {
      ++inputs;
      // The input file grows with each of the 5 frames fed, 8 + 22 * 5 = 118 bytes, and the output
      // file with each of the 3 pulls, 8 + 33 * 3 = 107.
      EXPECT_EQ(bytes.size(), 8u + 22u * 5) << name;
      EXPECT_EQ(bytes[0], 5);
    } else if (name.size() > 11 && name.substr(name.size() - 11) == "_output.jex") {
      ++outputs;
      EXPECT_EQ(bytes.size(), 8u + 33u * 3) << name;
    } else if (name.find(".wav") != std::string::npos) {
      ++waves;
    }
    // The stream's name "../../evil/name" becomes "_._.._evil_name".
    EXPECT_EQ(name.rfind("_._.._evil_name", 0) == 0 || name.rfind("mix_", 0) == 0, true) << name;
  }
  EXPECT_EQ(inputs, 1);
  EXPECT_EQ(outputs, 1);
  EXPECT_EQ(waves, 2);  // the stream's and the mix's
}

}  // namespace

}  // namespace audiomixer_test
