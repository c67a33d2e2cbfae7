// The WebRTC audio processing module (Debian's webrtc-audio-processing) as
// the reference processor of the voice-processing benchmark: its echo
// canceller and noise suppressor on 10 ms frames, at the module's default
// levels or at its high ones. Linked only into the benchmark.
#ifndef TESTS_AUDIO_COMMON_WEBRTCREFERENCE_H
#define TESTS_AUDIO_COMMON_WEBRTCREFERENCE_H

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <memory>
#include <vector>

// The echo canceller's switches, exported by the library (their header is
// not installed).
extern "C" {
void WebRtcAec_enable_extended_filter(AecCore* core, int enable);
void WebRtcAec_enable_delay_agnostic(AecCore* core, int enable);
int WebRtcAec_extended_filter_enabled(AecCore* core);
int WebRtcAec_delay_agnostic_enabled(AecCore* core);
}

namespace jexaudioharness {

// The delay a processor is told: kWebRtcAgnostic lets the echo canceller
// find it itself (no reported delay) over its extended (128 ms) filter, as
// a client does where the platform's delay cannot be read.
const int kWebRtcAgnostic = -1;

// One module as a client configures it: told the delay between playback
// and capture (delayMs, in ms) over its normal (48 ms) filter, or in its
// delay-agnostic mode; the default (moderate) or the high suppression
// level, the noise suppressor at the matching level.
class WebRtcProcessor {
 public:
  explicit WebRtcProcessor(bool high, int delayMs = kWebRtcAgnostic) : delayMs_(delayMs) {
    apm_.reset(webrtc::AudioProcessing::Create());
    webrtc::ProcessingConfig streams = {{webrtc::StreamConfig(kRate, 1), webrtc::StreamConfig(kRate, 1),
                                         webrtc::StreamConfig(kRate, 1), webrtc::StreamConfig(kRate, 1)}};
    ok_ = apm_->Initialize(streams) == 0;
    ok_ = ok_ && apm_->echo_cancellation()->Enable(true) == 0;
    ok_ = ok_ && apm_->echo_cancellation()->set_suppression_level(
                     high ? webrtc::EchoCancellation::kHighSuppression
                          : webrtc::EchoCancellation::kModerateSuppression) == 0;
    ok_ = ok_ && apm_->noise_suppression()->Enable(true) == 0;
    // The module's option records do not reach its echo canceller across
    // the library's boundary (each side has its own identity for an
    // option's type): the canceller's own switches set them.
    AecCore* core = apm_->echo_cancellation()->aec_core();
    ok_ = ok_ && core != nullptr;
    if (ok_) {
      int agnostic = delayMs == kWebRtcAgnostic ? 1 : 0;
      WebRtcAec_enable_extended_filter(core, agnostic);
      WebRtcAec_enable_delay_agnostic(core, agnostic);
      ok_ = WebRtcAec_extended_filter_enabled(core) == agnostic &&
            WebRtcAec_delay_agnostic_enabled(core) == agnostic;
    }
    ok_ = ok_ && apm_->noise_suppression()->set_level(high ? webrtc::NoiseSuppression::kHigh
                                                           : webrtc::NoiseSuppression::kModerate) == 0;
  }
  bool Ok() const { return ok_; }

  // 10 ms of far and microphone samples (kRate / 100 each) in, 10 ms out.
  void Frame(const float* far, const float* mic, float* out) {
    webrtc::StreamConfig mono(kRate, 1);
    const float* farChannels[1] = {far};
    float* reverse[1] = {reverse_};
    apm_->ProcessReverseStream(farChannels, mono, mono, reverse);
    apm_->set_stream_delay_ms(delayMs_ == kWebRtcAgnostic ? 0 : delayMs_);
    const float* micChannels[1] = {mic};
    float* outChannels[1] = {out};
    apm_->ProcessStream(micChannels, mono, mono, outChannels);
  }

 private:
  std::unique_ptr<webrtc::AudioProcessing> apm_;
  float reverse_[kRate / 100];
  int delayMs_;
  bool ok_ = false;
};

// The output is as late as the module makes it (kWebRtcLag).
inline std::vector<float> RunWebRtc(const std::vector<float>& far, const std::vector<float>& mic,
                                    bool high, int delayMs = kWebRtcAgnostic) {
  WebRtcProcessor apm(high, delayMs);
  if (!apm.Ok()) return {};
  const size_t frame = kRate / 100;
  std::vector<float> out(mic.size(), 0.0f);
  for (size_t at = 0; at + frame <= mic.size(); at += frame) apm.Frame(&far[at], &mic[at], &out[at]);
  return out;
}

}  // namespace jexaudioharness

#endif
