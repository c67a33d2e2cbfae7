// Voice processing beside the WebRTC audio processing module and speexdsp
// in the same run. First the call table: a scene made at run time
// (espeak-ng far and near speech, an echo path that changes while the far
// end talks, a 100 ppm clock skew, pink noise at 20 and 10 dB SNR) through
// our capture chain as the client runs it, the WebRTC module's echo
// canceller and noise suppressor at default and high levels, and speexdsp:
// ERLE on the echo alone before and after the change and the convergence
// after it, the output's level during far talk against noise only (where a
// gate shows), its share of digital zero blocks, the noise reduction, and
// the near talker kept in double talk, each output aligned for its
// processor's lag. Then the harness's older figures (a recorded room, noise
// suppression, voice activity, gain control). The benchmarks then time the
// processing of 10 ms of audio by each. allocs/10ms counts the allocations
// our chain made through its allocator while timed.
#include <benchmark/benchmark.h>

#include "audio/common/audioharness.h"
#include "audio/common/webrtcreference.h"
#include "countingallocator.h"
#include "benchsmoke.h"
#include "jex/audio/common/jexaudiointerpolator.h"
#include "jex/audio/common/jexaudiorfft_impl.h"

namespace {

using namespace jexaudioharness;

std::string g_folder;

const std::vector<float>& SpeechSignal() {
  static std::vector<float> speech = SpeechWithPauses(g_folder, 0.5f);
  return speech;
}

// The recorded room's response, measured once (empty when sox cannot).
const std::vector<float>& MeasuredRoom() {
  static std::vector<float> room = MeasuredRoomImpulseResponse(g_folder, 0.5);
  return room;
}

// The processors of the call table: ours as the client runs it (the capture
// chain: echo cancellation, then the chain's residual suppression), the
// WebRTC module at its default and its high levels, speexdsp with its
// residual suppression. (The echo canceller alone keeps its timing row
// below.)
std::vector<CallProcessor> CallProcessors() {
  JexAllocator* a = JexAllocatorGetDefault();
  return {
      {"ours", kOursLag,
       [a](const std::vector<float>& f, const std::vector<float>& m) { return RunCaptureChain(f, m, a); }},
      {"WebRTC default", kWebRtcLag,
       [](const std::vector<float>& f, const std::vector<float>& m) { return RunWebRtc(f, m, false); }},
      {"WebRTC high", kWebRtcLag,
       [](const std::vector<float>& f, const std::vector<float>& m) { return RunWebRtc(f, m, true); }},
      {"speexdsp", kSpeexLag,
       [](const std::vector<float>& f, const std::vector<float>& m) { return RunSpeex(f, m, true); }},
  };
}

const CallScene& Call(int snr) {
  static CallScene at20 = MakeCallScene(g_folder, 20), scenes[2] = {at20, WithSnr(at20, 10)};
  return scenes[snr == 20 ? 0 : 1];
}

void PrintCallFigures() {
  if (Call(20).far.empty() || Call(10).far.empty()) {
    printf("call scene: espeak-ng or sox missing, no figures\n");
    return;
  }
  printf("call scene (%.1f s): espeak-ng far and near speech, echo path 40 ms delay and 150 ms tail, "
         "at %.1f s 60 ms, 250 ms tail and +6 dB, clock skew %.0f ppm, pink noise\n",
         (double)Call(20).far.size() / kRate, (double)Call(20).change / kRate, kCallSkew * 1e6);
  // Each processor's lag, measured on the near talker alone.
  {
    // The first near utterance and the second before it.
    const CallScene& s = Call(20);
    size_t from = 2 * kRate;
    std::vector<float> talker(s.nearSpeech.begin() + (long)from, s.nearSpeech.begin() + (long)from + 4 * kRate);
    std::vector<float> silence(talker.size(), 0.0f);
    printf("  lag (samples, assumed / measured on the near talker alone):");
    for (const CallProcessor& p : CallProcessors())
      printf(" %s %zu / %zu;", p.name.c_str(), p.lag, MeasureLag(talker, p.run(silence, talker), 320));
    printf("\n");
  }
  printf("  %-15s %11s %10s %12s | %-34s | %-34s\n", "", "ERLE before", "ERLE after", "convergence",
         "20 dB SNR: far-talk/zero/NR/near", "10 dB SNR: far-talk/zero/NR/near");
  for (const CallProcessor& p : CallProcessors()) {
    // The echo alone is the same in both scenes.
    CallFigures f20 = MeasureCall(Call(20), p), f10{};
    MeasureCallNoise(Call(10), p, &f10);
    MeasureCallTalk(Call(10), p, &f10);
    // The near talker to a hundredth of a dB: comparisons of it turn on
    // a few hundredths (the comfort noise's chance correlation with the
    // talker moves it by about that much).
    printf("  %-15s %8.1f dB %7.1f dB %10.2f s | %+6.1f dB %5.1f %% %5.1f dB %+7.2f dB | "
           "%+6.1f dB %5.1f %% %5.1f dB %+7.2f dB\n",
           p.name.c_str(), f20.erleBefore, f20.erleAfter, f20.convergence, f20.farTalkLevel,
           f20.zeroBlocks * 100, f20.noiseReduction, f20.nearKept, f10.farTalkLevel,
           f10.zeroBlocks * 100, f10.noiseReduction, f10.nearKept);
  }
  printf("  (ERLE on the echo alone; far talk: the output level during far talk against noise only; "
         "zero: far-talk blocks of digital zero; NR: noise reduction in noise only; near: the near "
         "talker kept, double talk included, aligned for each lag)\n");
}

void PrintEchoFigures(const std::vector<float>& room, double skew) {
  JexAllocator* a = JexAllocatorGetDefault();
  EchoScene scene = MakeEchoScene(g_folder, skew, room);
  EchoScene talk = MakeDoubleTalkScene(g_folder, skew, room);
  printf("  ERLE after convergence: ours %.1f dB | speexdsp %.1f dB | speexdsp + residual "
         "suppression %.1f dB\n",
         Erle(scene, RunOurs(scene, a)), Erle(scene, RunSpeex(scene, false)),
         Erle(scene, RunSpeex(scene, true)));
  printf("  near talker kept in double talk: ours %.1f dB | speexdsp + residual suppression "
         "%.1f dB\n",
         NearSpeechKept(talk, RunOurs(talk, a)), NearSpeechKept(talk, RunSpeex(talk, true), kSpeexLag));
}

void PrintFigures() {
  JexAllocator* a = JexAllocatorGetDefault();
  if (MakeEchoScene(g_folder, 0.0).far.empty()) {
    printf("espeak-ng or sox missing: no figures\n");
    return;
  }
  PrintCallFigures();
  if (MeasuredRoom().empty()) {
    printf("echo path through a recorded room: sox could not measure the room, no figures\n");
  } else {
    printf("echo path: recorded room (sox reverb, %.0f ms RT60), 40 ms delay, clock skew 0 ppm\n",
           ReverberationTime(MeasuredRoom()) * 1e3);
    PrintEchoFigures(MeasuredRoom(), 0.0);
  }
  std::vector<float> clean = SpeechSignal();
  std::vector<float> noise = Noise(g_folder, "pinknoise", (double)clean.size() / kRate + 1, 0.01f);
  std::vector<float> noisy = clean;
  for (size_t i = 0; i < noisy.size(); ++i) noisy[i] += noise[i];
  std::vector<bool> oursVad, speexVad;
  NoiseFigures o = MeasureNoise(clean, noisy, RunOursNoise(noisy, a, &oursVad));
  NoiseFigures x = MeasureNoise(clean, noisy, RunSpeexNoise(noisy, &speexVad));
  printf("noise suppression (pink noise, -40 dBFS): SNR gain ours %.1f dB (noise -%.1f, speech "
         "-%.1f) | speexdsp %.1f dB (noise -%.1f, speech -%.1f)\n",
         o.snrGain, o.noiseReduction, o.speechAttenuation, x.snrGain, x.noiseReduction,
         x.speechAttenuation);
  std::vector<bool> truth = SpeechTruth(clean);
  VadFigures ov = MeasureVad(truth, oursVad, kBlock), xv = MeasureVad(truth, speexVad, kRate / 100);
  printf("VAD: ours accuracy %.2f hits %.2f false alarms %.2f | speexdsp accuracy %.2f hits %.2f "
         "false alarms %.2f\n",
         ov.accuracy, ov.hitRate, ov.falseAlarm, xv.accuracy, xv.hitRate, xv.falseAlarm);
  std::vector<float> quiet = SpeechWithPauses(g_folder, 0.08f);
  printf("AGC speech level (target %.1f dBFS): ours %.1f dBFS | speexdsp %.1f dBFS\n",
         20 * log10(0.09765625), RunOursAgcLevel(quiet, a), RunSpeexAgcLevel(quiet, 0.09765625f));
}

const EchoScene& RecordedRoomScene() {
  static EchoScene scene = MeasuredRoom().empty() ? EchoScene() : MakeEchoScene(g_folder, 0.0, MeasuredRoom());
  return scene;
}

// The call scene's microphone at 20 dB SNR: echo, noise and the near talker.
const std::vector<float>& CallMic() {
  static std::vector<float> mic = Call(20).far.empty() ? std::vector<float>() : Call(20).Mic(true, true);
  return mic;
}

bool NoScene(benchmark::State& state, const std::vector<float>& far) {
  if (!far.empty()) return false;
  state.SkipWithError("no scene: espeak-ng or sox missing, or sox could not measure the room");
  return true;
}

void Per10ms(benchmark::State& state, double framesOf10ms) {
  state.counters["per10ms_us"] =
      benchmark::Counter((double)state.iterations() * framesOf10ms, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// frames frames of length samples an iteration through process(at), from
// the start of the scene again where it ends.
template <typename Process>
void StreamFrames(benchmark::State& state, size_t total, size_t length, int frames, Process process) {
  size_t at = 0;
  for (auto _ : state) {
    for (int k = 0; k < frames; ++k) {
      if (at + length > total) at = 0;
      process(at);
      at += length;
    }
  }
}

// 10 ms = 2.5 blocks of 4 ms: the benchmarks run 5 blocks (20 ms) an
// iteration and report the time per 10 ms. Ours runs as the client runs it,
// echo cancellation with noise suppression.
void RunOursEcho(benchmark::State& state, const std::vector<float>& far, const std::vector<float>& mic) {
  if (NoScene(state, far)) return;
  Chain chain(jexbench::Counting());
  JexAudioAecEnable(chain.Aec());
  JexAudioAecEnableNs(chain.Aec());
  std::vector<float> out(kBlock);
  uint64_t before = jexbench::g_allocations.load();
  StreamFrames(state, mic.size(), kBlock, 5, [&](size_t at) { chain.Block(&far[at], &mic[at], out.data()); });
  Per10ms(state, 2.0);
  state.counters["allocs/10ms"] =
      (double)(jexbench::g_allocations.load() - before) / ((double)state.iterations() * 2.0);
}

void RunSpeexEcho(benchmark::State& state, const std::vector<float>& far, const std::vector<float>& mic) {
  if (NoScene(state, far)) return;
  const int frame = kRate / 100;
  SpeexEchoState* echo = speex_echo_state_init(frame, kRate / 1000 * 128);
  int rate = kRate;
  speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  SpeexPreprocessState* pre = speex_preprocess_state_init(frame, kRate);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
  std::vector<spx_int16_t> m(frame), f(frame), o(frame);
  StreamFrames(state, mic.size(), frame, 2, [&](size_t at) {
    for (int i = 0; i < frame; ++i) {
      m[i] = (spx_int16_t)(mic[at + i] * 32767.0f);
      f[i] = (spx_int16_t)(far[at + i] * 32767.0f);
    }
    speex_echo_cancellation(echo, m.data(), f.data(), o.data());
    speex_preprocess_run(pre, o.data());
  });
  Per10ms(state, 2.0);
  speex_preprocess_state_destroy(pre);
  speex_echo_state_destroy(echo);
}

void RunWebRtcEcho(benchmark::State& state, const std::vector<float>& far, const std::vector<float>& mic,
                   bool high) {
  if (NoScene(state, far)) return;
  WebRtcProcessor apm(high);
  if (!apm.Ok()) {
    state.SkipWithError("the WebRTC module did not start");
    return;
  }
  const size_t frame = kRate / 100;
  std::vector<float> out(frame);
  StreamFrames(state, mic.size(), frame, 2, [&](size_t at) { apm.Frame(&far[at], &mic[at], out.data()); });
  Per10ms(state, 2.0);
}

// The client's capture chain: 20 ms packets, a playback and a capture
// packet an iteration.
void OursCaptureChain(benchmark::State& state) {
  const std::vector<float>& far = Call(20).far;
  const std::vector<float>& mic = CallMic();
  if (NoScene(state, far)) return;
  const size_t n = CaptureChain::kPacket;
  CaptureChain chain(jexbench::Counting());
  std::vector<float> out(n);
  bool ok = chain.Ok();
  uint64_t before = jexbench::g_allocations.load();
  // The next packet's playback is read too: the scene ends a packet early.
  StreamFrames(state, mic.size() - n, n, 1,
               [&](size_t at) { ok = ok && chain.Packet(&far[at + n], &mic[at], out.data()); });
  if (!ok) state.SkipWithError("the capture chain failed");
  Per10ms(state, 2.0);
  state.counters["allocs/10ms"] =
      (double)(jexbench::g_allocations.load() - before) / ((double)state.iterations() * 2.0);
}
BENCHMARK(OursCaptureChain)->Unit(benchmark::kMicrosecond);
void OursEchoCancellation(benchmark::State& state) { RunOursEcho(state, Call(20).far, CallMic()); }
BENCHMARK(OursEchoCancellation)->Unit(benchmark::kMicrosecond);
void WebRtcEchoCancellation(benchmark::State& state) {
  RunWebRtcEcho(state, Call(20).far, CallMic(), state.range(0) != 0);
}
BENCHMARK(WebRtcEchoCancellation)->ArgName("high")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
void SpeexEchoCancellation(benchmark::State& state) { RunSpeexEcho(state, Call(20).far, CallMic()); }
BENCHMARK(SpeexEchoCancellation)->Unit(benchmark::kMicrosecond);
void OursEchoCancellationRecordedRoom(benchmark::State& state) {
  RunOursEcho(state, RecordedRoomScene().far, RecordedRoomScene().mic);
}
BENCHMARK(OursEchoCancellationRecordedRoom)->Unit(benchmark::kMicrosecond);
void SpeexEchoCancellationRecordedRoom(benchmark::State& state) {
  RunSpeexEcho(state, RecordedRoomScene().far, RecordedRoomScene().mic);
}
BENCHMARK(SpeexEchoCancellationRecordedRoom)->Unit(benchmark::kMicrosecond);

void OursNoiseSuppression(benchmark::State& state) {
  Chain chain(jexbench::Counting());
  JexAudioAecEnableNs(chain.Aec());
  const std::vector<float>& x = SpeechSignal();
  std::vector<float> out(kBlock), silence(kBlock, 0.0f);
  size_t at = 0;
  uint64_t before = jexbench::g_allocations.load();
  for (auto _ : state) {
    for (int i = 0; i < 5; ++i) {
      if (at + kBlock > x.size()) at = 0;
      chain.Block(silence.data(), &x[at], out.data());
      at += kBlock;
    }
  }
  Per10ms(state, 2.0);
  state.counters["allocs/10ms"] =
      (double)(jexbench::g_allocations.load() - before) / ((double)state.iterations() * 2.0);
}
BENCHMARK(OursNoiseSuppression)->Unit(benchmark::kMicrosecond);

void SpeexNoiseSuppression(benchmark::State& state) {
  const int frame = kRate / 100;
  SpeexPreprocessState* pre = speex_preprocess_state_init(frame, kRate);
  int on = 1;
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DENOISE, &on);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_VAD, &on);
  const std::vector<float>& x = SpeechSignal();
  std::vector<spx_int16_t> b(frame);
  size_t at = 0;
  for (auto _ : state) {
    if (at + frame > x.size()) at = 0;
    for (int i = 0; i < frame; ++i) b[i] = (spx_int16_t)(x[at + i] * 32767.0f);
    speex_preprocess_run(pre, b.data());
    at += frame;
  }
  state.counters["per10ms_us"] = benchmark::Counter(
      (double)state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  speex_preprocess_state_destroy(pre);
}
BENCHMARK(SpeexNoiseSuppression)->Unit(benchmark::kMicrosecond);

// One forward and one inverse real FFT of the chain's 128 samples, through
// each variant the processor has.
void RealFft128(benchmark::State& state, const char* variant) {
  if (!JexAudioRFFTForceVariant_(variant)) {
    state.SkipWithError("the processor lacks this variant");
    return;
  }
  JexAudioRFFT fft;
  JexAudioRFFTConstruct(&fft, 128, JexAllocatorGetDefault());
  std::vector<float> x(128), spectrum(128);
  for (int i = 0; i < 128; ++i) x[i] = sinf(0.37f * i) + 0.25f * cosf(1.3f * i);
  for (auto _ : state) {
    JexAudioRFFTForwardTransform(&fft, x.data(), 128, spectrum.data());
    JexAudioRFFTInverseTransform(&fft, spectrum.data(), 128, x.data());
    benchmark::DoNotOptimize(x.data());
  }
  JexAudioRFFTDestruct(&fft);
  JexAudioRFFTForceVariant_(nullptr);
}
BENCHMARK_CAPTURE(RealFft128, portable, "portable")->Unit(benchmark::kNanosecond);
BENCHMARK_CAPTURE(RealFft128, avx2, "avx2")->Unit(benchmark::kNanosecond);

// Resampling 10 ms of 48 kHz audio to 16 kHz.
void OursResample48To16(benchmark::State& state) {
  JexAudioInterpolator ip;
  JexAudioInterpolatorConstruct(&ip, 1, JEX_AUDIO_FORMAT_FL32, JexAllocatorGetDefault());
  std::vector<float> in(480), out(160);
  for (int i = 0; i < 480; ++i) in[i] = sinf(0.05f * i);
  for (auto _ : state) {
    JexAudioInterpolatorResample(&ip, in.data(), 480, out.data(), 160, 1, JEX_AUDIO_FORMAT_FL32);
    benchmark::DoNotOptimize(out.data());
  }
  JexAudioInterpolatorDestruct(&ip);
}
BENCHMARK(OursResample48To16)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  JexAudioCommonInitialize();
  char folder[] = "/tmp/bench_audio_XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  g_folder = folder;
  // The figures process whole scenes with every processor: the smoke run
  // (which only shows that every row still runs) leaves them to
  // ./scripts/bench.
  if (JexBenchSmokeRun())
    printf("smoke run: the call, echo and noise figures are left to the full run\n");
  else
    PrintFigures();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Run("rm -rf '" + g_folder + "'");
  JexAudioCommonUninitialize();
  return 0;
}
