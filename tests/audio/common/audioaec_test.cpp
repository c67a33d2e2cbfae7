#include "jex/audio/common/jexaudioaec.h"

#include <gtest/gtest.h>

#include "audio/common/audioharness.h"
#include "audio/common/audioheard.h"
#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "common/tempfolder.h"
#include "jex/audio/common/jexaudioaec_impl.h"
#include "jex/audio/common/jexaudions.h"

#include <functional>
#include <memory>
#include <random>

namespace {

using namespace jexaudioharness;

// The rooms of the echo paths: the synthetic one, and one measured through
// sox's reverberator (a longer tail than the canceller's filter).
struct Room {
  const char* name;
  std::vector<float> response;  // empty: the synthetic room
};

std::vector<Room> Rooms(const std::string& folder) {
  std::vector<float> measured = MeasuredRoomImpulseResponse(folder, 0.5);
  EXPECT_FALSE(measured.empty()) << "sox could not measure the room";
  return {{"synthetic room", {}}, {"recorded room", measured}};
}

TEST(AudioAecQuality, ErleAfterConvergenceBesideSpeexdsp) {
  JexTestTempFolder temp("aec");
  for (const Room& room : Rooms(temp.Path())) {
    EchoScene scene = MakeEchoScene(temp.Path(), 5e-5, room.response);
    ASSERT_FALSE(scene.far.empty()) << "espeak-ng or sox missing";
    JexTestFailingAllocator fa;
    std::vector<float> ours = RunOurs(scene, fa);
    ASSERT_EQ(ours.size(), scene.mic.size());
    double erle = Erle(scene, ours);
    double speex = Erle(scene, RunSpeex(scene, false));
    double speexSuppressed = Erle(scene, RunSpeex(scene, true), kSpeexLag);
    printf("%s: ERLE after convergence: ours %.1f dB, speexdsp %.1f dB, speexdsp with residual "
           "suppression %.1f dB\n",
           room.name, erle, speex, speexSuppressed);
    EXPECT_GT(erle, 15.0) << room.name;
    EXPECT_GE(erle, speexSuppressed) << room.name;
    EXPECT_EQ(fa.Problems(), "");
  }
}

// Cancelling echo must not cancel the near talker: in double talk the output
// keeps most of the talker's power.
TEST(AudioAecQuality, NearTalkerSurvivesDoubleTalk) {
  JexTestTempFolder temp("aecdt");
  for (const Room& room : Rooms(temp.Path())) {
    EchoScene scene = MakeDoubleTalkScene(temp.Path(), 5e-5, room.response);
    ASSERT_FALSE(scene.far.empty()) << "espeak-ng or sox missing";
    JexTestFailingAllocator fa;
    double ours = NearSpeechKept(scene, RunOurs(scene, fa));
    // speexdsp's output compared where its lag puts the talker.
    double speex = NearSpeechKept(scene, RunSpeex(scene, true), kSpeexLag);
    printf("%s: near talker kept in double talk: ours %.1f dB, speexdsp with residual suppression "
           "%.1f dB\n",
           room.name, ours, speex);
    EXPECT_GT(ours, -10.0) << room.name;
    EXPECT_EQ(fa.Problems(), "");
  }
}

// speexdsp's preprocessor holds its output back by one 10 ms frame: the
// harness's lag for it is where its output matches the near talker.
TEST(AudioAecQuality, SpeexdspLagIsWhereItsOutputMatchesTheTalker) {
  JexTestTempFolder temp("aeclag");
  std::vector<float> talker = Speech(temp.Path(), "talker", "en+f3", "Hello, can you hear me well?", 0.3f);
  ASSERT_FALSE(talker.empty()) << "espeak-ng or sox missing";
  std::vector<float> silence(talker.size(), 0.0f);
  std::vector<float> speex = RunSpeex(silence, talker, true);
  EXPECT_EQ(MeasureLag(talker, speex, 320), kSpeexLag);
  // Aligned, speexdsp keeps the talker it has no echo to remove from.
  EXPECT_GT(NearSpeechKept(talker, speex, kSpeexLag), -3.0);
}

// While only the far end talks the echo gate mutes most blocks: they carry
// the room's background instead of digital zero, at about the level the
// background has in the pauses.
TEST(AudioAecQuality, FarTalkKeepsTheRoomsBackground) {
  JexTestTempFolder temp("aeccn");
  CallScene scene = MakeCallScene(temp.Path(), 20);
  ASSERT_FALSE(scene.far.empty()) << "espeak-ng or sox missing";
  JexTestFailingAllocator fa;
  CallProcessor ours{"ours", kOursLag,
                     [&fa](const std::vector<float>& far, const std::vector<float>& mic) { return RunOurs(far, mic, fa); }};
  CallFigures f{};
  MeasureCallNoise(scene, ours, &f);
  printf("far talk: %.1f %% digital zero blocks, output %+.1f dB against the pauses\n", f.zeroBlocks * 100,
         f.farTalkLevel);
  EXPECT_LT(f.zeroBlocks, 0.01);
  EXPECT_NEAR(f.farTalkLevel, 0.0, 6.0);
  EXPECT_EQ(fa.Problems(), "");
}

// A scene through the canceller alone (its noise suppression on), block by
// block: look sees the canceller after each block; out (when not null)
// receives the output. False when the canceller cannot be made.
bool RunCanceller(const std::vector<float>& far, const std::vector<float>& mic, JexAllocator* a,
                  const std::function<void(JexAudioAec*)>& look,
                  std::vector<float>* out = nullptr) {
  Chain chain(a);
  if (!chain.Ok()) return false;
  JexAudioAecEnable(chain.Aec());
  JexAudioAecEnableNs(chain.Aec());
  std::vector<float> block(kBlock);
  if (out != nullptr) out->assign(mic.size(), 0.0f);
  for (size_t at = 0; at + kBlock <= mic.size(); at += kBlock) {
    chain.Block(&far[at], &mic[at], out != nullptr ? &(*out)[at] : block.data());
    look(chain.Aec());
  }
  return true;
}

// The echo the canceller estimates its filters left, summed over the bins,
// in each 4 ms block of a scene.
std::vector<double> ResidualEchoPerBlock(const std::vector<float>& far, const std::vector<float>& mic,
                                         JexAllocator* a) {
  std::vector<double> out;
  std::vector<float> residual(kBlock + 1);
  RunCanceller(far, mic, a, [&](JexAudioAec* aec) {
    double sum = 0;
    if (JexAudioAecGetResidualEcho(aec, residual.data()))
      for (float r : residual) sum += r;
    out.push_back(sum);
  });
  return out;
}

// The estimate where the far end talks alone takes the filters' leak over
// the quarters in which the owner heard no near talker, the second least of
// them: told of none it is the second least of the estimate's own quarters
// (never below the estimate, above it where one quarter stood lowest), told
// of the scene's talker never below it either, and above it after his
// sentences, where the double talk's quarters held it down.
TEST(AudioAecQuality, FarAloneResidualEchoLeavesTheTalkersQuartersOut) {
  JexTestTempFolder temp("aecalone");
  CallScene scene = MakeHeardScene(temp.Path(), HeardKinds()[2], kCallSkew, 20);
  ASSERT_FALSE(scene.far.empty()) << "espeak-ng or sox missing";
  JexTestFailingAllocator fa;
  for (bool tell : {false, true}) {
    std::vector<float> residual(kBlock + 1), alone(kBlock + 1);
    size_t block = 0, below = 0, above = 0, started = 0;
    RunCanceller(scene.far, scene.Mic(true, true), fa, [&](JexAudioAec* aec) {
      bool talking = false;
      for (const std::pair<size_t, size_t>& span : scene.nearSpans)
        talking = talking || (block * kBlock >= span.first && block * kBlock < span.second);
      ++block;
      if (tell) JexAudioAecSetNearTalker(aec, talking);
      if (!JexAudioAecGetResidualEcho(aec, residual.data())) return;
      ASSERT_TRUE(JexAudioAecGetFarAloneResidualEcho(aec, alone.data()));
      ++started;
      bool up = false;
      for (size_t k = 0; k <= kBlock; ++k) {
        below += alone[k] < residual[k];
        up = up || alone[k] > residual[k];
      }
      above += up;
    });
    printf("told of the talker: %d; the far-alone estimate above the other in %zu of %zu blocks\n",
           tell, above, started);
    EXPECT_GT(started, 0u);
    EXPECT_EQ(below, 0u) << tell;
    EXPECT_GT(above, 0u) << tell;
  }
  EXPECT_EQ(fa.Problems(), "");
}

// A near talker in double talk is not echo: while he speaks in a room that
// rings, the estimate of the echo the filters leave stays within 5 dB of
// where the far talk alone puts it. Its least ratio of the error to the
// echo estimate, taken over a second and a half, took his first sentence's
// speech for echo left (5.6 dB over the far talk alone's, 4.7 over two
// seconds). The far talk alone's estimate counts no lower than where the
// filters put it before their tail below 1 kHz: the tail takes more echo
// out where the far end talks alone (that estimate 2.3, 1.9 and 2.9 dB
// lower in the three sentences) than where the talker's speech holds the
// error up (1.9, 1.5 and 2.5 dB lower), and the ratio rose to 5.2 dB in the
// first sentence while the estimate the talker met fell in each. That
// estimate stays no higher than it was then, beside the ratio.
TEST(AudioAecQuality, DoubleTalkDoesNotRaiseTheResidualEchoEstimate) {
  JexTestTempFolder temp("aecresidual");
  CallScene scene = MakeHeardScene(temp.Path(), HeardKinds()[1], 0.0, 20);
  ASSERT_FALSE(scene.far.empty()) << "espeak-ng or sox missing";
  // Per sentence, the sums over its blocks: the least the far talk alone's
  // estimate counts for, and the most the estimate with the talker reaches
  // (without the tail 515 and 1534, 4489 and 7175, 8103 and 10284).
  const struct {
    double aloneAtLeast, talkerAtMost;
  } bounds[] = {{515, 1560}, {4489, 7300}, {8103, 10450}};
  ASSERT_EQ(scene.nearSpans.size(), std::size(bounds));
  JexTestFailingAllocator fa;
  std::vector<double> talk = ResidualEchoPerBlock(scene.far, scene.Mic(true, true), fa);
  std::vector<double> alone = ResidualEchoPerBlock(scene.far, scene.Mic(true, false), fa);
  ASSERT_EQ(talk.size(), alone.size());
  for (size_t t = 0; t < scene.nearSpans.size(); ++t) {
    double withTalker = 0, without = 0;
    for (size_t b = scene.nearSpans[t].first / kBlock;
         b < scene.nearSpans[t].second / kBlock && b < talk.size(); ++b)
      withTalker += talk[b], without += alone[b];
    double reference = std::max(without, bounds[t].aloneAtLeast);
    double raised = 10 * log10((withTalker + 1e-9) / (reference + 1e-9));
    printf("near sentence %zu: the residual echo estimate %.0f, %+.1f dB against the far talk "
           "alone's %.0f (%+.1f dB against %.0f)\n",
           t + 1, withTalker, 10 * log10((withTalker + 1e-9) / (without + 1e-9)), without, raised,
           reference);
    EXPECT_LT(raised, 5.0) << "near sentence " << t + 1;
    EXPECT_LE(withTalker, bounds[t].talkerAtMost) << "near sentence " << t + 1;
  }
  EXPECT_EQ(fa.Problems(), "");
}

// The canceller's delay in each 4 ms block of a scene.
std::vector<int32_t> DelayPerBlock(const std::vector<float>& far, const std::vector<float>& mic,
                                   JexAllocator* a) {
  std::vector<int32_t> out;
  RunCanceller(far, mic, a, [&](JexAudioAec* aec) { out.push_back(JexAudioAecGetDelay(aec)); });
  return out;
}

// A room that rings holds reflections whose coherence with the far signal
// now and then beats the direct sound's: when the path changes to a 270 ms
// one the delay may first take one 20 ms late, past the direct sound, which
// its filters then cannot reach. It comes back to the direct sound once
// that is the better one in each of the last four periods (it needed to be
// better by seven bins in each, which a ringing room's counts of ten to
// twenty rarely allow: the echo passed for twelve seconds).
TEST(AudioAecQuality, DelayComesBackFromALateReflection) {
  JexTestTempFolder temp("aecdelay");
  CallScene scene = MakeHeardScene(temp.Path(), HeardKinds()[2], 0.0, 20);
  ASSERT_FALSE(scene.far.empty()) << "espeak-ng or sox missing";
  scene = WithSnr(scene, 10);
  JexTestFailingAllocator fa;
  for (float sign : {1.0f, -1.0f}) {
    std::vector<int32_t> delay = DelayPerBlock(scene.far, scene.Mic(true, true, sign), fa);
    ASSERT_FALSE(delay.empty());
    size_t change = scene.change / kBlock;
    int32_t before = delay[change - 1], settled = delay.back();
    size_t late = 0, from = change + (size_t)4 * kRate / kBlock;
    for (size_t b = from; b < delay.size(); ++b) late += delay[b] > settled;
    printf(
        "echo %+.0f: delay %d blocks before the change, %d at the end, later than that in %.1f s "
        "of the last %.1f s\n",
        sign, before, settled, (double)late * kBlock / kRate,
        (double)(delay.size() - from) * kBlock / kRate);
    // The direct sound of the new path lies 20 ms past the old one's.
    EXPECT_NEAR(settled - before, 5, 1) << sign;
    EXPECT_LT(late * kBlock, (size_t)kRate) << sign;
  }
  EXPECT_EQ(fa.Problems(), "");
}

// A clock that drifts moves the echo by a block now and then, and the delay
// follows it a block at a time. The filters, which have followed the echo as
// it drifted, follow the delay's move, and keep the echo out over the half
// seconds after the moves by more than 35 dB. Left where they were, they met
// the far signal a block off and learnt the path again meanwhile: 32.9 dB
// where they follow 36.4 (after the first move 31.3 against 38.6).
TEST(AudioAecQuality, FiltersFollowTheDelayAsTheClockDrifts) {
  JexTestTempFolder temp("aecfollow");
  std::vector<float> a = FarSentence(temp.Path(), 0), b = FarSentence(temp.Path(), 1);
  ASSERT_FALSE(a.empty() || b.empty()) << "espeak-ng or sox missing";
  std::vector<float> far;
  for (int i = 0; i < 2; ++i) {
    far.insert(far.end(), a.begin(), a.end());
    far.insert(far.end(), kRate / 2, 0.0f);
    far.insert(far.end(), b.begin(), b.end());
    far.insert(far.end(), kRate / 2, 0.0f);
  }
  std::vector<float> echo =
      EchoPath(temp.Path(), far, RoomImpulseResponse(0.15, 0.12, 11), 0.040, -500e-6, 0.5f);
  std::vector<float> noise =
      Noise(temp.Path(), "pinknoise", (double)far.size() / kRate + 1, 0.002f);
  ASSERT_FALSE(echo.empty() || noise.empty()) << "sox missing";
  // The scene twice, its echo inverted the second time: half their
  // difference is the echo heard.
  std::vector<float> out[2];
  std::vector<int32_t> delay;
  JexTestFailingAllocator fa;
  for (int run = 0; run < 2; ++run) {
    float sign = run == 0 ? 1.0f : -1.0f;
    std::vector<float> mic(echo.size());
    for (size_t i = 0; i < mic.size(); ++i)
      mic[i] = sign * echo[i] + (i < noise.size() ? noise[i] : 0.0f);
    ASSERT_TRUE(RunCanceller(
        far, mic, fa,
        [&](JexAudioAec* aec) {
          if (run == 0) delay.push_back(JexAudioAecGetDelay(aec));
        },
        &out[run]));
  }
  // The ERLE of the echo heard over blocks [from, to) where the far end
  // talks; the output is a block late (the chain's overlap-add).
  auto erle = [&](size_t from, size_t to) {
    double in = 0, left = 0;
    for (size_t b = from; b < to && (b + 2) * kBlock <= echo.size(); ++b) {
      if (Power(echo, b * kBlock, (b + 1) * kBlock) < 1e-6 * kBlock) continue;
      in += Power(echo, b * kBlock, (b + 1) * kBlock);
      for (size_t i = (b + 1) * kBlock; i < (b + 2) * kBlock; ++i) {
        double heard = 0.5 * (out[0][i] - out[1][i]);
        left += heard * heard;
      }
    }
    return 10 * log10(std::max(in, 1e-12) / std::max(left, 1e-12));
  };
  // The echo in and heard over the half seconds after the moves.
  const size_t half = (size_t)kRate / kBlock / 2;
  int moves = 0;
  double in = 0, left = 0;
  for (size_t at = 2 * half; at + half <= delay.size(); ++at) {
    if (delay[at] == delay[at - 1]) continue;
    ++moves;
    printf("delay %d -> %d at %.2f s: ERLE %.1f dB the half second before, %.1f dB after\n",
           delay[at - 1], delay[at], (double)at * kBlock / kRate, erle(at - half, at),
           erle(at, at + half));
    EXPECT_EQ(delay[at], delay[at - 1] + 1) << at;
    in += Power(echo, at * kBlock, (at + half) * kBlock);
    for (size_t i = (at + 1) * kBlock; i < (at + half + 1) * kBlock && i < echo.size(); ++i) {
      double heard = 0.5 * (out[0][i] - out[1][i]);
      left += heard * heard;
    }
  }
  double after = 10 * log10(std::max(in, 1e-12) / std::max(left, 1e-12));
  printf("ERLE over the half seconds after the moves: %.1f dB\n", after);
  EXPECT_GT(after, 35.0);
  EXPECT_GE(moves, 3);
  EXPECT_EQ(fa.Problems(), "");
}

// The filters span 192 ms to start with (48 ms over all bins, and a tail
// below 1 kHz) and shrink to 12 ms where the echo path is a direct path and
// no room, and keep 192 ms where a room's echo goes on past 12 ms.
TEST(AudioAecQuality, FilterLengthFollowsTheEchoPath) {
  JexTestTempFolder temp("aeclength");
  const struct {
    const char* name;
    std::vector<float> room;
    uint32_t length;
  } cases[] = {{"direct path", {1.0f}, 12},
               {"synthetic room", RoomImpulseResponse(0.15, 0.12, 11), 192}};
  for (const auto& c : cases) {
    EchoScene scene = MakeEchoScene(temp.Path(), 0.0, c.room);
    ASSERT_FALSE(scene.far.empty()) << "espeak-ng or sox missing";
    JexTestFailingAllocator fa;
    Chain chain(fa);
    ASSERT_TRUE(chain.Ok());
    JexAudioAecEnable(chain.Aec());
    EXPECT_EQ(JexAudioAecGetFilterLength(chain.Aec()), 192u);
    std::vector<float> out(kBlock);
    for (size_t at = 0; at + kBlock <= scene.mic.size(); at += kBlock)
      chain.Block(&scene.far[at], &scene.mic[at], out.data());
    EXPECT_EQ(JexAudioAecGetFilterLength(chain.Aec()), c.length) << c.name;
  }
}

// A measured room decays as a room does: its reverberation time lies
// between a damped office's and a hall's.
TEST(AudioAecQuality, MeasuredRoomHasARoomsDecay) {
  JexTestTempFolder temp("aecroom");
  std::vector<float> h = MeasuredRoomImpulseResponse(temp.Path(), 0.5);
  ASSERT_EQ(h.size(), 8001u) << "sox could not measure the room";
  EXPECT_NEAR(h[0], 1.0f, 0.01f);
  double rt60 = ReverberationTime(h);
  EXPECT_GT(rt60, 0.1);
  EXPECT_LT(rt60, 2.0);
}

}  // namespace

namespace {

TEST(AecRingBuffer, WrapsMovesAndRefusesWhenFull) {
  JexTestFailingAllocator fa;
  AecRingBuffer r;
  EXPECT_EQ(AecRingBufferCreate(&r, 0, 4, fa), nullptr);
  ASSERT_NE(AecRingBufferCreate(&r, 4, sizeof(int32_t), fa), nullptr);
  int32_t v[6] = {1, 2, 3, 4, 5, 6}, scratch[4];
  EXPECT_EQ(AecRingBufferWrite(&r, v, 6), 4u);  // at most the free count
  EXPECT_EQ(AecRingBufferFree(&r), 0u);
  EXPECT_EQ(*(const int32_t*)AecRingBufferRead(&r, scratch, 1), 1);
  EXPECT_EQ(AecRingBufferMoveReadIndex(&r, 2), 2);
  EXPECT_EQ(AecRingBufferWrite(&r, v + 4, 2), 2u);
  const int32_t* wrapped = (const int32_t*)AecRingBufferRead(&r, scratch, 3);
  EXPECT_EQ(wrapped[0], 4);
  EXPECT_EQ(wrapped[2], 6);
  EXPECT_EQ(AecRingBufferRead(&r, scratch, 1), nullptr);
  EXPECT_EQ(AecRingBufferMoveReadIndex(&r, -1), -1);  // the last block again
  EXPECT_EQ(*(const int32_t*)AecRingBufferRead(&r, scratch, 1), 6);
  AecRingBufferDestroy(&r);
  EXPECT_EQ(fa.Problems(), "");
}

struct Blocks {
  JexAudioSegment far, near;
  JexAudioRFFT fft;
  JexAudioProcessingWindow window;
  explicit Blocks(JexAllocator* a) {
    JexAudioSegmentConstruct(&far, 128, 128, 0, 0, true, a);
    JexAudioSegmentConstruct(&near, 128, 128, 0, 0, false, a);
    JexAudioRFFTConstruct(&fft, 128, a);
    JexAudioProcessingWindowConstruct(&window, JEX_AUDIOWINDOWTYPE_Sine, 128, a);
  }
  ~Blocks() {
    JexAudioProcessingWindowDestruct(&window);
    JexAudioRFFTDestruct(&fft);
    JexSharedPtrDestruct(&far);
    JexSharedPtrDestruct(&near);
  }
  JexAudioSegmentImpl* Fill(JexAudioSegment* s, float value, bool speech) {
    JexAudioSegmentImpl* seg = JexAudioSegmentGet(s);
    std::vector<float> x(128);
    for (int i = 0; i < 128; ++i) x[i] = value * sinf(0.3f * i);
    JexAudioSegmentImplSetInput(seg, x.data(), 128);
    JexAudioSegmentImplApplyWindow(seg, &window);
    JexAudioSegmentImplForwardTransform(seg, &fft);
    seg->speech = speech;
    return seg;
  }
};

TEST(AudioAec, StartsAfterFiveFarBlocksAndPassesUntilThen) {
  JexTestFailingAllocator fa;
  JexAudioAec aec;
  {
    JexTestLogCapture log("error@JexAudioAec");
    EXPECT_EQ(JexAudioAecConstruct(&aec, 0, 0, 48000, 0, fa), nullptr);
    EXPECT_EQ(log.Messages().size(), 1u);
  }
  ASSERT_NE(JexAudioAecConstruct(&aec, 16000, 0, 16000, 10, fa), nullptr);
  auto owned = std::make_unique<Blocks>(fa);
  Blocks& b = *owned;
  JexAudioAecEnable(&aec);
  std::vector<float> residual(65, -1.0f);
  EXPECT_FALSE(JexAudioAecGetResidualEcho(&aec, residual.data()));  // not started: untouched
  EXPECT_FALSE(JexAudioAecGetFarAloneResidualEcho(&aec, residual.data()));
  EXPECT_EQ(residual[0], -1.0f);
  for (int i = 0; i < 7; ++i) JexAudioAecAddPlayback(&aec, b.Fill(&b.far, 0.1f, true));
  JexAudioSegmentImpl* near = b.Fill(&b.near, 0.2f, true);
  std::vector<float> before(near->spectrum, near->spectrum + 128);
  JexAudioAecProcessCapture(&aec, near);
  EXPECT_TRUE(JexAudioAecIsStarted(&aec));
  EXPECT_EQ(JexAudioAecGetBufferedFarBlocks(&aec), 5u);  // the excess was dropped
  EXPECT_EQ(std::vector<float>(near->spectrum, near->spectrum + 128), before);
  // Runs on: with no far block left the last one is used again and the count
  // never goes negative.
  for (int i = 0; i < 12; ++i) JexAudioAecProcessCapture(&aec, b.Fill(&b.near, 0.2f, true));
  EXPECT_EQ(JexAudioAecGetBufferedFarBlocks(&aec), 0u);
  // Started, but too soon for an estimate of the echo the filters leave.
  EXPECT_TRUE(JexAudioAecGetResidualEcho(&aec, residual.data()));
  EXPECT_EQ(residual, std::vector<float>(65, 0.0f));
  EXPECT_TRUE(JexAudioAecGetFarAloneResidualEcho(&aec, residual.data()));
  EXPECT_EQ(residual, std::vector<float>(65, 0.0f));
  JexAudioAecDestruct(&aec);
  owned.reset();
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioAec, LevelsFlagsAndNoiseSuppressionOnly) {
  JexTestFailingAllocator fa;
  JexAudioAec aec;
  ASSERT_NE(JexAudioAecConstruct(&aec, 16000, 0, 16000, 10, fa), nullptr);
  {
    JexTestLogCapture log("info@JexAudioAec");
    JexAudioAecSetLevel(&aec, 1.5f);
    JexAudioAecSetLevel(&aec, 0.5f);
    JexAudioAecSetNsLevel(&aec, 7.0f);
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"aec level set to: 0.50",
                                                        "aec ns level set to: 7.00"}));
  }
  EXPECT_FALSE(JexAudioAecIsEnabled(&aec));
  EXPECT_FALSE(JexAudioAecIsNsEnabled(&aec));
  JexAudioAecEnableNs(&aec);
  EXPECT_TRUE(JexAudioAecIsNsEnabled(&aec));
  auto owned = std::make_unique<Blocks>(fa);
  Blocks& b = *owned;
  // An all-zero block in noise-suppression-only mode stays as it is.
  JexAudioSegmentImpl* near = b.Fill(&b.near, 0.0f, false);
  std::vector<float> before(near->spectrum, near->spectrum + 128);
  JexAudioAecProcessCapture(&aec, near);
  EXPECT_EQ(std::vector<float>(near->spectrum, near->spectrum + 128), before);
  // A steady tone is attenuated once the floors have settled on it.
  for (int i = 0; i < 300; ++i) near = b.Fill(&b.near, 0.05f, false), JexAudioAecProcessCapture(&aec, near);
  float in = 0, out = 0;
  JexAudioSegmentImpl* fresh = b.Fill(&b.far, 0.05f, false);
  for (int k = 0; k < 128; ++k) in += fresh->spectrum[k] * fresh->spectrum[k];
  for (int k = 0; k < 128; ++k) out += near->spectrum[k] * near->spectrum[k];
  EXPECT_LT(out, in);
  JexAudioAecDestruct(&aec);
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexAudioAec x;
    if (JexAudioAecConstruct(&x, 32000, 0, 32000, 10, a) == nullptr) return false;
    JexAudioAecDestruct(&x);
    return true;
  });
  owned.reset();
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioAec, SkewRequestsDropOrDuplicateOnlySilentFarBlocks) {
  JexTestFailingAllocator fa;
  JexAudioAec aec;
  ASSERT_NE(JexAudioAecConstruct(&aec, 16000, 0, 16000, 10, fa), nullptr);
  auto owned = std::make_unique<Blocks>(fa);
  Blocks& b = *owned;
  JexAudioAecEnable(&aec);
  aec.skewRequest = -1;
  JexAudioAecAddPlayback(&aec, b.Fill(&b.far, 0.1f, true));  // voice: kept
  EXPECT_EQ(JexAudioAecGetBufferedFarBlocks(&aec), 1u);
  JexAudioAecAddPlayback(&aec, b.Fill(&b.far, 0.1f, false));  // dropped
  EXPECT_EQ(JexAudioAecGetBufferedFarBlocks(&aec), 1u);
  EXPECT_EQ(aec.skewRequest, 0);
  aec.skewRequest = 1;
  JexAudioAecAddPlayback(&aec, b.Fill(&b.far, 0.1f, true));  // voice: once
  EXPECT_EQ(JexAudioAecGetBufferedFarBlocks(&aec), 2u);
  JexAudioAecAddPlayback(&aec, b.Fill(&b.far, 0.1f, false));  // twice
  EXPECT_EQ(JexAudioAecGetBufferedFarBlocks(&aec), 4u);
  EXPECT_EQ(aec.skewRequest, 0);
  // The rings hold 250 blocks; older ones make room.
  for (int i = 0; i < 300; ++i) JexAudioAecAddPlayback(&aec, b.Fill(&b.far, 0.1f, true));
  EXPECT_EQ(JexAudioAecGetBufferedFarBlocks(&aec), 250u);
  JexAudioAecDestruct(&aec);
  owned.reset();
  EXPECT_EQ(fa.Problems(), "");
}

// Every variant of the estimator's kernels gives the portable form's cross
// spectra and counts bit for bit, over random rows, every far offset and
// partial candidate ranges.
TEST(AecDelayEstimator, EveryKernelVariantMatchesThePortableOne) {
  const int C = JEX_AUDIO_AEC_CANDIDATES, L = JEX_AUDIO_AEC_LANES;
  std::mt19937 random(5);
  std::uniform_real_distribution<float> uniform(-3e4f, 3e4f);
  auto fill = [&](std::vector<float>& v, bool positive) {
    for (float& x : v) x = positive ? fabsf(uniform(random)) * fabsf(uniform(random)) + 1.0f : uniform(random);
  };
  std::vector<float> yr(L), yi(L), farReal(C * L), farImaginary(C * L), farPower(C * L), nearPower(L),
      cross(C * L), crossI(C * L);
  const JexAudioAecEstimatorRoutine* variants[] = {&g_jexAudioAecEstimatorPortable,
                                                   &g_jexAudioAecEstimatorAvx2};
  int ran = 0;
  for (int round = 0; round < 6; ++round) {
    fill(yr, false);
    fill(yi, false);
    fill(farReal, false);
    fill(farImaginary, false);
    fill(farPower, true);
    fill(nearPower, true);
    fill(cross, false);
    fill(crossI, false);
    int32_t w = (int32_t)(random() % C), first = round < 3 ? 0 : (int32_t)(random() % 20);
    int32_t end = round < 3 ? C : C - (int32_t)(random() % 20);
    std::vector<float> refR = cross, refI = crossI;
    std::vector<int32_t> refCounts(4 * C, -1);
    int32_t slot = round % 4;
    g_jexAudioAecEstimatorPortable.crossSpectra(yr.data(), yi.data(), farReal.data(), farImaginary.data(),
                                                refR.data(), refI.data(), first, end, w);
    g_jexAudioAecEstimatorPortable.coherenceCounts(refR.data(), refI.data(), farPower.data(), nearPower.data(),
                                                   first, end, w, refCounts.data(), slot);
    for (const JexAudioAecEstimatorRoutine* v : variants) {
      if (!JexAudioAecEstimatorForceVariant_(v->name)) continue;  // the processor lacks it
      EXPECT_STREQ(JexAudioAecEstimatorGetVariant_(), v->name);
      ++ran;
      std::vector<float> r = cross, i = crossI;
      std::vector<int32_t> counts(4 * C, -1);
      v->crossSpectra(yr.data(), yi.data(), farReal.data(), farImaginary.data(), r.data(), i.data(), first,
                      end, w);
      v->coherenceCounts(r.data(), i.data(), farPower.data(), nearPower.data(), first, end, w,
                         counts.data(), slot);
      EXPECT_EQ(memcmp(r.data(), refR.data(), r.size() * sizeof(float)), 0) << v->name << " " << round;
      EXPECT_EQ(memcmp(i.data(), refI.data(), i.size() * sizeof(float)), 0) << v->name << " " << round;
      EXPECT_EQ(counts, refCounts) << v->name << " " << round;
    }
    int32_t counted = 0;
    for (int32_t c = first; c < end; ++c) counted += refCounts[4 * c + slot];
    EXPECT_GT(counted, 0);  // the random rows make some lanes coherent
  }
  EXPECT_GE(ran, 6);
  EXPECT_FALSE(JexAudioAecEstimatorForceVariant_("neon"));
  EXPECT_TRUE(JexAudioAecEstimatorForceVariant_(nullptr));
}

// Every variant of the filters' kernels gives the portable form's results
// bit for bit, over random spectra of both rates' bin counts and every
// filter length.
TEST(AudioAec, EveryFilterKernelVariantMatchesThePortableOne) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> uniform(-3e4f, 3e4f), positive(1e-9f, 1e-6f),
      unit(0.0f, 1.0f);
  const JexAudioAecFilterRoutine* variants[] = {&g_jexAudioAecFilterPortable,
                                                &g_jexAudioAecFilterAvx2};
  const JexAudioAecFilterRoutine& ref = g_jexAudioAecFilterPortable;
  int ran = 0;
  for (uint32_t K : {65u, 129u}) {
    for (uint32_t P : {3u, 12u}) {
      std::vector<float> far(P * 2 * K), W(P * 2 * K), step(2 * K), error(2 * K), inverseS(K),
          root(K), power(K), spectrum(2 * K), total(2 * K), S(K), coherence(K), d(K - 1),
          y(K - 1);
      for (float& v : far) v = uniform(random);
      for (float& v : W) v = uniform(random) * 1e-5f;
      for (float& v : step) v = uniform(random) * 1e-9f;
      for (float& v : error) v = uniform(random);
      for (float& v : inverseS) v = positive(random);
      for (float& v : root) v = unit(random);
      for (float& v : S) v = fabsf(uniform(random)) * 1e3f;
      for (float& v : coherence) v = unit(random);
      for (float& v : d) v = uniform(random);
      for (float& v : y) v = uniform(random);
      std::vector<const float*> X(P);
      for (uint32_t p = 0; p < P; ++p) X[p] = &far[p * 2 * K];
      std::vector<float> refSpectrum(2 * K), refW = W, refPower(K), refY = spectrum,
                                             refTotal = total, refStep(2 * K), refInverse(K),
                                             refRoot(K), refE(K - 1);
      ref.echoSpectrum(X.data(), W.data(), P, K, refSpectrum.data());
      ref.updateFilter(X.data(), refW.data(), P, K, step.data());
      ref.partitionPower(X.data(), P, K, refPower.data());
      ref.takeStep(step.data(), refPower.data(), K, refY.data(), refTotal.data());
      ref.step(error.data(), inverseS.data(), root.data(), K, 0.5f, 1.5e-6f, refStep.data());
      ref.prepareStep(S.data(), coherence.data(), K, refInverse.data(), refRoot.data());
      float refEnergy = ref.errorEnergy(d.data(), y.data(), K - 1, refE.data());
      for (const JexAudioAecFilterRoutine* v : variants) {
        if (!JexAudioAecFilterForceVariant_(v->name)) continue;  // the processor lacks it
        EXPECT_STREQ(JexAudioAecFilterGetVariant_(), v->name);
        ++ran;
        std::vector<float> out(2 * K), w = W, pw(K), sp = spectrum, t = total, st(2 * K),
            inverse(K), r(K), e(K - 1);
        v->echoSpectrum(X.data(), W.data(), P, K, out.data());
        v->updateFilter(X.data(), w.data(), P, K, step.data());
        v->partitionPower(X.data(), P, K, pw.data());
        v->takeStep(step.data(), pw.data(), K, sp.data(), t.data());
        v->step(error.data(), inverseS.data(), root.data(), K, 0.5f, 1.5e-6f, st.data());
        v->prepareStep(S.data(), coherence.data(), K, inverse.data(), r.data());
        float energy = v->errorEnergy(d.data(), y.data(), K - 1, e.data());
        EXPECT_EQ(memcmp(out.data(), refSpectrum.data(), out.size() * 4), 0)
            << v->name << " K " << K << " P " << P;
        EXPECT_EQ(memcmp(w.data(), refW.data(), w.size() * 4), 0) << v->name;
        EXPECT_EQ(memcmp(pw.data(), refPower.data(), pw.size() * 4), 0) << v->name;
        EXPECT_EQ(memcmp(sp.data(), refY.data(), sp.size() * 4), 0) << v->name;
        EXPECT_EQ(memcmp(t.data(), refTotal.data(), t.size() * 4), 0) << v->name;
        EXPECT_EQ(memcmp(st.data(), refStep.data(), st.size() * 4), 0) << v->name;
        EXPECT_EQ(memcmp(inverse.data(), refInverse.data(), inverse.size() * 4), 0) << v->name;
        EXPECT_EQ(memcmp(r.data(), refRoot.data(), r.size() * 4), 0) << v->name;
        EXPECT_EQ(memcmp(e.data(), refE.data(), e.size() * 4), 0) << v->name;
        EXPECT_EQ(memcmp(&energy, &refEnergy, sizeof energy), 0) << v->name;
      }
      // The step's limit holds: no bin's e / S longer than rho c (to the
      // root's precision), and a bin under it keeps e / S.
      for (uint32_t k = 0; k < K; ++k) {
        double r = error[k] * inverseS[k], i = error[K + k] * inverseS[k];
        double limit = 1.5e-6 * root[k], length = sqrt(r * r + i * i);
        double taken = sqrt((double)refStep[k] * refStep[k] + (double)refStep[K + k] * refStep[K + k]) /
                       (0.5 * root[k] + 1e-30);
        if (root[k] < 1e-3f) continue;
        EXPECT_NEAR(taken, std::min(length, limit), 1e-5 * std::min(length, limit) + 1e-30) << k;
      }
    }
  }
  EXPECT_GE(ran, 4);
  EXPECT_FALSE(JexAudioAecFilterForceVariant_("neon"));
  EXPECT_TRUE(JexAudioAecFilterForceVariant_(nullptr));
}

// Every variant of the residual suppression's kernels gives the portable
// form's results bit for bit, over random spectra of both rates' bin
// counts (zero gains, errors and far bins under their floor among them).
TEST(AudioAec, EverySuppressionKernelVariantMatchesThePortableOne) {
  std::mt19937 random(9);
  std::uniform_real_distribution<float> uniform(-3e4f, 3e4f), unit(0.0f, 1.0f);
  const JexAudioAecSuppressionRoutine* variants[] = {&g_jexAudioAecSuppressionPortable,
                                                     &g_jexAudioAecSuppressionAvx2};
  const JexAudioAecSuppressionRoutine& ref = g_jexAudioAecSuppressionPortable;
  int ran = 0;
  for (uint32_t K : {65u, 129u}) {
    std::vector<float> Y(2 * K), E(2 * K), X(2 * K), state(15 * K), gain(K), residual(K),
        weight(K), noise(K);
    for (float& v : Y) v = uniform(random);
    for (float& v : E) v = uniform(random);
    for (float& v : X) v = uniform(random) * (unit(random) < 0.2f ? 1e-4f : 1.0f);
    for (uint32_t k = 0; k < 3 * K; ++k) state[k] = fabsf(uniform(random)) * 1e4f + 1.0f;
    for (uint32_t k = 3 * K; k < 9 * K; ++k) state[k] = uniform(random) * 1e2f;
    for (float& v : gain) v = unit(random) < 0.1f ? 0.0f : unit(random);
    for (float& v : residual) v = fabsf(uniform(random)) * 1e4f;
    for (uint32_t k = 0; k < K; ++k) weight[k] = 1.0f + (float)k / 64.0f;
    for (float& v : noise) v = unit(random) * 1e-3f;
    for (uint32_t k = 0; k < K; k += 7) E[k] = E[K + k] = 0.0f;
    auto spectra = [K](std::vector<float>& s) {
      float* p = s.data();
      return JexAudioAecSpectra{p, p + K, p + 2 * K, p + 3 * K, p + 5 * K,
                                p + 7 * K, p + 9 * K, p + 10 * K, p + 11 * K};
    };
    std::vector<float> refState = state, refGain = gain, refE = E;
    JexAudioAecSpectra s = spectra(refState);
    ref.coherence(Y.data(), E.data(), X.data(), K, &s);
    ref.limitGain(refGain.data(), refE.data(), residual.data(), weight.data(), 4.5f, K);
    float refPower = ref.binPower(Y.data(), 1, K), refSmoothed, refLeft;
    ref.unexplained(refState.data() + K, residual.data(), noise.data(), 1e9f, K, &refSmoothed,
                    &refLeft);
    for (uint32_t k = 0; k < K; ++k) {
      for (uint32_t c = 9; c < 12; ++c) {
        EXPECT_GE(refState[c * K + k], 0.0f);
        EXPECT_LE(refState[c * K + k], 1.0f);
      }
      EXPECT_GE(refGain[k], 0.0f);
      EXPECT_LE(refGain[k], 1.0f);
    }
    for (const JexAudioAecSuppressionRoutine* v : variants) {
      if (!JexAudioAecSuppressionForceVariant_(v->name)) continue;  // the processor lacks it
      EXPECT_STREQ(JexAudioAecSuppressionGetVariant_(), v->name);
      ++ran;
      std::vector<float> st = state, g = gain, e = E;
      JexAudioAecSpectra sv = spectra(st);
      v->coherence(Y.data(), E.data(), X.data(), K, &sv);
      v->limitGain(g.data(), e.data(), residual.data(), weight.data(), 4.5f, K);
      float power = v->binPower(Y.data(), 1, K), smoothed, left;
      v->unexplained(st.data() + K, residual.data(), noise.data(), 1e9f, K, &smoothed, &left);
      EXPECT_EQ(memcmp(st.data(), refState.data(), 12 * K * 4), 0) << v->name << " K " << K;
      EXPECT_EQ(memcmp(g.data(), refGain.data(), g.size() * 4), 0) << v->name;
      EXPECT_EQ(memcmp(e.data(), refE.data(), e.size() * 4), 0) << v->name;
      EXPECT_EQ(memcmp(&power, &refPower, 4), 0) << v->name;
      EXPECT_EQ(memcmp(&smoothed, &refSmoothed, 4), 0) << v->name;
      EXPECT_EQ(memcmp(&left, &refLeft, 4), 0) << v->name;
    }
  }
  EXPECT_GE(ran, 2);
  EXPECT_FALSE(JexAudioAecSuppressionForceVariant_("neon"));
  EXPECT_TRUE(JexAudioAecSuppressionForceVariant_(nullptr));
}

// The kernels' square root and gain power are sqrtf's and powf's to their
// stated precision over the ranges they take, and zero where those are.
TEST(AudioAec, KernelRootAndPowerFollowTheLibrary) {
  EXPECT_EQ(JexAudioAecRoot_(0.0f), 0.0f);
  EXPECT_EQ(JexAudioAecGainPower_(0.0f, 3.0f), 0.0f);
  EXPECT_EQ(JexAudioAecGainPower_(NAN, 3.0f), 0.0f);
  EXPECT_EQ(JexAudioAecGainPower_(1e-3f, 30.0f), 0.0f);  // 1e-90
  for (float x = 1e-30f; x < 1e36f; x *= 1.37f)
    EXPECT_NEAR(JexAudioAecRoot_(x), sqrtf(x), 3e-7f * sqrtf(x)) << x;
  for (float g = 1e-6f; g <= 1.0f; g *= 1.1f)
    for (float a : {1.0f, 2.0f, 4.5f, 10.0f, 30.0f}) {
      float expected = powf(g, a);
      if (expected < 1e-37f) continue;
      EXPECT_NEAR(JexAudioAecGainPower_(g, a), expected, 1e-3f * expected) << g << " " << a;
    }
  EXPECT_NEAR(JexAudioAecGainPower_(1.0f, 7.0f), 1.0f, 1e-6f);
}

TEST(AecDelayEstimator, FindsTheLagOfACoherentFar) {
  JexTestFailingAllocator fa;
  auto* e = (AecDelayEstimator*)JexAllocatorAllocate(fa, AecDelayEstimatorSize());
  ASSERT_NE(AecDelayEstimatorConstruct(e, fa), nullptr);
  const uint32_t K = 65;
  std::mt19937 random(5);
  std::normal_distribution<float> normal(0, 1000);
  std::vector<std::vector<float>> far;
  std::vector<float> nearSpectrum(2 * K);
  // Without far voice nothing moves.
  for (int block = 0; block < 50; ++block) {
    std::vector<float> x(2 * K);
    for (float& v : x) v = normal(random);
    EXPECT_EQ(AecDelayEstimatorProcess(e, x.data(), x.data(), K, false), 0);
  }
  EXPECT_EQ(AecDelayEstimatorGetEstimate(e), 13);
  for (int block = 0; block < 400; ++block) {
    std::vector<float> x(2 * K);
    for (float& v : x) v = normal(random);
    far.push_back(x);
    if (far.size() > 20) nearSpectrum = far[far.size() - 21];  // 20 blocks late
    AecDelayEstimatorProcess(e, nearSpectrum.data(), x.data(), K, true);
  }
  EXPECT_EQ(AecDelayEstimatorGetEstimate(e), 20);
  JexAllocatorDeallocate(fa, e, AecDelayEstimatorSize());
  EXPECT_EQ(fa.Problems(), "");
}

}  // namespace

// The far end's return after a silence, wherever it falls in the quarter
// seconds the canceller takes its filters' leak over: the residual echo
// estimate of its first half second stays near the far talk's before (the
// last quarter of far talk, kept through the silence, counts four times
// over), a near talker speaking through it keeps his speech, and the echo
// stays out. Quarters
// without far talk pushed out every one of the last far talk, and the
// return's first quarter, a few blocks of onset whose room noise stood over
// an envelope grown from nothing, set the leak alone: the estimate rose
// 20-60 dB and the talker lost up to 11 dB for a quarter second.
TEST(AudioAecQuality, TheFarEndsReturnAfterASilenceKeepsItsLastLeak) {
  JexTestTempFolder temp("aecreturn");
  std::vector<float> a = FarSentence(temp.Path(), 0), b = FarSentence(temp.Path(), 1);
  std::vector<float> talker = Speech(temp.Path(), "near", "en+f3",
                                     "Hello, can you hear me well? I think the sound is clear now.", 0.3f);
  ASSERT_FALSE(a.empty() || b.empty() || talker.empty()) << "espeak-ng or sox missing";
  struct Case {
    double silence;  // s of far silence after the first sentence
    int offset;      // ms more, moving the return through a quarter
  };
  const Case cases[] = {{1.5, 0}, {1.5, 120}, {1.5, 200}, {3.0, 0}, {3.0, 80}, {3.0, 160}, {3.0, 200}};
  JexTestFailingAllocator fa;
  for (const Case& c : cases) {
    std::vector<float> far(kRate, 0.0f);
    far.insert(far.end(), a.begin(), a.end());
    size_t firstEnd = far.size();
    far.insert(far.end(), (size_t)((c.silence + c.offset / 1000.0) * kRate), 0.0f);
    size_t back = far.size(), until = back + kRate / 2;
    far.insert(far.end(), b.begin(), b.end());
    far.insert(far.end(), kRate, 0.0f);
    std::vector<float> echo =
        EchoPath(temp.Path(), far, RoomImpulseResponse(0.15, 0.15, 11), 0.040, 0, 0.5f);
    std::vector<float> noise = Noise(temp.Path(), "pinknoise", (double)far.size() / kRate + 1, 0.003f);
    ASSERT_EQ(echo.size(), far.size());
    ASSERT_GE(noise.size(), far.size());
    // The near talker from half a second before the return.
    std::vector<float> nearSpeech(far.size(), 0.0f);
    for (size_t i = 0; i < talker.size() && back - kRate / 2 + i < far.size(); ++i)
      nearSpeech[back - kRate / 2 + i] = talker[i];
    std::vector<float> mic(far.size()), inverted(far.size()), alone(far.size());
    for (size_t i = 0; i < far.size(); ++i) {
      alone[i] = echo[i] + noise[i];
      mic[i] = alone[i] + nearSpeech[i];
      inverted[i] = -echo[i] + noise[i] + nearSpeech[i];
    }
    // The estimate with no talker: over the first sentence's last second,
    // and its highest in the return's first half second.
    std::vector<float> residual(kBlock + 1);
    double settled = 0, highest = 0;
    size_t block = 0;
    ASSERT_TRUE(RunCanceller(far, alone, fa, [&](JexAudioAec* aec) {
      double sum = 0;
      if (JexAudioAecGetResidualEcho(aec, residual.data()))
        for (float r : residual) sum += r;
      size_t at = block++ * kBlock;
      if (at + kRate >= firstEnd && at < firstEnd) settled += sum;
      if (at >= back && at < until) highest = std::max(highest, sum);
    }));
    settled /= (double)kRate / kBlock;
    std::vector<float> out = RunOurs(far, mic, fa), outInverted = RunOurs(far, inverted, fa);
    ASSERT_EQ(out.size(), far.size());
    std::vector<float> said(nearSpeech.begin() + (long)back, nearSpeech.begin() + (long)until),
        heard(out.begin() + (long)back, out.begin() + (long)until);
    double echoIn = 0, echoHeard = 0;
    for (size_t i = back; i < until; ++i) {
      double e = 0.5 * ((double)out[i] - outInverted[i]);
      echoHeard += e * e;
      echoIn += (double)echo[i] * echo[i];
    }
    double raised = 10 * log10(highest / std::max(settled, 1e-20));
    double kept = NearSpeechKept(said, heard);
    double erle = 10 * log10(echoIn / std::max(echoHeard, 1e-20));
    printf("far silent %.1f s + %3d ms: the residual estimate %+.1f dB over the far talk's before, "
           "the talker kept %.1f dB, the echo %.1f dB down, in the return's first half second\n",
           c.silence, c.offset, raised, kept, erle);
    EXPECT_LT(raised, 16.0) << c.silence << " s + " << c.offset << " ms";
    EXPECT_GT(kept, -4.8) << c.silence << " s + " << c.offset << " ms";
    EXPECT_GT(erle, 23.0) << c.silence << " s + " << c.offset << " ms";
  }
  EXPECT_EQ(fa.Problems(), "");
}
