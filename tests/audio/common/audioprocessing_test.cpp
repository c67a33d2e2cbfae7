#include "jex/audio/common/jexaudioprocessing.h"

#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "audio/common/audioheard.h"
#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "common/tempfolder.h"

namespace {

JexAudioFrame Packet(JexAllocator* a, uint32_t rate, const float* samples, uint32_t n) {
  JexAudioFrame f;
  JexSharedPtrConstructDefault(&f);
  EXPECT_NE(JexAudioFrameImplConstruct(&f, JEX_AUDIO_FORMAT_FL32, samples, n * 4, n, rate, 1,
                                       nullptr, a),
            nullptr);
  return f;
}

TEST(AudioProcessing, ConstructionChecks) {
  JexTestFailingAllocator fa;
  JexAudioProcessing p;
  struct Case {
    uint32_t rate, channels, interval;
    const char* error;
  } cases[] = {
      {16000, 2, 20,
       "audio processing x: can only run on floating point single channel data with at least 16000 "
       "sampling rate."},
      {12000, 1, 20,
       "audio processing x: can only run on floating point single channel data with at least 16000 "
       "sampling rate."},
      {20000, 1, 20, "audio processing x: sampling rate has to be a multiple of 8kHz"},
      {16000, 1, 10, "audio processing x: packet interval should be a multiple of 4 and 10."},
      {16000, 1, 30, "audio processing x: packet interval should be a multiple of 4 and 10."},
      {48000, 1, 20, "audio processing x: 48000 Hz refused, the echo canceller runs at 16000 or 32000 Hz."},
  };
  for (const Case& c : cases) {
    JexTestLogCapture log("error@JexAudioProcessing");
    EXPECT_EQ(JexAudioProcessingConstruct(&p, c.rate, c.channels, JEX_AUDIO_FORMAT_FL32, c.interval,
                                          true, "x", fa),
              nullptr);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, c.error), 1) << log.Dump();
  }
  EXPECT_EQ(JexAudioProcessingConstruct(&p, 16000, 1, JEX_AUDIO_FORMAT_FL32, 20, false, "x", fa), nullptr);
  for (uint32_t interval : {20u, 40u, 60u}) {
    ASSERT_NE(JexAudioProcessingConstruct(&p, 32000, 1, JEX_AUDIO_FORMAT_FL32, interval, true, "x", fa), nullptr);
    JexAudioProcessingDestruct(&p);
  }
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexAudioProcessing x;
    if (JexAudioProcessingConstruct(&x, 16000, 1, JEX_AUDIO_FORMAT_FL32, 20, true, "x", a) == nullptr)
      return false;
    JexAudioProcessingDestruct(&x);
    return true;
  });
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioProcessing, EverythingOffDelaysByFourMs) {
  JexTestFailingAllocator fa;
  JexAudioProcessing p;
  ASSERT_NE(JexAudioProcessingConstruct(&p, 16000, 1, JEX_AUDIO_FORMAT_FL32, 20, true, "cap", fa), nullptr);
  ASSERT_TRUE(JexAudioProcessingSetAutoGain(&p, false));
  std::vector<float> in, out;
  for (int packet = 0; packet < 5; ++packet) {
    std::vector<float> x(320);
    for (int i = 0; i < 320; ++i) x[i] = 0.3f * sinf(0.05f * (packet * 320 + i));
    in.insert(in.end(), x.begin(), x.end());
    JexAudioFrame f = Packet(fa, 16000, x.data(), 320);
    ASSERT_TRUE(JexAudioProcessingInputCaptureData(&p, &f));
    bool processed = false;
    ASSERT_TRUE(JexAudioProcessingOutputCaptureData(&p, &f, &processed));
    ASSERT_TRUE(processed);
    float* y = (float*)JexAudioFrameGetData(&f);
    out.insert(out.end(), y, y + 320);
    JexAudioFrameDestruct(&f);
  }
  for (int i = 0; i < 64; ++i) EXPECT_NEAR(out[i], 0.0f, 1e-6);
  for (size_t i = 64; i < out.size(); ++i) ASSERT_NEAR(out[i], in[i - 64], 1e-5) << i;
  JexAudioProcessingDestruct(&p);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioProcessing, BypassSilenceAndSwitches) {
  JexTestFailingAllocator fa;
  JexAudioProcessing p;
  ASSERT_NE(JexAudioProcessingConstruct(&p, 16000, 1, JEX_AUDIO_FORMAT_FL32, 20, true, "cap", fa), nullptr);
  std::vector<float> zeros(320, 0.0f), x(320, 0.25f);
  JexAudioFrame f = Packet(fa, 16000, zeros.data(), 320);
  bool speech = true;
  ASSERT_TRUE(JexAudioProcessingProcessCaptureData(&p, &f));
  EXPECT_TRUE(JexAudioFrameGetSpeechDetected(&f, &speech));
  EXPECT_FALSE(speech);
  EXPECT_EQ(((float*)JexAudioFrameGetData(&f))[100], 0.0f);
  ASSERT_TRUE(JexAudioProcessingSetBypass(&p, true));
  JexAudioFrame g = Packet(fa, 16000, x.data(), 320);
  ASSERT_TRUE(JexAudioProcessingProcessCaptureData(&p, &g));
  EXPECT_EQ(((float*)JexAudioFrameGetData(&g))[7], 0.25f);
  EXPECT_TRUE(JexAudioFrameGetSpeechDetected(&g, &speech));
  EXPECT_TRUE(speech);
  ASSERT_TRUE(JexAudioProcessingSetBypass(&p, false));
  {
    JexTestLogCapture log("error@JexAudioProcessing");
    JexAudioFrame wrong = Packet(fa, 16000, x.data(), 160);
    EXPECT_FALSE(JexAudioProcessingProcessCaptureData(&p, &wrong));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "cap audio processing: capture input parameters do not match."), 1);
    JexAudioFrameDestruct(&wrong);
    EXPECT_FALSE(JexAudioProcessingSetSpecialVoiceProcessing(&p, true));  // voice processing off
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR,
                        "cap audio processing: voice processing should be enabled prior to "
                        "enabling special voice processing."),
              1);
  }
  EXPECT_TRUE(JexAudioProcessingSetVoiceProcessing(&p, true));
  EXPECT_TRUE(JexAudioProcessingSetVoiceProcessing(&p, false));
  // The ring holds 1000 / 20 - 1 frames; the next is dropped with a warning.
  JexTestLogCapture log("warning@JexAudioProcessing");
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(JexAudioProcessingInputCaptureData(&p, &g));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "cap audio processing: no more space in the capture frame buffer."), 1);
  JexAudioFrameDestruct(&g);
  JexAudioFrameDestruct(&f);
  JexAudioProcessingDestruct(&p);
  EXPECT_EQ(fa.Problems(), "");
}

// The chain's own suppression on speech in pink noise, and its decisions.
TEST(AudioProcessing, SuppressesNoiseAroundSpeech) {
  using namespace jexaudioharness;
  JexTestTempFolder temp("chain");
  std::vector<float> clean = SpeechWithPauses(temp.Path(), 0.5f);
  std::vector<float> noise = Noise(temp.Path(), "pinknoise", (double)clean.size() / kRate + 1, 0.01f);
  ASSERT_FALSE(clean.empty() || noise.empty()) << "espeak-ng or sox missing";
  std::vector<float> noisy = clean;
  for (size_t i = 0; i < noisy.size(); ++i) noisy[i] += noise[i];
  JexTestFailingAllocator fa;
  JexAudioProcessing p;
  ASSERT_NE(JexAudioProcessingConstruct(&p, 16000, 1, JEX_AUDIO_FORMAT_FL32, 20, true, "cap", fa), nullptr);
  ASSERT_TRUE(JexAudioProcessingSetAutoGain(&p, false));
  ASSERT_TRUE(JexAudioProcessingSetVoiceProcessing(&p, true));
  std::vector<float> out(noisy.size(), 0.0f);
  for (size_t at = 0; at + 320 <= noisy.size(); at += 320) {
    JexAudioFrame f = Packet(fa, 16000, &noisy[at], 320);
    ASSERT_TRUE(JexAudioProcessingProcessCaptureData(&p, &f));
    memcpy(&out[at], JexAudioFrameGetData(&f), 320 * sizeof(float));
    JexAudioFrameDestruct(&f);
  }
  out.erase(out.begin(), out.begin() + 64);
  out.resize(noisy.size(), 0.0f);
  NoiseFigures figures = MeasureNoise(clean, noisy, out);
  printf("Chain suppression SNR gain %.1f dB (noise -%.1f dB, speech -%.1f dB)\n", figures.snrGain,
         figures.noiseReduction, figures.speechAttenuation);
  EXPECT_GT(figures.snrGain, 3.0);
  JexAudioProcessingDestruct(&p);
  EXPECT_EQ(fa.Problems(), "");
}

}  // namespace

namespace {

const int64_t kMsNs = 1000000;

TEST(AudioProcessingPlayback, AddRemoveAndRefusals) {
  JexTestFailingAllocator fa;
  JexAudioProcessing p;
  ASSERT_NE(JexAudioProcessingConstruct(&p, 16000, 1, JEX_AUDIO_FORMAT_FL32, 20, true, "cap", fa), nullptr);
  std::vector<float> x(160, 0.1f);
  JexAudioFrame f = Packet(fa, 16000, x.data(), 160);
  {
    JexTestLogCapture log("all@JexAudioProcessing");
    EXPECT_FALSE(JexAudioProcessingProcessPlaybackData(&p, &f, false));
    JexAudioProcessingRemovePlayback(&p);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR,
                        "cap audio processing: playback processing not added, can't process "
                        "playback data."),
              1);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING,
                        "cap audio processing can't remove playback because none was added in the "
                        "first place."),
              1);
  }
  ASSERT_TRUE(JexAudioProcessingSetVoiceProcessing(&p, true));
  ASSERT_TRUE(JexAudioProcessingAddPlayback(&p));
  EXPECT_FALSE(JexAudioProcessingAddPlayback(&p));
  EXPECT_TRUE(JexAudioAecIsEnabled(&p.aec));  // the state moved to the echo canceller
  // 10 ms playback frames with a 20 ms interval: a packet every second frame,
  // five segments 4 ms apart each.
  for (int i = 0; i < 4; ++i) {
    JexMediaFrameSetTimes(&f, 0, 1000 * kMsNs + i * 10 * kMsNs);
    ASSERT_TRUE(JexAudioProcessingProcessPlaybackData(&p, &f, false));
  }
  EXPECT_EQ(p.playbackSegmentsWritten, 10u);
  EXPECT_EQ((int64_t)JexAudioSegmentGet(&p.ring[1])->timeStamp -
                (int64_t)JexAudioSegmentGet(&p.ring[0])->timeStamp,
            4 * kMsNs);
  JexAudioProcessingRemovePlayback(&p);
  EXPECT_TRUE(JexAudioNSIsEnabled(&p.ns));  // and back
  JexAudioFrameDestruct(&f);
  JexAudioProcessingDestruct(&p);
  EXPECT_EQ(fa.Problems(), "");
}

std::vector<float> RunChain(const jexaudioharness::EchoScene& scene, JexAllocator* a) {
  std::vector<float> out = jexaudioharness::RunCaptureChain(scene.far, scene.mic, a);
  EXPECT_FALSE(out.empty()) << "the chain failed";
  return out;
}

// The chain as a processor of the call scene, on allocator a.
jexaudioharness::CallProcessor ChainProcessor(JexAllocator* a) {
  return {"chain", jexaudioharness::kOursLag,
          [a](const std::vector<float>& far, const std::vector<float>& mic) {
            return jexaudioharness::RunCaptureChain(far, mic, a);
          }};
}

TEST(AudioProcessingPlayback, CancelsEchoThroughTheChain) {
  using namespace jexaudioharness;
  JexTestTempFolder temp("chainaec");
  EchoScene scene = MakeEchoScene(temp.Path(), 5e-5);
  ASSERT_FALSE(scene.far.empty()) << "espeak-ng or sox missing";
  JexTestFailingAllocator fa;
  std::vector<float> out = RunChain(scene, fa);
  ASSERT_FALSE(out.empty());
  double erle = Erle(scene, out);
  printf("ERLE through the capture chain: %.1f dB\n", erle);
  EXPECT_GT(erle, 15.0);
  EXPECT_EQ(fa.Problems(), "");
}

// With an echo reference the chain cancels the far end's echo, never the
// local talker: in double talk the output keeps most of the talker's power,
// as the echo canceller alone does.
TEST(AudioProcessingPlayback, KeepsTheNearTalkerInDoubleTalkThroughTheChain) {
  using namespace jexaudioharness;
  JexTestTempFolder temp("chaindt");
  EchoScene scene = MakeDoubleTalkScene(temp.Path(), 5e-5);
  ASSERT_FALSE(scene.far.empty()) << "espeak-ng or sox missing";
  JexTestFailingAllocator fa;
  std::vector<float> out = RunChain(scene, fa);
  ASSERT_FALSE(out.empty());
  const double kept = NearSpeechKept(scene, out);
  const double erle = Erle(scene, out);
  printf("Near talker kept in double talk through the capture chain: %.1f dB (ERLE %.1f dB)\n",
         kept, erle);
  EXPECT_GT(kept, -10.0);
  EXPECT_EQ(fa.Problems(), "");
}

// A microphone that gives digital silence for a while (muted, or a device
// that starts late) while the far end talks leaves the echo canceller
// aligned: once sound comes back the echo is cancelled as well as in the
// same scene without the silence.
TEST(AudioProcessingPlayback, CancelsEchoAfterDigitalSilence) {
  using namespace jexaudioharness;
  JexTestTempFolder temp("chainmute");
  EchoScene scene = MakeEchoScene(temp.Path(), 5e-5);
  ASSERT_FALSE(scene.far.empty()) << "espeak-ng or sox missing";
  EchoScene muted = scene;
  std::fill(muted.mic.begin() + 2 * kRate, muted.mic.begin() + 2 * kRate + 3 * kRate / 2, 0.0f);
  JexTestFailingAllocator fa;
  std::vector<float> out = RunChain(muted, fa), reference = RunChain(scene, fa);
  ASSERT_FALSE(out.empty() || reference.empty());
  double erle = Erle(muted, out), expected = Erle(scene, reference);
  printf("ERLE through the capture chain after 1.5 s of digital silence: %.1f dB (without it %.1f dB)\n",
         erle, expected);
  EXPECT_GT(erle, 15.0);
  EXPECT_GT(erle, expected - 6.0);
  EXPECT_EQ(fa.Problems(), "");
}

// What the far end hears from the client while only it talks: the room's
// background at about its level in the pauses, never digital zero.
TEST(AudioProcessingPlayback, FarTalkKeepsTheBackgroundThroughTheChain) {
  using namespace jexaudioharness;
  JexTestTempFolder temp("chaincn");
  CallScene scene = MakeCallScene(temp.Path(), 20);
  ASSERT_FALSE(scene.far.empty()) << "espeak-ng or sox missing";
  JexTestFailingAllocator fa;
  CallProcessor chain = ChainProcessor(fa);
  CallFigures f{};
  MeasureCallNoise(scene, chain, &f);
  printf("capture chain in far talk: %.1f %% digital zero blocks, output %+.1f dB against the pauses, noise "
         "-%.1f dB\n",
         f.zeroBlocks * 100, f.farTalkLevel, f.noiseReduction);
  EXPECT_LT(f.zeroBlocks, 0.01);
  EXPECT_NEAR(f.farTalkLevel, 0.0, 6.0);
  EXPECT_GT(f.noiseReduction, 6.0);
  EXPECT_EQ(fa.Problems(), "");
}

// The near talker in the call scene's double talk (half of it on the
// change of the echo path) through the chain as the client runs it: the
// comfort noise where the echo gate mutes is added after the chain's
// detectors and gains, so the talker is kept as it was before the noise
// existed (-11.03 dB at 20 dB SNR, -11.46 dB at 10), within what the
// noise's chance correlation with the talker moves the figure (a few
// hundredths of a dB). Heard by the voice detector and divided into the
// gains, the noise cost the talker 0.08 dB at 10 dB SNR.
TEST(AudioProcessingPlayback, KeepsTheNearTalkerInTheCallSceneThroughTheChain) {
  using namespace jexaudioharness;
  JexTestTempFolder temp("chaincalldt");
  CallScene at20 = MakeCallScene(temp.Path(), 20);
  ASSERT_FALSE(at20.far.empty()) << "espeak-ng or sox missing";
  JexTestFailingAllocator fa;
  CallProcessor chain = ChainProcessor(fa);
  const struct { double snr, before; } cases[] = {{20, -11.03}, {10, -11.46}};
  for (const auto& c : cases) {
    CallFigures f{};
    MeasureCallTalk(c.snr == 20 ? at20 : WithSnr(at20, c.snr), chain, &f);
    printf("capture chain, call scene at %.0f dB SNR: near talker kept %.2f dB "
           "(before comfort noise %.2f dB)\n",
           c.snr, f.nearKept, c.before);
    EXPECT_GT(f.nearKept, c.before - 0.05) << c.snr << " dB SNR";
  }
  EXPECT_EQ(fa.Problems(), "");
}

// What the far end hears through the chain of a scene of the kind
// (audio/common/audioheard.h), the clock drifting unless drift is false, at
// snrDb; false when the scene cannot be made or the chain used its
// allocator wrongly.
bool HeardThroughTheChain(size_t kind, jexaudioharness::HeardFigures* f, bool drift = true,
                          double snrDb = 20) {
  using namespace jexaudioharness;
  JexTestTempFolder temp("chainheard");
  CallScene scene = MakeHeardScene(temp.Path(), HeardKinds()[kind], drift ? kCallSkew : 0.0, 20);
  EXPECT_FALSE(scene.far.empty()) << "espeak-ng or sox missing";
  if (scene.far.empty()) return false;
  if (snrDb != 20) scene = WithSnr(scene, snrDb);
  JexTestFailingAllocator fa;
  *f = MeasureHeard(scene, ChainProcessor(fa));
  EXPECT_EQ(fa.Problems(), "");
  return fa.Problems().empty();
}

// A change to a louder room that rings longer, while the far end talks:
// no far-talk block lets its echo through whole (less than 3 dB of it
// taken out), with the clock drifting. A filter of 12 ms left the room's
// echo to the gate, which opened in one block of several hundred and let
// it through.
TEST(AudioProcessingPlayback, NoEchoBlockPassesWholeAfterTheRoomChanges) {
  using namespace jexaudioharness;
  HeardFigures f;
  ASSERT_TRUE(HeardThroughTheChain(1, &f));
  printf(
      "capture chain, room change: the worst far-talk block keeps %.1f dB of ERLE, %.2f %% of them "
      "under 3 dB; the echo heard %+.1f / %+.1f dB below the rest before / after the change\n",
      f.worstBlock, f.passedBlocks * 100, f.belowBefore, f.belowAfter);
  EXPECT_EQ(f.passedBlocks, 0.0);
  EXPECT_GT(f.worstBlock, 4.0);
}

// After the change to a louder room that rings longer the far end hears,
// while only it talks, the room's background about as in the pauses from
// 250 Hz to 4 kHz, and the echo no more than a few dB above it: the echo
// the canceller left read as a near talker to the voice detector after
// it, and the half second after each utterance kept the microphone's
// target, so that the echo passed whole and stood 18-19 dB above the
// pauses from 500 Hz to 1 kHz, 11.5 dB above the rest. Past the talker's
// word endings the hold took the echo estimate off once, and the room still
// ringing with the far end passed after each utterance: the rest stood 4.6
// dB over the pauses at 500 Hz and the echo 0.2 dB below it; now within 3
// dB in every octave, the echo 3 dB below the rest or more.
TEST(AudioProcessingPlayback, TheRoomChangeLeavesThePausesBackgroundInFarTalk) {
  using namespace jexaudioharness;
  HeardFigures f;
  ASSERT_TRUE(HeardThroughTheChain(1, &f));
  printf("capture chain after the room change, all far talk against the pauses per octave band:");
  for (int o = 0; o < kOctaveBands; ++o) printf(" %.0f Hz %+.1f dB", kOctaveCentres[o], f.bands[o]);
  printf("; the echo %+.1f dB below the rest after the change, the worst 1 s window %+.1f dB\n",
         f.belowAfter, f.worstWindow);
  for (int o = 0; o < kOctaveBands; ++o)
    EXPECT_NEAR(f.bands[o], 0.0, 3.0) << kOctaveCentres[o] << " Hz";
  EXPECT_GT(f.belowAfter, 3.0);
}

// After double talk the far end, talking alone again, hears its echo well
// under the rest in every second: the canceller's leak was the least over
// two seconds of quarters, the double talk's among them, whose misadjusted
// filters' estimate stood over the echo. On the 250 ms path with the clock
// drifting at 20 dB SNR the echo stood 7.9 dB over the rest in the second
// after the near talker's last utterance, with the estimate of far talk
// alone away from a talker 3.4 dB; in the office at 10 dB without drift the
// second that ended the hold after the talker's utterance at the change
// held the echo 8.9 dB under the rest (the WebRTC module's 17.8), now 14.1
// with that estimate past the word endings too.
TEST(AudioProcessingPlayback, TheEchoStaysUnderTheRestAfterDoubleTalk) {
  using namespace jexaudioharness;
  struct Case {
    const char* name;
    size_t kind;
    bool drift;
    double snrDb, worstWindow;  // dB: the echo below the rest in the worst second, at least
  };
  for (const Case& c : {Case{"250 ms path, drift, 20 dB", 2, true, 20, -5.0},
                        Case{"office, no drift, 10 dB", 0, false, 10, 12.0}}) {
    HeardFigures f;
    ASSERT_TRUE(HeardThroughTheChain(c.kind, &f, c.drift, c.snrDb)) << c.name;
    printf("capture chain, %s: the worst 1 s window after the change %+.1f dB, the echo %+.1f dB "
           "below the rest after it\n",
           c.name, f.worstWindow, f.belowAfter);
    EXPECT_GT(f.worstWindow, c.worstWindow) << c.name;
    EXPECT_GT(f.belowAfter, 3.0) << c.name;
  }
}

// In double talk the bins the near talker dominates (his error 12 dB over
// the canceller's residual echo estimate) keep him: the coherence's gain,
// low there in the echo of a room as where the echo dominates, was raised
// to its overdrive in both, and the talker's STOI in the office scene stood
// at 0.682 without drift and 0.691 with it (0.709 and 0.716 now). The echo
// after the change stays well under the rest.
TEST(AudioProcessingPlayback, TheNearTalkerKeepsTheBinsHeDominatesInDoubleTalk) {
  using namespace jexaudioharness;
  struct Case {
    const char* name;
    bool drift;
    double stoi;  // at least
  };
  for (const Case& c :
       {Case{"office, no drift", false, 0.700}, Case{"office, drift", true, 0.705}}) {
    HeardFigures f;
    ASSERT_TRUE(HeardThroughTheChain(0, &f, c.drift)) << c.name;
    printf(
        "capture chain, %s, 20 dB SNR: near talker STOI in double talk %.3f, kept %+.2f dB; the "
        "echo %+.1f / %+.1f dB below the rest before / after the change\n",
        c.name, f.stoi, f.nearKept, f.belowBefore, f.belowAfter);
    EXPECT_GT(f.stoi, c.stoi) << c.name;
    EXPECT_GT(f.belowBefore, 25.0) << c.name;
    EXPECT_GT(f.belowAfter, 25.0) << c.name;
  }
}

// At 10 dB SNR in a room that rings the residual echo estimate of the
// block's gains in double talk leaves the room's noise half out: made of
// the error of far talk alone, noise and all, it stood on the noise, and
// the near talker's weaker bins went under its limit and its gate (STOI
// 0.535 in the ringing room, 0.572 with music in it; now 0.546 and 0.593).
// The echo stays under the rest before and after the change.
TEST(AudioProcessingPlayback, TheNearTalkerKeepsHisWeakerBinsInARingingRoomsNoise) {
  using namespace jexaudioharness;
  struct Case {
    const char* name;
    size_t kind;
    double stoi;               // at least
    double below, belowAfter;  // dB, at least
  };
  for (const Case& c :
       {Case{"reverberant", 1, 0.541, 20.0, 10.0}, Case{"music", 3, 0.583, 15.0, 0.0}}) {
    HeardFigures f;
    ASSERT_TRUE(HeardThroughTheChain(c.kind, &f, false, 10)) << c.name;
    printf(
        "capture chain, %s, no drift, 10 dB SNR: near talker STOI in double talk %.3f, kept "
        "%+.2f dB; the echo %+.1f / %+.1f dB below the rest before / after the change\n",
        c.name, f.stoi, f.nearKept, f.belowBefore, f.belowAfter);
    EXPECT_GT(f.stoi, c.stoi) << c.name;
    EXPECT_GT(f.belowBefore, c.below) << c.name;
    EXPECT_GT(f.belowAfter, c.belowAfter) << c.name;
  }
}

// Once the chain hears a near talker in a ringing room's noise at 10 dB
// SNR it decides his quieter hops against the canceller's residual echo
// estimate made of the error less half the noise, and takes off his word
// endings mostly that estimate: made of the error, noise and all, it stood
// on the noise, the quieter hops read as echo and the endings went under it
// (STOI 0.546 without drift, 0.528 with it, against the WebRTC module's
// 0.566 and 0.537). Whether a talker is heard at all is still decided
// against the estimate with the noise in: the echo stays under the rest
// before and after the change.
TEST(AudioProcessingPlayback, AHeardTalkerKeepsHisWordEndingsInARingingRoomsNoise) {
  using namespace jexaudioharness;
  struct Case {
    const char* name;
    bool drift;
    double stoi;  // at least
  };
  for (const Case& c : {Case{"no drift", false, 0.550}, Case{"drift", true, 0.535}}) {
    HeardFigures f;
    ASSERT_TRUE(HeardThroughTheChain(1, &f, c.drift, 10)) << c.name;
    printf(
        "capture chain, reverberant, %s, 10 dB SNR: near talker STOI in double talk %.4f, kept "
        "%+.2f dB; the echo %+.1f / %+.1f dB below the rest before / after the change\n",
        c.name, f.stoi, f.nearKept, f.belowBefore, f.belowAfter);
    EXPECT_GT(f.stoi, c.stoi) << c.name;
    EXPECT_GT(f.belowBefore, 20.0) << c.name;
    EXPECT_GT(f.belowAfter, 10.0) << c.name;
  }
}

// In a ringing room at 10 dB SNR the canceller's tail below 1 kHz takes the
// room's late echo out of the near talker's double talk, where the filters'
// 48 ms left it to the gains: his STOI rose from 0.554 to 0.568 (0.539 to
// 0.554 with the clocks drifting), and the echo stays as far under the rest.
TEST(AudioProcessingPlayback, TheTailKeepsATalkerInARingingRoom) {
  using namespace jexaudioharness;
  struct Case {
    const char* name;
    bool drift;
    double stoi;  // at least
  };
  for (const Case& c : {Case{"no drift", false, 0.565}, Case{"drift", true, 0.548}}) {
    HeardFigures f;
    ASSERT_TRUE(HeardThroughTheChain(1, &f, c.drift, 10)) << c.name;
    printf(
        "capture chain, reverberant, %s, 10 dB SNR: near talker STOI in double talk %.4f; the echo "
        "%+.1f / %+.1f dB below the rest before / after the change\n",
        c.name, f.stoi, f.belowBefore, f.belowAfter);
    EXPECT_GT(f.stoi, c.stoi) << c.name;
    EXPECT_GT(f.belowBefore, 20.0) << c.name;
    EXPECT_GT(f.belowAfter, 10.0) << c.name;
  }
}

// While only the far end talks the far end hears the room's background as
// it hears it in the pauses, band by band: the comfort noise was 11-15 dB
// louder than the pauses from 250 Hz to 4 kHz, its level taken from the
// microphone's power, echo included. Before the change of room, within 3
// dB in every octave: far talk in the first sentence heard the pauses of
// the room's first second, which the chain learnt from its last fifth (it
// waited as after far talk), and stood 3.4 dB over the later pauses at 63
// Hz. Over all far talk too, in every octave: the comfort noise rose 6 dB
// an octave within each of the chain's 125 Hz bins, where a room's noise
// rises 3, and the octaves that split the lowest bins heard it 4.1 dB under
// the pauses at 125 Hz.
TEST(AudioProcessingPlayback, ComfortNoiseKeepsThePausesColourInFarTalk) {
  using namespace jexaudioharness;
  HeardFigures f;
  ASSERT_TRUE(HeardThroughTheChain(0, &f));
  printf("capture chain, far talk against the pauses per octave band:");
  for (int o = 0; o < kOctaveBands; ++o)
    printf(" %.0f Hz %+.1f dB", kOctaveCentres[o], f.bandsBefore[o]);
  printf("; all far talk:");
  for (int o = 0; o < kOctaveBands; ++o) printf(" %+.1f", f.bands[o]);
  printf("; digital zero %.1f %%\n", f.zeroBlocks * 100);
  for (int o = 0; o < kOctaveBands; ++o) {
    double centre = kOctaveCentres[o];
    EXPECT_NEAR(f.bandsBefore[o], 0.0, 3.0) << centre << " Hz";
    // Over all far talk, the louder room after the change included, the
    // pauses' output is an average of a second of them: of their last 200
    // ms it left the 500 Hz octave 3.9 dB under the pauses.
    EXPECT_NEAR(f.bands[o], 0.0, 3.0) << centre << " Hz";
  }
  EXPECT_LT(f.zeroBlocks, 0.01);
}

// On the 250 ms path, without drift, far talk over the whole scene hears
// the room as the pauses do in every octave: the estimate of the echo the
// canceller left in far talk alone took the least ratio of its quarters,
// one quarter's chance low held it under the echo for two seconds after
// it, and the echo passed 6.4 dB over the pauses at 1 kHz (3.1 at 500 Hz).
TEST(AudioProcessingPlayback, TheLongPathKeepsThePausesColourOverAllFarTalk) {
  using namespace jexaudioharness;
  HeardFigures f;
  ASSERT_TRUE(HeardThroughTheChain(2, &f, false));
  printf("capture chain, 250 ms path, no drift, all far talk against the pauses per octave band:");
  for (int o = 0; o < kOctaveBands; ++o) printf(" %.0f Hz %+.1f dB", kOctaveCentres[o], f.bands[o]);
  printf("; the echo %+.1f dB below the rest after the change\n", f.belowAfter);
  for (int o = 0; o < kOctaveBands; ++o)
    EXPECT_NEAR(f.bands[o], 0.0, 3.0) << kOctaveCentres[o] << " Hz";
  EXPECT_GT(f.belowAfter, 3.0);
}

// Steady music in the near room is not taken for noise: in the pauses the
// chain lowers it about as much as a room's noise (11-12 dB, as the WebRTC
// module does), where it took it down by 21 dB, to its floor.
TEST(AudioProcessingPlayback, LeavesSteadyMusicInTheRoomAlone) {
  using namespace jexaudioharness;
  HeardFigures f;
  ASSERT_TRUE(HeardThroughTheChain(3, &f));
  printf("capture chain, music in the near room: lowered by %.1f dB in the pauses\n",
         f.noiseReduction);
  EXPECT_LT(f.noiseReduction, 15.0);
  EXPECT_GT(f.noiseReduction, 3.0);
}

// Music that starts with the call: the far end's first sentence hears the
// room as its pauses do, band by band, with and without drift, at 20 and
// 10 dB SNR. The music read as speech for its first second, until the noise
// estimate had settled on it, so that the chain heard 12 hops of pause
// before that sentence and none more until its end; the sentence came out
// with the music lowered under its pauses' level, 4.5-5.3 dB at 250 Hz.
TEST(AudioProcessingPlayback, MusicFromTheCallsStartKeepsThePausesColourInFarTalk) {
  using namespace jexaudioharness;
  for (bool drift : {false, true})
    for (double snr : {20.0, 10.0}) {
      HeardFigures f;
      ASSERT_TRUE(HeardThroughTheChain(3, &f, drift, snr));
      printf("capture chain, music, %s, %.0f dB SNR, far talk before the change against the pauses:",
             drift ? "drift" : "no drift", snr);
      for (int o = 0; o < kOctaveBands; ++o)
        printf(" %.0f Hz %+.1f dB", kOctaveCentres[o], f.bandsBefore[o]);
      printf("\n");
      for (int o = 0; o < kOctaveBands; ++o)
        EXPECT_NEAR(f.bandsBefore[o], 0.0, 3.0)
            << kOctaveCentres[o] << " Hz, " << (drift ? "drift, " : "no drift, ") << snr << " dB";
    }
}

}  // namespace
