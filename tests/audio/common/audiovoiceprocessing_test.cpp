/*
 * Tests the voice processing unit's accepted shapes, the segment creator's clipping flag, and how
 * well the unit removes echo while keeping a local talker. For the last two, a 16 kHz scene is
 * doubled to 32 kHz, cut into 20 ms packets and fed to the unit with playback ahead of capture.
 * The output is shifted back by the unit's lag, so that sample i of the result can be compared
 * with sample i of the scene.
 */
#include "jex/audio/common/jexaudiovoiceprocessing.h"

#include <gtest/gtest.h>

#include <vector>

#include "audio/common/audioharness.h"
#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "common/tempfolder.h"
#include "jex/audio/common/jexaudiointerpolator.h"

namespace audiovoiceprocessing_test {

namespace {

// Times are in nanoseconds, so this is one millisecond.
const int64_t kMs = 1000000;

// Builds a mono float frame of n samples stamped with the given time. The caller owns the result
// and must destruct it; a failed construction is recorded as a test failure but the frame is still
// returned.
JexAudioFrame Packet(JexAllocator* a, uint32_t rate, const float* samples, uint32_t n, int64_t timestamp) {
  JexAudioFrame f;
  JexSharedPtrConstructDefault(&f);
  EXPECT_NE(JexAudioFrameImplConstruct(&f, JEX_AUDIO_FORMAT_FL32, samples, n * 4, n, rate, 1, nullptr, a), nullptr);
  JexMediaFrameSetTimes(&f, 0, timestamp);
  return f;
}

TEST(AudioVoiceProcessing, ConstructionChecks) {
  JexTestFailingAllocator fa;
  JexAudioVoiceProcessing u;
  {
    JexTestLogCapture log("warning@JexAudioVoiceProcessing");
    EXPECT_EQ(JexAudioVoiceProcessingConstruct(&u, true, 48000, 1, 20 * kMs, "mic", fa), nullptr);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING,
                        "Audio Unit mic not constructed, fs must be 32000 and numChan must be 1 for VP."),
              1);
  }
  // 30 ms is no multiple of 20 ms and 120 ms is above the longest accepted packet of 100 ms. No
  // destruct follows a failed construct, so the construct itself must give back whatever it
  // allocated.
  for (int64_t ms : {30, 120}) EXPECT_EQ(JexAudioVoiceProcessingConstruct(&u, true, 32000, 1, ms * kMs, "mic", fa), nullptr);
  for (int64_t ms : {20, 40, 60, 80, 100}) {
    ASSERT_NE(JexAudioVoiceProcessingConstruct(&u, true, 32000, 1, ms * kMs, "mic", fa), nullptr) << ms;
    // 32 samples per millisecond: 20 ms gives 640, 100 ms gives 3200.
    EXPECT_EQ(u.packetSamples, (uint64_t)(32 * ms));
    JexAudioVoiceProcessingDestruct(&u);
  }
  // Without voice processing any shape passes through unchanged.
  ASSERT_NE(JexAudioVoiceProcessingConstruct(&u, false, 48000, 1, 20 * kMs, "mic", fa), nullptr);
  std::vector<float> x(960, 0.3f);
  JexAudioFrame f = Packet(fa, 48000, x.data(), 960, 1000 * kMs);
  ASSERT_TRUE(JexAudioVoiceProcessingInputCaptureFrame(&u, &f));
  // The returned frame is read while the unit is still alive, and the caller does not destruct it.
  JexAudioFrame* out = JexAudioVoiceProcessingOutputCaptureFrame(&u);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(((float*)JexAudioFrameGetData(out))[5], 0.3f);
  JexAudioFrameDestruct(&f);
  JexAudioVoiceProcessingDestruct(&u);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioSegmentCreator, ClippingRuns) {
  JexTestFailingAllocator fa;
  JexAudioSegmentCreator c;
  ASSERT_NE(JexAudioSegmentCreatorConstruct(&c, 20 * kMs, 8 * kMs, 32000, 256, "c", fa), nullptr);
  // Three samples laid into a quiet frame. Two loud neighbours followed by a quieter sample count
  // as clipping, in either sign; a lone 0.99 does not, while a lone sample at full scale does.
  struct Case {
    std::vector<float> samples;
    bool atEnd;  // placed at the end of the frame, else at sample 100
    bool clipped;
  } cases[] = {{{0.96f, 0.97f, 0.5f}, false, true},
               {{0.5f, 0.99f, 0.5f}, false, false},
               {{0.5f, 0.96f, 0.97f}, true, false},  // the run reaches the end
               {{0.1f, -1.0f, 0.1f}, false, true},
               {{-0.96f, -0.97f, 0.0f}, false, true}};
  for (const Case& k : cases) {
    std::vector<float> x(640, 0.1f);
    // At the end the three samples take 637 to 639, so no quieter sample follows the loud pair.
    size_t at = k.atEnd ? 640 - k.samples.size() : 100;
    for (size_t i = 0; i < k.samples.size(); ++i) x[at + i] = k.samples[i];
    JexAudioFrame f = Packet(fa, 32000, x.data(), 640, 1000 * kMs);
    ASSERT_TRUE(JexAudioSegmentCreatorSetFrame(&c, &f));
    // One creator serves all cases, so the flag must be worked out anew for each frame: the second
    // case expects false right after a true.
    EXPECT_EQ(c.frameClipped, k.clipped) << k.samples[0] << " " << k.samples[1] << " " << k.samples[2];
    JexAudioFrameDestruct(&f);
  }
  JexAudioSegmentCreatorDestruct(&c);
  EXPECT_EQ(fa.Problems(), "");
}

// The echo scene upsampled to 32 kHz through the unit.
// The 16 kHz scene at the unit's 32 kHz.
jexaudioharness::EchoScene Upsampled(const jexaudioharness::EchoScene& scene, JexAllocator* a) {
  JexAudioInterpolator up;
  jexaudioharness::EchoScene out;
  // The empty scene returned here makes RunUnit produce an empty output, which stops the calling
  // test at its own check.
  if (JexAudioInterpolatorConstruct(&up, 1, JEX_AUDIO_FORMAT_FL32, a) == nullptr) return out;
  auto upsample = [&](const std::vector<float>& x) {
    std::vector<float> y(2 * x.size());
    // Blocks of 320 samples (20 ms at 16 kHz) become 640. A remainder shorter than a block is not
    // converted and stays zero in y.
    for (size_t at = 0; at + 320 <= x.size(); at += 320)
      JexAudioInterpolatorResample(&up, &x[at], 320, &y[2 * at], 640, 1, JEX_AUDIO_FORMAT_FL32);
    // The three or four signals share one interpolator; without the reset, the end of one would
    // run into the start of the next.
    JexAudioInterpolatorReset(&up);
    return y;
  };
  out.far = upsample(scene.far);
  out.mic = upsample(scene.mic);
  out.echo = upsample(scene.echo);
  if (!scene.nearSpeech.empty()) out.nearSpeech = upsample(scene.nearSpeech);
  JexAudioInterpolatorDestruct(&up);
  return out;
}

// A 32 kHz scene through the unit with voice processing on and the
// automatic gain off, the playback one packet ahead of the capture; the
// output aligned with the microphone by the unit's 4 ms lag (zero where
// none came). Empty when a step fails (the failure is recorded).
std::vector<float> RunUnit(const jexaudioharness::EchoScene& scene, JexAllocator* a) {
  JexAudioVoiceProcessing u;
  if (JexAudioVoiceProcessingConstruct(&u, true, 32000, 1, 20 * kMs, "mic", a) == nullptr) {
    ADD_FAILURE() << "no unit";
    return {};
  }
  // The callers compare output power with input power, which a changing gain would distort.
  bool ok = JexAudioVoiceProcessingSetAutoGain(&u, false);
  std::vector<float> out(scene.mic.size(), 0.0f);
  // At 32 kHz, 640 samples are 20 ms and 128 samples are the 4 ms lag.
  const size_t n = 640, lag = 128;
  JexAudioVoiceProcessingOutputCaptureFrame(&u);  // ends the pending start
  size_t written = 0;
  // The bound comes from the microphone signal but far is indexed with it too, so far must be at
  // least as long.
  for (size_t at = 0; ok && at + 2 * n <= scene.mic.size(); at += n) {
    // The time follows from the sample position: at = 640 gives 640 * 1000000000 / 32000 =
    // 20000000 ns after the start. In that same pass the capture packet begins at c = 0 and is
    // stamped 20 ms earlier.
    JexAudioFrame play =
        Packet(a, 32000, &scene.far[at], n, 1000 * kMs + (int64_t)at * 1000000000 / 32000);
    ok = JexAudioVoiceProcessingInputPlaybackFrame(&u, &play);
    JexAudioFrameDestruct(&play);
    if (at < n) continue;  // playback runs one packet ahead
    size_t c = at - n;
    JexAudioFrame cap =
        Packet(a, 32000, &scene.mic[c], n, 1000 * kMs + (int64_t)c * 1000000000 / 32000);
    ok = ok && JexAudioVoiceProcessingInputCaptureFrame(&u, &cap);
    JexAudioFrameDestruct(&cap);
    // One input may yield no output packet or several, so the unit is drained after each capture
    // packet.
    while (JexAudioFrame* o = JexAudioVoiceProcessingOutputCaptureFrame(&u)) {
      const float* d = static_cast<const float*>(JexAudioFrameGetData(o));
      // The first 128 output samples are dropped and number 128 lands in out[0]; in the second
      // packet written is 640, so its first sample goes to out[512]. Testing against lag first
      // keeps the unsigned subtraction from wrapping.
      for (size_t i = 0; i < n; ++i)
        if (written + i >= lag && written + i - lag < out.size()) out[written + i - lag] = d[i];
      written += n;
    }
  }
  JexAudioVoiceProcessingDestruct(&u);
  EXPECT_TRUE(ok);
  // Samples that never came are zero in out and would pass for perfect suppression, so a minimum
  // amount of real output is required.
  EXPECT_GT(written, scene.mic.size() / 2);
  if (!ok) return {};
  return out;
}

TEST(AudioVoiceProcessing, SuppressesEcho) {
  using namespace jexaudioharness;
  JexTestTempFolder temp("vpu");
  EchoScene scene16 = MakeEchoScene(temp.Path(), 0.0);
  ASSERT_FALSE(scene16.far.empty()) << "espeak-ng or sox missing";
  JexTestFailingAllocator fa;
  EchoScene scene = Upsampled(scene16, fa);
  std::vector<float> out = RunUnit(scene, fa);
  ASSERT_FALSE(out.empty());
  // Far-active samples of the second half.
  double in = 0, left = 0;
  // Only the second half counts, which leaves the canceller the first half to adapt.
  for (size_t i = scene.mic.size() / 2; i < out.size(); ++i) {
    if (fabsf(scene.echo[i]) < 1e-3f) continue;
    in += (double)scene.mic[i] * scene.mic[i];
    left += (double)out[i] * out[i];
  }
  // The lower limit on left avoids a division by zero for a silent output. The 6 dB asked for
  // below means that about a quarter of the power is left.
  double erle = 10 * log10(in / std::max(left, 1e-12));
  printf("ERLE of the voice processing unit: %.1f dB\n", erle);
  EXPECT_GT(erle, 6.0);
  EXPECT_EQ(fa.Problems(), "");
}

// Once the playback is the echo reference, the unit suppresses the far
// end's echo and keeps the local talker: in double talk the output keeps
// most of the talker's power.
TEST(AudioVoiceProcessing, KeepsTheNearTalkerInDoubleTalk) {
  using namespace jexaudioharness;
  JexTestTempFolder temp("vpudt");
  EchoScene scene16 = MakeDoubleTalkScene(temp.Path(), 5e-5);
  ASSERT_FALSE(scene16.far.empty()) << "espeak-ng or sox missing";
  JexTestFailingAllocator fa;
  EchoScene scene = Upsampled(scene16, fa);
  std::vector<float> out = RunUnit(scene, fa);
  ASSERT_FALSE(out.empty());
  // This relies on RunUnit having removed the lag, since out and the scene are handed over with
  // common sample positions.
  const double kept = NearSpeechKept(scene, out);
  printf("Near talker kept in double talk by the voice processing unit: %.1f dB\n", kept);
  EXPECT_GT(kept, -10.0);
  EXPECT_EQ(fa.Problems(), "");
}

}  // namespace

}  // namespace audiovoiceprocessing_test
