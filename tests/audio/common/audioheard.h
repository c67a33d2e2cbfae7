// What the far end hears of a call, shared by the tests and bench/audio.cpp.
// A scene is run twice through a processor, once with the echo inverted:
// half the difference of the two outputs is what the far end hears of the
// echo, half their sum what it hears of the rest (the room's noise, the
// near talker, the comfort noise). From them: how far the echo heard lies
// below the background heard in far talk, before and after the echo path
// changes, per 1 s window after it and per 4 ms block; the share of far
// talk blocks of digital zero; the noise reduction in the pauses; the
// background's colour in far talk against the pauses per octave band; and
// the near talker's intelligibility in double talk (STOI). Rooms that ring
// as real ones do (the reverberation carries more energy than the direct
// sound, 0.4-0.8 s RT60), a 250 ms echo path and music in the near room are
// scenes of their own, each with and without clock drift.
#ifndef TESTS_AUDIO_COMMON_AUDIOHEARD_H
#define TESTS_AUDIO_COMMON_AUDIOHEARD_H

#include "audio/common/audioharness.h"
#include "audio/common/audiostoi.h"

namespace jexaudioharness {

// A reverberant room: the direct sound, six early reflections from 3 to
// 25 ms, and a diffuse tail from 5 ms on that builds up over 20 ms and
// decays by 60 dB over rt60 below 1 kHz and over 0.6 rt60 above (walls and
// air take the highs first); the reflections and the tail together carry
// drrDb less than the direct sound (negative: more). Its length is rt60.
inline std::vector<float> ReverberantRoom(double rt60, double drrDb, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  size_t n = (size_t)(rt60 * kRate) | 1;  // odd, as RoomImpulseResponse's
  std::vector<float> h(n, 0.0f);
  h[0] = 1.0f;
  double reflections = 0;
  for (int r = 0; r < 6; ++r) {
    size_t at = (size_t)((0.003 + 0.022 * uniform(random)) * kRate);
    float a = (0.2f + 0.3f * uniform(random)) * (uniform(random) < 0.5f ? -1.0f : 1.0f);
    h[at] += a;
  }
  for (size_t i = 1; i < n; ++i) reflections += (double)h[i] * h[i];
  const double lowDecay = 6.9078 / (rt60 * kRate), highDecay = lowDecay / 0.6;
  const float pole = expf(-2.0f * (float)M_PI * 1000.0f / kRate);
  const size_t onset = kRate * 5 / 1000, build = kRate * 20 / 1000;
  std::vector<double> tail(n, 0.0);
  double tailEnergy = 0, low = 0;
  for (size_t i = onset; i < n; ++i) {
    double w = normal(random);
    low = (1 - pole) * w + pole * low;
    double ramp = std::min(1.0, (double)(i - onset) / (double)build);
    tail[i] = ramp * (low * exp(-lowDecay * (double)i) + (w - low) * exp(-highDecay * (double)i));
    tailEnergy += tail[i] * tail[i];
  }
  double target = pow(10.0, -drrDb / 10);
  double scale = sqrt(std::max(target - reflections, 0.0) / std::max(tailEnergy, 1e-20));
  for (size_t i = onset; i < n; ++i) h[i] += (float)(scale * tail[i]);
  return h;
}

// The direct-to-reverberant ratio of a response (dB): the energy within
// 2.5 ms of its peak against the rest.
inline double DirectToReverberant(const std::vector<float>& h) {
  size_t peak = 0;
  for (size_t i = 0; i < h.size(); ++i)
    if (fabsf(h[i]) > fabsf(h[peak])) peak = i;
  const size_t near = kRate * 25 / 10000;
  double direct = 0, rest = 0;
  for (size_t i = 0; i < h.size(); ++i)
    (i + near >= peak && i <= peak + near ? direct : rest) += (double)h[i] * h[i];
  return 10 * log10(direct / std::max(rest, 1e-20));
}

// Steady music: four chords of three notes (five harmonics each, the k-th
// at 1/k), 2.5 s each and round again, 30 ms cross-fades between them,
// scaled to rms.
inline std::vector<float> Music(size_t n, float rms) {
  const double chords[4][3] = {{261.63, 329.63, 392.00},   // C
                               {220.00, 261.63, 329.63},   // A minor
                               {174.61, 220.00, 261.63},   // F
                               {196.00, 246.94, 293.66}};  // G
  const size_t length = kRate * 5 / 2, fade = kRate * 30 / 1000;
  std::vector<float> x(n, 0.0f);
  for (size_t i = 0; i < n; ++i) {
    size_t chord = i / length, into = i % length;
    double t = (double)i / kRate, sum = 0;
    for (int which = 0; which < 2; ++which) {
      // The chord that plays and, over the first fade, the one before.
      double weight = which == 0 ? std::min(1.0, (double)into / fade)
                                 : 1.0 - std::min(1.0, (double)into / fade);
      if (weight <= 0 || (which == 1 && chord == 0)) continue;
      const double* notes = chords[(chord - (size_t)which) % 4];
      for (int note = 0; note < 3; ++note)
        for (int k = 1; k <= 5; ++k)
          sum += weight * sin(2 * M_PI * notes[note] * k * t + note + k) / k;
    }
    x[i] = (float)sum;
  }
  double power = 0;
  for (float v : x) power += (double)v * v;
  float scale = rms / (float)sqrt(power / (double)std::max<size_t>(n, 1));
  for (float& v : x) v *= scale;
  return x;
}

// The echo paths of a scene: the room and its delay before the change and
// after it (a louder room that rings longer), and what the near room holds.
struct HeardKind {
  const char* name;
  std::vector<float> before, after;
  double delayBefore, delayAfter;  // s
  float gainBefore, gainAfter;
  bool music;  // music in the near room beside its noise
};

// The scenes: the office of the call scene (the reverberation weaker than
// the direct sound), rooms that ring as real ones do, the same at a 250 ms
// echo path, and the same with music in the near room.
inline std::vector<HeardKind> HeardKinds() {
  std::vector<float> office1 = RoomImpulseResponse(0.15, 0.15, 11),
                     office2 = RoomImpulseResponse(0.25, 0.25, 12);
  std::vector<float> ringing1 = ReverberantRoom(0.55, -2.0, 21),
                     ringing2 = ReverberantRoom(0.8, -5.0, 22);
  return {
      {"office", office1, office2, 0.040, 0.060, 0.5f, 1.0f, false},
      {"reverberant", ringing1, ringing2, 0.040, 0.060, 0.5f, 1.0f, false},
      {"250 ms path", ringing1, ringing2, 0.250, 0.270, 0.5f, 1.0f, false},
      {"music", ringing1, ringing2, 0.040, 0.060, 0.5f, 1.0f, true},
  };
}

// A scene of a kind, its loudspeaker's clock skew off by skew, its near
// room's background at snrDb against the near talker: a second of the
// room, then the far talker's sentences a, b, a, b, each followed by 1.5 s
// of far silence; the room changes two seconds into the first b. The near
// talker speaks two seconds into the first a, at the change and two
// seconds into the second a (double talk each time). Empty when espeak-ng
// or sox fail.
inline CallScene MakeHeardScene(const std::string& folder, const HeardKind& kind, double skew,
                                double snrDb) {
  CallScene scene;
  std::vector<float> a = FarSentence(folder, 0), b = FarSentence(folder, 1);
  std::vector<float> n[3] = {
      Speech(folder, "heardnear1", "en+f3",
             "Hello, can you hear me well? I think the sound is clear now.", 0.3f),
      Speech(folder, "heardnear2", "en+f3", "Yes, let us move on to the next point on the list.",
             0.3f),
      Speech(folder, "heardnear3", "en+f3", "Could you send me the slides after the call, please?",
             0.3f)};
  if (a.empty() || b.empty() || n[0].empty() || n[1].empty() || n[2].empty()) return scene;
  scene.far.assign(kRate, 0.0f);
  size_t starts[3] = {};
  int talk = 0;
  for (const std::vector<float>* sentence : {&a, &b, &a, &b}) {
    if (talk == 0) starts[0] = scene.far.size() + (size_t)2 * kRate;
    if (talk == 1) scene.change = starts[1] = scene.far.size() + (size_t)2 * kRate;
    if (talk == 2) starts[2] = scene.far.size() + (size_t)2 * kRate;
    scene.far.insert(scene.far.end(), sentence->begin(), sentence->end());
    scene.far.insert(scene.far.end(), kRate * 3 / 2, 0.0f);
    ++talk;
  }
  size_t length = scene.far.size();
  std::vector<float> before =
      EchoPath(folder, scene.far, kind.before, kind.delayBefore, skew, kind.gainBefore);
  std::vector<float> after =
      EchoPath(folder, scene.far, kind.after, kind.delayAfter, skew, kind.gainAfter);
  if (before.size() != length || after.size() != length) return {};
  scene.echo = before;
  std::copy(after.begin() + (long)scene.change, after.end(),
            scene.echo.begin() + (long)scene.change);
  scene.nearSpeech.assign(length, 0.0f);
  for (int t = 0; t < 3; ++t) {
    for (size_t i = 0; i < n[t].size() && starts[t] + i < length; ++i)
      scene.nearSpeech[starts[t] + i] = n[t][i];
    scene.nearSpans.push_back({starts[t], std::min(length, starts[t] + n[t].size())});
  }
  std::vector<bool> truth = SpeechTruth(scene.nearSpeech);
  double speech = 0;
  size_t count = 0;
  for (size_t k = 0; k < truth.size(); ++k)
    if (truth[k]) speech += Power(scene.nearSpeech, k * kBlock, (k + 1) * kBlock), count += kBlock;
  float rms = (float)sqrt(speech / (double)std::max<size_t>(count, 1) * pow(10.0, -snrDb / 10));
  // With music the room's noise is 15 dB below it.
  scene.noise =
      Noise(folder, "pinknoise", (double)length / kRate + 1, kind.music ? rms * 0.178f : rms);
  if (scene.noise.size() < length) return {};
  scene.noise.resize(length);
  if (kind.music) {
    std::vector<float> music = Music(length, rms);
    for (size_t i = 0; i < length; ++i) scene.noise[i] += music[i];
  }
  scene.snrDb = snrDb;
  scene.skew = skew;
  scene.delayMs = (int)lround(kind.delayBefore * 1000);
  return scene;
}

// Processors that do nothing: an output of zeros, and the microphone as it
// is. A figure that one of them reaches measures nothing.
inline CallProcessor ZeroProcessor() {
  return {"zeros", 0, [](const std::vector<float>&, const std::vector<float>& mic) {
            return std::vector<float>(mic.size(), 0.0f);
          }};
}

inline CallProcessor MicrophoneProcessor() {
  return {"microphone", 0,
          [](const std::vector<float>&, const std::vector<float>& mic) { return mic; }};
}

const int kOctaveBands = 8;  // 63 Hz to 8 kHz (the last one cut at 8 kHz)
const double kOctaveCentres[kOctaveBands] = {63, 125, 250, 500, 1000, 2000, 4000, 8000};

struct HeardFigures {
  double belowBefore, belowAfter;  // dB the echo heard lies below the rest heard in far talk
  double erleBefore, erleAfter;    // dB: the echo at the microphone against the echo heard
  std::vector<double> windows;     // belowAfter of each 1 s window from the change on, 250 ms apart
  double worstWindow;              // the least of them
  double worstBlock;               // dB: the least ERLE of a far-talk block
  double passedBlocks;             // far-talk blocks with less than 3 dB of ERLE
  double zeroBlocks;               // far-talk blocks of digital zero (16 bits)
  double noiseReduction;           // dB in the pauses
  // dB: the rest heard in far talk against it in the pauses, less the
  // near room's own change between them (roomBands)
  double bands[kOctaveBands];
  double worstBand;                // the largest departure among them
  double bandsBefore[kOctaveBands];  // the same in far talk before the change
  double worstBandBefore;
  double roomBands[kOctaveBands], roomBandsBefore[kOctaveBands];  // dB: the near room's own
  double stoi;                     // the near talker's in double talk
  double nearKept;                 // dB of the near talker kept
};

// The scene's 4 ms blocks by what the microphone holds, from the third
// second on: far talk (the echo 10 dB above the room's noise, the near
// talker silent within 100 ms), the pauses (the echo 20 dB below the noise,
// the near talker silent).
struct HeardBlocks {
  std::vector<double> echo, noise;
  std::vector<bool> farTalk, pause;
  size_t blocks = 0, settle = 0, change = 0;

  explicit HeardBlocks(const CallScene& scene)
      : echo(BlockPowers(scene.echo)), noise(BlockPowers(scene.noise)) {
    blocks = echo.size();
    settle = (size_t)2 * kRate / kBlock;
    change = scene.change / kBlock;
    double noiseMean = 0;
    for (double v : noise) noiseMean += v;
    noiseMean /= (double)std::max<size_t>(blocks, 1);
    std::vector<bool> truth = SpeechTruth(scene.nearSpeech), near(blocks, false);
    const size_t hang = (size_t)kRate / 10 / kBlock;
    for (size_t b = 0; b < truth.size() && b < blocks; ++b)
      if (truth[b])
        for (size_t c = b >= hang ? b - hang : 0; c <= b + hang && c < blocks; ++c) near[c] = true;
    farTalk.assign(blocks, false);
    pause.assign(blocks, false);
    for (size_t b = settle; b < blocks; ++b) {
      farTalk[b] = !near[b] && echo[b] > 10 * noiseMean;
      pause[b] = !near[b] && echo[b] < 0.01 * noiseMean;
    }
  }
};

// The mean power spectrum (513 bins of a 1024-point transform) of the
// 512-sample Hann frames centred on every fourth of the blocks chosen.
inline std::vector<double> MeanSpectrum(const std::vector<float>& x,
                                        const std::vector<bool>& chosen, size_t lag,
                                        size_t* frames) {
  const size_t length = 512, fft = 1024;
  std::vector<double> w(length), frame(length), power, sum(fft / 2 + 1, 0.0);
  for (size_t i = 0; i < length; ++i) w[i] = 0.5 - 0.5 * cos(2 * M_PI * ((double)i + 0.5) / length);
  *frames = 0;
  for (size_t b = 0; b < chosen.size(); b += 4) {
    if (!chosen[b]) continue;
    long start = (long)(b * kBlock + lag) + kBlock / 2 - (long)length / 2;
    if (start < 0 || (size_t)start + length > x.size()) continue;
    for (size_t i = 0; i < length; ++i) frame[i] = x[(size_t)start + i];
    jexaudiostoi::PowerSpectrum(frame.data(), w.data(), length, fft, &power);
    for (size_t k = 0; k < sum.size(); ++k) sum[k] += power[k];
    ++*frames;
  }
  for (double& v : sum) v /= (double)std::max<size_t>(*frames, 1);
  return sum;
}

// Each octave band's power in a mean spectrum of MeanSpectrum's.
inline void OctavePowers(const std::vector<double>& spectrum, double* bands) {
  const double binHz = (double)kRate / 1024;
  for (int o = 0; o < kOctaveBands; ++o) {
    double from = kOctaveCentres[o] / sqrt(2.0),
           to = std::min(kOctaveCentres[o] * sqrt(2.0), kRate / 2.0);
    bands[o] = 0;
    for (size_t k = 0; k < spectrum.size(); ++k)
      if ((double)k * binHz >= from && (double)k * binHz < to) bands[o] += spectrum[k];
  }
}

// The figures of a processor's two outputs of a scene: plus for the scene
// as it is, minus for the scene with its echo inverted.
inline HeardFigures MeasureHeardOutputs(const CallScene& scene, const std::vector<float>& plus,
                                        const std::vector<float>& minus, size_t lag) {
  HeardBlocks k(scene);
  HeardFigures f{};
  std::vector<float> echo(plus.size()), rest(plus.size());
  for (size_t i = 0; i < plus.size(); ++i) {
    float m = i < minus.size() ? minus[i] : 0.0f;
    echo[i] = 0.5f * (plus[i] - m);
    rest[i] = 0.5f * (plus[i] + m);
  }
  // A 16-bit stream carries nothing below its quantisation noise: each
  // block's echo and rest count at least that much.
  const double quantisation = (double)kBlock / (12.0 * 32768.0 * 32768.0);
  std::vector<double> heardEcho(k.blocks), heardRest(k.blocks);
  for (size_t b = 0; b < k.blocks; ++b) {
    heardEcho[b] = OutputPower(echo, b, lag) + quantisation;
    heardRest[b] = OutputPower(rest, b, lag) + quantisation;
  }
  size_t settled = k.change + (size_t)kRate / kBlock;
  double in[2] = {}, heard[2] = {}, restSum[2] = {};
  size_t farBlocks = 0, zeros = 0, passed = 0;
  f.worstBlock = 1e9;
  for (size_t b = k.settle; b < k.blocks; ++b) {
    if (!k.farTalk[b]) continue;
    ++farBlocks;
    bool zero = true;
    for (size_t i = b * kBlock + lag; i < (b + 1) * kBlock + lag && i < plus.size(); ++i)
      zero = zero && fabsf(plus[i]) < 0.5f / 32768.0f;
    zeros += zero;
    double erle = Ratio(k.echo[b], heardEcho[b]);
    f.worstBlock = std::min(f.worstBlock, erle);
    passed += erle < 3.0;
    int part = b < k.change ? 0 : (b >= settled ? 1 : -1);
    if (part < 0) continue;
    in[part] += k.echo[b];
    heard[part] += heardEcho[b];
    restSum[part] += heardRest[b];
  }
  f.belowBefore = Ratio(restSum[0], heard[0]);
  f.belowAfter = Ratio(restSum[1], heard[1]);
  f.erleBefore = Ratio(in[0], heard[0]);
  f.erleAfter = Ratio(in[1], heard[1]);
  f.zeroBlocks = (double)zeros / (double)std::max<size_t>(farBlocks, 1);
  f.passedBlocks = (double)passed / (double)std::max<size_t>(farBlocks, 1);
  const size_t window = (size_t)kRate / kBlock, step = window / 4;
  f.worstWindow = 1e9;
  for (size_t w = k.change; w + window <= k.blocks; w += step) {
    double e = 0, r = 0;
    size_t n = 0;
    for (size_t b = w; b < w + window; ++b)
      if (k.farTalk[b]) e += heardEcho[b], r += heardRest[b], ++n;
    if (n < window / 10) {
      f.windows.push_back(NAN);
      continue;
    }
    f.windows.push_back(Ratio(r, e));
    f.worstWindow = std::min(f.worstWindow, f.windows.back());
  }
  double quietIn = 0, quietOut = 0;
  for (size_t b = k.settle; b < k.blocks; ++b)
    if (k.pause[b]) quietIn += k.noise[b], quietOut += OutputPower(plus, b, lag) + quantisation;
  f.noiseReduction = Ratio(quietIn, quietOut);
  size_t farFrames = 0, pauseFrames = 0;
  double far[kOctaveBands], pause[kOctaveBands];
  // Before the change the rest in far talk is the comfort noise and what
  // the suppression leaves of the room; after it, also what a processor's
  // choices let through differently of the echo and of its inverse.
  std::vector<bool> before = k.farTalk;
  for (size_t b = k.change; b < before.size(); ++b) before[b] = false;
  double farBefore[kOctaveBands];
  OctavePowers(MeanSpectrum(rest, k.farTalk, lag, &farFrames), far);
  OctavePowers(MeanSpectrum(rest, before, lag, &farFrames), farBefore);
  OctavePowers(MeanSpectrum(rest, k.pause, lag, &pauseFrames), pause);
  // What the near room itself did between the same blocks: music changes
  // its chord every 2.5 s, so that far talk and the pauses hear different
  // shares of each (the 125 Hz octave, which only one chord's lowest note
  // reaches, 3.2-3.4 dB louder in far talk at the microphone), and even a
  // room's steady noise differs a few tenths of a dB between them. The
  // departure of the rest heard is the processor's change of colour: its
  // own from the pauses less the room's.
  double roomFar[kOctaveBands], roomFarBefore[kOctaveBands], roomPause[kOctaveBands];
  size_t roomFrames = 0;
  OctavePowers(MeanSpectrum(scene.noise, k.farTalk, 0, &roomFrames), roomFar);
  OctavePowers(MeanSpectrum(scene.noise, before, 0, &roomFrames), roomFarBefore);
  OctavePowers(MeanSpectrum(scene.noise, k.pause, 0, &roomFrames), roomPause);
  f.worstBand = f.worstBandBefore = 0;
  for (int o = 0; o < kOctaveBands; ++o) {
    // The floor of a 16-bit stream in a band (a bin's share of it, about).
    const double floor = 1e-9;
    f.roomBands[o] = Ratio(roomFar[o] + floor, roomPause[o] + floor);
    f.roomBandsBefore[o] = Ratio(roomFarBefore[o] + floor, roomPause[o] + floor);
    f.bands[o] = Ratio(far[o] + floor, pause[o] + floor) - f.roomBands[o];
    f.bandsBefore[o] = Ratio(farBefore[o] + floor, pause[o] + floor) - f.roomBandsBefore[o];
    if (fabs(f.bands[o]) > fabs(f.worstBand)) f.worstBand = f.bands[o];
    if (fabs(f.bandsBefore[o]) > fabs(f.worstBandBefore)) f.worstBandBefore = f.bandsBefore[o];
  }
  // The near talker's utterances, the output taken lag samples later.
  std::vector<float> talker, output;
  for (const std::pair<size_t, size_t>& span : scene.nearSpans)
    for (size_t i = span.first; i < span.second; ++i) {
      talker.push_back(scene.nearSpeech[i]);
      output.push_back(i + lag < plus.size() ? plus[i + lag] : 0.0f);
    }
  f.stoi = jexaudiostoi::Stoi(talker, output, kRate);
  f.nearKept = NearSpeechKept(scene.nearSpeech, plus, lag);
  return f;
}

inline HeardFigures MeasureHeard(const CallScene& scene, const CallProcessor& processor) {
  std::vector<float> plus = processor.run(scene.far, scene.Mic(true, true, 1.0f));
  std::vector<float> minus = processor.run(scene.far, scene.Mic(true, true, -1.0f));
  return MeasureHeardOutputs(scene, plus, minus, processor.lag);
}

}  // namespace jexaudioharness

#endif
