// Quality harness of the voice processing, shared by the tests (which bound
// the figures) and bench/audio.cpp (which prints them beside speexdsp's and
// times both). Signals come from espeak-ng (speech) and sox (noise); the echo
// path convolves the far end with a room impulse response (a synthetic one,
// or one measured at run time through sox's reverberator), delays it and
// runs it at a slightly different clock.
#ifndef TESTS_AUDIO_COMMON_AUDIOHARNESS_H
#define TESTS_AUDIO_COMMON_AUDIOHARNESS_H

#include <math.h>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "jex/audio/common/jexaudioaec.h"
#include "jex/audio/common/jexaudioagc.h"
#include "jex/audio/common/jexaudioprocessing.h"

namespace jexaudioharness {

const int kRate = 16000;
const int kBlock = 64;  // 4 ms

inline bool Run(const std::string& command) { return system((command + " >/dev/null 2>&1").c_str()) == 0; }

// sox with its random choices (the noise generators' seeds) fixed and
// without dither, so that every run makes the same signals and a signal's
// silence stays digital silence.
inline std::string Sox() { return "sox -R -D"; }

inline std::vector<float> ReadRaw(const std::string& path) {
  std::vector<float> out;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  int16_t buffer[4096];
  size_t n;
  while ((n = fread(buffer, 2, 4096, f)) > 0)
    for (size_t i = 0; i < n; ++i) out.push_back(buffer[i] / 32768.0f);
  fclose(f);
  return out;
}

// Speech of one voice at 16 kHz, peak-normalised to `peak`.
inline std::vector<float> Speech(const std::string& folder, const std::string& name,
                                 const std::string& voice, const std::string& text, float peak) {
  std::string wav = folder + "/" + name + ".wav", raw = folder + "/" + name + ".raw";
  if (!Run("espeak-ng -v " + voice + " -s 150 -w '" + wav + "' '" + text + "'")) return {};
  if (!Run(Sox() + " '" + wav + "' -r " + std::to_string(kRate) + " -c 1 -b 16 -e signed-integer -t raw '" +
           raw + "'"))
    return {};
  std::vector<float> x = ReadRaw(raw);
  float m = 0;
  for (float v : x) m = std::max(m, fabsf(v));
  if (m > 0)
    for (float& v : x) v *= peak / m;
  return x;
}

// Noise from sox ("pinknoise", "whitenoise", "brownnoise"), repeatable.
inline std::vector<float> Noise(const std::string& folder, const std::string& kind, double seconds,
                                float rms) {
  std::string raw = folder + "/" + kind + ".raw";
  if (!Run(Sox() + " -n -r " + std::to_string(kRate) + " -c 1 -b 16 -e signed-integer -t raw '" + raw +
           "' synth " + std::to_string(seconds) + " " + kind + " vol 0.5"))
    return {};
  std::vector<float> x = ReadRaw(raw);
  double sum = 0;
  for (float v : x) sum += (double)v * v;
  float scale = x.empty() ? 0 : rms / (float)sqrt(sum / x.size());
  for (float& v : x) v *= scale;
  return x;
}

// A room: direct path, then an exponentially decaying tail (RT60 seconds).
inline std::vector<float> RoomImpulseResponse(double rt60, double seconds, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  size_t n = (size_t)(seconds * kRate) | 1;  // odd: sox's fir centres a whole number of taps
  std::vector<float> h(n, 0.0f);
  h[0] = 1.0f;
  double decay = 6.9078 / (rt60 * kRate);  // 60 dB over rt60
  for (size_t i = 16; i < n; ++i) h[i] = 0.05f * normal(random) * (float)exp(-decay * (double)i);
  return h;
}

inline void WriteRaw(const std::string& path, const std::vector<float>& x) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  for (float v : x) {
    int16_t s = (int16_t)std::max(-32768.0f, std::min(32767.0f, v * 32768.0f));
    fwrite(&s, 2, 1, f);
  }
  fclose(f);
}

// A room measured at run time: an impulse played through sox's reverberator
// (reverberance 50 %, high-frequency damping 50 %, room scale 60 %), its
// direct sound and reflections over `seconds`; empty when sox fails.
inline std::vector<float> MeasuredRoomImpulseResponse(const std::string& folder, double seconds) {
  size_t n = (size_t)(seconds * kRate) | 1;  // odd, as RoomImpulseResponse's
  std::vector<float> impulse(n, 0.0f);
  impulse[0] = 0.5f;
  std::string in = folder + "/impulse.raw", out = folder + "/response.raw";
  WriteRaw(in, impulse);
  std::string raw = " -t raw -r " + std::to_string(kRate) + " -c 1 -b 16 -e signed-integer ";
  if (!Run(Sox() + raw + "'" + in + "'" + raw + "'" + out + "' reverb 50 50 60")) return {};
  std::vector<float> h = ReadRaw(out);
  if (h.empty()) return {};
  h.resize(n, 0.0f);
  for (float& v : h) v *= 2.0f;  // to a unit impulse
  return h;
}

// A response's reverberation time (s): Schroeder's backward integral from
// -5 to -25 dB, extrapolated to 60 dB (0 when it decays less).
inline double ReverberationTime(const std::vector<float>& h) {
  std::vector<double> tail(h.size() + 1, 0.0);
  for (size_t i = h.size(); i-- > 0;) tail[i] = tail[i + 1] + (double)h[i] * h[i];
  size_t from = 0, to = 0;
  while (from < h.size() && tail[from] > tail[0] * pow(10.0, -0.5)) ++from;
  to = from;
  while (to < h.size() && tail[to] > tail[0] * pow(10.0, -2.5)) ++to;
  return to < h.size() ? 3.0 * (double)(to - from) / kRate : 0.0;
}

// far * h, delayed, played at a clock (1 + skew) times faster, times gain:
// sox convolves (fir), delays and changes the speed; the result has the far
// signal's length. sox's fir takes the filter as linear phase and advances
// its output by half the taps, so the delay adds them back.
inline std::vector<float> EchoPath(const std::string& folder, const std::vector<float>& far,
                                   const std::vector<float>& h, double delaySeconds, double skew,
                                   float gain) {
  std::string farPath = folder + "/echofar.raw", rir = folder + "/rir.txt",
              out = folder + "/echo.raw";
  WriteRaw(farPath, far);
  FILE* f = fopen(rir.c_str(), "w");
  if (f == nullptr) return {};
  for (float v : h) fprintf(f, "%.9g\n", v * gain);
  fclose(f);
  char speed[32];
  snprintf(speed, sizeof speed, "%.7f", 1.0 + skew);
  std::string raw = " -t raw -r " + std::to_string(kRate) + " -c 1 -b 16 -e signed-integer ";
  if (!Run(Sox() + raw + "'" + farPath + "'" + raw + "'" + out + "' fir '" + rir + "' delay " +
           std::to_string(delaySeconds + (double)(h.size() - 1) / 2 / kRate) + " speed " + speed))
    return {};
  std::vector<float> echo = ReadRaw(out);
  echo.resize(far.size(), 0.0f);
  return echo;
}

// The capture chain around the echo canceller: 8 ms frames every 4 ms, sine
// analysis and synthesis windows, noise tracking and voice activity per
// segment, for the far and the near side.
class Chain {
 public:
  explicit Chain(JexAllocator* a) : allocator_(a) {
    ok_ = JexAudioAecConstruct(&aec_, kRate, 0, kRate, 10, a) != nullptr;
    ok_ = ok_ && JexAudioProcessingWindowConstruct(&window_, JEX_AUDIOWINDOWTYPE_Sine, 2 * kBlock, a);
    ok_ = ok_ && JexAudioRFFTConstruct(&fft_, 2 * kBlock, a);
    for (Side* s : {&far_, &near_}) {
      bool dual = s == &far_;
      ok_ = ok_ && JexAudioSegmentConstruct(&s->segment, 2 * kBlock, 2 * kBlock, 0, 0, dual, a);
      ok_ = ok_ && JexAudioBackgroundNoiseTrackerConstruct(&s->tracker, kRate, 3.0f, 4.0f, kBlock + 1, a);
      ok_ = ok_ && JexAudioVadInternalConstruct(&s->vad, kRate, 2 * kBlock, 15, a);
      ok_ = ok_ && JexAudioVadInternalSetBandInfo(&s->vad, kJexAudioVadTwelveBands, 12);
      s->frame.assign(2 * kBlock, 0.0f);
    }
    tail_.assign(kBlock, 0.0f);
  }
  ~Chain() {
    for (Side* s : {&far_, &near_}) {
      JexAudioVadInternalDestruct(&s->vad);
      JexAudioBackgroundNoiseTrackerDestruct(&s->tracker);
      JexSharedPtrDestruct(&s->segment);
    }
    JexAudioRFFTDestruct(&fft_);
    JexAudioProcessingWindowDestruct(&window_);
    JexAudioAecDestruct(&aec_);
  }
  bool Ok() const { return ok_; }
  JexAudioAec* Aec() { return &aec_; }

  // One 4 ms block of far and near samples in, kBlock processed samples out;
  // farSpeech and nearSpeech receive the two detectors' decisions.
  // The near analysis of the last block: voice decision and VAD level.
  float NearLevel() { return JexAudioSegmentGet(&near_.segment)->vadLevel; }

  void Block(const float* far, const float* mic, float* out, bool* farSpeech = nullptr,
             bool* nearSpeech = nullptr) {
    // The far side is analysed for the echo canceller (or a caller that asks
    // for its voice decision) only: noise suppression alone never reads it.
    if (JexAudioAecIsEnabled(&aec_) || farSpeech != nullptr) {
      JexAudioSegmentImpl* f = Analyse(&far_, far);
      if (farSpeech != nullptr) *farSpeech = f->speech != 0;
      JexAudioAecAddPlayback(&aec_, f);
    }
    JexAudioSegmentImpl* n = Analyse(&near_, mic);
    if (nearSpeech != nullptr) *nearSpeech = n->speech != 0;
    JexAudioAecProcessCapture(&aec_, n);
    JexAudioSegmentImplInverseTransform(n, &fft_);
    const float* w = window_.coefficients;
    for (int i = 0; i < kBlock; ++i) {
      out[i] = tail_[i] + n->timeData[i] * w[i];
      tail_[i] = n->timeData[kBlock + i] * w[kBlock + i];
    }
  }

 private:
  struct Side {
    JexAudioSegment segment;
    JexAudioBackgroundNoiseTracker tracker;
    JexAudioVadInternal vad;
    std::vector<float> frame;
  };
  JexAudioSegmentImpl* Analyse(Side* s, const float* block) {
    memmove(s->frame.data(), s->frame.data() + kBlock, kBlock * sizeof(float));
    memcpy(s->frame.data() + kBlock, block, kBlock * sizeof(float));
    JexAudioSegmentImpl* seg = JexAudioSegmentGet(&s->segment);
    JexAudioSegmentImplSetInput(seg, s->frame.data(), 2 * kBlock);
    JexAudioSegmentImplApplyWindow(seg, &window_);
    JexAudioSegmentImplForwardTransform(seg, &fft_);
    JexAudioSegmentImplCalculatePower(seg);
    JexAudioSegmentImplCalculateNoisePower(seg, &s->tracker);
    JexAudioSegmentImplComputeVad(seg, &s->vad);
    return seg;
  }
  JexAllocator* allocator_;
  bool ok_ = false;
  JexAudioAec aec_;
  JexAudioProcessingWindow window_;
  JexAudioRFFT fft_;
  Side far_, near_;
  std::vector<float> tail_;
};

inline double Power(const std::vector<float>& x, size_t from, size_t to) {
  double s = 0;
  for (size_t i = from; i < to && i < x.size(); ++i) s += (double)x[i] * x[i];
  return s;
}

// The scene of the echo tests: far speech with pauses, its echo at the
// microphone with a little room noise.
struct EchoScene {
  std::vector<float> far, mic, echo;
  std::vector<float> nearSpeech;  // the near talker alone, when there is one
};

// The far talker's two sentences (which: 0 or 1), two voices.
inline std::vector<float> FarSentence(const std::string& folder, int which) {
  if (which == 0)
    return Speech(folder, "far1", "en-us",
                  "The quick brown fox jumps over the lazy dog while the band plays "
                  "on. Seven silver swans swam silently southward in the evening.",
                  0.5f);
  return Speech(folder, "far2", "en",
                "Please call Stella and ask her to bring these things with her "
                "from the store, six spoons of fresh snow peas.",
                0.5f);
}

// room: the echo path's impulse response (empty: the synthetic room of 150 ms
// RT60 over 120 ms).
inline EchoScene MakeEchoScene(const std::string& folder, double skew,
                               const std::vector<float>& room = {}) {
  EchoScene scene;
  std::vector<float> a = FarSentence(folder, 0), b = FarSentence(folder, 1);
  if (a.empty() || b.empty()) return scene;
  scene.far = a;
  scene.far.insert(scene.far.end(), kRate / 2, 0.0f);
  scene.far.insert(scene.far.end(), b.begin(), b.end());
  scene.far.insert(scene.far.end(), a.begin(), a.end());
  scene.far.insert(scene.far.end(), b.begin(), b.end());
  std::vector<float> h = room.empty() ? RoomImpulseResponse(0.15, 0.12, 11) : room;
  scene.echo = EchoPath(folder, scene.far, h, 0.040, skew, 0.5f);
  std::vector<float> noise = Noise(folder, "pinknoise", (double)scene.far.size() / kRate + 1, 0.0005f);
  scene.mic = scene.echo;
  for (size_t i = 0; i < scene.mic.size() && i < noise.size(); ++i) scene.mic[i] += noise[i];
  return scene;
}

// The same with a near talker over the last quarter (double talk where the
// far end speaks too).
inline EchoScene MakeDoubleTalkScene(const std::string& folder, double skew,
                                     const std::vector<float>& room = {}) {
  EchoScene scene = MakeEchoScene(folder, skew, room);
  if (scene.far.empty()) return scene;
  std::vector<float> talker = Speech(folder, "near", "en+f3",
                                     "Hello, can you hear me well? I think the sound is clear now.",
                                     0.3f);
  scene.nearSpeech.assign(scene.mic.size(), 0.0f);
  size_t start = scene.mic.size() * 3 / 4;
  for (size_t i = 0; i < talker.size() && start + i < scene.mic.size(); ++i) {
    scene.nearSpeech[start + i] = talker[i];
    scene.mic[start + i] += talker[i];
  }
  return scene;
}

// How far each processor's output lags its input (samples at 16 kHz): our
// chain's runners align their output themselves; speexdsp's preprocessor
// and the WebRTC module hold part of a frame back.
const size_t kOursLag = 0, kSpeexLag = 160, kWebRtcLag = 208;

// The lag in 0..maxLag at which out follows reference most closely (the
// largest cross-correlation).
inline size_t MeasureLag(const std::vector<float>& reference, const std::vector<float>& out,
                         size_t maxLag) {
  size_t best = 0;
  double bestSum = -1e300;
  for (size_t lag = 0; lag <= maxLag; ++lag) {
    double sum = 0;
    for (size_t i = 0; i + lag < out.size() && i < reference.size(); ++i)
      sum += (double)reference[i] * out[i + lag];
    if (sum > bestSum) {
      bestSum = sum;
      best = lag;
    }
  }
  return best;
}

// How much of the near talker's power the output keeps (dB, 0 = all), over
// the blocks where the near talker speaks, the output taken lag samples
// later (the processor's lag).
inline double NearSpeechKept(const std::vector<float>& nearSpeech, const std::vector<float>& out,
                             size_t lag = 0) {
  double near = 0, kept = 0;
  for (size_t b = 0; (b + 1) * kBlock <= nearSpeech.size(); ++b) {
    double p = Power(nearSpeech, b * kBlock, (b + 1) * kBlock);
    if (p < 1e-3 * kBlock * 0.01) continue;
    near += p;
    // What of the output is the talker: its projection on the talker.
    double cross = 0;
    for (size_t i = b * kBlock; i < (b + 1) * kBlock && i + lag < out.size(); ++i)
      cross += (double)out[i + lag] * nearSpeech[i];
    kept += cross;
  }
  // The projection's coefficient is an amplitude ratio.
  return 20 * log10(std::max(kept, 1e-12) / std::max(near, 1e-12));
}

inline double NearSpeechKept(const EchoScene& scene, const std::vector<float>& out, size_t lag = 0) {
  return NearSpeechKept(scene.nearSpeech, out, lag);
}

// Echo return loss enhancement (dB) over the second half of the scene, in
// 4 ms blocks where the far end speaks, of an output against the microphone
// (the output taken lag samples later).
inline double Erle(const EchoScene& scene, const std::vector<float>& out, size_t lag = 0) {
  size_t half = scene.mic.size() / 2;
  double in = 0, left = 0;
  for (size_t b = half / kBlock; (b + 1) * kBlock <= scene.mic.size(); ++b) {
    double echo = Power(scene.echo, b * kBlock, (b + 1) * kBlock);
    if (echo < 1e-4 * kBlock * 0.01) continue;  // far end quiet
    in += Power(scene.mic, b * kBlock, (b + 1) * kBlock);
    left += Power(out, b * kBlock + lag, (b + 1) * kBlock + lag);
  }
  return 10 * log10(in / std::max(left, 1e-12));
}

// Our echo canceller through the chain's analysis, with its noise
// suppression on as the client runs it, the output aligned with the input.
inline std::vector<float> RunOurs(const std::vector<float>& far, const std::vector<float>& mic,
                                  JexAllocator* a, bool noiseSuppression = true) {
  Chain chain(a);
  std::vector<float> out(mic.size(), 0.0f);
  if (!chain.Ok()) return {};
  JexAudioAecEnable(chain.Aec());
  if (noiseSuppression) JexAudioAecEnableNs(chain.Aec());
  for (size_t at = 0; at + kBlock <= mic.size(); at += kBlock) chain.Block(&far[at], &mic[at], &out[at]);
  // Overlap-add gives each block out one block late: align with the input.
  out.erase(out.begin(), out.begin() + kBlock);
  out.resize(mic.size(), 0.0f);
  return out;
}

inline std::vector<float> RunOurs(const EchoScene& scene, JexAllocator* a, bool noiseSuppression = true) {
  return RunOurs(scene.far, scene.mic, a, noiseSuppression);
}

// The client's capture chain with a playback reference, voice processing
// on and the automatic gain off, fed 20 ms playback and capture packets
// stamped on one clock, the playback a packet ahead.
class CaptureChain {
 public:
  static const size_t kPacket = kRate / 50;

  // a: the chain's allocator; frames: the packets' (the application's).
  explicit CaptureChain(JexAllocator* a, JexAllocator* frames = JexAllocatorGetDefault()) : frames_(frames) {
    built_ = JexAudioProcessingConstruct(&p_, kRate, 1, JEX_AUDIO_FORMAT_FL32, 20, true, "cap", a) != nullptr;
    ok_ = built_ && JexAudioProcessingSetAutoGain(&p_, false) && JexAudioProcessingAddPlayback(&p_) &&
          JexAudioProcessingSetVoiceProcessing(&p_, true);
  }
  ~CaptureChain() {
    if (built_) JexAudioProcessingDestruct(&p_);
  }
  bool Ok() const { return ok_; }

  // The playback packet of the next 20 ms and the capture packet of these
  // 20 ms in, the processed capture out; false when a step fails.
  bool Packet(const float* nextFar, const float* mic, float* out) {
    auto play = [this](JexAudioFrame* f) { return JexAudioProcessingProcessPlaybackData(&p_, f, false); };
    if (packets_ == 0 && !Frame(nextFar - kPacket, 0, play)) return ok_ = false;
    ok_ = ok_ && Frame(nextFar, (packets_ + 1) * kPacket, play) &&
          Frame(mic, packets_ * kPacket, [&](JexAudioFrame* f) {
            bool processed = false;
            if (!JexAudioProcessingInputCaptureData(&p_, f) ||
                !JexAudioProcessingOutputCaptureData(&p_, f, &processed) || !processed)
              return false;
            memcpy(out, JexAudioFrameGetData(f), kPacket * sizeof(float));
            return true;
          });
    ++packets_;
    return ok_;
  }

 private:
  // One packet stamped at sample `at` through a step.
  bool Frame(const float* samples, size_t at, const std::function<bool(JexAudioFrame*)>& step) {
    JexAudioFrame f;
    JexSharedPtrConstructDefault(&f);
    bool done = JexAudioFrameImplConstruct(&f, JEX_AUDIO_FORMAT_FL32, samples, (uint32_t)kPacket * 4,
                                           (uint32_t)kPacket, kRate, 1, nullptr, frames_) != nullptr;
    if (done) {
      JexMediaFrameSetTimes(&f, 0, 1000000000 + (int64_t)at * 1000000000 / kRate);
      done = step(&f);
    }
    JexAudioFrameDestruct(&f);
    return done;
  }
  JexAllocator* frames_;
  JexAudioProcessing p_;
  bool built_ = false, ok_ = false;
  size_t packets_ = 0;
};

// The whole scene through the capture chain, the output aligned with the
// input; empty when a step fails.
inline std::vector<float> RunCaptureChain(const std::vector<float>& far, const std::vector<float>& mic,
                                          JexAllocator* a) {
  const size_t n = CaptureChain::kPacket;
  CaptureChain chain(a);
  std::vector<float> out(mic.size(), 0.0f);
  bool ok = chain.Ok();
  for (size_t at = 0; ok && at + 2 * n <= mic.size(); at += n) ok = chain.Packet(&far[at + n], &mic[at], &out[at]);
  if (!ok) return {};
  // The chain's overlap-add makes its output one 4 ms block late.
  out.erase(out.begin(), out.begin() + kBlock);
  out.resize(mic.size(), 0.0f);
  return out;
}

// speexdsp's echo canceller (10 ms frames, 128 ms tail), with its residual
// echo suppression through the preprocessor when asked.
// The output is as late as the preprocessor makes it (kSpeexLag).
// farDelay: the far signal is fed that many samples late, as a client that
// knows the playback's delay lines the reference up with the echo.
inline std::vector<float> RunSpeex(const std::vector<float>& far, const std::vector<float>& mic,
                                   bool residualSuppression, size_t farDelay = 0) {
  const int frame = kRate / 100;
  SpeexEchoState* echo = speex_echo_state_init(frame, kRate / 1000 * 128);
  int rate = kRate;
  speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  SpeexPreprocessState* pre = speex_preprocess_state_init(frame, kRate);
  // The residual echo suppression runs in the preprocessor's gain stage,
  // which its denoiser switch turns on.
  int on = 1;
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DENOISE, &on);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
  std::vector<float> out(mic.size(), 0.0f);
  std::vector<spx_int16_t> m(frame), f(frame), o(frame);
  for (size_t at = 0; at + frame <= mic.size(); at += frame) {
    for (int i = 0; i < frame; ++i) {
      m[i] = (spx_int16_t)std::max(-32768.0f, std::min(32767.0f, mic[at + i] * 32768.0f));
      float x = at + i >= farDelay ? far[at + i - farDelay] : 0.0f;
      f[i] = (spx_int16_t)std::max(-32768.0f, std::min(32767.0f, x * 32768.0f));
    }
    speex_echo_cancellation(echo, m.data(), f.data(), o.data());
    if (residualSuppression) speex_preprocess_run(pre, o.data());
    for (int i = 0; i < frame; ++i) out[at + i] = o[i] / 32768.0f;
  }
  speex_preprocess_state_destroy(pre);
  speex_echo_state_destroy(echo);
  return out;
}

inline std::vector<float> RunSpeex(const EchoScene& scene, bool residualSuppression) {
  return RunSpeex(scene.far, scene.mic, residualSuppression);
}

// Speech with known pauses for the noise, gain and voice-activity figures:
// utterances of two voices separated by silences, at a given peak.
inline std::vector<float> SpeechWithPauses(const std::string& folder, float peak) {
  std::vector<float> out(kRate / 2, 0.0f);
  const char* texts[] = {"Good morning everybody, let us begin the meeting.",
                         "The figures for the third quarter look better than expected.",
                         "Could you share your screen so that we can all see it?",
                         "Thank you, that was very helpful, see you next week."};
  int n = 0;
  for (const char* text : texts) {
    std::vector<float> x = Speech(folder, "talk" + std::to_string(n), n % 2 ? "en+m3" : "en-us", text, peak);
    out.insert(out.end(), x.begin(), x.end());
    out.insert(out.end(), kRate * (n % 2 ? 1 : 2) / 2, 0.0f);
    ++n;
  }
  return out;
}

// Speech truth per 4 ms block: the clean block's power within 35 dB of the
// loudest block.
inline std::vector<bool> SpeechTruth(const std::vector<float>& clean) {
  std::vector<double> p;
  for (size_t b = 0; (b + 1) * kBlock <= clean.size(); ++b) p.push_back(Power(clean, b * kBlock, (b + 1) * kBlock));
  double top = 0;
  for (double v : p) top = std::max(top, v);
  std::vector<bool> truth;
  for (double v : p) truth.push_back(v > top * pow(10.0, -3.5));
  return truth;
}

struct NoiseFigures {
  double snrGain;           // dB: noise reduction minus speech attenuation
  double noiseReduction;    // dB in pauses
  double speechAttenuation; // dB in speech
};

inline NoiseFigures MeasureNoise(const std::vector<float>& clean, const std::vector<float>& noisy,
                                 const std::vector<float>& out) {
  std::vector<bool> truth = SpeechTruth(clean);
  double inSpeech = 0, outSpeech = 0, inPause = 0, outPause = 0;
  size_t settle = (size_t)kRate * 2 / kBlock;  // the first two seconds let the trackers settle
  for (size_t b = settle; b < truth.size(); ++b) {
    double i = Power(noisy, b * kBlock, (b + 1) * kBlock), o = Power(out, b * kBlock, (b + 1) * kBlock);
    if (truth[b]) {
      inSpeech += i;
      outSpeech += o;
    } else {
      inPause += i;
      outPause += o;
    }
  }
  NoiseFigures f;
  f.noiseReduction = 10 * log10(inPause / std::max(outPause, 1e-12));
  f.speechAttenuation = 10 * log10(inSpeech / std::max(outSpeech, 1e-12));
  f.snrGain = f.noiseReduction - f.speechAttenuation;
  return f;
}

// Our noise suppression: the echo canceller's noise-suppression-only path.
inline std::vector<float> RunOursNoise(const std::vector<float>& noisy, JexAllocator* a,
                                       std::vector<bool>* vad = nullptr) {
  Chain chain(a);
  if (!chain.Ok()) return {};
  JexAudioAecEnableNs(chain.Aec());
  std::vector<float> out(noisy.size(), 0.0f), silence(kBlock, 0.0f);
  for (size_t at = 0; at + kBlock <= noisy.size(); at += kBlock) {
    bool speech = false;
    chain.Block(silence.data(), &noisy[at], &out[at], nullptr, &speech);
    if (vad != nullptr) vad->push_back(speech);
  }
  out.erase(out.begin(), out.begin() + kBlock);
  out.resize(noisy.size(), 0.0f);
  return out;
}

// speexdsp's preprocessor: denoiser, and its voice decisions per 10 ms.
inline std::vector<float> RunSpeexNoise(const std::vector<float>& noisy, std::vector<bool>* vad = nullptr,
                                        bool agc = false, float agcLevel = 0) {
  const int frame = kRate / 100;
  SpeexPreprocessState* pre = speex_preprocess_state_init(frame, kRate);
  int on = 1, off = 0;
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DENOISE, agc ? &off : &on);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_VAD, &on);
  if (agc) {
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_AGC, &on);
    float level = agcLevel * 32768.0f;
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_AGC_LEVEL, &level);
  }
  std::vector<float> out(noisy.size(), 0.0f);
  std::vector<spx_int16_t> x(frame);
  for (size_t at = 0; at + frame <= noisy.size(); at += frame) {
    for (int i = 0; i < frame; ++i)
      x[i] = (spx_int16_t)std::max(-32768.0f, std::min(32767.0f, noisy[at + i] * 32768.0f));
    int speech = speex_preprocess_run(pre, x.data());
    if (vad != nullptr) vad->push_back(speech != 0);
    for (int i = 0; i < frame; ++i) out[at + i] = x[i] / 32768.0f;
  }
  speex_preprocess_state_destroy(pre);
  return out;
}

struct VadFigures {
  double accuracy, hitRate, falseAlarm;  // fractions
};

// Decisions of blocks of `samples` samples against the 4 ms truth (a block
// counts as speech when any 4 ms block in it does).
inline VadFigures MeasureVad(const std::vector<bool>& truth4ms, const std::vector<bool>& decisions,
                             size_t samples) {
  size_t per = samples / kBlock, hits = 0, speech = 0, alarms = 0, pauses = 0, right = 0, n = 0;
  size_t settle = (size_t)kRate * 2 / samples;
  for (size_t d = settle; d < decisions.size(); ++d) {
    bool t = false;
    for (size_t k = d * per; k < (d + 1) * per && k < truth4ms.size(); ++k) t = t || truth4ms[k];
    if (d * per >= truth4ms.size()) break;
    ++n;
    if (t) {
      ++speech;
      if (decisions[d]) ++hits;
    } else {
      ++pauses;
      if (decisions[d]) ++alarms;
    }
    if (t == decisions[d]) ++right;
  }
  return {n ? (double)right / n : 0, speech ? (double)hits / speech : 0, pauses ? (double)alarms / pauses : 0};
}

// Output level (dBFS, RMS over speech blocks from the fifth second on) of
// our gain control fed quiet speech through the chain's analysis.
inline double RunOursAgcLevel(const std::vector<float>& speech, JexAllocator* a) {
  Chain chain(a);
  JexAudioAgc agc;
  if (!chain.Ok() || JexAudioAgcConstruct(&agc, kRate, 4, a) == nullptr) return 0;
  std::vector<float> out(speech.size(), 0.0f), silence(kBlock, 0.0f), block(kBlock);
  std::vector<bool> truth = SpeechTruth(speech);
  double sum = 0;
  size_t count = 0;
  for (size_t at = 0; at + kBlock <= speech.size(); at += kBlock) {
    bool voiced = false;
    chain.Block(silence.data(), &speech[at], block.data(), nullptr, &voiced);
    JexAudioAgcAdjustVolume(&agc, block.data(), kBlock, voiced, chain.NearLevel());
    size_t b = at / kBlock;
    // The chain's output is one block late: it belongs to block b - 1.
    if (b >= 1 && b - 1 < truth.size() && truth[b - 1] && at >= (size_t)kRate * 5) {
      sum += Power(block, 0, kBlock);
      count += kBlock;
    }
  }
  JexAudioAgcDestruct(&agc);
  return count ? 10 * log10(sum / count) : -200;
}

inline double RunSpeexAgcLevel(const std::vector<float>& speech, float target) {
  std::vector<float> out = RunSpeexNoise(speech, nullptr, true, target);
  std::vector<bool> truth = SpeechTruth(speech);
  double sum = 0;
  size_t count = 0;
  for (size_t b = (size_t)kRate * 5 / kBlock; b < truth.size(); ++b)
    if (truth[b]) {
      sum += Power(out, b * kBlock, (b + 1) * kBlock);
      count += kBlock;
    }
  return count ? 10 * log10(sum / count) : -200;
}


// The scene a call meets: far speech with pauses; its echo at the
// microphone through a room that changes halfway, while the far end talks
// (40 ms delay and a 150 ms tail, then 60 ms, a 250 ms tail and 6 dB louder), the loudspeaker's clock
// 100 ppm fast; the room's pink noise at a signal-to-noise ratio against
// the near talker's speech; the near talker, in double talk once in each
// half. The parts are kept apart: each figure takes the microphone it needs.
struct CallScene {
  std::vector<float> far, echo, noise, nearSpeech;  // one length
  size_t change = 0;                                // the sample where the room changes
  double snrDb = 0;
  double skew = 0;  // the loudspeaker's clock against the microphone's
  int delayMs = 0;  // the echo path's delay before the change (what a client reports)
  std::vector<std::pair<size_t, size_t>> nearSpans;  // the near talker's utterances [from, to)

  // echoSign -1: the echo inverted, so that runs with both signs tell a
  // processor's output of the echo from its output of the rest.
  std::vector<float> Mic(bool noise, bool near, float echoSign = 1.0f) const {
    std::vector<float> mic = echo;
    for (size_t i = 0; i < mic.size(); ++i)
      mic[i] = echoSign * mic[i] + (noise ? this->noise[i] : 0.0f) + (near ? nearSpeech[i] : 0.0f);
    return mic;
  }
};

const double kCallSkew = 1e-4;

// Empty when espeak-ng or sox fail.
inline CallScene MakeCallScene(const std::string& folder, double snrDb) {
  CallScene scene;
  std::vector<float> a = FarSentence(folder, 0), b = FarSentence(folder, 1);
  std::vector<float> n1 = Speech(folder, "callnear1", "en+f3",
                                 "Hello, can you hear me well? I think the sound is clear now.", 0.3f);
  std::vector<float> n2 = Speech(folder, "callnear2", "en+f3",
                                 "Yes, let us move on to the next point on the list.", 0.3f);
  if (a.empty() || b.empty() || n1.empty() || n2.empty()) return scene;
  // A second of room noise, then a in the first half and b in the second,
  // each followed by a second and a half of far silence; the room changes
  // two seconds into b.
  scene.far.assign(kRate, 0.0f);
  for (const std::vector<float>* talk : {&a, &b}) {
    if (talk == &b) scene.change = scene.far.size() + (size_t)2 * kRate;
    scene.far.insert(scene.far.end(), talk->begin(), talk->end());
    scene.far.insert(scene.far.end(), kRate * 3 / 2, 0.0f);
  }
  size_t n = scene.far.size();
  std::vector<float> before = EchoPath(folder, scene.far, RoomImpulseResponse(0.15, 0.15, 11), 0.040,
                                       kCallSkew, 0.5f);
  std::vector<float> after = EchoPath(folder, scene.far, RoomImpulseResponse(0.25, 0.25, 12), 0.060,
                                      kCallSkew, 1.0f);
  if (before.size() != n || after.size() != n) return {};
  scene.echo = before;
  std::copy(after.begin() + (long)scene.change, after.end(), scene.echo.begin() + (long)scene.change);
  // The near talker starts two seconds into each far talker's speech.
  scene.nearSpeech.assign(n, 0.0f);
  size_t starts[2] = {(size_t)3 * kRate, scene.change};
  const std::vector<float>* talks[2] = {&n1, &n2};
  for (int t = 0; t < 2; ++t) {
    for (size_t i = 0; i < talks[t]->size() && starts[t] + i < n; ++i) scene.nearSpeech[starts[t] + i] = (*talks[t])[i];
    scene.nearSpans.push_back({starts[t], std::min(n, starts[t] + talks[t]->size())});
  }
  scene.skew = kCallSkew;
  scene.delayMs = 40;
  // The noise against the near talker's speech blocks.
  std::vector<bool> truth = SpeechTruth(scene.nearSpeech);
  double speech = 0;
  size_t count = 0;
  for (size_t k = 0; k < truth.size(); ++k)
    if (truth[k]) speech += Power(scene.nearSpeech, k * kBlock, (k + 1) * kBlock), count += kBlock;
  float rms = (float)sqrt(speech / (double)std::max<size_t>(count, 1) * pow(10.0, -snrDb / 10));
  scene.noise = Noise(folder, "pinknoise", (double)n / kRate + 1, rms);
  if (scene.noise.size() < n) return {};
  scene.noise.resize(n);
  scene.snrDb = snrDb;
  return scene;
}

// The same scene with its noise at another signal-to-noise ratio.
inline CallScene WithSnr(CallScene scene, double snrDb) {
  float scale = (float)pow(10.0, (scene.snrDb - snrDb) / 20);
  for (float& v : scene.noise) v *= scale;
  scene.snrDb = snrDb;
  return scene;
}

// A processor of the call: far and microphone in, its output out (as late
// as the processor makes it: lag samples).
struct CallProcessor {
  std::string name;
  size_t lag;
  std::function<std::vector<float>(const std::vector<float>& far, const std::vector<float>& mic)> run;
};

struct CallFigures {
  // The echo alone at the microphone (near talker silent, no noise).
  double erleBefore;   // dB, from the third second to the change
  double erleAfter;    // dB, from a second after the change to the end
  double convergence;  // s from the change until the echo is within 3 dB of its settled level
  // Echo and noise.
  double farTalkLevel;    // dB: the output during far talk against the output in noise only
  double zeroBlocks;      // share of the far-talk blocks that are digital zero (16 bits)
  double noiseReduction;  // dB in noise only
  // Echo, noise and the near talker.
  double nearKept;  // dB of the near talker kept, double talk included
};

// Per 4 ms block of the scene: the echo's power (far talk) and the noise's.
inline std::vector<double> BlockPowers(const std::vector<float>& x) {
  std::vector<double> p;
  for (size_t b = 0; (b + 1) * kBlock <= x.size(); ++b) p.push_back(Power(x, b * kBlock, (b + 1) * kBlock));
  return p;
}

inline double Ratio(double a, double b) { return 10 * log10(std::max(a, 1e-20) / std::max(b, 1e-20)); }

// The scene's blocks sorted for the figures, from the third second on: far
// talk where the echo is 10 dB above the noise, noise only where it is 20
// dB below.
struct CallBlocks {
  std::vector<double> echo, noise;
  double noiseMean = 0, echoTop = 0;
  size_t blocks = 0, settle = 0, change = 0;

  explicit CallBlocks(const CallScene& scene)
      : echo(BlockPowers(scene.echo)), noise(BlockPowers(scene.noise)) {
    blocks = echo.size();
    settle = (size_t)2 * kRate / kBlock;
    change = scene.change / kBlock;
    for (double v : noise) noiseMean += v;
    noiseMean /= (double)std::max<size_t>(blocks, 1);
    for (double v : echo) echoTop = std::max(echoTop, v);
  }
  bool FarTalk(size_t b) const { return echo[b] > 10 * noiseMean; }
  bool NoiseOnly(size_t b) const { return echo[b] < 0.01 * noiseMean; }
};

// The power of block b of a processor's output, for its lag.
inline double OutputPower(const std::vector<float>& out, size_t b, size_t lag) {
  return Power(out, b * kBlock + lag, (b + 1) * kBlock + lag);
}

// The echo alone at the microphone: ERLE before and after the change and
// the convergence after it.
inline void MeasureCallEcho(const CallScene& scene, const CallProcessor& processor, CallFigures* f) {
  CallBlocks k(scene);
  // A 16-bit stream carries no echo below its quantisation noise: the
  // residual of a block counts at least that much.
  const double quantisation = (double)kBlock / (12.0 * 32768.0 * 32768.0);
  std::vector<float> alone = processor.run(scene.far, scene.Mic(false, false));
  size_t settled = k.change + (size_t)kRate / kBlock;
  double in[2] = {}, left[2] = {};
  // Every block where the echo is within 40 dB of its loudest.
  std::vector<double> inBlock(k.blocks, 0), outBlock(k.blocks, 0);
  for (size_t b = k.settle; b < k.blocks; ++b) {
    if (k.echo[b] < k.echoTop * 1e-4) continue;
    inBlock[b] = k.echo[b];
    outBlock[b] = OutputPower(alone, b, processor.lag) + quantisation;
    int part = b < k.change ? 0 : (b >= settled ? 1 : -1);
    if (part < 0) continue;
    in[part] += inBlock[b];
    left[part] += outBlock[b];
  }
  f->erleBefore = Ratio(in[0], left[0]);
  f->erleAfter = Ratio(in[1], left[1]);
  // Convergence: the ERLE of quarter-second windows after the change, each
  // 50 ms later than the one before, against the settled level (from three
  // seconds after the change on): the end of the first window within 3 dB
  // of it.
  size_t window = (size_t)kRate / 4 / kBlock, step = (size_t)kRate / 20 / kBlock,
         last = k.change + (size_t)3 * kRate / kBlock;
  double tailIn = 0, tailLeft = 0;
  for (size_t b = last; b < k.blocks; ++b) tailIn += inBlock[b], tailLeft += outBlock[b];
  double steady = Ratio(tailIn, tailLeft);
  f->convergence = -1;
  for (size_t w = k.change; w + window <= k.blocks && f->convergence < 0; w += step) {
    double wi = 0, wo = 0;
    for (size_t b = w; b < w + window; ++b) wi += inBlock[b], wo += outBlock[b];
    if (wi > 0 && Ratio(wi, wo) >= steady - 3) f->convergence = (double)(w + window - k.change) * kBlock / kRate;
  }
}

// Echo and noise at the microphone: the output during far talk against the
// output in noise only, digital zero in far talk, the noise reduction.
inline void MeasureCallNoise(const CallScene& scene, const CallProcessor& processor, CallFigures* f) {
  CallBlocks k(scene);
  std::vector<float> noisy = processor.run(scene.far, scene.Mic(true, false));
  double farOut = 0, quietIn = 0, quietOut = 0;
  size_t farBlocks = 0, quietBlocks = 0, zeros = 0;
  for (size_t b = k.settle; b < k.blocks; ++b) {
    if (k.FarTalk(b)) {
      farOut += OutputPower(noisy, b, processor.lag);
      ++farBlocks;
      bool zero = true;
      for (size_t i = b * kBlock + processor.lag; i < (b + 1) * kBlock + processor.lag && i < noisy.size(); ++i)
        zero = zero && fabsf(noisy[i]) < 0.5f / 32768.0f;
      zeros += zero;
    } else if (k.NoiseOnly(b)) {
      quietIn += k.noise[b];
      quietOut += OutputPower(noisy, b, processor.lag);
      ++quietBlocks;
    }
  }
  f->farTalkLevel = Ratio(farOut / (double)std::max<size_t>(farBlocks, 1),
                          quietOut / (double)std::max<size_t>(quietBlocks, 1));
  f->zeroBlocks = (double)zeros / (double)std::max<size_t>(farBlocks, 1);
  f->noiseReduction = Ratio(quietIn, quietOut);
}

// Echo, noise and the near talker: how much of the talker the output keeps.
inline void MeasureCallTalk(const CallScene& scene, const CallProcessor& processor, CallFigures* f) {
  std::vector<float> talk = processor.run(scene.far, scene.Mic(true, true));
  f->nearKept = NearSpeechKept(scene.nearSpeech, talk, processor.lag);
}

inline CallFigures MeasureCall(const CallScene& scene, const CallProcessor& processor) {
  CallFigures f{};
  MeasureCallEcho(scene, processor, &f);
  MeasureCallNoise(scene, processor, &f);
  MeasureCallTalk(scene, processor, &f);
  return f;
}

}  // namespace jexaudioharness

#endif
