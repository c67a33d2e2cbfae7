// Voice processing beside the WebRTC audio processing module and speexdsp
// in the same run. First the heard table: what the far end hears of the
// echo and of the rest, taken apart by running each scene again with its
// echo inverted (audio/common/audioheard.h), in four kinds of scene (an
// office, rooms that ring as real ones do, the same at a 250 ms echo path,
// the same with music in the near room), each with and without 100 ppm
// drift, at 20 and 10 dB SNR; through our capture chain as the client runs
// it, the WebRTC module as a client configures it (told the delay, default
// and high levels) and in its delay-agnostic mode, speexdsp, and an output
// of zeros and the untouched microphone, whose figures show what doing
// nothing scores. Then the harness's older figures (a recorded room, noise
// suppression, voice activity, gain control). The benchmarks then time the
// processing of 10 ms of audio by each. allocs/10ms counts the allocations
// our chain made through its allocator while timed.
#include <benchmark/benchmark.h>

#include "audio/common/audioheard.h"
#include "audio/common/webrtcreference.h"
#include "benchfolder.h"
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

// The processors of the heard table, for a scene that a client reports
// delayMs of playback-to-capture delay for: ours as the client runs it
// (the capture chain: echo cancellation, then the chain's residual and
// noise suppression); the WebRTC module as a client configures it (told
// the delay) at its default and high levels, and in its delay-agnostic
// mode (extended filter, no delay reported); speexdsp with its residual
// suppression, its far signal lined up with the echo (10 ms short of the
// reported delay) and a 128 ms filter; and the two that do nothing.
std::vector<CallProcessor> CallProcessors(int delayMs) {
  JexAllocator* a = JexAllocatorGetDefault();
  size_t speexDelay = (size_t)std::max(delayMs - 10, 0) * kRate / 1000;
  return {
      {"ours", kOursLag,
       [a](const std::vector<float>& f, const std::vector<float>& m) {
         return RunCaptureChain(f, m, a);
       }},
      {"WebRTC default", kWebRtcLag,
       [delayMs](const std::vector<float>& f, const std::vector<float>& m) {
         return RunWebRtc(f, m, false, delayMs);
       }},
      {"WebRTC high", kWebRtcLag,
       [delayMs](const std::vector<float>& f, const std::vector<float>& m) {
         return RunWebRtc(f, m, true, delayMs);
       }},
      {"WebRTC agnostic", kWebRtcLag,
       [](const std::vector<float>& f, const std::vector<float>& m) {
         return RunWebRtc(f, m, false);
       }},
      {"speexdsp", kSpeexLag,
       [speexDelay](const std::vector<float>& f, const std::vector<float>& m) {
         return RunSpeex(f, m, true, speexDelay);
       }},
      ZeroProcessor(),
      MicrophoneProcessor(),
  };
}

// The heard table's scenes: each kind with and without drift (the 20 dB
// ones; the 10 dB ones are the same with louder noise).
struct HeardCell {
  std::string kind;
  double skew;
  CallScene scene;
};

const std::vector<HeardCell>& HeardCells() {
  static std::vector<HeardCell> cells = [] {
    std::vector<HeardCell> out;
    for (const HeardKind& kind : HeardKinds())
      for (double skew : {0.0, kCallSkew}) {
        CallScene scene = MakeHeardScene(g_folder, kind, skew, 20);
        if (scene.far.empty()) return std::vector<HeardCell>();
        out.push_back({kind.name, skew, scene});
      }
    return out;
  }();
  return cells;
}

// What the goals compare: ours against the WebRTC module at its default
// level told the delay, in one cell.
struct HeardGoals {
  int cells = 0, before = 0, after = 0, windows = 0, bands = 0, bandsAll = 0, stoi = 0;
};

void PrintHeardCell(const std::string& title, const CallScene& scene, HeardGoals* goals) {
  printf("  %s\n", title.c_str());
  std::vector<CallProcessor> processors = CallProcessors(scene.delayMs);
  std::vector<HeardFigures> figures;
  for (const CallProcessor& p : processors) figures.push_back(MeasureHeard(scene, p));
  const HeardFigures& module = figures[1];
  for (size_t i = 0; i < processors.size(); ++i) {
    const HeardFigures& f = figures[i];
    // The worst 1 s window after the change against the module's same window.
    double against = 1e9;
    for (size_t w = 0; w < f.windows.size() && w < module.windows.size(); ++w)
      if (!std::isnan(f.windows[w]) && !std::isnan(module.windows[w]))
        against = std::min(against, f.windows[w] - module.windows[w]);
    printf(
        "    %-16s %+6.1f %+6.1f | %5.1f %5.1f | %+6.1f %+6.1f | %5.1f %5.1f %% | %5.1f %% | %5.1f "
        "| %+5.1f %+5.1f | %.3f %+6.2f\n",
        processors[i].name.c_str(), f.belowBefore, f.belowAfter, f.erleBefore, f.erleAfter,
        f.worstWindow, against, f.worstBlock, f.passedBlocks * 100, f.zeroBlocks * 100,
        f.noiseReduction, f.worstBandBefore, f.worstBand, f.stoi, f.nearKept);
    if (i == 0) {
      ++goals->cells;
      goals->before += f.belowBefore >= module.belowBefore;
      goals->after += f.belowAfter >= module.belowAfter;
      goals->windows += against >= -6.0;
      goals->bands += fabs(f.worstBandBefore) <= 3.0;
      goals->bandsAll += fabs(f.worstBand) <= 3.0;
      goals->stoi += f.stoi >= module.stoi;
    }
  }
  printf("    ours per octave band, 63 Hz to 8 kHz: before the change");
  for (int o = 0; o < kOctaveBands; ++o) printf(" %+.1f", figures[0].bandsBefore[o]);
  printf(" dB; all far talk");
  for (int o = 0; o < kOctaveBands; ++o) printf(" %+.1f", figures[0].bands[o]);
  printf(" dB\n    the near room's own change, taken off those: before the change");
  for (int o = 0; o < kOctaveBands; ++o) printf(" %+.1f", figures[0].roomBandsBefore[o]);
  printf(" dB; all far talk");
  for (int o = 0; o < kOctaveBands; ++o) printf(" %+.1f", figures[0].roomBands[o]);
  printf(" dB\n");
}

void PrintHeardFigures() {
  const std::vector<HeardCell>& cells = HeardCells();
  if (cells.empty()) {
    printf("heard table: espeak-ng or sox missing, no figures\n");
    return;
  }
  const CallScene& first = cells.front().scene;
  printf(
      "what the far end hears (%.1f s scenes: espeak-ng far talk a, b, a, b, the echo path "
      "changing 2 s into the first b at %.1f s to a louder room that rings longer; the near talker "
      "2 s into the first a, at the change and 2 s into the second a):\n",
      (double)first.far.size() / kRate, (double)first.change / kRate);
  for (const HeardKind& kind : HeardKinds())
    printf(
        "  %-12s rooms: %.0f ms RT60, DRR %+.1f dB, %.0f ms delay; then %.0f ms RT60, DRR %+.1f "
        "dB, %.0f ms delay, %+.0f dB%s\n",
        kind.name, ReverberationTime(kind.before) * 1e3, DirectToReverberant(kind.before),
        kind.delayBefore * 1e3, ReverberationTime(kind.after) * 1e3,
        DirectToReverberant(kind.after), kind.delayAfter * 1e3,
        20 * log10(kind.gainAfter / kind.gainBefore),
        kind.music ? "; music in the near room, its noise 15 dB below"
                   : "; pink noise in the near room");
  // Each processor's lag, measured on the near talker alone.
  {
    const CallScene& s = first;
    size_t from = s.nearSpans[0].first - kRate;
    std::vector<float> talker(s.nearSpeech.begin() + (long)from,
                              s.nearSpeech.begin() + (long)from + 4 * kRate);
    std::vector<float> silence(talker.size(), 0.0f);
    printf("  lag (samples, assumed / measured on the near talker alone):");
    for (const CallProcessor& p : CallProcessors(s.delayMs))
      if (p.name != "zeros")
        printf(" %s %zu / %zu;", p.name.c_str(), p.lag,
               MeasureLag(talker, p.run(silence, talker), 320));
    printf("\n");
  }
  printf(
      "  columns: echo below the rest heard in far talk, before / after the change (dB) | ERLE "
      "with the noise present, before / after (dB) | the worst 1 s window after the change, and "
      "its worst against the WebRTC default's same window (dB) | the worst far-talk block's ERLE "
      "(dB), blocks under 3 dB | far-talk blocks of digital zero | noise reduction in the pauses "
      "(dB) | the largest octave band departure of the rest in far talk from the pauses (less the "
      "near room's own), before the change and in all far talk (dB) | near talker STOI in double "
      "talk, near talker kept (dB)\n");
  HeardGoals goals;
  for (const HeardCell& cell : cells)
    for (double snr : {20.0, 10.0}) {
      char title[160];
      snprintf(title, sizeof title, "%s, %s, %.0f dB SNR, told %d ms:", cell.kind.c_str(),
               cell.skew == 0 ? "no drift" : "100 ppm drift", snr, cell.scene.delayMs);
      PrintHeardCell(title, snr == 20 ? cell.scene : WithSnr(cell.scene, snr), &goals);
    }
  printf(
      "  ours against the WebRTC default told the delay, in %d cells: echo below the rest at least "
      "the module's before the change in %d, after it in %d; no 1 s window 6 dB worse in %d; "
      "the rest within 3 dB of the pauses in every band in %d before the change, %d in all far "
      "talk; near STOI at least the module's in %d\n",
      goals.cells, goals.before, goals.after, goals.windows, goals.bands, goals.bandsAll,
      goals.stoi);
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
  PrintHeardFigures();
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

// The scene of the timed rows: rooms that ring, 100 ppm drift, 20 dB SNR.
const CallScene& TimedScene() {
  static CallScene scene = MakeHeardScene(g_folder, HeardKinds()[1], kCallSkew, 20);
  return scene;
}

// Its microphone: echo, noise and the near talker.
const std::vector<float>& CallMic() {
  static std::vector<float> mic = TimedScene().far.empty() ? std::vector<float>()
                                                           : TimedScene().Mic(true, true);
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

void RunWebRtcEcho(benchmark::State& state, const std::vector<float>& far,
                   const std::vector<float>& mic, bool high, int delayMs) {
  if (NoScene(state, far)) return;
  WebRtcProcessor apm(high, delayMs);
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
  const std::vector<float>& far = TimedScene().far;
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
void OursEchoCancellation(benchmark::State& state) {
  RunOursEcho(state, TimedScene().far, CallMic());
}
BENCHMARK(OursEchoCancellation)->Unit(benchmark::kMicrosecond);
// The module told the delay (told:1) or in its delay-agnostic mode
// (told:0), at its default (high:0) or high level.
void WebRtcEchoCancellation(benchmark::State& state) {
  RunWebRtcEcho(state, TimedScene().far, CallMic(), state.range(1) != 0,
                state.range(0) != 0 ? TimedScene().delayMs : kWebRtcAgnostic);
}
BENCHMARK(WebRtcEchoCancellation)
    ->ArgNames({"told", "high"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMicrosecond);
void SpeexEchoCancellation(benchmark::State& state) {
  RunSpeexEcho(state, TimedScene().far, CallMic());
}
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
  // Two frames (20 ms) an iteration, as ours runs 20 ms an iteration: the
  // pairing compares the two rows' time per iteration.
  StreamFrames(state, x.size(), frame, 2, [&](size_t at) {
    for (int i = 0; i < frame; ++i) b[i] = (spx_int16_t)(x[at + i] * 32767.0f);
    speex_preprocess_run(pre, b.data());
  });
  Per10ms(state, 2.0);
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
  // The scenes' files lie in the process's folder, which goes with the
  // process, also when it is stopped.
  g_folder = jexbench::RunFolder();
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
  JexAudioCommonUninitialize();
  return 0;
}
