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

const int64_t kMs = 1000000;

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
  for (int64_t ms : {30, 120}) EXPECT_EQ(JexAudioVoiceProcessingConstruct(&u, true, 32000, 1, ms * kMs, "mic", fa), nullptr);
  for (int64_t ms : {20, 40, 60, 80, 100}) {
    ASSERT_NE(JexAudioVoiceProcessingConstruct(&u, true, 32000, 1, ms * kMs, "mic", fa), nullptr) << ms;
    EXPECT_EQ(u.packetSamples, (uint64_t)(32 * ms));
    JexAudioVoiceProcessingDestruct(&u);
  }
  // Without voice processing any shape passes through unchanged.
  ASSERT_NE(JexAudioVoiceProcessingConstruct(&u, false, 48000, 1, 20 * kMs, "mic", fa), nullptr);
  std::vector<float> x(960, 0.3f);
  JexAudioFrame f = Packet(fa, 48000, x.data(), 960, 1000 * kMs);
  ASSERT_TRUE(JexAudioVoiceProcessingInputCaptureFrame(&u, &f));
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
    size_t at = k.atEnd ? 640 - k.samples.size() : 100;
    for (size_t i = 0; i < k.samples.size(); ++i) x[at + i] = k.samples[i];
    JexAudioFrame f = Packet(fa, 32000, x.data(), 640, 1000 * kMs);
    ASSERT_TRUE(JexAudioSegmentCreatorSetFrame(&c, &f));
    EXPECT_EQ(c.frameClipped, k.clipped) << k.samples[0] << " " << k.samples[1] << " " << k.samples[2];
    JexAudioFrameDestruct(&f);
  }
  JexAudioSegmentCreatorDestruct(&c);
  EXPECT_EQ(fa.Problems(), "");
}

// The echo scene upsampled to 32 kHz through the unit.
TEST(AudioVoiceProcessing, SuppressesEcho) {
  using namespace jexaudioharness;
  JexTestTempFolder temp("vpu");
  EchoScene scene = MakeEchoScene(temp.Path(), 0.0);
  ASSERT_FALSE(scene.far.empty()) << "espeak-ng or sox missing";
  JexTestFailingAllocator fa;
  JexAudioInterpolator up;
  ASSERT_NE(JexAudioInterpolatorConstruct(&up, 1, JEX_AUDIO_FORMAT_FL32, fa), nullptr);
  auto upsample = [&](const std::vector<float>& x) {
    std::vector<float> y(2 * x.size());
    for (size_t at = 0; at + 320 <= x.size(); at += 320)
      JexAudioInterpolatorResample(&up, &x[at], 320, &y[2 * at], 640, 1, JEX_AUDIO_FORMAT_FL32);
    return y;
  };
  std::vector<float> far = upsample(scene.far);
  JexAudioInterpolatorReset(&up);
  std::vector<float> mic = upsample(scene.mic);
  JexAudioInterpolatorReset(&up);
  std::vector<float> echo = upsample(scene.echo);
  JexAudioInterpolatorDestruct(&up);
  JexAudioVoiceProcessing u;
  ASSERT_NE(JexAudioVoiceProcessingConstruct(&u, true, 32000, 1, 20 * kMs, "mic", fa), nullptr);
  ASSERT_TRUE(JexAudioVoiceProcessingSetAutoGain(&u, false));
  std::vector<float> out(mic.size(), 0.0f);
  const size_t n = 640;
  JexAudioVoiceProcessingOutputCaptureFrame(&u);  // ends the pending start
  size_t written = 0;
  for (size_t at = 0; at + 2 * n <= mic.size(); at += n) {
    JexAudioFrame play = Packet(fa, 32000, &far[at], n, 1000 * kMs + (int64_t)at * 1000000000 / 32000);
    ASSERT_TRUE(JexAudioVoiceProcessingInputPlaybackFrame(&u, &play));
    JexAudioFrameDestruct(&play);
    if (at < n) continue;  // playback runs one packet ahead
    size_t c = at - n;
    JexAudioFrame cap = Packet(fa, 32000, &mic[c], n, 1000 * kMs + (int64_t)c * 1000000000 / 32000);
    ASSERT_TRUE(JexAudioVoiceProcessingInputCaptureFrame(&u, &cap));
    JexAudioFrameDestruct(&cap);
    while (JexAudioFrame* o = JexAudioVoiceProcessingOutputCaptureFrame(&u)) {
      memcpy(&out[written], JexAudioFrameGetData(o), n * sizeof(float));
      written += n;
    }
  }
  ASSERT_GT(written, mic.size() / 2);
  // Far-active blocks of the second half, aligned by the unit's 4 ms lag.
  const size_t lag = 128;
  double in = 0, left = 0;
  for (size_t i = mic.size() / 2; i + lag < written; ++i) {
    if (fabsf(echo[i]) < 1e-3f) continue;
    in += (double)mic[i] * mic[i];
    left += (double)out[i + lag] * out[i + lag];
  }
  double erle = 10 * log10(in / std::max(left, 1e-12));
  printf("ERLE of the voice processing unit: %.1f dB\n", erle);
  EXPECT_GT(erle, 6.0);
  JexAudioVoiceProcessingDestruct(&u);
  EXPECT_EQ(fa.Problems(), "");
}

}  // namespace

}  // namespace audiovoiceprocessing_test
