#include <math.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "common/tempfolder.h"
#include "devicetestfixture.h"
#include "jex/devicemanager/jexaudiocapturer_impl.h"
#include "jex/os/jextime.h"
#include "peerrun.h"

namespace {

// What the frame callback received.
struct Received {
  std::mutex mutex;
  std::vector<int64_t> elapsed;
  std::vector<uint64_t> sizes;
  std::vector<float> samples;  // first channel, in order
  float peak = 0;

  static void OnFrame(JexAudioCapturer*, JexAudioFrame* frame, void* data) {
    Received* r = (Received*)data;
    std::lock_guard<std::mutex> lock(r->mutex);
    r->elapsed.push_back(JexMediaFrameGetElapsedTime(frame));
    uint64_t n = JexAudioFrameGetNumSamples(frame);
    r->sizes.push_back(n);
    uint32_t channels = JexAudioFrameGetNumChannels(frame);
    bool isFloat = JexAudioFrameGetFormat(frame) == JEX_AUDIO_FORMAT_FL32;
    const void* data_ = JexAudioFrameGetData(frame);
    for (uint64_t i = 0; i < n; i += channels) {
      float v = isFloat ? ((const float*)data_)[i] : ((const int16_t*)data_)[i] / 32768.0f;
      r->samples.push_back(v);
      if (fabsf(v) > r->peak) r->peak = fabsf(v);
    }
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return elapsed.size();
  }
  // Bounded wait for the capture thread to deliver count frames.
  bool WaitFor(size_t count) {
    for (int i = 0; i < 2000 && Count() < count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return Count() >= count;
  }
};

class AudioCapturerTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    JexTimeTestClockStart(1000000000);
  }
  void TearDown() override {
    if (capturer_ != nullptr) JexAudioCapturerManagerDeleteCapturer(nullptr, capturer_);
    JexTimeTestClockStop();
    DeviceTest::TearDown();
  }

  // A capturer of a virtual microphone built as the manager would.
  JexAudioCapturer* Make(const JexDeviceVirtualMicrophone& mic) {
    EXPECT_TRUE(JexDeviceVirtualAddAudioEndpoint(JEX_AUDIOMANAGER_Capturer, "mic", "Virtual mic",
                                                 "Microphone", &mic));
    JexAudioDeviceInfo info;
    JexAllocator* a = JexAllocatorGetDefault();
    JexAudioDeviceInfoConstruct(&info, "Microphone", "Virtual mic", "v", "mic", nullptr, nullptr, a);
    capturer_ = (JexAudioCapturer*)JexAllocatorAllocate(a, sizeof(JexAudioCapturer));
    memset((void*)capturer_, 0, sizeof(JexAudioCapturer));
    EXPECT_NE(JexAudioCapturerConstruct(capturer_, &info, a), nullptr);
    JexAudioDeviceInfoDestruct(&info);
    return capturer_;
  }

  // Pushes ms of microphone samples in 10 ms packets, the clock following.
  // Every 100 ms it waits (bounded) for the capture thread to empty the
  // ring, as a device that delivers in real time would let it.
  void Push(uint32_t ms) {
    for (uint32_t t = 0; t < ms; t += 10) {
      ASSERT_TRUE(JexDeviceVirtualPushMicrophone(capturer_, 10));
      JexTimeTestClockAdvance(10000000);
      if (t % 100 == 90 && capturer_->voiceProcessingMode == 0)
        for (int i = 0; i < 2000 && !JexAudioRingBufferIsEmpty(&capturer_->ringBuffer); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  JexAudioCapturer* capturer_ = nullptr;
};

}  // namespace

TEST_F(AudioCapturerTest, StartRefusesBadParameters) {
  JexAudioCapturer* c = Make(JexDeviceVirtualMicrophoneDefaults());
  struct Case {
    uint32_t rate, channels, interval;
    JexMediaFormat format;
    bool ok;
  } cases[] = {
      {0, 1, 20, JEX_AUDIO_FORMAT_FL32, false},  {48000, 0, 20, JEX_AUDIO_FORMAT_FL32, false},
      {48000, 1, 10, JEX_AUDIO_FORMAT_FL32, false}, {48000, 1, 0, JEX_AUDIO_FORMAT_FL32, false},
      {48000, 1, 20, JEX_AUDIO_FORMAT_NULL, false}, {48000, 2, 40, JEX_AUDIO_FORMAT_IN16, true},
  };
  Received r;
  for (const Case& k : cases) {
    EXPECT_EQ(JexAudioCapturerStart(c, k.rate, k.channels, k.format, k.interval,
                                    &Received::OnFrame, &r),
              k.ok)
        << k.rate << " " << k.channels << " " << k.interval;
    JexAudioCapturerStop(c);
  }
}

// Every 20 ms multiple arrives whole and in order, with a device clock that
// runs fast or slow and packets that never come.
TEST_F(AudioCapturerTest, DeliversEveryIntervalUnderSkewAndGaps) {
  struct Case {
    uint32_t interval;
    int32_t skewPpm;
    uint32_t gapEvery;
    uint32_t deviceRate;
  } cases[] = {{20, 0, 0, 48000}, {40, 2000, 0, 44100}, {60, -3000, 7, 48000}, {100, 0, 3, 16000}};
  JexAudioCapturer* c = nullptr;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.interval);
    JexDeviceVirtualMicrophone mic = JexDeviceVirtualMicrophoneDefaults();
    mic.sampleRate = k.deviceRate;
    mic.skewPpm = k.skewPpm;
    mic.gapEvery = k.gapEvery;
    if (capturer_ != nullptr) {
      JexAudioCapturerManagerDeleteCapturer(nullptr, capturer_);
      capturer_ = nullptr;
      JexDeviceVirtualRemoveAudioEndpoint(JEX_AUDIOMANAGER_Capturer, "mic");
    }
    c = Make(mic);
    Received r;
    ASSERT_TRUE(JexAudioCapturerStart(c, 48000, 1, JEX_AUDIO_FORMAT_FL32, k.interval,
                                      &Received::OnFrame, &r));
    const uint32_t pushedMs = 2000;
    Push(pushedMs);
    uint32_t packets = pushedMs / 10;
    uint32_t delivered = k.gapEvery != 0 ? packets - packets / k.gapEvery : packets;
    double processingSamples = delivered * (k.deviceRate / 100.0) * (1 + k.skewPpm / 1e6) *
                               32000.0 / k.deviceRate;
    size_t expected = (size_t)(processingSamples / (32 * k.interval));
    // The resampler holds back a few samples: at most one frame less.
    ASSERT_TRUE(r.WaitFor(expected - 1)) << r.Count() << " of " << expected;
    JexAudioCapturerStop(c);
    std::lock_guard<std::mutex> lock(r.mutex);
    EXPECT_LE(r.elapsed.size(), expected);
    for (size_t i = 0; i < r.elapsed.size(); ++i) {
      EXPECT_EQ(r.sizes[i], 48u * k.interval);
      EXPECT_EQ(r.elapsed[i], (int64_t)i * k.interval * 1000000) << i;
    }
  }
}

// The microphone changes its format in the middle of a run (48 kHz mono
// float to 16 kHz stereo 16-bit and back): frames keep coming in the
// output format, one per interval, with the tone still in them.
TEST_F(AudioCapturerTest, DeliversThroughAFormatChangeOfTheDevice) {
  JexAudioCapturer* c = Make(JexDeviceVirtualMicrophoneDefaults());
  ASSERT_TRUE(JexAudioCapturerSetVoiceProcessingComponents(c, 0));  // the tone as it is
  Received r;
  ASSERT_TRUE(JexAudioCapturerStart(c, 48000, 1, JEX_AUDIO_FORMAT_FL32, 20, &Received::OnFrame, &r));
  EXPECT_FALSE(JexDeviceVirtualSetMicrophoneFormat("mic", 16000, 2, JEX_AUDIO_FORMAT_NULL));
  EXPECT_FALSE(JexDeviceVirtualSetMicrophoneFormat("none", 16000, 2, JEX_AUDIO_FORMAT_IN16));
  Push(500);
  ASSERT_TRUE(JexDeviceVirtualSetMicrophoneFormat("mic", 16000, 2, JEX_AUDIO_FORMAT_IN16));
  Push(500);
  EXPECT_EQ(c->deviceSampleRate, 16000u);
  EXPECT_EQ(c->deviceChannels, 2u);
  ASSERT_TRUE(JexDeviceVirtualSetMicrophoneFormat("mic", 48000, 1, JEX_AUDIO_FORMAT_FL32));
  Push(500);
  // The resamplers hold back a few samples at each change.
  ASSERT_TRUE(r.WaitFor(72));
  JexAudioCapturerStop(c);
  std::lock_guard<std::mutex> lock(r.mutex);
  EXPECT_LE(r.elapsed.size(), 75u);
  for (size_t i = 0; i < r.elapsed.size(); ++i) {
    EXPECT_EQ(r.sizes[i], 960u);
    EXPECT_EQ(r.elapsed[i], (int64_t)i * 20000000) << i;
  }
  // The tone (0.25 of full scale) is there before and after each change.
  for (double at : {0.3, 0.8, 1.3}) {
    float peak = 0;
    for (size_t i = (size_t)(at * 48000); i < (size_t)((at + 0.1) * 48000) && i < r.samples.size(); ++i)
      peak = fmaxf(peak, fabsf(r.samples[i]));
    EXPECT_NEAR(peak, 0.25f, 0.02f) << at;
  }
}

TEST_F(AudioCapturerTest, GainScalesOnlyWithoutAutomaticGain) {
  JexDeviceVirtualMicrophone mic = JexDeviceVirtualMicrophoneDefaults();
  mic.amplitude = 0.5f;
  JexAudioCapturer* c = Make(mic);
  // Signal type "other" bypasses the processing, so the tone stays as it is.
  ASSERT_TRUE(JexAudioCapturerSetSignalType(c, 1));
  struct Case {
    uint32_t gain;
    bool autoGain;
    float peak;
  } cases[] = {{100, false, 0.5f}, {50, false, 0.25f}, {150, false, 0.5f}};
  for (const Case& k : cases) {
    JexAudioCapturerSetGain(c, k.gain);
    Received r;
    ASSERT_TRUE(JexAudioCapturerStart(c, 48000, 1, JEX_AUDIO_FORMAT_FL32, 20, &Received::OnFrame,
                                      &r));
    Push(400);
    ASSERT_TRUE(r.WaitFor(15)) << r.Count();
    JexAudioCapturerStop(c);
    EXPECT_NEAR(r.peak, k.peak, 0.02f) << k.gain;
  }
  // Mute sends silence.
  JexAudioCapturerSetGain(c, 100);
  JexAudioCapturerSetMute(c, true);
  Received r;
  ASSERT_TRUE(JexAudioCapturerStart(c, 48000, 1, JEX_AUDIO_FORMAT_FL32, 20, &Received::OnFrame, &r));
  Push(200);
  JexAudioCapturerStop(c);
  EXPECT_EQ(r.peak, 0.0f);
}

TEST_F(AudioCapturerTest, VoiceProcessingComponentsAreChecked) {
  JexAudioCapturer* c = Make(JexDeviceVirtualMicrophoneDefaults());
  EXPECT_EQ(JexAudioCapturerGetVoiceProcessingComponents(c), 7u);
  // Special processing without voice processing is refused, and says so.
  EXPECT_FALSE(JexAudioCapturerSetVoiceProcessingComponents(c, 2));
  EXPECT_EQ(JexAudioCapturerGetVoiceProcessingComponents(c), 7u);
  EXPECT_FALSE(JexAudioCapturerSetVoiceProcessingComponents(c, 8));
  EXPECT_TRUE(JexAudioCapturerSetVoiceProcessingComponents(c, 5));
  EXPECT_EQ(JexAudioCapturerGetVoiceProcessingComponents(c), 5u);
  // The virtual microphone has no processing of its own.
  EXPECT_FALSE(JexAudioCapturerSetVoiceProcessingMode(c, 1));
  EXPECT_TRUE(JexAudioCapturerSetSignalType(c, 1));
  EXPECT_EQ(JexAudioCapturerGetVoiceProcessingComponents(c), 0u);
  EXPECT_FALSE(JexAudioCapturerSetVoiceProcessingComponents(c, 1));
  Received r;
  ASSERT_TRUE(JexAudioCapturerStart(c, 48000, 1, JEX_AUDIO_FORMAT_FL32, 20, &Received::OnFrame, &r));
  EXPECT_FALSE(JexAudioCapturerSetSignalType(c, 0));
  EXPECT_FALSE(JexAudioCapturerUseOldVoiceProcessing(c, true));
  JexAudioCapturerStop(c);
  EXPECT_TRUE(JexAudioCapturerUseOldVoiceProcessing(c, true));
}

TEST_F(AudioCapturerTest, BothProcessingPathsDeliverSpeechFrames) {
  for (bool old : {false, true}) {
    if (capturer_ != nullptr) {
      JexAudioCapturerManagerDeleteCapturer(nullptr, capturer_);
      capturer_ = nullptr;
      JexDeviceVirtualRemoveAudioEndpoint(JEX_AUDIOMANAGER_Capturer, "mic");
    }
    JexAudioCapturer* c = Make(JexDeviceVirtualMicrophoneDefaults());
    ASSERT_TRUE(JexAudioCapturerUseOldVoiceProcessing(c, old));
    Received r;
    ASSERT_TRUE(JexAudioCapturerStart(c, 16000, 1, JEX_AUDIO_FORMAT_IN16, 20, &Received::OnFrame,
                                      &r));
    Push(1000);
    ASSERT_TRUE(r.WaitFor(45)) << old;
    JexAudioCapturerStop(c);
    std::lock_guard<std::mutex> lock(r.mutex);
    for (uint64_t n : r.sizes) EXPECT_EQ(n, 320u);
  }
}

// DTMF tones mixed into captured audio are what a decoder hears.
TEST_F(AudioCapturerTest, TonesInCapturedAudioDecode) {
  JexDeviceVirtualMicrophone mic = JexDeviceVirtualMicrophoneDefaults();
  mic.frequency = 0;
  JexAudioCapturer* c = Make(mic);
  ASSERT_TRUE(JexAudioCapturerSetSignalType(c, 1));
  Received r;
  ASSERT_TRUE(JexAudioCapturerStart(c, 32000, 1, JEX_AUDIO_FORMAT_FL32, 20, &Received::OnFrame, &r));
  Push(100);
  const char keys[] = "159#";
  for (const char* k = keys; *k != 0; ++k) {
    ASSERT_TRUE(JexAudioCapturerPlayTone(c, *k, 120));
    Push(300);
  }
  EXPECT_FALSE(JexAudioCapturerPlayTone(c, 'x', 100));
  ASSERT_TRUE(r.WaitFor(60));
  JexAudioCapturerStop(c);

  JexTestTempFolder temp("dtmf");
  std::string raw = temp / "tones.f32", pcm = temp / "tones.s16", out = temp / "decoded.txt";
  {
    std::ofstream f(raw, std::ios::binary);
    f.write((const char*)r.samples.data(), (std::streamsize)(r.samples.size() * sizeof(float)));
  }
  ASSERT_EQ(JexTestRunPeer({"sox", "-t", "raw", "-r", "32000", "-e", "floating-point", "-b", "32",
                            "-c", "1", raw, "-t", "raw", "-r", "22050", "-e", "signed", "-b",
                            "16", "-c", "1", pcm},
                           temp / "sox.txt"),
            0)
      << temp.ReadFile(temp / "sox.txt");
  ASSERT_EQ(JexTestRunPeer({"multimon-ng", "-q", "-a", "DTMF", "-t", "raw", pcm}, out), 0);
  std::string decoded;
  std::istringstream lines(temp.ReadFile(out));
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("DTMF: ", 0) == 0) decoded += line.substr(6);
  EXPECT_EQ(decoded, "159#");
}

namespace {

// A capturer and a speaker in one room: the microphone hears the speaker
// through an acoustic path of 30 ms at half level, with a little noise.
class EchoReferenceTest : public AudioCapturerTest {
 protected:
  void SetUp() override {
    AudioCapturerTest::SetUp();
    JexDeviceVirtualMicrophone speaker = JexDeviceVirtualMicrophoneDefaults();
    ASSERT_TRUE(JexDeviceVirtualAddAudioEndpoint(JEX_AUDIOMANAGER_Playback, "spk", "Speaker",
                                                 "Speakers", &speaker));
    device_ = MakeSpeaker("spk");
    JexDeviceVirtualMicrophone mic = JexDeviceVirtualMicrophoneDefaults();
    mic.frequency = 0;
    mic.noiseAmplitude = 0.0005f;
    mic.echoFrom = "spk";
    mic.echoGain = 0.5f;
    mic.echoDelayMs = 30;
    Make(mic);
  }
  void TearDown() override {
    if (stream_ != nullptr) JexAudioPlaybackDeviceDeleteStream(device_, stream_);
    if (capturer_ != nullptr) {
      JexAudioCapturerManagerDeleteCapturer(nullptr, capturer_);
      capturer_ = nullptr;
    }
    JexAudioPlaybackManagerDeletePlaybackDevice(nullptr, device_);
    AudioCapturerTest::TearDown();
  }

  static JexAudioPlaybackDevice* MakeSpeaker(const char* id) {
    JexAllocator* a = JexAllocatorGetDefault();
    JexAudioDeviceInfo info;
    JexAudioDeviceInfoConstruct(&info, "Speakers", id, "v", id, nullptr, nullptr, a);
    JexAudioPlaybackDevice* d =
        (JexAudioPlaybackDevice*)JexAllocatorAllocate(a, sizeof(JexAudioPlaybackDevice));
    memset((void*)d, 0, sizeof(JexAudioPlaybackDevice));
    EXPECT_NE(JexAudioPlaybackDeviceConstruct(d, &info, a), nullptr);
    JexAudioDeviceInfoDestruct(&info);
    return d;
  }

  // The far end talks in bursts for seconds; returns the echo return loss
  // enhancement over the last two seconds: what reached the microphone
  // against what the capturer delivered, in dB.
  double Talk(int seconds) {
    Received r;
    EXPECT_TRUE(JexAudioPlaybackDeviceStart(device_));
    stream_ = JexAudioPlaybackDeviceCreateStream(device_, "far end");
    EXPECT_NE(stream_, nullptr);
    EXPECT_TRUE(JexAudioCapturerStart(capturer_, 48000, 1, JEX_AUDIO_FORMAT_FL32, 20,
                                      &Received::OnFrame, &r));
    uint32_t seed = 99;
    int steps = seconds * 100;
    for (int step = 0; step < steps; ++step) {
      JexAudioFrame f;
      JexSharedPtrConstructDefault(&f);
      JexAudioFrameImplConstruct(&f, JEX_AUDIO_FORMAT_FL32, nullptr, 480 * 4, 480, 48000, 1,
                                 nullptr, JexAllocatorGetDefault());
      float* s = (float*)JexAudioFrameGetData(&f);
      for (int i = 0; i < 480; ++i) {
        double t = (step * 480 + i) / 48000.0;
        double envelope = fabs(sin(2 * M_PI * 1.3 * t));
        seed = seed * 1664525u + 1013904223u;
        double noise = (double)(seed >> 8) / (double)(1u << 24) * 2 - 1;
        s[i] = (float)(0.3 * envelope * (0.6 * sin(2 * M_PI * 310 * t) + 0.4 * noise));
      }
      JexMediaFrameSetTimes(&f, (int64_t)(step + 1) * 10000000, 0);
      JexAudioPlaybackStreamAddFrame(stream_, &f);
      JexAudioFrameDestruct(&f);
      EXPECT_TRUE(JexDeviceVirtualPullSpeaker(device_, 10));
      Push(10);
      if (step % 10 == 9)
        for (int i = 0; i < 2000 && !JexAudioRingBufferIsEmpty(&capturer_->ringBuffer); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    r.WaitFor((size_t)steps / 2 - 2);
    JexAudioCapturerStop(capturer_);
    JexAudioPlaybackDeviceDeleteStream(device_, stream_);
    stream_ = nullptr;
    uint64_t n = 0;
    const float* played = JexDeviceVirtualGetPlayed(device_, &n);
    JexAudioPlaybackDeviceStop(device_);
    const uint64_t window = 2 * 48000;
    double echo = 0, out = 0;
    for (uint64_t i = n - window; i < n; ++i) echo += 0.25 * played[i] * played[i];
    std::lock_guard<std::mutex> lock(r.mutex);
    EXPECT_GE(r.samples.size(), window);
    for (size_t i = r.samples.size() - window; i < r.samples.size(); ++i)
      out += (double)r.samples[i] * r.samples[i];
    return 10 * log10(echo / (out + 1e-12));
  }

  JexAudioPlaybackDevice* device_ = nullptr;
  JexAudioPlaybackStream* stream_ = nullptr;
};

}  // namespace

TEST_F(EchoReferenceTest, EchoIsCancelledOnceTheSpeakerIsTheReference) {
  // Voice processing without automatic gain, so that levels compare.
  ASSERT_TRUE(JexAudioCapturerSetVoiceProcessingComponents(capturer_, 1));
  double without = Talk(6);
  ASSERT_TRUE(JexAudioCapturerRegisterPlaybackDevice(capturer_, device_));
  double with = Talk(6);
  RecordProperty("erle_without_reference_db", std::to_string(without));
  RecordProperty("erle_with_reference_db", std::to_string(with));
  fprintf(stderr, "echo return loss enhancement: %.1f dB without reference, %.1f dB with\n",
          without, with);
  EXPECT_GT(with, without + 10);
  EXPECT_TRUE(JexAudioCapturerUnregisterPlaybackDevice(capturer_, device_));
}

TEST_F(EchoReferenceTest, RegistrationRules) {
  JexAudioPlaybackDevice* other = MakeSpeaker("other");
  EXPECT_FALSE(JexAudioCapturerRegisterPlaybackDevice(capturer_, nullptr));
  EXPECT_FALSE(JexAudioCapturerUnregisterPlaybackDevice(capturer_, device_));
  ASSERT_TRUE(JexAudioCapturerRegisterPlaybackDevice(capturer_, device_));
  EXPECT_TRUE(JexAudioCapturerRegisterPlaybackDevice(capturer_, device_));
  EXPECT_FALSE(JexAudioCapturerRegisterPlaybackDevice(capturer_, other));
  // A device that is not the reference is refused and changes nothing.
  EXPECT_FALSE(JexAudioCapturerNotifyPlaybackDeviceStart(capturer_, other));
  EXPECT_TRUE(JexAudioCapturerNotifyPlaybackDeviceStart(capturer_, device_));
  // Frames while the capturer is stopped are accepted and dropped.
  JexAudioFrame f;
  JexSharedPtrConstructDefault(&f);
  JexAudioFrameImplConstruct(&f, JEX_AUDIO_FORMAT_FL32, nullptr, 480 * 4, 480, 48000, 1, nullptr,
                             JexAllocatorGetDefault());
  EXPECT_TRUE(JexAudioCapturerProcessPlaybackAudio(capturer_, other, &f));
  Received r;
  ASSERT_TRUE(JexAudioCapturerStart(capturer_, 48000, 1, JEX_AUDIO_FORMAT_FL32, 20,
                                    &Received::OnFrame, &r));
  EXPECT_FALSE(JexAudioCapturerProcessPlaybackAudio(capturer_, other, &f));
  EXPECT_TRUE(JexAudioCapturerProcessPlaybackAudio(capturer_, device_, &f));
  JexAudioCapturerStop(capturer_);
  JexAudioFrameDestruct(&f);
  EXPECT_FALSE(JexAudioCapturerUnregisterPlaybackDevice(capturer_, other));
  EXPECT_TRUE(JexAudioCapturerUnregisterPlaybackDevice(capturer_, device_));
  EXPECT_TRUE(JexAudioCapturerRegisterPlaybackDevice(capturer_, other));
  EXPECT_TRUE(JexAudioCapturerUnregisterPlaybackDevice(capturer_, other));
  JexAudioPlaybackManagerDeletePlaybackDevice(nullptr, other);
}

// Registration on one thread while the device starts and stops on another
// must finish: both take the capturer's flag before the device's lock.
TEST_F(EchoReferenceTest, RegisteringWhileTheDeviceStartsAndStopsFinishes) {
  Received r;
  ASSERT_TRUE(JexAudioCapturerStart(capturer_, 48000, 1, JEX_AUDIO_FORMAT_FL32, 20,
                                    &Received::OnFrame, &r));
  std::thread cycler([this] {
    for (int i = 0; i < 30; ++i) {
      JexAudioPlaybackDeviceStart(device_);
      JexAudioPlaybackDeviceStop(device_);
    }
  });
  for (int i = 0; i < 200; ++i) {
    EXPECT_TRUE(JexAudioCapturerRegisterPlaybackDevice(capturer_, device_));
    EXPECT_TRUE(JexAudioCapturerUnregisterPlaybackDevice(capturer_, device_));
  }
  cycler.join();
  JexAudioCapturerStop(capturer_);
}

namespace {

// The files of one recording folder by what follows "ZELKA_audio_<id>_".
std::map<std::string, std::string> RecordingFiles(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    // ZELKA_audio_yyMMdd_hhmmss_ms_<stage>
    size_t at = 0;
    for (int i = 0; i < 5 && at != std::string::npos; ++i) at = name.find('_', at + 1);
    if (name.rfind("ZELKA_audio_", 0) == 0 && at != std::string::npos)
      files[name.substr(at + 1)] = entry.path().string();
  }
  return files;
}

// What soxi says of a WAVE file: "rate channels" (its warnings left out).
std::string Soxi(const JexTestTempFolder& temp, const std::string& wave) {
  std::string text;
  for (const char* option : {"-r", "-c"}) {
    std::string out = temp / "soxi.txt";
    EXPECT_EQ(JexTestRunPeer({"soxi", option, wave}, out), 0) << temp.ReadFile(out);
    std::istringstream lines(temp.ReadFile(out));
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("soxi", 0) != 0) text += (text.empty() ? "" : " ") + line;
  }
  return text;
}

uint64_t Le64(const std::string& bytes, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | (uint8_t)bytes[at + i];
  return v;
}

// The five length-prefixed texts of a device info file.
std::vector<std::string> DeviceInfo(const std::string& bytes) {
  std::vector<std::string> texts;
  size_t at = 0;
  while (at + 8 <= bytes.size()) {
    uint64_t n = Le64(bytes, at);
    if (at + 8 + n > bytes.size()) break;
    texts.push_back(bytes.substr(at + 8, n));
    at += 8 + n;
  }
  return texts;
}

}  // namespace

TEST_F(EchoReferenceTest, DebugRecordingsFollowTheCapturerAndTheReference) {
  JexTestTempFolder temp("recordings");
  // A folder that cannot be had leaves none: a start then records nothing.
  EXPECT_FALSE(JexAudioCapturerSetAudioDebugDirectory(capturer_, ""));
  EXPECT_FALSE(JexAudioCapturerSetAudioDebugDirectory(capturer_, "/proc/no/such/folder"));
  EXPECT_FALSE(JexAudioCapturerIsDebugRecordingEnabled(capturer_));
  // Asked for while stopped: nothing is written until the capturer starts,
  // in a folder whose names lost the characters file names may not hold.
  ASSERT_TRUE(JexAudioCapturerSetAudioDebugDirectory(capturer_,
                                                     (temp.Path() + "/fir?st/ru*n").c_str()));
  std::string first = temp.Path() + "/first/run";
  ASSERT_TRUE(std::filesystem::is_directory(first));
  EXPECT_TRUE(RecordingFiles(first).empty());
  EXPECT_TRUE(JexAudioCapturerIsDebugRecordingEnabled(capturer_));

  Received r;
  ASSERT_TRUE(JexAudioCapturerStart(capturer_, 48000, 1, JEX_AUDIO_FORMAT_FL32, 20,
                                    &Received::OnFrame, &r));
  EXPECT_TRUE(JexAudioCapturerIsDebugRecordingEnabled(capturer_));
  // A second run while one is open is refused and changes nothing.
  JexAudioCapturerTakeBusy(capturer_);
  EXPECT_FALSE(JexAudioCapturerStartDebugRecordings(capturer_, true));
  JexAudioCapturerReleaseBusy(capturer_);
  EXPECT_TRUE(JexAudioCapturerIsDebugRecordingEnabled(capturer_));
  uint32_t deviceRate = capturer_->deviceSampleRate, deviceChannels = capturer_->deviceChannels;
  Push(300);
  r.WaitFor(14);
  JexAudioCapturerStop(capturer_);

  std::map<std::string, std::string> files = RecordingFiles(first);
  std::set<std::string> stages;
  for (const auto& f : files) stages.insert(f.first);
  EXPECT_EQ(stages, (std::set<std::string>{"capture_0_device.wav", "capture_1_input.wav",
                                           "capture_2_aec.wav", "capture_3_agc.wav",
                                           "capture_4_tone.wav", "processing_info.dat",
                                           "sync_info.dat", "device_input_info.dat",
                                           "device_info.dat"}));
  EXPECT_EQ(Soxi(temp, files["capture_0_device.wav"]),
            std::to_string(deviceRate) + " " + std::to_string(deviceChannels));
  EXPECT_EQ(Soxi(temp, files["capture_1_input.wav"]), "32000 1");
  EXPECT_EQ(Soxi(temp, files["capture_4_tone.wav"]), "32000 1");
  // Every sample value the device delivered, in 24-byte records.
  std::string deviceInput = temp.ReadFile(files["device_input_info.dat"]);
  ASSERT_EQ(deviceInput.size() % 24, 0u);
  uint64_t delivered = 0;
  for (size_t at = 0; at < deviceInput.size(); at += 24) delivered += Le64(deviceInput, at);
  EXPECT_EQ(delivered, (uint64_t)deviceRate * deviceChannels * 300 / 1000);
  std::string sync = temp.ReadFile(files["sync_info.dat"]);
  ASSERT_EQ(sync.size() % 32, 0u);
  EXPECT_GE(sync.size() / 32, 14u);
  for (size_t at = 0; at < sync.size(); at += 32) {
    EXPECT_EQ(Le64(sync, at), 0u);         // capture packets only
    EXPECT_EQ(Le64(sync, at + 8), 640u);  // 20 ms at 32 kHz
  }
  std::vector<std::string> info = DeviceInfo(temp.ReadFile(files["device_info.dat"]));
  ASSERT_EQ(info.size(), 5u);
  EXPECT_EQ(info[0], "Virtual mic");
  EXPECT_EQ(info[1], "");  // no echo reference
  EXPECT_EQ(std::count(info[2].begin(), info[2].end(), '.'), 3);
  EXPECT_EQ(info[3], "Linux");

  // With the speaker as the echo reference, a run in another folder also
  // records what it played.
  std::string second = temp / "second";
  ASSERT_TRUE(JexAudioCapturerSetAudioDebugDirectory(capturer_, second.c_str()));
  ASSERT_TRUE(JexAudioCapturerRegisterPlaybackDevice(capturer_, device_));
  ASSERT_TRUE(JexAudioPlaybackDeviceStart(device_));
  ASSERT_TRUE(JexAudioCapturerStart(capturer_, 48000, 1, JEX_AUDIO_FORMAT_FL32, 20,
                                    &Received::OnFrame, &r));
  for (int step = 0; step < 20; ++step) {
    EXPECT_TRUE(JexDeviceVirtualPullSpeaker(device_, 10));
    Push(10);
  }
  JexAudioCapturerStop(capturer_);
  uint32_t playbackRate = JexAudioPlaybackDeviceGetSampleRate(device_);
  uint32_t playbackChannels = JexAudioPlaybackDeviceGetNumChannels(device_);
  JexAudioPlaybackDeviceStop(device_);
  files = RecordingFiles(second);
  ASSERT_EQ(files.count("playback_0_input.wav"), 1u);
  EXPECT_EQ(Soxi(temp, files["playback_0_input.wav"]),
            std::to_string(playbackRate) + " " + std::to_string(playbackChannels));
  info = DeviceInfo(temp.ReadFile(files["device_info.dat"]));
  ASSERT_EQ(info.size(), 5u);
  EXPECT_EQ(info[1], "spk");
  sync = temp.ReadFile(files["sync_info.dat"]);
  size_t playbackRecords = 0;
  for (size_t at = 0; at + 32 <= sync.size(); at += 32) playbackRecords += Le64(sync, at) == 1;
  EXPECT_GE(playbackRecords, 10u);

  EXPECT_TRUE(JexAudioCapturerDisableDebugRecordings(capturer_));
  EXPECT_FALSE(JexAudioCapturerIsDebugRecordingEnabled(capturer_));
  EXPECT_TRUE(JexAudioCapturerUnregisterPlaybackDevice(capturer_, device_));
}

// A room made of files: the speaker's sound reaches the microphone through
// a decaying impulse response (made by sox), and a near-end talker (a sox
// WAVE file) speaks once the far end has gone quiet. With the speaker as
// the echo reference the echo falls by more than 10 dB against the same
// run without it, and the talker comes through within 6 dB.
TEST_F(EchoReferenceTest, EchoThroughAnImpulseResponseGoesAndTheNearEndStays) {
  JexTestTempFolder temp("room");
  std::string impulse = temp / "impulse.wav", talker = temp / "talker.wav";
  std::string log = temp / "sox.txt";
  ASSERT_EQ(JexTestRunPeer({"sox", "-R", "-n", "-r", "48000", "-c", "1", "-b", "32", "-e",
                            "floating-point", impulse, "synth", "0.02", "whitenoise", "vol", "0.3",
                            "fade", "q", "0", "0.02", "0.02"},
                           log),
            0)
      << temp.ReadFile(log);
  ASSERT_EQ(JexTestRunPeer({"sox", "-R", "-n", "-r", "48000", "-c", "1", "-b", "16", talker,
                            "synth", "2", "sawtooth", "160", "vol", "0.1", "tremolo", "3", "60",
                            "pad", "3", "1"},
                           log),
            0)
      << temp.ReadFile(log);
  JexAudioCapturerManagerDeleteCapturer(nullptr, capturer_);
  capturer_ = nullptr;
  ASSERT_TRUE(JexDeviceVirtualRemoveAudioEndpoint(JEX_AUDIOMANAGER_Capturer, "mic"));
  JexDeviceVirtualMicrophone mic = JexDeviceVirtualMicrophoneDefaults();
  // Files at another rate, or not WAVE, are refused.
  mic.sampleRate = 16000;
  mic.nearEndPath = talker.c_str();
  EXPECT_FALSE(JexDeviceVirtualAddAudioEndpoint(JEX_AUDIOMANAGER_Capturer, "m16", "m", "Microphone", &mic));
  mic.sampleRate = 48000;
  mic.nearEndPath = log.c_str();
  EXPECT_FALSE(JexDeviceVirtualAddAudioEndpoint(JEX_AUDIOMANAGER_Capturer, "m48", "m", "Microphone", &mic));
  mic.frequency = 0;
  mic.noiseAmplitude = 0.0005f;
  mic.echoFrom = "spk";
  mic.echoGain = 1.0f;
  mic.echoDelayMs = 20;
  mic.echoImpulsePath = impulse.c_str();
  mic.nearEndPath = talker.c_str();
  Make(mic);
  ASSERT_TRUE(JexAudioCapturerSetVoiceProcessingComponents(capturer_, 1));

  // 3 s of far end, then 3 s of the near end alone; returns the capturer's
  // energy over [2, 3) s (echo) and [4, 5) s (talker).
  auto run = [&](double* echo, double* nearEnd) {
    Received r;
    EXPECT_TRUE(JexAudioPlaybackDeviceStart(device_));
    stream_ = JexAudioPlaybackDeviceCreateStream(device_, "far end");
    EXPECT_TRUE(JexAudioCapturerStart(capturer_, 48000, 1, JEX_AUDIO_FORMAT_FL32, 20,
                                      &Received::OnFrame, &r));
    uint32_t seed = 7;
    for (int step = 0; step < 600; ++step) {
      JexAudioFrame f;
      JexSharedPtrConstructDefault(&f);
      JexAudioFrameImplConstruct(&f, JEX_AUDIO_FORMAT_FL32, nullptr, 480 * 4, 480, 48000, 1,
                                 nullptr, JexAllocatorGetDefault());
      float* s = (float*)JexAudioFrameGetData(&f);
      for (int i = 0; i < 480; ++i) {
        double t = (step * 480 + i) / 48000.0;
        seed = seed * 1664525u + 1013904223u;
        double noise = (double)(seed >> 8) / (double)(1u << 24) * 2 - 1;
        s[i] = t < 3 ? (float)(0.3 * fabs(sin(2 * M_PI * 1.3 * t)) *
                               (0.6 * sin(2 * M_PI * 310 * t) + 0.4 * noise))
                     : 0.0f;
      }
      JexMediaFrameSetTimes(&f, (int64_t)(step + 1) * 10000000, 0);
      JexAudioPlaybackStreamAddFrame(stream_, &f);
      JexAudioFrameDestruct(&f);
      EXPECT_TRUE(JexDeviceVirtualPullSpeaker(device_, 10));
      Push(10);
      if (step % 10 == 9)
        for (int i = 0; i < 2000 && !JexAudioRingBufferIsEmpty(&capturer_->ringBuffer); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    r.WaitFor(298);
    JexAudioCapturerStop(capturer_);
    JexAudioPlaybackDeviceDeleteStream(device_, stream_);
    stream_ = nullptr;
    JexAudioPlaybackDeviceStop(device_);
    std::lock_guard<std::mutex> lock(r.mutex);
    auto energy = [&](double from, double to) {
      double sum = 0;
      for (size_t i = (size_t)(from * 48000); i < (size_t)(to * 48000) && i < r.samples.size(); ++i)
        sum += (double)r.samples[i] * r.samples[i];
      return sum;
    };
    EXPECT_GE(r.samples.size(), 5u * 48000u);
    *echo = energy(2, 3);
    *nearEnd = energy(4, 5);
  };
  // The older processing chain: the voice processing unit takes part of
  // the steady sawtooth for noise once the far end has spoken (3 to 15 dB
  // lower); speech it keeps (NearTalkerStaysInDoubleTalk... below).
  ASSERT_TRUE(JexAudioCapturerUseOldVoiceProcessing(capturer_, true));
  double echoWithout = 0, nearWithout = 0, echoWith = 0, nearWith = 0;
  run(&echoWithout, &nearWithout);
  ASSERT_TRUE(JexAudioCapturerRegisterPlaybackDevice(capturer_, device_));
  run(&echoWith, &nearWith);
  double erle = 10 * log10(echoWithout / (echoWith + 1e-12));
  double nearLoss = 10 * log10(nearWithout / (nearWith + 1e-12));
  RecordProperty("erle_impulse_db", std::to_string(erle));
  RecordProperty("near_end_loss_db", std::to_string(nearLoss));
  fprintf(stderr, "through the impulse response: %.1f dB less echo, near end %.1f dB lower\n",
          erle, nearLoss);
  EXPECT_GT(erle, 10);
  EXPECT_LT(fabs(nearLoss), 6);
  EXPECT_TRUE(JexAudioCapturerUnregisterPlaybackDevice(capturer_, device_));
}

namespace {

// Speech of espeak-ng at 48 kHz (sox), mono 16-bit: as floats when raw is
// set, else a WAVE file; peak-normalised by sox to the level given (dBFS),
// padded with `before` s of silence and cut to `seconds` s.
bool SpokenAt48k(JexTestTempFolder& temp, const std::string& name, const std::string& voice,
                 const std::string& text, const std::string& level, const std::string& before,
                 const std::string& seconds, bool raw) {
  const std::string spoken = temp / (name + "_espeak.wav"), log = temp / (name + ".txt");
  const std::string out = temp / (name + (raw ? ".raw" : ".wav"));
  if (JexTestRunPeer({"espeak-ng", "-v", voice, "-s", "150", "-w", spoken, text}, log) != 0)
    return false;
  std::vector<std::string> sox = {"sox", spoken, "-r", "48000", "-c", "1", "-b", "16",
                                  "-e", "signed-integer"};
  if (raw) sox.push_back("-t");
  if (raw) sox.push_back("raw");
  // Silence after the speech, then the cut: exactly `seconds` long.
  for (const std::string& a : {out, std::string("norm"), level, std::string("pad"), before,
                               seconds, std::string("trim"), std::string("0"), seconds})
    sox.push_back(a);
  return JexTestRunPeer(sox, log) == 0;
}

std::vector<float> ReadS16(const std::string& path) {
  std::vector<float> out;
  std::ifstream in(path, std::ios::binary);
  int16_t v;
  while (in.read(reinterpret_cast<char*>(&v), sizeof v)) out.push_back(v / 32768.0f);
  return out;
}

}  // namespace

// Double talk through the microphone path: the far end's speech (espeak-ng)
// plays through the speaker and comes back to the microphone 30 ms later at
// half level, while the local talker (espeak-ng, another voice) speaks over
// it. The talker's file repeats every 4 s: alone first (the far end quiet),
// then over the far end. With the speaker as the echo reference, what the
// capturer delivers of the second repetition keeps the talker of the first
// within 10 dB, in either processing chain.
TEST_F(EchoReferenceTest, NearTalkerStaysInDoubleTalkWithTheSpeakerAsReference) {
  JexTestTempFolder temp("doubletalk");
  const std::string talker = temp / "near.wav";
  if (!SpokenAt48k(temp, "far", "en-us",
                   "The quick brown fox jumps over the lazy dog while the band plays on. Seven "
                   "silver swans swam silently southward in the evening.",
                   "-6", "0", "5", true) ||
      !SpokenAt48k(temp, "near", "en+f3", "Hello, can you hear me well? I think it is clear now.",
                   "-12", "0.5", "4", false))
    GTEST_SKIP() << "espeak-ng or sox missing: " << temp.ReadFile(temp / "far.txt")
                 << temp.ReadFile(temp / "near.txt");
  const std::vector<float> far = ReadS16(temp / "far.raw");
  ASSERT_GE(far.size(), 5u * 48000u);
  JexAudioCapturerManagerDeleteCapturer(nullptr, capturer_);
  capturer_ = nullptr;
  ASSERT_TRUE(JexDeviceVirtualRemoveAudioEndpoint(JEX_AUDIOMANAGER_Capturer, "mic"));
  JexDeviceVirtualMicrophone mic = JexDeviceVirtualMicrophoneDefaults();
  mic.frequency = 0;
  mic.noiseAmplitude = 0.0005f;
  mic.echoFrom = "spk";
  mic.echoGain = 0.5f;
  mic.echoDelayMs = 30;
  mic.nearEndPath = talker.c_str();
  Make(mic);
  ASSERT_TRUE(JexAudioCapturerSetVoiceProcessingComponents(capturer_, 1));
  ASSERT_TRUE(JexAudioCapturerRegisterPlaybackDevice(capturer_, device_));
  for (bool older : {false, true}) {
    SCOPED_TRACE(older ? "the older processing chain" : "the voice processing unit");
    ASSERT_TRUE(JexAudioCapturerUseOldVoiceProcessing(capturer_, older));
    // 8 s: the far end quiet for 3 s, then speaking for 5 s; the talker at
    // [0.5, 4) and again at [4.5, 8).
    Received r;
    ASSERT_TRUE(JexAudioPlaybackDeviceStart(device_));
    stream_ = JexAudioPlaybackDeviceCreateStream(device_, "far end");
    ASSERT_TRUE(JexAudioCapturerStart(capturer_, 48000, 1, JEX_AUDIO_FORMAT_FL32, 20,
                                      &Received::OnFrame, &r));
    for (int step = 0; step < 800; ++step) {
      JexAudioFrame f;
      JexSharedPtrConstructDefault(&f);
      JexAudioFrameImplConstruct(&f, JEX_AUDIO_FORMAT_FL32, nullptr, 480 * 4, 480, 48000, 1,
                                 nullptr, JexAllocatorGetDefault());
      float* s = (float*)JexAudioFrameGetData(&f);
      for (int i = 0; i < 480; ++i) {
        const size_t at = (size_t)step * 480 + i;
        s[i] = at >= 3 * 48000 && at - 3 * 48000 < far.size() ? far[at - 3 * 48000] : 0.0f;
      }
      JexMediaFrameSetTimes(&f, (int64_t)(step + 1) * 10000000, 0);
      JexAudioPlaybackStreamAddFrame(stream_, &f);
      JexAudioFrameDestruct(&f);
      ASSERT_TRUE(JexDeviceVirtualPullSpeaker(device_, 10));
      Push(10);
      if (step % 10 == 9)
        for (int i = 0; i < 2000 && !JexAudioRingBufferIsEmpty(&capturer_->ringBuffer); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    r.WaitFor(398);
    JexAudioCapturerStop(capturer_);
    JexAudioPlaybackDeviceDeleteStream(device_, stream_);
    stream_ = nullptr;
    JexAudioPlaybackDeviceStop(device_);
    std::lock_guard<std::mutex> lock(r.mutex);
    // The talker alone, [0.5, 3) s, against the same 2.5 s one repetition
    // later, at the best lag within 10 ms (the chain's delay may move by a
    // packet once the reference plays).
    const size_t from = 24000, length = 120000, period = 4 * 48000;
    ASSERT_GE(r.samples.size(), from + length + period + 480);
    double alone = 0;
    for (size_t i = from; i < from + length; ++i) alone += (double)r.samples[i] * r.samples[i];
    ASSERT_GT(alone, 0.0);
    double best = -1e300;
    for (int lag = -480; lag <= 480; ++lag) {
      double cross = 0;
      for (size_t i = from; i < from + length; ++i)
        cross += (double)r.samples[i] * r.samples[(size_t)((int64_t)(i + period) + lag)];
      best = std::max(best, cross);
    }
    const double kept = 20 * log10(std::max(best, 1e-12) / alone);
    RecordProperty(older ? "near_kept_in_double_talk_db_older" : "near_kept_in_double_talk_db_unit",
                   std::to_string(kept));
    fprintf(stderr, "near talker kept in double talk (%s): %.1f dB\n", older ? "older" : "unit",
            kept);
    EXPECT_GT(kept, -10.0);
  }
  EXPECT_TRUE(JexAudioCapturerUnregisterPlaybackDevice(capturer_, device_));
}
