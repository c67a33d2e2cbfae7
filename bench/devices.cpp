// The device paths beside the processing they wrap, in the same run:
// - the capture path of 10 ms at 48 kHz (repacketiser, processing chain,
//   tones, gain, energy, conversion to the output format and the frame
//   callback) against the processing chain alone on the same input;
// - the playback of 8 mixed streams through the device (mixer, sample FIFO,
//   volume, the echo-reference copy to a listener) against the mixer alone.
// Each benchmark reports the allocations it made per iteration after its
// warm-up (allocs/iter); the device paths should make none beyond their
// references'.
//
// The capture path processes each packet as soon as it is in the ring, on
// the thread that delivers the samples (the capturer's inline mode), so
// that no thread hand-over is timed. Both sides run the full voice
// processing (echo, noise, gain) at 32 kHz; the capturer converts to
// 16-bit output at that rate and mixes a DTMF tone.
#include <benchmark/benchmark.h>
#include <math.h>
#include <string.h>

#include <atomic>
#include <vector>

#include "jex/devicemanager/jexaudiocapturer.h"
#include "jex/devicemanager/jexaudioplaybackdevice.h"
#include "jex/devicemanager/jexdevicevirtual.h"
#include "jex/utils/jexmediaframe.h"

namespace {

std::atomic<uint64_t> g_allocations{0};
JexAllocator g_inner;

void* CountingAllocate(JexAllocator*, JexSizeT size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return g_inner.allocate(&g_inner, size);
}
void CountingDeallocate(JexAllocator*, void* p, JexSizeT size) { g_inner.deallocate(&g_inner, p, size); }

// Starts the module once, with a default allocator that counts.
void Start() {
  static bool started = false;
  if (started) return;
  started = true;
  JexDeviceManagerInitialize();
  g_inner = *JexAllocatorGetDefault();
  JexAllocator counting = g_inner;
  counting.allocate = &CountingAllocate;
  counting.deallocate = &CountingDeallocate;
  JexAllocatorSetDefault(&counting);
}

std::vector<float> Tone(uint32_t count, double hz, double rate) {
  std::vector<float> v(count);
  for (uint32_t i = 0; i < count; ++i) v[i] = (float)(0.2 * sin(2 * M_PI * hz * i / rate));
  return v;
}

void CountAllocations(benchmark::State& state, uint64_t before) {
  state.counters["allocs/iter"] = benchmark::Counter(
      (double)(g_allocations.load() - before) / (double)state.iterations());
}

void OnFrame(JexAudioCapturer*, JexAudioFrame*, void*) {}

void BM_CapturePath(benchmark::State& state) {
  Start();
  JexAllocator* a = JexAllocatorGetDefault();
  JexDeviceVirtualMicrophone mic = JexDeviceVirtualMicrophoneDefaults();
  JexDeviceVirtualAddAudioEndpoint(JEX_AUDIOMANAGER_Capturer, "bench-mic", "mic", "Microphone", &mic);
  JexAudioDeviceInfo info;
  JexAudioDeviceInfoConstruct(&info, "Microphone", "mic", "v", "bench-mic", nullptr, nullptr, a);
  JexAudioCapturer* c = (JexAudioCapturer*)JexAllocatorAllocate(a, sizeof(JexAudioCapturer));
  memset((void*)c, 0, sizeof(*c));
  JexAudioCapturerConstruct(c, &info, a);
  JexAudioDeviceInfoDestruct(&info);
  c->inlineProcessing = true;
  JexAudioCapturerSetGain(c, 80);
  JexAudioCapturerPlayTone(c, '5', 1000000);
  if (!JexAudioCapturerStart(c, 32000, 1, JEX_AUDIO_FORMAT_IN16, 20, &OnFrame, nullptr)) {
    state.SkipWithError("capturer did not start");
    return;
  }
  std::vector<float> input = Tone(480, 440, 48000);
  for (int i = 0; i < 100; ++i)
    JexAudioCapturerAddSamples(c, input.data(), 480, JEX_AUDIO_FORMAT_FL32, 0);
  uint64_t before = g_allocations.load();
  int64_t t = 0;
  for (auto _ : state) {
    JexAudioCapturerAddSamples(c, input.data(), 480, JEX_AUDIO_FORMAT_FL32, t += 10000000);
  }
  CountAllocations(state, before);
  JexAudioCapturerStop(c);
  JexAudioCapturerDestruct(c);
  JexAllocatorDeallocate(a, c, sizeof(*c));
  JexDeviceVirtualRemoveAudioEndpoint(JEX_AUDIOMANAGER_Capturer, "bench-mic");
}

// The processing the capture path wraps, as the capturer builds it, on the
// same input: every second iteration one 20 ms packet at 32 kHz.
void BM_CaptureChainAlone(benchmark::State& state) {
  Start();
  JexAllocator* a = JexAllocatorGetDefault();
  JexAudioVoiceProcessing unit;
  JexAudioVoiceProcessingConstruct(&unit, true, 32000, 1, 20000000, "bench", a);
  JexAudioVoiceProcessingSetBypass(&unit, false);
  JexAudioVoiceProcessingSetVoiceProcessing(&unit, true);
  JexAudioVoiceProcessingSetSpecialVoiceProcessing(&unit, true);
  JexAudioVoiceProcessingSetAutoGain(&unit, true);
  std::vector<float> input = Tone(640, 440, 32000);
  JexAudioFrame frame;
  JexSharedPtrConstructDefault(&frame);
  JexAudioFrameImplConstruct(&frame, JEX_AUDIO_FORMAT_FL32, input.data(), 640 * 4, 640, 32000, 1,
                             nullptr, a);
  // Stamped as the capturer stamps its frames.
  JexMediaFrameSetTimes(&frame, 0, 0);
  uint64_t before = g_allocations.load();
  bool odd = false;
  for (auto _ : state) {
    odd = !odd;
    if (!odd) continue;
    JexAudioFrameCopyData(&frame, input.data(), 640, JEX_AUDIO_FORMAT_FL32);
    JexAudioVoiceProcessingInputCaptureFrame(&unit, &frame);
    while (JexAudioFrame* out = JexAudioVoiceProcessingOutputCaptureFrame(&unit))
      benchmark::DoNotOptimize(JexAudioFrameGetData(out));
  }
  CountAllocations(state, before);
  JexAudioFrameDestruct(&frame);
  JexAudioVoiceProcessingDestruct(&unit);
}

// 8 streams get one 10 ms frame each per iteration, and 10 ms is played.
JexAudioFrame StreamFrame(JexAllocator* a, float value) {
  JexAudioFrame f;
  JexSharedPtrConstructDefault(&f);
  JexAudioFrameImplConstruct(&f, JEX_AUDIO_FORMAT_FL32, nullptr, 480 * 4, 480, 48000, 1, nullptr, a);
  for (int i = 0; i < 480; ++i) ((float*)JexAudioFrameGetData(&f))[i] = value;
  return f;
}

void OnPlayed(JexAudioPlaybackDevice*, JexAudioFrame* f, void*) {
  benchmark::DoNotOptimize(JexAudioFrameGetData(f));
}

void BM_PlaybackEightStreams(benchmark::State& state) {
  Start();
  JexAllocator* a = JexAllocatorGetDefault();
  JexDeviceVirtualAddAudioEndpoint(JEX_AUDIOMANAGER_Playback, "bench-spk", "spk", "Speakers", nullptr);
  JexAudioDeviceInfo info;
  JexAudioDeviceInfoConstruct(&info, "Speakers", "spk", "v", "bench-spk", nullptr, nullptr, a);
  JexAudioPlaybackDevice* d =
      (JexAudioPlaybackDevice*)JexAllocatorAllocate(a, sizeof(JexAudioPlaybackDevice));
  memset((void*)d, 0, sizeof(*d));
  JexAudioPlaybackDeviceConstruct(d, &info, a);
  JexAudioDeviceInfoDestruct(&info);
  static int listener;
  JexAudioPlaybackDeviceRegisterCallbacks(d, &OnPlayed, nullptr, &listener);
  JexAudioPlaybackDeviceStart(d);
  JexAudioPlaybackDeviceSetVolume(d, 80);
  std::vector<JexAudioPlaybackStream*> streams;
  std::vector<JexAudioFrame> frames;
  for (int i = 0; i < 8; ++i) {
    streams.push_back(JexAudioPlaybackDeviceCreateStream(d, "s"));
    frames.push_back(StreamFrame(a, 0.01f * (float)(i + 1)));
  }
  std::vector<float> out(480);
  int64_t elapsed = 0;
  auto step = [&] {
    elapsed += 10000000;
    for (int i = 0; i < 8; ++i) {
      JexMediaFrameSetTimes(&frames[i], elapsed, 0);
      JexAudioPlaybackStreamAddFrame(streams[i], &frames[i]);
    }
    JexAudioPlaybackDeviceGetSamples(d, out.data(), 480);
  };
  for (int i = 0; i < 100; ++i) step();
  uint64_t before = g_allocations.load();
  for (auto _ : state) step();
  CountAllocations(state, before);
  for (JexAudioFrame& f : frames) JexAudioFrameDestruct(&f);
  for (JexAudioPlaybackStream* s : streams) JexAudioPlaybackDeviceDeleteStream(d, s);
  JexAudioPlaybackDeviceStop(d);
  JexAudioPlaybackDeviceDestruct(d);
  JexAllocatorDeallocate(a, d, sizeof(*d));
  JexDeviceVirtualRemoveAudioEndpoint(JEX_AUDIOMANAGER_Playback, "bench-spk");
}

void BM_MixerEightStreamsAlone(benchmark::State& state) {
  Start();
  JexAllocator* a = JexAllocatorGetDefault();
  JexSharedPtr mixer;
  JexAudioMixerConstruct(&mixer, "bench", true, a);
  JexAudioMixerImplStart((JexAudioMixer*)JexSharedPtrGet(&mixer), 48000, 1, JEX_AUDIO_FORMAT_FL32,
                         true, 10000000);
  std::vector<JexSharedPtr> streams(8);
  std::vector<JexAudioFrame> frames;
  for (int i = 0; i < 8; ++i) {
    JexSharedPtrConstructDefault(&streams[i]);
    JexAudioMixerCreateStream(&mixer, &streams[i], "s", true, 2000);
    frames.push_back(StreamFrame(a, 0.01f * (float)(i + 1)));
  }
  JexAudioFrame out;
  JexAudioFrameConstructDefault(&out, a);
  int64_t elapsed = 0;
  auto step = [&] {
    elapsed += 10000000;
    for (int i = 0; i < 8; ++i) {
      JexMediaFrameSetTimes(&frames[i], elapsed, 0);
      JexAudioStreamImplAddFrame(&streams[i], &frames[i]);
    }
    if (JexAudioMixerImplGetFrame(&mixer, &out) != nullptr)
      benchmark::DoNotOptimize(JexAudioFrameGetData(&out));
  };
  for (int i = 0; i < 100; ++i) step();
  uint64_t before = g_allocations.load();
  for (auto _ : state) step();
  CountAllocations(state, before);
  JexAudioFrameDestruct(&out);
  for (JexAudioFrame& f : frames) JexAudioFrameDestruct(&f);
  for (JexSharedPtr& s : streams) JexAudioMixerRemoveStream(&mixer, &s);
  JexAudioMixerImplStop((JexAudioMixer*)JexSharedPtrGet(&mixer));
  JexSharedPtrDestruct(&mixer);
}

}  // namespace

BENCHMARK(BM_CapturePath);
BENCHMARK(BM_CaptureChainAlone);
BENCHMARK(BM_PlaybackEightStreams);
BENCHMARK(BM_MixerEightStreamsAlone);
BENCHMARK_MAIN();
